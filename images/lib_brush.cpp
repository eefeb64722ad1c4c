// lib_brush.cpp - the "brush" command library: loading brushes from picture files, making
// empty, gradient, textured and callback brushes, freeing them, and the whole command
// table, whose other commands live in the theme files lib_brush_geometry.cpp,
// lib_brush_pixels.cpp, lib_brush_effects.cpp and lib_brush_convert.cpp.
//
// Depends on: images/lib_brush_cmds.h.
#include "images/lib_brush_cmds.h"

// Builds brush records from decoded pictures, plain sizes, gradients and tiled brushes, and
// registers the command table and the brush object type. The making commands read their arguments,
// free the wanted number, build the pixel planes and then create the record, with FinishNewObject
// as the last step. Until the record exists the command owns the planes and has to free them when
// a step fails. NewBrushIdArg is the step that frees the number: it releases the brush stored
// there, or for Nil sets number 0 and releases nothing. An argument refused before that step
// leaves the old brush in place.
int NewBrushIdArg(lvState *L, int index, lvObjectId *id)
{
    int isNil = 0;
    int number = GetIntArgOrNil(L, index, &isNil);
    *id = {isNil ? 0 : number, nullptr};
    return isNil ? 0 : ReleaseBrushRecord(L, *id, 0);
}

namespace {

// A size option: a number, or a per-cent string giving -percent.
bool SizeField(lvState *L, int index, const char *name, int *out)
{
    return GetFieldIntOrPercent(L, index, name, 1, out);
}

// The defaults double as "not given" marks. Colours are masked to 24 bits when read, so -1 in the
// wider transparency field can't be mistaken for one; the has... fields tell an option the script
// set from one left at its default.
struct lvLoadBrushOptions {
    int loadAlpha = 0, loadTransparency = 0, loadPalette = 0, globalAlpha = -1, hasGlobalAlpha = 0;
    int x = 0, y = 0, width = 0, height = 0, hasWidth = 0, hasHeight = 0;
    int hardware = 0, scaleWidth = 0, scaleHeight = 0, smoothScale = 0;
    int64_t transparency = -1;
    int transparentPen = -1, hasTransparentPen = 0;
    int decoderColour = -1, forceFlag = 0;
    char loader[256] = "", adapter[256] = "";
};

}  // namespace

int CmdLoadBrush(lvState *L)
{
    CheckArgCount(L, 2, 5, 0, 0);
    char path[LV_PATH_SIZE];
    // The path is copied into a local buffer because it is used again after more script values
    // have been read, both for the load and as the error text of ERR_NOPALETTE; a longer path is
    // cut to fit.
    std::snprintf(path, sizeof path, "%s", GetLinkedFileArg(L, 2, 0, nullptr));
    int args = GetStackTop(L);
    lvLoadBrushOptions o;
    lvObjectId displayOption = {0, nullptr};
    lvUserTag *tags = nullptr;
    // The third argument is either an options table or a transparent colour. The five-argument
    // form adds a colour that goes to the decoder and a flag, and neither can be reached through
    // the table.
    if (args >= 3 && GetValueType(L, 3) == LV_TTABLE) {
        GetFieldInt(L, 3, "loadalpha", &o.loadAlpha);
        GetFieldInt(L, 3, "loadtransparency", &o.loadTransparency);
        GetFieldInt(L, 3, "loadpalette", &o.loadPalette);
        int present = 0;
        GetFieldInt(L, 3, "globalalpha", &o.globalAlpha, &o.hasGlobalAlpha);
        GetFieldInt(L, 3, "x", &o.x);
        GetFieldInt(L, 3, "y", &o.y);
        GetFieldInt(L, 3, "width", &o.width, &o.hasWidth);
        GetFieldInt(L, 3, "height", &o.height, &o.hasHeight);
        GetFieldInt(L, 3, "hardware", &o.hardware);
        SizeField(L, 3, "scalewidth", &o.scaleWidth);
        SizeField(L, 3, "scaleheight", &o.scaleHeight);
        GetFieldInt(L, 3, "smoothscale", &o.smoothScale);
        GetFieldObjectId(L, 3, "display", &displayOption);
        GetFieldStringBuf(L, 3, "loader", o.loader, sizeof o.loader);
        GetFieldStringBuf(L, 3, "adapter", o.adapter, sizeof o.adapter);
        uint32_t colour;
        // The mask drops the top byte, so 0xFF112233 is stored as 0x112233 and a colour is never
        // equal to the -1 that stands for no transparency.
        if (GetFieldColour(L, 3, "transparency", &colour, &present)) o.transparency = colour & 0xFFFFFFu;
        GetFieldInt(L, 3, "transparentpen", &o.transparentPen, &o.hasTransparentPen);
        // Read as the last option: the tags are the first thing here that has to be freed, so the
        // exits after this line must call FreeUserTags until the load has used them.
        if (int code = ReadUserTags(L, 3, nullptr, nullptr, &tags)) return code;
    } else if (args == 3) {
        o.transparency = ColourArg(L, 3) & 0xFFFFFFu;
    } else if (args == 5) {
        o.transparency = ColourArg(L, 3) & 0xFFFFFFu;
        o.decoderColour = (int)(ColourArg(L, 4) & 0xFFFFFFu);
        o.forceFlag = IntArg(L, 5) != 0;
    }
    int code = 0;
    // A brush has one kind of transparency. Alpha excludes the file's transparency and the
    // palette; a palette takes a pen and not a colour, and a pen needs a palette. An explicit
    // colour together with loadalpha passes this test and gets the more exact ERR_MASKNALPHA from
    // the next one.
    if ((o.transparency != -1 && o.loadPalette) || (o.hasTransparentPen && !o.loadPalette) ||
        (o.loadAlpha && (o.loadTransparency || o.loadPalette)) ||
        (!o.loadAlpha && ((o.loadTransparency && o.transparency != -1) ||
                          (o.loadPalette && (o.hardware || o.hasGlobalAlpha)))))
        code = ERR_WRONGUSAGE;
    else if (o.transparency != -1 && (o.loadAlpha || o.hasGlobalAlpha))
        code = ERR_MASKNALPHA;
    // The number is free from here on, whether the load succeeds or not: released once the
    // options are read, as CreateBrush does, so that a brush script code made under it
    // while they were read is replaced too.
    lvObjectId id;
    // Skipped when the options were refused, so a wrong combination does not cost the script the
    // brush it already has under that number.
    if (!code) code = NewBrushIdArg(L, 1, &id);
    if (code) {
        FreeUserTags(tags, 0);
        return code;
    }

    // A loader or adapter that was not named goes in as null and not as an empty string.
    lvImageLoadRequest request = {};
    request.loaderList = o.loader[0] ? o.loader : nullptr;
    request.adapter = o.adapter[0] ? o.adapter : nullptr;
    request.userTags = tags;
    // A palette load asks for the palette and for a copy of it; that copy belongs to this function
    // until a record takes it.
    request.flags = LV_IMGLOAD_KEEPALPHA | (o.decoderColour != -1 ? LV_IMGLOAD_TRANSCOLOR : 0) | (o.forceFlag ? LV_IMGLOAD_ILBMTRANSPARENCY : 0) |
                    (o.loadAlpha ? LV_IMGLOAD_ALPHA : 0) | (o.loadTransparency ? LV_IMGLOAD_TRANSPEN : 0) |
                    (o.loadPalette ? LV_IMGLOAD_PALETTE | LV_IMGLOAD_COPYPALETTE : 0);
    request.transparentColor = o.decoderColour != -1 ? (uint32_t)o.decoderColour : 0;
    // Set to -1 before the load, so that a value of 0 or more afterwards can only have come from
    // the decoder.
    request.transparentPen = -1;
    // 0 means no scaling was asked for, and a per-cent string arrives negative: "50%" is passed on
    // as -50.
    request.wantedWidth = o.scaleWidth;
    request.wantedHeight = o.scaleHeight;
    request.scaleMode = o.smoothScale;
    lvImageSource *source = nullptr;
    int width = 0, height = 0, rowLength = 0, isVector = 0;
    code = LoadImageSource(path, &request, &source, &width, &height, &rowLength, &isVector);
    // The tags serve only the load, so freeing them before looking at the result covers success
    // and failure alike.
    FreeUserTags(tags, 0);
    if (code) return code;
    lvBitMapHandle *alpha = request.alphaBitmap;
    uint32_t *palette = request.palette;
    lvCycleRange *cycle = nullptr;
    lvBitMapHandle *rgb = nullptr, *mask = nullptr, *pens = nullptr;
    // The colour given in the options is not applied to a vector picture.
    int64_t transparent = isVector ? -1 : o.transparency;
    // Captures by reference, so it frees what the variables hold at the moment of failure. A step
    // that frees or hands over one of them early must therefore set it to null, or this would free
    // it a second time. Nulls are passed to the free functions for planes not made yet.
    auto fail = [&](int failure) {
        if (source) ReleaseImageSource(source);
        FreeBitmapHandle(alpha);
        FreeBitmapHandle(rgb);
        FreeBitmapHandle(mask);
        FreeBitmapHandle(pens);
        FreeMemory(palette);
        FreeMemory(cycle);
        return failure;
    };
    // The record needs a cycle table of its own, which fail can free like the other pieces; only a
    // palette brush carries one.
    if (o.loadPalette && request.colorRangeCount > 0)
        if (DuplicateCycleTable(request.colorRanges, request.colorRangeCount, &cycle)) return fail(ERR_MEM);
    // A global alpha scales an alpha channel, or becomes one.
    if (o.hasGlobalAlpha) {
        // Levels outside the byte range are clamped: -5 becomes 0 and 300 becomes 255.
        int level = o.globalAlpha < 0 ? 0 : o.globalAlpha > 255 ? 255 : o.globalAlpha;
        if (alpha) {
            // Source and target are the same plane, so the scaling happens in place.
            ScaleAlphaPlane(alpha, alpha, width, height, level);
        } else {
            // The new plane has the size of the whole picture, not of the part to keep, because
            // the cropping further down expects alpha and pixels to share one set of coordinates.
            alpha = AllocAlphaBitmap(width, height, 1, nullptr, 0);
            if (!alpha) return fail(ERR_ALLOCALPHA);
            uint8_t *pixels;
            int rowBytes;
            uintptr_t token = GetPlanePixels(alpha, &pixels, &rowBytes, 1);
            if (!token) return fail(ERR_LOCKBMAP);
            // Fills whole rows with any padding included, and widens before multiplying so that a
            // large plane does not overflow an int.
            std::memset(pixels, level, (size_t)rowBytes * height);
            ReleasePlanePixels(token);
        }
    }
    // The rectangle to keep.
    if (o.x < 0 || o.y < 0) return fail(ERR_NEGCOORDS);
    // With this passed, width - x and height - y are at least 1, which the clamping below relies
    // on.
    if (o.x >= width || o.y >= height) return fail(ERR_COORDSRANGE);
    // The preloader hands 0 for a size the applet did not give: the whole picture.
    int cropWidth = o.hasWidth && o.width > 0 ? o.width : width;
    int cropHeight = o.hasHeight && o.height > 0 ? o.height : height;
    // A rectangle that reaches past the edge is cut, not refused: x 90 and width 30 in a picture
    // 100 wide keeps 10 columns. Comparing with width - x avoids the overflow that x + width could
    // cause for a huge width.
    if (cropWidth > width - o.x) cropWidth = width - o.x;
    if (cropHeight > height - o.y) cropHeight = height - o.y;
    if (cropWidth <= 0 || cropHeight <= 0) return fail(ERR_BADDIMENSIONS);
    // A vector picture can only be kept whole. The test comes after the clamping, so an oversized
    // width or height still counts as the whole picture.
    if (isVector && (o.x || o.y || cropWidth != width || cropHeight != height)) return fail(ERR_BRUSHTYPE);
    // What the decoder found takes precedence over the colour from the options.
    if (request.transparentPen >= 0) transparent = request.transparentPen;
    // A pen the script names replaces the file's: formats such as BMP keep pens but no
    // transparent one, so a palette picture saved there is loaded back with its pen named.
    if (o.hasTransparentPen) transparent = o.transparentPen < 0 ? -1 : o.transparentPen;
    int depth;
    int preload = 0;
    // During preloading, decoded pixels may be kept as they are and the planes made later.
    GetRuntimeFlags(L, LV_FLAG_PRELOAD, &preload, 0);
    bool deferred = false;
    // "hardware" counts only where the back-end makes video bitmaps.
    int hardware = o.hardware && VideoBitmapsOffered() && !o.loadPalette;
    void *display = nullptr;
    lvObjectId displayId = {0, nullptr};
    if (o.loadPalette) {
        depth = request.depth;
        // Pens need a depth of 1 to 8 bits; a picture outside that is reported with its path as
        // having no palette.
        if (depth < 1 || depth > 8) {
            SetErrorStringArg(path);
            return fail(ERR_NOPALETTE);
        }
        // The pen has to exist in the palette: at depth 4 the pens are 0 to 15, so 16 is refused.
        if (transparent >= (1 << depth)) return fail(ERR_PENRANGE);
        pens = AllocChunkyBitmap(cropWidth, cropHeight, 1);
        if (!pens) return fail(ERR_ALLOCCHUNKY);
        uint8_t *to;
        int toRow;
        uintptr_t token = GetPlanePixels(pens, &to, &toRow, 1);
        if (!token) return fail(ERR_LOCKBMAP);
        // For a palette load the source is read as one byte per pixel, the pen number, so
        // rowLength counts bytes here. Source and target rows may differ in length, which is why
        // the rows are copied one at a time.
        const uint8_t *from = (const uint8_t *)source->pixels;
        for (int y = 0; from && y < cropHeight; y++)
            std::memcpy(to + (size_t)y * toRow, from + (size_t)(o.y + y) * rowLength + o.x, (size_t)cropWidth);
        ReleasePlanePixels(token);
        // The pen bitmap now holds the part to keep. Source and alpha are dropped and set to null
        // so that neither fail nor the record sees them again.
        ReleaseImageSource(source);
        source = nullptr;
        FreeBitmapHandle(alpha);
        alpha = nullptr;
    } else if (preload && !isVector && source->pixels) {
        // Kept decoded until a display realizes it (or its first use): the record holds
        // the whole picture and the part to keep.
        deferred = true;
        // No planes exist yet, so the depth follows the same rule as below from what they will be:
        // 32 with alpha or a transparent colour, otherwise 24.
        depth = alpha || transparent != -1 ? 32 : 24;
    } else {
        // The display is looked up only for a video bitmap; otherwise display stays null and the
        // option is ignored.
        if (hardware && (code = ResolveHardwareBrushDisplay(displayOption, &display, &displayId))) return fail(code);
        uint32_t *cropped;
        lvBitMapHandle *croppedAlpha;
        // The results may be the source's own pixels and the very alpha plane passed in, when
        // nothing had to be cut. The comparisons below tell a borrowed buffer from a new one.
        if (int c = CropArgbPixels(source->pixels, rowLength, o.x, o.y, cropWidth, cropHeight, height, alpha,
                                   &cropped, &croppedAlpha))
            return fail(c);
        // The row length depends on whose pixels these are. If a picture 100 wide has rows of 104,
        // the uncropped source is stepped by 104, while a cropped copy 40 wide is packed and
        // stepped by 40.
        int c = BitmapFromArgb(cropped, transparent, cropWidth, cropHeight,
                               cropped == source->pixels ? rowLength : cropWidth, hardware,
                               hardware ? (alpha ? ARGBF_ALPHA : 0) | (transparent != -1 ? ARGBF_TRANSPARENCY : 0) : 0,
                               display, &rgb, &mask, &croppedAlpha);
        // Only a separate copy is freed here; the source's own pixels go with the source.
        if (cropped != source->pixels) FreeMemory(cropped);
        // From here alpha names the plane that survives. This has to happen before the result is
        // checked, because fail frees alpha and knows nothing of croppedAlpha.
        if (croppedAlpha != alpha) {
            FreeBitmapHandle(alpha);
            alpha = croppedAlpha;
        }
        if (c) return fail(c);
        // A vector source stays alive and moves into the record, while a pixel picture is no
        // longer needed once its bitmaps exist.
        if (!isVector) {
            ReleaseImageSource(source);
            source = nullptr;
        }
        depth = mask || alpha ? 32 : 24;
    }
    lvBrush *b;
    // A deferred record gets the size and row length of the whole picture; the part to keep is
    // added afterwards. Ownership of source, planes, palette and cycle table passes to the record
    // only on success, as the failure path still frees them.
    code = NewBrushRecord(&id, isVector, deferred ? width : cropWidth, deferred ? height : cropHeight,
                          deferred ? rowLength : cropWidth, 0, source, rgb, (int)transparent, mask, alpha, pens, depth,
                          o.loadPalette ? palette : nullptr, nullptr, cycle, request.colorRangeCount,
                          request.formatName, &b);
    if (code) return fail(code);
    if (deferred) {
        // These fields carry what the later realization needs, including the wish for a video
        // bitmap, since no display has been resolved yet.
        b->cropX = o.x, b->cropY = o.y, b->cropWidth = cropWidth, b->cropHeight = cropHeight;
        b->hardware = hardware;
        b->smoothScale = o.smoothScale;
    } else if (rgb && rgb->video) {
        // Set from the bitmap that was really made, not from the option, so the record calls
        // itself hardware only when it holds a video bitmap.
        b->hardware = 1;
        b->display = display;
        b->displayId = displayId;
        b->smoothScale = o.smoothScale;
        // Bit 0 stands for a transparent colour and bit 1 for alpha, so a picture with alpha alone
        // gives 2.
        b->hardwareTransparency = (transparent != -1 ? 1 : 0) | (alpha ? 2 : 0);
    }
    // After the last exit through fail, which would have freed the palette too. With loadpalette
    // the record owns it now.
    if (!o.loadPalette) FreeMemory(palette);
    b->loader = request.loader;
    // A vector picture loaded at a size of the script's choosing already counts as transformed.
    b->transformed = isVector && (o.scaleWidth || o.scaleHeight);
    return FinishNewObject(L, id);
}

// The fourth argument is a fill colour or the options table; with a colour there, the table may
// follow as the fifth. The variable options holds the table's stack index, and 0 means there is
// none.
int CmdCreateBrush(lvState *L)
{
    CheckArgCount(L, 3, 5, 0, 0);
    int width = IntArg(L, 2), height = IntArg(L, 3);
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    lvBrushRequest q = {};
    q.width = width, q.height = height;
    // -1 marks no transparent colour and no reference; 0 could be a real pen or reference.
    q.transparentColour = -1;
    q.callbackRef = q.userDataRef = -1;
    int options = 0;
    if (GetStackTop(L) >= 4) {
        if (GetValueType(L, 4) == LV_TTABLE) options = 4;
        else q.colour = ColourArg(L, 4) & 0xFFFFFFu;
    }
    if (!options && GetStackTop(L) >= 5 && GetValueType(L, 5) != LV_TNIL) {
        CheckTableArg(L, 5);
        options = 5;
    }
    int hasPalette = 0, hasPen = 0, fillPen = 0, hasDepth = 0;
    lvObjectId paletteId = {0, nullptr};
    if (options) {
        GetFieldInt(L, options, "alphachannel", &q.alpha);
        GetFieldInt(L, options, "mask", &q.mask);
        GetFieldInt(L, options, "clear", &q.clear);
        GetFieldInt(L, options, "hardware", &q.hardware);
        GetFieldInt(L, options, "smoothscale", &q.smoothScale);
        GetFieldInt(L, options, "depth", &q.depth, &hasDepth);
        GetFieldInt(L, options, "transparentpen", &q.transparentColour, &hasPen);
        GetFieldInt(L, options, "fillpen", &fillPen);
        GetFieldObjectId(L, options, "palette", &paletteId, &hasPalette);
    }
    // Depth 32 is another way of asking for an alpha channel, so it clashes with a mask just as
    // alphachannel does.
    if (q.depth == 32) {
        if (q.mask) return ERR_WRONGUSAGE;
        q.alpha = 1;
    }
    if (q.alpha && q.mask) return ERR_WRONGUSAGE;
    // Declared outside the branch, so that the pens and the cycle table q takes from it are still
    // there when AllocBrushBitmaps runs.
    lvResolvedPalette resolved;
    // A named palette or a depth of 1 to 8 makes a palette brush. Depth 4 without a palette starts
    // from PALETTE_BLACK.
    if (hasPalette || (q.depth >= 1 && q.depth <= 8)) {
        if (q.alpha || q.mask || q.hardware || q.smoothScale) return ERR_WRONGUSAGE;
        resolved.transparentPen = q.transparentColour;
        lvObjectId which = hasPalette ? paletteId : lvObjectId{PALETTE_BLACK, nullptr};
        if (int code = ResolvePaletteOption(which, hasDepth ? q.depth : 0, fillPen, hasPen, &resolved)) return code;
        // The resolved depth and transparent pen replace the script's values, so the rest of the
        // command works with what the palette settled on.
        q.depth = resolved.depth;
        q.palette = resolved.pens;
        // For a palette brush this field holds a pen number and not an RGB colour.
        q.colour = (uint32_t)fillPen;
        q.transparentColour = resolved.transparentPen;
        q.cycleTable = resolved.cycleTable;
        q.cycleCount = resolved.cycleCount;
    } else if ((q.depth != 0 && q.depth != 24 && q.depth != 32) || hasPen) {
        // Without a palette only true-colour depths make sense, and a transparent pen has nothing
        // to refer to.
        return ERR_WRONGUSAGE;
    }
    // Depth 32 has already been turned into the alpha flag, so 0 can now stand for true colour,
    // and a non-zero depth means a palette brush.
    if (q.depth == 32 || q.depth == 24) q.depth = 0;
    if (options) {
        // The type is looked at first because a missing callback is fine, while a value that is
        // not a function is an error. The looked-up value is popped again before the reference is
        // taken.
        PushString(L, "callback");
        GetTableValue(L, options);
        int type = GetValueType(L, -1);
        SetStackTop(L, -2);
        if (type != LV_TNIL) {
            if (!GetFieldFunctionRef(L, options, "callback", &q.callbackRef)) return ERR_FUNCTABLEARG;
            GetFieldRef(L, options, "userdata", &q.userDataRef);
        }
    }
    // "hardware" counts only where the back-end makes video bitmaps.
    if (!VideoBitmapsOffered()) q.hardware = 0;
    if (options) GetFieldObjectId(L, options, "display", &q.displayId);
    lvObjectId id;
    // Comes after the options have been read and checked, so that a bad option leaves the existing
    // brush alone.
    int code = NewBrushIdArg(L, 1, &id);
    if (!code) code = AllocBrushBitmaps(L, &id, &q);
    if (code) {
        // On success the references go with the brush. On failure nothing else holds them, and
        // without this release they would stay in the registry.
        if (q.callbackRef >= 0) ReleaseReference(L, LV_REGISTRYINDEX, q.callbackRef);
        if (q.userDataRef >= 0) ReleaseReference(L, LV_REGISTRYINDEX, q.userDataRef);
        return code;
    }
    return FinishNewObject(L, id);
}

int CmdFreeBrush(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return ReleaseBrushRecord(L, GetObjectIdArg(L, 1), 1);
}

int CmdCreateGradientBrush(lvState *L)
{
    CheckArgCount(L, 6, 8, 0, 0);
    int width = IntArg(L, 2), height = IntArg(L, 3);
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    lvGradient gradient = {};
    gradient.style = IntArg(L, 4);
    gradient.startColour = ColourArg(L, 5);
    gradient.endColour = ColourArg(L, 6);
    if (int code = ParseGradientArgs(L, 7, &gradient)) return code;
    lvGradientFill fill = GetGradientFill();
    // Checked before the number is freed: where no gradient fill is installed, the command changes
    // nothing.
    if (!fill) return ERR_UNIMPLCMD;
    lvObjectId id;
    if (int code = NewBrushIdArg(L, 1, &id)) return code;
    lvBitMapHandle *rgb = AllocRgbBitmap(width, height, 0, nullptr);
    if (!rgb) return ERR_BITMAP;
    int code = fill(rgb, nullptr, width, height, &gradient);
    if (!code)
        code = NewBrushRecord(&id, 0, width, height, width, 0, nullptr, rgb, -1, nullptr, nullptr, nullptr, 24,
                              nullptr, nullptr, nullptr, 0, nullptr, nullptr);
    // Serves both a failed fill and a failed record; in either case the bitmap still belongs to
    // this function.
    if (code) {
        FreeBitmapHandle(rgb);
        return code;
    }
    return FinishNewObject(L, id);
}

int CmdCreateTexturedBrush(lvState *L)
{
    CheckArgCount(L, 4, 6, 0, 0);
    int width = IntArg(L, 3), height = IntArg(L, 4);
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    lvObjectId sourceId = GetObjectIdArg(L, 2);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 1, &isNil);
    // A brush can't be its own texture, because its number is released before the source is looked
    // up.
    if (!isNil && !sourceId.handle && number == sourceId.number) return ERR_WRONGUSAGE;
    int offsetX = HasArg(L, 5) ? IntArg(L, 5) : 0, offsetY = HasArg(L, 6) ? IntArg(L, 6) : 0;
    lvObjectId id;
    if (int code = NewBrushIdArg(L, 1, &id)) return code;
    lvBrush *s;
    // The look-up follows the release on purpose: releasing can run before s is fetched but not
    // while it is held, so the pointer stays valid.
    if (int code = FindBrushById(L, sourceId, &s, 0)) return code;
    lvBitMapHandle *rgb = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    // The result has the kind of its source: a palette brush yields pens with a palette copy of
    // its own, 256 entries of 4 bytes making the 1024.
    if (s->penBitmap) {
        pens = AllocChunkyBitmap(width, height, 1);
        palette = (uint32_t *)AllocMemory(1024, 0);
        if (!pens || !palette) {
            FreeBitmapHandle(pens);
            FreeMemory(palette);
            return pens ? ERR_MEM : ERR_ALLOCCHUNKY;
        }
        std::memcpy(palette, s->palette, 1024);
    } else {
        rgb = AllocRgbBitmap(width, height, 0, nullptr);
        if (!rgb) return ERR_BITMAP;
    }
    // One of rgb and pens is null, matching the source plane that is filled. No mask or alpha is
    // passed on.
    TileImageRect(rgb, pens, 0, 0, width, height, s->bitmap, s->penBitmap, s->palette, offsetX, offsetY, s->width,
                  s->height, nullptr, nullptr, 0);
    // The new brush is opaque whatever the source was: transparency is -1 and there is neither
    // mask nor alpha.
    int code = NewBrushRecord(&id, 0, width, height, width, 0, nullptr, rgb, -1, nullptr, nullptr, pens, s->depth,
                              palette, nullptr, nullptr, 0, nullptr, nullptr);
    if (code) {
        FreeBitmapHandle(rgb);
        FreeBitmapHandle(pens);
        FreeMemory(palette);
        return code;
    }
    return FinishNewObject(L, id);
}

// Script names paired with their functions, closed by a null entry. A new command needs a row here
// as well as its prototype in the shared header.
static const lvCommandEntry BrushCommands[] = {
    {"CreateBrush", CmdCreateBrush}, {"DisplayBrush", CmdDisplayBrush}, {"DisplayBrushPart", CmdDisplayBrushPart},
    {"ScaleBrush", CmdScaleBrush}, {"FreeBrush", CmdFreeBrush}, {"TintBrush", CmdTintBrush},
    {"ReplaceColors", CmdReplaceColors}, {"InvertBrush", CmdInvertBrush}, {"FlipBrush", CmdFlipBrush},
    {"MixBrush", CmdMixBrush}, {"BrushToGray", CmdBrushToGray}, {"RotateBrush", CmdRotateBrush},
    {"GetBrushLink", CmdGetBrushLink}, {"CopyBrush", CmdCopyBrush}, {"SetBrushTransparency", CmdSetBrushTransparency},
    {"LoadBrush", CmdLoadBrush}, {"SaveBrush", CmdSaveBrush}, {"DeleteAlphaChannel", CmdDeleteAlphaChannel},
    {"CropBrush", CmdCropBrush}, {"InvertMask", CmdInvertMask}, {"InvertAlphaChannel", CmdInvertAlphaChannel},
    {"FloodFill", CmdFloodFill}, {"DeleteMask", CmdDeleteMask}, {"ConvertToBrush", CmdConvertToBrush},
    {"TransformBrush", CmdTransformBrush}, {"TrimBrush", CmdTrimBrush}, {"RasterizeBrush", CmdRasterizeBrush},
    {"BlurBrush", CmdBlurBrush}, {"EmbossBrush", CmdEmbossBrush}, {"EdgeBrush", CmdEdgeBrush},
    {"SharpenBrush", CmdSharpenBrush}, {"SolarizeBrush", CmdSolarizeBrush}, {"GammaBrush", CmdGammaBrush},
    {"ContrastBrush", CmdContrastBrush}, {"ModulateBrush", CmdModulateBrush}, {"SepiaToneBrush", CmdSepiaToneBrush},
    {"CharcoalBrush", CmdCharcoalBrush}, {"SwirlBrush", CmdSwirlBrush}, {"PixelateBrush", CmdPixelateBrush},
    {"BrushToMonochrome", CmdBrushToMonochrome}, {"ChangeBrushTransparency", CmdChangeBrushTransparency}, {"CreateShadowBrush", CmdCreateShadowBrush},
    {"CreateBorderBrush", CmdCreateBorderBrush}, {"WaterRippleBrush", CmdWaterRippleBrush}, {"OilPaintBrush", CmdOilPaintBrush},
    {"BrushToRGBArray", CmdBrushToRGBArray}, {"RGBArrayToBrush", CmdRGBArrayToBrush}, {"PerspectiveDistortBrush", CmdPerspectiveDistortBrush},
    {"ArcDistortBrush", CmdArcDistortBrush}, {"PolarDistortBrush", CmdPolarDistortBrush}, {"BarrelDistortBrush", CmdBarrelDistortBrush},
    {"CreateGradientBrush", CmdCreateGradientBrush}, {"CreateTexturedBrush", CmdCreateTexturedBrush},
    {"ReadBrushPixel", CmdReadBrushPixel}, {"WriteBrushPixel", CmdWriteBrushPixel}, {"QuantizeBrush", CmdQuantizeBrush},
    {"ReduceAlphaChannel", CmdReduceAlphaChannel}, {"IsBrushEmpty", CmdIsBrushEmpty}, {"RemapBrush", CmdRemapBrush},
    {"RemoveBrushPalette", CmdRemoveBrushPalette}, {"SetBrushPen", CmdSetBrushPen}, {"GetBrushPen", CmdGetBrushPen},
    {"SetBrushDepth", CmdSetBrushDepth}, {"SetBrushTransparentPen", CmdSetBrushTransparentPen}, {"SetBrushPalette", CmdSetBrushPalette},
    {"BrushToPenArray", CmdBrushToPenArray}, {"PenArrayToBrush", CmdPenArrayToBrush}, {"ExtendBrush", CmdExtendBrush},
    {nullptr, nullptr},
};

// Closed by a null name. The numbers are neither consecutive nor sorted, so a new row has to state
// its own.
static const lvConstantEntry BrushConstants[] = {
    {"BRUSH", nullptr, 3},          {"BRUSHPART", nullptr, 12},          {"MASK", nullptr, 28},
    {"ALPHACHANNEL", nullptr, 30},  {"ATTRWIDTH", nullptr, 0},
    {"ATTRHEIGHT", nullptr, 1},     {"ATTRTRANSPARENTCOLOR", nullptr, 5}, {"ATTRTYPE", nullptr, 9},
    {"ATTRHASMASK", nullptr, 16},   {"ATTRHASALPHA", nullptr, 17},       {"ATTRFORMAT", nullptr, 19},
    {"ATTRHARDWARE", nullptr, 73},  {"ATTRDISPLAY", nullptr, 85},        {"ATTRLOADER", nullptr, 91},
    {"ATTRDEPTH", nullptr, 103},    {"ATTRPALETTE", nullptr, 104},       {"ATTRTRANSPARENTPEN", nullptr, 105},
    {"ATTRCYCLE", nullptr, 106},    {nullptr, nullptr, 0},
};

const lvConstantEntry *GetBrushConstants(void) { return BrushConstants; }

// The services are installed before the commands are registered, so a script can't call a command
// ahead of them. A failed registration stops before the object type is announced.
int OpenBrushLibrary(lvState *L)
{
    InstallImagingServices();
    InstallImagePaletteOperations();
    InstallPluginBrushEntries();
    if (int code = RegisterCommandTable(L, BrushCommands, "brush")) return code;
    return RegisterObjectType(LV_TYPE_BRUSH, "Brushes", BrushListHead(), GetBrushAttribute, nullptr, 0);
}

void CloseBrushLibrary(lvState *L, int) { FreeAllBrushes(L); }

// lib_bgpic.cpp - the "bgpic" command library: creating solid, gradient and textured
// BGPics, loading them from picture files (with a fill behind their transparency),
// scaling, copying and freeing them, realizing preloaded ones, and their attributes.
//
// Depends on: images/lvbgpic.h, images/lvbrush.h, images/lvpalette.h, raster/lvimage.h,
// raster/lvgradient_args.h, formats/lvformats.h, runtime/cmdsupport.h.
#include <cstdio>
#include <cstring>

#include "base/lverrors.h"
#include "images/lvimagecmd.h"
#include "images/lvbgpic.h"
#include "images/lvbrush.h"
#include "images/lvpalette.h"
#include "platform/lvplatform.h"
#include "raster/lvgradient_args.h"
#include "raster/lvimage.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"

namespace {

// Turns the argument into the id of the object to be made. A number is freed by releasing the
// BGPic that holds it; nil gives number 0 with a null handle and releases nothing. Because the
// release can't be undone, callers put the checks of their own arguments before this call.
int NewIdArg(lvState *L, int index, lvObjectId *id)
{
    int isNil = 0;
    int number = GetIntArgOrNil(L, index, &isNil);
    *id = {isNil ? 0 : number, nullptr};
    return isNil ? 0 : ReleaseBGPicRecord(L, *id, 0);
}

// Width and height default to the current output's scaled size.
void OutputSize(int *width, int *height)
{
    // Without a current output both sizes become 0, which the callers' size checks refuse unless
    // the script names both sides itself.
    lvBGPic *out = GetCurrentOutput();
    *width = out ? out->scaledWidth : 0;
    *height = out ? out->scaledHeight : 0;
}

}  // namespace

// Null until SetShowBGPicHook is called; DisplayBGPic answers ERR_UNIMPLCMD as long as it is.
static lvShowBGPicHook showBGPicHook;

void SetShowBGPicHook(lvShowBGPicHook hook) { showBGPicHook = hook; }

static int CmdDisplayBGPic(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    // These values go to the hook unchanged when the script passes no table.
    int x = 200000, y = 200000;
    if (HasArg(L, 2)) {
        CheckTableArg(L, 2);
        GetFieldInt(L, 2, "x", &x);
        GetFieldInt(L, 2, "y", &y);
    }
    if (!showBGPicHook) return ERR_UNIMPLCMD;
    return showBGPicHook(L, id, x, y);
}

// Arguments 2 to 5 are the part's x, y, width and height in the picture, 6 and 7 its place on the
// output, and 8 a table or a number. The command only fills a request; DrawObjectWithTags does the
// drawing.
static int CmdDisplayBGPicPart(lvState *L)
{
    CheckArgCount(L, 5, 8, 0, 0);
    lvDrawObjectRequest q = {};
    q.type = LV_TYPE_BGPICPART;
    q.id = GetObjectIdArg(L, 1);
    int v[4];
    int code = GeometryArgs(L, 2, 5, v);
    if (code) return code;
    q.sourceX = v[0], q.sourceY = v[1];
    q.width = v[2], q.height = v[3];
    // The target starts as the source position, so a part taken at 40, 30 is drawn at 40, 30
    // unless argument 6 or 7 replaces one of the two.
    q.x = q.sourceX, q.y = q.sourceY;
    if (HasArg(L, 6) && (code = GeometryArgs(L, 6, 6, &q.x))) return code;
    if (HasArg(L, 7) && (code = GeometryArgs(L, 7, 7, &q.y))) return code;
    if (HasArg(L, 8)) {
        // A table's index travels with the request so that its other tags can be read later; a
        // plain number can only switch copyLayers.
        if (GetValueType(L, 8) == LV_TTABLE) {
            q.tagsIndex = 8;
            GetFieldBool(L, 8, "layers", &q.copyLayers);
        } else {
            q.copyLayers = IntArg(L, 8) != 0;
        }
    }
    return DrawObjectWithTags(L, &q);
}

// Makes a one-colour BGPic: an RGB bitmap, or a pen plane with its own palette when the options
// name one. Whatever can be refused is checked before NewIdArg, so a wrong option leaves the BGPic
// that holds the number alone.
static int CmdCreateBGPic(lvState *L)
{
    CheckArgCount(L, 3, 5, 0, 0);
    int width = IntArg(L, 2), height = IntArg(L, 3);
    if (width <= 0 || height <= 0) return ERR_WRONGUSAGE;
    uint32_t colour = 0;
    int options = 0;
    // Argument 4 is either the colour or the options table. Argument 5 is looked at only if 4 was
    // no table, so options may directly follow the height.
    if (GetStackTop(L) >= 4) {
        if (GetValueType(L, 4) == LV_TTABLE) options = 4;
        else colour = ColourArg(L, 4) & 0xFFFFFFu;
    }
    if (!options && HasArg(L, 5)) {
        CheckTableArg(L, 5);
        options = 5;
    }
    int hasPalette = 0, hasPen = 0, fillPen = 0;
    double pen = -1;
    lvObjectId paletteId = {0, nullptr};
    if (options) {
        GetFieldNumber(L, options, "transparentpen", &pen, &hasPen);
        GetFieldInt(L, options, "fillpen", &fillPen);
        GetFieldObjectId(L, options, "palette", &paletteId, &hasPalette);
    }
    lvResolvedPalette resolved = {};
    int depth = 24;
    if (hasPalette) {
        // The detour through 64 bits keeps the default intact: -1 becomes 0xFFFFFFFF in 32 bits
        // and -1 again as an int.
        resolved.transparentPen = (int)(uint32_t)(uint64_t)NumberToInt64(pen);
        if (int code = ResolvePaletteOption(paletteId, 0, fillPen, hasPen, &resolved)) return code;
        depth = resolved.depth;
        // From here colour holds a pen number instead of an RGB value, for the plane below and for
        // the fill kept in the record. A colour given as argument 4 is dropped.
        colour = (uint32_t)fillPen;
    } else if (hasPen) {
        // A transparent pen means nothing without a palette to count it in.
        return ERR_WRONGUSAGE;
    }
    lvObjectId id;
    if (int code = NewIdArg(L, 1, &id)) return code;
    lvBGPicFill fill = {};
    // The styles used in this library are 0 for no fill, 1 for one colour or pen, 2 for a gradient
    // and 3 for a brush texture.
    fill.style = 1;
    fill.colour = colour;
    fill.set = 1;
    lvBitMapHandle *rgb = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    lvCycleRange *cycle = nullptr;
    int code = 0;
    if (hasPalette) {
        pens = AllocChunkyBitmap(width, height, 1);
        // Room for 256 pens of four bytes, whatever the depth, as the copy from resolved.pens
        // takes all 1024 bytes.
        palette = (uint32_t *)AllocMemory(1024, 0);
        if (!pens) code = ERR_ALLOCCHUNKY;
        else if (!palette) code = ERR_MEM;
        // Pen 0 takes the plane as AllocChunkyBitmap hands it over; any other pen is written over
        // it.
        if (!code && colour) {
            uint8_t *pixels;
            int rowBytes;
            uintptr_t token = GetPlanePixels(pens, &pixels, &rowBytes, 1);
            if (!token) code = ERR_LOCKBMAP;
            else {
                // One byte is one pen, so a memset over whole rows, with any padding at their
                // ends, does the fill.
                std::memset(pixels, (int)colour, (size_t)rowBytes * height);
                ReleasePlanePixels(token);
            }
        }
        if (!code) {
            std::memcpy(palette, resolved.pens, 1024);
            // The record needs a cycle table of its own, since it outlives this call and the
            // palette may change or go.
            code = DuplicateCycleTable(resolved.cycleTable, resolved.cycleCount, &cycle);
        }
    } else {
        rgb = AllocRgbBitmap(width, height, 0, nullptr);
        if (!rgb) code = ERR_BITMAP;
        else code = FillBGPicBackground(&fill, rgb, width, height, nullptr);
    }
    if (!code)
        code = NewBGPicRecord(&id, 0, width, height, width, nullptr, rgb, nullptr,
                              hasPalette ? resolved.transparentPen : -1, nullptr, nullptr, pens, depth, palette, &fill,
                              cycle, cycle ? resolved.cycleCount : 0, nullptr, nullptr);
    // Until NewBGPicRecord succeeds, the planes, palette and cycle table belong to this function,
    // so a failure of the record itself also ends here. Afterwards they belong to the record and
    // must not be freed.
    if (code) {
        FreeBitmapHandle(rgb);
        FreeBitmapHandle(pens);
        FreeMemory(palette);
        FreeMemory(cycle);
        return code;
    }
    return FinishNewObject(L, id);
}

// Style and two colours are required, the size falls back to the output's, and ParseGradientArgs
// reads the rest from argument 7 on. CreateRainbowBGPic runs the same code.
static int CmdCreateGradientBGPic(lvState *L)
{
    CheckArgCount(L, 4, 8, 0, 0);
    lvGradient gradient = {};
    gradient.style = IntArg(L, 2);
    gradient.startColour = ColourArg(L, 3);
    gradient.endColour = ColourArg(L, 4);
    int width, height;
    OutputSize(&width, &height);
    if (HasArg(L, 5)) width = IntArg(L, 5);
    if (HasArg(L, 6)) height = IntArg(L, 6);
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    if (int code = ParseGradientArgs(L, 7, &gradient)) return code;
    lvObjectId id;
    if (int code = NewIdArg(L, 1, &id)) return code;
    lvBGPicFill fill = {};
    fill.style = 2;
    fill.gradient = gradient;
    fill.set = 1;
    lvBitMapHandle *rgb = nullptr;
    // There are no source pixels and no transparent colour, so the fill alone makes the picture
    // and no mask or alpha is asked for.
    int code = BuildBGPicBitmaps(nullptr, &fill, -1, width, height, width, &rgb, nullptr, nullptr, nullptr);
    if (!code)
        code = NewBGPicRecord(&id, 1, width, height, width, nullptr, rgb, nullptr, -1, nullptr, nullptr, nullptr, 24,
                              nullptr, &fill, nullptr, 0, nullptr, nullptr);
    if (code) {
        FreeBitmapHandle(rgb);
        return code;
    }
    return FinishNewObject(L, id);
}

// Tiles a brush over a new picture and stores a copy of the brush's image in the fill. The BGPic
// therefore doesn't depend on the brush, which the script may change or free later.
static int CmdCreateTexturedBGPic(lvState *L)
{
    CheckArgCount(L, 2, 6, 0, 0);
    lvObjectId brushId = GetObjectIdArg(L, 2);
    int width, height;
    OutputSize(&width, &height);
    if (HasArg(L, 3)) width = IntArg(L, 3);
    if (HasArg(L, 4)) height = IntArg(L, 4);
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    lvBGPicFill fill = {};
    fill.style = 3;
    fill.set = 1;
    fill.textureBrush = brushId;
    fill.textureX = HasArg(L, 5) ? IntArg(L, 5) : 0;
    fill.textureY = HasArg(L, 6) ? IntArg(L, 6) : 0;
    lvObjectId id;
    if (int code = NewIdArg(L, 1, &id)) return code;
    lvBrush *b;
    // The brush is looked up after the number has been released, so an unknown brush id still
    // costs the script the BGPic that held the number.
    if (int code = FindBrushById(L, brushId, &b, 0)) return code;
    lvBitMapHandle *rgb = nullptr, *pens = nullptr;
    uint32_t *palette = nullptr;
    int code = 0;
    // The brush decides the kind of picture: one with pens gives a pen plane and a copy of its
    // palette, any other an RGB bitmap.
    if (b->penBitmap) {
        pens = AllocChunkyBitmap(width, height, 1);
        palette = (uint32_t *)AllocMemory(1024, 0);
        if (!pens) code = ERR_ALLOCCHUNKY;
        else if (!palette) code = ERR_MEM;
        else std::memcpy(palette, b->palette, 1024);
    } else {
        rgb = AllocRgbBitmap(width, height, 0, nullptr);
        if (!rgb) code = ERR_BITMAP;
    }
    if (!code) {
        TileImageRect(rgb, pens, 0, 0, width, height, b->bitmap, b->penBitmap, b->palette, fill.textureX,
                      fill.textureY, b->width, b->height, nullptr, nullptr, 0);
        lvPictureSet source = {b->bitmap, nullptr, nullptr, b->penBitmap, nullptr};
        lvPictureSet copy = {};
        code = DuplicateImage(&source, 0, 0, b->width, b->height, 0, 0, nullptr, &copy);
        // The handles move into fill before code is tested, so the cleanup below also sees what a
        // failed DuplicateImage left in copy.
        fill.textureBitmap = copy.rgb;
        fill.texturePenBitmap = copy.chunky;
        fill.textureWidth = b->width;
        fill.textureHeight = b->height;
        if (!code && b->palette) {
            // A second copy of the palette: the first belongs to the picture, this one to the
            // texture, and each is freed on its own.
            fill.texturePalette = (uint32_t *)AllocMemory(1024, 0);
            if (!fill.texturePalette) code = ERR_MEM;
            else std::memcpy(fill.texturePalette, b->palette, 1024);
        }
    }
    if (!code)
        code = NewBGPicRecord(&id, 1, width, height, width, nullptr, rgb, nullptr, -1, nullptr, nullptr, pens,
                              b->depth, palette, &fill, nullptr, 0, nullptr, nullptr);
    if (code) {
        FreeBitmapHandle(rgb);
        FreeBitmapHandle(pens);
        FreeMemory(palette);
        FreeBitmapHandle(fill.textureBitmap);
        FreeBitmapHandle(fill.texturePenBitmap);
        FreeMemory(fill.texturePalette);
        return code;
    }
    return FinishNewObject(L, id);
}

// Argument 3 may be an options table or, as the last argument, a transparent colour; with four
// arguments, 4 lists colours unless 3 is a table. Then the number is freed, the file is loaded,
// and the result becomes a pen plane, RGB bitmaps, or a kept source for RealizeBGPicImage to build
// later.
static int CmdLoadBGPic(lvState *L)
{
    CheckArgCount(L, 2, 4, 0, 0);
    char path[LV_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s", GetLinkedFileArg(L, 2, 0, nullptr));
    int args = GetStackTop(L);
    int loadAlpha = 0, loadTransparency = 0, loadPalette = 0, fillPen = 0, hasPen = 0, scaleWidth = 0,
        scaleHeight = 0, smooth = 0, transparentPen = -1;
    // Holds a colour, or a pen when the palette is loaded; -1 means none in both cases.
    int64_t transparency = -1;
    char loader[256] = "", adapter[256] = "";
    lvBGPicFill fill = {};
    lvUserTag *tags = nullptr;
    uint32_t fileColours[257];
    bool colours = false;
    // Errors met while reading the options are kept here instead of returned at once, because the
    // number has to be released either way.
    int code = 0;
    if (args >= 3 && GetValueType(L, 3) == LV_TTABLE) {
        GetFieldInt(L, 3, "loadalpha", &loadAlpha);
        GetFieldInt(L, 3, "loadtransparency", &loadTransparency);
        GetFieldInt(L, 3, "loadpalette", &loadPalette);
        GetFieldInt(L, 3, "fillstyle", &fill.style);
        double number;
        if (GetFieldNumber(L, 3, "fillcolor", &number)) fill.colour = (uint32_t)NumberToInt64(number) & 0xFFFFFFu;
        GetFieldInt(L, 3, "fillpen", &fillPen);
        if (fill.style == 2) code = ParseGradientTags(L, 3, &fill.gradient, 0, 1);
        if (fill.style == 3) {
            GetFieldObjectId(L, 3, "texturebrush", &fill.textureBrush);
            GetFieldInt(L, 3, "texturex", &fill.textureX);
            GetFieldInt(L, 3, "texturey", &fill.textureY);
        }
        if (GetFieldNumber(L, 3, "transparency", &number)) transparency = (uint32_t)NumberToInt64(number) & 0xFFFFFFu;
        if (GetFieldNumber(L, 3, "transparentpen", &number, &hasPen))
            transparentPen = (int)(uint32_t)(uint64_t)NumberToInt64(number);
        GetFieldIntOrPercent(L, 3, "scalewidth", 1, &scaleWidth);
        GetFieldIntOrPercent(L, 3, "scaleheight", 1, &scaleHeight);
        GetFieldInt(L, 3, "smoothscale", &smooth);
        GetFieldStringBuf(L, 3, "loader", loader, sizeof loader);
        GetFieldStringBuf(L, 3, "adapter", adapter, sizeof adapter);
        if (!code) code = ReadUserTags(L, 3, nullptr, nullptr, &tags);
        // A transparent colour can't be used with pens, and a transparent pen needs the palette.
        // Alpha excludes both the file's transparency and its palette, and the file's transparency
        // can't be joined with a colour given by the script.
        if (!code && ((transparency != -1 && loadPalette) || (hasPen && !loadPalette) ||
                      (loadAlpha && (loadTransparency || loadPalette)) || (loadTransparency && transparency != -1) ||
                      fill.style < 0 || fill.style > 3))
            code = ERR_WRONGUSAGE;
    } else if (args == 3) {
        if (HasArg(L, 3)) transparency = ColourArg(L, 3) & 0xFFFFFFu;
    } else if (args == 4) {
        CheckTableArg(L, 4);
        // At most 256 colours, always ended by -1: the reader walks the list to its end mark.
        int n = 0;
        for (; n < 256; n++) {
            GetTableItemRaw(L, 4, n);
            if (GetValueType(L, -1) != LV_TNUMBER) {
                SetStackTop(L, -2);
                if (n == 0 || GetValueType(L, -1) == LV_TNIL) break;
                code = ERR_NUMTABLEARG;
                break;
            }
            int64_t value = NumberToInt64(ValueToNumber(L, -1));
            SetStackTop(L, -2);
            // -1 in the script's list ends it early and isn't stored as a colour.
            if (value == -1) break;
            fileColours[n] = (uint32_t)value;
        }
        // n is at most 256 here, so even a full list leaves the last of the 257 entries for the
        // mark.
        fileColours[n] = 0xFFFFFFFFu;
        colours = true;
    }
    // Kept apart from the combinations above because this pair has an error code of its own.
    if (!code && loadAlpha && transparency != -1) code = ERR_MASKNALPHA;
    fill.set = fill.style != 0;
    // The number is free from here on, whether the load succeeds or not. The options are
    // read first: a metamethod of their table may make a BGPic of the same number, which
    // was then left beside the loaded one.
    lvObjectId id;
    // An error from the options takes precedence over one from the release.
    if (int released = NewIdArg(L, 1, &id); released && !code) code = released;
    if (code) {
        FreeUserTags(tags, 0);
        return code;
    }
    // The request works both ways: it carries the wishes in, and afterwards holds the palette,
    // alpha bitmap, transparent pen, depth, colour ranges, format name and loader found.
    lvImageLoadRequest request = {};
    request.loaderList = loader[0] ? loader : nullptr;
    request.adapter = adapter[0] ? adapter : nullptr;
    request.userTags = tags;
    request.palette = colours ? fileColours : nullptr;
    request.flags = LV_IMGLOAD_COPYPALETTE | LV_IMGLOAD_KEEPALPHA | (loadAlpha ? LV_IMGLOAD_ALPHA : 0) |
                    (loadTransparency ? LV_IMGLOAD_TRANSPEN : 0) | (loadPalette ? LV_IMGLOAD_PALETTE : 0);
    request.transparentPen = -1;
    request.wantedWidth = scaleWidth;
    request.wantedHeight = scaleHeight;
    request.scaleMode = smooth;
    lvImageSource *source = nullptr;
    int width = 0, height = 0, rowLength = 0, isVector = 0;
    code = LoadImageSource(path, &request, &source, &width, &height, &rowLength, &isVector);
    FreeUserTags(tags, 0);
    // The palette field may still point to the array on the stack, which must not reach
    // FreeMemory; null stands in for it then.
    uint32_t *palette = request.palette == fileColours ? nullptr : request.palette;
    lvBitMapHandle *alpha = request.alphaBitmap, *rgb = nullptr, *mask = nullptr, *pens = nullptr;
    lvCycleRange *cycle = nullptr;
    // Frees what the load holds at the moment of failure. It captures by reference, so each
    // pointer whose object is released or handed on has to be set to null, or that object would be
    // freed twice.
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
    if (code) return fail(code);
    // The later of these assignments wins: the file's transparency replaces the script's colour,
    // the script's pen replaces both, and a vector picture ends with none.
    if (request.transparentPen != -1) transparency = request.transparentPen;
    // The pen the script names replaces the file's, as LoadBrush takes it.
    if (hasPen) transparency = transparentPen < 0 ? -1 : transparentPen;
    if (isVector) transparency = -1;
    int depth;
    uint32_t *filePalette = nullptr;
    if (loadPalette) {
        depth = request.depth;
        if (DuplicateCycleTable(request.colorRanges, request.colorRangeCount, &cycle)) return fail(ERR_MEM);
        if (depth < 1 || depth > 8) {
            SetErrorStringArg(path);
            return fail(ERR_NOPALETTE);
        }
        // Pens must lie within the depth: with 4 bits they run from 0 to 15, so 16 is refused. A
        // transparency of -1 passes as none.
        if (transparency >= (1 << depth) || fillPen < 0 || fillPen >= (1 << depth)) return fail(ERR_PENRANGE);
        // A pen plane can take a single pen as background, but not the free colours of a gradient
        // or texture.
        if (fill.style != 0 && fill.style != 1) return fail(ERR_PALETTEFILL);
        pens = AllocChunkyBitmap(width, height, 1);
        if (!pens) return fail(ERR_ALLOCCHUNKY);
        uint8_t *to;
        int toRow;
        uintptr_t token = GetPlanePixels(pens, &to, &toRow, 1);
        if (!token) return fail(ERR_LOCKBMAP);
        const uint8_t *from = (const uint8_t *)source->pixels;
        // The two row lengths can differ, so each side uses its own. The size_t cast keeps the
        // offsets of large pictures from overflowing an int.
        for (int y = 0; from && y < height; y++)
            for (int x = 0; x < width; x++) {
                uint8_t pen = from[(size_t)y * rowLength + x];
                // With transparent pen 3 and fill pen 7, every 3 becomes 7 and other pens stay. A
                // transparency of -1 matches no pen, as pens are 0 to 255.
                to[(size_t)y * toRow + x] = fill.style == 1 && pen == transparency ? (uint8_t)fillPen : pen;
            }
        ReleasePlanePixels(token);
        // The fill has taken the place of the transparent pen, so the picture is opaque now.
        if (fill.style == 1) transparency = -1;
        // The pens are copied, so the source can go; rowLength follows, since it described the
        // source's rows.
        ReleaseImageSource(source);
        source = nullptr;
        rowLength = width;
    } else {
        // The palette changes its role: it goes to the record as the source's palette, not as that
        // of a pen picture. The fail function no longer sees it, so later exits must give it back
        // or free it themselves.
        filePalette = palette;
        palette = nullptr;
        if (fill.style == 1) fill.colour &= 0xFFFFFFu;
        int preload = 0;
        GetRuntimeFlags(L, LV_FLAG_PRELOAD, &preload, 0);
        // Here rgb and mask stay null and the record keeps the source, the fill and the
        // transparent colour, which RealizeBGPicImage needs to build the bitmaps. The depth is
        // provisional and is set again there.
        if (preload && !isVector && source->pixels) {
            // Kept decoded until a display realizes it (or its first use).
            depth = alpha || transparency != -1 ? 32 : 24;
        } else {
            code = BuildBGPicBitmaps(source->pixels, &fill, (int)transparency, width, height, rowLength, &rgb, &mask,
                                     &alpha, nullptr);
            if (code) {
                palette = filePalette;
                return fail(code);
            }
            // A vector picture keeps its source so that it can be rendered again; for others the
            // bitmaps now hold everything.
            if (!isVector) {
                ReleaseImageSource(source);
                source = nullptr;
            }
            depth = mask || alpha ? 32 : 24;
            // The background has been drawn behind the transparent parts, so no colour counts as
            // transparent any more.
            if (fill.style) transparency = -1;
        }
    }
    lvBGPic *r;
    code = NewBGPicRecord(&id, isVector, width, height, rowLength, source, rgb, filePalette, (int)transparency, mask,
                          alpha, pens, depth, loadPalette ? palette : nullptr, &fill, cycle,
                          cycle ? request.colorRangeCount : 0, request.formatName, &r);
    if (code) {
        // In the RGB case palette is null by now, so this is the only place that frees the file's
        // palette after a failed record.
        FreeMemory(filePalette);
        return fail(code);
    }
    // NewBGPicRecord has no parameter for the loader; ATTRLOADER reads it from here.
    r->loader = request.loader;
    return FinishNewObject(L, id);
}

// A BGPic on show is refused, as is one that CheckActiveBGPic objects to. Both tests come before
// the sizes are read, so nothing has changed when they fail.
static int CmdScaleBGPic(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    lvBGPic *r;
    if (int code = FindBGPicForChange(L, id, &r)) return code;
    if (IsBGPicShown(r)) return ERR_SCALEBGPIC;
    if (int code = CheckActiveBGPic(id)) return code;
    // Percentages count from the present scaled size, not the loaded one: 50% twice takes a width
    // of 640 to 320 and then to 160.
    int width = SizeOrPercentArg(L, 2, r->scaledWidth);
    int height = SizeOrPercentArg(L, 3, r->scaledHeight);
    // A side kept in proportion to a large other one may lie past the limit as well.
    if (int code = ApplyKeepAspect(r->scaledWidth, r->scaledHeight, &width, &height)) return code;
    if (width > LV_GEOMETRY_LIMIT || height > LV_GEOMETRY_LIMIT) return ERR_BITMAP;
    return ScaleBGPicBitmaps(r, width, height, HasArg(L, 4) ? IntArg(L, 4) : 0);
}

static int CmdCopyBGPic(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvObjectId sourceId = GetObjectIdArg(L, 1);
    lvBGPic *s;
    if (int code = FindBGPicById(sourceId, &s, 0)) return code;
    int isNil = 0;
    int number = GetIntArgOrNil(L, 2, &isNil);
    // Copying BGPic 5 to number 5 would release the source before it is read. This test also keeps
    // s valid across NewIdArg. A source named by handle has no number to clash with.
    if (!isNil && !sourceId.handle && number == sourceId.number) return ERR_WRONGUSAGE;
    lvObjectId id;
    if (int code = NewIdArg(L, 2, &id)) return code;
    // The mark is up only during the copy and comes down before the result is tested, so a failed
    // copy doesn't leave it set.
    s->copying = 1;
    int code = CopyBGPicRecord(s, &id);
    s->copying = 0;
    return code ? code : FinishNewObject(L, id);
}

static int CmdFreeBGPic(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    // The last argument is 1 here, against 0 in NewIdArg, where a number that no BGPic holds has
    // to pass without an error.
    return ReleaseBGPicRecord(L, GetObjectIdArg(L, 1), 1);
}

// BrushToBGPic(brush id, new id): a BGPic holding a copy of the brush's planes.
static int CmdBrushToBGPic(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    // The id is read without NewIdArg, so nothing is released before BrushToBGPicRecord gets it.
    int isNil = 0;
    int number = GetIntArgOrNil(L, 2, &isNil);
    lvObjectId id = {isNil ? 0 : number, nullptr};
    if (int code = BrushToBGPicRecord(L, GetObjectIdArg(L, 1), &id)) return code;
    return FinishNewObject(L, id);
}

// BGPicToBrush(BGPic id, new brush id): a brush of the BGPic's scaled picture.
static int CmdBGPicToBrush(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvObjectId source = GetObjectIdArg(L, 1);
    // NewIdArg wouldn't do here: the new number is a brush's, and NewIdArg would release the BGPic
    // of the same number.
    int isNil = 0;
    int number = GetIntArgOrNil(L, 2, &isNil);
    lvObjectId id = {isNil ? 0 : number, nullptr};
    if (int code = BGPicToBrushRecord(L, source, &id)) return code;
    return FinishNewObject(L, id);
}

// Showing BGPics comes with the display attributes and the drawing of objects.

int RealizeBGPicImage(lvBGPic *r)
{
    auto *source = (lvImageSource *)r->imageSource;
    // A record without a source or pixels, or with a bitmap already built, has nothing to do and
    // counts as success, so repeated calls do no harm.
    if (!source || r->base.bitmap || r->base.penBitmap || !source->pixels) return 0;
    lvBitMapHandle *rgb, *mask, *alpha = r->base.alpha;
    // The record's bitmaps are replaced only after this succeeds; on failure the source stays with
    // the record.
    if (int code = BuildBGPicBitmaps(source->pixels, &r->fill, r->transparentColour, r->baseWidth, r->baseHeight,
                                     r->sourceRowLength, &rgb, &mask, &alpha, nullptr))
        return code;
    // Only a vector picture with a render function still needs its source once the bitmaps exist.
    if (!(r->type == 1 && source->render)) {
        ReleaseImageSource(source);
        r->imageSource = nullptr;
    }
    r->base = {rgb, mask, alpha, nullptr};
    // All three sets share the same handles at this point; they are not copies, so none may be
    // freed as if it stood alone.
    r->scaled = r->shown = r->base;
    // The record now describes its own bitmap instead of the source's rows, and the depth follows
    // from what was really built: 32 with a mask or alpha, otherwise 24.
    r->sourceRowLength = r->baseWidth;
    r->depth = mask || alpha ? 32 : 24;
    if (r->fill.style) r->transparentColour = -1;
    return 0;
}

int RealizeBGPicImages(void)
{
    // Stops at the first failure and leaves the earlier BGPics realized; a later call passes over
    // them and goes on.
    for (lvObjectHeader *h = *BGPicListHead(); h; h = h->next)
        if (int code = RealizeBGPicImage((lvBGPic *)h)) return code;
    return 0;
}

// A known attribute pushes exactly one value and returns 1. The case numbers must agree with the
// ATTR constants below.
static int GetBGPicAttribute(lvState *L, int attribute, lvObjectId id)
{
    lvBGPic *r;
    if (int code = FindBGPicById(id, &r, BGPIC_FIND_DETACHED)) return code;
    switch (attribute) {
    case 0: PushNumber(L, r->scaledWidth); return 1;
    case 1: PushNumber(L, r->scaledHeight); return 1;
    // One field holds a colour for RGB pictures and a pen for palette pictures, so this attribute
    // and 105 each answer -1 for the other kind.
    case 5: PushNumber(L, r->palette ? -1 : r->transparentColour); return 1;
    case 6: PushNumber(L, CountBGPicLayers(r)); return 1;
    case 9: PushNumber(L, r->type); return 1;
    case 16: PushNumber(L, r->scaled.mask != nullptr); return 1;
    case 17: PushNumber(L, r->scaled.alpha != nullptr); return 1;
    case 19: PushString(L, r->formatName); return 1;
    case 91:
        // The loader is null, the marker value 1 or a plugin record; the marker has to be tested
        // before the pointer is followed.
        PushString(L, !r->loader ? "inbuilt" : r->loader == (void *)1 ? "native" : ((lvPluginRecord *)r->loader)->name);
        return 1;
    case 103: PushNumber(L, r->depth); return 1;
    case 104:
        PushNewTable(L);
        // A depth of 2 gives keys 0 to 3. Without a palette the loop never starts and the script
        // gets an empty table.
        for (int i = 0; r->palette && r->depth <= 8 && i < (1 << r->depth); i++) {
            PushNumber(L, i);
            PushNumber(L, r->palette[i] & 0xFFFFFFu);
            SetTableValueRaw(L, -3);
        }
        return 1;
    case 105: PushNumber(L, r->palette ? r->transparentColour : -1); return 1;
    case 106: PushCycleTable(L, (const lvCycleRange *)r->cycleTable, r->cycleCount); return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

// Script names and their functions, ended by the null pair; two names may share one function.
static const lvCommandEntry BGPicCommands[] = {
    {"DisplayBGPic", CmdDisplayBGPic},
    {"DisplayBGPicPart", CmdDisplayBGPicPart},
    {"ScaleBGPic", CmdScaleBGPic},
    {"CreateGradientBGPic", CmdCreateGradientBGPic},
    {"CreateRainbowBGPic", CmdCreateGradientBGPic},
    {"CreateTexturedBGPic", CmdCreateTexturedBGPic},
    {"BrushToBGPic", CmdBrushToBGPic},
    {"BGPicToBrush", CmdBGPicToBrush},
    {"CreateBGPic", CmdCreateBGPic},
    {"FreeBGPic", CmdFreeBGPic},
    {"LoadBGPic", CmdLoadBGPic},
    {"CopyBGPic", CmdCopyBGPic},
    {nullptr, nullptr},
};

// The ATTR values are the numbers GetBGPicAttribute switches on, so a change has to be made in
// both places.
static const lvConstantEntry BGPicConstants[] = {
    {"BGPIC", nullptr, 1},          {"BGPICPART", nullptr, 13},       {"ATTRWIDTH", nullptr, 0},
    {"ATTRHEIGHT", nullptr, 1},     {"ATTRTRANSPARENTCOLOR", nullptr, 5}, {"ATTRTRANSPARENTPEN", nullptr, 105},
    {"ATTRLAYERS", nullptr, 6},     {"ATTRHASMASK", nullptr, 16},     {"ATTRHASALPHA", nullptr, 17},
    {"ATTRCLIPREGION", nullptr, 39}, {"ATTRTYPE", nullptr, 9},        {"ATTRDEPTH", nullptr, 103},
    {"ATTRLOADER", nullptr, 91},    {"ATTRSPRITES", nullptr, 95},     {"ATTRPALETTE", nullptr, 104},
    {"ATTRCYCLE", nullptr, 106},    {"ATTRFORMAT", nullptr, 19},      {nullptr, nullptr, 0},
};

// Lends out the static table; the caller must not free it, and finds its end by the null name.
const lvConstantEntry *GetBGPicConstants(void) { return BGPicConstants; }

// Registers the commands first and then the object type, whose list head and attribute function
// give general object code access to BGPics. If the commands fail, the type isn't registered.
int OpenBGPicLibrary(lvState *L)
{
    if (int code = RegisterCommandTable(L, BGPicCommands, "bgpic")) return code;
    return RegisterObjectType(LV_TYPE_BGPIC, "BGPics", BGPicListHead(), GetBGPicAttribute, nullptr, 0);
}

// Both parameters go unused: the BGPics are freed whatever the state or the second value.
void CloseBGPicLibrary(lvState *, int) { FreeAllBGPics(); }

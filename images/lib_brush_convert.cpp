// lib_brush_convert.cpp - the brush commands that make brushes from other objects
// (ConvertToBrush, GetBrushLink, shadow and border brushes), save them, and quantise or
// remap them to a palette.
//
// Depends on: images/lib_brush_cmds.h, raster/lvdrawhold.h.
#include <algorithm>

#include "images/lib_brush_cmds.h"
#include "raster/lvdrawhold.h"

// Makes brushes from other objects, writes brushes to picture files and reduces them to a limited
// set of colours. The making commands work out a source and a wanted number, leave the pixels to a
// shared converter and finish with FinishNewObject; type 49, vector paths, branches off to
// PathBrushCommand and is refused when no path brush maker is present. The two palette commands
// fill an lvPaletteConversion, run MakePaletteBitmap and let TakePaletteResult swap the planes, so
// a failed conversion leaves the brush's planes in place.
static int PendingSourceType(int type)
{
    if (type == 49 && !HavePathBrushMaker()) return ERR_UNIMPLCMD;
    return 0;
}

// The source argument; a layer is named by its position in the current BGPic or by its name.
static int SourceArg(lvState *L, int index, int type, lvObjectId *source)
{
    // Only type 22, a layer, may be named by a string; a string for another type goes to the
    // ordinary identifier reading below.
    if (type == 22 && GetValueType(L, index) == LV_TSTRING) {
        lvBlitDisplay *display = RasterState.currentDisplay;
        if (!display || !display->layers) return LayersOffAnswer();
        const lvLayerServices &layers = NeighbourServices.layers;
        // A missing look-up service counts as a name not found, and the error then carries the
        // name the script gave.
        int position = layers.FindLayerByName ? layers.FindLayerByName(layers.context, ValueToString(L, index)) : -1;
        if (position < 0) {
            SetErrorStringArg(ValueToString(L, index));
            return ERR_FINDLAYER;
        }
        *source = {position, nullptr};
        return 0;
    }
    *source = GetObjectIdArg(L, index);
    return 0;
}

// Unlike NewBrushIdArg this releases nothing under the wanted number. The id goes to the converter
// by address, and FinishNewObject is given whatever it holds afterwards.
static int ConvertCommand(lvState *L, int type, lvObjectId source, int newIndex, int frame, int vector,
                          int selected)
{
    int isNil = 0;
    int number = GetIntArgOrNil(L, newIndex, &isNil);
    lvObjectId id = {isNil ? 0 : number, nullptr};
    if (int code = ConvertObjectToBrush(L, type, source, &id, frame, vector, selected)) return code;
    return FinishNewObject(L, id);
}

// ConvertToBrush of vector paths: the list is the fourth argument, or the "path" field of
// an options table there. A list given in the source's place (and no fourth argument)
// is taken as well.
static int VectorPathConversion(lvState *L)
{
    // The two numbers are stack positions: first the path list, then the wanted brush number.
    if (!HasArg(L, 4)) return PathBrushCommand(L, 2, 3);
    CheckTableArg(L, 4);
    int type = PushFieldValue(L, 4, "path");
    if (type == LV_TNIL) {
        // No "path" field means that the fourth argument is the list itself. The nil is popped
        // first to restore the stack.
        SetStackTop(L, -2);
        return PathBrushCommand(L, 4, 3);
    }
    if (type != LV_TTABLE) {
        SetStackTop(L, -2);
        SetErrorStringArg("path");
        return ERR_TABEXPECTED2;
    }
    // The list stays on the stack and is passed by its position: after four arguments it sits at
    // 5, after five at 6.
    return PathBrushCommand(L, GetStackTop(L), 3);
}

int CmdConvertToBrush(lvState *L)
{
    CheckArgCount(L, 3, 5, 0, 0);
    int type = IntArg(L, 1);
    if (int code = PendingSourceType(type)) return code;
    // Vector paths read their arguments in their own way, so they leave before the fourth argument
    // is taken for options or a frame.
    if (type == 49) return VectorPathConversion(L);
    int frame = 1, vector = 0, selected = 0;
    // A table holds frame, selected and vector; in the positional form the fourth and fifth
    // arguments are frame and selected, and vector stays off.
    if (HasArg(L, 4) && GetValueType(L, 4) == LV_TTABLE) {
        GetFieldInt(L, 4, "frame", &frame);
        GetFieldBool(L, 4, "selected", &selected);
        GetFieldBool(L, 4, "vector", &vector);
    } else if (HasArg(L, 4)) {
        frame = IntArg(L, 4);
        // True and False are the numbers 1 and 0.
        selected = HasArg(L, 5) && (GetValueType(L, 5) == LV_TNUMBER ? ValueToNumber(L, 5) != 0 : ValueToBoolean(L, 5));
    }
    lvObjectId source;
    if (int code = SourceArg(L, 2, type, &source)) return code;
    return ConvertCommand(L, type, source, 3, frame, vector, selected);
}

// The same conversion with the arguments in another order: the new number comes first, then type,
// source and frame.
int CmdGetBrushLink(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    int type = IntArg(L, 2);
    if (int code = PendingSourceType(type)) return code;
    if (type == 49) return PathBrushCommand(L, 3, 1);
    int frame = HasArg(L, 4) ? IntArg(L, 4) : 1;
    lvObjectId source;
    if (int code = SourceArg(L, 3, type, &source)) return code;
    return ConvertCommand(L, type, source, 1, frame, 0, 0);
}

// Both commands differ only in the shadow flag. Softness follows the size when it is not given:
// size 6 gives 2, and the default size 5 gives about 1.67.
static int ShadowOrBorder(lvState *L, int shadow)
{
    CheckArgCount(L, 3, 5, 0, 0);
    uint32_t colour = ColourArg(L, 3);
    double size = HasArg(L, 4) ? CheckFiniteArg(L, 4) : 5;
    double softness = HasArg(L, 5) ? CheckFiniteArg(L, 5) : size / 3;
    int isNil = 0;
    int number = GetIntArgOrNil(L, 1, &isNil);
    lvObjectId id = {isNil ? 0 : number, nullptr};
    if (int code = MakeShadowOrBorderBrush(L, shadow, GetObjectIdArg(L, 2), &id, colour, size, softness)) return code;
    return FinishNewObject(L, id);
}

int CmdCreateShadowBrush(lvState *L) { return ShadowOrBorder(L, 1); }
int CmdCreateBorderBrush(lvState *L) { return ShadowOrBorder(L, 0); }

int CmdSaveBrush(lvState *L)
{
    CheckArgCount(L, 2, 5, 0, 0);
    char path[LV_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s", GetLinkedFileArg(L, 2, 0, nullptr));
    int64_t fill = -1;
    int format = 0, quality = 90, depth = 8, dither = 0;
    char adapter[256] = "";
    bool table = HasArg(L, 3) && GetValueType(L, 3) == LV_TTABLE;
    if (!table) {
        if (HasArg(L, 3)) {
            // The sign has to be read from the number itself. ColourArg returns an unsigned
            // colour, in which a negative "no fill" could no longer be recognized.
            bool none = CheckFiniteArg(L, 3) < 0;
            uint32_t colour = ColourArg(L, 3);
            fill = none ? -1 : (int64_t)colour;
        }
        if (HasArg(L, 4)) format = CheckRangedIntArg(L, 4);
    }
    lvBrush *b;
    if (int code = FindBrushById(L, GetObjectIdArg(L, 1), &b, BRUSH_HARDWARE)) return code;
    lvUserTag *tags = nullptr;
    // Options start at the third argument when that is a table, otherwise at the fifth, after
    // colour and format. The brush is looked up first, so a missing brush leaves no tags to free.
    if (int code = ParseSaveImageOptions(L, table ? 3 : 5, &format, &fill, &quality, &depth, &dither, adapter, &tags))
        return code;
    int transparentPen = -1;
    // A palette brush is written at its own depth with its own transparent pen, whatever depth the
    // options ask for: a 4-bit brush stays 4-bit even if 8 was given.
    if (b->penBitmap) depth = b->depth, transparentPen = b->transparentColour;
    int code = WriteImageFile(format, b->bitmap, b->width, b->height, path, adapter[0] ? adapter : nullptr, tags,
                              b->mask, fill, b->alpha, b->penBitmap, b->palette, depth, transparentPen, quality, dither,
                              b->hardware);
    FreeUserTags(tags, 0);
    return code;
}

// Commands that come with the brush drawing, effect and conversion work.

// ---- Quantising and remapping --------------------------------------------------------------

namespace {

// The brush becomes a palette brush of the new pens: the old planes and palette go.
void TakePaletteResult(lvBrush *b, lvBitMapHandle *pens, uint32_t *palette, int transparentPen, int depth)
{
    // Runs only after the conversion has succeeded, because these old planes and the old palette
    // were its input.
    FreeBitmapHandle(b->bitmap);
    FreeBitmapHandle(b->mask);
    FreeBitmapHandle(b->alpha);
    FreeBitmapHandle(b->penBitmap);
    FreeBitmapHandle(b->paletteView);
    FreeMemory(b->palette);
    // penBitmap and palette are missing from this list because they are overwritten just below;
    // the others would otherwise point to freed bitmaps.
    b->bitmap = b->mask = b->alpha = b->paletteView = nullptr;
    for (int i = 0; i < 256; i++) palette[i] &= 0xFFFFFFu;  // pens are 0x00RRGGBB
    b->penBitmap = pens;
    b->palette = palette;
    b->transparentColour = transparentPen;
    b->depth = depth;
}

}  // namespace

int CmdQuantizeBrush(lvState *L)
{
    CheckArgCount(L, 1, 3, 0, 0);
    int colours = 256, dither = 1, transparentPen = 0, transparentColour = -1, depth = 0;
    bool makePalette = false;
    if (GetValueType(L, 2) == LV_TTABLE) {
        int depthGiven = 0;
        GetFieldInt(L, 2, "colors", &colours);
        GetFieldInt(L, 2, "dither", &dither);
        GetFieldSwitch(L, 2, "palette", &makePalette);
        GetFieldInt(L, 2, "transparentpen", &transparentPen);
        GetFieldInt(L, 2, "transparentcolor", &transparentColour);
        GetFieldInt(L, 2, "depth", &depth, &depthGiven);
        // A given depth overrides colors: depth 4 means 16 colours, even next to a colors value of
        // 200.
        if (depthGiven) {
            if (depth < 1 || depth > 8) return ERR_DEPTHRANGE;
            colours = 1 << depth;
        }
        // -1 must stay as it is, since masking it would turn "no colour" into white, 0xFFFFFF.
        if (transparentColour != -1) transparentColour &= 0xFFFFFF;
    } else {
        if (HasArg(L, 2)) colours = IntArg(L, 2);
        if (HasArg(L, 3)) dither = IntArg(L, 3);
    }
    if (colours < 1 || colours > 256) return ERR_WRONGUSAGE;
    // The pen has to lie within the reduced palette: with 16 colours, 0 to 15 are accepted.
    if (transparentPen < 0 || transparentPen >= colours) return ERR_PENRANGE;
    lvBrush *b;
    if (int code = FindChangingBrush(L, 1, BRUSH_MODIFY | BRUSH_NOVECTOR, &b)) return code;
    // The brush already fits, so this counts as success: a 4-bit brush asked for 16 or more
    // colours is left untouched, while a request for 8 goes on.
    if (b->penBitmap && colours >= (1 << b->depth)) return 0;
    lvPaletteConversion r = {};
    r.width = b->width;
    r.height = b->height;
    r.colourCount = colours;
    r.dither = dither;
    r.value = transparentColour;
    r.alphaThreshold = QUANT_RUNTHRESHOLD;
    lvBitMapHandle *pens = nullptr;
    uint32_t *palette = nullptr;
    int resultPen = -1;
    if (b->penBitmap) {
        r.sourcePens = b->penBitmap;
        r.sourcePalette = b->palette;
        r.sourceTransparentPen = b->transparentColour;
        // A transparent pen is asked for only if the brush has one now; an opaque palette brush
        // stays opaque.
        r.wantedTransparentPen = b->transparentColour >= 0 ? transparentPen : -1;
    } else {
        r.sourceRgb = b->bitmap;
        r.sourceTransparentPen = -1;
        r.mask = b->mask;
        r.alpha = b->alpha;
        // A pen is set aside only when a palette brush is wanted and there is a mask or alpha
        // whose see-through pixels need it.
        r.wantedTransparentPen = makePalette && (b->mask || b->alpha) ? transparentPen : -1;
        if (!makePalette) {
            // The colours are reduced in place; the brush stays a true-colour brush.
            return MakePaletteBitmap(&r);
        }
    }
    r.newPensOut = &pens;
    r.paletteCopyOut = &palette;
    r.transparentPenOut = &resultPen;
    // An error returns before the brush is touched, with its old planes still attached.
    if (int code = MakePaletteBitmap(&r)) return code;
    // The depth follows the number of colours asked for: 16 colours give 4 bits.
    TakePaletteResult(b, pens, palette, resultPen, BitsForColorCount(colours));
    return 0;
}

int CmdRemapBrush(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    int dither = 1;
    if (GetValueType(L, 3) == LV_TTABLE) GetFieldInt(L, 3, "dither", &dither);
    lvPalette *target = nullptr;
    // Looked up before the brush, so an unknown palette ends the command before the brush is
    // fetched for changing.
    if (int code = FindPaletteById(GetObjectIdArg(L, 2), &target)) return code;
    lvBrush *b;
    if (int code = FindChangingBrush(L, 1, BRUSH_MODIFY | BRUSH_NOVECTOR, &b)) return code;
    uint32_t given[256];
    // A masked copy is handed to the conversion, so the palette object itself is not written to.
    for (int i = 0; i < 256; i++) given[i] = target->pens[i] & 0xFFFFFFu;
    lvBitMapHandle *pens = nullptr;
    uint32_t *palette = nullptr;
    int resultPen = -1;
    lvPaletteConversion r = {};
    r.width = b->width;
    r.height = b->height;
    // At depth 4 this is 16. For a true-colour brush with mask or alpha and a palette without a
    // transparent pen it drops to 15 below: colours then map to pens 0 to 14, and pen 15 takes the
    // see-through pixels.
    r.colourCount = 1 << target->depth;
    r.dither = dither;
    r.value = -1;
    r.palette = given;
    r.keepPalette = 1;
    r.wantedTransparentPen = target->transparentPen;
    r.alphaThreshold = QUANT_RUNTHRESHOLD;
    if (b->penBitmap) {
        r.sourcePens = b->penBitmap;
        r.sourcePalette = b->palette;
        r.sourceTransparentPen = b->transparentColour;
    } else {
        r.sourceRgb = b->bitmap;
        r.sourceTransparentPen = -1;
        r.mask = b->mask;
        r.alpha = b->alpha;
        // The see-through pixels need a pen of the palette's own. Without a transparent pen
        // in the palette the last pen is kept for them (the mapping would otherwise append
        // one past the palette's depth, a pen no command of the brush could name).
        if ((b->mask || b->alpha) && target->transparentPen < 0) r.colourCount = std::max(r.colourCount - 1, 1);
    }
    r.newPensOut = &pens;
    r.paletteCopyOut = &palette;
    r.transparentPenOut = &resultPen;
    if (int code = MakePaletteBitmap(&r)) return code;
    // The palette's own depth is used and not one worked out from colourCount, which may have been
    // lowered by one for the transparent pen.
    TakePaletteResult(b, pens, palette, resultPen, target->depth);
    return 0;
}

// lib_brush_pixels.cpp - the brush commands of transparency, masks and alpha channels,
// single pixels, RGB and pen arrays, and the pens, depth and palette of palette brushes.
//
// Depends on: images/lib_brush_cmds.h.
#include "images/lib_brush_cmds.h"

// Makes one colour of the brush transparent, or none for -1. The old mask and the old alpha
// channel both go, so the brush ends with the new colour-key mask or with neither.
int CmdSetBrushTransparency(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int64_t colour = ColourOrNoneArg(L, 2);
    lvBrush *b;
    if (int code = FindChangingBrush(L, 1, BRUSH_MODIFY | BRUSH_NOVECTOR | BRUSH_NOPALETTE, &b)) return code;
    // The new mask is built before anything is freed, so a failure in MaskFromColourKey leaves the
    // brush as it was.
    lvBitMapHandle *mask = nullptr;
    if (colour != -1)
        if (int code = MaskFromColourKey(b, (uint32_t)colour, &mask)) return code;
    FreeBitmapHandle(b->mask);
    FreeBitmapHandle(b->alpha);
    b->mask = mask;
    b->alpha = nullptr;
    // Keeps the low 24 bits: 0xFF102030 is stored as 0x102030. A real colour can then never equal
    // -1, which marks "no transparent colour".
    b->transparentColour = colour == -1 ? -1 : (int)(colour & 0xFFFFFF);
    return 0;
}

int CmdChangeBrushTransparency(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int mode = IntArg(L, 2);
    lvBrush *b;
    if (int code = FindChangingBrush(L, 1, BRUSH_MODIFY | BRUSH_NOVECTOR | BRUSH_NOPALETTE, &b)) return code;
    return ChangeBrushTransparencyMode(b, mode);
}

// Resets the transparent colour together with the mask, because the key describes that mask. An
// alpha channel stays in place.
int CmdDeleteMask(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvBrush *b;
    if (int code = FindChangingBrush(L, 1, BRUSH_MODIFY | BRUSH_NOVECTOR | BRUSH_NOPALETTE, &b)) return code;
    FreeBitmapHandle(b->mask);
    b->mask = nullptr;
    b->transparentColour = -1;
    return 0;
}

// Drops the alpha channel alone; unlike CmdDeleteMask it leaves transparentColour as it is.
int CmdDeleteAlphaChannel(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvBrush *b;
    if (int code = FindChangingBrush(L, 1, BRUSH_MODIFY | BRUSH_NOVECTOR | BRUSH_NOPALETTE, &b)) return code;
    FreeBitmapHandle(b->alpha);
    b->alpha = nullptr;
    return 0;
}

int CmdReduceAlphaChannel(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int level = IntOrPercentArg(L, 2, 255);
    lvBrush *b;
    if (int code = FindChangingBrush(L, 1, BRUSH_MODIFY | BRUSH_NOVECTOR | BRUSH_NOPALETTE, &b)) return code;
    return ReduceBrushAlpha(b, level);
}

int CmdIsBrushEmpty(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvBrush *b;
    if (int code = FindBrushById(L, GetObjectIdArg(L, 1), &b, 0)) return code;
    PushNumber(L, IsBrushImageEmpty(b));
    return 1;
}

// ---- Pixels and colour effects ------------------------------------------------------------

int CmdReadBrushPixel(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    lvBrush *b;
    if (int code = FindBrushById(L, GetObjectIdArg(L, 1), &b, 0)) return code;
    // The coordinates are resolved after the lookup because special positions need the width and
    // height of the brush.
    int x = ResolveSpecialX(IntArg(L, 2), 1, b->width, 0), y = ResolveSpecialY(IntArg(L, 3), 1, b->height, 0);
    int64_t colour;
    int transparency;
    if (int code = ReadBrushPixelValue(b, x, y, &colour, &transparency)) return code;
    PushNumber(L, (double)colour);
    PushNumber(L, transparency);
    return 2;
}

int CmdWriteBrushPixel(lvState *L)
{
    CheckArgCount(L, 4, 5, 0, 0);
    uint32_t colour = ColourArg(L, 4);
    // -1 tells WriteBrushPixelValue that the script gave no transparency.
    int transparency = HasArg(L, 5) ? IntArg(L, 5) : -1;
    lvBrush *b;
    // BRUSH_NOPALETTE is left out here, unlike in the mask and alpha commands, so the flags do not
    // ask for palette brushes to be refused.
    if (int code = FindChangingBrush(L, 1, BRUSH_MODIFY | BRUSH_NOVECTOR, &b)) return code;
    int x = ResolveSpecialX(IntArg(L, 2), 1, b->width, 0), y = ResolveSpecialY(IntArg(L, 3), 1, b->height, 0);
    return WriteBrushPixelValue(b, x, y, colour, transparency);
}

// ---- Tables of colours and pens -------------------------------------------------------------

int CmdBrushToRGBArray(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    int invert = HasArg(L, 2) ? IntArg(L, 2) != 0 : 0;
    lvBrush *b;
    if (int code = FindBrushById(L, GetObjectIdArg(L, 1), &b, 0)) return code;
    uint32_t *words;
    if (int code = BrushToArgbWords(b, invert, &words)) return code;
    // Multiplied in 64 bits, as two int sizes can overflow an int product.
    int64_t count = (int64_t)b->width * b->height;
    PushNewTable(L);
    for (int64_t i = 0; i < count; i++) {
        PushNumber(L, words[i]);
        // Items are numbered from 0, which is where ReadTableNumbers starts, so the table can go
        // straight back into CmdRGBArrayToBrush.
        SetTableItemRaw(L, -2, (int)i);
    }
    FreeMemory(words);
    return 1;
}

namespace {

// Items 0 .. count - 1 of a table as numbers; ERR_NOTENOUGHPIXELS for a missing one.
int ReadTableNumbers(lvState *L, int index, int64_t count, int64_t *out)
{
    for (int64_t i = 0; i < count; i++) {
        GetTableItemRaw(L, index, (int)i);
        int type = GetValueType(L, -1);
        if (type == LV_TNIL) {
            // A top of -2 drops just the value read, so the stack stays level however long the
            // table is.
            SetStackTop(L, -2);
            return ERR_NOTENOUGHPIXELS;
        }
        double v = CheckFiniteArg(L, GetStackTop(L));
        SetStackTop(L, -2);
        // A colour or a pen: past 32 bits it is none, never its low bits.
        uint32_t word;
        // The converted word is not used; the call is there for its range check. The full signed
        // value is stored below, so that CmdPenArrayToBrush can still see a negative pen.
        if (int code = Wrapped32FromNumber(v, &word)) return code;
        out[i] = NumberToInt64(v);
    }
    return 0;
}

// Width x height of a table: 64 bits, and a count no bitmap can hold fails as its allocation.
int TableSize(lvState *L, int64_t *count, int allocError)
{
    int width = IntArg(L, 3), height = IntArg(L, 4);
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    *count = (int64_t)width * height;
    // INT_MAX / 4 is 536870911, so four bytes for each pixel still fit an int: 32768 x 16384 is
    // one pixel too many. The bound also makes the (int) casts of item numbers lossless.
    if (*count > INT_MAX / 4) return allocError;
    return 0;
}

// Owns the item array, so that the early returns of the two commands below free it.
struct Numbers {
    int64_t *items = nullptr;
    ~Numbers() { FreeMemory(items); }
};

}  // namespace

int CmdRGBArrayToBrush(lvState *L)
{
    CheckArgCount(L, 4, 6, 0, 0);
    CheckTableArg(L, 2);
    int64_t count;
    if (int code = TableSize(L, &count, ERR_BITMAP)) return code;
    int mode = HasArg(L, 5) ? IntArg(L, 5) : -1, invert = HasArg(L, 6) ? IntArg(L, 6) != 0 : 0;
    Numbers n;
    n.items = (int64_t *)AllocMemory((size_t)count * sizeof(int64_t), 0);
    if (!n.items) return ERR_BITMAP;
    if (int code = ReadTableNumbers(L, 2, count, n.items)) return code;
    // Narrows the array in place. Word i is written at byte 4i while item i is read at byte 8i, so
    // going upwards a write touches only items already read: word 3 lands in item 1.
    uint32_t *words = (uint32_t *)n.items;
    for (int64_t i = 0; i < count; i++) words[i] = (uint32_t)(uint64_t)n.items[i];
    lvBrushRequest q = {};
    q.width = IntArg(L, 3), q.height = IntArg(L, 4);
    q.transparentColour = -1;
    // Mode 28 asks for a mask and 30 for an alpha channel; other values, such as the -1 of a
    // missing argument, give neither.
    q.mask = mode == 28, q.alpha = mode == 30, q.clear = 1, q.noFill = 1;
    q.callbackRef = q.userDataRef = -1;
    lvObjectId id;
    // The id is read after the whole table has passed its checks, so a bad table fails before any
    // brush is created.
    if (int code = NewBrushIdArg(L, 1, &id)) return code;
    lvObjectId made = id;
    if (int code = AllocBrushBitmaps(L, &made, &q)) return code;
    lvBrush *b;
    int code = FindBrushById(L, made, &b, 0);
    if (!code) code = FillBrushFromArgb(b, words, invert);
    if (code) {
        // The record exists by now, so a failed fill has to release it before the error is
        // returned.
        ReleaseBrushRecord(L, made, 0);
        return code;
    }
    return FinishNewObject(L, made);
}

int CmdBrushToPenArray(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvBrush *b;
    if (int code = FindBrushById(L, GetObjectIdArg(L, 1), &b, 0)) return code;
    if (!b->penBitmap) return ERR_NEEDPALETTEIMAGE;
    PushNewTable(L);
    for (int y = 0; y < b->height; y++)
        for (int x = 0; x < b->width; x++) {
            int64_t pen;
            int transparent;
            if (int code = ReadBrushPixelValue(b, x, y, &pen, &transparent)) return code;
            PushNumber(L, (double)pen);
            // Row by row from 0: in a brush 10 wide, x 3 and y 2 is item 23.
            SetTableItemRaw(L, -2, y * b->width + x);
        }
    return 1;
}

int CmdPenArrayToBrush(lvState *L)
{
    CheckArgCount(L, 4, 5, 0, 0);
    CheckTableArg(L, 2);
    int64_t count;
    if (int code = TableSize(L, &count, ERR_ALLOCCHUNKY)) return code;
    int transparentPen = -1, hasPen = 0;
    lvResolvedPalette resolved = {};
    int hasPalette = 0;
    if (HasArg(L, 5)) {
        CheckTableArg(L, 5);
        GetFieldInt(L, 5, "transparentpen", &transparentPen, &hasPen);
        lvObjectId paletteId = {0, nullptr};
        GetFieldObjectId(L, 5, "palette", &paletteId, &hasPalette);
        if (hasPalette) {
            resolved.transparentPen = transparentPen;
            if (int code = ResolvePaletteOption(paletteId, 0, 0, hasPen, &resolved)) return code;
            // A transparentpen in the options wins; the one of the palette is used when the option
            // is absent.
            if (!hasPen) transparentPen = resolved.transparentPen;
        }
    }
    Numbers n;
    n.items = (int64_t *)AllocMemory((size_t)count * sizeof(int64_t), 0);
    if (!n.items) return ERR_ALLOCCHUNKY;
    if (int code = ReadTableNumbers(L, 2, count, n.items)) return code;
    // With a palette the pens must fit its depth, so depth 4 allows 0..15. Without one the whole
    // byte range is open.
    int limit = hasPalette ? 1 << resolved.depth : 256;
    int64_t highest = 0;
    uint8_t *pens = (uint8_t *)n.items;
    for (int64_t i = 0; i < count; i++) {
        if (n.items[i] < 0 || n.items[i] >= limit) return ERR_PENRANGE;
        if (n.items[i] > highest) highest = n.items[i];
    }
    for (int64_t i = 0; i < count; i++) pens[i] = (uint8_t)n.items[i];
    // Without a palette the depth follows from the pens used: a highest pen of 5 asks for six
    // colours. The transparent pen must then fit that depth too, or be -1 for none.
    int depth = hasPalette ? resolved.depth : BitsForColorCount((int)highest + 1);
    if (transparentPen >= (1 << depth) || transparentPen < -1) return ERR_PENRANGE;
    static const uint32_t zeros[256] = {};
    lvBrushRequest q = {};
    q.width = IntArg(L, 3), q.height = IntArg(L, 4);
    q.transparentColour = transparentPen;
    q.depth = 8;
    // Without a palette option all 256 pens are colour 0, and the pen numbers alone carry the
    // picture.
    q.palette = hasPalette ? resolved.pens : zeros;
    q.cycleTable = hasPalette ? resolved.cycleTable : nullptr;
    q.cycleCount = hasPalette ? resolved.cycleCount : 0;
    q.clear = 1, q.noFill = 1;
    q.callbackRef = q.userDataRef = -1;
    lvObjectId id;
    if (int code = NewBrushIdArg(L, 1, &id)) return code;
    lvObjectId made = id;
    if (int code = AllocBrushBitmaps(L, &made, &q)) return code;
    lvBrush *b;
    int code = FindBrushById(L, made, &b, 0);
    if (!code) code = FillBrushFromPens(b, pens);
    if (code) {
        ReleaseBrushRecord(L, made, 0);
        return code;
    }
    // The bitmaps were requested with depth 8, one byte for a pen; the real depth is entered once
    // the pens are in.
    b->depth = depth;
    return FinishNewObject(L, made);
}

// ---- Pens, palette and depth of palette brushes --------------------------------------------

static lvPaletteOpRequest BrushPaletteRequest(lvState *L, int operation, int optionsIndex)
{
    // The common start of the pen commands. An optionsIndex of 0 means no options table, and
    // transparentPen starts at -1 because 0 is a valid pen.
    lvPaletteOpRequest r = {};
    r.state = L;
    r.type = LV_TYPE_BRUSH;
    r.id = GetObjectIdArg(L, 1);
    r.operation = operation;
    r.optionsIndex = optionsIndex;
    r.transparentPen = -1;
    return r;
}

int CmdSetBrushPen(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    lvPaletteOpRequest r = BrushPaletteRequest(L, 0, 0);
    r.pen = IntArg(L, 2);
    r.colour = ColourArg(L, 3);
    return ApplyPaletteOperation(&r);
}

int CmdGetBrushPen(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvPaletteOpRequest r = BrushPaletteRequest(L, 1, 0);
    int result = 0;
    r.pen = IntArg(L, 2);
    r.result = &result;
    if (int code = ApplyPaletteOperation(&r)) return code;
    // The cast keeps a value with its top bit set from reaching the script as a negative number.
    PushNumber(L, (uint32_t)result);
    return 1;
}

int CmdSetBrushTransparentPen(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvPaletteOpRequest r = BrushPaletteRequest(L, 5, 0);
    // Read as a colour so that NOPEN, 4294967295, becomes -1, the value for no transparent pen.
    r.pen = (int)(uint32_t)ColourArg(L, 2);
    return ApplyPaletteOperation(&r);
}

int CmdSetBrushDepth(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvPaletteOpRequest r = BrushPaletteRequest(L, 6, 3);
    r.depth = IntArg(L, 2);
    return ApplyPaletteOperation(&r);
}

int CmdSetBrushPalette(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvPalette *p;
    if (int code = FindPaletteById(GetObjectIdArg(L, 2), &p)) return code;
    lvPaletteOpRequest r = BrushPaletteRequest(L, 2, 3);
    SetRequestPalette(&r, p);
    return ApplyPaletteOperation(&r);
}

int CmdRemoveBrushPalette(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    int mode = HasArg(L, 2) ? IntArg(L, 2) : 28;
    lvBrush *b;
    if (int code = FindChangingBrush(L, 1, BRUSH_MODIFY | BRUSH_NOVECTOR, &b)) return code;
    if (!b->penBitmap) return ERR_NEEDPALETTEIMAGE;
    lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
    // The RGB bitmap and its mask or alpha are built while the pens still exist; a failure returns
    // with the palette brush intact.
    if (int code = ChunkyToRgbBitmap(b->penBitmap, b->width, b->height, b->transparentColour, mode == 28, b->palette, &rgb,
                                     &mask, &alpha))
        return code;
    FreeBitmapHandle(b->penBitmap);
    FreeBitmapHandle(b->paletteView);
    FreeMemory(b->palette);
    // A null penBitmap is what other commands take as "not a palette brush", so it must not
    // outlive the freed data.
    b->penBitmap = b->paletteView = nullptr;
    b->palette = nullptr;
    b->bitmap = rgb, b->mask = mask, b->alpha = alpha;
    b->depth = mask || alpha ? 32 : 24;
    // The old value was a pen number, which means nothing as an RGB colour; transparency now lives
    // in the mask or alpha.
    b->transparentColour = -1;
    return 0;
}

// ---- The effect family ---------------------------------------------------------------------

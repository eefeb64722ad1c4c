// lib_palette.cpp - the "palette" command library: palette objects (create, load, save,
// copy, extract, free), their colour effects and pen moves, the palette target of the
// pen commands, the palette, dither and transparency settings, and the draw pens.
//
// Depends on: images/lvpalette.h, images/lvbgpic.h, raster/lvraster.h,
// raster/lvdrawstate.h, raster/lvplanes.h, libs/lib_core2.h (the legacy GetPen),
// runtime/cmdsupport.h.
// Limits: script thread only.
#include <cstdio>
#include <cstring>

#include "base/lverrors.h"
#include "raster/lvdrawhold.h"
#include "images/lvimagecmd.h"
#include "images/lvbgpic.h"
#include "images/lvbrush.h"
#include "images/lveffects.h"
#include "images/lvoffscreen.h"
#include "images/lvpalette.h"
#include "libs/lib_core2.h"
#include "platform/lvplatform.h"
#include "raster/lvdrawstate.h"
#include "raster/lvplanes.h"
#include "raster/lvraster.h"
#include "runtime/cmdsupport.h"
#include "vm/cmdanswer.h"
#include "runtime/errors.h"
#include "runtime/libtable.h"

// ---- Library state -------------------------------------------------------------------

static lvPaletteLibraryState libraryState = {21, {0, nullptr}, 1, 0, 128};
// Carries out operations on objects other than palettes, such as brushes and displays. While it is
// null, ApplyPaletteOperation answers those with ERR_UNIMPLCMD.
static int (*operationHook)(lvPaletteOpRequest *request);

// Hands out the live state, not a copy. paletteMode and ditherMode also exist in RasterState, so a
// change made through this pointer does not reach the raster side by itself.
lvPaletteLibraryState *GetPaletteLibraryState(void) { return &libraryState; }
void SetPaletteOperationHook(int (*hook)(lvPaletteOpRequest *request)) { operationHook = hook; }

// Supplies the pens of a font to CmdExtractPalette; while it is null, extracting from a font fails
// with ERR_UNIMPLCMD.
static lvFontPaletteResolver fontPaletteResolver;

void SetFontPaletteResolver(lvFontPaletteResolver resolve) { fontPaletteResolver = resolve; }

namespace {

// Scripts pass these numbers themselves, in SelectPalette, ExtractPalette and the "type" option,
// so changing one changes what existing scripts mean.
const int TYPE_BGPIC = 1, TYPE_BRUSH = 3, TYPE_ANIM = 4, TYPE_DISPLAY = 21, TYPE_LAYER = 22, TYPE_SPRITE = 32,
          TYPE_FONT = 43;


// A level: a number, or a percentage of 255 ("50%"); clamped to 0..255.
int LevelArg(lvState *L, int index)
{
    double v = GetNumberOrPercentArg(L, index, 255, 0, nullptr);
    // Must come before the clamp: NaN fails both comparisons there and would reach the cast to
    // int, which is undefined for it.
    if (!std::isfinite(v)) AnswerCommandError(L, ERR_WRONGUSAGE);
    return v <= 0 ? 0 : v >= 255 ? 255 : (int)v;
}

// An identifier, or Nil for an automatic one; a number in use is freed first.
lvObjectId NewIdArg(lvState *L, int index)
{
    int isNil = 0;
    int number = GetIntArgOrNil(L, index, &isNil);
    // Number 0 with no handle asks for an automatic identifier.
    lvObjectId id = {isNil ? 0 : number, nullptr};
    // Of the results of the free, ERR_OBJINUSE alone matters; a number that was not in use is
    // fine. Since an existing palette disappears here, callers read their options first.
    if (!isNil && FreePaletteById(id) == ERR_OBJINUSE) AnswerCommandError(L, ERR_OBJINUSE);
    return id;
}

}  // namespace

// ---- Cycle tables and pen tables ------------------------------------------------------

// Reads a cycle table at index (subtables 0, 1, ... up to the first nil). 0,
// ERR_TABLEORNIL, ERR_PENRANGE or ERR_MEM; nothing is left allocated on error.
static int ReadCycleTable(lvState *L, int index, int bound, lvCycleRange **tableOut, int *countOut)
{
    *tableOut = nullptr;
    *countOut = 0;
    // Two passes: the first finds the length so that the table can be allocated in one piece, the
    // second reads the entries.
    int count = 0;
    for (;; count++) {
        GetTableItemRaw(L, index, count);
        bool end = GetValueType(L, -1) == LV_TNIL;
        SetStackTop(L, -2);
        if (end) break;
    }
    // An empty table is valid and gives a null pointer with a count of 0.
    if (!count) return 0;
    auto *table = (lvCycleRange *)AllocMemory(sizeof(lvCycleRange) * (size_t)count, 1);
    if (!table) return ERR_MEM;
    for (int i = 0; i < count; i++) {
        GetTableItemRaw(L, index, i);
        // An absolute index, which keeps pointing at the entry whatever the field reads push.
        int top = GetStackTop(L);
        if (GetValueType(L, top) != LV_TTABLE) {
            SetStackTop(L, top - 1);
            FreeMemory(table);
            return ERR_TABLEORNIL;
        }
        // Defaults for absent fields: an active, forward range of rate 0 on pen 0.
        int active = 1, reverse = 0, rate = 0, low = 0, high = 0;
        GetFieldInt(L, top, "active", &active);
        GetFieldInt(L, top, "reverse", &reverse);
        GetFieldInt(L, top, "rate", &rate);
        GetFieldInt(L, top, "low", &low);
        GetFieldInt(L, top, "high", &high);
        SetStackTop(L, top - 1);
        // Tested before the values are narrowed to bytes, where 256 would turn into 0. The bound
        // is never above 256 in the calls here.
        if (low < 0 || low >= bound || high < 0 || high >= bound) {
            FreeMemory(table);
            return ERR_PENRANGE;
        }
        // Bit 0 of the flags is active and bit 1 is reverse, so an active reverse range has 3.
        // PushCycleTable takes them apart the same way.
        table[i] = {(uint16_t)rate, (uint16_t)((active ? 1 : 0) | (reverse ? 2 : 0)), (uint8_t)low, (uint8_t)high};
    }
    *tableOut = table;
    *countOut = count;
    return 0;
}

// Writes the layout that ReadCycleTable reads, so a queried table can be passed back. Without a
// table it pushes an empty one, not nil.
void PushCycleTable(lvState *L, const lvCycleRange *table, int count)
{
    PushNewTable(L);
    for (int i = 0; table && i < count; i++) {
        PushNumber(L, i);
        PushNewTable(L);
        SetFieldInt(L, "active", table[i].flags & 1);
        SetFieldInt(L, "reverse", (table[i].flags >> 1) & 1);
        SetFieldInt(L, "rate", table[i].rate);
        SetFieldInt(L, "low", table[i].low);
        SetFieldInt(L, "high", table[i].high);
        // The index and the subtable lie above the outer table, which is therefore at -3.
        SetTableValueRaw(L, -3);
    }
}

static void PushPaletteTable(lvState *L, const uint32_t *pens, int depth)
{
    PushNewTable(L);
    // The new table is already on the stack, so a palette without usable pens yields an empty
    // table.
    if (!pens || depth < 1 || depth > 8) return;
    for (int i = 0; i < (1 << depth); i++) {
        PushNumber(L, i);
        PushNumber(L, pens[i]);
        SetTableValueRaw(L, -3);
    }
}

static int GetPaletteAttribute(lvState *L, int attribute, lvObjectId id)
{
    lvPalette *p;
    if (int code = FindPaletteById(id, &p)) return code;
    // The case numbers are the ATTR values in PaletteConstants and must change together with them.
    switch (attribute) {
    case 91:
        // The loader pointer has two special values: null for a palette made here and 1 for a
        // native loader. Both have to be ruled out before it is read as a plugin record.
        PushString(L, !p->loader ? "inbuilt" : p->loader == (void *)1 ? "native" : ((lvPluginRecord *)p->loader)->name);
        return 1;
    case 103: PushNumber(L, p->depth); return 1;
    case 104: PushPaletteTable(L, p->pens, p->depth); return 1;
    // A transparent pen of -1 comes out as 4294967295, which scripts know as NOPEN.
    case 105: PushNumber(L, (uint32_t)p->transparentPen); return 1;
    case 106: PushCycleTable(L, p->cycleTable, p->cycleCount); return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

// ---- Palette operations ---------------------------------------------------------------

static int PaletteOperation(lvPaletteOpRequest *r, lvPalette *p)
{
    // The number of pens in use: 16 for depth 4, 256 for depth 8. The array itself has 256 entries
    // at any depth.
    int limit = 1 << p->depth;
    switch (r->operation) {
    case 0:
        if (r->pen < 0 || r->pen >= limit) return ERR_PENRANGE;
        // Pens hold plain 24-bit colours; the top byte is cleared wherever a colour enters.
        p->pens[r->pen] = r->colour & 0xFFFFFFu;
        return 0;
    case 1:
        if (r->pen < 0 || r->pen >= limit) return ERR_PENRANGE;
        *r->result = (int)p->pens[r->pen];
        return 0;
    case 2:
        // A palette cannot be set on itself; the shared pen array gives it away.
        if (r->pens == p->pens) return ERR_WRONGUSAGE;
        // The new palette must be at least as deep as the old: a depth 4 palette does not go onto
        // one of depth 8.
        if (r->depth < p->depth) return ERR_DEPTHMISMATCH;
        p->depth = r->depth;
        p->transparentPen = r->transparentPen;
        // All 256 entries are copied whatever the depth, so the source array must be full size.
        for (int i = 0; i < 256; i++) p->pens[i] = r->pens[i] & 0xFFFFFFu;
        return 0;
    case 5:
        // -1 is accepted as "no transparent pen" before the range applies.
        if (r->pen != -1 && (r->pen < 0 || r->pen >= limit)) return ERR_PENRANGE;
        p->transparentPen = r->pen;
        return 0;
    case 6: {
        if (r->depth < 1 || r->depth > 8) return ERR_DEPTHRANGE;
        int newLimit = 1 << r->depth;
        // A smaller depth must not cut off a pen still referred to. From depth 8 to 4 the limit
        // falls to 16, so a transparent pen of 20 or a cycle range touching it refuses the change
        // before anything is altered.
        if (r->depth < p->depth) {
            if (p->transparentPen != -1 && p->transparentPen >= newLimit) return ERR_PENRANGE;
            for (int i = 0; i < p->cycleCount; i++)
                if (p->cycleTable[i].low >= newLimit || p->cycleTable[i].high >= newLimit) return ERR_PENRANGE;
        } else {
            // Pens above the old depth can hold leftovers from earlier, so the newly opened ones
            // are cleared: going from depth 4 to 5 clears pens 16..31.
            for (int i = limit; i < newLimit; i++) p->pens[i] = 0;
        }
        p->depth = r->depth;
        return 0;
    }
    case 7:
        // The ranges were read against a bound of 256, so the real depth is tested here, before
        // the old table is freed.
        for (int i = 0; i < r->cycleCount; i++)
            if (r->cycleTable[i].low >= limit || r->cycleTable[i].high >= limit) return ERR_PENRANGE;
        FreeMemory(p->cycleTable);
        p->cycleTable = r->cycleTable;
        p->cycleCount = r->cycleCount;
        // Clearing the pointer hands over ownership: the free in CmdSetCycleTable then finds null
        // instead of the table now in use.
        r->cycleTable = nullptr;  // taken over
        return 0;
    default: return ERR_WRONGUSAGE;
    }
}

// The common way for pen, palette and depth requests. An options table can redirect the request to
// another type and id; after that a palette is handled here and other known types go to the hook.
int ApplyPaletteOperation(lvPaletteOpRequest *r)
{
    lvState *L = r->state;
    int copyCycle = 0;
    // An index of 0, a missing argument and nil all mean that no options were given.
    if (L && r->optionsIndex > 0 && GetStackTop(L) >= r->optionsIndex &&
        GetValueType(L, r->optionsIndex) != LV_TNIL) {
        CheckTableArg(L, r->optionsIndex);
        GetFieldInt(L, r->optionsIndex, "type", &r->type);
        int present = 0;
        lvObjectId id;
        if (GetFieldObjectId(L, r->optionsIndex, "id", &id, &present)) r->id = id;
        // These two options belong to setting a palette. Remapping needs pixels to remap, so it is
        // refused for a palette object.
        if (r->operation == 2) {
            int remap = 0;
            GetFieldInt(L, r->optionsIndex, "remap", &remap);
            GetFieldInt(L, r->optionsIndex, "copycycletable", &copyCycle);
            if (remap && r->type == LV_TYPE_PALETTE) return ERR_WRONGUSAGE;
        }
    }
    if (r->type != LV_TYPE_PALETTE) {
        if (r->type == TYPE_BGPIC || r->type == TYPE_BRUSH || r->type == TYPE_ANIM || r->type == TYPE_DISPLAY ||
            r->type == TYPE_LAYER || r->type == TYPE_SPRITE)
            return operationHook ? operationHook(r) : ERR_UNIMPLCMD;
        return ERR_WRONGUSAGE;
    }
    // Reading and writing the pen at a position and looking for a free pen need a picture, which a
    // palette object does not have.
    if (r->operation == 3 || r->operation == 4 || r->operation == 8) return ERR_WRONGUSAGE;
    lvPalette *p;
    if (int code = FindPaletteById(r->id, &p)) return code;
    int code = PaletteOperation(r, p);
    if (!code && r->operation == 2 && copyCycle) {
        // The cycle table is duplicated before the old one is freed, because the request keeps
        // pointing at a table owned by the source palette.
        lvCycleRange *copy;
        if ((code = DuplicateCycleTable(r->cycleTable, r->cycleCount, &copy))) return code;
        FreeMemory(p->cycleTable);
        p->cycleTable = copy;
        // A null copy forces the count to 0, so the count never promises ranges that are not
        // there.
        p->cycleCount = copy ? r->cycleCount : 0;
    }
    return code;
}

// A request on the palette target (or the type and id given).
static lvPaletteOpRequest TargetRequest(lvState *L, int operation, int optionsIndex)
{
    // Aims at the target chosen with CmdSelectPalette. transparentPen starts at -1 because the
    // zero fill would name pen 0.
    lvPaletteOpRequest r = {};
    r.state = L;
    r.type = libraryState.targetType;
    r.id = libraryState.targetId;
    r.operation = operation;
    r.optionsIndex = optionsIndex;
    r.transparentPen = -1;
    return r;
}

static lvPaletteOpRequest PaletteRequest(lvState *L, int operation, int optionsIndex)
{
    // Same as a target request, but aimed at the palette named in argument 1. An options table can
    // still redirect it later, in ApplyPaletteOperation.
    lvPaletteOpRequest r = TargetRequest(L, operation, optionsIndex);
    r.type = LV_TYPE_PALETTE;
    r.id = GetObjectIdArg(L, 1);
    return r;
}

// ---- Commands -------------------------------------------------------------------------

static int CmdCreatePalette(lvState *L)
{
    CheckArgCount(L, 1, 3, 9, 0);
    int depth = 8, transparentPen = -1;
    lvCycleRange *cycle = nullptr;
    int cycleCount = 0;
    if (HasArg(L, 3)) {
        CheckTableArg(L, 3);
        GetFieldInt(L, 3, "depth", &depth);
        // Checked before the transparent pen and the cycle table, since the bounds of both are
        // shifted out of it.
        if (depth < 1 || depth > 8) return ERR_DEPTHRANGE;
        GetFieldInt(L, 3, "transparentpen", &transparentPen);
        if (transparentPen != -1 && (transparentPen < 0 || transparentPen >= (1 << depth))) return ERR_PENRANGE;
        PushString(L, "cycle");
        // Replaces the key just pushed by its value, so the stack has grown by one slot, removed
        // again below.
        GetTableValue(L, 3);
        int type = GetValueType(L, -1);
        int top = GetStackTop(L);
        if (type != LV_TNIL && type != LV_TTABLE) {
            SetErrorStringArg("cycle");
            return ERR_TABEXPECTED2;
        }
        if (type == LV_TTABLE)
            if (int code = ReadCycleTable(L, top, 1 << depth, &cycle, &cycleCount)) return code;
        SetStackTop(L, top - 1);
    }
    // Read after the options, so a bad option fails while a palette already under this number
    // still exists.
    lvObjectId id = NewIdArg(L, 1);
    uint32_t pens[256] = {};
    int code = 0;
    // With a table, as many items as the depth has pens are read; a nil item leaves its pen at 0,
    // and anything else that is no number is an error.
    if (GetStackTop(L) >= 2 && GetValueType(L, 2) == LV_TTABLE) {
        for (int i = 0; i < (1 << depth); i++) {
            GetTableItemRaw(L, 2, i);
            int type = GetValueType(L, -1);
            if (type == LV_TNUMBER) {
                code = Wrapped32FromNumber(ValueToNumber(L, -1), &pens[i]);
                pens[i] &= 0xFFFFFFu;
            } else if (type != LV_TNIL) {
                code = ERR_NUMCALLBACK;
            }
            SetStackTop(L, -2);
            if (code) break;
        }
    } else {
        int number = HasArg(L, 2) ? IntArg(L, 2) : PALETTE_DEFAULT;
        // A standard palette brings its own depth, which replaces the one from the options.
        code = GetStandardPalette(number, pens, &depth);
    }
    if (!code) code = NewPaletteRecord(cycle, cycleCount, &id, pens, depth, transparentPen, nullptr, nullptr);
    // Freed on success too: NewPaletteRecord does not take over the table it is given.
    FreeMemory(cycle);
    return code ? code : FinishNewObject(L, id);
}

static int CmdFreePalette(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return FreePaletteById(GetObjectIdArg(L, 1));
}

static int CmdLoadPalette(lvState *L)
{
    CheckArgCount(L, 2, 3, 9, 0);
    const char *file = GetLinkedFileArg(L, 2, 0, nullptr);
    char path[LV_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s", file);
    char loader[256] = "", adapter[256] = "";
    lvUserTag *tags = nullptr;
    if (HasArg(L, 3)) {
        CheckTableArg(L, 3);
        GetFieldStringBuf(L, 3, "loader", loader, sizeof loader);
        GetFieldStringBuf(L, 3, "adapter", adapter, sizeof adapter);
        if (int code = ReadUserTags(L, 3, nullptr, nullptr, &tags)) return code;
    }
    // A palette under this number is freed before the load starts, so a failed load leaves the
    // number empty.
    lvObjectId id = NewIdArg(L, 1);
    lvImageLoadRequest request = {};
    request.loaderList = loader[0] ? loader : nullptr;
    request.adapter = adapter[0] ? adapter : nullptr;
    request.userTags = tags;
    request.flags = LV_IMGLOAD_PALETTEONLY | LV_IMGLOAD_PALETTE | LV_IMGLOAD_COPYPALETTE | LV_IMGLOAD_TRANSPEN |
                    LV_IMGLOAD_NOPENOK;
    request.transparentPen = -1;
    int code = LoadImageSource(path, &request, nullptr, nullptr, nullptr, nullptr, nullptr);
    FreeUserTags(tags, 0);
    // A file can load without error and still have no palette; that counts as a failure and names
    // the path.
    if (!code && !request.palette) {
        SetErrorStringArg(path);
        code = ERR_NOPALETTE;
    }
    if (!code) {
        // Values from a loader are brought into range instead of refused: a depth of 24 becomes 8,
        // a transparent pen outside the depth becomes -1, and the cycle ranges are held to 0..128.
        int depth = request.depth >= 1 && request.depth <= 8 ? request.depth : 8;
        int pen = request.transparentPen >= 0 && request.transparentPen < (1 << depth) ? request.transparentPen : -1;
        int ranges = request.colorRangeCount < 0 ? 0 : request.colorRangeCount > 128 ? 128 : request.colorRangeCount;
        code = NewPaletteRecord(request.colorRanges, ranges, &id, request.palette, depth, pen, request.loader,
                                nullptr);
    }
    // The pens passed to the new record remain owned by the request, so they are freed whether or
    // not it was made.
    FreeMemory(request.palette);
    return code ? code : FinishNewObject(L, id);
}

static int CmdSavePalette(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvPalette *p;
    if (int code = FindPaletteById(GetObjectIdArg(L, 1), &p)) return code;
    const char *file = CheckStringArg(L, 2, nullptr);
    char path[LV_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s", file);
    char adapter[256] = "";
    lvUserTag *tags = nullptr;
    if (HasArg(L, 3)) {
        CheckTableArg(L, 3);
        GetFieldStringBuf(L, 3, "adapter", adapter, sizeof adapter);
        if (int code = ReadUserTags(L, 3, nullptr, nullptr, &tags)) return code;
    }
    int code = SavePaletteFile(p, path, adapter[0] ? adapter : nullptr, tags);
    // The tags are needed until the save has ended and are freed for both outcomes.
    FreeUserTags(tags, 0);
    return code;
}

static int CmdSetPalette(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    lvPalette *p;
    if (int code = FindPaletteById(GetObjectIdArg(L, 1), &p)) return code;
    // The palette in argument 1 is the source; the object changed is the selected target, unless
    // the options name another.
    lvPaletteOpRequest r = TargetRequest(L, 2, 2);
    SetRequestPalette(&r, p);
    return ApplyPaletteOperation(&r);
}

static int CmdCyclePalette(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    lvPalette *p;
    if (int code = FindPaletteById(GetObjectIdArg(L, 1), &p)) return code;
    int start = IntArg(L, 2), end = IntArg(L, 3), steps = HasArg(L, 4) ? IntArg(L, 4) : 1;
    // start may lie above end; equal pens are refused, as there is nothing to cycle.
    if (start == end || start < 0 || end < 0) return ERR_WRONGUSAGE;
    if (start >= (1 << p->depth) || end >= (1 << p->depth)) return ERR_PENRANGE;
    CyclePens(p->pens, start, end, steps);
    return 0;
}

static int CmdTintPalette(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    lvPalette *p;
    if (int code = FindPaletteById(GetObjectIdArg(L, 1), &p)) return code;
    uint32_t colour = ColourArg(L, 2) & 0xFFFFFFu;
    int level = LevelArg(L, 3);
    // The pens are tinted as a picture one row high, with one pixel for a pen: 16 x 1 at depth 4.
    if (int code = TintBitmapRect(p->bitmap, 0, 0, 1 << p->depth, 1, colour, level)) return code;
    // The tint works on whole pixels, so the top byte is cleared again to keep the pens plain
    // 24-bit colours.
    for (int i = 0; i < 256; i++) p->pens[i] &= 0xFFFFFFu;
    return 0;
}

static int CmdInvertPalette(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvPalette *p;
    if (int code = FindPaletteById(GetObjectIdArg(L, 1), &p)) return code;
    // Flips the three colour bytes and leaves the top byte at 0: 0x102030 becomes 0xEFDFCF.
    for (int i = 0; i < (1 << p->depth); i++) p->pens[i] ^= 0xFFFFFFu;
    return 0;
}

// The colour effects of the image effects, on the pens in use only: the pens above the
// depth keep what they hold.
static int PaletteEffect(lvState *L, int effect, const double *args)
{
    lvPalette *p;
    if (int code = FindPaletteById(GetObjectIdArg(L, 1), &p)) return code;
    uint32_t pens[256];
    // The effect runs on a copy, so an effect that fails leaves the palette untouched.
    std::memcpy(pens, p->pens, sizeof pens);
    if (int code = RunPaletteEffect(pens, effect, args)) return code;
    for (int i = 0; i < (1 << p->depth); i++) p->pens[i] = pens[i] & 0xFFFFFFu;
    return 0;
}

static int CmdPaletteToGray(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return PaletteEffect(L, PALETTE_EFFECT_GRAY, nullptr);
}

static int CmdSolarizePalette(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    // The length of args has to suit the effect: solarize gets one value here, contrast two, gamma
    // and modulate three.
    double args[1] = {(double)LevelArg(L, 2)};
    return PaletteEffect(L, PALETTE_EFFECT_SOLARIZE, args);
}

static int CmdGammaPalette(lvState *L)
{
    CheckArgCount(L, 4, 4, 0, 0);
    double args[3] = {CheckFiniteArg(L, 2), CheckFiniteArg(L, 3), CheckFiniteArg(L, 4)};
    return PaletteEffect(L, PALETTE_EFFECT_GAMMA, args);
}

static int CmdContrastPalette(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    // The count of passes: every pass after the picture stopped changing is skipped, so
    // a count past the int range is as many passes as an int holds.
    double sharpen = CheckFiniteArg(L, 2), count = HasArg(L, 3) ? CheckFiniteArg(L, 3) : 1;
    if (count <= 0) return ERR_WRONGUSAGE;
    double args[2] = {sharpen, count < INT32_MAX ? count : INT32_MAX};
    return PaletteEffect(L, PALETTE_EFFECT_CONTRAST, args);
}

static int CmdModulatePalette(lvState *L)
{
    CheckArgCount(L, 4, 4, 0, 0);
    double args[3] = {CheckFiniteArg(L, 2), CheckFiniteArg(L, 3), CheckFiniteArg(L, 4)};
    // Factors below zero are refused; NaN and infinity are for CheckFiniteArg to catch.
    if (args[0] < 0 || args[1] < 0 || args[2] < 0) return ERR_WRONGUSAGE;
    return PaletteEffect(L, PALETTE_EFFECT_MODULATE, args);
}

static int CmdGetBestPen(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvPalette *p;
    if (int code = FindPaletteById(GetObjectIdArg(L, 1), &p)) return code;
    uint32_t colour = ColourArg(L, 2) & 0xFFFFFFu;
    // The depth is passed along so that the search can keep to the pens in use.
    PushNumber(L, FindNearestPen(colour, p->pens, p->depth));
    return 1;
}

static int CmdCopyPalette(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvObjectId source = GetObjectIdArg(L, 1);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 2, &isNil);
    // Copying a palette onto its own number is refused, because the destination is freed first and
    // that would free the source. A source given by handle has no number to compare.
    if (!isNil && !source.handle && number == source.number) return ERR_WRONGUSAGE;
    lvPalette *p;
    // The source is looked up before the destination is freed, so a missing source costs the
    // script nothing.
    if (int code = FindPaletteById(source, &p)) return code;
    lvObjectId id = {isNil ? 0 : number, nullptr};
    if (!isNil && FreePaletteById(id) == ERR_OBJINUSE) return ERR_OBJINUSE;
    if (int code = NewPaletteRecord(p->cycleTable, p->cycleCount, &id, p->pens, p->depth, p->transparentPen,
                                    p->loader, nullptr))
        return code;
    return FinishNewObject(L, id);
}

static int CmdExtractPalette(lvState *L)
{
    CheckArgCount(L, 3, 4, 9, 0);
    int type = IntArg(L, 2);
    lvObjectId id = NewIdArg(L, 1);
    lvObjectId source = GetObjectIdArg(L, 3);
    if (type == TYPE_BGPIC) {
        lvBGPic *b;
        if (int code = FindBGPicById(source, &b, 0)) return code;
        // A picture without a palette has no pens to extract. Each branch makes this check in its
        // own form before creating a record.
        if (!b->palette) return ERR_NEEDPALETTEIMAGE;
        if (int code = NewPaletteRecord((const lvCycleRange *)b->cycleTable, b->cycleCount, &id, b->palette, b->depth,
                                        b->transparentColour, nullptr, nullptr))
            return code;
        return FinishNewObject(L, id);
    }
    if (type == TYPE_BRUSH) {
        lvBrush *b;
        if (int code = FindBrushById(L, source, &b, BRUSH_HARDWARE)) return code;
        if (!b->palette || !b->penBitmap) return ERR_NEEDPALETTEIMAGE;
        if (int code = NewPaletteRecord(b->cycleTable, b->cycleCount, &id, b->palette, b->depth,
                                        b->transparentColour, nullptr, nullptr))
            return code;
        return FinishNewObject(L, id);
    }
    if (type == TYPE_FONT) {
        if (!fontPaletteResolver) return ERR_UNIMPLCMD;
        const uint32_t *pens = nullptr;
        int depth = 0, transparentPen = -1;
        if (int code = fontPaletteResolver(source, &pens, &depth, &transparentPen)) return code;
        if (!pens || depth < 1 || depth > 8) return ERR_NEEDPALETTEIMAGE;
        // A font holds only the pens of its depth.
        uint32_t all[256] = {};
        // Copies just the pens that exist, 64 bytes for depth 4, into a cleared array of 256,
        // because the record is made from a full-size one.
        std::memcpy(all, pens, sizeof(uint32_t) << depth);
        if (int code = NewPaletteRecord(nullptr, 0, &id, all, depth, transparentPen, nullptr, nullptr)) return code;
        return FinishNewObject(L, id);
    }
    if (type == TYPE_ANIM || type == TYPE_SPRITE) {
        int frame = HasArg(L, 4) ? IntArg(L, 4) : 1;
        lvObjectPicture picture;
        if (int code = FindObjectPicture(L, type, source, frame, 0, &picture)) return code;
        // Kept in a variable instead of returned, as the picture has been acquired and must be
        // released on every path from here.
        int code = picture.palette && picture.pens ? 0 : ERR_NEEDPALETTEIMAGE;
        if (!code)
            code = NewPaletteRecord(nullptr, 0, &id, picture.palette, picture.depth, picture.transparent, nullptr,
                                    nullptr);
        // Released after the record is made, since picture.palette is read until then.
        ReleaseObjectPicture(type, &picture);
        return code ? code : FinishNewObject(L, id);
    }
    return ERR_WRONGUSAGE;
}

static int CmdSetPaletteMode(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int mode = IntArg(L, 1);
    if (mode != 0 && mode != 1) return ERR_WRONGUSAGE;
    // Stored twice: the library state is what OpenPaletteLibrary starts from, and RasterState is
    // what the drawing commands read.
    libraryState.paletteMode = mode;
    RasterState.paletteMode = mode;
    return 0;
}

static int CmdSetDepth(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    lvPaletteOpRequest r = TargetRequest(L, 6, 2);
    r.depth = IntArg(L, 1);
    return ApplyPaletteOperation(&r);
}

static int CmdSetCycleTable(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    CheckTableArg(L, 1);
    lvPaletteOpRequest r = TargetRequest(L, 7, 2);
    // The depth of the target is not known yet, so the ranges are read against the widest bound,
    // 256; operation 7 tests a palette target against its real depth.
    if (int code = ReadCycleTable(L, 1, 256, &r.cycleTable, &r.cycleCount)) return code;
    int code = ApplyPaletteOperation(&r);
    FreeMemory(r.cycleTable);  // null once taken over
    return code;
}

// Pens 0..255 of the draw style and the text defaults.
static int PenArg(lvState *L, int *pen)
{
    // Checks the argument count as well, which is why the commands built on it do not.
    CheckArgCount(L, 1, 1, 0, 0);
    *pen = CheckWrappedIntArg(L, 1);
    // -1 is refused here: unlike the transparent pen, these pens have no "none".
    return *pen < 0 || *pen > 255 ? ERR_PENRANGE : 0;
}

static int CmdSetDrawPen(lvState *L)
{
    int pen;
    if (int code = PenArg(L, &pen)) return code;
    DrawingState.drawStyle.drawPen = pen;
    DrawingState.fontStyle.drawPen = pen;
    // The draw pen also becomes the bullet pen, so a different bullet pen has to be set after this
    // command, not before.
    DrawingState.fontStyle.bulletPen = pen;
    RasterState.drawPen = pen;
    return 0;
}

static int CmdSetShadowPen(lvState *L)
{
    int pen;
    if (int code = PenArg(L, &pen)) return code;
    // Set for shapes and for text alike; the text style keeps its own copy.
    DrawingState.drawStyle.shadowPen = pen;
    DrawingState.fontStyle.shadowPen = pen;
    return 0;
}

static int CmdSetBorderPen(lvState *L)
{
    int pen;
    if (int code = PenArg(L, &pen)) return code;
    DrawingState.drawStyle.borderPen = pen;
    DrawingState.fontStyle.borderPen = pen;
    return 0;
}

static int CmdSetBulletPen(lvState *L)
{
    int pen;
    if (int code = PenArg(L, &pen)) return code;
    DrawingState.fontStyle.bulletPen = pen;
    return 0;
}

static int CmdSetPen(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvPaletteOpRequest r = TargetRequest(L, 0, 3);
    r.pen = CheckWrappedIntArg(L, 1);
    r.colour = ColourArg(L, 2);
    return ApplyPaletteOperation(&r);
}

static int CmdGetPen(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    int pen = CheckWrappedIntArg(L, 1);
    // The legacy form ignores the selected target and any options. It reads the current output
    // directly and gives 0 when there is none or it has no palette.
    if (GetLegacySwitches()->legacyGetPen) {
        if (pen < 0 || pen > 255) return ERR_PENRANGE;
        lvBGPic *b = GetCurrentOutput();
        PushNumber(L, b && b->palette ? b->palette[pen] : 0);
        return 1;
    }
    lvPaletteOpRequest r = TargetRequest(L, 1, 2);
    int result = 0;
    r.pen = pen;
    r.result = &result;
    if (int code = ApplyPaletteOperation(&r)) return code;
    PushNumber(L, (uint32_t)result);
    return 1;
}

static int CmdSelectPalette(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    int type = IntArg(L, 1);
    lvObjectId id = {0, nullptr};
    if (HasArg(L, 2)) {
        // A layer is kept by its position in the current display's BGPic; a name is
        // looked up now.
        if (type == TYPE_LAYER) {
            if (int code = ReadShownLayerId(L, 2, &id)) return code;
        } else {
            id = GetObjectIdArg(L, 2);
        }
    }
    // Type and id are stored unchecked. A type that cannot be used shows up as an error in the
    // next command that works on the target. The target changes only after the id was read without
    // error.
    libraryState.targetType = type;
    libraryState.targetId = id;
    return 0;
}

static int CmdReadPen(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    int x = IntArg(L, 1), y = IntArg(L, 2);
    lvPaletteOpRequest r = TargetRequest(L, 3, 3);
    // The answer for a place with negative coordinates, which are never sent on to the object.
    int result = -1;
    r.x = x, r.y = y, r.result = &result;
    if (x >= 0 && y >= 0)
        if (int code = ApplyPaletteOperation(&r)) return code;
    PushNumber(L, result);
    return 1;
}

static int CmdWritePen(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    int x = IntArg(L, 1), y = IntArg(L, 2);
    lvPaletteOpRequest r = TargetRequest(L, 4, 4);
    r.x = x, r.y = y, r.pen = CheckWrappedIntArg(L, 3);
    // Writing to a negative position does nothing and succeeds, though the arguments before it
    // have been read and checked.
    if (x < 0 || y < 0) return 0;
    return ApplyPaletteOperation(&r);
}

static int CmdSetTransparentPen(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    lvPaletteOpRequest r = TargetRequest(L, 5, 2);
    // -1 removes the transparent pen; other values must fit the depth of a palette target.
    r.pen = CheckWrappedIntArg(L, 1);
    return ApplyPaletteOperation(&r);
}

static int CmdSetPalettePen(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    lvPaletteOpRequest r = PaletteRequest(L, 0, 4);
    r.pen = CheckWrappedIntArg(L, 2);
    r.colour = ColourArg(L, 3);
    return ApplyPaletteOperation(&r);
}

static int CmdGetPalettePen(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvPaletteOpRequest r = PaletteRequest(L, 1, 3);
    int result = 0;
    r.pen = CheckWrappedIntArg(L, 2);
    r.result = &result;
    if (int code = ApplyPaletteOperation(&r)) return code;
    // The unsigned cast keeps the colour from turning negative on its way to the script.
    PushNumber(L, (uint32_t)result);
    return 1;
}

static int CmdSetPaletteDepth(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvPaletteOpRequest r = PaletteRequest(L, 6, 3);
    r.depth = IntArg(L, 2);
    return ApplyPaletteOperation(&r);
}

static int CmdSetPaletteTransparentPen(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvPaletteOpRequest r = PaletteRequest(L, 5, 3);
    r.pen = CheckWrappedIntArg(L, 2);
    return ApplyPaletteOperation(&r);
}

static int CmdSetGradientPalette(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    lvPalette *p;
    if (int code = FindPaletteById(GetObjectIdArg(L, 1), &p)) return code;
    uint32_t start = ColourArg(L, 2);
    uint32_t end = ColourArg(L, 3);
    lvGradientFill fill = GetGradientFill();
    // The fill function is fetched at run time and can be absent, so it is tested before use.
    if (!fill) return ERR_UNIMPLCMD;
    lvGradient gradient = {};
    gradient.style = 2;  // LINEAR
    gradient.startColour = start;
    gradient.endColour = end;
    gradient.angle = 90;
    // The pen array serves as a bitmap one row high whose width is the number of pens, so depth 4
    // spreads the gradient over 16 pens.
    if (int code = fill(nullptr, p->pens, 1 << p->depth, 1, &gradient)) return code;
    for (int i = 0; i < 256; i++) p->pens[i] &= 0xFFFFFFu;
    return 0;
}

static int CmdSetStandardPalette(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvPalette *p;
    if (int code = FindPaletteById(GetObjectIdArg(L, 1), &p)) return code;
    uint32_t pens[256];
    // Works on a copy that starts with the current pens: a bad palette number changes nothing, and
    // entries the standard palette does not write keep their colour.
    std::memcpy(pens, p->pens, sizeof pens);
    int depth;
    if (int code = GetStandardPalette(IntArg(L, 2), pens, &depth)) return code;
    std::memcpy(p->pens, pens, sizeof pens);
    p->depth = depth;
    return 0;
}

static int CmdSetDitherMode(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int mode = IntArg(L, 1);
    if (mode != 0 && mode != 1) return ERR_WRONGUSAGE;
    libraryState.ditherMode = mode;
    RasterState.ditherMode = mode;
    return 0;
}

static int CmdSetTransparentThreshold(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int threshold = IntArg(L, 1);
    if (threshold < 0 || threshold > 255) return ERR_WRONGUSAGE;
    // Kept in the library state alone; unlike the two modes it has no counterpart set in
    // RasterState.
    libraryState.transparentThreshold = threshold;
    return 0;
}

static int CmdCopyPens(lvState *L)
{
    CheckArgCount(L, 4, 5, 0, 0);
    lvPalette *source;
    if (int code = FindPaletteById(GetObjectIdArg(L, 1), &source)) return code;
    lvPalette *destination;
    if (int code = FindPaletteById(GetObjectIdArg(L, 2), &destination)) return code;
    int first = CheckWrappedIntArg(L, 3), count = IntArg(L, 4);
    // Without a fifth argument the pens go to the same places in the destination.
    int to = HasArg(L, 5) ? CheckWrappedIntArg(L, 5) : first;
    if (count < 0) return ERR_WRONGUSAGE;
    // Copying no pens succeeds before the range test, so the pen numbers do not matter then.
    // Otherwise both ranges must fit their palettes: 7 pens from pen 10 end at 17, which is too
    // many for depth 4.
    if (count == 0) return 0;
    // In 64 bits: a count near the integer limit must not wrap past the range test.
    if (first < 0 || to < 0 || (int64_t)first + count > (1 << source->depth) ||
        (int64_t)to + count > (1 << destination->depth))
        return ERR_PENRANGE;
    CopyPaletteRange(source, destination, first, count, to);
    return 0;
}

static int CmdGetFreePen(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    // The options come first here, as this command has no other argument.
    lvPaletteOpRequest r = TargetRequest(L, 8, 1);
    int result = -1;
    r.result = &result;
    if (int code = ApplyPaletteOperation(&r)) return code;
    PushNumber(L, result);
    return 1;
}

static const lvCommandEntry PaletteCommands[] = {
    {"CreatePalette", CmdCreatePalette},
    {"FreePalette", CmdFreePalette},
    {"LoadPalette", CmdLoadPalette},
    {"SavePalette", CmdSavePalette},
    {"SetPalette", CmdSetPalette},
    {"CyclePalette", CmdCyclePalette},
    {"TintPalette", CmdTintPalette},
    {"InvertPalette", CmdInvertPalette},
    {"PaletteToGray", CmdPaletteToGray},
    {"SolarizePalette", CmdSolarizePalette},
    {"GammaPalette", CmdGammaPalette},
    {"ContrastPalette", CmdContrastPalette},
    {"ModulatePalette", CmdModulatePalette},
    {"GetBestPen", CmdGetBestPen},
    {"CopyPalette", CmdCopyPalette},
    {"ExtractPalette", CmdExtractPalette},
    {"SetPaletteMode", CmdSetPaletteMode},
    {"SetDepth", CmdSetDepth},
    {"SetCycleTable", CmdSetCycleTable},
    {"SetDrawPen", CmdSetDrawPen},
    {"SetPen", CmdSetPen},
    {"GetPen", CmdGetPen},
    {"SelectPalette", CmdSelectPalette},
    {"ReadPen", CmdReadPen},
    {"WritePen", CmdWritePen},
    {"SetTransparentPen", CmdSetTransparentPen},
    {"SetPalettePen", CmdSetPalettePen},
    {"GetPalettePen", CmdGetPalettePen},
    {"SetPaletteDepth", CmdSetPaletteDepth},
    {"SetPaletteTransparentPen", CmdSetPaletteTransparentPen},
    {"SetGradientPalette", CmdSetGradientPalette},
    {"SetStandardPalette", CmdSetStandardPalette},
    {"SetDitherMode", CmdSetDitherMode},
    {"SetTransparentThreshold", CmdSetTransparentThreshold},
    {"SetShadowPen", CmdSetShadowPen},
    {"SetBorderPen", CmdSetBorderPen},
    {"SetBulletPen", CmdSetBulletPen},
    {"CopyPens", CmdCopyPens},
    {"GetFreePen", CmdGetFreePen},
    {nullptr, nullptr},
};

// The ATTR values are matched by GetPaletteAttribute and the two mode pairs by the checks in their
// commands. NOPEN is -1 seen as an unsigned 32-bit number, the form in which a missing transparent
// pen is reported.
static const lvConstantEntry PaletteConstants[] = {
    {"PALETTE", nullptr, 62},
    {"ATTRTRANSPARENTPEN", nullptr, 105},
    {"ATTRDEPTH", nullptr, 103},
    {"ATTRPALETTE", nullptr, 104},
    {"ATTRCYCLE", nullptr, 106},
    {"ATTRLOADER", nullptr, 91},
    {"PALETTEMODE_REMAP", nullptr, 1},
    {"PALETTEMODE_PEN", nullptr, 0},
    {"DITHERMODE_NONE", nullptr, 0},
    {"DITHERMODE_FLOYDSTEINBERG", nullptr, 1},
    {"PALETTE_DEFAULT", nullptr, -1000},
    {"PALETTE_CGA", nullptr, -999},
    {"PALETTE_EGA", nullptr, -998},
    {"PALETTE_OCS", nullptr, -997},
    {"PALETTE_AGA", nullptr, -996},
    {"PALETTE_WORKBENCH", nullptr, -995},
    {"PALETTE_MACINTOSH", nullptr, -994},
    {"PALETTE_WINDOWS", nullptr, -993},
    {"PALETTE_GRAY4", nullptr, -992},
    {"PALETTE_GRAY8", nullptr, -991},
    {"PALETTE_GRAY16", nullptr, -990},
    {"PALETTE_GRAY32", nullptr, -989},
    {"PALETTE_GRAY64", nullptr, -988},
    {"PALETTE_GRAY128", nullptr, -987},
    {"PALETTE_GRAY256", nullptr, -986},
    {"PALETTE_MONOCHROME", nullptr, -985},
    {"NOPEN", nullptr, 4294967295.0},
    {nullptr, nullptr, 0},
};

const lvConstantEntry *GetPaletteConstants(void) { return PaletteConstants; }

int OpenPaletteLibrary(lvState *L)
{
    // The raster side gets its modes before any command can run, so both copies agree from the
    // start.
    RasterState.paletteMode = libraryState.paletteMode;
    RasterState.ditherMode = libraryState.ditherMode;
    if (int code = RegisterCommandTable(L, PaletteCommands, "palette")) return code;
    return RegisterObjectType(LV_TYPE_PALETTE, "Palettes", PaletteListHead(), GetPaletteAttribute, nullptr, 0);
}

void ClosePaletteLibrary(lvState *, int) { FreeAllPalettes(); }

// display_options.cpp - the style-option parser in its creation form, the stored
// records of declared displays, and their creation at start-up.
//
// The same table of style booleans serves the parser and the option table that a
// declared display hands to CreateDisplay.
//
// Depends on: ui/display.h, runtime/cmdsupport.h, raster/lvgradient_read.h.
#include "platform/lvplatform.h"
#include "raster/lvgradient_args.h"
#include "raster/lvgradient_read.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/random.h"
#include "base/lverrors.h"
#include "ui/display.h"
#include "ui/menus.h"
#include "ui/display_placement.h"
#include "ui/display_windows.h"
#include "images/lvbgpic.h"
#include "vm/lvvm.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

// Style booleans of the first style word.
static const struct {
    // One row here reaches three places: ReadDisplayOptions sets or clears the bit,
    // PushPresetDisplayOptions writes the option for a set bit, and ReadAttributeOptions sorts it
    // into its set and clear words. The bit must belong to the first style word, since all three
    // apply it there.
    const char *name;
    uint32_t bit;
} styleBooleans[] = {
    {"borderless", DSTYLE_BORDERLESS},       {"sizeable", DSTYLE_SIZEABLE},
    {"fixed", DSTYLE_FIXED},                 {"nomodeswitch", DSTYLE_NOMODESWITCH},
    {"hidepointer", DSTYLE_HIDEPOINTER},     {"nohide", DSTYLE_NOHIDE},
    {"active", DSTYLE_ACTIVE},               {"usequartz", DSTYLE_USEQUARTZ},
    {"noclose", DSTYLE_NOCLOSE},             {"fitscale", DSTYLE_FITSCALE},
    {"noliveresize", DSTYLE_NOLIVERESIZE},   {"keepscreenon", DSTYLE_KEEPSCREENON},
    {"hidefromtaskbar", DSTYLE_HIDEFROMTASKBAR}, {"hideoptionsmenu", DSTYLE_HIDEOPTIONSMENU},
    {"nohardwarescale", DSTYLE_NOHARDWARESCALE}, {"alwaysontop", DSTYLE_ALWAYSONTOP},
    {"singlemenu", DSTYLE_SINGLEMENU},       {"disableblanker", DSTYLE_DISABLEBLANKER},
    {"rememberposition", DSTYLE_REMEMBERPOSITION}, {"maximized", DSTYLE_MAXIMIZED},
    {"traprmb", DSTYLE_TRAPRMB},             {"noscaleengine", DSTYLE_NOSCALEENGINE},
    {"nativeunits", DSTYLE_NATIVEUNITS},     {"hidden", DSTYLE_HIDDEN},
    {"layers", DSTYLE_LAYERS},
};
// Booleans of the second word.
static const struct {
    // Rows are handled as in the table above, but their bits go to styleFlags2. A bit placed in
    // the wrong table would switch an unrelated style in the other word.
    const char *name;
    uint32_t bit;
} style2Booleans[] = {
    {"nocyclermenu", DSTYLE2_NOCYCLERMENU}, {"softwarerenderer", DSTYLE2_SOFTWARERENDERER},
    {"vsync", DSTYLE2_VSYNC}, {"backdrop", DSTYLE2_BACKDROP},
};
// Booleans that also note that they were given.
static const struct {
    const char *name;
    // The two bits live in different words: bit in styleFlags, givenBit in styleFlags2. The second
    // lets later code tell an option given as false from one left out, which a cleared style bit
    // alone cannot show.
    uint32_t bit, givenBit;
} givenBooleans[] = {
    {"smoothscale", DSTYLE_SMOOTHSCALE, DSTYLE2_SMOOTHGIVEN},
    {"keepproportions", DSTYLE_KEEPPROPORTIONS, DSTYLE2_KEEPPROPGIVEN},
};
// The index is the backfill type number, so the order matters: "gradient" is 2 here, in the applet
// record and in the option table. Entry 0 stands for no backfill and is skipped by the name
// search.
static const char *const backfillTypes[] = {"", "color", "gradient", "texture", "picture"};

static int MonitorCount(void)
{
    lvMonitorRect monitors[32];
    return GetMonitorList(monitors, 32);
}

// The monitor is the zero-based index, one less than the number a script gives. An axis of 0 picks
// the width, anything else the height. An index outside the list is an error and leaves *out
// alone.
static int MonitorSize(int monitor, int axis, int *out)
{
    lvMonitorRect monitors[32];
    int count = GetMonitorList(monitors, 32);
    if (monitor < 0 || monitor >= count) return ERR_GETMONITORINFO;
    *out = axis ? monitors[monitor].height : monitors[monitor].width;
    return 0;
}

// One list of regions {"type", "x", "y", "width", "height"} from items 0, 1, ...
static int ReadRegionList(lvState *L, int table, const char *name, lvDisplayRegion *regions, int *count)
{
    // An absent list returns 0 and leaves *count unchanged, while an empty table sets it to 0.
    // ReadAttributeOptions relies on that difference to know whether the option was given.
    int top = GetStackTop(L);
    PushString(L, name);
    GetTableValue(L, table);
    if (GetValueType(L, -1) == LV_TNIL) {
        SetStackTop(L, top);
        return 0;
    }
    if (GetValueType(L, -1) != LV_TTABLE) {
        SetStackTop(L, top);
        return ERR_WRONGUSAGE;
    }
    int list = GetStackTop(L), err = 0, n = 0;
    // Items are read from 0 until the first nil, so a gap ends the list: items 0, 1 and 3 give two
    // regions. The nil test comes before the limit test, so a list of exactly LV_DISPLAY_REGIONS
    // entries is accepted and one more is refused.
    for (;; n++) {
        GetTableItemRaw(L, list, n);
        if (GetValueType(L, -1) == LV_TNIL) break;
        if (n >= LV_DISPLAY_REGIONS || GetValueType(L, -1) != LV_TTABLE) {
            err = ERR_WRONGUSAGE;
            break;
        }
        int entry = GetStackTop(L);
        // The type may be left out because it starts as 14, the one value the check below accepts.
        // The four geometry fields have no usable default, hence their separate presence marks.
        lvDisplayRegion r = {14, 0, 0, 0, 0};
        GetFieldInt(L, entry, "type", &r.type);
        int present[4] = {};
        GetFieldInt(L, entry, "x", &r.x, &present[0]);
        GetFieldInt(L, entry, "y", &r.y, &present[1]);
        GetFieldInt(L, entry, "width", &r.width, &present[2]);
        GetFieldInt(L, entry, "height", &r.height, &present[3]);
        // Cut back to the list before the checks, so that each round starts at the same height and
        // GetTableItemRaw leaves its item on top.
        SetStackTop(L, list);
        if (!present[0] || !present[1] || !present[2] || !present[3]) err = ERR_MISSINGPARAMTR;
        else if (r.type != 14 || r.x < 0 || r.y < 0 || r.width < 1 || r.height < 1) err = ERR_WRONGUSAGE;
        if (err) break;
        regions[n] = r;
    }
    SetStackTop(L, top);
    // After an error the count stays as it was, though earlier valid entries may already be in the
    // array. Callers must go by the returned error and not look at the regions.
    if (!err) *count = n;
    return err;
}

// The "title" option of either form: at most the field's size less one in bytes, never
// ending inside a character. 1 when it was given.
static int ReadTitleField(lvState *L, int table, char *out, size_t size)
{
    size_t length = 0;
    // The first call has no buffer and only asks whether the field is a string and how long it is.
    // The full text is then duplicated, so that CutTitle sees whole characters when it shortens
    // it, and the copy is freed here.
    if (ReadFieldString(L, table, "title", nullptr, 0, &length) != 1) return 0;
    char *title = nullptr;
    GetFieldStringDup(L, table, "title", &title, &length);
    CutTitle(out, size, title ? title : "");
    FreeMemory(title);
    return 1;
}

// A size that may be NATIVE (the monitor's); below 1 is wrong.
static int ReadSizeField(lvState *L, int table, const char *name, int monitor, int axis, int *out)
{
    int value = 0;
    // An absent field returns 0 with *out unchanged, so the caller's starting value doubles as the
    // default. NATIVE is resolved before the range check, which therefore also covers the
    // monitor's size.
    if (!GetFieldInt(L, table, name, &value)) return 0;
    if (value == LV_NATIVE) {
        if (int err = MonitorSize(monitor, axis, &value)) return err;
    }
    if (value < 1) return ERR_WRONGUSAGE;
    *out = value;
    return 0;
}

// "scalewidth" or "scaleheight" of either form: a number of pixels, a text "N%" of base (the
// display's width or height, truncated), or NATIVE (the monitor's). Sizes below one pixel,
// NaN, numbers past the int range (negative numbers are not percentages) and other texts
// are 1055. *out changes only when the field is given.
static int ReadScaleSizeField(lvState *L, int t, const char *name, int base, int monitor, int axis, int *out)
{
    int type = PushFieldValue(L, t, name);
    double value = 0;
    int err = 0;
    // The text is parsed while it is still on the stack, because the pointer from ValueToString
    // belongs to that stack value. With a base of 641, "50%" gives 320.
    if (type == LV_TNUMBER) value = ValueToNumber(L, -1);
    else if (type == LV_TSTRING) err = ParseNumberOrPercent(ValueToString(L, -1), base, 1, nullptr, &value) ? ERR_WRONGUSAGE : 0;
    else if (type != LV_TNIL) err = ERR_WRONGUSAGE;
    SetStackTop(L, GetStackTop(L) - 1);
    if (type == LV_TNIL || err) return err;
    // Only a number can mean NATIVE. A text that happens to parse to the same value goes straight
    // to the range check.
    if (type == LV_TNUMBER && value == LV_NATIVE) {
        int size = 0;
        if ((err = MonitorSize(monitor, axis, &size))) return err;
        value = size;
    }
    // Written as a negated range because NaN fails both comparisons and is refused that way. The
    // upper bound keeps the cast to int defined: 2147483647.5 still becomes 2147483647, while
    // 2147483648 is refused.
    if (!(value >= 1 && value < 2147483648.0)) return ERR_WRONGUSAGE;
    *out = (int)value;
    return 0;
}

// The fill options of either form over the fill given: "fillstyle", "color", the gradient
// options and the texture. *given (may be null) is set when any of them was present.
static int ReadFillOptions(lvState *L, int t, int *fillStyle, uint32_t *colour, lvGradient *gradient,
                           lvObjectId *textureBrush, int *textureX, int *textureY, int *given)
{
    int any = 0, style = 0, value = 0;
    // Options that are left out keep what the caller put in the outputs: the request's defaults
    // when creating, the display's present fill in the attribute form.
    if (GetFieldInt(L, t, "fillstyle", &style)) {
        if (style < 1 || style > 3) return ERR_WRONGUSAGE;
        *fillStyle = style, any = 1;
    }
    if (GetFieldInt(L, t, "color", &value)) *colour = (uint32_t)value, any = 1;
    static const char *const gradientNames[] = {"gradientstyle",   "gradientstartcolor", "gradientendcolor",
                                                "gradientangle",   "gradientcenterx",    "gradientcentery",
                                                "gradientbalance", "gradientborder",     "gradientcolors"};
    // The loop only looks for a sign that gradient options are present. The first one found hands
    // the whole table to ParseGradientTags, so one call is enough and the loop ends.
    for (const char *name : gradientNames) {
        int type = PushFieldValue(L, t, name);
        SetStackTop(L, GetStackTop(L) - 1);
        if (type == LV_TNIL) continue;
        if (int err = ParseGradientTags(L, t, gradient, 0, 0)) return err;
        any = 1;
        break;
    }
    if (GetFieldObjectId(L, t, "texturebrush", textureBrush)) any = 1;
    if (GetFieldInt(L, t, "texturex", textureX)) any = 1;
    if (GetFieldInt(L, t, "texturey", textureY)) any = 1;
    if (given) *given = any;
    return 0;
}

// Changes only the fields the table names, so the caller's block supplies the rest. A "backfill"
// that is missing or is not a table counts as not given and returns 0. After an error the block
// may be partly changed, which is why ReadModeBackfillOptions passes copies.
int ReadBackfillTable(lvState *L, int table, lvDisplayBackfill *block, char *brushFile, size_t brushFileSize)
{
    int top = GetStackTop(L);
    PushString(L, "backfill");
    GetTableValue(L, table);
    if (GetValueType(L, -1) != LV_TTABLE) {
        SetStackTop(L, top);
        return 0;
    }
    int b = GetStackTop(L), err = 0;
    lvDisplayBackfill &f = *block;
    char type[32] = "";
    if (GetFieldStringBuf(L, b, "type", type, sizeof type)) {
        // The -1 marks a name not yet matched; names are compared without regard to case. Without
        // a "type" field the block keeps its type, and the other fields still apply.
        f.type = -1;
        for (int i = 1; i < 5; i++)
            if (strcasecmp(type, backfillTypes[i]) == 0) f.type = i;
        if (f.type < 0) err = ERR_WRONGUSAGE;
    }
    int colour;
    // "color" and "startcolor" write the same field, and the later read wins: with color 1 and
    // startcolor 2 the start colour is 2.
    if (GetFieldInt(L, b, "color", &colour)) f.startColour = (uint32_t)colour;
    if (GetFieldInt(L, b, "startcolor", &colour)) f.startColour = (uint32_t)colour;
    if (GetFieldInt(L, b, "endcolor", &colour)) f.endColour = (uint32_t)colour;
    GetFieldInt(L, b, "x", &f.x);
    GetFieldInt(L, b, "y", &f.y);
    GetFieldInt(L, b, "brush", &f.brush);
    GetFieldBool(L, b, "scalepicture", &f.scalePicture);
    GetFieldBool(L, b, "hidetitlebar", &f.hideTitleBar);
    GetFieldBool(L, b, "smoothscale", &f.smoothScale);
    GetFieldStringBuf(L, b, "brushfile", brushFile, brushFileSize);
    SetStackTop(L, top);
    return err;
}

// Changes a live display in two stages: everything is parsed first and stored only when that
// succeeded. After an error the flag, the block and the brush file are all as before.
int ReadModeBackfillOptions(lvState *L, int table, lvDisplay *d)
{
    int value = 0, present = 0;
    GetFieldBool(L, table, "nobackfill", &value, &present);
    // Read into copies: an unknown type leaves the display's backfill as it was.
    lvDisplayBackfill block = d->backfill;
    char brushFile[sizeof d->backfillBrushFile];
    std::memcpy(brushFile, d->backfillBrushFile, sizeof brushFile);
    if (int err = ReadBackfillTable(L, table, &block, brushFile, sizeof brushFile)) return err;
    // Left until the table has been accepted, so a bad backfill type does not switch the flag
    // either. Without "nobackfill" the present setting stays.
    if (present) d->styleFlags = value ? d->styleFlags | DSTYLE_NOBACKFILL : d->styleFlags & ~DSTYLE_NOBACKFILL;
    d->backfill = block;
    std::memcpy(d->backfillBrushFile, brushFile, sizeof brushFile);
    return 0;
}

// Reads the option table into a request that InitDisplayRequest has filled with defaults. Both
// script tables and the tables built by PushPresetDisplayOptions fit it. On an error the request
// is partly filled but still owns its allocations, so the caller must free it in either case.
int ReadDisplayOptions(lvState *L, int index, lvDisplayRequest *s)
{
    // A negative index counts from the top and would point elsewhere once the readers push values.
    // With 5 values on the stack, -1 becomes 5 and stays right.
    int t = index < 0 ? GetStackTop(L) + index + 1 : index;
    int on = 0;
    // An option that is absent leaves its bit at the request's default. One given as false clears
    // the bit, which matters for styles that are on by default.
    for (const auto &b : styleBooleans)
        if (GetFieldBool(L, t, b.name, &on)) s->styleFlags = on ? s->styleFlags | b.bit : s->styleFlags & ~b.bit;
    for (const auto &b : style2Booleans)
        if (GetFieldBool(L, t, b.name, &on)) s->styleFlags2 = on ? s->styleFlags2 | b.bit : s->styleFlags2 & ~b.bit;
    for (const auto &b : givenBooleans) {
        if (!GetFieldBool(L, t, b.name, &on)) continue;
        s->styleFlags = on ? s->styleFlags | b.bit : s->styleFlags & ~b.bit;
        // Set for true and false alike, since it records that the option was there and not what it
        // said.
        s->styleFlags2 |= b.givenBit;
    }
    if (GetFieldBool(L, t, "scaleswitch", &on))
        s->styleFlags2 = (on ? s->styleFlags2 | DSTYLE2_SCALESWITCH : s->styleFlags2 & ~DSTYLE2_SCALESWITCH) |
                         DSTYLE2_SCALESWITCHGIVEN;
    GetFieldInt(L, t, "x", &s->x);
    GetFieldInt(L, t, "y", &s->y);
    int monitor = 0;
    // Must come before the sizes: NATIVE in "width", "height", the scale sizes and the screen
    // sizes is taken from this monitor. Scripts count from 1, the request from 0, so monitor 2 is
    // stored as 1.
    if (GetFieldInt(L, t, "monitor", &monitor)) {
        if (monitor < 1 || monitor > MonitorCount()) return ERR_MONITORRANGE;
        s->monitor = monitor - 1;
    }
    // The width and height come before the scale sizes because a percentage is of them: width 800
    // with scalewidth "50%" gives 400. Read the other way round, the percentage would be of the
    // default size.
    if (int err = ReadSizeField(L, t, "width", s->monitor, 0, &s->width)) return err;
    if (int err = ReadSizeField(L, t, "height", s->monitor, 1, &s->height)) return err;
    int mode = -1;
    if (GetFieldInt(L, t, "scalemode", &mode)) {
        if (mode < 0 || mode > 2) return ERR_WRONGUSAGE;
        s->scaleMode = mode;
    }
    if (int err = ReadScaleSizeField(L, t, "scalewidth", s->width, s->monitor, 0, &s->scaleWidth)) return err;
    if (int err = ReadScaleSizeField(L, t, "scaleheight", s->height, s->monitor, 1, &s->scaleHeight)) return err;
    GetFieldInt(L, t, "orientation", &s->orientation);
    GetFieldInt(L, t, "immersivemode", &s->immersiveMode);
    // A menu of -1 means none and skips both checks. The lookup serves only to report a missing
    // menu early; the request keeps the number, and the found menu is dropped.
    if (GetFieldInt(L, t, "menu", &s->menu) && s->menu != -1) {
        const lvDisplayAdapterState *a = GetDisplayAdapter();
        if (a && !(a->flags & LVP_ADAPTER_MENUS)) return ERR_DISPLAYADAPTERSUPPORT;
        lvMenu *m = nullptr;
        if (int err = FindMenuById({s->menu, nullptr}, &m)) return err;
    }
    if (GetFieldObjectId(L, t, "bgpic", &s->bgpic)) s->bgpicGiven = 1;
    if (int err = ReadFillOptions(L, t, &s->fillStyle, &s->colour, &s->gradient, &s->textureBrush, &s->textureX,
                                  &s->textureY, nullptr))
        return err;
    ReadTitleField(L, t, s->title, sizeof s->title);
    if (int err = ReadRegionList(L, t, "dragregion", s->dragRegions, &s->dragRegionCount)) return err;
    if (int err = ReadRegionList(L, t, "sizeregion", s->sizeRegions, &s->sizeRegionCount)) return err;
    // Creation options.
    double factor = 1.0;
    if (GetFieldNumber(L, t, "scalefactor", &factor)) {
        // A factor of 0 or below would give a zero-sized window and divisions by zero.
        if (!(factor > 0)) return ERR_WRONGUSAGE;
        s->scaleFactor = factor;
        s->scaleFactorGiven = 1;
    }
    GetFieldInt(L, t, "fillpen", &s->fillPen);
    int present = 0;
    // The presence is kept apart from the number, so that a palette option can be told from the
    // default whatever its value.
    GetFieldObjectId(L, t, "palette", &s->palette, &present);
    s->paletteGiven = present;
    GetFieldBool(L, t, "__backfill", &s->backfill);
    GetFieldBool(L, t, "__resourcemonitor", &s->resourceMonitor);
    GetFieldInt(L, t, "__restorewidth", &s->restoreWidth);
    GetFieldInt(L, t, "__restoreheight", &s->restoreHeight);
    char *blob = nullptr;
    size_t blobLength = 0;
    // The duplicated bytes now belong to the request, and any earlier placement is freed first so
    // that it is not lost. The length is kept with them because the data is binary and may contain
    // zero bytes.
    if (GetFieldStringDup(L, t, "__placement", &blob, &blobLength)) {
        FreeMemory(s->placement);
        s->placement = (uint8_t *)blob;
        s->placementLength = blobLength;
    }
    char modeName[64];
    if (GetFieldStringBuf(L, t, "mode", modeName, sizeof modeName)) {
        // A result of 0 from the lookup means an unknown name and is refused.
        if (!(s->mode = FindDisplayModeByName(modeName))) return ERR_WRONGUSAGE;
    }
    // Unlike "width" these have no lower limit here; only NATIVE is replaced, by the size of the
    // monitor chosen above.
    if (GetFieldInt(L, t, "scrwidth", &s->screenWidth) && s->screenWidth == LV_NATIVE)
        if (int err = MonitorSize(s->monitor, 0, &s->screenWidth)) return err;
    if (GetFieldInt(L, t, "scrheight", &s->screenHeight) && s->screenHeight == LV_NATIVE)
        if (int err = MonitorSize(s->monitor, 1, &s->screenHeight)) return err;
    GetFieldInt(L, t, "scrdepth", &s->screenDepth);
    GetFieldBool(L, t, "desktop", &s->desktop);
    if (int err = ReadBackfillTable(L, t, &s->backfillBlock, s->backfillBrushFile, sizeof s->backfillBrushFile))
        return err;
    // The old list is freed and the pointer cleared before the new read, so a failure there cannot
    // leave the request pointing at freed tags.
    FreeUserTags(s->userTags, 1);
    s->userTags = nullptr;
    return ReadUserTags(L, t, nullptr, nullptr, &s->userTags);
}

// ---- Stored display records -----------------------------------------------------------------

static bool AtLeast(int major, int minor, int wantMajor, int wantMinor)
{
    // The minor number counts only when the majors are equal: 6.0 passes a test for 5.3, while 4.9
    // fails one for 5.0.
    return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

// A 16-bit length and that many bytes into a bounded field; longer is refused.
static int ReadBoundedString(lvAppletCursor *c, char *field, size_t capacity)
{
    uint16_t length = 0;
    if (int err = ReadAppletBE16(c, &length)) return err;
    // The capacity includes the closing zero, so a field of 64 bytes takes at most 63; a length of
    // 64 is refused before a byte of the text is read.
    if (length >= capacity) return ERR_READ;
    if (int err = ReadAppletBytes(c, field, length)) return err;
    field[length] = 0;
    return 0;
}

// Reads a count and then five 32-bit words per region, in the order type, x, y, width, height. The
// values are not range-checked here; that happens when the record's option table passes through
// ReadRegionList. *count is set only after the last region has been read.
static int ReadRegions(lvAppletCursor *c, lvDisplayRegion *regions, int *count)
{
    uint32_t n = 0;
    if (int err = ReadAppletBE32(c, &n)) return err;
    // More regions than the record holds cannot be kept: refused like a short record.
    if (n > LV_STORED_REGIONS) return ERR_READ;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t v[5];
        for (uint32_t &w : v)
            if (int err = ReadAppletBE32(c, &w)) return err;
        regions[i] = {(int)v[0], (int)v[1], (int)v[2], (int)v[3], (int)v[4]};
    }
    *count = (int)n;
    return 0;
}

// The type byte decides how many bytes follow, so each case must read exactly its own fields or
// the rest of the record shifts. After type 2 come 8 bytes, after type 4 five words and two single
// bytes, 22 in all.
static int ReadAppletBackfill(lvAppletCursor *c, lvDisplayBackfill *f)
{
    uint8_t type = 0;
    if (int err = ReadAppletByte(c, &type)) return err;
    f->type = type;
    uint32_t w[5];
    // Reads the first n words into w and stops at the first failure. The cases store from w only
    // after success, so a short read leaves their fields as they were.
    auto words = [&](int n) {
        for (int i = 0; i < n; i++)
            if (int err = ReadAppletBE32(c, &w[i])) return err;
        return 0;
    };
    int err = 0;
    switch (type) {
    case 1:
        if (!(err = words(1))) f->startColour = w[0];
        break;
    case 2:
        if (!(err = words(2))) f->startColour = w[0], f->endColour = w[1];
        break;
    case 3:
        if (!(err = words(1))) f->brush = (int)w[0];
        break;
    case 4: {
        if ((err = words(5))) break;
        f->brush = (int)w[0];
        f->x = (int)w[1];
        f->y = (int)w[2];
        f->startColour = w[3];
        f->endColour = w[4];
        uint8_t b[2];
        if ((err = ReadAppletByte(c, &b[0])) || (err = ReadAppletByte(c, &b[1]))) break;
        f->scalePicture = b[0];
        f->smoothScale = b[1];
        break;
    }
    default:
        // Type 0 and unknown types have nothing after the type byte. An unknown number is kept in
        // f->type, and PushPresetDisplayOptions later leaves out its type and colours.
        break;
    }
    return err;
}

// Walks the record strictly in stored order, so a field cannot be moved or dropped without
// shifting all that follow. Each version test returns as soon as the record's version has no
// further fields; the rest keep the values InitDisplayDefaults gave them. A 5.1 record, for
// example, ends after the gradient.
static int ReadDisplayBody(lvAppletCursor *c, lvDisplayOptions *o, int major, int minor)
{
    uint32_t w[6];
    for (uint32_t &v : w)
        if (int err = ReadAppletBE32(c, &v)) return err;
    o->bgpic = (int)w[0];
    o->x = (int)w[1];
    o->y = (int)w[2];
    o->width = (int)w[3];
    o->height = (int)w[4];
    o->colour = w[5];
    // The one stored colour serves the plain fill and also starts the gradient, whose end colour
    // comes further on.
    o->gradient.startColour = w[5];
    uint32_t v = 0;
    if (int err = ReadAppletBE32(c, &o->styleFlags)) return err;
    // The word still has to be read to bring the cursor to the scale sizes.
    if (int err = ReadAppletBE32(c, &v)) return err;  // kept by no one
    if (int err = ReadAppletBE32(c, &v)) return err;
    o->scaleWidth = (int)v;
    if (int err = ReadAppletBE32(c, &v)) return err;
    o->scaleHeight = (int)v;
    if (int err = ReadRegions(c, o->dragRegions, &o->dragRegionCount)) return err;
    if (int err = ReadRegions(c, o->sizeRegions, &o->sizeRegionCount)) return err;
    if (int err = ReadBoundedString(c, o->title, sizeof o->title)) return err;
    if (!AtLeast(major, minor, 4, 7)) return 0;
    uint8_t b = 0;
    uint16_t h = 0;
    if (int err = ReadAppletByte(c, &b)) return err;
    o->fillStyle = b;
    if (int err = ReadAppletBE32(c, &v)) return err;
    o->gradient.endColour = v;
    if (int err = ReadAppletBE16(c, &h)) return err;
    // The cast goes through int16_t so that negative angles survive: the stored 0xFFFF becomes -1
    // and not 65535.
    o->gradient.angle = (int16_t)h;
    uint32_t t[3];
    for (uint32_t &x : t)
        if (int err = ReadAppletBE32(c, &x)) return err;
    o->textureBrush = (int)t[0];
    o->textureX = (int)t[1];
    o->textureY = (int)t[2];
    if (!AtLeast(major, minor, 5, 0)) return 0;
    if (int err = ReadGradientFromApplet(c, &o->gradient)) return err;
    if (!AtLeast(major, minor, 5, 2)) return 0;
    if (int err = ReadBoundedString(c, o->string1, sizeof o->string1)) return err;
    if (!AtLeast(major, minor, 5, 3)) return 0;
    if (int err = ReadAppletByte(c, &b)) return err;
    o->orientation = b;
    if (!AtLeast(major, minor, 6, 0)) return 0;
    uint8_t monitor, menuPresent, mode, desktop, depth, hideTitle;
    uint16_t sw, sh;
    if (int err = ReadAppletByte(c, &monitor)) return err;
    if (int err = ReadAppletByte(c, &menuPresent)) return err;
    // The menu number is in the record even when the byte before it says there is no menu, so it
    // is read in both cases and replaced by -1 only when stored.
    if (int err = ReadAppletBE32(c, &v)) return err;
    o->monitor = monitor;
    o->menu = menuPresent ? (int)v : -1;
    if (int err = ReadAppletByte(c, &mode)) return err;
    if (int err = ReadAppletByte(c, &desktop)) return err;
    if (int err = ReadAppletBE16(c, &sw)) return err;
    if (int err = ReadAppletBE16(c, &sh)) return err;
    if (int err = ReadAppletByte(c, &depth)) return err;
    if (int err = ReadAppletByte(c, &hideTitle)) return err;
    o->mode = mode;
    o->desktop = desktop;
    // Sign-extended like the angle, so a stored 0xFFFF comes out as -1, the value that stands for
    // "not given" in the screen fields.
    o->screenWidth = (int16_t)sw;
    o->screenHeight = (int16_t)sh;
    o->screenDepth = depth;
    o->hideTitleBar = hideTitle;
    o->backfill.hideTitleBar = hideTitle;
    if (int err = ReadAppletBackfill(c, &o->backfill)) return err;
    if (int err = ReadBoundedString(c, o->string2, sizeof o->string2)) return err;
    if (int err = ReadBoundedString(c, o->string3, sizeof o->string3)) return err;
    if (int err = ReadBoundedString(c, o->string4, sizeof o->string4)) return err;
    if (!AtLeast(major, minor, 8, 0)) return 0;
    if (int err = ReadBoundedString(c, o->string5, sizeof o->string5)) return err;
    if (int err = ReadAppletBE32(c, &v)) return err;
    // 16.16 fixed point; 0 means the factor was not given.
    o->scaleFactor = v ? v / 65536.0 : 1.0;
    if (int err = ReadAppletBE32(c, &o->styleFlags2)) return err;
    if (!AtLeast(major, minor, 9, 0)) return 0;
    if (int err = ReadAppletByte(c, &b)) return err;
    o->immersiveMode = b;
    if (int err = ReadAppletBE32(c, &v)) return err;
    o->palette = (int)v;
    if (int err = ReadAppletBE32(c, &v)) return err;
    o->fillPen = (int)v;
    return 0;
}

// Fills a fresh block and hangs it on the object only after a complete read. A failure frees the
// block and leaves the object's earlier payload in place, though the cursor has moved on. The
// defaults must be set before the body is read, because older records stop early.
int ReadAppletDisplayRecord(lvAppletCursor *cursor, lvLinkedObject *object, int major, int minor)
{
    lvDisplayOptions *o = (lvDisplayOptions *)AllocMemory(sizeof(lvDisplayOptions), 1);
    if (!o) return ERR_MEM;
    InitDisplayDefaults(o);
    if (int err = ReadDisplayBody(cursor, o, major, minor)) {
        FreeMemory(o);
        return err;
    }
    FreeMemory(object->payload);
    object->payload = o;
    object->freePayload = nullptr;
    return 0;
}

// Adds display 1 with default options and the active style. The numbers 10 and 1 are the object
// type and identifier that DisplayOptionsOf looks for. A null or empty title keeps the default
// one, and a long title is cut to the field.
int AddDefaultDisplayRecord(lvAppletRecord *applet, const char *title)
{
    lvDisplayOptions o;
    InitDisplayDefaults(&o);
    o.styleFlags |= DSTYLE_ACTIVE;
    if (title && title[0]) std::snprintf(o.title, sizeof o.title, "%s", title);
    return AddLinkedDisplay(applet, 10, 1, &o, sizeof o, nullptr);
}

// Reads a backfill that stands alone, in the same layout as the one inside a display record. On
// success the caller owns the new block; on failure it is freed here and *block is not touched.
int ReadAppletBackfillBlock(lvAppletCursor *cursor, int, int, void **block)
{
    lvDisplayBackfill *f = (lvDisplayBackfill *)AllocMemory(sizeof(lvDisplayBackfill), 1);
    if (!f) return ERR_MEM;
    if (int err = ReadAppletBackfill(cursor, f)) {
        FreeMemory(f);
        return err;
    }
    *block = f;
    return 0;
}

// Returns the record's own options, so writing through the pointer changes what the display will
// be created with. Null means there is no such record, or one without a payload.
static lvDisplayOptions *DisplayOptionsOf(lvAppletRecord *applet, uint32_t number)
{
    for (lvLinkedObject *o = applet->linkedObjects; o; o = o->next)
        if (o->type == 10 && o->identifier == number) return (lvDisplayOptions *)o->payload;
    return nullptr;
}

// Carries the applet's display settings and its patch over to the record of display 1, adding that
// record if there is none. It has to run before the display is created, since CreatePresetDisplay
// reads the record.
int ApplyAppletDisplaySettings(lvAppletRecord *applet)
{
    const lvDisplaySettingsBlock &h = applet->displaySettings;
    // Each field has its own "not given" value: -1 for the screen sizes, depth and desktop, and 0
    // or null for the mode, backfill and title bar. With nothing given and no patch the function
    // ends here, so an applet without displays does not gain one.
    bool settings = h.mode || h.screenWidth != -1 || h.screenHeight != -1 || h.screenDepth != -1 ||
                    h.desktop != -1 || h.backfill || h.hideTitleBar;
    if (!settings && !applet->displayPatch.present) return 0;
    lvDisplayOptions *o = DisplayOptionsOf(applet, 1);
    if (!o) {
        if (int err = AddDefaultDisplayRecord(applet, applet->title[0] ? applet->title : "Lumivarra")) return err;
        o = DisplayOptionsOf(applet, 1);
    }
    if (h.mode) o->mode = h.mode;
    if (h.screenWidth != -1) o->screenWidth = h.screenWidth;
    if (h.screenHeight != -1) o->screenHeight = h.screenHeight;
    if (h.screenDepth != -1) o->screenDepth = h.screenDepth;
    if (h.desktop != -1) o->desktop = h.desktop;
    // The structure is copied into the record, so the block stays with the applet's settings and
    // is not freed through the record.
    if (h.backfill) o->backfill = *(const lvDisplayBackfill *)h.backfill;
    o->hideTitleBar = h.hideTitleBar;
    const lvDisplayPatch &patch = applet->displayPatch;
    if (patch.present) {
        // The fields word tells which groups the patch carries, so 0 can be a real position or
        // colour. Width and height travel as a pair, and so do x and y.
        if (patch.fields & LV_PATCH_SIZE) o->width = patch.width, o->height = patch.height;
        if (patch.fields & LV_PATCH_COLOR) o->colour = patch.color;
        if (patch.fields & LV_PATCH_POSITION) o->x = patch.x, o->y = patch.y;
        if (patch.fields & LV_PATCH_SCALE) o->scaleWidth = patch.scaleWidth, o->scaleHeight = patch.scaleHeight;
        // Flags are only added; a patch cannot switch off a style that the record has.
        o->styleFlags |= patch.setFlags;
        if (patch.title[0]) std::snprintf(o->title, sizeof o->title, "%s", patch.title);
    }
    return 0;
}

// One record takes the start-up options; 0 and -1 mean "not given", and so does a
// scale factor of 1.
static void OverrideDisplay(lvDisplayOptions *o, const lvAppletRecord *a)
{
    if (a->displayMode > 0) o->mode = a->displayMode;
    if (a->screenWidth != -1) o->screenWidth = a->screenWidth;
    if (a->screenHeight != -1) o->screenHeight = a->screenHeight;
    if (a->screenDepth != -1) o->screenDepth = a->screenDepth;
    if (a->windowWidth > 0) o->width = a->windowWidth;
    if (a->windowHeight > 0) o->height = a->windowHeight;
    // A start-up factor of 1 cannot undo a stored one: a record with 2.0 stays at 2.0. Factors of
    // 0 or below are ignored as well.
    if (a->scaleFactor != 1.0 && a->scaleFactor > 0) o->scaleFactor = a->scaleFactor;
    if (a->scaleWidth > 0) o->scaleWidth = a->scaleWidth;
    if (a->scaleHeight > 0) o->scaleHeight = a->scaleHeight;
    if (a->monitor > 0) o->monitor = a->monitor;
    // The start-up type decides for the whole group: without it the colours and the position are
    // ignored too. The record's brush and scaling switches are left as they are.
    if (a->backfill.type > 0) {
        o->backfill.type = a->backfill.type;
        o->backfill.startColour = (uint32_t)a->backfill.startColor;
        o->backfill.endColour = (uint32_t)a->backfill.endColor;
        o->backfill.x = a->backfill.pictureX;
        o->backfill.y = a->backfill.pictureY;
    }
    if (a->hideTitleBar) o->hideTitleBar = 1;
    // The start-up flags are joined to the stored ones, so they can turn styles on but not off.
    o->styleFlags |= (uint32_t)a->displayFlags1;
    o->styleFlags2 |= (uint32_t)a->displayFlags2;
}

// Touches either all display records or just display 1. Records without a payload are passed over;
// CreatePresetDisplay later builds those from plain defaults, so the start-up options do not reach
// them.
void ApplyStartupDisplayOverrides(lvAppletRecord *applet, int allDisplays)
{
    for (lvLinkedObject *o = applet->linkedObjects; o; o = o->next)
        if (o->type == 10 && o->payload && (allDisplays || o->identifier == 1))
            OverrideDisplay((lvDisplayOptions *)o->payload, applet);
}

// ---- Creating declared displays ---------------------------------------------------------------

// Script booleans are the numbers 1 and 0.
static void SetFieldBoolean(lvState *L, const char *name, int value)
{
    SetFieldInt(L, name, value ? 1 : 0);
}

// Expects the option table on top of the stack and leaves it there. Items are numbered from 0, as
// ReadRegionList expects.
static void PushRegionList(lvState *L, const char *name, const lvDisplayRegion *regions, int count)
{
    PushString(L, name);
    PushNewTable(L);
    for (int i = 0; i < count; i++) {
        PushNewTable(L);
        SetFieldInt(L, "type", regions[i].type);
        SetFieldInt(L, "x", regions[i].x);
        SetFieldInt(L, "y", regions[i].y);
        SetFieldInt(L, "width", regions[i].width);
        SetFieldInt(L, "height", regions[i].height);
        // At this point the entry is on top with the list below it, hence -2. After the loop the
        // list and its name lie above the option table, hence -3 there.
        SetTableItemRaw(L, -2, i);
    }
    SetTableValueRaw(L, -3);
}

// The counterpart of ReadDisplayOptions: it turns stored options into the table that function
// reads, and leaves the table on top of the stack. Values that mean "not given" are left out, so
// the request's own defaults apply. A new option must use the same name and number base on both
// sides.
void PushPresetDisplayOptions(lvState *L, const lvDisplayOptions *o, int number, int backgroundLinked)
{
    PushNewTable(L);
    SetFieldString(L, "title", o->title);
    SetFieldInt(L, "x", o->x);
    SetFieldInt(L, "y", o->y);
    // Leaving out 1.0 matters, because the reader sets scaleFactorGiven for any factor it finds in
    // the table.
    if (o->scaleFactor != 1.0) SetFieldNumber(L, "scalefactor", o->scaleFactor);
    if (o->scaleWidth) SetFieldInt(L, "scalewidth", o->scaleWidth);
    if (o->scaleHeight) SetFieldInt(L, "scaleheight", o->scaleHeight);
    // Display 1 shows a linked BGPic 1 whether or not its record names a BGPic: a picture
    // of its own would take number 1 and unlink the linked one.
    if ((o->styleFlags & DSTYLE_BGPIC) || (number == 1 && backgroundLinked)) {
        // With a BGPic the size and fill options are left out and only the picture's number is
        // written. The linked picture wins for display 1 even if the record names another: a
        // record with BGPic 5 still gets 1.
        SetFieldInt(L, "bgpic", number == 1 && backgroundLinked ? 1 : o->bgpic);
    } else {
        SetFieldInt(L, "width", o->width);
        SetFieldInt(L, "height", o->height);
        SetFieldInt(L, "fillstyle", o->fillStyle);
        if (o->fillStyle == 3) {
            SetFieldInt(L, "texturebrush", o->textureBrush);
            SetFieldInt(L, "texturex", o->textureX);
            SetFieldInt(L, "texturey", o->textureY);
        } else if (o->fillStyle != 2) {
            SetFieldUInt(L, "color", o->colour);
        }
    }
    for (const auto &b : styleBooleans)
        if (o->styleFlags & b.bit) SetFieldBoolean(L, b.name, 1);
    if (o->styleFlags & DSTYLE_AUTOSCALE) SetFieldInt(L, "scalemode", 1);
    // Written after the other mode, so a record with both flags ends up with scale mode 2.
    if (o->styleFlags & DSTYLE_LAYERSCALE) SetFieldInt(L, "scalemode", 2);
    for (const auto &b : style2Booleans)
        if (o->styleFlags2 & b.bit) SetFieldBoolean(L, b.name, 1);
    // An option that was given as false is written as 0 and not left out, so the reader sets its
    // given bit again. One that is neither set nor given is not written.
    for (const auto &b : givenBooleans)
        if ((o->styleFlags & b.bit) || (o->styleFlags2 & b.givenBit)) SetFieldBoolean(L, b.name, (o->styleFlags & b.bit) != 0);
    if (o->styleFlags2 & DSTYLE2_SCALESWITCHGIVEN)
        SetFieldBoolean(L, "scaleswitch", (o->styleFlags2 & DSTYLE2_SCALESWITCH) != 0);
    if (o->dragRegionCount) PushRegionList(L, "dragregion", o->dragRegions, o->dragRegionCount);
    if (o->sizeRegionCount) PushRegionList(L, "sizeregion", o->sizeRegions, o->sizeRegionCount);
    SetFieldInt(L, "orientation", o->orientation);
    SetFieldInt(L, "immersivemode", o->immersiveMode);
    // The record counts monitors from 0 and the option from 1, so a stored 0 is written as 1 and
    // read back as 0.
    SetFieldInt(L, "monitor", o->monitor + 1);
    if (o->menu != -1) SetFieldInt(L, "menu", o->menu);
    // The fill pen is written only along with a palette, and a palette of 0 counts as none.
    if (o->palette) {
        SetFieldInt(L, "palette", o->palette);
        SetFieldInt(L, "fillpen", o->fillPen);
    }
    SetFieldString(L, "mode", DisplayModeName(o->mode));
    if (o->screenWidth > 0) SetFieldInt(L, "scrwidth", o->screenWidth);
    if (o->screenHeight > 0) SetFieldInt(L, "scrheight", o->screenHeight);
    if (o->screenDepth > 0) SetFieldInt(L, "scrdepth", o->screenDepth);
    if (o->desktop > 0) SetFieldBoolean(L, "desktop", 1);
    if (o->restoreWidth) SetFieldInt(L, "__restorewidth", o->restoreWidth);
    if (o->restoreHeight) SetFieldInt(L, "__restoreheight", o->restoreHeight);
    // A hidden title bar needs the table even without a backfill, because the option lives inside
    // it.
    if (o->backfill.type || o->hideTitleBar) {
        PushString(L, "backfill");
        PushNewTable(L);
        SetFieldBoolean(L, "hidetitlebar", o->hideTitleBar);
        // The range check also guards the index into backfillTypes, since a record can hold any
        // type from 0 to 255. For a type outside 1 to 4 the table carries only "hidetitlebar".
        if (o->backfill.type > 0 && o->backfill.type < 5) {
            const lvDisplayBackfill &f = o->backfill;
            SetFieldString(L, "type", backfillTypes[f.type]);
            SetFieldUInt(L, "color", f.startColour);
            SetFieldUInt(L, "startcolor", f.startColour);
            SetFieldUInt(L, "endcolor", f.endColour);
            SetFieldInt(L, "x", f.x);
            SetFieldInt(L, "y", f.y);
            SetFieldInt(L, "brush", f.brush);
            SetFieldBoolean(L, "scalepicture", f.scalePicture);
            SetFieldBoolean(L, "smoothscale", f.smoothScale);
        }
        SetTableValueRaw(L, -3);
    }
}

// Creates one declared display by the same road a script table takes: the record becomes an option
// table, the table becomes a request, and the request creates the display. Stored values thus meet
// the same range checks as script options. A record without a payload uses plain defaults.
int CreatePresetDisplay(lvState *L, lvLinkedObject *object, int backgroundLinked)
{
    const lvDisplayOptions *o = (const lvDisplayOptions *)object->payload;
    lvDisplayOptions defaults;
    if (!o) {
        InitDisplayDefaults(&defaults);
        o = &defaults;
    }
    // A remembered placement replaces the declared geometry.
    lvDisplayOptions placed = *o;
    lvDisplayPlacement stored;
    // Both calls must succeed before the placement counts. If the second fails, the changed copy
    // is dropped and the declared geometry is used; stored is read further on only when both have
    // worked.
    int usePlacement = ApplyDisplayPlacement(L, (int)object->identifier, &placed) &&
                       ReadDisplayPlacement(L, (int)object->identifier, &stored);
    if (usePlacement) o = &placed;
    int top = GetStackTop(L);
    lvDisplayRequest request;
    InitDisplayRequest(&request);
    // The table is needed only until the request is filled. Resetting the stack afterwards removes
    // it after an error as well.
    PushPresetDisplayOptions(L, o, (int)object->identifier, backgroundLinked);
    int err = ReadDisplayOptions(L, -1, &request);
    SetStackTop(L, top);
    if (!err && usePlacement && stored.osdataLength) {
        FreeMemory(request.placement);
        request.placement = (uint8_t *)AllocMemory(stored.osdataLength, 0);
        // When the memory cannot be had, the length is set to 0 along with the null pointer and
        // the display is created without these bytes. The failure is not reported as an error.
        if (request.placement) std::memcpy(request.placement, stored.osdata, stored.osdataLength);
        request.placementLength = request.placement ? stored.osdataLength : 0;
    }
    if (!err) err = CreateDisplayFromRequest(L, (int)object->identifier, 0, &request, nullptr);
    // Runs after failed parsing too, since the request may already own a placement or user tags by
    // then.
    FreeDisplayRequest(&request);
    return err;
}

// ---- The attribute form --------------------------------------------------------------------

// The fill options of the attribute form, over the display's own fill.
void StartAttributeRequest(const lvDisplay *d, lvAttributeRequest *q)
{
    std::memset(q, 0, sizeof *q);
    // For these two 0 is a real value, scale mode 0 and the first monitor, so -1 marks them as not
    // given. The fill starts as the display's own, so a call that names only a colour keeps the
    // texture and gradient.
    q->scaleMode = -1;
    q->monitor = -1;
    q->fillStyle = d->fillStyle;
    q->colour = d->colour;
    q->gradient = d->gradient;
    q->textureBrush = d->textureBrush;
    q->textureX = d->textureX;
    q->textureY = d->textureY;
}

static int ReadAttributeFill(lvState *L, int t, lvAttributeRequest *q)
{
    if (int err = ReadFillOptions(L, t, &q->fillStyle, &q->colour, &q->gradient, &q->textureBrush, &q->textureX,
                                  &q->textureY, &q->fillGiven))
        return err;
    // Has to follow ReadFillOptions, which writes fillGiven itself and would wipe out a mark set
    // earlier. A pen alone counts as a fill change.
    if (GetFieldInt(L, t, "fillpen", &q->fillPen)) q->fillPenGiven = q->fillGiven = 1;
    return 0;
}

// Collects the requested changes without touching the display, which is const here. Values come
// with a mark or a start value that tells "not given" from a real setting. The index t must be
// positive: unlike ReadDisplayOptions this function does not convert it, and pushing values would
// shift a negative one.
int ReadAttributeOptions(lvState *L, int t, const lvDisplay *d, lvAttributeRequest *q)
{
    StartAttributeRequest(d, q);
    // True puts the bit in the set word, false in the clear word, and an absent option in neither,
    // so styles the caller did not mention can stay as they are.
    auto flag = [&](const char *name, uint32_t bit, uint32_t *set, uint32_t *clear) {
        int on = 0, present = 0;
        GetFieldBool(L, t, name, &on, &present);
        if (present) *(on ? set : clear) |= bit;
    };
    for (const auto &b : styleBooleans) flag(b.name, b.bit, &q->setFlags, &q->clearFlags);
    for (const auto &b : style2Booleans) flag(b.name, b.bit, &q->setFlags2, &q->clearFlags2);
    for (const auto &b : givenBooleans) {
        int on = 0, present = 0;
        GetFieldBool(L, t, b.name, &on, &present);
        if (!present) continue;
        *(on ? &q->setFlags : &q->clearFlags) |= b.bit;
        // Goes into the set word even when the option is false: the style bit is then cleared
        // while the note that it was given is still set.
        q->setFlags2 |= b.givenBit;
    }
    q->titleGiven = ReadTitleField(L, t, q->title, sizeof q->title);
    GetFieldInt(L, t, "x", &q->x, &q->xGiven);
    GetFieldInt(L, t, "y", &q->y, &q->yGiven);
    // The start value -1 means "not given", but an explicit -1 from the script is refused like any
    // other number outside 0 to 2.
    if (GetFieldInt(L, t, "scalemode", &q->scaleMode) && (q->scaleMode < 0 || q->scaleMode > 2)) return ERR_WRONGUSAGE;
    int monitor = 0;
    if (GetFieldInt(L, t, "monitor", &monitor)) {
        if (monitor < 1 || monitor > MonitorCount()) return ERR_MONITORRANGE;
        q->monitor = monitor - 1;
    }
    // A percentage is of the picture's size, as ChangeDisplaySize's.
    const int scaleMonitor = q->monitor >= 0 ? q->monitor : d->monitor;
    // For a display with a BGPic the base is the picture's scaled size, not the window's. With a
    // picture scaled to 640 pixels, "50%" gives 320 whatever the display's width.
    const int pw = d->bgpic ? d->bgpic->scaledWidth : d->width, ph = d->bgpic ? d->bgpic->scaledHeight : d->height;
    if (int err = ReadScaleSizeField(L, t, "scalewidth", pw, scaleMonitor, 0, &q->scaleWidth)) return err;
    if (int err = ReadScaleSizeField(L, t, "scaleheight", ph, scaleMonitor, 1, &q->scaleHeight)) return err;
    int top = GetStackTop(L);
    PushString(L, "bgpic");
    GetTableValue(L, t);
    // The value is fetched by hand to separate an absent option from a given one; GetObjectIdArg
    // runs only when there is something to convert.
    if (GetValueType(L, -1) != LV_TNIL) {
        q->bgpicGiven = 1;
        q->bgpic = GetObjectIdArg(L, GetStackTop(L));
    }
    SetStackTop(L, top);
    // ReadRegionList cannot produce -1, so a changed count proves that the option was there.
    // Without it the count stays -1 and the mark is 0; an empty table gives 0 and the mark 1,
    // which is a request for no regions.
    int before = -1;
    q->dragRegionCount = before;
    if (int err = ReadRegionList(L, t, "dragregion", q->dragRegions, &q->dragRegionCount)) return err;
    q->dragGiven = q->dragRegionCount != before;
    q->sizeRegionCount = before;
    if (int err = ReadRegionList(L, t, "sizeregion", q->sizeRegions, &q->sizeRegionCount)) return err;
    q->sizeGiven = q->sizeRegionCount != before;
    // The own BGPic's size and fill; the device values; the menu strip.
    int monitorIndex = q->monitor >= 0 ? q->monitor : d->monitor;
    // Both fields start at 0, and ReadSizeField refuses anything below 1, so 0 afterwards means
    // that no size was given.
    if (int err = ReadSizeField(L, t, "width", monitorIndex, 0, &q->width)) return err;
    if (int err = ReadSizeField(L, t, "height", monitorIndex, 1, &q->height)) return err;
    if (int err = ReadAttributeFill(L, t, q)) return err;
    q->orientationGiven = GetFieldInt(L, t, "orientation", &q->orientation);
    q->immersiveGiven = GetFieldInt(L, t, "immersivemode", &q->immersiveMode);
    GetFieldBool(L, t, "forcexy", &q->forceXY);
    // Here -1 is also a valid request, for no menu, so menuGiven has to be checked before this
    // value is used.
    q->menu = -1;
    if ((q->menuGiven = GetFieldInt(L, t, "menu", &q->menu)) && q->menu != -1) {
        // The adapter's missing support first, then the menu that cannot be found.
        const lvDisplayAdapterState *a = GetDisplayAdapter();
        if (a && !(a->flags & LVP_ADAPTER_MENUS)) return ERR_DISPLAYADAPTERSUPPORT;
        lvMenu *m = nullptr;
        if (int err = FindMenuById({q->menu, nullptr}, &m)) return err;
    }
    return 0;
}

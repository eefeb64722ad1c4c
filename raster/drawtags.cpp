// drawtags.cpp - the draw-tags and style-tags parser, the filter table, the
// draw style and its clamping, and the matrix and shadow geometry of drawing.
//
// The parser reads only the command's last argument; every key has its range
// and error. Records are copied from the templates in DrawingState.
//
// Depends on: raster/lvdrawtags.h, raster/lvdrawstate.h, raster/lvscale.h
// (the rotation routine), raster/lvneighbours.h (layers, display scale),
// runtime/cmdsupport.h (option-table readers), runtime/errors.h.
// Limits: script thread only.
#include "raster/lvdrawtags.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/lvdrawstate.h"
#include "raster/lvneighbours.h"
#include "raster/lvscale.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "base/lverrors.h"
#include "vm/lvvm.h"

// ---- Filter table -----------------------------------------------------------

namespace {

// ARG_INT and ARG_LEVEL values land in a slot's ints array, ARG_FLOAT values in its floats array.
// ARG_LEVEL differs from ARG_INT in what the parser accepts: it also takes a string such as "50%".
enum : int { ARG_INT = 1, ARG_LEVEL = 2, ARG_FLOAT = 3 };

struct lvFilterArg {
    int kind;
    double value;  // default
};
// count says how many leading entries of args are in use. Five is also the size of the isFloat
// array that GetFilterSlotInfo fills, so the two must grow together.
struct lvFilterDef {
    const char *name;
    int count;
    lvFilterArg args[5];
};

// A row's position is its slot number. The FILTER_ constants, the slot arrays and the name lookup
// in ParseFilterTags all rely on that, so a row can't be moved or inserted without changing the
// constants to match.
const lvFilterDef FilterTable[FILTER_COUNT] = {
    {"blur", 1, {{ARG_FLOAT, 5.0}}},
    {"charcoal", 1, {{ARG_FLOAT, 2.0}}},
    {"contrast", 2, {{ARG_INT, 1}, {ARG_INT, 1}}},
    {"edge", 1, {{ARG_FLOAT, 5.0}}},
    {"emboss", 1, {{ARG_FLOAT, 5.0}}},
    {"gamma", 3, {{ARG_FLOAT, 1.0}, {ARG_FLOAT, 1.0}, {ARG_FLOAT, 1.0}}},
    {"grayscale", 0, {}},
    {"invert", 0, {}},
    {"modulate", 3, {{ARG_FLOAT, 100}, {ARG_FLOAT, 100}, {ARG_FLOAT, 100}}},
    {"monochrome", 1, {{ARG_INT, 1}}},
    {"oilpaint", 1, {{ARG_FLOAT, 2.0}}},
    {"pixelate", 1, {{ARG_INT, 10}}},
    {"sepiatone", 1, {{ARG_LEVEL, 204}}},
    {"sharpen", 1, {{ARG_FLOAT, 5.0}}},
    {"solarize", 1, {{ARG_LEVEL, 128}}},
    {"swirl", 1, {{ARG_INT, 180}}},
    {"tint", 2, {{ARG_INT, 0xFFFFFF}, {ARG_LEVEL, 128}}},
    {"waterripple", 5, {{ARG_INT, 32}, {ARG_INT, 1}, {ARG_INT, 0}, {ARG_FLOAT, 0.5}, {ARG_FLOAT, 0.5}}},
    {"xflip", 0, {}},
    {"yflip", 0, {}},
    {"quantize", 2, {{ARG_INT, 256}, {ARG_INT, 1}}},
};

// Integer and float arguments are stored in their own arrays, in order.
void StoreFilterArg(lvFilterSlot *slot, const lvFilterDef &def, int k, double value) {
    // The place of argument k is the number of earlier arguments of its own kind. For waterripple,
    // k = 3 follows three integers and no float, so it goes to floats[0], and k = 4 goes to
    // floats[1]. Each array takes four values; a fifth of one kind would be dropped.
    int ints = 0, floats = 0;
    for (int i = 0; i < k; i++) (def.args[i].kind == ARG_FLOAT ? floats : ints)++;
    if (def.args[k].kind == ARG_FLOAT) {
        if (floats < 4) slot->floats[floats] = static_cast<float>(value);
    } else if (ints < 4) {
        slot->ints[ints] = static_cast<int>(NumberToInt64(value));
    }
}

// Writes just the argument positions the table row uses; enabled and priority keep their values.
void SetFilterDefaults(lvFilterSlot *slot, int n) {
    const lvFilterDef &def = FilterTable[n];
    for (int k = 0; k < def.count; k++) StoreFilterArg(slot, def, k, def.args[k].value);
}

// Pushes t[k] of the table at index.
void PushItem(lvState *L, int index, int k) {
    PushNumber(L, k);
    // Pushing the key moves a relative index one place further from the top, so -1 has to become
    // -2. Absolute indexes are unaffected.
    GetTableValue(L, index < 0 ? index - 1 : index);
}

// A level: a number, or a percentage string taken of 255.
bool ReadLevelAt(lvState *L, int index, double *out) {
    int type = GetValueType(L, index);
    if (type == LV_TNUMBER) {
        *out = ValueToNumber(L, index);
        return true;
    }
    if (type != LV_TSTRING) return false;
    double v = 0;
    const char *text = ValueToString(L, index);
    size_t n = ValueStringLength(L, index);
    // The percent sign is cut off before conversion, so "50%" gives 50 * 255 / 100 = 127.5. A
    // string without the sign must convert as a whole. No range is applied here; ParseFilterTags
    // checks the result.
    if (n && text[n - 1] == '%' && StringToNumber(text, n - 1, &v)) {
        *out = v * 255 / 100;
        return true;
    }
    return StringToNumber(text, n, out) != 0;
}


// NaN fails the first comparison and gives 0, so the cast sees nothing outside 0 to 255. Fractions
// are cut: 127.5 becomes 127.
int ClampByte(double v) { return v > 0 ? (v > 255 ? 255 : static_cast<int>(v)) : 0; }

}  // namespace

// slots must hold FILTER_COUNT entries, one for each table row.
int HasEnabledFilter(const lvFilterSlot *slots) {
    for (int i = 0; i < FILTER_COUNT; i++)
        if (slots[i].enabled) return 1;
    return 0;
}

int IsGeometricFilter(int slot) {
    return slot == FILTER_PIXELATE || slot == FILTER_SWIRL || slot == FILTER_WATERRIPPLE || slot == FILTER_XFLIP ||
           slot == FILTER_YFLIP;
}

// slot is used as an index unchecked, so the caller must keep it within 0 to FILTER_COUNT - 1.
// Entries of isFloat from the returned count onwards are left unwritten, and the name points into
// the static table.
int GetFilterSlotInfo(int slot, const char **name, int isFloat[5]) {
    const lvFilterDef &def = FilterTable[slot];
    *name = def.name;
    for (int k = 0; k < def.count; k++) isFloat[k] = def.args[k].kind == ARG_FLOAT;
    return def.count;
}

// With xflip alone enabled this gives 0 while HasEnabledFilter gives 1.
int HasColorFilter(const lvFilterSlot *slots) {
    for (int i = 0; i < FILTER_COUNT; i++)
        if (slots[i].enabled && !IsGeometricFilter(i)) return 1;
    return 0;
}

// Returns true when the tag is present, even if it is faulty, so callers have to look at *error as
// well. *anyGiven is set on success and otherwise left alone, which means the caller must clear it
// first. Slots filled before a faulty entry keep their new values.
bool ParseFilterTags(lvState *L, int index, lvFilterSlot *slots, int *anyGiven, int *error) {
    *error = 0;
    PushString(L, "filters");
    GetTableValue(L, index < 0 ? index - 1 : index);
    int type = GetValueType(L, -1);
    if (type == LV_TNIL) {
        SetStackTop(L, -2);
        return false;
    }
    // The stack height from before the "filters" value was pushed. Every later exit goes back to
    // it, however deep the parser was at that point.
    int top = GetStackTop(L) - 1;
    auto fail = [&](int code) {
        SetStackTop(L, top);
        *error = code;
        return true;
    };
    if (type != LV_TTABLE) {
        SetErrorStringArg("filters");
        return fail(ERR_TABEXPECTED2);
    }
    int filters = GetStackTop(L);
    // Items count from 0 and the first nil ends the list, so entries behind a gap are not read.
    for (int item = 0;; item++) {
        PushItem(L, filters, item);
        int t = GetValueType(L, -1);
        if (t == LV_TNIL) break;
        if (t != LV_TTABLE) {
            SetErrorStringArg("filters");
            return fail(ERR_TABEXPECTED2);
        }
        // An absolute index, so the entry can still be reached while keys and values are pushed
        // above it. Setting the stack top back to it drops those again.
        int entry = GetStackTop(L);
        PushString(L, "name");
        GetTableValue(L, entry);
        int nt = GetValueType(L, -1);
        if (nt == LV_TNIL) {
            // An entry without a name has nothing to be reported by, so its position in the list
            // becomes the error argument.
            char number[16];
            std::snprintf(number, sizeof number, "%d", item);
            SetErrorStringArg(number);
            return fail(ERR_NOFILTERNAME);
        }
        if (nt != LV_TSTRING) return fail(ERR_STRTABLEARG);
        const char *name = ValueToString(L, -1);
        int slot = -1;
        // Names match without regard to case. Two entries with the same name share one slot, and
        // the later enabled one resets its arguments and priority.
        for (int i = 0; i < FILTER_COUNT && slot < 0; i++)
            if (strcasecmp(FilterTable[i].name, name) == 0) slot = i;
        if (slot < 0) {
            // The name is handed over while its string is still on the stack; fail then drops that
            // string.
            SetErrorStringArg(name);
            return fail(ERR_UNKNOWNFILTER);
        }
        SetStackTop(L, entry);
        auto number = [&](const char *key, double *out) -> int {  // 1 present, 0 absent, -1 not a number
            PushString(L, key);
            GetTableValue(L, entry);
            int vt = GetValueType(L, -1);
            int r = vt == LV_TNIL ? 0 : (vt == LV_TNUMBER ? 1 : -1);
            if (r == 1) *out = ValueToNumber(L, -1);
            SetStackTop(L, entry);
            return r;
        };
        double disable = 0, priority = 0;
        int r = number("disable", &disable);
        if (r < 0) {
            SetErrorStringArg("filters");
            return fail(ERR_NUMTABLEARG);
        }
        // An absent disable key counts as 0. With a nonzero value the entry is passed over: its
        // priority and args are not looked at, and the slot stays as the template or earlier tags
        // left it.
        if (r == 0 || disable == 0) {
            lvFilterSlot &s = slots[slot];
            s.enabled = 1;
            if ((r = number("priority", &priority)) < 0) {
                SetErrorStringArg("filters");
                return fail(ERR_NUMTABLEARG);
            }
            if (!std::isfinite(priority)) return fail(ERR_WRONGUSAGE);
            s.priority = static_cast<uint8_t>(NumberToInt64(priority));
            // Defaults go in before args is read, so a short list keeps the remaining ones. For
            // modulate, args holding just item 0 = 50 gives 50, 100, 100. A missing args, or one
            // that is not a table, leaves all the defaults.
            SetFilterDefaults(&s, slot);
            PushString(L, "args");
            GetTableValue(L, entry);
            if (GetValueType(L, -1) == LV_TTABLE) {
                int args = GetStackTop(L);
                const lvFilterDef &def = FilterTable[slot];
                for (int k = 0; k < def.count; k++) {
                    PushItem(L, args, k);
                    if (GetValueType(L, -1) == LV_TNIL) break;
                    double v = 0;
                    bool ok = def.args[k].kind == ARG_LEVEL ? ReadLevelAt(L, -1, &v)
                                                             : GetValueType(L, -1) == LV_TNUMBER;
                    if (!ok) {
                        SetErrorStringArg("filters");
                        return fail(ERR_NUMTABLEARG);
                    }
                    // ReadLevelAt has already put a level into v, perhaps from a percentage;
                    // reading the value again as a number would lose that conversion.
                    if (def.args[k].kind != ARG_LEVEL) v = ValueToNumber(L, -1);
                    // A radius, a size or a colour: NaN names none, and a whole number past
                    // 32 bits is not its low bits.
                    if (!std::isfinite(v)) return fail(ERR_WRONGUSAGE);
                    // The bounds join the signed and unsigned 32-bit ranges, so both -2147483648
                    // and the colour 0xFFFFFFFF pass. The latter is stored as -1, which has the
                    // same bits. Floats skip this test.
                    if (def.args[k].kind != ARG_FLOAT && !(v > (double)INT32_MIN - 1 && v < 4294967296.0))
                        return fail(ERR_OUTOFRANGE);
                    StoreFilterArg(&s, def, k, v);
                    SetStackTop(L, args);
                }
            }
        }
        SetStackTop(L, filters);
    }
    SetStackTop(L, top);
    if (anyGiven) *anyGiven = 1;
    return true;
}

// ---- Shadow and border ------------------------------------------------------

int ParseShadowTags(lvState *L, int index, lvShadowTags *shadow, int *present) {
    int on = 0, given = 0;
    GetFieldInt(L, index, "shadow", &on, &given);
    if (present) *present = given;
    // With the tag absent or 0 the other shadow keys are neither read nor checked, so a bad
    // shadowsize next to shadow = 0 raises no error.
    if (!given) return 0;
    shadow->on = on != 0;
    if (!on) return 0;
    GetFieldColour(L, index, "shadowcolor", &shadow->colour);
    GetFieldInt(L, index, "shadowpen", &shadow->pen);
    GetFieldInt(L, index, "shadowdir", &shadow->direction);
    GetFieldInt(L, index, "shadowsize", &shadow->size);
    GetFieldNumber(L, index, "shadowradius", &shadow->radius);
    GetFieldNumber(L, index, "shadowsigma", &shadow->sigma);
    // The negated form also refuses NaN, which fails both comparisons. Infinity passes them and is
    // caught by the next test.
    if (!(shadow->radius >= 1 && shadow->sigma > 0) || shadow->size < 0) return ERR_WRONGUSAGE;
    if (!std::isfinite(shadow->radius) || !std::isfinite(shadow->sigma)) return ERR_WRONGUSAGE;
    return 0;
}

// Unlike ParseShadowTags, this reads the colour, pen and size keys even when the border is off. A
// size of 0 or less is an error just when border->on is set, and that may come from the record
// passed in, not from the tag.
int ParseBorderTags(lvState *L, int index, int edgeKeys, lvBorderTags *border, int *present) {
    int on = 0, given = 0;
    if (GetFieldInt(L, index, "border", &on, &given)) border->on = on != 0;
    GetFieldColour(L, index, "bordercolor", &border->colour);
    GetFieldInt(L, index, "borderpen", &border->pen);
    GetFieldInt(L, index, "bordersize", &border->size);
    // These keys write the same two fields as bordercolor and bordersize and are read later, so
    // they win when both are given. Among the sizes, outlinethickness comes last and beats
    // edgesize.
    if (edgeKeys) {
        GetFieldColour(L, index, "edgecolor", &border->colour);
        GetFieldInt(L, index, "edgesize", &border->size);
        GetFieldInt(L, index, "outlinethickness", &border->size);
    }
    if (present) *present = given;
    if (border->on && border->size <= 0) return ERR_WRONGUSAGE;
    return 0;
}

// ---- Matrices ---------------------------------------------------------------

void SetIdentityMatrix(lvMatrix2D *m) { *m = {1, 0, 0, 1}; }

// A width or height of 0 stands for the source's own. Once either size differs from the source,
// both factors come from the sizes and scaleX and scaleY are ignored: a 100 by 50 source with
// width 200 and height 0 gets factors 2 and 1. A source dimension of 0 gives factor 1, which
// avoids the division.
void MatrixFromScaleRotate(lvMatrix2D *m, int width, int height, int sourceWidth, int sourceHeight, double scaleX,
                           double scaleY, double angle) {
    if (width == 0) width = sourceWidth;
    if (height == 0) height = sourceHeight;
    double a = scaleX, d = scaleY;
    if (width != sourceWidth || height != sourceHeight) {
        a = sourceWidth ? double(width) / sourceWidth : 1;
        d = sourceHeight ? double(height) / sourceHeight : 1;
    }
    BuildRotationMatrix(a, d, angle, m);
}

// An explicit transform takes precedence over size, scale and rotation.
void ComputeDrawTagsMatrix(lvDrawTags *tags, int sourceWidth, int sourceHeight) {
    if (tags->transformGiven) tags->matrix = tags->transform;
    else
        MatrixFromScaleRotate(&tags->matrix, tags->width, tags->height, sourceWidth, sourceHeight, tags->scaleX,
                              tags->scaleY, tags->rotate);
}

void ApplyDisplayScaleToMatrix(lvMatrix2D *m, void *display) {
    const lvDisplayScaleServices &d = NeighbourServices.displays;
    double fx = 1, fy = 1;
    if (!d.GetDisplayScale(d.context, display, &fx, &fy)) return;
    // The horizontal factor goes to sx and ry, the vertical one to rx and sy. While rx and ry are
    // 0 just the diagonal changes, so a scale of 2 on a display at 1.5 becomes 3; a rotated matrix
    // needs all four.
    m->sx *= fx;
    m->ry *= fx;
    m->rx *= fy;
    m->sy *= fy;
}

// ---- Draw tags --------------------------------------------------------------

void InitDrawTags(lvDrawTags *tags) { *tags = DrawingState.drawTagsTemplate; }
// The template gets its values from SetDrawingDefaults, which must have run before a record is
// copied.
void InitStyleTags(lvStyleTags *style) { *style = DrawingState.styleTagsTemplate; }

void InitDrawTagsForSize(lvDrawTags *tags, lvStyleTags *style, int width, int height, int smoothDefault, int flags) {
    InitDrawTags(tags);
    if (style) InitStyleTags(style);
    tags->width = width;
    tags->height = height;
    // With DRAWTAGS_SMOOTHONROTATE the default is held back here; ParseDrawTags applies it once it
    // finds a rotation other than 0.
    if (!(flags & DRAWTAGS_SMOOTHONROTATE)) tags->smoothScale = smoothDefault;
}

namespace {

// The "transform" tag: a table of four numbers, items 0 to 3.
int ReadTransformTag(lvState *L, int index, lvDrawTags *tags, bool *given) {
    // The key is looked up with index as given, so index has to be absolute; a relative one would
    // be off by one after the push. ReadStyleKeys has the same need, and ParseDrawTags meets it by
    // accepting just a positive index.
    PushString(L, "transform");
    GetTableValue(L, index);
    int type = GetValueType(L, -1);
    int top = GetStackTop(L) - 1;
    *given = type != LV_TNIL;
    if (!*given) {
        SetStackTop(L, top);
        return 0;
    }
    if (type != LV_TTABLE) {
        SetStackTop(L, top);
        return ERR_WRONGUSAGE;
    }
    double v[4];
    for (int k = 0; k < 4; k++) {
        PushItem(L, -1, k);
        // A missing or non-numeric item reads as 0. Items 1 and 2 may therefore be left out, while
        // leaving out item 0 or 3 makes the tag an error below.
        v[k] = GetValueType(L, -1) == LV_TNUMBER ? ValueToNumber(L, -1) : 0;
        SetStackTop(L, -2);
    }
    SetStackTop(L, top);
    if (v[0] == 0 || v[3] == 0) return ERR_WRONGUSAGE;
    // NaN is not equal to 0 and so gets past the test above. The record is written after both
    // tests, so a refused transform leaves tags unchanged.
    for (double f : v)
        if (!std::isfinite(f)) return ERR_WRONGUSAGE;
    tags->transform = {v[0], v[1], v[2], v[3]};
    tags->transformGiven = 1;
    return 0;
}

// Fields are written as they are read, so after an error the style is partly filled and should not
// be used.
int ReadStyleKeys(lvState *L, int index, lvStyleTags *style) {
    GetFieldInt(L, index, "hidden", &style->hidden);
    double v;
    if (GetFieldNumberOrPercent(L, index, "transparency", 255, 0, &v, nullptr)) style->transparency = ClampByte(v);
    lvFilterSlot &tint = style->filters[FILTER_TINT];
    if (GetFieldNumberOrPercent(L, index, "tint", 255, 0, &v, nullptr)) {
        int level = ClampByte(v);
        tint.enabled = level > 0;
        // A tint colour of 0 is taken as not set and gets the table's default. The defaults also
        // write the level, so the given level has to be stored after them: tint 64 alone yields
        // 0xFFFFFF and 64. A tintcolor read below replaces the colour, but does not enable the
        // filter by itself.
        if (tint.enabled && !tint.ints[0]) SetFilterDefaults(&tint, FILTER_TINT);
        tint.ints[1] = level;
    }
    uint32_t colour;
    if (GetFieldColour(L, index, "tintcolor", &colour)) tint.ints[0] = static_cast<int>(colour);
    // "insertpos": a position or a layer's name.
    PushString(L, "insertpos");
    GetTableValue(L, index);
    int type = GetValueType(L, -1);
    if (type != LV_TNIL) {
        const lvLayerServices &ls = NeighbourServices.layers;
        int pos = -1;
        if (type == LV_TSTRING) {
            pos = ls.FindLayerByName(ls.context, ValueToString(L, -1));
        } else if (type == LV_TNUMBER) {
            // The range is checked in 64 bits before narrowing, so a huge number is refused and
            // can't wrap into a valid position.
            int64_t n = NumberToInt64(ValueToNumber(L, -1));
            pos = n < 0 || n > 0x7FFFFFFF ? -1 : static_cast<int>(n);
        }
        SetStackTop(L, -2);
        if (pos < 0) return ERR_INVINSERT;
        // Positions past the end are pulled back to one after the last layer: with 3 layers, 10
        // becomes 4.
        style->insertPos = std::min(pos, ls.CountLayers(ls.context) + 1);
    } else {
        SetStackTop(L, -2);
    }
    GetFieldInt(L, index, "globaltransparency", &style->globalTransparency);
    int rc = ParseShadowTags(L, index, &style->shadow, nullptr);
    if (!rc) rc = ParseBorderTags(L, index, 0, &style->border, nullptr);
    if (rc) return rc;
    int any = 0, error = 0;
    // Comes after the tint keys, so an enabled "tint" entry in the filters list overrides them.
    // The return value isn't needed, because a faulty tag is reported through error.
    ParseFilterTags(L, index, style->filters, &any, &error);
    if (error) return error;
    // Worked out after all the tags it depends on have been read. A name, a group or an insert
    // position does not set it.
    style->needsStyle = style->hidden || style->transparency || HasEnabledFilter(style->filters) ||
                        style->shadow.on || style->border.on;
    // Names: 1..255 and 1..64 characters; a group may not repeat the name.
    struct {
        const char *key;
        char *out;
        size_t max;
    } names[2] = {{"name", style->name, 255}, {"group", style->group, 64}};
    // The copy takes the terminator too, so the buffers must hold 256 and 65 bytes. The value is
    // popped before rc is tested, which keeps the stack level on errors as well.
    for (auto &n : names) {
        PushString(L, n.key);
        GetTableValue(L, index);
        if (GetValueType(L, -1) != LV_TNIL) {
            size_t len = 0;
            const char *text = CheckStringField(L, -1, &len, n.key);
            if (len == 0) rc = ERR_WRONGUSAGE;
            else if (len > n.max) rc = ERR_NAMETOOLONG;
            else std::memcpy(n.out, text, len + 1);
        }
        SetStackTop(L, -2);
        if (rc) return rc;
    }
    if (style->group[0] && style->name[0] && strcasecmp(style->group, style->name) == 0) return ERR_GROUPNAMEUSED;
    return 0;
}

}  // namespace

int ParseDrawTags(lvState *L, int index, int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                  int smoothDefault, lvDrawTags *tags, lvStyleTags *style, int flags) {
    // A target equal to the source is turned into 0, the mark for "source size", so that it does
    // not by itself ask for a matrix.
    if (targetWidth == sourceWidth) targetWidth = 0;
    if (targetHeight == sourceHeight) targetHeight = 0;
    if (flags & DRAWTAGS_FROMTEMPLATE) InitDrawTagsForSize(tags, style, targetWidth, targetHeight, smoothDefault, flags);
    // Tags are read just when the table is the last argument. If a table sits at index but more
    // arguments follow, DRAWTAGS_NEEDTABLE is satisfied, yet none of its tags are read.
    bool isTable = index > 0 && index == GetStackTop(L) && GetValueType(L, index) == LV_TTABLE;
    if (!isTable) {
        if ((flags & DRAWTAGS_NEEDTABLE) && !(index > 0 && GetValueType(L, index) == LV_TTABLE)) {
            SetErrorNumberArg(index);
            return ERR_TABEXPECTED;
        }
        // Without tags a differing target size still needs its scale in the matrix.
        if (tags->width || tags->height) ComputeDrawTagsMatrix(tags, sourceWidth, sourceHeight);
        return 0;
    }
    bool transform = false;
    if (int rc = ReadTransformTag(L, index, tags, &transform)) return rc;
    bool needed = false;
    if (!transform) {
        int gx = 0, gy = 0;
        GetFieldNumber(L, index, "scalex", &tags->scaleX, &gx);
        GetFieldNumber(L, index, "scaley", &tags->scaleY, &gy);
        if ((gx && tags->scaleX == 0) || (gy && tags->scaleY == 0)) return ERR_WRONGUSAGE;
        if (!std::isfinite(tags->scaleX) || !std::isfinite(tags->scaleY)) return ERR_WRONGUSAGE;
        needed = gx || gy;
        // A given scale rules out the width and height tags. When they are read, the matching
        // scale is recorded too, since the rotation step below looks at it: width 150 on a 100
        // wide source makes scaleX 1.5.
        if (!needed && !(flags & DRAWTAGS_NOSIZE)) {
            int gw = 0, gh = 0;
            GetFieldInt(L, index, "width", &tags->width, &gw);
            GetFieldInt(L, index, "height", &tags->height, &gh);
            needed = tags->width || tags->height;
            if (gw && tags->width && tags->width != sourceWidth && sourceWidth)
                tags->scaleX = double(tags->width) / sourceWidth;
            if (gh && tags->height && tags->height != sourceHeight && sourceHeight)
                tags->scaleY = double(tags->height) / sourceHeight;
        }
        double rotate = 0;
        int gr = 0;
        if (!(flags & DRAWTAGS_NOROTATE) && GetFieldNumber(L, index, "rotate", &rotate, &gr)) {
            if (!std::isfinite(rotate)) return ERR_WRONGUSAGE;
            // Keeps the sign and drops whole turns: 450 becomes 90, -90 stays, 360 becomes 0. In
            // that last case the matrix is still computed, but smoothing and rotatedAndScaled are
            // left alone.
            tags->rotate = std::fmod(rotate, 360.0);
            if (tags->rotate != 0) {
                if (flags & DRAWTAGS_SMOOTHONROTATE) tags->smoothScale = smoothDefault;
                if (tags->scaleX != 1 || tags->scaleY != 1) tags->rotatedAndScaled = 1;
            }
            needed = true;
        }
        if (needed) ComputeDrawTagsMatrix(tags, sourceWidth, sourceHeight);
        else tags->transformGiven = 0;
    } else {
        tags->matrix = tags->transform;
    }
    // Read after the rotation step so that an explicit smoothscale overrides the default set
    // there.
    GetFieldInt(L, index, "smoothscale", &tags->smoothScale);
    GetFieldNumber(L, index, "anchorx", &tags->anchorX);
    GetFieldNumber(L, index, "anchory", &tags->anchorY);
    // Written so that NaN, which lies inside no range, is refused too.
    if (!(tags->anchorX >= 0 && tags->anchorX <= 1 && tags->anchorY >= 0 && tags->anchorY <= 1)) return ERR_WRONGUSAGE;
    if (!style) return 0;
    return ReadStyleKeys(L, index, style);
}

// ---- Form style -------------------------------------------------------------

int ApplyFormStyleToTags(lvDrawStyle *ds, lvStyleTags *tags, int paletteChecksOff, uint32_t colour, int paletteDepth) {
    // Each form bit is cleared once its values are in the tags, so the effect is not applied a
    // second time from the draw style. ds is changed by this, even when an error is returned; a
    // caller that needs the original values must keep a copy.
    if (ds->formStyle & FORM_BORDER) {
        tags->border = {1, ds->borderColour, ds->borderSize, ds->borderPen};
        tags->needsStyle = 1;
        ds->formStyle &= ~FORM_BORDER;
    }
    if (ds->formStyle & FORM_SHADOW) {
        tags->shadow.on = 1;
        tags->shadow.colour = ds->shadowColour;
        tags->shadow.pen = ds->shadowPen;
        tags->shadow.size = ds->shadowSize;
        tags->shadow.direction = ds->shadowDirection;
        tags->needsStyle = 1;
        ds->formStyle &= ~FORM_SHADOW;
    }
    // The outline of an unfilled shape thicker than one pixel is turned into a border of half the
    // width, rounded down: lineWidth 5 gives size 2. It replaces a border taken from the form
    // style above.
    if (ds->fillStyle == FILLNONE && ds->lineWidth > 1) {
        tags->border = {1, colour & 0xFFFFFFu, std::max(1, ds->lineWidth / 2), ds->drawPen};
        tags->needsStyle = 1;
        ds->lineWidth = 1;
    }
    if (!paletteChecksOff && paletteDepth > 0) {
        // A depth of 4 allows pens 0 to 15. While pens are checked, the top byte of colour is not
        // looked at; otherwise it becomes the transparency, so 0x80FF0000 gives 128.
        int limit = 1 << paletteDepth;
        if (tags->border.on && tags->border.pen >= limit) return ERR_PENRANGE;
        if (tags->shadow.on && tags->shadow.pen >= limit) return ERR_PENRANGE;
    } else if (colour >> 24) {
        tags->transparency = static_cast<int>(colour >> 24);
        tags->needsStyle = 1;
    }
    return 0;
}

// ---- Shadows ----------------------------------------------------------------

void AddShadowExtent(int direction, int size, int *width, int *height) {
    // East and west add width alone, north and south height alone, and diagonals both. For the
    // eight directions this growth equals the sum of the opposite margins from GetShadowOffsets,
    // so the two functions have to change together.
    if (direction != SHDWEAST && direction != SHDWWEST) *height += size;
    if (direction != SHDWNORTH && direction != SHDWSOUTH) *width += size;
}

void GetShadowOffsets(int size, int direction, int *left, int *top, int *right, int *bottom) {
    auto in = [direction](std::initializer_list<int> set) {
        return std::find(set.begin(), set.end(), direction) != set.end();
    };
    *left = in({SHDWSOUTHWEST, SHDWWEST, SHDWNORTHWEST}) ? size : 0;
    *top = in({SHDWNORTH, SHDWNORTHEAST, SHDWNORTHWEST}) ? size : 0;
    *right = in({SHDWNORTHEAST, SHDWEAST, SHDWSOUTHEAST}) ? size : 0;
    *bottom = in({SHDWSOUTHEAST, SHDWSOUTH, SHDWSOUTHWEST}) ? size : 0;
}

// ---- Draw style -------------------------------------------------------------

lvDrawStyle *GetDrawStyle() { return &DrawingState.drawStyle; }
// Points into the shared DrawingState and is no copy: writes through it affect later drawing, and
// ResetDrawingState replaces the values in place.
lvFontStyle *GetFontStyle() { return &DrawingState.fontStyle; }

// Sizes are moved to the nearest bound, so 100 becomes 64 and 0 becomes 1. An unknown direction or
// fill style has no meaningful nearest value and falls back to its default.
void ClampDrawStyle() {
    lvDrawStyle &s = DrawingState.drawStyle;
    if (s.lineWidth <= 0) s.lineWidth = 1;
    s.shadowSize = std::clamp(s.shadowSize, 1, 64);
    s.borderSize = std::clamp(s.borderSize, 1, 64);
    if (s.shadowDirection < 0 || s.shadowDirection > 7) s.shadowDirection = SHDWSOUTHEAST;
    if (s.fillStyle < FILLNONE || s.fillStyle > FILLTEXTURE) s.fillStyle = FILLNONE;
}

void SetDrawingDefaults() {
    lvDrawStyle &s = DrawingState.drawStyle;
    // Each record is cleared before its fields are set, so nothing from an earlier run survives in
    // the fields not named here.
    s = lvDrawStyle{};
    s.fillStyle = FILLNONE;
    s.formStyle = FORM_NORMAL;
    s.drawPen = 1;
    s.gradient.style = GRADIENT_LINEAR;
    s.gradient.startColour = 0x0000FF;
    s.gradient.endColour = 0x000000;
    s.borderSize = 2;
    s.borderColour = 0x0093DD;
    s.borderPen = 3;
    s.shadowSize = 4;
    s.shadowDirection = SHDWSOUTHEAST;
    s.shadowColour = 0x80000000u;
    s.shadowPen = 2;
    s.lineWidth = 1;
    lvFontStyle &f = DrawingState.fontStyle;
    f = lvFontStyle{};
    f.style = FORM_NORMAL;
    f.colour = 0xFFFFFF;
    f.borderColour = 0x0093DD;
    f.secondColour = 0xFFFFFF;
    f.drawPen = 1;
    f.shadowPen = 2;
    f.borderPen = 3;
    f.bulletPen = 1;
    f.shadowSize = 4;
    f.shadowDirection = SHDWSOUTHEAST;
    f.borderSize = 2;
    lvDrawTags &t = DrawingState.drawTagsTemplate;
    t = lvDrawTags{};
    SetIdentityMatrix(&t.matrix);
    // Scales must start at 1: ParseDrawTags treats anything else as scaled, and
    // MatrixFromScaleRotate uses them directly when the size equals the source.
    t.scaleX = t.scaleY = 1.0;
    lvStyleTags &st = DrawingState.styleTagsTemplate;
    st = lvStyleTags{};
    st.shadow.colour = 0x80000000u;
    st.shadow.size = 4;
    st.shadow.direction = SHDWSOUTHEAST;
    // Radius and sigma need values that pass the checks in ParseShadowTags, so that shadow = 1
    // works without further keys. The border size of 2 does the same for ParseBorderTags.
    st.shadow.radius = 5.0;
    st.shadow.sigma = 5.0 / 3.0;
    st.border.colour = 0;
    st.border.size = 2;
}

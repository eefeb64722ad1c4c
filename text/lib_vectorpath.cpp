// lib_vectorpath.cpp - the "vectorpath" command library: building, editing,
// querying and drawing vector paths, the current path style, the choice of the
// vector engine and ForcePathUse.
//
// Depends on: text/lvvectorpath.h, text/lvtextlib.h (fonts of path text),
// runtime/cmdsupport.h.
#include <algorithm>
#include <cmath>
#include <string>
#include <new>
#include <vector>

#include "base/lverrors.h"
#include "images/lvimagecmd.h"
#include "libs/lib_core2.h"
#include "raster/lvdrawtags.h"
#include "runtime/cmdsupport.h"
#include "runtime/encoding.h"
#include "runtime/errors.h"
#include "images/lvbrush.h"
#include "runtime/libtable.h"
#include "text/lvtextlib.h"
#include "text/lvvectorpath.h"

namespace {

// The numeric arguments of this library's commands, from coordinates and radii to dash lengths,
// are read as doubles through this one check.
double Num(lvState *L, int index) { return CheckFiniteArg(L, index); }

// Returns null when there is no text library or it is not open. CopyPath and FreeAllPaths get that
// null handed on as it is, so the result depends on when the call is made and is fetched anew for
// each use.
const lvRefOps *RefOps()
{
    lvTextLibrary *t = GetTextLibrary();
    return t && t->open ? &t->refOps : nullptr;
}

// The lookup result goes to *code and the path is the return value. Callers test the code first
// and touch the path only when it is 0.
lvPath *PathArg(lvState *L, int index, int *code)
{
    lvPath *p = nullptr;
    *code = FindPathById(GetObjectIdArg(L, index), &p);
    return p;
}

// An int returned by a command is either an error code or the number of values it pushed. Here
// that is one identifier when StartPath filled in a handle, and nothing when the caller chose the
// number.
int CmdStartPath(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 1, &isNil);
    // Nil is turned into number 0 with a null handle. StartPath gets the identifier by address,
    // and the handle it leaves there is what tells the two cases apart below.
    lvObjectId id = {isNil ? 0 : number, nullptr};
    if (int code = StartPath(&id)) return code;
    if (!id.handle) return 0;
    PushObjectId(L, id);
    return 1;
}

int CmdFreePath(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return RemovePath(GetObjectIdArg(L, 1));
}

int CmdClearPath(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int code;
    lvPath *p = PathArg(L, 1, &code);
    if (code) return code;
    ClearPath(p);
    return 0;
}

// Shared by the four move and line commands, which differ just in the command code and in rel (1
// for the Rel forms). The flag is stored first and the two coordinates after it. Both coordinates
// are checked before the path identifier is read, so a bad number ends the command before anything
// is appended.
int Point(lvState *L, uint32_t command, int rel)
{
    CheckArgCount(L, 3, 3, 0, 0);
    lvPathArg a[3] = {PathInt(rel), PathDouble(Num(L, 2)), PathDouble(Num(L, 3))};
    return AppendPathCommand(GetObjectIdArg(L, 1), command, 3, a);
}
int CmdMoveTo(lvState *L) { return Point(L, PATHCMD_MOVETO, 0); }
int CmdRelMoveTo(lvState *L) { return Point(L, PATHCMD_MOVETO, 1); }
int CmdLineTo(lvState *L) { return Point(L, PATHCMD_LINETO, 0); }
int CmdRelLineTo(lvState *L) { return Point(L, PATHCMD_LINETO, 1); }

int Curve(lvState *L, int rel)
{
    CheckArgCount(L, 7, 7, 0, 0);
    lvPathArg a[7] = {PathInt(rel)};
    // Slot 0 holds the relative flag, so the script arguments land one slot lower than their
    // index: argument 2 goes to a[1] and argument 7 to a[6].
    for (int i = 0; i < 6; i++) a[1 + i] = PathDouble(Num(L, 2 + i));
    return AppendPathCommand(GetObjectIdArg(L, 1), PATHCMD_CURVETO, 7, a);
}
int CmdCurveTo(lvState *L) { return Curve(L, 0); }
int CmdRelCurveTo(lvState *L) { return Curve(L, 1); }

int CmdStartSubPath(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return AppendPathCommand(GetObjectIdArg(L, 1), PATHCMD_NEWSUBPATH, 0, nullptr);
}

int CmdClosePath(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return AppendPathCommand(GetObjectIdArg(L, 1), PATHCMD_CLOSEPATH, 0, nullptr);
}

// Arcs, circles and ellipses all end up as this one command, so PathItems reports a circle as an
// Arc with equal radii. The slot order is centre, radii, angles, direction. IteratePathItems names
// the six doubles in the same order, and the two must change together.
int Arc(lvState *L, double xc, double yc, double ra, double rb, double start, double end, int clockwise)
{
    lvPathArg a[7] = {PathDouble(xc),    PathDouble(yc),  PathDouble(ra),    PathDouble(rb),
                      PathDouble(start), PathDouble(end), PathInt(clockwise)};
    return AppendPathCommand(GetObjectIdArg(L, 1), PATHCMD_ARC, 7, a);
}

int CmdAddArcToPath(lvState *L)
{
    CheckArgCount(L, 7, 8, 0, 0);
    // A missing eighth argument means clockwise, the direction circles and ellipses use as well.
    int clockwise = HasArg(L, 8) ? IntArg(L, 8) : 1;
    return Arc(L, Num(L, 2), Num(L, 3), Num(L, 4), Num(L, 5), Num(L, 6), Num(L, 7), clockwise);
}

int CmdAddCircleToPath(lvState *L)
{
    CheckArgCount(L, 4, 4, 0, 0);
    double r = Num(L, 4);
    // One radius serves both axes, and the angles 0 to 360 make the full turn.
    return Arc(L, Num(L, 2), Num(L, 3), r, r, 0, 360, 1);
}

int CmdAddEllipseToPath(lvState *L)
{
    CheckArgCount(L, 5, 5, 0, 0);
    return Arc(L, Num(L, 2), Num(L, 3), Num(L, 4), Num(L, 5), 0, 360, 1);
}

int CmdAddBoxToPath(lvState *L)
{
    CheckArgCount(L, 5, 6, 0, 0);
    double x = Num(L, 2), y = Num(L, 3), w = Num(L, 4), h = Num(L, 5);
    // Without an options table all four corners stay 0, which means square corners.
    int corners[4] = {0, 0, 0, 0};
    if (HasArg(L, 6)) {
        CheckTableArg(L, 6);
        int all = 0;
        // The general value is written first so that a single corner can override it. With
        // roundlevel = 30 and cornerb = 0 the corners become 30, 0, 30, 30. This relies on a
        // missing field leaving its target as it was, so the order of these reads matters.
        if (GetFieldInt(L, 6, "roundlevel", &all)) std::fill(corners, corners + 4, all);
        GetFieldInt(L, 6, "cornera", &corners[0]);
        GetFieldInt(L, 6, "cornerb", &corners[1]);
        GetFieldInt(L, 6, "cornerc", &corners[2]);
        GetFieldInt(L, 6, "cornerd", &corners[3]);
    }
    // The clamp comes after all the fields are read, so it covers general and single values alike:
    // 150 becomes 100 and -5 becomes 0.
    for (int &c : corners) c = std::clamp(c, 0, 100);
    lvPathArg a[8] = {PathDouble(x),      PathDouble(y),      PathDouble(w),      PathDouble(h),
                      PathInt(corners[0]), PathInt(corners[1]), PathInt(corners[2]), PathInt(corners[3])};
    return AppendPathCommand(GetObjectIdArg(L, 1), PATHCMD_BOX, 8, a);
}

// Appends the text in UTF-8 together with a handle of the current font and its size. The font is
// therefore settled when the text is added, and a later change of the current font does not alter
// what was recorded.
int CmdAddTextToPath(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    size_t length = 0;
    const char *text = CheckStringArg(L, 2, &length);
    int encoding = GetDefaultTextEncoding();
    if (HasArg(L, 3)) {
        CheckTableArg(L, 3);
        GetFieldInt(L, 3, "encoding", &encoding);
    }
    // 0 is ISO 8859-1 and gets converted below, 1 is UTF-8 and is copied as it is. The default
    // encoding applies when the table names none.
    if (encoding != 0 && encoding != 1) return ERR_WRONGUSAGE;
    int code;
    // The path is looked up before the font is, so a wrong identifier returns without asking for a
    // vector font handle.
    lvPath *p = PathArg(L, 1, &code);
    if (code) return code;
    lvTextLibrary *lib = GetTextLibrary();
    if (!lib || !lib->open || !lib->currentFont) return ERR_VFONTTYPE;
    // A text field ends at its first 0 byte.
    length = std::find(text, text + length, '\0') - text;
    std::string utf8;
    try {
        if (encoding == 0) {
            // An ISO 8859-1 character takes at most two bytes in UTF-8, so twice the length plus a
            // spare byte is enough. For the two characters "aé" 5 bytes are reserved and 3 are
            // kept (0x61, 0xC3, 0xA9).
            utf8.resize(2 * length + 1);
            // The second resize cuts the string to the bytes the conversion reports. Empty text
            // skips the call and gives an empty string.
            utf8.resize(length ? Latin1ToUtf8Into(text, utf8.data(), length) : 0);
        } else {
            utf8.assign(text, length);
        }
    } catch (...) {
        // Running out of memory for the string becomes an ordinary error code, so the exception
        // does not leave the command.
        return ERR_MEM;
    }
    const lvVectorEngine *engine = ServingVectorEngine();
    uint32_t handle = 0;
    // The inbuilt engine is passed as null, any other one by its pointer. The handle is asked for
    // with the engine serving now, and its error ends the command before the path is changed.
    if (int e = GetVectorFont(&lib->vectorFonts, IsInbuiltVectorEngine(engine) ? nullptr : engine, lib->currentFont,
                              &handle))
        return e;
    lvPathArg a[3] = {PathHandle(handle), PathInt(lib->currentFont->size), PathText(utf8.data(), utf8.size())};
    return AppendPathCommandTo(p, PATHCMD_TEXT, 3, a);
}

int CmdCopyPath(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvObjectId source = GetObjectIdArg(L, 1);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 2, &isNil);
    lvObjectId id = {isNil ? 0 : number, nullptr};
    // The second argument names the path to be created, so it has to be a number or nil. The
    // identifier of an existing object, which is a pointer value, is refused.
    if (!isNil && GetValueType(L, 2) == LV_TPOINTER) return ERR_WRONGUSAGE;
    if (int code = CopyPath(source, &id, RefOps())) return code;
    if (!id.handle) return 0;
    PushObjectId(L, id);
    return 1;
}

int CmdAppendPath(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    return AppendPath(GetObjectIdArg(L, 1), GetObjectIdArg(L, 2));
}

int CmdTranslatePath(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    double dx = Num(L, 2), dy = Num(L, 3);
    int code;
    lvPath *p = PathArg(L, 1, &code);
    if (code) return code;
    return TranslatePathBy(p, dx, dy);
}

int CmdNormalizePath(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int code;
    lvPath *p = PathArg(L, 1, &code);
    if (code) return code;
    return NormalizePath(p);
}

int CmdIsPathEmpty(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int code;
    lvPath *p = PathArg(L, 1, &code);
    if (code) return code;
    // Empty means that the path has no buffer. CmdDrawPath and the iterator apply the same test.
    PushNumber(L, p->buffer == nullptr ? 1 : 0);
    return 1;
}

int CmdGetCurrentPoint(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int code;
    lvPath *p = PathArg(L, 1, &code);
    if (code) return code;
    double x, y;
    GetPathCurrentPoint(p, &x, &y);
    PushNumber(L, x);
    PushNumber(L, y);
    return 2;
}

int CmdGetPathExtents(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int code;
    lvPath *p = PathArg(L, 1, &code);
    if (code) return code;
    const lvDrawStyle *d = GetDrawStyle();
    double e[4];
    // The result depends on the current draw style as well as on the path: whether shapes are
    // filled and how wide the line is. The same path can give other extents after a style change.
    // The line width goes in unchanged here, while CmdDrawPath raises it to at least 1.
    GetPathExtentsOf(p, d->fillStyle != FILLNONE, d->lineWidth, e);
    // Pushed as left, top, right and bottom edges: CmdDrawPath takes its width as e[2] - e[0] and
    // its height as e[3] - e[1].
    for (double v : e) PushNumber(L, v);
    return 4;
}

// The iterator keeps the path's identifier and a byte offset, never the buffer:
// a path freed, cleared or grown while it runs is looked up again (and a freed
// one ends the iteration).
int IteratePathItems(lvState *L)
{
    // Upvalue 1 is the path's identifier and upvalue 2 the byte offset of the next item, both set
    // up by CmdPathItems.
    lvObjectId id = GetObjectIdArg(L, LvUpvalueIndex(1));
    double at = ValueToNumber(L, LvUpvalueIndex(2));
    lvPath *p;
    // The order of the tests matters, since p has a value only after the lookup succeeded. An
    // offset beyond writePos means that the path became shorter since the last call, and the
    // iteration ends.
    if (at < 0 || FindPathById(id, &p) || !p->buffer || (size_t)at > p->writePos) {
        PushNil(L);
        return 1;
    }
    size_t offset = (size_t)at;
    lvPathItem it;
    if (!ReadPathItem(p->buffer, p->writePos, &offset, &it)) {
        // An offset of -1 marks the iteration as finished. Further calls then stop at the first
        // test above, even if the path has grown in between.
        PushNumber(L, -1);
        ReplaceValue(L, LvUpvalueIndex(2));
        PushNil(L);
        return 1;
    }
    // ReadPathItem has moved the offset past the item it read. It is stored before the result
    // table is built, so the next call starts at the following item.
    PushNumber(L, (double)offset);
    ReplaceValue(L, LvUpvalueIndex(2));
    PushNewTable(L);
    // Indexed by the item's command code, so the order has to follow the PATHCMD values. Slots 0
    // and 4 are left empty to keep the later names in place.
    static const char *const names[] = {"", "MoveTo", "LineTo", "CurveTo", "", "NewSubPath", "ClosePath", "Arc", "Box", "Text"};
    SetFieldString(L, "type", names[it.code]);
    switch (it.code) {
    case PATHCMD_MOVETO:
    case PATHCMD_LINETO:
        SetFieldInt(L, "rel", it.rel);
        SetFieldNumber(L, "x", it.v[0]);
        SetFieldNumber(L, "y", it.v[1]);
        break;
    case PATHCMD_CURVETO: {
        static const char *const keys[] = {"x1", "y1", "x2", "y2", "x3", "y3"};
        SetFieldInt(L, "rel", it.rel);
        for (int i = 0; i < 6; i++) SetFieldNumber(L, keys[i], it.v[i]);
        break;
    }
    case PATHCMD_ARC: {
        static const char *const keys[] = {"xc", "yc", "ra", "rb", "start", "end"};
        for (int i = 0; i < 6; i++) SetFieldNumber(L, keys[i], it.v[i]);
        SetFieldInt(L, "clockwise", it.clockwise);
        break;
    }
    case PATHCMD_BOX: {
        static const char *const keys[] = {"x", "y", "width", "height"};
        for (int i = 0; i < 4; i++) SetFieldNumber(L, keys[i], it.v[i]);
        // Key and inner table stay on the stack while the corners are filled in. Inside the loop
        // -3 is the inner table; after it the same -3 is the item table, which takes the pair
        // under "round". The corners have the keys 0 to 3.
        PushString(L, "round");
        PushNewTable(L);
        for (int i = 0; i < 4; i++) {
            PushNumber(L, i);
            PushNumber(L, it.corners[i]);
            SetTableValueRaw(L, -3);
        }
        SetTableValueRaw(L, -3);
        break;
    }
    case PATHCMD_TEXT:
        SetFieldInt(L, "size", it.size);
        PushString(L, "text");
        // Pushed with its stored length, so no terminating 0 byte is needed in the path's buffer.
        PushSizedString(L, it.text, it.textLength);
        SetTableValueRaw(L, -3);
        break;
    default: break;
    }
    return 1;
}

int CmdPathItems(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    lvPath *p;
    // The lookup here just checks the identifier. A wrong path is an error at the call itself,
    // whereas inside the iterator a path that is gone simply ends the loop.
    if (int code = FindPathById(id, &p)) return code;
    PushObjectId(L, id);
    PushNumber(L, 0);
    // The closure takes the two values just pushed as its upvalues, so they must be pushed in this
    // order: identifier first, then the starting offset 0.
    PushNativeClosure(L, IteratePathItems, 2);
    return 1;
}

// ---- Style --------------------------------------------------------------------------------

int CmdSetLineJoin(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    // The current path style is one shared record. The Set commands of this section write to it
    // and the Get commands read it back, and no path keeps a copy of its own here.
    CurrentPathStyle()->join = IntArg(L, 1);
    return 0;
}
int CmdSetLineCap(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    CurrentPathStyle()->cap = IntArg(L, 1);
    return 0;
}
int CmdSetFillRule(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    CurrentPathStyle()->fillRule = IntArg(L, 1);
    return 0;
}
int CmdSetMiterLimit(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    CurrentPathStyle()->miterLimit = Num(L, 1);
    return 0;
}
int CmdSetDash(lvState *L)
{
    // The first argument is the offset and all the others are lengths, so at least two are needed
    // and there is no upper limit. SetDash(0, 10, 5) gives offset 0 and the lengths 10 and 5.
    CheckArgCount(L, 2, -1, 0, 0);
    int top = GetStackTop(L);
    double offset = Num(L, 1);
    std::vector<double> lengths;
    try {
        for (int i = 2; i <= top; i++) lengths.push_back(Num(L, i));
    } catch (const std::bad_alloc &) {  // a bad argument's script error goes on as it is
        return ERR_MEM;
    }
    // The lengths live in a local vector that ends with this call, so the style cannot go on using
    // the pointer passed here.
    return SetPathDash(CurrentPathStyle(), offset, lengths.data(), (int)lengths.size());
}
int CmdGetLineJoin(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    PushNumber(L, CurrentPathStyle()->join);
    return 1;
}
int CmdGetLineCap(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    PushNumber(L, CurrentPathStyle()->cap);
    return 1;
}
int CmdGetFillRule(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    PushNumber(L, CurrentPathStyle()->fillRule);
    return 1;
}
int CmdGetMiterLimit(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    PushNumber(L, CurrentPathStyle()->miterLimit);
    return 1;
}
int CmdGetDash(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    const lvPathStyle *s = CurrentPathStyle();
    // Without a dash pattern the command returns the single value -1 in place of an offset and a
    // table, so the number of results differs between the two cases.
    if (s->dashCount <= 0) {
        PushNumber(L, -1);
        return 1;
    }
    PushNumber(L, s->dashOffset);
    PushNewTable(L);
    for (int i = 0; i < s->dashCount; i++) {
        // The table counts from 0: the lengths 10 and 5 come back as [0] = 10 and [1] = 5.
        PushNumber(L, i);
        PushNumber(L, s->dashArray[i]);
        SetTableValueRaw(L, -3);
    }
    return 2;
}

// ---- Drawing and engines ----------------------------------------------------------------------

int CmdDrawPath(lvState *L)
{
    CheckArgCount(L, 3, 5, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    // A place far outside any picture draws nothing; kept within the geometry limit so that
    // the sums of placing and clipping stay within an int.
    int x = std::clamp(CheckIntArg(L, 2), -LV_GEOMETRY_LIMIT, LV_GEOMETRY_LIMIT);
    int y = std::clamp(CheckIntArg(L, 3), -LV_GEOMETRY_LIMIT, LV_GEOMETRY_LIMIT);
    uint32_t colour = 0;
    int tagsIndex = 0;
    // The colour is optional even when tags follow. A table as argument 4 is taken as the tags,
    // and the colour stays 0; otherwise argument 4 is the colour and argument 5 the tags. A
    // tagsIndex of 0 stands for no table.
    if (HasArg(L, 4) && GetValueType(L, 4) == LV_TTABLE) {
        tagsIndex = 4;
    } else {
        if (HasArg(L, 4)) colour = ColourArg(L, 4);
        if (HasArg(L, 5)) tagsIndex = 5;
    }
    lvPath *p;
    if (int code = FindPathById(id, &p)) return code;
    // The path is looked up first, then the output is tested, then the path's content. With
    // several of these wrong the script gets the first error in that order.
    if (!RasterState.currentDisplay) return ERR_OUTPUTDEVICE;
    if (!p->buffer) return ERR_EMPTYPATH;
    const lvDrawStyle *d = GetDrawStyle();
    double e[4];
    GetPathExtentsOf(p, d->fillStyle != FILLNONE, std::max(1, d->lineWidth), e);
    // The size is rounded up and is at least 1, so a purely horizontal or vertical path still has
    // an area to work with. Edges at 10.2 and 50.7 give 40.5 and so 41. Clamping before the cast
    // keeps huge extents within the range of an int.
    int w = std::max(1, (int)std::ceil(std::clamp(e[2] - e[0], 0.0, 65535.0)));
    int h = std::max(1, (int)std::ceil(std::clamp(e[3] - e[1], 0.0, 65535.0)));
    lvDrawTags tags;
    lvStyleTags style;
    if (int code = ParseDrawTags(L, tagsIndex, w, h, w, h, 0, &tags, &style, DRAWTAGS_FROMTEMPLATE)) return code;
    return DrawPathById(L, id, x, y, colour, &tags, &style);
}

int CmdSetVectorEngine(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    size_t n;
    const char *name = CheckStringArg(L, 1, &n);
    return SetVectorEngine(name);
}

int CmdForcePathUse(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    // Takes a boolean or a number. A number other than 0 counts as on.
    int on = GetValueType(L, 1) == LV_TBOOLEAN ? ValueToBoolean(L, 1) : IntArg(L, 1) != 0;
    SetForcePathUse(on);
    return 0;
}

// A vector brush from the item table at index: items at keys 0 up to the first
// missing one, each {id = path, x = 0, y = 0, color = 0}.
int PathBrushFromTable(lvState *L, int index, lvObjectId *id)
{
    CheckTableArg(L, index);
    // The list starts zeroed and the guard frees it on every return below, after an error halfway
    // through the table as well as after MakePathBrush.
    lvPathBrushList list{};
    struct Guard {
        lvPathBrushList *l;
        ~Guard() { FreePathBrushList(l); }
    } guard{&list};
    for (int i = 0;; i++) {
        PushNumber(L, i);
        // The index has to count from the bottom of the stack, because the key just pushed would
        // shift a negative one. The item's own index is taken with GetStackTop for the same
        // reason.
        GetTableValue(L, index);
        int type = GetValueType(L, -1);
        // The first missing key ends the list, so entries after a gap are not read: with keys 0, 1
        // and 3 the brush gets two items.
        if (type == LV_TNIL) {
            SetStackTop(L, -2);
            break;
        }
        if (type != LV_TTABLE) {
            SetStackTop(L, -2);
            return ERR_TABEXPECTED3;
        }
        int item = GetStackTop(L);
        lvObjectId path = {0, nullptr};
        int present = 0;
        // The path is the one required field. The present flag tells a missing id from one that
        // was given, and the field's name is set for the error message.
        GetFieldObjectId(L, item, "id", &path, &present);
        if (!present) {
            SetStackTop(L, -2);
            SetErrorStringArg("id");
            return ERR_MISSINGFIELD;
        }
        double x = 0, y = 0;
        // Read as a 64-bit whole number and narrowed afterwards, since a colour with high bits
        // set, such as 0xFF000000 (4278190080), does not fit in a signed 32-bit int.
        int64_t colour = 0;
        GetFieldNumber(L, item, "x", &x);
        GetFieldNumber(L, item, "y", &y);
        GetFieldWhole(L, item, "color", &colour);
        // The item is popped before the list is extended, so the stack is back at its starting
        // height on each pass and on the error return.
        SetStackTop(L, -2);
        if (int code = AddPathBrushItem(&list, path, x, y, (uint32_t)colour)) return code;
    }
    // A table whose items start at key 1 ends up here as well, because the loop already stops at
    // the missing key 0.
    if (list.count == 0) return ERR_EMPTYTABLE;
    return MakePathBrush(L, id, &list);
}

int CmdPathToBrush(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 1, &isNil);
    // The same rule as in CmdStartPath: nil asks for an identifier, which is then returned, and a
    // number returns nothing.
    lvObjectId id = {isNil ? 0 : number, nullptr};
    if (int code = PathBrushFromTable(L, 2, &id)) return code;
    if (!id.handle) return 0;
    PushObjectId(L, id);
    return 1;
}

// Script names and their handlers. The row of nullptr marks the end and has to stay last; a new
// command goes above it.
const lvCommandEntry VectorPathCommands[] = {
    {"StartPath", CmdStartPath},
    {"FreePath", CmdFreePath},
    {"ClearPath", CmdClearPath},
    {"MoveTo", CmdMoveTo},
    {"RelMoveTo", CmdRelMoveTo},
    {"LineTo", CmdLineTo},
    {"RelLineTo", CmdRelLineTo},
    {"CurveTo", CmdCurveTo},
    {"RelCurveTo", CmdRelCurveTo},
    {"StartSubPath", CmdStartSubPath},
    {"ClosePath", CmdClosePath},
    {"AddArcToPath", CmdAddArcToPath},
    {"AddCircleToPath", CmdAddCircleToPath},
    {"AddEllipseToPath", CmdAddEllipseToPath},
    {"AddBoxToPath", CmdAddBoxToPath},
    {"AddTextToPath", CmdAddTextToPath},
    {"CopyPath", CmdCopyPath},
    {"AppendPath", CmdAppendPath},
    {"TranslatePath", CmdTranslatePath},
    {"NormalizePath", CmdNormalizePath},
    {"IsPathEmpty", CmdIsPathEmpty},
    {"GetCurrentPoint", CmdGetCurrentPoint},
    {"GetPathExtents", CmdGetPathExtents},
    {"PathItems", CmdPathItems},
    {"SetLineJoin", CmdSetLineJoin},
    {"SetLineCap", CmdSetLineCap},
    {"SetFillRule", CmdSetFillRule},
    {"SetMiterLimit", CmdSetMiterLimit},
    {"SetDash", CmdSetDash},
    {"GetLineJoin", CmdGetLineJoin},
    {"GetLineCap", CmdGetLineCap},
    {"GetFillRule", CmdGetFillRule},
    {"GetMiterLimit", CmdGetMiterLimit},
    {"GetDash", CmdGetDash},
    {"DrawPath", CmdDrawPath},
    {"SetVectorEngine", CmdSetVectorEngine},
    {"ForcePathUse", CmdForcePathUse},
    {"PathToBrush", CmdPathToBrush},
    {nullptr, nullptr},
};

// The names scripts use for the object type and for the values of SetLineJoin, SetLineCap and
// SetFillRule. It ends with a null row like the command table.
const lvConstantEntry VectorPathConstants[] = {
    {"VECTORPATH", nullptr, LV_TYPE_VECTORPATH},
    {"JOINMITER", nullptr, JOINMITER},
    {"JOINROUND", nullptr, JOINROUND},
    {"JOINBEVEL", nullptr, JOINBEVEL},
    {"CAPBUTT", nullptr, CAPBUTT},
    {"CAPROUND", nullptr, CAPROUND},
    {"CAPSQUARE", nullptr, CAPSQUARE},
    {"FILLRULEWINDING", nullptr, FILLRULEWINDING},
    {"FILLRULEEVENODD", nullptr, FILLRULEEVENODD},
    {nullptr, nullptr, 0},
};

}  // namespace

// Paths and style are reset before any command is registered, so a script starts from the defaults
// even when the library is opened again. An error from the registration is returned before the
// object type is added.
int OpenVectorPathLibrary(lvState *L)
{
    ResetVectorPathState();
    ResetCurrentPathStyle();
    SetVectorEngine("default");
    // Hands the table reader to the brush code as a function pointer. CmdPathToBrush calls the
    // same function directly, so both routes accept the same item tables. The close step takes the
    // pointer back.
    SetPathBrushMaker(PathBrushFromTable);
    if (int code = RegisterCommandTable(L, VectorPathCommands, "vectorpath")) return code;
    return RegisterObjectType(LV_TYPE_VECTORPATH, "Vector paths", PathListHead(), nullptr, nullptr, 0);
}

const lvConstantEntry *GetVectorPathConstants(void) { return VectorPathConstants; }

void CloseVectorPathLibrary(lvState *, int)
{
    // The paths are freed before the state is reset. RefOps() returns the reference operations
    // only while the text library is open, so the order of the shut-down steps decides whether
    // FreeAllPaths receives them or null.
    FreeAllPaths(RefOps());
    ResetVectorPathState();
    SetPathBrushMaker(nullptr);
}

void InstallVectorPathLibrary(void)
{
    // The library row and the close step are registered under different keys, "vectorpath" and
    // "vectorpaths". The first is also the name given to RegisterCommandTable.
    SetLibraryRow("vectorpath", OpenVectorPathLibrary, GetVectorPathConstants);
    SetLibraryCloseStep("vectorpaths", CloseVectorPathLibrary);
}

// lib_draw.cpp - the "draw" command library: Box, Circle, Ellipse, Arc, Polygon, Line,
// Plot and ReadPixel. Each command reads its arguments, its optional colour and options
// table (the draw tags plus its own keys) or its legacy trailing numbers, and hands the
// shape to the shape engine or the line engine with the global draw style.
#include <algorithm>
#include <cmath>

#include "base/lverrors.h"
#include "images/lvdraw.h"
#include "images/lvimagecmd.h"
#include "raster/lvdrawtags.h"
#include "raster/lvraster.h"
#include "runtime/errors.h"

// While set, Box, Circle, Ellipse, Arc and Polygon hand their shape to this hook instead of
// drawing it. Line and Plot do not ask it. Null means normal drawing.
static lvShapeAsPathHook shapeAsPathHook;
void SetShapeAsPathHook(lvShapeAsPathHook hook) { shapeAsPathHook = hook; }
lvShapeAsPathHook GetShapeAsPathHook(void) { return shapeAsPathHook; }

namespace {

// The draw style a shape is drawn with, made valid first: a fill style that a failed
// SetFillStyle left behind reads as FILLNONE from here on, for this shape and for GetFillStyle.
lvDrawStyle *ShapeStyle() {
    ClampDrawStyle();
    return GetDrawStyle();
}

// What a shape command reads after its fixed arguments.
struct ShapeArgs {
    uint32_t colour = 0;
    int options = 0;             // index of the options table, or 0
    int extra[2] = {0, 0};       // legacy numbers after the colour
    // One more than the position of the last number given, not a count: with the first skipped and
    // the second set it is 2, and extra[0] stays 0.
    int extraGiven = 0;
    lvDrawTags tags;
    lvStyleTags style;
};

// The stack height is tested first, so an index past the last argument is simply no table.
bool IsTable(lvState *L, int index) { return GetStackTop(L) >= index && GetValueType(L, index) == LV_TTABLE; }

// Reads [colour [, options | legacy numbers...]] from index on; the options table is
// only taken as the last argument.
void ReadTail(lvState *L, int index, ShapeArgs *a)
{
    // Three forms are told apart by where a table stands: options in place of the colour, options
    // after the colour, or plain numbers. The first two return early, so options and legacy
    // numbers never occur together.
    int top = GetStackTop(L);
    if (IsTable(L, index) && index == top) {
        a->options = index;
        return;
    }
    if (HasArg(L, index)) a->colour = ColourArg(L, index);
    if (IsTable(L, index + 1) && index + 1 == top) {
        a->options = index + 1;
        return;
    }
    for (int i = 0; i < 2 && index + 1 + i <= top; i++) {
        // A skipped number keeps its default of 0, so a box can be given a rotation without a
        // corner level.
        if (!HasArg(L, index + 1 + i)) continue;
        a->extra[i] = IntArg(L, index + 1 + i);
        a->extraGiven = i + 1;
    }
}

// The draw tags for a shape of width x height; a legacy rotation becomes the tags'
// rotation and matrix.
int ReadTags(lvState *L, ShapeArgs *a, int width, int height, int legacyRotation, int hasRotation, int flags = 0)
{
    if (int code = ParseDrawTags(L, a->options, width, height, width, height, 0, &a->tags, &a->style,
                                 DRAWTAGS_FROMTEMPLATE | flags))
        return code;
    if (hasRotation && !a->options) {
        // Whole turns are removed and the sign is kept: 450 becomes 90 and -450 becomes -90.
        double angle = std::fmod((double)legacyRotation, 360.0);
        a->tags.rotate = angle;
        MatrixFromScaleRotate(&a->tags.matrix, width, height, width, height, 1, 1, angle);
    }
    return 0;
}

int FieldInt(lvState *L, int index, const char *name, int fallback)
{
    // Index 0 stands for "no options table", which lets CmdLine ask for its arrowhead without
    // testing first.
    if (!index) return fallback;
    int v = fallback, present = 0;
    GetFieldInt(L, index, name, &v, &present);
    return present ? v : fallback;
}

int CmdBox(lvState *L)
{
    CheckArgCount(L, 4, 7, 0, 0);
    int v[4];
    if (int code = GeometryArgs(L, 1, 4, v)) return code;
    int x = v[0], y = v[1], w = v[2], h = v[3];
    ShapeArgs a;
    ReadTail(L, 5, &a);
    if (!RasterState.currentDisplay) return ERR_OUTPUTDEVICE;
    if (w <= 0 || h <= 0) return ERR_WRONGUSAGE;
    int corners[4] = {0, 0, 0, 0};
    if (a.options) {
        // roundlevel is the fallback for all four corners and a corner key overrides it:
        // roundlevel 50 with cornerb 0 gives 50, 0, 50, 50.
        int all = FieldInt(L, a.options, "roundlevel", 0);
        corners[0] = FieldInt(L, a.options, "cornera", all);
        corners[1] = FieldInt(L, a.options, "cornerb", all);
        corners[2] = FieldInt(L, a.options, "cornerc", all);
        corners[3] = FieldInt(L, a.options, "cornerd", all);
    } else if (a.extraGiven >= 1) {
        // The legacy form has one level for all corners; its second number is the rotation.
        std::fill(corners, corners + 4, a.extra[0]);
    }
    if (int code = ReadTags(L, &a, w, h, a.extra[1], a.extraGiven >= 2)) return code;
    if (shapeAsPathHook) {
        lvShapeAsPath s{};
        s.type = SHAPE_BOX, s.x = x, s.y = y, s.width = w, s.height = h;
        std::copy(corners, corners + 4, s.corners);
        // The tags are passed as pointers into this stack frame, so the hook can use them only
        // until it returns.
        s.colour = a.colour, s.tags = &a.tags, s.styleTags = &a.style;
        return shapeAsPathHook(L, &s);
    }
    return DrawBoxShape(L, ShapeStyle(), x, y, w, h, a.colour, corners, RasterState.paletteMode, &a.tags, &a.style,
                        0);
}

int CmdCircle(lvState *L)
{
    CheckArgCount(L, 3, 5, 0, 0);
    int v[3];
    if (int code = GeometryArgs(L, 1, 3, v)) return code;
    int x = v[0], y = v[1], r = v[2];
    ShapeArgs a;
    ReadTail(L, 4, &a);
    if (!RasterState.currentDisplay) return ERR_OUTPUTDEVICE;
    // A positive radius also keeps the size handed to the tags sensible: it is 2r + 1, the centre
    // pixel plus r on both sides, so 21 for a radius of 10.
    if (r <= 0) return ERR_WRONGUSAGE;
    // A circle does not turn: its rotation is ignored.
    if (int code = ReadTags(L, &a, 2 * r + 1, 2 * r + 1, 0, 0, DRAWTAGS_NOROTATE)) return code;
    if (shapeAsPathHook) {
        lvShapeAsPath s{};
        s.type = SHAPE_CIRCLE, s.x = x, s.y = y;
        s.radiusX = s.radiusY = r;
        s.colour = a.colour, s.tags = &a.tags, s.styleTags = &a.style;
        return shapeAsPathHook(L, &s);
    }
    return DrawEllipseShape(L, ShapeStyle(), SHAPE_CIRCLE, x, y, r, r, a.colour, RasterState.paletteMode, &a.tags,
                            &a.style, 0);
}

int CmdEllipse(lvState *L)
{
    CheckArgCount(L, 4, 6, 0, 0);
    int v[4];
    if (int code = GeometryArgs(L, 1, 4, v)) return code;
    int x = v[0], y = v[1], rx = v[2], ry = v[3];
    ShapeArgs a;
    ReadTail(L, 5, &a);
    if (!RasterState.currentDisplay) return ERR_OUTPUTDEVICE;
    if (rx <= 0 || ry <= 0) return ERR_WRONGUSAGE;
    // Here the first legacy number is the rotation, as an ellipse has no corner level before it.
    // Radii 10 and 5 give the tags a size of 21 x 11.
    if (int code = ReadTags(L, &a, 2 * rx + 1, 2 * ry + 1, a.extra[0], a.extraGiven >= 1)) return code;
    if (shapeAsPathHook) {
        lvShapeAsPath s{};
        s.type = SHAPE_ELLIPSE, s.x = x, s.y = y;
        s.radiusX = rx, s.radiusY = ry;
        s.colour = a.colour, s.tags = &a.tags, s.styleTags = &a.style;
        return shapeAsPathHook(L, &s);
    }
    return DrawEllipseShape(L, ShapeStyle(), SHAPE_ELLIPSE, x, y, rx, ry, a.colour, RasterState.paletteMode,
                            &a.tags, &a.style, 0);
}

int CmdArc(lvState *L)
{
    CheckArgCount(L, 6, 9, 0, 0);
    int v[6];
    if (int code = GeometryArgs(L, 1, 6, v)) return code;
    int x = v[0], y = v[1], rx = v[2], ry = v[3];
    int start = v[4], end = v[5];
    ShapeArgs a;
    ReadTail(L, 7, &a);
    if (!RasterState.currentDisplay) return ERR_OUTPUTDEVICE;
    if (rx <= 0 || ry <= 0) return ERR_WRONGUSAGE;
    // Clockwise unless the options or the first legacy number say otherwise; the second legacy
    // number is the rotation.
    int clockwise = a.options ? FieldInt(L, a.options, "clockwise", 1) : a.extraGiven >= 1 ? a.extra[0] : 1;
    if (int code = ReadTags(L, &a, 2 * rx + 1, 2 * ry + 1, a.extra[1], a.extraGiven >= 2)) return code;
    if (shapeAsPathHook) {
        // These checks belong to the path case alone, since DrawArcShape is not reached from here.
        // Equal angles succeed and add nothing to the path.
        if (start < 0 || end < 0) return ERR_WRONGUSAGE;
        if (start == end) return 0;
        lvShapeAsPath s{};
        s.type = SHAPE_ARC, s.x = x, s.y = y;
        s.radiusX = rx, s.radiusY = ry, s.start = start, s.end = end, s.clockwise = clockwise;
        s.colour = a.colour, s.tags = &a.tags, s.styleTags = &a.style;
        return shapeAsPathHook(L, &s);
    }
    return DrawArcShape(L, ShapeStyle(), x, y, rx, ry, start, end, a.colour, clockwise, RasterState.paletteMode,
                        &a.tags, &a.style, 0);
}

}  // namespace

// Reads x, y pairs from a flat table starting at item 0: exactly count of them, or up to the first
// nil x when count is 0. The result is a closed outline relative to its smallest x and y, with
// that corner and the size returned separately. The buffer needs room for one point more than is
// read.
int ReadPolygonVertices(lvState *L, int index, int count, double *points, int *pointCount, int *minX, int *minY,
                        int *width, int *height)
{
    if (!IsTable(L, index)) {
        SetErrorNumberArg(index);
        return ERR_TABEXPECTED;
    }
    const int top = GetStackTop(L);
    int n = 0;
    for (;; n++) {
        if (count > 0 && n >= count) break;
        // Without a count the table decides the length, so this bound keeps the points and the
        // closing one added later inside the buffer.
        if (count == 0 && n >= SHAPE_MAXPOINTS - 2) return ERR_INTERNAL;
        double v[2];
        for (int k = 0; k < 2; k++) {
            GetTableItemRaw(L, index, 2 * n + k);
            int type = GetValueType(L, -1);
            // Nil ends the list only in the place of an x. A missing y leaves half a point and
            // fails as a non-number below.
            if (count == 0 && k == 0 && type == LV_TNIL) {
                SetStackTop(L, top);
                goto done;
            }
            if (type != LV_TNUMBER) {
                SetStackTop(L, top);
                SetErrorStringArg("polygon");
                return ERR_NUMTABLEARG;
            }
            v[k] = ValueToNumber(L, -1);
            SetStackTop(L, top);
            // As for every placing number: NaN lies nowhere, and past the limit the
            // polygon's extent would overflow.
            if (!IsGeometryNumber(v[k])) return ERR_WRONGUSAGE;
        }
        points[2 * n] = v[0], points[2 * n + 1] = v[1];
    }
done:
    // An empty table arrives here with n = 0, and the closing test would then read before the
    // start of the array.
    if (n < 1) return ERR_WRONGUSAGE;
    // Closes the outline by repeating the first point, unless the last already equals it: three
    // corners of a triangle become four entries.
    if (points[2 * n - 2] != points[0] || points[2 * n - 1] != points[1]) {
        points[2 * n] = points[0], points[2 * n + 1] = points[1];
        n++;
    }
    double lx = points[0], ly = points[1];
    for (int i = 1; i < n; i++) lx = std::min(lx, points[2 * i]), ly = std::min(ly, points[2 * i + 1]);
    // The box is measured on rounded points, while the points are shifted by the exact minimum.
    // For x values 0.4 and 10.6 the left edge is 0, the right 11 and the width 12, and the stored
    // points are 0 and 10.2.
    int rlx = (int)std::lround(lx), rly = (int)std::lround(ly), hx = rlx, hy = rly;
    for (int i = 0; i < n; i++) {
        hx = std::max(hx, (int)std::lround(points[2 * i])), hy = std::max(hy, (int)std::lround(points[2 * i + 1]));
        points[2 * i] -= lx, points[2 * i + 1] -= ly;
    }
    *pointCount = n;
    *minX = rlx, *minY = rly;
    *width = hx - rlx + 1, *height = hy - rly + 1;
    return 0;
}

namespace {

int CmdPolygon(lvState *L)
{
    CheckArgCount(L, 4, 6, 0, 0);
    int v[2];
    if (int code = GeometryArgs(L, 1, 2, v)) return code;
    int x = v[0], y = v[1], count = IntArg(L, 4);
    ShapeArgs a;
    ReadTail(L, 5, &a);
    if (!RasterState.currentDisplay) return ERR_OUTPUTDEVICE;
    // Two points at least, so the count of 0 that means "until nil" is never passed on. The upper
    // limit leaves space for the closing point.
    if (count < 2 || count > SHAPE_MAXPOINTS - 2) return ERR_WRONGUSAGE;
    // A shared draw buffer, not owned here: it is not freed, and its contents last only until the
    // next user.
    double *points = GetDrawBuffer(2);
    if (!points) return ERR_MEM;
    int n, mx, my, w, h;
    if (int code = ReadPolygonVertices(L, 3, count, points, &n, &mx, &my, &w, &h)) return code;
    if (int code = ReadTags(L, &a, w, h, a.extra[0], a.extraGiven >= 1)) return code;
    if (shapeAsPathHook) {
        lvShapeAsPath s{};
        // The vertices are now relative to their own corner, so that corner moves into the
        // position: x 100 with a smallest vertex of 20 puts the shape at 120.
        s.type = SHAPE_POLYGON, s.x = x + mx, s.y = y + my, s.width = w, s.height = h;
        s.points = points, s.count = n;
        s.colour = a.colour, s.tags = &a.tags, s.styleTags = &a.style;
        return shapeAsPathHook(L, &s);
    }
    return DrawPolygonShape(L, ShapeStyle(), SHAPE_POLYGON, x + mx, y + my, w, h, points, n, a.colour,
                            RasterState.paletteMode, &a.tags, &a.style, 0);
}

int CmdLine(lvState *L)
{
    CheckArgCount(L, 4, 7, 0, 0);
    int v[4];
    if (int code = GeometryArgs(L, 1, 4, v)) return code;
    int x1 = v[0], y1 = v[1], x2 = v[2], y2 = v[3];
    ShapeArgs a;
    ReadTail(L, 5, &a);
    if (!RasterState.currentDisplay) return ERR_OUTPUTDEVICE;
    int thickness = a.options ? FieldInt(L, a.options, "thickness", 1) : a.extraGiven >= 1 ? a.extra[0] : 1;
    // No legacy number exists for this, so without options there is no arrowhead.
    int arrowhead = FieldInt(L, a.options, "arrowhead", ARROWHEAD_NONE);
    // Both end points count: a line from x 10 to x 20 is 11 wide, and a vertical one is 1 wide.
    int w = std::abs(x2 - x1) + 1, h = std::abs(y2 - y1) + 1;
    if (int code = ReadTags(L, &a, w, h, a.extra[1], a.extraGiven >= 2)) return code;
    return DrawThickLine(L, ShapeStyle(), x1, y1, x2, y2, a.colour, thickness, arrowhead, RasterState.paletteMode,
                         &a.tags, &a.style, 0);
}

int CmdPlot(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    int v[2];
    // Tells a number past the limit from an invalid one. The first is no error for a plot, but a
    // missing display is still reported.
    bool beyond = false;
    // A point past the limit lies outside every output: nothing is plotted.
    if (int code = GeometryArgs(L, 1, 2, v, &beyond))
        return !beyond ? code : RasterState.currentDisplay ? 0 : ERR_OUTPUTDEVICE;
    int x = v[0], y = v[1];
    uint32_t colour = HasArg(L, 3) ? ColourArg(L, 3) : 0;
    return PlotOutputPixel(L, x, y, colour);
}

int CmdReadPixel(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int v[2];
    // A place past the drawing range lies outside every output; NaN is no place (1055).
    bool beyond = false;
    // The code GeometryArgs returns is replaced, so a script sees a range error for a far point
    // and a usage error for the rest.
    if (GeometryArgs(L, 1, 2, v, &beyond)) return beyond ? ERR_PIXELRANGE : ERR_WRONGUSAGE;
    int x = v[0], y = v[1];
    uint32_t value = 0;
    if (int code = ReadOutputPixel(L, x, y, &value)) return code;
    PushNumber(L, value);
    return 1;
}

// The null pair ends the list; RegisterCommandTable is given no length.
const lvCommandEntry DrawCommands[] = {
    {"Box", CmdBox},         {"Circle", CmdCircle},   {"Ellipse", CmdEllipse}, {"Arc", CmdArc},
    {"Polygon", CmdPolygon}, {"Line", CmdLine},       {"Plot", CmdPlot},       {"ReadPixel", CmdReadPixel},
    {nullptr, nullptr},
};

const lvConstantEntry DrawConstants[] = {
    {"BOX", nullptr, 14},           {"LINE", nullptr, 17},          {"CIRCLE", nullptr, 15},
    {"PLOT", nullptr, 18},          {"ELLIPSE", nullptr, 16},       {"POLYGON", nullptr, 27},
    {"ARC", nullptr, 31},           {"ARROWHEAD_NONE", nullptr, 0}, {"ARROWHEAD_SINGLE", nullptr, 1},
    {"ARROWHEAD_DOUBLE", nullptr, 2}, {nullptr, nullptr, 0},
};

}  // namespace

int OpenDrawLibrary(lvState *L)
{
    // The buffers come first, as CmdPolygon works in one of them; if they cannot be had, no
    // command is registered.
    if (int code = AllocDrawBuffers()) return code;
    return RegisterCommandTable(L, DrawCommands, "draw");
}

const lvConstantEntry *GetDrawConstants(void) { return DrawConstants; }

// Counterpart of the allocation in OpenDrawLibrary.
void CloseDrawLibrary(lvState *, int) { FreeDrawBuffers(); }

// vectorshape.cpp - the shape route of the vector engine: arcs and rounded
// boxes as cubic outlines, stroked with FreeType's stroker when outlined,
// transformed, and rendered by FreeType as 256-level coverage.
//
// Depends on: images/lvvectorshape.h, images/lvshape.h, images/lvfreetype.h,
// runtime/libtable.h (the shut-down step).
// Limits: script thread only.
#include "images/lvvectorshape.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>
#include <vector>

#include "base/lverrors.h"
#include "images/lvfreetype.h"
#include "images/lvshape.h"
#include "raster/lvplanes.h"
#include "runtime/libtable.h"

// ---- The run's FreeType library --------------------------------------------------------

static FT_Library shapeLibrary;

// Null when FreeType cannot be opened or started: the shape's command answers its error.
FT_LibraryRec_ *GetFreeTypeLibrary(void) {
    if (!shapeLibrary && (!OpenFreeType() || freeType.FT_Init_FreeType(&shapeLibrary) != 0)) shapeLibrary = nullptr;
    return shapeLibrary;
}

void FreeFreeTypeLibrary(void) {
    if (shapeLibrary) freeType.FT_Done_FreeType(shapeLibrary);
    shapeLibrary = nullptr;
}

static lvLibraryCloseFunction closeFontsBefore;
static void CloseFontsAndShapes(lvState *L, int full) {
    if (closeFontsBefore) closeFontsBefore(L, full);
    FreeFreeTypeLibrary();
}
void InstallVectorShapeCloseStep(void) {
    lvLibraryCloseFunction previous = SetLibraryCloseStep("fonts", CloseFontsAndShapes);
    if (previous != CloseFontsAndShapes) closeFontsBefore = previous;
}

// ---- Outline builder ----------------------------------------------------------------------

struct lvOutlineBuilder {
    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<short> contours;
    double curX = 0, curY = 0;
    bool open = false;
};

lvOutlineBuilder *NewOutlineBuilder(void) { return new (std::nothrow) lvOutlineBuilder; }
void FreeOutlineBuilder(lvOutlineBuilder *b) { delete b; }

namespace {

FT_Pos To26(double v) {
    return static_cast<FT_Pos>(std::trunc(std::clamp(v, -1e7, 1e7) * 64.0));
}

void Point(lvOutlineBuilder *b, double x, double y, char tag) {
    b->points.push_back({To26(x), To26(y)});
    b->tags.push_back(tag);
}

void EndContour(lvOutlineBuilder *b) {
    if (!b->open) return;
    size_t start = b->contours.empty() ? 0 : size_t(b->contours.back()) + 1;
    // A closed contour needs no repeat of its first point.
    if (b->points.size() > start + 1 && b->tags.back() == FT_CURVE_TAG_ON &&
        b->points.back().x == b->points[start].x && b->points.back().y == b->points[start].y) {
        b->points.pop_back();
        b->tags.pop_back();
    }
    b->contours.push_back(static_cast<short>(b->points.size() - 1));
    b->open = false;
}

void BeginSubPath(lvOutlineBuilder *b, double x, double y) {
    EndContour(b);
    Point(b, x, y, FT_CURVE_TAG_ON);
    b->curX = x, b->curY = y;
    b->open = true;
}

void LineTo(lvOutlineBuilder *b, double x, double y) {
    if (!b->open) {
        BeginSubPath(b, x, y);
        return;
    }
    Point(b, x, y, FT_CURVE_TAG_ON);
    b->curX = x, b->curY = y;
}

void CubicTo(lvOutlineBuilder *b, double x1, double y1, double x2, double y2, double x3, double y3) {
    Point(b, x1, y1, FT_CURVE_TAG_CUBIC);
    Point(b, x2, y2, FT_CURVE_TAG_CUBIC);
    Point(b, x3, y3, FT_CURVE_TAG_ON);
    b->curX = x3, b->curY = y3;
}

void Apply(const lvMatrix2D *m, double xc, double yc, double *x, double *y) {
    if (!m) return;
    double dx = *x - xc, dy = *y - yc;
    *x = xc + m->sx * dx + m->ry * dy;
    *y = yc + m->rx * dx + m->sy * dy;
}

}  // namespace

namespace {

// A sweep of more than two turns keeps its direction and its place within the
// turn, and draws between one and two turns: each turn beyond adds nothing to see.
// fmod keeps this constant in time where stepping by whole turns would stop
// changing an angle of 1e18.
double LimitSweep(double sweep, double turn) {
    if (std::fabs(sweep) <= 2 * turn) return sweep;
    double rest = std::fmod(std::fabs(sweep), turn);
    return std::copysign(rest == 0 ? 2 * turn : turn + rest, sweep);
}

}  // namespace

void AddArcSegments(lvOutlineBuilder *b, double xc, double yc, double rx, double ry, double a0, double a1, int forward,
                    const lvMatrix2D *matrix, double maxSpan) {
    if (!std::isfinite(a0) || !std::isfinite(a1) || !(maxSpan > 0)) return;
    if (std::fabs(a1 - a0) > 4 * M_PI) a1 = a0 + LimitSweep(a1 - a0, 2 * M_PI);
    if (std::fabs(a1 - a0) > maxSpan) {
        double mid = (a0 + a1) / 2;
        if (forward) {
            AddArcSegments(b, xc, yc, rx, ry, a0, mid, 1, matrix, maxSpan);
            AddArcSegments(b, xc, yc, rx, ry, mid, a1, 1, matrix, maxSpan);
        } else {
            AddArcSegments(b, xc, yc, rx, ry, mid, a1, 0, matrix, maxSpan);
            AddArcSegments(b, xc, yc, rx, ry, a0, mid, 0, matrix, maxSpan);
        }
        return;
    }
    if (a0 == a1) return;
    double t = forward ? a0 : a1, delta = forward ? a1 - a0 : a0 - a1;
    double k = 4.0 / 3.0 * std::tan(delta / 4);
    double p0x = xc + rx * std::cos(t), p0y = yc + ry * std::sin(t);
    double p3x = xc + rx * std::cos(t + delta), p3y = yc + ry * std::sin(t + delta);
    double p1x = p0x + k * (-rx * std::sin(t)), p1y = p0y + k * (ry * std::cos(t));
    double p2x = p3x - k * (-rx * std::sin(t + delta)), p2y = p3y - k * (ry * std::cos(t + delta));
    Apply(matrix, xc, yc, &p1x, &p1y);
    Apply(matrix, xc, yc, &p2x, &p2y);
    Apply(matrix, xc, yc, &p3x, &p3y);
    CubicTo(b, p1x, p1y, p2x, p2y, p3x, p3y);
}

void AddEllipseArc(int clockwise, lvOutlineBuilder *b, double xc, double yc, double rx, double ry, double start,
                   double end, int noPie, const lvMatrix2D *matrix, int beginSubPath, double maxSpan) {
    if (!std::isfinite(start) || !std::isfinite(end)) return;
    bool full = start == 0 && end == 360;
    // In degrees, where fmod is exact: the start within one turn, and the sweep that
    // brings an end behind the start round to it (clockwise) or an end ahead of it
    // back (anticlockwise); other sweeps keep their length up to two turns.
    double sweep = end - start;
    double within = std::fmod(std::fmod(end, 360.0) - std::fmod(start, 360.0), 360.0);
    if (clockwise && start > end) sweep = within < 0 ? within + 360 : within;
    else if (!clockwise && start < end) sweep = within > 0 ? within - 360 : within;
    else if (!(std::fabs(sweep) <= 720)) {
        double rest = within < 0 ? within + 360 : within;  // the end's place, clockwise from the start
        if (sweep < 0 && rest != 0) rest -= 360;
        sweep = std::copysign(rest == 0 ? 720 : 360 + std::fabs(rest), sweep);
    }
    start = std::fmod(start, 360.0) * 0.017453292519943295;
    end = start + sweep * 0.017453292519943295;
    double sx = xc + rx * std::cos(start), sy = yc + ry * std::sin(start);
    Apply(matrix, xc, yc, &sx, &sy);
    bool pie = !noPie && !full;
    double fx = pie ? xc : sx, fy = pie ? yc : sy;
    if (beginSubPath) BeginSubPath(b, fx, fy);
    if (fx != sx || fy != sy || !beginSubPath) LineTo(b, sx, sy);
    AddArcSegments(b, xc, yc, rx, ry, start, end, 1, matrix, maxSpan);
    if (pie) LineTo(b, xc, yc);
}

void OutlineBeginSubPath(lvOutlineBuilder *b, double x, double y) { BeginSubPath(b, x, y); }
void OutlineLineTo(lvOutlineBuilder *b, double x, double y) { LineTo(b, x, y); }
void OutlineConicTo(lvOutlineBuilder *b, double cx, double cy, double x, double y) {
    Point(b, cx, cy, FT_CURVE_TAG_CONIC);
    Point(b, x, y, FT_CURVE_TAG_ON);
    b->curX = x, b->curY = y;
}
void OutlineCubicTo(lvOutlineBuilder *b, double x1, double y1, double x2, double y2, double x3, double y3) {
    CubicTo(b, x1, y1, x2, y2, x3, y3);
}
void OutlineEndContour(lvOutlineBuilder *b) { EndContour(b); }
int OutlineIsOpen(const lvOutlineBuilder *b) { return b->open ? 1 : 0; }
void OutlineCurrentPoint(const lvOutlineBuilder *b, double *x, double *y) { *x = b->curX, *y = b->curY; }
size_t OutlinePointCount(const lvOutlineBuilder *b) { return b->points.size(); }

void AddRoundedBox(int a, int bc, int c, int d, lvOutlineBuilder *b, double x1, double y1, double x2, double y2) {
    double w = std::trunc(x2 - x1), h = std::trunc(y2 - y1);
    auto radius = [&](int v) {
        if (v <= 0 || w <= 0 || h <= 0) return 0.0;
        return std::clamp(v, 1, 100) / 100.0 * std::min(w, h) * 0.5;
    };
    double ra = radius(a), rb = radius(bc), rc = radius(c), rd = radius(d);
    BeginSubPath(b, x1 + ra, y1);
    if (ra > 0) AddArcSegments(b, x1 + ra, y1 + ra, ra, ra, 1.5 * M_PI, M_PI, 1, nullptr);
    LineTo(b, x1, y2 - rb);
    if (rb > 0) AddArcSegments(b, x1 + rb, y2 - rb, rb, rb, M_PI, 0.5 * M_PI, 1, nullptr);
    LineTo(b, x2 - rc, y2);
    if (rc > 0) AddArcSegments(b, x2 - rc, y2 - rc, rc, rc, 0.5 * M_PI, 0, 1, nullptr);
    LineTo(b, x2, y1 + rd);
    if (rd > 0) AddArcSegments(b, x2 - rd, y1 + rd, rd, rd, 2 * M_PI, 1.5 * M_PI, 1, nullptr);
    LineTo(b, x1 + ra, y1);
    EndContour(b);
}

void SetVectorShapeFromJob(lvVectorShape *v, const lvShapeJob *job) {
    *v = lvVectorShape{};
    v->type = job->type;
    v->radiusX = job->radiusX ? job->radiusX : job->width / 2;
    v->radiusY = job->radiusY ? job->radiusY : job->height / 2;
    v->startAngle = job->type == SHAPE_ARC ? job->startAngle : 0;
    v->endAngle = job->type == SHAPE_ARC ? job->endAngle : 360;
    v->clockwise = job->type == SHAPE_ARC ? job->clockwise : 1;
    v->width = job->width, v->height = job->height;
    v->matrix = job->transform.matrix;
    v->corners[0] = job->cornerA, v->corners[1] = job->cornerB;
    v->corners[2] = job->cornerC, v->corners[3] = job->cornerD;
    v->filled = job->fillStyle != FILLNONE;
    v->lineWidth = std::max(1, job->style.lineWidth);
}

namespace {

// The shape's contour into the builder, in the shape's own frame (its box from 0).
void BuildContour(const lvVectorShape *s, lvOutlineBuilder *b, bool whole) {
    double d = s->borderGrowth;
    if (s->type == SHAPE_BOX) {
        AddRoundedBox(s->corners[0], s->corners[1], s->corners[2], s->corners[3], b, -d, -d, s->width + d,
                      s->height + d);
        return;
    }
    // An ellipse of radius r covers 2 r + 1 pixels: centre on the middle pixel's centre.
    double rx = s->radiusX + 0.5 + d, ry = s->radiusY + 0.5 + d;
    double xc = s->radiusX + 0.5, yc = s->radiusY + 0.5;
    int start = whole ? 0 : s->startAngle, end = whole ? 360 : s->endAngle;
    int clockwise = whole ? 1 : s->clockwise;
    if (!whole && start == end) return;
    // Arcs run clockwise from the smaller angle: swap ends and direction when asked.
    if (!clockwise) std::swap(start, end), clockwise = 1;
    if (end - start >= 360 || (start % 360 == 0 && end % 360 == 0 && end != start)) start = 0, end = 360;
    AddEllipseArc(clockwise, b, xc, yc, rx, ry, start, end, 0, nullptr, 1);
    EndContour(b);
}

int ToOutlineImpl(lvOutlineBuilder *b, FT_Outline *outline) {
    FT_Library lib = GetFreeTypeLibrary();
    if (!lib || b->points.empty() || b->points.size() > 32767) return ERR_MEM;
    if (freeType.FT_Outline_New(lib, static_cast<FT_UInt>(b->points.size()), static_cast<FT_Int>(b->contours.size()), outline))
        return ERR_MEM;
    std::copy(b->points.begin(), b->points.end(), outline->points);
    std::copy(b->tags.begin(), b->tags.end(), outline->tags);
    std::copy(b->contours.begin(), b->contours.end(), outline->contours);
    return 0;
}

void TransformOutline(FT_Outline *o, const lvMatrix2D &m) {
    if (m.sx == 1 && m.sy == 1 && m.rx == 0 && m.ry == 0) return;
    FT_Matrix f;
    f.xx = static_cast<FT_Fixed>(m.sx * 65536), f.xy = static_cast<FT_Fixed>(m.ry * 65536);
    f.yx = static_cast<FT_Fixed>(m.rx * 65536), f.yy = static_cast<FT_Fixed>(m.sy * 65536);
    freeType.FT_Outline_Transform(o, &f);
}

int BuildShapeOutlineFt(const lvVectorShape *s, FT_Outline *out, bool whole) {
    lvOutlineBuilder b;
    BuildContour(s, &b, whole);
    if (b.points.empty()) return ERR_MEM;
    int rc = ToOutlineImpl(&b, out);
    if (rc) return rc;
    if (s->filled) {
        TransformOutline(out, s->matrix);
        return 0;
    }
    TransformOutline(out, s->matrix);
    FT_Stroker stroker;
    FT_Library lib = GetFreeTypeLibrary();
    if (freeType.FT_Stroker_New(lib, &stroker)) {
        freeType.FT_Outline_Done(lib, out);
        return ERR_MEM;
    }
    // The stroke reaches as far as the outline's points may lie (10^7 pixels), no further.
    const int width = std::min(s->lineWidth, 20000000);
    const FT_Fixed radius = FT_Fixed(width) * 32;
    freeType.FT_Stroker_Set(stroker, radius, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    // A stroke reaching the middle of a whole (convex) shape from every side covers its
    // inside, where the stroker's inner border, turned inside out, would cut a hole as
    // wide as the stroke passes the middle: only the outer border is kept. Under a
    // transform the inside is taken at its widest, so that only a stroke that surely
    // covers it loses its inner border.
    const bool closed = s->type != SHAPE_ARC || whole || (s->endAngle - s->startAngle) % 360 == 0;
    const double inside = s->type == SHAPE_BOX ? std::min(s->width, s->height) / 2.0 + s->borderGrowth
                                               : std::min(s->radiusX, s->radiusY) + 0.5 + s->borderGrowth;
    const lvMatrix2D &m = s->matrix;
    const double stretch = (std::hypot(m.sx + m.sy, m.rx - m.ry) + std::hypot(m.sx - m.sy, m.rx + m.ry)) / 2;
    const bool covered = closed && width / 2.0 >= inside * stretch;
    const FT_StrokerBorder outer = covered ? freeType.FT_Outline_GetOutsideBorder(out) : FT_STROKER_BORDER_LEFT;
    FT_UInt np = 0, nc = 0;
    bool ok = freeType.FT_Stroker_ParseOutline(stroker, out, 0) == 0 &&
              (covered ? freeType.FT_Stroker_GetBorderCounts(stroker, outer, &np, &nc)
                       : freeType.FT_Stroker_GetCounts(stroker, &np, &nc)) == 0;
    freeType.FT_Outline_Done(lib, out);
    if (!ok || freeType.FT_Outline_New(lib, np, static_cast<FT_Int>(nc), out)) {
        freeType.FT_Stroker_Done(stroker);
        return ERR_MEM;
    }
    out->n_points = 0, out->n_contours = 0;
    if (covered) freeType.FT_Stroker_ExportBorder(stroker, outer, out);
    else freeType.FT_Stroker_Export(stroker, out);
    freeType.FT_Stroker_Done(stroker);
    return 0;
}

}  // namespace

int OutlineBuilderToFt(lvOutlineBuilder *b, FT_Outline_ *outline) {
    EndContour(b);
    return ToOutlineImpl(b, outline);
}

int ShapeToOutline(const lvVectorShape *shape, FT_Outline *outline) { return BuildShapeOutlineFt(shape, outline, false); }

// ---- Outlines far larger than their bitmap ----------------------------------------------

namespace {

// Contours of an outline flattened near the clip rectangle, in 26.6 units.
struct FlatOutline {
    double x0, y0, x1, y1;  // the clip rectangle
    std::vector<std::vector<double>> contours;  // x, y pairs
    double curX = 0, curY = 0;
};

constexpr double kFlatTolerance = 1.0;  // 1/64 pixel
constexpr int kFlatDepth = 40;

void AddFlatPoint(FlatOutline &f, double x, double y) {
    f.contours.back().push_back(x), f.contours.back().push_back(y);
    f.curX = x, f.curY = y;
}

// A cubic whose control points all lie off the rectangle stays off it, and so does its
// chord: only the parts near the rectangle are split until flat.
void AddFlatCubic(FlatOutline &f, double ax, double ay, double bx, double by, double cx, double cy, double dx,
                  double dy, int depth) {
    const double minX = std::min({ax, bx, cx, dx}), maxX = std::max({ax, bx, cx, dx});
    const double minY = std::min({ay, by, cy, dy}), maxY = std::max({ay, by, cy, dy});
    const bool off = maxX < f.x0 || minX > f.x1 || maxY < f.y0 || minY > f.y1;
    const double e = std::max({std::fabs(bx - (2 * ax + dx) / 3), std::fabs(by - (2 * ay + dy) / 3),
                               std::fabs(cx - (ax + 2 * dx) / 3), std::fabs(cy - (ay + 2 * dy) / 3)});
    if (off || e <= kFlatTolerance || depth >= kFlatDepth) {
        AddFlatPoint(f, dx, dy);
        return;
    }
    const double abx = (ax + bx) / 2, aby = (ay + by) / 2, bcx = (bx + cx) / 2, bcy = (by + cy) / 2;
    const double cdx = (cx + dx) / 2, cdy = (cy + dy) / 2, abcx = (abx + bcx) / 2, abcy = (aby + bcy) / 2;
    const double bcdx = (bcx + cdx) / 2, bcdy = (bcy + cdy) / 2, mx = (abcx + bcdx) / 2, my = (abcy + bcdy) / 2;
    AddFlatCubic(f, ax, ay, abx, aby, abcx, abcy, mx, my, depth + 1);
    AddFlatCubic(f, mx, my, bcdx, bcdy, cdx, cdy, dx, dy, depth + 1);
}

int FlatMoveTo(const FT_Vector *to, void *user) {
    FlatOutline &f = *static_cast<FlatOutline *>(user);
    f.contours.emplace_back();
    AddFlatPoint(f, double(to->x), double(to->y));
    return 0;
}
int FlatLineTo(const FT_Vector *to, void *user) {
    AddFlatPoint(*static_cast<FlatOutline *>(user), double(to->x), double(to->y));
    return 0;
}
int FlatConicTo(const FT_Vector *c, const FT_Vector *to, void *user) {
    FlatOutline &f = *static_cast<FlatOutline *>(user);
    const double ax = f.curX, ay = f.curY, dx = double(to->x), dy = double(to->y);
    AddFlatCubic(f, ax, ay, ax + 2.0 / 3 * (c->x - ax), ay + 2.0 / 3 * (c->y - ay), dx + 2.0 / 3 * (c->x - dx),
                 dy + 2.0 / 3 * (c->y - dy), dx, dy, 0);
    return 0;
}
int FlatCubicTo(const FT_Vector *c1, const FT_Vector *c2, const FT_Vector *to, void *user) {
    FlatOutline &f = *static_cast<FlatOutline *>(user);
    AddFlatCubic(f, f.curX, f.curY, double(c1->x), double(c1->y), double(c2->x), double(c2->y), double(to->x),
                 double(to->y), 0);
    return 0;
}

// One closed polygon cut to one side of the rectangle (Sutherland-Hodgman): the winding
// of every point inside stays, so either fill rule covers the same pixels there.
void CutToSide(std::vector<double> &poly, int axis, double edge, bool keepAbove) {
    std::vector<double> out;
    const size_t n = poly.size() / 2;
    out.reserve(poly.size() + 8);
    auto inside = [&](size_t i) { return keepAbove ? poly[2 * i + axis] >= edge : poly[2 * i + axis] <= edge; };
    for (size_t i = 0; i < n; i++) {
        const size_t j = (i + 1) % n;
        const bool a = inside(i), b = inside(j);
        if (a) out.push_back(poly[2 * i]), out.push_back(poly[2 * i + 1]);
        if (a != b) {
            const double t = (edge - poly[2 * i + axis]) / (poly[2 * j + axis] - poly[2 * i + axis]);
            const double other = poly[2 * i + 1 - axis] + t * (poly[2 * j + 1 - axis] - poly[2 * i + 1 - axis]);
            out.push_back(axis ? other : edge), out.push_back(axis ? edge : other);
        }
    }
    poly.swap(out);
}

}  // namespace

int GetOutlineBitmap(FT_Library lib, FT_Outline *outline, FT_Bitmap *bitmap) {
    // FreeType's rasteriser draws nothing, or bands, for an outline some 15,000 pixels
    // across (radius 15,033 and up); one reaching far past the bitmap is cut first to
    // the bitmap and a margin, in which its coverage stays what it was.
    FT_BBox box;
    freeType.FT_Outline_Get_CBox(outline, &box);
    const FT_Pos reach = FT_Pos(kOutlineClipReach) * 64;
    const FT_Pos w = FT_Pos(bitmap->width) * 64, h = FT_Pos(bitmap->rows) * 64;
    if (box.xMin >= -reach && box.yMin >= -reach && box.xMax <= w + reach && box.yMax <= h + reach)
        return freeType.FT_Outline_Get_Bitmap(lib, outline, bitmap);
    FlatOutline f;
    f.x0 = -128, f.y0 = -128, f.x1 = double(w) + 128, f.y1 = double(h) + 128;
    FT_Outline_Funcs funcs{FlatMoveTo, FlatLineTo, FlatConicTo, FlatCubicTo, 0, 0};
    try {
        if (freeType.FT_Outline_Decompose(outline, &funcs, &f)) return FT_Err_Invalid_Outline;
        size_t points = 0, contours = 0;
        for (std::vector<double> &c : f.contours) {
            CutToSide(c, 0, f.x0, true);
            CutToSide(c, 0, f.x1, false);
            CutToSide(c, 1, f.y0, true);
            CutToSide(c, 1, f.y1, false);
            if (c.size() >= 6) points += c.size() / 2, contours++;
        }
        if (!contours) return 0;
        if (points > 32767) return FT_Err_Out_Of_Memory;
        FT_Outline cut;
        if (freeType.FT_Outline_New(lib, FT_UInt(points), FT_Int(contours), &cut)) return FT_Err_Out_Of_Memory;
        cut.flags = outline->flags | FT_OUTLINE_OWNER;
        int at = 0, k = 0;
        for (const std::vector<double> &c : f.contours) {
            if (c.size() < 6) continue;
            for (size_t i = 0; i < c.size(); i += 2, at++) {
                cut.points[at].x = FT_Pos(std::lround(c[i])), cut.points[at].y = FT_Pos(std::lround(c[i + 1]));
                cut.tags[at] = FT_CURVE_TAG_ON;
            }
            cut.contours[k++] = static_cast<std::remove_reference_t<decltype(cut.contours[0])>>(at - 1);
        }
        FT_Error e = freeType.FT_Outline_Get_Bitmap(lib, &cut, bitmap);
        freeType.FT_Outline_Done(lib, &cut);
        return e;
    } catch (...) {
        return FT_Err_Out_Of_Memory;
    }
}

int RenderShapeOutline(lvVectorShape *s, uint8_t *pixels, int rowBytes, int width, int height) {
    FT_Library lib = GetFreeTypeLibrary();
    if (!lib) return ERR_MEM;
    FT_Outline outline;
    int rc = ShapeToOutline(s, &outline);
    if (rc) return rc;
    // Arcs are placed in the frame of their whole ellipse.
    FT_BBox box;
    bool arc = s->type == SHAPE_ARC && !(s->startAngle % 360 == 0 && s->endAngle % 360 == 0);
    const bool identity = s->matrix.sx == 1 && s->matrix.sy == 1 && s->matrix.rx == 0 && s->matrix.ry == 0;
    // A stroke given room is placed by the shape it strokes, that room in from the plane's
    // edges: centred where the filled shape lies, however far it reaches.
    const FT_Pos room = s->filled ? 0 : FT_Pos(std::max(s->strokeRoom, 0)) * 64;
    if (room && !identity) {
        lvVectorShape frame = *s;
        frame.filled = 1;
        FT_Outline contour;
        if (BuildShapeOutlineFt(&frame, &contour, arc)) {
            freeType.FT_Outline_Done(lib, &outline);
            return ERR_MEM;
        }
        freeType.FT_Outline_Get_CBox(&contour, &box);
        freeType.FT_Outline_Done(lib, &contour);
        box.xMin -= room, box.yMin -= room;
    } else if (arc) {
        FT_Outline whole;
        if (BuildShapeOutlineFt(s, &whole, true)) {
            freeType.FT_Outline_Done(lib, &outline);
            return ERR_MEM;
        }
        freeType.FT_Outline_Get_CBox(&whole, &box);
        freeType.FT_Outline_Done(lib, &whole);
    } else {
        freeType.FT_Outline_Get_CBox(&outline, &box);
    }
    // Untransformed shapes keep their own frame: the box from 0 (or -d).
    bool plain = identity && (s->filled || room);
    const FT_Pos own = -FT_Pos(s->borderGrowth) * 64 - room;
    FT_Pos minX = plain ? own : box.xMin, minY = plain ? own : box.yMin;
    freeType.FT_Outline_Translate(&outline, -minX + FT_Pos(s->offsetX) * 64, -minY + FT_Pos(s->offsetY) * 64);
    if (!pixels) {
        freeType.FT_Outline_Get_CBox(&outline, &box);
        s->outWidth = static_cast<int>((box.xMax + 63) / 64 - box.xMin / 64);
        s->outHeight = static_cast<int>((box.yMax + 63) / 64 - box.yMin / 64);
        freeType.FT_Outline_Done(lib, &outline);
        return 0;
    }
    FT_Bitmap bitmap;
    freeType.FT_Bitmap_Init(&bitmap);
    bitmap.rows = static_cast<unsigned>(height);
    bitmap.width = static_cast<unsigned>(width);
    bitmap.pitch = -rowBytes;  // the plane's first row holds the smallest y
    bitmap.buffer = pixels;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    bitmap.num_grays = 256;
    FT_Error e = GetOutlineBitmap(lib, &outline, &bitmap);
    freeType.FT_Outline_Done(lib, &outline);
    return e ? ERR_MEM : 0;
}

int RenderVectorShape(lvVectorShape *shape, lvBitMapHandle *plane) {
    if (!plane) return RenderShapeOutline(shape, nullptr, 0, 0, 0);
    uint8_t *p;
    int row;
    uintptr_t t = GetPlanePixels(plane, &p, &row, 1);
    if (!t) return ERR_LOCKBMAP;
    int rc = RenderShapeOutline(shape, p, row, plane->width, plane->height);
    ReleasePlanePixels(t);
    return rc;
}

int MeasureShape(const lvShapeJob *job, int *outWidth, int *outHeight, int filled, int borderGrowth) {
    lvVectorShape v;
    SetVectorShapeFromJob(&v, job);
    v.filled = filled;
    v.borderGrowth = borderGrowth;
    if (v.type == SHAPE_ARC) v.startAngle = 0, v.endAngle = 360;  // measured as the whole ellipse
    int rc = RenderShapeOutline(&v, nullptr, 0, 0, 0);
    *outWidth = std::max(1, v.outWidth);
    *outHeight = std::max(1, v.outHeight);
    return rc;
}

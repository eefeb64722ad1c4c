// pathdraw.cpp - drawing a vector path: its boxes measured by the engine, its
// fill, border and shadow coverage drawn by the engine into the shape engine's
// planes, and composed and put on the output by the shape engine. Also the
// draw library's shapes drawn as paths (ForcePathUse).
//
// Depends on: text/lvvectorpath.h, images/lvdraw.h (the shape engine),
// raster/lvbitmap.h.
// Limits: script thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <strings.h>

#include "base/lverrors.h"
#include "images/lvdraw.h"
#include "platform/lvplatform.h"
#include "raster/lvbitmap.h"
#include "raster/lvraster.h"
#include "raster/lvrect.h"
#include "runtime/errors.h"
#include "text/lvtextlib.h"
#include "text/lvvectorpath.h"

namespace {

// State shared by the two hooks that the shape engine calls back. The caller fills it through the
// fill box, then Geometry sets the outline box and borderWidth, and Coverage reads them, so
// Geometry has to run first.
struct PathDraw {
    const uint8_t *buffer;
    const lvVectorEngine *engine;
    lvVectorStyle style;
    // Held in the order sx, rx, ry, sy; 1, 0, 0, 1 is the identity.
    double matrix[4];
    int filled, lineWidth;
    int fx, fy, fw, fh;          // the fill box in path pixels
    int ox, oy, ow, oh;          // the box of the border outline (the fill box without one)
    // Set when the fill box has no width or no height in pixels. Geometry then keeps the outline
    // box equal to the fill box and Coverage draws nothing.
    int degenerate;
    int specialX, specialY;      // special coordinates: the box itself is placed
    int borderWidth;
};

bool BoxToPixels(const double e[4], int *x, int *y, int *w, int *h, int *degenerate)
{
    // Checked before the casts below, as converting a NaN or an out-of-range double to int is
    // undefined.
    for (int i = 0; i < 4; i++)
        if (!std::isfinite(e[i]) || std::fabs(e[i]) > kPathCoordinateLimit) return false;
    double x1 = std::floor(e[0]), y1 = std::floor(e[1]), x2 = std::ceil(e[2]), y2 = std::ceil(e[3]);
    *x = (int)x1, *y = (int)y1, *w = (int)(x2 - x1), *h = (int)(y2 - y1);
    // A box from y 5 to y 5 has height 0. It is widened to 1 so that later sizes stay positive,
    // and the flag records that there is nothing to draw.
    if (*w <= 0 || *h <= 0) {
        *degenerate = 1;
        *w = std::max(*w, 1), *h = std::max(*h, 1);
    }
    return true;
}

// Measures through the engine with d's style and matrix. The fill mode and line width are
// parameters because Geometry measures a second time, as an unfilled stroke of borderWidth.
void Extents(const PathDraw *d, int filled, int lineWidth, double out[4])
{
    lvPathExtentsRequest r{};
    r.buffer = d->buffer;
    r.style = &d->style;
    r.filled = filled;
    r.lineWidth = lineWidth;
    r.matrix = d->matrix;
    d->engine->GetPathExtents(&r);
    out[0] = r.x1, out[1] = r.y1, out[2] = r.x2, out[3] = r.y2;
}

// First hook: works out the outline box, the canvas with room for the shadow, and where the canvas
// goes on the output. Everything is relative to the fill box that the caller has already measured.
int Geometry(void *context, lvShapeJob *job)
{
    auto *d = (PathDraw *)context;
    d->ox = d->fx, d->oy = d->fy, d->ow = d->fw, d->oh = d->fh;
    // The border reaches borderSize beyond what the path covers: beyond its fill, or
    // beyond the outer edge of its stroke when it is only stroked.
    d->borderWidth = job->hasBorder ? 2 * job->borderSize + (d->filled ? 0 : d->lineWidth) : 0;
    if (job->hasBorder && !d->degenerate) {
        double e[4];
        Extents(d, 0, d->borderWidth, e);
        int x, y, w, h, degenerate = 0;
        if (!BoxToPixels(e, &x, &y, &w, &h, &degenerate)) return ERR_DRAWPATH;
        // The outline box is the union of the measured stroke and the fill box, so the fill never
        // starts left of or above it; Coverage relies on that for its offsets. A fill from 10 to
        // 30 and a stroke from 7 to 33 give ox 7 and ow 26. A degenerate stroke box leaves the
        // fill box in place.
        if (!degenerate) {
            int x2 = std::max(x + w, d->fx + d->fw), y2 = std::max(y + h, d->fy + d->fh);
            d->ox = std::min(x, d->fx), d->oy = std::min(y, d->fy);
            d->ow = x2 - d->ox, d->oh = y2 - d->oy;
        }
    }
    // sx and sy are the shape's place within the canvas. They stay 0 without a shadow, and the
    // canvas is then exactly the outline box.
    int sx = 0, sy = 0, shx = 0, shy = 0, cw = d->ow, ch = d->oh;
    if (job->hasShadow) {
        ShadowPlacement(job->shadowSize, job->shadowDirection, &sx, &sy, &shx, &shy);
        AddShadowExtent(job->shadowDirection, job->shadowSize, &cw, &ch);
    }
    job->shapeW = d->ow, job->shapeH = d->oh;
    job->canvasW = cw, job->canvasH = ch;
    job->shapeX = sx, job->shapeY = sy;
    // A plain position places the path's origin, a special one places the fill box itself. With
    // job->x 100, fx 10, ox 7 and no shadow, the plain canvas starts at 107 and the fill at 110;
    // the special canvas starts at 97 and the fill at 100.
    job->outX = (d->specialX ? job->x - d->fx : job->x) + d->ox - sx;
    job->outY = (d->specialY ? job->y - d->fy : job->y) + d->oy - sy;
    return 0;
}

// The plane is the window of the box at originX, originY that begins skipX, skipY
// into it; only the built-in engine is given windows.
int DrawInto(const PathDraw *d, uint8_t *pixels, int rowBytes, int width, int height, int filled, int lineWidth,
             int originX, int originY, int antiAlias, int skipX = 0, int skipY = 0)
{
    // A copy, because antialiasing is chosen per call and d's style is shared by all of them.
    lvVectorStyle vs = d->style;
    vs.antiAlias = antiAlias;
    lvPathDrawRequest r{};
    r.buffer = d->buffer;
    r.style = &vs;
    r.filled = filled;
    r.lineWidth = lineWidth;
    r.pixels = pixels;
    r.rowBytes = rowBytes;
    r.width = width, r.height = height;
    // Engines differ in which pair of the origin array they read; the other pair stays zero from
    // the initialiser.
    if (d->engine->flags & VECENGINE_ORIGINSECOND)
        r.origin[2] = originX, r.origin[3] = originY;
    else
        r.origin[0] = originX, r.origin[1] = originY;
    r.matrix = d->matrix;
    // A window bypasses d->engine and calls the built-in renderer directly, so both skips must be
    // 0 for any other engine.
    if (skipX || skipY) return DrawInbuiltPathWindow(&r, skipX, skipY) ? 0 : ERR_DRAWPATH;
    return d->engine->DrawPath(&r) ? 0 : ERR_DRAWPATH;
}

// Second hook: fills the plane with the coverage of the shape (edge 0) or of its border (edge
// nonzero). A degenerate path leaves the plane as it was given and still succeeds. Once the plane
// is locked, errors travel in rc so that the release at the end is always reached.
int Coverage(void *context, const lvShapeJob *job, lvBitMapHandle *plane, int edge)
{
    auto *d = (PathDraw *)context;
    if (d->degenerate) return 0;
    uint8_t *pixels;
    int row;
    uintptr_t token = GetPlanePixels(plane, &pixels, &row, 1);
    if (!token) return ERR_LOCKBMAP;
    int rc = 0;
    const int w = plane->width, h = plane->height;
    // The plane begins clipLeft, clipTop into the outline box (a shape much larger
    // than the output is rendered where it can show); the fill box sits inside the
    // outline box.
    const int left = d->fx - d->ox - job->clipLeft, top = d->fy - d->oy - job->clipTop;
    // Intersects the fill box with the plane; the skips are the part of the box cut off at the
    // left and top. If the fill sits 3 into the outline and clipLeft is 10, left is -7, so x0 is 0
    // and skipX is 7. Without clipping left and top are never negative, which keeps the skips at 0
    // for engines that cannot draw windows.
    const int x0 = std::max(0, left), y0 = std::max(0, top);
    const int fw = std::min(w, left + d->fw) - x0, fh = std::min(h, top + d->fh) - y0;
    const int skipX = x0 - left, skipY = y0 - top;
    if (!edge) {
        if (fw > 0 && fh > 0)
            rc = DrawInto(d, pixels + (size_t)y0 * row + x0, row, fw, fh, d->filled, d->lineWidth, d->fx, d->fy,
                          job->antiAlias, skipX, skipY);
    } else {
        // The border's coverage: the outline stroked at twice the border size,
        // with the fill inside it.
        rc = DrawInto(d, pixels, row, w, h, 0, d->borderWidth, d->ox, d->oy, job->antiAlias, job->clipLeft,
                      job->clipTop);
        // The fill is drawn into a zeroed scratch buffer of its own and merged by maximum, so the
        // stronger coverage wins: a border pixel of 255 under a soft fill edge of 90 stays 255.
        if (!rc && fw > 0 && fh > 0) {
            std::vector<uint8_t> inner;
            try {
                inner.assign((size_t)fw * fh, 0);
            } catch (...) {
                // The vector's allocation failure becomes an error code here, as an exception
                // would skip the plane's release.
                rc = ERR_MEM;
            }
            if (!rc)
                rc = DrawInto(d, inner.data(), fw, fw, fh, d->filled, d->lineWidth, d->fx, d->fy, job->antiAlias,
                              skipX, skipY);
            for (int y = 0; !rc && y < fh; y++) {
                uint8_t *t = pixels + (size_t)(y + y0) * row + x0;
                const uint8_t *s = inner.data() + (size_t)y * fw;
                for (int x = 0; x < fw; x++) t[x] = std::max(t[x], s[x]);
            }
        }
    }
    ReleasePlanePixels(token);
    return rc;
}

// A coordinate is special when the resolver would turn it into something else. The x resolver
// serves for y as well.
bool IsSpecial(int v) { return ResolveSpecialX(v, 0, 100000, 0) != v; }

// Layers keep the engine by module name, not by pointer, and look it up again when they are drawn.
// The built-in engine, or one without a module name, is stored as "default".
void SetEngineName(lvPathLayerSource *s, const lvVectorEngine *engine)
{
    const char *name = IsInbuiltVectorEngine(engine) || !engine->plugin || !engine->plugin->moduleName
                           ? "default"
                           : engine->plugin->moduleName;
    std::snprintf(s->engine, sizeof s->engine, "%s", name);
}

// Adapters from the untyped hook signatures to the deep copy and its matching release.
void *CopyKept(const void *kept) { return CopyPathLayerSource((const lvPathLayerSource *)kept); }
void FreeKept(void *kept) { FreePathLayerSource((lvPathLayerSource *)kept); }

}  // namespace

// Draws a path on the output, or into image when one is given. It checks and measures the path,
// then hands over to DrawPathShape with Geometry and Coverage as hooks. Those work on d, which
// lives on this stack frame.
int DrawPathBuffer(void *state, const lvPath *path, const lvPathStyle *pathStyle, const lvVectorEngine *engine, int x,
                   int y, uint32_t colour, const lvDrawTags *tags, lvStyleTags *styleTags, lvShapeImageResult *image,
                   const lvObjectId *source)
{
    if (!engine) engine = GetInbuiltVectorEngine();
    if (!engine || !engine->GetPathExtents || !engine->DrawPath) return ERR_VECGFXPLUGIN;
    if (!path->buffer) return ERR_EMPTYPATH;
    lvDrawOutput o;
    if (!image)
        if (int code = CaptureDrawOutput(state, &o, 0)) return code;
    lvTextLibrary *text = GetTextLibrary();
    // Fonts are resolved before anything is measured. The path's data runs four bytes past
    // writePos, hence the + 4 here and wherever the buffer is copied.
    if (text)
        if (int code = ResolvePathFonts(&text->vectorFonts, IsInbuiltVectorEngine(engine) ? nullptr : engine,
                                        path->buffer, path->writePos + 4))
            return code;
    const double limit = PathCoordinateLimit(engine);
    // Tests the path's coordinates alone, at position 0, 0; the position is added to the measured
    // box and tested further down.
    if (!PathCoordinatesFit(path->buffer, path->writePos + 4, 0, 0, limit)) return ERR_DRAWPATH;
    // An image is drawn with the style stored in the path, the output with the global draw style.
    // DrawPathLayerSource swaps the global style for this reason.
    const lvDrawStyle *draw = image ? &pathStyle->drawStyle : GetDrawStyle();
    PathDraw d{};
    d.buffer = path->buffer;
    d.engine = engine;
    MakeVectorStyle(pathStyle, draw, &d.style);
    d.filled = draw->fillStyle != FILLNONE;
    // A line width of 0 or less is drawn as 1.
    d.lineWidth = std::max(1, draw->lineWidth);
    d.matrix[0] = 1, d.matrix[1] = 0, d.matrix[2] = 0, d.matrix[3] = 1;
    if (tags) {
        const lvMatrix2D &m = tags->matrix;
        d.matrix[0] = m.sx, d.matrix[1] = m.rx, d.matrix[2] = m.ry, d.matrix[3] = m.sy;
    }
    double e[4];
    Extents(&d, d.filled, d.lineWidth, e);
    if (!BoxToPixels(e, &d.fx, &d.fy, &d.fw, &d.fh, &d.degenerate)) return ERR_DRAWPATH;
    d.specialX = IsSpecial(x), d.specialY = IsSpecial(y);
    // Special coordinates are resolved against the output later; plain ones must fit.
    if ((!d.specialX && std::fabs((double)x + d.fx) > limit) || (!d.specialY && std::fabs((double)y + d.fy) > limit))
        return ERR_DRAWPATH;
    // Only the built-in engine draws windows of a box: other engines get planes of the whole box.
    lvPathShapeHooks hooks{&d, Geometry, Coverage, IsInbuiltVectorEngine(engine), source ? source->number : 0,
                           source ? source->handle : nullptr, nullptr, nullptr, nullptr};
    // A layer made of the drawing copies this view of what was drawn.
    lvPathLayerSource kept{};
    // Borrows the path's buffer and style without copying, so it is valid only during this call;
    // anything that outlives it must go through copyKept.
    if (!image) {
        kept.buffer = path->buffer, kept.size = path->writePos + 4;
        kept.style = *pathStyle, kept.draw = *draw;
        SetEngineName(&kept, engine);
        kept.x = x, kept.y = y, kept.colour = colour;
        if (source) kept.path = *source;
        hooks.kept = &kept, hooks.copyKept = CopyKept, hooks.freeKept = FreeKept;
    }
    return DrawPathShape(state, draw, x, y, d.fw, d.fh, colour, RasterState.paletteMode, tags, styleTags, 0, &hooks,
                         image);
}

// Builds only the border's coverage of a kept path, by running Geometry and Coverage directly on a
// job of its own. On success the caller owns the plane, and the offsets place it relative to the
// fill box: -3 when the outline begins 3 pixels to the left. On failure plane is null and the
// other outputs are untouched.
int BuildPathBorderPlane(const lvPathLayerSource *source, const lvMatrix2D *matrix, int borderSize, int antiAlias,
                         lvBitMapHandle **plane, int *offsetX, int *offsetY, int *width, int *height)
{
    *plane = nullptr;
    if (!source || !source->buffer || borderSize <= 0) return ERR_WRONGUSAGE;
    // An engine that is no longer found is replaced by the built-in one, whereas
    // DrawPathLayerSource reports an error.
    const lvVectorEngine *engine = FindVectorEngine(source->engine);
    if (!engine) engine = GetInbuiltVectorEngine();
    if (!engine || !engine->GetPathExtents || !engine->DrawPath) return ERR_VECGFXPLUGIN;
    if (lvTextLibrary *text = GetTextLibrary())
        if (int code = ResolvePathFonts(&text->vectorFonts, IsInbuiltVectorEngine(engine) ? nullptr : engine,
                                        source->buffer, source->size))
            return code;
    PathDraw d{};
    d.buffer = source->buffer;
    d.engine = engine;
    MakeVectorStyle(&source->style, &source->draw, &d.style);
    d.filled = source->draw.fillStyle != FILLNONE;
    d.lineWidth = std::max(1, source->draw.lineWidth);
    d.matrix[0] = 1, d.matrix[1] = 0, d.matrix[2] = 0, d.matrix[3] = 1;
    if (matrix) d.matrix[0] = matrix->sx, d.matrix[1] = matrix->rx, d.matrix[2] = matrix->ry, d.matrix[3] = matrix->sy;
    double e[4];
    Extents(&d, d.filled, d.lineWidth, e);
    // Degenerate paths are refused here because Coverage would succeed without drawing anything.
    if (!BoxToPixels(e, &d.fx, &d.fy, &d.fw, &d.fh, &d.degenerate) || d.degenerate) return ERR_DRAWPATH;
    // The zeroed job has no shadow and no clipping, so the plane covers the whole outline box and
    // any engine can draw it.
    lvShapeJob job{};
    job.hasBorder = 1, job.borderSize = borderSize, job.antiAlias = antiAlias;
    if (int code = Geometry(&d, &job)) return code;
    lvBitMapHandle *p = AllocAlphaBitmap(d.ow, d.oh, 1, nullptr, 0);
    if (!p) return ERR_ALLOCALPHA;
    if (int code = Coverage(&d, &job, p, 1)) {
        FreeBitmapHandle(p);
        return code;
    }
    *plane = p;
    *offsetX = d.ox - d.fx, *offsetY = d.oy - d.fy;
    *width = d.ow, *height = d.oh;
    return 0;
}

// Draws with the current path style, not the one stored in the path, and passes the id on so that
// a layer made of the drawing can name its path.
int DrawPathById(void *state, lvObjectId id, int x, int y, uint32_t colour, const lvDrawTags *tags,
                 lvStyleTags *styleTags)
{
    lvPath *p;
    if (int code = FindPathById(id, &p)) return code;
    return DrawPathBuffer(state, p, CurrentPathStyle(), ServingVectorEngine(), x, y, colour, tags, styleTags, nullptr,
                          &id);
}

// ---- Shapes as paths --------------------------------------------------------------------------

namespace {

// Replays a shape as a temporary path under an id of its own. Shapes are built from 0, 0 and
// positioned by s->x and s->y when drawn. Errors are kept in rc, so the path is removed whatever
// happens after it was started.
int DrawShapeAsPath(void *state, const lvShapeAsPath *s)
{
    lvObjectId id = {0, nullptr};
    lvPath *p;
    if (int code = StartPath(&id, &p)) return code;
    int rc = 0;
    switch (s->type) {
    case SHAPE_BOX: {
        lvPathArg a[8] = {PathDouble(0),          PathDouble(0),          PathDouble(s->width),
                          PathDouble(s->height),  PathInt(s->corners[0]), PathInt(s->corners[1]),
                          PathInt(s->corners[2]), PathInt(s->corners[3])};
        rc = AppendPathCommandTo(p, PATHCMD_BOX, 8, a);
        break;
    }
    case SHAPE_CIRCLE:
    case SHAPE_ELLIPSE: {
        // The centre lies at the radii, which puts the bounding box at 0, 0: radii 20 and 10 span
        // 0 to 40 and 0 to 20.
        double rx = s->radiusX, ry = s->radiusY;
        lvPathArg a[7] = {PathDouble(rx), PathDouble(ry), PathDouble(rx), PathDouble(ry),
                          PathDouble(0),  PathDouble(360), PathInt(1)};
        rc = AppendPathCommandTo(p, PATHCMD_ARC, 7, a);
        break;
    }
    case SHAPE_POLYGON:
        // Points are a flat list of x, y pairs, so point 3 is at indices 6 and 7. The first one
        // moves, the rest draw lines, and the shared close below adds the last side.
        for (int i = 0; !rc && i < s->count; i++) {
            lvPathArg a[3] = {PathInt(0), PathDouble(s->points[2 * i]), PathDouble(s->points[2 * i + 1])};
            rc = AppendPathCommandTo(p, i ? PATHCMD_LINETO : PATHCMD_MOVETO, 3, a);
        }
        break;
    case SHAPE_ARC: {
        double rx = s->radiusX, ry = s->radiusY;
        lvPathArg m[3] = {PathInt(0), PathDouble(rx), PathDouble(ry)};
        lvPathArg a[7] = {PathDouble(rx),       PathDouble(ry),     PathDouble(rx),           PathDouble(ry),
                          PathDouble(s->start), PathDouble(s->end), PathInt(s->clockwise ? 1 : 0)};
        // Unlike the circle, the arc first moves to its centre, making that point part of the
        // path.
        rc = AppendPathCommandTo(p, PATHCMD_MOVETO, 3, m);
        if (!rc) rc = AppendPathCommandTo(p, PATHCMD_ARC, 7, a);
        break;
    }
    default: rc = ERR_WRONGUSAGE; break;
    }
    if (!rc) rc = AppendPathCommandTo(p, PATHCMD_CLOSEPATH, 0, nullptr);
    // The path is the drawing's own, freed below: no layer names it.
    if (!rc)
        rc = DrawPathBuffer(state, p, CurrentPathStyle(), ServingVectorEngine(), s->x, s->y, s->colour, s->tags,
                            s->styleTags);
    RemovePath(id);
    return rc;
}

}  // namespace

// The installed hook is the only record of the setting.
int GetForcePathUse() { return GetShapeAsPathHook() != nullptr; }
void SetForcePathUse(int on) { SetShapeAsPathHook(on ? DrawShapeAsPath : nullptr); }

// ---- Path layers --------------------------------------------------------------------------

lvPathLayerSource *CopyPathLayerSource(const lvPathLayerSource *from)
{
    auto *s = (lvPathLayerSource *)AllocMemory(sizeof(lvPathLayerSource), 1);
    if (!s) return nullptr;
    *s = *from;
    // The struct copy above also took over the source's pointers. They are cleared at once so that
    // the two never share a buffer or dash array; both are then duplicated.
    s->buffer = nullptr;
    s->style.dashArray = nullptr, s->style.dashCount = 0;
    if (from->size) {
        s->buffer = (uint8_t *)AllocMemory(from->size, 0);
        if (!s->buffer) {
            FreeMemory(s);
            return nullptr;
        }
        std::memcpy(s->buffer, from->buffer, from->size);
    }
    // On failure the copied buffer and the struct are both released, so the caller gets a complete
    // copy or null.
    if (CopyPathStyle(&from->style, &s->style)) {
        FreeMemory(s->buffer);
        FreeMemory(s);
        return nullptr;
    }
    return s;
}

// Releases what CopyPathLayerSource allocated: the style's own data and the buffer first, as both
// are reached through s.
void FreePathLayerSource(lvPathLayerSource *s)
{
    if (!s) return;
    FreePathStyle(&s->style);
    FreeMemory(s->buffer);
    FreeMemory(s);
}

// Replaces only the path data and its id; style, colour, position and engine stay.
int SetPathLayerSourcePath(lvPathLayerSource *s, lvObjectId id)
{
    lvPath *p;
    if (int code = FindPathById(id, &p)) return code;
    if (!p->buffer) return ERR_EMPTYPATH;
    size_t size = p->writePos + 4;
    // The new buffer is complete before the old one is freed, so a failure leaves the layer's path
    // intact.
    auto *copy = (uint8_t *)AllocMemory(size, 0);
    if (!copy) return ERR_MEM;
    std::memcpy(copy, p->buffer, size);
    FreeMemory(s->buffer);
    s->buffer = copy, s->size = size, s->path = id;
    return 0;
}

// Gives the plugin's own name where SetEngineName stored its module name, or the stored name if
// the engine is not found. The result is not a copy: it may point into s or the plugin.
const char *PathLayerEngineName(const lvPathLayerSource *s)
{
    if (strcasecmp(s->engine, "default") == 0) return "default";
    const lvVectorEngine *e = FindVectorEngine(s->engine);
    return e && e->plugin && e->plugin->name ? e->plugin->name : s->engine;
}

int DrawPathLayerSource(void *state, const lvPathLayerSource *s, const lvDrawTags *tags, lvStyleTags *styleTags)
{
    const lvVectorEngine *engine = FindVectorEngine(s->engine);
    if (!engine) {
        SetErrorStringArg(s->engine);
        return ERR_FINDPLUGIN;
    }
    lvPath path{};
    // The temporary path borrows the layer's buffer, so it must not be freed here.
    path.buffer = s->buffer;
    path.capacity = s->size;
    // Undoes the + 4 of the stored size: 104 bytes give writePos 100. Sizes below 4 give 0 instead
    // of wrapping round.
    path.writePos = s->size >= 4 ? s->size - 4 : 0;
    // The drawing reads the global draw style: the kept one serves for this call.
    lvDrawStyle *ds = GetDrawStyle();
    // Saved by value and put back after the call whether or not it succeeds; a return added in
    // between would leave the layer's style in force globally.
    lvDrawStyle saved = *ds;
    *ds = s->draw;
    int code = DrawPathBuffer(state, &path, &s->style, engine, s->x, s->y, s->colour, tags, styleTags, nullptr,
                              s->path.number || s->path.handle ? &s->path : nullptr);
    *ds = saved;
    return code;
}

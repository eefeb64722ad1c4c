// layer_effects.cpp - the border and shadow images a layer's style asks for. They are
// built on first use during composition and cached in the graphics record of the stage
// drawn, placed against the record's displayed top-left; a style or transform change
// drops them (DropLayerEffectBuffers) and the next composition builds them again.
//
// Depends on: layers/lvlayer.h, images/ (shadow masks, shape coverage), text/ (the text
// engine's own border stamp), raster/ (planes, transformed sizes).
// Limits: script thread only.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/lverrors.h"
#include "images/lvbgpic.h"
#include "images/lveffects.h"
#include "images/lvshape.h"
#include "layers/lvlayer.h"
#include "platform/lvplatform.h"
#include "raster/lvfilterchain.h"
#include "raster/lvimage.h"
#include "raster/lvplanes.h"
#include "raster/lvrect.h"
#include "text/lvtextlayout.h"
#include "text/lvvectorpath.h"

namespace {

bool IsIdentityMatrix(const lvMatrix2D &m) { return m.sx == 1 && m.rx == 0 && m.ry == 0 && m.sy == 1; }

bool IsTextType(int type) { return type == LAYER_TEXTOBJECT || type == LAYER_TEXTOUT || type == LAYER_PRINT; }

bool IsShapeType(int type)
{
    return type == LAYER_BOX || type == LAYER_CIRCLE || type == LAYER_ELLIPSE || type == LAYER_POLYGON ||
           type == LAYER_ARC || type == LAYER_LINE || type == LAYER_VECTORPATH;
}

int BorderSizeOf(const lvLayer *l) { return std::clamp(l->border.size, 1, 64); }

// An alpha plane of w x h whose pixels come from the callback (byte per pixel).
template <class F> lvBitMapHandle *MakePlane(int w, int h, F &&value)
{
    lvBitMapHandle *plane = AllocAlphaBitmap(w, h, 1, nullptr, 0);
    if (!plane) return nullptr;
    uint8_t *p = nullptr;
    int row = 0;
    uintptr_t token = GetPlanePixels(plane, &p, &row, 1);
    if (!token) {
        FreeBitmapHandle(plane);
        return nullptr;
    }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) p[(size_t)y * row + x] = value(x, y);
    ReleasePlanePixels(token);
    return plane;
}

// The coverage of a picture as bytes (alpha, mask, pens other than the transparent one,
// or the whole rectangle).
std::vector<uint8_t> CoverageOf(const lvLayerPicture &p, int w, int h)
{
    std::vector<uint8_t> out((size_t)w * h, 255);
    lvBitMapHandle *plane = p.alpha ? p.alpha : p.mask ? p.mask : (p.chunky && p.transparentPen >= 0) ? p.chunky : nullptr;
    if (!plane) return out;
    uint8_t *s = nullptr;
    int row = 0;
    uintptr_t token = GetPlanePixels(plane, &s, &row, 0);
    if (!token) return out;
    for (int y = 0; y < h; y++) {
        const uint8_t *r = s + (size_t)(y + p.sourceY) * row;
        for (int x = 0; x < w; x++) {
            int sx = x + p.sourceX;
            uint8_t v = plane == p.alpha ? r[sx]
                        : plane == p.mask ? (((r[sx >> 3] >> (7 - (sx & 7))) & 1) ? 255 : 0)
                                          : (r[sx] != p.transparentPen ? 255 : 0);
            out[(size_t)y * w + x] = v;
        }
    }
    ReleasePlanePixels(token);
    return out;
}

// The transform a stage shows its source through: the layer's, and for a stage in the
// display's pixels the display's scaling after it.
static lvMatrix2D StageTransform(const lvLayer *l, const lvLayerGraphics *g)
{
    lvMatrix2D m = l->tags.matrix;
    if (g->scaleX > 0 && g->scaleY > 0) m.sx *= g->scaleX, m.ry *= g->scaleX, m.rx *= g->scaleY, m.sy *= g->scaleY;
    return m;
}

// The anti-aliased outline of a turned plain rectangle: the source rectangle grown by the
// border (in display pixels) pushed through the matrix, its coverage sampled 4 x 4 per
// pixel. The plane starts at (*ox, *oy) against the stage's displayed top-left.
lvBitMapHandle *TurnedBoxBorder(const lvLayer *l, const lvLayerGraphics *g0, const lvLayerGraphics *g, int b, int *ox,
                                int *oy, int *w, int *h)
{
    const lvMatrix2D m = StageTransform(l, g);
    double cx = std::hypot(m.sx, m.rx), cy = std::hypot(m.ry, m.sy);
    if (cx <= 0 || cy <= 0) return nullptr;
    double gx = b / cx, gy = b / cy;
    double sw = g0->sourceWidth, sh = g0->sourceHeight;
    // Source corners about the anchor point, then turned as pictures are:
    // x' = sx*x + ry*y, y' = rx*x + sy*y.
    double ax = (int)(l->anchorX * sw), ay = (int)(l->anchorY * sh);
    double px = g0->left + ax, py = g0->top + ay;
    // In the display's pixels the anchor point lies where the stage was built about it.
    if (g->scaleX > 0 && g->scaleY > 0) px = std::floor(px * g->scaleX + 0.5), py = std::floor(py * g->scaleY + 0.5);
    double src[4][2] = {{-gx - ax, -gy - ay}, {sw + gx - ax, -gy - ay}, {sw + gx - ax, sh + gy - ay}, {-gx - ax, sh + gy - ay}};
    double pts[4][2];
    double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;
    for (int i = 0; i < 4; i++) {
        pts[i][0] = m.sx * src[i][0] + m.ry * src[i][1] + px;
        pts[i][1] = m.rx * src[i][0] + m.sy * src[i][1] + py;
        minX = std::min(minX, pts[i][0]), maxX = std::max(maxX, pts[i][0]);
        minY = std::min(minY, pts[i][1]), maxY = std::max(maxY, pts[i][1]);
    }
    int x0 = (int)std::floor(minX), y0 = (int)std::floor(minY);
    int x1 = (int)std::ceil(maxX), y1 = (int)std::ceil(maxY);
    *w = x1 - x0, *h = y1 - y0;
    if (*w < 1 || *h < 1 || (int64_t)*w * *h > (int64_t)1 << 26) return nullptr;
    // Which side of each edge is inside depends on the matrix's orientation.
    double area = 0;
    for (int i = 0; i < 4; i++) {
        int j = (i + 1) & 3;
        area += pts[i][0] * pts[j][1] - pts[j][0] * pts[i][1];
    }
    double sign = area >= 0 ? 1 : -1;
    auto inside = [&](double px, double py) {
        for (int i = 0; i < 4; i++) {
            int j = (i + 1) & 3;
            double cross = (pts[j][0] - pts[i][0]) * (py - pts[i][1]) - (pts[j][1] - pts[i][1]) * (px - pts[i][0]);
            if (cross * sign < 0) return false;
        }
        return true;
    };
    *ox = x0 - g->left, *oy = y0 - g->top;
    return MakePlane(*w, *h, [&](int x, int y) {
        int n = 0;
        for (int j = 0; j < 4; j++)
            for (int i = 0; i < 4; i++) n += inside(x0 + x + (i + 0.5) / 4, y0 + y + (j + 0.5) / 4);
        return (uint8_t)(n * 255 / 16);
    });
}

}  // namespace

double LayerBlurBound(const lvLayerGraphics *g)
{
    const lvBGPic *b = CurrentLayerBGPic();
    int side = g ? std::max(g->width, g->height) : 0;
    int shown = b ? std::max({b->shownWidth, b->shownHeight, b->scaledWidth, b->scaledHeight}) : 4096;
    return std::clamp((double)side + shown, 1.0, 4096.0);
}

// Bounded so that a style's value can neither overflow a position nor ask for a
// silhouette no picture needs.
double LayerShadowSigma(const lvLayer *l, const lvLayerGraphics *g)
{
    double radius = l->shadow.radius > 0 ? std::min(l->shadow.radius, LayerBlurBound(g)) : 0;
    return l->shadow.sigma > 0 ? std::min(l->shadow.sigma, LayerBlurBound(g)) : radius / 3;
}
double LayerShadowRadius(const lvLayer *l, const lvLayerGraphics *g)
{
    double radius = l->shadow.radius > 0 ? std::min(l->shadow.radius, LayerBlurBound(g)) : 0;
    // Six sigmas out the kernel's weights are below a millionth: no byte of the shadow
    // lies further, and a wider plane only costs its blur.
    double sigma = LayerShadowSigma(l, g);
    return sigma > 0 ? std::min(radius, std::ceil(6 * sigma) + 1) : radius;
}
int LayerShadowDistance(const lvLayer *l) { return std::clamp(l->shadow.size, 0, 1 << 20); }
int LayerShadowDistanceIn(const lvLayer *l, const lvLayerGraphics *g, int vertical)
{
    // A stage in the display's pixels casts the shadow as far as the picture was scaled.
    double f = vertical ? g->scaleY : g->scaleX;
    int dist = LayerShadowDistance(l);
    return f > 0 ? (int)std::floor(dist * f + 0.5) : dist;
}

int LayerBorderExtent(const lvLayer *l, const lvLayerGraphics *g)
{
    if (!l->border.on || l->border.size <= 0) return 0;
    int b = BorderSizeOf(l);
    lvMatrix2D m = StageTransform(l, g);
    if (IsIdentityMatrix(m)) return b;
    // Shapes draw their own transform; the display's scaling still widens their border.
    if (IsShapeType(l->type)) return g->scaleX > 0 ? std::max(b, (int)std::ceil(b * g->scaleX)) : b;
    // A turned or scaled picture's border is as wide as the border looks after the transform.
    double t = GetTransformedBorderWidth(&m, g->sourceWidth, g->sourceHeight, b);
    return std::max(b, (int)std::ceil(t));
}

void DropRecordEffects(lvLayerGraphics *g, int flags)
{
    if (!g) return;
    if (flags & LAYEREFFECT_SHADOW) {
        FreeBitmapHandle(g->shadowAlpha);
        g->shadowAlpha = nullptr;
    }
    if (flags & LAYEREFFECT_BORDER) {
        FreeBitmapHandle(g->borderAlpha);
        g->borderAlpha = nullptr;
        g->borderBuilt = 0;
        // The shadow of a bordered layer is the border's: it goes with it.
        FreeBitmapHandle(g->shadowAlpha);
        g->shadowAlpha = nullptr;
    }
    if (flags & LAYEREFFECT_FILTERED)
        FreeBitmapSet(&g->filteredRgb, &g->filteredMask, &g->filteredAlpha, &g->filteredChunky, &g->filteredPalette);
}

// The layer's filters with their radii bound by what can show: past it they cost time and
// change nothing that shows.
static void BoundedFilters(const lvLayer *l, const lvLayerGraphics *g, lvFilterSlot out[FILTER_COUNT])
{
    std::memcpy(out, l->filters, sizeof(lvFilterSlot) * FILTER_COUNT);
    const float bound = (float)LayerBlurBound(g);
    for (int slot : {FILTER_BLUR, FILTER_CHARCOAL, FILTER_EDGE, FILTER_EMBOSS, FILTER_SHARPEN})
        out[slot].floats[0] = std::min(out[slot].floats[0], bound);
}

int BuildFilteredSet(lvState *L, const lvLayer *l, lvLayerGraphics *g)
{
    if (g->filteredRgb || g->filteredChunky || !HasEnabledFilter(l->filters)) return 0;
    if (g->width < 1 || g->height < 1) return 0;
    lvLayerPicture p;
    if (int code = GetLayerImage(L, l, g, &p)) return code;
    int w = g->width, h = g->height;
    // A coverage-only picture is its colour through its coverage: the filters see colours.
    lvPictureSet from = {p.colourOnly ? nullptr : p.rgb, p.mask, p.alpha, p.colourOnly ? nullptr : p.chunky, nullptr};
    lvPictureSet copy = {};
    if (DuplicateImage(&from, p.sourceX, p.sourceY, w, h, 0, 0, nullptr, &copy)) return ERR_MEM;
    if (!copy.rgb && !copy.chunky) {
        copy.rgb = AllocRgbBitmap(w, h, 0, nullptr);
        lvBitMapLock lock;
        if (!copy.rgb || !LockBitmapHandle(copy.rgb, 1, &lock)) {
            FreePictureSet(&copy);
            return ERR_MEM;
        }
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) WriteLockPixel(&lock, p.colour & 0xFFFFFF, x, y);
        UnlockBitmapHandle(&lock);
    }
    if (copy.chunky && p.palette) {
        copy.palette = (uint32_t *)AllocMemory(1024, 0);
        if (!copy.palette) {
            FreePictureSet(&copy);
            return ERR_MEM;
        }
        std::memcpy(copy.palette, p.palette, 1024);
    }
    lvFilterSlot filters[FILTER_COUNT];
    BoundedFilters(l, g, filters);
    ApplyFilterChain(filters, copy.rgb, copy.mask, copy.alpha, copy.chunky, copy.palette, w, h, 0);
    g->filteredRgb = copy.rgb, g->filteredMask = copy.mask, g->filteredAlpha = copy.alpha;
    g->filteredChunky = copy.chunky, g->filteredPalette = copy.palette;
    return 0;
}

int GetLayerShownImage(lvState *L, const lvLayer *l, lvLayerGraphics *g, lvLayerPicture *out)
{
    if (int code = GetLayerImage(L, l, g, out)) return code;
    if (!HasEnabledFilter(l->filters)) return 0;
    if (BuildFilteredSet(L, l, g) || (!g->filteredRgb && !g->filteredChunky)) return 0;
    out->rgb = g->filteredRgb, out->mask = g->filteredMask, out->alpha = g->filteredAlpha;
    out->chunky = g->filteredChunky;
    if (g->filteredPalette) out->palette = g->filteredPalette;
    out->width = g->width, out->height = g->height;
    out->sourceX = out->sourceY = 0;
    out->colourOnly = 0;
    return 0;
}

int PrepareLayerEffects(lvState *L, lvLayer *l)
{
    lvLayerGraphics *g = l->graphics[2];
    if (int code = BuildFilteredSet(L, l, g)) return code;
    return BuildBorderImage(L, l, g, CurrentLayerBGPic());
}

void DropLayerEffectBuffers(lvLayer *l, int flags)
{
    if (l->borderExcluded) flags &= ~LAYEREFFECT_BORDER;
    for (int s = 0; s < 3; s++)
        if (!s || l->graphics[s] != l->graphics[s - 1]) DropRecordEffects(l->graphics[s], flags);
}

static void FilterBorderPlane(const lvLayer *l, const lvLayerGraphics *g, lvBitMapHandle **plane, int *ox, int *oy, int *w,
                       int *h);

int BuildBorderImage(lvState *L, const lvLayer *l, lvLayerGraphics *g, const lvBGPic *bgpic)
{
    if (g->borderBuilt) return 0;
    if (!l->border.on || l->border.size <= 0) return 0;
    int b = BorderSizeOf(l);
    int opacity = 255 - (int)(l->border.colour >> 24);
    if (l->paletteMode == PALETTEMODE_PEN && bgpic && bgpic->palette) opacity = 255;
    lvBitMapHandle *plane = nullptr;
    int ox = 0, oy = 0, w = 0, h = 0;
    const lvLayerGraphics *g0 = l->graphics[0];
    const lvMatrix2D tm = StageTransform(l, g);
    const bool identity = IsIdentityMatrix(tm);
    const lvShapeLayerShape *kept = IsShapeType(l->type) && g->tail ? (const lvShapeLayerShape *)g->tail : nullptr;
    if (kept && l->type == LAYER_VECTORPATH) {
        // A path's border is its own coverage grown by the border, drawn by its engine
        // as the path was drawn.
        if (!kept->pathSource) return ERR_UNIMPLCMD;
        if (int code = BuildPathBorderPlane((const lvPathLayerSource *)kept->pathSource, &kept->matrix, b,
                                            (kept->formStyle & FORM_ANTIALIAS) != 0, &plane, &ox, &oy, &w, &h))
            return code;
        if (plane && HasEnabledFilter(l->filters)) FilterBorderPlane(l, g, &plane, &ox, &oy, &w, &h);
    } else if (kept) {
        // The shape engine draws the outline grown by the border (a turned stage of its
        // own takes the silhouette of its images below).
        lvShapeLayerMask m;
        if (int code = BuildShapeLayerMask((void *)l, g, l->border.colour, -1, PALETTEMODE_REMAP, b, 0, &m))
            return code;
        plane = m.alpha, ox = m.offsetX, oy = m.offsetY, w = m.width, h = m.height;
        FreeBitmapHandle(m.pens);
        FreeMemory(m.palette);
        // The outline is drawn from the shape, not from its filtered image: filters that
        // move pixels (flips, swirl, ripple, pixelate) move the border's coverage alike.
        // Colour filters leave it: the border is drawn in its own colour.
        if (plane && HasEnabledFilter(l->filters)) FilterBorderPlane(l, g, &plane, &ox, &oy, &w, &h);
    } else {
        lvLayerPicture p;
        if (int code = GetLayerImage(L, l, g, &p)) return code;
        lvLayerPicture p0 = p;
        if (g != g0 && GetLayerImage(L, l, g0, &p0)) p0 = p;
        const bool plain = !p0.mask && !p0.alpha && !(p0.chunky && p0.transparentPen >= 0);
        // Thin text borders, as wide as they look after the transform, are the text
        // engine's own: the glyph coverage stamped over the border square, as text drawn
        // with a border looks. Wider ones take the silhouette like pictures.
        double looks = identity ? b : (tm.rx == 0 && tm.ry == 0) ? b * std::fabs(tm.sx) : b * std::hypot(tm.sx, tm.rx);
        if (IsTextType(l->type) && b <= 7 && looks < 8) {
            b = std::max(1, (int)std::lround(looks));
            std::vector<uint8_t> cov = CoverageOf(p, g->width, g->height);
            int k = 2 * b + 1, sw = g->width + k, sh = g->height + k;
            std::vector<uint32_t> acc((size_t)sw * sh);
            std::vector<uint8_t> out((size_t)sw * sh);
            StampBorderCoverage(g->width, g->height, cov.data(), g->width, b, acc.data(), out.data(), sw);
            w = g->width + 2 * b, h = g->height + 2 * b;
            plane = MakePlane(w, h, [&](int x, int y) { return out[(size_t)y * sw + x]; });
            ox = oy = -b;
        } else if (plain && !identity && (tm.rx != 0 || tm.ry != 0)) {
            plane = TurnedBoxBorder(l, g0, g, b, &ox, &oy, &w, &h);
        } else {
            int bb = LayerBorderExtent(l, g);
            w = g->width + 2 * bb, h = g->height + 2 * bb;
            ox = oy = -bb;
            if (p.mask || p.alpha || (p.chunky && p.transparentPen >= 0)) {
                plane = BuildShadowMask(p.alpha, p.mask, p.alpha ? nullptr : p.chunky, p.transparentPen, p.sourceX,
                                        p.sourceY, g->width, g->height, bb, bb / 3.0, 255, 1, bb > 3);
            } else {
                plane = MakePlane(w, h, [](int, int) { return (uint8_t)255; });
            }
        }
    }
    if (!plane) return ERR_ALLOCALPHA;
    if (opacity < 255) ScaleAlphaPlane(plane, plane, w, h, opacity);
    g->borderAlpha = plane;
    g->borderX = ox, g->borderY = oy, g->borderWidth = w, g->borderHeight = h;
    g->borderBuilt = 1;
    return 0;
}

// Runs the layer's pixel-moving filters over a border plane as they ran over the image:
// the plane is first widened to lie centred on the image, whose centre the filters turn
// and mirror about.
static void FilterBorderPlane(const lvLayer *l, const lvLayerGraphics *g, lvBitMapHandle **plane, int *ox, int *oy, int *w,
                       int *h)
{
    int left = std::max(0, -*ox), top = std::max(0, -*oy);
    int right = std::max(0, *w + *ox - g->width), bottom = std::max(0, *h + *oy - g->height);
    int mx = std::max(left, right), my = std::max(top, bottom);
    int nw = g->width + 2 * mx, nh = g->height + 2 * my;
    uint8_t *src = nullptr;
    int row = 0;
    uintptr_t token = GetPlanePixels(*plane, &src, &row, 0);
    if (!token) return;
    int dx = *ox + mx, dy = *oy + my;  // the old plane's place in the new one
    lvBitMapHandle *centred = MakePlane(nw, nh, [&](int x, int y) -> uint8_t {
        int sx = x - dx, sy = y - dy;
        return sx >= 0 && sy >= 0 && sx < *w && sy < *h ? src[(size_t)sy * row + sx] : 0;
    });
    ReleasePlanePixels(token);
    if (!centred) return;
    lvFilterSlot filters[FILTER_COUNT];
    BoundedFilters(l, g, filters);
    ApplyFilterChain(filters, nullptr, nullptr, centred, nullptr, nullptr, nw, nh, 1);
    FreeBitmapHandle(*plane);
    *plane = centred;
    *ox = -mx, *oy = -my, *w = nw, *h = nh;
}

static const int ShadowStepX[8] = {0, 1, 1, 1, 0, -1, -1, -1}, ShadowStepY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

int BuildShadowImage(lvState *L, const lvLayer *l, lvLayerGraphics *g, const lvBGPic *bgpic)
{
    if (g->shadowAlpha || !l->shadow.on) return 0;
    if (l->border.on && l->border.size > 0)
        if (int code = BuildBorderImage(L, l, g, bgpic)) return code;
    int opacity = l->paletteMode == PALETTEMODE_PEN ? 255 : 255 - (int)(l->shadow.colour >> 24);
    if (l->shadowAlphaOverride > 0) opacity = opacity * (l->shadowAlphaOverride - 1) / 255;
    double radius = LayerShadowRadius(l, g);
    double sigma = LayerShadowSigma(l, g);
    int r = (int)radius;
    lvBitMapHandle *plane;
    int sx, sy, w, h;
    // A blur spreads the silhouette's opacity over about 2 pi sigma^2 pixels: where even
    // a solid silhouette of the whole stage comes out below half a level everywhere, the
    // shadow shows nothing, and an empty plane of the stage's size stands for it.
    double cover = g->borderAlpha ? (double)g->borderWidth * g->borderHeight : (double)g->width * g->height;
    if (sigma > 0 && opacity * cover < 0.25 * 2 * M_PI * sigma * sigma) {
        sx = g->borderAlpha ? g->borderX : 0, sy = g->borderAlpha ? g->borderY : 0;
        w = g->borderAlpha ? g->borderWidth : g->width, h = g->borderAlpha ? g->borderHeight : g->height;
        plane = MakePlane(std::max(w, 1), std::max(h, 1), [](int, int) { return (uint8_t)0; });
        r = 0;
    } else if (g->borderAlpha) {
        // The silhouette of layer and border together.
        sx = g->borderX, sy = g->borderY, w = g->borderWidth, h = g->borderHeight;
        plane = BuildShadowMask(g->borderAlpha, nullptr, nullptr, -1, 0, 0, w, h, radius, sigma, opacity, 0, 0);
    } else {
        lvLayerPicture p;
        if (int code = GetLayerShownImage(L, l, g, &p)) return code;
        sx = sy = 0, w = g->width, h = g->height;
        plane = BuildShadowMask(p.alpha, p.mask, p.alpha ? nullptr : p.chunky, p.chunky ? p.transparentPen : -1,
                                p.sourceX, p.sourceY, w, h, radius, sigma, opacity, 0, 0);
    }
    if (!plane) return ERR_ALLOCALPHA;
    int d = l->shadow.direction & 7;
    g->shadowAlpha = plane;
    g->shadowX = sx - r + ShadowStepX[d] * LayerShadowDistanceIn(l, g, 0);
    g->shadowY = sy - r + ShadowStepY[d] * LayerShadowDistanceIn(l, g, 1);
    g->shadowWidth = w + 2 * r, g->shadowHeight = h + 2 * r;
    return 0;
}

int IsOutlineShapeType(int type)
{
    return type == LAYER_BOX || type == LAYER_CIRCLE || type == LAYER_ELLIPSE || type == LAYER_POLYGON ||
           type == LAYER_ARC || type == LAYER_VECTORPATH;
}

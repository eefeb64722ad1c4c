// layer_stage.cpp - a layer's transform (stage 1, its own record while the matrix is not
// the identity), the entry points the style commands call, and the fast path that draws
// a changed layer straight to the display.
//
// Depends on: layers/lvlayer.h, images/ (the selection display), raster/ (transforms,
// blit, refresh).
// Limits: script thread only.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/lverrors.h"
#include "images/lvbgpic.h"
#include "layers/lvasyncdraw.h"
#include "images/lvbrush.h"
#include "images/lvdraw.h"
#include "images/lvoffscreen.h"
#include "images/lvshape.h"
#include "layers/layer_commands.h"
#include "layers/lvanim.h"
#include "layers/lvlayer.h"
#include "platform/lvplatform.h"
#include "raster/lvbitmap.h"
#include "raster/lvblit.h"
#include "raster/lvimage.h"
#include "raster/lvscale.h"
#include "text/lvtextlayout.h"
#include "text/lvvectorpath.h"

struct lvCallbackPicture {
    lvImageSource *source;  // the brush's source it was drawn from (one reference)
    double fx, fy;          // the display's factors it was drawn at
    int width, height;
    lvBitMapHandle *rgb, *mask, *alpha;
};

namespace {

bool IsIdentityMatrix(const lvMatrix2D &m) { return m.sx == 1 && m.rx == 0 && m.ry == 0 && m.sy == 1; }

// a after b, for pictures turned as x' = sx*x + ry*y, y' = rx*x + sy*y.
lvMatrix2D Multiply(const lvMatrix2D &a, const lvMatrix2D &b)
{
    lvMatrix2D m;
    m.sx = a.sx * b.sx + a.ry * b.rx;
    m.ry = a.sx * b.ry + a.ry * b.sy;
    m.rx = a.rx * b.sx + a.sy * b.rx;
    m.sy = a.rx * b.ry + a.sy * b.sy;
    return m;
}

// The transform still to apply to stage 0's images: shapes render theirs through the
// matrix they were drawn with, every other kind keeps its images untransformed.
bool StageMatrix(const lvLayer *l, lvMatrix2D *out)
{
    lvMatrix2D drawn = {1, 0, 0, 1};
    const lvLayerGraphics *g0 = l->graphics[0];
    if (g0->tail && l->type != LAYER_TEXTOUT && l->type != LAYER_PRINT && l->type != LAYER_TEXTOBJECT)
        drawn = ((const lvShapeLayerShape *)g0->tail)->matrix;
    *out = l->tags.matrix;
    if (IsIdentityMatrix(drawn)) return true;
    double det = drawn.sx * drawn.sy - drawn.rx * drawn.ry;
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
    lvMatrix2D inverse = {drawn.sy / det, -drawn.rx / det, -drawn.ry / det, drawn.sx / det};
    *out = Multiply(l->tags.matrix, inverse);
    // What is left of an undone transform is rounding.
    for (double *v : {&out->sx, &out->rx, &out->ry, &out->sy})
        if (std::fabs(*v - std::round(*v)) < 1e-9) *v = std::round(*v);
    return true;
}

void FreeDistinctStages(lvLayer *l)
{
    lvLayerGraphics *g0 = l->graphics[0], *g1 = l->graphics[1], *g2 = l->graphics[2];
    if (g2 && g2 != g1 && g2 != g0) FreeLayerGraphics(g2);
    if (g1 && g1 != g0) FreeLayerGraphics(g1);
    l->graphics[1] = l->graphics[2] = g0;
}

int liveTurnedClips;

// The clip region of a turned stage: the region turned about the layer's anchor point
// (px, py) with the picture, so that the same part of it shows. Sampled back pixel by
// pixel through the inverse; an axis-parallel result without a mask stays a rectangle.
lvClipRegion *TurnClipRegion(const lvClipRegion *from, double px, double py, const lvMatrix2D &m)
{
    double det = m.sx * m.sy - m.rx * m.ry;
    if (!std::isfinite(det) || std::fabs(det) < 1e-12 || from->width < 1 || from->height < 1) return nullptr;
    double cx[4] = {0, 1, 1, 0}, cy[4] = {0, 0, 1, 1};
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (int i = 0; i < 4; i++) {
        double dx = from->x + cx[i] * from->width - px, dy = from->y + cy[i] * from->height - py;
        double x = px + m.sx * dx + m.ry * dy, y = py + m.rx * dx + m.sy * dy;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    if (!(maxX - minX < 1e6 && maxY - minY < 1e6)) return nullptr;
    auto *r = (lvClipRegion *)AllocMemory(sizeof(lvClipRegion), 1);
    if (!r) return nullptr;
    liveTurnedClips++;
    r->x = (int)std::floor(minX + 0.5), r->y = (int)std::floor(minY + 0.5);
    r->width = std::max(1, (int)std::floor(maxX + 0.5) - r->x);
    r->height = std::max(1, (int)std::floor(maxY + 0.5) - r->y);
    if (!from->mask && m.rx == 0 && m.ry == 0) return r;
    r->mask = AllocMaskBitmap(nullptr, r->width, r->height, 1, nullptr, 0);
    uint8_t *to = nullptr, *src = nullptr;
    int toRow = 0, srcRow = 0;
    uintptr_t tt = r->mask ? GetPlanePixels(r->mask, &to, &toRow, 1) : 0;
    uintptr_t st = from->mask ? GetPlanePixels(from->mask, &src, &srcRow, 0) : 0;
    if (!tt || (from->mask && !st)) {
        if (tt) ReleasePlanePixels(tt);
        if (st) ReleasePlanePixels(st);
        FreeBitmapHandle(r->mask);
        FreeMemory(r);
        liveTurnedClips--;
        return nullptr;
    }
    lvMatrix2D inv = {m.sy / det, -m.rx / det, -m.ry / det, m.sx / det};
    for (int y = 0; y < r->height; y++)
        for (int x = 0; x < r->width; x++) {
            double dx = r->x + x + 0.5 - px, dy = r->y + y + 0.5 - py;
            double sx = px + inv.sx * dx + inv.ry * dy - from->x, sy = py + inv.rx * dx + inv.sy * dy - from->y;
            if (sx < 0 || sy < 0 || sx >= from->width || sy >= from->height) continue;
            int ix = (int)sx, iy = (int)sy;
            if (src && !((src[(size_t)iy * srcRow + (ix >> 3)] >> (7 - (ix & 7))) & 1)) continue;
            to[(size_t)y * toRow + (x >> 3)] |= (uint8_t)(0x80 >> (x & 7));
        }
    ReleasePlanePixels(tt);
    if (st) ReleasePlanePixels(st);
    return r;
}

// ---- Callback brushes drawn ahead of a pass -------------------------------------------

// Pictures the callbacks drew ahead of the pass under way; the pass's layers take copies.
struct AheadPicture {
    lvCallbackPicture picture;
    AheadPicture *next;
};
AheadPicture *drawnAhead;
int drawingAhead;

// Layers a command gave a callback brush that no callback drew ahead of it: their callbacks
// run once the command has let go of them (EndCallbackBrushLayers).
struct NotedLayer {
    lvBGPic *bgpic;
    lvLayer *layer;
    lvObjectId id;
    NotedLayer *next;
};
NotedLayer *noted;
int collecting;

void NoteCallbackBrushLayer(lvLayer *l)
{
    if (!collecting || drawingAhead || CallbackBrushRunning()) return;
    for (const NotedLayer *n = noted; n; n = n->next)
        if (n->layer == l) return;
    // Without room the layer shows its picture scaled.
    auto *n = (NotedLayer *)AllocMemory(sizeof(NotedLayer), 1);
    if (!n) return;
    *n = {LayerBGPic(l), l, l->source, noted};
    noted = n;
}

// Whether the noted layer still shows its brush: a callback may have freed it or its
// picture (pointers are only compared until they are found).
bool StillShown(const NotedLayer *n)
{
    const lvBGPic *b = FirstBGPic();
    while (b && b != n->bgpic) b = (const lvBGPic *)b->header.next;
    if (!b) return false;
    for (const lvLayer *l = FirstLayer(b); l; l = NextLayer(l))
        if (l == n->layer)
            return l->type == LAYER_BRUSH && l->source.number == n->id.number && l->source.handle == n->id.handle;
    return false;
}

void FreePicture(lvCallbackPicture *p)
{
    FreeBitmapHandle(p->rgb), FreeBitmapHandle(p->mask), FreeBitmapHandle(p->alpha);
    if (p->source) ReleaseImageSource(p->source);
    *p = {};
}

int CopyPlanes(const lvCallbackPicture *from, lvBitMapHandle **rgb, lvBitMapHandle **mask, lvBitMapHandle **alpha)
{
    lvPictureSet set = {from->rgb, from->mask, from->alpha, nullptr, nullptr}, copy = {};
    if (DuplicateImage(&set, 0, 0, from->width, from->height, 0, 0, nullptr, &copy)) return ERR_MEM;
    *rgb = copy.rgb, *mask = copy.mask, *alpha = copy.alpha;
    return 0;
}

int CopyPicture(const lvCallbackPicture *from, lvCallbackPicture *to)
{
    *to = *from;
    if (int code = CopyPlanes(from, &to->rgb, &to->mask, &to->alpha)) {
        *to = {};
        return code;
    }
    to->source = RetainImageSource(from->source);
    return 0;
}

const lvCallbackPicture *FindPictureAhead(const lvImageSource *source, double fx, double fy)
{
    for (const AheadPicture *a = drawnAhead; a; a = a->next)
        if (a->picture.source == source && a->picture.fx == fx && a->picture.fy == fy) return &a->picture;
    return nullptr;
}

void (*fastPathSpy)(const lvLayer *);

bool Intersect(int ax, int ay, int aw, int ah, int *x, int *y, int *w, int *h)
{
    // Ends in 64 bits: a rectangle near the int range's end reaches past it.
    int64_t x1 = *x > ax ? *x : ax, y1 = *y > ay ? *y : ay;
    int64_t x2 = std::min<int64_t>((int64_t)*x + *w, (int64_t)ax + aw), y2 = std::min<int64_t>((int64_t)*y + *h, (int64_t)ay + ah);
    if (x2 <= x1 || y2 <= y1) return false;
    *x = (int)x1, *y = (int)y1, *w = (int)(x2 - x1), *h = (int)(y2 - y1);
    return true;
}

}  // namespace

int LiveTurnedClipRegions(void) { return liveTurnedClips; }

void FreeOwnedClipRegion(lvLayerGraphics *g)
{
    if (g->ownsClip && g->clipRegion) {
        FreeBitmapHandle(g->clipRegion->mask);
        FreeMemory(g->clipRegion);
        liveTurnedClips--;
    }
    g->clipRegion = nullptr;
    g->ownsClip = 0;
}

lvBGPic *LayerBGPic(const lvLayer *l)
{
    // The list's closing node lives in the BGPic: the node without a successor.
    const lvLayer *n = l;
    if (!n || !n->next) return nullptr;
    while (n->next) n = n->next;
    return (lvBGPic *)(void *)((char *)n - offsetof(lvBGPic, layerNull));
}

int GetLayerScaleFactors(const lvBGPic *b, double *fx, double *fy)
{
    *fx = *fy = 1.0;
    // A record without a shown set of its own size is shown as the script sees it.
    if (!b || b->scaledWidth < 1 || b->scaledHeight < 1 || b->shownWidth < 1 || b->shownHeight < 1) return 0;
    if (b->shownWidth == b->scaledWidth && b->shownHeight == b->scaledHeight) return 0;
    *fx = (double)b->shownWidth / b->scaledWidth;
    *fy = (double)b->shownHeight / b->scaledHeight;
    return 1;
}

namespace {

int ScaleCoordinate(int v, double f) { return ScaleLayerPosition(v, f); }

// Mirrored along an axis, a picture turns at 1:1 about the middle of its anchor pixel
// (at). In the display's pixels that pixel is as wide as it scales to, and the picture
// must turn about its middle, not about its first column: the anchor point moves on by
// all but one of those columns. Nothing moves along an axis that is not mirrored, nor
// for a matrix that turns or shears.
int MirroredAnchorShift(const lvMatrix2D &m, double scale, int at, double f)
{
    if (scale >= 0 || m.rx != 0 || m.ry != 0) return 0;
    return std::max(0, ScaleCoordinate(at + 1, f) - ScaleCoordinate(at, f) - 1);
}

// The region the layer was drawn through turns with it, unless the layer asks not;
// in the display's pixels it is always scaled with the picture.
int TurnStageClip(const lvLayer *l, lvLayerGraphics *g, const lvMatrix2D &m, double fx, double fy, int ax, int ay)
{
    const lvLayerGraphics *g0 = l->graphics[0];
    bool scaled = fx != 1 || fy != 1;
    if (!g0->clipRegion || (!scaled && l->noClipTransform)) return 0;
    if (!scaled) {
        g->clipRegion = TurnClipRegion(g0->clipRegion, g0->left + ax, g0->top + ay, m);
    } else {
        const lvLayerGraphics *g1 = l->graphics[1];
        const lvClipRegion *from = g1->clipRegion ? g1->clipRegion : g0->clipRegion;
        lvMatrix2D scale = {fx, 0, 0, fy};
        g->clipRegion = TurnClipRegion(from, 0, 0, scale);
    }
    if (!g->clipRegion) return ERR_MEM;
    g->ownsClip = 1;
    return 0;
}

// A stage record's displayed rectangle, and the fields moves place it from.
void PlaceStageRecord(const lvLayer *l, lvLayerGraphics *g, int left, int top, int width, int height, double fx,
                      double fy)
{
    const lvLayerGraphics *g0 = l->graphics[0];
    bool scaled = fx != 1 || fy != 1;
    g->width = width, g->height = height;
    g->left = g->savedLeft = left, g->top = g->savedTop = top;
    g->x = ScaleCoordinate(g0->x, fx), g->y = ScaleCoordinate(g0->y, fy);
    // Moves place every stage from its anchor point: the offsets keep this one turned.
    g->layoutX = g->left - (g->x - (int)(l->anchorX * g->sourceWidth));
    g->layoutY = g->top - (g->y - (int)(l->anchorY * g->sourceHeight));
    g->lineX = g->x - g->left, g->lineY = g->y - g->top;
    g->scaleX = scaled ? fx : 0, g->scaleY = scaled ? fy : 0;
}

// A picture a layer's transform or the display's layer scale makes is held whole: one past
// the bound is refused before anything is made (a brush scaled to 16,000 pixels square
// took a gigabyte and five seconds).
bool StagePictureFits(const lvLayer *l, const lvMatrix2D &m, int width, int height)
{
    double lx = 0, ly = 0, hx = 0, hy = 0;
    const double xs[4] = {0, double(width), double(width), 0}, ys[4] = {0, 0, double(height), double(height)};
    for (int k = 0; k < 4; k++) {
        double X = m.sx * xs[k] + m.ry * ys[k], Y = m.rx * xs[k] + m.sy * ys[k];
        lx = std::min(lx, X), hx = std::max(hx, X), ly = std::min(ly, Y), hy = std::max(hy, Y);
    }
    const double pixels = std::ceil(hx - lx + 1) * std::ceil(hy - ly + 1);
    const lvBGPic *b = LayerBGPic(l);
    const double shown = b ? double(LayerPixelsWidth(b)) * LayerPixelsHeight(b) : 0;
    return WholeLayerPictureFits(pixels, shown);
}

// A text stage kept in part whose parts are laid out at 1:1 and repeated (windowRepeat),
// placed and sized as the whole picture scaled would be (TurnStagePicture).
int RepeatedTextStage(lvLayer *l, const lvTextImage &image, const lvMatrix2D &m, double fx, double fy,
                      lvLayerGraphics **made)
{
    const lvLayerGraphics *g0 = l->graphics[0];
    if (image.wholeWidth != g0->width || image.wholeHeight != g0->height) return ERR_WRONGUSAGE;
    int ax = (int)(l->anchorX * g0->width), ay = (int)(l->anchorY * g0->height);
    const double anchor[2] = {l->anchorX, l->anchorY};
    int x, y, width, height;
    TransformRectBounds(ScaleCoordinate(g0->left + ax, fx), ScaleCoordinate(g0->top + ay, fy), 0, 0, g0->width,
                        g0->height, g0->width, g0->height, anchor, &m, &x, &y, &width, &height, nullptr);
    lvLayerGraphics *g = CopyGraphicsHead(g0);
    if (!g) return ERR_MEM;
    g->partX = g->partY = 0;
    if (int code = TurnStageClip(l, g, m, fx, fy, ax, ay)) {
        FreeLayerGraphics(g);
        return code;
    }
    g->windowed = 1;
    g->imageX = g->imageY = g->imageW = g->imageH = 0;
    g->validX = g->validY = g->validW = g->validH = 0;
    g->drawnLeft = image.wholeLeftExtension + image.xShift, g->drawnTop = image.wholeTopExtension;
    g->redrawFx = g->redrawFy = 1;
    g->windowRepeat = int(fx);
    PlaceStageRecord(l, g, x - ax, y - ay, width, height, fx, fy);
    *made = g;
    return 0;
}

// Text is laid out again at the stage's scale rather than its picture scaled, so that it
// stays as sharp as the font draws it at that size. Its layout origin goes where the
// transform about the anchor point (px, py in the stage's pixels, unrounded, so that the
// origin lands where the scale takes it) takes it.
int BuildTextStage(lvState *L, lvLayer *l, const lvMatrix2D &turn, const lvMatrix2D &m, double fx, double fy,
                   double px, double py, lvLayerGraphics **made)
{
    lvTextImage image;
    double ox, oy;
    const lvLayerGraphics *g0 = l->graphics[0];
    // Text whose stage would pass the bound is laid out for its size and place alone (an
    // empty part): the composition lays out the part it shows (DrawLayerWindow).
    const int nothing[4] = {0, 0, 0, 0};
    bool part = IsTextKind(l->type) && IsIdentityMatrix(turn) && !g0->chunky &&
                TextLayerPassesBound(int64_t(std::ceil(g0->width * fx)), int64_t(std::ceil(g0->height * fy)));
    int code = part ? LayoutTextLayerStage(L, l, turn, fx, fy, &image, &ox, &oy, nothing) : TEXTSTAGE_PICTURE;
    // A font that does not scale shows its picture scaled: by two, four, ... unsmoothed,
    // that is each pixel repeated, which a part laid out at 1:1 gives alike (other whole
    // factors step through the picture by a rounded fraction, which drifts over its width).
    const int repeat = int(fx);
    if (part && code == TEXTSTAGE_PICTURE && fx == fy && fx == repeat && repeat > 1 && !(repeat & (repeat - 1)) &&
        !l->tags.smoothScale) {
        const lvMatrix2D none = {1, 0, 0, 1};
        code = LayoutTextLayerStage(L, l, none, 1, 1, &image, &ox, &oy, nothing);
        if (!code) return RepeatedTextStage(l, image, m, fx, fy, made);
    }
    if (code == TEXTSTAGE_PICTURE) {
        part = false;
        // Laid out whole, a picture past the bound is refused before it is made.
        if (!StagePictureFits(l, m, g0->width, g0->height)) return ERR_BITMAP;
        code = LayoutTextLayerStage(L, l, turn, fx, fy, &image, &ox, &oy);
    }
    if (code) return code;
    int ax = (int)(l->anchorX * g0->width), ay = (int)(l->anchorY * g0->height);
    double dx = ox - (g0->left + ax), dy = oy - (g0->top + ay);
    const int leftExtension = part ? image.wholeLeftExtension : image.leftExtension;
    const int topExtension = part ? image.wholeTopExtension : image.topExtension;
    int left = (int)std::floor(px + m.sx * dx + m.ry * dy + 0.5) + leftExtension;
    int top = (int)std::floor(py + m.rx * dx + m.sy * dy + 0.5) + topExtension;
    lvLayerGraphics *g = CopyGraphicsHead(g0);
    if (!g) return ERR_MEM;
    g->partX = g->partY = 0;
    // Pens where stage 0 has them: the layer lies on a palette picture.
    code = part ? 0 : FillTextStageImages(&image, l->type, g0->chunky != nullptr, g);
    if (!code) code = TurnStageClip(l, g, m, fx, fy, ax, ay);
    if (code) {
        FreeLayerGraphics(g);
        return code;
    }
    if (part) {
        g->windowed = 1;
        g->imageX = g->imageY = g->imageW = g->imageH = 0;
        g->validX = g->validY = g->validW = g->validH = 0;
        g->drawnLeft = image.wholeLeftExtension + image.xShift, g->drawnTop = image.wholeTopExtension;
        g->redrawFx = fx, g->redrawFy = fy;
    }
    PlaceStageRecord(l, g, left, top, part ? image.wholeWidth : image.width, part ? image.wholeHeight : image.height,
                     fx, fy);
    *made = g;
    return 0;
}

// A windowed TEXTOUT or PRINT record's part over x, y, width x height (the stage's
// pixels), laid out again from the layer's settings at the record's factors.
int DrawTextLayerWindow(lvState *L, const lvLayer *l, lvLayerGraphics *g, int x, int y, int width, int height)
{
    // The record's picture lay where the whole picture's corner is the text's
    // (drawnLeft, drawnTop); moves since shift both alike.
    auto at = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    // A repeated record's window is laid out at 1:1 over the pixels it repeats.
    const int64_t k = g->windowRepeat > 1 ? g->windowRepeat : 1;
    auto down = [k](int64_t v) { return v >= 0 ? v / k : -((-v + k - 1) / k); };
    const int64_t rx = int64_t(x) - g->left, ry = int64_t(y) - g->top;
    const int64_t x0 = down(rx) + g->drawnLeft, y0 = down(ry) + g->drawnTop;
    const int64_t x1 = -down(-(rx + width)) + g->drawnLeft, y1 = -down(-(ry + height)) + g->drawnTop;
    const int window[4] = {at(x0), at(y0), at(x1), at(y1)};
    const lvMatrix2D none = {1, 0, 0, 1};
    lvTextImage image;
    double ox, oy;
    int code = LayoutTextLayerStage(L, l, none, g->redrawFx, g->redrawFy, &image, &ox, &oy, window);
    // Laid out again, the text must be the picture it was.
    if (code == TEXTSTAGE_PICTURE || (!code && (image.wholeWidth * k != g->width || image.wholeHeight * k != g->height ||
                                                image.wholeLeftExtension + image.xShift != g->drawnLeft ||
                                                image.wholeTopExtension != g->drawnTop)))
        code = ERR_WRONGUSAGE;
    if (code) return code;
    lvLayerGraphics made{};
    const bool empty = image.width < 1 || image.height < 1;
    if (!empty)
        if (int failed = FillTextStageImages(&image, l->type, 0, &made)) return failed;
    if (!empty && k > 1) {
        lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
        int failed = ScaleImage(made.rgb, made.mask, made.alpha, made.chunky, 0, 0, nullptr, nullptr, image.width,
                                image.height, int(image.width * k), int(image.height * k), 0, nullptr, &rgb, &mask,
                                &alpha, &pens);
        FreeBitmapHandle(made.rgb), FreeBitmapHandle(made.mask), FreeBitmapHandle(made.alpha);
        FreeBitmapHandle(made.chunky);
        if (failed) return failed;
        made.rgb = rgb, made.mask = mask, made.alpha = alpha, made.chunky = pens;
    }
    FreeBitmapHandle(g->rgb), FreeBitmapHandle(g->mask), FreeBitmapHandle(g->alpha), FreeBitmapHandle(g->chunky);
    g->rgb = made.rgb, g->mask = made.mask, g->alpha = made.alpha, g->chunky = made.chunky;
    if (!empty) g->colourOnly = made.colourOnly, g->colour = made.colour;
    g->imageX = g->validX = int((image.leftExtension - image.wholeLeftExtension) * k);
    g->imageY = g->validY = int((image.topExtension - image.wholeTopExtension) * k);
    g->imageW = g->validW = empty ? 0 : int(image.width * k), g->imageH = g->validH = empty ? 0 : int(image.height * k);
    return 0;
}

bool IsDrawnShapeKind(int type)
{
    return type == LAYER_BOX || type == LAYER_CIRCLE || type == LAYER_ELLIPSE || type == LAYER_ARC ||
           type == LAYER_POLYGON || type == LAYER_LINE || type == LAYER_VECTORPATH;
}

// The shape a layer keeps, where its stage can be drawn again from it.
const lvShapeLayerShape *RedrawableShape(const lvLayer *l)
{
    const lvLayerGraphics *g0 = l->graphics[0];
    if (!IsDrawnShapeKind(l->type) || !g0->tail) return nullptr;
    const auto *s = (const lvShapeLayerShape *)g0->tail;
    if (l->type == LAYER_LINE ? !s->hasLineEnds
        : l->type == LAYER_VECTORPATH ? !s->pathSource
        : l->type == LAYER_POLYGON && (!s->points || s->pointCount < 2))
        return nullptr;
    return s;
}

// The shape drawn again by its engine through the layer's transform and at the display's
// scale: what the same shape drawn through that transform on a picture of the display's
// size shows, its lines as wide as the engine draws them there, curves as smooth and the
// draw style's border and shadow as they were. Into the capture, never onto the output.
// At x, y (the stage's pixels; a line's, the layer's place) through matrix, the display's
// factors (fx, fy) included.
int DrawShapeAt(lvState *L, const lvLayer *l, const lvShapeLayerShape &s, int x, int y, const lvMatrix2D &matrix,
                double fx, double fy, lvShapeCapture *capture)
{
    const lvLayerGraphics *g0 = l->graphics[0];
    // A picture of one colour takes a new colour in place; one of several keeps the shape's.
    uint32_t drawn = g0->colourOnly ? g0->colour : s.colour;
    uint32_t colour = (drawn & 0xFFFFFF) | (uint32_t)(s.fillTransparency & 0xFF) << 24;
    lvDrawTags tags;
    InitDrawTags(&tags);
    SetIdentityMatrix(&tags.matrix);
    tags.anchorX = s.anchorX, tags.anchorY = s.anchorY;
    tags.transform = tags.matrix = matrix;
    tags.transformGiven = 1;
    lvStyleTags style;
    InitStyleTags(&style);
    lvDrawStyle *ds = GetDrawStyle();
    // The script's draw style and output are as they were, however the drawing ends.
    struct Restore {
        lvDrawStyle *ds, saved;
        ~Restore() { *ds = saved, SetShapeCapture(nullptr); }
    } restore{ds, *ds};
    ds->fillStyle = s.fillStyle;
    ds->formStyle = s.formStyle;
    ds->gradient = s.gradient;
    ds->textureBrush = s.textureBrush;
    ds->textureX = s.textureX, ds->textureY = s.textureY;
    if (s.lineWidth > 0) ds->lineWidth = s.lineWidth;
    ds->borderSize = s.borderSize, ds->borderColour = s.borderColour, ds->borderPen = s.borderPen;
    ds->shadowSize = s.shadowSize, ds->shadowDirection = s.shadowDirection;
    ds->shadowColour = s.shadowColour, ds->shadowPen = s.shadowPen;
    ds->drawPen = s.drawPen;
    int pm = l->paletteMode;
    SetShapeCapture(capture);
    int code;
    switch (l->type) {
    case LAYER_BOX: code = DrawBoxShape(L, ds, x, y, s.width, s.height, colour, s.corners, pm, &tags, &style, 0); break;
    case LAYER_POLYGON:
        code = DrawPolygonShape(L, ds, SHAPE_POLYGON, x, y, s.width, s.height, s.points, s.pointCount, colour, pm,
                                &tags, &style, 0);
        break;
    case LAYER_ARC:
        code = DrawArcShape(L, ds, x, y, s.radiusX, s.radiusY, s.startAngle, s.endAngle, colour, s.clockwise, pm,
                            &tags, &style, 0);
        break;
    case LAYER_LINE: {
        // The line engine turns its ends and widens itself: the ends it was drawn between
        // (against x, y, the layer's place in the script's pixels) and its thickness are
        // scaled here, as a transform would, and the layer's own transform is left to the
        // engine.
        int e[4];
        for (int i = 0; i < 4; i++)
            e[i] = i % 2 ? ScaleCoordinate(y + s.lineEnds[i], fy) : ScaleCoordinate(x + s.lineEnds[i], fx);
        int thickness = std::max(1, (int)std::lround(s.thickness * std::fabs(fx)));
        lvDrawTags own;
        InitDrawTags(&own);
        own.matrix = own.transform = l->tags.matrix;
        own.transformGiven = 1;
        own.anchorX = l->anchorX, own.anchorY = l->anchorY;
        code = DrawThickLine(L, ds, e[0], e[1], e[2], e[3], colour, thickness, s.arrowhead, pm, &own, &style, 0);
        break;
    }
    case LAYER_VECTORPATH: {
        lvPathLayerSource at = *(const lvPathLayerSource *)s.pathSource;
        at.x = x, at.y = y, at.colour = colour;
        code = DrawPathLayerSource(L, &at, &tags, &style);
        break;
    }
    default: code = DrawEllipseShape(L, ds, l->type, x, y, s.radiusX, s.radiusY, colour, pm, &tags, &style, 0); break;
    }
    return code;
}

// Where a stage at the display's factors draws the layer's shape (a line: the layer's
// place its ends hang from), and through what.
void ScaledShapePlace(const lvLayer *l, const lvShapeLayerShape &s, double fx, double fy, int *x, int *y,
                      lvMatrix2D *matrix)
{
    const lvLayerGraphics *g0 = l->graphics[0];
    if (l->type == LAYER_LINE) {
        *x = g0->left, *y = g0->top;
    } else {
        *x = ScaleCoordinate(g0->left + s.drawX, fx), *y = ScaleCoordinate(g0->top + s.drawY, fy);
        const lvMatrix2D &own = l->tags.matrix;
        *x += MirroredAnchorShift(own, own.sx, g0->left + s.drawX + (int)(s.anchorX * s.width), fx);
        *y += MirroredAnchorShift(own, own.sy, g0->top + s.drawY + (int)(s.anchorY * s.height), fy);
    }
    lvMatrix2D scale = {fx, 0, 0, fy};
    *matrix = Multiply(scale, l->tags.matrix);
}

// A record takes a drawing's windowed images and where they lie.
void TakeShapeWindow(lvLayerGraphics *g, const lvShapeImages &images)
{
    g->windowed = images.windowed;
    g->imageX = images.imageX, g->imageY = images.imageY, g->imageW = images.imageW, g->imageH = images.imageH;
    g->validX = images.validX, g->validY = images.validY, g->validW = images.validW, g->validH = images.validH;
}

// A shape layer's stage (m about the anchor offset ax, ay, then the display's factors)
// drawn again by its engine, or SHAPESTAGE_PICTURE where the shape cannot be: the stage
// is then its picture transformed.
enum : int { SHAPESTAGE_PICTURE = -1 };
int BuildShapeStage(lvState *L, lvLayer *l, const lvMatrix2D &m, double fx, double fy, int ax, int ay,
                    lvLayerGraphics **made)
{
    const lvShapeLayerShape *s = RedrawableShape(l);
    if (!s) return SHAPESTAGE_PICTURE;
    lvShapeCapture capture{};
    // A picture past the bound is drawn where the stage's pixels show it.
    const lvBGPic *b = LayerBGPic(l);
    capture.windowOn = b != nullptr;
    if (b) capture.windowW = fx != 1 || fy != 1 ? LayerPixelsWidth(b) : b->scaledWidth,
           capture.windowH = fx != 1 || fy != 1 ? LayerPixelsHeight(b) : b->scaledHeight;
    int drawX, drawY;
    lvMatrix2D drawMatrix;
    ScaledShapePlace(l, *s, fx, fy, &drawX, &drawY, &drawMatrix);
    int code = DrawShapeAt(L, l, *s, drawX, drawY, drawMatrix, fx, fy, &capture);
    lvShapeImages &images = capture.result.images;
    // One the engine cannot draw now (the output's check refuses it) shows its picture. A
    // shape in pens comes back in the pens of its output; drawn in pens, it stays pens.
    bool pens = l->graphics[0]->chunky != nullptr;
    if (code || !capture.taken || (images.pens != nullptr) != pens) code = SHAPESTAGE_PICTURE;
    lvLayerGraphics *g = code ? nullptr : CopyGraphicsHead(l->graphics[0]);
    if (!code && !g) code = ERR_MEM;
    if (code) {
        FreeShapeImages(&images);
        return code;
    }
    g->partX = g->partY = 0;
    g->rgb = images.rgb, g->mask = images.mask, g->alpha = images.alpha, g->chunky = images.pens;
    g->palette = images.pens ? images.palette : nullptr;
    g->colourOnly = images.colourOnly, g->colour = capture.colour & 0xFFFFFF;
    TakeShapeWindow(g, images);
    g->drawnLeft = capture.result.x, g->drawnTop = capture.result.y;
    g->redrawX = drawX, g->redrawY = drawY, g->redrawMatrix = drawMatrix;
    g->redrawFx = fx, g->redrawFy = fy;
    images.rgb = images.mask = images.alpha = images.pens = nullptr;
    if (g->palette) images.palette = nullptr;
    FreeShapeImages(&images);
    if (int c = TurnStageClip(l, g, m, fx, fy, ax, ay)) {
        FreeLayerGraphics(g);
        return c;
    }
    const lvShapeImageResult &r = capture.result;
    PlaceStageRecord(l, g, r.x, r.y, r.width, r.height, fx, fy);
    *made = g;
    return 0;
}

// A merged layer's stage in the display's pixels: its members' there, composed again.
int BuildMergedStage(lvState *L, lvLayer *l, const lvMatrix2D &m, double fx, double fy, lvLayerGraphics **made)
{
    lvLayerImages images;
    int x, y, width, height;
    if (int code = ComposeMergedLayerStage(L, l, &images, &x, &y, &width, &height)) return code;
    lvLayerGraphics *g = CopyGraphicsHead(l->graphics[0]);
    if (!g) {
        FreeBitmapHandle(images.rgb), FreeBitmapHandle(images.mask), FreeBitmapHandle(images.alpha);
        return ERR_MEM;
    }
    g->partX = g->partY = 0;
    g->rgb = images.rgb, g->mask = images.mask, g->alpha = images.alpha;
    g->colourOnly = 0;
    if (int code = TurnStageClip(l, g, m, fx, fy, 0, 0)) {
        FreeLayerGraphics(g);
        return code;
    }
    PlaceStageRecord(l, g, x, y, width, height, fx, fy);
    *made = g;
    return 0;
}

// The picture of the record from drawn through m about the layer's anchor point in it
// (px, py, where the record's anchor offsets ax, ay lie), as a stage at the display's
// factors (fx, fy).
int TurnStagePicture(lvState *L, lvLayer *l, const lvLayerGraphics *from, const lvMatrix2D &m, double fx, double fy,
                     int px, int py, int ax, int ay, lvLayerGraphics **made)
{
    double anchor[2] = {l->anchorX, l->anchorY};
    if (!StagePictureFits(l, m, from->width, from->height)) return ERR_BITMAP;
    lvLayerPicture p;
    if (int code = GetLayerImage(L, l, from, &p)) return code;
    lvLayerGraphics *g = CopyGraphicsHead(from);
    if (!g) return ERR_MEM;
    g->partX = g->partY = 0;
    lvImageSetOut out{};
    int code = TransformImageSet(L, TRANSFORM_PICTURE, nullptr, p.rgb, p.mask, p.alpha, p.chunky, p.sourceX,
                                 p.sourceY, px, py, from->width, from->height, anchor, &m, l->tags.smoothScale,
                                 p.transparentPen, nullptr, &out);
    // The record holds what was made from here on: freeing it frees everything.
    g->rgb = out.rgb, g->mask = out.mask, g->alpha = out.alpha, g->chunky = out.pens;
    if (!code && !out.rgb && !out.alpha && !out.pens) code = ERR_BITMAP;
    if (!code && p.palette) {
        g->palette = (uint32_t *)AllocMemory(1024, 0);
        if (!code && !g->palette) code = ERR_MEM;
        else std::memcpy(g->palette, p.palette, 1024);
    }
    if (!code) code = TurnStageClip(l, g, m, fx, fy, ax, ay);
    if (code) {
        FreeLayerGraphics(g);
        return code;
    }
    PlaceStageRecord(l, g, out.x - ax, out.y - ay, out.width, out.height, fx, fy);
    // A picture fetched from its object brings its pens' depth and transparent pen.
    if (p.chunky && !l->palette) l->depth = p.depth, l->transparentPen = p.transparentPen;
    *made = g;
    return 0;
}

// Text whose stage cannot be laid out through the layer's transform (a text object the
// draw tags turned as a picture, which the layer's transform turns in turn) is at 1:1
// its picture turned. In the display's pixels it is laid out again at their scale alone
// and that picture turned, as the same text drawn at the scaled size is at 1:1.
int BuildTurnedTextStage(lvState *L, lvLayer *l, const lvMatrix2D &turn, double fx, double fy,
                         lvLayerGraphics **made)
{
    const lvLayerGraphics *g0 = l->graphics[0];
    int ax = (int)(l->anchorX * g0->width), ay = (int)(l->anchorY * g0->height);
    const lvMatrix2D none = {1, 0, 0, 1}, scale = {fx, 0, 0, fy};
    lvLayerGraphics *laid = nullptr;
    if (int code = BuildTextStage(L, l, none, scale, fx, fy, (g0->left + ax) * fx, (g0->top + ay) * fy, &laid))
        return code;
    int lx = (int)(l->anchorX * laid->width), ly = (int)(l->anchorY * laid->height);
    int code = CheckMatrixResult(&turn, laid->width, laid->height);
    if (!code) code = TurnStagePicture(L, l, laid, turn, fx, fy, laid->left + lx, laid->top + ly, lx, ly, made);
    FreeLayerGraphics(laid);
    return code;
}

// A vector brush shown as it was made, and the frame of a vector anim, are drawn again by
// their source at the display's scale, then turned as their picture is at 1:1: what the
// same brush made (or anim scaled) at the scaled size shows through the layer's transform
// on a 1:1 display, its edges as smooth as its source draws them there.
// VECTORSTAGE_PICTURE for every other brush and anim, and for a layer that holds a picture
// of its own: its picture is scaled. A callback brush is never drawn here, in the middle
// of the pass: its callback drew it ahead of the pass (DrawLayerCallbackBrushes).
enum : int { VECTORSTAGE_PICTURE = -1 };

// The part of a BGPic its source draws, cut from the whole drawn at the display's scale of
// the BGPic's size: what the BGPic scaled to that size shows there. Edges that the scale
// puts between pixels are rounded to the nearest, each edge on its own, so that parts that
// meet at 1:1 still meet.
int RenderBGPicPartSource(const lvLayer *l, double fx, double fy, lvBitMapHandle **rgb, lvBitMapHandle **alpha,
                          int *width, int *height)
{
    const lvLayerGraphics *g0 = l->graphics[0];
    lvBGPic *p;
    if (FindBGPicById(l->source, &p, BGPIC_FIND_DETACHED)) return VECTORSTAGE_PICTURE;
    const double edges[6] = {p->scaledWidth * fx, p->scaledHeight * fy, g0->partX * fx,
                             g0->partY * fy,      (g0->partX + g0->width) * fx, (g0->partY + g0->height) * fy};
    for (double edge : edges)
        if (!(edge >= 0) || edge > (double)LV_MAX_IMAGE_PIXELS) return VECTORSTAGE_PICTURE;
    const int wholeWidth = (int)std::lround(edges[0]), wholeHeight = (int)std::lround(edges[1]);
    const int left = (int)std::lround(edges[2]), top = (int)std::lround(edges[3]);
    const int right = std::min((int)std::lround(edges[4]), wholeWidth);
    const int bottom = std::min((int)std::lround(edges[5]), wholeHeight);
    if (wholeWidth < 1 || wholeHeight < 1 || right <= left || bottom <= top) return VECTORSTAGE_PICTURE;
    lvBGPicSet whole;
    int code = RenderBGPicSource(p, wholeWidth, wholeHeight, &whole);
    if (code == ERR_BGPICTYPE) return VECTORSTAGE_PICTURE;
    if (code) return code;
    lvPictureSet drawn = {whole.bitmap, nullptr, whole.alpha, nullptr, nullptr}, part = {};
    // A source's picture is colour and coverage: a mask or pens would be a BGPic built otherwise.
    code = whole.mask || whole.penBitmap || !whole.bitmap
               ? (int)VECTORSTAGE_PICTURE
               : DuplicateImage(&drawn, left, top, right - left, bottom - top, 0, 0, nullptr, &part);
    FreeBitmapSet(&whole.bitmap, &whole.mask, &whole.alpha, &whole.penBitmap, nullptr);
    if (code) return code;
    *rgb = part.rgb, *alpha = part.alpha;
    *width = right - left, *height = bottom - top;
    return 0;
}

// A callback brush's picture at the display's scale: the one drawn ahead of this pass
// (which the layer keeps from now on), else the one the layer kept from an earlier pass at
// these factors. VECTORSTAGE_PICTURE without either: its picture is scaled, and a
// collecting command has the callback draw it once the command is over.
int TakeCallbackPicture(lvLayer *l, const lvImageSource *source, double fx, double fy, lvBitMapHandle **rgb,
                        lvBitMapHandle **mask, lvBitMapHandle **alpha, int *width, int *height)
{
    if (const lvCallbackPicture *ahead = FindPictureAhead(source, fx, fy)) {
        lvCallbackPicture *kept = l->callbackPicture;
        if (!kept && !(kept = l->callbackPicture = (lvCallbackPicture *)AllocMemory(sizeof(lvCallbackPicture), 1)))
            return ERR_MEM;
        FreePicture(kept);
        if (int code = CopyPicture(ahead, kept)) return code;
    }
    const lvCallbackPicture *kept = l->callbackPicture;
    if (!kept || kept->source != source || kept->fx != fx || kept->fy != fy) {
        NoteCallbackBrushLayer(l);
        return VECTORSTAGE_PICTURE;
    }
    *width = kept->width, *height = kept->height;
    return CopyPlanes(kept, rgb, mask, alpha);
}

int RenderVectorSource(lvState *L, lvLayer *l, double fx, double fy, lvBitMapHandle **rgb, lvBitMapHandle **mask,
                       lvBitMapHandle **alpha, int *width, int *height)
{
    const lvLayerGraphics *g0 = l->graphics[0];
    if (g0->rgb || g0->chunky) return VECTORSTAGE_PICTURE;
    if (l->type == LAYER_BRUSH) {
        lvBrush *b;
        if (FindBrushById(L, l->source, &b, BRUSH_DETACHED | BRUSH_HARDWARE)) return VECTORSTAGE_PICTURE;
        if (const lvImageSource *source = CallbackBrushSource(b))
            return TakeCallbackPicture(l, source, fx, fy, rgb, mask, alpha, width, height);
        const double scale[4] = {fx, 0, 0, fy};
        int code = RenderBrushSource(b, scale, rgb, alpha, width, height);
        return code == ERR_BRUSHTYPE ? VECTORSTAGE_PICTURE : code;
    }
    if (l->type == LAYER_BGPICPART) return RenderBGPicPartSource(l, fx, fy, rgb, alpha, width, height);
    lvAnim *a;
    if (l->type != LAYER_ANIM || FindAnimById(L, l->source, &a, ANIM_DETACHED)) return VECTORSTAGE_PICTURE;
    *width = (int)std::lround(a->width * fx), *height = (int)std::lround(a->height * fy);
    if (*width < 1 || *height < 1) return VECTORSTAGE_PICTURE;
    int code = RenderAnimFrameSource(a, g0->frame, *width, *height, rgb, alpha);
    return code == ERR_VECTORANIM ? VECTORSTAGE_PICTURE : code;
}

int BuildVectorStage(lvState *L, lvLayer *l, const lvMatrix2D &turn, double fx, double fy, lvLayerGraphics **made)
{
    const lvLayerGraphics *g0 = l->graphics[0];
    lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
    int width, height;
    if (int code = RenderVectorSource(L, l, fx, fy, &rgb, &mask, &alpha, &width, &height)) return code;
    lvLayerGraphics *drawn = CopyGraphicsHead(g0);
    if (!drawn) {
        FreeBitmapHandle(rgb), FreeBitmapHandle(mask), FreeBitmapHandle(alpha);
        return ERR_MEM;
    }
    drawn->partX = drawn->partY = 0;
    drawn->rgb = rgb, drawn->mask = mask, drawn->alpha = alpha;
    drawn->colourOnly = 0;
    // The anchor point keeps its place in the display's pixels, as the picture's does.
    int ax = (int)(l->anchorX * g0->width), ay = (int)(l->anchorY * g0->height);
    int lx = (int)(l->anchorX * width), ly = (int)(l->anchorY * height);
    int left = ScaleCoordinate(g0->left + ax, fx) - lx, top = ScaleCoordinate(g0->top + ay, fy) - ly;
    PlaceStageRecord(l, drawn, left, top, width, height, fx, fy);
    int code = CheckMatrixResult(&turn, width, height);
    int px = left + lx + MirroredAnchorShift(turn, turn.sx, g0->left + ax, fx);
    int py = top + ly + MirroredAnchorShift(turn, turn.sy, g0->top + ay, fy);
    if (!code) code = TurnStagePicture(L, l, drawn, turn, fx, fy, px, py, lx, ly, made);
    FreeLayerGraphics(drawn);
    return code;
}

// A record of stage 0 drawn through m and then scaled by (fx, fy) into the display's
// pixels (1, 1: stage 1). The anchor point keeps its place, scaled with the picture.
int BuildStageRecord(lvState *L, lvLayer *l, const lvMatrix2D &turn, double fx, double fy, lvLayerGraphics **made)
{
    bool scaled = fx != 1 || fy != 1;
    lvMatrix2D m = turn;
    if (scaled) {
        lvMatrix2D scale = {fx, 0, 0, fy};
        m = Multiply(scale, turn);
    }
    lvLayerGraphics *g0 = l->graphics[0];
    if (int code = CheckMatrixResult(&m, g0->width, g0->height)) return code;
    // The picture turns about the anchor point of the part it shows.
    int ax = (int)(l->anchorX * g0->width), ay = (int)(l->anchorY * g0->height);
    int px = ScaleCoordinate(g0->left + ax, fx), py = ScaleCoordinate(g0->top + ay, fy);
    if (l->type == LAYER_TEXTOUT || l->type == LAYER_PRINT || l->type == LAYER_TEXTOBJECT) {
        int code = BuildTextStage(L, l, turn, m, fx, fy, (g0->left + ax) * fx, (g0->top + ay) * fy, made);
        if (code != TEXTSTAGE_PICTURE) return code;
        if (scaled && !IsIdentityMatrix(turn)) {
            code = BuildTurnedTextStage(L, l, turn, fx, fy, made);
            if (code != TEXTSTAGE_PICTURE) return code;
        }
    }
    if (scaled) {
        int code = BuildVectorStage(L, l, turn, fx, fy, made);
        if (code != VECTORSTAGE_PICTURE) return code;
    }
    // Shapes as their transform draws them: drawn again through it at the display's scale.
    if (scaled || !IsIdentityMatrix(turn)) {
        int code = BuildShapeStage(L, l, m, fx, fy, ax, ay, made);
        if (code != SHAPESTAGE_PICTURE) return code;
    }
    // A merged layer in the display's pixels is its members there, composed again (the
    // layer has no transform of its own: transform changes are refused on it).
    if (scaled && IsIdentityMatrix(turn) && l->type == LAYER_MERGED) {
        int code = BuildMergedStage(L, l, m, fx, fy, made);
        if (code != MERGEDSTAGE_PICTURE) return code;
    }
    if (scaled) {
        px += MirroredAnchorShift(turn, turn.sx, g0->left + ax, fx);
        py += MirroredAnchorShift(turn, turn.sy, g0->top + ay, fy);
    }
    return TurnStagePicture(L, l, g0, m, fx, fy, px, py, ax, ay, made);
}

// Stage 2 aliased to stage 1 again.
void DropScaledStage(lvLayer *l)
{
    lvLayerGraphics *g2 = l->graphics[2];
    if (g2 != l->graphics[1] && g2 != l->graphics[0]) FreeLayerGraphics(g2);
    l->graphics[2] = l->graphics[1];
}

// Stage 2 in the display's pixels at (fx, fy), or an alias of stage 1 at 1:1.
int BuildScaledStage(lvState *L, lvLayer *l, double fx, double fy)
{
    if (fx == 1 && fy == 1) {
        DropScaledStage(l);
        return 0;
    }
    lvMatrix2D m;
    if (!StageMatrix(l, &m)) return ERR_WRONGUSAGE;
    lvLayerGraphics *g = nullptr;
    if (int code = BuildStageRecord(L, l, m, fx, fy, &g)) return code;
    // An effect's canvas belongs to the stage it is shown at.
    DropScaledStage(l);
    l->graphics[2] = g;
    return 0;
}

}  // namespace

int DrawLayerWindow(lvState *L, const lvLayer *l, lvLayerGraphics *g, int x, int y, int width, int height)
{
    if (!g->windowed || width < 1 || height < 1) return 0;
    const int64_t left = int64_t(g->left) + g->validX, top = int64_t(g->top) + g->validY;
    if (g->validW > 0 && x >= left && y >= top && int64_t(x) + width <= left + g->validW &&
        int64_t(y) + height <= top + g->validH)
        return 0;
    if (IsTextKind(l->type)) return DrawTextLayerWindow(L, l, g, x, y, width, height);
    const lvLayerGraphics *g0 = l->graphics[0];
    if (!IsDrawnShapeKind(l->type) || !g0->tail) return ERR_WRONGUSAGE;
    const auto &s = *(const lvShapeLayerShape *)g0->tail;
    // The picture is drawn where it lay when the record was made; the window goes with it.
    lvShapeCapture capture{};
    capture.windowOn = capture.windowAlways = 1;
    capture.windowX = int(ClampLayerPosition(int64_t(x) - g->left + g->drawnLeft));
    capture.windowY = int(ClampLayerPosition(int64_t(y) - g->top + g->drawnTop));
    capture.windowW = width, capture.windowH = height;
    int code = DrawShapeAt(L, l, s, g->redrawX, g->redrawY, g->redrawMatrix, g->redrawFx, g->redrawFy, &capture);
    lvShapeImages &images = capture.result.images;
    const lvShapeImageResult &r = capture.result;
    // Drawn again, the shape must be the picture it was.
    if (!code && (!capture.taken || !images.windowed || images.pens || r.x != g->drawnLeft ||
                  r.y != g->drawnTop || r.width != g->width || r.height != g->height))
        code = ERR_WRONGUSAGE;
    if (code) {
        FreeShapeImages(&images);
        return code;
    }
    FreeBitmapHandle(g->rgb), FreeBitmapHandle(g->mask), FreeBitmapHandle(g->alpha);
    g->rgb = images.rgb, g->mask = images.mask, g->alpha = images.alpha;
    g->colourOnly = images.colourOnly, g->colour = capture.colour & 0xFFFFFF;
    TakeShapeWindow(g, images);
    images.rgb = images.mask = images.alpha = nullptr;
    FreeShapeImages(&images);
    return 0;
}

int RenderLayerStage(lvState *L, lvLayer *l, int flags)
{
    double fx, fy;
    GetLayerScaleFactors(LayerBGPic(l), &fx, &fy);
    if (flags & 1) return BuildScaledStage(L, l, fx, fy);
    lvMatrix2D m;
    if (!StageMatrix(l, &m)) return ERR_WRONGUSAGE;
    if (IsIdentityMatrix(m)) {
        FreeDistinctStages(l);
    } else {
        lvLayerGraphics *g = nullptr;
        if (int code = BuildStageRecord(L, l, m, 1, 1, &g)) return code;
        FreeDistinctStages(l);
        l->graphics[1] = l->graphics[2] = g;
    }
    // The display's pixels follow the new stage 1.
    return BuildScaledStage(L, l, fx, fy);
}

int RenderAllLayerStages(lvState *L, lvBGPic *b)
{
    double fx, fy;
    GetLayerScaleFactors(b, &fx, &fy);
    int first = 0;
    // Merged layers are made from their members: the members first.
    for (int pass = 0; pass < 2; pass++)
        for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l)) {
            if ((l->type == LAYER_MERGED) != (pass == 1) || l->type == LAYER_NOOBJECT) continue;
            int code = BuildScaledStage(L, l, fx, fy);
            // A layer that cannot be scaled shows at its size; the first error is told.
            if (code && !first) first = code;
        }
    return first;
}

// The display's scale changes under the BGPic's layers: the async draws running on them
// hand back the layers' pictures before these are made again, and start again on the new.
static void TellDrawsOfRescale(lvBGPic *b)
{
    for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l))
        if (IsLayerInAsyncDraw(l)) NotifyAsyncDraws(ADQ_LAYERCHANGED, l);
}

int ScaleBGPicToDisplay(lvState *L, lvBGPic *b, int width, int height, int smooth)
{
    TellDrawsOfRescale(b);
    if (int code = ScaleBGPicShownSet(b, width, height, smooth)) return code;
    return RenderAllLayerStages(L, b);
}

int DrawLayerCallbackBrushes(lvState *L, lvBGPic *b, const lvObjectId *only, double fx, double fy)
{
    // Inside a callback (this pass's or one a command runs) the script is not called again.
    if (!b || (fx == 1 && fy == 1) || drawingAhead || CallbackBrushRunning()) return 0;
    // The brushes first, each once, with a hold on its source: the callbacks may free them.
    struct Wanted {
        lvObjectId id;
        lvImageSource *source;
    };
    int room = only ? 1 : CountLayers(b), count = 0;
    if (room < 1) return 0;
    auto *wanted = (Wanted *)AllocMemory(sizeof(Wanted) * (size_t)room, 0);
    if (!wanted) return ERR_MEM;
    auto want = [&](lvObjectId id) {
        lvBrush *brush;
        if (count == room || FindBrushById(L, id, &brush, BRUSH_DETACHED | BRUSH_HARDWARE)) return;
        const lvImageSource *source = CallbackBrushSource(brush);
        if (!source || FindPictureAhead(source, fx, fy)) return;
        for (int i = 0; i < count; i++)
            if (wanted[i].source == source) return;
        wanted[count++] = {id, RetainImageSource((lvImageSource *)source)};
    };
    if (only) want(*only);
    else
        for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l))
            if (l->type == LAYER_BRUSH && !l->graphics[0]->rgb && !l->graphics[0]->chunky) want(l->source);
    // From here on b and its layers are not touched: the callbacks may change them.
    drawingAhead++;
    int first = 0;
    for (int i = 0; i < count; i++) {
        lvImageSource *source = wanted[i].source;
        lvBrush *brush;
        const lvMatrix2D scale = {fx, 0, 0, fy};
        auto *made = (AheadPicture *)AllocMemory(sizeof(AheadPicture), 1);
        int code = made ? 0 : ERR_MEM;
        // A brush an earlier callback freed or changed is shown as its picture.
        if (!code && !FindBrushById(L, wanted[i].id, &brush, BRUSH_DETACHED | BRUSH_HARDWARE) &&
            brush->imageSource == source && !CheckMatrixResult(&scale, source->width, source->height)) {
            lvCallbackPicture &p = made->picture;
            code = DrawCallbackBrushAt(brush, fx, fy, &p.rgb, &p.mask, &p.alpha, &p.width, &p.height);
            // Locked: its callback runs already (or a transition holds it).
            if (code == ERR_BRUSHTYPE || code == ERR_LOCKEDOBJ) code = 0;
            else if (!code) {
                p.source = source, source = nullptr;
                p.fx = fx, p.fy = fy;
                made->next = drawnAhead, drawnAhead = made, made = nullptr;
            }
        }
        if (made) FreeMemory(made);
        if (source) ReleaseImageSource(source);
        if (code && !first) first = code;
    }
    drawingAhead--;
    FreeMemory(wanted);
    return first;
}

int DrawCallbackBrushAhead(lvState *L, lvObjectId id)
{
    lvBGPic *b = CurrentLayerBGPic();
    double fx, fy;
    if (!b || !GetLayerScaleFactors(b, &fx, &fy)) return 0;
    return DrawLayerCallbackBrushes(L, b, &id, fx, fy);
}

int DrawLayerCallbackBrushesAt(lvState *L, lvBGPic *b, int width, int height)
{
    if (!b || b->scaledWidth < 1 || b->scaledHeight < 1) return 0;
    return DrawLayerCallbackBrushes(L, b, nullptr, (double)width / b->scaledWidth, (double)height / b->scaledHeight);
}

void DropLayerCallbackBrushes(void)
{
    if (drawingAhead) return;
    while (AheadPicture *a = drawnAhead) {
        drawnAhead = a->next;
        FreePicture(&a->picture);
        FreeMemory(a);
    }
}

void BeginCallbackBrushLayers(void) { collecting++; }

void DropCallbackBrushLayers(void)
{
    if (collecting && --collecting) return;
    while (NotedLayer *n = noted) {
        noted = n->next;
        FreeMemory(n);
    }
}

int EndCallbackBrushLayers(lvState *L, int code)
{
    if (collecting > 1 || !noted) {
        DropCallbackBrushLayers();
        return code;
    }
    collecting = 0;
    NotedLayer *list = noted;
    noted = nullptr;
    int first = 0;
    // The callbacks first, each brush once: they may change or free any layer...
    for (NotedLayer *n = list; n; n = n->next) {
        double fx, fy;
        if (!StillShown(n) || !GetLayerScaleFactors(n->bgpic, &fx, &fy)) continue;
        int drawn = DrawLayerCallbackBrushes(L, n->bgpic, &n->id, fx, fy);
        if (drawn && !first) first = drawn;
    }
    // ...then the layers they left take their pictures, at the scale the callbacks left.
    for (NotedLayer *n = list; n; n = n->next) {
        if (!StillShown(n)) continue;
        lvBGPic *b = n->bgpic;
        lvLayer *l = n->layer;
        int x, y, w, h;
        GetLayerBounds(l, l->graphics[2], &x, &y, &w, &h);
        // A merge member's picture is part of its merge's.
        int built = IsMergedLayerMember(b, l) ? RenderAllLayerStages(L, b) : RenderLayerStage(L, l, 1);
        if (built && !first) first = built;
        RefreshLayerArea(L, b, x, y, w, h);
        RefreshLayer(L, b, l);
    }
    DropLayerCallbackBrushes();
    while (NotedLayer *n = list) {
        list = n->next;
        FreeMemory(n);
    }
    // The command's own error first: its work stands either way.
    return code ? code : first;
}

void FreeLayerCallbackPicture(lvLayer *l)
{
    if (!l->callbackPicture) return;
    FreePicture(l->callbackPicture);
    FreeMemory(l->callbackPicture);
    l->callbackPicture = nullptr;
}

int CopyLayerCallbackPicture(const lvLayer *from, lvLayer *to)
{
    to->callbackPicture = nullptr;
    if (!from->callbackPicture) return 0;
    auto *p = (lvCallbackPicture *)AllocMemory(sizeof(lvCallbackPicture), 1);
    if (!p) return ERR_MEM;
    if (int code = CopyPicture(from->callbackPicture, p)) {
        FreeMemory(p);
        return code;
    }
    to->callbackPicture = p;
    return 0;
}

void DropDisplayScaling(lvState *L, lvBGPic *b)
{
    TellDrawsOfRescale(b);
    ScaleBGPicShownSet(b, b->scaledWidth, b->scaledHeight, 0);
    for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l)) DropScaledStage(l);
    (void)L;
}

int ScaledLayerAtPos(const lvBGPic *b, int x, int y)
{
    double fx, fy;
    int stage = GetLayerScaleFactors(b, &fx, &fy) ? 2 : 1;
    if (stage == 2) x = ScaleCoordinate(x, fx), y = ScaleCoordinate(y, fy);
    int n = CountLayers(b);
    for (lvLayer *l = LastLayer(b); l; l = PreviousLayer(l), n--) {
        const lvLayerGraphics *g = l->graphics[stage];
        if (x >= g->left && y >= g->top && x < g->left + g->width && y < g->top + g->height) return n;
    }
    return 0;
}

// The old bounds, the change, the new bounds: both are redrawn.
template <class F> static int ChangeLayer(lvState *L, lvBGPic *b, lvLayer *l, F &&change)
{
    int x1, y1, w1, h1;
    GetLayerBounds(l, l->graphics[2], &x1, &y1, &w1, &h1);
    if (int code = change()) return code;
    if (b) b->changed = 1;
    if (l->hidden || l->deferred || !b) return 0;
    int x2, y2, w2, h2;
    GetLayerBounds(l, l->graphics[2], &x2, &y2, &w2, &h2);
    int ux = x1 < x2 ? x1 : x2, uy = y1 < y2 ? y1 : y2;
    int ur = x1 + w1 > x2 + w2 ? x1 + w1 : x2 + w2, ub = y1 + h1 > y2 + h2 ? y1 + h1 : y2 + h2;
    RefreshLayerArea(L, b, ux, uy, ur - ux, ub - uy);
    return 0;
}

int SetLayerTransform(lvState *L, lvBGPic *b, lvLayer *l, const lvMatrix2D *matrix)
{
    if (!std::isfinite(matrix->sx) || !std::isfinite(matrix->rx) || !std::isfinite(matrix->ry) ||
        !std::isfinite(matrix->sy))
        return ERR_WRONGUSAGE;
    return ChangeLayer(L, b, l, [&]() {
        lvMatrix2D old = l->tags.matrix;
        l->tags.matrix = *matrix;
        if (int code = RenderLayerStage(L, l, 0)) {
            l->tags.matrix = old;
            return code;
        }
        // Stage 0's caches were made for the old transform.
        DropRecordEffects(l->graphics[0], LAYEREFFECT_SHADOW | LAYEREFFECT_BORDER);
        return 0;
    });
}

int SetLayerShadow(lvState *L, lvBGPic *b, lvLayer *l, const lvShadowTags *shadow)
{
    return ChangeLayer(L, b, l, [&]() {
        l->shadow = *shadow;
        DropLayerEffectBuffers(l, LAYEREFFECT_SHADOW);
        return 0;
    });
}

int SetLayerBorder(lvState *L, lvBGPic *b, lvLayer *l, const lvBorderTags *border)
{
    return ChangeLayer(L, b, l, [&]() {
        l->border = *border;
        DropLayerEffectBuffers(l, LAYEREFFECT_BORDER);
        return 0;
    });
}

int SetLayerTransparency(lvState *L, lvBGPic *b, lvLayer *l, int transparency)
{
    if (transparency < 0 || transparency > 255) return ERR_WRONGUSAGE;
    return ChangeLayer(L, b, l, [&]() {
        l->transparency = transparency;
        return 0;
    });
}

void SetLayerFastPathSpy(void (*spy)(const lvLayer *)) { fastPathSpy = spy; }

void DrawLayerToDisplay(lvState *L, lvBGPic *b, const lvLayer *l, int fast)
{
    if (l->hidden || l->deferred || l->type == LAYER_NOOBJECT) return;
    lvBlitDisplay *d = RasterState.currentDisplay;
    const lvLayerGraphics *g = l->graphics[2];
    // Only a layer alone in its rectangle, drawn whole over what is already there, may
    // skip the recomposition: anything that blends or reaches beyond the picture's
    // rectangle needs what lies beneath it.
    bool direct = fast && d && d->target.kind == OUTPUT_DISPLAY && d->picture && d->picture->owner == b &&
                  !d->scaling && !d->hardwareDoubleBuffer && d->shown.rgb && !d->shown.chunky && !l->transparency &&
                  !l->shadow.on && !(l->border.on && l->border.size > 0) && !HasEnabledFilter(l->filters) &&
                  (!g->clipRegion || !g->clipRegion->mask) && !g->windowed;
    lvLayerPicture p{};
    if (direct) direct = !GetLayerImage(L, l, g, &p) && p.rgb && !p.alpha && !p.mask && !p.chunky && !p.colourOnly;
    if (direct) direct = IsLayerUncovered(b, l) != 0;
    if (!direct) {
        RefreshLayer(L, b, l);
        return;
    }
    int x = g->left, y = g->top, w = g->width, h = g->height;
    if (!Intersect(0, 0, d->picture->width, d->picture->height, &x, &y, &w, &h)) return;
    if (g->clipRegion && !Intersect(g->clipRegion->x, g->clipRegion->y, g->clipRegion->width, g->clipRegion->height,
                                    &x, &y, &w, &h))
        return;
    if (fastPathSpy) fastPathSpy(l);
    BlitImage(L, p.rgb, p.sourceX + x - g->left, p.sourceY + y - g->top, d->shown.rgb, nullptr, nullptr, 0, x, y, w,
              h, p.width, p.height, d->picture->width, d->picture->height, BLIT_NOSPRITES | BLIT_NOOUTPUT, nullptr,
              nullptr, nullptr, nullptr, -1, PALETTEMODE_REMAP, l->drawPen, l->ditherMode, nullptr, nullptr);
    lvRasterServices &sv = RasterState.services;
    if (sv.BlitToDisplay) sv.BlitToDisplay(sv.context, d->shown.rgb, x, y, d, x, y, w, h, nullptr, nullptr, 1);
}

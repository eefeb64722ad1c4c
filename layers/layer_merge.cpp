// layer_merge.cpp - merged layers (one layer showing the composite of others, made again
// from its members on request) and baking (a layer's shown pixels become a private brush
// the layer then shows): MergeLayers, RenderLayer, and RefreshLayer's re-merge.
//
// Depends on: layers/layer_commands.h, images/lvbrush.h, raster/ (ARGB reads and
// bitmaps from ARGB), runtime/.
// Limits: script thread only.
#include <cstring>
#include <vector>

#include "base/lverrors.h"
#include "images/lvbgpic.h"
#include "images/lvbrush.h"
#include "images/lvoffscreen.h"
#include "images/lvshape.h"
#include "layers/layer_commands.h"
#include "layers/lvasyncdraw.h"
#include "layers/lvanim.h"
#include "platform/lvplatform.h"
#include "raster/lvimage.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"

namespace {

enum : int {
    MERGE_NOSHADOW = 0x100,
    MERGE_NOBORDER = 0x200,
    MERGE_NOFILTER = 0x400,
    MERGE_NOTRANSPARENCY = 0x800,
    MERGE_NOFX = 0x1000,
    MERGE_MAXMEMBERS = 255,
};

// The per-type data of a MERGED layer. It starts with an empty shape record whose
// identity matrix tells stage building that the images are drawn untransformed.
struct lvMergedTail {
    lvShapeLayerShape untransformed;
    lvLayer *members[MERGE_MAXMEMBERS + 1];  // bottom to top, null-terminated
    int flags;
};

// Asking whether a layer is a member walked the list at every removal: with no merged
// layer alive anywhere the answer is known.
int liveMergedTails;

void FreeMergedTail(void *tail)
{
    if (tail) liveMergedTails--;
    FreeMemory(tail);
}

lvMergedTail *MergedTail(const lvLayer *l)
{
    const lvLayerGraphics *g = l->graphics[0];
    return l->type == LAYER_MERGED && g && g->freeTail == FreeMergedTail ? (lvMergedTail *)g->tail : nullptr;
}

// The layer's image of one stage as ARGB words (alpha = opacity), filtered unless the
// merge leaves filters out; null when it has none.
uint32_t *LayerArgb(lvState *L, const lvLayer *l, lvLayerGraphics *g, bool filtered)
{
    lvLayerPicture p;
    int code = filtered ? GetLayerShownImage(L, l, g, &p) : GetLayerImage(L, l, g, &p);
    if (code || g->width < 1 || g->height < 1) return nullptr;
    if (p.rgb || p.chunky)
        return ExtractArgbPixels(p.rgb, p.sourceX, p.sourceY, g->width, g->height, p.mask, p.alpha,
                                 p.rgb ? nullptr : p.chunky, p.palette, p.transparentPen, -1, LOCK_READONLY);
    // Coverage only: the colour where the plane covers.
    uint8_t *pixels;
    int row;
    uintptr_t token = p.alpha ? GetPlanePixels(p.alpha, &pixels, &row, 0) : 0;
    if (!token) return nullptr;
    size_t n = (size_t)g->width * g->height;
    auto *out = (uint32_t *)AllocMemory(n * 4, 0);
    for (int y = 0; out && y < g->height; y++)
        for (int x = 0; x < g->width; x++)
            out[(size_t)y * g->width + x] =
                (p.colour & 0xFFFFFF) | (uint32_t)pixels[(size_t)(p.sourceY + y) * row + p.sourceX + x] << 24;
    ReleasePlanePixels(token);
    return out;
}

// Source over target, both with straight alpha. Over an empty or opaque target the
// result is what the composition's own blend gives, so that a merge shows the same
// pixels as its members did.
void BlendOver(uint32_t *target, uint32_t source, int opacity)
{
    int sa = (int)(source >> 24) * opacity / 255;
    if (!sa) return;
    uint32_t t = *target;
    int ta = (int)(t >> 24);
    if (ta == 0 || sa == 255) {
        *target = (source & 0xFFFFFF) | (uint32_t)sa << 24;
        return;
    }
    uint32_t c = 0;
    int oa = sa + ta * (255 - sa) / 255;
    for (int shift = 0; shift < 24; shift += 8) {
        int s = (int)(source >> shift) & 0xFF, d = (int)(t >> shift) & 0xFF;
        int v = ta == 255 ? d + ((sa * (s - d)) >> 8) : (s * sa + d * ta * (255 - sa) / 255) / oa;
        c |= (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v) << shift;
    }
    *target = c | (uint32_t)oa << 24;
}

struct Composite {
    int x = 0, y = 0, width = 0, height = 0;
    lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
};

// Composes the members (in list order) into new RGB and alpha images of their union, from
// their records of one stage: 1 the picture's units, 2 the display's pixels.
int ComposeMembers(lvState *L, lvBGPic *b, lvLayer *const *members, int flags, Composite *out, int stage = 1)
{
    lvLayerArea area;
    for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l)) l->mergeMark = 0;
    for (int i = 0; members[i]; i++) {
        const lvLayerGraphics *g = members[i]->graphics[stage];
        area.Add(g->left, g->top, g->width, g->height);
        members[i]->mergeMark = 1;
    }
    if (area.empty) return ERR_WRONGUSAGE;
    int w = area.x2 - area.x1, h = area.y2 - area.y1;
    std::vector<uint32_t> canvas((size_t)w * h, 0);
    for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l)) {
        if (!l->mergeMark) continue;
        lvLayerGraphics *g = l->graphics[stage];
        uint32_t *pixels = LayerArgb(L, l, g, !(flags & MERGE_NOFILTER));
        if (!pixels) continue;
        int opacity = (flags & MERGE_NOTRANSPARENCY) ? 255 : 255 - l->transparency;
        for (int y = 0; y < g->height; y++)
            for (int x = 0; x < g->width; x++)
                BlendOver(&canvas[(size_t)(g->top - area.y1 + y) * w + g->left - area.x1 + x],
                          pixels[(size_t)y * g->width + x], opacity);
        FreeMemory(pixels);
    }
    for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l)) l->mergeMark = 0;
    out->x = area.x1, out->y = area.y1, out->width = w, out->height = h;
    return BitmapFromArgb(canvas.data(), -1, w, h, w, 0, ARGBF_ALPHACHANNEL, nullptr, &out->rgb, &out->mask,
                          &out->alpha);
}

// Frees a layer's distinct stages 1 and 2 and its stage-0 images; stage 0 keeps its head.
void DropStageImages(lvLayer *l)
{
    lvLayerGraphics *g0 = l->graphics[0];
    for (int s = 2; s >= 1; s--) {
        lvLayerGraphics *g = l->graphics[s];
        if (g != g0 && (s == 1 || g != l->graphics[1])) FreeLayerGraphics(g);
    }
    l->graphics[1] = l->graphics[2] = g0;
    DropRecordEffects(g0, LAYEREFFECT_SHADOW | LAYEREFFECT_BORDER | LAYEREFFECT_FILTERED);
    FreeBitmapHandle(g0->rgb);
    FreeBitmapHandle(g0->mask);
    FreeBitmapHandle(g0->alpha);
    FreeBitmapHandle(g0->chunky);
    FreeMemory(g0->palette);
    g0->rgb = g0->mask = g0->alpha = g0->chunky = nullptr;
    g0->palette = nullptr;
}

}  // namespace

int IsMergedLayerMember(const lvBGPic *b, const lvLayer *layer)
{
    if (!liveMergedTails) return 0;
    for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l))
        if (lvMergedTail *t = MergedTail(l))
            for (int i = 0; t->members[i]; i++)
                if (t->members[i] == layer) return 1;
    return 0;
}

void RetargetMergeMember(const lvBGPic *b, const lvLayer *from, lvLayer *to)
{
    if (!liveMergedTails) return;
    for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l))
        if (lvMergedTail *t = MergedTail(l))
            for (int i = 0; t->members[i]; i++)
                if (t->members[i] == from) t->members[i] = to;
}

// Makes a merged layer's images again from its members.
int RemergeLayer(lvState *L, lvBGPic *b, lvLayer *l, lvLayerArea *area)
{
    lvMergedTail *t = MergedTail(l);
    if (!t) return ERR_WRONGUSAGE;
    Composite c;
    if (int code = ComposeMembers(L, b, t->members, t->flags, &c)) return code;
    area->AddLayer(l);
    DropStageImages(l);
    lvLayerGraphics *g = l->graphics[0];
    g->rgb = c.rgb, g->mask = c.mask, g->alpha = c.alpha;
    g->sourceWidth = g->width = c.width, g->sourceHeight = g->height = c.height;
    PlaceLayer(l, c.x + (int)(l->anchorX * c.width), c.y + (int)(l->anchorY * c.height));
    area->AddLayer(l);
    b->changed = 1;
    return 0;
}

int ComposeMergedLayerStage(lvState *L, const lvLayer *l, lvLayerImages *images, int *x, int *y, int *width,
                            int *height)
{
    lvMergedTail *t = MergedTail(l);
    lvBGPic *b = LayerBGPic(l);
    if (!t || !b) return MERGEDSTAGE_PICTURE;
    Composite c;
    if (int code = ComposeMembers(L, b, t->members, t->flags, &c, 2)) return code;
    *images = {c.rgb, c.mask, c.alpha, nullptr, nullptr};
    *x = c.x, *y = c.y, *width = c.width, *height = c.height;
    return 0;
}

// A BGPic part becomes a BRUSH layer of a private brush holding the part's own planes (pens
// and palette kept, so the palette rows still work on it): drawing into it or changing its
// pens leaves the BGPic, and every other layer showing it, as it was. RenderLayer keeps the
// part a part (a private copy of the BGPic); drawing into it needs a brush.
static int BakeBGPicPartToBrush(lvState *L, lvLayer *l, lvBrush **out)
{
    lvLayerGraphics *g0 = l->graphics[0];
    lvLayerPicture p;
    if (int code = GetLayerImage(L, l, g0, &p)) return code;
    int width = g0->width < p.width - p.sourceX ? g0->width : p.width - p.sourceX;
    int height = g0->height < p.height - p.sourceY ? g0->height : p.height - p.sourceY;
    if (width <= 0 || height <= 0) return ERR_WRONGUSAGE;
    lvPictureSet source = {p.rgb, p.mask, p.alpha, p.chunky, const_cast<uint32_t *>(p.palette)};
    lvPictureSet copy = {};
    if (int code = DuplicateImage(&source, p.sourceX, p.sourceY, width, height, 0, 0, nullptr, &copy)) return code;
    bool pens = copy.chunky != nullptr;
    lvObjectId id = {0, nullptr};
    lvBrush *brush = nullptr;
    if (int code = NewBrushRecord(&id, 0, width, height, width, 0, nullptr, copy.rgb, pens ? p.transparentPen : -1,
                                  copy.mask, copy.alpha, copy.chunky, pens ? p.depth : 32, pens ? copy.palette : nullptr,
                                  nullptr, nullptr, 0, "", &brush)) {
        FreePictureSet(&copy);
        return code;
    }
    if (!pens) FreeMemory(copy.palette);
    brush->detached = 1;
    // Stage 0's own planes (if any) now live in the brush's copy.
    FreeBitmapSet(&g0->rgb, &g0->mask, &g0->alpha, &g0->chunky, &g0->palette);
    g0->partX = g0->partY = 0;
    g0->sourceWidth = width, g0->sourceHeight = height;
    l->type = LAYER_BRUSH;
    l->source = id;
    // The BGPic may have been released while this layer still showed it.
    FreeDetachedObjects(L, 8);
    *out = brush;
    return 0;
}

int BakeLayerImage(lvState *L, lvBGPic *b, lvLayer *l, lvBrush **out)
{
    // A draw running on the layer changes its images frame by frame.
    if (IsLayerInAsyncDraw(l)) return ERR_RENDERADLAYER;
    lvLayerGraphics *g0 = l->graphics[0];
    switch (l->type) {
    case LAYER_BRUSH:
    case LAYER_BRUSHPART: {
        lvBrush *brush;
        if (int code = FindBrushById(L, l->source, &brush, BRUSH_DETACHED | BRUSH_HARDWARE)) return code;
        // A detached brush only this layer shows is private already.
        bool shared = FindLayerShowingObject(LAYER_BRUSH, l->source, l, nullptr, nullptr) ||
                      FindLayerShowingObject(LAYER_BRUSHPART, l->source, l, nullptr, nullptr);
        if (brush->detached && !shared) {
            *out = brush;
            return 0;
        }
        lvObjectId id = {0, nullptr};
        if (int code = CopyBrushForLayer(L, &id, 0, brush->smoothScale, nullptr, brush)) return code;
        if (int code = FindBrushById(L, id, out, BRUSH_DETACHED | BRUSH_HARDWARE)) return code;
        (*out)->detached = 1;
        l->source = id;
        return 0;
    }
    case LAYER_VIDEO: return ERR_VIDEOLAYER;
    case LAYER_ANIM: {
        // The anim stays an anim: the layer keeps its frames, privately.
        lvAnim *a;
        *out = nullptr;
        return GiveLayerOwnAnim(L, l, 1, &a);
    }
    case LAYER_BGPICPART: {
        *out = nullptr;
        // Images of its own (a scaled or filtered stage 0) are private already.
        if (g0->rgb || g0->chunky) return 0;
        lvBGPic *p;
        if (int code = FindBGPicById(l->source, &p, BGPIC_FIND_DETACHED)) return code;
        if (p->detached && !FindLayerShowingObject(LAYER_BGPICPART, l->source, l, nullptr, nullptr)) return 0;
        lvObjectId id = {0, nullptr};
        if (int code = CopyBGPicRecord(p, &id)) return code;
        lvBGPic *copy = (lvBGPic *)id.handle;
        copy->detached = 1;
        l->source = id;
        return 0;
    }
    case LAYER_TEXTOBJECT: case LAYER_TEXTOUT: case LAYER_PRINT: case LAYER_BOX: case LAYER_CIRCLE:
    case LAYER_ELLIPSE: case LAYER_LINE: case LAYER_POLYGON: case LAYER_ARC: case LAYER_VECTORPATH:
    case LAYER_MERGED: break;
    default: return ERR_WRONGUSAGE;
    }
    uint32_t *pixels = LayerArgb(L, l, g0, false);
    if (!pixels) return ERR_BITMAP;
    lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
    int code = BitmapFromArgb(pixels, -1, g0->width, g0->height, g0->width, 0, ARGBF_ALPHACHANNEL, nullptr, &rgb,
                              &mask, &alpha);
    int width = g0->width, height = g0->height;
    FreeMemory(pixels);
    lvObjectId id = {0, nullptr};
    lvBrush *brush = nullptr;
    if (!code)
        code = NewBrushRecord(&id, 0, width, height, width, 0, nullptr, rgb, -1, mask, alpha, nullptr, 32, nullptr,
                              nullptr, nullptr, 0, "", &brush);
    lvLayerGraphics *g = code ? nullptr : CopyGraphicsHead(g0);
    if (code || !g) {
        if (!brush) {
            FreeBitmapHandle(rgb);
            FreeBitmapHandle(mask);
            FreeBitmapHandle(alpha);
        } else {
            ReleaseBrushRecord(L, id, 0);
        }
        return code ? code : ERR_MEM;
    }
    brush->detached = 1;
    // What stage 0 shows is what the layer showed unless a stage of its own turns it.
    bool turned = l->graphics[1] != g0;
    DropStageImages(l);
    FreeLayerGraphics(g0);
    g->partX = g->partY = 0;
    g->colourOnly = 0;
    g->sourceWidth = g->width = width, g->sourceHeight = g->height = height;
    l->graphics[0] = l->graphics[1] = l->graphics[2] = g;
    l->type = LAYER_BRUSH;
    l->source = id;
    l->palette = nullptr;
    if (!turned) {
        InitDrawTags(&l->tags);
        SetIdentityMatrix(&l->tags.matrix);
        l->tags.anchorX = l->anchorX, l->tags.anchorY = l->anchorY;
    } else if (int c = RenderLayerStage(L, l, 0)) {
        return c;
    }
    double fx, fy;
    if (!turned && GetLayerScaleFactors(LayerBGPic(l), &fx, &fy))
        if (int c = RenderLayerStage(L, l, 1)) return c;
    *out = brush;
    (void)b;
    return 0;
}

int CmdRenderLayer(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvBGPic *b;
    if (int code = BeginLayerCommand(&b)) return code;
    std::vector<lvLayer *> layers;
    if (int code = ReadLayerOrGroup(L, 1, b, &layers)) return code;
    lvLayerArea area;
    int code = 0;
    // A member of a merge is baked in place, its record kept: the merge still lists it and,
    // made again, composes the baked picture.
    for (lvLayer *l : layers) {
        lvBrush *brush;
        area.AddLayer(l);
        if ((code = BakeLayerImage(L, b, l, &brush))) break;
        DropLayerEffectBuffers(l, LAYEREFFECT_SHADOW | LAYEREFFECT_BORDER | LAYEREFFECT_FILTERED);
        area.AddLayer(l);
    }
    b->changed = 1;
    area.Refresh(L, b);
    return code;
}

int CmdMergeLayers(lvState *L)
{
    CheckArgCount(L, 1, 0, 0, 0);
    lvBGPic *b;
    if (int code = BeginLayerCommand(&b)) return code;
    int argc = GetStackTop(L), options = 0;
    if (argc > 1 && GetValueType(L, argc) == LV_TTABLE) options = argc--;
    int flags = 0, autohide = 1;
    lvDrawTags tags;
    lvStyleTags style;
    InitDrawTags(&tags);
    InitStyleTags(&style);
    if (options) {
        struct {
            const char *key;
            int flag;
        } excludes[] = {{"mergeshadow", MERGE_NOSHADOW},
                        {"mergeborder", MERGE_NOBORDER},
                        {"mergefilter", MERGE_NOFILTER},
                        {"mergetransparency", MERGE_NOTRANSPARENCY},
                        {"mergefx", MERGE_NOFX}};
        for (auto &e : excludes) {
            int on = 1;
            GetFieldBool(L, options, e.key, &on);
            if (!on) flags |= e.flag;
        }
        GetFieldBool(L, options, "autohide", &autohide);
        if (int code = ParseDrawTags(L, options, 1, 1, 1, 1, 0, &tags, &style, DRAWTAGS_NOSIZE | DRAWTAGS_NOROTATE))
            return code;
    }
    // The merged layer shows the composite as it is.
    InitDrawTags(&tags);
    SetIdentityMatrix(&tags.matrix);
    std::vector<lvLayer *> members;
    for (int i = 1; i <= argc; i++) {
        std::vector<lvLayer *> named;
        if (int code = ReadLayerOrGroup(L, i, b, &named)) return code;
        for (lvLayer *l : named) {
            if (l->hidden) continue;
            if (l->type == LAYER_MERGED) return LAYERCODE_MERGED;
            if (int code = CheckLayerFree(l)) return code;
            for (lvLayer *m : members)
                if (m == l) return ERR_WRONGUSAGE;
            if (members.size() >= MERGE_MAXMEMBERS) return ERR_INTERNAL;
            members.push_back(l);
        }
    }
    if (members.empty()) return ERR_WRONGUSAGE;
    auto *tail = (lvMergedTail *)AllocMemory(sizeof(lvMergedTail), 1);
    auto *g = (lvLayerGraphics *)AllocMemory(sizeof(lvLayerGraphics), 1);
    if (!tail || !g) {
        FreeMemory(tail);
        FreeMemory(g);
        return ERR_MEM;
    }
    liveMergedTails++;
    tail->untransformed.matrix = {1, 0, 0, 1};
    for (size_t i = 0; i < members.size(); i++) tail->members[i] = members[i];
    tail->flags = flags;
    g->tail = tail, g->freeTail = FreeMergedTail;
    Composite c;
    if (int code = ComposeMembers(L, b, tail->members, flags, &c)) {
        FreeLayerGraphics(g);
        return code;
    }
    lvLayerImages images = {c.rgb, c.mask, c.alpha, nullptr, nullptr};
    lvLayer *made;
    if (int code = NewLayerRecord(L, b, LAYER_MERGED, nullptr, c.x, c.y, c.width, c.height, &tags, &style, &images, g,
                                  -1, NEWLAYER_NOREFRESH, 0, -1, &made))
        return code;
    lvLayerArea area;
    area.AddLayer(made);
    if (autohide)
        for (lvLayer *l : members) {
            area.AddLayer(l);
            l->hidden = 1;
        }
    b->changed = 1;
    area.Refresh(L, b);
    return 0;
}

int BakeLayerToBrush(lvState *L, lvBGPic *b, lvLayer *l, lvBrush **out)
{
    if (l->type != LAYER_BGPICPART) return BakeLayerImage(L, b, l, out);
    if (IsLayerInAsyncDraw(l)) return ERR_RENDERADLAYER;
    return BakeBGPicPartToBrush(L, l, out);
}

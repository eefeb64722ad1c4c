// layer_hooks.cpp - the producers on lower floors that hand their drawings to the layer
// engine (shapes, text output), and the BGPic teardown that takes a BGPic's layers with it.
//
// Depends on: layers/lvlayer.h, images/lvshape.h, text/lvtextout.h.
// Limits: script thread only.
#include <cstring>

#include "base/lverrors.h"
#include "images/lvshape.h"
#include "layers/layer_commands.h"
#include "layers/lvlayer.h"
#include "platform/lvplatform.h"
#include "text/lvtextobject.h"
#include "text/lvtextout.h"
#include "text/lvvectorpath.h"

namespace {

// A layer whose source is drawn again: the next shape layer takes its place.
lvLayer *replaceTarget, *replacement;

void FreeLayersOfBGPic(lvBGPic *record) { FreeLayerList(nullptr, record, 0); }

void FreeShapeTail(void *tail) { FreeShapeLayerShape((lvShapeLayerShape *)tail); }

void *CopyShapeTail(const void *tail)
{
    const auto *from = (const lvShapeLayerShape *)tail;
    auto *s = (lvShapeLayerShape *)AllocMemory(sizeof(lvShapeLayerShape), 0);
    if (!s) return nullptr;
    *s = *from;
    s->points = nullptr;
    s->pathSource = nullptr;
    if (from->points && from->pointCount > 0) {
        size_t bytes = sizeof(double) * 2 * (size_t)from->pointCount;
        s->points = (double *)AllocMemory(bytes, 0);
        if (!s->points) {
            FreeMemory(s);
            return nullptr;
        }
        std::memcpy(s->points, from->points, bytes);
    }
    if (from->pathSource && from->copyPathSource) {
        s->pathSource = from->copyPathSource(from->pathSource);
        if (!s->pathSource) {
            FreeShapeLayerShape(s);
            return nullptr;
        }
    }
    return s;
}

// A rendered shape: its images are already transformed and placed at their top-left.
int ShapeLayer(void *, void *state, int type, int x, int y, int width, int height, const lvDrawTags *transform,
               lvStyleTags *tags, lvShapeImages *images, lvShapeLayerShape *shape, void *, int, uint32_t colour, int)
{
    lvBGPic *b = CurrentLayerBGPic();
    if (!b) return ERR_NOLAYERS;
    auto *g = (lvLayerGraphics *)AllocMemory(sizeof(lvLayerGraphics), 1);
    if (!g) return ERR_MEM;
    g->colourOnly = images->colourOnly;
    g->colour = colour & 0xFFFFFF;
    // The layer takes the planes on success only: on failure the caller frees them.
    lvLayerImages none = {};
    lvLayer *l = nullptr;
    // A path layer names the path it was drawn from (Undo, ATTRID).
    lvObjectId source = shape ? lvObjectId{shape->sourceNumber, shape->sourceHandle} : lvObjectId{0, nullptr};
    bool named = source.number || source.handle;
    int position = -1, flags = NEWLAYER_CALLERREFRESHES | NEWLAYER_NOREFRESH;
    if (replaceTarget) {
        position = GetLayerIndex(b, replaceTarget);
        flags |= NEWLAYER_REPLACE | NEWLAYER_KEEPFILTERS;
    }
    int code = NewLayerRecord((lvState *)state, b, type, named ? &source : nullptr, x, y, width, height, nullptr, tags,
                              &none, g, position, flags, 0, images->pens ? images->backgroundPen : -1, &l);
    if (code) return code;
    if (replaceTarget) replacement = l, replaceTarget = nullptr;
    // The layer's transform is the one the shape was drawn through (its images already
    // show it): a stage made from them adds nothing, a new one replaces it. The images
    // are placed at their top-left.
    if (transform) {
        l->tags = *transform;
        l->tags.anchorX = l->anchorX, l->tags.anchorY = l->anchorY;
    }
    g->rgb = images->rgb, g->mask = images->mask, g->alpha = images->alpha, g->chunky = images->pens;
    g->palette = images->pens ? images->palette : nullptr;
    if (images->windowed) {
        g->windowed = 1;
        g->imageX = images->imageX, g->imageY = images->imageY, g->imageW = images->imageW, g->imageH = images->imageH;
        g->validX = images->validX, g->validY = images->validY, g->validW = images->validW, g->validH = images->validH;
        g->drawnLeft = x, g->drawnTop = y;
        // A line is painted from its ends against the layer's place.
        const bool line = shape->hasLineEnds;
        g->redrawX = line ? x : x + shape->drawX, g->redrawY = line ? y : y + shape->drawY;
        g->redrawMatrix = shape->matrix;
        g->redrawFx = g->redrawFy = 1;
    }
    if (!images->pens) FreeMemory(images->palette);
    FreeBitmapHandle(images->fillImage);
    *images = lvShapeImages{};
    g->tail = shape;
    g->freeTail = FreeShapeTail;
    g->copyTail = CopyShapeTail;
    // A path drawn again later starts from here: moves the layer made since count on top.
    if (shape && shape->pathSource) {
        auto *kept = (lvPathLayerSource *)shape->pathSource;
        kept->layerX = g->x, kept->layerY = g->y;
    }
    // A display that scales layers shows the shape in its own pixels.
    if (double fx, fy; GetLayerScaleFactors(b, &fx, &fy))
        if (int code = RenderLayerStage((lvState *)state, l, 1)) {
            // The caller frees the shape record on failure.
            g->tail = nullptr;
            FreeLayerRecord((lvState *)state, b, l, 1);
            if (replacement == l) replacement = nullptr;
            return code;
        }
    // The images arrived after the record was linked: draw them now (a replacement's
    // caller redraws the old and new bounds together).
    if (!l->hidden && !(flags & NEWLAYER_REPLACE)) RefreshLayer((lvState *)state, b, l);
    return 0;
}

// Text output: the laid-out image at its top-left.
int TextLayer(void *, void *state, int objectType, const lvTextOptions *options, const lvTextImage *image, int x,
              int y, const lvStyleTags *style)
{
    lvBGPic *b = CurrentLayerBGPic();
    if (!b) return ERR_NOLAYERS;
    // A part of a text may hold nothing of it; the layer is the whole text's.
    const bool part = image->IsPart();
    if ((part ? image->wholeWidth : image->width) <= 0 || (part ? image->wholeHeight : image->height) <= 0) return 0;
    // What it was laid out from, so that the style table and a display's scale can lay
    // it out again.
    lvTextLayerTail *settings = nullptr;
    if (options && !(settings = MakeTextLayerSettings(options, image))) return ERR_MEM;
    lvLayer *made = nullptr;
    return NewTextLayer((lvState *)state, b, objectType, image, settings, x, y, -1, 0, &made, style);
}

int TextObjectLayer(void *, void *state, lvObjectId id, const lvTextImage *image, int x, int y,
                    const lvStyleTags *style, const double *shown, int smooth)
{
    lvBGPic *b = CurrentLayerBGPic();
    if (!b) return ERR_NOLAYERS;
    return AddTextObjectLayerRecord((lvState *)state, b, id, image, x, y, style, -1, 0, nullptr, shown, smooth);
}

int TextCountLayers(void *)
{
    lvBGPic *b = CurrentLayerBGPic();
    return b ? CountLayers(b) : 0;
}

void TextTrimLayers(void *, void *state, int keep)
{
    lvBGPic *b = CurrentLayerBGPic();
    if (!b) return;
    lvLayerArea area;
    while (CountLayers(b) > keep) {
        lvLayer *l = LastLayer(b);
        area.AddLayer(l);
        FreeLayerRecord((lvState *)state, b, l, 1);
    }
    area.Refresh((lvState *)state, b);
}

const lvShapeLayerShape *LayerShapeOf(void *, void *layer, void *graphics, int *borderForm)
{
    const lvLayerGraphics *g = graphics ? (const lvLayerGraphics *)graphics : ((lvLayer *)layer)->graphics[0];
    // A bordered layer asks for its outline grown by the border.
    if (borderForm) *borderForm = ((lvLayer *)layer)->border.on && ((lvLayer *)layer)->border.size > 0;
    return g && g->freeTail == FreeShapeTail ? (const lvShapeLayerShape *)g->tail : nullptr;
}

}  // namespace

void SetLayerReplaceTarget(lvLayer *target)
{
    replaceTarget = target;
    replacement = nullptr;
}

lvLayer *TakeLayerReplacement(void)
{
    lvLayer *l = replacement;
    replaceTarget = replacement = nullptr;
    return l;
}

int AddTextObjectLayerRecord(lvState *L, lvBGPic *b, lvObjectId id, const lvTextImage *image, int x, int y,
                             const lvStyleTags *style, int position, int flags, lvLayer **out, const double *shown,
                             int smooth)
{
    if (image->width <= 0 || image->height <= 0) return ERR_BADDIMENSIONS;
    // The layer keeps a copy of the object's image: the object itself may be changed or
    // freed while the layer shows it. An object laid out in pen mode gives a palette
    // picture its pens, as its drawing without layers does.
    lvTextImageBitmaps bitmaps;
    if (int code = MakeTextImageBitmaps(image, !image->pens.empty() && b && b->palette, &bitmaps)) return code;
    lvLayerImages images = {bitmaps.rgb, bitmaps.mask, bitmaps.alpha, bitmaps.pens, nullptr};
    lvTextObject *object = nullptr;
    if (FindTextObjectById(id, &object)) object = nullptr;
    // The layer's source pens are the object's: its palette, depth and transparent pen
    // (the pens of the picture for an object no longer found).
    const bool ownPens = object && !object->palette.empty();
    int depth = 0, transparentPen = -1;
    if (images.chunky) {
        if (int code = TextLayerPens(ownPens ? object->palette.data() : b->palette, &images)) return code;
        depth = ownPens ? object->depth : b->depth;
        transparentPen = ownPens ? object->transparentPen : -1;
    }
    auto *g = (lvLayerGraphics *)AllocMemory(sizeof(lvLayerGraphics), 1);
    if (!g) {
        FreeBitmapHandle(images.rgb), FreeBitmapHandle(images.mask), FreeBitmapHandle(images.alpha);
        FreeBitmapHandle(images.chunky), FreeMemory(images.palette);
        return ERR_MEM;
    }
    // The object's image as it is, or as the draw tags transformed it: its settings lay it
    // out again at a display's scale.
    if (object && (image == &object->image || shown)) KeepTextObjectSettings(g, object, image, shown, smooth);
    return NewLayerRecord(L, b, LAYER_TEXTOBJECT, &id, x, y, image->width, image->height, nullptr, style, &images, g,
                          position, flags, depth, transparentPen, out);
}

void InstallProducerTables(int on)
{
    SetBGPicLayerFreer(on ? FreeLayersOfBGPic : nullptr);
    if (!on) {
        SetShapeLayerServices(nullptr);
        SetTextLayerServices(nullptr);
        return;
    }
    lvTextLayerServices text = {nullptr, TextLayer, TextObjectLayer, TextCountLayers, TextTrimLayers};
    SetTextLayerServices(&text);
    lvShapeLayerServices shapes = {};
    shapes.LayerShape = LayerShapeOf;
    shapes.NewLayerRecord = ShapeLayer;
    SetShapeLayerServices(&shapes);
}

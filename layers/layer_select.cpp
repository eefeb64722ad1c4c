// layer_select.cpp - drawing into layers: SelectLayer and SelectMask/SelectAlphaChannel of
// a layer draw into the image the layer owns once it is baked (a private brush, or a
// private copy of an anim); SelectBGPic's layers mode keeps the layers drawn meanwhile
// deferred and shows them, with whatever else changed, once the selection ends.
//
// The selection itself lives on the images floor (images/offscreen.cpp); it reaches this
// file through lvLayerSelectHooks.
//
// Depends on: layers/lvlayer.h, layers/lvanim.h, images/lvoffscreen.h, raster/lvdrawhold.h.
// Limits: script thread only.
#include "base/lverrors.h"
#include "images/lvbrush.h"
#include "images/lvoffscreen.h"
#include "raster/lvdrawhold.h"
#include "layers/layer_commands.h"
#include "layers/lvanim.h"
#include "layers/lvasyncdraw.h"
#include "layers/lvlayer.h"

namespace {

// What changed on the BGPic selected in layers mode, redrawn when the selection ends.
lvLayerArea selectionDamage;

lvBGPic *DisplayBGPic(void)
{
    lvSelectDisplay *d = GetSelectDisplay();
    return d && !d->isFallback ? d->ownBGPic : nullptr;
}

int ReadLayer(lvState *L, int index, int *position)
{
    AnswerIfLayersUnopened();
    lvBGPic *b = DisplayBGPic();
    if (!b) return ERR_NOLAYERS;
    return ReadLayerArgument(L, index, b, position);
}

// The anim an ANIM layer shows, checked for drawing into frame (from 0).
int FindDrawableAnim(lvState *L, const lvLayer *l, int frame, lvAnim **out)
{
    if (int code = FindAnimById(L, l->source, out, ANIM_DETACHED)) return code;
    if ((*out)->disk) return ERR_ANIMDISK;
    if ((*out)->vector) return ERR_VECTORANIM;
    if (frame < 0 || frame >= (*out)->frameCount) return ERR_ANIMFRAME;
    return 0;
}

int SelectLayerImage(lvState *L, int position, int frame, int bake, lvSelectedFrame *out)
{
    AnswerIfLayersUnopened();
    lvBGPic *b = DisplayBGPic();
    if (!b) return ERR_NOLAYERS;
    lvLayer *l = position > 0 ? GetLayerByIndex(b, position) : nullptr;
    if (!l) return ERR_LAYERRANGE;
    if (frame >= 0 && l->type != LAYER_ANIM) return ERR_NOANMLAYER;
    if (frame < 0 && l->type == LAYER_ANIM) return ERR_MISSINGPARAMTR;
    if (bake && IsLayerInAsyncDraw(l)) return ERR_RENDERADLAYER;
    if (bake && IsMergedLayerMember(b, l)) return LAYERCODE_MERGEMEMBER;
    if (l->type == LAYER_ANIM) {
        lvAnim *a;
        if (int code = FindDrawableAnim(L, l, frame, &a)) return code;
        if (bake) {
            if (int code = BakeAnimLayer(L, l, &a)) return code;
        }
        lvAnimFrameImages im;
        // Realizes a preloaded frame first.
        if (int code = GetAnimFrameImage(a, frame, 0, 0, &im)) return code;
        lvAnimFrame &f = a->frames[frame];
        *out = {a, &f.bitmap, &f.mask, &f.alpha, &f.chunky, f.palette, a->width, a->height, &f.depth};
        return 0;
    }
    lvBrush *brush = nullptr;
    if (bake) {
        if (int code = BakeLayerToBrush(L, b, l, &brush)) return code;
    } else if (l->type == LAYER_BRUSH || l->type == LAYER_BRUSHPART) {
        // Private since the select: a look-up with the copy rules would take it away.
        if (int code = FindBrushById(L, l->source, &brush, BRUSH_DETACHED | BRUSH_HARDWARE)) return code;
    } else {
        return ERR_WRONGUSAGE;
    }
    *out = {brush, &brush->bitmap, &brush->mask, &brush->alpha, &brush->penBitmap, brush->palette, brush->width,
            brush->height, &brush->depth};
    return GetLayerMaskAlphaSlots(L, l, &out->mask, &out->alpha);
}

int LayerDrawn(lvState *L, int position, int frame, int maskOrAlpha)
{
    (void)maskOrAlpha;  // the whole bounds are redrawn either way
    lvBGPic *b = DisplayBGPic();
    lvLayer *l = b && position > 0 ? GetLayerByIndex(b, position) : nullptr;
    if (!l) return 0;
    // Another frame of the anim is on show: nothing visible changed.
    if (l->type == LAYER_ANIM && l->graphics[0]->frame != frame) return 0;
    lvLayerArea area;
    area.AddLayer(l);
    DropLayerEffectBuffers(l, LAYEREFFECT_SHADOW | LAYEREFFECT_BORDER | LAYEREFFECT_FILTERED);
    int code = 0;
    // A turned layer keeps its turned image in a stage of its own: turn the new one.
    if (l->graphics[1] != l->graphics[0]) code = RenderLayerStage(L, l, 0);
    area.AddLayer(l);
    b->changed = 1;
    if (!l->hidden) area.Refresh(L, b);
    return code;
}

void LayersSelectionEnded(lvState *L, lvBGPic *b, int noRefresh)
{
    lvLayerArea area = selectionDamage;
    selectionDamage = lvLayerArea();
    for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l)) {
        if (!l->deferred) continue;
        l->deferred = 0;
        if (!l->hidden) area.AddLayer(l);
    }
    b->changed = 1;
    if (!noRefresh) area.Refresh(L, b);
}

}  // namespace

void NoteLayerSelectionDamage(int x, int y, int width, int height) { selectionDamage.Add(x, y, width, height); }

int GetLayerMaskAlphaSlots(lvState *L, lvLayer *l, lvBitMapHandle ***mask, lvBitMapHandle ***alpha)
{
    switch (l->type) {
    case LAYER_BRUSH:
    case LAYER_BRUSHPART: {
        lvBrush *brush;
        if (int code = FindBrushById(L, l->source, &brush, BRUSH_DETACHED | BRUSH_HARDWARE)) return code;
        *mask = &brush->mask, *alpha = &brush->alpha;
        return 0;
    }
    case LAYER_ANIM: {
        lvAnim *a;
        if (int code = FindAnimById(L, l->source, &a, ANIM_DETACHED)) return code;
        int frame = l->graphics[0]->frame;
        if (frame < 0 || frame >= a->frameCount) return ERR_ANIMFRAME;
        *mask = &a->frames[frame].mask, *alpha = &a->frames[frame].alpha;
        return 0;
    }
    case LAYER_BGPICPART: {
        lvLayerGraphics *g = l->graphics[0];
        if (g->rgb || g->chunky) {
            *mask = &g->mask, *alpha = &g->alpha;
            return 0;
        }
        lvBGPic *p;
        if (int code = FindBGPicById(l->source, &p, BGPIC_FIND_DETACHED)) return code;
        *mask = &p->base.mask, *alpha = &p->base.alpha;
        return 0;
    }
    default: return ERR_WRONGUSAGE;
    }
}

int BakeAnimLayer(lvState *L, lvLayer *l, lvAnim **out)
{
    lvAnim *a;
    if (int code = FindAnimById(L, l->source, &a, ANIM_DETACHED)) return code;
    if (a->disk) return ERR_ANIMDISK;
    return GiveLayerOwnAnim(L, l, 1, out);
}

void InstallLayerSelectHooks(int on)
{
    selectionDamage = lvLayerArea();
    if (!on) {
        SetLayerSelectHooks(nullptr);
        return;
    }
    lvLayerSelectHooks hooks = {ReadLayer, SelectLayerImage, LayerDrawn, LayersSelectionEnded};
    SetLayerSelectHooks(&hooks);
}

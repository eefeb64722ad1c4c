// layer_picture.cpp - a layer's picture lent to the lower floors: ConvertToBrush and
// GetBrushLink copy what the layer shows (as turned), and the palette operations work on
// the layer's own pens (SetLayerPalette, SetLayerPen, GetLayerPen, SetLayerTransparentPen,
// SetLayerDepth). A layer takes a copy of its source's pens the first time they change,
// so a brush that other layers or the script still show keeps its own; before its pixels
// change, a layer showing a brush or an anim gets its own copy of it, and a BGPic part
// becomes a brush of its own.
//
// Depends on: layers/lvlayer.h, images/lvbrush.h, images/lvpalette.h.
// Limits: script thread only.
#include <cstring>

#include "base/lverrors.h"
#include "images/lvbrush.h"
#include "images/lvimagecmd.h"
#include "images/lvoffscreen.h"
#include "raster/lvdrawhold.h"
#include "images/lvpalette.h"
#include "layers/layer_commands.h"
#include "layers/lvanim.h"
#include "layers/lvasyncdraw.h"
#include "layers/lvlayer.h"
#include "platform/lvplatform.h"
#include "raster/lvcollision.h"
#include "raster/lvneighbours.h"
#include "runtime/cmdsupport.h"
#include "ui/buttons.h"

namespace {

// Pens lent for one call to a layer without pens of its own (nothing may change them).
struct LentPens {
    int depth, transparent;
};

int FindLayerAt(lvObjectId id, lvBGPic **b, lvLayer **l)
{
    *b = CurrentLayerBGPic();
    if (!*b) return ERR_NOLAYERS;
    *l = id.number > 0 ? GetLayerByIndex(*b, (int)id.number) : nullptr;
    return *l ? 0 : ERR_LAYERRANGE;
}

int PictureFind(void *, lvState *L, lvObjectId id, int claim, int *frameCount)
{
    lvBGPic *b;
    lvLayer *l;
    if (int code = FindLayerAt(id, &b, &l)) return code;
    *frameCount = 0;
    if (!claim) return 0;
    // What changes is the layer's own: a shown brush or anim becomes a private copy.
    if (l->type == LAYER_MERGED) return ERR_WRONGUSAGE;
    if (IsLayerInAsyncDraw(l)) return ERR_RENDERADLAYER;
    if (l->type == LAYER_ANIM && !l->graphics[0]->rgb && !l->graphics[0]->chunky) {
        lvAnim *a;
        return BakeAnimLayer(L, l, &a);
    }
    if (l->type == LAYER_BRUSH || l->type == LAYER_BRUSHPART || l->type == LAYER_BGPICPART) {
        lvBrush *brush;
        return BakeLayerToBrush(L, b, l, &brush);
    }
    return 0;
}

int PicturePicture(void *, lvState *L, lvObjectId id, int, int flags, lvObjectPicture *out)
{
    lvBGPic *b;
    lvLayer *l;
    if (int code = FindLayerAt(id, &b, &l)) return code;
    bool claim = (flags & PICTURE_CLAIM) != 0;
    // Pens work on the untouched image, conversions copy what is shown.
    const lvLayerGraphics *g = claim ? l->graphics[0] : l->graphics[1];
    lvLayerPicture p;
    if (int code = GetLayerImage(L, l, g, &p)) return code;
    *out = {};
    out->rgb = p.rgb, out->mask = p.mask, out->alpha = p.alpha, out->pens = p.chunky;
    out->x = p.sourceX, out->y = p.sourceY;
    out->width = g->width < p.width - p.sourceX ? g->width : p.width - p.sourceX;
    out->height = g->height < p.height - p.sourceY ? g->height : p.height - p.sourceY;
    out->depth = p.chunky ? p.depth : 32;
    out->transparent = p.colourOnly ? (int)p.colour : p.transparentPen;
    out->palette = (uint32_t *)p.palette;
    if (!p.chunky || !p.palette) return 0;
    if (l->palette) {
        out->depthField = &l->depth, out->transparentField = &l->transparentPen;
        return 0;
    }
    if (claim) {
        // The first change: the layer's own copy of its source's pens.
        auto *pens = (uint32_t *)AllocMemory(256 * sizeof(uint32_t), 0);
        if (!pens) return ERR_MEM;
        std::memcpy(pens, p.palette, 256 * sizeof(uint32_t));
        l->palette = pens;
        l->depth = p.depth, l->transparentPen = p.transparentPen;
        out->palette = pens;
        out->depthField = &l->depth, out->transparentField = &l->transparentPen;
        return 0;
    }
    auto *lent = (LentPens *)AllocMemory(sizeof(LentPens), 0);
    if (!lent) return ERR_MEM;
    *lent = {p.depth, p.transparentPen};
    out->ownerData = lent;
    out->depthField = &lent->depth, out->transparentField = &lent->transparent;
    return 0;
}

void PictureRelease(void *, lvObjectPicture *picture) { FreeMemory(picture->ownerData); }

void PictureChanged(void *, lvState *L, lvObjectId id, int, int)
{
    lvBGPic *b;
    lvLayer *l;
    if (FindLayerAt(id, &b, &l)) return;
    lvLayerArea area;
    area.AddLayer(l);
    DropLayerEffectBuffers(l, LAYEREFFECT_SHADOW | LAYEREFFECT_BORDER | LAYEREFFECT_FILTERED);
    if (l->graphics[1] != l->graphics[0]) RenderLayerStage(L, l, 0);
    area.AddLayer(l);
    b->changed = 1;
    if (!l->hidden) area.Refresh(L, b);
}

lvPaletteOpRequest LayerPaletteRequest(lvState *L, int operation, int optionsIndex)
{
    lvPaletteOpRequest r = {};
    r.state = L;
    r.type = LAYER_LAYER;
    r.operation = operation;
    r.optionsIndex = optionsIndex;
    r.transparentPen = -1;
    return r;
}

// The layer argument (a number or a name) becomes the request's id.
int ApplyToLayer(lvState *L, lvPaletteOpRequest *r)
{
    lvBGPic *b;
    if (int code = BeginLayerCommand(&b)) return code;
    int n = 0;
    if (int code = ReadLayerArgument(L, 1, b, &n)) return code;
    r->id = {n, nullptr};
    return ApplyPaletteOperation(r);
}

}  // namespace

void InstallLayerPictureSource(int on)
{
    static const lvObjectPictureSource source = {nullptr, PictureFind, PicturePicture, PictureRelease, PictureChanged};
    SetObjectPictureSource(LAYER_LAYER, on ? &source : nullptr);
}

int CmdSetLayerPen(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    lvPaletteOpRequest r = LayerPaletteRequest(L, 0, 0);
    r.pen = IntArg(L, 2);
    r.colour = ColourArg(L, 3);
    return ApplyToLayer(L, &r);
}

int CmdGetLayerPen(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvPaletteOpRequest r = LayerPaletteRequest(L, 1, 0);
    int result = 0;
    r.pen = IntArg(L, 2);
    r.result = &result;
    if (int code = ApplyToLayer(L, &r)) return code;
    PushNumber(L, (uint32_t)result);
    return 1;
}

int CmdSetLayerTransparentPen(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvPaletteOpRequest r = LayerPaletteRequest(L, 5, 0);
    r.pen = (int)(uint32_t)ColourArg(L, 2);
    return ApplyToLayer(L, &r);
}

int CmdSetLayerDepth(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvPaletteOpRequest r = LayerPaletteRequest(L, 6, 3);
    r.depth = IntArg(L, 2);
    return ApplyToLayer(L, &r);
}

int CmdSetLayerPalette(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvPalette *p;
    if (int code = FindPaletteById(GetObjectIdArg(L, 2), &p)) return code;
    lvPaletteOpRequest r = LayerPaletteRequest(L, 2, 3);
    SetRequestPalette(&r, p);
    return ApplyToLayer(L, &r);
}

// ---- The lower floors' view: names, counts, collision sides and buttons --------------------------

namespace {

int ServiceCountLayers(void *)
{
    lvBGPic *b = CurrentLayerBGPic();
    return b ? CountLayers(b) : 0;
}

int ServiceFindLayerByName(void *, const char *name)
{
    lvBGPic *b = CurrentLayerBGPic();
    int n = b ? FindLayerByName(b, name) : 0;
    return n ? n : -1;
}

// The layer's on-screen rectangle and the planes of what it shows there.
int LayerCollisionSide(lvState *L, const lvLayer *l, lvCollisionSide *side)
{
    const lvLayerGraphics *g = l->graphics[2];
    lvLayerPicture p;
    if (int code = GetLayerImage(L, l, g, &p)) return code;
    *side = {};
    side->x = g->left, side->y = g->top, side->width = g->width, side->height = g->height;
    side->imageX = p.sourceX, side->imageY = p.sourceY;
    side->mask = p.mask, side->alpha = p.alpha;
    side->pens = p.chunky;
    side->transparentPen = p.chunky ? p.transparentPen : -1;
    side->clip = g->clipRegion;
    return 0;
}

int ServiceLayerCollisionSide(void *, void *state, int position, lvCollisionSide *side)
{
    lvSelectDisplay *d = GetSelectDisplay();
    if (!d) return ERR_NOLAYERS;
    if (!d->layersOn) return LayersOffAnswer();
    lvBGPic *b;
    lvLayer *l;
    if (int code = FindLayerAt({position, nullptr}, &b, &l)) return code;
    return LayerCollisionSide((lvState *)state, l, side);
}

// Layer rectangles are in the pixels the display shows; a box the script gives in its own
// units meets them at the layer scale's factors.
int ServiceDisplayScale(void *, void *, double *scaleX, double *scaleY)
{
    return GetLayerScaleFactors(CurrentLayerBGPic(), scaleX, scaleY);
}

// ---- Layer buttons ---------------------------------------------------------------------------

void *ButtonFindLayer(lvBGPic *b, int position, const char *name)
{
    if (name) position = FindLayerByName(b, name);
    return position > 0 ? GetLayerByIndex(b, position) : nullptr;
}

void *ButtonNextLayerDown(lvBGPic *b, void *layer)
{
    return layer ? PreviousLayer((lvLayer *)layer) : LastLayer(b);
}

int ButtonLayerVisible(void *layer) { return !((lvLayer *)layer)->hidden; }

void ButtonLayerRect(void *layer, int *x, int *y, int *width, int *height)
{
    const lvLayerGraphics *g = ((lvLayer *)layer)->graphics[2];
    *x = g->left, *y = g->top, *width = g->width, *height = g->height;
}

// A point against what the layer shows there, as a collision with a 1 x 1 box.
int ButtonLayerPixelSet(void *layer, int x, int y)
{
    lvCollisionSide side;
    if (LayerCollisionSide(GetMainVMState(), (lvLayer *)layer, &side)) return 0;
    lvCollisionSide point = BoxSide(x, y, 1, 1);
    return TestPixelCollision(&side, &point);
}

void *ButtonGetLayerButton(void *layer) { return ((lvLayer *)layer)->button; }
void ButtonSetLayerButton(void *layer, void *button) { ((lvLayer *)layer)->button = button; }
int ButtonLayerPosition(lvBGPic *b, void *layer) { return b ? GetLayerIndex(b, (lvLayer *)layer) : -1; }
const char *ButtonLayerName(void *layer) { return ((lvLayer *)layer)->name; }

}  // namespace

void DropLayerButton(lvState *L, lvLayer *l)
{
    if (!l->button) return;
    auto *button = (lvBGPicButton *)l->button;
    l->button = nullptr;
    if (!L) L = GetMainVMState();
    for (lvBGPic *b = FirstBGPic(); b; b = (lvBGPic *)b->header.next) {
        lvBGPicButton *found = nullptr;
        for (auto *k = (lvBGPicButton *)b->buttons; k; k = k->next)
            if (k == button) found = k;
        if (!found) continue;
        // Without a machine the records go with the registry at shut-down.
        found->layer = nullptr;
        if (L) DeleteBGPicButton(L, b, found);
        return;
    }
}

void MoveLayerButton(lvLayer *from, lvLayer *to)
{
    to->button = from->button, from->button = nullptr;
    if (to->button) ((lvBGPicButton *)to->button)->layer = to;
}

void InstallLayerRasterServices(int on)
{
    lvButtonLayerService buttons = {ButtonFindLayer, ButtonNextLayerDown, ButtonLayerVisible, ButtonLayerRect,
                                    ButtonLayerPixelSet, ButtonGetLayerButton, ButtonSetLayerButton,
                                    ButtonLayerPosition, ButtonLayerName};
    SetButtonLayerService(on ? &buttons : nullptr);
    lvLayerServices s = NeighbourServices.layers;
    s.CountLayers = on ? ServiceCountLayers : nullptr;
    s.FindLayerByName = on ? ServiceFindLayerByName : nullptr;
    s.GetLayerCollisionSide = on ? ServiceLayerCollisionSide : nullptr;
    SetLayerServices(&s);
    lvDisplayScaleServices scale = NeighbourServices.displays;
    scale.GetDisplayScale = on ? ServiceDisplayScale : nullptr;
    SetDisplayScaleServices(&scale);
}

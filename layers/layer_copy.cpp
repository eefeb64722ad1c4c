// layer_copy.cpp - objects that layers show by id: a change gives the layers a private
// copy first, freeing one only detaches it, and detached objects go once no layer shows
// them. The object libraries reach this through their layer service tables.
//
// Depends on: layers/lvlayer.h, images/ (brushes, BGPics, clip regions).
// Limits: script thread only.
#include "base/lverrors.h"
#include "images/lvbrush.h"
#include "images/lvclipregion.h"
#include "layers/lvanim.h"
#include "layers/lvlayer.h"
#include "raster/lvimage.h"

// Whether a layer of this type shows objects of this kind.
static bool ShowsKind(int layerType, int objectType)
{
    // Callers pass object types as well as layer types, so the cases mix both sets. A brush can be
    // shown by two layer types, whole or in part; kinds not listed match no layer here.
    switch (objectType) {
    case LV_TYPE_BRUSH: return layerType == LAYER_BRUSH || layerType == LAYER_BRUSHPART;
    case LV_TYPE_BGPIC:
    case LAYER_BGPICPART: return layerType == LAYER_BGPICPART;
    case LAYER_ANIM: return layerType == LAYER_ANIM;
    case LAYER_TEXTOBJECT: return layerType == LAYER_TEXTOBJECT;
    case LAYER_VIDEO: return layerType == LAYER_VIDEO;
    default: return false;
    }
}

// Both fields have to agree. A layer moved to a private copy has number 0 and the copy's record as
// handle, so it no longer matches the id it was made from.
static bool SameId(lvObjectId a, lvObjectId b) { return a.number == b.number && a.handle == b.handle; }

static bool LayerShows(const lvLayer *l, int type, lvObjectId id)
{
    // Clip regions are not a layer's source: each of the up to three stage records holds its own
    // region pointer, and one match is enough. Only the handle of the id counts here.
    if (type == LAYER_CLIPREGION) {
        for (int s = 0; s < 3; s++)
            if (l->graphics[s] && l->graphics[s]->clipRegion == id.handle) return true;
        return false;
    }
    return ShowsKind(l->type, type) && SameId(l->source, id);
}

// Searches the layers of every BGPic and stops at the first match. The out pointers may be null
// and are written only on a match; a null skip leaves no layer out.
int FindLayerShowingObject(int type, lvObjectId id, const lvLayer *skip, lvBGPic **bgpicOut, lvLayer **layerOut)
{
    for (lvBGPic *b = FirstBGPic(); b; b = (lvBGPic *)b->header.next)
        for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l)) {
            if (l == skip || !LayerShows(l, type, id)) continue;
            if (bgpicOut) *bgpicOut = b;
            if (layerOut) *layerOut = l;
            return 1;
        }
    return 0;
}

// Points every layer that shows the object at another record and answers whether there was one.
// Unlike the search above it does not stop at the first match, since several layers may share one
// object.
int RetargetLayerSources(int type, lvObjectId id, void *record)
{
    int any = 0;
    for (lvBGPic *b = FirstBGPic(); b; b = (lvBGPic *)b->header.next)
        for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l)) {
            if (!LayerShows(l, type, id)) continue;
            any = 1;
            // The new source is number 0 plus the record as handle, so from here on the layer is
            // found by handle. For clip regions the matches are only reported and the stage
            // records stay as they are.
            if (type != LAYER_CLIPREGION) l->source = {0, record};
        }
    return any;
}

// Marks a private copy as owned by the layers.
static void MarkDetached(int type, void *record)
{
    if (type == LV_TYPE_BRUSH) ((lvBrush *)record)->detached = 1;
    else if (type == LV_TYPE_BGPIC || type == LAYER_BGPICPART) ((lvBGPic *)record)->detached = 1;
    else if (type == LAYER_ANIM) ((lvAnim *)record)->detached = 1;
}

// Run this before the object changes: layers showing it move to a detached copy and keep their
// look, while the original stays with the script. With no such layer nothing is copied and the
// answer is 0.
int CopyObjectForLayers(lvState *L, int type, lvObjectId id, int (*copy)(lvState *L, void *record, lvObjectId *id),
                        void *record)
{
    if (!FindLayerShowingObject(type, id, nullptr, nullptr, nullptr)) return 0;
    lvObjectId copyId = {0, nullptr};
    // A failed copy returns before any layer is touched, so they all still show the original.
    if (int code = copy(L, record, &copyId)) return code;
    // The copy function has to leave the new record itself in the handle, because it is cast to
    // the record's type here and becomes the layers' source.
    MarkDetached(type, copyId.handle);
    RetargetLayerSources(type, id, copyId.handle);
    return 0;
}

static void (*detachedVideoFreer)(lvState *L) = nullptr;

void SetDetachedVideoFreer(void (*freer)(lvState *L)) { detachedVideoFreer = freer; }

// Each flag bit picks one kind, with the values DetachedFlagOfType gives: flags 9 (1 + 8) frees
// detached brushes and BGPics. Clip regions have no bit and are handled on every call, even with
// flags 0.
void FreeDetachedObjects(lvState *L, int flags)
{
    if (flags & 1) FreeDetachedBrushes(L);
    if (flags & 2) FreeDetachedAnims(L);
    if (flags & 8) FreeDetachedBGPics();
    // The freer is a hook that may be unset; detached videos are then passed over.
    if ((flags & 0x10) && detachedVideoFreer) detachedVideoFreer(L);
    FreeDetachedClipRegions(L);
}

// 31 is 1 + 2 + 4 + 8 + 16, every bit DetachedFlagOfType can give.
void CollectDetachedObjects(lvState *L) { FreeDetachedObjects(L, 31); }

// The answers are single bits, so those of several layers can be or-ed together and freed in one
// call. Layers that show no such object give 0.
int DetachedFlagOfType(int type)
{
    switch (type) {
    case LAYER_BRUSH:
    case LAYER_BRUSHPART: return 1;
    case LAYER_ANIM: return 2;
    case LAYER_TEXTOBJECT: return 4;
    case LAYER_BGPICPART: return 8;
    case LAYER_VIDEO: return 0x10;
    default: return 0;
    }
}

// ---- The images library's table -------------------------------------------------------------

static lvObjectId IdOfRecord(int type, const void *record)
{
    // A clip region is known by the address of the region inside its object, which is the pointer
    // LayerShows compares with the stage records.
    if (type == LV_TYPE_CLIPREGION) return {0, (void *)&((const lvClipRegionObject *)record)->region};
    const lvObjectHeader *h = (const lvObjectHeader *)record;
    return {h->identifier, h->handle};
}

static int ImagesCopy(void *, lvState *L, int type, lvObjectId id, int (*copy)(lvState *, void *, lvObjectId *),
                      void *record)
{
    return CopyObjectForLayers(L, type, id, copy, record);
}

static int ImagesRetarget(void *, int type, lvObjectId id, void *record)
{
    // For a clip region nothing is retargeted: the answer is only whether a layer uses the region
    // of this record, and the id passed in is not read.
    if (type == LV_TYPE_CLIPREGION) {
        lvObjectId region = IdOfRecord(type, record);
        return FindLayerShowingObject(LAYER_CLIPREGION, region, nullptr, nullptr, nullptr);
    }
    return RetargetLayerSources(type, id, record);
}

static int ImagesShowing(void *, int type, const void *record)
{
    // The object type for clip regions is turned into the layer constant that LayerShows tests
    // for; other types go through unchanged.
    return FindLayerShowingObject(type == LV_TYPE_CLIPREGION ? LAYER_CLIPREGION : type, IdOfRecord(type, record),
                                  nullptr, nullptr, nullptr);
}

static int ImagesCount(void *, int total)
{
    // A nonzero total counts the layers of all BGPics, otherwise only those of the current one,
    // which is 0 when there is none.
    if (total) return CountAllLayers();
    lvBGPic *b = CurrentLayerBGPic();
    return b ? CountLayers(b) : 0;
}

static int AddImageLayer(lvState *L, int type, lvObjectId id, int sx, int sy, int x, int y, int width, int height,
                         const lvDrawTags *tags, const lvStyleTags *style, int *drawn)
{
    lvBGPic *b = CurrentLayerBGPic();
    if (!b) return ERR_NOLAYERS;
    // A whole brush has no source offset; only the part kinds keep sx and sy.
    if (type == LAYER_BRUSH) sx = sy = 0;
    // -1 names the display's own BGPic: the layer keeps its real identifier, which it
    // looks the picture up by at every composition.
    if (type == LAYER_BGPICPART && id.number == -1 && !id.handle) id = GetObjectIdOf(&b->header);
    // The drawing routine gives the anchor point (special coordinates resolved with the
    // anchor), which is what the layer keeps as its position.
    if (int code = AddImageLayerRecord(L, b, type, id, sx, sy, x, y, width, height, tags, style, -1, 0, nullptr))
        return code;
    *drawn = 1;
    // The drawn flag is set only on success; after an error the caller's value stands.
    return 0;
}

static int ImagesAddLayer(void *, lvState *L, int type, lvObjectId id, int sx, int sy, int x, int y, int width,
                          int height, const lvDrawTags *tags, const lvStyleTags *style, int *drawn)
{
    if (type != LAYER_BRUSH && type != LAYER_BRUSHPART && type != LAYER_BGPICPART) return ERR_UNIMPLCMD;
    if (type != LAYER_BRUSH) return AddImageLayer(L, type, id, sx, sy, x, y, width, height, tags, style, drawn);
    // The brush is locked while its callback draws it: the caller's size of it holds.
    int code = DrawCallbackBrushAhead(L, id);
    if (!code) code = AddImageLayer(L, type, id, sx, sy, x, y, width, height, tags, style, drawn);
    // Reached after a failure as well, so the brushes drawn ahead are dropped on every path.
    DropLayerCallbackBrushes();
    return code;
}

static void ImagesComposeLayers(void *, lvState *L, lvBGPic *b, lvBitMapHandle *rgb, lvBitMapHandle *chunky, int x,
                                int y, int width, int height)
{
    // Composes into the caller's bitmaps instead of the display, for the given rectangle and in
    // the unscaled pass.
    RenderLayersToTarget(L, RasterState.currentDisplay, b, x, y, width, height, lvBufferPair{rgb, chunky},
                         LAYERPASS_UNSCALED);
}

static int ImagesAddPictureLayer(void *, lvState *L, int type, lvObjectId id, const lvPictureSet *images, int depth,
                                 int transparentPen, int x, int y, int width, int height, const lvDrawTags *tags,
                                 const lvStyleTags *style, int *drawn)
{
    // Only the pointers are gathered here, the pixels are not copied: the record made below takes
    // over the caller's bitmaps.
    lvLayerImages own = {images->rgb, images->mask, images->alpha, images->chunky, images->palette};
    lvBGPic *b = CurrentLayerBGPic();
    if (b && type == LAYER_BGPICPART && id.number == -1 && !id.handle) id = GetObjectIdOf(&b->header);
    // Without a BGPic the record frees the images.
    if (int code = NewLayerRecord(L, b, type, &id, x, y, width, height, tags, style, &own, nullptr, -1, 0, depth,
                                  transparentPen, nullptr))
        return code;
    *drawn = 1;
    return 0;
}

void InstallImageLayerTable(int on)
{
    if (!on) {
        SetImageLayerServices(nullptr);
        return;
    }
    // The table starts zeroed, so a service not assigned below is passed on as null.
    lvImageLayerServices s = {};
    s.CopyObjectForLayers = ImagesCopy;
    s.RetargetLayerSources = ImagesRetarget;
    s.FindLayerShowingObject = ImagesShowing;
    s.CountLayers = ImagesCount;
    s.AddImageLayer = ImagesAddLayer;
    s.ComposeBGPicLayers = ImagesComposeLayers;
    s.AddPictureLayer = ImagesAddPictureLayer;
    SetImageLayerServices(&s);
}

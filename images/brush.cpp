// brush.cpp - the brush record and list: look-up with access flags, release (freeing, or
// detaching while a layer shows the brush), private copies for layers, attributes, and
// the layer services' defaults.
//
// Depends on: images/lvbrush.h, images/lvbgpic.h (the current output), raster/lvimage.h.
#include <cstdio>
#include <cstring>

#include "base/lverrors.h"
#include "images/lvbgpic.h"
#include "images/lvbrush.h"
#include "images/lvoffscreen.h"
#include "images/lvpalette.h"
#include "platform/lvplatform.h"
#include "raster/lvimage.h"
#include "raster/lvraster.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/objectuse.h"

// Keeps brushes in one singly linked list that owns its records; look-up, release and display
// handling all walk it. A record enters through NewBrushRecord, is reached through FindBrushById,
// which applies the caller's access flags, and leaves through UnlinkBrushById or FreeAllBrushes.
// Before a brush is changed in place or released by a command, the layer services are asked to
// copy it or take it over. When a display closes for a reopen, SaveDisplayBrushes turns its
// hardware bitmaps into plain pixels, and RestoreDisplayBrushes later builds bitmaps from them
// again.
static lvObjectHeader *brushList;  // in order of creation

lvObjectHeader **BrushListHead(void) { return &brushList; }

// ---- Layer services -------------------------------------------------------------------

static int NoLayerCopy(void *, lvState *, int, lvObjectId, int (*)(lvState *, void *, lvObjectId *), void *)
{
    return 0;
}
// Zero tells ReleaseBrushRecord that no layer took the brush, so it is freed at once and not
// detached.
static int NoRetarget(void *, int, lvObjectId, void *) { return 0; }
static int NoLayerShows(void *, int, const void *) { return 0; }
static int NoLayers(void *, int) { return 0; }

// The four default functions let this file call a service without testing the pointer. The last
// three services stay null until somebody installs them.
static const lvImageLayerServices defaultLayerServices = {nullptr, NoLayerCopy, NoRetarget, NoLayerShows, NoLayers,
                                                          nullptr, nullptr, nullptr};
static lvImageLayerServices layerServices = defaultLayerServices;

// Starts from the defaults on each call, so a service left null in the new set falls back to its
// default, not to the one installed before. A null argument removes the whole set. The struct is
// copied, but the context it points to must stay valid while installed.
void SetImageLayerServices(const lvImageLayerServices *s)
{
    layerServices = defaultLayerServices;
    if (!s) return;
    layerServices.context = s->context;
    if (s->CopyObjectForLayers) layerServices.CopyObjectForLayers = s->CopyObjectForLayers;
    if (s->RetargetLayerSources) layerServices.RetargetLayerSources = s->RetargetLayerSources;
    if (s->FindLayerShowingObject) layerServices.FindLayerShowingObject = s->FindLayerShowingObject;
    if (s->CountLayers) layerServices.CountLayers = s->CountLayers;
    if (s->AddImageLayer) layerServices.AddImageLayer = s->AddImageLayer;
    if (s->ComposeBGPicLayers) layerServices.ComposeBGPicLayers = s->ComposeBGPicLayers;
    if (s->AddPictureLayer) layerServices.AddPictureLayer = s->AddPictureLayer;
}
const lvImageLayerServices *GetImageLayerServices(void) { return &layerServices; }

// ---- Records ----------------------------------------------------------------------------

int NewBrushRecord(lvObjectId *id, int kind, int width, int height, int rowLength, int transformed,
                   lvImageSource *source, lvBitMapHandle *bitmap, int transparentColour, lvBitMapHandle *mask,
                   lvBitMapHandle *alpha, lvBitMapHandle *penBitmap, int depth, uint32_t *palette,
                   const lvObjectId *displayId, lvCycleRange *cycleTable, int cycleCount, const char *formatName,
                   lvBrush **out)
{
    // Ownership passes only with success. On ERR_MEM nothing has been taken, and the caller still
    // has to free the bitmaps, palette and cycle table it offered.
    auto *r = (lvBrush *)AllocMemory(sizeof(lvBrush), 1);
    if (!r) return ERR_MEM;
    // An id with neither number nor handle asks for a brush known by handle. The handle set up in
    // the header is written back through id, which is how the caller learns it; an id with number
    // 5 comes back unchanged.
    bool nil = id->number == 0 && !id->handle;
    InitObjectHeader(&r->header, LV_TYPE_BRUSH, id->number, nil);
    if (nil) id->handle = r->header.handle;
    r->kind = kind;
    r->width = width;
    r->height = height;
    r->sourceRowLength = rowLength;
    r->transformed = transformed;
    // The reference is stored without being raised. The caller either brings one along or raises
    // it after success, as CopyBrushForLayer does, because FreeBrushContents will release one.
    r->imageSource = source;
    r->bitmap = bitmap;
    r->transparentColour = transparentColour;
    r->mask = mask;
    r->alpha = alpha;
    r->penBitmap = penBitmap;
    r->depth = depth;
    r->palette = palette;
    if (displayId) r->displayId = *displayId;
    r->cycleTable = cycleTable;
    r->cycleCount = cycleTable ? cycleCount : 0;
    if (formatName) std::snprintf(r->formatName, sizeof r->formatName, "%s", formatName);
    // Appending keeps the creation order. Duplicates are not looked for here, so a caller reusing
    // a number releases the old brush first; otherwise look-ups would stop at the older record.
    lvObjectHeader **tail = &brushList;
    while (*tail) tail = &(*tail)->next;
    *tail = &r->header;
    if (out) *out = r;
    return 0;
}

static int NotFound(lvObjectId id)
{
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDBRUSH;
}

// Adapts CopyBrushForLayer to the signature the layer service calls back. The zeros ask for a copy
// that is neither a hardware bitmap nor smooth scaled.
static int CopyBrushForLayerCallback(lvState *L, void *record, lvObjectId *id)
{
    return CopyBrushForLayer(L, id, 0, 0, nullptr, (const lvBrush *)record);
}

// Refusals come before side effects: type, hardware and lock are tested before layers get copies
// and before the brush is marked as in use. On an error *out stays null.
int FindBrushById(lvState *L, lvObjectId id, lvBrush **out, int flags)
{
    *out = nullptr;
    for (lvObjectHeader *h = brushList; h; h = h->next) {
        if (!ObjectIdMatches(h, id)) continue;
        lvBrush *r = (lvBrush *)h;
        // A brush preloaded before any display existed is realized at its first use at
        // the latest.
        if (!r->bitmap && !r->penBitmap && r->imageSource && r->imageSource->pixels && r->kind == 0)
            if (int code = RealizeBrushImage(r)) return code;
        if ((flags & BRUSH_NOVECTOR) && r->kind == 1) return ERR_BRUSHTYPE;
        if ((flags & BRUSH_NOPALETTE) && r->penBitmap) return ERR_NOPALETTEIMAGE;
        if (!(flags & BRUSH_HARDWARE) && r->hardware) return ERR_HWBRUSH;
        // A detached brush is skipped, not refused, so without BRUSH_DETACHED the search goes on
        // and normally ends in the not-found answer.
        if (!(flags & BRUSH_DETACHED) && r->detached) continue;
        if ((flags & BRUSH_MODIFY) && r->lockCount) return ERR_LOCKEDOBJ;
        // A change in place waits for the commands that use the brush, as a free does.
        if (flags & BRUSH_MODIFY)
            if (int inUse = CheckObjectFree(h)) return inUse;
        // Layers showing this brush get their private copy while the pixels are still the old
        // ones; afterwards the caller may draw into the record without altering them. If the
        // copying fails, the change is refused.
        if ((flags & BRUSH_MODIFY) && !(flags & BRUSH_NOLAYERCOPY)) {
            if (int code = layerServices.CopyObjectForLayers(layerServices.context, L, LV_TYPE_BRUSH, id,
                                                             CopyBrushForLayerCallback, r))
                return code;
        }
        MarkObjectInUse(h);
        *out = r;
        return 0;
    }
    return NotFound(id);
}

// References held by the user data need a state to be released. Without one, just the list itself
// is freed.
static void ReleaseRefs(lvState *L, lvObjectUserData **list)
{
    if (L) {
        lvRefOps ops = MakeRegistryRefOps(L);
        FreeObjectUserData(list, &ops);
    } else {
        FreeObjectUserData(list, nullptr);
    }
}

// Empties the record but neither unlinks nor frees it; both callers do that themselves. Pointers
// are cleared after the release so that no stale one remains in the record.
void FreeBrushContents(lvBrush *r, lvState *L)
{
    FreeBitmapHandle(r->bitmap);
    FreeBitmapHandle(r->mask);
    FreeBitmapHandle(r->alpha);
    FreeBitmapHandle(r->penBitmap);
    FreeBitmapHandle(r->paletteView);
    FreeMemory(r->palette);
    FreeMemory(r->savedPixels);
    FreeMemory(r->cycleTable);
    if (r->imageSource) ReleaseImageSource(r->imageSource);
    r->bitmap = r->mask = r->alpha = r->penBitmap = r->paletteView = nullptr;
    r->palette = r->savedPixels = nullptr;
    r->cycleTable = nullptr;
    r->imageSource = nullptr;
    ReleaseRefs(L ? L : GetMainVMState(), &r->header.userData);
}

// Frees without looking at locks, use or layers, so those checks belong to the caller. Walking by
// pointer to link lets the first record be removed like any other.
int UnlinkBrushById(lvObjectId id, lvState *L)
{
    for (lvObjectHeader **p = &brushList; *p; p = &(*p)->next) {
        if (!ObjectIdMatches(*p, id)) continue;
        lvBrush *r = (lvBrush *)*p;
        *p = r->header.next;
        FreeBrushContents(r, L);
        FreeMemory(r);
        return 0;
    }
    return NotFound(id);
}

// Answers ERR_MODIFYABR while drawing is directed into this very brush, be it its image, mask or
// alpha. Freeing it then would leave the output pointing at released bitmaps.
int CheckActiveBrush(lvObjectId id)
{
    lvSelectDisplay *display = GetSelectDisplay();
    if (!display) return 0;
    int kind = display->blit.target.kind;
    if (kind != OUTPUT_IMAGE && kind != OUTPUT_MASK && kind != OUTPUT_ALPHA) return 0;
    lvBGPic *output = GetCurrentOutput();
    if (!output || output->selectedType != LV_TYPE_BRUSH) return 0;
    return ObjectIdMatches(&output->header, id) ? ERR_MODIFYABR : 0;
}

int ReleaseBrushRecord(lvState *L, lvObjectId id, int report)
{
    if (int code = CheckActiveBrush(id)) return code;
    lvBrush *r;
    // BRUSH_NOLAYERCOPY is given because layers are dealt with below by retargeting: a layer can
    // keep the record itself, which makes a copy needless.
    int code = FindBrushById(L, id, &r, BRUSH_MODIFY | BRUSH_NOLAYERCOPY | BRUSH_HARDWARE);
    // Only a missing brush is nothing to free. One that is locked, in use by a command
    // below or cannot be realized stays, and a command making a brush over its number
    // fails with that answer rather than put a second brush under the number.
    bool missing = code == ERR_FINDBRUSH || code == ERR_FINDARRAY;
    // With report 0, as the conversion commands pass it, a missing brush counts as success, while
    // a locked one still returns its error.
    if (code) return report || !missing ? code : 0;
    if (int inUse = CheckObjectFree(&r->header)) return inUse;
    if (layerServices.RetargetLayerSources(layerServices.context, LV_TYPE_BRUSH, id, r)) {
        // The layer keeps drawing it; the script's number is free again.
        r->header.identifier = 0;
        // The record's own address becomes its handle, so FreeDetachedBrushes can name exactly
        // this brush with {0, r} although it has no number any more.
        r->header.handle = r;
        r->detached = 1;
        return 0;
    }
    return UnlinkBrushById(id, L);
}

int FreeDetachedBrushes(lvState *L)
{
    for (lvObjectHeader *h = brushList; h;) {
        lvBrush *r = (lvBrush *)h;
        // The successor is read first because UnlinkBrushById may free the current record.
        h = h->next;
        // A locked one is in use (its callback runs): a later collection takes it.
        if (r->detached && !r->lockCount &&
            !layerServices.FindLayerShowingObject(layerServices.context, LV_TYPE_BRUSH, r))
            UnlinkBrushById({0, r}, L);
    }
    return 0;
}

void FreeAllBrushes(lvState *L)
{
    // Takes the head off before freeing it and starts again from the new head, so no pointer into
    // a freed record is kept. Locks and layers are not consulted.
    while (lvObjectHeader *h = brushList) {
        brushList = h->next;
        FreeBrushContents((lvBrush *)h, L);
        FreeMemory(h);
    }
}

// Builds a second record with its own planes, palette, cycle table and user data; the image source
// alone is shared. The partial results are collected in locals, so one failure branch can free
// them all.
int CopyBrushForLayer(lvState *L, lvObjectId *id, int hardware, int smoothScale, void *display, const lvBrush *s)
{
    // Without video bitmap support the request quietly becomes an ordinary copy instead of an
    // error.
    if (hardware && !VideoBitmapsOffered()) hardware = 0;
    if (!s->bitmap && !s->penBitmap) return ERR_BITMAP;
    uint32_t *palette = nullptr;
    if (s->palette) {
        // 1024 bytes are 256 entries of four bytes, the full table whatever the brush's depth.
        palette = (uint32_t *)AllocMemory(1024, 0);
        if (!palette) return ERR_MEM;
        std::memcpy(palette, s->palette, 1024);
    }
    lvPictureSet source = {s->bitmap, s->mask, s->alpha, s->penBitmap, nullptr};
    lvPictureSet copy = {};
    if (int code = DuplicateImage(&source, 0, 0, s->width, s->height, hardware, smoothScale, display, &copy)) {
        FreeMemory(palette);
        return code;
    }
    lvCycleRange *cycle = nullptr;
    int code = DuplicateCycleTable(s->cycleTable, s->cycleCount, &cycle);
    lvObjectUserData *userData = nullptr;
    if (!code) {
        lvRefOps ops = MakeRegistryRefOps(L ? L : GetMainVMState());
        code = CopyObjectUserData(s->header.userData, &userData, L || GetMainVMState() ? &ops : nullptr);
    }
    lvBrush *r = nullptr;
    if (!code)
        code = NewBrushRecord(id, s->kind, s->width, s->height, s->sourceRowLength, s->transformed, s->imageSource,
                              copy.rgb, s->transparentColour, copy.mask, copy.alpha, copy.chunky, s->depth, palette,
                              nullptr, cycle, s->cycleCount, s->formatName, &r);
    // Reached when the cycle table, user data or record could not be made. NewBrushRecord took
    // nothing in that case, so everything copied so far is still ours to free.
    if (code) {
        FreeMemory(cycle);
        FreeMemory(palette);
        FreePictureSet(&copy);
        ReleaseRefs(L ? L : GetMainVMState(), &userData);
        return code;
    }
    r->header.userData = userData;
    r->loader = s->loader;
    r->smoothScale = smoothScale;
    // A copy made as a video bitmap is a hardware brush of that display: lookups must treat it
    // as one, and the display must save its pixels when it closes for a reopen.
    if (hardware && copy.rgb && copy.rgb->video) {
        r->hardware = 1;
        r->display = display;
        // Bit 0 stands for a mask and bit 1 for alpha, so a source with only an alpha plane gives
        // 2. A hardware source hands on its own value.
        r->hardwareTransparency = s->hardware ? s->hardwareTransparency : (s->mask ? 1 : 0) | (s->alpha ? 2 : 0);
        if (display == s->display) r->displayId = s->displayId;
    }
    // Raised only once the copy exists, so the failure path has no reference to give back.
    if (r->imageSource) RetainImageSource(r->imageSource);
    return 0;
}

// ---- Hardware brushes and their display ---------------------------------------------------

int SaveDisplayBrushes(void *display)
{
    for (lvObjectHeader *h = brushList; h; h = h->next) {
        lvBrush *b = (lvBrush *)h;
        // Brushes already saved have no bitmap and are skipped, so calling again after a failure
        // goes on with the rest.
        if (!b->hardware || b->display != display || !b->bitmap) continue;
        int hasAlpha = 0;
        uint32_t *pixels = nullptr;
        if (int code = ReadBitmapPixels(b->bitmap, 0, 0, b->width, b->height, &hasAlpha, &pixels)) return code;
        FreeMemory(b->savedPixels);
        b->savedPixels = pixels;
        FreeBitmapHandle(b->bitmap);
        b->bitmap = nullptr;
        // Clearing the display keeps a later FreeDisplayBrushes for the old one from matching and
        // deleting the saved brush.
        b->display = nullptr;
    }
    return 0;
}

int RestoreDisplayBrushes(void *display)
{
    for (lvObjectHeader *h = brushList; h; h = h->next) {
        lvBrush *b = (lvBrush *)h;
        if (!b->savedPixels) continue;
        // The mask bit wins over the alpha bit: a value of 3 gives request 4 and so
        // ARGBF_TRANSPARENCY, 2 gives ARGBF_ALPHA, and 0 gives no flag.
        int request = b->hardwareTransparency & 1 ? 4 : b->hardwareTransparency & 2 ? 2 : 1;
        lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
        int flags = request == 2 ? ARGBF_ALPHA : request == 4 ? ARGBF_TRANSPARENCY : 0;
        if (int code = BitmapFromArgb(b->savedPixels, b->transparentColour, b->width, b->height, b->width,
                                      b->hardware, flags, display, &rgb, &mask, &alpha))
            return code;
        // The old planes go only after the new ones were built. On an error the brush keeps them
        // and its saved pixels, so it can be restored later.
        FreeBitmapHandle(b->mask);
        FreeBitmapHandle(b->alpha);
        b->bitmap = rgb, b->mask = mask, b->alpha = alpha;
        // If the new display gave no video bitmap, the brush carries on as an ordinary one and
        // loses its tie to a display.
        if (b->hardware && !rgb->video) {
            b->hardware = 0;
            b->hardwareTransparency = 0;
            b->display = nullptr;
            b->displayId = {0, nullptr};
        } else {
            b->display = display;
        }
        FreeMemory(b->savedPixels);
        b->savedPixels = nullptr;
    }
    return 0;
}

void FreeDisplayBrushes(lvState *L, void *display)
{
    for (lvObjectHeader *h = brushList; h;) {
        lvBrush *b = (lvBrush *)h;
        // Advance before the unlink, which may free this record.
        h = h->next;
        if (b->hardware && b->display == display) UnlinkBrushById(GetObjectIdOf(&b->header), L);
    }
}

// ---- Attributes ---------------------------------------------------------------------------

static void PushPens(lvState *L, const uint32_t *pens, int depth)
{
    // The table is pushed before the checks, so the caller can count on one value even when it
    // stays empty.
    PushNewTable(L);
    if (!pens || depth < 1 || depth > 8) return;
    // A depth of 4 gives 16 entries with keys 0 to 15. The top byte of each pen is masked off, so
    // 0xFF102030 is reported as 0x102030.
    for (int i = 0; i < (1 << depth); i++) {
        PushNumber(L, i);
        PushNumber(L, pens[i] & 0xFFFFFFu);
        SetTableValueRaw(L, -3);
    }
}


int GetBrushAttribute(lvState *L, int attribute, lvObjectId id)
{
    lvBrush *r;
    // Queries accept detached and hardware brushes, and locked ones too since BRUSH_MODIFY is
    // absent. Each case then pushes one value and returns 1.
    if (int code = FindBrushById(L, id, &r, BRUSH_DETACHED | BRUSH_HARDWARE)) return code;
    switch (attribute) {
    case 0: PushNumber(L, r->width); return 1;
    case 1: PushNumber(L, r->height); return 1;
    // A brush with pens keeps a pen number in transparentColour, so it answers -1 here and gives
    // the number under attribute 105, which in turn is -1 for other brushes.
    case 5: PushNumber(L, r->penBitmap ? -1 : r->transparentColour); return 1;
    case 9: PushNumber(L, r->kind); return 1;
    // Hardware brushes answer from the bits of hardwareTransparency, others from whether the plane
    // exists.
    case 16: PushNumber(L, r->hardware ? r->hardwareTransparency & 1 : r->mask != nullptr); return 1;
    case 17: PushNumber(L, r->hardware ? (r->hardwareTransparency >> 1) & 1 : r->alpha != nullptr); return 1;
    case 19: PushString(L, r->formatName); return 1;
    case 73: PushNumber(L, r->hardware); return 1;
    case 85:
        if (r->hardware && (r->displayId.number || r->displayId.handle)) PushObjectId(L, r->displayId);
        else PushNumber(L, -1);
        return 1;
    case 91:
        // The loader field has two special values, null and 1, which must be ruled out before it
        // is read as a plugin record.
        PushString(L, !r->loader ? "inbuilt" : r->loader == (void *)1 ? "native" : ((lvPluginRecord *)r->loader)->name);
        return 1;
    case 103: PushNumber(L, r->depth); return 1;
    // Passing depth 0 for a brush without pens makes PushPens return an empty table even if a
    // palette is stored.
    case 104: PushPens(L, r->palette, r->penBitmap ? r->depth : 0); return 1;
    case 105: PushNumber(L, r->penBitmap ? r->transparentColour : -1); return 1;
    case 106: PushCycleTable(L, r->cycleTable, r->cycleCount); return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

// bgpic.cpp - the BGPic record and list, its bitmaps and its colour fill.
//
// Sets share bitmaps: without scaling the shown and scaled sets hold the base set's
// pointers, so every freeing routine frees a bitmap only once.
//
// Depends on: images/lvbgpic.h, raster/lvbitmap.h, runtime/errors.h.
#include "images/lvbgpic.h"
#include "formats/lvformats.h"
#include "platform/lvplatform.h"
#include "runtime/errors.h"
#include "base/lverrors.h"
#include "runtime/objectuse.h"
#include <cstdio>
#include <cstring>

// Keeps the BGPic records in one linked list and carries them from creation through look-up to
// release. A record takes over the bitmaps, palettes and tables it is given, and its three bitmap
// sets may point at the same planes, so derived sets are freed before the base set they are
// compared with. Work on buttons, layers, sprites and display state goes through hooks that other
// modules install; until then those steps are skipped.
static lvObjectHeader *bgpicList;  // newest last
static int (*shownQuery)(const lvBGPic *record);

lvBGPic *FirstBGPic(void) { return (lvBGPic *)bgpicList; }
lvObjectHeader **BGPicListHead(void) { return &bgpicList; }

void SetBGPicShownQuery(int (*query)(const lvBGPic *record)) { shownQuery = query; }
// Without a query, or for a null record, the answer is 0, which callers take as not shown.
int IsBGPicShown(const lvBGPic *record) { return shownQuery && record ? shownQuery(record) : 0; }

static void (*pensChangedHook)(lvState *L, lvBGPic *record);
void SetBGPicPensChangedHook(void (*hook)(lvState *L, lvBGPic *record)) { pensChangedHook = hook; }
void NotifyBGPicPensChanged(lvState *L, lvBGPic *record)
{
    if (pensChangedHook && record) pensChangedHook(L, record);
}

static void SetOf(lvBGPicSet *set, lvBitMapHandle *bitmap, lvBitMapHandle *mask, lvBitMapHandle *alpha,
                  lvBitMapHandle *pen)
{
    *set = {bitmap, mask, alpha, pen};
}

// Stores the pointers as they are, so on success the record owns the bitmaps, palettes, cycle
// table and the fill's texture planes. On ERR_MEM nothing has been taken and the caller still has
// to free them. No reference is added to imageSource here; a caller that shares one must retain
// it.
int NewBGPicRecord(lvObjectId *id, int type, int width, int height, int rowLength, void *imageSource,
                   lvBitMapHandle *bitmap, uint32_t *filePalette, int transparentColour, lvBitMapHandle *mask,
                   lvBitMapHandle *alpha, lvBitMapHandle *penBitmap, int depth, uint32_t *palette,
                   const lvBGPicFill *fill, void *cycleTable, int cycleCount, const char *formatName,
                   lvBGPic **out)
{
    lvBGPic *r = (lvBGPic *)AllocMemory(sizeof(lvBGPic), 1);
    if (!r) return ERR_MEM;
    // An id with neither number nor handle asks for a generated one, and the new handle is written
    // back through id.
    bool nil = id->number == 0 && !id->handle;
    InitObjectHeader(&r->header, LV_TYPE_BGPIC, id->number, nil);
    if (nil) id->handle = r->header.handle;
    r->type = type;
    r->imageSource = imageSource;
    SetOf(&r->base, bitmap, mask, alpha, penBitmap);
    r->scaled = r->shown = r->base;
    r->shownWidth = r->scaledWidth = r->baseWidth = width;
    r->shownHeight = r->scaledHeight = r->baseHeight = height;
    r->sourceRowLength = rowLength;
    r->depth = depth;
    r->transparentColour = transparentColour;
    r->palette = palette;
    r->filePalette = filePalette;
    r->cycleTable = cycleTable;
    r->cycleCount = cycleCount;
    // An empty layer list points its head at layerNull. FreeBGPicContents tests for exactly this,
    // and CountBGPicLayers then counts 0.
    r->layerHead = &r->layerNull;
    r->layerTailPred = &r->layerHead;
    if (fill) r->fill = *fill;
    if (formatName) std::snprintf(r->formatName, sizeof r->formatName, "%s", formatName);
    // Walking the links rather than the nodes lets an empty list take the same path as a full one.
    lvObjectHeader **tail = &bgpicList;
    while (*tail) tail = &(*tail)->next;
    *tail = &r->header;
    if (out) *out = r;
    return 0;
}

static int NotFound(lvObjectId id)
{
    // Only the search by number stores an argument for the error text; a stale handle has its own
    // code.
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDBGPIC;
}

// Leaves *out null on every failure. A match is realized before it is returned, so the call can
// also fail with the error of that step.
int FindBGPicById(lvObjectId id, lvBGPic **out, int flags)
{
    *out = nullptr;
    for (lvObjectHeader *h = bgpicList; h; h = h->next) {
        lvBGPic *r = (lvBGPic *)h;
        if (!ObjectIdMatches(h, id)) continue;
        // A released record that is still shown stays in the list, but ordinary look-ups must not
        // see it.
        if (r->detached && !(flags & BGPIC_FIND_DETACHED)) continue;
        if (int code = RealizeBGPicImage(r)) return code;
        MarkObjectInUse(h);
        *out = r;
        return 0;
    }
    return NotFound(id);
}

static void FreeSet(lvBGPicSet *set)
{
    // Makes no check for sharing, so the derived sets must be gone first.
    FreeBitmapHandle(set->bitmap);
    FreeBitmapHandle(set->mask);
    FreeBitmapHandle(set->alpha);
    FreeBitmapHandle(set->penBitmap);
    *set = {};
}

// Frees each bitmap of set that is not in either of the other two.
static void FreeSetExcept(lvBGPicSet *set, const lvBGPicSet *a, const lvBGPicSet *b)
{
    lvBitMapHandle **slots[] = {&set->bitmap, &set->mask, &set->alpha, &set->penBitmap};
    const lvBitMapHandle *const keepA[] = {a->bitmap, a->mask, a->alpha, a->penBitmap};
    const lvBitMapHandle *const keepB[] = {b->bitmap, b->mask, b->alpha, b->penBitmap};
    for (int i = 0; i < 4; i++) {
        // Planes are compared slot by slot. A shared one is only forgotten here, and the set that
        // still holds it frees it later.
        if (*slots[i] && *slots[i] != keepA[i] && *slots[i] != keepB[i]) FreeBitmapHandle(*slots[i]);
        *slots[i] = nullptr;
    }
}

void FreeBGPicDerivedBitmaps(lvBGPic *r)
{
    // The order matters: shown is checked against scaled while scaled still has its pointers. The
    // other way round, a plane in both would be freed twice. Afterwards both sets are empty, and a
    // record that lives on needs them filled again.
    FreeSetExcept(&r->shown, &r->scaled, &r->base);
    FreeSetExcept(&r->scaled, &r->base, &r->base);
}

static void (*buttonFreer)(lvBGPic *, int) = nullptr;

void SetBGPicButtonFreer(void (*freer)(lvBGPic *, int)) { buttonFreer = freer; }
static void (*layerFreer)(lvBGPic *) = nullptr;
void SetBGPicLayerFreer(void (*freer)(lvBGPic *record)) { layerFreer = freer; }

static void (*spriteFreer)(lvBGPic *record);
void SetBGPicSpriteFreer(void (*freer)(lvBGPic *record)) { spriteFreer = freer; }

int CountBGPicLayers(const lvBGPic *r)
{
    // Every node of the list starts with its successor; the closing node has none.
    int n = 0;
    for (void *const *node = (void *const *)r->layerHead; node && *node; node = (void *const *)*node) n++;
    return n;
}

void FreeBGPicContents(int freeButtons, lvBGPic *r)
{
    // The hooks run first, while the record's bitmaps and palettes still exist.
    if (buttonFreer && r->buttons) buttonFreer(r, freeButtons);
    if (layerFreer && r->layerHead != &r->layerNull) layerFreer(r);
    if (spriteFreer && r->sprites) spriteFreer(r);
    FreeBGPicDerivedBitmaps(r);
    FreeSet(&r->base);
    // Each record holds one reference to the source a vector picture is drawn again from.
    if (r->imageSource) ReleaseImageSource((lvImageSource *)r->imageSource);
    r->imageSource = nullptr;
    FreeMemory(r->palette);
    FreeMemory(r->filePalette);
    FreeMemory(r->cycleTable);
    FreeBitmapHandle(r->fill.textureBitmap);
    FreeBitmapHandle(r->fill.texturePenBitmap);
    FreeMemory(r->fill.texturePalette);
    // Clearing the pointers keeps a second call from freeing the same memory again.
    r->palette = r->filePalette = nullptr;
    r->cycleTable = nullptr;
    r->fill.textureBitmap = r->fill.texturePenBitmap = nullptr;
    r->fill.texturePalette = nullptr;
    FreeObjectUserData(&r->header.userData, nullptr);
}

int UnlinkBGPicById(lvObjectId id)
{
    for (lvObjectHeader **p = &bgpicList; *p; p = &(*p)->next) {
        if (!ObjectIdMatches(*p, id)) continue;
        lvBGPic *r = (lvBGPic *)*p;
        *p = r->header.next;
        // The record may be the current output, which would otherwise point at freed memory.
        if (GetCurrentOutput() == r) SetCurrentOutput(nullptr);
        FreeBGPicContents(1, r);
        FreeMemory(r);
        return 0;
    }
    return NotFound(id);
}

void FreeAllBGPics(void)
{
    while (lvObjectHeader *h = bgpicList) {
        // The head moves on before the record goes, since its next link is freed with it. Locks
        // and display state are not consulted.
        bgpicList = h->next;
        FreeBGPicContents(0, (lvBGPic *)h);
        FreeMemory(h);
    }
    SetCurrentOutput(nullptr);
}

int BGPicHasTransparency(const lvBGPic *r)
{
    // A transparent colour counts only for pen pictures, and -1 means there is none.
    return r->base.mask || r->base.alpha || (r->base.penBitmap && r->transparentColour != -1);
}

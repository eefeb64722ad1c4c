// layer_list.cpp - layer records and the BGPic's layer list: making, linking, moving,
// swapping, naming, grouping and freeing layers.
//
// Depends on: layers/lvlayer.h, images/ (brushes, BGPics, the selection display).
// Limits: script thread only.
#include <cstdint>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>
#include <strings.h>

#include "base/lverrors.h"
#include "images/lvbrush.h"
#include "images/lvoffscreen.h"
#include "raster/lvdrawhold.h"
#include "layers/lvasyncdraw.h"
#include "layers/lvanim.h"
#include "layers/lvlayer.h"
#include "layers/lvlayervideo.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_memory.h"
#include "raster/lvblit.h"
#include "raster/lvimage.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/objectuse.h"
#include "text/lvtextobject.h"

static int liveLayers;

int LiveLayerRecords(void) { return liveLayers; }

// ---- The list -------------------------------------------------------------------------------
// The BGPic's header is two overlapping nodes: {head, null} before the first layer and
// {null, tailPred} after the last one, so a node is the last when its next's next is null.

static lvLayer *HeadNode(const lvBGPic *b) { return (lvLayer *)(void *)&b->layerHead; }
static lvLayer *TailNode(const lvBGPic *b) { return (lvLayer *)(void *)&b->layerNull; }

lvLayer *FirstLayer(const lvBGPic *b)
{
    if (!b || !b->layerHead) return nullptr;
    lvLayer *n = (lvLayer *)b->layerHead;
    return n->next ? n : nullptr;
}
lvLayer *NextLayer(const lvLayer *l)
{
    lvLayer *n = l->next;
    return n && n->next ? n : nullptr;
}
lvLayer *LastLayer(const lvBGPic *b)
{
    if (!b || !b->layerTailPred) return nullptr;
    lvLayer *n = (lvLayer *)b->layerTailPred;
    return n->prev ? n : nullptr;
}
lvLayer *PreviousLayer(const lvLayer *l)
{
    lvLayer *n = l->prev;
    return n && n->prev ? n : nullptr;
}

// ---- The index ------------------------------------------------------------------------------
// Finding a layer by number, its number or the count walked the list: each insertion cost the
// list's length, and 10^5 layers took minutes. Each BGPic's list has an index of its records
// in order, made again on first use after a change it cannot follow (every change is counted
// in one epoch); an insertion on top keeps it.

namespace {

struct LayerIndex {
    uint64_t epoch = 0;
    std::vector<lvLayer *> order;                       // bottom to top
    bool positioned = false;                            // position follows order
    std::unordered_map<const lvLayer *, int> position;  // from 0
};

uint64_t listEpoch = 1;
std::unordered_map<const lvBGPic *, LayerIndex> indexes;

}  // namespace

static LayerIndex *IndexOf(const lvBGPic *b)
{
    if (!b) return nullptr;
    LayerIndex &x = indexes[b];
    // A list put together by hand (benchmarks) is caught by its ends.
    bool ends = x.order.empty() ? !FirstLayer(b) : x.order.front() == FirstLayer(b) && x.order.back() == LastLayer(b);
    if (x.epoch == listEpoch && ends) return &x;
    x.order.clear();
    x.position.clear();
    x.positioned = false;
    for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l)) x.order.push_back(l);
    x.epoch = listEpoch;
    return &x;
}

static bool IndexCurrent(const lvBGPic *b)
{
    auto it = indexes.find(b);
    return it != indexes.end() && it->second.epoch == listEpoch;
}

// ---- The name index ---------------------------------------------------------------------------
// Every named insertion asked whether the name was taken, and every look-up by name walked
// the list: 10^4 named layers took seconds. Each BGPic keeps its layers' names and groups
// (folded as strcasecmp compares them) in hashes. The usual changes (a layer linked on top
// or freed, a name set, a group added) keep them; any other change to the names of linked
// layers counts one names epoch, and the hashes are made again on first use after it.

namespace {

struct NamedLayer {
    lvLayer *layer;  // the lowest layer of that name
    int count;       // layers carrying it (more than one only where a name was moved by hand)
};

struct LayerNames {
    uint64_t epoch = 0;
    std::unordered_map<std::string, NamedLayer> names;
    std::unordered_map<std::string, int> groups;  // layers carrying each group
};

uint64_t namesEpoch = 1;
std::unordered_map<const lvBGPic *, LayerNames> nameIndexes;

std::string FoldName(const char *s)
{
    std::string k(s);
    for (char &c : k) c = (char)std::tolower((unsigned char)c);
    return k;
}

bool Named(const lvLayer *l) { return l->name || l->groups; }

// Entries for a layer linked above all it already holds.
void AddNames(LayerNames &x, lvLayer *l)
{
    if (l->name) {
        auto r = x.names.emplace(FoldName(l->name), NamedLayer{l, 1});
        if (!r.second) r.first->second.count++;
    }
    for (const char *g = l->groups; g && *g; g += std::strlen(g) + 1) x.groups[FoldName(g)]++;
}

void DropName(LayerNames &x, const lvLayer *l)
{
    if (!l->name) return;
    auto it = x.names.find(FoldName(l->name));
    if (it != x.names.end() && --it->second.count == 0) x.names.erase(it);
    else namesEpoch++;  // which of the others is now the lowest is known only to a walk
}

void DropNames(LayerNames &x, const lvLayer *l)
{
    DropName(x, l);
    for (const char *g = l->groups; g && *g; g += std::strlen(g) + 1) {
        auto it = x.groups.find(FoldName(g));
        if (it != x.groups.end() && --it->second == 0) x.groups.erase(it);
    }
}

}  // namespace

static LayerNames *NamesOf(const lvBGPic *b)
{
    LayerNames &x = nameIndexes[b];
    if (x.epoch == namesEpoch) return &x;
    x.names.clear();
    x.groups.clear();
    for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l)) AddNames(x, l);
    x.epoch = namesEpoch;
    return &x;
}

// The BGPic's hashes when they are current (a change then keeps them so), else none.
static LayerNames *CurrentNames(const lvBGPic *b)
{
    auto it = nameIndexes.find(b);
    return it != nameIndexes.end() && it->second.epoch == namesEpoch ? &it->second : nullptr;
}

void LayerNamesChanged(void) { namesEpoch++; }

// A move keeps the names, but among layers that share one (none do unless a name was moved
// by hand) the lowest may change.
static void NoteMoveOfNamed(const lvBGPic *b, const lvLayer *l)
{
    LayerNames *x = l->name ? CurrentNames(b) : nullptr;
    if (!x) return;
    auto it = x->names.find(FoldName(l->name));
    if (it == x->names.end() || it->second.count > 1) namesEpoch++;
}

// ---- Linking ---------------------------------------------------------------------------------
// Detach and Attach change the list alone (a move keeps the names it holds); Unlink and
// InsertAfter also tell the name index.

static void Detach(lvLayer *l)
{
    listEpoch++;
    l->prev->next = l->next;
    l->next->prev = l->prev;
    l->next = l->prev = nullptr;
}
static void Attach(lvLayer *after, lvLayer *l)
{
    listEpoch++;
    l->next = after->next;
    l->prev = after;
    after->next->prev = l;
    after->next = l;
}
static void Unlink(lvLayer *l)
{
    if (Named(l)) namesEpoch++;
    Detach(l);
}
static void InsertAfter(lvLayer *after, lvLayer *l)
{
    if (Named(l)) namesEpoch++;
    Attach(after, l);
}
static void AddHead(lvBGPic *b, lvLayer *l) { InsertAfter(HeadNode(b), l); }
// Links l on top, the list index following.
static void AttachOnTop(lvBGPic *b, lvLayer *l)
{
    auto it = indexes.find(b);
    bool follow = it != indexes.end() && it->second.epoch == listEpoch;
    Attach(TailNode(b)->prev, l);
    if (!follow) return;
    LayerIndex &x = it->second;
    if (x.positioned) x.position[l] = (int)x.order.size();
    x.order.push_back(l);
    x.epoch = listEpoch;
}
static void AddTail(lvBGPic *b, lvLayer *l)
{
    // (Hashes out of date are made again from the list anyway.)
    if (LayerNames *x = Named(l) ? CurrentNames(b) : nullptr) AddNames(*x, l);
    AttachOnTop(b, l);
}

lvLayer *GetLayerByIndex(const lvBGPic *b, int n)
{
    if (n <= 0) return nullptr;
    // Near the bottom a walk is cheaper than making the index again after a change.
    if (n <= 64 && !IndexCurrent(b)) {
        for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l))
            if (--n == 0) return l;
        return nullptr;
    }
    LayerIndex *x = IndexOf(b);
    return x && n <= (int)x->order.size() ? x->order[(size_t)n - 1] : nullptr;
}

int GetLayerIndex(const lvBGPic *b, const lvLayer *layer)
{
    LayerIndex *x = IndexOf(b);
    if (!x) return -1;
    if (!x->positioned) {
        for (size_t i = 0; i < x->order.size(); i++) x->position[x->order[i]] = (int)i;
        x->positioned = true;
    }
    auto it = x->position.find(layer);
    return it == x->position.end() ? -1 : it->second + 1;
}

int CheckLayerFree(const lvLayer *l) { return CheckRecordFree(l); }

int CheckLayerListFree(const lvBGPic *b)
{
    for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l))
        if (int code = CheckLayerFree(l)) return code;
    return 0;
}

int CountLayers(const lvBGPic *b)
{
    LayerIndex *x = IndexOf(b);
    return x ? (int)x->order.size() : 0;
}

int CountAllLayers(void)
{
    int n = 0;
    for (lvBGPic *b = FirstBGPic(); b; b = (lvBGPic *)b->header.next) n += CountLayers(b);
    return n;
}

int FindLayerByName(const lvBGPic *b, const char *name)
{
    if (!b || !name) return 0;
    LayerNames *x = NamesOf(b);
    auto it = x->names.find(FoldName(name));
    if (it == x->names.end()) return 0;
    int n = GetLayerIndex(b, it->second.layer);
    return n > 0 ? n : 0;
}

lvBGPic *CurrentLayerBGPic(void)
{
    lvSelectDisplay *d = GetSelectDisplay();
    if (!d) return nullptr;
    if (LayersSelectionActive()) return (lvBGPic *)GetCurrentOutput()->selectedRecord;
    return d->ownBGPic;
}

int LayersSelectionActive(void)
{
    lvSelectDisplay *d = GetSelectDisplay();
    lvBGPic *out = GetCurrentOutput();
    return d && d->blit.target.kind == OUTPUT_BGPIC && out && out == d->selection && out->selectedRecord;
}

int CheckLayerOutput(int needLayers)
{
    lvSelectDisplay *d = GetSelectDisplay();
    if (!d) return ERR_NOLAYERS;
    switch (d->blit.target.kind) {
    case OUTPUT_IMAGE: {
        // Double buffering draws into its back buffer as a picture: the script never
        // selected one, and has to end double buffering rather than a selection.
        if (d->doubleBufferActive) return ERR_ENDDOUBLEBUFFER;
        lvBGPic *out = GetCurrentOutput();
        return out && out->selectedType == SELECT_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    }
    case OUTPUT_MASK: return ERR_SELECTMASK;
    case OUTPUT_ALPHA: return ERR_SELECTALPHACHANNEL;
    default: break;
    }
    if (needLayers && !d->layersOn) return LayersOffAnswer();
    return 0;
}

// ---- Names and groups ------------------------------------------------------------------------

int LayerHasGroup(const lvLayer *l, const char *name)
{
    for (const char *g = l->groups; g && *g; g += std::strlen(g) + 1)
        if (strcasecmp(g, name) == 0) return 1;
    return 0;
}

int CheckLayerName(const lvBGPic *b, const char *name)
{
    if (std::strlen(name) >= 256) return ERR_NAMETOOLONG;
    if (!b) return 0;
    LayerNames *x = NamesOf(b);
    std::string key = FoldName(name);
    return x->names.count(key) || x->groups.count(key) ? ERR_NAMEUSED : 0;
}

int LayerGroupExists(const lvBGPic *b, const char *name)
{
    return b && NamesOf(b)->groups.count(FoldName(name)) ? 1 : 0;
}

int SetLayerNameInternal(const lvBGPic *b, const char *name, lvLayer *layer)
{
    if (name && *name && layer->name && strcasecmp(layer->name, name) == 0 && std::strlen(name) < 256) {
        // Renaming a layer to its own name is no clash.
        std::strcpy(layer->name, name);
        return 0;
    }
    char *copy = nullptr;
    if (name && *name) {
        if (int code = CheckLayerName(b, name)) return code;
        size_t n = std::strlen(name) + 1;
        copy = (char *)AllocMemory(n, 0);
        if (!copy) return ERR_MEM;
        std::memcpy(copy, name, n);
    }
    // A linked layer's name is in the index and changes with it; a layer not yet linked
    // enters it when it is.
    LayerNames *x = layer->next ? CurrentNames(b) : nullptr;
    if (x) DropName(*x, layer);
    FreeMemory(layer->name);
    layer->name = copy;
    if (x && copy && (x = CurrentNames(b))) {
        auto r = x->names.emplace(FoldName(copy), NamedLayer{layer, 1});
        if (!r.second) namesEpoch++;
    }
    return 0;
}

int CheckGroupName(const lvBGPic *b, const char *name)
{
    if (std::strlen(name) > 64) return ERR_NAMETOOLONG;
    if (b && NamesOf(b)->names.count(FoldName(name))) return ERR_GROUPNAMEUSED;
    return 0;
}

int AddLayerGroup(const lvBGPic *b, const char *name, lvLayer *layer)
{
    if (int code = CheckGroupName(b, name)) return code;
    if (LayerHasGroup(layer, name)) return 0;
    size_t used = 0;
    for (const char *g = layer->groups; g && *g; g += std::strlen(g) + 1) used += std::strlen(g) + 1;
    size_t n = std::strlen(name) + 1;
    char *list = (char *)AllocMemory(used + n + 1, 0);
    if (!list) return ERR_MEM;
    if (used) std::memcpy(list, layer->groups, used);
    std::memcpy(list + used, name, n);
    list[used + n] = 0;
    FreeMemory(layer->groups);
    layer->groups = list;
    if (LayerNames *x = layer->next ? CurrentNames(b) : nullptr) x->groups[FoldName(name)]++;
    return 0;
}

// ---- Records ----------------------------------------------------------------------------------

void FreeLayerGraphics(lvLayerGraphics *g)
{
    if (!g) return;
    FreeBitmapHandle(g->rgb);
    FreeBitmapHandle(g->mask);
    FreeBitmapHandle(g->alpha);
    FreeBitmapHandle(g->chunky);
    FreeMemory(g->palette);
    FreeBitmapHandle(g->borderAlpha);
    FreeBitmapHandle(g->shadowAlpha);
    FreeBitmapSet(&g->filteredRgb, &g->filteredMask, &g->filteredAlpha, &g->filteredChunky, &g->filteredPalette);
    FreeOwnedClipRegion(g);
    if (g->tail && g->freeTail) g->freeTail(g->tail);
    FreeMemory(g);
}

static void FreeImages(const lvLayerImages *i)
{
    if (!i) return;
    FreeBitmapHandle(i->rgb);
    FreeBitmapHandle(i->mask);
    FreeBitmapHandle(i->alpha);
    FreeBitmapHandle(i->chunky);
    FreeMemory(i->palette);
}

void FreeLayerContents(lvState *L, lvLayer *l)
{
    if (l->next && Named(l)) namesEpoch++;
    DropLayerButton(L, l);
    lvLayerGraphics *g0 = l->graphics[0], *g1 = l->graphics[1], *g2 = l->graphics[2];
    if (g2 && g2 != g1 && g2 != g0) FreeLayerGraphics(g2);
    if (g1 && g1 != g0) FreeLayerGraphics(g1);
    FreeLayerGraphics(g0);
    l->graphics[0] = l->graphics[1] = l->graphics[2] = nullptr;
    FreeLayerCallbackPicture(l);
    FreeMemory(l->name);
    FreeMemory(l->groups);
    FreeMemory(l->palette);
    l->name = l->groups = nullptr;
    l->palette = nullptr;
    if (l->userData) {
        lvState *S = L ? L : GetMainVMState();
        if (S) {
            lvRefOps ops = MakeRegistryRefOps(S);
            FreeObjectUserData(&l->userData, &ops);
        } else {
            FreeObjectUserData(&l->userData, nullptr);
        }
    }
}

// ---- Record memory ----------------------------------------------------------------------------
// A record is over a kilobyte, and in a virtual machine the first touch of each 4 KiB page
// of fresh heap cost more than making the record: 10^5 layers took seconds on a busy
// machine. Records come from blocks of one huge page each (one fault per some 1,800
// records), and a freed record is kept for the next; the blocks go back when the last
// record does. Under the checkers records stay single heap blocks, so that a use after
// free is still caught.

#if defined(LV_SANITIZED) || defined(__SANITIZE_ADDRESS__)
#define LV_LAYER_RECORD_BLOCKS 0
#else
#define LV_LAYER_RECORD_BLOCKS 1
#endif

namespace {

struct RecordSlot {
    RecordSlot *next;
};

// The large-block allocator maps a block of this size as exactly one huge page.
const size_t kRecordBlockBytes = ((size_t)2 << 20) - 64;
std::vector<void *> recordBlocks;
RecordSlot *freeRecordSlots;
char *recordCursor, *recordEnd;
int recordsInUse;

}  // namespace

static lvLayer *AllocRecord(void)
{
    if (!LV_LAYER_RECORD_BLOCKS) return (lvLayer *)AllocMemory(sizeof(lvLayer), 1);
    void *slot = freeRecordSlots;
    if (slot) {
        freeRecordSlots = freeRecordSlots->next;
    } else {
        if (!recordCursor || recordEnd - recordCursor < (ptrdiff_t)sizeof(lvLayer)) {
            if (recordBlocks.size() == recordBlocks.capacity()) {
                try {
                    recordBlocks.reserve(recordBlocks.size() * 2 + 16);
                } catch (const std::bad_alloc &) {
                    return nullptr;
                }
            }
            auto *block = (char *)AllocLargeMemory(kRecordBlockBytes, 0);
            if (!block) return nullptr;
            recordBlocks.push_back(block);
            recordCursor = block, recordEnd = block + kRecordBlockBytes;
        }
        slot = recordCursor;
        recordCursor += (sizeof(lvLayer) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    }
    recordsInUse++;
    std::memset(slot, 0, sizeof(lvLayer));
    return (lvLayer *)slot;
}

static void FreeRecordMemory(lvLayer *l)
{
    if (!LV_LAYER_RECORD_BLOCKS || !l) {
        FreeMemory(l);
        return;
    }
    auto *slot = (RecordSlot *)(void *)l;
    slot->next = freeRecordSlots;
    freeRecordSlots = slot;
    if (--recordsInUse) return;
    for (void *block : recordBlocks) FreeLargeMemory(block);
    recordBlocks.clear();
    freeRecordSlots = nullptr;
    recordCursor = recordEnd = nullptr;
}

static void FreeRecord(lvLayer *l)
{
    FreeRecordMemory(l);
    liveLayers--;
}

static bool Identity(const lvMatrix2D &m) { return m.sx == 1 && m.rx == 0 && m.ry == 0 && m.sy == 1; }

int NewLayerRecord(lvState *L, lvBGPic *b, int type, const lvObjectId *source, int x, int y, int width, int height,
                   const lvDrawTags *tags, const lvStyleTags *style, const lvLayerImages *images, lvLayerGraphics *g,
                   int position, int flags, int depth, int transparentPen, lvLayer **out)
{
    // Scripts make layers by the ten thousand: the heap their graphics records take is
    // filled in a few megabytes at a time rather than by a page fault every dozen.
    if (liveLayers >= 1024 && liveLayers % 2048 == 0) PrefaultHeap(2048 * (sizeof(lvLayerGraphics) + 64));
    lvLayer *l = b ? AllocRecord() : nullptr;
    if (!g && l) g = (lvLayerGraphics *)AllocMemory(sizeof(lvLayerGraphics), 1);
    if (!l || !g) {
        FreeRecordMemory(l);
        FreeLayerGraphics(g);
        FreeImages(images);
        return b ? ERR_MEM : ERR_NOLAYERS;
    }
    liveLayers++;
    l->depth = depth;
    l->transparentPen = transparentPen;
    if (images) {
        g->rgb = images->rgb, g->mask = images->mask, g->alpha = images->alpha, g->chunky = images->chunky;
        g->palette = images->palette;
    }
    // Every way a layer is made comes through here: whatever place its command was given,
    // the layer keeps to the positions a layer may take.
    x = ClampLayerPosition(x), y = ClampLayerPosition(y);
    g->x = x, g->y = y;
    g->left = g->savedLeft = x, g->top = g->savedTop = y;
    g->sourceWidth = g->width = width;
    g->sourceHeight = g->height = height;
    l->type = type;
    l->graphics[0] = l->graphics[1] = l->graphics[2] = g;
    auto fail = [&](int code) {
        if (l->next) Unlink(l);
        FreeLayerContents(L, l);
        FreeRecord(l);
        return code;
    };
    lvStyleTags defaults;
    InitStyleTags(&defaults);
    if (style) {
        l->transparency = style->transparency;
        l->globalTransparency = style->globalTransparency;
        l->shadow = style->shadow;
        l->border = style->border;
        std::memcpy(l->filters, style->filters, sizeof l->filters);
        for (int i = 0; i < FILTER_COUNT; i++)
            if (l->filters[i].enabled && IsGeometricFilter(i)) l->geometricFilters = 1;
        l->colourFilters = HasColorFilter(l->filters);
        if (style->hidden) flags |= NEWLAYER_HIDDEN;
        if (style->name[0])
            if (int code = SetLayerNameInternal(b, style->name, l)) return fail(code);
        if (style->group[0])
            if (int code = AddLayerGroup(b, style->group, l)) return fail(code);
        if (style->insertPos > 0) {
            int count = CountLayers(b);
            position = count && style->insertPos > count + 1 ? count + 1 : style->insertPos;
        }
    } else {
        l->shadow = defaults.shadow;
        l->border = defaults.border;
    }
    l->hidden = (flags & NEWLAYER_HIDDEN) ? 1 : 0;
    // Drawing into a BGPic in layers mode: shown once, when the selection ends.
    l->deferred = LayersSelectionActive() ? 1 : 0;
    l->paletteMode = RasterState.paletteMode;
    if (l->paletteMode == PALETTEMODE_PEN && !b->palette) l->paletteMode = PALETTEMODE_REMAP;
    l->drawPen = RasterState.drawPen;
    l->ditherMode = RasterState.ditherMode;
    if (!(flags & NEWLAYER_REPLACE)) g->clipRegion = b->clipRegion;
    b->changed = 1;
    if (tags) {
        l->tags = *tags;
        l->anchorX = tags->anchorX, l->anchorY = tags->anchorY;
        if (type != LAYER_LINE) {
            g->left = g->savedLeft = x - (int)(l->anchorX * width);
            g->top = g->savedTop = y - (int)(l->anchorY * height);
        }
    } else {
        InitDrawTags(&l->tags);
        SetIdentityMatrix(&l->tags.matrix);
        l->anchorX = l->anchorY = 0;
    }
    if (source) l->source = l->undoKey = *source;

    // Link.
    bool onTop = true;
    if (position == 1 && FirstLayer(b)) {
        AddHead(b, l);
        onTop = false;
    } else if (position > 1) {
        lvLayer *before = GetLayerByIndex(b, position - 1);
        if (before && NextLayer(before)) {
            InsertAfter(before, l);
            onTop = false;
        } else {
            AddTail(b, l);
        }
    } else {
        AddTail(b, l);
    }
    if ((flags & NEWLAYER_REPLACE) && NextLayer(l)) {
        lvLayer *old = NextLayer(l);
        l->graphics[0]->clipRegion = old->graphics[0]->clipRegion;
        l->noClipTransform = old->noClipTransform;
        MoveLayerButton(old, l);
        l->userData = old->userData, old->userData = nullptr;
        l->paletteMode = old->paletteMode, l->drawPen = old->drawPen, l->ditherMode = old->ditherMode;
        if (flags & NEWLAYER_KEEPFILTERS) {
            std::memcpy(l->filters, old->filters, sizeof l->filters);
            l->geometricFilters = old->geometricFilters;
            l->colourFilters = old->colourFilters;
        }
        // Draws running on the old record move on to the replacement, which follows it
        // while they are told.
        Unlink(l);
        InsertAfter(old, l);
        NotifyAsyncDraws(ADQ_LAYERREPLACED, old);
        int oldType = old->type;
        FreeLayerContents(L, old);
        Unlink(old);
        FreeRecord(old);
        if (int f = DetachedFlagOfType(oldType)) FreeDetachedObjects(L, f);
    }
    // The images of a layer that shows an object are fetched from it untransformed: a
    // transform turns them into a stage of the layer's own. Producers that render through
    // the matrix themselves (shapes) leave stage 1 an alias.
    bool ownImages = images && (images->rgb || images->chunky || images->alpha);
    if (!Identity(l->tags.matrix) &&
        (type == LAYER_BRUSH || type == LAYER_BRUSHPART || type == LAYER_BGPICPART || type == LAYER_ANIM || ownImages)) {
        if (int code = RenderLayerStage(L, l, 0)) return fail(code);
    } else if (double fx, fy; GetLayerScaleFactors(b, &fx, &fy) && type != LAYER_NOOBJECT &&
                              (type == LAYER_BRUSH || type == LAYER_BRUSHPART || type == LAYER_BGPICPART ||
                               type == LAYER_ANIM || ownImages)) {
        // (Producers whose images arrive after the record is linked build it themselves.)
        // A display that scales layers shows this one in its own pixels.
        if (int code = RenderLayerStage(L, l, 1)) return fail(code);
    }
    bool needsRefresh = !onTop || !(flags & NEWLAYER_CALLERREFRESHES) || l->transparency || l->shadow.on ||
                        l->border.on || HasEnabledFilter(l->filters);
    // A new top layer only adds pixels: the fast path may draw it alone. The window shows
    // it with the frame's other changes, as for InsertLayer: a script that draws thousands
    // of brushes with layers on would otherwise wait for a presentation of each.
    if (needsRefresh && !(flags & (NEWLAYER_NOREFRESH | NEWLAYER_REPLACE)) && !l->hidden) {
        lvDeferredPresents held;
        DrawLayerToDisplay(L, b, l, onTop);
    }
    if (out) *out = l;
    return 0;
}

int AddImageLayerRecord(lvState *L, lvBGPic *b, int type, lvObjectId source, int partX, int partY, int x, int y,
                        int width, int height, const lvDrawTags *tags, const lvStyleTags *style, int position,
                        int flags, lvLayer **out)
{
    auto *g = (lvLayerGraphics *)AllocMemory(sizeof(lvLayerGraphics), 1);
    if (!g) return ERR_MEM;
    g->partX = partX, g->partY = partY;
    return NewLayerRecord(L, b, type, &source, x, y, width, height, tags, style, nullptr, g, position, flags, 0, -1,
                          out);
}

void FreeLayerRecord(lvState *L, lvBGPic *b, lvLayer *l, int noRefresh)
{
    if (!noRefresh) {
        int x, y, w, h;
        GetLayerBounds(l, l->graphics[2], &x, &y, &w, &h);
        int type = l->type;
        l->type = LAYER_NOOBJECT;
        RefreshLayerArea(L, b, x, y, w, h);
        l->type = type;
    }
    int type = l->type;
    if (LayerNames *x = Named(l) ? CurrentNames(b) : nullptr) {
        DropNames(*x, l);
        FreeMemory(l->name);
        FreeMemory(l->groups);
        l->name = l->groups = nullptr;
    }
    FreeLayerContents(L, l);
    Unlink(l);
    FreeRecord(l);
    b->changed = 1;
    FreeDetachedObjects(L, DetachedFlagOfType(type));
}

void FreeLayerList(lvState *L, lvBGPic *b, int freeDetached)
{
    while (lvLayer *l = FirstLayer(b)) {
        if (l->type != LAYER_NOOBJECT) FreeLayerContents(L, l);
        Unlink(l);
        FreeRecord(l);
    }
    nameIndexes.erase(b);
    b->changed = 1;
    if (freeDetached) FreeDetachedObjects(L, 0x1F);
}

int RemoveLayerByObject(lvState *L, lvBGPic *b, int type, lvObjectId id, int n, int noRefresh)
{
    if (int code = CheckLayerOutput(1)) return code;
    if (n < 1) n = 1;
    for (lvLayer *l = LastLayer(b); l; l = PreviousLayer(l)) {
        if (l->type != type || l->undoKey.number != id.number || l->undoKey.handle != id.handle) continue;
        if (--n) continue;
        if (IsLayerInAsyncDraw(l)) return ERR_REMADLAYER;
        if (int code = CheckLayerFree(l)) return code;
        if (IsMergedLayerMember(b, l)) return LAYERCODE_MERGEMEMBER;
        FreeLayerRecord(L, b, l, noRefresh);
        return 0;
    }
    return 0;
}

int MoveLayerToPosition(lvBGPic *b, lvLayer *l, int position)
{
    int p = GetLayerIndex(b, l);
    if (p < 0) return 0;
    NoteMoveOfNamed(b, l);
    if (position == 1) {
        if (p == 1) return 0;
        Detach(l);
        Attach(HeadNode(b), l);
        return 1;
    }
    if (position == 0) {
        if (!NextLayer(l)) return 0;
        position = CountLayers(b) + 1;
    }
    if (position == p) return 0;
    lvLayer *at = GetLayerByIndex(b, position);
    if (!at) {
        if (!NextLayer(l)) return 0;
        Detach(l);
        AttachOnTop(b, l);
        return 1;
    }
    Detach(l);
    if (p < position) Attach(at, l);
    else Attach(at->prev, l);
    return 1;
}

// Whether any of the rectangle lies on the BGPic.
static bool OnPicture(const lvBGPic *b, int x, int y, int w, int h)
{
    return w > 0 && h > 0 && x < LayerPixelsWidth(b) && y < LayerPixelsHeight(b) && x + w > 0 && y + h > 0;
}

int SwapLayerPositions(lvState *L, lvBGPic *b, int a, int c)
{
    lvLayer *la = GetLayerByIndex(b, a), *lc = GetLayerByIndex(b, c);
    if (!la || !lc) return ERR_LAYERRANGE;
    if (la == lc) return 0;
    if (int code = CheckLayerFree(la)) return code;
    if (int code = CheckLayerFree(lc)) return code;
    NoteMoveOfNamed(b, la);
    NoteMoveOfNamed(b, lc);
    // Exchange the places: a placeholder keeps a's place while it moves.
    lvLayer mark{};
    Attach(la, &mark);
    Detach(la);
    Attach(lc, la);
    Detach(lc);
    Attach(&mark, lc);
    Detach(&mark);
    b->changed = 1;
    int ax, ay, aw, ah, cx, cy, cw, ch;
    GetLayerBounds(la, la->graphics[2], &ax, &ay, &aw, &ah);
    GetLayerBounds(lc, lc->graphics[2], &cx, &cy, &cw, &ch);
    bool aIn = OnPicture(b, ax, ay, aw, ah), cIn = OnPicture(b, cx, cy, cw, ch);
    // A layer off the picture shows nothing, but the one on it has still changed its
    // place against the others: its area is redrawn alone.
    if (aIn && cIn) {
        int x1 = ax < cx ? ax : cx, y1 = ay < cy ? ay : cy;
        int x2 = ax + aw > cx + cw ? ax + aw : cx + cw, y2 = ay + ah > cy + ch ? ay + ah : cy + ch;
        RefreshLayerArea(L, b, x1, y1, x2 - x1, y2 - y1);
    } else if (aIn) {
        RefreshLayerArea(L, b, ax, ay, aw, ah);
    } else if (cIn) {
        RefreshLayerArea(L, b, cx, cy, cw, ch);
    }
    return 0;
}

lvLayerGraphics *CopyGraphicsHead(const lvLayerGraphics *from)
{
    auto *g = (lvLayerGraphics *)AllocMemory(sizeof(lvLayerGraphics), 1);
    if (!g) return nullptr;
    *g = *from;
    g->rgb = g->mask = g->alpha = g->chunky = nullptr;
    g->palette = nullptr;
    g->tail = nullptr, g->freeTail = nullptr, g->copyTail = nullptr;
    g->borderAlpha = g->shadowAlpha = nullptr;
    g->borderBuilt = 0;
    g->filteredRgb = g->filteredMask = g->filteredAlpha = g->filteredChunky = nullptr;
    g->filteredPalette = nullptr;
    g->windowed = g->windowRepeat = 0;
    if (g->ownsClip) g->clipRegion = nullptr, g->ownsClip = 0;
    return g;
}

int CopyLayerRecord(lvState *L, const lvLayer *s, lvLayer *t)
{
    lvLayer *next = t->next, *prev = t->prev;
    lvLayerGraphics *old = t->graphics[0];
    *t = *s;
    t->next = next, t->prev = prev;
    t->button = nullptr, t->name = nullptr, t->groups = nullptr, t->palette = nullptr, t->userData = nullptr;
    t->graphics[0] = t->graphics[1] = t->graphics[2] = nullptr;
    FreeLayerGraphics(old);
    if (CopyLayerCallbackPicture(s, t)) return ERR_MEM;
    lvLayerGraphics *g = CopyGraphicsHead(s->graphics[0]);
    if (!g) return ERR_MEM;
    t->graphics[0] = t->graphics[1] = t->graphics[2] = g;
    const lvLayerGraphics *sg = s->graphics[0];
    if (sg->tail) {
        if (!sg->copyTail) return ERR_UNIMPLCMD;
        g->tail = sg->copyTail(sg->tail);
        if (!g->tail) return ERR_MEM;
        // A copy can be copied again.
        g->freeTail = sg->freeTail, g->copyTail = sg->copyTail;
    }
    lvPictureSet from = {sg->rgb, sg->mask, sg->alpha, sg->chunky, nullptr};
    // A windowed picture is copied as the part it holds.
    g->windowed = sg->windowed, g->windowRepeat = sg->windowRepeat;
    int imageW = sg->windowed ? sg->imageW : sg->width, imageH = sg->windowed ? sg->imageH : sg->height;
    if (from.rgb || from.chunky || from.alpha) {
        lvPictureSet copy = {};
        if (DuplicateImage(&from, 0, 0, imageW, imageH, 0, 0, nullptr, &copy)) return ERR_MEM;
        g->rgb = copy.rgb, g->mask = copy.mask, g->alpha = copy.alpha, g->chunky = copy.chunky;
    }
    if (sg->palette) {
        g->palette = (uint32_t *)AllocMemory(1024, 0);
        if (!g->palette) return ERR_MEM;
        std::memcpy(g->palette, sg->palette, 1024);
    }
    if (s->palette) {
        t->palette = (uint32_t *)AllocMemory(1024, 0);
        if (!t->palette) return ERR_MEM;
        std::memcpy(t->palette, s->palette, 1024);
    }
    if (s->userData) {
        lvState *S = L ? L : GetMainVMState();
        lvRefOps ops = MakeRegistryRefOps(S);
        if (CopyObjectUserData(s->userData, &t->userData, &ops)) return ERR_MEM;
    }
    // The copy turns its own images again.
    double fx, fy;
    if (s->graphics[1] != s->graphics[0] || GetLayerScaleFactors(LayerBGPic(t), &fx, &fy))
        return RenderLayerStage(L, t, 0);
    return 0;
}

int InsertLayerAt(lvState *L, lvObjectId id, int position, int type, int x, int y, int noDraw, int hidden,
                  int hiddenGiven, lvLayer **out)
{
    if (int code = CheckLayerOutput(1)) return code;
    lvBGPic *b = CurrentLayerBGPic();
    if (!b) return ERR_NOLAYERS;
    if (position < 0) return ERR_INVINSERT;
    int count = CountLayers(b);
    if (position == 0 || position > count + 1) position = count + 1;
    int flags = NEWLAYER_SCALESTAGE | NEWLAYER_CALLERREFRESHES | (hidden ? NEWLAYER_HIDDEN : 0);
    lvLayer *made = nullptr;
    switch (type) {
    case LAYER_BRUSH: {
        lvBrush *brush;
        if (int code = FindBrushById(L, id, &brush, BRUSH_HARDWARE)) return code;
        lvDrawTags tags;
        InitDrawTags(&tags);
        x = ResolveSpecialX(x, brush->width, 0, 0);
        y = ResolveSpecialY(y, brush->height, 0, 0);
        if (int code = AddImageLayerRecord(L, b, LAYER_BRUSH, id, 0, 0, x, y, brush->width, brush->height, &tags,
                                           nullptr, position, flags, &made))
            return code;
        break;
    }
    case LAYER_ANIM: {
        lvAnim *anim;
        if (int code = FindAnimById(L, id, &anim, 0)) return code;
        lvDrawTags tags;
        InitDrawTags(&tags);
        x = ResolveSpecialX(x, anim->width, 0, 0);
        y = ResolveSpecialY(y, anim->height, 0, 0);
        if (int code = AddAnimLayer(L, b, id, 0, x, y, &tags, nullptr, position, flags, &made)) return code;
        break;
    }
    case LAYER_TEXTOBJECT: {
        lvTextObject *object;
        if (int code = FindTextObjectById(id, &object)) return code;
        const lvTextImage &image = object->image;
        int ax = object->noAdjust ? 0 : image.leftExtension, ay = object->noAdjust ? 0 : image.topExtension;
        // Special coordinates (centre, right, bottom) place the image itself.
        auto special = [](int v) { return v <= -15000 && v >= -105000; };
        x = special(x) ? ResolveSpecialX(x, image.width, 0, 0) : x + ax;
        y = special(y) ? ResolveSpecialY(y, image.height, 0, 0) : y + ay;
        if (int code = AddTextObjectLayerRecord(L, b, id, &image, x, y, nullptr, position, flags, &made)) return code;
        break;
    }
    case LAYER_VIDEO: {
        // The video library makes it from the video's first frame and shows it.
        const lvLayerVideoServices *v = GetLayerVideoServices();
        if (!v->Insert) return ERR_UNIMPLCMD;
        if (int code = v->Insert(L, id, x, y, position, hidden, &made)) return code;
        if (out) *out = made;
        return 0;
    }
    case LAYER_LAYER: {
        lvLayer *src = GetLayerByIndex(b, id.number);
        if (!src || id.handle) return ERR_LAYERRANGE;
        // A copy would show a frame the draw goes on changing under the original only.
        if (IsLayerInAsyncDraw(src)) return ERR_WRONGUSAGE;
        if (src->type == LAYER_MERGED) return LAYERCODE_MERGED;
        if (!hiddenGiven) hidden = src->hidden;
        auto *g = (lvLayerGraphics *)AllocMemory(sizeof(lvLayerGraphics), 1);
        if (!g) return ERR_MEM;
        if (int code = NewLayerRecord(L, b, LAYER_NOOBJECT, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, g,
                                      position, NEWLAYER_NOREFRESH | NEWLAYER_HIDDEN, 0, -1, &made))
            return code;
        if (int code = CopyLayerRecord(L, src, made)) {
            FreeLayerContents(L, made);
            Unlink(made);
            FreeRecord(made);
            return code;
        }
        made->hidden = hidden ? 1 : 0;
        break;
    }
    default: return ERR_WRONGUSAGE;
    }
    // A new top layer only adds pixels: the fast path may draw it alone. The window shows
    // it with the frame's other changes: a script that inserts thousands of layers at once
    // would otherwise wait for a presentation of each.
    if (!noDraw && !made->hidden) {
        lvDeferredPresents held;
        DrawLayerToDisplay(L, b, made, position == count + 1);
    }
    if (out) *out = made;
    return 0;
}

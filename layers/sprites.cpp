// sprites.cpp - sprite records, the on-screen lists of the BGPics, composition of the
// lists over a display's picture, and the central blit's route under the sprites.
//
// Depends on: layers/lvsprite.h, images/lvbgpic.h, raster/ (blits, refresh), ui/display.h.
// Limits: script thread only.
#include "layers/lvsprite.h"
#include "base/lvcpu.h"

#include <climits>
#include <cstring>
#include <unordered_map>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "base/lverrors.h"
#include "images/lvbgpic.h"
#include "images/lvbrush.h"
#include "images/lvclipregion.h"
#include "images/lvoffscreen.h"
#include "layers/lvlayer.h"
#include "platform/lvplatform.h"
#include "formats/lvformats.h"
#include "raster/lvblit.h"
#include "raster/lvcollision.h"
#include "raster/lvdrawhold.h"
#include "raster/lvimage.h"
#include "raster/lvneighbours.h"
#include "raster/lvrect.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "ui/display.h"
#include "ui/display_layers.h"
#include "runtime/objectuse.h"

namespace {

// Sprites stand here in creation order, because NewSpriteRecord appends at the tail. Detached
// sprites stay in the list, and lookups skip them by flag.
lvObjectHeader *spriteList;
// When set, it gets the rectangle of each refresh that RefreshOn really carries out; requests that
// end early for want of a display are not reported.
void (*refreshSpy)(int, int, int, int);
// Some sprite holds frames as raw pixels or an anim handle (preloaded): realizing has work.
bool realizePending;
// Numbered sprites by number: moves look their sprite up every frame.
std::unordered_map<int, lvSprite *> numbered;

// A sprite asked for by handle gets its own code and no argument. For a numbered one the number is
// stored first as the argument of the error.
int NotFound(lvObjectId id)
{
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDSPRITE;
}

// Gives the head pointer itself, not a copy, so callers can relink the first node through the same
// pointer-to-link loops they use for the others.
lvSpriteNode *&ListOf(lvBGPic *b) { return *reinterpret_cast<lvSpriteNode **>(&b->sprites); }

// The rectangles of one on-screen list packed in z order. Every refresh asks which entries
// meet its rectangle; scanning packed rows of coordinates answers without walking hundreds
// of nodes scattered over the heap. Rebuilt after the list's members or order change; moves
// keep it current in place. Rows are padded to whole groups of eight with empty rectangles.
struct lvSpriteRects {
    lvSpriteNode *head;                          // the list it was built from
    int count;                                   // entries (without the padding)
    // Set when the list changes or a slot does not fit, and cleared only by a rebuild in
    // PackedRects. While it is set, NodeMoved leaves the rows alone.
    bool stale;
    std::vector<int> left, top, right, bottom;   // right and bottom exclusive
    std::vector<lvSpriteNode *> nodes;
    // As long as the padded rows, so a scan that hits everything still fits. The scans of one list
    // share it: a visitor that scanned the same list again would overwrite the indexes still being
    // read.
    std::vector<int> hits;                       // scratch of a scan
};
// Keyed by address, with no ownership of the BGPic. An entry appears on the first scan and is
// erased by ListChanged once the list is empty.
std::unordered_map<const lvBGPic *, lvSpriteRects> packed;

// Adds in 64 bits and stops at the int limits: 2147483000 + 1000 gives INT_MAX instead of wrapping
// to a negative edge that would make the rectangle look empty.
int EndOf(int at, int size)
{
    int64_t end = (int64_t)at + size;
    return end > INT_MAX ? INT_MAX : end < INT_MIN ? INT_MIN : (int)end;
}

// The list's members or order changed: its packed rectangles are built again when next asked.
void ListChanged(const lvBGPic *b)
{
    // Must be called after the relinking, since the state of b->sprites at this moment decides
    // between erasing the entry and marking it stale.
    auto it = packed.find(b);
    if (it == packed.end()) return;
    if (!b->sprites) packed.erase(it);  // gone with its list: a later BGPic may reuse the address
    else it->second.stale = true;
}

lvSpriteRects &PackedRects(lvBGPic *b)
{
    // A new entry starts with a null head, so it fails the test below and is built at once. The
    // reference stays valid while other BGPics are added to the map, but not after ListChanged
    // erases this entry.
    lvSpriteRects &r = packed[b];
    if (!r.stale && r.head == ListOf(b) && r.head) return r;
    int n = 0;
    for (lvSpriteNode *e = ListOf(b); e; e = e->next) n++;
    // Rounds up to a multiple of eight: 5 entries give 8 rows, 8 give 8, and 9 give 16.
    // ScanRectsX8 loads eight rows at a time and relies on this to stay inside the vectors.
    size_t padded = ((size_t)n + 7) & ~(size_t)7;
    // A padding row can't match: its left edge INT_MAX is below no x1, and its right edge INT_MIN
    // is above no x0. Its null node is therefore never handed to a visitor.
    r.left.assign(padded, INT_MAX), r.top.assign(padded, INT_MAX);
    r.right.assign(padded, INT_MIN), r.bottom.assign(padded, INT_MIN);
    r.nodes.assign(padded, nullptr);
    r.hits.resize(padded);
    int i = 0;
    for (lvSpriteNode *e = ListOf(b); e; e = e->next, i++) {
        // The slot lets NodeMoved find the node's row directly, without searching.
        e->slot = i, r.nodes[i] = e;
        r.left[i] = e->x, r.top[i] = e->y;
        r.right[i] = EndOf(e->x, e->width), r.bottom[i] = EndOf(e->y, e->height);
    }
    r.head = ListOf(b), r.count = n, r.stale = false;
    return r;
}

// A node's place changed (a move): its packed rectangle follows when the packing is current.
void NodeMoved(const lvBGPic *b, const lvSpriteNode *e)
{
    // Without a current packing there is nothing to keep up, because the next rebuild reads the
    // coordinates from the nodes themselves.
    auto it = packed.find(b);
    if (it == packed.end() || it->second.stale) return;
    lvSpriteRects &r = it->second;
    // The slot is believed only if that row really holds this node. Otherwise the packing is
    // marked for a rebuild rather than overwriting the row of another node.
    if (e->slot < 0 || e->slot >= r.count || r.nodes[e->slot] != e) {
        r.stale = true;
        return;
    }
    r.left[e->slot] = e->x, r.top[e->slot] = e->y;
    r.right[e->slot] = EndOf(e->x, e->width), r.bottom[e->slot] = EndOf(e->y, e->height);
}

// Writes the indexes of the meeting rows in ascending order, which is z order from the lowest, and
// returns their count. Edges are half-open: an entry whose right edge is 10 does not meet a
// rectangle starting at x 10. The caller provides room for as many hits as there are rows.
int ScanRects(const lvSpriteRects &r, int x0, int y0, int x1, int y1, int *hits)
{
    int k = 0;
    for (size_t i = 0; i < r.nodes.size(); i++)
        if (r.left[i] < x1 && x0 < r.right[i] && r.top[i] < y1 && y0 < r.bottom[i]) hits[k++] = (int)i;
    return k;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Eight rectangles a step where the processor has AVX2.
__attribute__((target("avx2"))) int ScanRectsX8(const lvSpriteRects &r, int x0, int y0, int x1, int y1, int *hits)
{
    // Each edge of the asked rectangle is repeated in eight lanes, to be compared with eight
    // entries at once.
    const __m256i qx0 = _mm256_set1_epi32(x0), qy0 = _mm256_set1_epi32(y0);
    const __m256i qx1 = _mm256_set1_epi32(x1), qy1 = _mm256_set1_epi32(y1);
    int k = 0;
    for (size_t i = 0; i < r.nodes.size(); i += 8) {
        __m256i l = _mm256_loadu_si256((const __m256i *)(r.left.data() + i));
        __m256i t = _mm256_loadu_si256((const __m256i *)(r.top.data() + i));
        __m256i rt = _mm256_loadu_si256((const __m256i *)(r.right.data() + i));
        __m256i bt = _mm256_loadu_si256((const __m256i *)(r.bottom.data() + i));
        // The same four tests as in ScanRects, with the operands turned round because AVX2 offers
        // a signed greater-than for integers: left < x1 becomes x1 > left.
        __m256i meet = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(qx1, l), _mm256_cmpgt_epi32(rt, qx0)),
                                        _mm256_and_si256(_mm256_cmpgt_epi32(qy1, t), _mm256_cmpgt_epi32(bt, qy0)));
        // One bit per lane, taken from the lowest up so that z order is kept. With i at 8 and
        // lanes 2 and 5 set, the hits are 10 and 13; bits &= bits - 1 clears the lane just
        // written.
        for (unsigned bits = (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(meet)); bits; bits &= bits - 1)
            hits[k++] = (int)i + __builtin_ctz(bits);
    }
    return k;
}
// Settled once at initialization, so a scan tests only a flag. ScanRectsX8 may not be called while
// this is false: a processor without AVX2 faults on its instructions.
const bool scanX8 = LV_CPU_HAS(AVX2);
#else
// Lets ForNodesMeeting name both scans on every platform. With scanX8 false here, it takes the
// plain one.
int ScanRectsX8(const lvSpriteRects &r, int x0, int y0, int x1, int y1, int *hits)
{
    return ScanRects(r, x0, y0, x1, y1, hits);
}
const bool scanX8 = false;
#endif

// Calls visit(node) for each entry of the list meeting the rectangle, lowest first; visit
// returns false to stop. The list must not change meanwhile.
template <typename F>
void ForNodesMeeting(lvBGPic *b, int x, int y, int w, int h, F visit)
{
    // Leaving early for an empty list also keeps PackedRects from making a map entry for a BGPic
    // that shows no sprites.
    if (!ListOf(b) || w < 1 || h < 1) return;
    lvSpriteRects &r = PackedRects(b);
    int x1 = EndOf(x, w), y1 = EndOf(y, h);
    // All hits are collected before the first visit, so stopping early saves visits but not the
    // scan.
    int n = scanX8 ? ScanRectsX8(r, x, y, x1, y1, r.hits.data()) : ScanRects(r, x, y, x1, y1, r.hits.data());
    for (int i = 0; i < n; i++)
        if (!visit(r.nodes[r.hits[i]])) return;
}

// The blit view of the display that shows a BGPic, or null.
lvBlitDisplay *DisplayShowing(const lvBGPic *b)
{
    // The first display in the list that matches wins. Closed displays are passed over even if
    // they still refer to the BGPic.
    for (lvDisplay *d = FirstDisplay(); d; d = (lvDisplay *)d->header.next)
        if (d->bgpic == b && d->state != DISPSTATE_CLOSED) return &d->select.blit;
    return nullptr;
}

// Refreshes a rectangle of whichever display shows the BGPic (the current one first).
void RefreshOn(lvBGPic *b, int x, int y, int w, int h)
{
    if (w < 1 || h < 1) return;
    lvBlitDisplay *current = RasterState.currentDisplay;
    // The current display is preferred when its picture belongs to this BGPic; otherwise the
    // displays are searched. A BGPic shown nowhere needs no refresh, as its list is composed when
    // it is next drawn.
    lvBlitDisplay *target = current && current->picture && current->picture->owner == b ? current : DisplayShowing(b);
    if (!target || target->target.kind != OUTPUT_DISPLAY) return;
    if (refreshSpy) refreshSpy(x, y, w, h);
    // The target is made current just for the refresh and the former display is put back below, so
    // callers can refresh other BGPics without disturbing the script's output. The inner block
    // ends the hold before that switch back.
    RasterState.currentDisplay = target;
    // Moved sprites are shown with the frame's other rectangles, at once, when it ends.
    {
        lvDeferredPresents held;
        RefreshDisplayRect(nullptr, x, y, w, h, 0);
    }
    RasterState.currentDisplay = current;
}

// A node is about to be freed: its sprite forgets it.
void ForgetNode(lvSpriteNode *n)
{
    // A sprite can have nodes on several BGPics but remembers only the one added last. Freeing an
    // older node must therefore leave the shortcut to the newer one in place.
    if (n->sprite && n->sprite->shownNode == n) n->sprite->shownNode = nullptr, n->sprite->shownOn = nullptr;
}

void FreeNode(lvSpriteNode *n)
{
    // The node must already be out of its list. It owns its video frame and its mask copy, which
    // go with it; the sprite and the clip region are only referred to.
    ForgetNode(n);
    FreeBitmapHandle(n->videoFrame);
    FreeBitmapHandle(n->clipMask);
    FreeMemory(n);
}

// Touching edges do not count: a rectangle from 0 to 10 and one starting at 10 are apart.
bool Overlap(int ax, int ay, int aw, int ah, int bx, int by, int bw, int bh)
{
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

// Removes the nodes of sprites for which drop() holds from one list, refreshing them.
template <typename F>
void DropNodes(lvBGPic *b, F drop, bool refresh)
{
    // p points at the link, not the node. After a removal it stays put, so the follower now behind
    // that link is examined next.
    for (lvSpriteNode **p = &ListOf(b); *p;) {
        lvSpriteNode *n = *p;
        // Video entries carry no sprite and are kept, even by a drop() that accepts everything.
        if (!n->sprite || !drop(n->sprite)) {
            p = &n->next;
            continue;
        }
        *p = n->next;
        // The node is already unlinked and the packing marked, so the refresh composes the picture
        // without it. It is freed only afterwards because the refresh still needs its rectangle.
        ListChanged(b);
        if (refresh) RefreshOn(b, n->x, n->y, n->width, n->height);
        FreeNode(n);
    }
}

void FreeSpriteContents(lvState *L, lvSprite *s)
{
    // A linked sprite owns just its array of pointers; the frames belong to the sprites it names
    // and must survive it.
    if (s->sources) FreeMemory(s->sources);
    else FreeAnimFrames(s->handle, s->frames, s->frameCount);
    // Released after the frames, because FreeAnimFrames above still takes the handle.
    if (s->handle) ReleaseAnimHandle(s->handle);
    s->sources = nullptr, s->frames = nullptr, s->handle = nullptr, s->frameCount = 0;
    if (s->header.userData) {
        // Without a state from the caller the main one is used to release the user data's registry
        // references. If there is none either, null is passed in place of the operations.
        if (!L) L = GetMainVMState();
        lvRefOps ops = MakeRegistryRefOps(L);
        FreeObjectUserData(&s->header.userData, L ? &ops : nullptr);
    }
}

// The sources array ends with a null pointer. A sprite with its own frames has no array and so
// links to nothing.
bool LinksTo(const lvSprite *link, const lvSprite *s)
{
    for (lvSprite *const *p = link->sources; p && *p; p++)
        if (*p == s) return true;
    return false;
}

}  // namespace

// Code that changes the list through this pointer must keep the number map in step, since lookups
// by number read the map and not the list.
lvObjectHeader **SpriteListHead(void) { return &spriteList; }
void SetSpriteRefreshSpy(void (*spy)(int, int, int, int)) { refreshSpy = spy; }

// Detached sprites are counted too.
int CountSprites(void)
{
    int n = 0;
    for (lvObjectHeader *h = spriteList; h; h = h->next) n++;
    return n;
}

// Numbers are looked up in the map and handles by walking the list. A detached sprite counts as
// missing unless SPRITE_DETACHED is given, and SPRITE_MODIFY turns down a sprite with locks on it.
// On failure the result stays null.
int FindSpriteById(lvObjectId id, lvSprite **out, int flags)
{
    *out = nullptr;
    if (id.number && !id.handle) {
        auto it = numbered.find(id.number);
        lvSprite *s = it == numbered.end() ? nullptr : it->second;
        if (!s || (!(flags & SPRITE_DETACHED) && s->detached)) return NotFound(id);
        if ((flags & SPRITE_MODIFY) && s->lockCount > 0) return ERR_LOCKEDOBJ;
        MarkObjectInUse(&s->header);
        *out = s;
        return 0;
    }
    for (lvObjectHeader *h = spriteList; h; h = h->next) {
        if (!ObjectIdMatches(h, id)) continue;
        lvSprite *s = (lvSprite *)h;
        if (!(flags & SPRITE_DETACHED) && s->detached) continue;
        if ((flags & SPRITE_MODIFY) && s->lockCount > 0) return ERR_LOCKEDOBJ;
        MarkObjectInUse(h);
        *out = s;
        return 0;
    }
    return NotFound(id);
}

// On success the record takes over the handle, the frames and the sources array. On ERR_MEM none
// of them has been freed, so they remain the caller's.
int NewSpriteRecord(lvObjectId *id, int width, int height, lvAnimHandle *handle, lvAnimFrame *frames, int count,
                    lvSprite **sources, lvSprite **out)
{
    auto *s = (lvSprite *)AllocMemory(sizeof(lvSprite), 1);
    if (!s) return ERR_MEM;
    // With neither number nor handle in the id, the new record serves as its own identity, which
    // is written back to the caller below.
    bool nil = !id->number && !id->handle;
    InitObjectHeader(&s->header, LV_TYPE_SPRITE, id->number, nil);
    if (nil) *id = GetObjectIdOf(&s->header);
    s->frames = frames, s->width = width, s->height = height, s->frameCount = count;
    s->sources = sources, s->handle = handle;
    // An anim handle or any raw frame leaves work for RealizeSpriteFrames. Without this flag that
    // function would return at once and the frames would never get bitmaps.
    if (handle) realizePending = true;
    for (int i = 0; frames && i < count; i++)
        if (frames[i].raw) realizePending = true;
    if (s->header.identifier) {
        // Growing the map can throw, which becomes an ordinary error code here. The record is not
        // in the sprite list yet, so freeing it is all the undoing needed.
        try {
            numbered[s->header.identifier] = s;
        } catch (...) {
            FreeMemory(s);
            return ERR_MEM;
        }
    }
    lvObjectHeader **p = &spriteList;
    while (*p) p = &(*p)->next;
    *p = &s->header;
    if (out) *out = s;
    return 0;
}

// Tells whether another sprite draws its frames from this one, by searching the sources of every
// record.
int IsSpriteLinked(const lvSprite *s)
{
    for (lvObjectHeader *h = spriteList; h; h = h->next)
        if (LinksTo((lvSprite *)h, s)) return 1;
    return 0;
}

// Frees a sprite and, by recursion, each sprite linked to it, because those would otherwise refer
// to freed frames. The contents go last, after every user of them is gone.
void FreeSpriteRecord(lvState *L, lvSprite *s)
{
    // Unlinked first, so the recursion below never meets it again.
    for (lvObjectHeader **p = &spriteList; *p; p = &(*p)->next)
        if (*p == &s->header) {
            *p = s->header.next;
            // Leaving the loop here is necessary: if the last record was removed, *p is now null
            // and the loop's step would read through it.
            break;
        }
    // The entry is erased only if it still means this record; a later sprite created under the
    // same number has taken it over.
    if (auto it = numbered.find(s->header.identifier); it != numbered.end() && it->second == s) numbered.erase(it);
    // Every BGPic may show it, not only the current display's: a node left behind would
    // point at freed memory the next time that picture is composed.
    for (lvBGPic *b = FirstBGPic(); b; b = (lvBGPic *)b->header.next)
        DropNodes(b, [s](lvSprite *n) { return n == s; }, true);
    // The recursion may free several records, including the one h points to. The walk therefore
    // starts again from the head until a full pass finds no link.
    for (bool again = true; again;) {
        again = false;
        for (lvObjectHeader *h = spriteList; h; h = h->next)
            if (LinksTo((lvSprite *)h, s)) {
                FreeSpriteRecord(L, (lvSprite *)h);
                again = true;
                break;
            }
    }
    FreeSpriteContents(L, s);
    FreeMemory(s);
}

void FreeAllSprites(lvState *L)
{
    // Nodes go before the records, since ForgetNode writes into the sprite of each node. Nothing
    // is refreshed and video entries stay.
    for (lvBGPic *b = FirstBGPic(); b; b = (lvBGPic *)b->header.next)
        DropNodes(b, [](lvSprite *) { return true; }, false);
    numbered.clear();
    // Links between sprites need no checking here: a linked sprite frees only its pointer array,
    // so any order of freeing works.
    while (spriteList) {
        lvSprite *s = (lvSprite *)spriteList;
        spriteList = s->header.next;
        FreeSpriteContents(L, s);
        FreeMemory(s);
    }
}

// Takes an index from 0, while nodes and scripts count frames from 1, hence the "- 1" at the
// callers. An index outside the frames gives null.
lvAnimFrame *GetSpriteFrameEntry(const lvSprite *s, int n)
{
    if (n < 0) return nullptr;
    if (!s->sources) return n < s->frameCount ? &s->frames[n] : nullptr;
    // The sources read as one long run of frames. With sources of 3 and 4 frames, index 5 passes
    // the first, becomes 2, and gives the third frame of the second source.
    for (lvSprite *const *p = s->sources; *p; p++) {
        if (n < (*p)->frameCount) return &(*p)->frames[n];
        n -= (*p)->frameCount;
    }
    return nullptr;
}

// ---- On-screen lists ------------------------------------------------------------------------

lvBGPic *CurrentSpriteBGPic(void)
{
    // Null when there is no current display or it has no picture, so callers must check before
    // using the list.
    lvBlitDisplay *d = RasterState.currentDisplay;
    return d && d->picture ? (lvBGPic *)d->picture->owner : nullptr;
}

// The script frees a region: the sprites of the current display shown through it are
// clipped by nothing from then on, and show whole at once.
void DropClipRegionFromSprites(const lvClipRegion *region)
{
    lvBGPic *b = CurrentSpriteBGPic();
    for (lvSpriteNode *n = b && b->sprites ? ListOf(b) : nullptr; n; n = n->next) {
        // Regions are compared by address alone; the node's clip rectangle and mask are its own
        // copies.
        if (n->clipSource != region) continue;
        n->clipSource = nullptr;
        // Zero width is what DrawSpritesToTarget reads as unclipped. All the clip fields are reset
        // before the refresh, or it would still compose the clipped sprite. The packed rectangles
        // stay right because they never included the clip.
        n->clipWidth = n->clipHeight = 0;
        FreeBitmapHandle(n->clipMask);
        n->clipMask = nullptr;
        RefreshOn(b, n->x, n->y, n->width, n->height);
    }
}

// Searches the current display's BGPic only. The index counts from 1 at the lowest entry, and both
// results are optional.
int FindSpriteOnScreen(lvObjectId id, lvSpriteNode **node, int *index)
{
    lvBGPic *b = CurrentSpriteBGPic();
    // Moves ask every frame: the sprite's last node answers when no position is wanted.
    if (!index && id.number && !id.handle) {
        auto it = numbered.find(id.number);
        // The shortcut holds only if the sprite's last node is on this very BGPic. Otherwise the
        // list is walked, since an older node may still be here.
        if (it != numbered.end() && it->second->shownOn == b && b) {
            if (node) *node = it->second->shownNode;
            return 0;
        }
    }
    int i = 1;
    for (lvSpriteNode *n = b ? ListOf(b) : nullptr; n; n = n->next, i++) {
        // The sprite test keeps out video entries, whose id is zero throughout.
        if (n->sprite && n->id.number == id.number && n->id.handle == id.handle) {
            if (node) *node = n;
            if (index) *index = i;
            return 0;
        }
    }
    if (id.handle) return ERR_SPRITEONSCREEN2;
    SetErrorNumberArg(id.number);
    return ERR_SPRITEONSCREEN;
}

// Links a new node and records the sprite's shortcut to it, without refreshing; that is left to
// the caller. Clip, palette mode, pen and dither mode are taken as they are now, so later
// compositions draw the sprite the way it was first shown.
int AddOnScreenSprite(lvBGPic *b, int x, int y, int width, int height, int frame, lvSprite *sprite, void *video,
                      lvObjectId id, lvSpriteNode **out)
{
    auto *n = (lvSpriteNode *)AllocMemory(sizeof(lvSpriteNode), 1);
    if (!n) return ERR_MEM;
    n->id = id, n->x = x, n->y = y, n->width = width, n->height = height;
    n->frame = frame, n->sprite = sprite, n->video = video;
    if (b->clipRegion) {
        n->clipSource = b->clipRegion;
        n->clipX = b->clipRegion->x, n->clipY = b->clipRegion->y;
        n->clipWidth = b->clipRegion->width, n->clipHeight = b->clipRegion->height;
        // A shape clips the sprite to its seen pixels as long as the sprite shows, so the
        // node keeps its own copy of the mask: the script may free the region meanwhile.
        if (b->clipRegion->mask) {
            lvPictureSet from = {}, copy = {};
            from.mask = b->clipRegion->mask;
            if (DuplicateImage(&from, 0, 0, 0, 0, 0, 0, nullptr, &copy)) {
                // The node is in no list yet, so it can simply be freed; the caller sees ERR_MEM
                // and an unchanged list.
                FreeMemory(n);
                return ERR_MEM;
            }
            n->clipMask = copy.mask;
        }
    }
    n->paletteMode = RasterState.paletteMode, n->pen = RasterState.drawPen, n->ditherMode = RasterState.ditherMode;
    // Sprite entries stay before the first video entry.
    lvSpriteNode **p = &ListOf(b);
    // A sprite goes on top of the other sprites but below the videos, while a video goes to the
    // very end. Other loops rely on all sprites standing before the first video.
    if (sprite)
        while (*p && !(*p)->video) p = &(*p)->next;
    else
        while (*p) p = &(*p)->next;
    n->next = *p;
    *p = n;
    ListChanged(b);
    if (sprite) sprite->shownNode = n, sprite->shownOn = b;
    if (out) *out = n;
    return 0;
}

// Rectangles are x, y, width, height. Returns how many need a refresh: 0 if nothing changed, 2 if
// the places are apart, which spares the gap between them, and 1 for the box around both if they
// overlap. Moving {0,0,10,10} to {5,5,10,10} gives {0,0,15,15}.
int SpriteMoveRefreshRects(const int a[4], const int b[4], int out[2][4])
{
    if (!std::memcmp(a, b, sizeof(int) * 4)) return 0;
    if (!Overlap(a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3])) {
        std::memcpy(out[0], a, sizeof(int) * 4);
        std::memcpy(out[1], b, sizeof(int) * 4);
        return 2;
    }
    int x0 = a[0] < b[0] ? a[0] : b[0], y0 = a[1] < b[1] ? a[1] : b[1];
    int x1 = a[0] + a[2] > b[0] + b[2] ? a[0] + a[2] : b[0] + b[2];
    int y1 = a[1] + a[3] > b[1] + b[3] ? a[1] + a[3] : b[1] + b[3];
    out[0][0] = x0, out[0][1] = y0, out[0][2] = x1 - x0, out[0][3] = y1 - y0;
    return 1;
}

// Shows a sprite for the first time or moves the node it already has on the current BGPic. Frame 0
// means the first frame on first showing and the following frame afterwards.
int PlaceSprite(lvState *, lvObjectId id, int x, int y, int frame)
{
    lvSprite *s;
    if (int code = FindSpriteById(id, &s, 0)) return code;
    if (frame < 0 || frame > s->frameCount) return ERR_ANIMFRAME;
    // Frames preloaded before any display existed become bitmaps when first shown.
    if (int code = RealizeSpriteFrames()) return code;
    x = ClampLayerPosition(ResolveSpecialX(x, s->width, 0, 0));
    y = ClampLayerPosition(ResolveSpecialY(y, s->height, 0, 0));
    lvBGPic *b = CurrentSpriteBGPic();
    if (!b) return ERR_OUTPUTDEVICE;
    lvObjectId key = GetObjectIdOf(&s->header);
    lvSpriteNode *n = nullptr;
    // A nonzero answer means the sprite is not on this BGPic yet, which is the case for adding it
    // and not an error to report.
    if (FindSpriteOnScreen(key, &n, nullptr)) {
        lvAnimFrame *f = GetSpriteFrameEntry(s, (frame ? frame : 1) - 1);
        if (f && f->chunky && !CheckTargetDepth(1, f->depth)) return ERR_DEPTHMISMATCH;
        if (int code = AddOnScreenSprite(b, x, y, s->width, s->height, frame ? frame : 1, s, nullptr, key, &n))
            return code;
        RefreshOn(b, x, y, s->width, s->height);
        return 0;
    }
    // The automatic step wraps round: with 4 frames, 3 leads to 4 and 4 leads back to 1.
    int next = frame ? frame : (n->frame >= s->frameCount ? 1 : n->frame + 1);
    // A sprite with a single frame placed where it already stands ends here, without a refresh.
    if (next == n->frame && x == n->x && y == n->y) return 0;
    // The old rectangle has to be saved before the node is overwritten, or the sprite's former
    // place could not be refreshed.
    int before[4] = {n->x, n->y, n->width, n->height}, after[4] = {x, y, s->width, s->height}, rects[2][4];
    n->frame = next, n->x = x, n->y = y, n->width = s->width, n->height = s->height;
    NodeMoved(b, n);
    int count = SpriteMoveRefreshRects(before, after, rects);
    // Equal rectangles yield a count of 0, but getting this far with the same place means the
    // frame differs, so the sprite's own rectangle is drawn again.
    if (!count) count = 1, std::memcpy(rects[0], after, sizeof after);  // a new frame in place
    for (int i = 0; i < count; i++) RefreshOn(b, rects[i][0], rects[i][1], rects[i][2], rects[i][3]);
    return 0;
}

// Works on the current BGPic only and answers whether the sprite was found there. Unlinking comes
// before the refresh and freeing after it, as in DropNodes.
bool RemoveOnScreenSprite(lvState *, lvSprite *s)
{
    lvBGPic *b = CurrentSpriteBGPic();
    if (!b) return false;
    for (lvSpriteNode **p = &ListOf(b); *p; p = &(*p)->next) {
        lvSpriteNode *n = *p;
        if (n->sprite != s) continue;
        *p = n->next;
        ListChanged(b);
        RefreshOn(b, n->x, n->y, n->width, n->height);
        FreeNode(n);
        return true;
    }
    return false;
}

// Empties the list, videos included, and refreshes nothing.
void ClearSpriteList(lvBGPic *b)
{
    if (!b) return;
    while (lvSpriteNode *n = ListOf(b)) {
        ListOf(b) = n->next;
        FreeNode(n);
    }
    // Called with the list already empty, so the packing, whose node pointers are now dead, is
    // erased rather than kept.
    ListChanged(b);
}

// Positions count from 1 at the bottom, after the node has been taken out: in A B C, moving A to 2
// gives B A C. Too large a position ends above the last sprite but below the first video.
// Refreshing is up to the caller.
void SetSpriteNodePosition(lvBGPic *b, lvSpriteNode *n, int position)
{
    lvSpriteNode **head = &ListOf(b);
    for (lvSpriteNode **p = head; *p; p = &(*p)->next)
        if (*p == n) {
            *p = n->next;
            break;
        }
    lvSpriteNode **at = head;
    for (int i = 1; i < position && *at && !(*at)->video; i++) at = &(*at)->next;
    n->next = *at;
    *at = n;
    ListChanged(b);
}

// Video entries share the list but are not counted.
int CountSpritesOnScreen(const lvBGPic *b)
{
    int count = 0;
    for (lvSpriteNode *n = b ? (lvSpriteNode *)b->sprites : nullptr; n; n = n->next)
        if (n->sprite) count++;
    return count;
}

// Video entries count as well, and a sprite's clip is not considered, so the answer can be yes
// where nothing visible is met.
int SpritesOverlapRect(const lvBGPic *b, int x, int y, int w, int h)
{
    if (!b || !b->sprites) return 0;
    bool meets = false;
    // The assignment inside the return makes it false, which ends the visits at the first hit. The
    // const is cast away because asking may build the packing.
    ForNodesMeeting(const_cast<lvBGPic *>(b), x, y, w, h, [&](lvSpriteNode *) { return !(meets = true); });
    return meets;
}

// ---- Video entries --------------------------------------------------------------------------

int ShowVideoSpriteFrame(lvBGPic *b, void *video, lvBitMapHandle *frame, int x, int y)
{
    // On success the node takes over the frame; on an error it stays with the caller.
    if (!b || !video || !frame) return ERR_WRONGUSAGE;
    lvSpriteNode *n = ListOf(b);
    while (n && n->video != video) n = n->next;
    const int w = frame->width, h = frame->height;
    if (!n) {
        // Not clipped by the clip region the sprites were shown through: the video's own
        // place is its whole rectangle.
        lvClipRegion *clip = b->clipRegion;
        b->clipRegion = nullptr;
        // The video becomes an entry without sprite or number and is recognized later by its video
        // pointer alone.
        int code = AddOnScreenSprite(b, x, y, w, h, 1, nullptr, video, lvObjectId{0, nullptr}, &n);
        b->clipRegion = clip;
        if (code) return code;
        n->paletteMode = PALETTEMODE_REMAP;
    }
    int before[4] = {n->x, n->y, n->width, n->height};
    // False for a node just added, since it was created with this very rectangle.
    bool moved = before[0] != x || before[1] != y || before[2] != w || before[3] != h;
    if (moved) {
        n->x = x, n->y = y, n->width = w, n->height = h;
        NodeMoved(b, n);
    }
    // The former frame is freed before the new one is stored, so each call must bring a handle
    // other than the one the node holds.
    FreeBitmapHandle(n->videoFrame);
    n->videoFrame = frame;
    // DrawSpritesToTarget leaves out videos whose state is negative; a new frame makes the entry
    // drawable again.
    n->videoDrawState = 0;
    // Compositions of the old place drew the video there: composed again without it.
    if (moved) RefreshOn(b, before[0], before[1], before[2], before[3]);
    // Only the old place was composed again. Showing the new frame at its place is left to the
    // caller.
    return 0;
}

// Searches every BGPic, because the entry stays on the one where the video was first shown even if
// another is current now.
void RemoveVideoSpriteNodes(void *video)
{
    if (!video) return;
    for (lvBGPic *b = FirstBGPic(); b; b = (lvBGPic *)b->header.next)
        for (lvSpriteNode **p = &ListOf(b); *p;) {
            lvSpriteNode *n = *p;
            if (n->video != video) {
                p = &n->next;
                continue;
            }
            *p = n->next;
            ListChanged(b);
            RefreshOn(b, n->x, n->y, n->width, n->height);
            FreeNode(n);
        }
}

// ---- Composition --------------------------------------------------------------------------

void DrawSpritesToTarget(void *, lvBlitDisplay *display, int x, int y, int width, int height)
{
    // A palette display keeps its picture as pens alone: sprites go into those.
    if (!display || !display->picture || (!display->shown.rgb && !display->shown.chunky)) return;
    auto *b = (lvBGPic *)display->picture->owner;
    if (!b || !b->sprites) return;
    int tw = display->picture->width, th = display->picture->height;
    ForNodesMeeting(b, x, y, width, height, [&](lvSpriteNode *n) {
        // Passes over videos that have no frame or are marked by a negative state, and sprite
        // entries without a sprite. Returning true goes on to the next entry.
        if (n->video ? n->videoDrawState < 0 || !n->videoFrame : !n->sprite) return true;
        int rx = x, ry = y, rw = width, rh = height;
        // The rectangle is cut first to the clip, if there is one, and then to the node. For a
        // node at x 100 and 50 wide, redrawing from x 120 over 100 pixels leaves 120 to 150, and
        // the blit reads the frame from its column 20.
        if (n->clipWidth > 0) ClipRectToBounds(n->clipX, n->clipY, n->clipWidth, n->clipHeight, &rx, &ry, &rw, &rh);
        ClipRectToBounds(n->x, n->y, n->width, n->height, &rx, &ry, &rw, &rh);
        if (rw < 1 || rh < 1) return true;
        if (n->video) {
            // The video's frame, opaque, over everything below it.
            BlitImage(nullptr, n->videoFrame, rx - n->x, ry - n->y, display->shown.rgb, display->shown.chunky,
                      display->picture->palette, display->picture->depth, rx, ry, rw, rh, n->width, n->height, tw, th,
                      BLIT_NOSPRITES | BLIT_NOOUTPUT | BLIT_NOREGION, nullptr, nullptr, nullptr, nullptr, -1,
                      PALETTEMODE_REMAP, -1, n->ditherMode, nullptr, nullptr);
            return true;
        }
        lvAnimFrame *f = GetSpriteFrameEntry(n->sprite, n->frame - 1);
        // A frame still held as raw pixels has neither form and is skipped until
        // RealizeSpriteFrames has converted it.
        if (!f || (!f->bitmap && !f->chunky)) return true;
        lvClipRegion shape = {n->clipX, n->clipY, n->clipWidth, n->clipHeight, n->clipMask};
        // Only a node with a mask passes a region, built from its own copy; a plain rectangle has
        // already been applied by the cutting above.
        BlitImage(nullptr, f->bitmap, rx - n->x, ry - n->y, display->shown.rgb, display->shown.chunky,
                  display->picture->palette, display->picture->depth, rx, ry, rw, rh, n->width, n->height, tw, th,
                  BLIT_NOSPRITES | BLIT_NOOUTPUT | (n->clipMask ? 0 : BLIT_NOREGION), f->mask, f->alpha, f->chunky,
                  f->palette, f->chunky ? f->transparent : -1, n->paletteMode, n->pen, n->ditherMode,
                  n->clipMask ? &shape : nullptr, nullptr);
        return true;
    });
}

// Returns 1 when the blit has been done here and 0 when the usual route should do it. It takes
// over only for blits to the current display itself, without layers and with an entry of the
// sprite list under the rectangle.
int BlitUnderSprites(void *, const lvBlitRequest *r)
{
    lvBlitDisplay *display = RasterState.currentDisplay;
    if (!display || !display->picture || display->target.kind != OUTPUT_DISPLAY || display->layers) return 0;
    if (r->targetRgb || r->targetChunky || (r->flags & BLIT_NOOUTPUT)) return 0;
    auto *b = (lvBGPic *)display->picture->owner;
    if (!b || !SpritesOverlapRect(b, r->targetX, r->targetY, r->width, r->height)) return 0;
    // The request is changed in a copy; the caller's flags are still needed below to decide about
    // showing the result.
    lvBlitRequest c = *r;
    c.flags |= BLIT_NOSPRITES | BLIT_CLIPPED;
    int x = r->targetX, y = r->targetY, w = r->width, h = r->height;
    if (r->flags & BLIT_BACKGROUND) {
        // Into what was drawn, then background, layers and sprites again over the rectangle.
        c.flags |= BLIT_NOREFRESH;
        BlitImageRequest(&c);
        DrawBitmapToTarget(r->state, display, display->picture, nullptr, x, y, w, h, 0);
    } else {
        // The picture without sprites, the image over it, and the sprites on top.
        DrawBitmapToTarget(r->state, display, display->picture, nullptr, x, y, w, h, 1);
        // The image goes into the composed picture, not to the display, so that the sprites can be
        // drawn over it before anything is shown.
        c.targetRgb = display->shown.rgb, c.targetChunky = display->shown.chunky;
        c.targetPalette = display->picture->palette, c.targetDepth = display->picture->depth;
        c.targetWidth = display->picture->width, c.targetHeight = display->picture->height;
        c.flags |= BLIT_NOOUTPUT;
        BlitImageRequest(&c);
        DrawSpritesToTarget(nullptr, display, x, y, w, h);
    }
    // The finished rectangle reaches the display in one blit, so the image is not seen without the
    // sprites on top.
    if (!(r->flags & BLIT_NOREFRESH)) {
        lvRasterServices &sv = RasterState.services;
        sv.BlitToDisplay(sv.context, display->shown.rgb, x, y, display, x, y, w, h, display->shown.chunky,
                         display->picture->palette, 1);
    }
    return 1;
}

// Turns raw frames into bitmaps and can be called again after a failure: converted frames have no
// raw pixels left and are skipped, while the pending flag stays set until a whole pass succeeds.
int RealizeSpriteFrames(void)
{
    if (!realizePending) return 0;
    for (lvObjectHeader *h = spriteList; h; h = h->next) {
        lvSprite *s = (lvSprite *)h;
        // Linked sprites are passed over because their frames are reached through the sprites that
        // own them.
        for (int i = 0; !s->sources && i < s->frameCount; i++) {
            lvAnimFrame &f = s->frames[i];
            if (!f.raw) continue;
            lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
            // The alpha channel is used only for 32-bit frames without a transparent color; in
            // other cases it is not requested.
            int code = BitmapFromArgb(f.raw, f.transparent, s->width, s->height, s->width, 0,
                                      f.depth == 32 && f.transparent == -1 ? ARGBF_ALPHACHANNEL : 0, nullptr, &rgb,
                                      &mask, &alpha);
            if (code) return code;
            // Raw pixels that came through an anim handle go back through it, and others to the
            // general allocator.
            if (s->handle) FreeAnimFrame(s->handle, f.raw);
            else FreeMemory(f.raw);
            f.raw = nullptr;
            f.bitmap = rgb, f.mask = mask, f.alpha = alpha;
            // From here on the depth describes the bitmap: 32 if a mask or alpha came out of the
            // conversion, otherwise 24.
            f.depth = mask || alpha ? 32 : 24;
            if (f.source) {
                ReleaseImageSource(f.source);
                f.source = nullptr;
            }
        }
        // Released only after all the frames, since freeing their raw pixels needs it. Setting it
        // to null keeps FreeSpriteContents from releasing it a second time.
        if (s->handle) {
            ReleaseAnimHandle(s->handle);
            s->handle = nullptr;
        }
    }
    realizePending = false;
    return 0;
}

// ---- Collision ------------------------------------------------------------------------------

namespace {

// Describes a shown sprite for the collision test, using the position and size of its node on the
// current BGPic. A sprite not shown there gives the lookup's error.
int SpriteCollisionSide(void *, void *, int64_t number, lvCollisionSide *side)
{
    lvObjectId id = {(int)number, nullptr};
    lvSpriteNode *n;
    if (int code = FindSpriteOnScreen(id, &n, nullptr)) return code;
    lvAnimFrame *f = GetSpriteFrameEntry(n->sprite, n->frame - 1);
    *side = {};
    side->x = n->x, side->y = n->y, side->width = n->width, side->height = n->height;
    side->transparentPen = -1;
    // Mask and alpha are lent, not copied. Pens are passed only when the frame has a transparent
    // pen; otherwise the side is left without pens and with -1 as that pen.
    if (f) {
        side->mask = f->mask, side->alpha = f->alpha;
        if (f->chunky && f->transparent >= 0) side->pens = f->chunky, side->transparentPen = f->transparent;
    }
    return 0;
}

// Adapts RealizeSpriteFrames to the signature of the service table.
int RealizeSpritesService(void *, void *) { return RealizeSpriteFrames(); }

int CountShownService(const lvBGPic *b) { return CountSpritesOnScreen(b); }

// ConvertToBrush, GetBrushLink and the palette operations borrow a sprite's frames.
int PictureFind(void *, lvState *, lvObjectId id, int claim, int *frameCount)
{
    // A claim looks the sprite up for modifying, so a locked one is refused. Realizing here gives
    // PicturePicture bitmaps to hand out, as it does not convert raw frames itself.
    lvSprite *s;
    if (int code = FindSpriteById(id, &s, claim ? SPRITE_MODIFY : 0)) return code;
    if (int code = RealizeSpriteFrames()) return code;
    *frameCount = s->frameCount;
    return 0;
}

int PicturePicture(void *, lvState *, lvObjectId id, int frame, int, lvObjectPicture *out)
{
    // Lends the frame's own bitmaps and pens without copying. The two field pointers lead into the
    // frame entry, so a new depth or transparent color written through them changes the sprite
    // directly.
    lvSprite *s;
    if (int code = FindSpriteById(id, &s, 0)) return code;
    lvAnimFrame *f = GetSpriteFrameEntry(s, frame - 1);
    if (!f) return ERR_ANIMFRAME;
    *out = {};
    out->rgb = f->bitmap, out->mask = f->mask, out->alpha = f->alpha, out->pens = f->chunky;
    out->palette = f->palette;
    out->width = s->width, out->height = s->height;
    out->depth = f->depth, out->transparent = f->transparent;
    out->depthField = &f->depth, out->transparentField = &f->transparent;
    return 0;
}

// Pixels or pens of a frame changed: the pictures showing the sprite are composed again.
void PictureChanged(void *, lvState *, lvObjectId id, int, int)
{
    lvSprite *s;
    // A sprite that cannot be found has nothing to refresh, and the callback has no way to return
    // an error.
    if (FindSpriteById(id, &s, 0)) return;
    for (lvBGPic *b = FirstBGPic(); b; b = (lvBGPic *)b->header.next)
        for (lvSpriteNode *n = ListOf(b); n; n = n->next)
            if (n->sprite == s) RefreshOn(b, n->x, n->y, n->width, n->height);
}

}  // namespace

// Connects the sprite functions to the raster, layer and display code, or disconnects them with
// null. Each table is copied, changed in its sprite entries and set again, so entries put there by
// others are kept.
void InstallSpriteEngine(int on)
{
    lvRasterServices s = RasterState.services;
    s.DrawBeneathSprites = on ? BlitUnderSprites : nullptr;
    s.RedrawSpritesInRect = on ? DrawSpritesToTarget : nullptr;
    SetRasterServices(&s);
    lvLayerServices l = NeighbourServices.layers;
    l.RealizeSpriteFrames = on ? RealizeSpritesService : nullptr;
    l.GetSpriteCollisionSide = on ? SpriteCollisionSide : nullptr;
    SetLayerServices(&l);
    lvDisplayLayerServices d = *GetDisplayLayerServices();
    d.ClearSpriteList = on ? ClearSpriteList : nullptr;
    d.CountSpritesOnScreen = on ? CountShownService : nullptr;
    SetDisplayLayerServices(&d);
    SetBGPicSpriteFreer(on ? ClearSpriteList : nullptr);
    SetClipRegionSpriteDropper(on ? DropClipRegionFromSprites : nullptr);
    // Static, so its address stays valid after this function has returned.
    static const lvObjectPictureSource source = {nullptr, PictureFind, PicturePicture, nullptr, PictureChanged};
    SetObjectPictureSource(LV_TYPE_SPRITE, on ? &source : nullptr);
}

int CheckSpriteOutput(void)
{
    AnswerIfDrawTargetUnopened();
    if (int code = RefuseRedirectedOutput()) return code;
    lvBlitDisplay *display = RasterState.currentDisplay;
    lvSelectDisplay *select = GetSelectDisplay();
    lvBGPic *b = CurrentSpriteBGPic();
    // Sprites and layers exclude each other: output is refused if layers are on for the selected
    // or the current display, or if the current BGPic has layers of its own.
    if ((select && select->layersOn) || display->layers || (b && CountBGPicLayers(b) > 0)) return ERR_LAYERSOFF;
    return 0;
}

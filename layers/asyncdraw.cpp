// asyncdraw.cpp - the async draw engine: the list of draws, chains, stepping a frame at a
// time, frame jumps, the layer and display queries, and freeing.
//
// Depends on: layers/lvlayer.h (layer bounds), ui/display.h (the current display),
// ui/display_draw.h (dirty-rectangle lists), images/lvoffscreen.h (the output in force).
// Script thread only; no locks.
#include "layers/lvasyncdraw.h"

#include <cmath>
#include <cstdint>

#include "base/lverrors.h"
#include "images/lvbgpic.h"
#include "images/lvoffscreen.h"
#include "layers/lvlayer.h"
#include "platform/lvplatform.h"
#include "raster/lvblit.h"
#include "raster/lvrect.h"
#include "runtime/errors.h"
#include "runtime/objectuse.h"
#include "ui/display.h"
#include "ui/display_draw.h"
#include "vm/lvvm.h"

namespace {

lvObjectHeader *drawList;
const lvRefOps *drawRefOps;
// What one step of a chain changed, redrawn once at its end. Emptied before each step.
lvDirtyRectList chainRects;

lvAsyncDraw *First() { return (lvAsyncDraw *)drawList; }
lvAsyncDraw *Next(const lvAsyncDraw *d) { return (lvAsyncDraw *)d->header.next; }

void Unlist(lvAsyncDraw *draw)
{
    for (lvObjectHeader **p = &drawList; *p; p = &(*p)->next) {
        if (*p == &draw->header) {
            *p = draw->header.next;
            draw->header.next = nullptr;
            return;
        }
    }
}

// The producer's state goes first (its callback may still read the record), then the record.
void Release(lvAsyncDraw *draw, int completed)
{
    Unlist(draw);
    if (draw->free) draw->free(draw->userData, completed);
    FreeObjectUserData(&draw->header.userData, drawRefOps);
    FreeMemory(draw);
}

int Query(const lvAsyncDraw *d, int code, void *argument)
{
    return d->query ? d->query(code, argument, d->userData) : 0;
}

lvLayer *LayerOf(const lvAsyncDraw *d)
{
    lvLayer *layer = nullptr;
    Query(d, ADQ_GETLAYER, &layer);
    return layer;
}

// The output drawing goes to: OUTPUT_DISPLAY when nothing is selected.
int OutputKind()
{
    const lvSelectDisplay *s = GetSelectDisplay();
    return s ? s->blit.target.kind : OUTPUT_DISPLAY;
}

// AsyncDrawFrame refuses to run while drawing goes elsewhere than the display or the
// shown BGPic: the draws paint there.
int CheckAsyncDrawOutput() { return GetSelectDisplay() ? CheckLayerOutput(0) : 0; }

bool LayerBounds(const lvLayer *layer, int *x, int *y, int *w, int *h)
{
    if (!layer || !layer->graphics[2]) return false;
    GetLayerBounds(layer, layer->graphics[2], x, y, w, h);
    return *w > 0 && *h > 0;
}

// One frame of one draw. With track set the draw is told not to refresh, and the area its
// layer covered before and after the frame goes to the collecting list (or, without one,
// to the display's damage).
int DrawOneFrame(lvState *L, lvAsyncDraw *d, int track, lvDirtyRectList *collect)
{
    if (!track) return d->frame(d->userData, &d->finished);
    Query(d, ADQ_CALLERREFRESHES, (void *)(intptr_t)1);
    int bx = 0, by = 0, bw = 0, bh = 0;
    bool before = LayerBounds(LayerOf(d), &bx, &by, &bw, &bh);
    int rc = d->frame(d->userData, &d->finished);
    // The layer may have been replaced by the frame: ask again.
    int ax, ay, aw, ah;
    if (LayerBounds(LayerOf(d), &ax, &ay, &aw, &ah)) {
        if (before) MergeRects(&bx, &by, &bw, &bh, ax, ay, aw, ah);
        else bx = ax, by = ay, bw = aw, bh = ah, before = true;
    }
    if (before) {
        if (collect) AddDirtyRect(collect, bx, by, bw, bh, 1);
        else InvalidateDisplayRect(L, bx, by, bw, bh);
    }
    // Back to refreshing itself even after an error: the draw stays and may be stepped again.
    Query(d, ADQ_CALLERREFRESHES, (void *)(intptr_t)0);
    return rc;
}

// 0 when every draw of a chain may go now, ERR_OBJINUSE while a command below the
// running one steps or reads one of them.
int CheckChainFree(const lvAsyncDraw *d)
{
    for (; d; d = d->chain)
        if (int code = CheckObjectFree(&d->header)) return code;
    return 0;
}

int ChainFinished(const lvAsyncDraw *d)
{
    for (; d; d = d->chain)
        if (!d->finished) return 0;
    return 1;
}

}  // namespace

lvObjectHeader **GetAsyncDrawList(void) { return &drawList; }

int CountAsyncDraws(void)
{
    int n = 0;
    for (lvAsyncDraw *d = First(); d; d = Next(d)) n++;
    return n;
}

void SetAsyncDrawRefOps(const lvRefOps *ops) { drawRefOps = ops; }

int NewAsyncDraw(int kind, lvAsyncDrawFrameFunction frame, lvAsyncDrawFinishFunction finish,
                 lvAsyncDrawFreeFunction free, lvAsyncDrawQueryFunction query, void *userData, lvAsyncDraw **out)
{
    *out = nullptr;
    // The display first: one whose window never opened ends the command there, before
    // there is a record to lose.
    lvDisplay *display = GetCurrentDisplay();
    auto *d = (lvAsyncDraw *)AllocMemory(sizeof(lvAsyncDraw), 1);
    if (!d) return ERR_MEM;
    InitObjectHeader(&d->header, LV_ASYNCDRAW, 0, true);
    d->display = display;
    d->kind = kind;
    d->frame = frame;
    d->finish = finish;
    d->free = free;
    d->query = query;
    d->userData = userData;
    lvObjectHeader **p = &drawList;
    while (*p) p = &(*p)->next;
    *p = &d->header;
    *out = d;
    return 0;
}

int FindAsyncDraw(lvObjectId id, lvAsyncDraw **out)
{
    *out = nullptr;
    for (lvAsyncDraw *d = First(); d; d = Next(d)) {
        if (ObjectIdMatches(&d->header, id)) {
            MarkObjectInUse(&d->header);
            *out = d;
            return 0;
        }
    }
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDASYNCDRAW;
}

int RemoveAsyncDraw(lvObjectId id, int completed)
{
    lvAsyncDraw *d;
    if (int code = FindAsyncDraw(id, &d)) return code;
    if (int code = CheckObjectFree(&d->header)) return code;
    Release(d, completed);
    return 0;
}

int StepAsyncDraw(lvState *L, lvAsyncDraw *draw, int finish)
{
    int kind = OutputKind();
    lvDirtyRectList *collect = nullptr;
    if (draw->chain && kind != OUTPUT_BGPIC && !finish) {
        collect = &chainRects;
        collect->count = 0;
    }
    int rc = 0;
    for (lvAsyncDraw *d = draw, *next; d; d = next) {
        next = d->chain;  // d may be freed below
        if (finish) {
            if (d->finish) d->finish(d->userData, 1);
            Release(d, 1);
        } else if (!d->finished) {
            rc = DrawOneFrame(L, d, kind == OUTPUT_BGPIC || collect, collect);
            if (rc) break;
        }
    }
    // What the draws before an error changed is shown all the same.
    if (collect) FlushDirtyRects(L, collect);
    return rc;
}

int NotifyAsyncDraws(int code, lvLayer *layer)
{
    for (lvAsyncDraw *d = First(); d; d = Next(d))
        if (d->query && d->query(code, layer, d->userData) == ERR_INTERNAL) d->finished = 1;
    return 0;
}

int IsLayerInAsyncDraw(const lvLayer *layer)
{
    if (!layer) return 0;
    for (lvAsyncDraw *d = First(); d; d = Next(d))
        if (d->query && LayerOf(d) == layer) return 1;
    return 0;
}

lvBGPic *GetAsyncDrawBGPic(void)
{
    for (lvAsyncDraw *d = First(); d; d = Next(d)) {
        if (d->kind != ADF_FX || !d->query) continue;
        lvBGPic *b = nullptr;
        d->query(ADQ_GETBGPIC, &b, d->userData);
        if (b) return b;
    }
    return nullptr;
}

int DisplayHasAsyncDraws(const lvDisplay *display)
{
    for (lvAsyncDraw *d = First(); d; d = Next(d))
        if (d->display == display) return 1;
    return 0;
}

void FreeAsyncDraws(void)
{
    while (lvAsyncDraw *d = First()) Release(d, 0);
    FreeMemory(chainRects.rects);
    chainRects = {};
}

void FreeAsyncDrawChain(lvAsyncDraw *first)
{
    for (lvAsyncDraw *d = first, *next; d; d = next) {
        next = d->chain;
        Release(d, 0);
    }
}

int GetAsyncDrawAttribute(lvState *L, int attribute, lvObjectId id)
{
    lvAsyncDraw *d;
    if (int code = FindAsyncDraw(id, &d)) return code;
    switch (attribute) {
    case ADRAW_ATTRTYPE: PushNumber(L, d->kind); return 1;
    case ADRAW_ATTRNUMFRAMES:
    case ADRAW_ATTRCURFRAME:
        // A chain has no one frame count: its draws may differ.
        if (!d->query || d->chain) PushNumber(L, -1);
        else PushNumber(L, Query(d, attribute == ADRAW_ATTRNUMFRAMES ? ADQ_NUMFRAMES : ADQ_CURFRAME, nullptr));
        return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

int AsyncDrawFrame(lvState *L, lvObjectId id, int hasFrame, double frame, int *ended)
{
    *ended = 0;
    if (int code = CheckAsyncDrawOutput()) return code;
    lvAsyncDraw *d;
    if (int code = FindAsyncDraw(id, &d)) return code;
    if (d->display != GetCurrentDisplay()) return ERR_ADFWRONGDISP;
    if (!hasFrame) {
        int end = ChainFinished(d);
        if (int code = StepAsyncDraw(L, d, end)) return code;
        *ended = end;
        return 0;
    }
    const lvSelectDisplay *s = GetSelectDisplay();
    if (!s || !s->layersOn) return ERR_NOLAYERS;
    if (d->chain) return ERR_WRONGUSAGE;
    int count = Query(d, ADQ_NUMFRAMES, nullptr), current = Query(d, ADQ_CURFRAME, nullptr);
    // Compared as a double before any conversion: a huge number must not wrap into range.
    double whole = std::trunc(frame);
    int f = 0;
    bool beyond = false;
    if (whole >= 1) {  // NaN and anything below 1 mean 0
        if (whole > count) beyond = true;
        else f = (int)whole;
    }
    if ((beyond || f == 0) && d->finished) {
        if (int code = StepAsyncDraw(L, d, 1)) return code;
        *ended = 1;
        return 0;
    }
    if (beyond) return ERR_ANIMFRAME;
    if (f == current) return 0;
    if (f == current + 1 || f == 0) return StepAsyncDraw(L, d, 0);
    if (int code = Query(d, ADQ_PREPAREFRAME, &f)) return code;
    if (OutputKind() == OUTPUT_BGPIC) {
        int x, y, w, h;
        if (LayerBounds(LayerOf(d), &x, &y, &w, &h)) InvalidateDisplayRect(L, x, y, w, h);
    } else {
        Query(d, ADQ_REDRAW, nullptr);
    }
    d->finished = f == count;
    *ended = d->finished;
    return 0;
}

int CancelAsyncDraw(lvObjectId id)
{
    lvAsyncDraw *d;
    if (int code = FindAsyncDraw(id, &d)) return code;
    if (int code = CheckChainFree(d)) return code;
    for (lvAsyncDraw *next; d; d = next) {
        next = d->chain;
        Release(d, 0);
    }
    return 0;
}

int FinishAsyncDraw(lvObjectId id)
{
    lvAsyncDraw *d;
    if (int code = FindAsyncDraw(id, &d)) return code;
    if (int code = CheckChainFree(d)) return code;
    for (lvAsyncDraw *next; d; d = next) {
        next = d->chain;
        int flag = d->finished;
        if (d->finish) d->finish(d->userData, flag);
        Release(d, flag);
    }
    return 0;
}

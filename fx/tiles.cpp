// tiles.cpp - the effects that uncover the new picture piece by piece: puzzle (id 82),
// diagonal (83), Swiss cross (106), quad rectangles (107), splits (108, 109) and
// up-and-down (110). Their frames build on each other.
#include "base/lverrors.h"
#include "fx/effects_common.h"
#include "fx/fx_families.h"
#include "platform/lvplatform.h"
#include "runtime/random.h"

namespace {

// Uncovers a picture in rectangles over a run of frames. Each effect is one function steered by
// runState: 0 allocates its record and fixes step and frameCount, 2 returns at once, and other
// values draw one frame and end in FinishEffectFrame. The record carries positions from one call
// to the next and is reset when frameIndex is 0, so frames must come in order. The last frame sets
// *done, in some effects after covering the whole picture to close gaps. Puzzle also draws on a
// shuffled list that its cleanup has to free.
int32_t Longer(const lvTransition *t) { return t->width > t->height ? t->width : t->height; }
int32_t Shorter(const lvTransition *t) { return t->width > t->height ? t->height : t->width; }
// Rounds up for positive d: 10 over 4 gives 13 / 4 = 3. The 64-bit arguments keep n + d - 1 from
// overflowing before the division.
int32_t CeilDiv(int64_t n, int64_t d) { return (int32_t)((n + d - 1) / d); }

// Finds the nearest free value at or below (or at or above) a value; marking one used
// links it to its neighbour, with paths halved on the way.
struct FreeLinks {
    int32_t *link;
    int32_t Find(int32_t k)
    {
        // A node that links to itself is free and ends the walk. Pointing each visited node at its
        // grandchild shortens later walks and never changes where they end.
        while (link[k] != k) {
            link[k] = link[link[k]];
            k = link[k];
        }
        return k;
    }
};

struct PuzzleState {
    int32_t next, count, columns, rows;
    // Allocated apart from the record itself, so it needs its own release in FreePuzzleOrder.
    int32_t *order;
};

void FreePuzzleOrder(lvTransition *t, int32_t)
{
    PuzzleState *s = EffectStateOf<PuzzleState>(t);
    FreeMemory(s->order);
    s->order = nullptr;
}

int Puzzle(lvTransition *t, int32_t *done)
{
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(PuzzleState))) return ERR_MEM;
        int32_t tile = EffectSpeedStep(t->speed, t->width, 20, 10, 30);
        // The step is the side of a square tile here, and never less than 5 pixels.
        t->step = tile < 5 ? 5 : tile;
        PuzzleState *s = EffectStateOf<PuzzleState>(t);
        // The extra column and row take the remainder: width 100 with step 30 gives 4 columns, the
        // last starting at 90. When the size divides evenly, the extra ones start right at the
        // edge and their frames uncover nothing.
        s->columns = t->width / t->step + 1;
        s->rows = t->height / t->step + 1;
        s->count = s->columns * s->rows;
        if (!(s->order = (int32_t *)AllocMemory((size_t)s->count * sizeof(int32_t), 0))) return ERR_MEM;
        if (BuildPuzzleOrder(s->count, s->order)) return ERR_MEM;
        t->frameCount = s->count;
        return 0;
    }
    if (t->runState == 2) return 0;
    PuzzleState *s = EffectStateOf<PuzzleState>(t);
    if (t->frameIndex == 0) s->next = 0;
    // Holding next at the last index means a call after the end draws the last tile again instead
    // of reading past order.
    if (s->next >= s->count - 1) {
        s->next = s->count - 1;
        *done = 1;
    }
    // Tile numbers run row by row. With 4 columns and step 30, tile 6 is column 2 of row 1, so its
    // square starts at x 60, y 30.
    int32_t tile = s->order[s->next];
    EffectRect(t, tile % s->columns * t->step, tile / s->columns * t->step, t->step, t->step, 0);
    s->next++;
    return FinishEffectFrame(t);
}

struct DiagonalState {
    int32_t front, rows;
};

int Diagonal(lvTransition *t, int32_t *done)
{
    int32_t W = t->width, H = t->height;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(DiagonalState))) return ERR_MEM;
        t->step = ClampStep(EffectSpeedStep(t->speed, W, 60, 20, 130), W / 4);
        EffectStateOf<DiagonalState>(t)->front = t->step;
        t->frameCount = EffectFrameCount((int64_t)W + H - t->step, t->step);
        return 0;
    }
    if (t->runState == 2) return 0;
    DiagonalState *d = EffectStateOf<DiagonalState>(t);
    int32_t s = t->step;
    if (t->frameIndex == 0) d->front = s, d->rows = 0;
    // Fixing the front at W + H makes the square of row H / s, the lowest, start less than one
    // step before the right edge or exactly one step before it, so it reaches the bottom right
    // corner.
    if (d->front >= W + H) {
        d->front = W + H;
        *done = 1;
    }
    // One more row joins on each frame until the rows reach past the bottom edge.
    if (d->rows < H / s + 1) d->rows++;
    // Each row lags one step behind the row above, which gives the slope. With step 10 and the
    // front at 30, the squares start at (20,0), (10,10) and (0,20).
    for (int32_t i = 0; i < d->rows; i++) EffectRect(t, d->front - (i + 1) * s, i * s, s, s, 0);
    d->front += s;
    return FinishEffectFrame(t);
}

struct UpDownState {
    int32_t position, pass;
};

int UpAndDown(lvTransition *t, int32_t *done)
{
    int32_t W = t->width, H = t->height;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(UpDownState))) return ERR_MEM;
        t->step = ClampStep(EffectSpeedStep(t->speed, Longer(t), 60, 30, 120), H);
        // Four passes of H pixels each, plus the closing frame. H 100 and step 30 give 14 + 1:
        // positions 0 to 390 draw strips, and 420 ends the effect.
        t->frameCount = H > 0 ? CeilDiv(4 * (int64_t)H, t->step) + 1 : 1;
        return 0;
    }
    if (t->runState == 2) return 0;
    // Each pass opens one column downwards and one upwards; after four passes all eight columns
    // have had their turn.
    static const int8_t Down[4] = {0, 3, 4, 7}, Up[4] = {1, 2, 5, 6};
    UpDownState *u = EffectStateOf<UpDownState>(t);
    // Rounding the column width up makes eight columns reach past the right edge: W 640 gives 81,
    // and 8 * 81 = 648.
    int32_t s = t->step, c = W / 8 + 1;
    if (t->frameIndex == 0) u->position = 0, u->pass = 0;
    // An empty height goes straight to the closing pass, which avoids dividing by zero.
    int32_t pass = H > 0 ? u->position / H : 4, m = H > 0 ? u->position % H : 0;
    if (pass >= 4) {
        EffectRect(t, 0, 0, W, H, 0);
        *done = 1;
    } else {
        // A new pass rarely starts at offset 0. With H 100 and step 30, position 120 is offset 20
        // of pass 1, so rows 0 to 19 would stay covered without these two edge strips.
        if (pass != u->pass) {
            u->pass = pass;
            EffectRect(t, Down[pass] * c, 0, c, s + 2, 0);
            EffectRect(t, Up[pass] * c, H - s - 1, c, s + 2, 0);
        }
        // The upward strip mirrors m from the bottom. Near the top the value turns negative (100 -
        // 30 - 90 = -20), and the clamp below then starts the strip at row 0.
        int32_t upRow = H - s - m;
        EffectRect(t, Down[pass] * c, m, c, s + 2, 0);
        EffectRect(t, Up[pass] * c, (upRow < 1 ? 1 : upRow) - 1, c, s + 2, 0);
    }
    u->position += s;
    return FinishEffectFrame(t);
}

struct SplitState {
    int32_t outer, inner;
};

// 108 strips along x, 109 along y.
int Split(lvTransition *t, int32_t *done, bool rows)
{
    int32_t L = rows ? t->height : t->width, across = rows ? t->width : t->height;
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(SplitState))) return ERR_MEM;
        t->step = ClampStep(EffectSpeedStep(t->speed, Longer(t), 120, 60, 240), INT32_MAX);
        int32_t q = L / 4;
        // Counts the frames until outer reaches 0. L 100 and step 10 start at 25 and go 25, 15, 5,
        // -5: 4 frames, as CeilDiv(35, 10) gives.
        t->frameCount = q + t->step > 0 ? CeilDiv((int64_t)q + t->step, t->step) : 1;
        return 0;
    }
    if (t->runState == 2) return 0;
    SplitState *p = EffectStateOf<SplitState>(t);
    // Each half opens from its own middle, and half rounds up for an odd length. With L 100 and
    // step 10 the first strips lie at 25 and 75, the next at 15, 35, 65 and 85.
    int32_t s = t->step, q = L / 4, half = L / 2 + L % 2;
    // Starting one step off cancels the move made just below, so the first frame draws at q
    // itself.
    if (t->frameIndex == 0) p->outer = q + s, p->inner = q - s;
    p->outer -= s;
    p->inner += s;
    bool last = p->outer <= 0;
    if (last) p->outer = 0;
    // The strip is drawn at the position before the clamp; only the stored value is held at L / 2.
    int32_t b = p->inner;
    if (p->inner > L / 2) p->inner = L / 2;
    for (int32_t a : {p->outer, b, p->outer + half, b + half}) AxisRect(t, rows, a, 0, s, across);
    if (last) {
        EffectRect(t, 0, 0, t->width, t->height, 0);
        *done = 1;
    }
    return FinishEffectFrame(t);
}

struct QuadState {
    int32_t progress, secondStart, second, quarter, ringWidth, ringHeight;
};

int QuadRect(lvTransition *t, int32_t *done)
{
    int32_t W = t->width, H = t->height, M = Longer(t);
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(QuadState))) return ERR_MEM;
        t->step = ClampStep(EffectSpeedStep(t->speed, M, 120, 60, 240), INT32_MAX);
        int32_t frames = CeilDiv(M, t->step);
        // Two frames are the least: one pair of quarters ends on the first, and the other pair can
        // only finish on a later one.
        t->frameCount = frames < 2 ? 2 : frames;
        return 0;
    }
    if (t->runState == 2) return 0;
    QuadState *q = EffectStateOf<QuadState>(t);
    if (t->frameIndex == 0) *q = QuadState{};
    q->progress += t->step;
    // Growth counts from the start of the current pair, so the second pair begins small again.
    int32_t A = q->progress - q->secondStart;
    // The shorter side grows in proportion to the longer. For 200 x 100 and A 20 it is 0.5 * 20 +
    // 1 = 11, so the rectangle is 20 x 11.
    int32_t x = M > 0 ? (int32_t)((double)Shorter(t) / M * A + 1) : 1;
    if (x < 1) x = 1;
    int32_t Ew = W < H ? x : A, Eh = W < H ? A : x;
    if (Ew >= W / 2) Ew = W / 2, Eh = H / 2;
    int32_t J = (W / 2 - Ew) / 2 + (q->second ? W / 2 : 0), K = (H / 2 - Eh) / 2;
    // Only the ring around the previous rectangle is drawn. Growing from width 10 to 20 gives side
    // strips of (20 - 10) / 2 + 1 = 6, one pixel of which overlaps to hide rounding.
    int32_t Lw = (Ew - q->ringWidth) / 2 + 1, Nh = (Eh - q->ringHeight) / 2 + 1, Rw = q->ringWidth;
    for (int quarter = 0; quarter < 2; quarter++) {
        EffectRect(t, J, K, Lw, Eh, 0);
        EffectRect(t, J + Lw, K, Rw, Nh, 0);
        EffectRect(t, J + Ew - Lw, K, Lw, Eh, 0);
        EffectRect(t, J + Lw, K + Eh - Nh, Rw, Nh, 0);
        // Moves to the diagonally opposite quarter: top left to bottom right in the first pair,
        // top right to bottom left in the second.
        K += H / 2 + H % 2;
        J += (q->second ? -1 : 1) * (W / 2 + W % 2);
    }
    // By now the first pair fills its quarters. The ring sizes go back to 0 so the second pair
    // starts from a solid centre.
    if (q->progress >= M / 2 && !q->second) {
        q->second = 1, q->secondStart = q->progress, q->quarter = 1;
        q->ringWidth = q->ringHeight = 0;
    } else if (q->progress < M) {
        q->ringWidth = Ew, q->ringHeight = Eh;
    } else {
        EffectRect(t, 0, 0, W, H, 0);
        *done = 1;
    }
    return FinishEffectFrame(t);
}

struct SwissState {
    int32_t progress, cornerWidth, cornerHeight;
};

int Swiss(lvTransition *t, int32_t *done)
{
    int32_t W = t->width, H = t->height, M = Longer(t);
    if (t->runState == 0) {
        if (AllocEffectState(t, sizeof(SwissState))) return ERR_MEM;
        t->step = ClampStep(EffectSpeedStep(t->speed, M, 120, 60, 240), INT32_MAX);
        t->frameCount = M / 2 > 0 ? CeilDiv(M / 2, t->step) : 1;
        return 0;
    }
    if (t->runState == 2) return 0;
    SwissState *w = EffectStateOf<SwissState>(t);
    if (t->frameIndex == 0) *w = SwissState{};
    w->progress += t->step;
    int32_t L = w->progress;
    int32_t x = M > 0 ? (int32_t)((double)Shorter(t) / M * L + 1) : 1;
    int32_t cw = W < H ? x : L, ch = W < H ? L : x, Rw = w->cornerWidth, Rh = w->cornerHeight;
    // Each corner grows by an L shape made of two rectangles, leaving out the part uncovered
    // before. What stays covered is a cross that narrows until the last frame fills the picture.
    if (L < M / 2) {
        int32_t xr = W - cw;
        EffectRect(t, Rw, 0, cw - Rw, ch, 0);
        EffectRect(t, 0, Rh, cw, ch - Rh, 0);
        EffectRect(t, 0, H - ch, cw, ch - Rh, 0);
        EffectRect(t, Rw, H - Rh, cw - Rw, Rh, 0);
        EffectRect(t, xr, H - ch, cw, ch - Rh, 0);
        EffectRect(t, xr, H - Rh, cw - Rw, Rh, 0);
        EffectRect(t, xr, 0, cw - Rw, ch, 0);
        EffectRect(t, xr, Rh, cw, ch - Rh, 0);
    } else {
        EffectRect(t, 0, 0, W, H, 0);
        *done = 1;
    }
    // The next frame leaves out this area, so the sizes are stored only after drawing.
    w->cornerWidth = cw, w->cornerHeight = ch;
    return FinishEffectFrame(t);
}

}  // namespace

int BuildPuzzleOrder(int32_t count, int32_t *order)
{
    // The walk from j = r * count: down past used values; when 0 is used too, up from
    // r * count + 1. Both directions jump over runs of used values through the links.
    int32_t *links = (int32_t *)AllocMemory(((size_t)count + 1) * 2 * sizeof(int32_t), 0);
    if (!links) return ERR_MEM;
    // One block holds both tables of count + 1 nodes, so a single free releases them.
    FreeLinks down = {links}, up = {links + count + 1};
    // down: node k stands for value k - 1 (node 0: none left below); up: node count: none.
    for (int32_t k = 0; k <= count; k++) down.link[k] = k, up.link[k] = k;
    for (int32_t i = 0; i < count; i++) {
        int32_t start = (int32_t)(NextRandomDouble() * count);
        // Keeps the index in range should the product come out as count.
        if (start >= count) start = count - 1;
        // With count 4 and start 2 drawn every time, the order is 2, 1, 0, and then 3 from the
        // upward walk.
        int32_t j = down.Find(start + 1) - 1;
        // The upward walk always finds a value: everything at or below start is used, yet fewer
        // than count values have been placed.
        if (j < 0) j = up.Find(start + 1);
        order[i] = j;
        // Both tables must drop the value, or one of the walks would hand it out twice.
        down.link[j + 1] = j;
        up.link[j] = j + 1;
    }
    FreeMemory(links);
    return 0;
}

int PuzzleStep(lvTransition *t, int32_t *done) { return Puzzle(t, done); }
// Frees the order whether or not the effect ran to its end; completed is not read.
void PuzzleCleanup(lvTransition *t, int32_t completed) { FreePuzzleOrder(t, completed); }
int DiagonalStep(lvTransition *t, int32_t *done) { return Diagonal(t, done); }
int SwissStep(lvTransition *t, int32_t *done) { return Swiss(t, done); }
int QuadRectStep(lvTransition *t, int32_t *done) { return QuadRect(t, done); }
int HSplitStep(lvTransition *t, int32_t *done) { return Split(t, done, false); }
int VSplitStep(lvTransition *t, int32_t *done) { return Split(t, done, true); }
int UpAndDownStep(lvTransition *t, int32_t *done) { return UpAndDown(t, done); }

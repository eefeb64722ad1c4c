// movement.cpp - the movement engine: the path of a move (direction, the sine or arc
// table, the position table of the line), one frame of it, its drawing with layers off
// (over a saved copy of the background picture), as a layer with layers on, or as a
// sprite, and the release of what it holds.
//
// Depends on: layers/lvmove.h, layers/lvanim.h, layers/lvlayer.h, layers/lvsprite.h,
// layers/lvasyncdraw.h, images/ (brushes), text/ (text objects), raster/, ui/.
// Limits: script thread only.
#include "layers/lvmove.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "base/lverrors.h"
#include "images/lvbgpic.h"
#include "images/lvbrush.h"
#include "images/lvoffscreen.h"
#include "layers/lvanim.h"
#include "layers/lvasyncdraw.h"
#include "layers/lvlayer.h"
#include "layers/lvsprite.h"
#include "platform/lvplatform.h"
#include "raster/lvblit.h"
#include "raster/lvimage.h"
#include "raster/lvplanes.h"
#include "raster/lvrect.h"
#include "runtime/cmdsupport.h"
#include "runtime/startup.h"
#include "text/lvtextobject.h"
#include "ui/display.h"
#include "ui/display_windows.h"
#include "ui/input.h"

namespace {

int (*frameWait)(lvState *L);
int64_t (*moveClock)(void);

int64_t Now(void) { return moveClock ? moveClock() : AnimClockNow(); }

int WaitForVerticalBlank(lvState *L)
{
    if (frameWait) return frameWait(L);
    if (!IsVWaitEnabled()) return 0;
    lvDisplay *d = GetCurrentDisplay();
    return d ? VWaitDisplay(L, d) : 0;
}

int Sign(int v) { return v < 0 ? -1 : 1; }
int Abs(int v) { return v < 0 ? -v : v; }
// Positions past the 32-bit edges stop there.
int Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v; }
int Clamp32(double v) { return !(v > INT32_MIN) ? INT32_MIN : !(v < INT32_MAX) ? INT32_MAX : (int)v; }

bool IsSine(const lvMoveObject *m) { return m->effect == MOVEFX_SINE || m->effect == MOVEFX_BIGSINE; }
bool IsArc(const lvMoveObject *m) { return m->effect == MOVEFX_LOWERCURVE || m->effect == MOVEFX_UPPERCURVE; }
bool Horizontal(const lvMoveObject *m) { return m->direction == 2 || m->direction == 6; }
bool CurvedPath(const lvMoveObject *m) { return Horizontal(m) && (IsSine(m) || IsArc(m)); }

// Builds the line's minor coordinate over the major positions, with the overshoot range
// that bounces and damped moves need.
int BuildPositionTable(lvMoveObject *m, int x1, int y1, int x2, int y2)
{
    int64_t dx = (int64_t)x2 - x1, dy = (int64_t)y2 - y1;
    m->steep = (dx < 0 ? -dx : dx) < (dy < 0 ? -dy : dy);
    int64_t majorStart = m->steep ? y1 : x1, majorEnd = m->steep ? y2 : x2;
    int64_t minorStart = m->steep ? x1 : y1, minorEnd = m->steep ? x2 : y2;
    int64_t D = majorEnd - majorStart, d = minorEnd - minorStart;
    if (D < 0) D = -D;
    if (d < 0) d = -d;
    m->negative = majorEnd < majorStart;
    int64_t s = m->speed, k = m->negative ? -16 : -8, extension = 0;
    if (m->effect == MOVEFX_BOUNCE) extension = 24 * s;
    else if (m->effect == MOVEFX_DAMPED) extension = 8 * s, k = m->negative ? -8 : 0;
    // Two 32-bit coordinates far apart and a large speed overflow 32 bits: counted in 64.
    int64_t length = D + extension + 1;
    if (length > MOVE_TABLE_LIMIT) return ERR_MEM;
    int *table = (int *)AllocMemory((size_t)length * sizeof(int), 0);
    if (!table) return ERR_MEM;
    int64_t minor = m->negative ? minorEnd : minorStart;
    int64_t toward = m->negative ? minorStart : minorEnd;
    int64_t unit = toward > minor ? 1 : toward < minor ? -1 : 0;
    int64_t first = m->negative ? majorEnd : majorStart, last = first + length - 1;
    int64_t e = 2 * d - D, correction = 0;
    table[0] = (int)minor;
    for (int64_t c = first + 1, i = 1; c <= last; c++, i++) {
        if (e >= 0) {
            minor += unit;
            e += 2 * (d - D);
            if (extension && c >= last + k * s) correction -= unit;
        } else {
            e += 2 * d;
        }
        table[i] = (int)minor;
    }
    for (int64_t i = 0; i < length; i++) table[i] = (int)(table[i] + correction);
    m->table = table;
    m->tableLength = length;
    if (!m->negative) {
        m->tableIndex = m->effect == MOVEFX_BOUNCE ? 8 * s : 0;
    } else {
        m->tableIndex = length - 1 - (m->effect == MOVEFX_BOUNCE ? 8 * s : 0);
        m->speed = -m->speed;
    }
    if (m->tableIndex < 0) m->tableIndex = 0;
    if (m->tableIndex > length - 1) m->tableIndex = length - 1;
    return 0;
}

}  // namespace

void SetMoveFrameWait(int (*wait)(lvState *L)) { frameWait = wait; }
void SetMoveClock(int64_t (*clock)(void)) { moveClock = clock; }

int PrepareMovePath(lvMoveObject *m)
{
    if (m->speed < 1) return ERR_WRONGUSAGE;
    m->unit = m->speed;
    int x1 = m->x, y1 = m->y, x2 = m->endX, y2 = m->endY;
    m->previousX = x1, m->previousY = y1;
    if (x1 < x2) m->direction = y1 == y2 ? 2 : y1 < y2 ? 3 : 1;
    else if (x1 > x2) m->direction = y1 == y2 ? 6 : y1 < y2 ? 5 : 7;
    else m->direction = y1 < y2 ? 4 : 0;
    if (CurvedPath(m)) {
        int64_t distance = (int64_t)x2 - x1;
        if (distance < 0) distance = -distance;
        if (IsSine(m)) {
            double amplitude = m->effect == MOVEFX_SINE ? 50 : 200;
            for (int k = 0; k < MOVE_SINE_ENTRIES; k++) m->sineTable[k] = std::sin(0.08 * (k + 1)) * amplitude + y1;
            int64_t steps = distance / m->speed + (distance % m->speed ? 1 : 0);
            m->sineStep = m->speed / 4 < 1 ? 1 : m->speed / 4;
            // Taken modulo the table: a product that is a multiple of 79 starts at 0, not
            // one past the last entry.
            m->sineIndex = (int)((MOVE_SINE_ENTRIES - (m->sineStep * steps) % MOVE_SINE_ENTRIES) % MOVE_SINE_ENTRIES);
        } else {
            m->sineTable[0] = M_PI / (double)distance;
            m->sineIndex = 0;
        }
        m->sineSpeed = m->speed;
    } else if (int code = BuildPositionTable(m, x1, y1, x2, y2)) {
        return code;
    }
    int magnitude = Abs(m->speed);
    m->zone = Clamp32(6 * (int64_t)magnitude);
    m->deceleration = magnitude / 10 + (magnitude % 10 > 4 ? 1 : 0);
    if (m->deceleration < 1) m->deceleration = 1;
    return 0;
}

namespace {

// Steps 1 to 4 of a frame: the new position and whether the move has ended.
void AdvancePosition(lvMoveObject *m, int *done)
{
    *done = 0;
    if (CurvedPath(m)) {
        int sign = m->direction == 2 ? 1 : -1;
        if (m->bounceState == 9) {
            m->y = m->endY;
            *done = 1;
            return;
        }
        int64_t x = (int64_t)m->x + sign * (int64_t)m->speed;
        if (IsSine(m)) {
            m->y = Clamp32(m->sineTable[m->sineIndex]);
            // A step longer than the table wraps as often as it needs.
            m->sineIndex = (m->sineIndex + m->sineStep) % MOVE_SINE_ENTRIES;
        } else {
            m->sineIndex = Clamp32((int64_t)m->sineIndex + Abs(m->speed));
            double v = std::sin((m->sineIndex + 1.0) * m->sineTable[0]) * 150.0;
            int64_t iv = (int64_t)v;
            m->y = Clamp32(m->effect == MOVEFX_LOWERCURVE ? m->endY + iv : m->endY - iv);
        }
        m->x = sign > 0 ? (x > m->endX ? m->endX : (int)x) : (x < m->endX ? m->endX : (int)x);
        if (m->x == m->endX) {
            if (IsArc(m)) {
                m->y = m->endY;
                *done = 1;
            } else {
                m->bounceState = 9;
            }
        }
        return;
    }
    int &major = m->steep ? m->y : m->x;
    int &minor = m->steep ? m->x : m->y;
    int t = m->steep ? m->endY : m->endX, u = m->unit;
    int sign = m->negative ? -1 : 1;
    int64_t moved = (int64_t)major + m->speed;
    major = moved > INT32_MAX ? INT32_MAX : moved < INT32_MIN ? INT32_MIN : (int)moved;
    m->tableIndex += m->speed;
    if (m->tableIndex < 0) m->tableIndex = 0;
    if (m->tableIndex > m->tableLength - 1) m->tableIndex = m->tableLength - 1;
    // Comparisons in the direction of travel: beyond(a, b) is a >= b going forward.
    auto beyond = [sign](int64_t a, int64_t b) { return sign > 0 ? a >= b : a <= b; };
    auto reverse = [m]() { m->speed = -m->speed; };
    int64_t tt = t;
    if (m->effect == MOVEFX_SMOOTHOUT && (sign > 0 ? major > tt - m->zone : major < tt + m->zone)) {
        int magnitude = Abs(m->speed) - m->deceleration;
        if (magnitude < 1) magnitude = 1;
        m->speed = Sign(m->speed) * magnitude;
    }
    int &state = m->bounceState;
    if (state == 0 && beyond(major, tt)) {
        if (m->effect == MOVEFX_BOUNCE) {
            state = 1;
        } else if (m->effect == MOVEFX_DAMPED) {
            state = 7;
            int magnitude = Abs(m->speed);
            magnitude -= magnitude / 4;
            m->speed = Sign(m->speed) * (magnitude < 1 ? 1 : magnitude);
        } else {
            major = t;
            *done = 1;
        }
    }
    if (m->effect == MOVEFX_BOUNCE) {
        // Out 16 units, back 8 before, 4 beyond, 2 before, 1 beyond, then home.
        static const int reach[] = {0, 16, -8, 4, -2, 1, 0};
        if (state >= 1 && state <= 6) {
            int64_t mark = tt + sign * (int64_t)reach[state] * u;
            bool outward = state % 2 == 1;
            if (state == 6 ? beyond(mark, major) : outward ? beyond(major, mark) : beyond(mark, major)) {
                major = Clamp32(mark);
                if (state == 6) *done = 1;
                else reverse(), state++;
            }
        }
    } else if (m->effect == MOVEFX_DAMPED) {
        if (state == 7 && beyond(major, tt + sign * (int64_t)8 * u)) {
            major = Clamp32(tt + sign * (int64_t)8 * u);
            int magnitude = Abs(m->speed);
            magnitude -= magnitude / 2;
            m->speed = -Sign(m->speed) * (magnitude < 1 ? 1 : magnitude);
            state = 8;
        } else if (state == 8 && beyond(tt, major)) {
            major = t;
            *done = 1;
        }
    }
    minor = *done ? (m->steep ? m->endX : m->endY) : m->table[m->tableIndex];
}

lvBlitDisplay *Display() { return RasterState.currentDisplay; }

void DropFrameImages(lvMoveObject *m)
{
    if (!m->ownsImages) return;
    FreeBitmapSet(&m->bitmap, &m->mask, &m->alpha, &m->chunky, &m->palette);
    m->ownsImages = 0;
}

// The images of the anim frame shown, looked up again (the anim may have moved in memory).
int LoadAnimFrameImages(lvMoveObject *m)
{
    lvAnim *a;
    if (int code = FindAnimById(m->L, m->id, &a, ANIM_DETACHED)) return code;
    DropFrameImages(m);
    lvAnimFrameImages im;
    if (int code = GetAnimFrameImage(a, m->animFrame, 0, 0, &im)) return code;
    m->bitmap = im.bitmap, m->mask = im.mask, m->alpha = im.alpha, m->chunky = im.chunky;
    m->palette = im.palette, m->depth = im.depth, m->transparent = im.transparent;
    m->ownsImages = im.owned;
    return 0;
}

int DrawLayersOff(lvMoveObject *m)
{
    lvBlitDisplay *d = Display();
    if (!d || !d->picture) return 0;
    int pw = d->picture->width, ph = d->picture->height;
    int64_t x0 = m->x < m->previousX ? m->x : m->previousX, y0 = m->y < m->previousY ? m->y : m->previousY;
    int64_t dx = (int64_t)m->x - m->previousX, dy = (int64_t)m->y - m->previousY;
    int64_t w = (dx < 0 ? -dx : dx) + m->width, h = (dy < 0 ? -dy : dy) + m->height;
    int64_t x1 = x0 + w, y1 = y0 + h;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > pw) x1 = pw;
    if (y1 > ph) y1 = ph;
    if (m->type == MOVE_ANIM && !m->bitmap && !m->chunky)
        if (int code = LoadAnimFrameImages(m)) return code;
    if (m->chunky ? !CheckTargetDepth(1, m->depth) : false) return ERR_DEPTHMISMATCH;
    if (x1 <= x0 || y1 <= y0 || !m->work || !m->saved) return 0;
    int ux = (int)x0, uy = (int)y0, uw = (int)(x1 - x0), uh = (int)(y1 - y0);
    CopyBitmapRect(m->saved, ux, uy, m->work, ux, uy, uw, uh);
    BlitImage(m->L, m->bitmap, 0, 0, m->work, nullptr, nullptr, 0, m->x, m->y, m->width, m->height, m->width,
              m->height, m->savedWidth, m->savedHeight, BLIT_NOSPRITES | BLIT_NOOUTPUT | BLIT_NOREGION, m->mask,
              m->alpha, m->chunky, m->palette, m->chunky ? m->transparent : -1, -1, -1, -1, nullptr, nullptr);
    BlitImage(m->L, m->work, ux, uy, nullptr, nullptr, nullptr, 0, ux, uy, uw, uh, m->savedWidth, m->savedHeight, pw,
              ph, m->blitFlags | BLIT_BACKGROUND, nullptr, nullptr, nullptr, nullptr, -1, -1, -1, -1, nullptr,
              nullptr);
    return 0;
}

lvBGPic *MoveBGPic() { return CurrentLayerBGPic(); }

int RepositionLayer(lvMoveObject *m)
{
    lvBGPic *b = MoveBGPic();
    if (!b || !m->layer) return ERR_LAYERRANGE;
    int frame = m->layer->type == LAYER_ANIM ? m->layer->graphics[0]->frame : 0;
    return SetLayerPosFrame(m->L, b, m->layer, Clamp32((int64_t)m->x + m->anchorX), Clamp32((int64_t)m->y + m->anchorY),
                            frame);
}

}  // namespace

int StepMoveObject(void *record, int *done)
{
    auto *m = (lvMoveObject *)record;
    AdvancePosition(m, done);
    if (m->dryRun) {
        m->dryFrames++;
    } else if (!m->noDraw) {
        int code = 0;
        if (m->type == MOVE_SPRITE) {
            lvSprite *s;
            if (!(code = FindSpriteById(m->id, &s, 0))) {
                // A frame drawn late restarts the anim's delay from now.
                if (m->newFrame) {
                    m->nextFrameTime = Now() + (m->animDelay > 0 ? m->animDelay : 0);
                    m->newFrame = 0;
                }
                code = PlaceSprite(m->L, m->id, m->x, m->y, m->animFrame + 1);
            }
        } else if (m->type == MOVE_LAYER) {
            code = RepositionLayer(m);
        } else {
            code = DrawLayersOff(m);
        }
        if (code) return code;
    }
    m->previousX = m->x, m->previousY = m->y;
    if (m->frameCount > 0 && !m->dryRun && !m->noDraw && Now() >= m->nextFrameTime) {
        m->animFrame = (m->animFrame + 1) % m->frameCount;
        int delay = m->animDelay;
        if (delay == -4) {
            // An anim moved as a layer keeps its frames' own delays too.
            lvObjectId anim = m->layer && m->layer->type == LAYER_ANIM ? m->layer->source : m->id;
            lvAnim *a;
            delay = FindAnimById(m->L, anim, &a, ANIM_DETACHED) ? 0 : LookupAnimFrameDelay(a, m->animFrame);
        }
        m->nextFrameTime = Now() + (delay > 0 ? delay : 0);
        if (m->type == MOVE_LAYER && m->layer && m->layer->type == LAYER_ANIM) {
            lvBGPic *b = MoveBGPic();
            if (b) {
                if (int code = SetLayerPosFrame(m->L, b, m->layer, 100000, 100000, m->animFrame)) return code;
                m->layer = GetLayerByIndex(b, m->layerNumber);
            }
        }
        if (m->type == MOVE_ANIM) {
            DropFrameImages(m);
            m->bitmap = m->mask = m->alpha = m->chunky = nullptr;
            m->palette = nullptr;
        }
        m->newFrame = 1;
    }
    return 0;
}

void FreeMoveObject(void *record, int)
{
    auto *m = (lvMoveObject *)record;
    if (!m) return;
    if (m->lockCount && *m->lockCount > 0) (*m->lockCount)--;
    for (int **p = m->linkedLocks; p && *p; p++)
        if (**p > 0) (**p)--;
    FreeMemory(m->linkedLocks);
    FreeBitmapHandle(m->saved);
    FreeBitmapHandle(m->work);
    FreeMemory(m->table);
    DropFrameImages(m);
    if (m->copy) {
        FreeMemory(m->copy->table);
        FreeMemory(m->copy);
    }
    m->linkedLocks = nullptr, m->saved = m->work = nullptr, m->table = nullptr, m->copy = nullptr;
    m->lockCount = nullptr;
    if (!m->transition) FreeMemory(m);
}

int MoveObjectQuery(int code, void *argument, void *record)
{
    auto *m = (lvMoveObject *)record;
    if (code == ADQ_LAYERREPLACED && argument && argument == m->layer) m->layer = NextLayer(m->layer);
    else if (code == ADQ_GETLAYER && argument) *(lvLayer **)argument = m->layer;
    return 0;
}

int SetupMoveBuffers(lvMoveObject *m)
{
    lvBlitDisplay *d = Display();
    FreeBitmapHandle(m->saved);
    FreeBitmapHandle(m->work);
    m->saved = m->work = nullptr;
    if (!d || !d->picture || !d->background.rgb) return 0;
    int w = d->picture->width, h = d->picture->height;
    lvPictureSet from = {d->background.rgb, nullptr, nullptr, nullptr, nullptr}, a = {}, b = {};
    if (int code = DuplicateImage(&from, 0, 0, w, h, 0, 0, nullptr, &a)) return code;
    if (int code = DuplicateImage(&from, 0, 0, w, h, 0, 0, nullptr, &b)) {
        FreePictureSet(&a);
        return code;
    }
    m->saved = a.rgb, m->work = b.rgb;
    m->savedWidth = w, m->savedHeight = h;
    return 0;
}

void RestoreMoveBackground(lvMoveObject *m)
{
    lvBlitDisplay *d = Display();
    if (!d || !d->picture || !m->saved || !m->work) return;
    int w = m->savedWidth, h = m->savedHeight;
    CopyBitmapRect(m->saved, 0, 0, m->work, 0, 0, w, h);
    BlitImage(m->L, m->work, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0, w, h, w, h, d->picture->width,
              d->picture->height, m->blitFlags | BLIT_BACKGROUND, nullptr, nullptr, nullptr, nullptr, -1, -1, -1, -1,
              nullptr, nullptr);
}

namespace {

int CheckMoveOutput(const lvMoveObject *m)
{
    if (int code = RefuseRedirectedOutput()) return code;
    if (lvDisplay *d = GetCurrentDisplay())
        if (d->refreshMode) return ERR_BEGINREFRESH;
    if (!m->async && !m->transition && BlockingInputForbidden()) return ERR_FORBIDMODAL;
    return 0;
}

bool LayersOn()
{
    lvSelectDisplay *s = GetSelectDisplay();
    return s && s->layersOn;
}

// Step 4: the object, its size and lock.
int LookUpObject(lvMoveObject *m, int *anchorX, int *anchorY)
{
    lvState *L = m->L;
    switch (m->type) {
    case MOVE_BRUSH: {
        lvBrush *b;
        if (int code = FindBrushById(L, m->id, &b, 0)) return code;
        m->width = b->width, m->height = b->height, m->depth = b->depth;
        m->bitmap = b->bitmap, m->mask = b->mask, m->alpha = b->alpha, m->chunky = b->penBitmap;
        m->palette = b->palette, m->transparent = b->transparentColour;
        m->lockCount = &b->lockCount;
        break;
    }
    case MOVE_ANIM: {
        lvAnim *a;
        if (int code = FindAnimById(L, m->id, &a, 0)) return code;
        m->width = a->width, m->height = a->height, m->frameCount = a->frameCount, m->diskAnim = a->disk;
        m->lockCount = &a->lockCount;
        break;
    }
    case MOVE_TEXTOBJECT: {
        lvTextObject *o;
        if (int code = FindTextObjectById(m->id, &o)) return code;
        int w = o->image.width, h = o->image.height;
        if (w < 1 || h < 1) return ERR_WRONGUSAGE;
        lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
        if (int code = BitmapFromArgb(o->image.rgb.data(), -1, w, h, w, 0, 0, nullptr, &rgb, &mask, &alpha))
            return code;
        FreeBitmapHandle(alpha);
        alpha = o->image.alpha.empty() ? nullptr : AllocAlphaBitmap(w, h, 0, o->image.alpha.data(), w);
        m->bitmap = rgb, m->mask = mask, m->alpha = alpha, m->ownsImages = 1;
        m->width = w, m->height = h, m->depth = 32, m->transparent = -1;
        *anchorX = o->adjustX, *anchorY = o->adjustY;
        m->lockCount = &o->locked;
        break;
    }
    case MOVE_LAYER: {
        if (!LayersOn()) return ERR_NOLAYERS;
        lvBGPic *b = MoveBGPic();
        lvLayer *l = b ? GetLayerByIndex(b, m->layerNumber) : nullptr;
        if (!l) return ERR_LAYERRANGE;
        m->layer = l;
        const lvLayerGraphics *g = l->graphics[0];
        m->width = g->width, m->height = g->height;
        if (l->type == LAYER_ANIM) {
            lvAnim *a;
            if (!FindAnimById(L, l->source, &a, ANIM_DETACHED)) m->frameCount = a->frameCount;
            m->animFrame = g->frame;
        }
        // Positions name the layer's top-left; the layer keeps its anchor point.
        m->anchorX = g->x - g->left, m->anchorY = g->y - g->top;
        break;
    }
    case MOVE_SPRITE: {
        lvSprite *s;
        if (int code = FindSpriteById(m->id, &s, 0)) return code;
        m->width = s->width, m->height = s->height, m->frameCount = s->frameCount;
        m->lockCount = &s->lockCount;
        if (s->sources) {
            int n = 0;
            while (s->sources[n]) n++;
            m->linkedLocks = (int **)AllocMemory(sizeof(int *) * (size_t)(n + 1), 1);
            if (!m->linkedLocks) return ERR_MEM;
            for (int i = 0; i < n; i++) {
                m->linkedLocks[i] = &s->sources[i]->lockCount;
                (*m->linkedLocks[i])++;
            }
        }
        lvSpriteNode *node;
        if (!FindSpriteOnScreen(m->id, &node, nullptr)) m->animFrame = node->frame - 1;
        break;
    }
    default: return ERR_WRONGUSAGE;
    }
    if (m->lockCount) (*m->lockCount)++;
    return 0;
}

// Step 11: layers on and no layer given: the layer that shows the object, or a new one.
int FindOrInsertLayer(lvMoveObject *m)
{
    lvBGPic *b = MoveBGPic();
    if (!b) return ERR_NOLAYERS;
    int n = 1;
    for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l), n++)
        if (l->type == m->type && l->source.number == m->id.number && l->source.handle == m->id.handle) {
            m->layer = l;
            m->layerNumber = n;
            break;
        }
    if (!m->layer) {
        int code = 0;
        lvLayer *l = nullptr;
        if (m->type == MOVE_BRUSH)
            code = AddImageLayerRecord(m->L, b, LAYER_BRUSH, m->id, 0, 0, m->x, m->y, m->width, m->height, nullptr,
                                       nullptr, -1, 0, &l);
        else if (m->type == MOVE_ANIM)
            code = AddAnimLayer(m->L, b, m->id, 0, m->x, m->y, nullptr, nullptr, -1, 0, &l);
        else if (m->type == MOVE_TEXTOBJECT) {
            lvTextObject *o;
            if (!(code = FindTextObjectById(m->id, &o)))
                code = AddTextObjectLayerRecord(m->L, b, m->id, &o->image, m->x, m->y, nullptr, -1, 0, &l);
        } else
            code = ERR_WRONGUSAGE;
        if (code) return code;
        m->layerNumber = CountLayers(b);
        m->layer = GetLayerByIndex(b, m->layerNumber);
        if (!m->layer) return ERR_LAYERRANGE;
    }
    const lvLayerGraphics *g = m->layer->graphics[0];
    m->anchorX = g->x - g->left, m->anchorY = g->y - g->top;
    // The images now belong to the layer; the move only repositions it.
    DropFrameImages(m);
    m->type = MOVE_LAYER;
    return 0;
}

int Fail(lvMoveObject *m, int code)
{
    if (!m->transition) FreeMoveObject(m, 0);
    return code;
}

// The outside places of the edges a transition's move crosses along one axis, in the
// move's direction: at or before edgeIn and at or past edgeOut the picture shows nothing.
// No area to show in (no output yet) leaves nothing to cut against: area is then false.
struct HiddenEdges {
    int64_t sign, edgeIn, edgeOut;
    bool area;
};
HiddenEdges EdgesAlong(const lvMoveObject *m, bool alongX, int64_t from, int64_t to, int container, int containerH)
{
    int size = alongX ? m->width : m->height;
    int64_t low = alongX ? ResolveSpecialX(SPECIAL_LEFTOUT, size, container, 0)
                         : ResolveSpecialY(SPECIAL_TOPOUT, size, containerH, 0);
    int64_t high = alongX ? ResolveSpecialX(SPECIAL_RIGHTOUT, size, container, 0)
                          : ResolveSpecialY(SPECIAL_BOTTOMOUT, size, containerH, 0);
    const bool area = high - low > size;
    return to >= from ? HiddenEdges{1, low, high, area} : HiddenEdges{-1, -high, -low, area};
}

// A transition's move shows the picture only while it lies between the outside places of
// the two edges its main axis crosses: the stretch beyond one of them, at either end of
// the path, is frames that show nothing. It is cut off at the first step past the edge,
// the steps that are left falling on the places they fell on before along that axis (a
// slanting line's other coordinate taken from the line, so it may differ by a pixel), so
// that a place billions of pixels out is a path the position table holds and its frames
// are the ones that show. A bounce, damped or slowing move on one axis is cut at its far
// end only where it would turn or slow beyond the edge: up to the cut it moves as a
// straight one, which it then becomes. Slanting ones of those keep their whole path (the
// table's turn shifts the line). Curved moves are cut once their path is made
// (TrimHiddenCurve).
void TrimHiddenPath(lvMoveObject *m, int container, int containerH)
{
    if (m->speed < 1) return;
    int64_t dx = (int64_t)m->endX - m->x, dy = (int64_t)m->endY - m->y;
    bool alongX = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    // Curves along a horizontal path are cut later; on other paths they move straight.
    if ((IsSine(m) || IsArc(m)) && dy == 0) return;
    const bool straight = m->effect == MOVEFX_LINEAR || IsSine(m) || IsArc(m);
    if (!straight && dx != 0 && dy != 0) return;
    int64_t step = m->speed, from = alongX ? m->x : m->y, to = alongX ? m->endX : m->endY;
    int64_t minorFrom = alongX ? m->y : m->x, minorTo = alongX ? m->endY : m->endX;
    const HiddenEdges e = EdgesAlong(m, alongX, from, to, container, containerH);
    if (!e.area && m->effect != MOVEFX_LINEAR) return;
    // In the direction of travel: positions grow from f to t.
    const int64_t f = e.sign * from, t = e.sign * to;
    int64_t newF = f, newT = t;
    // The far end: the first step at or past the outside place it moves out over.
    if (t > e.edgeOut) {
        int64_t cut = f >= e.edgeOut ? f : f + (e.edgeOut - f + step - 1) / step * step;
        bool hidden = cut < t;
        // Turning or slowing moves: up to the cut they step as a straight one, and from it on
        // they stay past the edge (a bounce swings back eight steps before its end).
        if (m->effect == MOVEFX_BOUNCE) hidden = hidden && t - 8 * step >= e.edgeOut;
        else if (m->effect == MOVEFX_SMOOTHOUT) hidden = hidden && cut - step <= t - 6 * step;
        if (hidden) {
            newT = cut;
            if (!straight) m->effect = MOVEFX_LINEAR;
        }
    }
    // The near end: the last whole step before the outside place it moves in over.
    if (f < e.edgeIn && t >= e.edgeIn) {
        newF = f + (e.edgeIn - f) / step * step;
        // A slowing move keeps the steps that reach its slowing.
        if (m->effect == MOVEFX_SMOOTHOUT && newF > t - 6 * step) newF = f;
    }
    if (newF == f && newT == t) return;
    const int64_t newFrom = e.sign * newF, newTo = e.sign * newT;
    // The other coordinate of a place on the line, rounded half away from zero.
    auto minorAt = [&](int64_t major) {
        __int128 num = (__int128)(major - from) * (minorTo - minorFrom), den = to - from;
        if (den < 0) num = -num, den = -den;
        __int128 q = num >= 0 ? (2 * num + den) / (2 * den) : -((2 * -num + den) / (2 * den));
        return (int64_t)(minorFrom + q);
    };
    int64_t minorNewFrom = minorAt(newFrom), minorNewTo = minorAt(newTo);
    // A curve is drawn along a level path alone: a slanting one cut level stays as it was.
    if ((IsSine(m) || IsArc(m)) && (alongX ? minorNewFrom == minorNewTo : newFrom == newTo)) return;
    (alongX ? m->x : m->y) = (int)newFrom, (alongX ? m->endX : m->endY) = (int)newTo;
    (alongX ? m->y : m->x) = (int)minorNewFrom, (alongX ? m->endY : m->endX) = (int)minorNewTo;
}

// A transition's curve along a horizontal path, cut as a straight move is once its curve
// is laid out over the whole path: the steps left before the near edge are skipped with
// the curve's phase moved on as they would have moved it, so that every frame that shows
// has the place it had.
void TrimHiddenCurve(lvMoveObject *m, int container, int containerH)
{
    if (!CurvedPath(m) || m->speed < 1) return;
    const HiddenEdges e = EdgesAlong(m, true, m->x, m->endX, container, containerH);
    if (!e.area) return;
    const int64_t step = m->speed, f = e.sign * m->x, t = e.sign * m->endX;
    int64_t newF = f, newT = t;
    if (t > e.edgeOut) newT = std::min(t, f >= e.edgeOut ? f : f + (e.edgeOut - f + step - 1) / step * step);
    if (f < e.edgeIn && t >= e.edgeIn) newF = f + (e.edgeIn - f) / step * step;
    if (newF != f) {
        const int64_t skipped = (newF - f) / step;
        if (IsSine(m)) m->sineIndex = (int)((m->sineIndex + skipped % MOVE_SINE_ENTRIES * m->sineStep) % MOVE_SINE_ENTRIES);
        else m->sineIndex = Clamp32(m->sineIndex + skipped * step);
    }
    m->x = m->previousX = (int)(e.sign * newF);
    m->endX = (int)(e.sign * newT);
}

}  // namespace

// A script error that ends the command while the move is still the command's own (the
// display look-up of a window that never opened, a frame's drawing) unwinds through
// RunMoveObject: the record is freed and its locks lowered then, as a failure returned
// would. Once an async draw or a transition holds it, they free it.
struct lvOwnedMove {
    lvMoveObject *move;
    int unwinding = std::uncaught_exceptions();
    ~lvOwnedMove()
    {
        // Only while unwinding: on a return the record may be freed already.
        if (move && std::uncaught_exceptions() > unwinding && !move->transition) FreeMoveObject(move, 0);
    }
};

int RunMoveObject(lvMoveObject *m)
{
    lvOwnedMove owned{m};
    lvState *L = m->L;
    if (!m->transition)
        if (int code = CheckMoveOutput(m)) return Fail(m, code);
    if (m->type == MOVE_SPRITE) {
        lvBGPic *b = CurrentSpriteBGPic();
        if (LayersOn() || (b && CountBGPicLayers(b) > 0)) return Fail(m, ERR_LAYERSOFF);
    }
    // Speed and anim delay in the engine's units.
    if (m->speed == MOVE_SLOWSPEED) m->speed = 5;
    else if (m->speed == MOVE_FASTSPEED) m->speed = 15;
    else if (m->speed == MOVE_NORMALSPEED) m->speed = 10;
    // A transition takes every speed its other effects take: below 1 is the slowest.
    if (m->speed < 1 && m->transition) m->speed = 1;
    if (m->speed < 1) return Fail(m, ERR_WRONGUSAGE);
    int delay = m->animDelay;
    if (delay == -3) delay = 8 * 20;
    else if (delay == -2) delay = 0;
    else if (delay == -1) delay = 3 * 20;
    else if (delay == -4) delay = m->type == MOVE_SPRITE ? 60 : -4;
    else delay = delay < 0 ? 0 : (delay > 1000000 ? 20000000 : delay * 20);
    m->animDelay = delay;
    int anchorX = 0, anchorY = 0;
    if (!m->transition)
        if (int code = LookUpObject(m, &anchorX, &anchorY)) return Fail(m, code);
    // Coordinates against the object's size, or against the background picture's.
    lvBlitDisplay *d = Display();
    int pw = d && d->picture ? d->picture->width : 0, ph = d && d->picture ? d->picture->height : 0;
    if (m->type == MOVE_LAYER && m->layer) {
        const lvLayerGraphics *g = m->layer->graphics[0];
        // 100000 ± 5000 names a place relative to where the layer is.
        auto relative = [](int v, int current) { return v > 95000 && v < 105000 ? current + (v - 100000) : v; };
        m->x = relative(m->x, g->left), m->endX = relative(m->endX, g->left);
        m->y = relative(m->y, g->top), m->endY = relative(m->endY, g->top);
    }
    int container = m->pictureRelative ? pw : 0, containerH = m->pictureRelative ? ph : 0;
    m->x = Clamp32((int64_t)ResolveSpecialX(m->x, m->width, container, 0) + anchorX);
    m->endX = Clamp32((int64_t)ResolveSpecialX(m->endX, m->width, container, 0) + anchorX);
    m->y = Clamp32((int64_t)ResolveSpecialY(m->y, m->height, containerH, 0) + anchorY);
    m->endY = Clamp32((int64_t)ResolveSpecialY(m->endY, m->height, containerH, 0) + anchorY);
    if (m->x == m->endX && m->y == m->endY) {
        if (m->transition) {
            m->x = Clamp32((int64_t)m->x - 10), m->y = Clamp32((int64_t)m->y - 10);
        } else {
            FreeMoveObject(m, 1);
            return 0;
        }
    }
    if (m->transition) {
        // A step past the whole path reaches its end in one frame as any faster one does;
        // kept to the path, the bounce and damped overshoots (multiples of the step) keep
        // a size that the position table can hold.
        int64_t dx = (int64_t)m->endX - m->x, dy = (int64_t)m->endY - m->y;
        int64_t length = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
        if (m->speed > length) m->speed = (int)std::max<int64_t>(length, 1);
        TrimHiddenPath(m, container, containerH);
    }
    if (int code = PrepareMovePath(m)) return Fail(m, code);
    if (m->transition) TrimHiddenCurve(m, container, containerH);
    // The first drawing.
    if (m->type == MOVE_SPRITE) {
        if (int code = PlaceSprite(L, m->id, m->x, m->y, m->animFrame + 1)) return Fail(m, code);
    } else {
        // A transition's picture is drawn plainly even with layers on (a BGPic's frames).
        if (LayersOn() && !m->layer && m->type != MOVE_IMAGES)
            if (int code = FindOrInsertLayer(m)) return Fail(m, code);
        if (m->layer) {
            if (int code = RepositionLayer(m)) return Fail(m, code);
        } else if (!m->transition) {
            if (int code = SetupMoveBuffers(m)) return Fail(m, code);
        }
    }
    int firstDelay = m->animDelay;
    if (m->animDelay == -4) {
        lvObjectId anim = m->layer && m->layer->type == LAYER_ANIM ? m->layer->source : m->id;
        lvAnim *a;
        firstDelay = FindAnimById(L, anim, &a, ANIM_DETACHED) ? 0 : LookupAnimFrameDelay(a, a->frameCount > 1 ? 1 : 0);
    }
    m->nextFrameTime = Now() + (firstDelay > 0 ? firstDelay : 0);
    if (!m->async && !m->transition) {
        int code = 0;
        for (int done = 0; !done;) {
            if (int polled = GetStartupHooks()->PollRuntimeEvents(L, 2)) {
                code = polled > 0 ? polled : 0;
                break;
            }
            if (!m->layer && m->type != MOVE_SPRITE && d && d->picture &&
                (d->picture->width != m->savedWidth || d->picture->height != m->savedHeight) && !d->layers)
                if ((code = SetupMoveBuffers(m))) break;
            if ((code = StepMoveObject(m, &done))) break;
            if ((code = WaitForVerticalBlank(L))) break;
        }
        owned.move = nullptr;
        FreeMoveObject(m, code == 0);
        return code;
    }
    // The transition restarts from the copy block, callbacks included.
    if (m->transition) {
        m->step = StepMoveObject;
        m->free = FreeMoveObject;
    }
    // A counting run of a copy gives the number of frames.
    auto *copy = (lvMoveObject *)AllocMemory(sizeof(lvMoveObject), 0);
    if (!copy) return Fail(m, ERR_MEM);
    std::memcpy(copy, m, sizeof *m);
    copy->table = nullptr;
    if (m->table) {
        copy->table = (int *)AllocMemory((size_t)m->tableLength * sizeof(int), 0);
        if (!copy->table) {
            FreeMemory(copy);
            return Fail(m, ERR_MEM);
        }
        std::memcpy(copy->table, m->table, (size_t)m->tableLength * sizeof(int));
    }
    m->copy = copy;
    {
        lvMoveObject counter = *copy;
        counter.dryRun = 1, counter.copy = nullptr;
        for (int done = 0; !done;) StepMoveObject(&counter, &done);
        m->dryFrames = counter.dryFrames;
        copy->dryFrames = counter.dryFrames;
    }
    if (m->transition) return 0;
    lvAsyncDraw *draw;
    if (int code = NewAsyncDraw(ADF_MOVEOBJECT, StepMoveObject, nullptr, FreeMoveObject, MoveObjectQuery, m, &draw))
        return Fail(m, code);
    owned.move = nullptr;  // the async draw's now
    PushObjectId(L, GetObjectIdOf(&draw->header));
    return 1;
}

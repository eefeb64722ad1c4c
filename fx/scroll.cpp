// scroll.cpp - the scroll (ids 47-54): the new picture flies in from beyond an edge of
// the display, or out past it when reversed, moved by the movement engine one frame a
// step. A layer draws itself at each place and afterwards goes back where it was; any
// other target's picture is handed to the engine as images, which it draws over the
// background picture as it was when the run began.
#include <cstring>

#include "base/lverrors.h"
#include "fx/effects_common.h"
#include "fx/fx_families.h"
#include "layers/lvlayer.h"
#include "layers/lvmove.h"
#include "raster/lvblit.h"
#include "raster/lvrect.h"
#include "ui/display.h"

namespace {

// The outside point of each id: x and y special coordinates, 0 where the coordinate
// stays the layer's own.
const int OutsidePoints[8][2] = {
    {SPECIAL_LEFTOUT, 0},  {SPECIAL_RIGHTOUT, 0},  {0, SPECIAL_TOPOUT},           {0, SPECIAL_BOTTOMOUT},
    {SPECIAL_RIGHTOUT, SPECIAL_TOPOUT}, {SPECIAL_RIGHTOUT, SPECIAL_BOTTOMOUT}, {SPECIAL_LEFTOUT, SPECIAL_BOTTOMOUT},
    {SPECIAL_LEFTOUT, SPECIAL_TOPOUT},
};

lvMoveObject *MoveOf(lvTransition *t) { return (lvMoveObject *)t->effectState; }

// Whether the picture stays beyond the edge it flies in over (or out past) the whole way:
// its place lies on the far side of the outside point, and the path between them runs
// straight away from the picture on that axis. Only the bounce and the damped move turn
// back past their end. Such a run shows nothing in any frame however long it is (a place
// two billion pixels out is a path the position table cannot hold), so it ends at once.
bool PathStaysOutside(const lvTransition *t, const lvMoveObject *m, int homeX, int homeY)
{
    if (m->effect == MOVEFX_BOUNCE || m->effect == MOVEFX_DAMPED) return false;
    const lvBlitDisplay *d = RasterState.currentDisplay;
    int pw = d && d->picture ? d->picture->width : 0, ph = d && d->picture ? d->picture->height : 0;
    int containerX = m->pictureRelative ? pw : 0, containerY = m->pictureRelative ? ph : 0;
    const int *outside = OutsidePoints[t->effect - 47];
    if (outside[0]) {
        int out = ResolveSpecialX(outside[0], m->width, containerX, 0);
        if (outside[0] == SPECIAL_RIGHTOUT ? homeX >= out : homeX <= out) return true;
    }
    if (outside[1]) {
        int out = ResolveSpecialY(outside[1], m->height, containerY, 0);
        if (outside[1] == SPECIAL_BOTTOMOUT ? homeY >= out : homeY <= out) return true;
    }
    return false;
}

// The move restarted from its prepared copy (table and callbacks included).
void RestoreMove(lvMoveObject *m)
{
    lvMoveObject *copy = m->copy;
    int *table = m->table;
    std::memcpy(m, copy, sizeof *m);
    m->copy = copy;
    m->table = table;
    if (table && copy->table) std::memcpy(table, copy->table, (size_t)copy->tableLength * sizeof(int));
}

// A plainly drawn picture: its images, placed against the background picture's size.
int PreparePlainScroll(lvTransition *t, lvMoveObject *m)
{
    m->type = MOVE_IMAGES;
    m->bitmap = t->newRgb, m->mask = t->newMask, m->alpha = t->newAlpha, m->chunky = t->newChunky;
    m->palette = t->newPalette, m->transparent = CountingPen(t), m->depth = t->depth;
    m->pictureRelative = 1;
    m->blitFlags = t->blitFlags;
    lvDisplay *d = GetCurrentDisplay();
    if (t->kind == FXKIND_BGPIC && d && d->select.layersOn) m->blitFlags |= BLIT_FORCEBACKGROUND;
    if (int err = SetupMoveBuffers(m)) return err;
    // The engine composes frames in colours only: a display that keeps pens gets the
    // picture in place at once (no work buffer) rather than colours its pens would undo.
    if (d && d->backgroundBuffer.chunky) {
        FreeBitmapHandle(m->saved), FreeBitmapHandle(m->work);
        m->saved = m->work = nullptr;
    }
    return 0;
}

// What a plain frame changed: where the picture was and where it is now.
void AddPlainScrollDamage(lvTransition *t, int fromX, int fromY, const lvMoveObject *m)
{
    int64_t x0 = fromX < m->x ? fromX : m->x, y0 = fromY < m->y ? fromY : m->y;
    int64_t x1 = (fromX > m->x ? (int64_t)fromX : m->x) + m->width;
    int64_t y1 = (fromY > m->y ? (int64_t)fromY : m->y) + m->height;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > t->bgpicWidth) x1 = t->bgpicWidth;
    if (y1 > t->bgpicHeight) y1 = t->bgpicHeight;
    if (x1 > x0 && y1 > y0) AddEffectDamage(t, (int32_t)x0, (int32_t)y0, (int32_t)(x1 - x0), (int32_t)(y1 - y0));
}

}  // namespace

int ScrollStep(lvTransition *t, int32_t *done)
{
    lvLayer *layer = (lvLayer *)t->layer;
    if (t->runState == 0) {
        if (int err = AllocEffectState(t, sizeof(lvMoveObject))) return err;
        lvMoveObject *m = MoveOf(t);
        m->L = t->state;
        m->transition = 1;
        m->width = t->width, m->height = t->height;
        m->effect = t->parameter >= 0 && t->parameter <= 7 ? t->parameter : 0;
        m->speed = t->speed;
        int homeX = t->x, homeY = t->y;
        if (layer) {
            // The layer moves in the script's coordinates, where SetLayerPosFrame places it:
            // the transition's place and size are the display's pixels, which on a display
            // that scales layers are the scale times as far out.
            const lvLayerGraphics *g = layer->graphics[0], *shown = layer->graphics[1];
            m->type = MOVE_LAYER;
            m->layer = layer;
            m->layerNumber = GetLayerIndex(CurrentLayerBGPic(), layer);
            m->pictureRelative = t->cropped;
            m->width = shown->width, m->height = shown->height;
            m->anchorX = g->x - shown->left, m->anchorY = g->y - shown->top;
            homeX = t->layerX = shown->left, homeY = t->layerY = shown->top;
        } else {
            m->pictureRelative = 1;
        }
        if (PathStaysOutside(t, m, homeX, homeY)) {
            // No move is made: a plain picture is put in place in its one frame, a layer
            // at its place when the run ends.
            t->frameCount = 1;
            return 0;
        }
        if (!layer)
            if (int err = PreparePlainScroll(t, m)) return err;
        m->animDelay = -2;
        const int *outside = OutsidePoints[t->effect - 47];
        int ox = outside[0] ? outside[0] : homeX, oy = outside[1] ? outside[1] : homeY;
        if (t->reverse) m->x = homeX, m->y = homeY, m->endX = ox, m->endY = oy;
        else m->x = ox, m->y = oy, m->endX = homeX, m->endY = homeY;
        if (int err = RunMoveObject(m)) return err;
        t->frameCount = layer || m->work ? m->dryFrames : 1;
        return 0;
    }
    lvMoveObject *m = MoveOf(t);
    if (layer && !m->copy) {
        *done = 1;
        if (t->runState != 2) t->frameIndex++;
        return 0;
    }
    if (!layer && !m->work) {
        EffectRect(t, 0, 0, t->width, t->height, t->runState == 2 ? FXRECT_NOPRESENT : 0);
        EndEffectFrame(t);
        *done = 1;
        if (t->runState != 2) t->frameIndex++;
        return 0;
    }
    if (t->runState == 2) {
        RestoreMove(m);
        m->noDraw = 1;
        for (int32_t k = 1, d = 0; k < t->frameIndex && !d; k++) StepMoveObject(m, &d);
        m->noDraw = 0;
        // A frame reached by seeking may lie before the one shown.
        if (!layer) {
            RestoreMoveBackground(m);
            AddEffectDamage(t, 0, 0, t->bgpicWidth, t->bgpicHeight);
        }
    }
    int fromX = m->previousX, fromY = m->previousY, d = 0;
    int err = StepMoveObject(m, &d);
    *done = d;
    if (!layer && !err) {
        AddPlainScrollDamage(t, fromX, fromY, m);
        EndEffectFrame(t);
    }
    if (t->runState != 2) t->frameIndex++;
    return err;
}

void ScrollCleanup(lvTransition *t, int32_t completed)
{
    lvMoveObject *m = MoveOf(t);
    lvLayer *layer = (lvLayer *)t->layer;
    lvBGPic *b = CurrentLayerBGPic();
    if (layer && b && !t->scrollEndedByChange)
        SetLayerPosFrame(t->state, b, layer, t->layerX + m->anchorX, t->layerY + m->anchorY,
                         layer->type == LAYER_ANIM ? layer->graphics[0]->frame : 0);
    FreeMoveObject(m, completed);
}

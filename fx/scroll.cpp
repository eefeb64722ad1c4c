// scroll.cpp - the scroll (ids 47-54): the layer flies in from beyond an edge of the
// display, or out past it when reversed, moved by the movement engine one frame a step.
// The layer draws itself at each place; afterwards it goes back where it was.
#include <cstring>

#include "base/lverrors.h"
#include "fx/fx_families.h"
#include "layers/lvlayer.h"
#include "layers/lvmove.h"
#include "raster/lvrect.h"

namespace {

// The outside point of each id: x and y special coordinates, 0 where the coordinate
// stays the layer's own.
const int OutsidePoints[8][2] = {
    {SPECIAL_LEFTOUT, 0},  {SPECIAL_RIGHTOUT, 0},  {0, SPECIAL_TOPOUT},           {0, SPECIAL_BOTTOMOUT},
    {SPECIAL_RIGHTOUT, SPECIAL_TOPOUT}, {SPECIAL_RIGHTOUT, SPECIAL_BOTTOMOUT}, {SPECIAL_LEFTOUT, SPECIAL_BOTTOMOUT},
    {SPECIAL_LEFTOUT, SPECIAL_TOPOUT},
};

lvMoveObject *MoveOf(lvTransition *t) { return (lvMoveObject *)t->effectState; }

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

}  // namespace

int ScrollStep(lvTransition *t, int32_t *done)
{
    lvLayer *layer = (lvLayer *)t->layer;
    if (t->runState == 0) {
        if (!layer) return ERR_UNIMPLCMD;  // the scroll of a plainly drawn object is not built
        if (int err = AllocEffectState(t, sizeof(lvMoveObject))) return err;
        lvMoveObject *m = MoveOf(t);
        const lvLayerGraphics *g = layer->graphics[0];
        m->L = t->state;
        m->type = MOVE_LAYER;
        m->transition = 1;
        m->layer = layer;
        m->layerNumber = GetLayerIndex(CurrentLayerBGPic(), layer);
        m->pictureRelative = t->cropped;
        m->width = t->width, m->height = t->height;
        m->effect = t->parameter >= 0 && t->parameter <= 7 ? t->parameter : 0;
        m->speed = t->speed;
        m->anchorX = g->x - g->left, m->anchorY = g->y - g->top;
        m->animDelay = -2;
        const int *outside = OutsidePoints[t->effect - 47];
        int ox = outside[0] ? outside[0] : t->x, oy = outside[1] ? outside[1] : t->y;
        if (t->reverse) m->x = t->x, m->y = t->y, m->endX = ox, m->endY = oy;
        else m->x = ox, m->y = oy, m->endX = t->x, m->endY = t->y;
        if (int err = RunMoveObject(m)) return err;
        t->frameCount = m->dryFrames;
        return 0;
    }
    lvMoveObject *m = MoveOf(t);
    if (t->runState == 2) {
        RestoreMove(m);
        m->noDraw = 1;
        for (int32_t k = 1, d = 0; k < t->frameIndex && !d; k++) StepMoveObject(m, &d);
        m->noDraw = 0;
    }
    int d = 0;
    int err = StepMoveObject(m, &d);
    *done = d;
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

// lib_moveobject.cpp - the "moveobject" library: MoveBrush, MoveTextObject, MoveLayer,
// MoveAnim and MoveSprite read their arguments into a move record and hand it to the
// movement engine, which runs it inside the call or as an async draw.
//
// Depends on: layers/lvmove.h, layers/lvlayer.h, layers/layer_commands.h.
// Limits: script thread only.
#include <cmath>
#include <cstring>

#include "base/lverrors.h"
#include "images/lvimagecmd.h"
#include "layers/layer_commands.h"
#include "layers/lvlayer.h"
#include "layers/lvmove.h"
#include "platform/lvplatform.h"
#include "runtime/cmdsupport.h"
#include "vm/cmdanswer.h"
#include "runtime/libs_core.h"

namespace {

int Truncated(double v)
{
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (!(v < 2147483647.0)) return INT32_MAX;
    return (int)v;
}

int TruncatedArg(lvState *L, int index) { return CheckIntArg(L, index); }

// Speeds past the 32-bit edge are as fast as a move can be, not a wrapped negative one.
void TruncatedField(lvState *L, int t, const char *key, int *out)
{
    double v;
    if (!GetFieldNumber(L, t, key, &v)) return;
    if (!std::isfinite(v)) AnswerCommandError(L, ERR_WRONGUSAGE);
    *out = Truncated(v);
}

// Fills a zeroed record from the arguments and runs it on a heap copy.
int ReadMoveArguments(lvState *L, int type)
{
    int args = GetStackTop(L);
    lvMoveObject m;
    std::memset(&m, 0, sizeof m);
    m.L = L;
    m.type = type;
    m.speed = MOVE_NORMALSPEED, m.animDelay = MOVE_NORMALSPEED;
    if (type == MOVE_LAYER) {
        lvBGPic *b = CurrentLayerBGPic();
        if (int code = CheckLayerOutput(1)) return code;
        if (int code = ReadLayerArgument(L, 1, b, &m.layerNumber)) return code;
    } else {
        m.id = GetObjectIdArg(L, 1);
    }
    m.x = TruncatedArg(L, 2), m.y = TruncatedArg(L, 3), m.endX = TruncatedArg(L, 4), m.endY = TruncatedArg(L, 5);
    bool animated = type == MOVE_ANIM || type == MOVE_SPRITE;
    if (args == 6 && GetValueType(L, 6) == LV_TTABLE) {
        GetFieldInt(L, 6, "fx", &m.effect);
        TruncatedField(L, 6, "speed", &m.speed);
        TruncatedField(L, 6, "animspeed", &m.animDelay);
        GetFieldInt(L, 6, "async", &m.async);
    } else {
        if (HasArg(L, 6)) m.speed = TruncatedArg(L, 6);
        if (animated) {
            if (HasArg(L, 7)) m.animDelay = TruncatedArg(L, 7);
            if (HasArg(L, 8)) m.effect = IntArg(L, 8);
        } else if (HasArg(L, 7)) {
            m.effect = IntArg(L, 7);
        }
    }
    // Layer moves name places against the picture, with no anchor.
    if (type == MOVE_LAYER) m.pictureRelative = 1;
    auto *heap = (lvMoveObject *)AllocMemory(sizeof(lvMoveObject), 0);
    if (!heap) return ERR_MEM;
    std::memcpy(heap, &m, sizeof m);
    return RunMoveObject(heap);
}

int CmdMoveBrush(lvState *L)
{
    CheckArgCount(L, 5, 7, 0, 0);
    // A callback brush that the move shows in a new layer is drawn by its callback first,
    // as for InsertLayer: the layer is made with that picture and keeps it while it moves.
    lvObjectId id = GetObjectIdArg(L, 1);
    lvBGPic *b = CurrentLayerBGPic();
    bool shown = false;
    for (lvLayer *l = b ? FirstLayer(b) : nullptr; l && !shown; l = NextLayer(l))
        shown = l->type == LAYER_BRUSH && l->source.number == id.number && l->source.handle == id.handle;
    if (!shown)
        if (int code = DrawCallbackBrushAhead(L, id)) return code;
    // Dropped however the command ends: a bad argument throws.
    struct Drop {
        ~Drop() { DropLayerCallbackBrushes(); }
    } drop;
    return ReadMoveArguments(L, MOVE_BRUSH);
}

int CmdMoveTextObject(lvState *L)
{
    CheckArgCount(L, 5, 7, 0, 0);
    return ReadMoveArguments(L, MOVE_TEXTOBJECT);
}

int CmdMoveAnim(lvState *L)
{
    CheckArgCount(L, 5, 8, 0, 0);
    return ReadMoveArguments(L, MOVE_ANIM);
}

int CmdMoveSprite(lvState *L)
{
    CheckArgCount(L, 5, 8, 0, 0);
    return ReadMoveArguments(L, MOVE_SPRITE);
}

int CmdMoveLayer(lvState *L)
{
    CheckArgCount(L, 3, 7, 0, 0);
    if (GetStackTop(L) > 3) return ReadMoveArguments(L, MOVE_LAYER);
    // The immediate form: the layer's top-left goes there at once.
    if (int code = CheckLayerOutput(1)) return code;
    lvBGPic *b = CurrentLayerBGPic();
    int n;
    if (int code = ReadLayerArgument(L, 1, b, &n)) return code;
    lvLayer *l = b ? GetLayerByIndex(b, n) : nullptr;
    if (!l) return ERR_LAYERRANGE;
    const lvLayerGraphics *g = l->graphics[0];
    int x = TruncatedArg(L, 2), y = TruncatedArg(L, 3);
    auto relative = [](int v, int current) { return v > 95000 && v < 105000 ? current + (v - 100000) : v; };
    x = relative(x, g->left), y = relative(y, g->top);
    return SetLayerPosFrame(L, b, l, ClampLayerPosition((int64_t)x + (g->x - g->left)),
                            ClampLayerPosition((int64_t)y + (g->y - g->top)),
                            l->type == LAYER_ANIM ? g->frame : 0);
}

const lvCommandEntry MoveCommands[] = {
    {"MoveBrush", CmdMoveBrush}, {"MoveTextObject", CmdMoveTextObject}, {"MoveLayer", CmdMoveLayer},
    {"MoveAnim", CmdMoveAnim},   {"MoveSprite", CmdMoveSprite},         {nullptr, nullptr},
};

const lvConstantEntry MoveConstants[] = {
    {"BOUNCE", nullptr, 1},     {"SMOOTHOUT", nullptr, 2},  {"DAMPED", nullptr, 3},     {"SINE", nullptr, 4},
    {"BIGSINE", nullptr, 5},    {"LOWERCURVE", nullptr, 6}, {"UPPERCURVE", nullptr, 7}, {"NORMALSPEED", nullptr, -1},
    {"FASTSPEED", nullptr, -2}, {"SLOWSPEED", nullptr, -3}, {nullptr, nullptr, 0},
};

}  // namespace

const lvConstantEntry *GetMoveObjectConstants(void) { return MoveConstants; }

int OpenMoveObjectLibrary(lvState *L) { return RegisterCommandTable(L, MoveCommands, "moveobject"); }

// anim_playback_async.cpp - anim playbacks as async draws (kind ADF_ANIM): PlayAnim with
// "async" hands its playback to a draw that the script advances with AsyncDrawFrame. Each
// frame call steps the playback once (it shows nothing before its next frame's time); the
// draw answers which layer it runs on and follows a layer that a new record replaces.
//
// Depends on: layers/lvanim.h, layers/lvasyncdraw.h, layers/lvlayer.h.
// Limits: script thread only.
#include "base/lverrors.h"
#include "layers/lvanim.h"
#include "layers/lvasyncdraw.h"
#include "layers/lvlayer.h"
#include "runtime/cmdsupport.h"

namespace {

int StepAnimDraw(void *userData, int *finished)
{
    return StepAnimPlayback((lvAnimPlayback *)userData, finished);
}

void FreeAnimDraw(void *userData, int) { FreeAnimPlayback((lvAnimPlayback *)userData); }

int QueryAnimDraw(int code, void *argument, void *userData)
{
    auto *p = (lvAnimPlayback *)userData;
    switch (code) {
    case ADQ_LAYERREPLACED:
        // The replacement follows the replaced record in the list: the playback moves on
        // to it instead of stepping a freed layer.
        if (p->layer && p->layer == (lvLayer *)argument) p->layer = NextLayer(p->layer);
        return 0;
    case ADQ_GETLAYER:
        *(lvLayer **)argument = p->layer;
        return 0;
    default:
        return 0;
    }
}

int StartAnimDraw(lvState *L, lvAnimPlayback *p)
{
    lvAsyncDraw *draw;
    if (int code = NewAsyncDraw(ADF_ANIM, StepAnimDraw, nullptr, FreeAnimDraw, QueryAnimDraw, p, &draw)) {
        FreeAnimPlayback(p);
        return code;
    }
    PushObjectId(L, GetObjectIdOf(&draw->header));
    return 1;
}

}  // namespace

void InstallAnimAsyncDraws(void) { SetAnimAsyncStarter(StartAnimDraw); }

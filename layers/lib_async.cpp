// lib_async.cpp - the "async" library: AsyncDrawFrame, CancelAsyncDraw and FinishAsyncDraw
// step and end the draws that transitions, moves and anims hand over with "async";
// ContinueAsyncOperation and CancelAsyncOperation drive the long jobs (file copies,
// transfers, recordings) that other libraries started with "async". The object types 37
// "Async draws" and 61 "Async objects" list them.
//
// The draws are asyncdraw.cpp's, the operations runtime/asyncop.h's; this file reads the
// arguments and hands over.
//
// Depends on: layers/lvasyncdraw.h, runtime/asyncop.h, libs/lib_dos.h (the step hooks).
// Script thread only.
#include "base/lverrors.h"
#include "layers/lvasyncdraw.h"
#include "libs/lib_dos.h"
#include "runtime/asyncop.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"

namespace {

// AsyncDrawFrame(id [, frame]): 1 when the draw has ended, else 0.
int CmdAsyncDrawFrame(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    int hasFrame = GetStackTop(L) >= 2;
    double frame = hasFrame ? CheckNumberArg(L, 2) : 0;
    int ended = 0;
    if (int code = AsyncDrawFrame(L, id, hasFrame, frame, &ended)) return code;
    PushNumber(L, ended);
    return 1;
}

int CmdCancelAsyncDraw(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return CancelAsyncDraw(GetObjectIdArg(L, 1));
}

int CmdFinishAsyncDraw(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return FinishAsyncDraw(GetObjectIdArg(L, 1));
}

// ContinueAsyncOperation(id): the done flag, then whatever the step produced.
int CmdContinueAsyncOperation(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvAsyncOperation *op;
    if (int code = FindAsyncOperation(GetObjectIdArg(L, 1), &op)) return code;
    int done = 0;
    int results = ContinueAsyncOperation(L, op, &done);
    if (results >= 1000) return results;
    PushNumber(L, done ? 1 : 0);
    InsertValue(L, -(results + 1));
    return results + 1;
}

int CmdCancelAsyncOperation(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return CancelAsyncOperation(L, GetObjectIdArg(L, 1));
}

const lvConstantEntry kAsyncConstants[] = {
    {"ASYNCDRAW", nullptr, LV_ASYNCDRAW}, {"ASYNCOBJ", nullptr, LV_ASYNCOBJ},
    {"ATTRTYPE", nullptr, ADRAW_ATTRTYPE}, {"ATTRNUMFRAMES", nullptr, ADRAW_ATTRNUMFRAMES},
    {"ATTRCURFRAME", nullptr, ADRAW_ATTRCURFRAME}, {"ADF_FX", nullptr, ADF_FX},
    {"ADF_MOVEOBJECT", nullptr, ADF_MOVEOBJECT}, {"ADF_ANIM", nullptr, ADF_ANIM},
    {nullptr, nullptr, 0},
};

const lvCommandEntry kAsyncCommands[] = {
    {"AsyncDrawFrame", CmdAsyncDrawFrame},
    {"CancelAsyncDraw", CmdCancelAsyncDraw},
    {"FinishAsyncDraw", CmdFinishAsyncDraw},
    {"ContinueAsyncOperation", CmdContinueAsyncOperation},
    {"CancelAsyncOperation", CmdCancelAsyncOperation},
    {nullptr, nullptr},
};

}  // namespace

const lvConstantEntry *GetAsyncConstants() { return kAsyncConstants; }

int OpenAsyncLibrary(lvState *L)
{
    InstallAsyncStepHooks(L);
    static lvRefOps drawRefs;
    drawRefs = MakeRegistryRefOps(L);
    SetAsyncDrawRefOps(&drawRefs);
    if (int code = RegisterCommandTable(L, kAsyncCommands, "async")) return code;
    if (!FindObjectType(LV_ASYNCDRAW))
        if (int code = RegisterObjectType(LV_ASYNCDRAW, "Async draws", GetAsyncDrawList(), GetAsyncDrawAttribute,
                                          nullptr, 0))
            return code;
    // An operation found by a command is held like any object; one cancelled by a callback
    // of its own step is not refused but goes once that step returns (runtime/asyncop.h).
    if (FindObjectType(LV_ASYNCOBJ)) return 0;
    return RegisterObjectType(LV_ASYNCOBJ, "Async objects", GetAsyncOperationList(), nullptr, nullptr, 0);
}

// Draws are freed with the displays (their producers' layers and pictures go there);
// the operations still pending go here.
void CloseAsyncLibrary(lvState *L, int)
{
    InstallAsyncStepHooks(L);
    FreeAsyncOperations(L);
}

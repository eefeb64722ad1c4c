// async_steps.cpp - what async operations run inside their commands get from the script
// run: the poll between steps and the registry references of their user data. The dos
// library's copy, move and delete are the first operations; the async library (on the
// layers floor) drives the ones the script steps itself.
//
// Depends on: vm/lvvm.h, runtime/cmdsupport.h, runtime/asyncop.h. Script thread only.
#include "libs/lib_dos.h"
#include "runtime/asyncop.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/startup.h"

// Between the steps of an operation that runs inside its command: a stop request (an
// interrupt, End in a callback, a fatal error) ends it within one step; a copy or a save
// stopped by a stop signal finishes first (StopLetsCommandsFinish).
// The runtime adds its event poll (events in, a quit request ends the run).
static int (*runtimeStepPoll)(lvState *, int);

void SetDosStepPoll(int (*poll)(lvState *state, int mode)) { runtimeStepPoll = poll; }

int PollDosRuntimeEvents(lvState *L, int mode) { return runtimeStepPoll ? runtimeStepPoll(L, mode) : 0; }

static int PollBetweenSteps(lvState *L, int mode)
{
    if (gVMRun.stopRequest.load(std::memory_order_relaxed)) return ERR_USERABORT;
    return runtimeStepPoll ? runtimeStepPoll(L, mode) : 0;
}

void InstallAsyncStepHooks(lvState *L)
{
    static lvRefOps refOps;
    static lvAsyncHooks hooks;
    refOps = MakeRegistryRefOps(L);
    hooks.PollEvents = PollBetweenSteps;
    hooks.refOps = &refOps;
    hooks.StopLetsCommandsFinish = StopSignalCame;
    SetAsyncHooks(&hooks);
}

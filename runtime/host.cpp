// host.cpp - the runtime's implementation of the script machine's host services: error
// location and raising by the error mode, message arguments, the last-error reset before
// each command, the script's error handler, the call trace switch and output, and text
// case and collation in the run's encoding. Also the table of the core libraries.
//
// Depends on: vm/lvvm.h, runtime/errors.h, runtime/cmdsupport.h, runtime/encoding.h,
// runtime/libs_core.h.
#include <cstdio>
#include <cstring>

#include "base/lverrors.h"
#include "runtime/error_detail.h"
#include "vm/cmdanswer.h"
#include "vm/errordetail.h"
#include "runtime/cmdsupport.h"
#include "runtime/encoding.h"
#include "runtime/errors.h"
#include "runtime/libs_core.h"
#include "runtime/startup.h"

// ==== Host slots ==================================================================================

// A raise from inside the machine or a command: the location of this raise.
static void HostCollectErrorLocation(lvState *L, int line)
{
    ResetErrorLocation();
    CollectErrorLocation(L, line);
    HoldErrorLocation(L, 0);
}

static void HostSetErrorStringArg(const char *text) { SetErrorStringArg(text); }
static void HostSetErrorNumberArg(int n) { SetErrorNumberArg(n); }
static void HostHandleCommandError(lvState *L, int code) { HandleCommandError(L, code); }

// Set by start-up before the script thread exists and cleared by the script's own
// first command, so the two threads never touch them at once.
static int (*deferredStart)(lvState *L);
static bool (*deferredExempt)(lvCommandFunction command);
static void (*deferredThen)(void);
// The start failed once: it waits for the next command that needs a window, and only
// such a command answers its failure.
static bool deferredFailed;

void DeferUntilCommand(int (*start)(lvState *L), bool (*exempt)(lvCommandFunction command))
{
    deferredStart = start;
    deferredExempt = exempt;
    deferredThen = nullptr;
    deferredFailed = false;
    SetVMHostBeforeCalls(start != nullptr);
}

void CancelDeferredStart() { DeferUntilCommand(nullptr, nullptr); }

bool ChainDeferredStart(void (*then)(void))
{
    if (!deferredStart) return false;
    deferredThen = then;
    return true;
}

bool HasDeferredStart() { return deferredStart != nullptr; }

int RunDeferredStart(lvState *L)
{
    if (!deferredStart) return 0;
    int (*start)(lvState *) = deferredStart;
    bool (*exempt)(lvCommandFunction) = deferredExempt;
    void (*then)(void) = deferredThen;
    CancelDeferredStart();
    int err = start(L);
    if (then) then();
    if (err == ERR_WINDOW) {
        // Tried again by the next command that needs a window (which answers the error
        // again), never by the others.
        DeferUntilCommand(start, exempt);
        deferredFailed = true;
    }
    return err;
}

static char windowFailure[256];

void NoteWindowFailure(const char *reason)
{
    std::snprintf(windowFailure, sizeof windowFailure, "%s", reason ? reason : "");
}

const char *GetWindowFailure(void) { return windowFailure; }

void AnswerUnopenedWindow(void)
{
    lvState *L = GetMainVMState();
    if (!CanAnswerRunningCommand(L)) return;
    if (windowFailure[0]) SetErrorDetail(ERR_WINDOW, windowFailure);
    AnswerCommandError(L, ERR_WINDOW);
}

// The deferred start runs before the first command that may reach a display. When it
// fails, the command is not run and answers the error, which takes the error mode's road
// (recorded only, the script's handler, or the end of the run with the command's line);
// but a window that cannot open is only the error of a command that needs a window
// (IsWindowCommand): any other runs as it would without it.
static int HostBeforeCommand(lvState *L, lvCommandFunction f)
{
    int err = 0;
    if (deferredStart) {
        if (deferredFailed ? IsWindowCommand(f) : !(deferredExempt && deferredExempt(f))) {
            err = RunDeferredStart(L);
            if (err == ERR_WINDOW && !IsWindowCommand(f)) err = 0;
            if (err == ERR_WINDOW && windowFailure[0]) SetErrorDetail(ERR_WINDOW, windowFailure);
        }
    }
    if (f != GetLastErrorCommand) GetErrorState()->lastError = 0;
    return err;
}

static int HostCanRunErrorHandler(lvState *L) { return CanRunErrorHandler(L) ? 1 : 0; }
static int HostRunErrorHandler(lvState *L, int code) { return CallErrorHandler(L, code); }
static void HostPrintOutput(const char *text) { PrintOutput(text); }

static int HostTraceCalls()
{
    const lvStartupSwitches *d = GetStartupSwitches();
    return d->debugOutput && !d->noDebug;
}

static void HostLowerStrInPlace(char *text) { LowerStrInPlace(text); }

static int HostCollateStrings(const char *a, size_t la, const char *b, size_t lb)
{
    // The collation reads NUL-terminated texts (the machine's strings are); texts with
    // embedded NULs compare by the part before it and then bytewise.
    int r = CollateStrings(a, b, 1);
    if (r != 0) return r;
    r = std::memcmp(a, b, la < lb ? la : lb);
    if (r != 0) return r;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

void InstallRuntimeHost()
{
    // The machine reads the last error and the trace switches where they live, rather than
    // calling the two slots before each command (the slots stay for GetVMHost's callers).
    static lvVMHost host = {
        HostCollectErrorLocation, HostSetErrorStringArg, HostSetErrorNumberArg, HostHandleCommandError,
        HostBeforeCommand,        HostCanRunErrorHandler, HostRunErrorHandler,  HostPrintOutput,
        HostTraceCalls,           HostLowerStrInPlace,    HostCollateStrings,
        nullptr,                  nullptr,                nullptr,              nullptr,
    };
    host.lastErrorWord = &GetErrorState()->lastError;
    host.keepsLastError = GetLastErrorCommand;
    host.traceWord = &GetStartupSwitches()->debugOutput;
    host.traceMuteWord = &GetStartupSwitches()->noDebug;
    SetVMHost(&host);
    SetVMErrorDetailHook(SetMachineErrorDetail);
}

// ==== Core libraries =================================================================================

const lvLibraryEntry lvCoreLibraries[] = {
    {"amiga", OpenAmigaLibrary, nullptr},
    {"compress", OpenCompressLibrary, nullptr},
    {"error", OpenErrorLibrary, GetErrorConstants},
    {"mobile", OpenMobileLibrary, nullptr},
    {"object", OpenObjectLibrary, GetObjectConstants},
    {"base", OpenBaseLibrary, GetBaseConstants},
    {nullptr, nullptr, nullptr},
};

int OpenCoreLibraries(lvState *L)
{
    for (const lvLibraryEntry *library = lvCoreLibraries; library->name; library++) {
        if (library->constants) DeferConstants(L, library->constants, nullptr);
        int code = library->open(L);
        if (code != 0) return code;
    }
    return 0;
}

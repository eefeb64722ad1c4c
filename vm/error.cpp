// error.cpp - raising and throwing error codes, protected runs, the run-wide
// record and the host services with their plain defaults.
//
// Depends on: lvobject.h. Errors travel as lvVMError (a code) thrown by C++;
// the innermost RunProtected catches them. Without a trap the panic function
// runs and the process ends with exit code 1.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <pthread.h>

#include "vm/lvobject.h"
#include "vm/cmdanswer.h"
#include "vm/errordetail.h"

// Holds the state of the script run and brings an error from where it is found to the run that
// traps it. RaiseError first has the host collect the location, then ThrowError marks the waiting
// lvErrorJump and throws, and RunProtected turns the exception into a status code.
// AnswerCommandError throws a separate type for a running command instead. Reports and other
// services go through gVMHostActive, which holds plain defaults until SetVMHost lays a host's own
// slots over them.
lvVMRun gVMRun;

void ResetVMRun()
{
    gVMRun.currentState = nullptr;
    gVMRun.errorInProgress = 0;
    gVMRun.protectedNesting = 0;
    gVMRun.gosubDepth = 0;
    gVMRun.jumpRequestOffset = 0;
    gVMRun.currentCallIndex = 0;
    // The stop flag and its attention bit go down together: the mask below covers each bit but the
    // trace one.
    gVMRun.stopRequest.store(0);
    ChangeAttention(~LV_ATTN_TRACE, false);  // tracing states outlive a run
    gVMRun.labelOwner = nullptr;
    gVMRun.errorLine = 0;
    gVMRun.errorFile[0] = 0;
    gVMRun.errorCommand[0] = 0;
    gVMRun.errorStringArg[0] = 0;
    gVMRun.errorNumberArg = 0;
    gVMRun.lastError = 0;
}

void RequestScriptStop(int on)
{
    // Relaxed order makes the flag itself atomic but orders no other memory, so no other data may
    // be handed over through it.
    gVMRun.stopRequest.store(on ? 1 : 0, std::memory_order_relaxed);
    ChangeAttention(LV_ATTN_STOP, on != 0);
}

// ==== Host services: defaults ==============================================================

static void CopyText(char *dst, size_t cap, const char *src)
{
    // Cuts to cap - 1 bytes and always terminates: with cap 8, a text of 10 bytes keeps 7. A cap
    // of 0 would wrap around, so it must be at least 1.
    size_t n = std::strlen(src);
    if (n >= cap) n = cap - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// A line of -1 means unknown, as RaiseError passes for a native function; it stays -1 if no script
// function is found.
static void DefaultCollectErrorLocation(lvState *L, int line)
{
    // The nearest script function below gives file and line of a native error.
    gVMRun.errorFile[0] = 0;
    gVMRun.errorCommand[0] = 0;
    lvDebugInfo ar;
    if (L->ci->state & LV_CI_C) {
        if (GetStackLevel(L, 0, &ar) && GetDebugInfo(L, "n", &ar) && ar.name)
            CopyText(gVMRun.errorCommand, sizeof gVMRun.errorCommand, ar.name);
    }
    for (lvCallRecord *ci = L->ci; ci > L->baseCi; ci--) {
        if (ci->state & LV_CI_C) continue;
        // The function lies in the stack slot just below its frame's base.
        lvClosure *cl = ClValue(StackAt(L, ci->base - 1));
        if (cl->p->source) CopyText(gVMRun.errorFile, sizeof gVMRun.errorFile, cl->p->source->Data());
        if (line == -1) line = GetCurrentLine(L, ci);
        break;
    }
    gVMRun.errorLine = line;
}

static void DefaultSetErrorStringArg(const char *text) { CopyText(gVMRun.errorStringArg, sizeof gVMRun.errorStringArg, text); }
static void DefaultSetErrorNumberArg(int n) { gVMRun.errorNumberArg = n; }
static void DefaultHandleCommandError(lvState *L, int code)
{
    // Stored before the raise, which does not return here.
    gVMRun.lastError = code;
    RaiseError(L, code);
}
static int DefaultBeforeCommand(lvState *, lvCommandFunction)
{
    gVMRun.lastError = 0;
    return 0;
}
static int DefaultCanRunErrorHandler(lvState *) { return 0; }
static int DefaultRunErrorHandler(lvState *, int code) { return code; }
static void DefaultPrintOutput(const char *text) { std::fputs(text, stdout); }
static int DefaultTraceCalls() { return 0; }
static void DefaultLowerStrInPlace(char *text)
{
    for (; *text; text++)
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text + 32);
}
// Compares bytes by given lengths, so embedded zeros count. If one text begins the other, the
// shorter sorts first: "ab" against "abc" is equal over 2 bytes, then gives -1.
static int DefaultCollateStrings(const char *a, size_t la, const char *b, size_t lb)
{
    size_t n = la < lb ? la : lb;
    int r = std::memcmp(a, b, n);
    if (r != 0) return r;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

// A constant zero to point at, so the trace words can be read without a null test.
static const int kNoTrace = 0;
static const lvVMHost kDefaultHost = {
    DefaultCollectErrorLocation, DefaultSetErrorStringArg, DefaultSetErrorNumberArg, DefaultHandleCommandError,
    DefaultBeforeCommand, DefaultCanRunErrorHandler, DefaultRunErrorHandler, DefaultPrintOutput,
    DefaultTraceCalls, DefaultLowerStrInPlace, DefaultCollateStrings,
    &gVMRun.lastError, nullptr, &kNoTrace, &kNoTrace,
};
lvVMHost gVMHostActive = kDefaultHost;
unsigned gVMHostCalls = 0;

// The host gave BeforeCommand without its word: the slot is called at every command.
static bool hostSlotOnly = false;

// Switching off has no effect while hostSlotOnly is set, since that host has no other way to learn
// of a command.
void SetVMHostBeforeCalls(int on)
{
    if (on || hostSlotOnly) gVMHostCalls |= LV_HOSTCALL_BEFORE;
    else gVMHostCalls &= ~static_cast<unsigned>(LV_HOSTCALL_BEFORE);
}

void SetVMHost(const lvVMHost *host)
{
    // Starting again from the defaults leaves nothing of an earlier host. Slots are copied, but
    // the words stay the host's own memory and must outlive their use here.
    gVMHostActive = kDefaultHost;
    gVMHostCalls = 0;
    hostSlotOnly = false;
    if (!host) return;
    // The words stand for the slots: a host's own slot without its word is called each time.
    if (host->lastErrorWord) {
        gVMHostActive.lastErrorWord = host->lastErrorWord;
        // Taken only along with its word; given alone it is ignored.
        gVMHostActive.keepsLastError = host->keepsLastError;
    } else if (host->BeforeCommand) {
        gVMHostCalls |= LV_HOSTCALL_BEFORE;
        hostSlotOnly = true;
    }
    if (host->traceWord) {
        gVMHostActive.traceWord = host->traceWord;
        if (host->traceMuteWord) gVMHostActive.traceMuteWord = host->traceMuteWord;
    } else if (host->TraceCalls) {
        gVMHostCalls |= LV_HOSTCALL_TRACE;
    }
#define LV_TAKE(slot) \
    if (host->slot) gVMHostActive.slot = host->slot
    LV_TAKE(CollectErrorLocation);
    LV_TAKE(SetErrorStringArg);
    LV_TAKE(SetErrorNumberArg);
    LV_TAKE(HandleCommandError);
    LV_TAKE(BeforeCommand);
    LV_TAKE(CanRunErrorHandler);
    LV_TAKE(RunErrorHandler);
    LV_TAKE(PrintOutput);
    LV_TAKE(TraceCalls);
    LV_TAKE(LowerStrInPlace);
    LV_TAKE(CollateStrings);
#undef LV_TAKE
}

const lvVMHost *GetVMHost() { return &gVMHostActive; }

void SetErrorString(const char *text) { gVMHostActive.SetErrorStringArg(text); }

static void (*gErrorDetailHook)(int code, const char *text);

void SetVMErrorDetailHook(void (*hook)(int code, const char *text)) { gErrorDetailHook = hook; }

void SetVMErrorDetail(int code, const char *text)
{
    if (gErrorDetailHook) gErrorDetailHook(code, text);
}

// ==== Raising and throwing ====================================================================

void ThrowError(lvState *L, int code)
{
    // Stays 1 after RunProtected has caught the error; ResetVMRun puts it back to 0.
    gVMRun.errorInProgress = 1;
    if (L->errorJump) {
        L->errorJump->status = code;
        throw lvVMError{code};
    }
    // Raised on a state that runs nothing (a suspended coroutine a command works on):
    // the innermost protected run in progress, on whatever state, takes the error.
    lvState *running = gVMRun.currentState;
    if (running && running->errorJump) {
        running->errorJump->status = code;
        throw lvVMError{code};
    }
    // Reached with no trap on either state; should the panic function return, the process still
    // ends.
    if (L->G && L->G->panic) L->G->panic(L);
    std::exit(1);
}


// The location is collected before the throw, while the call records still show where the error
// arose.
void RaiseError(lvState *L, int code)
{
    int line = -1;
    if (!(L->ci->state & LV_CI_C)) line = GetCurrentLine(L, L->ci);
    gVMHostActive.CollectErrorLocation(L, line);
    ThrowError(L, code);
}

void AnswerCommandError(lvState *L, int code)
{
    // Nothing to unwind into: the machine's own failure path.
    if (!L->errorJump && !(gVMRun.currentState && gVMRun.currentState->errorJump)) RaiseError(L, code);
    throw lvCommandAnswer{{code}};
}

// True only on the thread owning the state, with a native function on top of the running state and
// a trap to unwind to. L may be a suspended coroutine, so the call record is read from the running
// state.
bool CanAnswerRunningCommand(lvState *L)
{
    if (!L || L->G->ownerThread != static_cast<uint64_t>(pthread_self())) return false;
    lvState *running = gVMRun.currentState ? gVMRun.currentState : L;
    if (!running->ci || !(running->ci->state & LV_CI_C)) return false;
    return L->errorJump || running->errorJump;
}

void RaiseNameError(lvState *L, const lvValue *slot, int code, const char *suffix)
{
    const char *name = nullptr;
    char buf[1024];
    if (slot >= L->base && slot < L->top && !(L->ci->state & LV_CI_C))
        GetVariableName(L, L->ci, static_cast<int>(slot - L->base), &name);
    if (!name) name = "??";
    std::snprintf(buf, sizeof buf, "%s%s", name, suffix);
    gVMHostActive.SetErrorStringArg(buf);
    RaiseError(L, code);
}

int RunProtected(lvState *L, lvProtectedFunction f, void *data)
{
    // The record lives in this C++ frame and links to the previous one, so nested runs on a state
    // form a chain with the innermost first.
    lvErrorJump lj;
    lj.status = 0;
    lj.previous = L->errorJump;
    L->errorJump = &lj;
    lvState *saved = gVMRun.currentState;
    gVMRun.currentState = L;
    try {
        f(L, data);
    } catch (const lvVMError &e) {
        lj.status = e.code;
    } catch (const std::bad_alloc &) {
        // Caught ahead of std::exception, its base class, which would otherwise turn it into
        // ERR_INTERNAL.
        lj.status = ERR_MEM;
    } catch (const std::exception &) {
        lj.status = ERR_INTERNAL;
    }
    // Reached after a normal return and after a caught error alike. Only these two fields are
    // restored; L's call records and stack are left to the caller.
    gVMRun.currentState = saved;
    L->errorJump = lj.previous;
    return lj.status;
}

// interp.cpp - the interpreter loop, script and native calls under the
// command convention, Gosub jumps and returns. The run forms it dispatches on are
// chosen at load time by forms.cpp.
//
// Depends on: lvobject.h, valueops.cpp, table.cpp. Hot path: one switch,
// operands decoded once, numbers and plain tables handled inline; anything
// that may call or allocate reloads `base` afterwards (the stack may move).
#include <climits>
#include <cmath>
#include <emmintrin.h>
#include <exception>
#include <new>
#include <type_traits>

#include "vm/lvobject.h"
#include "vm/cmdanswer.h"
#include "vm/errordetail.h"
#include "vm/cmdholds.h"

// ==== Calls =====================================================================================

// A value that is not a function is called through its __call tag method.
static lvValue *TryCallTagMethod(lvState *L, lvValue *func)
{
    const lvValue *tm = GetTagMethodOf(L, func, TM_CALL);
    if (tm->tt != LV_TFUNCTION) RaiseNameError(L, func, ERR_FUNCDECLA, "()");
    lvValue tmv = *tm;
    ptrdiff_t funcr = func - L->stack;
    CheckStack(L, 1);
    func = L->stack + funcr;
    for (lvValue *p = L->top; p > func; p--) p[0] = p[-1];
    L->top++;
    *func = tmv;
    return func;
}

// Packs the arguments beyond the fixed ones into a table at keys 0..n-1 with "n".
static void AdjustVarargs(lvState *L, int nfixargs, ptrdiff_t baseIdx)
{
    int actual = static_cast<int>(L->top - (L->stack + baseIdx));
    if (actual < nfixargs) {
        CheckStack(L, nfixargs - actual);
        for (; actual < nfixargs; ++actual) SetNil(L->top++);
    }
    actual -= nfixargs;
    lvTable *htab = NewTableObject(L, actual, 1);
    for (int i = 0; i < actual; i++) *TableSetInt(L, htab, i) = L->top[-actual + i];
    lvValue nk;
    SetString(&nk, L->G->nName);
    SetNumber(TableSet(L, htab, &nk), actual);
    L->top -= actual;
    CheckStack(L, 1);
    SetTable(L->top, htab);
    L->top++;
}

// Enters a script function: its call record, its frame of nil registers.
static inline __attribute__((always_inline)) void EnterScriptFunction(lvState *L, ptrdiff_t funcr, lvClosure *cl)
{
    lvPrototype *p = cl->p;
    if (p->is_vararg) AdjustVarargs(L, p->numparams, funcr + 1);
    CheckStack(L, p->maxstacksize);
    lvCallRecord *ci = NextCallRecord(L);
    L->base = L->stack + funcr + 1;
    ci->base = static_cast<int>(funcr + 1);
    ci->top = ci->base + p->maxstacksize;
    ci->savedpc = p->code;
    ci->tracepc = nullptr;
    ci->tailcalls = 0;
    ci->k = p->k;
    ci->code = p->code;
    ci->state = LV_CI_SAVEDPC;
    lvValue *top = L->stack + ci->top;
    lvValue *t = L->top;
    while (t < top) SetNil(t++);
    L->top = top;
}

// A command is native code: an exception other than the machine's own must not pass the
// command boundary, where it would skip the error mode, the handler and the location.
// Whatever the command marked as in use stays held until it returns or throws (vm/cmdholds.h).
static inline __attribute__((always_inline)) int CallNativeGuarded(lvState *L, lvCommandFunction f)
{
    lvCommandHoldFrame holds;
    try {
        return f(L);
    } catch (const lvCommandAnswer &answer) {
        return answer.code;
    } catch (const lvVMError &) {
        throw;
    } catch (const std::bad_alloc &) {
        return ERR_MEM;
    } catch (const std::exception &) {
        return ERR_INTERNAL;
    }
}

static lvValue *NativeAnswer(lvState *L, int r, int *codeOut, int catching);

// The host's call trace switch and its work before a command: read from its words, or asked
// of the slots it gave without them (gVMHostCalls).
static inline __attribute__((always_inline)) bool CallTraceOn()
{
    const lvVMHost &host = gVMHostActive;
    if (__builtin_expect(gVMHostCalls & LV_HOSTCALL_TRACE, 0)) return host.TraceCalls() != 0;
    // The trace is off in a normal run: the mute word is read only when it is on.
    return __builtin_expect(*host.traceWord != 0, 0) && *host.traceMuteWord == 0;
}

static inline __attribute__((always_inline)) int BeforeCommand(lvState *L, lvCommandFunction f)
{
    const lvVMHost &host = gVMHostActive;
    if (__builtin_expect(gVMHostCalls & LV_HOSTCALL_BEFORE, 0)) return host.BeforeCommand(L, f);
    if (f != host.keepsLastError) *host.lastErrorWord = 0;
    return 0;
}

lvValue *PrepareCall(lvState *L, lvValue *func, int *codeOut, int catching)
{
    if (func->tt != LV_TFUNCTION) func = TryCallTagMethod(L, func);
    ptrdiff_t funcr = func - L->stack;
    lvClosure *cl = ClValue(func);
    if (!cl->isC) {
        EnterScriptFunction(L, funcr, cl);
        return nullptr;
    }
    CheckStack(L, LV_MINSTACK);
    lvCallRecord *ci = NextCallRecord(L);
    L->base = L->stack + funcr + 1;
    ci->base = static_cast<int>(funcr + 1);
    ci->top = StackIndex(L, L->top) + LV_MINSTACK;
    ci->state = LV_CI_C;
    if (L->hookmask & LV_MASKCALL) CallHook(L, LV_HOOKCALL, -1);
    if (CallTraceOn() && !gVMRun.stopRequest.load(std::memory_order_relaxed)) CallTrace(L, L->base - 1);
    int refused = BeforeCommand(L, cl->f);
    return NativeAnswer(L, refused ? refused : CallNativeGuarded(L, cl->f), codeOut, catching);
}

// What a command answered (r), sorted as the call's caller takes it: the first result (above
// the top for a yield, a jump answer for a jump request), the error code in *codeOut.
static lvValue *NativeAnswer(lvState *L, int r, int *codeOut, int catching)
{
    const lvVMHost *host = &gVMHostActive;
    bool counted = r == LV_COUNTEDRESULTS;
    if (counted) {
        r = L->countedResults;
        L->countedResults = 0;
        if (r < 0 || r > L->top - L->base) {  // more than it pushed
            r = ERR_INTERNAL;
            counted = false;
        }
    }
    if (!counted && (r > 999 || r < -3)) {
        if (r == ERR_ABORT) return L->top;
        if (catching) {
            CheckStack(L, 1);
            SetNumber(L->top++, r);
            return L->top - 1;
        }
        if (r != ERR_YIELD && r != ERR_USERABORT && host->CanRunErrorHandler(L)) r = host->RunErrorHandler(L, r);
        if (r != 0) *codeOut = r;
        return L->top;
    }
    if (!counted && r == LV_YIELD) return L->top + 1;
    if (!counted && (r == LV_JUMPREQUEST || r == LV_JUMPREQUEST_AGAIN)) return reinterpret_cast<lvValue *>(static_cast<intptr_t>(r));
    if (catching) {
        CheckStack(L, 1);
        for (lvValue *p = L->top; p > L->top - r; p--) p[0] = p[-1];
        SetNumber(L->top - r, 0);
        L->top++;
        r++;
    }
    return L->top - r;
}

int CountedResults(lvState *L, int count)
{
    L->countedResults = count;
    return LV_COUNTEDRESULTS;
}

// Pops the call record and moves up to `wanted` results to the function's slot.
static inline __attribute__((always_inline)) void MoveResults(lvState *L, int wanted, lvValue *firstResult)
{
    lvValue *res = L->base - 1;
    L->ci--;
    L->base = L->stack + L->ci->base;
    while (wanted != 0 && firstResult < L->top) {
        CopyValue(res++, firstResult++);
        wanted--;
    }
    while (wanted-- > 0) SetNil(res++);
    L->top = res;
}

void FinishCall(lvState *L, int wanted, lvValue *firstResult)
{
    if (!firstResult) firstResult = L->top;
    if (L->hookmask & LV_MASKRET) {
        ptrdiff_t fr = firstResult - L->stack;
        CallHook(L, LV_HOOKRET, -1);
        if (!(L->ci->state & LV_CI_C)) {
            int lost = L->ci->tailcalls;
            while (lost-- > 0) CallHook(L, LV_HOOKTAILRET, -1);
        }
        firstResult = L->stack + fr;
    }
    MoveResults(L, wanted, firstResult);
}

// FinishCall without the return hook's test on the common path.
static inline __attribute__((always_inline)) void FinishCallFast(lvState *L, int wanted, lvValue *firstResult)
{
    if (__builtin_expect(L->hookmask & LV_MASKRET, 0)) FinishCall(L, wanted, firstResult);
    else MoveResults(L, wanted, firstResult);
}

// commandErrors: a code the called command answers takes the road of a call instruction
// (the host's HandleCommandError while the command's level still names it; a yield code is
// thrown once the call is finished). Otherwise the code is only returned.
static int CallValueFrom(lvState *L, lvValue *func, int nresults, bool commandErrors)
{
    if (++L->nCcalls >= LV_MAXCCALLS) {
        if (L->nCcalls == LV_MAXCCALLS) RaiseError(L, ERR_STACK);
        else if (L->nCcalls >= LV_MAXCCALLS + (LV_MAXCCALLS >> 3)) ThrowError(L, ERR_STACK);
    }
    int code = 0;
    lvValue *first = PrepareCall(L, func, &code, 0);
    if (IsJumpAnswer(first)) first = L->top;  // jump requests mean nothing here
    else if (!first) first = ExecuteBytecode(L);
    else if (commandErrors && code != 0 && code != ERR_YIELD) gVMHostActive.HandleCommandError(L, code);
    FinishCall(L, nresults, first);
    L->nCcalls--;
    if (commandErrors && code == ERR_YIELD) ThrowError(L, ERR_YIELD);
    CheckCollection(L);
    return code;
}

int CallValue(lvState *L, lvValue *func, int nresults) { return CallValueFrom(L, func, nresults, false); }

// ==== Run-time checks ==========================================================================

int ArraySizeHint(int b)
{
    // (B mod 8) * 2^(B div 8) reaches 7 * 2^63: clamp to the table limit instead of overflowing.
    int shift = b >> 3;
    int64_t asize = shift >= 40 ? (int64_t(1) << 40) : (int64_t(b & 7) << shift);
    return asize > (1 << 24) ? (1 << 24) : static_cast<int>(asize);
}

int HashSizeHint(int c) { return c > 24 ? 24 : c; }

[[noreturn]] static void RaiseFieldError(lvState *L, const lvValue *key)
{
    char buf[1024];
    switch (key->tt) {
    case LV_TSTRING: std::snprintf(buf, sizeof buf, "\"%s\"", StrValue(key)->Data()); break;
    case LV_TNUMBER: std::snprintf(buf, sizeof buf, "%g", key->v.n); break;
    case LV_TNIL: std::snprintf(buf, sizeof buf, "nil"); break;
    default: std::snprintf(buf, sizeof buf, "(%s)", GetTypeName(L, key->tt)); break;
    }
    SetErrorString(buf);
    RaiseError(L, ERR_FIELDINIT);
}

// For-loop operands: nil counts as 0 and numeric strings as their number, in place.
static void ForLoopOperand(lvState *L, lvValue *o)
{
    if (o->tt == LV_TNUMBER) return;
    double n;
    if (o->tt == LV_TNIL) SetNumber(o, 0);
    else if (o->tt == LV_TSTRING && StringToNumber(StrValue(o)->Data(), StrValue(o)->len, &n)) SetNumber(o, n);
    else RaiseError(L, ERR_VALUEEXPECTED);
}

// The three for-loop registers when one is not a number: the index must be one.
static __attribute__((noinline)) void ForLoopOperands(lvState *L, lvValue *ra)
{
    if (ra->tt != LV_TNUMBER) RaiseError(L, ERR_VALUEEXPECTED);
    ForLoopOperand(L, ra + 1);
    ForLoopOperand(L, ra + 2);
}

static void PushGosub(lvState *L, const lvPrototype *p, int index)
{
    if (gVMRun.gosubDepth >= LV_GOSUBSTACK_SIZE) RaiseError(L, ERR_INTERNAL);
    gVMRun.gosubStack[gVMRun.gosubDepth].proto = p;
    gVMRun.gosubStack[gVMRun.gosubDepth].index = index;
    gVMRun.gosubDepth++;
}

// ==== The loop ===================================================================================

// Integer division and remainder of two numbers inline: both operands whole and within
// +-2^53, the divisor not zero. Anything else (and -2^63 / -1) goes through ArithNumbers.
static inline __attribute__((always_inline)) bool SmallInteger(double d, int64_t *out)
{
    if (!(d >= -9007199254740992.0 && d <= 9007199254740992.0)) return false;
    int64_t v = static_cast<int64_t>(d);
    *out = v;
    return static_cast<double>(v) == d;
}

static inline __attribute__((always_inline)) double IntDivide(lvState *L, double a, double b, int event)
{
    int64_t x, y;
    if (SmallInteger(a, &x) && SmallInteger(b, &y) && y != 0)
        return static_cast<double>(event == TM_MOD ? x % y : x / y);
    return ArithNumbers(L, a, b, event);
}

// Bitwise operands: the low 32 bits of a number's integer value (whole numbers within
// +-2^53 inline, others through ArithNumbers' conversion).
static inline __attribute__((always_inline)) bool Bits32(double d, uint32_t *out)
{
    int64_t v;
    if (!SmallInteger(d, &v)) return false;
    *out = static_cast<uint32_t>(static_cast<uint64_t>(v));
    return true;
}

static inline __attribute__((always_inline)) double BitOp(lvState *L, double a, double b, int event)
{
    uint32_t x, y;
    if (!Bits32(a, &x) || !Bits32(b, &y)) return ArithNumbers(L, a, b, event);
    switch (event) {
    case TM_LSH: return static_cast<double>(static_cast<uint32_t>(x << (y & 31)));
    case TM_RSH: return static_cast<double>(x >> (y & 31));
    case TM_OR: return static_cast<double>(x | y);
    case TM_AND: return static_cast<double>(x & y);
    default: return static_cast<double>(x ^ y);
    }
}

// Table lookup with the array part and string keys handled inline. A number key is truncated
// first (the instruction's answer for NaN and numbers past the int range is INT_MIN, as
// far from the array as 0): one unsigned compare then places it, where two floating
// compares and a conversion of the array size stood before.
static inline __attribute__((always_inline)) const lvValue *FastGet(lvTable *h, const lvValue *key)
{
    if (key->tt == LV_TNUMBER) {
        __m128d d = _mm_load_sd(&key->v.n);
        int k = _mm_cvttsd_si32(d);
        if (static_cast<unsigned>(k) - 1u < static_cast<unsigned>(h->sizearray) &&
            static_cast<double>(k) == _mm_cvtsd_f64(d))
            return &h->array[k - 1];
    } else if (key->tt == LV_TSTRING) {
        return TableGetString(h, StrValue(key));
    }
    return TableGet(h, key);
}

// The rounds of a numeric for loop whose body is one add, sub or mul that writes its own
// first operand (kFormForLoopAcc), run with the index and the result in machine registers: a
// round through the registers' memory waits on a store and its reload on both chains. Each
// round first takes the loop's step and test, as OpForLoop does, then looks at the
// attention word before the body: set, the rounds stop there (answering true) and the
// interpreter runs the body, so a hook or a stop request sees every instruction as it
// would without this form.
enum { kLoopOperandFixed, kLoopOperandIndex, kLoopOperandResult };

template <int OPERATION, int OPERAND, bool UP>
static inline __attribute__((always_inline)) bool AccumulatingRounds(double *indexSlot, double *resultSlot,
                                                                    double limit, double step, double fixed)
{
    double index = *indexSlot, result = *resultSlot;
    bool stopped = false;
    for (;;) {
        double next = index + step;
        if (UP ? !(next <= limit) : !(next >= limit)) break;
        index = next;
        if (__builtin_expect(gVMRun.attention.load(std::memory_order_relaxed) != 0, 0)) {
            stopped = true;
            break;
        }
        double c = OPERAND == kLoopOperandIndex ? index : OPERAND == kLoopOperandResult ? result : fixed;
        result = OPERATION == 0 ? result + c : OPERATION == 1 ? result - c : result * c;
    }
    *indexSlot = index;
    *resultSlot = result;
    return stopped;
}

template <int OPERATION, int OPERAND>
static bool AccumulatingRoundsOf(double *indexSlot, double *resultSlot, double limit, double step, double fixed)
{
    // The step's sign is tested as OpForLoop tests it: a NaN step counts down.
    if (step > 0) return AccumulatingRounds<OPERATION, OPERAND, true>(indexSlot, resultSlot, limit, step, fixed);
    return AccumulatingRounds<OPERATION, OPERAND, false>(indexSlot, resultSlot, limit, step, fixed);
}

// operation: 0 add, 1 sub, 2 mul; operand: what the body's C is.
static bool RunAccumulatingLoop(int operation, int operand, double *indexSlot, double *resultSlot, double limit,
                                double step, double fixed)
{
    using Rounds = bool (*)(double *, double *, double, double, double);
    static const Rounds kRounds[3][3] = {
        {AccumulatingRoundsOf<0, 0>, AccumulatingRoundsOf<0, 1>, AccumulatingRoundsOf<0, 2>},
        {AccumulatingRoundsOf<1, 0>, AccumulatingRoundsOf<1, 1>, AccumulatingRoundsOf<1, 2>},
        {AccumulatingRoundsOf<2, 0>, AccumulatingRoundsOf<2, 1>, AccumulatingRoundsOf<2, 2>},
    };
    return kRounds[operation][operand](indexSlot, resultSlot, limit, step, fixed);
}

// Operands are decoded straight to byte offsets: a field's shift and the value's size fold
// into one shift and one mask, so a register costs a shift, a mask and an add.
static_assert(sizeof(lvValue) == 16, "operand offsets scale by 16");
#define OFFA(i) (((i) >> 20) & 0xFF0u)
#define OFFB(i) (((i) >> 11) & 0x1FF0u)
#define OFFC(i) (((i) >> 2) & 0x1FF0u)
template <class T>
static inline __attribute__((always_inline)) T *ByteStep(T *p, ptrdiff_t off)
{
    using Byte = std::conditional_t<std::is_const_v<T>, const char, char>;
    return reinterpret_cast<T *>(reinterpret_cast<Byte *>(p) + off);
}
#define AT(p, off) ByteStep(p, static_cast<ptrdiff_t>(off))
#define RA(i) AT(base, OFFA(i))
#define RB(i) AT(base, OFFB(i))
// A constant operand (field >= LV_MAXSTACK) as a byte offset into k.
#define KOFF(off) (static_cast<ptrdiff_t>(off) - LV_MAXSTACK * 16)
#define RKB(i) (OFFB(i) >= LV_MAXSTACK * 16u ? AT(k, KOFF(OFFB(i))) : AT(base, OFFB(i)))
#define RKC(i) (OFFC(i) >= LV_MAXSTACK * 16u ? AT(k, KOFF(OFFC(i))) : AT(base, OFFC(i)))
// A jump's offset field is decoded to bytes the same way.
#define JUMPBY(pc, field, shift, mask, bias) \
    (REFRESH(), pc = AT(pc, static_cast<ptrdiff_t>(((field) >> (shift)) & (mask)) - ptrdiff_t(bias) * 4))
#define DOJUMP(pc, j) JUMPBY(pc, j, 4, 0x3FFFFFCu, LV_JMP_BIAS)
// Past the jump at pc, by the jump's distance.
#define DOJUMPNEXT(pc) JUMPBY(pc, *pc, 4, 0x3FFFFFCu, LV_JMP_BIAS - 1)
#define DOSBX(pc, i) JUMPBY(pc, i, 4, 0xFFFFCu, LV_MAXARG_SBX)
// The record's saved pc is what error locations, debug information and hooks read:
// it is stored before anything that may raise, call or collect, so pc stays in a register.
#define SAVEPC() (L->ci->savedpc = pc)
// The running closure sits below its frame; read there, it needs no register of its own.
#define CL() ClValue(base - 1)
#define PROTECT(x)      \
    {                   \
        SAVEPC();       \
        x;              \
        base = L->base; \
        REFRESH();      \
    }

// The interpreter dispatches through gVMDispatch: its own handler table while the
// attention word is clear, a table that sends every opcode to the slow path while any bit
// is set. The instruction then needs no test of its own; the tables are handed out by
// ExecuteBytecode(nullptr), which runs before main.
static const void *const *gFastDispatch;
static const void *const *gSlowDispatch;
static std::atomic<const void *const *> gVMDispatch;
[[maybe_unused]] static const bool kDispatchReady = (ExecuteBytecode(nullptr), true);

void ChangeAttention(unsigned bits, bool on)
{
    if (on) gVMRun.attention.fetch_or(bits);
    else gVMRun.attention.fetch_and(~bits);
    if (!gFastDispatch) ExecuteBytecode(nullptr);
    // Another thread may change the word between this one's change and its store: the
    // store is made again until the word read after it is the one it was chosen for, so
    // the last store of all matches the word's last value.
    unsigned seen;
    do {
        seen = gVMRun.attention.load();
        gVMDispatch.store(seen ? gSlowDispatch : gFastDispatch);
    } while (gVMRun.attention.load() != seen);
}

lvValue *ExecuteBytecode(lvState *L)
{
    const lvValue *k;
    lvValue *base;
    const uint32_t *pc;
    // The dispatch table in use, kept in a register: read again from gVMDispatch wherever
    // the attention word may have changed since (after anything that calls out, at every
    // jump, call and return), so a change made by this thread is seen at its next
    // instruction and one made by another thread within a loop's round or a call.
    const void *const *disp;
#define REFRESH() (disp = gVMDispatch.load(std::memory_order_relaxed))
    // The sealed loop whose registers were last found numbers (the address just past its
    // instruction, plus one when its step goes down), or none: every plain jump drops it, and
    // a sealed loop is reached from outside its body by nothing else, so a loop that finds
    // itself here has gone round from its own body (which writes none of its registers)
    // since they were tested, and its step's sign is the one recorded.
    uintptr_t sealedLoop = 0;
    if (__builtin_expect(!L, 0)) goto publish;
callentry:
    if (L->hookmask & LV_MASKCALL) {
        L->ci->state |= LV_CI_HASFRAME;
        CallHook(L, LV_HOOKCALL, -1);
    }
retentry:
    sealedLoop = 0;
    REFRESH();
    L->ci->state = LV_CI_HASFRAME | LV_CI_SAVEDPC;
    pc = L->ci->savedpc;
    base = L->base;
    k = ClValue(base - 1)->p->k;
    // Threaded dispatch: every handler ends in its own indirect jump. The tables are indexed
    // by the instruction's low byte (the opcode and two bits of the next field), which costs
    // one zero-extending move where the six-bit opcode costs a copy and a mask.
#define OPCODE_LABELS \
        &&L_OpMove, &&L_OpLoadK, &&L_OpLoadBool, &&L_OpLoadNil, \
        &&L_OpGetUpval, &&L_OpGetGlobal, &&L_OpGetTable, &&L_OpSetGlobal, \
        &&L_OpSetUpval, &&L_OpSetTable, &&L_OpNewTable, &&L_OpAdd, \
        &&L_OpSub, &&L_OpMul, &&L_OpDiv, &&L_OpIntDiv, \
        &&L_OpMod, &&L_OpShl, &&L_OpShr, &&L_OpOr, \
        &&L_OpAnd, &&L_OpXor, &&L_OpPow, &&L_OpUnm, \
        &&L_OpNot, &&L_OpBNot, &&L_OpConcat, &&L_OpJmp, \
        &&L_OpEq, &&L_OpLt, &&L_OpLe, &&L_OpTest, \
        &&L_OpCall, &&L_OpTailCall, &&L_OpReturn, &&L_OpForLoop, \
        &&L_OpTForLoop, &&L_OpTForPrep, &&L_OpSetList, &&L_OpSetListO, \
        &&L_OpClose, &&L_OpClosure, &&L_OpSelf, &&L_OpCatchCall, \
        &&L_OpCatchTailCall, &&L_OpAddRR, &&L_OpSubRR, &&L_OpMulRR, \
        &&L_OpAddRN, &&L_OpSubRN, &&L_OpMulRN, &&L_OpLtRR, \
        &&L_OpLeRR, &&L_OpLtRN, &&L_OpLeRN, &&L_OpForLoopSealed, \
        &&L_OpCallOne, &&L_OpReturnOne, &&L_OpLtRRJ, &&L_OpLeRRJ, \
        &&L_OpLtRNJ, &&L_OpLeRNJ, &&L_OpEqRNJ,

    // OpShared's forms sit in its four rows, by the two bits above the opcode.
    static const void *const kLabels[256] = {OPCODE_LABELS &&L_OpForLoopAcc, OPCODE_LABELS &&L_OpAddAR,
                                             OPCODE_LABELS &&L_OpAddAN, OPCODE_LABELS &&L_OpSubAN};
    static_assert(kFormForLoopAcc == 0 && kFormAddAR == 1 && kFormAddAN == 2 && kFormSubAN == 3,
                  "kLabels' rows of OpShared follow its forms");
#undef OPCODE_LABELS
#define SLOW4 &&slowpath, &&slowpath, &&slowpath, &&slowpath
#define SLOW64 SLOW4, SLOW4, SLOW4, SLOW4, SLOW4, SLOW4, SLOW4, SLOW4, SLOW4, SLOW4, SLOW4, SLOW4, SLOW4, SLOW4, SLOW4, SLOW4
    static const void *const kSlowLabels[256] = {SLOW64, SLOW64, SLOW64, SLOW64};
#undef SLOW64
#undef SLOW4
    uint32_t i;
    lvValue *ra;
    // A call's figures, shared by the roads of a call instruction (assigned, never
    // initialised, so the roads may join by goto).
    lvClosure *ncl;
    lvValue *nativeTop, *firstResult;
    int callOp, callResults, callIndex, callCode;
    // While the run-wide attention word (stop request, line work for gated hooks, a plain
    // line or count hook on some state) is set, every opcode leads to the slow path.
#define NEXT()                                                                  \
    {                                                                           \
        i = *pc++;                                                              \
        ra = RA(i);                                                             \
        goto *disp[i & 0xFFu];                                                  \
    }
    NEXT();
publish:
    gFastDispatch = kLabels;
    gSlowDispatch = kSlowLabels;
    gVMDispatch.store(gVMRun.attention.load() ? kSlowLabels : kLabels);
    return nullptr;
slowpath: {
    unsigned attention = gVMRun.attention.load(std::memory_order_relaxed);
    if (attention & LV_ATTN_STOP) {
        SAVEPC();
        RaiseError(L, ERR_USERABORT);
    }
    bool traced = false;
    if (L->traceAll) {
        if (--L->hookcount == 0 || (L->hookmask & LV_MASKLINE)) {
            TraceStep(L, pc);
            traced = true;
        }
    } else if (attention & (LV_LINEWORK_EVERYLINE | LV_LINEWORK_POLL)) {
        if (L->hookGated && L->allowhook) {
            int line;
            if (LineStep(L, pc, &line)) {
                // Cleared before the call: a poll requested while the hook runs is kept.
                if (attention & LV_LINEWORK_POLL) ChangeAttention(LV_LINEWORK_POLL, false);
                CallHook(L, LV_HOOKLINE, line);
                traced = true;
            }
        } else if (attention & LV_LINEWORK_POLL) {
            ChangeAttention(LV_LINEWORK_POLL, false);  // no hook here to take it
        }
    }
    if (traced) {
        if (L->ci->state & LV_CI_YIELD) {
            L->ci->savedpc = pc - 1;
            L->ci->state = LV_CI_YIELD | LV_CI_SAVEDPC;
            return nullptr;
        }
        base = L->base;
    }
    ra = RA(i);
    REFRESH();
    goto *kLabels[i & 0xFFu];
}
    {
        L_OpMove: CopyValue(ra, RB(i)); NEXT();
        L_OpLoadK: *ra = k[GetBx(i)]; NEXT();
        L_OpLoadBool:
            SetNumber(ra, GetB(i));
            if (GetC(i)) pc++;
            NEXT();
        L_OpLoadNil: {
            lvValue *rb = RB(i);
            do {
                SetNil(rb--);
            } while (rb >= ra);
            NEXT();
        }
        L_OpGetUpval: *ra = *CL()->lupvalue[GetB(i)]->v; NEXT();
        L_OpGetGlobal: {
            const lvValue *key = &k[GetBx(i)];
            lvTable *g = TabValue(&CL()->g);
            const lvValue *v = TableGetGlobal(g, StrValue(key));
            if (__builtin_expect(v->tt != LV_TNIL, 1)) *ra = *v;
            else PROTECT(GetGlobalValue(L, g, key, ra));
            NEXT();
        }
        L_OpGetTable: {
            lvValue *rb = RB(i);
            const lvValue *rc = RKC(i);
            if (rb->tt == LV_TTABLE) {
                const lvValue *v = FastGet(TabValue(rb), rc);
                if (v->tt != LV_TNIL) {
                    *ra = *v;
                    NEXT();
                }
            }
            int chain;
            lvValue key = *rc;
            PROTECT(IndexValue(L, rb, rc, ra, &chain));
            ra = RA(i);
            if (chain && ra->tt == LV_TNIL) RaiseFieldError(L, &key);
            NEXT();
        }
        L_OpSetGlobal: {
            lvTable *g = TabValue(&CL()->g);
            const lvValue *v = TableGetGlobal(g, StrValue(&k[GetBx(i)]));
            if (v->tt != LV_TNIL) {
                *const_cast<lvValue *>(v) = *ra;
                g->absent = 0;
            } else {
                PROTECT(AssignIndex(L, &CL()->g, &k[GetBx(i)], ra));
            }
            NEXT();
        }
        L_OpSetUpval: *CL()->lupvalue[GetB(i)]->v = *ra; NEXT();
        L_OpSetTable: {
            const lvValue *rb = RKB(i);
            const lvValue *rc = RKC(i);
            if (ra->tt == LV_TTABLE) {
                lvTable *h = TabValue(ra);
                const lvValue *v = FastGet(h, rb);
                if (v->tt != LV_TNIL) {
                    *const_cast<lvValue *>(v) = *rc;
                    h->absent = 0;
                    NEXT();
                }
                // A new key (or array growth) of a table whose metatable is known to have
                // no __newindex: stored directly. TableSet raises for nil and NaN keys.
                lvTable *mt = h->metatable;
                if (!mt || (mt->absent & (1u << TM_NEWINDEX))) {
                    // A slot the table has but holds nil (an array filled in order meets
                    // only these) is the one TableSet would find again.
                    if (v != &gNilValue) {
                        *const_cast<lvValue *>(v) = *rc;
                        h->absent = 0;
                        NEXT();
                    }
                    SAVEPC();
                    lvValue val = *rc;
                    *TableSetAbsent(L, h, rb) = val;
                    h->absent = 0;
                    NEXT();
                }
            }
            PROTECT(AssignIndex(L, ra, rb, rc));
            NEXT();
        }
        L_OpNewTable: {
            SAVEPC();
            SetTable(ra, NewTableObject(L, ArraySizeHint(GetB(i)), HashSizeHint(GetC(i))));
            PROTECT(CheckCollection(L));
            NEXT();
        }
#define ARITH_CASE(OPC, EVENT, EXPR)                                                   \
    L_##OPC: {                                                                        \
        const lvValue *rb = RKB(i);                                                    \
        const lvValue *rc = RKC(i);                                                    \
        if (__builtin_expect(rb->tt == LV_TNUMBER && rc->tt == LV_TNUMBER, 1)) {       \
            double nb = rb->v.n, nc = rc->v.n;                                         \
            SetNumber(ra, EXPR);                                                       \
        } else {                                                                       \
            PROTECT(ArithValues(L, ra, rb, rc, EVENT));                                \
        }                                                                              \
        NEXT();                                                                         \
    }
            ARITH_CASE(OpAdd, TM_ADD, nb + nc)
            ARITH_CASE(OpSub, TM_SUB, nb - nc)
            ARITH_CASE(OpMul, TM_MUL, nb * nc)
            ARITH_CASE(OpDiv, TM_DIV, (nc == 0 ? (SAVEPC(), ArithNumbers(L, nb, nc, TM_DIV)) : nb / nc))
            ARITH_CASE(OpIntDiv, TM_DIVINT, (SAVEPC(), IntDivide(L, nb, nc, TM_DIVINT)))
            ARITH_CASE(OpMod, TM_MOD, (SAVEPC(), IntDivide(L, nb, nc, TM_MOD)))
            ARITH_CASE(OpShl, TM_LSH, BitOp(L, nb, nc, TM_LSH))
            ARITH_CASE(OpShr, TM_RSH, BitOp(L, nb, nc, TM_RSH))
            ARITH_CASE(OpOr, TM_OR, BitOp(L, nb, nc, TM_OR))
            ARITH_CASE(OpAnd, TM_AND, BitOp(L, nb, nc, TM_AND))
            ARITH_CASE(OpXor, TM_XOR, BitOp(L, nb, nc, TM_XOR))
            ARITH_CASE(OpPow, TM_POW, std::pow(nb, nc))
#undef ARITH_CASE
    // Run forms: the loader saw the operands' kinds, so the decoding of a constant and the
    // test of a number constant's tag are left out. Anything but numbers in the registers
    // takes the same road as the base form, with the same operands.
#define RC(i) AT(base, OFFC(i))
#define KC(i) AT(k, KOFF(OFFC(i)))
#define ARITH_RUN_CASE(OPC, EVENT, OPERATOR)                                           \
    L_##OPC##RR: {                                                                    \
        const lvValue *rb = RB(i);                                                     \
        const lvValue *rc = RC(i);                                                     \
        if (__builtin_expect(rb->tt == LV_TNUMBER && rc->tt == LV_TNUMBER, 1))         \
            SetNumber(ra, rb->v.n OPERATOR rc->v.n);                                   \
        else                                                                           \
            PROTECT(ArithValues(L, ra, rb, rc, EVENT));                                \
        NEXT();                                                                         \
    }                                                                                  \
    L_##OPC##RN: {                                                                    \
        const lvValue *rb = RB(i);                                                     \
        const lvValue *kc = KC(i);                                                     \
        if (__builtin_expect(rb->tt == LV_TNUMBER, 1)) SetNumber(ra, rb->v.n OPERATOR kc->v.n); \
        else PROTECT(ArithValues(L, ra, rb, kc, EVENT));                               \
        NEXT();                                                                         \
    }
            ARITH_RUN_CASE(OpAdd, TM_ADD, +)
            ARITH_RUN_CASE(OpSub, TM_SUB, -)
            ARITH_RUN_CASE(OpMul, TM_MUL, *)
#undef ARITH_RUN_CASE
    // A = A op C: C in B's field. The result register held the number the test saw, so only
    // its value changes; anything else goes as the base form goes, A being both operands.
#define SHARED_ARITH_CASE(LABEL, EVENT, OPERATOR, OPERAND, BOTHNUMBERS)                \
    L_##LABEL: {                                                                      \
        const lvValue *rc = OPERAND;                                                   \
        if (__builtin_expect(BOTHNUMBERS, 1)) ra->v.n = ra->v.n OPERATOR rc->v.n;      \
        else PROTECT(ArithValues(L, ra, ra, rc, EVENT));                               \
        NEXT();                                                                         \
    }
            SHARED_ARITH_CASE(OpAddAR, TM_ADD, +, RB(i), ra->tt == LV_TNUMBER && rc->tt == LV_TNUMBER)
            SHARED_ARITH_CASE(OpAddAN, TM_ADD, +, AT(k, KOFF(OFFB(i))), ra->tt == LV_TNUMBER)
            SHARED_ARITH_CASE(OpSubAN, TM_SUB, -, AT(k, KOFF(OFFB(i))), ra->tt == LV_TNUMBER)
#undef SHARED_ARITH_CASE
        L_OpUnm: {
            const lvValue *rb = RB(i);
            if (rb->tt == LV_TNUMBER) SetNumber(ra, -rb->v.n);
            else PROTECT(NegateValue(L, ra, rb));
            NEXT();
        }
        L_OpNot: SetNumber(ra, IsFalse(RB(i)) ? 1 : 0); NEXT();
        L_OpBNot: PROTECT(BitNotValue(L, ra, RB(i))); NEXT();
        L_OpConcat: {
            SAVEPC();
            int b = GetB(i), c = GetC(i);
            PROTECT(ConcatRegisters(L, c - b + 1, c));
            *RA(i) = base[b];
            PROTECT(CheckCollection(L));
            NEXT();
        }
        L_OpJmp:
            if (IsGosubJump(i)) {
                SAVEPC();
                PushGosub(L, CL()->p, static_cast<int>(pc - CL()->p->code));
            }
            sealedLoop = 0;
            DOJUMP(pc, i);
            NEXT();
        L_OpEq: {
            const lvValue *rb = RKB(i);
            const lvValue *rc = RKC(i);
            int r;
            if (__builtin_expect(rb->tt == LV_TNUMBER && rc->tt == LV_TNUMBER, 1)) r = rb->v.n == rc->v.n;
            else PROTECT(r = EqualValues(L, rb, rc));
            if (r != GetA(i)) pc++;
            else DOJUMPNEXT(pc);
            NEXT();
        }
        L_OpLt: {
            const lvValue *rb = RKB(i);
            const lvValue *rc = RKC(i);
            int r;
            if (__builtin_expect(rb->tt == LV_TNUMBER && rc->tt == LV_TNUMBER, 1)) r = rb->v.n < rc->v.n;
            else PROTECT(r = LessThanValues(L, rb, rc, 1));
            if (r != GetA(i)) pc++;
            else DOJUMPNEXT(pc);
            NEXT();
        }
        L_OpLe: {
            const lvValue *rb = RKB(i);
            const lvValue *rc = RKC(i);
            int r;
            if (__builtin_expect(rb->tt == LV_TNUMBER && rc->tt == LV_TNUMBER, 1)) r = rb->v.n <= rc->v.n;
            else PROTECT(r = LessEqualValues(L, rb, rc));
            if (r != GetA(i)) pc++;
            else DOJUMPNEXT(pc);
            NEXT();
        }
        // Compare run forms: the jump that follows is taken when the outcome equals A.
#define COMPARE_RUN_CASE(LABEL, RCEXPR, BOTHNUMBERS, OPERATOR, SLOWCALL) \
    L_##LABEL: {                                                         \
        const lvValue *rb = RB(i);                                       \
        const lvValue *rc = RCEXPR;                                      \
        int r;                                                           \
        if (__builtin_expect(BOTHNUMBERS, 1)) r = rb->v.n OPERATOR rc->v.n; \
        else PROTECT(r = SLOWCALL);                                      \
        if (r != GetA(i)) pc++;                                          \
        else DOJUMPNEXT(pc);                                     \
        NEXT();                                                          \
    }                                                                    \
    COMPARE_JUMP_CASE(LABEL, RCEXPR, BOTHNUMBERS, OPERATOR, SLOWCALL)
#define COMPARE_JUMP_CASE(LABEL, RCEXPR, BOTHNUMBERS, OPERATOR, SLOWCALL) \
    L_##LABEL##J: {                                                      \
        const lvValue *rb = RB(i);                                       \
        const lvValue *rc = RCEXPR;                                      \
        int r;                                                           \
        if (__builtin_expect(BOTHNUMBERS, 1)) r = rb->v.n OPERATOR rc->v.n; \
        else PROTECT(r = SLOWCALL);                                      \
        if (r != (GetA(i) & 1)) pc++;                                    \
        else pc += GetA(i) >> 1;                                         \
        NEXT();                                                          \
    }
        COMPARE_RUN_CASE(OpLtRR, RC(i), rb->tt == LV_TNUMBER && rc->tt == LV_TNUMBER, <, LessThanValues(L, rb, rc, 1))
        COMPARE_RUN_CASE(OpLeRR, RC(i), rb->tt == LV_TNUMBER && rc->tt == LV_TNUMBER, <=, LessEqualValues(L, rb, rc))
        COMPARE_RUN_CASE(OpLtRN, KC(i), rb->tt == LV_TNUMBER, <, LessThanValues(L, rb, rc, 1))
        COMPARE_RUN_CASE(OpLeRN, KC(i), rb->tt == LV_TNUMBER, <=, LessEqualValues(L, rb, rc))
        COMPARE_JUMP_CASE(OpEqRN, KC(i), rb->tt == LV_TNUMBER, ==, EqualValues(L, rb, rc))
#undef COMPARE_RUN_CASE
#undef COMPARE_JUMP_CASE
        L_OpTest: {
            lvValue *rb = RB(i);
            if (static_cast<int>(IsFalse(rb)) == GetC(i)) {
                pc++;
            } else {
                *ra = *rb;
                DOJUMPNEXT(pc);
            }
            NEXT();
        }
        // A script function called by a script function: its frame is set up here and its
        // first instruction follows without the generic call's answers to sort. Whatever
        // needs more (a native, a vararg function, a full stack or call-record array, a call
        // hook, the moving-stack test mode) takes the generic path. CALLSTATE is the state
        // the caller's record keeps while the callee runs; HOOKS the hooks that also send the
        // call the generic way.
#define SCRIPT_CALL(ARGTOP, CALLSTATE, HOOKS, NATIVE)                                                                    \
    {                                                                                                     \
        if (__builtin_expect(ra->tt != LV_TFUNCTION, 0)) goto callgeneric;                                \
        ncl = ClValue(ra);                                                                                \
        lvValue *argTop = ARGTOP;                                                                         \
        if (ncl->isC) {                                                                                   \
            nativeTop = argTop;                                                                           \
            goto NATIVE;                                                                                  \
        }                                                                                                 \
        lvPrototype *np = ncl->p;                                                                         \
        lvCallRecord *ci = L->ci;                                                                         \
        if (__builtin_expect(ci == L->endCi, 0) || __builtin_expect(L->stackLast - argTop <= np->callRoom, 0) || \
            __builtin_expect(L->hookmask & (HOOKS), 0) || __builtin_expect(gVMDebug.moveStack, 0))        \
            goto callgeneric;                                                                             \
        gVMRun.currentCallIndex = static_cast<int>(pc - ci->code);                                        \
        ci->savedpc = pc;                                                                                 \
        ci->state = CALLSTATE;                                                                            \
        ++ci;                                                                                             \
        L->ci = ci;                                                                                       \
        base = ra + 1;                                                                                    \
        L->base = base;                                                                                   \
        int cbase = StackIndex(L, base);                                                                  \
        ci->base = cbase;                                                                                 \
        ci->top = cbase + np->maxstacksize;                                                               \
        ci->savedpc = np->code;                                                                           \
        ci->tracepc = nullptr;                                                                            \
        ci->tailcalls = 0;                                                                                \
        k = np->k;                                                                                        \
        ci->k = k;                                                                                        \
        ci->code = np->code;                                                                              \
        ci->state = LV_CI_HASFRAME | LV_CI_SAVEDPC;                                                       \
        /* Registers beyond the arguments start nil. Four at a time, and four at least: the */            \
        /* room check above leaves three slots beyond the frame, and slots above the top are free. */     \
        lvValue *frameTop = base + np->maxstacksize;                                                      \
        lvValue *t = argTop;                                                                              \
        do {                                                                                              \
            SetNil(t);                                                                                    \
            SetNil(t + 1);                                                                                \
            SetNil(t + 2);                                                                                \
            SetNil(t + 3);                                                                                \
            t += 4;                                                                                       \
        } while (t < frameTop);                                                                           \
        L->top = frameTop;                                                                                \
        pc = np->code;                                                                                    \
        REFRESH();                                                                                        \
        NEXT();                                                                                           \
    }
    // A command with a number form, called with exactly its count of arguments, numbers all,
    // for one result, while no call hook, call trace or host slot would see the call: the form
    // computes the result into the call's register, with no frame, no call record and no
    // command-support calls (nothing in it can raise, call back or collect). Whatever else,
    // and the host's last-error word, stays as the ordinary road has it; a numeric string,
    // another count or an open hook falls through to that road.
#define NUMBER_FORM_CALL(ARGS)                                                                                 \
    {                                                                                                          \
        const lvVMHost &host = gVMHostActive;                                                                  \
        const lvValue *x = ra + 1;                                                                             \
        if (__builtin_expect(x->tt == LV_TNUMBER, 1) && ((ARGS) == 1 || __builtin_expect(x[1].tt == LV_TNUMBER, 1)) && \
            __builtin_expect(!(L->hookmask & (LV_MASKCALL | LV_MASKRET)), 1) &&                                 \
            __builtin_expect(gVMHostCalls == 0, 1) && __builtin_expect(*host.traceWord == 0, 1)) {             \
            if (ncl->f != host.keepsLastError) *host.lastErrorWord = 0;                                        \
            SetNumber(ra, (ARGS) == 1 ? ncl->number.unary(x->v.n) : ncl->number.binary(x->v.n, x[1].v.n));    \
            NEXT();                                                                                            \
        }                                                                                                      \
    }
        // Fixed arguments, one result: the return of one value to it needs no further test.
        // With a return hook it is a generic call (SetHook clears the mark of calls under way).
        L_OpCallOne:
            // A number form is looked for first: its count of arguments must be the call's (a
            // script function and a command without one count none).
            if (__builtin_expect(ra->tt == LV_TFUNCTION, 1)) {
                ncl = ClValue(ra);
                const int args = GetB(i) - 1;
                if (ncl->numberArgs == args) {
                    if (args == 1) NUMBER_FORM_CALL(1)
                    else if (args == 2) NUMBER_FORM_CALL(2)
                }
            }
            SCRIPT_CALL(ra + GetB(i), LV_CI_SAVEDPC | LV_CI_CALLING | LV_CI_WANTONE, LV_MASKCALL | LV_MASKRET, nativecallone)
        L_OpCall: {
            int b = GetB(i);
            SCRIPT_CALL(__builtin_expect(b != 0, 1) ? ra + b : L->top, LV_CI_SAVEDPC | LV_CI_CALLING, LV_MASKCALL, nativecall)
        }
#undef SCRIPT_CALL
    // ONE: the OpCallOne road, whose call wants one result: nothing to read from the
    // instruction after the command, and no loop over the results.
#define NATIVE_CALL(ONE)                                                                                        \
    {                                                                                                          \
        lvCallRecord *ci = L->ci;                                                                              \
        if (__builtin_expect(ci == L->endCi, 0) || __builtin_expect(L->stackLast - nativeTop <= LV_MINSTACK, 0) || \
            __builtin_expect(L->hookmask & (LV_MASKCALL | LV_MASKRET), 0) ||                                    \
            __builtin_expect(gVMDebug.moveStack, 0) || __builtin_expect(gVMHostCalls != 0, 0) ||                \
            __builtin_expect(*gVMHostActive.traceWord != 0, 0))                                                 \
            goto callgeneric;                                                                                  \
        gVMRun.currentCallIndex = static_cast<int>(pc - ci->code);                                             \
        if (!(ONE)) callResults = GetC(i) - 1;                                                                 \
        SAVEPC();                                                                                              \
        L->top = nativeTop;                                                                                    \
        int cbase = ci->base + static_cast<int>(OFFA(i) >> 4) + 1;                                             \
        ++ci;                                                                                                  \
        L->ci = ci;                                                                                            \
        L->base = ra + 1;                                                                                      \
        ci->base = cbase;                                                                                      \
        ci->top = cbase + static_cast<int>(nativeTop - ra) - 1 + LV_MINSTACK;                                   \
        ci->state = LV_CI_C;                                                                                   \
        lvCommandFunction f = ncl->f;                                                                          \
        /* The host gives its words (a host that gave only slots went the generic way above). */              \
        if (f != gVMHostActive.keepsLastError) *gVMHostActive.lastErrorWord = 0;                               \
        int r = CallNativeGuarded(L, f);                                                                       \
        REFRESH();                                                                                             \
        /* A return hook the command itself set runs for its own return: the generic road. */                 \
        /* Masked: an error code must not move a pointer far off the stack; from is only */                   \
        /* read for a count of at most 999, where the mask changes nothing. */                                 \
        lvValue *from = L->top - (r & 1023);                                                                   \
        if (__builtin_expect(static_cast<unsigned>(r) <= 999u, 1) && __builtin_expect(from >= L->base, 1) &&    \
            __builtin_expect(!(L->hookmask & LV_MASKRET), 1)) {                                                 \
            /* The command's own calls may have moved the call records (a callback run */                     \
            /* by WaitEvent, a __tostring of DebugPrint): find the caller's again. */                          \
            ci = L->ci - 1;                                                                                    \
            L->ci = ci;                                                                                        \
            base = L->stack + ci->base;                                                                        \
            L->base = base;                                                                                    \
            lvValue *res = RA(i);                                                                              \
            /* One result wanted (OpCallOne, or a call that asks for one) is the common case. */               \
            if ((ONE) || __builtin_expect(callResults == 1, 1)) {                                              \
                if (__builtin_expect(r != 0, 1)) CopyValue(res, from);                                         \
                else SetNil(res);                                                                              \
                L->top = StackAt(L, ci->top);                                                                  \
                NEXT();                                                                                        \
            }                                                                                                  \
            int wanted = callResults;                                                                          \
            while (wanted != 0 && from < L->top) {                                                             \
                CopyValue(res++, from++);                                                                      \
                wanted--;                                                                                      \
            }                                                                                                  \
            while (wanted-- > 0) SetNil(res++);                                                                \
            L->top = callResults >= 0 ? StackAt(L, ci->top) : res;                                             \
            NEXT();                                                                                            \
        }                                                                                                      \
        if (ONE) callResults = 1;                                                                              \
        /* Taken again from the caller's record: no register holds it across the command. */                  \
        callIndex = static_cast<int>(pc - (L->ci - 1)->code);                                                  \
        callOp = OpCall;                                                                                       \
        callCode = 0;                                                                                          \
        firstResult = NativeAnswer(L, r, &callCode, 0);                                                        \
        goto callanswered;                                                                                     \
    }
        // A command called by OpCall or OpCallOne with nothing in the way (no call or return
        // hook, no call trace, a host that gives its words, room on the stack and in the call
        // records, no moving-stack test mode): entered here, and a plain count of results
        // moved down here. Any other answer (an error, a counted or a yield answer, a jump
        // request) takes the generic road on.
        nativecall: NATIVE_CALL(false)
        nativecallone: NATIVE_CALL(true)
#undef NATIVE_CALL
#undef NUMBER_FORM_CALL
        L_OpTailCall:
        L_OpCatchCall:
        L_OpCatchTailCall:
        callgeneric: {
            callOp = kBaseOpcode[GetOp(i)];
            if (GetB(i) != 0) L->top = ra + GetB(i);
            callResults = GetC(i) - 1;
            callIndex = static_cast<int>(pc - CL()->p->code);
            gVMRun.currentCallIndex = callIndex;
            SAVEPC();
            callCode = 0;
            if (ra->tt == LV_TFUNCTION && !ClValue(ra)->isC) {
                EnterScriptFunction(L, ra - L->stack, ClValue(ra));
                firstResult = nullptr;
            } else {
                firstResult = PrepareCall(L, ra, &callCode, callOp == OpCatchCall || callOp == OpCatchTailCall);
            }
        callanswered:
            REFRESH();
            if (firstResult) {
                if (callCode != 0 && callCode != ERR_YIELD) gVMHostActive.HandleCommandError(L, callCode);
                if (IsJumpAnswer(firstResult)) {
                    int kind = static_cast<int>(reinterpret_cast<intptr_t>(firstResult));
                    FinishCall(L, callResults, nullptr);
                    // Whatever the call wanted, the jump lands where no open results wait.
                    L->top = StackAt(L, L->ci->top);
                    base = L->base;
                    // The target is an index into the running function, and only
                    // the function that owns the labels may be jumped into.
                    int64_t target = int64_t(callIndex) + gVMRun.jumpRequestOffset;
                    if ((gVMRun.labelOwner && gVMRun.labelOwner != CL()->p) || target < 0 || target >= CL()->p->sizecode)
                        RaiseError(L, ERR_FUNCJMP);
                    PushGosub(L, CL()->p, kind == LV_JUMPREQUEST ? callIndex : callIndex - 2);
                    pc = CL()->p->code + target;
                    sealedLoop = 0;  // the jump lands anywhere
                    REFRESH();
                    NEXT();
                }
                if (firstResult > L->top) {  // the command yielded
                    // Only YieldThread may answer a yield; it marks the record.
                    if (!(L->ci->state & LV_CI_YIELD)) RaiseError(L, ERR_BADYIELD);
                    (L->ci - 1)->state = LV_CI_SAVEDPC;
                    return nullptr;
                }
                FinishCallFast(L, callResults, firstResult);
                if (callResults >= 0) L->top = StackAt(L, L->ci->top);
                base = L->base;
                if (callCode == ERR_YIELD) ThrowError(L, ERR_YIELD);
                NEXT();
            }
            if (callOp == OpCall || callOp == OpCatchCall) {
                (L->ci - 1)->state = LV_CI_SAVEDPC | LV_CI_CALLING;
            } else {
                // Tail call: the callee's frame replaces the caller's.
                lvCallRecord *caller = L->ci - 1;
                base = L->stack + caller->base;
                ra = RA(i);
                if (L->openupval) CloseUpvalues(L, base);
                int aux;
                for (aux = 0; ra + aux < L->top; aux++) base[aux - 1] = ra[aux];
                L->top = base + aux;
                caller->top = StackIndex(L, L->top);
                caller->savedpc = L->ci->savedpc;
                caller->tracepc = nullptr;
                caller->tailcalls++;
                caller->k = L->ci->k;
                caller->code = L->ci->code;
                caller->state = LV_CI_SAVEDPC;
                L->ci--;
                L->base = StackAt(L, L->ci->base);
            }
            goto callentry;
        }
        L_OpReturnOne: {
            // One value back to a caller whose OpCallOne wants one: the mark is made only while
            // no return hook is set and taken away when this frame opens an upvalue, so there
            // is nothing to close. The record is left as it is (the next call sets it afresh).
            lvCallRecord *ci = L->ci - 1;
            if (__builtin_expect(ci->state & LV_CI_WANTONE, 1)) {
                CopyValue(base - 1, ra);
                L->ci = ci;
                pc = ci->savedpc;
                REFRESH();
                base = StackAt(L, ci->base);
                L->base = base;
                L->top = StackAt(L, ci->top);
                ci->state = LV_CI_HASFRAME | LV_CI_SAVEDPC;
                k = ci->k;
                NEXT();
            }
            goto returnvalues;
        }
        L_OpReturn: {
            if (GetC(i) == 1) {
                // Gosub return: only to an address inside the running function.
                SAVEPC();
                if (gVMRun.gosubDepth == 0) RaiseError(L, ERR_RETWOGOSUB);
                lvGosubEntry e = gVMRun.gosubStack[--gVMRun.gosubDepth];
                if (e.proto != CL()->p || e.index < 0 || e.index >= CL()->p->sizecode) RaiseError(L, ERR_RETWOGOSUB);
                pc = CL()->p->code + e.index;
                sealedLoop = 0;
                REFRESH();
                L->top = StackAt(L, L->ci->top);  // open results are not taken across a return address
                NEXT();
            }
        returnvalues:
            lvCallRecord *ci = L->ci - 1;
            int b = GetB(i);
            // One value back to a script caller that wants one, with nothing to close and no
            // return hook: the record is left as it is (the next call sets it up afresh).
            if (__builtin_expect(b == 2, 1) && __builtin_expect(!(L->hookmask & LV_MASKRET), 1) &&
                __builtin_expect(ci->state & LV_CI_CALLING, 1) && (!L->openupval || L->openupval->v < base)) {
                const uint32_t *rpc = ci->savedpc;
                if (__builtin_expect(GetC(rpc[-1]) == 2, 1)) {
                    CopyValue(base - 1, ra);
                    L->ci = ci;
                    base = StackAt(L, ci->base);
                    L->base = base;
                    L->top = StackAt(L, ci->top);
                    ci->state = LV_CI_HASFRAME | LV_CI_SAVEDPC;
                    pc = rpc;
                    REFRESH();
                    k = ci->k;
                    NEXT();
                }
            }
            if (b != 0) L->top = ra + b - 1;
            if (L->openupval) CloseUpvalues(L, base);
            L->ci->state = LV_CI_SAVEDPC;
            L->ci->savedpc = pc;
            if (!(ci->state & LV_CI_CALLING)) return ra;
            pc = ci->savedpc;
            REFRESH();
            int nresults = GetC(pc[-1]) - 1;
            if (__builtin_expect(L->hookmask & LV_MASKRET, 0)) {
                FinishCall(L, nresults, ra);
                if (nresults >= 0) L->top = StackAt(L, L->ci->top);
                goto retentry;
            }
            // Back in the calling script function: the results move down, its frame returns.
            MoveResults(L, nresults, ra);
            if (nresults >= 0) L->top = StackAt(L, ci->top);
            ci->state = LV_CI_HASFRAME | LV_CI_SAVEDPC;
            base = L->base;
            k = ClValue(base - 1)->p->k;
            NEXT();
        }
        // A round of a numeric for loop whose registers hold numbers. The step's sign is the
        // same on every round: a branch of its own predicts well. It is read from the step's
        // bits, with no floating compare: zero goes down as step > 0 sends it, and a NaN
        // step, either way, makes an index no compare holds, so the loop ends alike.
#define FORLOOP_ROUND(NEXTLABEL)                        \
    {                                                   \
        double step = ra[2].v.n;                        \
        double idx = ra->v.n + step;                    \
        double limit = ra[1].v.n;                       \
        int64_t stepBits;                               \
        std::memcpy(&stepBits, &step, sizeof step);     \
        if (__builtin_expect(stepBits > 0, 1)) {        \
            if (idx <= limit) goto NEXTLABEL;           \
        } else if (idx >= limit) {                      \
            goto NEXTLABEL;                             \
        }                                               \
        NEXT();                                         \
    NEXTLABEL:                                          \
        ra->v.n = idx;                                  \
        DOSBX(pc, i);                                   \
        NEXT();                                         \
    }
        // A round of a sealed loop gone round from its body: the direction is known.
#define FORLOOP_SEALED_ROUND(CONTINUES)       \
    {                                         \
        double idx = ra->v.n + ra[2].v.n;     \
        double limit = ra[1].v.n;             \
        if (__builtin_expect(CONTINUES, 1)) { \
            ra->v.n = idx;                    \
            DOSBX(pc, i);                     \
        }                                     \
        NEXT();                               \
    }
        L_OpForLoopSealed: {
            const uintptr_t at = reinterpret_cast<uintptr_t>(pc);
            if (__builtin_expect(at == sealedLoop, 1)) FORLOOP_SEALED_ROUND(idx <= limit)
            if (at + 1 == sealedLoop) FORLOOP_SEALED_ROUND(idx >= limit)
            if (__builtin_expect(ra->tt != LV_TNUMBER || ra[1].tt != LV_TNUMBER || ra[2].tt != LV_TNUMBER, 0)) {
                SAVEPC();
                ForLoopOperands(L, ra);
            }
            int64_t stepBits;
            std::memcpy(&stepBits, &ra[2].v.n, sizeof stepBits);
            sealedLoop = at | (stepBits > 0 ? 0 : 1);  // as FORLOOP_ROUND tells the direction
            FORLOOP_ROUND(sealednext)
        }
#undef FORLOOP_SEALED_ROUND
        L_OpForLoop:
            if (__builtin_expect(ra->tt != LV_TNUMBER || ra[1].tt != LV_TNUMBER || ra[2].tt != LV_TNUMBER, 0)) {
                SAVEPC();
                ForLoopOperands(L, ra);
            }
            FORLOOP_ROUND(forloopnext)
#undef FORLOOP_ROUND
        L_OpForLoopAcc: {
            // The body writes none of the loop's registers, so their tags are tested once;
            // its operand C is a constant, the index, its own result or a register no round
            // changes. Anything else, or a body that would not add numbers, goes round by round.
            const uint32_t body = pc[-2];
            const int bodyOp = GetOp(body);
            lvValue *acc = RA(body);
            const lvValue *c = bodyOp >= OpAddRN ? KC(body) : RC(body);
            if (__builtin_expect(ra->tt != LV_TNUMBER || ra[1].tt != LV_TNUMBER || ra[2].tt != LV_TNUMBER ||
                                     acc->tt != LV_TNUMBER || c->tt != LV_TNUMBER,
                                 0)) {
                i = BaseInstruction(i);  // the jump back its form implies
                goto L_OpForLoop;
            }
            static_assert(OpSubRR == OpAddRR + 1 && OpMulRR == OpAddRR + 2 && OpAddRN == OpAddRR + 3 && OpMulRN == OpAddRR + 5,
                          "the body's operation is its run form's place among add, sub and mul");
            const int kind = c == ra ? kLoopOperandIndex : c == acc ? kLoopOperandResult : kLoopOperandFixed;
            bool stopped =
                RunAccumulatingLoop((bodyOp - OpAddRR) % 3, kind, &ra->v.n, &acc->v.n, ra[1].v.n, ra[2].v.n, c->v.n);
            // Stopped with the step taken, before the body: the body runs next as if jumped to.
            if (stopped) pc -= 2;
            REFRESH();
            NEXT();
        }
        L_OpTForLoop: {
            SAVEPC();
            int nvar = GetC(i) + 1;
            lvValue *cb = ra + nvar + 2;
            cb[0] = ra[0];
            cb[1] = ra[1];
            cb[2] = ra[2];
            L->top = cb + 3;
            // A native iterator's error code is a command error like any other; when it
            // is only recorded the iterator gave no values and the loop ends.
            PROTECT(CallValueFrom(L, cb, nvar, true));
            L->top = StackAt(L, L->ci->top);
            ra = RA(i) + 2;
            cb = ra + nvar;
            do {
                nvar--;
                ra[nvar] = cb[nvar];
            } while (nvar > 0);
            if (ra->tt == LV_TNIL) pc++;
            else DOJUMPNEXT(pc);
            NEXT();
        }
        L_OpTForPrep:
            if (ra->tt == LV_TTABLE) {
                // A script's own "next" wins; without one the table library's NextItem walks.
                ra[1] = ra[0];
                lvTable *g = TabValue(&L->gt);
                const lvValue *next = TableGetString(g, L->G->nextName);
                if (next->tt == LV_TNIL) next = TableGetString(g, L->G->nextItemName);
                *ra = *next;
            }
            DOSBX(pc, i);
            NEXT();
        L_OpSetList:
        L_OpSetListO: {
            SAVEPC();
            if (ra->tt != LV_TTABLE) RaiseNameError(L, ra, ERR_TABLEDECLA, "{}");
            lvTable *h = TabValue(ra);
            int bc = GetBx(i);
            int n;
            if (GetOp(i) == OpSetList) {
                n = (bc & (LV_FIELDS_PER_FLUSH - 1)) + 1;
            } else {
                n = static_cast<int>(L->top - ra) - 1;
                L->top = StackAt(L, L->ci->top);
            }
            bc &= ~(LV_FIELDS_PER_FLUSH - 1);
            for (; n > 0; n--) *TableSetInt(L, h, bc + n - 1) = ra[n];
            NEXT();
        }
        L_OpClose: CloseUpvalues(L, ra); NEXT();
        L_OpClosure: {
            SAVEPC();
            lvPrototype *p = CL()->p->p[GetBx(i)];
            int nup = p->nups;
            lvClosure *ncl = NewScriptClosure(L, nup, &CL()->g);
            ncl->p = p;
            for (int j = 0; j < nup; j++, pc++) {
                if (GetOp(*pc) == OpGetUpval) {
                    ncl->lupvalue[j] = CL()->lupvalue[GetB(*pc)];
                } else {
                    ncl->lupvalue[j] = FindOpenUpvalue(L, base + GetB(*pc));
                    // An open upvalue of this frame: its return has them to close, so it is
                    // no longer the return of one value that skips every test.
                    (L->ci - 1)->state &= static_cast<uint8_t>(~LV_CI_WANTONE);
                }
            }
            SetClosure(ra, ncl);
            PROTECT(CheckCollection(L));
            NEXT();
        }
        L_OpSelf: {
            lvValue *rb = RB(i);
            const lvValue *rc = RKC(i);
            if (rc->tt != LV_TSTRING) {
                SAVEPC();
                SetVMErrorDetail(ERR_WRONGOP, "a method named by something other than a string");
                RaiseError(L, ERR_WRONGOP);
            }
            ra[1] = *rb;
            lvValue *obj = ra + 1;
            if (obj->tt == LV_TTABLE) {
                const lvValue *v = TableGetString(TabValue(obj), StrValue(rc));
                if (v->tt != LV_TNIL) {
                    *ra = *v;
                    NEXT();
                }
            }
            PROTECT(IndexValue(L, obj, rc, ra, nullptr));
            NEXT();
        }
    }
#undef NEXT
#undef RC
#undef KC
#undef RA
#undef RB
#undef RKB
#undef RKC
#undef OFFA
#undef OFFB
#undef OFFC
#undef KOFF
#undef AT
#undef JUMPBY
#undef DOJUMP
#undef DOJUMPNEXT
#undef DOSBX
#undef REFRESH
#undef CL
}

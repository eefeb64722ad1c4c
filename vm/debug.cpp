// debug.cpp - debug information (levels, sources, lines, variable names),
// hooks, the call trace, and the bytecode verifier.
//
// Depends on: lvobject.h. The verifier's symbolic execution serves two ends:
// rejecting unsafe code at load time, and telling which instruction last set
// a register (for "%s not found" names).
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "vm/lvobject.h"

// ==== Verifier ===================================================================================

namespace {
// The format decides how VerifyBytecode decodes an instruction: ABC fills both b and c, while the
// other three put their single operand in b and leave c at 0.
enum : uint8_t {
    kModeABC = 0, kModeABx = 1, kModeAsBx = 2, kModeJump = 3,
};
// Operand rules: kBReg wants a register in B, kBRK and kCRK a register or a constant, kBxK a
// constant index in Bx. kSetA says the instruction writes R(A), which the register search relies
// on, and kTest says an OpJmp must follow.
enum : uint16_t {
    kBReg = 1 << 2, kBRK = 1 << 3, kCRK = 1 << 4, kBxK = 1 << 5, kSetA = 1 << 6, kTest = 1 << 7,
};
struct OpInfo {
    uint8_t format;  // kMode*
    uint16_t flags;  // operand rules
};
// Indexed by opcode, so the rows must stay in the order of the opcode enumeration. A missing last
// row would not fail to compile: it would be zero-filled and read as ABC with no operand rules.
constexpr OpInfo kOpInfo[LV_NUM_OPCODES] = {
    {kModeABC, kBReg | kSetA},          // OpMove
    {kModeABx, kBxK | kSetA},           // OpLoadK
    {kModeABC, kSetA},                  // OpLoadBool
    {kModeABC, kBReg | kSetA},          // OpLoadNil
    {kModeABC, kSetA},                  // OpGetUpval
    {kModeABx, kBxK | kSetA},           // OpGetGlobal
    {kModeABC, kBReg | kCRK | kSetA},   // OpGetTable
    {kModeABx, kBxK},                   // OpSetGlobal
    {kModeABC, 0},                      // OpSetUpval
    {kModeABC, kBRK | kCRK},            // OpSetTable
    {kModeABC, kSetA},                  // OpNewTable
    {kModeABC, kBRK | kCRK | kSetA},    // OpAdd
    {kModeABC, kBRK | kCRK | kSetA},    // OpSub
    {kModeABC, kBRK | kCRK | kSetA},    // OpMul
    {kModeABC, kBRK | kCRK | kSetA},    // OpDiv
    {kModeABC, kBRK | kCRK | kSetA},    // OpIntDiv
    {kModeABC, kBRK | kCRK | kSetA},    // OpMod
    {kModeABC, kBRK | kCRK | kSetA},    // OpShl
    {kModeABC, kBRK | kCRK | kSetA},    // OpShr
    {kModeABC, kBRK | kCRK | kSetA},    // OpOr
    {kModeABC, kBRK | kCRK | kSetA},    // OpAnd
    {kModeABC, kBRK | kCRK | kSetA},    // OpXor
    {kModeABC, kBRK | kCRK | kSetA},    // OpPow
    {kModeABC, kBReg | kSetA},          // OpUnm
    {kModeABC, kBReg | kSetA},          // OpNot
    {kModeABC, kBReg | kSetA},          // OpBNot
    {kModeABC, kBReg | kCRK | kSetA},   // OpConcat
    {kModeJump, 0},                     // OpJmp
    {kModeABC, kBRK | kCRK | kTest},    // OpEq
    {kModeABC, kBRK | kCRK | kTest},    // OpLt
    {kModeABC, kBRK | kCRK | kTest},    // OpLe
    {kModeABC, kBReg | kSetA | kTest},  // OpTest
    {kModeABC, 0},                      // OpCall
    {kModeABC, 0},                      // OpTailCall
    {kModeABC, 0},                      // OpReturn
    {kModeAsBx, 0},                     // OpForLoop
    {kModeABC, kTest},                  // OpTForLoop
    {kModeAsBx, 0},                     // OpTForPrep
    {kModeABx, 0},                      // OpSetList
    {kModeABx, 0},                      // OpSetListO
    {kModeABC, 0},                      // OpClose
    {kModeABx, kSetA},                  // OpClosure
    {kModeABC, kBReg | kCRK | kSetA},   // OpSelf
    {kModeABC, 0},                      // OpCatchCall
    {kModeABC, 0},                      // OpCatchTailCall
};
// Passed as reg when no register is being traced. VerifyBytecode then follows no jumps, so it
// checks each instruction instead of skipping those a jump passes over.
constexpr int kNoReg = 255;

bool IsCallOp(int op) { return op == OpCall || op == OpTailCall || op == OpCatchCall || op == OpCatchTailCall; }
}  // namespace

// Returns from the enclosing function, so it fits only functions whose failure value is 0.
#define VCHECK(x) \
    if (!(x)) return 0

// An operand below LV_MAXSTACK is a register, and one from LV_MAXSTACK up is a constant:
// LV_MAXSTACK + 3 is constant 3 and needs sizek of at least 4. The ranges cannot overlap because
// the verifier first checks that maxstacksize is at most LV_MAXSTACK.
static bool CheckRK(const lvPrototype *pt, int r)
{
    return r < pt->maxstacksize || (r >= LV_MAXSTACK && r - LV_MAXSTACK < pt->sizek);
}

// Walks the code once from the start up to, but not including, lastpc, and returns the last
// instruction found to set reg, or 0 when a check fails. A load-time check passes the whole size
// and kNoReg; a name look-up passes the current pc and the register it asks about.
uint32_t VerifyBytecode(const lvPrototype *pt, int lastpc, int reg)
{
    VCHECK(pt->maxstacksize <= LV_MAXSTACK);
    // Line data is either absent or has one entry per instruction, since GetCurrentLine and
    // LineStep index it by pc with no further check.
    VCHECK(pt->sizelineinfo == 0 || pt->sizelineinfo == pt->sizecode);
    // A closing OpReturn keeps execution from running off the end, and gives the search below a
    // valid instruction to start from.
    VCHECK(pt->sizecode >= 1 && GetOp(BaseInstruction(pt->code[pt->sizecode - 1])) == OpReturn);
    // The parameters (and the vararg table) must fit the frame.
    VCHECK(pt->numparams + (pt->is_vararg ? 1 : 0) <= pt->maxstacksize);
    VCHECK(lastpc <= pt->sizecode);
    // Until a setter turns up the answer is the closing OpReturn. GetVariableName has no case for
    // that opcode, so a register nobody set gets no name.
    int last = pt->sizecode - 1;
    const int maxs = pt->maxstacksize;
    for (int pc = 0; pc < lastpc; pc++) {
        const uint32_t i = BaseInstruction(pt->code[pc]);
        const int op = GetOp(i);
        // Must come before the table look-up, which has no row for a larger opcode.
        VCHECK(op < LV_NUM_OPCODES);
        const OpInfo info = kOpInfo[op];
        const int a = GetA(i);
        int b = 0, c = 0;
        // OpJmp uses its operand bits for the jump distance and has no A register to check.
        if (op != OpJmp) VCHECK(a < maxs);
        switch (info.format) {
        case kModeABC:
            b = GetB(i);
            c = GetC(i);
            if (info.flags & kBReg) VCHECK(b < maxs);
            if (info.flags & kBRK) VCHECK(CheckRK(pt, b));
            if (info.flags & kCRK) VCHECK(CheckRK(pt, c));
            break;
        case kModeABx:
            b = GetBx(i);
            if (info.flags & kBxK) VCHECK(b < pt->sizek);
            break;
        case kModeAsBx: b = GetSBx(i); break;
        case kModeJump: b = GetJump(i); break;
        }
        // Covers the instructions that write only R(A); those that write a range or a second
        // register add their own test in the switch below.
        if ((info.flags & kSetA) && a == reg) last = pc;
        if (info.flags & kTest) {
            // A test either runs the jump after it or skips it, so both places must exist. With
            // sizecode 5 the last place for a test is pc 2: the jump is at 3 and the skip lands on
            // 4.
            VCHECK(pc + 2 < pt->sizecode);
            VCHECK(GetOp(BaseInstruction(pt->code[pc + 1])) == OpJmp);
        }
        switch (op) {
        // A nonzero C makes the instruction skip the next one, so there must be one to land on.
        case OpLoadBool: VCHECK(c == 0 || pc + 2 < pt->sizecode); break;
        case OpLoadNil:
            // Sets the whole range R(A)..R(B), both ends included.
            if (a <= reg && reg <= b) last = pc;
            break;
        case OpGetUpval:
        case OpSetUpval: VCHECK(GetB(i) < pt->nups); break;
        case OpGetGlobal:
        // b is already known to be below sizek, so reading the constant is in range. Global names
        // have to be strings.
        case OpSetGlobal: VCHECK(pt->k[b].tt == LV_TSTRING); break;
        case OpSelf:
            // OpSelf fills two registers: R(A), which kSetA accounts for, and R(A+1), which is
            // handled here.
            VCHECK(a + 1 < maxs);
            if (reg == a + 1) last = pc;
            break;
        // The operands are a run of registers from B to C, at least two of them. The table's rule
        // would let C be a constant, so it is narrowed here.
        case OpConcat: VCHECK(c < maxs && b < c); break;
        case OpTForLoop: {
            // The call slots are R(A+C+3)..R(A+C+5) and its C+1 results land from
            // R(A+C+3) on, up to R(A+2C+3); the jump after it is checked as an OpJmp.
            int top = TForLoopTop(a, c);
            VCHECK(top < maxs);
            // The range starts at A+2, one below the call slots, because the loop also sets that
            // register.
            if (reg >= a + 2 && reg <= top) last = pc;
            break;
        }
        case OpForLoop:
        case OpTForPrep:
        case OpJmp: {
            if (op == OpForLoop) VCHECK(a + 2 < maxs);
            if (op == OpTForPrep) {
                VCHECK(a + 1 < maxs);
                if (reg == a || reg == a + 1) last = pc;
            }
            // Distances count from the next instruction: at pc 10 a distance of 5 leads to 16, and
            // -3 leads to 8.
            int dest = pc + 1 + b;
            VCHECK(0 <= dest && dest < pt->sizecode);
            // While a register is traced, a forward jump that stays within the searched part is
            // followed, so setters it passes over do not count. With lastpc 20, a jump at pc 5 by
            // 4 sets pc to 9 and the loop's increment makes it 10. Backward jumps and jumps beyond
            // lastpc are walked through.
            if (op == OpJmp && reg != kNoReg && pc < dest && dest <= lastpc) pc += b;
            break;
        }
        case OpCall:
        case OpTailCall:
        case OpCatchCall:
        case OpCatchTailCall:
            // B is the argument count plus one, and 0 means the arguments run up to the top. With
            // A 5 and B 3 the arguments are in registers 6 and 7, so 7 must fit the frame.
            if (b != 0) VCHECK(a + b - 1 < maxs);
            // C is the result count plus one. With A 5 and C 3 the results land in 5 and 6; C of 1
            // asks for none and needs no check.
            if (c >= 2) VCHECK(a + c - 2 < maxs);
            // C of 0 leaves an open number of results, known only by the stack top, so the very
            // next instruction must be one that takes everything up to the top.
            if (c == 0) {
                VCHECK(pc + 1 < pt->sizecode);
                uint32_t n = BaseInstruction(pt->code[pc + 1]);
                int nop = GetOp(n);
                VCHECK(((IsCallOp(nop) || nop == OpReturn) && GetB(n) == 0) || nop == OpSetListO);
                // The taker's range must start at or below the first open result: a
                // range above it would begin past the top the open call left.
                VCHECK(GetA(n) <= a);
            }
            // A call may overwrite everything from R(A) up, so it counts as the setter of all
            // those registers. kNoReg needs its own test because 255 would pass the comparison.
            if (reg >= a && reg != kNoReg) last = pc;
            break;
        case OpReturn:
            // B is the count of returned values plus one: with A 2 and B 3, registers 2 and 3 are
            // returned. B of 0 returns up to the top.
            if (b >= 2) VCHECK(a + b - 2 < maxs);
            break;
        // The low part of Bx is the position of the last item within its batch, so a Bx that is 2
        // above a multiple of LV_FIELDS_PER_FLUSH reads up to R(A+3). The mask works only while
        // LV_FIELDS_PER_FLUSH is a power of two.
        case OpSetList: VCHECK(a + (GetBx(i) & (LV_FIELDS_PER_FLUSH - 1)) + 1 < maxs); break;
        case OpClosure: {
            VCHECK(b < pt->sizep);
            int nup = pt->p[b]->nups;
            // The closure is followed by one OpGetUpval or OpMove per upvalue, telling where to
            // capture it from. pc is not moved past them, so the main walk also checks their
            // operands like those of ordinary instructions.
            VCHECK(pc + nup < pt->sizecode);
            for (; nup > 0; nup--) {
                int op1 = GetOp(BaseInstruction(pt->code[pc + nup]));
                VCHECK(op1 == OpGetUpval || op1 == OpMove);
            }
            break;
        }
        default: break;
        }
    }
    return BaseInstruction(pt->code[last]);
}

// Checks this prototype alone; the nested ones in p are not entered, so each needs a call of its
// own.
int CheckBytecode(const lvPrototype *pt)
{
    // The run forms are the loader's own: a chunk that holds one is as bad as any other
    // opcode past the last (the verifier itself reads every instruction in its base form).
    for (int pc = 0; pc < pt->sizecode; pc++)
        if (GetOp(pt->code[pc]) >= LV_NUM_OPCODES) return 0;
    return VerifyBytecode(pt, pt->sizecode, kNoReg) != 0;
}

// ==== Lines and names =============================================================================

static lvClosure *RecordFunction(lvState *L, lvCallRecord *ci) { return ClValue(StackAt(L, ci->base - 1)); }

static int CurrentPc(lvState *L, lvCallRecord *ci)
{
    // The interpreter stores its pc in the record before anything that may look at it.
    if (ci->state & LV_CI_C) return -1;
    // savedpc points one past the instruction being run: code + 8 means instruction 7. A function
    // that has not started yet therefore gives -1.
    return static_cast<int>(ci->savedpc - RecordFunction(L, ci)->p->code) - 1;
}

int GetCurrentLine(lvState *L, lvCallRecord *ci)
{
    if (ci->state & LV_CI_C) return -1;
    int pc = CurrentPc(L, ci);
    const lvPrototype *p = RecordFunction(L, ci)->p;
    // Tested before pc, so a function without line data answers 0 even when it has not started; -1
    // is left for C functions and for unstarted ones that do have line data.
    if (p->sizelineinfo == 0) return 0;
    if (pc < 0) return -1;
    return p->lineinfo[pc];
}

// Finds the localNumber-th variable (from 1) alive at pc; this matches registers because live
// locals fill them in order. With x alive over 0..9, y over 2..4 and z over 6..9, the second at pc
// 7 is z. The early stop needs locvars sorted by startpc.
static const char *LocalName(const lvPrototype *f, int localNumber, int pc)
{
    for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
        if (pc < f->locvars[i].endpc) {
            if (--localNumber == 0) return f->locvars[i].name ? f->locvars[i].name->Data() : nullptr;
        }
    }
    return nullptr;
}

static const char *KeyConstantName(const lvPrototype *p, int c)
{
    // A key held in a register, or a constant that is not a string, has no name to show and
    // becomes "?".
    if (c >= LV_MAXSTACK && p->k[c - LV_MAXSTACK].tt == LV_TSTRING) return StrValue(&p->k[c - LV_MAXSTACK])->Data();
    return "?";
}

// Tells what a register holds in the script's own terms: a live local's name first, otherwise a
// guess from the instruction that last set it. The name points into strings the prototype refers
// to, so the caller must not free it.
const char *GetVariableName(lvState *L, lvCallRecord *ci, int stackpos, const char **name)
{
    // Leaves before *name is written, so a caller that reads the name afterwards has to preset it,
    // as FunctionName does.
    if (ci->state & LV_CI_C) return nullptr;
    const lvPrototype *p = RecordFunction(L, ci)->p;
    int pc = CurrentPc(L, ci);
    if (pc < 0) pc = 0;
    *name = LocalName(p, stackpos + 1, pc);
    if (*name) return "local";
    // The search ends before the current instruction, which has not yet stored its result.
    uint32_t i = VerifyBytecode(p, pc, stackpos);
    if (!i) return nullptr;
    switch (GetOp(i)) {
    case OpGetGlobal: {
        int g = GetBx(i);
        if (p->k[g].tt == LV_TSTRING) {
            *name = StrValue(&p->k[g])->Data();
            return "global";
        }
        break;
    }
    case OpMove: {
        int a = GetA(i), b = GetB(i);
        // The move wrote this very register, so following it only to a lower one makes each step
        // go down and the recursion end.
        if (b < a) return GetVariableName(L, ci, b, name);
        break;
    }
    case OpGetTable:
        *name = KeyConstantName(p, GetC(i));
        return "field";
    case OpSelf:
        *name = KeyConstantName(p, GetC(i));
        return "method";
    default: break;
    }
    return nullptr;
}

// ==== Debug interface ===================================================================================

// A plain line or count hook makes its state trace every instruction. The interpreter
// tests only the attention word before each instruction, so LV_ATTN_TRACE stays set while
// any state traces; a state without it then takes the slow path and goes on untouched.
static std::mutex gTraceMutex;
// How many states have traceAll set; changed only under gTraceMutex.
static int gTracingStates;

void SetTraceAll(lvState *L, bool on)
{
    // Setting the value a state already has must not move the count, or the shared bit would be
    // cleared too early or never. With two states tracing, switching one off takes the count from
    // 2 to 1 and the bit stays.
    if ((L->traceAll != 0) == on) return;
    std::lock_guard<std::mutex> lock(gTraceMutex);
    L->traceAll = on;
    if (on && gTracingStates++ == 0) ChangeAttention(LV_ATTN_TRACE, true);
    if (!on && --gTracingStates == 0) ChangeAttention(LV_ATTN_TRACE, false);
}

int SetHook(lvState *L, lvHookFunction f, int mask, int count)
{
    // A missing function and an empty mask both mean no hook, so the two fields are never left
    // half set.
    if (!f || mask == 0) {
        mask = 0;
        f = nullptr;
    }
    L->hook = f;
    L->basehookcount = count;
    L->hookcount = count;
    L->hookmask = static_cast<uint8_t>(mask);
    // A fast call of one result is marked for a return that runs no hook: with a return
    // hook now, the returns of calls under way take the road that runs it.
    if (mask & LV_MASKRET)
        for (lvCallRecord *ci = L->baseCi; ci <= L->ci; ci++) ci->state &= static_cast<uint8_t>(~LV_CI_WANTONE);
    // Makes LineStep swallow the first step after the hook is installed, so it does not fire in
    // the middle of the line that installed it.
    L->hookinit = 0;
    L->hookGated = 0;
    SetTraceAll(L, (mask & (LV_MASKLINE | LV_MASKCOUNT)) != 0);
    return 1;
}

int SetGatedLineHook(lvState *L, lvHookFunction f)
{
    // SetHook clears hookGated and turns full tracing on for a line hook, so both are put right
    // only after it returns. A null f simply removes the hook.
    SetHook(L, f, f ? LV_MASKLINE : 0, 0);
    if (f) {
        L->hookGated = 1;
        SetTraceAll(L, false);
    }
    return 1;
}

// Level 0 is the running function. Each record counts as one level plus one for each tail call
// that replaced a function in it. If the top record has two tail calls, levels 1 and 2 are those
// lost functions and level 3 is its caller.
int GetStackLevel(lvState *L, int level, lvDebugInfo *ar)
{
    lvCallRecord *ci;
    for (ci = L->ci; level > 0 && ci > L->baseCi; ci--) {
        level--;
        if (!(ci->state & LV_CI_C)) level -= ci->tailcalls;
    }
    if (level > 0 || ci == L->baseCi) return 0;
    // A level below zero means the walk overshot into lost tail calls; index 0 tells GetDebugInfo
    // that there is no record to look at.
    ar->callIndex = level < 0 ? 0 : static_cast<int>(ci - L->baseCi);
    return 1;
}

// A source beginning with '=' is shown as it is, one beginning with '@' is a file name that keeps
// its end when too long, and anything else is script text, shown by its first line.
static void ShortSource(char *out, const char *source, int bufflen)
{
    if (*source == '=') {
        std::snprintf(out, bufflen, "%s", source + 1);
    } else if (*source == '@') {
        source++;
        // Leaves space for the dots and the terminator: with a 60-byte buffer a 70-character name
        // is cut to its last 52, 55 characters with the dots.
        int room = bufflen - 8;
        int l = static_cast<int>(std::strlen(source));
        if (l > room) std::snprintf(out, bufflen, "...%s", source + (l - room));
        else std::snprintf(out, bufflen, "%s", source);
    } else {
        int len = static_cast<int>(std::strcspn(source, "\n"));
        // The wrapping text with dots takes 14 characters and the terminator one, so 17 leaves a
        // little over. The buffer must be larger than that or the length goes negative.
        int room = bufflen - 17;
        if (len > room) len = room;
        // The character at len is nonzero whether a newline or the length limit ended the text, so
        // the dots show up in both cases.
        if (source[len] != 0) std::snprintf(out, bufflen, "[string \"%.*s...\"]", len, source);
        else std::snprintf(out, bufflen, "[string \"%s\"]", source);
    }
}

static void FunctionInfo(lvDebugInfo *ar, const lvValue *func)
{
    lvClosure *cl = ClValue(func);
    if (cl->isC) {
        ar->source = "=[C]";
        ar->lineDefined = -1;
        ar->what = "C";
    } else {
        ar->source = cl->p->source ? cl->p->source->Data() : "=?";
        ar->lineDefined = cl->p->lineDefined;
        // A defining line of 0 marks the main chunk; a function inside it has a real line.
        ar->what = ar->lineDefined == 0 ? "main" : "Lumivarra";
    }
    ShortSource(ar->shortSource, ar->source, sizeof ar->shortSource);
}

// The global name under which a function is stored, if any.
static const char *GlobalNameOf(lvState *L, const lvValue *f)
{
    if (L->gt.tt != LV_TTABLE) return nullptr;
    lvTable *g = TabValue(&L->gt);
    // Scans the whole node array, so the cost grows with the number of globals. A function stored
    // under several names gets the first in node order.
    for (int i = 0; i < TableNodeCount(g); i++) {
        const lvTableNode *n = &g->node[i];
        if (n->key.tt == LV_TSTRING && n->val.tt == f->tt && n->val.v.p == f->v.p) return StrValue(&n->key)->Data();
    }
    return nullptr;
}

static const char *FunctionName(lvState *L, lvCallRecord *ci, const char **name)
{
    *name = nullptr;
    lvCallRecord *caller = ci - 1;
    bool scriptCaller = caller > L->baseCi || !(caller->state & LV_CI_C);
    // The caller's instruction names this function only if the caller is a script function and no
    // tail call came in between; after one, that instruction called a function that is already
    // gone.
    if (!((!(ci->state & LV_CI_C) && ci->tailcalls > 0) || (caller->state & LV_CI_C) || !scriptCaller)) {
        int pc = CurrentPc(L, caller);
        const lvPrototype *p = RecordFunction(L, caller)->p;
        if (pc >= 0 && pc < p->sizecode) {
            uint32_t i = BaseInstruction(p->code[pc]);
            if (IsCallOp(GetOp(i))) {
                // R(A) of a call holds the function called, so naming that register names the
                // function.
                const char *kind = GetVariableName(L, caller, GetA(i), name);
                if (kind && *name) return kind;
            }
        }
    }
    *name = GlobalNameOf(L, StackAt(L, ci->base - 1));
    return *name ? "global" : "";
}

// Fills the fields chosen by the letters in what. The function comes from the stack top when what
// starts with '>', which pops it, or else from callIndex as GetStackLevel set it. An unknown
// letter makes the result 0, but the other letters are still served.
int GetDebugInfo(lvState *L, const char *what, lvDebugInfo *ar)
{
    lvCallRecord *ci = nullptr;
    lvValue fv;
    bool tail = false;
    if (*what == '>') {
        lvValue *f = L->top - 1;
        if (f < L->base || f->tt != LV_TFUNCTION) RaiseError(L, ERR_FUNCEXPECTED);
        fv = *f;
        what++;
        L->top--;
    } else if (ar->callIndex != 0) {
        ci = L->baseCi + ar->callIndex;
        fv = *StackAt(L, ci->base - 1);
    } else {
        tail = true;
        SetNil(&fv);
    }
    int status = 1;
    for (; *what; what++) {
        switch (*what) {
        case 'S':
            if (tail) {
                ar->source = "=(tail call)";
                ar->lineDefined = -1;
                ar->what = "tail";
                ShortSource(ar->shortSource, ar->source, sizeof ar->shortSource);
            } else {
                FunctionInfo(ar, &fv);
            }
            break;
        case 'l': ar->currentLine = ci ? GetCurrentLine(L, ci) : -1; break;
        case 'u': ar->upvalueCount = tail ? 0 : ClValue(&fv)->nupvalues; break;
        case 'n':
            if (ci) {
                ar->nameKind = FunctionName(L, ci, &ar->name);
            } else {
                ar->name = nullptr;
                ar->nameKind = "";
            }
            break;
        case 'f':
            // fv is a copy, so growing the stack here cannot invalidate it. For a lost tail call
            // the value pushed is nil.
            CheckStack(L, 1);
            *L->top++ = fv;
            break;
        default: status = 0;
        }
    }
    return status;
}

// ==== Hooks ========================================================================================

void CallHook(lvState *L, int event, int line)
{
    lvHookFunction hook = L->hook;
    // allowhook is 0 while a hook runs, so code the hook runs does not set off further hooks.
    if (!hook || !L->allowhook) return;
    // Kept as an offset because the stack may be moved while the hook runs; a pointer could be
    // left dangling.
    ptrdiff_t top = L->top - L->stack;
    int ciTop = L->ci->top;
    lvDebugInfo ar;
    std::memset(&ar, 0, sizeof ar);
    ar.event = event;
    ar.currentLine = line;
    // A tail return has no record of its own, so it uses the index that GetDebugInfo reads as a
    // lost tail call.
    ar.callIndex = event == LV_HOOKTAILRET ? 0 : static_cast<int>(L->ci - L->baseCi);
    CheckStack(L, LV_MINSTACK);
    L->ci->top = StackIndex(L, L->top) + LV_MINSTACK;
    L->allowhook = 0;
    int err = 0;
    hook(L, &ar, &err);
    // A stop request takes precedence over the hook's own error code.
    if (gVMRun.stopRequest.load(std::memory_order_relaxed)) RaiseError(L, ERR_USERABORT);
    if (err) RaiseError(L, err);
    L->allowhook = 1;
    L->ci->top = ciTop;
    L->top = L->stack + top;
}

int LineStep(lvState *L, const uint32_t *pc, int *line)
{
    lvCallRecord *ci = L->ci;
    const lvPrototype *p = RecordFunction(L, ci)->p;
    int npc = static_cast<int>(pc - p->code) - 1;
    int newline = p->sizelineinfo ? p->lineinfo[npc] : 0;
    const uint32_t *old = ci->tracepc;
    // Stored on every step, even one that reports nothing, so that the next step is compared with
    // the instruction just before it.
    ci->tracepc = pc;
    ci->savedpc = pc;
    *line = newline;
    if (!L->hookinit) {
        L->hookinit = 1;
        return 0;
    }
    // No step yet in this record (a fresh call, a tail call, or a gated hook that was idle
    // since the record began) counts as a new line, like the first instruction.
    if (npc == 0 || !old || old <= p->code || old > p->code + p->sizecode) return 1;
    // A backward jump counts as a new line even when the line number is the same, so a loop
    // written on one line reports each round.
    if (pc <= old) return 1;
    // old is past p->code here, so the index is not negative. Without line data both lines are 0,
    // and only first steps and backward jumps are reported.
    int oldline = p->sizelineinfo ? p->lineinfo[old - p->code - 1] : 0;
    return newline != oldline;
}

void TraceStep(lvState *L, const uint32_t *pc)
{
    uint8_t mask = L->hookmask;
    if (mask & LV_MASKCOUNT) {
        if (L->hookcount == 0) {
            L->hookcount = L->basehookcount;
            // LineStep does not run on this path, so the pc is stored here for a hook that asks
            // where it is.
            L->ci->savedpc = pc;
            CallHook(L, LV_HOOKCOUNT, -1);
            // The count event takes the whole step. tracepc keeps its older value, so a line
            // change at this instruction can still be noticed at the next one.
            return;
        }
    }
    if (!(mask & LV_MASKLINE)) return;
    int line;
    if (LineStep(L, pc, &line)) CallHook(L, LV_HOOKLINE, line);
}

// ==== Line work for gated hooks ===========================================================

void SetLineHookWork(unsigned bits, int on)
{
    // Keeps callers to the two line-work bits; LV_ATTN_TRACE is left to the count in SetTraceAll.
    bits &= LV_LINEWORK_EVERYLINE | LV_LINEWORK_POLL;
    ChangeAttention(bits, on != 0);
}

static std::atomic<int> gLinePollPeriodMs{0};

void StartLineHookTimer(int periodMs)
{
    // Zero is how the exchange below recognises a timer that was never started, and it would also
    // make the sleeper spin.
    if (periodMs < 1) periodMs = 1;
    // Only the call that finds 0 starts the thread. Later calls just change the period, which
    // takes effect after the current sleep.
    if (gLinePollPeriodMs.exchange(periodMs) != 0) return;
    // A detached sleeper: it only sets a bit, owns nothing, and ends with the process.
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gLinePollPeriodMs.load()));
            ChangeAttention(LV_LINEWORK_POLL, true);
        }
    }).detach();
}

// ==== Call trace ====================================================================================

void CallTrace(lvState *L, lvValue *func)
{
    char line[2048];
    const char *name = nullptr;
    lvDebugInfo ar;
    std::memset(&ar, 0, sizeof ar);
    // The arguments are the values between the function and the top, so they must already be
    // pushed.
    int nargs = static_cast<int>(L->top - (func + 1));
    ar.callIndex = static_cast<int>(L->ci - L->baseCi);
    GetDebugInfo(L, "n", &ar);
    name = ar.name;
    int n;
    if (name) {
        n = std::snprintf(line, sizeof line, "Now calling %s()", name);
    } else if (nargs == 2) {
        // With no name and exactly two arguments, the call is reported as a metamethod look-up
        // with the second argument as the method's name. func is kept as an offset in case the
        // conversion moves the stack.
        ptrdiff_t fi = func - L->stack;
        const char *s = ValueToString(L, 2);
        func = L->stack + fi;
        if (s) n = std::snprintf(line, sizeof line, "Now trying to find metamethod %s()", s);
        else n = std::snprintf(line, sizeof line, "Now calling <unknown>()");
    } else {
        n = std::snprintf(line, sizeof line, "Now calling %s()", "<unknown>");
    }
    GetVMHost()->PrintOutput(line);
    for (int a = 1; a <= nargs; a++) {
        const lvValue *o = func + a;
        if (a == 1) GetVMHost()->PrintOutput(" with arguments ");
        switch (o->tt) {
        case LV_TNIL: n = std::snprintf(line, sizeof line, "#%d=(NIL) ", a); break;
        case LV_TNUMBER: n = std::snprintf(line, sizeof line, "#%d=(NUMBER)%g ", a, o->v.n); break;
        // A string longer than the line buffer is cut by snprintf, which also drops the closing
        // quote.
        case LV_TSTRING: n = std::snprintf(line, sizeof line, "#%d=(STRING)\"%s\" ", a, StrValue(o)->Data()); break;
        case LV_TTABLE: n = std::snprintf(line, sizeof line, "#%d=(TABLE)%p ", a, static_cast<void *>(o->v.gc)); break;
        case LV_TFUNCTION: n = std::snprintf(line, sizeof line, "#%d=(FUNCPTR)%p ", a, static_cast<void *>(o->v.gc)); break;
        default: n = std::snprintf(line, sizeof line, "#%d=(INTERNAL)%d ", a, o->tt); break;
        }
        (void)n;
        GetVMHost()->PrintOutput(line);
    }
    GetVMHost()->PrintOutput("\n");
}

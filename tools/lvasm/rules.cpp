// rules.cpp: the operand rules that code written by the assembler must satisfy, and the
// computation of a function's maximum stack size.
//
// Depends on lvasm.h only. The rules are those of the machine's verifier, plus a few
// stricter ones that keep generated code sane (for-loop targets inside the function,
// registers a loop instruction touches below the stack size, parameters that fit).
#include "tools/lvasm/lvasm.h"

#include <algorithm>

// ---------------------------------------------------------------------------------
// Operand kinds
// ---------------------------------------------------------------------------------

static bool IsCall(int op)
{
    return op == ASMOP_CALL || op == ASMOP_TAILCALL || op == ASMOP_CATCHCALL || op == ASMOP_CATCHTAILCALL;
}

// Opcodes whose B field is a register.
static bool HasRegisterB(int op)
{
    switch (op) {
    case ASMOP_MOVE: case ASMOP_LOADNIL: case ASMOP_UNM: case ASMOP_NOT: case ASMOP_BNOT:
    case ASMOP_GETTABLE: case ASMOP_CONCAT: case ASMOP_SELF: case ASMOP_TEST:
        return true;
    default:
        return false;
    }
}

// Opcodes whose B field is register-or-constant.
static bool HasRkB(int op)
{
    return op == ASMOP_SETTABLE || (op >= ASMOP_ADD && op <= ASMOP_POW) ||
           op == ASMOP_EQ || op == ASMOP_LT || op == ASMOP_LE;
}

// Opcodes whose C field is register-or-constant.
static bool HasRkC(int op)
{
    return op == ASMOP_GETTABLE || op == ASMOP_SELF || HasRkB(op);
}

// Highest register a tforloop touches: its call slots end at A+C+5 and its C+1 results,
// which land from A+C+3 on, at A+2C+3.
static long TForLoopTop(int a, int c)
{
    return long(a) + (c + 5 > 2 * c + 3 ? c + 5 : 2 * c + 3);
}

// Opcodes that must be followed by a jump.
static bool IsTest(int op)
{
    return op == ASMOP_EQ || op == ASMOP_LT || op == ASMOP_LE || op == ASMOP_TEST || op == ASMOP_TFORLOOP;
}

// ---------------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------------

namespace {

struct lvRuleContext {
    const lvAsmFunction *f;                // function under check
    std::vector<lvAsmProblem> *problems;   // where problems go
    int pc;                                // instruction being checked
};

}  // namespace

static void Problem(lvRuleContext &cx, const std::string &text)
{
    const char *name = AsmOpcodeName(AsmGetOpcode(cx.f->code[size_t(cx.pc)]));
    cx.problems->push_back({cx.pc, std::string(name ? name : "?") + ": " + text});
}

static void CheckRegister(lvRuleContext &cx, const char *what, long reg)
{
    if (reg >= cx.f->maxStackSize)
        Problem(cx, std::string(what) + " register " + std::to_string(reg) +
                        " is not below the stack size " + std::to_string(cx.f->maxStackSize));
}

static void CheckRk(lvRuleContext &cx, const char *what, int v)
{
    if (v < ASM_RK_CONSTANT) {
        CheckRegister(cx, what, v);
    } else if (size_t(v - ASM_RK_CONSTANT) >= cx.f->constants.size()) {
        Problem(cx, std::string(what) + " names constant " + std::to_string(v - ASM_RK_CONSTANT) +
                        " but there are " + std::to_string(cx.f->constants.size()));
    }
}

static void CheckTarget(lvRuleContext &cx, long target)
{
    if (target < 0 || target >= long(cx.f->code.size()))
        Problem(cx, "jump target " + std::to_string(target) + " is outside the function");
}

static void CheckInstruction(lvRuleContext &cx)
{
    const lvAsmFunction &f = *cx.f;
    const int size = int(f.code.size());
    const int pc = cx.pc;
    const uint32_t w = f.code[size_t(pc)];
    const int op = AsmGetOpcode(w), a = AsmGetA(w), b = AsmGetB(w), c = AsmGetC(w), bx = AsmGetBx(w);
    if (op >= ASMOP_COUNT) {
        Problem(cx, "opcode " + std::to_string(op) + " is not an instruction");
        return;
    }
    if (op != ASMOP_JMP) CheckRegister(cx, "A", a);
    if (HasRegisterB(op)) CheckRegister(cx, "B", b);
    if (HasRkB(op)) CheckRk(cx, "B", b);
    if (HasRkC(op)) CheckRk(cx, "C", c);
    if (IsTest(op)) {
        if (pc + 1 >= size || AsmGetOpcode(f.code[size_t(pc) + 1]) != ASMOP_JMP)
            Problem(cx, "a test must be followed by jmp");
        else if (pc + 2 >= size)
            Problem(cx, "the jmp after a test must not be the last instruction");
    }
    switch (op) {
    case ASMOP_LOADK: case ASMOP_GETGLOBAL: case ASMOP_SETGLOBAL:
        if (size_t(bx) >= f.constants.size())
            Problem(cx, "constant " + std::to_string(bx) + " does not exist");
        else if (op != ASMOP_LOADK && f.constants[size_t(bx)].type != ASM_CONST_STRING)
            Problem(cx, "a global's name must be a string constant");
        break;
    case ASMOP_LOADBOOL:
        if (c != 0 && pc + 2 >= size) Problem(cx, "skips past the end of the function");
        break;
    case ASMOP_GETUPVAL: case ASMOP_SETUPVAL:
        if (b >= f.upvalueCount)
            Problem(cx, "upvalue " + std::to_string(b) + " is not below the upvalue count " +
                            std::to_string(f.upvalueCount));
        break;
    case ASMOP_CONCAT:
        CheckRegister(cx, "C", c);
        if (b >= c) Problem(cx, "B must be below C");
        break;
    case ASMOP_JMP:
        CheckTarget(cx, long(pc) + 1 + AsmGetJumpOffset(w));
        break;
    case ASMOP_CALL: case ASMOP_TAILCALL: case ASMOP_CATCHCALL: case ASMOP_CATCHTAILCALL:
        if (b != 0) CheckRegister(cx, "last argument", long(a) + b - 1);
        if (c >= 2) CheckRegister(cx, "last result", long(a) + c - 2);
        if (c == 0) {
            bool ok = false;
            if (pc + 1 < size) {
                uint32_t n = f.code[size_t(pc) + 1];
                int nop = AsmGetOpcode(n);
                ok = ((IsCall(nop) || nop == ASMOP_RETURN) && AsmGetB(n) == 0) || nop == ASMOP_SETLISTO;
                if (ok && AsmGetA(n) > a) {
                    Problem(cx, "the instruction taking the open results must start at or below r" + std::to_string(a));
                    break;
                }
            }
            if (!ok) Problem(cx, "open results (C = 0) must be taken by a call or return with B = 0 or by setlisto");
        }
        break;
    case ASMOP_RETURN:
        // Whatever C is: a return with C >= 2 reads its B - 1 values just the same.
        if (b >= 2) CheckRegister(cx, "last returned", long(a) + b - 2);
        break;
    case ASMOP_FORLOOP:
        CheckRegister(cx, "step", long(a) + 2);
        CheckTarget(cx, long(pc) + 1 + AsmGetSBx(w));
        break;
    case ASMOP_TFORPREP:
        CheckRegister(cx, "state", long(a) + 1);
        CheckTarget(cx, long(pc) + 1 + AsmGetSBx(w));
        break;
    case ASMOP_TFORLOOP:
        CheckRegister(cx, "last call slot or result", TForLoopTop(a, c));
        break;
    case ASMOP_SETLIST:
        CheckRegister(cx, "last item", long(a) + bx % ASM_SETLIST_BATCH + 1);
        break;
    case ASMOP_SELF:
        CheckRegister(cx, "self", long(a) + 1);
        break;
    case ASMOP_CLOSURE:
        if (size_t(bx) >= f.functions.size()) {
            Problem(cx, "nested function " + std::to_string(bx) + " does not exist");
        } else {
            int n = f.functions[size_t(bx)].upvalueCount;
            for (int k = 1; k <= n; k++) {
                if (pc + k >= size) {
                    Problem(cx, "the function's " + std::to_string(n) + " captures run past the end");
                    break;
                }
                int cop = AsmGetOpcode(f.code[size_t(pc + k)]);
                if (cop != ASMOP_MOVE && cop != ASMOP_GETUPVAL) {
                    Problem(cx, "the function needs " + std::to_string(n) + " captures after the closure");
                    break;
                }
            }
        }
        break;
    default:
        break;
    }
}

bool AsmCheckFunction(const lvAsmFunction &f, const std::vector<bool> *skip,
                      std::vector<lvAsmProblem> &problems)
{
    size_t before = problems.size();
    auto skipped = [&](size_t i) { return skip && i < skip->size() && (*skip)[i]; };
    if (f.maxStackSize > ASM_MAX_STACK)
        problems.push_back(lvAsmProblem{-1, "stack size " + std::to_string(f.maxStackSize) + " is above 250"});
    if (f.paramCount + (f.varargFlag ? 1 : 0) > f.maxStackSize)
        problems.push_back(lvAsmProblem{-1, "parameters do not fit the stack size " + std::to_string(f.maxStackSize)});
    if (!f.lineInfo.empty() && f.lineInfo.size() != f.code.size())
        problems.push_back(lvAsmProblem{-1, "line info has " + std::to_string(f.lineInfo.size()) + " entries for " +
                           std::to_string(f.code.size()) + " instructions"});
    if (!f.upvalueNames.empty() && f.upvalueNames.size() != f.upvalueCount)
        problems.push_back(lvAsmProblem{-1, std::to_string(f.upvalueNames.size()) + " upvalue names for " +
                           std::to_string(f.upvalueCount) + " upvalues"});
    if (f.code.empty())
        problems.push_back(lvAsmProblem{-1, "the function has no instructions; it must end with return"});
    else if (!skipped(f.code.size() - 1) && AsmGetOpcode(f.code.back()) != ASMOP_RETURN)
        problems.push_back(lvAsmProblem{int(f.code.size()) - 1, "the last instruction must be return"});
    lvRuleContext cx{&f, &problems, 0};
    for (size_t i = 0; i < f.code.size(); i++) {
        if (skipped(i)) continue;
        cx.pc = int(i);
        CheckInstruction(cx);
    }
    return problems.size() == before;
}

// ---------------------------------------------------------------------------------
// Stack size
// ---------------------------------------------------------------------------------

int AsmComputeStackSize(const lvAsmFunction &f, const std::vector<bool> *skip)
{
    long need = 2;
    auto use = [&](long reg) {
        if (reg + 1 > need) need = reg + 1;
    };
    use(long(f.paramCount) + (f.varargFlag ? 1 : 0) - 1);
    for (size_t i = 0; i < f.code.size(); i++) {
        if (skip && i < skip->size() && (*skip)[i]) continue;
        uint32_t w = f.code[i];
        int op = AsmGetOpcode(w), a = AsmGetA(w), b = AsmGetB(w), c = AsmGetC(w);
        if (op >= ASMOP_COUNT || op == ASMOP_JMP) continue;
        use(a);
        if (HasRegisterB(op)) use(b);
        if (HasRkB(op) && b < ASM_RK_CONSTANT) use(b);
        if (HasRkC(op) && c < ASM_RK_CONSTANT) use(c);
        if (IsCall(op)) {
            if (b != 0) use(long(a) + b - 1);
            if (c >= 2) use(long(a) + c - 2);
        }
        switch (op) {
        case ASMOP_CONCAT: use(c); break;
        case ASMOP_RETURN: if (b >= 2) use(long(a) + b - 2); break;
        case ASMOP_FORLOOP: use(long(a) + 2); break;
        case ASMOP_TFORPREP: use(long(a) + 1); break;
        case ASMOP_TFORLOOP: use(TForLoopTop(a, c)); break;
        case ASMOP_SETLIST: use(long(a) + AsmGetBx(w) % ASM_SETLIST_BATCH + 1); break;
        case ASMOP_SELF: use(long(a) + 1); break;
        default: break;
        }
    }
    return int(need);
}

// ---------------------------------------------------------------------------------
// Arguments loaded for a call and left out of it
// ---------------------------------------------------------------------------------

namespace {

// What one instruction does to the registers, as far as the dropped-argument search
// needs it. A table that settable or setlist fills is being built, not used up: an
// option table stays a candidate while its fields are set. Kept as ranges in a few
// words: one is held for every instruction of a function, and a generated source has
// hundreds of thousands.
struct lvRegisterEffect {
    int read1 = -1, read2 = -1;       // single registers whose value is used
    int readLo = 0, readHi = -1;      // a range of them
    int build = -1;                   // a table being filled in place
    int writeLo = 0, writeHi = -1;    // registers given a new value
    int readsFrom = -1;               // every register from here up is read (open ranges), or -1
    int clobbersFrom = -1;            // a call: every register from here up is overwritten, or -1
    bool ends = false;                // control may leave or enter the run after this instruction

    bool Reads(int r) const { return r == read1 || r == read2 || (r >= readLo && r <= readHi); }
    bool Writes(int r) const { return r >= writeLo && r <= writeHi; }
};

}  // namespace

static lvRegisterEffect RegisterEffect(uint32_t w, bool capture)
{
    lvRegisterEffect e;
    const int op = AsmGetOpcode(w), a = AsmGetA(w), b = AsmGetB(w), c = AsmGetC(w);
    auto rk = [](int v) { return v < int(ASM_RK_CONSTANT) ? v : -1; };
    auto writes = [&](int lo, int hi) { e.writeLo = lo, e.writeHi = hi; };
    auto reads = [&](int lo, int hi) { e.readLo = lo, e.readHi = hi; };
    if (capture) {
        // The pseudo-instructions after a closure: a register capture reads it, nothing is written.
        if (op == ASMOP_MOVE) e.read1 = b;
        return e;
    }
    switch (op) {
    case ASMOP_MOVE: case ASMOP_UNM: case ASMOP_NOT: case ASMOP_BNOT:
        e.read1 = b;
        writes(a, a);
        break;
    case ASMOP_LOADK: case ASMOP_GETUPVAL: case ASMOP_GETGLOBAL: case ASMOP_NEWTABLE: case ASMOP_CLOSURE:
        writes(a, a);
        break;
    case ASMOP_LOADBOOL:
        writes(a, a);
        e.ends = c != 0;
        break;
    case ASMOP_LOADNIL:
        writes(a, b);
        break;
    case ASMOP_GETTABLE:
        e.read1 = b, e.read2 = rk(c);
        writes(a, a);
        break;
    case ASMOP_SETGLOBAL: case ASMOP_SETUPVAL:
        e.read1 = a;
        break;
    case ASMOP_SETTABLE:
        e.build = a;
        e.read1 = rk(b), e.read2 = rk(c);
        break;
    case ASMOP_CONCAT:
        reads(b, c);
        writes(a, a);
        break;
    case ASMOP_SELF:
        e.read1 = b, e.read2 = rk(c);
        writes(a, a + 1);
        break;
    case ASMOP_SETLIST:
        e.build = a;
        reads(a + 1, a + int(AsmGetBx(w) % ASM_SETLIST_BATCH) + 1);
        break;
    case ASMOP_SETLISTO:
        e.build = a;
        e.readsFrom = a + 1;
        break;
    case ASMOP_CALL: case ASMOP_CATCHCALL: case ASMOP_TAILCALL: case ASMOP_CATCHTAILCALL:
        if (b == 0) e.readsFrom = a;
        else reads(a, a + b - 1);
        e.clobbersFrom = a;
        e.ends = op == ASMOP_TAILCALL || op == ASMOP_CATCHTAILCALL;
        break;
    case ASMOP_RETURN:
        if (b == 0) e.readsFrom = a;
        else reads(a, a + b - 2);
        e.ends = true;
        break;
    case ASMOP_CLOSE:
        break;
    default:
        // Tests, jumps and loops: every register may be read on the far side.
        if (op >= ASMOP_ADD && op <= ASMOP_POW) {
            e.read1 = rk(b), e.read2 = rk(c);
            writes(a, a);
            break;
        }
        e.readsFrom = 0;
        e.ends = true;
        break;
    }
    return e;
}

namespace {

// The straight runs of a function and what each instruction does to the registers.
struct lvStraightRuns {
    std::vector<bool> starts;                // a run starts at this index (one past the end too)
    std::vector<bool> capture;               // a capture line after a closure
    std::vector<lvRegisterEffect> effects;  // per instruction
};

}  // namespace

// Where a straight run starts: labels, jump and loop targets, and after anything that
// branches; a raw word is a run of its own, as nothing is known of it.
static lvStraightRuns FindStraightRuns(const lvAsmFunction &f, const std::vector<bool> *skip,
                                       const std::vector<int> &entries)
{
    const size_t n = f.code.size();
    auto skipped = [&](size_t i) { return skip && i < skip->size() && (*skip)[i]; };
    lvStraightRuns runs;
    std::vector<bool> &starts = runs.starts, &capture = runs.capture;
    std::vector<lvRegisterEffect> &effects = runs.effects;
    starts.assign(n + 1, false), capture.assign(n, false), effects.resize(n);
    for (int e : entries)
        if (e >= 0 && size_t(e) <= n) starts[size_t(e)] = true;
    for (size_t i = 0; i < n; i++) {
        uint32_t w = f.code[i];
        int op = AsmGetOpcode(w);
        if (skipped(i)) {
            starts[i] = starts[i + 1] = true;
            continue;
        }
        long target = -1;
        if (op == ASMOP_JMP) target = long(i) + 1 + AsmGetJumpOffset(w);
        if (op == ASMOP_FORLOOP || op == ASMOP_TFORPREP) target = long(i) + 1 + AsmGetSBx(w);
        if (target >= 0 && size_t(target) <= n) starts[size_t(target)] = true;
        if (op == ASMOP_CLOSURE && size_t(AsmGetBx(w)) < f.functions.size()) {
            int count = f.functions[size_t(AsmGetBx(w))].upvalueCount;
            for (size_t k = i + 1; k <= i + size_t(count) && k < n; k++) capture[k] = !skipped(k);
        }
        effects[i] = RegisterEffect(w, capture[i]);
        if (effects[i].ends) starts[i + 1] = true;
    }
    return runs;
}

std::vector<lvAsmDroppedArgument> AsmFindDroppedArguments(const lvAsmFunction &f, const std::vector<bool> *skip,
                                                          const std::vector<int> &entries)
{
    const size_t n = f.code.size();
    auto skipped = [&](size_t i) { return skip && i < skip->size() && (*skip)[i]; };
    const lvStraightRuns runs = FindStraightRuns(f, skip, entries);
    const std::vector<bool> &starts = runs.starts, &capture = runs.capture;
    const std::vector<lvRegisterEffect> &effects = runs.effects;
    std::vector<lvAsmDroppedArgument> found;
    const int regs = ASM_MAX_A + 2;
    std::vector<int> pending(regs, -1), lastWrite(regs, -1);
    size_t runStart = 0;
    // Whether a register is read (used or built on) after `from`, before the run ends or
    // something writes it again.
    auto readLater = [&](size_t from, int reg) {
        for (size_t j = from; j < n && !starts[j] && !skipped(j); j++) {
            const lvRegisterEffect &e = effects[j];
            if ((e.readsFrom >= 0 && reg >= e.readsFrom) || e.Reads(reg) || e.build == reg) return true;
            if (e.Writes(reg) || (e.clobbersFrom >= 0 && reg >= e.clobbersFrom) || e.ends)
                return false;
        }
        return false;
    };
    for (size_t i = 0; i < n; i++) {
        if (starts[i] || skipped(i)) {
            std::fill(pending.begin(), pending.end(), -1);
            std::fill(lastWrite.begin(), lastWrite.end(), -1);
            runStart = i;
            if (skipped(i)) continue;
        }
        const uint32_t w = f.code[i];
        const int op = AsmGetOpcode(w), a = AsmGetA(w), b = AsmGetB(w);
        const lvRegisterEffect &e = effects[i];
        if (IsCall(op) && b != 0 && !capture[i]) {
            // The run of loads for this call starts after the last write of the function's
            // register; one fetched before the run began leaves the whole run to look at.
            int from = lastWrite[size_t(a)] >= 0 ? lastWrite[size_t(a)] + 1 : int(runStart);
            for (int r = a + b; r < regs; r++)
                if (pending[size_t(r)] >= from && !readLater(i + 1, r))
                    found.push_back({int(i), r, pending[size_t(r)]});
        }
        for (int r : {e.read1, e.read2})
            if (r >= 0 && r < regs) pending[size_t(r)] = -1;
        for (int r = std::max(e.readLo, 0); r <= e.readHi && r < regs; r++) pending[size_t(r)] = -1;
        if (e.readsFrom >= 0)
            for (int r = e.readsFrom; r < regs; r++) pending[size_t(r)] = -1;
        if (e.clobbersFrom >= 0)
            for (int r = e.clobbersFrom; r < regs; r++) pending[size_t(r)] = -1, lastWrite[size_t(r)] = int(i);
        for (int r = std::max(e.writeLo, 0); r <= e.writeHi && r < regs; r++) {
            pending[size_t(r)] = int(i);
            lastWrite[size_t(r)] = int(i);
        }
    }
    return found;
}

// ---------------------------------------------------------------------------------
// Registers read after a call overwrote them
// ---------------------------------------------------------------------------------

// The registers an instruction reads by name: the operands the register-effect table
// keeps, a table filled in place, and the operands of tests and loops, which that table
// sums up as "everything". Open ranges (B = 0) are left out: where they end is not known.
static void NamedReads(uint32_t w, const lvRegisterEffect &e, std::vector<int> &out)
{
    out.clear();
    const int op = AsmGetOpcode(w), a = AsmGetA(w), b = AsmGetB(w), c = AsmGetC(w);
    auto rk = [&](int v) {
        if (v < int(ASM_RK_CONSTANT)) out.push_back(v);
    };
    switch (op) {
    case ASMOP_EQ: case ASMOP_LT: case ASMOP_LE: rk(b), rk(c); return;
    case ASMOP_TEST: out.push_back(b); return;
    case ASMOP_FORLOOP: case ASMOP_TFORLOOP: out.insert(out.end(), {a, a + 1, a + 2}); return;
    case ASMOP_TFORPREP: out.push_back(a); return;
    case ASMOP_JMP: case ASMOP_CLOSE: return;
    default: break;
    }
    for (int r : {e.read1, e.read2, e.build})
        if (r >= 0) out.push_back(r);
    for (int r = std::max(e.readLo, 0); r <= e.readHi; r++) out.push_back(r);
}

std::vector<lvAsmOverwrittenRead> AsmFindOverwrittenReads(const lvAsmFunction &f, const std::vector<bool> *skip,
                                                          const std::vector<int> &entries)
{
    const size_t n = f.code.size();
    auto skipped = [&](size_t i) { return skip && i < skip->size() && (*skip)[i]; };
    const lvStraightRuns runs = FindStraightRuns(f, skip, entries);
    std::vector<lvAsmOverwrittenRead> found;
    const int regs = ASM_MAX_A + 2;
    std::vector<bool> overwritten(regs);
    std::vector<int> reads;
    for (size_t i = 0; i < n; i++) {
        const uint32_t w = f.code[i];
        const int op = AsmGetOpcode(w), a = AsmGetA(w), c = AsmGetC(w);
        if (skipped(i) || runs.capture[i] || (op != ASMOP_CALL && op != ASMOP_CATCHCALL) || c == 0) continue;
        // The call keeps its function register and its results; the callee's frame lies
        // above them, and whatever it left there is no value of this function.
        int from = std::max(a + 1, a + c - 1);
        std::fill(overwritten.begin(), overwritten.end(), false);
        int live = 0;  // registers still marked: the look stops when none is left
        for (int r = from; r < regs; r++) overwritten[size_t(r)] = true, live++;
        auto settle = [&](int r) {
            if (r >= 0 && r < regs && overwritten[size_t(r)]) overwritten[size_t(r)] = false, live--;
        };
        for (size_t j = i + 1; live > 0 && j < n && !runs.starts[j] && !skipped(j); j++) {
            const uint32_t wj = f.code[j];
            const lvRegisterEffect &e = runs.effects[j];
            if (!runs.capture[j]) {
                NamedReads(wj, e, reads);
                for (int r : reads)
                    if (r < regs && overwritten[size_t(r)]) {
                        found.push_back({int(i), r, int(j)});
                        settle(r);  // said once
                    }
            }
            for (int r = std::max(e.writeLo, 0); r <= e.writeHi && r < regs; r++) settle(r);
            // A later call answers for the registers it overwrites itself; an open result
            // list writes from its function register up, as far as is not known here.
            if (e.clobbersFrom >= 0) {
                int opj = AsmGetOpcode(wj), aj = AsmGetA(wj), cj = AsmGetC(wj);
                int keep = opj == ASMOP_CALL || opj == ASMOP_CATCHCALL ? (cj == 0 ? aj : aj + 1) : aj;
                for (int r = keep; r < regs; r++) settle(r);
                for (int r = aj; r <= aj + cj - 2 && r < regs; r++) settle(r);
            }
            if (e.ends) break;
        }
    }
    std::sort(found.begin(), found.end(), [](const lvAsmOverwrittenRead &x, const lvAsmOverwrittenRead &y) {
        return x.readPc != y.readPc ? x.readPc < y.readPc : x.callPc != y.callPc ? x.callPc < y.callPc : x.reg < y.reg;
    });
    return found;
}

// The first instruction after `at`, within its straight run, that reads reg by name before
// anything writes it again, or -1. With callOfRegEnds a call whose function register is
// reg ends the look: it reads reg as the function it still is.
static int FirstReadInRun(const lvAsmFunction &f, const std::vector<bool> *skip, const lvStraightRuns &runs,
                          size_t at, int reg, bool callOfRegEnds, std::vector<int> &reads)
{
    auto skipped = [&](size_t i) { return skip && i < skip->size() && (*skip)[i]; };
    for (size_t j = at + 1; j < f.code.size() && !runs.starts[j] && !skipped(j); j++) {
        const uint32_t w = f.code[j];
        const lvRegisterEffect &e = runs.effects[j];
        if (callOfRegEnds && IsCall(AsmGetOpcode(w)) && AsmGetA(w) == reg) return -1;
        if (!runs.capture[j]) {
            NamedReads(w, e, reads);
            if (std::find(reads.begin(), reads.end(), reg) != reads.end()) return int(j);
        }
        if (e.Writes(reg) || (e.clobbersFrom >= 0 && reg >= e.clobbersFrom) || e.ends) return -1;
    }
    return -1;
}

std::vector<lvAsmResultlessRead> AsmFindResultlessReads(const lvAsmFunction &f, const std::vector<bool> *skip,
                                                        const std::vector<int> &entries)
{
    auto skipped = [&](size_t i) { return skip && i < skip->size() && (*skip)[i]; };
    const lvStraightRuns runs = FindStraightRuns(f, skip, entries);
    std::vector<lvAsmResultlessRead> found;
    std::vector<int> reads;
    for (size_t i = 0; i < f.code.size(); i++) {
        const uint32_t w = f.code[i];
        const int op = AsmGetOpcode(w);
        if (skipped(i) || runs.capture[i] || (op != ASMOP_CALL && op != ASMOP_CATCHCALL) || AsmGetC(w) != 1) continue;
        int read = FirstReadInRun(f, skip, runs, i, AsmGetA(w), true, reads);
        if (read >= 0) found.push_back({int(i), read});
    }
    return found;
}

std::vector<lvAsmConcatRead> AsmFindConcatSourceReads(const lvAsmFunction &f, const std::vector<bool> *skip,
                                                      const std::vector<int> &entries)
{
    auto skipped = [&](size_t i) { return skip && i < skip->size() && (*skip)[i]; };
    const lvStraightRuns runs = FindStraightRuns(f, skip, entries);
    std::vector<lvAsmConcatRead> found;
    std::vector<int> reads;
    for (size_t i = 0; i < f.code.size(); i++) {
        const uint32_t w = f.code[i];
        const int b = AsmGetB(w);
        if (skipped(i) || runs.capture[i] || AsmGetOpcode(w) != ASMOP_CONCAT || b == AsmGetA(w)) continue;
        int read = FirstReadInRun(f, skip, runs, i, b, false, reads);
        if (read >= 0) found.push_back({int(i), b, read});
    }
    return found;
}

std::vector<lvAsmClobberedCapture> AsmFindClobberedCaptures(const lvAsmFunction &f, const std::vector<bool> *skip)
{
    const size_t n = f.code.size();
    auto skipped = [&](size_t i) { return skip && i < skip->size() && (*skip)[i]; };
    auto upvalueCount = [&](uint32_t w) -> size_t {
        size_t index = size_t(AsmGetBx(w));
        return index < f.functions.size() ? f.functions[index].upvalueCount : 0;
    };
    // The register captures, by the closure that makes them: most functions have none.
    std::vector<int> capturedBy(n, -1);
    std::vector<std::vector<size_t>> capturesOf(ASM_MAX_A + 1);
    for (size_t i = 0; i < n; i++) {
        uint32_t w = f.code[i];
        if (skipped(i) || AsmGetOpcode(w) != ASMOP_CLOSURE) continue;
        for (size_t k = i + 1; k <= i + upvalueCount(w) && k < n; k++) {
            if (skipped(k) || AsmGetOpcode(f.code[k]) != ASMOP_MOVE) continue;
            capturedBy[k] = int(i);
            capturesOf[size_t(AsmGetB(f.code[k]))].push_back(k);
        }
    }
    std::vector<lvAsmClobberedCapture> found;
    std::vector<uint8_t> seen(n);
    std::vector<size_t> work;
    // One walk per captured register, from every closure that captures it, along every
    // path until a close at or below it or the frame's end.
    for (int r = 0; r <= int(ASM_MAX_A); r++) {
        const std::vector<size_t> &captures = capturesOf[size_t(r)];
        if (captures.empty()) continue;
        std::fill(seen.begin(), seen.end(), 0);
        auto flow = [&](size_t to) {
            if (to < n && !seen[to]) seen[to] = 1, work.push_back(to);
        };
        for (size_t k : captures) flow(size_t(capturedBy[k]) + 1 + upvalueCount(f.code[size_t(capturedBy[k])]));
        while (!work.empty()) {
            size_t i = work.back();
            work.pop_back();
            if (skipped(i)) {
                flow(i + 1);
                continue;
            }
            const uint32_t w = f.code[i];
            const int op = AsmGetOpcode(w), a = AsmGetA(w), b = AsmGetB(w), c = AsmGetC(w);
            int over = -1;  // a call: its frame from here up
            switch (op) {
            case ASMOP_CLOSURE:
                flow(i + 1 + upvalueCount(w));
                break;
            case ASMOP_CLOSE:
                if (r < a) flow(i + 1);
                break;
            case ASMOP_CALL: case ASMOP_CATCHCALL:
                // Its arguments and results are the callee's to read and the call's to write,
                // as any instruction writes a captured register; the frame lies above both. An
                // open argument list ends where an open call before it left off, unknown here.
                if (b != 0) over = std::max(a + b, a + c - 1);
                flow(i + 1);
                break;
            case ASMOP_TFORLOOP:
                // The iterator is called at A+3 with two arguments; its C results land from A+3.
                over = std::max(a + 6, a + 3 + c);
                flow(i + 1);
                flow(i + 2);
                break;
            case ASMOP_TAILCALL: case ASMOP_CATCHTAILCALL: case ASMOP_RETURN:
                break;  // the frame ends and its captures are closed
            case ASMOP_JMP: {
                long target = long(i) + 1 + AsmGetJumpOffset(w);
                if (target >= 0) flow(size_t(target));
                if (AsmGetJumpKind(w) != 0) flow(i + 1);  // a Gosub comes back
                break;
            }
            case ASMOP_FORLOOP: case ASMOP_TFORPREP: {
                long target = long(i) + 1 + AsmGetSBx(w);
                if (target >= 0) flow(size_t(target));
                flow(i + 1);
                break;
            }
            case ASMOP_EQ: case ASMOP_LT: case ASMOP_LE: case ASMOP_TEST:
                flow(i + 1);
                flow(i + 2);
                break;
            case ASMOP_LOADBOOL:
                flow(c != 0 ? i + 2 : i + 1);
                break;
            default:
                flow(i + 1);
                break;
            }
            if (over < 0 || r < over) continue;
            // Name the nearest closure before the call that captured the register.
            int closurePc = capturedBy[captures.front()];
            for (size_t k : captures)
                if (k < i) closurePc = capturedBy[k];
            found.push_back({int(i), r, closurePc});
        }
    }
    std::sort(found.begin(), found.end(), [](const lvAsmClobberedCapture &x, const lvAsmClobberedCapture &y) {
        return x.callPc != y.callPc ? x.callPc < y.callPc : x.reg < y.reg;
    });
    return found;
}

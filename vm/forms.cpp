// forms.cpp - the run forms the loader gives a verified function's instructions
// (ChooseRunForms): the specialised forms of arithmetic, comparisons, calls and returns
// the interpreter dispatches on, comparisons that carry their jump, a numeric for loop
// that takes its one-instruction body in, and the sealed loop; and the tables through
// which BaseInstruction gives back the stored instruction (kBaseOpcode, kBaseMask).
//
// Depends on: lvobject.h (the opcodes, the instruction fields, the shared forms). Runs
// once per function at load time; interp.cpp runs what it chose (vm/README.md, "Run
// forms").
#include <algorithm>
#include <climits>

#include "vm/lvobject.h"

// ==== Run forms ==================================================================================

const uint8_t kBaseOpcode[64] = {
    OpMove, OpLoadK, OpLoadBool, OpLoadNil, OpGetUpval, OpGetGlobal, OpGetTable, OpSetGlobal,
    OpSetUpval, OpSetTable, OpNewTable, OpAdd, OpSub, OpMul, OpDiv, OpIntDiv, OpMod, OpShl,
    OpShr, OpOr, OpAnd, OpXor, OpPow, OpUnm, OpNot, OpBNot, OpConcat, OpJmp, OpEq, OpLt, OpLe,
    OpTest, OpCall, OpTailCall, OpReturn, OpForLoop, OpTForLoop, OpTForPrep, OpSetList,
    OpSetListO, OpClose, OpClosure, OpSelf, OpCatchCall, OpCatchTailCall,
    // OpAddRR .. OpReturnOne
    OpAdd, OpSub, OpMul, OpAdd, OpSub, OpMul, OpLt, OpLe, OpLt, OpLe, OpForLoop, OpCall, OpReturn,
    // OpLtRRJ .. OpEqRNJ
    OpLt, OpLe, OpLt, OpLe, OpEq,
    OpForLoop,  // OpShared: BaseInstruction reads its form
};
static_assert(LV_NUM_RUN_OPCODES == 64, "kBaseOpcode lists every run form");

// A jump's distance in A's upper seven bits goes; A's flag stays.
constexpr uint32_t kPackedJumpBits = 0xFEu << 24;
#define PLAIN8 ~0x3Fu, ~0x3Fu, ~0x3Fu, ~0x3Fu, ~0x3Fu, ~0x3Fu, ~0x3Fu, ~0x3Fu
const uint32_t kBaseMask[64] = {
    PLAIN8, PLAIN8, PLAIN8, PLAIN8, PLAIN8, PLAIN8, PLAIN8,  // opcodes 0 to 55 (OpForLoopSealed is 55)
    ~0x3Fu, ~0x3Fu,                                          // OpCallOne, OpReturnOne
    ~0x3Fu & ~kPackedJumpBits, ~0x3Fu & ~kPackedJumpBits, ~0x3Fu & ~kPackedJumpBits,
    ~0x3Fu & ~kPackedJumpBits, ~0x3Fu & ~kPackedJumpBits,    // OpLtRRJ .. OpEqRNJ
    ~0x3Fu,                                                  // OpShared (BaseInstruction reads its form)
};
#undef PLAIN8
static_assert(OpCallOne == 56 && OpLtRRJ == 58, "kBaseMask's rows follow the run forms");

// The registers an instruction writes, [*first, *last] (none: first > last), for the
// instructions a sealed loop's function may hold; false for any other. A call writes its
// function's register and every one above it (the callee's frame lies there); none below.
static bool WrittenRegisters(uint32_t i, int *first, int *last)
{
    int op = GetOp(i), a = GetA(i);
    *first = a;
    *last = a;
    switch (op) {
    case OpCall: case OpTailCall: case OpCatchCall: case OpCatchTailCall: *last = INT_MAX; return true;
    case OpMove: case OpLoadK: case OpLoadBool: case OpGetUpval: case OpGetGlobal: case OpGetTable:
    case OpNewTable: case OpAdd: case OpSub: case OpMul: case OpDiv: case OpIntDiv: case OpMod:
    case OpShl: case OpShr: case OpOr: case OpAnd: case OpXor: case OpPow: case OpUnm: case OpNot:
    case OpBNot: case OpTest:
        return true;
    case OpLoadNil: *last = GetB(i); return true;
    case OpSelf: *last = a + 1; return true;
    case OpForLoop: *last = a + 2; return true;  // a limit or step converted in place
    case OpConcat:  // the registers it joins are its scratch
        *first = std::min(a, GetB(i));
        *last = std::max(a, GetC(i));
        return true;
    case OpSetGlobal: case OpSetUpval: case OpSetTable: case OpJmp: case OpEq: case OpLt: case OpLe:
    case OpClose: case OpReturn: case OpSetList: case OpSetListO:
        *first = 1;
        *last = 0;
        return true;
    default: return false;
    }
}

// A skip of the next instruction, or its jump taken without running it as an instruction.
static bool ReadsNextInstruction(int op) { return op == OpEq || op == OpLt || op == OpLe || op == OpTest || op == OpLoadBool; }

// Whether the numeric for loop at pc (base form, target before it) may take the sealed form:
// between two of its rounds nothing can have written its three registers, so their tags,
// tested when it was reached afresh, still hold. The function makes no closure (a callee
// could write a register through its upvalue); no instruction of the body may write the
// registers, a call's frame above them; and the only fixed ways into the body and the loop
// from outside are plain jumps to the loop instruction. Those, a Gosub and its return and a
// command's jump request (which land anywhere) drop the interpreter's record of the loop
// having been tested (ExecuteBytecode).
static bool LoopCanBeSealed(const lvPrototype *p, int pc)
{
    uint32_t loop = p->code[pc];
    int a = GetA(loop), target = pc + 1 + GetSBx(loop);
    if (target < 2 || target > pc) return false;
    // No falling into the body: the instruction before it is a jump that nothing skips.
    uint32_t before = BaseInstruction(p->code[target - 1]);
    if (GetOp(before) != OpJmp || IsGosubJump(before) ||
        ReadsNextInstruction(GetOp(BaseInstruction(p->code[target - 2]))))
        return false;
    for (int x = 0; x < p->sizecode; x++) {
        // The instructions before pc are in their run forms already.
        uint32_t i = BaseInstruction(p->code[x]);
        int op = GetOp(i);
        int first, last;
        if (op == OpClosure || !WrittenRegisters(i, &first, &last)) return false;
        bool inside = x >= target && x <= pc;
        if (inside) {
            if (x < pc && first <= a + 2 && last >= a) return false;
            continue;
        }
        // A transfer from outside into the body or the loop instruction.
        int to = -1;
        if (op == OpJmp) to = x + 1 + GetJump(i);
        else if (op == OpForLoop) to = x + 1 + GetSBx(i);
        if (to >= target && to <= pc &&
            (to != pc || op != OpJmp || (x > 0 && ReadsNextInstruction(GetOp(BaseInstruction(p->code[x - 1]))))))
            return false;
    }
    return true;
}

// The run form of an add, sub or mul (base form i) by its operands' kinds: of two
// registers, of a register and a number constant, or none (op itself).
static int ArithmeticRunForm(const lvPrototype *p, uint32_t i)
{
    int op = GetOp(i), b = GetB(i), c = GetC(i);
    if (b >= LV_MAXSTACK) return op;
    if (c < LV_MAXSTACK) return op - OpAdd + OpAddRR;
    if (p->k[c - LV_MAXSTACK].tt == LV_TNUMBER) return op - OpAdd + OpAddRN;
    return op;
}

void ChooseRunForms(lvPrototype *p)
{
    constexpr int kEqualityCandidate = LV_NUM_RUN_OPCODES;  // an OpEqRNJ if its jump fits
    p->callRoom = p->is_vararg ? INT_MAX : p->maxstacksize + 2;
    auto numberConstant = [p](int rk) { return rk >= LV_MAXSTACK && p->k[rk - LV_MAXSTACK].tt == LV_TNUMBER; };
    for (int pc = 0; pc < p->sizecode; pc++) {
        uint32_t i = p->code[pc];
        int op = GetOp(i), b = GetB(i), c = GetC(i), run = op;
        switch (op) {
        case OpAdd:
        case OpSub:
        case OpMul:
            run = ArithmeticRunForm(p, i);
            // Writing its own first operand: a shared form, for the kinds that have one.
            if (b == GetA(i)) {
                int form = run == OpAddRR ? kFormAddAR : run == OpAddRN ? kFormAddAN : run == OpSubRN ? kFormSubAN : -1;
                if (form >= 0) {
                    p->code[pc] = MakeShared(form, b, c);
                    continue;
                }
            }
            break;
        case OpLt:
        case OpLe:
            if (b >= LV_MAXSTACK) break;
            if (c < LV_MAXSTACK) run = op == OpLt ? OpLtRR : OpLeRR;
            else if (numberConstant(c)) run = op == OpLt ? OpLtRN : OpLeRN;
            break;
        case OpEq:
            // Only the jump form below: without it, the base form.
            if (b < LV_MAXSTACK && numberConstant(c)) run = kEqualityCandidate;
            break;
        case OpCall:
            if (b != 0 && c == 2) run = OpCallOne;
            break;
        case OpReturn:
            if (b == 2 && c != 1) run = OpReturnOne;
            break;
        case OpForLoop:
            // The body (already in its run form) is the instruction the loop jumps back to.
            // Its handler reads the body in its two-operand run form (a shared form of its own
            // otherwise), which the body takes back.
            if (GetSBx(i) == -2 && pc >= 1) {
                uint32_t body = BaseInstruction(p->code[pc - 1]);
                int bodyOp = GetOp(body), acc = GetA(body), a = GetA(i);
                int bodyRun = bodyOp >= OpAdd && bodyOp <= OpMul ? ArithmeticRunForm(p, body) : bodyOp;
                if (bodyRun >= OpAddRR && bodyRun <= OpMulRN && GetB(body) == acc && (acc < a || acc > a + 2)) {
                    p->code[pc - 1] = (body & ~0x3Fu) | static_cast<uint32_t>(bodyRun);
                    p->code[pc] = MakeShared(kFormForLoopAcc, a, 0);
                    continue;
                }
            }
            if (run == op && LoopCanBeSealed(p, pc)) run = OpForLoopSealed;
            break;
        default: break;
        }
        // A comparison (always followed by a jump, by the verifier) whose flag is 0 or 1 and
        // whose jump goes at most 126 on takes the jump's distance plus one into A.
        int jump = 0;
        if (((run >= OpLtRR && run <= OpLeRN) || run == kEqualityCandidate) && GetA(i) <= 1) {
            jump = GetJump(p->code[pc + 1]) + 1;
            if (jump >= 0 && jump <= 127) run = run == kEqualityCandidate ? OpEqRNJ : run - OpLtRR + OpLtRRJ;
        }
        if (run == kEqualityCandidate) run = op;
        // The instructions after an OpClosure are its upvalues' descriptions, never run.
        if (op == OpClosure) {
            pc += p->p[GetBx(i)]->nups;
        } else if (run >= OpLtRRJ) {
            p->code[pc] = (i & ~0x3Fu) | static_cast<uint32_t>(run) | (static_cast<uint32_t>(jump) << 25);
        } else if (run != op) {
            p->code[pc] = (i & ~0x3Fu) | static_cast<uint32_t>(run);
        }
    }
}

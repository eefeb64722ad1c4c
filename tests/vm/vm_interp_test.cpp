// The interpreter: assembled programs for calls, closures, loops, tables,
// varargs, every arithmetic and comparison opcode, tail calls, Gosub, and the
// native command convention (results, 1683, error codes, the catching call
// form and jump requests).
#include <cmath>
#include <string>

#include "tests/vm/vm_test_util.h"

TEST_F(VMTest, RecursiveFibonacci)
{
    ASSERT_EQ(Run(R"(
    closure   r0 fib
    setglobal r0 "fib"
    loadk     r1 20
    call      r0 2 2
    return    r0 2
.function fib
.params 1
    lt        1 r0 2
    jmp       small
    getglobal r1 "fib"
    sub       r2 r0 1
    call      r1 2 2
    getglobal r2 "fib"
    sub       r3 r0 2
    call      r2 2 2
    add       r1 r1 r2
    return    r1 2
small:
    return    r0 2
.end
)"), 0);
    EXPECT_EQ(Num(-1), 6765);
}

TEST_F(VMTest, ClosuresShareAnUpvalueOpenAndClosed)
{
    ASSERT_EQ(Run(R"(
    loadk     r0 0
    closure   r1 inc
    capture   r0
    closure   r2 get
    capture   r0
    move      r3 r1
    call      r3 1 1
    return    r1 3
.function inc
.upval "c"
    getupval  r0 u0
    add       r0 r0 1
    setupval  r0 u0
    return    r0 1
.end
.function get
.upval "c"
    getupval  r0 u0
    return    r0 2
.end
)"), 0);
    ASSERT_EQ(GetStackTop(L), 2);
    // The frame is gone: both closures now share the closed upvalue.
    PushCopy(L, 1);
    ASSERT_EQ(CallFunction(L, 0, 0), 0);
    PushCopy(L, 2);
    ASSERT_EQ(CallFunction(L, 0, 1), 0);
    EXPECT_EQ(Num(-1), 2);
}

static std::string ForLoop(const char *start, const char *limitInstr)
{
    return std::string("    loadk r0 0\n    loadk r1 ") + start + "\n" + limitInstr + R"(
    loadk r3 1
    sub r1 r1 r3
    jmp test
body:
    add r0 r0 r1
test:
    forloop r1 body
    return r0 2
)";
}

TEST_F(VMTest, NumericForLoopsTakeNilAndStringLimits)
{
    ASSERT_EQ(Run(ForLoop("1", "    loadk r2 \"5\"")), 0);
    EXPECT_EQ(Num(-1), 15);
    SetStackTop(L, 0);
    ASSERT_EQ(Run(ForLoop("-3", "    loadnil r2 r2")), 0);
    EXPECT_EQ(Num(-1), -6);
    SetStackTop(L, 0);
    EXPECT_EQ(Run(ForLoop("1", "    newtable r2 0 0")), ERR_VALUEEXPECTED);
}

TEST_F(VMTest, TableConstructorFillsFromIndexZero)
{
    ASSERT_EQ(Run(R"(
    newtable  r0 3 0
    loadk     r1 10
    loadk     r2 20
    loadk     r3 30
    setlist   r0 0 3
    return    r0 2
)"), 0);
    for (int i = 0; i < 3; i++) {
        GetTableItemRaw(L, 1, i);
        EXPECT_EQ(Num(-1), (i + 1) * 10);
        SetStackTop(L, 1);
    }
    GetTableItemRaw(L, 1, 3);
    EXPECT_EQ(GetValueType(L, -1), LV_TNIL);
}

TEST_F(VMTest, VarargTableHoldsExtrasFromZeroWithCount)
{
    ASSERT_EQ(Run(R"(
    closure   r0 va
    loadk     r1 "a"
    loadk     r2 "b"
    loadk     r3 "c"
    loadk     r4 "d"
    call      r0 5 0
    return    r0 0
.function va
.params 1
.vararg
    gettable  r2 r1 "n"
    gettable  r3 r1 0
    gettable  r4 r1 2
    return    r2 4
.end
)"), 0);
    ASSERT_EQ(GetStackTop(L), 3);
    EXPECT_EQ(Num(1), 3);
    EXPECT_EQ(Str(2), "b");
    EXPECT_EQ(Str(3), "d");
}

TEST_F(VMTest, MissingFieldRaisesWithItsNameButMissingGlobalIsNil)
{
    EXPECT_EQ(Run(R"(
    newtable  r0 0 0
    gettable  r1 r0 "missing"
    return    r1 2
)"), ERR_FIELDINIT);
    EXPECT_STREQ(gVMRun.errorStringArg, "\"missing\"");
    EXPECT_EQ(Run(R"(
    newtable  r0 0 0
    gettable  r1 r0 5
    return    r1 2
)"), ERR_FIELDINIT);
    EXPECT_STREQ(gVMRun.errorStringArg, "5");
    ASSERT_EQ(Run(R"(
    getglobal r0 "nosuchglobal"
    return    r0 2
)"), 0);
    EXPECT_EQ(GetValueType(L, -1), LV_TNIL);
}

TEST_F(VMTest, IndexFunctionAnsweringNilGivesNil)
{
    Register("setmeta", [](lvState *L) {
        PushCopy(L, 2);
        AssignMetatable(L, 1);
        return 0;
    });
    ASSERT_EQ(Run(R"(
    newtable  r0 0 0
    newtable  r1 0 0
    closure   r2 answer
    settable  r1 "__index" r2
    getglobal r3 "setmeta"
    move      r4 r0
    move      r5 r1
    call      r3 3 1
    gettable  r6 r0 "anything"
    return    r6 2
.function answer
.params 2
    loadnil   r2 r2
    return    r2 2
.end
)"), 0);
    EXPECT_EQ(GetValueType(L, -1), LV_TNIL);
}

TEST_F(VMTest, EveryArithmeticOpcode)
{
    ASSERT_EQ(Run(R"(
    loadk     r0 7
    loadk     r1 2
    add       r2 r0 r1
    sub       r3 r0 r1
    mul       r4 r0 r1
    div       r5 r0 r1
    intdiv    r6 r0 r1
    mod       r7 r0 r1
    shl       r8 r0 r1
    shr       r9 r0 r1
    or        r10 r0 r1
    and       r11 r0 r1
    xor       r12 r0 r1
    pow       r13 r0 r1
    unm       r14 r0
    not       r15 r0
    bnot      r16 r1
    intdiv    r17 -7 2
    mod       r18 -7 2
    add       r19 "$10" nil
    return    r2 19
)"), 0);
    const double expect[] = {9, 5, 14, 3.5, 3, 1, 28, 1, 7, 2, 5, 49, -7, 0, 4294967293.0, -3, -1, 16};
    ASSERT_EQ(GetStackTop(L), 18);
    for (int i = 0; i < 18; i++) EXPECT_EQ(Num(i + 1), expect[i]) << "result " << i;
    SetStackTop(L, 0);
    EXPECT_EQ(Run("    loadk r0 5\n    intdiv r0 r0 0.5\n    return r0 2\n"), ERR_ZERODIVISION);
    EXPECT_EQ(Run("    loadk r0 5\n    div r0 r0 0\n    return r0 2\n"), ERR_ZERODIVISION);
    EXPECT_EQ(Run("    newtable r0 0 0\n    add r0 r0 1\n    return r0 2\n"), ERR_WRONGOP);
}

// Each comparison leaves 1 or 0 through the jump that follows it.
static std::string Compare(const char *op, const char *flag, const char *b, const char *c, int reg)
{
    std::string r = "r" + std::to_string(reg);
    std::string l = "t" + std::to_string(reg);
    return std::string("    ") + op + " " + flag + " " + b + " " + c + "\n    jmp " + l + "\n    loadbool " + r +
           " 0 1\n" + l + ":\n    loadbool " + r + " 1 0\n";
}

TEST_F(VMTest, EveryComparisonOpcode)
{
    std::string prog = "    loadk r10 7\n    loadk r11 2\n";
    prog += Compare("eq", "1", "r10", "7", 0);
    prog += Compare("eq", "1", "r10", "r11", 1);
    prog += Compare("lt", "1", "r11", "r10", 2);
    prog += Compare("lt", "1", "r10", "r11", 3);
    prog += Compare("le", "1", "r10", "7", 4);
    prog += Compare("lt", "1", "\"a\"", "\"b\"", 5);
    prog += Compare("eq", "1", "nil", "0", 6);
    prog += Compare("le", "1", "nil", "\"\"", 7);
    prog += Compare("eq", "0", "r10", "7", 8);
    prog += "    return r0 10\n";
    ASSERT_EQ(Run(prog), 0);
    const double expect[] = {1, 0, 1, 0, 1, 1, 1, 0, 0};
    for (int i = 0; i < 9; i++) EXPECT_EQ(Num(i + 1), expect[i]) << "comparison " << i;
    SetStackTop(L, 0);
    EXPECT_EQ(Run(Compare("eq", "1", "1", "\"1\"", 0) + "    return r0 2\n"), ERR_NUMSTRCMP);
    // nil against a table is refused; nil against nil is an ordinary comparison.
    EXPECT_EQ(Run("    newtable r1 0 0\n" + Compare("lt", "1", "nil", "r1", 0) + "    return r0 2\n"), ERR_WRONGOP);
    SetStackTop(L, 0);
    EXPECT_EQ(Run(Compare("lt", "1", "nil", "r1", 0) + "    return r0 2\n"), 0);
    EXPECT_EQ(Num(-1), 0);
}

TEST_F(VMTest, TailCallsDoNotGrowCallRecords)
{
    ASSERT_EQ(Run(R"(
    closure   r0 count
    setglobal r0 "count"
    loadk     r1 100000
    call      r0 2 2
    return    r0 2
.function count
.params 1
    eq        1 r0 0
    jmp       done
    getglobal r1 "count"
    sub       r2 r0 1
    tailcall  r1 2 0
    return    r1 0
done:
    loadk     r1 "done"
    return    r1 2
.end
)"), 0);
    EXPECT_EQ(Str(-1), "done");
    EXPECT_LE(L->sizeCi, 16);
}

TEST_F(VMTest, GosubToALabelAndBack)
{
    ASSERT_EQ(Run(R"(
    loadk     r0 1
    gosub     sub
    add       r0 r0 10
    return    r0 2
sub:
    add       r0 r0 100
    retgosub
)"), 0);
    EXPECT_EQ(Num(-1), 111);
    EXPECT_EQ(gVMRun.gosubDepth, 0);
    EXPECT_EQ(Run("    retgosub\n    return r0 1\n"), ERR_RETWOGOSUB);
}

TEST_F(VMTest, GosubReturnInAnotherFunctionIsRefused)
{
    // The address pushed by main's Gosub does not belong to the nested function.
    EXPECT_EQ(Run(R"(
    closure   r0 other
    gosub     sub
    return    r0 1
sub:
    call      r0 1 1
    retgosub
.function other
    retgosub
    return    r0 1
.end
)"), ERR_RETWOGOSUB);
}

TEST_F(VMTest, GosubStackOverflowRaisesInternalError)
{
    EXPECT_EQ(Run(R"(
again:
    gosub     again
    return    r0 1
)"), ERR_INTERNAL);
    EXPECT_EQ(gVMRun.gosubDepth, LV_GOSUBSTACK_SIZE);
}

// ---- The native command convention ----------------------------------------------------------

static int CmdAbort(lvState *L)
{
    PushNumber(L, 99);  // pushed, but 1683 means no results
    return ERR_ABORT;
}
static int CmdFail(lvState *) { return ERR_NUMEXPECTED; }
static int CmdTwo(lvState *L)
{
    PushString(L, "a");
    PushString(L, "b");
    return 2;
}

TEST_F(VMTest, AbortCodeGivesNoResultsAndNoError)
{
    Register("Abort", CmdAbort);
    ASSERT_EQ(Run(R"(
    loadk     r0 5
    getglobal r1 "abort"
    call      r1 1 2
    return    r0 3
)"), 0);
    EXPECT_EQ(Num(1), 5);
    EXPECT_EQ(GetValueType(L, 2), LV_TNIL);
}

TEST_F(VMTest, ErrorCodeOfACommandIsRaised)
{
    Register("Fail", CmdFail);
    EXPECT_EQ(Run("    getglobal r0 \"fail\"\n    call r0 1 1\n    return r0 1\n"), ERR_NUMEXPECTED);
    EXPECT_EQ(gVMRun.lastError, ERR_NUMEXPECTED);
    // Through CallFunction the code is answered, not raised.
    PushCopy(L, LV_GLOBALSINDEX);
    PushString(L, "fail");
    GetTableValue(L, -2);
    EXPECT_EQ(CallFunction(L, 0, 0), ERR_NUMEXPECTED);
}

TEST_F(VMTest, CatchingCallTurnsFailureIntoItsCodeAndPrependsZero)
{
    Register("Fail", CmdFail);
    Register("Two", CmdTwo);
    ASSERT_EQ(Run(R"(
    getglobal r0 "fail"
    catchcall r0 1 2
    getglobal r1 "two"
    catchcall r1 1 4
    return    r0 5
)"), 0);
    ASSERT_EQ(GetStackTop(L), 4);
    EXPECT_EQ(Num(1), ERR_NUMEXPECTED);
    EXPECT_EQ(Num(2), 0);
    EXPECT_EQ(Str(3), "a");
    EXPECT_EQ(Str(4), "b");
}

// A count of results that a plain answer would read as an error code (1000 and above)
// travels through the counted answer: the script gets every value, in order, through a
// plain and a catching call; a plain answer of 1000 stays the error ERR_MEM.
static int CmdMany(lvState *L)
{
    int count = (int)ValueToNumber(L, 1);
    if (!EnsureStackSpace(L, count)) return ERR_STACK;
    for (int i = 0; i < count; i++) PushNumber(L, i);
    return CountedResults(L, count);
}

TEST_F(VMTest, CountedAnswersCarryAThousandResultsAndMore)
{
    Register("Many", CmdMany);
    Register("Plain1000", [](lvState *) { return 1000; });
    for (int count : {0, 999, 1000, 1500}) {
        for (const char *call : {"call", "catchcall"}) {
            SCOPED_TRACE(std::to_string(count) + " " + call);
            SetStackTop(L, 0);
            ASSERT_EQ(Run("    getglobal r0 \"many\"\n    loadk r1 " + std::to_string(count) + "\n    " + call +
                          " r0 2 0\n    return r0 0\n"),
                      0);
            int catching = std::string(call) == "catchcall";
            ASSERT_EQ(GetStackTop(L), count + catching);
            if (catching) {
                EXPECT_EQ(Num(1), 0);
            }
            if (count) {
                EXPECT_EQ(Num(1 + catching), 0);
                EXPECT_EQ(Num(count + catching), count - 1);
            }
        }
    }
    SetStackTop(L, 0);
    EXPECT_EQ(Run("    getglobal r0 \"plain1000\"\n    call r0 1 0\n    return r0 0\n"), ERR_MEM);
}

// A command that makes the stack grow to a new block before it answers: the results land in
// the caller's registers of the new block, the registers around them keep their values, and
// a call wants fewer, as many or more results than the command gives (nil for the missing),
// or all of them.
static int CmdGrowAndAnswer(lvState *L)
{
    int count = (int)ValueToNumber(L, 1);
    if (!EnsureStackSpace(L, 1500)) return ERR_STACK;
    // As a command's own calls into the script can: the call records move too.
    ResizeCallRecords(L, 2 * L->sizeCi);
    for (int i = 0; i < count; i++) PushNumber(L, 10 + i);
    return count;
}

TEST_F(VMTest, CommandAnswersLandInTheCallersRegistersAfterTheStackMoved)
{
    Register("grow", CmdGrowAndAnswer);
    struct Case {
        int given, c;                      // results the command gives; the call's C (0: all)
        std::vector<const char *> wanted;  // r1.. after the call, r0 and the mark around them
    } cases[] = {
        {1, 2, {"10"}},  {3, 2, {"10"}},          {0, 2, {"nil"}},
        {2, 4, {"10", "11", "nil"}},             {3, 0, {"10", "11", "12"}},
        {0, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.given) + " results, C " + std::to_string(c.c));
        SetStackTop(L, 0);
        // r0 and r9 are marks the call must not touch; C 0 returns what the call left on top.
        std::string text = "    loadk r0 7\n    loadk r9 8\n    getglobal r1 \"grow\"\n    loadk r2 " +
                           std::to_string(c.given) + "\n    call r1 2 " + std::to_string(c.c) + "\n";
        int shown = c.c == 0 ? c.given : c.c - 1;
        text += c.c == 0 ? "    return r1 0\n" : "    move r" + std::to_string(shown + 1) + " r9\n    return r0 " +
                                                     std::to_string(shown + 3) + "\n";
        ASSERT_EQ(Run(text), 0);
        int first = c.c == 0 ? 1 : 2;
        if (c.c != 0) {
            EXPECT_EQ(Num(1), 7);
        }
        ASSERT_EQ(GetStackTop(L), first - 1 + shown + (c.c == 0 ? 0 : 1));
        for (int k = 0; k < shown; k++) {
            if (std::string(c.wanted[k]) == "nil") {
                EXPECT_EQ(GetValueType(L, first + k), LV_TNIL);
            } else {
                EXPECT_EQ(Num(first + k), std::stod(c.wanted[k]));
            }
        }
        if (c.c != 0) {
            EXPECT_EQ(Num(first + shown), 8);
        }
    }
}

TEST_F(VMTest, CallingNilNamesTheVariable)
{
    EXPECT_EQ(Run("    getglobal r0 \"nosuch\"\n    call r0 1 1\n    return r0 1\n"), ERR_FUNCDECLA);
    EXPECT_STREQ(gVMRun.errorStringArg, "nosuch()");
}

// Jump requests: the command finds the label's index and asks for a Gosub to it.
static int gLabelIndex;
static int gJumperCalls;
static int CmdJumper(lvState *L)
{
    gJumperCalls++;
    gVMRun.jumpRequestOffset = gLabelIndex - gVMRun.currentCallIndex;
    return LV_JUMPREQUEST;
}
static int CmdJumpOnce(lvState *L)
{
    if (gJumperCalls++ > 0) return 0;
    gVMRun.jumpRequestOffset = gLabelIndex - gVMRun.currentCallIndex;
    return LV_JUMPREQUEST_AGAIN;
}

static const char *kJumpProgram = R"(
    loadk     r0 1
    getglobal r1 "jumper"
    call      r1 1 1
    add       r0 r0 10
    return    r0 2
target:
    add       r0 r0 100
    retgosub
)";

TEST_F(VMTest, JumpRequestsGosubToALabel)
{
    lvAsmResult r = AsmAssembleText(kJumpProgram, "jump.lvs");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.labels.size(), 1u);
    gLabelIndex = r.labels[0].index;
    for (int kind = 0; kind < 2; kind++) {
        gJumperCalls = 0;
        Register("jumper", kind == 0 ? CmdJumper : CmdJumpOnce);
        ASSERT_EQ(LoadChunkBuffer(L, r.bytes.data(), r.bytes.size(), "=jump"), 0);
        ASSERT_EQ(ProtectedCall(L, 0, 1, 0), 0);
        EXPECT_EQ(Num(-1), 111) << kind;
        EXPECT_EQ(gJumperCalls, kind == 0 ? 1 : 2);
        SetStackTop(L, 0);
    }
}

TEST_F(VMTest, JumpRequestsCountFromTheFunctionATailCallEntered)
{
    // The chunk's record is taken over by f: the call's index must be f's, not the chunk's.
    gLabelIndex = 5;  // f's "add r1 r1 100"
    gJumperCalls = 0;
    Register("jumper", CmdJumper);
    ASSERT_EQ(Load(R"(
    closure   r0 f
    tailcall  r0 1 0
    return    r0 0
.function f
    loadk     r1 1
    getglobal r0 "jumper"
    call      r0 1 1
    add       r1 r1 10
    return    r1 2
    add       r1 r1 100
    retgosub
.end
)"), 0);
    ASSERT_EQ(ProtectedCall(L, 0, 1, 0), 0);
    EXPECT_EQ(Num(-1), 111);
}

TEST_F(VMTest, JumpRequestFromAFunctionWithoutTheLabelsIsRefused)
{
    gLabelIndex = 0;
    Register("jumper", CmdJumper);
    ASSERT_EQ(Load(R"(
    closure   r0 nested
    call      r0 1 1
    return    r0 1
.function nested
    getglobal r0 "jumper"
    call      r0 1 1
    return    r0 1
.end
)"), 0);
    SetLabelOwner(L, -1);
    EXPECT_EQ(ProtectedCall(L, 0, 0, 0), ERR_FUNCJMP);
    // An index outside the running function is refused as well.
    SetStackTop(L, 0);
    gVMRun.labelOwner = nullptr;
    gLabelIndex = 1000;
    ASSERT_EQ(Load("    getglobal r0 \"jumper\"\n    call r0 1 1\n    return r0 1\n"), 0);
    EXPECT_EQ(ProtectedCall(L, 0, 0, 0), ERR_FUNCJMP);
}

TEST_F(VMTest, ListSetterAndMethodCallRefuseBadOperands)
{
    EXPECT_EQ(Run(R"(
.unchecked
.stack 4
    loadk     r0 1
    loadk     r1 2
    setlist   r0 0 1
    return    r0 2
)"), ERR_TABLEDECLA);
    EXPECT_EQ(Run(R"(
    newtable  r0 0 0
    self      r1 r0 5
    return    r1 2
)"), ERR_WRONGOP);
}

// Sums the values of {10, 20, 30} with a generic for over the table itself.
static const char *const kTableWalk = R"(
    newtable  r0 3 0
    loadk     r1 10
    loadk     r2 20
    loadk     r3 30
    setlist   r0 0 3
    loadk     r10 0
    move      r1 r0
    loadnil   r2 r3
    tforprep  r1 iterate
each:
    add       r10 r10 r4
iterate:
    tforloop  r1 1
    jmp       each
    return    r10 2
)";

// next(t, k) as a command, so the iterator loop has something to call.
static int NextCommand(lvState *L)
{
    SetStackTop(L, 2);
    if (NextTableEntry(L, 1)) return 2;
    PushNil(L);
    return 1;
}

TEST_F(VMTest, IteratorLoopWalksATableWithNext)
{
    Register("next", NextCommand);
    ASSERT_EQ(Run(kTableWalk), 0);
    EXPECT_EQ(Num(-1), 60);
}

TEST_F(VMTest, GenericForOverATableWithoutNextUsesNextItem)
{
    // No "next": the table library's NextItem (registered as "nextitem") walks.
    Register("nextitem", NextCommand);
    ASSERT_EQ(Run(kTableWalk), 0);
    EXPECT_EQ(Num(-1), 60);
    // A script's own "next" is kept: this one ends the walk at once.
    SetStackTop(L, 0);
    Register("next", [](lvState *L) {
        PushNil(L);
        return 1;
    });
    ASSERT_EQ(Run(kTableWalk), 0);
    EXPECT_EQ(Num(-1), 0);
}

TEST(VMSizeHints, ConstructorHintsAreClampedToTheTableLimits)
{
    EXPECT_EQ(ArraySizeHint(0), 0);
    EXPECT_EQ(ArraySizeHint(3), 3);
    EXPECT_EQ(ArraySizeHint(8 + 3), 6);
    EXPECT_EQ(ArraySizeHint(8 * 21 + 1), 1 << 21);
    EXPECT_EQ(ArraySizeHint(8 * 31 + 1), 1 << 24);  // 2^31 would overflow an int
    EXPECT_EQ(ArraySizeHint(511), 1 << 24);         // 7 * 2^63
    EXPECT_EQ(HashSizeHint(4), 4);
    EXPECT_EQ(HashSizeHint(300), 24);
}

TEST_F(VMTest, TagMethodAnsweringFalseCountsAsFalse)
{
    // Two tables share a metatable whose __eq and __lt answer the boolean false.
    PushNewTable(L);
    PushNewTable(L);
    PushNewTable(L);  // 3: metatable
    for (const char *ev : {"__eq", "__lt", "__le"}) {
        PushString(L, ev);
        PushNativeClosure(L, [](lvState *L) { PushBoolean(L, 0); return 1; }, 0);
        SetTableValueRaw(L, 3);
    }
    PushCopy(L, 3);
    AssignMetatable(L, 1);
    PushCopy(L, 3);
    AssignMetatable(L, 2);
    EXPECT_EQ(ValuesEqual(L, 1, 2), 0);
    EXPECT_EQ(ValueLessThan(L, 1, 2, 0), 0);
    EXPECT_EQ(LessEqualValues(L, L->base, L->base + 1), 0);
}

TEST_F(VMTest, YieldAnswerWithoutYieldingIsRefused)
{
    Register("rogue", [](lvState *) { return LV_YIELD; });
    EXPECT_EQ(Run("    getglobal r0 \"rogue\"\n    call r0 1 1\n    return r0 1\n"), ERR_BADYIELD);
    EXPECT_EQ(L->ci, L->baseCi);
    ASSERT_EQ(Run("    loadk r0 3\n    return r0 2\n"), 0);
    EXPECT_EQ(Num(-1), 3);
}

// t.k = v where t's metatable M has __newindex = M, and M's own metatable has a
// __newindex function: storing into M rehashes M while the chain is followed.
TEST_F(VMTest, NewIndexChainSurvivesARehashOfTheMetatable)
{
    static int calls;
    calls = 0;
    PushNewTable(L);  // 1: t
    PushNewTable(L);  // 2: M
    PushNewTable(L);  // 3: MM
    PushString(L, "__newindex");
    PushNativeClosure(L, [](lvState *L) { calls++; return 0; }, 0);
    SetTableValueRaw(L, 3);
    PushString(L, "__newindex");
    PushCopy(L, 2);
    SetTableValueRaw(L, 2);
    PushCopy(L, 3);
    AssignMetatable(L, 2);
    PushCopy(L, 2);
    AssignMetatable(L, 1);
    PushString(L, "k");
    PushNumber(L, 1);
    SetTableValue(L, 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(GetStackTop(L), 3);
}

// A slot of the array part that holds nil is stored into directly only while the table's
// metatable has no __newindex: with one, the store is the metamethod's.
TEST_F(VMTest, NilArraySlotsTakeStoresUnlessNewIndexIsSet)
{
    static int calls;
    calls = 0;
    Register("guard", [](lvState *L) {
        PushNewTable(L);
        PushString(L, "__newindex");
        PushNativeClosure(L, [](lvState *) { calls++; return 0; }, 0);
        SetTableValueRaw(L, -3);
        AssignMetatable(L, 1);
        return 0;
    });
    ASSERT_EQ(Run(R"(
    newtable  r0 4 0
    getglobal r1 "guard"
    move      r2 r0
    call      r1 2 1
    settable  r0 1 10
    settable  r0 2 20
    newtable  r3 4 0
    settable  r3 1 10
    settable  r3 2 20
    gettable  r4 r3 1
    gettable  r5 r3 2
    add       r4 r4 r5
    move      r5 r0
    return    r4 3
)"), 0);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Num(-2), 30);
    GetTableItemRaw(L, -1, 1);
    EXPECT_EQ(GetValueType(L, -1), LV_TNIL) << "the store passed by the metamethod";
}

TEST_F(VMTest, StoringIntoANonTableNamesTheVariable)
{
    EXPECT_EQ(Run("    getglobal r0 \"notatable\"\n    settable r0 \"x\" 1\n    return r0 1\n"), ERR_TABLEDECLA);
    EXPECT_STREQ(gVMRun.errorStringArg, "notatable{}");
}

// Adds 40 globals a call, so the globals table rehashes under a running loop.
static int gGrowCalls;
static int CmdGrowGlobals(lvState *L)
{
    PushCopy(L, LV_GLOBALSINDEX);
    for (int n = 0; n < 40; n++) {
        std::string name = "filler" + std::to_string(gGrowCalls) + "_" + std::to_string(n);
        PushString(L, name.c_str());
        PushNumber(L, n);
        SetTableValueRaw(L, -3);
    }
    SetStackTop(L, -2);
    gGrowCalls++;
    return 0;
}

TEST_F(VMTest, GlobalReadsFollowRehashesRemovalsAndReinsertions)
{
    // Each turn reads x, grows the globals table by 40 names and stores x + 1: a name's
    // remembered place goes stale at every rehash and must never answer another slot.
    gGrowCalls = 0;
    Register("grow", CmdGrowGlobals);
    ASSERT_EQ(Run(R"(
    loadk     r0 1
    setglobal r0 "x"
    loadk     r0 0
    loadk     r1 1
    loadk     r2 30
    loadk     r3 1
    sub       r1 r1 r3
    jmp       test
body:
    getglobal r4 "x"
    add       r0 r0 r4
    getglobal r5 "grow"
    call      r5 1 1
    getglobal r4 "x"
    add       r4 r4 r3
    setglobal r4 "x"
test:
    forloop   r1 body
    loadnil   r4 r4
    setglobal r4 "x"
    getglobal r5 "x"
    getglobal r6 "grow"
    call      r6 1 1
    loadk     r6 7
    setglobal r6 "x"
    getglobal r6 "x"
    getglobal r7 "filler0_0"
    return    r0 9
)"), 0);
    EXPECT_EQ(gGrowCalls, 31);
    EXPECT_EQ(Num(1), 465);  // 1 + 2 + ... + 30
    EXPECT_EQ(GetValueType(L, -3), LV_TNIL);
    EXPECT_EQ(Num(-2), 7);
    EXPECT_EQ(Num(-1), 0);
}

TEST_F(VMTest, OneNameReadThroughTwoGlobalTablesInTurn)
{
    // The same function twice: one copy keeps the machine's globals, the other reads a
    // table of its own where x sits among other names at another place.
    const char *reader = R"(
    getglobal r0 "x"
    return    r0 2
)";
    ASSERT_EQ(Load(reader), 0);
    ASSERT_EQ(Load(reader), 0);
    PushNewTable(L);
    for (int n = 0; n < 50; n++) {
        PushString(L, ("other" + std::to_string(n)).c_str());
        PushNumber(L, n);
        SetTableValueRaw(L, -3);
    }
    PushString(L, "x");
    PushNumber(L, 2);
    SetTableValueRaw(L, -3);
    ASSERT_EQ(SetEnvironment(L, 2), 1);
    PushCopy(L, LV_GLOBALSINDEX);
    PushString(L, "x");
    PushNumber(L, 1);
    SetTableValueRaw(L, -3);
    SetStackTop(L, 2);
    for (int turn = 0; turn < 3; turn++) {
        for (int f = 1; f <= 2; f++) {
            PushCopy(L, f);
            ASSERT_EQ(CallFunction(L, 0, 1), 0);
            EXPECT_EQ(Num(-1), f) << "turn " << turn;
            SetStackTop(L, 2);
        }
    }
    // Gone from the own table: nil there, the machine's globals still answer 1.
    PushEnvironment(L, 2);
    PushString(L, "x");
    PushNil(L);
    SetTableValueRaw(L, -3);
    SetStackTop(L, 2);
    PushCopy(L, 2);
    ASSERT_EQ(CallFunction(L, 0, 1), 0);
    EXPECT_EQ(GetValueType(L, -1), LV_TNIL);
    PushCopy(L, 1);
    ASSERT_EQ(CallFunction(L, 0, 1), 0);
    EXPECT_EQ(Num(-1), 1);
}

// A script recursing without end stops with the stack error when the call records run
// out, at the same depth whether calls and returns take the interpreter's own path or
// the generic one (a return hook sends every return through the generic path).
TEST_F(VMTest, EndlessScriptRecursionStopsWithTheStackErrorAtOneDepth)
{
    const char *program = R"(
    closure   r0 dive
    setglobal r0 "dive"
    loadk     r1 1
    call      r0 2 2
    return    r0 2
.function dive
.params 1
    setglobal r0 "depth"
    getglobal r1 "dive"
    add       r2 r0 1
    call      r1 2 2
    return    r1 2
.end
)";
    static int returns;
    const struct {
        const char *what;
        int mask;
    } cases[] = {{"no hook", 0}, {"return hook", LV_MASKRET}};
    for (const auto &c : cases) {
        returns = 0;
        SetHook(L, [](lvState *, lvDebugInfo *, int *) { return ++returns, 0; }, c.mask, 0);
        SetStackTop(L, 0);
        EXPECT_EQ(Run(program), ERR_STACK) << c.what;
        SetHook(L, nullptr, 0, 0);
        SetStackTop(L, 0);
        PushCopy(L, LV_GLOBALSINDEX);
        PushString(L, "depth");
        GetTableValueRaw(L, -2);
        // Records 0 and 1 hold the base and the chunk; the last record is never handed out.
        EXPECT_EQ(Num(-1), LV_MAXCALLS - 2) << c.what;
    }
    SetStackTop(L, 0);
    ASSERT_EQ(Run("    loadk r0 7\n    return r0 2\n"), 0) << "the machine goes on after the error";
    EXPECT_EQ(Num(-1), 7);
}

// A new frame's registers above its arguments are nil even where the caller's own
// registers (or an earlier, deeper frame) left numbers on the stack.
TEST_F(VMTest, NewFramesStartNilOverStaleStackValues)
{
    ASSERT_EQ(Run(R"(
    closure   r0 g
    setglobal r0 "g"
    closure   r0 f
    setglobal r0 "f"
    loadk     r1 40
    call      r0 2 2
    return    r0 2
.function f
.params 1
    test      r1 r195 1
    jmp       fstale
    eq        1 r0 0
    jmp       bottom
    loadk     r197 7
    loadk     r198 7
    loadk     r199 7
    getglobal r1 "f"
    sub       r2 r0 1
    call      r1 2 2
    getglobal r2 "g"
    call      r2 1 2
    add       r1 r1 r2
    return    r1 2
bottom:
    loadk     r1 0
    return    r1 2
fstale:
    loadk     r1 1000
    return    r1 2
.end
.function g
    test      r0 r194 1
    jmp       gstale
    loadk     r0 1
    return    r0 2
gstale:
    loadk     r0 1000
    return    r0 2
.end
)"),
              0);
    // A callee's r195 and g's r194 lie on the caller's r197: f(0) answers 0 and every
    // level above adds g's 1, where a stale register would have brought 1000.
    EXPECT_EQ(Num(-1), 40);
}

// A return with open upvalues of its own frame closes them; open upvalues of the caller's
// frame stay open and shared.
TEST_F(VMTest, ReturnsCloseOnlyTheirOwnFramesUpvalues)
{
    ASSERT_EQ(Run(R"(
    loadk     r0 10
    closure   r1 get
    capture   r0
    closure   r2 make
    call      r2 1 2
    move      r3 r1
    call      r3 1 2
    loadk     r0 20
    move      r4 r1
    call      r4 1 2
    move      r5 r2
    call      r5 1 2
    return    r3 4
.function get
.upval "c"
    getupval  r0 u0
    return    r0 2
.end
.function make
    loadk     r0 5
    closure   r1 inner
    capture   r0
    loadk     r0 6
    return    r1 2
.function inner
.upval "c"
    getupval  r0 u0
    return    r0 2
.end
.end
)"),
              0);
    EXPECT_EQ(Num(-3), 10);
    EXPECT_EQ(Num(-2), 20) << "the chunk's upvalue is still open after the calls";
    EXPECT_EQ(Num(-1), 6) << "make's upvalue was closed with its last value";
}

// A command that calls back into the script (as WaitEvent runs an event handler) while the
// caller's register is captured below the command's own register: the handler recurses deep
// enough to grow the stack to a new block and collects, which shrinks it again, then reads
// and replaces the captured value through its open upvalue. The caller sees each
// replacement in its register, wherever the stack moved meanwhile.
TEST_F(VMTest, OpenUpvaluesFollowTheStackThroughACommandsCallback)
{
    Register("callback", [](lvState *L) {
        PushCopy(L, 1);
        return CallFunction(L, 0, 0);
    });
    Register("collect", [](lvState *L) {
        RunFullCollection(L);
        return 0;
    });
    ASSERT_EQ(Run(R"(
    closure   r1 deep
    setglobal r1 "deep"
    newtable  r0 0 1
    settable  r0 "x" 42
    closure   r1 handler
    capture   r0
    getglobal r2 "callback"
    move      r3 r1
    call      r2 2 1
    getglobal r2 "callback"
    move      r3 r1
    call      r2 2 1
    gettable  r2 r0 "x"
    return    r2 2
.function deep
.params 1
    loadnil   r39 r39
    le        1 r0 0
    jmp       done
    getglobal r1 "deep"
    sub       r2 r0 1
    call      r1 2 1
done:
    return    r0 1
.end
.function handler
.upval "t"
    getglobal r1 "deep"
    loadk     r2 3000
    call      r1 2 1
    getglobal r1 "collect"
    call      r1 1 1
    getupval  r1 u0
    gettable  r2 r1 "x"
    add       r2 r2 1
    newtable  r3 0 1
    settable  r3 "x" r2
    setupval  r3 u0
    return    r0 1
.end
)"),
              0);
    EXPECT_EQ(Num(-1), 44);
}

// ---- The loader's run forms ----------------------------------------------------------------------
// Arithmetic and comparisons on a register (and a register or a number constant), calls
// with fixed arguments that want one result, and returns of one value run in forms chosen
// at load. A program must behave alike in both: each case runs as loaded and again with
// its code turned back to the stored forms, and the answers, codes, error lines, names and
// every hook event must agree.
namespace {
void UndoRunForms(lvPrototype *p)
{
    for (int pc = 0; pc < p->sizecode; pc++) p->code[pc] = BaseInstruction(p->code[pc]);
    for (int j = 0; j < p->sizep; j++) UndoRunForms(p->p[j]);
}

int CountRunForms(const lvPrototype *p)
{
    int n = 0;
    for (int pc = 0; pc < p->sizecode; pc++) n += GetOp(p->code[pc]) >= LV_NUM_OPCODES;
    for (int j = 0; j < p->sizep; j++) n += CountRunForms(p->p[j]);
    return n;
}

std::vector<std::string> gEvents;
int RecordEvent(lvState *L, lvDebugInfo *ar, int *)
{
    lvDebugInfo info = *ar;
    GetDebugInfo(L, "nl", &info);
    gEvents.push_back(std::to_string(ar->event) + "@" + std::to_string(ar->currentLine) + " line " +
                      std::to_string(info.currentLine) + " record " + std::to_string(ar->callIndex) + " " +
                      (info.name ? info.name : "-") + " " + (info.nameKind ? info.nameKind : "-"));
    return 0;
}

struct Outcome {
    int status;
    std::vector<std::string> answers;  // type and number of each result
    int errorLine;
    std::string errorArg;
    std::vector<std::string> events;
    bool operator==(const Outcome &o) const
    {
        return status == o.status && answers == o.answers && errorLine == o.errorLine && errorArg == o.errorArg &&
               events == o.events;
    }
};

std::ostream &operator<<(std::ostream &os, const Outcome &o)
{
    os << "status " << o.status << " line " << o.errorLine << " arg '" << o.errorArg << "' answers";
    for (const std::string &a : o.answers) os << " " << a;
    os << " events " << o.events.size() << ":";
    for (const std::string &e : o.events) os << " [" << e << "]";
    return os;
}

// A metatable whose __add answers 101, __sub 102, __mul 103, __lt true and __le false,
// given to the globals "obj" and "obj2".
void MakeObjects(lvState *L)
{
    PushNewTable(L);
    const struct {
        const char *event;
        lvCommandFunction f;
    } events[] = {
        {"__add", [](lvState *L) { PushNumber(L, 101); return 1; }},
        {"__sub", [](lvState *L) { PushNumber(L, 102); return 1; }},
        {"__mul", [](lvState *L) { PushNumber(L, 103); return 1; }},
        {"__lt", [](lvState *L) { PushBoolean(L, 1); return 1; }},
        {"__le", [](lvState *L) { PushBoolean(L, 0); return 1; }},
    };
    for (const auto &e : events) {
        PushString(L, e.event);
        PushNativeClosure(L, e.f, 0);
        SetTableValueRaw(L, -3);
    }
    for (const char *name : {"obj", "obj2"}) {
        PushCopy(L, LV_GLOBALSINDEX);
        PushString(L, name);
        PushNewTable(L);
        PushCopy(L, -4);
        AssignMetatable(L, -2);
        SetTableValueRaw(L, -3);
        SetStackTop(L, -2);
    }
    SetStackTop(L, -2);
}
}  // namespace

class VMRunFormTest : public VMTest {
protected:
    Outcome RunAs(const std::string &text, bool runForms, int hookMask, int count)
    {
        Outcome o{};
        SetStackTop(L, 0);
        ResetVMRun();
        int st = Load(text);
        if (st == 0) {
            lvPrototype *p = ClValue(L->top - 1)->p;
            forms = CountRunForms(p);
            sealed = 0;
            sharedForms.assign(4, 0);
            for (int pc = 0; pc < p->sizecode; pc++) {
                sealed += GetOp(p->code[pc]) == OpForLoopSealed;
                if (GetOp(p->code[pc]) == OpShared) sharedForms[GetSharedForm(p->code[pc])]++;
            }
            if (!runForms) UndoRunForms(p);
            gEvents.clear();
            if (hookMask) SetHook(L, RecordEvent, hookMask, count);
            st = ProtectedCall(L, 0, -1, 0);
            SetHook(L, nullptr, 0, 0);
        }
        o.status = st;
        for (int i = 1; i <= GetStackTop(L); i++) {
            int t = GetValueType(L, i);
            o.answers.push_back(std::string(GetTypeName(L, t)) + (t == LV_TNUMBER ? " " + std::to_string(ValueToNumber(L, i)) : ""));
        }
        o.errorLine = st ? gVMRun.errorLine : 0;
        o.errorArg = st ? gVMRun.errorStringArg : "";
        o.events = gEvents;
        return o;
    }
    // Runs text both ways under each hook; answers the outcome of the run as loaded.
    Outcome Agree(const std::string &text)
    {
        const struct {
            int mask, count;
        } hooks[] = {{0, 0}, {LV_MASKLINE, 0}, {LV_MASKCOUNT, 1}, {LV_MASKCALL | LV_MASKRET, 0}, {LV_MASKRET | LV_MASKLINE, 0}};
        Outcome first{};
        for (const auto &h : hooks) {
            Outcome loaded = RunAs(text, true, h.mask, h.count);
            Outcome stored = RunAs(text, false, h.mask, h.count);
            EXPECT_EQ(loaded, stored) << "hook mask " << h.mask << "\n" << text;
            if (h.mask == 0) first = loaded;
        }
        return first;
    }
    void SetUp() override
    {
        VMTest::SetUp();
        MakeObjects(L);
    }
    int forms = 0;   // run forms in the last loaded chunk
    int sealed = 0;  // sealed numeric loops in its main function
    std::vector<int> sharedForms;  // its instructions of OpShared, by form
};

// Loads value into r2: a number or string constant, nil, or a global.
static std::string LoadValue(const std::string &v)
{
    if (v == "nil") return "    loadnil   r2 r2\n";
    if (v == "obj") return "    getglobal r2 \"obj\"\n";
    return "    loadk     r2 " + v + "\n";
}

TEST_F(VMRunFormTest, ArithmeticAndComparisonsMeetEveryOperandKind)
{
    // A number, a numeric string, a string that is none, the empty string, nil and a table
    // with tag methods, against a register or a number constant.
    const char *values[] = {"7", "-0.5", "\"$10\"", "\"x\"", "\"\"", "nil", "obj"};
    // A flag other than 0 or 1 never equals a comparison's outcome, so its jump is never taken.
    const char *ops[] = {"add", "sub", "mul", "lt 1", "lt 0", "le 1", "le 0", "eq 1", "eq 0", "lt 2"};
    for (const char *v : values)
        for (const char *op : ops)
            for (const char *second : {"r1", "2", "r3"}) {
                std::string prog = ".line 1\n    loadk     r1 2\n    getglobal r3 \"obj2\"\n" + LoadValue(v) + ".line 7\n";
                if (op[0] == 'a' || op[0] == 's' || op[0] == 'm') {
                    prog += std::string("    ") + op + "       r0 r2 " + second + "\n    return    r0 2\n";
                } else {
                    prog += std::string("    ") + op + " r2 " + second +
                            "\n    jmp       yes\n    loadk     r0 0\n    return    r0 2\nyes:\n    loadk     r0 1\n    return    r0 2\n";
                }
                Outcome o = Agree(prog);
                // The instruction itself, and the returns of one value (two after a comparison).
                bool rewritable = std::string(op).rfind("eq", 0) != 0 || std::string(second) == "2";
                EXPECT_EQ(forms, (rewritable ? 1 : 0) + (op[0] == 'a' || op[0] == 's' || op[0] == 'm' ? 1 : 2)) << prog;
                if (std::string(v) == "obj" && std::string(second) == "r3" && op[0] == 'l') {
                    // Both tables: the tag method decides (__lt true, __le false).
                    EXPECT_EQ(o.answers, std::vector<std::string>{"number " + std::to_string(double(op[1] == 't' ? op[3] == '1' : op[3] == '0'))}) << prog;
                }
            }
    // Jumps beyond the reach of a distance kept in the comparison, and just within it.
    for (int padding : {125, 126, 127, 200})
        for (const char *v : {"7", "\"x\"", "obj"})
            for (const char *op : {"lt 1 r2 r1", "le 0 r2 2", "eq 1 r2 7"}) {
                std::string prog = "    loadk     r1 2\n" + LoadValue(v) + "    " + op + "\n    jmp       yes\n";
                for (int j = 0; j < padding; j++) prog += "    loadk     r0 0\n";
                prog += "    return    r0 2\nyes:\n    loadk     r0 1\n    return    r0 2\n";
                Agree(prog);
            }
    // Spot checks of the answers themselves, with the rewritten forms.
    Outcome o = RunAs("    getglobal r0 \"obj\"\n    loadk r1 \"$10\"\n    loadk r2 3\n    sub r3 r1 1\n    add r4 r1 r2\n"
                      "    mul r5 r2 r1\n    sub r6 r0 1\n    add r7 r0 r2\n    mul r8 r2 2\n    return r3 7\n",
                      true, 0, 0);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.answers, (std::vector<std::string>{"number 15.000000", "number 19.000000", "number 48.000000",
                                                   "number 102.000000", "number 101.000000", "number 6.000000"}));
    EXPECT_EQ(forms, 6);
}

// An add, sub or mul whose result is its own first operand (s = s + x, n = n - 1) takes a
// form that decodes one operand and stores no tag where the loader has one (add of a
// register, add or sub of a number constant). Every kind of value in the result register
// against every kind of operand (whole and fractional numbers, numeric strings, strings that
// are none, nil, tables with tag methods, the register itself) must agree with the stored
// forms under every hook, errors and their lines included; the second round takes the first's
// answer (a string made a number, a tag method's number).
TEST_F(VMRunFormTest, ArithmeticIntoItsOwnOperandAgreesWithTheStoredForms)
{
    const char *values[] = {"7", "-0.5", "1e308", "\"12\"", "\"0x10\"", "\"x\"", "nil", "obj"};
    // r1 = 2, r2 = 0.25, r3 the second table, r4 = "3", r5 nil; constants 2, 0.25, -3 and "3".
    const char *operands[] = {"r1", "r2", "r3", "r4", "r5", "r0", "2", "0.25", "-3", "\"3\""};
    for (const char *op : {"add", "sub", "mul"})
        for (const char *v : values)
            for (const char *operand : operands) {
                std::string prog = ".line 1\n    loadk     r1 2\n    loadk     r2 0.25\n    getglobal r3 \"obj2\"\n"
                                   "    loadk     r4 \"3\"\n    loadnil   r5 r5\n";
                prog += std::string(v) == "nil"   ? "    loadnil   r0 r0\n"
                        : std::string(v) == "obj" ? "    getglobal r0 \"obj\"\n"
                                                  : std::string("    loadk     r0 ") + v + "\n";
                for (int line : {3, 4}) prog += ".line " + std::to_string(line) + "\n    " + op + "       r0 r0 " + operand + "\n";
                prog += ".line 5\n    return    r0 2\n";
                SCOPED_TRACE(prog);
                Outcome o = Agree(prog);
                bool reg = operand[0] == 'r', number = !reg && operand[0] != '"';
                int form = std::string(op) == "add" ? (reg ? kFormAddAR : number ? kFormAddAN : -1)
                                                    : std::string(op) == "sub" && number ? kFormSubAN : -1;
                std::vector<int> expected(4, 0);
                if (form >= 0) expected[form] = 2;
                EXPECT_EQ(sharedForms, expected);
                if (std::string(v) == "7" && std::string(operand) == "r1") {
                    const char *answer = op[0] == 'a' ? "number 11.000000" : op[0] == 's' ? "number 3.000000" : "number 28.000000";
                    EXPECT_EQ(o.answers, std::vector<std::string>{answer});
                }
                if (std::string(v) == "\"x\"" && operand[0] != 'r') {
                    EXPECT_NE(o.status, 0) << o;
                    EXPECT_EQ(o.errorLine, 3) << o;
                }
            }
    // Whole and fractional sums, a string made a number and a tag method's answer, by the forms.
    Outcome o = RunAs(".line 1\n    loadk r0 1\n    loadk r1 0.5\n    loadk r2 \"2\"\n    getglobal r3 \"obj\"\n"
                      "    add r0 r0 r1\n    add r0 r0 3\n    sub r0 r0 0.25\n    add r2 r2 1\n    sub r3 r3 1\n"
                      "    return r0 5\n",
                      true, 0, 0);
    EXPECT_EQ(o.answers, (std::vector<std::string>{"number 4.250000", "number 0.500000", "number 3.000000",
                                                   "number 102.000000"}));
    EXPECT_EQ(sharedForms, (std::vector<int>{0, 1, 2, 2}));
}

TEST_F(VMRunFormTest, CallsAndReturnsOfOneValueAgreeWithTheStoredForms)
{
    const char *fib = R"(
.line 1
    closure   r0 fib
    setglobal r0 "fib"
    loadk     r1 6
    call      r0 2 2
    return    r0 2
.function fib
.params 1
.line 10
    lt        1 r0 2
    jmp       small
.line 11
    getglobal r1 "fib"
    sub       r2 r0 1
    call      r1 2 2
.line 12
    getglobal r2 "fib"
    sub       r3 r0 2
    call      r2 2 2
.line 13
    add       r1 r1 r2
    return    r1 2
small:
.line 14
    return    r0 2
.end
)";
    Outcome o = Agree(fib);
    EXPECT_EQ(o.answers, std::vector<std::string>{"number 8.000000"});
    // A callee that is a command, a vararg function, one that returns with an open upvalue
    // of its own frame, and one that answers two values to a call that wants one, called
    // without arguments and with more than its frame holds.
    Register("twice", [](lvState *L) { PushNumber(L, 2 * ValueToNumber(L, 1)); return 1; });
    const char *mixed = R"(
.line 1
    closure   r0 va
    setglobal r0 "va"
    closure   r0 up
    setglobal r0 "up"
    closure   r0 two
    setglobal r0 "two"
.line 2
    getglobal r0 "twice"
    loadk     r1 4
    call      r0 2 2
    getglobal r1 "va"
    loadk     r2 5
    loadk     r3 6
    call      r1 3 2
    getglobal r2 "up"
    call      r2 1 2
    move      r3 r2
    call      r3 1 2
    getglobal r4 "two"
    call      r4 1 2
    getglobal r5 "two"
    loadk     r6 7
    loadk     r7 7
    loadk     r8 7
    loadk     r9 7
    call      r5 5 2
    return    r0 7
.function va
.vararg
.line 20
    getglobal r0 "twice"
    loadk     r1 3
    call      r0 2 2
    return    r0 2
.end
.function up
.line 30
    loadk     r0 9
    closure   r1 get
    capture   r0
    return    r1 2
.function get
.upval "c"
.line 31
    getupval  r0 u0
    return    r0 2
.end
.end
.function two
.line 40
    loadk     r0 1
    loadk     r1 2
    return    r0 3
.end
)";
    o = Agree(mixed);
    EXPECT_EQ(o.answers, (std::vector<std::string>{"number 8.000000", "number 6.000000", "function", "number 9.000000",
                                                   "number 1.000000", "number 1.000000"}));
    // f(n) calls f(n - 1) down to f(0), which runs the bottom lines (line 51).
    auto downTo = [](const std::string &bottom) {
        return std::string(R"(
    closure   r0 f
    setglobal r0 "f"
    loadk     r1 2
    call      r0 2 2
    return    r0 2
.function f
.params 1
.line 50
    eq        1 r0 0
    jmp       bottom
    getglobal r1 "f"
    sub       r2 r0 1
    call      r1 2 2
    return    r1 2
bottom:
.line 51
)") + bottom + ".end\n";
    };
    // A nil global called three frames down: the error names it at its line.
    o = Agree(downTo("    getglobal r1 \"nosuch\"\n    call      r1 1 2\n    return    r1 2\n"));
    EXPECT_EQ(o.status, ERR_FUNCDECLA);
    EXPECT_EQ(o.errorLine, 51);
    EXPECT_EQ(o.errorArg, "nosuch()");
    // A return hook set by a command three calls down: the returns under way run it.
    Register("hookon", [](lvState *L) { SetHook(L, RecordEvent, LV_MASKRET, 0); return 0; });
    std::string hookedLate =
        downTo("    getglobal r1 \"hookon\"\n    call      r1 1 1\n    loadk     r1 5\n    return    r1 2\n");
    o = Agree(hookedLate);
    EXPECT_EQ(o.answers, std::vector<std::string>{"number 5.000000"});
    // The returns of hookon, f(0), f(1), f(2) and the chunk.
    EXPECT_EQ(o.events.size(), 5u) << o;
}

TEST_F(VMRunFormTest, TheLastRegistersAndTheLastConstantsOfAnOperandAreReachedInEveryForm)
{
    // Registers up to 249 and constants at the far end of an operand's reach (pool indices
    // 259 to 261), as the register or constant of each operand kind: run forms with a number
    // constant, base forms with a constant on either side, a table key and value, and the
    // comparisons with their kept jump.
    std::string prog = ".stack 250\n.line 1\n";
    for (int n = 0; n < 259; n++) prog += "    loadk     r0 " + std::to_string(1000 + n) + "\n";
    prog += R"(.line 2
    loadk     r248 5
    add       r249 r248 7
    sub       r247 7 r248
    newtable  r246 0 0
    settable  r246 9 7
    gettable  r245 r246 9
    mul       r244 r249 r248
    loadk     r243 0
    lt        1 r248 7
    jmp       less
    loadk     r243 -1
less:
    loadk     r242 1
    eq        1 r249 9
    jmp       same
    loadk     r242 0
same:
    loadk     r241 1
    add       r241 r241 r249
    sub       r241 r241 9
    add       r241 r241 7
    add       r249 r249 r249
    return    r241 10
)";
    Outcome o = Agree(prog);
    ASSERT_EQ(o.status, 0) << o;
    EXPECT_EQ(o.answers, (std::vector<std::string>{"number 11.000000", "number 0.000000", "number 0.000000",
                                                   "number 60.000000", "number 7.000000", "table", "number 2.000000",
                                                   "number 5.000000", "number 24.000000"}));
    EXPECT_EQ(forms, 8);  // add, mul, lt and eq, and the four into their own operand
    EXPECT_EQ(sharedForms, (std::vector<int>{0, 2, 1, 1}));
}

TEST_F(VMRunFormTest, CommandAnswersOfEveryShapeAgreeWithTheStoredFormsAtAnyRegister)
{
    // "frame" answers its argument count and their sum (its frame must start at the first
    // argument); "fill" pushes as many values as a command may without asking for room;
    // "none" answers nothing; "counted" two values by count; "fail" wants a number.
    Register("frame", [](lvState *L) {
        double sum = 0;
        int n = GetStackTop(L);
        for (int a = 1; a <= n; a++) sum += ValueToNumber(L, a);
        PushNumber(L, n);
        PushNumber(L, sum);
        return 2;
    });
    Register("fill", [](lvState *L) {
        for (int v = 0; v < 20; v++) PushNumber(L, v);
        return 20;
    });
    Register("none", [](lvState *) { return 0; });
    Register("counted", [](lvState *L) {
        PushNumber(L, 7);
        PushNumber(L, 8);
        return CountedResults(L, 2);
    });
    Register("fail", [](lvState *L) {
        CheckNumberArg(L, 1);
        return 0;
    });
    const struct {
        const char *command;
        int results;  // the call's C - 1 (-1: all it answers)
        std::vector<std::string> answers;
    } cases[] = {
        {"frame", 1, {"number 2.000000"}},
        {"frame", 2, {"number 2.000000", "number 7.000000"}},
        {"frame", 3, {"number 2.000000", "number 7.000000", "nil"}},
        {"frame", -1, {"number 2.000000", "number 7.000000"}},
        {"fill", 1, {"number 0.000000"}},
        {"fill", 2, {"number 0.000000", "number 1.000000"}},
        {"none", 1, {"nil"}},
        {"none", 0, {}},
        {"counted", 1, {"number 7.000000"}},
        {"counted", -1, {"number 7.000000", "number 8.000000"}},
    };
    for (int reg : {0, 240}) {
        for (const auto &c : cases) {
            std::string a = "r" + std::to_string(reg), a1 = "r" + std::to_string(reg + 1),
                        a2 = "r" + std::to_string(reg + 2);
            std::string prog = ".stack 250\n.line 1\n    getglobal " + a + " \"" + c.command + "\"\n    loadk     " + a1 +
                               " 3\n    loadk     " + a2 + " 4\n.line 2\n    call      " + a + " 3 " +
                               std::to_string(c.results + 1) + "\n    return    " + a + " " +
                               std::to_string(c.results < 0 ? 0 : c.results + 1) + "\n";
            Outcome o = Agree(prog);
            EXPECT_EQ(o.status, 0) << c.command << " at " << a << ": " << o;
            EXPECT_EQ(o.answers, c.answers) << c.command << " wanting " << c.results << " at " << a;
        }
        // An error thrown by a command names the call's line, and the machine runs on.
        std::string a = "r" + std::to_string(reg);
        Outcome o = Agree(".stack 250\n.line 1\n    getglobal " + a + " \"fail\"\n    loadk     r" +
                          std::to_string(reg + 1) + " \"x\"\n.line 3\n    call      " + a + " 2 2\n    return    " + a +
                          " 2\n");
        EXPECT_EQ(o.status, ERR_NUMEXPECTED) << o;
        EXPECT_EQ(o.errorLine, 3) << o;
    }
    EXPECT_EQ(RunAs(".line 1\n    getglobal r0 \"frame\"\n    call      r0 1 2\n    return    r0 2\n", true, 0, 0).answers,
              std::vector<std::string>{"number 0.000000"});
}

namespace {
// Commands with number forms whose ordinary entries count their calls, so that a test sees
// which road a call took: "half" x / 2, "diff" a - b.
int gOrdinaryCalls = 0;
template <int N>
int CmdNumbers(lvState *L)
{
    gOrdinaryCalls++;
    if (GetStackTop(L) != N) return ERR_ARGS;
    double a = CheckNumberArg(L, 1);
    PushNumber(L, N == 1 ? a / 2 : a - CheckNumberArg(L, 2));
    return 1;
}
}  // namespace

// A number form is taken for exactly its count of number arguments and one result wanted,
// under the count and line hooks too; every other call (numeric strings, nil, tables, other
// counts, other result counts, a call hook) takes the ordinary road, and both agree on every
// answer, error and line, and on every hook event.
TEST_F(VMRunFormTest, NumberFormsAgreeWithTheOrdinaryRoadAndTakeOnlyNumbers)
{
    Register("half", CmdNumbers<1>, 1, {.unary = [](double x) { return x / 2; }});
    Register("diff", CmdNumbers<2>, 2, {.binary = [](double a, double b) { return a - b; }});
    const char *values[] = {"7", "-0.5", "\"$10\"", "\"x\"", "nil", "obj"};
    for (const char *command : {"half", "diff"}) {
        int args = command[0] == 'h' ? 1 : 2;
        for (const char *v : values)
            for (int given : {args - 1, args, args + 1})
                for (int results : {0, 1, 2, -1}) {
                    // The value in r2 is the first argument; the others are 3.
                    std::string prog = ".line 1\n    loadk     r1 2\n" + LoadValue(v) + "    getglobal r4 \"" + command + "\"\n    move      r5 r2\n";
                    for (int a = 1; a < given; a++) prog += "    loadk     r" + std::to_string(5 + a) + " 3\n";
                    prog += ".line 4\n    call      r4 " + std::to_string(given + 1) + " " + std::to_string(results + 1) +
                            "\n.line 5\n    return    r4 " + std::to_string(results < 0 ? 0 : 3) + "\n";
                    Outcome o = Agree(prog);
                    bool number = std::string(v) == "7" || std::string(v) == "-0.5";
                    if (given == args && number) {
                        EXPECT_EQ(o.status, 0) << prog << o;
                    }
                    // The road, with no hook and the call as loaded.
                    gOrdinaryCalls = 0;
                    Outcome loaded = RunAs(prog, true, 0, 0);
                    bool form = given == args && results == 1 && number;
                    EXPECT_EQ(gOrdinaryCalls, form ? 0 : 1) << prog << loaded;
                    if (form) {
                        EXPECT_EQ(loaded.answers[0], "number " + std::to_string(args == 1 ? atof(v) / 2 : atof(v) - 3)) << prog;
                    }
                }
    }
    // A call hook sees the call: the ordinary road.
    gOrdinaryCalls = 0;
    RunAs(".line 1\n    getglobal r0 \"half\"\n    loadk     r1 3\n    call      r0 2 2\n    return    r0 2\n", true,
          LV_MASKCALL, 0);
    EXPECT_EQ(gOrdinaryCalls, 1);
    // In a loop, the round whose argument is no number fails on the call's line, with the
    // same line and count events as the ordinary road.
    Outcome o = Agree(R"(
.line 1
    newtable  r0 0 0
    settable  r0 1 1
    settable  r0 2 -0.5
    settable  r0 3 "$10"
    settable  r0 4 "x"
    getglobal r1 "half"
    loadk     r2 0
    loadk     r3 1
    loadk     r4 4
    loadk     r5 1
    sub       r3 r3 r5
    jmp       t
.line 2
b:
    move      r6 r1
.line 3
    gettable  r7 r0 r3
    call      r6 2 2
.line 4
    add       r2 r2 r6
t:
    forloop   r3 b
    return    r2 2
)");
    EXPECT_EQ(o.status, ERR_NUMEXPECTED) << o;
    EXPECT_EQ(o.errorLine, 3) << o;
}

// A numeric loop whose body is one add, sub or mul into its own first operand runs its
// rounds inside the loop's handler while nothing asks for the instructions one by one.
// Steps up, down, fractional, zero and huge, every kind of the body's second operand (the
// index, the result itself, a constant, the limit, another register), bodies that are not
// of that shape, and operands that are not numbers must agree with the stored forms under
// every hook, errors with their lines included.
TEST_F(VMRunFormTest, NumericLoopsOfOneArithmeticBodyAgreeWithTheStoredForms)
{
    const struct {
        const char *start, *limit, *step;
    } ranges[] = {
        {"1", "10", "1"},     {"1", "4", "0.25"},  {"10", "-3", "-1"}, {"5", "-5", "-2.5"},
        {"1", "10", "0"},     {"3", "3", "1"},     {"4", "3", "1"},    {"1e300", "1e308", "1e307"},
        {"9007199254740980", "9007199254740991", "1"},                 {"-1e308", "-1e308", "-1e308"},
        {"0.1", "0.7", "0.1"},
    };
    const struct {
        const char *body;
        const char *r0;  // the result register's value before the loop
        bool fused;      // the loader gives the loop its accumulating form
        bool sealed;     // otherwise, its sealed form (the body writes none of its registers)
    } bodies[] = {
        {"add       r0 r0 r1", "0", true, false},    {"sub       r0 r0 r1", "0.5", true, false},
        {"mul       r0 r0 r1", "-1", true, false},   {"add       r0 r0 r0", "1", true, false},
        {"mul       r0 r0 1.5", "2", true, false},   {"sub       r0 r0 r2", "0", true, false},
        {"add       r0 r0 r3", "0", true, false},    {"add       r0 r0 r5", "0", true, false},
        {"add       r0 r0 r1", "\"7\"", true, false},  // a numeric string: a number after one round
        {"add       r0 r0 r1", "nil", true, false},    // nil counts as 0
        {"add       r0 r0 r1", "obj", true, false},    // the tag method answers every round
        {"add       r0 r0 r6", "0", true, false},      // a string that is no number
        {"add       r1 r1 r3", "0", false, false},  // the body steps the index itself
        {"add       r3 r3 r1", "0", false, false},  // the body changes the step
        {"add       r4 r0 r1", "0", false, true},   // not its own first operand
    };
    for (const auto &r : ranges)
        for (const auto &b : bodies) {
            std::string prog = ".line 1\n    getglobal r0 \"obj\"\n    loadk     r5 0.75\n    loadk     r6 \"x\"\n" +
                               std::string(b.r0[0] == 'o' ? "" : b.r0[0] == 'n' ? "    loadnil   r0 r0\n" : std::string("    loadk     r0 ") + b.r0 + "\n") +
                               "    loadk     r1 " + r.start + "\n    loadk     r2 " + r.limit + "\n    loadk     r3 " + r.step +
                               "\n    loadk     r4 0\n    sub       r1 r1 r3\n    jmp       test\nbody:\n.line 5\n    " + b.body +
                               "\ntest:\n.line 6\n    forloop   r1 body\n.line 7\n    return    r0 6\n";
            SCOPED_TRACE(prog);
            Outcome o = Agree(prog);
            // The sub before the loop, the body and, with its accumulating or sealed form, the loop.
            EXPECT_EQ(forms, b.fused || b.sealed ? 3 : 2);
            bool bad = std::string(b.body).find("r6") != std::string::npos;
            // A zero step counts down: from 1 to 10 it makes no round.
            bool rounds = std::string(r.start) != "4" && std::string(r.step) != "0";
            EXPECT_EQ(o.status != 0, bad && rounds) << o;
            if (bad && rounds) {
                EXPECT_EQ(o.errorLine, 5) << o;
            }
        }
    // The answer itself: 1 + 2 + ... + 10^5, and the index as the loop left it.
    Outcome o = RunAs(".line 1\n    loadk r0 0\n    loadk r1 0\n    loadk r2 100000\n    loadk r3 1\n    jmp t\nb:\n.line 2\n"
                      "    add r0 r0 r1\nt:\n.line 3\n    forloop r1 b\n    return r0 3\n",
                      true, 0, 0);
    EXPECT_EQ(o.answers, (std::vector<std::string>{"number 5000050000.000000", "number 100000.000000"}));
}

// A numeric loop whose registers nothing but the loop can write between its rounds tests
// their tags only when it is reached afresh. Loops that may take that form (entered by a
// plain jump, re-entered after code outside changed a register, with a jump inside the body,
// with a call whose frame lies above the registers, with a Gosub to code that changes one)
// and loops that must not (a body writing a loop register directly or as scratch, a
// closure, an entry by a comparison's jump, into the body's middle or by falling into it)
// must agree with the stored forms under every hook, errors and their lines included.
TEST_F(VMRunFormTest, SealedNumericLoopsAgreeWithTheStoredForms)
{
    Register("half", CmdNumbers<1>, 1, {.unary = [](double x) { return x / 2; }});
    // r1..r3 the loop's registers from START, LIMIT and STEP; r0 the sum; r4 a scratch.
    const std::string head = ".line 1\n    loadk     r0 0\n    loadk     r1 START\n    loadk     r2 LIMIT\n"
                             "    loadk     r3 STEP\n    loadk     r4 0\n";
    const struct {
        const char *name;
        const char *code;  // after the head
        int sealed;        // loops the loader seals
    } shapes[] = {
        {"plain", "    jmp       test\nbody:\n.line 2\n    add       r4 r1 r1\n    add       r0 r0 r4\ntest:\n.line 3\n"
                  "    forloop   r1 body\n    return    r0 3\n", 1},
        {"jump inside the body",
         "    jmp       test\nbody:\n.line 2\n    lt        0 r1 3\n    jmp       skip\n    add       r0 r0 r1\nskip:\n"
         "    add       r0 r0 1\ntest:\n.line 3\n    forloop   r1 body\n    return    r0 3\n", 1},
        // After the loop: once, the limit becomes "6" and the index 2, then the loop again;
        // the second time round the index becomes a table, which the loop refuses.
        {"entered again",
         "    loadk     r5 0\n    jmp       test\nbody:\n.line 2\n    add       r4 r1 r1\n    add       r0 r0 r4\ntest:\n"
         ".line 3\n    forloop   r1 body\n.line 4\n    add       r5 r5 1\n    lt        0 r5 3\n    jmp       done\n"
         "    eq        0 r5 2\n    jmp       second\n    loadk     r2 \"6\"\n    loadk     r1 2\n    jmp       test\n"
         "second:\n    newtable  r1 0 0\n    jmp       test\ndone:\n    return    r0 3\n", 1},
        {"body writes the limit",
         "    jmp       test\nbody:\n.line 2\n    add       r0 r0 r1\n    loadk     r2 \"2\"\ntest:\n.line 3\n"
         "    forloop   r1 body\n    return    r0 3\n", 0},
        {"body makes the step a string",
         "    jmp       test\nbody:\n.line 2\n    add       r0 r0 r1\n    loadk     r3 \"2\"\ntest:\n.line 3\n"
         "    forloop   r1 body\n    return    r0 3\n", 0},
        {"body joins over the index",
         "    loadk     r5 \"a\"\n    jmp       test\nbody:\n.line 2\n    concat    r4 r0 r1\n    add       r0 r0 1\ntest:\n"
         ".line 3\n    forloop   r1 body\n    return    r0 3\n", 0},
        {"a call above the loop's registers",
         "    jmp       test\nbody:\n.line 2\n    getglobal r4 \"half\"\n    move      r5 r1\n    call      r4 2 2\n"
         "    add       r0 r0 r4\ntest:\n.line 3\n    forloop   r1 body\n    return    r0 3\n", 1},
        // A Gosub from the body to code that makes the limit a string, once: the loop is
        // tested again after the return.
        {"a Gosub writing the limit",
         "    loadk     r5 0\n    jmp       test\nbody:\n.line 2\n    add       r0 r0 r1\n    gosub     sub\n"
         "    add       r0 r0 1\ntest:\n.line 3\n    forloop   r1 body\n    return    r0 3\nsub:\n.line 4\n"
         "    eq        0 r5 0\n    jmp       back\n    loadk     r5 1\n    loadk     r2 \"4\"\nback:\n    retgosub\n", 1},
        // The step turned round between rounds (by a Gosub) and between entries: the loop
        // must not keep the direction it found before.
        {"a Gosub turning the step round",
         "    loadk     r5 0\n    jmp       test\nbody:\n.line 2\n    add       r0 r0 r1\n    gosub     sub\ntest:\n.line 3\n"
         "    forloop   r1 body\n    return    r0 3\nsub:\n.line 4\n    eq        0 r5 0\n    jmp       back\n"
         "    loadk     r5 1\n    loadk     r2 -3\n    loadk     r3 -1\nback:\n    retgosub\n", 1},
        {"entered again the other way",
         "    loadk     r5 0\n    jmp       test\nbody:\n.line 2\n    add       r4 r1 r1\n    add       r0 r0 r4\ntest:\n.line 3\n"
         "    forloop   r1 body\n.line 4\n    eq        1 r5 1\n    jmp       done\n    loadk     r5 1\n    loadk     r1 10\n    loadk     r3 -2\n"
         "    jmp       test\ndone:\n    return    r0 3\n", 1},
        {"a closure", "    closure   r6 f\n    jmp       test\nbody:\n.line 2\n    add       r0 r0 r1\ntest:\n.line 3\n"
                      "    forloop   r1 body\n    return    r0 3\n.function f\n    return    r0 1\n.end\n", 0},
        {"entered by a comparison",
         "    lt        1 r0 1\n    jmp       test\n    return    r0 3\nbody:\n.line 2\n    add       r0 r0 r1\ntest:\n"
         ".line 3\n    forloop   r1 body\n    return    r0 3\n", 0},
        {"entered in the middle",
         "    jmp       mid\nbody:\n.line 2\n    add       r0 r0 r1\nmid:\n    add       r0 r0 1\ntest:\n.line 3\n"
         "    forloop   r1 body\n    return    r0 3\n", 0},
        {"falling into the body",
         "body:\n.line 2\n    add       r0 r0 1\ntest:\n.line 3\n    forloop   r1 body\n    return    r0 3\n", 0},
    };
    const struct {
        const char *start, *limit, *step;
    } ranges[] = {{"1", "5", "1"}, {"1", "\"5\"", "\"1\""}, {"5", "1", "-1"}, {"1", "5", "nil"}, {"\"x\"", "5", "1"}};
    auto replace = [](std::string s, const std::string &from, const std::string &to) {
        return s.replace(s.find(from), from.size(), to);
    };
    for (const auto &shape : shapes)
        for (const auto &r : ranges) {
            std::string prog = head + shape.code;
            prog = replace(prog, "START", r.start);
            prog = replace(prog, "LIMIT", r.limit);
            prog = replace(prog, "STEP", r.step);
            if (std::string(r.step) == "nil") prog = replace(prog, "    loadk     r3 nil\n", "    loadnil   r3 r3\n");
            SCOPED_TRACE(std::string(shape.name) + "\n" + prog);
            Outcome o = Agree(prog);
            EXPECT_EQ(sealed, shape.sealed);
            // A string index is refused on the loop's line; limits and steps are converted.
            if (std::string(r.start) == "\"x\"") {
                EXPECT_EQ(o.status, ERR_VALUEEXPECTED) << o;
                EXPECT_EQ(o.errorLine, 3) << o;
            } else if (std::string(shape.name) == "entered again") {
                EXPECT_EQ(o.status, ERR_VALUEEXPECTED) << o;  // the table index, at the second entry
            } else if (std::string(shape.name) != "body joins over the index") {
                EXPECT_EQ(o.status, 0) << o;
            }
        }
}

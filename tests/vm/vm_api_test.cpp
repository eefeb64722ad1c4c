// The stack interface and the command-support layer, as native commands see
// them: argument counts, conversions in place, pushes, tables, upvalues,
// registration in any case, constants, labels, references, the string buffer,
// and misuse before and after the first error of a run.
#include "tests/vm/vm_test_util.h"

#include <numeric>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {
// Runs a command with the given arguments pushed by `args`, through CallFunction.
int CallCommand(lvState *L, lvCommandFunction f, void (*args)(lvState *), int nresults = -1)
{
    PushNativeClosure(L, f, 0);
    // The closure is already pushed when base is taken, so top minus base counts just what args
    // pushed. With a null args the command gets no arguments. The default nresults of -1 asks for
    // all results.
    int base = GetStackTop(L);
    if (args) args(L);
    return CallFunction(L, GetStackTop(L) - base, nresults);
}

// The commands are captureless lambdas, as a plain function pointer requires, so they have no way
// to hand findings to the test but these two globals.
int gSeen;
std::string gText;
}  // namespace

// Each row runs one command in a fresh call and packs several findings into the decimal digits of
// gSeen, so a failure shows which part went wrong. For the first row, top 3 and "no value" at
// index 4 give 3 * 10 + 1 = 31.
TEST_F(VMTest, StackInterfaceEdgeCases)
{
    struct Row {
        const char *what;
        void (*args)(lvState *);
        lvCommandFunction cmd;
        int expect;  // compared with gSeen after the call
    };
    const Row rows[] = {
        {"three arguments: top 3, index 4 has no value",
         [](lvState *L) { PushNumber(L, 1); PushNumber(L, 2); PushNumber(L, 3); },
         [](lvState *L) { gSeen = GetStackTop(L) * 10 + (GetValueType(L, 4) == LV_TNONE); return 0; }, 31},
        {"nil becomes the empty string in its slot",
         [](lvState *L) { PushNil(L); },
         [](lvState *L) {
             // The conversion must come before the type is read: it rewrites the slot itself, so
             // index 1 holds a string and no longer nil afterwards.
             const char *s = ValueToString(L, 1);
             gSeen = (s && *s == 0 && GetValueType(L, 1) == LV_TSTRING) ? 1 : 0;
             return 0;
         }, 1},
        {"nil reads as number 0 and is convertible",
         [](lvState *L) { PushNil(L); },
         [](lvState *L) { gSeen = ValueToNumber(L, 1) == 0 && CanConvertToNumber(L, 1); return 0; }, 1},
        {"number 0 is true for ValueToBoolean, nil and false are not",
         [](lvState *L) { PushNumber(L, 0); PushNil(L); PushBoolean(L, 0); PushString(L, ""); },
         [](lvState *L) {
             // One digit per argument: number 0 gives 1, nil 0, false 0 and the empty string 1,
             // hence 1001.
             gSeen = ValueToBoolean(L, 1) * 1000 + ValueToBoolean(L, 2) * 100 + ValueToBoolean(L, 3) * 10 + ValueToBoolean(L, 4);
             return 0;
         }, 1001},
        {"SetStackTop(-1) changes nothing, -3 pops two",
         [](lvState *L) { PushNumber(L, 1); PushNumber(L, 2); PushNumber(L, 3); },
         [](lvState *L) {
             // A negative top counts from the current one. With three values -1 names index 3 and
             // changes nothing, while -3 names index 1 and leaves one value: 3 * 10 + 1 = 31.
             SetStackTop(L, -1);
             int a = GetStackTop(L);
             SetStackTop(L, -3);
             gSeen = a * 10 + GetStackTop(L);
             return 0;
         }, 31},
        {"ConcatValues(0) pushes the empty string, (1) does nothing, (3) joins",
         [](lvState *L) { PushString(L, "a"); PushNumber(L, 1); PushNil(L); },
         [](lvState *L) {
             // The values are "a", 1 and nil. Joining one leaves them alone, and joining three
             // replaces them with "a1", as nil adds no text. Joining none then pushes an empty
             // string on top: two values, length 0, so 20.
             ConcatValues(L, 1);
             ConcatValues(L, 3);
             gText = ValueToString(L, -1);
             ConcatValues(L, 0);
             gSeen = GetStackTop(L) * 10 + (int)ValueStringLength(L, -1);
             return 0;
         }, 20},
        {"insert, remove and replace shift values",
         [](lvState *L) { PushNumber(L, 1); PushNumber(L, 2); PushNumber(L, 3); },
         [](lvState *L) {
             InsertValue(L, 1);   // 3 1 2
             RemoveValue(L, 2);   // 3 2
             PushNumber(L, 9);
             ReplaceValue(L, 1);  // 9 2
             gSeen = (int)ValueToNumber(L, 1) * 10 + (int)ValueToNumber(L, 2);
             return 0;
         }, 92},
        {"a new table has no metatable for the interface",
         nullptr,
         [](lvState *L) { PushNewTable(L); PushNewUserData(L, 8); gSeen = PushMetatable(L, 1) + PushMetatable(L, 2); return 0; }, 0},
        {"type names", nullptr,
         [](lvState *L) {
             gSeen = std::string(GetTypeName(L, -1)) == "no value" && std::string(GetTypeName(L, LV_TPOINTER)) == "userdata";
             return 0;
         }, 1},
        {"identity and equality only between equal tags",
         [](lvState *L) { PushNumber(L, 0); PushNil(L); PushString(L, "x"); PushString(L, "x"); },
         [](lvState *L) {
             // Number 0 and nil differ here, although nil converts to 0 and the script's eq opcode
             // takes nil and 0 as equal. The two separately pushed "x" are one and the same
             // string, so the result is 0 * 100 + 10 + 1 = 11.
             gSeen = ValuesEqual(L, 1, 2) * 100 + ValuesIdentical(L, 3, 4) * 10 + ValuesEqual(L, 3, 4);
             return 0;
         }, 11},
        {"upvalue pseudo-indices", nullptr,
         [](lvState *L) {
             PushNumber(L, 41);
             // The closure takes the 41 off the stack as its upvalue. The inner command reads it
             // through the pseudo-index, not as an argument, and adds 1.
             PushNativeClosure(L, [](lvState *L) { gSeen = (int)ValueToNumber(L, LvUpvalueIndex(1)) + 1; return 0; }, 1);
             CallFunction(L, 0, 0);
             return 0;
         }, 42},
        {"upvalue names and stores of native closures", nullptr,
         [](lvState *L) {
             PushNumber(L, 5);
             PushNativeClosure(L, [](lvState *) { return 0; }, 1);
             PushNumber(L, 6);
             // The closure has taken the 5, so it stands at index 1 with the 6 above it. The store
             // moves the 6 into upvalue 1 and answers its name, which is the empty string for a
             // native closure; an upvalue number past the last answers null.
             const char *n = StoreUpvalue(L, 1, 1);
             const char *out = PushUpvalue(L, 1, 2);
             PushUpvalue(L, 1, 1);
             // The name findings give 100 and the value read back is the stored 6, not the
             // original 5: 106.
             gSeen = (n && *n == 0 && !out) * 100 + (int)ValueToNumber(L, -1);
             return 0;
         }, 106},
    };
    for (const Row &r : rows) {
        // No row expects -1, so a command that was not run cannot pass on the value the row before
        // it left.
        gSeen = -1;
        EXPECT_EQ(CallCommand(L, r.cmd, r.args, 0), 0) << r.what;
        EXPECT_EQ(gSeen, r.expect) << r.what;
        SetStackTop(L, 0);
    }
    // Left by the joining row; later rows do not write gText.
    EXPECT_EQ(gText, "a1");
}

TEST_F(VMTest, CollectThresholdInKilobytes)
{
    if (gVMDebug.torture) GTEST_SKIP() << "every collection point collects in this mode";
    // 4194304 KB are 2^32 bytes. The setter turns this amount into UINT64_MAX, a threshold the
    // block count does not reach, so collection does not start by itself below.
    SetCollectThreshold(L, 4194304);
    EXPECT_EQ(L->G->GCthreshold, UINT64_MAX);
    uint64_t before = L->G->nblocks;
    // All hundred tables stay on the stack at once, so the room is reserved before the loop pushes
    // them.
    ASSERT_EQ(EnsureStackSpace(L, 100), 1);
    for (int i = 0; i < 100; i++) PushNewSizedTable(L, 100, 0);
    SetStackTop(L, 0);
    // A thousand short-lived tables pass many points where a collection could start. One would
    // also free the hundred large tables, which nothing holds since the stack was cleared.
    for (int i = 0; i < 1000; i++) {
        PushNewTable(L);
        SetStackTop(L, 0);
    }
    // The bound counts just the array parts, 100 tables of 100 slots each. Headers and the
    // thousand small tables come on top, so it holds with room to spare.
    EXPECT_GT(L->G->nblocks, before + 100 * 100 * sizeof(lvValue));  // nothing was collected
    SetCollectThreshold(L, 0);  // collects at once
    EXPECT_LT(L->G->nblocks, before + 4096);
    EXPECT_EQ(GetMemoryInUse(L), static_cast<int>(L->G->nblocks / 1024));
}

// ---- Misuse ---------------------------------------------------------------------------------

TEST_F(VMTest, MisuseRaisesBeforeTheFirstErrorAndIsHarmlessAfter)
{
    struct Bad {
        static void Body(lvState *L, void *) {
            // The command is called without arguments, so index 7 lies above its top. The bad copy
            // is made inside a called command, and its error has to travel out through
            // CallFunction to RunProtected.
            PushNativeClosure(L, [](lvState *L) { PushCopy(L, 7); return 1; }, 0);
            CallFunction(L, 0, 1);
        }
    };
    SetStackTop(L, 0);
    EXPECT_EQ(RunProtected(L, Bad::Body, nullptr), ERR_STACK);
    // The rest of the test depends on this flag being set, since it is what turns the misuse
    // checks off.
    ASSERT_EQ(gVMRun.errorInProgress, 1);
    // Now the checks are off: bad reads give nil, bad writes go nowhere,
    // over-pushing grows the stack.
    SetStackTop(L, 0);
    int status = CallCommand(L, [](lvState *L) {
        // The copy from beyond the top pushes nil, whose type tag is 0. The replace at index 50
        // then drops the 1 without storing it, and the 500 pushes go ahead without a request for
        // stack space.
        PushCopy(L, 7);
        gSeen = GetValueType(L, -1);
        PushNumber(L, 1);
        ReplaceValue(L, 50);
        for (int i = 0; i < 500; i++) PushNumber(L, i);
        // Nil's tag 0 times 1000 plus the last number pushed, 499, checks the bad read and the
        // grown stack in one value.
        gSeen = gSeen * 1000 + (int)ValueToNumber(L, -1);
        return 0;
    }, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(gSeen, 499);
}

// ---- A native command builds a nested table that a script walks ------------------------------

static int CmdMakeTree(lvState *L)
{
    PushNewTable(L);
    PushString(L, "name");
    PushString(L, "root");
    // Key and value lie above the table, so it is at -3. The store takes both off and leaves the
    // table on top for the next field.
    SetTableValue(L, -3);
    PushString(L, "children");
    // The key "children" stays waiting below this inner table until the last store, so the loop
    // must leave the stack as it finds it on every round.
    PushNewTable(L);
    for (int i = 0; i < 3; i++) {
        PushNewTable(L);
        PushString(L, "value");
        PushNumber(L, (i + 1) * 10);
        SetTableValue(L, -3);
        // The item is on top and the children table right below it. Raw stores at 0, 1 and 2 fill
        // the table from index zero with the values 10, 20 and 30.
        SetTableItemRaw(L, -2, i);
    }
    SetTableValue(L, -3);
    return 1;
}

TEST_F(VMTest, ScriptWalksATableBuiltByACommand)
{
    Register("MakeTree", CmdMakeTree);
    // The loop enters at its test with r3 one step below the start, as forloop adds the step
    // before comparing: -1 becomes 0, then 1 and 2. The sum is 10 + 20 + 30 = 60. The return gives
    // the six registers r2 to r7, so the sum comes first and the name last.
    ASSERT_EQ(Run(R"(
    getglobal r0 "maketree"
    call      r0 1 2
    gettable  r1 r0 "children"
    loadk     r2 0
    loadk     r3 -1
    loadk     r4 2
    loadk     r5 1
    jmp       test
body:
    gettable  r6 r1 r3
    gettable  r6 r6 "value"
    add       r2 r2 r6
test:
    forloop   r3 body
    gettable  r7 r0 "name"
    return    r2 7
)"), 0);
    EXPECT_EQ(Num(1), 60);
    EXPECT_EQ(Str(-1), "root");
}

// ---- Command support ------------------------------------------------------------------------------

TEST_F(VMTest, CommandsAndConstantsAreFoundInAnyCase)
{
    Register("CreateBrush", [](lvState *L) {
        PushNumber(L, 77);
        return 1;
    });
    ASSERT_EQ(Run("    getglobal r0 \"createbrush\"\n    call r0 1 2\n    return r0 2\n"), 0);
    EXPECT_EQ(Num(-1), 77);
    // A library table under its own name.
    lvCommandEntry lib[] = {{"MixedCase", [](lvState *L) { PushNumber(L, 5); return 1; }}, {"Skipped", nullptr}, {nullptr, nullptr}};
    // The entry with a null name ends the list. "Skipped" has no function and is passed over, so
    // the answer is 1; the list of nothing but such entries below answers 0.
    EXPECT_EQ(RegisterLibrary(L, "MyLib", lib, 0), 1);
    SetStackTop(L, 0);
    // The library table is asked for by its exact name, while the command inside it is found in
    // lower case although it was listed as "MixedCase".
    ASSERT_EQ(Run("    getglobal r0 \"MyLib\"\n    gettable r0 r0 \"mixedcase\"\n    call r0 1 2\n    return r0 2\n"), 0);
    EXPECT_EQ(Num(-1), 5);
    lvCommandEntry none[] = {{"Nothing", nullptr}, {nullptr, nullptr}};
    EXPECT_EQ(RegisterLibrary(L, nullptr, none, 0), 0);

    lvConstantEntry consts[] = {{"BAUD_9600", nullptr, 9600}, {"#NAME", "text", 0}, {nullptr, nullptr, 0}};
    DefineConstants(L, "serial", consts, 0);
    lvConstantEntry user[] = {{"MyConst", nullptr, 3}, {nullptr, nullptr, 0}};
    DefineConstants(L, nullptr, user, 1);
    // Both outputs start with values a lookup has to overwrite: a number constant must set the
    // string pointer to null, and that null is how a caller tells numbers from texts.
    const char *s = "x";
    double n = 0;
    EXPECT_EQ(LookupConstant(L, "baud_9600", &s, &n), 1);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(n, 9600);
    // A caller that wants just the number may pass null for the string output.
    EXPECT_EQ(LookupConstant(L, "Baud_9600", nullptr, &n), 1);
    EXPECT_EQ(LookupConstant(L, "#name", &s, &n), 1);
    EXPECT_STREQ(s, "text");
    EXPECT_EQ(LookupConstant(L, "MYCONST", &s, &n), 1);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(LookupConstant(L, "unknown", &s, &n), 0);
}

TEST_F(VMTest, FindLabelReadsTheLabelTable)
{
    EXPECT_EQ(FindLabel(L, "start"), -1);  // no table yet
    // The label table goes into the registry under "labels". The key is pushed first and waits
    // below the table until the final raw store takes both.
    PushString(L, "labels");
    PushNewTable(L);
    PushString(L, "start");
    // A fractional entry shows that the index is cut down to a whole number: 12.9 is found as 12.
    PushNumber(L, 12.9);
    SetTableValueRaw(L, -3);
    PushString(L, "bad");
    PushString(L, "x");
    SetTableValueRaw(L, -3);
    SetTableValueRaw(L, LV_REGISTRYINDEX);
    // The table holds the name in lower case and the lookup lowers what it is asked for.
    // FindStringIndex below compares exactly, so "B" does not match "b".
    EXPECT_EQ(FindLabel(L, "START"), 12);
    EXPECT_EQ(FindLabel(L, "nope"), -1);
    // The entry exists, but "x" does not convert to a number, so the answer is the same -1 as for
    // a missing label.
    EXPECT_EQ(FindLabel(L, "bad"), -1);
    const char *list[] = {"a", "b", nullptr};
    EXPECT_EQ(FindStringIndex("b", list), 1);
    EXPECT_EQ(FindStringIndex("B", list), -1);
}

// CreateReference pops the top value, stores it in the table and answers its slot;
// ReleaseReference puts the slot on a free list that the next creation draws from first.
TEST_F(VMTest, ReferencesReuseReleasedSlots)
{
    PushNewTable(L);  // 1
    PushString(L, "first");
    int r1 = CreateReference(L, 1);
    // Slots 1 and 2 belong to the machine's bookkeeping, so the first reference in an empty table
    // is 3.
    EXPECT_EQ(r1, 3);
    ReleaseReference(L, 1, r1);
    PushString(L, "second");
    EXPECT_EQ(CreateReference(L, 1), 3);
    PushString(L, "third");
    EXPECT_EQ(CreateReference(L, 1), 4);
    PushNil(L);
    // Nil takes no slot and answers -1, but it is popped like any other value: the top is back to
    // the table alone.
    EXPECT_EQ(CreateReference(L, 1), -1);
    EXPECT_EQ(GetStackTop(L), 1);
    // Releasing the machine's own slots or a free slot twice leaves the free list sound.
    ReleaseReference(L, 1, 1);
    ReleaseReference(L, 1, 2);
    ReleaseReference(L, 1, 4);
    // Had the second release put slot 4 on the list again, both "a" and "b" would get slot 4 and
    // the later would overwrite the earlier. Here "b" gets the new slot 5.
    ReleaseReference(L, 1, 4);
    PushString(L, "a");
    EXPECT_EQ(CreateReference(L, 1), 4);
    PushString(L, "b");
    EXPECT_EQ(CreateReference(L, 1), 5);
    GetTableItemRaw(L, 1, 3);
    EXPECT_EQ(Str(-1), "second");
    // References in the registry.
    PushString(L, "callback");
    // The registry may already hold references, so the exact slot is not fixed and just the lower
    // bound is checked.
    int rr = CreateReference(L, LV_REGISTRYINDEX);
    EXPECT_GE(rr, 3);
    GetTableItemRaw(L, LV_REGISTRYINDEX, rr);
    EXPECT_EQ(Str(-1), "callback");
}

TEST_F(VMTest, StringBufferJoinsThreeThousandBytes)
{
    lvStringBuffer b;
    InitStringBuffer(L, &b);
    // Single bytes make the buffer cross its internal limits at every possible offset, and the
    // repeating alphabet makes a lost or doubled byte show at the end: 2999 % 26 is 9, so byte
    // 2999 is 'j'.
    for (int i = 0; i < 3000; i++) {
        char c = static_cast<char>('a' + i % 26);
        AppendBufferBytes(&b, &c, 1);
    }
    PushString(L, "-tail");
    // The string on top of the stack is moved into the buffer, so after the finish the joined
    // string of 3000 + 5 bytes is the one value left.
    AppendBufferValue(&b);
    FinishStringBuffer(&b);
    ASSERT_EQ(GetStackTop(L), 1);
    std::string s = Str(1);
    ASSERT_EQ(s.size(), 3005u);
    EXPECT_EQ(s[0], 'a');
    EXPECT_EQ(s[2999], static_cast<char>('a' + 2999 % 26));
    EXPECT_EQ(s.substr(3000), "-tail");
}

TEST_F(VMTest, ArgumentChecksRaiseTheirCodes)
{
    struct Row {
        const char *what;
        void (*args)(lvState *);
        lvCommandFunction cmd;
        int code;
        // Zero means that the row does not check the argument number.
        int arg;  // expected "%d"
    };
    const Row rows[] = {
        {"digits then letters are not a number", [](lvState *L) { PushString(L, "12ab"); },
         [](lvState *L) { CheckNumberArg(L, 1); return 0; }, ERR_NUMEXPECTED, 1},
        {"nil is number 0", [](lvState *L) { PushNil(L); },
         [](lvState *L) { gSeen = (int)CheckNumberArg(L, 1); return 0; }, 0, 0},
        {"number becomes text in its slot", [](lvState *L) { PushNumber(L, 0.5); },
         [](lvState *L) { gText = CheckStringArg(L, 1, nullptr); gSeen = GetValueType(L, 1); return 0; }, 0, 0},
        {"table is not a string", [](lvState *L) { PushNumber(L, 1); PushNewTable(L); },
         [](lvState *L) { CheckStringArg(L, 2, nullptr); return 0; }, ERR_STREXPECTED, 2},
        {"table expected", [](lvState *L) { PushNumber(L, 1); },
         [](lvState *L) { CheckTableArg(L, 1); return 0; }, ERR_TABEXPECTED, 1},
        {"function expected", nullptr, [](lvState *L) { CheckFunctionArg(L, 1); return 0; }, ERR_FUNCEXPECTED, 1},
        {"coroutine expected", nullptr, [](lvState *L) { CheckCoroutineArg(L, 1); return 0; }, ERR_THREADEXPECTED, 1},
        {"userdata expected by tag", [](lvState *L) { PushNumber(L, 1); },
         [](lvState *L) { CheckArgType(L, 1, LV_TUSERDATA); return 0; }, ERR_UDEXPECTED, 1},
        {"unsigned takes the low 32 bits", [](lvState *L) { PushNumber(L, -1); },
         [](lvState *L) { gSeen = CheckUnsignedArg(L, 1) == 0xFFFFFFFFu; return 0; }, 0, 0},
        {"integer field keeps the low 32 bits", [](lvState *L) { PushNumber(L, 4294967295.0); },
         [](lvState *L) { gSeen = CheckIntegerField(L, 1, "pen"); return 0; }, 0, 0},
        {"number field names the field", [](lvState *L) { PushNewTable(L); },
         [](lvState *L) { CheckNumberField(L, 1, "width"); return 0; }, ERR_NUMTABLEARG, 0},
        {"optional argument past the top takes the default", nullptr,
         [](lvState *L) { gSeen = (int)GetOptionalNumberArg(L, 1, 7) + GetOptionalUnsignedArg(L, 2, 3); return 0; }, 0, 0},
        {"callback readers answer codes", [](lvState *L) { PushNewTable(L); },
         [](lvState *L) {
             int c1, c2;
             // The callback readers report through the output code and do not raise, so both run
             // within one command. Two matching codes make gSeen 2.
             ReadCallbackNumber(L, 1, &c1);
             ReadCallbackString(L, 1, nullptr, &c2);
             gSeen = (c1 == ERR_NUMCALLBACK) + (c2 == ERR_STRCALLBACK);
             return 0;
         }, 0, 0},
    };
    for (const Row &r : rows) {
        // Cleared so that a row cannot pass on the argument number of the row before it.
        gVMRun.errorNumberArg = 0;
        struct Ctx { const Row *r; };
        Ctx ctx{&r};
        int st = RunProtected(L, [](lvState *L, void *ud) {
            const Row *r = static_cast<Ctx *>(ud)->r;
            CallCommand(L, r->cmd, r->args, 0);
        }, &ctx);
        EXPECT_EQ(st, r.code) << r.what;
        if (r.arg) {
            EXPECT_EQ(gVMRun.errorNumberArg, r.arg) << r.what;
        }
        // A raised error leaves the command without returning through its frames. The outermost
        // call record, its base and the native call depth are put back by hand before the next
        // row; the record keeps its base as an offset, so it is added to the stack's start.
        L->ci = L->baseCi;
        L->base = L->stack + L->ci->base;
        L->nCcalls = 0;
        SetStackTop(L, 0);
    }
    // The field row is the last that raises, so its name is still there after the rows that
    // succeed.
    EXPECT_STREQ(gVMRun.errorStringArg, "width");
    EXPECT_EQ(gText, "0.5");
    EXPECT_EQ(gSeen, 2);  // the callback readers' row ran last
}

TEST_F(VMTest, NamedMetatablesAndTypedUserData)
{
    EXPECT_EQ(NewNamedMetatable(L, "Brush"), 1);
    EXPECT_EQ(NewNamedMetatable(L, "Brush"), 0);
    SetStackTop(L, 0);
    int *p = static_cast<int *>(PushNewUserData(L, sizeof(int)));
    *p = 5;
    // Userdata without a metatable has no type yet, so it is refused even though its size fits.
    EXPECT_EQ(GetTypedUserData(L, 1, "Brush"), nullptr);
    PushNamedMetatable(L, "Brush");
    AssignMetatable(L, 1);
    EXPECT_EQ(GetTypedUserData(L, 1, "Brush"), p);
    EXPECT_EQ(GetTypedUserData(L, 1, "Layer"), nullptr);
    EXPECT_EQ(GetStackTop(L), 1);
    // A metamethod called with the value.
    PushNamedMetatable(L, "Brush");
    PushString(L, "describe");
    // The method receives the userdata itself as argument 1 and reads the 5 stored through p: 5 *
    // 2 = 10.
    PushNativeClosure(L, [](lvState *L) { PushNumber(L, *static_cast<int *>(GetUserDataPointer(L, 1)) * 2); return 1; }, 0);
    SetTableValueRaw(L, -3);
    SetStackTop(L, 1);
    EXPECT_EQ(CallMetaMethod(L, 1, "describe"), 1);
    EXPECT_EQ(Num(-1), 10);
    EXPECT_EQ(PushMetaField(L, 1, "absent"), 0);
    SetRegistryNumber(L, "n", 4);
    SetRegistryString(L, "s", "str");
    SetRegistryPointer(L, "p", p);
    EXPECT_EQ(GetRegistryNumber(L, "n"), 4);
    EXPECT_STREQ(GetRegistryString(L, "s"), "str");
    // A number in the registry can be read as text too, converted on the way out.
    EXPECT_STREQ(GetRegistryString(L, "n"), "4");
    EXPECT_EQ(GetRegistryPointer(L, "p"), p);
    EXPECT_EQ(GetRegistryPointer(L, "none"), nullptr);
}

TEST_F(VMTest, ImpossibleSizesAndCountsAreRefused)
{
    struct Row {
        const char *what;
        void (*body)(lvState *, void *);
        int code;
    };
    const Row rows[] = {
        {"string beyond the allocation cap", [](lvState *L, void *) { PushSizedString(L, "x", SIZE_MAX / 2); }, ERR_MEM},
        {"userdata beyond the allocation cap", [](lvState *L, void *) { PushNewUserData(L, SIZE_MAX - 4); }, ERR_MEM},
        {"native closure with 300 upvalues", [](lvState *L, void *) { PushNativeClosure(L, nullptr, 300); }, ERR_STACK},
        {"negative upvalue count", [](lvState *L, void *) { PushNativeClosure(L, nullptr, -1); }, ERR_STACK},
        {"globals replaced by a number", [](lvState *L, void *) { PushNumber(L, 1); ReplaceValue(L, LV_GLOBALSINDEX); }, ERR_STACK},
    };
    for (const Row &r : rows) {
        gVMRun.errorInProgress = 0;  // misuse raises only before the first error of a run
        EXPECT_EQ(RunProtected(L, r.body, nullptr), r.code) << r.what;
        SetStackTop(L, 0);
    }
    // Unlike the rows above, these calls run outside RunProtected: a negative argument count is
    // answered as a code and not raised.
    EXPECT_EQ(CallFunction(L, -1, 0), ERR_STACK);
    EXPECT_EQ(ProtectedCall(L, -2, 0, 0), ERR_STACK);
    // The refused replacement must have left the globals a table.
    EXPECT_EQ(GetValueType(L, LV_GLOBALSINDEX), LV_TTABLE);
}

// A block mapped over a file (a download's memory file) takes its hash from the file, not
// through its pages: interned, it is the same string as its bytes made any other way, for
// the whole mapped length and for a shorter one.
TEST_F(VMTest, AStringBlockMappedOverAFileIsTheSameStringAsItsBytes)
{
    std::string bytes(3u << 20, 0);
    // With i * 131 alone the bytes would repeat every 256, making all 4096-byte pages alike. The
    // shifted terms make neighbouring pages differ, so a hash that mixed them up would show.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)(i * 131 + (i >> 12) + (i >> 17));
    struct Case {
        size_t mapped, pushed;
    } cases[] = {{bytes.size(), bytes.size()}, {bytes.size(), bytes.size() - 4097}, {100000, 99999}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pushed);
        int file = memfd_create("lv-string-block", MFD_CLOEXEC);
        ASSERT_GE(file, 0);
        // The bytes are written at the offset where the mapping expects a block's contents, not at
        // the start of the file.
        ASSERT_EQ(pwrite(file, bytes.data(), c.mapped, (off_t)StringBlockFileOffset()), (ssize_t)c.mapped);
        char *block = MapStringBlockFile(file, c.mapped);
        close(file);  // the mapping keeps the file's pages
#if defined(LV_SANITIZED)
        EXPECT_EQ(block, nullptr);  // a checked build maps no blocks
#else
        ASSERT_NE(block, nullptr);
        PushSizedString(L, bytes.data(), c.pushed);
        PushStringBlock(L, block, c.pushed);
        // This compares addresses, not contents. A hash from the file that differed from the hash
        // of the same bytes in memory would give two separate strings here.
        EXPECT_EQ(ValueToString(L, -1), ValueToString(L, -2));
        EXPECT_EQ(ValueStringLength(L, -1), c.pushed);
        SetStackTop(L, 0);
#endif
    }
}

// A body built in place becomes a string without a second copy of its bytes: the string's
// bytes are the block's, the machine counts the string and not the block's spare room,
// an equal string already held is shared (the block is given back), a memory limit
// refuses it without losing the block, and the collector frees it as its own.
TEST_F(VMTest, StringBlocksBecomeStringsInPlace)
{
    if (gVMDebug.torture) GTEST_SKIP() << "every collection point collects in this mode";
    SetCollectThreshold(L, 4194304);
    const uint64_t before = L->G->nblocks;
    const size_t len = 600000;
    char *block = NewStringBlock(1000);
    ASSERT_NE(block, nullptr);
    // Resizing may move the block, so the old pointer must be replaced by the answer.
    block = ResizeStringBlock(block, 1 << 20);  // grown as a body with a lying length would be
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < len; i++) block[i] = (char)(i * 7 + i / 251);
    // Summed before the push, because the push hands the block over and its bytes may no longer be
    // read through this pointer.
    const uint64_t sum = std::accumulate(block, block + len, uint64_t(0));
    PushStringBlock(L, block, len);
#if !defined(LV_SANITIZED)
    // The C library shrinks a block in place; the checkers' allocators always move it,
    // so there only the contents can be compared.
    EXPECT_EQ(ValueToString(L, -1), block);
#endif
    EXPECT_EQ(ValueStringLength(L, -1), len);
    EXPECT_EQ(ValueToString(L, -1)[len], 0);
    EXPECT_EQ(std::accumulate(ValueToString(L, -1), ValueToString(L, -1) + len, uint64_t(0)), sum);
    EXPECT_GE(L->G->nblocks, before + len);
    // The block had 1048576 bytes for a string of 600000. Counting its spare room would exceed
    // this bound by far.
    EXPECT_LT(L->G->nblocks, before + len + 4096);

    PushString(L, "hello, twice");
    char *same = NewStringBlock(100);
    std::memcpy(same, "hello, twice", 12);
    PushStringBlock(L, same, 12);
    // The earlier string is the one kept: both slots have the same address, and the block was
    // released by the push, so the test must not free it.
    EXPECT_EQ(ValueToString(L, -1), ValueToString(L, -2));
    char *empty = NewStringBlock(10);
    PushStringBlock(L, empty, 0);
    EXPECT_EQ(ValueStringLength(L, -1), 0u);
    EXPECT_EQ(GetValueType(L, -1), LV_TSTRING);

    // Room for 1000 more bytes, so the string of 5000 is refused with ERR_MEM. Setting the limit
    // back to 0 lifts it for the steps that follow.
    gVMDebug.memoryLimit = L->G->nblocks + 1000;
    gVMRun.errorInProgress = 0;
    EXPECT_EQ(RunProtected(L, [](lvState *L, void *) { PushStringBlock(L, NewStringBlock(5000), 5000); }, nullptr),
              ERR_MEM);
    gVMDebug.memoryLimit = 0;
    FreeStringBlock(nullptr);
    // A block that was not pushed still belongs to whoever made it and is freed directly; null is
    // accepted as well.
    FreeStringBlock(NewStringBlock(10));

    SetStackTop(L, 0);
    // The high threshold keeps collection from starting by itself, so it is run by hand once the
    // stack holds nothing. The count falling back near its start shows that the adopted block was
    // taken off in full.
    RunFullCollection(L);
    EXPECT_LT(L->G->nblocks, before + 4096);
}

// Machines, memory accounting, stacks, call records and protected runs.
#include <cstdio>
#include <thread>

#include "tests/vm/vm_test_util.h"

TEST(VMState, ThousandMachinesLeaveNoBytesBehind)
{
    ResetVMRun();
    uint64_t baseline = GetVMProcessBytes();
    for (int i = 0; i < 1000; i++) {
        lvState *L = NewVMState();
        ASSERT_NE(L, nullptr);
        // Something of every kind, so the close has work to do.
        PushNewTable(L);
        PushString(L, "some text");
        PushNumber(L, i);
        SetTableValue(L, -3);
        PushNewUserData(L, 100);
        lvState *co = PushNewThread(L);
        ASSERT_NE(co, nullptr);
        EXPECT_GT(GetMemoryInUse(L), 0);
        CloseVMState(L);
        ASSERT_EQ(GetVMProcessBytes(), baseline) << "machine " << i;
    }
}

TEST_F(VMTest, BytesInUseFollowAllocationsAndReleases)
{
    RunFullCollection(L);
    uint64_t before = L->G->nblocks;
    PushNewSizedTable(L, 1000, 4);
    EXPECT_GE(L->G->nblocks, before + 1000 * sizeof(lvValue));
    SetStackTop(L, 0);
    RunFullCollection(L);
    EXPECT_EQ(L->G->nblocks, before);
    EXPECT_EQ(L->G->GCthreshold, 2 * before);
}

TEST_F(VMTest, StackGrowsByTheDocumentedSteps)
{
    EXPECT_EQ(L->stacksize, 45);
    EXPECT_EQ(L->stackLast - L->stack, 39);
    GrowStack(L, 10);
    EXPECT_EQ(L->stacksize, 90);
    lvState *L2 = NewVMState();
    GrowStack(L2, 50);
    EXPECT_EQ(L2->stacksize, 100);
    CloseVMState(L2);
}

TEST_F(VMTest, NativeFrameHoldsAtMost2048Values)
{
    EXPECT_EQ(EnsureStackSpace(L, 2048), 1);
    int before = L->stacksize;
    EXPECT_EQ(EnsureStackSpace(L, 2049), 0);
    EXPECT_EQ(L->stacksize, before);
    for (int i = 0; i < 2048; i++) PushNumber(L, i);
    EXPECT_EQ(GetStackTop(L), 2048);
    EXPECT_EQ(Num(-1), 2047);
}

static int PushOneAndRecurse(lvState *L);

static const char *kDeepRecursion = R"(
    closure   r0 rec
    setglobal r0 "rec"
    call      r0 1 1
    return    r0 1
.function rec
    getglobal r0 "rec"
    call      r0 1 1
    return    r0 1
.end
)";

TEST_F(VMTest, CallRecord4097RaisesStackErrorAndMachineRecovers)
{
    EXPECT_EQ(Run(kDeepRecursion), ERR_STACK);
    EXPECT_EQ(L->sizeCi, LV_MAXCALLS);
    EXPECT_EQ(L->ci, L->baseCi);
    EXPECT_EQ(GetStackTop(L), 0);
    // The machine works normally afterwards.
    EXPECT_EQ(Run("loadk r0 7\nreturn r0 2\n"), 0);
    EXPECT_EQ(Num(-1), 7);
}

// Native recursion through CallFunction: depth 200 raises ERR_STACK.
static int gDepthReached;
static int NativeRecurse(lvState *L)
{
    gDepthReached = L->nCcalls;
    PushCopy(L, LvUpvalueIndex(1));
    PushCopy(L, -1);
    PushNativeClosure(L, NativeRecurse, 1);
    ReplaceValue(L, -2);
    CallFunction(L, 0, 0);
    return 0;
}
static int PushOneAndRecurse(lvState *L) { return NativeRecurse(L); }

TEST_F(VMTest, TwoHundredNestedNativeCallsRaiseStackError)
{
    PushNil(L);
    PushNativeClosure(L, PushOneAndRecurse, 1);
    EXPECT_EQ(ProtectedCall(L, 0, 0, 0), ERR_STACK);
    EXPECT_EQ(gDepthReached, LV_MAXCCALLS - 1);
    EXPECT_EQ(L->nCcalls, 0);
    EXPECT_EQ(GetStackTop(L), 0);
}

static void ThrowsFieldInit(lvState *L, void *) { RaiseError(L, ERR_FIELDINIT); }

TEST_F(VMTest, RunProtectedTurnsAThrowIntoItsStatus)
{
    EXPECT_EQ(gVMRun.errorInProgress, 0);
    EXPECT_EQ(RunProtected(L, ThrowsFieldInit, nullptr), ERR_FIELDINIT);
    EXPECT_EQ(gVMRun.errorInProgress, 1);
    EXPECT_EQ(L->errorJump, nullptr);
    EXPECT_EQ(gVMRun.currentState, nullptr);
}

TEST(VMStateDeath, ThrowWithoutTrapRunsPanicAndExitsWithOne)
{
    EXPECT_EXIT(
        {
            lvState *L = NewVMState();
            SetPanicFunction(L, [](lvState *) { std::fputs("panic ran\n", stderr); });
            ThrowError(L, ERR_MEM);
        },
        ::testing::ExitedWithCode(1), "panic ran");
}

TEST(VMStateOwner, TheScriptThreadClaimsTheMachine)
{
    ResetVMRun();
    lvState *L = NewVMState();
    int status = -1;
    std::thread script([&] {
        ClaimVMState(L);
        PushNativeClosure(L, [](lvState *) { return 0; }, 0);
        status = ProtectedCall(L, 0, 0, 0);
    });
    script.join();
    EXPECT_EQ(status, 0);
    ClaimVMState(L);
    CloseVMState(L);
}

#ifndef NDEBUG
TEST(VMStateOwnerDeath, UseFromAThreadThatDoesNotOwnTheMachineAborts)
{
    EXPECT_DEATH(
        {
            lvState *L = NewVMState();
            std::thread other([&] {
                PushNativeClosure(L, [](lvState *) { return 0; }, 0);
                ProtectedCall(L, 0, 0, 0);
            });
            other.join();
        },
        "does not own");
}
#endif

TEST_F(VMTest, AllocationsAtTheCapRaiseOutOfMemory)
{
    struct Big {
        static void Body(lvState *L, void *) { ReallocVMMemory(L, nullptr, 0, 0xFFFFFFFDull); }
    };
    uint64_t before = L->G->nblocks;
    EXPECT_EQ(RunProtected(L, Big::Body, nullptr), ERR_MEM);
    EXPECT_EQ(L->G->nblocks, before);
    // Without a machine the allocator answers NULL instead.
    EXPECT_EQ(ReallocVMMemory(nullptr, nullptr, 0, 0xFFFFFFFDull), nullptr);
}

TEST(VMStateClose, ClosingThroughACoroutineClosesTheWholeMachine)
{
    ResetVMRun();
    uint64_t baseline = GetVMProcessBytes();
    lvState *L = NewVMState();
    lvState *co = PushNewThread(L);
    PushNewTable(co);
    CloseVMState(co);
    EXPECT_EQ(GetVMProcessBytes(), baseline);
}

// Large blocks a machine frees are kept for its next ones: a block of a size just freed
// comes back where it was, a growing block moves into a kept one with its bytes, and what
// is kept stays within its bound however many sizes come and go. The counts of bytes in
// use never include what is kept.
TEST_F(VMTest, FreedLargeBlocksAreReusedWithinTheBound)
{
#if defined(LV_SANITIZED)
    GTEST_SKIP() << "a checked build keeps no freed blocks";
#endif
    const lvSpareBlocks &spare = L->G->spare;
    uint64_t before = L->G->nblocks;
    const size_t mib = (size_t)1 << 20;
    void *a = ReallocVMMemory(L, nullptr, 0, 3 * mib);
    ReallocVMMemory(L, a, 3 * mib, 0);
    EXPECT_EQ(L->G->nblocks, before);
    EXPECT_EQ(spare.count, 1);
    EXPECT_EQ(ReallocVMMemory(L, nullptr, 0, 3 * mib), a) << "the freed block comes back";
    EXPECT_EQ(spare.count, 0);
    // Small blocks and blocks far larger than any kept one are the heap's.
    void *small = ReallocVMMemory(L, nullptr, 0, 1000);
    ReallocVMMemory(L, small, 1000, 0);
    EXPECT_EQ(spare.count, 0);
    // A kept block twice the size asked for is not taken: it would hold idle memory.
    ReallocVMMemory(L, a, 3 * mib, 0);
    void *half = ReallocVMMemory(L, nullptr, 0, mib);
    EXPECT_NE(half, a);
    // Growing moves the bytes into the kept block and keeps the old one.
    std::memset(half, 0x5A, mib);
    void *grown = ReallocVMMemory(L, half, mib, 3 * mib);
    EXPECT_EQ(grown, a);
    for (size_t i = 0; i < mib; i += 4093) ASSERT_EQ(static_cast<uint8_t *>(grown)[i], 0x5A) << i;
    EXPECT_EQ(spare.count, 1);
    ReallocVMMemory(L, grown, 3 * mib, 0);
    // A churn of sizes from 64 KB to 40 MB: never more than the bound kept.
    for (int round = 0; round < 3; round++)
        for (size_t size = LV_SPARE_MIN; size <= 40 * mib; size = size * 3 / 2) {
            void *b = ReallocVMMemory(L, nullptr, 0, size);
            ASSERT_NE(b, nullptr);
            ReallocVMMemory(L, b, size, 0);
            ASSERT_LE(spare.bytes, LV_SPARE_LIMIT);
            ASSERT_LE(spare.count, LV_SPARE_BLOCKS);
        }
    // One block beyond the bound is never kept.
    void *huge = ReallocVMMemory(L, nullptr, 0, LV_SPARE_LIMIT + mib);
    int count = spare.count;
    ReallocVMMemory(L, huge, LV_SPARE_LIMIT + mib, 0);
    EXPECT_EQ(spare.count, count);
    EXPECT_EQ(L->G->nblocks, before);
}

// A script that asks for a collection after making a table keeps the freed blocks for its
// next one; asking again with nothing large made since gives them back (the script let go).
TEST_F(VMTest, KeptBlocksGoBackWhenAskedTwiceWithNothingMadeBetween)
{
#if defined(LV_SANITIZED)
    GTEST_SKIP() << "a checked build keeps no freed blocks";
#endif
    const lvSpareBlocks &spare = L->G->spare;
    const size_t size = (size_t)3 << 20;
    for (int turn = 0; turn < 3; turn++) {
        void *block = ReallocVMMemory(L, nullptr, 0, size);
        ASSERT_NE(block, nullptr);
        std::memset(block, turn, size);
        ReallocVMMemory(L, block, size, 0);
        SetCollectThreshold(L, 0);
        ASSERT_EQ(spare.count, 1) << turn;
    }
    SetCollectThreshold(L, 0);
    EXPECT_EQ(spare.count, 0);
    EXPECT_EQ(spare.bytes, 0u);
}

// The smaller string table a collection makes after many strings went is the collector's
// block, not one the script made: a script that dropped a table of short strings and asks
// twice gets the kept blocks back (each collection halved the table, which counted as a
// large block made, and the kept blocks never went).
TEST_F(VMTest, KeptBlocksGoBackAfterATableOfShortStringsIsDropped)
{
#if defined(LV_SANITIZED)
    GTEST_SKIP() << "a checked build keeps no freed blocks";
#endif
    // Each string made would be a collection of all those before.
    if (gVMDebug.torture) GTEST_SKIP() << "every collection point collects in this mode";
    const lvSpareBlocks &spare = L->G->spare;
    PushNewTable(L);
    char text[40];
    for (int i = 1; i <= 300000; i++) {
        std::snprintf(text, sizeof text, "short string no. %d", i);
        PushString(L, text);
        SetTableItemRaw(L, -2, i);
    }
    ASSERT_GE(L->G->strt.size, 1 << 18);  // a table of buckets that is a mapped block, and its halves
    SetStackTop(L, 0);
    SetCollectThreshold(L, 0);
    ASSERT_GT(spare.count, 0);  // the strings' table and the old bucket table, kept
    SetCollectThreshold(L, 0);
    EXPECT_EQ(spare.count, 0);
    EXPECT_EQ(spare.bytes, 0u);
}

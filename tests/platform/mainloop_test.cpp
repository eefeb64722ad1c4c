// The main loop: the script thread's result, wake-ups after each pass, main-thread
// requests, thread messages, the end slot and the adapter form with its message thread.
#include "platform/lvplatform.h"
#include "base/lverrors.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

class PlatformMainLoop : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(InitPlatform(), 0);
        ASSERT_EQ(InitLoopSignals(), 0);
    }
    void TearDown() override
    {
        SetMainLoopHooks(nullptr);
        FreeLoopSignals();
    }
};

std::atomic<int> servedOnPumpingThread{0};

int32_t AddRequest(const uintptr_t argument[4])
{
    servedOnPumpingThread = IsPumpingThread();
    return (int32_t)(argument[0] + argument[1] + argument[2] + argument[3]);
}

}  // namespace

TEST_F(PlatformMainLoop, ScriptResultEndsTheLoopAndRequestsRunOnThePumpingThread)
{
    SetMainThreadRequestHandler(5, AddRequest);
    struct Seen {
        int32_t sum;          // what the request returned
        int pumping;          // whether it ran on the pumping thread
        int scriptIsPumping;  // whether the script thread counts as pumping
        int unknown;          // result of an unknown request code
    } seen = {};
    int result = RunMainLoop(
        [](void *state) {
            Seen *s = (Seen *)state;
            s->scriptIsPumping = IsPumpingThread();
            s->sum = CallOnMainThread(5, 1, 2, 3, 4);
            s->pumping = servedOnPumpingThread;
            s->unknown = CallOnMainThread(17, 0, 0, 0, 0);
            return 1234;
        },
        &seen);
    EXPECT_EQ(result, 1234);
    EXPECT_EQ(seen.sum, 10);
    EXPECT_EQ(seen.pumping, 1);
    EXPECT_EQ(seen.scriptIsPumping, 0);
    EXPECT_EQ(seen.unknown, ERR_WRONGUSAGE);
    // Without a running loop the operation runs on the caller.
    servedOnPumpingThread = -1;
    EXPECT_EQ(CallOnMainThread(5, 5, 5, 0, 0), 10);
    EXPECT_EQ(servedOnPumpingThread.load(), 0);
    SetMainThreadRequestHandler(5, nullptr);
}

TEST_F(PlatformMainLoop, AWakeRunsAPassThatPumpsFoldsAndWakesTheScript)
{
    static std::atomic<int> folds{0}, pumps{0};
    lvMainLoopHooks hooks = {};
    hooks.FoldWindowChanges = [] { folds++; };
    hooks.PumpWindows = [] { pumps++; };
    SetMainLoopHooks(&hooks);
    int result = RunMainLoop(
        [](void *) {
            // Drain the wake of the loop's start, then ask for a pass and wait for its wake.
            WaitScriptWake(nullptr, 50);
            int before = folds;
            WakeMainLoop();
            WaitScriptWake(nullptr, -1);
            return folds > before ? 0 : 1;
        },
        nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_GT(pumps.load(), 0);
}

// The end of the script makes no pass: nothing is pumped or folded for a script that is
// gone. An end asked for while the script waits for events still wakes it, so that the
// loop's stop does not wait on a script asleep.
TEST_F(PlatformMainLoop, TheEndMakesNoPassButWakesAWaitingScript)
{
    static std::atomic<int> folds{0}, pumps{0};
    folds = 0;
    pumps = 0;
    lvMainLoopHooks hooks = {};
    hooks.FoldWindowChanges = [] { folds++; };
    hooks.PumpWindows = [] { pumps++; };
    SetMainLoopHooks(&hooks);
    EXPECT_EQ(RunMainLoop([](void *) { return 3; }, nullptr), 3);
    EXPECT_EQ(pumps.load(), 0);
    EXPECT_EQ(folds.load(), 0);
    int result = RunMainLoop(
        [](void *) {
            SignalMainLoopEnd();
            WaitScriptWake(nullptr, -1);
            return 7;
        },
        nullptr);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(pumps.load(), 0);
}

TEST_F(PlatformMainLoop, ThreadMessagesReachTheirHandlerOnThePumpingThread)
{
    static std::atomic<uint64_t> got{0};
    static std::atomic<int> onPump{0};
    SetThreadMessageHandler(2000, [](const lvThreadMessage *m) {
        got = m->word + m->data;
        onPump = IsPumpingThread();
    });
    int result = RunMainLoop(
        [](void *) {
            if (PostThreadMessage(2000, 40, 2) != 0) return 1;
            for (int i = 0; i < 200 && got == 0; i++) WaitScriptWake(nullptr, 10);
            return 0;
        },
        nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(got.load(), 42u);
    EXPECT_EQ(onPump.load(), 1);
    SetThreadMessageHandler(2000, nullptr);
}

TEST_F(PlatformMainLoop, AdapterRunServesRequestsOnTheMessageThreadUntilTheEnd)
{
    SetMainThreadRequestHandler(6, AddRequest);
    servedOnPumpingThread = 0;
    int result = RunMainLoopWithAdapter(
        [](void *) {
            if (IsPumpingThread()) return -1;
            return (int)CallOnMainThread(6, 20, 1, 0, 0);
        },
        nullptr);
    EXPECT_EQ(result, 21);
    EXPECT_EQ(servedOnPumpingThread.load(), 1);
    SetMainThreadRequestHandler(6, nullptr);
}

// The tick runs on the thread that waits for events, again and again while nothing else
// wakes it, in both loop forms; a tick's time alone runs no pass (no fold, no script
// wake), and a tick set while the loop waits is taken up at once.
TEST_F(PlatformMainLoop, TheTickRunsOnTheWaitingThreadWithoutPasses)
{
    static std::atomic<int> ticks{0}, offPump{0}, folds{0};
    lvMainLoopHooks hooks = {};
    hooks.FoldWindowChanges = [] { folds++; };
    SetMainLoopHooks(&hooks);
    auto tick = [] {
        if (!IsPumpingThread()) offPump++;
        ticks++;
    };
    // Each body sets the tick from the script thread while the loop waits, waits for five
    // ticks (bounded far beyond their 2 ms period), and answers how many folds came.
    auto body = [](void *t) {
        WaitScriptWake(nullptr, 50);  // the wake of the loop's start
        int before = folds;
        SetMainLoopTick((void (*)(void))t, 2);
        for (int i = 0; i < 3000 && ticks < 5; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return folds - before;
    };
    void (*fn)(void) = tick;
    for (int adapter : {0, 1}) {
        SCOPED_TRACE(adapter ? "adapter form" : "main loop");
        ticks = 0, offPump = 0;
        int foldsDuring = adapter ? RunMainLoopWithAdapter(body, (void *)fn) : RunMainLoop(body, (void *)fn);
        SetMainLoopTick(nullptr, 0);
        EXPECT_GE(ticks.load(), 5);
        EXPECT_EQ(offPump.load(), 0);
        // The wake that took the tick up runs one pass; the ticks themselves none.
        if (!adapter) {
            EXPECT_LE(foldsDuring, 1);
        }
    }
    int after = ticks;
    EXPECT_EQ(WaitAndDispatch(0, 20), 0);
    EXPECT_EQ(ticks.load(), after) << "a wait outside a loop ran the tick";
}

TEST_F(PlatformMainLoop, WaitAndDispatchReportsTheEndSlotAndTimesOutQuietly)
{
    EXPECT_EQ(WaitAndDispatch(0, 0), 0);
    // Two raised slots in one wait are both served, the end among them.
    WakeMainLoop();
    SignalMainLoopEnd();
    EXPECT_EQ(WaitAndDispatch(0, 0), 1);
    EXPECT_EQ(WaitAndDispatch(0, 0), 1);  // the end stays seen
    // A new run starts with the end slots clear.
    EXPECT_EQ(RunMainLoop([](void *) { return 7; }, nullptr), 7);
    EXPECT_EQ(WaitAndDispatch(0, 0), 0);
}

TEST_F(PlatformMainLoop, AudioSlotsAreDispatchedWhenReadable)
{
    static lvSignal *audio = NewSignal();
    static std::atomic<int> dispatched{0};
    lvMainLoopHooks hooks = {};
    hooks.FillAudioSlots = [](int *fds, void **data, int max) {
        fds[0] = GetSignalDescriptor(audio);
        data[0] = (void *)audio;
        return 1;
    };
    hooks.DispatchAudioSlot = [](int fd, void *data) {
        if (data == audio && fd == GetSignalDescriptor(audio)) dispatched++;
        WaitSignalTimeout(audio, 0);
    };
    SetMainLoopHooks(&hooks);
    EXPECT_EQ(WaitAndDispatch(0, 0), 0);
    EXPECT_EQ(dispatched.load(), 0);
    RaiseSignal(audio);
    EXPECT_EQ(WaitAndDispatch(0, 100), 0);
    EXPECT_EQ(dispatched.load(), 1);
}

namespace {

void EndHeldRun(void) { _exit(42); }

}  // namespace

// A library call that may never return (SDL's start, then the window's making) is watched
// each time, not only the first: the watch sleeps between calls, and a stop's ending left
// while the second call holds the thread is taken by it; none is watched in between.
TEST_F(PlatformMainLoop, EveryHeldCallIsWatchedAndTheWatchTakesAnEndingLeftDuringTheSecond)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int first = BeginHeldCall("The test server");
            bool watchedInside = HeldCallWatched();
            EndHeldCall(first);
            bool watchedBetween = HeldCallWatched();
            // Time for the watch to go to its sleep between calls (it looks every 50 ms while
            // watching); on a machine too busy for that the test only asks less.
            usleep(200000);
            int second = BeginHeldCall("The test server");
            if (!first || !second || !watchedInside || watchedBetween || !HeldCallWatched()) _exit(1);
            EndRunOnPumpingThreadAfter(EndHeldRun, 0);
            // Held: only the watch can end it (a broken watch ends in a minute with 2).
            for (int i = 0; i < 600; i++) usleep(100000);
            _exit(2);
        },
        testing::ExitedWithCode(42), "");
}

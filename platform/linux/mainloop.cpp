// mainloop.cpp - the main loop: its wait slots, thread messages, the script thread
// with its wake signal, and main-thread requests.
//
// The thread that owns the windows (the pumping thread) waits in one poll() over the
// descriptors of its wait slots (wake, request, the other thread's end, the run's end,
// audio notifications) and of its thread-message signal. Thread
// messages stand in for the system's per-thread message queue: timers post their
// firings here, so that only the pumping thread marks them. The script thread runs
// the applet and sees window changes only when it waits for events; every pass of
// the main loop raises its wake signal.
// Window operations asked for by the script thread run on the pumping thread through
// one request block with a request and a reply signal.
// A run that cannot end by its ordinary shut-down (the display server lost, a stop
// signal to a blocked script) ends on the pumping thread too: see "The run's ending".
// Depends on: threads.cpp (signals, threads), events.cpp (the main wake), timers.cpp.
// Limits: LV_MAX_WAIT_SLOTS descriptors per wait; request codes 1..31; 32 message codes
// with handlers.
#include "platform/lvplatform.h"
#include "platform/lvplatform_clipboard.h"
#include "platform/lvplatform_tray.h"
#include "platform/lvplatform_progress.h"
#include "base/lverrors.h"
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <deque>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

// ---- State ------------------------------------------------------------------

#define LV_MAX_REQUEST_CODES 32
#define LV_MAX_MESSAGE_HANDLERS 32

// A handler of one thread-message code.
struct lvMessageHandlerEntry {
    uint32_t code;                                   // the message code; 0 free entry
    void (*handler)(const lvThreadMessage *message);  // what runs it on the pumping thread
};

// Everything the main loop keeps.
struct lvMainLoopState {
    pthread_mutex_t lock;                     // guards messages, handlers and hooks
    std::deque<lvThreadMessage> *messages;    // queued thread messages, oldest first
    lvSignal *messageSignal;                  // raised when a message was queued
    lvSignal *requestSignal;                  // slot 1
    lvSignal *replySignal;                    // raised when a request was served
    lvSignal *otherThreadSignal;              // slot 2: raised when the other thread ends
    lvSignal *endSignal;                      // slot 3
    lvSignal *scriptWakeSignal;               // wakes the script thread
    pthread_mutex_t requestLock;              // one request in flight at a time
    lvMainThreadRequest request;              // the request block
    lvRequestHandler requestHandlers[LV_MAX_REQUEST_CODES];          // operations by code
    lvMessageHandlerEntry messageHandlers[LV_MAX_MESSAGE_HANDLERS];  // handlers by code
    lvMainLoopHooks hooks;                    // what higher layers add to the loop
    lvEventLoopHooks eventHooks;              // the dispatcher's wait and poll
    std::atomic<int> loopRunning;             // 1 while RunMainLoop(WithAdapter) serves
    int scriptResult;                         // what the script body returned
};

static lvMainLoopState loopState = {PTHREAD_MUTEX_INITIALIZER, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr,
                                    PTHREAD_MUTEX_INITIALIZER, {}, {}, {}, {}, {}, {0}, 0};

// The pumping thread marks itself.
static thread_local int isPumpingThread = 0;

// ---- The run's ending ---------------------------------------------------------------
// A run that cannot go back to its ordinary shut-down (the display server's connection
// broke, or a stop signal found the script blocked) ends through one ending function,
// which ends the process. It runs once, on the pumping thread: noticed there, it runs at
// once; another thread hands it over (handedEnding) and the pumping thread takes it
// after its wait. A stop signal's handler only leaves it with a
// time (delayedEnding): the pumping thread takes it once that time has come, unless the
// script ended first and the loop with it. Left to wait for the run to be stuck
// (delayedEndingWindow), it is due a window later each time the run moved over the last
// one. Whoever takes it first claims it (endingTaken); any later thread stops for good
// where it is.

// An ending handed over by another thread, to be run at once.
static std::atomic<void (*)(void)> handedEnding{nullptr};
// An ending left by a signal handler, and when it is due (steady milliseconds).
static std::atomic<void (*)(void)> delayedEnding{nullptr};
static std::atomic<int64_t> delayedEndingDue{0};
// The window over which the run must have moved for the ending to wait one more (0: it
// runs when due, whatever the run does).
static std::atomic<int> delayedEndingWindow{0};
// Set by the thread that runs the ending.
static std::atomic<int> endingTaken{0};

static_assert(std::atomic<int64_t>::is_always_lock_free, "a signal handler stores the due time");

// Steady-clock milliseconds (clock_gettime: safe in a signal handler).
static int64_t SteadyMilliseconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

[[noreturn]] static void TakeEnding(void (*ending)(void))
{
    if (endingTaken.exchange(1, std::memory_order_acq_rel))
        for (;;) pause();
    ending();
    _exit(1);
}

// Takes the ending a signal left once its time came (see EndRunOnPumpingThreadAfter and
// EndRunOnPumpingThreadWhenStuck); returns when none is due.
static void TakeDelayedEndingIfDue(void)
{
    void (*ending)(void) = delayedEnding.load(std::memory_order_acquire);
    if (!ending) return;
    int64_t due = delayedEndingDue.load(std::memory_order_acquire), now = SteadyMilliseconds();
    int window = delayedEndingWindow.load(std::memory_order_acquire);
    if (now < due) return;
    // A run that moved (a save writing, a decode computing) is let go on; a new time set
    // meanwhile (a second signal's) stands.
    if (window > 0 && RunMovedSinceMark(window))
        delayedEndingDue.compare_exchange_strong(due, now + window, std::memory_order_acq_rel);
    else
        TakeEnding(ending);
}

// ---- Hook defaults --------------------------------------------------------------

static void NoDisplayLock(void) {}
static void NoWindowPump(void) {}
static void NoFold(void) {}
static int NoAudioSlots(int *descriptors, void **data, int max) { return 0; }
static void NoAudioDispatch(int descriptor, void *data) {}
static int NoWindowDescriptor(void) { return -1; }

static int DefaultWaitEvents(void *state)
{
    return WaitScriptWake(state, -1);
}

static int DefaultPollEvents(void *state, int *errorCode)
{
    *errorCode = 0;
    return 0;
}

static const lvMainLoopHooks defaultLoopHooks = {NoDisplayLock, NoDisplayLock, NoWindowPump,
                                                 NoFold, NoAudioSlots, NoAudioDispatch,
                                                 NoWindowDescriptor, TrayBusDescriptor, DispatchTrayBus};
static const lvEventLoopHooks defaultEventHooks = {DefaultWaitEvents, DefaultPollEvents};

// The hooks are set before the loop's threads run and only read while they do.
static const lvMainLoopHooks &LoopHooks(void)
{
    return loopState.hooks.LockDisplays ? loopState.hooks : defaultLoopHooks;
}

void SetMainLoopHooks(const lvMainLoopHooks *hooks)
{
    lvMainLoopHooks h = hooks ? *hooks : defaultLoopHooks;
    if (!h.LockDisplays) h.LockDisplays = NoDisplayLock;
    if (!h.UnlockDisplays) h.UnlockDisplays = NoDisplayLock;
    if (!h.PumpWindows) h.PumpWindows = NoWindowPump;
    if (!h.FoldWindowChanges) h.FoldWindowChanges = NoFold;
    if (!h.FillAudioSlots) h.FillAudioSlots = NoAudioSlots;
    if (!h.DispatchAudioSlot) h.DispatchAudioSlot = NoAudioDispatch;
    if (!h.WindowDescriptor) h.WindowDescriptor = NoWindowDescriptor;
    if (!h.BusDescriptor) h.BusDescriptor = TrayBusDescriptor;
    if (!h.DispatchBus) h.DispatchBus = DispatchTrayBus;
    loopState.hooks = h;
}

lvMainLoopHooks GetMainLoopHooks(void)
{
    return LoopHooks();
}

void SetEventLoopHooks(const lvEventLoopHooks *hooks)
{
    lvEventLoopHooks h = hooks ? *hooks : defaultEventHooks;
    if (!h.WaitEvents) h.WaitEvents = DefaultWaitEvents;
    if (!h.PollEvents) h.PollEvents = DefaultPollEvents;
    pthread_mutex_lock(&loopState.lock);
    loopState.eventHooks = h;
    pthread_mutex_unlock(&loopState.lock);
}

lvEventLoopHooks GetEventLoopHooks(void)
{
    pthread_mutex_lock(&loopState.lock);
    lvEventLoopHooks h = loopState.eventHooks;
    pthread_mutex_unlock(&loopState.lock);
    if (!h.WaitEvents) h = defaultEventHooks;
    return h;
}

// ---- Loop signals ------------------------------------------------------------------

int InitLoopSignals(void)
{
    pthread_mutex_lock(&loopState.lock);
    int result = 0;
    if (!loopState.messages) {
        lvSignal **made[] = {&loopState.messageSignal,     &loopState.requestSignal,
                             &loopState.replySignal,       &loopState.otherThreadSignal,
                             &loopState.endSignal,         &loopState.scriptWakeSignal};
        for (lvSignal **slot : made) {
            *slot = NewSignal();
            if (!*slot) result = ERR_CREATEEVENT;
        }
        if (result == 0) {
            loopState.messages = new (std::nothrow) std::deque<lvThreadMessage>();
            if (!loopState.messages) result = ERR_CREATEEVENT;
        }
        if (result != 0) {
            for (lvSignal **slot : made) {
                CloseSignal(*slot);
                *slot = nullptr;
            }
        }
    }
    pthread_mutex_unlock(&loopState.lock);
    return result;
}

void FreeLoopSignals(void)
{
    pthread_mutex_lock(&loopState.lock);
    lvSignal **made[] = {&loopState.messageSignal,     &loopState.requestSignal,
                         &loopState.replySignal,       &loopState.otherThreadSignal,
                         &loopState.endSignal,         &loopState.scriptWakeSignal};
    for (lvSignal **slot : made) {
        CloseSignal(*slot);
        *slot = nullptr;
    }
    delete loopState.messages;
    loopState.messages = nullptr;
    pthread_mutex_unlock(&loopState.lock);
}

void SignalMainLoopEnd(void)
{
    RaiseSignal(loopState.endSignal);
}

// ---- Thread messages ---------------------------------------------------------------

int PostThreadMessage(uint32_t code, uint64_t word, uintptr_t data)
{
    int result = 0;
    pthread_mutex_lock(&loopState.lock);
    if (!loopState.messages) {
        result = ERR_MEM;
    } else {
        try {
            loopState.messages->push_back(lvThreadMessage{code, word, data});
        } catch (...) {
            result = ERR_MEM;
        }
    }
    // Raised under the lock, so FreeLoopSignals can never close it in between.
    if (result == 0) RaiseSignal(loopState.messageSignal);
    pthread_mutex_unlock(&loopState.lock);
    return result;
}

void SetThreadMessageHandler(uint32_t code, void (*handler)(const lvThreadMessage *message))
{
    pthread_mutex_lock(&loopState.lock);
    lvMessageHandlerEntry *unused = nullptr;
    lvMessageHandlerEntry *entry = nullptr;
    for (lvMessageHandlerEntry &e : loopState.messageHandlers) {
        if (e.code == code) entry = &e;
        else if (!unused && e.code == 0) unused = &e;
    }
    if (entry) *entry = handler ? lvMessageHandlerEntry{code, handler} : lvMessageHandlerEntry{0, nullptr};
    else if (unused && handler) *unused = lvMessageHandlerEntry{code, handler};
    pthread_mutex_unlock(&loopState.lock);
}

static void (*FindMessageHandler(uint32_t code))(const lvThreadMessage *)
{
    for (const lvMessageHandlerEntry &entry : loopState.messageHandlers)
        if (entry.code == code && entry.handler) return entry.handler;
    return nullptr;
}

void PumpMessages(int full)
{
    // Clear the signal before draining: a message posted after the drain raises it again.
    WaitSignalTimeout(loopState.messageSignal, 0);
    std::deque<lvThreadMessage> taken;
    pthread_mutex_lock(&loopState.lock);
    if (loopState.messages) taken.swap(*loopState.messages);
    pthread_mutex_unlock(&loopState.lock);
    for (const lvThreadMessage &message : taken) {
        if (message.code == LV_MSG_TIMERFIRED) {
            MarkTimerFired(message.word);
            if (!full) WakeMainLoop();
            continue;
        }
        if (!full) continue;
        pthread_mutex_lock(&loopState.lock);
        void (*handler)(const lvThreadMessage *) = FindMessageHandler(message.code);
        pthread_mutex_unlock(&loopState.lock);
        if (handler) handler(&message);
    }
    if (full) LoopHooks().PumpWindows();
}

// ---- Requests ------------------------------------------------------------------------

void SetMainThreadRequestHandler(int32_t code, lvRequestHandler handler)
{
    if (code <= 0 || code >= LV_MAX_REQUEST_CODES) return;
    pthread_mutex_lock(&loopState.lock);
    loopState.requestHandlers[code] = handler;
    pthread_mutex_unlock(&loopState.lock);
}

static lvRequestHandler FindRequestHandler(int32_t code)
{
    if (code <= 0 || code >= LV_MAX_REQUEST_CODES) return nullptr;
    pthread_mutex_lock(&loopState.lock);
    lvRequestHandler handler = loopState.requestHandlers[code];
    pthread_mutex_unlock(&loopState.lock);
    return handler;
}

int32_t CallOnMainThread(int32_t code, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4)
{
    lvRequestHandler handler = FindRequestHandler(code);
    if (!handler) return ERR_WRONGUSAGE;
    const uintptr_t arguments[4] = {a1, a2, a3, a4};
    // The pumping thread must never wait for itself; without a loop nobody would serve.
    if (isPumpingThread || !loopState.loopRunning.load(std::memory_order_acquire))
        return handler(arguments);
    pthread_mutex_lock(&loopState.requestLock);
    lvMainThreadRequest &request = loopState.request;
    request.code = code;
    request.result = 0;
    for (int i = 0; i < 4; i++) request.argument[i] = arguments[i];
    RaiseSignal(loopState.requestSignal);
    WaitSignal(loopState.replySignal);
    int32_t result = request.result;
    request.code = 0;
    pthread_mutex_unlock(&loopState.requestLock);
    return result;
}

// Pumping thread: serves the request in the block and answers.
static void ServeRequest(void)
{
    lvMainThreadRequest &request = loopState.request;
    lvRequestHandler handler = FindRequestHandler(request.code);
    request.result = handler ? handler(request.argument) : ERR_WRONGUSAGE;
    RaiseSignal(loopState.replySignal);
}

int ServeMainThreadRequest(int timeoutMs)
{
    if (!loopState.requestSignal) return 0;
    if (!WaitSignalTimeout(loopState.requestSignal, timeoutMs)) return 0;
    ServeRequest();
    return 1;
}

void LockMutexServingRequests(lvMutex *mutex)
{
    while (!TryLockMutex(mutex)) ServeMainThreadRequest(2);
}

// ---- The wait --------------------------------------------------------------------------

// What one readable slot does; 1 for the end slots.
static int DispatchSignal(int slot, int descriptor, void *data)
{
    switch (slot) {
    case LV_SLOT_WAKE:
        WaitSignalTimeout(GetMainWakeSignal(), 0);
        return 0;
    case LV_SLOT_REQUEST:
        // A request wakes the slot only once: serve it if the block still holds one.
        if (WaitSignalTimeout(loopState.requestSignal, 0)) ServeRequest();
        return 0;
    case LV_SLOT_OTHERTHREAD:
    case LV_SLOT_END:
        return 1;  // stay raised: every later wait sees the end as well
    default:
        LoopHooks().DispatchAudioSlot(descriptor, data);
        return 0;
    }
}

// ---- The loop's tick ---------------------------------------------------------------------
// A function the waiting thread of a loop runs every periodMs while the loop serves (the
// script's line poll), so that no thread of its own sleeps and wakes for it. Set from any
// thread; a loop that is waiting is woken to take the new period up.

struct lvLoopTick {
    std::atomic<void (*)(void)> tick{nullptr};
    std::atomic<int> periodMs{0};
};
static lvLoopTick loopTick;

void SetMainLoopTick(void (*tick)(void), int periodMs)
{
    loopTick.periodMs.store(periodMs < 1 ? 1 : periodMs, std::memory_order_relaxed);
    loopTick.tick.store(tick, std::memory_order_release);
    if (loopState.loopRunning.load(std::memory_order_acquire)) WakeMainLoop();
}

int MainLoopRunning(void)
{
    return loopState.loopRunning.load(std::memory_order_acquire);
}

// Runs the tick when it is due (*due: steady-clock milliseconds, 0 before the first) and
// answers how long the next wait may last: -1 without a tick.
static int TickedWait(int64_t *due)
{
    void (*tick)(void) = loopTick.tick.load(std::memory_order_acquire);
    if (!tick) return -1;
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch()).count();
    int64_t period = loopTick.periodMs.load(std::memory_order_relaxed);
    if (*due == 0 || *due > now + period) *due = now + period;
    if (now >= *due) {
        tick();
        *due = now + period;  // a late tick is not made up for by a burst
    }
    return (int)(*due - now);
}

// One wait and its dispatch (see WaitAndDispatch); *readyOut: whether any descriptor was
// ready, so that a loop woken only by its tick's time can skip its pass. pump: 1 pumps
// the thread messages after every wait, 2 only after one that found something ready.
static int WaitAndDispatchReady(int pump, int timeoutMs, int *readyOut)
{
    struct pollfd fds[LV_MAX_WAIT_SLOTS];
    void *data[LV_MAX_WAIT_SLOTS] = {};
    lvSignal *fixed[LV_SLOT_AUDIO] = {GetMainWakeSignal(), loopState.requestSignal,
                                      loopState.otherThreadSignal, loopState.endSignal};
    int count = 0;
    for (lvSignal *signal : fixed) fds[count++] = {GetSignalDescriptor(signal), POLLIN, 0};
    int audio[LV_MAX_WAIT_SLOTS];
    int extra = LoopHooks().FillAudioSlots(audio, data + LV_SLOT_AUDIO,
                                           LV_MAX_WAIT_SLOTS - LV_SLOT_AUDIO - 1);
    if (extra < 0) extra = 0;
    for (int i = 0; i < extra; i++) fds[count++] = {audio[i], POLLIN, 0};
    int messageSlot = count;
    fds[count++] = {GetSignalDescriptor(loopState.messageSignal), POLLIN, 0};
    // The window system's input only wakes the loop: the pass pumps it.
    int windowFd = LoopHooks().WindowDescriptor();
    if (windowFd >= 0) fds[count++] = {windowFd, POLLIN, 0};
    int busSlot = -1;
    int busFd = LoopHooks().BusDescriptor();
    if (busFd >= 0) {
        busSlot = count;
        fds[count++] = {busFd, POLLIN, 0};
    }
    // A delayed ending is due no later than the wait's end.
    if (isPumpingThread && delayedEnding.load(std::memory_order_acquire)) {
        int64_t left = delayedEndingDue.load(std::memory_order_acquire) - SteadyMilliseconds();
        if (left < 0) left = 0;
        if (timeoutMs < 0 || left < timeoutMs) timeoutMs = (int)left;
    }
    int ready;
    do {
        ready = poll(fds, (nfds_t)count, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (isPumpingThread)
        if (void (*ending)(void) = handedEnding.load(std::memory_order_acquire)) TakeEnding(ending);
    *readyOut = ready > 0;
    int result = 0;
    if (ready > 0) {
        for (int slot = 0; slot < messageSlot; slot++) {
            if (fds[slot].fd < 0 || !(fds[slot].revents & (POLLIN | POLLERR | POLLHUP))) continue;
            if (DispatchSignal(slot, fds[slot].fd, data[slot])) result = 1;
        }
        if (busSlot >= 0 && (fds[busSlot].revents & (POLLIN | POLLERR | POLLHUP))) LoopHooks().DispatchBus();
    }
    if (pump == 1 || (pump == 2 && ready > 0)) PumpMessages(0);
    // A delayed ending whose time came: unless the loop is ending anyway (the script ended
    // in time, and its ordinary shut-down follows).
    if (isPumpingThread && !result) TakeDelayedEndingIfDue();
    return result;
}

int WaitAndDispatch(int pump, int timeoutMs)
{
    int ready = 0;
    return WaitAndDispatchReady(pump ? 1 : 0, timeoutMs, &ready);
}

// ---- The script thread and the loop ------------------------------------------------------

// What the other thread of a loop runs.
struct lvLoopThreadStart {
    lvScriptBody body;  // the applet's main chunk (script thread); nullptr for the message thread
    void *state;        // the script's state
};

static void ScriptThreadMain(lvThread *thread)
{
    EnterThread(thread);
    SignalThreadStarted(thread);
    lvLoopThreadStart *start = (lvLoopThreadStart *)thread->userData;
    loopState.scriptResult = start->body(start->state);
    RaiseSignal(loopState.otherThreadSignal);
    EndThread(thread, 0, 0);
}

static void MessageThreadMain(lvThread *thread)
{
    EnterThread(thread);
    isPumpingThread = 1;
    SignalThreadStarted(thread);
    int64_t tickDue = 0;
    int ready = 0;
    while (!WaitAndDispatchReady(2, TickedWait(&tickDue), &ready)) {
    }
    // The clipboard started SDL's video on this thread (a display adapter draws the
    // windows): it ends it here, or what SDL keeps for this thread outlives it.
    ReleaseClipboardVideo();
    isPumpingThread = 0;
    RaiseSignal(loopState.otherThreadSignal);
    EndThread(thread, 0, 0);
}

// A new run starts with its end slots clear.
static void ResetEndSlots(void)
{
    WaitSignalTimeout(loopState.otherThreadSignal, 0);
    WaitSignalTimeout(loopState.endSignal, 0);
}

// A delayed ending still left when the loop ends is dropped: the script ended, and the
// ordinary shut-down ends the run.
static void DropDelayedEnding(void)
{
    delayedEnding.store(nullptr, std::memory_order_release);
}

int RunMainLoop(lvScriptBody body, void *state)
{
    if (!body) return ERR_WRONGUSAGE;
    ResetEndSlots();
    isPumpingThread = 1;
    loopState.loopRunning.store(1, std::memory_order_release);
    lvLoopThreadStart start = {body, state};
    // The script's own stack from the start: the body's RunScriptThread then runs it on
    // this thread rather than starting another. Its start cannot fail, so the loop does
    // not sleep until it has run: it goes on to its wait while the script starts, and a
    // loaded machine's wait for a processor falls on one thread, not on both in turn.
    lvThread *script = StartThreadUnwaited("script", ScriptThreadMain, &start, LV_SCRIPT_STACK_SIZE);
    if (!script) {
        loopState.loopRunning.store(0, std::memory_order_release);
        isPumpingThread = 0;
        return ERR_THREAD;
    }
    const lvMainLoopHooks &hooks = LoopHooks();
    int done = 0;
    int64_t tickDue = 0;
    for (;;) {
        int ready = 0;
        done = WaitAndDispatchReady(0, TickedWait(&tickDue), &ready);
        // Once the script has ended (or the run was ended) no pass is made for it: its
        // windows' events would only be read for nobody, and on an X server the focus a
        // new window takes at that moment costs round trips to the server and the load of
        // the pointer's theme while the run is ending. A script still waiting for events
        // is woken as every pass wakes it, to see the stop that follows.
        if (done) {
            WakeScriptThread();
            break;
        }
        if (!ready) continue;  // only the tick's time came
        hooks.LockDisplays();
        PumpMessages(1);
        hooks.FoldWindowChanges();
        hooks.UnlockDisplays();
        WakeScriptThread();
    }
    StopThread(script);
    loopState.loopRunning.store(0, std::memory_order_release);
    isPumpingThread = 0;
    DropDelayedEnding();
    ResetEndSlots();
    return loopState.scriptResult;
}

int RunMainLoopWithAdapter(lvScriptBody body, void *state)
{
    if (!body) return ERR_WRONGUSAGE;
    ResetEndSlots();
    lvLoopThreadStart start = {nullptr, state};
    loopState.loopRunning.store(1, std::memory_order_release);
    lvThread *messages = StartThread("messages", MessageThreadMain, &start, nullptr, 0, 0, 0, nullptr);
    if (!messages) {
        loopState.loopRunning.store(0, std::memory_order_release);
        return ERR_THREAD;
    }
    int result = body(state);
    SignalMainLoopEnd();
    StopThread(messages);
    loopState.loopRunning.store(0, std::memory_order_release);
    DropDelayedEnding();
    ResetEndSlots();
    return result;
}

int IsPumpingThread(void)
{
    return isPumpingThread;
}

// ---- A call that may never return ------------------------------------------------------

// The desktop's services start in their libraries' own calls (SDL's video and sound, the
// session bus's handshake), which wait for a server's replies without a bound: a server
// that answered the first question and then says nothing holds the calling thread there
// for good. While the thread that would take the run's ending (the pumping thread, or the
// main thread before the loop runs) is in such a call, a watch thread takes the ending in
// its place: a stop signal's, once the run is found stuck, or a second one's at once.
// The watch thread is made at the first such call and stays for the process, asleep
// between calls: one made and joined around each call made the call's thread wait for the
// new thread's first turn on a processor at its end, a turn of a busy machine's
// scheduler (milliseconds) twice in every start that opens a window. It takes no signal,
// so that the stop signals go where they went without it. Its state is never freed: the
// process's end takes the thread where it sleeps.
struct lvHeldCallWatch {
    std::mutex lock;
    std::condition_variable changed;
    int depth = 0;               // nested held calls of the watched thread
    bool started = false;        // the watch thread runs
    unsigned call = 0;           // counts the outermost held calls
    int thread = 0;              // the held thread (its kernel id)
    const char *what = nullptr;  // the server it waits for
};
static lvHeldCallWatch &heldWatch = *new lvHeldCallWatch;
static std::atomic<int> heldCallWatched{0};
static std::atomic<void (*)(void)> heldCallStuckEnding{nullptr};
static char heldCallStall[600];

// A held thread that neither read nor wrote a byte, nor wanted a processor, for this long
// waits for a server that no longer answers: its ending is taken.
static const int kHeldCallWindowMs = 1000;
static const int kHeldCallSilentWindows = 10;

static void HeldCallWatchThread(void)
{
    std::unique_lock<std::mutex> guard(heldWatch.lock);
    lvThreadTraffic traffic = {};
    unsigned watchedCall = 0;
    int64_t windowDue = 0;
    int silentWindows = 0;
    for (;;) {
        if (heldWatch.depth == 0) {
            heldWatch.changed.wait(guard);
            continue;
        }
        // A new held call: its thread's traffic is counted from here.
        if (watchedCall != heldWatch.call) {
            watchedCall = heldWatch.call;
            MarkThreadTraffic(&traffic, heldWatch.thread);
            windowDue = SteadyMilliseconds() + kHeldCallWindowMs;
            silentWindows = 0;
        }
        heldWatch.changed.wait_for(guard, std::chrono::milliseconds(50));
        if (heldWatch.depth == 0 || watchedCall != heldWatch.call) continue;
        const char *what = heldWatch.what;
        guard.unlock();
        if (void (*ending)(void) = handedEnding.load(std::memory_order_acquire)) TakeEnding(ending);
        TakeDelayedEndingIfDue();
        if (SteadyMilliseconds() >= windowDue) {
            windowDue = SteadyMilliseconds() + kHeldCallWindowMs;
            silentWindows = ThreadMovedSinceMark(&traffic, kHeldCallWindowMs) ? 0 : silentWindows + 1;
            void (*stuck)(void) = heldCallStuckEnding.load(std::memory_order_acquire);
            if (stuck && silentWindows >= kHeldCallSilentWindows) {
                char where[512];
                DescribeThreadStall(traffic.thread, where, sizeof where);
                std::snprintf(heldCallStall, sizeof heldCallStall, "%s stopped answering: the thread that waits for "
                              "it %s", what ? what : "A server", where);
                TakeEnding(stuck);
            }
        }
        guard.lock();
    }
}

void SetHeldCallStuckEnding(void (*ending)(void))
{
    heldCallStuckEnding.store(ending, std::memory_order_release);
}

const char *HeldCallStall(void)
{
    return heldCallStall;
}

// Starts the watch thread with every signal held back from it; false when no thread can
// be made. Called with the watch's lock held.
static bool StartHeldCallWatch(void)
{
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        std::thread(HeldCallWatchThread).detach();
        heldWatch.started = true;
    } catch (...) {
        // No watch: the call runs as it always did.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return heldWatch.started;
}

int BeginHeldCall(const char *what)
{
    if (!isPumpingThread && MainLoopRunning()) return 0;  // the pumping thread is free to take it
    {
        std::lock_guard<std::mutex> guard(heldWatch.lock);
        if (heldWatch.depth++ > 0) return 1;
        heldWatch.call++;
        heldWatch.thread = (int)gettid();
        heldWatch.what = what;
        if (heldWatch.started || StartHeldCallWatch()) heldCallWatched.store(1, std::memory_order_release);
    }
    heldWatch.changed.notify_all();
    return 1;
}

void EndHeldCall(int watched)
{
    if (!watched) return;
    std::lock_guard<std::mutex> guard(heldWatch.lock);
    if (heldWatch.depth == 0 || --heldWatch.depth > 0) return;
    heldCallWatched.store(0, std::memory_order_release);
    // The watch sleeps on until the next held call; nothing to wake it for.
}

int HeldCallWatched(void)
{
    return heldCallWatched.load(std::memory_order_acquire);
}

// ---- An ending from another thread ------------------------------------------------------------

void EndRunOnPumpingThread(void (*ending)(void))
{
    if (isPumpingThread) TakeEnding(ending);
    handedEnding.store(ending, std::memory_order_release);
    WakeMainLoop();
    // The pumping thread takes it after its wait; one held elsewhere (or no loop yet)
    // leaves it to this thread.
    // A fifth of a second by the clock: two hundred short sleeps last many times that on a
    // loaded machine, with the run's end waiting behind them.
    for (const int64_t end = SteadyMilliseconds() + 200;
         !endingTaken.load(std::memory_order_acquire) && SteadyMilliseconds() < end;)
        usleep(1000);
    TakeEnding(ending);
}

void EndRunOnPumpingThreadAfter(void (*ending)(void), int delayMs)
{
    delayedEndingWindow.store(0, std::memory_order_release);
    delayedEndingDue.store(SteadyMilliseconds() + (delayMs > 0 ? delayMs : 0), std::memory_order_release);
    delayedEnding.store(ending, std::memory_order_release);
    // The wake signal itself, not WakeMainLoop: a display adapter's wake hook is no call
    // for a signal handler, and both loop forms wait on the signal.
    RaiseMainWakeSignal();
}

int EndingRequested(void)
{
    return handedEnding.load(std::memory_order_acquire) || delayedEnding.load(std::memory_order_acquire) ? 1 : 0;
}

void EndRunOnPumpingThreadWhenStuck(void (*ending)(void), int windowMs)
{
    if (windowMs < 1) windowMs = 1;
    MarkRunProgress();
    delayedEndingWindow.store(windowMs, std::memory_order_release);
    delayedEndingDue.store(SteadyMilliseconds() + windowMs, std::memory_order_release);
    delayedEnding.store(ending, std::memory_order_release);
    RaiseMainWakeSignal();
}

[[noreturn]] void EndRunOnThisThread(void (*ending)(void))
{
    TakeEnding(ending);
}

// ---- The script thread's wake ----------------------------------------------------------------

void WakeScriptThread(void)
{
    RaiseSignal(loopState.scriptWakeSignal);
}

int WaitScriptWake(void *state, int timeoutMs)
{
    if (timeoutMs < 0) WaitSignal(loopState.scriptWakeSignal);
    else WaitSignalTimeout(loopState.scriptWakeSignal, timeoutMs);
    return 0;
}

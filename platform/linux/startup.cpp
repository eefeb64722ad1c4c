// startup.cpp - the platform layer's own start-up and shut-down.
//
// InitPlatform runs on the main thread before any other thread or lock of the
// runtime exists: it ignores SIGPIPE and SIGXFSZ (a closed socket or pipe, a file past
// the size limit must give an error code, not end the process), keeps picture-sized
// blocks in the heap, anchors the clock and makes the main wake signal.
// Depends on: clock.cpp, threads.cpp.
// Limits: the main wake signal exists between InitPlatform and ExitPlatform.
#include "platform/lvplatform.h"
#include "base/lverrors.h"
#include <csignal>
#include <sched.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

// ---- State ------------------------------------------------------------------

struct lvPlatformState {
    std::atomic<lvSignal *> mainWakeSignal;  // raised to wake the main loop
    std::atomic<int> raising;                // threads inside RaiseMainWakeSignal
};

static lvPlatformState platformState = {{nullptr}, {0}};

// ---- Start-up and shut-down -----------------------------------------------------

int InitPlatform(void)
{
    signal(SIGPIPE, SIG_IGN);
    // Likewise a write past the file-size limit (ulimit -f): it fails with EFBIG, which
    // the command answers as any short write, rather than ending the run unreported.
    signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
    // Blocks of a few hundred kilobytes (pictures below the large blocks' megabyte) are
    // made and freed on every transition, decode and resize. Left to the C library they
    // are mapped afresh each time and every page is faulted in again, which costs more
    // than the pixels' copy: they stay in the heap instead. (Larger pictures are large
    // blocks, whose freed mappings are kept apart, see memory.cpp.)
    // The heaps' tops are trimmed as the C library does by default, above 128 KB: the
    // setting applies to every thread's arena alike, and an arena passes from each
    // thread that ends to the next one made, so kept tops (128 MB were kept once) held
    // every arena at the most any thread ever used in it, a video's threads made and
    // ended at each play raising that bit by bit. The script machine keeps the large
    // blocks it frees itself, within a bound (vm/state.cpp), so its own loops do not pay
    // for the trim.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
#endif
    InitClockBase();
    if (!platformState.mainWakeSignal.load(std::memory_order_acquire)) {
        lvSignal *wake = NewSignal();
        if (!wake) return ERR_CREATEEVENT;
        platformState.mainWakeSignal.store(wake, std::memory_order_release);
    }
    return 0;
}

void ExitPlatform(void)
{
    // Threads the runtime does not own (SDL's timer thread, a library's callback) may be
    // raising the signal as it goes: one that took it before the exchange still writes
    // to its descriptor, which would be closed, freed, or another file's by then. The
    // close waits for those raises; later ones find no signal.
    lvSignal *wake = platformState.mainWakeSignal.exchange(nullptr, std::memory_order_seq_cst);
    while (platformState.raising.load(std::memory_order_seq_cst) != 0) sched_yield();
    CloseSignal(wake);
}

void RaiseMainWakeSignal(void)
{
    platformState.raising.fetch_add(1, std::memory_order_seq_cst);
    RaiseSignal(platformState.mainWakeSignal.load(std::memory_order_seq_cst));
    platformState.raising.fetch_sub(1, std::memory_order_seq_cst);
}

lvSignal *GetMainWakeSignal(void)
{
    return platformState.mainWakeSignal.load(std::memory_order_acquire);
}

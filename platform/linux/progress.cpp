// progress.cpp - whether a run moves, and where a run that does not is held.
//
// The watched thread's processor time (its own clock) and a count of bytes written out
// are the run's progress; a mark of both is taken when a stop signal comes and compared
// window by window. Where a stuck thread is held is read from /proc/self/task/TID/syscall
// (the system call it sleeps in and its arguments), and for a write, what its descriptor
// leads to from /proc/self/fd.
// Depends on: Linux's /proc.
// Limits: one watched thread at a time.
#include "platform/lvplatform_progress.h"
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace {

struct lvRunProgress {
    std::atomic<int> threadId{0};          // the watched thread (0: none yet)
    std::atomic<int> clock{0};             // its processor-time clock
    std::atomic<int> clockValid{0};
    std::atomic<uint64_t> written{0};      // bytes written out by every thread
    std::atomic<const char *> waitWhat{nullptr};
    std::atomic<int> waitProcess{0};
    std::atomic<uint64_t> markWritten{0};  // the mark
    std::atomic<int64_t> markRunNs{0};
};
lvRunProgress progress;

static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "a signal handler takes the mark");

// The watched thread's processor time in nanoseconds; -1 when it cannot be read (no
// thread watched, or it ended).
int64_t WatchedRunNs(void)
{
    if (!progress.clockValid.load(std::memory_order_acquire)) return -1;
    struct timespec now;
    if (clock_gettime((clockid_t)progress.clock.load(std::memory_order_relaxed), &now) != 0) return -1;
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

// Reads a small /proc file whole into text (a terminated string); its length, -1 when it
// cannot be read.
int ReadSmallFile(const char *path, char *text, size_t size)
{
    int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return -1;
    ssize_t n;
    do {
        n = read(descriptor, text, size - 1);
    } while (n < 0 && errno == EINTR);
    close(descriptor);
    if (n < 0) return -1;
    text[n] = 0;
    return (int)n;
}

// What descriptor leads to, as a reader of the report knows it.
void DescribeDescriptor(int descriptor, char *text, size_t size)
{
    char link[64], target[512];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    ssize_t n = readlink(link, target, sizeof target - 1);
    target[n > 0 ? n : 0] = 0;
    const char *kind = std::strncmp(target, "pipe:", 5) == 0     ? "a pipe"
                       : std::strncmp(target, "socket:", 7) == 0 ? "a socket"
                       : nullptr;
    const char *stream = descriptor == 1 ? "the standard output" : descriptor == 2 ? "the error output" : nullptr;
    if (stream && kind) std::snprintf(text, size, "%s (%s)", stream, kind);
    else if (stream && target[0]) std::snprintf(text, size, "%s (%s)", stream, target);
    else if (kind) std::snprintf(text, size, "%s", kind);
    else if (target[0]) std::snprintf(text, size, "%s", target);
    else std::snprintf(text, size, "descriptor %d", descriptor);
}

}  // namespace

void WatchThisThreadsProgress(void)
{
    clockid_t clock;
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0) {
        progress.clockValid.store(0, std::memory_order_release);
        return;
    }
    progress.threadId.store((int)gettid(), std::memory_order_relaxed);
    progress.clock.store((int)clock, std::memory_order_relaxed);
    progress.clockValid.store(1, std::memory_order_release);
}

void NoteWrittenBytes(size_t count)
{
    // Only the watched thread's writes: a download or a recording going on beside a
    // script blocked for good does not make the script move.
    static thread_local int self = (int)gettid();
    if (count && self == progress.threadId.load(std::memory_order_relaxed))
        progress.written.fetch_add(count, std::memory_order_relaxed);
}

void NoteRunWait(const char *what, int process)
{
    progress.waitProcess.store(what ? process : 0, std::memory_order_relaxed);
    progress.waitWhat.store(what, std::memory_order_release);
}

void MarkRunProgress(void)
{
    progress.markWritten.store(progress.written.load(std::memory_order_relaxed), std::memory_order_relaxed);
    progress.markRunNs.store(WatchedRunNs(), std::memory_order_relaxed);
}

int RunMovedSinceMark(int windowMs)
{
    uint64_t written = progress.written.load(std::memory_order_relaxed);
    int64_t ran = WatchedRunNs();
    uint64_t markedWritten = progress.markWritten.exchange(written, std::memory_order_relaxed);
    int64_t markedRan = progress.markRunNs.exchange(ran, std::memory_order_relaxed);
    if (written != markedWritten) return 1;
    // A thread that waits and looks now and then runs some microseconds a wake; one that
    // works runs for most of the window, or a good share of it on a busy machine.
    if (progress.waitWhat.load(std::memory_order_acquire)) return 0;
    if (ran < 0 || markedRan < 0) return 0;
    return ran - markedRan >= (int64_t)windowMs * 1000000 / 16;
}

void DescribeRunStall(char *text, size_t size, int *process)
{
    *process = 0;
    if (const char *what = progress.waitWhat.load(std::memory_order_acquire)) {
        int pid = progress.waitProcess.load(std::memory_order_relaxed);
        *process = pid;
        if (pid > 0) std::snprintf(text, size, "waits for %s (process %d), which does not answer", what, pid);
        else std::snprintf(text, size, "waits for %s, which does not answer", what);
        return;
    }
    // "NUMBER ARG1 ARG2 ..." in hexadecimal after the number; "running" outside a call.
    char path[64], call[256];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", progress.threadId.load(std::memory_order_relaxed));
    long number = -1;
    unsigned long long descriptor = 0;
    if (progress.threadId.load(std::memory_order_relaxed) > 0 && ReadSmallFile(path, call, sizeof call) > 0)
        if (std::sscanf(call, "%ld %llx", &number, &descriptor) < 1) number = -1;
    // x86-64's write, pwrite64, writev, sendto, sendmsg, pwritev and pwritev2.
    const bool writing = number == 1 || number == 18 || number == 20 || number == 44 || number == 46 ||
                         number == 296 || number == 328;
    if (writing && descriptor < 1u << 20) {
        char target[560];
        DescribeDescriptor((int)descriptor, target, sizeof target);
        std::snprintf(text, size, "is blocked in a write to %s that nobody reads", target);
    } else {
        std::snprintf(text, size, "makes no progress (it waits in a call that does not return, say)");
    }
}

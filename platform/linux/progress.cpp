// progress.cpp - whether a run moves, and where a run that does not is held.
//
// The watched thread's processor time (its own clock), the time it wanted a processor
// (on one, or runnable and waiting for one: /proc/self/task/TID/schedstat), and a count
// of bytes written out are the run's progress; a mark of them is taken when a stop signal
// comes and compared window by window. A thread held back by a busy machine is runnable
// for the whole window while it gets a few milliseconds of processor time: it moves. So
// does one inside a write to a regular file (a slow disk sleeps it in the call). Where a
// stuck thread is held is read from /proc/self/task/TID/syscall (the system call it
// sleeps in and its arguments), and for a write, what its descriptor leads to from
// /proc/self/fd. Whether a write goes to a regular file the writing thread says itself
// (NoteFileWrite): the watch looks at no descriptor of another thread.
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
    std::atomic<int> fileWriter{0};        // the watched thread while inside a write to a file (NoteFileWrite)
    std::atomic<const char *> waitWhat{nullptr};
    std::atomic<int> waitProcess{0};
    std::atomic<uint64_t> markWritten{0};  // the mark
    std::atomic<int64_t> markRunNs{0};
    std::atomic<int64_t> markWantedNs{0};  // on a processor or waiting for one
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

// Reads the number that starts text (decimal or, with hex, hexadecimal digits); the text
// after it in *end. Plain code: the mark is taken in a signal handler.
unsigned long long ReadNumber(const char *text, bool hex, const char **end)
{
    unsigned long long value = 0;
    for (;; text++) {
        char c = *text;
        int digit = c >= '0' && c <= '9'             ? c - '0'
                    : hex && c >= 'a' && c <= 'f'     ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F'     ? c - 'A' + 10
                                                      : -1;
        if (digit < 0) break;
        value = value * (hex ? 16 : 10) + (unsigned)digit;
    }
    *end = text;
    return value;
}

// A thread's /proc/self/task/TID file into text; its length, -1 when none.
int ReadThreadFile(int thread, const char *name, char *text, size_t size)
{
    if (thread <= 0) return -1;
    // "/proc/self/task/" TID "/" name, built by hand (no snprintf in a signal handler).
    char path[96] = "/proc/self/task/", digits[16];
    size_t at = std::strlen(path), count = 0;
    for (unsigned value = (unsigned)thread; value; value /= 10) digits[count++] = (char)('0' + value % 10);
    while (count && at < sizeof path - 1) path[at++] = digits[--count];
    if (at + 1 + std::strlen(name) >= sizeof path) return -1;
    path[at++] = '/';
    std::memcpy(path + at, name, std::strlen(name) + 1);
    return ReadSmallFile(path, text, size);
}

// The time the watched thread was on a processor or runnable and waiting for one, in
// nanoseconds (the first two numbers of its schedstat); -1 when it cannot be read.
int64_t ThreadWantedNs(int thread)
{
    char text[128];
    if (ReadThreadFile(thread, "schedstat", text, sizeof text) <= 0) return -1;
    const char *at = text, *end;
    unsigned long long ran = ReadNumber(at, false, &end);
    if (end == at || *end != ' ') return -1;
    at = end + 1;
    unsigned long long waited = ReadNumber(at, false, &end);
    if (end == at) return -1;
    return (int64_t)(ran + waited);
}

int64_t WatchedWantedNs(void)
{
    return ThreadWantedNs(progress.threadId.load(std::memory_order_relaxed));
}

// The system call the watched thread is in ("NUMBER ARG1 ..." with the arguments in
// hexadecimal; "running" outside one): its number, -1 when it is in none or it cannot be
// read, and its first argument in *first.
long ThreadSystemCall(int thread, unsigned long long *first)
{
    char text[256];
    *first = 0;
    if (ReadThreadFile(thread, "syscall", text, sizeof text) <= 0 || text[0] < '0' || text[0] > '9') return -1;
    const char *end;
    long number = (long)ReadNumber(text, false, &end);
    if (end[0] == ' ' && end[1] == '0' && end[2] == 'x') *first = ReadNumber(end + 3, true, &end);
    return number;
}

long WatchedSystemCall(unsigned long long *first)
{
    return ThreadSystemCall(progress.threadId.load(std::memory_order_relaxed), first);
}

// Whether a thread is runnable (on a processor or waiting for one) now.
bool ThreadRunnable(int thread)
{
    char text[512];
    const char *state = ReadThreadFile(thread, "stat", text, sizeof text) > 0 ? std::strrchr(text, ')') : nullptr;
    return state && state[1] == ' ' && state[2] == 'R';
}

// The bytes a thread's system calls read and wrote (sockets and pipes included: rchar
// and wchar of its io file); -1 when they cannot be read.
int64_t ThreadTrafficBytes(int thread)
{
    char text[512];
    if (ReadThreadFile(thread, "io", text, sizeof text) <= 0) return -1;
    int64_t total = 0;
    int found = 0;
    for (const char *key : {"rchar: ", "wchar: "}) {
        const char *at = std::strstr(text, key), *end;
        if (!at) continue;
        total += (int64_t)ReadNumber(at + std::strlen(key), false, &end);
        found++;
    }
    return found == 2 ? total : -1;
}

// x86-64's write, pwrite64, writev, sendto, sendmsg, pwritev and pwritev2.
bool IsWriteCall(long number)
{
    return number == 1 || number == 18 || number == 20 || number == 44 || number == 46 || number == 296 ||
           number == 328;
}

// Whether the watched thread is inside a write to a regular file, or its flush to the
// disk (fsync, fdatasync, sync_file_range): a call that ends as the disk takes the bytes.
// What it writes to is what the thread itself said (NoteFileWrite): its descriptors are
// its own, which another thread closes and the system hands out again under the same
// number at any moment.
bool WritingToAFile(void)
{
    const int watched = progress.threadId.load(std::memory_order_relaxed);
    if (watched == 0 || progress.fileWriter.load(std::memory_order_acquire) != watched) return false;
    unsigned long long descriptor;
    long number = WatchedSystemCall(&descriptor);
    return IsWriteCall(number) || number == 74 || number == 75 || number == 277;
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

void NoteFileWrite(int begins)
{
    static thread_local int self = (int)gettid();
    static thread_local int depth = 0;
    static thread_local bool published = false;
    if (begins) {
        // Only the watched thread's writes: the record has room for one writer.
        if (depth++ == 0 && self == progress.threadId.load(std::memory_order_relaxed)) {
            progress.fileWriter.store(self, std::memory_order_release);
            published = true;
        }
        return;
    }
    if (depth == 0 || --depth > 0 || !published) return;
    published = false;
    int mine = self;
    progress.fileWriter.compare_exchange_strong(mine, 0, std::memory_order_acq_rel);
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
    progress.markWantedNs.store(WatchedWantedNs(), std::memory_order_relaxed);
}

int RunMovedSinceMark(int windowMs)
{
    uint64_t written = progress.written.load(std::memory_order_relaxed);
    int64_t ran = WatchedRunNs();
    uint64_t markedWritten = progress.markWritten.exchange(written, std::memory_order_relaxed);
    int64_t markedRan = progress.markRunNs.exchange(ran, std::memory_order_relaxed);
    int64_t wanted = WatchedWantedNs();
    int64_t markedWanted = progress.markWantedNs.exchange(wanted, std::memory_order_relaxed);
    if (written != markedWritten) return 1;
    // A thread that waits and looks now and then runs some microseconds a wake; one that
    // works runs for most of the window, or a good share of it on a busy machine.
    if (progress.waitWhat.load(std::memory_order_acquire)) return 0;
    const int64_t window = (int64_t)windowMs * 1000000;
    if (ran >= 0 && markedRan >= 0 && ran - markedRan >= window / 16) return 1;
    // One that works on a machine busier than that is runnable most of the window, on a
    // processor or waiting for one, a sleeper that wakes to look is not. The kernel adds
    // a wait for a processor to the figures only once the wait ends: a thread kept off
    // the processors for the whole window shows none, but it is runnable now.
    if (wanted >= 0 && markedWanted >= 0 && wanted - markedWanted >= window / 2) return 1;
    if (ThreadRunnable(progress.threadId.load(std::memory_order_relaxed))) return 1;
    // A write to a regular file (or its flush) ends however slow the disk.
    return WritingToAFile() ? 1 : 0;
}

void MarkThreadTraffic(lvThreadTraffic *mark, int thread)
{
    mark->thread = thread;
    mark->bytes = ThreadTrafficBytes(thread);
    mark->wantedNs = ThreadWantedNs(thread);
}

int ThreadMovedSinceMark(lvThreadTraffic *mark, int windowMs)
{
    int64_t bytes = ThreadTrafficBytes(mark->thread), wanted = ThreadWantedNs(mark->thread);
    int64_t markedBytes = mark->bytes, markedWanted = mark->wantedNs;
    mark->bytes = bytes;
    mark->wantedNs = wanted;
    // What cannot be read is no sign of being stuck.
    if (bytes < 0 || markedBytes < 0) return 1;
    if (bytes != markedBytes) return 1;
    if (wanted >= 0 && markedWanted >= 0 && wanted - markedWanted >= (int64_t)windowMs * 1000000 / 2) return 1;
    return ThreadRunnable(mark->thread) ? 1 : 0;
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
    DescribeThreadStall(progress.threadId.load(std::memory_order_relaxed), text, size);
}

void DescribeThreadStall(int thread, char *text, size_t size)
{
    unsigned long long descriptor = 0;
    const long number = ThreadSystemCall(thread, &descriptor);
    if (IsWriteCall(number) && descriptor < 1u << 20) {
        char target[560];
        DescribeDescriptor((int)descriptor, target, sizeof target);
        std::snprintf(text, size, "is blocked in a write to %s that nobody reads", target);
        return;
    }
    // x86-64's read, pread64, readv, accept, recvfrom, recvmsg and accept4.
    const bool reading = number == 0 || number == 17 || number == 19 || number == 43 || number == 45 ||
                         number == 47 || number == 288;
    if (reading && descriptor < 1u << 20) {
        char source[560];
        DescribeDescriptor((int)descriptor, source, sizeof source);
        std::snprintf(text, size, "is blocked in a read from %s that gets nothing", source);
        return;
    }
    // Only what the thread was seen doing is named.
    static const struct {
        long number;
        const char *name;
    } calls[] = {{2, "open"},        {7, "poll"},        {23, "select"},      {35, "nanosleep"},
                 {42, "connect"},    {61, "wait4"},      {72, "fcntl"},       {73, "flock"},
                 {202, "futex"},     {230, "clock_nanosleep"}, {232, "epoll_wait"}, {257, "openat"},
                 {270, "pselect6"},  {271, "ppoll"},     {281, "epoll_pwait"}};
    const char *name = nullptr;
    for (const auto &call : calls)
        if (call.number == number) name = call.name;
    if (name) std::snprintf(text, size, "sleeps in the system call %s and makes no progress", name);
    else if (number >= 0) std::snprintf(text, size, "sleeps in system call %ld and makes no progress", number);
    else std::snprintf(text, size, "makes no progress");
}

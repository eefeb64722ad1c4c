// Whether a watched thread moves over a window, and where one that does not is held: a
// thread that computes moves however little of a processor a crowded machine gives it;
// one asleep in a read nobody answers, a write nobody reads or a wait nobody ends does
// not, and the report names the call it sleeps in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <functional>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "platform/lvplatform_progress.h"
#include "tests/platform/busy_loops.h"

namespace {

const int kWindowMs = 500;

// The state letter of a thread of this process (its stat line, after the name).
char ThreadState(pid_t thread)
{
    char path[64], text[512];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", (int)thread);
    int descriptor = open(path, O_RDONLY);
    if (descriptor < 0) return 0;
    ssize_t n = read(descriptor, text, sizeof text - 1);
    close(descriptor);
    if (n <= 0) return 0;
    text[n] = 0;
    const char *paren = std::strrchr(text, ')');
    return paren && paren[1] == ' ' ? paren[2] : 0;
}

// Runs body on a thread that becomes the watched one; the thread's id once it is watched.
class WatchedThread {
public:
    explicit WatchedThread(std::function<void()> body)
        : thread([this, body] {
              WatchThisThreadsProgress();
              id.store(gettid());
              body();
          })
    {
        while (!id.load()) std::this_thread::yield();
    }
    ~WatchedThread() { thread.join(); }
    pid_t Id() const { return id.load(); }

private:
    std::atomic<pid_t> id{0};
    std::thread thread;
};

// Waits until the thread sleeps (state S), then one window from a mark: whether it moved.
int MovedOverAWindowOnceAsleep(pid_t thread)
{
    while (ThreadState(thread) != 'S') std::this_thread::sleep_for(std::chrono::milliseconds(1));
    MarkRunProgress();
    std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs));
    return RunMovedSinceMark(kWindowMs);
}

std::string Stall()
{
    char text[700];
    int process = -1;
    DescribeRunStall(text, sizeof text, &process);
    EXPECT_EQ(process, 0);
    return text;
}

// A computation held back on a crowded processor moves: sixteen loops beside it on its
// processor, or one loop beside it at the lowest priority, leave it a few milliseconds of
// each window, but it is runnable all through. (It was taken for stuck: under a sixteenth
// of the window on a processor.)
TEST(RunProgress, AComputationOnACrowdedProcessorMoves)
{
    const int cpu = LastAllowedProcessor();
    const struct {
        int loops, niceness;
    } crowds[] = {{16, 0}, {1, 19}};
    for (const auto &crowd : crowds) {
        SCOPED_TRACE(std::to_string(crowd.loops) + " loops, priority " + std::to_string(crowd.niceness));
        std::atomic<bool> pinned{false}, stop{false};
        WatchedThread computing([&] {
            bool ok = PinToProcessor(0, cpu) && setpriority(PRIO_PROCESS, (id_t)gettid(), crowd.niceness) == 0;
            pinned.store(ok);
            while (!stop.load(std::memory_order_relaxed)) asm volatile("");
        });
        BusyLoops loops(cpu, crowd.loops);
        ASSERT_EQ(loops.Count(), (size_t)crowd.loops);
        for (int window = 0; window < 3; window++) {
            MarkRunProgress();
            std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs));
            EXPECT_EQ(RunMovedSinceMark(kWindowMs), 1) << "window " << window;
        }
        stop.store(true);
        ASSERT_TRUE(pinned.load());
    }
}

// Threads asleep for good do not move, and the report names what holds them: a read from
// a pipe nobody writes, a write into a pipe nobody reads, a wait on another thread.
TEST(RunProgress, AThreadAsleepInACallThatDoesNotReturnIsStuckAndNamed)
{
    signal(SIGPIPE, SIG_IGN);  // the stuck writer's last write meets a closed pipe
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    {
        WatchedThread reader([&] {
            char byte;
            (void)!read(pipeEnds[0], &byte, 1);
        });
        EXPECT_EQ(MovedOverAWindowOnceAsleep(reader.Id()), 0);
        EXPECT_EQ(Stall(), "is blocked in a read from a pipe that gets nothing");
        ASSERT_EQ(write(pipeEnds[1], "x", 1), 1);
    }
    {
        // The pipe is full after a 64 KiB write or so: the next write sleeps.
        std::atomic<bool> stop{false};
        WatchedThread writer([&] {
            static char block[4096];
            while (!stop.load() && write(pipeEnds[1], block, sizeof block) > 0) {
            }
        });
        EXPECT_EQ(MovedOverAWindowOnceAsleep(writer.Id()), 0);
        EXPECT_EQ(Stall(), "is blocked in a write to a pipe that nobody reads");
        stop.store(true);
        close(pipeEnds[0]);
    }
    close(pipeEnds[1]);
    {
        std::mutex lock;
        std::condition_variable answered;
        bool answer = false;
        WatchedThread waiter([&] {
            std::unique_lock<std::mutex> hold(lock);
            answered.wait(hold, [&] { return answer; });
        });
        EXPECT_EQ(MovedOverAWindowOnceAsleep(waiter.Id()), 0);
        EXPECT_EQ(Stall(), "sleeps in the system call futex and makes no progress");
        {
            std::lock_guard<std::mutex> hold(lock);
            answer = true;
        }
        answered.notify_one();
    }
}

// A write its own thread says goes to a regular file (NoteFileWrite; a slow disk sleeps it
// in the call, a full pipe stands for the disk here) moves, however long it sleeps; the
// same write unnoted, its note ended, a note another thread took, or a noted thread asleep
// elsewhere (on a lock) does not. The watch reads what the writer said and none of its
// descriptors: it looked up the watched thread's descriptor by number while the writer
// closed it.
TEST(RunProgress, OnlyAWriteItsThreadNotedAsAFilesMoves)
{
    signal(SIGPIPE, SIG_IGN);
    const struct {
        const char *name;
        int begins, ends;  // NoteFileWrite(1) and (0) calls before it sleeps
        bool otherNotes;   // another thread is inside a noted write meanwhile
        bool inWrite;      // asleep in the write (or on a lock)
        int moved;
    } cases[] = {
        {"a noted write", 1, 0, false, true, 1},
        {"nested notes, the inner one ended", 2, 1, false, true, 1},
        {"a write whose note ended", 1, 1, false, true, 0},
        {"an unnoted write", 0, 0, false, true, 0},
        {"another thread's noted write", 0, 0, true, true, 0},
        {"a noted thread asleep on a lock", 1, 0, false, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        std::atomic<bool> stop{false}, otherNoted{false};
        std::mutex lock;
        lock.lock();
        std::thread other;
        if (c.otherNotes)
            other = std::thread([&] {
                NoteFileWrite(1);
                otherNoted.store(true);
                while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                NoteFileWrite(0);
            });
        while (c.otherNotes && !otherNoted.load()) std::this_thread::yield();
        {
            WatchedThread writer([&] {
                for (int i = 0; i < c.begins; i++) NoteFileWrite(1);
                for (int i = 0; i < c.ends; i++) NoteFileWrite(0);
                static char block[4096];
                if (c.inWrite) {
                    while (!stop.load() && write(ends[1], block, sizeof block) > 0) {
                    }
                } else {
                    lock.lock();
                    lock.unlock();
                }
                for (int i = c.ends; i < c.begins; i++) NoteFileWrite(0);
            });
            EXPECT_EQ(MovedOverAWindowOnceAsleep(writer.Id()), c.moved);
            stop.store(true);
            close(ends[0]);
            lock.unlock();
        }
        if (other.joinable()) other.join();
        close(ends[1]);
    }
}

// Any thread's traffic: one that reads a socket a peer answers slowly (a byte every
// tenth of a window) moves, however little it runs; one asleep in a poll of a socket the
// peer stays silent on does not, and the stall names the poll.
TEST(ThreadTraffic, ASlowServerMovesASilentOneDoesNot)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    std::atomic<bool> stop{false};
    std::atomic<pid_t> id{0};
    std::thread client([&] {
        id.store(gettid());
        char byte;
        while (!stop.load()) {
            struct pollfd p = {ends[0], POLLIN, 0};
            if (poll(&p, 1, -1) > 0 && read(ends[0], &byte, 1) <= 0) break;
        }
    });
    while (!id.load()) std::this_thread::yield();
    lvThreadTraffic mark;
    {
        SCOPED_TRACE("slow");
        MarkThreadTraffic(&mark, id.load());
        for (int i = 0; i < 10; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs / 10));
            ASSERT_EQ(write(ends[1], "x", 1), 1);
        }
        EXPECT_EQ(ThreadMovedSinceMark(&mark, kWindowMs), 1);
    }
    {
        SCOPED_TRACE("silent");
        while (ThreadState(id.load()) != 'S') std::this_thread::sleep_for(std::chrono::milliseconds(1));
        MarkThreadTraffic(&mark, id.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs));
        EXPECT_EQ(ThreadMovedSinceMark(&mark, kWindowMs), 0);
        char text[700];
        DescribeThreadStall(id.load(), text, sizeof text);
        EXPECT_STREQ(text, "sleeps in the system call poll and makes no progress");
    }
    stop.store(true);
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    client.join();
    close(ends[0]);
    close(ends[1]);
}

}  // namespace

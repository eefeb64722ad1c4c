// rowbands.cpp - the worker threads behind RunRowBands.
//
// One job at a time: the caller that takes the job lock publishes its job,
// wakes the workers and takes bands itself; a worker takes bands until none is
// left. The caller then waits until every band is done and no worker still
// holds the job, and closes it, so that a worker waking late never sees a job
// whose caller has returned. A caller that finds the lock taken runs its rows
// alone rather than waiting for another caller's job.
//
// Waking a sleeping thread costs tens of microseconds here, and on a loaded machine a
// tenth of the wakes take half a millisecond or more: as long as a small picture's
// whole effect. So a worker that has run out of bands polls for the next job a while
// before it sleeps (effects come one after another: a transition's frames, a chain of
// effects), and a caller whose own bands are done polls for the others' end before it
// sleeps on it.
//
// Depends on: raster/lvrowbands.h.
#include "raster/lvrowbands.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Fewer elements than this run on the calling thread: waking a worker costs
// some microseconds.
const int64_t kMinParallelWork = int64_t(1) << 16;
const int kMaxWorkers = 8;

// How long a thread polls before it sleeps (see the top of the file).
const std::chrono::microseconds kPoll(200);

thread_local bool insideBand = false;

// True once ready() holds; false when kPoll has passed first.
template <class F> bool PollFor(const F &ready) {
    const auto until = std::chrono::steady_clock::now() + kPoll;
    for (unsigned i = 1;; i++) {
        if (ready()) return true;
        if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }
}

struct lvRowBandJob {
    lvRowBandFn fn = nullptr;
    void *context = nullptr;
    int rows = 0, bandRows = 1, bands = 0;
};

struct lvRowBandPool {
    std::mutex jobLock;  // held by the caller whose job runs
    std::mutex m;
    std::condition_variable wake, done;
    std::vector<std::thread> threads;
    pid_t owner = 0;  // the process the threads belong to (a forked child has none)
    bool quit = false;
    // Under m: the job, its number, whether it is open, who may take part. The
    // counts change only under m; they and the number (posted) may be polled without it.
    lvRowBandJob job;
    uint64_t generation = 0;
    bool open = false;
    int active = 0;                 // workers numbered below this take part
    std::atomic<int> finished{0};   // bands done
    std::atomic<int> busy{0};       // workers holding the job
    std::atomic<uint64_t> posted{0};  // generation, for workers polling
    std::atomic<int> next{0};
    std::atomic<int> limit{0};

    ~lvRowBandPool() {
        {
            std::lock_guard<std::mutex> g(m);
            quit = true;
        }
        wake.notify_all();
        for (std::thread &t : threads)
            if (t.joinable()) t.join();
    }

    // The processors this process may run on (its affinity), at most kMaxWorkers.
    static int Machine() {
        static const int count = [] {
            cpu_set_t set;
            CPU_ZERO(&set);
            int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
            if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
            return std::clamp(n, 1, kMaxWorkers);
        }();
        return count;
    }
    int Workers() const {
        int l = limit.load(std::memory_order_relaxed);
        return l > 0 ? std::min(l, Machine()) : Machine();
    }

    // Takes bands of job j until none is left; returns how many it ran.
    int TakeBands(const lvRowBandJob &j, int worker) {
        int ran = 0;
        for (;;) {
            int b = next.fetch_add(1, std::memory_order_relaxed);
            if (b >= j.bands) return ran;
            int first = b * j.bandRows, end = std::min(j.rows, first + j.bandRows);
            j.fn(j.context, first, end, worker);
            ran++;
        }
    }

    void Body(int worker) {
        insideBand = true;  // a band that calls RunRowBands runs its rows itself
        uint64_t seen = 0;
        std::unique_lock<std::mutex> g(m);
        for (;;) {
            if (!quit && !(open && generation != seen)) {
                g.unlock();
                PollFor([&] { return posted.load(std::memory_order_acquire) != seen; });
                g.lock();
            }
            wake.wait(g, [&] { return quit || (open && generation != seen); });
            if (quit) return;
            seen = generation;
            if (worker >= active) continue;
            lvRowBandJob j = job;
            busy++;
            g.unlock();
            int ran = TakeBands(j, worker);
            g.lock();
            finished += ran;
            busy--;
            if (finished == job.bands && busy == 0) done.notify_all();
        }
    }

    // Starts worker threads up to count - 1; the number there is afterwards.
    int EnsureThreads(int count) {
        if (owner != getpid()) {
            // Threads do not survive a fork: a child works alone.
            if (owner != 0) return 0;
            owner = getpid();
        }
        while (static_cast<int>(threads.size()) < count - 1) {
            int worker = static_cast<int>(threads.size()) + 1;
            try {
                threads.emplace_back([this, worker] { Body(worker); });
            } catch (...) {
                break;  // the system gave no more threads: run with those there are
            }
        }
        return static_cast<int>(threads.size());
    }
};

lvRowBandPool &Pool() {
    static lvRowBandPool pool;
    return pool;
}

void RunAlone(int rows, lvRowBandFn fn, void *context) {
    bool was = insideBand;
    insideBand = true;
    fn(context, 0, rows, 0);
    insideBand = was;
}

}  // namespace

int RowBandWorkers() { return Pool().Workers(); }

int RowBandWorkersFor(int rows, int64_t workPerRow) {
    int workers = Pool().Workers();
    workPerRow = std::max<int64_t>(workPerRow, 1);
    if (workers < 2 || rows < 2 || insideBand || workPerRow * rows < kMinParallelWork) return 1;
    return workers;
}

void SetRowBandWorkers(int count) { Pool().limit.store(count < 0 ? 0 : count, std::memory_order_relaxed); }

void RunRowBands(int rows, int64_t workPerRow, lvRowBandFn fn, void *context, int maxWorkers) {
    if (rows <= 0) return;
    lvRowBandPool &p = Pool();
    int workers = p.Workers();
    if (maxWorkers > 0) workers = std::min(workers, maxWorkers);
    workPerRow = std::max<int64_t>(workPerRow, 1);
    if (workers < 2 || rows < 2 || insideBand || workPerRow * rows < kMinParallelWork)
        return RunAlone(rows, fn, context);
    std::unique_lock<std::mutex> jobHeld(p.jobLock, std::try_to_lock);
    if (!jobHeld.owns_lock()) return RunAlone(rows, fn, context);
    std::unique_lock<std::mutex> g(p.m);
    int used = std::min(workers, p.EnsureThreads(workers) + 1);
    if (used < 2) {
        g.unlock();
        return RunAlone(rows, fn, context);
    }
    // Four bands a thread even out cores that other work slows down; each at
    // least a quarter of the smallest parallel work.
    int64_t minRows = std::max<int64_t>(1, (kMinParallelWork / 4) / workPerRow);
    int64_t bandRows = std::min<int64_t>(rows, std::max<int64_t>(minRows, (rows + 4 * used - 1) / (4 * used)));
    p.job.fn = fn;
    p.job.context = context;
    p.job.rows = rows;
    p.job.bandRows = static_cast<int>(bandRows);
    p.job.bands = static_cast<int>((rows + bandRows - 1) / bandRows);
    p.next.store(0, std::memory_order_relaxed);
    p.finished = 0;
    p.active = used;
    p.open = true;
    p.generation++;
    p.posted.store(p.generation, std::memory_order_release);
    lvRowBandJob j = p.job;
    g.unlock();
    p.wake.notify_all();
    insideBand = true;
    int ran = p.TakeBands(j, 0);
    insideBand = false;
    g.lock();
    p.finished += ran;
    auto over = [&] { return p.finished.load() == j.bands && p.busy.load() == 0; };
    if (!over()) {
        g.unlock();
        PollFor(over);
        g.lock();
        p.done.wait(g, over);
    }
    p.open = false;
}

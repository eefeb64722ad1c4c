// rowbands.cpp - the worker threads behind RunRowBands.
//
// One job at a time: the caller that takes the job lock publishes its job,
// wakes the workers and takes bands itself; a worker takes bands until none is
// left. The bands are split into one stretch a taker beforehand; each stretch
// is one word (front and back) that its owner takes from the front of and the
// others cut the back half off when their own is done. The caller then waits
// until every band is done and no worker still holds the job, and closes it, so
// that a worker waking late never sees a job whose caller has returned. A
// caller that finds the lock taken runs its rows alone rather than waiting for
// another caller's job.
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
    int takers = 0;  // threads taking part, the caller included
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
    // Bands [front, back) of each taking part, front in the high half (see TakeBands).
    std::atomic<uint64_t> stretches[kMaxWorkers];
    std::atomic<int> takerCpu[kMaxWorkers];  // the processor each taker runs on, -1 not known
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

    // Takes bands of job j until none is left; returns how many it ran. A thread runs
    // its own stretch from the front, then takes the back half of the largest stretch
    // left: its bands come in order, which a caller keeping state from one band to the
    // next (rows read ahead) relies on, and a late or descheduled thread's stretch is
    // taken by the others.
    int TakeBands(const lvRowBandJob &j, int worker) {
        int ran = 0;
        for (int b; (b = TakeOwn(worker)) >= 0 || (b = Steal(j, worker)) >= 0; ran++) {
            int first = b * j.bandRows, end = std::min(j.rows, first + j.bandRows);
            j.fn(j.context, first, end, worker);
        }
        return ran;
    }
    // A worker woken on a processor another taker of the job runs on shares it with that
    // one for the whole job: on a busy machine the scheduler wakes it beside the caller
    // more often than not (every other processor is taken too) and leaves the two there,
    // so that the bands ran one at a time. Leaving the takers' processors out of the
    // worker's set for a moment moves it to another; putting the set back does not move
    // it again.
    void LeaveTakersCores(const lvRowBandJob &j, int worker) {
        cpu_set_t allowed, others;
        int here = sched_getcpu();
        if (here < 0) return;  // no processor number to go by
        bool shared = false;
        for (int i = 0; i < j.takers; i++) shared = shared || (i != worker && takerCpu[i].load() == here);
        if (shared && sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            others = allowed;
            for (int i = 0; i < j.takers; i++) {
                int cpu = takerCpu[i].load();
                if (i != worker && cpu >= 0 && cpu < CPU_SETSIZE) CPU_CLR(cpu, &others);
            }
            if (CPU_COUNT(&others) > 0 && sched_setaffinity(0, sizeof others, &others) == 0) {
                sched_setaffinity(0, sizeof allowed, &allowed);
                here = sched_getcpu();
            }
        }
        takerCpu[worker].store(here);
    }
    static uint64_t Stretch(uint32_t front, uint32_t back) { return uint64_t(front) << 32 | back; }
    // The next band of this thread's stretch, or -1.
    int TakeOwn(int worker) {
        std::atomic<uint64_t> &s = stretches[worker];
        uint64_t v = s.load(std::memory_order_relaxed);
        for (;;) {
            uint32_t front = uint32_t(v >> 32), back = uint32_t(v);
            if (front >= back) return -1;
            if (s.compare_exchange_weak(v, Stretch(front + 1, back), std::memory_order_relaxed)) return int(front);
        }
    }
    // Moves the back half of the largest stretch left (all of a one-band stretch) to
    // this thread's and answers its first band, or -1 when no band is left.
    int Steal(const lvRowBandJob &j, int worker) {
        for (;;) {
            int victim = -1;
            uint32_t most = 0;
            uint64_t seen = 0;
            for (int i = 0; i < j.takers; i++) {
                uint64_t v = stretches[i].load(std::memory_order_relaxed);
                uint32_t left = uint32_t(v) - std::min(uint32_t(v >> 32), uint32_t(v));
                if (left > most) most = left, victim = i, seen = v;
            }
            if (victim < 0) return -1;
            uint32_t front = uint32_t(seen >> 32), back = uint32_t(seen), cut = front + (back - front) / 2;
            if (!stretches[victim].compare_exchange_strong(seen, Stretch(front, cut), std::memory_order_relaxed))
                continue;
            stretches[worker].store(Stretch(cut + 1, back), std::memory_order_relaxed);
            return int(cut);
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
            LeaveTakersCores(j, worker);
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
    p.job.takers = used;
    for (int i = 0; i < used; i++) p.takerCpu[i].store(i == 0 ? sched_getcpu() : -1);
    for (int i = 0; i < used; i++)
        p.stretches[i].store(lvRowBandPool::Stretch(uint32_t(int64_t(p.job.bands) * i / used),
                                                     uint32_t(int64_t(p.job.bands) * (i + 1) / used)),
                             std::memory_order_relaxed);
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

// Row bands: every row runs exactly once whatever the worker count, worker
// numbers stay below RowBandWorkers(), small work and calls from inside a band
// run on the calling thread, a thread held in a band leaves its other bands to
// the rest, and two callers at once both finish (the second alone). Built into raster_fill_test, which carries the "threads" label.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "raster/lvrowbands.h"

namespace {

struct Restore {
    ~Restore() { SetRowBandWorkers(0); }
};

TEST(RowBands, EveryRowOnceInRangeWorkers) {
    Restore restore;
    const struct {
        int workers, rows;
        int64_t perRow;
        int cap;  // the caller's scratch count, 0 none
    } cases[] = {
        {0, 1000, 1000, 0}, {0, 7, 1 << 20, 0}, {2, 1000, 1000, 0}, {3, 2, 1 << 20, 0},
        {8, 100000, 64, 0}, {1, 500, 1 << 20, 0}, {0, 1000, 1 << 20, 2}, {0, 1000, 1 << 20, 1},
    };
    for (const auto &c : cases) {
        SetRowBandWorkers(c.workers);
        int workers = c.cap ? std::min(c.cap, RowBandWorkers()) : RowBandWorkers();
        ASSERT_GE(workers, 1);
        if (c.workers > 0) {
            ASSERT_LE(workers, c.workers);
        }
        std::vector<std::atomic<int>> seen(static_cast<size_t>(c.rows));
        std::vector<std::atomic<int>> inUse(static_cast<size_t>(workers));
        std::atomic<int> badWorker{0}, shared{0};
        ForRowBands(c.rows, c.perRow, [&](int first, int end, int worker) {
            if (worker < 0 || worker >= workers || first < 0 || end > c.rows || first >= end) {
                badWorker++;
                return;
            }
            // No two bands at once with one worker number (per-worker scratch relies on it).
            if (inUse[static_cast<size_t>(worker)].exchange(1)) shared++;
            for (int y = first; y < end; y++) seen[static_cast<size_t>(y)]++;
            inUse[static_cast<size_t>(worker)] = 0;
        }, c.cap);
        EXPECT_EQ(badWorker.load(), 0) << c.workers << " " << c.rows;
        EXPECT_EQ(shared.load(), 0);
        for (int y = 0; y < c.rows; y++) ASSERT_EQ(seen[static_cast<size_t>(y)].load(), 1) << "row " << y;
    }
}

TEST(RowBands, SmallWorkAndNestedCallsRunOnTheCaller) {
    Restore restore;
    SetRowBandWorkers(4);
    const std::thread::id me = std::this_thread::get_id();
    int bands = 0;
    bool elsewhere = false;
    ForRowBands(100, 10, [&](int first, int end, int) {  // 1,000 elements: not worth a thread
        bands++;
        elsewhere = elsewhere || std::this_thread::get_id() != me || first != 0 || end != 100;
    });
    EXPECT_EQ(bands, 1);
    EXPECT_FALSE(elsewhere);
    // A band that calls again runs the inner rows itself, in one band, on its own thread.
    std::atomic<int> inner{0}, innerBands{0}, wrongThread{0};
    ForRowBands(64, 1 << 16, [&](int first, int end, int) {
        for (int y = first; y < end; y++) {
            std::thread::id outer = std::this_thread::get_id();
            ForRowBands(50, 1 << 20, [&](int f, int e, int) {
                innerBands++;
                inner += e - f;
                if (std::this_thread::get_id() != outer) wrongThread++;
            });
        }
    });
    EXPECT_EQ(inner.load(), 64 * 50);
    EXPECT_EQ(innerBands.load(), 64);
    EXPECT_EQ(wrongThread.load(), 0);
}

// A thread held in its first band (descheduled, or slowed by other work) leaves the rest
// of its stretch to the others: the call ends once the held band does, each row run once.
TEST(RowBands, BandsOfAHeldThreadGoToTheOthers) {
    Restore restore;
    for (int workers : {2, 3, 0}) {
        SetRowBandWorkers(workers);
        const int rows = 4096;
        if (RowBandWorkersFor(rows, 1 << 16) < 2) GTEST_SKIP() << "one processor";
        std::mutex m;
        std::condition_variable cv;
        int done = 0, heldRows = 0;
        bool timedOut = false;
        std::vector<int> seen(static_cast<size_t>(rows));
        ForRowBands(rows, 1 << 16, [&](int first, int end, int) {
            std::unique_lock<std::mutex> g(m);
            for (int y = first; y < end; y++) seen[static_cast<size_t>(y)]++;
            if (first != 0) {
                done += end - first;
                cv.notify_all();
                return;
            }
            heldRows = end;
            timedOut = !cv.wait_for(g, std::chrono::seconds(20), [&] { return done == rows - heldRows; });
        });
        EXPECT_FALSE(timedOut) << "the held thread's stretch was left undone on " << RowBandWorkers() << " threads";
        for (int y = 0; y < rows; y++) ASSERT_EQ(seen[static_cast<size_t>(y)], 1) << "row " << y;
    }
}

TEST(RowBands, CallersOnSeveralThreadsAllFinish) {
    Restore restore;
    SetRowBandWorkers(0);
    const int callers = 4, rounds = 200, rows = 300;
    std::atomic<int64_t> total{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; t++)
        threads.emplace_back([&] {
            for (int r = 0; r < rounds; r++) {
                std::vector<int> row(static_cast<size_t>(rows));
                ForRowBands(rows, 1 << 10, [&](int first, int end, int) {
                    for (int y = first; y < end; y++) row[static_cast<size_t>(y)] += y;
                });
                int64_t sum = 0;
                for (int v : row) sum += v;
                total += sum;
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(total.load(), int64_t(callers) * rounds * (rows * (rows - 1) / 2));
}

}  // namespace

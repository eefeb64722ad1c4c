// lvrowbands.h - runs the rows of a picture operation in bands on a small set of
// worker threads and the calling thread together.
//
// A caller whose rows are independent (each output row written by one band, no
// band reading what another writes) hands the row count and a band function;
// the call returns once every band has run. Each thread taking part starts on
// its own stretch of bands and runs it in order; one that runs out takes the
// back half of the largest stretch left, so a slow or late core does not hold
// the others back, and a thread's consecutive calls most often take
// consecutive bands (a band function may keep what it read ahead for the next
// band when that is the band it gets). Work too
// small to pay for waking threads, a call made while another caller's bands
// run, and a call from inside a band all run on the calling thread alone, in
// one band: the same bytes whichever way it goes.
//
// Depends on: nothing of the project (standard threads).
// Limits: band functions must not throw; workers live until the process ends.
#pragma once
#include <cstdint>

// fn(context, first, end, worker): rows [first, end). worker is in
// [0, RowBandWorkers()) and names the per-worker scratch a band may use; no two
// bands run at once with the same worker number.
typedef void (*lvRowBandFn)(void *context, int first, int end, int worker);

// Runs fn over rows [0, rows). workPerRow (elements of work a row, roughly)
// decides whether threads are worth waking. maxWorkers (0: no cap) keeps the
// worker numbers below what the caller made scratch for, should the count
// change meanwhile.
void RunRowBands(int rows, int64_t workPerRow, lvRowBandFn fn, void *context, int maxWorkers = 0);

// Threads that may run bands at once, the calling thread included (1 or more).
int RowBandWorkers();

// The worker numbers a call with these rows and work may use: 1 where it would
// run on the calling thread alone. Callers size per-worker scratch by it and
// pass it as maxWorkers.
int RowBandWorkersFor(int rows, int64_t workPerRow);

// Caps the threads used from now on: 1 runs every band on the calling thread,
// 0 takes the machine's processors again (at most 8). For benchmarks and tests.
void SetRowBandWorkers(int count);

// The template form: f(first, end, worker).
template <class F> void ForRowBands(int rows, int64_t workPerRow, const F &f, int maxWorkers = 0) {
    RunRowBands(
        rows, workPerRow,
        [](void *c, int first, int end, int worker) { (*static_cast<const F *>(c))(first, end, worker); },
        const_cast<void *>(static_cast<const void *>(&f)), maxWorkers);
}

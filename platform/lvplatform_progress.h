// lvplatform_progress.h - whether a run moves: the progress a stop signal's ending watches.
//
// A stopped run is ended without waiting only once it is stuck, and stuck is a matter of
// progress, not of time: a save, a decode or a computation under way when the stop came
// is let finish. One thread is watched at a time (the script thread while the script
// runs, the main thread during the shut-down); outside a wait it named, it moves while it
// is runnable (on a processor, or waiting for one however crowded the machine), while its
// writes go out, or while it is inside a write to a regular file. A thread asleep in a
// write nobody reads, a read nobody answers, a library call that never returns or a wait
// for a helper that does not answer does none of these.
#ifndef LVPLATFORM_PROGRESS_H
#define LVPLATFORM_PROGRESS_H

#include <cstddef>

// The calling thread becomes the watched one.
void WatchThisThreadsProgress(void);
// Bytes that went out (a write that returned); counted when the calling thread is the
// watched one.
void NoteWrittenBytes(size_t count);
// The calling thread begins (1) or ends (0) a write to a regular file or a disk, or its
// flush (the file layer says so around each): the watched thread inside one moves, since
// the call ends as the disk takes the bytes however slow it is. Calls nest; only the
// watched thread's are kept, in a record of their own that the watch reads, so that no
// thread's descriptors are looked at by another.
void NoteFileWrite(int begins);
// What the watched thread waits on from now (a static text such as "the dialog helper",
// with the process that should answer, or 0), or nothing (nullptr). While a wait is named
// the thread's own processor time is no progress: a wait that polls is still a wait.
void NoteRunWait(const char *what, int process);
// Takes the mark the next RunMovedSinceMark compares with. Safe in a signal handler.
void MarkRunProgress(void);
// 1 when the run moved since the mark over windowMs (the watched thread's bytes went out,
// it ran for a sixteenth of the window, it was on a processor or waiting for one for half
// of it, it is runnable now, or it is inside a write to a regular file it noted with
// NoteFileWrite); takes a new mark
// either way.
int RunMovedSinceMark(int windowMs);
// Where the watched thread is held, for a report, as the end of a sentence that starts
// "<the script> ..." ("is blocked in a write to ./fifo that nobody reads", "sleeps in the
// system call futex and makes no progress"): only what it was seen doing; *process: a
// process named by the wait that does not answer (0 when none). Reads the thread's system
// call from /proc.
void DescribeRunStall(char *text, size_t size, int *process);

// Any one thread's traffic, for a watch over a library call that waits for a server: the
// bytes its system calls read and wrote (sockets included) and the time it wanted a
// processor. The thread is the kernel's id (gettid).
struct lvThreadTraffic {
    int thread;
    long long bytes;     // -1: not readable
    long long wantedNs;  // -1: not readable
};
void MarkThreadTraffic(lvThreadTraffic *mark, int thread);
// 1 when the thread moved since the mark over windowMs: it read or wrote a byte, it was
// on a processor or waiting for one for half of the window, or it is runnable now (or its
// figures cannot be read); takes a new mark either way.
int ThreadMovedSinceMark(lvThreadTraffic *mark, int windowMs);
// Where a thread is held, as DescribeRunStall says it (no named wait).
void DescribeThreadStall(int thread, char *text, size_t size);

#endif

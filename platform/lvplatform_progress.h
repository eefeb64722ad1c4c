// lvplatform_progress.h - whether a run moves: the progress a stop signal's ending watches.
//
// A stopped run is ended without waiting only once it is stuck, and stuck is a matter of
// progress, not of time: a save, a decode or a computation under way when the stop came
// is let finish. One thread is watched at a time (the script thread while the script
// runs, the main thread during the shut-down); it moves while it runs on a processor
// outside a wait it named, or while its writes to files go out. A thread
// asleep in a write nobody reads, in a library call that never returns or in a wait for
// a helper that does not answer does neither.
#ifndef LVPLATFORM_PROGRESS_H
#define LVPLATFORM_PROGRESS_H

#include <cstddef>

// The calling thread becomes the watched one.
void WatchThisThreadsProgress(void);
// Bytes that went out (a write that returned); counted when the calling thread is the
// watched one.
void NoteWrittenBytes(size_t count);
// What the watched thread waits on from now (a static text such as "the dialog helper",
// with the process that should answer, or 0), or nothing (nullptr). While a wait is named
// the thread's own processor time is no progress: a wait that polls is still a wait.
void NoteRunWait(const char *what, int process);
// Takes the mark the next RunMovedSinceMark compares with. Safe in a signal handler.
void MarkRunProgress(void);
// 1 when the run moved since the mark over windowMs (the watched thread's bytes went out,
// or it ran for a sixteenth of the window at least); takes a new mark either way.
int RunMovedSinceMark(int windowMs);
// Where the watched thread is held, for a report, as the end of a sentence that starts
// "<the script> ..." ("is blocked in a write to ./fifo that nobody reads"); *process: a
// process named by the wait that does not answer (0 when none). Reads the thread's system
// call from /proc.
void DescribeRunStall(char *text, size_t size, int *process);

#endif

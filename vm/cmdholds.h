// cmdholds.h - what running commands hold: records a command keeps until it returns or
// throws.
//
// Every command call of the interpreter opens a hold frame (lvCommandHoldFrame, in
// CallNativeGuarded) and closes it on every way out, so a command's holds end with it. A
// command that runs script code (an option read through a metamethod, a callback, a
// comparator, an event handler) runs further commands inside its own frame; their holds
// sit above its own and are dropped when they return. So "held by an outer command" is
// exactly "a command that is still running below this one holds it" - what the object
// registry asks before an object is freed (runtime/objectuse.h), which keeps two kinds of
// record here: the identifiers a command was given and the objects it found by them.
//
// Cost on the hot path: one word saved and one set at a command's entry, one restored at
// its exit. Each thread keeps its own holds: no locking.
#pragma once

// One record: an object's address, or (object null) an identifier as number and handle.
struct lvCommandHold {
    const void *object;
    const void *handle;
    int number;
};

// The holds of every running command, innermost last. The count of items in use and the
// innermost frame's first item share one word (count in the low half, first item in the
// high half, -1 there while no command runs), so that a command's entry and exit each move
// one word.
struct lvCommandHolds {
    lvCommandHold *items;      // grown on demand, kept for the run
    int capacity;              // items allocated
    unsigned long long marks;  // count | frame base << 32
};

// Each thread has its own: a command runs on the thread that owns the machine, and an engine
// thread that looks an object up is never inside a command of its own.
extern thread_local lvCommandHolds gCommandHolds;

inline int HoldCount() { return (int)(unsigned)gCommandHolds.marks; }
inline int HoldFrameBase() { return (int)(unsigned)(gCommandHolds.marks >> 32); }

// The frame of one command call: its holds begin at the count it found and end with it.
struct lvCommandHoldFrame {
    unsigned long long saved;
    lvCommandHoldFrame() : saved(gCommandHolds.marks) { gCommandHolds.marks = (saved & 0xFFFFFFFFull) * 0x100000001ull; }
    ~lvCommandHoldFrame() { gCommandHolds.marks = saved; }
    lvCommandHoldFrame(const lvCommandHoldFrame &) = delete;
    lvCommandHoldFrame &operator=(const lvCommandHoldFrame &) = delete;
};

// Keeps the record until the running command returns; nothing outside a command (start-up,
// the main loop's own work). A record the command already holds is not stored again. Out
// of memory the record is not kept.
void HoldForCommand(const lvCommandHold &hold);
// Whether the running (innermost) command holds the record.
bool HeldByRunningCommand(const lvCommandHold &hold);
// Whether a command that is still running below the innermost one holds the record.
bool HeldByOuterCommand(const lvCommandHold &hold);

// The running command lets go of one record it holds (before script code it runs by design
// may change it; it looks the record up again after). Nothing outside a command.
void LetGoOfHold(const lvCommandHold &hold);

// The running command lets go of what it came to hold since the count was `count`
// (HoldCount then): a command that has finished with the records it worked on before it
// runs script code by design (a callback brush's callback once its styles are applied)
// lets go of them first. Nothing outside a command.
inline void LetGoOfHoldsSince(int count)
{
    if (HoldFrameBase() >= 0 && count >= HoldFrameBase() && HoldCount() > count)
        gCommandHolds.marks = (gCommandHolds.marks & ~0xFFFFFFFFull) | (unsigned)count;
}

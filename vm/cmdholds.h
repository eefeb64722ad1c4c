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
// Cost on the hot path: two words saved and one set at a command's entry, two restored at
// its exit. The machine runs on one script thread at a time (ClaimVMState): no locking.
#pragma once

// One record: an object's address, or (object null) an identifier as number and handle.
struct lvCommandHold {
    const void *object;
    const void *handle;
    int number;
};

// The holds of every running command, innermost last.
struct lvCommandHolds {
    lvCommandHold *items;  // grown on demand, kept for the run
    int count;             // items in use
    int capacity;          // items allocated
    int frameBase;         // first item of the innermost command; -1 while no command runs
};

extern lvCommandHolds gCommandHolds;

// The frame of one command call: its holds begin at the count it found and end with it.
struct lvCommandHoldFrame {
    int count, frameBase;
    lvCommandHoldFrame() : count(gCommandHolds.count), frameBase(gCommandHolds.frameBase)
    {
        gCommandHolds.frameBase = count;
    }
    ~lvCommandHoldFrame()
    {
        gCommandHolds.count = count;
        gCommandHolds.frameBase = frameBase;
    }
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

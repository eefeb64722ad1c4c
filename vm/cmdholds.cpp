// cmdholds.cpp - the holds of running commands (vm/cmdholds.h).
//
// Depends on: nothing but the C library (each thread's array lives until the thread ends).
#include "vm/cmdholds.h"

#include <cstdlib>

thread_local lvCommandHolds gCommandHolds = {nullptr, 0, 0xFFFFFFFF00000000ull};

// Gives the thread's array back when the thread ends (made when the array first grows);
// after that the thread's commands hold nothing more (a thread's last exit steps).
static thread_local bool holdsReleased = false;
struct lvHoldsRelease {
    bool armed = false;
    ~lvHoldsRelease()
    {
        free(static_cast<void *>(gCommandHolds.items));
        gCommandHolds.items = nullptr;
        gCommandHolds.capacity = 0;
        holdsReleased = true;
    }
};
static thread_local lvHoldsRelease holdsRelease;

static bool Same(const lvCommandHold &a, const lvCommandHold &b)
{
    return a.object == b.object && a.handle == b.handle && a.number == b.number;
}

bool HeldByRunningCommand(const lvCommandHold &hold)
{
    int base = HoldFrameBase(), count = HoldCount();
    if (!gCommandHolds.items) return false;
    for (int i = base < 0 ? count : base; i < count; i++)
        if (Same(gCommandHolds.items[i], hold)) return true;
    return false;
}

void HoldForCommand(const lvCommandHold &hold)
{
    lvCommandHolds &h = gCommandHolds;
    int count = HoldCount();
    if (HoldFrameBase() < 0 || HeldByRunningCommand(hold)) return;
    if (count >= h.capacity) {
        if (holdsReleased) return;
        int capacity = h.capacity ? h.capacity * 2 : 64;
        void *grown = realloc(static_cast<void *>(h.items), sizeof(lvCommandHold) * (size_t)capacity);
        if (!grown) return;
        h.items = static_cast<lvCommandHold *>(grown);
        h.capacity = capacity;
        holdsRelease.armed = true;
    }
    h.items[count] = hold;
    h.marks++;  // the count is the low half
}

void LetGoOfHold(const lvCommandHold &hold)
{
    int base = HoldFrameBase(), count = HoldCount();
    if (base < 0 || !gCommandHolds.items) return;
    for (int i = base; i < count; i++)
        if (Same(gCommandHolds.items[i], hold)) {
            gCommandHolds.items[i] = gCommandHolds.items[count - 1];
            gCommandHolds.marks--;  // the count is the low half
            return;
        }
}

bool HeldByOuterCommand(const lvCommandHold &hold)
{
    if (!gCommandHolds.items) return false;
    for (int i = 0, base = HoldFrameBase(); i < base; i++)
        if (Same(gCommandHolds.items[i], hold)) return true;
    return false;
}

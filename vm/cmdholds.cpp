// cmdholds.cpp - the holds of running commands (vm/cmdholds.h).
//
// Depends on: nothing but the C library (the array lives for the run).
#include "vm/cmdholds.h"

#include <cstdlib>

lvCommandHolds gCommandHolds = {nullptr, 0, 0xFFFFFFFF00000000ull};

static bool Same(const lvCommandHold &a, const lvCommandHold &b)
{
    return a.object == b.object && a.handle == b.handle && a.number == b.number;
}

bool HeldByRunningCommand(const lvCommandHold &hold)
{
    int base = HoldFrameBase(), count = HoldCount();
    for (int i = base < 0 ? count : base; i < count; i++)
        if (Same(gCommandHolds.items[i], hold)) return true;
    return false;
}

void HoldForCommand(const lvCommandHold &hold)
{
    lvCommandHolds &h = gCommandHolds;
    int count = HoldCount();
    if (HoldFrameBase() < 0 || HeldByRunningCommand(hold)) return;
    if (count == h.capacity) {
        int capacity = h.capacity ? h.capacity * 2 : 64;
        void *grown = realloc(static_cast<void *>(h.items), sizeof(lvCommandHold) * (size_t)capacity);
        if (!grown) return;
        h.items = static_cast<lvCommandHold *>(grown);
        h.capacity = capacity;
    }
    h.items[count] = hold;
    h.marks++;  // the count is the low half
}

bool HeldByOuterCommand(const lvCommandHold &hold)
{
    for (int i = 0, base = HoldFrameBase(); i < base; i++)
        if (Same(gCommandHolds.items[i], hold)) return true;
    return false;
}

// cmdholds.cpp - the holds of running commands (vm/cmdholds.h).
//
// Depends on: nothing but the C library (the array lives for the run).
#include "vm/cmdholds.h"

#include <cstdlib>

lvCommandHolds gCommandHolds = {nullptr, 0, 0, -1};

static bool Same(const lvCommandHold &a, const lvCommandHold &b)
{
    return a.object == b.object && a.handle == b.handle && a.number == b.number;
}

bool HeldByRunningCommand(const lvCommandHold &hold)
{
    const lvCommandHolds &h = gCommandHolds;
    for (int i = h.frameBase < 0 ? h.count : h.frameBase; i < h.count; i++)
        if (Same(h.items[i], hold)) return true;
    return false;
}

void HoldForCommand(const lvCommandHold &hold)
{
    lvCommandHolds &h = gCommandHolds;
    if (h.frameBase < 0 || HeldByRunningCommand(hold)) return;
    if (h.count == h.capacity) {
        int capacity = h.capacity ? h.capacity * 2 : 64;
        void *grown = realloc(static_cast<void *>(h.items), sizeof(lvCommandHold) * (size_t)capacity);
        if (!grown) return;
        h.items = static_cast<lvCommandHold *>(grown);
        h.capacity = capacity;
    }
    h.items[h.count++] = hold;
}

bool HeldByOuterCommand(const lvCommandHold &hold)
{
    const lvCommandHolds &h = gCommandHolds;
    for (int i = 0; i < h.frameBase; i++)
        if (Same(h.items[i], hold)) return true;
    return false;
}

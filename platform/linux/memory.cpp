// memory.cpp - the allocator of the whole system.
//
// Blocks come from the process heap, so any subsystem or plug-in may free a block
// that another allocated. Depends on: the C library only.
// Limits: none beyond the heap's; a thread-local fault seam lets tests make
// allocations fail on purpose.
#include "platform/lvplatform.h"
#include "platform/lvplatform_memory.h"
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

// ---- State ------------------------------------------------------------------

// Allocations still allowed on this thread before they fail; negative: no limit.
static thread_local int64_t allocationsLeft = -1;

// ---- Allocation ---------------------------------------------------------------

// The test seam: false when this allocation is to fail.
static bool AllocationAllowed()
{
    if (allocationsLeft >= 0) {
        if (allocationsLeft == 0) return false;
        allocationsLeft--;
    }
    return true;
}

void *AllocMemory(size_t size, int clear)
{
    if (size == 0 || !AllocationAllowed()) return nullptr;
    return clear ? std::calloc(1, size) : std::malloc(size);
}

void *AllocLargeMemory(size_t size, int clear)
{
    constexpr size_t kHuge = 2u << 20;
    if (size < kHuge) return AllocMemory(size, clear);
    if (!AllocationAllowed()) return nullptr;
    size_t rounded = (size + kHuge - 1) / kHuge * kHuge;
    if (rounded < size) return nullptr;
    void *block = nullptr;
    if (posix_memalign(&block, kHuge, rounded) != 0) return nullptr;
    // Where the system keeps huge pages for those who ask, a page fault then maps 2 MiB;
    // refused, the block works as any other.
    madvise(block, rounded, MADV_HUGEPAGE);
    if (clear) memset(block, 0, size);
    return block;
}

void FreeMemory(void *block)
{
    std::free(block);
}

void FailAllocMemoryAfter(int64_t count)
{
    allocationsLeft = count < 0 ? -1 : count;
}

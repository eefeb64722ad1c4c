// memory.cpp - the allocator of the whole system.
//
// Blocks come from the process heap, so any subsystem or plug-in may free a block
// that another allocated. Large blocks are mapped on their own (see AllocLargeMemory):
// every fresh 4 KiB page costs a fault when first written, and a picture of a 640x480
// display is three hundred of them, paid again at every start. Depends on: the C
// library only. Limits: none beyond the heap's; a thread-local fault seam lets tests
// make allocations fail on purpose.
#include "platform/lvplatform.h"
#include "platform/lvplatform_memory.h"
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <mutex>
#include <sys/mman.h>
#include <unordered_map>
#include <vector>

// Older C library headers lack it; a kernel without it refuses the request.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// ---- State ------------------------------------------------------------------

// Allocations still allowed on this thread before they fail; negative: no limit.
static thread_local int64_t allocationsLeft = -1;

static bool SeamRefuses()
{
    if (allocationsLeft < 0) return false;
    if (allocationsLeft == 0) return true;
    allocationsLeft--;
    return false;
}

// ---- Allocation ---------------------------------------------------------------

void *AllocMemory(size_t size, int clear)
{
    if (size == 0) return nullptr;
    if (SeamRefuses()) return nullptr;
    return clear ? std::calloc(1, size) : std::malloc(size);
}

// Large blocks come back here too: a caller need not know which kind its block is.
void FreeMemory(void *block)
{
    FreeLargeMemory(block);
}

void FailAllocMemoryAfter(int64_t count)
{
    allocationsLeft = count < 0 ? -1 : count;
}

// ---- Large blocks ---------------------------------------------------------------
// A mapping starts on a huge-page boundary; the block starts kLargeOffset bytes in, so a
// pointer that does not sit at that offset from a boundary is a heap block, told apart
// without the lock. The mappings' lengths are kept in a table under a lock: freeing a
// heap block that happens to sit at that offset finds no entry and goes to the heap.

namespace {

const size_t kHugePage = (size_t)2 << 20;
const size_t kSmallPage = 4096;
const size_t kLargeOffset = 64;  // keeps the block aligned for vector rows

// Freed mappings are kept for the next block that fits them, up to kSpareLimit bytes:
// a program that makes and frees pictures of one size again and again (the frames of an
// anim, a transition's work pictures) then faults its pages in once, not at every turn.
const size_t kSpareLimit = (size_t)128 << 20;

struct lvSpareMapping {
    uintptr_t start;
    size_t length;
};

struct lvLargeBlocks {
    std::mutex lock;
    std::unordered_map<uintptr_t, size_t> lengths;  // block address -> mapping length
    std::vector<lvSpareMapping> spare;              // freed mappings kept for reuse
    size_t spareBytes = 0;
};

lvLargeBlocks &LargeBlocks()
{
    static lvLargeBlocks *blocks = new lvLargeBlocks;  // outlives every static destructor
    return *blocks;
}

bool MaybeLarge(const void *block)
{
    return ((uintptr_t)block & (kHugePage - 1)) == kLargeOffset;
}

// The mapping's length: pages for the block, rounded up to a whole huge page where the
// last part-filled huge page is at least half used (below that the tail stays in small
// pages and the rest of the block in huge ones).
size_t MappingLength(size_t size)
{
    size_t bytes = size + kLargeOffset;
    size_t pages = (bytes + kSmallPage - 1) & ~(kSmallPage - 1);
    size_t tail = pages & (kHugePage - 1);
    if (tail >= kHugePage / 2) pages = (pages + kHugePage - 1) & ~(kHugePage - 1);
    return pages;
}

// A kept mapping at least length long and not a quarter longer (a smaller block would
// hold on to memory it does not use), taken off the spare list; 0 when none fits. Of
// mappings alike the one freed last: its pages were the last written (a block freed
// unwritten holds pages not yet faulted in, each a fault and a clear at first use), and
// its lines are the likeliest to be in the caches still.
uintptr_t TakeSpareMapping(lvLargeBlocks &blocks, size_t length, size_t *taken)
{
    size_t best = blocks.spare.size();
    for (size_t i = blocks.spare.size(); i-- > 0;) {
        size_t l = blocks.spare[i].length;
        if (l < length || l - length > length / 4) continue;
        if (best == blocks.spare.size() || l < blocks.spare[best].length) best = i;
    }
    if (best == blocks.spare.size()) return 0;
    lvSpareMapping m = blocks.spare[best];
    blocks.spare.erase(blocks.spare.begin() + (ptrdiff_t)best);  // the others keep their order
    blocks.spareBytes -= m.length;
    *taken = m.length;
    return m.start;
}

// A block in a kept mapping (its bytes those of the block freed there), or nullptr.
void *ReuseLargeBlock(size_t length)
{
    lvLargeBlocks &blocks = LargeBlocks();
    std::lock_guard<std::mutex> hold(blocks.lock);
    size_t taken = 0;
    uintptr_t start = TakeSpareMapping(blocks, length, &taken);
    if (!start) return nullptr;
    void *block = (void *)(start + kLargeOffset);
    try {
        blocks.lengths.emplace((uintptr_t)block, taken);
    } catch (const std::bad_alloc &) {
        munmap((void *)start, taken);
        return nullptr;
    }
    return block;
}

// fresh (when given) is set to 1 for a block in a new mapping, whose bytes all read as
// zero, and to 0 for one in a kept mapping (uncleared unless clear asked for it).
void *MapLargeBlock(size_t size, int clear, int *fresh = nullptr)
{
    if (fresh) *fresh = 0;
    if (size > ((size_t)1 << 46)) return nullptr;
    size_t length = MappingLength(size);
    if (void *block = ReuseLargeBlock(length)) {
        if (clear) std::memset(block, 0, size);
        return block;
    }
    // Mapped a huge page longer than asked and trimmed to a boundary at both ends.
    size_t span = length + kHugePage;
    void *raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    uintptr_t start = ((uintptr_t)raw + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1);
    if (start > (uintptr_t)raw) munmap(raw, start - (uintptr_t)raw);
    uintptr_t end = (uintptr_t)raw + span;
    if (end > start + length) munmap((void *)(start + length), end - (start + length));
    madvise((void *)start, length, MADV_HUGEPAGE);  // advice only: small pages where refused
    void *block = (void *)(start + kLargeOffset);
    lvLargeBlocks &blocks = LargeBlocks();
    try {
        std::lock_guard<std::mutex> hold(blocks.lock);
        blocks.lengths.emplace((uintptr_t)block, length);
    } catch (const std::bad_alloc &) {
        munmap((void *)start, length);
        return nullptr;
    }
    if (fresh) *fresh = 1;
    return block;
}

// The mapping's length of a large block, 0 for a heap block; with take the entry goes.
size_t LargeLength(void *block, bool take)
{
    if (!MaybeLarge(block)) return 0;
    lvLargeBlocks &blocks = LargeBlocks();
    std::lock_guard<std::mutex> hold(blocks.lock);
    auto it = blocks.lengths.find((uintptr_t)block);
    if (it == blocks.lengths.end()) return 0;
    size_t length = it->second;
    if (take) blocks.lengths.erase(it);
    return length;
}

}  // namespace

void *AllocLargeMemory(size_t size, int clear)
{
    if (size == 0) return nullptr;
    if (SeamRefuses()) return nullptr;
    if (size < LV_LARGE_BLOCK) return clear ? std::calloc(1, size) : std::malloc(size);
    return MapLargeBlock(size, clear);
}

void *AllocLargeMemoryUncleared(size_t size, int *readsZero)
{
    *readsZero = 0;
    if (size < LV_LARGE_BLOCK) return AllocLargeMemory(size, 0);
    if (SeamRefuses()) return nullptr;
    return MapLargeBlock(size, 0, readsZero);
}

void FreeLargeMemory(void *block)
{
    if (!block) return;
    size_t length = LargeLength(block, true);
    if (!length) {
        std::free(block);
        return;
    }
    uintptr_t start = (uintptr_t)block - kLargeOffset;
    {
        lvLargeBlocks &blocks = LargeBlocks();
        std::lock_guard<std::mutex> hold(blocks.lock);
        if (blocks.spareBytes + length <= kSpareLimit) {
            try {
                blocks.spare.push_back({start, length});
                blocks.spareBytes += length;
                return;
            } catch (const std::bad_alloc &) {
            }
        }
    }
    munmap((void *)start, length);
}

void *ReallocLargeMemory(void *block, size_t size)
{
    if (size == 0) {
        FreeLargeMemory(block);
        return nullptr;
    }
    size_t length = block ? LargeLength(block, false) : 0;
    if (!length && size < LV_LARGE_BLOCK) return std::realloc(block, size);
    if (length && size <= length - kLargeOffset && size >= LV_LARGE_BLOCK) return block;
    void *grown = size < LV_LARGE_BLOCK ? std::malloc(size) : MapLargeBlock(size, 0);
    if (!grown) return nullptr;
    if (block) {
        size_t old = length ? length - kLargeOffset : malloc_usable_size(block);
        std::memcpy(grown, block, old < size ? old : size);
        FreeLargeMemory(block);
    }
    return grown;
}

void AdviseHugePages(void *block, size_t size)
{
    if (!block || size < LV_LARGE_BLOCK) return;
    uintptr_t start = ((uintptr_t)block + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1);
    uintptr_t end = ((uintptr_t)block + size) & ~(uintptr_t)(kHugePage - 1);
    if (end > start) madvise((void *)start, end - start, MADV_HUGEPAGE);
}

void ReleaseFreeHeapPages(void)
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// ---- Start-up heap ---------------------------------------------------------------

// Start-up fills the script machine's tables with a few thousand small blocks, some six
// hundred kilobytes of fresh heap: a page fault for every 4 KiB page, and a fault costs
// far more than the page's use (several times more again in a virtual machine). Here the
// heap grows by the given bytes at once and the system is asked to fill those pages in
// one call; the blocks are then freed for the allocations that follow.
void PrefaultHeap(size_t bytes)
{
    // Pieces under the C library's mapping threshold, so that they come from the heap.
    // One more is taken after them and shrunk where it lies to a guard: the freed pieces
    // then cannot join the heap's top, which the library would hand back to the system
    // at once (a guard taken with malloc came from some free block lower down, and the
    // prefaulted pages went back before they were used). The guard stays, the last one
    // only.
    const size_t piece = (size_t)120 << 10;
    const size_t most = 32;
    size_t count = bytes / piece < most ? bytes / piece : most;
    void *pieces[most + 1] = {};
    for (size_t i = 0; i <= count; i++) pieces[i] = std::malloc(piece);
    static void *volatile guard = nullptr;
    if (void *shrunk = pieces[count] ? std::realloc(pieces[count], 64) : nullptr) {
        void *old = guard;
        guard = shrunk;
        std::free(old);
    } else {
        std::free(pieces[count]);
    }
    for (size_t i = 0; i < count; i++) {
        if (!pieces[i]) continue;
        uintptr_t start = ((uintptr_t)pieces[i] + kSmallPage - 1) & ~(uintptr_t)(kSmallPage - 1);
        uintptr_t end = ((uintptr_t)pieces[i] + piece) & ~(uintptr_t)(kSmallPage - 1);
        // Advice only: an older kernel refuses it and the pages fault in as they are used.
        if (end > start) madvise((void *)start, end - start, MADV_POPULATE_WRITE);
    }
    for (size_t i = 0; i < count; i++) std::free(pieces[i]);
}

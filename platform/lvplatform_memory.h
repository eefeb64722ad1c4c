// Large blocks (picture buffers, window surfaces): a block of LV_LARGE_BLOCK bytes or
// more is mapped on its own, 2 MiB aligned and, where the rounding wastes less than half
// a huge page, in whole huge pages, which the system backs with huge pages when it
// offers them; filling a 640x480 picture then takes one page fault instead of three
// hundred. Freed mappings, up to 128 MB, are kept for the next block they fit, so
// pictures made and freed again and again are not faulted in afresh each time. Smaller
// blocks come from the heap. AllocLargeMemory counts against the
// failure seam of AllocMemory (FailAllocMemoryAfter) like any allocation.
#ifndef LVPLATFORM_MEMORY_H
#define LVPLATFORM_MEMORY_H

#include <cstddef>

#define LV_LARGE_BLOCK ((size_t)1 << 20)

// A block of size bytes, zero-filled when clear != 0; nullptr for size 0 or no memory.
// Such a block is freed through FreeMemory or FreeLargeMemory (or ReallocLargeMemory),
// never by the C library's free.
void *AllocLargeMemory(size_t size, int clear);
// A block as AllocLargeMemory(size, 0) makes it, and whether its bytes are known to read
// as zero: *readsZero is 1 for a large block in a fresh mapping, whose pages the system
// has not even filled in yet (a caller that would write zeros over it can leave it
// untouched, and the pages cost nothing until written), 0 for any other block.
void *AllocLargeMemoryUncleared(size_t size, int *readsZero);
// Releases a block from AllocLargeMemory; any other heap block (malloc's) goes back to
// the heap, so a caller whose blocks come from both may free every one through it
// (FreeMemory does the same). nullptr is ignored.
void FreeLargeMemory(void *block);
// realloc over large and heap blocks alike; not counted by the failure seam (other
// libraries allocate through it, see sdl_init.cpp). A size of 0 frees the block and
// gives nullptr.
void *ReallocLargeMemory(void *block, size_t size);

// Asks the system to back the whole huge pages inside a heap block (one from malloc or
// realloc, of LV_LARGE_BLOCK or more) with huge pages as they are first touched: a block
// filled piece by piece, as a download's body, then takes a page fault every 2 MiB
// instead of every 4 KiB. Advice only; nothing happens to a smaller block.
void AdviseHugePages(void *block, size_t size);

// Hands the C library's free heap pages back to the system: the whole pages inside free
// blocks, in every thread's arena, and the main heap's top. A freed block stays in the
// arena of the thread that made it, whichever thread frees it, and the arena passes to
// the next thread made when that one ends: threads made and ended again and again (a
// video's, its decoder's) leave holes that the next ones fill differently, each time a
// little more of every arena resident. Costs a walk of the free blocks (under a
// millisecond after a video), and the pages handed back are faulted in again when used.
void ReleaseFreeHeapPages(void);

// Grows the heap by about bytes with its pages filled in at once, for the many small
// blocks that follow (start-up's tables): one system call instead of a page fault for
// every page. Nothing is kept but a 64-byte guard; at most 3.75 MB are prepared.
void PrefaultHeap(size_t bytes);

#endif

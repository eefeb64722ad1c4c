// lvplatform_memory.h - large blocks of the system's allocator (platform/linux/memory.cpp).
#pragma once
#include <cstddef>

// A block for a large buffer that is written whole again and again (a video picture): as
// AllocMemory (FreeMemory releases it, the same test seam counts it), but from 2 MiB up
// aligned to and advised for the system's huge pages, so that first touching it takes a
// few page faults instead of one per 4 KiB page.
void *AllocLargeMemory(size_t size, int clear);

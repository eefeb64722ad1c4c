#include "platform/lvplatform.h"
#include "platform/lvplatform_memory.h"
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

TEST(Memory, ZeroSizeGivesNothing)
{
    EXPECT_EQ(AllocMemory(0, 1), nullptr);
    EXPECT_EQ(AllocMemory(0, 0), nullptr);
    FreeMemory(nullptr);
}

TEST(Memory, ClearedBlocksAreZero)
{
    unsigned char *p = static_cast<unsigned char *>(AllocMemory(4096, 1));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4096; i++) ASSERT_EQ(p[i], 0) << i;
    std::memset(p, 0xAB, 4096);
    FreeMemory(p);
}

TEST(Memory, FailureSeamCountsAndStaysOnItsThread)
{
    FailAllocMemoryAfter(2);
    void *a = AllocMemory(16, 0);
    void *b = AllocMemory(16, 1);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(AllocMemory(16, 0), nullptr);
    EXPECT_EQ(AllocMemory(1, 1), nullptr);
    void *other = nullptr;
    std::thread t([&] { other = AllocMemory(16, 0); });  // other threads allocate as usual
    t.join();
    EXPECT_NE(other, nullptr);
    FailAllocMemoryAfter(-1);
    void *c = AllocMemory(16, 0);
    EXPECT_NE(c, nullptr);
    // a block from one thread is freed on another
    std::thread f([&] {
        FreeMemory(a);
        FreeMemory(other);
    });
    f.join();
    FreeMemory(b);
    FreeMemory(c);
}

// Large blocks are mapped apart from the heap; the free and realloc paths must tell them
// from heap blocks, or a picture's pixels go to free() and a heap block to munmap().
TEST(Memory, LargeBlocksAreZeroWritableAndFreedByKind)
{
    const size_t sizes[] = {16, LV_LARGE_BLOCK - 1, LV_LARGE_BLOCK, 640 * 480 * 4, (size_t)5 << 20};
    int n = 0;
    for (size_t size : sizes) {
        unsigned char *p = static_cast<unsigned char *>(AllocLargeMemory(size, 1));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ((uintptr_t)p % 16, 0u) << size;
        for (size_t i = 0; i < size; i += 4093) ASSERT_EQ(p[i], 0) << size << " at " << i;
        EXPECT_EQ(p[size - 1], 0) << size;
        std::memset(p, 0x5A, size);  // every byte of the block is its own
        // Either free releases either kind (a picture's owner frees it with FreeMemory).
        if (n++ % 2) FreeMemory(p);
        else FreeLargeMemory(p);
    }
    for (size_t size : sizes) FreeMemory(AllocLargeMemory(size, 0));
    // Heap blocks (the allocator of another library) go back to the heap.
    FreeLargeMemory(std::malloc(100));
    FreeLargeMemory(AllocMemory(3 << 20, 0));
    FreeLargeMemory(nullptr);
    EXPECT_EQ(AllocLargeMemory(0, 1), nullptr);
}

// A freed picture's mapping serves the next picture of its size: it must come back
// cleared when asked, and a block far smaller must not take a much longer mapping. Of
// two alike, the one freed last comes back first (the other may never have been written,
// its pages still to fault in).
TEST(Memory, FreedLargeBlocksServeTheNextOfTheirSizeCleared)
{
    const size_t size = ((size_t)7 << 20) + 123;  // a size no other test here frees
    unsigned char *a = static_cast<unsigned char *>(AllocLargeMemory(size, 0));
    ASSERT_NE(a, nullptr);
    std::memset(a, 0xC3, size);
    FreeMemory(a);
    unsigned char *b = static_cast<unsigned char *>(AllocLargeMemory(size, 1));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b, a);  // the kept mapping, not a fresh one
    for (size_t i = 0; i < size; i += 997) ASSERT_EQ(b[i], 0) << i;
    EXPECT_EQ(b[size - 1], 0);
    std::memset(b, 0x3C, size);
    FreeMemory(b);
    unsigned char *c = static_cast<unsigned char *>(AllocLargeMemory(size, 0));  // not cleared: reused as is
    ASSERT_EQ(c, a);
    unsigned char *big = static_cast<unsigned char *>(AllocLargeMemory((size_t)16 << 20, 1));
    ASSERT_NE(big, nullptr);
    FreeMemory(big);
    unsigned char *small = static_cast<unsigned char *>(AllocLargeMemory(LV_LARGE_BLOCK, 1));
    EXPECT_NE(small, big);
    FreeMemory(small);
    unsigned char *d = static_cast<unsigned char *>(AllocLargeMemory(size, 0));
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d, c);
    FreeMemory(d);
    FreeMemory(c);
    EXPECT_EQ(AllocLargeMemory(size, 0), c);
    EXPECT_EQ(AllocLargeMemory(size, 0), d);
    FreeMemory(c);
    FreeMemory(d);
}

TEST(Memory, LargeReallocKeepsContentsAcrossTheThreshold)
{
    const size_t small = 1000, large = LV_LARGE_BLOCK + 12345, larger = (size_t)3 << 20;
    unsigned char *p = static_cast<unsigned char *>(ReallocLargeMemory(nullptr, small));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < small; i++) p[i] = (unsigned char)(i * 7);
    p = static_cast<unsigned char *>(ReallocLargeMemory(p, large));  // heap -> mapped
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < small; i++) ASSERT_EQ(p[i], (unsigned char)(i * 7)) << i;
    for (size_t i = 0; i < large; i++) p[i] = (unsigned char)(i * 13);
    p = static_cast<unsigned char *>(ReallocLargeMemory(p, larger));  // mapped -> mapped
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < large; i++) ASSERT_EQ(p[i], (unsigned char)(i * 13)) << i;
    p = static_cast<unsigned char *>(ReallocLargeMemory(p, small));  // mapped -> heap
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < small; i++) ASSERT_EQ(p[i], (unsigned char)(i * 13)) << i;
    EXPECT_EQ(ReallocLargeMemory(p, 0), nullptr);
}

TEST(Memory, FailureSeamCountsLargeBlocks)
{
    FailAllocMemoryAfter(1);
    void *a = AllocLargeMemory(LV_LARGE_BLOCK * 2, 0);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(AllocLargeMemory(LV_LARGE_BLOCK * 2, 0), nullptr);
    EXPECT_EQ(AllocLargeMemory(64, 0), nullptr);
    FailAllocMemoryAfter(-1);
    // Blocks freed on another thread than the one that made them.
    std::thread t([&] { FreeLargeMemory(a); });
    t.join();
}

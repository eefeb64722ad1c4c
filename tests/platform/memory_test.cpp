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

// The worker that fills in a block's pages ahead of a writer: what the block holds
// never changes, pages well past the writer's report stay untouched (a reservation the
// writer never fills costs nothing), and a report lets the worker move on. Pages are
// counted resident through mincore.
#include <sys/mman.h>
#include <unistd.h>
#include <chrono>
#include <vector>

namespace {
size_t ResidentPages(const uint8_t *from, size_t bytes)
{
    std::vector<unsigned char> map((bytes + 4095) / 4096);
    if (mincore((void *)from, bytes, map.data()) != 0) return (size_t)-1;
    size_t n = 0;
    for (unsigned char m : map) n += m & 1;
    return n;
}

// Waits (at most ten seconds) until the pages in [from, from + bytes) are all resident.
bool WaitResident(const uint8_t *from, size_t bytes)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ResidentPages(from, bytes) != bytes / 4096) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}
}  // namespace

TEST(Memory, PrefaultRunsAheadOfTheWriterAndNoFurther)
{
    EXPECT_EQ(StartPrefault(nullptr, (size_t)64 << 20), nullptr);
    const size_t size = (size_t)96 << 20, mib = (size_t)1 << 20;
    uint8_t *block = (uint8_t *)mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    EXPECT_EQ(StartPrefault(block, 4 * mib), nullptr) << "a small block needs no worker";
    std::memset(block, 0x5A, 3 * mib);  // the writer's first bytes, before the worker starts
    lvPrefaulter *p = StartPrefault(block, size);
    ASSERT_NE(p, nullptr);
    ReportPrefaultProgress(p, 3 * mib);
    EXPECT_TRUE(WaitResident(block + 6 * mib, 5 * mib)) << "the pages just ahead of the writer are filled in";
    EXPECT_LT(ResidentPages(block + 40 * mib, size - 40 * mib), (size_t)16) << "and no more";
    ReportPrefaultProgress(p, 60 * mib);
    EXPECT_TRUE(WaitResident(block + 63 * mib, 5 * mib)) << "a report moves it on";
    // A worker the writer overtook leaves the pages behind the writer to it: filling
    // them in as well would clear each huge page the two meet on twice.
    EXPECT_LT(ResidentPages(block + 14 * mib, 46 * mib), (size_t)16) << "it skips what the writer passed";
    EXPECT_LT(ResidentPages(block + 72 * mib, size - 72 * mib), (size_t)16);
    StopPrefault(p);
    StopPrefault(nullptr);
    for (size_t i = 0; i < 3 * mib; i += 4093) ASSERT_EQ(block[i], 0x5A) << i;
    for (size_t i = 3 * mib; i < size; i += 4093) ASSERT_EQ(block[i], 0) << i;
    munmap(block, size);
}

TEST(Memory, PrefaultStopsAtOnceWithTheWriterBehind)
{
    const size_t size = (size_t)64 << 20;
    uint8_t *block = (uint8_t *)mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    for (int i = 0; i < 20; i++) {
        lvPrefaulter *p = StartPrefault(block, size);
        ASSERT_NE(p, nullptr);
        // A stop it did not see would leave the join waiting on the writer, which never moves:
        // forever. A second is room for a worker that a busy machine has not yet run.
        auto start = std::chrono::steady_clock::now();
        StopPrefault(p);  // while it runs or waits for the writer
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    }
    munmap(block, size);
}

// Tests of the virtual file layer: one set of operations over every kind of
// storage, nested in one another; memory files; names; adapters.
#include "files_fixture.h"
#include "runtime/errors.h"
#include "base/lverrors.h"
#include "runtime/vdir.h"
#include "runtime/startup.h"
#include "runtime/vfile.h"

#include <dirent.h>
#include "tests/test_scratch.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// Literals in the tests follow from 1000: the read from offset 900 expects 100 bytes, and the
// 2000-byte buffer must be larger than the storage. Change them together.
const size_t N = 1000; // bytes of every storage under test

// Every storage presents Pattern(N, 5) under the name its maker returns.
struct Storage {
    const char *label;     // what the storage is
    int writes;            // 0 refuses to open for update, 1 writes inside its window, 2 also grows
    // The maker builds the storage and returns a name that opens it. Names that point into caller
    // memory need that memory in keep, since the maker's locals are gone before the test opens the
    // name.
    std::function<std::string(ScratchDir &, std::vector<uint8_t> &keep)> make;
};

// Makes a chunk name, passing an empty container on as null, so that the table entries can use
// plain strings. Making a name opens nothing and does not check that the storage exists.
std::string Chunk(const char *file, const void *memory, int64_t offset, uint32_t size, int reference,
                  const std::string &container)
{
    char name[LV_PATH_SIZE];
    // EXPECT rather than ASSERT: a fatal gtest assertion returns without a value and so cannot
    // stand in a function that returns a string.
    EXPECT_TRUE(MakeChunkName(file, name, sizeof name, memory, offset, size, reference,
                              container.empty() ? nullptr : container.c_str()));
    return name;
}

// The content embedded at an offset in surrounding bytes.
std::vector<uint8_t> Embedded(size_t before, size_t after)
{
    // The fillers before and after the body differ, so a foreign byte tells by its value on which
    // side a window went wrong.
    std::vector<uint8_t> all(before, 0xEE);
    std::vector<uint8_t> body = Pattern(N, 5);
    all.insert(all.end(), body.begin(), body.end());
    all.insert(all.end(), after, 0xDD);
    return all;
}

// The test parameters. The labels also become test names once their other characters turn into
// underscores, and gtest needs those names to be distinct.
const Storage Storages[] = {
    {"plain file", 2,
     [](ScratchDir &dir, std::vector<uint8_t> &) { return dir.Write("plain.bin", Pattern(N, 5)); }},
    {"range of a container file", 1,
     [](ScratchDir &dir, std::vector<uint8_t> &) {
         // The container has 100 + 1000 + 50 = 1150 bytes and the window ends at 1100, so an
         // overrun would meet 50 foreign bytes rather than the end of the file.
         std::string c = dir.Write("container.dat", Embedded(100, 50));
         return Chunk("data.bin", nullptr, 100, N, 0, c);
     }},
    {"range nested in a range", 1,
     [](ScratchDir &dir, std::vector<uint8_t> &) {
         // The body starts at 130. The outer range starts at 100 and the inner one 30 bytes into
         // it, so the two offsets have to add up to reach it. The outer range is larger than the
         // body, so its bounds cannot stand in for those of the inner one.
         std::string c = dir.Write("container.dat", Embedded(130, 20));
         std::string outer = Chunk("outer.bin", nullptr, 100, N + 40, 0, c);
         return Chunk("inner.bin", nullptr, 30, N, 0, outer);
     }},
    {"registered memory file", 0,
     [](ScratchDir &, std::vector<uint8_t> &keep) {
         // A read-only memory file goes on using the caller's bytes, so they are stored in keep
         // and not in a local.
         keep = Pattern(N, 5);
         char name[LV_PATH_SIZE];
         EXPECT_NE(AddMemoryFile("mem.bin", 0, keep.data(), N, -1, name, sizeof name), nullptr);
         return std::string(name);
     }},
    {"writable registered memory file", 2,
     [](ScratchDir &, std::vector<uint8_t> &) {
         // This vector dies when the maker returns, so the entry relies on a writable memory file
         // having its own copy of the bytes.
         std::vector<uint8_t> data = Pattern(N, 5);
         char name[LV_PATH_SIZE];
         EXPECT_NE(AddMemoryFile("mem.bin", 1, data.data(), N, -1, name, sizeof name), nullptr);
         return std::string(name);
     }},
    {"memory range", 0,
     [](ScratchDir &, std::vector<uint8_t> &keep) {
         keep = Embedded(0, 0);
         // An address in a name opens nothing until its range is registered, so this has to come
         // before the name is used.
         EXPECT_EQ(RegisterMemoryRange(keep.data(), keep.size()), 0);
         return Chunk("m.bin", keep.data(), 0, N, 0, "");
     }},
    {"memory range nested in a memory range", 0,
     [](ScratchDir &, std::vector<uint8_t> &keep) {
         // 64 + 1000 + 36 = 1100 bytes: the outer range covers the whole block, and the inner one
         // skips the 64 filler bytes.
         keep = Embedded(64, 36);
         EXPECT_EQ(RegisterMemoryRange(keep.data(), keep.size()), 0);
         std::string outer = Chunk("outer.bin", keep.data(), 0, N + 100, 0, "");
         return Chunk("inner.bin", nullptr, 64, N, 0, outer);
     }},
    {"range of a registered memory file", 0,
     [](ScratchDir &, std::vector<uint8_t> &keep) {
         // Of these 1030 bytes the inner range takes 1000 from offset 20, so both its start and
         // its end lie inside the memory file.
         keep = Embedded(20, 10);
         char name[LV_PATH_SIZE];
         EXPECT_NE(AddMemoryFile("outer.bin", 0, keep.data(), keep.size(), -1, name, sizeof name), nullptr);
         return Chunk("inner.bin", nullptr, 20, N, 0, name);
     }},
    {"search path", 2,
     [](ScratchDir &dir, std::vector<uint8_t> &) {
         // The first folder exists but does not hold the name asked for, so the lookup has to go
         // on to the second.
         dir.Write("first/other.bin", Pattern(10, 1));
         dir.Write("second/sub/found.bin", Pattern(N, 5));
         AppendSearchPath(dir.Join("first").c_str());
         AppendSearchPath(dir.Join("second").c_str());
         return std::string("SYSROOT:sub/found.bin");
     }},
};

// Runs the same checks on every entry of Storages. The scratch folder and keep belong to the
// fixture, so what a name refers to lasts as long as the test.
class StorageTest : public ::testing::TestWithParam<Storage> {
protected:
    // Memory files, search paths and ranges are registered for the whole process. gtest calls
    // TearDown before it destroys the members, so the registrations go while keep still holds the
    // bytes they point to.
    void TearDown() override
    {
        FreeAllMemoryFiles();
        FreeSearchPaths();
        FreeMemoryRanges();
    }
    ScratchDir dir;
    std::vector<uint8_t> keep; // memory the storage points into
};

// One handle walks through the storage, and most seeks are checked by what they return: the
// position before the move, or -1 when refused. The steps therefore depend on each other, and a
// read added in the middle shifts the values expected after it.
TEST_P(StorageTest, ReadSeekSizeEndAndClose)
{
    const Storage &s = GetParam();
    std::string name = s.make(dir, keep);
    const std::vector<uint8_t> want = Pattern(N, 5);
    lvVFile *f = OpenVFile(name.c_str(), LV_VF_READ, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(GetVFileSize(f), (int64_t)N);

    uint8_t buf[2000];
    ASSERT_EQ(ReadVFile(f, buf, 100), 100);
    EXPECT_EQ(0, std::memcmp(buf, want.data(), 100));
    EXPECT_EQ(SeekVFile(f, 10, 1), 100);                // from the start; old position back
    EXPECT_EQ(ReadVFileByte(f), want[10]);
    // Reading byte 10 left the position at 11, so -5 leads to 6. Reading that byte leaves 7, which
    // the next seek returns.
    EXPECT_EQ(SeekVFile(f, -5, 0), 11);                 // from the current position
    EXPECT_EQ(ReadVFileByte(f), want[6]);
    EXPECT_EQ(SeekVFile(f, -10, 2), 7);                 // from the end
    ASSERT_EQ(ReadVFile(f, buf, 10), 10);
    EXPECT_EQ(0, std::memcmp(buf, want.data() + N - 10, 10));
    // The end is reported as soon as the position reaches it. Unlike feof in C, no read has to
    // fail first.
    EXPECT_TRUE(IsVFileEof(f));
    EXPECT_EQ(ReadVFileByte(f), -1);
    uint32_t value;
    // Any 32-bit pattern can be a valid value, so this reader reports the end through its return
    // code and not through the value.
    EXPECT_EQ(ReadVFileValue(f, &value, 0, 4, 0, nullptr), ERR_READ);

    SeekVFile(f, 900, 1);                               // a long read stops at the end
    EXPECT_EQ(ReadVFile(f, buf, 2000), 100);
    // Before the start is refused, from every origin, and the position stays.
    SeekVFile(f, 400, 1);
    EXPECT_EQ(SeekVFile(f, -50, 1), -1);
    // One byte too far each time: 400 - 401 = -1 from the current position, and 1000 - 1001 = -1
    // from the end on the next line.
    EXPECT_EQ(SeekVFile(f, -401, 0), -1);
    EXPECT_EQ(SeekVFile(f, -(int64_t)N - 1, 2), -1);
    // The most negative offset has no positive counterpart in 64 bits, so a bounds check that
    // negated it would overflow.
    EXPECT_EQ(SeekVFile(f, INT64_MIN, 2), -1);
    EXPECT_EQ(SeekVFile(f, 0, 0), 400);
    EXPECT_EQ(ReadVFileByte(f), want[400]);
    EXPECT_EQ(SeekVFile(f, -401, 0), 401);              // to the start itself
    EXPECT_FALSE(IsVFileEof(f));
    EXPECT_EQ(ReadVFileByte(f), want[0]);
    // Opened to read, past the end is the end.
    EXPECT_EQ(SeekVFile(f, 50, 2), 1);
    EXPECT_EQ(SeekVFile(f, 0, 0), (int64_t)N);
    SeekVFile(f, N + 1, 1);
    EXPECT_EQ(SeekVFile(f, 0, 0), (int64_t)N);
    EXPECT_EQ(ReadVFileByte(f), -1);
    SeekVFile(f, 2, 1);
    EXPECT_EQ(ReadVFileBE16(f), (uint16_t)(want[2] << 8 | want[3]));
    // The cast on the top byte matters: shifted as a plain int by 24, a value of 0x80 or more
    // would run into the sign bit.
    EXPECT_EQ(ReadVFileLE32(f), (uint32_t)(want[4] | want[5] << 8 | want[6] << 16 | (uint32_t)want[7] << 24));
    // Success is any value but 0, because an adapter's own close result is passed on; the fake
    // stream below returns 7.
    EXPECT_NE(CloseVFile(f), 0);
}

// Opens for update, which keeps the content, and checks a write in the middle and one across the
// end. Storage that cannot be written refuses already at the open, so no handle exists whose
// writes would fail later.
TEST_P(StorageTest, WriteSeekAndReadBack)
{
    const Storage &s = GetParam();
    std::string name = s.make(dir, keep);
    lvVFile *f = OpenVFile(name.c_str(), LV_VF_UPDATE, nullptr, nullptr);
    if (s.writes == 0) {
        EXPECT_EQ(f, nullptr);
        return;
    }
    ASSERT_NE(f, nullptr) << name;
    std::vector<uint8_t> fresh = Pattern(20, 77);
    EXPECT_EQ(SeekVFile(f, 10, 1), 0);
    EXPECT_EQ(WriteVFile(f, fresh.data(), 20), 20);
    EXPECT_EQ(SeekVFile(f, -20, 0), 30);
    uint8_t back[20];
    ASSERT_EQ(ReadVFile(f, back, 20), 20);
    EXPECT_EQ(0, std::memcmp(back, fresh.data(), 20));
    // Bytes 10 to 29 were written and read back, so this one is byte 30, and the position is then
    // 31.
    EXPECT_EQ(ReadVFileByte(f), Pattern(N, 5)[30]); // the bytes after it are untouched
    // This write follows a read with no seek between, a switch that plain C streams allow only at
    // the end of the file. It lands on byte 31, which is read again at the end.
    EXPECT_TRUE(WriteVFileByte(f, 0xAB));
    // The position becomes 995. Ten bytes from there make a growing storage 1005 bytes long, while
    // a fixed window takes the first five and reports 5.
    SeekVFile(f, -5, 2);                             // across the end
    int64_t written = WriteVFile(f, fresh.data(), 10);
    EXPECT_EQ(written, s.writes == 2 ? 10 : 5);
    EXPECT_EQ(GetVFileSize(f), s.writes == 2 ? (int64_t)N + 5 : (int64_t)N);
    EXPECT_TRUE(IsVFileEof(f));
    EXPECT_EQ(SeekVFile(f, 31, 1), (int64_t)N + (s.writes == 2 ? 5 : 0));
    EXPECT_EQ(ReadVFileByte(f), 0xAB);
    EXPECT_NE(CloseVFile(f), 0);
}

// A handle opened to write goes past the end where its storage grows, and the write
// there leaves zeros between, whatever the storage held before it was emptied; a window
// of fixed size stops at its end and writes nothing there.
TEST_P(StorageTest, SeekPastTheEndWhereWritten)
{
    const Storage &s = GetParam();
    std::string name = s.make(dir, keep);
    if (s.writes == 0) return;
    const std::vector<uint8_t> want = Pattern(N, 5);
    lvVFile *f = OpenVFile(name.c_str(), LV_VF_UPDATE, nullptr, nullptr);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(SeekVFile(f, -1, 1), -1);
    // Returns 0 because the refused seek above left the position at the start.
    EXPECT_EQ(SeekVFile(f, 10, 2), 0);
    if (s.writes == 1) {
        EXPECT_EQ(SeekVFile(f, 0, 0), (int64_t)N);
        EXPECT_EQ(WriteVFile(f, "abc", 3), 0);
        EXPECT_EQ(GetVFileSize(f), (int64_t)N);
        EXPECT_NE(CloseVFile(f), 0);
        return;
    }
    // 1000 + 10: the position is past the end while the size stays 1000 until something is written
    // there.
    EXPECT_EQ(SeekVFile(f, 0, 0), (int64_t)N + 10);
    EXPECT_EQ(GetVFileSize(f), (int64_t)N);          // a seek alone makes nothing
    EXPECT_EQ(WriteVFile(f, "abc", 3), 3);
    EXPECT_EQ(GetVFileSize(f), (int64_t)N + 13);
    // From 999 the 14 bytes are the last old byte, the ten zeros of the gap and "abc", which ends
    // the storage at 1013.
    SeekVFile(f, N - 1, 1);
    uint8_t back[14];
    ASSERT_EQ(ReadVFile(f, back, 14), 14);
    EXPECT_EQ(back[0], want[N - 1]);
    EXPECT_EQ(std::vector<uint8_t>(back + 1, back + 11), std::vector<uint8_t>(10, 0));
    EXPECT_EQ(0, std::memcmp(back + 11, "abc", 3));
    EXPECT_NE(CloseVFile(f), 0);

    // Emptied by an open to write, then written 100 bytes in: the old bytes are gone.
    f = OpenVFile(name.c_str(), LV_VF_WRITE, nullptr, nullptr);
    // Opening to write, unlike the update above, has cut the storage to nothing. One byte written
    // at 100 makes it 101 long, and the 100 before it must be zeros even where a memory buffer is
    // used again.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(SeekVFile(f, 100, 1), 0);
    EXPECT_EQ(WriteVFileByte(f, 0x7F), 1);
    EXPECT_NE(CloseVFile(f), 0);
    f = OpenVFile(name.c_str(), LV_VF_READ, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(GetVFileSize(f), 101);
    std::vector<uint8_t> all(101);
    ASSERT_EQ(ReadVFile(f, all.data(), 101), 101);
    EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 100), std::vector<uint8_t>(100, 0));
    EXPECT_EQ(all[100], 0x7F);
    CloseVFile(f);
}

TEST_P(StorageTest, ExamineReportsTheSize)
{
    std::string name = GetParam().make(dir, keep);
    lvVFile *f = OpenVFile(name.c_str(), LV_VF_READ, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    lvFileInfo info;
    // Success is 1 here, while ExamineVDir further down reports it as 0; the two are easily
    // confused.
    ASSERT_EQ(ExamineVFile(f, &info), 1);
    EXPECT_EQ(info.size, (int64_t)N);
    EXPECT_FALSE(info.isDirectory);
    CloseVFile(f);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, StorageTest, ::testing::ValuesIn(Storages),
                         [](const ::testing::TestParamInfo<Storage> &info) {
                             // gtest takes only letters, digits and underscores in a parameter
                             // name, so "plain file" becomes "plain_file". The cast to unsigned
                             // char is needed because isalnum is undefined for negative values.
                             std::string label;
                             for (const char *p = info.param.label; *p; p++)
                                 label += std::isalnum((unsigned char)*p) ? *p : '_';
                             return label;
                         });

class MemoryFileTest : public ::testing::Test {
protected:
    // Some tests here leave nodes and ranges registered. Clearing them keeps the address of a
    // vector that has since been freed from counting as live in the next test.
    void TearDown() override
    {
        FreeAllMemoryFiles();
        FreeMemoryRanges();
    }
};

// Memory names carry an address that a script can write itself: only ranges that were
// handed out and are still alive open, whole and inside their bounds.
TEST_F(MemoryFileTest, MemoryNamesOpenOnlyInsideLiveRanges)
{
    std::vector<uint8_t> data = Pattern(100, 7);
    // The name is made before the range is registered. That succeeds, because the check against
    // the live ranges comes when the name is opened.
    std::string whole = Chunk("m.bin", data.data(), 0, 100, 0, "");
    EXPECT_EQ(OpenVFile(whole.c_str(), LV_VF_READ, nullptr, nullptr), nullptr) << "never handed out";
    ASSERT_EQ(RegisterMemoryRange(data.data(), data.size()), 0);
    // 90 bytes from data + 10 end exactly at 100 and open; 91 would end at 101 and are refused as
    // a whole, not shortened. The nested cases show that an inner range is judged by the memory
    // name it sits in.
    struct Case {
        const char *what;
        std::string name;
        bool opens;
    } cases[] = {
        {"the whole range", whole, true},
        {"a part inside", Chunk("p.bin", data.data() + 10, 0, 90, 0, ""), true},
        {"one byte past the end", Chunk("p.bin", data.data() + 10, 0, 91, 0, ""), false},
        {"before the start", Chunk("p.bin", data.data() - 1, 0, 2, 0, ""), false},
        {"a range of the range", Chunk("i.bin", nullptr, 20, 80, 0, whole), true},
        {"a made-up address", ":::chunkM0x10:100*x?x", false},
        {"a nested made-up address", ":::chunk0:8*i.bin?:::chunkM0x10:100*x?x", false},
    };
    for (const Case &c : cases) {
        lvVFile *f = OpenVFile(c.name.c_str(), LV_VF_READ, nullptr, nullptr);
        EXPECT_EQ(f != nullptr, c.opens) << c.what;
        if (f) {
            uint8_t byte = 0;
            EXPECT_EQ(ReadVFile(f, &byte, 1), 1) << c.what;
            CloseVFile(f);
        }
    }
    // The vector still exists here. What closes the name is the missing registration, so owners
    // have to unregister a range before they free it.
    UnregisterMemoryRange(data.data());
    EXPECT_EQ(OpenVFile(whole.c_str(), LV_VF_READ, nullptr, nullptr), nullptr) << "no longer alive";
}

// Removing a memory file while handles are open on it keeps the record until the last
// handle closes; the handles then read end of file and write nothing (ASan checks the rest).
TEST_F(MemoryFileTest, RemovedWhileOpenReadsEndOfFile)
{
    std::vector<uint8_t> data = Pattern(100, 3);
    // Both passes are needed: on a read-only file the write below would fail anyway, so only the
    // writable pass shows that the removal stops it.
    for (int writable : {0, 1}) {
        SCOPED_TRACE(writable);
        char name[LV_PATH_SIZE];
        lvMemFile *node = AddMemoryFile("gone.bin", writable, data.data(), 100, -1, name, sizeof name);
        ASSERT_NE(node, nullptr);
        lvVFile *whole = OpenVFile(name, writable ? LV_VF_UPDATE : LV_VF_READ, nullptr, nullptr);
        std::string inner = Chunk("inner.bin", nullptr, 10, 50, 0, name);
        // A second handle on the same node, through a range inside it, so the record has two users
        // to wait for.
        lvVFile *part = OpenVFile(inner.c_str(), LV_VF_READ, nullptr, nullptr);
        ASSERT_NE(whole, nullptr);
        ASSERT_NE(part, nullptr);
        uint8_t buf[16];
        EXPECT_EQ(ReadVFile(whole, buf, 4), 4);
        // The name stops opening at once, but the record stays for the two handles. The node
        // pointer must not be used after the last of them closes.
        RemoveMemoryFile(node);
        EXPECT_EQ(OpenVFile(name, LV_VF_READ, nullptr, nullptr), nullptr);
        EXPECT_EQ(ReadVFile(whole, buf, sizeof buf), 0);
        EXPECT_EQ(ReadVFile(part, buf, sizeof buf), 0);
        EXPECT_EQ(WriteVFile(whole, buf, 4), 0);
        EXPECT_EQ(GetVFileSize(part), 0);
        CloseVFile(part);
        CloseVFile(whole);
    }
}

TEST_F(MemoryFileTest, WritesGrowTheBufferIn64KSteps)
{
    char name[LV_PATH_SIZE];
    // An empty file already gets one full step of 65536 bytes. The node pointer lets the test look
    // at capacity and size while handles write through the name.
    lvMemFile *node = AddMemoryFile("grow.bin", 1, nullptr, 0, -1, name, sizeof name);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->capacity, 65536);
    EXPECT_EQ(node->size, 0);
    lvVFile *f = OpenVFile(name, LV_VF_WRITE, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> data = Pattern(70000, 9);
    EXPECT_EQ(WriteVFile(f, data.data(), (int64_t)data.size()), 70000);
    // 70000 bytes do not fit into 65536, so the capacity goes up to 2 * 65536 = 131072, while the
    // size counts the bytes written.
    EXPECT_EQ(node->capacity, 131072);
    EXPECT_EQ(node->size, 70000);
    CloseVFile(f);

    f = OpenVFile(name, LV_VF_READ, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> back(70000);
    EXPECT_EQ(ReadVFile(f, back.data(), 70000), 70000);
    EXPECT_EQ(back, data);
    CloseVFile(f);
}

TEST_F(MemoryFileTest, ReadModeWindowsRefuseWrites)
{
    char name[LV_PATH_SIZE];
    std::vector<uint8_t> data = Pattern(100, 3);
    lvMemFile *node = AddMemoryFile("rw.bin", 1, data.data(), 100, -1, name, sizeof name);
    ASSERT_NE(node, nullptr);
    // Kept to tell whether the buffer moved. The node itself is writable here, so only the mode of
    // the handle can stop the writes.
    uint8_t *before = node->data;
    lvVFile *f = OpenVFile(name, LV_VF_READ, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    // More than three 64K steps, so a write that got through would have to enlarge the buffer and
    // would show.
    std::vector<uint8_t> big(200000, 0x55);
    EXPECT_EQ(WriteVFile(f, big.data(), (int64_t)big.size()), 0);
    EXPECT_EQ(WriteVFileByte(f, 1), 0);
    EXPECT_EQ(node->data, before);        // not reallocated
    EXPECT_EQ(node->size, 100);
    EXPECT_EQ(0, std::memcmp(node->data, data.data(), 100));
    CloseVFile(f);

    // A read-only node and a memory range refuse to open for writing at all.
    char roName[LV_PATH_SIZE];
    ASSERT_NE(AddMemoryFile("ro.bin", 0, data.data(), 100, -1, roName, sizeof roName), nullptr);
    EXPECT_EQ(OpenVFile(roName, LV_VF_WRITE, nullptr, nullptr), nullptr);
    EXPECT_EQ(OpenVFile(roName, LV_VF_UPDATE, nullptr, nullptr), nullptr);
    std::string m = Chunk("m.bin", data.data(), 0, 100, 0, "");
    ASSERT_EQ(RegisterMemoryRange(data.data(), data.size()), 0);
    EXPECT_EQ(OpenVFile(m.c_str(), LV_VF_WRITE, nullptr, nullptr), nullptr);
}

TEST_F(MemoryFileTest, StreamNamesNeedARegisteredNode)
{
    char name[LV_PATH_SIZE];
    std::vector<uint8_t> data = Pattern(10, 3);
    lvMemFile *node = AddMemoryFile("a.bin", 0, data.data(), 10, -1, name, sizeof name);
    ASSERT_NE(node, nullptr);
    // The second number has no effect; an unknown reference fails.
    char other[LV_PATH_SIZE];
    std::snprintf(other, sizeof other, ":::chunkS%d:999*a.bin?x", node->ownReference);
    lvVFile *f = OpenVFile(other, LV_VF_READ, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(GetVFileSize(f), 10);
    CloseVFile(f);
    // One node is registered in this test, so a number 100 above its reference belongs to nothing.
    std::snprintf(other, sizeof other, ":::chunkS%d:0*a.bin?x", node->ownReference + 100);
    EXPECT_EQ(OpenVFile(other, LV_VF_READ, nullptr, nullptr), nullptr);
    // A directory handle on the name finds the node again at each look: once the file
    // is removed (its record freed) it describes 0 bytes.
    lvVDir *d = OpenVDir(name, LV_VD_READ, nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    lvFileInfo info;
    ASSERT_EQ(ExamineVDir(d, &info), 0);
    EXPECT_EQ(info.size, 10);
    RemoveMemoryFile(node);
    ASSERT_EQ(ExamineVDir(d, &info), 0);
    EXPECT_EQ(info.size, 0);
    CloseVDir(d);
    EXPECT_EQ(OpenVFile(name, LV_VF_READ, nullptr, nullptr), nullptr);
}

TEST(ChunkNames, BuildAndParse)
{
    char name[LV_PATH_SIZE], file[64], cont[LV_PATH_SIZE], ext[16];
    uint64_t addr;
    int64_t off;
    uint32_t size;
    // Range inside a range: offsets add up, the outer container stays.
    std::string outer = Chunk("o.dat", nullptr, 1000, 500, 0, "/data/app.bin");
    // 100 + 400 = 500 just fills the outer range. The result names the file directly at 1000 + 100
    // = 1100, and the outer range's own name, o.dat, is gone.
    ASSERT_TRUE(MakeChunkName("pic.PNG", name, sizeof name, nullptr, 100, 400, 0, outer.c_str()));
    EXPECT_STREQ(name, ":::chunk1100:400*pic.PNG?/data/app.bin");
    ASSERT_TRUE(ParseChunkName(name, &addr, &off, &size, file, sizeof file, cont, sizeof cont, ext, sizeof ext,
                               nullptr));
    EXPECT_EQ(off, 1100);
    EXPECT_EQ(size, 400u);
    EXPECT_STREQ(file, "pic.PNG");
    EXPECT_STREQ(cont, "/data/app.bin");
    EXPECT_STREQ(ext, ".PNG");
    // 101 + 400 = 501 is one byte more than the outer range has, so no name is made.
    EXPECT_FALSE(MakeChunkName("x", name, sizeof name, nullptr, 101, 400, 0, outer.c_str())); // too short

    // Memory names print an address that parses back, the null one too.
    std::vector<uint8_t> block(300);
    std::string m = Chunk(nullptr, block.data(), 0, 300, 0, "");
    ASSERT_TRUE(ParseChunkName(m.c_str(), &addr, &off, &size, file, sizeof file, cont, sizeof cont, ext, sizeof ext,
                               nullptr));
    EXPECT_EQ(addr, (uint64_t)(uintptr_t)block.data());
    // A name made without a file part gets "x" in its place, which has no extension.
    EXPECT_STREQ(file, "x");
    EXPECT_STREQ(ext, "");
    // A range in memory is not folded the way a file range is: the whole memory name stays as the
    // container and the offset stays 120. The parser adds the two and reports the final address,
    // block + 120.
    std::string nested = Chunk("in.bin", nullptr, 120, 80, 0, m);
    ASSERT_TRUE(ParseChunkName(nested.c_str(), &addr, &off, nullptr, nullptr, 0, cont, sizeof cont, nullptr, 0,
                               nullptr));
    EXPECT_EQ(off, 120);
    EXPECT_EQ(addr, (uint64_t)(uintptr_t)block.data() + 120);
    EXPECT_EQ(std::string(cont), m);
    // 250 + 80 = 330 goes past the 300 bytes that the outer name declares.
    EXPECT_FALSE(MakeChunkName("in.bin", name, sizeof name, nullptr, 250, 80, 0, m.c_str())); // beyond outer
    std::string null = Chunk("n.bin", nullptr, 0, 0, 0, ":::chunkM0x0:0*z?x");
    ASSERT_TRUE(ParseChunkName(null.c_str(), &addr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_EQ(addr, 0u);

    // Outputs that do not fit fail the parse; malformed names fail too.
    char tiny[4];
    EXPECT_FALSE(ParseChunkName(name, nullptr, nullptr, nullptr, tiny, sizeof tiny, nullptr, 0, nullptr, 0, nullptr));
    // Among these are names that break off early, one without the question mark, an address that
    // is not hexadecimal, an offset too large for 32 bits and a stream without its reference. Null
    // outputs show that a name is checked even when no part of it is asked for.
    for (const char *bad : {":::chunk", ":::chunk12", ":::chunk1:2*noquestion", ":::chunkMzz:1*a?x",
                            ":::chunk99999999999:1*a?b", ":::chunkS:1*a?x"})
        EXPECT_FALSE(ParseChunkName(bad, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr))
            << bad;
    // No container and no memory: only the stream form.
    EXPECT_FALSE(MakeChunkName("x", name, sizeof name, nullptr, 0, 10, 0, nullptr));
    // ":::chunk0:10" alone has 12 characters, so there is no room even for its closing zero.
    EXPECT_FALSE(MakeChunkName("x", name, 12, nullptr, 0, 10, 0, "/some/container")); // does not fit
}

TEST(SearchPaths, EmptyListFailsAndFirstHolderWins)
{
    ScratchDir dir;
    // The list belongs to the whole process, so this holds only if earlier tests emptied it, as
    // the storage fixture does in its TearDown.
    EXPECT_EQ(OpenVFile("SYSROOT:a.txt", LV_VF_READ, nullptr, nullptr), nullptr);
    dir.Write("one/a.txt", "one");
    dir.Write("two/a.txt", "two");
    // A folder that does not exist is skipped and does not end the search. After it the order of
    // appending decides, so "two" is found before "one".
    AppendSearchPath(dir.Join("missing").c_str());
    AppendSearchPath(dir.Join("two").c_str());
    AppendSearchPath(dir.Join("one").c_str());
    lvVFile *f = OpenVFile("SYSROOT:a.txt", LV_VF_READ, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    char text[8] = {};
    ReadVFile(f, text, 7);
    EXPECT_STREQ(text, "two");
    CloseVFile(f);
    FreeSearchPaths();
}

TEST(PlainFiles, WritesGrowAndRangesKeepTheirContainer)
{
    ScratchDir dir;
    std::string path = dir.Write("f.bin", Pattern(100, 2));
    lvVFile *f = OpenVFile(path.c_str(), LV_VF_UPDATE, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    SeekVFile(f, 95, 1);
    EXPECT_EQ(WriteVFile(f, "0123456789", 10), 10);
    EXPECT_EQ(GetVFileSize(f), 105);
    CloseVFile(f);
    EXPECT_EQ(ReadAll(path).size(), 105u);

    // Writing into a range of a container updates those bytes only.
    std::string range = Chunk("r.bin", nullptr, 10, 20, 0, path);
    // Opening a range to write does not cut the container as it would a plain file; its 105 bytes
    // are counted again below.
    f = OpenVFile(range.c_str(), LV_VF_WRITE, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(WriteVFile(f, "ABCD", 4), 4);
    CloseVFile(f);
    // Writes stop at the end of the range: the bytes behind it are other data.
    f = OpenVFile(range.c_str(), LV_VF_UPDATE, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    // The range holds 20 bytes, so from 18 only "WX" fits. Those land at 10 + 18 = 28 and 29 in
    // the container, and byte 30 behind them must keep its old value.
    SeekVFile(f, 18, 1);
    EXPECT_EQ(WriteVFile(f, "WXYZ", 4), 2);
    EXPECT_EQ(WriteVFileByte(f, 'Q'), 0);
    EXPECT_EQ(GetVFileSize(f), 20);
    CloseVFile(f);
    std::vector<uint8_t> after = ReadAll(path);
    ASSERT_EQ(after.size(), 105u);
    EXPECT_EQ(0, std::memcmp(after.data() + 10, "ABCD", 4));
    EXPECT_EQ(0, std::memcmp(after.data() + 28, "WX", 2));
    EXPECT_EQ(after[9], Pattern(100, 2)[9]);
    EXPECT_EQ(after[30], Pattern(100, 2)[30]);

    // Value writers and readers.
    f = OpenVFile(dir.Join("v.bin").c_str(), LV_VF_WRITE, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    uint32_t v = 0x11223344;
    // The fifth argument picks the byte order: 0 puts the high byte 0x11 first, 1 the low byte
    // 0x44. With the 16-bit value and the four text bytes the file comes to 4 + 4 + 2 + 4 = 14
    // bytes.
    EXPECT_EQ(WriteVFileValue(f, &v, 0, 4, 0, nullptr), 0);
    EXPECT_EQ(WriteVFileValue(f, &v, 0, 4, 1, nullptr), 0);
    EXPECT_TRUE(WriteVFileLE16(f, 0xA1B2));
    // The closing zero is written on purpose, since the string reader below stops at it.
    EXPECT_EQ(WriteVFile(f, "abc\0", 4), 4);
    CloseVFile(f);
    std::vector<uint8_t> bytes = ReadAll(dir.Join("v.bin"));
    ASSERT_EQ(bytes.size(), 14u);
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[4], 0x44);
    EXPECT_EQ(bytes[8], 0xB2);
    f = OpenVFile(dir.Join("v.bin").c_str(), LV_VF_READ, nullptr, nullptr);
    uint32_t r1, r2;
    EXPECT_EQ(ReadVFileValue(f, &r1, 0, 4, 0, nullptr), 0);
    EXPECT_EQ(ReadVFileValue(f, &r2, 0, 4, 1, nullptr), 0);
    EXPECT_EQ(r1, v);
    EXPECT_EQ(r2, v);
    EXPECT_EQ(ReadVFileLE16(f), 0xA1B2);
    char s[16];
    EXPECT_EQ(ReadVFileString(f, s, sizeof s), 0);
    EXPECT_STREQ(s, "abc");
    // Past the end: the bounded string read stops with ERR_STACK, also unbounded.
    EXPECT_EQ(ReadVFileString(f, s, 0), ERR_STACK);
    CloseVFile(f);
}

// ---- Adapters -----------------------------------------------------------------

// A stream adapter over a byte vector that declares itself unseekable and counts
// what it is asked.
struct FakeStream {
    std::vector<uint8_t> data; // content
    size_t position;           // current position
    size_t largestRead;        // largest read request seen
};

// Lets a test look into the stream behind its handle. It is valid until that handle closes,
// because FakeClose deletes the object.
FakeStream *LastFake = nullptr;

void *FakeOpen(const char *name, int, const lvAdapterTag *tags)
{
    // Null means the name is not this adapter's, and the open goes on to the next element of the
    // list.
    if (std::strncmp(name, "fake:", 5) != 0) return nullptr;
    // The tag list ends at tag 0. The value of tag 1 points to the caller's flag word, into which
    // the stream sets its bit and leaves the others alone.
    for (const lvAdapterTag *t = tags; t->tag; t++)
        if (t->tag == 1) *(int *)t->value |= LV_STREAM_UNSEEKABLE;
    LastFake = new FakeStream{Pattern(200000, 4), 0, 0};
    return LastFake;
}
int FakeClose(void *s)
{
    delete (FakeStream *)s;
    // An unusual value, so that a test can see the adapter's own result come back from CloseVFile.
    return 7;
}
int FakeRead(void *s, void *buf, int len)
{
    FakeStream *f = (FakeStream *)s;
    f->largestRead = std::max(f->largestRead, (size_t)len);
    // The position never exceeds the size, so the unsigned subtraction cannot wrap; at the end it
    // gives 0, which the caller takes as end of file.
    size_t n = std::min((size_t)len, f->data.size() - f->position);
    std::memcpy(buf, f->data.data() + f->position, n);
    f->position += n;
    return (int)n;
}
// Supports two calls: asking for the position (origin 0, offset 0) and going back to the start
// (origin 1, offset 0). The rest returns -1, so the file layer has to reach other places by
// reading forward.
int64_t FakeSeek(void *s, int64_t offset, int origin)
{
    FakeStream *f = (FakeStream *)s;
    int64_t old = (int64_t)f->position;
    if (origin == 1 && offset == 0) f->position = 0;        // rewind is all it can do
    else if (!(origin == 0 && offset == 0)) return -1;
    return old;
}

int FakeStat(const char *name, int, lvAdapterStat *stat, const lvAdapterTag *)
{
    if (std::strncmp(name, "fakefile:", 9) != 0) return 0;
    // The size comes in two 32-bit halves: 1 above and 5 below make 4294967301. A layer that
    // dropped the upper half would report 5.
    stat->sizeLow = 5;
    stat->sizeHigh = 1;
    stat->comment = "from the adapter";
    return 1;
}
// The slots go by position, so their order has to follow the declaration of lvFileAdapter. A null
// slot marks an operation the adapter lacks, here among others writing and reading single bytes.
const lvFileAdapter FakeAdapter = {"fakeadapter", 0, FakeOpen, FakeClose, FakeRead, nullptr, FakeSeek,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, FakeStat, nullptr, nullptr,
                                   nullptr, nullptr};

// A directory adapter over "fakedir:" names with two entries and no dates, and
// a file stat for "fakefile:" names.
struct FakeDir {
    int next; // entries given
};
void *FakeOpenDir(const char *name, int, const lvAdapterTag *)
{
    return std::strncmp(name, "fakedir:", 8) == 0 ? new FakeDir{0} : nullptr;
}
void FakeCloseDir(void *d)
{
    delete (FakeDir *)d;
}
int FakeNextEntry(void *d, lvAdapterStat *stat, const lvAdapterTag *)
{
    FakeDir *dir = (FakeDir *)d;
    // Static, because the caller gets the bare pointer and uses the name after this function has
    // returned.
    static const char *names[] = {"one.txt", "two"};
    if (dir->next >= 2) return 0;
    stat->fullPath = names[dir->next];
    // Type 1 marks a directory, so "two" is listed as a folder and "one.txt" as a file.
    stat->type = dir->next == 1 ? 1 : 0;
    stat->sizeLow = 10;
    dir->next++;
    return 1;
}
int FakeStatDir(void *, int, lvAdapterStat *, const lvAdapterTag *)
{
    // Reports success but fills in nothing, so what the caller then shows are the layer's own
    // defaults.
    return 1; // knows no dates
}
const lvFileAdapter FakeDirAdapter = {"fakedirs", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, FakeOpenDir,
                                      FakeCloseDir, FakeNextEntry, FakeStatDir};

// A plug-in chain of one member ahead of the built-in elements.
void FakeBegin(lvAdapterScan *scan, const char *list, uint32_t capability, int mode)
{
    std::memset(scan, 0, sizeof *scan);
    // A null or empty list means the default chain, in which the plug-in comes before the built-in
    // files. The cursor points into the caller's string, which therefore has to outlive the scan.
    scan->cursor = (list && *list) ? list : "plugin|inbuilt|native";
    scan->capability = capability;
    scan->mode = mode;
}
// Returns the kind of the next element: 1 for inbuilt, 2 for native, 3 for a plug-in with current
// set, 0 at the end. Elements it does not know are passed over.
int FakeNext(lvAdapterScan *scan)
{
    while (*scan->cursor) {
        const char *bar = std::strchr(scan->cursor, '|');
        std::string element(scan->cursor, bar ? (size_t)(bar - scan->cursor) : std::strlen(scan->cursor));
        // Moved on before the element is judged, so the next call goes on behind it whichever way
        // this one returns. After the last element it stands on the closing zero, which ends the
        // loop.
        scan->cursor = bar ? bar + 1 : scan->cursor + element.size();
        if (element == "inbuilt") return 1;
        if (element == "native") return 2;
        if (element == "plugin" || element == "fakeadapter") {
            // Both adapters answer to the same element name; the capability asked for decides
            // between files and directories.
            scan->current = scan->capability == LV_PLUGINCAPS_FILEADAPTER ? &FakeAdapter : &FakeDirAdapter;
            return 3;
        }
    }
    return 0;
}
int FakeAccepts(const char *list, const char *name, int)
{
    // A plain substring search is enough for the lists used here. The rules for whole elements are
    // tested in DefaultLists, which runs without these hooks.
    return !list || !*list || std::strstr(list, name) != nullptr;
}
const lvAdapterHooks FakeHooks = {FakeBegin, FakeNext, FakeAccepts};

class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override { SetAdapterHooks(&FakeHooks); }
    // The hooks apply to the whole process. Null takes them out again, so that later tests see the
    // built-in behaviour.
    void TearDown() override { SetAdapterHooks(nullptr); }
};

TEST_F(AdapterTest, EmulatedSeekSkipsThroughAFixedBuffer)
{
    lvVFile *f = OpenVFile("fake:one", LV_VF_READ | LV_VF_ADAPTERS | LV_VF_EMULATESEEK, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(GetVFileAdapterName(f), "fakeadapter");
    EXPECT_TRUE(IsVFileUnseekable(f));
    EXPECT_EQ(GetVFileSize(f), 0); // no FStat: the size is unknown, reported as 0
    // The stream cannot seek, so the layer reads 150000 bytes and drops them. With at most 16384
    // bytes a read this takes ten reads or more, where one big read would need a buffer as large
    // as the distance.
    EXPECT_EQ(SeekVFile(f, 150000, 1), 0);
    EXPECT_EQ(ReadVFileByte(f), -1); // no FGetC slot
    uint8_t b;
    EXPECT_EQ(ReadVFile(f, &b, 1), 1);
    EXPECT_EQ(b, Pattern(200000, 4)[150000]);
    EXPECT_LE(LastFake->largestRead, 16384u);
    // Backwards from the current position: rewind and read forward.
    EXPECT_EQ(SeekVFile(f, -1001, 0), 150001);
    EXPECT_EQ(ReadVFile(f, &b, 1), 1);
    EXPECT_EQ(b, Pattern(200000, 4)[149000]);
    EXPECT_EQ(SeekVFile(f, 0, 2), -1); // never from the end
    EXPECT_EQ(CloseVFile(f), 7);

    // Without the emulation flag an unseekable stream does not seek.
    f = OpenVFile("fake:two", LV_VF_READ | LV_VF_ADAPTERS, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(SeekVFile(f, 10, 1), -1);
    EXPECT_EQ(SeekVFile(f, 0, 1), 0); // offset 0 from the start goes straight to the adapter
    CloseVFile(f);
}

TEST_F(AdapterTest, ListWithoutInbuiltKeepsPlainFilesOut)
{
    ScratchDir dir;
    std::string path = dir.Write("p.txt", "plain");
    // The adapter declines the path and the list does not name the built-in files, so nothing is
    // left to open it although the file exists.
    lvVFile *f = OpenVFile(path.c_str(), LV_VF_READ | LV_VF_ADAPTERS, "fakeadapter", nullptr);
    EXPECT_EQ(f, nullptr);
    f = OpenVFile(path.c_str(), LV_VF_READ | LV_VF_ADAPTERS, "fakeadapter|inbuilt", nullptr);
    ASSERT_NE(f, nullptr);
    // No adapter name is how a handle tells that the built-in files serve it.
    EXPECT_EQ(GetVFileAdapterName(f), nullptr);
    CloseVFile(f);
    // Starts at -1, a value that is no answer, so the check below shows that the call wrote its
    // result.
    int uses = -1;
    EXPECT_EQ(CheckFileAdapterUse("fake:x", nullptr, nullptr, &uses), 0);
    EXPECT_EQ(uses, 1);
    EXPECT_EQ(CheckFileAdapterUse(path.c_str(), nullptr, nullptr, &uses), 0);
    EXPECT_EQ(uses, 0);
    EXPECT_EQ(CheckFileAdapterUse(dir.Join("none").c_str(), nullptr, nullptr, &uses), ERR_READFILE);
}

TEST_F(AdapterTest, DirectoryAdaptersAndFileStats)
{
    lvVDir *d = OpenVDir("fakedir:root", LV_VD_READ | LV_VD_ADAPTERS, nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(GetVDirAdapterName(d), "fakedirs");
    lvFileInfo info;
    // The fake reports neither dates nor attributes, so these are the defaults: attributes 15 and
    // 1 January 1978 for all three dates. Months count from 0.
    EXPECT_EQ(ExamineVDir(d, &info), 0);
    EXPECT_TRUE(info.isDirectory);
    EXPECT_EQ(info.attributes, 15u);
    for (int i = 0; i < 3; i++) {
        lvFileDate date;
        FileTimeToDate(&info, &date, i);
        EXPECT_EQ(date.year, 1978);
        EXPECT_EQ(date.month, 0);
        EXPECT_EQ(date.day, 1);
        EXPECT_EQ(date.hour, 0);
    }
    int restarted;
    ASSERT_EQ(StartVDirScan(d, &restarted), 0);
    const char *name;
    int isDir;
    // The value that StartVDirScan stored in restarted goes unchanged into the calls that follow
    // it.
    ASSERT_TRUE(NextVDirEntry(d, restarted, &name, &isDir, &info));
    EXPECT_STREQ(name, "one.txt");
    EXPECT_FALSE(isDir);
    EXPECT_EQ(info.size, 10);
    ASSERT_TRUE(NextVDirEntry(d, restarted, &name, &isDir, &info));
    EXPECT_TRUE(isDir);
    EXPECT_FALSE(NextVDirEntry(d, restarted, &name, &isDir, &info));
    char path[LV_PATH_SIZE];
    ASSERT_TRUE(GetVDirPath(d, path, sizeof path));
    EXPECT_STREQ(path, "fakedir:root");
    CloseVDir(d);

    // Names only a file adapter describes stand for files and cannot be scanned.
    d = OpenVDir("fakefile:x", LV_VD_READ | LV_VD_ADAPTERS, nullptr, nullptr);
    // The directory adapter declines this name. It opens nevertheless because the file adapter's
    // stat knows it, and so the handle carries that adapter's name.
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(GetVDirAdapterName(d), "fakeadapter");
    EXPECT_EQ(ExamineVDir(d, &info), 0);
    EXPECT_EQ(info.size, ((int64_t)1 << 32) + 5);
    EXPECT_EQ(StartVDirScan(d, &restarted), ERR_NOTADIR);
    CloseVDir(d);
    lvFileInfoPublic pub;
    ASSERT_EQ(ExaminePath("fakefile:x", &pub, 1), 1);
    EXPECT_EQ(pub.size, ((int64_t)1 << 32) + 5);
    EXPECT_STREQ(pub.comment, "from the adapter");
    EXPECT_EQ(pub.lastWrite.year, 1978);
    EXPECT_EQ(ExaminePath("fakefile:x", &pub, 0), 0); // without adapters nothing knows it
}

TEST(DefaultLists, KindsAndCopies)
{
    char buf[256];
    EXPECT_EQ(SetDefaultAdapter(3, "plugin"), ERR_WRONGUSAGE);
    // The kinds are bounded: 3 is refused for adapters and 6 for loaders, while loader kind 5, set
    // next, is valid.
    EXPECT_EQ(SetDefaultLoader(6, "plugin"), ERR_WRONGUSAGE);
    EXPECT_EQ(SetDefaultLoader(5, "inbuilt|native"), 0);
    ASSERT_TRUE(CopyDefaultLoader(buf, sizeof buf, 5));
    EXPECT_STREQ(buf, "inbuilt|native");
    ASSERT_TRUE(CopyDefaultAdapter(buf, sizeof buf, 0));
    EXPECT_STREQ(buf, "");
    // Set back to empty, because a default list stays in force for the tests that run after this
    // one.
    EXPECT_EQ(SetDefaultLoader(5, ""), 0);
    EXPECT_FALSE(InAdapterSetupPhase());
    SetAdapterSetupPhase(1);
    EXPECT_TRUE(InAdapterSetupPhase());
    SetAdapterSetupPhase(0);
    // Without plug-ins a list admits "inbuilt" only when it names it.
    EXPECT_TRUE(AdapterListAccepts(nullptr, "inbuilt", 1));
    EXPECT_TRUE(AdapterListAccepts("Default", "inbuilt", 1));
    EXPECT_TRUE(AdapterListAccepts("plugin|INBUILT", "inbuilt", 1));
    EXPECT_FALSE(AdapterListAccepts("plugin|inbuiltx", "inbuilt", 1));
    EXPECT_FALSE(AdapterListAccepts("native", "inbuilt", 1));
    // "zip" admits the longer name "zipadapter", while "inbuiltx" above does not admit the shorter
    // "inbuilt". The word "plugin" admits an adapter only when the last argument is 1.
    EXPECT_TRUE(AdapterListAccepts("zip", "zipadapter", 0));
    EXPECT_TRUE(AdapterListAccepts("plugin", "zipadapter", 1));
    EXPECT_FALSE(AdapterListAccepts("plugin", "zipadapter", 0));
}

// ---- Whole-file helpers and directories --------------------------------------------

TEST(WholeFiles, ReadAllAndCopy)
{
    ScratchDir dir;
    std::vector<uint8_t> data = Pattern(40000, 8);
    std::string path = dir.Write("src.bin", data);
    uint8_t *buf = nullptr;
    int64_t len = 0;
    // The 8 asks for that many zero bytes behind the data. They are not counted in len, so 40008
    // bytes can be read from the buffer, which the caller has to free.
    ASSERT_EQ(ReadVFileAll(nullptr, path.c_str(), 0, nullptr, nullptr, 8, &buf, &len), 0);
    ASSERT_EQ(len, 40000);
    EXPECT_EQ(0, std::memcmp(buf, data.data(), 40000));
    for (int i = 0; i < 8; i++) EXPECT_EQ(buf[40000 + i], 0);
    FreeMemory(buf);
    EXPECT_EQ(ReadVFileAll(nullptr, dir.Join("missing-input.bin").c_str(), 0, nullptr, nullptr, 0, &buf, &len),
              ERR_READFILE);
    char message[1024];
    // Asked for right after the failed call, as the text takes in the file name which that call
    // left behind.
    GetErrorText(ERR_READFILE, message, sizeof message);
    EXPECT_NE(std::strstr(message, "missing-input.bin"), nullptr) << message; // the name fills the message

    std::string range = Chunk("r.bin", nullptr, 1000, 5000, 0, path);
    ASSERT_EQ(CopyVFileData(nullptr, range.c_str(), nullptr, nullptr, dir.Join("copy.bin").c_str()), 0);
    EXPECT_EQ(ReadAll(dir.Join("copy.bin")), std::vector<uint8_t>(data.begin() + 1000, data.begin() + 6000));
    // Missing folders are not made. The code is the one for writing, which tells a bad target from
    // a bad source.
    EXPECT_EQ(CopyVFileData(nullptr, path.c_str(), nullptr, nullptr, dir.Join("no/such/dir/x").c_str()),
              ERR_WRITEFILE);
    EXPECT_TRUE(VFileExists(path.c_str(), nullptr, nullptr));
    EXPECT_FALSE(VFileExists(dir.Join("nope").c_str(), nullptr, nullptr));
}

TEST(VirtualDirs, ChunkNamesAreFilesAndDirectoriesScanSorted)
{
    ScratchDir dir;
    std::string path = dir.Write("c.bin", Pattern(500, 1));
    std::string range = Chunk("sub/pic.png", nullptr, 10, 300, 0, path);
    lvVDir *d = OpenVDir(range.c_str(), LV_VD_READ, nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    lvFileInfo info;
    EXPECT_EQ(ExamineVDir(d, &info), 0);
    EXPECT_EQ(info.size, 300);
    EXPECT_EQ(info.attributes, 15u);
    lvFileDate date;
    // A range has no date of its own, so a fixed one is reported: 4 November 2002, 10:30, as month
    // 10 counts from 0. It differs from the 1978 that adapters get.
    FileTimeToDate(&info, &date, 2);
    EXPECT_EQ(date.year, 2002);
    EXPECT_EQ(date.month, 10);
    EXPECT_EQ(date.day, 4);
    EXPECT_EQ(date.hour, 10);
    EXPECT_EQ(date.minute, 30);
    int restarted;
    EXPECT_EQ(StartVDirScan(d, &restarted), ERR_NOTADIR);
    char where[LV_PATH_SIZE];
    ASSERT_TRUE(GetVDirPath(d, where, sizeof where));
    EXPECT_EQ(std::string(FindFilePart(where)), "pic.png");
    CloseVDir(d);

    for (const char *n : {"b.txt", "A.txt", "c/inner.txt", "a.txt"}) dir.Write(std::string("tree/") + n, "x");
    d = OpenVDir(dir.Join("tree").c_str(), LV_VD_READ, nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(StartVDirScan(d, &restarted), 0);
    std::vector<std::string> names;
    const char *name;
    int isDir;
    while (NextVDirEntry(d, restarted, &name, &isDir, &info)) names.push_back(std::string(name) + (isDir ? "/" : ""));
    // The entries were made as b, A, c, a, so this order comes from sorting and not from the order
    // of creation. The file inside c does not show, as a scan stays on one level.
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "a.txt", "b.txt", "c/"}));
    CloseVDir(d);

    EXPECT_EQ(OpenVDir(dir.Join("tree").c_str(), LV_VD_READ | LV_VD_FILESONLY, nullptr, nullptr), nullptr);
    EXPECT_EQ(OpenVDir(dir.Join("tree/b.txt").c_str(), LV_VD_READ | LV_VD_DIRSONLY, nullptr, nullptr), nullptr);
    d = OpenVDir(dir.Join("tree/b.txt").c_str(), LV_VD_READ, nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(StartVDirScan(d, &restarted), ERR_NOTADIR);
    CloseVDir(d);

    lvFileInfoPublic pub;
    ASSERT_EQ(ExaminePath(dir.Join("tree/c").c_str(), &pub, 0), 1);
    EXPECT_TRUE(pub.isDirectory);
    EXPECT_EQ(std::string(pub.path), dir.Join("tree/c"));
    EXPECT_EQ(ExaminePath(dir.Join("tree/zzz").c_str(), &pub, 0), 0);
}

TEST(PathHelpers, PartsAndJoins)
{
    char buf[16] = "dir";
    EXPECT_TRUE(AppendPathPart(buf, "file.txt", sizeof buf));
    EXPECT_STREQ(buf, "dir/file.txt");
    // Six bytes hold "abcd", the separator and the closing zero, and nothing of "xyz". That still
    // counts as success, so a true result does not mean that the part is whole.
    char small[6] = "abcd";
    EXPECT_TRUE(AppendPathPart(small, "xyz", sizeof small)); // the part is cut, the separator fits
    EXPECT_STREQ(small, "abcd/");
    // Here the text and its zero fill all five bytes, so not even the separator fits and the call
    // fails.
    char full[5] = "abcd";
    EXPECT_FALSE(AppendPathPart(full, "x", sizeof full));

    EXPECT_STREQ(FindFilePart("a/b\\c.txt"), "c.txt");
    EXPECT_STREQ(FindFilePart("SYSROOT:x.png"), "x.png");
    EXPECT_STREQ(FindFilePart("x"), "x");
    EXPECT_STREQ(FindFilePart(""), "");
    EXPECT_STREQ(FindFilePart(":::chunk1:2*dir/pic.png?c"), "pic.png");
    const char *dirEnd, *end;
    const char *p = "//abc/def:ghi";
    FindFilePartBounds(p, &dirEnd, &end);
    // A colon belongs to the folder part, which ends behind it, at 10. A slash does not: for
    // "/x/y/z" the folder part ends at 4, on the slash itself.
    EXPECT_EQ(dirEnd, p + 10);
    EXPECT_EQ(end, p + 13);
    p = "/x/y/z";
    FindFilePartBounds(p, &dirEnd, &end);
    EXPECT_EQ(dirEnd, p + 4);
    for (const char *a : {"/a", "\\a", "~/a", "c:x"}) EXPECT_TRUE(PathIsAbsolute(a)) << a;
    EXPECT_FALSE(PathIsAbsolute("a/b"));
}

TEST(DumpSink, GrowsIn64KSteps)
{
    // A zeroed sink is the valid empty state; the first write allocates its buffer.
    lvDumpSink sink = {};
    std::vector<uint8_t> data = Pattern(70000, 2);
    ASSERT_TRUE(WriteDumpChunk(nullptr, data.data(), 100, &sink));
    // Bytes written plus free space give the capacity. The first 100 bytes bring one step of
    // 65536, and 70000 in total need a second, which makes 131072.
    EXPECT_EQ(sink.written + (int64_t)sink.freeSpace, 65536);
    ASSERT_TRUE(WriteDumpChunk(nullptr, data.data() + 100, 69900, &sink));
    EXPECT_EQ(sink.written, 70000);
    EXPECT_EQ(sink.written + (int64_t)sink.freeSpace, 131072);
    EXPECT_EQ(0, std::memcmp(sink.buffer, data.data(), 70000));
    FreeMemory(sink.buffer);

    lvChunkBuffer chunk = {data.data(), 10, 0};
    size_t size;
    // Hands out the caller's own bytes without a copy, and does so once. The second call returns
    // null with size 0, which tells the loader that the input has ended.
    EXPECT_EQ(ReadBytecodeChunk(nullptr, &chunk, &size), data.data());
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(ReadBytecodeChunk(nullptr, &chunk, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

} // namespace

// ---- Saves written beside the file they replace --------------------------------------------

namespace {

bool OnTempList(const std::string &path)
{
    // Compares whole paths by their spelling, so the caller has to pass the path exactly as the
    // file handle holds it.
    for (lvTempFileNode *n = GetStartupState()->tempFiles; n; n = n->next)
        if (path == n->path) return true;
    return false;
}

// A save opened with LV_VF_REPLACE writes a hidden file beside its target, on the run's
// list of temporary files; the commit puts it in the target's place with the target's
// permissions, giving it up (AbandonVFile, as a close does) throws it away; either way it
// leaves the list.
TEST(Replacements, WrittenBesideAndCommittedOrThrownAway)
{
    ScratchDir dir;
    const std::string target = dir.Write("doc.txt", "old");
    // Unusual permissions, which a newly made file would hardly have by chance, so finding them
    // after the commit means they were carried over.
    ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    // The save that is given up has to come first, since both passes share one target and the
    // commit changes its content for good.
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "closed");
        lvVFile *f = OpenVFile(target.c_str(), LV_VF_WRITE | LV_VF_REPLACE, nullptr, nullptr);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(WriteVFile(f, "new", 3), 3);
        // Copied into a string now, because the handle that holds the name is gone after the
        // commit or the abandon.
        const std::string beside = ((lvOsFile *)f->stream)->name;
        // The hidden file is in the target's own folder, because a rename can only replace a file
        // on the same file system.
        EXPECT_EQ(beside.rfind(dir.path + "/.doc.txt.", 0), 0u) << beside;
        EXPECT_TRUE(OnTempList(beside));
        EXPECT_EQ(ReadAll(target), std::vector<uint8_t>({'o', 'l', 'd'})) << "the target changed before the commit";
        if (commit) EXPECT_EQ(CommitVFile(f), 0);
        else EXPECT_EQ(AbandonVFile(f), 1) << "no file beside it was removed";
        EXPECT_FALSE(OnTempList(beside));
        EXPECT_EQ(ScratchFolderNames(dir.path), std::vector<std::string>{"doc.txt"});
        std::vector<uint8_t> expected = commit ? std::vector<uint8_t>{'n', 'e', 'w'} : std::vector<uint8_t>{'o', 'l', 'd'};
        EXPECT_EQ(ReadAll(target), expected);
        struct stat st = {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
    }
}

// Where there is nothing a rename may replace, the name is written in place, as before: a
// device, and a link that points nowhere (which the write makes). A link to a file
// replaces the file it points to and stays a link.
TEST(Replacements, LinksAndOtherNames)
{
    ScratchDir dir;
    const std::string real = dir.Write("sub/real.txt", "old");
    ASSERT_EQ(symlink("sub/real.txt", dir.Join("link.txt").c_str()), 0);
    ASSERT_EQ(symlink("sub/missing.txt", dir.Join("dangling.txt").c_str()), 0);
    struct {
        std::string name, written;  // the name opened, the file that holds the bytes after
        bool beside;                // written beside
    } cases[] = {
        {dir.Join("link.txt"), real, true},
        {dir.Join("dangling.txt"), dir.Join("sub/missing.txt"), false},
        {"/dev/null", "", false},
    };
    lvVFile *device = OpenVFile("/dev/null", LV_VF_WRITE | LV_VF_REPLACE, nullptr, nullptr);
    ASSERT_NE(device, nullptr);
    // The result tells whether a hidden file was removed, so 0 is no error here.
    EXPECT_EQ(AbandonVFile(device), 0) << "a file written in place has nothing beside it to remove";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        lvVFile *f = OpenVFile(c.name.c_str(), LV_VF_WRITE | LV_VF_REPLACE, nullptr, nullptr);
        ASSERT_NE(f, nullptr);
        // The handle records the path it will replace; an empty one means that the bytes go
        // straight into the named file.
        EXPECT_EQ(((lvOsFile *)f->stream)->replaces[0] != 0, c.beside);
        ASSERT_EQ(WriteVFile(f, "new", 3), 3);
        EXPECT_EQ(CommitVFile(f), 0);
        if (!c.written.empty()) {
            EXPECT_EQ(ReadAll(c.written), std::vector<uint8_t>({'n', 'e', 'w'}));
        }
    }
    // readlink adds no closing zero. The zeroed buffer and the size of one less make sure there is
    // one.
    char to[64] = "";
    EXPECT_GT(readlink(dir.Join("link.txt").c_str(), to, sizeof to - 1), 0);
    EXPECT_STREQ(to, "sub/real.txt");
    EXPECT_EQ(ScratchFolderNames(dir.Join("sub")), (std::vector<std::string>{"missing.txt", "real.txt"}));
}

// A table written at the end of an open file that fails is taken back: the file is cut
// back to its length, and writes go on from there.
TEST(Replacements, AWriteAtTheEndIsTakenBack)
{
    ScratchDir dir;
    const std::string path = dir.Write("log.txt", "kept");
    lvVFile *f = OpenVFile(path.c_str(), LV_VF_UPDATE, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    ASSERT_GE(SeekVFile(f, 0, 2), 0);
    lvVFileMark mark;
    // The mark has to be taken before the write, as it holds the length and the position that a
    // rollback returns to.
    ASSERT_EQ(MarkVFile(f, &mark), 1);
    ASSERT_EQ(WriteVFile(f, "half a table", 12), 12);
    // With the bytes flushed into the file, the rollback really has to shorten it and cannot just
    // drop a buffer.
    ASSERT_EQ(FlushVFile(f), 1);
    EXPECT_EQ(RollBackVFile(f, &mark), 1);
    ASSERT_EQ(WriteVFile(f, "+", 1), 1);
    EXPECT_EQ(CloseVFile(f), 1);
    EXPECT_EQ(ReadAll(path), std::vector<uint8_t>({'k', 'e', 'p', 't', '+'}));

    // Written after a seek past the end: taken back to the old length, the place kept.
    f = OpenVFile(path.c_str(), LV_VF_UPDATE, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    // The file has 5 bytes, so the position becomes 8. Length and position now differ, and the
    // mark has to keep both.
    ASSERT_GE(SeekVFile(f, 3, 2), 0);
    ASSERT_EQ(MarkVFile(f, &mark), 1);
    ASSERT_EQ(WriteVFile(f, "half", 4), 4);
    ASSERT_EQ(FlushVFile(f), 1);
    EXPECT_EQ(RollBackVFile(f, &mark), 1);
    EXPECT_EQ(GetVFileSize(f), 5);
    EXPECT_EQ(SeekVFile(f, 0, 0), 8);
    // Written at 8 in a file cut back to 5 bytes, so bytes 5 to 7 are zeros and nothing of "half"
    // comes back.
    ASSERT_EQ(WriteVFile(f, "!", 1), 1);
    EXPECT_EQ(CloseVFile(f), 1);
    EXPECT_EQ(ReadAll(path), std::vector<uint8_t>({'k', 'e', 'p', 't', '+', 0, 0, 0, '!'}));
}

}  // namespace

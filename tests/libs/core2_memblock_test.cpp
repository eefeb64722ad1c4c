// Memory-block engine: the block list, typed peeks and pokes in all three byte orders,
// range checks, fills and copies, file transfers, the dump text and value lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "libs/memblock_engine.h"
#include "platform/lvplatform.h"
#include "runtime/errors.h"
#include "base/lverrors.h"
#include "runtime/vfile.h"

namespace {

// Names a block by number. A block made as a handle is named by 0 and its pointer instead.
lvObjectId Id(int n) { return {n, nullptr}; }

// The block list is global to the process, so each test's blocks are freed afterwards; otherwise
// numbers used by one test would still be found by the next.
class MemBlocks : public ::testing::Test {
protected:
    void TearDown() override { FreeAllMemBlocks(); }
    // A block of the given bytes under number n.
    lvMemBlock *Make(int n, std::vector<uint8_t> bytes)
    {
        // The bytes must not be empty, since AllocMemBlock refuses a size of 0.
        lvMemBlock *b = nullptr;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns a pointer.
        EXPECT_EQ(AllocMemBlock(n, false, (int64_t)bytes.size(), &b), 0);
        std::memcpy(b->data, bytes.data(), bytes.size());
        return b;
    }
};

}  // namespace

TEST_F(MemBlocks, CreateReplaceFindAndFree)
{
    lvMemBlock *b = nullptr;
    EXPECT_EQ(AllocMemBlock(1, false, 0, &b), ERR_MEM);
    ASSERT_EQ(AllocMemBlock(1, false, 8, &b), 0);
    lvMemBlock *again = nullptr;
    // Allocating a number again replaces its block. The pointer b from the first call is no longer
    // valid after this, so the test goes on with again.
    ASSERT_EQ(AllocMemBlock(1, false, 16, &again), 0);
    EXPECT_EQ(FindMemBlock(Id(1)), again);
    EXPECT_EQ(again->size, 16);
    double size = 0;
    ASSERT_EQ(GetMemBlockAttribute(Id(1), MEMBLOCK_ATTRSIZE, &size), 0);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(GetMemBlockAttribute(Id(1), 58, &size), ERR_UNKNOWNATTR);

    lvMemBlock *h = nullptr;
    // With the handle flag set the number plays no part: the block is found through the pointer it
    // returned.
    ASSERT_EQ(AllocMemBlock(0, true, 4, &h), 0);
    lvObjectId handle = {0, h};
    EXPECT_EQ(FindMemBlock(handle), h);
    ASSERT_EQ(FreeMemBlock(handle), 0);
    EXPECT_EQ(FreeMemBlock(handle), ERR_FINDARRAY);  // a freed handle
    // An unknown number has a different error from a freed handle, and the number is kept in the
    // error state for the message.
    EXPECT_EQ(FreeMemBlock(Id(7)), ERR_FINDMEMBLK);
    EXPECT_EQ(GetErrorState()->numberArg, 7);
    ASSERT_EQ(FreeMemBlock(Id(1)), 0);
    EXPECT_EQ(FindMemBlock(Id(1)), nullptr);

    // Out of memory for the record: the bytes are not leaked, nothing is listed.
    FailAllocMemoryAfter(1);
    EXPECT_EQ(AllocMemBlock(2, false, 64, &b), ERR_MEM);
    // A count of -1 turns the forced failure off; left on, it would hit allocations of later
    // tests.
    FailAllocMemoryAfter(-1);
    EXPECT_EQ(FindMemBlock(Id(2)), nullptr);
    uint8_t raw[4];
    // A negative size is refused, while 0 is accepted for foreign memory and stands for an unknown
    // size, as the tests further down use it.
    EXPECT_EQ(AllocMemBlockFromPointer(3, false, raw, -4, &b), ERR_WRONGUSAGE);
}

TEST_F(MemBlocks, TypedValuesInThreeByteOrders)
{
    Make(1, std::vector<uint8_t>(16, 0));
    // Each row gives a value, its byte order and the bytes expected in memory. The native rows
    // expect the lowest byte first, so the test takes a little-endian host for granted. The float
    // -2.5 is 0xC0200000, stored in little-endian order as 00 00 20 C0.
    struct { int type; double value; int order; std::vector<uint8_t> bytes; } cases[] = {
        {MEMTYPE_INTEGER, double(0x11223344), MEMORDER_BIGENDIAN, {0x11, 0x22, 0x33, 0x44}},
        {MEMTYPE_INTEGER, double(0x11223344), MEMORDER_LITTLEENDIAN, {0x44, 0x33, 0x22, 0x11}},
        {MEMTYPE_INTEGER, double(0x11223344), MEMORDER_NATIVEENDIAN, {0x44, 0x33, 0x22, 0x11}},
        {MEMTYPE_INTEGER, double(0x11223344), 9, {0x11, 0x22, 0x33, 0x44}},  // unknown: big
        {MEMTYPE_SHORT, double(0xABCD), MEMORDER_BIGENDIAN, {0xAB, 0xCD}},
        {MEMTYPE_SHORT, double(0xABCD), MEMORDER_LITTLEENDIAN, {0xCD, 0xAB}},
        {MEMTYPE_BYTE, 0x7F, MEMORDER_BIGENDIAN, {0x7F}},
        {MEMTYPE_FLOAT, 1.0, MEMORDER_BIGENDIAN, {0x3F, 0x80, 0x00, 0x00}},
        {MEMTYPE_FLOAT, -2.5, MEMORDER_LITTLEENDIAN, {0x00, 0x00, 0x20, 0xC0}},
        {MEMTYPE_DOUBLE, 1.0, MEMORDER_BIGENDIAN, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {MEMTYPE_DOUBLE, 1.0, MEMORDER_NATIVEENDIAN, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
    };
    for (auto &c : cases) {
        lvMemBlock *b = FindMemBlock(Id(1));
        // 0xEE marks the bytes around the value, so a poke that writes too much shows up. Offset 3
        // is unaligned for the wider types; the longest value, a double, fills bytes 3 to 10 and
        // leaves byte 11 as the marker behind it.
        std::memset(b->data, 0xEE, 16);
        ASSERT_EQ(PokeMemBlock(Id(1), 3, c.type, c.value, c.order), 0);
        EXPECT_EQ(std::vector<uint8_t>(b->data + 3, b->data + 3 + c.bytes.size()), c.bytes) << c.type << "/" << c.order;
        EXPECT_EQ(b->data[2], 0xEE);
        EXPECT_EQ(b->data[3 + c.bytes.size()], 0xEE);
        double back = 0;
        ASSERT_EQ(PeekMemBlock(Id(1), 3, c.type, c.order, &back), 0);
        // Holds for 0xABCD too, although its top bit is set, because integer peeks are unsigned.
        EXPECT_EQ(back, c.value);
    }
    // Negative values read back unsigned.
    double v = 0;
    struct { int type; double read; } negatives[] = {
        {MEMTYPE_INTEGER, 4294967295.0}, {MEMTYPE_SHORT, 65535}, {MEMTYPE_BYTE, 255}};
    for (auto &n : negatives) {
        ASSERT_EQ(PokeMemBlock(Id(1), 0, n.type, -1, MEMORDER_BIGENDIAN), 0);
        ASSERT_EQ(PeekMemBlock(Id(1), 0, n.type, MEMORDER_BIGENDIAN, &v), 0);
        EXPECT_EQ(v, n.read);
    }
    EXPECT_EQ(PokeMemBlock(Id(1), 0, 5, 1, 0), ERR_WRONGUSAGE);
}

TEST_F(MemBlocks, RangeChecks)
{
    Make(1, std::vector<uint8_t>(16, 0));
    double v;
    // The last offset that fits: 12 + 4 is exactly the size of 16, while 13 + 4 is one too many.
    EXPECT_EQ(PeekMemBlock(Id(1), 12, MEMTYPE_INTEGER, 0, &v), 0);
    EXPECT_EQ(PeekMemBlock(Id(1), 13, MEMTYPE_INTEGER, 0, &v), ERR_MEMRANGE);
    EXPECT_EQ(PokeMemBlock(Id(1), 9, MEMTYPE_DOUBLE, 1, 0), ERR_MEMRANGE);
    // The offset is checked before the lookup.
    EXPECT_EQ(PeekMemBlock(Id(99), -1, MEMTYPE_INTEGER, 0, &v), ERR_MEMRANGE);
    // Offset 0 passes the first check, so now the missing block is what gets reported.
    EXPECT_EQ(PeekMemBlock(Id(99), 0, MEMTYPE_INTEGER, 0, &v), ERR_FINDMEMBLK);
    // Adding the 4 bytes to this offset would overflow a signed 64-bit integer, so the range check
    // has to hold without forming that sum.
    EXPECT_EQ(PeekMemBlock(Id(1), INT64_MAX - 2, MEMTYPE_INTEGER, 0, &v), ERR_MEMRANGE);
    // Strings need room for the terminator.
    lvMemBlock *b = Make(2, std::vector<uint8_t>(8, 0xFF));
    // Five characters and the terminator need 6 bytes: from offset 3 they would end at 9, past the
    // 8 of the block, and from offset 2 they just fit.
    EXPECT_EQ(PokeMemBlockString(Id(2), 3, "hello", 5), ERR_MEMRANGE);
    ASSERT_EQ(PokeMemBlockString(Id(2), 2, "hello", 5), 0);
    EXPECT_EQ(std::string((char *)b->data + 2), "hello");
}

TEST_F(MemBlocks, PeekStringForms)
{
    Make(1, {65, 66, 200, 67, 9, 10, 68});
    std::string s;
    // Length 0 reads text up to the first byte that is not accepted as text, here 200. Tab and
    // newline are accepted, as the next read shows.
    ASSERT_EQ(PeekMemBlockString(Id(1), 0, 0, &s), 0);
    EXPECT_EQ(s, "AB");
    ASSERT_EQ(PeekMemBlockString(Id(1), 3, 0, &s), 0);
    EXPECT_EQ(s, "C\t\nD");  // stops at the end of the block
    // Starting on such a byte gives an empty string, not an error.
    ASSERT_EQ(PeekMemBlockString(Id(1), 2, 0, &s), 0);
    EXPECT_EQ(s, "");
    // With a length the bytes are copied as they are, 200 included.
    ASSERT_EQ(PeekMemBlockString(Id(1), 1, 3, &s), 0);
    // The literal is split because C is a hex digit and would otherwise be taken into the \x
    // escape.
    EXPECT_EQ(s, std::string("B\xC8" "C"));
    EXPECT_EQ(PeekMemBlockString(Id(1), 5, 3, &s), ERR_MEMRANGE);
    // The offset just behind the last byte is out of range even when no length is asked for.
    EXPECT_EQ(PeekMemBlockString(Id(1), 7, 0, &s), ERR_MEMRANGE);
    EXPECT_EQ(PeekMemBlockString(Id(1), 0, -1, &s), ERR_WRONGUSAGE);
}

TEST_F(MemBlocks, FillAndCopy)
{
    lvMemBlock *b = Make(1, std::vector<uint8_t>(8, 0));
    // The arguments after the block are value, count in bytes, offset and type. The pattern is
    // laid down with its highest byte first, whatever the host's order.
    ASSERT_EQ(FillMemBlock(Id(1), 0x1234ABCD, 8, 0, MEMTYPE_INTEGER), 0);
    EXPECT_EQ(std::vector<uint8_t>(b->data, b->data + 8), (std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD, 0x12, 0x34, 0xAB, 0xCD}));
    // Four bytes from offset 2 hold the short twice; bytes 0, 1, 6 and 7 keep the earlier fill.
    ASSERT_EQ(FillMemBlock(Id(1), 0x5678, 4, 2, MEMTYPE_SHORT), 0);
    EXPECT_EQ(std::vector<uint8_t>(b->data, b->data + 8), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0x56, 0x78, 0xAB, 0xCD}));
    // Only the low byte of 0x1FF is used.
    ASSERT_EQ(FillMemBlock(Id(1), 0x1FF, 3, 5, MEMTYPE_BYTE), 0);
    EXPECT_EQ(b->data[5], 0xFF);
    EXPECT_EQ(b->data[7], 0xFF);
    // Offset 2 suits a short but not a 4-byte integer, and in the next line a count of 3 is no
    // whole number of shorts. Both are usage errors and not range errors.
    EXPECT_EQ(FillMemBlock(Id(1), 0, 4, 2, MEMTYPE_INTEGER), ERR_WRONGUSAGE);
    EXPECT_EQ(FillMemBlock(Id(1), 0, 3, 0, MEMTYPE_SHORT), ERR_WRONGUSAGE);
    EXPECT_EQ(FillMemBlock(Id(1), 0, 4, 6, MEMTYPE_BYTE), ERR_MEMRANGE);
    EXPECT_EQ(FillMemBlock(Id(1), 0, 4, 0, MEMTYPE_FLOAT), ERR_WRONGUSAGE);
    EXPECT_EQ(FillMemBlock(Id(42), 0, 0, 0, MEMTYPE_BYTE), 0);  // count 0: not even a lookup

    lvMemBlock *c = Make(2, std::vector<uint8_t>(4, 0));
    // Size, source offset, target offset: bytes 2 and 3 of block 1 go to bytes 1 and 2 of block 2.
    ASSERT_EQ(CopyMemBlock(Id(1), Id(2), 2, 2, 1), 0);
    EXPECT_EQ(std::vector<uint8_t>(c->data, c->data + 4), (std::vector<uint8_t>{0, 0x56, 0x78, 0}));
    // Source and target must be different blocks; the same block is refused even though these two
    // ranges do not overlap.
    EXPECT_EQ(CopyMemBlock(Id(1), Id(1), 2, 0, 4), ERR_WRONGUSAGE);
    // The source has room for this copy, but the target does not: 1 + 4 is more than its 4 bytes.
    EXPECT_EQ(CopyMemBlock(Id(1), Id(2), 4, 0, 1), ERR_MEMRANGE);
    EXPECT_EQ(CopyMemBlock(Id(1), Id(2), 1, -1, 0), ERR_MEMRANGE);
    EXPECT_EQ(CopyMemBlock(Id(1), Id(3), 1, 0, 0), ERR_FINDMEMBLK);
}

TEST_F(MemBlocks, DumpText)
{
    std::vector<uint8_t> bytes(20);
    // The first 16 bytes are the letters a to p and fill one dump line; the last four are the
    // control codes 16 to 19, which can only show as dots.
    for (int i = 0; i < 20; i++) bytes[i] = uint8_t(i < 16 ? 'a' + i : i);
    // A space is printed as itself and 127 as a dot, which tests both edges of the printable
    // range.
    bytes[1] = ' ';
    bytes[2] = 127;
    Make(1, bytes);
    std::string text;
    ASSERT_EQ(DumpMemBlock(Id(1), 0, 0, &text), 0);
    // Each missing byte of a short line is padded with three blanks, here 12 * 3, so that the text
    // column stays in line.
    std::string expect =
        "00000000: 61 20 7f 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70 a .defghijklmnop\n"
        "00000010: 10 11 12 13 " + std::string(12 * 3, ' ') + "....\n";
    EXPECT_EQ(text, expect);
    text.clear();
    // Length 2 from offset 17: the address column starts at the offset itself, 0x11, and is not
    // rounded down to a multiple of 16.
    ASSERT_EQ(DumpMemBlock(Id(1), 2, 17, &text), 0);
    EXPECT_EQ(text, "00000011: 11 12 " + std::string(14 * 3, ' ') + "..\n");
    // Without a length: the rest of the block from the offset.
    text.clear();
    ASSERT_EQ(DumpMemBlock(Id(1), 0, 18, &text), 0);
    EXPECT_EQ(text, "00000012: 12 13 " + std::string(14 * 3, ' ') + "..\n");
    EXPECT_EQ(DumpMemBlock(Id(1), 5, 16, &text), ERR_MEMRANGE);
    EXPECT_EQ(DumpMemBlock(Id(1), 5, -1, &text), ERR_WRONGUSAGE);
    uint8_t raw[4] = {1, 2, 3, 4};
    ASSERT_EQ(AllocMemBlockFromPointer(2, false, raw, 0, nullptr), 0);
    // The size of this block is unknown, so a length of 0 cannot be turned into "the rest of the
    // block".
    EXPECT_EQ(DumpMemBlock(Id(2), 0, 0, &text), ERR_WRONGUSAGE);
}

TEST_F(MemBlocks, ValueListsBothWays)
{
    Make(1, {0xFF, 0x01, 0x80, 0x00});
    // The fields are, in order, the number of items, the byte offset, endianSwitch and isSigned.
    // An item count of 0 takes as many items as the block's size holds.
    lvMemTableOptions o = {0, 0, 0, 0};
    std::vector<double> v;
    ASSERT_EQ(MemBlockToValues(Id(1), MEMTYPE_BYTE, &o, &v), 0);
    EXPECT_EQ(v, (std::vector<double>{255, 1, 128, 0}));
    o.isSigned = 1;
    ASSERT_EQ(MemBlockToValues(Id(1), MEMTYPE_BYTE, &o, &v), 0);
    EXPECT_EQ(v, (std::vector<double>{-1, 1, -128, 0}));
    // Shorts are read in the host's order, so FF 01 gives 0x01FF. With endianSwitch set below, the
    // same bytes give 0xFF01.
    ASSERT_EQ(MemBlockToValues(Id(1), MEMTYPE_SHORT, &o, &v), 0);
    EXPECT_EQ(v, (std::vector<double>{0x01FF, 0x0080}));
    o.endianSwitch = 1;
    o.isSigned = 0;
    ASSERT_EQ(MemBlockToValues(Id(1), MEMTYPE_SHORT, &o, &v), 0);
    EXPECT_EQ(v, (std::vector<double>{0xFF01, 0x8000}));
    o = {0, 1, 0, 0};  // items 0 with an offset: size / 2 items from offset 1 do not fit
    // 4 / 2 = 2 items would need bytes 1 to 4, and the block ends at byte 3.
    EXPECT_EQ(MemBlockToValues(Id(1), MEMTYPE_SHORT, &o, &v), ERR_MEMRANGE);
    o = {1, 1, 0, 0};
    ASSERT_EQ(MemBlockToValues(Id(1), MEMTYPE_SHORT, &o, &v), 0);
    EXPECT_EQ(v, (std::vector<double>{0x8001}));
    // A negative item count is no error: it gives an empty list and drops what v held before.
    o = {-1, 0, 0, 0};
    ASSERT_EQ(MemBlockToValues(Id(1), MEMTYPE_BYTE, &o, &v), 0);
    EXPECT_TRUE(v.empty());
    o = {0, 0, 0, 0};
    EXPECT_EQ(MemBlockToValues(Id(1), MEMTYPE_DOUBLE, &o, &v), ERR_WRONGUSAGE);  // 4 / 8 = 0 items
    EXPECT_EQ(MemBlockToValues(Id(1), 3, &o, &v), ERR_WRONGUSAGE);

    // TableToMem stores up to the first nil, and keeps what it stored before a failure.
    struct Source { std::vector<double> values; };
    // The callback returns 1 with a value for index i, or 0 when the list has ended; that 0 plays
    // the part of the first nil in a table.
    auto next = [](void *user, int64_t i, double *value) -> int {
        auto *s = static_cast<Source *>(user);
        if (i >= (int64_t)s->values.size()) return 0;
        *value = s->values[(size_t)i];
        return 1;
    };
    lvMemBlock *b = Make(2, std::vector<uint8_t>(5, 0));
    Source src{{1, -1, 0x1234}};
    o = {0, 1, 0, 0};
    // One byte per value from offset 1: -1 is stored as 0xFF and 0x1234 is cut to 0x34. Bytes 0
    // and 4 stay untouched.
    ASSERT_EQ(ValuesToMemBlock(next, &src, Id(2), MEMTYPE_BYTE, &o), 0);
    EXPECT_EQ(std::vector<uint8_t>(b->data, b->data + 5), (std::vector<uint8_t>{0, 1, 0xFF, 0x34, 0}));
    o = {0, 0, 1, 0};
    // The first two shorts fill bytes 0 to 3 and stay there; the third would need bytes 4 and 5 of
    // a 5-byte block.
    ASSERT_EQ(ValuesToMemBlock(next, &src, Id(2), MEMTYPE_SHORT, &o), ERR_MEMRANGE);
    EXPECT_EQ(std::vector<uint8_t>(b->data, b->data + 5), (std::vector<uint8_t>{0, 1, 0xFF, 0xFF, 0}));
    o = {0, 6, 0, 0};
    EXPECT_EQ(ValuesToMemBlock(next, &src, Id(2), MEMTYPE_BYTE, &o), ERR_MEMRANGE);
    uint8_t raw[8] = {0};
    ASSERT_EQ(AllocMemBlockFromPointer(3, false, raw, 0, nullptr), 0);
    o = {0, 0, 0, 0};
    // With an unknown size there is no limit to check against, so the store is refused before the
    // first byte is written.
    EXPECT_EQ(ValuesToMemBlock(next, &src, Id(3), MEMTYPE_BYTE, &o), ERR_MEMRANGE);
    EXPECT_EQ(raw[0], 0);
}

TEST_F(MemBlocks, ForeignMemoryAndStrings)
{
    // The zero in the middle shows that strings are taken by length and do not end at a
    // terminator.
    uint8_t raw[6] = {'a', 'b', 0, 'c', 'd', 'e'};
    lvMemBlock *b = nullptr;
    ASSERT_EQ(AllocMemBlockFromPointer(1, false, raw, 6, &b), 0);
    EXPECT_TRUE(b->notOwned);
    std::string s;
    // Length 0 means the rest of the block: 6 - 1 = 5 bytes.
    ASSERT_EQ(GetMemBlockString(Id(1), 1, 0, &s), 0);
    EXPECT_EQ(s, std::string("b\0cde", 5));
    EXPECT_EQ(GetMemBlockString(Id(1), 6, 0, &s), ERR_WRONGUSAGE);
    EXPECT_EQ(GetMemBlockString(Id(1), 2, 5, &s), ERR_WRONGUSAGE);
    void *p = nullptr;
    // Offset 5 is the last byte and the last offset that gives a pointer; 6, just past the end, is
    // refused.
    ASSERT_EQ(GetMemBlockPointer(Id(1), 5, &p), 0);
    EXPECT_EQ(p, raw + 5);
    EXPECT_EQ(GetMemBlockPointer(Id(1), 6, &p), ERR_WRONGUSAGE);
    ASSERT_EQ(AllocMemBlockFromPointer(2, false, raw, 0, nullptr), 0);
    // Without a known size there is no "rest", but an explicit length is taken at its word, as the
    // next call shows.
    EXPECT_EQ(GetMemBlockString(Id(2), 0, 0, &s), ERR_WRONGUSAGE);
    ASSERT_EQ(GetMemBlockString(Id(2), 3, 2, &s), 0);
    EXPECT_EQ(s, "cd");
    ASSERT_EQ(FreeMemBlock(Id(1)), 0);  // the caller's bytes are left alone
    EXPECT_EQ(raw[0], 'a');

    // A registered in-memory file.
    static const uint8_t data[] = {9, 8, 7};
    char name[256];
    // AddMemoryFile writes the name under which the file can be opened into the buffer, and the
    // block has to be made with that name.
    lvMemFile *node = AddMemoryFile("x.bin", 0, data, 3, -1, name, sizeof name);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(AllocMemBlockFromVirtualFile(3, false, name, &b), 0);
    double v;
    ASSERT_EQ(GetMemBlockAttribute(Id(3), MEMBLOCK_ATTRSIZE, &v), 0);
    EXPECT_EQ(v, 3);
    ASSERT_EQ(PeekMemBlock(Id(3), 2, MEMTYPE_BYTE, 0, &v), 0);
    EXPECT_EQ(v, 7);
    // A plain file name is refused: only a registered in-memory file can back such a block.
    EXPECT_EQ(AllocMemBlockFromVirtualFile(4, false, "plain.bin", &b), ERR_WRONGUSAGE);
    // The block from this file still refers to its record, so the check reports it as in use.
    EXPECT_EQ(CheckMemoryFileFree(node), ERR_OBJINUSE);
    // Removed all the same (the shut-down, a plug-in's removal): the block keeps the
    // record and holds no bytes any more, whatever the order the two go in.
    RemoveMemoryFile(node);
    EXPECT_EQ(PeekMemBlock(Id(3), 0, MEMTYPE_BYTE, 0, &v), ERR_MEMRANGE);
    std::string text;
    EXPECT_EQ(GetMemBlockString(Id(3), 0, 0, &text), ERR_WRONGUSAGE);
    ASSERT_EQ(GetMemBlockAttribute(Id(3), MEMBLOCK_ATTRSIZE, &v), 0);
    EXPECT_EQ(v, 0);
    // Lets go of block 3, which still holds the record of the removed file, before the next file
    // is registered.
    FreeAllMemBlocks();
    node = AddMemoryFile("y.bin", 1, nullptr, 0, -1, name, sizeof name);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(AllocMemBlockFromVirtualFile(5, false, name, &b), 0);
    // An empty file's block holds 0 bytes, never an unknown size.
    EXPECT_EQ(PokeMemBlock(Id(5), 0, MEMTYPE_BYTE, 1, 0), ERR_MEMRANGE);
    // The block has to go first: only then does the check below find the file free to be removed.
    FreeAllMemBlocks();
    EXPECT_EQ(CheckMemoryFileFree(node), 0);
    RemoveMemoryFile(node);
}

namespace {
// What FindFile answers with: findError if it is not 0, otherwise a copy of ref. This lets the
// tests drive the transfer functions without a real file list.
struct FileFixture {
    lvMemFileRef ref;
    int findError;
};
int FindFile(void *user, lvMemFileRef *out)
{
    auto *f = static_cast<FileFixture *>(user);
    if (f->findError) return f->findError;
    *out = f->ref;
    return 0;
}
}  // namespace

TEST_F(MemBlocks, FileTransfers)
{
    char path[] = "/tmp/lv_memblock_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp is used only to create a unique file; the transfers open it again by its path.
    close(fd);
    lvMemBlock *b = Make(1, {1, 2, 3, 4, 5, 6});
    // The two flags after the file mark it as read-only and write-only. Here the second is set, so
    // the read below is refused.
    FileFixture fx = {{OpenVFile(path, LV_VF_WRITE, nullptr, nullptr), 0, 1}, 0};
    ASSERT_NE(fx.ref.file, nullptr);
    EXPECT_EQ(ReadMemBlockFromFile(FindFile, &fx, Id(1), 2, 0), ERR_WRITEONLY);
    EXPECT_EQ(WriteMemBlockToFile(FindFile, &fx, Id(1), 4, 3), ERR_MEMRANGE);
    // Stores bytes 2 to 5 of the block, the values 3, 4, 5 and 6.
    ASSERT_EQ(WriteMemBlockToFile(FindFile, &fx, Id(1), 4, 2), 0);
    // Closed before the file is opened for reading, so that what was written is in the file by
    // then.
    CloseVFile(fx.ref.file);

    fx.ref = {OpenVFile(path, LV_VF_READ, nullptr, nullptr), 1, 0};
    ASSERT_NE(fx.ref.file, nullptr);
    EXPECT_EQ(WriteMemBlockToFile(FindFile, &fx, Id(1), 1, 0), ERR_READONLY);
    // Reads 3, 4 and 5 to the start of the block; the rest of the block keeps its old 4, 5, 6.
    ASSERT_EQ(ReadMemBlockFromFile(FindFile, &fx, Id(1), 3, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(b->data, b->data + 6), (std::vector<uint8_t>{3, 4, 5, 4, 5, 6}));
    EXPECT_EQ(ReadMemBlockFromFile(FindFile, &fx, Id(1), 3, 0), ERR_READ);  // one byte left
    CloseVFile(fx.ref.file);
    unlink(path);

    // The file behind ref is closed by now, but FindFile returns the error before it hands ref
    // out.
    fx.findError = ERR_FINDFILE;
    EXPECT_EQ(ReadMemBlockFromFile(FindFile, &fx, Id(1), 0, 0), 0);  // count 0: nothing looked up
    // The negative offset is caught before the file is looked up, or ERR_FINDFILE would come back
    // here as in the next line.
    EXPECT_EQ(ReadMemBlockFromFile(FindFile, &fx, Id(1), 1, -1), ERR_WRONGUSAGE);
    EXPECT_EQ(ReadMemBlockFromFile(FindFile, &fx, Id(1), 1, 0), ERR_FINDFILE);
}

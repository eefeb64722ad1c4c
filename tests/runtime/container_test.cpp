// Applet container reader: records, edge cases of the format, forged sizes and offsets,
// the header probe, unpacking and the appended plug-in blocks. Fixtures are built here
// byte by byte, so each one shows exactly the case it tests.
#include "platform/lvplatform.h"
#include "runtime/container.h"
#include "base/lverrors.h"
#include "runtime/marker.h"
#include "runtime/vfile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Big-endian byte builder for fixtures.
struct Bytes {
    // Every writer appends here and returns the builder, so a fixture reads left to right in file
    // order. Values are cut to the width of the call, so a negative number goes in as its two's
    // complement bytes: u16(uint16_t(-3)) stores FF FD.
    std::vector<uint8_t> b;
    Bytes &u8(uint32_t v) { b.push_back(uint8_t(v)); return *this; }
    Bytes &u16(uint32_t v) { return u8(v >> 8).u8(v); }
    Bytes &u32(uint32_t v) { return u16(v >> 16).u16(v); }
    // Writes the characters and a closing NUL, so an empty string is one zero byte, the same byte
    // that ends the name lists built below. For text with a stated length use raw, which adds
    // nothing.
    Bytes &str(const std::string &s) { b.insert(b.end(), s.begin(), s.end()); return u8(0); }
    Bytes &raw(const std::string &s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
    Bytes &f64(double d)
    {
        // The double's bits are copied into an integer and written high word first, so the stored
        // number is big-endian whatever the byte order of the host.
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        return u32(uint32_t(bits >> 32)).u32(uint32_t(bits));
    }
};

// "LVA\0" with the fixed header records: format, flags, encoding, required plug-ins.
Bytes Header(int major = 11, int minor = 0, uint32_t flags = 0)
{
    Bytes h;
    // The length 4 takes the literal's own NUL into the magic. The characters are record tags as
    // well: '#' is 35, '$' is 36 and '&' is 38, and the zero after '&' ends an empty plug-in list.
    // The result is 16 bytes long, so when a skip record follows (tag 0, then a four-byte length)
    // its payload starts at byte 21. The offsets 21, 28 and 30 in later fixtures count on that
    // length.
    h.raw(std::string("LVA", 4)).u8(10).u8(major).u8(minor).u8('$').u32(flags).u8('#').u8(1).u8('&').u8(0);
    return h;
}

Bytes &Bytecode(Bytes &c, const std::string &code = "\033LVBcode")
{
    // Tag 1, a four-byte length, then the code. The default code is 8 bytes, because the octal
    // escape is a single byte followed by "LVB" and "code", so this record adds 13 bytes to a
    // fixture.
    c.u8(1).u32(uint32_t(code.size())).raw(code);
    return c;
}

// Parses a container held in memory; the record is left for the test to inspect.
struct Parsed {
    lvAppletRecord record;
    lvAppletContainer container;
    // Two results, because opening and parsing fail separately. After a failed open the parse is
    // skipped and error stays 0, so a case that expects the open to fail has to look at openError.
    int openError = 0, error = 0;
    char argument[64] = {};
    explicit Parsed(const std::vector<uint8_t> &bytes, uint64_t offset = 0)
    {
        // The record is initialised before the open, since the destructor frees it on both paths,
        // including the one where parsing never ran.
        InitAppletRecord(&record);
        lvByteSource source;
        InitMemorySource(&source, bytes.data(), bytes.size());
        openError = OpenAppletContainerFromSource(&source, "/tmp/test.lva", offset, nullptr, &container);
        if (!openError) error = ParseAppletRecords(&container, &record, argument, sizeof(argument));
    }
    ~Parsed()
    {
        // The record goes first, while the container it was parsed from is still open.
        FreeAppletRecord(&record, 1);
        CloseAppletContainer(&container);
    }
};

std::vector<uint8_t> Pack(const std::string &magic, const std::vector<uint8_t> &data,
                          uint32_t statedSize)
{
    // compress2 uses this variable both ways: on entry it is the room in the buffer, on return the
    // length really written. The final resize therefore trims the worst-case buffer to the eight
    // prefix bytes plus the stream.
    uLongf bound = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(8 + bound);
    std::memcpy(out.data(), magic.data(), 4);
    // The size field is written high byte first, with shifts of 24, 16, 8 and 0. It comes from the
    // caller and not from the data, which lets a test state a size that disagrees with the stream.
    for (int i = 0; i < 4; i++) out[4 + i] = uint8_t(statedSize >> (24 - 8 * i));
    EXPECT_EQ(compress2(out.data() + 8, &bound, data.data(), uLong(data.size()), 6), Z_OK);
    out.resize(8 + bound);
    return out;
}

} // namespace

// ---- The format's own edge cases ---------------------------------------------------

TEST(ContainerRecords, EndsWithoutBytecodeOrWithUnknownTag)
{
    {
        // A well-formed record and then the end of the data: running out before any bytecode
        // record is an error of its own, different from the ERR_READ of a record cut in the
        // middle.
        Bytes c = Header();
        c.u8(11).str("no code");
        Parsed p(c.b);
        EXPECT_EQ(p.error, ERR_UNEXPECTEDEOF);
    }
    {
        Bytes c = Header();
        // The valid bytecode after tag 39 must not rescue the applet. A record of unknown kind has
        // no known length, so the parser cannot step over it.
        c.u8(39);
        Bytecode(c);
        Parsed p(c.b);
        EXPECT_EQ(p.error, ERR_UNKNOWNSEC);
    }
}

TEST(ContainerRecords, FormatVersionLimit)
{
    // The limit lies at 11.0, and the major number decides first: 10.5 passes although its minor
    // is above 0, while 11.1 fails on the minor alone. A refused version is handed back as text
    // for the error message, and an accepted one leaves the text empty.
    struct { int major, minor, error; const char *argument; } cases[] = {
        {11, 1, ERR_APPLETVERSION, "11.1"},
        {12, 0, ERR_APPLETVERSION, "12.0"},
        {11, 0, 0, ""},
        {10, 5, 0, ""},
    };
    for (auto &k : cases) {
        Bytes c = Header(k.major, k.minor);
        Bytecode(c);
        Parsed p(c.b);
        EXPECT_EQ(p.error, k.error) << k.major << "." << k.minor;
        EXPECT_STREQ(p.argument, k.argument);
        if (!k.error) {
            EXPECT_EQ(p.record.formatMajor, k.major);
            EXPECT_EQ(p.record.formatMinor, k.minor);
        }
    }
    // Before parsing any applet every version check passes; after, the stored one counts.
    lvAppletRecord r;
    InitAppletRecord(&r);
    EXPECT_TRUE(CheckAppletVersion(&r, 99, 0));
    // With 10.5 stored, 10.5 itself is satisfied and 10.6 is not. 9.9 is satisfied because major
    // 10 is above 9, so the minors 5 and 9 are not compared.
    r.parsed = 1;
    r.formatMajor = 10;
    r.formatMinor = 5;
    EXPECT_TRUE(CheckAppletVersion(&r, 10, 5));
    EXPECT_FALSE(CheckAppletVersion(&r, 10, 6));
    EXPECT_TRUE(CheckAppletVersion(&r, 9, 9));
}

TEST(ContainerRecords, StringsFlagsLabelsConstantsAndLineMaps)
{
    Bytes c = Header(11, 0, LV_APPLETFLAG_QUIET | LV_APPLETFLAG_NODEBUG);
    // The version record begins with byte 0xFF where the parsed string has '$'. The hex escape
    // ends before the V, which is no hex digit, so it stands for that one byte.
    c.u8(11).str("Title").u8(12).raw("\xFFVER: demo 1.0").u8(0).u8(13).str("(c) me");
    c.u8(14).str("Author").u8(15).str("Descr").u8(34).str("com.example.demo");
    // Labels are a count and then value before name, whereas the constants on the next line are
    // name, kind and value, with an empty name closing the list. Kind 0 is a big-endian double and
    // kind 1 a string.
    c.u8(9).u32(2).u32(5).str("start").u32(17).str("loop");
    c.u8(31).str("PI").u8(0).f64(3.25).str("NAME").u8(1).str("text value").u8(0);
    c.u8(8).u32(1).u32(0).u32(9).u32(100).str("old.src");        // replaced below
    // Tag 33 holds the same line map as tag 8 with the bytes of its names complemented, so 'm'
    // (0x6D) is stored as 0x92 and the terminating NUL as 0xFF. It also has to replace the earlier
    // map and not join it, which the null next pointer checks below.
    c.u8(33).u32(1).u32(1).u32(2).u32(3);
    for (char ch : std::string("main.src")) c.u8(uint8_t(~ch));
    c.u8(0xFF);
    for (char ch : std::string("chunk")) c.u8(uint8_t(~ch));
    c.u8(0xFF);
    // Tag 29 stands alone, without a payload. Tag 35 is the '#' record that the header already
    // wrote with 1, so the encoding of 0 expected below shows that a later record overrides an
    // earlier one.
    c.u8(29).u8(35).u8(0);
    c.u8(0).u32(3).raw("xyz");                                  // skipped record
    Bytecode(c, "\033LVB12345");
    Parsed p(c.b);
    ASSERT_EQ(p.error, 0);
    const lvAppletRecord &r = p.record;
    EXPECT_STREQ(r.title, "Title");
    EXPECT_STREQ(r.version, "$VER: demo 1.0");
    EXPECT_STREQ(r.copyright, "(c) me");
    EXPECT_STREQ(r.author, "Author");
    EXPECT_STREQ(r.description, "Descr");
    EXPECT_STREQ(r.identifier, "com.example.demo");
    EXPECT_EQ(r.flagsBlock.flags, uint32_t(LV_APPLETFLAG_QUIET | LV_APPLETFLAG_NODEBUG));
    ASSERT_TRUE(r.labels && r.labels->next);
    EXPECT_STREQ(r.labels->name, "start");
    EXPECT_EQ(r.labels->value, 5);
    EXPECT_STREQ(r.labels->next->name, "loop");
    EXPECT_EQ(r.labels->next->value, 17);
    ASSERT_TRUE(r.userConstants && r.userConstants->next);
    EXPECT_EQ(r.userConstants->number, 3.25);
    EXPECT_EQ(r.userConstants->string, nullptr);
    EXPECT_STREQ(r.userConstants->next->string, "text value");
    ASSERT_TRUE(r.lineMap);
    EXPECT_EQ(r.lineMap->next, nullptr);
    EXPECT_STREQ(r.lineMap->sourceFile, "main.src");
    EXPECT_STREQ(r.lineMap->chunkName, "chunk");
    EXPECT_EQ(r.lineMap->sourceLine, 3u);
    EXPECT_EQ(r.noDisplayOverrides, 1);
    EXPECT_EQ(r.encoding, 0);
    // Nine bytes: the escape byte, "LVB" and five digits. The skipped record before it must have
    // moved the reader by exactly its three payload bytes, or the bytecode tag would not have been
    // found.
    ASSERT_EQ(r.bytecodeSize, 9u);
    EXPECT_EQ(std::memcmp(r.bytecode, "\033LVB12345", 9), 0);
}

TEST(ContainerRecords, DisplayPatchesAndSettings)
{
    Bytes c = Header();
    // The height 0xFFFF must come back as -1, so these 16-bit fields are signed. The title carries
    // its length, 5, and no NUL, so the parser has to end the string itself for the comparison
    // below.
    c.u8(3).u16(800).u16(0xFFFF).u8(4).u16(5).raw("Hello").u8(5).u32(0xFF8000);
    c.u8(6).u32(uint32_t(-10)).u32(20).u8(18).u8(1).u8(19).u8(0).u8(24).u8(7);
    c.u8(28).u8(1).u32(320).u32(240).u8(1);
    // Tag 7 is a bare switch between records that have payloads: its presence gives desktop the
    // value 1, and the 21 after it is already the next tag, whose byte 6 becomes hideTitleBar.
    c.u8(16).u8(2).u8(22).u16(uint16_t(-3)).u16(4).u8(23).u8(5).u8(7).u8(21).u8(6);
    // The header has already stored flags of 0. This longer record replaces them and fills the two
    // values, the byte and the channel count as well.
    c.u8(32).u32(LV_APPLETFLAG_DPIAWARE).u32(7).u32(8).u8(9).u8(16);
    Bytecode(c);
    Parsed p(c.b);
    ASSERT_EQ(p.error, 0);
    const lvDisplayPatch &d = p.record.displayPatch;
    EXPECT_TRUE(d.present);
    EXPECT_EQ(d.width, 800);
    EXPECT_EQ(d.height, -1);
    EXPECT_STREQ(d.title, "Hello");
    EXPECT_EQ(d.color, 0xFF8000u);
    EXPECT_EQ(d.x, -10);
    EXPECT_EQ(d.y, 20);
    EXPECT_EQ(d.setFlags, 0x1u | 0x10u | 0x100u | 0x80u);   // fixed stays off: its byte was 0
    EXPECT_EQ(d.scaleWidth, 320);
    const lvDisplaySettingsBlock &s = p.record.displaySettings;
    EXPECT_EQ(s.mode, 2);
    EXPECT_EQ(s.screenWidth, -3);
    EXPECT_EQ(s.screenHeight, 4);
    EXPECT_EQ(s.screenDepth, 5);
    EXPECT_EQ(s.desktop, 1);
    EXPECT_EQ(s.hideTitleBar, 6);
    const lvAppletFlagsBlock &f = p.record.flagsBlock;
    EXPECT_EQ(f.flags, uint32_t(LV_APPLETFLAG_DPIAWARE));
    EXPECT_EQ(f.value1, 7);
    EXPECT_EQ(f.value2, 8);
    EXPECT_EQ(f.byteValue, 9);
    EXPECT_EQ(f.channelCount, 16);
}

TEST(ContainerRecords, LinkedFilesKeepInlineAndRemoteDataAndDropMinusTwo)
{
    Bytes c = Header();
    c.u8(0).u32(4).raw("DATA");                 // bytes 21..24 hold remote data
    // Three entries follow, told apart by their size field. An ordinary size means that the bytes
    // come next, 0xFFFFFFFE (-2) drops the entry, and 0xFFFFFFFF (-1) is followed by the real size
    // and an offset counted from the start of the container.
    c.u8(26).u32(3).u32(0);
    c.str("inline.txt").u32(5).raw("hello");
    c.str("dropped.txt").u32(0xFFFFFFFE);
    c.str("remote.bin").u32(0xFFFFFFFF).u32(4).u32(21);
    Bytecode(c);
    std::vector<uint8_t> image(100, 0xAA);      // the container sits at offset 100
    // The padding makes offsets within the container differ from offsets within the file. "hello"
    // is at byte 49 of the container and so at 149 of the image, and the remote offset 21 must
    // come back as 121. With the container at 0, a forgotten base would go unnoticed.
    image.insert(image.end(), c.b.begin(), c.b.end());
    Parsed p(image, 100);
    ASSERT_EQ(p.error, 0);
    lvLinkedFile *f = p.record.linkedFiles;
    ASSERT_TRUE(f && f->next);
    EXPECT_EQ(f->next->next, nullptr);
    EXPECT_STREQ(f->name, "inline.txt");
    EXPECT_EQ(f->size, 5u);
    // Linked files count from the file's start: they are read later by path and place.
    EXPECT_EQ(std::memcmp(&image[f->offset], "hello", 5), 0);
    EXPECT_STREQ(f->next->name, "remote.bin");
    EXPECT_EQ(std::memcmp(&image[f->next->offset], "DATA", 4), 0);
    EXPECT_STREQ(f->containerPath, "/tmp/test.lva");
}

TEST(ContainerRecords, LinkedObjectsWithTagsButtonsAndTailReaders)
{
    Bytes c = Header(11, 0);
    c.u8(0).u32(13).raw("music.modDATA");                   // name at 21, data at 30..33
    c.u8(2).u32(2);
    // A music object with an embedded name and data, a loader, and two user tags.
    c.u8(3).u32(7).u32(21).u32(9).u32(30).u32(4).u32(1).u32(2).u32(42);
    // Two counted strings follow the fixed fields: the loader name "mod" and an empty one. Both
    // lengths are 16 bits wide and neither string has a NUL.
    c.u16(3).raw("mod").u16(0);
    // For a string tag the size covers name and value with their NULs: "tag" takes 4 bytes and
    // "ab" takes 3, so 7 is stored and a length of 2 comes out. For the number tag the 99 fits
    // nothing, yet the value is read correctly, because a double has a fixed width.
    c.u32(2).u32(4 + 3).str("tag").u8(1).str("ab").u32(99).str("num").u8(0).f64(-2.5);
    // A button: its tail is four 16-bit values.
    c.u8(5).u32(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(3);
    // The two empty names and the zero tag count must be present before the tail starts. The
    // coordinates are signed, hence the -5.
    c.u16(0).u16(0).u32(0).u16(uint16_t(-5)).u16(6).u16(70).u16(80);
    Bytecode(c);
    Parsed p(c.b);
    ASSERT_EQ(p.error, 0);
    lvLinkedObject *o = p.record.linkedObjects;
    ASSERT_TRUE(o && o->next);
    EXPECT_EQ(o->type, 3);
    EXPECT_EQ(o->identifier, 7u);
    EXPECT_STREQ(o->name, "music.mod");
    EXPECT_TRUE(o->embedded);
    EXPECT_EQ(o->sourceLine, 42u);
    EXPECT_STREQ(o->loaderName, "mod");
    ASSERT_TRUE(o->userTags && o->userTags->next);
    EXPECT_STREQ(o->userTags->name, "tag");
    EXPECT_STREQ(o->userTags->string, "ab");
    EXPECT_EQ(o->userTags->length, 2u);
    EXPECT_EQ(o->userTags->next->number, -2.5);
    char name[1024];
    ASSERT_TRUE(MakeLinkedObjectName(&p.container, o, name, sizeof(name)));
    // The parts are the offset 30, the size 4, the object's own name and the path of the
    // container, enough to open the bytes later without the record.
    EXPECT_STREQ(name, ":::chunk30:4*music.mod?/tmp/test.lva");
    lvLinkedButton *b = static_cast<lvLinkedButton *>(o->next->payload);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->x, -5);
    EXPECT_EQ(b->height, 80);

    // A brush (type 1) carries a tail only the brush library reads: refused until its
    // reader is registered, then read by it.
    Bytes k = Header(11, 0);
    k.u8(2).u32(1).u8(1).u32(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
    k.u16(0).u16(0).u32(0).u8(0xAB);
    Bytecode(k);
    {
        Parsed q(k.b);
        EXPECT_EQ(q.error, ERR_UNKNOWNSEC);
    }
    // The reader is registered by object type for the whole process, not for one container. It
    // must consume exactly its own tail, here one byte, since the parser goes on from where the
    // cursor is left, and a read error has to be passed on.
    SetLinkedTailReader(1, [](lvAppletCursor *cursor, lvLinkedObject *object, int, int) {
        uint8_t v;
        if (int err = ReadAppletByte(cursor, &v)) return err;
        object->optionValue = v;
        return 0;
    });
    {
        Parsed q(k.b);
        EXPECT_EQ(q.error, 0);
        ASSERT_TRUE(q.record.linkedObjects);
        EXPECT_EQ(q.record.linkedObjects->optionValue, 0xABu);
    }
    // Taken out again so that later tests in the same process meet type 1 without a reader, as the
    // first half of this test did.
    SetLinkedTailReader(1, nullptr);
}

// An icon entry is width, height, a kind byte, a four-byte size and the data, and a width of 0
// ends the block. Size and kind together choose the slot: 32x32 goes to slot 2, and 16x16 of the
// second set to slot 10.
TEST(ContainerRecords, IconBlockFillsSlotsAndSkipsOddSizes)
{
    Bytes c = Header();
    Bytecode(c);
    c.u8(0).u8(0);                                  // zero bytes before the block
    c.raw("I").u16(0);
    c.u16(32).u16(32).u8(2).u32(3).raw("abc");      // default icon, first set
    c.u16(20).u16(20).u8(0).u32(2).raw("zz");       // no slot of this size
    c.u16(16).u16(16).u8(1).u32(1).raw("s");        // second set
    c.u16(0);
    Parsed p(c.b);
    ASSERT_EQ(p.error, 0);
    const lvAppIconSlot *slots = GetAppIconTable(&p.record);
    ASSERT_TRUE(slots[2].fileName);
    // Counted back from the end: the terminator (2), "s" (1) and its entry head (9), "zz" (2) and
    // its head (9), then "abc" (3). The fixture is 69 bytes long, so the icon data begins at 43.
    size_t iconData = c.b.size() - 2 - 1 - 9 - 2 - 9 - 3;
    EXPECT_EQ(std::string(slots[2].fileName),
              ":::chunk" + std::to_string(iconData) + ":3*32x32?/tmp/test.lva");
    EXPECT_EQ(slots[2].isDefault, 1);
    EXPECT_EQ(slots[2].standardIcon, 55);
    ASSERT_TRUE(slots[10].fileName);
    EXPECT_EQ(slots[10].standardIcon, -1);
    // The neighbouring slots stay empty, which shows that the 20x20 icon was stepped over and not
    // put into the nearest size. The 16x16 entry after it was still found, so its data was skipped
    // by the right amount.
    for (int i : {0, 1, 3, 11}) EXPECT_EQ(slots[i].fileName, nullptr);

    // Without an "I" after the bytecode there is no icon block.
    Bytes n = Header();
    Bytecode(n);
    n.raw("X");
    Parsed q(n.b);
    EXPECT_EQ(q.error, 0);
    for (const lvAppIconSlot &s : q.record.icons) EXPECT_EQ(s.fileName, nullptr);
}

// ---- Forged sizes, counts and offsets -------------------------------------------------

TEST(ContainerRecords, ForgedSizesAreErrorsNotReads)
{
    // Lengths and counts beyond the data give ERR_READ, and names above a fixed limit give
    // ERR_STACK. Two cases aim at 32-bit wraparound: 0xFFFFFFF9 + 8 would wrap to 1 and 0xFFFFFF00
    // + 0x200 to 0x100, both of which look in range unless the sum is made in a wider type.
    struct { const char *what; Bytes body; int error; } cases[] = {
        {"bytecode size past the end", Bytes().u8(1).u32(0x7FFFFFFF).raw("abc"), ERR_READ},
        {"skip length past the end", Bytes().u8(0).u32(0xFFFFFFF0), ERR_READ},
        {"linked file size past the end", Bytes().u8(26).u32(1).u32(0).str("f").u32(1000), ERR_READ},
        {"remote file outside", Bytes().u8(26).u32(1).u32(0).str("f").u32(0xFFFFFFFF).u32(8).u32(0xFFFFFFF9), ERR_READ},
        {"object data outside", Bytes().u8(2).u32(1).u8(3).u32(1).u32(0).u32(0).u32(0xFFFFFF00).u32(0x200).u32(0).u32(0).u32(0), ERR_READ},
        {"object name outside", Bytes().u8(2).u32(1).u8(3).u32(1).u32(4).u32(900).u32(0).u32(0).u32(0).u32(0).u32(0).u16(0).u16(0).u32(0), ERR_READ},
        {"object name too long", Bytes().u8(2).u32(1).u8(3).u32(1).u32(0).u32(5000).u32(0).u32(0).u32(0).u32(0).u32(0).u16(0).u16(0).u32(0), ERR_STACK},
        {"huge object count", Bytes().u8(2).u32(0xFFFFFFFF), ERR_READ},
        {"huge label count", Bytes().u8(9).u32(0xFFFFFFFF).u32(1).str("a"), ERR_READ},
        {"loader name too long", Bytes().u8(2).u32(1).u8(3).u32(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u16(300), ERR_STACK},
        {"user tag size below its name", Bytes().u8(2).u32(1).u8(3).u32(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u16(0).u16(0).u32(1).u32(1).str("name").u8(1).str("v"), ERR_READ},
        {"user tag string past the end", Bytes().u8(2).u32(1).u8(3).u32(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u16(0).u16(0).u32(1).u32(0x7FFFFFFF).str("n").u8(1), ERR_READ},
        {"title longer than 255", Bytes().u8(11).str(std::string(300, 'x')), ERR_STACK},
        {"string without end", Bytes().u8(11).raw("abc"), ERR_READ},
        {"display title length", Bytes().u8(4).u16(400), ERR_STACK},
        {"required name too long", Bytes().u8(38).str(std::string(70, 'p')).u8(0), ERR_STACK},
        {"source file name too long", Bytes().u8(27).u32(1).u32(0).u32(0).u32(0).str(std::string(1100, 'f')).str("c"), ERR_STACK},
        {"backfill without its reader", Bytes().u8(17).u8(0), ERR_UNKNOWNSEC},
    };
    for (auto &k : cases) {
        Bytes c = Header();
        // Nothing follows the forged record, not even bytecode. A parser that slipped past it
        // would report ERR_UNEXPECTEDEOF, so the exact code shows that the record itself was
        // refused.
        c.raw(std::string(k.body.b.begin(), k.body.b.end()));
        Parsed p(c.b);
        // The open must still succeed: the magic is intact, and forged sizes come to light when
        // the records are parsed.
        EXPECT_EQ(p.openError, 0) << k.what;
        EXPECT_EQ(p.error, k.error) << k.what;
    }
}

// ---- Opening and unpacking --------------------------------------------------------------

TEST(ContainerOpen, PackedAppletsUnpackOrFailCleanly)
{
    Bytes c = Header();
    c.u8(11).str("packed");
    Bytecode(c);
    std::vector<uint8_t> good = Pack(std::string("LVZ", 4), c.b, uint32_t(c.b.size()));
    // Icons of a packed applet follow the packed stream.
    Bytes icons;
    // The block head is 3 bytes ("I" and a 16-bit zero) and the entry head 9, so the icon's two
    // bytes lie 12 past the end of the packed stream. The name checked below uses that place in
    // the packed file, while the container's own path names memory.
    icons.raw("I").u16(0).u16(48).u16(48).u8(0).u32(2).raw("ic").u16(0);
    std::vector<uint8_t> withIcons = good;
    withIcons.insert(withIcons.end(), icons.b.begin(), icons.b.end());
    {
        Parsed p(withIcons);
        ASSERT_EQ(p.openError, 0);
        ASSERT_EQ(p.error, 0);
        EXPECT_STREQ(p.record.title, "packed");
        EXPECT_EQ(p.container.packed, 1);
        EXPECT_EQ(std::strncmp(p.container.path, ":::chunkM", 9), 0);
        ASSERT_TRUE(p.record.icons[3].fileName);
        EXPECT_EQ(std::string(p.record.icons[3].fileName),
                  ":::chunk" + std::to_string(good.size() + 3 + 9) + ":2*48x48?/tmp/test.lva");
    }
    // Sizes wrong by a single byte in either direction must fail as surely as absurd ones. The cut
    // of 6 bytes takes the four-byte zlib checksum and two bytes of compressed data. The "XYZW"
    // case unpacks without error and is refused afterwards for its magic.
    struct { const char *what; std::vector<uint8_t> bytes; int error; } cases[] = {
        {"stated size too small", Pack(std::string("LVZ", 4), c.b, uint32_t(c.b.size() - 1)), ERR_ZLIBDATA},
        {"stated size too large", Pack(std::string("LVZ", 4), c.b, uint32_t(c.b.size() + 1)), ERR_ZLIBDATA},
        {"stated size beyond any ratio", Pack(std::string("LVZ", 4), c.b, 0xFFFFFFF0u), ERR_ZLIBDATA},
        {"cut in the zlib data", std::vector<uint8_t>(good.begin(), good.end() - 6), ERR_ZLIBDATA},
        {"not an applet inside", Pack(std::string("LVZ", 4), std::vector<uint8_t>{'X', 'Y', 'Z', 'W'}, 4), ERR_NOAPPLET},
        {"no magic at all", std::vector<uint8_t>{'A', 'B', 'C', 'D', 'E'}, ERR_NOAPPLET},
        {"too short", std::vector<uint8_t>{'L', 'V'}, ERR_NOAPPLET},
    };
    for (auto &k : cases) {
        Parsed p(k.bytes);
        EXPECT_EQ(p.openError, k.error) << k.what;
    }
    // A stated size of 0 says nothing; the stream decides.
    {
        std::vector<uint8_t> unsized = Pack(std::string("LVZ", 4), c.b, 0);
        Parsed p(unsized);
        EXPECT_EQ(p.error, 0);
        EXPECT_STREQ(p.record.title, "packed");
        EXPECT_EQ(p.container.memorySize, c.b.size());
    }
    std::vector<uint8_t> corrupt = good;
    // Byte 12 lies behind the 8 prefix bytes and the 2-byte zlib header, so the compressed data
    // itself is damaged. Which check notices that depends on the stream, so the test asks for some
    // error and not for a particular code.
    corrupt[12] ^= 0x55;
    Parsed p(corrupt);
    EXPECT_NE(p.openError, 0);
}

TEST(ContainerOpen, UnpackToFileAndHeaderProbe)
{
    Bytes c = Header(11, 0, LV_APPLETFLAG_QUIET | LV_APPLETFLAG_UNPACKTOFILE);
    // The last byte written by Header is the zero that ends the empty plug-in list. Without it,
    // names can be added and the list closed again on the next line.
    c.b.pop_back();                             // reopen the required plug-in list
    c.str("Orvalux").str("?Extra").u8(0);
    Bytecode(c);
    std::vector<uint8_t> packed = Pack(std::string("LVZ", 4), c.b, uint32_t(c.b.size()));
    // Plain and packed forms must give the same answers, so the probe has to unpack enough of the
    // stream to reach the header records. Plug-in names get the suffix ".lvp" and are joined with
    // '|', and a leading '?' is kept.
    for (const std::vector<uint8_t> *bytes : {&c.b, &packed}) {
        lvByteSource s;
        InitMemorySource(&s, bytes->data(), bytes->size());
        lvAppletHeaderInfo h;
        EXPECT_EQ(ProbeAppletHeader(&s, 0, 0, &h), 0);
        EXPECT_EQ(h.found, 1);
        EXPECT_EQ(h.quiet, 1);
        EXPECT_EQ(h.unpackToFile, 1);
        EXPECT_EQ(h.commandLine, 0);
        EXPECT_STREQ(h.requiredPlugins, "Orvalux.lvp|?Extra.lvp");
        // Unlinked runs of format 10 and below load every plug-in instead.
        Bytes old = Header(8, 0);
        Bytecode(old);
        InitMemorySource(&s, old.b.data(), old.b.size());
        ProbeAppletHeader(&s, 0, 1, &h);
        EXPECT_EQ(h.loadAllPlugins, 1);
        EXPECT_EQ(h.oldApplet, 1);
        EXPECT_STREQ(h.requiredPlugins, "");
    }
    lvByteSource s;
    // The magic is right, but tag 1 stands where the format record (tag 10) belongs. The magic
    // alone does not count as an applet.
    std::vector<uint8_t> junk = {'L', 'V', 'A', 0, 1, 2};
    InitMemorySource(&s, junk.data(), junk.size());
    lvAppletHeaderInfo h;
    ProbeAppletHeader(&s, 0, 0, &h);
    EXPECT_EQ(h.found, 0);

    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/lvcontainerXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string appletPath = std::string(dir) + "/a.lva", temp = std::string(dir) + "/unpacked";
    FILE *f = std::fopen(appletPath.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(packed.data(), 1, packed.size(), f);
    std::fclose(f);
    lvAppletContainer container;
    // With a temporary path given and the unpack-to-file flag set in the header, the container's
    // path becomes that file and its source has the unpacked size, not the packed one.
    ASSERT_EQ(OpenAppletContainer(appletPath.c_str(), 0, temp.c_str(), &container), 0);
    EXPECT_STREQ(container.path, temp.c_str());
    EXPECT_EQ(container.source.size, c.b.size());
    lvAppletRecord r;
    InitAppletRecord(&r);
    EXPECT_EQ(ParseAppletRecords(&container, &r, nullptr, 0), 0);
    EXPECT_EQ(r.bytecodeSize, 8u);
    FreeAppletRecord(&r, 1);
    CloseAppletContainer(&container);
    EXPECT_EQ(OpenAppletContainer((std::string(dir) + "/missing").c_str(), 0, nullptr, &container),
              ERR_READFILE);
    // rmdir removes empty directories and no others, so both files have to go first.
    unlink(appletPath.c_str());
    unlink(temp.c_str());
    rmdir(dir);
}

// A file source reads small pieces through a window of the file: every read, wherever it
// falls against the window (inside it, across its end, back before it, past the end of
// the file), must give the bytes a memory source over the same data gives.
TEST(ContainerOpen, FileSourceReadsAsMemoryDoes)
{
    std::vector<uint8_t> data(50000);
    // i * 7 alone would repeat every 256 bytes, and a read from the wrong place could still match.
    // The term i / 251 breaks that up: byte 0 is 0 but byte 256 is 1.
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + i / 251);
    data[16386] = 0;  // a string's end just past the first window
    char dir[] = "/tmp/lvsourceXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string path = std::string(dir) + "/bytes";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    lvByteSource file, memory;
    ASSERT_EQ(OpenFileSource(&file, path.c_str()), 0);
    InitMemorySource(&memory, data.data(), data.size());
    ASSERT_EQ(file.size, data.size());
    struct Read {
        uint64_t offset;
        size_t length;
    };
    // One file source serves the whole list, so the order is part of the test: the window left by
    // one read is what the next one meets. 16380 + 8 runs over a boundary at 16384, and the later
    // read at 3 has to go back.
    const Read reads[] = {
        {0, 1},         {1, 4},          {5, 3},          // a header byte by byte
        {16380, 8},     {16384, 2},      {3, 2},          // across the window's end, then back
        {20000, 9000},  {20010, 4},      {49990, 10},     // a straight block, then small again
        {49995, 64},    {0, 50000},      {8190, 8192},    // past the end of the file; whole; half a window
        {40000, 16000}, {32767, 1},
    };
    for (const Read &r : reads) {
        // Both buffers start with the same filler, so the comparison also holds for reads that
        // fail. At 49995 just 5 of the 64 bytes exist, and whatever one source leaves in the
        // buffer the other must leave too.
        std::vector<uint8_t> a(r.length, 0xEE), b(r.length, 0xEE);
        lvAppletCursor fc = {&file, r.offset, file.size}, mc = {&memory, r.offset, memory.size};
        int fileErr = ReadAppletBytes(&fc, a.data(), r.length);
        int memoryErr = ReadAppletBytes(&mc, b.data(), r.length);
        EXPECT_EQ(fileErr, memoryErr) << r.offset << "+" << r.length;
        EXPECT_EQ(a, b) << r.offset << "+" << r.length;
    }
    // A string read byte by byte across the window's end stops at its NUL.
    lvAppletCursor fc = {&file, 16370, file.size};
    char text[32];
    ASSERT_EQ(ReadAppletString(&fc, text, sizeof text), 0);
    // The zero planted at 16386 ends a string begun at 16370, which gives 16 characters. The
    // pattern itself has no zero in between: it runs 223, 230, 237 and so on, passing from 251 to
    // 2. The cursor then stands one past the NUL, at 16387.
    EXPECT_EQ(std::strlen(text), 16u);
    EXPECT_EQ(std::memcmp(text, data.data() + 16370, 16), 0);
    EXPECT_EQ(fc.position, 16387u);
    CloseByteSource(&file);
    unlink(path.c_str());
    rmdir(dir);
}

// ---- Appended plug-in blocks -----------------------------------------------------------

TEST(PluginBlocks, WalkEntriesAndRefuseForgedSizes)
{
    // Bytes 0 to 6 stand for the program in front, so the blocks start at 7. The first block takes
    // 20 bytes and the second 27, which puts the applet at 54.
    Bytes image;
    image.raw("ELF....");
    uint64_t start = image.b.size();
    image.raw("LVL!").u32(0).str("ext").u32(3).raw("abc").u8(0);
    image.raw("LVP!").u32(1).str("one").u32(2).raw("xy").str("two").u32(0).u8(0);
    uint64_t appletAt = image.b.size();
    image.raw(std::string("LVA", 4));
    lvByteSource s;
    InitMemorySource(&s, image.b.data(), image.b.size());
    std::vector<std::string> seen;
    uint64_t offset = start;
    // No capture, so the lambda converts to a plain function pointer, and the list of seen entries
    // travels through the user argument.
    auto visit = [](void *user, lvByteSource *, const lvPluginBlockEntry *e) {
        static_cast<std::vector<std::string> *>(user)->push_back(
            std::string(e->name) + ":" + std::to_string(e->storedSize) + (e->packed ? "p" : ""));
        return 0;
    };
    EXPECT_EQ(WalkPluginBlock(&s, "LVP!", &offset, visit, &seen), 0);
    EXPECT_EQ(offset, start);       // wrong magic: nothing moves
    EXPECT_EQ(WalkPluginBlock(&s, "LVL!", &offset, visit, &seen), 0);
    EXPECT_EQ(WalkPluginBlock(&s, "LVP!", &offset, visit, &seen), 0);
    EXPECT_EQ(offset, appletAt);
    // The flag word belongs to the block: its 1 marks both entries of the second block as packed.
    // An entry without data is still reported, since the empty name ends a block and a size of 0
    // does not.
    EXPECT_EQ(seen, (std::vector<std::string>{"ext:3", "one:2p", "two:0p"}));
    offset = start;
    // Skipping passes both kinds of block in one call and stops at the first magic that is neither
    // of them, which is where the applet begins.
    EXPECT_EQ(SkipPluginBlocks(&s, &offset), 0);
    EXPECT_EQ(offset, appletAt);

    struct { const char *what; Bytes block; int error; } cases[] = {
        {"payload past the end", Bytes().raw("LVP!").u32(0).str("a").u32(1000).raw("ab"), ERR_READ},
        {"no end of entries", Bytes().raw("LVP!").u32(0).str("a").u32(1).raw("b"), ERR_READ},
        {"name too long", Bytes().raw("LVP!").u32(0).str(std::string(300, 'n')).u32(0).u8(0), ERR_STACK},
        {"cut in the flags", Bytes().raw("LVP!").u16(0), ERR_READ},
    };
    for (auto &k : cases) {
        InitMemorySource(&s, k.block.b.data(), k.block.b.size());
        // Set back before each case, so that the check below shows a failed skip leaving the
        // caller's offset where it was, even when the error comes after some entries were read.
        offset = 0;
        EXPECT_EQ(SkipPluginBlocks(&s, &offset), k.error) << k.what;
        EXPECT_EQ(offset, 0u) << k.what;
    }
}

// ---- Chunk names and the marker ------------------------------------------------------------

TEST(ContainerNames, ObjectsOfAnUnpackedAppletNameTheirBytesInMemory)
{
    Bytes c = Header();
    c.u8(0).u32(12).raw("pic.pngPIXEL");                    // name at 21, data at 28
    c.u8(2).u32(1).u8(4).u32(1).u32(21).u32(7).u32(28).u32(5).u32(0).u32(0).u32(0);
    c.u16(0).u16(0).u32(0);
    Bytecode(c);
    std::vector<uint8_t> packed = Pack(std::string("LVZ", 4), c.b, uint32_t(c.b.size()));
    Parsed p(packed);
    ASSERT_EQ(p.error, 0);
    char name[1024];
    ASSERT_TRUE(MakeLinkedObjectName(&p.container, p.record.linkedObjects, name, sizeof(name)));
    uint64_t address = 0;
    int64_t offset = 0;
    uint32_t size = 0;
    char file[64], container[1024];
    // Takes the name apart again, which proves that maker and parser agree on the form. An
    // in-memory name carries an address besides the offset and size.
    ASSERT_TRUE(ParseChunkName(name, &address, &offset, &size, file, sizeof(file), container,
                               sizeof(container), nullptr, 0, nullptr)) << name;
    EXPECT_EQ(offset, 28);
    EXPECT_EQ(size, 5u);
    EXPECT_STREQ(file, "pic.png");
    EXPECT_STREQ(container, p.container.path);
    // The address already points at the object's bytes, so the offset 28 must not be added to it.
    // The comparison runs while p is alive, because its destructor closes the container.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void *>(uintptr_t(address)), "PIXEL", 5), 0);
}

// The test program was never linked with an applet, so its own marker reads as unlinked. The
// decoder is then fed a 108-byte record made by hand: a big-endian block offset at byte 32 and the
// version line from byte 44.
TEST(LinkMarker, UnlinkedRecordAndDecoding)
{
    lvLinkInfo info;
    ReadLinkMarker(&info);
    EXPECT_EQ(info.linked, 0);
    EXPECT_EQ(info.blocksPresent, 0);
    EXPECT_EQ(std::strncmp(info.versionLine, "$VER: Lumivarra", 15), 0);
    uint8_t bytes[108] = {};
    bytes[32] = 0x00; bytes[33] = 0x01; bytes[34] = 0x02; bytes[35] = 0x03;
    // Seven bytes without a NUL. The zeroed array supplies the end of the string at byte 51.
    std::memcpy(bytes + 44, "$VER: x", 7);
    DecodeLinkMarker(bytes, &info);
    EXPECT_EQ(info.linked, 1);
    EXPECT_EQ(info.blockOffset, 0x00010203u);
    EXPECT_EQ(info.blocksPresent, 1);
    EXPECT_STREQ(info.versionLine, "$VER: x");
    // An offset of 0 means that no blocks were appended, and the record still counts as linked.
    std::memset(bytes + 32, 0, 4);
    DecodeLinkMarker(bytes, &info);
    EXPECT_EQ(info.linked, 1);              // linked without blocks
    EXPECT_EQ(info.blocksPresent, 0);
}

// ---- Preload of linked objects ----------------------------------------------------------

namespace {

// Records the hooks' calls in order.
struct PreloadLog {
    std::vector<std::string> calls;
    int failType = -1;          // object type whose load fails
    bool keepMusic = false;     // the music handler keeps reading the container
};

// The hooks receive an untyped user pointer. The tests pass the address of their PreloadLog there,
// so this cast has to match what is given to PreloadLinkedObjects.
PreloadLog *LogOf(void *user) { return static_cast<PreloadLog *>(user); }

int LoadAny(void *user, lvLinkedObject *o, const char *fileName, int *keeps)
{
    // Logged before anything can fail, so a loader that returns an error still appears in the list
    // of calls.
    LogOf(user)->calls.push_back("load " + std::to_string(o->type) + " " + fileName);
    if (o->type == 3 && LogOf(user)->keepMusic) *keeps = 1;
    if (chdir("/") != 0) return ERR_CHANGEDIR;     // loaders may move; the preload moves back
    return o->type == LogOf(user)->failType ? ERR_LOADSOUND : 0;
}

lvPreloadHooks MakeHooks()
{
    // Zeroing leaves every other load slot null, and a null slot means that the library for that
    // object type is missing. Types 3 and 9 are given a handler because the fixture holds an
    // object of each.
    lvPreloadHooks h = {};
    h.requirePlugin = [](void *user, lvLinkedObject *o, int mode) {
        LogOf(user)->calls.push_back("require " + std::string(o->name) + " " + std::to_string(mode));
        // Plug-ins do not pass through LoadAny, so failType 12 is looked at here to make the
        // plug-in step refuse.
        return LogOf(user)->failType == 12 ? ERR_REQUIREPLUGIN : 0;
    };
    h.prepare = [](void *user, int hasDisplay1) {
        LogOf(user)->calls.push_back("prepare " + std::to_string(hasDisplay1));
        return 0;
    };
    h.createDisplay = [](void *user, lvLinkedObject *o, int bg) {
        LogOf(user)->calls.push_back("display " + std::to_string(o->identifier) + " " + std::to_string(bg));
        return 0;
    };
    h.print = [](void *user, const char *text) { LogOf(user)->calls.push_back(text); };
    h.finish = [](void *user) { LogOf(user)->calls.push_back("finish"); };
    h.load[3] = LoadAny;
    h.load[9] = LoadAny;
    return h;
}

// Plug-in (12), embedded music (3), font (9) and a warning (14), then display 1.
std::vector<uint8_t> PreloadFixture()
{
    // The payload is 7 + 8 + 3 + 8 = 26 bytes and starts at 21, so the pieces lie at 21, 28, 36
    // and 39. The warning object reuses the first four bytes of "tune.mod" as its text.
    Bytes c = Header(11, 0);
    c.u8(0).u32(26).raw("Orvaluxtune.modMODfont.ttf");  // names at 21, 28, 39; data at 36
    c.u8(2).u32(4);
    auto object = [&](int type, uint32_t nameOff, uint32_t nameLen, uint32_t dataOff, uint32_t dataSize, uint32_t line) {
        c.u8(type).u32(1).u32(nameOff).u32(nameLen).u32(dataOff).u32(dataSize).u32(0).u32(0).u32(line);
        c.u16(0).u16(0).u32(0);
    };
    object(12, 21, 7, 0, 0, 3);
    // Of the four objects this one alone has data (3 bytes at 36), so its loader gets a chunk name
    // into the container, while the font's loader gets the plain "font.ttf".
    object(3, 28, 8, 36, 3, 4);
    object(9, 39, 8, 0, 0, 5);
    object(14, 28, 4, 0, 0, 6);
    Bytecode(c);
    return c.b;
}

std::string Cwd()
{
    char buf[4096];
    return getcwd(buf, sizeof(buf)) ? buf : "";
}

} // namespace

TEST(ContainerPreload, PassesRunInOrderAndFreeTheObjects)
{
    std::vector<uint8_t> bytes = PreloadFixture();
    Parsed p(bytes);
    ASSERT_EQ(p.error, 0);
    int options[4] = {1, 2, 3, 4};
    // Adds display 1 behind the four parsed objects. That is why the hooks later see "prepare 1"
    // and why the display is created after the loads.
    ASSERT_EQ(AddLinkedDisplay(&p.record, 10, 1, options, sizeof(options), nullptr), 0);
    EXPECT_EQ(AddLinkedDisplay(&p.record, 11, 2, options, sizeof(options), nullptr), ERR_INTERNAL);
    int count = 0;
    for (lvLinkedObject *o = p.record.linkedObjects; o; o = o->next) count++;
    EXPECT_EQ(count, 5);    // the refused display left nothing behind

    PreloadLog log;
    log.keepMusic = true;
    lvPreloadHooks hooks = MakeHooks();
    lvPreloadStatus status;
    std::string before = Cwd();
    // Plug-ins are required before prepare runs, and the other objects follow in list order.
    // LoadAny changes to the root directory, so the comparison after this call tests that the
    // preload goes back.
    ASSERT_EQ(PreloadLinkedObjects(&p.record, &p.container, &hooks, &log, &status), 0);
    EXPECT_EQ(Cwd(), before);
    std::vector<std::string> expect = {
        "require Orvalux 514", "prepare 1", "load 3 :::chunk36:3*tune.mod?/tmp/test.lva",
        "load 9 font.ttf", "*** WARNING tune ***\n", "display 1 0", "finish"};   // list order
    EXPECT_EQ(log.calls, expect);
    // Set because the music handler reported that it goes on reading the container, so the caller
    // has to keep the container open.
    EXPECT_EQ(status.containerNeeded, 1);
    EXPECT_STREQ(status.commandName, "----");
    // The list is released after a successful run, so the destructor of p finds no objects left to
    // free.
    EXPECT_EQ(p.record.linkedObjects, nullptr);
}

TEST(ContainerPreload, ErrorsNameTheCommandAndLineAndStopThePasses)
{
    struct { const char *what; int failType; int dropHandler; int error; const char *command; uint32_t line; } cases[] = {
        {"plug-in refused", 12, -1, ERR_REQUIREPLUGIN, "@REQUIRE", 3},
        {"loader failed", 3, -1, ERR_LOADSOUND, "OpenMusic", 4},
        {"library missing", -1, 9, ERR_UNIMPLCMD, "OpenFont", 5},
    };
    for (auto &k : cases) {
        // Built afresh for each case, because a preload works on the record it is given.
        std::vector<uint8_t> bytes = PreloadFixture();
        Parsed p(bytes);
        ASSERT_EQ(p.error, 0);
        PreloadLog log;
        log.failType = k.failType;
        lvPreloadHooks hooks = MakeHooks();
        hooks.noDebug = 1;
        if (k.dropHandler >= 0) hooks.load[k.dropHandler] = nullptr;
        lvPreloadStatus status;
        std::string before = Cwd();
        EXPECT_EQ(PreloadLinkedObjects(&p.record, &p.container, &hooks, &log, &status), k.error) << k.what;
        EXPECT_STREQ(status.commandName, k.command) << k.what;
        EXPECT_EQ(status.sourceLine, k.line) << k.what;
        EXPECT_EQ(Cwd(), before) << k.what;
        // The finish hook runs on the error path too, even when the plug-in step failed before any
        // loader was called, so whatever prepare set up can be taken down there.
        EXPECT_EQ(log.calls.back(), "finish") << k.what;
        EXPECT_NE(p.record.linkedObjects, nullptr) << k.what;   // freed with the record
    }
}

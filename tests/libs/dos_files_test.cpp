// The dos library's commands called as scripts call them (through their globals and
// the machine's call instruction): files and their encodings, lines, typed numbers,
// whole files, virtual files, directories, copying, moving and deleting, paths and
// checksums.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include "libs/dos_engine.h"
#include "layers/lvasyncdraw.h"
#include "libs/lib_dos.h"
#include "runtime/asyncop.h"
#include "runtime/cmdsupport.h"
#include "runtime/libs_core.h"
#include "tests/libs/strlib_harness.h"

namespace fs = std::filesystem;

// Reads in binary through stream buffer iterators, so zero bytes, CR and LF come back as stored. A
// file that cannot be opened gives an empty string, not a failure, so comparing with "" does not
// prove that the file exists.
static std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the file or empties an old one. The stream is closed when it goes out of scope, so the
// bytes are in the file before the next command runs. Nothing is reported if the write fails.
static void WriteAll(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// Fixture for the dos commands. Tests run a command by name through Call and compare its rendered
// results: strings stand in quotes with some bytes escaped, several results are joined by spaces,
// no result is an empty string, a failure is "error" with its code, and a handle starts with
// "pointer:". Handles opened by a test live until they are closed or TearDown frees them.
class DosLibTest : public StringLibTest {
protected:
    std::string dir;  // a fresh directory for the test's files
    void SetUp() override
    {
        // The base fixture goes first, because opening the dos library needs the state it
        // prepares.
        StringLibTest::SetUp();
        ASSERT_EQ(OpenDosLibrary(L), 0);
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal. The unique name keeps tests that run at the same
        // time out of each other's files.
        char tmpl[] = "/tmp/lvdosXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // Open files, directories and unfinished operations are released while the state still
        // exists and before the directory is removed. The base TearDown therefore comes last.
        FreeDosObjects(L, 1);
        FreeAsyncOperations(L);
        std::error_code ec;
        // A test may have taken rights away from the directory. Giving the owner full access again
        // lets remove_all list and empty it. The error_code overloads keep a failing cleanup from
        // throwing out of TearDown.
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
        StringLibTest::TearDown();
    }
    // Joins with a slash and checks nothing. P("") gives the directory itself with a trailing
    // slash, which one of the tree tests relies on.
    std::string P(const std::string &name) const { return dir + "/" + name; }
};

// ============================================================================
// Files
// ============================================================================

TEST_F(DosLibTest, NilHandlesAndNumberedHandles)
{
    WriteAll(P("a.txt"), "xyz");
    // A Nil-made handle is a handle value every command takes.
    std::string h = Call("OpenFile", {NilArg(), P("a.txt")});
    // Only the prefix is compared, because the number after "pointer:" differs from run to run.
    ASSERT_EQ(h.rfind("pointer:", 0), 0u) << h;
    EXPECT_EQ(Call("OpenFile", {1, P("a.txt")}), "");
    EXPECT_EQ(Call("ReadByte", {1}), "120");
    // Opening the number again closes the first handle and starts afresh.
    EXPECT_EQ(Call("OpenFile", {1, P("a.txt")}), "");
    // The ReadByte above took 'x' (120) and moved to offset 1. Getting 'xyz' here and not 'yz'
    // shows that the second OpenFile began again at offset 0.
    EXPECT_EQ(Call("ReadString", {1}), "'xyz'");
    EXPECT_EQ(Call("CloseFile", {1}), "");
    // The first close removed number 1, so the second finds no open file of that number and fails.
    EXPECT_EQ(Call("CloseFile", {1}), "error 1179");
    EXPECT_EQ(Call("OpenFile", {2, P("missing")}), "error 1045");
    // Writing into a directory that does not exist fails with another code than reading a missing
    // file, so the two expectations cannot be swapped.
    EXPECT_EQ(Call("OpenFile", {2, P("nodir/x"), 1006}), "error 1052");
    EXPECT_EQ(Call("OpenFile", {2, P("a.txt"), 7}), "error 1055");
    EXPECT_EQ(Call("OpenFile", {2, ""}), "error 1055");
}

// Text with zero bytes passes whole through a handle whose encoding differs from the
// default, in both directions and both ways round.
TEST_F(DosLibTest, ZeroBytesSurviveEncodingConversion)
{
    // One conversion case. Both text and onDisk may hold zero bytes, so they are std::string,
    // while shown is plain text because the rendering escapes a zero as \x00.
    struct Row {
        bool utf8Default;     // the default encoding
        int handleEncoding;   // the handle's: the other one
        std::string text;     // written and read back in the default encoding
        std::string onDisk;   // the line as stored (before the line end)
        const char *shown;    // ReadLine's result as rendered
    };
    // The explicit lengths keep the zeros, since a string built from a bare literal ends at the
    // first one. In the first row é is the two bytes C3 A9 in memory and the single byte E9 in an
    // ISO-8859-1 file, so 5 bytes become 4. The second row runs the other way, and the third holds
    // nothing but zeros.
    const Row rows[] = {
        {true, 0, std::string("a\0b\xC3\xA9", 5), std::string("a\0b\xE9", 4), "'a\\x00b\xC3\xA9'"},
        {false, 1, std::string("a\0b\xE9", 4), std::string("a\0b\xC3\xA9", 5), "'a\\x00b\\xe9'"},
        {true, 0, std::string("\0\0", 2), std::string("\0\0", 2), "'\\x00\\x00'"},
    };
    for (const Row &r : rows) {
        // Set before any command of the row, because the default encoding decides how the text
        // argument is understood and how the result is rendered.
        SetUtf8Mode(r.utf8Default);
        std::remove(P("z.txt").c_str());
        ASSERT_EQ(Call("OpenFile", {1, P("z.txt"), 1006, FieldsArg({{"encoding", r.handleEncoding}})}), "");
        EXPECT_EQ(Call("WriteLine", {1, r.text}), "");
        EXPECT_EQ(Call("CloseFile", {1}), "");
        std::string disk = ReadAll(P("z.txt"));
        // Compares just the front of the file, as long as the expected text. The check after it
        // asks for at least one more byte; which bytes form the line end is pinned in
        // SettingsLinesRoundTrip.
        EXPECT_EQ(disk.substr(0, r.onDisk.size()), r.onDisk) << r.handleEncoding;
        EXPECT_GT(disk.size(), r.onDisk.size()) << "the line end";
        ASSERT_EQ(Call("OpenFile", {1, P("z.txt"), 1005, FieldsArg({{"encoding", r.handleEncoding}})}), "");
        EXPECT_EQ(Call("ReadLine", {1}), r.shown) << r.handleEncoding;
        EXPECT_EQ(Call("CloseFile", {1}), "");
    }
    // Puts the UTF-8 default back whatever the last row used, so the loop leaves no mode behind.
    SetUtf8Mode(true);
}

TEST_F(DosLibTest, ReadOnlyAndWriteOnlyHandles)
{
    WriteAll(P("a.txt"), "abc");
    // Handles 1 and 3 are open on the same file, one for reading and one for updating, while
    // handle 2 writes a new one. Each refusal below thus comes from the handle's mode and not from
    // the file.
    ASSERT_EQ(Call("OpenFile", {1, P("a.txt"), 1005}), "");
    ASSERT_EQ(Call("OpenFile", {2, P("b.txt"), 1006}), "");
    ASSERT_EQ(Call("OpenFile", {3, P("a.txt"), 1004}), "");
    for (const char *w : {"WriteByte", "WriteShort", "WriteInt", "WriteChr"}) EXPECT_EQ(Call(w, {1, 65}), "error 1141") << w;
    EXPECT_EQ(Call("WriteString", {1, "x"}), "error 1141");
    EXPECT_EQ(Call("WriteLine", {1, "x"}), "error 1141");
    for (const char *r : {"ReadByte", "ReadShort", "ReadInt", "ReadChr", "ReadString", "ReadLine", "ReadFloat"})
        EXPECT_EQ(Call(r, {2}), "error 1142") << r;
    // Reads 'a' (97) and leaves the place at offset 1. The WriteByte that follows has no Seek in
    // between and must still land at that offset, turning "abc" into "aBc" (66 is 'B').
    EXPECT_EQ(Call("ReadByte", {3}), "97");
    EXPECT_EQ(Call("WriteByte", {3, 66}), "");
    EXPECT_EQ(Call("CloseFile", {3}), "");
    EXPECT_EQ(ReadAll(P("a.txt")), "aBc");
    // The length asks for 4 characters of a text that has 3, which is refused and not padded.
    EXPECT_EQ(Call("WriteString", {2, "abc", 4}), "error 1245");
    // 4 and 8 are the two sizes a number can have. Giving both at once is refused on the writing
    // and the reading side, and so is a float size of 5.
    EXPECT_EQ(Call("WriteInt", {2, 1, 4 | 8}), "error 1055");
    EXPECT_EQ(Call("ReadInt", {1, 4 | 8}), "error 1055");
    EXPECT_EQ(Call("ReadFloat", {1, 5}), "error 1055");
}

// The byte-order mark and the encodings: what ReadLine, ReadString and WriteString
// do for each handle encoding under each default encoding.
TEST_F(DosLibTest, EncodingAndByteOrderMarkMatrix)
{
    // The fixture has 6 bytes: the three of the mark, 'h', and é as C3 A9. latin1 holds the same
    // word in 2 bytes.
    const std::string utf8Bom = "\xEF\xBB\xBFh\xC3\xA9";
    const std::string latin1 = "h\xE9";
    WriteAll(P("bom.txt"), utf8Bom);
    WriteAll(P("latin.txt"), latin1);
    struct Row {
        const char *file;       // fixture
        int handleEncoding;     // OpenFile's "encoding"
        bool utf8Default;       // the default encoding
        const char *command;    // ReadLine or ReadString
        int length;             // ReadString's length
        const char *expected;   // rendered result
    };
    // Encoding -1 leaves the handle to the default encoding, which is why the same file loses its
    // mark under UTF-8 and keeps it under bytes. ReadString's length counts in the handle's units:
    // 2 under UTF-8 passes over the mark and takes 'h' and é, which is 6 bytes of the file, while
    // 3 under the byte default takes exactly the mark.
    const Row rows[] = {
        {"bom.txt", -1, true, "ReadLine", 0, "'hé'"},                              // mark dropped
        {"bom.txt", -1, false, "ReadLine", 0, "'\xEF\xBB\xBFhé'"},     // bytes as they are
        {"bom.txt", 1, false, "ReadLine", 0, "'h\\xe9'"},                          // UTF-8 to the byte default
        {"bom.txt", 1, true, "ReadLine", 0, "'hé'"},
        {"latin.txt", 0, true, "ReadLine", 0, "'hé'"},                             // ISO-8859-1 to UTF-8
        {"latin.txt", 0, false, "ReadLine", 0, "'h\\xe9'"},
        {"bom.txt", -1, true, "ReadString", 0, "'\xEF\xBB\xBFhé'"},                // whole file raw, mark kept
        {"bom.txt", -1, true, "ReadString", 2, "'hé'"},                            // two characters, mark skipped
        {"bom.txt", -1, false, "ReadString", 3, "'\xEF\xBB\xBF'"},              // three bytes
        {"bom.txt", 1, false, "ReadString", 0, "'h\\xe9'"},                        // characters, then converted
        {"bom.txt", 1, true, "ReadString", 1, "'h'"},
        {"latin.txt", 0, true, "ReadString", 0, "'hé'"},
        {"latin.txt", 0, false, "ReadString", 2, "'h\\xe9'"},
    };
    for (const Row &r : rows) {
        SetUtf8Mode(r.utf8Default);
        ASSERT_EQ(Call("OpenFile", {1, P(r.file), 1005, FieldsArg({{"encoding", r.handleEncoding}})}), "");
        // ReadLine gets the handle alone, because its second argument has another meaning: it
        // keeps the line end. ReadString gets the length, and 0 there asks for the whole file.
        std::vector<lvTestArg> args = {1};
        if (std::string(r.command) == "ReadString") args.push_back(r.length);
        EXPECT_EQ(Call(r.command, args), r.expected)
            << r.command << " " << r.file << " encoding " << r.handleEncoding << (r.utf8Default ? " utf8" : " bytes");
        EXPECT_EQ(Call("CloseFile", {1}), "");
    }
    SetUtf8Mode(true);

    // Writing: the mark only for MODE_WRITE handles of default or UTF-8 encoding,
    // whatever the default encoding; texts converted to the handle's encoding.
    struct WriteRow {
        int mode, encoding, writeBom;
        bool utf8Default;
        const char *text;
        std::string onDisk;
    };
    // The first literal is split after the mark because 'a' is a hex digit and would be read as
    // part of the \xBF escape. The rows with encoding 0 and with mode 1004 ask for a mark and must
    // not get one. The last row gives E9 under the byte default and expects C3 A9 from a UTF-8
    // handle.
    const WriteRow writes[] = {
        {1006, -1, 1, false, "a", "\xEF\xBB\xBF" "a"},
        {1006, 1, 1, true, "é", "\xEF\xBB\xBF\xC3\xA9"},
        {1006, 0, 1, true, "é", "\xE9"},
        {1004, -1, 1, true, "a", "a"},
        {1006, -1, 0, true, "é", "\xC3\xA9"},
        {1006, 1, 0, false, "\xE9", "\xC3\xA9"},
    };
    for (const WriteRow &w : writes) {
        SetUtf8Mode(w.utf8Default);
        // Mode 1004 keeps what a file already holds, so an old w.txt could leave bytes of the row
        // before. Removing it also makes the 1004 row create its file.
        std::remove(P("w.txt").c_str());
        ASSERT_EQ(Call("OpenFile", {1, P("w.txt"), w.mode, FieldsArg({{"encoding", w.encoding}, {"writebom", w.writeBom}})}), "");
        EXPECT_EQ(Call("WriteString", {1, w.text}), "");
        EXPECT_EQ(Call("CloseFile", {1}), "");
        EXPECT_EQ(ReadAll(P("w.txt")), w.onDisk) << "mode " << w.mode << " encoding " << w.encoding;
    }
    SetUtf8Mode(true);
}

TEST_F(DosLibTest, ReadLineOverEveryLineEnd)
{
    // Holds CR LF, a lone CR, a lone LF, and a CR as the very last byte. That last one has no
    // following byte to look at, and must still end the line 'd' without adding another line.
    WriteAll(P("l.txt"), "a\r\nb\rc\nd\r");
    // Both io modes must split the same bytes alike. The mode is set before the open, so a handle
    // spends its whole life in one mode.
    for (int ioMode : {0, 1}) {
        ASSERT_EQ(Call("SetIOMode", {ioMode}), "");
        ASSERT_EQ(Call("OpenFile", {1, P("l.txt")}), "");
        std::string lines;
        // Five reads for four lines: the fifth finds the end and answers an empty string, not an
        // error. Eof is what tells this from an empty line.
        for (int i = 0; i < 5; i++) lines += Call("ReadLine", {1}) + " ";
        EXPECT_EQ(lines, "'a' 'b' 'c' 'd' '' ") << "io mode " << ioMode;
        EXPECT_EQ(Call("Eof", {1}), "1");
        // Goes back after the end was reached, so the second pass also shows that Seek makes the
        // handle readable again.
        ASSERT_EQ(Call("Seek", {1, 0}), "");
        lines.clear();
        // With the second argument 1 the line end stays on the line, and CR LF stays together as a
        // pair (\x0d\x0a) without being turned into a single LF.
        for (int i = 0; i < 4; i++) lines += Call("ReadLine", {1, 1}) + " ";
        EXPECT_EQ(lines, "'a\\x0d\\x0a' 'b\\x0d' 'c\\x0a' 'd\\x0d' ");
        EXPECT_EQ(Call("CloseFile", {1}), "");
    }
    EXPECT_EQ(Call("SetIOMode", {2}), "error 1055");
    // Leaves io mode 0 set again, since the loop ended in mode 1 and the refused 2 changes nothing
    // that later commands should depend on.
    EXPECT_EQ(Call("SetIOMode", {0}), "");
}

// A lone CR read from a pipe: the byte after it cannot be given back to the stream,
// and the next line still starts with it.
TEST_F(DosLibTest, ReadLineOverAPipeKeepsTheByteAfterACR)
{
    std::string fifo = P("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO blocks until the other end is opened too, so the writer needs its own thread
    // or the test would wait for itself. The path is captured by copy, and fclose is what gives
    // the reader its end of file.
    std::thread writer([fifo] {
        FILE *f = std::fopen(fifo.c_str(), "w");
        if (!f) return;
        std::fputs("a\rb\rc\n", f);
        std::fclose(f);
    });
    ASSERT_EQ(Call("OpenFile", {1, fifo}), "");
    std::string lines;
    // The fourth read comes after the writer has closed and gives ''. If the byte after a CR were
    // lost, 'b' and 'c' would be missing from the lines here.
    for (int i = 0; i < 4; i++) lines += Call("ReadLine", {1}) + " ";
    EXPECT_EQ(lines, "'a' 'b' 'c' '' ");
    EXPECT_EQ(Call("CloseFile", {1}), "");
    // A std::thread that is still joinable when destroyed ends the program, so the writer is
    // joined before the test returns.
    writer.join();
}

TEST_F(DosLibTest, SettingsLinesRoundTrip)
{
    ASSERT_EQ(Call("OpenFile", {1, P("Settings.dat"), 1006}), "");
    // The empty line is stored as a bare CR LF and read back as ''. It sits in the middle so that
    // a reader which took an empty line for the end would miss "last=1".
    for (const char *line : {"volume=7", "name=Zoë", "", "last=1"}) EXPECT_EQ(Call("WriteLine", {1, line}), "");
    EXPECT_EQ(Call("CloseFile", {1}), "");
    EXPECT_EQ(ReadAll(P("Settings.dat")), "volume=7\r\nname=Zoë\r\n\r\nlast=1\r\n");
    ASSERT_EQ(Call("OpenFile", {1, P("Settings.dat")}), "");
    std::string lines;
    for (int i = 0; i < 4; i++) lines += Call("ReadLine", {1}) + "|";
    EXPECT_EQ(lines, "'volume=7'|'name=Zoë'|''|'last=1'|");
    EXPECT_EQ(Call("Eof", {1}), "1");
    EXPECT_EQ(Call("CloseFile", {1}), "");
    // LF only once the carriage return is switched off; ISO-8859-1 handles convert.
    EXPECT_EQ(Call("UseCarriageReturn", {0}), "");
    ASSERT_EQ(Call("OpenFile", {1, P("l.dat"), 1006, FieldsArg({{"encoding", 0}})}), "");
    EXPECT_EQ(Call("WriteLine", {1, "é"}), "");
    EXPECT_EQ(Call("CloseFile", {1}), "");
    EXPECT_EQ(ReadAll(P("l.dat")), "\xE9\n");
    // Switches CR LF back on, since the setting belongs to the library and not to the handle that
    // was just closed.
    EXPECT_EQ(Call("UseCarriageReturn", {1}), "");
}

// A line end that cannot be written is a failed write, not a success: a byte range
// of a file takes the text and has no room for the line end.
TEST_F(DosLibTest, WriteLineChecksItsLineEnd)
{
    WriteAll(P("whole.bin"), "..........");
    // The range covers 4 bytes from offset 2, that is offsets 2 to 5 of the ten dots.
    std::string range = Call("DefineVirtualFile", {P("whole.bin"), 2, 4, "part.txt"});
    // Call renders a string result in quotes. Cutting one character at each end leaves the name
    // itself, which can then be passed to OpenFile. Later tests do the same with their names.
    range = range.substr(1, range.size() - 2);
    for (int ioMode : {0, 1}) {
        ASSERT_EQ(Call("SetIOMode", {ioMode}), "");
        ASSERT_EQ(Call("OpenFile", {1, range, 1004}), "");
        // "abcd" fills the four bytes exactly, so the text goes in and the line end has no room
        // left. The command must report that although the text itself was written.
        EXPECT_EQ(Call("WriteLine", {1, "abcd"}), "error 1005") << ioMode;
        EXPECT_EQ(Call("CloseFile", {1}), "");
        ASSERT_EQ(Call("OpenFile", {1, range, 1004}), "");
        EXPECT_EQ(Call("WriteLine", {1, "abcde"}), "error 1005") << ioMode;  // the text itself
        EXPECT_EQ(Call("CloseFile", {1}), "");
    }
    ASSERT_EQ(Call("SetIOMode", {0}), "");
    // The four letters stayed and the dots on both sides are untouched, so neither the line end
    // nor the fifth letter of "abcde" got outside the range.
    EXPECT_EQ(ReadAll(P("whole.bin")), "..abcd....");
}

TEST_F(DosLibTest, TypedValuesInBothByteOrders)
{
    // FF FE is read in different ways. High byte first it is 0xFFFE, 65534; with flag 2 the same
    // bits are signed, -2; with flag 1 the low byte comes first, 0xFEFF, 65279. As one signed byte
    // FF is -1.
    WriteAll(P("n.bin"), "\xFF\xFE");
    ASSERT_EQ(Call("OpenFile", {1, P("n.bin")}), "");
    EXPECT_EQ(Call("ReadShort", {1}), "65534");
    ASSERT_EQ(Call("Seek", {1, 0}), "");
    EXPECT_EQ(Call("ReadShort", {1, 2}), "-2");
    ASSERT_EQ(Call("Seek", {1, 0}), "");
    EXPECT_EQ(Call("ReadShort", {1, 1}), "65279");
    ASSERT_EQ(Call("Seek", {1, 0}), "");
    EXPECT_EQ(Call("ReadByte", {1, 2}), "-1");
    // The ReadByte before it used up one of the two bytes, so a short finds just one. That is an
    // error and not a value made from half the bytes.
    EXPECT_EQ(Call("ReadShort", {1}), "error 1009");  // one byte left
    EXPECT_EQ(Call("CloseFile", {1}), "");

    ASSERT_EQ(Call("OpenFile", {1, P("v.bin"), 1006}), "");
    EXPECT_EQ(Call("WriteShort", {1, 0x1234}), "");
    EXPECT_EQ(Call("WriteShort", {1, 0x1234, 1}), "");
    EXPECT_EQ(Call("WriteInt", {1, -2}), "");
    // WriteInt takes size and byte order together in one argument, 4 | 1 here. 4000000000 is
    // 0xEE6B2800, so low byte first it is stored as 00 28 6B EE.
    EXPECT_EQ(Call("WriteInt", {1, 4000000000.0, 4 | 1}), "");
    EXPECT_EQ(Call("WriteInt", {1, -5, 8}), "");
    EXPECT_EQ(Call("WriteInt", {1, 1099511627776.0, 8 | 1}), "");
    EXPECT_EQ(Call("WriteFloat", {1, 1.5, 4}), "");
    // Unlike WriteInt, WriteFloat takes the byte order in an argument of its own after the size.
    EXPECT_EQ(Call("WriteFloat", {1, -0.1, 8, 1}), "");
    // 0x10FFFF is the last Unicode code point and takes the four bytes F4 8F BF BF. One higher is
    // no code point and is stored as '?'. With encoding 0 the value 0x1E9 is cut to its low byte
    // E9.
    EXPECT_EQ(Call("WriteChr", {1, 0x10FFFF, 1}), "");
    EXPECT_EQ(Call("WriteChr", {1, 0x110000, 1}), "");
    EXPECT_EQ(Call("WriteChr", {1, 0, 1}), "error 1055");
    EXPECT_EQ(Call("WriteChr", {1, 0x1E9, 0}), "");
    EXPECT_EQ(Call("CloseFile", {1}), "");
    // Built from pieces with explicit lengths because several hold zero bytes. The sizes are 12,
    // 8, 8, 4, 8 and 6, which add up to the 46 that FilePos answers after the last read.
    std::string expected = std::string("\x12\x34\x34\x12\xFF\xFF\xFF\xFE\x00\x28\x6B\xEE", 12) +
                           std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFB", 8) + std::string("\0\0\0\0\0\1\0\0", 8) +
                           std::string("\x3F\xC0\x00\x00", 4) + std::string("\x9A\x99\x99\x99\x99\x99\xB9\xBF", 8) + "\xF4\x8F\xBF\xBF?\xE9";
    EXPECT_EQ(ReadAll(P("v.bin")), expected);
    ASSERT_EQ(Call("OpenFile", {1, P("v.bin")}), "");
    std::string values;
    // Each row is a command name followed by its arguments, in the order the values were written.
    // Flag 5 is 4 | 1 and 9 is 8 | 1. With an explicit 4 the number is read unsigned, giving
    // 4000000000, while the read without a size gives -2.
    const std::vector<std::vector<lvTestArg>> reads = {{"ReadShort", 1},     {"ReadShort", 1, 1},   {"ReadInt", 1},
                                                       {"ReadInt", 1, 5},    {"ReadInt", 1, 8},     {"ReadInt", 1, 9},
                                                       {"ReadFloat", 1, 4},  {"ReadFloat", 1, 8, 1}, {"ReadChr", 1, 1},
                                                       {"ReadChr", 1, 1},    {"ReadChr", 1, 0}};
    for (const auto &r : reads) {
        // Splits a row: element 0 is the name of the command and the rest is its argument list.
        std::vector<lvTestArg> args(r.begin() + 1, r.end());
        values += (values.empty() ? "" : " ") + Call(r[0].text.c_str(), args);
    }
    EXPECT_EQ(values, "4660 4660 -2 4e+09 -5 1099511627776 1.5 -0.1 1114111 63 233");
    EXPECT_EQ(Call("ReadChr", {1}), "error 1009");
    EXPECT_EQ(Call("FilePos", {1}), "46");
    // A Seek to -1 means the end of the file, so the place must equal the length.
    EXPECT_EQ(Call("Seek", {1, -1}), "");
    EXPECT_EQ(Call("FilePos", {1}), Call("FileLength", {1}));
    EXPECT_EQ(Call("CloseFile", {1}), "");
}

// Seek before the start fails with 1529 and keeps the place, whatever the mode; past the
// end a file opened to read stops at its end, one opened to write or update goes there
// and its next write leaves zeros between.
TEST_F(DosLibTest, SeekBeforeTheStartAndPastTheEnd)
{
    // The two modes differ only in where a Seek past the end leaves the file, so this is the one
    // expectation that varies.
    struct Case {
        int mode;                // MODE_READ, MODE_READWRITE
        const char *posAfterFar; // FilePos after Seek(1, 10)
    } cases[] = {{1005, "6"}, {1004, "10"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // Written again for each case, because the update case makes the file longer.
        WriteAll(P("s.bin"), "abcdef");
        ASSERT_EQ(Call("OpenFile", {1, P("s.bin"), c.mode}), "");
        EXPECT_EQ(Call("Seek", {1, 2}), "");
        // The third argument says what the offset counts from. With 0 it is the present place: 2 -
        // 3 is -1, before the start. With 2 it is the end: 6 - 7 is -1 again. With 1 it is the
        // start, where -1 stands for the end.
        EXPECT_EQ(Call("Seek", {1, -3, 0}), "error 1529");
        EXPECT_EQ(Call("Seek", {1, -7, 2}), "error 1529");
        EXPECT_EQ(Call("Seek", {1, -1, 1}), ""); // #EOF: the end
        EXPECT_EQ(Call("FilePos", {1}), "6");
        // Since the place is 6 by now, going back by 6 lands exactly on 0, the lowest place that
        // is still allowed.
        EXPECT_EQ(Call("Seek", {1, -6, 0}), "");
        EXPECT_EQ(Call("FilePos", {1}), "0");
        EXPECT_EQ(Call("Seek", {1, 10}), "");
        EXPECT_EQ(Call("FilePos", {1}), c.posAfterFar);
        // Only the update handle may write, and it stands at 10. The check after the loop sees the
        // file of this last case: six letters, zeros at offsets 6 to 9, and Z at 10, which makes
        // 11 bytes.
        if (c.mode != 1005) EXPECT_EQ(Call("WriteString", {1, "Z"}), "");
        EXPECT_EQ(Call("CloseFile", {1}), "");
    }
    EXPECT_EQ(ReadAll(P("s.bin")), std::string("abcdef\0\0\0\0Z", 11));
    // Emptied by MODE_WRITE, then written at 3: three zeros, not the old bytes.
    ASSERT_EQ(Call("OpenFile", {1, P("s.bin"), 1006}), "");
    EXPECT_EQ(Call("Seek", {1, 3}), "");
    EXPECT_EQ(Call("WriteString", {1, "Q"}), "");
    EXPECT_EQ(Call("CloseFile", {1}), "");
    EXPECT_EQ(ReadAll(P("s.bin")), std::string("\0\0\0Q", 4));
}

TEST_F(DosLibTest, WholeFilesAndFileLines)
{
    std::string data(1 << 20, '\0');
    // The fixed seed gives the same megabyte in each run, so a failure can be repeated. Random
    // bytes include zeros and sequences that are not valid UTF-8, which must pass unchanged.
    std::mt19937 rng(7);
    for (char &c : data) c = char(rng());
    SetGlobalString("blob", data);
    ASSERT_EQ(Call("StringToFile", {GlobalArg("blob"), P("blob.bin")}), "");
    EXPECT_EQ(ReadAll(P("blob.bin")), data);
    // The round trip: the same bytes and their count.
    PushString(L, "filetostring");
    // Calls the command through the stack and not through Call, because the raw string is needed
    // here and not its rendering. The one argument is the path, and the two results are the text
    // at -2 and the byte count at -1.
    GetTableValue(L, LV_GLOBALSINDEX);
    PushString(L, P("blob.bin").c_str());
    ASSERT_EQ(ProtectedCall(L, 1, 2, 0), 0);
    EXPECT_EQ(ValueToNumber(L, -1), 1048576.0);
    // The length is taken from the value because the data contains zeros. EXPECT_TRUE on a plain
    // comparison keeps a failure from printing a megabyte twice.
    EXPECT_TRUE(std::string(ValueToString(L, -2), ValueStringLength(L, -2)) == data);
    // Drops both results and leaves the stack as it was before the call.
    SetStackTop(L, -3);
    SetGlobalString("blob", "");
    EXPECT_EQ(Call("FileToString", {P("missing")}), "error 1045");
    EXPECT_EQ(Call("StringToFile", {"x", P("no/such/dir")}), "error 1052");
    EXPECT_EQ(Call("StringToFile", {"", P("empty")}), "");
    // On Linux /dev/full can be opened and then fails each write for lack of space, so this checks
    // an error that appears only after the open succeeded. Systems without the device skip it.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(Call("StringToFile", {"x", "/dev/full"}), "error 1005");
    }
    EXPECT_EQ(Call("FileToString", {P("empty")}), "'' 0");

    WriteAll(P("lines.txt"), "one\r\ntwo\n" + std::string(3000, 'x'));
    std::string f = Call("FileLines", {P("lines.txt")});
    // Only the kind of the result is checked here; FileLinesComeInPiecesOf1024Bytes runs the
    // iterator. A missing file fails at the call itself, before there is any iterator.
    EXPECT_EQ(f, "function");
    EXPECT_EQ(Call("FileLines", {P("missing")}), "error 1045");
}

TEST_F(DosLibTest, VirtualStringFiles)
{
    std::string name = Call("DefineVirtualFileFromString", {"first\nsecond", "mem.txt"});
    // The name starts with ":::chunk" behind the opening quote, which marks it as virtual. The
    // given "mem.txt" is kept as its file part, as FilePart shows below.
    ASSERT_EQ(name.rfind("':::chunk", 0), 0u) << name;
    name = name.substr(1, name.size() - 2);
    ASSERT_EQ(Call("OpenFile", {1, name}), "");
    EXPECT_EQ(Call("ReadLine", {1}), "'first'");
    EXPECT_EQ(Call("ReadLine", {1}), "'second'");
    EXPECT_EQ(Call("CloseFile", {1}), "");
    EXPECT_EQ(Call("FileToString", {name}), "'first\\x0asecond' 12");
    EXPECT_EQ(Call("FilePart", {name}), "'mem.txt'");
    EXPECT_EQ(Call("UndefineVirtualStringFile", {name}), "");
    // Once undefined, the name is as unknown as a missing file and gives the same error. A plain
    // path is no virtual name at all and is refused with another code.
    EXPECT_EQ(Call("OpenFile", {1, name}), "error 1045");
    EXPECT_EQ(Call("UndefineVirtualStringFile", {P("plain")}), "error 1055");
    EXPECT_EQ(Call("DefineVirtualFileFromString", {"x", ""}), "error 1055");

    // A writable one takes writes; a byte range of a plain file reads its part.
    std::string w = Call("DefineVirtualFileFromString", {"abc", "w.bin", 1});
    w = w.substr(1, w.size() - 2);
    ASSERT_EQ(Call("OpenFile", {1, w, 1004}), "");
    // Goes to the end (offset 0 counted from the end), so "def" is added behind "abc" and the
    // virtual file grows from 3 to 6 bytes.
    EXPECT_EQ(Call("Seek", {1, 0, 2}), "");
    EXPECT_EQ(Call("WriteString", {1, "def"}), "");
    EXPECT_EQ(Call("CloseFile", {1}), "");
    EXPECT_EQ(Call("FileToString", {w}), "'abcdef' 6");
    EXPECT_EQ(Call("UndefineVirtualStringFile", {w}), "");
    WriteAll(P("whole.bin"), "0123456789");
    // Five bytes from offset 2 of "0123456789" are "23456". A range of length 0 is refused as
    // having nothing to give.
    std::string r = Call("DefineVirtualFile", {P("whole.bin"), 2, 5, "part.txt"});
    r = r.substr(1, r.size() - 2);
    EXPECT_EQ(Call("FileToString", {r}), "'23456' 5");
    EXPECT_EQ(Call("DefineVirtualFile", {P("whole.bin"), 2, 0, "part.txt"}), "error 1055");
    // Unsigned numbers out of their range are refused, never wrapped round.
    EXPECT_EQ(Call("DefineVirtualFile", {P("whole.bin"), -1, 4, "part.txt"}), "error 1039");
    EXPECT_EQ(Call("DefineVirtualFile", {P("whole.bin"), 2, -1, "part.txt"}), "error 1039");
    // 4294967296 is one more than 32 bits can hold and would wrap to 0, a start that looks valid.
    // WriteInt is held to the same limits below: 4294967295 is the largest number that fits, and
    // is stored as four FF bytes.
    EXPECT_EQ(Call("DefineVirtualFile", {P("whole.bin"), 4294967296.0, 4, "part.txt"}), "error 1039");
    ASSERT_EQ(Call("OpenFile", {7, P("u.bin"), 1006}), "");
    EXPECT_EQ(Call("WriteInt", {7, -1, 4}), "error 1039");
    EXPECT_EQ(Call("WriteInt", {7, 4294967296.0, 4}), "error 1039");
    EXPECT_EQ(Call("WriteInt", {7, 4294967295.0, 4}), "");
    EXPECT_EQ(Call("CloseFile", {7}), "");
    EXPECT_EQ(ReadAll(P("u.bin")), "\xFF\xFF\xFF\xFF");
}

// ============================================================================
// Directories
// ============================================================================

class DosDirTest : public DosLibTest {
protected:
    // Builds the tree shared by the directory tests: a.txt, b.txt, sub/c.txt and sub/deeper/d.txt,
    // with an empty zdir. That makes 4 files and 3 directories. b.txt is made before a.txt, so
    // order of creation and sorted order differ. The base SetUp must run first, because P needs
    // its directory.
    void SetUp() override
    {
        DosLibTest::SetUp();
        WriteAll(P("b.txt"), "bb");
        WriteAll(P("a.txt"), "a");
        fs::create_directories(P("sub/deeper"));
        fs::create_directories(P("zdir"));
        WriteAll(P("sub/c.txt"), "c");
        WriteAll(P("sub/deeper/d.txt"), "d");
    }
};

TEST_F(DosDirTest, SortedListingsAndCounts)
{
    // ReadDirectory fills tables that the caller supplies, so two empty ones are made as globals
    // and handed over by name.
    PushString(L, "files");
    PushNewTable(L);
    SetTableValue(L, LV_GLOBALSINDEX);
    PushString(L, "dirs");
    PushNewTable(L);
    SetTableValue(L, LV_GLOBALSINDEX);
    EXPECT_EQ(Call("ReadDirectory", {dir, GlobalArg("files"), GlobalArg("dirs")}), "2 2");
    PushString(L, "files");
    GetTableValue(L, LV_GLOBALSINDEX);
    PushString(L, "dirs");
    GetTableValue(L, LV_GLOBALSINDEX);
    // Renders the two tables just pushed. Each list is sorted and closed by an empty string, which
    // is not part of the counts 2 and 2 that the command answered.
    EXPECT_EQ(RenderResults(GetStackTop(L) - 1), "{'a.txt' 'b.txt' ''} {'sub' 'zdir' ''}");

    ASSERT_EQ(Call("OpenDirectory", {1, dir}), "");
    // Kind 3 answers files and directories as two numbers, and a third argument of 1 counts below
    // the top level too: 4 files and 3 directories. Kind 2 gives everything as one number, 4 + 3 =
    // 7.
    EXPECT_EQ(Call("CountDirectoryEntries", {1, 3}), "2 2");
    EXPECT_EQ(Call("CountDirectoryEntries", {1, 3, 1}), "4 3");
    EXPECT_EQ(Call("CountDirectoryEntries", {1, 2, 1}), "7");
    EXPECT_EQ(Call("CountDirectoryEntries", {1, 1}), "2");
    EXPECT_EQ(Call("CountDirectoryEntries", {1, 4}), "error 1055");
    // The count leaves the reading at the start; the entries come sorted.
    // Four entries, then nothing on every further call until rewound.
    for (int i = 0; i < 6; i++) EXPECT_EQ(Call("NextDirectoryEntry", {1}).empty(), i >= 4) << i;
    // Rewinding makes the entries readable again after the end was passed.
    EXPECT_EQ(Call("RewindDirectory", {1}), "");
    EXPECT_EQ(Call("NextDirectoryEntry", {1}), "{}");  // a table of named fields
    EXPECT_EQ(Call("CloseDirectory", {1}), "");
    EXPECT_EQ(Call("CloseDirectory", {1}), "error 1318");

    // Without "recursive" only the files are listed.
    ASSERT_EQ(Call("OpenDirectory", {2, dir, FieldsArg({{"recursive", 0}})}), "");
    // With "recursive" 0 only a.txt and b.txt come, so the third call already answers nothing.
    // Looking up a name with GetDirectoryEntry still works after the reading has ended.
    EXPECT_EQ(Call("NextDirectoryEntry", {2}), "{}");
    EXPECT_EQ(Call("NextDirectoryEntry", {2}), "{}");
    EXPECT_EQ(Call("NextDirectoryEntry", {2}), "");
    EXPECT_EQ(Call("GetDirectoryEntry", {2, "a.txt"}).find("/a.txt'") != std::string::npos, true);

    // An existing file and a missing path are told apart: the first is not a directory, the second
    // is not there.
    EXPECT_EQ(Call("OpenDirectory", {3, P("a.txt")}), "error 1250");
    EXPECT_EQ(Call("OpenDirectory", {3, P("missing")}), "error 1286");
    EXPECT_EQ(Call("ReadDirectory", {P("missing"), GlobalArg("files"), GlobalArg("dirs")}), "error 1286");
}

TEST_F(DosDirTest, EntryFieldsAndIterator)
{
    SetGlobalString("dummy", "");
    ASSERT_EQ(Call("OpenDirectory", {1, dir}), "");
    // Fetch the first entry's fields through the stack directly.
    int base = GetStackTop(L);
    PushString(L, "nextdirectoryentry");
    GetTableValue(L, LV_GLOBALSINDEX);
    PushNumber(L, 1);
    // One argument and one result: the entry's table stays on top of the stack while its fields
    // are read.
    ASSERT_EQ(ProtectedCall(L, 1, 1, 0), 0);
    std::string fields;
    for (const char *f : {"name", "type", "size", "flags"}) {
        // The key is pushed above the table, so the table is at -2, and the lookup replaces the
        // key with the value. Setting the top to -2 afterwards removes that value and brings the
        // table back on top for the next field.
        PushString(L, f);
        GetTableValue(L, -2);
        fields += std::string(ValueToString(L, -1) ? ValueToString(L, -1) : "nil") + " ";
        SetStackTop(L, -2);
    }
    PushString(L, "time");
    GetTableValue(L, -2);
    std::string time = ValueToString(L, -1);
    SetStackTop(L, base);
    // The first ten characters are "a.txt 0 1 ": name, type 0 for a file, and size 1. The flags
    // after them depend on the rights the file was created with and are left out.
    EXPECT_EQ(fields.substr(0, 10), "a.txt 0 1 ");
    // The form is dd-Mmm-yyyy hh:mm:ss, which is 20 characters with dashes at 2 and 6 and the
    // first colon at 14. Only the form is checked, since the time itself is that of the test run.
    ASSERT_EQ(time.size(), 20u) << time;
    EXPECT_EQ(time[2], '-');
    EXPECT_EQ(time[6], '-');
    EXPECT_EQ(time[14], ':');
    EXPECT_EQ(Call("DirectoryItems", {dir}), "function");
    EXPECT_EQ(Call("DirectoryItems", {P("missing")}), "error 1286");
}

TEST_F(DosDirTest, MakeAndCreateDirectories)
{
    EXPECT_EQ(Call("MakeDirectory", {P("new/levels/here")}), "");
    EXPECT_TRUE(fs::is_directory(P("new/levels/here")));
    EXPECT_EQ(Call("MakeDirectory", {P("new/levels")}), "");  // existing: success
    // a.txt is a file, so nothing can be made below it, although missing levels are otherwise
    // created on the way.
    EXPECT_EQ(Call("MakeDirectory", {P("a.txt/inner")}), "error 1084");
    EXPECT_EQ(Call("MakeDirectory", {""}), "error 1055");
    EXPECT_EQ(Call("CreateDirectory", {dir, "one"}), "'" + P("one") + "'");
    // CreateDirectory fails for a name that already exists, where MakeDirectory above reports
    // success.
    EXPECT_EQ(Call("CreateDirectory", {dir, "one"}), "error 1084");
    EXPECT_EQ(Call("CreateDirectory", {dir, ""}), "error 1055");
    // The current directory belongs to the whole process. It is remembered here and set back
    // below, so later tests do not start in a directory that TearDown removes.
    std::string cwd = Call("GetCurrentDirectory", {});
    EXPECT_EQ(Call("ChangeDirectory", {P("sub")}), "");
    // Compared in canonical form, because the system reports the current directory with symbolic
    // links resolved.
    EXPECT_EQ(Call("GetCurrentDirectory", {}), "'" + fs::canonical(P("sub")).string() + "'");
    EXPECT_EQ(Call("Exists", {"c.txt"}), "1");
    EXPECT_EQ(Call("ChangeDirectory", {cwd.substr(1, cwd.size() - 2)}), "");
    EXPECT_EQ(Call("ChangeDirectory", {P("missing")}), "error 1630");
}

// ============================================================================
// Copying, moving and deleting
// ============================================================================

struct lvCallbackLog {
    std::vector<int> actions;  // the actions asked, in order
    int answerKind = 0;        // 0 a number, 1 True, 2 nothing
    double answer = 0;         // the number answered
};
// Global because a native callback is a plain function with nowhere to carry test data. A test
// resets it before the call and reads it afterwards.
static lvCallbackLog gLog;

// Notes the "action" field of the message table, its first argument, then answers as gLog says.
// For a copy, action 1 asks whether to overwrite and 0 reports progress. Answer kind 2 returns no
// value at all, which is not the same as answering 0.
static int RecordingCallback(lvState *L)
{
    PushString(L, "action");
    GetTableValue(L, 1);
    gLog.actions.push_back(int(ValueToNumber(L, -1)));
    SetStackTop(L, -2);
    if (gLog.answerKind == 1) {
        PushBoolean(L, 1);
        return 1;
    }
    if (gLog.answerKind == 2) return 0;
    PushNumber(L, gLog.answer);
    return 1;
}

TEST_F(DosDirTest, CopyAnswersOfTheCallback)
{
    WriteAll(P("dst.txt"), "old");
    // Runs one copy of b.txt with a chosen answer. With "filedst" the destination is a file name
    // and not a directory, and a buffer of 1 byte splits the two bytes "bb" into two blocks, so
    // two progress reports are possible.
    auto copyWith = [&](int kind, double answer) {
        gLog = {};
        gLog.answerKind = kind;
        gLog.answer = answer;
        return Call("CopyFile", {P("b.txt"), P("dst.txt"),
                                 FieldsArg({{"filedst", 1}, {"callback", NativeArg(RecordingCallback)}, {"buffersize", 1}})});
    };
    // 0 to the overwrite question skips the file.
    EXPECT_EQ(copyWith(0, 0), "");
    // Just the question was asked. No progress report followed, so no block was copied after the
    // answer 0.
    EXPECT_EQ(gLog.actions, std::vector<int>{1});
    EXPECT_EQ(ReadAll(P("dst.txt")), "old");
    // -1 aborts without an error.
    EXPECT_EQ(copyWith(0, -1), "");
    EXPECT_EQ(ReadAll(P("dst.txt")), "old");
    // True overwrites, then stops at the first progress report without an error; the
    // copy, unfinished, replaces nothing: the destination is as it was.
    EXPECT_EQ(copyWith(1, 0), "");
    EXPECT_EQ(gLog.actions, (std::vector<int>{1, 0}));
    EXPECT_EQ(ReadAll(P("dst.txt")), "old");
    // With no destination there is nothing to overwrite, so the next run gives progress reports
    // alone.
    std::remove(P("dst.txt").c_str());
    // 2 goes on: each one-byte block is reported.
    EXPECT_EQ(copyWith(0, 2), "");
    EXPECT_EQ(gLog.actions, (std::vector<int>{0, 0}));
    EXPECT_EQ(ReadAll(P("dst.txt")), "bb");
    // Nothing answered to a progress report fails the copy.
    std::remove(P("dst.txt").c_str());
    EXPECT_EQ(copyWith(2, 0), "error 1190");
    EXPECT_FALSE(fs::exists(P("dst.txt")));  // the partial file is removed
    EXPECT_EQ(Call("CopyFile", {P("missing"), P("newdst")}), "error 1045");
    // Without "filedst" the destination is a directory to copy into, and it is made even though
    // the source then turns out to be missing.
    EXPECT_TRUE(fs::is_directory(P("newdst")));
}

// A directory copy run inside the command and one stepped by the script end alike.
TEST_F(DosDirTest, AsyncSteppingGivesTheSameTree)
{
    EXPECT_EQ(Call("CopyFile", {P("sub"), P("sync")}), "");
    // With "async" the command answers a handle and has not yet copied the tree, as the missing
    // d.txt on the next line shows.
    std::string h = Call("CopyFile", {P("sub"), P("stepped"), FieldsArg({{"async", 1}})});
    ASSERT_EQ(h.rfind("pointer:", 0), 0u) << h;
    EXPECT_FALSE(fs::exists(P("stepped/deeper/d.txt")));
    ASSERT_EQ(OpenAsyncLibrary(L), 0);
    // Skips the 8 characters of "pointer:" and turns the number back into the handle. The other
    // async tests take their handles from the same place.
    lvTestArg handle = PointerArg(std::stod(h.substr(8)));
    bool done = false;
    int steps = 0;
    // Each call does one step and answers "1" when the copy has finished. The limit of 1000 turns
    // an operation that does not end into a failed check on done and not a hanging test.
    while (!done && steps < 1000) {
        std::string r = Call("ContinueAsyncOperation", {handle});
        ASSERT_TRUE(r == "0" || r == "1") << r;
        done = r == "1";
        steps++;
    }
    EXPECT_EQ(Call("ContinueAsyncOperation", {handle}), "error 1041");  // gone once done
    // A cancelled operation goes without finishing.
    std::string c = Call("CopyFile", {P("sub"), P("cancelled"), FieldsArg({{"async", 1}})});
    EXPECT_EQ(Call("CancelAsyncOperation", {PointerArg(std::stod(c.substr(8)))}), "");
    EXPECT_FALSE(fs::exists(P("cancelled/deeper/d.txt")));
    EXPECT_TRUE(done);
    // More than three steps shows that the work was really divided, and not done at once inside
    // the first.
    EXPECT_GT(steps, 3);
    for (const char *f : {"c.txt", "deeper/d.txt"})
        EXPECT_EQ(ReadAll(P(std::string("stepped/") + f)), ReadAll(P(std::string("sync/") + f))) << f;
    EXPECT_EQ(ReadAll(P("sync/deeper/d.txt")), "d");
    // The finished and the cancelled operation have both left the global list, so nothing is still
    // waiting to be stepped.
    EXPECT_EQ(*GetAsyncOperationList(), nullptr);
}

// A device as the destination: the copy writes into it but gives it neither the source's
// mode nor its dates, and a copy that fails there leaves the node where it was.
TEST_F(DosLibTest, CopyOntoADeviceTouchesOnlyItsData)
{
    // Character device 1,3 is the null device on Linux and 1,7 the full one. Making nodes needs
    // privileges, so the test is skipped where it is not allowed.
    if (mknod(P("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(P("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "no device nodes here";
    // mknod cuts the mode by the umask, so it is set again to be exactly 0666. The source gets
    // 0600 and an old date; if the copy passed on either of them, the checks on the node would
    // show it.
    chmod(P("null").c_str(), 0666);
    WriteAll(P("src.txt"), "payload");
    chmod(P("src.txt").c_str(), 0600);
    struct timespec old[2] = {{978307200, 0}, {978307200, 0}};  // 2001
    utimensat(AT_FDCWD, P("src.txt").c_str(), old, 0);
    EXPECT_EQ(Call("CopyFile", {P("src.txt"), P("null"), FieldsArg({{"filedst", 1}})}), "");
    struct stat st;
    ASSERT_EQ(stat(P("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_NE(st.st_mtime, 978307200);
    // The full device takes the open and refuses the data. The failed copy must not remove its
    // destination here as it would a partial regular file.
    EXPECT_EQ(Call("CopyFile", {P("src.txt"), P("full"), FieldsArg({{"filedst", 1}})}), "error 1005");
    ASSERT_EQ(stat(P("full").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // A regular copy still takes the source's mode and dates.
    EXPECT_EQ(Call("CopyFile", {P("src.txt"), P("copy.txt"), FieldsArg({{"filedst", 1}})}), "");
    ASSERT_EQ(stat(P("copy.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_mtime, 978307200);
}

// The handle a callback cancels, and how often it was asked.
static void *gCancelTarget = nullptr;
// Counts how often a test callback ran. Tests set it to 0 first and use it to see that the
// callback was reached, and reached just once.
static int gCancelCalls = 0;

// A callback that cancels the operation it is a callback of, then answers "go on".
static int CancelOwnOperation(lvState *L)
{
    gCancelCalls++;
    // Goes through the script command and not the C function, so the cancel takes the same way as
    // one made by a script. The status of the call becomes the answer, which is 0 when the cancel
    // worked.
    PushString(L, "cancelasyncoperation");
    GetTableValue(L, LV_GLOBALSINDEX);
    PushPointer(L, gCancelTarget);
    int status = ProtectedCall(L, 1, 0, 0);
    PushNumber(L, status);
    return 1;
}

// A callback that cancels its own operation from inside the step: the step must stop at
// once and the operation be released after it, not under it (ASan: use after free).
TEST_F(DosDirTest, ACallbackCancelsItsOwnOperation)
{
    ASSERT_EQ(OpenAsyncLibrary(L), 0);
    // 100000 bytes in blocks of 1000 make 100 blocks, so the first progress report, where the
    // cancel happens, comes long before the copy could be complete.
    WriteAll(P("big.bin"), std::string(100000, 'x'));
    struct Row {
        const char *command;
        std::vector<lvTestArg> args;
    };
    // Covers a single file, a whole tree and a delete, since each reaches its callback from a
    // different place in its work.
    std::vector<Row> rows = {
        {"CopyFile", {P("big.bin"), P("out"), FieldsArg({{"async", 1}, {"buffersize", 1000},
                                                          {"callback", NativeArg(CancelOwnOperation)}})}},
        {"CopyFile", {P("sub"), P("tree"), FieldsArg({{"async", 1}, {"callback", NativeArg(CancelOwnOperation)}})}},
        {"DeleteFile", {P("sub"), FieldsArg({{"async", 1}, {"callback", NativeArg(CancelOwnOperation)}})}},
    };
    for (const Row &row : rows) {
        gCancelCalls = 0;
        std::string h = Call(row.command, row.args);
        ASSERT_EQ(h.rfind("pointer:", 0), 0u) << row.command << " " << h;
        // The handle exists only after the command has returned, so the callback's target is set
        // here, before the first step.
        gCancelTarget = reinterpret_cast<void *>(uintptr_t(std::stod(h.substr(8))));
        lvTestArg handle = PointerArg(std::stod(h.substr(8)));
        std::string r;
        // Stops stepping as soon as the callback has run once, so r holds the answer of exactly
        // the step in which the cancel took place.
        for (int steps = 0; steps < 100 && gCancelCalls == 0; steps++) r = Call("ContinueAsyncOperation", {handle});
        EXPECT_EQ(gCancelCalls, 1) << row.command;
        EXPECT_EQ(r, "1") << row.command << ": the cancelled operation reports its end";
        // The operation has been released by now, so its handle is unknown to stepping and to
        // cancelling alike.
        EXPECT_EQ(Call("ContinueAsyncOperation", {handle}), "error 1041") << row.command;
        EXPECT_EQ(Call("CancelAsyncOperation", {handle}), "error 1041") << row.command;
    }
    EXPECT_EQ(*GetAsyncOperationList(), nullptr);
    EXPECT_FALSE(fs::exists(P("out/big.bin")));  // the partial copy went with the cancel
    // The delete was cancelled at its first callback, so the file deepest in the tree is still
    // there.
    EXPECT_TRUE(fs::exists(P("sub/deeper/d.txt")));
}

// A callback may not step its own operation again (the step would run inside itself).
static int gNestedResult = 0;
// Tries to step the operation from inside its own step. It uses the C functions, so the refusal
// comes back as a code in gNestedResult and not as a script error. The step is tried only if the
// handle was found, since op is not set otherwise.
static int ContinueOwnOperation(lvState *L)
{
    gCancelCalls++;
    lvAsyncOperation *op = nullptr;
    int done = 0;
    gNestedResult = FindAsyncOperation({0, gCancelTarget}, &op);
    if (!gNestedResult) gNestedResult = ContinueAsyncOperation(L, op, &done);
    PushNumber(L, 1);  // then abort
    return 1;
}

TEST_F(DosDirTest, ACallbackCannotStepItsOwnOperation)
{
    ASSERT_EQ(OpenAsyncLibrary(L), 0);
    gCancelCalls = 0;
    std::string h = Call("CopyFile", {P("a.txt"), P("out"), FieldsArg({{"async", 1}, {"callback", NativeArg(ContinueOwnOperation)}})});
    ASSERT_EQ(h.rfind("pointer:", 0), 0u) << h;
    gCancelTarget = reinterpret_cast<void *>(uintptr_t(std::stod(h.substr(8))));
    // One step is enough: it runs the callback, takes its answer 1 as an abort and reports the
    // end.
    EXPECT_EQ(Call("ContinueAsyncOperation", {PointerArg(std::stod(h.substr(8)))}), "1");
    EXPECT_EQ(gCancelCalls, 1);
    // The nested call was refused with ERR_WRONGUSAGE. Together with the single callback call
    // counted above, this shows that the step did not enter itself.
    EXPECT_EQ(gNestedResult, ERR_WRONGUSAGE);
    EXPECT_EQ(*GetAsyncOperationList(), nullptr);
}


TEST_F(DosDirTest, MoveDeleteRenameAndPatterns)
{
    EXPECT_EQ(Call("MoveFile", {P("a.txt"), P("zdir/moved.txt")}), "");
    EXPECT_EQ(ReadAll(P("zdir/moved.txt")), "a");
    EXPECT_FALSE(fs::exists(P("a.txt")));
    // MoveFile does not replace an existing destination; it refuses and leaves both files.
    EXPECT_EQ(Call("MoveFile", {P("b.txt"), P("zdir/moved.txt")}), "error 1055");
    // The new name is a bare name, and the file stays in the directory it was in.
    EXPECT_EQ(Call("Rename", {P("zdir/moved.txt"), "renamed.txt"}), "");
    EXPECT_TRUE(fs::exists(P("zdir/renamed.txt")));
    // A pattern list with matchdir on: only matching files, in matching directories.
    WriteAll(P("sub/keep.dat"), "k");
    // With matchdir 0 the pattern is not applied to directories, so the walk goes into sub/deeper
    // although that name does not match *.txt. keep.dat does not match and is kept, and with it
    // sub.
    EXPECT_EQ(Call("DeleteFile", {P("sub"), FieldsArg({{"pattern", "*.txt"}, {"matchdir", 0}})}), "");
    EXPECT_FALSE(fs::exists(P("sub/c.txt")));
    EXPECT_FALSE(fs::exists(P("sub/deeper/d.txt")));
    EXPECT_TRUE(fs::exists(P("sub/keep.dat")));
    // A trailing slash empties the directory and keeps it.
    EXPECT_EQ(Call("DeleteFile", {P("sub/")}), "");
    EXPECT_TRUE(fs::is_directory(P("sub")));
    EXPECT_TRUE(fs::is_empty(P("sub")));
    EXPECT_EQ(Call("DeleteFile", {P("sub")}), "");
    EXPECT_FALSE(fs::exists(P("sub")));
    // Deleting something that is not there counts as done unless "mustexist" asks for an error.
    EXPECT_EQ(Call("DeleteFile", {P("missing")}), "");
    EXPECT_EQ(Call("DeleteFile", {P("missing"), FieldsArg({{"mustexist", 1}})}), "error 1286");
    EXPECT_EQ(Call("DeleteFile", {P("b.txt"), FieldsArg({{"async", 0}}), 1}), "error 1193");
    // Deleting reports each object to the callback.
    gLog = {};
    // The callback may also be given directly as the second argument, without a table of options.
    // A fresh gLog answers 0, which lets the delete go on.
    EXPECT_EQ(Call("DeleteFile", {P("b.txt"), NativeArg(RecordingCallback)}), "");
    EXPECT_EQ(gLog.actions, std::vector<int>{0});
    EXPECT_FALSE(fs::exists(P("b.txt")));
    // '#' stands for one digit, ';' separates the patterns of a list, and [!a] is any character
    // but a. Upper and lower case differ. The last row shows that a list starting with an empty
    // pattern does not match x.doc, although its second pattern would.
    const std::vector<lvCommandCase> patterns = {
        {"MatchPattern", {"file12.txt", "file##.txt;*.doc"}, "1"},
        {"MatchPattern", {"a", "[!a]"}, "0"},
        {"MatchPattern", {"b", "[a-c]"}, "1"},
        {"MatchPattern", {"ABC", "abc"}, "0"},
        {"MatchPattern", {"x.doc", ";*.doc"}, "0"},
    };
    RunCases(patterns);
}

// ============================================================================
// Paths and checksums
// ============================================================================

TEST_F(DosLibTest, PathStrings)
{
    WriteAll(P("f.txt"), "12345");
    // Slash, backslash and the colon of a volume all end the directory part, and the separator
    // stays with PathPart. FullPath adds a slash only where one is missing, and refuses a result
    // that grows too long, here 1000 + 30 characters. GetEnv's second result tells an unset
    // variable (0) from one that is set (1).
    const std::vector<lvCommandCase> cases = {
        {"PathPart", {"dir/sub/file.txt"}, "'dir/sub/'"},
        {"PathPart", {"D:file"}, "'D:'"},
        {"PathPart", {"file"}, "''"},
        {"PathPart", {"/top"}, "'/'"},
        {"PathPart", {"//"}, "'//'"},
        {"PathPart", {"dir\\file"}, "'dir\\'"},
        {"FilePart", {"dir/sub/file.txt"}, "'file.txt'"},
        {"FilePart", {"dir\\file.txt"}, "'file.txt'"},
        {"FilePart", {"D:x"}, "'x'"},
        {"FullPath", {"dir", "file"}, "'dir/file'"},
        {"FullPath", {"dir/", "file"}, "'dir/file'"},
        {"FullPath", {"a", "b", "c"}, "'a/b/c'"},
        {"FullPath", {"a"}, "error 1014"},
        {"FullPath", {std::string(1000, 'a'), std::string(30, 'b')}, "error 1000"},
        {"MakeHostPath", {"a\\b/c"}, "'a/b/c'"},
        {"IsAbsolutePath", {"/x"}, "1"},
        {"IsAbsolutePath", {"~/x"}, "1"},
        {"IsAbsolutePath", {"C:x"}, "1"},
        {"IsAbsolutePath", {"x/y"}, "0"},
        {"IsAbsolutePath", {""}, "error 1055"},
        {"Exists", {""}, "0"},
        {"Exists", {P("f.txt")}, "1"},
        {"Exists", {P("nope")}, "0"},
        {"FileSize", {P("f.txt")}, "5"},
        {"FileSize", {dir}, "-1"},
        {"FileSize", {""}, "-1"},
        {"IsDirectory", {dir}, "1"},
        {"IsDirectory", {P("f.txt")}, "0"},
        {"IsDirectory", {P("nope")}, "error 1571"},
        {"CanonizePath", {""}, "error 1055"},
        {"GetEnv", {"LUMIVARRA_SURELY_UNSET"}, "'' 0"},
    };
    RunCases(cases);
    // The temporary directory may lie behind a symbolic link, so expectations are built from its
    // resolved path. Levels that do not exist are kept as they are given, with backslashes turned
    // into slashes.
    std::string real = fs::canonical(dir).string();
    EXPECT_EQ(Call("CanonizePath", {dir + "\\missing\\levels"}), "'" + real + "/missing/levels'");
    EXPECT_EQ(Call("CanonizePath", {P("f.txt")}), "'" + real + "/f.txt'");
    EXPECT_EQ(Call("SetEnv", {"LUMIVARRA_DOS_TEST", "v1"}), "");
    EXPECT_EQ(Call("GetEnv", {"LUMIVARRA_DOS_TEST"}), "'v1' 1");
    // The environment belongs to the whole process, so the variable is removed again, which also
    // gives the unset case to check.
    EXPECT_EQ(Call("UnsetEnv", {"LUMIVARRA_DOS_TEST"}), "");
    EXPECT_EQ(Call("GetEnv", {"LUMIVARRA_DOS_TEST"}), "'' 0");
    EXPECT_EQ(Call("CreateFile", {dir, "new.txt"}), "'" + real + "/new.txt'");
    EXPECT_EQ(Call("CreateFile", {dir, "new.txt"}), "error 1052");
    EXPECT_EQ(Call("SetFileAttributes", {P("f.txt"), FieldsArg({{"flags", 32768}})}), "");
    // Flag 32768 makes the file read-only by taking the owner's write bit. Root is not held by
    // permission bits, so there the open succeeds, and both outcomes have to be allowed for.
    EXPECT_EQ(Call("OpenFile", {1, P("f.txt"), 1004}), geteuid() == 0 ? "" : "error 1052");
    // Not checked, because the handle is open only when the test runs as root. Setting flags 65536
    // next makes the file writable again.
    Call("CloseFile", {1});
    EXPECT_EQ(Call("SetFileAttributes", {P("f.txt"), FieldsArg({{"flags", 65536}})}), "");
    EXPECT_EQ(Call("OpenFile", {1, P("f.txt"), 1004}), "");
}

// Gets a reference digest from a command line tool, which prints the digest, a space and the file
// name; the text before the first space is the answer. If the tool is missing the result is empty,
// and the caller's length check stops the test.
static std::string ToolDigest(const char *tool, const std::string &path)
{
    std::string cmd = std::string(tool) + " '" + path + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char buf[256] = "";
    if (!fgets(buf, sizeof buf, p)) buf[0] = 0;
    pclose(p);
    std::string s = buf;
    return s.substr(0, s.find(' '));
}

TEST_F(DosLibTest, ChecksumsOfFiles)
{
    std::string data(200000, '\0');
    std::mt19937 rng(11);
    for (char &c : data) c = char(rng());
    WriteAll(P("d.bin"), data);
    WriteAll(P("empty"), "");
    // zlib computes the reference value in one call over the data in memory, while the command
    // reads the same bytes from the file.
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size()));
    EXPECT_EQ(Call("CRC32", {P("d.bin")}), std::to_string(crc));
    EXPECT_EQ(Call("CRC32", {P("empty")}), "0");
    std::string md5 = ToolDigest("md5sum", P("d.bin"));
    std::string sha1 = ToolDigest("sha1sum", P("d.bin"));
    // Checking the lengths first makes a missing tool fail here, and not as a digest that seems to
    // be wrong.
    ASSERT_EQ(md5.size(), 32u);
    ASSERT_EQ(sha1.size(), 40u);
    EXPECT_EQ(Call("MD5", {P("d.bin")}), "'" + md5 + "'");
    EXPECT_EQ(Call("SHA1", {P("d.bin")}), "'" + sha1 + "'");
    EXPECT_EQ(Call("MD5", {P("empty")}), "'d41d8cd98f00b204e9800998ecf8427e'");
    EXPECT_EQ(Call("SHA1", {""}), "error 1055");
    EXPECT_EQ(Call("MD5", {P("missing")}), "error 1045");
}

// ============================================================================
// Directory trees linked into an applet
// ============================================================================

// The entry encoding: kind, 16-bit name length, name, offset and size for files.
static void AddTreeEntry(std::string *out, int kind, const std::string &name, uint32_t offset = 0, uint32_t size = 0)
{
    out->push_back(char(kind));
    // The length goes out high byte first, and so do the offset and size below.
    out->push_back(char(name.size() >> 8));
    out->push_back(char(name.size()));
    *out += name;
    // Kind 1 is a file and carries offset and size. A directory, kind 2, ends after its name; its
    // children follow directly, and a single zero byte closes the list. The caller adds those zero
    // bytes.
    if (kind == 1) {
        for (int shift : {24, 16, 8, 0}) out->push_back(char(offset >> shift));
        for (int shift : {24, 16, 8, 0}) out->push_back(char(size >> shift));
    }
}

class DosTreeTest : public DosLibTest {
protected:
    // Offering the tree does not give it away by itself; the handle that takes it becomes the
    // owner. A test that does not hand it over has to free it, as TruncatedTreesAreRefused does.
    lvLinkedDirEntry *tree = nullptr;  // handed to the first handle, which owns it
    std::string bytes;                 // the encoded tree
    void SetUp() override
    {
        DosLibTest::SetUp();
        // Docs/{Readme.txt, Deep/{x.bin}}, top.txt
        AddTreeEntry(&bytes, 2, "Docs");
        AddTreeEntry(&bytes, 1, "Readme.txt", 2, 5);
        AddTreeEntry(&bytes, 2, "Deep");
        AddTreeEntry(&bytes, 1, "x.bin", 0, 2);
        // These two zeros close Deep and then Docs, so that top.txt belongs to the root again. One
        // more zero after it closes the root.
        bytes.push_back(0);
        bytes.push_back(0);
        AddTreeEntry(&bytes, 1, "top.txt", 7, 3);
        bytes.push_back(0);
        // The 1 given below is where the data begins in the file, so '#' is skipped and offsets
        // count from 'A'. Offset 0 with size 2 is "AB", 2 with 5 is "hello" and 7 with 3 is "xyz".
        WriteAll(P("applet.bin"), "#ABhelloxyz");
        SetLinkedAppletFile(P("applet.bin").c_str(), 1);
        size_t used = 0;
        ASSERT_EQ(LoadLinkedDirTree(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &used, &tree), 0);
        // The loader must report the whole buffer as used, down to the zero that closes the root.
        EXPECT_EQ(used, bytes.size());
    }
    void TearDown() override
    {
        // The applet file name is cleared before the base TearDown removes the file it names.
        SetLinkedAppletFile(nullptr, 0);
        DosLibTest::TearDown();
    }
    // Calls command(handle or number, extra) and answers a field of its table result.
    std::string EntryField(const char *command, lvObjectId id, const char *field)
    {
        int base = GetStackTop(L);
        PushString(L, command);
        GetTableValue(L, LV_GLOBALSINDEX);
        // An id with a handle is passed as a pointer, otherwise as a number, so one helper serves
        // both kinds of directory handle.
        if (id.handle) PushPointer(L, id.handle);
        else PushNumber(L, id.number);
        // A failed call and a result that is not a table both give "none", so reading past the
        // last entry does not try to index nil. Each exit puts the stack back to base.
        if (ProtectedCall(L, 1, 1, 0) != 0 || GetValueType(L, -1) != LV_TTABLE) {
            SetStackTop(L, base);
            return "none";
        }
        PushString(L, field);
        GetTableValue(L, -2);
        std::string out = RenderResults(GetStackTop(L));
        SetStackTop(L, base);
        return out;
    }
};

TEST_F(DosTreeTest, TruncatedTreesAreRefused)
{
    // Cuts the tree at each possible length. The very last byte is the zero that closes the root,
    // so even the longest cut is incomplete and must fail.
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        // Starts with a value that is not null, so the null check below shows that the loader
        // itself cleared it.
        lvLinkedDirEntry *t = reinterpret_cast<lvLinkedDirEntry *>(1);
        EXPECT_EQ(LoadLinkedDirTree(reinterpret_cast<const uint8_t *>(bytes.data()), cut, nullptr, &t), ERR_MEM) << cut;
        EXPECT_EQ(t, nullptr);
    }
    // This tree was not offered to a handle, so the test is still its owner and frees it.
    FreeLinkedDirTree(tree);
    tree = nullptr;
}

// "__direntries" names a tree the preload offered; any other value (a forged address, a
// tree already taken) is refused and nothing is adopted or freed (ASan sees a free of a
// foreign address).
TEST_F(DosTreeTest, ForgedTreePointersAreRefused)
{
    static char notATree[64];
    // The values are an address inside the program that is no tree, the number 1, and a place 8
    // bytes into the real tree, which shows that pointing near a tree is not enough. The real tree
    // has not been offered yet at this point.
    for (double forged : {double(uintptr_t(notATree)), 1.0, double(uintptr_t(tree)) + 8})
        EXPECT_EQ(Call("OpenDirectory", {1, "x", FieldsArg({{"__direntries", PointerArg(forged)}})}), "error 1055");
    // From here on the tree can be taken, once, by the handle that names its address.
    OfferLinkedDirTree(tree);
    EXPECT_EQ(Call("OpenDirectory", {1, "applet", FieldsArg({{"__direntries", PointerArg(double(uintptr_t(tree)))}})}), "");
    // Taken once: the same address again is no tree of the list any more.
    EXPECT_EQ(Call("OpenDirectory", {2, "applet", FieldsArg({{"__direntries", PointerArg(double(uintptr_t(tree)))}})}),
              "error 1055");
    EXPECT_EQ(EntryField("nextdirectoryentry", {1, nullptr}, "name"), "'Docs'");
    EXPECT_EQ(Call("CloseDirectory", {1}), "");
}

TEST_F(DosTreeTest, LinkedNamesOfANilHandleFindItAgain)
{
    OfferLinkedDirTree(tree);
    std::string h = Call("OpenDirectory", {NilArg(), "applet", FieldsArg({{"__direntries", PointerArg(double(uintptr_t(tree)))}})});
    ASSERT_EQ(h.rfind("pointer:", 0), 0u) << h;
    void *handle = reinterpret_cast<void *>(uintptr_t(std::stod(h.substr(8))));
    lvObjectId id = {0, handle};
    // Each EntryField call reads one entry further: Docs first, then top.txt with size 3, then
    // nothing. After the rewind the next call is at Docs again.
    EXPECT_EQ(EntryField("nextdirectoryentry", id, "name"), "'Docs'");
    EXPECT_EQ(EntryField("nextdirectoryentry", id, "size"), "3");  // top.txt
    EXPECT_EQ(EntryField("nextdirectoryentry", id, "name"), "none");
    EXPECT_EQ(Call("RewindDirectory", {PointerArg(double(uintptr_t(handle)))}), "");
    EXPECT_EQ(EntryField("nextdirectoryentry", id, "flags"), "15");
    // Below the root there are three files (Readme.txt, x.bin, top.txt) and two directories (Docs,
    // Deep). Without the recursive argument only top.txt and Docs count.
    EXPECT_EQ(Call("CountDirectoryEntries", {PointerArg(double(uintptr_t(handle))), 3, 1}), "3 2");
    EXPECT_EQ(Call("CountDirectoryEntries", {PointerArg(double(uintptr_t(handle))), 3}), "1 1");

    // A sub-directory's linked name resolves to this handle, not to a handle numbered 0.
    std::string docs = Call("GetDirectoryEntry", {PointerArg(double(uintptr_t(handle))), "docs"});
    // "docs" finds "Docs", so names in a linked tree are compared without regard to case. The '@'
    // marks a name that leads back to a handle by its address and not by a number.
    ASSERT_EQ(docs.rfind("':::@", 0), 0u) << docs;
    docs = docs.substr(1, docs.size() - 2);
    ASSERT_EQ(Call("OpenDirectory", {0, P("")}), "");  // a handle numbered 0 that must not be found
    ASSERT_EQ(Call("OpenDirectory", {1, docs}), "");
    EXPECT_EQ(EntryField("nextdirectoryentry", {1, nullptr}, "name"), "'Readme.txt'");
    EXPECT_EQ(EntryField("nextdirectoryentry", {1, nullptr}, "name"), "'Deep'");
    // A file's name is a virtual name of its bytes inside the applet file.
    std::string readme = Call("GetDirectoryEntry", {1, "Readme.txt"});
    readme = readme.substr(1, readme.size() - 2);
    // Readme.txt has offset 2 and size 5, which is "hello" in applet.bin behind the skipped '#'.
    EXPECT_EQ(Call("FileToString", {readme}), "'hello' 5");
    // The lookup goes through a sub-directory, with a backslash as separator and another case than
    // the stored "Deep".
    std::string x = Call("GetDirectoryEntry", {1, "deep\\x.bin"});
    x = x.substr(1, x.size() - 2);
    EXPECT_EQ(Call("FileToString", {x}), "'AB' 2");
    // Numbered handles make numbered names.
    EXPECT_EQ(Call("GetDirectoryEntry", {1, "Deep"}), "':::1,Deep'");
    ASSERT_EQ(Call("OpenDirectory", {2, ":::1,Deep"}), "");
    EXPECT_EQ(EntryField("nextdirectoryentry", {2, nullptr}, "name"), "'x.bin'");
    // An unknown name below a known handle and a handle number that is not open give different
    // errors.
    EXPECT_EQ(Call("GetDirectoryEntry", {1, "nothing"}), "error 1045");
    EXPECT_EQ(Call("OpenDirectory", {3, ":::1,nothing"}), "error 1045");
    EXPECT_EQ(Call("OpenDirectory", {3, ":::9,Deep"}), "error 1318");
    // Closing the owner leaves the handles listing its parts empty, not dangling.
    EXPECT_EQ(Call("CloseDirectory", {PointerArg(double(uintptr_t(handle)))}), "");
    // Handle 2 was opened through handle 1, which in turn lists part of the Nil handle's tree.
    // Closing that owner has to reach both, so 2 lists nothing after a rewind and 1 counts zero
    // entries.
    EXPECT_EQ(Call("RewindDirectory", {2}), "");
    EXPECT_EQ(Call("NextDirectoryEntry", {2}), "");
    EXPECT_EQ(Call("CountDirectoryEntries", {1, 2}), "0");
}

// ============================================================================
// Attributes, dates, volumes and the line iterator
// ============================================================================

// Calls a command with string arguments and answers one field of its table.
static std::string TableField(lvState *L, const char *command, const std::string &arg, const char *field)
{
    int base = GetStackTop(L);
    PushString(L, command);
    GetTableValue(L, LV_GLOBALSINDEX);
    PushString(L, arg.c_str());
    // A failed call puts an error on the stack and no table, so the helper restores the stack and
    // answers "error" without trying to read a field.
    if (ProtectedCall(L, 1, 1, 0) != 0) {
        SetStackTop(L, base);
        return "error";
    }
    PushString(L, field);
    GetTableValue(L, -2);
    std::string out = ValueToString(L, -1) ? ValueToString(L, -1) : "nil";
    SetStackTop(L, base);
    return out;
}

TEST_F(DosLibTest, DatesFlagsAndVolumes)
{
    WriteAll(P("f.txt"), "x");
    EXPECT_EQ(Call("SetFileAttributes", {P("f.txt"), FieldsArg({{"time", "01-Feb-2020 10:20:30"},
                                                                {"lastaccesstime", "03-mar-2021 00:00:59"}})}), "");
    // The date comes back as it was set. The access time was given with "mar" in small letters and
    // returns as "Mar", so month names are read in any case here and written in one form.
    EXPECT_EQ(TableField(L, "getfileattributes", P("f.txt"), "time"), "01-Feb-2020 10:20:30");
    EXPECT_EQ(TableField(L, "getfileattributes", P("f.txt"), "lastaccesstime"), "03-Mar-2021 00:00:59");
    EXPECT_EQ(TableField(L, "getfileattributes", P("f.txt"), "name"), "f.txt");
    EXPECT_EQ(TableField(L, "getfileattributes", P("f.txt"), "virtual"), "0");
    EXPECT_EQ(TableField(L, "getfileattributes", P("f.txt"), "size"), "1");
    EXPECT_EQ(Call("SetFileAttributes", {P("f.txt"), FieldsArg({{"time", "31-Foo-2020 10:20:30"}})}), "error 1285");
    // Hidden is a leading dot; read-only the missing owner write bit; archive and system
    // read as 0 and setting them is accepted.
    WriteAll(P(".hidden"), "");
    // The mask keeps the four flags under test and leaves out those that depend on the umask. Only
    // 128, hidden, may be set.
    EXPECT_EQ(std::stoi(TableField(L, "getfileattributes", P(".hidden"), "flags")) & (32 | 128 | 256 | 32768), 128);
    EXPECT_EQ(Call("SetFileAttributes", {P(".hidden"), FieldsArg({{"flags", 32 | 256 | 32768}})}), "");
    // Three flags were set and only 32768 reads back. 128 is left out of this mask, because the
    // leading dot still makes the file hidden.
    EXPECT_EQ(std::stoi(TableField(L, "getfileattributes", P(".hidden"), "flags")) & (32 | 256 | 32768), 32768);
    EXPECT_EQ(Call("SetFileAttributes", {P("missing"), FieldsArg({})}), "error 1286");
    EXPECT_EQ(Call("GetFileAttributes", {P("missing")}), "error 1045");
    // A virtual name reports itself as the path.
    std::string v = Call("DefineVirtualFileFromString", {"abc", "v.txt"});
    v = v.substr(1, v.size() - 2);
    EXPECT_EQ(TableField(L, "getfileattributes", v, "virtual"), "1");
    EXPECT_EQ(TableField(L, "getfileattributes", v, "path"), v);
    EXPECT_EQ(TableField(L, "getfileattributes", v, "name"), "v.txt");

    EXPECT_EQ(Call("GetVolumeInfo", {""}), "error 1014");
    EXPECT_EQ(Call("GetVolumeInfo", {"", 1}), "error 1055");
    std::string freeBytes = Call("GetVolumeInfo", {dir, 1});
    // Only a positive number is asked for, since the free space differs from machine to machine.
    EXPECT_GT(std::stod(freeBytes), 0.0) << freeBytes;
    EXPECT_EQ(Call("GetVolumeInfo", {P("missing/x"), 1}), "error 1043");
    EXPECT_EQ(Call("HaveVolume", {dir}), "1");
    EXPECT_EQ(Call("GetStartDirectory", {1}), "error 1193");
    std::string program = Call("GetProgramDirectory", {});
    EXPECT_NE(program.find("/bin"), std::string::npos) << program;
    EXPECT_EQ(Call("AllowBackslash", {1}), "");
}

TEST_F(DosLibTest, FileLinesComeInPiecesOf1024Bytes)
{
    // Without a line end, the last 3000 characters come in pieces: 1024 + 1024 + 952. With "one"
    // and "two" before them that makes 5 results.
    WriteAll(P("lines.txt"), "one\r\ntwo\n" + std::string(3000, 'x'));
    int base = GetStackTop(L);
    PushString(L, "filelines");
    GetTableValue(L, LV_GLOBALSINDEX);
    PushString(L, P("lines.txt").c_str());
    ASSERT_EQ(ProtectedCall(L, 1, 1, 0), 0);
    // Remembers where the iterator function is. A call removes the function it runs, so a copy is
    // pushed for each call and the original stays in place.
    int iterator = GetStackTop(L);
    std::vector<std::string> lines;
    // Eight rounds are more than the five results expected, so the loop ends by the nil, and an
    // iterator that did not stop would show up as too many lines.
    for (int i = 0; i < 8; i++) {
        PushCopy(L, iterator);
        ASSERT_EQ(ProtectedCall(L, 0, 1, 0), 0);
        if (GetValueType(L, -1) == LV_TNIL) {
            SetStackTop(L, -2);
            break;
        }
        lines.emplace_back(ValueToString(L, -1), ValueStringLength(L, -1));
        SetStackTop(L, -2);
    }
    // Further calls after the end answer nothing too.
    PushCopy(L, iterator);
    ASSERT_EQ(ProtectedCall(L, 0, 1, 0), 0);
    EXPECT_EQ(GetValueType(L, -1), LV_TNIL);
    // Removes the iterator from the stack, so the collection at the end of the test can reclaim
    // it.
    SetStackTop(L, base);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "one");
    EXPECT_EQ(lines[1], "two");
    EXPECT_EQ(lines[2].size(), 1024u);
    EXPECT_EQ(lines[3].size(), 1024u);
    EXPECT_EQ(lines[4].size(), 952u);
    RunFullCollection(L);  // the iterator's file is closed by its collector too
}

// ReadBytes and WriteBytes move bytes as they are on every handle; names given in
// ISO-8859-1 mode reach the system as UTF-8.
TEST_F(DosLibTest, RawBytesAndLatin1Names)
{
    WriteAll(P("bom.txt"), "\xEF\xBB\xBFh\xC3\xA9");
    ASSERT_EQ(Call("OpenFile", {1, P("bom.txt"), 1005, FieldsArg({{"encoding", 1}})}), "");
    // Four bytes are the mark and 'h'. The handle is UTF-8, where ReadLine and ReadString skip the
    // mark, but ReadBytes gives it out like other bytes.
    EXPECT_EQ(Call("ReadBytes", {1, 4}), "'\xEF\xBB\xBFh'");
    EXPECT_EQ(Call("ReadBytes", {1}), "'é'") << "the rest, raw";
    EXPECT_EQ(Call("CloseFile", {1}), "");
    ASSERT_EQ(Call("OpenFile", {1, P("raw.bin"), 1006, FieldsArg({{"encoding", 0}})}), "");
    // The length 3 counts bytes and not characters: é takes two and 'x' is the third. The handle's
    // encoding 0 does not turn C3 A9 into E9.
    EXPECT_EQ(Call("WriteBytes", {1, "\xC3\xA9xyz", 3}), "");
    EXPECT_EQ(Call("CloseFile", {1}), "");
    EXPECT_EQ(ReadAll(P("raw.bin")), "\xC3\xA9x");
    SetUtf8Mode(false);
    // The name is given with the single byte E9. Reading the file back below under its UTF-8 name
    // shows that the path was converted before it reached the system.
    EXPECT_EQ(Call("StringToFile", {"data", P("caf\xE9.txt")}), "");
    SetUtf8Mode(true);
    EXPECT_EQ(ReadAll(P("café.txt")), "data");
}

// A length far past the end of the file is a short read (1009), whatever it is: the
// bytes are not asked for before they are read. A length the file does hold is read
// whole, across the blocks the read grows in.
TEST_F(DosLibTest, LengthsPastTheEndAreShortReads)
{
    WriteAll(P("small.bin"), "eighteen bytes ...");
    std::string big(300000, 'a');
    // i * 7 alone would repeat every 26 bytes. Adding i / 251 shifts the pattern as it goes on, so
    // a block that was read twice or put in the wrong place is likely to show.
    for (size_t i = 0; i < big.size(); i++) big[i] = char('a' + (i * 7 + i / 251) % 26);
    WriteAll(P("big.bin"), big);
    struct Row {
        const char *command;
        const char *file;
        double length;
        std::string result;
    };
    // 19 is one more than the 18 bytes the file has. 4294967296 would become 0 in 32 bits and look
    // like a valid short read, and 9007199254740992 is 2 to the power 53, far more than could be
    // set aside in memory.
    const Row rows[] = {
        {"ReadBytes", "small.bin", 19, "error 1009"},
        {"ReadBytes", "small.bin", 4294967296.0, "error 1009"},
        {"ReadBytes", "small.bin", 1e12, "error 1009"},
        {"ReadBytes", "small.bin", 9007199254740992.0, "error 1009"},
        {"ReadString", "small.bin", 9007199254740992.0, "error 1009"},
        {"ReadBytes", "big.bin", 300001, "error 1009"},
        {"ReadBytes", "big.bin", 300000, "'" + big + "'"},
        {"ReadString", "big.bin", 300000, "'" + big + "'"},
        {"ReadBytes", "small.bin", 18, "'eighteen bytes ...'"},
    };
    for (const Row &r : rows) {
        ASSERT_EQ(Call("OpenFile", {1, P(r.file), 1005}), "");
        std::vector<lvTestArg> args = {1, r.length};
        if (std::string(r.command) == "ReadString") args.push_back(0);  // bytes, not characters
        std::string got = Call(r.command, args);
        // Compared inside EXPECT_TRUE with only the first 40 characters printed, since a failing
        // row could otherwise write 300000 characters twice.
        EXPECT_TRUE(got == r.result) << r.command << " " << r.file << " " << r.length << ": "
                                     << got.substr(0, 40);
        EXPECT_EQ(Call("CloseFile", {1}), "");
    }
}

TEST_F(DosDirTest, ObjectAttributes)
{
    // GetAttribute is not one of the dos commands, so the object library is opened in addition to
    // the one from the fixture.
    ASSERT_EQ(OpenObjectLibrary(L), 0);
    ASSERT_EQ(Call("OpenFile", {3, P("a.txt"), 1004, FieldsArg({{"encoding", 1}})}), "");
    ASSERT_EQ(Call("OpenFile", {4, P("b.txt")}), "");
    // 44 addresses files and 45, further down, directories. Attribute 42 gives the open mode and
    // 122 the encoding, with -1 for the handle opened without one. Attribute 60 answers 2 while
    // two files are open, and 1 for the single directory. A number that is not open gives the same
    // error as closing it would.
    const std::vector<lvCommandCase> cases = {
        {"GetAttribute", {44, 3, 42}, "1004"},
        {"GetAttribute", {44, 3, 122}, "1"},
        {"GetAttribute", {44, 4, 122}, "-1"},
        {"GetAttribute", {44, 3, 19}, "''"},
        {"GetAttribute", {44, 3, 87}, "'inbuilt'"},
        {"GetAttribute", {44, 3, 60}, "2"},
        {"GetAttribute", {44, 3, 1}, "error 1080"},
        {"GetAttribute", {44, 9, 42}, "error 1179"},
    };
    RunCases(cases);
    ASSERT_EQ(Call("OpenDirectory", {5, dir}), "");
    EXPECT_EQ(Call("GetAttribute", {45, 5, 87}), "'inbuilt'");
    EXPECT_EQ(Call("GetAttribute", {45, 5, 19}), "''");
    EXPECT_EQ(Call("GetAttribute", {45, 5, 60}), "1");
    EXPECT_EQ(Call("GetAttribute", {45, 7, 87}), "error 1318");
}

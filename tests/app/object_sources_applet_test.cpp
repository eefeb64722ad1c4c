// object_sources_applet_test.cpp - objects that read the memory of another object (their
// source): a memory block made from an in-memory file keeps the file and follows its
// bytes when a write grows them, the file refuses to be undefined while the block maps it,
// and the block of a read-only file (the script's own string) refuses every write; a freed
// clip region leaves the records of other displays and of async transitions. Applets run
// by the runtime executable; the checked build shows any read of freed memory.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/images/images_applet.h"

namespace {

const char *const kObjInUse = "1694", *const kReadOnly = "1141";

struct Expect {
    const char *key;
    std::string line;  // error code and results as printed
};

// Runs the applet and compares the printed lines named by expected.
void RunAndExpect(const lvAppletScript &s, const std::vector<Expect> &expected)
{
    lvScratchDir dir;
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const Expect &e : expected) {
        auto it = lines.find(e.key);
        ASSERT_NE(it, lines.end()) << e.key << "\n" << all;
        EXPECT_EQ(it->second, e.line) << e.key;
    }
}

// A writable file's block: the file stays while the block maps it, and the block reads
// the file's bytes wherever a growing write moved them, also when the write is the
// block's own WriteMem into the file, or a ReadMem from the file into the block.
TEST(ObjectSources, BlockOfAWritableFileKeepsAndFollowsIt)
{
    lvAppletScript s;
    s.Keep("n", "define", "definevirtualfilefromstring", {Str("hello world"), Str("w.txt"), 1});
    s.Keep("big", "repeat", "repeatstr", {Str("x"), 70000});
    s.Case("alloc", "allocmemfromvirtualfile", {1, "@n"}, 0);
    s.Case("undefine", "undefinevirtualstringfile", {"@n"}, 0);
    s.Case("peek", "peek", {1, 0, "#STRING", 5});
    s.Case("poke", "poke", {1, 0, 65, "#BYTE"}, 0);
    s.Case("poked", "getmemstring", {1});
    // One byte first, then the block's 11 bytes behind it: the write grows the buffer
    // that the block's bytes are read from. Opened to update: opened to write, the file
    // would start empty.
    s.Case("open", "openfile", {2, "@n", "#MODE_READWRITE"}, 0);
    s.Case("writechr", "writechr", {2, 90}, 0);
    s.Case("writemem", "writemem", {2, 1, 11}, 0);
    s.Case("written", "peek", {1, 0, "#STRING", 12});
    s.Case("writebig", "writestring", {2, "@big"}, 0);
    s.Case("close", "closefile", {2}, 0);
    s.Case("grown", "peek", {1, 0, "#STRING", 12});
    s.Case("size", "getattribute", {"#MEMORY", 1, "#ATTRSIZE"});
    s.Case("last", "peek", {1, 70011, "#BYTE"});
    s.Case("past", "peek", {1, 70012, "#BYTE"});
    s.Case("fill", "fillmem", {1, 89, 2, 70010}, 0);
    s.Case("filled", "getmemstring", {1, 70008, 4});
    s.Case("table", "memtotable", {1, "#BYTE", Fields({{"items", 2}})}, 1, {0, 1});
    // A read from the file into its own block: the bytes 0 to 9 land at 1 to 10.
    s.Case("openread", "openfile", {3, "@n", "#MODE_READ"}, 0);
    s.Case("readmem", "readmem", {3, 1, 10, 1}, 0);
    s.Case("read", "peek", {1, 0, "#STRING", 12});
    s.Case("closeread", "closefile", {3}, 0);
    s.Case("free", "freemem", {1}, 0);
    s.Case("undefined", "undefinevirtualstringfile", {"@n"}, 0);
    // A block made for Nil holds the file as well, until FreeMem of its handle.
    s.Keep("m", "define2", "definevirtualfilefromstring", {Str("abc"), Str("m.txt"), 1});
    s.Keep("h", "alloc2", "allocmemfromvirtualfile", {"nil", "@m"});
    s.Case("undefine2", "undefinevirtualstringfile", {"@m"}, 0);
    s.Case("free2", "freemem", {"@h"}, 0);
    s.Case("undefined2", "undefinevirtualstringfile", {"@m"}, 0);
    RunAndExpect(s,
                {{"alloc", "0"},
                 {"undefine", kObjInUse},
                 {"peek", "0 hello"},
                 {"poke", "0"},
                 {"poked", "0 Aello world"},
                 {"writechr", "0"},
                 {"writemem", "0"},
                 {"written", "0 ZZello world"},
                 {"writebig", "0"},
                 {"grown", "0 ZZello world"},
                 {"size", "0 70012"},
                 {"last", "0 120"},
                 {"past", "1146 Nil"},
                 {"fill", "0"},
                 {"filled", "0 xxYY"},
                 {"table", "0 90 90"},
                 {"readmem", "0"},
                 {"read", "0 ZZZello word"},
                 {"free", "0"},
                 {"undefined", "0"},
                 {"undefine2", kObjInUse},
                 {"free2", "0"},
                 {"undefined2", "0"}});
}

// A read-only file keeps the script's own string: its block reads it and refuses every
// write and a pointer to write through, and the string constant stays as the applet wrote
// it.
TEST(ObjectSources, BlockOfAReadOnlyFileRefusesWrites)
{
    lvAppletScript s;
    s.Keep("r", "define", "definevirtualfilefromstring", {Str("key1"), Str("v.txt")});
    s.Case("alloc", "allocmemfromvirtualfile", {5, "@r"}, 0);
    s.Case("other", "allocmem", {6, 8}, 0);
    s.Case("fillother", "fillmem", {6, 75, 8}, 0);
    s.Case("openread", "openfile", {3, "@r", "#MODE_READ"}, 0);
    s.Case("poke", "poke", {5, 0, 75, "#BYTE"}, 0);
    s.Case("pokestring", "poke", {5, 0, Str("K"), "#STRING"}, 0);
    s.Case("pokefloat", "poke", {5, 0, 1.5, "#FLOAT"}, 0);
    s.Case("fill", "fillmem", {5, 75, 1}, 0);
    s.Case("copy", "copymem", {6, 5, 1}, 0);
    s.Case("table", "tabletomem", {List({75}), 5, "#BYTE"}, 0);
    s.Case("readmem", "readmem", {3, 5, 1}, 0);
    // A pointer is for writing (AllocMemFromPointer, plug-ins): none to the script's string.
    s.Case("pointer", "getmempointer", {5});
    s.Case("peek", "peek", {5, 0, "#STRING", 4});
    s.Case("copyout", "copymem", {5, 6, 4}, 0);
    s.Case("copied", "getmemstring", {6, 0, 4});
    s.Case("literal", "leftstr", {Str("key1"), 4});
    s.Case("keyed", "rawget", {Fields({{"key1", 7}}), Str("key1")});
    s.Case("closeread", "closefile", {3}, 0);
    RunAndExpect(s,
                {{"alloc", "0"},
                 {"poke", kReadOnly},
                 {"pokestring", kReadOnly},
                 {"pokefloat", kReadOnly},
                 {"fill", kReadOnly},
                 {"copy", kReadOnly},
                 {"table", kReadOnly},
                 {"readmem", kReadOnly},
                 {"pointer", std::string(kReadOnly) + " Nil"},
                 {"peek", "0 key1"},
                 {"copyout", "0"},
                 {"copied", "0 key1"},
                 {"literal", "0 key1"},
                 {"keyed", "0 7"}});
}

// A clip region in force on a display that is not the current one, and one an async
// transition draws through: freed, it leaves both, and what they draw later is unclipped
// (the checked build shows the read of the freed region they kept before).
TEST(ObjectSources, AFreedClipRegionLeavesEveryRecordDrawnThroughIt)
{
    lvAppletScript s;
    s.Case("fillstyle", "setfillstyle", {"#FILLCOLOR"}, 0);
    s.Case("region", "createclipregion", {1, "#BOX", 10, 10, 20, 20}, 0);
    s.Case("set", "setclipregion", {1}, 0);
    s.Case("display", "createdisplay", {2, Fields({{"width", 64}, {"height", 64}})}, 0);
    s.Case("open", "opendisplay", {2}, 0);
    s.Case("select2", "selectdisplay", {2}, 0);
    s.Case("free", "freeclipregion", {1}, 0);
    s.Case("other", "createclipregion", {2, "#BOX", 0, 0, 2, 2}, 0);
    s.Case("select1", "selectdisplay", {1}, 0);
    s.Case("box", "box", {0, 0, 64, 64, 0xFF00FF}, 0);
    s.Case("boxed", "readpixel", {40, 40});
    // An async transition of a brush, drawn through region 3 until it goes.
    s.Case("brush", "createbrush", {1, 20, 20, 0xFF0000}, 0);
    s.Case("region3", "createclipregion", {3, "#BOX", 0, 0, 200, 200}, 0);
    s.Case("set3", "setclipregion", {3}, 0);
    s.Keep("h", "fx", "displaybrushfx", {1, 100, 100, Fields({{"type", "#CROSSFADE"}, {"async", 1}})});
    s.Case("frame", "asyncdrawframe", {"@h"}, 0);
    s.Case("free3", "freeclipregion", {3}, 0);
    s.Case("region4", "createclipregion", {4, "#BOX", 0, 0, 2, 2}, 0);
    s.Case("finish", "finishasyncdraw", {"@h"}, 0);
    s.Case("drawn", "readpixel", {110, 110});
    RunAndExpect(s,
                {{"set", "0"},
                 {"select2", "0"},
                 {"free", "0"},
                 {"select1", "0"},
                 {"boxed", "0 16711935"},
                 {"fx", "0"},
                 {"frame", "0"},
                 {"free3", "0"},
                 {"finish", "0"},
                 {"drawn", "0 16711680"}});
}

}  // namespace

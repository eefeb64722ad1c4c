// lvlink against the runtime's reader: every kind of container the tool makes is read
// back field by field, every truncation of one is an error, and linked executables find
// their applet. The two sides share no code, so a mistake on either shows here.
#include "runtime/container.h"
#include "base/lverrors.h"
#include "tests/fake_shared_object.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string LvLink = std::string(LV_BIN_DIR) + "/lvlink";
const std::string MarkerProbe = std::string(LV_BIN_DIR) + "/marker_probe";
// A chunk header as the machine writes it (signature, byte order, format, sizes, check
// number), then bytes that lvlink copies without reading.
const std::string Chunk = std::string("\033LVB\x01\x04\x04\x04\x06\x08\x09\x09\x08", 13) +
                          std::string("\x00\x00\x00\x00\x00\x00\xf8\x40", 8) + " chunk bytes";

void WriteFile(const std::string &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary) << data;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a command line; returns its exit status and (through out) what it printed.
int RunCommand(const std::string &command, std::string *out = nullptr)
{
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
    int status = pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A scratch directory with the inputs of a full applet.
struct LinkFixture : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/lvlinktestXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        WriteFile(dir + "/main.lvc", Chunk);
        WriteFile(dir + "/main.labels", "# labels\nstart 0\n\nloop 12\nend_here 40\n");
        WriteFile(dir + "/lines.map", "0 9 1 main.src\n10 20 30 inc.src inc\n");
        WriteFile(dir + "/data.txt", "linked file data");
        WriteFile(dir + "/block.bin", std::string("\0\1\2\3", 4));
        WriteFile(dir + "/tune.mod", "MODULE");
        WriteFile(dir + "/icon32.png", "PNG32");
        WriteFile(dir + "/icon16.png", "PNG16");
        WriteFile(dir + "/plugin.so", FakePlugin(3000));
        WriteFile(dir + "/ext.bin", "extension library");
    }
    void TearDown() override { RunCommand("rm -rf " + dir); }

    // Makes an applet with every record lvlink writes; extra adds options.
    std::string MakeApplet(const std::string &name, const std::string &extra)
    {
        std::string out = dir + "/" + name;
        std::string cmd = LvLink + " applet " + dir + "/main.lvc -o " + out + " -l " + dir +
            "/main.labels --line-map " + dir + "/lines.map --title 'Demo applet' --version '1.2'"
            " --author Me --identifier com.example.demo --flags 0x100 --require Orvalux"
            " --constant SPEED=2.5 --string-constant GREETING=hello"
            " --file data.txt=" + dir + "/data.txt --block-file block.bin=" + dir + "/block.bin"
            " --object 3:4:tune.mod:" + dir + "/tune.mod --object 9:2:font.ttf"
            " --display-size 640x480 --display-title Window --borderless --scale auto:320:240"
            " --screen-mode 2 --screen-size 1024x768 --screen-depth 24 --desktop --hide-title-bar"
            " --icon 32x32:default=" + dir + "/icon32.png --icon 16x16:selected=" + dir + "/icon16.png " + extra;
        std::string log;
        EXPECT_EQ(RunCommand(cmd, &log), 0) << log;
        return out;
    }
};

// Checks every field lvlink was asked to write; path is the file the applet lies in.
void ExpectFullApplet(const std::string &path, uint64_t offset, const char *tempFile)
{
    lvAppletContainer c;
    ASSERT_EQ(OpenAppletContainer(path.c_str(), offset, tempFile, &c), 0);
    lvAppletRecord r;
    InitAppletRecord(&r);
    ASSERT_EQ(ParseAppletRecords(&c, &r, nullptr, 0), 0);
    ASSERT_EQ(r.bytecodeSize, Chunk.size());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r.bytecode), r.bytecodeSize), Chunk);
    EXPECT_STREQ(r.title, "Demo applet");
    EXPECT_STREQ(r.version, "1.2");
    EXPECT_STREQ(r.author, "Me");
    EXPECT_STREQ(r.identifier, "com.example.demo");
    EXPECT_EQ(r.flagsBlock.flags & LV_APPLETFLAG_QUIET, uint32_t(LV_APPLETFLAG_QUIET));
    EXPECT_EQ(r.encoding, 1);
    std::string labels;
    for (lvAppletLabel *l = r.labels; l; l = l->next) labels += std::string(l->name) + "=" + std::to_string(l->value) + " ";
    EXPECT_EQ(labels, "start=0 loop=12 end_here=40 ");
    ASSERT_TRUE(r.lineMap && r.lineMap->next);
    EXPECT_STREQ(r.lineMap->next->sourceFile, "inc.src");
    EXPECT_STREQ(r.lineMap->next->chunkName, "inc");
    EXPECT_EQ(r.lineMap->next->sourceLine, 30u);
    ASSERT_TRUE(r.userConstants && r.userConstants->next);
    EXPECT_STREQ(r.userConstants->name, "SPEED");
    EXPECT_EQ(r.userConstants->number, 2.5);
    EXPECT_STREQ(r.userConstants->next->string, "hello");
    EXPECT_EQ(r.displayPatch.width, 640);
    EXPECT_STREQ(r.displayPatch.title, "Window");
    EXPECT_EQ(r.displayPatch.setFlags, 0x1u | 0x40u);
    const lvDisplaySettingsBlock &ds = r.displaySettings;
    EXPECT_EQ(ds.mode, 2);
    EXPECT_EQ(ds.screenWidth, 1024);
    EXPECT_EQ(ds.screenHeight, 768);
    EXPECT_EQ(ds.screenDepth, 24);
    EXPECT_EQ(ds.desktop, 1);
    EXPECT_EQ(ds.hideTitleBar, 1);

    // Linked objects are where the records say, counted from the container's start;
    // linked files in the source's bytes.
    std::vector<uint8_t> bytes(c.source.size);
    ASSERT_EQ(c.source.read(c.source.context, 0, bytes.data(), bytes.size()), bytes.size());
    auto at = [&](uint64_t off, uint32_t size) {
        return std::string(reinterpret_cast<char *>(&bytes[c.base + off]), size);
    };
    lvLinkedFile *f = r.linkedFiles;
    ASSERT_TRUE(f && f->next);
    EXPECT_STREQ(f->name, "data.txt");
    EXPECT_EQ(at(f->offset - c.base, f->size), "linked file data");
    EXPECT_STREQ(f->next->name, "block.bin");
    EXPECT_EQ(at(f->next->offset - c.base, f->next->size), std::string("\0\1\2\3", 4));
    lvLinkedObject *o = r.linkedObjects;
    ASSERT_TRUE(o && o->next);
    EXPECT_EQ(o->type, 3);
    EXPECT_EQ(o->identifier, 4u);
    EXPECT_STREQ(o->name, "tune.mod");
    EXPECT_TRUE(o->embedded);
    EXPECT_EQ(at(o->dataOffset, o->dataSize), "MODULE");
    char name[1024];
    EXPECT_TRUE(MakeLinkedObjectName(&c, o, name, sizeof(name)));
    EXPECT_STREQ(o->next->name, "font.ttf");
    EXPECT_FALSE(o->next->embedded);

    // Icon slots name their data in the file that holds the icon block.
    const lvAppIconSlot *slots = GetAppIconTable(&r);
    ASSERT_TRUE(slots[2].fileName && slots[10].fileName);
    EXPECT_TRUE(slots[2].isDefault);
    unsigned long iconOffset = 0, iconSize = 0;
    ASSERT_EQ(std::sscanf(slots[2].fileName, ":::chunk%lu:%lu", &iconOffset, &iconSize), 2);
    std::string holder = c.packed ? c.outerPath : c.path;
    EXPECT_EQ(ReadFile(holder).substr(iconOffset, iconSize), "PNG32");
    EXPECT_NE(std::strstr(slots[2].fileName, ("*32x32?" + holder).c_str()), nullptr);
    FreeAppletRecord(&r, 1);
    CloseAppletContainer(&c);
}

} // namespace

TEST_F(LinkFixture, RawPackedAndUnpackToFileContainersReadBack)
{
    std::string raw = MakeApplet("raw.lva", "");
    std::string packed = MakeApplet("packed.lva", "--pack");
    std::string toFile = MakeApplet("tofile.lva", "--unpack-to-file");
    EXPECT_EQ(ReadFile(raw).substr(0, 4), std::string("LVA", 4));
    EXPECT_EQ(ReadFile(packed).substr(0, 4), std::string("LVZ", 4));
    ExpectFullApplet(raw, 0, nullptr);
    ExpectFullApplet(packed, 0, nullptr);

    // The header asks for a file; the start-up code passes a temporary name.
    lvByteSource s;
    ASSERT_EQ(OpenFileSource(&s, toFile.c_str()), 0);
    lvAppletHeaderInfo h;
    ProbeAppletHeader(&s, 0, 0, &h);
    CloseByteSource(&s);
    EXPECT_EQ(h.unpackToFile, 1);
    EXPECT_EQ(h.quiet, 1);
    EXPECT_STREQ(h.requiredPlugins, "Orvalux.lvp");
    std::string temp = dir + "/unpacked.tmp";
    ExpectFullApplet(toFile, 0, temp.c_str());
    EXPECT_EQ(ReadFile(temp).substr(0, 4), std::string("LVA", 4));
}

TEST_F(LinkFixture, EveryTruncationIsAnError)
{
    for (const char *variant : {"", "--pack"}) {
        std::string whole = ReadFile(MakeApplet("cut.lva", variant));
        // Where the icon block starts: a cut there leaves a complete applet without icons.
        // "I", 2 bytes, two entries of 9 + 5 bytes, the ending width.
        size_t iconStart = whole.size() - (3 + 2 * 14 + 2);
        ASSERT_EQ(whole[iconStart], 'I');
        for (size_t cut = 0; cut < whole.size(); cut++) {
            lvByteSource source;
            InitMemorySource(&source, whole.data(), cut);
            lvAppletContainer c;
            lvAppletRecord r;
            InitAppletRecord(&r);
            int err = OpenAppletContainerFromSource(&source, "cut.lva", 0, nullptr, &c);
            if (!err) err = ParseAppletRecords(&c, &r, nullptr, 0);
            if (cut == iconStart) EXPECT_EQ(err, 0) << variant << " cut at " << cut;
            else EXPECT_NE(err, 0) << variant << " cut at " << cut;
            FreeAppletRecord(&r, 1);
            CloseAppletContainer(&c);
        }
    }
}

TEST_F(LinkFixture, LinkedExecutableFindsPluginsAndApplet)
{
    std::string applet = MakeApplet("app.lva", "--pack");
    std::string linked = dir + "/linked";
    std::string log;
    ASSERT_EQ(RunCommand(LvLink + " link " + MarkerProbe + " " + applet + " -o " + linked + " --plugin " +
                  dir + "/plugin.so --library " + dir + "/ext.bin --pack-plugins"
                  " --version-line '$VER: Demo 1.2'", &log), 0) << log;
    std::string out;
    ASSERT_EQ(RunCommand(linked, &out), 0) << out;
    std::string image = ReadFile(linked), runtime = ReadFile(MarkerProbe);
    EXPECT_NE(out.find("linked=1 blocks=1 offset=" + std::to_string(runtime.size()) + "\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("version=$VER: Demo 1.2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("library ext "), std::string::npos) << out;
    EXPECT_NE(out.find("plugin plugin "), std::string::npos) << out;
    EXPECT_NE(out.find("header found=1 quiet=1"), std::string::npos) << out;
    EXPECT_NE(out.find("title=Demo applet bytecode=33 packed=1"), std::string::npos) << out;
    EXPECT_NE(out.find("label loop 12"), std::string::npos) << out;
    EXPECT_NE(out.find("icon :::chunk"), std::string::npos) << out;
    // The appended plug-in payload is a "PLPK" stream that unpacks to the plug-in file.
    size_t at = image.find("LVP!", runtime.size());
    ASSERT_NE(at, std::string::npos);
    size_t payload = at + 8 + std::strlen("plugin") + 1 + 4;
    ASSERT_EQ(image.substr(payload, 4), std::string("PLPK"));
    std::vector<uint8_t> unpacked(3000);
    uLongf size = 3000;
    ASSERT_EQ(uncompress(unpacked.data(), &size,
                         reinterpret_cast<const Bytef *>(image.data() + payload + 8),
                         uLong(image.size() - payload - 8)), Z_OK);
    EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), FakePlugin(3000));

    // An unlinked copy says so; raw plug-ins and a raw applet link as well.
    ASSERT_EQ(RunCommand(MarkerProbe, &out), 0);
    EXPECT_NE(out.find("linked=0 blocks=0"), std::string::npos) << out;
    std::string raw = MakeApplet("raw.lva", "");
    ASSERT_EQ(RunCommand(LvLink + " link " + MarkerProbe + " " + raw + " -o " + linked + " --plugin " +
                  dir + "/plugin.so", &log), 0) << log;
    ASSERT_EQ(RunCommand(linked, &out), 0) << out;
    EXPECT_NE(out.find("plugin plugin 3000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("packed=0"), std::string::npos) << out;

    // A runtime stripped before the link (a one-file tool a tenth of the size) keeps its
    // marker: the link finds it and the program finds its applet.
    std::string stripped = dir + "/stripped";
    ASSERT_EQ(RunCommand("strip -o " + stripped + " " + MarkerProbe, &log), 0) << log;
    ASSERT_EQ(RunCommand(LvLink + " link " + stripped + " " + raw + " -o " + linked, &log), 0) << log;
    ASSERT_EQ(RunCommand(linked, &out), 0) << out;
    EXPECT_NE(out.find("linked=1 blocks=1 offset=" + std::to_string(ReadFile(stripped).size()) + "\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("title=Demo applet"), std::string::npos) << out;
}

// A module of the runtime (or any file that is no plug-in) appended as a plug-in would be
// written out at start and never used, while the program still looks for the module
// beside itself: the link is refused, saying what the file is and where it belongs.
TEST_F(LinkFixture, LinkRefusesWhatIsNoPlugin)
{
    std::string applet = MakeApplet("app.lva", "");
    struct Case {
        const char *file;
        std::string bytes;
        const char *option;
        const char *says;  // what the message must hold
    } cases[] = {
        {"lv_ffvideo.so", FakeSharedObject({"LvFfvideoModule"}), "--plugin", "FFmpeg video module"},
        {"lv_gtkdialogs.so", FakeSharedObject({"LvGtkDialogModule"}), "--plugin-raw", "GTK dialog module"},
        {"lv_cvshapes.so", FakeSharedObject({"LvCvShapesModule"}), "--plugin-packed", "shape module"},
        {"lv_ffvideo.so", FakeSharedObject({"LvFfvideoModule"}), "--library", "FFmpeg video module"},
        {"libz.so", FakeSharedObject({"deflate", "inflate"}), "--plugin", "exports no InitPlugin"},
        {"notes.txt", "plain text", "--plugin", "no shared object"},
        {"program", [] {
             std::string b = FakePlugin();
             b[offsetof(Elf64_Ehdr, e_type)] = ET_EXEC;
             return b;
         }(), "--plugin", "not a shared object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.file);
        WriteFile(dir + "/" + c.file, c.bytes);
        std::string log;
        EXPECT_EQ(RunCommand(LvLink + " link " + MarkerProbe + " " + applet + " -o " + dir + "/linked " + c.option +
                                 " " + dir + "/" + c.file, &log), 1);
        EXPECT_NE(log.find(c.file), std::string::npos) << log;
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
        if (std::strstr(c.says, "module")) {
            EXPECT_NE(log.find("beside the program"), std::string::npos) << log;
        }
        EXPECT_NE(access((dir + "/linked").c_str(), F_OK), 0) << "no program is written";
    }
    // Either export form of a plug-in links, and so does a shared object stripped of its
    // section headers, whose exports cannot be read here (the loader tells at start-up).
    WriteFile(dir + "/prefixed.lvp", FakeSharedObject({"lvp_InitPlugin", "lvp_ClosePlugin"}));
    std::string stripped = FakeSharedObject({"deflate"});
    std::memset(&stripped[offsetof(Elf64_Ehdr, e_shoff)], 0, sizeof(Elf64_Off));
    std::memset(&stripped[offsetof(Elf64_Ehdr, e_shnum)], 0, sizeof(Elf64_Half));
    WriteFile(dir + "/stripped.lvp", stripped);
    std::string log;
    EXPECT_EQ(RunCommand(LvLink + " link " + MarkerProbe + " " + applet + " -o " + dir + "/linked --plugin " + dir +
                             "/prefixed.lvp --plugin " + dir + "/stripped.lvp --library " + dir + "/libz.so", &log),
              0) << log;
}

TEST_F(LinkFixture, LinkRefusesMissingOrRepeatedMarkers)
{
    std::string applet = MakeApplet("app.lva", "");
    std::string log;
    // No marker at all.
    EXPECT_EQ(RunCommand(LvLink + " link " + dir + "/data.txt " + applet + " -o " + dir + "/x", &log), 1);
    EXPECT_NE(log.find("no unlinked link marker"), std::string::npos) << log;
    // An executable that is already linked has no unlinked marker left.
    ASSERT_EQ(RunCommand(LvLink + " link " + MarkerProbe + " " + applet + " -o " + dir + "/once"), 0);
    EXPECT_EQ(RunCommand(LvLink + " link " + dir + "/once " + applet + " -o " + dir + "/twice", &log), 1);
    // Two markers: which one the runtime reads is unknown, so nothing is patched.
    std::string runtime = ReadFile(MarkerProbe);
    WriteFile(dir + "/double", runtime + runtime);
    EXPECT_EQ(RunCommand(LvLink + " link " + dir + "/double " + applet + " -o " + dir + "/x", &log), 1);
    EXPECT_NE(log.find("2 link markers"), std::string::npos) << log;
    // Not an applet.
    EXPECT_EQ(RunCommand(LvLink + " link " + MarkerProbe + " " + dir + "/data.txt -o " + dir + "/x", &log), 1);
}

// Any file given as the main chunk would make an applet that fails only when it runs: the
// chunk's header is checked and a file that is no chunk is refused with a clear message.
TEST_F(LinkFixture, AppletRefusesFilesThatAreNoChunk)
{
    struct Case {
        const char *what;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"text", "just some text, no chunk at all\n", "is no compiled chunk"},
        {"empty", "", "is no compiled chunk"},
        {"header cut short", Chunk.substr(0, 10), "cut short"},
        {"other number sizes", Chunk.substr(0, 9) + "\x04" + Chunk.substr(10), "another format"},
    };
    for (const Case &c : cases) {
        WriteFile(dir + "/bad.lvc", c.bytes);
        std::string log;
        EXPECT_EQ(RunCommand(LvLink + " applet " + dir + "/bad.lvc -o " + dir + "/bad.lva", &log), 1) << c.what;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.what << ": " << log;
        EXPECT_NE(log.find("bad.lvc"), std::string::npos) << c.what;
    }
}

TEST_F(LinkFixture, BadCommandLinesFail)
{
    const std::string cases[] = {
        "applet main.lvc",                              // no output
        "applet main.lvc -o out.lva --bogus",           // unknown option
        "applet main.lvc -o out.lva --object 2:1:b.anim",   // a type whose fields lvlink cannot write
        "applet main.lvc -o out.lva --format 11",       // no minor
        "applet main.lvc -o out.lva --title " + std::string(300, 'x'),
        "applet main.lvc -o out.lva --display 1:640x480:0:hiden",        // a misspelt style name
        "applet main.lvc -o out.lva --display 1:640x480:0:hidden+",      // an empty one
        "applet missing.lvc -o out.lva",                // unreadable chunk
        "frobnicate",
    };
    for (const std::string &c : cases) {
        std::string log;
        EXPECT_NE(RunCommand("cd " + dir + " && " + LvLink + " " + c, &log), 0) << c;
        EXPECT_NE(log.find("lvlink"), std::string::npos) << c;
    }
}

TEST(LinkBuild, CMakeFunctionsMakeAndLinkApplets)
{
    std::string fixture = LV_LINK_FIXTURE;
    lvAppletContainer c;
    ASSERT_EQ(OpenAppletContainer((fixture + "/demo.lva").c_str(), 0, nullptr, &c), 0);
    EXPECT_EQ(c.packed, 1);
    lvAppletRecord r;
    InitAppletRecord(&r);
    ASSERT_EQ(ParseAppletRecords(&c, &r, nullptr, 0), 0);
    EXPECT_STREQ(r.title, "Built by CMake");
    ASSERT_TRUE(r.labels && r.labels->next);
    EXPECT_STREQ(r.labels->name, "start");
    EXPECT_EQ(r.labels->value, 0);
    EXPECT_STREQ(r.labels->next->name, "finish");
    EXPECT_EQ(r.labels->next->value, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r.bytecode), r.bytecodeSize),
              ReadFile(fixture + "/demo.lvc"));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r.bytecode), 4), "\033LVB");
    FreeAppletRecord(&r, 1);
    CloseAppletContainer(&c);
    std::string out;
    ASSERT_EQ(RunCommand(fixture + "/demo_linked", &out), 0) << out;
    EXPECT_NE(out.find("version=$VER: demo 1.0"), std::string::npos) << out;
    EXPECT_NE(out.find("title=Built by CMake"), std::string::npos) << out;
}

TEST_F(LinkFixture, OlderFormatsStoreObjectsWithFewerFields)
{
    // Loader names arrive with format 6 and user tags with format 10; the reader must
    // follow the writer's layout for each, or the bytecode record after them is lost.
    for (const char *format : {"5.0", "6.0", "9.5", "10.0", "11.0"}) {
        std::string out = dir + "/old.lva", log;
        ASSERT_EQ(RunCommand(LvLink + " applet " + dir + "/main.lvc -o " + out + " --format " + format +
                             " --object 3:1:tune.mod:" + dir + "/tune.mod --object 12:2:plug --pack", &log), 0) << log;
        lvAppletContainer c;
        ASSERT_EQ(OpenAppletContainer(out.c_str(), 0, nullptr, &c), 0);
        lvAppletRecord r;
        InitAppletRecord(&r);
        EXPECT_EQ(ParseAppletRecords(&c, &r, nullptr, 0), 0) << format;
        EXPECT_EQ(r.bytecodeSize, Chunk.size()) << format;
        ASSERT_TRUE(r.linkedObjects && r.linkedObjects->next) << format;
        EXPECT_STREQ(r.linkedObjects->next->name, "plug");
        FreeAppletRecord(&r, 1);
        CloseAppletContainer(&c);
    }
}

// Display style names and --hidden write the very bytes their numbers do.
TEST_F(LinkFixture, DisplayStyleNamesAreTheirBits)
{
    const struct {
        std::string named, numbered;
    } cases[] = {
        {"--display 2:320x200:0:hidden", "--display 2:320x200:0:0x800"},
        {"--display 2:320x200:0:borderless+fixed+active", "--display 2:320x200:0:0x405"},
        {"--display 2:320x200:0:sizeable,nativeunits,0x1000", "--display 2:320x200:0:0x80001002"},
        {"--hidden", "--display 1:640x480:0:0x800"},
        {"--display 1:320x200:7:active:Tool --hidden", "--display 1:320x200:7:0xC00:Tool"},
        {"--display 2:320x200:0:active --hidden", "--display 2:320x200:0:active --display 1:640x480:0:hidden"},
    };
    for (const auto &c : cases) {
        std::string log;
        ASSERT_EQ(RunCommand("cd " + dir + " && " + LvLink + " applet main.lvc -o named.lva " + c.named, &log), 0)
            << c.named << "\n" << log;
        ASSERT_EQ(RunCommand("cd " + dir + " && " + LvLink + " applet main.lvc -o numbered.lva " + c.numbered, &log), 0)
            << c.numbered << "\n" << log;
        EXPECT_EQ(ReadFile(dir + "/named.lva"), ReadFile(dir + "/numbered.lva")) << c.named;
    }
}

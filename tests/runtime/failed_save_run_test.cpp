// Every writer that replaces a file, run by the built runtime over an existing file: under
// a file-size limit and on a full disk the write fails, the command answers 1005, and the
// file it was to replace is left byte for byte as it was, with nothing beside it; where
// there is room the file is replaced whole and keeps its permissions, and a file named
// through a link is replaced behind the link.
//
// The cases are made from one table of writers: each picture format of SaveBrush, each
// anim format of SaveAnim and of an anim stream, each sound format of SaveSample, SaveMusic
// and a music stream, StringToFile, CopyFile, CompressFile, WriteTable into a file opened
// for update, and SavePrefs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/images/images_applet.h"
#include "tests/media/media_fixtures.h"
#include "tests/runtime/integ_run_util.h"

namespace {

const char kIdentifier[] = "org.example.keptfiles";
const char kPrefsFolder[] = "config/KelmartDunvaley/Lumivarra/Preferences";
// Each new file is larger than this (a noise picture, a second of noise, 200 KB of text),
// and the limit set is at most this ("ulimit -f 64": 512-byte blocks in dash, KiB in bash).
const int kLimitBytes = 64 * 1024;

// One command after another; the case's answer is the first that is not 0.
struct lvStep {
    std::string command;
    std::vector<lvAppletArg> args;
};

// A writer over the file `file` (relative to the run's "files" folder).
struct lvWriterCase {
    std::string key;
    std::string file;
    std::vector<lvStep> steps;
    bool keepsMode = true;  // a copy takes its source's permissions instead
    bool inPlace = false;   // written into an open file: the file is the same one
};

std::vector<lvWriterCase> WriterCases()
{
    std::vector<lvWriterCase> cases;
    const std::string files = "files/";
    const struct {
        const char *name, *format;
    } pictures[] = {{"bmp", "#IMGFMT_BMP"}, {"png", "#IMGFMT_PNG"}, {"jpeg", "#IMGFMT_JPEG"},
                    {"gif", "#IMGFMT_GIF"}, {"ilbm", "#IMGFMT_ILBM"}};
    for (const auto &p : pictures) {
        const std::string file = std::string("brush.") + p.name;
        cases.push_back({std::string("savebrush-") + p.name, file,
                         {{"savebrush", {1, Str(files + file), Fields({{"format", p.format}})}}}});
    }
    const struct {
        const char *name, *format;
    } anims[] = {{"gif", "#ANMFMT_GIF"}, {"avi", "#ANMFMT_MJPEG"}, {"iff", "#ANMFMT_IFF"}};
    for (const auto &a : anims) {
        const std::string file = std::string("anim.") + a.name, stream = std::string("stream.") + a.name;
        cases.push_back({std::string("saveanim-") + a.name, file, {{"saveanim", {1, Str(files + file), a.format}}}});
        cases.push_back({std::string("animstream-") + a.name, stream,
                         {{"beginanimstream", {1, Str(files + stream), 300, 300, a.format}},
                          {"writeanimframe", {1, 1}},
                          {"writeanimframe", {1, 1}},
                          {"finishanimstream", {1}}}});
    }
    const struct {
        const char *name, *format;
    } sounds[] = {{"wave", "#SNDFMT_WAVE"}, {"svx", "#SNDFMT_SVX"}};
    for (const auto &f : sounds) {
        const std::string sample = std::string("sample.") + f.name, music = std::string("music.") + f.name,
                          stream = std::string("musicstream.") + f.name;
        cases.push_back({std::string("savesample-") + f.name, sample, {{"savesample", {1, Str(files + sample), f.format}}}});
        cases.push_back({std::string("savemusic-") + f.name, music, {{"savemusic", {1, Str(files + music), f.format}}}});
        cases.push_back({std::string("musicstream-") + f.name, stream,
                         {{"beginmusicstream", {1, Str(files + stream), 44100, "#STEREO16", f.format}},
                          {"writemusicstream", {1, 1}},
                          {"finishmusicstream", {1}}}});
    }
    cases.push_back({"stringtofile", "text.txt", {{"stringtofile", {"@big", Str(files + "text.txt")}}}});
    lvWriterCase copy = {"copyfile", "copy.txt", {{"copyfile", {Str("big.txt"), Str(files + "copy.txt"), Fields({{"filedst", 1}})}}}};
    copy.keepsMode = false;
    cases.push_back(copy);
    cases.push_back({"compressfile", "packed.lvpk", {{"compressfile", {Str("big.txt"), Str(files + "packed.lvpk")}}}});
    lvWriterCase table = {"writetable",
                          "table.bin",
                          {{"openfile", {2, Str(files + "table.bin"), "#MODE_READWRITE"}},
                           {"seek", {2, 0, "#SEEK_END"}},
                           {"writetable", {2, "@table"}},
                           {"closefile", {2}}}};
    table.inPlace = true;
    cases.push_back(table);
    cases.push_back({"saveprefs", std::string(kPrefsFolder) + "/" + kIdentifier, {{"saveprefs", {"@table"}}}});
    return cases;
}

// The applet: the objects the writers take, then each case's steps, each printing
// "key-N code".
lvAppletScript WritersApplet(const std::vector<lvWriterCase> &cases)
{
    lvAppletScript s;
    s.Case("loadbrush", "loadbrush", {1, Str("noise.bmp")});
    s.Case("createanim", "createanim", {1, 1, 150, 150, 4, 2});
    s.Case("loadsample", "loadsample", {1, Str("noise.wav")});
    s.Case("openmusic", "openmusic", {1, Str("noise.wav")});
    s.Keep("big", "readbig", "filetostring", {Str("big.txt")});
    s.Line("newtable r1 0 0\nloadk r2 \"data\"\ngetglobal r3 \"big\"\nsettable r1 r2 r3\nsetglobal r1 \"table\"");
    for (const lvWriterCase &c : cases)
        for (size_t i = 0; i < c.steps.size(); i++)
            s.Case(c.key + "-" + std::to_string(i), c.steps[i].command, c.steps[i].args, 0);
    return s;
}

// The first answer of a case that is not 0 ("0" when all are; "missing" when a step
// printed nothing).
std::string Answer(const std::map<std::string, std::string> &lines, const lvWriterCase &c)
{
    for (size_t i = 0; i < c.steps.size(); i++) {
        auto it = lines.find(c.key + "-" + std::to_string(i));
        if (it == lines.end()) return "missing step " + std::to_string(i);
        if (Code(it->second) != "0") return Code(it->second);
    }
    return "0";
}

std::string OldContents(const lvWriterCase &c) { return "the good old " + c.key + " file\n"; }

// A 24-bit BMP of noise: no format compresses it below its pixels' size.
std::string NoiseBmp(int width, int height, std::mt19937 &random)
{
    const uint32_t row = (uint32_t)width * 3, size = 54 + row * (uint32_t)height;
    std::string bmp(size, '\0');
    const uint32_t fields[][2] = {{2, size}, {10, 54}, {14, 40}, {18, (uint32_t)width}, {22, (uint32_t)height}};
    for (const auto &f : fields)
        for (int i = 0; i < 4; i++) bmp[f[0] + i] = (char)(f[1] >> (8 * i));
    bmp[0] = 'B', bmp[1] = 'M', bmp[26] = 1, bmp[28] = 24;
    for (size_t i = 54; i < bmp.size(); i++) bmp[i] = (char)random();
    return bmp;
}

// The file holds exactly these bytes (told by sizes, not by printing them).
::testing::AssertionResult Holds(const std::string &path, const std::string &bytes)
{
    const std::string now = ReadFile(path);
    if (now == bytes) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " holds " << now.size() << " bytes"
                                         << (now.size() == bytes.size() ? " of others" : "") << ", not its "
                                         << bytes.size();
}

void WriteText(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class FailedSaveRunTest : public ::testing::Test {
protected:
    lvScratchDir dir;
    std::vector<lvWriterCase> cases = WriterCases();

    void SetUp() override
    {
        std::mt19937 random(7);
        WriteText(dir.File("noise.bmp"), NoiseBmp(300, 300, random));
        Bytes noise(44100 * 4);
        for (uint8_t &b : noise) b = (uint8_t)random();
        WavFixture wav;
        wav.channels = 2, wav.bits = 16, wav.rate = 44100;
        WriteFileBytes(dir.File("noise.wav"), MakeWav(wav, noise));
        std::string big(200 * 1024, 'a');
        for (char &c : big) c = (char)('a' + random() % 26);
        WriteText(dir.File("big.txt"), big);
    }

    // The old files, each readable and writable by its owner and readable by the group.
    void MakeOldFiles(const std::string &folder)
    {
        ASSERT_EQ(std::system(("mkdir -p " + Quote(folder + "/" + kPrefsFolder)).c_str()), 0);
        for (const lvWriterCase &c : cases) {
            WriteText(folder + "/" + c.file, OldContents(c));
            ASSERT_EQ(chmod((folder + "/" + c.file).c_str(), 0640), 0);
        }
    }

    // Runs the applet with the files in dir/files; runPrefix comes before the runtime's
    // start (a limit, a namespace), env sets the configuration folder.
    std::map<std::string, std::string> Run(const std::string &runPrefix, std::string *all)
    {
        int exitCode = -1;
        auto lines = RunAppletScript(dir, WritersApplet(cases), "--identifier " + std::string(kIdentifier), &exitCode,
                                     all, "", runPrefix + "XDG_CONFIG_HOME=" + Quote(dir.File("files/config")) + " ");
        EXPECT_EQ(exitCode, 0) << *all;
        for (const char *setup : {"loadbrush", "createanim", "loadsample", "openmusic", "readbig"})
            EXPECT_EQ(Code(lines[setup]), "0") << setup << "\n" << *all;
        return lines;
    }

    // After a run that failed every write: each case answered 1005 and its file in folder
    // is the old one; no other file is there.
    void ExpectOldFilesKept(const std::string &folder, const std::map<std::string, std::string> &lines,
                            const std::string &all, const std::set<std::string> &others = {})
    {
        std::map<std::string, std::set<std::string>> expected;
        for (const lvWriterCase &c : cases) {
            EXPECT_EQ(Answer(lines, c), "1005") << c.key << "\n" << all;
            EXPECT_TRUE(Holds(folder + "/" + c.file, OldContents(c))) << c.key;
            const size_t slash = c.file.rfind('/');
            expected[slash == std::string::npos ? "" : c.file.substr(0, slash)].insert(c.file.substr(slash + 1));
        }
        expected[""].insert("config");
        expected[""].insert(others.begin(), others.end());
        ExpectOnly(folder, expected);
    }

    // Nothing but the expected names in each folder (relative to folder).
    void ExpectOnly(const std::string &folder, const std::map<std::string, std::set<std::string>> &expected)
    {
        for (const auto &[sub, names] : expected)
            for (const std::string &name : ListDirectory(folder + "/" + sub))
                if (!names.count(name)) ADD_FAILURE() << sub << "/" << name << " left behind";
    }
};

TEST_F(FailedSaveRunTest, AFileSizeLimitLeavesEveryReplacedFileAsItWas)
{
    MakeOldFiles(dir.File("files"));
    std::string all;
    auto lines = Run("ulimit -f " + std::to_string(kLimitBytes / 1024) + " && ", &all);
    ExpectOldFilesKept(dir.File("files"), lines, all);
}

// A full disk: a small file system of its own in a mount namespace, filled up before the
// runtime starts; what is on it afterwards is copied out before the namespace goes.
TEST_F(FailedSaveRunTest, AFullDiskLeavesEveryReplacedFileAsItWas)
{
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mount namespaces are not permitted here (unshare -rm fails): the full-disk half is not run";
    MakeOldFiles(dir.File("seed"));
    ASSERT_EQ(mkdir(dir.File("files").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.File("after").c_str(), 0700), 0);
    const std::string inside = "mount -t tmpfs -o size=256k lvfull files && cp -a seed/. files/ && "
                               "{ cat /dev/zero >files/filler; } 2>/dev/null; \"$@\"; code=$?; rm -f files/filler; "
                               "cp -a files/. after/; exit $code";
    std::string all;
    auto lines = Run("unshare -rm sh -c " + Quote(inside) + " sh env ", &all);
    ExpectOldFilesKept(dir.File("after"), lines, all);
}

// Where there is room, each writer replaces its file whole, with the old file's
// permissions, and leaves nothing beside it.
TEST_F(FailedSaveRunTest, ASaveWithRoomReplacesTheFileAndKeepsItsPermissions)
{
    MakeOldFiles(dir.File("files"));
    std::string all;
    auto lines = Run("", &all);
    std::map<std::string, std::set<std::string>> expected;
    for (const lvWriterCase &c : cases) {
        EXPECT_EQ(Answer(lines, c), "0") << c.key << "\n" << all;
        const std::string path = dir.File("files/" + c.file), now = ReadFile(path);
        EXPECT_GT(now.size(), (size_t)kLimitBytes) << c.key;
        if (c.inPlace) {
            EXPECT_TRUE(now.compare(0, OldContents(c).size(), OldContents(c)) == 0) << c.key << " lost its start";
        }
        struct stat st = {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << c.key;
        if (c.keepsMode) {
            EXPECT_EQ(st.st_mode & 07777, 0640u) << c.key;
        }
        const size_t slash = c.file.rfind('/');
        expected[slash == std::string::npos ? "" : c.file.substr(0, slash)].insert(c.file.substr(slash + 1));
    }
    expected[""].insert("config");
    ExpectOnly(dir.File("files"), expected);
}

// A file named through a link to another folder: the link stays, the file it points to is
// replaced, and on failure kept.
TEST_F(FailedSaveRunTest, ASaveThroughALinkReplacesTheFileItPointsTo)
{
    ASSERT_EQ(std::system(("mkdir -p " + Quote(dir.File("files/real"))).c_str()), 0);
    const std::string old = "the good old linked file\n";
    for (const char *limit : {"ulimit -f 64 && ", ""}) {
        SCOPED_TRACE(limit);
        WriteText(dir.File("files/real/picture.bmp"), old);
        unlink(dir.File("files/link.bmp").c_str());
        ASSERT_EQ(symlink("real/picture.bmp", dir.File("files/link.bmp").c_str()), 0);
        lvAppletScript s;
        s.Case("loadbrush", "loadbrush", {1, Str("noise.bmp")});
        s.Case("save", "savebrush", {1, Str("files/link.bmp")}, 0);
        int exitCode = -1;
        std::string all;
        auto lines = RunAppletScript(dir, s, "", &exitCode, &all, "", limit);
        EXPECT_EQ(Code(lines["save"]), *limit ? "1005" : "0") << all;
        char target[256] = "";
        EXPECT_GT(readlink(dir.File("files/link.bmp").c_str(), target, sizeof target - 1), 0) << "the link was replaced";
        EXPECT_STREQ(target, "real/picture.bmp");
        const std::string now = ReadFile(dir.File("files/real/picture.bmp"));
        if (*limit) {
            EXPECT_TRUE(Holds(dir.File("files/real/picture.bmp"), old));
        } else {
            EXPECT_TRUE(now.compare(0, 2, "BM") == 0);
            EXPECT_GT(now.size(), (size_t)kLimitBytes);
        }
        EXPECT_EQ(ListDirectory(dir.File("files/real")), std::vector<std::string>{"picture.bmp"});
    }
}

}  // namespace

namespace {

// Streams the script leaves unfinished are finished at the end of the run: their files,
// written beside the old ones until then, take the old ones' places.
TEST_F(FailedSaveRunTest, StreamsLeftOpenAreFinishedAtTheEndOfTheRun)
{
    MakeOldFiles(dir.File("files"));
    lvAppletScript s;
    s.Case("loadbrush", "loadbrush", {1, Str("noise.bmp")});
    s.Case("loadsample", "loadsample", {1, Str("noise.wav")});
    s.Case("anim", "beginanimstream", {1, Str("files/stream.gif"), 300, 300, "#ANMFMT_GIF"}, 0);
    s.Case("frame", "writeanimframe", {1, 1}, 0);
    s.Case("music", "beginmusicstream", {1, Str("files/musicstream.wave"), 44100, "#STEREO16"}, 0);
    s.Case("part", "writemusicstream", {1, 1}, 0);
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    EXPECT_EQ(exitCode, 0) << all;
    for (const char *key : {"loadbrush", "loadsample", "anim", "frame", "music", "part"})
        EXPECT_EQ(Code(lines[key]), "0") << key << "\n" << all;
    EXPECT_EQ(ReadFile(dir.File("files/stream.gif")).substr(0, 6), "GIF89a");
    EXPECT_EQ(ReadFile(dir.File("files/musicstream.wave")).substr(0, 4), "RIFF");
    for (const std::string &name : ListDirectory(dir.File("files")))
        EXPECT_EQ(name.find(".part"), std::string::npos) << name << " left behind";
}

}  // namespace

namespace {

// What makes a file more than its bytes: a second name (a hard link in "links"), or an ACL
// that lets another user write it and an extended attribute.
enum class lvTargetKind { HardLinked, WithAcl };

const char *KindName(lvTargetKind kind) { return kind == lvTargetKind::HardLinked ? "hard-linked" : "with an ACL"; }

std::string LinkOf(const std::string &folder, const lvWriterCase &c) { return folder + "/links/" + c.key; }

// The user the ACL lets write: another user, or in a user namespace (where only root is
// mapped and an ACL naming another is refused) root named.
const char *AclUser(bool inNamespace) { return inNamespace ? "root" : "nobody"; }

// Gives every old file in folder that kind.
void MakeTargets(const std::vector<lvWriterCase> &cases, const std::string &folder, lvTargetKind kind,
                 bool inNamespace = false)
{
    if (kind == lvTargetKind::HardLinked) {
        ASSERT_EQ(mkdir((folder + "/links").c_str(), 0700), 0);
    }
    for (const lvWriterCase &c : cases) {
        const std::string path = folder + "/" + c.file;
        if (kind == lvTargetKind::HardLinked) {
            ASSERT_EQ(link(path.c_str(), LinkOf(folder, c).c_str()), 0) << c.key;
        } else {
            ASSERT_EQ(setxattr(path.c_str(), "user.origin", "camera-42", 9, 0), 0) << c.key << " " << strerror(errno);
            ASSERT_EQ(std::system(("setfacl -m u:" + std::string(AclUser(inNamespace)) + ":rw " + Quote(path)).c_str()), 0)
                << c.key;
        }
    }
}

// Every file in folder is still of that kind: both names hold the same bytes, or the ACL
// and the attribute are there.
void ExpectTargetsKept(const std::vector<lvWriterCase> &cases, const std::string &folder, lvTargetKind kind,
                       bool inNamespace = false)
{
    for (const lvWriterCase &c : cases) {
        const std::string path = folder + "/" + c.file;
        if (kind == lvTargetKind::HardLinked) {
            struct stat a = {}, b = {};
            EXPECT_EQ(stat(path.c_str(), &a), 0) << c.key;
            EXPECT_EQ(stat(LinkOf(folder, c).c_str(), &b), 0) << c.key;
            EXPECT_EQ(a.st_ino, b.st_ino) << c.key << " is no longer the file its other name has";
            EXPECT_EQ(a.st_nlink, 2u) << c.key;
            continue;
        }
        char value[64] = "";
        const ssize_t n = getxattr(path.c_str(), "user.origin", value, sizeof value);
        EXPECT_EQ(std::string(value, n > 0 ? (size_t)n : 0), "camera-42") << c.key;
        FILE *acl = popen(("getfacl -c " + Quote(path) + " 2>&1").c_str(), "r");
        std::string text;
        char buffer[256];
        while (acl && std::fgets(buffer, sizeof buffer, acl)) text += buffer;
        if (acl) pclose(acl);
        EXPECT_NE(text.find("user:" + std::string(AclUser(inNamespace)) + ":rw-"), std::string::npos) << c.key << ":\n" << text;
    }
}

// A hard-linked file and a file with an ACL and an attribute: a save that fails under a
// file-size limit or on a full disk leaves each as it was, and one with room makes the new
// bytes the file's under both names, or keeps its ACL and attribute.
TEST_F(FailedSaveRunTest, HardLinkedAndAclTargetsStayWhatTheyWere)
{
    const bool namespaces = std::system("unshare -rm true >/dev/null 2>&1") == 0;
    if (std::system("setfacl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "setfacl is missing (package acl)";
    for (lvTargetKind kind : {lvTargetKind::HardLinked, lvTargetKind::WithAcl}) {
        SCOPED_TRACE(KindName(kind));
        const std::set<std::string> others =
            kind == lvTargetKind::HardLinked ? std::set<std::string>{"links"} : std::set<std::string>{};
        {
            SCOPED_TRACE("a file-size limit");
            ASSERT_EQ(std::system(("rm -rf " + Quote(dir.File("files"))).c_str()), 0);
            MakeOldFiles(dir.File("files"));
            MakeTargets(cases, dir.File("files"), kind);
            std::string all;
            auto lines = Run("ulimit -f " + std::to_string(kLimitBytes / 1024) + " && ", &all);
            ExpectOldFilesKept(dir.File("files"), lines, all, others);
            ExpectTargetsKept(cases, dir.File("files"), kind);
        }
        if (namespaces) {
            SCOPED_TRACE("a full disk");
            ASSERT_EQ(std::system(("rm -rf " + Quote(dir.File("files")) + " " + Quote(dir.File("seed")) + " " +
                                   Quote(dir.File("after")))
                                      .c_str()),
                      0);
            MakeOldFiles(dir.File("seed"));
            MakeTargets(cases, dir.File("seed"), kind, true);
            ASSERT_EQ(mkdir(dir.File("files").c_str(), 0700), 0);
            ASSERT_EQ(mkdir(dir.File("after").c_str(), 0700), 0);
            const std::string inside = "mount -t tmpfs -o size=256k lvfull files && cp -a seed/. files/ && "
                                       "{ cat /dev/zero >files/filler; } 2>/dev/null; \"$@\"; code=$?; rm -f files/filler; "
                                       "cp -a files/. after/; exit $code";
            std::string all;
            auto lines = Run("unshare -rm sh -c " + Quote(inside) + " sh env ", &all);
            ExpectOldFilesKept(dir.File("after"), lines, all, others);
            ExpectTargetsKept(cases, dir.File("after"), kind, true);
        }
        {
            SCOPED_TRACE("room");
            ASSERT_EQ(std::system(("rm -rf " + Quote(dir.File("files"))).c_str()), 0);
            MakeOldFiles(dir.File("files"));
            MakeTargets(cases, dir.File("files"), kind);
            std::string all;
            auto lines = Run("", &all);
            for (const lvWriterCase &c : cases) {
                EXPECT_EQ(Answer(lines, c), "0") << c.key << "\n" << all;
                const std::string now = ReadFile(dir.File("files/" + c.file));
                EXPECT_GT(now.size(), (size_t)kLimitBytes) << c.key;
                if (kind == lvTargetKind::HardLinked) {
                    EXPECT_TRUE(ReadFile(LinkOf(dir.File("files"), c)) == now) << c.key;
                }
            }
            ExpectTargetsKept(cases, dir.File("files"), kind);
            if (HasFailure()) return;
        }
    }
}

}  // namespace

// Runs the built runtime on applets as a user does: applet files and linked programs, raw
// and packed containers, errors with their reports and exit codes, options from the
// command line and the ".ini" file, the debug channel, and the temporary directory, which
// must be gone after every run. Each run is bounded by a time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/comm/canned_http.h"
#include "tests/fake_shared_object.h"
#include "tests/images/images_applet.h"
#include "tests/runtime/integ_run_util.h"
#include "tests/ui/xvfb_server.h"

namespace {

const std::string kBin = LV_BIN_DIR;
const std::string kBuild = LV_BUILD_DIR;
const std::string kFixtures = std::string(LV_SOURCE_DIR) + "/tests/runtime/startup_fixtures";

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class StartupRunTest : public ::testing::Test {
protected:
    std::string work;     // this test's scratch folder
    std::string tempDir;  // TMPDIR of the runs, checked empty afterwards

    void SetUp() override
    {
        char pattern[] = "/tmp/lv_startup_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
        tempDir = work + "/tmp";
        ASSERT_EQ(mkdir(tempDir.c_str(), 0700), 0);
    }

    void TearDown() override
    {
        std::string command = "rm -rf " + Quote(work);
        (void)std::system(command.c_str());
    }

    // Runs a shell command line in the scratch folder with TMPDIR pointing at tempDir; the
    // time-out only stops a hung run.
    RunResult Run(const std::string &commandLine, int seconds = 30)
    {
        std::string out = work + "/.out", err = work + "/.err";
        std::string command = "cd " + Quote(work) + " && TMPDIR=" + Quote(tempDir) + " timeout " +
                              std::to_string(seconds) + " " + commandLine +
                              " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null";
        int status = std::system(command.c_str());
        RunResult result = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
        unlink(out.c_str());
        unlink(err.c_str());
        return result;
    }

    // A tool run that must succeed (lvasm, lvlink). Linking copies the whole runtime, some
    // 90 MB in a sanitizer build, which a loaded machine may take half a minute to do.
    void Tool(const std::string &commandLine)
    {
        RunResult r = Run(commandLine, 180);
        ASSERT_EQ(r.exitCode, 0) << commandLine << "\n" << r.err;
    }

    std::string Assemble(const std::string &fixture)
    {
        std::string chunk = work + "/" + fixture + ".lvc";
        Tool(Quote(kBin + "/lvasm") + " " + Quote(kFixtures + "/" + fixture + ".lvs") + " -o " + Quote(chunk));
        return chunk;
    }

    // Makes an applet container; options go to "lvlink applet".
    std::string MakeApplet(const std::string &chunk, const std::string &name, const std::string &options = "")
    {
        std::string applet = work + "/" + name + ".lva";
        Tool(Quote(kBin + "/lvlink") + " applet " + Quote(chunk) + " -o " + Quote(applet) + " " + options);
        return applet;
    }

    // Links an applet into a copy of the runtime; options go to "lvlink link".
    std::string Link(const std::string &applet, const std::string &name, const std::string &options = "")
    {
        std::string program = work + "/" + name;
        Tool(Quote(kBin + "/lvlink") + " link " + Quote(kBin + "/lumivarra") + " " + Quote(applet) + " -o " +
             Quote(program) + " " + options);
        return program;
    }

    void ExpectTempDirEmpty()
    {
        std::vector<std::string> left = ListDirectory(tempDir);
        EXPECT_TRUE(left.empty()) << "left in the temporary directory: " << (left.empty() ? "" : left[0]);
    }

    // The environment of a login with no display server, as a console or SSH login has
    // it: no video driver named, DISPLAY and WAYLAND_DISPLAY unset, a private runtime
    // folder (0700) in XDG_RUNTIME_DIR.
    std::string NoDisplayServer()
    {
        std::string runtime = work + "/xdg";
        if (access(runtime.c_str(), F_OK) != 0) {
            EXPECT_EQ(mkdir(runtime.c_str(), 0700), 0);
        }
        return "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER XDG_RUNTIME_DIR=" + Quote(runtime) +
               " SDL_AUDIODRIVER=dummy LUMIVARRA_AUDIO=null ";
    }
};

// ---- The hello example -------------------------------------------------------------------

TEST_F(StartupRunTest, HelloAppletFilePrintsItsLineAndEndsWithFive)
{
    RunResult r = Run(Quote(kBin + "/lumivarra") + " " + Quote(kBuild + "/examples/hello.lva"));
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(r.out, "Hello from Lumivarra!\n");
    EXPECT_EQ(r.err, "");
    ExpectTempDirEmpty();
}

// A display server that is none: it counts the clients that connect to its display number
// and closes each at once, so that their library gives up on it (the runtime's windows
// then live in memory). It listens on the abstract name the X library tries first.
class CountingDisplayServer {
public:
    CountingDisplayServer()
    {
        fd = ListenAsXDisplay(400 + getpid() % 300, &number);
        if (number >= 0) server = std::thread([this] { Serve(); });
    }
    ~CountingDisplayServer()
    {
        stop = true;
        if (server.joinable()) server.join();
        if (number >= 0) close(fd);
    }
    // The runtime picks the X11 driver for a DISPLAY and falls back to windows in memory.
    std::string Environment() const { return "env -u SDL_VIDEODRIVER DISPLAY=:" + std::to_string(number) + " "; }
    int number = -1;
    std::atomic<int> connections{0};

private:
    void Serve()
    {
        while (!stop) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int client = accept(fd, nullptr, nullptr);
            if (client < 0) continue;
            connections++;
            close(client);
        }
    }
    int fd = -1;
    std::atomic<bool> stop{false};
    std::thread server;
};

// An applet that declares no display has display 1 all the same, but its window, and the
// connection to the display server, wait for the first command that is not the console's:
// a run that prints and ends never connects, and what the first other command sees of the
// display is what it always saw.
TEST_F(StartupRunTest, AnAppletWithoutADisplayConnectsOnlyWhenACommandNeedsIt)
{
    CountingDisplayServer server;
    ASSERT_GE(server.number, 0);
    RunResult r = Run(server.Environment() + Quote(kBin + "/lumivarra") + " " + Quote(kBuild + "/examples/hello.lva"));
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(r.out, "Hello from Lumivarra!\n");
    EXPECT_EQ(server.connections.load(), 0) << "the hello applet connected to the display server";

    std::string applet = MakeApplet(Assemble("default_display"), "default_display");
    // The counting server closes every connection: no window opens, and display 1, there
    // all the same, tells its size and that it is closed.
    r = Run(server.Environment() + Quote(kBin + "/lumivarra") + " " + Quote(applet));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "first\n640 480 0\n");
    EXPECT_GE(server.connections.load(), 1) << "the display was never opened";
    // The same run with a window in memory, asked for by name: no display server is asked.
    r = Run("env SDL_VIDEODRIVER=offscreen " + Quote(kBin + "/lumivarra") + " " + Quote(applet));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "first\n640 480 1\n");
    ExpectTempDirEmpty();
}

// The window, sound and bus libraries (SDL2 with X11, Wayland, PulseAudio and ALSA;
// libdbus with systemd's; libsndfile with its codecs) are loaded at their first use: a run
// that prints and ends maps none of them, and the first command that needs the default
// display loads SDL as it opens it. The dynamic loader lists every file it maps.
TEST_F(StartupRunTest, ARunThatOnlyPrintsLoadsNoWindowSoundOrBusLibrary)
{
    const char *lazy[] = {"libSDL2", "libdbus", "libsndfile", "libX11", "libpulse", "libasound"};
    RunResult r = Run("env LD_DEBUG=files " + Quote(kBin + "/lumivarra") + " " + Quote(kBuild + "/examples/hello.lva"));
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(r.out, "Hello from Lumivarra!\n");
    ASSERT_NE(r.err.find("file=libc.so"), std::string::npos) << "the loader listed nothing:\n" << r.err;
    for (const char *name : lazy) EXPECT_EQ(r.err.find(std::string("file=") + name), std::string::npos) << name;

    std::string applet = MakeApplet(Assemble("default_display"), "default_display");
    r = Run("env LD_DEBUG=files SDL_VIDEODRIVER=offscreen " + Quote(kBin + "/lumivarra") + " " + Quote(applet));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("file=libSDL2"), std::string::npos) << "the display opened without SDL";
    EXPECT_EQ(r.out, "first\n640 480 1\n");
    ExpectTempDirEmpty();
}

// Reading the command line and downloading need no window either: a run that fetches a
// file and ends never connects, while a progress callback that reads the display opens it
// as any other command would, and sees it as it always did.
TEST_F(StartupRunTest, ADownloadThatEndsOpensNoWindowUnlessItsCallbackNeedsOne)
{
    CountingDisplayServer display;
    ASSERT_GE(display.number, 0);
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    CannedServer http({reply, reply});
    std::string applet = MakeApplet(Assemble("download_only"), "download_only");
    std::string run = display.Environment() + Quote(kBin + "/lumivarra") + " " + Quote(applet) + " -url " +
                      Quote(http.Url() + "/a");
    RunResult r = Run(run + " -probe 0");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "SIZE 5\n");
    EXPECT_EQ(display.connections.load(), 0) << "a download alone connected to the display server";
    r = Run(run + " -probe 1");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "WIDTH 640\nSIZE 5\n");
    EXPECT_GE(display.connections.load(), 1) << "the callback's display was never opened";
    ExpectTempDirEmpty();
}

TEST_F(StartupRunTest, LinkedHelloExampleRunsWithoutArguments)
{
    RunResult r = Run(Quote(kBuild + "/examples/hello"));
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(r.out, "Hello from Lumivarra!\n");
    ExpectTempDirEmpty();
}

// The text example names every constant it uses (#ANTIALIAS, #JUSTIFIED, #IMGFMT_PNG,
// ...): it runs, and the picture it saves beside itself is a 480 x 200 PNG.
TEST_F(StartupRunTest, TextExampleWithNamedConstantsSavesItsPicture)
{
    std::string applet = work + "/text.lva";
    WriteFile(applet, ReadFile(kBuild + "/examples/text.lva"));
    RunResult r = Run("env SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy " + Quote(kBin + "/lumivarra") + " " +
                      Quote(applet));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "The text went to text.png\n");
    std::string png = ReadFile(work + "/text.png");
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 480u);
    EXPECT_EQ(be32(20), 200u);
    ExpectTempDirEmpty();
}

// Raw, packed and packed-to-file containers, each linked with plug-in blocks (raw and
// packed payloads) that start-up writes to the temporary directory and removes again.
TEST_F(StartupRunTest, EveryContainerKindRunsTheSameAndLeavesNothingBehind)
{
    WriteFile(work + "/demo.lvp", FakePlugin(40000, 'p'));
    WriteFile(work + "/extra.lvl", "library bytes");
    struct Case {
        const char *name;           // applet and program name
        const char *appletOptions;  // lvlink applet options
        const char *linkOptions;    // lvlink link options
    } cases[] = {
        {"raw", "", ""},
        {"packed", "--pack", "--plugin demo.lvp --library extra.lvl"},
        {"tofile", "--unpack-to-file", "--plugin demo.lvp --pack-plugins"},
    };
    std::string chunk = kBuild + "/examples/hello.lvc";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string applet = MakeApplet(chunk, c.name, c.appletOptions);
        std::string program = Link(applet, std::string(c.name) + "_program", c.linkOptions);
        RunResult linked = Run(Quote(program));
        EXPECT_EQ(linked.exitCode, 5) << linked.err;
        EXPECT_EQ(linked.out, "Hello from Lumivarra!\n");
        ExpectTempDirEmpty();
        RunResult file = Run(Quote(kBin + "/lumivarra") + " " + Quote(applet));
        EXPECT_EQ(file.exitCode, 5) << file.err;
        EXPECT_EQ(file.out, "Hello from Lumivarra!\n");
        ExpectTempDirEmpty();
    }
}

TEST_F(StartupRunTest, MainChunkRunningToItsEndExitsWithZero)
{
    std::string applet = MakeApplet(Assemble("plain"), "plain");
    RunResult r = Run(Quote(kBin + "/lumivarra") + " " + Quote(applet));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "42 and text\n");
}

// ---- Errors, reports and exit codes ----------------------------------------------------------

TEST_F(StartupRunTest, LinkedAppletWithOptionsPrintsTheErrorLineAndExitsWithErrorCode)
{
    std::string applet = MakeApplet(Assemble("fail"), "fail", "--flags 0x200 --pack");
    WriteFile(work + "/fail.lvp", FakePlugin());
    std::string program = Link(applet, "fail", "--plugin " + Quote(work + "/fail.lvp"));
    RunResult r = Run(Quote(program) + " -PRINTERROR -ERRORCODE 7");
    EXPECT_EQ(r.exitCode, 7) << r.err;
    EXPECT_EQ(r.out, "before the error\n\nfail.lvs:7: Not enough arguments!\n");
    EXPECT_EQ(r.err, "");
    ExpectTempDirEmpty();

    // The form a host program reads: asked for, or implied by a host-window device (which has
    // no window here, so the report goes to standard output).
    for (const char *options : {" -PRINTERROR -FORMATERROR -ERRORCODE 7", " -DEBUGDEVICE ::hwnd1234 -ERRORCODE 7"}) {
        SCOPED_TRACE(options);
        r = Run(Quote(program) + options);
        EXPECT_EQ(r.exitCode, 7);
        EXPECT_NE(r.out.find("\n@_lverror7:fail.lvs*Not enough arguments!\n"), std::string::npos) << r.out;
    }
}

TEST_F(StartupRunTest, FailedRunExitsWithOneUnlessErrorCodeWasGiven)
{
    std::string applet = MakeApplet(Assemble("fail"), "fail", "--flags 0x200");
    std::string program = Link(applet, "fail");
    RunResult r = Run(Quote(program));
    EXPECT_EQ(r.exitCode, 1);
    // No requester can be shown: its whole text goes to standard error.
    EXPECT_EQ(r.err, "Not enough arguments!\nFile: fail.lvs (current line: 7 - In function: DebugPrint)\n");
    EXPECT_EQ(r.out, "before the error\n");

    r = Run(Quote(program) + " -ERRORCODE 0");
    EXPECT_EQ(r.exitCode, 0) << "a given ERRORCODE keeps its meaning";
}

TEST_F(StartupRunTest, ErrorCodeFromTheIniFileBesideTheProgram)
{
    std::string applet = MakeApplet(Assemble("fail"), "fail", "--flags 0x200");
    std::string program = Link(applet, "fail");
    WriteFile(program + ".ini", "# options of the linked program\nERRORCODE = 12\nPRINTERROR = yes\n");
    RunResult r = Run(Quote(program));
    EXPECT_EQ(r.exitCode, 12) << r.err;
    EXPECT_NE(r.out.find("fail.lvs:7: Not enough arguments!"), std::string::npos) << r.out;
    // The file's entries override the command line, also a switch the file turns off.
    r = Run(Quote(program) + " -ERRORCODE 13");
    EXPECT_EQ(r.exitCode, 12);
    WriteFile(program + ".ini", "ERRORCODE = 12\nPRINTERROR = no\n");
    r = Run(Quote(program) + " -PRINTERROR");
    EXPECT_EQ(r.exitCode, 12);
    EXPECT_EQ(r.out, "before the error\n") << "PRINTERROR was cancelled by the file";
    EXPECT_NE(r.err.find("Not enough arguments!"), std::string::npos) << r.err;
}

TEST_F(StartupRunTest, LinkedAppletWithoutOptionsBitHandsOptionWordsToTheApplet)
{
    std::string applet = MakeApplet(Assemble("fail"), "fail", "--pack");
    std::string program = Link(applet, "fail");
    RunResult r = Run(Quote(program) + " -PRINTERROR -ERRORCODE 7");
    EXPECT_EQ(r.exitCode, 1) << "options are the applet's arguments here";
    EXPECT_EQ(r.out, "before the error\n");
    EXPECT_NE(r.err.find("Not enough arguments!"), std::string::npos);
}

TEST_F(StartupRunTest, EndKeepsItsCodeWhenErrorCodeIsGiven)
{
    std::string applet = MakeApplet(kBuild + "/examples/hello.lvc", "hello", "--flags 0x200");
    std::string program = Link(applet, "hello");
    RunResult r = Run(Quote(program) + " -ERRORCODE 7");
    EXPECT_EQ(r.exitCode, 5);
}

TEST_F(StartupRunTest, LineMapGivesTheSourceFileAndLine)
{
    WriteFile(work + "/lines.map", "7 7 41 main.src @fail.lvs\n");
    std::string applet = MakeApplet(Assemble("fail"), "mapped", "--line-map lines.map");
    RunResult r = Run(Quote(kBin + "/lumivarra") + " " + Quote(applet) + " -PRINTERROR");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("\nmain.src:42: Not enough arguments!\n"), std::string::npos) << r.out;
}

TEST_F(StartupRunTest, StartErrorsAreReportedWithTheirNames)
{
    std::string notApplet = work + "/notes.lva";
    WriteFile(notApplet, "just some text, no applet at all");
    // The steps before an applet: the assembler's source and its chunk (by content, whatever
    // its name) are named with what to do next.
    std::string source = work + "/quiz.lvs";
    WriteFile(source, "    getglobal r0 \"end\"\n");
    std::string chunk = work + "/quiz.bin";
    WriteFile(chunk, std::string("\033LVB", 4) + "rest of a chunk");
    struct Case {
        std::string arguments;   // after the runtime's name
        std::string message;     // expected on standard error
    } cases[] = {
        {Quote(work + "/missing.lva"), "File " + work + "/missing.lva does not exist!"},
        {Quote(notApplet), "notes.lva is no Lumivarra applet!\n"},
        {Quote(source), "quiz.lvs is no Lumivarra applet!\nassembler source: assemble it with \"lvasm\""},
        {Quote(chunk), "quiz.bin is no Lumivarra applet!\na compiled chunk: pack it into an applet with \"lvlink"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        RunResult r = Run(Quote(kBin + "/lumivarra") + " " + c.arguments);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        ExpectTempDirEmpty();
    }
    // A file that is neither gets the message alone.
    RunResult plain = Run(Quote(kBin + "/lumivarra") + " " + Quote(notApplet));
    EXPECT_EQ(plain.err.find("lvlink"), std::string::npos) << plain.err;
}

TEST_F(StartupRunTest, NoAppletNamedPrintsUsageAndFails)
{
    RunResult r = Run(Quote(kBin + "/lumivarra"));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("usage: lumivarra APPLET"), std::string::npos) << r.err;
}

TEST_F(StartupRunTest, LinkedObjectsThatCannotBeLoadedStopTheRun)
{
    struct Case {
        const char *object;   // lvlink --object
        const char *message;  // expected on standard error
    } cases[] = {
        {"3:1:tune.mod", "Cannot read file tune.mod"},            // a linked music that is missing
        {"12:1:orvalux", "This program requires orvalux.lvp!"},   // a required plug-in not found
    };
    std::string chunk = Assemble("plain");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.object);
        std::string applet = MakeApplet(chunk, "linked", std::string("--object ") + c.object);
        // The null sink: without a device, music commands would return quietly.
        RunResult r = Run("env LUMIVARRA_AUDIO=null " + Quote(kBin + "/lumivarra") + " " + Quote(applet));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "") << "the main chunk must not run";
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(StartupRunTest, LinkedFileThatCannotBePreloadedStopsWithItsOwnError)
{
    std::string applet = MakeApplet(Assemble("preload_missing"), "preload", "--object 8:1:missing.txt");
    RunResult r = Run(Quote(kBin + "/lumivarra") + " " + Quote(applet));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "") << "the main chunk must not run";
    EXPECT_NE(r.err.find("Cannot read file missing.txt"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("file handle"), std::string::npos) << r.err;
}

// ---- System libraries that cannot be loaded ----------------------------------------------------

// SDL, libdbus and libsndfile are loaded at their first use. A folder of hollow stand-ins
// for them (shared objects of their names that export none of their functions, made with
// the C compiler), first on the loader's path, is what such a run finds on a system where
// they cannot be loaded.
class HollowLibraryRunTest : public StartupRunTest {
protected:
    std::string Hollow(const std::vector<std::string> &names)
    {
        std::string folder = work + "/hollow" + std::to_string(folders++);
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
        WriteFile(folder + "/hollow.c", "int lvHollowLibrary;\n");
        for (const std::string &name : names)
            Tool(std::string(LV_C_COMPILER) + " -shared -fPIC -o " + Quote(folder + "/" + name) + " " +
                 Quote(folder + "/hollow.c"));
        return "env LD_LIBRARY_PATH=" + Quote(folder) + " SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ";
    }
    int folders = 0;

    void TearDown() override
    {
        if (silent >= 0) close(silent);
        StartupRunTest::TearDown();
    }

    // The systems where no window is to be had: the environment of the runs and the reason
    // the report gives.
    struct System {
        std::string name, env, reason;
    };
    std::vector<System> Systems()
    {
        const std::string noServer = NoDisplayServer();
        // A Wayland socket where no compositor answers: bound, never listening.
        silent = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/xdg/wayland-73", work.c_str());
        EXPECT_EQ(bind(silent, (sockaddr *)&address, sizeof address), 0) << address.sun_path;
        return {
            {"DISPLAY unset", noServer, "no display server: DISPLAY is not set"},
            {"DISPLAY naming no server", noServer + "DISPLAY=:9731 ", "no display server answers at DISPLAY=:9731"},
            {"a Wayland socket that does not answer", noServer + "WAYLAND_DISPLAY=wayland-73 ",
             "no display server: DISPLAY is not set and none answers at WAYLAND_DISPLAY=wayland-73"},
            {"SDL that cannot load", Hollow({"libSDL2-2.0.so.0"}) + "LUMIVARRA_AUDIO=null ",
             "libSDL2-2.0.so.0 could not be loaded: "},
        };
    }

    // An interval ends the wait: its function prints and ends the run with 4. A network
    // handler needs no window, and is installed beside it; what InstallEventHandler
    // installs with no window, GetAttribute reads back with none: the function (called
    // here) and the user data.
    static void WaitForInterval(lvAppletScript &s)
    {
        s.Case("nethandler", "installeventhandler", {Fields({{"onconnect", "@debugprint"}})});
        s.Case("usermessage", "installeventhandler", {Fields({{"onusermessage", "@debugprint"}}), Str("ud-text")});
        s.Line("getglobal r20 \"getattribute\"\nloadk r21 #EVENTHANDLER\nloadk r22 \"OnUserMessage\"\n"
               "loadk r23 #ATTRFUNCTION\ncall r20 4 2\nloadk r21 \"readback\"\nloadk r22 \"called\"\ncall r20 3 1");
        s.Case("handlerdata", "getattribute", {"#EVENTHANDLER", Str("OnUserMessage"), "#ATTRUSERDATA"});
        s.Line("getglobal r10 \"setinterval\"\nloadk r11 1\nclosure r12 tick\nloadk r13 20\ncall r10 4 1");
        s.Case("waited", "waitevent", {});
        s.Function(".function tick\n.params 1\n    getglobal r1 \"debugprint\"\n    loadk r2 \"tick\"\n"
                   "    call r1 2 1\n    getglobal r1 \"end\"\n    loadk r2 4\n    call r1 2 1\n    return r0 1\n.end");
    }

    enum Mode { kDefault, kRecorded, kCaught };
    // The applet's text in a mode: lvAppletScript records errors (ExitOnError(False)) and
    // prints GetLastError; a catching call prints the code it gives instead.
    static std::string Text(const lvAppletScript &s, Mode mode)
    {
        std::string t = s.Text();
        const std::string recording = "getglobal r0 \"exitonerror\"\nloadk r1 0\ncall r0 2 1\n";
        if (mode != kRecorded) t.erase(0, recording.size());
        if (mode == kCaught) {
            auto replace = [&t](const std::string &from, const std::string &to) {
                for (size_t at = 0; (at = t.find(from, at)) != std::string::npos; at += to.size())
                    t.replace(at, from.size(), to);
            };
            replace("\ncall r10 ", "\ncatchcall r10 ");
            replace("getglobal r40 \"getlasterror\"\ncall r40 1 2", "move r40 r10\nmove r10 r11");
        }
        return t;
    }

    RunResult RunApplet(const std::string &env, const std::string &source)
    {
        WriteFile(work + "/w.lvs", source);
        Tool(Quote(kBin + "/lvasm") + " " + Quote(work + "/w.lvs") + " -o " + Quote(work + "/w.lvc"));
        return Run(env + Quote(kBin + "/lumivarra") + " " + Quote(MakeApplet(work + "/w.lvc", "w")));
    }

    // The printed lines by their first word.
    static std::map<std::string, std::string> Lines(const std::string &out)
    {
        std::map<std::string, std::string> m;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            m[line.substr(0, line.find(' '))] = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
        return m;
    }

private:
    int silent = -1;
};

// The first command that needs a window answers "Unable to open window!" with its line
// when SDL cannot be loaded, the library that could not be loaded on the next line, and
// the run ends as any failed run does: shut down, nothing left in the temporary folder,
// the exit code the applet's options give.
TEST_F(HollowLibraryRunTest, NoLoadableSdlStopsTheRunAtTheCommandsLine)
{
    std::string env = Hollow({"libSDL2-2.0.so.0"});
    std::string applet = MakeApplet(Assemble("nolibs_stops"), "nolibs_stops");
    const struct {
        const char *options;
        int exitCode;
    } cases[] = {{" -PRINTERROR -ERRORCODE 7", 7}, {" -ERRORCODE 0", 0}, {"", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        RunResult r = Run(env + Quote(kBin + "/lumivarra") + " " + Quote(applet) + c.options);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find("libSDL2-2.0.so.0 (windows, sound and input) could not be loaded"), std::string::npos)
            << r.err;
        if (std::string(c.options).find("PRINTERROR") != std::string::npos) {
            EXPECT_EQ(r.out, "first\n\nnolibs_stops.lvs:7: Unable to open window!\nSetTitle, libSDL2-2.0.so.0 could "
                             "not be loaded: it lacks SDL_AddEventWatch, which this runtime calls\n");
        } else {
            EXPECT_EQ(r.out, "first\n");
            EXPECT_NE(r.err.find("Unable to open window!\nSetTitle, libSDL2-2.0.so.0 could not be loaded: it lacks "
                                 "SDL_AddEventWatch, which this runtime calls\nFile: nolibs_stops.lvs (current line: "
                                 "7 - In function: SetTitle)"),
                      std::string::npos)
                << r.err;
        }
        ExpectTempDirEmpty();
    }
    // A linked program with a plug-in and a packed applet has both unpacked in the
    // temporary folder while it runs: both are gone after the failed run.
    std::string packed = MakeApplet(work + "/nolibs_stops.lvc", "nolibs_packed", "--flags 0x200 --pack");
    WriteFile(work + "/nolibs.lvp", FakePlugin());
    std::string program = Link(packed, "nolibs", "--plugin " + Quote(work + "/nolibs.lvp"));
    RunResult r = Run(env + Quote(program) + " -PRINTERROR -ERRORCODE 7");
    EXPECT_EQ(r.exitCode, 7) << r.err;
    EXPECT_NE(r.out.find("Unable to open window!"), std::string::npos) << r.out;
    ExpectTempDirEmpty();
}

// An applet that only records errors goes on past every command whose library cannot be
// loaded: each answers its own error, and the run ends with the applet's End code.
TEST_F(HollowLibraryRunTest, AnAppletRecordingErrorsGoesOnPastEachLibraryThatCannotBeLoaded)
{
    std::string applet = MakeApplet(Assemble("nolibs_caught"), "nolibs_caught");
    // Not a sound file of any reader's; the platform's decoder is the last one asked.
    WriteFile(work + "/nolibs.ogg", "OggS" + std::string(3000, 'x'));
    const struct {
        std::vector<std::string> hollow;
        const char *sink;
        const char *out;
    } cases[] = {
        // The windows, the sound device and the tray's bus.
        {{"libSDL2-2.0.so.0", "libdbus-1.so.3", "libsndfile.so.1"}, "sdl",
         "openfile 0\nopendisplay 1010\nopenaudio 1267\nsettrayicon 1348\nopenmusic 0\nwent on\n"},
        // The decoder, with sound that needs no SDL (SDL's own sound libraries need
        // libsndfile, so SDL does not load either).
        {{"libsndfile.so.1"}, "null",
         "openfile 0\nopendisplay 1010\nopenaudio 0\nsettrayicon 1348\nopenmusic 1357\nwent on\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sink);
        std::string env = Hollow(c.hollow) + "LUMIVARRA_AUDIO=" + c.sink + " ";
        RunResult r = Run(env + Quote(kBin + "/lumivarra") + " " + Quote(applet));
        EXPECT_EQ(r.exitCode, 4) << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
        ExpectTempDirEmpty();
    }
    // The script's error handler hears it with the command and its line instead.
    std::string handled = MakeApplet(Assemble("nolibs_handler"), "nolibs_handler");
    RunResult r = Run(Hollow({"libSDL2-2.0.so.0"}) + Quote(kBin + "/lumivarra") + " " + Quote(handled));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1010 SetTitle 6\nafter\n") << r.err;
    ExpectTempDirEmpty();
}

// Display 1's window waits for the first command that may reach a display. When it cannot
// open (no SDL), that command still runs as it would, whatever it is, and so does every
// later one but those that need a window, each of which answers "Unable to open window!".
// The first command was not run and answered 1010 in its place (Error's and Assert's own
// errors replaced), and a file it did not open ended the run at the next WriteLine.
TEST_F(HollowLibraryRunTest, OnlyACommandThatNeedsAWindowAnswersItsFailedOpening)
{
    std::string env = Hollow({"libSDL2-2.0.so.0"}) + "LUMIVARRA_AUDIO=null ";
    // A one-frame 8-bit sound and a 1x1 24-bit picture.
    WriteFile(work + "/s.wav", std::string("RIFF\x26\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x40\x1f\0\0"
                                           "\x01\0\x08\0data\x02\0\0\0\x80\x80",
                                           46));
    WriteFile(work + "/b.bmp", std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0"
                                           "\0\0\0\0\x04\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\0\0\0",
                                           58));
    const struct {
        const char *key, *command;
        std::vector<lvAppletArg> args;
        const char *code;
    } rows[] = {
        {"openfile", "openfile", {1, Str("t.txt"), "#MODE_WRITE"}, "0"},
        {"tempname", "gettempfilename", {}, "0"},
        {"wait", "wait", {1}, "0"},
        {"sample", "loadsample", {1, Str("s.wav")}, "0"},
        {"font", "setfont", {Str(":::default_sans"), 16}, "0"},
        {"brush", "loadbrush", {1, Str("b.bmp")}, "0"},
        {"error", "error", {Str("boom")}, "1239"},
        {"assert", "assert", {0}, "1493"},
        {"title", "settitle", {Str("no window")}, "1010"},
        {"write", "writeline", {1, Str("written")}, "0"},
        {"size", "changedisplaysize", {320, 200}, "1010"},
        {"close", "closefile", {1}, "0"},
    };
    const char *firsts[] = {"openfile", "error", "assert", "title"};
    for (const char *first : firsts) {
        SCOPED_TRACE(first);
        // The command that meets the failed opening first, then the others in order.
        lvAppletScript script;
        for (int pass = 0; pass < 2; pass++)
            for (const auto &r : rows)
                if ((pass == 0) == (std::string(r.key) == first)) script.Case(r.key, r.command, r.args);
        script.Line("getglobal r0 \"end\"\nloadk r1 4\ncall r0 2 1");
        WriteFile(work + "/table.lvs", script.Text());
        Tool(Quote(kBin + "/lvasm") + " " + Quote(work + "/table.lvs") + " -o " + Quote(work + "/table.lvc"));
        std::string applet = MakeApplet(work + "/table.lvc", "table");
        unlink((work + "/t.txt").c_str());
        RunResult r = Run(env + Quote(kBin + "/lumivarra") + " " + Quote(applet));
        EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
        std::map<std::string, std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            lines[line.substr(0, line.find(' '))] = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
        for (const auto &row : rows)
            EXPECT_EQ(lines[row.key].substr(0, lines[row.key].find(' ')), row.code) << row.key << "\n" << r.out;
        EXPECT_EQ(ReadFile(work + "/t.txt"), "written\r\n");
        EXPECT_NE(r.err.find("libSDL2-2.0.so.0 (windows, sound and input) could not be loaded"), std::string::npos)
            << r.err;
        ExpectTempDirEmpty();
    }
}

// With no window to be had (no display server in a login's usual environment: DISPLAY
// unset or naming none, a Wayland socket that does not answer, a runtime folder; or an
// SDL that cannot load), a command that draws on display 1, shows something there, makes
// a trigger only its input fires or reads or waits for its input answers "Unable to open
// window!" with the reason on the report's next line, under every error mode (a move
// losing nothing on the way: the checked build finds a leak); so does every layer
// command, where some said only that layers were off. What needs no window
// (loading, drawing into a selected brush, a network or message handler, reading such a
// handler back) runs as ever, and WaitEvent waits for an interval, the one thing here that
// can end it. Every run has a time limit: a button or key trigger made WaitEvent wait for
// ever.
TEST_F(HollowLibraryRunTest, EveryCommandThatReachesAWindowThatNeverOpenedAnswersIt)
{
    WriteFile(work + "/b.bmp", std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0"
                                           "\0\0\0\0\x04\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\0\0\0",
                                           58));
    bool video = std::system(("ffmpeg -v error -f lavfi -i testsrc=size=32x24:rate=10 -t 0.3 -pix_fmt yuv420p "
                              "-y " + Quote(work + "/v.mp4") + " </dev/null").c_str()) == 0;
    ASSERT_TRUE(video) << "ffmpeg could not make the video";
    const struct {
        const char *key, *command;
        std::vector<lvAppletArg> args;
        const char *code, *name;  // the answer; the command's name in the report (window rows)
    } setup[] = {
        {"brush", "loadbrush", {1, Str("b.bmp")}, "0", nullptr},
        {"bgpic", "loadbgpic", {2, Str("b.bmp")}, "0", nullptr},
        {"menu", "createmenu", {1, List({List({Str("File"), List({Fields({{"0", Str("Quit")}})})})})}, "0", nullptr},
        {"video", "openvideo", {1, Str("v.mp4")}, "0", nullptr},
        {"loadsprite", "loadsprite", {1, Str("b.bmp")}, "0", nullptr},
        {"textobject", "createtextobject", {1, Str("moved")}, "0", nullptr},
        {"palette", "createpalette", {1}, "0", nullptr},
        {"movelist", "addmove", {1, "#HIDELAYER", 1}, "0", nullptr},
        // Drawing into a selected brush needs no window.
        {"select", "selectbrush", {1}, "0", nullptr},
        {"intobrush", "box", {0, 0, 1, 1, "#RED"}, "0", nullptr},
        {"endselect", "endselect", {}, "0", nullptr},
    }, rows[] = {
        {"draw", "box", {0, 0, 10, 10, "#RED"}, "1010", "Box"},
        {"text", "print", {Str("hello")}, "1010", "Print"},
        {"showbrush", "displaybrush", {1, 0, 0}, "1010", "DisplayBrush"},
        {"layers", "enablelayers", {}, "1010", "EnableLayers"},
        {"transition", "displaytransitionfx", {2}, "1010", "DisplayTransitionFX"},
        {"playvideo", "playvideo", {1}, "1010", "PlayVideo"},
        {"popup", "popupmenu", {1}, "1010", "PopupMenu"},
        {"mouse", "mousex", {}, "1010", "MouseX"},
        {"sprite", "displaysprite", {1, 0, 0}, "1010", "DisplaySprite"},
        {"layer", "createlayer", {0, 0, 10, 10}, "1010", "CreateLayer"},
        {"insertlayer", "insertlayer", {1, "#BRUSH", 1, 0, 0}, "1010", "InsertLayer"},
        {"movelayer", "movelayer", {1, 5, 5}, "1010", "MoveLayer"},
        {"movelayerfrom", "movelayer", {1, 0, 0, 5, 5}, "1010", "MoveLayer"},
        {"selectlayer", "selectlayer", {1}, "1010", "SelectLayer"},
        {"movebrush", "movebrush", {1, 0, 0, 10, 10}, "1010", "MoveBrush"},
        {"movetext", "movetextobject", {1, 0, 0, 10, 10}, "1010", "MoveTextObject"},
        {"movesprite", "movesprite", {1, 0, 0, 10, 10}, "1010", "MoveSprite"},
        {"windowhandler", "installeventhandler", {Fields({{"onmousedown", "@debugprint"}})}, "1010",
         "InstallEventHandler"},
        // Only the window's input fires these: they are no reason for the waits below to wait.
        {"button", "createbutton", {1, 0, 0, 10, 10}, "1010", "CreateButton"},
        {"keydown", "createkeydown", {1, Str("ESC")}, "1010", "CreateKeyDown"},
        {"checkevent", "checkevent", {}, "1010", "CheckEvent"},
        {"waitevent", "waitevent", {}, "1010", "WaitEvent"},
    };
    // Every other command on layers: they cannot come on, whatever the command would say
    // of layers that are off or missing.
    const struct {
        const char *key, *command;
        std::vector<lvAppletArg> args;
    } layerRows[] = {
        {"disablelayers", "disablelayers", {}},
        {"freelayers", "freelayers", {}},
        {"removelayers", "removelayers", {}},
        {"copylayer", "copylayer", {1, 2}},
        {"removelayer", "removelayer", {1}},
        {"undo", "undo", {"#LAYER"}},
        {"swaplayers", "swaplayers", {1, 2}},
        {"setlayerzpos", "setlayerzpos", {1, 2}},
        {"layertofront", "layertofront", {1}},
        {"layertoback", "layertoback", {1}},
        {"showlayer", "showlayer", {1}},
        {"hidelayer", "hidelayer", {1}},
        {"translatelayer", "translatelayer", {1, 5, 5}},
        {"setlayername", "setlayername", {1, Str("a")}},
        {"layerexists", "layerexists", {Str("a")}},
        {"getlayeratpos", "getlayeratpos", {1, 1}},
        {"setlayershadow", "setlayershadow", {1, 1}},
        {"setlayerborder", "setlayerborder", {1, 1}},
        {"modifylayerframes", "modifylayerframes", {1, 2}},
        {"playlayer", "playlayer", {1}},
        {"stoplayer", "stoplayer", {1}},
        {"pauselayer", "pauselayer", {1}},
        {"resumelayer", "resumelayer", {1}},
        {"seeklayer", "seeklayer", {1, 0}},
        {"setlayervolume", "setlayervolume", {1, 32}},
        {"setlayerpalette", "setlayerpalette", {1, 1}},
        {"setlayerpen", "setlayerpen", {1, 1, 0}},
        {"getlayerpen", "getlayerpen", {1, 1}},
        {"setlayertransparentpen", "setlayertransparentpen", {1, 0}},
        {"setlayerdepth", "setlayerdepth", {1, 8}},
        {"grouplayer", "grouplayer", {Str("g"), 1}},
        {"ungrouplayer", "ungrouplayer", {Str("g"), 1}},
        {"getlayergroups", "getlayergroups", {}},
        {"getlayergroupmembers", "getlayergroupmembers", {Str("g")}},
        {"layergroupexists", "layergroupexists", {Str("g")}},
        {"dumplayers", "dumplayers", {}},
        {"domove", "domove", {1}},
        {"setlayerstyle", "setlayerstyle", {1, Fields({{"x", 5}})}},
        {"getlayerstyle", "getlayerstyle", {1}},
        {"transformlayer", "transformlayer", {1, 1, 0, 0, 1}},
        {"setlayeranchor", "setlayeranchor", {1, 0, 0}},
        {"setlayerfilter", "setlayerfilter", {1, List({})}},
        {"setlayertransparency", "setlayertransparency", {1, 128}},
        {"setlayerlight", "setlayerlight", {1, "#RED", 128}},
        {"setlayertint", "setlayertint", {1, "#RED", 128}},
        {"scalelayer", "scalelayer", {1, 20, 20}},
        {"rotatelayer", "rotatelayer", {1, 45}},
        {"nextframe", "nextframe", {1}},
        {"mergelayers", "mergelayers", {1, 2}},
        {"refreshlayer", "refreshlayer", {1}},
        {"renderlayer", "renderlayer", {1}},
        {"layerattribute", "getattribute", {"#LAYER", 1, "#ATTRXPOS"}},
        {"selectbgpiclayers", "selectbgpic", {2, "#SELMODE_LAYERS"}},
        {"layermask", "selectmask", {1, "#LAYER"}},
        {"layeralpha", "selectalphachannel", {1, "#LAYER"}},
        {"layerbrush", "converttobrush", {"#LAYER", 1, 5}},
        {"layerpalette", "selectpalette", {"#LAYER", 1}},
        {"layercollision", "collision", {"#LAYER", 1, 2}},
    };
    const std::vector<System> systems = Systems();
    ASSERT_FALSE(HasFatalFailure());
    for (const auto &system : systems) {
        SCOPED_TRACE(system.name);
        // Recorded and caught: every row answers, the run goes on and waits for the interval.
        for (Mode mode : {kRecorded, kCaught}) {
            SCOPED_TRACE(mode == kCaught ? "catching calls" : "ExitOnError(False)");
            lvAppletScript s;
            for (const auto &r : setup) s.Case(r.key, r.command, r.args);
            for (const auto &r : rows) s.Case(r.key, r.command, r.args);
            for (const auto &r : layerRows) s.Case(r.key, r.command, r.args);
            WaitForInterval(s);
            RunResult r = RunApplet(system.env, Text(s, mode));
            EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
            auto got = Lines(r.out);
            for (const auto &row : setup) EXPECT_EQ(got[row.key].substr(0, got[row.key].find(' ')), row.code) << row.key << "\n" << r.out;
            for (const auto &row : rows) EXPECT_EQ(got[row.key].substr(0, got[row.key].find(' ')), row.code) << row.key << "\n" << r.out;
            for (const auto &row : layerRows) EXPECT_EQ(got[row.key].substr(0, got[row.key].find(' ')), "1010") << row.key << "\n" << r.out;
            EXPECT_EQ(got.count("tick"), 1u) << r.out;
            EXPECT_EQ(got["nethandler"].substr(0, got["nethandler"].find(' ')), "0") << r.out;
            EXPECT_EQ(got["readback"], "called") << r.out;
            // A catching call keeps the code alone.
            EXPECT_EQ(got["handlerdata"], mode == kCaught ? "0 " + got["handlerdata"].substr(2) : "0 ud-text") << r.out;
        }
        // The default mode: the run ends at the row's command with its report.
        for (const auto &row : rows) {
            SCOPED_TRACE(row.key);
            lvAppletScript s;
            for (const auto &r : setup) s.Case(r.key, r.command, r.args);
            s.Case(row.key, row.command, row.args);
            s.Case("after", "gettempfilename", {});
            RunResult r = RunApplet(system.env, Text(s, kDefault));
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
            EXPECT_EQ(r.out.find("after"), std::string::npos) << r.out;
            EXPECT_NE(r.err.find(std::string("Unable to open window!\n") + row.name + ", " + system.reason),
                      std::string::npos)
                << r.err;
        }
        lvAppletScript s;
        WaitForInterval(s);
        RunResult r = RunApplet(system.env, Text(s, kDefault));
        EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
        EXPECT_EQ(r.out, "nethandler 0 Nil\nusermessage 0 Nil\nreadback called\nhandlerdata 0 ud-text\ntick\n") << r.err;
    }
    ExpectTempDirEmpty();
}

// Every command that only other platforms serve (every library's rows answered by the one
// unsupported command, as lvconstants lists them) answers 1288 where no window is to be
// had, as it does beside one: the first command of the run, which meets the window's
// failed start, and every later one. They answered 1010 "Unable to open window!", the
// display's and the requester's rows having made the shared command a window command;
// a command that does need the window still answers that. Under the default error mode
// the run ends at the first of them with the platform's message.
TEST_F(HollowLibraryRunTest, EveryUnsupportedCommandAnswersItsOwnErrorWithoutAWindow)
{
    std::vector<std::pair<std::string, std::string>> unsupported;  // library, command
    FILE *list = popen(("ASAN_OPTIONS=detect_leaks=0 " + Quote(kBin + "/lvconstants") + " --list").c_str(), "r");
    ASSERT_NE(list, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, list)) {
        std::istringstream fields(line);
        std::string kind, library, name;
        std::getline(fields, kind, '\t');
        std::getline(fields, library, '\t');
        std::getline(fields, name, '\n');
        if (kind == "unsupported") unsupported.push_back({library, name});
    }
    ASSERT_EQ(pclose(list), 0);
    // The libraries that have such commands: the mobile and amiga ones, and the display's,
    // the requester's, the icon's and the video's rows beside their own.
    std::set<std::string> libraries;
    for (const auto &u : unsupported) libraries.insert(u.first);
    for (const char *library : {"amiga", "mobile", "display", "requester", "icon", "video"})
        EXPECT_EQ(libraries.count(library), 1u) << library;
    ASSERT_GE(unsupported.size(), 27u);

    auto lower = [](std::string t) {
        for (char &c : t) c = (char)std::tolower((unsigned char)c);
        return t;
    };
    const std::vector<System> systems = Systems();
    ASSERT_FALSE(HasFatalFailure());
    for (const auto &system : systems) {
        SCOPED_TRACE(system.name);
        lvAppletScript s;
        // Once each first (the first meets the window's start), with arguments of any kind;
        // then after commands that need the window, with none.
        for (const auto &u : unsupported) s.Case("first" + u.second, lower(u.second), {Str("x"), 1});
        s.Case("box", "box", {0, 0, 10, 10, "#RED"});
        s.Case("title", "settitle", {Str("no window")});
        for (const auto &u : unsupported) s.Case("again" + u.second, lower(u.second), {});
        s.Line("getglobal r0 \"end\"\nloadk r1 4\ncall r0 2 1");
        RunResult r = RunApplet(system.env, Text(s, kRecorded));
        EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
        auto got = Lines(r.out);
        auto code = [&got](const std::string &key) { return got[key].substr(0, got[key].find(' ')); };
        for (const auto &u : unsupported) {
            EXPECT_EQ(code("first" + u.second), "1288") << u.first << " " << u.second << "\n" << r.out;
            EXPECT_EQ(code("again" + u.second), "1288") << u.first << " " << u.second << "\n" << r.out;
        }
        EXPECT_EQ(code("box"), "1010") << r.out;
        EXPECT_EQ(code("title"), "1010") << r.out;

        // The default mode: the run ends at the first one with its own report.
        lvAppletScript first;
        first.Case("vibrate", "vibrate", {});
        first.Case("after", "gettempfilename", {});
        r = RunApplet(system.env, Text(first, kDefault));
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_EQ(r.out.find("after"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("This feature is currently not supported on this platform!"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("Unable to open window!"), std::string::npos) << r.err;
    }
    ExpectTempDirEmpty();
}

// On a display whose window never opened, a wait that only the window's input can end
// (a key, a click, a typed line) answers "Unable to open window!" with the reason beside
// a time-out, an interval or a network handler, each of which can end a WaitEvent: it
// waited for ever there (the run's time limit) and the timer's function never ran.
TEST_F(HollowLibraryRunTest, AWaitForAWindowsInputThatNeverOpenedAnswersItBesideATimer)
{
    const struct {
        const char *name, *line;
    } sources[] = {
        {"a time-out", "getglobal r10 \"settimeout\"\nloadk r11 1\nclosure r12 tick\nloadk r13 300\ncall r10 4 1"},
        {"an interval", "getglobal r10 \"setinterval\"\nloadk r11 2\nclosure r12 tick\nloadk r13 20\ncall r10 4 1"},
        {"a network handler", "getglobal r10 \"installeventhandler\"\nnewtable r11 0 0\nloadk r12 \"onconnect\"\n"
                              "getglobal r13 \"debugprint\"\nsettable r11 r12 r13\ncall r10 2 1"},
    };
    const struct {
        const char *key, *command;
        std::vector<lvAppletArg> args;
        const char *name;
    } waits[] = {
        {"esc", "waitkeydown", {Str("ESC")}, "WaitKeyDown"},
        {"anykey", "waitkeydown", {Str("any")}, "WaitKeyDown"},
        {"leftmouse", "waitleftmouse", {}, "WaitLeftMouse"},
        {"rightmouse", "waitrightmouse", {}, "WaitRightMouse"},
        {"midmouse", "waitmidmouse", {}, "WaitMidMouse"},
        {"whilemouse", "whilemousedown", {}, "WhileMouseDown"},
        {"whileright", "whilerightmousedown", {}, "WhileRightMouseDown"},
        {"whilekey", "whilekeydown", {}, "WhileKeyDown"},
        {"inkeystr", "inkeystr", {0}, "InKeyStr"},
    };
    const std::vector<System> systems = Systems();
    ASSERT_FALSE(HasFatalFailure());
    for (const auto &system : systems) {
        SCOPED_TRACE(system.name);
        // Recorded and caught: every wait answers, the run goes on and ends at the timer.
        for (const auto &source : sources) {
            SCOPED_TRACE(source.name);
            for (Mode mode : {kRecorded, kCaught}) {
                SCOPED_TRACE(mode == kCaught ? "catching calls" : "ExitOnError(False)");
                lvAppletScript s;
                s.Line(source.line);
                for (const auto &w : waits) s.Case(w.key, w.command, w.args);
                WaitForInterval(s);
                RunResult r = RunApplet(system.env, Text(s, mode));
                EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
                auto got = Lines(r.out);
                for (const auto &w : waits) EXPECT_EQ(got[w.key].substr(0, 4), "1010") << w.key << "\n" << r.out;
                EXPECT_EQ(got.count("tick"), 1u) << r.out;
            }
        }
        // The default mode: the run ends at the wait with its report.
        for (const auto &wait : waits) {
            SCOPED_TRACE(wait.key);
            lvAppletScript s;
            s.Line(sources[0].line);
            s.Case(wait.key, wait.command, wait.args);
            s.Case("after", "gettempfilename", {});
            WaitForInterval(s);
            RunResult r = RunApplet(system.env, Text(s, kDefault));
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
            EXPECT_EQ(r.out.find("after"), std::string::npos) << r.out;
            EXPECT_NE(r.err.find(std::string("Unable to open window!\n") + wait.name + ", " + system.reason),
                      std::string::npos)
                << r.err;
        }
    }
    ExpectTempDirEmpty();
}

// The examples that draw and wait, run where no display server is (a login's usual
// environment: a runtime folder, no driver named): each ends at its first command that
// needs the window, with the reason, where shapes exited 0 having drawn into nothing and
// menus waited for ever; one whose container declares display 1 ends before its first
// command with the same report, where it said no more than "Unable to open window!". A
// tool that declares display 1 hidden (linked so, or by CreateDisplay as its first
// command) draws into its picture and ends with 0.
TEST_F(StartupRunTest, ExamplesEndAtTheirFirstWindowCommandWithoutADisplayServerAndHiddenToolsRun)
{
    const std::string env = NoDisplayServer();
    const struct {
        const char *example, *link, *report;
    } examples[] = {
        {"shapes", "", "Unable to open window!\nBox, no display server: DISPLAY is not set\nFile: shapes.lvs"},
        {"menus", "", "Unable to open window!\nSetDisplayAttributes, no display server: DISPLAY is not set\n"},
        {"slideshow", "--display-size 320x200", "Unable to open window!\nno display server: DISPLAY is not set\n"},
    };
    for (const auto &e : examples) {
        SCOPED_TRACE(e.example);
        std::string chunk = work + "/" + e.example + ".lvc";
        Tool(Quote(kBin + "/lvasm") + " " + Quote(std::string(LV_SOURCE_DIR) + "/examples/" + e.example + ".lvs") +
             " -o " + Quote(chunk));
        RunResult r = Run(env + Quote(kBin + "/lumivarra") + " " + Quote(MakeApplet(chunk, e.example, e.link)));
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(e.report), std::string::npos) << r.err;
    }
    lvAppletScript tool;
    tool.Case("box", "box", {0, 0, 10, 10, "#RED"});
    tool.Case("pixel", "readpixel", {0, 5});
    tool.Line("getglobal r0 \"end\"\nloadk r1 0\ncall r0 2 1");
    std::string text = tool.Text();
    const std::string recording = "getglobal r0 \"exitonerror\"\nloadk r1 0\ncall r0 2 1\n";
    text.erase(0, recording.size());
    const struct {
        const char *how, *script, *link;
    } hidden[] = {
        {"linked hidden", "", "--hidden"},
        {"CreateDisplay first", "getglobal r0 \"createdisplay\"\nloadk r1 1\nnewtable r2 0 1\nloadbool r3 1 0\n"
                                "settable r2 \"hidden\" r3\ncall r0 3 1\n", ""},
    };
    for (const auto &h : hidden) {
        SCOPED_TRACE(h.how);
        WriteFile(work + "/tool.lvs", h.script + text);
        Tool(Quote(kBin + "/lvasm") + " " + Quote(work + "/tool.lvs") + " -o " + Quote(work + "/tool.lvc"));
        RunResult r = Run(env + Quote(kBin + "/lumivarra") + " " + Quote(MakeApplet(work + "/tool.lvc", "tool", h.link)));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "box 0 Nil\npixel 0 16711680\n") << r.err;
    }
    ExpectTempDirEmpty();
}

// A windowed run whose display server goes away (here killed under it) ends as a failed
// run does rather than by Xlib's own exit: the error exit code the options give, and
// nothing left in the temporary folder, where the linked program had its plug-in folder,
// its unpacked applet and the file GetTempFileName made.
TEST_F(StartupRunTest, LosingTheDisplayServerEndsTheRunAsAFailedRun)
{
    std::string display;
    pid_t xvfb = StartXvfb(&display, "320x240x24");
    if (xvfb <= 0) GTEST_SKIP() << "Xvfb did not start";
    std::string applet = MakeApplet(Assemble("lost_display"), "lost_display", "--flags 0x200 --pack");
    WriteFile(work + "/lost.lvp", FakePlugin());
    std::string program = Link(applet, "lost_display", "--plugin " + Quote(work + "/lost.lvp"));
    std::string out = work + "/lost.out", err = work + "/lost.err";
    // The time limit only ends a run that outlives its server.
    std::string command = "cd " + Quote(work) + " && TMPDIR=" + Quote(tempDir) + " DISPLAY=" + display +
                          " SDL_VIDEODRIVER=x11 timeout -k 5 60 " + Quote(program) + " -ERRORCODE 7 >" + Quote(out) +
                          " 2>" + Quote(err) + " </dev/null";
    int status = -1;
    std::thread run([&] { status = std::system(command.c_str()); });
    std::string line;
    for (int i = 0; i < 1200 && line.empty(); i++) {
        std::string text = ReadFile(out);
        if (text.find('\n') != std::string::npos) line = text.substr(0, text.find('\n'));
        else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string temporary = line.rfind("running ", 0) == 0 ? line.substr(8) : "";
    EXPECT_EQ(access(temporary.c_str(), F_OK), 0) << "the run printed no temporary file: " << line;
    EXPECT_GE(ListDirectory(tempDir).size(), 2u) << "the plug-in folder and the applet are unpacked while it runs";
    KillXvfb(xvfb, display);
    run.join();
    ASSERT_TRUE(WIFEXITED(status)) << ReadFile(err);
    EXPECT_EQ(WEXITSTATUS(status), 7) << ReadFile(err);
    EXPECT_NE(ReadFile(err).find("the connection to the display server was lost"), std::string::npos)
        << ReadFile(err);
    ExpectTempDirEmpty();
}

// The same loss under a dialog: while a GTK dialog is open, after the dialogs were shown
// and closed (the loop writing meanwhile), and while SDL's message box stands in for them
// (a hollow libgtk-3: the dialog module cannot be loaded, which is said with the library's
// name, and FileRequest answers 1288). Each run ends once, as the runtime ends a failed
// run: its report, the error exit code, every line the applet wrote whole on disk (the
// numbers it printed each came after its line) and nothing left in the temporary folder.
TEST_F(HollowLibraryRunTest, LosingTheDisplayServerUnderADialogEndsTheRunOnce)
{
    if (std::system("command -v xdotool >/dev/null && command -v xwininfo >/dev/null") != 0)
        GTEST_SKIP() << "xdotool or xwininfo missing";
    const std::string module = kBin + "/lv_gtkdialogs.so";
    if (access(module.c_str(), R_OK) != 0) GTEST_SKIP() << "no GTK dialogs";
    std::string applet = MakeApplet(Assemble("lost_dialog"), "lost_dialog", "--flags 0x200 --pack");
    WriteFile(work + "/lost.lvp", FakePlugin());
    std::string program = Link(applet, "lost_dialog", "--plugin " + Quote(work + "/lost.lvp"));
    const std::string noGtk = Hollow({"libgtk-3.so.0"});
    const struct {
        const char *name;
        bool hollowGtk;
        const char *killUnder;  // the window on show when the server goes; null: the loop's
        const char *answers;    // what the requesters answered by then
    } cases[] = {
        {"under the file dialog", false, "Lost dialog", ""},
        {"after the dialogs", false, nullptr, "file 0\nsystem 0\n"},
        {"under SDL's box", true, "Lost box", "file 1288\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string display;
        pid_t xvfb = StartXvfb(&display, "640x480x24");
        ASSERT_GT(xvfb, 0) << "Xvfb did not start";
        std::string written = work + "/written.txt", out = work + "/lost.out", err = work + "/lost.err";
        unlink(written.c_str());
        std::string env = c.hollowGtk ? noGtk : "env LV_GTK_MODULE=" + Quote(module) + " ";
        // The time limit only ends a run that outlives its server.
        std::string command = "cd " + Quote(work) + " && TMPDIR=" + Quote(tempDir) + " timeout -k 5 60 " + env +
                              "DISPLAY=" + display + " SDL_VIDEODRIVER=x11 " + Quote(program) + " -ERRORCODE 7 >" +
                              Quote(out) + " 2>" + Quote(err) + " </dev/null";
        int status = -1;
        std::thread run([&] { status = std::system(command.c_str()); });
        const std::string x = "export DISPLAY=" + display + "; ";
        auto shown = [&](const char *title) {
            return std::system((x + "xwininfo -root -tree 2>/dev/null | grep -q '\"" + title + "\"'").c_str()) == 0;
        };
        // Numbers the loop printed.
        auto printed = [&] {
            std::istringstream lines(ReadFile(out));
            long last = 0;
            for (std::string line; std::getline(lines, line);)
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) last = std::stol(line);
            return last;
        };
        bool ready = false;
        for (int i = 0; i < 1200 && !ready; i++) {
            if (c.killUnder) {
                ready = shown(c.killUnder);
            } else {
                // Escape closes each dialog as it comes; then a few hundred lines, more
                // than a file buffer holds.
                ready = printed() >= 300;
                if (!ready && (shown("Lost dialog") || shown("Lost box")))
                    (void)std::system((x + "w=$(xdotool search --onlyvisible --name '^Lost (dialog|box)$' | head -1); "
                                           "[ -z \"$w\" ] || timeout 15 xdotool windowfocus --sync $w key Escape")
                                          .c_str());
            }
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(ready) << "the run never got there: " << ReadFile(out) << ReadFile(err);
        std::string temporary = ReadFile(out).substr(0, ReadFile(out).find('\n'));
        temporary = temporary.rfind("running ", 0) == 0 ? temporary.substr(8) : "";
        EXPECT_EQ(access(temporary.c_str(), F_OK), 0) << "the run printed no temporary file: " << temporary;
        EXPECT_GE(ListDirectory(tempDir).size(), 2u) << "the plug-in folder and the applet are unpacked";
        KillXvfb(xvfb, display);
        run.join();
        std::string output = ReadFile(out), errors = ReadFile(err);
        ASSERT_TRUE(WIFEXITED(status)) << errors;
        EXPECT_EQ(WEXITSTATUS(status), 7) << errors;
        const std::string lost = "the connection to the display server was lost";
        size_t first = errors.find(lost);
        EXPECT_NE(first, std::string::npos) << errors;
        EXPECT_EQ(errors.find(lost, first + 1), std::string::npos) << "the run ended twice:\n" << errors;
        EXPECT_EQ(output.rfind("running ", 0), 0u) << output;
        std::string answers;
        for (const char *prefix : {"file ", "system "})
            for (size_t at = output.find(std::string("\n") + prefix); at != std::string::npos;
                 at = output.find(std::string("\n") + prefix, at + 1))
                answers += output.substr(at + 1, output.find('\n', at + 1) - at);
        EXPECT_EQ(answers, c.answers);
        // The file: its first line, then the loop's lines in order, each whole, every one
        // whose number was printed among them (WriteLine ends lines with CR LF).
        std::string file = ReadFile(written), expected = "before the dialogs\r\n";
        for (long n = 1; expected.size() < file.size(); n++)
            expected += "line " + std::to_string(n) + " of the loop, written whole\r\n";
        EXPECT_TRUE(file == expected) << file.size() << " bytes, ending \""
                                      << file.substr(file.size() > 80 ? file.size() - 80 : 0) << "\"";
        if (long last = printed()) {
            EXPECT_NE(file.find("\nline " + std::to_string(last) + " of"), std::string::npos) << last;
        }
        if (c.hollowGtk) {
            EXPECT_NE(errors.find("libgtk-3.so.0) could not be loaded"), std::string::npos) << errors;
        }
        ExpectTempDirEmpty();
    }
}

// The run's process started in the background, its stdout and stderr into files (or
// stdout into what the command line names), and the X server to kill under it.
struct lvLostServerRun {
    pid_t xvfb = -1;
    std::string display;
    std::thread thread;
    int status = -1;
    std::chrono::steady_clock::time_point ended;
};

class LostServerRunTest : public StartupRunTest {
protected:
    // An applet made from assembly text.
    std::string AppletOf(const std::string &name, const std::string &text)
    {
        WriteFile(work + "/" + name + ".lvs", text);
        Tool(Quote(kBin + "/lvasm") + " " + Quote(work + "/" + name + ".lvs") + " -o " + Quote(work + "/" + name + ".lvc"));
        return MakeApplet(work + "/" + name + ".lvc", name);
    }

    // Starts a private X server and the applet on it with -ERRORCODE 7; stdout goes to
    // `out` (a file or a FIFO), stderr to err.
    bool Start(lvLostServerRun *run, const std::string &applet, const std::string &out, const std::string &err)
    {
        run->xvfb = StartXvfb(&run->display, "640x480x24");
        if (run->xvfb <= 0) return false;
        // The time limit only ends a run that outlives its server.
        std::string command = "cd " + Quote(work) + " && TMPDIR=" + Quote(tempDir) + " timeout -k 5 60 env LV_GTK_MODULE=" +
                              Quote(kBin + "/lv_gtkdialogs.so") + " DISPLAY=" + run->display +
                              " SDL_VIDEODRIVER=x11 " + Quote(kBin + "/lumivarra") + " " + Quote(applet) +
                              " -ERRORCODE 7 >" + Quote(out) + " 2>" + Quote(err) + " </dev/null";
        run->thread = std::thread([run, command] {
            run->status = std::system(command.c_str());
            run->ended = std::chrono::steady_clock::now();
        });
        return true;
    }

    // Kills the X server; answers the seconds from the kill to the run's end.
    double KillServerAndWait(lvLostServerRun *run)
    {
        auto killed = std::chrono::steady_clock::now();
        KillXvfb(run->xvfb, run->display);
        run->thread.join();
        return std::chrono::duration<double>(run->ended - killed).count();
    }

    // The report once, the error exit code, nothing left in the temporary folder.
    void ExpectEndedOnce(const lvLostServerRun &run, const std::string &errors)
    {
        ASSERT_TRUE(WIFEXITED(run.status)) << errors;
        EXPECT_EQ(WEXITSTATUS(run.status), 7) << errors;
        const std::string lost = "the connection to the display server was lost";
        size_t first = errors.find(lost);
        EXPECT_NE(first, std::string::npos) << errors;
        EXPECT_EQ(errors.find(lost, first + 1), std::string::npos) << "the run ended twice:\n" << errors;
        ExpectTempDirEmpty();
    }
};

// The X server lost while the first dialog starts, at many moments from the requester's
// call on: the dialog helper is starting then, its toolkit connecting and probing the
// server while the run's own connection may find the loss first. Whichever process finds
// the loss, the run ends once
// as a failed run: its report, the error exit code, every line of its file whole (the
// first one still buffered, the loop's if the requester answered before the loss) and
// nothing left in the temporary folder.
TEST_F(LostServerRunTest, LosingTheDisplayServerWhileTheFirstDialogStartsEndsTheRunOnce)
{
    if (access((kBin + "/lv_gtkdialogs.so").c_str(), R_OK) != 0) GTEST_SKIP() << "no GTK dialogs";

    // Milliseconds from the call to the kill: the toolkit's start on an idle machine falls
    // in the first two hundred, on a loaded one later.
    const int delays[] = {0, 60, 120, 20, 180, 90, 250, 40, 350, 150, 500, 10, 800, 220};
    int next = 0;
    for (const lvRequesterCall &r : kRequesterCalls) {
        // A window, a buffered line, a temporary file, the requester; then (answered before
        // the loss) numbered lines, each number printed once its line is written.
        std::string applet = AppletOf(
            std::string("lost_start_") + r.name,
            std::string(".line 5\n getglobal r0 \"cls\"\n call r0 1 1\n"
                        " getglobal r0 \"openfile\"\n loadk r1 1\n loadk r2 \"written.txt\"\n loadk r3 #MODE_WRITE\n"
                        " call r0 4 1\n getglobal r0 \"writeline\"\n loadk r1 1\n loadk r2 \"before the dialog\"\n"
                        " call r0 3 1\n getglobal r0 \"gettempfilename\"\n call r0 1 2\n"
                        " getglobal r1 \"debugprint\"\n loadk r2 \"running\"\n move r3 r0\n call r1 3 1\n.line 10\n ") +
                r.call +
                "\n getglobal r1 \"debugprint\"\n loadk r2 \"answered\"\n move r3 r0\n call r1 3 1\n"
                ".line 12\n loadk r0 0\nloop:\n add r0 r0 1\n getglobal r1 \"writeline\"\n loadk r2 1\n"
                " loadk r4 \"line \"\n move r5 r0\n loadk r6 \" written whole\"\n concat r3 r4 r6\n call r1 3 1\n"
                " getglobal r1 \"debugprint\"\n move r2 r0\n call r1 2 1\n getglobal r1 \"wait\"\n loadk r2 2\n"
                " call r1 2 1\n jmp loop\n return r0 1\n");
        for (int round = 0; round < 2; round++) {
            const int delay = delays[next++ % (sizeof delays / sizeof delays[0])];
            SCOPED_TRACE(std::string(r.name) + " killed " + std::to_string(delay) + " ms after the call");
            std::string written = work + "/written.txt", out = work + "/lost.out", err = work + "/lost.err";
            unlink(written.c_str());
            unlink(out.c_str());
            lvLostServerRun run;
            ASSERT_TRUE(Start(&run, applet, out, err)) << "Xvfb did not start";
            bool called = false;
            for (int i = 0; i < 2400 && !called; i++) {
                called = ReadFile(out).find('\n') != std::string::npos;
                if (!called) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_TRUE(called) << "the run never reached the requester: " << ReadFile(err);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            KillServerAndWait(&run);
            std::string output = ReadFile(out), errors = ReadFile(err);
            ExpectEndedOnce(run, errors);
            EXPECT_EQ(output.rfind("running ", 0), 0u) << output;
            // Every number printed had its line written before.
            ExpectLinesWrittenWhole(ReadFile(written), output);
        }
    }
}

// The X server lost while the script thread is blocked for ever in a write: into a FIFO
// whose reader never reads, or to its standard output, a pipe whose reader never reads.
// The ending waits for neither: the run ends of itself after the loss (well under a
// second on an idle machine; the bound of 30 s only tells a run blocked for good, which
// the run's limit of 60 s would end, from a starved one), the report is on the error
// output, the file whose line was only buffered has it, nothing is left in the temporary
// folder, and the exit code is the error code given.
TEST_F(LostServerRunTest, LosingTheDisplayServerWithTheScriptBlockedInAWriteEndsTheRun)
{
    const std::string head =
        ".line 5\n getglobal r0 \"cls\"\n call r0 1 1\n"
        " getglobal r0 \"openfile\"\n loadk r1 1\n loadk r2 \"written.txt\"\n loadk r3 #MODE_WRITE\n call r0 4 1\n"
        " getglobal r0 \"writeline\"\n loadk r1 1\n loadk r2 \"before the loss\"\n call r0 3 1\n"
        " getglobal r0 \"gettempfilename\"\n call r0 1 2\n";
    const struct {
        const char *name;
        const char *loop;  // writes until it blocks
    } cases[] = {
        {"a FIFO nobody reads",
         " getglobal r0 \"openfile\"\n loadk r1 2\n loadk r2 \"fifo\"\n loadk r3 #MODE_WRITE\n call r0 4 1\n"
         "loop:\n getglobal r0 \"writeline\"\n loadk r1 2\n loadk r2 \"a line into the FIFO that nobody reads\"\n"
         " call r0 3 1\n jmp loop\n return r0 1\n"},
        {"standard output nobody reads",
         "loop:\n getglobal r0 \"debugprint\"\n loadk r1 \"a line to the output that nobody reads\"\n"
         " call r0 2 1\n jmp loop\n return r0 1\n"},
    };
    const std::string fifo = work + "/fifo", output = work + "/output";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(output.c_str(), 0600), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string applet = AppletOf("lost_blocked", head + c.loop);
        std::string written = work + "/written.txt", err = work + "/lost.err";
        unlink(written.c_str());
        // Both read ends open for the whole run, never read.
        int fifoReader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        int outputReader = open(output.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fifoReader, 0);
        ASSERT_GE(outputReader, 0);
        lvLostServerRun run;
        ASSERT_TRUE(Start(&run, applet, output, err)) << "Xvfb did not start";
        const int reader = std::string(c.name).find("FIFO") != std::string::npos ? fifoReader : outputReader;
        // Full (short writes leave a part of a page unused): the writer is blocked.
        const int full = 65536 - 4096;
        int queued = 0;
        for (int i = 0; i < 1200 && queued < full; i++) {
            if (ioctl(reader, FIONREAD, &queued) != 0) queued = 0;
            if (queued < full) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_GE(queued, full) << "the pipe never filled: " << ReadFile(err);
        EXPECT_GE(ListDirectory(tempDir).size(), 1u) << "the temporary file is made while it runs";
        double seconds = KillServerAndWait(&run);
        close(fifoReader);
        close(outputReader);
        std::string errors = ReadFile(err);
        EXPECT_LT(seconds, 30.0) << errors;
        ExpectEndedOnce(run, errors);
        EXPECT_EQ(ReadFile(written), "before the loss\r\n");
    }
}

// ---- Script faults that must end as errors, not as crashes -----------------------------------

TEST_F(StartupRunTest, MemoryNameWithAnAddressOfTheScriptsChoiceIsNoFile)
{
    std::string applet = MakeApplet(Assemble("anyaddress"), "anyaddress");
    RunResult r = Run(Quote(kBin + "/lumivarra") + " " + Quote(applet));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("current line: 2 - In function: OpenFile"), std::string::npos) << r.err;
}

TEST_F(StartupRunTest, ReadingAHandleOfAnUndefinedVirtualFileFailsCleanly)
{
    std::string applet = MakeApplet(Assemble("undefined"), "undefined");
    RunResult r = Run(Quote(kBin + "/lumivarra") + " " + Quote(applet));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("only line"), std::string::npos) << "the data is gone: " << r.out;
    EXPECT_EQ(r.out.rfind("read:", 0), 0u) << r.out;
}

TEST_F(StartupRunTest, ErrorHandlerStaysQuietWhileErrorsAreOnlyRecorded)
{
    std::string applet = MakeApplet(Assemble("recorded_handler"), "recorded_handler");
    RunResult r = Run(Quote(kBin + "/lumivarra") + " " + Quote(applet));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "last error: 1045\n");
}

// An exception that is not a script error (here an allocation past the address space the
// run is given, while ReadBytes grows its string with an endless file) becomes the
// out-of-memory error of the command, with its line, the error mode and the report.
// The runtime starts in under 128 MB of address space: half a gigabyte leaves the string
// some 200 MB, where a gigabyte took twice 500 MB of fresh pages, 40 s on a loaded core.
// The run is bounded by its processor time (it takes a fraction of a second of it; a read
// that never stops is ended by the limit's signal), and by wall time only far above that.
TEST_F(StartupRunTest, OutOfMemoryInACommandIsAnErrorOfThatCommand)
{
#ifdef LV_SANITIZED
    // The sanitizers' operator new ends the process on a failed allocation instead of
    // throwing; RtErrorsTest.ForeignExceptionsBecomeTheCommandsError covers the boundary there.
    GTEST_SKIP() << "operator new cannot fail recoverably under the sanitizers";
#endif
    std::string applet = MakeApplet(Assemble("outofmemory"), "outofmemory");
    // The processor limit only ends a run that never meets the address limit: filling half a
    // gigabyte is some ten seconds of page faults on a quiet machine and several times that
    // on a busy one, where each fault costs more.
    RunResult r = Run("sh -c 'ulimit -v 524288 && ulimit -t 150 && exec \"$0\" \"$1\"' " + Quote(kBin + "/lumivarra") +
                          " " + Quote(applet),
                      600);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "last error: 1000\n");
    EXPECT_NE(r.err.find("current line: 7 - In function: ReadBytes"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Internal limit"), std::string::npos) << r.err;
}

TEST_F(StartupRunTest, ExitCodesWhoseLowByteIsZeroDoNotReadAsSuccess)
{
    std::string ended = MakeApplet(Assemble("end256"), "end256");
    RunResult r = Run(Quote(kBin + "/lumivarra") + " " + Quote(ended));
    EXPECT_EQ(r.exitCode, 255) << r.err;
    std::string failing = Link(MakeApplet(Assemble("fail"), "fail", "--flags 0x200"), "fail");
    for (const char *code : {"512", "768"}) {
        r = Run(Quote(failing) + " -ERRORCODE " + code);
        EXPECT_EQ(r.exitCode, 255) << code;
    }
    r = Run(Quote(failing) + " -ERRORCODE 257");
    EXPECT_EQ(r.exitCode, 1) << "other codes keep their low byte";
}

// An ISO-8859-1 applet names its linked files in ISO-8859-1: inline data and data in a
// block, the names given to lvlink in UTF-8 as the container stores them.
TEST_F(StartupRunTest, Latin1AppletOpensLinkedFilesWithNonAsciiNames)
{
    WriteFile(work + "/inline.txt", "inline line\n");
    WriteFile(work + "/block.txt", "block line\n");
    std::string applet = MakeApplet(Assemble("latin1"), "latin1",
                                    "--encoding latin1 --file " + Quote("caf\xc3\xa9.txt=" + work + "/inline.txt") +
                                        " --block-file " + Quote("bl\xc3\xb6" "ck.txt=" + work + "/block.txt"));
    // Run from elsewhere, where no such files lie on disk.
    std::string elsewhere = work + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    std::string moved = elsewhere + "/latin1.lva";
    ASSERT_EQ(rename(applet.c_str(), moved.c_str()), 0);
    unlink((work + "/inline.txt").c_str());
    unlink((work + "/block.txt").c_str());
    RunResult r = Run(Quote(kBin + "/lumivarra") + " " + Quote(moved));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "inline line\nblock line\n0 0\n");
}

// Files linked into an applet read the same in the applet file and in a program linked
// from it, packed or not: in a linked program the container sits behind the runtime's own
// bytes, and a linked file's place must count from there. The sources are gone and the
// run is started from another folder, so only the applet's copies can answer.
TEST_F(StartupRunTest, LinkedFilesLoadAndReadBackWholeFromAppletsAndLinkedPrograms)
{
    ASSERT_EQ(mkdir((work + "/src").c_str(), 0700), 0);
    const std::string sources[][2] = {
        {"one.png", std::string(LV_SOURCE_DIR) + "/tests/ui/icons_fixtures/blue32.png"},
        {"beep.wav", std::string(LV_SOURCE_DIR) + "/tests/media/media_applets/ramp480.wav"},
        {"face.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    };
    for (const auto &s : sources) WriteFile(work + "/src/" + s[0], ReadFile(s[1]));
    for (const auto &s : sources) ASSERT_FALSE(ReadFile(work + "/src/" + s[0]).empty()) << s[1];
    const std::string links = "--file " + Quote("one.png=" + work + "/src/one.png") + " --block-file " +
                              Quote("beep.wav=" + work + "/src/beep.wav") + " --file " +
                              Quote("face.ttf=" + work + "/src/face.ttf") + " --font " +
                              Quote("1:20=" + work + "/src/face.ttf");
    std::string chunk = Assemble("linked_files");
    std::string raw = MakeApplet(chunk, "files_raw", links);
    std::string packed = MakeApplet(chunk, "files_packed", "--pack " + links);
    const std::string commands[] = {
        Quote(kBin + "/lumivarra") + " " + Quote(raw),
        Quote(Link(raw, "files_raw_program")),
        Quote(Link(packed, "files_packed_program")),
    };
    std::string expected[3];
    for (int i = 0; i < 3; i++) expected[i] = ReadFile(work + "/src/" + sources[i][0]);
    (void)std::system(("rm -rf " + Quote(work + "/src")).c_str());
    std::string elsewhere = work + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    for (const std::string &command : commands) {
        SCOPED_TRACE(command);
        RunResult r = Run("env -C elsewhere SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=offscreen "
                          "FONTCONFIG_FILE=/dev/null " + command);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The linked font was opened at start-up: "Hello" has its width at size 20.
        EXPECT_GT(std::atoi(r.out.c_str()), 30) << r.out;
        for (int i = 0; i < 3; i++) {
            // The run works in the folder of its applet or program.
            std::string copy = work + "/" + sources[i][0] + ".out";
            EXPECT_TRUE(ReadFile(copy) == expected[i]) << sources[i][0] << " differs from its source";
            unlink(copy.c_str());
        }
        ExpectTempDirEmpty();
    }
}

// ---- Folders, catalogs and fonts linked by lvlink ---------------------------------------------

TEST_F(StartupRunTest, LinkedFolderIsListedAndReadAsIfOnDisk)
{
    ASSERT_EQ(mkdir((work + "/tree").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((work + "/tree/sub").c_str(), 0700), 0);
    WriteFile(work + "/tree/a.txt", "alpha\n");
    WriteFile(work + "/tree/sub/b.txt", "beta\n");
    std::string chunk = Assemble("linked_dir");
    std::string raw = MakeApplet(chunk, "dir_raw", "--directory " + Quote("1:tree=" + work + "/tree"));
    std::string packed = MakeApplet(chunk, "dir_packed", "--pack --directory " + Quote("1:tree=" + work + "/tree"));
    std::string program = Link(packed, "dir_program");
    // The folder is gone: only the applet's copy can answer.
    (void)std::system(("rm -rf " + Quote(work + "/tree")).c_str());
    const std::string expected = "2 1\na.txt 0 6 15\nsub 1\nalpha\n:::1,sub\nbeta\n";
    for (const std::string &command : {Quote(kBin + "/lumivarra") + " " + Quote(raw), Quote(program)}) {
        SCOPED_TRACE(command);
        RunResult r = Run(command);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
    ExpectTempDirEmpty();
}

TEST_F(StartupRunTest, LinkedCatalogAnswersInTheUsersLanguage)
{
    ASSERT_EQ(mkdir((work + "/cats").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((work + "/cats/german").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((work + "/cats/deutsch").c_str(), 0700), 0);
    WriteFile(work + "/cats/german/app.catalog", "Hallo\nWelt\n");
    WriteFile(work + "/cats/deutsch/alt.catalog", "Servus\n");
    std::string chunk = Assemble("linked_catalog");
    struct Case {
        const char *link;    // lvlink --catalog
        const char *lang;    // the user's language
        const char *output;  // the three strings
    } cases[] = {
        {"app.catalog", "de_DE.UTF-8", "Hallo Welt Seven\n"},
        {"alt.catalog", "de_DE.UTF-8", "Servus World Seven\n"},  // found under the native name
        {"", "de_DE.UTF-8", "Servus World Seven\n"},  // no name: the first *.catalog, depth-first
        {"app.catalog", "C", "Hello World Seven\n"},          // English needs no catalog
        {"other.catalog", "de_DE.UTF-8", "Hello World Seven\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.link) + " " + c.lang);
        std::string applet = MakeApplet(chunk, "catalog", "--catalog " + Quote(std::string(c.link) + "=" + work + "/cats"));
        RunResult r = Run(std::string("env LC_ALL= LC_MESSAGES= LANG=") + c.lang + " " + Quote(kBin + "/lumivarra") + " " +
                          Quote(applet));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.output);
    }
}

TEST_F(StartupRunTest, LinkedTrueTypeFontIsOpenedAtStartAndByItsName)
{
    // A copy under a name no font service knows: only the applet's copy can answer.
    std::string face = work + "/DejaVuSans.ttf";
    (void)std::system(("cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf " + Quote(face)).c_str());
    std::string applet = MakeApplet(Assemble("linked_font"), "font", "--font " + Quote("1:20=" + face));
    unlink(face.c_str());
    RunResult r = Run("env FONTCONFIG_FILE=/dev/null " + Quote(kBin + "/lumivarra") + " " + Quote(applet));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::string linked, disk;
    std::getline(lines, linked);
    std::getline(lines, disk);
    EXPECT_EQ(linked, disk);
    int height = 0, width = 0;
    ASSERT_EQ(std::sscanf(linked.c_str(), "%d %d", &height, &width), 2) << r.out;
    EXPECT_EQ(height, 20);
    EXPECT_GT(width, 30);
}

// Two font files of one stem (f.ttf and f.otf) linked as fonts 3 and 4: each opens its own
// face, and the stem opens the first. Font 4 opened font 3's face, with no word.
TEST_F(StartupRunTest, LinkedFontsOfOneStemOpenTheirOwnFaces)
{
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
    std::string regular = work + "/f.ttf", bold = work + "/f.otf";
    if (std::system(("cp " + Quote(dejavu + "DejaVuSans.ttf") + " " + Quote(regular) + " && cp " +
                     Quote(dejavu + "DejaVuSans-Bold.ttf") + " " + Quote(bold)).c_str()) != 0)
        GTEST_SKIP() << "no DejaVu Sans and its bold face";
    std::string applet = MakeApplet(Assemble("linked_fonts_stem"), "fonts_stem",
                                    "--font " + Quote("3:30=" + regular) + " --font " + Quote("4:30=" + bold));
    unlink(regular.c_str());
    unlink(bold.c_str());
    RunResult r = Run("env FONTCONFIG_FILE=/dev/null " + Quote(kBin + "/lumivarra") + " " + Quote(applet));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    int first = 0, second = 0, byStem = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d %d", &first, &second, &byStem), 3) << r.out;
    EXPECT_GT(first, 100);
    EXPECT_GT(second, first) << "the bold face is wider";
    EXPECT_EQ(byStem, first);
}

TEST_F(StartupRunTest, ErrorReportsNamePluginCommandsAsSpelled)
{
    std::string applet = MakeApplet(Assemble("loadplugin"), "loadplugin");
    RunResult r = Run(Quote(kBin + "/lumivarra") + " " + Quote(applet));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("current line: 2 - In function: LoadPlugin)"), std::string::npos) << r.err;
}

TEST_F(StartupRunTest, TimestampsCountFromTheProgramsStart)
{
    std::string applet = MakeApplet(Assemble("timestamp"), "timestamp");
    RunResult r = Run(Quote(kBin + "/lumivarra") + " " + Quote(applet));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    double seconds = std::strtod(r.out.c_str(), nullptr);
    EXPECT_GT(seconds, 0) << "counted from the first call: " << r.out;
    EXPECT_LT(seconds, 30) << r.out;
}

TEST_F(StartupRunTest, StopSignalEndsTheRunAndStillCleansUp)
{
    std::string applet = MakeApplet(Assemble("forever"), "forever", "--unpack-to-file");
    WriteFile(work + "/forever.lvp", FakePlugin());
    std::string program = Link(applet, "forever", "--plugin " + Quote(work + "/forever.lvp"));
    // The program is stopped by its id once it printed that it runs; a watchdog ends it
    // after 20 s should it not react. The watchdog takes its sleep with it when it is
    // called off: a sleep left behind holds the test's output open, and ctest waits for
    // that to close.
    std::string out = work + "/forever.out";
    std::string command = "cd " + Quote(work) + " && { TMPDIR=" + Quote(tempDir) + " " + Quote(program) + " >" +
                          Quote(out) + " & pid=$!; ( trap 'kill $! 2>/dev/null; exit 0' TERM; sleep 20 & wait $!; kill -KILL $pid 2>/dev/null ) & dog=$!; " +
                          "for i in $(seq 200); do grep -q running " + Quote(out) +
                          " 2>/dev/null && break; sleep 0.05; done; kill -TERM $pid; wait $pid; rc=$?; " +
                          "kill $dog 2>/dev/null; exit $rc; }";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(ReadFile(out), "running\n");
    ExpectTempDirEmpty();
}

TEST_F(StartupRunTest, DebugOutputTracesCommandCallsUnlessDebugOutputIsOff)
{
    std::string hello = Quote(kBin + "/lumivarra") + " " + Quote(kBuild + "/examples/hello.lva");
    RunResult r = Run(hello + " -DEBUGOUTPUT");
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.out.find("Now calling debugprint() with arguments #1=(STRING)\"Hello from Lumivarra!\""),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Now calling end()"), std::string::npos) << r.out;
    // NODEBUG silences the trace and DebugPrint alike; End still gives its code.
    r = Run(hello + " -DEBUGOUTPUT -NODEBUG");
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(r.out, "");
}

// ---- Debug channel ---------------------------------------------------------------------------

TEST_F(StartupRunTest, FileDebugDeviceReceivesTheDebugOutput)
{
    std::string log = work + "/debug.log";
    RunResult r = Run(Quote(kBin + "/lumivarra") + " " + Quote(kBuild + "/examples/hello.lva") + " -DEBUGDEVICE " +
                      Quote("::file" + log));
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(r.out, "");
    std::string text = ReadFile(log);
    // With a debug device the run is not quiet: banner and status line come first.
    EXPECT_NE(text.find("Loading applet hello.lva...done\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Hello from Lumivarra!\n"), std::string::npos) << text;

    // An applet whose header asks for quiet runs prints only its own lines.
    std::string quiet = MakeApplet(kBuild + "/examples/hello.lvc", "quiet", "--flags 0x100");
    r = Run(Quote(kBin + "/lumivarra") + " " + Quote(quiet) + " -DEBUGDEVICE " + Quote("::file" + log));
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(ReadFile(log), "Hello from Lumivarra!\n");
}

}  // namespace

// The dos library through the built runtime executable: a stop signal ends a long
// synchronous copy or a captured Execute promptly, a program linked into the applet runs
// from either argument form, an async operation is an object that the shut-down frees, a
// full disk is a failed write up to the run's end, an in-memory file opened to write starts
// empty, and an unknown file handle is answered through the error mode.
#include "tests/stop_budget.h"
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One run of the executable with its output in a file.
class AppletRun {
public:
    pid_t pid = -1;
    std::string outName;

    // Starts lumivarra on build/tests/libs/dos_exe/<stem>.lva with "-arg value" pairs.
    bool Start(const std::string &stem, const std::vector<std::string> &args)
    {
        char name[] = "/tmp/lv_dos_exe_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) return false;
        outName = name;
        std::vector<std::string> words = {std::string(LV_BIN_DIR) + "/lumivarra",
                                          std::string(LV_BUILD_DIR) + "/tests/libs/dos_exe/" + stem + ".lva"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, 1);
        posix_spawn_file_actions_adddup2(&actions, fd, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Some applets draw or make sounds: their window is one in memory and their sound
        // device SDL's dummy one, asked for by name.
        std::vector<std::string> environment = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
        for (char **e = environ; *e; e++)
            if (std::strncmp(*e, "SDL_VIDEODRIVER=", 16) != 0 && std::strncmp(*e, "SDL_AUDIODRIVER=", 16) != 0)
                environment.push_back(*e);
        std::vector<char *> envp;
        for (std::string &e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fd);
        return rc == 0;
    }
    // Waits up to limit for the end; the wait status, or -1 (then the run is killed).
    int Wait(std::chrono::milliseconds limit)
    {
        auto until = Clock::now() + limit;
        int status = 0;
        while (Clock::now() < until) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    std::string Output() const
    {
        std::ifstream in(outName);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    ~AppletRun()
    {
        if (!outName.empty()) unlink(outName.c_str());
    }
};

// Waits (bounded) until the condition holds.
template <class F> bool WaitFor(F condition, std::chrono::seconds limit = std::chrono::seconds(20))
{
    auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// True when the process holds a descriptor on the path.
bool HoldsOpen(pid_t pid, const std::string &path)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        std::error_code ec2;
        if (fs::read_symlink(e.path(), ec2) == path) return true;
    }
    return false;
}

// True when the process has a child process.
bool HasChild(pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        std::ifstream in(e.path() / "children");
        std::string text;
        if (std::getline(in, text) && !text.empty()) return true;
    }
    return false;
}

class DosExeTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/lvdosexeXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Runs the applet to its end: exit code 0 and every text among its output.
    void ExpectCleanRun(const std::string &stem, const std::vector<std::string> &args,
                        const std::vector<std::string> &texts)
    {
        AppletRun run;
        ASSERT_TRUE(run.Start(stem, args));
        int status = run.Wait(std::chrono::seconds(20));
        ASSERT_TRUE(status != -1 && WIFEXITED(status)) << stem;
        std::string out = run.Output();
        EXPECT_EQ(WEXITSTATUS(status), 0) << stem << "\n" << out;
        for (const std::string &text : texts) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    }
    // Sends SIGINT once ready() holds, 200 ms on; the run must end within half a second of
    // the signal with the interrupt's exit code, before the command's next line.
    void ExpectPromptStop(AppletRun &run, const std::function<bool()> &ready, const char *what)
    {
        ASSERT_TRUE(WaitFor(ready)) << what << ": never got going\n" << run.Output();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(waitpid(run.pid, nullptr, WNOHANG), 0) << what << ": ended by itself\n" << run.Output();
        auto sent = Clock::now();
        kill(run.pid, SIGINT);
        int status = run.Wait(std::chrono::seconds(20));
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
        ASSERT_NE(status, -1) << what << ": still running 20 s after SIGINT";
        EXPECT_TRUE(WIFEXITED(status)) << what;
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << what << "\n" << run.Output();
        EXPECT_LT(took, kStopBudgetMs) << what;
        // The script's own line after the copy; the stop's report may say what was copied.
        std::istringstream lines(run.Output());
        for (std::string line; std::getline(lines, line);) EXPECT_NE(line, "copied") << what << "\n" << run.Output();
    }
};

}  // namespace

// A copy that never ends by itself (a device that is never exhausted onto /dev/null) and
// a large tree: both inside the command, without a callback.
TEST_F(DosExeTest, AnInterruptEndsALongSynchronousCopy)
{
    {
        AppletRun run;
        ASSERT_TRUE(run.Start("copy_file", {"-from", "/dev/zero", "-to", "/dev/null"}));
        ExpectPromptStop(run, [&] { return HoldsOpen(run.pid, "/dev/zero"); }, "device copy");
    }
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));  // an ended copy removes nothing it did not make

    fs::create_directories(dir + "/src");
    for (int i = 0; i < 20000; i++) std::ofstream(dir + "/src/f" + std::to_string(i));
    AppletRun run;
    ASSERT_TRUE(run.Start("copy_tree", {"-from", dir + "/src", "-to", dir + "/dst"}));
    ExpectPromptStop(run, [&] { return fs::exists(dir + "/dst/f0"); }, "tree copy");
    EXPECT_LT(std::distance(fs::directory_iterator(dir + "/dst"), fs::directory_iterator()), 20000);
}

TEST_F(DosExeTest, AnInterruptEndsAnExecuteThatCapturesOutput)
{
    AppletRun run;
    ASSERT_TRUE(run.Start("execute_capture", {"-command", "sleep 15"}));
    ExpectPromptStop(run, [&] { return HasChild(run.pid); }, "Execute");
}

// Execute without options waits for the program too, and sees the stop request as well.
TEST_F(DosExeTest, AnInterruptEndsAnExecuteThatWaits)
{
    {
        AppletRun run;
        ASSERT_TRUE(run.Start("execute_plain", {"-command", "sleep 15"}));
        ExpectPromptStop(run, [&] { return HasChild(run.pid); }, "Execute");
        EXPECT_EQ(run.Output().find("ran"), std::string::npos);
    }
    ExpectCleanRun("execute_plain", {"-command", "sh -c 'exit 3'"}, {"ran"});
}

TEST_F(DosExeTest, ExecuteCapturesAndEndsNormally)
{
    ExpectCleanRun("execute_capture", {"-command", "sh -c 'echo out; exit 4'"}, {"4 out"});
}

// The program part of one command line is looked up among the linked files too.
TEST_F(DosExeTest, ALinkedProgramRunsFromEitherArgumentForm)
{
    ExpectCleanRun("linked_tool", {}, {"0 tool:A1", "0 tool:B2"});
}

// Type 61 is a registered object type: its handles have a type and carry data, and an
// operation still pending at the end is freed by the shut-down (the ASan build's leak
// check sees it otherwise).
TEST_F(DosExeTest, AnAsyncOperationIsAnObject)
{
    fs::create_directories(dir + "/src/sub");
    std::ofstream(dir + "/src/sub/a.txt") << "a";
    ExpectCleanRun("async_object", {"-from", dir + "/src", "-to", dir + "/dst"}, {"61 kept 61"});
}

// A run that ends on a file that would not open, or on a JSON text that is not one, says
// where: the folder that is missing, the line and column of the text (in characters) and
// what was wrong there; the message alone named only the file, or nothing.
TEST_F(DosExeTest, ErrorsThatEndTheRunSayWhere)
{
    struct Case {
        const char *name, *applet;
        std::string file, content, report;
    };
    const std::string missing = dir + "/out3/slide-01.txt", notFolder = dir + "/plain.txt/x.txt";
    std::ofstream(dir + "/plain.txt") << "x";
    const Case cases[] = {
        {"missing folder", "write_open", missing, "",
         "Cannot write to file " + missing + " !\nOpenFile, the folder \"" + dir + "/out3\" does not exist\n"},
        {"file as folder", "write_open", notFolder, "",
         "Cannot write to file " + notFolder + " !\nOpenFile, \"" + dir + "/plain.txt\" is no folder\n"},
        {"comma", "deserialize", dir + "/comma.json", "{\n  \"a\": 1,\n  \"b\": [1, 2,, 3]\n}",
         "Error deserializing item!\nDeserializeTable, line 3, column 14 of the JSON text: unexpected \",\"\n"},
        {"cut", "deserialize", dir + "/cut.json", "[1, 2",
         "Error deserializing item!\nDeserializeTable, line 1, column 5 of the JSON text: the text ends before the "
         "document does\n"},
        // Columns count characters: "é" is two bytes.
        {"characters", "deserialize", dir + "/utf8.json", "{\"\xC3\xA9t\xC3\xA9\": tru}",
         "Error deserializing item!\nDeserializeTable, line 1, column 12 of the JSON text: unexpected \"}\"\n"},
        {"escape", "deserialize", dir + "/escape.json", "[\"a\\qb\"]",
         "Error deserializing item!\nDeserializeTable, line 1, column 5 of the JSON text: an unknown escape after "
         "\\\n"},
    };
    for (const Case &c : cases) {
        if (!c.content.empty()) std::ofstream(c.file, std::ios::binary) << c.content;
        AppletRun run;
        ASSERT_TRUE(run.Start(c.applet, {"-file", c.file}));
        int status = run.Wait(std::chrono::seconds(20));
        ASSERT_TRUE(status != -1 && WIFEXITED(status)) << c.name;
        std::string out = run.Output();
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.name << "\n" << out;
        EXPECT_NE(out.find(c.report), std::string::npos) << c.name << "\n" << out;
    }
    // A caught error's detail does not follow a later error with the same code.
    AppletRun run;
    ASSERT_TRUE(run.Start("stale_detail", {"-file", missing, "-dir", dir, "-name", "plain.txt"}));
    int status = run.Wait(std::chrono::seconds(20));
    ASSERT_TRUE(status != -1 && WIFEXITED(status));
    std::string out = run.Output();
    EXPECT_NE(out.find("caught 1052"), std::string::npos) << out;
    EXPECT_NE(out.find("Cannot write to file " + dir + "/plain.txt !\nFile: "), std::string::npos) << out;
    EXPECT_EQ(out.find("does not exist"), std::string::npos) << out;
}

// A full disk (/dev/full) is a failed write wherever it shows: the write that finds the
// buffer full, FlushFile, every later write and the close of that file, StringToFile,
// SaveSample, SaveBrush and SaveAnim (1530 where a picture's close is what failed); and a
// file left open whose bytes the end of the run cannot write out fails the run, naming the file. All of them answered 0 and the data was gone.
TEST_F(DosExeTest, AFullDiskIsAFailedWrite)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    AppletRun run;
    ASSERT_TRUE(run.Start("full_disk", {"-file", "/dev/full"}));
    int status = run.Wait(std::chrono::seconds(20));
    ASSERT_TRUE(status != -1 && WIFEXITED(status));
    std::string out = run.Output();
    // The first line sits in the stream's buffer: only the flush meets the full disk.
    EXPECT_NE(out.find("full 0 1005 1005 1005 1005 1005"), std::string::npos) << out;
    // SaveBrush as BMP and PNG, SaveAnim as GIF. A picture that fits the buffer meets the
    // full disk at the close, and the picture writers answer that with 1530 "Error closing
    // file handle!" (PNG, GIF). BMP checks the header's length by the file's position, which
    // writes the header out: its bytes meet the full disk there, a failed write (1005).
    EXPECT_NE(out.find("pictures 1005 1530 1530"), std::string::npos) << out;
    EXPECT_NE(out.find("left open"), std::string::npos) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("Could not write all characters to file!"), std::string::npos) << out;
    EXPECT_NE(out.find("the file \"/dev/full\" could not be written whole at the end of the run"), std::string::npos)
        << out;
}

// An anim stream left unfinished is finished at the end of the run; when its file cannot
// be written out, the run fails naming it (it ended with 0, the file cut short).
TEST_F(DosExeTest, AnAnimStreamTheEndCannotFinishFailsTheRun)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    AppletRun run;
    ASSERT_TRUE(run.Start("full_disk_anim", {"-file", "/dev/full"}));
    int status = run.Wait(std::chrono::seconds(20));
    ASSERT_TRUE(status != -1 && WIFEXITED(status));
    std::string out = run.Output();
    EXPECT_NE(out.find("left open"), std::string::npos) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("the anim file \"/dev/full\" could not be written whole at the end of the run"),
              std::string::npos)
        << out;
}

// A writable in-memory file opened to write starts empty, as a plain file does; opened to
// update it keeps what it held. Writing "AB" left "ABllo world" in both.
TEST_F(DosExeTest, WritingAnInMemoryFileMakesItAnew)
{
    ExpectCleanRun("memory_write", {}, {"write AB update ABllo world"});
}

// A handle that names no file or directory is the command's answer, as an unknown brush
// is: a catching call gets the code (1179 and 1318 for numbers, 1041 for the value of a
// closed file), with errors off the script goes on with it as the last error, and only
// with errors on does it end the run. It ended the run through every catch.
TEST_F(DosExeTest, AnUnknownHandleIsAnsweredThroughTheErrorMode)
{
    AppletRun run;
    ASSERT_TRUE(run.Start("unknown_handle", {}));
    int status = run.Wait(std::chrono::seconds(20));
    ASSERT_TRUE(status != -1 && WIFEXITED(status));
    std::string out = run.Output();
    EXPECT_NE(out.find("caught 1179 1179 1318 1318 1041"), std::string::npos) << out;
    EXPECT_NE(out.find("recorded 1179"), std::string::npos) << out;
    EXPECT_EQ(out.find("went on"), std::string::npos) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("Could not find file handle 99!"), std::string::npos) << out;
}

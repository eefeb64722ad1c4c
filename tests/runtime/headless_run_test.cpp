// Runs of the built runtime where no display server is, in the environment a login has
// there (no video driver named, DISPLAY and WAYLAND_DISPLAY unset, with and without a
// private runtime folder), against the same runs under a virtual X server.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/runtime/integ_run_util.h"
#include "tests/ui/xvfb_server.h"

namespace {

const std::string kBin = LV_BIN_DIR;

class HeadlessRunTest : public ::testing::Test {
protected:
    std::string work;  // this test's scratch folder

    void SetUp() override
    {
        char pattern[] = "/tmp/lv_headless_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
        ASSERT_EQ(mkdir((work + "/xdg").c_str(), 0700), 0);
    }

    void TearDown() override { (void)std::system(("rm -rf " + Quote(work)).c_str()); }

    // Runs a shell command line in the scratch folder; the time-out only stops a hung run.
    RunResult Run(const std::string &commandLine, int seconds = 60)
    {
        std::string out = work + "/.out", err = work + "/.err";
        std::string command = "cd " + Quote(work) + " && timeout " + std::to_string(seconds) + " " + commandLine +
                              " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null";
        int status = std::system(command.c_str());
        return RunResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
    }
};

// The network reference's example (a server and a client in one applet, its handlers
// called from WaitEvent) needs no window: run as written where no display server is (a
// login's environment, and one without a runtime folder, where SDL had nothing to fall
// back to), it prints what it prints with one, where InstallEventHandler answered "Unable
// to open window!" and the run ended.
TEST_F(HeadlessRunTest, TheNetworkReferencesExampleRunsAlikeWithAndWithoutADisplayServer)
{
    std::string page = ReadFile(std::string(LV_SOURCE_DIR) + "/docs/commands/network.md");
    size_t from = page.find("```lvs\n");
    ASSERT_NE(from, std::string::npos);
    from += 7;
    std::ofstream(work + "/net.lvs") << page.substr(from, page.find("```", from) - from);
    RunResult tool = Run(Quote(kBin + "/lvasm") + " " + Quote(work + "/net.lvs") + " -o " + Quote(work + "/net.lvc") +
                         " && " + Quote(kBin + "/lvlink") + " applet " + Quote(work + "/net.lvc") + " -o " +
                         Quote(work + "/net.lva"), 180);
    ASSERT_EQ(tool.exitCode, 0) << tool.err;
    const std::string applet = Quote(work + "/net.lva");
    const std::string prints = "a client came from 127.0.0.1\nthe server said: WELCOME HELLO\n";
    const std::string headless = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER SDL_AUDIODRIVER=dummy "
                                 "LUMIVARRA_AUDIO=null ";
    for (const std::string &env : {headless + "XDG_RUNTIME_DIR=" + Quote(work + "/xdg") + " ",
                                   "env -u XDG_RUNTIME_DIR " + headless}) {
        SCOPED_TRACE(env);
        RunResult r = Run(env + Quote(kBin + "/lumivarra") + " " + applet);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(r.out, prints) << r.err;
    }
    std::string display;
    pid_t xvfb = StartXvfb(&display, "320x240x24");
    if (xvfb <= 0) GTEST_SKIP() << "Xvfb did not start";
    RunResult r = Run("env -u SDL_VIDEODRIVER DISPLAY=" + display + " LUMIVARRA_AUDIO=null " +
                      Quote(kBin + "/lumivarra") + " " + applet);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, prints) << r.err;
}

}  // namespace

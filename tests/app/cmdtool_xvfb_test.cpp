// cmdtool_xvfb_test.cpp - a batch tool (load, draw into, scale, save pictures, list a
// folder) run by the runtime executable on a real X server. Linked with display 1 declared
// hidden (lvlink applet --hidden, or the flag "hidden" of --display) it shows no window
// for its whole run and still does its work; linked without, the same tool shows display
// 1's window, which proves the count sees one.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/examples/example_files.h"
#include "tests/ui/xvfb_child.h"

namespace {

using Clock = std::chrono::steady_clock;

// The top-level windows that are on show (no window manager: they are the root's children).
unsigned ShownWindows(Display *dpy)
{
    Window root, parent, *children = nullptr;
    unsigned count = 0, shown = 0;
    XSync(dpy, False);
    XErrorHandler previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count))
        for (unsigned i = 0; i < count; i++) {
            XWindowAttributes a = {};
            shown += XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable;
        }
    XSync(dpy, False);
    XSetErrorHandler(previous);
    if (children) XFree(children);
    return shown;
}

class CommandLineTool : public testing::Test {
protected:
    pid_t xvfb = -1;
    Display *dpy = nullptr;
    std::string display, dir;

    void SetUp() override
    {
        xvfb = StartXvfb(&display, "800x600x24");
        if (xvfb < 0) GTEST_SKIP() << "Xvfb did not start";
        dpy = XOpenDisplay(display.c_str());
        if (!dpy) GTEST_SKIP() << "cannot connect to " << display;
        dir = MakeTempDir("lvcmdtool");
        ASSERT_FALSE(dir.empty());
        WriteFile(dir + "/in.png", ReadFile(std::string(LV_SOURCE_DIR) + "/tests/ui/icons_fixtures/blue32.png"));
    }
    void TearDown() override
    {
        if (dpy) XCloseDisplay(dpy);
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
        RemoveTree(dir);
    }
    // Links the tool with the lvlink options given, runs it until it says "ready", counts
    // the windows on show every 50 ms until then and once more after (while a window is
    // expected, until it shows, as a busy server may map it late), lets it go on and
    // answers the most windows seen; *code gets its exit code.
    // first: assembler lines the tool runs before its own.
    unsigned MostWindowsWhileRunning(const std::vector<std::string> &options, int *code, std::string *output,
                                     bool windowExpected = false, const std::string &first = "")
    {
        WriteFile(dir + "/batch.lvs",
                  first + ReadFile(std::string(LV_SOURCE_DIR) + "/tests/app/cmdtool_fixtures/batch.lvs"));
        lvRunResult assembled = RunIn(dir, std::string(LV_TOOL_DIR) + "/lvasm",
                                      {"batch.lvs", "-o", "batch.lvc", "-l", "batch.labels"});
        EXPECT_TRUE(assembled.ended && assembled.code == 0) << assembled.output;
        std::vector<std::string> link = {"applet", "batch.lvc", "-l", "batch.labels", "-o", "batch.lva"};
        link.insert(link.end(), options.begin(), options.end());
        lvRunResult linked = RunIn(dir, std::string(LV_TOOL_DIR) + "/lvlink", link);
        EXPECT_TRUE(linked.ended && linked.code == 0) << linked.output;
        unlink((dir + "/go").c_str());
        int fds[2];
        if (pipe(fds) != 0) return 99;
        Child tool;
        std::string program = std::string(LV_BIN_DIR) + "/lumivarra";
        std::string here = dir;
        tool.pid = fork();
        if (tool.pid == 0) {
            if (chdir(here.c_str()) != 0) _exit(126);
            setenv("DISPLAY", display.c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("LUMIVARRA_AUDIO", "null", 1);
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            execl(program.c_str(), program.c_str(), (here + "/batch.lva").c_str(), (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        tool.out = fds[0];
        unsigned most = 0;
        auto end = Clock::now() + std::chrono::seconds(60);
        while (tool.WaitLine("ready", 0.05) < 0 && Clock::now() < end && tool.Read(0)) most = std::max(most, ShownWindows(dpy));
        EXPECT_GE(tool.WaitLine("ready", 0), 0) << "the tool never got ready";
        most = std::max(most, ShownWindows(dpy));
        for (auto late = Clock::now() + std::chrono::seconds(30); windowExpected && !most && Clock::now() < late;
             tool.Read(50))
            most = ShownWindows(dpy);
        WriteFile(dir + "/go", "");
        tool.WaitLine("done", 60);
        while (tool.Read(50)) {
        }
        close(tool.out);
        int status = 0;
        waitpid(tool.pid, &status, 0);
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        for (const std::string &line : tool.lines) *output += line + "\n";
        return most;
    }
};

TEST_F(CommandLineTool, DisplayOneDeclaredHiddenOpensNoWindowAndTheToolStillWorks)
{
    for (const std::vector<std::string> &hidden : {std::vector<std::string>{"--hidden"},
                                                   std::vector<std::string>{"--display", "1:640x480:0:hidden"},
                                                   std::vector<std::string>{"--display", "1:640x480:0:0x800"}}) {
        SCOPED_TRACE(hidden.back());
        int code = -1;
        std::string output;
        EXPECT_EQ(MostWindowsWhileRunning(hidden, &code, &output), 0u);
        EXPECT_EQ(code, 3) << output;
        EXPECT_EQ(output, "ready\ndone\n");
        for (const char *made : {"/half.png", "/last.png"}) EXPECT_TRUE(FileExists(dir + made)) << made;
        unlink((dir + "/half.png").c_str());
        unlink((dir + "/last.png").c_str());
    }
}

// The script's own way: CreateDisplay(1, {hidden = True}) as its first command that may
// reach a display, before the window of the default display 1 opened.
TEST_F(CommandLineTool, CreateDisplayOneHiddenFirstOpensNoWindow)
{
    const std::string hideFirst = "    getglobal r0 \"createdisplay\"\n"
                                  "    loadk     r1 1\n"
                                  "    newtable  r2 0 1\n"
                                  "    settable  r2 \"hidden\" 1\n"
                                  "    call      r0 3 1\n";
    int code = -1;
    std::string output;
    EXPECT_EQ(MostWindowsWhileRunning({}, &code, &output, false, hideFirst), 0u);
    EXPECT_EQ(code, 3) << output;
    EXPECT_EQ(output, "ready\ndone\n");
    EXPECT_TRUE(FileExists(dir + "/last.png"));
}

TEST_F(CommandLineTool, WithoutTheDeclarationDisplayOneShowsItsWindow)
{
    int code = -1;
    std::string output;
    EXPECT_EQ(MostWindowsWhileRunning({}, &code, &output, true), 1u);
    EXPECT_EQ(code, 3) << output;
}

}  // namespace

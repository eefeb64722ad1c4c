// Applets run by the built runtime on a desktop of the test's own (Xvfb), acted on by other
// programs: a picture put by xclip is read by the script and put back for xclip to read
// pixel for pixel; a system requester is answered with Return through xdotool.
#include "tests/ui/xvfb_server.h"
#include "ui/lib_clipboard.h"
#include "platform/lvplatform.h"

#include <gtest/gtest.h>
#ifdef LV_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;


std::vector<std::string> ReadLines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a run printed on stderr, less the lines a sanitizer's symbolizer adds of its own (the
// race checker symbolizes the stacks it matches against its suppressions, and says so when
// a frame lies in a mapped file that is no object file).
std::string OwnErrors(const std::string &path)
{
    std::string kept;
    for (const std::string &l : ReadLines(path))
        if (l.rfind("LLVMSymbolizer: ", 0) != 0) kept += l + "\n";
    return kept;
}

bool HasLine(const std::string &path, const std::string &prefix)
{
    for (const std::string &l : ReadLines(path))
        if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// A guard against a run that never prints the line, not a deadline: under the race
// checker on two busy cores a file dialog's closing alone took over 20 seconds before
// the applet printed its answer, as long as the slowest run's own limit.
bool WaitForLine(const std::string &path, const std::string &prefix, int seconds = 110)
{
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!HasLine(path, prefix)) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class DesktopExe : public ::testing::Test {
protected:
    static pid_t xvfb;
    static std::string display, base;
    static void SetUpTestSuite()
    {
        xvfb = StartXvfb(&display, "640x480x24");
        char dir[] = "/tmp/lv_desktop_exe_XXXXXX";
        base = mkdtemp(dir) ? dir : "/tmp";
    }
    static void TearDownTestSuite()
    {
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
        std::system(("rm -rf '" + base + "'").c_str());
    }
    void SetUp() override
    {
        if (xvfb <= 0) GTEST_SKIP() << "Xvfb did not start";
    }
    // Windows in memory unless the test shows a real one on the server.
    std::string Env(const char *driver = "offscreen")
    {
        return "export DISPLAY=" + display + " SDL_VIDEODRIVER=" + driver + " XDG_RUNTIME_DIR='" + base + "'; ";
    }
    // The runtime on an applet in the background; its output in base/<stem>.out.
    // With leaks checked, the leak checker (in sanitized builds) runs without the suite's
    // suppression file: what the libraries below the runtime keep is built into it.
    // The time limit only ends a run left hanging.
    std::thread Run(const std::string &stem, int *status, const char *driver = "offscreen", bool leaks = false,
                    int seconds = 30)
    {
        std::string checker = leaks ? "ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=print_suppressions=0 "
                                    : "ASAN_OPTIONS=detect_leaks=0 ";
        std::string command = Env(driver) + checker + "timeout --preserve-status -k 5 " +
                              std::to_string(seconds) + " '" +
                              LV_BIN_DIR + "/lumivarra' '" + LV_BUILD_DIR + "/tests/ui/desktop_exe/" + stem +
                              ".lva' -QUIET >'" + base + "/" + stem + ".out' 2>'" + base + "/" + stem +
                              ".err' </dev/null";
        return std::thread([command, status] { *status = std::system(command.c_str()); });
    }
    int Tool(const std::string &command) { return std::system((Env() + command).c_str()); }
    // Shell lines giving the window whose id the shell expression `window` holds the
    // input focus, asked for again until the server says the window has it: a window the
    // toolkit is still setting up refuses it, and xdotool's wait for the focus ends in an
    // X error (BadWindow) when a window it looks at on the way is destroyed meanwhile.
    static std::string FocusLines(const std::string &window)
    {
        return "for f in $(seq 200); do [ \"$(xdotool getwindowfocus -f 2>/dev/null)\" = \"$((" + window +
               "))\" ] && break; timeout 15 xdotool windowfocus --sync " + window +
               " >/dev/null 2>&1; sleep 0.05; done; ";
    }
    // Waits (a minute at most) for a shown window of the title: 0 with its id in
    // base/dialog.id. GTK names its window before mapping it, and keys sent to a window
    // not yet shown are lost.
    int WaitForDialog(const std::string &title)
    {
        return Tool("for i in $(seq 1200); do xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | "
                    "head -1 > '" + base + "/dialog.id'; [ -s '" + base + "/dialog.id' ] && exit 0; sleep 0.05; "
                    "done; exit 1");
    }
    // Presses Escape at the dialog WaitForDialog found until it is gone (keys sent while it
    // is still being set up are lost), after the keys given, typed once. With refocus the
    // focus is asked for again before each press; without, the keys go where the typing
    // went (a focus asked for again with --sync waits on a completion's popup for seconds).
    int TypeThenEscapeUntilClosed(const std::string &title, const std::string &typed = "", bool refocus = true)
    {
        std::string first = typed.empty() ? "" : "timeout 15 xdotool windowfocus --sync $w type --delay 30 '" + typed +
                                                      "' 2>/dev/null; ";
        std::string press = refocus ? "timeout 15 xdotool windowfocus --sync $w key Escape 2>/dev/null; "
                                    : "timeout 15 xdotool key Escape 2>/dev/null; ";
        return Tool("w=$(cat '" + base + "/dialog.id'); " + first + "for t in $(seq 20); do " + press +
                    "for i in $(seq 20); do xdotool search --onlyvisible --name '^" + title +
                    "$' 2>/dev/null | grep -qx $w || exit 0; sleep 0.05; done; done; exit 1");
    }
};
pid_t DesktopExe::xvfb = -1;
std::string DesktopExe::display, DesktopExe::base;

}  // namespace

TEST_F(DesktopExe, PictureFromAnotherProgramIsReadAndPutBackPixelForPixel)
{
    if (std::system("command -v xclip >/dev/null") != 0) GTEST_SKIP() << "xclip missing";
    // Green, then a pixel masked out (alpha 0), as a PNG file of 2 x 1.
    const uint32_t picture[2] = {0xFF00FF00u, 0x00000000u};
    void *png = nullptr;
    size_t size = 0;
    ASSERT_EQ(EncodeArgbPng(picture, 2, 1, &png, &size), 0);
    {
        std::ofstream f(base + "/in.png", std::ios::binary);
        f.write((const char *)png, (std::streamsize)size);
    }
    FreeMemory(png);
    ASSERT_EQ(Tool("xclip -selection clipboard -t image/png -i '" + base + "/in.png' >/dev/null 2>&1"), 0);
    // xclip takes the clipboard from its background half: wait until it offers the picture.
    ASSERT_EQ(Tool("for i in $(seq 200); do xclip -selection clipboard -t TARGETS -o 2>/dev/null | "
                   "grep -qx image/png && exit 0; sleep 0.05; done; exit 1"),
              0);
    int status = -1;
    std::thread run = Run("clipimage", &status);
    std::string out = base + "/clipimage.out";
    bool put = WaitForLine(out, "put");
    std::string read;
    if (put) {
        ASSERT_EQ(Tool("xclip -selection clipboard -t image/png -o > '" + base + "/out.png'"), 0);
        read = ReadFile(base + "/out.png");
    }
    // Text from another program ends the applet's wait.
    Tool("printf done | xclip -selection clipboard >/dev/null 2>&1");
    run.join();
    ASSERT_TRUE(put) << ReadFile(base + "/clipimage.err");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(base + "/clipimage.err");
    // Type 2, width 2, masked; the mask reads 0 where the picture was transparent.
    std::vector<std::string> expected = {"type 2 2 1", "pixel0 65280 1", "pixel1 0 0", "put 0", "done 0"};
    EXPECT_EQ(ReadLines(out), expected);
    uint32_t *back = nullptr;
    int width = 0, height = 0;
    ASSERT_EQ(DecodePngArgb(read.data(), read.size(), &back, &width, &height), 0);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 1);
    EXPECT_EQ(back[0], picture[0]);
    EXPECT_EQ(back[1], picture[1]);
    FreeMemory(back);
}

TEST_F(DesktopExe, SystemRequesterAnsweredWithReturn)
{
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool missing";
    // Return presses the first button of a standard set ("Yes|No": Yes, choice 1); among
    // buttons of the applet's own ("A|B|C") it presses none and answers 0, as Escape does.
    struct Case {
        const char *stem, *choice;
    } cases[] = {{"sysbox", "choice 1"}, {"sysboxown", "choice 0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stem);
        int status = -1;
        // The box stands on the display's own window, so the display is a real X11 window.
        std::thread run = Run(c.stem, &status, "x11");
        // The box is found by its title once shown (xwininfo reads it whatever the box's
        // encoding); a screenshot of it stays with the build.
        std::string shot = std::string(LV_BUILD_DIR) + "/tests/ui/desktop_exe/" + c.stem + ".png";
        std::string id = base + "/box.id";
        // Only a shown box counts: xwininfo lists it from its naming on, before it is mapped.
        int found = Tool("for i in $(seq 400); do xwininfo -root -tree | sed -n 's/^ *\\(0x[0-9a-f]*\\) \"Lumivarra "
                         "box\".*/\\1/p' | head -1 > '" + id + "'; [ -s '" + id + "' ] && xwininfo -id $(cat '" + id +
                         "') 2>/dev/null | grep -q IsViewable && exit 0; sleep 0.05; done; exit 1");
        if (found == 0) {
            Tool("command -v import >/dev/null && import -window root '" + shot + "'");
            // Return again until the box is gone: a key that reaches it while it is still
            // being set up is lost.
            Tool("w=$(cat '" + id + "'); for t in $(seq 20); do " + FocusLines("$w") +
                 "timeout 15 xdotool key Return 2>/dev/null; for i in $(seq 20); do "
                 "xwininfo -id $w 2>/dev/null | grep -q IsViewable || exit 0; sleep 0.05; done; done; exit 1");
        }
        run.join();
        ASSERT_EQ(found, 0) << ReadFile(base + "/" + c.stem + ".err");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(base + "/" + c.stem + ".err");
        EXPECT_EQ(ReadLines(base + "/" + c.stem + ".out"), (std::vector<std::string>{c.choice}));
    }
}

// A run that showed a GTK dialog ends with the applet's own code, under the leak checker
// too: the runtime leaves the font configuration the dialogs share alone at exit, where
// finalising it aborted, and asks SDL nothing from the script thread, where an error SDL
// recorded was never freed.
TEST_F(DesktopExe, TextDialogRunEndsWithTheAppletsOwnCode)
{
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool missing";
    if (access((std::string(LV_BIN_DIR) + "/lv_gtkdialogs.so").c_str(), R_OK) != 0) GTEST_SKIP() << "no GTK dialogs";
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        int status = -1;
        std::thread run = Run("stringreq", &status, "offscreen", true);
        std::string id = base + "/text.id";
        int found = Tool("for i in $(seq 400); do xdotool search --onlyvisible --name '^Lumivarra text$' 2>/dev/null | "
                         "head -1 > '" +
                         id + "'; [ -s '" + id + "' ] && exit 0; sleep 0.05; done; exit 1");
        if (found == 0) Tool("w=$(cat '" + id + "'); " + FocusLines("$w") +
                             "timeout 15 xdotool type --delay 20 word; timeout 15 xdotool key --window $w Return");
        run.join();
        ASSERT_EQ(found, 0) << ReadFile(base + "/stringreq.err");
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                       << ReadFile(base + "/stringreq.err");
        EXPECT_EQ(WEXITSTATUS(status), 7) << ReadFile(base + "/stringreq.err");
        EXPECT_EQ(ReadLines(base + "/stringreq.out"), (std::vector<std::string>{"text word 1"}));
    }
}

// Without a session bus the desktop's dialogs keep their state in memory: a file dialog
// opened and cancelled leaves the run's error output free of the settings store's
// warnings (dozens of "dconf-WARNING" lines once) and of any other warning. The run ends
// with the applet's own code under the leak checker, without the suite's suppression
// file: GTK's start-up leaves glib's and fontconfig's per-thread state behind with the
// dialog thread (some 16 KB), which the checker reported, ending every such run with 1.
TEST_F(DesktopExe, AFileDialogWithoutASessionBusPrintsNoWarningsNorLeaks)
{
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool missing";
    if (access((std::string(LV_BIN_DIR) + "/lv_gtkdialogs.so").c_str(), R_OK) != 0) GTEST_SKIP() << "no GTK dialogs";
    int status = -1;
    std::string command = "unset DBUS_SESSION_BUS_ADDRESS GSETTINGS_BACKEND; " + Env() +
                          "ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=print_suppressions=0 "
                          "timeout --preserve-status -k 5 120 '" + LV_BIN_DIR +
                          "/lumivarra' '" + LV_BUILD_DIR + "/tests/ui/desktop_exe/filereq.lva' -QUIET >'" + base +
                          "/filereq.out' 2>'" + base + "/filereq.err' </dev/null";
    std::thread run([command, &status] { status = std::system(command.c_str()); });
    int found = WaitForDialog("Lumivarra files");
    if (found == 0) TypeThenEscapeUntilClosed("Lumivarra files");
    run.join();
    std::string err = ReadFile(base + "/filereq.err");
    ASSERT_EQ(found, 0) << err;
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 7) << err;
    EXPECT_EQ(ReadLines(base + "/filereq.out"), (std::vector<std::string>{"file [  ]"}));
    EXPECT_EQ(err.find("dconf"), std::string::npos) << err;
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
    EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
}

// File dialogs a user types a path into and then cancels leave the run's error output
// empty: the dialog opens on the applet's folder, where GTK's "Recent" view (no folder)
// took the typed path into a location field it had not made ready, and printed a
// Gtk-CRITICAL for each key (and one more from the field's completion).
TEST_F(DesktopExe, FileDialogsTypedIntoAndCancelledPrintNothing)
{
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool missing";
    if (access((std::string(LV_BIN_DIR) + "/lv_gtkdialogs.so").c_str(), R_OK) != 0) GTEST_SKIP() << "no GTK dialogs";
    int status = -1;
    std::thread run = Run("filefolder", &status, "offscreen", false, 120);
    std::string out = base + "/filefolder.out", err = base + "/filefolder.err";
    int found[2] = {-1, -1};
    for (int k = 0; k < 2; k++) {
        // The second dialog is looked for once the first has answered.
        if (k == 1 && !WaitForLine(out, "first")) break;
        found[k] = WaitForDialog("Lumivarra files");
        if (found[k] != 0) break;
        // A path typed at the file list opens the location field with its completion;
        // Escape then closes the completion, the field and the dialog.
        TypeThenEscapeUntilClosed("Lumivarra files", "/usr/l", false);
    }
    run.join();
    ASSERT_EQ(found[0], 0) << ReadFile(err);
    ASSERT_EQ(found[1], 0) << ReadFile(err);
    ASSERT_TRUE(WIFEXITED(status)) << ReadFile(err);
    EXPECT_EQ(WEXITSTATUS(status), 7) << ReadFile(err);
    EXPECT_EQ(ReadLines(out), (std::vector<std::string>{"first [  ]", "second [  ]"}));
    EXPECT_EQ(OwnErrors(err), "");
}

#ifdef LV_HAVE_X11
// A window property as it is stored: its type's name and its bytes.
struct lvTitleProperty {
    std::string type, value;
    bool operator==(const lvTitleProperty &o) const { return type == o.type && value == o.value; }
};
std::ostream &operator<<(std::ostream &out, const lvTitleProperty &p) { return out << p.type << " \"" << p.value << "\""; }

// The title properties of the top-level window whose class names the applet (its stem).
bool ReadTitleProperties(const std::string &display, const char *instance, lvTitleProperty *name,
                         lvTitleProperty *netName)
{
    Display *x = XOpenDisplay(display.c_str());
    if (!x) return false;
    bool found = false;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; i++) {
            XClassHint hint = {};
            if (!XGetClassHint(x, children[i], &hint)) continue;
            found = hint.res_name && std::string(hint.res_name) == instance;
            XFree(hint.res_name);
            XFree(hint.res_class);
            if (!found) continue;
            auto read = [&](const char *atom, lvTitleProperty *out) {
                Atom type = None;
                int format = 0;
                unsigned long items = 0, left = 0;
                unsigned char *data = nullptr;
                *out = {"(none)", ""};
                if (XGetWindowProperty(x, children[i], XInternAtom(x, atom, False), 0, 1024, False,
                                       AnyPropertyType, &type, &format, &items, &left, &data) == Success &&
                    type != None) {
                    char *typeName = XGetAtomName(x, type);
                    *out = {typeName ? typeName : "?", std::string((const char *)data, items)};
                    XFree(typeName);
                }
                if (data) XFree(data);
            };
            read("WM_NAME", name);
            read("_NET_WM_NAME", netName);
        }
    }
    if (children) XFree(children);
    XCloseDisplay(x);
    return found;
}

// A window's title keeps the types every tool reads (WM_NAME a STRING, _NET_WM_NAME a
// UTF8_STRING) before, while and after a desktop dialog is shown: GTK set the process's
// locale as it loaded, and the titles set afterwards went out in the locale's encoding,
// WM_NAME of the type "UTF-8", which xdotool's search by name (and xprop's reading in the
// C locale) did not take. The title is read from the X server while each dialog is up.
TEST_F(DesktopExe, TitlesKeepTheirTypesAfterADesktopDialog)
{
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool missing";
    if (access((std::string(LV_BIN_DIR) + "/lv_gtkdialogs.so").c_str(), R_OK) != 0) GTEST_SKIP() << "no GTK dialogs";
    int status = -1;
    std::thread run = Run("titles", &status, "x11", false, 120);
    std::string out = base + "/titles.out", err = base + "/titles.err";
    // WM_NAME holds the title in Latin-1, a character beyond it a "?" (SDL wrote the UTF-8
    // bytes there as if they were Latin-1); _NET_WM_NAME the whole title.
    struct Stage {
        const char *title, *latin1;
    } stages[] = {{"before", "before"}, {"after", "after"}, {"apr\xC3\xA8s \xE2\x9C\x93", "apr\xE8s ?"}};
    int shown = 0;
    for (const Stage &stage : stages) {
        SCOPED_TRACE(stage.title);
        // Each dialog is looked for once the one before has answered (the bound only ends
        // the wait for a run left hanging, which the run's own limit ends too).
        bool answered = true;
        for (auto end = Clock::now() + std::chrono::seconds(110); (int)ReadLines(out).size() < shown;)
            if (Clock::now() > end) {
                answered = false;
                break;
            }
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!answered) break;
        if (WaitForDialog("Lumivarra files") != 0) break;
        shown++;
        lvTitleProperty name, netName;
        EXPECT_TRUE(ReadTitleProperties(display, "titles", &name, &netName));
        EXPECT_EQ(netName, (lvTitleProperty{"UTF8_STRING", stage.title}));
        EXPECT_EQ(name, (lvTitleProperty{"STRING", stage.latin1}));
        if (std::string(stage.title) == stage.latin1) {  // xdotool's own matching is ASCII
            EXPECT_EQ(Tool(std::string("xdotool search --name '^") + stage.title + "$' >/dev/null 2>&1"), 0);
        }
        TypeThenEscapeUntilClosed("Lumivarra files");
    }
    run.join();
    EXPECT_EQ(shown, 3) << ReadFile(err);
    ASSERT_TRUE(WIFEXITED(status)) << ReadFile(err);
    EXPECT_EQ(WEXITSTATUS(status), 7) << ReadFile(err);
    EXPECT_EQ(ReadLines(out), (std::vector<std::string>(3, "cancelled [  ]")));
}
#endif

// A run without an applet on the command line asks for one with the desktop's file
// dialog; the path typed into it runs. Without a display server the run ends with 1059's
// message and the usage instead.
TEST_F(DesktopExe, RunWithoutAppletAsksForOneWithTheFileDialog)
{
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool missing";
    if (access((std::string(LV_BIN_DIR) + "/lv_gtkdialogs.so").c_str(), R_OK) != 0) GTEST_SKIP() << "no GTK dialogs";
    std::string applet = std::string(LV_BUILD_DIR) + "/tests/ui/desktop_exe/chosen.lva";
    int status = -1;
    // The time limit only ends a run left hanging: under the race checker on a busy machine
    // the dialog and the typing retries take well over half a minute.
    std::string command = Env() + "ASAN_OPTIONS=detect_leaks=0 timeout --preserve-status -k 5 120 '" + LV_BIN_DIR +
                          "/lumivarra' >'" + base + "/chosen.out' 2>'" + base + "/chosen.err' </dev/null";
    std::thread run([command, &status] { status = std::system(command.c_str()); });
    std::string id = base + "/chooser.id";
    // Only a shown dialog counts: GTK names its window before mapping it, and keys sent to
    // a window not yet shown are lost while the check below would take it as closed.
    int found = Tool("for i in $(seq 400); do xdotool search --onlyvisible --name '^Select Lumivarra applet to run$' "
                     "2>/dev/null | "
                     "head -1 > '" + id + "'; [ -s '" + id + "' ] && exit 0; sleep 0.05; done; exit 1");
    // ctrl+L opens the location field, which is realized a moment later: GTK drops the keys
    // that reach it before. The path is typed again (ctrl+L selects what the field holds)
    // until the dialog has closed on Return, a bounded number of times.
    if (found == 0)
        Tool("w=$(cat '" + id + "'); for t in $(seq 10); do "
             "timeout 15 xdotool windowfocus --sync $w key ctrl+l type --delay 5 '" + applet + "' 2>/dev/null; "
             "timeout 15 xdotool key --window $w Return 2>/dev/null; "
             "for i in $(seq 20); do xdotool search --onlyvisible --name '^Select Lumivarra applet to run$' "
             ">/dev/null 2>&1 || exit 0; sleep 0.05; done; done; exit 1");
    run.join();
    ASSERT_EQ(found, 0) << ReadFile(base + "/chosen.err");
    ASSERT_TRUE(WIFEXITED(status)) << ReadFile(base + "/chosen.err");
    EXPECT_EQ(WEXITSTATUS(status), 5) << ReadFile(base + "/chosen.err");
    EXPECT_EQ(ReadLines(base + "/chosen.out"), (std::vector<std::string>{"chosen applet runs"}));

    // No display server: no dialog, the message of 1059.
    std::string headless = "unset DISPLAY WAYLAND_DISPLAY; SDL_VIDEODRIVER=offscreen timeout -k 5 30 '" +
                           std::string(LV_BIN_DIR) + "/lumivarra' >'" + base + "/none.out' 2>&1 </dev/null";
    int none = std::system(headless.c_str());
    EXPECT_TRUE(WIFEXITED(none) && WEXITSTATUS(none) != 0 && WEXITSTATUS(none) != 124);
    EXPECT_NE(ReadFile(base + "/none.out").find("No script filename specified!"), std::string::npos)
        << ReadFile(base + "/none.out");
}

// X errors do not end the process: the snapshot of a window partly off the screen is the
// part on it (black beyond); a window wider than X can show is refused with 1055 before
// any request goes to the server, and the run goes on.
TEST_F(DesktopExe, RefusedXRequestsLeaveTheRunToTheApplet)
{
    // The applet names the picture relative to its own folder.
    std::string saved = std::string(LV_BUILD_DIR) + "/tests/ui/desktop_exe/xerrors.png";
    std::remove(saved.c_str());
    int status = -1;
    std::thread run = Run("xerrors", &status, "x11");
    run.join();
    std::string err = ReadFile(base + "/xerrors.err");
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 5) << err;
    EXPECT_EQ(ReadLines(base + "/xerrors.out"), (std::vector<std::string>{"snapshot 0", "scaled 1055"})) << err;
    std::string png = ReadFile(saved);
    uint32_t *pixels = nullptr;
    int width = 0, height = 0;
    ASSERT_EQ(DecodePngArgb(png.data(), png.size(), &pixels, &width, &height), 0) << err;
    // The window with its frame; its top-left corner lay off the screen.
    EXPECT_GE(width, 320);
    EXPECT_GE(height, 240);
    EXPECT_EQ(pixels[0], 0xFF000000u);
    EXPECT_EQ(pixels[(size_t)width * height - 1], 0xFF336699u);
    FreeMemory(pixels);
}

// A run that opened real X windows ends with the applet's own code under the leak
// checker too: the GL driver the windows loaded keeps what it holds reachable to the end
// (unloaded with the last window, its blocks were reported as leaks, exit 1), and the
// third-party leaks left are the system libraries' own, which the runtime tells the checker.
TEST_F(DesktopExe, RealWindowRunEndsWithItsOwnCodeUnderTheLeakChecker)
{
    int status = -1;
    std::thread run = Run("x11window", &status, "x11", true);
    run.join();
    std::string err = ReadFile(base + "/x11window.err");
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 6) << err;
    EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
    EXPECT_EQ(ReadLines(base + "/x11window.out"), (std::vector<std::string>{"shown"})) << err;
}

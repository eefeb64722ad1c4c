// Real X11 windows: the test starts its own Xvfb (-displayfd, black root), runs the built
// runtime on it, compares a screenshot of the root window (XGetImage) pixel-exact, then
// plays input through XTest: pointer moves and presses, the "a" key, dragging a
// borderless display by its default drag region, and Ctrl+C, which ends the run.
// Skipped when Xvfb cannot start.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#ifdef LV_HAVE_XFIXES
#include <X11/extensions/Xfixes.h>
#endif
#ifdef LV_HAVE_XRANDR
#include <X11/extensions/Xrandr.h>
#endif
#include <X11/keysym.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/ui/xvfb_child.h"
#include "tests/ui/xvfb_windows.h"

namespace {

using Clock = std::chrono::steady_clock;
// How long a step may take before the test gives up on it. A passing run never waits
// this long; a race-checked build among a CI run's other tests on two cores took past
// ten seconds for a window's first picture or a key's line.
constexpr int kWait = 30;

// Waits for a child up to seconds; its exit status, or -1 (then it is killed).
int Reap(pid_t pid, double seconds)
{
    auto end = Clock::now() + std::chrono::milliseconds((int)(seconds * 1000));
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        struct pollfd none = {-1, 0, 0};
        poll(&none, 0, 20);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


class XvfbWindows : public testing::Test {
protected:
    int dpi = 0;  // the server's dots per inch, 0 for its default (96)
    pid_t xvfb = -1;
    Display *dpy = nullptr;
    std::string display;

    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::vector<std::string> server = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-br", "-screen", "0",
                                           "1280x1024x24", "-nolisten", "tcp", "-noreset"};
        if (dpi) server.insert(server.end(), {"-dpi", std::to_string(dpi)});
        xvfb = Spawn(server, {}, -1, fds[1]);
        close(fds[1]);
        Child reader;
        reader.out = fds[0];
        std::string number;
        auto end = Clock::now() + std::chrono::seconds(15);
        while (number.find('\n') == std::string::npos && Clock::now() < end) {
            struct pollfd p = {fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char c[16];
            ssize_t got = read(fds[0], c, sizeof c);
            if (got <= 0) break;
            number.append(c, (size_t)got);
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) GTEST_SKIP() << "Xvfb did not start";
        display = ":" + number.substr(0, number.find('\n'));
        dpy = XOpenDisplay(display.c_str());
        if (!dpy) GTEST_SKIP() << "cannot connect to " << display;
    }
    void TearDown() override
    {
        if (dpy) XCloseDisplay(dpy);
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            Reap(xvfb, 10);
        }
    }
    // The root window's pixels as 0xRRGGBB.
    std::vector<uint32_t> Screenshot(int width, int height)
    {
        std::vector<uint32_t> pixels((size_t)width * height);
        XImage *image = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, width, height, AllPlanes, ZPixmap);
        if (!image) return {};
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) pixels[(size_t)y * width + x] = (uint32_t)XGetPixel(image, x, y) & 0xFFFFFF;
        XDestroyImage(image);
        return pixels;
    }
    void Move(int x, int y)
    {
        XTestFakeMotionEvent(dpy, -1, x, y, 0);
        XFlush(dpy);
    }
    void Button(bool down)
    {
        XTestFakeButtonEvent(dpy, 1, down, 0);
        XFlush(dpy);
    }
    void Key(KeySym sym, bool down)
    {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down, 0);
        XFlush(dpy);
    }
    // Starts the runtime on an applet under the build's tests/ui on this server; its
    // output is read line by line.
    void Launch(const std::string &applet, Child *app, std::vector<std::string> env = {})
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // SDL's X11 driver and libX11 keep allocations past SDL_Quit: leak reports of a
        // sanitizer build would only list theirs.
        env.insert(env.begin(), {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"});
        app->pid = Spawn({std::string(LV_BIN_DIR) + "/lumivarra", std::string(LV_BUILD_DIR) + "/tests/ui/" + applet,
                          "-QUIET"},
                         env, fds[1], -1);
        close(fds[1]);
        app->out = fds[0];
    }
    // Runs the applet that puts DEFAULTICON in the tray on this server, on a bus of its
    // own (dbus-run-session) whose StatusNotifierWatcher is the test fixture, and gives
    // the pictures the watcher saw as "ICON <w> <h> <first pixel's bytes>".
    std::vector<std::string> DefaultTrayIcons()
    {
        char dir[] = "/tmp/lv_xvfb_tray_XXXXXX";
        if (!mkdtemp(dir)) return {"no folder"};
        std::string base = dir;
        {
            FILE *script = std::fopen((base + "/run.sh").c_str(), "w");
            if (!script) return {"no script"};
            // Xvfb's RandR output has no physical size: SDL reads the screen's then.
            std::fprintf(script,
                         "cd '%s'\n"
                         "sleep 10 | /usr/bin/python3 '%s/tests/platform/sni_watcher.py' >w.out 2>w.err &\n"
                         "for i in $(seq 100); do grep -q READY w.out 2>/dev/null && break; sleep 0.05; done\n"
                         "DISPLAY=%s SDL_VIDEODRIVER=x11 SDL_VIDEO_X11_XRANDR=0 ASAN_OPTIONS=detect_leaks=0 "
                         "timeout -k 5 20 '%s/lumivarra' '%s/tests/ui/windows_exe/defaulttray.lva' -QUIET >a.out 2>a.err\n"
                         "for i in $(seq 100); do grep -q GONE w.out && break; sleep 0.05; done\n"
                         "kill %%1 2>/dev/null\n",
                         base.c_str(), LV_SOURCE_DIR, display.c_str(), LV_BIN_DIR, LV_BUILD_DIR);
            std::fclose(script);
        }
        std::system(("dbus-run-session -- sh '" + base + "/run.sh' 2>/dev/null").c_str());
        std::vector<std::string> icons;
        FILE *in = std::fopen((base + "/w.out").c_str(), "r");
        char line[8192];
        while (in && std::fgets(line, sizeof line, in)) {
            std::string text = line;
            if (text.rfind("ICON ", 0) == 0) icons.push_back(text.substr(0, text.find(' ', text.find(' ', 5) + 1) + 9));
        }
        if (in) std::fclose(in);
        std::system(("rm -rf '" + base + "'").c_str());
        return icons;
    }
    // Starts the applet whose display "Menus" has the linked strip and waits until it shows;
    // the window and the screen position of its inside.
    void LaunchMenus(Child *app, Window *w, int *ox, int *oy)
    {
        ASSERT_NO_FATAL_FAILURE(Launch("windows_exe/xvfbmenu.lva", app));
        ASSERT_GE(app->WaitLine("ready", 20), 0);
        XWindowAttributes attributes = {};
        auto end = Clock::now() + std::chrono::seconds(kWait);
        while (Clock::now() < end && (!(*w = FindWindowNamed(dpy, DefaultRootWindow(dpy), "Menus")) ||
                                      !XGetWindowAttributes(dpy, *w, &attributes) || attributes.map_state != IsViewable))
            app->Read(50);
        ASSERT_NE(*w, 0u);
        Window child;
        XTranslateCoordinates(dpy, *w, DefaultRootWindow(dpy), 0, 0, ox, oy, &child);
    }
    // Waits until the server gives window w the keyboard focus.
    void WaitFocus(Child &app, Window w)
    {
        auto end = Clock::now() + std::chrono::seconds(kWait);
        for (Window f = 0; f != w && Clock::now() < end; app.Read(20)) {
            int revert = 0;
            XGetInputFocus(dpy, &f, &revert);
        }
    }
    // "a" typed until it arrives: the display has the keyboard (and the menus are closed).
    bool KeyArrives(Child &app)
    {
        for (int attempt = 0; attempt < 5; attempt++) {
            size_t from = app.lines.size();
            Key(XK_a, true);
            Key(XK_a, false);
            if (app.WaitLine("key a", kWait / 5.0, from) >= 0) return true;
        }
        return false;
    }
    // Takes the keyboard focus from the menus' display (window w, its inside at ox, oy)
    // and waits until the runtime has seen it go: SDL tells a window of its focus lost only
    // in a pump some 200 ms after the server did, and a click before is made on a window
    // that still counts as focused. The display is given the focus first, and a key typed
    // there arrives after the runtime had it: a loss reported after that key is this one.
    void TakeFocusAway(Child &app, Window w, int ox, int oy)
    {
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
        Move(ox + 100, oy + 122);
        WaitFocus(app, w);
        ASSERT_TRUE(KeyArrives(app)) << "the display never had the keys";
        size_t from = app.lines.size();
        XSetInputFocus(dpy, None, RevertToNone, CurrentTime);
        XSync(dpy, False);
        ASSERT_GE(app.WaitLine("focus lost", kWait, from), 0) << "the runtime never saw its focus go";
    }
    // Reads what is left of an ended run's output, shows it when the test failed.
    // The menus' panels: viewable override-redirect windows on the root. A window listed
    // may be gone when its attributes are asked for (a panel closing, SDL's own helpers):
    // that BadWindow is no fault, and Xlib's default handler would end the test.
    unsigned ShownPanels()
    {
        Window root, parent, *children = nullptr;
        unsigned count = 0, shown = 0;
        XWindowAttributes a = {};
        XSync(dpy, False);
        XErrorHandler previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count))
            for (unsigned i = 0; i < count; i++)
                shown += XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && a.override_redirect;
        XSync(dpy, False);
        XSetErrorHandler(previous);
        if (children) XFree(children);
        return shown;
    }
    unsigned PanelsBecome(Child &app, unsigned want)
    {
        auto until = Clock::now() + std::chrono::seconds(kWait);
        while (ShownPanels() != want && Clock::now() < until) app.Read(20);
        return ShownPanels();
    }
    void Finish(Child &app)
    {
        while (app.Read(0)) {
        }
        if (HasFailure())
            for (const std::string &line : app.lines) std::fprintf(stderr, "applet: %s\n", line.c_str());
        close(app.out);
    }
    // Ctrl+C to the window under the pointer at (x, y).
    void CtrlC(int x, int y)
    {
        Move(x, y);
        Key(XK_Control_L, true);
        Key(XK_c, true);
        Key(XK_c, false);
        Key(XK_Control_L, false);
    }
    // Ends the run with Ctrl+C at (x, y) and gives its exit code (-1: it did not end or
    // was signalled). The keys go to the window that has the input focus, which a window
    // just mapped, moved or back from full screen may not have yet: ask again each second
    // until the program has ended (bounded).
    int QuitWithCtrlC(Child &app, int x, int y)
    {
        int status = 0;
        bool ended = false;
        for (int attempt = 0; attempt < 15 && !ended; attempt++) {
            CtrlC(x, y);
            auto wait = Clock::now() + std::chrono::seconds(1);
            while (!(ended = waitpid(app.pid, &status, WNOHANG) == app.pid) && Clock::now() < wait) app.Read(20);
        }
        if (!ended) return Reap(app.pid, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// What the screen should show: black, display 1 centred (320x240 at 480, 392), the
// autoscaled display 3 at (0, 0) as a 480x360 picture between 80-pixel black bars, and
// display 4 (100x80 green) at (1000, 700).
uint32_t Expected(int x, int y)
{
    if (x >= 480 && x < 800 && y >= 392 && y < 632) return 0x336699;
    if (y < 360 && x >= 80 && x < 560) return 0xFF8000;
    if (x >= 1000 && x < 1100 && y >= 700 && y < 780) return 0x00FF00;
    return 0;
}

TEST_F(XvfbWindows, WindowsShowInPlaceAndTakeInputFromTheServer)
{
    Child app;
    ASSERT_NO_FATAL_FAILURE(Launch("windows_exe/xvfb.lva", &app));
    ASSERT_GE(app.WaitLine("ready", 20), 0);

    // The screen, once the server drew every window.
    std::vector<uint32_t> shot;
    std::string firstWrong;
    auto end = Clock::now() + std::chrono::seconds(kWait);
    do {
        shot = Screenshot(1280, 1024);
        firstWrong.clear();
        for (int y = 0; y < 1024 && firstWrong.empty(); y++)
            for (int x = 0; x < 1280 && firstWrong.empty(); x++)
                if (shot[(size_t)y * 1280 + x] != Expected(x, y)) firstWrong = std::to_string(x) + "," + std::to_string(y);
        if (firstWrong.empty()) break;
        app.Read(50);
    } while (Clock::now() < end);
    EXPECT_EQ(firstWrong, "") << "first differing pixel";

    // Pointer and keys over display 1.
    Move(480 + 10, 392 + 20);
    int moved = app.WaitLine("OnMouseMove", kWait);
    EXPECT_GE(moved, 0);
    if (moved >= 0) {
        EXPECT_EQ(app.lines[moved].rfind("OnMouseMove 10 20", 0), 0u) << app.lines[moved];
    }
    Button(true);
    Button(false);
    int pressed = app.WaitLine("OnMouseDown", kWait);
    ASSERT_GE(pressed, 0);
    EXPECT_EQ(app.lines[pressed].rfind("OnMouseDown 10 20", 0), 0u) << app.lines[pressed];
    // The wheel turns where the pointer is: on the display, not on the screen. A sideways
    // scroll (buttons 6 and 7: a tilted wheel, a touchpad) turns nothing: the first wheel
    // events heard are the turn up and the turn down that follow it.
    size_t beforeWheel = app.lines.size();
    for (unsigned button : {6u, 7u, 4u, 5u}) {
        XTestFakeButtonEvent(dpy, button, true, 0);
        XTestFakeButtonEvent(dpy, button, false, 0);
    }
    XFlush(dpy);
    int wheeled = app.WaitLine("OnWheelDown", kWait, beforeWheel);
    ASSERT_GE(wheeled, 0);
    std::vector<std::string> wheels;
    for (size_t i = beforeWheel; i <= (size_t)wheeled; i++)
        if (app.lines[i].rfind("OnWheel", 0) == 0) {
            // The event's name and place: what follows them is not looked at.
            size_t third = app.lines[i].find(' ', app.lines[i].find(' ', app.lines[i].find(' ') + 1) + 1);
            wheels.push_back(app.lines[i].substr(0, third));
        }
    EXPECT_EQ(wheels, (std::vector<std::string>{"OnWheelUp 10 20", "OnWheelDown 10 20"}));
    Key(XK_a, true);
    Key(XK_a, false);
    int down = app.WaitLine("OnKeyDown", kWait), up = app.WaitLine("OnKeyUp", kWait);
    ASSERT_GE(down, 0);
    ASSERT_GE(up, 0);
    EXPECT_NE(app.lines[down].find(" a"), std::string::npos) << app.lines[down];
    EXPECT_NE(app.lines[up].find(" a"), std::string::npos) << app.lines[up];

    // Dragging display 4 by its default drag region (the top 15 rows). The press must
    // reach the runtime after SDL saw the pointer cross from display 1 to display 4: a
    // press read while SDL still counts the pointer as display 1's is credited to display
    // 1, which then captures the pointer, and the gesture moves display 1's pointer
    // instead of the window. The crossing is seen when display 1 reports the pointer's
    // last place on its edge (the server sends the leave and the enter together), so each
    // attempt starts inside display 1 and waits for that report before pressing.
    int movedWindow = -1;
    for (int attempt = 0; attempt < 3 && movedWindow < 0; attempt++) {
        size_t seen = app.lines.size();
        Move(480 + 100, 392 + 100);
        ASSERT_GE(app.WaitLine("OnMouseMove 100 100 ", kWait, seen), 0) << "display 1 never saw the pointer";
        seen = app.lines.size();
        Move(1050, 760);
        ASSERT_GE(app.WaitLine("OnMouseMove 319 239 ", kWait, seen), 0) << "display 1 never saw the pointer leave";
        // A motion inside display 4 queued ahead of the press: SDL reads the pointer's
        // place in display 4 from it before the press, whatever it made of the crossing.
        Move(1010, 705);
        Button(true);
        Move(1030, 715);
        Move(1060, 725);
        Button(false);
        // The server may still confirm a place on the way; the move to the drop place counts.
        movedWindow = app.WaitLine("MoveWindow 1050 720", kWait, seen);
    }
    if (movedWindow < 0) {
        std::string seen;
        for (const std::string &line : app.lines) seen += line + "\n";
        FAIL() << "no MoveWindow to 1050, 720; the applet printed:\n" << seen;
    }
    EXPECT_EQ(app.lines[movedWindow].rfind("MoveWindow 1050 720", 0), 0u) << app.lines[movedWindow];

    // Display 3's picture is shown at 1.5 times from x 80: the screen's (125, 60) is its
    // (30, 40) for a press and the wheel, and (79, 60) in the bar left of it is off the
    // picture, not its first column.
    size_t seen = app.lines.size();
    Move(125, 60);
    Button(true);
    Button(false);
    XTestFakeButtonEvent(dpy, 5, true, 0);
    XTestFakeButtonEvent(dpy, 5, false, 0);
    XFlush(dpy);
    EXPECT_GE(app.WaitLine("OnMouseDown 30 40 ", kWait, seen), 0);
    EXPECT_GE(app.WaitLine("OnWheelDown 30 40 ", kWait, seen), 0);
    Move(79, 60);
    Button(true);
    Button(false);
    EXPECT_GE(app.WaitLine("OnMouseDown -1 40 ", kWait, seen), 0);
    if (HasFailure()) {
        std::string printed;
        for (size_t i = seen; i < app.lines.size(); i++) printed += app.lines[i] + "\n";
        ADD_FAILURE() << "display 3 printed:\n" << printed;
    }

    // Ctrl+C ends the run.
    EXPECT_EQ(QuitWithCtrlC(app, 480 + 50, 392 + 50), 0);
    Finish(app);
}

// A BGPic of another size: the window takes its size (read from the server, as its
// pixels are), a sprite on a BGPic shows again when that BGPic comes back, plainly and
// through a transition; a scaled display keeps its window and shows the picture filling
// it, full-screen scale shows it letterboxed on the whole screen, and fake full screen
// centred on its backfill. Each step is a key the applet prints "step KEY ERROR" for.
TEST_F(XvfbWindows, ABGPicOfAnotherSizeResizesTheWindowAndItsSpritesComeBack)
{
    Child app;
    ASSERT_NO_FATAL_FAILURE(Launch("windows_exe/xvfbbgpic.lva", &app));
    ASSERT_GE(app.WaitLine("ready", 20), 0);
    Window w = 0;
    XWindowAttributes attributes = {};
    auto end = Clock::now() + std::chrono::seconds(kWait);
    while (Clock::now() < end && (!(w = FindWindowNamed(dpy, DefaultRootWindow(dpy), "One")) ||
                                  !XGetWindowAttributes(dpy, w, &attributes) || attributes.map_state != IsViewable))
        app.Read(50);
    ASSERT_NE(w, 0u);
    // The window is named after the applet for the desktop; its class is the runtime's.
    XClassHint hint = {};
    ASSERT_TRUE(XGetClassHint(dpy, w, &hint));
    EXPECT_STREQ(hint.res_name, "xvfbbgpic");
    EXPECT_STREQ(hint.res_class, "lumivarra");
    XFree(hint.res_name);
    XFree(hint.res_class);
    // The window takes keys once "0" is printed (a press before it may be lost).
    auto press = [&](KeySym key, const std::string &line, int attempts) {
        for (int attempt = 0; attempt < attempts; attempt++) {
            size_t from = app.lines.size();
            Key(key, true);
            Key(key, false);
            int at = app.WaitLine("step ", attempts > 1 ? 0.3 : kWait, from);
            if (at >= 0) return app.lines[at];
        }
        return std::string("no line for ") + line;
    };
    ASSERT_EQ(press(XK_0, "step 0", 100), "step 0 0");
    // The window's size and first differing pixel ("" when it shows what is expected).
    auto shows = [&](int width, int height, const std::function<uint32_t(int, int)> &expected) {
        Window root;
        int x, y;
        unsigned ww = 0, wh = 0, border, depth;
        if (!XGetGeometry(dpy, w, &root, &x, &y, &ww, &wh, &border, &depth)) return std::string("no geometry");
        if ((int)ww != width || (int)wh != height)
            return "window " + std::to_string(ww) + "x" + std::to_string(wh);
        XImage *image = XGetImage(dpy, w, 0, 0, ww, wh, AllPlanes, ZPixmap);
        if (!image) return std::string("no image");
        std::string wrong;
        for (int py = 0; py < height && wrong.empty(); py++)
            for (int px = 0; px < width && wrong.empty(); px++) {
                uint32_t got = (uint32_t)XGetPixel(image, px, py) & 0xFFFFFF;
                if (got != expected(px, py)) {
                    char text[64];
                    std::snprintf(text, sizeof text, "%d,%d is %06x", px, py, got);
                    wrong = text;
                }
            }
        XDestroyImage(image);
        return wrong;
    };
    auto settles = [&](int width, int height, const std::function<uint32_t(int, int)> &expected) {
        std::string wrong;
        auto until = Clock::now() + std::chrono::seconds(kWait);
        while (!(wrong = shows(width, height, expected)).empty() && Clock::now() < until) app.Read(50);
        return wrong;
    };
    auto redWithSprite = [](int x, int y) -> uint32_t {
        return x >= 100 && x < 120 && y >= 100 && y < 120 ? 0x0000FF : 0xFF0000;
    };
    auto green = [](int, int) -> uint32_t { return 0x00FF00; };
    struct Step {
        KeySym key;
        const char *name;
        int width, height;
        std::function<uint32_t(int, int)> expected;
    } steps[] = {
        {XK_1, "BGPic 2 with its sprite", 320, 240, redWithSprite},
        {XK_2, "BGPic 3", 200, 150, green},
        {XK_3, "BGPic 2 again", 320, 240, redWithSprite},
        {XK_4, "BGPic 3 by a transition", 200, 150, green},
        {XK_5, "BGPic 2 again by a transition", 320, 240, redWithSprite},
        {XK_6, "BGPic 3 on the display scaled to 640x480", 640, 480, green},
    };
    for (const Step &s : steps) {
        std::string key = XKeysymToString(s.key);
        ASSERT_EQ(press(s.key, "step " + key, 1), "step " + key + " 0") << s.name;
        EXPECT_EQ(settles(s.width, s.height, s.expected), "") << s.name;
    }
    // Full-screen scale: the 320x240 picture fills the 1280x1024 screen's width, between
    // 32-row bars; smoothing blurs the edges, so points well inside each part are read.
    ASSERT_EQ(press(XK_7, "step 7", 1), "step 7 0");
    auto fullScreen = [&]() {
        std::vector<uint32_t> shot = Screenshot(1280, 1024);
        struct Point { int x, y; uint32_t want; } points[] = {
            {640, 10, 0}, {640, 1010, 0}, {160, 192, 0xFF0000}, {1200, 900, 0xFF0000}, {440, 472, 0x0000FF}};
        std::string wrong;
        for (const Point &p : points)
            if (shot.size() == 1280u * 1024 && shot[(size_t)p.y * 1280 + p.x] != p.want && wrong.empty()) {
                char text[64];
                std::snprintf(text, sizeof text, "%d,%d is %06x", p.x, p.y, shot[(size_t)p.y * 1280 + p.x]);
                wrong = text;
            }
        return wrong;
    };
    std::string wrong;
    end = Clock::now() + std::chrono::seconds(kWait);
    while (!(wrong = fullScreen()).empty() && Clock::now() < end) app.Read(50);
    EXPECT_EQ(wrong, "") << "BGPic 2 in full-screen scale";
    // Fake full screen: the 200x150 picture centred on the black backfill.
    ASSERT_EQ(press(XK_0, "step 0", 100), "step 0 0");
    ASSERT_EQ(press(XK_8, "step 8", 1), "step 8 0");
    auto centred = [&]() {
        std::vector<uint32_t> shot = Screenshot(1280, 1024);
        for (int y = 0; y < 1024; y++)
            for (int x = 0; x < 1280; x++) {
                uint32_t want = x >= 540 && x < 740 && y >= 437 && y < 587 ? 0x00FF00 : 0;
                if (shot.size() != 1280u * 1024 || shot[(size_t)y * 1280 + x] != want)
                    return std::to_string(x) + "," + std::to_string(y);
            }
        return std::string();
    };
    end = Clock::now() + std::chrono::seconds(kWait);
    while (!(wrong = centred()).empty() && Clock::now() < end) app.Read(50);
    EXPECT_EQ(wrong, "") << "first differing pixel, BGPic 3 in fake full screen";
    EXPECT_EQ(QuitWithCtrlC(app, 640, 512), 0);
    Finish(app);
}

// Display 1 covered by a window of the test's own (red, beyond a window manager's reach)
// and uncovered again: its windows have no background of their own, so the place keeps
// the red until the runtime presents the picture again for that exposure. The exposure
// at the window's opening is the one that needs no second present.
TEST_F(XvfbWindows, AnUncoveredWindowShowsItsPictureAgain)
{
    Child app;
    ASSERT_NO_FATAL_FAILURE(Launch("windows_exe/xvfb.lva", &app));
    ASSERT_GE(app.WaitLine("ready", 20), 0);
    const int left = 480, top = 392, width = 320, height = 240;
    auto shows = [&](uint32_t colour) {
        XImage *image = XGetImage(dpy, DefaultRootWindow(dpy), left, top, width, height, AllPlanes, ZPixmap);
        if (!image) return false;
        bool all = true;
        for (int y = 0; y < height && all; y++)
            for (int x = 0; x < width && all; x++) all = ((uint32_t)XGetPixel(image, x, y) & 0xFFFFFF) == colour;
        XDestroyImage(image);
        return all;
    };
    auto showsSoon = [&](uint32_t colour) {
        auto end = Clock::now() + std::chrono::seconds(kWait);
        while (!shows(colour) && Clock::now() < end) app.Read(50);
        return shows(colour);
    };
    ASSERT_TRUE(showsSoon(0x336699)) << "display 1 never showed its picture";
    XSetWindowAttributes attributes = {};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xFF0000;  // the 24-bit TrueColor visual's own red
    Window cover = XCreateWindow(dpy, DefaultRootWindow(dpy), left, top, width, height, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(dpy, cover);
    XSync(dpy, False);
    ASSERT_TRUE(showsSoon(0xFF0000)) << "the cover never showed";
    XUnmapWindow(dpy, cover);
    XSync(dpy, False);
    EXPECT_TRUE(showsSoon(0x336699)) << "display 1 was not drawn again where it was uncovered";
    XDestroyWindow(dpy, cover);
    XSync(dpy, False);
    EXPECT_EQ(QuitWithCtrlC(app, left + 50, top + 50), 0);
    Finish(app);
}

// A desktop display declared by the applet starts with the desktop under it as its
// picture: a window of the test's own (green, 200x100 at 0, 0) on the black root, read
// back by the script; its own fill (0x336699) nowhere.
TEST_F(XvfbWindows, ADeclaredDesktopDisplayStartsWithTheDesktopAsItsPicture)
{
    XSetWindowAttributes attributes = {};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x00FF00;
    Window mark = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 200, 100, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(dpy, mark);
    XSync(dpy, False);
    auto end = Clock::now() + std::chrono::seconds(kWait);
    while (Screenshot(1, 1) != std::vector<uint32_t>{0x00FF00} && Clock::now() < end) {
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    ASSERT_EQ(Screenshot(1, 1), std::vector<uint32_t>{0x00FF00}) << "the mark never showed";
    Child app;
    ASSERT_NO_FATAL_FAILURE(Launch("desktopgrab/desktopgrab.lva", &app));
    int line = app.WaitLine("desk", kWait);
    ASSERT_GE(line, 0) << "no report";
    EXPECT_EQ(app.lines[(size_t)line], "desk 1280 1024 65280 0");
    EXPECT_EQ(Reap(app.pid, kWait), 0);
    Finish(app);
    XDestroyWindow(dpy, mark);
    XSync(dpy, False);
}

// Full-screen scale fills the 1280x1024 root with the 320x240 picture scaled four times
// between 32-row black bars; the desktop grab reads the screen; Alt+Return brings the
// window back to its place (centred: 480, 392).
TEST_F(XvfbWindows, FullScreenScaleGrabsAndAltReturnBackToTheWindow)
{
    Child app;
    ASSERT_NO_FATAL_FAILURE(Launch("windows_exe/xvfbmodes.lva", &app));
    ASSERT_GE(app.WaitLine("ready", 20), 0);
    EXPECT_GE(app.WaitLine("fullscale 0", 1), 0);
    auto settle = [&](uint32_t (*expected)(int, int), int seconds = kWait) {
        std::string firstWrong;
        auto end = Clock::now() + std::chrono::seconds(seconds);
        do {
            std::vector<uint32_t> shot = Screenshot(1280, 1024);
            firstWrong.clear();
            for (int y = 0; y < 1024 && firstWrong.empty(); y++)
                for (int x = 0; x < 1280 && firstWrong.empty(); x++)
                    if (shot[(size_t)y * 1280 + x] != expected(x, y))
                        firstWrong = std::to_string(x) + "," + std::to_string(y);
            if (firstWrong.empty()) break;
            app.Read(50);
        } while (Clock::now() < end);
        return firstWrong;
    };
    auto fullScale = [](int, int y) -> uint32_t { return y >= 32 && y < 992 ? 0x336699 : 0; };
    EXPECT_EQ(settle(fullScale), "") << "first differing pixel, full-screen scale";
    Key(XK_g, true);
    Key(XK_g, false);
    int grab = app.WaitLine("grab ", kWait);
    ASSERT_GE(grab, 0);
    EXPECT_EQ(app.lines[grab], "grab 0 3368601");
    EXPECT_GE(app.WaitLine("grabneg 1055", kWait), 0);
    // Alt+Return goes back to the window. Among a CI run's other tests one press was lost
    // (the full-screen picture still showed 30 s later): while that picture stays, the
    // chord is pressed again, a bounded number of times.
    auto windowed = [](int x, int y) -> uint32_t {
        return x >= 480 && x < 800 && y >= 392 && y < 632 ? 0x336699 : 0;
    };
    std::string wrong;
    for (int attempt = 0; attempt < 3; attempt++) {
        Key(XK_Alt_L, true);
        Key(XK_Return, true);
        Key(XK_Return, false);
        Key(XK_Alt_L, false);
        wrong = settle(windowed, 10);
        if (wrong.empty() || !settle(fullScale, 0).empty()) break;
    }
    EXPECT_EQ(wrong, "") << "first differing pixel, back in the window";
    EXPECT_EQ(QuitWithCtrlC(app, 600, 500), 0);
    Finish(app);
}


// Fake full screen: the 320x240 picture centred (480, 392) on a black backfill that
// covers the whole 1280x1024 monitor. Another display then asking for full screen on the
// same monitor is refused with 1556, naming monitor 1.
TEST_F(XvfbWindows, FakeFullScreenCentresOnABlackBackfillAndHoldsTheMonitor)
{
    // A grey root: black around the picture then shows that the backfill covers it.
    XSetWindowBackground(dpy, DefaultRootWindow(dpy), 0x808080);
    XClearWindow(dpy, DefaultRootWindow(dpy));
    XSync(dpy, False);
    ASSERT_EQ(Screenshot(1280, 1024)[0], 0x808080u);
    Child app;
    ASSERT_NO_FATAL_FAILURE(Launch("windows_exe/xvfbfake.lva", &app));
    ASSERT_GE(app.WaitLine("ready", 20), 0);
    EXPECT_GE(app.WaitLine("fake 0", 1), 0);
    std::string firstWrong;
    auto end = Clock::now() + std::chrono::seconds(kWait);
    do {
        std::vector<uint32_t> shot = Screenshot(1280, 1024);
        firstWrong.clear();
        for (int y = 0; y < 1024 && firstWrong.empty(); y++)
            for (int x = 0; x < 1280 && firstWrong.empty(); x++) {
                uint32_t want = x >= 480 && x < 800 && y >= 392 && y < 632 ? 0x336699 : 0;
                if (shot[(size_t)y * 1280 + x] != want) firstWrong = std::to_string(x) + "," + std::to_string(y);
            }
        if (firstWrong.empty()) break;
        app.Read(50);
    } while (Clock::now() < end);
    EXPECT_EQ(firstWrong, "") << "first differing pixel";
    Move(600, 500);
    Key(XK_x, true);
    Key(XK_x, false);
    int second = app.WaitLine("second ", kWait);
    ASSERT_GE(second, 0);
    EXPECT_EQ(app.lines[second], "second 1556 Monitor 1 is already in fullscreen mode!");
    ASSERT_GE(app.WaitLine("back", kWait), 0);
    EXPECT_EQ(QuitWithCtrlC(app, 610, 510), 0);
    Finish(app);
}


#ifdef LV_HAVE_XRANDR
// Screen modes on the server's one RandR output. Xvfb keeps a mode a client made only
// while that client stays connected: the fixture's connection makes them and lives as
// long as the test.
class XvfbScreenModes : public XvfbWindows {
protected:
    // Adds a width x height mode to the output; false where the server cannot.
    bool AddMode(int width, int height)
    {
        Window root = DefaultRootWindow(dpy);
        XRRScreenResources *res = XRRGetScreenResources(dpy, root);
        if (!res || res->noutput < 1) {
            if (res) XRRFreeScreenResources(res);
            return false;
        }
        std::string name = std::to_string(width) + "x" + std::to_string(height);
        XRRModeInfo info = {};
        info.width = (unsigned)width;
        info.height = (unsigned)height;
        info.dotClock = 60UL * (width + 160) * (height + 30);
        info.hSyncStart = (unsigned)width + 40, info.hSyncEnd = (unsigned)width + 120;
        info.hTotal = (unsigned)width + 160;
        info.vSyncStart = (unsigned)height + 3, info.vSyncEnd = (unsigned)height + 10;
        info.vTotal = (unsigned)height + 30;
        info.name = &name[0];
        info.nameLength = (unsigned)name.size();
        RRMode mode = XRRCreateMode(dpy, root, &info);
        if (mode) XRRAddOutputMode(dpy, res->outputs[0], mode);
        XSync(dpy, False);
        XRRFreeScreenResources(res);
        return mode != 0;
    }
    // The size of the mode the screen shows, "WxH".
    std::string Mode()
    {
        XRRScreenResources *res = XRRGetScreenResources(dpy, DefaultRootWindow(dpy));
        std::string size = "none";
        XRRCrtcInfo *crtc = res && res->ncrtc > 0 ? XRRGetCrtcInfo(dpy, res, res->crtcs[0]) : nullptr;
        if (crtc) {
            size = std::to_string(crtc->width) + "x" + std::to_string(crtc->height);
            XRRFreeCrtcInfo(crtc);
        }
        if (res) XRRFreeScreenResources(res);
        return size;
    }
    // Waits (bounded) until the screen shows the mode; the last size seen.
    std::string WaitMode(Child &app, const std::string &want)
    {
        auto end = Clock::now() + std::chrono::seconds(20);
        std::string now = Mode();
        while (now != want && Clock::now() < end) {
            app.Read(50);
            now = Mode();
        }
        return now;
    }
    // Waits until the root's width x height corner shows the 320x240 picture at (x, y) on
    // black; the first differing pixel, or "".
    std::string WaitPicture(Child &app, int width, int height, int x, int y)
    {
        std::string firstWrong;
        auto end = Clock::now() + std::chrono::seconds(20);
        do {
            std::vector<uint32_t> shot = Screenshot(width, height);
            firstWrong.clear();
            for (int py = 0; py < height && firstWrong.empty(); py++)
                for (int px = 0; px < width && firstWrong.empty(); px++) {
                    uint32_t want = px >= x && px < x + 320 && py >= y && py < y + 240 ? 0x336699 : 0;
                    if (shot[(size_t)py * width + px] != want)
                        firstWrong = std::to_string(px) + "," + std::to_string(py);
                }
            if (firstWrong.empty()) break;
            app.Read(50);
        } while (Clock::now() < end);
        return firstWrong;
    }
    // Waits until the window takes keys: "k" is pressed (over the point) until the applet
    // prints it. A window just opened may not take keys yet, and a press it did not take
    // may still come late: "k" does nothing else. A window back from a mode switch
    // drops the first press or two, so the press is repeated every fifth of a second
    // (within the same 30 s) rather than after a wait of seconds for each lost one.
    bool TakesKeys(Child &app, int x, int y)
    {
        size_t from = app.lines.size();
        for (int attempt = 0; attempt < 150; attempt++) {
            Move(x, y);
            Key(XK_k, true);
            Key(XK_k, false);
            if (app.WaitLine("key k", 0.2, from) >= 0) return true;
        }
        return false;
    }
    // Once the window takes keys, presses the key once; the first line starting with
    // prefix that follows, or "".
    std::string KeyFor(Child &app, KeySym key, const std::string &prefix, int x, int y)
    {
        if (!TakesKeys(app, x, y)) return "";
        size_t from = app.lines.size();
        Key(key, true);
        Key(key, false);
        int at = app.WaitLine(prefix, 20, from);
        return at >= 0 ? app.lines[at] : "";
    }
};

// Full screen on a screen of at least 700x500 switches the server to its 800x600 mode
// (the smallest listed mode that holds it) with the picture centred in it; the desktop's
// 1280x1024 comes back when the display goes back to the window by the command, by
// Alt+Return, and when it closes.
TEST_F(XvfbScreenModes, FullScreenSwitchesTheScreenModeAndGivesItBack)
{
    if (!AddMode(800, 600) || !AddMode(640, 480)) GTEST_SKIP() << "the server takes no RandR modes";
    ASSERT_EQ(Mode(), "1280x1024");
    Child app;
    ASSERT_NO_FATAL_FAILURE(Launch("windows_exe/xvfbscreen.lva", &app));
    ASSERT_GE(app.WaitLine("ready", 20), 0);
    EXPECT_GE(app.WaitLine("full 0", 1), 0);
    EXPECT_EQ(WaitMode(app, "800x600"), "800x600");
    EXPECT_EQ(WaitPicture(app, 800, 600, 240, 180), "") << "first differing pixel, full screen";

    EXPECT_EQ(KeyFor(app, XK_w, "windowed", 400, 300), "windowed 0");
    EXPECT_EQ(WaitMode(app, "1280x1024"), "1280x1024");
    EXPECT_EQ(WaitPicture(app, 1280, 1024, 480, 392), "") << "first differing pixel, windowed";

    EXPECT_EQ(KeyFor(app, XK_f, "full", 600, 500), "full 0");
    EXPECT_EQ(WaitMode(app, "800x600"), "800x600");
    // Alt+Return toggles: pressed once, when the window takes keys.
    ASSERT_TRUE(TakesKeys(app, 400, 300));
    Key(XK_Alt_L, true);
    Key(XK_Return, true);
    Key(XK_Return, false);
    Key(XK_Alt_L, false);
    EXPECT_EQ(WaitMode(app, "1280x1024"), "1280x1024") << "Alt+Return";
    EXPECT_EQ(WaitPicture(app, 1280, 1024, 480, 392), "") << "first differing pixel, after Alt+Return";

    EXPECT_EQ(KeyFor(app, XK_f, "full", 600, 500), "full 0");
    EXPECT_EQ(WaitMode(app, "800x600"), "800x600");
    EXPECT_EQ(KeyFor(app, XK_c, "closed", 400, 300), "closed 0");
    // Given back by the close itself, while the applet runs on.
    EXPECT_EQ(Mode(), "1280x1024");
    EXPECT_EQ(waitpid(app.pid, nullptr, WNOHANG), 0);
    ASSERT_GE(app.WaitLine("reopened 0", 10), 0);
    EXPECT_EQ(QuitWithCtrlC(app, 520, 400), 0);
    Finish(app);
}

// Where the screen cannot be switched (here SDL is kept off RandR, so the server's 800x600
// mode is not the runtime's to set), full screen on a screen of at least 700x500 is a
// borderless display centred on the desktop's mode over a black backfill that covers the
// monitor, and the screen keeps its mode.
TEST_F(XvfbScreenModes, WithoutASettableModeFullScreenIsABorderlessDisplayOnTheDesktopMode)
{
    if (!AddMode(800, 600)) GTEST_SKIP() << "the server takes no RandR modes";
    // A grey root: black around the picture then shows that the backfill covers it.
    XSetWindowBackground(dpy, DefaultRootWindow(dpy), 0x808080);
    XClearWindow(dpy, DefaultRootWindow(dpy));
    XSync(dpy, False);
    Child app;
    ASSERT_NO_FATAL_FAILURE(Launch("windows_exe/xvfbscreen.lva", &app, {"SDL_VIDEO_X11_XRANDR=0"}));
    ASSERT_GE(app.WaitLine("ready", 20), 0);
    EXPECT_GE(app.WaitLine("full 0", 1), 0);
    EXPECT_EQ(WaitPicture(app, 1280, 1024, 480, 392), "") << "first differing pixel, full screen";
    EXPECT_EQ(Mode(), "1280x1024");
    EXPECT_EQ(KeyFor(app, XK_w, "windowed", 600, 500), "windowed 0");
    EXPECT_EQ(Mode(), "1280x1024");
    EXPECT_EQ(QuitWithCtrlC(app, 600, 500), 0);
    Finish(app);
}
#endif


// A display declared with rememberposition, moved by the server and closed, opens where
// it was in the next run (the preferences in a temporary XDG_CONFIG_HOME); declared with
// another "sizeable" it opens at its declared place again.
TEST_F(XvfbWindows, ARememberedDisplayReopensWhereItWasMoved)
{
    char home[] = "/tmp/lv_xvfbplace_XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    struct Position {
        int x = -1, y = -1;
    };
    auto parse = [](const std::string &line) {
        Position p;
        std::sscanf(line.c_str(), "%*s %d %d", &p.x, &p.y);
        return p;
    };
    // One run: where the display was at the start and, when moved, after the move.
    auto run = [&](const char *applet, bool move, Position *start, Position *after) {
        Child app;
        ASSERT_NO_FATAL_FAILURE(Launch(std::string("placement/") + applet + ".lva", &app,
                                       {"XDG_CONFIG_HOME=" + std::string(home)}));
        int ready = app.WaitLine("ready", 20);
        ASSERT_GE(ready, 0);
        *start = parse(app.lines[ready]);
        Window w = 0;
        auto end = Clock::now() + std::chrono::seconds(kWait);
        while (!(w = FindWindowNamed(dpy, DefaultRootWindow(dpy), "Placed")) && Clock::now() < end) app.Read(50);
        ASSERT_NE(w, 0u);
        int pointerX = start->x + 100, pointerY = start->y + 75;
        if (move) {
            // Moved before the server maps it, the window may be placed again at mapping:
            // wait until it is shown, and move it again while no move has been reported.
            auto until = Clock::now() + std::chrono::seconds(kWait);
            XWindowAttributes attributes;
            while (XGetWindowAttributes(dpy, w, &attributes) && attributes.map_state != IsViewable &&
                   Clock::now() < until)
                app.Read(20);
            int moved = -1;
            size_t from = app.lines.size();
            while (moved < 0 && Clock::now() < until) {
                XMoveWindow(dpy, w, 300, 200);
                XSync(dpy, False);
                // The server may confirm the opening place first: only a new place counts.
                for (int line; moved < 0 && (line = app.WaitLine("moved", 2, from)) >= 0;) {
                    from = (size_t)line + 1;
                    *after = parse(app.lines[line]);
                    if (after->x != start->x || after->y != start->y) moved = line;
                }
            }
            if (moved < 0)
                for (const std::string &line : app.lines) std::fprintf(stderr, "applet: %s\n", line.c_str());
            ASSERT_GE(moved, 0);
            pointerX = after->x + 100, pointerY = after->y + 75;
        }
        EXPECT_EQ(QuitWithCtrlC(app, pointerX, pointerY), 0) << "the program did not end on Ctrl+C";
        Finish(app);
    };
    Position declared, moved, again, other, unused;
    run("place", true, &declared, &moved);
    ASSERT_FALSE(HasFailure());
    EXPECT_NE(moved.x, declared.x);
    run("place", false, &again, &unused);
    EXPECT_EQ(again.x, moved.x);
    EXPECT_EQ(again.y, moved.y);
    run("placesizeable", false, &other, &unused);
    EXPECT_EQ(other.x, declared.x);
    EXPECT_EQ(other.y, declared.y);
    std::system(("rm -rf '" + std::string(home) + "'").c_str());
}

// The _NET_WM_ICON of the first window (depth first from the root) that has one, as
// "WxH pixel" words per picture, the pixel being every pixel's ("mixed" when they differ);
// empty when no window has it yet.
static std::vector<std::string> NetWmIcons(Display *dpy)
{
    Atom atom = XInternAtom(dpy, "_NET_WM_ICON", False);
    std::vector<Window> todo = {DefaultRootWindow(dpy)};
    while (!todo.empty()) {
        Window w = todo.back();
        todo.pop_back();
        Atom type;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(dpy, w, atom, 0, 1 << 22, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                Success &&
            data && count) {
            const unsigned long *v = (const unsigned long *)data;
            std::vector<std::string> pictures;
            for (unsigned long at = 0; at + 2 <= count;) {
                unsigned long width = v[at], height = v[at + 1];
                if (at + 2 + width * height > count) break;
                char word[64];
                // Xlib hands 32-bit items back as longs, sign-extended.
                unsigned long first = width && height ? v[at + 2] & 0xFFFFFFFFul : 0;
                bool same = true;
                for (unsigned long i = 0; i < width * height && same; i++)
                    same = (v[at + 2 + i] & 0xFFFFFFFFul) == first;
                if (same) std::snprintf(word, sizeof word, "%lux%lu %08lx", width, height, first);
                else std::snprintf(word, sizeof word, "%lux%lu mixed", width, height);
                pictures.push_back(word);
                at += 2 + width * height;
            }
            XFree(data);
            return pictures;
        }
        if (data) XFree(data);
        Window root, parent, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n; i++) todo.push_back(children[i]);
            if (children) XFree(children);
        }
    }
    return {};
}

// The window manager gets the applet's pictures only: its green 16 x 16 and blue 32 x 32,
// and a 48 x 48 made from the largest of them (blue to the last pixel; the runtime's own
// logo there would stand for the applet in a switcher). A brush pointer with opaque,
// half-clear and clear pixels is what the server shows over the window, hot spot and all,
// and hiding the pointer shows the 1 x 1 blank one.
TEST_F(XvfbWindows, ApplicationIconsAndBrushPointersReachTheServer)
{
    Child app;
    ASSERT_NO_FATAL_FAILURE(Launch("windows_exe/xvfbicons.lva", &app));
    ASSERT_GE(app.WaitLine("ready", 20), 0);
    std::vector<std::string> icons;
    auto end = Clock::now() + std::chrono::seconds(kWait);
    while ((icons = NetWmIcons(dpy)).empty() && Clock::now() < end) app.Read(50);
    EXPECT_EQ(icons, (std::vector<std::string>{"48x48 ff0000ff", "16x16 ff00c800", "32x32 ff0000ff"}));
#ifdef LV_HAVE_XFIXES
    // The cursor as "WxH hot X,Y" and its first row's pixels.
    auto cursor = [&]() {
        XFixesCursorImage *c = XFixesGetCursorImage(dpy);
        if (!c) return std::string();
        char text[128];
        std::snprintf(text, sizeof text, "%dx%d hot %d,%d", c->width, c->height, c->xhot, c->yhot);
        std::string out = text;
        for (int x = 0; x < c->width && x < 4; x++) {
            std::snprintf(text, sizeof text, " %08lx", c->pixels[x] & 0xFFFFFFFFul);
            out += text;
        }
        XFree(c);
        return out;
    };
    // The server keeps cursor colours premultiplied: blue and white at alpha 128 and 64.
    const std::string brush = "4x4 hot 1,2 ffff0000 ffff0000 80000080 40404040";
    std::string seen;
    end = Clock::now() + std::chrono::seconds(kWait);
    for (int step = 0; (seen = cursor()) != brush && Clock::now() < end; step++) {
        Move(480 + 40 + step % 20, 392 + 40);
        app.Read(50);
    }
    EXPECT_EQ(seen, brush);
    size_t before = app.lines.size();
    Key(XK_h, true);
    Key(XK_h, false);
    ASSERT_GE(app.WaitLine("hidden", kWait, before), 0);
    end = Clock::now() + std::chrono::seconds(kWait);
    while ((seen = cursor()) != "1x1 hot 0,0 01000000" && Clock::now() < end) {
        Move(480 + 60, 392 + 60);
        app.Read(50);
    }
    EXPECT_EQ(seen, "1x1 hot 0,0 01000000");
#endif
    EXPECT_EQ(QuitWithCtrlC(app, 480 + 50, 392 + 50), 0);
    Finish(app);
}

// MovePointer(#CENTER, #CENTER) on a display shown at twice its size (640 x 480 in the
// screen's corner, where no other window lies under the spot) puts the server's pointer where the centred 32-pixel
// pointer's corner, (144, 104) of 320 x 240, lands at that scale: window pixel (288, 208),
// and the window reports the move at (144, 104), in the display's units. The key that asks
// for it goes to the window under the pointer.
TEST_F(XvfbWindows, ACentredPointerMoveLandsAtTheScaledCentre)
{
    Child app;
    ASSERT_NO_FATAL_FAILURE(Launch("windows_exe/pointercentre.lva", &app));
    ASSERT_GE(app.WaitLine("ready", 20), 0);
    auto pointer = [&]() {
        Window root, child;
        int rx = -1, ry = -1, wx, wy;
        unsigned int mask;
        XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return std::to_string(rx) + "," + std::to_string(ry);
    };
    // The window follows the pointer once it is mapped: a move inside it is reported.
    int tracked = -1;
    for (int attempt = 0; attempt < 15 && tracked < 0; attempt++) {
        size_t seen = app.lines.size();
        Move(100 + attempt, 100);
        tracked = app.WaitLine("OnMouseMove", 1, seen);
    }
    ASSERT_GE(tracked, 0) << "the window never saw the pointer";
    std::string at;
    int moved = -1;
    for (int attempt = 0; attempt < 5 && (at != "288,208" || moved < 0); attempt++) {
        size_t seen = app.lines.size();
        Key(XK_m, true);
        Key(XK_m, false);
        if (app.WaitLine("centred", 2, seen) < 0) continue;
        auto end = Clock::now() + std::chrono::seconds(2);
        while ((at = pointer()) != "288,208" && Clock::now() < end) app.Read(20);
        moved = app.WaitLine("OnMouseMove 144 104", 2, seen);
        if (moved < 0) Move(100, 100);
    }
    EXPECT_EQ(at, "288,208");
    int last = -1;
    for (size_t i = 0; i < app.lines.size(); i++)
        if (app.lines[i].rfind("OnMouseMove", 0) == 0) last = (int)i;
    EXPECT_GE(moved, 0) << "no move reported at the display's centre; the last: "
                        << (last >= 0 ? app.lines[last] : std::string("none"));
    EXPECT_EQ(QuitWithCtrlC(app, 100, 100), 0);
    Finish(app);
}

// A stroke as a paint program sees it: press, a move made just before the release, the
// release, sent to the server back to back. Each round's move reaches the script between
// its press and its release, at the place the pointer went to, and the time stamps of
// all messages never go back. (The moves were once read from the cursor every 20 ms and
// heard after the release: OnMouseDown 20, OnMouseUp 170, OnMouseMove 170.)
TEST_F(XvfbWindows, AMoveMadeBeforeTheReleaseIsHeardBeforeIt)
{
    Child app;
    ASSERT_NO_FATAL_FAILURE(Launch("windows_exe/mouseorder.lva", &app));
    ASSERT_GE(app.WaitLine("ready", kWait), 0);
    // Display 1 lies at (480, 392); the window follows the pointer once it is mapped.
    const int left = 480, top = 392;
    int tracked = -1;
    for (int attempt = 0; attempt < 15 && tracked < 0; attempt++) {
        size_t seen = app.lines.size();
        Move(left + 5, top + 5 + attempt);
        tracked = app.WaitLine("OnMouseMove 5 ", 1, seen);
    }
    ASSERT_GE(tracked, 0) << "the window never saw the pointer";
    std::vector<std::string> expected;
    size_t first = app.lines.size();
    for (int round = 0; round < 12; round++) {
        int from = 20 + 10 * round, to = from + 150;
        size_t seen = app.lines.size();
        Move(left + from, top + 50);
        ASSERT_GE(app.WaitLine("OnMouseMove " + std::to_string(from) + " ", kWait, seen), 0) << "round " << round;
        seen = app.lines.size();
        Button(true);
        Move(left + to, top + 60);
        Button(false);
        ASSERT_GE(app.WaitLine("OnMouseUp", kWait, seen), 0) << "round " << round;
        for (std::string line : {"OnMouseMove " + std::to_string(from), "OnMouseDown " + std::to_string(from),
                                 "OnMouseMove " + std::to_string(to), "OnMouseUp " + std::to_string(to)})
            expected.push_back(line);
    }
    // A last move to a place of its own: whatever came late for the last stroke is in.
    size_t seen = app.lines.size();
    Move(left + 300, top + 100);
    ASSERT_GE(app.WaitLine("OnMouseMove 300 ", kWait, seen), 0);
    expected.push_back("OnMouseMove 300");
    EXPECT_EQ(QuitWithCtrlC(app, left + 300, top + 100), 0);
    Finish(app);
    std::vector<std::string> heard;
    double last = -1;
    std::string wentBack, previous;
    for (size_t i = first; i < app.lines.size() && (heard.empty() || heard.back() != "OnMouseMove 300"); i++) {
        char action[32];
        int x = 0;
        double stamp = 0;
        if (std::sscanf(app.lines[i].c_str(), "%31s %d %lf", action, &x, &stamp) != 3) continue;
        heard.push_back(std::string(action) + " " + std::to_string(x));
        if (stamp < last && wentBack.empty()) wentBack = previous + " then " + app.lines[i];
        last = stamp;
        previous = app.lines[i];
    }
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(wentBack, "") << "a time stamp went back";
}

#ifdef LV_HAVE_XFIXES
// A cursor picture as "WxH hot X,Y" and a hash of every pixel.
static std::string CursorWords(int width, int height, int hotX, int hotY, const unsigned long *pixels)
{
    uint64_t hash = 1469598103934665603ull;
    for (int i = 0; i < width * height; i++) hash = (hash ^ (pixels[i] & 0xFFFFFFFFul)) * 1099511628211ull;
    char text[96];
    std::snprintf(text, sizeof text, "%dx%d hot %d,%d %016llx", width, height, hotX, hotY, (unsigned long long)hash);
    return text;
}

// A display whose strip is a linked menu named by its declared record, on a server without
// a window manager. Ctrl with keys that type a hotkey through Shift ("+", "?") or the
// keypad's plus chooses the item; over the strip and while a dropdown is open (over it and
// anywhere on the screen) the pointer is the standard arrow even after HidePointer, and
// the hidden one again over the picture once the menu is closed; after the dropdown
// closes with Escape, and after a system requester, the display has the keyboard focus
// again and its keys arrive.
TEST_F(XvfbWindows, MenusShowTheArrowGiveTheFocusBackAndTakeShiftedHotkeys)
{
    auto cursor = [&]() {
        XFixesCursorImage *c = XFixesGetCursorImage(dpy);
        if (!c) return std::string();
        std::string text = CursorWords(c->width, c->height, c->xhot, c->yhot, c->pixels);
        XFree(c);
        return text;
    };
    Move(5, 5);
    const std::string rootCursor = cursor();
    Child app;
    Window w = 0;
    int ox = 0, oy = 0;
    ASSERT_NO_FATAL_FAILURE(LaunchMenus(&app, &w, &ox, &oy));
    const int strip = 22;
    auto focused = [&]() {
        Window f = 0;
        int revert = 0;
        XGetInputFocus(dpy, &f, &revert);
        return f;
    };
    auto focusReturns = [&]() {
        auto until = Clock::now() + std::chrono::seconds(kWait);
        while (focused() != w && Clock::now() < until) app.Read(20);
        return focused() == w;
    };
    // A key typed now reaches the display: its line comes after `from`.
    auto keyArrives = [&](KeySym sym, const char *name) {
        size_t from = app.lines.size();
        Key(sym, true);
        Key(sym, false);
        return app.WaitLine(std::string("key ") + name, kWait, from) >= 0;
    };
    auto chord = [&](std::vector<KeySym> keys) {
        for (KeySym k : keys) Key(k, true);
        for (size_t i = keys.size(); i-- > 0;) Key(keys[i], false);
    };
    // The cursor the server shows once it is `want` (moving the pointer around `at`).
    auto cursorBecomes = [&](const std::string &want, int x, int y) {
        std::string seen;
        auto until = Clock::now() + std::chrono::seconds(kWait);
        for (int step = 0; (seen = cursor()) != want && Clock::now() < until; step++) {
            Move(x + step % 5, y);
            app.Read(30);
        }
        return seen;
    };
    ASSERT_TRUE(focusReturns()) << "the display never had the focus";
    ASSERT_TRUE(keyArrives(XK_a, "a"));

    // Hotkeys typed with Shift and on the keypad.
    struct Hotkey { std::vector<KeySym> keys; const char *line; } hotkeys[] = {
        {{XK_Control_L, XK_Shift_L, XK_equal}, "menu plus 0"},
        {{XK_Control_L, XK_KP_Add}, "menu plus 0"},
        {{XK_Control_L, XK_Shift_L, XK_slash}, "menu help 0"},
        {{XK_Control_L, XK_g}, "menu grid 1"},
    };
    for (const Hotkey &h : hotkeys) {
        size_t from = app.lines.size();
        chord(h.keys);
        EXPECT_GE(app.WaitLine(h.line, kWait, from), 0) << h.line;
    }

    // The standard arrow over the picture, then hidden.
    std::string arrow;
    auto end = Clock::now() + std::chrono::seconds(kWait);
    for (int step = 0; ((arrow = cursor()) == rootCursor || arrow.empty()) && Clock::now() < end; step++) {
        Move(ox + 100 + step % 5, oy + strip + 100);
        app.Read(30);
    }
    ASSERT_NE(arrow, rootCursor);
    ASSERT_TRUE(keyArrives(XK_h, "h"));
    ASSERT_GE(app.WaitLine("hidden", kWait), 0);
    const unsigned long blankPixel = 0x01000000ul;
    const std::string blank = CursorWords(1, 1, 0, 0, &blankPixel);
    EXPECT_EQ(cursorBecomes(blank, ox + 100, oy + strip + 100), blank);
    EXPECT_EQ(cursorBecomes(arrow, ox + 100, oy + 5), arrow) << "over the strip";
    EXPECT_EQ(cursorBecomes(blank, ox + 100, oy + strip + 100), blank) << "back over the picture";

    // F10 opens File's dropdown: the arrow over the picture, the panel and beyond the window.
    // (The keys after it wait for the panel: a loaded machine had not shown it when both
    // Escapes came, in two runs of two under the race checker on two cores.)
    Key(XK_F10, true);
    Key(XK_F10, false);
    EXPECT_EQ(PanelsBecome(app, 1), 1u) << "File's dropdown";
    EXPECT_EQ(cursorBecomes(arrow, ox + 100, oy + strip + 100), arrow) << "menus open, over the picture";
    EXPECT_EQ(cursorBecomes(arrow, ox + 20, oy + strip + 15), arrow) << "menus open, over the dropdown";
    EXPECT_EQ(cursorBecomes(arrow, 5, 5), arrow) << "menus open, beyond the window";
    Move(ox + 100, oy + strip + 100);
    // The keyboard took the strip: Escape closes the dropdown, then the strip's focus.
    Key(XK_Escape, true);
    Key(XK_Escape, false);
    EXPECT_EQ(PanelsBecome(app, 0), 0u) << "Escape closed the dropdown";
    Key(XK_Escape, true);
    Key(XK_Escape, false);
    EXPECT_EQ(cursorBecomes(blank, ox + 100, oy + strip + 100), blank) << "menus closed";
    EXPECT_TRUE(focusReturns()) << "after the menu the focus is " << focused() << ", not " << w;
    EXPECT_TRUE(keyArrives(XK_a, "a")) << "a key after the menu";

    // A system requester: Return presses its button; then the display has the keys again.
    size_t before = app.lines.size();
    Key(XK_r, true);
    Key(XK_r, false);
    // The box is the other window shown on the root, whatever shows it (SDL's own box
    // names itself in UTF-8 only, which XFetchName does not read).
    XWindowAttributes attributes = {};
    auto otherWindow = [&]() {
        Window root, parent, *children = nullptr, found = 0;
        unsigned count = 0;
        if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return found;
        for (unsigned i = 0; i < count && !found; i++)
            if (children[i] != w && XGetWindowAttributes(dpy, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found = children[i];
        if (children) XFree(children);
        return found;
    };
    Window box = 0;
    end = Clock::now() + std::chrono::seconds(kWait);
    while (!(box = otherWindow()) && Clock::now() < end) app.Read(50);
    ASSERT_NE(box, 0u) << "no requester";
    int answered = -1;
    for (int attempt = 0; attempt < 10 && answered < 0; attempt++) {
        if (XGetWindowAttributes(dpy, box, &attributes) && attributes.map_state == IsViewable) {
            XSetInputFocus(dpy, box, RevertToNone, CurrentTime);
            Key(XK_Return, true);
            Key(XK_Return, false);
        }
        answered = app.WaitLine("request 1", 1, before);
    }
    ASSERT_GE(answered, 0) << "the requester was not answered";
    EXPECT_TRUE(focusReturns()) << "after the requester the focus is " << focused() << ", not " << w;
    // A key typed at the very moment the dialog's window goes can still reach it; one of
    // three typed after the focus came back must arrive (one in about seven runs under a
    // loaded checked build lost the first).
    bool typed = false;
    for (int attempt = 0; attempt < 3 && !typed; attempt++) {
        size_t from = app.lines.size();
        Key(XK_a, true);
        Key(XK_a, false);
        typed = app.WaitLine("key a", 4, from) >= 0;
    }
    EXPECT_TRUE(typed) << "a key after the requester";

    EXPECT_EQ(QuitWithCtrlC(app, ox + 100, oy + strip + 100), 0);
    Finish(app);
}
#endif

// The strip of the linked menu ("&File": Plus, He&lp, Grid; "&View": Small, Large) from
// the keyboard of a real server: Alt+F opens File, Down and Return choose Help, which
// reaches OnMenuSelect as a click does; Alt+V then L choose Large; Escape closes one level
// and then the menus without an event; Alt alone and Escape leave them as they were; Alt
// with a key that is no mark is the display's as before. No key the menus took reaches
// OnKeyDown.
TEST_F(XvfbWindows, MnemonicsOpenTheStripAndTheirChoicesReachOnMenuSelect)
{
    Child app;
    Window w = 0;
    int ox = 0, oy = 0;
    ASSERT_NO_FATAL_FAILURE(LaunchMenus(&app, &w, &ox, &oy));
    Move(ox + 100, oy + 122);
    WaitFocus(app, w);
    auto keyArrives = [&]() { return KeyArrives(app); };
    ASSERT_TRUE(keyArrives()) << "the display never had the keys";
    auto chord = [&](KeySym key) {
        Key(XK_Alt_L, true);
        if (key) {
            Key(key, true);
            Key(key, false);
        }
        Key(XK_Alt_L, false);
    };
    auto type = [&](KeySym key) {
        Key(key, true);
        Key(key, false);
    };
    size_t start = app.lines.size();
    chord(XK_f);
    type(XK_Down);
    type(XK_Return);
    EXPECT_GE(app.WaitLine("menu help 0", kWait, start), 0);
    chord(XK_v);
    type(XK_l);
    EXPECT_GE(app.WaitLine("menu large 1", kWait, start), 0);
    EXPECT_TRUE(keyArrives()) << "a key after a choice";
    chord(XK_f);
    EXPECT_EQ(PanelsBecome(app, 1), 1u) << "Alt+F opened File's dropdown";
    type(XK_Escape);
    EXPECT_EQ(PanelsBecome(app, 0), 0u) << "Escape closed it";
    type(XK_Escape);
    EXPECT_TRUE(keyArrives()) << "a key after Alt+F and Escape twice";
    chord(0);
    type(XK_Escape);
    EXPECT_TRUE(keyArrives()) << "a key after Alt and Escape";
    chord(XK_q);
    EXPECT_TRUE(keyArrives()) << "a key after Alt+Q";
    std::vector<std::string> seen;
    for (size_t i = start; i < app.lines.size(); i++)
        if (app.lines[i].rfind("menu", 0) == 0 || (app.lines[i].rfind("key", 0) == 0 && app.lines[i] != "key a"))
            seen.push_back(app.lines[i]);
    EXPECT_EQ(seen, (std::vector<std::string>{"menu help 0", "menu large 1"}));
    EXPECT_EQ(QuitWithCtrlC(app, ox + 100, oy + 122), 0);
    Finish(app);
}

// Alt still held as the window gains the focus (Alt+Tab to it) is no Alt pressed there:
// its release leaves the menus closed, and Escape after it is the display's. SDL presses
// Alt itself to match the server's keyboard as the focus arrives; under load that press
// came between a chord's release and the next key and closed a dropdown just opened.
TEST_F(XvfbWindows, AltHeldAsTheFocusArrivesDoesNotToggleTheStrip)
{
    Child app;
    Window w = 0;
    int ox = 0, oy = 0;
    ASSERT_NO_FATAL_FAILURE(LaunchMenus(&app, &w, &ox, &oy));
    Move(ox + 100, oy + 122);
    WaitFocus(app, w);
    ASSERT_TRUE(KeyArrives(app)) << "the display never had the keys";
    // Another program's window has the keyboard while Alt goes down.
    XSetWindowAttributes attributes = {};
    attributes.override_redirect = True;
    Window other = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 40, 40, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(dpy, other);
    XSync(dpy, False);
    XSetInputFocus(dpy, other, RevertToPointerRoot, CurrentTime);
    Key(XK_Alt_L, true);
    // The focus comes back with Alt held; the pointer then moves onto File's title, and
    // the title lit shows that the window has dealt with its focus before Alt goes up.
    int width = ox + 200, height = oy + 30;
    std::vector<uint32_t> before = Screenshot(width, height);
    XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
    Move(ox + 12, oy + 8);
    auto end = Clock::now() + std::chrono::seconds(kWait);
    while (Screenshot(width, height) == before && Clock::now() < end) app.Read(20);
    EXPECT_NE(Screenshot(width, height), before) << "File's title was not lit";
    size_t start = app.lines.size();
    Key(XK_Alt_L, false);
    Move(ox + 100, oy + 122);
    Key(XK_Escape, true);
    Key(XK_Escape, false);
    EXPECT_GE(app.WaitLine("key ESC", kWait, start), 0) << "Escape after Alt held from elsewhere";
    XDestroyWindow(dpy, other);
    EXPECT_EQ(ShownPanels(), 0u) << "no dropdown is open";
    EXPECT_EQ(QuitWithCtrlC(app, ox + 100, oy + 122), 0);
    Finish(app);
}

// A dropdown opened by the keys under a resting pointer keeps the row the keys light: the
// pointer entering the panel as it is shown moved nothing (Down then Return chose what the
// pointer rested on, or Plus after it).
TEST_F(XvfbWindows, ADropdownOpenedUnderARestingPointerFollowsTheKeys)
{
    Child app;
    Window w = 0;
    int ox = 0, oy = 0;
    ASSERT_NO_FATAL_FAILURE(LaunchMenus(&app, &w, &ox, &oy));
    Move(ox + 100, oy + 122);  // where File's dropdown opens
    WaitFocus(app, w);
    ASSERT_TRUE(KeyArrives(app)) << "the display never had the keys";
    size_t start = app.lines.size();
    Key(XK_Alt_L, true);
    Key(XK_f, true);
    Key(XK_f, false);
    Key(XK_Alt_L, false);
    ASSERT_EQ(PanelsBecome(app, 1), 1u) << "Alt+F opened File's dropdown";
    Key(XK_Down, true);
    Key(XK_Down, false);
    Key(XK_Return, true);
    Key(XK_Return, false);
    EXPECT_GE(app.WaitLine("menu help 0", kWait, start), 0);
    EXPECT_EQ(QuitWithCtrlC(app, ox + 100, oy + 122), 0);
    Finish(app);
}

// Hotkeys are chords: Ctrl+Shift+O is not the Ctrl+O of "Open", and the key goes to the
// display instead. In full-screen scale the strip is not shown (the picture fills the
// screen between its bars), yet its hotkeys still choose their items.
TEST_F(XvfbWindows, HotkeysAreWholeChordsAndActInFullScreen)
{
    Child app;
    Window w = 0;
    int ox = 0, oy = 0;
    ASSERT_NO_FATAL_FAILURE(LaunchMenus(&app, &w, &ox, &oy));
    Move(ox + 100, oy + 122);
    // A key typed until its line arrives: the window has the keyboard.
    auto typedUntilSeen = [&](std::vector<KeySym> keys, const std::string &line) {
        for (int attempt = 0; attempt < 100; attempt++) {
            size_t from = app.lines.size();
            for (KeySym k : keys) Key(k, true);
            for (size_t i = keys.size(); i-- > 0;) Key(keys[i], false);
            if (app.WaitLine(line, 0.3, from) >= 0) return true;
        }
        return false;
    };
    ASSERT_TRUE(typedUntilSeen({XK_a}, "key a")) << "the display never had the keys";
    ASSERT_TRUE(typedUntilSeen({XK_Control_L, XK_o}, "menu open 0"));
    size_t from = app.lines.size();
    for (KeySym k : {XK_Control_L, XK_Shift_L, XK_o}) Key(k, true);
    for (KeySym k : {XK_o, XK_Shift_L, XK_Control_L}) Key(k, false);
    ASSERT_TRUE(typedUntilSeen({XK_a}, "key a"));
    for (size_t i = from; i < app.lines.size(); i++) EXPECT_NE(app.lines[i], "menu open 0") << "Ctrl+Shift+O";

    ASSERT_TRUE(typedUntilSeen({XK_u}, "full 0"));
    // The 320x240 picture scaled four times between 32-row bars: no strip above it.
    auto fullScreen = [&]() {
        std::vector<uint32_t> shot = Screenshot(1280, 1024);
        return shot.size() == 1280u * 1024 && shot[10 * 1280 + 640] == 0 && shot[40 * 1280 + 640] == 0x336699 &&
               shot[980 * 1280 + 640] == 0x336699 && shot[1000 * 1280 + 640] == 0;
    };
    auto end = Clock::now() + std::chrono::seconds(kWait);
    while (!fullScreen() && Clock::now() < end) app.Read(50);
    EXPECT_TRUE(fullScreen()) << "the picture does not fill the screen below its bar";
    EXPECT_TRUE(typedUntilSeen({XK_Control_L, XK_g}, "menu grid")) << "Ctrl+G in full screen";
    EXPECT_EQ(QuitWithCtrlC(app, 640, 512), 0);
    Finish(app);
}

// A dropdown opened by a click while another program has the keyboard focus (here none
// has it) still closes on a click outside the runtime's windows, and so it does while
// another program holds the pointer's grab (here the test's own connection), where no
// grab of the menus can hold: the menus watch the screen's presses on a connection of
// their own from before their panel shows.
TEST_F(XvfbWindows, AClickOutsideClosesADropdownOpenedWithoutTheFocus)
{
    Child app;
    Window w = 0;
    int ox = 0, oy = 0;
    ASSERT_NO_FATAL_FAILURE(LaunchMenus(&app, &w, &ox, &oy));
    struct Round { const char *name; bool grabbedElsewhere; } rounds[] = {
        {"no focus", false}, {"no focus again", false}, {"pointer grabbed by another program", true}};
    for (const Round &round : rounds) {
        ASSERT_NO_FATAL_FAILURE(TakeFocusAway(app, w, ox, oy)) << round.name;
        Move(ox + 10, oy + 10);
        Button(true);
        Button(false);
        ASSERT_EQ(PanelsBecome(app, 1), 1u) << round.name << ": File's dropdown";
        // Once the panel shows, SDL's pointer capture may or may not hold (it waits for the
        // focus, which the test took away): the click outside is made at once.
        if (round.grabbedElsewhere) {
            // The menus may hold SDL's capture by now: the test's grab waits until it is let go.
            int grabbed = AlreadyGrabbed;
            auto until = Clock::now() + std::chrono::seconds(kWait);
            while ((grabbed = XGrabPointer(dpy, DefaultRootWindow(dpy), False, ButtonPressMask | ButtonReleaseMask,
                                           GrabModeAsync, GrabModeAsync, None, None, CurrentTime)) != GrabSuccess &&
                   Clock::now() < until) {
                XSetInputFocus(dpy, None, RevertToNone, CurrentTime);  // SDL lets its capture go with the focus
                app.Read(20);
            }
            ASSERT_EQ(grabbed, GrabSuccess) << round.name << ": the test's grab";
            XSync(dpy, False);
        }
        Move(ox + 400, oy + 300);  // beyond the window and the dropdown
        Button(true);
        Button(false);
        EXPECT_EQ(PanelsBecome(app, 0), 0u) << round.name << ": the click outside closed it";
        if (round.grabbedElsewhere) XUngrabPointer(dpy, CurrentTime);
        XSync(dpy, False);
    }
    // The menus closed before they had the focus the test took away: Ctrl+C needs it back.
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    EXPECT_EQ(QuitWithCtrlC(app, ox + 100, oy + 122), 0);
    Finish(app);
}

// The window of a display with a strip resized, then its menus opened by the mouse and by
// the keys: a click on the strip's first title opens its dropdown, Escape closes it, and
// Alt+F, Down, Return choose Help as before the resize.
TEST_F(XvfbWindows, AResizedWindowsStripOpensByMouseAndByAlt)
{
    Child app;
    Window w = 0;
    int ox = 0, oy = 0;
    ASSERT_NO_FATAL_FAILURE(LaunchMenus(&app, &w, &ox, &oy));
    XWindowAttributes before = {}, after = {};
    XGetWindowAttributes(dpy, w, &before);
    XResizeWindow(dpy, w, before.width + 160, before.height + 120);
    XFlush(dpy);
    auto until = Clock::now() + std::chrono::seconds(kWait);
    while (Clock::now() < until && XGetWindowAttributes(dpy, w, &after) && after.width != before.width + 160)
        app.Read(20);
    ASSERT_EQ(after.width, before.width + 160) << "the window was not resized";
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &ox, &oy, &child);
    Move(ox + 100, oy + 122);
    WaitFocus(app, w);
    ASSERT_TRUE(KeyArrives(app)) << "the display never had the keys";
    auto type = [&](KeySym key) {
        Key(key, true);
        Key(key, false);
    };
    Move(ox + 10, oy + 10);
    Button(true);
    Button(false);
    EXPECT_EQ(PanelsBecome(app, 1), 1u) << "a click on File opened its dropdown";
    type(XK_Escape);
    EXPECT_EQ(PanelsBecome(app, 0), 0u) << "Escape closed it";
    type(XK_Escape);
    Move(ox + 100, oy + 122);
    ASSERT_TRUE(KeyArrives(app)) << "a key after the dropdown closed";
    size_t start = app.lines.size();
    Key(XK_Alt_L, true);
    type(XK_f);
    Key(XK_Alt_L, false);
    EXPECT_EQ(PanelsBecome(app, 1), 1u) << "Alt+F opened File's dropdown";
    type(XK_Down);
    type(XK_Return);
    EXPECT_GE(app.WaitLine("menu help 0", kWait, start), 0);
    EXPECT_EQ(QuitWithCtrlC(app, ox + 100, oy + 122), 0);
    Finish(app);
}

// The screen at 144 dots per inch: a scale of 1.5.
class XvfbHighDpi : public XvfbWindows {
protected:
    void SetUp() override
    {
        dpi = 144;
        XvfbWindows::SetUp();
    }
};

// DEFAULTICON takes the application's picture nearest 16 pixels times the screen's scale:
// at 96 dots per inch a 16 x 16 made from the applet's yellow 24 x 24 (not the runtime's
// own, whose corner is clear), the applet's 24 x 24 itself at 144.
TEST_F(XvfbWindows, DefaultTrayIconAtScaleOneIsTheSixteenPixelPicture)
{
    if (access("/usr/bin/dbus-run-session", X_OK) != 0) GTEST_SKIP() << "no dbus-run-session";
    EXPECT_EQ(DefaultTrayIcons(), (std::vector<std::string>{"ICON 16 16 ffffff00"}));
}

TEST_F(XvfbHighDpi, DefaultTrayIconAtScaleOneAndAHalfIsTheTwentyFourPixelPicture)
{
    if (access("/usr/bin/dbus-run-session", X_OK) != 0) GTEST_SKIP() << "no dbus-run-session";
    EXPECT_EQ(DefaultTrayIcons(), (std::vector<std::string>{"ICON 24 24 ffffff00"}));
}

}  // namespace

// A drag at a person's pace: each step reaches the runtime before the next is made. The keys
// stay with display 1 while display 4 is dragged by its drag region, and SDL captures the
// pointer for the window with the keys as the press is read: every later motion and the
// release then named display 1, display 4 never heard them, and the move was lost
// (display 1 printed OnMouseMove 580 333; display 4 stayed put and no MoveWindow came).
TEST_F(XvfbWindows, ADragHeldWhileAnotherWindowHasTheKeysMovesTheWindowPressed)
{
    Child app;
    ASSERT_NO_FATAL_FAILURE(Launch("windows_exe/xvfb.lva", &app));
    ASSERT_GE(app.WaitLine("ready", 20), 0);
    Window plain = 0;
    auto placeOfPlain = [&](int *x, int *y) {
        Window child;
        if (!plain) plain = FindWindowNamed(dpy, DefaultRootWindow(dpy), "Plain");
        return plain && XTranslateCoordinates(dpy, plain, DefaultRootWindow(dpy), 0, 0, x, y, &child);
    };
    auto plainReaches = [&](int wantX, int wantY) {
        int x = -1, y = -1;
        auto end = Clock::now() + std::chrono::seconds(kWait);
        while (!(placeOfPlain(&x, &y) && x == wantX && y == wantY) && Clock::now() < end) app.Read(20);
        return std::to_string(x) + "," + std::to_string(y);
    };
    ASSERT_EQ(plainReaches(1000, 700), "1000,700");
    // Display 1 has the keys: a key typed over it is its own.
    Move(480 + 10, 392 + 20);
    Key(XK_a, true);
    Key(XK_a, false);
    ASSERT_GE(app.WaitLine("OnKeyUp", kWait), 0);
    // Into display 4 by way of display 1's edge (see above), then press in its drag region.
    size_t seen = app.lines.size();
    Move(480 + 100, 392 + 100);
    ASSERT_GE(app.WaitLine("OnMouseMove 100 100 ", kWait, seen), 0);
    seen = app.lines.size();
    Move(1050, 760);
    ASSERT_GE(app.WaitLine("OnMouseMove 319 239 ", kWait, seen), 0);
    seen = app.lines.size();
    Move(1010, 705);
    Button(true);
    Move(1030, 715);
    EXPECT_EQ(plainReaches(1020, 710), "1020,710") << "display 4 did not follow the first step";
    // The press was read before that step was: the capture is in force from here on.
    Move(1060, 725);
    EXPECT_EQ(plainReaches(1050, 720), "1050,720") << "display 4 did not follow the second step";
    Button(false);
    int moved = app.WaitLine("MoveWindow", kWait, seen);
    ASSERT_GE(moved, 0);
    EXPECT_EQ(app.lines[moved].rfind("MoveWindow 1050 720", 0), 0u) << app.lines[moved];
    for (size_t i = seen; i < app.lines.size(); i++)
        EXPECT_NE(app.lines[i].rfind("OnMouseMove", 0), 0u) << "display 1 heard the drag: " << app.lines[i];
    // The drag is over: display 4 stays where it was dropped when the pointer moves on.
    Move(1090, 770);
    Move(480 + 50, 392 + 50);
    ASSERT_GE(app.WaitLine("OnMouseMove 50 50 ", kWait, seen), 0);
    EXPECT_EQ(plainReaches(1050, 720), "1050,720");
    EXPECT_EQ(QuitWithCtrlC(app, 480 + 50, 392 + 50), 0);
    Finish(app);
}

// A key that went down before the display switched between its window and full screen
// has its OnKeyUp when it is let go after the switch, and IsKeyDown says it is up: a
// letter (its translated code is remembered from the window's text input) and a named
// key, held through a switch to full screen and through the switch back. The "s" that
// asks for the switch is itself held as the window is made again.
TEST_F(XvfbWindows, AKeyHeldThroughADisplaySwitchHasItsKeyUp)
{
    Child app;
    ASSERT_NO_FATAL_FAILURE(Launch("windows_exe/heldswitch.lva", &app));
    ASSERT_GE(app.WaitLine("ready", 20), 0);
    // The window is centred; full screen covers the same place.
    Move(640, 512);
    // Pressed until the display hears it (a key before the window is mapped is lost).
    auto pressUntilHeard = [&](KeySym sym, const std::string &name) {
        for (int attempt = 0; attempt < 10; attempt++) {
            size_t from = app.lines.size();
            Key(sym, true);
            if (app.WaitLine("down " + name + " ", kWait / 10.0, from) >= 0) return true;
            Key(sym, false);
            app.WaitLine("up " + name + " ", kWait / 10.0, from);
        }
        return false;
    };
    const struct {
        KeySym sym;
        const char *name;
    } held[] = {{XK_a, "a"}, {XK_Right, "RIGHT"}};
    for (int round = 0; round < 4 && !HasFatalFailure(); round++) {
        [&] {
            const auto &k = held[round / 2];
            SCOPED_TRACE(std::string(k.name) + " held through the switch to " +
                         (round % 2 ? "the window" : "full screen"));
            ASSERT_TRUE(pressUntilHeard(k.sym, k.name)) << "the display never heard " << k.name;
            size_t from = app.lines.size();
            Key(XK_s, true);
            int switched = app.WaitLine("switched ", kWait, from);
            ASSERT_GE(switched, 0);
            EXPECT_EQ(app.lines[switched], "switched 0");
            Key(XK_s, false);
            Key(k.sym, false);
            int up = app.WaitLine("up " + std::string(k.name) + " ", kWait, from);
            ASSERT_GE(up, 0) << "no key up for " << k.name;
            EXPECT_EQ(app.lines[up], "up " + std::string(k.name) + " 0");
            int upS = app.WaitLine("up s ", kWait, from);
            ASSERT_GE(upS, 0) << "no key up for s";
            EXPECT_EQ(app.lines[upS], "up s 0");
            // Each went up once.
            for (const std::string &name : {std::string(k.name), std::string("s")})
                EXPECT_EQ(std::count(app.lines.begin() + (long)from, app.lines.end(), "up " + name + " 0"), 1) << name;
        }();
    }
    if (HasFatalFailure()) kill(app.pid, SIGKILL), Reap(app.pid, 10);
    else EXPECT_EQ(QuitWithCtrlC(app, 640, 512), 0);
    Finish(app);
}

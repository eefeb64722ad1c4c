// Windows their user resizes, on a real X server: the test starts its own Xvfb, with
// openbox as the window manager or with none, runs the built runtime on
// tests/ui/resize_fixtures/resize.lvs (a sizeable 640x480 display with a drawn picture and
// a layer, in the mode a key chooses), resizes, maximises and refreshes the window as a
// user and the window system would, and reads the window's own pixels (XGetImage) and the
// applet's reports (ReadPixel, the display's sizes, its snapshot).
// Skipped when Xvfb cannot start; the cases under a window manager when openbox cannot.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/ui/xvfb_child.h"
#include "tests/ui/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;
// How long a step may take before the test gives up on it. A passing run never waits this
// long; a checked build among other tests on two busy cores takes seconds for a frame.
constexpr int kWait = 60;

constexpr uint32_t kBlue = 0x2040A0, kYellow = 0xFFFF00, kGreen = 0x00FF00, kBlack = 0;

void Stop(pid_t pid)
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    auto end = Clock::now() + std::chrono::seconds(10);
    int status;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        poll(nullptr, 0, 20);
    }
}

// One report of the applet: the key press it answers (the applet's count of presses and
// the key), its display's sizes, layers, two pixels read back and the last error.
struct Report {
    int number = 0;
    char key = 0;
    int width = -1, height = -1, scaleWidth = -1, scaleHeight = -1, layers = -1;
    uint32_t pixel = 0xFFFFFFFF, circle = 0xFFFFFFFF;
    int error = -1;
    std::string line;
};

// A window's pixels as 0xRRGGBB, and its size.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height ? pixels[(size_t)y * width + x] : 0xFFFFFFFF;
    }
};

// A point of the window and the colour it should show.
struct Probe {
    int x, y;
    uint32_t colour;
};

std::string Hex(uint32_t c)
{
    char text[16];
    std::snprintf(text, sizeof text, "%06X", c);
    return text;
}

// The first pixel of a 24- or 32-bit BMP file at (x, y), or 0xFFFFFFFF; its size.
uint32_t BmpPixel(const std::string &path, int x, int y, int *width, int *height)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return 0xFFFFFFFF;
    std::vector<uint8_t> data;
    uint8_t buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) data.insert(data.end(), buffer, buffer + got);
    std::fclose(f);
    if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') return 0xFFFFFFFF;
    auto u32 = [&](size_t at) { return (uint32_t)data[at] | data[at + 1] << 8 | data[at + 2] << 16 | (uint32_t)data[at + 3] << 24; };
    uint32_t offset = u32(10);
    int w = (int)u32(18), h = (int)u32(22), bits = data[28] | data[29] << 8;
    bool topDown = h < 0;
    if (topDown) h = -h;
    *width = w, *height = h;
    if ((bits != 24 && bits != 32) || x < 0 || y < 0 || x >= w || y >= h) return 0xFFFFFFFF;
    size_t row = ((size_t)w * (bits / 8) + 3) & ~(size_t)3;
    size_t at = offset + (topDown ? (size_t)y : (size_t)(h - 1 - y)) * row + (size_t)x * (bits / 8);
    if (at + 3 > data.size()) return 0xFFFFFFFF;
    return (uint32_t)data[at] | data[at + 1] << 8 | data[at + 2] << 16;
}

class ResizeXvfb : public testing::Test {
public:
    pid_t xvfb = -1, wm = -1;
    Child app;
    Display *dpy = nullptr;
    std::string display, snapshot;
    Window window = 0;
    int presses = 0;  // the keys pressed on the applet's window

    void StartServer(bool withWindowManager)
    {
        xvfb = StartXvfb(&display, "1280x1024x24");
        if (xvfb < 0) GTEST_SKIP() << "Xvfb did not start";
        dpy = XOpenDisplay(display.c_str());
        if (!dpy) GTEST_SKIP() << "cannot connect to " << display;
        if (!withWindowManager) return;
        wm = Spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + display}, -1, -1);
        // The window manager is up once it owns the screen's selection.
        Atom selection = XInternAtom(dpy, "WM_S0", False);
        auto end = Clock::now() + std::chrono::seconds(kWait);
        while (XGetSelectionOwner(dpy, selection) == None && Clock::now() < end) {
            if (waitpid(wm, nullptr, WNOHANG) == wm) {
                wm = -1;
                GTEST_SKIP() << "openbox did not start";
            }
            poll(nullptr, 0, 20);
        }
        if (XGetSelectionOwner(dpy, selection) == None) GTEST_SKIP() << "openbox did not take the screen";
        // It owns the screen before it manages windows, and a window mapped meanwhile stays
        // unmapped for good. It manages them once it framed a probe window of the test's
        // own: a probe left alone for two seconds is taken for one mapped too early.
        bool framed = false;
        while (!framed && Clock::now() < end) {
            Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
            XMapWindow(dpy, probe);
            XSync(dpy, False);
            auto early = Clock::now() + std::chrono::seconds(2);
            while (!framed && Clock::now() < early) {
                Window root, parent = 0, *children = nullptr;
                unsigned count = 0;
                if (XQueryTree(dpy, probe, &root, &parent, &children, &count)) framed = parent != root;
                if (children) XFree(children);
                if (!framed) poll(nullptr, 0, 20);
            }
            XDestroyWindow(dpy, probe);
            XSync(dpy, False);
        }
        if (!framed) GTEST_SKIP() << "openbox manages no window";
    }
    // Ends the applet's run; what it printed is shown when the test failed.
    void EndApplet()
    {
        Stop(app.pid);
        if (app.out >= 0) {
            while (Read(0)) {
            }
            if (HasFailure())
                for (const std::string &l : app.lines) std::fprintf(stderr, "applet: %s\n", l.c_str());
            close(app.out);
        }
        // Each s pressed saved a snapshot of its own, numbered as the presses.
        if (!snapshot.empty()) {
            for (int n = 1; n <= presses; n++) unlink(SnapshotOf(n).c_str());
            unlink(snapshot.c_str());
        }
        presses = 0;
        app = Child();
        window = 0;
        snapshot.clear();
    }
    void TearDown() override
    {
        EndApplet();
        if (dpy) XCloseDisplay(dpy);
        Stop(wm);
        Stop(xvfb);
    }
    bool Read(int ms) { return app.Read(ms); }
    Window FindNamed(Window from, const char *title)
    {
        char *name = nullptr;
        if (XFetchName(dpy, from, &name) && name) {
            bool match = std::strcmp(name, title) == 0;
            XFree(name);
            if (match) return from;
        }
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(dpy, from, &root, &parent, &children, &count))
            for (unsigned i = 0; i < count && !found; i++) found = FindNamed(children[i], title);
        if (children) XFree(children);
        return found;
    }
    // Starts the applet (tests/ui/resize/<stem>.lva) and waits for its window, of that
    // title, to show.
    void Launch(const std::string &stem = "resize", const char *title = "Resize")
    {
        char name[] = "/tmp/lv_resize_snap_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        snapshot = name;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // SDL's X11 driver and libX11 keep allocations past SDL_Quit: leak reports of a
        // sanitizer build would only list theirs.
        app.pid = Spawn({std::string(LV_BIN_DIR) + "/lumivarra",
                         std::string(LV_BUILD_DIR) + "/tests/ui/resize/" + stem + ".lva", "-QUIET"},
                        {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0", "LV_SNAP=" + snapshot},
                        fds[1], -1);
        close(fds[1]);
        app.out = fds[0];
        auto end = Clock::now() + std::chrono::seconds(kWait);
        XWindowAttributes a = {};
        // XErrorHandler: a window listed may be gone when asked about (SDL's helpers).
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        while (Clock::now() < end &&
               (!(window = FindNamed(DefaultRootWindow(dpy), title)) || !XGetWindowAttributes(dpy, window, &a) ||
                a.map_state != IsViewable))
            Read(50);
        ASSERT_NE(window, 0u) << "no window";
        if (a.map_state != IsViewable)
            std::system(("DISPLAY=" + display + " xwininfo -root -tree >&2; DISPLAY=" + display + " xprop -id " +
                         std::to_string(window) + " >&2")
                            .c_str());
        ASSERT_EQ(a.map_state, IsViewable);
    }
    // The snapshot file the s press answered by report number n saved.
    std::string SnapshotOf(int n) const { return snapshot + "." + std::to_string(n); }
    // Presses a key on the window (given the focus first) until the applet prints a report
    // answering that key that satisfies want; the last such report seen when none did in
    // time. A press is made again when no answer came in two seconds (the first ones may
    // come before the applet's handler), so an answer may come late, after the next Ask
    // began: it names its key, and one to another key is no answer.
    template <class Want> Report Ask(char key, Want want)
    {
        Report last;
        auto end = Clock::now() + std::chrono::seconds(kWait);
        size_t seen = app.lines.size();
        while (Clock::now() < end) {
            XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
            KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(std::string(1, key).c_str()));
            XTestFakeKeyEvent(dpy, code, True, 0);
            XTestFakeKeyEvent(dpy, code, False, 0);
            XFlush(dpy);
            presses++;
            auto retry = Clock::now() + std::chrono::seconds(2);
            while (Clock::now() < retry) {
                Read(50);
                for (; seen < app.lines.size(); seen++) {
                    Report r;
                    if (!Parse(app.lines[seen], &r) || r.key != key) continue;
                    last = r;
                    if (want(r)) return r;
                    // An answer came, not the one wanted yet: ask again a little later.
                    retry = std::min(retry, Clock::now() + std::chrono::milliseconds(100));
                }
            }
        }
        return last;
    }
    static bool Parse(const std::string &line, Report *r)
    {
        if (line.rfind("report ", 0) != 0) return false;
        std::istringstream in(line.substr(7));
        std::string key;
        double v[8];
        if (!(in >> r->number >> key) || key.size() != 1) return false;
        r->key = key[0];
        for (double &x : v)
            if (!(in >> x)) return false;
        r->width = (int)v[0], r->height = (int)v[1], r->scaleWidth = (int)v[2], r->scaleHeight = (int)v[3];
        r->layers = (int)v[4], r->pixel = (uint32_t)v[5], r->circle = (uint32_t)v[6], r->error = (int)v[7];
        r->line = line;
        return true;
    }
    Shot Grab()
    {
        Shot s;
        XWindowAttributes a = {};
        if (!XGetWindowAttributes(dpy, window, &a)) return s;
        XImage *image = XGetImage(dpy, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!image) return s;
        s.width = a.width, s.height = a.height;
        s.pixels.resize((size_t)s.width * s.height);
        for (int y = 0; y < s.height; y++)
            for (int x = 0; x < s.width; x++) s.pixels[(size_t)y * s.width + x] = (uint32_t)XGetPixel(image, x, y) & 0xFFFFFF;
        XDestroyImage(image);
        return s;
    }
    // Waits until the window is width x height and shows every probe; what differed.
    std::string WindowShows(int width, int height, const std::vector<Probe> &probes)
    {
        std::string wrong;
        auto end = Clock::now() + std::chrono::seconds(kWait);
        do {
            Shot s = Grab();
            wrong.clear();
            if (s.width != width || s.height != height)
                wrong = "window " + std::to_string(s.width) + "x" + std::to_string(s.height);
            for (const Probe &p : probes)
                if (s.At(p.x, p.y) != p.colour)
                    wrong += " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ") " + Hex(s.At(p.x, p.y)) +
                             " not " + Hex(p.colour);
            if (wrong.empty()) return "";
            Read(50);
        } while (Clock::now() < end);
        return wrong;
    }
    void Resize(int width, int height)
    {
        char command[256];
        std::snprintf(command, sizeof command, "DISPLAY=%s xdotool windowsize %lu %d %d", display.c_str(),
                      (unsigned long)window, width, height);
        ASSERT_EQ(std::system(command), 0) << command;
    }
    void Wmctrl(const char *action)
    {
        char command[256];
        std::snprintf(command, sizeof command, "DISPLAY=%s wmctrl -i -r %lu -b %s", display.c_str(),
                      (unsigned long)window, action);
        ASSERT_EQ(std::system(command), 0) << command;
    }
    // Covers the whole screen with a window of the test's own, then takes it away again.
    void CoverAndUncover()
    {
        XSetWindowAttributes a = {};
        a.override_redirect = True;
        a.background_pixel = WhitePixel(dpy, DefaultScreen(dpy));
        Window cover = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1280, 1024, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(dpy, cover);
        XSync(dpy, False);
        XWindowAttributes shown = {};
        auto end = Clock::now() + std::chrono::seconds(kWait);
        while ((!XGetWindowAttributes(dpy, cover, &shown) || shown.map_state != IsViewable) && Clock::now() < end)
            Read(20);
        XDestroyWindow(dpy, cover);
        XSync(dpy, False);
    }
    // Minimises the window through the window manager and brings it back.
    void MinimiseAndRestore()
    {
        char command[256];
        std::snprintf(command, sizeof command, "DISPLAY=%s xdotool windowminimize %lu", display.c_str(),
                      (unsigned long)window);
        ASSERT_EQ(std::system(command), 0) << command;
        XWindowAttributes a = {};
        auto end = Clock::now() + std::chrono::seconds(kWait);
        while (XGetWindowAttributes(dpy, window, &a) && a.map_state == IsViewable && Clock::now() < end) Read(20);
        ASSERT_NE(a.map_state, IsViewable) << "not minimised";
        std::snprintf(command, sizeof command, "DISPLAY=%s wmctrl -i -a %lu", display.c_str(), (unsigned long)window);
        ASSERT_EQ(std::system(command), 0) << command;
        end = Clock::now() + std::chrono::seconds(kWait);
        while (XGetWindowAttributes(dpy, window, &a) && a.map_state != IsViewable && Clock::now() < end) Read(20);
        ASSERT_EQ(a.map_state, IsViewable) << "not restored";
    }
    // The window's inside size as the server has it.
    void WindowSize(int *width, int *height)
    {
        XWindowAttributes a = {};
        XGetWindowAttributes(dpy, window, &a);
        *width = a.width, *height = a.height;
    }
};

// Where a point of the 640x480 picture shows in a window of the given size: stretched to
// the whole window, or fitted between letterbox margins keeping proportions.
struct Placement {
    int left = 0, top = 0, width = 640, height = 480;
    int X(int x) const { return left + (int)((x + 0.5) * width / 640); }
    int Y(int y) const { return top + (int)((y + 0.5) * height / 480); }
};

Placement Fit(int windowWidth, int windowHeight, bool keep)
{
    Placement p{0, 0, windowWidth, windowHeight};
    if (!keep) return p;
    int w = windowWidth, h = (int)(480.0 / 640 * windowWidth);
    if (h > windowHeight) w = (int)(640.0 / 480 * windowHeight), h = windowHeight;
    return {(windowWidth - w) / 2, (windowHeight - h) / 2, w, h};
}

enum Mode { PLAIN, AUTO, AUTOKEEP };

struct ModeCase {
    Mode mode;
    char key;
    const char *name;
};
const ModeCase kModes[] = {{PLAIN, 'p', "plain"}, {AUTO, 'a', "autoscale"}, {AUTOKEEP, 'k', "autoscale keeping proportions"}};

// The probes of the scene in a window of the given size: the drawn box's corner, the
// circle's middle, the layer, and (keeping proportions) a margin. Without scaling the
// drawn picture is rescaled to the window and the layer stays where it is.
std::vector<Probe> SceneProbes(Mode mode, int width, int height)
{
    if (mode == PLAIN) {
        Placement p{0, 0, width, height};
        return {{p.X(10), p.Y(10), kBlue}, {p.X(450), p.Y(250), kYellow}, {140, 330, kGreen}};
    }
    Placement p = Fit(width, height, mode == AUTOKEEP);
    std::vector<Probe> probes = {{p.X(10), p.Y(10), kBlue}, {p.X(450), p.Y(250), kYellow}, {p.X(140), p.Y(330), kGreen}};
    if (p.left > 2) probes.push_back({p.left / 2, height / 2, kBlack});
    return probes;
}

// Fault: the user's resize of a plain or autoscaled window threw the drawn picture and its
// layers away, and nothing (a refresh, going back to the picture size) brought them back.
void UserResizeKeepsPicture(ResizeXvfb &t, bool withWindowManager)
{
    for (const ModeCase &m : kModes) {
        SCOPED_TRACE(std::string(m.name) + (withWindowManager ? " under openbox" : " without a window manager"));
        ASSERT_NO_FATAL_FAILURE(t.Launch());
        Report r = t.Ask(m.key, [](const Report &r) { return r.pixel == kBlue && r.layers == 1; });
        ASSERT_EQ(r.pixel, kBlue) << r.line;
        EXPECT_EQ(t.WindowShows(640, 480, SceneProbes(m.mode, 640, 480)), "") << "before the resize";

        ASSERT_NO_FATAL_FAILURE(t.Resize(900, 500));
        int pw = m.mode == PLAIN ? 900 : 640, ph = m.mode == PLAIN ? 500 : 480;
        int sw = m.mode == PLAIN ? 900 : m.mode == AUTO ? 900 : 666, sh = 500;
        r = t.Ask('r', [&](const Report &r) { return r.scaleWidth == sw && r.scaleHeight == sh; });
        EXPECT_EQ(r.width, pw) << r.line;
        EXPECT_EQ(r.height, ph) << r.line;
        EXPECT_EQ(r.scaleWidth, sw) << r.line;
        EXPECT_EQ(r.layers, 1) << r.line;
        EXPECT_EQ(r.pixel, kBlue) << "ReadPixel(10, 10) after the resize: " << r.line;
        // Without scaling the circle moved with the picture's rescale.
        EXPECT_EQ(r.circle, m.mode == PLAIN ? kBlue : kYellow) << "ReadPixel(450, 250) after the resize: " << r.line;
        EXPECT_EQ(t.WindowShows(900, 500, SceneProbes(m.mode, 900, 500)), "") << "after the resize to 900x500";

        // The snapshot is the picture with its layers, at the picture's size.
        r = t.Ask('s', [](const Report &) { return true; });
        EXPECT_EQ(r.error, 0) << r.line;
        int bw = 0, bh = 0;
        Placement picture{0, 0, pw, ph};
        std::string saved = t.SnapshotOf(r.number);
        EXPECT_EQ(Hex(BmpPixel(saved, picture.X(10), picture.Y(10), &bw, &bh)), Hex(kBlue)) << "snapshot";
        EXPECT_EQ(Hex(BmpPixel(saved, picture.X(450), picture.Y(250), &bw, &bh)), Hex(kYellow)) << "snapshot";
        EXPECT_EQ(Hex(BmpPixel(saved, 140, 330, &bw, &bh)), Hex(kGreen)) << "snapshot's layer";
        EXPECT_EQ(bw, pw);
        EXPECT_EQ(bh, ph);

        // A refresh repaints the whole picture as it is.
        r = t.Ask('f', [](const Report &) { return true; });
        EXPECT_EQ(r.pixel, kBlue) << r.line;
        EXPECT_EQ(t.WindowShows(900, 500, SceneProbes(m.mode, 900, 500)), "") << "after RefreshDisplay";
        // Covered and uncovered, minimised and restored, it shows the same.
        t.CoverAndUncover();
        EXPECT_EQ(t.WindowShows(900, 500, SceneProbes(m.mode, 900, 500)), "") << "uncovered";
        if (withWindowManager) {
            ASSERT_NO_FATAL_FAILURE(t.MinimiseAndRestore());
            EXPECT_EQ(t.WindowShows(900, 500, SceneProbes(m.mode, 900, 500)), "") << "restored";
        }

        // Back to the picture's size.
        ASSERT_NO_FATAL_FAILURE(t.Resize(640, 480));
        r = t.Ask('r', [](const Report &r) { return r.scaleWidth == 640 && r.scaleHeight == 480; });
        EXPECT_EQ(r.pixel, kBlue) << r.line;
        EXPECT_EQ(t.WindowShows(640, 480, SceneProbes(m.mode, 640, 480)), "") << "back at 640x480";
        t.EndApplet();
    }
}

TEST_F(ResizeXvfb, UserResizeKeepsThePictureUnderAWindowManager)
{
    StartServer(true);
    if (IsSkipped()) return;
    UserResizeKeepsPicture(*this, true);
}

TEST_F(ResizeXvfb, UserResizeKeepsThePictureWithoutAWindowManager)
{
    StartServer(false);
    if (IsSkipped()) return;
    UserResizeKeepsPicture(*this, false);
}

// Fault: a layer-scaled window the user resized back to exactly its picture's size kept
// the scale of the size before, and showed that smaller picture out of place.
void LayerScaleFollowsWindow(ResizeXvfb &t)
{
    ASSERT_NO_FATAL_FAILURE(t.Launch());
    // Under layer scale the drawing is made of layers: three of them.
    Report r = t.Ask('l', [](const Report &r) { return r.layers == 3; });
    ASSERT_EQ(r.layers, 3) << r.line;
    EXPECT_EQ(t.WindowShows(640, 480, {{10, 10, kBlue}, {450, 250, kYellow}, {140, 330, kGreen}}), "") << "at first";
    ASSERT_NO_FATAL_FAILURE(t.Resize(500, 600));
    r = t.Ask('r', [](const Report &r) { return r.scaleWidth == 500; });
    EXPECT_EQ(r.scaleWidth, 500) << r.line;
    EXPECT_EQ(r.scaleHeight, 375) << r.line;
    // 500x375 between margins of 112 rows above and 113 below.
    EXPECT_EQ(t.WindowShows(500, 600, {{250, 50, kBlack}, {8, 112 + 8, kBlue}, {351, 112 + 195, kYellow},
                                       {105, 112 + 247, kGreen}, {250, 550, kBlack}}),
              "")
        << "letterboxed at 500x375";
    ASSERT_NO_FATAL_FAILURE(t.Resize(640, 480));
    r = t.Ask('r', [](const Report &r) { return r.scaleWidth == 640; });
    EXPECT_EQ(r.scaleWidth, 640) << r.line;
    EXPECT_EQ(r.scaleHeight, 480) << r.line;
    EXPECT_EQ(t.WindowShows(640, 480, {{10, 10, kBlue}, {450, 250, kYellow}, {140, 330, kGreen}, {630, 470, kBlue}}),
              "")
        << "back at 1:1";
}

TEST_F(ResizeXvfb, LayerScaledWindowBackAtThePictureSizeIsOneToOneUnderAWindowManager)
{
    StartServer(true);
    if (IsSkipped()) return;
    LayerScaleFollowsWindow(*this);
}

TEST_F(ResizeXvfb, LayerScaledWindowBackAtThePictureSizeIsOneToOneWithoutAWindowManager)
{
    StartServer(false);
    if (IsSkipped()) return;
    LayerScaleFollowsWindow(*this);
}

// What the window manager does to the window's size reaches the display as the user's
// resize does: a maximise, a full-screen toggle, and the restore after each.
TEST_F(ResizeXvfb, MaximiseAndFullScreenByTheWindowManagerReachTheDisplay)
{
    StartServer(true);
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(Launch());
    Report r = Ask('k', [](const Report &r) { return r.pixel == kBlue && r.layers == 1; });
    ASSERT_EQ(r.pixel, kBlue) << r.line;
    for (const char *state : {"maximized_vert,maximized_horz", "fullscreen"}) {
        SCOPED_TRACE(state);
        ASSERT_NO_FATAL_FAILURE(Wmctrl((std::string("add,") + state).c_str()));
        int width = 640, height = 480;
        auto end = Clock::now() + std::chrono::seconds(kWait);
        while ((width == 640 || height == 480) && Clock::now() < end) {
            Read(50);
            WindowSize(&width, &height);
        }
        ASSERT_TRUE(width > 640 && height > 480) << width << "x" << height;
        Placement p = Fit(width, height, true);
        r = Ask('r', [&](const Report &r) { return r.scaleWidth == p.width && r.scaleHeight == p.height; });
        EXPECT_EQ(r.scaleWidth, p.width) << r.line;
        EXPECT_EQ(r.scaleHeight, p.height) << r.line;
        EXPECT_EQ(r.pixel, kBlue) << r.line;
        EXPECT_EQ(WindowShows(width, height, SceneProbes(AUTOKEEP, width, height)), "");
        ASSERT_NO_FATAL_FAILURE(Wmctrl((std::string("remove,") + state).c_str()));
        r = Ask('r', [](const Report &r) { return r.scaleWidth == 640 && r.scaleHeight == 480; });
        EXPECT_EQ(r.scaleWidth, 640) << r.line;
        EXPECT_EQ(WindowShows(640, 480, SceneProbes(AUTOKEEP, 640, 480)), "") << "restored";
    }
}

// Fault: a palette display the user resized lost its picture (ReadPixel answered 0 and
// the window was black) where an RGB display rescales it: its pens were made again from
// the fill alone. Its drawing now follows the window as pens, and with layers on the
// layer stays where it is over it.
TEST_F(ResizeXvfb, UserResizeOfAPaletteDisplayKeepsItsPicture)
{
    StartServer(true);
    if (IsSkipped()) return;
    for (bool layers : {false, true}) {
        SCOPED_TRACE(layers ? "layers on" : "layers off");
        ASSERT_NO_FATAL_FAILURE(Launch("resize_palette", "Palette"));
        Report r = Ask(layers ? 'l' : 'p', [&](const Report &r) { return r.pixel != 0 && r.layers == (int)layers; });
        ASSERT_NE(r.pixel, 0u) << r.line;
        // The box's pen and the fill's, as the palette shows them; the layer's pen (the
        // fill's without layers). ReadPixel reads the drawing under the layers.
        const uint32_t box = r.pixel;
        ASSERT_EQ(WindowShows(320, 240, {{50, 50, box}}), "");
        const Shot before = Grab();
        const uint32_t fill = before.At(300, 230), layer = before.At(260, 190);
        ASSERT_NE(box, fill);
        EXPECT_EQ(r.circle, fill) << r.line;
        if (layers) {
            EXPECT_NE(layer, box);
            EXPECT_NE(layer, fill);
        } else {
            EXPECT_EQ(layer, fill);
        }
        EXPECT_EQ(before.At(25, 25), box);

        ASSERT_NO_FATAL_FAILURE(Resize(480, 360));
        r = Ask('r', [](const Report &r) { return r.width == 480 && r.height == 360; });
        EXPECT_EQ(r.width, 480) << r.line;
        EXPECT_EQ(r.height, 360) << r.line;
        EXPECT_EQ(r.pixel, box) << "ReadPixel(50, 50) after the resize: " << r.line;
        // The box is 30..329 x 30..254 at 1.5 times; the layer stays at 250, 180 over it.
        EXPECT_EQ(r.circle, box) << "ReadPixel(260, 190) after the resize: " << r.line;
        EXPECT_EQ(WindowShows(480, 360, {{50, 50, box}, {32, 32, box}, {300, 240, box}, {260, 190, layers ? layer : box},
                                         {470, 350, fill}, {20, 20, fill}}),
                  "")
            << "after the resize to 480x360";
        EndApplet();
    }
}

}  // namespace

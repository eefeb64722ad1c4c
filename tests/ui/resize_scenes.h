// resize_scenes.h - what the resize tests show and how a window shows it: the pictures
// (a drawn one, a loaded BGPic, layers, a sprite) in the picture's coordinates, where they
// lie in a window of another size under each scale mode, the shared X server (Xvfb, with
// openbox or without a window manager) and a fixture that runs the driven runtime on it
// and compares the window's pixels (XGetImage) and ReadPixel with the picture turned for
// the window.
#pragma once
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_scratch.h"
#include "tests/ui/resize_driver.h"
#include "tests/ui/xvfb_server.h"
#include "tests/ui/xvfb_windows.h"

namespace lvresize {


using Clock = std::chrono::steady_clock;

constexpr uint32_t kBlue = 0x2040A0, kRed = 0xC03020, kGreen = 0x20A040, kYellow = 0xE0C020, kBlack = 0;
constexpr int kPictureWidth = 320, kPictureHeight = 240;

inline std::string Hex(uint32_t c)
{
    char b[16];
    std::snprintf(b, sizeof b, "$%06X", c & 0xFFFFFFu);
    return b;
}

// ---- What is shown, in the picture's coordinates --------------------------------------

enum Content { kDrawn, kLoadedBGPic, kLayers, kSprite };
const char *const kContentNames[] = {"drawn", "bgpic", "layers", "sprite"};

struct Rect {
    int x, y, w, h;
    uint32_t colour;
    bool Holds(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// The picture: a background (what the BGPic and the drawing with layers off give, rescaled
// with the picture when the window changes an unscaled display's size) and what lies over
// it in layers and sprites, which keep their places.
struct Scene {
    std::vector<Rect> background;  // later ones over earlier ones; black elsewhere
    std::vector<Rect> over;

    static uint32_t In(const std::vector<Rect> &rects, int x, int y, uint32_t otherwise)
    {
        for (size_t i = rects.size(); i-- > 0;)
            if (rects[i].Holds(x, y)) return rects[i].colour;
        return otherwise;
    }
    uint32_t At(int x, int y) const { return In(over, x, y, In(background, x, y, kBlack)); }
};

inline Scene SceneOf(Content content, bool layers)
{
    Scene s;
    auto drawn = [&](Rect r) { (layers ? s.over : s.background).push_back(r); };
    switch (content) {
    case kDrawn:
        drawn({0, 0, 320, 240, kBlue});
        drawn({0, 0, 160, 120, kRed});
        break;
    case kLoadedBGPic:
        s.background = {{0, 0, 160, 120, kRed}, {160, 0, 160, 120, kGreen}, {0, 120, 160, 120, kYellow},
                        {160, 120, 160, 120, kBlue}};
        break;
    case kLayers:
        drawn({0, 0, 320, 240, kBlue});
        s.over.push_back({160, 120, 160, 120, kRed});
        break;
    case kSprite:
        drawn({0, 0, 320, 240, kBlue});
        s.over.push_back({200, 150, 40, 40, kYellow});
        break;
    }
    return s;
}

// A 24-bit BMP of the loaded BGPic's four quadrants.
inline std::string QuadrantBmp()
{
    const Scene s = SceneOf(kLoadedBGPic, false);
    const int w = kPictureWidth, h = kPictureHeight, row = w * 3;
    std::string f(54 + (size_t)row * h, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) f[at + i] = (char)(v >> (8 * i));
    };
    f[0] = 'B', f[1] = 'M';
    put32(2, (uint32_t)f.size());
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    f[26] = 1, f[28] = 24;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t c = s.At(x, h - 1 - y);
            size_t at = 54 + (size_t)y * row + (size_t)x * 3;
            f[at] = (char)(c & 0xFF), f[at + 1] = (char)(c >> 8), f[at + 2] = (char)(c >> 16);
        }
    return f;
}

// ---- The picture turned for a window -------------------------------------------------

// Where the picture lies in a window of w x h under a scale mode (letterboxed with
// keepproportions), and whether its layers and sprites scale with it.
struct Placement {
    int mode = 0, width = kPictureWidth, height = kPictureHeight;  // the window
    bool keep = false;
    int left = 0, top = 0, fitWidth = kPictureWidth, fitHeight = kPictureHeight;

    Placement(int m, bool k, int w, int h) : mode(m), width(w), height(h), keep(k)
    {
        fitWidth = w, fitHeight = h;
        if (mode && keep) {
            fitHeight = (int)((double)kPictureHeight / kPictureWidth * w);
            if (fitHeight > h) fitWidth = (int)((double)kPictureWidth / kPictureHeight * h), fitHeight = h;
            left = (w - fitWidth) / 2, top = (h - fitHeight) / 2;
        }
    }
    // The colour the window shows at x, y.
    uint32_t Window(const Scene &s, int x, int y) const
    {
        if (mode == 0) {
            // The picture is the window's size: the background rescaled to it, layers and
            // sprites where they were.
            uint32_t over = Scene::In(s.over, x, y, 0xFFFFFFFFu);
            if (over != 0xFFFFFFFFu) return over;
            return Scene::In(s.background, (int)((int64_t)x * kPictureWidth / width),
                             (int)((int64_t)y * kPictureHeight / height), kBlack);
        }
        if (x < left || y < top || x >= left + fitWidth || y >= top + fitHeight) return kBlack;
        return s.At((int)((int64_t)(x - left) * kPictureWidth / fitWidth),
                    (int)((int64_t)(y - top) * kPictureHeight / fitHeight));
    }
    // The colour ReadPixel answers at x, y of the script's picture: the display's
    // background, without layers and sprites.
    uint32_t Read(const Scene &s, int x, int y) const
    {
        return mode == 0 ? Scene::In(s.background, (int)((int64_t)x * kPictureWidth / width),
                                     (int)((int64_t)y * kPictureHeight / height), kBlack)
                         : Scene::In(s.background, x, y, kBlack);
    }
    // The script's picture size.
    int PictureWidth() const { return mode == 0 ? width : kPictureWidth; }
    int PictureHeight() const { return mode == 0 ? height : kPictureHeight; }
    // Pixels this close to where the colour changes may differ: smoothing takes a pixel of
    // the picture on either side, and a picture drawn at another size before (the drawing
    // is rescaled with it at each step) may have moved an edge by one of its pixels.
    int Band() const
    {
        double f = std::max((double)std::max(width, fitWidth) / kPictureWidth,
                            (double)std::max(height, fitHeight) / kPictureHeight);
        return 2 * (int)std::ceil(f) + 2;
    }
};

// True when every pixel within band of (x, y) expects the same colour.
template <class F> inline bool Settled(F expected, int x, int y, int band, int width, int height)
{
    uint32_t c = expected(x, y);
    for (int dy = -band; dy <= band; dy += band)
        for (int dx = -band; dx <= band; dx += band) {
            int px = std::clamp(x + dx, 0, width - 1), py = std::clamp(y + dy, 0, height - 1);
            if (expected(px, py) != c) return false;
        }
    return true;
}

inline bool Near(uint32_t a, uint32_t b)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs((int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF)) > 8) return false;
    return true;
}

// ---- The X server ----------------------------------------------------------------------

// One Xvfb per window-manager setting, shared by the rows of a process.
struct Server {
    pid_t xvfb = -1, wm = -1;
    std::string name;
    Display *dpy = nullptr;

    ~Server()
    {
        if (dpy) XCloseDisplay(dpy);
        for (pid_t p : {wm, xvfb})
            if (p > 0) {
                kill(p, SIGTERM);
                waitpid(p, nullptr, 0);
            }
    }
};

inline bool WaitFor(const std::function<bool()> &condition, double seconds = kResizeWait)
{
    auto end = Clock::now() + std::chrono::milliseconds((int)(seconds * 1000));
    for (;;) {
        if (condition()) return true;
        if (Clock::now() > end) return false;
        struct pollfd none = {-1, 0, 0};
        poll(&none, 0, 15);
    }
}


// A tool run to its end (wmctrl, xdotool); its exit status.
inline int RunTool(const std::vector<std::string> &argv, const std::string &display)
{
    pid_t pid = Spawn(argv, {"DISPLAY=" + display}, -1, -1);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool WindowManagerRunning(Display *dpy)
{
    Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False), type;
    int format;
    unsigned long count = 0, after;
    unsigned char *data = nullptr;
    bool found = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format,
                                    &count, &after, &data) == Success &&
                 count == 1;
    if (data) XFree(data);
    return found;
}

inline Server *SharedServer(bool withWm)
{
    static std::unique_ptr<Server> servers[2];
    std::unique_ptr<Server> &s = servers[withWm];
    if (s) return s->dpy ? s.get() : nullptr;
    s = std::make_unique<Server>();
    if (withWm && std::system("(command -v openbox && command -v wmctrl && command -v xdotool) >/dev/null") != 0)
        return nullptr;
    s->xvfb = StartXvfb(&s->name, "1024x768x24");
    if (s->xvfb < 0 || !(s->dpy = XOpenDisplay(s->name.c_str()))) return nullptr;
    if (withWm) {
        // Ready once it frames a window mapped after it started (one mapped while it was
        // still starting stays unframed: it is mapped again).
        s->wm = Spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + s->name}, -1, -1);
        Window probe = s->wm > 0 ? XCreateSimpleWindow(s->dpy, DefaultRootWindow(s->dpy), 0, 0, 50, 50, 0, 0, 0) : 0;
        auto framed = [&] {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(s->dpy, probe, &root, &parent, &children, &count) && children) XFree(children);
            return parent && parent != root;
        };
        bool ready = probe && WaitFor([&] {
            XUnmapWindow(s->dpy, probe);
            XMapWindow(s->dpy, probe);
            XFlush(s->dpy);
            return WaitFor(framed, 1);
        }, 30);
        if (probe) XDestroyWindow(s->dpy, probe), XFlush(s->dpy);
        if (!ready) {
            XCloseDisplay(s->dpy);
            s->dpy = nullptr;
            return nullptr;
        }
    }
    return s.get();
}


struct WindowState {
    int width = 0, height = 0;
    bool viewable = false;
};

inline WindowState StateOf(Display *dpy, Window w)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) return {};
    return {a.width, a.height, a.map_state == IsViewable};
}

// The window's pixels as 0xRRGGBB (empty when it cannot be read).
inline std::vector<uint32_t> Grab(Display *dpy, Window w, int width, int height)
{
    std::vector<uint32_t> pixels;
    XErrorHandler old = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    XImage *image = XGetImage(dpy, w, 0, 0, width, height, AllPlanes, ZPixmap);
    XSync(dpy, False);
    XSetErrorHandler(old);
    if (!image) return pixels;
    pixels.resize((size_t)width * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) pixels[(size_t)y * width + x] = (uint32_t)XGetPixel(image, x, y) & 0xFFFFFF;
    XDestroyImage(image);
    return pixels;
}

// Covers window w (width x height) with a white window of another client and waits until
// it shows; the cover, or 0 when it did not show.
inline Window CoverWindow(Display *dpy, Window w, int width, int height)
{
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
    XSetWindowAttributes a;
    a.override_redirect = True;
    a.background_pixel = 0xFFFFFF;
    Window cover = XCreateWindow(dpy, DefaultRootWindow(dpy), rx, ry, width, height, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(dpy, cover);
    XFlush(dpy);
    if (WaitFor([&] {
            std::vector<uint32_t> px = Grab(dpy, cover, 1, 1);
            return StateOf(dpy, cover).viewable && !px.empty() && px[0] == 0xFFFFFF;
        }))
        return cover;
    XDestroyWindow(dpy, cover);
    XFlush(dpy);
    return 0;
}

// ---- A row of the table ----------------------------------------------------------------

struct Row {
    int mode;  // 0 none, 1 autoscale, 2 layer scale
    bool keep, layers;
    Content content;
    bool wm;
};

// A runtime on the shared X server showing a row's picture.
class XvfbDisplay : public testing::Test {
protected:
    Row row{};
    Server *server = nullptr;
    lvResizeDriver app;
    Window win = 0;
    std::string title;
    lvScratchFolder folder{"lv_resize_"};
    Scene scene;
    int displayId = 1;  // the display Check reads the size of

    void Launch()
    {
        server = SharedServer(row.wm);
        if (!server) GTEST_SKIP() << (row.wm ? "Xvfb or openbox did not start" : "Xvfb did not start");
        ASSERT_TRUE(app.Start({"DISPLAY=" + server->name, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"}))
            << "the runtime did not start";
    }
    // Sets the row's picture up and finds its window.
    void ShowRow()
    {
        const Row &r = row;
        static int titles = 0;
        title = "resize " + std::to_string(getpid()) + " " + std::to_string(++titles);
        app.Must("setdisplayattributes", "[{\"title\":\"" + title + "\",\"sizeable\":1}]");
        if (r.layers) app.Must("enablelayers");
        app.Must("setfillstyle", "[1]");
        switch (r.content) {
        case kDrawn:
            app.Must("box", "[0,0,320,240," + std::to_string(kBlue) + "]");
            app.Must("box", "[0,0,160,120," + std::to_string(kRed) + "]");
            break;
        case kLoadedBGPic: {
            std::string path = folder.path + "/quadrants.bmp";
            std::string bmp = QuadrantBmp();
            FILE *f = std::fopen(path.c_str(), "wb");
            ASSERT_TRUE(f);
            std::fwrite(bmp.data(), 1, bmp.size(), f);
            std::fclose(f);
            app.Must("loadbgpic", "[2,\"" + path + "\"]");
            app.Must("displaybgpic", "[2]");
            break;
        }
        case kLayers:
            app.Must("box", "[0,0,320,240," + std::to_string(kBlue) + "]");
            app.Must("enablelayers");
            app.Must("box", "[160,120,160,120," + std::to_string(kRed) + "]");
            break;
        case kSprite:
            app.Must("box", "[0,0,320,240," + std::to_string(kBlue) + "]");
            app.Must("createbrush", "[1,40,40," + std::to_string(kYellow) + "]");
            app.Must("createsprite", "[1,3,1]");  // from brush 1
            app.Must("displaysprite", "[1,200,150]");
            break;
        }
        scene = SceneOf(r.content, r.layers);
        // Scaling comes to a picture already drawn, as a script adds it to a scene.
        if (r.mode)
            app.Must("setdisplayattributes", "[{\"scalemode\":" + std::to_string(r.mode) +
                                                 ",\"scalewidth\":400,\"scaleheight\":300,\"keepproportions\":" +
                                                 std::to_string(r.keep) + "}]");
        ASSERT_TRUE(WaitFor([&] {
            return (win = FindWindowNamed(server->dpy, DefaultRootWindow(server->dpy), title.c_str())) != 0;
        }))
            << "no window titled " << title;
    }
    WindowState State() { return StateOf(server->dpy, win); }
    // The window's inside size as the runtime has it.
    std::pair<long long, long long> RuntimeSize()
    {
        const std::string id = std::to_string(displayId);
        std::vector<long long> w = app.Must("getattribute", "[21," + id + ",67]"),
                               h = app.Must("getattribute", "[21," + id + ",68]");
        return {w.empty() ? -1 : w[0], h.empty() ? -1 : h[0]};
    }
    // Waits until the X window and the runtime agree on a size (and it is the one asked
    // for, when given), then until the window shows the picture turned for that size, and
    // checks what ReadPixel reads.
    void Check(const std::string &step, int wantWidth = 0, int wantHeight = 0)
    {
        SCOPED_TRACE(step);
        const Row &r = row;
        WindowState s;
        bool agreed = WaitFor([&] {
            s = State();
            if (!s.viewable || s.width < 1 || (wantWidth && (s.width != wantWidth || s.height != wantHeight)))
                return false;
            auto size = RuntimeSize();
            return size.first == s.width && size.second == s.height;
        });
        ASSERT_TRUE(agreed) << "the window is " << s.width << "x" << s.height << (s.viewable ? "" : " (not shown)")
                            << ", the runtime says " << RuntimeSize().first << "x" << RuntimeSize().second
                            << ", wanted " << wantWidth << "x" << wantHeight;
        Placement place(r.mode, r.keep, s.width, s.height);
        auto expected = [&](int x, int y) { return place.Window(scene, x, y); };
        const int band = place.Band();
        std::string wrong;
        int wrongCount = 0;
        bool shown = WaitFor([&] {
            std::vector<uint32_t> px = Grab(server->dpy, win, s.width, s.height);
            if (px.empty()) return false;
            wrong.clear();
            wrongCount = 0;
            for (int y = 0; y < s.height; y += 2)
                for (int x = 0; x < s.width; x += 2) {
                    if (!Settled(expected, x, y, band, s.width, s.height)) continue;
                    uint32_t got = px[(size_t)y * s.width + x], want = expected(x, y);
                    if (Near(got, want)) continue;
                    if (++wrongCount <= 4)
                        wrong += " (" + std::to_string(x) + "," + std::to_string(y) + ") " + Hex(got) + " not " +
                                 Hex(want) + ";";
                }
            return wrongCount == 0;
        });
        ASSERT_TRUE(shown) << "the " << s.width << "x" << s.height << " window differs at " << wrongCount
                           << " sampled pixels:" << wrong;
        // ReadPixel at settled points of the script's picture.
        const int pw = place.PictureWidth(), ph = place.PictureHeight();
        auto read = [&](int x, int y) { return place.Read(scene, x, y); };
        std::string points;
        std::vector<uint32_t> want;
        for (int j = 1; j < 8; j++)
            for (int i = 1; i < 8; i++) {
                int x = pw * i / 8, y = ph * j / 8;
                if (!Settled(read, x, y, band, pw, ph)) continue;
                points += (points.empty() ? "" : ",") + std::to_string(x) + "," + std::to_string(y);
                want.push_back(read(x, y));
            }
        std::istringstream got(app.Call("readpixels", "[[" + points + "]]"));
        std::string mismatches;
        for (size_t i = 0; i < want.size(); i++) {
            double v = -1;
            got >> v;
            if (!Near((uint32_t)(int64_t)v, want[i])) mismatches += " #" + std::to_string(i) + " " + Hex((uint32_t)(int64_t)v) + " not " + Hex(want[i]) + ";";
        }
        ASSERT_EQ(mismatches, "") << "ReadPixel at " << points;
    }
    void Resize(int w, int h)
    {
        XResizeWindow(server->dpy, win, w, h);
        XFlush(server->dpy);
    }
    std::string Id() const
    {
        char b[32];
        std::snprintf(b, sizeof b, "0x%lx", (unsigned long)win);
        return b;
    }
};

}  // namespace lvresize

// The display's window while a requester is open, on a real X server under openbox
// (resize_scenes.h): a video playing on it goes on changing, in a window and over full
// screen, and a resize the user makes meanwhile is painted; Escape sent to the box, or
// its close box, closes it with choice 0. Without the dialog module SDL's box stands in, in a child process of
// SDL's: a run killed while it is open takes the child with it. Every dialog opens where the
// script places it or centred over the display's window, with the title it was given.
#include "tests/ui/resize_scenes.h"

#include <cstdio>
#include <dirent.h>
#include <fstream>

namespace {

using namespace lvresize;

// A test pattern of 160x120 that moves in every frame, two minutes long.
std::string MakeMovingClip(const std::string &folder)
{
    std::string clip = folder + "/moving.mp4";
    int status = std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                              "testsrc=size=160x120:rate=25:duration=120 -pix_fmt yuv420p '" +
                              clip + "'")
                                 .c_str());
    return status == 0 ? clip : "";
}

struct RequesterCase {
    const char *name;
    const char *command;  // the driver's command and its arguments
    const char *arguments;
    const char *title;    // the dialog's window title
    const char *answer;   // what the driver answers once the dialog is closed
    bool fullScreen;
    bool closeBox;        // closed through the window manager's close, not Escape
};

constexpr int kVideoX = 40, kVideoY = 40;

class RequesterWindows : public XvfbDisplay, public testing::WithParamInterface<RequesterCase> {
protected:
    void SetUp() override
    {
        row = {0, false, false, kDrawn, true};
        if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg tool";
        if (access((std::string(LV_BIN_DIR) + "/lv_gtkdialogs.so").c_str(), R_OK) != 0)
            GTEST_SKIP() << "no GTK dialogs";
        Launch();
        // The dialog's window goes while the test still looks at it.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    }
    Window box = 0;  // the dialog, while it is open
    // The window's pixels, less those under the dialog and its frame (a caret blinks there).
    std::vector<uint32_t> VideoPixels()
    {
        WindowState s = State();
        std::vector<uint32_t> all = Grab(server->dpy, win, s.width, s.height);
        int bx = 0, by = 0, bw = 0, bh = 0;
        if (box) {
            Window child;
            XWindowAttributes a;
            XErrorHandler old = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
            if (XGetWindowAttributes(server->dpy, box, &a) &&
                XTranslateCoordinates(server->dpy, box, win, 0, 0, &bx, &by, &child))
                bw = a.width, bh = a.height;
            XSync(server->dpy, False);
            XSetErrorHandler(old);
        }
        const int margin = 40;
        for (int y = 0; y < s.height && !all.empty(); y++)
            for (int x = 0; x < s.width; x++)
                if (x >= bx - margin && x < bx + bw + margin && y >= by - margin && y < by + bh + margin)
                    all[(size_t)y * s.width + x] = 0;
        return all;
    }
    // The video's picture changes twice within the wait, screenshots some half a second
    // apart.
    bool VideoMoves()
    {
        std::vector<uint32_t> last = VideoPixels();
        int changes = 0;
        return WaitFor([&] {
            std::vector<uint32_t> now = VideoPixels();
            if (!now.empty() && now != last) changes++;
            last = now;
            if (changes >= 2) return true;
            poll(nullptr, 0, 500);
            return false;
        });
    }
};

TEST_P(RequesterWindows, DisplayGoesOnUnderTheDialog)
{
    const RequesterCase &c = GetParam();
    std::string clip = MakeMovingClip(folder.path);
    ASSERT_NE(clip, "");
    ShowRow();
    if (HasFatalFailure()) return;
    // At the screen's upper left corner, the dialog at its lower right.
    app.Must("setdisplayattributes", "[{\"x\":0,\"y\":0}]");
    if (c.fullScreen) {
        // Full screen is a window of its own over a backfill window of the screen's size:
        // the screen itself is looked at.
        app.Must("changedisplaymode", "[2]");
        win = DefaultRootWindow(server->dpy);
    }
    app.Must("openvideo", "[1,\"" + clip + "\"]");
    app.Must("playvideo", "[1," + std::to_string(kVideoX) + "," + std::to_string(kVideoY) + "]");
    ASSERT_TRUE(VideoMoves()) << "before the dialog";

    size_t from = app.lines.size();
    ASSERT_EQ(SendPortMessage(app.port.c_str(), (std::string(c.command) + " " + c.arguments).c_str()), 0);
    ASSERT_TRUE(WaitFor([&] {
        box = FindWindowNamed(server->dpy, DefaultRootWindow(server->dpy), c.title);
        return box && StateOf(server->dpy, box).viewable;
    })) << "no dialog titled " << c.title;
    // Out of the way of the video, to the screen's lower right corner.
    char id[32];
    std::snprintf(id, sizeof id, "%lu", (unsigned long)box);
    RunTool({"xdotool", "windowmove", id, "700", "560"}, server->name);

    EXPECT_TRUE(VideoMoves()) << "the video stood still under the dialog";
    if (!c.fullScreen) {
        // The new strip shows the picture rescaled to the window's size: blue where the
        // window grew.
        Resize(560, 420);
        WindowState s;
        uint32_t corner = 0, strip = 0;
        bool painted = WaitFor([&] {
            s = State();
            if (s.width != 560 || s.height != 420) return false;
            std::vector<uint32_t> px = Grab(server->dpy, win, 560, 420);
            if (px.empty()) return false;
            corner = px[(size_t)400 * 560 + 540], strip = px[(size_t)300 * 560 + 500];
            return Near(corner, kBlue) && Near(strip, kBlue);
        });
        EXPECT_TRUE(painted) << "the resized window was not painted under the dialog: " << s.width << "x" << s.height
                             << " showing " << Hex(corner) << " and " << Hex(strip);
    }

    // Escape at the box's own window, or its close asked of the window manager, until it
    // is gone.
    bool closed = WaitFor([&] {
        if (c.closeBox) RunTool({"wmctrl", "-i", "-c", id}, server->name);
        else RunTool({"timeout", "15", "xdotool", "windowfocus", "--sync", id, "key", "Escape"}, server->name);
        return WaitFor([&] { return !StateOf(server->dpy, box).viewable; }, 1);
    });
    EXPECT_TRUE(closed) << "the dialog stayed open";
    box = 0;
    std::string answer = app.AnswerSince(from);
    while (!answer.empty() && answer.back() == ' ') answer.pop_back();
    EXPECT_EQ(answer, c.answer) << c.command;
    EXPECT_TRUE(VideoMoves()) << "after the dialog";
    app.Must("stopvideo", "[1]");
    app.Must("closevideo", "[1]");
    EXPECT_EQ(app.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Requesters, RequesterWindows,
    testing::Values(RequesterCase{"system", "systemrequest", "[\"Box under test\",\"Escape\",\"Yes|No|Cancel\"]",
                                  "Box under test", "0 0", false, false},
                    RequesterCase{"system_closed", "systemrequest", "[\"Box to close\",\"Close\",\"A|B|C\"]",
                                  "Box to close", "0 0", false, true},
                    RequesterCase{"file", "filerequest", "[\"Files under test\"]", "Files under test", "0", false, false},
                    RequesterCase{"system_fullscreen", "systemrequest", "[\"Box over full\",\"Escape\",\"OK\"]",
                                  "Box over full", "0 0", true, false},
                    RequesterCase{"file_fullscreen", "filerequest", "[\"Files over full\"]", "Files over full", "0",
                                  true, false}),
    [](const testing::TestParamInfo<RequesterCase> &info) { return std::string(info.param.name); });

// The children of a process, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent)
{
    std::vector<pid_t> found;
    DIR *dir = opendir("/proc");
    if (!dir) return found;
    while (dirent *e = readdir(dir)) {
        pid_t pid = (pid_t)atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != 'Z') found.push_back(pid);
    }
    closedir(dir);
    return found;
}

bool Alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class SdlBox : public XvfbDisplay {
protected:
    void SetUp() override
    {
        row = {0, false, false, kDrawn, false};
        server = SharedServer(false);
        if (!server) GTEST_SKIP() << "Xvfb did not start";
        ASSERT_TRUE(app.Start({"DISPLAY=" + server->name, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                               "LV_GTK_MODULE=/nonexistent/lv_gtkdialogs.so"}))
            << "the runtime did not start";
    }
    // Sends SystemRequest and waits for SDL's box; the child showing it, or -1.
    pid_t OpenBox(const std::string &title)
    {
        ShowRow();
        if (HasFatalFailure()) return -1;
        SendPortMessage(app.port.c_str(), ("systemrequest [\"" + title + "\",\"Body\",\"A|B|C\"]").c_str());
        std::vector<pid_t> children;
        bool shown = WaitFor([&] {
            children = ChildrenOf(app.pid);
            return !children.empty() &&
                   RunTool({"sh", "-c", "xwininfo -root -tree | grep -q '\"" + title + "\"'"}, server->name) == 0;
        });
        return shown ? children[0] : -1;
    }
};

TEST_F(SdlBox, KilledRunTakesTheBoxWithIt)
{
    pid_t child = OpenBox("Box of a killed run");
    ASSERT_GT(child, 0) << "no box";
    kill(app.pid, SIGKILL);
    waitpid(app.pid, nullptr, 0);
    app.pid = -1;
    EXPECT_TRUE(WaitFor([&] { return !Alive(child); }, 30)) << "the box's process " << child << " outlived the run";
    if (Alive(child)) kill(child, SIGKILL);
}

TEST_F(SdlBox, EscapeGivesZero)
{
    pid_t child = OpenBox("Box of escape");
    ASSERT_GT(child, 0) << "no box";
    size_t from = app.lines.size();
    // The focus and the key go out on one connection, in that order: the server gives the
    // key to the box without the tool waiting to see the focus arrive. That wait (--sync)
    // could last its whole timeout on a busy machine, a box that closed meanwhile never
    // taking the focus, and a few such rounds used up the test's limit. The key is sent
    // again while the box lives (one sent before the box took keys is lost).
    std::string find = "w=$(xwininfo -root -tree | sed -n 's/^ *\\(0x[0-9a-f]*\\) \"Box of escape\".*/\\1/p' | head -1); "
                       "[ -n \"$w\" ] && timeout 15 xdotool windowfocus $w key Escape";
    EXPECT_TRUE(WaitFor([&] {
        RunTool({"sh", "-c", find}, server->name);
        return WaitFor([&] { return !Alive(child); }, 1);
    })) << "Escape left the box open";
    EXPECT_EQ(app.AnswerSince(from), "0 0");
    EXPECT_EQ(app.Finish(), 0);
}

// The parent of a process, 0 when it cannot be read.
pid_t ParentOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');  // the name in parentheses may hold spaces
    int parent = 0;
    if (close != std::string::npos) std::sscanf(line.c_str() + close + 1, " %*c %d", &parent);
    return parent;
}

// The runtime's dialog: a window on show that is not its display's, with the process id of
// the runtime or of its dialog helper (a child of it), or 0.
Window DialogOf(Display *dpy, Window from, pid_t pid, Window display)
{
    Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char *data = nullptr;
    bool ours = from != display &&
                XGetWindowProperty(dpy, from, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                                   &data) == Success &&
                count == 1 && format == 32 &&
                ((pid_t) * (unsigned long *)data == pid || ParentOf((pid_t) * (unsigned long *)data) == pid);
    if (data) XFree(data);
    if (ours && StateOf(dpy, from).viewable) return from;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, from, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; i++) found = DialogOf(dpy, children[i], pid, display);
    if (children) XFree(children);
    return found;
}

// Escape sent to the dialog's own window until it is gone (keys sent while it is still
// being set up are lost): true once it is.
bool EscapeUntilClosed(Server *server, Window box)
{
    char id[32];
    std::snprintf(id, sizeof id, "%lu", (unsigned long)box);
    return WaitFor([&] {
        RunTool({"timeout", "15", "xdotool", "windowfocus", "--sync", id, "key", "Escape"}, server->name);
        return WaitFor([&] { return !StateOf(server->dpy, box).viewable; }, 1);
    });
}

// Every requester the script has, opened through the executable and answered with Escape
// at its own window, under openbox and without a window manager: each closes with its
// cancelled answer and the run goes on to the next.
class EscapedRequesters : public XvfbDisplay, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        row = {0, false, false, kDrawn, GetParam()};
        if (access((std::string(LV_BIN_DIR) + "/lv_gtkdialogs.so").c_str(), R_OK) != 0)
            GTEST_SKIP() << "no GTK dialogs";
        if (std::system("(command -v xdotool && command -v xwininfo) >/dev/null") != 0)
            GTEST_SKIP() << "no xdotool or xwininfo";
        Launch();
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    }
};

TEST_P(EscapedRequesters, EachClosesWithItsCancelledAnswer)
{
    ShowRow();
    if (HasFatalFailure()) return;
    const struct {
        const char *command, *arguments;
        const char *answer;  // the error code, then the results
    } cases[] = {
        {"systemrequest", "[\"System\",\"Escape\",\"Yes|No|Cancel\"]", "0 0"},
        {"filerequest", "[\"File\"]", "0"},
        {"filerequest", "[\"Save\",\"*.txt\",2]", "0"},
        {"pathrequest", "[\"Path\"]", "0"},
        {"stringrequest", "[\"String\",\"Body\",\"offered\"]", "0  0"},
        {"listrequest", "[\"List\",\"Body\",[\"one\",\"two\"],1]", "0 -1"},
        {"fontname", "[\"Font\"]", "0  0"},
        {"colorrequest", "[\"Colour\",255]", "0 -1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.arguments);
        size_t from = app.lines.size();
        ASSERT_EQ(SendPortMessage(app.port.c_str(), (std::string(c.command) + " " + c.arguments).c_str()), 0);
        Window box = 0;
        bool ended = false;
        ASSERT_TRUE(WaitFor([&] {
            ended = !Alive(app.pid);
            return ended || (box = DialogOf(server->dpy, DefaultRootWindow(server->dpy), app.pid, win)) != 0;
        }));
        ASSERT_FALSE(ended) << "the run ended with the dialog";
        EXPECT_TRUE(EscapeUntilClosed(server, box)) << "Escape left the dialog open";
        std::string answer = app.AnswerSince(from);
        while (!answer.empty() && answer.back() == ' ') answer.pop_back();
        EXPECT_EQ(answer, c.answer);
    }
    EXPECT_EQ(app.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Requesters, EscapedRequesters, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "openbox" : "no_window_manager");
                         });

// What xwininfo says of a window: its title, where its inside lies on the screen, its size
// and border.
struct WindowInfo {
    std::string title;
    int x = 0, y = 0, width = 0, height = 0, border = 0;
    bool read = false;
};

WindowInfo XwinInfo(const std::string &display, Window w)
{
    WindowInfo info;
    std::string command = "DISPLAY=" + display + " xwininfo -id " + std::to_string(w) + " 2>/dev/null";
    FILE *p = popen(command.c_str(), "r");
    if (!p) return info;
    char line[1024];
    int fields = 0;
    while (std::fgets(line, sizeof line, p)) {
        std::string l = line;
        size_t quote = l.find(" \"");
        if (l.find("xwininfo: Window id:") != std::string::npos && quote != std::string::npos) {
            size_t end = l.rfind('"');
            if (end > quote + 2) info.title = l.substr(quote + 2, end - quote - 2);
        }
        const struct {
            const char *label;
            int *value;
        } rows[] = {{"Absolute upper-left X:", &info.x}, {"Absolute upper-left Y:", &info.y},
                    {"Width:", &info.width},            {"Height:", &info.height},
                    {"Border width:", &info.border}};
        for (const auto &row : rows) {
            size_t at = l.find(row.label);
            if (at == std::string::npos) continue;
            *row.value = std::atoi(l.c_str() + at + std::strlen(row.label));
            fields++;
        }
    }
    pclose(p);
    info.read = fields == 5;
    return info;
}

// The window a window manager framed the window in (the window itself without one).
Window TopLevelOf(Display *dpy, Window w)
{
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return w;
        if (children) XFree(children);
        if (!parent || parent == root) return w;
        w = parent;
    }
}

// Every requester through the executable on a real X server, under openbox and without a
// window manager: the string and list requesters open where the script puts them (the
// outer corner of their frame there, special coordinates against the screen), the string
// requester as wide as asked, the list as high; without a place, and for the other
// requesters always, a dialog opens centred over the display's window, kept on the screen.
// The font and colour dialogs carry the titles the script gave them.
class PlacedRequesters : public EscapedRequesters {};

constexpr int kCentred = -1;

TEST_P(PlacedRequesters, OpenWhereGivenOrOverTheDisplay)
{
    ShowRow();
    if (HasFatalFailure()) return;
    // Off the screen's centre, so that centred over the window is not centred on the screen.
    app.Must("setdisplayattributes", "[{\"x\":600,\"y\":100}]");
    const int screenWidth = 1024, screenHeight = 768;
    const struct {
        const char *command, *arguments;
        const char *title;
        int x, y;           // where the frame's outer corner is, kCentred, or #CENTER (-100000)
        int width, height;  // the window's inside, 0 its own
    } cases[] = {
        {"stringrequest", "[\"Placed\",\"Where given\",{\"x\":500,\"y\":420,\"width\":420}]", "Placed", 500, 420,
         420, 0},
        {"listrequest", "[\"Listed\",\"Taller\",[\"one\",\"two\"],{\"x\":40,\"y\":200,\"height\":480}]", "Listed", 40,
         200, 0, 480},
        {"stringrequest", "[\"Screen centre\",\"Centred\",{\"x\":-100000,\"y\":-100000,\"width\":300}]",
         "Screen centre", -100000, -100000, 300, 0},
        {"stringrequest", "[\"Centred text\",\"Over the window\"]", "Centred text", kCentred, kCentred, 0, 0},
        {"listrequest", "[\"Centred list\",\"Over the window\",[\"one\",\"two\"]]", "Centred list", kCentred,
         kCentred, 0, 0},
        {"systemrequest", "[\"Centred box\",\"Over the window\",\"A|B|C\"]", "Centred box", kCentred, kCentred, 0, 0},
        {"colorrequest", "[\"Colour title\",255]", "Colour title", kCentred, kCentred, 0, 0},
        {"fontname", "[\"Font title\"]", "Font title", kCentred, kCentred, 0, 0},
        {"filerequest", "[\"Centred files\"]", "Centred files", kCentred, kCentred, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.arguments);
        WindowInfo shown = XwinInfo(server->name, win);
        ASSERT_TRUE(shown.read);
        const int centreX = shown.x + shown.width / 2, centreY = shown.y + shown.height / 2;
        size_t from = app.lines.size();
        ASSERT_EQ(SendPortMessage(app.port.c_str(), (std::string(c.command) + " " + c.arguments).c_str()), 0);
        Window box = 0;
        ASSERT_TRUE(WaitFor([&] {
            return !Alive(app.pid) || (box = DialogOf(server->dpy, DefaultRootWindow(server->dpy), app.pid, win)) != 0;
        }));
        ASSERT_NE(box, 0u) << "the run ended with the dialog";
        // The dialog's inside and its frame's outer corner, once they are where they belong.
        WindowInfo inside, frame;
        int wantX = 0, wantY = 0;
        bool placed = WaitFor([&] {
            inside = XwinInfo(server->name, box);
            frame = XwinInfo(server->name, TopLevelOf(server->dpy, box));
            if (!inside.read || !frame.read) return false;
            auto axis = [](int given, int size, int centre, int screen) {
                if (given == -100000) return (screen - size) / 2;
                if (given != kCentred) return given;
                return std::max(0, std::min(centre - size / 2, screen - size));
            };
            wantX = axis(c.x, inside.width, centreX, screenWidth);
            wantY = axis(c.y, inside.height, centreY, screenHeight);
            // A window manager may move a frame that reaches past the screen's edge back by
            // as much as the frame adds.
            auto near = [&](int at, int want, int added) {
                return at <= want + 1 && at >= want - 1 - (GetParam() ? added : 0);
            };
            return near(frame.x - frame.border, wantX, frame.width + 2 * frame.border - inside.width) &&
                   near(frame.y - frame.border, wantY, frame.height + 2 * frame.border - inside.height) &&
                   (!c.width || inside.width == c.width) && (!c.height || inside.height == c.height);
        });
        EXPECT_TRUE(placed) << "the frame at " << frame.x - frame.border << "," << frame.y - frame.border
                            << " not " << wantX << "," << wantY << "; inside " << inside.width << "x" << inside.height
                            << " at " << inside.x << "," << inside.y << ", wanted "
                            << (c.width ? std::to_string(c.width) : "any") << "x"
                            << (c.height ? std::to_string(c.height) : "any") << "; the display centred at "
                            << centreX << "," << centreY;
        EXPECT_EQ(inside.title, c.title);
        // On the screen whole (the file dialog asks for more than this screen, and has its
        // corner at the screen's).
        if (strcmp(c.command, "filerequest")) {
            EXPECT_TRUE(frame.x - frame.border >= 0 && frame.y - frame.border >= 0 &&
                        frame.x + frame.width + frame.border <= screenWidth &&
                        frame.y + frame.height + frame.border <= screenHeight)
                << frame.width << "x" << frame.height << " at " << frame.x << "," << frame.y;
        }
        ASSERT_TRUE(EscapeUntilClosed(server, box)) << "Escape left the dialog open";
        std::string answer = app.AnswerSince(from);
        long code = -1;
        std::istringstream(answer) >> code;
        EXPECT_EQ(code, 0) << answer;
    }
    EXPECT_EQ(app.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Requesters, PlacedRequesters, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "openbox" : "no_window_manager");
                         });

}  // namespace

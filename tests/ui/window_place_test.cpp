// Where a display's window stays on a real X server when the runtime closes and opens it
// again (style changes, mode round trips, after a move): the inside stays on the same
// screen pixels, under openbox, which frames it, and without a window manager. The
// display's frame sizes are the frame the window manager drew (_NET_FRAME_EXTENTS), and
// its position is the frame's corner.
#include "tests/ui/resize_scenes.h"

namespace {

using namespace lvresize;

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point &o) const { return x == o.x && y == o.y; }
};

std::string Text(const Point &p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// One change: the commands sent in turn; the inside is checked after the last.
struct Change {
    const char *name;
    std::vector<std::pair<std::string, std::string>> commands;
};

class XvfbWindowPlace : public XvfbDisplay, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        row = {0, false, false, kDrawn, GetParam()};
        Launch();
        if (HasFatalFailure() || IsSkipped()) return;
        static int titles = 0;
        title = "place " + std::to_string(getpid()) + " " + std::to_string(++titles);
        app.Must("setdisplayattributes", "[{\"title\":\"" + title + "\",\"sizeable\":1}]");
    }
    Display *Dpy() { return server->dpy; }
    // The window shown now with the title (a reopen makes a new one), or 0.
    Window Shown()
    {
        Window w = FindWindowNamed(Dpy(), DefaultRootWindow(Dpy()), title.c_str());
        return w && StateOf(Dpy(), w).viewable ? w : 0;
    }
    bool Framed(Window w)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(Dpy(), w, &root, &parent, &children, &count) && children) XFree(children);
        return parent && parent != root;
    }
    // _NET_FRAME_EXTENTS: left, right, top, bottom; empty while there is none.
    std::vector<long> Extents(Window w)
    {
        Atom property = XInternAtom(Dpy(), "_NET_FRAME_EXTENTS", False), type;
        int format;
        unsigned long count = 0, after;
        unsigned char *data = nullptr;
        std::vector<long> out;
        if (XGetWindowProperty(Dpy(), w, property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                Success &&
            data && count == 4)
            out.assign((long *)data, (long *)data + 4);
        if (data) XFree(data);
        return out;
    }
    Point Inside(Window w)
    {
        Point p;
        Window child;
        XTranslateCoordinates(Dpy(), w, DefaultRootWindow(Dpy()), 0, 0, &p.x, &p.y, &child);
        return p;
    }
    // The window as it settles: shown, and under a window manager framed with its extents
    // set. Its inside then, or {-1, -1} when it did not settle.
    Point Settled(Window *shown)
    {
        Point p{-1, -1};
        WaitFor([&] {
            Window w = Shown();
            if (!w || (row.wm && (!Framed(w) || Extents(w).empty()))) return false;
            *shown = w;
            p = Inside(w);
            return true;
        });
        return p;
    }
    long long Attribute(int attribute)
    {
        std::vector<long long> v = app.Must("getattribute", "[21,1," + std::to_string(attribute) + "]");
        return v.empty() ? -1 : v[0];
    }
    // The display's frame sizes are the window manager's frame (none when borderless or
    // without one), and its position plus them is where the inside is.
    void CheckFrame(Window w, bool borderless)
    {
        std::vector<long> e = row.wm && !borderless ? Extents(w) : std::vector<long>{0, 0, 0, 0};
        ASSERT_EQ(e.size(), 4u);
        std::vector<long long> got, want = {e[0], e[2], e[1], e[3]};
        // The window manager may write them after the window showed: the runtime reads
        // them when they change.
        bool same = WaitFor([&] {
            got = {Attribute(24), Attribute(25), Attribute(26), Attribute(27)};
            return got == want;
        });
        EXPECT_TRUE(same) << "ATTRBORDER left, top, right, bottom " << ::testing::PrintToString(got) << " not "
                          << ::testing::PrintToString(want);
        Point inside = Inside(w);
        EXPECT_EQ(Attribute(7) + want[0], inside.x) << "ATTRXPOS + left frame";
        EXPECT_EQ(Attribute(8) + want[1], inside.y) << "ATTRYPOS + top frame";
    }
    // Runs the changes in turn; after each the inside is where it was before.
    void Walk(const std::vector<Change> &changes, Point start)
    {
        for (const Change &c : changes) {
            SCOPED_TRACE(c.name);
            for (const auto &command : c.commands) app.Must(command.first, command.second);
            Window w = 0;
            Point now{-1, -1};
            bool kept = WaitFor([&] {
                now = Settled(&w);
                return now == start;
            });
            ASSERT_TRUE(kept) << "the inside went from " << Text(start) << " to " << Text(now);
            ASSERT_NO_FATAL_FAILURE(CheckFrame(w, Attribute(46) == 1));
        }
    }
};

std::pair<std::string, std::string> Attrs(const char *name, int value)
{
    return {"setdisplayattributes", "[{\"" + std::string(name) + "\":" + std::to_string(value) + "}]"};
}

TEST_P(XvfbWindowPlace, ReopenKeepsTheInsideWhereItWas)
{
    Window w = 0;
    Point start = Settled(&w);
    ASSERT_NE(start.x, -1) << "the window did not show";
    ASSERT_NO_FATAL_FAILURE(CheckFrame(w, false));
    std::vector<Change> changes;
    for (const char *option : {"sizeable", "borderless", "alwaysontop", "fixed", "noclose", "hidefromtaskbar"}) {
        // Each twice, so that a walk by the frame shows however the frame changes.
        bool on = std::string(option) != "sizeable";
        changes.push_back({option, {Attrs(option, on), Attrs(option, !on)}});
        changes.push_back({option, {Attrs(option, on), Attrs(option, !on)}});
    }
    // A borderless window keeps its inside where the framed one had it.
    changes.push_back({"borderless on", {Attrs("borderless", 1)}});
    changes.push_back({"borderless off", {Attrs("borderless", 0)}});
    Walk(changes, start);
}

TEST_P(XvfbWindowPlace, ModeRoundTripsAndMovesKeepTheInside)
{
    Window w = 0;
    Point start = Settled(&w);
    ASSERT_NE(start.x, -1) << "the window did not show";
    std::pair<std::string, std::string> windowed = {"changedisplaymode", "[1]"};
    Walk({{"mode 2 and back", {{"changedisplaymode", "[2]"}, windowed}},
          {"mode 2 and back again", {{"changedisplaymode", "[2]"}, windowed}},
          {"mode 7 and back", {{"changedisplaymode", "[7]"}, windowed}},
          {"mode 7 and back again", {{"changedisplaymode", "[7]"}, windowed}}},
         start);
    // A move puts the frame's corner there; reopens keep the inside where that put it.
    app.Must("movedisplay", "[100,100]");
    Point moved{-1, -1};
    ASSERT_TRUE(WaitFor([&] {
        moved = Settled(&w);
        return moved.x != start.x || moved.y != start.y;
    })) << "the window stayed at " << Text(start);
    std::vector<long> e = row.wm ? Extents(w) : std::vector<long>{0, 0, 0, 0};
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(Text(moved), Text({100 + (int)e[0], 100 + (int)e[2]}));
    Walk({{"sizeable after the move", {Attrs("sizeable", 0), Attrs("sizeable", 1)}},
          {"mode 2 after the move", {{"changedisplaymode", "[2]"}, windowed}}},
         moved);
    // A menu strip lies inside the window, above the picture: the window stays as well.
    app.Must("createmenu", "[1,[[\"File\",[[\"Quit\"]]]]]");
    app.Must("setdisplayattributes", "[{\"menu\":1}]");
    Walk({{"strip, mode 2 and back", {{"changedisplaymode", "[2]"}, windowed}},
          {"strip, mode 7 and back", {{"changedisplaymode", "[7]"}, windowed}},
          {"strip, sizeable", {Attrs("sizeable", 0), Attrs("sizeable", 1)}}},
         moved);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, XvfbWindowPlace, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "openbox" : "none"; });

}  // namespace

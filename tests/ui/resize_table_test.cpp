// The table of user moves on a real X server: scale mode x keepproportions x layers x
// what is shown, with openbox and without a window manager, each row one runtime that the
// user grows, shrinks, brings back to the picture's size, maximises and restores (wmctrl),
// minimises and restores, covers and uncovers; after each step the window's pixels
// (XGetImage) and ReadPixel are compared with the picture as its scale mode turns it for
// the new window (resize_scenes.h).
#include "tests/ui/resize_scenes.h"

namespace {

using namespace lvresize;

std::string RowName(const testing::TestParamInfo<Row> &info)
{
    const Row &r = info.param;
    static const char *const modes[] = {"none", "auto", "layer"};
    return std::string(modes[r.mode]) + (r.keep ? "_keep" : "") + (r.layers ? "_layers" : "") + "_" +
           kContentNames[r.content] + (r.wm ? "_openbox" : "_nowm");
}

std::vector<Row> TableRows()
{
    std::vector<Row> rows;
    for (bool wm : {true, false})
        for (int mode = 0; mode < 3; mode++)
            for (bool keep : {false, true}) {
                if (mode == 0 && keep) continue;  // nothing to keep in proportion
                for (bool layers : {false, true})
                    for (Content c : {kDrawn, kLoadedBGPic, kLayers, kSprite})
                        // Sprites are refused while layers are on, and layer scale turns them on.
                        if (!(c == kSprite && (layers || mode == 2)))
                            rows.push_back({mode, keep, layers, c, wm});
            }
    return rows;
}

class ResizeTable : public XvfbDisplay, public testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        row = GetParam();
        Launch();
    }
};

TEST_P(ResizeTable, EveryUserMoveShowsThePictureTurnedForTheWindow)
{
    const Row &r = row;
    ShowRow();
    if (HasFatalFailure()) return;
    const int startWidth = r.mode ? 400 : kPictureWidth, startHeight = r.mode ? 300 : kPictureHeight;
    Check("as shown", startWidth, startHeight);
    if (HasFatalFailure()) return;

    Resize(480, 300);
    Check("grown to 480x300", 480, 300);
    if (HasFatalFailure()) return;
    Resize(240, 220);
    Check("shrunk to 240x220", 240, 220);
    if (HasFatalFailure()) return;
    Resize(kPictureWidth, kPictureHeight);
    Check("back at the picture's size", kPictureWidth, kPictureHeight);
    if (HasFatalFailure()) return;

    // Maximised and restored by the window manager (without one nothing changes).
    WindowState before = State();
    RunTool({"wmctrl", "-i", "-r", Id(), "-b", "add,maximized_vert,maximized_horz"}, server->name);
    if (r.wm) {
        ASSERT_TRUE(WaitFor([&] { return State().width > before.width; })) << "not maximised";
    }
    Check("maximised");
    if (HasFatalFailure()) return;
    RunTool({"wmctrl", "-i", "-r", Id(), "-b", "remove,maximized_vert,maximized_horz"}, server->name);
    Check("restored from maximised", before.width, before.height);
    if (HasFatalFailure()) return;

    // Minimised and restored: iconified by the window manager, or unmapped and mapped
    // again without one.
    if (r.wm) RunTool({"xdotool", "windowminimize", Id()}, server->name);
    else XUnmapWindow(server->dpy, win), XFlush(server->dpy);
    ASSERT_TRUE(WaitFor([&] { return !State().viewable; })) << "not minimised";
    if (r.wm) RunTool({"wmctrl", "-i", "-a", Id()}, server->name);
    else XMapWindow(server->dpy, win), XFlush(server->dpy);
    Check("restored from minimised", before.width, before.height);
    if (HasFatalFailure()) return;

    // Covered by another window, which then goes away.
    Window cover = CoverWindow(server->dpy, win, before.width, before.height);
    ASSERT_TRUE(cover) << "not covered";
    XDestroyWindow(server->dpy, cover);
    XFlush(server->dpy);
    Check("uncovered", before.width, before.height);
}

INSTANTIATE_TEST_SUITE_P(Table, ResizeTable, testing::ValuesIn(TableRows()), RowName);

}  // namespace

// SDL2 display windows under the offscreen driver: what a window presents (read back
// from its renderer) 1:1 and letterboxed, its title, requests from another thread while
// the windows pump, and the pumping thread's wait for a lock the requester holds.
#include <gtest/gtest.h>

#include "platform/linux/window_sdl.h"
#include "platform/linux/window_sdl_native.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_menus.h"
#include "platform/lvplatform_pointers.h"
#include "base/lverrors.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class NativeWindows : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_EQ(InitPlatform(), 0);
        ASSERT_EQ(InitLoopSignals(), 0);
        ASSERT_EQ(UseNativeWindows(), 0);
        ASSERT_EQ(WindowOps()->AllocDisplayWindow(&w), 0);
    }
    void TearDown() override
    {
        WindowOps()->FreeDisplayWindow(w);
        SetMainLoopHooks(nullptr);
        FreeLoopSignals();
    }
    std::vector<uint32_t> Frame(int width, int height)
    {
        std::vector<uint32_t> frame((size_t)width * height, 0x12345678u);
        EXPECT_EQ(WindowOps()->ReadWindowFrame(w, frame.data(), width, height), 0);
        return frame;
    }
    lvDisplayWindow *w = nullptr;
};

TEST_F(NativeWindows, AnUnscaledWindowShowsItsPicturePixelForPixel)
{
    ASSERT_EQ(WindowOps()->OpenDisplayWindow(w, 10, 20, 64, 48, 0x1, 1, "One"), 0);
    std::vector<uint32_t> picture(64 * 48);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) picture[y * 64 + x] = (uint32_t)(x * 4) << 16 | (uint32_t)(y * 5) << 8 | 0x7F;
    WindowOps()->BlitToWindow(w, picture.data(), 64, 0, 0, 0, 0, 64, 48);
    WindowOps()->FillWindowRect(w, 60, 40, 10, 10, 0x00FF00);  // reaches past the corner
    std::vector<uint32_t> frame = Frame(64, 48);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) {
            uint32_t want = (x >= 60 && y >= 40) ? 0xFF00FF00u : picture[y * 64 + x] | 0xFF000000u;
            ASSERT_EQ(frame[y * 64 + x], want) << x << "," << y;
        }
    // A blit reaching beyond the back buffer copies the part inside only.
    WindowOps()->BlitToWindow(w, picture.data(), 64, 0, 0, 40, 30, 64, 48);
    frame = Frame(64, 48);
    EXPECT_EQ(frame[30 * 64 + 40], picture[0] | 0xFF000000u);
    EXPECT_EQ(frame[47 * 64 + 63], picture[17 * 64 + 23] | 0xFF000000u);
    // Several rectangles of another picture in one request: each lands where it lies in
    // the picture, clipped to the window; the rest stays.
    WindowOps()->BlitToWindow(w, picture.data(), 64, 0, 0, 0, 0, 64, 48);
    std::vector<uint32_t> second(64 * 48);
    for (size_t i = 0; i < second.size(); i++) second[i] = ~picture[i] & 0xFFFFFF;
    const lvWindowRect rects[] = {{2, 3, 5, 4}, {50, 40, 20, 20}, {-3, 10, 5, 2}};
    WindowOps()->BlitRectsToWindow(w, second.data(), 64, rects, 3);
    frame = Frame(64, 48);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) {
            bool inside = false;
            for (const lvWindowRect &r : rects)
                inside |= x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
            uint32_t want = (inside ? second[y * 64 + x] : picture[y * 64 + x]) | 0xFF000000u;
            ASSERT_EQ(frame[y * 64 + x], want) << x << "," << y;
        }
    // Rows written straight into the window land at the rectangle and show, opaque; a
    // rectangle reaching past the picture is refused with nothing written.
    struct Rows {
        int calls = 0;
        static void Write(void *user, int row, uint32_t *out)
        {
            static_cast<Rows *>(user)->calls++;
            for (int i = 0; i < 7; i++) out[i] = (uint32_t)(row * 16 + i) << 8;  // top byte 0
        }
    } rows;
    const std::vector<uint32_t> shown = frame;
    ASSERT_NE(WindowOps()->WriteWindowRows, nullptr);
    EXPECT_EQ(WindowOps()->WriteWindowRows(w, 10, 12, 7, 5, Rows::Write, &rows), 0);
    EXPECT_EQ(rows.calls, 5);
    EXPECT_NE(WindowOps()->WriteWindowRows(w, 60, 44, 7, 5, Rows::Write, &rows), 0);
    EXPECT_EQ(rows.calls, 5);
    frame = Frame(64, 48);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) {
            bool inside = x >= 10 && x < 17 && y >= 12 && y < 17;
            uint32_t want = inside ? ((uint32_t)((y - 12) * 16 + x - 10) << 8) | 0xFF000000u : shown[y * 64 + x];
            ASSERT_EQ(frame[y * 64 + x], want) << x << "," << y;
        }
    // A blit across part of those rows, and another presentation, keep what is not
    // blitted over: rows written straight into the window surface reach the texture
    // before anything else is drawn there.
    EXPECT_EQ(WindowOps()->WriteWindowRows(w, 10, 12, 7, 5, Rows::Write, &rows), 0);
    WindowOps()->BlitToWindow(w, picture.data(), 64, 0, 0, 12, 14, 3, 2);
    WindowOps()->FillWindowRect(w, 60, 0, 4, 4, 0x123456);
    frame = Frame(64, 48);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) {
            uint32_t want = shown[y * 64 + x];
            if (x >= 10 && x < 17 && y >= 12 && y < 17) want = ((uint32_t)((y - 12) * 16 + x - 10) << 8) | 0xFF000000u;
            if (x >= 12 && x < 15 && y >= 14 && y < 16) want = picture[(y - 14) * 64 + x - 12] | 0xFF000000u;
            if (x >= 60 && y < 4) want = 0xFF123456u;
            ASSERT_EQ(frame[y * 64 + x], want) << x << "," << y;
        }

    WindowOps()->SetDisplayWindowTitle(w, "Two");
    SDL_Window *sdl = SDL_GetWindowFromID(NativeWindowId(w));
    ASSERT_NE(sdl, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(sdl), "Two");
    EXPECT_EQ(FindNativeWindow(NativeWindowId(w)), w);
}

TEST_F(NativeWindows, AnAutoscaledPictureSitsBetweenBlackBars)
{
    // 320x240 kept in proportion inside 640x360: 480x360 between 80-pixel bars.
    WindowOps()->SetWindowPresentation(w, 320, 240, 80, 0, 480, 360, 0);
    ASSERT_EQ(WindowOps()->OpenDisplayWindow(w, 0, 0, 640, 360, 0x1, 1, "Scaled"), 0);
    std::vector<uint32_t> picture(320 * 240);
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) picture[y * 320 + x] = x < 160 ? 0xFF0000u : 0x0000FFu;
    WindowOps()->BlitToWindow(w, picture.data(), 320, 0, 0, 0, 0, 320, 240);
    std::vector<uint32_t> frame = Frame(640, 360);
    for (int y : {0, 180, 359}) {
        for (int x = 0; x < 80; x++) ASSERT_EQ(frame[y * 640 + x], 0xFF000000u) << x << "," << y;
        for (int x = 560; x < 640; x++) ASSERT_EQ(frame[y * 640 + x], 0xFF000000u) << x << "," << y;
        for (int x = 80; x < 318; x++) ASSERT_EQ(frame[y * 640 + x], 0xFFFF0000u) << x << "," << y;
        for (int x = 322; x < 560; x++) ASSERT_EQ(frame[y * 640 + x], 0xFF0000FFu) << x << "," << y;
    }
    // A new picture size makes the back buffer again (black until drawn).
    WindowOps()->SetWindowPresentation(w, 640, 360, 0, 0, 640, 360, 0);
    frame = Frame(640, 360);
    EXPECT_EQ(frame[100 * 640 + 100], 0xFF000000u);
}

// A software window shown unscaled takes the picture straight into its surface, not
// into the texture it draws from when scaled: whatever then makes the surface again or
// draws from the texture shows what a window that drew the picture after it shows.
TEST_F(NativeWindows, APictureSentStraightToTheSurfaceOutlivesResizesAndPresentations)
{
    struct Change {
        const char *name;
        int width, height;  // the window's inside afterwards
        void (*apply)(lvDisplayWindow *);
    };
    const Change changes[] = {
        {"grown", 100, 80, [](lvDisplayWindow *w) { WindowOps()->MoveSizeDisplayWindow(w, 0, 0, 100, 80); }},
        {"shrunk and grown", 64, 48,
         [](lvDisplayWindow *w) {
             WindowOps()->MoveSizeDisplayWindow(w, 0, 0, 30, 20);
             WindowOps()->MoveSizeDisplayWindow(w, 0, 0, 64, 48);
         }},
        {"shown smaller", 64, 48, [](lvDisplayWindow *w) { WindowOps()->SetWindowPresentation(w, 64, 48, 0, 0, 32, 24, 0); }},
        {"shown at an offset", 64, 48,
         [](lvDisplayWindow *w) { WindowOps()->SetWindowPresentation(w, 64, 48, 5, 7, 64, 48, 0); }},
        {"grown then scaled", 128, 96,
         [](lvDisplayWindow *w) {
             WindowOps()->MoveSizeDisplayWindow(w, 0, 0, 128, 96);
             WindowOps()->SetWindowPresentation(w, 64, 48, 0, 0, 128, 96, 0);
         }},
    };
    std::vector<uint32_t> picture(64 * 48);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) picture[y * 64 + x] = (uint32_t)(x * 3) << 16 | (uint32_t)(y * 5) << 8 | 0x40;
    auto draw = [&] {
        WindowOps()->BlitToWindow(w, picture.data(), 64, 0, 0, 0, 0, 64, 48);
        WindowOps()->FillWindowRect(w, 8, 8, 4, 4, 0x00FF00);
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(WindowOps()->OpenDisplayWindow(w, 0, 0, 64, 48, 0x1, 1, "Reference"), 0);
        c.apply(w);
        PumpNativeWindows();
        draw();
        std::vector<uint32_t> reference = Frame(c.width, c.height);
        WindowOps()->CloseDisplayWindow(w);
        EXPECT_GE(std::count(reference.begin(), reference.end(), 0xFF00FF00u), 4) << "the reference shows nothing";

        ASSERT_EQ(WindowOps()->OpenDisplayWindow(w, 0, 0, 64, 48, 0x1, 1, "Straight"), 0);
        draw();
        c.apply(w);
        PumpNativeWindows();
        std::vector<uint32_t> frame = Frame(c.width, c.height);
        WindowOps()->CloseDisplayWindow(w);
        for (int i = 0; i < c.width * c.height; i++)
            ASSERT_EQ(frame[i], reference[i]) << i % c.width << "," << i / c.width;
    }
}

// Requests from the script thread while the main loop pumps the windows and pushed
// events: every request comes back with its own result.
TEST_F(NativeWindows, TenThousandRequestsWhileTheWindowsPump)
{
    ASSERT_EQ(WindowOps()->OpenDisplayWindow(w, 0, 0, 32, 32, 0x1, 1, "Pump"), 0);
    static std::atomic<int> pumped{0};
    static lvDisplayWindow *window;
    window = w;
    lvMainLoopHooks hooks = GetMainLoopHooks();
    hooks.PumpWindows = [] { pumped += PumpNativeWindows(); };
    hooks.WindowDescriptor = NativeWindowDescriptor;
    SetMainLoopHooks(&hooks);
    struct Outcome {
        int failures;
    } outcome = {0};
    int result = RunMainLoop(
        [](void *state) {
            Outcome *o = (Outcome *)state;
            uint32_t pixel = 0;
            for (int i = 0; i < 10000; i++) {
                pixel = 0xFF000000u | (uint32_t)i;
                WindowOps()->BlitToWindow(window, &pixel, 1, 0, 0, i % 32, (i / 32) % 32, 1, 1);
                if (i % 100 == 0) {
                    SDL_Event e = {};
                    e.type = SDL_WINDOWEVENT;
                    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
                    e.window.windowID = NativeWindowId(window);
                    SDL_PushEvent(&e);
                    WakeMainLoop();
                }
            }
            uint32_t frame[32 * 32];
            if (WindowOps()->ReadWindowFrame(window, frame, 32, 32) != 0) o->failures++;
            // The last blit's pixel: i = 9999 at (9999 % 32, (9999 / 32) % 32).
            if (frame[((9999 / 32) % 32) * 32 + 9999 % 32] != pixel) o->failures++;
            return 7;
        },
        &outcome);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(outcome.failures, 0);
    EXPECT_GT(pumped.load(), 0);
}

// The script thread holds a lock and waits for a request while the pumping thread wants
// that lock for its pass: the pumping thread serves requests while it waits.
TEST_F(NativeWindows, APassWaitingForALockServesTheRequestsOfItsHolder)
{
    ASSERT_EQ(WindowOps()->OpenDisplayWindow(w, 0, 0, 16, 16, 0x1, 1, "Lock"), 0);
    static lvMutex *lock;
    static lvDisplayWindow *window;
    lock = NewMutex();
    window = w;
    ASSERT_NE(lock, nullptr);
    lvMainLoopHooks hooks = GetMainLoopHooks();
    hooks.LockDisplays = [] { LockMutexServingRequests(lock); };
    hooks.UnlockDisplays = [] { UnlockMutex(lock); };
    hooks.PumpWindows = [] { PumpNativeWindows(); };
    SetMainLoopHooks(&hooks);
    int result = RunMainLoop(
        [](void *) {
            for (int i = 0; i < 200; i++) {
                LockMutex(lock);
                WakeMainLoop();  // a pass starts and wants the lock
                WindowOps()->FillWindowRect(window, 0, 0, 16, 16, (uint32_t)i);
                UnlockMutex(lock);
            }
            uint32_t frame[16 * 16];
            WindowOps()->ReadWindowFrame(window, frame, 16, 16);
            return (int)(frame[0] & 0xFFFFFF);
        },
        nullptr);
    EXPECT_EQ(result, 199);
    FreeMutex(lock);
}

}  // namespace

// Starting video hides the buses from SDL, but only while SDL starts: programs the
// applet runs later see the environment it had, a variable unset or set alike.
TEST_F(NativeWindows, StartingVideoLeavesTheBusAddressAsItWas)
{
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumivarra-system-bus", 1);
    ASSERT_EQ(WindowOps()->OpenDisplayWindow(w, 0, 0, 32, 32, 0x1, 1, "Bus"), 0);
    EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    const char *system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    EXPECT_STREQ(system ? system : "(unset)", "unix:path=/nonexistent/lumivarra-system-bus");
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// A strip of three titles: "File" (a submenu), "Go" (a toggle, id "go") and "Off"
// (disabled). Boxes: File 0-43, Go 44-73, Off 74-103.
static lvMenuModel *ThreeTitleStrip()
{
    lvMenuModelBuilder *b = nullptr;
    if (BeginMenuModel(&b, 4, 0)) return nullptr;
    lvMenuNodeSource file = {"File", "file", nullptr, 0}, open = {"Open", "open", nullptr, 0};
    lvMenuNodeSource go = {"Go", "go", nullptr, LV_MENU_TOGGLE}, off = {"Off", "off", nullptr, LV_MENU_DISABLED};
    int err = AddMenuNode(b, &file, 1);
    if (!err) err = AddMenuNode(b, &open, 0);
    EndMenuSubmenu(b);
    if (!err) err = AddMenuNode(b, &go, 0);
    if (!err) err = AddMenuNode(b, &off, 0);
    return FinishMenuModel(b, err);
}

struct StripInputSeen {
    std::vector<std::string> menu;  // "selected id" of each choice
    int buttons = 0, lastY = -1;
};
static StripInputSeen stripSeen;

static void PushMouse(uint32_t window, uint32_t type, int x, int y)
{
    SDL_Event e = {};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.windowID = window, e.motion.x = x, e.motion.y = y;
    } else {
        e.button.windowID = window, e.button.button = SDL_BUTTON_LEFT, e.button.x = x, e.button.y = y;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED, e.button.clicks = 1;
    }
    SDL_PushEvent(&e);
}

TEST_F(NativeWindows, AStripGrowsTheWindowHighlightsAndReportsClickedTitles)
{
    ASSERT_EQ(WindowOps()->OpenDisplayWindow(w, 0, 0, 120, 40, 0x1, 1, "Strip"), 0);
    std::vector<uint32_t> picture(120 * 40);
    for (size_t i = 0; i < picture.size(); i++) picture[i] = 0x102030u + (uint32_t)(i % 120);
    WindowOps()->BlitToWindow(w, picture.data(), 120, 0, 0, 0, 0, 120, 40);
    lvMenuModel *model = ThreeTitleStrip();
    ASSERT_NE(model, nullptr);
    stripSeen = {};
    SetWindowInputSink([](lvDisplayWindow *, const lvWindowInput *in) {
        if (in->type == 26) {
            stripSeen.menu.push_back(std::to_string(in->c) + " " + (const char *)in->payload);
            FreeMemory(in->payload);
        } else if (in->type == 1) {
            stripSeen.buttons++;
            stripSeen.lastY = in->b;
        }
    });
    SetWindowMenuStrip(w, model);
    const int strip = kMenuMetrics.stripHeight;

    // The inside grows by the strip; the picture sits pixel for pixel below the panel.
    int width = 0, height = 0;
    SDL_GetWindowSize(SDL_GetWindowFromID(NativeWindowId(w)), &width, &height);
    EXPECT_EQ(width, 120);
    EXPECT_EQ(height, 40 + strip);
    EXPECT_EQ(w->height, 40);
    std::vector<uint32_t> frame = Frame(120, 40 + strip);
    for (int y = 0; y < 40 + strip; y++)
        for (int x = 0; x < 120; x++) {
            uint32_t want = y < strip ? 0xFF000000u | kMenuMetrics.panel : picture[(y - strip) * 120 + x] | 0xFF000000u;
            ASSERT_EQ(frame[y * 120 + x], want) << x << "," << y;
        }

    // Hovering "Go" highlights its box only.
    uint32_t id = NativeWindowId(w);
    PushMouse(id, SDL_MOUSEMOTION, 50, 10);
    PumpNativeWindows();
    frame = Frame(120, 40 + strip);
    for (int x = 0; x < 120; x++) {
        uint32_t want = 0xFF000000u | (x >= 44 && x < 74 ? kMenuMetrics.highlight : kMenuMetrics.panel);
        ASSERT_EQ(frame[5 * 120 + x], want) << x;
    }

    // Clicks: "Go" twice flips it on and off; "Off" (disabled) reports nothing; a click
    // below the strip is the picture's, at its own y.
    struct Click { int x, y; } clicks[] = {{50, 10}, {50, 10}, {80, 10}, {10, strip + 7}};
    for (const Click &c : clicks) {
        PushMouse(id, SDL_MOUSEBUTTONDOWN, c.x, c.y);
        PushMouse(id, SDL_MOUSEBUTTONUP, c.x, c.y);
        PumpNativeWindows();
    }
    EXPECT_EQ(stripSeen.menu, (std::vector<std::string>{"1 go", "0 go"}));
    EXPECT_EQ(stripSeen.buttons, 2);  // the press and release below the strip only
    EXPECT_EQ(stripSeen.lastY, 7);
    EXPECT_EQ(GetMenuNodeFlags(model, 2), 0);

    // A warp is to a picture position: it lands below the strip.
    ASSERT_EQ(InitPointers(), 0);
    WarpPointer(w, 5, 6);
    PumpNativeWindows();
    int mx = 0, my = 0;
    SDL_GetMouseState(&mx, &my);
    EXPECT_EQ(mx, 5);
    EXPECT_EQ(my, 6 + strip);

    // Taken off, the window shrinks back to the picture.
    SetWindowMenuStrip(w, nullptr);
    SDL_GetWindowSize(SDL_GetWindowFromID(NativeWindowId(w)), &width, &height);
    EXPECT_EQ(height, 40);
    SetWindowInputSink(nullptr);
    FreeMenuModel(model);
}

// Labels come from the installed label drawer as coverage: a fake one gives each
// character a 4 x 9 block, full in its first column and half elsewhere, so every ink
// colour and mix shows at known pixels.
TEST_F(NativeWindows, StripLabelsAreDrawnInTheirStateColours)
{
    static const lvMenuLabelServices fake = {[](const char *text, int, int, uint8_t **coverage, int *width, int *height) {
        int w = 4 * (int)std::strlen(text);
        *coverage = (uint8_t *)AllocMemory((size_t)w * 9, 0);
        for (int i = 0; i < w * 9; i++) (*coverage)[i] = i % 4 == 0 ? 255 : 128;
        *width = w;
        *height = 9;
        return 0;
    }};
    SetMenuLabelServices(&fake);
    lvMenuModel *model = ThreeTitleStrip();  // boxes now File 0-31, Go 32-55, Off 56-83
    SetMenuLabelServices(nullptr);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(WindowOps()->OpenDisplayWindow(w, 0, 0, 100, 30, 0x1, 1, "Labels"), 0);
    SetWindowMenuStrip(w, model);
    PushMouse(NativeWindowId(w), SDL_MOUSEMOTION, 40, 3);
    PumpNativeWindows();
    const lvMenuMetrics &m = kMenuMetrics;
    auto half = [](uint32_t a, uint32_t b) {
        uint32_t out = 0;
        for (int s = 0; s < 24; s += 8)
            out |= (uint32_t)((((a >> s) & 0xFF) * 127 + ((b >> s) & 0xFF) * 128 + 127) / 255) << s;
        return out;
    };
    const int top = (m.stripHeight - 9) / 2;
    struct Probe { int x, y; uint32_t want; const char *what; } probes[] = {
        {8, top, m.text, "File ink"},
        {9, top + 8, half(m.panel, m.text), "File half ink"},
        {8, top - 1, m.panel, "above the label"},
        {40, top, m.highlightText, "Go ink on the highlight"},
        {41, top, half(m.highlight, m.highlightText), "Go half ink on the highlight"},
        {33, top, m.highlight, "Go's margin"},
        {64, top + 4, m.disabledText, "Off greyed"},
        {90, top, m.panel, "past the titles"},
    };
    std::vector<uint32_t> frame = Frame(100, 30 + m.stripHeight);
    for (const Probe &p : probes) EXPECT_EQ(frame[p.y * 100 + p.x], 0xFF000000u | p.want) << p.what;
    // The whole strip against one composed from the masks: the panel, Go's box lit, each
    // title's blocks 8 pixels into its box in its state's ink.
    std::vector<uint32_t> want((size_t)100 * m.stripHeight, m.panel);
    for (int y = 0; y < m.stripHeight; y++)
        for (int x = 32; x < 56; x++) want[(size_t)y * 100 + x] = m.highlight;
    struct Title { int x, chars; uint32_t ink; } titles[] = {{8, 4, m.text}, {40, 2, m.highlightText},
                                                             {64, 3, m.disabledText}};
    for (const Title &t : titles)
        for (int y = 0; y < 9; y++)
            for (int k = 0; k < 4 * t.chars; k++) {
                uint32_t &px = want[(size_t)(top + y) * 100 + t.x + k];
                px = k % 4 == 0 ? t.ink : half(px, t.ink);
            }
    for (int i = 0; i < 100 * m.stripHeight; i++) ASSERT_EQ(frame[i], 0xFF000000u | want[i]) << i % 100 << "," << i / 100;
    SetWindowMenuStrip(w, nullptr);
    FreeMenuModel(model);
}

// Ctrl with a leaf's one-character hotkey chooses it instead of being a key (Ctrl+C's quit
// included); a disabled item's key is swallowed; other keys stay keys.
TEST_F(NativeWindows, StripAcceleratorsWinOverKeysAndAreSwallowedWhenDisabled)
{
    lvMenuModelBuilder *b = nullptr;
    ASSERT_EQ(BeginMenuModel(&b, 3, 0), 0);
    lvMenuNodeSource quit = {"Quit", "quit", "q", 0}, copy = {"Copy", "copy", "c", LV_MENU_TOGGLE},
                     off = {"Off", "off", "o", LV_MENU_DISABLED};
    ASSERT_EQ(AddMenuNode(b, &quit, 0), 0);
    ASSERT_EQ(AddMenuNode(b, &copy, 0), 0);
    ASSERT_EQ(AddMenuNode(b, &off, 0), 0);
    lvMenuModel *model = FinishMenuModel(b, 0);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(WindowOps()->OpenDisplayWindow(w, 0, 0, 60, 30, 0x1, 1, "Keys"), 0);
    SetWindowMenuStrip(w, model);
    static std::vector<std::string> seen;
    seen.clear();
    SetWindowInputSink([](lvDisplayWindow *, const lvWindowInput *in) {
        if (in->type == 26) {
            seen.push_back(std::to_string(in->c) + " " + (const char *)in->payload);
            FreeMemory(in->payload);
        } else if (in->type == 3 || in->type == 29) {
            seen.push_back("key");
        }
    });
    struct Case { SDL_Keycode sym; SDL_Scancode code; uint16_t mod; std::vector<std::string> want; } cases[] = {
        {SDLK_q, SDL_SCANCODE_Q, KMOD_LCTRL, {"0 quit"}},
        {SDLK_c, SDL_SCANCODE_C, KMOD_RCTRL, {"1 copy"}},
        {SDLK_o, SDL_SCANCODE_O, KMOD_LCTRL, {}},
        {SDLK_x, SDL_SCANCODE_X, KMOD_LCTRL, {"key"}},
    };
    for (const Case &c : cases) {
        seen.clear();
        SDL_Event e = {};
        e.type = SDL_KEYDOWN;
        e.key.windowID = NativeWindowId(w);
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = c.sym;
        e.key.keysym.scancode = c.code;
        e.key.keysym.mod = c.mod;
        SDL_PushEvent(&e);
        PumpNativeWindows();
        std::vector<std::string> keysOnce;
        for (const std::string &s : seen)
            if (s != "key" || keysOnce.empty() || keysOnce.back() != "key") keysOnce.push_back(s);
        EXPECT_EQ(keysOnce, c.want) << SDL_GetKeyName(c.sym);
    }
    EXPECT_EQ(w->ctrlCPressed, 0);  // Ctrl+C was Copy's
    SetWindowInputSink(nullptr);
    SetWindowMenuStrip(w, nullptr);
    FreeMenuModel(model);
}

// ---- Dropdowns, submenus and popups ------------------------------------------------------

// Each character of a label a 4 x 9 block, full in its first column and half elsewhere.
static const lvMenuLabelServices blockLabels = {[](const char *text, int, int, uint8_t **coverage, int *width,
                                                   int *height) {
    int w = 4 * (int)std::strlen(text);
    *coverage = (uint8_t *)AllocMemory((size_t)w * 9, 0);
    for (int i = 0; i < w * 9; i++) (*coverage)[i] = i % 4 == 0 ? 255 : 128;
    *width = w;
    *height = 9;
    return 0;
}};

// Builds a model from (level, title, id, hotkey, flags, has children) rows in tree order.
struct Row {
    int level;
    const char *title, *id, *hotkey;
    uint32_t flags;
    int children;
};
static lvMenuModel *ModelOf(const std::vector<Row> &rows, int base, bool labels = true)
{
    if (labels) SetMenuLabelServices(&blockLabels);
    lvMenuModelBuilder *b = nullptr;
    int err = BeginMenuModel(&b, (int)rows.size(), base);
    int level = 0;
    for (size_t i = 0; !err && i < rows.size(); i++) {
        for (; level > rows[i].level; level--) EndMenuSubmenu(b);
        lvMenuNodeSource source = {rows[i].title, rows[i].id, rows[i].hotkey, rows[i].flags};
        err = AddMenuNode(b, &source, rows[i].children);
        if (rows[i].children) level++;
    }
    SetMenuLabelServices(nullptr);
    return b ? FinishMenuModel(b, err) : nullptr;
}

// A popup with every kind of row: Open 1, Off 2 (disabled), a separator 3, Check 4 (a
// checked toggle), Ra 5 and Rb 6 (a radio pair), In 7 inside More 8, Quit 9 (Ctrl+Q).
static lvMenuModel *EveryKindOfRow()
{
    return ModelOf({{0, "Open", "open", nullptr, 0, 0},
                    {0, "Off", "off", nullptr, LV_MENU_DISABLED, 0},
                    {0, nullptr, nullptr, nullptr, 0, 0},
                    {0, "Check", "check", nullptr, LV_MENU_TOGGLE | LV_MENU_SELECTED, 0},
                    {0, "Ra", "ra", nullptr, LV_MENU_RADIO, 0},
                    {0, "Rb", "rb", nullptr, LV_MENU_RADIO, 0},
                    {0, "More", "more", nullptr, 0, 1},
                    {1, "In", "in", nullptr, 0, 0},
                    {0, "Quit", "quit", "q", 0, 0}},
                   1);
}

static uint32_t MixOf(uint32_t background, uint32_t ink, int cover)
{
    uint32_t out = 0;
    for (int s = 0; s < 24; s += 8)
        out |= (uint32_t)((((background >> s) & 0xFF) * (255 - cover) + ((ink >> s) & 0xFF) * cover + 127) / 255)
               << s;
    return out;
}

// The panel of EveryKindOfRow with Open lit, composed by hand: 110 x 165 (a 1-pixel frame,
// a 20-pixel gutter, labels up to 20, a 24-pixel gap, shortcuts up to 24, a 20-pixel right
// margin), rows 22 high from y 1 with the separator 9 high at y 45.
static std::vector<uint32_t> EveryKindOfRowReference()
{
    const lvMenuMetrics &m = kMenuMetrics;
    const int W = 110, H = 165;
    std::vector<uint32_t> p((size_t)W * H, m.disabledText);
    auto fill = [&](int x, int y, int w, int h, uint32_t c) {
        for (int r = y; r < y + h; r++)
            for (int k = x; k < x + w; k++) p[(size_t)r * W + k] = c;
    };
    auto text = [&](int x, int y, int chars, uint32_t ink) {
        for (int r = 0; r < 9; r++)
            for (int k = 0; k < 4 * chars; k++) {
                uint32_t &px = p[(size_t)(y + r) * W + x + k];
                px = MixOf(px, ink, k % 4 == 0 ? 255 : 128);
            }
    };
    auto mark = [&](int x, int y, const char *const *rows, uint32_t ink) {
        for (int r = 0; r < 7; r++)
            for (int k = 0; k < 7; k++)
                if (rows[r][k] == '#') p[(size_t)(y + r) * W + x + k] = ink;
    };
    fill(1, 1, W - 2, H - 2, m.panel);
    fill(1, 1, W - 2, 22, m.highlight);
    text(21, 1 + 6, 4, m.highlightText);             // Open, lit
    text(21, 23 + 6, 3, m.disabledText);             // Off
    fill(5, 45 + 4, 100, 1, m.disabledText);         // the separator
    mark(7, 54 + 7, kMenuCheckMark, m.text);         // Check, checked
    text(21, 54 + 6, 5, m.text);
    mark(7, 76 + 7, kMenuRadioMark, m.text);         // Ra, the group's selected one
    text(21, 76 + 6, 2, m.text);
    text(21, 98 + 6, 2, m.text);                     // Rb
    text(21, 120 + 6, 4, m.text);                    // More, with its arrow
    mark(97, 120 + 7, kMenuSubmenuArrow, m.text);
    text(21, 142 + 6, 4, m.text);                    // Quit and its shortcut at the right
    text(65, 142 + 6, 6, m.text);
    return p;
}

TEST(MenuPaint, APanelIsPaintedPixelExact)
{
    lvMenuModel *model = EveryKindOfRow();
    ASSERT_NE(model, nullptr);
    int width = 0, height = 0;
    MeasureMenuPanel(model, model->first, &width, &height);
    ASSERT_EQ(width, 110);
    ASSERT_EQ(height, 165);
    std::vector<uint32_t> painted((size_t)width * height, 0x123456u);
    PaintMenuPanel(model, model->first, model->first, painted.data(), width, height);
    std::vector<uint32_t> want = EveryKindOfRowReference();
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) ASSERT_EQ(painted[y * width + x], want[y * width + x]) << x << "," << y;
    // Rows under a panel's y: the frame and the separator's slot are rows only as they are.
    struct Hit { int y, index; } hits[] = {{0, -1}, {1, 0}, {22, 0}, {23, 1}, {49, 2}, {54, 3}, {163, 8}, {164, -1}};
    for (const Hit &h : hits) EXPECT_EQ(MenuPanelRowAt(model, model->first, h.y), h.index) << h.y;
    FreeMenuModel(model);
}

// Titles mark their mnemonic with "&": the label drawn is the text without the marks, the
// character after the first single "&" is drawn underlined and picks the node (either
// case), "&&" is one "&", and a title without "&" is drawn as it stands, nothing underlined.
TEST(MenuModel, TitlesMarkTheirMnemonicWithAnAmpersand)
{
    static std::vector<std::string> drawn;
    static const lvMenuLabelServices recording = {[](const char *text, int, int underline, uint8_t **coverage,
                                                     int *width, int *height) {
        drawn.push_back(std::string(text) + "|" + std::to_string(underline));
        *coverage = (uint8_t *)AllocMemory(1, 1);
        *width = *height = 1;
        return 0;
    }};
    struct Case { const char *title, *shown; int at; uint32_t mnemonic; } cases[] = {
        {"&File", "File", 0, 'f'},
        {"Save &As", "Save As", 5, 'a'},
        {"A&&B", "A&B", -1, 0},
        {"&", "", -1, 0},
        {"Trail&", "Trail", -1, 0},
        {"&&&x", "&x", 1, 'x'},
        {"Two &marks &here", "Two marks here", 4, 'm'},
        {"\xC3\xA9t&\xC3\x89", "\xC3\xA9t\xC3\x89", 3, 0xE9},  // a two-byte letter, folded
        {"Plain", "Plain", -1, 0},
    };
    for (const Case &c : cases) {
        drawn.clear();
        SetMenuLabelServices(&recording);
        lvMenuModelBuilder *b = nullptr;
        ASSERT_EQ(BeginMenuModel(&b, 1, 0), 0);
        lvMenuNodeSource source = {c.title, "id", nullptr, 0};
        ASSERT_EQ(AddMenuNode(b, &source, 0), 0);
        lvMenuModel *m = FinishMenuModel(b, 0);
        SetMenuLabelServices(nullptr);
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->nodes[0].label, c.shown) << c.title;
        EXPECT_EQ(m->nodes[0].mnemonicAt, c.at) << c.title;
        EXPECT_EQ(m->nodes[0].mnemonic, c.mnemonic) << c.title;
        std::vector<std::string> want;
        if (c.shown[0]) want.push_back(std::string(c.shown) + "|" + std::to_string(c.at));
        EXPECT_EQ(drawn, want) << c.title;
        if (c.mnemonic) {
            EXPECT_EQ(FindStripMnemonic(m, c.mnemonic), m->first) << c.title;
            EXPECT_EQ(FindStripMnemonic(m, c.mnemonic == 0xE9 ? 0xC9 : c.mnemonic - 32), m->first) << c.title;
        }
        EXPECT_EQ(FindStripMnemonic(m, 'z'), -1) << c.title;
        FreeMenuModel(m);
    }
}

TEST(MenuPaint, PanelsAreShiftedInsideTheirArea)
{
    struct Case { int x, y, w, h, wantX, wantY; } cases[] = {
        {10, 10, 50, 40, 10, 10},      // inside: stays
        {90, 10, 50, 40, 50, 10},      // past the right edge
        {10, 70, 50, 40, 10, 60},      // past the bottom
        {95, 95, 50, 40, 50, 60},      // the corner
        {-5, -7, 50, 40, 0, 0},        // before the left and top
        {10, 10, 150, 40, 0, 10},      // wider than the area: its left edge shows
    };
    for (const Case &c : cases) {
        int x = -1, y = -1;
        PlaceMenuPanel(c.x, c.y, c.w, c.h, 0, 0, 100, 100, &x, &y);
        EXPECT_EQ(x, c.wantX) << c.x << "," << c.y;
        EXPECT_EQ(y, c.wantY) << c.x << "," << c.y;
    }
}

// What the menus reported to the window's input: "state id" per choice, and whether any
// key or button input got through.
struct MenuSeen {
    std::vector<std::string> chosen;
    int keys = 0, buttons = 0;
    std::vector<std::string> alt;  // Alt's own presses and releases ("down", "up")
};
static MenuSeen menuSeen;

static void RecordMenuInput(lvDisplayWindow *, const lvWindowInput *in)
{
    if (in->type == 26) {
        menuSeen.chosen.push_back(std::to_string(in->c) + " " + (const char *)in->payload);
        FreeMemory(in->payload);
    } else if (in->type == 29 && in->c == LVKEY_LALT) {
        menuSeen.alt.push_back(in->a ? "down" : "up");
    } else if (in->type == 3 || in->type == 29 || in->type == 28) {
        menuSeen.keys++;
    } else if (in->type == 1) {
        menuSeen.buttons++;
    }
}

static void PushKey(uint32_t window, SDL_Keycode sym)
{
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.windowID = window;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

static void Click(uint32_t window, int x, int y)
{
    PushMouse(window, SDL_MOUSEBUTTONDOWN, x, y);
    PushMouse(window, SDL_MOUSEBUTTONUP, x, y);
}

struct PanelPlace {
    uint32_t id;
    int x, y, width, height;
};
static std::vector<PanelPlace> OpenPanels()
{
    uint32_t ids[4];
    int count = OpenMenuPanelIds(ids, 4);
    std::vector<PanelPlace> out;
    for (int i = 0; i < count; i++) {
        PanelPlace p = {ids[i], 0, 0, 0, 0};
        SDL_Window *window = SDL_GetWindowFromID(ids[i]);
        SDL_GetWindowPosition(window, &p.x, &p.y);
        SDL_GetWindowSize(window, &p.width, &p.height);
        out.push_back(p);
    }
    return out;
}

// A strip of "File" (Open, Go a toggle, Sub with Deep) and "Edit" (Copy).
static lvMenuModel *FileEditStrip()
{
    return ModelOf({{0, "File", "file", nullptr, 0, 1},
                    {1, "Open", "open", nullptr, 0, 0},
                    {1, "Go", "go", nullptr, LV_MENU_TOGGLE, 0},
                    {1, "Sub", "sub", nullptr, 0, 1},
                    {2, "Deep", "deep", nullptr, 0, 0},
                    {0, "Edit", "edit", nullptr, 0, 1},
                    {1, "Copy", "copy", nullptr, 0, 0}},
                   0);
}

// Opens the fixture's window with a strip (File/Edit unless named), reporting to
// RecordMenuInput.
static lvMenuModel *OpenWithStrip(lvDisplayWindow *w, int x, int y, int width, int height,
                                  lvMenuModel *(*strip)() = FileEditStrip)
{
    if (WindowOps()->OpenDisplayWindow(w, x, y, width, height, 0x1, 1, "Menus") != 0) return nullptr;
    lvMenuModel *model = strip();
    if (!model) return nullptr;
    SetWindowMenuStrip(w, model);
    SetWindowInputSink(RecordMenuInput);
    menuSeen = {};
    return model;
}

// A title click opens its dropdown right below it; then a click on an item, on a
// submenu's item, Escape or a click elsewhere ends it: one event with the id and state
// for a choice, none otherwise, and never a key or button of the picture's.
TEST_F(NativeWindows, ATitleClickOpensItsDropdownBelowItAndEndsAsTheUserChooses)
{
    lvMenuModel *model = OpenWithStrip(w, 30, 40, 200, 150);
    ASSERT_NE(model, nullptr);
    uint32_t id = NativeWindowId(w);
    int ox = 0, oy = 0;
    SDL_GetWindowPosition(SDL_GetWindowFromID(id), &ox, &oy);
    const int row = kMenuMetrics.rowHeight;
    enum Action { ITEM, DEEP, ESCAPE, OUTSIDE, TITLE_AGAIN };
    struct Case { const char *what; Action action; std::vector<std::string> want; } cases[] = {
        {"an item", ITEM, {"1 go"}},
        {"the item again", ITEM, {"0 go"}},
        {"a submenu's item", DEEP, {"0 deep"}},
        {"Escape", ESCAPE, {}},
        {"a click on the picture", OUTSIDE, {}},
        {"its title again", TITLE_AGAIN, {}},
    };
    for (const Case &c : cases) {
        menuSeen = {};
        Click(id, 10, 10);
        PumpNativeWindows();
        std::vector<PanelPlace> open = OpenPanels();
        ASSERT_EQ(open.size(), 1u) << c.what;
        EXPECT_EQ(open[0].x, ox) << c.what;
        EXPECT_EQ(open[0].y, oy + kMenuMetrics.stripHeight) << c.what;
        uint32_t panel = open[0].id;
        switch (c.action) {
        case ITEM: Click(panel, 30, 1 + row + 10); break;
        case DEEP:
            PushMouse(panel, SDL_MOUSEMOTION, 30, 1 + 2 * row + 10);
            PumpNativeWindows();
            open = OpenPanels();
            ASSERT_EQ(open.size(), 2u);
            EXPECT_EQ(open[1].y, open[0].y + 2 * row) << "beside its row";
            EXPECT_EQ(open[1].x, open[0].x + open[0].width - 2);
            Click(open[1].id, 30, 1 + 10);
            break;
        case ESCAPE: PushKey(panel, SDLK_ESCAPE); break;
        case OUTSIDE: Click(id, 150, 120); break;
        case TITLE_AGAIN: Click(id, 10, 10); break;
        }
        PumpNativeWindows();
        EXPECT_EQ(menuSeen.chosen, c.want) << c.what;
        EXPECT_EQ(menuSeen.keys + menuSeen.buttons, 0) << c.what;
        EXPECT_TRUE(OpenPanels().empty()) << c.what;
    }
    // Closed, the picture has its clicks again.
    Click(id, 150, 120);
    PumpNativeWindows();
    EXPECT_EQ(menuSeen.buttons, 2);
    // A press that closed them whose release went elsewhere leaves the next click whole.
    Click(id, 10, 10);
    PumpNativeWindows();
    PushMouse(id, SDL_MOUSEBUTTONDOWN, 150, 120);
    PumpNativeWindows();
    menuSeen = {};
    Click(id, 150, 120);
    PumpNativeWindows();
    EXPECT_EQ(menuSeen.buttons, 2);
    SetWindowInputSink(nullptr);
    SetWindowMenuStrip(w, nullptr);
    FreeMenuModel(model);
}

// F10 takes the first title with its first row lit; the arrows move between titles, rows
// and submenus; Return chooses; no key reaches the picture meanwhile.
TEST_F(NativeWindows, F10AndTheArrowsDriveTheStrip)
{
    lvMenuModel *model = OpenWithStrip(w, 0, 0, 200, 100);
    ASSERT_NE(model, nullptr);
    uint32_t id = NativeWindowId(w);
    int editX = 0, editWidth = 0, ox = 0, oy = 0;
    MenuStripBox(model, 6, &editX, &editWidth);  // Edit is node 6: File's four, File, Copy
    SDL_GetWindowPosition(SDL_GetWindowFromID(id), &ox, &oy);
    struct Step { SDL_Keycode key; size_t panels; int panelX; } steps[] = {
        {SDLK_F10, 1, 0}, {SDLK_RIGHT, 1, editX}, {SDLK_LEFT, 1, 0}, {SDLK_DOWN, 1, 0},
        {SDLK_DOWN, 1, 0}, {SDLK_RIGHT, 2, 0}, {SDLK_LEFT, 1, 0}, {SDLK_RIGHT, 2, 0},
    };
    for (const Step &s : steps) {
        PushKey(id, s.key);
        PumpNativeWindows();
        std::vector<PanelPlace> open = OpenPanels();
        ASSERT_EQ(open.size(), s.panels) << SDL_GetKeyName(s.key);
        EXPECT_EQ(open[0].x, ox + s.panelX) << SDL_GetKeyName(s.key);
    }
    PushKey(id, SDLK_RETURN);
    PumpNativeWindows();
    EXPECT_EQ(menuSeen.chosen, (std::vector<std::string>{"0 deep"}));
    EXPECT_TRUE(OpenPanels().empty());
    // Escape closes the innermost panel first; F10 closes them all.
    for (SDL_Keycode k : {SDLK_F10, SDLK_DOWN, SDLK_DOWN, SDLK_RIGHT, SDLK_ESCAPE}) PushKey(id, k);
    PumpNativeWindows();
    EXPECT_EQ(OpenPanels().size(), 1u);
    PushKey(id, SDLK_F10);
    PumpNativeWindows();
    EXPECT_TRUE(OpenPanels().empty());
    EXPECT_EQ(menuSeen.keys, 0);
    EXPECT_EQ(menuSeen.chosen.size(), 1u);
    SetWindowInputSink(nullptr);
    SetWindowMenuStrip(w, nullptr);
    FreeMenuModel(model);
}

// A key as X11 gives it: its press, the text it types (a printable key without Ctrl), its
// release.
static void PushKeyEvent(uint32_t window, uint32_t type, SDL_Keycode sym, uint16_t mod)
{
    SDL_Event e = {};
    e.type = type;
    e.key.windowID = window;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
}
static void TypeKey(uint32_t window, SDL_Keycode sym, uint16_t mod = 0)
{
    PushKeyEvent(window, SDL_KEYDOWN, sym, mod);
    if (sym >= 32 && sym < 127 && !(mod & KMOD_CTRL)) {
        SDL_Event t = {};
        t.type = SDL_TEXTINPUT;
        t.text.windowID = window;
        t.text.text[0] = (char)sym;
        SDL_PushEvent(&t);
    }
    PushKeyEvent(window, SDL_KEYUP, sym, mod);
}

// Mnemonics: "&File" (Open, Save As, Go without a mark, Off disabled, Sub with Deep),
// "&Edit" (Copy, Cut, Clear, none marked), "&Help" (a title without items) and "Plain".
static lvMenuModel *MnemonicStrip()
{
    return ModelOf({{0, "&File", "file", nullptr, 0, 1},
                    {1, "&Open", "open", nullptr, 0, 0},
                    {1, "Save &As", "saveas", nullptr, 0, 0},
                    {1, "Go", "go", nullptr, LV_MENU_TOGGLE, 0},
                    {1, "&Off", "off", nullptr, LV_MENU_DISABLED, 0},
                    {1, "&Sub", "sub", nullptr, 0, 1},
                    {2, "&Deep", "deep", nullptr, 0, 0},
                    {0, "&Edit", "edit", nullptr, 0, 1},
                    {1, "Copy", "copy", nullptr, 0, 0},
                    {1, "Cut", "cut", nullptr, 0, 0},
                    {1, "Clear", "clear", nullptr, 0, 0},
                    {0, "&Help", "help", nullptr, 0, 0},
                    {0, "Plain", "plain", nullptr, 0, 1},
                    {1, "Pl", "pl", nullptr, 0, 0}},
                   0);
}

// The keyboard drives a strip by its mnemonics as the platform's menus do: Alt with a
// title's mark opens it with its first row lit, Alt alone lights the strip, Escape steps
// back one level, a row's mark (or first letter) chooses or opens it. What the menus take
// never reaches the picture, Alt's own press and release do, and Alt with a key that is no
// mark stays a key.
TEST_F(NativeWindows, MnemonicsDriveTheStripFromTheKeyboard)
{
    lvMenuModel *model = OpenWithStrip(w, 0, 0, 300, 100, MnemonicStrip);
    ASSERT_NE(model, nullptr);
    uint32_t id = NativeWindowId(w);
    int ox = 0, oy = 0, editX = 0, editWidth = 0;
    SDL_GetWindowPosition(SDL_GetWindowFromID(id), &ox, &oy);
    for (int i = model->first; i >= 0; i = model->nodes[i].next)
        if (!std::strcmp(model->nodes[i].idText, "edit")) MenuStripBox(model, i, &editX, &editWidth);
    enum Op { ALT, ALONE, KEY };
    struct Step {
        Op op;
        SDL_Keycode sym;
        int panels;  // open afterwards; -1: the strip alone has the focus, -2: all closed
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        std::vector<std::string> chosen;
        int keys;    // key input the picture got besides Alt's own (a raw press and release each)
        int altKeys; // Alt's presses and releases it got (Alt pressed in the menus is theirs)
    } cases[] = {
        {"Alt+F, Down, Return", {{ALT, SDLK_f, 1}, {KEY, SDLK_DOWN, 1}, {KEY, SDLK_RETURN, -2}}, {"0 saveas"}, 0, 2},
        {"Alt+F, Escape, Escape", {{ALT, SDLK_f, 1}, {KEY, SDLK_ESCAPE, -1}, {KEY, SDLK_ESCAPE, -2}}, {}, 0, 2},
        {"Alt alone, Right, Right, Return",
         {{ALONE, 0, -1}, {KEY, SDLK_RIGHT, -1}, {KEY, SDLK_RIGHT, -1}, {KEY, SDLK_RETURN, -2}}, {"0 help"}, 0, 2},
        {"Alt alone, Down, Escape, Escape",
         {{ALONE, 0, -1}, {KEY, SDLK_DOWN, 1}, {KEY, SDLK_ESCAPE, -1}, {KEY, SDLK_ESCAPE, -2}}, {}, 0, 2},
        {"Alt alone twice", {{ALONE, 0, -1}, {ALONE, 0, -2}}, {}, 0, 2},
        {"Alt alone, e, u", {{ALONE, 0, -1}, {KEY, SDLK_e, 1}, {KEY, SDLK_u, 1}, {KEY, SDLK_ESCAPE, -1},
                             {KEY, SDLK_ESCAPE, -2}}, {}, 0, 2},
        {"a row's mark", {{ALT, SDLK_f, 1}, {KEY, SDLK_a, -2}}, {"0 saveas"}, 0, 2},
        {"a first letter", {{ALT, SDLK_f, 1}, {KEY, SDLK_g, -2}}, {"1 go"}, 0, 2},
        {"a disabled row is skipped", {{ALT, SDLK_f, 1}, {KEY, SDLK_o, -2}}, {"0 open"}, 0, 2},
        {"a submenu by its mark", {{ALT, SDLK_f, 1}, {KEY, SDLK_s, 2}, {KEY, SDLK_d, -2}}, {"0 deep"}, 0, 2},
        {"rows sharing a letter", {{ALT, SDLK_e, 1}, {KEY, SDLK_c, 1}, {KEY, SDLK_c, 1}, {KEY, SDLK_RETURN, -2}},
         {"0 clear"}, 0, 2},
        {"Alt+H chooses a title without items", {{ALT, SDLK_h, -2}}, {"0 help"}, 0, 2},
        {"Alt+E while File is open", {{ALT, SDLK_f, 1}, {ALT, SDLK_e, 1}, {KEY, SDLK_RETURN, -2}}, {"0 copy"}, 0, 2},
        {"Alt+P is no mark: a key as before", {{ALT, SDLK_p, -2}}, {}, 2, 2},
        {"Alt+Q is no mark", {{ALT, SDLK_q, -2}}, {}, 2, 2},
    };
    for (const Case &c : cases) {
        menuSeen = {};
        for (const Step &st : c.steps) {
            if (st.op == ALT || st.op == ALONE) PushKeyEvent(id, SDL_KEYDOWN, SDLK_LALT, KMOD_LALT);
            if (st.op == ALT) TypeKey(id, st.sym, KMOD_LALT);
            if (st.op == ALT || st.op == ALONE) PushKeyEvent(id, SDL_KEYUP, SDLK_LALT, 0);
            if (st.op == KEY) TypeKey(id, st.sym);
            PumpNativeWindows();
            std::vector<PanelPlace> open = OpenPanels();
            EXPECT_EQ((int)open.size(), st.panels < 0 ? 0 : st.panels) << c.what << " " << SDL_GetKeyName(st.sym);
            EXPECT_EQ(menuSession.owner != nullptr, st.panels != -2) << c.what << " " << SDL_GetKeyName(st.sym);
        }
        EXPECT_EQ(menuSeen.chosen, c.chosen) << c.what;
        EXPECT_EQ(menuSeen.keys, c.keys) << c.what;
        EXPECT_EQ((int)menuSeen.alt.size(), c.altKeys) << c.what;
        if (menuSession.owner) EndMenuSession(-1);
    }
    // The dropdown hangs from the title the mark named.
    PushKeyEvent(id, SDL_KEYDOWN, SDLK_LALT, KMOD_LALT);
    TypeKey(id, SDLK_e, KMOD_LALT);
    PumpNativeWindows();
    std::vector<PanelPlace> open = OpenPanels();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].x, ox + editX);
    EndMenuSession(-1);
    PushKeyEvent(id, SDL_KEYUP, SDLK_LALT, 0);
    // A key held as the menus open is released to the picture, which saw its press.
    menuSeen = {};
    PushKeyEvent(id, SDL_KEYDOWN, SDLK_x, 0);
    TypeKey(id, SDLK_F10);
    PushKeyEvent(id, SDL_KEYUP, SDLK_x, 0);
    PumpNativeWindows();
    EXPECT_EQ(OpenPanels().size(), 1u);
    EXPECT_EQ(menuSeen.keys, 2) << "x's raw press and its release";
    EndMenuSession(-1);
    SetWindowInputSink(nullptr);
    SetWindowMenuStrip(w, nullptr);
    FreeMenuModel(model);
}

// Without a window manager SDL settles its keyboard focus only some time after a menu
// panel that held it closes, and keys typed meanwhile name no window, or the closed
// panel's. They still reach the window that last had the keys: a mnemonic opens its
// dropdown, a plain key reaches the picture as it would with the window named.
TEST_F(NativeWindows, KeysThatNameNoWindowGoToTheWindowThatHadTheKeys)
{
    lvMenuModel *model = OpenWithStrip(w, 0, 0, 300, 100, MnemonicStrip);
    ASSERT_NE(model, nullptr);
    uint32_t id = NativeWindowId(w);
    menuSeen = {};
    TypeKey(id, SDLK_x);
    PumpNativeWindows();
    const int perKey = menuSeen.keys;
    ASSERT_GT(perKey, 0);
    // A choice closes the dropdown; its panel's window is gone.
    PushKeyEvent(id, SDL_KEYDOWN, SDLK_LALT, KMOD_LALT);
    TypeKey(id, SDLK_f, KMOD_LALT);
    PushKeyEvent(id, SDL_KEYUP, SDLK_LALT, 0);
    PumpNativeWindows();
    std::vector<PanelPlace> open = OpenPanels();
    ASSERT_EQ(open.size(), 1u);
    const uint32_t closedPanel = open[0].id;
    TypeKey(id, SDLK_RETURN);
    PumpNativeWindows();
    ASSERT_EQ(menuSession.owner, nullptr);
    ASSERT_EQ(SDL_GetWindowFromID(closedPanel), nullptr);
    for (uint32_t stray : {0u, closedPanel}) {
        SCOPED_TRACE(stray);
        menuSeen = {};
        PushKeyEvent(stray, SDL_KEYDOWN, SDLK_LALT, KMOD_LALT);
        TypeKey(stray, SDLK_f, KMOD_LALT);
        PushKeyEvent(stray, SDL_KEYUP, SDLK_LALT, 0);
        PumpNativeWindows();
        EXPECT_EQ(OpenPanels().size(), 1u) << "Alt+F opened File's dropdown";
        TypeKey(stray, SDLK_ESCAPE);
        TypeKey(stray, SDLK_ESCAPE);
        PumpNativeWindows();
        EXPECT_EQ(menuSession.owner, nullptr);
        if (menuSession.owner) EndMenuSession(-1);
        menuSeen = {};
        TypeKey(stray, SDLK_x);
        PumpNativeWindows();
        EXPECT_EQ(menuSeen.keys, perKey) << "x reached the picture";
    }
    SetWindowInputSink(nullptr);
    SetWindowMenuStrip(w, nullptr);
    FreeMenuModel(model);
}

// A popup shows its panel as painted; near the monitor's corner it is shifted inside; it
// reports its choice (or none) to whoever waits for it.
TEST_F(NativeWindows, PopupsAreShiftedOntoTheMonitorAndReportTheirEnd)
{
    SDL_Rect area = {0, 0, 0, 0};
    ASSERT_EQ(WindowOps()->OpenDisplayWindow(w, 0, 0, 100, 80, 0x1, 1, "Popup"), 0);
    uint32_t id = NativeWindowId(w);
    SDL_GetDisplayUsableBounds(0, &area);
    ASSERT_GT(area.w, 200);

    // Away from the edges: at the asked position, pixel for pixel as painted.
    int ox = 0, oy = 0, number = -1, selected = -1;
    SDL_GetWindowPosition(SDL_GetWindowFromID(id), &ox, &oy);
    ASSERT_EQ(OpenWindowPopupMenu(w, EveryKindOfRow(), 5, 6), 0);
    EXPECT_EQ(WaitWindowPopupMenu(0, &number, &selected), -1);
    std::vector<PanelPlace> open = OpenPanels();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].x, ox + 5);
    EXPECT_EQ(open[0].y, oy + 6);
    PushMouse(open[0].id, SDL_MOUSEMOTION, 30, 10);  // lights Open
    PumpNativeWindows();
    std::vector<uint32_t> shown(110 * 165);
    SDL_Renderer *r = SDL_GetRenderer(SDL_GetWindowFromID(open[0].id));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, shown.data(), 110 * 4), 0);
    std::vector<uint32_t> want = EveryKindOfRowReference();
    for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(shown[i] & 0xFFFFFF, want[i]) << i % 110 << "," << i / 110;
    PushKey(open[0].id, SDLK_ESCAPE);
    PumpNativeWindows();
    EXPECT_EQ(WaitWindowPopupMenu(0, &number, &selected), 0);

    // Ends: a click on a row, keys, Escape, a click elsewhere.
    WindowOps()->MoveSizeDisplayWindow(w, area.x + area.w - 100, area.y + area.h - 80, 100, 80);
    PumpNativeWindows();
    const int row = kMenuMetrics.rowHeight;
    enum Action { CLICK_CHECK, DOWN_RETURN, ESCAPE, OUTSIDE, DISABLED_THEN_ESCAPE };
    struct Case { const char *what; Action action; int chosen, number, selected; } cases[] = {
        {"a click on Check", CLICK_CHECK, 1, 4, 0},
        {"Down and Return", DOWN_RETURN, 1, 1, 0},
        {"Escape", ESCAPE, 0, 0, 0},
        {"a click elsewhere", OUTSIDE, 0, 0, 0},
        {"a click on a disabled row, then Escape", DISABLED_THEN_ESCAPE, 0, 0, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(OpenWindowPopupMenu(w, EveryKindOfRow(), 60, 50), 0);
        open = OpenPanels();
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0].x + open[0].width, area.x + area.w) << c.what << ": shifted left";
        EXPECT_EQ(open[0].y + open[0].height, area.y + area.h) << c.what << ": shifted up";
        switch (c.action) {
        case CLICK_CHECK: Click(open[0].id, 30, 54 + 10); break;
        case DOWN_RETURN: PushKey(open[0].id, SDLK_DOWN), PushKey(open[0].id, SDLK_RETURN); break;
        case ESCAPE: PushKey(open[0].id, SDLK_ESCAPE); break;
        case OUTSIDE: Click(open[0].id, -20, 10); break;  // left of it, captured
        case DISABLED_THEN_ESCAPE:
            Click(open[0].id, 30, 1 + row + 10);
            PumpNativeWindows();
            EXPECT_EQ(WaitWindowPopupMenu(0, &number, &selected), -1) << "still open";
            PushKey(open[0].id, SDLK_ESCAPE);
            break;
        }
        PumpNativeWindows();
        number = selected = -1;
        EXPECT_EQ(WaitWindowPopupMenu(0, &number, &selected), c.chosen) << c.what;
        if (c.chosen) {
            EXPECT_EQ(number, c.number) << c.what;
            EXPECT_EQ(selected, c.selected) << c.what;
        }
        EXPECT_TRUE(OpenPanels().empty()) << c.what;
    }
    // A closed window shows none.
    WindowOps()->CloseDisplayWindow(w);
    EXPECT_EQ(OpenWindowPopupMenu(w, EveryKindOfRow(), 0, 0), ERR_CLOSEDDISPLAY);
}

// The script thread opens a popup and waits while the main loop pumps; keys pushed from
// it reach the popup and end its wait with the choice.
TEST_F(NativeWindows, AScriptThreadWaitsForItsPopupWhileTheLoopPumps)
{
    ASSERT_EQ(WindowOps()->OpenDisplayWindow(w, 0, 0, 100, 80, 0x1, 1, "Wait"), 0);
    static lvDisplayWindow *window;
    window = w;
    lvMainLoopHooks hooks = GetMainLoopHooks();
    hooks.PumpWindows = [] { PumpNativeWindows(); };
    hooks.WindowDescriptor = NativeWindowDescriptor;
    SetMainLoopHooks(&hooks);
    int result = RunMainLoop(
        [](void *) {
            if (OpenWindowPopupMenu(window, EveryKindOfRow(), 10, 10) != 0) return -1;
            uint32_t id = NativeWindowId(window);
            for (SDL_Keycode k : {SDLK_UP, SDLK_RETURN}) PushKey(id, k);  // Up wraps to Quit
            WakeMainLoop();
            int number = 0, selected = 0, chosen;
            for (int i = 0; (chosen = WaitWindowPopupMenu(100, &number, &selected)) < 0 && i < 100; i++) WakeMainLoop();
            return chosen == 1 ? number : -2;
        },
        nullptr);
    EXPECT_EQ(result, 9);
}

// The compose table's cache folder: under XDG_CACHE_HOME or ~/.cache, made private;
// none where libX11 would refuse it or where the user has libX11's own folder.
TEST(ComposeCache, TheFolderIsPrivateAndGivesWayToTheUsersOwn)
{
    char scratch[] = "/tmp/lv_compose_XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    std::string home = std::string(scratch) + "/home", xdg = std::string(scratch) + "/xdg";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    uid_t me = geteuid();
    EXPECT_EQ(ComposeCacheFolder(nullptr, nullptr, me), "");
    EXPECT_EQ(ComposeCacheFolder("relative", nullptr, me), "");
    EXPECT_EQ(ComposeCacheFolder(home.c_str(), xdg.c_str(), me + 1), "") << "a folder of another user";
    std::string viaXdg = xdg + "/lumivarra-compose";
    EXPECT_EQ(ComposeCacheFolder(home.c_str(), xdg.c_str(), me), viaXdg);
    struct stat st;
    ASSERT_EQ(stat(viaXdg.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ComposeCacheFolder(home.c_str(), "", me), home + "/.cache/lumivarra-compose");
    ASSERT_EQ(chmod(viaXdg.c_str(), 0777), 0);
    EXPECT_EQ(ComposeCacheFolder(home.c_str(), xdg.c_str(), me), "") << "a folder others can write";
    ASSERT_EQ(mkdir((home + "/.compose-cache").c_str(), 0700), 0);
    EXPECT_EQ(ComposeCacheFolder(home.c_str(), nullptr, me), "") << "libX11's own folder";
    std::string bad = std::string(scratch) + "/a=b";
    ASSERT_EQ(mkdir(bad.c_str(), 0700), 0);
    EXPECT_EQ(ComposeCacheFolder(bad.c_str(), nullptr, me), "");
    std::system(("rm -rf '" + std::string(scratch) + "'").c_str());
}

// The display engine without the runtime executable: CreateDisplay's replacing, refusing,
// handles and scale factor; what PostAdapterEvent turns each report into; stored display
// records read from hand-built bytes; the option table a declared display hands to
// CreateDisplay; the stored gradient.
#include <gtest/gtest.h>

#include "raster/lvgradient_read.h"
#include "runtime/cmdsupport.h"
#include "base/lverrors.h"
#include "runtime/plugin.h"
#include "runtime/startup.h"
#include "ui/display.h"
#include "ui/input.h"
#include "ui/display_draw.h"
#include "ui/display_layers.h"
#include "ui/display_video.h"
#include "raster/lvblit.h"
#include "raster/lvplanes.h"
#include "images/lvbrush.h"
#include "images/lvpalette.h"
#include "platform/lvplatform.h"
#include "vm/lvvm.h"
#include <cstring>
#include <string>
#include <vector>

// Declared out here because a declaration inside the unnamed namespace would name a different
// function with internal linkage, and the tests would not link. The fixture calls it with 1 to
// open the event queue and with 0 to close it again.
void SetEventQueueOpen(int open);

namespace {

// Gives each test a new virtual machine state, an event lock and an open event queue. Tests make
// displays through Create and look at the outcome through Count and Find, so they check the
// display list itself as well as the returned error.
class DisplayEngine : public ::testing::Test {
protected:
    lvState *L = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(InitPlatform(), 0);
        ResetVMRun();
        L = NewVMState();
        ASSERT_NE(L, nullptr);
        ASSERT_EQ(InitEventLock(), 0);
        SetEventQueueOpen(1);
    }
    void TearDown() override
    {
        // The order matters. The selection goes first so that it does not outlive the display it
        // points to. Displays go before the BGPics they show, and queued events are dropped while
        // the event lock still exists. The state L is closed after the calls that take it as an
        // argument.
        SetCurrentDisplay(nullptr);
        ShutdownDisplays(L);
        FreeAllBGPics();
        DropEvents(L, -1, 1);
        SetEventQueueOpen(0);
        FreeEventLock();
        CloseVMState(L);
        ResetVMRun();
    }
    // CreateDisplay(number or nil, options built by fill on a new table).
    int Create(int number, bool nil, void (*fill)(lvState *), lvDisplay **out = nullptr)
    {
        lvDisplayRequest request;
        InitDisplayRequest(&request);
        // The stack height is noted before the option table is pushed and put back right after the
        // options are read, so neither a half-built table nor a failed read leaves anything on the
        // stack for the next Create.
        int top = GetStackTop(L);
        PushNewTable(L);
        if (fill) fill(L);
        // The error a test sees can come from either of two stages: reading the table into the
        // request, or making the display from it. When reading fails, no display is attempted. The
        // request is freed on both paths.
        int err = ReadDisplayOptions(L, -1, &request);
        SetStackTop(L, top);
        if (!err) err = CreateDisplayFromRequest(L, number, nil, &request, out);
        FreeDisplayRequest(&request);
        return err;
    }
    static int Count()
    {
        // Counts by walking the list from its head. A lookup by number would stop at the first
        // match and hide a second record with the same number, which is what the replacing test
        // must rule out.
        int n = 0;
        for (lvDisplay *d = FirstDisplay(); d; d = (lvDisplay *)d->header.next) n++;
        return n;
    }
    lvDisplay *Find(int number)
    {
        // The lookup's error is dropped and d starts as null, so callers that are not sure of the
        // display must test the result. The null handle in the identifier makes this a search by
        // number.
        lvDisplay *d = nullptr;
        FindDisplayById(lvObjectId{number, nullptr}, &d);
        return d;
    }
};

// The width tells which record is in the list. It is 200 after the second Create, so the first
// display was replaced, and still 200 after the third, so the refused request for 300 changed
// nothing. Being current is what turns the same call from a replacement into ERR_FREEADISPLAY.
TEST_F(DisplayEngine, CreatingReplacesADisplayOfTheSameNumberUnlessItIsCurrent)
{
    ASSERT_EQ(Create(3, false, [](lvState *L) { SetFieldInt(L, "width", 100); }), 0);
    ASSERT_EQ(Create(3, false, [](lvState *L) { SetFieldInt(L, "width", 200); }), 0);
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(Find(3)->width, 200);
    SetCurrentDisplay(Find(3));
    EXPECT_EQ(Create(3, false, [](lvState *L) { SetFieldInt(L, "width", 300); }), ERR_FREEADISPLAY);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Find(3)->width, 200);
    EXPECT_EQ(FreeDisplayById(L, lvObjectId{3, nullptr}), ERR_FREEADISPLAY);
}

// What the layer engine answers through its table: a display an async draw belongs to is
// not freed; taking another BGPic and shutting down free the draws. Empty slots keep the
// displays working without the layer engine.
lvDisplay *drawsBoundTo;
// Counts the calls of FreeBoundDraws. Like drawsBoundTo it is a global, because the service table
// takes plain functions that cannot carry a test's state, so the test sets both at its start.
int drawFrees;
int BoundDraws(const lvDisplay *d) { return d == drawsBoundTo; }
// Drops the binding as well as counting. Without that, BoundDraws would go on answering for
// display 4 and its later FreeDisplayById would be refused with ERR_ADFFREEDISP a second time.
void FreeBoundDraws(void) { drawFrees++, drawsBoundTo = nullptr; }

TEST_F(DisplayEngine, DisplaysAskTheLayerEngineAboutAsyncDraws)
{
    drawsBoundTo = nullptr, drawFrees = 0;
    lvDisplayLayerServices services = {};
    services.DisplayHasAsyncDraws = BoundDraws;
    services.FreeAsyncDraws = FreeBoundDraws;
    SetDisplayLayerServices(&services);
    ASSERT_EQ(Create(3, false, nullptr), 0);
    ASSERT_EQ(Create(4, false, nullptr), 0);
    drawsBoundTo = Find(4);
    // The refusal must leave things as they were: both displays stay in the list and the draws are
    // not freed as a side effect of the failed attempt.
    EXPECT_EQ(FreeDisplayById(L, lvObjectId{4, nullptr}), ERR_ADFFREEDISP);
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(drawFrees, 0);

    // Another BGPic for display 4: its draws paint on the old one's layers.
    lvBGPicFill fill = {};
    fill.style = 1;
    lvBitMapHandle *bitmap = nullptr;
    ASSERT_EQ(BuildBGPicBitmaps(nullptr, &fill, -1, 4, 3, 4, &bitmap, nullptr, nullptr, nullptr), 0);
    lvObjectId picture = {7, nullptr};
    ASSERT_EQ(NewBGPicRecord(&picture, 0, 4, 3, 4, nullptr, bitmap, nullptr, -1, nullptr, nullptr, nullptr, 24,
                             nullptr, &fill, nullptr, 0, "raw", nullptr),
              0);
    lvAttributeRequest request;
    // The request is prepared from display 4, and then one setting is marked as given. The
    // bgpicGiven flag has to go with the identifier, since it is what says that the picture is to
    // change.
    StartAttributeRequest(Find(4), &request);
    request.bgpicGiven = 1, request.bgpic = picture;
    ASSERT_EQ(ApplyDisplayAttributes(L, Find(4), &request), 0);
    EXPECT_EQ(drawFrees, 1);
    EXPECT_EQ(FreeDisplayById(L, lvObjectId{4, nullptr}), 0);

    // Shutting down differs from freeing by number: a bound draw does not stop it. The draws are
    // freed, which brings the count from 1 to 2, and the list ends up empty.
    drawsBoundTo = Find(3);
    ShutdownDisplays(L);
    EXPECT_EQ(drawFrees, 2);
    EXPECT_EQ(Count(), 0);

    // Takes the test's functions out again, as the table is not part of the fixture. Display 5
    // then shows that creating and freeing also work with no services set.
    SetDisplayLayerServices(nullptr);
    ASSERT_EQ(Create(5, false, nullptr), 0);
    EXPECT_EQ(FreeDisplayById(L, lvObjectId{5, nullptr}), 0);
}

TEST_F(DisplayEngine, ANilDisplayIsFoundByItsHandleUntilFreed)
{
    // A Nil display has no number to be found by, so its identifier is number 0 together with the
    // handle from its header. The two kinds of identifier fail differently: an unknown handle
    // gives ERR_FINDARRAY and an unknown number ERR_FINDDISPLAY.
    lvDisplay *made = nullptr;
    ASSERT_EQ(Create(0, true, nullptr, &made), 0);
    lvObjectId handle = {0, made->header.handle};
    ASSERT_NE(handle.handle, nullptr);
    lvDisplay *found = nullptr;
    EXPECT_EQ(FindDisplayById(handle, &found), 0);
    EXPECT_EQ(found, made);
    ASSERT_EQ(FreeDisplayById(L, handle), 0);
    EXPECT_EQ(FindDisplayById(handle, &found), ERR_FINDARRAY);
    EXPECT_EQ(FindDisplayById(lvObjectId{7, nullptr}, &found), ERR_FINDDISPLAY);
}

TEST_F(DisplayEngine, OptionsShapeTheNewDisplay)
{
    // Worked numbers for the rows that succeed: a scale factor of 2 turns the default 640 by 480
    // into 1280 by 960 and the position (10, 5) into (20, 10). A restore width of -50 is taken as
    // a percentage, and 50 percent of 640 is 320.
    const struct {
        const char *what;
        void (*fill)(lvState *);
        // Rows that expect an error can leave the remaining fields at 0, because the loop goes on
        // to the next row before it compares any of them.
        int err, width = 0, height = 0, x = 0, y = 0, restoreWidth = 0, autoscale = 0;
    } cases[] = {
        {"defaults", nullptr, 0, 640, 480, LV_CENTER, LV_CENTER, 0, 0},
        {"scale factor 2", [](lvState *L) {
             SetFieldNumber(L, "scalefactor", 2);
             SetFieldInt(L, "x", 10);
             SetFieldInt(L, "y", 5);
         }, 0, 1280, 960, 20, 10, 0, 1},
        {"restore width -50", [](lvState *L) { SetFieldInt(L, "__restorewidth", -50); }, 0, 640, 480, LV_CENTER,
         LV_CENTER, 320, 0},
        {"scale factor 0", [](lvState *L) { SetFieldNumber(L, "scalefactor", 0); }, ERR_WRONGUSAGE},
        {"scale factor -1", [](lvState *L) { SetFieldNumber(L, "scalefactor", -1); }, ERR_WRONGUSAGE},
        {"unknown mode", [](lvState *L) { SetFieldString(L, "mode", "bogus"); }, ERR_WRONGUSAGE},
        {"width 0", [](lvState *L) { SetFieldInt(L, "width", 0); }, ERR_WRONGUSAGE},
        {"scale mode 3", [](lvState *L) { SetFieldInt(L, "scalemode", 3); }, ERR_WRONGUSAGE},
        {"monitor 2 of 1", [](lvState *L) { SetFieldInt(L, "monitor", 2); }, ERR_MONITORRANGE},
        {"unknown backfill", [](lvState *L) {
             // The key is pushed first and then the nested table as its value. After both, the
             // option table lies at -3, which is why the raw store is given that index.
             PushString(L, "backfill");
             PushNewTable(L);
             SetFieldString(L, "type", "plaid");
             SetTableValueRaw(L, -3);
         }, ERR_WRONGUSAGE},
        {"region without height", [](lvState *L) {
             // A region list is a table of tables with its first region at index 0. The region
             // here names x, y and width but no height, so the read has to stop with
             // ERR_MISSINGPARAMTR instead of assuming a value.
             PushString(L, "dragregion");
             PushNewTable(L);
             PushNewTable(L);
             SetFieldInt(L, "x", 0);
             SetFieldInt(L, "y", 0);
             SetFieldInt(L, "width", 5);
             SetTableItemRaw(L, -2, 0);
             SetTableValueRaw(L, -3);
         }, ERR_MISSINGPARAMTR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        lvDisplay *d = nullptr;
        EXPECT_EQ(Create(1, false, c.fill, &d), c.err);
        // A refused request must not leave a partly made display in the list. The pointer d is
        // still null on this path, so the comparisons further down would not be possible either.
        if (c.err) {
            EXPECT_EQ(Count(), 0);
            continue;
        }
        EXPECT_EQ(d->width, c.width);
        EXPECT_EQ(d->height, c.height);
        EXPECT_EQ(d->x, c.x);
        EXPECT_EQ(d->y, c.y);
        EXPECT_EQ(d->restoreWidth, c.restoreWidth);
        EXPECT_EQ(d->autoscale, c.autoscale);
        if (c.autoscale) {
            EXPECT_EQ(d->scaleWidth, 1280);
            EXPECT_EQ(d->bgpic->scaledWidth, 640);  // the picture keeps its size
        }
        // Frees display 1 before the next row. Otherwise a later row that expects an error would
        // find this display in the list and its count would not be 0.
        ASSERT_EQ(FreeDisplayById(L, lvObjectId{1, nullptr}), 0);
    }
}

// A "palette" option makes the display's own picture a pen plane of that palette filled
// with the fill pen: its buffers keep pens, and the picture buffer's RGB bitmap shows the
// pens' colours. What cannot be a palette picture is refused and nothing is left behind.
int PenAt(lvBitMapHandle *plane, int x, int y)
{
    // A pen plane holds one byte per pixel, and a row may be longer than the picture is wide, so
    // the offset is y times rowBytes plus x. The pen is copied out before the plane is released,
    // because the pointer belongs to the lock.
    uint8_t *pixels;
    int rowBytes;
    uintptr_t token = GetPlanePixels(plane, &pixels, &rowBytes, 0);
    // A failed lock is reported as -1. A pen read from a byte lies between 0 and 255, so the two
    // cannot be confused in a comparison.
    if (!token) return -1;
    int pen = pixels[(size_t)y * rowBytes + x];
    ReleasePlanePixels(token);
    return pen;
}

TEST_F(DisplayEngine, PaletteDisplaysKeepPensAndRefuseWhatCannotBePens)
{
    using Fill = void (*)(lvState *);
    // The two pen rows sit just past their limits. PALETTE_GRAY4 has depth 2, so its pens are 0 to
    // 3 and 4 is the first one refused; a byte holds pens up to 255, so 256 is the first one
    // refused there. The two palette numbers that do not exist differ in their error: 7 gives
    // ERR_FINDPALETTE and -5 gives ERR_UNKNOWNPALETTE.
    const struct {
        const char *what;
        Fill fill;
        int err;
    } refused[] = {
        {"gradient fill", [](lvState *L) { SetFieldInt(L, "palette", PALETTE_DEFAULT), SetFieldInt(L, "fillstyle", 2); },
         ERR_PALETTEFILL},
        {"desktop", [](lvState *L) { SetFieldInt(L, "palette", PALETTE_DEFAULT), SetFieldInt(L, "desktop", 1); },
         ERR_DISPLAYDESKTOPPAL},
        {"fill pen past depth 2", [](lvState *L) { SetFieldInt(L, "palette", PALETTE_GRAY4), SetFieldInt(L, "fillpen", 4); },
         ERR_PENRANGE},
        {"fill pen past 255", [](lvState *L) { SetFieldInt(L, "palette", PALETTE_DEFAULT), SetFieldInt(L, "fillpen", 256); },
         ERR_PENRANGE},
        {"no such palette", [](lvState *L) { SetFieldInt(L, "palette", 7); }, ERR_FINDPALETTE},
        {"no such standard palette", [](lvState *L) { SetFieldInt(L, "palette", -5); }, ERR_UNKNOWNPALETTE},
        {"with a BGPic", [](lvState *L) { SetFieldInt(L, "palette", PALETTE_DEFAULT), SetFieldInt(L, "bgpic", 1); },
         ERR_WRONGUSAGE},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Create(1, false, c.fill), c.err);
        // Checks both lists, since a display that asks for a palette also gets a picture of its
        // own. A refusal that came after the picture was made could otherwise leave a BGPic behind
        // without a display.
        EXPECT_EQ(Count(), 0);
        EXPECT_EQ(FirstBGPic(), nullptr);
    }

    lvDisplay *d = nullptr;
    ASSERT_EQ(Create(1, false,
                     [](lvState *L) {
                         SetFieldInt(L, "width", 6), SetFieldInt(L, "height", 4);
                         SetFieldInt(L, "palette", PALETTE_GRAY4), SetFieldInt(L, "fillpen", 2);
                     },
                     &d),
              0);
    lvBGPic *b = d->bgpic;
    ASSERT_TRUE(b && b->palette && b->scaled.penBitmap);
    EXPECT_EQ(b->depth, 2);
    EXPECT_EQ(b->scaled.bitmap, nullptr);
    EXPECT_EQ(b->transparentColour, -1) << "a display's picture is never see-through";
    // The picture buffer has a pen plane and an RGB bitmap made from it, while the background
    // buffer has the pen plane alone. Code that reads colours has to go to the picture buffer.
    ASSERT_TRUE(d->backgroundBuffer.chunky && d->pictureBuffer.chunky && d->pictureBuffer.rgb);
    EXPECT_EQ(d->backgroundBuffer.rgb, nullptr);
    // Pixel (5, 3) is the last one of the 6 by 4 picture, so finding the fill pen there shows that
    // the fill reached the far corner.
    EXPECT_EQ(PenAt(d->pictureBuffer.chunky, 5, 3), 2);
    EXPECT_EQ(ReadBitmapPixel(d->pictureBuffer.rgb, 5, 3, 0) & 0xFFFFFF, b->palette[2] & 0xFFFFFF);
    // Guards the comparison before it. If pen 2 were black, a bitmap that had been cleared but not
    // painted in the pen's colour would pass as well.
    EXPECT_NE(b->palette[2] & 0xFFFFFF, 0u);
    // The blit sees only the pens.
    SyncDisplayBlit(d);
    EXPECT_EQ(d->select.blit.shown.rgb, nullptr);
    EXPECT_EQ(d->select.blit.shown.chunky, d->pictureBuffer.chunky);
    EXPECT_EQ(d->blitPicture.palette, b->palette);

    // A new size remakes the pen plane in the fill pen.
    ASSERT_EQ(ResizeDisplay(L, d, LV_KEEPPOSITION, LV_KEEPPOSITION, 9, 5, 1), 0);
    // Pixel (8, 4) lies outside the old 6 by 4 area, so pen 2 there can only come from filling a
    // new 9 by 5 plane. The plane, the pen buffer and the RGB bitmap are each checked at the new
    // size or corner, as all three have to follow the resize.
    ASSERT_TRUE(d->bgpic->scaled.penBitmap);
    EXPECT_EQ(d->bgpic->scaled.penBitmap->width, 9);
    EXPECT_EQ(PenAt(d->bgpic->scaled.penBitmap, 8, 4), 2);
    ASSERT_TRUE(d->pictureBuffer.chunky);
    EXPECT_EQ(d->pictureBuffer.chunky->width, 9);
    EXPECT_EQ(ReadBitmapPixel(d->pictureBuffer.rgb, 8, 4, 0) & 0xFFFFFF, b->palette[2] & 0xFFFFFF);
}

TEST_F(DisplayEngine, EventsQueuedForAFreedDisplayAreDroppedSilently)
{
    lvDisplay *d = nullptr;
    ASSERT_EQ(Create(4, false, nullptr, &d), 0);
    ASSERT_EQ(PostEvent(d, EVENT_LEFTMOUSE, 1, 2, 1, nullptr), 1);
    ASSERT_EQ(FreeDisplayById(L, lvObjectId{4, nullptr}), 0);
    LockEvents();
    lvFetchedEvent event;
    // The entry itself stays in the queue and can still be fetched. What it has lost is the
    // display pointer, so whoever takes events must test that pointer before using it; here it
    // must not point at the freed record.
    ASSERT_TRUE(FetchEvent(L, 0, &event, 0));
    UnlockEvents();
    EXPECT_EQ(event.display, nullptr);
}

// ---- PostAdapterEvent ---------------------------------------------------------------------

struct Posted {
    // What a, b and c hold depends on the type, as Drain fills them. For EVENT_KEY they are the
    // down state, the qualifiers and the key code. For mouse events they are x, y and the down
    // state.
    int type, a, b, c;
    bool hasDisplay;
};

// Adds display 1, which is not opened, and gives it the address of a member variable as its
// adapter handle. PostAdapterEvent can then match reports to the display although no adapter is
// present.
class AdapterEvents : public DisplayEngine {
protected:
    lvDisplay *d = nullptr;
    int handle = 0;  // the display's stand-in adapter handle
    void SetUp() override
    {
        DisplayEngine::SetUp();
        ASSERT_EQ(Create(1, false, nullptr, &d), 0);
        d->handle = &handle;
    }
    void TearDown() override
    {
        // The handle is taken back before the display is shut down, because no adapter gave it out
        // and none could close it. This writes through d, so a test that frees display 1 has to
        // make it again and set d before it ends.
        d->handle = nullptr;
        DisplayEngine::TearDown();
    }
    int Report(int kind, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0, uintptr_t e = 0, void *h = nullptr)
    {
        // The first field is normally the display's handle, but h can take its place. Tests use
        // that for a handle no display has, and for port data, where the field carries the data
        // pointer. The meaning of the other four fields depends on the kind: for the mouse they
        // are x, y, button and down state.
        lvAdapterEvent event = {(uintptr_t)(h ? h : (void *)&handle), a, b, c, e};
        return PostAdapterEvent(L, kind, &event);
    }
    std::vector<Posted> Drain()
    {
        std::vector<Posted> out;
        LockEvents();
        lvFetchedEvent e;
        // Reads the queue by a rising index until nothing is found there. Fetching does not remove
        // an entry, so the queue is emptied separately after the loop. Successive Drains therefore
        // return just what was reported between them.
        for (int n = 0; FetchEvent(L, n, &e, 0); n++) {
            int a = e.type == EVENT_KEY || e.type == EVENT_RAWKEY ? e.down : e.x;
            int b = e.type == EVENT_KEY ? (int)e.qualifiers : e.y;
            int c = e.type == EVENT_KEY || e.type == EVENT_RAWKEY || e.type == EVENT_VANILLAKEY ? e.keyCode : e.down;
            out.push_back({e.type, a, b, c, e.display != nullptr});
        }
        UnlockEvents();
        DropEvents(L, -1, 1);
        return out;
    }
};

// Movement goes into the queue in order with the buttons; moves in a row are one.
TEST_F(AdapterEvents, MouseReportsPostButtonsAndMovesInOrder)
{
    // Button 0 is a plain movement. The first two reports merge into one move at (7, 8). The press
    // at the same place adds no move of its own, and the move to (9, 8) cannot merge with the
    // first because the button lies between them. Four reports thus make three events.
    EXPECT_EQ(Report(LVP_EVENT_MOUSE, 5, 6, 0, 0), 0);
    EXPECT_EQ(Report(LVP_EVENT_MOUSE, 7, 8, 0, 0), 0);
    EXPECT_EQ(Report(LVP_EVENT_MOUSE, 7, 8, 1, 1), 0);
    EXPECT_EQ(Report(LVP_EVENT_MOUSE, 9, 8, 0, 0), 0);
    std::vector<Posted> posted = Drain();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].type, EVENT_MOUSEMOVE);
    EXPECT_EQ(posted[0].a, 7);
    EXPECT_EQ(posted[0].b, 8);
    EXPECT_EQ(posted[1].type, EVENT_LEFTMOUSE);
    EXPECT_EQ(posted[1].a, 7);
    EXPECT_EQ(posted[1].b, 8);
    EXPECT_EQ(posted[1].c, 1);
    EXPECT_EQ(posted[2].type, EVENT_MOUSEMOVE);
    EXPECT_EQ(posted[2].a, 9);
    // The button state is kept in the display and not in the queue, so it is still set after Drain
    // has emptied the queue.
    EXPECT_EQ(d->events.leftButton, 1);
    // Button 3 is the middle one. The report also jumps from (9, 8) back to (7, 8), yet the first
    // event it yields is the button's.
    EXPECT_EQ(Report(LVP_EVENT_MOUSE, 7, 8, 3, 1), 0);
    EXPECT_EQ(Drain()[0].type, EVENT_MIDMOUSE);
}

TEST_F(AdapterEvents, AltReturnAsksForAModeSwitchOnReleaseUnlessForbidden)
{
    const uint32_t leftAlt = 0x80040000u;
    // The press gives one event, the key's own. The release gives two, with EVENT_MODESWITCH after
    // the key event, so a script sees the key in both cases. With DSTYLE_NOMODESWITCH the release
    // gives the key event alone.
    EXPECT_EQ(Report(LVP_EVENT_KEY, 274, 1, leftAlt), 0);
    std::vector<Posted> press = Drain();
    ASSERT_EQ(press.size(), 1u);
    EXPECT_EQ(press[0].type, EVENT_KEY);
    EXPECT_EQ(d->events.keyState[274], 1);
    EXPECT_EQ(Report(LVP_EVENT_KEY, 274, 0, leftAlt), 0);
    std::vector<Posted> release = Drain();
    ASSERT_EQ(release.size(), 2u);
    EXPECT_EQ(release[1].type, EVENT_MODESWITCH);
    d->styleFlags |= DSTYLE_NOMODESWITCH;
    EXPECT_EQ(Report(LVP_EVENT_KEY, 274, 0, leftAlt), 0);
    EXPECT_EQ(Drain().size(), 1u);
}

// What the user does to a display while a desktop dialog is open is dropped; window
// events still arrive, and a press released in the same pass is still counted.
TEST_F(AdapterEvents, UserInputIsDroppedWhileADesktopDialogIsOpen)
{
    // Dropped reports still return 0, so the adapter cannot tell them from reports that were
    // queued. Of the five reports made here, only the close request reaches the queue.
    NoteDesktopDialog(1);
    EXPECT_EQ(Report(LVP_EVENT_KEY, 'a', 1, 0), 0);
    EXPECT_EQ(Report(LVP_EVENT_KEY, 'a', 0, 0), 0);
    EXPECT_EQ(Report(LVP_EVENT_MOUSE, 7, 8, 1, 1), 0);
    EXPECT_EQ(Report(LVP_EVENT_WHEEL, 1), 0);
    EXPECT_EQ(Report(LVP_EVENT_CLOSE), 0);
    std::vector<Posted> during = Drain();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].type, EVENT_CLOSEWINDOW);
    // The key tables are kept up even though the events are dropped. One press and one release
    // leave a press count of 1 and a state of 0, so a release during the dialog does not leave the
    // key stuck down.
    EXPECT_EQ(d->events.keyPresses[(unsigned char)'a'], 1);
    EXPECT_EQ(d->events.keyState[(unsigned char)'a'], 0);
    // The dialog state is passed without a display, so it belongs to none and TearDown does not
    // clear it. Left at 1, it would make later tests lose their input.
    NoteDesktopDialog(0);
    EXPECT_EQ(Report(LVP_EVENT_KEY, 'a', 1, 0), 0);
    std::vector<Posted> after = Drain();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].type, EVENT_KEY);
    EXPECT_EQ(d->events.keyPresses[(unsigned char)'a'], 2);
}

TEST_F(AdapterEvents, ReportsByKind)
{
    // Its address is a handle that no display has. It is used for the rows that report from an
    // unknown display.
    int stranger = 0;
    // Key reports from an unknown display are ignored with 0, while mouse and close reports are
    // refused with ERR_FINDDISPLAY. For the wheel the second value gives the direction, 1 for up
    // and 0 for down. Kind 20 queues nothing, and kind 40 goes through as an event whose type is
    // the same number.
    const struct {
        const char *what;
        int kind;
        uintptr_t a, b, c;
        bool unknownDisplay;
        int result;
        std::vector<int> types;
    } cases[] = {
        {"unknown display, mouse", LVP_EVENT_MOUSE, 1, 1, 1, true, ERR_FINDDISPLAY, {}},
        {"unknown display, close", LVP_EVENT_CLOSE, 0, 0, 0, true, ERR_FINDDISPLAY, {}},
        {"unknown display, key", LVP_EVENT_KEY, 'a', 1, 0, true, 0, {}},
        {"unknown display, raw key", LVP_EVENT_RAWKEY, 'a', 1, 0, true, 0, {}},
        {"unknown display, vanilla key", LVP_EVENT_VANILLAKEY, 'a', 0, 0, true, 0, {}},
        {"close", LVP_EVENT_CLOSE, 0, 0, 0, false, 0, {EVENT_CLOSEWINDOW}},
        {"wheel up", LVP_EVENT_WHEEL, 0, 1, 0, false, 0, {EVENT_WHEELUP}},
        {"wheel down", LVP_EVENT_WHEEL, 0, 0, 0, false, 0, {EVENT_WHEELDOWN}},
        {"activation", LVP_EVENT_ACTIVE, 1, 0, 0, false, 0, {EVENT_ACTIVEWINDOW}},
        {"kind 20", 20, 0, 0, 0, false, 0, {}},
        {"kind 40", 40, 0, 0, 0, false, 0, {40}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Report(c.kind, c.a, c.b, c.c, 0, c.unknownDisplay ? &stranger : nullptr), c.result);
        std::vector<int> types;
        for (const Posted &p : Drain()) types.push_back(p.type);
        EXPECT_EQ(types, c.types);
    }
}

TEST_F(AdapterEvents, EscapeAndCtrlCQuitByTheirSwitches)
{
    // The switches are shared by the whole process, so the test copies them, changes the one for
    // Ctrl+C and puts the copy back at the end.
    lvQuitSwitches saved = *GetQuitSwitches();
    EXPECT_EQ(Report(LVP_EVENT_KEY, 275, 1, 0), 0);  // Escape: switch off by default
    std::vector<Posted> escape = Drain();
    ASSERT_EQ(escape.size(), 1u);
    EXPECT_EQ(Report(LVP_EVENT_KEY, 'c', 1, 0x80800000u), 0);  // right control
    std::vector<Posted> ctrlC = Drain();
    // Quitting is an extra event after the key's own. With the switch off, a control qualifier
    // with the letter gives the key event alone, so the size of the queue shows whether a quit was
    // asked for.
    ASSERT_EQ(ctrlC.size(), 2u);
    EXPECT_EQ(ctrlC[1].type, EVENT_QUIT);
    GetQuitSwitches()->ctrlC = 0;
    EXPECT_EQ(Report(LVP_EVENT_KEY, 'C', 1, 0x80400000u), 0);
    EXPECT_EQ(Drain().size(), 1u);
    *GetQuitSwitches() = saved;
    // Like the switches, a request to stop the script is not tied to a display or to the fixture's
    // state, so it is set back to 0 before the next test.
    RequestScriptStop(0);
}

// Graphics slot 20 finds a display by identifier or by the adapter's handle; slots 16
// and 17 let the adapter read the picture the runtime hands to BltBitMap.
TEST_F(AdapterEvents, PluginSlotsFindDisplaysAndLockTheirPictures)
{
    InstallDisplayLibrary();
    const lvApiGraphics *g = GetPluginApi()->graphics;
    void *handleOut = nullptr;
    lvPluginObjectId idOut = {0, nullptr};
    lvPluginObjectId one = {1, nullptr}, nine = {9, nullptr};
    // One entry serves both searches: the identifier is used when it is given, and the adapter's
    // handle when the identifier is null. An output that the caller does not want, such as the
    // handle in the second call, may be null too.
    EXPECT_EQ(g->FindDisplay(&one, nullptr, &handleOut, &idOut), 0);
    EXPECT_EQ(handleOut, (void *)&handle);
    EXPECT_EQ(idOut.number, 1);
    // Cleared so that the number 1 checked next must come from the search by handle and cannot be
    // left over from the search by number.
    idOut = {};
    EXPECT_EQ(g->FindDisplay(nullptr, &handle, nullptr, &idOut), 0);
    EXPECT_EQ(idOut.number, 1);
    EXPECT_EQ(g->FindDisplay(&nine, nullptr, &handleOut, &idOut), ERR_FINDDISPLAY);
    int other = 0;
    EXPECT_EQ(g->FindDisplay(nullptr, &other, &handleOut, &idOut), ERR_FINDDISPLAY);

    lvPluginBitMapInfo info = {};
    // A tag list ends with an entry whose tag is 0. Leaving that entry out would send the reader
    // past the end of the array.
    lvPluginTag readOnly[] = {{1, 1}, {0, 0}};
    uintptr_t token = g->LockBitMap(d->pictureBuffer.rgb, 0, &info, readOnly);
    ASSERT_NE(token, 0u);
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 480);
    EXPECT_EQ(info.format, 10);
    // A row may be stored longer than the picture is wide, so the length is checked as a lower
    // bound. Code that walks the pixels must step by rowLength and not by width.
    EXPECT_GE(info.rowLength, 640);
    g->UnLockBitMap(token);
    EXPECT_EQ(g->LockBitMap(nullptr, 0, &info, readOnly), 0u);
    // Undoes what InstallDisplayLibrary set outside the fixture, so that later tests run without
    // these hooks. The reader number 10 is the same type number that AddLinkedDisplay is given for
    // a declared display.
    SetDisplayPluginEntries(nullptr);
    SetEventDisplayHooks(nullptr);
    SetStartupHooks(nullptr);
    SetLinkedTailReader(10, nullptr);
}

// On a display shown at twice its size with a letterbox margin of 10 on the left, the
// window positions that messages carry read in the display's units: (30, 40) is (10, 20)
// for a mouse button, a drop and the pointer of a move.
TEST_F(AdapterEvents, MessagePositionsOfAScaledDisplayReadInItsUnits)
{
    InstallDisplayLibrary();
    // The margin is taken off before the division: (30 - 10) / 2 is 10, and with no margin set at
    // the top 40 / 2 is 20. Dividing first would give 30 / 2 - 10, which is 5. The scale and
    // margin are written straight into the display, so no window has to be opened for this.
    d->scaleX = d->scaleY = 2.0;
    d->marginLeft = 10;
    // The display's last pointer position and the record's own x and y hold the same numbers. The
    // expected result is therefore the same whichever of the two a kind of message takes its
    // position from.
    d->lastMouseX = 30;
    d->lastMouseY = 40;
    // The literal's own terminator follows the zero byte written in it, so the name is followed by
    // two zero bytes and the list of dropped files ends with an empty name.
    static char dropped[] = "a.png\0";
    struct Case {
        int kind;
        const char *action;
    } cases[] = {{CALLBACK_WINDOW, "OnMouseDown"}, {CALLBACK_DROPFILE, "OnDropFile"}, {CALLBACK_MOUSEMOVE, "OnMouseMove"}};
    for (const Case &c : cases) {
        lvEventCallback record;
        ClearCallbackRecord(&record);
        record.kind = c.kind;
        record.display = d;
        record.x = 30;
        record.y = 40;
        // Only the window callback is marked as carrying coordinates. The drop and the move must
        // arrive at the same scaled position without that mark.
        record.hasCoordinates = c.kind == CALLBACK_WINDOW;
        record.payload = c.kind == CALLBACK_DROPFILE ? dropped : nullptr;
        snprintf(record.action, sizeof record.action, "%s", c.action);
        lvEventMessage message;
        ASSERT_EQ(BuildEventMessage(L, &record, 1, &message), 0) << c.action;
        const lvMessageField *x = FindMessageField(&message, "x"), *y = FindMessageField(&message, "y");
        ASSERT_TRUE(x && y) << c.action;
        EXPECT_EQ(x->number, 10) << c.action;
        EXPECT_EQ(y->number, 20) << c.action;
        FreeEventMessage(&message);
    }
    SetDisplayPluginEntries(nullptr);
    SetEventDisplayHooks(nullptr);
    SetStartupHooks(nullptr);
    SetLinkedTailReader(10, nullptr);
}

// A size report from the adapter's thread changes nothing there: the resize runs when
// the script thread takes the posted call, and finds the display again by its handle.
TEST_F(AdapterEvents, ASizeReportResizesOnTheScriptThread)
{
    EXPECT_EQ(Report(LVP_EVENT_SIZE, 200, 100), 0);
    EXPECT_EQ(d->width, 640);
    LockEvents();
    lvFetchedEvent e;
    ASSERT_TRUE(FetchEvent(L, 0, &e, 1));
    // Removes the event but leaves its payload alone. From here on the test owns the block, so it
    // runs the function and then frees the memory itself.
    DropEvents(L, 0, 0);
    UnlockEvents();
    ASSERT_EQ(e.type, EVENT_PLUGINCALLBACK);
    lvPluginCallbackBlock *block = (lvPluginCallbackBlock *)e.payload;
    // This call does the work that the script thread would do. Until it runs the width is still
    // 640; afterwards the display and its picture are both 200 wide, and the resize has queued
    // EVENT_SIZEWINDOW, so a script hears of the new size when it is already in force.
    EXPECT_EQ(block->function(L, block->userData), 0);
    FreeMemory(block);
    EXPECT_EQ(d->width, 200);
    EXPECT_EQ(d->bgpic->scaledWidth, 200);
    std::vector<Posted> after = Drain();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].type, EVENT_SIZEWINDOW);

    // The display is gone before the call runs: nothing is touched.
    EXPECT_EQ(Report(LVP_EVENT_SIZE, 300, 100), 0);
    LockEvents();
    ASSERT_TRUE(FetchEvent(L, 0, &e, 1));
    DropEvents(L, 0, 0);
    UnlockEvents();
    // With the handle cleared and the display freed, the waiting call has nothing to find. It must
    // still return 0 and queue no event, as a window may well disappear between the report and the
    // call.
    d->handle = nullptr;
    ASSERT_EQ(FreeDisplayById(L, lvObjectId{1, nullptr}), 0);
    block = (lvPluginCallbackBlock *)e.payload;
    EXPECT_EQ(block->function(L, block->userData), 0);
    FreeMemory(block);
    EXPECT_TRUE(Drain().empty());
    ASSERT_EQ(Create(1, false, nullptr, &d), 0);  // for TearDown
}

// Data for the program's port arrives as "x", a zero byte, then the data, always ended
// by a zero byte of the runtime's own, whatever the plug-in's size says.
TEST_F(AdapterEvents, PortDataIsAlwaysTerminated)
{
    ASSERT_EQ(InitSystemEvents(), 0);
    // Exactly four bytes are passed with a size of 4. The string comparison can only succeed if
    // the receiver copied them and added a zero byte of its own.
    char data[4] = {'a', 'b', 'c', 'd'};  // no terminator
    EXPECT_EQ(Report(LVP_EVENT_PORTDATA, sizeof data, 0, 0, 0, data), 0);
    lvSystemEvent event;
    ASSERT_TRUE(GetSystemEvent(&event));
    EXPECT_EQ(event.type, 14);
    const char *block = (const char *)event.data2;
    EXPECT_STREQ(block, "x");
    // The data starts at offset 2, after the letter and its zero byte. The block belongs to
    // whoever took the event, so the test frees it.
    EXPECT_STREQ(block + 2, "abcd");
    FreeMemory((void *)event.data2);
    FreeSystemEvents();
}

// ---- Stored records -------------------------------------------------------------------------

struct Bytes {
    // Builds records with the high byte first. The cast in u8 keeps the low eight bits, so the
    // wider writers need no masks: u16(0x1234) appends 0x12 and then 0x34. Text is a 16-bit length
    // followed by the characters without a terminator. Each writer returns the object so that
    // calls can be chained in field order.
    std::vector<uint8_t> b;
    Bytes &u8(uint32_t v) { b.push_back(uint8_t(v)); return *this; }
    Bytes &u16(uint32_t v) { return u8(v >> 8).u8(v); }
    Bytes &u32(uint32_t v) { return u16(v >> 16).u16(v); }
    Bytes &text(const std::string &s) { u16((uint32_t)s.size()); b.insert(b.end(), s.begin(), s.end()); return *this; }
};

// The fields every version stores: position, size, colour, flags, no regions, the title.
Bytes Common(const std::string &title = "Hello")
{
    Bytes r;
    r.u32(0).u32(10).u32(20).u32(320).u32(240).u32(0x336699).u32(0x400).u32(0).u32(0).u32(0);
    // The first number here is the region count, which is 0. A record with regions puts five
    // 32-bit values for each of them between this number and the next one.
    r.u32(0).u32(0).text(title);
    return r;
}

// 4.7 to 9.0 fields after the title; the backfill given as bytes.
Bytes Full(Bytes r, const std::vector<uint8_t> &backfill, uint32_t scaleFactor)
{
    // The record comes in by value, so the caller's bytes stay as they were. Fields are appended
    // in the order of the versions that brought them in, and a reader of an older version stops
    // earlier in the same sequence.
    r.u8(1).u32(0).u16(0).u32(0).u32(0).u32(0);            // 4.7: colour fill
    r.u8(2).u32(500000).u32(500000).u32(500000).u32(0).u8(0);  // 5.0 gradient
    r.text("");                                             // 5.2
    r.u8(0);                                                // 5.3 orientation
    // The 16-bit values of 0xFFFF are read as signed, which is why the screen width of such a
    // record comes out as -1.
    r.u8(1).u8(0).u32(0).u8(1).u8(0).u16(0xFFFF).u16(0xFFFF).u8(0).u8(0);  // 6.0
    // The backfill has a length that depends on its type and sits in the middle of the record. A
    // reader that takes one byte too many or too few here misreads all the fields that follow.
    r.b.insert(r.b.end(), backfill.begin(), backfill.end());
    r.text("").text("").text("");
    r.text("").u32(scaleFactor).u32(0x40);                  // 8.0
    r.u8(0).u32(0).u32(0);                                  // 9.0
    return r;
}

int ReadRecord(const Bytes &r, int major, int minor, lvDisplayOptions *out, uint64_t *consumed = nullptr)
{
    lvByteSource source;
    InitMemorySource(&source, r.b.data(), r.b.size());
    lvAppletCursor cursor = {&source, 0, r.b.size()};
    lvLinkedObject object;
    // The object starts zeroed so that its payload pointer is defined even when reading fails,
    // because the release after the call runs on both paths.
    std::memset(&object, 0, sizeof object);
    int err = ReadAppletDisplayRecord(&cursor, &object, major, minor);
    // This copies the structure and nothing it may point to, and the payload is freed straight
    // afterwards. Tests may use values held in the structure itself, such as the title, but must
    // not follow a pointer taken from it.
    if (!err) *out = *(lvDisplayOptions *)object.payload;
    FreeMemory(object.payload);
    if (consumed) *consumed = cursor.position;
    return err;
}

TEST(StoredDisplayRecords, VersionsEndWhereTheirFieldsEnd)
{
    lvDisplayOptions o;
    uint64_t used = 0;
    Bytes old = Common();
    ASSERT_EQ(ReadRecord(old, 4, 6, &o, &used), 0);
    // The number of bytes used is checked as well as the fields, since a reader must stop exactly
    // where its version's fields end. A 4.6 record ends after the title, and what it does not
    // store takes a default, such as a fill style of 1 and a scale factor of 1.0.
    EXPECT_EQ(used, old.b.size());
    EXPECT_EQ(o.fillStyle, 1);
    EXPECT_STREQ(o.title, "Hello");
    EXPECT_EQ(o.width, 320);
    EXPECT_EQ(o.colour, 0x336699u);
    EXPECT_EQ(o.styleFlags, 0x400u);
    EXPECT_EQ(o.scaleFactor, 1.0);

    const struct {
        // The factor is stored as a fixed-point number with 16 bits after the point: 0x00018000 /
        // 0x00010000 is 1.5. A stored 0 would be a useless factor and is read as 1.0.
        uint32_t stored;
        double factor;
    } factors[] = {{0x00018000u, 1.5}, {0x00010000u, 1.0}, {0, 1.0}, {0x00020000u, 2.0}};
    for (const auto &f : factors) {
        Bytes full = Full(Common(), {0}, f.stored);
        ASSERT_EQ(ReadRecord(full, 9, 0, &o, &used), 0);
        EXPECT_EQ(used, full.b.size());
        EXPECT_EQ(o.scaleFactor, f.factor) << f.stored;
        // The flags follow directly after the factor, so the right value here also shows that the
        // reader is still in step at that point.
        EXPECT_EQ(o.styleFlags2, 0x40u);
        EXPECT_EQ(o.mode, 1);
        EXPECT_EQ(o.screenWidth, -1);
    }
}

TEST(StoredDisplayRecords, BackfillsByType)
{
    // The first byte is the type and decides how much follows. Type 1 has one colour, 2 has two
    // colours and 3 has a brush. Type 4 has a brush, x, y, two colours and two single-byte
    // switches, which makes 1 + 5 * 4 + 2 = 23 bytes. Type 9 has no known data, so it is kept as a
    // number and uses up its one byte.
    const struct {
        std::vector<uint8_t> bytes;
        int type;
        uint32_t start, end;
        int brush, x, y, scale, smooth;
    } cases[] = {
        {{0}, 0, 0, 0, 0, 0, 0, 0, 0},
        {{1, 0, 0x11, 0x22, 0x33}, 1, 0x112233, 0, 0, 0, 0, 0, 0},
        {{2, 0, 0, 0, 1, 0, 0, 0, 2}, 2, 1, 2, 0, 0, 0, 0, 0},
        {{3, 0, 0, 0, 9}, 3, 0, 0, 9, 0, 0, 0, 0},
        {{4, 0, 0, 0, 7, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0, 2, 1, 1}, 4, 1, 2, 7, 5, 6, 1, 1},
        {{9}, 9, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        lvDisplayOptions o;
        Bytes full = Full(Common(), c.bytes, 0);
        uint64_t used = 0;
        ASSERT_EQ(ReadRecord(full, 9, 0, &o, &used), 0);
        EXPECT_EQ(used, full.b.size());
        EXPECT_EQ(o.backfill.type, c.type);
        EXPECT_EQ(o.backfill.startColour, c.start);
        EXPECT_EQ(o.backfill.endColour, c.end);
        EXPECT_EQ(o.backfill.brush, c.brush);
        EXPECT_EQ(o.backfill.x, c.x);
        EXPECT_EQ(o.backfill.y, c.y);
        EXPECT_EQ(o.backfill.scalePicture, c.scale);
        EXPECT_EQ(o.backfill.smoothScale, c.smooth);
    }
}

TEST(StoredDisplayRecords, OverlongOrShortFieldsAreRefused)
{
    lvDisplayOptions o;
    // The longest title accepted is 255 characters. The 16-bit length in the record could announce
    // far more, so the reader has to compare it with its own limit before it copies anything.
    Bytes longTitle = Common(std::string(256, 'x'));
    EXPECT_EQ(ReadRecord(longTitle, 4, 6, &o), ERR_READ);
    Bytes fits = Common(std::string(255, 'x'));
    EXPECT_EQ(ReadRecord(fits, 4, 6, &o), 0);
    EXPECT_EQ(std::strlen(o.title), 255u);
    Bytes regions;
    regions.u32(0).u32(0).u32(0).u32(1).u32(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(65);
    // All 65 regions are written out in full at five values each. The refusal can therefore only
    // come from the count and not from data that ran out.
    for (int i = 0; i < 65 * 5; i++) regions.u32(1);
    regions.u32(0).text("t");
    EXPECT_EQ(ReadRecord(regions, 4, 6, &o), ERR_READ);
    Bytes cut = Common();
    // A single missing byte at the end must be noticed. It is tried on the shortest record, where
    // the title is cut, and on the longest, where the last number of the 9.0 fields is cut.
    cut.b.pop_back();
    EXPECT_EQ(ReadRecord(cut, 4, 6, &o), ERR_READ);
    Bytes cut90 = Full(Common(), {0}, 0);
    cut90.b.pop_back();
    EXPECT_EQ(ReadRecord(cut90, 9, 0, &o), ERR_READ);
}

TEST(StoredGradient, StopsAndLimits)
{
    Bytes g;
    // Positions are stored in millionths, so 250000 is read as 0.25 and 1000000 as 1.0. After the
    // style byte come four such values, of which the last is the border, then the number of stops
    // and a colour and a position for each stop.
    g.u8(3).u32(250000).u32(750000).u32(500000).u32(100000).u8(2);
    g.u32(0xFF0000).u32(0).u32(0x0000FF).u32(1000000);
    lvByteSource source;
    InitMemorySource(&source, g.b.data(), g.b.size());
    lvAppletCursor cursor = {&source, 0, g.b.size()};
    lvGradient gradient;
    InitGradient(&gradient, 0);
    ASSERT_EQ(ReadGradientFromApplet(&cursor, &gradient), 0);
    EXPECT_EQ(gradient.style, 3);
    EXPECT_DOUBLE_EQ(gradient.centreX, 0.25);
    EXPECT_DOUBLE_EQ(gradient.centreY, 0.75);
    EXPECT_DOUBLE_EQ(gradient.border, 0.1);
    ASSERT_EQ(gradient.stopCount, 2);
    EXPECT_EQ(gradient.stops[1].colour, 0x0000FFu);
    EXPECT_DOUBLE_EQ(gradient.stops[1].position, 1.0);
    Bytes many;
    many.u8(2).u32(0).u32(0).u32(0).u32(0).u8(65);
    for (int i = 0; i < 65; i++) many.u32(0).u32(0);
    InitMemorySource(&source, many.b.data(), many.b.size());
    // The source now reads other bytes, so the cursor must be given a new start and end. With the
    // old position it would begin in the middle of the second record.
    cursor = {&source, 0, many.b.size()};
    // The bytes for all 65 stops are present, so it is their number that is refused. The gradient
    // from the first read must survive, which means the count is checked before the target is
    // changed.
    EXPECT_EQ(ReadGradientFromApplet(&cursor, &gradient), ERR_READ);
    EXPECT_EQ(gradient.stopCount, 2);  // left as it was
}

// ---- Declared displays ----------------------------------------------------------------------

TEST_F(DisplayEngine, ADeclaredDisplaysOptionTableNamesItsSettings)
{
    lvDisplayOptions o;
    InitDisplayDefaults(&o);
    o.styleFlags = DSTYLE_BORDERLESS | DSTYLE_AUTOSCALE | DSTYLE_ACTIVE | DSTYLE_HIDDEN;
    o.scaleFactor = 1.5;
    // The stored monitor number counts from 0 and the option from 1, so this 0 has to appear as 1
    // in the table.
    o.monitor = 0;
    o.colour = 0x123456;
    std::strcpy(o.title, "Declared");
    int top = GetStackTop(L);
    PushPresetDisplayOptions(L, &o, 2, 0);
    // The table's position is taken as an absolute index. A relative one such as -1 would point at
    // something else as soon as another value was pushed.
    int t = GetStackTop(L);
    const struct {
        const char *name;
        int value;
    } ints[] = {{"width", 640}, {"height", 480}, {"fillstyle", 1}, {"scalemode", 1},
                {"monitor", 1}, {"color", 0x123456}, {"x", LV_CENTER}};
    for (const auto &f : ints) {
        // Starts at a value that no row expects, so a field that was found but not written would
        // show up as a difference.
        int value = -1;
        EXPECT_TRUE(GetFieldInt(L, t, f.name, &value)) << f.name;
        EXPECT_EQ(value, f.value) << f.name;
    }
    for (const char *name : {"borderless", "active", "hidden"}) {
        int on = 0;
        EXPECT_TRUE(GetFieldBool(L, t, name, &on)) << name;
        EXPECT_EQ(on, 1) << name;
    }
    int absent = 0;
    // A setting that is not used is left out of the table and not stored as false. The getters
    // report that through their return value, so the caller's default applies.
    EXPECT_FALSE(GetFieldBool(L, t, "sizeable", &absent));
    EXPECT_FALSE(GetFieldInt(L, t, "menu", &absent));
    double factor = 0;
    EXPECT_TRUE(GetFieldNumber(L, t, "scalefactor", &factor));
    EXPECT_EQ(factor, 1.5);
    char text[64] = "";
    EXPECT_TRUE(GetFieldStringBuf(L, t, "mode", text, sizeof text));
    EXPECT_STREQ(text, "windowed");
    SetStackTop(L, top);
}

TEST_F(DisplayEngine, AnAppletWithoutDisplaysGetsDisplayOneCentredAndActive)
{
    lvAppletRecord *record = (lvAppletRecord *)AllocMemory(sizeof(lvAppletRecord), 1);
    InitAppletRecord(record);
    ASSERT_EQ(AddDefaultDisplayRecord(record, "Lumivarra"), 0);
    lvLinkedObject *one = record->linkedObjects;
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->identifier, 1u);
    // The path has three steps: the default record is added to the applet, a display is made from
    // it, and OpenStartupDisplays opens it and makes it current. The display exists after the
    // second step but has no window until the third.
    ASSERT_EQ(CreatePresetDisplay(L, one, 0), 0);
    lvDisplay *d = Find(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width, 640);
    EXPECT_EQ(d->height, 480);
    // Before opening, the position is still the constant for centring. The real place is worked
    // out when the window is made: (1920 - 640) / 2 is 640 and (1080 - 480) / 2 is 300.
    EXPECT_EQ(d->x, LV_CENTER);
    EXPECT_EQ(d->y, LV_CENTER);
    EXPECT_TRUE(d->styleFlags & DSTYLE_ACTIVE);
    EXPECT_STREQ(d->title, "Lumivarra");
    ASSERT_EQ(OpenStartupDisplays(L), 0);
    EXPECT_EQ(GetCurrentDisplay(), d);
    EXPECT_EQ(d->state, DISPSTATE_OPEN);
    // Centred on the headless 1920x1080 monitor, which has no frame.
    EXPECT_EQ(d->window->x, (1920 - 640) / 2);
    EXPECT_EQ(d->window->y, (1080 - 480) / 2);
    // The record is freed while the display lives on until TearDown, so the display has to manage
    // without the record from here on.
    FreeAppletRecord(record, 0);
}

}  // namespace

namespace {

// The BGPic list: handles for Nil, the not-found errors, detached records, unlinking, and
// the fill the display's own picture gets.
TEST(BGPicRecords, ListLookupsAndFill)
{
    lvBGPicFill fill = {};
    fill.style = 1;
    fill.colour = 0x123456;
    lvBitMapHandle *bitmap = nullptr;
    ASSERT_EQ(BuildBGPicBitmaps(nullptr, &fill, -1, 4, 3, 4, &bitmap, nullptr, nullptr, nullptr), 0);
    {
        // The lock sits in a block of its own so that it is released before the bitmap becomes
        // part of a BGPic record. Pixel (3, 2) is the last one of the 4 by 3 picture.
        lvScopedLock lock(bitmap, LOCK_READONLY);
        ASSERT_TRUE(lock);
        EXPECT_EQ(ReadLockPixel(&lock.lock, 3, 2) & 0xFFFFFF, 0x123456u);
    }
    lvObjectId nil = {0, nullptr};
    lvBGPic *made = nullptr;
    ASSERT_EQ(NewBGPicRecord(&nil, 0, 4, 3, 4, nullptr, bitmap, nullptr, -1, nullptr, nullptr, nullptr, 24, nullptr,
                             &fill, nullptr, 0, "raw", &made),
              0);
    // Making a record with a Nil identifier writes the handle into it, and the handle is the
    // record's own address. The caller's identifier can be used for lookups from then on.
    EXPECT_EQ(nil.handle, (void *)made);
    EXPECT_EQ(made->scaledWidth, 4);
    EXPECT_EQ(made->shown.bitmap, made->base.bitmap);
    EXPECT_FALSE(BGPicHasTransparency(made));
    lvBGPic *found = nullptr;
    EXPECT_EQ(FindBGPicById(nil, &found, 0), 0);
    EXPECT_EQ(found, made);
    EXPECT_EQ(FindBGPicById(lvObjectId{9, nullptr}, &found, 0), ERR_FINDBGPIC);
    // The address of an unrelated variable serves as an unknown handle. As with displays, a handle
    // that is not found has a different error from a number that is not found.
    EXPECT_EQ(FindBGPicById(lvObjectId{0, &fill}, &found, 0), ERR_FINDARRAY);
    // A detached record stays in the list but is passed over by ordinary lookups. Only a caller
    // that sends BGPIC_FIND_DETACHED finds it, while unlinking accepts it without such a flag.
    made->detached = 1;
    EXPECT_EQ(FindBGPicById(nil, &found, 0), ERR_FINDARRAY);
    EXPECT_EQ(FindBGPicById(nil, &found, BGPIC_FIND_DETACHED), 0);
    EXPECT_EQ(UnlinkBGPicById(nil), 0);
    EXPECT_EQ(FirstBGPic(), nullptr);
    EXPECT_EQ(UnlinkBGPicById(nil), ERR_FINDARRAY);
    fill.style = 2;  // gradients come with the raster engine's gradient fills
    EXPECT_EQ(BuildBGPicBitmaps(nullptr, &fill, -1, 4, 3, 4, &bitmap, nullptr, nullptr, nullptr), ERR_UNIMPLCMD);
}

TEST(DrawTargets, SavingResetsToTheDisplayAndRestoringBringsTheSelectionBack)
{
    lvDrawTarget target;
    ResetDrawTarget(&target);
    EXPECT_EQ(target.kind, OUTPUT_DISPLAY);
    target.kind = OUTPUT_MASK;
    target.depth = 8;
    lvDrawTarget saved;
    // Saving does two things: it copies the selection and sets the original back to the display.
    // Whoever saves can start drawing on the display straight away, but must restore the copy to
    // bring the old selection back.
    SaveDrawTarget(&target, &saved);
    EXPECT_EQ(target.kind, OUTPUT_DISPLAY);
    EXPECT_EQ(target.depth, 0);
    RestoreDrawTarget(&target, &saved);
    EXPECT_EQ(target.kind, OUTPUT_MASK);
    EXPECT_EQ(target.depth, 8);
    lvBGPic record;
    InitBGPicRecord(&record, lvObjectId{3, nullptr}, 3, 2, &target, 10, 20, 32);
    EXPECT_EQ(record.header.type, LV_TYPE_BGPIC);
    EXPECT_EQ(record.header.identifier, 3);
    EXPECT_EQ(record.selectedType, 3);
    EXPECT_EQ(record.selectedIndex, 2);
    EXPECT_EQ(record.baseWidth, 10);
    EXPECT_EQ(record.shownHeight, 20);
    // An empty layer list has its head pointing at an end node inside the same record. Such a
    // record must not be moved or copied by plain assignment, since the copy would still point
    // into the original.
    EXPECT_EQ(record.layerHead, (void *)&record.layerNull);
}

}  // namespace

namespace {

// Start-up options reach display 1, or every display with ALLDISPLAYS; values left at
// "not given" (0, -1, a factor of 1) change nothing. Header settings add display 1.
TEST(DeclaredDisplays, StartUpOverridesAndHeaderSettings)
{
    for (int all = 0; all < 2; all++) {
        SCOPED_TRACE(all);
        lvAppletRecord *record = (lvAppletRecord *)AllocMemory(sizeof(lvAppletRecord), 1);
        InitAppletRecord(record);
        lvDisplayOptions o;
        InitDisplayDefaults(&o);
        // Both objects are added from the same options variable, and yet display 1 can end at a
        // width of 800 while display 2 stays at 640. Each object thus has a payload of its own.
        ASSERT_EQ(AddLinkedDisplay(record, 10, 1, &o, sizeof o, nullptr), 0);
        ASSERT_EQ(AddLinkedDisplay(record, 10, 2, &o, sizeof o, nullptr), 0);
        record->windowWidth = 800;
        record->scaleFactor = 2;
        record->displayFlags1 = DSTYLE_BORDERLESS;
        ApplyStartupDisplayOverrides(record, all);
        const lvDisplayOptions *one = (const lvDisplayOptions *)record->linkedObjects->payload;
        const lvDisplayOptions *two = (const lvDisplayOptions *)record->linkedObjects->next->payload;
        EXPECT_EQ(one->width, 800);
        // No window height was set in the record, so the display keeps its own 480. Each setting
        // is overridden separately and not as a pair.
        EXPECT_EQ(one->height, 480);
        EXPECT_EQ(one->scaleFactor, 2.0);
        EXPECT_EQ(one->screenWidth, 0);  // -1 in the record: not given
        EXPECT_TRUE(one->styleFlags & DSTYLE_BORDERLESS);
        EXPECT_EQ(two->width, all ? 800 : 640);
        FreeAppletRecord(record, 0);
    }
    lvAppletRecord *record = (lvAppletRecord *)AllocMemory(sizeof(lvAppletRecord), 1);
    InitAppletRecord(record);
    // This record has no displays at all. Applying the header settings has to add one, mark it
    // active and carry over the mode and screen width, while the screen height that was not given
    // stays 0.
    record->displaySettings.mode = DISPMODE_FULLSCREEN;
    record->displaySettings.screenWidth = 1024;
    ASSERT_EQ(ApplyAppletDisplaySettings(record), 0);
    ASSERT_NE(record->linkedObjects, nullptr);
    const lvDisplayOptions *one = (const lvDisplayOptions *)record->linkedObjects->payload;
    EXPECT_EQ(one->mode, DISPMODE_FULLSCREEN);
    EXPECT_EQ(one->screenWidth, 1024);
    EXPECT_EQ(one->screenHeight, 0);
    EXPECT_TRUE(one->styleFlags & DSTYLE_ACTIVE);
    FreeAppletRecord(record, 0);
}

}  // namespace

namespace {

// An adapter made of the test's own functions: what OpenDisplay was given, and what it
// answers (a handle or none; a position and flags written back through tags 17 to 19).
struct FakeAdapter {
    std::vector<std::pair<uint32_t, intptr_t>> tags;
    int width = 0, height = 0, opens = 0, closes = 0, blits = 0;
    bool refuse = false;
    std::vector<lvAdapterBlit> given;  // each blit's record
};
// Global because an adapter's exports are plain functions without a pointer to the test. The
// fixture assigns a new FakeAdapter before each test so that counts do not add up across tests.
FakeAdapter fake;
// Only the address is used: it is the handle that FakeOpen returns for an opened display.
int fakeHandle;

void *FakeOpen(const char *, int, int, int width, int height, uint32_t, const lvPluginTag *tags)
{
    fake.opens++;
    fake.width = width;
    fake.height = height;
    fake.tags.clear();
    // The list is read up to the entry with tag 0. Most values are kept as they come, but for the
    // position and the flags the value is an address, and the adapter answers by writing there
    // before it returns.
    for (const lvPluginTag *t = tags; t->tag; t++) {
        fake.tags.push_back({t->tag, t->value});
        if (t->tag == LVP_OPENTAG_X) *(int32_t *)t->value = 111;
        if (t->tag == LVP_OPENTAG_FLAGS) *(uint32_t *)t->value |= LVP_DISPLAY_BORDERLESS;
    }
    return fake.refuse ? nullptr : &fakeHandle;
}
int FakeClose(void *) { return ++fake.closes, 0; }
void FakeBorders(uint32_t, int32_t *l, int32_t *r, int32_t *t, int32_t *b) { *l = *r = *t = *b = 0; }
void FakeAttributes(void *, const lvPluginTag *) {}
void FakeBlit(void *, void *, const lvAdapterBlit *blit, uint32_t, uint32_t)
{
    fake.blits++;
    // The descriptor is copied because it belongs to the caller, and tests look at it after the
    // call has returned.
    fake.given.push_back(*blit);
}
void FakeActivate(void *, int) {}

class FakeAdapterDisplays : public DisplayEngine {
protected:
    lvPluginRecord record{};
    void SetUp() override
    {
        DisplayEngine::SetUp();
        fake = FakeAdapter();
        record.capabilities = PLUGINCAPS_DISPLAYADAPTER;
        record.OpenDisplay = (lvPluginExport)FakeOpen;
        record.CloseDisplay = (lvPluginExport)FakeClose;
        record.DetermineBorderSizes = (lvPluginExport)FakeBorders;
        record.SetDisplayAttributes = (lvPluginExport)FakeAttributes;
        record.BltBitMap = (lvPluginExport)FakeBlit;
        record.ActivateDisplay = (lvPluginExport)FakeActivate;
        lvPluginTag tags[] = {{1, 10}, {0, 0}};
        // The adapter is noted after its functions are filled in. Tests that change the functions
        // or want other capabilities note the same record again with new flags.
        NoteDisplayAdapter(&record, 0, tags);
    }
    void TearDown() override
    {
        // The displays go first, while the adapter is still known, so that open ones can be closed
        // through the adapter that opened them.
        DisplayEngine::TearDown();
        ForgetDisplayAdapter();
    }
    static intptr_t Tag(uint32_t tag)
    {
        for (auto &t : fake.tags)
            if (t.first == tag) return t.second;
        // Marks a tag that was not sent. It is a value that none of the expected sizes has, so an
        // absent tag cannot pass for a stored 0.
        return -12345;
    }
};

TEST_F(FakeAdapterDisplays, AScaledDisplayOpensAtItsScaleSizeWithTheScaleTags)
{
    lvDisplay *d = nullptr;
    ASSERT_EQ(Create(1, false, [](lvState *L) { SetFieldNumber(L, "scalefactor", 2); }, &d), 0);
    ASSERT_EQ(RealizeDisplay(L, d, 0), 0);
    EXPECT_EQ(fake.width, 1280);
    EXPECT_EQ(fake.height, 960);
    // The window is requested at the scaled size of 1280 by 960, while the width and height tags
    // keep the unscaled 640 by 480. The adapter gets both, so it can tell the picture's size from
    // the window's.
    EXPECT_EQ(Tag(LVP_OPENTAG_WIDTH), 640);
    EXPECT_EQ(Tag(LVP_OPENTAG_HEIGHT), 480);
    EXPECT_EQ(Tag(LVP_OPENTAG_SCALEWIDTH), 1280);
    EXPECT_EQ(Tag(LVP_OPENTAG_SCALEHEIGHT), 960);
    for (uint32_t fullScreenTag : {7u, 8u, 9u}) EXPECT_EQ(Tag(fullScreenTag), -12345);
    EXPECT_EQ(d->handle, (void *)&fakeHandle);
    EXPECT_EQ(d->state, DISPSTATE_OPEN);
    EXPECT_EQ(d->x, 111);  // written back through tag 17
    EXPECT_TRUE(d->styleFlags & DSTYLE_BORDERLESS);  // and the flags through tag 19
    EXPECT_EQ(fake.blits, 1);
    EXPECT_EQ(FindDisplayByHandle(&fakeHandle), d);
    // Opening and closing are not repeatable: a second open of an open display and a second close
    // of a closed one both give ERR_WRONGUSAGE. Callers must know the state or check it first.
    EXPECT_EQ(OpenDisplayById(L, lvObjectId{1, nullptr}, -1, LV_NOPOSITION, LV_NOPOSITION, 0), ERR_WRONGUSAGE);
    ASSERT_EQ(CloseDisplayById(L, lvObjectId{1, nullptr}), 0);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(d->handle, nullptr);
    EXPECT_EQ(FindDisplayByHandle(&fakeHandle), nullptr);
    EXPECT_EQ(CloseDisplayById(L, lvObjectId{1, nullptr}), ERR_WRONGUSAGE);
}

TEST_F(FakeAdapterDisplays, AnAdapterThatOpensNothingLeavesTheDisplayClosed)
{
    lvDisplay *d = nullptr;
    ASSERT_EQ(Create(1, false, nullptr, &d), 0);
    fake.refuse = true;
    // A null handle from the adapter is the whole sign of failure. The display must stay closed,
    // must not become the current one and must not be drawn, as there is no window to draw in.
    EXPECT_EQ(OpenDisplayById(L, lvObjectId{1, nullptr}, -1, LV_NOPOSITION, LV_NOPOSITION, 0), ERR_WINDOW);
    EXPECT_EQ(d->state, DISPSTATE_CLOSED);
    EXPECT_EQ(d->handle, nullptr);
    EXPECT_EQ(GetCurrentDisplay(), nullptr);
    EXPECT_EQ(fake.blits, 0);
}

// A video's rectangle as the video library reports it: (10, 10) to (19, 19).
lvBitMapHandle *OneVideoMask(lvDisplay *d)
{
    lvBitMapHandle *mask = AllocMaskBitmap(nullptr, d->bgpic->scaledWidth, d->bgpic->scaledHeight, 1, nullptr, 0);
    uint8_t *bits = nullptr;
    int rowBytes = 0;
    uintptr_t token = mask ? GetPlanePixels(mask, &bits, &rowBytes, 1) : 0;
    // The mask has one bit per pixel with the leftmost pixel in the highest bit. For x = 10 the
    // byte is 10 >> 3 = 1 and the bit is 0x80 >> 2 = 0x20. If the plane could not be locked the
    // token is 0, and the loop does not write anything.
    for (int y = 10; token && y < 20; y++)
        for (int x = 10; x < 20; x++) bits[(size_t)y * rowBytes + (x >> 3)] |= (uint8_t)(0x80 >> (x & 7));
    if (token) ReleasePlanePixels(token);
    return mask;
}

TEST_F(FakeAdapterDisplays, PresentingLeavesAVideosRectangleToTheAdapter)
{
    lvDisplay *d = nullptr;
    ASSERT_EQ(Create(1, false, nullptr, &d), 0);
    ASSERT_EQ(RealizeDisplay(L, d, 0), 0);
    lvDisplayVideoServices services{};
    services.ComposeMask = OneVideoMask;
    SetDisplayVideoServices(&services);
    fake.given.clear();
    PresentDisplayRect(d, 0, 0, 40, 30);
    SetDisplayVideoServices(nullptr);
    // Every pixel of the rectangle but the video's goes to the adapter, once.
    std::vector<int> times(40 * 30, 0);
    // Adds up how often each of the 1200 pixels was sent. The 100 pixels of the video must come to
    // 0 and the other 1100 to 1, so both gaps and overlaps between the blits are found, however
    // the area is split up.
    for (const lvAdapterBlit &b : fake.given) {
        EXPECT_EQ(b.sourceX, b.destX);
        EXPECT_EQ(b.sourceY, b.destY);
        for (int y = b.destY; y < b.destY + b.height; y++)
            for (int x = b.destX; x < b.destX + b.width; x++)
                if (x >= 0 && y >= 0 && x < 40 && y < 30) times[(size_t)y * 40 + x]++;
    }
    int wrong = 0;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++) wrong += times[(size_t)y * 40 + x] != (x >= 10 && x < 20 && y >= 10 && y < 20 ? 0 : 1);
    EXPECT_EQ(wrong, 0);
    // Without a video, one blit of the whole rectangle.
    fake.given.clear();
    PresentDisplayRect(d, 0, 0, 40, 30);
    ASSERT_EQ(fake.given.size(), 1u);
    EXPECT_EQ(fake.given[0].width, 40);
    EXPECT_EQ(fake.given[0].height, 30);
}

// A shown BGPic whose pens changed is redrawn on its displays, not between BeginRefresh and
// EndRefresh; an adapter that declares SetPalette gets the pens instead. Through the DISPLAY
// palette target, SetPen on the current display reaches the same path.
const uint32_t *paletteGiven;
int paletteCalls;
void FakeSetPalette(void *, const uint32_t *pens, uint32_t) { paletteGiven = pens, paletteCalls++; }

TEST_F(FakeAdapterDisplays, ChangedPensOfAShownBGPicReachItsDisplay)
{
    lvDisplay *d = nullptr;
    ASSERT_EQ(Create(1, false, nullptr, &d), 0);
    ASSERT_EQ(RealizeDisplay(L, d, 0), 0);
    ASSERT_EQ(d->state, DISPSTATE_OPEN);
    ASSERT_TRUE(d->bgpic);
    int blits = fake.blits;
    // This adapter has not declared a palette yet, so changed pens can only be shown by drawing
    // the whole display again, which is one more blit.
    NotifyBGPicPensChanged(L, d->bgpic);
    EXPECT_EQ(fake.blits, blits + 1) << "redrawn whole";
    d->refreshMode = 1;
    NotifyBGPicPensChanged(L, d->bgpic);
    EXPECT_EQ(fake.blits, blits + 1) << "not inside BeginRefresh";
    d->refreshMode = 0;
    // A null picture must be accepted and match no display. Without that, displays that have no
    // picture could be taken for its users.
    NotifyBGPicPensChanged(L, nullptr);
    EXPECT_EQ(fake.blits, blits + 1);

    // The palette adapter: SetPalette with the BGPic's pens, no redraw.
    d->bgpic->palette = (uint32_t *)AllocMemory(1024, 1);
    // The palette is 1024 bytes long, which is 256 pens of four bytes, and that agrees with a
    // depth of 8.
    d->bgpic->depth = 8;
    record.SetPalette = (lvPluginExport)FakeSetPalette;
    record.extensions[11] = LVP_ADAPTEREXT_PALETTE;
    lvPluginTag tags[] = {{1, 10}, {0, 0}};
    // The palette capability needs the function, the mark in the extensions field and the flag
    // given here, so the adapter is noted again after the record was changed.
    NoteDisplayAdapter(&record, LVP_ADAPTER_PALETTE, tags);
    paletteCalls = 0;
    SetCurrentDisplay(d);
    InstallImagePaletteOperations();
    lvPaletteOpRequest r = {};
    r.type = 21;  // DISPLAY, the current one
    r.operation = 0;
    r.pen = 4;
    r.colour = 0x102030;
    EXPECT_EQ(ApplyPaletteOperation(&r), 0);
    EXPECT_EQ(d->bgpic->palette[4], 0x102030u);
    EXPECT_EQ(paletteCalls, 1);
    // The pointers are compared, not the colours. The adapter is handed the BGPic's own pen array
    // and can read the new value from it.
    EXPECT_EQ(paletteGiven, d->bgpic->palette);
    EXPECT_EQ(fake.blits, blits + 1);
    // Its pixels stay as they are while it is shown.
    r.operation = 4;
    EXPECT_EQ(ApplyPaletteOperation(&r), ERR_SELECTBGPIC2);

    // While it double-buffers, the current display means its back buffer, which is true
    // colour here and so has no pens; the display named by its id still means its BGPic.
    r.operation = 0;
    r.colour = 0x0A0B0C;
    ASSERT_EQ(BeginDisplayDoubleBuffer(L, d, 0), 0);
    EXPECT_EQ(ApplyPaletteOperation(&r), ERR_BGPICPALETTE);
    EXPECT_EQ(d->bgpic->palette[4], 0x102030u);
    r.id = lvObjectId{1, nullptr};
    EXPECT_EQ(ApplyPaletteOperation(&r), 0);
    EXPECT_EQ(d->bgpic->palette[4], 0x0A0B0Cu);
    EXPECT_EQ(EndDisplayDoubleBuffer(L, d), 0);
}

// A palette display is presented in colours made from its pens: a palette adapter gets
// SetPalette and the display is redrawn with the new colours too. Its double buffers are
// the runtime's pen buffers; an adapter's hardware ones are refused.
TEST_F(FakeAdapterDisplays, APaletteDisplayShowsNewPensAndRefusesHardwareDoubleBuffers)
{
    // The whole 8 by 4 picture is filled with pen 4, and pen 4 is the one that changes. Its last
    // pixel at (7, 3) must therefore take on the new colour.
    lvDisplay *d = nullptr;
    ASSERT_EQ(Create(1, false,
                     [](lvState *L) {
                         SetFieldInt(L, "width", 8), SetFieldInt(L, "height", 4);
                         SetFieldInt(L, "palette", PALETTE_DEFAULT), SetFieldInt(L, "fillpen", 4);
                     },
                     &d),
              0);
    ASSERT_EQ(RealizeDisplay(L, d, 0), 0);
    record.SetPalette = (lvPluginExport)FakeSetPalette;
    record.extensions[11] = LVP_ADAPTEREXT_PALETTE;
    lvPluginTag tags[] = {{1, 10}, {0, 0}};
    NoteDisplayAdapter(&record, LVP_ADAPTER_PALETTE | LVP_ADAPTER_HWDOUBLEBUFFER, tags);
    SetCurrentDisplay(d);
    InstallImagePaletteOperations();
    paletteCalls = 0;
    int blits = fake.blits;
    lvPaletteOpRequest r = {};
    r.type = 21;
    r.operation = 0;
    r.pen = 4;
    r.colour = 0x102030;
    EXPECT_EQ(ApplyPaletteOperation(&r), 0);
    // Unlike a display whose picture merely has pens, this one needs both steps. The adapter
    // receives the palette, and the RGB bitmap made from the pens has to be sent again, hence one
    // call and one blit.
    EXPECT_EQ(paletteCalls, 1);
    EXPECT_EQ(fake.blits, blits + 1) << "redrawn with the new colour";
    EXPECT_EQ(ReadBitmapPixel(d->pictureBuffer.rgb, 7, 3, 0) & 0xFFFFFF, 0x102030u);

    EXPECT_EQ(BeginDisplayDoubleBuffer(L, d, 1), ERR_DBPALETTE);
    // The refused attempt must not leave double buffering half switched on, because the next line
    // starts it again in the form that is allowed.
    EXPECT_FALSE(d->select.doubleBufferActive);
    ASSERT_EQ(BeginDisplayDoubleBuffer(L, d, 0), 0);
    EXPECT_TRUE(d->frontBuffer.chunky && d->backBuffer.chunky);
    EXPECT_EQ(d->backBuffer.rgb, nullptr);
    // Pen 14 (red) drawn over the whole back buffer.
    FillBytePlaneRect(d->backBuffer.chunky, 0, 0, 8, 4, 14);
    // The plane was filled directly, so nothing noted which area changed. Marking the damage list
    // as full makes Flip treat the whole buffer as changed; with an empty list the new pens might
    // not be carried over.
    d->damageCount = d->damageCapacity;
    EXPECT_EQ(ReadBitmapPixel(d->pictureBuffer.rgb, 0, 0, 0) & 0xFFFFFF, 0x102030u) << "not before Flip";
    ASSERT_EQ(FlipDisplay(L, d, 0), 0);
    EXPECT_EQ(ReadBitmapPixel(d->frontBuffer.rgb, 0, 0, 0) & 0xFFFFFF, 0xFF0000u);
    ASSERT_EQ(EndDisplayDoubleBuffer(L, d), 0);
    EXPECT_EQ(ReadBitmapPixel(d->pictureBuffer.rgb, 7, 3, 0) & 0xFFFFFF, 0xFF0000u) << "the drawing stays";
}

// An adapter with hardware double buffering draws a hardware source itself: the transform
// record of the draw reaches its BltBitMap as the descriptor's matrix, offsets and flags
// (the opacity), with the source's alpha channel; a plain request carries no transform.
std::vector<lvAdapterBlit> blitsSeen;
std::vector<uint32_t> blitFlagsSeen;
std::vector<double> matrixSeen;
void RecordingBlit(void *, void *, const lvAdapterBlit *b, uint32_t flags, uint32_t)
{
    blitsSeen.push_back(*b);
    blitFlagsSeen.push_back(flags);
    // The matrix is copied because the pointer belongs to the caller. Clearing it for a blit
    // without a transform keeps an earlier case's numbers from passing as this one's.
    if (b->transform) matrixSeen.assign(b->transform, b->transform + 4);
    else matrixSeen.clear();
}
// Starting and ending share one function and one counter, so the expected count is 1 after the
// start and 2 after the end.
int doubleBufferCalls;
int FakeDoubleBuffer(void *, uint32_t) { return ++doubleBufferCalls, 0; }

TEST_F(FakeAdapterDisplays, AHardwareDoubleBufferHandsTheTransformToTheAdapter)
{
    record.BltBitMap = (lvPluginExport)RecordingBlit;
    record.BeginDoubleBuffer = record.EndDoubleBuffer = (lvPluginExport)FakeDoubleBuffer;
    lvPluginTag tags[] = {{1, 10}, {0, 0}};
    NoteDisplayAdapter(&record, LVP_ADAPTER_HWDOUBLEBUFFER, tags);
    InstallDisplayDrawing();
    doubleBufferCalls = 0;
    lvDisplay *d = nullptr;
    ASSERT_EQ(Create(1, false, nullptr, &d), 0);
    ASSERT_EQ(RealizeDisplay(L, d, 0), 0);
    SetCurrentDisplay(d);
    ASSERT_EQ(BeginDisplayDoubleBuffer(L, d, 1), 0);
    ASSERT_TRUE(d->adapterDoubleBuffer);
    EXPECT_EQ(doubleBufferCalls, 1);
    MakeDisplayCurrentForDrawing(d);

    lvBitMapHandle *source = AllocRgbBitmap(8, 4, 0, nullptr);
    lvBitMapHandle *alpha = AllocChunkyBitmap(8, 4, 1);
    ASSERT_TRUE(source && alpha);
    // The last two numbers are the sides of the 8 by 4 source swapped, as a quarter turn leaves
    // them. The blit must still go out as 8 by 4, because the adapter does the turning itself.
    const lvHardwareTransform quarterTurn = {{0, 1, -1, 0}, 0.5, 0.25, 155, 4, 8};
    struct Case {
        const char *what;
        const lvHardwareTransform *transform;
        lvBitMapHandle *alpha;
    } cases[] = {
        {"a turned, half-transparent source", &quarterTurn, nullptr},
        {"a plain source with an alpha channel", nullptr, alpha},
    };
    for (const Case &c : cases) {
        // Emptied for each case, since starting the double buffer may already have drawn
        // something. The check for exactly one blit then speaks of this request alone.
        blitsSeen.clear();
        blitFlagsSeen.clear();
        lvBlitRequest r = {};
        r.sourceRgb = source;
        r.alpha = c.alpha;
        r.targetX = 10;
        r.targetY = 20;
        r.width = r.sourceWidth = 8;
        r.height = r.sourceHeight = 4;
        r.targetWidth = 640;
        r.targetHeight = 480;
        r.flags = BLIT_HARDWARE | BLIT_NOREGION | BLIT_NOSPRITES;
        r.transparent = -1;
        r.paletteMode = r.pen = r.ditherMode = -1;
        r.transform = c.transform;
        BlitImageRequest(&r);
        ASSERT_EQ(blitsSeen.size(), 1u) << c.what;
        const lvAdapterBlit &b = blitsSeen[0];
        EXPECT_EQ(b.destX, 10) << c.what;
        EXPECT_EQ(b.destY, 20) << c.what;
        EXPECT_EQ(b.width, 8) << "the source keeps its size: " << c.what;
        EXPECT_EQ(b.height, 4) << c.what;
        EXPECT_EQ(b.alpha != nullptr, c.alpha != nullptr) << c.what;
        EXPECT_EQ(blitFlagsSeen[0], c.alpha ? (uint32_t)LVP_BLIT_ALPHA : 0u) << c.what;
        if (c.transform) {
            EXPECT_EQ(matrixSeen, (std::vector<double>{0, 1, -1, 0})) << c.what;
            EXPECT_EQ(b.offsetX, 0.5) << c.what;
            EXPECT_EQ(b.offsetY, 0.25) << c.what;
            EXPECT_EQ(b.transformFlags, 155) << c.what;
        } else {
            EXPECT_EQ(b.transform, nullptr) << c.what;
            // Without a transform the matrix pointer is null and the flags are -1. An adapter can
            // use either to tell a plain blit from one such as the first case, whose flags are
            // 155.
            EXPECT_EQ(b.transformFlags, -1) << c.what;
        }
    }
    // The test made both bitmaps and frees them after the last blit that uses them.
    FreeBitmapHandle(source);
    FreeBitmapHandle(alpha);
    EXPECT_EQ(EndDisplayDoubleBuffer(L, d), 0);
    EXPECT_EQ(doubleBufferCalls, 2);
    // The display is taken out of the drawing code before TearDown frees it, so that no pointer to
    // it is left there.
    MakeDisplayCurrentForDrawing(nullptr);
}

}  // namespace

// headless_displays.h - displays on the in-memory windows for tests without the runtime
// executable, with every rectangle the windows were asked to show recorded.
#pragma once
#include <gtest/gtest.h>

#include "runtime/cmdsupport.h"
#include "runtime/startup.h"
#include "ui/display.h"
#include "ui/display_draw.h"
#include "ui/display_windows.h"
#include "vm/lvvm.h"
#include <mutex>
#include <vector>

// Test support that runs displays on in-memory windows and records what they are asked to show.
// The fixture copies the current window operations, keeps three original functions in globals and
// installs counting wrappers in their place. Each wrapper notes its target rectangles under a
// mutex and passes the call on to the saved original. Tests then compare the shared list and the
// request count, which start empty for each test.
void SetEventQueueOpen(int open);

// Position and size in the window a blit targets (dx, dy), not in the source pixels.
struct lvPresented {
    int x, y, width, height;
};
// Filled from whichever thread presents; read it once that thread is done.
inline std::mutex presentedLock;
inline std::vector<lvPresented> presented;
// Window requests that showed something: one per BlitToWindow, BlitRectsToWindow or
// WriteWindowRows that wrote.
inline int presentRequests;
inline void (*headlessBlit)(lvDisplayWindow *, const uint32_t *, int, int, int, int, int, int, int);
inline void (*headlessBlitRects)(lvDisplayWindow *, const uint32_t *, int, const lvWindowRect *, int);

inline void CountingBlit(lvDisplayWindow *w, const uint32_t *pixels, int rowLength, int sx, int sy, int dx, int dy,
                         int width, int height)
{
    {
        std::lock_guard<std::mutex> hold(presentedLock);
        presented.push_back({dx, dy, width, height});
        presentRequests++;
    }
    headlessBlit(w, pixels, rowLength, sx, sy, dx, dy, width, height);
}

// One call is one request however many rectangles it carries: three rectangles add three entries
// but raise presentRequests by one. The lock is released before forwarding, so it is never held
// during the real blit.
inline void CountingBlitRects(lvDisplayWindow *w, const uint32_t *pixels, int rowLength, const lvWindowRect *rects,
                              int count)
{
    {
        std::lock_guard<std::mutex> hold(presentedLock);
        for (int i = 0; i < count; i++) presented.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
        presentRequests++;
    }
    headlessBlitRects(w, pixels, rowLength, rects, count);
}

inline int (*headlessWriteRows)(lvDisplayWindow *, int, int, int, int, lvWindowRowWriter, void *);

inline int CountingWriteRows(lvDisplayWindow *w, int x, int y, int width, int height, lvWindowRowWriter write,
                             void *user)
{
    // Rows are written first because this operation can fail, and a failed write must leave no
    // record.
    int err = headlessWriteRows(w, x, y, width, height, write, user);
    if (!err) {
        std::lock_guard<std::mutex> hold(presentedLock);
        presented.push_back({x, y, width, height});
        presentRequests++;
    }
    return err;
}

class HeadlessDisplays : public ::testing::Test {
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
        // Must precede the copy: saving an already wrapped table would make CountingBlit call
        // itself endlessly.
        SetWindowOps(nullptr);
        lvWindowOps ops = *WindowOps();
        headlessBlit = ops.BlitToWindow;
        headlessBlitRects = ops.BlitRectsToWindow;
        headlessWriteRows = ops.WriteWindowRows;
        ops.BlitToWindow = CountingBlit;
        ops.BlitRectsToWindow = CountingBlitRects;
        ops.WriteWindowRows = CountingWriteRows;
        SetWindowOps(&ops);
        InstallDisplayDrawing();
        presented.clear();
        presentRequests = 0;
    }
    void TearDown() override
    {
        SetCurrentDisplay(nullptr);
        // Displays and queued events are released while L and the event lock still exist.
        ShutdownDisplays(L);
        FreeAllBGPics();
        SetWindowOps(nullptr);
        DropEvents(L, -1, 1);
        SetEventQueueOpen(0);
        FreeEventLock();
        CloseVMState(L);
        ResetVMRun();
    }
};

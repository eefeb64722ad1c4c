// lib_display.cpp - the display library's commands, its constants, its opening and
// closing, and how the library joins a run (plug-in entries, event hooks, start-up).
//
// Depends on: ui/display.h, runtime/cmdsupport.h, runtime/libtable.h, runtime/startup.h.
#include "platform/lvplatform.h"
#include "runtime/cmdsupport.h"
#include "runtime/container.h"
#include "runtime/error_detail.h"
#include "runtime/errors.h"
#include "runtime/libs_core.h"
#include "runtime/libtable.h"
#include "base/lverrors.h"
#include "runtime/plugin.h"
#include "runtime/startup.h"
#include "ui/display.h"
#include "images/lvoffscreen.h"
#include "ui/display_windows.h"
#include "ui/buttons.h"
#include "ui/input.h"
#include "ui/requesters.h"
#include "ui/lib_clipboard.h"
#include "ui/display_draw.h"
#include "ui/display_modes.h"
#include "ui/display_mirrors.h"
#include "ui/display_attrs.h"
#include "formats/lvsavers.h"
#include "raster/lvrect.h"
#include "runtime/objects.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include "vm/lvvm.h"
#include <cstring>

// ---- Commands ------------------------------------------------------------------------------

static int CreateBeforeStartupOpening(lvState *L, int number, int nil, lvDisplayRequest *request, lvDisplay **made);

// CreateDisplay(id[, options]): nothing, or the handle for Nil.
static int CmdCreateDisplay(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    int nil = 0;
    int number = GetIntArgOrNil(L, 1, &nil);
    if (!nil)
        if (int err = ReadIntegerArg(L, 1, &number)) return err;
    lvDisplayRequest request;
    InitDisplayRequest(&request);
    int err = 0;
    if (GetStackTop(L) >= 2 && GetValueType(L, 2) != LV_TNIL) {
        CheckTableArg(L, 2);
        err = ReadDisplayOptions(L, 2, &request);
    }
    lvDisplay *made = nullptr;
    if (!err) err = CreateBeforeStartupOpening(L, number, nil, &request, &made);
    FreeDisplayRequest(&request);
    if (err) return err;
    if (!nil) return 0;
    PushPointer(L, made->header.handle);
    return 1;
}

static int CmdFreeDisplay(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvObjectId id;
    if (int err = ReadObjectIdArg(L, 1, &id)) return err;
    return FreeDisplayById(L, id);
}

// OpenDisplay(id[, noselect or {noselect, monitor, x, y}]).
// OpenDisplay's mode options: the mode by name, the screen size and depth, and the
// backfill. Read whole before any of them reaches the display, so that a bad one changes
// nothing.
// A switch argument: the script's True and False are the numbers 1 and 0, so a number
// counts by its value; nil or none gives the default.
static int FlagArg(lvState *L, int index, int absent)
{
    if (GetStackTop(L) < index || GetValueType(L, index) == LV_TNIL) return absent;
    if (GetValueType(L, index) == LV_TNUMBER) return ValueToNumber(L, index) != 0;
    return ValueToBoolean(L, index);
}

static int ReadOpenModeOptions(lvState *L, lvDisplay *d, int monitor)
{
    int mode = d->mode, width = d->screenWidth, height = d->screenHeight, depth = d->screenDepth;
    char modeName[64];
    if (GetFieldStringBuf(L, 2, "mode", modeName, sizeof modeName))
        if (!(mode = FindDisplayModeByName(modeName))) return ERR_WRONGUSAGE;
    int gotWidth = GetFieldInt(L, 2, "scrwidth", &width), gotHeight = GetFieldInt(L, 2, "scrheight", &height);
    GetFieldInt(L, 2, "scrdepth", &depth);
    if ((gotWidth && width == LV_NATIVE) || (gotHeight && height == LV_NATIVE)) {
        lvMonitorRect monitors[32];
        int count = GetMonitorList(monitors, 32), m = monitor >= 0 ? monitor : d->monitor;
        if (m < 0 || m >= count) return ERR_GETMONITORINFO;
        if (gotWidth && width == LV_NATIVE) width = monitors[m].width;
        if (gotHeight && height == LV_NATIVE) height = monitors[m].height;
    }
    // A desktop display covers its monitor: the adapter's displays and scaled pictures
    // cannot be one, nor a palette display or one that shows a BGPic of the script's.
    int desktop = d->desktop > 0, gotDesktop = GetFieldBool(L, 2, "desktop", &desktop);
    desktop = desktop != 0;
    lvMonitorRect screen = {};
    if (gotDesktop && desktop) {
        if (GetDisplayAdapter()) return ERR_DISPLAYADAPTERSUPPORT;
        if (d->autoscale || d->layerScale) return ERR_DDAUTOSCALE;
        if (IsPaletteDisplay(d)) return ERR_DISPLAYDESKTOPPAL;
        if (!d->ownsBGPic) return ERR_DISPLAYDESKTOP;
        lvMonitorRect monitors[32];
        int count = GetMonitorList(monitors, 32), m = monitor >= 0 ? monitor : d->monitor;
        if (monitor >= count) return ERR_MONITORRANGE;
        if (m < 0 || m >= count) return ERR_GETMONITORINFO;
        screen = monitors[m];
    }
    if (int err = ReadModeBackfillOptions(L, 2, d)) return err;
    if (gotDesktop && desktop && (d->width != screen.width || d->height != screen.height)) {
        // The picture takes the monitor's size; the window opens over the whole of it.
        if (int err = ResizeDisplay(L, d, LV_CENTER, LV_CENTER, screen.width, screen.height, 1 | 2)) return err;
    }
    if (gotDesktop) d->desktop = desktop;
    d->mode = mode;
    d->screenWidth = width;
    d->screenHeight = height;
    d->screenDepth = depth;
    return 0;
}

static int CmdOpenDisplay(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    lvObjectId id;
    if (int err = ReadObjectIdArg(L, 1, &id)) return err;
    int noSelect = 0, monitor = -1, x = LV_NOPOSITION, y = LV_NOPOSITION;
    if (GetStackTop(L) >= 2) {
        if (GetValueType(L, 2) == LV_TTABLE) {
            GetFieldBool(L, 2, "noselect", &noSelect);
            if (GetFieldInt(L, 2, "monitor", &monitor)) {
                if (monitor < 1) return ERR_MONITORRANGE;
                monitor--;
            }
            GetFieldInt(L, 2, "x", &x);
            GetFieldInt(L, 2, "y", &y);
            lvDisplay *d = nullptr;
            if (int err = FindDisplayById(id, &d)) return err;
            if (d->state != DISPSTATE_CLOSED) return ERR_WRONGUSAGE;
            if (int err = ReadOpenModeOptions(L, d, monitor)) return err;
        } else {
            noSelect = FlagArg(L, 2, 0);
        }
    }
    return OpenDisplayById(L, id, monitor, x, y, noSelect);
}

static int CmdCloseDisplay(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvObjectId id;
    if (int err = ReadObjectIdArg(L, 1, &id)) return err;
    return CloseDisplayById(L, id);
}

static int CmdGetMonitors(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    lvMonitorRect monitors[32];
    int count = GetMonitorList(monitors, 32);
    if (count <= 0) return ERR_MEM;
    PushNewTable(L);
    for (int i = 0; i < count; i++) {
        PushNewTable(L);
        SetFieldInt(L, "x", monitors[i].x);
        SetFieldInt(L, "y", monitors[i].y);
        SetFieldInt(L, "width", monitors[i].width);
        SetFieldInt(L, "height", monitors[i].height);
        SetTableItemRaw(L, -2, i);
    }
    return 1;
}

static int CmdGetDisplayModes(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    int monitor = 1;
    if (GetStackTop(L) >= 1)
        if (int err = ReadIntegerArg(L, 1, &monitor)) return err;
    if (monitor < 1) return ERR_MONITORRANGE;
    static lvScreenMode modes[512];
    int count = 0;
    if (int err = GetDisplayModeList(monitor - 1, modes, 512, &count)) return err;
    if (count == 0) return ERR_NODISPMODES;
    PushNewTable(L);
    for (int i = 0; i < count; i++) {
        PushNewTable(L);
        SetFieldInt(L, "width", modes[i].width);
        SetFieldInt(L, "height", modes[i].height);
        SetTableItemRaw(L, -2, i);
    }
    return 1;
}

static int CmdActivateDisplay(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    lvDisplay *d = nullptr;
    lvObjectId id;
    if (int err = ReadObjectIdArg(L, 1, &id)) return err;
    if (int err = FindDisplayById(id, &d)) return err;
    if (d->state != DISPSTATE_OPEN) return ERR_CLOSEDDISPLAY;
    int behind = FlagArg(L, 2, 0);
    ActivateDisplayWindow(d, behind ? 0 : 1);
    return 0;
}

static int CmdSelectDisplay(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    lvDisplay *d = nullptr;
    lvObjectId id;
    if (int err = ReadObjectIdArg(L, 1, &id)) return err;
    if (int err = FindDisplayById(id, &d)) return err;
    int noActivate = FlagArg(L, 2, 0);
    int err = EndRunningSelection(L);
    SetCurrentDisplay(d);
    if (!noActivate && d->state == DISPSTATE_OPEN) ActivateDisplayWindow(d, 1);
    return err;
}

// The current display, which every command below works on.
static lvDisplay *CurrentOrFail(int *err)
{
    lvDisplay *d = HoldCurrentDisplay();
    *err = d ? 0 : ERR_WRONGUSAGE;
    return d;
}

// SetTitle(title).
static int CmdSetTitle(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    const char *title = CheckStringArg(L, 1, nullptr);
    int err;
    lvDisplay *d = CurrentOrFail(&err);
    if (!d) return err;
    SetDisplayTitle(d, title);
    return 0;
}

// MoveDisplay(x, y).
static int CmdMoveDisplay(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    // A finite number beyond the int range is held at the window system's edge; NaN and
    // the infinities lie nowhere.
    double at[2];
    for (int i = 0; i < 2; i++) {
        at[i] = CheckNumberArg(L, i + 1);
        if (!std::isfinite(at[i])) return ERR_WRONGUSAGE;
    }
    int x = (int)std::clamp(at[0], -2147483647.0, 2147483647.0), y = (int)std::clamp(at[1], -2147483647.0, 2147483647.0);
    int err;
    lvDisplay *d = CurrentOrFail(&err);
    if (!d) return err;
    return MoveDisplayTo(d, x, y);
}

// HideDisplay([ignored]).
static int CmdHideDisplay(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    int err;
    lvDisplay *d = CurrentOrFail(&err);
    return d ? HideDisplayById(d) : err;
}

static int CmdShowDisplay(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    int err;
    lvDisplay *d = CurrentOrFail(&err);
    return d ? ShowDisplayById(L, d) : err;
}

// A size of ChangeDisplaySize: a number, a percentage of the picture's, or NATIVE.
static int ReadDisplaySizeArg(lvState *L, int index, int pictureSize, int monitorSize, int monitorErr, int *out)
{
    if (GetValueType(L, index) == LV_TNUMBER && CheckNumberArg(L, index) == LV_NATIVE) {
        if (monitorErr) return monitorErr;
        *out = monitorSize;
        return 0;
    }
    // Past the int range no size (ERR_OUTOFRANGE); the pixel ceiling refuses what is still
    // too large.
    return WholeFromNumber(GetNumberOrPercentArg(L, index, pictureSize, 1, nullptr), out);
}

// ChangeDisplaySize(width, height[, {x, y, smooth} or smooth]).
static int CmdChangeDisplaySize(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    int err;
    lvDisplay *d = CurrentOrFail(&err);
    if (!d) return err;
    int pw = d->bgpic ? d->bgpic->scaledWidth : d->width, ph = d->bgpic ? d->bgpic->scaledHeight : d->height;
    lvMonitorRect m = {0, 0, 0, 0};
    int monitorErr = GetMonitorRect(d, &m);
    int width = 0, height = 0;
    if ((err = ReadDisplaySizeArg(L, 1, pw, m.width, monitorErr, &width))) return err;
    if ((err = ReadDisplaySizeArg(L, 2, ph, m.height, monitorErr, &height))) return err;
    // KEEPASPRAT in one of them follows the picture's aspect from the other, rounded as
    // every scaling command rounds it.
    if (width == KEEPASPRAT || height == KEEPASPRAT)
        if ((err = ApplyKeepAspect(pw, ph, &width, &height))) return err;
    int x = LV_KEEPPOSITION, y = LV_KEEPPOSITION;
    if (GetStackTop(L) >= 3) {
        if (GetValueType(L, 3) == LV_TTABLE) {
            int smooth = d->smoothScale, present = 0;
            if (GetFieldBool(L, 3, "smooth", &smooth, &present) && present) d->smoothScale = smooth;
            int given = 0;
            x = y = LV_CENTER;
            if (GetFieldInt(L, 3, "x", &x, &given) && given && d->scaledCoordinates && x > 0 && x != LV_KEEPPOSITION)
                x = ScaleDisplayCoordinate(x, d->scaleFactor);
            if (GetFieldInt(L, 3, "y", &y, &given) && given && d->scaledCoordinates && y > 0 && y != LV_KEEPPOSITION)
                y = ScaleDisplayCoordinate(y, d->scaleFactor);
        } else {
            d->smoothScale = FlagArg(L, 3, 0);
        }
    }
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    // Positions are relative to the monitor; centring needs the new outer size.
    if (x != LV_KEEPPOSITION || y != LV_KEEPPOSITION) {
        if (monitorErr) return monitorErr;
        // In 64 bits: a size up to the int range (the pixel ceiling refuses it below) or a
        // position near it, with the borders or the monitor's corner added, passes it.
        auto place = [](int64_t at, int64_t corner, int64_t room, int64_t outer) {
            int64_t p = at == LV_CENTER ? corner + (room - outer) / 2 : at + corner;
            return (int)std::clamp<int64_t>(p, INT32_MIN, INT32_MAX);
        };
        int64_t ow = (int64_t)(d->autoscale ? d->width : width) + d->borderWidth;
        int64_t oh = (int64_t)(d->autoscale ? d->height : height) + d->borderHeight;
        if (x != LV_KEEPPOSITION) x = place(x, m.x, m.width, ow);
        if (y != LV_KEEPPOSITION) y = place(y, m.y, m.height, oh);
    }
    int bits = (d->scaledCoordinates ? 0x20 : 1) | (d->state == DISPSTATE_CLOSED ? 2 : 0);
    // What the script drew over the picture goes with it to the new size.
    lvBitMapHandle *drawn = TakeDrawnBackground(d);
    err = ResizeDisplay(L, d, x, y, width, height, bits);
    if (int kept = PutDrawnBackground(L, d, drawn); !err) err = kept;
    if (drawn && !err && d->state == DISPSTATE_OPEN) RedrawDisplay(L, d, 0x80);
    return TakeDisplayBrushError(d, err);
}

static int CmdBeginRefresh(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    int err;
    lvDisplay *d = CurrentOrFail(&err);
    if (!d) return err;
    return BeginDisplayRefresh(d, FlagArg(L, 1, 0));
}

static int CmdEndRefresh(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    int err;
    lvDisplay *d = CurrentOrFail(&err);
    return d ? EndDisplayRefresh(L, d) : err;
}

// RefreshDisplay([{forcerefresh, forcevideo, novideo, skipclip, skipsats}]).
static int CmdRefreshDisplay(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    int err;
    lvDisplay *d = CurrentOrFail(&err);
    if (!d) return err;
    int flags = 0;
    if (GetStackTop(L) >= 1 && GetValueType(L, 1) == LV_TTABLE) {
        static const struct {
            const char *name;
            int flag;
        } options[] = {{"forcerefresh", 0x80}, {"forcevideo", 4}, {"novideo", 2}, {"skipclip", 0x20},
                       {"skipsats", 0x40}};
        for (const auto &o : options) {
            int on = 0;
            if (GetFieldBool(L, 1, o.name, &on) && on) flags |= o.flag;
        }
    }
    if ((err = CheckRefreshOutput(d))) return err;
    if (d->state == DISPSTATE_OPEN) RedrawDisplay(L, d, flags);
    return 0;
}

static int CmdEnableVWait(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    SetVWaitEnabled(1);
    return 0;
}

static int CmdDisableVWait(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    SetVWaitEnabled(0);
    return 0;
}

static int CmdVWait(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    int err;
    lvDisplay *d = CurrentOrFail(&err);
    if (!d) return err;
    return IsVWaitEnabled() ? VWaitDisplay(L, d) : 0;
}

static int CmdSetFPSLimit(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int limit = 0;
    if (int err = ReadIntegerArg(L, 1, &limit)) return err;
    SetFPSLimit(limit);
    return 0;
}

static int CmdGetFPSLimit(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    PushNumber(L, GetFPSLimit());
    return 1;
}

// ---- Double buffering and Cls ----

// BeginDoubleBuffer([hardware]).
static int CmdBeginDoubleBuffer(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    int hardware = FlagArg(L, 1, 0);
    int err;
    lvDisplay *d = CurrentOrFail(&err);
    return d ? BeginDisplayDoubleBuffer(L, d, hardware) : err;
}

static int CmdEndDoubleBuffer(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    lvDisplay *d = GetCurrentDisplay();
    return d ? EndDisplayDoubleBuffer(L, d) : ERR_NODOUBLEBUFFER;
}

// Flip([sync]): sync defaults to true.
static int CmdFlip(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    int sync = FlagArg(L, 1, 1);
    lvDisplay *d = GetCurrentDisplay();
    return d ? FlipDisplay(L, d, sync) : ERR_NODOUBLEBUFFER;
}

// Cls([colour]): the top byte is ignored.
static int CmdCls(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    uint32_t colour = GetStackTop(L) >= 1 ? (uint32_t)CheckWrappedIntArg(L, 1) : 0;
    return ClsOutput(L, colour);
}

static bool ArgGiven(lvState *L, int index) { return GetStackTop(L) >= index && GetValueType(L, index) != LV_TNIL; }

// SaveSnapshot(file[, kind][, format][, options]).
static int CmdSaveSnapshot(lvState *L)
{
    CheckArgCount(L, 1, 4, 0, 0);
    char path[LV_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s", GetLinkedFileArg(L, 1, 0, nullptr));
    int kind = ArgGiven(L, 2) ? CheckRangedIntArg(L, 2) : SNAP_WINDOW;
    int format = ArgGiven(L, 3) ? CheckRangedIntArg(L, 3) : 0;
    int64_t fill = -1;
    int quality = 90, depth = 8, dither = 0;
    char adapter[256] = "";
    lvUserTag *tags = nullptr;
    if (ArgGiven(L, 4))
        if (int err = ParseSaveImageOptions(L, 4, &format, &fill, &quality, &depth, &dither, adapter, &tags))
            return err;
    int err;
    lvDisplay *d = CurrentOrFail(&err);
    if (d) {
        lvSnapshotSave save = {path, format, quality, dither, adapter[0] ? adapter : nullptr, tags};
        err = SaveDisplaySnapshot(d, kind, &save);
    }
    FreeUserTags(tags, 0);
    return err;
}

// GrabDesktop(id[, {x, y, width, height}]): the handle for Nil.
static int CmdGrabDesktop(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    int nil = 0;
    int number = GetIntArgOrNil(L, 1, &nil);
    int x = LV_NOPOSITION, y = LV_NOPOSITION, width = LV_NOPOSITION, height = LV_NOPOSITION;
    if (ArgGiven(L, 2)) {
        CheckTableArg(L, 2);
        GetFieldInt(L, 2, "x", &x);
        GetFieldInt(L, 2, "y", &y);
        GetFieldInt(L, 2, "width", &width);
        GetFieldInt(L, 2, "height", &height);
    }
    lvObjectId id = {nil ? 0 : number, nullptr};
    if (int err = GrabDesktopBrush(L, GetCurrentDisplay(), &id, x, y, width, height)) return err;
    if (!nil) return 0;
    PushPointer(L, id.handle);
    return 1;
}

// A screen size the script gave: 0 in the request stands for "not given" (the display's own
// size), so a given 0 or a negative size other than NATIVE becomes -1, which full screen refuses.
static int GivenScreenSize(int size) { return size < 1 && size != LV_NATIVE ? -1 : size; }

// ChangeDisplayMode(mode[, width, height][, options]) on the current display.
static int CmdChangeDisplayMode(lvState *L)
{
    CheckArgCount(L, 1, 4, 0, 0);
    int mode = GetValueType(L, 1) == LV_TSTRING ? FindDisplayModeByName(CheckStringArg(L, 1, nullptr))
                                                 : CheckRangedIntArg(L, 1);
    lvModeRequest q;
    InitModeRequest(&q);
    int options = 0;
    if (ArgGiven(L, 2) && GetValueType(L, 2) == LV_TTABLE) {
        options = 2;
    } else if (ArgGiven(L, 2)) {
        q.width = GivenScreenSize(CheckRangedIntArg(L, 2));
        q.height = ArgGiven(L, 3) ? GivenScreenSize(CheckRangedIntArg(L, 3)) : 0;
        if (ArgGiven(L, 4)) options = 4;
    }
    if (options) {
        CheckTableArg(L, options);
        if (GetFieldInt(L, options, "width", &q.width)) q.width = GivenScreenSize(q.width);
        if (GetFieldInt(L, options, "height", &q.height)) q.height = GivenScreenSize(q.height);
        int value = 0, present = 0;
        GetFieldBool(L, options, "keepproportions", &value, &present);
        if (present) q.keepProportions = value;
        present = 0;
        GetFieldBool(L, options, "smoothscale", &value, &present);
        if (present) q.smoothScale = value;
        int monitor = 0;
        if (GetFieldInt(L, options, "monitor", &monitor)) {
            if (monitor < 1) return ERR_MONITORRANGE;
            q.monitor = monitor - 1;
        }
    }
    lvDisplay *d = HoldCurrentDisplay();
    if (!d) return ERR_CLOSEDDISPLAY;
    if (options)
        if (int err = ReadModeBackfillOptions(L, options, d)) return err;
    if (!d->brushCallbacks)
        if (int err = CheckDisplayFree(d)) return err;
    return TakeDisplayBrushError(d, ChangeDisplayModeOf(L, d, mode, &q));
}

// SetDisplayAttributes(table) on the current display.
static int CmdSetDisplayAttributes(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    CheckTableArg(L, 1);
    lvDisplay *d = HoldCurrentDisplay();
    if (!d) return ERR_WRONGUSAGE;
    // Large (two region lists): on the heap, freed even when reading the table raises.
    struct Owned {
        lvAttributeRequest *q = (lvAttributeRequest *)AllocMemory(sizeof(lvAttributeRequest), 1);
        ~Owned() { FreeMemory(q); }
    } owned;
    if (!owned.q) return ERR_MEM;
    int err = ReadAttributeOptions(L, 1, d, owned.q);
    // A display its brush callbacks lock answers that first (ApplyDisplayAttributes).
    if (!err && !d->brushCallbacks) err = CheckDisplayFree(d);
    return err ? err : TakeDisplayBrushError(d, ApplyDisplayAttributes(L, d, owned.q));
}

static const lvCommandEntry displayCommands[] = {
    {"SetSubtitle", UnsupportedCommand},   {"CreateDisplay", CmdCreateDisplay},
    {"FreeDisplay", CmdFreeDisplay},   {"OpenDisplay", CmdOpenDisplay},
    {"CloseDisplay", CmdCloseDisplay}, {"SelectDisplay", CmdSelectDisplay},
    {"ActivateDisplay", CmdActivateDisplay}, {"GetDisplayModes", CmdGetDisplayModes},
    {"GetMonitors", CmdGetMonitors},   {"ChangeDisplaySize", CmdChangeDisplaySize},
    {"SetTitle", CmdSetTitle},         {"MoveDisplay", CmdMoveDisplay},
    {"HideDisplay", CmdHideDisplay},   {"ShowDisplay", CmdShowDisplay},
    {"BeginRefresh", CmdBeginRefresh}, {"EndRefresh", CmdEndRefresh},
    {"EnableVWait", CmdEnableVWait},   {"DisableVWait", CmdDisableVWait},
    {"VWait", CmdVWait},               {"SetFPSLimit", CmdSetFPSLimit},
    {"GetFPSLimit", CmdGetFPSLimit},   {"RefreshDisplay", CmdRefreshDisplay},
    {"BeginDoubleBuffer", CmdBeginDoubleBuffer}, {"EndDoubleBuffer", CmdEndDoubleBuffer},
    {"Flip", CmdFlip},                 {"Cls", CmdCls},
    {"SaveSnapshot", CmdSaveSnapshot}, {"GrabDesktop", CmdGrabDesktop},
    {"ChangeDisplayMode", CmdChangeDisplayMode}, {"SetDisplayAttributes", CmdSetDisplayAttributes},
    {nullptr, nullptr},
};

static const lvConstantEntry displayConstants[] = {
    {"DISPLAY", nullptr, 21},           {"DOUBLEBUFFER", nullptr, 38},
    {"SNAPWINDOW", nullptr, 0},         {"SNAPDISPLAY", nullptr, 1},
    {"SNAPDESKTOP", nullptr, 2},        {"DISPSTATE_OPEN", nullptr, 1},
    {"DISPSTATE_CLOSED", nullptr, 0},   {"DISPSTATE_MINIMIZED", nullptr, 2},
    {"DISPMODE_WINDOWED", nullptr, 1},  {"DISPMODE_FULLSCREEN", nullptr, 2},
    {"DISPMODE_ASK", nullptr, 3},       {"DISPMODE_MODEREQUESTER", nullptr, 4},
    {"DISPMODE_FAKEFULLSCREEN", nullptr, 6}, {"DISPMODE_FULLSCREENSCALE", nullptr, 7},
    {"DISPMODE_SYSTEMSCALE", nullptr, 8}, {"DISPMODE_MODESWITCH", nullptr, 9},
    {"DISPMODE_ASKAUTO", nullptr, 12},  {"DISPMODE_ASKLAYERS", nullptr, 13},
    {"SCALEMODE_NONE", nullptr, 0},     {"SCALEMODE_AUTO", nullptr, 1},
    {"SCALEMODE_LAYER", nullptr, 2},    {"KEEPPOSITION", nullptr, 100000},
    {"ORIENTATION_NONE", nullptr, 0},   {"ORIENTATION_PORTRAIT", nullptr, 1},
    {"ORIENTATION_LANDSCAPE", nullptr, 3}, {"ORIENTATION_PORTRAITREV", nullptr, 2},
    {"ORIENTATION_LANDSCAPEREV", nullptr, 4}, {"DENSITY_NONE", nullptr, 0},
    {"DENSITY_LOW", nullptr, 1},        {"DENSITY_MEDIUM", nullptr, 2},
    {"DENSITY_HIGH", nullptr, 3},       {"IMMERSIVE_NONE", nullptr, 0},
    {"IMMERSIVE_NORMAL", nullptr, 1},   {"IMMERSIVE_LEANBACK", nullptr, 2},
    {"IMMERSIVE_STICKY", nullptr, 3},
    // What GetAttribute(DISPLAY, id, ...) answers, by name (ATTRPUBSCREEN and ATTRXSERVER are
    // names only: asked for, they are an unknown attribute).
    {"ATTRWIDTH", nullptr, 0},           {"ATTRHEIGHT", nullptr, 1},          {"ATTRMAXWIDTH", nullptr, 2},
    {"ATTRMAXHEIGHT", nullptr, 3},       {"ATTRBGPIC", nullptr, 4},           {"ATTRLAYERS", nullptr, 6},
    {"ATTRXPOS", nullptr, 7},            {"ATTRYPOS", nullptr, 8},            {"ATTRCURSORX", nullptr, 21},
    {"ATTRCURSORY", nullptr, 22},        {"ATTRBORDERLEFT", nullptr, 24},     {"ATTRBORDERTOP", nullptr, 25},
    {"ATTRBORDERRIGHT", nullptr, 26},    {"ATTRBORDERBOTTOM", nullptr, 27},   {"ATTRHOSTWIDTH", nullptr, 28},
    {"ATTRHOSTHEIGHT", nullptr, 29},     {"ATTRFONTASCENDER", nullptr, 30},   {"ATTRFONTDESCENDER", nullptr, 31},
    {"ATTRFONTNAME", nullptr, 32},       {"ATTRFONTSIZE", nullptr, 33},       {"ATTRFONTSCALABLE", nullptr, 34},
    {"ATTRFONTAA", nullptr, 35},         {"ATTRPOINTER", nullptr, 38},        {"ATTRSTATE", nullptr, 40},
    {"ATTRACTIVE", nullptr, 41},         {"ATTRMODE", nullptr, 42},           {"ATTRSCALEMODE", nullptr, 43},
    {"ATTRSCALEWIDTH", nullptr, 44},     {"ATTRSCALEHEIGHT", nullptr, 45},    {"ATTRBORDERLESS", nullptr, 46},
    {"ATTRFIXED", nullptr, 47},          {"ATTRSIZEABLE", nullptr, 48},       {"ATTRNOHIDE", nullptr, 49},
    {"ATTRNOMODESWITCH", nullptr, 50},   {"ATTRTITLE", nullptr, 51},          {"ATTRMARGINLEFT", nullptr, 52},
    {"ATTRMARGINRIGHT", nullptr, 53},    {"ATTROUTPUTDEVICE", nullptr, 54},   {"ATTRDOUBLEBUFFER", nullptr, 55},
    {"ATTRHOSTDEPTH", nullptr, 56},      {"ATTRNOCLOSE", nullptr, 61},        {"ATTRMASKMODE", nullptr, 63},
    {"ATTRALPHAINTENSITY", nullptr, 64}, {"ATTRRAWWIDTH", nullptr, 67},       {"ATTRRAWHEIGHT", nullptr, 68},
    {"ATTRLAYERSON", nullptr, 69},       {"ATTRORIENTATION", nullptr, 70},    {"ATTRKEYBOARD", nullptr, 71},
    {"ATTRPUBSCREEN", nullptr, 76},      {"ATTRDENSITY", nullptr, 77},        {"ATTRXDPI", nullptr, 78},
    {"ATTRYDPI", nullptr, 79},           {"ATTRMONITOR", nullptr, 86},        {"ATTRADAPTER", nullptr, 87},
    {"ATTRMENU", nullptr, 88},           {"ATTRHOSTMONITORS", nullptr, 89},   {"ATTRXSERVER", nullptr, 90},
    {"ATTRMAXIMIZED", nullptr, 92},      {"ATTRHOSTTITLEBARHEIGHT", nullptr, 93}, {"ATTRHOSTTASKBAR", nullptr, 94},
    {"ATTRSPRITES", nullptr, 95},        {"ATTRHOSTSCALEX", nullptr, 96},     {"ATTRHOSTSCALEY", nullptr, 97},
    {"ATTRHOSTSCALE", nullptr, 100},     {"ATTRIMMERSIVEMODE", nullptr, 101}, {"ATTRSYSTEMBARS", nullptr, 102},
    {"ATTRDEPTH", nullptr, 103},         {"ATTRPALETTE", nullptr, 104},       {"ATTRTRANSPARENTPEN", nullptr, 105},
    {"ATTRCYCLE", nullptr, 106},         {"ATTRPEN", nullptr, 107},           {"ATTRPALETTEMODE", nullptr, 108},
    {"ATTRDITHERMODE", nullptr, 109},    {"ATTRSHADOWPEN", nullptr, 111},     {"ATTRBORDERPEN", nullptr, 112},
    {"ATTRFONTDEPTH", nullptr, 113},     {"ATTRFONTPALETTE", nullptr, 114},   {"ATTRFONTTRANSPARENTPEN", nullptr, 115},
    {"ATTRFONTTYPE", nullptr, 116},      {"ATTRFONTENGINE", nullptr, 117},    {"ATTRFONTCHARMAP", nullptr, 118},
    {"ATTRBULLETPEN", nullptr, 119},     {"ATTRINTERPOLATE", nullptr, 120},   {"ATTRSCALESWITCH", nullptr, 121},
    {"ATTRFONTLOADER", nullptr, 124},    {"ATTRFONTHEIGHT", nullptr, 125},    {"ATTRFONTFORMAT", nullptr, 128},
    {nullptr, nullptr, 0},
};

const lvConstantEntry *GetDisplayConstants(void)
{
    return displayConstants;
}

// ---- Plug-in entries ---------------------------------------------------------------------

struct lvPluginLock {
    lvBitMapLock lock;
};

static uintptr_t PluginLockBitMap(void *bitmap, uint32_t, lvPluginBitMapInfo *info, const lvPluginTag *tags)
{
    if (!bitmap || !info) return 0;
    int readOnly = 0;
    for (const lvPluginTag *t = tags; t && t->tag; t++)
        if (t->tag == 1) readOnly = t->value != 0;
    lvPluginLock *held = (lvPluginLock *)AllocMemory(sizeof(lvPluginLock), 1);
    if (!held) return 0;
    // The adapter's own bitmaps are raw backings; otherwise the runtime handed its handle.
    int mode = (readOnly ? LOCK_READONLY : 0) | (AdapterOwnsBitmaps() ? LOCK_RAW : 0);
    if (!LockBitmapHandle(bitmap, mode, &held->lock)) {
        FreeMemory(held);
        return 0;
    }
    info->pixels = held->lock.pixels;
    info->rowLength = held->lock.rowLength;
    info->format = held->lock.format;
    info->bytesPerPixel = held->lock.bytesPerPixel;
    info->width = held->lock.width;
    info->height = held->lock.height;
    return (uintptr_t)held;
}

static void PluginUnLockBitMap(uintptr_t token)
{
    lvPluginLock *held = (lvPluginLock *)token;
    if (!held) return;
    UnlockBitmapHandle(&held->lock);
    FreeMemory(held);
}

static int PluginFindDisplay(const lvPluginObjectId *id, void *handle, void **handleOut, lvPluginObjectId *idOut)
{
    lvDisplay *d = nullptr;
    if (id) {
        if (int err = FindDisplayById(lvObjectId{id->number, id->handle}, &d)) return err;
    } else if (!(d = FindDisplayByHandle(handle))) {
        return ERR_FINDDISPLAY;
    }
    if (handleOut) *handleOut = d->handle;
    if (idOut) *idOut = {d->header.identifier, d->header.handle};
    return 0;
}

static int PluginWaitEvents(lvState *L)
{
    return WaitDisplayEvents(L);
}

static int PollRuntimeDisplayEvents(lvState *L, int mode);

static void AdapterInstalledEntry(lvPluginRecord *record, uint32_t word, const lvPluginTag *tags)
{
    NoteDisplayAdapter(record, word, tags);
    // Only an adapter has events to poll between lines; runs without one keep their
    // interpreter free of a line hook.
    lvStartupHooks hooks = {};
    hooks.PollRuntimeEvents = PollRuntimeDisplayEvents;
    SetStartupHooks(&hooks);
    if (lvState *L = GetMainVMState()) InstallLineHook(L);
}

// ---- Event hooks ---------------------------------------------------------------------------

static lvDisplay *HookCurrentDisplay(void) { return GetCurrentDisplay(); }
static lvDisplayEvents *HookDisplayEvents(lvDisplay *d) { return d ? &d->events : nullptr; }
static lvDisplay *HookNextDisplay(lvDisplay *d) { return d ? (lvDisplay *)d->header.next : FirstDisplay(); }
static int HookHaveAdapter(void) { return GetDisplayAdapter() != nullptr; }
static uint32_t HookQualifiers(lvDisplay *d) { return GetDisplayQualifiers(d); }
static void HookCloseHandled(lvDisplay *d, int handled) { SetDisplayCloseHandled(d, handled); }
static lvEventId HookDisplayId(lvDisplay *d)
{
    return lvEventId{(uintptr_t)d->header.identifier, (uintptr_t)d->header.handle};
}
// The display's fields of size, move, mouse-move and drop messages.
static void HookFillDisplayFields(lvState *, const lvEventCallback *record, lvEventMessage *message)
{
    const lvDisplay *d = record->display;
    if (!d) return;
    switch (record->kind) {
    case CALLBACK_SIZEWINDOW:
        AddMessageNumber(message, "width", d->bgpic ? d->bgpic->scaledWidth : d->width);
        AddMessageNumber(message, "height", d->bgpic ? d->bgpic->scaledHeight : d->height);
        break;
    case CALLBACK_MOVEWINDOW:
        AddMessageNumber(message, "x", d->x);
        AddMessageNumber(message, "y", d->y);
        break;
    case CALLBACK_MOUSEMOVE: {
        // The place the move was made at; a record without one reads the pointer now.
        int x = 0, y = 0;
        if (record->hasCoordinates) WindowToDisplayUnits(d, record->x, record->y, &x, &y);
        else DisplayMouseUnits(d, &x, &y);
        AddMessageNumber(message, "x", x);
        AddMessageNumber(message, "y", y);
        break;
    }
    case CALLBACK_BUTTON:
        FillButtonFields(record, message);
        break;
    case CALLBACK_DROPFILE: {
        int x = 0, y = 0;
        WindowToDisplayUnits(d, record->x, record->y, &x, &y);
        AddMessageNumber(message, "x", x);
        AddMessageNumber(message, "y", y);
        break;
    }
    default:
        break;
    }
}

static void HookPointToDisplayUnits(lvDisplay *d, int32_t *x, int32_t *y)
{
    int dx = 0, dy = 0;
    WindowToDisplayUnits(d, *x, *y, &dx, &dy);
    *x = dx;
    *y = dy;
}

static void HookKeyName(int32_t code, int raw, char *text, size_t size)
{
    KeyCodeText(code, raw ? KEYNAME_RAW : KEYNAME_EVENT, text, size);
}

static int HookAcceptDrops(lvDisplay *d, int accept)
{
    if (!d || !d->window) return 0;
    LockDisplayList();
    d->window->acceptDrops = accept ? 1 : 0;
    UnlockDisplayList();
    return 0;
}

// ---- Start-up --------------------------------------------------------------------------------

// The run's display 1 is the default one start-up added: the applet declared none.
static bool defaultDisplayOnly = false;

// That display, made only at the script's first command that may reach it (see
// StartupDisplays): its record's options as the preload had them.
struct lvPostponedDisplay {
    bool waiting;              // the preload left it to the first command
    lvDisplayOptions options;  // the default record's options, start-up overrides applied
    lvLinkedObject object;     // the record, its payload the options above
    int backgroundLinked;      // the preload's BGPic 1 flag
};
static lvPostponedDisplay postponed;

// Display 1 with its defaults when the applet declares none; the header's display
// settings, then (unless switched off) the start-up options, go into the records.
static int ApplyDisplaySettings(lvState *, lvAppletRecord *record)
{
    if (int err = ApplyAppletDisplaySettings(record)) return err;
    bool haveOne = false, other = false;
    for (lvLinkedObject *o = record->linkedObjects; o; o = o->next) {
        if (o->type == 10 && o->identifier == 1) haveOne = true;
        else if (o->type == 10) other = true;
    }
    defaultDisplayOnly = !haveOne && !other;
    postponed.waiting = false;
    if (!haveOne)
        if (int err = AddDefaultDisplayRecord(record, record->title[0] ? record->title : "Lumivarra")) return err;
    const lvRuntimeConfig *config = GetStartupState()->config;
    if (!record->noDisplayOverrides && !(config && config->noDisplayOverrides))
        ApplyStartupDisplayOverrides(record, config && config->allDisplays);
    return 0;
}

// The preload's display step. The default display 1 of an applet that declares none is
// only recorded when its window will wait for the first command (no adapter, no plug-in):
// its picture and buffers, some megabytes for a window a run that only prints never
// opens, are made with it.
static int CreateStartupDisplay(lvState *L, lvLinkedObject *object, int backgroundLinked)
{
    if (defaultDisplayOnly && object->identifier == 1 && object->payload && !GetDisplayAdapter() &&
        !GetFirstPluginNode()) {
        postponed.waiting = true;
        std::memcpy(&postponed.options, object->payload, sizeof postponed.options);
        postponed.object = *object;
        postponed.object.next = nullptr;
        postponed.object.name = nullptr;
        postponed.object.payload = &postponed.options;
        postponed.object.freePayload = nullptr;
        postponed.backgroundLinked = backgroundLinked;
        return 0;
    }
    return CreatePresetDisplay(L, object, backgroundLinked);
}

// The first command that may reach a display: display 1 is made as the preload would have
// made it (its picture is BGPic 1), becomes current and opens; unless the script's first
// such command made display 1 itself (CreateBeforeStartupOpening).
static int OpenPostponedDisplay(lvState *L)
{
    if (postponed.waiting) {
        postponed.waiting = false;
        SetRuntimeFlags(L, LV_FLAG_PRELOAD, 1, 0);
        int err = CreatePresetDisplay(L, &postponed.object, postponed.backgroundLinked);
        SetRuntimeFlags(L, LV_FLAG_PRELOAD, 0, 0);
        if (err) return err;
    }
    if (lvDisplay *one = FirstDisplay()) SetCurrentDisplay(one);
    return OpenStartupDisplays(L);
}

// CreateDisplay while the opening of the applet's default display 1 still waits for the
// first command. CreateDisplay(1, {hidden = True}) is how a script that wants no window
// says so: display 1 is made hidden in place of the default, and the start-up opening
// that follows opens nothing for it (so a command-line tool shows no window). Any other
// call finds display 1 opened first, as every command does.
static int CreateBeforeStartupOpening(lvState *L, int number, int nil, lvDisplayRequest *request, lvDisplay **made)
{
    if (HasDeferredStart()) {
        if (nil || number != 1 || !(request->styleFlags & DSTYLE_HIDDEN)) {
            if (int err = RunDeferredStart(L)) return err;
        } else {
            postponed.waiting = false;
            if (int err = CreateDisplayFromRequest(L, number, nil, request, made)) return err;
            return RunDeferredStart(L);
        }
    }
    return CreateDisplayFromRequest(L, number, nil, request, made);
}

// The deferred openings: a window that cannot open leaves display 1 closed and marked,
// with the reason for the report.
static int NoteUnopened(int err)
{
    if (err == ERR_WINDOW) {
        MarkUnopenedDisplays();
        NoteWindowFailure(NativeVideoFailure());
    }
    return err;
}
static int OpenPostponedDisplayOrMark(lvState *L) { return NoteUnopened(OpenPostponedDisplay(L)); }
static int OpenStartupDisplaysOrMark(lvState *L) { return NoteUnopened(OpenStartupDisplays(L)); }

// The commands that leave the display's opening waiting: the console's, and CreateDisplay,
// which decides for itself.
static bool DisplayStartExempt(lvCommandFunction command)
{
    return IsConsoleCommand(command) || command == CmdCreateDisplay;
}

static int StartupDisplays(lvState *L)
{
    // Without an adapter the displays are the platform's own windows.
    if (!GetDisplayAdapter())
        if (int err = UseNativeDisplayWindows()) return err;
    UseAdapterEventLoop();
    // An applet that declares no display gets display 1 all the same, but its window (and
    // the display server's connection) waits for the first command that is not the
    // console's: every command sees the display open as it always did, and a run that
    // only prints and ends never connects. Not with a plug-in, whose start-up hook may
    // reach the display without a command.
    if (postponed.waiting) {
        DeferUntilCommand(OpenPostponedDisplayOrMark, DisplayStartExempt);
        return 0;
    }
    lvDisplay *one = FirstDisplay();
    if (defaultDisplayOnly && !GetDisplayAdapter() && !GetFirstPluginNode() && one && !one->header.next &&
        one->state == DISPSTATE_CLOSED) {
        SetCurrentDisplay(one);
        DeferUntilCommand(OpenStartupDisplaysOrMark, DisplayStartExempt);
        return 0;
    }
    // Displays the applet declares open now: one that cannot ends the run, its report
    // saying why on the next line as a command's does.
    int err = OpenStartupDisplays(L);
    if (err == ERR_WINDOW && NativeVideoFailure()[0]) SetErrorDetail(ERR_WINDOW, NativeVideoFailure());
    return err;
}

static int PollRuntimeDisplayEvents(lvState *L, int mode)
{
    return PollDisplayEvents(L, mode);
}

// The tail reader's shape for stored display records.
static int ReadDisplayTail(lvAppletCursor *cursor, lvLinkedObject *object, int major, int minor)
{
    return ReadAppletDisplayRecord(cursor, object, major, minor);
}

// ---- Open and close --------------------------------------------------------------------------

int OpenDisplayLibrary(lvState *L)
{
    if (int err = InitLoopSignals()) return err;
    InstallDisplayDrawing();
    NoteDisplayScriptThread();
    if (int err = RegisterCommandTable(L, displayCommands, "display")) return err;
    AddWindowCommandTable(displayCommands);
    return RegisterObjectType(LV_TYPE_DISPLAY, "Displays", DisplayListHead(), GetDisplayAttribute, nullptr, 0);
}

void CloseDisplayLibrary(lvState *L, int)
{
    ShowHeldPresents(nullptr);
    ShutdownDisplays(L);
    FreeStartupDesktop();
    StopNativeWindows();
}

static void CloseBGPicStep(lvState *, int)
{
    FreeAllBGPics();
}

void InstallDisplayLibrary(void)
{
    static const lvDisplayPluginEntries entries = {
        AdapterInstalledEntry, PostAdapterEvent,  PostAdapterEventMain, PollDisplayEvents,
        PluginWaitEvents,      DispatchPluginEventNow, PluginLockBitMap, PluginUnLockBitMap,
        PluginFindDisplay,
        AttachDisplayMirror, DetachDisplayMirror, RefreshMirror, ResizeDisplayFromMirror, PostMirrorInput,
        GetMirrorDisplayAttrs, RefreshAdapterDisplay,
    };
    SetDisplayPluginEntries(&entries);
    lvEventDisplayHooks displays = {};
    displays.CurrentDisplay = HookCurrentDisplay;
    displays.GetDisplayEvents = HookDisplayEvents;
    displays.NextDisplay = HookNextDisplay;
    displays.HaveDisplayAdapter = HookHaveAdapter;
    displays.SwitchDisplayMode = SwitchDisplayModeFromWindow;
    displays.GetQualifiers = HookQualifiers;
    displays.SetCloseHandled = HookCloseHandled;
    displays.GetDisplayId = HookDisplayId;
    displays.FillDisplayFields = HookFillDisplayFields;
    displays.SuppressSizeEvent = SuppressAutoscaleSizeEvent;
    displays.AcceptDroppedFiles = HookAcceptDrops;
    displays.CollectWindowChanges = CollectNativeWindowChanges;
    displays.PointToDisplayUnits = HookPointToDisplayUnits;
    SetBGPicButtonFreer([](lvBGPic *bgpic, int release) {
        if (release) FreeBGPicButtons(GetPluginScriptState(), bgpic);
        else DiscardBGPicButtons(bgpic);
    });
    displays.MatchButtons = MatchButtonEvent;
    displays.ButtonHover = ButtonHoverPass;
    displays.KeyName = HookKeyName;
    displays.WatchClipboard = WatchDisplayClipboard;
    // Each gathering of events is a frame's end: what was held back is shown first, and
    // the videos' frames go over it.
    displays.DrawPendingVideoFrames = [](lvState *L) {
        ShowHeldPresents(nullptr);
        DrawPendingVideoFrames(L);
    };
    SetEventDisplayHooks(&displays);
    SetLinkedTailReader(10, ReadDisplayTail);
    SetBackfillReader(ReadAppletBackfillBlock);
    SetLibraryRow("display", OpenDisplayLibrary, GetDisplayConstants);
    SetLibraryCloseStep("displays", CloseDisplayLibrary);
    SetLibraryCloseStep("bgpics", CloseBGPicStep);
    lvStartupHooks startup = {};
    startup.ApplyAppletDisplaySettings = ApplyDisplaySettings;
    startup.OpenStartupDisplays = StartupDisplays;
    startup.RunMainLoop = RunDisplayMainLoop;
    startup.CreatePresetDisplay = CreateStartupDisplay;
    startup.AskForApplet = AskForAppletFile;
    SetStartupHooks(&startup);
}

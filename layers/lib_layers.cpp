// lib_layers.cpp - the "layers" library: switching layers on and off for the current
// display and working on the layers of its BGPic (insert, copy, remove, undo, reorder,
// show, hide, move, name, query, dump), GetAttribute on layers, and the service tables the
// library installs while it is open.
//
// Depends on: layers/lvlayer.h, images/lvoffscreen.h, raster/lvblit.h, runtime/.
// Limits: script thread only.
#include <cstdio>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "base/lverrors.h"
#include "images/lvbrush.h"
#include "images/lvoffscreen.h"
#include "layers/lvasyncdraw.h"
#include "layers/layer_commands.h"
#include "layers/lvanim.h"
#include "layers/lvlayer.h"
#include "layers/lvlayervideo.h"
#include "layers/lvsprite.h"
#include "raster/lvblit.h"
#include "raster/lvdrawhold.h"
#include "raster/lvdrawstate.h"
#include "raster/lvrect.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/objectuse.h"
#include "runtime/libs_core.h"
#include "ui/display.h"
#include "ui/display_layers.h"

// Runs the script commands that change and query the layers of the current display's BGPic, and
// hooks the layer system into the display, image and object libraries while the library is open. A
// typical command checks its argument count, gets the BGPic from BeginLayerCommand, turns its
// arguments into layers with ReadLayerArgument or ReadLayerOrGroup, and only then changes
// anything. Visible changes gather the affected bounds in a Rect or lvLayerArea and repaint once
// at the end. Commands return an error code, or the number of results they pushed.
// OpenLayersLibrary registers the command table and installs the services, and CloseLayersLibrary
// frees the layers before it takes the services away.
void InstallLayerComposition(int on);
void InstallImageLayerTable(int on);
void InstallProducerTables(int on);

// Reads an on/off argument: a number counts as on when it is not 0, other values go by their
// truth. A missing argument and an explicit nil both give the caller's absent value, which is how
// FreeLayers defaults to 1 and InsertLayer's hidden to 0.
int SwitchArg(lvState *L, int index, int absent)
{
    int type = GetValueType(L, index);
    if (type == LV_TNONE || type == LV_TNIL) return absent;
    if (type == LV_TNUMBER) return ValueToNumber(L, index) != 0;
    return ValueToBoolean(L, index) != 0;
}

// Turns a number or a name into a layer position. The test is on the value's type, so a string of
// digits is looked up as a name. A number is not checked against the layers here: callers pass it
// to GetLayerByIndex and must test the result for null.
int ReadLayerArgument(lvState *L, int i, const lvBGPic *b, int *n)
{
    int t = GetValueType(L, i);
    if (t == LV_TNUMBER) {
        *n = CheckRangedIntArg(L, i);
        return 0;
    }
    if (t == LV_TSTRING) {
        const char *name = ValueToString(L, i);
        *n = FindLayerByName(b, name);
        // Position 0 means that no layer has the name, so real positions start at 1.
        if (*n) return 0;
        SetErrorStringArg(name);
        return ERR_FINDLAYER;
    }
    SetErrorNumberArg(i);
    return ERR_STRORNUM;
}

// Like ReadLayerArgument, but a string may also name a group, in which case all its members are
// appended in list order. On success out holds at least one layer, and each has been passed to
// HoldRecordForCommand.
int ReadLayerOrGroup(lvState *L, int i, const lvBGPic *b, std::vector<lvLayer *> *out)
{
    int t = GetValueType(L, i);
    if (t == LV_TSTRING) {
        const char *name = ValueToString(L, i);
        // A layer's own name wins over a group of the same name: the group is only looked at when
        // no layer matches.
        if (int n = FindLayerByName(b, name)) {
            out->push_back(GetLayerByIndex(b, n));
            HoldRecordForCommand(out->back());
            return 0;
        }
        if (LayerGroupExists(b, name))
            for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l))
                if (LayerHasGroup(l, name)) {
                    out->push_back(l);
                    HoldRecordForCommand(l);
                }
        // A group that exists but has no member in this BGPic leaves out empty and ends in the
        // same error as an unknown name.
        if (!out->empty()) return 0;
        SetErrorStringArg(name);
        return ERR_FINDLAYER;
    }
    int n;
    if (int code = ReadLayerArgument(L, i, b, &n)) return code;
    lvLayer *l = GetLayerByIndex(b, n);
    // This is where a number outside the layers is caught, before it can reach out as a null
    // pointer.
    if (!l) return ERR_LAYERRANGE;
    out->push_back(l);
    HoldRecordForCommand(l);
    return 0;
}

// Common start of the layer commands: it checks that the current output can take layer work, then
// fetches and holds the BGPic. On any nonzero return the caller must stop, since *b may be unset
// or null.
int BeginLayerCommand(lvBGPic **b)
{
    AnswerIfDrawTargetUnopened();
    if (int code = CheckLayerOutput(1)) return code;
    *b = CurrentLayerBGPic();
    HoldRecordForCommand(*b);
    return *b ? 0 : ERR_NOLAYERS;
}

// Grows the area to the smallest rectangle around itself and the new one; x2 and y2 lie just past
// the last pixel. Adding 10,10 sized 20x20 and then 0,15 sized 5x5 gives x1 0, y1 10, x2 30, y2
// 30, which Refresh passes on as 0,10 sized 30x20.
void lvLayerArea::Add(int x, int y, int w, int h)
{
    // An empty rectangle must not count, or its position alone would stretch the area.
    if (w < 1 || h < 1) return;
    // The first rectangle is taken as it is, because the corners hold nothing to compare with yet.
    if (empty) {
        x1 = x, y1 = y, x2 = x + w, y2 = y + h;
        empty = false;
        return;
    }
    if (x < x1) x1 = x;
    if (y < y1) y1 = y;
    if (x + w > x2) x2 = x + w;
    if (y + h > y2) y2 = y + h;
}

// Uses the bounds of stage 2, the last of the three graphics records. The bounds are read at the
// moment of the call, so a command that moves a layer has to call this both before and after.
void lvLayerArea::AddLayer(const lvLayer *l)
{
    int x, y, w, h;
    GetLayerBounds(l, l->graphics[2], &x, &y, &w, &h);
    Add(x, y, w, h);
}

void lvLayerArea::Refresh(lvState *L, lvBGPic *b) const
{
    if (!empty) RefreshLayerArea(L, b, x1, y1, x2 - x1, y2 - y1);
}

// Sets the layer's anchor point to x, y in each of its graphics stages and works out the top-left
// corner from it. It only writes coordinates: collecting the old and new bounds and redrawing are
// left to the caller.
void PlaceLayer(lvLayer *l, int x, int y)
{
    x = ClampLayerPosition(x), y = ClampLayerPosition(y);
    for (int s = 0; s < 3; s++) {
        lvLayerGraphics *g = l->graphics[s];
        // Neighbouring stages may share one record. Skipping a shared one keeps stage 2's scaling
        // below from being applied to a record that also serves stage 1.
        if (s && (g == l->graphics[s - 1])) continue;
        g->x = x, g->y = y;
        // Stage 2 of its own lies in the display's pixels.
        if (s == 2 && g->scaleX > 0)
            g->x = ScaleLayerPosition(x, g->scaleX), g->y = ScaleLayerPosition(y, g->scaleY);
        if (l->type == LAYER_LINE) {
            // A line keeps its own offset from the point to the corner, so the anchor plays no
            // part.
            g->left = x - g->lineX, g->top = y - g->lineY;
        } else {
            // The anchor is a fraction of the source size, cut to a whole pixel: with x 200,
            // anchorX 0.5 and a width of 101, 50 is taken off and left is 150 plus layoutX.
            g->left = x - (int)(l->anchorX * g->sourceWidth) + g->layoutX;
            g->top = y - (int)(l->anchorY * g->sourceHeight) + g->layoutY;
        }
        g->savedLeft = g->left, g->savedTop = g->top;
    }
}

namespace {

// Stands for a coordinate the script left out; ShowLayer compares against it to keep the layer's
// present x or y.
const int USELAYERPOSITION = LAYER_KEEPPOSITION;
// The layers a command changes: their old and new bounds, merged and redrawn at the end.
struct Rect {
    // The rectangles live in the shared DrawingState.dirtyRects, not in this object. So a Rect has
    // to be made before the first AddLayer of a command, and two of them alive at once would work
    // on the same list.
    Rect() { BeginLayerDirtyRects(); }
    void AddLayer(const lvLayer *l) { AddLayerDirtyRect(&DrawingState.dirtyRects, l, l->graphics[2]); }
    void Refresh(lvState *L, lvBGPic *b) const { FlushLayerDirtyRects(L, b); }
};

int ArgCount(lvState *L) { return GetStackTop(L); }
int IntArg(lvState *L, int i) { return CheckIntArg(L, i); }
// An explicit nil counts as left out, so a script can skip a middle argument and still give a
// later one.
int OptIntArg(lvState *L, int i, int def) { return i <= ArgCount(L) && GetValueType(L, i) != LV_TNIL ? IntArg(L, i) : def; }
int Begin(lvBGPic **b) { return BeginLayerCommand(b); }

void RefreshWhole(lvState *L, lvBGPic *b) { RefreshLayerArea(L, b, 0, 0, LayerPixelsWidth(b), LayerPixelsHeight(b)); }

// ---- Switching -------------------------------------------------------------------------------

int CmdEnableLayers(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    lvSelectDisplay *d = GetSelectDisplay();
    if (!d) return ERR_OUTPUTDEVICE;
    // Tested ahead of the refusals, so enabling layers twice succeeds even while an async draw
    // runs.
    if (d->layersOn) return 0;
    // A draw runs on layers or on the plain picture: it cannot change under it.
    if (DisplayHasAsyncDraws(GetCurrentDisplay())) return ERR_LAYERSWITCH;
    if (d->doubleBufferActive) return ERR_ENDDOUBLEBUFFER;
    if (d->blit.target.kind != OUTPUT_DISPLAY) return ERR_LAYERSON;
    if (d->ownBGPic && CountSpritesOnScreen(d->ownBGPic) > 0) return ERR_NOSPRITES;
    // layersOn and the blitter's own copy of the flag change together here and in
    // CmdDisableLayers; if they differed, commands and drawing would disagree about whether layers
    // are on.
    d->layersOn = 1;
    d->blit.layers = 1;
    // Layers that stayed in the BGPic while the switch was off become visible again at once, so
    // the whole picture is redrawn.
    if (d->ownBGPic && FirstLayer(d->ownBGPic)) RefreshWhole(L, d->ownBGPic);
    return 0;
}

// Turns the switch off without freeing any layer: they stay on the BGPic, and CmdEnableLayers
// shows them again. The refusals come before the first change, so a refused call leaves the state
// as it was.
int CmdDisableLayers(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    lvSelectDisplay *d = GetSelectDisplay();
    if (!d) return ERR_OUTPUTDEVICE;
    if (DisplayHasAsyncDraws(GetCurrentDisplay())) return ERR_LAYERSWITCH;
    if (d->blit.target.kind != OUTPUT_DISPLAY) return ERR_LAYERSON;
    // A layer-scaled display shows its picture through the layers.
    if (lvDisplay *shown = GetCurrentDisplay(); shown && shown->layerScale) return ERR_NODISLAYERS;
    if (d->ownBGPic)
        if (int code = CheckLayerListFree(d->ownBGPic)) return code;
    // StopAll is null when no video support has filled it in. Video layers are stopped before the
    // flags drop.
    if (void (*stop)(lvState *) = GetLayerVideoServices()->StopAll) stop(L);
    d->layersOn = 0;
    d->blit.layers = 0;
    return 0;
}

// The picture as shown, layers included, becomes the display's background.
void BakeLayers(lvState *L, lvSelectDisplay *d)
{
    lvBlitDisplay &bd = d->blit;
    if (!bd.picture) return;
    int w = bd.picture->width, h = bd.picture->height;
    // A picture may have an RGB form, a chunky form or both. Each is copied one to one in the
    // picture's full size, and only where both the shown and the background side exist.
    if (bd.shown.rgb && bd.background.rgb)
        BlitImage(L, bd.shown.rgb, 0, 0, bd.background.rgb, nullptr, nullptr, 0, 0, 0, w, h, w, h, w, h,
                  BLIT_NOSPRITES | BLIT_NOOUTPUT | BLIT_NOREGION, nullptr, nullptr, nullptr, nullptr, -1,
                  PALETTEMODE_PEN, -1, -1, nullptr, nullptr);
    if (bd.shown.chunky && bd.background.chunky)
        BlitImage(L, nullptr, 0, 0, nullptr, bd.background.chunky, bd.picture->palette, bd.picture->depth, 0, 0, w,
                  h, w, h, w, h, BLIT_NOSPRITES | BLIT_NOOUTPUT | BLIT_NOREGION, nullptr, nullptr, bd.shown.chunky,
                  bd.picture->palette, -1, PALETTEMODE_PEN, -1, -1, nullptr, nullptr);
}

// Frees all layers of the current BGPic. With keep their look stays behind in the background,
// without it the picture is redrawn as it is beneath them. Both loops of checks run before
// anything is changed, so one busy layer stops the whole command.
int FreeLayers(lvState *L, int keep)
{
    lvBGPic *b;
    if (int code = Begin(&b)) return code;
    for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l))
        if (IsLayerInAsyncDraw(l)) return ERR_REMADLAYER;
    if (int code = CheckLayerListFree(b)) return code;
    lvSelectDisplay *d = GetSelectDisplay();
    // When the output is a BGPic, keeping is allowed only if that output's selected record is the
    // one whose layers are freed, as BakeLayers works on the display's own pictures.
    if (keep && d->blit.target.kind == OUTPUT_BGPIC) {
        lvBGPic *out = GetCurrentOutput();
        if (out && out->selectedRecord != b) return ERR_WRONGUSAGE;
    }
    // Has to come before FreeLayerList: BakeLayers reads the shown picture while the layers are
    // still part of it.
    if (keep) BakeLayers(L, d);
    FreeLayerList(L, b, 1);
    if (!keep) RefreshWhole(L, b);
    return 0;
}

// Without an argument the layers' look is kept; FreeLayers(0) does the same as RemoveLayers.
int CmdFreeLayers(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    return FreeLayers(L, SwitchArg(L, 1, 1));
}

int CmdRemoveLayers(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    return FreeLayers(L, 0);
}

// ---- Making and removing ---------------------------------------------------------------------

int CmdInsertLayer(lvState *L)
{
    CheckArgCount(L, 5, 6, 0, 0);
    int position = IntArg(L, 1), type = IntArg(L, 2);
    // LAYER_LAYER tells InsertLayerAt to copy a layer, with a layer position in place of an object
    // id. CmdCopyLayer is the way to that, so scripts may not pass the type here.
    if (type == LAYER_LAYER) return ERR_WRONGUSAGE;
    lvObjectId id = GetObjectIdArg(L, 3);
    int x = IntArg(L, 4), y = IntArg(L, 5);
    // Tells a hidden argument of false from one left out or nil: hidden is 0 in both cases, but
    // InsertLayerAt is also told whether it was given.
    int given = ArgCount(L) >= 6 && GetValueType(L, 6) != LV_TNIL;
    int hidden = SwitchArg(L, 6, 0);
    if (type != LAYER_BRUSH) return InsertLayerAt(L, id, position, type, x, y, 0, hidden, given, nullptr);
    int code = DrawCallbackBrushAhead(L, id);
    if (!code) code = InsertLayerAt(L, id, position, type, x, y, 0, hidden, given, nullptr);
    // Runs whether the drawing ahead or the insertion failed or not, so the brushes drawn for this
    // insertion do not linger into the next command.
    DropLayerCallbackBrushes();
    return code;
}

int CmdCopyLayer(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvBGPic *b;
    if (int code = Begin(&b)) return code;
    int n;
    if (int code = ReadLayerArgument(L, 1, b, &n)) return code;
    int position = IntArg(L, 2);
    int hidden = 0, given = 0;
    std::string name;
    if (ArgCount(L) >= 3 && GetValueType(L, 3) == LV_TTABLE) {
        PushString(L, "hidden");
        GetTableValue(L, 3);
        // An absent field leaves given at 0, so InsertLayerAt can tell "not asked for" from hidden
        // = false.
        if (GetValueType(L, -1) != LV_TNIL) given = 1, hidden = SwitchArg(L, -1, 0);
        SetStackTop(L, -2);
        PushString(L, "name");
        GetTableValue(L, 3);
        // The text is copied into name before the value is taken off the stack, since the pointer
        // need not stay valid after that.
        if (GetValueType(L, -1) == LV_TSTRING) name = ValueToString(L, -1);
        SetStackTop(L, -2);
    }
    // The name is checked before the copy is made, so a refused name adds no layer.
    if (!name.empty())
        if (int code = CheckLayerName(b, name.c_str())) return code;
    lvLayer *made;
    // The source layer travels in the id's number field, which LAYER_LAYER makes InsertLayerAt
    // read as a position.
    if (int code = InsertLayerAt(L, {n, nullptr}, position, LAYER_LAYER, 0, 0, 0, hidden, given, &made))
        return code;
    if (!name.empty()) return SetLayerNameInternal(b, name.c_str(), made);
    return 0;
}

int CmdRemoveLayer(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvBGPic *b;
    if (int code = Begin(&b)) return code;
    std::vector<lvLayer *> layers;
    if (int code = ReadLayerOrGroup(L, 1, b, &layers)) return code;
    // Tested before any layer is touched, so a group of more than 256 members is refused as a
    // whole.
    if (layers.size() > 256) return ERR_INTERNAL;
    // Refused before any goes: a draw would paint through a freed layer.
    for (lvLayer *l : layers)
        if (IsLayerInAsyncDraw(l)) return ERR_REMADLAYER;
    for (lvLayer *l : layers)
        if (int code = CheckLayerFree(l)) return code;
    Rect area;
    for (lvLayer *l : layers) {
        if (IsMergedLayerMember(b, l)) return LAYERCODE_MERGEMEMBER;
        // The bounds have to be taken first, because the next line frees the record they come
        // from.
        area.AddLayer(l);
        FreeLayerRecord(L, b, l, 1);
    }
    area.Refresh(L, b);
    return 0;
}

// Hands the choice of layer to RemoveLayerByObject: type and id say what was drawn, and level
// defaults to 1. A missing or nil id is passed as number 0 with no handle.
int CmdUndo(lvState *L)
{
    CheckArgCount(L, 1, 4, 0, 0);
    lvBGPic *b;
    if (int code = Begin(&b)) return code;
    int type = IntArg(L, 1);
    lvObjectId id = ArgCount(L) >= 2 && GetValueType(L, 2) != LV_TNIL ? GetObjectIdArg(L, 2) : lvObjectId{0, nullptr};
    int level = OptIntArg(L, 3, 1);
    int noRefresh = SwitchArg(L, 4, 0);
    return RemoveLayerByObject(L, b, type, id, level, noRefresh);
}

// ---- Order --------------------------------------------------------------------------------------

int CmdSwapLayers(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvBGPic *b;
    if (int code = Begin(&b)) return code;
    int a, c;
    if (int code = ReadLayerArgument(L, 1, b, &a)) return code;
    if (int code = ReadLayerArgument(L, 2, b, &c)) return code;
    // Compared after both arguments are resolved, so a layer's name paired with its own number is
    // caught as well.
    if (a == c) return ERR_WRONGUSAGE;
    return SwapLayerPositions(L, b, a, c);
}

int CmdSetLayerZPos(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvBGPic *b;
    if (int code = Begin(&b)) return code;
    int n, position;
    if (int code = ReadLayerArgument(L, 1, b, &n)) return code;
    // The target goes through ReadLayerArgument too, so a script may name another layer and mean
    // that layer's position.
    if (int code = ReadLayerArgument(L, 2, b, &position)) return code;
    lvLayer *l = GetLayerByIndex(b, n);
    if (!l) return ERR_LAYERRANGE;
    if (position < 0) return ERR_WRONGUSAGE;
    // A zero result means that the order did not change, and then neither the changed flag nor a
    // redraw is needed.
    if (MoveLayerToPosition(b, l, position)) {
        b->changed = 1;
        RefreshLayer(L, b, l);
    }
    return 0;
}

// Moves a layer or group to the top or bottom in one of two ways. With swap, the default, it
// trades places with the end layer: in A B C D, bringing B to the front gives A D C B. Without
// swap the others close up: A C D B.
int LayerToEnd(lvState *L, bool front)
{
    CheckArgCount(L, 1, 2, 0, 0);
    lvBGPic *b;
    if (int code = Begin(&b)) return code;
    std::vector<lvLayer *> layers;
    if (int code = ReadLayerOrGroup(L, 1, b, &layers)) return code;
    int swap = SwitchArg(L, 2, 1);
    if (swap) {
        for (lvLayer *l : layers) {
            // Positions are looked up again for each member, because an earlier swap may have
            // moved it. Bringing the group A, B of A B C D to the front gives D B C A after the
            // first swap and D A C B after the second.
            int a = GetLayerIndex(b, l), end = front ? CountLayers(b) : 1;
            if (a != end)
                if (int code = SwapLayerPositions(L, b, a, end)) return code;
        }
        return 0;
    }
    if (layers.size() > 255) return ERR_INTERNAL;
    Rect area;
    for (lvLayer *l : layers) {
        // Position 0 asks for the front and 1 for the bottom. A change of order leaves the bounds
        // alone, so adding a layer once is enough, and those that did not move add nothing.
        if (MoveLayerToPosition(b, l, front ? 0 : 1)) area.AddLayer(l);
    }
    // Moving to the bottom in member order: the first member ends lowest.
    if (!front)
        for (auto it = layers.rbegin(); it != layers.rend(); ++it) MoveLayerToPosition(b, *it, 1);
    b->changed = 1;
    area.Refresh(L, b);
    return 0;
}
int CmdLayerToFront(lvState *L) { return LayerToEnd(L, true); }
int CmdLayerToBack(lvState *L) { return LayerToEnd(L, false); }

// ---- Showing and moving ---------------------------------------------------------------------------

int CmdShowLayer(lvState *L)
{
    // Shows a layer or all members of a group, moving them first if coordinates are given. Each
    // coordinate can be left out by itself, which keeps that layer's own value.
    CheckArgCount(L, 1, 3, 0, 0);
    lvBGPic *b;
    if (int code = Begin(&b)) return code;
    std::vector<lvLayer *> layers;
    if (int code = ReadLayerOrGroup(L, 1, b, &layers)) return code;
    int x = OptIntArg(L, 2, USELAYERPOSITION), y = OptIntArg(L, 3, USELAYERPOSITION);
    Rect area;
    for (lvLayer *l : layers) {
        // The old place is recorded before the move and the new one after it; with only the
        // second, a moved layer would leave its image behind at the old place.
        area.AddLayer(l);
        const lvLayerGraphics *g = l->graphics[0];
        if (x != USELAYERPOSITION || y != USELAYERPOSITION) {
            // Special coordinates are resolved for each layer anew, since the result depends on
            // its size and anchor; one call can thus put group members of different sizes at
            // different points.
            int nx = x == USELAYERPOSITION ? g->x : ResolveSpecialX(x, g->sourceWidth, b->scaledWidth, l->anchorX);
            int ny = y == USELAYERPOSITION ? g->y : ResolveSpecialY(y, g->sourceHeight, b->scaledHeight, l->anchorY);
            // Special coordinates resolve to the top-left; the layer keeps its anchor point.
            if (x != USELAYERPOSITION && nx != x) nx += (int)(l->anchorX * g->sourceWidth);
            if (y != USELAYERPOSITION && ny != y) ny += (int)(l->anchorY * g->sourceHeight);
            // PlaceLayer takes the anchor's share off again, which is why it was added. With a
            // width of 100, an anchor of 0.5 and a special x that resolves to 270, nx is 320 and
            // left comes back to 270, before any layout offset.
            PlaceLayer(l, nx, ny);
        }
        l->hidden = 0;
        area.AddLayer(l);
    }
    b->changed = 1;
    area.Refresh(L, b);
    return 0;
}

int CmdHideLayer(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvBGPic *b;
    if (int code = Begin(&b)) return code;
    std::vector<lvLayer *> layers;
    if (int code = ReadLayerOrGroup(L, 1, b, &layers)) return code;
    Rect area;
    for (lvLayer *l : layers) {
        // Recorded while the layer still counts as visible, before the flag is set. Nothing
        // appears elsewhere, so one entry is enough.
        area.AddLayer(l);
        l->hidden = 1;
    }
    b->changed = 1;
    area.Refresh(L, b);
    return 0;
}

int CmdTranslateLayer(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    lvBGPic *b;
    if (int code = Begin(&b)) return code;
    std::vector<lvLayer *> layers;
    if (int code = ReadLayerOrGroup(L, 1, b, &layers)) return code;
    int dx = IntArg(L, 2), dy = IntArg(L, 3);
    Rect area;
    for (lvLayer *l : layers) {
        area.AddLayer(l);
        // The sum is made in 64 bits and then clamped: 2000000000 + 2000000000 would overflow an
        // int. Both coordinates start from stage 0, which holds the position without display
        // scaling.
        PlaceLayer(l, ClampLayerPosition((int64_t)l->graphics[0]->x + dx),
                   ClampLayerPosition((int64_t)l->graphics[0]->y + dy));
        area.AddLayer(l);
    }
    b->changed = 1;
    area.Refresh(L, b);
    return 0;
}

namespace {

// One frame of CreateLayer: the colour everywhere, a mask or alpha plane all opaque or
// (clear) all transparent.
int MakeFilledFrame(int width, int height, uint32_t colour, int mask, int alpha, int clear, lvAnimFrame *f)
{
    // Whatever has been allocated is stored in the frame straight away. On failure nothing is
    // freed here; the caller releases the frame with the rest of its array.
    f->bitmap = AllocRgbBitmap(width, height, 0, nullptr);
    if (!f->bitmap) return ERR_BITMAP;
    lvBitMapLock lock;
    if (!LockBitmapHandle(f->bitmap, 1, &lock)) return ERR_LOCKBMAP;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) WriteLockPixel(&lock, colour, x, y);
    UnlockBitmapHandle(&lock);
    lvBitMapHandle *plane = nullptr;
    // One plane variable will do, because CmdCreateLayer refuses a request for both a mask and an
    // alpha channel.
    if (mask) {
        plane = f->mask = AllocMaskBitmap(f->bitmap, width, height, 1, nullptr, 0);
        if (!plane) return ERR_ALLOCMASK;
    } else if (alpha) {
        plane = f->alpha = AllocAlphaBitmap(width, height, 1, nullptr, 0);
        if (!plane) return ERR_ALLOCALPHA;
    }
    if (plane && !clear) {
        uint8_t *px;
        int row;
        uintptr_t token = GetPlanePixels(plane, &px, &row, 1);
        if (!token) return ERR_LOCKBMAP;
        // Every bit set means opaque for a mask as well as for 8-bit alpha. The size uses the
        // plane's row length, which may be more than the width needs.
        std::memset(px, 0xFF, (size_t)row * height);
        ReleasePlanePixels(token);
    }
    f->depth = mask || alpha ? 32 : 24;
    f->transparent = mask ? 0xAFC0DE : -1;
    return 0;
}

// An anim of frames filled like CreateLayer's brush, shown by a new top layer that owns it.
int CreateAnimLayer(lvState *L, int x, int y, int width, int height, int count, const lvBrushRequest &q)
{
    // The frames belong to this method until NewAnimRecord succeeds, and to the anim afterwards.
    // That decides the clean-up of each failure: FreeAnimFrames before that point, RemoveAnim
    // after it.
    lvAnimFrame *frames = NewAnimFrames(count);
    if (!frames) return ERR_MEM;
    for (int i = 0; i < count; i++)
        if (int code = MakeFilledFrame(width, height, q.colour, q.mask, q.alpha, q.clear, &frames[i])) {
            // The whole array is given back, including the half-made frame and those the loop
            // never reached.
            FreeAnimFrames(nullptr, frames, count);
            return code;
        }
    lvObjectId id = {0, nullptr};
    lvAnim *a;
    if (int code = NewAnimRecord(&id, frames, count, width, height, 0, &a)) {
        FreeAnimFrames(nullptr, frames, count);
        return code;
    }
    if (int code = InsertLayerAt(L, id, 0, LAYER_ANIM, x, y, 0, 0, 0, nullptr)) {
        RemoveAnim(L, id);
        return code;
    }
    // Set last, once a layer shows the anim. From then on a lookup has to pass ANIM_DETACHED, as
    // CmdModifyLayerFrames does.
    a->detached = 1;
    return 0;
}

}  // namespace

// CreateLayer(x, y, width, height [, options]): an empty layer of its own: a brush, or with
// frames an anim, that only the layer shows.
int CmdCreateLayer(lvState *L)
{
    CheckArgCount(L, 4, 5, 0, 0);
    lvBGPic *b;
    if (int code = Begin(&b)) return code;
    int x = IntArg(L, 1), y = IntArg(L, 2), width = IntArg(L, 3), height = IntArg(L, 4);
    lvBrushRequest q = {};
    q.transparentColour = -1;
    q.callbackRef = q.userDataRef = -1;
    int frames = 0;
    if (ArgCount(L) >= 5 && GetValueType(L, 5) != LV_TNIL) {
        CheckTableArg(L, 5);
        q.alpha = IsFieldOn(L, 5, "alphachannel");
        q.mask = IsFieldOn(L, 5, "mask");
        q.clear = IsFieldOn(L, 5, "clear");
        int64_t colour = 0;
        GetFieldWhole(L, 5, "color", &colour);
        // Only the low 24 bits count, so 0xFF112233 becomes 0x112233. Without a color field the
        // fill stays 0, which is black.
        q.colour = (uint32_t)colour & 0xFFFFFFu;
        GetFieldInt(L, 5, "frames", &frames);
    }
    if ((q.mask && q.alpha) || frames < 0) return ERR_WRONGUSAGE;
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    // Checked before any allocation, for brushes and anims alike, so the size calculations that
    // follow work with bounded numbers.
    if (width > LV_GEOMETRY_LIMIT || height > LV_GEOMETRY_LIMIT) return ERR_BITMAP;
    // Any frame count above 0 makes an anim, even 1; a brush is made only when the field is
    // missing or 0.
    if (frames > 0) return CreateAnimLayer(L, x, y, width, height, frames, q);
    q.width = width, q.height = height;
    lvObjectId id = {0, nullptr};
    if (int code = AllocBrushBitmaps(L, &id, &q)) return code;
    lvLayer *made;
    if (int code = InsertLayerAt(L, id, 0, LAYER_BRUSH, x, y, 0, 0, 0, &made)) {
        // No layer took the brush, so it is released here; no script knows its id and could free
        // it later.
        ReleaseBrushRecord(L, id, 0);
        return code;
    }
    lvBrush *brush;
    // The brush is marked as detached only after the insertion, which still had to find it by its
    // id.
    if (FindBrushById(L, id, &brush, BRUSH_DETACHED | BRUSH_HARDWARE) == 0) brush->detached = 1;
    return 0;
}

// ModifyLayerFrames(layer, frames [, start]): the anim of an ANIM layer gains or loses
// frames; the layer keeps showing the frame it showed where that frame survives.
int CmdModifyLayerFrames(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvBGPic *b;
    if (int code = Begin(&b)) return code;
    int n;
    if (int code = ReadLayerArgument(L, 1, b, &n)) return code;
    lvLayer *l = GetLayerByIndex(b, n);
    if (!l) return ERR_LAYERRANGE;
    if (l->type != LAYER_ANIM) return ERR_BADLAYERTYPE;
    int count = IntArg(L, 2), start = ArgCount(L) >= 3 ? IntArg(L, 3) : 0;
    lvAnim *a;
    // ANIM_DETACHED lets the lookup find anims made by CreateLayer, which belong to their layer
    // alone.
    if (int code = FindAnimById(L, l->source, &a, ANIM_DETACHED)) return code;
    if (a->lockCount > 0) return ERR_LOCKEDOBJ;
    if (a->disk) return ERR_ANIMDISK;
    if (a->vector) return ERR_VECTORANIM;
    // Another layer sharing the anim keeps the old frames.
    if (int code = GiveLayerOwnAnim(L, l, 0, &a)) return code;
    const lvLayerGraphics *g = l->graphics[0];
    // Kept inside the anim, should the layer's frame number lie past the last frame.
    int shown = g->frame < a->frameCount ? g->frame : a->frameCount - 1;
    // A copy of the record, because the frame array may be rebuilt by the next call. Its handles
    // are only compared afterwards and never followed, as the frame itself may be gone.
    const lvAnimFrame old = a->frames[shown];
    if (int code = ModifyAnimFramesCore(a, count, start)) return code;
    int frame = -1;
    // Finds the shown frame again by its picture, not its number: if two frames were put in ahead
    // of frame 2, it turns up at index 4. If it was removed, frame stays -1.
    for (int i = 0; i < a->frameCount && frame < 0; i++) {
        const lvAnimFrame &f = a->frames[i];
        if ((old.bitmap && f.bitmap == old.bitmap) || (old.chunky && f.chunky == old.chunky)) frame = i;
    }
    lvLayerArea area;
    // The old bounds are taken before another frame can be put in the layer.
    area.AddLayer(l);
    int code = ShowAnimLayerFrame(L, l, frame < 0 ? 0 : frame, 1);
    // The frame shown is gone: the first one is drawn in its place.
    if (frame < 0) area.AddLayer(l);
    else area = lvLayerArea();
    b->changed = 1;
    // Where the shown frame survived, the area has been reset to empty and this redraws nothing.
    // The call is made even if ShowAnimLayerFrame failed, and its code is returned after that.
    area.Refresh(L, b);
    return code;
}

// ---- Names and queries -----------------------------------------------------------------------------

int CmdSetLayerName(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvBGPic *b;
    if (int code = Begin(&b)) return code;
    int n;
    if (int code = ReadLayerArgument(L, 1, b, &n)) return code;
    // A number of 0 or less means the last layer of the list here. An empty BGPic gives null,
    // which the next line turns into an error.
    lvLayer *l = n <= 0 ? LastLayer(b) : GetLayerByIndex(b, n);
    if (!l) return ERR_LAYERRANGE;
    size_t length;
    const char *name = CheckStringArg(L, 2, &length);
    return SetLayerNameInternal(b, name, l);
}

// Answers 1 or 0 for a layer of that name. Group names are not considered, and a BGPic that cannot
// be used gives an error, not 0.
int CmdLayerExists(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvBGPic *b;
    if (int code = Begin(&b)) return code;
    size_t length;
    PushNumber(L, FindLayerByName(b, CheckStringArg(L, 1, &length)) != 0);
    return 1;
}

// Returns two values, the position and the name. The name is an empty string both for a layer
// without one and where the position has no layer.
int CmdGetLayerAtPos(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvBGPic *b;
    if (int code = Begin(&b)) return code;
    int n = ScaledLayerAtPos(b, IntArg(L, 1), IntArg(L, 2));
    const lvLayer *l = GetLayerByIndex(b, n);
    PushNumber(L, n);
    PushString(L, l && l->name ? l->name : "");
    return 2;
}

const char *TypeName(int type)
{
    switch (type) {
    case LAYER_BRUSH: return "BRUSH";
    case LAYER_ANIM: return "ANIM";
    case LAYER_NOOBJECT: return "NOOBJECT";
    case LAYER_TEXTOBJECT: return "TEXTOBJECT";
    case LAYER_TEXTOUT: return "TEXTOUT";
    case LAYER_PRINT: return "PRINT";
    case LAYER_BRUSHPART: return "BRUSHPART";
    case LAYER_BGPICPART: return "BGPICPART";
    case LAYER_BOX: return "BOX";
    case LAYER_CIRCLE: return "CIRCLE";
    case LAYER_ELLIPSE: return "ELLIPSE";
    case LAYER_LINE: return "LINE";
    case LAYER_POLYGON: return "POLYGON";
    case LAYER_ARC: return "ARC";
    case LAYER_VECTORPATH: return "VECTORPATH";
    case LAYER_VIDEO: return "VIDEO";
    case LAYER_MERGED: return "MERGED";
    default: return "UNKNOWN";
    }
}

int CmdDumpLayers(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    lvBGPic *b;
    if (int code = Begin(&b)) return code;
    int stage = OptIntArg(L, 1, 0);
    // There are three graphics stages, 0 to 2; any other number falls back to stage 0 and does not
    // read past the array.
    if (stage < 0 || stage > 2) stage = 0;
    // snprintf cuts a line at 1023 characters, so a very long layer name shortens its line but
    // cannot overrun the buffer.
    char line[1024];
    std::snprintf(line, sizeof line, "LAYER SYSTEM INFO - BGPIC: %d (%p)\nsizeof(lvLayer): %d\nLayers: %d\n",
                  b->header.identifier, b->header.handle, (int)sizeof(lvLayer), CountLayers(b));
    PrintOutput(line);
    int n = 1;
    for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l), n++) {
        const lvLayerGraphics *g = l->graphics[stage];
        std::snprintf(line, sizeof line,
                      "(%d) %s #%d (%p / \"%s\") - X: %d (%d) - Y: %d (%d) - Width: %d (%d) - Height: %d (%d) - "
                      "Visible: %d\n",
                      n, TypeName(l->type), l->source.number, l->source.handle, l->name ? l->name : "", g->x,
                      g->left, g->y, g->top, g->sourceWidth, g->width, g->sourceHeight, g->height, !l->hidden);
        PrintOutput(line);
    }
    return 0;
}

// The BGPic whose layers the object library names: the current display's, while its
// layers are on (kept on through a selection that redirects its output).
int ObjectLayersBGPic(lvBGPic **out)
{
    lvSelectDisplay *d = GetSelectDisplay();
    // While the output is redirected elsewhere, layersOn describes the temporary target. The
    // display's own setting is then in savedLayersOn, so layer attributes can still be read during
    // such a selection.
    bool redirected = d && d->blit.target.kind != OUTPUT_DISPLAY && d->blit.target.kind != OUTPUT_BGPIC;
    if (!d) return ERR_NOLAYERS;
    if (!(redirected ? d->savedLayersOn : d->layersOn) || !d->ownBGPic) return LayersOffAnswer();
    *out = d->ownBGPic;
    return 0;
}

// SetObjectData and its kin on a layer: the object-data list of the layer the argument at
// idIndex names, by number or name.
lvObjectUserData **LayerUserData(lvState *L, int idIndex, int *errorOut)
{
    // Returns the address of the list's head inside the layer, so the caller can replace the head;
    // it is valid only as long as the layer exists. errorOut is written on every path, and is 0
    // when a list is returned.
    lvBGPic *b;
    int n = 0;
    if ((*errorOut = ObjectLayersBGPic(&b)) || (*errorOut = ReadLayerArgument(L, idIndex, b, &n))) return nullptr;
    lvLayer *l = GetLayerByIndex(b, n);
    if (!l) {
        *errorOut = ERR_LAYERRANGE;
        return nullptr;
    }
    return &l->userData;
}

// GetAttribute(LAYER, layer, attribute)
int LayerAttribute(lvState *L)
{
    lvBGPic *b;
    if (int code = ObjectLayersBGPic(&b)) return code;
    int attribute = IntArg(L, 3);
    // Answered before the layer argument is read, so the total needs no valid layer. The count
    // comes from CountAllLayers, which is not given the BGPic.
    if (attribute == 6) {
        PushNumber(L, CountAllLayers());
        return 1;
    }
    int n;
    if (int code = ReadLayerArgument(L, 2, b, &n)) return code;
    lvLayer *l = GetLayerByIndex(b, n);
    if (!l) return ERR_LAYERRANGE;
    const lvLayerGraphics *g = l->graphics[0], *g1 = l->graphics[1];
    bool text = l->type == LAYER_TEXTOUT || l->type == LAYER_PRINT;
    // Attributes that only certain layer types have are answered ahead of the switch. Whatever is
    // left of them when the switch runs belongs to a layer of the wrong type and gets an error
    // there.
    if (l->type == LAYER_ANIM && (attribute == 11 || attribute == 12 || attribute == 37)) {
        lvAnim *a;
        if (int code = FindAnimById(L, l->source, &a, ANIM_DETACHED)) return code;
        // Frames are stored from 0 but reported from 1, so a layer showing its first frame answers
        // 1. The delay lookup takes the stored number.
        PushNumber(L, attribute == 11 ? a->frameCount
                      : attribute == 12 ? g->frame + 1
                                        : LookupAnimFrameDelay(a, g->frame));
        return 1;
    }
    bool fontAttribute = (attribute >= 30 && attribute <= 35) || (attribute >= 113 && attribute <= 118) ||
                         attribute == 124 || attribute == 125 || attribute == 128;
    if (text && (fontAttribute || attribute == 36 || attribute == 11 || attribute == 12))
        return PushTextLayerAttribute(L, l, attribute);
    if (l->type == LAYER_VIDEO && (attribute == 11 || attribute == 14 || attribute == 18 || attribute == 19 ||
                                   attribute == 72 || attribute == 83 || attribute == 84)) {
        int (*ask)(lvState *, lvLayer *, int) = GetLayerVideoServices()->Attribute;
        return ask ? ask(L, l, attribute) : ERR_UNIMPLCMD;
    }
    switch (attribute) {
    case 0: PushNumber(L, g->sourceWidth); return 1;
    case 1: PushNumber(L, g->sourceHeight); return 1;
    case 7: PushNumber(L, g->x); return 1;
    case 8: PushNumber(L, g->y); return 1;
    case 9: PushNumber(L, l->type); return 1;
    case 10: PushNumber(L, !l->hidden); return 1;
    case 13:
    case 74: PushNumber(L, n); return 1;
    // groups holds the names one after another, each ended by a zero byte, with an empty name
    // closing the list. Pushed as a plain string it stops at the first zero, so this yields the
    // first group only.
    case 62: PushString(L, l->groups ? l->groups : ""); return 1;
    // These four read stage 1 and give the top-left corner and size there, whereas cases 0, 1, 7
    // and 8 give the source size and anchor point of stage 0.
    case 65: PushNumber(L, g1->left); return 1;
    case 66: PushNumber(L, g1->top); return 1;
    case 67: PushNumber(L, g1->width); return 1;
    case 68: PushNumber(L, g1->height); return 1;
    case 82:
        switch (l->type) {
        case LAYER_BRUSH: case LAYER_ANIM: case LAYER_TEXTOBJECT: case LAYER_BRUSHPART: case LAYER_BGPICPART:
        case LAYER_VECTORPATH: case LAYER_VIDEO:
            // An object known by handle answers with the handle, otherwise with its number; a
            // script can use either as an id.
            if (l->source.handle) PushPointer(L, l->source.handle);
            else PushNumber(L, l->source.number);
            return 1;
        default: return ERR_BADLAYERTYPE;
        }
    case 123:
        if (l->button) PushPointer(L, l->button);
        else PushNil(L);
        return 1;
    case 129: {
        PushNewTable(L);
        int i = 0;
        // Each step jumps over one name and its zero byte. With "a" and "bc" stored, the table
        // gets "a" at index 0 and "bc" at index 1; a null groups pointer gives an empty table.
        for (const char *s = l->groups; s && *s; s += std::strlen(s) + 1) {
            PushString(L, s);
            SetTableItemRaw(L, -2, i++);
        }
        return 1;
    }
    case 11:
    case 12:
    case 14:
    case 18:
    case 19:
    case 72:
    case 83:
    case 84: return ERR_BADLAYERTYPE;
    case 36:
    case 30: case 31: case 32: case 33: case 34: case 35: case 113: case 114: case 115: case 116: case 117:
    case 118: case 124: case 125: case 128: return ERR_NOTXTLAYER;
    case 37: return ERR_NOANMLAYER;
    // A layer without a palette answers depth 0 here, and -1 for the transparent pen below.
    case 103: PushNumber(L, l->palette ? l->depth : 0); return 1;
    case 105: PushNumber(L, l->palette ? l->transparentPen : -1); return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

// ---- Video layers ---------------------------------------------------------------------------

// The VIDEO layer the first argument names.
int VideoLayerArgument(lvState *L, lvLayer **out)
{
    lvBGPic *b;
    if (int code = BeginLayerCommand(&b)) return code;
    int n;
    if (int code = ReadLayerArgument(L, 1, b, &n)) return code;
    lvLayer *l = GetLayerByIndex(b, n);
    if (!l) return ERR_LAYERRANGE;
    // The services behind Play, Seek and the rest are handed the layer directly, so the type has
    // to be settled before it leaves this method.
    if (l->type != LAYER_VIDEO) return ERR_BADLAYERTYPE;
    *out = l;
    return 0;
}

// Shared body of the video commands that take just the layer; slot picks which service to run. The
// table is read at each call, so support that arrives later is found, and an empty slot answers
// ERR_UNIMPLCMD.
int RunVideoLayerCommand(lvState *L, int (*lvLayerVideoServices::*slot)(lvState *, lvLayer *))
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvLayer *l;
    if (int code = VideoLayerArgument(L, &l)) return code;
    int (*run)(lvState *, lvLayer *) = GetLayerVideoServices()->*slot;
    return run ? run(L, l) : ERR_UNIMPLCMD;
}

int CmdPlayLayer(lvState *L) { return RunVideoLayerCommand(L, &lvLayerVideoServices::Play); }
int CmdStopLayer(lvState *L) { return RunVideoLayerCommand(L, &lvLayerVideoServices::Stop); }
int CmdPauseLayer(lvState *L) { return RunVideoLayerCommand(L, &lvLayerVideoServices::Pause); }
int CmdResumeLayer(lvState *L) { return RunVideoLayerCommand(L, &lvLayerVideoServices::Resume); }

int CmdSeekLayer(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvLayer *l;
    if (int code = VideoLayerArgument(L, &l)) return code;
    double ms = CheckNumberArg(L, 2);
    int (*seek)(lvState *, lvLayer *, int) = GetLayerVideoServices()->Seek;
    if (!seek) return ERR_UNIMPLCMD;
    // Limited before the cast, since turning a double beyond int's range into an int is undefined:
    // 3000000000 ms becomes 2147483647.
    return seek(L, l, ms < -2147483647.0 ? -2147483647 : ms > 2147483647.0 ? 2147483647 : (int)ms);
}

int CmdSetLayerVolume(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvLayer *l;
    if (int code = VideoLayerArgument(L, &l)) return code;
    int isPercent = 0;
    double volume = GetNumberOrPercentArg(L, 2, 64, 0, &isPercent);
    int (*set)(lvState *, lvLayer *, int) = GetLayerVideoServices()->SetVolume;
    if (!set) return ERR_UNIMPLCMD;
    // The service gets a whole volume from 0 to 64. Fractions are dropped, so 63.9 gives 63, and
    // 100 given as a plain number gives 64.
    return set(L, l, volume < 0 ? 0 : volume > 64 ? 64 : (int)volume);
}

// Binds script names to functions; the null pair ends the table and must stay last. SetLayerLight
// and SetLayerTint are two names for the same function.
const lvCommandEntry LayersCommands[] = {
    {"EnableLayers", CmdEnableLayers},
    {"DisableLayers", CmdDisableLayers},
    {"FreeLayers", CmdFreeLayers},
    {"RemoveLayers", CmdRemoveLayers},
    {"InsertLayer", CmdInsertLayer},
    {"CopyLayer", CmdCopyLayer},
    {"RemoveLayer", CmdRemoveLayer},
    {"Undo", CmdUndo},
    {"SwapLayers", CmdSwapLayers},
    {"SetLayerZPos", CmdSetLayerZPos},
    {"LayerToFront", CmdLayerToFront},
    {"LayerToBack", CmdLayerToBack},
    {"ShowLayer", CmdShowLayer},
    {"HideLayer", CmdHideLayer},
    {"TranslateLayer", CmdTranslateLayer},
    {"SetLayerName", CmdSetLayerName},
    {"LayerExists", CmdLayerExists},
    {"GetLayerAtPos", CmdGetLayerAtPos},
    {"SetLayerShadow", CmdSetLayerShadow},
    {"SetLayerBorder", CmdSetLayerBorder},
    {"CreateLayer", CmdCreateLayer},
    {"ModifyLayerFrames", CmdModifyLayerFrames},
    {"PlayLayer", CmdPlayLayer},
    {"StopLayer", CmdStopLayer},
    {"PauseLayer", CmdPauseLayer},
    {"ResumeLayer", CmdResumeLayer},
    {"SeekLayer", CmdSeekLayer},
    {"SetLayerVolume", CmdSetLayerVolume},
    {"SetLayerPalette", CmdSetLayerPalette},
    {"SetLayerPen", CmdSetLayerPen},
    {"GetLayerPen", CmdGetLayerPen},
    {"SetLayerTransparentPen", CmdSetLayerTransparentPen},
    {"SetLayerDepth", CmdSetLayerDepth},
    {"GroupLayer", CmdGroupLayer},
    {"UngroupLayer", CmdUngroupLayer},
    {"GetLayerGroups", CmdGetLayerGroups},
    {"GetLayerGroupMembers", CmdGetLayerGroupMembers},
    {"LayerGroupExists", CmdLayerGroupExists},
    {"DumpLayers", CmdDumpLayers},
    {"AddMove", CmdAddMove},
    {"ClearMove", CmdClearMove},
    {"DoMove", CmdDoMove},
    {"SetLayerStyle", CmdSetLayerStyle},
    {"GetLayerStyle", CmdGetLayerStyle},
    {"TransformLayer", CmdTransformLayer},
    {"SetLayerAnchor", CmdSetLayerAnchor},
    {"SetLayerFilter", CmdSetLayerFilter},
    {"SetLayerTransparency", CmdSetLayerTransparency},
    {"SetLayerLight", CmdSetLayerTint},
    {"SetLayerTint", CmdSetLayerTint},
    {"ScaleLayer", CmdScaleLayer},
    {"RotateLayer", CmdRotateLayer},
    {"NextFrame", CmdNextFrame},
    {"MergeLayers", CmdMergeLayers},
    {"RefreshLayer", CmdRefreshLayer},
    {"RenderLayer", CmdRenderLayer},
    {nullptr, nullptr},
};

// The ATTR values have to agree with the bare numbers tested in LayerAttribute; changing one side
// alone makes scripts ask for the wrong attribute. Numbers repeat across families: UNDO and
// ATTRVISIBLE are both 10. The null entry ends the table.
const lvConstantEntry LayersConstants[] = {
    {"LAYER", nullptr, 22},           {"MOVELIST", nullptr, 51},       {"HIDEBRUSH", nullptr, 23},
    {"INSERTBRUSH", nullptr, 24},     {"HIDELAYER", nullptr, 25},      {"UNDO", nullptr, 10},
    {"REMOVELAYER", nullptr, 26},     {"NEXTFRAME", nullptr, 29},      {"NEXTFRAME2", nullptr, 34},
    {"MERGED", nullptr, 63},          {"ATTRWIDTH", nullptr, 0},       {"ATTRHEIGHT", nullptr, 1},
    {"ATTRLAYERS", nullptr, 6},       {"ATTRXPOS", nullptr, 7},        {"ATTRYPOS", nullptr, 8},
    {"ATTRTYPE", nullptr, 9},         {"ATTRVISIBLE", nullptr, 10},    {"ATTRNUMFRAMES", nullptr, 11},
    {"ATTRCURFRAME", nullptr, 12},    {"ATTRLAYERID", nullptr, 13},    {"ATTRDURATION", nullptr, 14},
    {"ATTRPOSITION", nullptr, 18},    {"ATTRFORMAT", nullptr, 19},     {"ATTRFONTASCENDER", nullptr, 30},
    {"ATTRFONTDESCENDER", nullptr, 31}, {"ATTRFONTNAME", nullptr, 32}, {"ATTRFONTSIZE", nullptr, 33},
    {"ATTRFONTSCALABLE", nullptr, 34}, {"ATTRFONTAA", nullptr, 35},    {"ATTRTEXT", nullptr, 36},
    {"ATTRFRAMEDELAY", nullptr, 37},  {"ATTRGROUP", nullptr, 62},      {"ATTRRAWXPOS", nullptr, 65},
    {"ATTRRAWYPOS", nullptr, 66},     {"ATTRRAWWIDTH", nullptr, 67},   {"ATTRRAWHEIGHT", nullptr, 68},
    {"ATTRCANSEEK", nullptr, 72},     {"ATTRZPOS", nullptr, 74},       {"ATTRID", nullptr, 82},
    {"ATTRPLAYING", nullptr, 83},     {"ATTRPAUSED", nullptr, 84},     {"ATTRDEPTH", nullptr, 103},
    {"ATTRPALETTE", nullptr, 104},    {"ATTRTRANSPARENTPEN", nullptr, 105}, {"ATTRFONTDEPTH", nullptr, 113},
    {"ATTRFONTPALETTE", nullptr, 114}, {"ATTRFONTTRANSPARENTPEN", nullptr, 115},
    {"ATTRFONTTYPE", nullptr, 116},   {"ATTRFONTENGINE", nullptr, 117}, {"ATTRFONTCHARMAP", nullptr, 118},
    {"ATTRBUTTON", nullptr, 123},     {"ATTRFONTLOADER", nullptr, 124}, {"ATTRFONTHEIGHT", nullptr, 125},
    {"ATTRFONTFORMAT", nullptr, 128}, {"ATTRGROUPS", nullptr, 129},    {nullptr, nullptr, 0},
};

}  // namespace

const lvConstantEntry *GetLayersConstants(void) { return LayersConstants; }

// Fills in the hooks through which other parts reach the layers without calling them directly.
// Each entry set here has its counterpart in RemoveLayerServices, and a new one needs adding in
// both.
void InstallLayerServices(void)
{
    InstallLayerComposition(1);
    InstallImageLayerTable(1);
    InstallProducerTables(1);
    InstallLayerSelectHooks(1);
    InstallLayerPictureSource(1);
    InstallLayerRasterServices(1);
    InstallLayerMonitor(1);
    // The current table is copied, two entries are changed and the whole is set again, so hooks
    // installed by others stay in place. The display services below are handled the same way.
    lvObjectLibraryHooks hooks = *GetObjectLibraryHooks();
    hooks.layerAttribute = LayerAttribute;
    hooks.layerUserData = LayerUserData;
    SetObjectLibraryHooks(&hooks);
    lvDisplayLayerServices display = *GetDisplayLayerServices();
    display.DisplayHasAsyncDraws = DisplayHasAsyncDraws;
    display.FreeAsyncDraws = FreeAsyncDraws;
    display.ScaleBGPicToDisplay = ScaleBGPicToDisplay;
    display.DropDisplayScaling = DropDisplayScaling;
    display.RenderAllLayerStages = RenderAllLayerStages;
    display.DrawCallbackBrushes = DrawLayerCallbackBrushesAt;
    display.DropCallbackBrushes = DropLayerCallbackBrushes;
    SetDisplayLayerServices(&display);
}

// Undoes InstallLayerServices entry by entry. The pointers go back to null, so users of these
// tables have to test an entry before calling it.
void RemoveLayerServices(void)
{
    InstallLayerComposition(0);
    InstallImageLayerTable(0);
    InstallProducerTables(0);
    InstallLayerSelectHooks(0);
    InstallLayerPictureSource(0);
    InstallLayerRasterServices(0);
    InstallLayerMonitor(0);
    lvObjectLibraryHooks hooks = *GetObjectLibraryHooks();
    hooks.layerAttribute = nullptr;
    hooks.layerUserData = nullptr;
    SetObjectLibraryHooks(&hooks);
    lvDisplayLayerServices display = *GetDisplayLayerServices();
    display.DisplayHasAsyncDraws = nullptr;
    display.FreeAsyncDraws = nullptr;
    display.ScaleBGPicToDisplay = nullptr;
    display.DropDisplayScaling = nullptr;
    display.RenderAllLayerStages = nullptr;
    display.DrawCallbackBrushes = nullptr;
    display.DropCallbackBrushes = nullptr;
    SetDisplayLayerServices(&display);
}

// The services go in last: if registering the commands or opening the move lists fails, no hook
// has been installed yet.
int OpenLayersLibrary(lvState *L)
{
    if (int code = RegisterCommandTable(L, LayersCommands, "layers")) return code;
    if (int code = OpenMoveLists()) return code;
    InstallLayerServices();
    return 0;
}

void CloseLayersLibrary(lvState *L, int)
{
    // Normally gone with the displays; what is left still names layers freed below.
    FreeAsyncDraws();
    DropLayerCallbackBrushes();
    // Frees the layers of every BGPic, not just the current one. The BGPics themselves are not
    // freed here, so next can still be read after each step.
    for (lvBGPic *b = FirstBGPic(); b; b = (lvBGPic *)b->header.next) FreeLayerList(L, b, 0);
    FreeMoveLists();
    // Comes after the layers are freed, so the hooks are in place while that runs.
    RemoveLayerServices();
}

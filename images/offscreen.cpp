// offscreen.cpp - draw targets: redirecting drawing into a brush, a BGPic, or the mask or
// alpha channel of one, ending it, the first-draw check that makes a missing mask or alpha
// channel, the output state around nested script drawing, and the "offscreen" library.
//
// A mask or alpha channel is made at the first drawing operation, not at the select, so
// that selecting and ending without drawing leaves the image as it was.
//
// Depends on: images/lvoffscreen.h, images/lvbrush.h, raster/lvraster.h.
#include <cstring>

#include "base/lverrors.h"
#include "images/lvimagecmd.h"
#include "images/lvbrush.h"
#include "images/lvoffscreen.h"
#include "platform/lvplatform.h"
#include "runtime/cmdsupport.h"
#include "raster/lvdrawhold.h"
#include "runtime/errors.h"

// Drawing is redirected by changing what a display's draw target and the current output refer to,
// one selection per display at a time. RedirectOutput ends a running selection, looks the new
// object up, parks cursor, margins and layers flag in the display's saved fields and points the
// target at the chosen plane. CheckRedirectTarget, reached through the target's checkCallback,
// looks the object up again for writing and sets the checked flag. EndRedirect reads that flag to
// decide which follow-up work is due and puts the parked state back. The script commands further
// down reduce to these calls, and a static fallback display carries the selection while no real
// one exists.
static lvSelectDisplay fallbackDisplay;  // serves while no display exists
static lvBGPic fallbackSelection;
static int fallbackActive;
static lvSelectDisplay *(*displayQuery)(void);

void SetSelectDisplayQuery(lvSelectDisplay *(*query)(void)) { displayQuery = query; }

static void (*displayWalk)(lvSelectDisplayVisit visit, void *user);

void SetSelectDisplayWalk(void (*walk)(lvSelectDisplayVisit visit, void *user)) { displayWalk = walk; }

// The fallback display is visited last and whether or not it is active, so a visitor must cope
// with one that has never been selected into and is still all zero.
void ForEachSelectDisplay(lvSelectDisplayVisit visit, void *user)
{
    if (displayWalk) displayWalk(visit, user);
    visit(&fallbackDisplay, user);
}

// A display from the query takes precedence over the fallback. The answer is null when there is
// neither, which callers use to tell "no output device" from "nothing selected".
lvSelectDisplay *GetSelectDisplay(void)
{
    lvSelectDisplay *d = displayQuery ? displayQuery() : nullptr;
    if (d) return d;
    return fallbackActive ? &fallbackDisplay : nullptr;
}

static lvDrawTarget *TargetOf(lvSelectDisplay *d) { return &d->blit.target; }

// There is one set of saved fields per display, so a second save without a restore in between
// would lose the outer values. That is why a running selection is ended before a new one is made.
// The right margin is the last column inside the object: a width of 640 gives 639. Layers are
// switched off except for OUTPUT_BGPIC, where drawing has to go on making layers.
static void SaveTextCursor(lvSelectDisplay *d, int kind, int width)
{
    d->savedLayersOn = d->layersOn;
    d->savedCursorX = d->cursorX, d->savedCursorY = d->cursorY;
    d->savedMarginLeft = d->marginLeft, d->savedMarginRight = d->marginRight;
    if (kind != OUTPUT_BGPIC) d->layersOn = 0;
    d->cursorX = d->cursorY = 0;
    d->marginLeft = 0;
    d->marginRight = width - 1;
}

static void RestoreTextCursor(lvSelectDisplay *d)
{
    d->layersOn = d->savedLayersOn;
    d->cursorX = d->savedCursorX, d->cursorY = d->savedCursorY;
    d->marginLeft = d->savedMarginLeft, d->marginRight = d->savedMarginRight;
}

static int EndCallback(void *state, lvDrawTarget *) { return EndRedirect((lvState *)state, GetSelectDisplay(), 0); }
static int CheckCallback(void *state, lvDrawTarget *) { return CheckRedirectTarget((lvState *)state); }

// The planes of the selected object.
struct lvSelected {
    void *record;
    // A non-null pens plane marks a palette image, which RedirectOutput treats differently from an
    // RGB one. The mask and alpha handles may be null, since an object need not have either.
    lvBitMapHandle *rgb, *mask, *alpha, *pens;
    uint32_t *palette;
    int width, height, depth, hardware;
};

static lvAnimFrameSelector animSelector;
static lvLayerSelectHooks layerHooks;

void SetAnimFrameSelector(lvAnimFrameSelector selector) { animSelector = selector; }
// The hooks are copied, so the caller's struct need not outlive the call, and passing null clears
// them all. Each hook is tested before it is called, so layer commands answer with an error while
// none are installed.
void SetLayerSelectHooks(const lvLayerSelectHooks *hooks) { layerHooks = hooks ? *hooks : lvLayerSelectHooks{}; }

// index: the anim frame (from 0); for layers -1 when none was given.
static int FindSelected(lvState *L, int type, lvObjectId id, int index, int modify, int hardware, lvSelected *out,
                        lvSelectedFrame *frame = nullptr)
{
    *out = {};
    if (type == SELECT_BRUSH) {
        lvBrush *b;
        int flags = BRUSH_NOVECTOR | BRUSH_HARDWARE | (modify ? BRUSH_MODIFY : 0);
        if (int code = FindBrushById(L, id, &b, flags)) return code;
        *out = {b, b->bitmap, b->mask, b->alpha, b->penBitmap, b->palette, b->width, b->height, b->depth, b->hardware};
        return 0;
    }
    if (type == SELECT_BGPIC) {
        lvBGPic *g;
        if (int code = FindBGPicById(id, &g, 0)) return code;
        if (g->type == 1) return ERR_BGPICTYPE;
        // A BGPic that is being shown cannot be selected as a plain image; for the display's own
        // one SelectBGPicLayers is the way in.
        if (IsBGPicShown(g)) return ERR_SELECTBGPIC2;
        *out = {g, g->base.bitmap, g->base.mask, g->base.alpha, g->base.penBitmap, g->palette, g->baseWidth,
                g->baseHeight, g->depth, 0};
        return 0;
    }
    if (type == SELECT_ANIM) {
        // Without a selector installed, selecting an anim frame answers ERR_UNIMPLCMD rather than
        // calling through a null pointer.
        if (!animSelector) return ERR_UNIMPLCMD;
        lvSelectedFrame f = {};
        if (int code = animSelector(L, id, index, modify, &f)) return code;
        *out = {f.record, *f.rgb, *f.mask, *f.alpha, *f.chunky, f.palette, f.width, f.height, *f.depth, 0};
        if (frame) *frame = f;
        return 0;
    }
    if (type == SELECT_LAYER) {
        if (!layerHooks.SelectLayerImage) return ERR_NOLAYERS;
        lvSelectedFrame f = {};
        // The select bakes the layer; the first drawing finds its private image again,
        // which must not be copied away from the layer once more.
        if (int code = layerHooks.SelectLayerImage(L, (int)id.number, index, !modify, &f)) return code;
        *out = {f.record, *f.rgb, *f.mask, *f.alpha, *f.chunky, f.palette, f.width, f.height, *f.depth, 0};
        if (frame) *frame = f;
        return 0;
    }
    return ERR_WRONGUSAGE;
}

// Points drawing at one plane of an object and returns 0 or an error code. The old selection is
// ended before the new object is looked up, so when the lookup fails the old selection is already
// gone and drawing is not redirected to either object.
int RedirectOutput(lvState *L, int type, lvObjectId id, int kind, int index, int mode, int combo)
{
    lvSelectDisplay *d = GetSelectDisplay();
    if (d) {
        lvDrawTarget *t = TargetOf(d);
        lvBGPic *out = GetCurrentOutput();
        // Selecting what is already selected changes nothing, which keeps the text cursor and the
        // checked flag of the running selection. Kind, type, index and id must all match, and the
        // current output must still be this display's selection record.
        if (t->kind == kind && out && out == d->selection && out->selectedType == type &&
            out->selectedIndex == index && ObjectIdMatches(&out->header, id))
            return 0;
        // An active back buffer also has a kind other than OUTPUT_DISPLAY, but it is not a
        // selection. It is left alone here and suspended further down.
        if (t->kind != OUTPUT_DISPLAY && !d->doubleBufferActive) EndRedirect(L, d, 0);
    }
    lvSelected s;
    if (int code = FindSelected(L, type, id, index, 0, 0, &s)) return code;
    if (s.pens) {
        // In a palette image the pens are what gets painted, so only a plain image select is
        // possible. It is turned into the alpha kind with paletteBitmap as its plane, and mode and
        // combo are dropped.
        if (kind != OUTPUT_IMAGE) return ERR_NOPALETTEIMAGE;
        kind = OUTPUT_ALPHA;
        mode = combo = 0;
    }
    // Asked again because the EndRedirect above switches an active fallback off. The answer is
    // then null and the fallback is set up afresh.
    d = GetSelectDisplay();
    if (!d) {
        d = &fallbackDisplay;
        std::memset(d, 0, sizeof *d);
        d->isFallback = 1;
        d->selection = &fallbackSelection;
        ResetDrawTarget(&d->blit.target);
        fallbackActive = 1;
    } else if (!d->selection) {
        d->selection = (lvBGPic *)AllocMemory(sizeof(lvBGPic), 1);
        if (!d->selection) return ERR_MEM;
    }
    if (d->isFallback) RasterState.currentDisplay = &d->blit;
    InitBGPicRecord(d->selection, id, type, index, s.record, s.width, s.height, s.depth);
    SetCurrentOutput(d->selection);
    SaveTextCursor(d, kind, s.width);
    lvDrawTarget *t = TargetOf(d);
    ResetDrawTarget(t);
    t->kind = kind;
    t->hardware = s.hardware;
    t->palette = s.palette;
    t->depth = s.depth;
    t->selectionMode = mode;
    t->checkCallback = CheckCallback;
    t->endCallback = EndCallback;
    // The back buffer steps aside for the selection. Its argument is kept in savedDoubleBufferArg,
    // and the suspended flag tells EndRedirect to go back to the buffer instead of the display.
    if (d->doubleBufferActive) {
        d->doubleBufferSuspended = 1;
        d->savedDoubleBufferArg = d->doubleBufferArg;
        d->doubleBufferActive = d->doubleBufferArg = 0;
    }
    if (kind == OUTPUT_IMAGE) {
        t->bitmap = s.rgb;
        // Only combo mode attaches the mask and alpha planes next to the RGB plane; in other modes
        // they stay out of the target.
        if (mode == SELMODE_COMBO) {
            t->alpha = s.alpha;
            t->mask = s.mask;
            t->combineMode = combo;
        }
    } else if (kind == OUTPUT_MASK) {
        // A hardware brush is drawn through its bitmap whichever plane was asked for. For others
        // the mask handle may still be null at this point, and CheckRedirectTarget fills it in.
        if (s.hardware) t->bitmap = s.rgb;
        else t->mask = s.mask;
    } else {
        if (s.hardware) t->bitmap = s.rgb;
        else if (s.pens) t->paletteBitmap = s.pens;
        else t->alpha = s.alpha;
    }
    return 0;
}

// Prepares the selected object for being changed and returns 0, or an error if it cannot be. It
// may run more than once per selection: planes that already exist are kept, so earlier drawing in
// them survives.
int CheckRedirectTarget(lvState *L)
{
    lvSelectDisplay *d = GetSelectDisplay();
    lvBGPic *out = GetCurrentOutput();
    // The back buffer is no selected object, so there is nothing to look up or to create for it.
    if (!d || !out || (d->backBufferRecord && out == d->backBufferRecord)) return 0;
    lvDrawTarget *t = TargetOf(d);
    // Drawing into a BGPic in layers mode makes layers: nothing of the BGPic changes.
    if (t->kind == OUTPUT_BGPIC) return 0;
    lvObjectId id = GetObjectIdOf(&out->header);
    lvSelected s;
    lvSelectedFrame frame = {};
    // The object is found anew by its id, this time with modify set, rather than through the
    // record noted at the select. For anims and layers the frame brings back the addresses of the
    // handle slots, so that a new plane can be stored in the object itself.
    if (int code = FindSelected(L, out->selectedType, id, out->selectedIndex, 1, t->hardware, &s, &frame))
        return code;
    lvBitMapHandle **mask = nullptr, **alpha = nullptr;
    if (out->selectedType == SELECT_ANIM || out->selectedType == SELECT_LAYER) {
        mask = frame.mask;
        alpha = frame.alpha;
    } else if (out->selectedType == SELECT_BRUSH) {
        mask = &((lvBrush *)s.record)->mask;
        alpha = &((lvBrush *)s.record)->alpha;
    } else {
        mask = &((lvBGPic *)s.record)->base.mask;
        alpha = &((lvBGPic *)s.record)->base.alpha;
    }
    // A new mask is filled with set bits, meaning visible, so that creating it hides nothing and
    // only what is drawn afterwards changes it. An object keeps either a mask or an alpha channel:
    // the alpha handle is freed and its slot cleared, because a pointer left there would be to a
    // freed bitmap.
    if (t->kind == OUTPUT_MASK && !t->hardware) {
        if (!*mask) {
            lvBitMapHandle *m = AllocMaskBitmap(s.rgb, s.width, s.height, 1, nullptr, 0);
            if (!m) return ERR_ALLOCMASK;
            uint8_t *pixels;
            int rowBytes;
            uintptr_t token = GetPlanePixels(m, &pixels, &rowBytes, 1);
            if (token) {
                std::memset(pixels, 0xFF, (size_t)rowBytes * s.height);
                ReleasePlanePixels(token);
            }
            *mask = m;
        }
        t->mask = *mask;
        FreeBitmapHandle(*alpha);
        *alpha = nullptr;
    } else if (t->kind == OUTPUT_ALPHA && !t->paletteBitmap && !t->hardware) {
        // A new alpha channel starts at 255 throughout, so the image stays opaque where nothing is
        // drawn. The fill covers whole rows including padding: 128 row bytes and a height of 10
        // give 1280 bytes.
        if (!*alpha) {
            lvBitMapHandle *a = AllocAlphaBitmap(s.width, s.height, 1, nullptr, 0);
            if (!a) return ERR_ALLOCALPHA;
            uint8_t *pixels;
            int rowBytes;
            uintptr_t token = GetPlanePixels(a, &pixels, &rowBytes, 1);
            if (token) {
                std::memset(pixels, 0xFF, (size_t)rowBytes * s.height);
                ReleasePlanePixels(token);
            }
            *alpha = a;
        }
        t->alpha = *alpha;
        FreeBitmapHandle(*mask);
        *mask = nullptr;
    } else if (t->kind == OUTPUT_ALPHA && t->paletteBitmap && RasterState.paletteMode == PALETTEMODE_PEN) {
        // A pen must fit the depth of the image. At depth 4 the limit is 1 << 4 = 16, so pens 0 to
        // 15 pass and 16 answers ERR_PENRANGE.
        if (RasterState.drawPen >= (1 << t->depth)) return ERR_PENRANGE;
    }
    if (out->selectedType == SELECT_BRUSH) {
        lvBrush *b = (lvBrush *)s.record;
        // An RGB brush that has gained a mask or alpha channel counts as 32 bit, while a palette
        // brush keeps its own depth. The branch below applies the same rule to anim frames and
        // layers.
        if (b->mask || b->alpha) b->depth = b->penBitmap ? b->depth : 32;
    } else if ((out->selectedType == SELECT_ANIM || out->selectedType == SELECT_LAYER) &&
               (*frame.mask || *frame.alpha) && !*frame.chunky) {
        *frame.depth = 32;
    }
    // Set only after all the steps above have succeeded. EndRedirect rescales a BGPic or reports a
    // layer as drawn only when it finds this flag, so a selection that never got here costs
    // nothing at its end.
    out->checked = 1;
    return 0;
}

// Undoes a redirect. A suspended double buffer gets drawing back; otherwise the display's own
// BGPic becomes the output. A null display answers ERR_OUTPUTDEVICE, which is what EndCallback
// relies on when it passes on GetSelectDisplay unchecked.
int EndRedirect(lvState *L, lvSelectDisplay *d, int noRefresh)
{
    (void)noRefresh;
    if (!d) return ERR_OUTPUTDEVICE;
    lvDrawTarget *t = TargetOf(d);
    int code = 0;
    if (d->doubleBufferSuspended) {
        SetCurrentOutput(d->backBufferRecord);
        d->doubleBufferActive = 1;
        d->doubleBufferArg = d->savedDoubleBufferArg;
        d->doubleBufferSuspended = 0;
        ResetDrawTarget(t);
        // Drawing goes back into the back buffer, not onto the display.
        if (lvBGPic *back = d->backBufferRecord) {
            t->kind = OUTPUT_IMAGE;
            t->bitmap = back->base.bitmap;
            t->depth = back->depth;
            t->hardware = back->base.bitmap ? 0 : 1;
        }
    } else {
        // Kind and planes are read before ResetDrawTarget, since the choices below depend on what
        // the target was before the reset.
        int oldKind = t->kind;
        int maskOrAlpha = t->mask || t->alpha;
        ResetDrawTarget(t);
        lvBGPic *out = d->selection;
        if (oldKind == OUTPUT_BGPIC) {
            lvBGPic *g = out ? (lvBGPic *)out->selectedRecord : nullptr;
            SetCurrentOutput(d->ownBGPic);
            RestoreTextCursor(d);
            if (g && layerHooks.LayersSelectionEnded) layerHooks.LayersSelectionEnded(L, g, noRefresh);
            if (out) out->changed = 1;
            return 0;
        }
        if (out && out->selectedType == SELECT_BGPIC && out->checked) {
            // The BGPic's shown and scaled sets follow the base set it was drawn into.
            code = RescaleBGPicFromBase((lvBGPic *)out->selectedRecord);
        }
        SetCurrentOutput(d->ownBGPic);
        if (out) out->changed = 1;
        if (out && out->selectedType == SELECT_LAYER && out->checked && layerHooks.LayerDrawn && !d->isFallback) {
            // The layer is shown again once layers are back on.
            RestoreTextCursor(d);
            // This early return loses no error: code is set only for a BGPic, and a layer
            // selection never takes that branch.
            return layerHooks.LayerDrawn(L, (int)out->header.identifier, out->selectedIndex, maskOrAlpha);
        }
    }
    // Cursor, margins and the layers flag come back whatever happened above.
    RestoreTextCursor(d);
    // With the flag cleared, GetSelectDisplay no longer offers the fallback. The raster state
    // pointed at the fallback's blit and must let go of it too.
    if (d->isFallback) {
        fallbackActive = 0;
        RasterState.currentDisplay = nullptr;
        SetCurrentOutput(nullptr);
    }
    return code;
}

int EndRunningSelection(lvState *L)
{
    lvSelectDisplay *d = GetSelectDisplay();
    if (!d || d->doubleBufferActive || TargetOf(d)->kind == OUTPUT_DISPLAY) return 0;
    return EndRedirect(L, d, 0);
}

// Makes drawing go into a BGPic as layers; a null g stands for the display's own BGPic. The
// fallback display is refused.
int SelectBGPicLayers(lvState *L, lvBGPic *g)
{
    lvSelectDisplay *d = GetSelectDisplay();
    if (!d || d->isFallback) return ERR_NOLAYERS;
    if (!g) g = d->ownBGPic;
    if (!g) return ERR_NOLAYERS;
    lvDrawTarget *t = TargetOf(d);
    if (t->kind == OUTPUT_BGPIC && d->selection && d->selection->selectedRecord == g) return 0;
    // This has to come before the test of layersOn. A brush, mask or alpha selection holds that
    // flag at 0, and only ending it brings the real value back.
    if (t->kind != OUTPUT_DISPLAY && !d->doubleBufferActive) EndRedirect(L, d, 0);
    if (!d->layersOn || !layerHooks.LayersSelectionEnded) return LayersOffAnswer();
    if (g != d->ownBGPic && IsBGPicShown(g)) return ERR_SELECTBGPIC;
    if (!d->selection) {
        d->selection = (lvBGPic *)AllocMemory(sizeof(lvBGPic), 1);
        if (!d->selection) return ERR_MEM;
    }
    InitBGPicRecord(d->selection, GetObjectIdOf(&g->header), SELECT_BGPIC, 0, g, g->scaledWidth, g->scaledHeight,
                    g->depth);
    SaveTextCursor(d, OUTPUT_BGPIC, g->scaledWidth);
    ResetDrawTarget(t);
    t->kind = OUTPUT_BGPIC;
    t->palette = g->palette;
    t->depth = g->depth;
    t->endCallback = EndCallback;
    SetCurrentOutput(d->selection);
    return 0;
}

// ---- Nested script drawing ----------------------------------------------------------------

void SaveOutputForCallback(lvOutputSave *save)
{
    std::memset(save, 0, sizeof *save);
    lvSelectDisplay *d = GetSelectDisplay();
    if (!d || d->doubleBufferActive) return;
    int kind = TargetOf(d)->kind;
    if (kind != OUTPUT_IMAGE && kind != OUTPUT_MASK && kind != OUTPUT_ALPHA) return;
    save->saved = 1;
    save->display = d;
    // Record and target are copied by value because a select in the nested script reuses the same
    // ones. The parked cursor fields are copied as well, since that select would overwrite them.
    save->selection = *d->selection;
    save->output = GetCurrentOutput();
    save->rasterDisplay = RasterState.currentDisplay;
    save->target = *TargetOf(d);
    save->layersOn = d->layersOn, save->cursorX = d->cursorX, save->cursorY = d->cursorY;
    save->marginLeft = d->marginLeft, save->marginRight = d->marginRight;
    save->savedLayersOn = d->savedLayersOn, save->savedCursorX = d->savedCursorX;
    save->savedCursorY = d->savedCursorY, save->savedMarginLeft = d->savedMarginLeft;
    save->savedMarginRight = d->savedMarginRight;
    // The display is the output for the call; a fallback stands down.
    ResetDrawTarget(TargetOf(d));
    RestoreTextCursor(d);
    SetCurrentOutput(d->ownBGPic);
    if (d->isFallback) {
        fallbackActive = 0;
        RasterState.currentDisplay = nullptr;
    }
}

void RestoreOutputAfterCallback(lvState *L, lvOutputSave *save, int succeeded)
{
    lvSelectDisplay *d = GetSelectDisplay();
    // A selection the nested script left open is ended first. Otherwise its end work would never
    // run, and the state written below would replace it unnoticed.
    if (d && !d->doubleBufferActive && TargetOf(d)->kind != OUTPUT_DISPLAY) EndRedirect(L, d, 0);
    (void)succeeded;
    if (!save->saved) return;
    d = save->display;
    // The fallback was switched off for the call and must be active again, or GetSelectDisplay
    // would not find the selection being put back.
    if (d->isFallback) fallbackActive = 1;
    *d->selection = save->selection;
    *TargetOf(d) = save->target;
    d->layersOn = save->layersOn, d->cursorX = save->cursorX, d->cursorY = save->cursorY;
    d->marginLeft = save->marginLeft, d->marginRight = save->marginRight;
    d->savedLayersOn = save->savedLayersOn, d->savedCursorX = save->savedCursorX;
    d->savedCursorY = save->savedCursorY, d->savedMarginLeft = save->savedMarginLeft;
    d->savedMarginRight = save->savedMarginRight;
    SetCurrentOutput(save->output);
    RasterState.currentDisplay = save->rasterDisplay;
}

// ---- Output area for special coordinates -------------------------------------------------

static int OutputArea(void *, int axis, int *origin, int *size)
{
    lvBGPic *out = GetCurrentOutput();
    if (!out) return 0;
    if (const lvClipRegion *r = out->clipRegion) {
        *origin = axis == 0 ? r->x : r->y;
        *size = axis == 0 ? r->width : r->height;
        return 1;
    }
    *origin = 0;
    *size = axis == 0 ? out->scaledWidth : out->scaledHeight;
    return 1;
}

// ---- Commands -------------------------------------------------------------------------------

namespace {

int OptInt(lvState *L, int index, int fallback)
{
    return HasArg(L, index) ? IntArg(L, index) : fallback;
}

// Frames count from 1; the lowest int stays the lowest index rather than wrap around.
int FrameIndex(int frame) { return frame == INT32_MIN ? frame : frame - 1; }

int CmdSelectBrush(lvState *L)
{
    CheckArgCount(L, 1, 3, 0, 0);
    return RedirectOutput(L, SELECT_BRUSH, GetObjectIdArg(L, 1), OUTPUT_IMAGE, 0, OptInt(L, 2, 0), OptInt(L, 3, 0));
}

int CmdSelectAnim(lvState *L)
{
    CheckArgCount(L, 2, 4, 0, 0);
    return RedirectOutput(L, SELECT_ANIM, GetObjectIdArg(L, 1), OUTPUT_IMAGE, FrameIndex(IntArg(L, 2)),
                          OptInt(L, 3, 0), OptInt(L, 4, 0));
}

int CmdSelectBGPic(lvState *L)
{
    CheckArgCount(L, 1, 3, 0, 0);
    int mode = OptInt(L, 2, SELMODE_LAYERS);
    if (mode == SELMODE_LAYERS) {
        lvBGPic *g = nullptr;
        // A nil first argument leaves g null, which SelectBGPicLayers takes as the display's own
        // BGPic. The other modes always need an id.
        if (GetValueType(L, 1) != LV_TNIL)
            if (int code = FindBGPicById(GetObjectIdArg(L, 1), &g, 0)) return code;
        return SelectBGPicLayers(L, g);
    }
    lvObjectId id = GetObjectIdArg(L, 1);
    return RedirectOutput(L, SELECT_BGPIC, id, OUTPUT_IMAGE, 0, mode, OptInt(L, 3, 0));
}

// The layer argument at index as an id of its position.
int ReadLayerId(lvState *L, int index, lvObjectId *id)
{
    if (!layerHooks.ReadLayer) return ERR_NOLAYERS;
    int position = 0;
    if (int code = layerHooks.ReadLayer(L, index, &position)) return code;
    *id = {position, nullptr};
    return 0;
}

int CmdSelectLayer(lvState *L)
{
    CheckArgCount(L, 1, 4, 0, 0);
    lvSelectDisplay *d = GetSelectDisplay();
    if (!d) return ERR_OUTPUTDEVICE;
    int kind = TargetOf(d)->kind;
    lvBGPic *out = GetCurrentOutput();
    if (kind == OUTPUT_IMAGE && out && out->selectedType == SELECT_ANIM) return ERR_SELECTANIM;
    if (kind == OUTPUT_IMAGE && !(out && out->selectedType == SELECT_LAYER)) return ERR_SELECTBRUSH;
    if (kind == OUTPUT_MASK) return ERR_SELECTMASK;
    if (kind == OUTPUT_ALPHA) return ERR_SELECTALPHACHANNEL;
    // Reselecting the selected layer keeps it (layers are off while it is selected).
    if (!d->layersOn && kind != OUTPUT_IMAGE) return LayersOffAnswer();
    lvObjectId id;
    if (int code = ReadLayerId(L, 1, &id)) return code;
    // A frame that is not given is read as 0 and becomes -1, the value FindSelected expects for
    // "none". The mode is argument 2 here and the frame argument 3, while SelectAnim takes them
    // the other way round.
    return RedirectOutput(L, SELECT_LAYER, id, OUTPUT_IMAGE, FrameIndex(OptInt(L, 3, 0)), OptInt(L, 2, 0), OptInt(L, 4, 0));
}

int SelectPlane(lvState *L, int kind)
{
    CheckArgCount(L, 1, 3, 0, 0);
    int type = OptInt(L, 2, SELECT_BRUSH);
    // An anim has no default frame, so a missing third argument is an error here, whereas a layer
    // may do without one.
    if (type == SELECT_ANIM && GetStackTop(L) < 3) return ERR_MISSINGPARAMTR;
    if (type == SELECT_LAYER) {
        lvObjectId id;
        if (int code = ReadLayerId(L, 1, &id)) return code;
        return RedirectOutput(L, type, id, kind, FrameIndex(OptInt(L, 3, 0)), SELMODE_NORMAL, 0);
    }
    int index = type == SELECT_ANIM ? FrameIndex(OptInt(L, 3, 0)) : OptInt(L, 3, 0);
    return RedirectOutput(L, type, GetObjectIdArg(L, 1), kind, index, SELMODE_NORMAL, 0);
}

int CmdSelectMask(lvState *L) { return SelectPlane(L, OUTPUT_MASK); }
int CmdSelectAlphaChannel(lvState *L) { return SelectPlane(L, OUTPUT_ALPHA); }

int CmdEndSelect(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    lvSelectDisplay *d = GetSelectDisplay();
    if (!d) return ERR_OUTPUTDEVICE;
    // The back buffer is no selection: ending it would send drawing past the buffer to
    // the display while double buffering went on.
    if ((TargetOf(d)->kind == OUTPUT_DISPLAY || d->doubleBufferActive) && !d->doubleBufferSuspended)
        return ERR_WRONGUSAGE;
    return EndRedirect(L, d, 0);
}

int CmdSetMaskMode(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int mode = IntArg(L, 1);
    // The test relies on MASKVISIBLE and MASKOR being the lowest and highest mode. The script's
    // number is stored unmapped, so the values in OffscreenConstants have to agree with the ones
    // ApplyMaskMode switches on.
    if (mode < MASKVISIBLE || mode > MASKOR) return ERR_WRONGUSAGE;
    RasterState.maskMode = mode;
    return 0;
}

int CmdSetAlphaIntensity(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    double level = GetNumberOrPercentArg(L, 1, 255, 0, nullptr);
    int value = (int)NumberToInt64(level);
    // Besides 0 to 255, -1 is accepted, the value the constants table gives to VANILLACOPY.
    if (value < -1 || value > 255) return ERR_WRONGUSAGE;
    RasterState.alphaIntensity = value;
    return 0;
}

const lvCommandEntry OffscreenCommands[] = {
    {"SelectBrush", CmdSelectBrush},
    {"SelectAnim", CmdSelectAnim},
    {"SelectBGPic", CmdSelectBGPic},
    {"SelectLayer", CmdSelectLayer},
    {"SelectMask", CmdSelectMask},
    {"SelectAlphaChannel", CmdSelectAlphaChannel},
    {"EndSelect", CmdEndSelect},
    {"SetMaskMode", CmdSetMaskMode},
    {"SetAlphaIntensity", CmdSetAlphaIntensity},
    {nullptr, nullptr},
};

const lvConstantEntry OffscreenConstants[] = {
    {"MASK", nullptr, 28},           {"ALPHACHANNEL", nullptr, 30},  {"MASKVISIBLE", nullptr, 0},
    {"MASKINVISIBLE", nullptr, 1},   {"MASKVANILLACOPY", nullptr, 2}, {"MASKXOR", nullptr, 3},
    {"MASKAND", nullptr, 4},         {"MASKOR", nullptr, 5},         {"VANILLACOPY", nullptr, -1},
    {"SELMODE_NORMAL", nullptr, 0},  {"SELMODE_COMBO", nullptr, 1},  {"SELMODE_LAYERS", nullptr, 2},
    {nullptr, nullptr, 0},
};

}  // namespace

const lvConstantEntry *GetOffscreenConstants(void) { return OffscreenConstants; }

int ReadShownLayerId(lvState *L, int index, lvObjectId *id)
{
    lvSelectDisplay *d = GetSelectDisplay();
    if (!d || d->isFallback) return ERR_NOLAYERS;
    int kind = TargetOf(d)->kind;
    // While a brush, mask or similar is selected, layersOn is held at 0 and the real setting sits
    // in savedLayersOn. With layers on and a brush selected the two are 0 and 1, and the layer can
    // still be read. A BGPic selected for layers does not switch the flag off, so layersOn itself
    // counts there.
    bool redirected = kind != OUTPUT_DISPLAY && kind != OUTPUT_BGPIC;
    if (!(redirected ? d->savedLayersOn : d->layersOn) || !layerHooks.ReadLayer) return LayersOffAnswer();
    return ReadLayerId(L, index, id);
}

void InstallOutputArea(void) { RasterState.services.GetOutputArea = OutputArea; }

int OpenOffscreenLibrary(lvState *L)
{
    InstallOutputArea();
    return RegisterCommandTable(L, OffscreenCommands, "offscreen");
}

// lvoffscreen.h - draw targets and offscreen selection: drawing redirected from the
// display to a brush, a BGPic, a mask or an alpha channel and back, the mask mode and
// alpha intensity, the "offscreen" command library, and the display the selection runs
// on (a display the display library hands over, or a static fallback without one).
//
// Depends on: images/lvbgpic.h, raster/lvraster.h.
// Limits: script thread only.
#pragma once
#include "images/lvbgpic.h"
#include "raster/lvraster.h"
#include "vm/lvvm.h"

// What a selection needs of a display. The display library embeds or fills one per
// display; without a display the static fallback serves.
struct lvSelectDisplay {
    lvBlitDisplay blit;          // blit.target is the draw-target block
    lvBGPic *selection;          // selection record, made on first use
    lvBGPic *ownBGPic;           // the BGPic it shows, or null
    lvBGPic *backBufferRecord;   // output record of double buffering, or null
    int layersOn;
    int doubleBufferActive, doubleBufferArg;
    int doubleBufferSuspended, savedDoubleBufferArg;
    int cursorX, cursorY, marginLeft, marginRight;
    int savedLayersOn, savedCursorX, savedCursorY, savedMarginLeft, savedMarginRight;
    int isFallback;
};

// The current display as selections see it (null: none; the fallback is used then).
void SetSelectDisplayQuery(lvSelectDisplay *(*query)(void));
// The display a running selection uses (the fallback while it serves), or null.
lvSelectDisplay *GetSelectDisplay(void);
// Every display's selection state, not only the current one's: the display library
// installs the walk over its displays; the fallback is always visited. What goes (a clip
// region) is taken out of the output records of them all.
typedef void (*lvSelectDisplayVisit)(lvSelectDisplay *display, void *user);
void SetSelectDisplayWalk(void (*walk)(lvSelectDisplayVisit visit, void *user));
void ForEachSelectDisplay(lvSelectDisplayVisit visit, void *user);

// Object types a selection names.
enum : int { SELECT_BGPIC = 1, SELECT_BRUSH = 3, SELECT_ANIM = 4, SELECT_LAYER = 22 };

int RedirectOutput(lvState *L, int type, lvObjectId id, int kind, int index, int mode, int combo);
// The planes of an anim frame (index from 0) as a selection draws into them; the slots
// let the selection add a mask or an alpha channel to the frame. The anim library
// installs the look-up (modify: with the layer-copy rules); none: ERR_UNIMPLCMD.
struct lvSelectedFrame {
    void *record;
    lvBitMapHandle **rgb, **mask, **alpha, **chunky;
    uint32_t *palette;
    int width, height;
    int *depth;
};
typedef int (*lvAnimFrameSelector)(lvState *L, lvObjectId id, int index, int modify, lvSelectedFrame *out);
void SetAnimFrameSelector(lvAnimFrameSelector selector);
// What selections need of the layer engine (installed while the layers library is open;
// none: layer selections answer ERR_NOLAYERS). A layer is named by its 1-based position
// in the display's BGPic; frame from 0, -1 none.
struct lvLayerSelectHooks {
    // The layer argument at stack index: its position (a number as it is, or a name).
    int (*ReadLayer)(lvState *L, int index, int *position);
    // The planes of the layer's image. bake: make the layer own its image first (the
    // select); else the look-up again before the first drawing.
    int (*SelectLayerImage)(lvState *L, int position, int frame, int bake, lvSelectedFrame *out);
    // Drawing into the layer ended: show it again (maskOrAlpha: its mask or alpha changed).
    int (*LayerDrawn)(lvState *L, int position, int frame, int maskOrAlpha);
    // A SELMODE_LAYERS selection of bgpic ended: its deferred layers are shown and what
    // changed meanwhile is redrawn (unless noRefresh).
    void (*LayersSelectionEnded)(lvState *L, lvBGPic *bgpic, int noRefresh);
};
void SetLayerSelectHooks(const lvLayerSelectHooks *hooks);
// A layer of the current display named as an object (a number or a name, as the layer
// commands name it), for what keeps it to work on later (SelectPalette): its position as
// {position, null}. The display's layers must be on (kept on through a selection):
// ERR_NOLAYERS; a name that is none: its look-up error. The position is not checked.
int ReadShownLayerId(lvState *L, int index, lvObjectId *id);
// SelectBGPic's layers mode: drawing becomes layers of the BGPic (null: the display's own).
int SelectBGPicLayers(lvState *L, lvBGPic *bgpic);
// Ends the selection. Cursor, margins and the layers flag are restored even when the
// BGPic rescale fails; its error is returned afterwards.
int EndRedirect(lvState *L, lvSelectDisplay *display, int noRefresh);
int CheckRedirectTarget(lvState *L);
// Ends the selection running on the current display (not its double buffering), as
// another display becoming current does: a selection left on a display that is not
// current would outlive the object it draws into, which nothing stops the script from
// freeing meanwhile.
int EndRunningSelection(lvState *L);

// The output state around a nested script drawing call (callback brushes): the display
// becomes the output for the call; afterwards a selection the call left open is ended and
// the outer one is back.
struct lvOutputSave {
    int saved;
    lvSelectDisplay *display;
    lvBGPic selection;      // the selection record's contents
    lvBGPic *output;        // the current output record
    lvBlitDisplay *rasterDisplay;
    lvDrawTarget target;
    int layersOn, cursorX, cursorY, marginLeft, marginRight;
    int savedLayersOn, savedCursorX, savedCursorY, savedMarginLeft, savedMarginRight;
};
void SaveOutputForCallback(lvOutputSave *save);
void RestoreOutputAfterCallback(lvState *L, lvOutputSave *save, int succeeded);

// Special coordinates resolve against the current output record, or its active clip
// region (the raster engine's output-area service).
void InstallOutputArea(void);

int OpenOffscreenLibrary(lvState *L);
const lvConstantEntry *GetOffscreenConstants(void);

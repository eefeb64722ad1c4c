// display_layers.h - what the display engine asks of the layer engine, which stands on a
// higher floor: the layers library fills this table when it opens and empties it when it
// closes. An empty slot answers "nothing there" (no draws bound, nothing to free), so the
// displays build and are tested without the layer engine.
//
// Depends on: nothing of the project. Script thread only.
#pragma once

struct lvDisplay;
struct lvBGPic;
struct lvState;

struct lvDisplayLayerServices {
    // ---- Async draws ----
    // 1 while some async draw belongs to the display: FreeDisplay refuses it
    // (ERR_ADFFREEDISP).
    int (*DisplayHasAsyncDraws)(const lvDisplay *display);
    // Frees every async draw: display shut-down, and a display that takes another BGPic.
    void (*FreeAsyncDraws)(void);
    // ---- Sprites ----
    // Frees a BGPic's on-screen list without refreshing (the BGPic or its display goes).
    void (*ClearSpriteList)(lvBGPic *bgpic);
    // Sprites on a BGPic's on-screen list (attribute 95, the resource text).
    int (*CountSpritesOnScreen)(const lvBGPic *bgpic);
    // ---- Layer scaling ----
    // The BGPic shown at width x height (its shown set) with every layer rendered again
    // in those pixels. 0 or an error code. Empty: the display scales the picture alone.
    int (*ScaleBGPicToDisplay)(lvState *L, lvBGPic *bgpic, int width, int height, int smooth);
    // Back to the picture's own size: the layers drop their scaled stage.
    void (*DropDisplayScaling)(lvState *L, lvBGPic *bgpic);
    // Every layer rendered again at the BGPic's present scale (a BGPic that another
    // display path scaled). 0 or the first error.
    int (*RenderAllLayerStages)(lvState *L, lvBGPic *bgpic);
    // Ahead of a rescale to width x height: the script callbacks of the callback brushes the
    // layers show draw them at that scale, for the rescale to take. The callbacks may do
    // anything a script can; the display refuses changes meanwhile. 0 or the first
    // callback's error. DropCallbackBrushes after the rescale frees what they drew.
    int (*DrawCallbackBrushes)(lvState *L, lvBGPic *bgpic, int width, int height);
    void (*DropCallbackBrushes)(void);
    // ---- Later slots ----
    // The layer transforms and merges add theirs here; each keeps "empty slot answers
    // nothing" true.
};

// Installs the table (copied); null empties it.
void SetDisplayLayerServices(const lvDisplayLayerServices *services);
const lvDisplayLayerServices *GetDisplayLayerServices(void);

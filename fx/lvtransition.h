// lvtransition.h - transition effects: the request record a transition command fills,
// the driver that runs it, the effect classes and the shared drawing routines of the
// effect families, and the "transitionfx" library.
//
// Files: driver.cpp (RunTransition, the effect table, the frame observer), support.cpp
// (classes, random pick, reverse map, rectangles, work sets, end of frame, seeking),
// picture_draw.cpp (whole pictures placed, scaled, the background colour), constants.cpp
// (effect names), bands.cpp (stripes, blinds, curtains, bars, quarters), reveal.cpp
// (reveals, lines, rectangles), stretch.cpp (stretch, zoom), flows.cpp (flows, push),
// gates.cpp (gates, cards), tiles.cpp (puzzle, diagonal, Swiss cross, quad rectangles,
// splits, up-and-down), slide.cpp (slide, zoom in and out, flip coin), spiral.cpp
// (spiral, turn-down), strangepush.cpp (frames composed over the old picture, strange
// push), roll.cpp (roll, wallpaper), blend.cpp (crossfade, fade, blend, MaskFromPen),
// pixels.cpp (water, strudel, dissolve, pixel zoom, crush), polyclip.cpp (polygon
// clipping, AlphaThroughMask), shapes.cpp (clock wipe, sun, star), lib_transitionfx.cpp
// (the commands), layer_fx.cpp (layers shown, hidden and removed through an effect;
// objects arriving as layers), scroll.cpp (the scroll, ids 47-54, through the movement
// engine).
//
// Depends on: layers/, images/, text/, ui/, raster/, runtime/.
// Limits: script thread only.
#pragma once
#include <cstdint>

#include "platform/lvplatform_windows.h"
#include "raster/lvraster.h"
#include "runtime/objects.h"

struct lvState;
struct lvConstantEntry;
struct lvTransition;

// Target kinds.
enum : int32_t {
    FXKIND_BGPIC = 1, FXKIND_BRUSH = 3, FXKIND_TEXTOBJECT = 8, FXKIND_BGPICPART = 13,
    FXKIND_SHOWLAYER = 22, FXKIND_HIDELAYER = 25, FXKIND_REMOVELAYER = 26
};
enum : int32_t { FX_RANDOMEFFECT = 140, FX_RANDOMPARAMETER = -1, FX_EFFECTCOUNT = 140 };
enum : int32_t { FX_NORMALSPEED = -1, FX_FASTSPEED = -2, FX_SLOWSPEED = -3 };
// Rectangles a frame keeps apart for its one presentation; more are merged.
enum : int32_t { FX_DAMAGERECTS = 16 };

// Flags of BlitEffectRect.
enum : int32_t {
    FXRECT_ALPHAMODE = 1, FXRECT_BLEND = 2, FXRECT_ERASE = 4, FXRECT_NOPRESENT = 8, FXRECT_KEEPEXTRA = 16,
    FXRECT_SCALEDTOO = 32, FXRECT_OPAQUE = 64, FXRECT_FADEONLY = 128
};

// Where effect frames go when they do not go straight to the display: the layer's
// working images in layer mode, or a set a test hands in. present shows a rectangle of
// the set (null: nothing is shown per rectangle).
struct lvEffectWorkSet {
    lvBitMapHandle *rgb;
    lvBitMapHandle *mask;
    lvBitMapHandle *alpha;
    lvBitMapHandle *chunky;
    uint32_t *palette;
    void (*present)(void *context, int32_t x, int32_t y, int32_t width, int32_t height);
    void *context;
    int32_t transparency;  // the layer's transparency (0 opaque .. 255 clear): how mixing
                           // effects fade a set of pens, which has no alpha plane
};

typedef int (*lvEffectStep)(lvTransition *t, int32_t *done);
typedef void (*lvEffectCleanup)(lvTransition *t, int32_t completed);

// One transition request; the command zeroes it before filling it.
struct lvTransition {
    lvState *state;
    void *layer;
    lvBitMapHandle *directTarget;  // direct draws go here (null: the display); a layer drawn plainly: the shown picture
    lvEffectStep stepRoutine;
    lvEffectCleanup cleanupRoutine;
    int32_t kind;
    int32_t effect;
    lvObjectId objectId;
    int32_t x, y;
    int32_t step;
    int32_t speed;
    int32_t parameter;
    int32_t width, height;
    int32_t depth;
    int32_t oldDepth;
    int32_t bgpicWidth, bgpicHeight;
    int32_t objectType;
    int32_t undoLevel;
    lvBitMapHandle *newRgb;
    lvBitMapHandle *oldRgb, *oldChunky;
    lvBitMapHandle *grabbedRgb, *grabbedChunky;
    lvBitMapHandle *newMask, *newAlpha, *newChunky;
    uint32_t *newPalette;
    uint32_t *oldPalette;
    int32_t transparentPen;
    int32_t layerGraphicsTaken;
    int32_t savedPartFields[2];
    int32_t layerX, layerY;
    void *previousBGPic;
    int32_t ownsRgb, ownsMask, ownsAlpha, ownsChunky, ownsPalette;
    int32_t partX, partY;
    int32_t layers;
    int32_t reverse;
    int32_t blitFlags;
    int32_t scaledDisplay;
    int32_t async;
    int32_t restart;
    int32_t sizeChanged;
    // The last frame drew the whole new picture at (0, 0) into both display buffers and
    // presented it: the driver's closing copy of the BGPic would change nothing.
    int32_t endShown;
    int32_t layerMode;
    int32_t forceRealtimeLayers;
    int32_t refreshLayerLater, removeLayerLater;
    int32_t *lockCounter;
    int32_t newDisplayX, newDisplayY;
    int32_t bgpicEmu;
    void *emulatedBGPic;
    void *effectState;
    lvBitMapHandle *extraMask, *extraAlpha;
    int32_t runState;
    int32_t frameIndex;
    int32_t frameCount;
    int32_t replay;
    int32_t layerChanged;
    int32_t finished;
    int32_t layerEffects;
    int32_t blendLevel;
    int32_t noBorderFade;
    int32_t presentThroughBuffer;
    int32_t runChainNow;
    int32_t scrollEffect;
    int32_t rgbOnlyInPaletteMode;
    int32_t emulatedWidth, emulatedHeight;
    int32_t cropped;
    int32_t savedWidth, savedHeight;
    int32_t cropX, cropY;
    int32_t cropUndone;
    int32_t swapBack;
    int32_t savedTransparency;
    int32_t restoreTransparency;
    int32_t borderFx;
    int32_t borderFxGiven;
    int32_t scrollEndedByChange;
    int32_t groupMember;
    void *handedBackDraw;
    void *chainFirst, *chainLast;
    // Not of the request proper: where frames go and what a frame drew.
    lvEffectWorkSet *workSet;      // frames go here instead of the display (null: the display)
    // The BGPic's clip region for direct draws. A run within its command keeps it (no
    // script code runs between its frames); an async draw's transition is in the list of
    // those drawn through a region (nextClipped), which the region empties as it goes.
    lvClipRegion *clipRegion;
    lvTransition *nextClipped;     // next async transition with a clip region, or null
    lvWindowRect damage[FX_DAMAGERECTS];  // drawn this frame, display coordinates
    int32_t damageCount;
};

// ---- Classes, random pick, reverse map -------------------------------------------------
int IsEffectForObjects(int32_t id);
int IsRgbOnlyEffectInPaletteMode(const lvTransition *t);
int IsBlendingEffect(int32_t id);
int EffectNeedsOldPicture(const lvTransition *t);
int IsWholeFrameEffect(int32_t id);
int IsAlphaMixEffect(int32_t id);
int HandlesTransparencyItself(int32_t id);
int IsRandomExcluded(int32_t id);
int HidesLayerForGrab(int32_t kind, int32_t id, int32_t layerMode);
// 2: a frame can be drawn from its index; 3: frames are reached by replaying.
int EffectFrameKind(int32_t id);
int32_t ReverseEffectForUndo(int32_t id);
int32_t PickRandomEffect(int restricted);
// The run's 15-bit generator as the effects use it (0..32767).
int32_t NextEffectRandom15(void);

// ---- The effect table ---------------------------------------------------------------------
// The step and clean-up routines of an id; 0, or ERR_WRONGUSAGE for 113 and ids outside
// 0..139.
int LookupEffectRoutines(int32_t id, lvEffectStep *step, lvEffectCleanup *cleanup);

// ---- Shared drawing -----------------------------------------------------------------------
// A rectangle of the new picture at the same offset in the target: the work set when
// the transition has one, else the display. Families never choose.
void EffectRect(lvTransition *t, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t flags);
// The same with another picture of the transition's size (a composed frame, a tinted or
// pixelated copy) and its own shape; pen -1 draws every pen.
void EffectPictureRect(lvTransition *t, lvBitMapHandle *rgb, lvBitMapHandle *chunky, const uint32_t *palette,
                       lvBitMapHandle *mask, lvBitMapHandle *alpha, int32_t pen, int32_t sx, int32_t sy,
                       int32_t width, int32_t height, int32_t flags);
void BlitEffectRect(lvBitMapHandle *sourceRgb, int32_t sx, int32_t sy, lvEffectWorkSet *target, int32_t tx,
                    int32_t ty, int32_t width, int32_t height, int32_t sourceWidth, int32_t sourceHeight,
                    int32_t targetWidth, int32_t targetHeight, lvBitMapHandle *sourceMask,
                    lvBitMapHandle *sourceAlpha, lvBitMapHandle *sourceChunky, const uint32_t *sourcePalette,
                    int32_t transparentPen, lvTransition *t, int32_t flags);
void CopyRectClipped(int32_t sx, int32_t height, int32_t sy, lvBitMapHandle *sourceRgb,
                     lvBitMapHandle *sourceChunky, lvBitMapHandle *targetRgb, lvBitMapHandle *targetChunky,
                     int32_t tx, int32_t ty, int32_t width, int32_t sourceWidth, int32_t sourceHeight,
                     int32_t targetWidth, int32_t targetHeight);
// The display's background bitmap when a rectangle of the picture's area (picture
// coordinates) may be written into it straight, as the blit would: an RGB display without
// layers, scaling, clip region or sprites, the rectangle wholly on it; else null. What is
// written there is shown at the end of the frame once AddEffectDamage names it.
lvBitMapHandle *DirectEffectTarget(lvTransition *t, int32_t x, int32_t y, int32_t width, int32_t height);
// The bitmap the window is shown from, when the end of a frame would only copy the
// background (as DirectEffectTarget gives it) into it unchanged; else null. A rectangle
// written into both in one pass is then shown by PresentShownEffectRect without the copy.
lvBitMapHandle *DirectShownTarget(lvTransition *t, lvBitMapHandle *background);
// 1 when PresentShownEffectRect would show a rectangle now (refreshes not held back).
int ShownEffectPresents(lvTransition *t);
// A rectangle of a frame written by write straight into the window and shown, where
// the display lets it (else 0, nothing written); the caller keeps the shown buffer.
int PresentShownEffectRows(lvTransition *t, int32_t x, int32_t y, int32_t width, int32_t height,
                           lvWindowRowWriter write, void *user);
// 1 when the rectangle went to the window (not while refreshes are held back).
int PresentShownEffectRect(lvTransition *t, int32_t x, int32_t y, int32_t width, int32_t height);
// Fills a rectangle of the picture's area (picture coordinates) with a colour, or a pen
// on palette targets.
void FillEffectRect(lvTransition *t, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                    int32_t pen, int32_t flags);
// The gate effects' edges: state[1] = ceil(L/2) - step * frame, state[0] = L - ceil(L/2) + step * frame.
void SetGateEdges(lvTransition *t, int32_t length, int32_t frame);
// 255 where the mask is set, a copy of the alpha plane, or 255 everywhere.
void FillAlphaFromSource(int32_t height, int32_t width, lvBitMapHandle *mask, lvBitMapHandle *alpha,
                         lvBitMapHandle *target);
// A 1-bit mask set where the alpha plane is above the quantiser's transparency threshold:
// the shape pens can carry. Null when it cannot be made.
lvBitMapHandle *ThresholdMaskFromAlpha(lvBitMapHandle *alpha, int32_t width, int32_t height);
// The new picture's opacity as an 8-bit plane of its size, allocated here: its alpha,
// 255 where its mask is set or its counting pen is not, or 255 everywhere. 0 or ERR_MEM.
int MakeNewAlphaCopy(lvTransition *t, lvBitMapHandle **copy);
// Mixing effects on a work set: the new picture's pixels go in (its shape stays as it
// is) and, for a set with an alpha plane, its opacity is kept in *alphaCopy (made once).
// 0 or ERR_MEM.
int PutNewPictureIntoWorkSet(lvTransition *t, lvBitMapHandle **alphaCopy);
// The work set shows its picture at level 0..255: the alpha copy scaled, the set's
// transparency for pens, or for a mask alone the whole shape (255) or nothing (0) on the
// last frame; then the area is presented once (not while replaying or seeking).
void ShowWorkSetLevel(lvTransition *t, lvBitMapHandle *alphaCopy, int32_t level, int32_t last);
void FreeTransitionImages(lvTransition *t);
// The rectangle (display coordinates) joins what this frame drew.
void AddEffectDamage(lvTransition *t, int32_t x, int32_t y, int32_t width, int32_t height);
// After a family drew a frame: one presentation of what the frame changed.
void EndEffectFrame(lvTransition *t);
// Draws frame number frame: from its index for kind-2 effects, else by replaying
// from a cleared work set. 0 or the step routine's error.
int SeekTransition(int32_t frame, lvTransition *t, int32_t force);
// The first frame frames drawn again, unshown, over what the target holds now.
int ReplayFrames(int32_t frame, lvTransition *t);
// Allocates a zeroed effect state of size bytes at the first call. 0 or ERR_MEM.
int AllocEffectState(lvTransition *t, int32_t size);
// Step size from a speed: the three speed constants divide the length, others are the step.
int32_t EffectSpeedStep(int32_t speed, int32_t length, int32_t normal, int32_t fast, int32_t slow);
// A speed from a script within +-2^29: beyond a picture's longest side (2^28) every step
// is one whole travel, and what the families add to steps and positions stays in range.
int32_t BoundEffectSpeed(int32_t speed);
// 1 + ceil(dividend / divisor), or 1 when the dividend is 0 or below.
int32_t EffectFrameCount(int64_t dividend, int64_t divisor);

// ---- Frames composed over the old picture ----------------------------------------------------
// The picture a frame is composed in, of the transition's size: pens (with the old
// picture's palette) when the old picture is pens, else RGB.
struct lvEffectCanvas {
    lvBitMapHandle *rgb, *chunky;
    const uint32_t *palette;
};
// 0 or the allocation's error (ERR_BITMAP, ERR_ALLOCCHUNKY).
int AllocEffectCanvas(lvTransition *t, lvEffectCanvas *c);
void FreeEffectCanvas(lvEffectCanvas *c);
// The new picture's transparent pen when it counts (a chunky picture under the remap
// palette mode), else -1.
int32_t CountingPen(const lvTransition *t);
// A rectangle of a picture of the transition's size into the canvas, through a mask or
// alpha plane (in picture coordinates) and the pen.
void DrawIntoCanvas(lvTransition *t, lvEffectCanvas *c, lvBitMapHandle *rgb, lvBitMapHandle *chunky,
                    const uint32_t *palette, lvBitMapHandle *mask, lvBitMapHandle *alpha, int32_t pen, int32_t sx,
                    int32_t sy, int32_t tx, int32_t ty, int32_t width, int32_t height);
void CopyOldIntoCanvas(lvTransition *t, lvEffectCanvas *c, int32_t x, int32_t y, int32_t width, int32_t height);
// Shows a rectangle of the canvas, opaque, at the same place of the picture's area.
void ShowCanvasRect(lvTransition *t, lvEffectCanvas *c, int32_t x, int32_t y, int32_t width, int32_t height);
// Shows a rectangle of the new picture composed over the old one: the old picture's
// rectangle, the new picture's through mask or alpha and pen, then the whole rectangle.
void DrawOverOldPicture(lvTransition *t, lvEffectCanvas *c, int32_t x, int32_t y, int32_t width, int32_t height,
                        lvBitMapHandle *mask, lvBitMapHandle *alpha, int32_t pen);
// Mode 1 sets every mask bit whose pen differs from pen; mode 0 clears every set bit
// whose pen equals it. Nothing happens when a bitmap's pixels cannot be reached.
void MaskFromPen(int32_t height, lvBitMapHandle *chunky, int32_t pen, lvBitMapHandle *mask, int32_t width,
                 int32_t mode);
// Mode 0: the source alpha where the shape mask is set, 0 elsewhere; mode 1: 0 where it
// is set, the source alpha elsewhere.
void AlphaThroughMask(int32_t height, lvBitMapHandle *shapeMask, int32_t width, lvBitMapHandle *targetAlpha,
                      lvBitMapHandle *sourceAlpha, int32_t mode);

// A polygon as a growing list of integer points.
struct lvPointList {
    int32_t *xy;  // x0, y0, x1, y1, ...
    int32_t count, capacity;
};
// 0 or ERR_MEM.
int AddPoint(lvPointList *list, int32_t x, int32_t y);
void FreePointList(lvPointList *list);
// Clips a polygon to 0..width-1 x 0..height-1: against x >= 0, y >= 0, x <= width-1 and
// y <= height-1 in this order, each pass keeping the points inside and adding the
// truncated crossing of every edge that crosses. 0 or ERR_MEM.
int ClipPolygonToArea(const lvPointList *polygon, int32_t width, int32_t height, lvPointList *out);
// Fills a clipped polygon into a 1-bit mask (its bits set, others kept), through an
// 8-bit scratch plane of the mask's size. 0 or ERR_MEM.
int FillPolygonIntoMask(const lvPointList *polygon, lvBitMapHandle *scratch, lvBitMapHandle *mask);

// ---- The driver -----------------------------------------------------------------------------
// 0, 1 when an async draw was pushed, or an error code.
int RunTransition(lvTransition *request);
// Called after every frame of a run (tests): the transition after the frame, and done.
typedef void (*lvTransitionFrameObserver)(const lvTransition *t, int32_t done, void *user);
void SetTransitionFrameObserver(lvTransitionFrameObserver observer, void *user);
// Tells the observer, if any, of a frame drawn.
void ObserveTransitionFrame(const lvTransition *t, int32_t done);
// Runs a transition whose pictures the caller prepared (kind, effect, sizes, new
// pictures, work set): first call, then every frame. 0 or the failing step's error.
int RunPreparedTransition(lvTransition *t);
// Frees the effect state (through the family's clean-up) and the owned images.
void ReleaseTransitionState(lvTransition *t, int32_t completed);

// ---- Layers (layer_fx.cpp) ------------------------------------------------------------------
struct lvLayer;
// Shows, hides or removes (the request's kind) each layer through the request's effect,
// all of them together; with "async" one draw per layer, chained, the first pushed (1).
// inserted: the layers were made for this run and stay hidden unless it completes. A
// BGPic that changes size during a run without "async" starts the runs again.
// 0, 1 or an error code.
int RunLayerTransitions(const lvTransition *request, lvLayer *const *layers, int count, int inserted);
// A brush, text object or BGPic part (kinds 3, 8 and 13) shown as a new topmost layer.
int RunObjectAsLayer(const lvTransition *request);
// The level-th layer from the top made for the object; ERR_FINDARRAY when none.
int FindUndoLayer(int type, lvObjectId id, int level, lvLayer **out);

// ---- The library --------------------------------------------------------------------------
const lvConstantEntry *GetTransitionConstants(void);
// The name of an effect id (0..139), or null.
const char *EffectName(int32_t id);
int OpenTransitionLibrary(lvState *L);

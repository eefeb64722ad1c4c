// lvlayer.h - layers: what a drawing command leaves on a display that keeps layers
// instead of painting its background picture. Each BGPic owns a list of layers (its
// layerHead / layerNull / layerTailPred header: the first node is the bottom layer);
// layers are numbered from 1 at the bottom. A layer shows an object by its id (brush,
// brush part, BGPic part) or keeps its own images (shapes, text). The display's picture
// is the BGPic's background with its layers composed over it from the bottom.
//
// Files: layer_list.cpp (records, list, names and groups, insert, remove, move),
// layer_render.cpp (images, bounds, composition, refreshes), layer_effects.cpp (border
// and shadow images), layer_stage.cpp (transforms, style entry points, the fast path),
// layer_copy.cpp (what happens when a shown object is changed or freed), lib_layers.cpp
// (the "layers" library), layer_hooks.cpp (the producers of other floors: shapes, text).
//
// Depends on: images/ (brushes, BGPics, clip regions, the selection display), raster/.
// Limits: script thread only.
#pragma once
#include <cmath>
#include <cstdint>

#include "images/lvbgpic.h"
#include "raster/lvdrawtags.h"
#include "raster/lvraster.h"
#include "runtime/objects.h"
#include "vm/cmdholds.h"
#include "vm/lvvm.h"

// Layer types (object type numbers).
enum : int {
    LAYER_BRUSH = 3,
    LAYER_ANIM = 4,
    LAYER_NOOBJECT = 7,
    LAYER_TEXTOBJECT = 8,
    LAYER_TEXTOUT = 9,
    LAYER_PRINT = 11,
    LAYER_BRUSHPART = 12,
    LAYER_BGPICPART = 13,
    LAYER_BOX = 14,
    LAYER_CIRCLE = 15,
    LAYER_ELLIPSE = 16,
    LAYER_LINE = 17,
    LAYER_LAYER = 22,
    LAYER_POLYGON = 27,
    LAYER_ARC = 31,
    LAYER_CLIPREGION = 35,
    LAYER_VECTORPATH = 49,
    LAYER_VIDEO = 50,
    LAYER_MERGED = 63,
};

// Images of one stage: what the layer keeps of its own (empty for layers that show an
// object by id, whose images are fetched at draw time).
struct lvLayerGraphics {
    lvBitMapHandle *rgb, *mask, *alpha, *chunky;
    uint32_t *palette;            // of the image set (owned), or null
    lvClipRegion *clipRegion;     // shared with the BGPic, or the record's own turned copy, or null
    int ownsClip;                 // 1: clipRegion (and its mask) belongs to this record
    int x, y;                     // the point the script gave (the anchor point)
    int sourceWidth, sourceHeight;
    int left, top;                // displayed top-left
    int savedLeft, savedTop;
    int width, height;            // displayed size
    int layoutX, layoutY;         // added to the position (text objects)
    int lineX, lineY;             // subtracted for LINE layers
    int partX, partY;             // brush part, BGPic part
    uint32_t colour;              // colour-only images (coverage in alpha): the colour
    int colourOnly;
    int frame;                    // ANIM layers: the frame shown (from 0)
    void *tail;                   // per-type data the layer owns (shape, text), or null
    void (*freeTail)(void *tail);
    void *(*copyTail)(const void *tail);  // a copy for a copied layer, null when memory runs out
    // Caches built on first use by the composition (owned; dropped by style changes).
    lvBitMapHandle *borderAlpha;  // border coverage, or null
    int borderX, borderY;         // its top-left against left, top
    int borderWidth, borderHeight;
    int borderBuilt;
    lvBitMapHandle *shadowAlpha;  // blurred silhouette with its opacity, or null
    int shadowX, shadowY;         // its top-left against left, top (the distance included)
    int shadowWidth, shadowHeight;
    // The shown part after the layer's filter chain, at the record's size (owned; built on
    // first use while filters are on, dropped with LAYEREFFECT_FILTERED).
    lvBitMapHandle *filteredRgb, *filteredMask, *filteredAlpha, *filteredChunky;
    uint32_t *filteredPalette;
    double scaleX, scaleY;        // a stage-2 record of its own: the display's factors it was made at; else 0
    // A shape whose picture passes ShapeLayerWindowBound keeps only part of it: the images
    // are imageW x imageH from imageX, imageY into the picture, and hold what the whole
    // would over validX, validY, validW x validH (validW 0: nothing yet). Other parts are
    // drawn again from the shape (DrawLayerWindow): at redrawX, redrawY through
    // redrawMatrix (the stage's factors redrawFx, redrawFy in it), which puts the whole
    // picture's top-left at drawnLeft, drawnTop; moves since then shift it alike.
    int windowed;
    int imageX, imageY, imageW, imageH;
    int validX, validY, validW, validH;
    int drawnLeft, drawnTop, redrawX, redrawY;
    lvMatrix2D redrawMatrix;
    double redrawFx, redrawFy;
    // A text record whose font does not scale, at a whole factor of the display's: its
    // parts are laid out at 1:1 and each pixel repeated this many times (0: laid out at
    // the record's factors).
    int windowRepeat;
};

// One layer.
struct lvLayer {
    lvLayer *next, *prev;         // list links (the BGPic's header closes both ends)
    int type;
    lvObjectId source;            // the shown object; {0, 0} for shapes and text
    lvObjectId undoKey;           // the id the layer was made with; never changes
    int hidden;
    int deferred;
    int transparency;             // 0 opaque .. 255
    int globalTransparency;
    char *name;                   // owned, or null
    char *groups;                 // owned double-zero-terminated list, or null
    int noClipTransform;
    lvDrawTags tags;
    double anchorX, anchorY;
    lvShadowTags shadow;
    int shadowAlphaOverride;
    lvBorderTags border;
    int borderAlphaOverride;
    // A transition keeps the border out of its effect: the border built from the picture at
    // its start stays (DropLayerEffectBuffers leaves it) and only fades by its level.
    int borderExcluded;
    // A transition with "bgpicemu" marks the layer as standing in for a BGPic: for a
    // background effect, or for a scroll. Set only while it runs; the composition draws the
    // layer as ever (the effect's frames are in its working images already).
    int emulatesBGPic, emulatesBGPicScroll;
    lvFilterSlot filters[FILTER_COUNT];
    int geometricFilters, colourFilters;
    lvObjectUserData *userData;
    int paletteMode, drawPen, ditherMode;
    int forceRemap, effectActive, mergeMark;
    void *button;
    uint32_t *palette;            // set by the palette commands (owned), or null
    int transparentPen, depth;
    lvLayerGraphics *graphics[3]; // stage 0 source, 1 transformed, 2 display-scaled (aliases while equal)
    struct lvCallbackPicture *callbackPicture;  // its callback brush drawn at the display's scale (owned), or null
};

// Images handed to a new layer (it takes them).
struct lvLayerImages {
    lvBitMapHandle *rgb, *mask, *alpha, *chunky;
    uint32_t *palette;
};

// Flags of NewLayerRecord.
enum : int {
    NEWLAYER_HIDDEN = 1,
    NEWLAYER_SCALESTAGE = 2,
    NEWLAYER_CALLERREFRESHES = 4,
    NEWLAYER_NOREFRESH = 8,
    NEWLAYER_REPLACE = 0x10,
    NEWLAYER_KEEPFILTERS = 0x200,
};

// ---- The list ---------------------------------------------------------------------------
lvLayer *FirstLayer(const lvBGPic *bgpic);          // bottom layer, or null
lvLayer *NextLayer(const lvLayer *layer);           // the one above, or null
lvLayer *LastLayer(const lvBGPic *bgpic);           // top layer, or null
lvLayer *PreviousLayer(const lvLayer *layer);       // the one below, or null
lvLayer *GetLayerByIndex(const lvBGPic *bgpic, int n);
int GetLayerIndex(const lvBGPic *bgpic, const lvLayer *layer);  // 1-based, -1 when absent
// The layers a command names (ReadLayerOrGroup) and the BGPic whose layer list it works on
// (BeginLayerCommand) are held until it returns (runtime/objectuse.h). What removes,
// swaps, merges or frees a layer asks first: ERR_OBJINUSE while a command below the
// running one holds the layer (CheckLayerFree) or any layer of the list (CheckLayerListFree).
int CheckLayerFree(const lvLayer *layer);
int CheckLayerListFree(const lvBGPic *bgpic);
int CountLayers(const lvBGPic *bgpic);
int CountAllLayers(void);
// 1-based position of the named layer (case ignored), 0 when none.
int FindLayerByName(const lvBGPic *bgpic, const char *name);

// The display drawing goes to and the BGPic it shows (null: none).
lvBGPic *CurrentLayerBGPic(void);
// 1 while a BGPic is selected in layers mode: new layers wait (deferred) for its end.
int LayersSelectionActive(void);
// A rectangle of that BGPic to redraw when the selection ends.
void NoteLayerSelectionDamage(int x, int y, int width, int height);
// Drawing into layers and their masks and alpha channels (SelectLayer, SelectBGPic's
// layers mode); installed with the library.
void InstallLayerSelectHooks(int on);
// The slots of the mask and alpha channel of what the layer shows (a brush's, an anim
// frame's, a BGPic part's own images or its BGPic's). 0, or ERR_WRONGUSAGE for other kinds.
int GetLayerMaskAlphaSlots(lvState *L, lvLayer *layer, lvBitMapHandle ***mask, lvBitMapHandle ***alpha);
// 0 when layer commands may run: output not redirected (1082, 1339, 1147, 1167) and
// layers on (ERR_NOLAYERS) when needLayers.
int CheckLayerOutput(int needLayers);

// Makes a layer (see the flags). The graphics record (null: a fresh one) and the images
// are taken; on failure they are freed. position -1 on top, 1 bottom, n at n.
int NewLayerRecord(lvState *L, lvBGPic *bgpic, int type, const lvObjectId *source, int x, int y, int width,
                   int height, const lvDrawTags *tags, const lvStyleTags *style, const lvLayerImages *images,
                   lvLayerGraphics *graphics, int position, int flags, int depth, int transparentPen,
                   lvLayer **out);
// A brush, brush-part or BGPic-part layer: the part offsets and the part's size.
int AddImageLayerRecord(lvState *L, lvBGPic *bgpic, int type, lvObjectId source, int partX, int partY, int x,
                        int y, int width, int height, const lvDrawTags *tags, const lvStyleTags *style,
                        int position, int flags, lvLayer **out);
// An ANIM layer showing a frame (from 0) of the anim (x, y its anchor point). A disk
// anim's frame is decoded into the layer's own images.
int AddAnimLayer(lvState *L, lvBGPic *bgpic, lvObjectId id, int frame, int x, int y, const lvDrawTags *tags,
                 const lvStyleTags *style, int position, int flags, lvLayer **out);
// Moves a layer (x, y 100000: where it is) and, for ANIM layers, shows another frame;
// refreshes the area it left and the one it shows.
int SetLayerPosFrame(lvState *L, lvBGPic *bgpic, lvLayer *layer, int x, int y, int frame);
// Shows frame (from 0) of an ANIM layer in every stage without a refresh; with restage a
// turned stage is made again from it. 0, ERR_ANIMFRAME or the anim's look-up or decoding
// error.
int ShowAnimLayerFrame(lvState *L, lvLayer *layer, int frame, int restage);
// A TEXTOBJECT layer with its own copy of the laid-out image (x, y its top-left); shown,
// when not null, the draw tags' transform that made the image from the object's (four
// numbers as lvTextLayerServices gives them) and whether it was smooth.
int AddTextObjectLayerRecord(lvState *L, lvBGPic *bgpic, lvObjectId id, const struct lvTextImage *image, int x, int y,
                             const lvStyleTags *style, int position, int flags, lvLayer **out,
                             const double *shown = nullptr, int smooth = 0);
// The core of InsertLayer and CopyLayer: position 0 or past count+1 means on top.
int InsertLayerAt(lvState *L, lvObjectId id, int position, int type, int x, int y, int noDraw, int hidden,
                  int hiddenGiven, lvLayer **out);
int CopyLayerRecord(lvState *L, const lvLayer *source, lvLayer *target);
// Frees a layer; unless noRefresh its area is redrawn without it.
void FreeLayerRecord(lvState *L, lvBGPic *bgpic, lvLayer *layer, int noRefresh);
void FreeLayerList(lvState *L, lvBGPic *bgpic, int freeDetached);
// Removes the n-th layer from the top whose type and undo key match (none: success).
int RemoveLayerByObject(lvState *L, lvBGPic *bgpic, int type, lvObjectId id, int n, int noRefresh);
// 1 bottom, 0 top, n exactly n (past the end: top); 1 when the layer moved.
int MoveLayerToPosition(lvBGPic *bgpic, lvLayer *layer, int position);
int SwapLayerPositions(lvState *L, lvBGPic *bgpic, int a, int b);

// Names and groups (case ignored). 0, ERR_NAMETOOLONG, ERR_NAMEUSED, ERR_GROUPNAMEUSED.
int CheckLayerName(const lvBGPic *bgpic, const char *name);
int SetLayerNameInternal(const lvBGPic *bgpic, const char *name, lvLayer *layer);
int CheckGroupName(const lvBGPic *bgpic, const char *name);
int AddLayerGroup(const lvBGPic *bgpic, const char *name, lvLayer *layer);
int LayerHasGroup(const lvLayer *layer, const char *name);
int LayerGroupExists(const lvBGPic *bgpic, const char *name);
// Names or groups of linked layers were changed other than through the calls above (the
// name index of every BGPic is made again on first use).
void LayerNamesChanged(void);
int IsMergedLayerMember(const lvBGPic *bgpic, const lvLayer *layer);
void FreeLayerContents(lvState *L, lvLayer *layer);
// A layer's button goes with the layer; a replacement record takes it over.
void DropLayerButton(lvState *L, lvLayer *layer);
void MoveLayerButton(lvLayer *from, lvLayer *to);
// Frees a graphics record with its images, caches and per-type data.
void FreeLayerGraphics(lvLayerGraphics *g);
// A copy of the record's fields without its images, caches or per-type data (a clip
// region of its own is not shared: the copy has none); null when memory runs out.
lvLayerGraphics *CopyGraphicsHead(const lvLayerGraphics *from);

// ---- Images, bounds and composition -------------------------------------------------------
struct lvLayerPicture {
    lvBitMapHandle *rgb, *mask, *alpha, *chunky;
    const uint32_t *palette;
    int depth, transparentPen;
    int width, height;            // of the whole image
    int sourceX, sourceY;         // where the layer's part starts in it
    int colourOnly;
    uint32_t colour;
};
int GetLayerImage(lvState *L, const lvLayer *layer, const lvLayerGraphics *g, lvLayerPicture *out);
// The displayed rectangle grown by the border and the shadow.
void GetLayerBounds(const lvLayer *layer, const lvLayerGraphics *g, int *x, int *y, int *width, int *height);
// Composes the BGPic's layers into the rectangle of the display's shown pair: stage 2 in
// the display's pixels, or with LAYERPASS_UNSCALED stage 1 in the script's picture.
enum : int { LAYERPASS_UNSCALED = 8 };
void RenderLayersToTarget(lvState *L, lvBlitDisplay *display, lvBGPic *bgpic, int x, int y, int width, int height,
                          lvBufferPair target, int flags = 0);
// Redraws a rectangle of the display when it shows the BGPic (a selected BGPic collects it).
void RefreshLayerArea(lvState *L, lvBGPic *bgpic, int x, int y, int width, int height);
void RefreshLayer(lvState *L, lvBGPic *bgpic, const lvLayer *layer);
// Redraws of several layers, collected in the run's dirty-rectangle list and merged
// before they are drawn: Begin empties it, Add pushes a layer's bounds (0 or ERR_MEM,
// after which the flush redraws the whole picture), Flush redraws what is left when the
// display shows the BGPic and empties the list.
void BeginLayerDirtyRects(void);
int AddLayerDirtyRect(struct lvDirtyRectList *list, const lvLayer *layer, const lvLayerGraphics *g);
void FlushLayerDirtyRects(lvState *L, lvBGPic *bgpic);
// 1 when no visible layer above overlaps the layer's rectangle.
int IsLayerUncovered(const lvBGPic *bgpic, const lvLayer *layer);

// Layer and sprite positions stay within +-2^29: a rectangle's size, border and shadow added
// to one, or the distance between two, stay in 32 bits, and a place that far off shows as
// little as any farther one.
constexpr int LAYER_POSITION_LIMIT = 1 << 29;
inline int ClampLayerPosition(int64_t v)
{
    return v > LAYER_POSITION_LIMIT ? LAYER_POSITION_LIMIT : v < -LAYER_POSITION_LIMIT ? -LAYER_POSITION_LIMIT : (int)v;
}
// A position in the script's pixels in the display's on a display that scales layers,
// rounded, within the same limits: a place near the edge times the scale is past them.
inline int ScaleLayerPosition(double v, double factor)
{
    double scaled = std::floor(v * factor + 0.5);
    if (!(scaled > -LAYER_POSITION_LIMIT)) return -LAYER_POSITION_LIMIT;
    if (!(scaled < LAYER_POSITION_LIMIT)) return LAYER_POSITION_LIMIT;
    return (int)scaled;
}

// ---- Borders, shadows and transforms ------------------------------------------------------
// What DropLayerEffectBuffers frees.
enum : int { LAYEREFFECT_SHADOW = 1, LAYEREFFECT_BORDER = 2, LAYEREFFECT_FILTERED = 4 };
// How far the border reaches beyond the displayed rectangle (0: no border).
int LayerBorderExtent(const lvLayer *layer, const lvLayerGraphics *g);
// The shadow's blur radius and distance as drawn (bounded; the radius also by what the
// stage's size and the display's can show, see LayerBlurBound).
double LayerShadowRadius(const lvLayer *layer, const lvLayerGraphics *g);
// The sigma of its blur, bound alike.
double LayerShadowSigma(const lvLayer *layer, const lvLayerGraphics *g);
// A blur radius or sigma past the stage's size plus the display's gives the flat plane the
// bound gives: what the layer's shadow and blurring filters take at most.
double LayerBlurBound(const lvLayerGraphics *g);
int LayerShadowDistance(const lvLayer *layer);
// The picture composition draws: the filtered set while the layer has filters on (built
// when missing), else GetLayerImage's.
int GetLayerShownImage(lvState *L, const lvLayer *layer, lvLayerGraphics *g, lvLayerPicture *out);
// Builds the record's filtered set when filters are on and it is missing. 0, ERR_MEM or
// the image look-up's error.
int BuildFilteredSet(lvState *L, const lvLayer *layer, lvLayerGraphics *g);
// Ahead of an effect: stage 2's filtered set and border image, where the style asks.
int PrepareLayerEffects(lvState *L, lvLayer *layer);
// The distance in a stage's pixels along x (vertical 0) or y: scaled for a stage 2 of its own.
int LayerShadowDistanceIn(const lvLayer *layer, const lvLayerGraphics *g, int vertical);
// Builds the record's border or shadow image when the style asks for one and it is
// missing. 0, ERR_ALLOCALPHA or the image look-up's error.
int BuildBorderImage(lvState *L, const lvLayer *layer, lvLayerGraphics *g, const lvBGPic *bgpic);
int BuildShadowImage(lvState *L, const lvLayer *layer, lvLayerGraphics *g, const lvBGPic *bgpic);
void DropRecordEffects(lvLayerGraphics *g, int flags);
// In every distinct stage.
void DropLayerEffectBuffers(lvLayer *layer, int flags);
// BOX, CIRCLE, ELLIPSE, POLYGON, ARC and VECTORPATH (not LINE).
int IsOutlineShapeType(int type);

// Entry points of the style commands. Each drops what the change makes stale, rebuilds
// stage 1 where the transform needs it and redraws the old and new bounds (unless the
// layer is hidden). 0 or an error code; on failure the layer is as it was.
// The layer's transform: the identity aliases stage 1 to stage 0.
int SetLayerTransform(lvState *L, lvBGPic *bgpic, lvLayer *layer, const lvMatrix2D *matrix);
int SetLayerShadow(lvState *L, lvBGPic *bgpic, lvLayer *layer, const lvShadowTags *shadow);
int SetLayerBorder(lvState *L, lvBGPic *bgpic, lvLayer *layer, const lvBorderTags *border);
int SetLayerTransparency(lvState *L, lvBGPic *bgpic, lvLayer *layer, int transparency);
// Builds stage 1 (flags 0) from stage 0 through the layer's matrix: a record of its own
// with the transformed images, or stage 0 itself while the matrix is the identity; then
// stage 2. Flag 1 builds stage 2 alone: the transform and the display's layer scaling in
// the display's pixels, or an alias of stage 1 while the display does not scale layers.
// 0 or an error code.
int RenderLayerStage(lvState *L, lvLayer *layer, int flags);
// A windowed record (see lvLayerGraphics) made to hold the part of its picture within
// x, y, width x height (the stage's pixels), drawn again from the layer's shape when its
// images do not hold it yet. 0 or the drawing's error (the record is then as it was).
int DrawLayerWindow(lvState *L, const lvLayer *layer, lvLayerGraphics *g, int x, int y, int width, int height);
// Frees a stage's own turned clip region (a shared one is only let go).
void FreeOwnedClipRegion(lvLayerGraphics *g);
// Turned clip regions alive (leak checks in tests).
int LiveTurnedClipRegions(void);
// The display's layer scaling: a BGPic whose shown set has another size than the script's
// picture is shown at that size, every layer through a stage 2 of its own in the
// display's pixels. 1 with the factors (shown size / picture size) while that is so,
// else 0 with factors 1.
int GetLayerScaleFactors(const lvBGPic *bgpic, double *fx, double *fy);
// The size of the BGPic's pixels as the display shows them (stage 2's space).
inline int LayerPixelsWidth(const lvBGPic *b) { return b->shownWidth > 0 ? b->shownWidth : b->scaledWidth; }
inline int LayerPixelsHeight(const lvBGPic *b) { return b->shownHeight > 0 ? b->shownHeight : b->scaledHeight; }
// The BGPic whose list holds the layer (null: not in a list).
lvBGPic *LayerBGPic(const lvLayer *layer);
// Stage 2 of every layer again at the BGPic's factors (merged layers after the others);
// the first error, the other layers still built.
int RenderAllLayerStages(lvState *L, lvBGPic *bgpic);
// The BGPic's shown set at width x height, then every layer's stage 2.
int ScaleBGPicToDisplay(lvState *L, lvBGPic *bgpic, int width, int height, int smooth);
// A callback brush is drawn again by its script callback at the display's scale, but
// never in the middle of a pass over the layers: the callback may change or free them.
// Ahead of a pass that builds stage 2 at the factors (fx, fy), the callbacks of the
// callback brushes that bgpic's layers show (or the brush `only` alone) are called once
// each, and the pictures kept for the pass; the layers it builds keep theirs for later
// stages at those factors (a transform set since), and a layer without one shows its
// brush's picture scaled. Nothing is called inside a callback brush's callback. 0 or
// the first callback's error (the other brushes are still drawn).
int DrawLayerCallbackBrushes(lvState *L, lvBGPic *bgpic, const lvObjectId *only, double fx, double fy);
// Ahead of a layer showing the brush id on the BGPic the layers go to, at its display's scale.
int DrawCallbackBrushAhead(lvState *L, lvObjectId id);
// The same at the factors a shown size of width x height gives.
int DrawLayerCallbackBrushesAt(lvState *L, lvBGPic *bgpic, int width, int height);
// After the pass: the pictures drawn ahead are freed (inside a callback: left to the outer pass).
void DropLayerCallbackBrushes(void);
// A command that may give a layer a callback brush that no callback drew ahead (a move
// list, a style's new source) collects those layers from Begin to End; End runs their
// callbacks once the command has let go of the layers, on the script thread, then rebuilds
// the stage 2 of each layer still showing its brush and redraws it. End answers code, or
// else the first callback's error (the command's work stands). Drop, in place of End when
// the command is left by an error thrown, forgets them (their pictures stay scaled).
// Nested pairs collect for the outer one.
void BeginCallbackBrushLayers(void);
int EndCallbackBrushLayers(lvState *L, int code);
void DropCallbackBrushLayers(void);
// The command lets go of what it came to hold since the collector was made (the layers,
// their BGPic: vm/cmdholds.h) before the callbacks run, as its work on them is done.
struct lvCallbackBrushLayers {
    lvCallbackBrushLayers() : holds(HoldCount()) { BeginCallbackBrushLayers(); }
    ~lvCallbackBrushLayers()
    {
        if (!ended) DropCallbackBrushLayers();
    }
    int End(lvState *L, int code)
    {
        ended = true;
        LetGoOfHoldsSince(holds);
        return EndCallbackBrushLayers(L, code);
    }
    int holds;
    lvCallbackBrushLayers(const lvCallbackBrushLayers &) = delete;
    lvCallbackBrushLayers &operator=(const lvCallbackBrushLayers &) = delete;
    bool ended = false;
};
// The layer's own picture: freed, or copied for a copy of the layer.
void FreeLayerCallbackPicture(lvLayer *layer);
int CopyLayerCallbackPicture(const lvLayer *from, lvLayer *to);
// Back to 1:1: the shown set is the picture's and every stage 2 an alias of stage 1.
void DropDisplayScaling(lvState *L, lvBGPic *bgpic);
// The number of the top layer whose displayed rectangle holds the picture point (scaled
// into the display's pixels while the display scales layers), hidden ones included; 0: none.
int ScaledLayerAtPos(const lvBGPic *bgpic, int x, int y);
// Shows a changed layer: with fast set, a layer nothing covers, without transparency,
// alpha or clip mask, is drawn straight onto the display; otherwise its bounds are
// invalidated. Hidden layers do nothing.
void DrawLayerToDisplay(lvState *L, lvBGPic *bgpic, const lvLayer *layer, int fast);
// Test spy: called with each layer the fast path draws (null: none).
void SetLayerFastPathSpy(void (*spy)(const lvLayer *layer));

// ---- Shown objects ---------------------------------------------------------------------------
int FindLayerShowingObject(int type, lvObjectId id, const lvLayer *skip, lvBGPic **bgpicOut, lvLayer **layerOut);
int RetargetLayerSources(int type, lvObjectId id, void *record);
int CopyObjectForLayers(lvState *L, int type, lvObjectId id, int (*copy)(lvState *L, void *record, lvObjectId *id),
                        void *record);
// Flags: 1 brushes, 2 anims, 4 text objects, 8 BGPics, 0x10 videos; clip regions always.
void FreeDetachedObjects(lvState *L, int flags);
// Videos live above the layers: their library hands in what frees its detached videos
// (flag 0x10); null removes it.
void SetDetachedVideoFreer(void (*freer)(lvState *L));
// CollectGarbage's share: every kind of detached object no layer shows any more.
void CollectDetachedObjects(lvState *L);
// The flag of FreeDetachedObjects for a layer type (0: none).
int DetachedFlagOfType(int type);

// The "layers" library and its service tables.
int OpenLayersLibrary(lvState *L);
const struct lvConstantEntry *GetLayersConstants(void);
void CloseLayersLibrary(lvState *L, int final);
// Fills the lower floors' tables (raster, images, shapes, text, object library).
void InstallLayerServices(void);
void RemoveLayerServices(void);
// Layer records alive (leak checks in tests).
int LiveLayerRecords(void);

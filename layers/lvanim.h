// lvanim.h - anims (object type 4): equally sized frames decoded from an anim file, cut
// from a picture or brush, or copied; their list and look-up with the layer-copy rules,
// the common loader and frame builder, anim streams (type 52) that write anim files frame
// by frame, and the playback state of PlayAnim.
//
// Files: anim.cpp (records, look-up, release, copies, the loader and frame builder, frame
// images, attributes), lib_anim.cpp (the "anim" library, streams, playback).
//
// Depends on: formats/lvanim.h, formats/lvanimwriter.h, images/ (brushes), layers/lvlayer.h.
// Limits: script thread only.
#pragma once
#include <cstdint>

#include "formats/lvanim.h"
#include "formats/lvanimwriter.h"
#include "raster/lvbitmap.h"
#include "raster/lvdrawtags.h"
#include "runtime/lists.h"
#include "runtime/objects.h"
#include "vm/lvvm.h"

#define LV_TYPE_ANIM 4
#define LV_TYPE_ANIMSTREAM 52

// One frame (also what sprites hold).
struct lvAnimFrame {
    lvBitMapHandle *bitmap;   // display-format RGB, or null
    lvBitMapHandle *mask;     // 1-bit, or null
    lvBitMapHandle *alpha;    // 8-bit, or null
    lvBitMapHandle *chunky;   // 8-bit pens of a palette frame, or null
    uint32_t *raw;            // ARGB kept while no display exists (preloading), or null
    lvImageSource *source;    // vector frames: one reference, or null
    uint32_t *palette;        // 256 ARGB words (palette frames), or null
    int transparent;          // colour (RGB) or pen (palette); -1 none
    int depth;                // 24, 32, or 1..8
    int delay;                // milliseconds; -1: the handle's (disk anims), else 0
};

struct lvAnim {
    lvObjectHeader header;    // type 4
    lvAnimFrame *frames;
    int vector;               // ANIMTYPE_VECTOR
    int width, height;        // current size
    int frameCount;
    int disk;                 // frames decoded on demand from the handle
    int baseWidth, baseHeight;// size frames are held or decoded at
    int smooth;
    int lockCount;
    int detached;
    int loadAlpha, loadPalette, loadTransparency;
    int palette;              // frames are pen planes
    lvAnimHandle *handle;     // disk, vector and preloaded anims, else null
    char *path;               // disk anims (AllocMemory), or null
    int deinterlace;
    void *loader;
    char adapter[256];
    char formatName[256];
    lvAnimFrame cache;        // disk anims: palette, pen, depth, delay of the frame decoded last
    int scaled;
    lvUserTag *userTags;
};

// An anim stream.
struct lvAnimStream {
    lvObjectHeader header;    // type 52
    int width, height;
    lvAnimWriter *writer;
    char path[LV_PATH_SIZE];  // the file written, named when the run's end cannot finish it
};

// One playback (sync for the call, or owned by its async draw).
struct lvAnimPlayback {
    lvState *L;
    lvObjectId id;
    struct lvLayer *layer;    // layers on: the layer shown
    int layerNumber;
    int x, y;                 // the anchor point
    int areaX, areaY, areaWidth, areaHeight;  // layers off: the saved area (display coordinates)
    int clipX, clipY;         // the area's origin inside the frame
    lvBitMapHandle *saved;    // what lies under the area
    int delay;                // ms between frames, or -4 the frames' own
    int times;
    int frame, loop;          // from 1
    int64_t nextTime;
    int async;
    lvDrawTags tags;
    lvStyleTags style;
    int transformed;
    int done;
};

// Look-up flags.
enum : int { ANIM_MODIFY = 1, ANIM_DETACHED = 2, ANIM_NOLAYERCOPY = 4 };

// What the loaders fill for BuildAnimFrames.
struct lvAnimBuildRequest {
    lvObjectId id;            // of the new anim; a Nil-made id gets a handle
    lvObjectId sourceId;      // brush or anim to take frames from; {0,null}: the picture below
    int sourceKind;           // 3 brush or picture, 4 anim or handle
    int target;               // 4 anim, 20 temporary anim
    int frameWidth, frameHeight, frameCount, perRow, x, y;
    int sourceWidth, sourceHeight, depth, rowLength;
    int mode;                 // below 4 whole source, 7 grid
    int disk;
    int transparent;
    lvAnimHandle *handle;
    lvImageSource *source;    // a picture kept as pixels (preloading)
    lvBitMapHandle *bitmap, *mask, *alpha, *chunky;  // taken when the whole picture is one frame
    uint32_t *palette;
    const char *path;
    void *loader;
    const char *adapter, *formatName;
    const lvUserTag *userTags;
    int vector;
    int loadAlpha, loadPalette, loadTransparency, deinterlace;
    int pushed;               // out: 1 when a handle was pushed
};

// ---- Records ---------------------------------------------------------------------------
lvObjectHeader **AnimListHead(void);
int NewAnimRecord(lvObjectId *id, lvAnimFrame *frames, int count, int width, int height, int vector, lvAnim **out);
int FindAnimById(lvState *L, lvObjectId id, lvAnim **out, int flags);
// ERR_MODIFYAANIM when the output is an anim of this id (or its mask or alpha).
int CheckActiveAnim(lvObjectId id);
// Frees or detaches; strict 0: a missing anim is no error (a locked one, or one a command
// below the running one holds, is).
int ReleaseAnimRecord(lvState *L, lvObjectId id, int strict);
void RemoveAnim(lvState *L, lvObjectId id);
void ClearAnimFrame(lvAnimFrame *frame);
void FreeAnimFrameImages(lvAnimFrame *frame, lvAnimHandle *handle);
void FreeAnimFrames(lvAnimHandle *handle, lvAnimFrame *frames, int count);
void ResetAnimFrames(lvAnimFrame *frames, int count);
// A zeroed array with transparent and delay -1, or null.
lvAnimFrame *NewAnimFrames(int count);
void FreeAnimContents(lvState *L, lvAnim *anim);
int FreeDetachedAnims(lvState *L);
void FreeAllAnims(lvState *L);
int CopyAnimRecord(lvState *L, const lvAnim *source, lvObjectId *id, lvAnim **out);

// ---- Frames ----------------------------------------------------------------------------
// The images of frame index (0-based). copy: new images the caller owns (always so for disk
// anims, *owned tells). keepBase: disk anims stay at the base size.
struct lvAnimFrameImages {
    lvBitMapHandle *bitmap, *mask, *alpha, *chunky;
    uint32_t *palette;
    int depth, transparent;
    int owned;                // the bitmaps and palette are the caller's
};
int GetAnimFrameImage(lvAnim *anim, int index, int copy, int keepBase, lvAnimFrameImages *out);
void FreeAnimFrameImageSet(lvAnimFrameImages *images);
// Frame index of a vector anim drawn again by its image source at width x height, into
// new colour and coverage planes; the frame stays as it is. 0, ERR_VECTORANIM for a frame
// without a source (or one keyed by a transparent colour, which its source does not
// draw), or the source's error.
int RenderAnimFrameSource(const lvAnim *anim, int index, int width, int height, lvBitMapHandle **rgb,
                          lvBitMapHandle **alpha);
int DecodeAnimFrame(int width, lvAnimFrame *frame, lvAnimHandle *handle, int index, int height, int loadAlpha,
                    int loadPalette, int loadTransparency, const char *name, int keepRaw);
int LookupAnimFrameDelay(const lvAnim *anim, int index);
int RealizeAnimFrames(void);
// Inserts count empty frames (count > 0) or removes -count frames at position (1-based;
// 0: at the end). 0, ERR_ANIMDISK, ERR_VECTORANIM, ERR_WRONGUSAGE or an allocation error.
int ModifyAnimFramesCore(lvAnim *anim, int count, int position);
// Empty frames at the anim's size, like those ModifyAnimFrames inserts.
int MakeEmptyAnimFrame(const lvAnim *anim, lvAnimFrame *frame);

// ---- Loading --------------------------------------------------------------------------
// target 4 (LoadAnim, OpenAnim with diskDefault 1) or 20 (PlayAnimDisk). Results count.
int LoadAnimObject(lvState *L, int target, int diskDefault, lvObjectId *made);
int BuildAnimFrames(lvState *L, lvAnimBuildRequest *q);
// 64-bit grid check of the frame builder: 0, ERR_WRONGUSAGE, ERR_NEGCOORDS, ERR_BRUSHSIZE.
int CheckAnimGrid(int sourceWidth, int sourceHeight, int x, int y, int frameWidth, int frameHeight, int count,
                  int *perRow, int *rows);
int GetAnimAttribute(lvState *L, int attribute, lvObjectId id);
// Lends anim frames to ConvertToBrush, GetBrushLink and the palette operations.
void InstallAnimPictureSource(int on);
// SelectAnim's look-up of a frame (installed while the library is open).
int SelectAnimFrame(lvState *L, lvObjectId id, int index, int modify, struct lvSelectedFrame *out);

// ---- Shared by the commands that draw on the display -------------------------------------
// The refusals of redirected output: 1056 a selected BGPic, 1229 double buffering, 1339 an
// anim or 1082 another image selected, 1147 a mask, 1167 an alpha channel; 0 on the display.
int RefuseRedirectedOutput(void);
// New width and height from arguments index and index + 1 (numbers or "N%" of the current
// size, KEEPASPRAT resolved): 0, ERR_WRONGUSAGE, ERR_BITMAP or ERR_BADDIMENSIONS.
int ReadScaleSizeArgs(lvState *L, int index, int width, int height, int *newWidth, int *newHeight);

// ---- Layers ----------------------------------------------------------------------------
// Makes the anim an ANIM layer shows its own: a detached copy when another layer shows it
// too (or, with copyScriptAnim, when the script still reaches it), else the anim itself,
// detached in place when the script could still reach it.
int GiveLayerOwnAnim(lvState *L, struct lvLayer *layer, int copyScriptAnim, lvAnim **out);

// ---- Library ---------------------------------------------------------------------------
int OpenAnimLibrary(lvState *L);
const struct lvConstantEntry *GetAnimConstants(void);
void CloseAnimLibrary(lvState *L, int final);
// Draws frame index (from 0) at x, y with the draw tags at stack index tagsIndex (0 none);
// with layers on it becomes an ANIM layer.
int DrawAnimFrameWithTags(lvState *L, lvObjectId id, int x, int y, int index, int tagsIndex);
// Playback: speed (NORMALSPEED -1, FASTSPEED -2, SLOWSPEED -3, DEFAULTSPEED -4, or n) to
// milliseconds between frames (-4: each frame's own delay).
int PlaybackDelayOfSpeed(int speed);
// Checks the output, finds and locks the anim, saves what lies under it (layers off).
int NewAnimPlayback(lvState *L, lvObjectId id, int x, int y, int speed, int times, int tagsIndex, int async,
                    lvAnimPlayback **out);
// Shows the current frame and moves on; *done after the last frame of the last loop.
// Async playbacks do nothing before their next frame's time; sync ones wait for it.
int StepAnimPlayback(lvAnimPlayback *playback, int *done);
// Unlocks the anim and frees the playback.
void FreeAnimPlayback(lvAnimPlayback *playback);
// A whole playback inside the call, or (async) handed to the starter.
int PlayAnimCore(lvState *L, lvObjectId id, int x, int y, int speed, int times, int tagsIndex, int async);
// How sync playbacks wait (null: serving events); tests count the waits instead.
void SetAnimPlaybackSleep(int (*sleep)(lvState *L, int milliseconds));
// Makes the async draw of a playback and pushes its handle (results count); it owns the
// playback even when it fails. Installed by the async draw producer; none: ERR_UNIMPLCMD.
void SetAnimAsyncStarter(int (*start)(lvState *L, lvAnimPlayback *playback));
// Installs the starter of anim_playback_async.cpp (built with the async draw engine).
void InstallAnimAsyncDraws(void);
// The clock playback reads (milliseconds); null restores the platform's.
void SetAnimClock(int64_t (*clock)(void));
int64_t AnimClockNow(void);
// Streams alive (tests).
int CountAnimStreams(void);

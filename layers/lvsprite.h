// lvsprite.h - sprites (object type 32): multi-frame images that float above a display's
// picture while layers are off. Each BGPic keeps an on-screen list (its `sprites` slot) of
// the sprites shown on it in z order; the raster engine composes that list over the
// background and layers, and hands every blit that touches a sprite to BlitUnderSprites so
// whatever is drawn later lies under the sprites.
//
// Files: sprites.cpp (records, the on-screen lists, composition, moves of shown sprites),
// lib_sprite.cpp (the "sprite" library).
//
// Depends on: layers/lvanim.h (frame records), images/lvbgpic.h, raster/lvraster.h.
// Limits: script thread only; no locks.
#pragma once
#include <cstdint>

#include "layers/lvanim.h"
#include "raster/lvraster.h"
#include "runtime/objects.h"

struct lvBGPic;
struct lvState;
struct lvSpriteNode;

#define LV_TYPE_SPRITE 32

struct lvSprite {
    lvObjectHeader header;    // type 32
    lvAnimFrame *frames;      // own frames (null for a linked sprite)
    int width, height;
    int frameCount;
    int lockCount;            // raised by moves for their whole life
    int detached;
    // Linked sprite: null-ended array of the sprites it shows, told when one goes: a freed
    // source frees the linked sprites with it (FreeSpriteRecord).
    lvSprite **sources;
    lvAnimHandle *handle;     // frames decoded from an anim file, or null
    // Where it was shown last (a hint for moves; cleared when that node goes).
    lvSpriteNode *shownNode;
    lvBGPic *shownOn;
};

// Node kinds of the on-screen list: video entries always follow the sprite entries.
enum : int { SPRITENODE_SPRITE = 0, SPRITENODE_VIDEO = 1 };

struct lvSpriteNode {
    lvSpriteNode *next;       // drawn above this one
    lvObjectId id;
    int x, y, width, height;
    int frame;                // 1-based
    lvSprite *sprite;         // or null
    void *video;              // a video entry, or null
    int clipX, clipY, clipWidth, clipHeight;  // the clip region's bounds when shown (width 0: none)
    lvBitMapHandle *clipMask; // a SHAPE region's mask when shown (owned: the region may go first), or null
    const lvClipRegion *clipSource;  // the region shown through, compared only (it may be gone)
    int videoDrawState;       // -1 not drawn (video entries)
    int paletteMode, pen, ditherMode;
    int slot;                 // the engine's own: its place in the list's packed rectangles
    lvBitMapHandle *videoFrame;  // a video entry's frame as last shown (owned), or null
};

// Look-up flags.
enum : int { SPRITE_MODIFY = 1, SPRITE_DETACHED = 2 };

// ---- Records ----------------------------------------------------------------------------
lvObjectHeader **SpriteListHead(void);
int FindSpriteById(lvObjectId id, lvSprite **out, int flags);
// Takes the frames (or the source array) on success; a Nil id becomes a handle.
int NewSpriteRecord(lvObjectId *id, int width, int height, lvAnimHandle *handle, lvAnimFrame *frames, int count,
                    lvSprite **sources, lvSprite **out);
// Unlinks and frees the sprite, its nodes on every BGPic (refreshing shown ones) and every
// sprite that links it.
void FreeSpriteRecord(lvState *L, lvSprite *sprite);
void FreeAllSprites(lvState *L);
// Frame n (0-based) of a sprite or of a linked sprite's sources; null beyond the end.
lvAnimFrame *GetSpriteFrameEntry(const lvSprite *sprite, int n);
// 1 when some linked sprite uses the sprite.
int IsSpriteLinked(const lvSprite *sprite);
int CountSprites(void);

// ---- On-screen lists --------------------------------------------------------------------
// The current display's BGPic, or null.
lvBGPic *CurrentSpriteBGPic(void);
// The node of the sprite on the current BGPic and its 1-based position.
int FindSpriteOnScreen(lvObjectId id, lvSpriteNode **node, int *index);
int AddOnScreenSprite(lvBGPic *bgpic, int x, int y, int width, int height, int frame, lvSprite *sprite, void *video,
                      lvObjectId id, lvSpriteNode **out);
int PlaceSprite(lvState *L, lvObjectId id, int x, int y, int frame);
// false when the sprite is not on the current BGPic.
bool RemoveOnScreenSprite(lvState *L, lvSprite *sprite);
// Moves a node of the current BGPic's list to 1-based position (1 lowest; clamped before
// the video entries).
void SetSpriteNodePosition(lvBGPic *bgpic, lvSpriteNode *node, int position);
void ClearSpriteList(lvBGPic *bgpic);
int CountSpritesOnScreen(const lvBGPic *bgpic);
int SpritesOverlapRect(const lvBGPic *bgpic, int x, int y, int width, int height);
// The rectangles a move of a shown sprite refreshes: one union when the old and new
// rectangles overlap, else both. Returns the count (0 when nothing changed).
int SpriteMoveRefreshRects(const int before[4], const int after[4], int out[2][4]);

// The refusals of commands that show sprites: redirected output (1056, 1229, 1339, 1082,
// 1147, 1167) and layers (1162).
int CheckSpriteOutput(void);

// ---- Video entries ------------------------------------------------------------------------
// A video that plays directly on a display lies above the sprites of the display's BGPic:
// its entry (made at its first frame, at the end of the list) keeps the frame last shown,
// which every composition of its rectangle draws over the sprites and whatever else was
// drawn there. Script thread. ShowVideoSpriteFrame takes the frame (placed at x, y) on
// success and composes nothing (the caller shows the frame itself); 0 or ERR_MEM.
int ShowVideoSpriteFrame(lvBGPic *bgpic, void *video, lvBitMapHandle *frame, int x, int y);
// Takes the video's entries off every BGPic, composing their rectangles again without them.
void RemoveVideoSpriteNodes(void *video);

// ---- Composition ------------------------------------------------------------------------
// Composes the on-screen list of the display's picture into its shown pair, inside the rectangle.
void DrawSpritesToTarget(void *context, lvBlitDisplay *display, int x, int y, int width, int height);
// The central blit's slot: 1 when the blit touched a sprite and was drawn under the sprites.
int BlitUnderSprites(void *context, const lvBlitRequest *request);
// Frames held as raw ARGB become display bitmaps (the first display opened).
int RealizeSpriteFrames(void);
// The raster and display slots the sprite engine fills (on) or gives back (off).
void InstallSpriteEngine(int on);
// Refreshes done by the sprite engine (tests count them).
void SetSpriteRefreshSpy(void (*spy)(int x, int y, int width, int height));

// ---- Library ----------------------------------------------------------------------------
int OpenSpriteLibrary(lvState *L);
const struct lvConstantEntry *GetSpriteConstants(void);
void CloseSpriteLibrary(lvState *L, int final);

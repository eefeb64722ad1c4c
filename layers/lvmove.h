// lvmove.h - moves of brushes, anims, text objects, layers and sprites from a start point
// to an end point, a number of pixels a frame, with the movement effects that shape the
// end of the path (bounce, smooth-out, damped) or the path itself (sine waves and arcs for
// horizontal moves). A move runs inside its command, as an async draw (ADF_MOVEOBJECT), or
// prepared for a transition that steps it through the copy block.
//
// Files: movement.cpp (the engine), lib_moveobject.cpp (the "moveobject" library).
// Depends on: layers/lvanim.h, layers/lvlayer.h, layers/lvsprite.h.
// Limits: script thread only. A move holds its object's lock (and, for a linked sprite,
// the locks of its sources) for its whole life.
#pragma once
#include <cstdint>

#include "raster/lvbitmap.h"
#include "runtime/objects.h"

struct lvState;
struct lvLayer;

enum : int {
    MOVE_NORMALSPEED = -1, MOVE_FASTSPEED = -2, MOVE_SLOWSPEED = -3,
    MOVEFX_LINEAR = 0, MOVEFX_BOUNCE = 1, MOVEFX_SMOOTHOUT = 2, MOVEFX_DAMPED = 3, MOVEFX_SINE = 4,
    MOVEFX_BIGSINE = 5, MOVEFX_LOWERCURVE = 6, MOVEFX_UPPERCURVE = 7,
};

// Object types a move takes.
// MOVE_IMAGES: a transition's picture, its images given in the record (never a layer).
enum : int { MOVE_BRUSH = 3, MOVE_ANIM = 4, MOVE_IMAGES = 7, MOVE_TEXTOBJECT = 8, MOVE_LAYER = 22, MOVE_SPRITE = 32 };

// The entries of the sine table.
enum : int { MOVE_SINE_ENTRIES = 79 };
// The largest position table a move makes (entries); farther moves are refused with ERR_MEM.
constexpr int64_t MOVE_TABLE_LIMIT = int64_t(1) << 26;

struct lvMoveObject;
typedef int (*lvMoveStepFunction)(void *move, int *done);
typedef void (*lvMoveFreeFunction)(void *move, int completed);

struct lvMoveObject {
    lvState *L;
    // The object's images (of the current frame for anims); ownsImages: freed with the move.
    // Borrowed ones stay the object's, held by its lock count for the move's whole life: a
    // locked object answers ERR_LOCKEDOBJ to a free or a change.
    lvBitMapHandle *bitmap, *mask, *alpha, *chunky;
    uint32_t *palette;
    int transparent;
    int ownsImages;
    // Layers off: the background picture as it was, and the buffer frames are built in.
    lvBitMapHandle *saved, *work;
    int savedWidth, savedHeight;
    int type;
    lvObjectId id;
    int effect;
    int x, y, endX, endY, previousX, previousY;
    int width, height, depth;
    int speed, sineSpeed, unit;
    int animDelay;            // ms between frames, -4 the frames' own
    int bounceState;          // 0..9
    int zone, deceleration;
    int animFrame, frameCount;  // 0-based frame shown
    int direction;            // 0 up .. 7 up-left, clockwise
    int sineStep, sineIndex;  // the index doubles as the arc's accumulated distance
    double sineTable[MOVE_SINE_ENTRIES];
    lvLayer *layer;
    int layerNumber;
    int async, transition, diskAnim;
    int64_t nextFrameTime;    // ms
    int blitFlags;
    lvMoveStepFunction step;
    lvMoveFreeFunction free;
    int *lockCount;
    int **linkedLocks;        // null-ended
    int newFrame, steep;
    int64_t tableIndex, tableLength;
    int *table;
    int negative, pictureRelative, collected, dryRun, dryFrames, noDraw;
    int anchorX, anchorY;     // layer moves: offsets of the layer's anchor
    lvMoveObject *copy;
};

// The path of a move whose start, end, speed and effect are set (x, y are the start):
// direction, sine or arc table, position table, zone and deceleration. 0, ERR_WRONGUSAGE
// (speed below 1) or ERR_MEM (the position table). Nothing is drawn.
int PrepareMovePath(lvMoveObject *move);
// Set-up, first drawing and (sync) the whole move; async moves become a draw whose handle
// is pushed. The record is the caller's heap copy; it is freed on every path except a
// transition's. Results count or an error code.
int RunMoveObject(lvMoveObject *move);
// One frame. 0 or an error; *done after the last one.
int StepMoveObject(void *move, int *done);
// Lowers the locks and frees what the move holds (the record too unless a transition owns it).
void FreeMoveObject(void *move, int completed);
// Answers ADQ_LAYERREPLACED and ADQ_GETLAYER.
int MoveObjectQuery(int code, void *argument, void *move);
// Layers off: saves the background picture and makes the work buffer. 0 or an error.
int SetupMoveBuffers(lvMoveObject *move);
// Layers off: the whole saved background picture shown again (unrefreshed with the
// move's no-refresh blit flag), as before the first frame.
void RestoreMoveBackground(lvMoveObject *move);
// How sync moves wait between frames (null: the display's vertical blank); tests count.
void SetMoveFrameWait(int (*wait)(lvState *L));
// The clock of anim frames in moves (ms; null: the anim library's).
void SetMoveClock(int64_t (*clock)(void));

int OpenMoveObjectLibrary(lvState *L);
const struct lvConstantEntry *GetMoveObjectConstants(void);

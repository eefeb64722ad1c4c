// lvasyncdraw.h - async draws: frame-by-frame visual effects (a transition, the move of an
// object, the playback of an anim) that the command which set them up handed to the
// script instead of playing them to the end. The script advances one with AsyncDrawFrame
// per turn of its own loop; CancelAsyncDraw and FinishAsyncDraw end it.
//
// A producer fills its own state record, calls NewAsyncDraw with its callbacks and pushes
// GetObjectIdOf(&draw->header) for the script. The engine owns the record; the producer's
// state is released by its free callback, which runs exactly once per draw.
//
// Chains: an effect run on several layers at once makes one draw per layer and links them
// through `chain`; every draw of a chain is also listed. Only the first draw's handle goes
// to the script, and the commands on it act on the whole chain.
//
// The layer engine asks through the queries below which layers are animated (it refuses to
// remove them) and tells the draws of layer events (NotifyAsyncDraws).
//
// Files: asyncdraw.cpp (the list, chains, stepping, the layer and display queries, the
// commands' engines), lib_async.cpp (the "async" library's commands and object types).
// Depends on: runtime/objects.h. Limits: script thread only; no locks. Callbacks run
// inside the calls that step or free the draws.
#pragma once
#include "runtime/objects.h"

struct lvState;
struct lvLayer;
struct lvBGPic;
struct lvDisplay;

// Object type number of async draws (the ASYNCDRAW constant).
enum : int { LV_ASYNCDRAW = 37 };

// Kinds of producer.
enum : int { ADF_FX = 0, ADF_MOVEOBJECT = 1, ADF_ANIM = 2 };

// Attributes GetAttribute answers on a draw.
enum : int { ADRAW_ATTRTYPE = 9, ADRAW_ATTRNUMFRAMES = 11, ADRAW_ATTRCURFRAME = 12 };

// Query codes: the engine's questions and notices to producers. A producer answers what
// it supports and returns 0 for the rest. `argument` is as listed.
enum : int {
    // lvLayer *: the layer is being removed because a new record replaces it; the
    // replacement follows it in the layer list. ERR_INTERNAL (1066) asks the engine to
    // mark the draw finished; else 0.
    ADQ_LAYERREPLACED = 0,
    // lvLayer *: the layer's graphics or position were changed by another command. As 0.
    ADQ_LAYERCHANGED = 1,
    // none: the number of frames of the effect.
    ADQ_NUMFRAMES = 2,
    // none: the number of the frame drawn last.
    ADQ_CURFRAME = 3,
    // int *: prepare that frame so the next redraw shows it. 0 or an error code.
    ADQ_PREPAREFRAME = 4,
    // none: redraw the effect's current state on the display. 0.
    ADQ_REDRAW = 5,
    // lvLayer **: store the layer the draw runs on (null when none).
    ADQ_GETLAYER = 6,
    // lvBGPic **: store the background picture a transition brings on screen, or leave it.
    ADQ_GETBGPIC = 7,
    // (void *)(intptr_t)1 or 0: 1, the caller collects the changed areas and refreshes them
    // itself, so the draw must not refresh the display; 0, back to normal. 0.
    ADQ_CALLERREFRESHES = 8,
};

// Draws one frame; sets *finished when it has drawn the last one. 0 or an error code (an
// error leaves the draw and the rest of its chain in place).
typedef int (*lvAsyncDrawFrameFunction)(void *userData, int *finished);
// Brings the effect to its end state at once (flag: see FinishAsyncDraw / StepAsyncDraw).
typedef void (*lvAsyncDrawFinishFunction)(void *userData, int flag);
// Releases the producer's state. completed: 1 when the draw ran or was finished to its
// end, 0 when it was cancelled or discarded.
typedef void (*lvAsyncDrawFreeFunction)(void *userData, int completed);
// Answers a query code (see above).
typedef int (*lvAsyncDrawQueryFunction)(int code, void *argument, void *userData);

// One draw.
struct lvAsyncDraw {
    lvObjectHeader header;              // type 37; always a handle identifier; user data; next
    lvAsyncDraw *chain;                 // next draw of the same chain, or null
    lvDisplay *display;                 // the current display when the draw was made
    int kind;                           // ADF_...
    int finished;                       // 0 until the last frame is drawn; never back to 0
    lvAsyncDrawFrameFunction frame;     // required
    lvAsyncDrawFinishFunction finish;   // or null
    lvAsyncDrawFreeFunction free;       // required
    lvAsyncDrawQueryFunction query;     // or null
    void *userData;                     // the producer's state
};

// ---- For producers and the layer engine ------------------------------------------------

// A zeroed record appended to the list with the current display. 0 or ERR_MEM (nothing
// made, the producer keeps its state). The producer pushes the handle itself.
int NewAsyncDraw(int kind, lvAsyncDrawFrameFunction frame, lvAsyncDrawFinishFunction finish,
                 lvAsyncDrawFreeFunction free, lvAsyncDrawQueryFunction query, void *userData,
                 lvAsyncDraw **out);
// The listed draw with this identifier: 0, or ERR_FINDARRAY for an unknown handle,
// ERR_FINDASYNCDRAW (the number as the message argument) for a number.
int FindAsyncDraw(lvObjectId id, lvAsyncDraw **out);
// Finds the draw (FindAsyncDraw's errors), unlists it, calls its free callback with
// completed, releases its user data and the record. 0 or the error.
int RemoveAsyncDraw(lvObjectId id, int completed);
// One step of the draw and its chain: finish 1 brings each to its end and frees it
// (completed 1); finish 0 draws the next frame of each unfinished one. 0 or the first
// frame callback's error.
int StepAsyncDraw(lvState *state, lvAsyncDraw *draw, int finish);
// Passes a layer event (ADQ_LAYERREPLACED, ADQ_LAYERCHANGED) to every draw with a query
// callback; one answering ERR_INTERNAL is marked finished. Returns 0.
int NotifyAsyncDraws(int code, lvLayer *layer);
// 1 when some draw runs on the layer (ADQ_GETLAYER), else 0.
int IsLayerInAsyncDraw(const lvLayer *layer);
// The first background picture a transition draw brings on screen (ADQ_GETBGPIC), or null.
lvBGPic *GetAsyncDrawBGPic(void);
// 1 when some draw belongs to the display.
int DisplayHasAsyncDraws(const lvDisplay *display);
// Frees every draw (free callback with 0) and empties the list: display shut-down, a
// display's output reset by an attribute change.
void FreeAsyncDraws(void);
// A chain a producer built and then gave up on: each draw along the links is unlisted and
// freed with completed 0.
void FreeAsyncDrawChain(lvAsyncDraw *first);
// GetAttribute on type 37: ATTRTYPE the kind, ATTRNUMFRAMES / ATTRCURFRAME the queries 2
// and 3 (-1 without a query callback or on a chained draw). Result count or an error.
int GetAsyncDrawAttribute(lvState *state, int attribute, lvObjectId id);

// ---- The commands' engines -----------------------------------------------------------

// AsyncDrawFrame(id [, frame]): hasFrame says whether frame was given. *ended gets the
// command's result (1: the draw has ended). 0 or an error code.
int AsyncDrawFrame(lvState *state, lvObjectId id, int hasFrame, double frame, int *ended);
// CancelAsyncDraw(id): the draw and its chain stop where they are and are freed.
int CancelAsyncDraw(lvObjectId id);
// FinishAsyncDraw(id): each draw of the chain is brought to its end state and freed.
int FinishAsyncDraw(lvObjectId id);

// The list head (the object-type registry's list of type 37) and the number of draws.
lvObjectHeader **GetAsyncDrawList(void);
int CountAsyncDraws(void);
// How user data of draws is released (the library sets the script's; null: none held).
void SetAsyncDrawRefOps(const lvRefOps *ops);

// ---- The "async" library (lib_async.cpp) -------------------------------------------------

// Registers AsyncDrawFrame, CancelAsyncDraw, FinishAsyncDraw, ContinueAsyncOperation and
// CancelAsyncOperation under "async", and the object types 37 "Async draws" (with
// GetAsyncDrawAttribute) and 61 "Async objects". 0 or an error code.
int OpenAsyncLibrary(lvState *state);
// ASYNCDRAW, ASYNCOBJ, the attribute numbers and the ADF_ kinds, ended by a null name.
const struct lvConstantEntry *GetAsyncConstants(void);
// Shut-down: frees the operations still pending (draws go with the displays).
void CloseAsyncLibrary(lvState *state, int full);

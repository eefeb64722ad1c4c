// lvdrawhold.h - the display a drawing command draws on, held until the command returns.
//
// A drawing command takes its target through HoldDrawTarget, so that script code it runs
// before its last use of the target (an option table's metamethod) cannot free, close,
// resize or change the picture of what it draws on: what does any of
// these asks CheckDrawTargetFree first (runtime/objectuse.h has the rule).
//
// Depends on: raster/lvraster.h, runtime/objectuse.h. Script thread only.
#pragma once
#include "raster/lvraster.h"

// The current display, held with the picture it shows until the running command returns.
// Null: none.
lvBlitDisplay *HoldDrawTarget(void);
// Ends the running command with ERR_WINDOW when it draws on a display whose window never
// opened (what HoldDrawTarget does first): for the commands that show something there
// without drawing through the target (layers, sprites).
void AnswerIfDrawTargetUnopened(void);
// Layers cannot come on for a display whose window never opened: a command on the current
// display's layers (or on a layer as an object) ends there with ERR_WINDOW and the
// window's failure, whatever it would say of layers that are off or missing, and whatever
// is selected for drawing. LayersOffAnswer is the answer for layers that are off: that,
// or ERR_NOLAYERS.
void AnswerIfLayersUnopened(void);
int LayersOffAnswer(void);
// The running command lets go of the display and its picture: before it runs script code
// by design that may change them (a callback brush's callback drawn ahead of its layer),
// taking the target again through HoldDrawTarget after it.
void LetGoOfDrawTarget(const lvBlitDisplay *display);
// 0, or ERR_OBJINUSE while a command below the running one draws on the display (or on
// the picture it shows).
int CheckDrawTargetFree(const lvBlitDisplay *display);

// fx_families.h - the step routines of the effect families built in this folder, for
// the driver's effect table.
#pragma once
#include "fx/lvtransition.h"

// Declares the step and cleanup routines that a run calls through the pointers in its transition.
// The first call, with runState 0, prepares the run: the gates and the card allocate their state
// there and set step and frameCount. Later calls draw a frame each, and runState 2 makes those
// effects derive their position from frameIndex. They write done just on the last frame, so the
// caller zeroes it first; a nonzero return is an error.
int HStripesStep(lvTransition *t, int32_t *done);
// The scroll moves a layer itself: layer runs take it without a work set.
int ScrollStep(lvTransition *t, int32_t *done);
// Layer runs pair this with ScrollStep for ids 47 to 54. EndLayerRun hides the layer of a finished
// hide or remove before releasing the run, so it does not reappear in its place.
void ScrollCleanup(lvTransition *t, int32_t completed);
int VStripesStep(lvTransition *t, int32_t *done);
int HBlindsStep(lvTransition *t, int32_t *done);
int VBlindsStep(lvTransition *t, int32_t *done);
int VOpenCurtainStep(lvTransition *t, int32_t *done);
int VCloseCurtainStep(lvTransition *t, int32_t *done);
int HOpenCurtainStep(lvTransition *t, int32_t *done);
int HCloseCurtainStep(lvTransition *t, int32_t *done);
int BarsStep(lvTransition *t, int32_t *done);
int QuartersStep(lvTransition *t, int32_t *done);
int RevealLeftStep(lvTransition *t, int32_t *done);
int RevealRightStep(lvTransition *t, int32_t *done);
int RevealTopStep(lvTransition *t, int32_t *done);
int RevealBottomStep(lvTransition *t, int32_t *done);
int VLines2Step(lvTransition *t, int32_t *done);
int HLines2Step(lvTransition *t, int32_t *done);
int HLinesStep(lvTransition *t, int32_t *done);
int VLinesStep(lvTransition *t, int32_t *done);
int RectStep(lvTransition *t, int32_t *done);
int RectBackStep(lvTransition *t, int32_t *done);
int StretchStep(lvTransition *t, int32_t *done);
int HFlowTopStep(lvTransition *t, int32_t *done);
int HFlowBottomStep(lvTransition *t, int32_t *done);
int VFlowLeftStep(lvTransition *t, int32_t *done);
int VFlowRightStep(lvTransition *t, int32_t *done);
void FlowCleanup(lvTransition *t, int32_t completed);
// Ordinary frames paint just a strip of the new picture, one step wide, inside each edge, and rely
// on earlier frames for the rest of the gap. With runState 2 the whole gap is painted.
int HOpenGateStep(lvTransition *t, int32_t *done);
int HCloseGateStep(lvTransition *t, int32_t *done);
int VOpenGateStep(lvTransition *t, int32_t *done);
// The second half takes the odd column: at width 101 and step 20 the edges run 20/81, 40/61, then
// clamp to 50/51, where the new picture is drawn whole.
int VCloseGateStep(lvTransition *t, int32_t *done);
int PushStep(lvTransition *t, int32_t *done);
int PuzzleStep(lvTransition *t, int32_t *done);
void PuzzleCleanup(lvTransition *t, int32_t completed);
int DiagonalStep(lvTransition *t, int32_t *done);
int SlideStep(lvTransition *t, int32_t *done);
int SpiralStep(lvTransition *t, int32_t *done);
int SwissStep(lvTransition *t, int32_t *done);
int QuadRectStep(lvTransition *t, int32_t *done);
int HSplitStep(lvTransition *t, int32_t *done);
int VSplitStep(lvTransition *t, int32_t *done);
int UpAndDownStep(lvTransition *t, int32_t *done);
int CardStep(lvTransition *t, int32_t *done);
int ZoomInOutStep(lvTransition *t, int32_t *done);
int FlipCoinStep(lvTransition *t, int32_t *done);
int TurnDownStep(lvTransition *t, int32_t *done);
// The puzzle's tile order: a permutation of 0..count-1 from the run's generator, each
// slot taking the first free value of its walk. 0 or ERR_MEM.
int BuildPuzzleOrder(int32_t count, int32_t *order);
int RollStep(lvTransition *t, int32_t *done);
void CleanupRoll(lvTransition *t, int32_t completed);
int ClockWipeStep(lvTransition *t, int32_t *done);
int StarStep(lvTransition *t, int32_t *done);
int SunStep(lvTransition *t, int32_t *done);
void CleanupShape(lvTransition *t, int32_t completed);
int HStrangePushStep(lvTransition *t, int32_t *done);
int VStrangePushStep(lvTransition *t, int32_t *done);
void CleanupStrangePush(lvTransition *t, int32_t completed);
int CrossfadeStep(lvTransition *t, int32_t *done);
void CleanupCrossfade(lvTransition *t, int32_t completed);
int FadeStep(lvTransition *t, int32_t *done);
void CleanupFade(lvTransition *t, int32_t completed);
int CrushStep(lvTransition *t, int32_t *done);
void CleanupCrush(lvTransition *t, int32_t completed);
int PixelZoomStep(lvTransition *t, int32_t *done);
void CleanupPixelZoom(lvTransition *t, int32_t completed);
int WaterStep(lvTransition *t, int32_t *done);
int StrudelStep(lvTransition *t, int32_t *done);
void CleanupResample(lvTransition *t, int32_t completed);
int DissolveStep(lvTransition *t, int32_t *done);
void CleanupDissolve(lvTransition *t, int32_t completed);

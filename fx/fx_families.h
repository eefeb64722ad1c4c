// fx_families.h - the step routines of the effect families built in this folder, for
// the driver's effect table.
#pragma once
#include "fx/lvtransition.h"

int HStripesStep(lvTransition *t, int32_t *done);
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

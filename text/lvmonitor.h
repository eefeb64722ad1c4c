// lvmonitor.h - the resource monitor's display and text drawn by the text
// engine (the object library's monitor hooks), for runs without layers.
//
// Depends on: runtime/libs_core.h, ui/display.h. Limits: script thread only.
#pragma once

// Installs the monitor hooks (the text library's open).
void InstallTextResourceMonitor();
// Removes them and forgets the monitor display (the text library's close;
// the display library frees the display itself).
void RemoveTextResourceMonitor();

// With layers the monitor's display keeps layers on and its laid-out text becomes its
// layer: the layer engine hands in what makes that layer (with the monitor display
// current) from the layout's options, font and image, and counts the layers without
// the monitor's own. Null: the text is drawn into the monitor's picture.
struct lvState;
struct lvTextImage;
struct lvTextOptions;
struct lvFont;
struct lvResourceExtras;
struct lvMonitorLayerHooks {
    int (*ShowTextLayer)(lvState *L, const lvTextOptions *options, const lvFont *font, const lvTextImage *image, int x,
                         int y);
    void (*CountExtras)(lvState *L, lvResourceExtras *extras);
};
void SetMonitorLayerHooks(const lvMonitorLayerHooks *hooks);

// display_video.h - what displays ask about the videos playing on them. The video
// library sits above the displays, so it hands its answers in as a table of services
// when it opens and takes them back when its videos are freed; until then, and after,
// displays see no videos.
//
// Dependencies: ui/display.h. Threads: script thread, except ComposeMask (main thread).
#pragma once

struct lvDisplay;
struct lvState;
struct lvBitMapHandle;

struct lvDisplayVideoServices {
    // 1 when a video plays, is paused or has ended on the display (skipLayers: videos
    // shown as layers do not count; bgpicLayers: layer videos of the display's BGPic do).
    int (*HasPlayingVideo)(lvDisplay *display, int skipLayers, int bgpicLayers);
    // 1 when the point lies in a video's rectangle on the display.
    int (*CoversPoint)(lvDisplay *display, int x, int y);
    // Paused and ended videos draw their frozen frames again after a redraw.
    void (*Redraw)(lvDisplay *display);
    // The display's window closed (videos get state 3) or opened again.
    void (*Suspend)(lvDisplay *display);
    void (*Resume)(lvDisplay *display);
    // Stops the videos on the display (null: everywhere).
    void (*Stop)(lvState *L, lvDisplay *display);
    // The display's scale factors changed.
    void (*Rescale)(lvState *L, lvDisplay *display, int flags, int onlyAlwaysScaled);
    // A cleared 1-bit mask of the display's size with the videos' rectangles set, or null.
    lvBitMapHandle *(*ComposeMask)(lvDisplay *display);
    // Script thread: a frame of a video that plays into a layer of the display's BGPic
    // (taken: shown in the layer or freed).
    void (*LayerFrame)(lvState *L, lvDisplay *display, void *video, lvBitMapHandle *frame);
    // Script thread: a frame of a video that plays directly on the display was shown at
    // x, y of its picture; 1 when the video kept it (to compose it over what is drawn
    // there later), else the caller frees it.
    int (*FrameShown)(lvDisplay *display, void *video, lvBitMapHandle *frame, int x, int y);
};

// null restores the defaults (no videos).
void SetDisplayVideoServices(const lvDisplayVideoServices *services);

int DisplayHasPlayingVideo(lvDisplay *display, int skipLayers, int bgpicLayers);
int VideoCoversPoint(lvDisplay *display, int x, int y);
void RedrawDisplayVideos(lvDisplay *display);
void SuspendDisplayVideos(lvDisplay *display);
void ResumeDisplayVideos(lvDisplay *display);
void StopDisplayVideos(lvState *L, lvDisplay *display);
void RescaleDisplayVideos(lvState *L, lvDisplay *display, int flags, int onlyAlwaysScaled);
lvBitMapHandle *ComposeDisplayVideos(lvDisplay *display);
void ShowVideoLayerFrame(lvState *L, lvDisplay *display, void *video, lvBitMapHandle *frame);
int KeepShownVideoFrame(lvDisplay *display, void *video, lvBitMapHandle *frame, int x, int y);

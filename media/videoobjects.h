// videoobjects.h - video objects (type 50, "Videos"): the records of the "video" library
// (video.cpp), playing them on the current display, stopping, and the questions displays
// and start-up ask about them (video_display.cpp installs those as the displays' video
// services). The commands are lib_video.cpp's.
//
// Dependencies: media/lvvideo.h (the player engine), ui/display_video.h.
// Threads: the script thread, except SetVideoStateFromPlayer (the refresh thread) and the
// display mask (main thread); both walk the list under the video list lock.
#pragma once
#include "media/lvvideo.h"
#include "runtime/objects.h"
#include <atomic>

struct lvState;
struct lvDisplay;
struct lvLayer;
struct lvDrawTags;
struct lvStyleTags;

enum { LV_VIDEO_STOPPED = 0, LV_VIDEO_PLAYING = 1, LV_VIDEO_PAUSED = 2, LV_VIDEO_SUSPENDED = 3, LV_VIDEO_ENDED = 4 };

struct lvVideo {
    lvObjectHeader header;          // type 50
    lvVideoPlayer *player;          // the engine's player (every loader)
    void *loader;                   // null: inbuilt, 1: native, else the plug-in record that opened it
    int x, y;                       // given by the script
    int scaledX, scaledY;           // after the display's factors
    int width, height;              // frame size
    int displayWidth, displayHeight;
    int scaledWidth, scaledHeight;
    int smooth;
    int duration;                   // ms
    std::atomic<int> state;         // LV_VIDEO_
    int previousState;              // before a suspension
    lvDisplay *display;             // none while stopped
    int volume;                     // 0..64
    int seekable;
    int layer;                      // plays into a layer, or a layer shows one of its frames
    lvLayer *layerTarget;           // the layer its frames go to (compared, never followed)
    int detached;                   // closed while a layer shows it, or a hidden copy
    int locked;
    char fileName[1024];
    char adapter[256];
    char loaders[256];              // the loader list it was opened with (its hidden copies')
    void *userTags;                 // lvUserTag list, owned
};

enum { LV_FINDVIDEO_MODIFY = 1, LV_FINDVIDEO_DETACHED = 2, LV_FINDVIDEO_NOCOPY = 4 };

int OpenVideoObjects(void);          // the list lock; ERR_SEMAPHORE
void FreeAllVideos(lvState *L);     // stops and frees every video (the "videos" close step)
// Frees the detached videos no layer shows any more.
void FreeDetachedVideos(lvState *L);
lvObjectHeader **GetVideoListHead(void);
// 0, ERR_FINDVIDEO ("%d"), ERR_FINDARRAY for a handle, ERR_LOCKEDOBJ.
int FindVideoById(lvObjectId id, lvVideo **out, int flags);
// Opens a video; a numeric id first closes the one that has it (also when this open
// fails). 0, ERR_LOADVIDEO ("%s"), ERR_READFILE, ERR_MEM.
int NewVideoRecord(const char *adapter, const char *file, int number, int nil, const char *loaderList,
                   void *userTags, lvVideo **out);
// Finds the video playing through the player (script thread), or null.
lvVideo *FindVideoOfPlayer(const lvVideoPlayer *player);
int ReleaseVideoRecord(lvState *L, lvObjectId id);
// 1 when the file opens as a video.
int IsVideoFile(const char *file, const char *loaderList, const char *adapter, void *userTags);

// Playing on the current display at x, y (LV_NOPOSITION keeps the stored position); as a
// layer (layers on) into a new layer, or into the given one. A video that plays already,
// or that a layer shows, plays as a layer through a hidden copy of its own.
// tagsIndex: the stack index of a table of draw tags for a new layer (0: none).
int StartVideoPlayback(lvState *L, lvVideo *v, int x, int y, int asLayer, int channel, lvLayer *layer = nullptr,
                       int tagsIndex = 0);
// The script's pause, resume and seek (ms checked against the duration).
int PauseVideoObject(lvVideo *v);
int ResumeVideoObject(lvVideo *v);
int SeekVideoObject(lvState *L, lvVideo *v, double ms);
// The picture at ms of a stopped video as an opaque bitmap (the stream then stays there
// for the next start). 0 or an error code.
int GrabVideoFrameAt(lvVideo *v, int ms, struct lvBitMapHandle **out);
// A frame of the video (ms) as a new layer at position (-1 on top): a playing or shown
// video gives a hidden copy of its own. 0 or an error code.
int ShowVideoFrameLayer(lvState *L, lvVideo *v, int x, int y, int ms, int position, int hidden, int tagsIndex,
                        lvLayer **out);
// A new layer's draw and style tags from the table at tagsIndex (0: plain) for a frame of
// width x height.
int ReadVideoLayerTags(lvState *L, int tagsIndex, int width, int height, lvDrawTags *tags, lvStyleTags *style);
// A hidden copy of the video for a layer (detached from birth, the video's size,
// smoothing and volume).
int NewHiddenVideoCopy(lvVideo *v, lvVideo **out);
void FreeHiddenVideoCopy(lvState *L, lvVideo *copy);
// A frame of a video that plays into a layer (taken): shown in its layer; a video whose
// layer is gone stops.
void ShowVideoLayerFrameOf(lvState *L, lvVideoPlayer *player, struct lvBitMapHandle *frame);
// The video library's side of VIDEO layers (video_layers.cpp).
void InstallLayerVideoServices(void);
void RemoveLayerVideoServices(void);
// 0 or ERR_VIDSTOPPED; redraw: the display is drawn again without the video.
int StopVideoPlayback(lvState *L, lvVideo *v, int redraw);
// Where a video playing straight onto display d lies on it, its rectangle in the picture
// the display presents (list lock held).
void PlaceVideoOnDisplay(lvVideo *v, const lvDisplay *d);
int StopVideoById(lvState *L, lvObjectId id);
int SetVideoSize(lvState *L, lvVideo *v, int width, int height, int smooth);
int SetVideoPosition(lvState *L, lvVideo *v, int x, int y);
void SetVideoVolume(lvVideo *v, int volume);
// Loader lists: the forced one ("" until ForceVideoDriver) and the default.
void SetForcedVideoLoaders(const char *list);
const char *GetForcedVideoLoaders(void);

// The displays' services (video_display.cpp).
void InstallDisplayVideoServices(void);
void RemoveDisplayVideoServices(void);
void LockVideoList(void);
void UnlockVideoList(void);

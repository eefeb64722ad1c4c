// lvvideo.h - the video player engine: one player per opened video stream; while it plays
// a decoder thread reads packets, a video server decodes and converts pictures into a
// queue of two, a refresh thread shows each at its time against the audio or video
// clock, and, for a video with sound, an audio server keeps its channel's ring filled.
//
// Dependencies: media/videostream.h (streams), media/lvaudio.h (the video's channel),
// ui/display_draw.h (pictures reach a display through its frame list).
// Threads: every operation here runs on the script thread; the worker threads change
// only the player's own fields (cross-thread flags are atomics) and never take the
// channel lock.
#pragma once
#include "media/videostream.h"
#include "runtime/objects.h"
#include <cstddef>
#include <cstdint>

struct lvDisplay;
struct lvVideoPlayer;

// Test seam: free run shows every picture at once and drops none; the frame sink sees
// each picture as it is shown (BGRA32 words, row length in pixels); the sound sink sees
// each block of 16-bit samples handed to the video's channel.
struct lvVideoTestHooks {
    int freeRun;
    void (*frameSink)(void *user, lvVideoPlayer *player, const uint32_t *pixels, int rowLength, int width,
                      int height, double timeStamp, int position, double audioClock);
    void (*soundSink)(void *user, lvVideoPlayer *player, const int16_t *samples, int bytes);
    void *user;
    // Each picture as it is queued: its time stamp and the delay after the one before
    // (what its due time grows by), also in free run.
    void (*pictureTimed)(void *user, lvVideoPlayer *player, double timeStamp, double delay);
    // Pictures whose planes take this many bytes or more reach the converter through the
    // player's handoff buffers, whatever the decoder's threads (0: the player's own rule,
    // every picture unless the decoder runs frame threads; SIZE_MAX: none, the converter
    // reads the decoder's buffers).
    size_t handoffFrom;
    // The cores the player counts the process as having (0: those its threads may run on).
    // On one, the server converts each picture of the FFmpeg module itself: no converter,
    // no handoff buffers, whatever handoffFrom says.
    int cores;
    // Called by the audio server before it decodes a packet of sound (audio 1) and by the
    // video server before it decodes a picture's packet (audio 0), with the packet's time
    // stamp: a hook that sleeps here starves the player as a busy machine does.
    void (*beforeDecode)(void *user, lvVideoPlayer *player, int audio, double timeStamp);
};
void SetVideoTestHooks(const lvVideoTestHooks *hooks); // null: none
// Tests that run the executable hand the player their hooks through a library of theirs:
// LV_VIDEO_TEST_HOOK names it, and its LvVideoTestHook(lvVideoTestHooks *) fills the
// record. Read once, at the first video opened.
typedef void (*lvVideoTestHookEntry)(lvVideoTestHooks *hooks);

// Opens a stream: ops null takes the built-in CDXL reader. 0, ERR_LOADVIDEO, ERR_MEM or
// ERR_SEMAPHORE.
int OpenVideoStream(const char *path, const lvVideoStreamOps *ops, int backendKind, const char *adapter,
                    const void *userTags, lvObjectId id, lvVideoPlayer **out);
void FreeVideoPlayer(lvVideoPlayer *player);
const lvVideoStreamInfo *GetVideoStreamInfo(const lvVideoPlayer *player);

// Sound of a started video: 0 silent on its own clock, 1 through a channel when the
// device opens (silent when it does not), 2 through a channel or the device's error.
enum { LV_VIDEOSOUND_NONE = 0, LV_VIDEOSOUND_QUIET = 1, LV_VIDEOSOUND_FORCE = 2 };
// Starts the threads showing the video at x, y, width x height of display (null: no
// display, only the test sink sees pictures). channel: 0-based, -1 any.
int StartVideoThreads(lvVideoPlayer *player, lvDisplay *display, int x, int y, int width, int height, int channel,
                      int sound);
void StopVideoPlayer(lvVideoPlayer *player);
// The sound of a playing, paused or ended video leaves its channel and is played into
// nothing: the threads go on as they were, the sound's clock and the pictures timed by it
// run on as if it were heard (a paused video stays paused).
void DropVideoPlayerSound(lvVideoPlayer *player);
// The reverse for a player DropVideoPlayerSound silenced: its sound has a channel again and
// is heard from where it stands (silent still when no channel can be had, until the next
// call).
void RestoreVideoPlayerSound(lvVideoPlayer *player);
// Pictures go whole, at frame size, to the display's frame list as layer frames (set
// before the start).
void SetVideoLayerOutput(lvVideoPlayer *player, int on);
void PauseVideoPlayer(lvVideoPlayer *player);
void ResumeVideoPlayer(lvVideoPlayer *player);
// 0, ERR_INTERNAL, or ERR_SEEKVIDEO-like failures of the stream (stopped players store).
int SeekVideoPlayer(lvVideoPlayer *player, int ms);
int GetVideoPlayerPosition(lvVideoPlayer *player);
int SetVideoGeometry(lvVideoPlayer *player, int x, int y, int width, int height, int smooth);
// 1 playing, 2 paused, 4 ended, 0 stopped.
int GetVideoPlayerState(lvVideoPlayer *player);
// "onvideoend": the end posts SYSEVENT_VIDEOEND with the video's identifier.
void SetVideoEndEventSwitch(int on);
// What the script thread's waits for a player's threads (a pause, a resume) ask whether
// the run is to stop; null: never.
void SetVideoWaitStopCheck(int (*check)(void));
// The volume (0..64) of a playing video's sound.
void SetVideoAudioVolume(lvVideoPlayer *player, int volume);
// Threads of a playing video (3 without sound, 4 with).
int GetVideoThreadCount(lvVideoPlayer *player);
// The frame a playing, paused or ended video shows, as an opaque display bitmap of its
// output size: 0, ERR_VIDSTOPPED when it shows none, ERR_BITMAP.
int NewVideoFrameBitmap(lvVideoPlayer *player, struct lvBitMapHandle **out);

// The stream back at its start (seek to 0, both flushes).
void ResetVideoStream(lvVideoPlayer *player);
// While the display's window is closed nothing is drawn.
void SetVideoOutputSuspended(lvVideoPlayer *player, int on);
// A paused or ended video draws its frozen frame again (after the display was redrawn).
void RedrawVideoPlayer(lvVideoPlayer *player);
int GetVideoFrameCount(lvVideoPlayer *player);
const char *GetVideoFormatName(lvVideoPlayer *player);
// The identifier the end event carries.
void SetVideoPlayerId(lvVideoPlayer *player, lvObjectId id);
// Called from the refresh thread when the player ends (state 4).
void SetVideoStateHook(void (*hook)(lvVideoPlayer *player, int state));

// ---- Grabbing and dumping a stopped video (videograb.cpp) ----
enum { LV_GRAB_INDEX = 0, LV_GRAB_TIME = 1 };
// One frame as ARGB32 words owned by the player: index 0-based (mode 0) or ms (mode 1,
// the picture accuracy pictures after the seek point; for a native stream the picture at
// that time). keep: the next start does not reset the stream. 0, ERR_MEM, ERR_SEEKRANGE,
// ERR_VIDEOFRAME or ERR_FGRABVIDSTATE.
int GrabVideoFrame(lvVideoPlayer *player, int where, int mode, int accuracy, int keep, const uint32_t **pixels,
                   int *width, int *height, int *rowLength);
struct lvState;
// Decodes every frame, shows each on display at x, y and, with a base name, saves each
// as "<base><n>.<extension>" in the image format and the sound as "<base>.wav". The
// event poll (may be null) is asked after each packet; its code ends the dump.
int DumpVideoFrames(lvState *L, lvVideoPlayer *player, lvDisplay *display, int x, int y, const char *baseName,
                    int format, const char *extension, int (*poll)(lvState *L));

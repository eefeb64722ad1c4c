// video_internal.h - the player record shared by videoplayer.cpp (script-thread
// operations, converting and showing pictures), videothreads.cpp (the worker threads and
// packet queues) and videosound.cpp (the video's sound output).
#pragma once
#include "media/lvvideo.h"
#include "platform/lvplatform.h"
#include <atomic>

struct lvVideoAudioOutput;

struct lvPacketNode {
    lvPacketNode *next;
    void *packet;        // null: a flush marker
    int size;
    double timeStamp;
};

struct lvPacketQueue {
    lvPacketNode *head = nullptr, *tail = nullptr;
    int64_t bytes = 0;               // under the mutex
    std::atomic<int64_t> fill{0};    // bytes, for the decoder's read-ahead check
    lvMutex *mutex = nullptr;
    lvSignal *signal = nullptr;
    int finished = 0;                // under the mutex
    // Raised (the player's decoder wake) when a pop takes the bytes a quarter below the
    // read-ahead limit, so the decoder, waiting above it, reads on before the queue runs dry.
    lvSignal *room = nullptr;
    int64_t readAhead = 0;
};

// A decoded picture on its way into the picture queue: its planes (the stream's, or a
// copy in one of the player's handoff buffers) and times.
struct lvPictureJob {
    void *planes[3];
    int32_t rowLengths[3];
    uint8_t *handoff;     // the handoff buffer the planes were copied into, or null
    double stamp;
    int position;
};

struct lvVideoPicture {
    uint32_t *pixels;     // (output width + 64) x output height, BGRA32
    int rowLength;        // pixels
    double due;           // monotonic seconds
    double timeStamp;     // stream seconds
    int position;
};

enum { LV_VIDEO_PICTURE_SLOTS = 4 };

struct lvVideoPlayer {
    // stream
    lvVideoStreamOps ops;
    void *stream;
    int backendKind;
    lvVideoStreamInfo info;
    lvObjectId id;
    lvDisplay *display;
    int outX, outY;                   // under the output mutex
    int frameWidth, frameHeight;
    int outWidth, outHeight;
    int smooth;
    int layerOutput;                  // pictures go to a layer (set while stopped)
    void *planes[3];
    int32_t rowLengths[3];
    // queues
    lvPacketQueue audioQueue, videoQueue;
    // clocks (seconds)
    double frameDuration;
    std::atomic<double> frameTimer{0};
    double lastQueuedStamp;
    double lastDelay;
    std::atomic<double> videoDecodeClock{0};
    std::atomic<double> audioClock{0};
    std::atomic<double> shownStamp{0};
    std::atomic<double> shownOffset{0};
    std::atomic<int> shownPosition{-1};
    double lastShownTime;             // refresh thread
    // picture queue
    // A ring of four: at most two pictures wait to be shown (three while a pause is
    // taken: the one being converted as it came), and the slot before the read index
    // holds the picture last shown, which no picture is converted into while it is the
    // one on screen. A pause freezes that one: nothing more is shown until the resume.
    lvVideoPicture pictures[LV_VIDEO_PICTURE_SLOTS];
    int pictureCount, readIndex, writeIndex; // under pictureMutex
    lvMutex *pictureMutex;
    lvSignal *pictureSignal;
    lvSignal *refreshWake; // something for the refresh thread to look at
    int lastShownIndex;
    // The picture the refresh thread dropped as late, with none shown after it (-1 none):
    // should it prove the stream's last, the end shows it.
    std::atomic<int> droppedIndex{-1};
    std::atomic<int> anyQueued{0};    // a picture was queued since the start or a seek
    // frame buffer
    uint32_t *frameBuffer;            // (frame width + 64) x frame height
    uint32_t *scaleBuffer;            // frame size, for smoothed YUV
    uint32_t *savedPicture;           // an ended video's frozen frame, output size
    // threads
    lvThread *decoder, *server, *refresh, *audioServer;
    lvSignal *decoderWake;            // a queue has room again
    // Converting beside decoding, for streams whose planes outlive the next decode: the
    // converter queues one picture while the server decodes the next.
    lvThread *converter;
    lvMutex *convertMutex;
    lvSignal *convertSignal, *convertDone;
    lvPictureJob convertJob;          // under convertMutex
    int convertPosted;                // under convertMutex: the job waits or runs
    std::atomic<int> converting{0};   // a decoded picture is not in the picture queue yet
    // The pictures go to the converter in these, in turn (planehandoff.cpp): while it
    // converts one, the server copies the next into the other.
    uint8_t *handoffBlock;            // both buffers, one allocation
    uint8_t *handoff[2];              // 64-byte aligned
    size_t handoffBytes;              // each
    int handoffIndex;                 // server: the one the next picture goes to
    std::atomic<int> frozenSeeks{0};  // seeks made while paused or ended (they decode themselves)
    std::atomic<int> idleCount{0};
    // flags between the threads
    std::atomic<int> paused{0};
    std::atomic<int> shownAny{0};      // a picture was shown since the start
    double pauseStart;                 // script thread: when the pause began (monotonic s)
    // A pause is taken once the server, the refresh thread and the decoder have each
    // acknowledged it: each ack holds the number of the pause it was given for, so one
    // given for the pause before never counts for the next.
    std::atomic<int> pauseNumber{0}, serverAck{0}, refreshAck{0}, decoderAck{0};
    std::atomic<int> parkedFor{0};    // the pause the converter parked for with its picture
    lvSignal *pauseAcked;             // raised with each ack and as the server takes a resume
    lvSignal *serverWake;             // a paused server: the resume came
    std::atomic<int> seekRequest{0}, seekState{0}, audioSeekState{0};
    std::atomic<int> seekTarget{0};
    // Seconds: the last seek's time. The sound clock reads it from the seek until the
    // sound of the new place is decoded.
    std::atomic<double> seekClock{0};
    std::atomic<int> endOfStream{0}, ended{0}, endHandled{0}, resumeRequest{0};
    std::atomic<int> handling{0};
    std::atomic<int> videoInFlight{0}; // the video server holds a packet it took
    std::atomic<double> lateness{1};
    double skipAccumulator;
    std::atomic<int> endPosition{0};
    int pausedSeek, pausedSeekPosition;
    // Script thread: the least position a reading gives (ms): the last one read, the one
    // at a pause, a seek's target. The clocks behind a reading stand at the picture on
    // screen while paused and at the old place until a seek's first picture is shown, and
    // the picture a seek shows first may lie before its target: read as they are, the
    // position stepped back at each pause and ran on from the old place after a seek.
    int positionFloor;
    int pendingStart;                 // ms, -1 none
    int storedPosition;
    int playing;                      // script side: threads run
    // sound
    int hasSound;                     // the video's sound plays on a channel
    int soundDropped;                 // its sound detached from its channel (DropVideoPlayerSound)
    lvVideoAudioOutput *output;
    int channel;                      // 0-based, -1 none
    int askedChannel;
    int bufferFrames;                 // block of the output in frames
    int bytesPerFrame;
    lvPacketNode *audioPacket;        // audio server
    int packetDone;
    int audioRead, audioFill;         // the decoded-audio buffer
    int audioSilent;                  // it holds silence, not sound
    int audioEndReached;              // audio server: the sound queue ended
    double audioSeekFloor;            // audio server: a seek's target, where the stream's sound starts
    int audioMarkers;                 // audio server: seek markers taken
    uint8_t *audioBuffer;             // 0x40000 bytes
    lvMutex *decodeMutex, *outputMutex;
    std::atomic<int> outputSuspended{0}; // the display's window is closed
    // grabbing (script thread, stopped players only)
    uint32_t *grabBuffer;             // (frame width + 64) x frame height, ARGB32 at row frame width
    int grabCounter;                  // pictures decoded since the stream was reset
    int restartFlag;                  // a start happened: the next grab resets the stream
    int grabbedFlag;                  // a grab or dump moved the stream: the next start resets it
};

// videothreads.cpp
double VideoNow();
// The timing of a fresh run of pictures (a start or a seek).
void ResetPictureTiming(lvVideoPlayer *p);
// The delay before a picture, corrected by how far the video clock is ahead of (> 0) or
// behind (< 0) the audio clock: doubled, zeroed or kept.
double CorrectPictureDelay(double delay, double difference);
void SleepForStop(lvThread *thread, int ms); // sleeps, returning early on a stop request
int PushPacket(lvPacketQueue *q, void *packet, int size, double stamp);
// 1 a node (the caller frees it), -1 stop, -2 the queue ended (stopAtEnd).
int PopPacket(lvThread *thread, lvPacketQueue *q, lvPacketNode **node, int stopAtEnd, lvVideoPlayer *snapshotOf);
void FlushPacketQueue(lvVideoPlayer *p, lvPacketQueue *q);
int StartPlayerThreads(lvVideoPlayer *p);
void StopPlayerThreads(lvVideoPlayer *p);
double GetVideoClock(lvVideoPlayer *p);
double GetAudioClock(lvVideoPlayer *p);

// videoplayer.cpp
// A conversion of the player's decoded planes at frame size into BGRA32.
lvYuvConversion PlayerYuvRequest(lvVideoPlayer *p, void *destination, int rowLength);
void ConvertVideoPicture(lvVideoPlayer *p, lvVideoPicture *picture);
void DrawVideoFrame(lvVideoPlayer *p, const lvVideoPicture *picture, int queue);
void ReportVideoEnd(lvVideoPlayer *p);
const lvVideoTestHooks *VideoHooks();
int ConvertSeekTarget(lvVideoPlayer *p, int ms);
// A position in ms of the sound's clock as the video's: within 0 ... the duration.
int ClampVideoPosition(const lvVideoPlayer *p, double ms);
size_t PictureBytes(int width, int height);

// planehandoff.cpp
// Bytes of a handoff buffer for YUV 4:2:0 planes of width x height (rows of whole 64 bytes).
size_t PlaneHandoffBytes(int width, int height);
// Copies the planes into block (64-byte aligned, PlaneHandoffBytes) with streamed stores,
// which leave the copy in no cache; out and outRows (which may be planes and rowLengths)
// take the copy's planes.
void CopyPlanesForHandoff(void *const planes[3], const int32_t rowLengths[3], int width, int height, uint8_t *block,
                          void *out[3], int32_t outRows[3]);
// Takes the block's lines out of every cache (where the CPU can do it without a wait for
// each line); the bytes are kept.
void DropHandoffFromCaches(const uint8_t *block, size_t bytes);

// videosound.cpp
int NewVideoAudioOutput(lvVideoPlayer *p);
int VideoAudioServerStep(lvThread *thread, lvVideoPlayer *p);
void PauseVideoAudio(lvVideoPlayer *p); // the video ended: its sound stops for good
// Paused (on) or resumed: the ring is neither heard nor refilled meanwhile, and the clock
// stands at the sound the resume plays first.
void HaltVideoAudio(lvVideoPlayer *p, int on);
void FreeVideoAudioOutput(lvVideoPlayer *p);
int AllocVideoChannel(lvVideoPlayer *p, int channel);
int StartVideoChannel(lvVideoPlayer *p); // 0 or ERR_ALLOCCHANNEL
void ReleaseVideoSound(lvVideoPlayer *p);
// The channel goes and the sound plays on into nothing, its clock running as if heard.
void DetachVideoSound(lvVideoPlayer *p);
// A detached sound on a channel again (the one asked for at the start, else any), heard
// from where it stands: 0, or the channel's error (it stays detached).
int AttachVideoSound(lvVideoPlayer *p);
double GetVideoAudioLatency(lvVideoPlayer *p); // seconds queued past the decoder
// The stream time of the sample being heard: the clock less the latency, read whole.
double GetVideoHeardTime(lvVideoPlayer *p);
void RaiseVideoAudioRefill(lvVideoPlayer *p);
// The sound is held from the start until the first picture is queued: 1 when this call
// let it go (0: it was not held, or there is no sound).
int EndVideoSoundHold(lvVideoPlayer *p);
int IsVideoSoundHeld(lvVideoPlayer *p);
// All of the stream's sound has left the ring (1 for a video without sound).
int IsVideoSoundDrained(lvVideoPlayer *p);

// videoplayer.cpp - the player's script-thread side: opening a stream, starting and
// stopping the threads, pausing, resuming, seeking, the position, moving and resizing;
// and what the threads call to convert a decoded frame into a picture and show it.
//
// Pictures reach a display only through its frame list (QueueVideoFrame), which the
// script thread draws; each is an opaque display-format bitmap of the visible part.
#include "media/video_internal.h"
#include "base/lverrors.h"
#include "media/lvaudio.h"
#include "platform/lvplatform_memory.h"
#include "raster/lvbitmap.h"
#include "raster/lvscale.h"
#include "ui/display.h"
#include "ui/display_draw.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <new>

namespace {

lvVideoTestHooks testHooks{};
std::atomic<int> endEventSwitch{0};
std::atomic<int (*)(void)> waitStopCheck{nullptr};
void (*stateHook)(lvVideoPlayer *player, int state) = nullptr;


// The refresh thread reads the records' due times under the picture-queue mutex even
// while the queue is empty, so they change under it too.
void FreePictures(lvVideoPlayer *p)
{
    uint32_t *old[LV_VIDEO_PICTURE_SLOTS];
    LockMutex(p->pictureMutex);
    p->droppedIndex = -1;
    for (int i = 0; i < LV_VIDEO_PICTURE_SLOTS; i++) {
        old[i] = p->pictures[i].pixels;
        p->pictures[i] = lvVideoPicture{};
    }
    UnlockMutex(p->pictureMutex);
    for (uint32_t *pixels : old) FreeMemory(pixels);
}

// Fresh buffers of the output size for every slot; false (none made) without the memory.
bool NewPictureBuffers(int width, int height, uint32_t **fresh)
{
    bool ok = true;
    for (int i = 0; i < LV_VIDEO_PICTURE_SLOTS; i++)
        ok = (fresh[i] = (uint32_t *)AllocLargeMemory(PictureBytes(width, height), 1)) && ok;
    if (!ok)
        for (int i = 0; i < LV_VIDEO_PICTURE_SLOTS; i++) FreeMemory(fresh[i]);
    return ok;
}

int AllocVideoPictures(lvVideoPlayer *p)
{
    FreePictures(p);
    uint32_t *fresh[LV_VIDEO_PICTURE_SLOTS];
    if (!NewPictureBuffers(p->outWidth, p->outHeight, fresh)) return ERR_MEM;
    LockMutex(p->pictureMutex);
    for (int i = 0; i < LV_VIDEO_PICTURE_SLOTS; i++) {
        p->pictures[i].pixels = fresh[i];
        p->pictures[i].rowLength = p->outWidth + 64;
    }
    UnlockMutex(p->pictureMutex);
    return 0;
}

void ResetPlayer(lvVideoPlayer *p)
{
    // The slot behind the read index is the one on screen (none yet).
    p->pictureCount = 0;
    p->readIndex = p->writeIndex = 1;
    p->videoDecodeClock = 0;
    p->shownStamp = 0;
    p->shownOffset = 0;
    ResetPictureTiming(p);
    p->paused = 0;
    p->shownAny = 0;
    p->seekTarget = 0;
    p->seekClock = 0;
    p->seekRequest = 0;
    p->seekState = 0;
    p->audioSeekState = 0;
    p->endOfStream = 0;
    p->ended = 0;
    p->endHandled = 0;
    p->endPosition = 0;
    p->lastShownIndex = 0;
    p->pausedSeek = 0;
    p->storedPosition = 0;
    p->positionFloor = 0;
    p->packetDone = 1;
    p->audioPacket = nullptr;
    p->audioRead = p->audioFill = 0;
    p->audioClock = 0;
    p->idleCount = 0;
    p->anyQueued = 0;
    p->convertPosted = 0;
    p->converting = 0;
    p->videoInFlight = 0;
    p->audioSilent = 0;
    p->audioEndReached = 0;
    p->audioSeekFloor = 0;
    p->serverAck = p->refreshAck = p->decoderAck = p->pauseNumber = 0;
    p->resumeRequest = 0;
}

} // namespace

size_t PictureBytes(int width, int height) { return (size_t)(width + 64) * (size_t)height * 4; }

int ConvertSeekTarget(lvVideoPlayer *p, int ms)
{
    if (p->info.seekUnit == 0) return ms;
    double bytes, seconds;
    if (p->ended.load() && p->info.fileSize >= 0) {
        bytes = (double)p->info.fileSize;
        seconds = p->info.durationMs / 1000.0;
    } else if (p->shownPosition.load() < 0) {
        // Nothing shown since the stream was reset (a stored start, a grab): its start is
        // the reference. The clocks hold no stream time then; a silent video's clock
        // would read the machine's uptime and every target would come out as 0.
        bytes = 0;
        seconds = 0;
    } else {
        bytes = p->shownPosition.load();
        seconds = GetAudioClock(p);
    }
    double target = bytes + (ms - seconds * 1000) / 1000 * p->info.bytesPerSecond;
    return target < 0 ? 0 : target > 2147483647.0 ? 2147483647 : (int)target;
}

namespace {

// The script thread waits for the player's threads on the ack signal, and gives up when
// the run is asked to stop (false): the threads answer each request however long their
// decoders take, but a stop does not wait for a decode.
template <class Done> bool WaitForPlayer(lvVideoPlayer *p, Done done)
{
    while (!done()) {
        if (int (*check)(void) = waitStopCheck.load(); check && check()) return false;
        WaitSignalTimeout(p->pauseAcked, 10);
    }
    return true;
}

void DropPendingFrames(lvVideoPlayer *p)
{
    if (p->display) DropVideoFramesOf(p->display, p);
}

// Scales a BGRA32 frame into a picture (nearest or bilinear).
void ScaleInto(const uint32_t *source, int sourceRow, int sw, int sh, uint32_t *target, int targetRow, int tw,
               int th, int smooth)
{
    lvScaleJob job{};
    job.source = (const uint8_t *)source;
    job.target = (uint8_t *)target;
    job.sourceRow = sourceRow;
    job.targetRow = targetRow;
    job.format = PIXFMT_BGRA32;
    job.bytesPerPixel = 4;
    job.sourceWidth = sw;
    job.sourceHeight = sh;
    job.targetWidth = tw;
    job.targetHeight = th;
    job.smooth = smooth;
    ScaleRowsInterpolated(&job);
}

// A display bitmap of width x height BGRA32 words (rowLength apart), opaque; null when
// it cannot be made.
lvBitMapHandle *NewOpaqueBitmap(const uint32_t *pixels, int rowLength, int w, int h)
{
    lvBitMapHandle *bitmap = AllocRgbBitmap(w, h, 0, nullptr);
    if (!bitmap) return nullptr;
    lvScopedLock lock(bitmap, 0);
    if (!lock) {
        FreeBitmapHandle(bitmap);
        return nullptr;
    }
    const lvBitMapLock &l = lock.lock;
    if (l.bytesPerPixel == 4 && (l.format == PIXFMT_ARGB32 || l.format == PIXFMT_BGRA32)) {
        // The displays' own formats: a byte order and the alpha byte, in one pass the
        // compiler does in vector registers (a call per pixel cost a 1080p picture 6 ms).
        const bool swap = l.format == PIXFMT_ARGB32;
        for (int y = 0; y < h; y++) {
            const uint32_t *src = pixels + (size_t)y * rowLength;
            uint32_t *dst = (uint32_t *)(l.pixels + (size_t)y * l.rowLength * 4);
            if (swap)
                for (int x = 0; x < w; x++) dst[x] = __builtin_bswap32(src[x]) | 0xFF000000u;
            else
                for (int x = 0; x < w; x++) dst[x] = src[x] | 0xFFu;
        }
        return bitmap;
    }
    for (int y = 0; y < h; y++) {
        const uint32_t *src = pixels + (size_t)y * rowLength;
        uint8_t *dst = l.pixels + (size_t)y * l.rowLength * l.bytesPerPixel;
        for (int x = 0; x < w; x++) {
            // Pictures are opaque whatever alpha the stream left.
            uint32_t argb = Pixel32ToArgb(PIXFMT_BGRA32, src[x]) | 0xFF000000u;
            if (l.bytesPerPixel == 4) {
                uint32_t v = ArgbToPixel(argb, l.format, 1);
                memcpy(dst + (size_t)x * 4, &v, 4);
            } else if (l.bytesPerPixel == 2) {
                uint16_t v = (uint16_t)ArgbToPixel(argb, l.format, 0);
                memcpy(dst + (size_t)x * 2, &v, 2);
            } else if (l.bytesPerPixel == 3) {
                uint8_t *o = dst + (size_t)x * 3;
                uint8_t r = (uint8_t)(argb >> 16), g = (uint8_t)(argb >> 8), b = (uint8_t)argb;
                if (l.format == PIXFMT_RGB24) o[0] = r, o[1] = g, o[2] = b;
                else o[0] = b, o[1] = g, o[2] = r;
            }
        }
    }
    return bitmap;
}

} // namespace

const lvVideoTestHooks *VideoHooks() { return &testHooks; }

// Before the first stream opens, so the hooks are in place before any player thread reads
// them; a library that does not load, or has no entry, leaves them as they are.
static void LoadVideoTestHookLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const char *file = getenv("LV_VIDEO_TEST_HOOK");
        if (!file || !*file) return;
        if (void *library = dlopen(file, RTLD_NOW | RTLD_LOCAL))
            if (auto entry = (lvVideoTestHookEntry)dlsym(library, "LvVideoTestHook")) entry(&testHooks);
    });
}

void SetVideoTestHooks(const lvVideoTestHooks *hooks) { testHooks = hooks ? *hooks : lvVideoTestHooks{}; }
void SetVideoEndEventSwitch(int on) { endEventSwitch = on != 0; }
void SetVideoWaitStopCheck(int (*check)(void)) { waitStopCheck = check; }

int OpenVideoStream(const char *path, const lvVideoStreamOps *ops, int backendKind, const char *adapter,
                    const void *userTags, lvObjectId id, lvVideoPlayer **out)
{
    *out = nullptr;
    LoadVideoTestHookLibrary();
    if (!ops) {
        ops = GetCdxlVideoOps();
        backendKind = LV_VIDEOBACKEND_CDXL;
    }
    lvVideoStreamInfo info{};
    info.fileSize = -2;
    info.adapter = adapter;
    info.userTags = userTags;
    void *stream = ops->OpenVideo(path, &info);
    if (!stream) return ERR_LOADVIDEO;
    // Sizes a stream states are bounded before its buffers are made.
    if (info.width <= 0 || info.height <= 0 || info.width > 16384 || info.height > 16384 || info.audioChannels < 0 ||
        info.audioChannels > 2 || (info.audioChannels && (info.audioRate <= 0 || info.audioRate > 384000))) {
        ops->CloseVideo(stream);
        return ERR_LOADVIDEO;
    }
    lvVideoPlayer *p = new (std::nothrow) lvVideoPlayer();
    if (!p) {
        ops->CloseVideo(stream);
        return ERR_MEM;
    }
    p->ops = *ops;
    p->stream = stream;
    p->backendKind = backendKind;
    p->info = info;
    p->id = id;
    p->frameWidth = p->outWidth = info.width;
    p->frameHeight = p->outHeight = info.height;
    p->frameDuration = info.frameDuration > 0 && info.frameDuration < 10 ? info.frameDuration : 0;
    p->pendingStart = -1;
    p->channel = -1;
    p->bytesPerFrame = info.audioChannels * 2;
    p->bufferFrames = 2048;
    p->frameBuffer = (uint32_t *)AllocLargeMemory(PictureBytes(info.width, info.height), 1);
    p->audioBuffer = (uint8_t *)AllocMemory(0x40000, 1);
    for (lvPacketQueue *q : {&p->audioQueue, &p->videoQueue}) {
        q->mutex = NewMutex();
        q->signal = NewSignal();
    }
    p->pictureMutex = NewMutex();
    p->pictureSignal = NewSignal();
    p->refreshWake = NewSignal();
    p->decoderWake = NewSignal();
    p->pauseAcked = NewSignal();
    p->serverWake = NewSignal();
    p->convertMutex = NewMutex();
    p->convertSignal = NewSignal();
    p->convertDone = NewSignal();
    p->decodeMutex = NewMutex();
    p->outputMutex = NewMutex();
    int code = 0;
    if (!p->frameBuffer || !p->audioBuffer) code = ERR_MEM;
    else if (!p->audioQueue.mutex || !p->videoQueue.mutex || !p->pictureMutex || !p->decodeMutex || !p->outputMutex ||
             !p->convertMutex)
        code = ERR_SEMAPHORE;
    else if (!p->audioQueue.signal || !p->videoQueue.signal || !p->pictureSignal || !p->refreshWake ||
             !p->decoderWake || !p->pauseAcked || !p->serverWake || !p->convertSignal || !p->convertDone)
        code = ERR_CREATEEVENT;
    if (code) {
        FreeVideoPlayer(p);
        return code;
    }
    p->rowLengths[0] = info.width * 4;
    *out = p;
    return 0;
}

const lvVideoStreamInfo *GetVideoStreamInfo(const lvVideoPlayer *p) { return &p->info; }

static void StopPlayer(lvVideoPlayer *p);

void FreeVideoPlayer(lvVideoPlayer *p)
{
    if (!p) return;
    StopPlayer(p);
    // The stream's own threads (the FFmpeg module's decoders) end here.
    if (p->stream) p->ops.CloseVideo(p->stream);
    for (lvPacketQueue *q : {&p->audioQueue, &p->videoQueue}) {
        FreeMutex(q->mutex);
        CloseSignal(q->signal);
    }
    FreeMutex(p->pictureMutex);
    CloseSignal(p->pictureSignal);
    CloseSignal(p->refreshWake);
    CloseSignal(p->decoderWake);
    CloseSignal(p->pauseAcked);
    CloseSignal(p->serverWake);
    FreeMutex(p->convertMutex);
    CloseSignal(p->convertSignal);
    CloseSignal(p->convertDone);
    FreeMutex(p->decodeMutex);
    FreeMutex(p->outputMutex);
    FreeMemory(p->frameBuffer);
    FreeMemory(p->scaleBuffer);
    FreeMemory(p->savedPicture);
    FreeMemory(p->audioBuffer);
    FreeMemory(p->grabBuffer);
    FreeMemory(p->handoffBlock);
    delete p;
    ReleaseFreeHeapPages();
}

int StartVideoThreads(lvVideoPlayer *p, lvDisplay *display, int x, int y, int width, int height, int channel,
                      int sound)
{
    if (p->playing) return 0;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return ERR_WRONGUSAGE;
    p->display = display;
    p->outX = x, p->outY = y;
    p->outWidth = width, p->outHeight = height;
    p->askedChannel = channel;
    ResetPlayer(p);
    p->hasSound = 0;
    int code = 0;
    if (p->info.audioChannels > 0 && sound != LV_VIDEOSOUND_NONE) {
        code = OpenAudioDevice(nullptr);
        if (!code) code = AllocVideoChannel(p, channel);
        // Without a device the video keeps its own clock, unless sound was insisted on; a
        // channel the table does not have is the script's mistake, not a missing device.
        if (code && code != ERR_CHANNELRANGE && sound == LV_VIDEOSOUND_QUIET) code = 0;
        else if (!code) p->hasSound = 1;
    }
    if (!code && p->pendingStart >= 0) {
        ResetVideoStream(p);
        if (p->ops.SeekVideo(p->stream, ConvertSeekTarget(p, p->pendingStart), p->info.seekUnit) != 0) {
            code = ERR_SEEKRANGE;
        } else {
            // Until its first picture and sound the video is where it starts, not at 0.
            p->shownStamp = p->pendingStart / 1000.0;
            p->audioClock = p->pendingStart / 1000.0;
            p->positionFloor = p->pendingStart;
            p->pendingStart = -1;
        }
    } else if (!code && p->grabbedFlag) {
        ResetVideoStream(p);
    }
    p->grabbedFlag = 0;
    p->restartFlag = 1;
    if (!code) code = AllocVideoPictures(p);
    p->frameTimer = VideoNow();
    if (!code) code = StartPlayerThreads(p);
    if (!code && p->hasSound) code = StartVideoChannel(p);
    if (code) {
        p->playing = 1;
        StopVideoPlayer(p);
        return code;
    }
    p->playing = 1;
    return 0;
}

// The threads end and the queues empty; the heap is left as it is.
static void StopPlayer(lvVideoPlayer *p)
{
    if (!p || !p->playing) return;
    int position = GetVideoPlayerPosition(p);
    StopPlayerThreads(p);
    if (p->hasSound) ReleaseVideoSound(p);
    FlushPacketQueue(p, &p->audioQueue);
    FlushPacketQueue(p, &p->videoQueue);
    DropPendingFrames(p);
    FreePictures(p);
    p->playing = 0;
    p->hasSound = 0;
    p->soundDropped = 0;
    p->ended = 0;
    p->paused = 0;
    p->storedPosition = position;
    // The next start begins at 0 unless a position is pending.
    ResetVideoStream(p);
}

void StopVideoPlayer(lvVideoPlayer *p)
{
    if (!p || !p->playing) return;
    StopPlayer(p);
    // The threads that just ended freed each other's blocks into holes of their arenas,
    // which the next threads fill otherwise: with those pages handed back, each play
    // leaves as much resident as the last (ReleaseFreeHeapPages).
    ReleaseFreeHeapPages();
}

// The threads and the stream are left as they are: only the channel goes and comes back.
// Started again at the position (a seek), the video went back to the key frame before it
// at each pair, and the script waited for the threads.
void DropVideoPlayerSound(lvVideoPlayer *p)
{
    if (!p || !p->playing || !p->hasSound || p->soundDropped) return;
    DetachVideoSound(p);
    p->soundDropped = 1;
}

void RestoreVideoPlayerSound(lvVideoPlayer *p)
{
    if (!p || !p->playing || !p->soundDropped) return;
    // Without a channel to be had it plays on silent; the next OpenAudio tries again.
    if (AttachVideoSound(p) == 0) p->soundDropped = 0;
}

void SetVideoLayerOutput(lvVideoPlayer *p, int on)
{
    if (!p->playing) p->layerOutput = on != 0;
}

void ResetVideoStream(lvVideoPlayer *p)
{
    p->ops.SeekVideo(p->stream, 0, p->info.seekUnit);
    p->ops.FlushVideo(p->stream);
    if (p->info.audioChannels > 0) p->ops.FlushAudio(p->stream);
}

void SetVideoOutputSuspended(lvVideoPlayer *p, int on)
{
    LockMutex(p->outputMutex);
    p->outputSuspended = on != 0;
    UnlockMutex(p->outputMutex);
}

void RedrawVideoPlayer(lvVideoPlayer *p)
{
    if (!p->playing || !p->display) return;
    const bool paused = p->paused.load(), ended = p->ended.load();
    if (!paused && !ended) return;
    lvVideoPicture *picture = &p->pictures[p->lastShownIndex];
    if (!picture->pixels) return;
    // Paused, the slot of the picture last shown holds it still: nothing is converted
    // into it while it is on screen.
    if (paused && !p->shownAny.load()) return;
    if (ended && p->savedPicture) {
        memcpy(picture->pixels, p->savedPicture, PictureBytes(p->outWidth, p->outHeight));
        picture->rowLength = p->outWidth + 64;
    }
    LockMutex(p->outputMutex);
    DrawVideoFrame(p, picture, 0);
    UnlockMutex(p->outputMutex);
}

int NewVideoFrameBitmap(lvVideoPlayer *p, lvBitMapHandle **out)
{
    *out = nullptr;
    if (!p->playing) return ERR_VIDSTOPPED;
    // The decode mutex keeps the video server from converting into the picture meanwhile.
    LockMutex(p->decodeMutex);
    const bool ended = p->ended.load();
    const int w = p->outWidth, h = p->outHeight;
    const lvVideoPicture &shown = p->pictures[p->lastShownIndex];
    const uint32_t *source = shown.pixels;
    int row = shown.rowLength;
    if (ended && p->savedPicture) source = p->savedPicture, row = w + 64;
    int code = !source || !(p->shownAny.load() || ended || p->anyQueued.load()) ? ERR_VIDSTOPPED : 0;
    if (!code && !(*out = NewOpaqueBitmap(source, row, w, h))) code = ERR_BITMAP;
    UnlockMutex(p->decodeMutex);
    return code;
}

int GetVideoFrameCount(lvVideoPlayer *p)
{
    return p->ops.GetVideoFrames ? p->ops.GetVideoFrames(p->stream) : 0;
}

const char *GetVideoFormatName(lvVideoPlayer *p)
{
    const char *name = p->ops.GetVideoFormat ? p->ops.GetVideoFormat(p->stream) : nullptr;
    return name ? name : "";
}

void SetVideoPlayerId(lvVideoPlayer *p, lvObjectId id) { p->id = id; }

void SetVideoStateHook(void (*hook)(lvVideoPlayer *player, int state)) { stateHook = hook; }

int GetVideoPlayerState(lvVideoPlayer *p)
{
    if (!p->playing) return 0;
    if (p->ended.load()) return 4;
    if (p->paused.load()) return 2;
    return 1;
}

int GetVideoThreadCount(lvVideoPlayer *p)
{
    return !!p->server + !!p->decoder + !!p->refresh + !!p->audioServer + !!p->converter;
}

void PauseVideoPlayer(lvVideoPlayer *p)
{
    if (!p->playing || p->paused.load() || p->ended.load()) return;
    p->pausedSeek = 0;
    // The position holds where it reads now, not at the picture on screen, which may be
    // up to a picture's time behind.
    GetVideoPlayerPosition(p);
    // Numbered before it is asked: an ack of the pause before, given late, is not this one's.
    const int number = p->pauseNumber.load() + 1;
    p->pauseNumber = number;
    p->pauseStart = VideoNow();
    // The sound and the pictures stop now, together: the sound's ring holds still, and the
    // picture on screen stays (the refresh thread shows no other until the resume). A
    // pause that waited for a picture still to be decoded, shown while the sound stood,
    // moved the pictures ahead of the sound by one at each pause.
    HaltVideoAudio(p, 1);
    p->paused = 1;
    // Whatever waits sees the flag now: the decoder, the server on an empty queue or a
    // full picture queue, the refresh thread.
    RaiseSignal(p->decoderWake);
    LockMutex(p->videoQueue.mutex);
    RaiseSignal(p->videoQueue.signal);
    UnlockMutex(p->videoQueue.mutex);
    RaiseSignal(p->pictureSignal);
    RaiseSignal(p->refreshWake);
    WaitForPlayer(p, [&] {
        return p->serverAck.load() == number && p->refreshAck.load() == number && p->decoderAck.load() == number;
    });
}

void ResumeVideoPlayer(lvVideoPlayer *p)
{
    if (!p->playing || !p->paused.load()) return;
    // The pictures waiting are due as much later as the pause lasted, and the video's
    // clock goes on from where it stood.
    const double pausedFor = std::max(VideoNow() - p->pauseStart, 0.0);
    LockMutex(p->pictureMutex);
    for (int i = 0; i < p->pictureCount; i++) p->pictures[(p->readIndex + i) % LV_VIDEO_PICTURE_SLOTS].due += pausedFor;
    UnlockMutex(p->pictureMutex);
    p->frameTimer = p->frameTimer.load() + pausedFor;
    p->shownOffset = p->shownOffset.load() + pausedFor;
    p->pausedSeek = 0;
    p->resumeRequest = 1;
    // The sound after the pause flag: a server step between the two would write silence
    // for the pause into the ring, heard before the sound.
    p->paused = 0;
    HaltVideoAudio(p, 0);
    if (p->hasSound) RaiseVideoAudioRefill(p);
    RaiseSignal(p->serverWake);
    RaiseSignal(p->decoderWake);
    RaiseSignal(p->pictureSignal);
    if (p->server) WaitForPlayer(p, [&] { return !p->resumeRequest.load(); });
}

// The sound's clock runs outside the video: less the output's delay it reads below 0
// before anything was heard (or when the first sound is stamped before 0), and the last
// decoded sound frame may end past the duration (AAC's does). A position is of the
// video, so it is held within 0 ... duration.
int ClampVideoPosition(const lvVideoPlayer *p, double ms)
{
    if (!(ms > 0)) return 0;
    if (p->info.durationMs > 0 && ms > p->info.durationMs) return p->info.durationMs;
    return ms < INT32_MAX ? (int)ms : INT32_MAX;
}

// A seek asked while playing (or carried on from a pause) whose sound, or for a video
// without sound whose first picture, has not come yet: the clock still reads the old place.
static bool SeekUnderway(const lvVideoPlayer *p)
{
    if (p->seekRequest.load()) return true;
    return p->hasSound ? p->audioSeekState.load() != 0 : p->seekState.load() != 0;
}

int GetVideoPlayerPosition(lvVideoPlayer *p)
{
    if (!p->playing) return p->storedPosition;
    if (p->paused.load() && p->pausedSeek) return p->pausedSeekPosition;
    int position;
    if (p->ended.load()) position = p->endPosition.load();
    else if (SeekUnderway(p)) return p->positionFloor;
    else position = ClampVideoPosition(p, GetAudioClock(p) * 1000);
    // Between a start, seek or stop and the next, a reading never lies below the one before.
    if (position < p->positionFloor) return p->positionFloor;
    p->positionFloor = position;
    return position;
}

// Seeks now from the script thread: decodes the first picture at the target and shows it.
// A paused video then leaves the rest to its threads as a seek while playing does: the
// packets read ahead of the old place go now, and at the resume the decoder seeks again
// and sends the flush markers, so the decoders, the timing, the sound and its clock all
// start afresh at the target.
static int SeekFrozen(lvVideoPlayer *p, int ms)
{
    const bool paused = p->paused.load();
    const int target = ConvertSeekTarget(p, ms);
    p->frozenSeeks++; // a picture the server held over the pause is of the old place
    p->droppedIndex = -1; // the picture slot below takes the target's
    if (paused) {
        // Before the queues empty: an end read before the pause would else be taken for
        // the end of the video by the refresh thread.
        p->seekRequest = 0;
        p->endOfStream = 0;
        FlushPacketQueue(p, &p->videoQueue);
        FlushPacketQueue(p, &p->audioQueue);
        // The pictures kept for the resume are of the old place. The threads hold still
        // (the pause was taken), so the ring starts again behind the slot on screen.
        LockMutex(p->pictureMutex);
        p->pictureCount = 0;
        p->readIndex = p->writeIndex = (p->lastShownIndex + 1) % LV_VIDEO_PICTURE_SLOTS;
        UnlockMutex(p->pictureMutex);
    }
    p->ops.SeekVideo(p->stream, target, p->info.seekUnit);
    p->ops.FlushVideo(p->stream);
    // The audio server decodes a paused video's sound: its flush marker flushes there.
    if (p->info.audioChannels > 0 && !(paused && p->hasSound)) p->ops.FlushAudio(p->stream);
    lvVideoPicture *picture = &p->pictures[p->lastShownIndex];
    bool shown = false;
    for (;;) {
        lvVideoPacketInfo info{};
        int r = p->ops.NextPacket(p->stream, &info);
        if (r == -1) break;
        if (r < 0 || !info.packet) continue;
        if (info.audio) {
            p->ops.FreePacket(info.packet);
            continue;
        }
        if (p->info.pixelOutput == 1) p->planes[0] = p->frameBuffer;
        lvVideoDecodeRequest request{};
        request.planes = p->planes;
        request.rowLengths = p->rowLengths;
        int decoded = p->ops.DecodeVideoFrame(p->stream, info.packet, &request);
        p->ops.FreePacket(info.packet);
        if (decoded != 0) continue;
        ConvertVideoPicture(p, picture);
        picture->timeStamp = request.presentationTime >= 0 ? request.presentationTime : request.packetTime;
        picture->position = request.position;
        LockMutex(p->outputMutex);
        DrawVideoFrame(p, picture, 0);
        UnlockMutex(p->outputMutex);
        shown = true;
        break;
    }
    p->positionFloor = ms;
    if (paused) {
        if (shown) p->shownAny = 1;
        p->pausedSeek = 1;
        p->pausedSeekPosition = ms;
        if (shown && picture->timeStamp >= 0) {
            // The clocks stand at the picture shown; the time spent paused
            // (shown offset + now - shown stamp) is kept for the resume.
            p->shownOffset = p->shownOffset.load() + (picture->timeStamp - p->shownStamp.load());
            p->shownStamp = picture->timeStamp;
        }
        p->seekClock = ms / 1000.0;
        p->seekTarget = target;
        p->seekState = 1;
        p->audioSeekState = p->hasSound ? 1 : 0;
        p->seekRequest = 1;
    } else if (p->ended.load()) {
        if (!p->savedPicture) p->savedPicture = (uint32_t *)AllocMemory(PictureBytes(p->outWidth, p->outHeight), 0);
        if (p->savedPicture) memcpy(p->savedPicture, picture->pixels, PictureBytes(p->outWidth, p->outHeight));
        p->endPosition = ms;
        p->pendingStart = ms;
    }
    return 0;
}

int SeekVideoPlayer(lvVideoPlayer *p, int ms)
{
    if (!p->playing) {
        p->pendingStart = ms;
        p->storedPosition = ms;
        return 0;
    }
    if (p->paused.load() || p->ended.load()) return SeekFrozen(p, ms);
    if (!WaitForPlayer(p, [&] {
            return (p->seekState.load() == 0 && p->audioSeekState.load() == 0 && p->idleCount.load() >= 10) ||
                   p->endOfStream.load();
        }))
        return 0;
    p->seekTarget = ConvertSeekTarget(p, ms);
    p->seekClock = ms / 1000.0;
    p->seekState = 1;
    if (p->hasSound) p->audioSeekState = 1;
    p->seekRequest = 1;
    p->positionFloor = ms;
    DropPendingFrames(p);
    return 0;
}

int SetVideoGeometry(lvVideoPlayer *p, int x, int y, int width, int height, int smooth)
{
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return ERR_WRONGUSAGE;
    p->smooth = smooth;
    if (!p->playing || (width == p->outWidth && height == p->outHeight)) {
        LockMutex(p->outputMutex);
        p->outX = x, p->outY = y;
        if (!p->playing) p->outWidth = width, p->outHeight = height;
        UnlockMutex(p->outputMutex);
        DropPendingFrames(p);
        return 0;
    }
    if (!p->ended.load()) {
        // The queued pictures and the one on screen are scaled to the new size and keep
        // their turn, with nothing converted into them or drawn from them meanwhile.
        // Dropped, the stream's last pictures were lost when the change came as they
        // waited, and the ended video was redrawn from the blank of a fresh buffer. A
        // paused video's picture on screen is drawn again at the new size.
        uint32_t *fresh[LV_VIDEO_PICTURE_SLOTS];
        if (!NewPictureBuffers(width, height, fresh)) return ERR_MEM;
        uint32_t *old[LV_VIDEO_PICTURE_SLOTS];
        LockMutex(p->decodeMutex);
        LockMutex(p->outputMutex);
        LockMutex(p->pictureMutex);
        for (int i = 0; i < LV_VIDEO_PICTURE_SLOTS; i++) {
            lvVideoPicture &picture = p->pictures[i];
            old[i] = picture.pixels;
            if (old[i])
                ScaleInto(old[i], picture.rowLength, p->outWidth, p->outHeight, fresh[i], width + 64, width, height,
                          smooth);
            picture.pixels = fresh[i];
            picture.rowLength = width + 64;
        }
        p->outX = x, p->outY = y;
        p->outWidth = width, p->outHeight = height;
        UnlockMutex(p->pictureMutex);
        UnlockMutex(p->outputMutex);
        UnlockMutex(p->decodeMutex);
        for (uint32_t *pixels : old) FreeMemory(pixels);
        DropPendingFrames(p);
        if (p->paused.load() && p->shownAny.load()) {
            LockMutex(p->outputMutex);
            DrawVideoFrame(p, &p->pictures[p->lastShownIndex], 0);
            UnlockMutex(p->outputMutex);
        }
        return 0;
    }
    if (p->ended.load() && !p->savedPicture) {
        p->savedPicture = (uint32_t *)AllocMemory(PictureBytes(p->outWidth, p->outHeight), 0);
        if (p->savedPicture)
            memcpy(p->savedPicture, p->pictures[p->lastShownIndex].pixels, PictureBytes(p->outWidth, p->outHeight));
    }
    int oldWidth = p->outWidth, oldHeight = p->outHeight;
    LockMutex(p->outputMutex);
    p->outX = x, p->outY = y;
    p->outWidth = width, p->outHeight = height;
    int code = AllocVideoPictures(p);
    UnlockMutex(p->outputMutex);
    if (!code) {
        // The frozen frame: the saved one (old output size).
        const uint32_t *frozen = p->savedPicture;
        const int fw = oldWidth, fh = oldHeight;
        lvVideoPicture *picture = &p->pictures[p->lastShownIndex];
        if (frozen) {
            if (fw == width && fh == height) memcpy(picture->pixels, frozen, PictureBytes(width, height));
            else ScaleInto(frozen, fw + 64, fw, fh, picture->pixels, width + 64, width, height, smooth);
            picture->rowLength = width + 64;
            if (p->ended.load()) {
                FreeMemory(p->savedPicture);
                p->savedPicture = (uint32_t *)AllocMemory(PictureBytes(width, height), 0);
                if (p->savedPicture) memcpy(p->savedPicture, picture->pixels, PictureBytes(width, height));
            }
            LockMutex(p->outputMutex);
            DrawVideoFrame(p, picture, 0);
            UnlockMutex(p->outputMutex);
        }
    }
    DropPendingFrames(p);
    return code;
}

// ---- Pictures -------------------------------------------------------------------------

lvYuvConversion PlayerYuvRequest(lvVideoPlayer *p, void *destination, int rowLength)
{
    lvYuvConversion q{};
    q.planes = (const uint8_t *const *)p->planes;
    q.rowLengths = p->rowLengths;
    q.sourceWidth = p->frameWidth, q.sourceHeight = p->frameHeight;
    q.destination = destination;
    q.destRowLength = rowLength;
    q.pixelFormat = PIXFMT_BGRA32;
    q.bytesPerPixel = 4;
    return q;
}

void ConvertVideoPicture(lvVideoPlayer *p, lvVideoPicture *picture)
{
    const int fw = p->frameWidth, fh = p->frameHeight, ow = p->outWidth, oh = p->outHeight;
    if (p->info.pixelOutput == 1) {
        int sourceRow = p->rowLengths[0] / 4;
        if (sourceRow < fw || sourceRow > fw + 64) sourceRow = fw; // a row length beyond the buffer is not trusted
        if (fw == ow && fh == oh) {
            // No copy: the picture takes the decoded frame and lends its buffer back.
            uint32_t *swap = picture->pixels;
            picture->pixels = p->frameBuffer;
            p->frameBuffer = swap;
            picture->rowLength = sourceRow;
        } else {
            ScaleInto(p->frameBuffer, sourceRow, fw, fh, picture->pixels, ow + 64, ow, oh, p->smooth);
            picture->rowLength = ow + 64;
        }
        return;
    }
    if (!p->planes[0] || !p->planes[1] || !p->planes[2]) return;
    if (fw == ow && fh == oh) {
        lvYuvConversion q = PlayerYuvRequest(p, picture->pixels, ow + 64);
        ConvertYuv420(&q);
    } else if (!p->smooth) {
        lvYuvConversion q = PlayerYuvRequest(p, picture->pixels, ow + 64);
        q.destWidth = ow, q.destHeight = oh;
        ConvertYuv420Scaled(&q);
    } else {
        if (!p->scaleBuffer) p->scaleBuffer = (uint32_t *)AllocMemory((size_t)fw * fh * 4, 0);
        if (!p->scaleBuffer) return;
        lvYuvConversion q = PlayerYuvRequest(p, p->scaleBuffer, fw);
        ConvertYuv420(&q);
        ScaleInto(p->scaleBuffer, fw, fw, fh, picture->pixels, ow + 64, ow, oh, 1);
    }
    picture->rowLength = ow + 64;
}

void DrawVideoFrame(lvVideoPlayer *p, const lvVideoPicture *picture, int queue)
{
    if (testHooks.frameSink)
        testHooks.frameSink(testHooks.user, p, picture->pixels, picture->rowLength, p->outWidth, p->outHeight,
                            picture->timeStamp, picture->position, GetAudioClock(p));
    lvDisplay *d = p->display;
    if (!d || p->outputSuspended.load()) return;
    if (p->layerOutput) {
        // The layer takes the whole picture; its place is the layer's.
        lvBitMapHandle *whole = NewOpaqueBitmap(picture->pixels, picture->rowLength, p->outWidth, p->outHeight);
        if (whole && QueueVideoLayerFrame(d, p, whole) != 0) FreeBitmapHandle(whole);
        return;
    }
    int dw = d->scaleWidth > 0 ? d->scaleWidth : d->width, dh = d->scaleHeight > 0 ? d->scaleHeight : d->height;
    int x0 = p->outX < 0 ? 0 : p->outX, y0 = p->outY < 0 ? 0 : p->outY;
    int x1 = (int)std::min<int64_t>((int64_t)p->outX + p->outWidth, dw);
    int y1 = (int)std::min<int64_t>((int64_t)p->outY + p->outHeight, dh);
    if (x1 <= x0 || y1 <= y0) return;
    int w = x1 - x0, h = y1 - y0, sx = x0 - p->outX, sy = y0 - p->outY;
    lvBitMapHandle *bitmap = NewOpaqueBitmap(picture->pixels + (size_t)sy * picture->rowLength + sx,
                                             picture->rowLength, w, h);
    if (!bitmap) return;
    (void)queue;
    if (QueueVideoFrame(d, p, bitmap, x0, y0, w, h) != 0) FreeBitmapHandle(bitmap);
}

void ReportVideoEnd(lvVideoPlayer *p)
{
    if (stateHook) stateHook(p, 4);
    if (endEventSwitch.load())
        PostSystemEvent(SYSEVENT_VIDEOEND, (uintptr_t)p->id.number, (uintptr_t)p->id.handle, 0, 0, 0, 1);
}

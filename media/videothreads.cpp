// videothreads.cpp - the threads of a playing video and their packet queues: the decoder
// reads packets ahead (bounded by bytes), the video server decodes and converts pictures
// into the queue of two, the refresh thread shows each at its due time, the audio server
// keeps the sound output filled (videosound.cpp).
//
// Streams whose planes outlive the next decode (the FFmpeg module's) have a fifth thread,
// the converter: it converts and queues one picture while the server decodes the next, so
// a frame costs the longer of the two rather than their sum. On one core there is no
// converter: the server converts each picture after its decode.
//
// Every wait sees the stop request: queue waits through WaitSignalUnlocked, sleeps and
// signal waits in steps of at most 10 ms. Flags between the threads are atomics; each is
// written by one side and polled by the other. The refresh thread sleeps on its wake
// signal, raised by whatever gives it something to do: a picture queued, the last packet
// let go, the end of the stream, a pause taken, a flush asked.
#include "media/video_internal.h"
#include "media/ffvideo_module.h"
#include "base/lverrors.h"
#include "platform/lvplatform_memory.h"
#include <cmath>
#include <cstdint>
#include <ctime>
#include <sched.h>
#include <utility>

namespace {

constexpr int64_t kAudioReadAhead = 81920;
constexpr int64_t kVideoReadAhead = 0x140000;
// While the sound waits for the first picture its packets pile up: a threaded decoder
// gives its first picture some packets late, and 80 KB of PCM is under half a second.
constexpr int64_t kHeldAudioReadAhead = 8 * kAudioReadAhead;
// What one queue may hold while the other's server waits for a packet: a file whose
// streams lie that far apart is read no further ahead.
constexpr int64_t kQueueHardLimit = 16 << 20;
// The sound waits this long at most for a first picture that does not come.
constexpr double kSoundHoldLimit = 1.0;
// Every picture goes to the converter copied out of the decoder's buffers. Read in place,
// its lines moved to the converter's core, and the decoder fetched them back as references
// or as the buffer it wrote next: with the two threads on cores that share no cache, one
// decode of 1280x720 MPEG-1 took 40% longer and the whole play 0.19 s for 0.15 s with the
// copy (0.13 s on cores that share one); 640x480 was 18% faster copied on any two cores,
// and 320x240 no slower.
constexpr size_t kHandoffFrom = 1;
// Except from a decoder with frame threads: each picture is then written on one of its own
// threads, not on the server's core, so the copy keeps no core's lines home and only reads
// every picture once more: 1920x1080 H.264 on four threads over two cores took 1.64 s of
// the processor copied, 1.54 s read in place (the ffmpeg tool, converting too, 1.51 s).
bool CopiesForHandoff(lvVideoPlayer *p)
{
    lvFfvideoThreading threading;
    GetNativeVideoThreading(&p->ops, p->stream, &threading);
    return !(threading.kind == LV_FFVIDEO_THREADING_FRAME && threading.threads > 1);
}

// The cores the player's threads may run on: they inherit the starting thread's set (a
// taskset, a container's cpuset).
int UsableCores()
{
    if (VideoHooks()->cores > 0) return VideoHooks()->cores;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
}

void RefreshWait(lvVideoPlayer *p, lvThread *thread, int ms);

// Whether the decoder waits for room before it reads on. A queue over its read-ahead
// stops the reading only while the other queue has packets: its server may be waiting
// for one, and the packets it waits for lie behind those of the full queue in the
// file. Stopped while the video queue ran dry, the picture a pause waits for never came:
// the sound is held through the pause, its queue filled up, and each pause took a
// picture the sound did not follow (PauseVideo hung after some hundred pairs). Past the
// hard limit the reading stops whatever waits.
bool QueuesFull(lvVideoPlayer *p)
{
    const int64_t audioAhead = IsVideoSoundHeld(p) ? kHeldAudioReadAhead : p->audioQueue.readAhead;
    const int64_t audio = p->audioQueue.fill.load(), video = p->videoQueue.fill.load();
    const bool videoStarved = video == 0, audioStarved = p->hasSound && audio == 0;
    if (audio > audioAhead && (!videoStarved || audio > kQueueHardLimit)) return true;
    if (video > p->videoQueue.readAhead && (!audioStarved || video > kQueueHardLimit)) return true;
    return false;
}

// ---- Decoder ------------------------------------------------------------------------

void VideoDecoderThread(lvThread *thread)
{
    EnterThread(thread);
    lvVideoPlayer *p = (lvVideoPlayer *)thread->userData;
    SignalThreadStarted(thread);
    bool endSeen = false;
    while (!CheckThreadStop(thread)) {
        if (p->seekRequest.load() && !p->paused.load()) {
            const int target = p->seekTarget.load();
            p->ops.SeekVideo(p->stream, target, p->info.seekUnit);
            if (p->info.audioChannels > 0) {
                FlushPacketQueue(p, &p->audioQueue);
                // The marker carries the target's time, where the sound clock starts again.
                if (p->hasSound) PushPacket(&p->audioQueue, nullptr, 0, p->seekClock.load());
            }
            FlushPacketQueue(p, &p->videoQueue);
            PushPacket(&p->videoQueue, nullptr, 0, -1);
            p->seekRequest = 0;
            p->endOfStream = 0;
        }
        if (p->endOfStream.load() != endSeen) {
            endSeen = !endSeen;
            if (endSeen) RaiseSignal(p->refreshWake);
        }
        // The pause's number before the flag: read after it, it could be the next pause's
        // while the flag was still this one's.
        const int pauseNumber = p->pauseNumber.load();
        const bool paused = p->paused.load();
        bool eos = p->endOfStream.load();
        // A seek asked while paused is carried out first when the pause ends: the stream
        // stands where the paused seek's picture left it, not where the seek goes.
        if (QueuesFull(p) || eos || paused || p->seekRequest.load()) {
            // Only the end and the pause have news for the servers; a full queue has none.
            if (eos || paused)
                for (lvPacketQueue *q : {&p->videoQueue, &p->audioQueue}) {
                    LockMutex(q->mutex);
                    if (eos) q->finished = 1;
                    RaiseSignal(q->signal);
                    UnlockMutex(q->mutex);
                }
            if (paused && p->decoderAck.exchange(pauseNumber) != pauseNumber) RaiseSignal(p->pauseAcked);
            // A full queue wakes it as soon as a pop makes room: a fixed sleep let a queue
            // of quickly decoded pictures (MPEG-1) run dry before the next read. A resume
            // and a pause wake it too.
            if (!CheckThreadStop(thread)) WaitSignalTimeout(p->decoderWake, 10);
            continue;
        }
        lvVideoPacketInfo info{};
        int r = p->ops.NextPacket(p->stream, &info);
        if (r == -1) {
            p->endOfStream = 1;
        } else if (r == 0 && info.packet) {
            if (!info.audio) PushPacket(&p->videoQueue, info.packet, info.size, info.timeStamp);
            else if (p->hasSound) PushPacket(&p->audioQueue, info.packet, info.size, info.timeStamp);
            else p->ops.FreePacket(info.packet); // a silent video's sound is not kept
        }
    }
    EndThread(thread, 0, 0);
}

// ---- Video server -------------------------------------------------------------------

// Waits for a free picture slot, holding no lock but the picture queue's (the decode mutex
// is taken after it: a script reading the picture on screen during a pause would else
// wait for the resume). A pause lets the picture being made as it came take a third
// slot; with that one taken too (a pause right after a resume), the producer parks: it
// touches neither the stream nor the pictures until the resume, and says so to the pause
// (the server itself; the converter through the server, which waits for it). -1 on the
// stop request; 1 when a seek made while it was parked moved the stream: its picture is
// of the old place and goes.
int WaitPictureRoom(lvThread *thread, lvVideoPlayer *p, bool server)
{
    const int seeks = p->frozenSeeks.load();
    LockMutex(p->pictureMutex);
    for (;;) {
        const int pauseNumber = p->pauseNumber.load();
        const bool paused = p->paused.load();
        if (p->pictureCount < (paused ? 3 : 2)) break;
        if (paused && server) {
            if (p->serverAck.exchange(pauseNumber) != pauseNumber) RaiseSignal(p->pauseAcked);
        } else if (paused) {
            if (p->parkedFor.exchange(pauseNumber) != pauseNumber) RaiseSignal(p->convertDone);
        } else if (!p->handling.load()) {
            p->lateness = std::fmax(p->lateness.load() * 0.95, 0.95);
        }
        if (WaitSignalUnlocked(p->pictureSignal, p->pictureMutex, thread) < 0) {
            UnlockMutex(p->pictureMutex);
            return -1;
        }
    }
    UnlockMutex(p->pictureMutex);
    return p->frozenSeeks.load() != seeks ? 1 : 0;
}

// Converts the decoded frame into the free slot (WaitPictureRoom found it) and queues it.
void QueueVideoPicture(lvVideoPlayer *p, double stamp, int position)
{
    LockMutex(p->pictureMutex);
    lvVideoPicture *picture = &p->pictures[p->writeIndex];
    UnlockMutex(p->pictureMutex);
    ConvertVideoPicture(p, picture);
    picture->timeStamp = stamp;
    picture->position = position;
    double delay = stamp - p->lastQueuedStamp;
    if (!(delay > 0 && delay < 10)) delay = p->lastDelay;
    else p->lastDelay = delay;
    p->lastQueuedStamp = stamp;
    if (p->hasSound) delay = CorrectPictureDelay(delay, GetVideoClock(p) - GetAudioClock(p));
    if (const lvVideoTestHooks *h = VideoHooks(); h->pictureTimed) h->pictureTimed(h->user, p, stamp, delay);
    if (p->hasSound && EndVideoSoundHold(p)) {
        // The sound waited for this picture: it is due as the sound reaches its stamp
        // (the clock names the sample the next pull starts with), and at the latest in a
        // second, however far apart the streams begin.
        double ahead = stamp - GetAudioClock(p);
        p->frameTimer = VideoNow() + std::fmin(std::fmax(ahead, 0.0), kSoundHoldLimit);
    }
    p->frameTimer = p->frameTimer.load() + delay;
    LockMutex(p->pictureMutex);
    picture->due = VideoHooks()->freeRun ? 0 : p->frameTimer.load();
    p->writeIndex = (p->writeIndex + 1) % LV_VIDEO_PICTURE_SLOTS;
    p->pictureCount++;
    p->anyQueued = 1;
    // In the same hold of the lock as the count: the refresh thread, looking for the end,
    // reads this flag and then the count, so it never sees neither.
    p->converting = 0;
    RaiseSignal(p->pictureSignal);
    UnlockMutex(p->pictureMutex);
    RaiseSignal(p->refreshWake);
    int two = 2;
    p->seekState.compare_exchange_strong(two, 3);
}

// Waits until the converter has queued the picture it was given, or, with parkedEnds,
// has parked for the pause under way (WaitPictureRoom); -1 on the stop request.
int WaitConversion(lvThread *thread, lvVideoPlayer *p, bool parkedEnds = false)
{
    if (!p->converter) return 0;
    LockMutex(p->convertMutex);
    int r = 0;
    while (p->convertPosted && r == 0) {
        if (parkedEnds) {
            const int pauseNumber = p->pauseNumber.load();
            if (p->paused.load() && p->parkedFor.load() == pauseNumber) break;
        }
        r = WaitSignalUnlocked(p->convertDone, p->convertMutex, thread);
    }
    UnlockMutex(p->convertMutex);
    return r;
}

void PostConversion(lvVideoPlayer *p, const lvPictureJob &job)
{
    LockMutex(p->convertMutex);
    p->convertJob = job;
    p->convertPosted = 1;
    RaiseSignal(p->convertSignal);
    UnlockMutex(p->convertMutex);
}

void VideoConverterThread(lvThread *thread)
{
    EnterThread(thread);
    lvVideoPlayer *p = (lvVideoPlayer *)thread->userData;
    SignalThreadStarted(thread);
    LockMutex(p->convertMutex);
    for (;;) {
        if (!p->convertPosted) {
            if (WaitSignalUnlocked(p->convertSignal, p->convertMutex, thread) < 0) break;
            continue;
        }
        lvPictureJob job = p->convertJob;
        UnlockMutex(p->convertMutex);
        int stop = WaitPictureRoom(thread, p, false);
        if (stop == 0) {
            LockMutex(p->decodeMutex);
            for (int i = 0; i < 3; i++) {
                p->planes[i] = job.planes[i];
                p->rowLengths[i] = job.rowLengths[i];
            }
            QueueVideoPicture(p, job.stamp, job.position);
            UnlockMutex(p->decodeMutex);
        } else if (stop > 0) {
            p->converting = 0;
        }
        // Out of the caches before the server copies a picture into this buffer again.
        DropHandoffFromCaches(job.handoff, p->handoffBytes);
        LockMutex(p->convertMutex);
        p->convertPosted = 0;
        RaiseSignal(p->convertDone);
        if (stop < 0) break;
    }
    UnlockMutex(p->convertMutex);
    EndThread(thread, 0, 0);
}

// The server let go of its packet: with nothing queued behind it the refresh thread may
// be looking for the end.
void PacketDone(lvVideoPlayer *p)
{
    p->videoInFlight = 0;
    if (p->videoQueue.fill.load() == 0) RaiseSignal(p->refreshWake);
}

// The converter holds a picture: one it converts, or one it parked with for a pause.
bool ConverterBusy(lvVideoPlayer *p)
{
    LockMutex(p->convertMutex);
    const bool busy = p->convertPosted != 0;
    UnlockMutex(p->convertMutex);
    return busy;
}

// The server's waits for the converter while a pause may come: a converter parked for the
// pause asked last ends the wait as its queueing would (ConverterBusy tells which).
int WaitConverter(lvThread *thread, lvVideoPlayer *p) { return WaitConversion(thread, p, true); }

// A seek's flush marker: the decoder starts afresh once the pictures of the old place are
// shown. 1 once taken, 0 when a pause came first (it is taken again after the resume: the
// pictures wait, and so may the converter with the last of them), -1 on the stop request.
int TakeFlushMarker(lvThread *thread, lvVideoPlayer *p)
{
    if (WaitConverter(thread, p) < 0) return -1;
    if (ConverterBusy(p)) return 0;
    p->ops.FlushVideo(p->stream);
    LockMutex(p->pictureMutex);
    for (lvVideoPicture &picture : p->pictures) picture.due = 0;
    int r = 1;
    while (p->pictureCount > 0 && r == 1) {
        if (p->paused.load()) r = 0;
        else if (WaitSignalUnlocked(p->pictureSignal, p->pictureMutex, thread) < 0) r = -1;
    }
    UnlockMutex(p->pictureMutex);
    if (r == 1) {
        ResetPictureTiming(p);
        p->seekState = 2;
    }
    return r;
}

void VideoServerThread(lvThread *thread)
{
    EnterThread(thread);
    lvVideoPlayer *p = (lvVideoPlayer *)thread->userData;
    SignalThreadStarted(thread);
    const bool pipelined = p->converter != nullptr;
    // A picture decoded while the converter took the pause's snapshot: it is queued at the
    // resume, unless a seek made meanwhile moved the stream.
    lvPictureJob held{};
    bool holding = false;
    int heldSeeks = 0;
    // A flush marker a pause interrupted (TakeFlushMarker), and a skip that left the
    // converter parked with a picture read from the decoder's own buffers: it is to finish
    // before the next decode writes over them.
    lvPacketNode *marker = nullptr;
    bool drainConverter = false;
    for (;;) {
        if (p->paused.load()) {
            // The pause is taken once the converter queued what it had (or parked with
            // it), so no picture appears after it. The number is read after the flag: the
            // flag set is that pause's, and a resume waits for this thread to see it clear.
            const int pauseNumber = p->pauseNumber.load();
            if (WaitConverter(thread, p) < 0) break;
            if (p->serverAck.exchange(pauseNumber) != pauseNumber) {
                RaiseSignal(p->refreshWake);
                RaiseSignal(p->pauseAcked);
            }
            if (CheckThreadStop(thread)) break;
            WaitSignalTimeout(p->serverWake, 10);
            continue;
        }
        if (p->resumeRequest.exchange(0)) RaiseSignal(p->pauseAcked);
        if (drainConverter) {
            if (WaitConverter(thread, p) < 0) break;
            if (ConverterBusy(p)) continue; // parked again: a pause
            drainConverter = false;
        }
        if (holding) {
            // The converter may still hold the picture it parked with.
            if (WaitConverter(thread, p) < 0) break;
            if (ConverterBusy(p)) continue;
            holding = false;
            if (heldSeeks == p->frozenSeeks.load()) PostConversion(p, held);
            else p->converting = 0;
        }
        lvPacketNode *node = marker;
        if (!node) {
            // The last picture decoded reaches the converter before the end is looked for.
            if (pipelined && p->videoQueue.fill.load() == 0 && WaitConverter(thread, p) < 0) break;
            int r = PopPacket(thread, &p->videoQueue, &node, 0, p);
            if (r < 0) break;
            if (r == 0) continue; // paused: the decoder reads nothing until the resume
        }
        if (!node->packet) {
            const int r = TakeFlushMarker(thread, p);
            marker = r == 0 ? node : nullptr;
            if (r == 0) continue;
            FreeMemory(node);
            PacketDone(p);
            if (r < 0) break;
            continue;
        }
        lvPictureJob job{};
        if (p->info.pixelOutput == 1) p->planes[0] = p->frameBuffer;
        lvVideoDecodeRequest request{};
        // Converted beside the next decode, the picture keeps its own planes: the next
        // decode writes its planes into the request.
        request.planes = pipelined ? job.planes : p->planes;
        request.rowLengths = pipelined ? job.rowLengths : p->rowLengths;
        request.packetTime = -1;
        request.presentationTime = -1;
        if (const lvVideoTestHooks *h = VideoHooks(); h->beforeDecode) h->beforeDecode(h->user, p, 0, node->timeStamp);
        if (p->ops.DecodeVideoFrame(p->stream, node->packet, &request) != 0) {
            p->ops.FreePacket(node->packet);
            FreeMemory(node);
            PacketDone(p);
            continue;
        }
        double stamp = request.presentationTime >= 0 ? request.presentationTime
                       : request.packetTime >= 0    ? request.packetTime
                                                    : 0;
        // While late, about one picture in `lateness` is converted; never one with nothing
        // read behind it, which may be the stream's last: skipped, the video ended on an
        // earlier picture.
        if (!VideoHooks()->freeRun && p->videoQueue.fill.load() > 0) {
            p->skipAccumulator += 1;
            double factor = p->lateness.load();
            if (p->skipAccumulator < factor) {
                // The converter may still read the last posted picture from the decoder's
                // own buffers, which the module keeps for one decode more: after this
                // skip, the next decode lets it go and writes a picture into it.
                const bool stopped = pipelined && !p->handoffBlock && WaitConverter(thread, p) < 0;
                if (pipelined && !p->handoffBlock && !stopped && ConverterBusy(p)) drainConverter = true;
                p->ops.FreePacket(node->packet);
                FreeMemory(node);
                PacketDone(p);
                if (stopped) break;
                continue;
            }
            p->skipAccumulator -= std::fmax(factor, 1.0);
        }
        // The decode clock is this thread's own; the decode mutex guards the pictures, and
        // the converter holds it through a whole conversion: taken here beside it, every
        // decode would wait for the conversion it was meant to overlap.
        if (stamp == 0) stamp = p->videoDecodeClock.load();
        else p->videoDecodeClock = stamp;
        p->videoDecodeClock =
            p->videoDecodeClock.load() + p->frameDuration + p->frameDuration * 0.5 * request.repeatCount;
        int stop = 0;
        if (!pipelined) {
            stop = WaitPictureRoom(thread, p, true);
            if (stop == 0) {
                LockMutex(p->decodeMutex);
                QueueVideoPicture(p, stamp, request.position);
                UnlockMutex(p->decodeMutex);
            }
            if (stop > 0) stop = 0; // a seek made while parked: the picture was of the old place
        }
        if (pipelined) {
            if (p->handoffBlock) {
                // The buffer of the picture before the last: its conversion ended before
                // the last one was posted.
                uint8_t *block = p->handoff[p->handoffIndex];
                p->handoffIndex ^= 1;
                CopyPlanesForHandoff(job.planes, job.rowLengths, p->frameWidth, p->frameHeight, block, job.planes,
                                     job.rowLengths);
                job.handoff = block;
            }
            job.stamp = stamp;
            job.position = request.position;
            stop = WaitConverter(thread, p);
            if (!stop) {
                p->converting = 1;
                // Paused, or the converter parked with the picture before: this one waits
                // for the resume.
                if (p->paused.load() || ConverterBusy(p)) {
                    held = job;
                    holding = true;
                    heldSeeks = p->frozenSeeks.load();
                } else {
                    PostConversion(p, job);
                }
            }
        }
        p->ops.FreePacket(node->packet);
        FreeMemory(node);
        PacketDone(p);
        if (stop < 0) break;
    }
    FreeMemory(marker);
    EndThread(thread, 0, 0);
}

// ---- Refresh ------------------------------------------------------------------------

// The picture in slot index goes to the display.
void ShowQueuedPicture(lvVideoPlayer *p, int index)
{
    LockMutex(p->outputMutex);
    DrawVideoFrame(p, &p->pictures[index], 1);
    UnlockMutex(p->outputMutex);
    p->lastShownIndex = index;
    p->droppedIndex = -1;
    p->shownAny = 1;
}

// The picture at the read index leaves the queue unseen (late). The picture on screen
// takes its slot, the one just behind the read index that no picture is converted into
// (the ring's rule), and the dropped one the slot it leaves, where the end finds it.
void DropQueuedPicture(lvVideoPlayer *p, int index)
{
    LockMutex(p->pictureMutex);
    const int shown = p->lastShownIndex;
    lvVideoPicture &a = p->pictures[index], &b = p->pictures[shown];
    std::swap(a.pixels, b.pixels);
    std::swap(a.rowLength, b.rowLength);
    std::swap(a.timeStamp, b.timeStamp);
    std::swap(a.position, b.position);
    p->lastShownIndex = index;
    p->droppedIndex = shown;
    UnlockMutex(p->pictureMutex);
}

// The picture at the read index leaves the queue (shown or dropped).
void DequeuePicture(lvVideoPlayer *p)
{
    LockMutex(p->pictureMutex);
    p->readIndex = (p->readIndex + 1) % LV_VIDEO_PICTURE_SLOTS;
    p->pictureCount--;
    RaiseSignal(p->pictureSignal);
    UnlockMutex(p->pictureMutex);
    p->handling = 0;
}

void VideoRefreshThread(lvThread *thread)
{
    EnterThread(thread);
    lvVideoPlayer *p = (lvVideoPlayer *)thread->userData;
    p->lastShownTime = VideoNow();
    const double started = p->lastShownTime;
    // Until the first picture the video clock runs from where the play starts, not from
    // the machine's clock (a silent video's position read its uptime in milliseconds).
    p->shownOffset = p->shownStamp.load() - started;
    SignalThreadStarted(thread);
    const bool freeRun = VideoHooks()->freeRun != 0;
    while (!CheckThreadStop(thread)) {
        // A first picture that takes too long holds the sound no longer; a pause keeps it held.
        if (p->hasSound && IsVideoSoundHeld(p) && !p->paused.load() && VideoNow() - started > kSoundHoldLimit)
            EndVideoSoundHold(p);
        // The pause's number before the flag, as the decoder reads them.
        const int pauseNumber = p->pauseNumber.load();
        const bool paused = p->paused.load();
        LockMutex(p->pictureMutex);
        int count = p->pictureCount, index = p->readIndex;
        lvVideoPicture *picture = &p->pictures[index];
        double due = picture->due, otherDue = p->pictures[(index + 1) % LV_VIDEO_PICTURE_SLOTS].due;
        UnlockMutex(p->pictureMutex);
        // Paused, nothing more is shown: the picture on screen is the pause's, and those
        // waiting stay for the resume. Only a pause before the first picture shows the
        // first as soon as it is there (once the server holds still, none is coming).
        if (paused && (p->shownAny.load() || count == 0)) {
            if ((p->shownAny.load() || p->serverAck.load() == pauseNumber) &&
                p->refreshAck.exchange(pauseNumber) != pauseNumber)
                RaiseSignal(p->pauseAcked);
            RefreshWait(p, thread, 10);
            continue;
        }
        if (count > 0) {
            double now = VideoNow();
            if (!freeRun && !paused && now < due) {
                int ms = (int)((due - now) * 1000);
                if (ms > 0) RefreshWait(p, thread, ms);
                continue;
            }
            p->handling = 1;
            p->shownStamp = picture->timeStamp;
            p->shownOffset = picture->timeStamp - now;
            p->shownPosition = picture->position;
            int three = 3;
            p->seekState.compare_exchange_strong(three, 0);
            double next = count >= 2 ? otherDue : p->videoDecodeClock.load() + due - picture->timeStamp;
            if (!freeRun && !paused && next < now) {
                p->lateness = p->lateness.load() * 1.05;
                // The stream's last picture stays on screen when it ends, however late.
                bool last = count == 1 && p->endOfStream.load() && !p->videoInFlight.load() &&
                            !p->converting.load() && p->videoQueue.fill.load() == 0;
                // At least one picture a second is shown, however late.
                if ((count >= 2 || next + 0.5 < now) && !last && (int)(now - p->lastShownTime) < 1) {
                    DropQueuedPicture(p, index);
                    DequeuePicture(p);
                    continue;
                }
            }
            p->lastShownTime = now;
            ShowQueuedPicture(p, index);
            DequeuePicture(p);
            continue;
        }
        if (p->endOfStream.load() && !p->endHandled.load()) {
            LockMutex(p->videoQueue.mutex);
            bool empty = !p->videoQueue.head && !p->videoInFlight.load();
            UnlockMutex(p->videoQueue.mutex);
            LockMutex(p->audioQueue.mutex);
            empty = empty && !p->audioQueue.head;
            UnlockMutex(p->audioQueue.mutex);
            // The end waits for the sound to be heard out: stopping the channel sooner
            // would cut off what the ring still holds.
            if (empty) {
                // A picture the server queued just before it let go of its packet, or one
                // the converter still has: the flag is read first, and it is cleared in the
                // same hold of the lock that counts the picture.
                bool converting = p->converting.load();
                LockMutex(p->pictureMutex);
                empty = !converting && p->pictureCount == 0;
                UnlockMutex(p->pictureMutex);
            }
            // The last picture was dropped as late when nothing yet told it was the last
            // (the end was not read, the server still held its packet): the end shows it.
            if (empty && !p->paused.load()) {
                int dropped = p->droppedIndex.exchange(-1);
                if (dropped >= 0) ShowQueuedPicture(p, dropped);
            }
            // No picture is coming: the sound held for one plays out.
            if (empty && p->hasSound) EndVideoSoundHold(p);
            if (empty && (!p->hasSound || IsVideoSoundDrained(p))) {
                // The position of the end: the end of the decoded sound (all of it was
                // heard), else the clock the pictures were shown against.
                p->endPosition = ClampVideoPosition(p, (p->hasSound ? p->audioClock.load() : GetAudioClock(p)) * 1000);
                p->ended = 1;
                p->endHandled = 1;
                ReportVideoEnd(p);
            }
        }
        // Nothing to show: the wake signal tells of the next thing to do, but the draining
        // of the sound at the end is not signalled and is looked at each millisecond.
        RefreshWait(p, thread, p->hasSound && p->endOfStream.load() ? 1 : 10);
    }
    EndThread(thread, 0, 0);
}

// Waits for the wake signal, the stop request or the time.
void RefreshWait(lvVideoPlayer *p, lvThread *thread, int ms)
{
    // Against a deadline: on a busy machine each step of the wait can run long, and
    // counting the steps would oversleep by all of their overruns together.
    const double until = VideoNow() + ms / 1000.0;
    for (double left = ms / 1000.0; left > 0 && !CheckThreadStop(thread); left = until - VideoNow()) {
        int step = left >= 0.010 ? 10 : (int)std::ceil(left * 1000);
        if (WaitSignalTimeout(p->refreshWake, step)) break;
    }
    int idle = p->idleCount.load();
    if (idle < 10) p->idleCount = idle + 1;
}

// ---- Audio server ---------------------------------------------------------------------

void AudioServerThread(lvThread *thread)
{
    EnterThread(thread);
    lvVideoPlayer *p = (lvVideoPlayer *)thread->userData;
    RaiseThreadPriority();
    if (int code = NewVideoAudioOutput(p)) {
        EndThread(thread, 1, code);
        return;
    }
    SignalThreadStarted(thread);
    bool stopped = false;
    while (VideoAudioServerStep(thread, p) >= 0) {
        if (p->ended.load() && !stopped) {
            PauseVideoAudio(p);
            stopped = true;
        }
    }
    if (p->audioPacket) {
        if (p->audioPacket->packet) p->ops.FreePacket(p->audioPacket->packet);
        FreeMemory(p->audioPacket);
        p->audioPacket = nullptr;
    }
    EndThread(thread, 0, 0);
}

} // namespace

double CorrectPictureDelay(double delay, double difference)
{
    // A difference of 10 s or more is a broken clock, not drift: nothing to catch up.
    if (!(std::fabs(difference) < 10)) return delay;
    double threshold = std::fmax(delay, 0.01);
    if (difference <= -threshold) return 0;
    if (difference >= threshold) return 2 * delay;
    return delay;
}

void ResetPictureTiming(lvVideoPlayer *p)
{
    p->shownPosition = -1;
    p->lastQueuedStamp = -10000;
    p->lastDelay = 0;
    p->frameTimer = VideoNow();
    p->lateness = 1;
    p->skipAccumulator = 0;
    p->droppedIndex = -1;
}

double VideoNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

void SleepForStop(lvThread *thread, int ms)
{
    // The stop signal stays raised once asked, so waiting on it ends at once then.
    if (thread && CheckThreadStop(thread)) return;
    timespec t{0, (long)ms * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

int PushPacket(lvPacketQueue *q, void *packet, int size, double stamp)
{
    lvPacketNode *node = (lvPacketNode *)AllocMemory(sizeof(lvPacketNode), 1);
    if (!node) return ERR_MEM;
    node->packet = packet;
    node->size = size;
    node->timeStamp = stamp;
    LockMutex(q->mutex);
    if (q->tail) q->tail->next = node;
    else q->head = node;
    q->tail = node;
    q->bytes += size;
    q->fill = q->bytes;
    RaiseSignal(q->signal);
    UnlockMutex(q->mutex);
    return 0;
}

int PopPacket(lvThread *thread, lvPacketQueue *q, lvPacketNode **out, int stopAtEnd, lvVideoPlayer *snapshotOf)
{
    LockMutex(q->mutex);
    for (;;) {
        if (q->head) {
            lvPacketNode *node = q->head;
            // Taken under the lock, so the end is never seen between the pop and the picture.
            if (snapshotOf) snapshotOf->videoInFlight = 1;
            q->head = node->next;
            if (!q->head) q->tail = nullptr;
            // A quarter below the limit, so that the decoder reads several packets a wake.
            const int64_t low = q->readAhead - q->readAhead / 4;
            // Emptied, it wakes the decoder too: a queue over its read-ahead stops the
            // reading only while this one has packets (QueuesFull).
            bool room = (q->bytes > low && q->bytes - node->size <= low) || !q->head;
            q->bytes -= node->size;
            q->fill = q->bytes;
            UnlockMutex(q->mutex);
            if (room) RaiseSignal(q->room);
            node->next = nullptr;
            *out = node;
            return 1;
        }
        if (stopAtEnd && q->finished) {
            UnlockMutex(q->mutex);
            return -2;
        }
        // The video server waits for no packet while paused: the decoder reads none.
        if (snapshotOf && snapshotOf->paused.load()) {
            UnlockMutex(q->mutex);
            return 0;
        }
        if (WaitSignalUnlocked(q->signal, q->mutex, thread) < 0) {
            UnlockMutex(q->mutex);
            return -1;
        }
    }
}

void FlushPacketQueue(lvVideoPlayer *p, lvPacketQueue *q)
{
    LockMutex(q->mutex);
    lvPacketNode *node = q->head;
    q->head = q->tail = nullptr;
    q->bytes = 0;
    q->fill = 0;
    q->finished = 0;
    UnlockMutex(q->mutex);
    while (node) {
        lvPacketNode *next = node->next;
        if (node->packet) p->ops.FreePacket(node->packet);
        FreeMemory(node);
        node = next;
    }
}

double GetVideoClock(lvVideoPlayer *p)
{
    if (p->paused.load()) return p->shownStamp.load();
    return p->shownOffset.load() + VideoNow();
}

// A video without sound is where its pictures are: the one on screen, the clock running on
// from it for at most a picture's duration (a late picture holds the position rather than
// letting it run ahead and step back when the picture comes), never past the end.
static double SilentVideoClock(lvVideoPlayer *p)
{
    double clock = GetVideoClock(p);
    if (p->frameDuration > 0) clock = std::fmin(clock, p->shownStamp.load() + p->frameDuration);
    if (p->info.durationMs > 0) clock = std::fmin(clock, p->info.durationMs / 1000.0);
    return clock;
}

double GetAudioClock(lvVideoPlayer *p)
{
    if (!p->hasSound) return SilentVideoClock(p);
    // Sought, and the old place's sound not yet dropped by the audio server: the target.
    if (p->audioSeekState.load() == 1) return p->seekClock.load();
    // The sample being heard: less what waits in the decoded buffer, the ring and the device.
    return GetVideoHeardTime(p);
}

int StartPlayerThreads(lvVideoPlayer *p)
{
    int error = 0;
    p->converter = nullptr;
    p->audioQueue.readAhead = kAudioReadAhead;
    p->videoQueue.readAhead = kVideoReadAhead;
    p->audioQueue.room = p->videoQueue.room = p->decoderWake;
    // The reader first, so that packets wait for the server as it starts; after the sound
    // output, whose hold it reads.
    if (p->hasSound) {
        p->audioServer = StartThread("lv audio server", AudioServerThread, p, nullptr, 200000, 100, 0, &error);
        if (!p->audioServer) return error ? error : ERR_THREAD;
    }
    p->decoder = StartThread("lv video decoder", VideoDecoderThread, p, nullptr, 200000, 0, 0, &error);
    if (!p->decoder) return error ? error : ERR_THREAD;
    // On one core a converter would only take turns with the server, each picture copied
    // for nothing: the server converts it right after its decode, while its planes are
    // still in the core's caches, with no handoff buffers to fault in at the first play.
    if (p->backendKind == LV_VIDEOBACKEND_NATIVE && p->info.pixelOutput == 0 && UsableCores() == 1) {
        FreeMemory(p->handoffBlock);
        p->handoffBlock = nullptr;
    } else if (p->backendKind == LV_VIDEOBACKEND_NATIVE && p->info.pixelOutput == 0) {
        const size_t bytes = PlaneHandoffBytes(p->frameWidth, p->frameHeight);
        const size_t from = VideoHooks()->handoffFrom ? VideoHooks()->handoffFrom
                            : CopiesForHandoff(p)     ? kHandoffFrom
                                                      : SIZE_MAX;
        if (bytes < from) {
            FreeMemory(p->handoffBlock);
            p->handoffBlock = nullptr;
        } else if (!p->handoffBlock) {
            // Without the memory the converter reads the stream's own planes.
            if ((p->handoffBlock = (uint8_t *)AllocLargeMemory(2 * bytes + 64, 0))) {
                uint8_t *first = p->handoffBlock + (64 - (uintptr_t)p->handoffBlock % 64) % 64;
                p->handoff[0] = first;
                p->handoff[1] = first + bytes;
                p->handoffBytes = bytes;
            }
        }
        p->handoffIndex = 0;
        p->converter = StartThread("lv video convert", VideoConverterThread, p, nullptr, 200000, 0, 0, &error);
        if (!p->converter) return error ? error : ERR_THREAD;
    }
    p->server = StartThread("lv video server", VideoServerThread, p, nullptr, 200000, 0, 0, &error);
    if (!p->server) return error ? error : ERR_THREAD;
    p->refresh = StartThread("lv video refresh", VideoRefreshThread, p, nullptr, 0x4000, 0, 0, &error);
    if (!p->refresh) return error ? error : ERR_THREAD;
    return 0;
}

void StopPlayerThreads(lvVideoPlayer *p)
{
    StopThread(p->refresh);
    StopThread(p->decoder);
    StopThread(p->audioServer);
    StopThread(p->server);
    StopThread(p->converter);
    p->refresh = p->decoder = p->audioServer = p->server = p->converter = nullptr;
}

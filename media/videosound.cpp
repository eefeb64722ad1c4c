// videosound.cpp - a playing video's sound on the built-in output: the audio server
// decodes the stream's sound into a ring of 2 x 2048 frames (at most half a second) at
// the stream's rate, and the mixer reads the ring on the device's thread, resampling it
// linearly to 48000 Hz with the channel's gains. The ring has one writer (the audio server) and one reader
// (the mixer), so its two counters are all they share; an empty ring plays silence, and
// a ring below half raises the server's refill signal.
//
// The audio clock is the stream time of the end of the decoded sound; what is still
// waiting in the decoded buffer, the ring and one device period is subtracted from it
// (GetVideoAudioLatency), so it names the sample being heard. A pause stops the ring at
// once (neither heard nor refilled, the clock standing at the sound the resume plays
// first); a seek drops the sound not yet heard, and the clock reads the target until the
// new place's sound plays. The ring's two counters also change together under the
// device's lock, at a seek, where the server drops what the mixer has not read.
//
// A started video's sound is held (the pre-roll): the server fills the ring, but the
// pulls take nothing from it, until the first picture is queued. The decoder's warm-up
// (opening the codec, the first key frame, a threaded decoder's pipeline) takes a tenth
// of a second or more on a large picture; sound let go meanwhile ran that far ahead, the
// first pictures were shown late and dropped, and the clocks settled wherever that
// catching up left them. The held pulls still keep the pull times, so the clock names the
// sample the next pull will start with.
//
// CloseAudio takes the channel and leaves the rest: the audio server then takes the
// device's pulls from the ring itself, at the device's pace, so the sound is played into
// nothing and its clock, and the pictures timed against it, go on as if it were heard.
// OpenAudio gives the ring a channel again and the mixer hears it from where it stands.
// One of the two pulls at a time: the server's under the output's detach lock, which the
// script thread takes to hand the ring back before the channel is activated.
#include "media/video_internal.h"
#include "base/lverrors.h"
#include "media/lvaudio.h"
#include "platform/lvplatform_audio.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <new>

struct lvVideoAudioOutput {
    lvVideoPlayer *player = nullptr;
    int16_t *ring = nullptr;
    int capacity = 0;                     // frames
    int channels = 1;
    int rate = 48000;
    std::atomic<int64_t> written{0};      // frames, the server's
    std::atomic<int64_t> read{0};         // frames, the mixer's
    uint32_t fraction = 0;                // the mixer's 32-bit position inside the next frame
    uint64_t step = 0;                    // 32.32 source frames per output frame
    std::atomic<int32_t> gainLeft{65536}, gainRight{65536};
    std::atomic<int> paused{0};           // the video ended: nothing is heard any more
    std::atomic<int> halted{0};           // the video is paused: the ring keeps its sound for the resume
    std::atomic<double> resumedAt{0};     // when the last pause ended (monotonic seconds)
    std::atomic<int> held{1};             // the pre-roll: the pulls take nothing yet
    std::atomic<int> pendingBytes{0};     // decoded, not yet in the ring
    std::atomic<int64_t> soundEnd{0};     // ring frames up to here hold decoded sound (not silence)
    std::atomic<int> soundFinished{0};    // the stream's sound has all been decoded
    // The last pull (monotonic seconds) and the seconds of sound it took: that block is
    // heard from the pull on, so the clock moves on through it instead of in steps.
    std::atomic<double> pullTime{0};
    std::atomic<double> pullSeconds{(double)LV_AUDIO_PERIOD / LV_AUDIO_RATE};
    lvSignal *refill = nullptr;
    // Odd while a change that must be seen whole is under way: the server moving sound
    // from the clock's decoded count into the ring, the mixer taking a pull from the ring
    // and stamping its time. One writer each; the heard time is read again until neither
    // changed, or a block counted twice or not at all put it a block ahead or behind.
    std::atomic<uint32_t> serverChanges{0}, mixerChanges{0};
    // No channel (CloseAudio): the server pulls the ring itself. Changed under the lock,
    // which the server holds through its pulls.
    std::mutex detachLock;
    std::atomic<int> detached{0};
    double nextPull = 0;                  // under the lock, detached: when the next pull is due (0: now)
    // The device's pulls, whoever makes them: when the last one came and what it took, so
    // that the other side takes over on the same beat.
    double lastPull = 0;                  // monotonic seconds
    int lastPullFrames = 0;               // at the device's rate
    // Set as the ring gets a channel again: when the sound after the detached pulls is due
    // to be heard (0 none). The mixer's first pull starts it there: silence before it in
    // the pull, or the ring's frames skipped that were due before the pull.
    double resumeAt = 0;
    int64_t resumeWritten = 0;            // the ring's written count then
    uint8_t staging[2048 * 4];
};

namespace {

constexpr int kRingSecondsPart = 2; // the ring holds at most 1 / this of a second of sound

void BeginChange(std::atomic<uint32_t> &changes)
{
    changes.store(changes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

void EndChange(std::atomic<uint32_t> &changes)
{
    changes.store(changes.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

inline int16_t Clamp16(int32_t v) { return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// Nothing of the ring is heard (nor taken) while the video is paused, or sought and the
// sound of the new place has not begun: what the ring holds then is the old place's.
bool VideoSoundSilent(const lvVideoAudioOutput *o)
{
    return o->halted.load(std::memory_order_acquire) || o->player->audioSeekState.load() == 1;
}

// A pull took `taken` ring frames from readAt on: they leave the ring as they start to be
// heard, in one change. What is heard over the pull's time is the stream's sound among
// them, not the pull's length: a pull that runs the ring dry, or takes the silence behind
// the sound's end, has less to be heard, and counting the whole pull put the heard time
// back by the shortfall (the ring had held less than that).
// Frames skipped before the heard ones (heardFrom on) are taken but not heard.
void NotePull(lvVideoAudioOutput *o, int64_t heardFrom, int64_t readTo, double now)
{
    int64_t sound = o->soundEnd.load(std::memory_order_relaxed) - heardFrom;
    sound = sound < 0 ? 0 : sound > readTo - heardFrom ? readTo - heardFrom : sound;
    BeginChange(o->mixerChanges);
    o->read.store(readTo, std::memory_order_release);
    o->pullSeconds.store((double)sound / o->rate, std::memory_order_relaxed);
    o->pullTime.store(now, std::memory_order_relaxed);
    EndChange(o->mixerChanges);
}

// A pull of frames at the device's rate at time now: mixed into out, or, with out null,
// taken from the ring as the mixer would take it and heard by no one.
void PullVideoSound(lvVideoAudioOutput *o, int16_t *out, int frames, double now)
{
    o->lastPull = now;
    o->lastPullFrames = frames;
    // Silent now, the sound starts again on whatever pull comes when it goes on.
    const double resume = o->resumeAt;
    o->resumeAt = 0;
    if (o->paused.load(std::memory_order_relaxed) || VideoSoundSilent(o)) return;
    if (o->held.load(std::memory_order_acquire)) {
        BeginChange(o->mixerChanges);
        o->pullSeconds.store((double)frames / LV_AUDIO_RATE, std::memory_order_relaxed);
        o->pullTime.store(now, std::memory_order_relaxed);
        EndChange(o->mixerChanges);
        return;
    }
    const int64_t readAt = o->read.load(std::memory_order_relaxed);
    const int64_t available = o->written.load(std::memory_order_acquire) - readAt;
    const int32_t gl = o->gainLeft.load(std::memory_order_relaxed), gr = o->gainRight.load(std::memory_order_relaxed);
    const int ch = o->channels;
    uint64_t position = o->fraction; // 32.32 from readAt
    // The first pull after the detached ones: what they left is heard from resume on.
    int first = 0;
    int64_t skipped = 0;
    if (resume > 0) {
        const double ahead = (resume - now) * LV_AUDIO_RATE;
        if (ahead >= frames) {
            o->resumeAt = resume; // not in this pull
            return;
        }
        if (ahead >= 1) {
            first = (int)ahead;
            now += first / (double)LV_AUDIO_RATE;
        } else if (ahead <= -1) {
            // Only what the ring held when the detached pulls ended: the device would
            // have taken no sound written since. And no more than a pull: a device on its
            // own beat pulls within one of when the sound was due; later, it has fallen
            // behind (a starved machine) and catches up by pulling back to back, and the
            // time skipped here would be taken again, the position running ahead of the
            // clock by it.
            const int64_t most = std::max<int64_t>(0, std::min(available, o->resumeWritten - readAt));
            position += (uint64_t)std::min(-ahead, (double)frames) * o->step;
            if ((int64_t)(position >> 32) > most) position = (uint64_t)most << 32;
            skipped = (int64_t)(position >> 32);
        }
    }
    int i = out ? first : frames;
    if (!out) position += (uint64_t)(frames - first) * o->step;
    for (; i < frames; i++) {
        int64_t frame = (int64_t)(position >> 32);
        if (frame >= available) break; // an underrun: the rest stays silent
        const int16_t *s0 = o->ring + (size_t)((readAt + frame) % o->capacity) * ch;
        int32_t l = s0[0], r = s0[ch - 1];
        uint32_t f = (uint32_t)position;
        if (f && frame + 1 < available) {
            const int16_t *s1 = o->ring + (size_t)((readAt + frame + 1) % o->capacity) * ch;
            l += (int32_t)(((int64_t)(s1[0] - l) * f) >> 32);
            r += (int32_t)(((int64_t)(s1[ch - 1] - r) * f) >> 32);
        }
        out[2 * i] = Clamp16(out[2 * i] + (int32_t)(((int64_t)l * gl) >> 16));
        out[2 * i + 1] = Clamp16(out[2 * i + 1] + (int32_t)(((int64_t)r * gr) >> 16));
        position += o->step;
    }
    int64_t consumed = (int64_t)(position >> 32);
    if (consumed > available) consumed = available;
    o->fraction = (uint32_t)position;
    NotePull(o, readAt + skipped, readAt + consumed, now);
    if (available - consumed < o->capacity / 2) RaiseSignal(o->refill);
}

void MixVideoSound(void *data, int16_t *out, int frames)
{
    if (data) PullVideoSound((lvVideoAudioOutput *)data, out, frames, VideoNow());
}

// Detached, the pulls the device would have made since the last: each at its due time,
// a device period apart, on the beat of the mixer's last, and against the ring as it
// stood then. The server makes them before any sound it decoded since enters the ring
// (VideoAudioServerStep), however long it was away: a device finds in the ring only
// what was written before its pull, and once it runs dry its pulls take nothing and the
// sound's clock waits. Made up from sound decoded after them, or started afresh after a
// long absence, the pulls set the clock on the machine's time instead of the sound
// played: a video its decoders had left behind jumped forward at each CloseAudio, its
// pictures and sound between never shown nor heard.
void PullDetached(lvVideoAudioOutput *o)
{
    std::lock_guard<std::mutex> guard(o->detachLock);
    if (!o->detached.load(std::memory_order_relaxed)) return;
    const double period = (double)LV_AUDIO_PERIOD / LV_AUDIO_RATE, now = VideoNow();
    if (o->nextPull == 0) o->nextPull = now;
    while (o->nextPull <= now) {
        // The ring ran dry: the pulls due until now take nothing, the last one stands for
        // them all.
        if (o->written.load(std::memory_order_relaxed) <= o->read.load(std::memory_order_relaxed))
            o->nextPull += std::floor((now - o->nextPull) / period) * period;
        PullVideoSound(o, nullptr, LV_AUDIO_PERIOD, o->nextPull);
        o->nextPull += period;
    }
}

// Milliseconds the server may wait before its next detached pull (10 when attached).
int DetachedWaitMs(lvVideoAudioOutput *o)
{
    std::lock_guard<std::mutex> guard(o->detachLock);
    if (!o->detached.load(std::memory_order_relaxed) || o->nextPull == 0) return 10;
    double ms = std::ceil((o->nextPull - VideoNow()) * 1000);
    return ms < 1 ? 1 : ms > 10 ? 10 : (int)ms;
}

// An adapter's pull: the ring's frames at the stream's rate, untouched (the adapter
// applies the volume), silence where it runs dry; nothing once the video has ended.
int FillVideoSoundRaw(void *data, void *buffer, int frames)
{
    lvVideoAudioOutput *o = (lvVideoAudioOutput *)data;
    if (!o) return 0;
    // The adapter's own beat: its pulls are taken as they come, at the stream's rate.
    o->lastPull = VideoNow();
    o->lastPullFrames = (int)((int64_t)frames * LV_AUDIO_RATE / o->rate);
    o->resumeAt = 0;
    if (o->paused.load() || (o->player && o->player->ended.load())) return 0;
    const int frameBytes = o->channels * 2;
    const int64_t readAt = o->read.load(std::memory_order_relaxed);
    const int64_t available = o->written.load(std::memory_order_acquire) - readAt;
    // Held, paused or sought, the channel plays silence: a short fill would tell the
    // adapter it ended.
    const bool silent = VideoSoundSilent(o);
    int n = silent || o->held.load(std::memory_order_acquire) ? 0 : (int)(available < frames ? available : frames);
    uint8_t *out = (uint8_t *)buffer;
    for (int i = 0; i < n;) {
        int start = (int)((readAt + i) % o->capacity);
        int run = o->capacity - start < n - i ? o->capacity - start : n - i;
        memcpy(out + (size_t)i * frameBytes, o->ring + (size_t)start * o->channels, (size_t)run * frameBytes);
        i += run;
    }
    memset(out + (size_t)n * frameBytes, 0, (size_t)(frames - n) * frameBytes);
    if (silent) return frames;
    NotePull(o, readAt, readAt + n, VideoNow());
    if (available - n < o->capacity / 2) RaiseSignal(o->refill);
    return frames;
}

// The table stopped the video's channel: the video stops.
void VideoChannelStopped(void *data)
{
    lvVideoAudioOutput *o = (lvVideoAudioOutput *)data;
    if (o && o->player) StopVideoPlayer(o->player);
}

// The packet being decoded and what is decoded but not yet in the ring go (the old
// place's sound, at a seek).
void DropDecodedAudio(lvVideoPlayer *p)
{
    if (p->audioPacket) {
        if (p->audioPacket->packet) p->ops.FreePacket(p->audioPacket->packet);
        FreeMemory(p->audioPacket);
        p->audioPacket = nullptr;
    }
    p->packetDone = 1;
    p->audioRead = p->audioFill = 0;
    p->output->pendingBytes = 0;
}

void DropRingSound(void *context)
{
    lvVideoAudioOutput *o = (lvVideoAudioOutput *)context;
    const int64_t end = o->written.load(std::memory_order_relaxed);
    o->read.store(end, std::memory_order_release);
    o->soundEnd.store(end, std::memory_order_relaxed);
    o->fraction = 0;
    // The last block pulled was the old place's: the clock waits for none until the
    // first pull of the new sound.
    o->pullSeconds.store(0, std::memory_order_relaxed);
}

// The seek's marker: the decoder starts afresh, the sound not yet heard goes (out of
// the mixer's reach: under the device's lock), and the clock stands at the target
// until the new sound plays.
void TakeSeekMarker(lvVideoPlayer *p, lvPacketNode *marker)
{
    p->ops.FlushAudio(p->stream);
    DropDecodedAudio(p);
    WithAudioLocked(DropRingSound, p->output);
    p->audioClock = marker->timeStamp >= 0 ? marker->timeStamp : p->seekClock.load();
    // A byte offset's time is an estimate: the sound's own stamps tell where it landed.
    p->audioSeekFloor = p->info.seekUnit == 0 ? p->audioClock.load() : 0;
    p->audioMarkers++;
    p->audioSeekState = 2;
    FreeMemory(marker);
}

// A seek was asked: everything of the old place goes up to the seek's marker, which the
// decoder queues once it has sought (a paused video's only at the resume). 1 once the
// marker is taken, 0 while it is not queued yet, -1 on a stop.
int SkipToSeekMarker(lvThread *thread, lvVideoPlayer *p)
{
    DropDecodedAudio(p);
    for (;;) {
        if (p->paused.load()) return 0;
        lvPacketNode *node = nullptr;
        int r = PopPacket(thread, &p->audioQueue, &node, 1, nullptr);
        if (r == -1) return -1;
        if (r < 0) return 0; // the end the old place read; the decoder has not sought yet
        if (!node->packet) {
            TakeSeekMarker(p, node);
            return 1;
        }
        p->ops.FreePacket(node->packet);
        FreeMemory(node);
    }
}

// Decodes the next block of sound into the player's buffer: the bytes, -1 on a stop,
// -2 once the sound has ended, -3 while paused. The clock moves on by the block where
// the block is counted as waiting (FillVideoAudio).
int DecodeVideoAudio(lvThread *thread, lvVideoPlayer *p)
{
    for (int idle = 0;;) {
        if (p->audioPacket && !p->packetDone) {
            lvAudioDecodeRequest request{p->audioBuffer, 0x40000, 0, 0};
            p->ops.DecodeAudioFrame(p->stream, p->audioPacket->packet, &request);
            int bytes = request.written < 0 ? 0 : request.written > 0x40000 ? 0x40000 : request.written;
            bytes -= bytes % p->bytesPerFrame;
            // A stream that neither writes nor finishes its packet is not asked forever.
            p->packetDone = request.done || (bytes == 0 && ++idle >= 64);
            if (p->packetDone) {
                p->ops.FreePacket(p->audioPacket->packet);
                FreeMemory(p->audioPacket);
                p->audioPacket = nullptr;
            }
            if (bytes > 0) {
                if (const lvVideoTestHooks *h = VideoHooks(); h->soundSink)
                    h->soundSink(h->user, p, (const int16_t *)p->audioBuffer, bytes);
                return bytes;
            }
            continue;
        }
        if (p->paused.load()) return -3;
        lvPacketNode *node = nullptr;
        int r = PopPacket(thread, &p->audioQueue, &node, 1, nullptr);
        if (r == -1) return -1;
        if (r < 0) {
            // Published by the server step once what came before is in the ring.
            p->audioEndReached = 1;
            return -2;
        }
        p->audioEndReached = 0;
        p->output->soundFinished = 0;
        if (!node->packet) {
            TakeSeekMarker(p, node);
            continue;
        }
        if (const lvVideoTestHooks *h = VideoHooks(); h->beforeDecode) h->beforeDecode(h->user, p, 1, node->timeStamp);
        p->audioPacket = node;
        p->packetDone = 0;
        idle = 0;
        if (node->timeStamp != -1) {
            // After a seek the packets around the key frame begin before the target, but
            // the stream gives only their sound from the target on: the clock stays there.
            p->audioClock = node->timeStamp < p->audioSeekFloor ? p->audioSeekFloor : node->timeStamp;
            if (node->timeStamp >= p->audioSeekFloor) p->audioSeekFloor = 0;
        }
    }
}

// Delivers length bytes: decoded sound, or silence while there is none. The bytes of
// decoded sound among them (they come first when silence follows), or -1 on a stop.
int FillVideoAudio(lvThread *thread, lvVideoPlayer *p, uint8_t *destination, int length)
{
    lvVideoAudioOutput *o = p->output;
    uint8_t *const start = destination;
    const int total = length;
    const double bytesPerSecond = (double)p->info.audioRate * p->info.audioChannels * 2;
    int sound = 0;
    while (length > 0) {
        if (p->audioRead >= p->audioFill) {
            const int markers = p->audioMarkers;
            int r = DecodeVideoAudio(thread, p);
            if (r == -1) return -1;
            if (r == -3) {
                // Paused while the block filled: the rest waits for the resume. Silence
                // in its place was counted as sound still to be heard once the sound after
                // it reached the ring, and the position read back by as much.
                if (CheckThreadStop(thread)) return -1;
                WaitSignalTimeout(o->refill, 10);
                continue;
            }
            if (p->audioMarkers != markers) {
                // A seek's marker came while the block waited for sound: what it took of
                // the old place goes too.
                destination = start;
                length = total;
                sound = 0;
            }
            p->audioSilent = r == -2;
            if (r == -2) {
                int n = length < 0x40000 ? length : 0x40000;
                memset(p->audioBuffer, 0, (size_t)n);
                p->audioFill = n;
                p->audioRead = 0;
            } else {
                BeginChange(o->serverChanges);
                p->audioClock = p->audioClock.load() + r / bytesPerSecond;
                p->audioFill = r;
                p->audioRead = 0;
                o->pendingBytes.store(sound + r, std::memory_order_relaxed);
                EndChange(o->serverChanges);
            }
        }
        int n = p->audioFill - p->audioRead;
        if (n > length) n = length;
        if (!p->audioSilent) sound += n;
        memcpy(destination, p->audioBuffer + p->audioRead, (size_t)n);
        p->audioRead += n;
        destination += n;
        length -= n;
        // The block's sound waits to be heard as much as the decoded rest: left out while
        // the block fills (several packets' decodes), the clock ran up to a block ahead.
        o->pendingBytes.store(sound + (p->audioSilent ? 0 : p->audioFill - p->audioRead), std::memory_order_relaxed);
        int two = 2;
        p->audioSeekState.compare_exchange_strong(two, 0);
    }
    return sound;
}

} // namespace

int AllocVideoChannel(lvVideoPlayer *p, int channel)
{
    static std::atomic<int> hooked{0};
    if (!hooked.exchange(1)) SetVideoChannelHooks(MixVideoSound, VideoChannelStopped, FillVideoSoundRaw);
    lvVideoAudioOutput *o = new (std::nothrow) lvVideoAudioOutput();
    if (!o) return ERR_MEM;
    o->player = p;
    o->channels = p->info.audioChannels;
    o->rate = p->info.audioRate;
    // Bounded by time too: whatever the ring holds is heard before the sound after a seek,
    // and at a rate of a few Hz 2 x 2048 frames of the silence at the end would play for
    // twenty minutes (the video never ended, its position read minus that long).
    o->capacity = 2 * p->bufferFrames;
    if (o->capacity > o->rate / kRingSecondsPart) o->capacity = o->rate / kRingSecondsPart;
    if (o->capacity < 2) o->capacity = 2;
    o->step = ((uint64_t)o->rate << 32) / LV_AUDIO_RATE;
    o->ring = (int16_t *)AllocMemory((size_t)o->capacity * o->channels * 2, 1);
    o->refill = NewSignal();
    if (!o->ring || !o->refill) {
        int code = !o->ring ? ERR_MEM : ERR_CREATEEVENT;
        FreeMemory(o->ring);
        CloseSignal(o->refill);
        delete o;
        return code;
    }
    int used = -1;
    if (int code = ReserveVideoChannel(o, p->id, channel, &used)) {
        FreeMemory(o->ring);
        CloseSignal(o->refill);
        delete o;
        return code;
    }
    p->output = o;
    p->channel = used;
    return 0;
}

int NewVideoAudioOutput(lvVideoPlayer *p)
{
    // The ring was made with the channel (the script thread); the server only checks it.
    return p->output ? 0 : ERR_OPENAUDIO;
}

int StartVideoChannel(lvVideoPlayer *p)
{
    return p->output ? ActivateVideoChannel(p->output, p->output->channels, p->output->rate) : 0;
}

int VideoAudioServerStep(lvThread *thread, lvVideoPlayer *p)
{
    lvVideoAudioOutput *o = p->output;
    if (CheckThreadStop(thread)) return -1;
    PullDetached(o);
    // Paused, the ring keeps what it holds: silence written behind it would be heard
    // before the sound at the resume.
    if (o->paused.load() || o->halted.load()) {
        SleepForStop(thread, 10);
        return 0;
    }
    if (p->audioSeekState.load() == 1) {
        int r = SkipToSeekMarker(thread, p);
        if (r < 0) return -1;
        if (r == 0) {
            SleepForStop(thread, 10);
            return 0;
        }
    }
    int64_t free = o->capacity - (o->written.load(std::memory_order_relaxed) - o->read.load(std::memory_order_acquire));
    const int frameBytes = o->channels * 2;
    // Sound reaches the ring a device pull's length at a time: a block decodes whole
    // before any of it can be heard, and at a low rate the staging buffer is half a second
    // of sound, which a pull found missing whenever this thread lost its processor while
    // filling it (the pull took silence though the sound was decoded).
    int most = (int)((int64_t)o->rate * LV_AUDIO_PERIOD / LV_AUDIO_RATE);
    if (most < 64) most = 64;
    if (most > (int)(sizeof o->staging / frameBytes)) most = (int)(sizeof o->staging / frameBytes);
    while (free > 0) {
        int64_t writeAt = o->written.load(std::memory_order_relaxed);
        int start = (int)(writeAt % o->capacity);
        int frames = (int)(free < o->capacity - start ? free : o->capacity - start);
        if (frames > most) frames = most;
        int sound = FillVideoAudio(thread, p, o->staging, frames * frameBytes);
        if (sound < 0) return -1;
        // The pulls due while the block was decoded (a decoder kept waiting, a server
        // kept from its processor) found the ring without it.
        PullDetached(o);
        memcpy(o->ring + (size_t)start * o->channels, o->staging, (size_t)frames * frameBytes);
        // The block's sound leaves the decoded count as it enters the ring's, in one change.
        BeginChange(o->serverChanges);
        if (sound > 0) o->soundEnd.store(writeAt + sound / frameBytes, std::memory_order_relaxed);
        o->written.store(writeAt + frames, std::memory_order_release);
        o->pendingBytes.store(p->audioSilent ? 0 : p->audioFill - p->audioRead, std::memory_order_relaxed);
        EndChange(o->serverChanges);
        free -= frames;
    }
    // Only now: the end of the sound stands in soundEnd, so the refresh thread cannot see
    // the sound drained while its last block still waits in the staging buffer (the
    // video would end and its output pause before that block was heard).
    if (p->audioEndReached && !o->soundFinished.load()) o->soundFinished = 1;
    // The mixer raises the signal when the ring falls below half; the time-out keeps the
    // stop request seen, and, without a channel, brings the next pull.
    WaitSignalTimeout(o->refill, DetachedWaitMs(o));
    return 0;
}

int EndVideoSoundHold(lvVideoPlayer *p)
{
    lvVideoAudioOutput *o = p->output;
    return o && o->held.exchange(0, std::memory_order_acq_rel);
}

int IsVideoSoundHeld(lvVideoPlayer *p) { return p->output && p->output->held.load(std::memory_order_acquire); }

int IsVideoSoundDrained(lvVideoPlayer *p)
{
    lvVideoAudioOutput *o = p->output;
    if (!o) return 1;
    return o->soundFinished.load() && o->pendingBytes.load() == 0 && o->read.load() >= o->soundEnd.load();
}

void PauseVideoAudio(lvVideoPlayer *p)
{
    if (p->output) p->output->paused = 1;
}

void HaltVideoAudio(lvVideoPlayer *p, int on)
{
    if (!p->output) return;
    if (!on) p->output->resumedAt.store(VideoNow(), std::memory_order_relaxed);
    p->output->halted.store(on != 0, std::memory_order_release);
}

void RaiseVideoAudioRefill(lvVideoPlayer *p)
{
    if (p->output) RaiseSignal(p->output->refill);
}

double GetVideoHeardTime(lvVideoPlayer *p)
{
    lvVideoAudioOutput *o = p->output;
    if (!o) return p->audioClock.load();
    for (int tries = 0;; tries++) {
        const uint32_t server = o->serverChanges.load(std::memory_order_acquire);
        const uint32_t mixer = o->mixerChanges.load(std::memory_order_acquire);
        if (!((server | mixer) & 1)) {
            const double heard = p->audioClock.load() - GetVideoAudioLatency(p);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (o->serverChanges.load(std::memory_order_relaxed) == server &&
                o->mixerChanges.load(std::memory_order_relaxed) == mixer)
                return heard;
        }
        // A writer the scheduler stopped between its few stores.
        if (tries >= 64) std::this_thread::yield();
    }
}

double GetVideoAudioLatency(lvVideoPlayer *p)
{
    lvVideoAudioOutput *o = p->output;
    if (!o) return 0;
    // Silence written after the sound is nothing the clock waits for.
    int64_t queued = o->soundEnd.load() - o->read.load();
    double ringFrames = queued > 0 ? (double)queued : 0;
    double bytes = o->pendingBytes.load();
    // The block pulled last is heard over its length from the pull on; paused, what the
    // ring holds is what the resume plays first. The device plays out the block it took
    // before the pause: it counts as heard through the pause and after it until the next
    // pull (counted from the pull again after a short pause, the position read back by
    // up to a block after each resume).
    const double at = o->pullTime.load(std::memory_order_relaxed);
    const bool playedOut = o->halted.load() || at < o->resumedAt.load(std::memory_order_relaxed);
    double block = playedOut ? 0 : o->pullSeconds.load(std::memory_order_relaxed), since = 0;
    if (at > 0) {
        since = VideoNow() - at;
        since = since < 0 ? 0 : since > block ? block : since;
    }
    return (bytes / (o->channels * 2) + ringFrames) / o->rate + block - since;
}

void DetachVideoSound(lvVideoPlayer *p)
{
    lvVideoAudioOutput *o = p->output;
    if (!o || o->detached.load()) return;
    // Off the table first: the mixer never pulls the ring again, and its last pull
    // happened before the server's first.
    ReleaseVideoChannel((void *)o);
    p->channel = -1;
    {
        std::lock_guard<std::mutex> guard(o->detachLock);
        // The block the mixer pulled last is still being heard: the server's first pull
        // comes when the device's next would have (or when the sound was due to start
        // again, had no pull come since the channel was given back).
        o->nextPull = o->resumeAt > 0 ? o->resumeAt
                      : o->lastPull > 0 ? o->lastPull + (double)o->lastPullFrames / LV_AUDIO_RATE
                                        : 0;
        o->resumeAt = 0;
        o->detached = 1;
    }
    RaiseSignal(o->refill);
}

int AttachVideoSound(lvVideoPlayer *p)
{
    lvVideoAudioOutput *o = p->output;
    if (!o || !o->detached.load()) return 0;
    int used = -1;
    if (int code = ReserveVideoChannel(o, p->id, p->askedChannel, &used)) return code;
    // The server's pulls end before the mixer's begin: the channel is activated only
    // once the server has let go of the ring.
    {
        std::lock_guard<std::mutex> guard(o->detachLock);
        // The sound the detached pulls left is due when their next pull would have come.
        o->resumeAt = o->nextPull;
        o->resumeWritten = o->written.load(std::memory_order_relaxed);
        o->detached = 0;
    }
    p->channel = used;
    if (int code = ActivateVideoChannel(o, o->channels, o->rate)) {
        ReleaseVideoChannel((void *)o);
        p->channel = -1;
        std::lock_guard<std::mutex> guard(o->detachLock);
        o->nextPull = o->resumeAt;
        o->resumeAt = 0;
        o->detached = 1;
        return code;
    }
    return 0;
}

void ReleaseVideoSound(lvVideoPlayer *p)
{
    FreeVideoAudioOutput(p);
}

void FreeVideoAudioOutput(lvVideoPlayer *p)
{
    lvVideoAudioOutput *o = p->output;
    if (!o) return;
    // Off the table first: once this returns the mixer never reads the ring again.
    ReleaseVideoChannel((void *)o);
    p->output = nullptr;
    p->channel = -1;
    FreeMemory(o->ring);
    CloseSignal(o->refill);
    delete o;
}

void SetVideoAudioVolume(lvVideoPlayer *p, int volume)
{
    if (!p->output) return;
    if (SendVideoChannelVolume(p->output, volume)) return;
    int32_t l, r;
    ComputeVoiceGains(volume, 128, &l, &r);
    p->output->gainLeft = l;
    p->output->gainRight = r;
}

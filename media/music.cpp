// music.cpp - the music engine: music records and streams, opening music sources,
// playing them on the channel table (the mixer pulls them through MixMusicVoice),
// passes, pausing and seeking.
//
// A music's play state lives in its record; the mixer reads the source inside the
// device's pull, converting to 16-bit stereo at the output rate (exact at 48000 Hz and
// unity volume, linear interpolation otherwise). An ended music is returned to stopped
// by the reaper on the script thread.
#include "media/lvmusic.h"
#include "base/lverrors.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_audio.h"
#include "runtime/errors.h"
#include "runtime/lists.h"
#include "runtime/objectuse.h"
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

namespace {

// Both lists link object headers, and the code casts a header straight to its lvMusic or
// lvMusicStream, so the header has to stay the first member of those records.
lvObjectHeader *musicList = nullptr;
lvObjectHeader *streamList = nullptr;
lvMusic *currentMusic = nullptr;
// Set by a pausing StopMusic; cleared when a music starts, or when the paused one is stopped for
// good or disposed of.
lvMusic *lastPaused = nullptr;
// Written when AddMusic succeeds and cleared by FreeAllMusics, so it still answers for the last
// opened music after that one was closed.
int lastOpenedModule = 0;

// AddMusic allocates a block of 4 bytes per frame, 16384 in all, which is enough for the widest
// format FrameAt reads, 16-bit stereo.
enum { kBlockFrames = 4096 };

// One source frame widened to 16-bit stereo.
void FrameAt(const lvSoundSource *s, const uint8_t *p, int32_t out[2])
{
    // 8-bit samples are scaled by 256 to fill the 16-bit range: unsigned 0 becomes -32768, 128
    // becomes 0 and 255 becomes 32512. Mono writes the same value to both sides.
    switch (s->format) {
    case LV_SMP_U8_MONO: out[0] = out[1] = ((int32_t)p[0] - 128) * 256; break;
    case LV_SMP_U8_STEREO: out[0] = ((int32_t)p[0] - 128) * 256, out[1] = ((int32_t)p[1] - 128) * 256; break;
    case LV_SMP_S8_MONO: out[0] = out[1] = (int8_t)p[0] * 256; break;
    case LV_SMP_S8_STEREO: out[0] = (int8_t)p[0] * 256, out[1] = (int8_t)p[1] * 256; break;
    case LV_SMP_S16_MONO:
        // The bytes are joined by hand, so the result does not depend on the machine's byte order;
        // the cast restores the sign. Little-endian bytes FF FE give 0xFEFF, which is -257.
        out[0] = out[1] = (s->flags & LV_SMPF_BIGENDIAN) ? (int16_t)(p[0] << 8 | p[1]) : (int16_t)(p[0] | p[1] << 8);
        break;
    default:
        if (s->flags & LV_SMPF_BIGENDIAN) {
            out[0] = (int16_t)(p[0] << 8 | p[1]);
            out[1] = (int16_t)(p[2] << 8 | p[3]);
        } else {
            out[0] = (int16_t)(p[0] | p[1] << 8);
            out[1] = (int16_t)(p[2] | p[3] << 8);
        }
        break;
    }
}

// The next source frame; false when the last pass is used up. Passes rewind the source.
bool NextSourceFrame(lvMusicPlay *m, int32_t out[2])
{
    lvSoundSource *s = m->source;
    for (int attempt = 0; attempt < 3; attempt++) {
        // Frames left in the block go out before sourceEnded is looked at, so the final block,
        // read together with the end, is still played in full.
        if (m->blockPos < m->blockFrames) {
            FrameAt(s, m->block + m->blockPos * s->bytesPerFrame, out);
            m->blockPos++;
            return true;
        }
        if (m->sourceEnded) return false;
        int ended = 0;
        int64_t got = ReadSoundSource(s, m->block, kBlockFrames, &ended);
        m->blockFrames = got > 0 ? got : 0;
        m->blockPos = 0;
        // An empty read counts as the end of the source even if the ended flag was not set.
        if (got > 0 && !ended) continue;
        // For a source of known length that is not a module, an end reported short of totalFrames
        // is not taken yet: the frames just read are played and reading goes on from there.
        if (got > 0 && ended && s->kind != LV_SRC_MODULE && s->totalFrames > 0 && s->position < s->totalFrames)
            continue;
        // The source ended: another pass rewinds, the last one ends the music.
        if (m->passes > 0 && m->pass >= m->passes) {
            // With passes 2, the end of pass 1 rewinds and the end of pass 2 lands here. A passes
            // value of 0 or less does not get here and repeats without limit.
            m->sourceEnded = 1;
        } else {
            // The pass is counted when the end is read, while the tail of the old pass may still
            // wait in the block.
            m->pass++;
            SeekSoundSource(s, 0);
        }
        if (got > 0) continue;
        attempt = 0;
        if (m->sourceEnded) return false;
        // A source that delivers nothing even after rewinding would spin: end it.
        int again = 0;
        int64_t retry = ReadSoundSource(s, m->block, kBlockFrames, &again);
        if (retry <= 0) {
            m->sourceEnded = 1;
            return false;
        }
        m->blockFrames = retry;
        m->blockPos = 0;
    }
    return false;
}

// 1 with the next source frame, 0 when the server has not filled it yet, -1 at the end.
// Sources read from files come from the server's buffer; callback musics' queues are
// memory and are read here.
int NextFrame(lvMusicPlay *m, int32_t out[2])
{
    if (m->stream) {
        const uint8_t *frame = nullptr;
        // The pass number comes from the server along with the frame, since the server reads ahead
        // and does the rewinding; StopMusic later saves it as the pass to resume in.
        int r = TakeStreamFrame(m->stream, &frame, &m->pass);
        if (r == 1) FrameAt(m->source, frame, out);
        return r;
    }
    return NextSourceFrame(m, out) ? 1 : -1;
}

inline int16_t Saturate(int32_t v) { return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// Adds the music to what the buffer already holds. A return below frames tells the caller that the
// music ended after that many frames; a late server returns the full count, so an underrun is not
// taken for the end.
int MixMusicVoice(void *context, int16_t *out, int frames)
{
    lvMusicPlay *m = (lvMusicPlay *)context;
    if (m->kind == LV_MUSIC_MODULE) {
        // Modules are rendered in pieces of at most 512 frames to keep the stack buffer small: a
        // pull of 1200 becomes 512, 512 and 176.
        int16_t buffer[2 * 512];
        for (int done = 0; done < frames;) {
            int n = frames - done < 512 ? frames - done : 512;
            // Left and right start one sample apart and advance by 4 bytes, which makes the output
            // interleaved 16-bit stereo.
            MixModule(m->player, buffer, buffer + 1, 4, n, 16, 2);
            for (int i = 0; i < n; i++) {
                int16_t *o = out + 2 * (done + i);
                // Gains carry 16 fraction bits, so 65536 leaves a sample unchanged. The product is
                // formed in 64 bits and the sum is clamped after it is added to the other voices.
                o[0] = Saturate(o[0] + (int32_t)(((int64_t)buffer[2 * i] * m->gainLeft) >> 16));
                o[1] = Saturate(o[1] + (int32_t)(((int64_t)buffer[2 * i + 1] * m->gainRight) >> 16));
            }
            done += n;
        }
        m->framesOut += frames;
        return frames;
    }
    for (int i = 0; i < frames; i++) {
        // Bring the two frames the output lies between up to the fraction. An underrun
        // leaves the rest of this pull silent and resumes where it stopped.
        for (;;) {
            // primed says how much of the pair is loaded: 0 nothing, 1 cur, 2 cur and next. It
            // lives in the play state, so after an underrun the next pull asks just for the frame
            // that was missing.
            if (m->primed == 0) {
                int r = NextFrame(m, m->cur);
                if (r == 0) return frames; // the server is late: silence
                if (r < 0) return i;
                m->primed = 1;
            }
            if (m->primed == 1) {
                int r = NextFrame(m, m->next);
                if (r == 0) return frames; // the server is late: silence
                if (r < 0) {
                    // The last frame has no successor, so next repeats cur and the interpolation
                    // holds its level. The value 2 marks that cur is still to be played, unlike
                    // the 1 NextSourceFrame sets when it runs out.
                    m->next[0] = m->cur[0];
                    m->next[1] = m->cur[1];
                    m->sourceEnded = 2; // cur is the last frame
                }
                m->primed = 2;
            }
            // The low 32 bits of fraction are the place between cur and next, and each whole unit
            // above them moves one source frame on. A step of 2.0 goes round twice per output
            // frame, a step of 0.5 moves on at every second one.
            if (m->fraction < (1ull << 32)) break;
            m->fraction -= 1ull << 32;
            if (m->sourceEnded == 2) return i;
            m->cur[0] = m->next[0];
            m->cur[1] = m->next[1];
            m->primed = 1;
        }
        int32_t l = m->cur[0], r = m->cur[1];
        uint32_t f = (uint32_t)m->fraction;
        // When source and output rates match, the fraction stays 0 and the samples pass through
        // without interpolation.
        if (f) {
            // With cur 100, next 200 and f at half of 2^32, this gives 150. The 64-bit product is
            // needed because f takes up all 32 bits.
            l += (int32_t)(((int64_t)(m->next[0] - l) * f) >> 32);
            r += (int32_t)(((int64_t)(m->next[1] - r) * f) >> 32);
        }
        int16_t *o = out + 2 * i;
        o[0] = Saturate(o[0] + (int32_t)(((int64_t)l * m->gainLeft) >> 16));
        o[1] = Saturate(o[1] + (int32_t)(((int64_t)r * m->gainRight) >> 16));
        // Counted per frame mixed, so the silence of an underrun does not move the position
        // GetMusicPositionMs reports.
        m->framesOut++;
        m->fraction += m->step;
    }
    return frames;
}

void ChannelHook(lvObjectId id, int ended)
{
    // The music is looked up by id because the record may have been closed since; one already off
    // its channel is left alone.
    lvMusic *music = FindMusic(id);
    if (!music || !music->onChannel) return;
    music->onChannel = 0;
    // The channel is already cleared: the record stops without touching the table.
    StopMusic(music, 0);
    (void)ended;
}

// Brings the mixing state back to an empty start. The server is stopped before its buffer is
// reset, as it would otherwise go on filling it. framesOut and pass are not touched; callers set
// those themselves.
void ResetPlay(lvMusic *m)
{
    lvMusicPlay &p = m->play;
    p.fraction = 0;
    p.primed = 0;
    p.sourceEnded = 0;
    p.blockFrames = p.blockPos = 0;
    StopStreamServer(p.stream);
    ResetStreamBuffer(p.stream);
}

void SetGains(lvMusic *m)
{
    ComputeVoiceGains(m->volume, 128, &m->play.gainLeft, &m->play.gainRight);
}

// Carries the music through the single context pointer of WithAudioLocked. Under that lock the
// mixer cannot use a new left gain with an old right one.
struct VolumeChange {
    lvMusic *music;
};
void ApplyVolume(void *context)
{
    SetGains(((VolumeChange *)context)->music);
}

} // namespace

// Uses the monotonic clock so that a change of the system time does not distort the playing times
// computed from differences.
int64_t MonotonicUs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

lvObjectHeader **GetMusicListHead() { return &musicList; }
lvObjectHeader **GetMusicStreamListHead() { return &streamList; }

// Adds at the tail, so the list keeps the order of opening. The new header's next must already be
// null, as it is not cleared here.
static void AppendObject(lvObjectHeader **list, lvObjectHeader *h)
{
    while (*list) list = &(*list)->next;
    *list = h;
}
// Walks the links rather than the objects, so removing the head needs no special case. An object
// that is not in the list changes nothing.
static void UnlinkObject(lvObjectHeader **list, lvObjectHeader *h)
{
    for (; *list; list = &(*list)->next)
        if (*list == h) {
            *list = h->next;
            return;
        }
}
static const lvRefOps *musicRefOps = nullptr;
void SetMusicRefOps(const lvRefOps *ops) { musicRefOps = ops; }

// A music or stream a command finds stays in use until it returns (runtime/objectuse.h).
lvMusic *FindMusic(lvObjectId id)
{
    return (lvMusic *)FindListObject(musicList, id);
}
lvMusicStream *FindMusicStream(lvObjectId id)
{
    return (lvMusicStream *)FindListObject(streamList, id);
}

// Returns 0 or the error code to raise. A bad handle and an unknown number give different errors,
// and just the number is stored as the message's argument.
int LookupMusic(lvObjectId id, lvMusic **out)
{
    *out = FindMusic(id);
    if (*out) return 0;
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDMUSIC;
}

// Gives the channel table the mixer and the hook; both are local to this file, and this is how
// outside code gets to call them.
void InstallMusicEngine() { SetMusicChannelHooks(MixMusicVoice, ChannelHook); }

int OpenMusicSource(const char *path, const char *loaderList, const char *adapter, const void *userTags,
                    int subsong, int timed, int *kind, lvSoundSource **source, lvModulePlayer **player,
                    lvPluginRecord **decoder)
{
    lvSoundSource *s = nullptr;
    int code = OpenSoundSource(path, loaderList, adapter, userTags, subsong, timed, 1, &s, decoder);
    if (code) return code;
    *source = nullptr;
    *player = nullptr;
    // An untimed module is mixed directly by its player, so the player is taken out of the source
    // wrapper. A timed module stays a source and is read like decoded sound.
    if (s->kind == LV_SRC_MODULE && !timed) {
        *kind = LV_MUSIC_MODULE;
        *player = (lvModulePlayer *)s->stream;
        // The player now belongs to the caller. The wrapper is stripped of it first, so that
        // freeing the wrapper does not free the player too.
        s->stream = nullptr;
        s->kind = -1;
        FreeSoundSource(s);
        return 0;
    }
    // A negative format is not one of the sample layouts FrameAt can widen.
    if (s->format < 0) {
        FreeSoundSource(s);
        return ERR_8OR16BITONLY;
    }
    *kind = LV_MUSIC_SOURCE;
    *source = s;
    return 0;
}

int AddMusic(int number, bool useHandle, const char *fileName, int kind, lvSoundSource *source,
             lvModulePlayer *player, lvMusic **out)
{
    // The function owns source and player from the call on: every failure path frees them, so the
    // caller must not touch them after an error.
    auto release = [&] {
        FreeSoundSource(source);
        FreeModulePlayer(player);
    };
    if (!useHandle) {
        // Reusing a number closes its old music first. If that one is in use or being saved, the
        // new one is given up and the old one stays.
        if (lvMusic *old = FindMusic(lvObjectId{number, nullptr})) {
            if (int code = CloseMusic(old)) {
                release();
                return code;
            }
        }
    }
    lvMusic *m = (lvMusic *)AllocMemory(sizeof(lvMusic), 1);
    // The block serves NextSourceFrame; a directly mixed module does not read through it.
    uint8_t *block = kind == LV_MUSIC_SOURCE ? (uint8_t *)AllocMemory((size_t)kBlockFrames * 4, 0) : nullptr;
    if (!m || (kind == LV_MUSIC_SOURCE && !block)) {
        FreeMemory(m);
        FreeMemory(block);
        release();
        return ERR_MEM;
    }
    if (fileName) {
        size_t n = strlen(fileName);
        m->fileName = (char *)AllocMemory(n + 1, 0);
        if (!m->fileName) {
            FreeMemory(m);
            FreeMemory(block);
            release();
            return ERR_MEM;
        }
        memcpy(m->fileName, fileName, n + 1);
    }
    InitObjectHeader(&m->header, 33, number, useHandle);
    m->kind = kind;
    m->source = source;
    m->player = player;
    m->volume = 64;
    m->passes = 1;
    m->currentPass = 1;
    m->currentSubsong = 1;
    m->subsongs = source ? source->subsongs : 1;
    m->canSeek = source ? source->canSeek : 0;
    m->timedModule = source && source->kind == LV_SRC_MODULE;
    // The mixer gets just the play part as its context, so kind, source and player are repeated
    // there. They are borrowed: DisposeMusic frees them through the record.
    m->play.kind = kind;
    m->play.source = source;
    m->play.player = player;
    m->play.block = block;
    // Linked after the last step that can fail, so the list does not hold a half-built music.
    AppendObject(&musicList, &m->header);
    lastOpenedModule = IsModuleMusic(m);
    *out = m;
    return 0;
}

int IsModuleMusic(const lvMusic *m)
{
    return m->kind == LV_MUSIC_MODULE || (m->source && m->source->kind == LV_SRC_MODULE);
}
int IsLastMusicModule() { return lastOpenedModule; }
lvMusic *GetCurrentMusic() { return currentMusic; }
lvMusic *GetLastPausedMusic() { return lastPaused; }

static void DisposeMusic(lvMusic *m);

// The checked way to close: a music being saved or in use is refused and stays unchanged.
// DisposeMusic itself does no such check.
int CloseMusic(lvMusic *m)
{
    if (m->state == LV_MUS_SAVING) return ERR_OBJINUSE;
    if (int code = CheckObjectFree(&m->header)) return code;
    DisposeMusic(m);
    return 0;
}

static void DisposeMusic(lvMusic *m)
{
    // Leaving the channel comes first, because the mixer reads the block, the stream buffer and
    // the source that are freed below.
    if (m->onChannel) StopMusicChannel(&m->play);
    m->onChannel = 0;
    UnlinkObject(&musicList, &m->header);
    if (currentMusic == m) currentMusic = nullptr;
    if (lastPaused == m) lastPaused = nullptr;
    // Freed before the source, since the stream's server reads from that source.
    FreeStreamBuffer(m->play.stream);
    m->play.stream = nullptr;
    FreeSoundSource(m->source);
    FreeModulePlayer(m->player);
    FreeMemory(m->play.block);
    FreeMemory(m->fileName);
    FreeUserTags(m->userTags, 0);
    FreeObjectUserData(&m->header.userData, musicRefOps);
    FreeMemory(m);
}

void FreeAllMusics()
{
    // Each disposal unlinks the head, which moves the loop on. In-use marks are not asked about
    // here.
    while (musicList) {
        lvMusic *m = (lvMusic *)musicList;
        m->state = LV_MUS_STOPPED;
        DisposeMusic(m);
    }
    lastOpenedModule = 0;
}

int StartMusic(lvMusic *m)
{
    lvMusicPlay &p = m->play;
    p.passes = m->passes;
    p.pass = m->currentPass;
    int rate = m->kind == LV_MUSIC_MODULE ? LV_MOD_RATE : m->source->rate;
    // Source frames per output frame with 32 fraction bits. A 44100 Hz source on a 48000 Hz output
    // gives 0.91875, stored as 3946001203; a rate of 0 or less falls back to exactly one.
    p.step = rate > 0 ? ((uint64_t)rate << 32) / LV_AUDIO_RATE : (1ull << 32);
    SetGains(m);
    // A paused music keeps its loaded frames, fraction and read-ahead, so it continues with the
    // next sample; any other start drops them.
    if (m->state != LV_MUS_PAUSED) ResetPlay(m);
    // A source read from a file is read ahead by its server; callback queues are not.
    bool served = m->kind == LV_MUSIC_SOURCE && m->source->kind != LV_SRC_CALLBACK;
    // Noted before the server starts, because its reading ahead moves the source. If the start
    // then fails, an unpaused music is put back to this place.
    int64_t startPosition = m->source ? m->source->position : 0;
    if (served) {
        if (int code = StartStreamServer(&p.stream, m->source, p.pass, p.passes)) {
            if (m->state != LV_MUS_PAUSED) {
                ResetPlay(m);
                SeekSoundSource(m->source, startPosition);
            }
            return code;
        }
    }
    int used = 0;
    // The record numbers channels from 1 and uses 0 for none, while the table counts from 0, so -1
    // asks for no particular channel. A pause keeps the number, and resuming asks for the same
    // channel again.
    int code = PlayMusicOnChannel(&m->play, GetObjectIdOf(&m->header),
                                  m->kind == LV_MUSIC_MODULE ? LV_CH_MODULE : LV_CH_STREAM, m->channel - 1, &used);
    if (code) {
        if (served) {
            StopStreamServer(p.stream);
            if (m->state != LV_MUS_PAUSED) {
                ResetPlay(m);
                SeekSoundSource(m->source, startPosition);
            }
        }
        return code;
    }
    m->onChannel = 1;
    m->channel = used + 1;
    currentMusic = m;
    lastPaused = nullptr;
    m->state = LV_MUS_PLAYING;
    m->ended = 0;
    m->startUs = MonotonicUs();
    return 0;
}

// Pausing keeps the source, the read-ahead and framesOut as they are for StartMusic to pick up; a
// full stop rewinds the source or module and clears them.
void StopMusic(lvMusic *m, int pause)
{
    if (m->onChannel) StopMusicChannel(&m->play);
    m->onChannel = 0;
    // Off the channel nothing reads the buffer; the server leaves the source to us.
    StopStreamServer(m->play.stream);
    if (pause) {
        // StartMusic copies currentPass back into the play state, so a music paused in its third
        // pass resumes in the third.
        m->currentPass = m->play.pass;
        m->pausedPosition = m->play.framesOut;
        // Sums the stretches between start and pause, because startUs is set anew at each start.
        // Module positions are built from this sum.
        m->msBeforePause += (MonotonicUs() - m->startUs) / 1000;
        lastPaused = m;
        m->state = LV_MUS_PAUSED;
    } else {
        m->currentPass = 1;
        m->pausedPosition = 0;
        m->channel = 0;
        m->msBeforePause = 0;
        m->play.framesOut = 0;
        if (m->kind == LV_MUSIC_MODULE) ResetModulePlayer(m->player, LV_MOD_RATE);
        else if (m->source) SeekSoundSource(m->source, 0);
        ResetPlay(m);
        // A source that could not go back to its start stays where it stands, and so does
        // the position read of it (0 would be a start it cannot play from).
        if (m->source && m->source->kind != LV_SRC_CALLBACK && m->source->position > 0 && m->source->rate > 0)
            m->play.framesOut = m->source->position * LV_AUDIO_RATE / m->source->rate;
        // Stopping a different music leaves the last paused one remembered.
        if (lastPaused == m) lastPaused = nullptr;
        m->state = LV_MUS_STOPPED;
    }
    if (currentMusic == m) currentMusic = nullptr;
}

void SetMusicVolumeLevel(lvMusic *m, int volume)
{
    m->volume = volume;
    // The gains are recomputed under the device lock because the music may be playing; StartMusic
    // sets them without it, before the music is handed to a channel.
    VolumeChange change{m};
    WithAudioLocked(ApplyVolume, &change);
}

// Does nothing for a directly mixed module, which has no source. The server is stopped before the
// source moves and is not restarted here; StartMusic does that.
void SeekMusicSource(lvMusic *m, int64_t ms)
{
    if (!m->source) return;
    StopStreamServer(m->play.stream);
    int64_t frame = (int64_t)m->source->rate * ms / 1000;
    SeekSoundSource(m->source, frame);
    ResetPlay(m);
    // The position is kept in output frames: 10 seconds into a 44100 Hz source is source frame
    // 441000 but 480000 frames at a 48000 Hz output.
    m->play.framesOut = frame * LV_AUDIO_RATE / (m->source->rate > 0 ? m->source->rate : 1);
}

// The length of a single pass, or -1 when rate or frame count is unknown: 441000 frames at 44100
// Hz give 10000.
int64_t GetMusicDurationMs(const lvMusic *m)
{
    if (!m->source || m->source->rate <= 0 || m->source->totalFrames <= 0) return -1;
    return m->source->totalFrames * 1000 / m->source->rate;
}

int64_t GetMusicPositionMs(const lvMusic *m)
{
    if (m->kind == LV_MUSIC_MODULE) {
        // A module's position is playing time by the clock, not a place in the song: the paused
        // total plus the current stretch.
        int64_t ms = m->msBeforePause;
        if (m->state == LV_MUS_PLAYING) ms += (MonotonicUs() - m->startUs) / 1000;
        return ms;
    }
    // The source's read position runs ahead by one block; what was mixed is exact. The
    // mixer advances the count, so it is read under the device lock.
    struct Read {
        const lvMusic *music;
        int64_t frames;
    } read = {m, 0};
    WithAudioLocked([](void *context) {
        Read *r = (Read *)context;
        r->frames = r->music->play.framesOut;
    }, &read);
    // framesOut is not reset when a pass ends, so the result runs on over the passes: 3 seconds
    // into the second pass of a 10 second music reads 13000.
    return read.frames * 1000 / LV_AUDIO_RATE;
}

// Reads past the play state, leaving framesOut and the block alone. A module comes out as 16-bit
// stereo and does not report an end, so the caller has to set the limit; a source comes in its own
// format.
int64_t ReadMusicFrames(lvMusic *m, void *buffer, int64_t frames, int *ended)
{
    if (m->kind == LV_MUSIC_MODULE) {
        uint8_t *out = (uint8_t *)buffer;
        *ended = 0;
        return MixModule(m->player, out, out + 2, 4, frames, 16, 2);
    }
    return ReadSoundSource(m->source, buffer, frames, ended);
}

// ---- Music streams ---------------------------------------------------------------------

int AddMusicStream(int number, bool useHandle, lvSampleWriter *writer, int rate, int channels, int bits,
                   lvMusicStream **out)
{
    // The writer belongs to this function from the call on and is closed on failure. An old stream
    // under the same number must finish without error, or the new one is not made.
    if (!useHandle)
        if (lvMusicStream *old = FindMusicStream(lvObjectId{number, nullptr}))
            if (int code = FinishMusicStream(old)) {
                CloseSampleWriter(writer);
                return code;
            }
    lvMusicStream *s = (lvMusicStream *)AllocMemory(sizeof(lvMusicStream), 1);
    if (!s) {
        CloseSampleWriter(writer);
        return ERR_MEM;
    }
    InitObjectHeader(&s->header, 65, number, useHandle);
    s->writer = writer;
    s->rate = rate;
    s->channels = channels;
    s->bits = bits;
    AppendObject(&streamList, &s->header);
    *out = s;
    return 0;
}

// Closes and frees a stream already out of the list: the writer's answer (a stream whose
// write failed leaves no file, and a file of its name as it was).
static int FreeMusicStream(lvMusicStream *s)
{
    int code = CloseSampleWriter(s->writer);
    FreeObjectUserData(&s->header.userData, musicRefOps);
    FreeMemory(s);
    return code;
}

int FinishMusicStream(lvMusicStream *s)
{
    // A refusal here leaves the stream open and listed. Past this point the stream is gone, even
    // if the writer's code returned below is an error.
    if (int code = UnlinkObjectForFree(&streamList, &s->header)) return code;
    return FreeMusicStream(s);
}

void FreeAllMusicStreams()
{
    while (lvObjectHeader *h = streamList) {
        // The head moves on before the record is freed, since its next pointer dies with it. Write
        // errors are dropped here.
        streamList = h->next;
        FreeMusicStream((lvMusicStream *)h);
    }
}

// ---- Callback musics ---------------------------------------------------------------------

namespace {

// A block and its samples share one allocation. The reader just marks it consumed;
// QueueCallbackFrames unlinks and frees it later, so no memory is freed inside the device's pull.
struct lvCallbackBlock {
    lvCallbackBlock *next;
    uint8_t *data;           // nullptr: the end marker
    int64_t bytes;
    int64_t framesConsumed;
    int64_t frames;
    int consumed;
};

struct lvCallbackQueue {
    std::mutex lock;               // the reader (mixer) and FillMusicBuffer
    lvCallbackBlock *head = nullptr;
    lvCallbackBlock *tail = nullptr;
    // Counts the frames queued since the queue was last emptied, not those played.
    int64_t refillPosition = 0;
    int bytesPerFrame = 0;
    int silence = 0;               // the silent byte
};

void FreeBlocks(lvCallbackBlock *b)
{
    while (b) {
        lvCallbackBlock *next = b->next;
        FreeMemory(b);
        b = next;
    }
}

} // namespace

int NewCallbackStreamSource(int rate, int code, lvSoundSource **out)
{
    if (code < 0 || code > 5) return ERR_WRONGUSAGE;
    lvSoundSource *s = (lvSoundSource *)AllocMemory(sizeof(lvSoundSource), 1);
    if (!s) return ERR_MEM;
    // The mutex needs its constructor run, hence new rather than AllocMemory; FreeCallbackQueue
    // pairs it with delete.
    lvCallbackQueue *q = new (std::nothrow) lvCallbackQueue();
    if (!q) {
        FreeMemory(s);
        return ERR_MEM;
    }
    s->kind = LV_SRC_CALLBACK;
    s->rate = rate;
    // Odd codes are stereo, codes from 4 up are 16-bit, and just 0 and 1 are unsigned, which is
    // why their silent byte is 128 and not 0.
    s->channels = (code == 1 || code == 3 || code == 5) ? 2 : 1;
    s->bits = code >= 4 ? 16 : 8;
    s->bytesPerFrame = GetSampleFrameSize(code);
    s->flags = (code >= 4 || code == 2 || code == 3) ? LV_SMPF_SIGNED : 0;
    s->format = code;
    s->nominalFrames = -1;
    s->streamFlag = 1;
    s->canSeek = 0;
    s->subsongs = 1;
    q->bytesPerFrame = s->bytesPerFrame;
    q->silence = (code == 0 || code == 1) ? 128 : 0;
    s->stream = q;
    *out = s;
    return 0;
}

// Takes no lock, so no reader or filler may still be using the queue.
void FreeCallbackQueue(void *queue)
{
    lvCallbackQueue *q = (lvCallbackQueue *)queue;
    if (!q) return;
    FreeBlocks(q->head);
    delete q;
}

// Fills the whole request unless the end marker is met. With 300 frames queued and 1000 asked for,
// the result is 1000 with 700 silent; if the marker follows the 300, it is 300 with ended set. The
// marker is not consumed, so later reads end there too.
int64_t ReadCallbackQueue(lvSoundSource *source, void *buffer, int64_t frames, int *ended)
{
    lvCallbackQueue *q = (lvCallbackQueue *)source->stream;
    uint8_t *out = (uint8_t *)buffer;
    int64_t done = 0;
    *ended = 0;
    std::lock_guard<std::mutex> guard(q->lock);
    for (lvCallbackBlock *b = q->head; b && done < frames; b = b->next) {
        if (b->consumed) continue;
        // The end marker is read before the queue counts as empty: a stream whose data
        // ran out exactly at its end still ends.
        if (!b->data) {
            *ended = 1;
            return done;
        }
        int64_t n = b->frames - b->framesConsumed;
        if (n > frames - done) n = frames - done;
        memcpy(out + done * q->bytesPerFrame, b->data + b->framesConsumed * q->bytesPerFrame,
               (size_t)(n * q->bytesPerFrame));
        b->framesConsumed += n;
        done += n;
        if (b->framesConsumed >= b->frames) b->consumed = 1;
    }
    for (lvCallbackBlock *b = q->head; b; b = b->next)
        if (!b->consumed && !b->data && done < frames) {
            *ended = 1;
            return done;
        }
    // Nothing more queued: silence, and the music plays on.
    if (done < frames) memset(out + done * q->bytesPerFrame, q->silence, (size_t)((frames - done) * q->bytesPerFrame));
    return frames;
}

// A null data pointer queues the end marker. The samples are copied, so the caller keeps its
// buffer.
int QueueCallbackFrames(lvSoundSource *source, const void *data, int64_t frames)
{
    lvCallbackQueue *q = (lvCallbackQueue *)source->stream;
    int64_t bytes = data ? frames * q->bytesPerFrame : 0;
    // Allocating and copying happen before the lock is taken, and freeing after it is released, so
    // the mixer waits for no more than a few pointer changes.
    lvCallbackBlock *b = (lvCallbackBlock *)AllocMemory(sizeof(lvCallbackBlock) + (size_t)bytes, 1);
    if (!b) return ERR_MEM;
    if (data) {
        b->data = (uint8_t *)(b + 1);
        memcpy(b->data, data, (size_t)bytes);
        b->bytes = bytes;
        b->frames = frames;
    }
    lvCallbackBlock *dropped = nullptr;
    {
        std::lock_guard<std::mutex> guard(q->lock);
        // Blocks are used up in order, so the finished ones all stand at the head.
        while (q->head && q->head->consumed) {
            lvCallbackBlock *h = q->head;
            q->head = h->next;
            h->next = dropped;
            dropped = h;
        }
        // If all blocks were dropped, tail still points at one of them and must be cleared before
        // the append.
        if (!q->head) q->tail = nullptr;
        if (q->tail) q->tail->next = b;
        else q->head = b;
        q->tail = b;
        if (data) q->refillPosition += frames;
    }
    FreeBlocks(dropped);
    return 0;
}

// Detaches the chain under the lock and frees it outside. The end marker goes as well, so the
// queue can be filled again from position 0.
void EmptyCallbackQueue(lvSoundSource *source)
{
    lvCallbackQueue *q = (lvCallbackQueue *)source->stream;
    lvCallbackBlock *all;
    {
        std::lock_guard<std::mutex> guard(q->lock);
        all = q->head;
        q->head = q->tail = nullptr;
        q->refillPosition = 0;
    }
    FreeBlocks(all);
}

void GetCallbackQueueState(lvSoundSource *source, int64_t *queued, int64_t *position)
{
    lvCallbackQueue *q = (lvCallbackQueue *)source->stream;
    std::lock_guard<std::mutex> guard(q->lock);
    int64_t n = 0;
    bool ended = false;
    for (lvCallbackBlock *b = q->head; b; b = b->next) {
        if (!b->data) ended = true;
        else if (!b->consumed) n += b->frames - b->framesConsumed;
    }
    // A stream that queued its end needs nothing more.
    *queued = ended ? INT64_MAX : n;
    *position = q->refillPosition;
}

// Finds the first playing callback music, in order of opening, that has less than one second
// queued, and asks for enough to reach two. At 44100 Hz with 10000 frames queued, missing is
// 78200. A queued end reads as INT64_MAX and is passed over.
int GetPendingMusicRequest(lvObjectId *id, int64_t *missing, int64_t *position)
{
    for (lvObjectHeader *h = musicList; h; h = h->next) {
        lvMusic *m = (lvMusic *)h;
        if (!m->callbackMusic || m->state != LV_MUS_PLAYING || !m->source) continue;
        int64_t queued, refill;
        GetCallbackQueueState(m->source, &queued, &refill);
        if (queued >= m->source->rate) continue;
        *id = GetObjectIdOf(&m->header);
        *missing = 2 * (int64_t)m->source->rate - queued;
        *position = refill;
        return 1;
    }
    return 0;
}

void MarkMusicEnded(lvObjectId id)
{
    // Just sets a flag, which StartMusic clears again; an id whose music is already closed is
    // ignored.
    if (lvMusic *m = FindMusic(id)) m->ended = 1;
}

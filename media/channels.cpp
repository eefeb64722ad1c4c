// channels.cpp - the channel table, its lock, the audio device, samples on channels, and
// the script-side handling of the mixer's marks: sample-loop and sample-end events, the
// finished state and the reaper.
//
// Dependencies: mixer.cpp (MixVoices, gains), platform/lvplatform_audio.h (the device),
// platform/lvplatform.h (PostSystemEvent, WakeMainLoop).
// Threads: the script thread changes the table under the channel lock and a voice under
// the device lock as well; the device thread mixes under the device lock only and wakes
// the main loop when it left a mark, so that the next event pass (ServiceSoundChannels)
// posts the events.
#include "media/lvaudio.h"
#include "media/lvvideo.h"
#include "base/lverrors.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_audio.h"
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <strings.h>

namespace {

// The one shared state of the audio side. Where two locks are needed, the channel lock is taken
// first and then the device lock or fillLock inside it; code running on an audio thread holds the
// inner lock and must not ask for the channel lock.
struct lvAudioEngine {
    // Recursive because the functions here call one another while holding it: PlaySampleOnChannel
    // reaches ServiceSoundChannels through AllocSoundChannel, and both lock.
    std::recursive_mutex lock;        // the channel lock
    lvChannel *table = nullptr;       // count entries while open
    int count = 0;                    // channel count of the open table
    int countSetting = 0;             // NUMCHANNELS (0: 8)
    lvAudioDevice *device = nullptr;  // the output
    int open = 0;                     // the device is open
    int standIn = 0;                  // it is the silent stand-in for a device that did not open
    char openProblem[256] = "";       // why the last open failed
    char captureProblem[256] = "";    // why the last capture did not start
    std::atomic<int> marksLeft{0};    // the mixer left marks the script side has not seen
    // Handlers installed: read by an adapter's fill callback on its own thread too.
    std::atomic<int> sampleLoopSwitch{0}; // "onsampleloop"
    std::atomic<int> sampleEndSwitch{0};  // "onsampleend"
    std::atomic<int> musicEndSwitch{0};   // "onmusicend"
    // The audio-adapter plug-in, when one is installed: it plays the channels instead of
    // the mixer and pulls each through FillChannelBuffer on its own thread.
    lvPluginRecord *adapter = nullptr;
    uint32_t adapterFlags = 0;        // install flags
    int adapterBufferSize = 2048;     // tag 1
    int adapterChannels = 8;          // tag 2
    void *adapterDevice = nullptr;    // what OpenAudio gave
    // Held by FillChannelBuffer around its work and by the script side around what it
    // reads of the fields the callback writes.
    std::mutex fillLock;
    lvMusicMixFunction musicMix = nullptr;  // music.cpp's mixer
    lvMusicChannelHook musicHook = nullptr; // music.cpp's end and stop handling
    lvVideoMixFunction videoMix = nullptr;  // videosound.cpp's mixer
    lvVideoChannelHook videoHook = nullptr; // the video engine's stop handling
    lvVideoFillFunction videoFill = nullptr; // videosound.cpp's ring reader for adapters
};

// Built at first use, so a call made during static initialisation finds a constructed engine.
lvAudioEngine &Engine()
{
    static lvAudioEngine engine;
    return engine;
}

// Microseconds on the monotonic clock, which setting the system time does not move; startUs and
// endUs are on this scale. 5 s and 250000000 ns give 5250000.
int64_t NowUs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

// The device's pull callback.
void PullFrames(void *user, int16_t *out, int frames)
{
    // Sample voices, music and video sound go into the same buffer in turn. The device calls this
    // under its lock, so the voice fields cannot change during the mix, but table entries may not
    // be cleared from here because the channel lock is not held.
    lvAudioEngine *engine = (lvAudioEngine *)user;
    MixVoices(engine->table, engine->count, out, frames);
    for (int c = 0; c < engine->count; c++) {
        lvVoice &v = engine->table[c].voice;
        if (!v.musicActive || !engine->musicMix) continue;
        // Fewer frames than asked mean the music ended. The voice leaves the mix at once, and
        // endMark leaves the event and the clearing of the entry to ServiceSoundChannels.
        if (engine->musicMix(v.music, out, frames) < frames) {
            v.musicActive = 0;
            v.endMark = 1;
        }
    }
    for (int c = 0; c < engine->count; c++) {
        lvVoice &v = engine->table[c].voice;
        if (v.videoActive && engine->videoMix) engine->videoMix(v.video, out, frames);
    }
    bool marked = false;
    for (int c = 0; c < engine->count; c++) {
        const lvVoice &v = engine->table[c].voice;
        if (v.loopMarks || v.endMark) marked = true;
    }
    // exchange returns the previous value, so the main loop is woken once and not again until
    // ServiceSoundChannels has put marksLeft back to 0.
    if (marked && !engine->marksLeft.exchange(1)) WakeMainLoop();
}

// Reserved entries count as live although nothing is heard from them yet.
bool Live(const lvChannel &c) { return c.state != LV_CH_FREE && c.state != LV_CH_FINISHED; }

// The mixer reads the voice part under the device lock, so the entry is cleared under it.
void ClearChannelEntry(lvChannel *c)
{
    lvAudioEngine &e = Engine();
    // There is no device while an adapter plays. In that case an entry with an adapter channel
    // must go through SilenceVoice first, so that the callback no longer uses it.
    if (e.device) LockAudioOutput(e.device);
    // The zeroed entry has to read as LV_CH_FREE, since that is the state FindFreeChannel searches
    // for.
    memset((void *)c, 0, sizeof *c);
    if (e.device) UnlockAudioOutput(e.device);
}

// Takes a voice out of the mixer (or frees the adapter's channel); once this returns
// nothing reads its PCM any more.
void SilenceVoice(lvChannel *c)
{
    lvAudioEngine &e = Engine();
    if (e.adapter) {
        if (c->adapterChannel)
            ((lvFreeAudioChannelFunction)e.adapter->FreeAudioChannel)(e.adapterDevice, c->adapterChannel);
        // Cleared so that a second call for the same entry does not free the adapter's channel
        // twice.
        c->adapterChannel = nullptr;
        return;
    }
    if (!e.device) return;
    // The mixer holds this lock while it reads voices, so waiting for it also waits out a mix in
    // progress.
    LockAudioOutput(e.device);
    c->voice.active = 0;
    c->voice.musicActive = 0;
    c->voice.videoActive = 0;
    UnlockAudioOutput(e.device);
}

// Sends the object's number and handle, the pass length, the pass number and the last pass's
// length, both lengths in milliseconds. It reads the entry directly, so the caller must keep the
// entry from changing.
void PostSampleEvent(int type, const lvChannel &c, int pass)
{
    PostSystemEvent(type, (uintptr_t)c.id.number, (uintptr_t)c.id.handle, c.passMs, pass, c.lastPassMs, 1);
}

} // namespace

// ============================================================================
// Device and table
// ============================================================================

void SetChannelCountSetting(int count)
{
    // Values outside 1..128 are stored as 0, which selects the default of 8. An open table keeps
    // its size; the setting counts at the next opening.
    Engine().countSetting = count > 0 && count <= 128 ? count : 0;
}

// Opens the adapter's device or the platform output and builds the channel table for it. An open
// device gives 0 with nothing changed. The sink name is used for the platform output and ignored
// by an adapter.
int OpenAudioDevice(const char *sink)
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    if (e.open) return 0;
    // The adapter's own channel count goes before the setting, and the setting before the default
    // of 8.
    int count = e.adapter ? e.adapterChannels : e.countSetting ? e.countSetting : 8;
    lvChannel *table = (lvChannel *)AllocMemory(sizeof(lvChannel) * (size_t)count, 1);
    if (!table) return ERR_MEM;
    // Table and count are in place before the device opens, because the pull callback may run
    // before the open call returns.
    e.table = table;
    e.count = count;
    int code = 0;
    e.openProblem[0] = 0;
    if (e.adapter) {
        e.adapterDevice = ((lvOpenAudioFunction)e.adapter->OpenAudio)(nullptr, nullptr);
        if (!e.adapterDevice) {
            code = ERR_OPENAUDIO;
            snprintf(e.openProblem, sizeof e.openProblem, "the audio adapter plug-in opened no device");
        }
    } else {
        code = OpenAudioOutput(sink, PullFrames, &e, &e.device, e.openProblem, sizeof e.openProblem);
    }
    // Without a device no callback reads the table, so it can be taken out and freed. openProblem
    // keeps the text for GetAudioOpenProblem.
    if (code) {
        e.table = nullptr;
        e.count = 0;
        FreeMemory(table);
        return code;
    }
    e.open = 1;
    e.standIn = 0;
    return 0;
}

int OpenAudioStandIn()
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    if (e.open) return 0;
    // An adapter plays the channels itself: the mixer has nothing to stand in for.
    if (e.adapter) return ERR_OPENAUDIO;
    // The reason the device did not open outlives the stand-in's opening.
    char problem[sizeof e.openProblem];
    memcpy(problem, e.openProblem, sizeof problem);
    // The channel lock is already held, which its recursive type allows. This call empties
    // openProblem, hence the copy around it.
    int code = OpenAudioDevice("null");
    memcpy(e.openProblem, problem, sizeof problem);
    // Set after the opening, since OpenAudioDevice resets standIn to 0.
    if (!code) e.standIn = 1;
    return code;
}

// Closes the device and drops the table. The music and video hooks are not called from here;
// StopAllChannels does that while the device is still open.
void CloseAudioDevice()
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    if (!e.open) return;
    // The close must end the callbacks before the table is freed, because PullFrames and
    // FillChannelBuffer work on its entries.
    if (e.adapter) ((lvCloseAudioFunction)e.adapter->CloseAudio)(e.adapterDevice);
    else CloseAudioOutput(e.device);
    e.adapterDevice = nullptr;
    e.device = nullptr;
    FreeMemory(e.table);
    e.table = nullptr;
    e.count = 0;
    e.open = 0;
    e.standIn = 0;
    // A 1 left behind would make PullFrames on the next device skip its wake-up of the main loop.
    e.marksLeft.store(0);
}

int IsAudioDeviceOpen() { return Engine().open; }
int IsAudioStandIn() { return Engine().open && Engine().standIn; }
const char *GetAudioOpenProblem() { return Engine().openProblem; }
// While closed, this gives the count that OpenAudioDevice would use, by the same order of choice.
int GetChannelCount()
{
    lvAudioEngine &e = Engine();
    if (e.open) return e.count;
    if (e.adapter) return e.adapterChannels;
    return e.countSetting ? e.countSetting : 8;
}
lvAudioDevice *GetAudioDevice() { return Engine().device; }
// The lock is recursive, so the holder may go on calling the functions of this file; each
// LockChannels needs its own UnlockChannels on the same thread.
void LockChannels() { Engine().lock.lock(); }
void UnlockChannels() { Engine().lock.unlock(); }

// Names are compared without regard to case; a null or unknown name changes nothing. The video
// switch is kept elsewhere and passed on.
void SetSoundEventSwitches(const char *name, int on)
{
    lvAudioEngine &e = Engine();
    if (!name) return;
    if (!strcasecmp(name, "onsampleloop")) e.sampleLoopSwitch = on != 0;
    else if (!strcasecmp(name, "onsampleend")) e.sampleEndSwitch = on != 0;
    else if (!strcasecmp(name, "onmusicend")) e.musicEndSwitch = on != 0;
    else if (!strcasecmp(name, "onvideoend")) SetVideoEndEventSwitch(on);
}

// Runs on the script side in three steps: sample marks become events, ended music is cleared and
// reported, then the reaper frees finished entries. Functions that look for a free or playing
// channel call it first, so that a sound that has just ended does not still count as playing.
void ServiceSoundChannels()
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    if (!e.open) return;
    // The flag is taken before the voices are read. A mark the mixer leaves after that sets the
    // flag again and is handled on the next call at the latest.
    if (!e.adapter && e.marksLeft.exchange(0)) {
        for (int i = 0; i < e.count; i++) {
            lvChannel &c = e.table[i];
            if (c.state != LV_CH_SAMPLE) continue;
            // Marks are copied and cleared in one hold of the device lock, so none added in
            // between is lost. Events are posted after the release, which keeps the device thread
            // from waiting on them.
            LockAudioOutput(e.device);
            int loops = c.voice.loopMarks, ended = c.voice.endMark;
            c.voice.loopMarks = 0;
            c.voice.endMark = 0;
            UnlockAudioOutput(e.device);
            // One event per mark, in order: two marks found during pass 1 report passes 2 and 3.
            // They go out before the end event below.
            for (; loops > 0; loops--) {
                c.currentPass++;
                c.startUs = NowUs();
                if (e.sampleLoopSwitch) PostSampleEvent(SYSEVENT_SAMPLELOOP, c, c.currentPass);
            }
            if (ended) {
                if (e.sampleEndSwitch) PostSampleEvent(SYSEVENT_SAMPLEEND, c, c.currentPass);
                c.previousState = c.state;
                // The reaper at the end of this same call clears the entry.
                c.state = LV_CH_FINISHED;
            }
        }
    }
    // Music channels whose last pass ended: the music engine returns them to stopped.
    {
        // This step does not depend on marksLeft, because FillChannelBuffer sets endMark without
        // touching that flag.
        for (int i = 0; i < e.count; i++) {
            lvChannel &c = e.table[i];
            if (c.state != LV_CH_STREAM && c.state != LV_CH_MODULE) continue;
            int ended;
            if (e.adapter) {
                // endMark is written on the adapter's thread under fillLock, or on the device
                // thread under the device lock, so the matching lock is taken to read and clear
                // it.
                std::lock_guard<std::mutex> fill(e.fillLock);
                ended = c.voice.endMark;
                c.voice.endMark = 0;
            } else {
                LockAudioOutput(e.device);
                ended = c.voice.endMark;
                c.voice.endMark = 0;
                UnlockAudioOutput(e.device);
            }
            if (!ended) continue;
            SilenceVoice(&c);
            // Copied because the entry is zeroed before the hook runs. The hook therefore finds
            // the channel already free; its 1 means the music ended by itself, where
            // StopChannelEntry passes 0.
            lvObjectId id = c.id;
            if (e.musicEndSwitch)
                PostSystemEvent(SYSEVENT_MUSICEND, (uintptr_t)id.number, (uintptr_t)id.handle, 0, 0, 0, 1);
            ClearChannelEntry(&c);
            if (e.musicHook) e.musicHook(id, 1);
        }
    }
    // The reaper: a finished voice has already left the mixer; an adapter's channel that
    // ended is freed once its end stamp has passed.
    int64_t now = NowUs();
    for (int i = 0; i < e.count; i++) {
        lvChannel &c = e.table[i];
        // Clearing makes the entry free, so the test below then passes over it.
        if (c.state == LV_CH_FINISHED) ClearChannelEntry(&c);
        if (!e.adapter || c.state != LV_CH_SAMPLE) continue;
        bool due;
        {
            std::lock_guard<std::mutex> fill(e.fillLock);
            // The adapter's thread writes both fields in FillChannelBuffer, so they are read
            // together under fillLock.
            due = c.ended && c.endUs < now;
        }
        if (due) {
            SilenceVoice(&c);
            ClearChannelEntry(&c);
        }
    }
}

// Returns the lowest free index, or -1 when the table is full or no device is open.
int FindFreeChannel()
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    ServiceSoundChannels();
    for (int i = 0; i < e.count; i++)
        if (e.table[i].state == LV_CH_FREE) return i;
    return -1;
}

// Stops whatever the channel holds, whether sample, music or video. An index outside the table is
// ignored, and a free entry is simply cleared again.
void StopChannelEntry(int channel)
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    if (!e.open || channel < 0 || channel >= e.count) return;
    lvChannel *c = &e.table[channel];
    // State, id and video pointer are saved first, since clearing the entry wipes them and the
    // hooks below need them.
    int state = c->state;
    lvObjectId id = c->id;
    void *video = c->voice.video;
    SilenceVoice(c);
    ClearChannelEntry(c);
    // A music stopped from the table is stopped as a music, a video as a video.
    if ((state == LV_CH_STREAM || state == LV_CH_MODULE) && e.musicHook) e.musicHook(id, 0);
    // A video channel that has no output attached is cleared without a call to the hook.
    if ((state == LV_CH_VIDEO || state == LV_CH_VIDEORESERVED) && video && e.videoHook) e.videoHook(video);
}

// The lock is held over the whole loop, so no other thread can start a sound on a channel already
// passed.
void StopAllChannels()
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    if (!e.open) return;
    for (int i = 0; i < e.count; i++) StopChannelEntry(i);
}

int GetChannelInfo(int channel, int *kind, lvObjectId *id)
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    // Tested against GetChannelCount, so a valid index is accepted before the device opens; it
    // then reports kind 7 with an empty id, as a free channel does.
    if (channel < 0 || channel >= GetChannelCount()) return ERR_CHANNELRANGE;
    ServiceSoundChannels();
    *kind = 7;
    *id = lvObjectId{0, nullptr};
    if (!e.open) return 0;
    const lvChannel &c = e.table[channel];
    switch (c.state) {
    case LV_CH_SAMPLERESERVED:
    case LV_CH_SAMPLE: *kind = 2; break;
    case LV_CH_MODULE:
    case LV_CH_STREAM:
    case LV_CH_MUSICRESERVED: *kind = 33; break;
    case LV_CH_VIDEO:
    case LV_CH_VIDEORESERVED: *kind = 50; break;
    default: return 0;
    }
    *id = c.id;
    return 0;
}

// ============================================================================
// Samples on channels
// ============================================================================

// The reaper first, then the lowest free entry or the given one (what plays there is
// stopped). The entry comes back cleared with the state set.
static int AllocSoundChannel(int state, lvObjectId id, int *channel, lvChannel **entry)
{
    lvAudioEngine &e = Engine();
    // Finished sounds are cleared first, so their channels can be handed out again. The caller
    // holds the channel lock and keeps it while it fills in the entry.
    ServiceSoundChannels();
    if (*channel == -1) {
        *channel = FindFreeChannel();
        if (*channel < 0) return ERR_NOCHANNEL;
    } else if (*channel < 0 || *channel >= e.count) {
        // Tested before the table is indexed; a request outside it changes nothing.
        return ERR_CHANNELRANGE;
    } else if (e.table[*channel].state != LV_CH_FREE) {
        // This may call the music or video hook, so the engine that owned the channel learns of
        // the stop.
        StopChannelEntry(*channel);
    }
    lvChannel *c = &e.table[*channel];
    ClearChannelEntry(c);
    c->state = state;
    c->id = id;
    *entry = c;
    return 0;
}

int PlaySampleOnChannel(lvSampleBuffer *sample, lvObjectId id, int pitch, int volume, int panning, int timeMs,
                        int passes, int channel)
{
    // With the mixer the sample is reserved here and starts in StartReservedChannels; with an
    // adapter it starts at once. A timeMs of 0 or more replaces passes. The channel keeps pointers
    // to the sample and its data, so StopSampleChannels must run before the sample is freed.
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    if (!e.open) return ERR_OPENAUDIO;
    // Refuses a pitch that would divide by zero below and a sample without frames, which could not
    // fill a pass.
    if (pitch <= 0 || sample->frames <= 0) return ERR_WRONGUSAGE;
    // 22050 frames at a pitch of 44100 last 500 ms.
    int passMs = (int)(sample->frames * 1000 / pitch);
    // A time option needs a pass of at least 1 ms to count passes in.
    if (timeMs >= 0 && passMs <= 0) return ERR_WRONGUSAGE;
    lvChannel *c = nullptr;
    if (int code = AllocSoundChannel(LV_CH_SAMPLERESERVED, id, &channel, &c)) return code;
    c->sample = sample;
    c->currentPass = 1;
    c->passMs = passMs;
    // Marks that the event for pass 1 is still to be sent, by StartReservedChannels or by the
    // adapter's first fill.
    c->firstFill = 1;
    c->volume = volume;
    c->panning = panning;
    c->pitch = pitch;
    if (timeMs < 0) {
        c->passes = passes;
        c->lastPassFrames = sample->frames;
        c->lastPassMs = passMs;
    } else {
        // Splits the time into whole passes and a rest. With passes of 500 ms at pitch 44100, 1200
        // ms give 3 passes, the last of 200 ms or 8820 frames. An exact multiple such as 1000 ms
        // also gives 3, the last with no frames.
        c->passes = timeMs / passMs + 1;
        c->lastPassMs = timeMs % passMs;
        c->lastPassFrames = (int64_t)pitch * c->lastPassMs / 1000;
    }
    c->startUs = NowUs();
    if (e.adapter) {
        // The adapter plays at once; it gets the panning now and the last pass is cut as
        // the mixer cuts it.
        c->state = LV_CH_SAMPLE;
        // The entry c is what FillChannelBuffer gets back as its last argument. Its state and pass
        // fields are set before this call because the adapter may start pulling from its own
        // thread straight away.
        c->adapterChannel = ((lvAllocAudioChannelFunction)e.adapter->AllocAudioChannel)(
            e.adapterDevice, sample->format, pitch, volume, FillChannelBuffer, nullptr, c, nullptr);
        if (!c->adapterChannel) {
            ClearChannelEntry(c);
            return ERR_ALLOCCHANNEL;
        }
        if (panning != 128) {
            // Tag 3 carries the panning, and a tag of 0 ends the list.
            lvPluginTag tags[] = {{3, panning}, {0, 0}};
            ((lvSetChannelAttributesFunction)e.adapter->SetChannelAttributes)(e.adapterDevice, c->adapterChannel, tags);
        }
        return 0;
    }
    // The voice is prepared now and joins the mixer with the other reserved ones.
    LockAudioOutput(e.device);
    // Filled in with active still 0, so PullFrames may run between here and StartReservedChannels
    // without the sample being started.
    lvVoice &v = c->voice;
    v.data = sample->data;
    v.format = sample->format;
    v.frames = sample->frames;
    // The same limit FillChannelBuffer applies: the last pass may not run past the sample's end.
    v.lastPassFrames = c->lastPassFrames < sample->frames ? c->lastPassFrames : sample->frames;
    // Source frames per output frame, with 32 bits of fraction. At an output rate of 48000, a
    // pitch of 24000 gives 0x80000000, half a source frame per step. The cast keeps the shift from
    // overflowing an int.
    v.step = ((uint64_t)pitch << 32) / LV_AUDIO_RATE;
    ComputeVoiceGains(volume, panning, &v.gainLeft, &v.gainRight);
    v.passes = c->passes;
    v.pass = 1;
    UnlockAudioOutput(e.device);
    return 0;
}

void StartReservedChannels()
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    // With an adapter, PlaySampleOnChannel has already started the sound.
    if (!e.open || e.adapter) return;
    // One device lock for all: the reserved voices start on the same output frame.
    LockAudioOutput(e.device);
    for (int i = 0; i < e.count; i++) {
        lvChannel &c = e.table[i];
        if (c.state != LV_CH_SAMPLERESERVED) continue;
        c.state = LV_CH_SAMPLE;
        c.startUs = NowUs();
        c.voice.active = 1;
    }
    UnlockAudioOutput(e.device);
    for (int i = 0; i < e.count; i++) {
        lvChannel &c = e.table[i];
        // firstFill separates the voices started just now from samples that were playing before.
        // Their events go out after the device lock is released.
        if (c.state == LV_CH_SAMPLE && c.firstFill) {
            c.firstFill = 0;
            if (e.sampleLoopSwitch) PostSampleEvent(SYSEVENT_SAMPLELOOP, c, c.currentPass);
        }
    }
    // Lets the main loop handle the events just posted without waiting for something else to wake
    // it.
    WakeMainLoop();
}

// A negative channel stops the sample wherever it is, reserved entries included; otherwise just
// the given channel is looked at. After the return no channel holds a pointer to the sample.
void StopSampleChannels(const lvSampleBuffer *sample, int channel)
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    if (!e.open) return;
    for (int i = 0; i < e.count; i++) {
        if (channel >= 0 && i != channel) continue;
        lvChannel &c = e.table[i];
        if (c.sample != sample || c.state == LV_CH_FREE) continue;
        SilenceVoice(&c);
        ClearChannelEntry(&c);
    }
}

void SetSampleAttributesOnChannels(const lvSampleBuffer *sample, int pitch, int volume, int panning, int channel)
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    if (!e.open) return;
    // -1 picks the lowest live channel holding the sample, not all of them; the loop stops as soon
    // as channel is set. Without a match the function returns unchanged.
    if (channel == -1) {
        for (int i = 0; i < e.count && channel < 0; i++)
            if (e.table[i].sample == sample && Live(e.table[i])) channel = i;
    }
    if (channel < 0 || channel >= e.count) return;
    lvChannel &c = e.table[channel];
    // -1 leaves a value as it is. The entry keeps the current values, which GetSamplePlayPosition
    // and the gains below depend on.
    if (pitch != -1) c.pitch = pitch;
    if (volume != -1) c.volume = volume;
    if (panning != -1) c.panning = panning;
    if (e.adapter) {
        // Room for the three possible settings and the closing 0 tag.
        lvPluginTag tags[4];
        int n = 0;
        if (pitch != -1) tags[n++] = {1, pitch};
        if (volume != -1) tags[n++] = {2, volume};
        if (panning != -1) tags[n++] = {3, panning};
        tags[n] = {0, 0};
        if (n && c.adapterChannel)
            ((lvSetChannelAttributesFunction)e.adapter->SetChannelAttributes)(e.adapterDevice, c.adapterChannel, tags);
        return;
    }
    LockAudioOutput(e.device);
    if (pitch != -1) c.voice.step = ((uint64_t)pitch << 32) / LV_AUDIO_RATE;
    // Gains depend on volume and panning together, so both come from the entry: changing one keeps
    // the other.
    ComputeVoiceGains(c.volume, c.panning, &c.voice.gainLeft, &c.voice.gainRight);
    UnlockAudioOutput(e.device);
}

// The marks are served first, so a sample whose end is already marked is not reported as playing.
int IsSampleOnChannel(const lvSampleBuffer *sample)
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    if (!e.open) return 0;
    ServiceSoundChannels();
    for (int i = 0; i < e.count; i++)
        if (e.table[i].sample == sample && Live(e.table[i])) return 1;
    return 0;
}

void GetSamplePlayPosition(const lvSampleBuffer *sample, int *ms, int *pass)
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    *ms = *pass = -1;
    // Both results stay -1 when no device is open or no live channel has the sample. If several
    // have it, the lowest channel is reported.
    if (!e.open) return;
    ServiceSoundChannels();
    for (int i = 0; i < e.count; i++) {
        lvChannel &c = e.table[i];
        if (c.sample != sample || !Live(c)) continue;
        // The mixer does not run with an adapter, so there is no voice position to read; the time
        // is the clock's distance from startUs.
        if (e.adapter) {
            std::lock_guard<std::mutex> fill(e.fillLock);
            *ms = (int)((NowUs() - c.startUs) / 1000);
            *pass = c.currentPass - 1;
            return;
        }
        LockAudioOutput(e.device);
        // The upper 32 bits are the whole source frame. Frame 12000 at pitch 24000 is 500 ms.
        // Position and pass are read under one lock so that they belong together.
        int64_t frame = (int64_t)(c.voice.position >> 32);
        int mixedPass = c.voice.pass;
        UnlockAudioOutput(e.device);
        *ms = c.pitch > 0 ? (int)(frame * 1000 / c.pitch) : 0;
        *pass = mixedPass - 1;
        return;
    }
}

// ============================================================================
// The adapter path
// ============================================================================

int FillChannelBuffer(void *, void *, void *buffer, int frames, void *entry)
{
    // Adapters call this on their own thread to fetch a channel's sound. The result is the number
    // of frames supplied, and a smaller number than asked means the sound ended. The channel lock
    // must not be taken here: the script side holds it while freeing an adapter channel, and an
    // adapter that waits there for its callback would block for good.
    lvAudioEngine &e = Engine();
    lvChannel *c = (lvChannel *)entry;
    // Without an entry or a buffer nothing is written, and the full count goes back so that the
    // channel is not taken as ended.
    if (!c || !buffer || frames <= 0) return frames > 0 ? frames : 0;
    std::lock_guard<std::mutex> fill(e.fillLock);
    if ((c->state == LV_CH_STREAM || c->state == LV_CH_MODULE) && c->voice.music && e.musicMix) {
        if (c->ended) return 0;
        // Cleared before the music is mixed in; a frame is two 16-bit samples, 4 bytes.
        memset(buffer, 0, (size_t)frames * 4);
        // Fewer frames than asked tell the adapter the sound ended there.
        int mixed = e.musicMix(c->voice.music, (int16_t *)buffer, frames);
        if (mixed < frames) {
            // ended makes later pulls return 0 at once, while endMark has ServiceSoundChannels
            // send the event and free the channel.
            c->ended = 1;
            c->voice.endMark = 1;
            WakeMainLoop();
        }
        return mixed;
    }
    if (c->state == LV_CH_VIDEO && c->voice.video && e.videoFill) return e.videoFill(c->voice.video, buffer, frames);
    if (c->state != LV_CH_SAMPLE || !c->sample) return frames;
    if (c->ended) return 0;
    // The first pass's event goes first: a first fill that spans several passes would
    // otherwise report pass 1 after the later passes and the end.
    if (c->firstFill) {
        c->startUs = NowUs();
        if (e.sampleLoopSwitch) PostSampleEvent(SYSEVENT_SAMPLELOOP, *c, c->currentPass);
        c->firstFill = 0;
    }
    const lvSampleBuffer *s = c->sample;
    int frameSize = s->bytesPerFrame;
    uint8_t *out = (uint8_t *)buffer;
    int filled = 0;
    // Copies pass after pass until the request is full. With 1000 frames, 2 passes and pulls of
    // 1500, the first pull takes pass 1 and half of pass 2; the next copies the other 500, ends
    // the sample and returns 500.
    while (filled < frames) {
        // A pass count of 0 or less has no last pass, so the sample repeats until it is stopped.
        bool lastPass = c->passes > 0 && c->currentPass >= c->passes;
        int64_t limit = lastPass ? (c->lastPassFrames < s->frames ? c->lastPassFrames : s->frames) : s->frames;
        int64_t left = limit - c->framePosition;
        if (left > 0) {
            int n = (int)(left < frames - filled ? left : frames - filled);
            memcpy(out + (size_t)filled * frameSize, s->data + c->framePosition * frameSize, (size_t)n * frameSize);
            filled += n;
            c->framePosition += n;
            continue;
        }
        if (lastPass) {
            if (e.sampleEndSwitch) PostSampleEvent(SYSEVENT_SAMPLEEND, *c, c->currentPass);
            // The reaper waits one second past this fill before it frees the channel, so the
            // adapter keeps it while it plays what it already took.
            c->endUs = NowUs() + 1000000;
            c->ended = 1;
            break;
        }
        // Starts the next pass in the same fill, so a loop has no gap. The loop cannot spin here
        // without copying, as PlaySampleOnChannel refuses samples without frames.
        c->framePosition = 0;
        c->currentPass++;
        if (e.sampleLoopSwitch) PostSampleEvent(SYSEVENT_SAMPLELOOP, *c, c->currentPass);
    }
    return filled;
}

int InstallAudioAdapterPlugin(lvPluginRecord *plugin, uint32_t flags, const lvPluginTag *tags, int numChannels,
                              int setupPhase)
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    // The five functions used for playback must be present, since the code above calls them
    // without testing.
    if (!plugin || !(plugin->capabilities & PLUGINCAPS_AUDIOADAPTER) || !plugin->OpenAudio || !plugin->CloseAudio ||
        !plugin->AllocAudioChannel || !plugin->FreeAudioChannel || !plugin->SetChannelAttributes)
        return ERR_WRONGUSAGE;
    // Reads tags up to a tag of 0; a null list is allowed and unknown tags are ignored.
    auto applyTags = [&] {
        for (const lvPluginTag *t = tags; t && t->tag; t++) {
            if (t->tag == 1) e.adapterBufferSize = (int)t->value;
            else if (t->tag == 2) e.adapterChannels = (int)t->value;
        }
    };
    // Flag 2 with the plug-in already installed just updates its settings and keeps the
    // installation as it is.
    if ((flags & 2) && e.adapter == plugin) {
        applyTags();
        return 0;
    }
    int count = numChannels > 0 ? numChannels : e.adapterChannels;
    // Adapters join only while start-up requires plug-ins, and never under an open device.
    if (!setupPhase || e.open || (e.adapter && (e.adapterFlags & 1))) return ERR_SETADAPTER;
    e.adapter = plugin;
    e.adapterFlags = flags;
    e.adapterBufferSize = 2048;
    e.adapterChannels = count;
    // Applied after numChannels, so a tag 2 in the list has the last word on the channel count.
    applyTags();
    // A count the table cannot have leaves the engine without an adapter and with the default of 8
    // channels.
    if (e.adapterChannels <= 0 || e.adapterChannels > 128) {
        e.adapter = nullptr;
        e.adapterFlags = 0;
        e.adapterChannels = 8;
        return ERR_SETADAPTER;
    }
    return 0;
}

void UninstallAudioAdapter()
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    // An open device belongs to the adapter, and closing it needs the adapter's functions, so
    // CloseAudioDevice has to come first.
    if (e.open) return;
    e.adapter = nullptr;
    e.adapterFlags = 0;
    e.adapterChannels = 8;
}

lvPluginRecord *GetAudioAdapter() { return Engine().adapter; }

// ============================================================================
// Music channels
// ============================================================================

void SetMusicChannelHooks(lvMusicMixFunction mix, lvMusicChannelHook hook)
{
    // While mix is null, PullFrames passes over music voices; while hook is null, a music's end or
    // stop is reported to no one.
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    e.musicMix = mix;
    e.musicHook = hook;
}

int PlayMusicOnChannel(void *music, lvObjectId id, int state, int channel, int *used)
{
    // Music starts at once, without the reserved step samples have. The state should be
    // LV_CH_STREAM or LV_CH_MODULE, as the other music functions look for those two. The channel
    // keeps the music pointer, so StopMusicChannel must run before the music is freed; used is
    // written on success.
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    if (!e.open) return ERR_OPENAUDIO;
    lvChannel *c = nullptr;
    if (int code = AllocSoundChannel(state, id, &channel, &c)) return code;
    c->currentPass = 1;
    c->volume = 64;
    c->panning = 128;
    c->startUs = NowUs();
    if (e.adapter) {
        // The adapter pulls 48000 Hz 16-bit stereo through FillChannelBuffer; the music's
        // volume is applied in the mix, so the adapter's level stays at full.
        c->voice.music = music;
        // voice.music is set before this call because the adapter may pull at once, and
        // FillChannelBuffer finds the music through it.
        c->adapterChannel = ((lvAllocAudioChannelFunction)e.adapter->AllocAudioChannel)(
            e.adapterDevice, LV_SMP_S16_STEREO, LV_AUDIO_RATE, 64, FillChannelBuffer, nullptr, c, nullptr);
        if (!c->adapterChannel) {
            ClearChannelEntry(c);
            return ERR_ALLOCCHANNEL;
        }
        *used = channel;
        return 0;
    }
    // Pointer and flag change in one hold of the lock, so PullFrames cannot see an active voice
    // without its music.
    LockAudioOutput(e.device);
    c->voice.music = music;
    c->voice.musicActive = 1;
    UnlockAudioOutput(e.device);
    *used = channel;
    return 0;
}

// Unlike StopChannelEntry, this does not call the music hook. After it returns no channel refers
// to the music.
void StopMusicChannel(void *music)
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    if (!e.open) return;
    for (int i = 0; i < e.count; i++) {
        lvChannel &c = e.table[i];
        if ((c.state != LV_CH_STREAM && c.state != LV_CH_MODULE) || c.voice.music != music) continue;
        SilenceVoice(&c);
        ClearChannelEntry(&c);
    }
}

// The marks are not served here, so music that has ended still counts as present until
// ServiceSoundChannels clears its channel.
int IsMusicOnChannel(void *music)
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    if (!e.open) return 0;
    for (int i = 0; i < e.count; i++) {
        lvChannel &c = e.table[i];
        if ((c.state == LV_CH_STREAM || c.state == LV_CH_MODULE) && c.voice.music == music) return 1;
    }
    return 0;
}

// ============================================================================
// Video channels
// ============================================================================

void SetVideoChannelHooks(lvVideoMixFunction mix, lvVideoChannelHook hook, lvVideoFillFunction fill)
{
    // mix serves the platform device through PullFrames and fill serves an adapter through
    // FillChannelBuffer, so one of the two is used at a time.
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    e.videoMix = mix;
    e.videoHook = hook;
    e.videoFill = fill;
}

int ReserveVideoChannel(void *output, lvObjectId id, int channel, int *used)
{
    // Holds a channel for a video before its sound begins; nothing is heard until
    // ActivateVideoChannel. The output pointer is the key by which the other video functions find
    // the channel again.
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    if (!e.open) return ERR_OPENAUDIO;
    lvChannel *c = nullptr;
    if (int code = AllocSoundChannel(LV_CH_VIDEORESERVED, id, &channel, &c)) return code;
    c->volume = 64;
    c->panning = 128;
    c->startUs = NowUs();
    if (e.adapter) {
        // FillChannelBuffer reads voice.video under fillLock and the mixer reads it under the
        // device lock, so the write takes the one in use.
        std::lock_guard<std::mutex> fill(e.fillLock);
        c->voice.video = output;
    } else {
        LockAudioOutput(e.device);
        c->voice.video = output;
        UnlockAudioOutput(e.device);
    }
    *used = channel;
    return 0;
}

int ActivateVideoChannel(void *output, int channels, int rate)
{
    // Starts the channel reserved for this output. If no channel is reserved for it, because it
    // has none or already plays, nothing happens and the result is 0.
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    if (!e.open) return ERR_OPENAUDIO;
    for (int i = 0; i < e.count; i++) {
        lvChannel &c = e.table[i];
        if (c.state != LV_CH_VIDEORESERVED || c.voice.video != output) continue;
        if (e.adapter) {
            // The adapter pulls the ring's frames as they are, at the stream's rate; the
            // volume travels as its tag.
            {
                // The lock is released before the adapter is called, since the adapter may run
                // FillChannelBuffer during that call and fillLock is not recursive. The state must
                // already be LV_CH_VIDEO by then, or the pull would skip the video.
                std::lock_guard<std::mutex> fill(e.fillLock);
                c.state = LV_CH_VIDEO;
            }
            c.adapterChannel = ((lvAllocAudioChannelFunction)e.adapter->AllocAudioChannel)(
                e.adapterDevice, channels == 2 ? LV_SMP_S16_STEREO : LV_SMP_S16_MONO, rate, c.volume,
                FillChannelBuffer, nullptr, &c, nullptr);
            return c.adapterChannel ? 0 : ERR_ALLOCCHANNEL;
        }
        if (!e.device) return ERR_OPENAUDIO;
        LockAudioOutput(e.device);
        // State and flag change under the device lock, so the next mix finds both set.
        c.state = LV_CH_VIDEO;
        c.voice.videoActive = 1;
        UnlockAudioOutput(e.device);
        return 0;
    }
    return 0;
}

// Returns 1 when an adapter is in charge of the volume. With the platform mixer, or while closed,
// it returns 0 and the volume is left to the caller.
int SendVideoChannelVolume(void *output, int volume)
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    if (!e.open || !e.adapter) return 0;
    for (int i = 0; i < e.count; i++) {
        lvChannel &c = e.table[i];
        if ((c.state != LV_CH_VIDEO && c.state != LV_CH_VIDEORESERVED) || c.voice.video != output) continue;
        // Stored even before activation: ActivateVideoChannel passes this value on when it
        // allocates the adapter's channel.
        c.volume = volume;
        if (c.adapterChannel) {
            lvPluginTag tags[] = {{2, (intptr_t)volume}, {0, 0}};
            ((lvSetChannelAttributesFunction)e.adapter->SetChannelAttributes)(e.adapterDevice, c.adapterChannel, tags);
        }
    }
    return 1;
}

// Frees reserved and playing channels alike without calling the video hook. After the return no
// channel refers to the output.
void ReleaseVideoChannel(void *output)
{
    lvAudioEngine &e = Engine();
    std::lock_guard<std::recursive_mutex> guard(e.lock);
    if (!e.open) return;
    for (int i = 0; i < e.count; i++) {
        lvChannel &c = e.table[i];
        if ((c.state != LV_CH_VIDEO && c.state != LV_CH_VIDEORESERVED) || c.voice.video != output) continue;
        SilenceVoice(&c);
        ClearChannelEntry(&c);
    }
}

void WithAudioLocked(void (*f)(void *), void *context)
{
    // Runs f while the audio thread is kept out, through fillLock with an adapter or the device
    // lock otherwise; without a device f simply runs. f must not take the channel lock or call
    // back into code that takes fillLock.
    lvAudioEngine &e = Engine();
    if (e.adapter) {
        std::lock_guard<std::mutex> fill(e.fillLock);
        f(context);
        return;
    }
    if (e.device) LockAudioOutput(e.device);
    f(context);
    if (e.device) UnlockAudioOutput(e.device);
}

// ============================================================================
// Capture
// ============================================================================

struct lvCapture {
    lvAudioCapture *platform;  // without an adapter
    void *adapterCapture;      // what the adapter's StartAudioCapture gave
    // Kept with the capture so that reading and stopping go to the plug-in that started it,
    // whatever adapter is installed by then. Null means the platform capture is in use.
    lvPluginRecord *adapter;
};

const char *GetCaptureProblem() { return Engine().captureProblem; }

// Flag 4 at installation declares the capture, and the three functions must be there as well.
int IsAdapterCaptureOffered()
{
    lvAudioEngine &e = Engine();
    return e.adapter && (e.adapterFlags & 4) && e.adapter->StartAudioCapture && e.adapter->GetAudioCapture &&
           e.adapter->StopAudioCapture;
}

int StartCapture(int rate, int channels, int bits, lvCapture **out)
{
    // Gives a capture that the caller must release with StopCapture; out is written on success.
    lvAudioEngine &e = Engine();
    lvCapture *c = (lvCapture *)AllocMemory(sizeof(lvCapture), 1);
    if (!c) return ERR_MEM;
    if (e.adapter) {
        // An installed adapter without capture is an error; the platform's capture is not used in
        // its place.
        if (!IsAdapterCaptureOffered()) {
            FreeMemory(c);
            return ERR_UNSUPPORTEDFEAT;
        }
        c->adapter = e.adapter;
        c->adapterCapture = ((lvStartAudioCaptureFunction)e.adapter->StartAudioCapture)(rate, channels, bits, nullptr);
        if (!c->adapterCapture) {
            snprintf(e.captureProblem, sizeof e.captureProblem, "the audio adapter plug-in started no capture");
            FreeMemory(c);
            return ERR_OPENAUDIO;
        }
        *out = c;
        return 0;
    }
    // Emptied first, so the text belongs to this attempt.
    e.captureProblem[0] = 0;
    if (int code = StartAudioCapture(rate, channels, bits, &c->platform, e.captureProblem, sizeof e.captureProblem)) {
        FreeMemory(c);
        return code;
    }
    *out = c;
    return 0;
}

int64_t ReadCapture(lvCapture *c, void *buffer, int64_t bytes)
{
    if (!c->adapter) return ReadAudioCapture(c->platform, buffer, bytes);
    // The adapter's function counts in int, so larger requests are cut to INT32_MAX and the caller
    // has to go by the returned size. A negative answer below counts as 0 bytes.
    int want = bytes > INT32_MAX ? INT32_MAX : (int)bytes;
    int got = ((lvGetAudioCaptureFunction)c->adapter->GetAudioCapture)(c->adapterCapture, buffer, want);
    // An adapter that claims more than it was given room for is held to the room.
    return got < 0 ? 0 : got > want ? want : got;
}

// Null is accepted. The source is stopped before the struct is freed, because its handle is kept
// in there.
void StopCapture(lvCapture *c)
{
    if (!c) return;
    if (c->adapter) ((lvStopAudioCaptureFunction)c->adapter->StopAudioCapture)(c->adapterCapture);
    else StopAudioCapture(c->platform);
    FreeMemory(c);
}

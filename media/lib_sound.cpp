// lib_sound.cpp - the "sound" library: the sample and channel commands over the audio
// engine (lvsound.h, lvaudio.h, lvsamples.h), the sample attributes, and the library's
// open and close steps. The music commands are lib_music.cpp's; this file registers
// them with the library.
//
// Each command checks its argument count first, reads its arguments, then calls the
// engine; engine failures come back as codes, which the machine raises.
// Limits: script thread only.
#include "media/lib_sound.h"
#include "media/lib_music.h"
#include "media/lib_video.h"
#include "media/lvmusic.h"
#include "media/lvsamples.h"
#include "base/lverrors.h"
#include "libs/dos_engine.h"
#include "libs/memblock_engine.h"
#include "platform/lvplatform.h"
#include "runtime/cmdsupport.h"
#include "runtime/config.h"
#include "runtime/error_detail.h"
#include "runtime/errors.h"
#include "runtime/lists.h"
#include "runtime/plugin.h"
#include "runtime/vfile.h"
#include "runtime/startup.h"
#include "vm/lvvm.h"
#include "runtime/objectuse.h"
#include <cmath>
#include <cstring>
#include <memory>
#include <strings.h>

namespace {

// ---- Library state -----------------------------------------------------------------

struct lvSoundLibrary {
    int noSound = 0;     // NOSOUND
    int forceSound = 0;  // FORCESOUND or ForceSound
    int audioOpen = 0;   // the library opened audio (CloseAudio clears it, the device stays)
    int audioFailed = 0; // an opening failed: quiet commands do nothing
    const char *outputSink = nullptr; // the sink; nullptr: LUMIVARRA_AUDIO
};
// One instance serves all the commands in this namespace, and OpenSoundLibrary replaces it whole,
// so nothing stored here outlives a reopening of the library. noSound is fixed by the
// configuration, while audioOpen and audioFailed change as EnsureAudio succeeds or fails.
lvSoundLibrary sound;

// Pushes the referenced value and makes a second registry reference to it, so a copied object and
// its source hold references of their own and can be freed in either order. Copying the number
// alone would let the first release pull the value from under the other.
int CopyRegistryReference(void *context, int ref)
{
    lvState *L = static_cast<lvState *>(context);
    GetTableItemRaw(L, LV_REGISTRYINDEX, ref);
    return CreateReference(L, LV_REGISTRYINDEX);
}
// The context must be a live script state, so objects with references have to be freed through
// these functions before that state closes. CloseSoundLibrary does this with FreeAllSamples.
void ReleaseRegistryReference(void *context, int ref)
{
    ReleaseReference(static_cast<lvState *>(context), LV_REGISTRYINDEX, ref);
}
// The context stays null until OpenSoundLibrary stores the script state in it. The calls below
// that copy or remove a sample pass this record, because a sample's user data may hold registry
// references that need releasing.
lvRefOps soundRefOps = {nullptr, CopyRegistryReference, ReleaseRegistryReference};

// Lets a unique_ptr own memory from AllocMemory, which must go back through FreeMemory and not
// through delete. A unique_ptr that holds null does not call its deleter.
struct FreeMemoryDeleter {
    void operator()(void *p) const { FreeMemory(p); }
};
// Frees the whole tag list when the command returns, on its error paths too. The tags therefore
// have to stay owned until the engine call that reads them has finished.
struct UserTagsDeleter {
    void operator()(lvUserTag *p) const { FreeUserTags(p, 0); }
};
struct SampleBufferDeleter {
    void operator()(lvSampleBuffer *p) const { DisposeSampleBuffer(p); }
};

// Quiet commands do nothing under NOSOUND or after a failed opening.
bool Quiet() { return sound.noSound || sound.audioFailed; }

// Opens the device on demand: 0, a code to raise (only with FORCESOUND), or -1 to
// return quietly. A device that does not open leaves the run on the silent stand-in
// unless FORCESOUND asks for the error: a quiet command that did nothing would leave an
// applet waiting for a sample's or a music's end for ever.
int EnsureAudio()
{
    if (sound.audioOpen) return 0;
    // The device may be open already, for instance after CloseAudio, which clears audioOpen alone,
    // or after IsSound. In that case it is taken over without a second opening.
    int code = IsAudioDeviceOpen() ? 0 : OpenAudioDevice(sound.outputSink);
    if (code == ERR_OPENAUDIO && !sound.forceSound) code = OpenAudioStandIn();
    if (!code) {
        sound.audioOpen = 1;
        sound.audioFailed = 0;
        return 0;
    }
    // From here on Quiet holds, so commands that test it return before they reach this function
    // again, even where this first failure was raised as an error.
    sound.audioFailed = 1;
    // The report of a failure that ends the run says why on its next line.
    if (code == ERR_OPENAUDIO) SetErrorDetail(ERR_OPENAUDIO, GetAudioOpenProblem());
    return sound.forceSound ? code : -1;
}

// ---- Argument helpers ----------------------------------------------------------------

int IntArg(lvState *L, int index) { return CheckRangedIntArg(L, index); }

// The panning argument: #CENTER, #LEFT, #RIGHT, else clamped 0..255.
int MapPanning(double value)
{
    if (value == -100000) return 128;
    if (value == -90000) return 0;
    if (value == -80000) return 255;
    if (value >= 256) return 255;
    if (value < 0) return 0;
    return (int)value;
}

// A channel's index from its number (from 1); the lowest int stays below every channel.
int ChannelIndex(int channel) { return channel > INT32_MIN ? channel - 1 : channel; }

// Keeps a volume within 0..64 and drops the fraction, so 70 gives 64 and 31.9 gives 31. Negative
// input ends as 0, so the engine's -1 marker cannot come out of it.
int ClampVolume(double value) { return value < 0 ? 0 : value > 64 ? 64 : (int)value; }

// The stack top is compared first, so an optional argument that was not given counts as no table
// and its index is not looked at.
bool IsTable(lvState *L, int index) { return GetStackTop(L) >= index && GetValueType(L, index) == LV_TTABLE; }

// Accepts a missing argument, Nil or a table, and gives an error code for anything else. It reads
// nothing from the table, so callers follow it with IsTable before they take fields.
int TableArgOrNil(lvState *L, int index)
{
    if (GetStackTop(L) < index || GetValueType(L, index) == LV_TNIL) return 0;
    if (GetValueType(L, index) != LV_TTABLE) {
        SetErrorNumberArg(index);
        return ERR_TABEXPECTED;
    }
    return 0;
}

// Pushes the identifier of a sample made for Nil; 0 results otherwise.
int CreatedResult(lvState *L, lvSample *s, int isNil)
{
    if (!isNil) return 0;
    PushObjectId(L, GetObjectIdOf(&s->header));
    return 1;
}

// ---- Loading, freeing, testing -----------------------------------------------------------

// LoadSample(id, file[, {hardware, loader, adapter, usertags}])
int CmdLoadSample(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 1, &isNil);
    const char *file = GetLinkedFileArg(L, 2, 0, nullptr);
    if (int code = TableArgOrNil(L, 3)) return code;
    // The test comes after the arguments are read, so a wrong argument is still an error in a run
    // without sound. A sample asked for with Nil then gives no result.
    if (Quiet()) return 0;
    int open = EnsureAudio();
    if (open < 0) return 0;
    if (open) return open;
    int hardware = 1;
    char loader[256] = "", adapter[256] = "";
    lvUserTag *tags = nullptr;
    if (IsTable(L, 3)) {
        GetFieldBool(L, 3, "hardware", &hardware);
        GetFieldStringBuf(L, 3, "loader", loader, sizeof loader);
        GetFieldStringBuf(L, 3, "adapter", adapter, sizeof adapter);
        if (int code = ReadUserTags(L, 3, nullptr, nullptr, &tags)) return code;
    }
    // Takes ownership before the first return that follows the reading of the tags, so a failed
    // removal or a failed load below frees them as well.
    std::unique_ptr<lvUserTag, UserTagsDeleter> keepTags(tags);
    // The old sample under this number goes before the file is loaded. If the load then fails, the
    // number stays empty and the old sample does not come back.
    if (!isNil)
        if (int code = RemoveSampleIfPresent(number, &soundRefOps)) return code;
    // Set before the load so that an error raised from it can name the file.
    SetErrorStringArg(file);
    lvLoadedSample loaded;
    // A loader or adapter missing from the options leaves its buffer empty, and the engine is then
    // given a null pointer in place of an empty name.
    int code = LoadSampleFile(file, loader[0] ? loader : nullptr, adapter[0] ? adapter : nullptr, tags, &loaded);
    if (code) return code;
    lvSample *s = nullptr;
    if ((code = AddSample(number, isNil != 0, loaded.sample, hardware, &s))) return code;
    // AddSample knows the buffer but not where it came from. The decoder and type name are filled
    // in here because SampleAttribute reports them for ATTRLOADER and ATTRFORMAT.
    s->decoder = loaded.decoder;
    s->nativeDecoder = loaded.nativeDecoder;
    CopyStrBounded(s->typeName, sizeof s->typeName, loaded.typeName);
    return CreatedResult(L, s, isNil);
}

// IsSample(file[, {loader, adapter, usertags}]) -> 1 or 0
int CmdIsSample(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    const char *file = GetLinkedFileArg(L, 1, 0, nullptr);
    if (int code = TableArgOrNil(L, 2)) return code;
    char loader[256] = "", adapter[256] = "";
    lvUserTag *tags = nullptr;
    if (IsTable(L, 2)) {
        GetFieldStringBuf(L, 2, "loader", loader, sizeof loader);
        GetFieldStringBuf(L, 2, "adapter", adapter, sizeof adapter);
        if (int code = ReadUserTags(L, 2, nullptr, nullptr, &tags)) return code;
    }
    std::unique_ptr<lvUserTag, UserTagsDeleter> keepTags(tags);
    PushNumber(L, IsSampleFile(file, loader[0] ? loader : nullptr, adapter[0] ? adapter : nullptr, tags));
    return 1;
}

// FreeSample(id)
int CmdFreeSample(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    // Under Quiet LoadSample and CreateSample made nothing, so looking the sample up would raise
    // an error for a script that did nothing wrong.
    if (Quiet()) return 0;
    lvSample *s;
    if (int code = LookupSample(id, &s)) return code;
    // Refuses while a running command still holds the sample. RemoveSample makes no such check
    // here, so the order of these two lines matters.
    if (int code = CheckObjectFree(&s->header)) return code;
    RemoveSample(s, &soundRefOps);
    return 0;
}

// ---- Playing -------------------------------------------------------------------------------

// PlaySample(id, options or times[, id, options or times ...])
int CmdPlaySample(lvState *L)
{
    CheckArgCount(L, 1, 0, 0, 0);
    int top = GetStackTop(L);
    // The last options argument may be left out, hence the rounding up: 1 argument makes 1 pair, 3
    // make 2 and 8 make 4. With 9 arguments there would be 5 pairs, more than the array holds, so
    // the limit must match the size of plays.
    int pairs = (top + 1) / 2;
    if (pairs > 4) return ERR_WRONGUSAGE;
    struct Play {
        lvSample *sample;
        int times, timeMs, volume, pitch, panning, channel;
    } plays[4];
    // Every argument is read and checked before anything plays.
    for (int p = 0; p < pairs; p++) {
        int idIndex = 2 * p + 1, optIndex = 2 * p + 2;
        lvObjectId id = GetObjectIdArg(L, idIndex);
        Play &play = plays[p];
        // The sample plays once, without a time limit, on a channel that the engine chooses.
        // Volume, pitch and panning stay at -1 only under Quiet, since otherwise the sample's own
        // values replace them.
        play = {nullptr, 1, -1, -1, -1, -1, -1};
        lvSample *s = nullptr;
        // Under Quiet the sample pointer stays null. The return after this loop comes before the
        // pointer is used, and must stay ahead of the loop that plays.
        if (!Quiet()) {
            if (int code = LookupSample(id, &s)) return code;
            play.volume = s->volume;
            play.pitch = s->pitch;
            play.panning = s->panning;
        }
        play.sample = s;
        if (optIndex <= top && GetValueType(L, optIndex) == LV_TTABLE) {
            double value;
            int present = 0;
            if (GetFieldNumber(L, optIndex, "time", &value, &present)) {
                // The comparison is negated so that a value that is not a number fails as well:
                // every comparison with it is false. Large finite times are held at the highest
                // int on the next line, as converting them directly would be undefined.
                if (!(value > 0) || std::isinf(value)) return ERR_WRONGUSAGE;
                play.timeMs = value < INT32_MAX ? (int)value : INT32_MAX;
            }
            if (GetFieldNumber(L, optIndex, "volume", &value)) {
                if (!std::isfinite(value)) return ERR_WRONGUSAGE;
                play.volume = ClampVolume(value);
            }
            if (GetFieldNumber(L, optIndex, "panning", &value)) {
                if (!std::isfinite(value)) return ERR_WRONGUSAGE;
                play.panning = MapPanning(value);
            }
            int times;
            if (GetFieldRangedInt(L, optIndex, "times", &times)) {
                // A repeat count wins over a time when both are given: clearing timeMs removes the
                // limit read above.
                play.times = times;
                play.timeMs = -1;
            }
            int pitch;
            if (GetFieldRangedInt(L, optIndex, "pitch", &pitch)) play.pitch = pitch;
            int channel;
            if (GetFieldRangedInt(L, optIndex, "channel", &channel)) {
                if (int code = PlayChannelOption(channel, &play.channel)) return code;
            }
        } else if (optIndex <= top && GetValueType(L, optIndex) != LV_TNIL) {
            play.times = IntArg(L, optIndex);
        }
    }
    if (Quiet()) return 0;
    int open = EnsureAudio();
    if (open < 0) return 0;
    if (open) return open;
    int code = 0;
    // Stops at the first failure and keeps its code for the return. The hardware flag and the
    // lowest pitch are checked here and not in the first pass, so a bad second pair does not keep
    // the first from playing.
    for (int p = 0; p < pairs && !code; p++) {
        Play &play = plays[p];
        if (!play.sample->hardware) code = ERR_NOHWSAMPLE;
        else if (play.pitch < 256) code = ERR_LOWFREQ;
        else
            code = PlaySampleOnChannel(play.sample->buffer, GetObjectIdOf(&play.sample->header), play.pitch,
                                       play.volume, play.panning, play.timeMs, play.times, play.channel);
    }
    // What was set up before a failure still starts: nothing stays reserved for ever.
    StartReservedChannels();
    return code;
}

// StopSample(id)
int CmdStopSample(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    // Without open audio nothing of this library is playing. The return comes before the lookup,
    // so an unknown identifier is no error in that state.
    if (!sound.audioOpen) return 0;
    lvSample *s;
    if (int code = LookupSample(id, &s)) return code;
    StopSampleChannels(s->buffer, -1);
    return 0;
}

// SetVolume(id, volume) / SetPitch(id, pitch) / SetPanning(id, panning)
int CmdSetVolume(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    double value = GetNumberOrPercentArg(L, 2, 64, 0, nullptr);
    // -1 is the engine's "leave unchanged" marker, never a level.
    if (value == -1) return ERR_WRONGUSAGE;
    lvSample *s;
    if (int code = LookupSample(id, &s)) return code;
    s->volume = ClampVolume(value);
    SetSampleAttributesOnChannels(s->buffer, -1, s->volume, -1, -1);
    return 0;
}

// The same 256 limit is tested again when the sample is played, because an options table can give
// a pitch that does not pass through here. The stored pitch is also the rate that
// GetAttribute-style queries divide by for the duration.
int CmdSetPitch(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    int pitch = IntArg(L, 2);
    if (pitch < 256) return ERR_LOWFREQ;
    lvSample *s;
    if (int code = LookupSample(id, &s)) return code;
    s->pitch = pitch;
    SetSampleAttributesOnChannels(s->buffer, pitch, -1, -1, -1);
    return 0;
}

int CmdSetPanning(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    double value = CheckFiniteArg(L, 2);
    // Unlike in PlaySample's options, where -1 is clamped to 0, the bare marker value is refused
    // here. Other negatives below 0 still end as 0, apart from the named positions that MapPanning
    // knows.
    if (value == -1) return ERR_WRONGUSAGE;
    lvSample *s;
    if (int code = LookupSample(id, &s)) return code;
    s->panning = MapPanning(value);
    SetSampleAttributesOnChannels(s->buffer, -1, -1, s->panning, -1);
    return 0;
}

// WaitSampleEnd(id)
int CmdWaitSampleEnd(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    // Checked before the audio state, so a run that forbids blocking commands raises the error
    // even where there would be nothing to wait for.
    if (GetRuntimeSwitches()->forbidModal) return ERR_FORBIDMODAL;
    if (!sound.audioOpen) return 0;
    lvSample *s;
    if (int code = LookupSample(id, &s)) return code;
    while (IsSampleOnChannel(s->buffer)) {
        if (int code = GetStartupHooks()->PollRuntimeEvents(L, 2)) return code;
        if (gVMRun.stopRequest.load(std::memory_order_relaxed)) return 0;
        // The event pass runs no script callbacks, so the sample cannot go meanwhile.
        SleepMilliseconds(10);
    }
    return 0;
}

// IsSamplePlaying(id) -> 1 or 0
int CmdIsSamplePlaying(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    lvSample *s;
    if (int code = LookupSample(id, &s)) return code;
    // With the library's audio closed the answer is 0 without asking the engine, but the
    // identifier must still name a sample.
    PushNumber(L, sound.audioOpen && IsSampleOnChannel(s->buffer));
    return 1;
}

// IsSound() -> 1 or 0
int CmdIsSound(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    if (sound.noSound) {
        PushNumber(L, 0);
        return 1;
    }
    // The silent stand-in is no device anyone hears.
    int ok = IsAudioDeviceOpen() ? !IsAudioStandIn() : OpenAudioDevice(sound.outputSink) == 0;
    PushNumber(L, ok);
    return 1;
}

// ---- Making and editing samples -----------------------------------------------------------

// Reads count items of a "pcm" table into signed data of the engine code.
int ReadPcmItems(lvState *L, int table, int code, int64_t values, uint8_t *data)
{
    bool sixteen = code >= 4;
    for (int64_t i = 0; i < values; i++) {
        GetTableItemRaw(L, table, (int)i);
        // An item that is missing or not a number becomes silence. This matters when the script
        // gives a frame count larger than its table.
        double v = GetValueType(L, -1) == LV_TNUMBER ? ValueToNumber(L, -1) : 0;
        // Pops the item just read, so a long table does not fill the stack.
        SetStackTop(L, -2);
        if (sixteen ? (v < -32768 || v > 32767) : (v < -128 || v > 127)) return ERR_SMPRANGE;
        int value = (int)v;
        // Stores the low byte first whatever the machine's own order is. The value 300, which is
        // 0x012C, becomes the bytes 2C and 01, and -1 becomes FF and FF.
        if (sixteen) data[2 * i] = (uint8_t)value, data[2 * i + 1] = (uint8_t)((uint16_t)value >> 8);
        else data[i] = (uint8_t)(int8_t)value;
    }
    return 0;
}

// Turns the byte order of 16-bit data in place. The loop condition leaves a last unpaired byte as
// it is, and a length of 0 or 1 changes nothing.
void SwapPairs(uint8_t *data, int64_t bytes)
{
    for (int64_t i = 0; i + 1 < bytes; i += 2) {
        uint8_t t = data[i];
        data[i] = data[i + 1];
        data[i + 1] = t;
    }
}

// CreateSample(id, {source, id, offset, swap, items...}, pitch[, format, frames, {hardware}])
int CmdCreateSample(lvState *L)
{
    CheckArgCount(L, 3, 6, 0, 0);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 1, &isNil);
    CheckTableArg(L, 2);
    int pitch = IntArg(L, 3);
    int scriptFormat = GetStackTop(L) >= 4 ? IntArg(L, 4) : 0;
    int64_t frames = GetStackTop(L) >= 5 ? NumberToInt64(CheckFiniteArg(L, 5)) : 0;
    if (int code = TableArgOrNil(L, 6)) return code;
    int hardware = 1;
    if (IsTable(L, 6)) GetFieldBool(L, 6, "hardware", &hardware);
    if (Quiet()) return 0;
    int open = EnsureAudio();
    if (open < 0) return 0;
    if (open) return open;
    int code = ScriptToEngineFormat(scriptFormat);
    if (code < 0) return ERR_WRONGUSAGE;
    if (pitch < 256) return ERR_LOWFREQ;
    if (frames < 0) return ERR_WRONGUSAGE;
    // Done before the source is read, so an error in the items, the file or the block leaves the
    // number without a sample.
    if (!isNil)
        if (int code = RemoveSampleIfPresent(number, &soundRefOps)) return code;
    int channels = (code == LV_SMP_S8_STEREO || code == LV_SMP_S16_STEREO) ? 2 : 1;
    int frameSize = GetSampleFrameSize(code);
    char source[32] = "pcm";
    GetFieldStringBuf(L, 2, "source", source, sizeof source);
    std::unique_ptr<uint8_t, FreeMemoryDeleter> data;
    if (!strcasecmp(source, "pcm")) {
        // A frame count of 0, or none, means that the table decides: items are counted from index
        // 0 up to the first Nil. Six items make 6 mono frames or 3 stereo frames, and five items
        // in stereo are an error because the last frame would be half filled.
        if (frames == 0) {
            int64_t count = 0;
            for (;; count++) {
                GetTableItemRaw(L, 2, (int)count);
                bool nil = GetValueType(L, -1) == LV_TNIL;
                SetStackTop(L, -2);
                if (nil) break;
            }
            if (count == 0 || (channels == 2 && (count & 1))) return ERR_WRONGUSAGE;
            frames = count / channels;
        }
        data.reset((uint8_t *)AllocMemory((size_t)(frames * frameSize), 0));
        if (!data) return ERR_MEM;
        if (int r = ReadPcmItems(L, 2, code, frames * channels, data.get())) return r;
    } else if (!strcasecmp(source, "file") || !strcasecmp(source, "memory")) {
        lvObjectId id;
        // These sources do not tell how much to take, so the frame count has to be given. The
        // table's id field names the open file or the memory block.
        if (frames == 0 || !GetFieldObjectId(L, 2, "id", &id)) return ERR_WRONGUSAGE;
        int swap = 0;
        GetFieldBool(L, 2, "swap", &swap);
        int64_t bytes = frames * frameSize;
        if (!strcasecmp(source, "file")) {
            lvFileHandle *file;
            if (int r = FindFileHandle(id, &file)) return r;
            if (file->mode == LV_MODE_WRITE) return ERR_WRITEONLY;
            data.reset((uint8_t *)AllocMemory((size_t)bytes, 0));
            if (!data) return ERR_MEM;
            // Reads from the handle's current position, as no seek comes first. A failed read
            // drops the data through the unique_ptr.
            if (ReadHandleBytes(file, data.get(), (size_t)bytes)) return ERR_READ;
        } else {
            lvMemBlock *block;
            if (int r = LookupMemBlock(id, &block)) return r;
            double offset = 0;
            GetFieldNumber(L, 2, "offset", &offset);
            if (offset < 0) return ERR_WRONGUSAGE;
            // The sample owns a copy: the block may go, or its file grow, at any time after.
            int64_t size = 0;
            int sizeKnown = 0;
            const uint8_t *bytesOf = MemBlockBytes(block, &size, &sizeKnown);
            // Comparing the offset first keeps the subtraction from going below 0, and subtracting
            // avoids a sum that could overflow. With a size of 100 and an offset of 40, 60 bytes
            // pass and 61 do not.
            if (sizeKnown && (offset > (double)size || bytes > size - (int64_t)offset)) return ERR_MEMRANGE;
            data.reset((uint8_t *)AllocMemory((size_t)bytes, 0));
            if (!data) return ERR_MEM;
            memcpy(data.get(), bytesOf + (int64_t)offset, (size_t)bytes);
        }
        // Swapping concerns 16-bit data alone, since 8-bit values have no byte order. The pcm
        // source skips it because ReadPcmItems already writes the engine's order.
        if (swap && code >= 4) SwapPairs(data.get(), bytes);
    } else {
        return ERR_WRONGUSAGE;
    }
    lvSampleBuffer *buffer = nullptr;
    // The release gives the memory away before the call, so nothing in this function frees it
    // afterwards, even when the call fails.
    if (int r = NewSampleBuffer(data.release(), frames, pitch, code, &buffer)) return r;
    lvSample *s;
    if (int r = AddSample(number, isNil != 0, buffer, hardware, &s)) return r;
    s->pitch = pitch;
    return CreatedResult(L, s, isNil);
}

// GetSampleData(id) -> table of signed values, frames
int CmdGetSampleData(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvSample *s;
    if (int code = LookupSample(GetObjectIdArg(L, 1), &s)) return code;
    const lvSampleBuffer *b = s->buffer;
    int64_t values = b->frames * b->channels;
    // A node for index 0, which keeps the array part for the others (as StrToArray's).
    PushNewSizedTable(L, (int)(values < 1 << 24 ? values : 1 << 24), 1);
    int table = GetStackTop(L);
    for (int64_t i = 0; i < values; i++) {
        // Splits the running index into frame and channel: in stereo, item 5 is frame 2, channel
        // 1.
        int32_t v = SampleValue16(b, i / b->channels, (int)(i % b->channels));
        // The engine's value is on the 16-bit scale, so 8-bit samples are brought back to
        // -128..127: -32768 / 256 gives -128.
        PushNumber(L, b->bits == 8 ? v / 256 : v);
        SetTableItemRaw(L, table, (int)i);
    }
    PushNumber(L, (double)b->frames);
    return 2;
}

// MixSample(id, frames, pitch, format, sample, options[, sample, options ...])
int CmdMixSample(lvState *L)
{
    CheckArgCount(L, 6, 0, 0, 0);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 1, &isNil);
    int64_t frames = NumberToInt64(CheckFiniteArg(L, 2));
    int pitch = IntArg(L, 3);
    int scriptFormat = IntArg(L, 4);
    int top = GetStackTop(L);
    if (pitch < 256) return ERR_LOWFREQ;
    int code = ScriptToEngineFormat(scriptFormat);
    if (code < 0) return ERR_WRONGUSAGE;
    // No frames to make is a usage error, not an empty sample.
    if (frames <= 0 || ((top - 4) & 1)) return ERR_WRONGUSAGE;
    int count = (top - 4) / 2;
    std::unique_ptr<lvMixSource, FreeMemoryDeleter> sources(
        (lvMixSource *)AllocMemory(sizeof(lvMixSource) * (size_t)count, 1));
    if (!sources) return ERR_MEM;
    int hardware = 1;
    for (int i = 0; i < count; i++) {
        int idIndex = 5 + 2 * i, optIndex = 6 + 2 * i;
        lvSample *s;
        if (int r = LookupSample(GetObjectIdArg(L, idIndex), &s)) return r;
        lvMixSource &src = sources.get()[i];
        // These are the values for a source whose options leave fields out, with the sample's own
        // pitch as its rate. The field reads below overwrite just what the table contains.
        src = {s->buffer, (double)s->pitch, 0, 0, -1, 1, 1.0};
        if (IsTable(L, optIndex)) {
            double v;
            if (GetFieldNumber(L, optIndex, "pitch", &v)) {
                if (v < 1) return ERR_WRONGUSAGE;
                src.pitch = v;
            }
            if (GetFieldNumber(L, optIndex, "offset", &v)) {
                if (v < 0) return ERR_SMPRANGE;
                src.offset = v;
            }
            GetFieldRangedInt(L, optIndex, "threshold", &src.threshold);
            GetFieldWhole(L, optIndex, "length", &src.length);
            GetFieldBool(L, optIndex, "loop", &src.loop);
            GetFieldNumber(L, optIndex, "scale", &src.scale);
            // The flag describes the new sample and not a source, so it is taken from the first
            // options table and ignored in the others.
            if (i == 0) GetFieldBool(L, optIndex, "hardware", &hardware);
        }
    }
    uint8_t *data = nullptr;
    if (int r = MixSampleSources(sources.get(), count, frames, pitch, code, &data)) return r;
    lvSampleBuffer *buffer;
    if (int r = NewSampleBuffer(data, frames, pitch, code, &buffer)) return r;
    // The finished buffer belongs to no sample yet, so a refused removal has to dispose of it
    // here. The old sample then stays as it was.
    if (!isNil)
        if (int code = RemoveSampleIfPresent(number, &soundRefOps)) {
            DisposeSampleBuffer(buffer);
            return code;
        }
    lvSample *s;
    if (int r = AddSample(number, isNil != 0, buffer, hardware, &s)) return r;
    return CreatedResult(L, s, isNil);
}

// CopySample(source, new[, {hardware}])
int CmdCopySample(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvObjectId from = GetObjectIdArg(L, 1);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 2, &isNil);
    if (int code = TableArgOrNil(L, 3)) return code;
    // The removal below would otherwise free the source itself. Identifiers with a handle are let
    // through, as a sample known by its handle is not the one stored under a number.
    if (!isNil && !from.handle && from.number == number) return ERR_WRONGUSAGE;
    lvSample *src;
    if (int code = LookupSample(from, &src)) return code;
    int hardware = src->hardware;
    if (IsTable(L, 3)) GetFieldBool(L, 3, "hardware", &hardware);
    lvSampleBuffer *copy;
    if (int code = CopySampleBuffer(src->buffer, &copy)) return code;
    lvObjectUserData *userData = nullptr;
    // Registry references in the user data are duplicated through soundRefOps, so the two samples
    // do not share one. Each failure below this point has to release them again.
    if (CopyObjectUserData(src->header.userData, &userData, &soundRefOps)) {
        DisposeSampleBuffer(copy);
        return ERR_MEM;
    }
    // The sample under the new number goes (a command below may still hold it): the copy
    // is dropped when it cannot.
    if (!isNil)
        if (int code = RemoveSampleIfPresent(number, &soundRefOps)) {
            FreeObjectUserData(&userData, &soundRefOps);
            DisposeSampleBuffer(copy);
            return code;
        }
    lvSample *s;
    if (int code = AddSample(number, isNil != 0, copy, hardware, &s)) {
        FreeObjectUserData(&userData, &soundRefOps);
        return code;
    }
    s->volume = src->volume;
    s->pitch = src->pitch;
    s->panning = src->panning;
    s->decoder = src->decoder;
    memcpy(s->typeName, src->typeName, sizeof s->typeName);
    // Ownership of the copied user data passes to the sample here, so the error paths that free it
    // must all lie above this line.
    s->header.userData = userData;
    return CreatedResult(L, s, isNil);
}

// Sets the defaults first, so a missing argument or anything other than a table leaves them as
// they are, and fields absent from a table keep theirs.
void ReadFrameCopyOptions(lvState *L, int index, lvFrameCopyOptions *o)
{
    InitFrameCopyOptions(o);
    if (!IsTable(L, index)) return;
    GetFieldBool(L, index, "loop", &o->loop);
    GetFieldWhole(L, index, "offset", &o->offset);
    GetFieldWhole(L, index, "start", &o->start);
    GetFieldWhole(L, index, "end", &o->end);
}

// InsertSample(source, target, position[, frames, options])
int CmdInsertSample(lvState *L)
{
    CheckArgCount(L, 3, 5, 0, 0);
    lvObjectId from = GetObjectIdArg(L, 1);
    lvObjectId to = GetObjectIdArg(L, 2);
    int64_t position = NumberToInt64(CheckFiniteArg(L, 3));
    // A missing or Nil count is passed on as 0, and InsertSampleFrames is left to decide what that
    // means.
    int64_t frames = GetStackTop(L) >= 4 && GetValueType(L, 4) != LV_TNIL ? NumberToInt64(CheckFiniteArg(L, 4)) : 0;
    // Inserting changes the target's data while the source is read, so a sample cannot be inserted
    // into itself. Number and handle must both match to count as the same identifier.
    if (from.number == to.number && from.handle == to.handle) return ERR_WRONGUSAGE;
    lvSample *src, *dst;
    if (int code = LookupSample(from, &src)) return code;
    if (int code = LookupSample(to, &dst)) return code;
    // The mixer may be reading the data of a playing sample, so the change is refused, not
    // delayed.
    if (IsSampleOnChannel(dst->buffer)) return ERR_MODIFYPSMP;
    // A change in place waits for the commands that use the sample, as a free does.
    if (int code = CheckObjectFree(&dst->header)) return code;
    lvFrameCopyOptions options;
    ReadFrameCopyOptions(L, 5, &options);
    return InsertSampleFrames(dst, src, position, frames, &options);
}

// SaveSample(id, file[, format, {bitrate, quality, adapter, usertags}])
int CmdSaveSample(lvState *L)
{
    CheckArgCount(L, 2, 4, 0, 0);
    lvSample *s;
    if (int code = LookupSample(GetObjectIdArg(L, 1), &s)) return code;
    const char *file = CheckStringArg(L, 2, nullptr);
    int format = GetStackTop(L) >= 3 && GetValueType(L, 3) != LV_TNIL ? IntArg(L, 3) : LV_SAVE_WAVE;
    if (int code = TableArgOrNil(L, 4)) return code;
    // -1 stands for "not given" and is passed to the engine as such when the options leave the
    // field out.
    int bitrate = -1, quality = -1;
    char adapter[256] = "";
    lvUserTag *tags = nullptr;
    if (IsTable(L, 4)) {
        GetFieldRangedInt(L, 4, "bitrate", &bitrate);
        GetFieldRangedInt(L, 4, "quality", &quality);
        GetFieldStringBuf(L, 4, "adapter", adapter, sizeof adapter);
        if (int code = ReadUserTags(L, 4, nullptr, nullptr, &tags)) return code;
    }
    std::unique_ptr<lvUserTag, UserTagsDeleter> keepTags(tags);
    return SaveSampleBuffer(s->buffer, s->pitch, file, format, adapter[0] ? adapter : nullptr, tags, bitrate, quality);
}

// ---- Channels ------------------------------------------------------------------------------

// IsChannelPlaying(channel) -> 0, or 1, type, id
int CmdIsChannelPlaying(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int channel = IntArg(L, 1);
    if (!sound.audioOpen) {
        PushNumber(L, 0);
        return 1;
    }
    int kind;
    lvObjectId id;
    if (int code = GetChannelInfo(ChannelIndex(channel), &kind, &id)) return code;
    // A channel of this kind is answered like a silent one, with a single 0 and no type or
    // identifier.
    if (kind == 7) {
        PushNumber(L, 0);
        return 1;
    }
    PushNumber(L, 1);
    PushNumber(L, kind);
    PushObjectId(L, id);
    return 3;
}

// HaveFreeChannel() -> lowest free channel or 0
int CmdHaveFreeChannel(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    if (sound.noSound) {
        PushNumber(L, 0);
        return 1;
    }
    int open = EnsureAudio();
    if (open > 0) return open;
    // The engine counts from 0 and gives -1 when all are taken, so adding 1 yields the script's
    // number or the 0 that means none. A quiet failure to open gives 0 as well.
    PushNumber(L, open < 0 ? 0 : FindFreeChannel() + 1);
    return 1;
}

// StopChannel(channel)
int CmdStopChannel(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int channel = IntArg(L, 1);
    if (!sound.audioOpen) return 0;
    // The lock spans the query and the stop, so the channel cannot change its content between the
    // two.
    LockChannels();
    int kind;
    lvObjectId id;
    int code = GetChannelInfo(ChannelIndex(channel), &kind, &id);
    // A video's channel stops the video as StopVideo would (out of the lock: the video
    // waits for its threads).
    bool video = !code && kind == 50;
    // Reached only when GetChannelInfo accepted the channel, so the plain subtraction cannot
    // overflow here.
    if (!code && !video) StopChannelEntry(channel - 1);
    UnlockChannels();
    // When no video takes the request, the channel is stopped directly, which needs the lock again
    // as it was given up above.
    if (video && !StopVideoOnChannel(L, id)) {
        LockChannels();
        StopChannelEntry(channel - 1);
        UnlockChannels();
    }
    return code;
}

// GetChannels() -> count
int CmdGetChannels(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    PushNumber(L, sound.noSound ? 0 : GetChannelCount());
    return 1;
}

// SetChannelVolume(channel, volume)
int CmdSetChannelVolume(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int channel = IntArg(L, 1);
    int volume = ClampVolume(GetNumberOrPercentArg(L, 2, 64, 0, nullptr));
    if (!sound.audioOpen) return 0;
    LockChannels();
    int kind;
    lvObjectId id;
    int code = GetChannelInfo(ChannelIndex(channel), &kind, &id);
    // For a sample the new level is stored in the sample as well, so later plays start with it,
    // but of the channels playing now just this one is changed. Kinds other than samples and
    // videos are left alone without an error.
    if (!code && kind == 2) {
        if (lvSample *s = FindSample(id)) {
            s->volume = volume;
            SetSampleAttributesOnChannels(s->buffer, -1, volume, -1, channel - 1);
        }
    }
    UnlockChannels();
    // Called after the unlocking, with the identifier read under the lock, so the video code does
    // not run while the channels are held.
    if (!code && kind == 50) SetVideoChannelVolume(id, volume);
    return code;
}

// OpenAudio() / CloseAudio() / ForceSound(flag) / SetMasterVolume(any)
int CmdOpenAudio(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    if (sound.noSound) return 0;
    if (!sound.audioOpen) {
        int open = EnsureAudio();
        // A failed opening returns before the videos are given their sound back. A quiet failure
        // counts as success for the script.
        if (open) return open > 0 ? open : 0;
    }
    // The videos CloseAudio left playing without their sound have it again where they are.
    RestoreMediaVideosSound(L);
    return 0;
}

int CmdCloseAudio(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    // Both lists are checked before anything is stopped, so a refused CloseAudio leaves the sound
    // as it was.
    if (int code = CheckObjectListFree(*GetMusicListHead())) return code;
    if (int code = CheckObjectListFree(*GetSampleListHead())) return code;
    // The videos go on without their sound (OpenAudio gives it back).
    SilenceMediaVideos(L);
    // A music playing stops with its channel; the musics stay, to be played again.
    StopAllChannels();
    FreeAllSamples(&soundRefOps);
    // The device itself stays open, so the next command that calls EnsureAudio goes on at once.
    // The samples are gone and have to be loaded again.
    sound.audioOpen = 0;
    return 0;
}

// The flag is read when EnsureAudio tries an opening, so it changes nothing while the library's
// audio is already open.
int CmdForceSound(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    // A number counts as on unless it is 0, as the script's booleans are numbers.
    sound.forceSound = GetValueType(L, 1) == LV_TNUMBER ? ValueToNumber(L, 1) != 0 : ValueToBoolean(L, 1);
    return 0;
}

// Any arguments: the volume of the whole machine is not the applet's to set here.
int CmdSetMasterVolume(lvState *)
{
    return 0;
}


// ---- Attributes ------------------------------------------------------------------------------

int SampleAttribute(lvState *L, int attribute, lvObjectId id)
{
    lvSample *s;
    if (int code = LookupSample(id, &s)) return code;
    const lvSampleBuffer *b = s->buffer;
    // The test keeps a buffer without a frame size from causing a division by zero.
    int64_t frames = b->bytesPerFrame ? s->bytes / b->bytesPerFrame : 0;
    switch (attribute) {
    case 9: PushNumber(L, EngineToScriptFormat(s->format)); return 1;
    case 11: PushNumber(L, (double)frames); return 1;
    // Milliseconds at the current pitch, without the fraction: 44100 frames at 22050 last 2000,
    // and 1000 frames at 44100 last 22.
    case 14: PushNumber(L, std::trunc((double)frames / s->pitch * 1000)); return 1;
    case 15: PushNumber(L, s->pitch); return 1;
    case 18: {
        // Both results stay at -1 when audio is closed, so the script gets two values in every
        // state.
        int ms = -1, pass = -1;
        if (sound.audioOpen) GetSamplePlayPosition(b, &ms, &pass);
        PushNumber(L, ms);
        PushNumber(L, pass);
        return 2;
    }
    case 19: PushString(L, s->typeName); return 1;
    case 73: PushNumber(L, s->hardware); return 1;
    case 83: PushNumber(L, sound.audioOpen && IsSampleOnChannel(b)); return 1;
    case 91: PushString(L, s->nativeDecoder ? "native" : s->decoder ? s->decoder->name : "inbuilt"); return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

// ---- The audio sub-table of the plug-in interface ------------------------------------------------

// A lock keeps the sample's identifier, never its address: the sample is looked up again
// when the lock ends, so one freed meanwhile is simply gone.
struct lvSampleLock {
    lvObjectId id;   // the sample
    uint8_t *copy;   // writable locks: the copy the plug-in edits
    int readOnly;    // the data handed out is the sample's own
};

lvObjectId FromPluginId(lvPluginObjectId id) { return lvObjectId{id.number, id.handle}; }

// Gives null for an unknown sample, a missing info record, a playing sample or lack of memory. A
// read-only lock hands out the sample's own bytes, while a writable one hands out a copy that
// reaches the sample at the unlock.
void *PluginLockSample(lvPluginObjectId pid, int readOnly, void *, lvPluginSampleInfo *info)
{
    lvSample *s = FindSample(FromPluginId(pid));
    if (!s || !info || IsSampleOnChannel(s->buffer)) return nullptr;
    const lvSampleBuffer *b = s->buffer;
    size_t bytes = (size_t)(b->frames * b->bytesPerFrame);
    // A read-only lock does not set copy, and the unlock frees that field regardless, so it has to
    // start out null from this allocation.
    lvSampleLock *lock = (lvSampleLock *)AllocMemory(sizeof(lvSampleLock), 1);
    if (!lock) return nullptr;
    lock->id = FromPluginId(pid);
    lock->readOnly = readOnly != 0;
    if (!readOnly) {
        // An empty sample still asks for one byte, so a null pointer here can only mean a failed
        // allocation.
        lock->copy = (uint8_t *)AllocMemory(bytes ? bytes : 1, 0);
        if (!lock->copy) {
            FreeMemory(lock);
            return nullptr;
        }
        if (bytes) memcpy(lock->copy, b->data, bytes);
    }
    info->data = readOnly ? b->data : lock->copy;
    info->bytes = (uint32_t)bytes;
    info->frames = (uint32_t)b->frames;
    info->channels = b->channels;
    info->bits = b->bits;
    info->rate = s->pitch;
    info->flags = s->hardware ? 0 : LVP_SAMPLE_SOFTWARE;
    return lock;
}

void PluginUnlockSample(void *handle)
{
    lvSampleLock *lock = (lvSampleLock *)handle;
    if (!lock) return;
    // A read-only lock has nothing to write back, so it skips the lookup and goes straight to
    // freeing the record.
    lvSample *s = lock->readOnly ? nullptr : FindSample(lock->id);
    // The edit is applied to hardware and software samples alike; a sample that started
    // playing since the lock keeps its data, as the mixer may be reading it.
    if (s && !IsSampleOnChannel(s->buffer)) {
        ReplaceSampleData(s->buffer, lock->copy, s->buffer->frames, s->buffer->rate);
        // The engine has taken the copy over, and clearing the field keeps the line below from
        // freeing it. When the edit was not applied, the field is still set and the copy is
        // dropped there.
        lock->copy = nullptr;
    }
    FreeMemory(lock->copy);
    FreeMemory(lock);
}

int PluginInstallAudioAdapter(lvPluginRecord *record, uint32_t flags, const lvPluginTag *tags)
{
    lvRuntimeConfig *config = GetClargsRecord(nullptr);
    return InstallAudioAdapterPlugin(record, flags, tags, config ? config->numChannels : 0, InAdapterSetupPhase());
}

// Copies the plug-in's data, so the plug-in may free its own after the call. The sample goes under
// the number of the identifier, and the result is a code without any pushed values.
int PluginCreateSample(lvState *L, lvPluginObjectId pid, const lvPluginSampleInfo *info)
{
    if (!info || !info->data || info->frames == 0 || info->rate <= 0) return ERR_WRONGUSAGE;
    // Reports success although no sample is made, as the quiet commands do under NOSOUND.
    if (sound.noSound) return 0;
    // As the sound commands open it (the silent stand-in where no device opens), but the
    // plug-in hears a failure whatever FORCESOUND says.
    if (int open = EnsureAudio()) return open < 0 ? ERR_OPENAUDIO : open;
    // The signed flag matters for 8-bit data alone, so it is ignored for 16-bit input.
    uint32_t flags = info->bits == 8 && (info->flags & LVP_SAMPLE_SIGNED) ? LV_SMPF_SIGNED : 0;
    int code = ComputeSampleFormat(info->channels, info->bits, flags);
    if (code < 0 || (info->channels != 1 && info->channels != 2)) return ERR_8OR16BITONLY;
    int64_t bytes = (int64_t)info->frames * GetSampleFrameSize(code);
    uint8_t *data = (uint8_t *)AllocMemory((size_t)bytes, 0);
    if (!data) return ERR_MEM;
    memcpy(data, info->data, (size_t)bytes);
    // The engine keeps 16-bit data low byte first, so the plug-in's other order is turned in the
    // copy, not in the plug-in's memory.
    if (info->bits == 16 && (info->flags & LVP_SAMPLE_BIGENDIAN)) SwapPairs(data, bytes);
    lvSampleBuffer *buffer;
    if (int r = NewSampleBuffer(data, info->frames, info->rate, code, &buffer)) return r;
    lvObjectId id = FromPluginId(pid);
    // The new buffer is complete before the old sample goes, so bad input or lack of memory leaves
    // the old one in place.
    if (int r = RemoveSampleIfPresent(id.number, &soundRefOps)) {
        DisposeSampleBuffer(buffer);
        return r;
    }
    lvSample *s;
    return AddSample(id.number, false, buffer, !(info->flags & LVP_SAMPLE_SOFTWARE), &s);
}

// Follows FreeSample's order of lookup, use check and removal, but does not ask Quiet, so an
// unknown sample is an error for the plug-in under NOSOUND too.
int PluginFreeSample(lvState *L, lvPluginObjectId pid)
{
    lvSample *s;
    if (int code = LookupSample(FromPluginId(pid), &s)) return code;
    if (int code = CheckObjectFree(&s->header)) return code;
    RemoveSample(s, &soundRefOps);
    return 0;
}

// The functions are listed by position, so their order must match the members of lvApiAudio.
const lvApiAudio pluginAudio = {PluginLockSample, PluginUnlockSample, PluginInstallAudioAdapter, PluginCreateSample,
                                PluginFreeSample};

// ---- Tables ------------------------------------------------------------------------------------

const lvCommandEntry soundCommands[] = {
    {"LoadSample", CmdLoadSample},
    {"IsSample", CmdIsSample},
    {"FreeSample", CmdFreeSample},
    {"PlaySample", CmdPlaySample},
    {"StopSample", CmdStopSample},
    {"SetVolume", CmdSetVolume},
    {"SetPitch", CmdSetPitch},
    {"SetPanning", CmdSetPanning},
    {"WaitSampleEnd", CmdWaitSampleEnd},
    {"IsSamplePlaying", CmdIsSamplePlaying},
    {"IsSound", CmdIsSound},
    {"CreateSample", CmdCreateSample},
    {"GetSampleData", CmdGetSampleData},
    {"MixSample", CmdMixSample},
    {"CopySample", CmdCopySample},
    {"InsertSample", CmdInsertSample},
    {"SaveSample", CmdSaveSample},
    {"IsChannelPlaying", CmdIsChannelPlaying},
    {"HaveFreeChannel", CmdHaveFreeChannel},
    {"StopChannel", CmdStopChannel},
    {"GetChannels", CmdGetChannels},
    {"SetChannelVolume", CmdSetChannelVolume},
    {"OpenAudio", CmdOpenAudio},
    {"CloseAudio", CmdCloseAudio},
    {"ForceSound", CmdForceSound},
    {"SetMasterVolume", CmdSetMasterVolume},
    {nullptr, nullptr},
};

// Equal numbers in different groups do not clash, as they go to different arguments: 2 is both an
// object type and a sample format. The object types must match the numbers registered in
// OpenSoundLibrary, and the entry of nulls ends the table.
const lvConstantEntry soundConstants[] = {
    {"SAMPLE", nullptr, 2},         {"MUSIC", nullptr, 33},          {"MUSICSTREAM", nullptr, 65},
    {"ATTRTYPE", nullptr, 9},       {"ATTRNUMFRAMES", nullptr, 11},  {"ATTRDURATION", nullptr, 14},
    {"ATTRPITCH", nullptr, 15},     {"ATTRPOSITION", nullptr, 18},   {"ATTRFORMAT", nullptr, 19},
    {"ATTRBITRATE", nullptr, 20},   {"ATTRCANSEEK", nullptr, 72},    {"ATTRHARDWARE", nullptr, 73},
    {"ATTRNUMSUBSONGS", nullptr, 80}, {"ATTRCURSUBSONG", nullptr, 81}, {"ATTRPLAYING", nullptr, 83},
    {"ATTRPAUSED", nullptr, 84},    {"ATTRLOADER", nullptr, 91},     {"MONO8", nullptr, 0},
    {"MONO16", nullptr, 1},         {"STEREO8", nullptr, 2},         {"STEREO16", nullptr, 3},
    {"SMPFMT_WAVE", nullptr, 0},    {"SNDFMT_WAVE", nullptr, 0},     {"SNDFMT_SVX", nullptr, 1},
    {nullptr, nullptr, 0},
};

} // namespace

const lvCommandEntry *GetSoundCommands(void) { return soundCommands; }
const lvConstantEntry *GetSoundConstants(void) { return soundConstants; }

// Stores the pointer and not the text, so the string has to outlive its use here. OpenSoundLibrary
// resets the state, so a sink must be set after it and before the first opening of the device.
void SetSoundOutputSink(const char *sink) { sound.outputSink = sink; }
int SoundQuiet(void) { return Quiet(); }
int SoundEnsureAudio(void) { return EnsureAudio(); }

// Turns the script's channel number into the engine's index: 3 gives 2, and 0 gives -1, the same
// value PlaySample uses when no channel is named. The upper limit is not checked here.
int PlayChannelOption(int number, int *index)
{
    if (number < 0) return ERR_CHANNELRANGE;
    *index = number > 0 ? number - 1 : -1;
    return 0;
}

const lvRefOps *SoundRefOps(void) { return &soundRefOps; }

// Sets up state and tables without opening the device, which waits for the first command that
// needs it. A failing registration returns its code at once and leaves the later steps undone.
int OpenSoundLibrary(lvState *L)
{
    // Comes first because the reference functions cast this context to the script state, and the
    // music engine is given the same record below.
    soundRefOps.context = L;
    sound = lvSoundLibrary{};
    if (lvRuntimeConfig *config = GetClargsRecord(L)) {
        sound.noSound = config->noSound;
        sound.forceSound = config->forceSound;
        SetChannelCountSetting(config->numChannels);
    }
    // The object types tie each list to its attribute function, with samples answered here and
    // musics by MusicAttribute. Music streams are registered without one.
    if (int code = RegisterObjectType(2, "Samples", GetSampleListHead(), SampleAttribute, nullptr, 0)) return code;
    if (int code = RegisterObjectType(33, "Musics", GetMusicListHead(), MusicAttribute, nullptr, 0)) return code;
    if (int code = RegisterObjectType(65, "Music streams", GetMusicStreamListHead(), nullptr, nullptr, 0)) return code;
    SetPluginAudioEntries(&pluginAudio);
    SetMusicRefOps(&soundRefOps);
    InstallMusicEngine();
    // Both command tables are registered under the same library name, so scripts see the sample
    // and music commands as one library.
    if (int code = RegisterCommandTable(L, soundCommands, "sound")) return code;
    return RegisterCommandTable(L, GetMusicCommands(), "sound");
}

// Silences the channels but frees nothing and leaves the device open, so samples and musics can be
// played again.
void StopAllSound(void)
{
    StopAllChannels();
}

// The order matters: channels stop before the objects they read are freed, and the device closes
// after that. The script state must still be alive, since freeing the samples releases their
// registry references through it.
void CloseSoundLibrary(lvState *L, int full)
{
    StopAllChannels();
    FreeAllMusics();
    FreeAllMusicStreams();
    FreeAllSamples(&soundRefOps);
    CloseAudioDevice();
    sound.audioOpen = 0;
    // The adapter's plug-in is unloaded after the libraries close.
    UninstallAudioAdapter();
}

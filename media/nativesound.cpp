// nativesound.cpp - the platform's own sound decoder (the "native" loader): libsndfile
// reading through the file layer with sf_open_virtual, so linked and adapter files need
// no temporary copy. It decodes what the built-in readers refuse (MP3, Ogg Vorbis, Opus,
// FLAC, float and 24/32-bit WAVE/AIFF, u-law, A-law, ADPCM) to 16-bit signed frames.
//
// A music decoded here is decoded ahead on a worker thread into a ring of three seconds:
// the worker pauses once two seconds are queued and goes on when the reader has taken
// the queue below that, so at most three seconds are ever decoded ahead. A sample load
// decodes straight into the caller's buffer.
//
// MPEG audio is taken from libsndfile once it has named the file MPEG and decoded by
// libmpg123 itself: libsndfile ends a file at the length libmpg123 estimates from the first
// frame's bit rate, which for a variable bit rate without a Xing header is a fraction of
// the sound. libmpg123's full scan (a walk over the frame headers, no decoding) gives the
// exact length, so every MP3 loads as long as it decodes. Without libmpg123, libsndfile
// decodes it as before.
//
// A decoder that cannot seek (GSM 6.10 in a WAVE) is rewound by opening the file afresh,
// so that a music of it plays and saves from its start again.
//
// Limits: at most two channels (more: refused). One reader at a time (the script thread,
// or the stream server while the music plays); while the worker runs only it touches the
// decoder, and seeking or closing stops it first.
#include "media/media_internal.h"
#include "base/lverrors.h"
#include "platform/lvplatform.h"
#include "runtime/lists.h"
#include "media/lvmpegscan.h"
#include "media/lvmusic.h"
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <iterator>
#include <new>
#include <sndfile.h>
#define MPG123_NO_LARGENAME  // off_t is 64 bits here: the plain names are the 64-bit ones
#include <mpg123.h>
#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>
#include <opusfile.h>

#include "runtime/modules.h"

// libsndfile's functions, bound at the first native open, so that runs which decode no
// such sound never map libsndfile and its codecs (FLAC, Vorbis, Opus, mpg123, LAME).
// Every call goes through the table: a direct call would put it back among the
// executable's needs.
#define LV_SNDFILE_FUNCTIONS(X) X(sf_close) X(sf_open_virtual) X(sf_readf_float) X(sf_seek)
#define LV_SNDFILE_FIELD(f) decltype(&::f) f;
struct lvSndfileFunctions {
    LV_SNDFILE_FUNCTIONS(LV_SNDFILE_FIELD)
    int ready;
};
#undef LV_SNDFILE_FIELD
static lvSndfileFunctions sndFile;

static bool OpenSndfile(void)
{
#define LV_ENTRY(f) LV_SYSTEM_FUNCTION(sndFile, f)
    static const lvSystemFunction functions[] = {LV_SNDFILE_FUNCTIONS(LV_ENTRY)};
#undef LV_ENTRY
    static std::once_flag once;
    return BindSystemLibraryOnce(&once, &sndFile.ready, "libsndfile.so.1", "MP3, Ogg, FLAC and other sounds",
                                 functions, std::size(functions));
}

// libmpg123's functions, bound at the first MPEG audio file.
#define LV_MPG123_FUNCTIONS(X)                                                                                        \
    X(mpg123_init) X(mpg123_new) X(mpg123_delete) X(mpg123_param) X(mpg123_replace_reader_handle)                  \
    X(mpg123_open_handle) X(mpg123_close) X(mpg123_getformat) X(mpg123_format_none) X(mpg123_format)               \
    X(mpg123_scan) X(mpg123_length) X(mpg123_read) X(mpg123_seek) X(mpg123_getstate) X(mpg123_framelength)
#define LV_MPG123_FIELD(f) decltype(&::f) f;
struct lvMpg123Functions {
    LV_MPG123_FUNCTIONS(LV_MPG123_FIELD)
    int ready;
};
#undef LV_MPG123_FIELD
static lvMpg123Functions mpg;

static bool OpenMpg123(void)
{
#define LV_ENTRY(f) LV_SYSTEM_FUNCTION(mpg, f)
    static const lvSystemFunction functions[] = {LV_MPG123_FUNCTIONS(LV_ENTRY)};
#undef LV_ENTRY
    static std::once_flag once;
    bool bound = BindSystemLibraryOnce(&once, &mpg.ready, "libmpg123.so.0", "MP3 lengths", functions,
                                       std::size(functions));
    static std::once_flag init;
    if (bound) std::call_once(init, [] { mpg.mpg123_init(); });
    return bound;
}

// libFLAC's functions, bound at the first FLAC file. libsndfile's FLAC reader ends the
// sound at the first damaged frame (41,472 of 88,200 frames for one flipped bit); libFLAC
// itself finds the next frame's sync and goes on, as ffmpeg does.
#define LV_FLAC_FUNCTIONS(X)                                                                                         \
    X(FLAC__stream_decoder_new) X(FLAC__stream_decoder_delete) X(FLAC__stream_decoder_init_stream)                 \
    X(FLAC__stream_decoder_process_single) X(FLAC__stream_decoder_process_until_end_of_metadata)                   \
    X(FLAC__stream_decoder_get_state) X(FLAC__stream_decoder_seek_absolute) X(FLAC__stream_decoder_flush)          \
    X(FLAC__stream_decoder_reset)
#define LV_FLAC_FIELD(f) decltype(&::f) f;
struct lvFlacFunctions {
    LV_FLAC_FUNCTIONS(LV_FLAC_FIELD)
    int ready;
};
#undef LV_FLAC_FIELD
static lvFlacFunctions flacLib;

static bool OpenFlacLibrary(void)
{
#define LV_ENTRY(f) LV_SYSTEM_FUNCTION(flacLib, f)
    static const lvSystemFunction functions[] = {LV_FLAC_FUNCTIONS(LV_ENTRY)};
#undef LV_ENTRY
    static std::once_flag once;
    return BindSystemLibraryOnce(&once, &flacLib.ready, "libFLAC.so.12", "damaged FLAC files", functions,
                                 std::size(functions));
}

// libvorbisfile's functions, bound at the first Ogg Vorbis file. libsndfile decodes only a
// chained file's first link (two files put one after the other with cat).
#define LV_VORBISFILE_FUNCTIONS(X)                                                                                   \
    X(ov_open_callbacks) X(ov_clear) X(ov_info) X(ov_read_float) X(ov_pcm_total) X(ov_pcm_seek) X(ov_streams)     \
    X(ov_seekable)
#define LV_VORBISFILE_FIELD(f) decltype(&::f) f;
struct lvVorbisFileFunctions {
    LV_VORBISFILE_FUNCTIONS(LV_VORBISFILE_FIELD)
    int ready;
};
#undef LV_VORBISFILE_FIELD
static lvVorbisFileFunctions vorbisLib;

static bool OpenVorbisFileLibrary(void)
{
#define LV_ENTRY(f) LV_SYSTEM_FUNCTION(vorbisLib, f)
    static const lvSystemFunction functions[] = {LV_VORBISFILE_FUNCTIONS(LV_ENTRY)};
#undef LV_ENTRY
    static std::once_flag once;
    return BindSystemLibraryOnce(&once, &vorbisLib.ready, "libvorbisfile.so.3", "chained Ogg Vorbis files",
                                 functions, std::size(functions));
}

// libopusfile's functions, bound at the first Ogg Opus file, for the same reason.
#define LV_OPUSFILE_FUNCTIONS(X)                                                                                     \
    X(op_open_callbacks) X(op_free) X(op_read_float) X(op_pcm_total) X(op_pcm_seek) X(op_link_count)               \
    X(op_seekable) X(op_channel_count)
#define LV_OPUSFILE_FIELD(f) decltype(&::f) f;
struct lvOpusFileFunctions {
    LV_OPUSFILE_FUNCTIONS(LV_OPUSFILE_FIELD)
    int ready;
};
#undef LV_OPUSFILE_FIELD
static lvOpusFileFunctions opusLib;

static bool OpenOpusFileLibrary(void)
{
#define LV_ENTRY(f) LV_SYSTEM_FUNCTION(opusLib, f)
    static const lvSystemFunction functions[] = {LV_OPUSFILE_FUNCTIONS(LV_ENTRY)};
#undef LV_ENTRY
    static std::once_flag once;
    return BindSystemLibraryOnce(&once, &opusLib.ready, "libopusfile.so.0", "chained Ogg Opus files", functions,
                                 std::size(functions));
}

// The decode-ahead ring between the worker (writer) and the reader.
struct lvNativeRing {
    std::mutex lock;
    std::condition_variable changed; // data, room, the end or the stop request
    uint8_t *data = nullptr;
    int64_t size = 0;                // 3 seconds of bytes
    int64_t threshold = 0;           // 2 seconds: the worker pauses at or above it
    int64_t readPos = 0;
    int64_t queued = 0;
    int64_t highWater = 0;           // most bytes ever queued
    int end = 0;                     // the decoder ran out
    int full = 0;                    // the worker pauses
    int stop = 0;                    // the worker is told to end
    int chunkFrames = 0;             // frames the worker decodes at a time
    uint8_t *chunk = nullptr;
    lvThread *thread = nullptr;
};

struct lvNativeDecoder {
    lvVFile *file;
    SNDFILE *sf;         // libsndfile's decoder, or
    mpg123_handle *mpeg; // libmpg123's for MPEG audio, or
    FLAC__StreamDecoder *flac; // libFLAC's for FLAC, or
    OggVorbis_File *vorbis;    // libvorbisfile's for Ogg Vorbis (every link of a chain), or
    OggOpusFile *opus;         // libopusfile's for Ogg Opus (likewise)
    float *opusBuffer;         // a read of libopusfile's, in all its channels
    SF_INFO info;        // what the decoder tells (filled in for libmpg123 alike)
    int64_t base;        // file offset where the sound starts (always 0)
    char typeName[64];
    int bytesPerFrame;
    lvNativeRing *ring;  // while a worker decodes ahead
    float *decoded;      // kDecodeFrames frames as libsndfile gives them
    // libmpg123 gives every frame at its own rate and channels: a frame of another rate
    // or channels than the stream's (a damaged header, frames of another stream put in)
    // is converted to the stream's, linearly.
    long frameRate;      // what libmpg123 gives now
    int frameChannels;
    float *staged;       // kStageFrames frames of the other format
    float *converted;    // what the conversion made and no read has taken yet
    int64_t convertedFrames, convertedTaken;
    int64_t convertedReleased; // converted frames before it may be taken (the rest are held)
    int64_t otherFrames; // frames given in the other format since it began
    double phase;        // the next output frame's place in the input, from the last frame
    float last[2];       // the previous input frame (at place -1)
    int haveLast;
    int hideFlacCount;   // libsndfile is shown the FLAC's sample count as 0 (unknown)
    int64_t waveDataSizeAt; // a WAVE's data size of 0, shown as the bytes to the file's end
    uint32_t waveDataSize;
    // libFLAC gives a whole frame at a time (up to 65,535 samples): it waits here, as
    // floats in the stream's channels, until it is read.
    float *flacFrame;
    int64_t flacFrameFrames, flacFrameTaken;
    int flacHaveInfo;    // STREAMINFO was read
    // libvorbisfile: each link of a chain at its own rate and channels; where they are not
    // the first link's, its sound is converted to them (as libmpg123's frames of another
    // format are). oggLinks holds each link's frames in the stream's rate, for lengths
    // and seeks.
    int64_t *oggLinkFrames;
    int oggLinks;
    int holdLone;        // a short run of another format is held back (MPEG audio only)
    int oggStreamed;  // an Ogg Vorbis read straight through, never sought
};

// The most frames libopusfile gives at a time (120 ms at 48 kHz), and channels it decodes.
constexpr long kOpusBlock = 5760;
constexpr int kOpusMostChannels = 8;
// Frames decoded at a time into the float buffer.
constexpr sf_count_t kDecodeFrames = 4096;
// Frames of another format decoded at a time, and what they can become (at most six
// times as many: 8 to 48 kHz) with a lone frame's held before them.
constexpr int64_t kStageFrames = 1152;
constexpr int64_t kConvertedFrames = 2 * (6 * kStageFrames + 8);
// A format that lasts no longer than one frame (a damaged header: a flipped rate or
// version bit) is no sound of the stream's: what it gave is held back, and dropped when
// the stream's own format comes again. A run of frames of another rate is converted.
constexpr int64_t kLoneFrames = 1152;
// Bytes looked through for the first MPEG frame of a file nothing else opens.
constexpr long kMpegResyncBytes = 1 << 20;
// The most frames a FLAC's count looks for (over three hours at 192 kHz).
constexpr sf_count_t kMaxCountedFrames = (sf_count_t)1 << 31;
// Frames decoded ahead of a seek's place: a Layer III frame takes up to 511 bytes of its
// data from the frames before it (some twenty of the smallest). libmpg123's few gave a
// VBR file's first 2,000 frames after a seek as noise.
constexpr long kMpegPreFrames = 24;
// Every rate MPEG audio has.
constexpr long kMpegRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

namespace {

sf_count_t VirtualLength(void *user)
{
    return GetVFileSize(((lvNativeDecoder *)user)->file);
}

sf_count_t VirtualSeek(sf_count_t offset, int whence, void *user)
{
    lvVFile *f = ((lvNativeDecoder *)user)->file;
    // The file layer's origins: 0 current, 1 start, 2 end.
    int origin = whence == SEEK_SET ? 1 : whence == SEEK_END ? 2 : 0;
    if (SeekVFile(f, offset, origin) < 0) return -1;
    return SeekVFile(f, 0, 0);
}

// Where a FLAC's STREAMINFO keeps its 36-bit sample count: the low four bits of the
// first byte and the four after it.
constexpr int64_t kFlacCountAt = 21, kFlacCountEnd = 26;

sf_count_t VirtualRead(void *ptr, sf_count_t count, void *user)
{
    lvNativeDecoder *d = (lvNativeDecoder *)user;
    int64_t at = d->hideFlacCount ? SeekVFile(d->file, 0, 0) : -1;
    int64_t got = ReadVFile(d->file, ptr, count);
    if (got <= 0) return 0;
    // libsndfile ends a FLAC at the count its header gives (4,410 of 88,200 frames when it
    // says so); shown none, it decodes every frame there is.
    for (int64_t i = std::max(at, kFlacCountAt); at >= 0 && i < std::min(at + got, kFlacCountEnd); i++)
        ((uint8_t *)ptr)[i - at] &= i == kFlacCountAt ? 0xF0 : 0;
    if (d->waveDataSizeAt > 0) {
        at = SeekVFile(d->file, 0, 0) - got;
        for (int64_t i = std::max(at, d->waveDataSizeAt); i < std::min(at + got, d->waveDataSizeAt + 4); i++)
            ((uint8_t *)ptr)[i - at] = (uint8_t)(d->waveDataSize >> (8 * (i - d->waveDataSizeAt)));
    }
    return got;
}

sf_count_t VirtualWrite(const void *, sf_count_t, void *) { return 0; }

sf_count_t VirtualTell(void *user) { return SeekVFile(((lvNativeDecoder *)user)->file, 0, 0); }

// libmpg123's reader over the file layer.
ssize_t MpegRead(void *user, void *to, size_t bytes) { return (ssize_t)VirtualRead(to, (sf_count_t)bytes, user); }
off_t MpegSeek(void *user, off_t offset, int whence) { return (off_t)VirtualSeek(offset, whence, user); }

// ---- libFLAC ----------------------------------------------------------------------------

// The most samples a FLAC frame holds.
constexpr int64_t kFlacMostBlock = 65535;

FLAC__StreamDecoderReadStatus FlacRead(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes, void *user)
{
    // Shown no sample count, libFLAC seeks anywhere its frames go (a count too small
    // refused every seek past it).
    int64_t got = *bytes ? (int64_t)VirtualRead(buffer, (sf_count_t)*bytes, user) : 0;
    *bytes = got > 0 ? (size_t)got : 0;
    return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderSeekStatus FlacSeek(const FLAC__StreamDecoder *, FLAC__uint64 offset, void *user)
{
    return SeekVFile(((lvNativeDecoder *)user)->file, (int64_t)offset, 1) < 0 ? FLAC__STREAM_DECODER_SEEK_STATUS_ERROR
                                                                             : FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus FlacTell(const FLAC__StreamDecoder *, FLAC__uint64 *offset, void *user)
{
    int64_t at = SeekVFile(((lvNativeDecoder *)user)->file, 0, 0);
    if (at < 0) return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    *offset = (FLAC__uint64)at;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus FlacLength(const FLAC__StreamDecoder *, FLAC__uint64 *length, void *user)
{
    int64_t size = GetVFileSize(((lvNativeDecoder *)user)->file);
    if (size < 0) return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
    *length = (FLAC__uint64)size;
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool FlacEof(const FLAC__StreamDecoder *, void *user)
{
    lvVFile *f = ((lvNativeDecoder *)user)->file;
    int64_t size = GetVFileSize(f);
    return size >= 0 && SeekVFile(f, 0, 0) >= size;
}

// A frame as floats in the stream's channels (a frame of one channel in a stereo stream is
// given to both; of more, the first ones are taken).
FLAC__StreamDecoderWriteStatus FlacWrite(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                         const FLAC__int32 *const buffer[], void *user)
{
    lvNativeDecoder *d = (lvNativeDecoder *)user;
    const int64_t frames = std::min<int64_t>(frame->header.blocksize, kFlacMostBlock);
    const int out = d->info.channels, in = (int)frame->header.channels;
    const unsigned bits = frame->header.bits_per_sample;
    if (!d->flacFrame || out < 1 || out > 2 || in < 1 || bits < 4 || bits > 32) {
        d->flacFrameFrames = d->flacFrameTaken = 0;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    const float scale = (float)std::ldexp(1.0, -(int)(bits - 1));
    for (int c = 0; c < out; c++) {
        const FLAC__int32 *from = buffer[c < in ? c : 0];
        for (int64_t i = 0; i < frames; i++) d->flacFrame[i * out + c] = (float)from[i] * scale;
    }
    d->flacFrameFrames = frames;
    d->flacFrameTaken = 0;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacMetadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *metadata, void *user)
{
    lvNativeDecoder *d = (lvNativeDecoder *)user;
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || d->flacHaveInfo) return;
    const FLAC__StreamMetadata_StreamInfo &info = metadata->data.stream_info;
    d->info.samplerate = (int)std::min<unsigned>(info.sample_rate, INT_MAX);
    d->info.channels = (int)info.channels;
    d->info.frames = (sf_count_t)info.total_samples;
    d->flacHaveInfo = 1;
}

// A damaged frame is skipped (libFLAC looks for the next frame's sync): nothing to say.
void FlacError(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *) {}

// libFLAC's decoder over the file from its start, its STREAMINFO read; false when it is
// no FLAC libFLAC opens.
bool OpenFlacDecoder(lvNativeDecoder *d)
{
    if (!OpenFlacLibrary() || SeekVFile(d->file, 0, 1) < 0) return false;
    if (!d->flacFrame) d->flacFrame = (float *)AllocMemory(sizeof(float) * 2 * kFlacMostBlock, 0);
    FLAC__StreamDecoder *f = d->flacFrame ? flacLib.FLAC__stream_decoder_new() : nullptr;
    if (!f) return false;
    memset(&d->info, 0, sizeof d->info);
    d->flacHaveInfo = 0;
    d->flacFrameFrames = d->flacFrameTaken = 0;
    const bool seekable = !IsVFileUnseekable(d->file);
    bool ok = flacLib.FLAC__stream_decoder_init_stream(f, FlacRead, seekable ? FlacSeek : nullptr,
                                                       seekable ? FlacTell : nullptr, seekable ? FlacLength : nullptr,
                                                       FlacEof, FlacWrite, FlacMetadata, FlacError,
                                                       d) == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
              flacLib.FLAC__stream_decoder_process_until_end_of_metadata(f) && d->flacHaveInfo;
    if (!ok) {
        flacLib.FLAC__stream_decoder_delete(f);
        return false;
    }
    d->flac = f;
    d->info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    d->info.seekable = seekable ? 1 : 0;
    return true;
}

// Copies up to wanted frames of what waits in from (available frames, *taken of them
// gone) to to; the frames copied.
int64_t TakeWaiting(float *to, int64_t wanted, const float *from, int64_t available, int64_t *taken, int channels)
{
    int64_t n = std::min<int64_t>(wanted, available - *taken);
    memcpy(to, from + *taken * channels, sizeof(float) * n * channels);
    *taken += n;
    return n;
}

sf_count_t DecodeFlacFrames(lvNativeDecoder *d, float *to, sf_count_t frames)
{
    const int channels = d->info.channels;
    sf_count_t done = 0;
    // A call that gives no frame has read metadata or junk; a long run of them with the
    // state unchanged is a decoder going nowhere.
    for (int idle = 0; done < frames && idle < 4096;) {
        if (d->flacFrameTaken < d->flacFrameFrames) {
            done += TakeWaiting(to + done * channels, frames - done, d->flacFrame, d->flacFrameFrames, &d->flacFrameTaken,
                                channels);
            idle = 0;
            continue;
        }
        if (flacLib.FLAC__stream_decoder_get_state(d->flac) >= FLAC__STREAM_DECODER_END_OF_STREAM) break;
        d->flacFrameFrames = d->flacFrameTaken = 0;
        if (!flacLib.FLAC__stream_decoder_process_single(d->flac)) break;
        if (d->flacFrameFrames == 0) idle++;
    }
    return done;
}

bool SeekFlac(lvNativeDecoder *d, sf_count_t frame)
{
    d->flacFrameFrames = d->flacFrameTaken = 0;
    if (frame == 0)
        return flacLib.FLAC__stream_decoder_reset(d->flac) &&
               flacLib.FLAC__stream_decoder_process_until_end_of_metadata(d->flac);
    if (flacLib.FLAC__stream_decoder_seek_absolute(d->flac, (FLAC__uint64)frame)) return true;
    // A failed seek leaves libFLAC wanting a flush before it decodes again.
    if (flacLib.FLAC__stream_decoder_get_state(d->flac) == FLAC__STREAM_DECODER_SEEK_ERROR)
        flacLib.FLAC__stream_decoder_flush(d->flac);
    d->flacFrameFrames = d->flacFrameTaken = 0;
    return false;
}

// ---- libvorbisfile ------------------------------------------------------------------------

size_t VorbisRead(void *to, size_t size, size_t count, void *user)
{
    if (size == 0 || count == 0) return 0;
    int64_t got = ReadVFile(((lvNativeDecoder *)user)->file, to, (int64_t)(size * count));
    return got > 0 ? (size_t)got / size : 0;
}

int VorbisSeek(void *user, ogg_int64_t offset, int whence)
{
    int origin = whence == SEEK_SET ? 1 : whence == SEEK_END ? 2 : 0;
    return SeekVFile(((lvNativeDecoder *)user)->file, (int64_t)offset, origin) < 0 ? -1 : 0;
}

long VorbisTell(void *user) { return (long)SeekVFile(((lvNativeDecoder *)user)->file, 0, 0); }

// libvorbisfile's decoder over the file from its start: the first link's rate and
// channels, and (when it can seek) every link's length in that rate.
bool OpenVorbisDecoder(lvNativeDecoder *d)
{
    if (!OpenVorbisFileLibrary() || SeekVFile(d->file, 0, 1) < 0) return false;
    OggVorbis_File *vf = (OggVorbis_File *)AllocMemory(sizeof(OggVorbis_File), 1);
    if (!vf) return false;
    const bool seekable = !IsVFileUnseekable(d->file) && !d->oggStreamed;
    ov_callbacks callbacks = {VorbisRead, seekable ? VorbisSeek : nullptr, nullptr, seekable ? VorbisTell : nullptr};
    if (vorbisLib.ov_open_callbacks(d, vf, nullptr, 0, callbacks) != 0) {
        FreeMemory(vf);  // libvorbisfile cleared what it made
        return false;
    }
    vorbis_info *first = vorbisLib.ov_info(vf, 0);
    long links = seekable && vorbisLib.ov_seekable(vf) ? vorbisLib.ov_streams(vf) : 0;
    int64_t *lengths = links > 0 ? (int64_t *)AllocMemory(sizeof(int64_t) * (size_t)links, 1) : nullptr;
    if (!first || first->rate <= 0 || first->channels < 1 || (links > 0 && !lengths)) {
        vorbisLib.ov_clear(vf);
        FreeMemory(vf);
        FreeMemory(lengths);
        return false;
    }
    memset(&d->info, 0, sizeof d->info);
    d->info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    d->info.samplerate = first->rate > INT_MAX ? INT_MAX : (int)first->rate;
    d->info.channels = first->channels;
    d->info.seekable = links > 0 ? 1 : 0;
    int64_t total = 0;
    for (long i = 0; i < links; i++) {
        vorbis_info *vi = vorbisLib.ov_info(vf, (int)i);
        ogg_int64_t pcm = vorbisLib.ov_pcm_total(vf, (int)i);
        lengths[i] = vi && vi->rate > 0 && pcm > 0 ? (int64_t)((double)pcm * first->rate / vi->rate) : 0;
        total += lengths[i];
    }
    d->info.frames = total;
    FreeMemory(d->oggLinkFrames);
    d->oggLinkFrames = lengths;
    d->oggLinks = (int)links;
    d->vorbis = vf;
    d->frameRate = first->rate;
    d->frameChannels = std::min(first->channels, 2);
    d->haveLast = 0;
    d->convertedFrames = d->convertedTaken = d->convertedReleased = d->otherFrames = 0;
    return true;
}

int OpusRead(void *user, unsigned char *to, int bytes)
{
    int64_t got = bytes > 0 ? ReadVFile(((lvNativeDecoder *)user)->file, to, bytes) : 0;
    return got < 0 ? -1 : (int)got;
}

int OpusSeek(void *user, opus_int64 offset, int whence)
{
    int origin = whence == SEEK_SET ? 1 : whence == SEEK_END ? 2 : 0;
    return SeekVFile(((lvNativeDecoder *)user)->file, (int64_t)offset, origin) < 0 ? -1 : 0;
}

opus_int64 OpusTell(void *user) { return SeekVFile(((lvNativeDecoder *)user)->file, 0, 0); }

// libopusfile's decoder over the file from its start: 48 kHz, the first link's channels,
// and (when it can seek) every link's length.
bool OpenOpusDecoder(lvNativeDecoder *d)
{
    if (!OpenOpusFileLibrary() || SeekVFile(d->file, 0, 1) < 0) return false;
    if (!d->opusBuffer)
        d->opusBuffer = (float *)AllocMemory(sizeof(float) * kOpusBlock * kOpusMostChannels, 0);
    if (!d->opusBuffer) return false;
    const bool seekable = !IsVFileUnseekable(d->file) && !d->oggStreamed;
    OpusFileCallbacks callbacks = {OpusRead, seekable ? OpusSeek : nullptr, seekable ? OpusTell : nullptr, nullptr};
    int error = 0;
    OggOpusFile *of = opusLib.op_open_callbacks(d, &callbacks, nullptr, 0, &error);
    if (!of) return false;
    const int channels = opusLib.op_channel_count(of, 0);
    int links = seekable && opusLib.op_seekable(of) ? opusLib.op_link_count(of) : 0;
    int64_t *lengths = links > 0 ? (int64_t *)AllocMemory(sizeof(int64_t) * (size_t)links, 1) : nullptr;
    if (channels < 1 || (links > 0 && !lengths)) {
        opusLib.op_free(of);
        FreeMemory(lengths);
        return false;
    }
    memset(&d->info, 0, sizeof d->info);
    d->info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
    d->info.samplerate = 48000;
    d->info.channels = channels;
    d->info.seekable = links > 0 ? 1 : 0;
    for (int i = 0; i < links; i++) d->info.frames += lengths[i] = std::max<int64_t>(0, opusLib.op_pcm_total(of, i));
    FreeMemory(d->oggLinkFrames);
    d->oggLinkFrames = lengths;
    d->oggLinks = links;
    d->opus = of;
    d->frameRate = 48000;
    d->frameChannels = std::min(channels, 2);
    d->haveLast = 0;
    d->convertedFrames = d->convertedTaken = d->convertedReleased = d->otherFrames = 0;
    return true;
}

// The buffers that frames of another rate or channels are converted through.
bool MakeConversionBuffers(lvNativeDecoder *d)
{
    if (d->staged) return true;
    d->staged = (float *)AllocMemory(sizeof(float) * 2 * kStageFrames, 0);
    d->converted = (float *)AllocMemory(sizeof(float) * 2 * kConvertedFrames, 0);
    if (d->staged && d->converted) return true;
    FreeMemory(d->staged);
    FreeMemory(d->converted);
    d->staged = d->converted = nullptr;
    return false;
}

void ConvertStaged(lvNativeDecoder *d, int64_t frames);

// Up to max frames of the chained decoder (libvorbisfile's or libopusfile's) into into,
// interleaved, at the link's own rate and in its first two channels (*rate, *channels):
// the frames, 0 at the end, below 0 for a hole (a lost or damaged page) or a damaged link.
long ReadOggLink(lvNativeDecoder *d, float *into, long max, long *rate, int *channels)
{
    long got = 0;
    int in = 0;
    if (d->vorbis) {
        float **pcm = nullptr;
        int link = 0;
        got = vorbisLib.ov_read_float(d->vorbis, &pcm, (int)max, &link);
        vorbis_info *vi = got > 0 ? vorbisLib.ov_info(d->vorbis, -1) : nullptr;
        if (got > 0 && (!vi || vi->rate <= 0 || vi->channels < 1)) return 0;
        if (got <= 0) return got;
        *rate = vi->rate;
        in = vi->channels;
        for (long i = 0; i < got; i++)
            for (int c = 0; c < std::min(in, 2); c++) into[i * std::min(in, 2) + c] = pcm[c][i];
    } else {
        int link = 0;
        got = opusLib.op_read_float(d->opus, d->opusBuffer, (int)(std::min(max, kOpusBlock) * kOpusMostChannels), &link);
        in = got > 0 ? opusLib.op_channel_count(d->opus, link) : 0;
        if (got > 0 && (in < 1 || in > kOpusMostChannels)) return 0;
        if (got <= 0) return got;
        *rate = 48000;
        for (long i = 0; i < got; i++)
            for (int c = 0; c < std::min(in, 2); c++) into[i * std::min(in, 2) + c] = d->opusBuffer[i * in + c];
    }
    *channels = std::min(in, 2);
    return got;
}

sf_count_t DecodeOggFrames(lvNativeDecoder *d, float *to, sf_count_t frames)
{
    const int channels = d->info.channels;
    sf_count_t done = 0;
    if (!MakeConversionBuffers(d)) return 0;
    // A hole or a damaged link is passed over; a run of nothing else ends the read.
    for (int faults = 0; done < frames && faults < 64;) {
        if (d->convertedTaken < d->convertedReleased) {
            done += TakeWaiting(to + done * channels, frames - done, d->converted, d->convertedReleased,
                                &d->convertedTaken, channels);
            continue;
        }
        // A stage of frames, and what it becomes, stays within the buffers.
        const long want = (long)std::max<int64_t>(
            1, std::min<int64_t>(kStageFrames, (kConvertedFrames - 2) * d->frameRate / d->info.samplerate));
        long rate = 0;
        int in = 0;
        long got = ReadOggLink(d, d->staged, want, &rate, &in);
        if (got == 0) break;
        if (got < 0) {
            faults++;
            continue;
        }
        faults = 0;
        if (rate != d->frameRate || in != d->frameChannels) {
            // A link of another format: what it gives is converted from its first frame.
            d->frameRate = rate;
            d->frameChannels = in;
            d->haveLast = 0;
        }
        if (rate == d->info.samplerate && in == channels && got <= frames - done) {
            memcpy(to + done * channels, d->staged, sizeof(float) * got * channels);
            done += got;
            d->haveLast = 0;
        } else {
            ConvertStaged(d, got);  // a rate or channels of its own, or more than wanted
        }
    }
    return done;
}

// The chained decoder's link i: its rate and its frames at that rate; false when unknown.
bool OggLink(lvNativeDecoder *d, int i, long *rate, int64_t *pcm)
{
    if (d->vorbis) {
        vorbis_info *vi = vorbisLib.ov_info(d->vorbis, i);
        *rate = vi ? vi->rate : 0;
        *pcm = vorbisLib.ov_pcm_total(d->vorbis, i);
    } else {
        *rate = 48000;
        *pcm = opusLib.op_pcm_total(d->opus, i);
    }
    return *rate > 0 && *pcm >= 0;
}

bool SeekOgg(lvNativeDecoder *d, sf_count_t frame)
{
    d->convertedFrames = d->convertedTaken = d->convertedReleased = d->otherFrames = 0;
    d->haveLast = 0;
    // The link that holds the frame, and the place in it at the link's own rate.
    int64_t before = 0, pcm = 0;
    for (int i = 0; i < d->oggLinks; i++) {
        long rate = 0;
        int64_t linkPcm = 0;
        if (!OggLink(d, i, &rate, &linkPcm)) return false;
        if (frame < before + d->oggLinkFrames[i] || i == d->oggLinks - 1) {
            pcm += std::min<int64_t>(linkPcm, (int64_t)((double)(frame - before) * rate / d->info.samplerate));
            return d->vorbis ? vorbisLib.ov_pcm_seek(d->vorbis, pcm) == 0 : opusLib.op_pcm_seek(d->opus, pcm) == 0;
        }
        before += d->oggLinkFrames[i];
        pcm += linkPcm;
    }
    return false;
}

// The frames in d->staged (at d->frameRate and d->frameChannels) converted to the
// stream's rate and channels into d->converted.
void ConvertStaged(lvNativeDecoder *d, int64_t frames)
{
    const int in = d->frameChannels, out = d->info.channels;
    auto at = [&](int64_t i, int c) {
        if (i < 0) return d->last[c];
        const float *f = d->staged + i * in;
        return in == out ? f[c] : in == 1 ? f[0] : 0.5f * (f[0] + f[1]);
    };
    const double step = (double)d->frameRate / d->info.samplerate;
    if (!d->haveLast) d->phase = 0.0;
    // What was taken goes; what is held stays in front.
    int64_t made = d->convertedFrames - d->convertedTaken;
    memmove(d->converted, d->converted + d->convertedTaken * out, sizeof(float) * made * out);
    d->convertedReleased -= d->convertedTaken;
    while (d->phase <= (double)(frames - 1) && made < kConvertedFrames) {
        int64_t i = (int64_t)std::floor(d->phase);
        float part = (float)(d->phase - (double)i);
        for (int c = 0; c < out; c++) {
            float a = at(i, c), b = i + 1 < frames ? at(i + 1, c) : a;
            d->converted[made * out + c] = a + (b - a) * part;
        }
        made++;
        d->phase += step;
    }
    for (int c = 0; c < out; c++) d->last[c] = at(frames - 1, c);
    d->haveLast = 1;
    d->phase -= (double)frames;
    d->convertedFrames = made;
    d->convertedTaken = 0;
    d->otherFrames += frames;
    if (!d->holdLone || d->otherFrames > kLoneFrames) d->convertedReleased = made;
}

// Up to frames frames as floats from whichever decoder the file has.
sf_count_t DecodeFloatFrames(lvNativeDecoder *d, float *to, sf_count_t frames)
{
    if (d->flac) return DecodeFlacFrames(d, to, frames);
    if (d->vorbis || d->opus) return DecodeOggFrames(d, to, frames);
    if (!d->mpeg) return sndFile.sf_readf_float(d->sf, to, frames);
    const int channels = d->info.channels;
    sf_count_t done = 0;
    bool over = false;
    // A frame may give no sound (the encoder's delay dropped at the start): only a run of
    // such reads with nothing between them ends the read.
    for (int empty = 0; done < frames && empty < 64;) {
        if (d->convertedTaken < d->convertedReleased) {
            done += TakeWaiting(to + done * channels, frames - done, d->converted, d->convertedReleased,
                                &d->convertedTaken, channels);
            continue;
        }
        if (over) break;
        const bool same = d->frameRate == d->info.samplerate && d->frameChannels == channels;
        if (!same && !MakeConversionBuffers(d)) break;
        const size_t frameBytes = sizeof(float) * (size_t)(same ? channels : d->frameChannels);
        unsigned char *into = same ? (unsigned char *)(to + done * channels) : (unsigned char *)d->staged;
        size_t wanted = same ? (size_t)(frames - done) * frameBytes : (size_t)kStageFrames * frameBytes;
        size_t got = 0;
        int code = mpg.mpg123_read(d->mpeg, into, wanted, &got);
        int64_t whole = (int64_t)(got / frameBytes);
        if (same) {
            done += whole;
            if (whole) d->haveLast = 0;
        } else if (whole) {
            ConvertStaged(d, whole);
        }
        empty = whole ? 0 : empty + 1;
        if (code == MPG123_NEW_FORMAT) {
            long rate = 0;
            int count = 0, encoding = 0;
            if (mpg.mpg123_getformat(d->mpeg, &rate, &count, &encoding) != MPG123_OK || rate <= 0 || count < 1 ||
                count > 2)
                break;
            if (rate != d->frameRate || count != d->frameChannels) {
                // A lone frame of another format is dropped; a run's sound stays to be taken.
                d->convertedFrames = d->convertedReleased;
                d->haveLast = 0;
                d->otherFrames = 0;
            }
            d->frameRate = rate;
            d->frameChannels = count;
        } else if (code != MPG123_OK) {
            over = true;  // what was converted and let go is still taken
        }
    }
    return done;
}

// The decoder at frame; false when it cannot go there.
bool SeekDecoder(lvNativeDecoder *d, sf_count_t frame)
{
    if (d->flac) return SeekFlac(d, frame);
    if (d->vorbis || d->opus) return SeekOgg(d, frame);
    if (d->mpeg) {
        d->convertedFrames = d->convertedTaken = d->convertedReleased = d->otherFrames = 0;
        d->haveLast = 0;
        return mpg.mpg123_seek(d->mpeg, (off_t)frame, SEEK_SET) == (off_t)frame;
    }
    return sndFile.sf_seek(d->sf, frame, SEEK_SET) >= 0;
}

bool HasDecoder(const lvNativeDecoder *d) { return d->sf || d->mpeg || d->flac || d->vorbis || d->opus; }

void CloseDecoder(lvNativeDecoder *d)
{
    if (d->sf) sndFile.sf_close(d->sf);
    if (d->mpeg) {
        mpg.mpg123_close(d->mpeg);
        mpg.mpg123_delete(d->mpeg);
    }
    if (d->flac) flacLib.FLAC__stream_decoder_delete(d->flac);
    if (d->vorbis) {
        vorbisLib.ov_clear(d->vorbis);
        FreeMemory(d->vorbis);
    }
    d->sf = nullptr;
    d->mpeg = nullptr;
    d->flac = nullptr;
    if (d->opus) opusLib.op_free(d->opus);
    d->vorbis = nullptr;
    d->opus = nullptr;
    FreeMemory(d->opusBuffer);
    d->opusBuffer = nullptr;
    FreeMemory(d->flacFrame);
    FreeMemory(d->oggLinkFrames);
    d->flacFrame = nullptr;
    d->oggLinkFrames = nullptr;
    d->oggLinks = 0;
    // The buffers of frames at another rate go with the decoder (made again when needed).
    FreeMemory(d->staged);
    FreeMemory(d->converted);
    d->staged = d->converted = nullptr;
    d->convertedFrames = d->convertedTaken = d->convertedReleased = 0;
}

// libsndfile's decoder over the file from its start.
bool OpenSndfileDecoder(lvNativeDecoder *d)
{
    if (SeekVFile(d->file, 0, 1) < 0) return false;
    memset(&d->info, 0, sizeof d->info);
    SF_VIRTUAL_IO io = {VirtualLength, VirtualSeek, VirtualRead, VirtualWrite, VirtualTell};
    d->sf = sndFile.sf_open_virtual(&io, SFM_READ, &d->info, d);
    return d->sf != nullptr;
}

// libmpg123's decoder for an MPEG audio file (in place of libsndfile's when it has one),
// as floats at the first frame's rate and channels, with its exact length from the full
// scan (a file that cannot seek keeps the estimate). resync: how many bytes before the
// first frame are looked through (junk that cutters and rippers leave, a tag whose size is
// wrong; 0: no limit, so junk between frames is skipped as ffmpeg skips it, where
// libmpg123's own limit of 1,024 bytes ended the sound there). False leaves libsndfile's
// decoder as it was.
// A libmpg123 handle open on the file from its start, quiet, giving floats at every MPEG
// rate; nullptr when it does not open. Every rate is allowed so that a frame of another
// rate is given as it is and converted here (a fixed rate made libmpg123 end the stream
// at such a frame).
mpg123_handle *OpenMpegHandle(lvNativeDecoder *d, long resync, long *rate, int *channels)
{
    if (SeekVFile(d->file, 0, 1) < 0) return nullptr;
    mpg123_handle *h = mpg.mpg123_new(nullptr, nullptr);
    if (!h) return nullptr;
    int encoding = 0;
    // Quiet: the library's complaints about a file never reach the applet's stderr.
    const long flags = MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET;
    bool ok = mpg.mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0) == MPG123_OK &&
              mpg.mpg123_param(h, MPG123_ADD_FLAGS, flags, 0) == MPG123_OK &&
              mpg.mpg123_param(h, MPG123_RESYNC_LIMIT, resync ? resync : -1, 0) == MPG123_OK &&
              mpg.mpg123_param(h, MPG123_PREFRAMES, kMpegPreFrames, 0) == MPG123_OK &&
              mpg.mpg123_format_none(h) == MPG123_OK;
    for (long r : kMpegRates)
        ok = ok && mpg.mpg123_format(h, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) == MPG123_OK;
    ok = ok && mpg.mpg123_replace_reader_handle(h, MpegRead, MpegSeek, nullptr) == MPG123_OK &&
         mpg.mpg123_open_handle(h, d) == MPG123_OK &&
         mpg.mpg123_getformat(h, rate, channels, &encoding) == MPG123_OK && *rate > 0 &&
         *rate <= LV_MAX_CAPTURE_RATE && (*channels == 1 || *channels == 2);
    if (!ok) {
        mpg.mpg123_close(h);
        mpg.mpg123_delete(h);
        return nullptr;
    }
    return h;
}

bool SwitchToMpg123(lvNativeDecoder *d, long resync = 0)
{
    if (!OpenMpg123()) return false;
    long rate = 0;
    int channels = 0;
    mpg123_handle *h = OpenMpegHandle(d, resync, &rate, &channels);
    bool ok = h != nullptr;
    bool seekable = ok && !IsVFileUnseekable(d->file);
    if (seekable && mpg.mpg123_scan(h) != MPG123_OK) ok = false;
    off_t length = ok ? mpg.mpg123_length(h) : 0;
    // The full scan gives up the encoder's delay and padding of a LAME tag whose frame
    // count is not the file's (a cut file): its length is then every frame's sound. A
    // handle that has not scanned keeps them, and drops the delay at the start as ffmpeg
    // does (the padding lies past the end of a cut file).
    long delay = -1, frames = ok ? (long)mpg.mpg123_framelength(h) : 0;
    double unused = 0;
    const long spf = rate < 32000 ? 576 : 1152;
    if (ok && seekable && mpg.mpg123_getstate(h, MPG123_ENC_DELAY, &delay, &unused) == MPG123_OK && delay > 0 &&
        frames > 0 && length == (off_t)frames * spf) {
        long rate2 = 0;
        int channels2 = 0;
        mpg123_handle *kept = OpenMpegHandle(d, resync, &rate2, &channels2);
        if (kept && rate2 == rate && channels2 == channels) {
            mpg.mpg123_close(h);
            mpg.mpg123_delete(h);
            h = kept;
            length -= delay + 529;  // the decoder's own delay follows the encoder's
        } else if (kept) {
            mpg.mpg123_close(kept);
            mpg.mpg123_delete(kept);
        }
    }
    if (!ok) {
        if (h) {
            mpg.mpg123_close(h);
            mpg.mpg123_delete(h);
        }
        // libmpg123 read the file from under libsndfile's decoder: it starts again.
        if (d->sf) {
            sndFile.sf_close(d->sf);
            d->sf = nullptr;
            OpenSndfileDecoder(d);
        }
        return false;
    }
    if (d->sf) sndFile.sf_close(d->sf);
    d->sf = nullptr;
    d->mpeg = h;
    d->holdLone = 1;
    memset(&d->info, 0, sizeof d->info);
    d->info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    d->info.samplerate = (int)rate;
    d->info.channels = channels;
    d->info.frames = length > 0 ? (sf_count_t)length : 0;
    d->info.seekable = seekable ? 1 : 0;
    d->frameRate = rate;
    d->frameChannels = channels;
    d->haveLast = 0;
    d->convertedFrames = d->convertedTaken = d->convertedReleased = d->otherFrames = 0;
    return true;
}

// A decoder that cannot seek goes back to the start by opening the file afresh; false
// when that fails (the decoder is then gone: every read ends at once).
bool ReopenDecoder(lvNativeDecoder *d)
{
    bool mpeg = d->mpeg != nullptr, flac = d->flac != nullptr, vorbis = d->vorbis != nullptr, opus = d->opus != nullptr;
    SF_INFO before = d->info;
    CloseDecoder(d);
    // MPEG audio goes to libmpg123 as at the open (junk in front looked through).
    bool opened = mpeg     ? SwitchToMpg123(d, kMpegResyncBytes)
                  : flac   ? OpenFlacDecoder(d)
                  : vorbis ? OpenVorbisDecoder(d)
                  : opus   ? OpenOpusDecoder(d)
                           : OpenSndfileDecoder(d);
    if (!opened) {
        CloseDecoder(d);
        return false;
    }
    // The same file gives the same stream; the length the first open found stands.
    if (d->info.channels != before.channels || d->info.samplerate != before.samplerate) {
        CloseDecoder(d);
        return false;
    }
    d->info = before;
    return true;
}

// Reads up to frames frames as 16-bit values: decoded as floats (integer formats come out
// at 1/32768 steps, so 16-bit data returns exact) and rounded to 16 bits, clipped at the
// range's ends. libsndfile's own short reads give a float file's values unscaled (near
// silence) or, asked to scale, normalised to the file's peak, and a lossy decode that
// overshoots full scale wraps round to the other sign.
sf_count_t ReadShortFrames(lvNativeDecoder *d, int16_t *out, sf_count_t frames)
{
    const int channels = d->info.channels;
    sf_count_t done = 0;
    while (done < frames) {
        sf_count_t want = frames - done < kDecodeFrames ? frames - done : kDecodeFrames;
        sf_count_t got = HasDecoder(d) ? DecodeFloatFrames(d, d->decoded, want) : 0;
        if (got <= 0) break;
        int16_t *to = out + done * channels;
        for (sf_count_t i = 0; i < got * channels; i++) {
            float v = d->decoded[i] * 32768.0f;
            // NaN compares false both ways and becomes 0.
            to[i] = v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : v == v ? (int16_t)lrintf(v) : 0;
        }
        done += got;
        if (got < want) break;
    }
    return done;
}

const char *MajorName(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV: return "RIFF WAVE";
    case SF_FORMAT_AIFF: return "AIFF";
    case SF_FORMAT_AU: return "Sun AU";
    case SF_FORMAT_FLAC: return "FLAC";
    case SF_FORMAT_OGG: return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "Ogg Opus" : "Ogg Vorbis";
    case SF_FORMAT_MPEG: return "MPEG audio";
    default: return "Native";
    }
}

void DecodingWorker(lvThread *thread)
{
    EnterThread(thread);
    lvNativeDecoder *d = (lvNativeDecoder *)thread->userData;
    lvNativeRing *r = d->ring;
    SignalThreadStarted(thread);
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(r->lock);
            r->changed.wait(guard, [r] { return r->stop || !r->full; });
            if (r->stop) break;
        }
        // Decoding runs outside the lock: the reader takes what is queued meanwhile.
        sf_count_t got = ReadShortFrames(d, (int16_t *)r->chunk, r->chunkFrames);
        std::lock_guard<std::mutex> guard(r->lock);
        int64_t bytes = got > 0 ? (int64_t)got * d->bytesPerFrame : 0;
        int64_t write = (r->readPos + r->queued) % r->size;
        for (int64_t done = 0; done < bytes;) {
            int64_t n = bytes - done < r->size - write ? bytes - done : r->size - write;
            memcpy(r->data + write, r->chunk + done, (size_t)n);
            done += n;
            write = (write + n) % r->size;
        }
        r->queued += bytes;
        if (r->queued > r->highWater) r->highWater = r->queued;
        if (r->queued >= r->threshold) r->full = 1;
        if (got < r->chunkFrames) r->end = 1;
        r->changed.notify_all();
        if (r->end) break;
    }
    EndThread(thread, 0, 0);
}

void StopDecodingWorker(lvNativeDecoder *d)
{
    lvNativeRing *r = d->ring;
    if (!r) return;
    {
        std::lock_guard<std::mutex> guard(r->lock);
        r->stop = 1;
        r->changed.notify_all();
    }
    StopThread(r->thread);
    FreeMemory(r->data);
    FreeMemory(r->chunk);
    delete r;
    d->ring = nullptr;
}

// 0, ERR_MEM or the thread's error.
int StartDecodingWorker(lvNativeDecoder *d)
{
    lvNativeRing *r = new (std::nothrow) lvNativeRing();
    if (!r) return ERR_MEM;
    int64_t second = (int64_t)d->info.samplerate * d->bytesPerFrame;
    r->size = 3 * second;
    r->threshold = 2 * second;
    // A chunk stays under a second, so writing below the threshold never overfills.
    int64_t chunk = d->info.samplerate / 2;
    r->chunkFrames = (int)(chunk > 4096 ? 4096 : chunk < 1 ? 1 : chunk);
    r->data = (uint8_t *)AllocMemory((size_t)r->size, 0);
    r->chunk = (uint8_t *)AllocMemory((size_t)r->chunkFrames * (size_t)d->bytesPerFrame, 0);
    if (!r->data || !r->chunk) {
        FreeMemory(r->data);
        FreeMemory(r->chunk);
        delete r;
        return ERR_MEM;
    }
    d->ring = r;
    int error = 0;
    r->thread = StartThread("lv decoder", DecodingWorker, d, nullptr, 0, 0, 0, &error);
    if (!r->thread) {
        FreeMemory(r->data);
        FreeMemory(r->chunk);
        delete r;
        d->ring = nullptr;
        return error ? error : ERR_THREAD;
    }
    return 0;
}

// Takes up to frames from the ring, waiting while it is empty and the decoder has not
// ended. The end is looked at before the queue counts as empty.
int64_t ReadRing(lvNativeDecoder *d, uint8_t *out, int64_t frames, int *ended)
{
    lvNativeRing *r = d->ring;
    int64_t wanted = frames * d->bytesPerFrame, copied = 0;
    std::unique_lock<std::mutex> guard(r->lock);
    while (copied < wanted) {
        if (r->queued == 0) {
            if (r->end) {
                *ended = 1;
                break;
            }
            // A stream server told to stop gives up the wait; what was copied stands.
            if (!r->changed.wait_for(guard, std::chrono::milliseconds(20), [r] { return r->queued > 0 || r->end; }) &&
                StreamServerStopRequested())
                break;
            continue;
        }
        int64_t n = wanted - copied < r->queued ? wanted - copied : r->queued;
        if (n > r->size - r->readPos) n = r->size - r->readPos;
        memcpy(out + copied, r->data + r->readPos, (size_t)n);
        copied += n;
        r->readPos = (r->readPos + n) % r->size;
        r->queued -= n;
        if (r->full && r->queued < r->threshold) {
            r->full = 0;
            r->changed.notify_all();
        }
    }
    if (copied == wanted && r->queued == 0 && r->end) *ended = 1;
    return copied / d->bytesPerFrame;
}

// False for an AIFF whose COMM rate (an 80-bit extended number) is below 1 Hz, 0 among
// them, or not a number. The chunks are walked by their headers wherever COMM lies (a
// large chunk before it is skipped, not read); the file's place is kept for the decoder.
bool AiffRateIsUsable(lvNativeDecoder *d)
{
    if ((d->info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_AIFF) return true;
    lvVFile *file = d->file;
    const int64_t here = SeekVFile(file, 0, 0), size = GetVFileSize(file);
    auto readAt = [&](int64_t at, uint8_t *to, int64_t bytes) {
        return SeekVFile(file, at, 1) >= 0 && ReadVFile(file, to, bytes) == bytes;
    };
    uint8_t head[12];
    bool usable = true;
    if (readAt(0, head, 12) && !memcmp(head, "FORM", 4)) {
        // Every step moves on by at least 8 bytes, so the walk ends within the file.
        for (int64_t at = 12; size < 0 || at + 8 <= size;) {
            uint8_t chunk[26];
            if (!readAt(at, chunk, 8)) break;
            uint32_t bytes = (uint32_t)chunk[4] << 24 | chunk[5] << 16 | chunk[6] << 8 | chunk[7];
            if (!memcmp(chunk, "COMM", 4)) {
                // channels (2), frames (4), bits (2), then the rate: sign, 15-bit exponent and
                // a 64-bit mantissa with its integer bit.
                if (bytes < 18 || !readAt(at + 8, chunk + 8, 18)) {
                    usable = false;
                    break;
                }
                const uint8_t *r = chunk + 16;
                int exponent = (r[0] & 0x7F) << 8 | r[1];
                uint64_t mantissa = 0;
                for (int i = 2; i < 10; i++) mantissa = mantissa << 8 | r[i];
                usable = !(r[0] & 0x80) && exponent != 0x7FFF &&
                         std::ldexp((double)mantissa, exponent - 16383 - 63) >= 1.0;
                break;
            }
            at += 8 + (int64_t)bytes + (bytes & 1);
        }
    }
    SeekVFile(file, here, 1);
    return usable;
}

// Decodes the first frame and goes back to the start: false when nothing decodes. A stream
// that cannot seek is taken as it is (its frames would be lost by the look).
bool FirstFrameDecodes(lvNativeDecoder *d)
{
    if (!d->info.seekable) return true;
    if (DecodeFloatFrames(d, d->decoded, 1) != 1) return false;
    return SeekDecoder(d, 0);
}

// A FLAC's length is what its frames hold: its STREAMINFO may count fewer or more
// samples, or none (0, unknown, as a file written through a pipe has). A count whose last
// sample is the stream's last (a seek there gives one frame and then none) stands; any
// other FLAC that can seek is decoded through once at the open to count them (at most
// kMaxCountedFrames). False when it cannot go back to its start.
bool CountFlacFrames(lvNativeDecoder *d)
{
    if ((d->info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC || !d->info.seekable || (!d->sf && !d->flac))
        return true;
    sf_count_t told = d->info.frames;
    if (d->hideFlacCount) {
        // The decoder was shown no count: it is read from the file.
        uint8_t b[kFlacCountEnd];
        const int64_t here = SeekVFile(d->file, 0, 0);
        bool read = SeekVFile(d->file, 0, 1) >= 0 && ReadVFile(d->file, b, kFlacCountEnd) == kFlacCountEnd;
        SeekVFile(d->file, here, 1);
        told = read ? (sf_count_t)(b[kFlacCountAt] & 0x0F) << 32 | (sf_count_t)b[22] << 24 |
                          (sf_count_t)b[23] << 16 | (sf_count_t)b[24] << 8 | b[25]
                    : 0;
    }
    if (told > 0 && SeekDecoder(d, told - 1) && DecodeFloatFrames(d, d->decoded, 2) == 1) {
        d->info.frames = told;
        if (SeekDecoder(d, 0)) return true;
    }
    // A seek past the end may leave libFLAC unable to seek again: the count starts afresh.
    const bool own = d->flac != nullptr;
    CloseDecoder(d);
    if (own ? !OpenFlacDecoder(d) : !OpenSndfileDecoder(d)) return false;
    sf_count_t counted = 0;
    for (sf_count_t got; counted < kMaxCountedFrames; counted += got)
        if ((got = DecodeFloatFrames(d, d->decoded, kDecodeFrames)) <= 0) break;
    d->info.frames = counted;
    return SeekDecoder(d, 0);
}

// The offset of a RIFF WAVE's chunk id (up to its "data" chunk, which may be asked for),
// its size in *size; -1 for another file or a WAVE without it. The chunks are walked by
// their headers; the file's place is kept.
int64_t FindWaveChunk(lvVFile *file, const char *id, uint32_t *size)
{
    const int64_t here = SeekVFile(file, 0, 0), bytes = GetVFileSize(file);
    uint8_t h[12];
    int64_t found = -1;
    if (bytes > 0 && SeekVFile(file, 0, 1) >= 0 && ReadVFile(file, h, 12) == 12 && !memcmp(h, "RIFF", 4) &&
        !memcmp(h + 8, "WAVE", 4)) {
        // Every step moves on by at least 8 bytes, so the walk ends within the file.
        for (int64_t at = 12; at + 8 <= bytes;) {
            if (SeekVFile(file, at, 1) < 0 || ReadVFile(file, h, 8) != 8) break;
            *size = (uint32_t)h[4] | h[5] << 8 | h[6] << 16 | (uint32_t)h[7] << 24;
            if (!memcmp(h, id, 4)) {
                found = at;
                break;
            }
            if (!memcmp(h, "data", 4)) break;
            at += 8 + (int64_t)*size + (*size & 1);
        }
    }
    SeekVFile(file, here, 1);
    return found;
}

// Where a RIFF WAVE's "data" chunk has a size of 0 (a writer that never came back to
// patch it: a recording cut short, a file written through a pipe) with bytes after it:
// the size field's offset, and the bytes from the data to the file's end, which libsndfile
// is shown in its place (it read no frame of such a file; ffmpeg reads to the end); else 0.
int64_t ZeroWaveDataSize(lvVFile *file, uint32_t *bytes)
{
    uint32_t size = 0;
    const int64_t at = FindWaveChunk(file, "data", &size), rest = GetVFileSize(file) - (at + 8);
    if (at < 0 || size != 0 || rest <= 0) return 0;
    *bytes = (uint32_t)std::min<int64_t>(rest, 0xFFFFFFF0);
    return at + 4;
}

// True for a RIFF WAVE whose "fmt " names MPEG audio (tag 0x50, layers I and II, or 0x55,
// layer III). The file's place is kept.
bool WaveHoldsMpeg(lvVFile *file)
{
    uint32_t size = 0;
    const int64_t at = FindWaveChunk(file, "fmt ", &size), here = SeekVFile(file, 0, 0);
    uint8_t tag[2];
    bool mpeg = at >= 0 && size >= 2 && SeekVFile(file, at + 8, 1) >= 0 && ReadVFile(file, tag, 2) == 2 &&
                ((tag[0] | tag[1] << 8) == 0x50 || (tag[0] | tag[1] << 8) == 0x55);
    SeekVFile(file, here, 1);
    return mpeg;
}

// A damaged page can mislead libvorbisfile's look over a whole Ogg Vorbis (and libopusfile's
// over an Ogg Opus) (the links and
// their lengths found by bisection: a flipped bit made one end where it began, nothing
// decoding): such a file is read straight through instead, as ffmpeg reads it, its length
// counted at the open and its start found again by opening it afresh. False when nothing
// decodes that way either.
bool StreamOggInstead(lvNativeDecoder *d)
{
    const int channels = d->info.channels;
    const bool opus = d->opus != nullptr;
    auto open = [&] { return opus ? OpenOpusDecoder(d) : OpenVorbisDecoder(d); };
    CloseDecoder(d);
    d->oggStreamed = 1;
    if (!open() || d->info.channels != channels) return false;
    sf_count_t counted = 0;
    for (sf_count_t got; counted < kMaxCountedFrames; counted += got)
        if ((got = DecodeFloatFrames(d, d->decoded, kDecodeFrames)) <= 0) break;
    CloseDecoder(d);
    if (counted <= 0 || !open()) return false;
    d->info.frames = counted;
    return true;
}

// True when four MPEG audio frames follow one another within the file's first
// kMpegResyncBytes: a file nothing else opens is taken as MPEG audio behind junk only then
// (any data holds a frame header's bits somewhere).
bool MpegFramesFollowJunk(lvVFile *file)
{
    int64_t size = GetVFileSize(file);
    size = size < 0 || size > kMpegResyncBytes + 8192 ? kMpegResyncBytes + 8192 : size;
    uint8_t *data = (uint8_t *)AllocMemory((size_t)size, 0);
    bool found = data && SeekVFile(file, 0, 1) >= 0 && ReadVFile(file, data, size) == size &&
                 FindMpegFrames(data, (size_t)size, 4) >= 0;
    FreeMemory(data);
    return found;
}

// The bytes of an ID3v2 tag at the file's start (its header and footer with it), or 0.
// The file's place is kept for the decoder.
int64_t LeadingTagBytes(lvVFile *file)
{
    const int64_t here = SeekVFile(file, 0, 0);
    uint8_t h[10];
    bool tag = SeekVFile(file, 0, 1) >= 0 && ReadVFile(file, h, 10) == 10 && !memcmp(h, "ID3", 3) &&
               !((h[6] | h[7] | h[8] | h[9]) & 0x80);
    SeekVFile(file, here, 1);
    if (!tag) return 0;
    int64_t size = (int64_t)h[6] << 21 | h[7] << 14 | h[8] << 7 | h[9];
    return 10 + size + ((h[5] & 0x10) ? 10 : 0);
}

} // namespace

bool OpenNativeReader(lvSoundSource *source, const char *path, const char *adapter, const void *userTags)
{
    if (!OpenSndfile()) return false;
    lvVFile *file = OpenVFile(path, LV_VF_READ | LV_VF_ADAPTERS, adapter, userTags);
    if (!file) return false;
    lvNativeDecoder *d = (lvNativeDecoder *)AllocMemory(sizeof(lvNativeDecoder), 1);
    if (!d) {
        CloseVFile(file);
        return false;
    }
    d->file = file;
    // A file that starts as MPEG audio does (after its ID3v2 tags) goes to libmpg123
    // straight away; libsndfile's own libmpg123 is not quietened and decides "not MPEG"
    // when junk or a tag of a wrong size is in front of the first frame, which libmpg123
    // looks past.
    enum { kScanBytes = 65536 };
    uint8_t *head = (uint8_t *)AllocMemory(kScanBytes, 0);
    lvMpegScan scan;
    bool scanned = false;
    if (head && SeekVFile(file, 0, 1) >= 0) {
        int64_t got = ReadVFile(file, head, kScanBytes);
        scanned = got > 0 && ScanMpegAudio(head, (size_t)got, GetVFileSize(file), &scan);
    }
    FreeMemory(head);
    // FLAC goes to libFLAC, Ogg Vorbis to libvorbisfile and Ogg Opus to libopusfile where
    // they are installed.
    // A FLAC whose STREAMINFO comes first (as it must) has its count hidden from either.
    uint8_t magic[36] = {};
    d->hideFlacCount = SeekVFile(file, 0, 1) >= 0 && ReadVFile(file, magic, 5) == 5 && !memcmp(magic, "fLaC", 4) &&
                       (magic[4] & 0x7F) == 0;
    const int64_t tag = LeadingTagBytes(file);
    bool own = false;
    if (SeekVFile(file, tag, 1) >= 0 && ReadVFile(file, magic, 4) == 4 && !memcmp(magic, "fLaC", 4))
        own = OpenFlacDecoder(d);
    if (!own && SeekVFile(file, 0, 1) >= 0 && ReadVFile(file, magic, 35) == 35 && !memcmp(magic, "OggS", 4) &&
        !memcmp(magic + 28, "\x01vorbis", 7))
        own = OpenVorbisDecoder(d);
    if (!own && SeekVFile(file, 0, 1) >= 0 && ReadVFile(file, magic, 36) == 36 && !memcmp(magic, "OggS", 4) &&
        !memcmp(magic + 28, "OpusHead", 8))
        own = OpenOpusDecoder(d);
    // MPEG audio, and MPEG audio in a RIFF WAVE, goes to libmpg123 alone where it is
    // installed: libsndfile's own libmpg123 is not quietened, and wrote its complaints about a
    // cut file ("Xing stream size off by more than 1%", "a one-frame stream? Duh...") on the
    // applet's stderr before it refused the file too.
    const bool mpegWave = !own && !scanned && WaveHoldsMpeg(file);
    if (own) {
        scanned = false;
    } else if ((scanned || mpegWave) && (SwitchToMpg123(d, mpegWave ? kMpegResyncBytes : 0) || OpenMpg123())) {
        scanned = scanned && d->mpeg;
    } else {
        d->waveDataSizeAt = ZeroWaveDataSize(file, &d->waveDataSize);
        OpenSndfileDecoder(d);
        if (d->sf && (d->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) SwitchToMpg123(d);
        else if (!d->sf && MpegFramesFollowJunk(file)) SwitchToMpg123(d, kMpegResyncBytes);
    }
    if (HasDecoder(d) && d->info.channels >= 1 && d->info.channels <= 2)
        d->decoded = (float *)AllocMemory(sizeof(float) * kDecodeFrames * (size_t)d->info.channels, 0);
    // More than two channels has no engine format; a rate of 0 would divide later, and a
    // rate past what any interface plays is a broken header whose second of stream buffer
    // would be gigabytes.
    if (!HasDecoder(d) || !d->decoded || d->info.channels < 1 || d->info.channels > 2 ||
        d->info.samplerate <= 0 || d->info.samplerate > LV_MAX_CAPTURE_RATE) {
        CloseDecoder(d);
        FreeMemory(d->decoded);
        CloseVFile(file);
        FreeMemory(d);
        return false;
    }
    // A file that gives no frame (every FLAC frame damaged: the header still claims its
    // length) is refused as the built-in readers refuse a file they cannot read, rather
    // than becoming silence; so is an AIFF whose rate is below 1 Hz, which libsndfile
    // rounds up to 1.
    if (!AiffRateIsUsable(d) || !(FirstFrameDecodes(d) || ((d->vorbis || d->opus) && StreamOggInstead(d))) ||
        !CountFlacFrames(d)) {
        CloseDecoder(d);
        FreeMemory(d->decoded);
        CloseVFile(file);
        FreeMemory(d);
        return false;
    }
    CopyStrBounded(d->typeName, sizeof d->typeName, MajorName(d->info.format));
    d->bytesPerFrame = 2 * d->info.channels;
    source->stream = d;
    source->rate = d->info.samplerate;
    source->channels = d->info.channels;
    source->bits = 16;
    source->bytesPerFrame = 2 * d->info.channels;
    source->flags = LV_SMPF_SIGNED;
    source->canSeek = d->info.seekable != 0;
    source->subsongs = 1;
    // MPEG audio: the pre-scan gives the bitrate and, when the decoder cannot tell, the
    // exact length (Xing, VBRI) or the constant-bitrate estimate.
    int64_t estimate = 0;
    if (scanned && d->mpeg) {
        source->bitrate = scan.bitrate;
        estimate = scan.samples;
    }
    if (d->info.frames <= 0 && estimate > 0) d->info.frames = estimate;
    if (d->info.frames > 0 && d->info.frames < INT64_MAX / 4) {
        source->totalFrames = source->nominalFrames = d->info.frames;
        source->totalBytes = d->info.frames * source->bytesPerFrame;
    } else {
        source->nominalFrames = (int64_t)d->info.samplerate * 600;
    }
    // Any other compressed file (FLAC, Ogg, MP3 in a WAVE, an MP3 whose first frame lies
    // past the pre-scan) has its average: the file's bytes, less a leading ID3v2 tag, over
    // its length.
    if (source->bitrate <= 0 && source->totalFrames > 0) {
        int64_t bytes = GetVFileSize(file) - LeadingTagBytes(file);
        double average = bytes > 0 ? bytes * 8.0 * source->rate / (double)source->totalFrames : 0.0;
        source->bitrate = average >= 1.0 && average <= (double)INT_MAX ? (int)average : 0;
    }
    return true;
}

void CloseNativeReader(lvSoundSource *source)
{
    lvNativeDecoder *d = (lvNativeDecoder *)source->stream;
    if (!d) return;
    StopDecodingWorker(d);
    CloseDecoder(d);
    CloseVFile(d->file);
    FreeMemory(d->decoded);
    FreeMemory(d);
    source->stream = nullptr;
}

int64_t ReadNativeSamples(lvSoundSource *source, void *buffer, int64_t frames, int *ended)
{
    lvNativeDecoder *d = (lvNativeDecoder *)source->stream;
    *ended = 0;
    if (frames <= 0) return 0;
    if (!source->streamFlag) {
        sf_count_t got = ReadShortFrames(d, (int16_t *)buffer, frames);
        *ended = got < frames;
        source->position += got;
        return got;
    }
    if (!d->ring && StartDecodingWorker(d)) return 0;
    int64_t got = ReadRing(d, (uint8_t *)buffer, frames, ended);
    source->position += got;
    return got;
}

void SeekNativeSource(lvSoundSource *source, int64_t frame)
{
    lvNativeDecoder *d = (lvNativeDecoder *)source->stream;
    // The worker decodes from where the decoder stands: it ends before the seek, and
    // the next read starts a new one from the new place.
    StopDecodingWorker(d);
    if (source->canSeek) {
        if (SeekDecoder(d, frame)) source->position = frame;
    } else if (frame == 0 && (source->position == 0 || ReopenDecoder(d))) {
        source->position = 0;
    }
}

const char *GetNativeTypeName(const lvSoundSource *source)
{
    return ((const lvNativeDecoder *)source->stream)->typeName;
}

int GetNativeDecodeAhead(const lvSoundSource *source, int64_t *queuedFrames, int64_t *mostFrames, int *paused)
{
    const lvNativeDecoder *d = (const lvNativeDecoder *)source->stream;
    if (!d || !d->ring) return 0;
    lvNativeRing *r = d->ring;
    std::lock_guard<std::mutex> guard(r->lock);
    *queuedFrames = r->queued / d->bytesPerFrame;
    *mostFrames = r->highWater / d->bytesPerFrame;
    *paused = r->full || r->end;
    return 1;
}

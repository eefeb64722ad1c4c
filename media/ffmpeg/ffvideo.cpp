// ffvideo.cpp - the FFmpeg video module (lv_ffvideo.so): any container and codec
// libavformat and libavcodec read, as a video stream the runtime's player drives.
//
// Threads: the player reads packets on one thread (NextPacket, SeekVideo) while its video
// and audio servers decode on two others (DecodeVideoFrame/FlushVideo and
// DecodeAudioFrame/FlushAudio). So the demuxer, the video decoder and the audio decoder
// each belong to one of those calls; what crosses between them is carried by the packets
// (the seek target, the seek generation) or is atomic (the drain state).
//
// Every packet gives at most one picture; pictures a packet gave beyond that are held for
// the next calls. At the end of the file the reader hands out drain packets until the
// decoder gave its last delayed picture, so none is lost.
#include "media/ffvideo_module.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

namespace {

const lvFfvideoHost *host = nullptr;

// Why the calling thread's last open failed ("" when it did not): FFmpeg's first error
// line while opening, else what the open itself says, in the host's note of the thread.
// The host puts it in its report, which otherwise only calls the file no video.
void SetOpenProblem(const char *text)
{
    char *problem = host->OpenNote()->problem;
    if (problem[0]) return;
    snprintf(problem, sizeof host->OpenNote()->problem, "%s", text);
    size_t n = strlen(problem);
    while (n > 0 && (problem[n - 1] == '\n' || problem[n - 1] == ' ' || problem[n - 1] == '.')) problem[--n] = 0;
}

void SetOpenError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(code, text, sizeof text);
    SetOpenProblem(text);
}

// FFmpeg's log, as its own callback writes it, while the host lets it through; an error
// line of an open on this thread is kept as its reason.
void LogLine(void *context, int level, const char *format, va_list args)
{
    lvFfvideoOpenNote *note = host ? host->OpenNote() : nullptr;
    if (note && note->opening && level <= AV_LOG_ERROR && !note->problem[0] && format) {
        char line[256];
        va_list copy;
        va_copy(copy, args);
        vsnprintf(line, sizeof line, format, copy);
        va_end(copy);
        SetOpenProblem(line);
    }
    if (level > AV_LOG_WARNING || !host || !host->DiagnosticsOn()) return;
    av_log_default_callback(context, level, format, args);
}

// Marks the open on this thread for the log, and forgets the previous one's reason.
struct OpeningHere {
    OpeningHere()
    {
        host->OpenNote()->problem[0] = 0;
        host->OpenNote()->opening = 1;
    }
    ~OpeningHere() { host->OpenNote()->opening = 0; }
};

constexpr int kMaxSide = 16384;
// The largest single block FFmpeg may ask for: one plane of 16-bit samples of the largest
// picture opened, and a little for padding. Its own limit is 2 GiB, which lets a damaged
// index or a mutated count in a file of a few kilobytes reserve a gigabyte.
constexpr size_t kMaxBlock = (size_t)kMaxSide * kMaxSide * 2 + ((size_t)1 << 20);
constexpr int kIoBuffer = 64 * 1024;
constexpr int kPacketOverhead = 1080;
constexpr size_t kMaxHeld = 64;        // pictures one packet may leave behind
constexpr int kDrainsAhead = 4;        // drain packets out before the decoder answers

enum PacketKind { kData = 0, kDrain = 1 };

struct FfPacket {
    AVPacket *packet;    // null for a drain packet
    int kind;
    int audio;
    int64_t skipBefore;  // stream time base: pictures and samples before it are dropped
    int generation;      // of the seek the packet follows
    // audio: the converted sound not yet handed out
    std::vector<uint8_t> pcm;
    size_t served;
    bool decoded;
};

struct FfStream {
    void *file;
    AVIOContext *io;
    AVFormatContext *format;
    int videoIndex, audioIndex;
    AVStream *video, *audio;
    AVCodecContext *videoCodec, *audioCodec;
    int width, height;               // of the decoded pictures
    // Shown as every player shows it: in proportion (the sample aspect ratio applied to the
    // width), then turned upright (the display matrix) by quarter turns clockwise.
    int scaledWidth, scaledHeight;
    int quarterTurns;
    std::vector<uint32_t> unturned;  // the scaled picture before it is turned
    int pixelOutput;
    int frames;
    int64_t videoStart, audioStart; // stream time bases
    // reader (NextPacket, SeekVideo)
    std::deque<AVPacket *> pending;  // read while a seek looked for its key frame
    bool endOfFile;
    bool audioDrainSent;
    int64_t videoSkip, audioSkip;
    std::atomic<int> generation{0};
    std::atomic<int> drainsOut{0};   // video drain packets not decoded yet
    std::atomic<int> videoDrained{0}; // of the current generation
    std::mutex drainLock;
    std::condition_variable drainSignal;
    // video server
    std::deque<AVFrame *> held;
    // The latest picture before a seek's target (beforeTargetHeld): the one shown at the
    // target when the next starts after it, or the stream ends first.
    AVFrame *beforeTarget;
    bool beforeTargetHeld;
    // The last two pictures handed out: the player converts one while the next decodes.
    AVFrame *current, *previous;
    AVFrame *scratch;
    AVFrame *converted[2];           // planes made by libswscale when a frame is not plain yuv420p
    int convertedIndex;              // the one the next such picture goes to
    SwsContext *scaler;
    bool videoEof;
    double frameSeconds;             // 0 when the stream does not say
    double lastPictureTime;          // -1 none since the start or a flush
    // audio server
    SwrContext *resampler;
    AVFrame *audioFrame;
    int64_t resamplerLayout;         // the input the resampler was set up for
    int resamplerFormat, resamplerRate;
    int outChannels;
    // picture buffers (the decoder's threads): one block a picture, from the host
    std::mutex poolLock;
    AVBufferPool *pool;
    size_t poolBlock;                // bytes a block of the pool
};

int64_t Rescale(int64_t value, AVRational from, AVRational to) { return av_rescale_q(value, from, to); }

double Seconds(int64_t value, int64_t start, AVRational base)
{
    if (value == AV_NOPTS_VALUE) return -1;
    double s = (double)(value - (start == AV_NOPTS_VALUE ? 0 : start)) * av_q2d(base);
    return s < 0 ? 0 : s;
}

// ---- I/O over the host's file ---------------------------------------------------------

struct FfIo {
    void *file;
    int64_t position;
};

int IoRead(void *opaque, uint8_t *buffer, int size)
{
    FfIo *io = (FfIo *)opaque;
    int64_t got = host->ReadFile(io->file, buffer, size);
    if (got < 0) return AVERROR(EIO);
    if (got == 0) return AVERROR_EOF;
    io->position += got;
    return (int)got;
}

int64_t IoSeek(void *opaque, int64_t offset, int whence)
{
    FfIo *io = (FfIo *)opaque;
    whence &= ~AVSEEK_FORCE;
    int64_t size = host->FileSize(io->file);
    if (whence == AVSEEK_SIZE) return size > 0 ? size : AVERROR(ENOSYS);
    int64_t target = offset;
    if (whence == SEEK_CUR) target = io->position + offset;
    else if (whence == SEEK_END) {
        if (size <= 0) return AVERROR(ENOSYS);
        target = size + offset;
    } else if (whence != SEEK_SET) return AVERROR(EINVAL);
    if (target < 0 || host->SeekFile(io->file, target) != 0) return AVERROR(EIO);
    io->position = target;
    return target;
}

// Playlists and references (HLS, concat, mov's external data) would open further files or
// URLs behind the file layer's back: a video is the one file it was opened as.
int RefuseNestedOpen(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **)
{
    return AVERROR(EPERM);
}

// ---- Open and close ---------------------------------------------------------------------

// ---- Picture buffers --------------------------------------------------------------------
// The decoders' pictures (their reference frames too) come from the host's large blocks:
// libavcodec's own pool takes fresh zeroed memory for every video, and the first touch
// of each of its pages cost as much as a tenth of a short video's decoding here. The
// host keeps freed blocks for the next video, on huge pages where it can.

constexpr int kPlaneAlign = 64; // the widest vector rows the decoders use

void FreeBlockRef(void *, uint8_t *data) { host->FreeBlock(data); }

AVBufferRef *AllocBlockRef(void *, size_t size)
{
    void *block = host->AllocBlock(size);
    if (!block) return nullptr;
    AVBufferRef *r = av_buffer_create((uint8_t *)block, size, FreeBlockRef, nullptr, 0);
    if (!r) host->FreeBlock(block);
    return r;
}

// Where each plane of a picture sits in its block: libavcodec's own layout (its width
// widened until every row length has the decoder's alignment), the planes one after the
// other, each with the 16 bytes of slack its vector code may read past the end.
struct FfLayout {
    int linesize[4];
    size_t offset[4];
    size_t bytes[4];
    size_t block;
};

bool LayoutOf(AVCodecContext *c, const AVFrame *f, FfLayout *l)
{
    int w = f->width, h = f->height;
    int align[AV_NUM_DATA_POINTERS];
    avcodec_align_dimensions2(c, &w, &h, align);
    for (int tries = 0;; tries++) {
        if (tries == 32 || av_image_fill_linesizes(l->linesize, (AVPixelFormat)f->format, w) < 0) return false;
        w += w & ~(w - 1); // the lowest bit set: the next wider alignment
        int unaligned = 0;
        for (int i = 0; i < 4; i++) unaligned |= align[i] > 0 ? l->linesize[i] % align[i] : 0;
        if (!unaligned) break;
    }
    ptrdiff_t rows[4];
    for (int i = 0; i < 4; i++) rows[i] = l->linesize[i];
    if (av_image_fill_plane_sizes(l->bytes, (AVPixelFormat)f->format, h, rows) < 0) return false;
    size_t at = 0;
    for (int i = 0; i < 4; i++) {
        l->offset[i] = at;
        if (l->bytes[i]) at += (l->bytes[i] + 16 + kPlaneAlign - 1) & ~(size_t)(kPlaneAlign - 1);
    }
    l->block = at + kPlaneAlign; // the block's start is aligned within it
    return true;
}

// The bytes asked of the host for a block holding need bytes. The host maps a block of a
// megabyte or more on its own, in 2 MiB pages up to the last part-filled one, which it
// rounds up only when at least half used: a 1080p picture (3 MB) sat in one huge page and
// a megabyte of small ones, 255 faults for each picture of the pool at the first play
// (the system's dearest work on a virtual machine) and 255 TLB entries for each picture
// the decoder reads as a reference. A block widened to whole huge pages by half its size
// or less is asked for whole, less a page for the host's own offset within it.
size_t HostBlockBytes(size_t need)
{
    constexpr size_t kHugePage = (size_t)2 << 20, kHostSlack = 4096;
    if (need < ((size_t)1 << 20)) return need;
    const size_t whole = (need + kHostSlack + kHugePage - 1) / kHugePage * kHugePage;
    return whole - kHostSlack - need <= need / 2 ? whole - kHostSlack : need;
}

int GetPictureBuffer(AVCodecContext *c, AVFrame *f, int flags)
{
    FfStream *s = (FfStream *)c->opaque;
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get((AVPixelFormat)f->format);
    FfLayout l;
    if (!s || !d || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL)) || !LayoutOf(c, f, &l))
        return avcodec_default_get_buffer2(c, f, flags);
    AVBufferRef *block = nullptr;
    {
        std::lock_guard<std::mutex> lock(s->poolLock);
        if (!s->pool || s->poolBlock != l.block) {
            // A new size: the old pool goes once its pictures do.
            av_buffer_pool_uninit(&s->pool);
            s->pool = av_buffer_pool_init2(HostBlockBytes(l.block), nullptr, AllocBlockRef, nullptr);
            s->poolBlock = s->pool ? l.block : 0;
        }
        if (s->pool) block = av_buffer_pool_get(s->pool);
    }
    if (!block) return AVERROR(ENOMEM);
    uint8_t *base = block->data + ((kPlaneAlign - (uintptr_t)block->data % kPlaneAlign) % kPlaneAlign);
    f->buf[0] = block;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; i++) {
        bool plane = i < 4 && l.bytes[i];
        f->data[i] = plane ? base + l.offset[i] : nullptr;
        f->linesize[i] = plane ? l.linesize[i] : 0;
    }
    f->extended_data = f->data;
    return 0;
}

int DecoderThreads()
{
    const char *text = getenv("LV_FFVIDEO_THREADS");
    int n = text ? atoi(text) : 0;
    return n > 0 && n <= 64 ? n : 0;
}

// pictures: the stream whose host blocks hold the decoded pictures, or null for sound.
AVCodecContext *OpenDecoder(AVStream *stream, FfStream *pictures = nullptr)
{
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    AVCodecContext *c = avcodec_alloc_context3(codec);
    if (!c) return nullptr;
    if (avcodec_parameters_to_context(c, stream->codecpar) < 0) {
        avcodec_free_context(&c);
        return nullptr;
    }
    c->pkt_timebase = stream->time_base;
    c->thread_count = DecoderThreads();
    c->max_pixels = (int64_t)kMaxSide * kMaxSide;
    if (pictures && (codec->capabilities & AV_CODEC_CAP_DR1)) {
        c->opaque = pictures;
        c->get_buffer2 = GetPictureBuffer;
    }
    if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
    return c;
}

// The planes go to the player unconverted only where its own conversion (BT.601 studio
// range) is the stream's: yuv420p, limited range, BT.601 or unstated.
int PixelOutputOf(const AVCodecParameters *p)
{
    bool plain = p->format == AV_PIX_FMT_YUV420P && p->color_range != AVCOL_RANGE_JPEG &&
                 (p->color_space == AVCOL_SPC_UNSPECIFIED || p->color_space == AVCOL_SPC_BT470BG ||
                  p->color_space == AVCOL_SPC_SMPTE170M);
    return plain ? 0 : 1;
}

void CloseStream(FfStream *s)
{
    if (!s) return;
    for (AVFrame *f : s->held) av_frame_free(&f);
    for (AVPacket *p : s->pending) av_packet_free(&p);
    av_frame_free(&s->beforeTarget);
    av_frame_free(&s->current);
    av_frame_free(&s->previous);
    av_frame_free(&s->scratch);
    for (AVFrame *&f : s->converted) av_frame_free(&f);
    av_frame_free(&s->audioFrame);
    sws_freeContext(s->scaler);
    swr_free(&s->resampler);
    avcodec_free_context(&s->videoCodec);
    avcodec_free_context(&s->audioCodec);
    av_buffer_pool_uninit(&s->pool); // blocks still lent out go back to the host when let go
    avformat_close_input(&s->format);
    if (s->io) {
        FfIo *io = (FfIo *)s->io->opaque;
        av_freep(&s->io->buffer);
        avio_context_free(&s->io);
        delete io;
    }
    if (s->file) host->CloseFile(s->file);
    delete s;
}

// Inputs libavformat takes that no user calls a video: text (its text-art readers claim
// any .txt or .nfo file and draw it as a picture) and pictures, single or numbered (the
// image and anim loaders read those; a PNG is a brush, not a one-frame video). CDXL is
// the inbuilt loader's, so that ForceVideoDriver's choice between the two stays a choice.
bool RefusedInput(const AVInputFormat *f)
{
    static const char *const refused[] = {"tty",   "bin",   "xbin",        "adf",         "idf",  "image2",
                                          "image2pipe", "gif", "apng",      "ico",         "alias_pix",
                                          "brender_pix", "fits", "txd",    "cdxl"};
    const char *name = f->name ? f->name : "";
    for (const char *r : refused)
        if (strcmp(name, r) == 0) return true;
    // The piped picture readers: bmp_pipe, png_pipe, jpeg_pipe, webp_pipe ...
    size_t n = strlen(name);
    return n > 5 && strcmp(name + n - 5, "_pipe") == 0;
}

bool TextCodec(AVCodecID id)
{
    return id == AV_CODEC_ID_ANSI || id == AV_CODEC_ID_BINTEXT || id == AV_CODEC_ID_XBIN || id == AV_CODEC_ID_IDF;
}

// The size and turn the pictures are shown at: the sample aspect ratio stretches or
// narrows the width, the display matrix's rotation is rounded to quarter turns.
void ShownGeometry(FfStream *s)
{
    s->scaledWidth = s->width;
    s->scaledHeight = s->height;
    AVRational sar = av_guess_sample_aspect_ratio(s->format, s->video, nullptr);
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) {
        double w = std::floor(s->width * av_q2d(sar) + 0.5);
        s->scaledWidth = (int)std::min<double>(std::max(w, 1.0), kMaxSide);
    }
    const uint8_t *matrix = nullptr;
#if LIBAVFORMAT_VERSION_MAJOR < 61
    size_t size = 0;
    matrix = av_stream_get_side_data(s->video, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (size < 9 * sizeof(int32_t)) matrix = nullptr;
#else
    const AVPacketSideData *side = av_packet_side_data_get(s->video->codecpar->coded_side_data,
                                                           s->video->codecpar->nb_coded_side_data,
                                                           AV_PKT_DATA_DISPLAYMATRIX);
    if (side && side->size >= 9 * sizeof(int32_t)) matrix = side->data;
#endif
    s->quarterTurns = 0;
    if (matrix) {
        // The matrix turns counterclockwise by this much; shown upright, the picture turns back.
        double angle = -av_display_rotation_get((const int32_t *)matrix);
        if (std::isfinite(angle)) {
            long turns = std::lround(angle / 90);
            s->quarterTurns = (int)(((turns % 4) + 4) % 4);
        }
    }
}

int OpsSeek(void *h, int32_t ms, int32_t);

// Containers that state no frame count (Matroska, MPEG) have their picture packets
// counted: duration x frame rate is far off for a variable rate (173 for 100 pictures).
// Files up to kCountableBytes, so an open does not read a whole film. 1 counted, 0 the
// file was read but not counted, -1 not read.
constexpr int64_t kCountableBytes = 256 << 20;

int CountPictures(FfStream *s)
{
    int64_t size = host->FileSize(s->file);
    if (size <= 0 || size > kCountableBytes) return -1;
    AVPacket *p = av_packet_alloc();
    if (!p) return -1;
    int64_t n = 0;
    int r;
    while ((r = av_read_frame(s->format, p)) >= 0 || r == AVERROR(EAGAIN)) {
        if (r >= 0 && p->stream_index == s->videoIndex) n++;
        av_packet_unref(p);
    }
    av_packet_free(&p);
    if (r != AVERROR_EOF || n <= 0 || n >= INT_MAX) return 0;
    s->frames = (int)n;
    return 1;
}

void *OpsOpen(const char *path, lvVideoStreamInfo *info)
{
    OpeningHere opening;
    FfStream *s = new (std::nothrow) FfStream();
    if (!s) return nullptr;
    s->videoIndex = s->audioIndex = -1;
    s->file = host->OpenFile(path, info ? info->adapter : nullptr, info ? info->userTags : nullptr);
    uint8_t *buffer = s->file ? (uint8_t *)av_malloc(kIoBuffer) : nullptr;
    FfIo *io = buffer ? new (std::nothrow) FfIo{s->file, 0} : nullptr;
    bool seekable = s->file && !host->IsUnseekable(s->file);
    if (io) s->io = avio_alloc_context(buffer, kIoBuffer, 0, io, IoRead, nullptr, seekable ? IoSeek : nullptr);
    if (!s->io) {
        av_free(buffer);
        delete io;
        CloseStream(s);
        return nullptr;
    }
    s->io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    s->format = avformat_alloc_context();
    if (!s->format) {
        CloseStream(s);
        return nullptr;
    }
    s->format->pb = s->io;
    s->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s->format->io_open = RefuseNestedOpen;
    if (int code = avformat_open_input(&s->format, path, nullptr, nullptr); code < 0) {
        SetOpenError(code);
        s->format = nullptr; // freed by the failed open
        CloseStream(s);
        return nullptr;
    }
    if (RefusedInput(s->format->iformat)) {
        // Not a video by this loader's lights: the reason of FFmpeg's reader is no reason.
        host->OpenNote()->problem[0] = 0;
        host->OpenNote()->opening = 0;
        CloseStream(s);
        return nullptr;
    }
    if (int code = avformat_find_stream_info(s->format, nullptr); code < 0) {
        SetOpenError(code);
        CloseStream(s);
        return nullptr;
    }
    s->videoIndex = av_find_best_stream(s->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (s->videoIndex < 0) {
        SetOpenProblem("the file has no video stream");
        CloseStream(s);
        return nullptr;
    }
    s->video = s->format->streams[s->videoIndex];
    const AVCodecParameters *vp = s->video->codecpar;
    const bool sized = vp->width > 0 && vp->height > 0 && vp->width <= kMaxSide && vp->height <= kMaxSide;
    if (!sized || TextCodec(vp->codec_id) || !(s->videoCodec = OpenDecoder(s->video, s))) {
        SetOpenProblem(!sized                      ? "its picture size is out of range"
                       : TextCodec(vp->codec_id) ? "its video stream is text"
                                                 : "its video cannot be decoded");
        CloseStream(s);
        return nullptr;
    }
    for (unsigned i = 0; i < s->format->nb_streams; i++)
        if (s->format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            s->audioIndex = (int)i;
            break;
        }
    if (s->audioIndex >= 0) {
        s->audio = s->format->streams[s->audioIndex];
        const AVCodecParameters *ap = s->audio->codecpar;
        if (ap->sample_rate <= 0 || ap->sample_rate > 384000 || ap->ch_layout.nb_channels <= 0 ||
            !(s->audioCodec = OpenDecoder(s->audio))) {
            // Sound that cannot be decoded leaves the picture playing silent.
            s->audio = nullptr;
            s->audioIndex = -1;
        }
    }
    for (unsigned i = 0; i < s->format->nb_streams; i++)
        if ((int)i != s->videoIndex && (int)i != s->audioIndex) s->format->streams[i]->discard = AVDISCARD_ALL;
    s->current = av_frame_alloc();
    s->previous = av_frame_alloc();
    s->scratch = av_frame_alloc();
    s->audioFrame = av_frame_alloc();
    if (!s->current || !s->previous || !s->scratch || !s->audioFrame) {
        CloseStream(s);
        return nullptr;
    }
    s->width = vp->width;
    s->height = vp->height;
    ShownGeometry(s);
    s->pixelOutput = s->quarterTurns || s->scaledWidth != s->width || s->scaledHeight != s->height ? 1 : PixelOutputOf(vp);
    if (s->quarterTurns) {
        try {
            s->unturned.resize((size_t)s->scaledWidth * s->scaledHeight);
        } catch (const std::bad_alloc &) {
            CloseStream(s);
            return nullptr;
        }
    }
    s->videoStart = s->video->start_time;
    s->audioStart = s->audio ? s->audio->start_time : AV_NOPTS_VALUE;
    s->videoSkip = s->audioSkip = AV_NOPTS_VALUE;
    AVRational rate = s->video->avg_frame_rate.num > 0 && s->video->avg_frame_rate.den > 0 ? s->video->avg_frame_rate
                                                                                           : s->video->r_frame_rate;
    int64_t durationUs = s->format->duration != AV_NOPTS_VALUE && s->format->duration > 0 ? s->format->duration : 0;
    double streamSeconds = durationUs > 0 ? durationUs / 1e6
                           : s->video->duration != AV_NOPTS_VALUE && s->video->duration > 0
                               ? s->video->duration * av_q2d(s->video->time_base)
                               : 0;
    int counted = -1;
    if (s->video->nb_frames > 0 && s->video->nb_frames < INT_MAX) s->frames = (int)s->video->nb_frames;
    else if (seekable && (counted = CountPictures(s)) == 1) {
    } else if (rate.num > 0 && rate.den > 0 && av_cmp_q(rate, s->video->r_frame_rate) == 0) {
        // Duration x rate is the count of a constant rate only; otherwise 0, not known.
        double n = streamSeconds * av_q2d(rate);
        s->frames = n > 0 && n < INT_MAX ? (int)n : 0;
    }
    if (info) {
        info->width = s->quarterTurns & 1 ? s->scaledHeight : s->scaledWidth;
        info->height = s->quarterTurns & 1 ? s->scaledWidth : s->scaledHeight;
        double ms = std::floor(durationUs / 1000.0 + 0.5);
        info->durationMs = ms > 0 && ms < INT_MAX ? (int32_t)ms : 0;
        info->audioChannels = s->audio ? std::min(s->audio->codecpar->ch_layout.nb_channels, 2) : 0;
        info->audioRate = s->audio ? s->audio->codecpar->sample_rate : 0;
        info->seekUnit = 0;
        info->bytesPerSecond = 0;
        info->pixelOutput = s->pixelOutput;
        // The container seeks by its own index or by a search over the time stamps.
        const AVInputFormat *f = s->format->iformat;
        bool canSeek = seekable && (f->read_seek || f->read_seek2 || !(f->flags & AVFMT_NOBINSEARCH) ||
                                    !(f->flags & AVFMT_NOGENSEARCH));
        info->flags = canSeek ? LVP_VIDEO_CANSEEK : 0;
    }
    double fd = rate.num > 0 && rate.den > 0 ? 1 / av_q2d(rate) : 0;
    s->frameSeconds = fd > 0 && fd < 10 ? fd : 0;
    s->lastPictureTime = -1;
    if (info) info->frameDuration = s->frameSeconds;
    s->outChannels = s->audio ? std::min(s->audio->codecpar->ch_layout.nb_channels, 2) : 0;
    // The count read the file to its end: back to the start the player expects.
    if (counted >= 0) OpsSeek(s, 0, 0);
    return s;
}

void OpsClose(void *h) { CloseStream((FfStream *)h); }

// ---- Packets ----------------------------------------------------------------------------

FfPacket *NewPacket(FfStream *s, int kind, int audio)
{
    FfPacket *p = new (std::nothrow) FfPacket();
    if (!p) return nullptr;
    p->kind = kind;
    p->audio = audio;
    p->skipBefore = audio ? s->audioSkip : s->videoSkip;
    p->generation = s->generation.load();
    return p;
}

void OpsFreePacket(void *packet)
{
    FfPacket *p = (FfPacket *)packet;
    if (!p) return;
    av_packet_free(&p->packet);
    delete p;
}

int OpsNext(void *h, lvVideoPacketInfo *info)
{
    FfStream *s = (FfStream *)h;
    while (!s->endOfFile || !s->pending.empty()) {
        AVPacket *packet = nullptr;
        int r = 0;
        if (!s->pending.empty()) {
            packet = s->pending.front();
            s->pending.pop_front();
        } else {
            packet = av_packet_alloc();
            if (!packet) return -2;
            r = av_read_frame(s->format, packet);
        }
        if (r == AVERROR(EAGAIN)) {
            av_packet_free(&packet);
            continue;
        }
        if (r < 0) {
            av_packet_free(&packet);
            s->endOfFile = true;
            break;
        }
        bool audio = packet->stream_index == s->audioIndex && s->audioIndex >= 0;
        if (packet->stream_index != s->videoIndex && !audio) {
            av_packet_free(&packet);
            continue;
        }
        FfPacket *p = NewPacket(s, kData, audio);
        if (!p) {
            av_packet_free(&packet);
            return -2;
        }
        p->packet = packet;
        AVStream *st = audio ? s->audio : s->video;
        info->packet = p;
        info->audio = audio;
        info->size = kPacketOverhead + packet->size;
        info->timeStamp = Seconds(packet->pts, audio ? s->audioStart : s->videoStart, st->time_base);
        return 0;
    }
    // The end: the sound decoder is drained once, the picture decoder until it is empty.
    if (s->audio && !s->audioDrainSent) {
        s->audioDrainSent = true;
        FfPacket *p = NewPacket(s, kDrain, 1);
        if (!p) return -2;
        info->packet = p;
        info->audio = 1;
        info->size = kPacketOverhead;
        info->timeStamp = -1;
        return 0;
    }
    if (s->videoDrained.load()) return -1;
    if (s->drainsOut.load() >= kDrainsAhead) {
        // The decoder has not answered the drains out yet: wait briefly, then let the
        // caller come back (it looks at its stop request in between).
        std::unique_lock<std::mutex> lock(s->drainLock);
        s->drainSignal.wait_for(lock, std::chrono::milliseconds(10),
                                [s] { return s->drainsOut.load() < kDrainsAhead || s->videoDrained.load(); });
        if (s->videoDrained.load()) return -1;
        if (s->drainsOut.load() >= kDrainsAhead) {
            info->packet = nullptr;
            return 0;
        }
    }
    FfPacket *p = NewPacket(s, kDrain, 0);
    if (!p) return -2;
    s->drainsOut++;
    info->packet = p;
    info->audio = 0;
    // Counted as nothing: the player never skips a late picture with nothing read behind
    // it, and the picture a drain gives may be the video's last.
    info->size = 0;
    info->timeStamp = -1;
    return 0;
}

// ---- Pictures ---------------------------------------------------------------------------

void DrainAnswered(FfStream *s, const FfPacket *p, bool drained)
{
    if (p->kind != kDrain) return;
    std::lock_guard<std::mutex> lock(s->drainLock);
    if (p->generation == s->generation.load()) {
        if (drained) s->videoDrained = 1;
        if (s->drainsOut.load() > 0) s->drainsOut--;
    }
    s->drainSignal.notify_all();
}

// The picture in from (left blank) joins the held ones; false when memory ran out.
bool HoldPicture(FfStream *s, AVFrame *from)
{
    AVFrame *f = av_frame_alloc();
    if (!f) {
        av_frame_unref(from);
        return false;
    }
    av_frame_move_ref(f, from);
    if (s->held.size() >= kMaxHeld) {
        av_frame_free(&s->held.front());
        s->held.pop_front();
    }
    s->held.push_back(f);
    return true;
}

// The picture kept from before a seek's target is shown after all (the target lies inside
// it) or let go.
bool SettleBeforeTarget(FfStream *s, bool shown)
{
    if (!s->beforeTargetHeld) return true;
    s->beforeTargetHeld = false;
    if (shown) return HoldPicture(s, s->beforeTarget);
    av_frame_unref(s->beforeTarget);
    return true;
}

// Takes what the decoder has ready into the held pictures; true once it said end of stream.
// After a seek the pictures before the target are left out, except the one the target
// falls inside: the last before it, when the next starts after the target or none follows.
bool ReceivePictures(FfStream *s, int64_t skipBefore)
{
    for (;;) {
        int r = avcodec_receive_frame(s->videoCodec, s->scratch);
        if (r == AVERROR_EOF) {
            SettleBeforeTarget(s, true);
            return true;
        }
        if (r < 0) return false;
        int64_t t = s->scratch->best_effort_timestamp;
        bool timed = skipBefore != AV_NOPTS_VALUE && t != AV_NOPTS_VALUE;
        if (timed && t < skipBefore) {
            // A picture before the stream's start (a decoder's lead-in) is never shown.
            bool lead = s->videoStart != AV_NOPTS_VALUE && t < s->videoStart;
            if (!lead && !s->beforeTarget) s->beforeTarget = av_frame_alloc();
            if (lead || !s->beforeTarget) {
                av_frame_unref(s->scratch);
                continue;
            }
            av_frame_unref(s->beforeTarget);
            av_frame_move_ref(s->beforeTarget, s->scratch);
            s->beforeTargetHeld = true;
            continue;
        }
        if (!SettleBeforeTarget(s, timed && t > skipBefore)) {
            av_frame_unref(s->scratch);
            return false;
        }
        if (!HoldPicture(s, s->scratch)) return false;
    }
}

bool PlainPlanes(const FfStream *s, const AVFrame *f)
{
    return f->format == AV_PIX_FMT_YUV420P && f->width == s->width && f->height == s->height;
}

// The frame through libswscale into dest (stride bytes per row) at the stream's size.
bool ScaleFrame(FfStream *s, const AVFrame *f, AVPixelFormat to, uint8_t *const dest[4], const int stride[4], int w,
                int h)
{
    s->scaler = sws_getCachedContext(s->scaler, f->width, f->height, (AVPixelFormat)f->format, w, h, to,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!s->scaler) return false;
    int space = f->colorspace != AVCOL_SPC_UNSPECIFIED ? f->colorspace : s->video->codecpar->color_space;
    if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RGB) space = SWS_CS_DEFAULT;
    int range = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P ||
                f->format == AV_PIX_FMT_YUVJ422P || f->format == AV_PIX_FMT_YUVJ444P;
    int *inv, srcRange, *table, dstRange, brightness, contrast, saturation;
    if (sws_getColorspaceDetails(s->scaler, &inv, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0) {
        // Output to planes keeps studio range so that the player's conversion reads them right.
        sws_setColorspaceDetails(s->scaler, sws_getCoefficients(space), range, sws_getCoefficients(SWS_CS_DEFAULT),
                                 to == AV_PIX_FMT_YUV420P ? 0 : 1, brightness, contrast, saturation);
    }
    return sws_scale(s->scaler, f->data, f->linesize, 0, f->height, dest, stride) > 0;
}

// The w x h picture turned by quarter turns clockwise into out (row length outRow pixels).
void TurnPicture(const uint32_t *in, int w, int h, int turns, uint32_t *out, int outRow)
{
    for (int y = 0; y < h; y++) {
        const uint32_t *row = in + (size_t)y * w;
        for (int x = 0; x < w; x++) {
            int tx = turns == 1 ? h - 1 - y : turns == 2 ? w - 1 - x : y;
            int ty = turns == 1 ? x : turns == 2 ? h - 1 - y : w - 1 - x;
            out[(size_t)ty * outRow + tx] = row[x];
        }
    }
}

int HandOut(FfStream *s, AVFrame *f, lvVideoDecodeRequest *request)
{
    if (s->pixelOutput == 1) {
        const int w = s->scaledWidth, h = s->scaledHeight, turns = s->quarterTurns;
        uint32_t *out = (uint32_t *)request->planes[0];
        uint8_t *dest[4] = {turns ? (uint8_t *)s->unturned.data() : (uint8_t *)out, nullptr, nullptr, nullptr};
        int stride[4] = {w * 4, 0, 0, 0};
        const int shownWidth = turns & 1 ? h : w;
        request->rowLengths[0] = shownWidth * 4;
        if (!out || !ScaleFrame(s, f, AV_PIX_FMT_ARGB, dest, stride, w, h)) return 1;
        if (turns) TurnPicture(s->unturned.data(), w, h, turns, out, shownWidth);
    } else {
        const AVFrame *planes = f;
        if (!PlainPlanes(s, f)) {
            // A picture unlike the stream's first (size or format changed): made plain here.
            // Two buffers in turn, as the planes of the picture before stay the player's.
            AVFrame *&c = s->converted[s->convertedIndex];
            s->convertedIndex ^= 1;
            if (!c) {
                c = av_frame_alloc();
                if (!c) return 1;
                c->format = AV_PIX_FMT_YUV420P;
                c->width = s->width;
                c->height = s->height;
                if (av_frame_get_buffer(c, 0) < 0) {
                    av_frame_free(&c);
                    return 1;
                }
            }
            if (!ScaleFrame(s, f, AV_PIX_FMT_YUV420P, c->data, c->linesize, s->width, s->height)) return 1;
            planes = c;
        }
        for (int i = 0; i < 3; i++) {
            request->planes[i] = planes->data[i];
            request->rowLengths[i] = planes->linesize[i];
        }
    }
    int64_t t = f->best_effort_timestamp;
    request->presentationTime = Seconds(t, s->videoStart, s->video->time_base);
    // A picture without a time stamp (the last of some MPEG streams) follows the one before.
    if (request->presentationTime < 0 && s->lastPictureTime >= 0)
        request->presentationTime = s->lastPictureTime + s->frameSeconds * (1 + 0.5 * f->repeat_pict);
    s->lastPictureTime = request->presentationTime;
    request->packetTime = Seconds(f->pts, s->videoStart, s->video->time_base);
    request->repeatCount = f->repeat_pict;
    double at = request->presentationTime >= 0 ? request->presentationTime : 0;
    request->position = (int32_t)std::min(at * 1000, (double)INT_MAX);
    return 0;
}

int OpsDecodeVideo(void *h, void *packet, lvVideoDecodeRequest *request)
{
    FfStream *s = (FfStream *)h;
    FfPacket *p = (FfPacket *)packet;
    if (!p || p->audio) return 1;
    // The picture two calls back was the player's until this call (LV_FFVIDEO_PLANES_KEPT):
    // let go before the decode, its buffer serves the picture decoded now. Let go after
    // it, each picture took the buffer of the one three back, further out of the caches
    // (a 1080p MPEG-1 decode took 5-10% longer).
    av_frame_unref(s->previous);
    if (p->kind == kData) {
        for (int tries = 0; tries < 64; tries++) {
            int r = avcodec_send_packet(s->videoCodec, p->packet);
            if (r != AVERROR(EAGAIN)) break;
            // The decoder is full: what it holds comes out first.
            size_t before = s->held.size();
            ReceivePictures(s, p->skipBefore);
            if (s->held.size() == before) break;
        }
    } else if (!s->videoEof) {
        avcodec_send_packet(s->videoCodec, nullptr);
    }
    if (ReceivePictures(s, p->skipBefore)) s->videoEof = true;
    if (s->held.empty()) {
        DrainAnswered(s, p, s->videoEof);
        return 1;
    }
    AVFrame *f = s->held.front();
    s->held.pop_front();
    av_frame_move_ref(s->previous, s->current);
    av_frame_move_ref(s->current, f);
    av_frame_free(&f);
    int r = HandOut(s, s->current, request);
    DrainAnswered(s, p, s->videoEof && s->held.empty());
    return r;
}

void OpsFlushVideo(void *h)
{
    FfStream *s = (FfStream *)h;
    avcodec_flush_buffers(s->videoCodec);
    for (AVFrame *f : s->held) av_frame_free(&f);
    s->held.clear();
    SettleBeforeTarget(s, false);
    s->videoEof = false;
    s->lastPictureTime = -1;
}

// ---- Sound ------------------------------------------------------------------------------

bool SetUpResampler(FfStream *s, const AVFrame *f)
{
    int64_t layoutKey = (int64_t)f->ch_layout.nb_channels << 32 ^ (int64_t)f->ch_layout.order << 24 ^
                        (int64_t)(f->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? f->ch_layout.u.mask : 0);
    if (s->resampler && layoutKey == s->resamplerLayout && f->format == s->resamplerFormat &&
        f->sample_rate == s->resamplerRate)
        return true;
    swr_free(&s->resampler);
    AVChannelLayout out;
    av_channel_layout_default(&out, s->outChannels);
    int rate = s->audio->codecpar->sample_rate;
    int r = swr_alloc_set_opts2(&s->resampler, &out, AV_SAMPLE_FMT_S16, rate, const_cast<AVChannelLayout *>(&f->ch_layout),
                                (AVSampleFormat)f->format, f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    if (r < 0 || swr_init(s->resampler) < 0) {
        swr_free(&s->resampler);
        return false;
    }
    s->resamplerLayout = layoutKey;
    s->resamplerFormat = f->format;
    s->resamplerRate = f->sample_rate;
    return true;
}

// The decoded frame as interleaved signed 16-bit samples appended to out; samples before
// skipBefore (a seek's target) are left out.
void AppendSound(FfStream *s, AVFrame *f, int64_t skipBefore, std::vector<uint8_t> *out)
{
    if (f->nb_samples <= 0 || !SetUpResampler(s, f)) return;
    int skip = 0;
    int64_t t = f->best_effort_timestamp;
    if (skipBefore != AV_NOPTS_VALUE && t != AV_NOPTS_VALUE && t < skipBefore) {
        int64_t samples = av_rescale_q(skipBefore - t, s->audio->time_base, AVRational{1, f->sample_rate});
        if (samples >= f->nb_samples) return;
        skip = (int)samples;
    }
    int rate = s->audio->codecpar->sample_rate;
    int room = (int)av_rescale_rnd(swr_get_delay(s->resampler, f->sample_rate) + f->nb_samples, rate,
                                   f->sample_rate, AV_ROUND_UP) + 16;
    int frameBytes = s->outChannels * 2;
    size_t at = out->size();
    out->resize(at + (size_t)room * frameBytes);
    uint8_t *dest = out->data() + at;
    int got = swr_convert(s->resampler, &dest, room, (const uint8_t **)f->extended_data, f->nb_samples);
    if (got < 0) got = 0;
    if (skip > got) skip = got;
    if (skip) memmove(dest, dest + (size_t)skip * frameBytes, (size_t)(got - skip) * frameBytes);
    out->resize(at + (size_t)(got - skip) * frameBytes);
}

void ReceiveSound(FfStream *s, FfPacket *p)
{
    for (;;) {
        int r = avcodec_receive_frame(s->audioCodec, s->audioFrame);
        if (r < 0) break;
        AppendSound(s, s->audioFrame, p->skipBefore, &p->pcm);
        av_frame_unref(s->audioFrame);
    }
}

void OpsDecodeAudio(void *h, void *packet, lvAudioDecodeRequest *request)
{
    FfStream *s = (FfStream *)h;
    FfPacket *p = (FfPacket *)packet;
    request->written = 0;
    request->done = 1;
    if (!p || !p->audio || !s->audioCodec) return;
    if (!p->decoded) {
        p->decoded = true;
        p->served = 0;
        if (p->kind == kData) {
            int r = avcodec_send_packet(s->audioCodec, p->packet);
            if (r == AVERROR(EAGAIN)) {
                ReceiveSound(s, p);
                avcodec_send_packet(s->audioCodec, p->packet);
            }
        } else {
            avcodec_send_packet(s->audioCodec, nullptr);
        }
        ReceiveSound(s, p);
    }
    size_t left = p->pcm.size() - p->served;
    size_t frameBytes = (size_t)s->outChannels * 2;
    size_t n = std::min<size_t>(left, request->size / frameBytes * frameBytes);
    if (n) memcpy(request->buffer, p->pcm.data() + p->served, n);
    p->served += n;
    request->written = (int32_t)n;
    request->done = p->served >= p->pcm.size();
}

void OpsFlushAudio(void *h)
{
    FfStream *s = (FfStream *)h;
    if (!s->audioCodec) return;
    // A fresh decoder, not a flushed one: some (AAC) start from a state a flush does not
    // restore, and the sound after a seek to the start would differ from the first play's.
    if (AVCodecContext *fresh = OpenDecoder(s->audio)) {
        avcodec_free_context(&s->audioCodec);
        s->audioCodec = fresh;
    } else {
        avcodec_flush_buffers(s->audioCodec);
    }
    // The resampler may hold a few samples of the old position.
    swr_free(&s->resampler);
}

// ---- Seeking ----------------------------------------------------------------------------

// Seeks to at most target and reads up to the first picture packet and the first sound
// packet: true when the picture is a key frame at or before the target and the sound does
// not start after its target (the packets read stay pending for NextPacket).
bool SeekLandsOnKey(FfStream *s, int stream, int64_t seekTo, int64_t target, int64_t audioTarget)
{
    for (AVPacket *p : s->pending) av_packet_free(&p);
    s->pending.clear();
    if (av_seek_frame(s->format, stream, seekTo, AVSEEK_FLAG_BACKWARD) < 0) return false;
    bool videoSeen = false, audioSeen = !s->audio;
    for (int n = 0; n < 4096 && !(videoSeen && audioSeen); n++) {
        AVPacket *p = av_packet_alloc();
        if (!p) return false;
        if (av_read_frame(s->format, p) < 0) {
            av_packet_free(&p);
            // The end came first: what was seen decides.
            return videoSeen;
        }
        s->pending.push_back(p);
        int64_t t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        if (p->stream_index == s->videoIndex && !videoSeen) {
            if (!(p->flags & AV_PKT_FLAG_KEY) || (t != AV_NOPTS_VALUE && t > target)) return false;
            videoSeen = true;
        } else if (p->stream_index == s->audioIndex && !audioSeen) {
            if (t != AV_NOPTS_VALUE && t > audioTarget) return false;
            audioSeen = true;
        }
    }
    return videoSeen;
}

int OpsSeek(void *h, int32_t ms, int32_t)
{
    FfStream *s = (FfStream *)h;
    if (ms < 0) ms = 0;
    int64_t start = s->videoStart != AV_NOPTS_VALUE ? s->videoStart : 0;
    int64_t target = start + Rescale(ms, AVRational{1, 1000}, s->video->time_base);
    int64_t audioTarget = 0;
    if (s->audio) {
        int64_t audioStart = s->audioStart != AV_NOPTS_VALUE ? s->audioStart : 0;
        audioTarget = audioStart + Rescale(ms, AVRational{1, 1000}, s->audio->time_base);
    }
    // Sound decoders of frames that overlap (AAC, MP2) need the frame before the target to
    // give the samples a straight decode gives: the sound must start that much earlier.
    int preroll = s->audio && s->audio->codecpar->frame_size > 1 ? s->audio->codecpar->frame_size : 0;
    int64_t audioNeed = audioTarget - (s->audio ? Rescale(preroll, AVRational{1, s->audio->codecpar->sample_rate},
                                                          s->audio->time_base)
                                                : 0);
    // Containers without a key frame index land on any packet near the time: further back
    // each time, until a key frame leads.
    int r = 0;
    int64_t step = Rescale(1000, AVRational{1, 1000}, s->video->time_base);
    int64_t seekTo = target;
    bool landed = false;
    // Some containers place the other streams at the time the seek's stream landed on:
    // sound that would start late is sought by its own stream, the pictures following.
    for (int tries = 0; !landed; tries++) {
        landed = SeekLandsOnKey(s, s->videoIndex, seekTo, target, audioNeed) ||
                 (s->audio && SeekLandsOnKey(s, s->audioIndex,
                                             audioNeed - Rescale(target - seekTo, s->video->time_base,
                                                                 s->audio->time_base),
                                             target, audioNeed));
        if (seekTo <= start) break;
        seekTo = tries < 5 ? std::max(start, seekTo - step) : start;
        step *= 2;
    }
    if (!landed) {
        // Containers that seek by their own index are trusted with the start; a search
        // over time stamps may land past the first picture, so those start at the first
        // byte, as they read from any byte.
        for (AVPacket *p : s->pending) av_packet_free(&p);
        s->pending.clear();
        const AVInputFormat *f = s->format->iformat;
        r = -1;
        if (!f->read_seek && !f->read_seek2) r = av_seek_frame(s->format, -1, 0, AVSEEK_FLAG_BYTE);
        if (r < 0) r = av_seek_frame(s->format, s->videoIndex, start, AVSEEK_FLAG_BACKWARD);
        if (r < 0) r = av_seek_frame(s->format, s->videoIndex, start, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    }
    {
        std::lock_guard<std::mutex> lock(s->drainLock);
        s->generation++;
        s->drainsOut = 0;
        s->videoDrained = 0;
    }
    s->endOfFile = false;
    s->audioDrainSent = false;
    s->videoSkip = target;
    if (s->audio) s->audioSkip = audioTarget;
    return r < 0 ? -1 : 0;
}

int OpsFrames(void *h) { return ((FfStream *)h)->frames; }
const char *OpsFormat(void *) { return LV_FFVIDEO_FORMAT; }

const lvVideoStreamOps ffOps = {OpsOpen,        OpsClose, OpsNext,       OpsFreePacket,
                                OpsDecodeVideo, OpsDecodeAudio, OpsSeek, OpsFlushAudio,
                                OpsFlushVideo,  OpsFrames, OpsFormat};

} // namespace

extern "C" __attribute__((visibility("default"))) const lvVideoStreamOps *LvFfvideoModule(const lvFfvideoHost *h)
{
    if (!h || h->version != LV_FFVIDEO_HOST_VERSION || !h->OpenFile || !h->CloseFile || !h->ReadFile ||
        !h->SeekFile || !h->FileSize || !h->IsUnseekable || !h->AllocBlock || !h->FreeBlock || !h->DiagnosticsOn || !h->OpenNote)
        return nullptr;
    host = h;
    // A damaged file's complaints ("moov atom not found") are the caller's answer to give:
    // FFmpeg's warnings and errors reach standard error only under the host's switch.
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(LogLine);
    av_max_alloc(kMaxBlock);
    return &ffOps;
}


extern "C" __attribute__((visibility("default"))) int LvFfvideoThreading(void *stream, lvFfvideoThreading *out)
{
    const FfStream *s = (const FfStream *)stream;
    if (!s || !s->videoCodec || !out) return -1;
    // As opened: libavcodec settles the count (its own when 0 was asked) and the kind there.
    const AVCodecContext *c = s->videoCodec;
    const int kind = c->active_thread_type;
    out->threads = kind && c->thread_count > 1 ? c->thread_count : 1;
    out->kind = out->threads == 1              ? LV_FFVIDEO_THREADING_NONE
                : (kind & FF_THREAD_FRAME) ? LV_FFVIDEO_THREADING_FRAME
                                           : LV_FFVIDEO_THREADING_SLICE;
    return 0;
}

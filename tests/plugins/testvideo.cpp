// testvideo.cpp - the video test plug-in ("testvideo.lvp", tests/media/media.cmake): a
// stream of made-up pictures and sound whose every property a small text file states, so
// tests can ask the player for odd time stamps, repeats, byte seeking, read failures and
// an early end.
//
// The file: "TVID", then whitespace-separated key=value items:
//   width, height, frames        picture size and count (8 x 4, 10)
//   duration                     seconds a picture lasts (0.04)
//   yuv                          1: YUV 4:2:0 planes, grey level 16 + 10 n with neutral
//                                chroma; 0: 32-bit pixels, every one ColourOf(n)
//   rate, channels               sound: per picture, round(rate x duration) frames of
//                                8000 sin(100 n + 0.05 i) over the interleaved values i
//   stamps, repeats              per picture, comma-separated (else n x duration, 0)
//   byteseek                     1: SeekVideo takes byte offsets (a picture's bytes each)
//   failevery                    NextPacket fails (-3) on every n-th call
//   faildecode                   DecodeVideoFrame fails for this picture
//   eofat                        NextPacket reports the end before this picture
//   warmup                       ms the stream's first picture takes to decode (a codec's
//                                start-up)
// Exports beside the stream: TestVideoFailSeeks(on) makes SeekVideo of every stream fail
// (1); TestVideoStreamsOpen() counts the streams not yet closed.
//
// Dependencies: runtime/lvplugin.h only.
#include "runtime/lvplugin.h"
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define LVV_EXPORT(name) extern "C" __attribute__((visibility("default"))) auto name

namespace {

struct Script {
    int width = 8, height = 4, frames = 10, yuv = 0, rate = 0, channels = 0;
    double duration = 0.04;
    std::vector<double> stamps;
    std::vector<int> repeats;
    int byteSeek = 0, failEvery = 0, failDecode = -1, eofAt = -1;
    int warmupMs = 0;
};

struct Packet {
    int audio;
    int frame;
    std::vector<int16_t> pcm;
};

struct Stream {
    Script script;
    int next = 0;          // next picture
    int soundPending = 0;  // the sound of picture next - 1 comes next
    int calls = 0;
    bool warm = false;     // a picture was decoded
    std::vector<uint8_t> y, u, v;
};

std::atomic<int> failSeeks{0};
std::atomic<int> streamsOpen{0};

std::vector<double> Numbers(const std::string &list)
{
    std::vector<double> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(atof(item.c_str()));
    return out;
}

bool ReadScript(const char *path, Script *s)
{
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < 1 << 20) text.append(buffer, n);
    fclose(f);
    if (text.compare(0, 4, "TVID") != 0) return false;
    std::stringstream in(text.substr(4));
    std::string item;
    while (in >> item) {
        size_t eq = item.find('=');
        if (eq == std::string::npos) return false;
        std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        int number = atoi(value.c_str());
        if (key == "width") s->width = number;
        else if (key == "height") s->height = number;
        else if (key == "frames") s->frames = number;
        else if (key == "duration") s->duration = atof(value.c_str());
        else if (key == "yuv") s->yuv = number;
        else if (key == "rate") s->rate = number;
        else if (key == "channels") s->channels = number;
        else if (key == "byteseek") s->byteSeek = number;
        else if (key == "failevery") s->failEvery = number;
        else if (key == "faildecode") s->failDecode = number;
        else if (key == "eofat") s->eofAt = number;
        else if (key == "warmup") s->warmupMs = number;
        else if (key == "stamps") s->stamps = Numbers(value);
        else if (key == "repeats")
            for (double r : Numbers(value)) s->repeats.push_back((int)r);
        else return false;
    }
    return s->width > 0 && s->height > 0 && s->width <= 4096 && s->height <= 4096 && s->frames > 0 &&
           s->duration > 0 && s->warmupMs >= 0 && s->warmupMs <= 2000 &&
           (s->stamps.empty() || (int)s->stamps.size() == s->frames) &&
           (s->repeats.empty() || (int)s->repeats.size() == s->frames);
}

double StampOf(const Script &s, int n) { return s.stamps.empty() ? n * s.duration : s.stamps[(size_t)n]; }
uint32_t ColourOf(int n) { return 0x01000000u * (uint32_t)(n + 1) | 0x00102030u; }
int PictureBytes(const Script &s) { return s.width * s.height * 4; }

} // namespace

LVV_EXPORT(OpenVideo)(const char *path, lvVideoStreamInfo *info) -> void *
{
    Script script;
    if (!ReadScript(path, &script)) return nullptr;
    Stream *s = new Stream{};
    s->script = script;
    info->width = script.width;
    info->height = script.height;
    info->durationMs = (int32_t)std::lround(script.frames * script.duration * 1000);
    info->audioRate = script.rate;
    info->audioChannels = script.channels;
    info->pixelOutput = script.yuv ? 0 : 1;
    info->flags = LVP_VIDEO_CANSEEK;
    info->frameDuration = script.duration;
    if (script.byteSeek) {
        info->seekUnit = 1;
        info->bytesPerSecond = (int32_t)std::lround(PictureBytes(script) / script.duration);
        info->fileSize = (int64_t)PictureBytes(script) * script.frames;
    }
    streamsOpen++;
    return s;
}

LVV_EXPORT(CloseVideo)(void *handle) -> void
{
    delete (Stream *)handle;
    streamsOpen--;
}

LVV_EXPORT(NextPacket)(void *handle, lvVideoPacketInfo *info) -> int
{
    Stream *s = (Stream *)handle;
    const Script &c = s->script;
    if (c.failEvery && ++s->calls % c.failEvery == 0) return -3;
    if (s->soundPending) {
        s->soundPending = 0;
        int frame = s->next - 1;
        Packet *p = new Packet{1, frame, {}};
        int count = (int)std::lround(c.rate * c.duration) * c.channels;
        for (int i = 0; i < count; i++) p->pcm.push_back((int16_t)(8000 * std::sin(frame * 100 + i * 0.05)));
        info->packet = p;
        info->audio = 1;
        info->size = (int32_t)p->pcm.size() * 2;
        info->timeStamp = StampOf(c, frame);
        return 0;
    }
    if (s->next >= c.frames || s->next == c.eofAt) return -1;
    Packet *p = new Packet{0, s->next++, {}};
    info->packet = p;
    info->audio = 0;
    info->size = PictureBytes(c);
    info->timeStamp = StampOf(c, p->frame);
    s->soundPending = c.channels > 0;
    return 0;
}

LVV_EXPORT(FreePacket)(void *packet) -> void { delete (Packet *)packet; }

LVV_EXPORT(DecodeVideoFrame)(void *handle, void *packet, lvVideoDecodeRequest *q) -> int
{
    Stream *s = (Stream *)handle;
    const Script &c = s->script;
    Packet *p = (Packet *)packet;
    if (p->frame == c.failDecode) return -1;
    if (c.warmupMs > 0 && !s->warm) {
        s->warm = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(c.warmupMs));
    }
    if (c.yuv) {
        int cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
        s->y.assign((size_t)c.width * c.height, (uint8_t)(16 + p->frame * 10));
        s->u.assign((size_t)cw * ch, 128);
        s->v.assign((size_t)cw * ch, 128);
        q->planes[0] = s->y.data(), q->planes[1] = s->u.data(), q->planes[2] = s->v.data();
        q->rowLengths[0] = c.width, q->rowLengths[1] = cw, q->rowLengths[2] = cw;
    } else {
        uint32_t *out = (uint32_t *)q->planes[0];
        for (int i = 0; i < c.width * c.height; i++) out[i] = ColourOf(p->frame);
        q->rowLengths[0] = c.width * 4;
    }
    q->packetTime = StampOf(c, p->frame);
    q->presentationTime = -1;
    q->repeatCount = c.repeats.empty() ? 0 : c.repeats[(size_t)p->frame];
    q->position = c.byteSeek ? p->frame * PictureBytes(c) : p->frame;
    return 0;
}

LVV_EXPORT(DecodeAudioFrame)(void *, void *packet, lvAudioDecodeRequest *q) -> void
{
    Packet *p = (Packet *)packet;
    size_t bytes = p->pcm.size() * 2;
    if (bytes > q->size) bytes = q->size - q->size % 4;
    memcpy(q->buffer, p->pcm.data(), bytes);
    q->written = (int32_t)bytes;
    q->done = 1;
}

LVV_EXPORT(SeekVideo)(void *handle, int32_t position, int32_t byBytes) -> int
{
    if (failSeeks.load()) return 1;
    Stream *s = (Stream *)handle;
    const Script &c = s->script;
    int frame = byBytes ? position / PictureBytes(c) : (int)(position / 1000.0 / c.duration + 1e-9);
    s->next = frame < 0 ? 0 : frame < c.frames ? frame : c.frames - 1;
    s->soundPending = 0;
    return 0;
}

LVV_EXPORT(FlushAudio)(void *) -> void {}
LVV_EXPORT(FlushVideo)(void *) -> void {}
LVV_EXPORT(GetVideoFrames)(void *handle) -> int { return ((Stream *)handle)->script.frames; }
LVV_EXPORT(GetVideoFormat)(void *) -> const char * { return "TVID"; }

LVV_EXPORT(TestVideoFailSeeks)(int on) -> void { failSeeks = on != 0; }
LVV_EXPORT(TestVideoStreamsOpen)(void) -> int { return streamsOpen.load(); }

LVV_EXPORT(InitPlugin)(lvPluginRecord *record, const lvPluginApi *, const char *) -> int
{
    record->capabilities = PLUGINCAPS_VIDEO;
    record->version = 1;
    record->revision = 0;
    record->name = "Video test plug-in";
    record->moduleName = "testvideo";
    record->author = "Lumivarra tests";
    record->description = "Made-up pictures and sound for the video player's tests";
    record->copyright = "none";
    record->url = "";
    record->date = "11.12.2026";
    return 1;
}

LVV_EXPORT(ClosePlugin)(void) -> void {}

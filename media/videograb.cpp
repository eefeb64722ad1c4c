// videograb.cpp - reading a stopped video's stream without its threads: one frame into
// the player's grab buffer, or every frame shown on a display and saved as pictures with
// the sound as one WAV file.
#include "media/video_internal.h"
#include "base/lverrors.h"
#include "formats/lvsavers.h"
#include "platform/lvplatform_audio.h"
#include "raster/lvbitmap.h"
#include "runtime/errors.h"
#include "ui/display.h"
#include "ui/display_draw.h"
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Decodes one video packet into the player's planes (32-bit streams into target).
// 0 when a whole picture came out.
int DecodeInto(lvVideoPlayer *p, void *packet, uint32_t *target)
{
    if (p->info.pixelOutput == 1) {
        p->planes[0] = target;
        p->rowLengths[0] = p->frameWidth * 4;
    }
    lvVideoDecodeRequest request{};
    request.planes = p->planes;
    request.rowLengths = p->rowLengths;
    return p->ops.DecodeVideoFrame(p->stream, packet, &request);
}

// The decoded picture as ARGB32 at row frame width.
void ToArgb(lvVideoPlayer *p, uint32_t *pixels)
{
    const int fw = p->frameWidth, fh = p->frameHeight;
    if (p->info.pixelOutput == 1) {
        for (size_t i = 0, n = (size_t)fw * fh; i < n; i++) pixels[i] = Pixel32ToArgb(PIXFMT_BGRA32, pixels[i]) | 0xFF000000u;
        return;
    }
    if (!p->planes[0] || !p->planes[1] || !p->planes[2]) return;
    lvYuvConversion q = PlayerYuvRequest(p, pixels, fw);
    q.pixelFormat = PIXFMT_ARGB32;
    ConvertYuv420(&q);
    for (size_t i = 0, n = (size_t)fw * fh; i < n; i++) pixels[i] |= 0xFF000000u;
}

void Put16(uint8_t *at, int v) { at[0] = (uint8_t)v, at[1] = (uint8_t)(v >> 8); }
void Put32(uint8_t *at, uint32_t v) { Put16(at, (int)(v & 0xFFFF)), Put16(at + 2, (int)(v >> 16)); }

// The dump's WAV: a header with placeholders, the data, then the sizes. Every write is
// checked so that a full disk is reported, not taken for success.
struct WavOut {
    FILE *file = nullptr;
    std::string name;
    uint32_t data = 0;
    int failed = 0;

    int Open(const std::string &path, int channels, int rate)
    {
        name = path;
        file = fopen(path.c_str(), "wb");
        if (!file) return Fail();
        // Unbuffered, so that the sizes in the header count what reached the file.
        setvbuf(file, nullptr, _IONBF, 0);
        int align = channels == 2 ? 4 : 2;
        uint8_t h[44];
        memcpy(h, "RIFF", 4);
        Put32(h + 4, 0);
        memcpy(h + 8, "WAVEfmt ", 8);
        Put32(h + 16, 16);
        Put16(h + 20, 1);
        Put16(h + 22, channels);
        Put32(h + 24, (uint32_t)rate);
        Put32(h + 28, (uint32_t)(rate * align));
        Put16(h + 32, align);
        Put16(h + 34, 16);
        memcpy(h + 36, "data", 4);
        Put32(h + 40, 0);
        return Write(h, sizeof h, 0);
    }
    int Fail()
    {
        failed = 1;
        SetErrorStringArg(name.c_str());
        return ERR_WRITEFILE;
    }
    int Write(const void *bytes, size_t n, int counts)
    {
        if (!n) return 0;
        size_t written = fwrite(bytes, 1, n, file);
        if (counts) data += (uint32_t)written;
        return written != n ? Fail() : 0;
    }
    // Pads to a multiple of 4 and fills in the sizes; the header is finished even after a
    // failed write, as far as the file takes it.
    int Finish()
    {
        if (!file) return 0;
        static const uint8_t zeros[4] = {0, 0, 0, 0};
        int code = failed ? ERR_WRITEFILE : 0;
        uint32_t padded = (data + 3) & ~3u;
        if (!code) code = Write(zeros, padded - data, 0);
        uint8_t size[4];
        Put32(size, padded + 36);
        if (fseek(file, 4, SEEK_SET) != 0 || fwrite(size, 1, 4, file) != 4) code = code ? code : Fail();
        Put32(size, data);
        if (fseek(file, 40, SEEK_SET) != 0 || fwrite(size, 1, 4, file) != 4) code = code ? code : Fail();
        if (fclose(file) != 0 && !code) code = Fail();
        file = nullptr;
        if (code) SetErrorStringArg(name.c_str());
        return code;
    }
    // Closes a file whose header could not be written, as it is.
    void Abandon()
    {
        if (file) fclose(file);
        file = nullptr;
    }
};

} // namespace

int GrabVideoFrame(lvVideoPlayer *p, int where, int mode, int accuracy, int keep, const uint32_t **pixels,
                   int *width, int *height, int *rowLength)
{
    if (p->playing) return ERR_FGRABVIDSTATE;
    int wanted = where;
    if (p->restartFlag || (mode == LV_GRAB_INDEX && wanted + 1 < p->grabCounter)) {
        ResetVideoStream(p);
        p->restartFlag = 0;
        p->grabCounter = 0;
    }
    if (!p->grabBuffer) {
        p->grabBuffer = (uint32_t *)AllocMemory(PictureBytes(p->frameWidth, p->frameHeight), 1);
        if (!p->grabBuffer) return ERR_MEM;
    }
    bool have = false;
    if (mode == LV_GRAB_TIME) {
        ResetVideoStream(p);
        p->audioClock = 0;
        p->audioRead = p->audioFill = 0;
        p->shownPosition = -1; // the stream is back at its start: the target counts from there
        int target = ConvertSeekTarget(p, where);
        if (p->ops.SeekVideo(p->stream, target, p->info.seekUnit) != 0) {
            p->restartFlag = 1;
            return ERR_SEEKRANGE;
        }
        p->grabCounter = 0;
        // The FFmpeg module leaves out the pictures before the one the target falls in, as
        // the platform player reads the sample at the time: the first picture is the one
        // wanted.
        // Other streams start at a key frame and count their way on.
        wanted = p->backendKind == LV_VIDEOBACKEND_NATIVE ? 0 : target != 0 ? accuracy : 1;
    } else if (wanted + 1 == p->grabCounter) {
        have = true;
    }
    while (!have) {
        lvVideoPacketInfo info{};
        if (p->ops.NextPacket(p->stream, &info) < 0) {
            // A time in the last pictures: the stream ends before the accuracy's count is
            // reached, and the last picture is the one nearest the time.
            if (mode == LV_GRAB_TIME && p->grabCounter > 0) {
                ToArgb(p, p->grabBuffer);
                break;
            }
            // The stream stands at its end and the counter names no picture in the buffer:
            // the next grab starts again, as if this one had not been made.
            p->restartFlag = 1;
            return ERR_VIDEOFRAME;
        }
        if (!info.packet) continue;
        if (info.audio) {
            p->ops.FreePacket(info.packet);
            continue;
        }
        int decoded = DecodeInto(p, info.packet, p->grabBuffer);
        p->ops.FreePacket(info.packet);
        if (decoded != 0) continue;
        if (++p->grabCounter == wanted + 1) {
            ToArgb(p, p->grabBuffer);
            have = true;
        }
    }
    // The count after a seek is not of pictures from the start: a grab by index after a
    // grab by time starts again from the beginning.
    if (mode == LV_GRAB_TIME) p->restartFlag = 1;
    if (!keep) p->grabbedFlag = 1;
    *pixels = p->grabBuffer;
    *width = p->frameWidth;
    *height = p->frameHeight;
    *rowLength = p->frameWidth;
    return 0;
}

int DumpVideoFrames(lvState *L, lvVideoPlayer *p, lvDisplay *d, int x, int y, const char *baseName, int format,
                    const char *extension, int (*poll)(lvState *L))
{
    if (p->playing) return ERR_FGRABVIDSTATE;
    const int fw = p->frameWidth, fh = p->frameHeight;
    uint32_t *argb = (uint32_t *)AllocMemory(PictureBytes(fw, fh), 1);
    uint32_t *shown = (uint32_t *)AllocMemory(PictureBytes(fw, fh), 1);
    uint8_t *sound = (uint8_t *)AllocMemory(0x40000, 0);
    auto release = [&] {
        FreeMemory(argb);
        FreeMemory(shown);
        FreeMemory(sound);
    };
    if (!argb || !shown || !sound) {
        release();
        return ERR_MEM;
    }
    const bool named = baseName && *baseName;
    WavOut wav;
    if (named) {
        // A silent video's WAV holds no sound, but as a valid file: a rate of 0 is none.
        const bool silent = p->info.audioChannels <= 0 || p->info.audioRate <= 0;
        int channels = silent ? 1 : p->info.audioChannels;
        if (int code = wav.Open(std::string(baseName) + ".wav", channels, silent ? LV_AUDIO_RATE : p->info.audioRate)) {
            wav.Abandon();
            release();
            return code;
        }
    }
    ResetVideoStream(p);
    p->restartFlag = 0;
    p->grabCounter = 0;
    // The frames go through the display's video path: the player shows them at (x, y).
    lvDisplay *oldDisplay = p->display;
    const int ox = p->outX, oy = p->outY, ow = p->outWidth, oh = p->outHeight;
    p->display = d;
    p->outX = x, p->outY = y, p->outWidth = fw, p->outHeight = fh;
    int code = 0, frame = 0;
    for (;;) {
        lvVideoPacketInfo info{};
        int r = p->ops.NextPacket(p->stream, &info);
        if (r == -1) break;
        if (r < 0 || !info.packet) continue;
        if (!info.audio) {
            if (DecodeInto(p, info.packet, argb) == 0) {
                ToArgb(p, argb);
                if (d) {
                    for (size_t i = 0, n = (size_t)fw * fh; i < n; i++) {
                        uint32_t v = argb[i];
                        // The display path takes BGRA32 words.
                        shown[i] = ((v & 0xFF) << 24) | ((v >> 8 & 0xFF) << 16) | ((v >> 16 & 0xFF) << 8) | (v >> 24);
                    }
                    lvVideoPicture picture{shown, fw, 0, 0, frame};
                    DrawVideoFrame(p, &picture, 0);
                    DrawPendingVideoFrames(L);
                }
                if (named) {
                    char path[1200];
                    snprintf(path, sizeof path, "%s%d.%s", baseName, frame, extension);
                    // A picture that cannot be saved does not end the dump.
                    SaveImageByFormat(format, argb, fw, fh, path, nullptr, nullptr, -1, nullptr, nullptr, 0, 0, 90);
                }
                frame++;
            }
        } else if (named && wav.file && !wav.failed) {
            int done = 0;
            while (!done && !wav.failed) {
                lvAudioDecodeRequest request{};
                request.buffer = sound;
                request.size = 0x40000;
                p->ops.DecodeAudioFrame(p->stream, info.packet, &request);
                done = request.done;
                if (request.written > 0 && request.written <= 0x40000) wav.Write(sound, (size_t)request.written, 1);
                else if (!done && request.written <= 0) break;
            }
        }
        p->ops.FreePacket(info.packet);
        if (wav.failed) {
            code = ERR_WRITEFILE;
            break;
        }
        if (poll) {
            if (int polled = poll(L)) {
                code = polled;
                break;
            }
        }
    }
    p->display = oldDisplay;
    p->outX = ox, p->outY = oy, p->outWidth = ow, p->outHeight = oh;
    // The stream stands at its end: the next start begins again from 0.
    p->restartFlag = 1;
    p->grabbedFlag = 1;
    // However the dump ends (an event's error included), the header counts the sound
    // that reached the file: left with its placeholders the file read as empty.
    if (named) {
        int finished = wav.Finish();
        if (!code) code = finished;
        if (code == ERR_WRITEFILE) SetErrorStringArg(wav.name.c_str());
    }
    release();
    return code;
}

// ffvideo_fuzz.cpp - the FFmpeg video module over arbitrary bytes held in a registered
// memory file: every accepted file is read with its pictures and sound decoded, then
// sought and read again.
#include "media/ffvideo_module.h"
#include "runtime/vfile.h"
#include <vector>

extern "C" const lvVideoStreamOps *LvFfvideoModule(const lvFfvideoHost *host);

namespace {

void ReadSome(const lvVideoStreamOps *ops, void *h, const lvVideoStreamInfo &info, int limit)
{
    std::vector<uint32_t> frame((size_t)info.width * info.height);
    static int16_t pcm[0x20000];
    void *planes[3] = {frame.data(), nullptr, nullptr};
    int32_t rows[3] = {info.width * 4, 0, 0};
    for (int n = 0; n < limit; n++) {
        lvVideoPacketInfo p{};
        if (ops->NextPacket(h, &p) != 0) break;
        if (!p.packet) continue;
        if (p.audio) {
            for (int calls = 0; calls < 64; calls++) {
                lvAudioDecodeRequest q{pcm, sizeof pcm, 0, 0};
                ops->DecodeAudioFrame(h, p.packet, &q);
                if (q.done) break;
            }
        } else {
            planes[0] = frame.data();
            lvVideoDecodeRequest q{};
            q.planes = planes;
            q.rowLengths = rows;
            ops->DecodeVideoFrame(h, p.packet, &q);
        }
        ops->FreePacket(p.packet);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const lvVideoStreamOps *ops = LvFfvideoModule(GetNativeVideoHost());
    char name[256];
    lvMemFile *node = AddMemoryFile("fuzz.video", 0, data, (int64_t)size, -1, name, sizeof name);
    if (!node) return 0;
    lvVideoStreamInfo info{};
    info.fileSize = -2;
    if (void *h = ops->OpenVideo(name, &info)) {
        // Pictures stay small enough to decode many per run.
        if ((int64_t)info.width * info.height <= (1 << 20)) {
            ReadSome(ops, h, info, 128);
            ops->SeekVideo(h, info.durationMs / 2, 0);
            ops->FlushVideo(h);
            ops->FlushAudio(h);
            ReadSome(ops, h, info, 16);
        }
        ops->CloseVideo(h);
    }
    RemoveMemoryFile(node);
    return 0;
}

// planehandoff.cpp - a decoded picture's YUV planes handed from the decoding thread to the
// converter on another core.
//
// Read straight from the decoder's buffers, the converter's reads took the lines out of
// the decoding core's caches: the decoder then fetched them back across the cores when it
// read them as references or wrote its next picture into the reused buffer, and a 1080p
// decode ran 10-40% slower beside the conversion than alone (about one conversion a
// picture, so the second core bought nothing). The decoding thread now copies each picture
// with streamed stores into a buffer of the player's own, which the decoder never sees,
// and the converter drops that buffer's lines from the caches once converted, so that the
// next streamed copy into it finds them in no core. The decoder's buffers stay on its core.
#include "media/video_internal.h"
#include "base/lvcpu.h"
#include <cstring>

#if defined(LV_YUV_AVX2)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

inline size_t RowBytes(int width) { return ((size_t)width + 63) & ~(size_t)63; }

#if defined(LV_YUV_AVX2)

__attribute__((target("avx512f"))) void StreamRow512(const uint8_t *from, uint8_t *to, size_t chunks)
{
    for (size_t i = 0; i < chunks; i++)
        _mm512_stream_si512((__m512i *)to + i, _mm512_loadu_si512((const __m512i *)from + i));
}

void StreamRow128(const uint8_t *from, uint8_t *to, size_t chunks)
{
    for (size_t i = 0; i < chunks * 4; i++)
        _mm_stream_si128((__m128i *)to + i, _mm_loadu_si128((const __m128i *)from + i));
}

__attribute__((target("clflushopt"))) void FlushLines(const uint8_t *from, size_t bytes)
{
    for (size_t at = 0; at < bytes; at += 64) _mm_clflushopt((void *)(from + at));
}

struct lvHandoffCpu {
    bool wide;  // 64-byte streamed stores
    bool flush; // CLFLUSHOPT: the lines leave the caches without the wait of each CLFLUSH
};

const lvHandoffCpu &HandoffCpu()
{
    static const lvHandoffCpu cpu = [] {
        lvHandoffCpu c{};
        c.wide = LV_CPU_HAS(AVX512F);
        unsigned a, b, cx, d;
        c.flush = __get_cpuid_count(7, 0, &a, &b, &cx, &d) && (b & (1u << 23));
        return c;
    }();
    return cpu;
}

#endif

// One row: whole 64-byte pieces streamed, the rest copied as usual (the source row may end
// right after it).
void CopyRow(const uint8_t *from, uint8_t *to, int width)
{
    const size_t chunks = (size_t)width / 64, tail = (size_t)width % 64;
#if defined(LV_YUV_AVX2)
    if (HandoffCpu().wide) StreamRow512(from, to, chunks);
    else StreamRow128(from, to, chunks);
#else
    memcpy(to, from, chunks * 64);
#endif
    if (tail) memcpy(to + chunks * 64, from + chunks * 64, tail);
}

} // namespace

size_t PlaneHandoffBytes(int width, int height)
{
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    return RowBytes(width) * (size_t)height + 2 * RowBytes(cw) * (size_t)ch;
}

void CopyPlanesForHandoff(void *const planes[3], const int32_t rowLengths[3], int width, int height, uint8_t *block,
                          void *out[3], int32_t outRows[3])
{
    const int widths[3] = {width, (width + 1) / 2, (width + 1) / 2};
    const int heights[3] = {height, (height + 1) / 2, (height + 1) / 2};
    // Read before written: out may be planes.
    const uint8_t *from[3];
    int32_t fromRows[3];
    uint8_t *at = block;
    for (int i = 0; i < 3; i++) {
        from[i] = (const uint8_t *)planes[i];
        fromRows[i] = rowLengths[i];
        out[i] = at;
        outRows[i] = (int32_t)RowBytes(widths[i]);
        at += (size_t)outRows[i] * heights[i];
    }
    for (int i = 0; i < 3; i++)
        for (int y = 0; y < heights[i]; y++)
            CopyRow(from[i] + (size_t)y * fromRows[i], (uint8_t *)out[i] + (size_t)y * outRows[i], widths[i]);
#if defined(LV_YUV_AVX2)
    // Streamed stores are weakly ordered: done before the picture is handed on.
    _mm_sfence();
#endif
}

void DropHandoffFromCaches(const uint8_t *block, size_t bytes)
{
#if defined(LV_YUV_AVX2)
    if (block && HandoffCpu().flush) FlushLines(block, bytes);
#else
    (void)block, (void)bytes;
#endif
}

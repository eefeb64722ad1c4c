// yuv_simd.h - what the vector rows of the YUV conversion (yuv_avx2.cpp, yuv_avx512.cpp)
// share: the exact division by the conversion's three divisors through multiply-high by a
// reciprocal, and the byte order each 32-bit format takes from the packed lanes.
#pragma once
#include "raster/lvbitmap.h"
#include <cstdint>

namespace lvyuv {

constexpr int CeilLog2(uint32_t d)
{
    int l = 0;
    while ((1ull << l) < d) l++;
    return l;
}

struct lvMagic {
    uint32_t multiplier;
    int shift;
};

// max(a, 0) / d, truncated, is (a * multiplier) >> shift for every a below 2^31.
constexpr lvMagic MagicFor(uint32_t d)
{
    int shift = 31 + CeilLog2(d);
    uint64_t m = ((1ull << shift) + d - 1) / d;
    return lvMagic{(uint32_t)m, shift};
}

constexpr lvMagic kR = MagicFor(1635200), kG = MagicFor(3287200), kB = MagicFor(817600);
static_assert((((1ull << (31 + CeilLog2(1635200))) + 1635200 - 1) / 1635200) < (1ull << 32), "fits 32 bits");
static_assert((((1ull << (31 + CeilLog2(3287200))) + 3287200 - 1) / 3287200) < (1ull << 32), "fits 32 bits");
static_assert((((1ull << (31 + CeilLog2(817600))) + 817600 - 1) / 817600) < (1ull << 32), "fits 32 bits");
static_assert(31 + CeilLog2(817600) >= 32, "quotients sit in the high words");

// The byte shuffle, for `lanes` 128-bit lanes, from the packed lane [B0-3 G0-3 R0-3 0 0 0 0]
// to four pixels of the format: the byte of each pixel that takes B, G and R (the fourth
// takes a zero byte).
inline void YuvPackOrder(int pixelFormat, int8_t *m, int lanes)
{
    int at[3]; // B, G, R
    switch (pixelFormat) {
    case PIXFMT_BGRA32: at[0] = 3, at[1] = 2, at[2] = 1; break; // 0, r, g, b
    case PIXFMT_RGBA32: at[0] = 1, at[1] = 2, at[2] = 3; break; // 0, b, g, r
    case PIXFMT_ABGR32: at[0] = 2, at[1] = 1, at[2] = 0; break; // r, g, b, 0
    default: at[0] = 0, at[1] = 1, at[2] = 2; break;            // b, g, r, 0
    }
    for (int lane = 0; lane < lanes; lane++)
        for (int i = 0; i < 4; i++)
            for (int k = 0; k < 4; k++)
                m[lane * 16 + i * 4 + k] = (int8_t)(k == at[0] ? i : k == at[1] ? 4 + i : k == at[2] ? 8 + i : 12);
}

} // namespace lvyuv

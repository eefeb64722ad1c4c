// yuv_simd.h - what the vector rows of the YUV conversion (yuv_avx2.cpp, yuv_avx512.cpp)
// share: the exact division of green's numerator through multiply-high by a reciprocal,
// the float terms of red's and blue's, and the byte order each 32-bit format takes from
// the packed lanes.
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

constexpr lvMagic kG = MagicFor(3287200);
static_assert((((1ull << (31 + CeilLog2(3287200))) + 3287200 - 1) / 3287200) < (1ull << 32), "fits 32 bits");
static_assert(31 + CeilLog2(3287200) >= 32, "quotients sit in the high words");

// Red and blue in floats. Their divisors are 2^7 x 12775 (red) and 2^6 x 12775 (blue) and
// their luma factors 2^7 x 14875 and 2^6 x 14875, so floor(n / 2^k) of a numerator is
// 14875 Y plus the floor of its chroma part over 2^k, and its floor over 12775 the
// quotient. Those numerators stay below 2^24 (at most 255 x 14875 + 3,041,195), so floats
// hold them and their sums exactly. The float nearest 1/12775 lies above it (by 1.9e-8 of
// it), so a product never falls below the true quotient (an integer quotient stays
// whole), and it exceeds it by at most 534 x 1.9e-8 plus half a float step at 534 (4.1e-5
// together) while a quotient below the next integer is at least 1/12775 (7.8e-5) below
// it: truncated, it is the quotient. Negative numerators truncate to 0 or below and clamp
// to 0, as the division's do.
constexpr float kLumaPart = 14875.0f, kOver12775 = 1.0f / 12775.0f;
static_assert(1904000 == 128 * 14875 && 1635200 == 128 * 12775, "red's powers of two");
static_assert(952000 == 64 * 14875 && 817600 == 64 * 12775, "blue's powers of two");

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

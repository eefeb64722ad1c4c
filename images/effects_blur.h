// effects_blur.h - the blur's byte rows in fixed point (images/effects_blur.cpp),
// which the convolutions hand ARGB pictures and planes to.
//
// Depends on: images/lveffects.h.
// Limits: script thread only.
#pragma once
#include <cstdint>

#include "images/lveffects.h"

// Most taps the fixed-point rows sum (a full 7 x 7 kernel has 49).
constexpr int kMostFixedTaps = 63;

// A blur kernel as the fixed-point rows take it: weights q (rounded to `shift`
// fraction bits), the margin that bounds their rounding, and the double weights
// for the rare sums that the margin leaves open.
struct lvFixedBlur {
    int taps;
    int shift;
    int32_t margin;
    int32_t q[kMostFixedTaps];
    const double *k;   // the caller's weights; they outlive every pass
    uint32_t drop[8];  // bit v: a flat stretch of byte v sums to v - 1
};

// True when this machine has the rows and the kernel is one they take (odd width
// of 3 to 13, weights in [0, 1], mirrored once rounded, and flat stretches that
// land on v or v - 1); then *fb is filled.
bool MakeFixedBlur(const double *k, int taps, lvFixedBlur *fb);

// The blur of the job's ARGB words (lanes 4; the alpha byte comes out 0) or of
// its plane (lanes 1), in place, with the bytes the double sums give. 0, or
// ERR_MEM before anything is written.
int FixedBlurPass(const lvConvolveJob *job, const lvFixedBlur &fb, int lanes);

// The rows themselves: out[i] for i in [0, n) from rows[t][i], t in [0, fb.taps),
// for any kernel of mirrored weights that fb describes (negative ones too; an
// element whose bounds straddle a byte edge is summed in double with fb.k). Only
// for machines where FixedBlurRowBits() is not 0; past 13 taps (an odd count up to
// kMostFixedTaps) only where it is 512, and null elsewhere.
typedef void (*lvFixedRow)(uint8_t *out, const uint8_t *const *rows, const lvFixedBlur &fb, int n);
lvFixedRow FixedTapRow(int taps);

// The widest rows this machine runs under the cap: 512 (AVX-512BW), 256 (AVX2) or
// 0 (none: the convolutions keep their double rows). CapFixedBlurRowBits makes the
// rows no wider than bits from now on (0 lifts the cap), for tests that compare them.
// The swirl's points take the same width (none: one pixel at a time).
int FixedBlurRowBits();
void CapFixedBlurRowBits(int bits);

// On: the widest rows take only the first AVX-512 instructions, as the first machines
// with them do: two operations to multiply and add, and open elements summed one at a
// time in double (not gathered eight to a vector by the byte compress and permute).
// Off (the default): all this machine has. For tests that compare the two.
void UseFirstAvx512Only(bool on);

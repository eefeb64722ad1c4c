// kernels.cpp - the row kernels (fill, copy, tint, mix, composite, convert,
// combine 8-bit planes and 1-bit masks).
//
// 32-bit kernels compute on the three colour bytes of a pixel. Formats 10 and
// 13 hold them in the low 24 bits, formats 11 and 12 in the high 24 bits; as
// red, green and blue are treated alike, each kernel is instantiated for the
// two layouts and picks one per call, so no row tests the format per pixel.
// Results of channel arithmetic carry alpha byte 0, as the colour word has.
//
// Depends on: raster/lvkernels.h, raster/lvrowbands.h (the crossfade's bands).
// Limits: callers clip; no bounds checks here.
#include "raster/lvkernels.h"
#include "raster/lvrowbands.h"
#include "base/lvcpu.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

// ---- Helpers ----------------------------------------------------------------

namespace {

// Channel layout of a 32-bit format: where its colour bytes live.
template <int S>
struct Layout {
    static inline uint32_t Chan(uint32_t p) { return S ? (p >> 8) : (p & 0xFFFFFFu); }
    static inline uint32_t Pix(uint32_t c) { return S ? (c << 8) : c; }
};

inline int ShiftOf(int format) { return (format == PIXFMT_BGRA32 || format == PIXFMT_RGBA32) ? 8 : 0; }

template <typename T>
inline T *Row(void *base, int row, int y, int x) {
    return static_cast<T *>(base) + static_cast<ptrdiff_t>(y) * row + x;
}
template <typename T>
inline const T *Row(const void *base, int row, int y, int x) {
    return static_cast<const T *>(base) + static_cast<ptrdiff_t>(y) * row + x;
}

inline bool MaskBit(const uint8_t *row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Dispatches a kernel body templated on the channel layout.
#define LV_DISPATCH_LAYOUT(format, body)                                                                             \
    do {                                                                                                            \
        if (ShiftOf(format)) body(Layout<8>);                                                                       \
        else body(Layout<0>);                                                                                       \
    } while (0)

}  // namespace

#if defined(__SSE2__)
// Four pixels at a time: each colour byte t + ((w * (s - t)) >> 8), exactly.
// With d = s - t (|d| <= 255) and the 16-bit high product, (d << 7) * (w << 1)
// >> 16 is the same floor of w * d / 256 as the scalar arithmetic shift.
struct LerpX4 {
    __m128i zero = _mm_setzero_si128();
    __m128i colourMask;  // keeps the three colour bytes of each pixel
    explicit LerpX4(int shift) : colourMask(_mm_set1_epi32(shift ? int(0xFFFFFF00u) : 0x00FFFFFF)) {}
    // The four weights, each repeated over the 4 bytes of its pixel, as 16-bit lanes.
    inline void Weights(uint32_t w4, __m128i *w01, __m128i *w23) const {
        __m128i w16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(w4)), zero);  // w0..w3 as 16-bit
        __m128i pairs = _mm_unpacklo_epi16(w16, w16);                      // w0 w0 w1 w1 w2 w2 w3 w3
        *w01 = _mm_slli_epi16(_mm_unpacklo_epi32(pairs, pairs), 1);
        *w23 = _mm_slli_epi16(_mm_unpackhi_epi32(pairs, pairs), 1);
    }
    inline __m128i Half(__m128i t, __m128i s, __m128i w) const {
        __m128i d = _mm_slli_epi16(_mm_sub_epi16(s, t), 7);
        return _mm_add_epi16(t, _mm_mulhi_epi16(d, w));
    }
    // Lerped pixels with alpha byte 0; weight 0 keeps t, 255 takes s whole.
    inline __m128i Mix(__m128i t, __m128i s, uint32_t w4) const {
        __m128i w01, w23;
        Weights(w4, &w01, &w23);
        __m128i lo = Half(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(s, zero), w01);
        __m128i hi = Half(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(s, zero), w23);
        __m128i mixed = _mm_and_si128(_mm_packus_epi16(lo, hi), colourMask);
        __m128i w32 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(w4)), zero), zero);
        __m128i full = _mm_cmpeq_epi32(w32, _mm_set1_epi32(255));
        __m128i none = _mm_cmpeq_epi32(w32, zero);
        mixed = _mm_or_si128(_mm_and_si128(full, s), _mm_andnot_si128(full, mixed));
        return _mm_or_si128(_mm_and_si128(none, t), _mm_andnot_si128(none, mixed));
    }
};
#endif

uint32_t OverRgb(uint32_t t, uint32_t s, int w, uint8_t *a) {
    int e = (255 - w) * *a;
    int n = std::min(255, (255 * w + e + 127) / 255);
    int f = (e + 127) / 255;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        int tc = (t >> shift) & 0xFF, sc = (s >> shift) & 0xFF;
        int c = n ? std::min(255, (tc * f + w * sc + 127) / n) : tc;
        out |= uint32_t(c) << shift;
    }
    *a = static_cast<uint8_t>(n);
    return out;
}

// ---- Fills, copies, tints ---------------------------------------------------

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
static const bool FillX8 = LV_CPU_HAS(AVX2);

// A row of n >= 8 words of v, 32 bytes a store: the first eight words and the last eight
// stored as they fall, the rest on 32-byte lines (words overlapped get the same value twice).
__attribute__((target("avx2"))) static void FillWordsAvx2(uint32_t *d, size_t n, uint32_t v) {
    const __m256i x = _mm256_set1_epi32(static_cast<int>(v));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), x);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + n - 8), x);
    size_t i = ((32 - (reinterpret_cast<uintptr_t>(d) & 31)) & 31) / 4;
    for (; i + 32 <= n; i += 32) {
        __m256i *p = reinterpret_cast<__m256i *>(d + i);
        _mm256_store_si256(p, x);
        _mm256_store_si256(p + 1, x);
        _mm256_store_si256(p + 2, x);
        _mm256_store_si256(p + 3, x);
    }
    for (; i + 8 <= n; i += 8) _mm256_store_si256(reinterpret_cast<__m256i *>(d + i), x);
}
#endif

// Fills too large for the caches go through the string store, which the
// processor runs as a streaming fill without reading the lines it writes.
static inline void FillWords(uint32_t *d, int n, uint32_t v, bool streaming) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (streaming) {
        size_t count = static_cast<size_t>(n);
        __asm__ volatile("rep stosl" : "+D"(d), "+c"(count) : "a"(v) : "memory");
        return;
    }
    if (FillX8 && n >= 8) {
        FillWordsAvx2(d, static_cast<size_t>(n), v);
        return;
    }
#endif
    std::fill_n(d, n, v);
}

void FillRect32(const lvKernelJob *j) {
    bool streaming = static_cast<size_t>(j->width) * j->height * 4 >= (size_t(4) << 20) && j->width >= 256;
    for (int y = 0; y < j->height; y++)
        FillWords(Row<uint32_t>(j->target, j->targetRow, j->targetY + y, j->targetX), j->width, j->value, streaming);
}

// A colour byte tinted by w (0..255) is t + ((w * (c - t)) >> 8) = (t * (256 - w) + c * w) >> 8
// (256 * t drops out of the floor whole), which stays within 16 bits: 16-bit lanes give the
// same bytes. The alpha byte becomes 0 (keep clears it), as the colour word has it.
static void TintRow32(const uint32_t *s, uint32_t *d, int n, uint32_t colourPix, uint32_t keep, int w) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i cw = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_set1_epi32(int(colourPix)), zero), _mm_set1_epi16(short(w)));
    const __m128i rest = _mm_set1_epi16(short(256 - w)), vk = _mm_set1_epi32(int(keep));
    for (; i + 4 <= n; i += 4) {
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), rest), cw), 8);
        __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), rest), cw), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_and_si128(_mm_packus_epi16(lo, hi), vk));
    }
#endif
    for (; i < n; i++) {
        uint32_t p = s[i], out = 0;
        for (int shift = 0; shift < 32; shift += 8)
            out |= (((p >> shift & 0xFF) * uint32_t(256 - w) + (colourPix >> shift & 0xFF) * uint32_t(w)) >> 8) << shift;
        d[i] = out & keep;
    }
}

template <typename L>
static void TintBody(const lvKernelJob *j) {
    uint32_t c = L::Chan(ArgbToPixel32(j->format, j->value & 0xFFFFFFu));
    int w = j->level;
    if (w >= 0 && w <= 255) {
        for (int y = 0; y < j->height; y++) {
            uint32_t *d = Row<uint32_t>(j->target, j->targetRow, j->targetY + y, j->targetX);
            TintRow32(d, d, j->width, L::Pix(c), L::Pix(0xFFFFFFu), w);
        }
        return;
    }
    // Weights past the byte range (no caller of the effects passes them) keep the plain form.
    int cr = (c >> 16) & 0xFF, cg = (c >> 8) & 0xFF, cb = c & 0xFF;
    for (int y = 0; y < j->height; y++) {
        uint32_t *d = Row<uint32_t>(j->target, j->targetRow, j->targetY + y, j->targetX);
        for (int x = 0; x < j->width; x++) {
            uint32_t t = L::Chan(d[x]);
            int tr = (t >> 16) & 0xFF, tg = (t >> 8) & 0xFF, tb = t & 0xFF;
            uint32_t r = tr + ((w * (cr - tr)) >> 8), g = tg + ((w * (cg - tg)) >> 8), b = tb + ((w * (cb - tb)) >> 8);
            d[x] = L::Pix((r << 16) | (g << 8) | b);
        }
    }
}
void TintRect32(const lvKernelJob *j) {
#define BODY(L) TintBody<L>(j)
    LV_DISPATCH_LAYOUT(j->format, BODY);
#undef BODY
}

void TintPixels32(const uint32_t *source, uint32_t *target, int count, uint32_t colour, int level, int format) {
    uint32_t c = ArgbToPixel32(format, colour & 0xFFFFFFu);
    if (ShiftOf(format)) TintRow32(source, target, count, Layout<8>::Pix(Layout<8>::Chan(c)), 0xFFFFFF00u, level);
    else TintRow32(source, target, count, c & 0xFFFFFFu, 0x00FFFFFFu, level);
}

// One row of a copy: memmove only where the two rows overlap (a sideways scroll
// within one bitmap). The sanitizer's memmove is a byte loop, so rows that do not
// overlap, nearly every copy, go through memcpy.
static inline void CopyRowBytes(void *d, const void *s, size_t bytes) {
    const uintptr_t to = reinterpret_cast<uintptr_t>(d), from = reinterpret_cast<uintptr_t>(s);
    if (to + bytes <= from || from + bytes <= to) std::memcpy(d, s, bytes);
    else std::memmove(d, s, bytes);
}

void CopyRect32(const lvKernelJob *j) {
    // Within one bitmap, a copy downwards runs bottom-up so that rows are read
    // before they are overwritten (scrolling); memmove covers the sideways case.
    bool upward = j->source == j->target && j->targetY > j->sourceY;
    for (int i = 0; i < j->height; i++) {
        int y = upward ? j->height - 1 - i : i;
        const uint32_t *s = Row<uint32_t>(j->source, j->sourceRow, j->sourceY + y, j->sourceX);
        uint32_t *d = Row<uint32_t>(j->target, j->targetRow, j->targetY + y, j->targetX);
        CopyRowBytes(d, s, static_cast<size_t>(j->width) * 4);
    }
}

// Runs set(i) for each pixel i of a row whose mask bit (at mask x = startX + i)
// is set, taking whole bytes at a time: run(i, 8) where all eight are set,
// nothing where none is, and mixed(i, bits) (or set per bit) otherwise.
struct NoMixed {};
template <typename Set, typename Run, typename Mixed = NoMixed>
static inline void ForMaskedPixels(const uint8_t *maskRow, int startX, int width, Set set, Run run,
                                   Mixed mixed = Mixed()) {
    int i = 0;
    // Leading bits up to a byte boundary.
    while (i < width && ((startX + i) & 7)) {
        if (MaskBit(maskRow, startX + i)) set(i);
        i++;
    }
    const uint8_t *m = maskRow + ((startX + i) >> 3);
    for (; i + 8 <= width; i += 8, m++) {
        uint8_t bits = *m;
        if (bits == 0xFF) run(i, 8);  // always 8: callers may rely on it
        else if (bits) {
            if constexpr (!std::is_same_v<Mixed, NoMixed>) {
                mixed(i, bits);
            } else {
                for (int k = 0; k < 8; k++)
                    if (bits & (0x80 >> k)) set(i + k);
            }
        }
    }
    for (; i < width; i++)
        if (MaskBit(maskRow, startX + i)) set(i);
}

#if defined(__SSE2__)
// For a nibble of mask bits (most significant first), four 32-bit lane masks.
struct NibbleMasks {
    alignas(16) uint32_t lanes[16][4] = {};
    constexpr NibbleMasks() {
        for (int v = 0; v < 16; v++)
            for (int k = 0; k < 4; k++) lanes[v][k] = ((v >> (3 - k)) & 1) ? 0xFFFFFFFFu : 0;
    }
};
constexpr NibbleMasks Nibbles;

inline void SelectX4(uint32_t *d, const uint32_t *s, int nibble) {
    __m128i m = _mm_load_si128(reinterpret_cast<const __m128i *>(Nibbles.lanes[nibble]));
    __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_or_si128(_mm_and_si128(m, sv), _mm_andnot_si128(m, dv)));
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Whole mask bytes, eight pixels each, where the processor has AVX2: a full byte
// stores the source, an empty one leaves the target, others select per bit.
// Returns the pixels done (a multiple of 8 from i).
__attribute__((target("avx2"))) static int CopyMaskBytesX8(uint32_t *d, const uint32_t *s, const uint8_t *m, int i,
                                                           int width) {
    const __m256i bitOf = _mm256_setr_epi32(0x80, 0x40, 0x20, 0x10, 8, 4, 2, 1);
    for (; i + 8 <= width; i += 8, m++) {
        uint8_t bits = *m;
        if (!bits) continue;
        __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i));
        if (bits == 0xFF) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i), sv);
            continue;
        }
        __m256i lanes = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(bits), bitOf), bitOf);
        __m256i tv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i), _mm256_blendv_epi8(tv, sv, lanes));
    }
    return i;
}
static const bool MaskCopyX8 = LV_CPU_HAS(AVX2);
#define LV_MASKCOPY_X8 1
#endif

void CopyThroughMask32(const lvKernelJob *j) {
#if defined(LV_MASKCOPY_X8)
    if (MaskCopyX8) {
        for (int y = 0; y < j->height; y++) {
            const uint32_t *s = Row<uint32_t>(j->source, j->sourceRow, j->sourceY + y, j->sourceX);
            uint32_t *d = Row<uint32_t>(j->target, j->targetRow, j->targetY + y, j->targetX);
            const uint8_t *m = j->plane + static_cast<ptrdiff_t>(j->sourceY + y) * j->planeRow;
            int i = 0, x = j->sourceX;
            for (; i < j->width && ((x + i) & 7); i++)
                if (MaskBit(m, x + i)) d[i] = s[i];
            i = CopyMaskBytesX8(d, s, m + ((x + i) >> 3), i, j->width);
            for (; i < j->width; i++)
                if (MaskBit(m, x + i)) d[i] = s[i];
        }
        return;
    }
#endif
    for (int y = 0; y < j->height; y++) {
        const uint32_t *s = Row<uint32_t>(j->source, j->sourceRow, j->sourceY + y, j->sourceX);
        uint32_t *d = Row<uint32_t>(j->target, j->targetRow, j->targetY + y, j->targetX);
        const uint8_t *m = j->plane + static_cast<ptrdiff_t>(j->sourceY + y) * j->planeRow;
        ForMaskedPixels(
            m, j->sourceX, j->width, [&](int i) { d[i] = s[i]; },
            // Runs are whole mask bytes: a fixed size the compiler copies inline.
            [&](int i, int) { std::memcpy(d + i, s + i, 8 * 4); }
#if defined(__SSE2__)
            ,
            [&](int i, uint8_t bits) {
                SelectX4(d + i, s + i, bits >> 4);
                SelectX4(d + i + 4, s + i + 4, bits & 15);
            }
#endif
        );
    }
}

// Writes the job's value into each target element whose mask bit is set.
template <typename T>
static void FillThroughMaskT(const lvKernelJob *j) {
    T v = static_cast<T>(j->value);
    for (int y = 0; y < j->height; y++) {
        T *d = Row<T>(j->target, j->targetRow, j->targetY + y, j->targetX);
        const uint8_t *m = j->plane + static_cast<ptrdiff_t>(j->sourceY + y) * j->planeRow;
        ForMaskedPixels(
            m, j->sourceX, j->width, [&](int i) { d[i] = v; }, [&](int i, int n) { std::fill_n(d + i, n, v); });
    }
}

void FillThroughMask32(const lvKernelJob *j) { FillThroughMaskT<uint32_t>(j); }

// ---- Conversions ------------------------------------------------------------

// Runs one word conversion over the rectangle (the format is chosen once).
template <typename Convert>
static void ConvertRect32(const lvKernelJob *j, Convert convert) {
    for (int y = 0; y < j->height; y++) {
        const uint32_t *s = Row<uint32_t>(j->source, j->sourceRow, j->sourceY + y, j->sourceX);
        uint32_t *d = Row<uint32_t>(j->target, j->targetRow, j->targetY + y, j->targetX);
        for (int x = 0; x < j->width; x++) d[x] = convert(s[x]);
    }
}

// Red and blue exchanged, alpha dropped: both directions of format 13.
static inline uint32_t SwapRedBlue(uint32_t c) { return (c & 0x00FF00u) | ((c >> 16) & 0xFFu) | ((c & 0xFFu) << 16); }

void WriteArgbRect32(const lvKernelJob *j) {
    switch (j->format) {
    case PIXFMT_BGRA32: ConvertRect32(j, [](uint32_t c) { return __builtin_bswap32(c & 0xFFFFFFu); }); break;
    case PIXFMT_RGBA32: ConvertRect32(j, [](uint32_t c) { return c << 8; }); break;
    case PIXFMT_ABGR32: ConvertRect32(j, SwapRedBlue); break;
    default: CopyRect32(j); break;
    }
}

void ReadRectArgb32(const lvKernelJob *j) {
    switch (j->format) {
    case PIXFMT_BGRA32: ConvertRect32(j, [](uint32_t p) { return __builtin_bswap32(p); }); break;
    case PIXFMT_RGBA32: ConvertRect32(j, [](uint32_t p) { return p >> 8; }); break;
    case PIXFMT_ABGR32: ConvertRect32(j, SwapRedBlue); break;
    default: CopyRect32(j); break;
    }
}

void ExtractAlphaBytes(const lvKernelJob *j) {
    for (int y = 0; y < j->height; y++) {
        const uint32_t *s = Row<uint32_t>(j->source, j->sourceRow, j->sourceY + y, j->sourceX);
        uint8_t *d = Row<uint8_t>(j->target, j->targetRow, j->targetY + y, j->targetX);
        for (int x = 0; x < j->width; x++) d[x] = static_cast<uint8_t>(s[x] >> 24);
    }
}

// ---- Palette sources --------------------------------------------------------

void ChunkyToPixels32(const lvKernelJob *j) {
    uint32_t pens[256];
    for (int i = 0; i < 256; i++) pens[i] = ArgbToPixel32(j->format, j->palette[i] & 0xFFFFFFu);
    // A transparent pen of -1 makes every pen opaque: 256 never matches a byte.
    int tp = (j->transparentPen >= 0 && j->transparentPen < 256) ? j->transparentPen : 256;
    for (int y = 0; y < j->height; y++) {
        const uint8_t *s = Row<uint8_t>(j->source, j->sourceRow, j->sourceY + y, j->sourceX);
        uint32_t *d = Row<uint32_t>(j->target, j->targetRow, j->targetY + y, j->targetX);
        if (j->plane) {
            const uint8_t *m = j->plane + static_cast<ptrdiff_t>(j->sourceY + y) * j->planeRow;
            ForMaskedPixels(
                m, j->sourceX, j->width,
                [&](int i) {
                    if (s[i] != tp) d[i] = pens[s[i]];
                },
                [&](int i, int n) {
                    for (int k = i; k < i + n; k++)
                        if (s[k] != tp) d[k] = pens[s[k]];
                });
        } else if (j->output) {
            uint8_t *o = j->output + static_cast<ptrdiff_t>(j->targetY + y) * j->outputRow;
            for (int x = 0; x < j->width; x++) {
                bool opaque = s[x] != tp;
                if (opaque || j->writeAll) d[x] = pens[s[x]];
                if (!opaque) continue;
                int ox = j->targetX + x;
                if (j->outputIsMask) o[ox >> 3] |= static_cast<uint8_t>(0x80 >> (ox & 7));
                else o[ox] = static_cast<uint8_t>(j->level);
            }
        } else if (tp == 256) {
            int x = 0;
            for (; x + 8 <= j->width; x += 8) {
                uint64_t p8;
                std::memcpy(&p8, s + x, 8);
                uint32_t a = pens[p8 & 0xFF], b = pens[(p8 >> 8) & 0xFF];
                uint32_t c = pens[(p8 >> 16) & 0xFF], e = pens[(p8 >> 24) & 0xFF];
                uint32_t f = pens[(p8 >> 32) & 0xFF], g = pens[(p8 >> 40) & 0xFF];
                uint32_t h = pens[(p8 >> 48) & 0xFF], k = pens[p8 >> 56];
                d[x] = a, d[x + 1] = b, d[x + 2] = c, d[x + 3] = e;
                d[x + 4] = f, d[x + 5] = g, d[x + 6] = h, d[x + 7] = k;
            }
            for (; x < j->width; x++) d[x] = pens[s[x]];
        } else {
            for (int x = 0; x < j->width; x++) d[x] = s[x] == tp ? d[x] : pens[s[x]];
        }
    }
}

// ---- Blends -----------------------------------------------------------------

#if defined(__SSE2__)
// The four-pixel part of a row: weights(i) gives the weights of pixels
// i..i+3, one byte each, and source(i) their source pixels. Returns the first
// pixel left for the scalar tail. The source may read the target's own
// pixels at or after i, so the target is not restrict.
template <typename Weights, typename Source>
static inline int LerpRowX4(uint32_t *d, int n, int shift, Weights weights, Source source) {
    LerpX4 simd(shift);
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        uint32_t w4 = weights(x);
        if (w4 == 0) continue;
        __m128i sv = source(x);
        if (w4 == 0xFFFFFFFFu) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), sv);
            continue;
        }
        __m128i tv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), simd.Mix(tv, sv, w4));
    }
    return x;
}
// The same over a coverage plane whose bytes are the weights.
template <typename Source>
static inline int LerpRowX4(uint32_t *__restrict d, const uint8_t *__restrict a, int n, int shift, Source source) {
    return LerpRowX4(
        d, n, shift,
        [&](int i) {
            uint32_t w4;
            std::memcpy(&w4, a + i, 4);
            return w4;
        },
        source);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Eight pixels at a time where the processor has AVX2: the same arithmetic as
// LerpX4 in each 128-bit half, so both give the same bytes. The source is a row, or
// one colour (Solid: pix). Mixing, the weights are level * a / 255 (level 0..255), as
// (p + 1 + (p >> 8)) >> 8 of p = level * a in 16-bit lanes, and a source word's
// non-colour byte is cleared first, as the mix's scalar loop writes it. Returns the
// first pixel left for the narrower paths.
template <bool Solid = false, bool Mixing = false>
__attribute__((target("avx2"))) static int BlendRowX8(uint32_t *__restrict d, const uint32_t *__restrict s, uint32_t pix,
                                                      const uint8_t *__restrict a, int n, uint32_t colourMask,
                                                      int level = 255) {
    const __m256i zero = _mm256_setzero_si256(), keep = _mm256_set1_epi32(int(colourMask));
    const __m256i full = _mm256_set1_epi32(255), colour = _mm256_set1_epi32(int(pix));
    const __m128i level16 = _mm_set1_epi16(static_cast<short>(level)), one16 = _mm_set1_epi16(1);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        uint64_t w8;
        __m128i w16 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + x)));
        if (Mixing) {
            const __m128i p = _mm_mullo_epi16(w16, level16);
            w16 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p, one16), _mm_srli_epi16(p, 8)), 8);
            w8 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(w16, w16)));
        } else {
            std::memcpy(&w8, a + x, 8);
        }
        if (w8 == 0) continue;
        __m256i sv = Solid ? colour : _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + x));
        if (Mixing && !Solid) sv = _mm256_and_si256(sv, keep);
        if (w8 == ~uint64_t(0)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + x), sv);
            continue;
        }
        __m256i tv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + x));
        // Pixels 0-3 in the low half, 4-7 in the high half; each weight over its pixel's four 16-bit lanes.
        __m256i w32 = _mm256_cvtepu16_epi32(w16);
        __m256i pair = _mm256_or_si256(w32, _mm256_slli_epi32(w32, 16));
        __m256i wlo = _mm256_slli_epi16(_mm256_unpacklo_epi32(pair, pair), 1);
        __m256i whi = _mm256_slli_epi16(_mm256_unpackhi_epi32(pair, pair), 1);
        __m256i tlo = _mm256_unpacklo_epi8(tv, zero), thi = _mm256_unpackhi_epi8(tv, zero);
        __m256i slo = _mm256_unpacklo_epi8(sv, zero), shi = _mm256_unpackhi_epi8(sv, zero);
        __m256i lo = _mm256_add_epi16(tlo, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(slo, tlo), 7), wlo));
        __m256i hi = _mm256_add_epi16(thi, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(shi, thi), 7), whi));
        __m256i mixed = _mm256_and_si256(_mm256_packus_epi16(lo, hi), keep);
        __m256i whole = _mm256_cmpeq_epi32(w32, full), none = _mm256_cmpeq_epi32(w32, zero);
        mixed = _mm256_blendv_epi8(mixed, sv, whole);
        mixed = _mm256_blendv_epi8(mixed, tv, none);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + x), mixed);
    }
    return x;
}
static const bool HasAvx2 = LV_CPU_HAS(AVX2);
#define LV_BLEND_X8 1
#endif

// The four-pixel part of a mix row without a target alpha plane. The scalar
// writes L::Pix(L::Chan(s)), so the source's non-colour byte is cleared before
// the lerp, whose weight 255 takes the source word whole. A source row that
// starts before the target row and overlaps it is left to the scalar loop,
// which reads pixels it has already mixed.
template <typename L>
static int MixRowX4(uint32_t *d, const uint32_t *s, uint32_t colourPix, const uint8_t *mask, int maskX,
                    const uint8_t *alpha, const uint8_t *levelOf, int level, int n) {
    uintptr_t from = reinterpret_cast<uintptr_t>(s), to = reinterpret_cast<uintptr_t>(d);
    if (s && from < to && from + size_t(n) * 4 > to) return 0;
    int shift = L::Pix(1) == 1 ? 0 : 8;
    const __m128i keep = _mm_set1_epi32(shift ? int(0xFFFFFF00u) : 0x00FFFFFF), colour = _mm_set1_epi32(int(colourPix));
    auto source = [&](int i) {
        return s ? _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)), keep) : colour;
    };
    if (alpha) {
        int x = 0;
#if defined(LV_BLEND_X8)
        // The eight-pixel rows where the source does not overlap the target at all.
        if (HasAvx2 && (!s || from + size_t(n) * 4 <= to || to + size_t(n) * 4 <= from))
            x = s ? BlendRowX8<false, true>(d, s, 0, alpha, n, uint32_t(_mm_cvtsi128_si32(keep)), level)
                  : BlendRowX8<true, true>(d, nullptr, colourPix, alpha, n, uint32_t(_mm_cvtsi128_si32(keep)), level);
#endif
        return x + LerpRowX4(
                       d + x, n - x, shift,
                       [&](int i) {
                           const uint8_t *at = alpha + x + i;
                           return uint32_t(levelOf[at[0]]) | uint32_t(levelOf[at[1]]) << 8 |
                                  uint32_t(levelOf[at[2]]) << 16 | uint32_t(levelOf[at[3]]) << 24;
                       },
                       [&](int i) { return source(x + i); });
    }
    uint32_t all = uint32_t(level) * 0x01010101u;
    if (!mask) return LerpRowX4(d, n, shift, [&](int) { return all; }, source);
    return LerpRowX4(
        d, n, shift,
        [&](int i) {
            uint32_t w4 = 0;
            for (int k = 0; k < 4; k++)
                if (MaskBit(mask, maskX + i + k)) w4 |= 0xFFu << (8 * k);
            return w4 & all;
        },
        source);
}
#endif

template <typename L>
static void MixBody(const lvKernelJob *j) {
    uint32_t colour = L::Chan(ArgbToPixel32(j->format, j->value & 0xFFFFFFu));
    uint32_t pens[256];
    if (j->sourceBytes == 1)
        for (int i = 0; i < 256; i++) pens[i] = L::Chan(ArgbToPixel32(j->format, j->palette[i] & 0xFFFFFFu));
    int tp = (j->sourceBytes == 1 && j->transparentPen >= 0) ? j->transparentPen : 256;
#if defined(__SSE2__)
    uint8_t levelOf[256];  // the weight of each alpha byte
    if (j->plane2 && j->level >= 0 && j->level <= 255)
        for (int a = 0; a < 256; a++) levelOf[a] = static_cast<uint8_t>(j->level * a / 255);
#endif
    for (int y = 0; y < j->height; y++) {
        uint32_t *d = Row<uint32_t>(j->target, j->targetRow, j->targetY + y, j->targetX);
        const uint8_t *mask = j->plane ? j->plane + static_cast<ptrdiff_t>(j->sourceY + y) * j->planeRow : nullptr;
        const uint8_t *alpha = j->plane2 ? Row<uint8_t>(j->plane2, j->plane2Row, j->sourceY + y, j->sourceX) : nullptr;
        uint8_t *ta = j->targetAlpha ? Row<uint8_t>(j->targetAlpha, j->targetAlphaRow, j->targetY + y, j->targetX)
                                     : nullptr;
        int x = 0;
#if defined(__SSE2__)
        if (!ta && j->sourceBytes != 1 && j->level >= 0 && j->level <= 255)
            x = MixRowX4<L>(d,
                            j->sourceBytes == 4 ? Row<uint32_t>(j->source, j->sourceRow, j->sourceY + y, j->sourceX)
                                                : nullptr,
                            L::Pix(colour), mask, j->sourceX, alpha, levelOf, j->level, j->width);
#endif
        for (; x < j->width; x++) {
            uint32_t c = colour;
            if (j->sourceBytes == 1) {
                uint8_t pen = Row<uint8_t>(j->source, j->sourceRow, j->sourceY + y, j->sourceX)[x];
                if (pen == tp) continue;
                c = pens[pen];
            } else if (j->sourceBytes == 4) {
                c = L::Chan(Row<uint32_t>(j->source, j->sourceRow, j->sourceY + y, j->sourceX)[x]);
            }
            int w;
            if (alpha) {
                if (!alpha[x]) continue;
                w = j->level * alpha[x] / 255;
            } else {
                w = j->level;
                if (mask && !MaskBit(mask, j->sourceX + x)) continue;
            }
            if (w == 0) continue;
            if (w == 255) {
                d[x] = L::Pix(c);
                if (ta) ta[x] = 255;
            } else if (!ta) {
                d[x] = L::Pix(LerpRgb(L::Chan(d[x]), c, w));
            } else {
                d[x] = L::Pix(OverRgb(L::Chan(d[x]), c, w, &ta[x]));
            }
        }
    }
}
void MixRect32(const lvKernelJob *j) {
#define BODY(L) MixBody<L>(j)
    LV_DISPATCH_LAYOUT(j->format, BODY);
#undef BODY
}


// Blend of one row: coverage 0 keeps the target, 255 takes the source word,
// anything between lerps. Written without branches so that it vectorises.
template <typename L>
static inline void BlendRow(uint32_t *__restrict d, const uint32_t *__restrict s, const uint8_t *__restrict a, int n) {
    int x = 0;
#if defined(LV_BLEND_X8)
    if (HasAvx2 && n >= 8) {
        x = BlendRowX8(d, s, 0, a, n, L::Pix(1) == 1 ? 0x00FFFFFFu : 0xFFFFFF00u);
        d += x, s += x, a += x, n -= x;
        x = 0;
    }
#endif
#if defined(__SSE2__)
    x = LerpRowX4(d, a, n, L::Pix(1) == 1 ? 0 : 8,
                  [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)); });
#endif
    for (; x < n; x++) {
        uint32_t w = a[x];
        uint32_t t = d[x], sw = s[x];
        uint32_t tc = L::Chan(t), sc = L::Chan(sw);
        int tr = (tc >> 16) & 0xFF, tg = (tc >> 8) & 0xFF, tb = tc & 0xFF;
        int sr = (sc >> 16) & 0xFF, sg = (sc >> 8) & 0xFF, sb = sc & 0xFF;
        int iw = static_cast<int>(w);
        uint32_t r = tr + ((iw * (sr - tr)) >> 8);
        uint32_t g = tg + ((iw * (sg - tg)) >> 8);
        uint32_t b = tb + ((iw * (sb - tb)) >> 8);
        uint32_t mixed = L::Pix((r << 16) | (g << 8) | b);
        uint32_t out = w == 255 ? sw : mixed;
        d[x] = w == 0 ? t : out;
    }
}

template <typename L>
static void BlendCoverageBody(const lvKernelJob *j) {
    for (int y = 0; y < j->height; y++) {
        const uint32_t *s = Row<uint32_t>(j->source, j->sourceRow, j->sourceY + y, j->sourceX);
        uint32_t *d = Row<uint32_t>(j->target, j->targetRow, j->targetY + y, j->targetX);
        const uint8_t *a = Row<uint8_t>(j->plane, j->planeRow, j->sourceY + y, j->sourceX);
        BlendRow<L>(d, s, a, j->width);
    }
}
void BlendThroughCoverage32(const lvKernelJob *j) {
#define BODY(L) BlendCoverageBody<L>(j)
    LV_DISPATCH_LAYOUT(j->format, BODY);
#undef BODY
}

void CopyThroughCoverage32(const lvKernelJob *j) {
    uint32_t colour = ArgbToPixel32(j->format, j->value);
    for (int y = 0; y < j->height; y++) {
        uint32_t *d = Row<uint32_t>(j->target, j->targetRow, j->targetY + y, j->targetX);
        const uint8_t *a = Row<uint8_t>(j->plane, j->planeRow, j->sourceY + y, j->sourceX);
        if (j->source) {
            const uint32_t *s = Row<uint32_t>(j->source, j->sourceRow, j->sourceY + y, j->sourceX);
            for (int x = 0; x < j->width; x++) d[x] = a[x] ? s[x] : d[x];
        } else {
            for (int x = 0; x < j->width; x++) d[x] = a[x] ? colour : d[x];
        }
    }
}

template <typename L>
static void CompositeBody(const lvKernelJob *j) {
    uint32_t colour = L::Chan(ArgbToPixel32(j->format, j->value & 0xFFFFFFu));
    for (int y = 0; y < j->height; y++) {
        uint32_t *d = Row<uint32_t>(j->target, j->targetRow, j->targetY + y, j->targetX);
        const uint32_t *s = j->source ? Row<uint32_t>(j->source, j->sourceRow, j->sourceY + y, j->sourceX) : nullptr;
        const uint8_t *a = j->plane ? Row<uint8_t>(j->plane, j->planeRow, j->sourceY + y, j->sourceX) : nullptr;
        uint8_t *ta = Row<uint8_t>(j->targetAlpha, j->targetAlphaRow, j->targetY + y, j->targetX);
        for (int x = 0; x < j->width; x++) {
            int w = a ? a[x] : 255;
            if (j->level != 255) w = j->level * w / 255;
            if (w == 0) continue;
            uint32_t c = s ? L::Chan(s[x]) : colour;
            if (w == 255) {
                d[x] = s ? s[x] : L::Pix(c);
                ta[x] = 255;
            } else {
                d[x] = L::Pix(OverRgb(L::Chan(d[x]), c, w, &ta[x]));
            }
        }
    }
}
void CompositeThroughCoverage32(const lvKernelJob *j) {
#define BODY(L) CompositeBody<L>(j)
    LV_DISPATCH_LAYOUT(j->format, BODY);
#undef BODY
}

// Colour through coverage, mode 1 (the solid-colour blend): branch-free row.
template <typename L>
static inline void SolidRow(uint32_t *__restrict d, const uint8_t *__restrict a, uint32_t c, uint32_t pix, int n) {
    int cr = (c >> 16) & 0xFF, cg = (c >> 8) & 0xFF, cb = c & 0xFF;
    int x = 0;
#if defined(__SSE2__)
    const int shift = L::Pix(1) == 1 ? 0 : 8;
#if defined(LV_BLEND_X8)
    if (HasAvx2) x = BlendRowX8<true>(d, nullptr, pix, a, n, shift ? 0xFFFFFF00u : 0x00FFFFFFu);
#endif
    __m128i colour = _mm_set1_epi32(int(pix));
    x += LerpRowX4(d + x, a + x, n - x, shift, [&](int) { return colour; });
#endif
    for (; x < n; x++) {
        uint32_t w = a[x];
        uint32_t t = d[x];
        uint32_t tc = L::Chan(t);
        int tr = (tc >> 16) & 0xFF, tg = (tc >> 8) & 0xFF, tb = tc & 0xFF;
        int iw = static_cast<int>(w);
        uint32_t r = tr + ((iw * (cr - tr)) >> 8);
        uint32_t g = tg + ((iw * (cg - tg)) >> 8);
        uint32_t b = tb + ((iw * (cb - tb)) >> 8);
        uint32_t mixed = L::Pix((r << 16) | (g << 8) | b);
        uint32_t out = w == 255 ? pix : mixed;
        d[x] = w == 0 ? t : out;
    }
}

// Alpha update of modes 2 and 3: o * (a + ((c * (c - a)) >> 8)) / 255.
static inline uint8_t CoverageAlpha(int o, int a, int c) { return static_cast<uint8_t>(o * (a + ((c * (c - a)) >> 8)) / 255); }

template <typename L>
static void ColorCoverageBody(const lvKernelJob *j) {
    uint32_t pix = ArgbToPixel32(j->format, j->value & 0xFFFFFFu);
    uint32_t colour = L::Chan(pix);
    int o = j->level;
    for (int y = 0; y < j->height; y++) {
        uint32_t *d = Row<uint32_t>(j->target, j->targetRow, j->targetY + y, j->targetX);
        const uint32_t *s = j->source ? Row<uint32_t>(j->source, j->sourceRow, j->sourceY + y, j->sourceX) : nullptr;
        uint8_t *ta = j->targetAlpha ? Row<uint8_t>(j->targetAlpha, j->targetAlphaRow, j->targetY + y, j->targetX)
                                     : nullptr;
        if (j->mode == 3) {
            const uint16_t *a16 = reinterpret_cast<const uint16_t *>(j->plane + static_cast<ptrdiff_t>(j->sourceY + y) * j->planeRow) + j->sourceX;
            for (int x = 0; x < j->width; x++) {
                int v = a16[x];
                if (!v) continue;
                int c = v & 0xFF;
                int a = ta ? ta[x] : 0;
                if (a == 0) {
                    d[x] = pix;
                    if (ta) ta[x] = static_cast<uint8_t>((o * v / 255) & 0xFF);
                } else {
                    d[x] = L::Pix(LerpRgb(L::Chan(d[x]), colour, c));
                    ta[x] = CoverageAlpha(o, a, c);
                }
            }
            continue;
        }
        const uint8_t *a = Row<uint8_t>(j->plane, j->planeRow, j->sourceY + y, j->sourceX);
        if (j->mode == 1 && !s) {
            SolidRow<L>(d, a, colour, pix, j->width);
            continue;
        }
        for (int x = 0; x < j->width; x++) {
            int c = a[x];
            uint32_t sp = s ? s[x] : pix;
            switch (j->mode) {
            case 1:
                if (c == 255) d[x] = sp;
                else if (c) d[x] = L::Pix(LerpRgb(L::Chan(d[x]), L::Chan(sp), c));
                break;
            case 4:
                if (c >= 64) d[x] = sp;
                else if (c) d[x] = L::Pix(LerpRgb(L::Chan(d[x]), L::Chan(sp), c * 4));
                break;
            case 2:
                if (!c) break;
                if (!ta || ta[x] == 0) {
                    d[x] = sp;
                    if (ta) ta[x] = static_cast<uint8_t>(o * c / 255);
                } else {
                    int ta0 = ta[x];
                    d[x] = L::Pix(LerpRgb(L::Chan(d[x]), L::Chan(sp), c));
                    ta[x] = CoverageAlpha(o, ta0, c);
                }
                break;
            default:
                if (c) d[x] = sp;
                break;
            }
        }
    }
}
void DrawColorThroughCoverage32(const lvKernelJob *j) {
#define BODY(L) ColorCoverageBody<L>(j)
    LV_DISPATCH_LAYOUT(j->format, BODY);
#undef BODY
}

// ---- Crossfade rows ---------------------------------------------------------

static std::atomic<int> crossfadeLanes{512};  // LimitCrossfadeLanes

// (a * rest + b * w) >> 8 stays below 2^16 for bytes and w + rest = 256, so unsigned
// 16-bit lanes hold it exactly: every path gives the scalar tail's bytes.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Streamed stores go to memory past the caches, without reading the lines first: for
// targets too large to stay cached until they are read again. They are made in 16-byte
// halves, so that any target on a 16-byte boundary streams (heap blocks, and the rows of
// bitmaps, are on one; two targets are seldom on the same 32-byte offset).
template <bool Stream>
__attribute__((target("avx2"))) static inline void StoreMixed(uint8_t *to, __m256i v) {
    if (Stream) {
        _mm_stream_si128(reinterpret_cast<__m128i *>(to), _mm256_castsi256_si128(v));
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + 16), _mm256_extracti128_si256(v, 1));
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), v);
    }
}

template <bool StreamOut, bool StreamOut2>
__attribute__((target("avx2"))) static inline size_t CrossfadeBytesX32T(const uint8_t *__restrict a,
                                                                        const uint8_t *__restrict b,
                                                                        uint8_t *__restrict out,
                                                                        uint8_t *__restrict out2, size_t n, int w) {
    const __m256i vw = _mm256_set1_epi16(short(w)), vr = _mm256_set1_epi16(short(256 - w));
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i));
        __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i));
        __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(av, zero), vr),
                                      _mm256_mullo_epi16(_mm256_unpacklo_epi8(bv, zero), vw));
        __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(av, zero), vr),
                                      _mm256_mullo_epi16(_mm256_unpackhi_epi8(bv, zero), vw));
        // Unpacking and packing both work within 128-bit halves: the bytes keep their order.
        __m256i mixed = _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8));
        StoreMixed<StreamOut>(out + i, mixed);
        if (StreamOut2 || out2) StoreMixed<StreamOut2>(out2 + i, mixed);
    }
    return i;
}

// Sixty-four bytes a step where the processor has 512-bit byte lanes: the rows of a
// large frame are read and written in whole cache lines, which on a frame that does not
// stay in the caches is about a sixth faster than the 32-byte steps (1920x1080 frames,
// both targets). A streamed target on a 64-byte boundary (picture rows of a large block)
// takes whole-line stores; one on a 16-byte boundary takes them in quarters.
static const bool HasAvx512 = LV_CPU_HAS(AVX512F) && LV_CPU_HAS(AVX512BW);

enum lvLineStore { STORE_CACHED, STORE_STREAM16, STORE_STREAM64 };

template <int Store>
__attribute__((target("avx512f,avx512bw"))) static inline void StoreMixedLine(uint8_t *to, __m512i v) {
    if (Store == STORE_STREAM64) {
        _mm512_stream_si512(reinterpret_cast<__m512i *>(to), v);
    } else if (Store == STORE_STREAM16) {
        // The masked extracts: the plain ones leave a lane undefined, which GCC warns of.
        __m256i low = _mm512_maskz_extracti64x4_epi64(0xF, v, 0), high = _mm512_maskz_extracti64x4_epi64(0xF, v, 1);
        _mm_stream_si128(reinterpret_cast<__m128i *>(to), _mm256_castsi256_si128(low));
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + 16), _mm256_extracti128_si256(low, 1));
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + 32), _mm256_castsi256_si128(high));
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + 48), _mm256_extracti128_si256(high, 1));
    } else {
        _mm512_storeu_si512(to, v);
    }
}

template <int Store, int Store2>
__attribute__((target("avx512f,avx512bw"))) static size_t CrossfadeBytesX64T(const uint8_t *__restrict a,
                                                                            const uint8_t *__restrict b,
                                                                            uint8_t *__restrict out,
                                                                            uint8_t *__restrict out2, size_t n,
                                                                            int w) {
    const __m512i vw = _mm512_set1_epi16(short(w)), vr = _mm512_set1_epi16(short(256 - w));
    const __m512i zero = _mm512_setzero_si512();
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m512i av = _mm512_loadu_si512(a + i), bv = _mm512_loadu_si512(b + i);
        __m512i lo = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpacklo_epi8(av, zero), vr),
                                      _mm512_mullo_epi16(_mm512_unpacklo_epi8(bv, zero), vw));
        __m512i hi = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpackhi_epi8(av, zero), vr),
                                      _mm512_mullo_epi16(_mm512_unpackhi_epi8(bv, zero), vw));
        // As with 256 bits: unpacking and packing keep to 128-bit quarters.
        __m512i mixed = _mm512_packus_epi16(_mm512_srli_epi16(lo, 8), _mm512_srli_epi16(hi, 8));
        StoreMixedLine<Store>(out + i, mixed);
        if (out2) StoreMixedLine<Store2>(out2 + i, mixed);
    }
    return i;
}

static int LineStore(const uint8_t *to, bool stream) {
    if (!stream || !to || (uintptr_t(to) & 15)) return STORE_CACHED;
    return (uintptr_t(to) & 63) ? STORE_STREAM16 : STORE_STREAM64;
}

static size_t CrossfadeBytesX64(const uint8_t *__restrict a, const uint8_t *__restrict b, uint8_t *__restrict out,
                                uint8_t *__restrict out2, size_t n, int w, bool stream, bool stream2) {
    int s1 = LineStore(out, stream), s2 = LineStore(out2, stream2);
#define LV_X64(S1, S2) \
    if (s1 == S1 && s2 == S2) return CrossfadeBytesX64T<S1, S2>(a, b, out, out2, n, w);
#define LV_X64_ROW(S1) LV_X64(S1, STORE_CACHED) LV_X64(S1, STORE_STREAM16) LV_X64(S1, STORE_STREAM64)
    LV_X64_ROW(STORE_CACHED)
    LV_X64_ROW(STORE_STREAM16)
    LV_X64_ROW(STORE_STREAM64)
#undef LV_X64_ROW
#undef LV_X64
    return 0;
}

// A target off a 16-byte boundary is written through the caches. Streamed stores are
// left unfenced: the caller fences once after its last row.
__attribute__((target("avx2"))) static size_t CrossfadeBytesX32(const uint8_t *__restrict a,
                                                                const uint8_t *__restrict b, uint8_t *__restrict out,
                                                                uint8_t *__restrict out2, size_t n, int w,
                                                                bool stream, bool stream2) {
    bool s1 = stream && (uintptr_t(out) & 15) == 0, s2 = stream2 && out2 && (uintptr_t(out2) & 15) == 0;
    if (s1 && s2) return CrossfadeBytesX32T<true, true>(a, b, out, out2, n, w);
    if (s1) return CrossfadeBytesX32T<true, false>(a, b, out, out2, n, w);
    if (s2) return CrossfadeBytesX32T<false, true>(a, b, out, out2, n, w);
    return CrossfadeBytesX32T<false, false>(a, b, out, out2, n, w);
}
#endif

static void CrossfadeRow(const uint8_t *__restrict a, const uint8_t *__restrict b, uint8_t *__restrict out,
                         uint8_t *__restrict out2, size_t n, int w, bool stream, bool stream2) {
    const int rest = 256 - w;
    size_t i = 0;
#if defined(LV_BLEND_X8)
    if (HasAvx512 && crossfadeLanes.load(std::memory_order_relaxed) >= 512) i = CrossfadeBytesX64(a, b, out, out2, n, w, stream, stream2);
    // What is left of 64-byte steps (or the whole row without them) in 32-byte ones.
    if (HasAvx2 && crossfadeLanes.load(std::memory_order_relaxed) >= 256)
        i += CrossfadeBytesX32(a + i, b + i, out + i, out2 ? out2 + i : nullptr, n - i, w, stream, stream2);
#else
    (void)stream, (void)stream2;
#endif
    // Without AVX2 the compiler's own vectors take this loop.
    for (; i < n; i++) {
        uint8_t mixed = uint8_t((a[i] * rest + b[i] * w) >> 8);
        out[i] = mixed;
        if (out2) out2[i] = mixed;
    }
}

// A fence after every row would wait for each row's streamed lines to reach memory
// before the next row starts: one after the last row orders them all.
static void FenceStreamedStores(bool streamed) {
#if defined(LV_BLEND_X8)
    if (streamed && (HasAvx2 || HasAvx512)) _mm_sfence();
#else
    (void)streamed;
#endif
}

void LimitCrossfadeLanes(int bits) { crossfadeLanes.store(bits, std::memory_order_relaxed); }

void CrossfadeBytes(const uint8_t *__restrict a, const uint8_t *__restrict b, uint8_t *__restrict out,
                    uint8_t *__restrict out2, size_t n, int level, int stream) {
    CrossfadeRow(a, b, out, out2, n, level + (level >> 7), stream != 0, stream != 0);
    FenceStreamedStores(stream != 0);
}

void CrossfadeJobRow(const lvCrossfadeJob *j, int32_t y, uint8_t *out) {
    const uint8_t *b = j->b + y * j->bStride;
    if (j->tint) {
        if (j->level > 0)
            TintPixels32(reinterpret_cast<const uint32_t *>(b), reinterpret_cast<uint32_t *>(out),
                         int(j->rowBytes / 4), j->colour, j->level, j->format);
        else
            std::memcpy(out, b, j->rowBytes);
        // The second target copies the row just made, from the nearest cache.
        if (j->out2) std::memcpy(j->out2 + y * j->out2Stride, out, j->rowBytes);
        if (j->out3) std::memcpy(j->out3 + y * j->out3Stride, out, j->rowBytes);
        return;
    }
    // Level 255 is the new picture's bytes: the old row need not be read at all.
    const uint8_t *a = j->level >= 255 ? b : j->a + y * j->aStride;
    CrossfadeRow(a, b, out, j->out2 ? j->out2 + y * j->out2Stride : nullptr, j->rowBytes, j->level + (j->level >> 7),
                 j->streamOut != 0, j->streamOut2 != 0);
    // A row mixed with itself at the full weight is that row, byte for byte.
    if (j->out3) CrossfadeRow(out, out, j->out3 + y * j->out3Stride, nullptr, j->rowBytes, 256, j->streamOut3 != 0, false);
}

void FenceCrossfadeRows(const lvCrossfadeJob *j) {
    FenceStreamedStores(j->streamOut || j->streamOut2 || (j->out3 && j->streamOut3));
}

void CrossfadeRows(const lvCrossfadeJob *j) {
    // In bands on the row-band workers; each band fences the streamed stores it made, on
    // its own thread.
    ForRowBands(j->rows, (int64_t)j->rowBytes, [j](int first, int end, int) {
        for (int32_t y = first; y < end; y++) CrossfadeJobRow(j, y, j->out + y * j->outStride);
        FenceCrossfadeRows(j);
    });
}

// ---- 8-bit planes -----------------------------------------------------------

void FillBytesRect(const lvKernelJob *j) {
    for (int y = 0; y < j->height; y++)
        std::memset(Row<uint8_t>(j->target, j->targetRow, j->targetY + y, j->targetX), static_cast<uint8_t>(j->value),
                    static_cast<size_t>(j->width));
}

void FillBytesThroughMask(const lvKernelJob *j) { FillThroughMaskT<uint8_t>(j); }

// level * s / 255 for level and s in 0..255: with p = level * s, p / 255 is
// (p + 1 + (p >> 8)) >> 8 for every such p (below 65281, so 16-bit lanes hold it).
static inline void ScaleAlphaRow(const uint8_t *s, uint8_t *d, int n, int level) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), vl = _mm_set1_epi16(short(level));
    auto scale = [&](__m128i bytes) {
        __m128i p = _mm_mullo_epi16(bytes, vl);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p, one), _mm_srli_epi16(p, 8)), 8);
    };
    for (; x + 16 <= n; x += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + x));
        __m128i out = _mm_packus_epi16(scale(_mm_unpacklo_epi8(v, zero)), scale(_mm_unpackhi_epi8(v, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), out);
    }
#endif
    for (; x < n; x++) d[x] = static_cast<uint8_t>(level * s[x] / 255);
}

void ScaleAlphaBytes(const lvKernelJob *j) {
    int level = j->level;
    for (int y = 0; y < j->height; y++) {
        const uint8_t *s = Row<uint8_t>(j->source, j->sourceRow, j->sourceY + y, j->sourceX);
        uint8_t *d = Row<uint8_t>(j->target, j->targetRow, j->targetY + y, j->targetX);
        // Levels past the byte range (no caller passes them) keep the plain form.
        if (level < 0 || level > 255)
            for (int x = 0; x < j->width; x++) d[x] = static_cast<uint8_t>(level * s[x] / 255);
        else if (level == 255) {
            if (s != d) std::memmove(d, s, size_t(j->width));
        } else
            ScaleAlphaRow(s, d, j->width, level);
    }
}

#if defined(__SSE2__)
// The covered-byte rows share their walk: kind 0 selects, 1 fills, 2 scales, 3 lays the
// coverage over the byte already there.
template <int Kind> static int CoveredBytes(uint8_t *d, const uint8_t *s, int v, int n) {
    const uintptr_t to = reinterpret_cast<uintptr_t>(d), from = reinterpret_cast<uintptr_t>(s);
    if (!(to + size_t(n) <= from || from + size_t(n) <= to)) return 0;
    const __m128i zero = _mm_setzero_si128(), value = _mm_set1_epi8(static_cast<char>(v));
    const __m128i level = _mm_set1_epi16(static_cast<short>(v)), one = _mm_set1_epi16(1);
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + x));
        const __m128i keep = _mm_cmpeq_epi8(c, zero);
        if (_mm_movemask_epi8(keep) == 0xFFFF) continue;
        __m128i put = c;
        if (Kind == 1) put = value;
        if (Kind == 2) {
            // level * c / 255 for products below 2^16: (p + 1 + (p >> 8)) >> 8.
            __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), level);
            __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), level);
            lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo, one), _mm_srli_epi16(lo, 8)), 8);
            hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi, one), _mm_srli_epi16(hi, 8)), 8);
            put = _mm_packus_epi16(lo, hi);
        }
        __m128i *at = reinterpret_cast<__m128i *>(d + x);
        const __m128i was = _mm_loadu_si128(at);
        if (Kind == 3) {
            // (a (255 - c) + 255 c + 127) / 255, at most 65152 before the division, then
            // level * that / 255 unless the level is 255: each division (p + 1 + (p >> 8)) >> 8.
            auto over = [&](__m128i c16, __m128i a16) {
                const __m128i k255 = _mm_set1_epi16(255);
                __m128i p = _mm_add_epi16(_mm_mullo_epi16(a16, _mm_sub_epi16(k255, c16)), _mm_mullo_epi16(c16, k255));
                p = _mm_add_epi16(p, _mm_set1_epi16(127));
                __m128i q = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p, one), _mm_srli_epi16(p, 8)), 8);
                if (v == 255) return q;
                p = _mm_mullo_epi16(q, level);
                return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p, one), _mm_srli_epi16(p, 8)), 8);
            };
            put = _mm_packus_epi16(over(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(was, zero)),
                                   over(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(was, zero)));
        }
        _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(keep, put), _mm_and_si128(keep, was)));
    }
    return x;
}
int SelectCoveredBytes(uint8_t *d, const uint8_t *s, int n) { return CoveredBytes<0>(d, s, 0, n); }
int FillCoveredBytes(uint8_t *d, const uint8_t *s, uint8_t v, int n) { return CoveredBytes<1>(d, s, v, n); }
int ScaleCoveredBytes(uint8_t *d, const uint8_t *s, int level, int n) {
    return level >= 0 && level <= 255 ? CoveredBytes<2>(d, s, level, n) : 0;
}
int OverCoveredBytes(uint8_t *d, const uint8_t *s, int level, int n) {
    return level >= 0 && level <= 255 ? CoveredBytes<3>(d, s, level, n) : 0;
}
#else
int SelectCoveredBytes(uint8_t *, const uint8_t *, int) { return 0; }
int FillCoveredBytes(uint8_t *, const uint8_t *, uint8_t, int) { return 0; }
int ScaleCoveredBytes(uint8_t *, const uint8_t *, int, int) { return 0; }
int OverCoveredBytes(uint8_t *, const uint8_t *, int, int) { return 0; }
#endif

void CombineByteRows(const lvKernelJob *j) {
    int v = static_cast<int>(j->value);
    int k = v & 0xFF, h = (v >> 8) & 0xFF;
    bool upward = j->source == j->target && j->targetY > j->sourceY;  // see CopyRect32
    for (int i = 0; i < j->height; i++) {
        int y = upward ? j->height - 1 - i : i;
        const uint8_t *s = Row<uint8_t>(j->source, j->sourceRow, j->sourceY + y, j->sourceX);
        uint8_t *d = Row<uint8_t>(j->target, j->targetRow, j->targetY + y, j->targetX);
        const uint8_t *x3 = j->third ? j->third + static_cast<ptrdiff_t>(y) * j->thirdRow : nullptr;
        int n = j->width;
        switch (j->mode) {
        case 0: CopyRowBytes(d, s, static_cast<size_t>(n)); break;
        case 1: for (int x = SelectCoveredBytes(d, s, n); x < n; x++) d[x] = s[x] ? s[x] : d[x]; break;
        case 2: for (int x = 0; x < n; x++) d[x] = s[x] ? static_cast<uint8_t>(255 - s[x]) : d[x]; break;
        case 3: for (int x = 0; x < n; x++) d[x] = s[x] ? 255 : d[x]; break;
        case 4:
            for (int x = ScaleCoveredBytes(d, s, v, n); x < n; x++) d[x] = s[x] ? static_cast<uint8_t>(v * s[x] / 255) : d[x];
            break;
        case 5: for (int x = 0; x < n; x++) d[x] = (s[x] && d[x]) ? static_cast<uint8_t>(255 - s[x]) : d[x]; break;
        case 6:
            for (int x = FillCoveredBytes(d, s, static_cast<uint8_t>(k), n); x < n; x++) d[x] = s[x] ? static_cast<uint8_t>(k) : d[x];
            break;
        case 7: for (int x = 0; x < n; x++) d[x] = (s[x] && d[x]) ? s[x] : 0; break;
        case 8: for (int x = 0; x < n; x++) d[x] = s[x] == k ? s[x] : d[x]; break;
        case 9:
            for (int x = 0; x < n; x++) {
                int sv = s[x];
                if (sv == 255) d[x] = 255;
                else if (sv) d[x] = static_cast<uint8_t>(std::min(255, ((255 - sv) * d[x] + 255 * sv + 127) / 255));
            }
            break;
        case 10: for (int x = 0; x < n; x++) d[x] = s[x] != k ? s[x] : d[x]; break;
        case 11: for (int x = 0; x < n; x++) d[x] = s[x] != k ? static_cast<uint8_t>(h) : d[x]; break;
        case 12:
            if (x3)
                for (int x = 0; x < n; x++) d[x] = s[x] ? x3[x] : d[x];
            break;
        default: break;
        }
    }
}

// ---- 1-bit masks ------------------------------------------------------------

// The new bit of a target bit t for a source bit s under a mask operation. Fills and
// drawn pixels have s = 1, so MASKAND leaves their bits; combining a mask or pens clears
// the target bits whose source bit is 0.
static inline int ApplyMaskOp(int op, int t, int s) {
    switch (op) {
    case 0: return s ? 1 : t;   // MASKVISIBLE: set where s
    case 1: return s ? 0 : t;   // MASKINVISIBLE: clear where s
    case 2: return s;           // MASKVANILLACOPY
    case 3: return t ^ s;       // MASKXOR
    case 4: return t & s;       // MASKAND
    case 5: return t | s;       // MASKOR
    default: return t;          // unknown operations
    }
}

static inline void PutBit(uint8_t *row, int x, int bit) {
    uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
    row[x >> 3] = bit ? (row[x >> 3] | m) : (row[x >> 3] & ~m);
}

void FillMaskBits(const lvKernelJob *j) {
    int op = j->mode;
    if (op == 4) return;  // MASKAND with s = 1 leaves every bit
    for (int y = 0; y < j->height; y++) {
        uint8_t *row = static_cast<uint8_t *>(j->target) + static_cast<ptrdiff_t>(j->targetY + y) * j->targetRow;
        int x0 = j->targetX, x1 = j->targetX + j->width;  // [x0, x1)
        int x = x0;
        for (; x < x1 && (x & 7); x++) PutBit(row, x, ApplyMaskOp(op, MaskBit(row, x), 1));
        for (; x + 8 <= x1; x += 8) {
            uint8_t &b = row[x >> 3];
            if (op == 1) b = 0;
            else if (op == 3) b = static_cast<uint8_t>(~b);
            else if (op == 0 || op == 2 || op == 5) b = 0xFF;
        }
        for (; x < x1; x++) PutBit(row, x, ApplyMaskOp(op, MaskBit(row, x), 1));
    }
}

// ApplyMaskOp on eight bits at once.
static inline uint8_t ApplyMaskOpByte(int op, uint8_t t, uint8_t s) {
    switch (op) {
    case 0:
    case 5: return static_cast<uint8_t>(t | s);
    case 1: return static_cast<uint8_t>(t & ~s);
    case 2: return s;
    case 3: return static_cast<uint8_t>(t ^ s);
    case 4: return static_cast<uint8_t>(t & s);
    default: return t;
    }
}

// The eight source bits from bit x of a mask row; the byte after x's is read only
// when x is not on a byte boundary, and then holds bits up to x + 7.
static inline uint8_t MaskByteAt(const uint8_t *row, int x) {
    int shift = x & 7;
    const uint8_t *b = row + (x >> 3);
    return shift ? static_cast<uint8_t>((b[0] << shift) | (b[1] >> (8 - shift))) : b[0];
}

void CombineMaskBits(const lvKernelJob *j) {
    int op = j->mode;
    for (int y = 0; y < j->height; y++) {
        const uint8_t *s = static_cast<const uint8_t *>(j->source) + static_cast<ptrdiff_t>(j->sourceY + y) * j->sourceRow;
        uint8_t *d = static_cast<uint8_t *>(j->target) + static_cast<ptrdiff_t>(j->targetY + y) * j->targetRow;
        int x = 0;
        // Bit by bit up to the target's byte boundary and after its last whole byte;
        // whole target bytes in between, a whole mask in a few passes.
        for (; x < j->width && ((j->targetX + x) & 7); x++) {
            int tx = j->targetX + x;
            PutBit(d, tx, ApplyMaskOp(op, MaskBit(d, tx), MaskBit(s, j->sourceX + x)));
        }
        for (; x + 8 <= j->width; x += 8) {
            uint8_t &b = d[(j->targetX + x) >> 3];
            b = ApplyMaskOpByte(op, b, MaskByteAt(s, j->sourceX + x));
        }
        for (; x < j->width; x++) {
            int tx = j->targetX + x;
            PutBit(d, tx, ApplyMaskOp(op, MaskBit(d, tx), MaskBit(s, j->sourceX + x)));
        }
    }
}

void CombinePensIntoMask(const lvKernelJob *j) {
    int op = j->mode;
    uint8_t pen = static_cast<uint8_t>(j->value);
    for (int y = 0; y < j->height; y++) {
        const uint8_t *s = Row<uint8_t>(j->source, j->sourceRow, j->sourceY + y, j->sourceX);
        uint8_t *d = static_cast<uint8_t *>(j->target) + static_cast<ptrdiff_t>(j->targetY + y) * j->targetRow;
        for (int x = 0; x < j->width; x++) {
            int tx = j->targetX + x;
            PutBit(d, tx, ApplyMaskOp(op, MaskBit(d, tx), s[x] != pen));
        }
    }
}

void MaskToBytes(const lvKernelJob *j) {
    uint8_t v = static_cast<uint8_t>(j->value);
    for (int y = 0; y < j->height; y++) {
        const uint8_t *m = j->plane + static_cast<ptrdiff_t>(j->sourceY + y) * j->planeRow;
        uint8_t *d = Row<uint8_t>(j->target, j->targetRow, j->targetY + y, j->targetX);
        for (int x = 0; x < j->width; x++) d[x] = MaskBit(m, j->sourceX + x) ? v : 0;
    }
}

// Eight byte tests (a pixel equal to v, or not equal) as one mask byte, the first pixel in
// its top bit.
static inline uint8_t ByteTests(const uint8_t *s, uint8_t v, bool equal) {
    uint8_t bits = 0;
    for (int k = 0; k < 8; k++) bits = uint8_t(bits << 1 | ((s[k] == v) == equal));
    return bits;
}

// Sixteen of them, for two mask bytes (the first in the low byte).
static inline uint32_t SixteenByteTests(const uint8_t *s, uint8_t v, bool equal) {
#if defined(__SSE2__)
    // Each 8-byte half reversed, so that movemask puts its first pixel in the top bit.
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + 8, 8);
    __m128i bytes = _mm_set_epi64x(int64_t(__builtin_bswap64(b)), int64_t(__builtin_bswap64(a)));
    uint32_t bits = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(char(v)))));
    return equal ? bits : ~bits & 0xFFFFu;
#else
    return ByteTests(s, v, equal) | uint32_t(ByteTests(s + 8, v, equal)) << 8;
#endif
}

// A whole mask byte combined with eight tests t by the operation.
static inline uint8_t MaskByteFromTests(int op, uint8_t d, uint8_t t) {
    switch (op) {
    case 0:
    case 2: return t;
    case 1: return uint8_t(~t);
    case 3: return uint8_t(d ^ t);
    case 5: return uint8_t(d | t);
    case 4: return uint8_t(d & t);
    default: return d;
    }
}

static inline void MaskBitFromTest(int op, uint8_t *d, int tx, bool test) {
    switch (op) {
    case 0:
    case 2: PutBit(d, tx, test); break;
    case 1: PutBit(d, tx, !test); break;
    case 3:
        if (test) PutBit(d, tx, !MaskBit(d, tx));
        break;
    case 5:
        if (test) PutBit(d, tx, 1);
        break;
    case 4:  // MASKAND with s the test: a failed test clears the bit
        if (!test) PutBit(d, tx, 0);
        break;
    default: break;
    }
}

void SetMaskFromBytes(const lvKernelJob *j) {
    int op = j->mode;
    uint8_t v = static_cast<uint8_t>(j->value);
    bool equal = j->equal != 0;
    for (int y = 0; y < j->height; y++) {
        const uint8_t *s = Row<uint8_t>(j->source, j->sourceRow, j->sourceY + y, j->sourceX);
        uint8_t *d = static_cast<uint8_t *>(j->target) + static_cast<ptrdiff_t>(j->targetY + y) * j->targetRow;
        int x = 0;
        // Bit by bit up to a byte of the mask, then whole bytes, then the bits left.
        for (; x < j->width && ((j->targetX + x) & 7); x++) MaskBitFromTest(op, d, j->targetX + x, (s[x] == v) == equal);
        for (; x + 16 <= j->width; x += 16) {
            uint32_t bits = SixteenByteTests(s + x, v, equal);
            uint8_t *m = d + ((j->targetX + x) >> 3);
            m[0] = MaskByteFromTests(op, m[0], uint8_t(bits));
            m[1] = MaskByteFromTests(op, m[1], uint8_t(bits >> 8));
        }
        for (; x + 8 <= j->width; x += 8) {
            uint8_t *m = d + ((j->targetX + x) >> 3);
            *m = MaskByteFromTests(op, *m, ByteTests(s + x, v, equal));
        }
        for (; x < j->width; x++) MaskBitFromTest(op, d, j->targetX + x, (s[x] == v) == equal);
    }
}

void MergeClipMaskRows(const lvKernelJob *j) {
    for (int y = 0; y < j->height; y++) {
        const uint8_t *clip = j->third + static_cast<ptrdiff_t>(j->thirdY + y) * j->thirdRow;
        uint8_t *d = static_cast<uint8_t *>(j->target) + static_cast<ptrdiff_t>(j->targetY + y) * j->targetRow;
        if (j->outputIsMask) {
            const uint8_t *own = j->plane ? j->plane + static_cast<ptrdiff_t>(j->sourceY + y) * j->planeRow : nullptr;
            for (int x = 0; x < j->width; x++) {
                int bit = MaskBit(clip, j->thirdX + x);
                if (own) bit &= MaskBit(own, j->sourceX + x);
                PutBit(d, j->targetX + x, bit);
            }
        } else {
            const uint8_t *own = Row<uint8_t>(j->plane, j->planeRow, j->sourceY + y, j->sourceX);
            for (int x = 0; x < j->width; x++)
                d[j->targetX + x] = MaskBit(clip, j->thirdX + x) ? own[x] : static_cast<uint8_t>(j->value);
        }
    }
}

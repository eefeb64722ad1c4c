// ilbm.cpp - IFF ILBM and PBM pictures: the chunk walk, BODY decoding (plain and
// ByteRun1), planes to pens, HAM6/HAM8, extra half-brite, the transparency handling
// of the loader, colour-cycling ranges, and the ILBM writer.
//
// Dependencies: runtime/vfile.h, raster/lvbitmap.h (pen planes), raster/lvinit.h
// (BitsForColorCount).
// Limits: 1..8 and 24 planes; other plane counts are refused as unsupported.
#include "formats/lvilbm.h"
#include "base/lvcpu.h"
#include "formats/formats_internal.h"
#include "raster/lvbitmap.h"
#include "raster/lvinit.h"
#include <algorithm>
#include <atomic>
#include <cstring>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define LV_ILBM_AVX2 1
#endif

// The cast to uint32_t comes before the shift because p[0] << 24 in plain int would overflow for
// bytes of 0x80 and above.
static uint32_t Be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
static int Be16(const uint8_t *p) { return p[0] << 8 | p[1]; }
static void PutBe32(uint8_t *p, uint32_t v) { p[0] = (uint8_t)(v >> 24), p[1] = (uint8_t)(v >> 16), p[2] = (uint8_t)(v >> 8), p[3] = (uint8_t)v; }
static void PutBe16(uint8_t *p, int v) { p[0] = (uint8_t)(v >> 8), p[1] = (uint8_t)v; }

// ============================================================================
// BODY decoding
// ============================================================================

bool UnpackByteRun1(const uint8_t **source, const uint8_t *end, uint8_t *out, size_t count)
{
    // Reading goes through a local pointer, and *source moves only on success. Rows are decoded
    // one after another this way, each call starting where the previous one stopped. A count of 0
    // succeeds without reading anything.
    const uint8_t *in = *source;
    size_t at = 0;
    while (at < count) {
        if (in >= end) return false;
        // A control byte n below 128 announces n + 1 literal bytes, one above 128 repeats the next
        // byte 257 - n times, and 128 itself does nothing. So 2 copies three bytes and 254 repeats
        // one byte three times.
        int n = *in++;
        if (n < 128) {
            size_t len = (size_t)n + 1;
            if ((size_t)(end - in) < len) return false;
            // A packet may run past the wanted count. The surplus is dropped from the output but
            // consumed from the source, so the next row starts at a control byte: with 2 places
            // left, a literal of 5 stores 2 bytes and skips 5.
            size_t keep = std::min(len, count - at);
            std::memcpy(out + at, in, keep);
            in += len, at += keep;
        } else if (n > 128) {
            if (in >= end) return false;
            size_t len = (size_t)(257 - n), keep = std::min(len, count - at);
            std::memset(out + at, *in++, keep);
            at += keep;
        }
    }
    *source = in;
    return true;
}

// In memory the planes lie one after another, each with all its rows, while the file interleaves
// the planes' rows line by line. With height 10, plane 2 and y 3 give row 23. The readers below
// use this to sort file rows into place.
static uint8_t *PlaneRow(uint8_t *planes, const lvIlbmLayout &l, int plane, int y)
{
    return planes + ((size_t)plane * l.height + y) * IlbmRowBytes(l.width);
}

// Plain bodies are copied row by row, with the remaining length checked before each copy. A short
// body returns false and leaves the rows already copied in out, so the caller must discard the
// buffer.
bool ReadIlbmBody(const uint8_t *body, size_t length, const lvIlbmLayout &l, uint8_t *out)
{
    const uint8_t *in = body, *end = body + length;
    if (l.pbm) {
        // PBM rows are padded to an even length in the file but packed without padding in out: a
        // width of 5 steps 6 bytes in the source and 5 in the output.
        size_t stride = (size_t)l.width + (l.width & 1);
        for (int y = 0; y < l.height; y++, in += stride) {
            if ((size_t)(end - in) < (size_t)l.width) return false;
            std::memcpy(out + (size_t)y * l.width, in, (size_t)l.width);
            // Stepping back to end - stride makes the loop's own step land exactly on end. If
            // another row is still due, it then finds 0 bytes left and fails the check above.
            if ((size_t)(end - in) < stride) in = end - stride;  // a missing last pad byte is no loss
        }
        return true;
    }
    size_t rowBytes = (size_t)IlbmRowBytes(l.width);
    for (int y = 0; y < l.height; y++) {
        // Masking 1 means that one extra mask row follows the plane rows of each line. The loop
        // steps over it without storing it; leaving it out of the count would shift every later
        // row.
        for (int k = 0; k < l.planes + (l.masking == 1); k++, in += rowBytes) {
            if ((size_t)(end - in) < rowBytes) return false;
            if (k < l.planes) std::memcpy(PlaneRow(out, l, k, y), in, rowBytes);
        }
    }
    return true;
}

// Each row is unpacked by its own call, so a packet that crosses a row end is cut there. The deep
// variant below treats a whole line as one stream instead.
bool UnpackByteRun1Body(const uint8_t *body, size_t length, const lvIlbmLayout &l, uint8_t *out)
{
    const uint8_t *in = body, *end = body + length;
    if (l.pbm) {
        size_t even = (size_t)l.width + (l.width & 1);
        // The scratch row takes the even, padded length. Unpacking straight into out would put the
        // pad byte of an odd width one place past the row, and past the buffer's end on the last
        // one.
        lvMemPtr<uint8_t> row = AllocBlock<uint8_t>(even, 0);
        if (!row) return false;
        for (int y = 0; y < l.height; y++) {
            if (!UnpackByteRun1(&in, end, row.get(), even)) return false;
            std::memcpy(out + (size_t)y * l.width, row.get(), (size_t)l.width);
        }
        return true;
    }
    size_t rowBytes = (size_t)IlbmRowBytes(l.width);
    // The packed length of a mask row is known only by decoding it, so it is unpacked into this
    // scratch row and ignored.
    lvMemPtr<uint8_t> mask = AllocBlock<uint8_t>(rowBytes, 0);
    if (!mask) return false;
    for (int y = 0; y < l.height; y++)
        for (int k = 0; k < l.planes + (l.masking == 1); k++)
            if (!UnpackByteRun1(&in, end, k < l.planes ? PlaneRow(out, l, k, y) : mask.get(), rowBytes)) return false;
    return true;
}

// Unpacks all plane rows of a line as one stream and then distributes them, so a run may cross
// from one plane into the next. With rows of 4 bytes, a single run of 8 can fill the rows of
// planes 0 and 1; cutting at each row would lose half of it.
bool UnpackByteRun1Deep(const uint8_t *body, size_t length, const lvIlbmLayout &l, uint8_t *out)
{
    const uint8_t *in = body, *end = body + length;
    size_t rowBytes = (size_t)IlbmRowBytes(l.width);
    // A mask plane's row follows the 24 colour rows of each line and is passed over.
    size_t lineBytes = rowBytes * (24 + (l.masking == 1));
    lvMemPtr<uint8_t> row = AllocBlock<uint8_t>(lineBytes, 0);
    if (!row) return false;
    for (int y = 0; y < l.height; y++) {
        if (!UnpackByteRun1(&in, end, row.get(), lineBytes)) return false;
        for (int k = 0; k < 24; k++) std::memcpy(PlaneRow(out, l, k, y), row.get() + k * rowBytes, rowBytes);
    }
    return true;
}

// ============================================================================
// Planes, pens and colours
// ============================================================================

// Byte b of a plane as eight pen bytes in memory order, each 0 or 1 (the leftmost
// pixel is the byte's top bit).
static const uint64_t *SpreadTable()
{
    // Both statics are set up on the first call, and the language runs the initialiser of made
    // once even when several threads arrive together.
    static uint64_t table[256];
    static bool made = [] {
        for (int b = 0; b < 256; b++) {
            uint8_t bytes[8];
            // Byte 0xA0 becomes 1,0,1,0,0,0,0,0. Copying the bytes with memcpy ties the order to
            // memory, not to the machine's byte order.
            for (int i = 0; i < 8; i++) bytes[i] = (uint8_t)((b >> (7 - i)) & 1);
            std::memcpy(&table[b], bytes, 8);
        }
        return true;
    }();
    (void)made;
    return table;
}

// Eight pixels at a time: each plane byte spreads to one bit in each of eight pen bytes
// (an anim replays this for every frame); put(x, group, n) takes n pens of the group
// in memory order. Eight planes, the usual depth, are unrolled.
template <int Planes, class Put>
static void SpreadPlaneRow(const uint8_t *row, size_t planeBytes, int planeCount, int x0, int x1, Put put)
{
    // x0 must be a multiple of 8: x >> 3 picks a whole plane byte, and its top bit goes to pen x
    // itself.
    const uint64_t *spread = SpreadTable();
    // Planes 0 stands for a depth known only at run time; a nonzero value gives the compiler a
    // constant loop count to unroll.
    int count = Planes ? Planes : planeCount;
    for (int x = x0; x < x1; x += 8) {
        const uint8_t *at = row + (x >> 3);
        uint64_t group = 0;
        // Each table byte is 0 or 1, so shifting the word by k puts the bit at place k of its own
        // pen byte. This holds for k up to 7; a ninth plane would spill into the neighbouring pen.
        for (int k = 0; k < count; k++) group |= spread[at[k * planeBytes]] << k;
        // The last group may be partial: for x1 = 20 the group at 16 passes n = 4, and put must
        // not store more than that.
        put(x, group, x1 - x < 8 ? x1 - x : 8);
    }
}

template <class Put>
static void SpreadPlaneRowAnyDepth(const uint8_t *row, size_t planeBytes, int planeCount, int x0, int x1, Put put)
{
    if (planeCount == 8) SpreadPlaneRow<8>(row, planeBytes, planeCount, x0, x1, put);
    else SpreadPlaneRow<0>(row, planeBytes, planeCount, x0, x1, put);
}

#ifdef LV_ILBM_AVX2
// 2: 64-pixel kernels (AVX-512 with byte permutes and GF(2) affine transforms), 1: 32-pixel
// kernels (AVX2), 0: eight pixels at a time; the widest the processor has, unless a test
// asked for less.
static std::atomic<int> planeRowKernelLimit{2};

static int PlaneRowKernels()
{
    // The processor is asked once. The wide kernels need all four features together, since their
    // code mixes instructions from each of them.
    static const int has = [] {
        if (LV_CPU_HAS(AVX512F) && LV_CPU_HAS(AVX512BW) &&
            LV_CPU_HAS(AVX512_VBMI) && LV_CPU_HAS(GFNI))
            return 2;
        return LV_CPU_HAS(AVX2) ? 1 : 0;
    }();
    // The minimum lets the limit lower the level but not raise it above what the processor has, so
    // setting 2 on an AVX2-only machine still yields 1.
    return std::min(has, planeRowKernelLimit.load(std::memory_order_relaxed));
}
#endif

int LimitPlaneRowKernels(int level)
{
#ifdef LV_ILBM_AVX2
    // The previous limit is returned, so a caller can put it back afterwards.
    return planeRowKernelLimit.exchange(level);
#else
    (void)level;
    return 0;
#endif
}

#ifdef LV_ILBM_AVX2
// Thirty-two pixels from four bytes of each plane: every pixel's byte gets a copy of the
// plane byte holding its bit, the bit is tested, and a set one becomes the plane's bit
// of the pen.
template <int Planes>
__attribute__((target("avx2"))) static inline __m256i PensOf32(const uint8_t *at, size_t planeBytes, int planeCount)
{
    // The byte shuffle works inside each 128-bit half separately. Since all four plane bytes are
    // repeated in every 32-bit place, indices 2 and 3 find their bytes in the upper half as well.
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3,
                                            3, 3, 3, 3, 3, 3, 3);
    // In little-endian memory the first byte is 0x80, which tests the leftmost of each eight
    // pixels.
    const __m256i bit = _mm256_set1_epi64x((long long)0x0102040810204080ull);
    int count = Planes ? Planes : planeCount;
    __m256i pens = _mm256_setzero_si256();
    // The planes are taken from the top down, so plane k is doubled k times in all. For a pixel
    // with bits 1, 0, 1 in planes 2, 1, 0 the pen grows 1, 2, 5.
    for (int k = count - 1; k >= 0; k--) {
        uint32_t four;
        // The four bytes are copied with memcpy because a plane row need not be aligned for a
        // 32-bit load.
        std::memcpy(&four, at + (size_t)k * planeBytes, 4);
        __m256i bytes = _mm256_shuffle_epi8(_mm256_set1_epi32((int)four), spread);
        __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(bytes, bit), bit);
        // Doubling moves the planes above one place up; a set bit (-1) adds one.
        pens = _mm256_sub_epi8(_mm256_add_epi8(pens, pens), set);
    }
    return pens;
}

// The whole groups of 32 pixels from x0 on; returns where the rest begins.
template <int Planes>
__attribute__((target("avx2"))) static int PlaneRowToPensAvx2(const uint8_t *row, size_t planeBytes, int planeCount,
                                                              int x0, int x1, uint8_t *pens)
{
    int x = x0;
    // Only full groups are taken, as each step reads 4 bytes per plane and stores 32 pens. Going
    // further could write past x1.
    for (; x + 32 <= x1; x += 32)
        _mm256_storeu_si256((__m256i *)(pens + x), PensOf32<Planes>(row + (x >> 3), planeBytes, planeCount));
    return x;
}

template <int Planes>
__attribute__((target("avx2"))) static int PlaneRowToWordsAvx2(const uint8_t *row, size_t planeBytes, int planeCount,
                                                               int x0, int x1, const uint32_t *words, uint32_t *out)
{
    int x = x0;
    for (; x + 32 <= x1; x += 32) {
        // Looked up one by one: hardware gathers of eight are slower than eight loads on
        // the processors this runs on.
        alignas(32) uint8_t pens[32];
        // This aligned store relies on the alignment declared for pens; a plain array could fault
        // here.
        _mm256_store_si256((__m256i *)pens, PensOf32<Planes>(row + (x >> 3), planeBytes, planeCount));
        uint32_t *o = out + x;
        for (int i = 0; i < 32; i += 4)
            o[i] = words[pens[i]], o[i + 1] = words[pens[i + 1]], o[i + 2] = words[pens[i + 2]], o[i + 3] = words[pens[i + 3]];
    }
    return x;
}
#endif

#ifdef LV_ILBM_AVX2
// The instruction sets are enabled per function, so the rest of the file still runs on processors
// without them. Functions marked this way may be called only when PlaneRowKernels returned 2.
#define LV_WIDE_TARGET __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi,gfni")))

// Sixty-four pixels from eight bytes of each plane. The planes' bytes of each group of
// eight pixels are gathered into one word, plane 7 in its low byte; taken as an 8 x 8 bit
// matrix, the affine transform's product with the pixels' single bits is the transpose:
// the group's eight pens in order.
template <int Planes>
LV_WIDE_TARGET static inline __m512i PensOf64(const uint8_t *at, size_t planeBytes, int planeCount)
{
    int count = Planes ? Planes : planeCount;
    // Planes above the depth are supplied as zeros and not read from memory, so a shallow picture
    // gets zero high pen bits and no access beyond its last plane.
    auto plane = [&](int k) {
        return k < count ? _mm_loadl_epi64((const __m128i *)(at + (size_t)k * planeBytes)) : _mm_setzero_si128();
    };
    // After the three inserts, byte 8 * k + g of the register is byte g of plane k. The upper part
    // is undefined after this cast until they fill it.
    __m512i planes = _mm512_castsi128_si512(_mm_unpacklo_epi64(plane(0), plane(1)));
    planes = _mm512_inserti32x4(planes, _mm_unpacklo_epi64(plane(2), plane(3)), 1);
    planes = _mm512_inserti32x4(planes, _mm_unpacklo_epi64(plane(4), plane(5)), 2);
    planes = _mm512_inserti32x4(planes, _mm_unpacklo_epi64(plane(6), plane(7)), 3);
    // Byte m of word k: byte k of plane 7 - m.
    alignas(64) static const uint8_t byGroup[64] = {
        56, 48, 40, 32, 24, 16, 8, 0, 57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18, 10, 2,
        59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36, 28, 20, 12, 4, 61, 53, 45, 37, 29, 21, 13, 5,
        62, 54, 46, 38, 30, 22, 14, 6, 63, 55, 47, 39, 31, 23, 15, 7};
    // Word 0 collects source bytes 56, 48 down to 0, which are the first bytes of planes 7 to 0.
    __m512i groups = _mm512_maskz_permutexvar_epi8(~0ull, _mm512_load_si512((const void *)byGroup), planes);
    // Bit i of a result byte is the parity of matrix byte 7 - i ANDed with the source byte. That
    // matrix byte holds plane i, so source byte 0x80 yields the leftmost pixel's bits, each
    // plane's bit in its own place.
    return _mm512_gf2p8affine_epi64_epi8(_mm512_set1_epi64((long long)0x0102040810204080ull), groups, 0);
}

template <int Planes>
LV_WIDE_TARGET static int PlaneRowToPensWide(const uint8_t *row, size_t planeBytes, int planeCount, int x0, int x1,
                                             uint8_t *pens)
{
    int x = x0;
    for (; x + 64 <= x1; x += 64)
        _mm512_storeu_si512((void *)(pens + x), PensOf64<Planes>(row + (x >> 3), planeBytes, planeCount));
    return x;
}

// The words' bytes as four tables of 256 (the low byte's first), each held in four
// registers: a byte permute over two of them looks up the pens below 128, one over the
// other two those above, and the pen's top bit picks. The byte vectors are interleaved
// into words within 128-bit lanes, so the pens are first set in the order that makes
// the words come out in pixel order.
template <int Planes>
LV_WIDE_TARGET static int PlaneRowToWordsWide(const uint8_t *row, size_t planeBytes, int planeCount, int x0, int x1,
                                              const lvPenWords *words, uint32_t *out)
{
    int x = x0;
    // Leaving here spares short spans the loading of sixteen table registers.
    if (x + 64 > x1) return x;
    __m512i table[4][4];
    // These are aligned loads, so the bytes tables of lvPenWords must lie on 64-byte boundaries.
    for (int c = 0; c < 4; c++)
        for (int q = 0; q < 4; q++) table[c][q] = _mm512_load_si512((const void *)(words->bytes[c] + 64 * q));
    // Lane j, place p: pixel 16 (p / 4) + 4 j + p % 4.
    alignas(64) static const uint8_t laneOrder[64] = {
        0,  1,  2,  3,  16, 17, 18, 19, 32, 33, 34, 35, 48, 49, 50, 51, 4,  5,  6,  7,  20, 21,
        22, 23, 36, 37, 38, 39, 52, 53, 54, 55, 8,  9,  10, 11, 24, 25, 26, 27, 40, 41, 42, 43,
        56, 57, 58, 59, 12, 13, 14, 15, 28, 29, 30, 31, 44, 45, 46, 47, 60, 61, 62, 63};
    const __m512i order = _mm512_load_si512((const void *)laneOrder);
    for (; x + 64 <= x1; x += 64) {
        __m512i inGroups = PensOf64<Planes>(row + (x >> 3), planeBytes, planeCount);
        __m512i pens = _mm512_maskz_permutexvar_epi8(~0ull, order, inGroups);
        // The two-table permute uses only the low 7 bits of a pen, so pens 5 and 133 address the
        // same place. The top bit collected here decides which pair of tables supplies the answer.
        __mmask64 high = _mm512_movepi8_mask(pens);
        __m512i channel[4];
        for (int c = 0; c < 4; c++)
            channel[c] = _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(table[c][0], pens, table[c][1]),
                                                _mm512_permutex2var_epi8(table[c][2], pens, table[c][3]));
        // Bytes of channels 0 and 1 are paired here and those of 2 and 3 below; the 16-bit unpacks
        // then join the pairs into whole words.
        __m512i low01 = _mm512_unpacklo_epi8(channel[0], channel[1]);
        __m512i high01 = _mm512_unpackhi_epi8(channel[0], channel[1]);
        __m512i low23 = _mm512_unpacklo_epi8(channel[2], channel[3]);
        __m512i high23 = _mm512_unpackhi_epi8(channel[2], channel[3]);
        // Places 0 to 3 of the four lanes hold pixels 0 to 15, places 4 to 7 pixels 16 to 31, and
        // so on. The four stores therefore follow each other without another permute.
        _mm512_storeu_si512((void *)(out + x), _mm512_unpacklo_epi16(low01, low23));
        _mm512_storeu_si512((void *)(out + x + 16), _mm512_unpackhi_epi16(low01, low23));
        _mm512_storeu_si512((void *)(out + x + 32), _mm512_unpacklo_epi16(high01, high23));
        _mm512_storeu_si512((void *)(out + x + 48), _mm512_unpackhi_epi16(high01, high23));
    }
    return x;
}
#endif

void PlaneRowToPens(const uint8_t *row, size_t planeBytes, int planeCount, int x0, int x1, uint8_t *pens)
{
#ifdef LV_ILBM_AVX2
    // Each stage moves x0 on and leaves the rest to the next narrower one. With all kernels on, a
    // span from 0 to 100 is done as 0 to 63 by the wide one, 64 to 95 by AVX2 and 96 to 99 by the
    // table. The steps are multiples of 8, so x0 stays on a byte boundary.
    int kernels = PlaneRowKernels();
    if (kernels == 2)
        x0 = planeCount == 8 ? PlaneRowToPensWide<8>(row, planeBytes, planeCount, x0, x1, pens)
                             : PlaneRowToPensWide<0>(row, planeBytes, planeCount, x0, x1, pens);
    if (kernels >= 1)
        x0 = planeCount == 8 ? PlaneRowToPensAvx2<8>(row, planeBytes, planeCount, x0, x1, pens)
                             : PlaneRowToPensAvx2<0>(row, planeBytes, planeCount, x0, x1, pens);
#endif
    // Copying only n bytes keeps a partial last group inside the span, so pens needs no spare room
    // behind x1.
    SpreadPlaneRowAnyDepth(row, planeBytes, planeCount, x0, x1,
                           [pens](int x, uint64_t group, int n) { std::memcpy(pens + x, &group, (size_t)n); });
}

// Stores the palette twice: as whole words for the table and AVX2 paths and split into byte tables
// for the wide path. Change it only through this function, or the result would depend on which
// kernel handles a pixel.
void SetPenWords(lvPenWords *table, const uint32_t *words)
{
    std::memcpy(table->words, words, sizeof table->words);
    for (int i = 0; i < 256; i++)
        for (int c = 0; c < 4; c++) table->bytes[c][i] = (uint8_t)(words[i] >> (8 * c));
}

void PlaneRowToWords(const uint8_t *row, size_t planeBytes, int planeCount, int x0, int x1, const lvPenWords *words,
                     uint32_t *out)
{
#ifdef LV_ILBM_AVX2
    // The same cascade as in PlaneRowToPens, with the lookup done in each stage. The wide kernel
    // takes the whole lvPenWords for its byte tables, the others only the words.
    int kernels = PlaneRowKernels();
    if (kernels == 2)
        x0 = planeCount == 8 ? PlaneRowToWordsWide<8>(row, planeBytes, planeCount, x0, x1, words, out)
                             : PlaneRowToWordsWide<0>(row, planeBytes, planeCount, x0, x1, words, out);
    if (kernels >= 1)
        x0 = planeCount == 8 ? PlaneRowToWordsAvx2<8>(row, planeBytes, planeCount, x0, x1, words->words, out)
                             : PlaneRowToWordsAvx2<0>(row, planeBytes, planeCount, x0, x1, words->words, out);
#endif
    const uint32_t *table = words->words;
    SpreadPlaneRowAnyDepth(row, planeBytes, planeCount, x0, x1, [table, out](int x, uint64_t group, int n) {
        uint8_t pens[8];
        // The copy restores memory order, so pens[0] is the leftmost pixel whatever the machine's
        // byte order.
        std::memcpy(pens, &group, 8);
        for (int i = 0; i < n; i++) out[x + i] = table[pens[i]];
    });
}

void PlanesToPens(const uint8_t *planes, int width, int height, int planeCount, void *out)
{
    // planeBytes is the distance from a row in one plane to the same row in the next, which the
    // row kernels use to reach all planes of a line.
    size_t rowBytes = (size_t)IlbmRowBytes(width), planeBytes = rowBytes * height;
    for (int y = 0; y < height; y++) {
        const uint8_t *row = planes + (size_t)y * rowBytes;
        // The depth decides the type of out: up to 8 planes it receives one byte per pixel, above
        // that one 32-bit word. The second branch reads exactly 24 planes.
        if (planeCount <= 8) {
            PlaneRowToPens(row, planeBytes, planeCount, 0, width, (uint8_t *)out + (size_t)y * width);
        } else {
            uint32_t *words = (uint32_t *)out + (size_t)y * width;
            // The planes are ORed in one bit at a time, so the words must start at zero.
            std::memset(words, 0, (size_t)width * 4);
            for (int k = 0; k < 24; k++) {
                const uint8_t *p = row + k * planeBytes;
                // planes 0-7 red (bits 16-23 of the word), 8-15 green, 16-23 blue
                int shift = k < 8 ? 16 + k : k < 16 ? k : k - 16;
                // Plane 9 has shift 9, the second lowest green bit, and plane 17 has shift 1, the
                // second lowest blue bit.
                for (int x = 0; x < width; x++) words[x] |= (uint32_t)((p[x >> 3] >> (7 - (x & 7))) & 1) << shift;
            }
        }
    }
}

void PensToArgb(const uint8_t *pens, size_t count, const uint32_t *palette, uint32_t *out)
{
    // There is no range check, so the palette needs an entry for every pen that occurs; 256
    // entries cover any byte.
    for (size_t i = 0; i < count; i++) out[i] = palette[pens[i]];
}

void DecodeHam6(const uint8_t *pens, int width, const uint32_t *palette, uint32_t *out)
{
    // Each call starts from black, so a row that opens with a modifying pen changes black and not
    // the last pixel of the row above. Callers must therefore decode row by row.
    uint32_t colour = 0;
    for (int x = 0; x < width; x++) {
        // The four data bits become the high nibble of a channel, with the low nibble zero. Pen
        // 0x2A has selector 2 and value 0xA0, so it sets red to 0xA0 and keeps green and blue.
        int pen = pens[x], value = (pen & 15) << 4;
        switch (pen >> 4 & 3) {
        case 0: colour = palette[pen & 15]; break;
        case 1: colour = (colour & 0xFFFF00) | (uint32_t)value; break;
        case 2: colour = (colour & 0x00FFFF) | (uint32_t)value << 16; break;
        case 3: colour = (colour & 0xFF00FF) | (uint32_t)value << 8; break;
        }
        out[x] = colour;
    }
}

void DecodeHam8(const uint8_t *pens, int width, const uint32_t *palette, uint32_t *out)
{
    uint32_t colour = 0;
    for (int x = 0; x < width; x++) {
        // Six data bits fill the top of the channel and the low two bits stay zero. Pen 0xC5 has
        // selector 3 and data 5, which sets green to 0x14.
        int pen = pens[x], value = (pen & 63) << 2;
        switch (pen >> 6) {
        // Two of the eight bits are the selector, so only the first 64 palette entries can be
        // reached directly.
        case 0: colour = palette[pen & 63]; break;
        case 1: colour = (colour & 0xFFFF00) | (uint32_t)value; break;
        case 2: colour = (colour & 0x00FFFF) | (uint32_t)value << 16; break;
        case 3: colour = (colour & 0xFF00FF) | (uint32_t)value << 8; break;
        }
        out[x] = colour;
    }
}

// ============================================================================
// Reading
// ============================================================================

namespace {
// The BMHD values the reader needs. The flag seen separates a missing chunk from one that holds
// zeros. Masking 1 adds a mask row to each line, and 2 makes transparent a key pen.
struct IlbmHeader {
    bool seen = false;
    int width = 0, height = 0, planes = 0, masking = 0, compression = 0, transparent = 0;
};
}  // namespace

// The BODY chunk's bytes, as many of length as the file holds.
static uint8_t *ReadChunkData(lvVFile *file, uint32_t length, size_t *got)
{
    // The length comes from the file and may be far larger than the data. Starting with at most 1
    // MiB and doubling ties memory use to the bytes that really arrive.
    size_t size = std::min<size_t>(length, 1 << 20), used = 0;
    uint8_t *data = (uint8_t *)AllocMemory(size ? size : 1, 0);
    while (data && used < length) {
        if (used == size) {
            size_t grown = std::min<size_t>((size_t)length, size * 2);
            uint8_t *bigger = (uint8_t *)AllocMemory(grown, 0);
            if (bigger) std::memcpy(bigger, data, used);
            // The old block is freed even when the larger one could not be had; data then becomes
            // null and the caller sees a memory failure without a leak.
            FreeMemory(data);
            data = bigger, size = grown;
            if (!data) break;
        }
        int64_t n = ReadVFile(file, data + used, (int64_t)(size - used));
        // A file that ends early is no error here. The caller gets the bytes present and their
        // number, and decides whether they suffice.
        if (n <= 0) break;
        used += (size_t)n;
    }
    *got = used;
    return data;
}

int ReadIlbmFile(lvVFile *file, uint32_t flags, int isPbm, const uint32_t *callerPalette, int64_t transparentColor,
                 int *transparentPen, int *width, int *height, int *depth, uint8_t **pixels, uint32_t **palette,
                 lvCycleRange *ranges, int *rangeCount)
{
    *pixels = nullptr;
    // The outputs are cleared before the first check, so a failing return does not leave stale
    // pointers with the caller.
    if (palette) *palette = nullptr;
    *transparentPen = -1;
    if (rangeCount) *rangeCount = 0;
    uint8_t form[12];
    SeekVFile(file, 0, 1);
    if (ReadVFile(file, form, 12) != 12 || std::memcmp(form, "FORM", 4) != 0) return ERR_LOADPICTURE2;
    IlbmHeader bmhd;
    // Entries the file does not supply stay black, so pens beyond a short CMAP still have a
    // defined colour.
    uint32_t colours[256] = {};
    int cmapEntries = 0;
    uint32_t camg = 0;
    bool body = false;
    uint32_t bodyLength = 0;
    int ranged = 0;
    for (;;) {
        uint8_t chunk[8];
        if (ReadVFile(file, chunk, 8) != 8) break;
        uint32_t length = Be32(chunk + 4);
        // Chunks are padded to even lengths without counting the pad byte: a length of 5 occupies
        // 6 bytes. The position is taken right after the 8-byte chunk head.
        int64_t next = SeekVFile(file, 0, 0) + length + (length & 1);
        if (std::memcmp(chunk, "BODY", 4) == 0) {
            // The walk stops with the file at the first body byte, where ReadChunkData later
            // continues. Palette, mode and range chunks count only if they come before BODY.
            body = true, bodyLength = length;
            break;
        }
        uint8_t data[20] = {};
        if (std::memcmp(chunk, "BMHD", 4) == 0) {
            // Twelve bytes are enough. Because data is zero-filled, a shorter header simply yields
            // transparent pen 0.
            if (ReadVFile(file, data, std::min<uint32_t>(length, 20)) < 12) return ERR_LOADPICTURE2;
            bmhd.seen = true;
            bmhd.width = Be16(data), bmhd.height = Be16(data + 2);
            bmhd.planes = data[8], bmhd.masking = data[9], bmhd.compression = data[10];
            bmhd.transparent = Be16(data + 12);
        } else if (std::memcmp(chunk, "CMAP", 4) == 0) {
            int n = (int)std::min<uint32_t>(length / 3, 256);
            uint8_t rgb[768];
            // Only complete triples count when the read falls short, so 10 bytes give 3 colours.
            int got = (int)ReadVFile(file, rgb, n * 3) / 3;
            for (int i = 0; i < got; i++) colours[i] = (uint32_t)rgb[i * 3] << 16 | (uint32_t)rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2];
            cmapEntries = got;
        } else if (std::memcmp(chunk, "CAMG", 4) == 0) {
            if (length >= 4 && ReadVFile(file, data, 4) == 4) camg = Be32(data);
        } else if (std::memcmp(chunk, "CRNG", 4) == 0 && ranges) {
            // The caller's ranges array must have room for 128 entries; one more CRNG chunk fails
            // the load before anything is written behind them.
            if (ranged == 128) return ERR_LOADPICTURE2;
            if (length >= 8 && ReadVFile(file, data, 8) == 8) {
                lvCycleRange &r = ranges[ranged++];
                r.rate = (uint16_t)Be16(data + 2), r.flags = (uint16_t)Be16(data + 4);
                r.low = data[6], r.high = data[7];
                if (rangeCount) *rangeCount = ranged;
            }
        }
        // Seeking to the computed position makes the walk independent of how much of a chunk was
        // read, and also skips unknown chunks.
        if (SeekVFile(file, next, 1) < 0) break;
    }
    bool paletteOnly = flags & LV_IMGLOAD_PALETTEONLY;
    // Loading only the palette can succeed without a body, provided a CMAP supplied at least one
    // colour.
    if (!body && !(paletteOnly && cmapEntries)) return ERR_LOADPICTURE2;
    bool ham = !isPbm && (camg & 0x800);
    int planes = bmhd.planes;
    // HAM pictures report 24 because their pens are instructions for building colours, not palette
    // indices. This also keeps them out of the palette modes below.
    int reportedDepth = planes > 23 || ham ? 24 : planes;
    if (!bmhd.seen && paletteOnly) reportedDepth = BitsForColorCount(cmapEntries);
    *width = bmhd.width, *height = bmhd.height, *depth = reportedDepth;
    // A transparent colour is a pen only when the picture has such a pen.
    int penLimit = planes >= 1 && planes <= 8 ? 1 << planes : 0;
    // With 4 planes the limit is 16, so a transparent value of 20 gives -1 and the picture has no
    // key pen.
    int keyPen = bmhd.transparent < penLimit ? bmhd.transparent : -1;
    if (flags & LV_IMGLOAD_SIZEONLY) return bmhd.seen ? 0 : ERR_LOADPICTURE2;

    // Pens 32 to 63 are the first 32 colours at half brightness. The mask removes the bit each
    // channel drops into its neighbour: 0xFF8040 shifts to 0x7FC020 and becomes 0x7F4020. This
    // runs before the caller's palette, whose entries may thus replace the halved ones.
    if (!ham && (camg & 0x80))
        for (int i = 0; i < 32; i++) colours[32 + i] = (colours[i] >> 1) & 0x7F7F7F;
    // The caller's list ends at 0xFFFFFFFF or after 256 entries; colours beyond the end keep the
    // file's values.
    if (callerPalette)
        for (int i = 0; i < 256 && callerPalette[i] != 0xFFFFFFFFu; i++) colours[i] = callerPalette[i] & 0xFFFFFF;
    bool paletteMode = flags & LV_IMGLOAD_PALETTE;
    // The palette is handed out as a separate block of 256 words, and only for depths up to 8 when
    // a flag asks for it. It copies colours as they stand at the call, so the normal path calls it
    // after the transparency changes.
    auto handPalette = [&]() -> int {
        if (!palette || reportedDepth > 8 || !(flags & (LV_IMGLOAD_COPYPALETTE | LV_IMGLOAD_PALETTEONLY))) return 0;
        *palette = (uint32_t *)AllocMemory(1024, 0);
        if (!*palette) return ERR_MEM;
        std::memcpy(*palette, colours, 1024);
        return 0;
    };
    if (paletteMode || paletteOnly) {
        if (reportedDepth > 8) return ERR_NOPALETTE;
        // In the palette modes transparentPen receives a pen number; the colour path further down
        // stores an RGB value in it instead.
        if (bmhd.masking == 2 && (flags & LV_IMGLOAD_TRANSPEN)) *transparentPen = keyPen;
        if (paletteOnly) return handPalette();
    }
    // Only 1..8 planes (or 8 chunky) and 24 planes hold pixels this reader knows.
    bool deep = !isPbm && planes == 24;
    if (!bmhd.seen || (!deep && (planes < 1 || planes > 8)))
        return ERR_LOADPICTURE2;
    // A zero side means a broken picture, while a size that does not fit is reported as lack of
    // memory.
    if (!ImagePixelsFit(bmhd.width, bmhd.height)) return bmhd.width && bmhd.height ? ERR_MEM : ERR_LOADPICTURE2;
    int w = bmhd.width, h = bmhd.height;
    size_t count = (size_t)w * h;
    lvIlbmLayout layout = {w, h, deep ? 24 : planes, bmhd.masking, isPbm};

    size_t bodyBytes = 0;
    lvMemPtr<uint8_t> bodyData(ReadChunkData(file, bodyLength, &bodyBytes));
    if (!bodyData) return ERR_MEM;
    // A body that cannot hold the declared picture is refused before the picture is
    // allocated: plain rows are there byte for byte (a PBM may lack its last pad byte),
    // and ByteRun1 makes at most 128 bytes of every 2 it reads.
    size_t plain = isPbm ? ((size_t)w + (w & 1)) * (h - 1) + w
                         : (size_t)IlbmRowBytes(w) * h * (layout.planes + (bmhd.masking == 1));
    // Any nonzero compression is treated as ByteRun1, where 2 bytes give at most 128, a factor of
    // 64. A picture of 32000 plain bytes therefore needs at least 500 packed ones.
    if (bodyBytes < (bmhd.compression ? plain / 64 : plain)) return ERR_LOADPICTURE2;
    lvMemPtr<uint8_t> planeData;
    // Deep pictures do not use pens; the one-byte block only lets the shared null check below
    // pass.
    lvMemPtr<uint8_t> pens = AllocBlock<uint8_t>(deep ? 1 : count, 1);
    lvMemPtr<uint32_t> argb;
    // Deep pictures were turned away in palette mode above, so argb exists whenever PlanesToPens
    // writes words into it.
    if (!paletteMode) {
        argb = AllocBlock<uint32_t>(count * 4, 0);
        if (!argb) return ERR_MEM;
    }
    if (!pens) return ERR_MEM;
    bool ok;
    if (isPbm) {
        ok = bmhd.compression ? UnpackByteRun1Body(bodyData.get(), bodyBytes, layout, pens.get())
                              : ReadIlbmBody(bodyData.get(), bodyBytes, layout, pens.get());
    } else {
        planeData = AllocBlock<uint8_t>((size_t)IlbmRowBytes(w) * h * layout.planes, 1);
        if (!planeData) return ERR_MEM;
        if (!bmhd.compression) ok = ReadIlbmBody(bodyData.get(), bodyBytes, layout, planeData.get());
        else if (deep) ok = UnpackByteRun1Deep(bodyData.get(), bodyBytes, layout, planeData.get());
        else ok = UnpackByteRun1Body(bodyData.get(), bodyBytes, layout, planeData.get());
        if (ok) PlanesToPens(planeData.get(), w, h, layout.planes, deep ? (void *)argb.get() : pens.get());
    }
    if (!ok) return ERR_LOADPICTURE2;
    bodyData.reset();
    planeData.reset();

    if (!paletteMode && !deep) {
        if (ham) {
            // One call per row makes the held colour start from black on each line.
            for (int y = 0; y < h; y++)
                (planes > 6 ? DecodeHam8 : DecodeHam6)(pens.get() + (size_t)y * w, w, colours, argb.get() + (size_t)y * w);
        } else {
            // The key handling is skipped when the caller brings a palette, so those colours reach
            // the pixels unchanged.
            if (!callerPalette && (transparentColor != -1 || (flags & (LV_IMGLOAD_ILBMTRANSPARENCY | LV_IMGLOAD_TRANSPEN))) &&
                keyPen >= 0) {
                if (planes == 1 && !(flags & LV_IMGLOAD_TRANSPEN)) {
                    // A one-plane stencil: its key pen's colour marks transparency and the
                    // other pen takes the caller's colour.
                    *transparentPen = (int)colours[keyPen];
                    // With one plane keyPen is 0 or 1, so 1 - keyPen is the other pen.
                    if (transparentColor != -1) colours[1 - keyPen] = (uint32_t)transparentColor & 0xFFFFFF;
                } else if ((bmhd.masking == 2 || planes == 1) &&
                           (flags & (LV_IMGLOAD_TRANSPEN | LV_IMGLOAD_ILBMTRANSPARENCY))) {
                    // A colour key no pen shows, from 0xA8A8A8 upwards.
                    uint32_t key = 0xA8A8A8;
                    // Each collision raises the key by 15 and restarts the scan, so a taken
                    // 0xA8A8A8 leads to 0xA8A8B7. The key only grows, so each of at most 256 pens
                    // can collide once, and a free value is found long before 0xFFFFFF.
                    for (bool taken = true; taken && key <= 0xFFFFFF;) {
                        taken = false;
                        for (int i = 0; i < penLimit; i++)
                            if (colours[i] == key) {
                                taken = true, key += 15;
                                break;
                            }
                    }
                    // Changing the palette entry, not the pixels, gives every pixel of the key pen
                    // the new colour in the lookup below.
                    colours[keyPen] = key;
                    *transparentPen = (int)key;
                }
            }
            PensToArgb(pens.get(), count, colours, argb.get());
        }
    }
    // If the palette cannot be allocated, *pixels is still null and the owning pointers free the
    // buffers. On success release passes the pixel block to the caller.
    if (int code = handPalette()) return code;
    *pixels = paletteMode ? pens.release() : (uint8_t *)argb.release();
    return 0;
}

// ============================================================================
// Writing
// ============================================================================

size_t PackByteRun1Row(const uint8_t *row, size_t count, uint8_t *out)
{
    // Bytes that do not repeat are gathered as a pending literal, described by its start and
    // length, and written out only when a run follows, 128 are reached or the row ends.
    size_t o = 0, literalStart = 0, literal = 0, i = 0;
    auto flushLiteral = [&] {
        if (!literal) return;
        out[o++] = (uint8_t)(literal - 1);
        std::memcpy(out + o, row + literalStart, literal);
        o += literal, literal = 0;
    };
    while (i < count) {
        size_t run = 1;
        while (i + run < count && run < 128 && row[i + run] == row[i]) run++;
        // A pair costs 2 bytes either way while a literal is pending, but breaking the literal may
        // cost another control byte: A B B C takes 5 bytes as one literal and 6 when split. With
        // nothing pending, the pair is cheaper as a run.
        if (run >= 3 || (run == 2 && literal == 0)) {
            flushLiteral();
            // The conversion to a byte wraps: a run of 3 gives -2, stored as 254, which the reader
            // turns back into 257 - 254 = 3. The limit of 128 gives 129, just clear of the no-op
            // 128.
            out[o++] = (uint8_t)(1 - (int)run);
            out[o++] = row[i];
            i += run;
            continue;
        }
        if (!literal) literalStart = i;
        literal++, i++;
        // A literal of 128 is stored as 127, the largest control value that still means literal.
        if (literal == 128) flushLiteral();
    }
    flushLiteral();
    return o;
}

void PensToPlanes(const uint8_t *pens, int penRowBytes, int width, int height, int planeCount, uint8_t *planes)
{
    size_t rowBytes = (size_t)IlbmRowBytes(width);
    // The loops only set bits, so clearing first supplies the zero bits and the padding at the row
    // ends.
    std::memset(planes, 0, rowBytes * height * planeCount);
    for (int k = 0; k < planeCount; k++)
        for (int y = 0; y < height; y++) {
            uint8_t *out = planes + ((size_t)k * height + y) * rowBytes;
            // Pen rows advance by penRowBytes, which may be wider than the picture. Pen bits at or
            // above planeCount are not stored.
            const uint8_t *in = pens + (size_t)y * penRowBytes;
            for (int x = 0; x < width; x++)
                if (in[x] >> k & 1) out[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
        }
}

void ArgbToPlanes(const uint32_t *argb, int width, int height, uint8_t *planes)
{
    size_t rowBytes = (size_t)IlbmRowBytes(width);
    std::memset(planes, 0, rowBytes * height * 24);
    for (int k = 0; k < 24; k++) {
        // This must stay the same mapping as in PlanesToPens, or saved pictures would load with
        // their channels mixed up. The word's top byte is not stored.
        int shift = k < 8 ? 16 + k : k < 16 ? k : k - 16;
        for (int y = 0; y < height; y++) {
            uint8_t *out = planes + ((size_t)k * height + y) * rowBytes;
            const uint32_t *in = argb + (size_t)y * width;
            for (int x = 0; x < width; x++)
                if (in[x] >> shift & 1) out[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
        }
    }
}

int WriteIlbmBody(lvWrittenFile *out, const uint8_t *planes, int width, int height, int planeCount, int64_t *size)
{
    size_t rowBytes = (size_t)IlbmRowBytes(width);
    // A row without repeats grows by one control byte per 128 bytes or part of them: 256 bytes
    // become 258, and this buffer holds 260.
    lvMemPtr<uint8_t> packed = AllocBlock<uint8_t>(rowBytes + rowBytes / 128 + 2, 0);
    if (!packed) return ERR_MEM;
    *size = 0;
    for (int y = 0; y < height && !out->error; y++)
        for (int k = 0; k < planeCount && !out->error; k++) {
            // Each plane row is packed alone and the rows of a line follow each other, the order
            // UnpackByteRun1Body reads.
            size_t n = PackByteRun1Row(planes + ((size_t)k * height + y) * rowBytes, rowBytes, packed.get());
            out->Write(packed.get(), (int64_t)n);
            *size += (int64_t)n;
        }
    return out->error;
}

int WriteIlbmFile(const char *path, const char *adapter, const void *userTags, const uint32_t *argb, int width,
                  int height, lvBitMapHandle *penPlane, const uint32_t *palette, int depth, int transparentPen)
{
    // Width and height go into 16-bit header fields, hence the limit of 65535.
    if (!ImagePixelsFit(width, height) || width > 65535 || height > 65535) return ERR_MEM;
    int planes = penPlane ? std::clamp(depth, 1, 8) : 24;
    lvMemPtr<uint8_t> planeData = AllocBlock<uint8_t>((size_t)IlbmRowBytes(width) * height * planes, 1);
    if (!planeData) return ERR_MEM;
    if (penPlane && (penPlane->width < width || penPlane->height < height)) return ERR_WRONGUSAGE;
    if (!penPlane && !argb) return ERR_WRONGUSAGE;
    if (penPlane) {
        uint8_t *pens = nullptr;
        int rowBytes = 0;
        // The pixels are reachable only between this call and the release, and nothing in between
        // returns early. The planes are a copy, so the bitmap is not held during the file writing.
        uintptr_t token = GetPlanePixels(penPlane, &pens, &rowBytes, 0);
        if (!token) return ERR_LOCKBMAP;
        PensToPlanes(pens, rowBytes, width, height, planes, planeData.get());
        ReleasePlanePixels(token);
    } else {
        ArgbToPlanes(argb, width, height, planeData.get());
    }

    lvWrittenFile out;
    // The file is opened only after checks and conversion have succeeded, so those failures do not
    // touch the path.
    if (int code = out.Open(path, adapter, userTags)) return code;
    // The FORM length stays zero until the end, when it is known. Of this array 40 bytes are
    // written: 12 for the FORM head, 8 for the chunk head and 20 for BMHD.
    uint8_t header[48] = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'L', 'B', 'M', 'B', 'M', 'H', 'D', 0, 0, 0, 20};
    uint8_t *bmhd = header + 20;
    PutBe16(bmhd, width), PutBe16(bmhd + 2, height);
    bmhd[8] = (uint8_t)planes;
    // Masking 2 announces a key pen, so ReadIlbmFile can tell pen 0 as the key from no key at all,
    // although both store 0 in the pen field.
    bmhd[9] = transparentPen >= 0 ? 2 : 0;
    bmhd[10] = 1;
    PutBe16(bmhd + 12, transparentPen >= 0 ? transparentPen : 0);
    bmhd[14] = 1, bmhd[15] = 1;
    PutBe16(bmhd + 16, width), PutBe16(bmhd + 18, height);
    out.Write(header, 40);
    if (penPlane) {
        // There are at least two colours and the count is a power of two, so 3 * colours is even
        // and the chunk needs no pad byte.
        int colours = 1 << planes;
        uint8_t cmap[8 + 768] = {'C', 'M', 'A', 'P'};
        PutBe32(cmap + 4, (uint32_t)(3 * colours));
        for (int i = 0; i < colours; i++) {
            uint32_t c = palette ? palette[i] : 0;
            cmap[8 + i * 3] = (uint8_t)(c >> 16), cmap[9 + i * 3] = (uint8_t)(c >> 8), cmap[10 + i * 3] = (uint8_t)c;
        }
        out.Write(cmap, 8 + 3 * colours);
    }
    // The position of the BODY head is kept because its length is known only after packing and is
    // filled in afterwards.
    int64_t bodyAt = SeekVFile(out.file, 0, 0);
    static const uint8_t bodyHead[8] = {'B', 'O', 'D', 'Y', 0, 0, 0, 0};
    out.Write(bodyHead, 8);
    int64_t bodySize = 0;
    int code = WriteIlbmBody(&out, planeData.get(), width, height, planes, &bodySize);
    if (code == ERR_MEM) return code;
    // The pad byte keeps the chunk even but is not part of the BODY length; it does count in the
    // FORM length, which is why end is taken after it.
    if (bodySize & 1) {
        uint8_t pad = 0;
        out.Write(&pad, 1);
    }
    int64_t end = SeekVFile(out.file, 0, 0);
    uint8_t size[4];
    PutBe32(size, (uint32_t)bodySize);
    if (!out.error && (SeekVFile(out.file, bodyAt + 4, 1) < 0)) out.error = ERR_WRITE;
    out.Write(size, 4);
    // The FORM length leaves out its own 8-byte head: a file of 1000 bytes stores 992.
    PutBe32(size, (uint32_t)(end - 8));
    if (!out.error && SeekVFile(out.file, 4, 1) < 0) out.error = ERR_WRITE;
    out.Write(size, 4);
    code = out.Close();
    if (code) SetErrorStringArg(path);
    return code;
}

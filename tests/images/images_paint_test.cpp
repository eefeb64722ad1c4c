// images_paint_test.cpp - the pixel painter and the coverage rasteriser: a
// per-pixel reference painter written from the painting rules against the
// specialised compositing loops for every plane combination, hand-worked planes
// for mask modes, alpha-over, clipping, Wu and span lines, the scanline mask
// filler, far-off and broken points, allocation failures, and the two plug-in
// drawing entries writing nothing outside their buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/lverrors.h"
#include "images/lvpaint.h"
#include "platform/lvplatform.h"
#include "raster/lvbitmap.h"
#include "raster/lvplanes.h"
#include "runtime/plugin.h"

namespace {

// ---- Plain planes and a context over them -----------------------------------------

struct Planes {
    // Size in pixels. The planes share these dimensions and are packed without row padding beyond
    // the last partial byte of a bit plane, so pixel (x, y) sits at y * w + x in the word and byte
    // planes.
    int w, h;
    std::vector<uint32_t> rgb, source;
    // mask and clip hold one bit a pixel; alpha and pens hold one byte a pixel.
    std::vector<uint8_t> mask, alpha, pens, clip;
    int maskRow, clipRow;
    // The width is widened to size_t before each product, so the sizes are computed in size_t and
    // not in int. The vectors start zeroed; a test that needs other contents fills them
    // afterwards.
    Planes(int w_, int h_) : w(w_), h(h_), rgb(size_t(w_) * h_), source(size_t(w_) * h_), alpha(size_t(w_) * h_),
                             pens(size_t(w_) * h_) {
        // Rounds up to whole bytes: a width of 21 gives 3 bytes and 45 gives 6, with unused bits
        // at the end of each row.
        maskRow = clipRow = (w_ + 7) / 8;
        mask.assign(size_t(maskRow) * h_, 0);
        clip.assign(size_t(clipRow) * h_, 0);
    }
    // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1 under 0x80 >> 2 = 0x20.
    // There is no range check, so x and y must lie inside the plane.
    bool MaskBit(int x, int y) const { return mask[size_t(y) * maskRow + x / 8] & (0x80 >> (x & 7)); }
};

// Each flag is one bit, so counting from 0 to 255 visits every combination. Three flags need a
// partner to have an effect in ContextOver: P_SOURCE needs P_RGB, P_PENS needs P_ALPHA and
// P_CLIPMASK needs P_CLIP.
enum : unsigned { P_RGB = 1, P_MASK = 2, P_ALPHA = 4, P_SOURCE = 8, P_PENS = 16, P_CLIP = 32, P_CLIPMASK = 64,
                  P_OVER = 128 };

// Builds a context that borrows pointers into p. The Planes object must outlive the context and
// its vectors must not be resized meanwhile. A copy of p needs a context of its own, since this
// one would go on painting into the original.
lvPaintContext ContextOver(Planes &p, unsigned use, int format, uint32_t colour, int opacity, int maskMode) {
    // Starting from zero leaves the pointer of every unselected plane null, which is how
    // ReferencePaint tells that a plane is absent.
    lvPaintContext c{};
    c.pixelFormat = format;
    // The row length of the RGB and source planes is counted in pixels, while those of the mask,
    // alpha, pen and clip planes are counted in bytes.
    if (use & P_RGB) c.rgbPixels = reinterpret_cast<uint8_t *>(p.rgb.data()), c.rgbRowPixels = p.w, c.bytesPerPixel = 4;
    if ((use & P_SOURCE) && (use & P_RGB))
        c.sourcePixels = reinterpret_cast<const uint8_t *>(p.source.data()), c.sourceRowPixels = p.w;
    if (use & P_MASK) c.maskPixels = p.mask.data(), c.maskRowBytes = p.maskRow;
    if (use & P_ALPHA) c.alphaPixels = p.alpha.data(), c.alphaRowBytes = p.w;
    if ((use & P_PENS) && (use & P_ALPHA)) c.penSource = p.pens.data(), c.penSourceRowBytes = p.w;
    if (use & P_CLIP) {
        // Keeps a margin of two pixels left, right and below and one above. On the 21 by 13 target
        // this leaves x 2..18 and y 1..10. The target must be wider than 4 and higher than 3 for
        // the rectangle to hold any pixel.
        c.clipActive = 1, c.clipX = 2, c.clipY = 1, c.clipWidth = p.w - 4, c.clipHeight = p.h - 3;
        // Bit (0, 0) of the clip mask belongs to the corner of the clip rectangle, not to the
        // corner of the target, so the painter has to subtract clipX and clipY before looking a
        // bit up.
        if (use & P_CLIPMASK) c.clipMask = p.clip.data() + 0, c.clipMaskRowBytes = p.clipRow;
    }
    c.alphaOver = (use & P_OVER) ? 1 : 0;
    SetPaintColour(&c, colour);
    // coverage is what a single PaintPixel or a hard composite applies, and opacity scales the
    // soft coverage bytes. They start equal; tests of PaintPixel then change coverage alone.
    c.opacity = c.coverage = opacity;
    c.lineWidth = 1;
    c.maskMode = maskMode;
    c.targetWidth = p.w;
    c.targetHeight = p.h;
    return c;
}

// The reference painter, written from the rules, one pixel a call.
uint32_t ToArgb(int format, uint32_t p) {
    // BGRA32 reverses the four bytes: 0x11223344 becomes 0x44332211. Reversing twice gives the
    // value back, which is why FromArgb can call this same function.
    switch (format) {
    case PIXFMT_BGRA32: return ((p & 0xFF) << 24) | ((p & 0xFF00) << 8) | ((p >> 8) & 0xFF00) | (p >> 24);
    default: return p;
    }
}
uint32_t FromArgb(int format, uint32_t c) { return format == PIXFMT_BGRA32 ? ToArgb(format, c) : c; }

// Paints one pixel into the planes of p, with c saying which planes take part and how. The tests
// for target and clip come first, so a rejected pixel leaves every plane alone. c must have been
// built over this same p, because the pixel data is reached through p and the settings through c.
void ReferencePaint(Planes &p, const lvPaintContext &c, int x, int y, int coverage) {
    if (x < 0 || y < 0 || x >= p.w || y >= p.h) return;
    if (c.clipActive) {
        if (x < c.clipX || y < c.clipY || x >= c.clipX + c.clipWidth || y >= c.clipY + c.clipHeight) return;
        if (c.clipMask) {
            // The rectangle test above has already ensured that mx and my are not negative, so the
            // division and remainder pick the right byte and bit.
            int mx = x - c.clipX, my = y - c.clipY;
            if (!(c.clipMask[size_t(my) * c.clipMaskRowBytes + mx / 8] & (0x80 >> (mx % 8)))) return;
        }
    }
    if (c.rgbPixels) {
        // Source pixels are already in the target's format and are used as they are; the plain
        // colour is held as ARGB and has to be converted.
        uint32_t s = c.sourcePixels ? p.source[size_t(y) * p.w + x] : FromArgb(c.pixelFormat, c.colour);
        uint32_t &t = p.rgb[size_t(y) * p.w + x];
        // Beside an alpha plane the colour is stored whole whatever the coverage, because the
        // alpha byte written below carries the coverage. Blending here too would apply it twice. A
        // whole store also brings the top byte of s along.
        if (coverage == 255 || c.alphaPixels) {
            t = s;
        } else {
            // The blend runs on ARGB order so that one loop serves both formats. out starts at 0
            // and the loop fills only the three low channels, so the fourth byte of a blended
            // pixel ends up 0, even at coverage 0.
            uint32_t ta = ToArgb(c.pixelFormat, t), sa = ToArgb(c.pixelFormat, s), out = 0;
            for (int sh = 0; sh <= 16; sh += 8) {
                int tc = (ta >> sh) & 0xFF, sc = (sa >> sh) & 0xFF;
                // For coverage 0..255 the result stays between the two channel values, so no clamp
                // is needed. From 255 towards 0 at coverage 1 the product is -255, which shifts to
                // -1 and gives 254; a division by 256 would truncate to 0 and give 255.
                int v = tc + ((coverage * (sc - tc)) >> 8);
                out |= uint32_t(v) << sh;
            }
            t = FromArgb(c.pixelFormat, out);
        }
    }
    // Coverage plays no part in the mask: any pixel that gets this far changes its bit according
    // to the mode. MASKAND leaves the bit as it is, and modes not named here set it.
    if (c.maskPixels) {
        uint8_t &b = p.mask[size_t(y) * p.maskRow + x / 8];
        uint8_t bit = uint8_t(0x80 >> (x % 8));
        if (c.maskMode == MASKINVISIBLE) b &= uint8_t(~bit);
        else if (c.maskMode == MASKXOR) b ^= bit;
        else if (c.maskMode != MASKAND) b |= bit;
    }
    if (c.alphaPixels) p.alpha[size_t(y) * p.w + x] = c.penSource ? p.pens[size_t(y) * p.w + x] : uint8_t(coverage);
}

// Lays a cw by ch block of coverage bytes on the target with its top-left corner at (xo, yo),
// which may be negative. It works out one final coverage k a pixel and leaves clipping and storing
// to ReferencePaint.
void ReferenceComposite(Planes &p, const lvPaintContext &c, const std::vector<uint8_t> &cov, int cw, int ch, int xo,
                        int yo, int hard) {
    for (int i = 0; i < ch; i++)
        for (int j = 0; j < cw; j++) {
            int v = cov[size_t(i) * cw + j];
            // Only a zero in the input skips a pixel. A k that becomes 0 after scaling, such as
            // 100 * 1 / 255, is still painted: the mask bit changes and a blended pixel loses its
            // top byte.
            if (!v) continue;
            int x = xo + j, y = yo + i, k;
            if (c.alphaOver && c.alphaPixels) {
                // The old alpha byte is read here, before ReferencePaint makes its own range
                // check, so positions off the target have to be dropped first. The clip can wait,
                // since reading a clipped byte does no harm.
                if (x < 0 || y < 0 || x >= p.w || y >= p.h) continue;
                int a = p.alpha[size_t(y) * p.w + x];
                // Adding 127 rounds the division to the nearest value: a = 100 and v = 128 give
                // 45467 / 255 = 178.
                k = v == 255 ? 255 : std::min(255, (a * (255 - v) + 255 * v + 127) / 255);
                // The opacity scales the combined byte, including the alpha that was already
                // there, so a low opacity can lower the target: 178 at opacity 200 becomes 139.
                // This division truncates.
                if (c.opacity != 255) k = k * c.opacity / 255;
            } else {
                // A hard composite uses only whether v is non-zero and takes the context's
                // coverage for it. A soft one scales and truncates: 128 at opacity 200 gives 25600
                // / 255 = 100, and 1 at opacity 200 gives 0.
                k = hard ? c.coverage : (c.opacity == 255 ? v : v * c.opacity / 255);
            }
            ReferencePaint(p, c, x, y, k);
        }
}

// Pixels carry a top byte too: a pixel left alone keeps it, a blended one loses it, and
// one given the colour whole takes the colour's.
void Randomise(Planes &p, std::mt19937 &rng) {
    // The planes are filled in a fixed order from one generator. Changing the order, or adding a
    // draw, changes the data of every later case in a test that shares the generator.
    for (auto &v : p.rgb) v = rng();
    for (auto &v : p.source) v = rng();
    for (auto &v : p.mask) v = uint8_t(rng());
    for (auto &v : p.alpha) v = uint8_t(rng());
    for (auto &v : p.pens) v = uint8_t(rng());
    for (auto &v : p.clip) v = uint8_t(rng());
}

// ---- The specialised loops against the reference ---------------------------------------

TEST(PaintComposite, EveryPlaneCombinationEqualsTheReferencePainter) {
    // A fixed seed makes a failing case come back on the next run, as the standard fixes the
    // sequence of mt19937.
    std::mt19937 rng(31);
    // Scattered coverage, then wider coverage in runs of 0, 255 and mixed values, so that
    // whole empty and whole full blocks of eight occur beside mixed ones.
    for (int runs : {0, 1}) {
    // The widths are not multiples of eight, so each row has a tail after its blocks: 17 is two
    // blocks and one pixel, 41 is five blocks and one pixel.
    const int W = runs ? 45 : 21, H = 13, CW = runs ? 41 : 17, CH = 11;
    for (unsigned use = 0; use < 256; use++) {
        // Without an RGB, mask or alpha plane there is nothing to paint. This drops 32 of the 256
        // combinations.
        if (!(use & (P_RGB | P_MASK | P_ALPHA))) continue;
        for (int format : {int(PIXFMT_ARGB32), int(PIXFMT_BGRA32)})
            for (int opacity : {255, 200, 1})
                for (int hard : {0, 1})
                    for (int mode : {MASKVISIBLE, MASKINVISIBLE, MASKXOR, MASKAND}) {
                        Planes a(W, H);
                        Randomise(a, rng);
                        // The copy is taken after the random fill and before either context is
                        // built, so both painters start from equal bytes and each context points
                        // into its own planes.
                        Planes b = a;
                        std::vector<uint8_t> cov(size_t(CW) * CH);
                        // Kinds 2 and 3 both draw random bytes, so about half the runs are mixed
                        // and a quarter each are empty or full. A run stops at the end of the
                        // buffer but may cross from one row into the next.
                        for (size_t i = 0; i < cov.size();) {
                            int kind = rng() % 4;
                            size_t n = runs ? 1 + rng() % 20 : 1;
                            for (; n > 0 && i < cov.size(); n--, i++)
                                cov[i] = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(rng());
                        }
                        // Offsets of -4..4 and -3..3 push the block over the left, top and bottom
                        // edges. At xo = 4 it ends exactly at the right edge, since CW is W - 4.
                        int xo = int(rng() % 9) - 4, yo = int(rng() % 7) - 3;
                        lvPaintContext ca = ContextOver(a, use, format, 0x123456 ^ rng(), opacity, mode);
                        // Takes the colour from ca instead of drawing again: a second rng() would
                        // give the two painters different colours.
                        lvPaintContext cb = ContextOver(b, use, format, ca.colour, opacity, mode);
                        CompositeCoverage(cov.data(), xo, yo, &ca, CW, CH, CW, hard);
                        ReferenceComposite(b, cb, cov, CW, CH, xo, yo, hard);
                        SCOPED_TRACE("planes " + std::to_string(use) + " format " + std::to_string(format) +
                                     " opacity " + std::to_string(opacity) + " hard " + std::to_string(hard) +
                                     " mode " + std::to_string(mode));
                        // Whole planes are compared, not just the covered area, so a stray write
                        // outside the block or the clip fails as well.
                        ASSERT_EQ(a.rgb, b.rgb);
                        ASSERT_EQ(a.mask, b.mask);
                        ASSERT_EQ(a.alpha, b.alpha);
                    }
    }
    }
}

// Every coverage over every alpha byte, at full opacity and below it: the alpha plane's
// rows are done sixteen bytes at a time with two divisions by 255 in 16-bit lanes, which
// must give the reference's bytes for each pair (coverage 0 leaves the byte alone).
TEST(PaintComposite, AlphaOverEveryCoverageOnEveryByte) {
    for (int opacity : {255, 200, 1, 0}) {
        // The row number is the old alpha and the column number is the coverage, so 256 by 256
        // pixels hold every pair exactly once.
        Planes a(256, 256);
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) a.alpha[size_t(y) * 256 + x] = uint8_t(y);
        Planes b = a;
        std::vector<uint8_t> cov(size_t(256) * 256);
        // The width is 256, so the low byte of the index is the column.
        for (size_t i = 0; i < cov.size(); i++) cov[i] = uint8_t(i);
        lvPaintContext ca = ContextOver(a, P_ALPHA | P_OVER, PIXFMT_ARGB32, 0, opacity, 0);
        lvPaintContext cb = ContextOver(b, P_ALPHA | P_OVER, PIXFMT_ARGB32, 0, opacity, 0);
        CompositeCoverage(cov.data(), 0, 0, &ca, 256, 256, 256, 0);
        ReferenceComposite(b, cb, cov, 256, 256, 0, 0, 0);
        for (size_t i = 0; i < cov.size(); i++)
            ASSERT_EQ(a.alpha[i], b.alpha[i]) << "alpha " << i / 256 << " coverage " << i % 256 << " opacity " << opacity;
    }
}

// The plain-colour rows (RGB with a mask, an alpha plane, both or neither) are painted
// in blocks of 32 and of eight, with vectors as wide as the processor has: each
// coverage byte over each byte of colour, top byte, alpha and mask, in every
// block position, must give the reference's bytes.
struct PlainCase {
    unsigned use;
    int mode, hard, opacity;
};
// Yields 36 cases: the two plane sets without a mask give 6 each, and the two with a mask give 12
// each, once for every mode.
std::vector<PlainCase> PlainCases() {
    std::vector<PlainCase> cases;
    for (unsigned use : {unsigned(P_RGB), P_RGB | P_MASK, P_RGB | P_ALPHA, P_RGB | P_MASK | P_ALPHA})
        for (int mode : {MASKVISIBLE, MASKXOR}) {
            // The mode matters only to the mask plane, so without one the second mode would repeat
            // the first.
            if (!(use & P_MASK) && mode != MASKVISIBLE) continue;
            for (int hard : {0, 1})
                for (int opacity : {255, 200, 1}) cases.push_back({use, mode, hard, opacity});
        }
    return cases;
}
std::string Describe(const PlainCase &k) {
    return "planes " + std::to_string(k.use) + " mode " + std::to_string(k.mode) + " hard " + std::to_string(k.hard) +
           " opacity " + std::to_string(k.opacity);
}

TEST(PaintComposite, PlainColourRowsGiveTheReferenceBytesForEveryCoverageAndTarget) {
    // Row y of the target holds byte y in every channel's own arrangement, its alpha and
    // its mask bytes; its coverage runs through all 256 values from a place that moves
    // with the row, so that empty and full bytes fall in every block position.
    Planes base(256, 256);
    std::vector<uint8_t> cov(size_t(256) * 256);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            const size_t i = size_t(y) * 256 + x;
            // Each channel takes all 256 values once over the rows, the top byte too because 37 is
            // odd. Row 1, for example, holds 0x25A4FE01.
            base.rgb[i] = uint32_t(y) | uint32_t(255 - y) << 8 | uint32_t(y ^ 0xA5) << 16 | uint32_t(y * 37 & 255) << 24;
            base.alpha[i] = uint8_t(y);
            // The sum wraps at 256, so each row holds every coverage once: row 0 has its 255 in
            // the last column, row 1 in the column before it.
            cov[i] = uint8_t(x + y);
        }
    // One byte repeated along the row gives every eight-pixel mask pattern a row of its own.
    for (int y = 0; y < 256; y++)
        for (int b = 0; b < base.maskRow; b++) base.mask[size_t(y) * base.maskRow + b] = uint8_t(y);
    for (const PlainCase &k : PlainCases())
        for (uint32_t colour : {0xFF00FF00u, 0x00FF7F80u}) {  // each channel 0 or 255, and between
            // Fresh copies for each case, since both painters change their planes and the next
            // case must start from the same base.
            Planes a = base, b = base;
            lvPaintContext ca = ContextOver(a, k.use, PIXFMT_ARGB32, colour, k.opacity, k.mode);
            lvPaintContext cb = ContextOver(b, k.use, PIXFMT_ARGB32, colour, k.opacity, k.mode);
            CompositeCoverage(cov.data(), 0, 0, &ca, 256, 256, 256, k.hard);
            ReferenceComposite(b, cb, cov, 256, 256, 0, 0, k.hard);
            SCOPED_TRACE(Describe(k) + " colour " + std::to_string(colour));
            // Compares with a plain test first and reaches the assertions only for a pixel that
            // differs, where they report its row and coverage.
            for (size_t i = 0; i < cov.size(); i++)
                if (a.rgb[i] != b.rgb[i] || a.alpha[i] != b.alpha[i]) {
                    ASSERT_EQ(a.rgb[i], b.rgb[i]) << "row " << i / 256 << " coverage " << int(cov[i]);
                    ASSERT_EQ(a.alpha[i], b.alpha[i]) << "row " << i / 256 << " coverage " << int(cov[i]);
                }
            ASSERT_EQ(a.mask, b.mask);
        }
}

TEST(PaintComposite, PlainColourRowsOfEveryWidthFromEveryStart) {
    // Rows: full, empty, full but for one byte, empty but for one, all between, and runs.
    std::mt19937 rng(77);
    // The widest block at the furthest start ends at column 46, inside the target, so only the
    // negative starts are cut.
    const int W = 56, H = 12;
    for (int width = 1; width <= 40; width++) {
        std::vector<uint8_t> cov(size_t(width) * H);
        for (int i = 0; i < H; i++)
            for (int j = 0; j < width; j++) {
                uint8_t &v = cov[size_t(i) * width + j];
                switch (i) {
                case 0: v = 255; break;
                case 1: v = 0; break;
                case 2: v = j == width / 2 ? 254 : 255; break;
                case 3: v = j == width - 1 ? 1 : 0; break;
                // The remainder is 0..253, so the value is 1..254 and never empty or full: column
                // 0 gets 8 and column 1 gets 21.
                case 4: v = uint8_t(1 + (j * 13 + 7) % 254); break;
                default: break;
                }
            }
        // Starts at row 5, the first row the switch leaves unset, and fills the rest with runs of
        // 1 to 12 bytes.
        for (size_t i = size_t(5) * width; i < cov.size();) {
            int kind = rng() % 3;
            for (size_t n = 1 + rng() % 12; n > 0 && i < cov.size(); n--, i++)
                cov[i] = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(rng());
        }
        // Starts 0..7 place the first pixel at every position within a block of eight. Starts
        // -3..-1 cut the left of the block, and the narrowest widths then fall wholly off the
        // target.
        for (int xo = -3; xo < 8; xo++)
            for (const PlainCase &k : PlainCases()) {
                Planes a(W, H);
                Randomise(a, rng);
                Planes b = a;
                lvPaintContext ca = ContextOver(a, k.use, PIXFMT_ARGB32, rng(), k.opacity, k.mode);
                lvPaintContext cb = ContextOver(b, k.use, PIXFMT_ARGB32, ca.colour, k.opacity, k.mode);
                CompositeCoverage(cov.data(), xo, 0, &ca, width, H, width, k.hard);
                ReferenceComposite(b, cb, cov, width, H, xo, 0, k.hard);
                SCOPED_TRACE(Describe(k) + " width " + std::to_string(width) + " x " + std::to_string(xo));
                ASSERT_EQ(a.rgb, b.rgb);
                ASSERT_EQ(a.mask, b.mask);
                ASSERT_EQ(a.alpha, b.alpha);
            }
    }
}

TEST(PaintComposite, AlphaOverAgainstHandWorkedBytes) {
    // alpha a, coverage c, opacity o -> expected byte
    struct Case { int a, c, o, expected; } cases[] = {
        {100, 128, 255, 178},  // (100*127 + 255*128 + 127) / 255 = 45467 / 255
        {100, 128, 200, 139},  // 178 * 200 / 255
        {0, 255, 200, 200},    // full coverage: 255, then the opacity
        {250, 10, 255, 250},   // (250*245 + 2550 + 127) / 255 = 63927 / 255 = 250
        {255, 1, 255, 255},
        {0, 1, 255, 1},        // (0 + 255 + 127) / 255
    };
    for (const Case &k : cases) {
        Planes p(1, 1);
        p.alpha[0] = uint8_t(k.a);
        // A known colour other than the painted one, so the check below can tell an unblended
        // store from a blend or from no store.
        p.rgb[0] = 0x010203;
        lvPaintContext c = ContextOver(p, P_RGB | P_ALPHA | P_OVER, PIXFMT_ARGB32, 0xA0B0C0, k.o, 0);
        uint8_t cov = uint8_t(k.c);
        CompositeCoverage(&cov, 0, 0, &c, 1, 1, 1, 0);
        EXPECT_EQ(p.alpha[0], k.expected) << "a " << k.a << " c " << k.c << " o " << k.o;
        EXPECT_EQ(p.rgb[0], 0xA0B0C0u);  // stored unblended beside an alpha target
    }
}

TEST(PaintPixelRules, RgbBlendMaskModesAndPenSource) {
    // Blend: t + (coverage * (s - t)) >> 8 per channel, the shift flooring below 0.
    Planes p(2, 1);
    p.rgb = {0x000000, 0xFFFFFF};
    lvPaintContext c = ContextOver(p, P_RGB, PIXFMT_ARGB32, 0xFF8000, 255, 0);
    // 255 * 128 >> 8 is 127 and 128 * 128 >> 8 is 64, which gives 0x7F4000.
    c.coverage = 128;
    PaintPixel(&c, 0, 0);
    EXPECT_EQ(p.rgb[0], 0x7F4000u);
    SetPaintColour(&c, 0x000000);
    c.coverage = 1;
    PaintPixel(&c, 1, 0);
    EXPECT_EQ(p.rgb[1], 0xFEFEFEu);

    // Mask modes on a set and a clear bit.
    struct Mode { int mode; bool fromClear, fromSet; } modes[] = {
        {MASKVISIBLE, true, true}, {MASKINVISIBLE, false, false}, {MASKVANILLACOPY, true, true},
        {MASKXOR, true, false},    {MASKAND, false, true},        {MASKOR, true, true}};
    for (const Mode &m : modes) {
        // Pixel 0 starts clear and pixel 1 set, so one paint of each shows both outcomes of a
        // mode.
        Planes q(2, 1);
        q.mask[0] = 0x40;  // bit 1 set, bit 0 clear
        lvPaintContext k = ContextOver(q, P_MASK, PIXFMT_ARGB32, 0, 255, m.mode);
        PaintPixel(&k, 0, 0);
        PaintPixel(&k, 1, 0);
        EXPECT_EQ(q.MaskBit(0, 0), m.fromClear) << "mode " << m.mode;
        EXPECT_EQ(q.MaskBit(1, 0), m.fromSet) << "mode " << m.mode;
    }

    // The pen source's byte wins over the coverage.
    Planes r(1, 1);
    r.pens[0] = 7;
    lvPaintContext k = ContextOver(r, P_ALPHA | P_PENS, PIXFMT_ARGB32, 0, 255, 0);
    // A coverage other than the pen's 7, so the result shows which of the two was stored.
    k.coverage = 99;
    PaintPixel(&k, 0, 0);
    EXPECT_EQ(r.alpha[0], 7);
}

TEST(PaintPixelRules, ClipRectangleAndClipMaskAreNeverCrossed) {
    Planes p(8, 8);
    lvPaintContext c = ContextOver(p, P_ALPHA | P_MASK | P_RGB, PIXFMT_ARGB32, 0xFFFFFF, 255, 0);
    // Set by hand, because the rectangle of P_CLIP would not be square here. It spans x and y
    // 2..5.
    c.clipActive = 1, c.clipX = 2, c.clipY = 2, c.clipWidth = 4, c.clipHeight = 4;
    // Clip mask over the rectangle: only its top-left pixel is open.
    uint8_t clip[4] = {0x80, 0, 0, 0};
    // The mask's first bit stands for target pixel (2, 2), the rectangle's corner.
    c.clipMask = clip, c.clipMaskRowBytes = 1;
    std::vector<uint8_t> full(64, 255);
    CompositeCoverage(full.data(), 0, 0, &c, 8, 8, 8, 0);
    // Runs two pixels past each side so that positions off the target are tried as well.
    for (int y = -2; y < 10; y++)
        for (int x = -2; x < 10; x++) {
            c.coverage = 255;
            PaintPixel(&c, x, y);
        }
    // This line follows the diagonal through the open pixel (2, 2). The next one runs along x + y
    // = 7 and misses it, so it must leave no trace.
    PaintWuLine(&c, -5, -5, 12, 12);
    PaintThickLine(&c, 0, 7, 7, 0);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            bool open = x == 2 && y == 2;
            EXPECT_EQ(p.alpha[y * 8 + x] != 0, open) << x << "," << y;
            EXPECT_EQ(p.MaskBit(x, y), open) << x << "," << y;
            EXPECT_EQ(p.rgb[y * 8 + x] != 0, open) << x << "," << y;
        }
}

// ---- Lines ----------------------------------------------------------------------------------

TEST(PaintLines, WuColumnsSumToTheOpacity) {
    struct Case { int x1, y1, x2, y2, opacity; } cases[] = {
        {0, 0, 20, 20, 255}, {0, 0, 20, 20, 180}, {0, 3, 20, 10, 255}, {20, 0, 0, 13, 200}, {2, 0, 9, 20, 255},
        {0, 19, 20, 0, 128}};
    for (const Case &k : cases) {
        Planes p(24, 24);
        lvPaintContext c = ContextOver(p, P_ALPHA, PIXFMT_ARGB32, 0, k.opacity, 0);
        PaintWuLine(&c, k.x1, k.y1, k.x2, k.y2);
        // The line steps along its longer axis, and a tie counts as x. The sums below are taken
        // across that axis, so they run over columns for a flat line and over rows for a steep
        // one.
        bool xMajor = std::abs(k.x2 - k.x1) >= std::abs(k.y2 - k.y1);
        int from = xMajor ? std::min(k.x1, k.x2) : std::min(k.y1, k.y2);
        int to = xMajor ? std::max(k.x1, k.x2) : std::max(k.y1, k.y2);
        for (int a = 0; a < 24; a++) {
            int sum = 0, painted = 0;
            for (int b = 0; b < 24; b++) {
                int v = xMajor ? p.alpha[b * 24 + a] : p.alpha[a * 24 + b];
                sum += v;
                painted += v != 0;
            }
            // Outside the end points nothing may be painted. min and max above make this hold for
            // lines given from right to left or from bottom to top.
            if (a < from || a > to) {
                EXPECT_EQ(sum, 0);
                continue;
            }
            // The opacity is shared between the two pixels beside the ideal line, and rounding
            // each share may move the sum by one.
            EXPECT_NEAR(sum, k.opacity, 1) << "column " << a;
            EXPECT_LE(painted, 2);
        }
    }
    // Equal end points: one pixel at the opacity.
    Planes p(4, 4);
    lvPaintContext c = ContextOver(p, P_ALPHA, PIXFMT_ARGB32, 0, 77, 0);
    PaintWuLine(&c, 1, 2, 1, 2);
    EXPECT_EQ(p.alpha[2 * 4 + 1], 77);
    // Summing the whole plane shows that no second pixel was touched.
    int total = 0;
    for (uint8_t v : p.alpha) total += v;
    EXPECT_EQ(total, 77);
}

TEST(PaintLines, SpanLinesPaintRunsOfWidthOverTheAngle) {
    struct Case { int x1, y1, x2, y2, width, run; bool vertical; } cases[] = {
        {5, 5, 20, 20, 5, 7, true},    // 5 / cos 45
        {5, 10, 25, 10, 5, 5, true},   // horizontal
        {10, 5, 10, 25, 3, 3, false},  // vertical: horizontal runs
        {5, 5, 25, 15, 4, 4, true},    // 4 / cos(26.6) = 4.47
        {5, 5, 20, 20, 1, 1, true},
    };
    for (const Case &k : cases) {
        Planes p(32, 32);
        lvPaintContext c = ContextOver(p, P_ALPHA, PIXFMT_ARGB32, 0, 255, 0);
        c.lineWidth = k.width;
        PaintThickLine(&c, k.x1, k.y1, k.x2, k.y2);
        // With vertical runs the columns from x1 to x2 are counted, otherwise the rows from y1 to
        // y2. The table keeps the first end the smaller one on that axis, which the loop relies
        // on.
        int a0 = k.vertical ? k.x1 : k.y1, a1 = k.vertical ? k.x2 : k.y2;
        for (int a = a0; a <= a1; a++) {
            int count = 0;
            // Counts the painted pixels across the line. The expected run is the width over the
            // cosine, truncated: 5 / 0.707 = 7.07 gives 7.
            for (int b = 0; b < 32; b++) count += (k.vertical ? p.alpha[b * 32 + a] : p.alpha[a * 32 + b]) != 0;
            EXPECT_EQ(count, k.run) << "at " << a << " width " << k.width;
        }
    }
    // The run is centred on the Bresenham point: at the start (5, 10) of the horizontal
    // width-5 line the column holds rows 8..12.
    Planes p(32, 32);
    lvPaintContext c = ContextOver(p, P_ALPHA, PIXFMT_ARGB32, 0, 255, 0);
    c.lineWidth = 5;
    PaintThickLine(&c, 5, 10, 25, 10);
    for (int y = 0; y < 32; y++) EXPECT_EQ(p.alpha[y * 32 + 5] != 0, y >= 8 && y <= 12) << y;
}

// ---- Polygon to mask -----------------------------------------------------------------------

TEST(PolygonMask, ScanlineFillOfHandWorkedShapes) {
    struct Case { std::vector<int> points; std::vector<std::string> rows; } cases[] = {
        {{2, 2, 5, 2, 5, 4, 2, 4},
         {"........", "........", "..####..", "..####..", "..####..", "........"}},
        // A triangle: rows 1..5, the sloped edge at x = 1 + (y - 1) + 0.5 truncated.
        {{1, 1, 1, 5, 5, 5},
         {"........", ".#......", ".##.....", ".###....", ".####...", ".#####.."}},
        // Off the mask on the left and below: cut, nothing written outside.
        {{-3, 3, 3, 3, 3, 9, -3, 9},
         {"........", "........", "........", "####....", "####....", "####...."}},
    };
    for (const Case &k : cases) {
        // Two bytes a row although eight pixels need only one, so a filler that took the row
        // length from the width would put its rows in the wrong place.
        const int W = 8, H = 6, row = 2;
        std::vector<uint8_t> mask(row * H + 2, 0);
        mask[row * H] = mask[row * H + 1] = 0;  // guard bytes after the mask
        // One int for each point of the polygon, as scratch space for the filler.
        std::vector<int> scratch(k.points.size() / 2);
        PolygonToMask(mask.data(), row, scratch.data(), k.points.data(), int(k.points.size() / 2), W, H);
        for (int y = 0; y < H; y++) {
            std::string got;
            for (int x = 0; x < W; x++) got += (mask[y * row + x / 8] & (0x80 >> (x % 8))) ? '#' : '.';
            EXPECT_EQ(got, k.rows[y]) << "row " << y;
        }
        EXPECT_EQ(mask[row * H], 0);
        EXPECT_EQ(mask[row * H + 1], 0);
    }
}

TEST(PolygonMask, BytePlaneFillFollowsTheSameRule) {
    const int W = 8, H = 6;
    std::vector<uint8_t> plane(W * H, 0);
    // Plain pixel coordinates, the same rectangle as the first shape above. Both far edges belong
    // to the fill, so x runs 2..5 and y 2..4.
    const double rect[] = {2, 2, 5, 2, 5, 4, 2, 4};
    FillPolygonBytes(plane.data(), W, W, H, 7, rect, 4);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) EXPECT_EQ(plane[y * W + x], (x >= 2 && x <= 5 && y >= 2 && y <= 4) ? 7 : 0);
    // One NaN makes the whole polygon void. The fill value 9 differs from the 7 already there, so
    // even a partial fill would show.
    const double broken[] = {0, 0, std::nan(""), 3, 5, 5};
    std::vector<uint8_t> before = plane;
    FillPolygonBytes(plane.data(), W, W, H, 9, broken, 3);
    EXPECT_EQ(plane, before);
}

// ---- Coverage rasteriser and PaintOutline ----------------------------------------------------

std::vector<std::string> AlphaRows(lvBitMapHandle *alpha) {
    // Turns an alpha plane into text, with '#' for any non-zero byte, so faint edge coverage
    // counts as painted. Rows are stepped by the length the plane reports, which need not equal
    // the width.
    uint8_t *p;
    int row;
    // The pixels are held until ReleasePlanePixels gets this token back. The tests pass 0 as the
    // last argument when they only read and 1 when they write.
    uintptr_t t = GetPlanePixels(alpha, &p, &row, 0);
    std::vector<std::string> rows;
    for (int y = 0; y < alpha->height; y++) {
        std::string s;
        for (int x = 0; x < alpha->width; x++) s += p[y * row + x] ? '#' : '.';
        rows.push_back(s);
    }
    ReleasePlanePixels(t);
    return rows;
}

// Owns the bitmaps of one test and frees them on every way out, including the early return of a
// failed ASSERT. It must not be copied, as both copies would free the same handles.
struct Handles {
    lvBitMapHandle *rgb = nullptr, *alpha = nullptr, *mask = nullptr;
    ~Handles() {
        FreeBitmapHandle(rgb);
        FreeBitmapHandle(alpha);
        FreeBitmapHandle(mask);
    }
};

// Scales pixels to 16.16 units, so 1 becomes 65536. The values stay doubles, which lets the tests
// pass points far beyond the range of a 32-bit integer. Requests with line set take plain pixels
// and do not go through here.
std::vector<double> Fixed(std::initializer_list<double> pixels) {
    std::vector<double> v;
    for (double p : pixels) v.push_back(p * 65536.0);
    return v;
}

TEST(PaintOutlineTest, NonAntiAliasedPolygonsAndLinesOnSmallCases) {
    struct Case {
        std::vector<double> points;
        int line, thickness, outline, xo, yo;
        std::vector<std::string> rows;
    } cases[] = {
        // Filled rectangle (1,1)-(4,3), at offset (1, 0).
        {Fixed({1, 1, 4, 1, 4, 3, 1, 3}), 0, 0, 0, 1, 0,
         {"........", "..####..", "..####..", "..####..", "........", "........"}},
        // Its one-pixel outline.
        {Fixed({1, 1, 4, 1, 4, 3, 1, 3}), 0, 0, 1, 0, 0,
         {"........", ".####...", ".#..#...", ".####...", "........", "........"}},
        // A one-pixel line (Bresenham) from (0, 0) to (6, 3).
        {{0, 0, 6, 3}, 1, 1, 0, 0, 0,
         {"##......", "..##....", "....##..", "......#.", "........", "........"}},
        // A line of thickness 3 along row 2: the rasteriser's round caps reach one
        // pixel beyond each end.
        {{1, 2, 6, 2}, 1, 3, 0, 0, 0,
         {".######.", "########", "########", "########", ".######.", "........"}},
    };
    for (const Case &k : cases) {
        Handles h;
        h.alpha = AllocAlphaBitmap(8, 6, 1, nullptr, 0);
        ASSERT_NE(h.alpha, nullptr);
        // Zeroing the request leaves the unused planes null and the unused options off.
        lvOutlineRequest r{};
        r.colour = 0xFFFFFF;
        r.xOffset = k.xo, r.yOffset = k.yo, r.width = 8, r.height = 6;
        r.alpha = h.alpha;
        r.points = k.points.data();
        // The count is in points, half the number of coordinates.
        r.count = int(k.points.size() / 2);
        r.line = k.line, r.lineThickness = k.thickness, r.outlineThickness = k.outline;
        EXPECT_EQ(PaintOutline(&r), 0);
        EXPECT_EQ(AlphaRows(h.alpha), k.rows);
    }
}

TEST(PaintOutlineTest, MaskXorTwiceLeavesTheMask) {
    Handles h;
    h.mask = AllocMaskBitmap(nullptr, 16, 10, 1, nullptr, 0);
    ASSERT_NE(h.mask, nullptr);
    uint8_t *p;
    int row;
    uintptr_t t = GetPlanePixels(h.mask, &p, &row, 1);
    for (int i = 0; i < row * 10; i++) p[i] = uint8_t(i * 37);
    // Copied while the plane is held, and over whole rows, so bits past the width are compared
    // too.
    std::vector<uint8_t> before(p, p + row * 10);
    ReleasePlanePixels(t);
    auto pts = Fixed({1, 1, 14, 2, 9, 8, 2, 6});
    lvOutlineRequest r{};
    r.width = 16, r.height = 10, r.mask = h.mask, r.points = pts.data(), r.count = 4, r.maskMode = MASKXOR;
    r.filled = 1;
    ASSERT_EQ(PaintOutline(&r), 0);
    t = GetPlanePixels(h.mask, &p, &row, 0);
    // Without this check a painter that did nothing would pass the test.
    EXPECT_NE(std::vector<uint8_t>(p, p + row * 10), before);
    ReleasePlanePixels(t);
    // The second pass flips the same bits back. That restores the mask only if both passes touch
    // exactly the same pixels.
    ASSERT_EQ(PaintOutline(&r), 0);
    t = GetPlanePixels(h.mask, &p, &row, 0);
    EXPECT_EQ(std::vector<uint8_t>(p, p + row * 10), before);
    ReleasePlanePixels(t);
}

TEST(PaintOutlineTest, FarOffAndBrokenPointsNeitherOverflowNorDraw) {
    // A square whose corners lie far beyond 32767 px covers the whole canvas.
    for (double far : {40000.0, 3e6, 1e12}) {
        Handles h;
        h.alpha = AllocAlphaBitmap(6, 4, 1, nullptr, 0);
        // 40000 px is 2621440000 in 16.16 units, already more than a signed 32-bit integer holds.
        auto pts = Fixed({-far, -far, far, -far, far, far, -far, far});
        lvOutlineRequest r{};
        r.width = 6, r.height = 4, r.alpha = h.alpha, r.points = pts.data(), r.count = 4, r.filled = 1;
        EXPECT_EQ(PaintOutline(&r), 0);
        EXPECT_EQ(AlphaRows(h.alpha), std::vector<std::string>(4, "######")) << far;
    }
    // Its outline lies far outside: cut near the canvas, the cut itself must not show.
    for (int aa : {0, 1}) {
        Handles h;
        h.alpha = AllocAlphaBitmap(6, 4, 1, nullptr, 0);
        auto pts = Fixed({-1e9, -1e9, 1e9, -1e9, 1e9, 1e9, -1e9, 1e9});
        lvOutlineRequest r{};
        r.width = 6, r.height = 4, r.alpha = h.alpha, r.points = pts.data(), r.count = 4, r.outlineThickness = 3;
        r.antiAlias = aa;
        EXPECT_EQ(PaintOutline(&r), 0);
        EXPECT_EQ(AlphaRows(h.alpha), std::vector<std::string>(4, "......")) << "anti-aliased " << aa;
    }
    // A triangle with one corner far off keeps its near edge: the diagonal through the canvas.
    {
        Handles h, g;
        h.alpha = AllocAlphaBitmap(6, 6, 1, nullptr, 0);
        g.alpha = AllocAlphaBitmap(6, 6, 1, nullptr, 0);
        auto farTri = Fixed({0, 0, 1e7, 1e7, 0, 1e7});
        auto nearTri = Fixed({0, 0, 100, 100, 0, 100});
        lvOutlineRequest r{};
        r.width = 6, r.height = 6, r.alpha = h.alpha, r.points = farTri.data(), r.count = 3, r.filled = 1;
        EXPECT_EQ(PaintOutline(&r), 0);
        // The same request is used again with only the target and points changed, so any
        // difference comes from the distance of the corners. Both triangles share the edge y = x
        // across the canvas.
        r.alpha = g.alpha, r.points = nearTri.data();
        EXPECT_EQ(PaintOutline(&r), 0);
        EXPECT_EQ(AlphaRows(h.alpha), AlphaRows(g.alpha));
        // Two empty canvases would also compare equal, so this checks that something was filled:
        // in row 5 the six columns all lie on or left of the diagonal.
        EXPECT_EQ(AlphaRows(h.alpha)[5], "######");
    }
    // NaN and infinity draw nothing.
    for (double bad : {std::nan(""), HUGE_VAL}) {
        Handles h;
        h.alpha = AllocAlphaBitmap(6, 4, 1, nullptr, 0);
        std::vector<double> pts = Fixed({0, 0, 5, 0, 5, 3});
        // Index 3 is the y of the second point. A broken point is not an error, so the call below
        // still returns 0.
        pts[3] = bad;
        lvOutlineRequest r{};
        r.width = 6, r.height = 4, r.alpha = h.alpha, r.points = pts.data(), r.count = 3, r.filled = 1;
        EXPECT_EQ(PaintOutline(&r), 0);
        EXPECT_EQ(AlphaRows(h.alpha), std::vector<std::string>(4, "......"));
    }
}

TEST(PaintOutlineTest, AntiAliasedFillHasFullInteriorAndAreaCoverage) {
    Handles h;
    h.alpha = AllocAlphaBitmap(40, 40, 1, nullptr, 0);
    // A diamond of half-diagonal 15 about (20, 20): area 450 px.
    auto pts = Fixed({20, 5, 35, 20, 20, 35, 5, 20});
    // filled stays 0 here. With neither a line nor an outline thickness the shape is still painted
    // solid.
    lvOutlineRequest r{};
    r.width = 40, r.height = 40, r.alpha = h.alpha, r.points = pts.data(), r.count = 4, r.antiAlias = 1;
    ASSERT_EQ(PaintOutline(&r), 0);
    uint8_t *p;
    int row;
    uintptr_t t = GetPlanePixels(h.alpha, &p, &row, 0);
    double sum = 0;
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 40; x++) {
            // Distance from the centre as the diamond measures it, with the edge at 15. Up to 12
            // must be full and from 18 on empty; the band between holds the soft edge and is
            // checked only for symmetry and in the sum.
            int d = std::abs(x - 20) + std::abs(y - 20);
            if (d <= 12) {
                EXPECT_EQ(p[y * row + x], 255) << x << "," << y;
            }
            if (d >= 18) {
                EXPECT_EQ(p[y * row + x], 0) << x << "," << y;
            }
            // The rasteriser's anti-aliased edges are not exactly symmetric.
            EXPECT_NEAR(p[y * row + x], p[y * row + (40 - x) % 40], 8) << "mirror " << x << "," << y;
            sum += p[y * row + x] / 255.0;
        }
    // The checks in the loop are EXPECT and not ASSERT, so a failure there cannot return before
    // the plane is released.
    ReleasePlanePixels(t);
    // Its anti-aliased fill grows the shape by about half a pixel at the edges.
    EXPECT_NEAR(sum, 450.0 + 0.5 * 4 * 15 * 1.414, 450.0 * 0.03);
}

TEST(PaintOutlineTest, AllocationFailureReturnsErrMemAndPaintsNothing) {
    Handles h;
    h.alpha = AllocAlphaBitmap(8, 8, 1, nullptr, 0);
    auto pts = Fixed({0, 0, 7, 0, 7, 7});
    lvOutlineRequest r{};
    r.width = 8, r.height = 8, r.alpha = h.alpha, r.points = pts.data(), r.count = 3, r.filled = 1;
    // The target is allocated before the failures begin, so only allocations made inside
    // PaintOutline can fail.
    for (int n = 0; n < 2; n++) {
        FailAllocMemoryAfter(n);
        int rc = PaintOutline(&r);
        // Switched off before the checks, so that reading the plane back is not affected.
        FailAllocMemoryAfter(-1);
        EXPECT_EQ(rc, ERR_MEM) << n;
        EXPECT_EQ(AlphaRows(h.alpha), std::vector<std::string>(8, "........"));
    }
    // Starts as a non-null dummy, so the null check below proves that the failing call itself
    // cleared the pointer.
    lvCoverageImage *img = reinterpret_cast<lvCoverageImage *>(1);
    FailAllocMemoryAfter(1);
    EXPECT_EQ(CreateCoverageImage(4, 4, &img, nullptr, nullptr), ERR_MEM);
    FailAllocMemoryAfter(-1);
    EXPECT_EQ(img, nullptr);
}

TEST(PaintOutlineTest, OnePixelLinesIntoBitmapsStayInside) {
    Handles h;
    h.rgb = AllocRgbBitmap(8, 4, 0, nullptr);
    ASSERT_NE(h.rgb, nullptr);
    FillBitmapRect(h.rgb, 0, 0, 8, 4, 0);
    PlotLineOnBitmap(h.rgb, -3, 1, 20, 1, 0x00FF00);
    // Drawn after the green row, so it owns the crossing at (2, 1). The wanted colours below test
    // x == 2 first for that reason.
    PlotLineOnBitmap(h.rgb, 2, -9, 2, 100, 0x0000FF);
    PlotLineOnBitmap(h.rgb, -100, -100, -1, -1, 0xFF0000);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++) {
            uint32_t want = x == 2 ? 0x0000FF : y == 1 ? 0x00FF00 : 0;
            EXPECT_EQ(ReadBitmapPixel(h.rgb, x, y, 0) & 0xFFFFFF, want) << x << "," << y;
        }
}

TEST(PaintOutlineTest, VideoBitmapLinesGoToTheAdapter) {
    // Static, because a lambda without captures can still reach it. It outlives the test body, so
    // it is cleared before use.
    static std::vector<std::vector<intptr_t>> calls;
    calls.clear();
    SetAdapterLineHook([](void *backing, int x1, int y1, int x2, int y2, uint32_t colour, int flags) {
        calls.push_back({reinterpret_cast<intptr_t>(backing), x1, y1, x2, y2, intptr_t(colour), flags});
    });
    int token;
    // Only the fields set here describe the bitmap. The backing is the address of a local, used as
    // a recognisable value that the hook records and never reads through.
    lvBitMapHandle video{};
    video.kind = BMKIND_RGB, video.backing = &token, video.video = 1, video.width = video.height = 8;
    PlotLineOnBitmap(&video, 1, 2, 3, 4, 0x00ABCDEF);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][0], reinterpret_cast<intptr_t>(&token));
    EXPECT_EQ((std::vector<intptr_t>(calls[0].begin() + 1, calls[0].begin() + 5)), (std::vector<intptr_t>{1, 2, 3, 4}));
    EXPECT_EQ(calls[0][6], 2);
    // The rgb of a selected alpha channel: flag 4 and the colour unchanged.
    lvBlitDisplay display{};
    display.target.kind = OUTPUT_ALPHA;
    display.target.bitmap = &video;
    lvBlitDisplay *saved = RasterState.currentDisplay;
    RasterState.currentDisplay = &display;
    PlotLineOnBitmap(&video, 0, 0, 1, 1, 0x00000080);
    // Restored before the assertions: a failing ASSERT returns at once and would leave the global
    // pointing at the local display.
    RasterState.currentDisplay = saved;
    ASSERT_EQ(calls.size(), 2u);
    // 6 is flag 4 together with the 2 seen in the first call.
    EXPECT_EQ(calls[1][6], 6);
    EXPECT_EQ(calls[1][5], 0x80);
    SetAdapterLineHook(nullptr);
}

// ---- Plug-in entries --------------------------------------------------------------------------

TEST(PluginDrawing, LinesNeverWriteOutsideTheBuffer) {
    const int W = 8, H = 6, GUARD = 16;
    struct Case { int x1, y1, x2, y2; bool withClip; } cases[] = {
        {-5, -5, 20, 3, false}, {-100, 2, 100, 2, false}, {3, -50, 3, 2, false}, {-7, -7, -1, -1, false},
        {0, 0, 7, 5, true},     {100000, -100000, -100000, 100000, false}};
    for (const Case &k : cases) {
        // The pixels in front of the drawing area carry a pattern that no line here uses, so a
        // write ahead of the buffer is noticed.
        std::vector<uint32_t> buf(GUARD + W * H + GUARD, 0xDEADBEEF);
        for (int i = 0; i < W * H; i++) buf[GUARD + i] = 0;
        lvPluginClipBounds clip = {2, 1, 5, 4};  // corners: x 2..4, y 1..3
        // Tags are pairs of id and value, ended by id 0. Tag 2 gives the row length in pixels.
        // Without a clip the second entry gets id 0 and ends the list early.
        lvPluginTag tags[] = {{2, W}, {k.withClip ? 3u : 0u, reinterpret_cast<intptr_t>(&clip)}, {0, 0}};
        PluginDrawLine(reinterpret_cast<uint8_t *>(buf.data() + GUARD), k.x1, k.y1, k.x2, k.y2, 0x00FF00, 0, tags);
        for (int i = 0; i < GUARD; i++) {
            ASSERT_EQ(buf[i], 0xDEADBEEFu) << "before the buffer";
        }
        int painted = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                if (buf[GUARD + y * W + x]) {
                    painted++;
                    EXPECT_EQ(buf[GUARD + y * W + x], 0x00FF00u);
                    if (k.withClip) {
                        EXPECT_TRUE(x >= 2 && x <= 4 && y >= 1 && y <= 3) << x << "," << y;
                    }
                }
        if (k.withClip) {
            // Columns 2, 3 and 4 each get one pixel, as the line passes y = 1.4, 2.1 and 2.9
            // there, in rows 1, 2 and 3.
            EXPECT_EQ(painted, 3);  // the diagonal through the clip square
        }
    }
    // Without a row length nothing is drawn.
    uint32_t px[4] = {0, 0, 0, 0};
    // Gives the pixel format but no tag 2, so the rows of the target are unknown.
    lvPluginTag none[] = {{1, PIXFMT_ARGB32}, {0, 0}};
    PluginDrawLine(reinterpret_cast<uint8_t *>(px), 0, 0, 3, 0, 0xFFFFFF, 0, none);
    EXPECT_EQ(px[0] | px[1] | px[2] | px[3], 0u);
    // Flag 1: the colour's top byte is the opacity (half-way from black to 0xFE00FE).
    lvPluginTag row[] = {{2, 4}, {0, 0}};
    // The top byte 0x80 is 128, and 254 * 128 >> 8 = 127, so each 0xFE channel becomes 0x7F over
    // black.
    PluginDrawLine(reinterpret_cast<uint8_t *>(px), 0, 0, 3, 0, 0x80FE00FEu, 1, row);
    EXPECT_EQ(px[2], 0x7F007Fu);
}

TEST(PluginDrawing, PolygonIntoRawPixelsAndBitmapsWithOffsets) {
    const int W = 8, H = 6;
    std::vector<uint32_t> buf(W * H, 0);
    int32_t pts[] = {0, 0, 3, 0, 3, 2, 0, 2};
    // For polygons tags 3 and 4 are the x and y offsets, whereas tag 3 is the clip for lines. x
    // 0..3 moves to -2..1 and is cut to 0..1; y 0..2 moves to 3..5.
    lvPluginTag tags[] = {{2, W}, {3, -2}, {4, 3}, {0, 0}};
    EXPECT_EQ(PluginDrawPolygon(buf.data(), pts, 4, 0x0000FF, 0, tags), 1);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            EXPECT_EQ(buf[y * W + x], (x <= 1 && y >= 3 && y <= 5) ? 0x0000FFu : 0u) << x << "," << y;
    Handles h;
    h.rgb = AllocRgbBitmap(5, 5, 0, nullptr);
    ASSERT_NE(h.rgb, nullptr);
    FillBitmapRect(h.rgb, 0, 0, 5, 5, 0);
    // Two corners lie beyond the 5 by 5 bitmap, so the fill has to be cut to it. A bitmap handle
    // is passed without tags, while raw pixels come with a row length.
    int32_t tri[] = {1, 1, 10, 1, 1, 10};
    EXPECT_EQ(PluginDrawPolygon(h.rgb, tri, 3, 0xFF0000, 0, nullptr), 1);
    EXPECT_EQ(ReadBitmapPixel(h.rgb, 4, 1, 0) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(ReadBitmapPixel(h.rgb, 0, 0, 0) & 0xFFFFFF, 0u);
    // A null target is refused with 0; the successful calls return 1.
    EXPECT_EQ(PluginDrawPolygon(nullptr, tri, 3, 0xFF0000, 0, nullptr), 0);
}

TEST(PluginDrawing, SlotsAreLiveInTheInterfaceTable) {
    // Installs the drawing entries before the calls below go through the table.
    InstallDrawPluginEntries();
    const lvPluginApi *api = GetPluginApi();
    uint32_t px[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // two rows of 4
    lvPluginTag row[] = {{2, 4}, {0, 0}};
    api->graphics->DrawRawLine(reinterpret_cast<uint8_t *>(px), 0, 0, 3, 0, 0x010203, 0, row);
    EXPECT_EQ(px[3], 0x010203u);
    int32_t pts[] = {0, 0, 1, 0, 1, 1};
    lvPluginTag raw[] = {{2, 4}, {0, 0}};
    EXPECT_EQ(api->graphics->DrawPolygon(px, pts, 3, 0x0A0B0C, 0, raw), 1);
    // The line had already painted this pixel 0x010203, so the new value shows that the polygon
    // call reached the same buffer.
    EXPECT_EQ(px[0], 0x0A0B0Cu);
}

}  // namespace

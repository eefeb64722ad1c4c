// render.cpp - aligning laid-out runs and drawing them into one text image:
// glyphs from the font, synthetic bold, italic and underline where the font
// does not make them, shadows and borders from the glyph coverage.
#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "text/lvpluginfont.h"

#include "base/lverrors.h"
#include "images/lveffects.h"
#include "raster/lvbitmap.h"
#include "raster/lvplanes.h"
#include "raster/lvscale.h"
#include "text/lvimagefont.h"
#include "text/lvtextlayout.h"

// Spreads each source pixel over a k x k square and divides the sum by k, not by k squared, so a
// fully covered line one pixel wide still reaches 255 while a lone full pixel at radius 1 gives
// 765 / 9 cells, or 255 / 3 = 85 in each. Source pixel (x, y) lands centred on (x + radius, y +
// radius), so the caller draws the result radius pixels up and left. The caller provides (width +
// k) x (height + k) accumulation cells and as many output pixels.
void StampBorderCoverage(int width, int height, const uint8_t *source, int sourceRowBytes, int radius,
                         uint32_t *accumulation, uint8_t *out, int outRowBytes)
{
    // The square sum is separable: a horizontal box sum of every row, then a
    // vertical box sum of those; 32-bit cells hold (2r + 1)^2 x 255.
    int k = 2 * radius + 1, ow = width + k, oh = height + k;
    // The row sums have the output's width but the source's height, because the vertical spread
    // happens in the second pass.
    std::vector<uint32_t> rows((size_t)ow * (size_t)height, 0);
    for (int y = 0; y < height; y++) {
        const uint8_t *s = source + (size_t)y * sourceRowBytes;
        uint32_t *r = rows.data() + (size_t)y * ow;
        for (int x = 0; x < width; x++) {
            if (!s[x]) continue;
            for (int i = 0; i < k; i++) r[x + i] += s[x];
        }
    }
    std::fill(accumulation, accumulation + (size_t)ow * oh, 0u);
    for (int y = 0; y < height; y++) {
        const uint32_t *r = rows.data() + (size_t)y * ow;
        for (int j = 0; j < k; j++) {
            uint32_t *a = accumulation + (size_t)(y + j) * ow;
            for (int x = 0; x < ow; x++) a[x] += r[x];
        }
    }
    for (int y = 0; y < oh; y++) {
        const uint32_t *a = accumulation + (size_t)y * ow;
        uint8_t *o = out + (size_t)y * outRowBytes;
        // Overlapping squares can add up to more than k x 255, hence the cap before narrowing to a
        // byte.
        for (int x = 0; x < ow; x++) o[x] = (uint8_t)std::min<uint32_t>(255, a[x] / (uint32_t)k);
    }
}

namespace {

// 0xAARRGGBB with AA a transparency: the drawing alpha.
int AlphaOf(uint32_t colour) { return 255 - (int)(colour >> 24); }

// Writes into an image whose buffers are already sized to width x height. A non-empty pens buffer
// is what switches it to pen mode.
struct Painter {
    lvTextImage *image;

    // Draws colour with coverage a (0..255) over the pixel. In pen mode the
    // pixel takes the pen whole: pens do not blend.
    void Over(int x, int y, int a, uint32_t colour, int pen)
    {
        // Callers pass shadows, borders and glyphs that hang over the edges and rely on this test
        // for clipping.
        if (a <= 0 || x < 0 || y < 0 || x >= image->width || y >= image->height) return;
        size_t i = (size_t)y * image->width + x;
        if (!image->pens.empty()) {
            image->pens[i] = (uint8_t)pen;
            image->alpha[i] = 255;
            image->rgb[i] = colour & 0xFFFFFF;
            return;
        }
        int below = image->alpha[i];
        colour &= 0xFFFFFF;
        // Full cover, or nothing below, needs no mixing: the colour is stored as it is, not
        // multiplied by its alpha, and the coverage becomes the alpha.
        if (a >= 255 || below == 0) {
            image->rgb[i] = colour;
            image->alpha[i] = (uint8_t)std::min(a, 255);
            return;
        }
        // Coverage 128 over alpha 128 gives 128 + 128 * 127 / 255 = 191.
        int outA = a + below * (255 - a) / 255;
        uint32_t c = image->rgb[i], result = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            int top = (int)(colour >> shift) & 255, bottom = (int)(c >> shift) & 255;
            // Each colour is weighted by its share of the resulting alpha. Because outA was
            // rounded down, the quotient can pass 255: white at 128 over white at 128 gives
            // 12468480 / 48705 = 256, which the min below brings back so it does not carry into
            // the next channel.
            int v = (top * a * 255 + bottom * below * (255 - a)) / (outA * 255);
            result |= (uint32_t)std::min(255, v) << shift;
        }
        image->rgb[i] = result;
        image->alpha[i] = (uint8_t)outA;
    }

    // A coverage buffer (w x h) drawn in one colour at (x, y).
    void Coverage(const uint8_t *cov, int w, int h, int x, int y, uint32_t colour, int pen)
    {
        // In pen mode the colour's transparency is ignored. Otherwise a see-through colour would
        // scale small coverages to 0 and Over would drop those pixels instead of setting the pen.
        int alpha = image->pens.empty() ? AlphaOf(colour) : 255;
        for (int row = 0; row < h; row++)
            for (int col = 0; col < w; col++)
                if (int c = cov[(size_t)row * w + col]) Over(x + col, y + row, c * alpha / 255, colour, pen);
    }
};

// Row r moves right by floor((baseline - r - 1) / 2).
void Shear(std::vector<uint8_t> &scratch, int w, int h, int baseline)
{
    // The shifted row is built aside, since moving pixels within p would overwrite ones still to
    // be read. Pixels pushed past either edge are dropped.
    std::vector<uint8_t> row((size_t)w);
    for (int r = 0; r < h; r++) {
        int d = baseline - r - 1;
        // Plain division rounds towards zero, so rows at or below the baseline need their own
        // formula to round down: d = -1 gives -1, not 0, and d = -2 gives -1 as well. With
        // baseline 12, row 1 has d = 10 and moves 5 to the right.
        int shift = d >= 0 ? d / 2 : -((-d + 1) / 2);
        if (shift == 0) continue;
        uint8_t *p = scratch.data() + (size_t)r * w;
        std::fill(row.begin(), row.end(), 0);
        for (int c = 0; c < w; c++)
            if (c + shift >= 0 && c + shift < w) row[(size_t)(c + shift)] = p[c];
        std::memcpy(p, row.data(), (size_t)w);
    }
}

// The same shear for 32-bit colours. The shift must stay identical to Shear's, because Render
// reads coverage and colours at the same index after both have moved.
void ShearWords(std::vector<uint32_t> &scratch, int w, int h, int baseline)
{
    std::vector<uint32_t> row((size_t)w);
    for (int r = 0; r < h; r++) {
        int d = baseline - r - 1;
        int shift = d >= 0 ? d / 2 : -((-d + 1) / 2);
        if (shift == 0) continue;
        uint32_t *p = scratch.data() + (size_t)r * w;
        std::fill(row.begin(), row.end(), 0u);
        for (int c = 0; c < w; c++)
            if (c + shift >= 0 && c + shift < w) row[(size_t)(c + shift)] = p[c];
        std::memcpy(p, row.data(), (size_t)w * 4);
    }
}

// Draws the runs of one layout into one image; the fields stay the same from run to run. With
// paletteFont set, the bytes the font renders are palette indices rather than coverage, and Render
// separates the two.
struct RunRenderer {
    lvFontManager *fm;
    lvFont *font;
    const lvTextOptions *o;
    lvTextLayout *lay;
    Painter paint;
    bool paletteFont;

#if defined(__SSE2__)
    // Sixteen pixels of an opaque colour over alpha and rgb: false, with nothing
    // written, when one of them needs the blend of Painter::Over.
    static bool CoverSixteen(const uint8_t *cov, uint8_t *alpha, uint32_t *rgb, uint32_t colour)
    {
        const __m128i zero = _mm_setzero_si128();
        __m128i v = _mm_loadu_si128((const __m128i *)cov);
        // A byte of all ones for each pixel with coverage, used below both as a bit test and as a
        // store mask.
        __m128i covered = _mm_xor_si128(_mm_cmpeq_epi8(v, zero), _mm_set1_epi8(-1));
        int coveredBits = _mm_movemask_epi8(covered);
        // True also means there is nothing to draw, so the caller steps over the sixteen pixels
        // either way.
        if (!coveredBits) return true;
        __m128i below = _mm_loadu_si128((const __m128i *)alpha);
        __m128i simple = _mm_or_si128(_mm_cmpeq_epi8(below, zero), _mm_cmpeq_epi8(v, _mm_set1_epi8(-1)));
        // Decided before the first store: one covered pixel that has partial cover over existing
        // alpha sends all sixteen back to the pixel loop untouched.
        if (coveredBits & ~_mm_movemask_epi8(simple)) return false;
        // Covered pixels take their coverage as alpha and the rest keep what they had.
        _mm_storeu_si128((__m128i *)alpha, _mm_or_si128(_mm_and_si128(covered, v), _mm_andnot_si128(covered, below)));
        const __m128i fill = _mm_set1_epi32((int)colour);
        // Doubling each mask byte twice widens it to the 32 bits of an rgb cell. The first unpack
        // makes two halves of eight pixels, the second makes groups of four: k = 3 takes the high
        // part of half[1], which is pixels 12 to 15.
        __m128i half[2] = {_mm_unpacklo_epi8(covered, covered), _mm_unpackhi_epi8(covered, covered)};
        for (int k = 0; k < 4; k++) {
            __m128i m = k & 1 ? _mm_unpackhi_epi16(half[k >> 1], half[k >> 1])
                              : _mm_unpacklo_epi16(half[k >> 1], half[k >> 1]);
            __m128i *at = (__m128i *)(rgb + 4 * k);
            __m128i old = _mm_loadu_si128(at);
            _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(m, fill), _mm_andnot_si128(m, old)));
        }
        return true;
    }
#endif

    // The glyph coverage in one colour: as Painter::Over pixel by pixel, with
    // the rows clipped once and runs of empty coverage passed eight at a time.
    void PaintPlainCoverage(const uint8_t *cov, int w, int h, int x0, int y0, int alpha, uint32_t colour, int pen)
    {
        lvTextImage *image = paint.image;
        const int iw = image->width, ih = image->height;
        const bool pens = !image->pens.empty();
        // The columns of the coverage that fall on the image. With x0 = -5, w = 20 and an image 10
        // wide, they run from 5 up to, not including, 15.
        const int first = std::max(0, -x0), end = std::min(w, iw - x0);
        for (int row = 0; row < h; row++) {
            int y = y0 + row;
            if (y < 0 || y >= ih || first >= end) continue;
            const uint8_t *g = cov + (size_t)row * w;
            uint8_t *a = image->alpha.data() + (size_t)y * iw;
            uint32_t *rgb = image->rgb.data() + (size_t)y * iw;
            for (int c = first; c < end; c++) {
#if defined(__SSE2__)
                // Sixteen pixels at once when each is either uncovered or simply takes
                // the colour (full cover or nothing below), as below pixel by pixel.
                if (!pens && alpha == 255 && c + 16 <= end && CoverSixteen(g + c, a + x0 + c, rgb + x0 + c, colour)) {
                    // The loop's own increment adds the sixteenth step; the empty-run skip below
                    // adds 7 for the same reason.
                    c += 15;
                    continue;
                }
#endif
                if (c + 8 <= end) {
                    uint64_t eight;
                    // Copying the bytes allows any alignment of g + c, and the test for zero does
                    // not depend on byte order.
                    std::memcpy(&eight, g + c, 8);
                    if (!eight) {
                        c += 7;
                        continue;
                    }
                }
                int v = g[c];
                if (!v) continue;
                int cover = v * alpha / 255;
                if (cover <= 0) continue;
                // The two cases in which Over would simply store the colour are handled here
                // without its bounds test, which the clipping above has already done. Pens and
                // real blends go through Over.
                if (!pens && (cover >= 255 || a[x0 + c] == 0)) {
                    rgb[x0 + c] = colour;
                    a[x0 + c] = (uint8_t)std::min(cover, 255);
                } else {
                    paint.Over(x0 + c, y, cover, colour, pen);
                }
            }
        }
    }

    // The blurred silhouette of a coverage (w x h) grown by trunc(radius) on every
    // side, as the shadow mask builder makes it; empty when it cannot be had.
    static std::vector<uint8_t> SoftSilhouette(const std::vector<uint8_t> &cov, int w, int h, double radius,
                                               double sigma, int *grownW, int *grownH)
    {
        // Stays empty when the bitmap, its pixels or the mask cannot be had; Render turns that
        // into ERR_MEM. The grown sizes are written only once the mask's pixels are available.
        std::vector<uint8_t> out;
        lvBitMapHandle *source = AllocAlphaBitmap(w, h, 1, nullptr, 0);
        if (!source) return out;
        uint8_t *p;
        int row;
        if (uintptr_t t = GetPlanePixels(source, &p, &row, 1)) {
            // Copied row by row because the bitmap's row length may differ from w.
            for (int y = 0; y < h; y++) std::memcpy(p + (size_t)y * row, cov.data() + (size_t)y * w, (size_t)w);
            // The source's pixels are released before the mask builder is given the bitmap.
            ReleasePlanePixels(t);
            if (lvBitMapHandle *mask = BuildShadowMask(source, nullptr, nullptr, -1, 0, 0, w, h, radius, sigma, 255,
                                                       0, 0)) {
                if (uintptr_t m = GetPlanePixels(mask, &p, &row, 0)) {
                    *grownW = mask->width, *grownH = mask->height;
                    out.resize((size_t)mask->width * mask->height);
                    for (int y = 0; y < mask->height; y++)
                        std::memcpy(out.data() + (size_t)y * mask->width, p + (size_t)y * row, (size_t)mask->width);
                    ReleasePlanePixels(m);
                }
                FreePlaneBitmap(mask);
            }
        }
        // The source is freed whether or not a mask came out of it.
        FreePlaneBitmap(source);
        return out;
    }

    // Draws one run in a fixed order: glyph coverage, synthetic styles and underline into private
    // planes, then shadow, border and text onto the image, each over the one before. (ix, iy) is
    // where the plane's top left corner falls on the image. bridge is the length the underline
    // must reach to meet the next run, or 0. Returns 0 also when nothing of the run can show.
    int Render(lvTextRun *r, int ix, int iy, int bridge)
    {
        const lvTextMetrics &m = r->metrics;
        int h = lay->fontHeight + 1;
        // Columns of the run that cannot reach the image are never made: borders, shadows,
        // the bold smear and the italic shear move coverage by less than the margin. The
        // pen stays on whole pixels, so the columns made are those of the whole run. A
        // plug-in's renderer is handed its run whole, as it always was (its own clipping
        // is not known to take a start far before its target).
        const int margin = 2 * 64 + 16 + h;
        // The pen's column in the plane. Ink that starts left of the pen, such as minX = -3, needs
        // the pen 3 columns in.
        int64_t left = -std::min(0, m.minX);
        // Wide enough for the ink, the advance and the part of the bridge that goes beyond the
        // advance.
        int64_t full = (int64_t)std::max(m.advance, m.totalWidth) + left + std::max(0, bridge - m.advance);
        const bool whole = font->type == LV_FONT_PLUGIN;
        // With ix = -1000 and h = 20 the margin is 164, so the first 836 columns are left out. The
        // sums are 64-bit because positions and widths of very long runs could overflow an int.
        int64_t from = whole ? 0 : std::max<int64_t>(0, (int64_t)-ix - margin);
        int64_t to = whole ? full : std::min<int64_t>(full, (int64_t)paint.image->width - ix + margin);
        if (to <= from || h <= 0 || iy + h + margin <= 0 || iy - margin >= paint.image->height) return 0;
        int w = (int)(to - from);
        // Pen and image position move together by the columns left out, so the glyphs land where
        // the whole run would have put them.
        left -= from;
        ix += (int)from;
        std::vector<uint8_t> cov((size_t)w * h, 0);
        lvFontPlane plane{cov.data(), w, w, h, LV_PLANE_ALPHA8};
        // FORM_NORMAL cancels all the other style bits of the run.
        int flags = r->style.style & FORM_NORMAL ? 0 : r->style.style;
        bool native = StyleIsNative(font, flags);
        bool aa = (flags & FORM_ANTIALIAS) != 0;
        // A font that makes the styles itself gets the bold and italic bits. Otherwise they are
        // withheld here and imitated below, so they are not applied twice.
        int fontFlags = native ? flags & (FORM_BOLD | FORM_ITALIC | FORM_ANTIALIAS) : flags & FORM_ANTIALIAS;
        if (int err = RenderFontText(fm, font, &plane, (int)std::max<int64_t>(left, INT32_MIN), 0, r->text,
                                     (size_t)r->length, fontFlags, o->charSpacing, o->encoding, nullptr))
            return err;
        // Image fonts and colour emoji faces draw in their own colours.
        std::vector<uint32_t> colours;
        bool colourFont = FontHasOwnColours(font);
        if (colourFont) {
            colours.assign((size_t)w * h, 0);
            RenderFontColours(font, colours.data(), w, h, (int)std::max<int64_t>(left, INT32_MIN), 0, r->text,
                              (size_t)r->length, o->charSpacing, o->encoding);
        }
        std::vector<uint8_t> pens;
        if (paletteFont) {
            // The indices are saved before the plane is flattened to full or no coverage, which is
            // what the shadow and border steps expect.
            pens = cov;
            for (uint8_t &c : cov) c = c ? 255 : 0;
        }
        if (!native && !aa && !paletteFont && !colourFont && (flags & FORM_BOLD)) {
            for (int row = 0; row < h; row++) {
                uint8_t *p = cov.data() + (size_t)row * w;
                // Runs from right to left so that each pixel takes its neighbour's original value.
                // The other way round, one set pixel would smear to the end of the row.
                for (int c = w - 1; c > 0; c--) p[c] |= p[c - 1];
            }
        }
        if (!native && (flags & FORM_ITALIC)) {
            // Pens and colours are sheared along with the coverage, or a glyph pixel would pick up
            // the colour of another column.
            Shear(cov, w, h, lay->baseline);
            if (paletteFont) Shear(pens, w, h, lay->baseline);
            if (colourFont) ShearWords(colours, w, h, lay->baseline);
        }
        // Comes after the shear, so the underline stays straight under slanted text, and before
        // border and shadow, so both follow it too.
        if (flags & FORM_UNDERLINED) {
            int fh = lay->fontHeight, b = lay->baseline, first, thick;
            if (fh - b >= 2) {
                // With height 30 and baseline 20 the line is 10 / 3 = 3 thick and fills rows 23 to
                // 25.
                thick = std::max(1, (fh - b) / 3);
                first = b + thick;
            } else {
                thick = 1;
                // With one row under the baseline, b + 1 equals the font height, which is still
                // inside the plane because h is one row more.
                first = fh - b == 1 ? b + 1 : b;
            }
            int64_t length = std::max(m.advance, bridge);
            // left can lie far outside the plane once columns are left out, so both ends are
            // clamped before they are narrowed to int.
            int start = (int)std::clamp<int64_t>(left, 0, w), end = (int)std::clamp<int64_t>(left + length, 0, w);
            for (int row = first; row < first + thick && row < h; row++)
                for (int c = start; c < end; c++) {
                    cov[(size_t)row * w + c] = 255;
                    // Index 0, like colour 0 below, makes the final loop fall back to the run's
                    // own pen and colour, even where the line crosses a glyph.
                    if (paletteFont) pens[(size_t)row * w + c] = 0;
                    if (colourFont) colours[(size_t)row * w + c] = 0;
                }
        }
        int x0 = ix;
        int y0 = iy;
        // The bordered shape: the glyph coverage spread over the border square.
        std::vector<uint8_t> bordered;
        int r0 = 0, bw = 0, bh = 0;
        // 32-bit colour fonts take soft shadows and borders from the shadow mask builder.
        const bool soft = font->type == LV_FONT_PLUGIN && font->depth == 32;
        if (flags & FORM_BORDER) {
            r0 = std::clamp(r->style.borderSize, 1, 64);
            // The same size that StampBorderCoverage writes, width + 2 * radius + 1, so its output
            // fits exactly.
            bw = w + 2 * r0 + 1, bh = h + 2 * r0 + 1;
            bordered.assign((size_t)bw * bh, 0);
            int sw = 0, sh = 0;
            std::vector<uint8_t> blurred;
            if (soft) blurred = SoftSilhouette(cov, w, h, r0, r0 / 3.0, &sw, &sh);
            if (soft && blurred.empty()) return ERR_MEM;
            if (soft) {
                // The blurred mask has its own size, so the copy takes only what both buffers
                // share; the rest stays 0.
                for (int row = 0; row < sh && row < bh; row++)
                    std::memcpy(bordered.data() + (size_t)row * bw, blurred.data() + (size_t)row * sw,
                                (size_t)std::min(sw, bw));
            } else if (aa) {
                std::vector<uint32_t> acc((size_t)bw * bh);
                StampBorderCoverage(w, h, cov.data(), w, r0, acc.data(), bordered.data(), bw);
            } else {
                // Without anti-aliasing each covered pixel stamps a solid square of 2 * r0 + 1, so
                // partial values do not arise.
                for (int row = 0; row < h; row++)
                    for (int c = 0; c < w; c++)
                        if (cov[(size_t)row * w + c])
                            for (int j = 0; j <= 2 * r0; j++)
                                std::memset(bordered.data() + (size_t)(row + j) * bw + c, 255, (size_t)(2 * r0 + 1));
            }
        }
        if (flags & FORM_SHADOW) {
            int s = std::clamp(r->style.shadowSize, 1, 64), dx, dy;
            // Clockwise steps from straight up: 0 is up, 2 is right, 4 is down and 6 is left. A
            // diagonal shadow moves the full size on both axes, so direction 3 with size 4 goes 4
            // right and 4 down.
            static const int dirs[8][2] = {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};
            int d = r->style.shadowDirection;
            if (d < 0 || d > 7) d = SHDWSOUTHEAST;
            dx = dirs[d][0] * s, dy = dirs[d][1] * s;
            int sw = 0, sh = 0;
            std::vector<uint8_t> blurred;
            if (soft) {
                // Made from the glyph coverage even when there is a border. The mask grows 5
                // pixels on each side, which the drawing position takes off again.
                blurred = SoftSilhouette(cov, w, h, 5.0, 5.0 / 3.0, &sw, &sh);
                if (blurred.empty()) return ERR_MEM;
            }
            // A hard shadow of bordered text uses the bordered shape, so the border casts it as
            // well.
            if (soft)
                paint.Coverage(blurred.data(), sw, sh, x0 + dx - 5, y0 + dy - 5, r->style.shadowColour,
                               r->style.shadowPen);
            else if (flags & FORM_BORDER)
                paint.Coverage(bordered.data(), bw, bh, x0 + dx - r0, y0 + dy - r0, r->style.shadowColour,
                               r->style.shadowPen);
            else
                paint.Coverage(cov.data(), w, h, x0 + dx, y0 + dy, r->style.shadowColour, r->style.shadowPen);
        }
        // The shape starts r0 pixels before the glyphs on both axes, which centres it on them.
        if (flags & FORM_BORDER)
            paint.Coverage(bordered.data(), bw, bh, x0 - r0, y0 - r0, r->style.borderColour, r->style.borderPen);
        uint32_t colour = r->style.colour;
        bool penMode = !paint.image->pens.empty();
        int alpha = penMode ? 255 : AlphaOf(colour);
        if (alpha < 255 && (flags & FORM_BORDER)) {
            // A see-through text shows the background, not the border, through its glyphs.
            for (int row = 0; row < h; row++)
                for (int c = 0; c < w; c++) {
                    int g = cov[(size_t)row * w + c], x = x0 + c, y = y0 + row;
                    if (!g || x < 0 || y < 0 || x >= paint.image->width || y >= paint.image->height) continue;
                    uint8_t &a = paint.image->alpha[(size_t)y * paint.image->width + x];
                    // Glyph coverage 255 clears the pixel and 128 leaves 127 of an opaque border.
                    // Without this, the see-through text would blend with the border colour drawn
                    // just before.
                    a = (uint8_t)(a * (255 - g) / 255);
                }
        }
        const uint32_t *palette = paletteFont ? GetFontPalette(font) : nullptr;
        // One colour for the whole run can take the faster path. Palette and own-colour fonts need
        // a choice for each pixel.
        if (!palette && !colourFont) {
            PaintPlainCoverage(cov.data(), w, h, x0, y0, alpha, colour & 0xFFFFFF, r->style.drawPen);
            return 0;
        }
        for (int row = 0; row < h; row++)
            for (int c = 0; c < w; c++) {
                int g = cov[(size_t)row * w + c];
                if (!g) continue;
                uint32_t use = colour;
                int pen = r->style.drawPen;
                // Index 0 keeps the run's colour and pen. The run's transparency still applies to
                // palette and glyph colours, since alpha comes from the run.
                if (palette && pens[(size_t)row * w + c]) {
                    use = palette[pens[(size_t)row * w + c]] & 0xFFFFFF;
                    pen = pens[(size_t)row * w + c];
                }
                if (colourFont && colours[(size_t)row * w + c]) use = colours[(size_t)row * w + c] & 0xFFFFFF;
                paint.Over(x0 + c, y0 + row, g * alpha / 255, use, pen);
            }
        return 0;
    }
};

// Frames count from 1 and list items from 0. Frame 3 shows only item 2 in FRAMEMODE_SINGLE and
// items 0 to 2 otherwise; frame 0 shows everything.
bool Hidden(const lvTextOptions *o, const lvTextRun *r)
{
    if (!o->listMode || o->frame == 0) return false;
    if (o->frameMode == FRAMEMODE_SINGLE) return r->listItem != o->frame - 1;
    return r->listItem >= o->frame;
}

// Moves the runs of each line by the alignment.
void AlignLines(const lvTextOptions *o, lvTextLayout *lay, int alignWidth)
{
    if (o->align == TEXTALIGN_LEFT) return;
    // A line is a stretch of neighbouring runs with equal y, so the list has to hold each line's
    // runs together and in order.
    for (lvTextRun *line = lay->runs; line;) {
        lvTextRun *end = line;
        lvTextRun *last = line;
        while (end && end->y == line->y) last = end, end = end->next;
        // maxX is the last ink column, so 1 comes off. With alignWidth 100, a last run at 60 and
        // maxX 29, the gap is 10 and the ink then ends at column 99. A line that is too wide gives
        // a negative gap, which moves right-aligned and centred text left but leaves justified
        // text alone.
        int gap = alignWidth - (last->x + last->metrics.maxX) - 1;
        if (o->align == TEXTALIGN_RIGHT || o->align == TEXTALIGN_CENTER) {
            int d = o->align == TEXTALIGN_RIGHT ? gap : gap / 2;
            for (lvTextRun *r = line; r != end; r = r->next) r->x += d;
        } else if (gap > 0) {
            // The first run is not counted because it stays at the left edge. With no other word
            // start there is nowhere to put the gap, and the loop below would not end.
            int starts = 0;
            for (lvTextRun *r = line->next; r != end; r = r->next) starts += r->wordStart != 0;
            if (starts > 0) {
                // Word starts from the line's first run up to the next line's first.
                int count = (line->wordStart ? 1 : 0) + starts + (end && end->wordStart ? 1 : 0);
                bool follows = end && end->y == line->y + lay->lineHeight;
                // A line directly followed by another is stretched fully. A last line, or one
                // before a blank line, is stretched only when the average share is at most two
                // spaces: a gap of 30 over 5 words is 6, allowed from a space width of 3.
                if (follows || gap / std::max(1, count) <= 2 * lay->spaceWidth) {
                    while (gap > 0) {
                        for (lvTextRun *r = line->next; r != end && gap > 0; r = r->next) {
                            if (!r->wordStart) continue;
                            // Moving everything after the word start as well widens just the one
                            // space. A gap of 7 over three word starts is shared as 3, 2 and 2.
                            for (lvTextRun *s = r; s != end; s = s->next) s->x++;
                            gap--;
                        }
                    }
                }
            }
        }
        line = end;
    }
}

// The part of a width x height image that the options' window wants; the image's corner
// lies at (originX, originY) in text coordinates.
struct lvTextWindowPart {
    int x, y, width, height;
};
// Clips the window to the image and returns it in image coordinates. With originX = -3, a window
// from 0 to 50 and an image 40 wide, x runs from 3 to 40, so the part is 37 wide. A window beside
// the image gives a size of 0 rather than a negative one.
lvTextWindowPart WindowPartOf(const lvTextOptions *o, int width, int height, int originX, int originY)
{
    if (!o->windowed) return {0, 0, width, height};
    // The difference is taken in 64 bits, so extreme window edges cannot overflow before the
    // clamp.
    auto at = [](int64_t v, int size) { return (int)std::clamp<int64_t>(v, 0, size); };
    int x0 = at((int64_t)o->windowX0 - originX, width), x1 = at((int64_t)o->windowX1 - originX, width);
    int y0 = at((int64_t)o->windowY0 - originY, height), y1 = at((int64_t)o->windowY1 - originY, height);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

}  // namespace

// Measures all runs, aligns them, sizes the image and only then draws. The order matters:
// alignment needs the ink extents and changes the runs' x, and the image must be wide enough for
// the moved runs. The layout is modified, so it should not be rendered twice.
int RenderTextRuns(lvFontManager *fm, lvFont *font, const lvTextOptions *o, lvTextLayout *lay, int startX,
                   lvTextImage *image)
{
    if (!font) font = fm->topaz;
    *image = lvTextImage{};
    bool firstLineOnly = true;
    for (lvTextRun *r = lay->runs; r; r = r->next)
        if (r->y != 0) firstLineOnly = false;
    // Text on the first line alone is drawn from x = 0, with its start kept in xShift. With
    // further lines the indent stays in the image, because those lines begin left of it.
    if (firstLineOnly && startX) {
        for (lvTextRun *r = lay->runs; r; r = r->next) r->x -= startX;
        image->xShift = startX;
    }
    // An empty text still gives an image: one transparent column of the font's height.
    if (!lay->runs) {
        image->width = 1;
        image->height = lay->fontHeight;
        image->rgb.assign((size_t)image->height, 0);
        image->alpha.assign((size_t)image->height, 0);
        if (o->paletteMode) image->pens.assign((size_t)image->height, 0);
        return 0;
    }
    // Starting at 0 keeps the text origin inside the extents, even if all ink lies to one side of
    // it.
    int leftExt = 0, topExt = 0, right = 0, inkRight = 0, bottomExt = 0, lastY = 0;
    bool aa = false;
    for (lvTextRun *r = lay->runs; r; r = r->next) {
        const lvTextMetrics &m = r->metrics;
        leftExt = std::min(leftExt, r->x + std::min(0, m.minX) + m.leftExtension);
        topExt = std::min(topExt, m.topExtension);
        bottomExt = std::max(bottomExt, m.bottomExtension);
        lastY = std::max(lastY, r->y);
        right = std::max(right, r->x + std::max(m.totalWidth, m.advance) + m.rightExtension);
        inkRight = std::max(inkRight, r->x + m.maxX + 1);
        int f = r->style.style & FORM_NORMAL ? 0 : r->style.style;
        // Any transparency in use marks the image as antialiased too, since it also leaves alpha
        // values between 0 and 255.
        if ((f & FORM_ANTIALIAS) || (r->style.colour >> 24) || ((f & FORM_SHADOW) && (r->style.shadowColour >> 24)) ||
            ((f & FORM_BORDER) && (r->style.borderColour >> 24)))
            aa = true;
    }
    int width = right - leftExt;
    // A word wider than the wrap width overflows; the image keeps it whole
    // and the lines align within the wrap width. The alignment width is an
    // exclusive right edge, as the ink right is: the widest line stays put.
    int alignLimit = o->wrapWidth > 0 ? std::min(width, o->wrapWidth - leftExt) : width;
    // The extra row matches the plane height fontHeight + 1 that Render uses.
    int height = lastY + lay->fontHeight + 1 + bottomExt - topExt;
    AlignLines(o, lay, std::min(inkRight, alignLimit));
    // Alignment may move runs right: the image grows with them.
    for (lvTextRun *r = lay->runs; r; r = r->next)
        width = std::max(width, r->x + std::max(r->metrics.totalWidth, r->metrics.advance) +
                                    r->metrics.rightExtension - leftExt);
    if (width < 1) width = 1;
    // The runs were moved by startX, so xShift is added to get back to the text coordinates of the
    // window.
    lvTextWindowPart part = WindowPartOf(o, width, height, leftExt + image->xShift, topExt);
    // The limit of 2^28 pixels applies to the windowed part, so a very long text can still be
    // drawn through a small window.
    if ((int64_t)part.width * part.height > (int64_t)1 << 28) return ERR_MEM;
    image->width = part.width;
    image->height = part.height;
    image->leftExtension = leftExt + part.x;
    image->topExtension = topExt + part.y;
    image->wholeWidth = width, image->wholeHeight = height;
    image->wholeLeftExtension = leftExt, image->wholeTopExtension = topExt;
    image->antialiased = aa;
    try {
        image->rgb.assign((size_t)part.width * part.height, 0);
        image->alpha.assign((size_t)part.width * part.height, 0);
        if (o->paletteMode) image->pens.assign((size_t)part.width * part.height, 0);
    } catch (const std::bad_alloc &) {
        return ERR_MEM;
    }
    // A palette alone is not enough: at a depth of 1 the plane is treated as ordinary coverage.
    RunRenderer rr{fm, font, o, lay, Painter{image}, GetFontPalette(font) != nullptr && GetFontDepth(font) > 1};
    for (lvTextRun *r = lay->runs; r; r = r->next) {
        if (r->length <= 0 || Hidden(o, r)) continue;
        int bridge = 0;
        // Justifying opens gaps between runs. When both neighbours are underlined, the line is
        // carried to the next run's start and one pixel into it.
        if (o->align == TEXTALIGN_JUSTIFIED && r->next && r->next->y == r->y &&
            (r->style.style & FORM_UNDERLINED) && (r->next->style.style & FORM_UNDERLINED) &&
            !(r->next->style.style & FORM_NORMAL))
            bridge = r->next->x - r->x + 1;
        try {
            if (int err = rr.Render(r, r->x + std::min(0, r->metrics.minX) - leftExt - part.x, r->y - topExt - part.y,
                                    bridge)) {
                *image = lvTextImage{};
                return err;
            }
        } catch (const std::bad_alloc &) {
            *image = lvTextImage{};
            return ERR_MEM;
        }
    }
    return 0;
}

namespace {

// A text that needs no runs: TEXTOUT or PRINT in the plain or anti-aliased
// style of a built-in font, drawn in one opaque colour, left-aligned, with
// no tags, tabs, break hints or lists, lines only at line feeds (with a wrap
// width, one line narrower than it), and nothing that makes lines overlap.
// Its lines are split here; 0 means the general layout must run.
struct SimpleLine {
    std::string text;
    // The line's top, counting the empty lines above it, which have no entry of their own.
    int y;
    lvTextMetrics metrics;
};

// Fills lines with the split and measured text and returns true only if every condition holds.
// After false, lines may be partly filled and must not be used. Measuring here lets
// RenderSimpleText go straight to sizing its image.
bool SimpleTextLines(lvFontManager *fm, lvFont *font, const lvTextOptions *o, std::vector<SimpleLine> &lines)
{
    if (o->objectType != LV_TEXT_TEXTOUT && o->objectType != LV_TEXT_PRINT) return false;
    if (font->type == LV_FONT_PLUGIN || FontHasOwnColours(font) || GetFontPalette(font)) return false;
    if (o->style.style & ~(FORM_NORMAL | FORM_ANTIALIAS)) return false;
    if ((o->style.colour >> 24) || o->listMode || o->wrapTableGiven || o->tabTableGiven || o->paletteMode ||
        o->align != TEXTALIGN_LEFT || o->lineSpacing < 0 || o->charSpacing < 0 || !o->text || !o->length)
        return false;
    bool tags = !o->formatTagsOff, utf8 = o->encoding == 1;
    const char *t = o->text;
    size_t n = o->length;
    std::string line;
    int y = 0, lineHeight = font->height + o->lineSpacing;
    auto close = [&]() {
        if (!line.empty()) lines.push_back({line, y, {}});
        line.clear();
    };
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)t[i];
        if (c == '\t' || (tags && (c == '[' || c == ']'))) return false;
        // C2 AD is the UTF-8 form of the soft hyphen, and E2 80 8B below that of the zero-width
        // space. Both are break hints that need the general layout.
        if (utf8 && c == 0xC2 && i + 1 < n && (unsigned char)t[i + 1] == 0xAD) return false;
        if (utf8 && c == 0xE2 && i + 2 < n && (unsigned char)t[i + 1] == 0x80 && (unsigned char)t[i + 2] == 0x8B)
            return false;
        // Dropping the carriage return makes CR LF count as one line end.
        if (c == '\r') continue;
        if (c == '\n') {
            close();
            y += lineHeight;
            continue;
        }
        line.push_back((char)c);
    }
    close();
    // Text made of line ends alone leaves nothing to measure and goes to the general layout.
    if (lines.empty()) return false;
    // PRINT always wraps; with a wrap width only a single line that stays
    // narrower than it is taken.
    int startX = o->objectType == LV_TEXT_PRINT ? o->cursorX - o->leftMargin : 0;
    if (o->wrapWidth > 0 && (lines.size() != 1 || y != 0)) return false;
    for (SimpleLine &l : lines) {
        lvFontStyle style = o->style;
        if (MeasureStyledTextIn(fm, font, o->encoding, o->charSpacing, &style, &l.metrics, l.text.data(),
                                l.text.size()))
            return false;
        // Equality is refused as well: at wrapWidth 200 a line may reach 199 at most, counted from
        // its start after the cursor.
        if (o->wrapWidth > 0 && startX + l.metrics.totalWidth + l.metrics.rightExtension >= o->wrapWidth) return false;
    }
    return true;
}

// The image the general layout makes of such a text, from its lines.
int RenderSimpleText(lvFontManager *fm, lvFont *font, lvTextOptions *o, std::vector<SimpleLine> &lines,
                     lvTextImage *image)
{
    *image = lvTextImage{};
    int startX = o->objectType == LV_TEXT_PRINT ? o->cursorX - o->leftMargin : 0;
    int leftExt = 0, right = 0, lastY = 0;
    // The same extents as in RenderTextRuns, but with each line starting at 0 and no space above
    // the first, so the top extension is 0.
    for (const SimpleLine &l : lines) {
        const lvTextMetrics &m = l.metrics;
        leftExt = std::min(leftExt, std::min(0, m.minX) + m.leftExtension);
        right = std::max(right, std::max(m.totalWidth, m.advance) + m.rightExtension);
        lastY = std::max(lastY, l.y);
    }
    int width = std::max(1, right - leftExt);
    int height = lastY + font->height + 1;
    // Mirrors RenderTextRuns: the start is reported as a shift rather than drawn as an indent when
    // the only line is the first one.
    if (startX && lines.size() == 1 && lines[0].y == 0) image->xShift = startX;
    lvTextWindowPart part = WindowPartOf(o, width, height, leftExt + image->xShift, 0);
    if ((int64_t)part.width * part.height > (int64_t)1 << 28) return ERR_MEM;
    int flags = o->style.style & FORM_NORMAL ? 0 : o->style.style;
    bool aa = (flags & FORM_ANTIALIAS) != 0;
    try {
        image->rgb.assign((size_t)part.width * part.height, 0);
        image->alpha.assign((size_t)part.width * part.height, 0);
    } catch (const std::bad_alloc &) {
        return ERR_MEM;
    }
    image->width = part.width;
    image->height = part.height;
    image->leftExtension = leftExt + part.x;
    image->topExtension = part.y;
    image->wholeWidth = width, image->wholeHeight = height;
    image->wholeLeftExtension = leftExt, image->wholeTopExtension = 0;
    image->antialiased = aa;
    Painter paint{image};
    uint32_t colour = o->style.colour & 0xFFFFFF;
    std::vector<uint8_t> cov;
    for (const SimpleLine &l : lines) {
        const lvTextMetrics &m = l.metrics;
        int h = font->height + 1, y0 = l.y - part.y;
        // Lines above or below the window are passed over before any glyph is rendered.
        if (y0 + h <= 0 || y0 >= part.height) continue;
        // Only the columns of the line that fall on the image are drawn: the pen stays on
        // whole pixels, so they are those of the whole line.
        int64_t left = -std::min(0, m.minX), x0 = (int64_t)std::min(0, m.minX) - leftExt - part.x;
        int64_t from = std::max<int64_t>(0, -x0), to = std::min<int64_t>(std::max(m.advance, m.totalWidth) + left,
                                                                          part.width - x0);
        if (to <= from) continue;
        int w = (int)(to - from);
        cov.assign((size_t)w * h, 0);
        lvFontPlane plane{cov.data(), w, w, h, LV_PLANE_ALPHA8};
        // Moving the pen left by the skipped columns lets the font's clipping discard them.
        if (int err = RenderFontText(fm, font, &plane, (int)std::max<int64_t>(left - from, INT32_MIN), 0,
                                     l.text.data(), l.text.size(), flags & FORM_ANTIALIAS, o->charSpacing,
                                     o->encoding, nullptr)) {
            *image = lvTextImage{};
            return err;
        }
        for (int row = 0; row < h; row++) {
            const uint8_t *g = cov.data() + (size_t)row * w;
            for (int c = 0; c < w; c++)
                if (g[c]) paint.Over((int)(x0 + from) + c, y0 + row, g[c], colour, 0);
        }
    }
    o->adjustX = image->leftExtension;
    o->adjustY = image->topExtension;
    const SimpleLine &last = lines.back();
    // Counted over the whole text, because trailing line feeds add no entry to lines yet still
    // move the pen down.
    int feeds = 0;
    for (size_t i = 0; i < o->length; i++) feeds += o->text[i] == '\n';
    o->finalY = feeds * (font->height + o->lineSpacing);
    // The pen ends after the last line, or at the start of an empty one.
    bool endsOnLast = last.y == o->finalY;
    o->finalX = endsOnLast ? (lines.size() == 1 && last.y == 0 ? startX : 0) + last.metrics.advance
                           : 0;
    return 0;
}

}  // namespace

// Runs the same test as LayoutText and throws the lines away, so the answer matches the path
// LayoutText takes for the same options. Pen mode is refused inside the test.
bool TextNeedsNoRuns(lvFontManager *fm, lvFont *font, const lvTextOptions *options)
{
    std::vector<SimpleLine> lines;
    if (!font) font = fm->topaz;
    return font && !font->selfLayout && SimpleTextLines(fm, font, options, lines);
}

// Picks one of three routes: the plug-in's own layout for a selfLayout font, the direct drawing of
// simple lines, or the general layout with runs. The request is checked before the first two. The
// options are both input and output, as final position, adjustments and break tables are written
// back.
int LayoutText(lvFontManager *fm, lvFont *font, lvTextOptions *options, lvTextImage *image)
{
    if (!font) font = fm->topaz;
    // Pens do not blend: pen mode draws without anti-aliasing.
    if (options->paletteMode) options->style.style &= ~FORM_ANTIALIAS;
    if (font && font->selfLayout) {
        if (int err = CheckTextRequest(fm, font, options)) return err;
        return LayoutPluginText(font, options, image);
    }
    if (font) {
        if (int err = CheckTextRequest(fm, font, options)) return err;
        std::vector<SimpleLine> lines;
        if (SimpleTextLines(fm, font, options, lines)) {
            // This route computes no breaks or tab stops, so a table the caller did not supply is
            // returned empty instead of keeping old entries.
            if (!options->wrapTableGiven) options->wrapTable.clear();
            if (!options->tabTableGiven) options->tabTable.clear();
            return RenderSimpleText(fm, font, options, lines, image);
        }
    }
    return LayoutTextGeneral(fm, font, options, image);
}

// Lays out the runs and then renders them. The layout lives only for this call, which is why
// RenderTextRuns may move its runs. The adjustments are set only on success.
int LayoutTextGeneral(lvFontManager *fm, lvFont *font, lvTextOptions *options, lvTextImage *image)
{
    lvTextLayout layout;
    if (int err = LayoutTextRuns(fm, font, options, &layout)) return err;
    int startX = options->objectType == LV_TEXT_PRINT ? options->cursorX - options->leftMargin : 0;
    if (int err = RenderTextRuns(fm, font, options, &layout, startX, image)) return err;
    options->adjustX = image->leftExtension;
    options->adjustY = image->topExtension;
    return 0;
}

namespace {
// Rounds to the nearest integer with halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
int Scaled(int v, double f) { return (int)std::lround(v * f); }
}  // namespace

// Changes the options in place, horizontal measures by fx and vertical ones by fy, so it belongs
// on a copy if the originals are needed again.
void ScaleTextOptions(lvTextOptions *o, double fx, double fy)
{
    o->wrapWidth = Scaled(o->wrapWidth, fx);
    o->leftMargin = Scaled(o->leftMargin, fx);
    // PRINT's first line starts at the cursor's distance from the margin, scaled with it.
    o->cursorX = Scaled(o->cursorX, fx);
    o->cursorY = Scaled(o->cursorY, fy);
    o->charSpacing = Scaled(o->charSpacing, fx);
    o->lineSpacing = Scaled(o->lineSpacing, fy);
    for (int i = 0; i < LV_TEXT_LEVELS; i++) {
        o->listSpacing[i] = Scaled(o->listSpacing[i], fy);
        o->tabs[i] = Scaled(o->tabs[i], fx);
    }
    // Shadow and border have one size for both axes and follow fx. The clamp keeps them visible
    // when shrinking: size 4 at 0.1 rounds to 0 and becomes 1.
    o->style.shadowSize = std::clamp(Scaled(o->style.shadowSize, fx), 1, 64);
    o->style.borderSize = std::clamp(Scaled(o->style.borderSize, fx), 1, 64);
    if (o->style.shadowDirection < 0 || o->style.shadowDirection > 7) o->style.shadowDirection = SHDWSOUTHEAST;
}

// Takes the matrix as sx, rx, ry, sy. A pure scale of a scalable font is done by laying the text
// out again at the new size; anything else resamples the finished image.
int LayoutTextTransformed(lvFontManager *fm, lvFont *font, lvTextOptions *options, const double m[4],
                          lvTextImage *image, int smooth)
{
    if (!font) font = fm->topaz;
    if (m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1) return LayoutText(fm, font, options, image);
    bool pureScale = m[1] == 0 && m[2] == 0;
    if (pureScale && font->scalable) {
        // The text is laid out again in the scaled font, its metrics scaled
        // with it; mirroring is what is left for the image.
        double fx = std::fabs(m[0]), fy = std::fabs(m[3]);
        // Works on a copy so the caller's measures stay unscaled; the results are copied back by
        // hand after success.
        lvTextOptions opt = *options;
        ScaleTextOptions(&opt, fx, fy);
        ApplyFontScale(fm, font, fx, fy);
        lvTextImage laid;
        int err = LayoutText(fm, font, &opt, &laid);
        // The scale is set on the font itself, so it goes back to 1 before the error is looked at,
        // and a failed layout does not leave the font scaled.
        ApplyFontScale(fm, font, 1, 1);
        if (err) return err;
        // Position and tables come back in scaled pixels, matching the image.
        options->finalX = opt.finalX, options->finalY = opt.finalY;
        options->wrapTable = opt.wrapTable, options->tabTable = opt.tabTable;
        // The layout used absolute factors, so a negative sign remains as a flip with factors of
        // -1 and 1, without smoothing.
        if (m[0] < 0 || m[3] < 0)
            return TransformTextImage(laid, m[0] < 0 ? -1 : 1, 0, 0, m[3] < 0 ? -1 : 1, 0, image);
        else
            *image = std::move(laid);
        return 0;
    }
    lvTextImage base;
    if (int err = LayoutText(fm, font, options, &base)) return err;
    return TransformTextImage(base, m[0], m[1], m[2], m[3], smooth, image);
}

// Splits scale and turn where the font can be scaled, so the glyphs are drawn at their final size
// and the image is resampled once, for the rotation alone.
int LayoutTextScaledTurned(lvFontManager *fm, lvFont *font, lvTextOptions *options, double scaleX, double scaleY,
                           double angle, int smooth, lvTextImage *image)
{
    if (!font) font = fm->topaz;
    lvMatrix2D whole;
    BuildRotationMatrix(scaleX, scaleY, angle, &whole);
    // Without a turn, or with a font that cannot scale, splitting gains nothing, so the whole
    // matrix goes through in one step.
    if (angle == 0 || !font || !font->scalable) {
        const double m[4] = {whole.sx, whole.rx, whole.ry, whole.sy};
        return LayoutTextTransformed(fm, font, options, m, image, smooth);
    }
    // The scale lays the text out again; only the turn is left to the image.
    const double scale[4] = {scaleX, 0, 0, scaleY};
    lvTextImage laid;
    if (int err = LayoutTextTransformed(fm, font, options, scale, &laid, smooth)) return err;
    lvMatrix2D turn;
    // Scale 1 here, because laid already has the scale in it.
    BuildRotationMatrix(1, 1, angle, &turn);
    return TransformTextImage(laid, turn.sx, turn.rx, turn.ry, turn.sy, smooth, image);
}

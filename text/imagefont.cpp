// imagefont.cpp - image fonts: the grid of cells of a brush, measured and
// drawn in the brush's colours.
#include "text/lvimagefont.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/lverrors.h"
#include "runtime/encoding.h"

namespace {

// Makes a font from a picture whose cells hold the characters of a given set, in set order from
// left to right and top to bottom. CreateImageFont checks the grid against the picture and copies
// set, widths and pixels into a driver record hung on the lvFont. Measuring and both renderers
// reach that record through Driver, bring the text to one byte a character with Latin1 and look
// each byte up with PositionOf. The renderers share Walk, whose pen rule must stay equal to the
// one in MeasureImageFontText, or drawn and measured text would differ.
lvImageFont *Driver(lvFont *font) { return static_cast<lvImageFont *>(font->driverHandle); }

// The text as ISO-8859-1 bytes (UTF-8 decoded; codes above 255 become "?").
std::string Latin1(const char *text, size_t length, int encoding)
{
    if (encoding != 1) return std::string(text, length);
    std::string out;
    size_t p = 0;
    while (p < length) {
        uint32_t c = NextUtf8CodePointBounded(&p, length, text);
        out.push_back(c > 255 ? '?' : (char)c);
    }
    return out;
}

// Position of c in the set, or -1.
int PositionOf(const lvImageFont *f, uint8_t c)
{
    // A character listed twice in the set uses its first cell, since memchr stops at the first
    // match.
    const void *at = std::memchr(f->characters, c, (size_t)f->length);
    return at ? (int)((const char *)at - f->characters) : -1;
}

// Calls draw(position, pen x) for every character, the pen advancing.
template <typename Draw> void Walk(lvImageFont *f, const std::string &text, int charSpacing, int x, Draw draw)
{
    for (unsigned char c : text) {
        int p = PositionOf(f, c);
        // A character outside the set draws nothing but still moves the pen by a full cell.
        int w = p >= 0 ? f->widths[p] : f->cellWidth;
        if (p >= 0) draw(p, x);
        // The clamp keeps a strongly negative spacing from moving the pen backwards.
        x += std::max(0, charSpacing + w);
    }
}

}  // namespace

int CreateImageFont(const lvImageFontRequest *q, lvFont **out)
{
    *out = nullptr;
    if (q->cellWidth <= 0 || q->cellHeight <= 0 || q->columns <= 0 || q->length < 1 || q->length > 1023 ||
        q->columnSpacing < 0 || q->rowSpacing < 0)
        return ERR_WRONGUSAGE;
    // Rounds up to whole rows: 95 characters in 16 columns give (95 + 15) / 16 = 6 rows.
    int rows = (int)((q->length + (size_t)q->columns - 1) / (size_t)q->columns);
    // Spacing lies between cells, not after the last: 16 columns of 8 with spacing 1 need 128 + 15
    // = 143 pixels. The 64-bit sum keeps large requests from overflowing before the comparison.
    int64_t needW = (int64_t)q->columns * q->cellWidth + (int64_t)(q->columns - 1) * q->columnSpacing;
    int64_t needH = (int64_t)rows * q->cellHeight + (int64_t)(rows - 1) * q->rowSpacing;
    if (q->width < needW || q->height < needH) return ERR_BRUSHSIZE;
    lvImageFont *f = new (std::nothrow) lvImageFont{};
    lvFont *font = new (std::nothrow) lvFont{};
    if (!f || !font) {
        delete f;
        delete font;
        return ERR_MEM;
    }
    std::memcpy(f->characters, q->characters, q->length);
    f->length = (int)q->length;
    // Every width starts as the cell width, so a shorter width list leaves the remaining
    // characters at full width.
    for (int i = 0; i < 1024; i++) f->widths[i] = q->cellWidth;
    if (q->widths) {
        for (size_t i = 0; i < q->widths->size() && i < 1024; i++) {
            if ((*q->widths)[i] < 0) {
                delete f;
                delete font;
                return ERR_WRONGUSAGE;
            }
            f->widths[i] = (*q->widths)[i];
        }
    }
    f->cellWidth = q->cellWidth, f->cellHeight = q->cellHeight, f->columns = q->columns;
    f->columnSpacing = q->columnSpacing, f->rowSpacing = q->rowSpacing;
    f->width = q->width, f->height = q->height;
    try {
        // The font keeps its own copy of the pixels, so the request's picture need not outlive
        // this call.
        f->argb.assign(q->argb, q->argb + (size_t)q->width * q->height);
    } catch (const std::bad_alloc &) {
        delete f;
        delete font;
        return ERR_MEM;
    }
    std::snprintf(font->name, sizeof font->name, "%s", q->name ? q->name : "Font");
    font->type = LV_FONT_IMAGE;
    font->size = font->height = font->baseHeight = q->cellHeight;
    // A negative ascender means none was given; the baseline is then the last row of the cell.
    font->baseline = font->baseBaseline = q->ascender >= 0 ? q->ascender : q->cellHeight - 1;
    font->depth = q->depth;
    font->transparentPen = -1;
    font->scaleX = font->scaleY = 1;
    font->driverHandle = f;
    *out = font;
    return 0;
}

// Frees the driver record but not the lvFont itself. The handle is cleared, so a second call
// deletes nothing.
void FreeImageFont(lvFont *font)
{
    if (!font) return;
    delete Driver(font);
    font->driverHandle = nullptr;
}

int MeasureImageFontText(lvFont *font, const char *text, size_t length, int charSpacing, int encoding,
                         lvFontExtent *out)
{
    *out = {};
    lvImageFont *f = Driver(font);
    std::string t = Latin1(text, length, encoding);
    int advance = 0, last = 0;
    for (unsigned char c : t) {
        int p = PositionOf(f, c);
        // last keeps the unclamped step of the final character, which the right edge below depends
        // on.
        last = (p >= 0 ? f->widths[p] : f->cellWidth) + charSpacing;
        advance += std::max(0, last);
    }
    out->advance = advance;
    out->height = font->height;
    out->minX = 0;
    out->minY = -font->baseline;
    out->maxY = font->height - font->baseline - 1;
    // The spacing after the last character is not part of the ink box. Two characters of width 8
    // with spacing 2 advance 20 and end at 20 - 2 - 1 = 17. When the last step was clamped to 0,
    // no spacing was added, so none is taken off.
    out->maxX = advance - (last >= 0 ? charSpacing : 0) - 1;
    return 0;
}

int RenderImageFontText(lvFont *font, const lvFontPlane *target, int x, int y, const char *text, size_t length,
                        int charSpacing, int encoding, const lvFontClip *clip)
{
    lvImageFont *f = Driver(font);
    lvFontClip c = ClipToPlane(target, clip);
    Walk(f, Latin1(text, length, encoding), charSpacing, x, [&](int p, int px) {
        if (px + f->cellWidth <= c.minX || px > c.maxX) return;  // wholly outside
        // Position 18 with 16 columns, cells 8 wide and spacing 1 is column 2 of the second row,
        // so sx = 9 * 2 = 18.
        int sx = (f->cellWidth + f->columnSpacing) * (p % f->columns);
        int sy = (f->cellHeight + f->rowSpacing) * (p / f->columns);
        for (int row = 0; row < f->cellHeight; row++) {
            int ty = y + row;
            if (ty < c.minY || ty > c.maxY) continue;
            // A width beyond the cell moves the pen further but must not copy pixels of the
            // neighbouring cell.
            for (int col = 0; col < f->widths[p] && col < f->cellWidth; col++) {
                int tx = px + col;
                if (tx < c.minX || tx > c.maxX) continue;
                uint8_t a = (uint8_t)(f->argb[(size_t)(sy + row) * f->width + sx + col] >> 24);
                if (!a) continue;
                uint8_t *dst = target->pixels + (size_t)ty * target->rowBytes;
                // A one-bit mask sets the pixel for any alpha above zero, leftmost pixel in the
                // top bit: tx = 10 is bit 0x20 of byte 1. The other format stores the alpha
                // itself.
                if (target->format == LV_PLANE_MASK1) dst[tx >> 3] |= (uint8_t)(0x80 >> (tx & 7));
                else dst[tx] = a;
            }
        }
    });
    return 0;
}

void RenderImageFontColours(lvFont *font, uint32_t *argb, int w, int h, int x, int y, const char *text,
                            size_t length, int charSpacing, int encoding)
{
    lvImageFont *f = Driver(font);
    Walk(f, Latin1(text, length, encoding), charSpacing, x, [&](int p, int px) {
        // Here w and h are sizes, so the limits are exclusive, unlike the inclusive clip of the
        // mask renderer.
        if (px + f->cellWidth <= 0 || px >= w) return;  // wholly outside
        int sx = (f->cellWidth + f->columnSpacing) * (p % f->columns);
        int sy = (f->cellHeight + f->rowSpacing) * (p / f->columns);
        for (int row = 0; row < f->cellHeight; row++) {
            int ty = y + row;
            if (ty < 0 || ty >= h) continue;
            for (int col = 0; col < f->widths[p] && col < f->cellWidth; col++) {
                int tx = px + col;
                if (tx < 0 || tx >= w) continue;
                uint32_t v = f->argb[(size_t)(sy + row) * f->width + sx + col];
                // The pixel replaces the target whole, alpha included, without blending; fully
                // transparent ones leave the target as it was.
                if (v >> 24) argb[(size_t)ty * w + tx] = v;
            }
        }
    });
}

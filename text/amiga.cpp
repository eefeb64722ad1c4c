// amiga.cpp - Amiga disk fonts: reading contents and size files, measuring
// and drawing their glyphs into planes.
#include "text/lvamiga.h"


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "text/lvtruetype.h"

// Loads Amiga bitmap fonts and measures and draws text with them. OpenAmigaFont finds the size
// file through the contents file, ReadAmigaSizeFile copies its big-endian tables to the heap, and
// SetAmigaFont hangs them on an lvFont, where measuring and drawing fetch them through Driver
// until FreeAmigaFont. MakeTopazFont builds the same structure from built-in data. The glyphs lie
// side by side in one strip, and charLoc holds each one's first bit column in the high half and
// its width in the low half. Offsets are checked while reading, and drawing relies on that.
static uint32_t Be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | p[2] << 8 | p[3]; }
static uint16_t Be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
// Compares by subtracting, so no sum can overflow; the first test keeps size - offset from
// wrapping. With size 100, offset 90 and length 20, only 10 bytes remain and the answer is false.
static bool Inside(size_t size, uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; }

// Pointers inside a size file count from the header, 32 bytes in.
static const uint32_t kHeader = 32;

// Answers 1 and fills name from the first usable entry of the wanted size; otherwise answers 0 and
// leaves name alone.
int FindAmigaContentsEntry(const uint8_t *data, size_t size, int ySize, char *name, size_t nameSize)
{
    if (size < 4) return 0;
    uint16_t id = Be16(data);
    if (id != 0x0F00 && id != 0x0F02) return 0;
    // Read as signed, so a count of 0x8000 or more turns negative and the loop finds nothing.
    int16_t count = (int16_t)Be16(data + 2);
    for (int i = 0; i < count; i++) {
        // An entry is 260 bytes, with the name in the first 256 and the size in the word after it;
        // entry 2 starts at 4 + 520 = 524. A file cut short ends the search without spoiling the
        // entries before the cut.
        uint64_t at = 4 + (uint64_t)i * 260;
        if (!Inside(size, at, 260)) break;
        const uint8_t *entry = data + at;
        if (Be16(entry + 256) != ySize) continue;
        // A name may fill its whole field without a terminator, hence the bounded length.
        size_t n = strnlen((const char *)entry, 256);
        std::string entryName((const char *)entry, n);
        if (entryName == "::incomplete") continue;
        snprintf(name, nameSize, "%s", entryName.c_str());
        return 1;
    }
    return 0;
}

// Also takes a half-built font: members not yet allocated are null from the value initialisation,
// and free ignores null.
void FreeAmigaFontData(lvAmigaFont *af)
{
    if (!af) return;
    free(af->mask);
    free(af->pens);
    free(af->charLoc);
    free(af->charSpace);
    free(af->charKern);
    delete af;
}

// A table of n 16-bit words at a header pointer (0: none); false when it
// lies outside the file.
static bool ReadWords(const uint8_t *data, size_t size, uint32_t pointer, int n, int16_t **out)
{
    *out = nullptr;
    // A missing table counts as success and leaves *out null; Advance then falls back on xSize,
    // and kerning counts as zero.
    if (pointer == 0) return true;
    if (!Inside(size, (uint64_t)kHeader + pointer, (uint64_t)n * 2)) return false;
    *out = (int16_t *)malloc((size_t)n * 2);
    if (!*out) return false;
    for (int i = 0; i < n; i++) (*out)[i] = (int16_t)Be16(data + kHeader + pointer + 2 * i);
    return true;
}

// On success the caller owns *out; on failure it stays null. Once the structure exists, every
// failure runs through the one cleanup at the end and answers ERR_READ.
int ReadAmigaSizeFile(const uint8_t *data, size_t size, lvAmigaFont **out)
{
    *out = nullptr;
    // The last fixed field is four bytes at 138, so 142 bytes cover all the header reads below.
    if (size < 142 || Be16(data + 50) != 0x0F80) return ERR_READ;
    lvAmigaFont *af = new (std::nothrow) lvAmigaFont{};
    if (!af) return ERR_MEM;
    af->ySize = Be16(data + 110);
    af->style = data[112];
    af->flags = data[113];
    af->xSize = Be16(data + 114);
    af->baseline = Be16(data + 116);
    af->boldSmear = Be16(data + 118);
    af->accessors = Be16(data + 120);
    af->loChar = data[122];
    af->hiChar = data[123];
    uint32_t glyphs = Be32(data + 124);
    af->modulo = Be16(data + 128);
    uint32_t locations = Be32(data + 130), spaces = Be32(data + 134), kerns = Be32(data + 138);
    // One more than the number of characters: the extra last glyph stands in for characters the
    // font lacks. A range of 32 to 255 gives 225.
    af->n = af->hiChar - af->loChar + 2;
    uint64_t stripBytes = (uint64_t)af->modulo * af->ySize;
    bool ok = af->hiChar >= af->loChar && af->ySize > 0 &&
              Inside(size, (uint64_t)kHeader + locations, (uint64_t)af->n * 4);
    if (ok) {
        af->charLoc = (uint32_t *)malloc((size_t)af->n * 4);
        ok = af->charLoc != nullptr;
        for (int i = 0; ok && i < af->n; i++) {
            uint32_t loc = Be32(data + kHeader + locations + 4 * i);
            af->charLoc[i] = loc;
            // Each glyph must end inside the strip. With a modulo of 3 the strip is 24 bits wide,
            // so a glyph at 16 with width 8 just fits.
            ok = (uint64_t)(loc >> 16) + (loc & 0xFFFF) <= (uint64_t)af->modulo * 8;
        }
    }
    ok = ok && ReadWords(data, size, spaces, af->n, &af->charSpace) &&
         ReadWords(data, size, kerns, af->n, &af->charKern);
    if (ok && (af->style & 0x40)) {
        // Colour: the picked planes' bits become pens; the colours a palette.
        ok = size >= 186;
        // The 186 bytes asked for above reach to the end of eight plane pointers, 154 + 8 * 4,
        // which is why a depth up to 8 can be read without further size checks.
        af->depth = ok ? data[144] : 0;
        int pick = ok ? data[148] : 0;
        uint32_t colours = ok ? Be32(data + 150) : 0;
        ok = ok && af->depth >= 1 && af->depth <= 8;
        // Every picked plane lies in the file before the pen plane is made.
        for (int plane = 0, used = 0; ok && plane < af->depth; plane++)
            if (pick & (1 << plane))
                ok = Inside(size, (uint64_t)kHeader + Be32(data + 154 + 4 * used++), stripBytes);
        // Needed when no plane is picked, as nothing above has then compared the strip with the
        // file. It holds the pen plane to eight times the file size.
        ok = ok && stripBytes <= size;
        size_t pixels = (size_t)af->modulo * 8 * af->ySize;
        // One byte per pixel, zeroed because the planes are OR-ed in one after another. At least
        // one byte is asked for, since calloc may answer null for zero.
        af->pens = ok ? (uint8_t *)calloc(pixels ? pixels : 1, 1) : nullptr;
        ok = ok && af->pens;
        int used = 0;
        for (int plane = 0; ok && plane < af->depth; plane++) {
            if (!(pick & (1 << plane))) continue;
            // Pointers are stored for picked planes only, so they are counted apart from the plane
            // number. With pick 5 and depth 3, plane 0 uses pointer 0 and plane 2 uses pointer 1
            // but sets pen bit 4.
            uint32_t pointer = Be32(data + 154 + 4 * used);
            used++;
            ok = Inside(size, (uint64_t)kHeader + pointer, stripBytes);
            if (!ok) break;
            const uint8_t *bits = data + kHeader + pointer;
            // Rows are whole bytes wide, so one running pixel index crosses from row to row; the
            // highest bit of a byte is its leftmost pixel.
            for (size_t p = 0; p < pixels; p++)
                if (bits[p >> 3] & (0x80 >> (p & 7))) af->pens[p] |= (uint8_t)(1 << plane);
        }
        if (ok && colours) {
            ok = Inside(size, (uint64_t)kHeader + colours, 8);
            uint16_t count = ok ? Be16(data + kHeader + colours + 2) : 0;
            uint32_t table = ok ? Be32(data + kHeader + colours + 4) : 0;
            ok = ok && count <= 256 && Inside(size, (uint64_t)kHeader + table, (uint64_t)count * 2);
            for (int i = 0; ok && i < count; i++) {
                uint16_t c = Be16(data + kHeader + table + 2 * i);
                // Each 4-bit part is multiplied by 17 so that 15 becomes 255: 0x0F80 turns into
                // 0xFF8800.
                af->palette[i] = (uint32_t)((c >> 8) & 15) * 17 << 16 | (uint32_t)((c >> 4) & 15) * 17 << 8 |
                                 (uint32_t)(c & 15) * 17;
            }
            while (ok && (1 << af->paletteDepth) < count) af->paletteDepth++;
        }
    } else if (ok) {
        ok = Inside(size, (uint64_t)kHeader + glyphs, stripBytes);
        af->mask = ok ? (uint8_t *)malloc(stripBytes ? (size_t)stripBytes : 1) : nullptr;
        ok = ok && af->mask;
        if (ok) memcpy(af->mask, data + kHeader + glyphs, (size_t)stripBytes);
    }
    if (!ok) {
        FreeAmigaFontData(af);
        return ERR_READ;
    }
    *out = af;
    return 0;
}

static bool ReadFileBytes(const std::string &path, std::vector<uint8_t> &bytes)
{
    return ReadFontFileBytes(path.c_str(), (size_t)64 << 20, bytes);
}

// The font takes over af. Its palette points into af, so the two must go together, as in
// FreeAmigaFont.
void SetAmigaFont(lvFont *font, lvAmigaFont *af, int size, const char *name)
{
    font->type = (af->style & 0x40) ? LV_FONT_AMIGACOLOR : LV_FONT_AMIGA;
    font->size = size;
    font->height = font->baseHeight = af->ySize;
    font->baseline = font->baseBaseline = af->baseline;
    font->antialiased = 0;
    font->scalable = 0;
    // The palette's depth, not the number of planes: the smallest power of two that holds all
    // colours, so 5 colours give 3.
    font->depth = font->type == LV_FONT_AMIGACOLOR ? af->paletteDepth : 1;
    font->palette = font->type == LV_FONT_AMIGACOLOR ? af->palette : nullptr;
    font->scaleX = font->scaleY = 1.0;
    font->transparentPen = font->type == LV_FONT_AMIGACOLOR ? 0 : -1;
    snprintf(font->name, sizeof font->name, "%s", name);
    snprintf(font->formatName, sizeof font->formatName, "Amiga bitmap");
    font->driverHandle = af;
}

// Answers 1 on success and 0 for every failure, in which case font is left untouched.
int OpenAmigaFont(const char *path, int size, lvFont *font, const char *givenName)
{
    std::string contents = path;
    if (contents.size() < 5 || contents.compare(contents.size() - 5, 5, ".font") != 0) contents += ".font";
    std::vector<uint8_t> bytes;
    char entry[260];
    if (!ReadFileBytes(contents, bytes) || !FindAmigaContentsEntry(bytes.data(), bytes.size(), size, entry, sizeof entry))
        return 0;
    size_t slash = contents.rfind('/');
    // The entry's name is relative to the directory of the contents file: "fonts/a.font" with
    // entry "a/8" leads to "fonts/a/8".
    std::string sizeFile = (slash == std::string::npos ? std::string() : contents.substr(0, slash + 1)) + entry;
    lvAmigaFont *af = nullptr;
    if (!ReadFileBytes(sizeFile, bytes) || ReadAmigaSizeFile(bytes.data(), bytes.size(), &af) != 0) return 0;
    SetAmigaFont(font, af, size, givenName ? givenName : path);
    return 1;
}

// ---- measuring and drawing ---------------------------------------------------------

static lvAmigaFont *Driver(lvFont *font) { return (lvAmigaFont *)font->driverHandle; }

// Glyph numbers of a text: ISO-8859-1 characters, '?' for code points above 255.
static std::vector<int> GlyphsOf(lvAmigaFont *af, const char *text, size_t length, int encoding)
{
    // The first call only counts the code points, and the second fills a buffer of exactly that
    // size.
    size_t needed = 0;
    TextCodePoints(text, length, encoding, nullptr, 0, &needed);
    std::vector<uint32_t> codes(needed);
    TextCodePoints(text, length, encoding, codes.data(), needed, nullptr);
    std::vector<int> glyphs(needed);
    for (size_t i = 0; i < needed; i++) {
        int c = codes[i] > 255 ? '?' : (int)codes[i];
        // Always an index from 0 to n - 1, which the charLoc, charSpace and charKern lookups
        // depend on. For a font of 32 to 126, n is 96 and character 200 becomes glyph 95.
        glyphs[i] = c >= af->loChar && c <= af->hiChar ? c - af->loChar : af->n - 1;
    }
    return glyphs;
}

// Negative spacing can shrink a step to zero but not turn it back; only kerning, added by the
// callers, moves the pen left.
static int Advance(lvAmigaFont *af, int g, int charSpacing)
{
    int move = charSpacing + (af->charSpace ? af->charSpace[g] : af->xSize);
    return move > 0 ? move : 0;
}

static bool FixedWidth(lvAmigaFont *af) { return !(af->flags & 0x20) && !af->charSpace && !af->charKern; }

int AmigaTextWidth(lvFont *font, const char *text, size_t length, int charSpacing, int encoding)
{
    lvAmigaFont *af = Driver(font);
    std::vector<int> glyphs = GlyphsOf(af, text, length, encoding);
    if (FixedWidth(af)) {
        // Multiplied in 64 bits so that a long text does not overflow on the way; a negative total
        // counts as 0.
        int64_t w = (int64_t)glyphs.size() * (af->xSize + charSpacing);
        return w > 0 ? (int)w : 0;
    }
    int w = 0;
    for (int g : glyphs) w += (af->charKern ? af->charKern[g] : 0) + Advance(af, g, charSpacing);
    return w;
}

int MeasureAmigaText(lvFont *font, const char *text, size_t length, int charSpacing, int encoding,
                     lvFontExtent *out)
{
    lvAmigaFont *af = Driver(font);
    *out = {};
    out->advance = AmigaTextWidth(font, text, length, charSpacing, encoding);
    out->height = af->ySize;
    // Rows are counted from the baseline: height 8 with baseline 6 gives -6 to 1.
    out->minY = -af->baseline;
    out->maxY = af->ySize - af->baseline - 1;
    if (FixedWidth(af)) {
        // Leaves out the spacing after the last character and makes the edge inclusive: three
        // 8-pixel glyphs with spacing 2 advance 30 and end at 27.
        int m = out->advance - charSpacing - 1;
        out->maxX = m > 0 ? m : 0;
        return 0;
    }
    int pen = 0;
    bool first = true;
    for (int g : GlyphsOf(af, text, length, encoding)) {
        // Kerning comes before the glyph and the advance after it, the same order as in
        // RenderAmigaText; the two must agree or the extent will not match the drawing.
        pen += af->charKern ? af->charKern[g] : 0;
        int right = pen + (int)(af->charLoc[g] & 0xFFFF);
        if (first || pen < out->minX) out->minX = pen;
        if (first || right > out->maxX) out->maxX = right;
        first = false;
        pen += Advance(af, g, charSpacing);
    }
    out->maxX -= 1;
    return 0;
}

// Here y is the top row of the text, not the baseline, and x is the pen, moved glyph by glyph.
int RenderAmigaText(lvFont *font, const lvFontPlane *target, int x, int y, const char *text, size_t length,
                    int charSpacing, int encoding, const lvFontClip *clip)
{
    lvAmigaFont *af = Driver(font);
    // The bounds are inclusive. The pixel writes below have no other check against the plane.
    lvFontClip c = ClipToPlane(target, clip);
    int cx0 = c.minX, cy0 = c.minY, cx1 = c.maxX, cy1 = c.maxY;
    int stripWidth = af->modulo * 8;
    for (int g : GlyphsOf(af, text, length, encoding)) {
        if (af->charKern) x += af->charKern[g];
        int first = (int)(af->charLoc[g] >> 16), width = (int)(af->charLoc[g] & 0xFFFF);
        if (x + width <= cx0 || x > cx1) {  // wholly outside: only the pen moves
            x += Advance(af, g, charSpacing);
            continue;
        }
        for (int row = 0; row < af->ySize; row++) {
            int ty = y + row;
            if (ty < cy0 || ty > cy1) continue;
            uint8_t *dst = target->pixels + (size_t)ty * target->rowBytes;
            for (int col = 0; col < width; col++) {
                int tx = x + col, bit = first + col;
                if (tx < cx0 || tx > cx1 || bit >= stripWidth) continue;
                int pen;
                // The two strips differ in layout: pens has a byte per pixel, stripWidth to a row,
                // while mask packs eight pixels into a byte, modulo bytes to a row.
                if (af->pens) pen = af->pens[(size_t)row * stripWidth + bit];
                else pen = (af->mask[(size_t)row * af->modulo + (bit >> 3)] >> (7 - (bit & 7))) & 1;
                // Pen 0 is background and leaves the target as it was.
                if (!pen) continue;
                if (target->format == LV_PLANE_MASK1) dst[tx >> 3] |= (uint8_t)(0x80 >> (tx & 7));
                else dst[tx] = af->pens ? (uint8_t)pen : 255;
            }
        }
        x += Advance(af, g, charSpacing);
    }
    return 0;
}

// Releases the glyph data but not the lvFont itself. Clearing the handle makes a second call do
// nothing.
void FreeAmigaFont(lvFont *font)
{
    FreeAmigaFontData(Driver(font));
    font->driverHandle = nullptr;
    font->palette = nullptr;
}

int MakeTopazFont(lvFont **out)
{
    *out = nullptr;
    const int glyphs = 225;
    lvAmigaFont *af = new (std::nothrow) lvAmigaFont{};
    lvFont *font = new (std::nothrow) lvFont{};
    if (af) {
        af->mask = (uint8_t *)malloc(sizeof lvTopazStrip);
        af->charLoc = (uint32_t *)malloc(glyphs * 4);
    }
    // Any of the allocations may have failed, and both ways of freeing accept null.
    if (!af || !font || !af->mask || !af->charLoc) {
        FreeAmigaFontData(af);
        delete font;
        return ERR_MEM;
    }
    // Drawing reads 225 bytes for each of 8 rows, so lvTopazStrip has to supply 1800 bytes.
    memcpy(af->mask, lvTopazStrip, sizeof lvTopazStrip);
    af->ySize = 8;
    af->flags = 0x40;
    af->xSize = 8;
    af->baseline = 6;
    af->boldSmear = 1;
    af->loChar = 32;
    af->hiChar = 255;
    af->n = glyphs;
    // One byte a glyph row: the strip is as wide as all the glyphs.
    af->modulo = glyphs;
    // Glyph i starts at bit 8 * i and is 8 wide: 'A' is 65 - 32 = 33 and starts at bit 264.
    for (int i = 0; i < glyphs; i++) af->charLoc[i] = (uint32_t)(8 * i) << 16 | 8;
    SetAmigaFont(font, af, 8, "topaz");
    *out = font;
    return 0;
}

// truetype.cpp - FreeType faces as fonts: opening and sizing, the glyph
// cache, measuring, kerning and drawing into planes.
#include "text/lvtruetype.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>


#include "runtime/encoding.h"
#include "runtime/vfile.h"

// Opens, sizes, measures and draws fonts through FreeType, whose functions are called by way of a
// table loaded when the engine starts. The two openers find the font's bytes, open a face over
// memory or a file stream, choose a size and attach the driver record to the font. Measuring and
// drawing share one walk over the text, which turns it into code points, loads each glyph from the
// cache, a bitmap strike or an outline, and moves the pen by advance and kerning. Changing the
// scale empties the cache, as cached bitmaps carry the old scale.
extern "C" const uint8_t lvVeraSans[], lvVeraSansEnd[], lvVeraSerif[], lvVeraSerifEnd[], lvVeraMono[],
    lvVeraMonoEnd[];

// Looks the name up among the faces linked into the program, ignoring case but matching the whole
// name. The bytes are static, so the driver must not free them, and the size is set only on a
// match.
const uint8_t *BuiltInFace(const char *name, size_t *size)
{
    struct Face { const char *name; const uint8_t *start, *end; };
    static const Face faces[] = {
        {"Bitstream Vera Sans", lvVeraSans, lvVeraSansEnd},
        {"Bitstream Vera Serif", lvVeraSerif, lvVeraSerifEnd},
        {"Bitstream Vera Sans Mono", lvVeraMono, lvVeraMonoEnd},
    };
    for (const Face &f : faces) {
        if (strcasecmp(name, f.name) == 0) {
            *size = (size_t)(f.end - f.start);
            return f.start;
        }
    }
    return nullptr;
}

int InitTrueTypeEngine(lvFontManager *fm)
{
    fm->trueType = new (std::nothrow) lvTrueTypeEngine{};
    if (!fm->trueType) return ERR_MEM;
    // The function table has to be loaded before its first entry is called, which the order of the
    // condition ensures.
    if (!OpenFreeType() || freeType.FT_Init_FreeType(&fm->trueType->library) != 0) {
        delete fm->trueType;
        // Back to null after a failure, so the next font opened tries to start the engine again.
        fm->trueType = nullptr;
        return ERR_FT2;
    }
    return 0;
}

void DoneTrueTypeEngine(lvFontManager *fm)
{
    if (!fm->trueType) return;
    // Closing the library also destroys the faces still open in it, so fonts have to be freed
    // before this.
    freeType.FT_Done_FreeType(fm->trueType->library);
    delete fm->trueType;
    fm->trueType = nullptr;
}

// Converts text to code points, stores as many as fit and returns the number stored. The full
// count goes to needed, so a call with capacity 0 measures and a second call fills.
size_t TextCodePoints(const char *text, size_t length, int encoding, uint32_t *codes, size_t capacity,
                      size_t *needed)
{
    size_t count = 0;
    // Text that is not valid UTF-8 is read byte by byte as a whole, not just at the bad place.
    // Valid text is counted by the check itself.
    if (encoding == LV_ENCODING_UTF8 && ValidateUtf8(text, length, &count)) {
        if (needed) *needed = count;
        if (capacity == 0) return 0;  // counted by the check
        // The count from the check is dropped, as the loop counts again while it stores.
        count = 0;
        size_t pos = 0;
        while (pos < length) {
            // Checked text: an ASCII byte is a code point of its own.
            unsigned char b = (unsigned char)text[pos];
            uint32_t c = b < 0x80 ? (pos++, b) : NextUtf8CodePointBounded(&pos, length, text);
            if (count < capacity) codes[count] = c;
            count++;
        }
    } else {
        for (size_t i = 0; i < length; i++) {
            // The cast keeps bytes above 127 positive: 0xE9 becomes code 233 rather than a huge
            // number.
            if (count < capacity) codes[count] = (uint8_t)text[i];
            count++;
        }
    }
    if (needed) *needed = count;
    return count < capacity ? count : capacity;
}

static std::vector<uint32_t> CodePointsOf(const char *text, size_t length, int encoding)
{
    size_t needed = 0;
    // The first pass sizes the vector, the second fills it. Both must use the same encoding for
    // the counts to agree.
    TextCodePoints(text, length, encoding, nullptr, 0, &needed);
    std::vector<uint32_t> codes(needed);
    TextCodePoints(text, length, encoding, codes.data(), needed, nullptr);
    return codes;
}

// ---- sources -----------------------------------------------------------------------

static unsigned long StreamRead(FT_Stream stream, unsigned long offset, unsigned char *buffer, unsigned long count)
{
    // Serves FreeType's reads from the driver's file descriptor, seeing just the part of the file
    // that holds the font.
    lvTrueTypeFont *tt = (lvTrueTypeFont *)stream->descriptor.pointer;
    if (offset > tt->length) return count == 0 ? 1 : 0; // a seek past the end fails
    // FreeType asks for 0 bytes to test a seek, and takes 0 as success and any other value as
    // failure.
    if (count == 0) return 0;
    // A read across the end is cut: with length 1000, offset 990 and count 50 it gives 10 bytes.
    if (count > tt->length - offset) count = tt->length - offset;
    unsigned long done = 0;
    while (done < count) {
        // The base offset turns a position in the font into one in its container. Reading at a
        // position leaves no shared file pointer to keep in step.
        ssize_t n = pread(tt->fd, buffer + done, count - done, (off_t)tt->baseOffset + offset + done);
        // An error or the end of the file stops the loop, and the short count tells FreeType that
        // the read failed.
        if (n <= 0) break;
        done += (unsigned long)n;
    }
    return done;
}

// Does nothing on purpose: the descriptor belongs to the driver and is closed in FreeDriver.
static void StreamClose(FT_Stream) {}

// Releases a driver in any state, half-opened ones included, along with its style variants.
static void FreeDriver(lvTrueTypeFont *tt)
{
    if (!tt) return;
    for (lvTrueTypeFont *v : tt->variants) FreeDriver(v);
    for (auto &half : tt->cache)
        for (lvGlyphCacheSlot &s : half) free(s.bitmap);
    // The face goes before the descriptor and the memory, because FreeType may still read from
    // them until it is closed.
    if (tt->face) freeType.FT_Done_Face(tt->face);
    free(tt->strikeGlyph);
    free(tt->strikeColours);
    if (tt->fd >= 0) close(tt->fd);
    // The value of temporary tells who owns the source: 1 is a file to delete, 2 is memory from
    // malloc, and 0 leaves the source alone, as for built-in faces.
    if (tt->temporary == 1) unlink(tt->fileName);
    if (tt->temporary == 2) free((void *)tt->memory); // a linked font's bytes
    delete tt;
}

static lvTrueTypeFont *NewDriver()
{
    lvTrueTypeFont *tt = new (std::nothrow) lvTrueTypeFont{};
    // Zero is a valid descriptor, so the unopened state must be -1, or FreeDriver would close
    // descriptor 0.
    if (tt) tt->fd = -1;
    return tt;
}

// Opens the face of a file from faceOffset (length 0: to the end), or of memory.
static int OpenFace(lvFontManager *fm, lvTrueTypeFont *tt, int faceIndex)
{
    FT_Open_Args args{};
    if (tt->memory) {
        // FreeType does not copy these bytes; they have to stay in place as long as the face is
        // open.
        args.flags = FT_OPEN_MEMORY;
        args.memory_base = tt->memory;
        args.memory_size = (FT_Long)tt->memorySize;
    } else {
        tt->fd = open(tt->fileName, O_RDONLY | O_CLOEXEC);
        if (tt->fd < 0) return 0;
        struct stat st;
        // A start past the end of the file is refused, which also keeps the subtraction below from
        // wrapping.
        if (fstat(tt->fd, &st) != 0 || (uint64_t)st.st_size < tt->baseOffset) return 0;
        uint64_t rest = (uint64_t)st.st_size - tt->baseOffset;
        // For a file of 5000 bytes and offset 1000, length 0 becomes 4000 and a length of 9000 is
        // cut to 4000. The result is held to 32 bits.
        if (tt->length == 0 || tt->length > rest) tt->length = (uint32_t)(rest > 0xFFFFFFFFu ? 0xFFFFFFFFu : rest);
        tt->stream.base = nullptr;
        tt->stream.size = tt->length;
        tt->stream.pos = 0;
        // The stream lives inside the driver and points back at it, so the driver may not move
        // while the face is open.
        tt->stream.descriptor.pointer = tt;
        tt->stream.read = StreamRead;
        tt->stream.close = StreamClose;
        args.flags = FT_OPEN_STREAM;
        args.stream = &tt->stream;
    }
    // A failure leaves the descriptor open; the callers clean up with FreeDriver.
    return freeType.FT_Open_Face(fm->trueType->library, &args, faceIndex, &tt->face) == 0;
}

// ---- sizing ------------------------------------------------------------------------

// Largest bitmap top (a) and below-baseline depth (d) of the rendered glyphs of codes.
static bool InkExtent(FT_Face face, const uint32_t *codes, size_t count, int *a, int *d)
{
    bool any = false;
    *a = *d = 0;
    for (size_t i = 0; i < count; i++) {
        FT_UInt index = freeType.FT_Get_Char_Index(face, codes[i]);
        // Index 0 is the missing-glyph box, which would distort the measure, so such codes are
        // passed over.
        if (index == 0) continue;
        if (freeType.FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_NO_AUTOHINT) != 0) continue;
        FT_GlyphSlot g = face->glyph;
        // A bitmap of 13 rows whose top is 10 above the baseline reaches 3 below it. A mark high
        // above the baseline gives a negative depth.
        int top = g->bitmap_top, depth = (int)g->bitmap.rows - g->bitmap_top;
        // The first glyph sets both values even when they are negative; later ones can only raise
        // them.
        if (!any || top > *a) *a = top;
        if (!any || depth > *d) *d = depth;
        any = true;
    }
    return any;
}

// Rounds 26.6 fixed point to the nearest pixel: 96, which is 1.5, becomes 2.
static int Round26(FT_Pos v) { return (int)((v + 32) >> 6); }

static void SizeByPoints(lvFont *font, lvTrueTypeFont *tt, int dpi)
{
    FT_Face face = tt->face;
    // Holds the point size here. AdvancePixels combines it with the dpi, so 12 at 96 dpi counts as
    // 16 pixels.
    tt->pixelSize = font->size;
    tt->dpiX = tt->dpiY = dpi;
    freeType.FT_Set_Char_Size(face, 0, (FT_F26Dot6)font->size * 64, (FT_UInt)dpi, (FT_UInt)dpi);
    if (FT_IS_SCALABLE(face)) {
        // Outline metrics are scaled from font units: a height of 2384 in an em of 2048 at 12
        // pixels is 13.97, rounded to 14. Bitmap faces have no such units and use the metrics of
        // the selected size.
        font->baseHeight = Round26(freeType.FT_MulFix(face->height, face->size->metrics.y_scale));
        font->baseBaseline = Round26(freeType.FT_MulFix(face->ascender, face->size->metrics.y_scale));
    } else {
        font->baseHeight = Round26(face->size->metrics.height);
        font->baseBaseline = Round26(face->size->metrics.ascender);
    }
}

// A face of bitmap strikes only (a colour emoji font has one, of 109 pixels): the smallest
// strike as large as the size asked (else the largest) is selected and its glyphs scaled so
// that the face's ascent and descent make the size. 0 for a face with outlines, 1 when
// sized, -1 when no strike can be selected (the font is refused).
static int SizeByStrike(lvFontManager *fm, lvFont *font, lvTrueTypeFont *tt)
{
    FT_Face face = tt->face;
    if (FT_IS_SCALABLE(face) || face->num_fixed_sizes <= 0 || !face->available_sizes) return 0;
    const int dpi = font->usePoints && fm->screenDpi > 0 ? fm->screenDpi : 72;
    // The size in pixels, at least 1: 12 points at 96 dpi make 16.
    const int64_t pixels = std::max<int64_t>(1, font->usePoints ? (int64_t)font->size * dpi / 72 : font->size);
    int best = -1;
    for (int i = 0; i < face->num_fixed_sizes; i++) {
        const int64_t ppem = face->available_sizes[i].y_ppem >> 6;
        const int64_t chosen = best < 0 ? 0 : face->available_sizes[best].y_ppem >> 6;
        // While the choice is too small any larger strike replaces it; once it is large enough,
        // just a smaller one that still suffices does. For 40 pixels and strikes of 20, 64 and 48,
        // the choice goes from 20 to 64 to 48.
        if (best < 0 || (chosen < pixels ? ppem > chosen : ppem >= pixels && ppem < chosen)) best = i;
    }
    if (freeType.FT_Select_Size(face, best) != 0) return -1;
    const FT_Size_Metrics &m = face->size->metrics;
    const double ascent = m.ascender / 64.0, cell = (m.ascender - m.descender) / 64.0;
    // Faces without usable ascent and descent fall back to the strike's nominal size, and are
    // refused when that is missing too.
    const double full = cell > 0 ? cell : m.y_ppem > 0 ? m.y_ppem : 0;
    if (full <= 0) return -1;
    // With an ascent of 101, a descent of 27 and 32 pixels asked, the scale is 32 / 128 = 0.25. A
    // scale above 0 is also what later marks the font as a strike font.
    tt->strikeScale = (double)pixels / full;
    tt->nativeAdvances = 1;
    tt->pixelSize = (int)pixels;
    tt->dpiX = tt->dpiY = 72;
    font->baseHeight = (int)pixels;
    // In the same case the baseline is 101 * 0.25 = 25.25, rounded to 25. Without ascent and
    // descent it is put at 0.8 of the size.
    font->baseBaseline = (int)std::lround((cell > 0 ? ascent : full * 0.8) * tt->strikeScale);
    return 1;
}

// Baseline of a pixel-sized font of the given height from the glyphs A, À, Ä and q.
static int PixelBaseline(FT_Face face, int height)
{
    static const uint32_t probes[] = {'A', 0xC0, 0xC4, 'q'};
    int a, d;
    // Without any probe glyph the baseline is three quarters of the height, 30 of 40.
    if (!InkExtent(face, probes, 4, &a, &d)) return height * 3 / 4;
    // Centres the ink in the height. For height 20, top 15 and depth 4 the baseline is (20 + 11 +
    // 1) / 2 = 16, so the ink runs from row 1 to 20 with the spare row above it.
    return (height + a - d + 1) / 2;
}

static void SizeByPixels(lvFont *font, lvTrueTypeFont *tt)
{
    FT_Face face = tt->face;
    tt->dpiX = tt->dpiY = 72;
    // A trial at 100 pixels, from which the real size is worked out by proportion.
    freeType.FT_Set_Char_Size(face, 0, 100 * 64, 72, 72);
    uint32_t codes[223];
    for (uint32_t c = 33; c <= 255; c++) codes[c - 33] = c;
    int a = 0, d = 0;
    InkExtent(face, codes, 223, &a, &d);
    // No ink to measure, as when the selected character map has none of these codes: the size then
    // counts as points at 72 dpi.
    if (a + d <= 0) {
        SizeByPoints(font, tt, 72);
        return;
    }
    // The ink of all probed glyphs should fill the height asked. If it measures 125 at 100 pixels,
    // a font of 20 gets 20 * 100 / 125 = 16.
    int p = (int)((int64_t)font->size * 100 / (a + d));
    tt->pixelSize = p;
    // Glyphs are drawn one pixel smaller than the nominal size kept in pixelSize, but not below 1.
    // AdvancePixels makes up the difference by scaling advances from the drawn size to the nominal
    // one.
    freeType.FT_Set_Pixel_Sizes(face, 0, (FT_UInt)(p > 1 ? p - 1 : 1));
    font->baseHeight = font->size;
    font->baseBaseline = PixelBaseline(face, font->size);
}

// The CHARMAP_ value of a FreeType encoding (0 when none).
static const struct { int charMap; FT_Encoding encoding; } kCharMaps[] = {
    {CHARMAP_MSSYMBOL, FT_ENCODING_MS_SYMBOL}, {CHARMAP_UNICODE, FT_ENCODING_UNICODE},
    {CHARMAP_SJIS, FT_ENCODING_SJIS}, {CHARMAP_BIG5, FT_ENCODING_BIG5}, {CHARMAP_WANSUNG, FT_ENCODING_WANSUNG},
    {CHARMAP_JOHAB, FT_ENCODING_JOHAB}, {CHARMAP_ADOBESTANDARD, FT_ENCODING_ADOBE_STANDARD},
    {CHARMAP_ADOBEEXPERT, FT_ENCODING_ADOBE_EXPERT}, {CHARMAP_ADOBELATIN1, FT_ENCODING_ADOBE_LATIN_1},
    {CHARMAP_OLDLATIN2, FT_ENCODING_OLD_LATIN_2}, {CHARMAP_APPLEROMAN, FT_ENCODING_APPLE_ROMAN},
};

static bool SelectCharMap(lvFont *font, FT_Face face, int charMap)
{
    font->faceCharMapCount = 0;
    // Records the face's character maps for the font, at most 32; an encoding missing from the
    // table is recorded as 0.
    for (int i = 0; i < face->num_charmaps && font->faceCharMapCount < 32; i++) {
        int value = 0;
        for (const auto &m : kCharMaps)
            if (m.encoding == face->charmaps[i]->encoding) value = m.charMap;
        font->faceCharMaps[font->faceCharMapCount++] = (uint8_t)value;
    }
    // The default keeps the map FreeType chose on opening. Any other value must be in the table
    // and present in the face, or opening the font fails.
    if (charMap == CHARMAP_DEFAULT) return true;
    for (const auto &m : kCharMaps)
        if (m.charMap == charMap) return freeType.FT_Select_Charmap(face, m.encoding) == 0;
    return false;
}

static void FillFontName(lvFont *font, FT_Face face)
{
    const char *family = face->family_name ? face->family_name : "";
    const char *style = face->style_name ? face->style_name : "";
    // A regular style is left out of the name. Missing names count as empty, and long ones are cut
    // to the field.
    if (IsRegularStyle(style))
        snprintf(font->name, sizeof font->name, "%s", family);
    else
        snprintf(font->name, sizeof font->name, "%s %s", family, style);
}

static bool EndsWith(const char *s, const char *tail)
{
    size_t n = strlen(s), m = strlen(tail);
    // The length test comes first, since a shorter string would put the start of the comparison
    // before its beginning.
    return n >= m && strcasecmp(s + n - m, tail) == 0;
}

// Larger sizes would render glyphs of hundreds of megabytes each.
static const int kLargestSize = 4096;

// FreeType, started at the first font that needs it; false when it cannot start.
static bool TrueTypeEngineReady(lvFontManager *fm)
{
    return fm->trueType || InitTrueTypeEngine(fm) == 0;
}

bool NamesFontFile(const char *name)
{
    // A linked file's ":::chunk" name ends in its container: its own name tells.
    const char *file = IsChunkName(name) ? FindFilePart(name) : name;
    return EndsWith(file, ".ttf") || EndsWith(file, ".otf");
}

// No font file comes near this; a larger one is not read into memory.
static const int64_t kLargestServedFont = (int64_t)256 << 20;

// Returns the file's bytes in memory the caller must free, or null with size 0. An empty file, one
// of unknown length and one over the limit all give null.
uint8_t *ReadFontFileWhole(const char *name, size_t *size)
{
    *size = 0;
    lvVFile *file = OpenVFile(name, LV_VF_READ | LV_VF_ADAPTERS, nullptr, nullptr);
    if (!file) return nullptr;
    int64_t length = GetVFileSize(file);
    uint8_t *bytes = length > 0 && length <= kLargestServedFont ? (uint8_t *)malloc((size_t)length) : nullptr;
    // A partial read is thrown away, so the caller gets the whole font or nothing.
    if (bytes && ReadVFile(file, bytes, length) != length) {
        free(bytes);
        bytes = nullptr;
    }
    CloseVFile(file);
    if (bytes) *size = (size_t)length;
    return bytes;
}

int OpenTrueTypeFont(lvFontManager *fm, const char *name, int size, int glyphCache, int charMap, lvFont *font)
{
    if (size <= 0 || size > kLargestSize || !TrueTypeEngineReady(fm)) return 0;
    lvTrueTypeFont *tt = NewDriver();
    if (!tt) return 0;
    size_t memSize = 0;
    // Names are tried in a fixed order: a built-in face, then a font file's name, then a search
    // for the font.
    const uint8_t *mem = BuiltInFace(name, &memSize);
    if (mem) {
        tt->memory = mem;
        tt->memorySize = memSize;
    } else if (NamesFontFile(name)) {
        // A plain file is read where it lies; a linked file (or an adapter's) comes
        // through the file layer whole.
        snprintf(tt->fileName, sizeof tt->fileName, "%s", name);
        int served = 0;
        size_t servedSize = 0;
        if (CheckFileAdapterUse(name, nullptr, nullptr, &served) == 0 && served) {
            uint8_t *bytes = ReadFontFileWhole(name, &servedSize);
            if (!bytes) {
                FreeDriver(tt);
                return 0;
            }
            tt->memory = bytes;
            tt->memorySize = servedSize;
            // Marks the bytes as the driver's own, so FreeDriver frees them.
            tt->temporary = 2;
        }
    } else {
        uint32_t off = 0, len = 0;
        int temporary = 0;
        if (FindFontFile(fm, name, -1, 0, 0, tt->fileName, sizeof tt->fileName, &off, &len, &temporary) != 0) {
            FreeDriver(tt);
            return 0;
        }
        // The font may be part of a larger file, so its place goes to the driver for OpenFace. A
        // temporary file is deleted along with the driver.
        tt->baseOffset = off;
        tt->length = len;
        tt->temporary = temporary;
    }
    // The character map is chosen before sizing, because sizing by pixels looks glyphs up through
    // it.
    if (!OpenFace(fm, tt, 0) || !SelectCharMap(font, tt->face, charMap)) {
        FreeDriver(tt);
        return 0;
    }
    tt->glyphCacheOn = glyphCache;
    font->type = LV_FONT_TRUETYPE;
    font->size = size;
    font->antialiased = 1;
    font->scalable = 1;
    font->charMap = charMap;
    font->scaleX = font->scaleY = 1.0;
    font->transparentPen = -1;
    font->driverHandle = tt;
    const int strike = SizeByStrike(fm, font, tt);
    if (strike < 0) {
        // The handle is cleared before the driver goes, so the refused font does not point at
        // freed memory.
        font->driverHandle = nullptr;
        FreeDriver(tt);
        return 0;
    }
    if (strike) {
        // sized by its strike
    } else if (font->usePoints) {
        SizeByPoints(font, tt, fm->screenDpi > 0 ? fm->screenDpi : 72);
    } else {
        SizeByPixels(font, tt);
    }
    // The current height and baseline start out as the unscaled ones.
    font->height = font->baseHeight;
    font->baseline = font->baseBaseline;
    const char *format = freeType.FT_Get_Font_Format(tt->face);
    snprintf(font->formatName, sizeof font->formatName, "%s", format ? format : "");
    FillFontName(font, tt->face);
    return 1;
}

// ---- system fonts ------------------------------------------------------------------

// Cell-height sizing of system fonts: the Windows ascent and descent of the
// OS/2 table give the cell (else the horizontal header's).
static void SizeSystemFont(lvFontManager *fm, lvFont *font, lvTrueTypeFont *tt)
{
    FT_Face face = tt->face;
    // Advances of system fonts are used as FreeType gives them, without the correction from drawn
    // to nominal size.
    tt->nativeAdvances = 1;
    if (font->usePoints || !FT_IS_SCALABLE(face)) {
        SizeByPoints(font, tt, font->usePoints && fm->screenDpi > 0 ? fm->screenDpi : 72);
        return;
    }
    const TT_OS2 *os2 = (const TT_OS2 *)freeType.FT_Get_Sfnt_Table(face, FT_SFNT_OS2);
    // The header's descent is negative below the baseline, while the OS/2 value is positive; the
    // sign is turned to match.
    int ascent = face->ascender, descent = -face->descender;
    // A version of 0xFFFF marks a font without this table.
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        ascent = os2->usWinAscent;
        descent = os2->usWinDescent;
    }
    if (ascent + descent <= 0) {
        SizeByPoints(font, tt, 72);
        return;
    }
    // The em in 26.6 pixels that makes ascent + descent the asked height.
    FT_F26Dot6 em = (FT_F26Dot6)((int64_t)font->size * 64 * face->units_per_EM / (ascent + descent));
    // For height 20, an em of 2048 units and ascent plus descent of 1900 + 500, em is 20 * 64 *
    // 2048 / 2400 = 1092, about 17 pixels.
    freeType.FT_Set_Char_Size(face, 0, em, 72, 72);
    tt->pixelSize = font->size;
    tt->dpiX = tt->dpiY = 72;
    // The ascent at that size, rounded to the nearest pixel: 1900 units give 15.83, so the
    // baseline is 16.
    int a = (int)(((int64_t)ascent * em + face->units_per_EM * 32) / (face->units_per_EM * 64));
    font->baseHeight = font->size;
    font->baseBaseline = a;
}

// The family's installed italic, bold and bold italic faces, sized as the font;
// a style the family has no face for stays synthetic.
static void OpenStyleVariants(lvFontManager *fm, lvFont *font, lvTrueTypeFont *tt, const char *family, int weight,
                              int slant, int index)
{
    // Sizing a variant writes these two fields of the shared font, so they are saved here and put
    // back after the loop.
    const int baseHeight = font->baseHeight, baseBaseline = font->baseBaseline;
    for (int v = 0; v < 3; v++) {
        // The slots are 0 for italic, 1 for bold and 2 for both, the order FaceForStyle reads them
        // in.
        const bool italic = v != 1, bold = v != 0;
        // A base face heavier than bold keeps its weight in the bold slots, and a slant already
        // asked for is kept too.
        const int w = bold ? std::max(weight, (int)FONTWEIGHT_BOLD) : weight;
        const int sl = italic ? (slant != FONTSLANT_ROMAN ? slant : FONTSLANT_ITALIC) : slant;
        lvTrueTypeFont *face = NewDriver();
        if (!face) return;
        int at = 0;
        // The face has to differ from the base by file or index and carry the style flags itself.
        // A search that comes back with the base face or a plain one leaves the slot empty.
        bool ok = FindSystemFontFile(family, w, sl, face->fileName, sizeof face->fileName, &at) != 0 &&
                  (strcmp(face->fileName, tt->fileName) != 0 || at != index) && OpenFace(fm, face, at) &&
                  (!bold || (face->face->style_flags & FT_STYLE_FLAG_BOLD)) &&
                  (!italic || (face->face->style_flags & FT_STYLE_FLAG_ITALIC));
        if (!ok) {
            FreeDriver(face);
            continue;
        }
        SizeSystemFont(fm, font, face);
        face->glyphCacheOn = tt->glyphCacheOn;
        tt->variants[v] = face;
    }
    font->baseHeight = baseHeight, font->baseBaseline = baseBaseline;
}

// Opens a font from the bytes given, or finds it by name among the system's fonts. Returns 1 with
// the driver attached to the font, or 0 with the driver freed.
int OpenNativeFont(lvFontManager *fm, const char *name, int size, const uint8_t *data, size_t dataSize, lvFont *font)
{
    if (size <= 0 || size > kLargestSize || !TrueTypeEngineReady(fm)) return 0;
    lvTrueTypeFont *tt = NewDriver();
    if (!tt) return 0;
    int index = 0, weight = FONTWEIGHT_NORMAL, slant = FONTSLANT_ROMAN;
    bool found = false;
    std::string familyFound;
    if (data) {
        // A linked font is used from memory: the bytes are kept with the face.
        uint8_t *copy = (uint8_t *)malloc(dataSize ? dataSize : 1);
        if (!copy) {
            FreeDriver(tt);
            return 0;
        }
        memcpy(copy, data, dataSize);
        tt->memory = copy;
        tt->memorySize = dataSize;
        // The copy belongs to the driver, so the caller may drop its bytes after the call.
        tt->temporary = 2;
        found = true;
    } else {
        // The whole name as a family, then without one or two style words.
        found = FindSystemFontFile(name, FONTWEIGHT_NORMAL, FONTSLANT_ROMAN, tt->fileName, sizeof tt->fileName,
                                   &index) != 0;
        if (found) familyFound = name;
        if (!found) {
            std::vector<std::string> words;
            std::string w;
            for (const char *p = name;; p++) {
                if (*p == ' ' || *p == 0) {
                    // Empty words are dropped, so runs of spaces count as one.
                    if (!w.empty()) words.push_back(w);
                    w.clear();
                    if (*p == 0) break;
                } else {
                    w += *p;
                }
            }
            // At least one word stays for the family. A four-word name ending in Bold Italic is
            // first tried as three words in italic, then as two words in bold italic.
            for (size_t drop = 1; drop <= 2 && !found && words.size() >= drop + 1; drop++) {
                // Reset for each attempt, so nothing remains from words read in the round before.
                weight = FONTWEIGHT_NORMAL;
                slant = FONTSLANT_ROMAN;
                bool styles = true;
                for (size_t k = words.size() - drop; k < words.size(); k++) {
                    int v, kind = StyleWordValue(words[k].c_str(), words[k].size(), &v);
                    if (kind == 1) weight = v;
                    else if (kind == 2) slant = v;
                    else styles = false;
                }
                // A last word that names no style ends the search, since dropping two words would
                // include it again.
                if (!styles) break;
                std::string family;
                for (size_t k = 0; k + drop < words.size(); k++) family += (k ? " " : "") + words[k];
                found = FindSystemFontFile(family.c_str(), weight, slant, tt->fileName, sizeof tt->fileName,
                                           &index) != 0;
                if (found) familyFound = family;
            }
        }
    }
    if (!found || !OpenFace(fm, tt, index)) {
        FreeDriver(tt);
        return 0;
    }
    // A family without the asked face: FreeType makes the style.
    if (weight >= FONTWEIGHT_SEMIBOLD && weight != FONTWEIGHT_NORMAL && !(tt->face->style_flags & FT_STYLE_FLAG_BOLD))
        tt->syntheticStyle |= LV_FONTSTYLE_BOLD;
    // The style bits collected here are added to each glyph's style in LoadGlyph.
    if (slant != FONTSLANT_ROMAN && !(tt->face->style_flags & FT_STYLE_FLAG_ITALIC))
        tt->syntheticStyle |= LV_FONTSTYLE_ITALIC;
    font->type = LV_FONT_SYSTEM;
    font->size = size;
    font->scalable = 1;
    font->antialiased = 1;
    font->scaleX = font->scaleY = 1.0;
    font->transparentPen = -1;
    font->driverHandle = tt;
    const int strike = SizeByStrike(fm, font, tt);
    if (strike < 0) {
        font->driverHandle = nullptr;
        FreeDriver(tt);
        return 0;
    }
    if (!strike) SizeSystemFont(fm, font, tt);
    // Variants need a family name to search by, so fonts from memory go without. Strike fonts do
    // too, as the sizing used for variants does not set their scale.
    if (!familyFound.empty() && !strike) OpenStyleVariants(fm, font, tt, familyFound.c_str(), weight, slant, index);
    font->height = font->baseHeight;
    font->baseline = font->baseBaseline;
    // A font found by name keeps the name as asked, style words included; one from memory is named
    // by its face.
    if (data) FillFontName(font, tt->face);
    else snprintf(font->name, sizeof font->name, "%s", name);
    snprintf(font->formatName, sizeof font->formatName, "TrueType");
    return 1;
}

// ---- glyphs ------------------------------------------------------------------------

struct lvGlyph {
    // Left and top place the bitmap from the pen and the baseline, top counted upwards; pitch is
    // the bytes from one row to the next.
    int left, top, width, rows, pitch;
    int advance;                // 26.6
    // Borrowed from the cache, the strike buffer or FreeType's glyph slot. Outside the cache the
    // next glyph loaded overwrites it, so it is to be used at once.
    const uint8_t *bitmap;      // 8-bit coverage, or 1-bit MSB first
    int mono;
};

static lvTrueTypeFont *Driver(lvFont *font) { return (lvTrueTypeFont *)font->driverHandle; }

// The face that draws a style: the family's own bold or italic face when it was
// found (the style then needs no synthesis), else the font's face.
static lvTrueTypeFont *FaceForStyle(lvFont *font, int *style)
{
    lvTrueTypeFont *tt = Driver(font);
    const bool bold = *style & LV_FONTSTYLE_BOLD, italic = *style & LV_FONTSTYLE_ITALIC;
    // Bold italic needs its own face; a family with separate bold and italic faces but no combined
    // one gets both styles made from the base face.
    lvTrueTypeFont *v = bold && italic ? tt->variants[2] : bold ? tt->variants[1] : italic ? tt->variants[0] : nullptr;
    // The style bits stay set here, which tells LoadGlyph to make the style itself. With a variant
    // they are cleared, or the bold face would be emboldened once more.
    if (!v) return tt;
    *style &= ~(LV_FONTSTYLE_BOLD | LV_FONTSTYLE_ITALIC);
    return v;
}

// A glyph of a strike face: loaded in colour where the face has it (FreeType gives a
// colour glyph nothing else), its coverage (the colour's alpha) scaled to the font's size
// by the mean over each pixel's area, into tt->strikeGlyph. Drawn in the pen's colour.
static bool LoadStrikeGlyph(lvTrueTypeFont *tt, FT_UInt index, bool mono, lvGlyph *out, bool colours = false)
{
    FT_Face face = tt->face;
    if (freeType.FT_Load_Glyph(face, index, FT_LOAD_COLOR) != 0) return false;
    FT_GlyphSlot g = face->glyph;
    // A face may hold an outline under some index; it is rendered so that the code below always
    // reads a bitmap.
    if (g->format != FT_GLYPH_FORMAT_BITMAP &&
        freeType.FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL) != 0)
        return false;
    const FT_Bitmap &b = g->bitmap;
    // Joins the strike's own scale with the one set by ScaleTrueTypeFont, which is in 16.16 fixed
    // point.
    const double sx = tt->strikeScale * (tt->scaled ? tt->scale.xx / 65536.0 : 1.0);
    const double sy = tt->strikeScale * (tt->scaled ? tt->scale.yy / 65536.0 : 1.0);
    // Reads coverage as 0 to 255 whatever the pixel format. Grey levels are stretched: with 16
    // levels, 15 becomes 255. Other formats count as empty.
    auto alpha = [&](int x, int y) -> int {
        const uint8_t *row = b.buffer + (ptrdiff_t)y * b.pitch;
        switch (b.pixel_mode) {
        case FT_PIXEL_MODE_BGRA: return row[4 * x + 3];
        case FT_PIXEL_MODE_GRAY: return b.num_grays > 1 ? row[x] * 255 / (b.num_grays - 1) : row[x];
        case FT_PIXEL_MODE_MONO: return (row[x >> 3] >> (7 - (x & 7)) & 1) * 255;
        default: return 0;
        }
    };
    // A glyph with any pixels keeps at least one in each direction, however small the scale.
    const int width = b.width && b.rows ? std::max(1, (int)std::lround(b.width * sx)) : 0;
    const int rows = b.width && b.rows ? std::max(1, (int)std::lround(b.rows * sy)) : 0;
    const int pitch = mono ? (width + 7) / 8 : width;
    const size_t bytes = (size_t)pitch * rows;
    // The buffer grows to the largest glyph so far and is reused. If growing fails, the old buffer
    // stays valid and the glyph is skipped.
    if (bytes > tt->strikeGlyphSize) {
        uint8_t *grown = (uint8_t *)realloc(tt->strikeGlyph, bytes);
        if (!grown) return false;
        tt->strikeGlyph = grown;
        tt->strikeGlyphSize = bytes;
    }
    // Cleared because the 1-bit case only sets bits, and the buffer still holds the glyph before.
    if (bytes) memset(tt->strikeGlyph, 0, bytes);
    // A colour glyph's colours: the mean of its premultiplied pixels over each area, its
    // coverage taken out again.
    colours = colours && b.pixel_mode == FT_PIXEL_MODE_BGRA;
    const size_t cells = (size_t)width * rows;
    if (colours && cells > tt->strikeColoursSize) {
        uint32_t *grown = (uint32_t *)realloc(tt->strikeColours, cells * sizeof(uint32_t));
        if (!grown) return false;
        tt->strikeColours = grown;
        tt->strikeColoursSize = cells;
    }
    for (int y = 0; y < rows; y++) {
        // The source rows under this output row. At scale 0.25, row 2 covers rows 8 to 11; at
        // scale 2, row 3 covers just row 1. There is always at least one, so the area is not 0.
        const int y0 = std::min((int)b.rows - 1, (int)(y / sy)), y1 = std::max(y0 + 1, std::min((int)b.rows, (int)std::ceil((y + 1) / sy)));
        for (int x = 0; x < width; x++) {
            const int x0 = std::min((int)b.width - 1, (int)(x / sx)), x1 = std::max(x0 + 1, std::min((int)b.width, (int)std::ceil((x + 1) / sx)));
            int64_t sum = 0, blue = 0, green = 0, red = 0;
            for (int v = y0; v < y1; v++)
                for (int u = x0; u < x1; u++) {
                    sum += alpha(u, v);
                    if (colours) {
                        // FreeType stores these pixels as blue, green, red, alpha.
                        const uint8_t *p = b.buffer + (ptrdiff_t)v * b.pitch + 4 * u;
                        blue += p[0], green += p[1], red += p[2];
                    }
                }
            const int64_t area = (int64_t)(y1 - y0) * (x1 - x0);
            const int cov = (int)(sum / area);
            if (colours) {
                // Premultiplied sums over the coverage's sum: the colour where it shows.
                auto channel = [&](int64_t c) { return (uint32_t)(sum ? std::min<int64_t>(255, c * 255 / sum) : 0); };
                // Stored as ARGB with the coverage on top. A red sum of 64 over an alpha sum of
                // 128 gives 64 * 255 / 128 = 127; where the coverage is 0 the whole value is 0.
                tt->strikeColours[(size_t)y * width + x] =
                    cov ? (uint32_t)cov << 24 | channel(red) << 16 | channel(green) << 8 | channel(blue) : 0;
            }
            uint8_t *row = tt->strikeGlyph + (size_t)y * pitch;
            if (!mono) row[x] = (uint8_t)cov;
            else if (cov >= 128) row[x >> 3] |= (uint8_t)(0x80 >> (x & 7));
        }
    }
    *out = {(int)std::lround(g->bitmap_left * sx), (int)std::lround(g->bitmap_top * sy), width, rows, pitch,
            (int)std::lround(g->advance.x * sx), tt->strikeGlyph, mono};
    return true;
}

// Fills in a glyph from the cache, the strike or the outline; false means it could not be loaded.
// The style is taken as the bits still to be made, after FaceForStyle has chosen the face.
static bool LoadGlyph(lvTrueTypeFont *tt, int style, uint32_t code, FT_UInt index, lvGlyph *out)
{
    style |= tt->syntheticStyle;
    bool mono = !(style & LV_FONTSTYLE_ANTIALIAS);
    bool synthetic = (style & (LV_FONTSTYLE_BOLD | LV_FONTSTYLE_ITALIC)) != 0;
    // Cached are just the codes below 256 without made styles, apart for 1-bit and antialiased.
    // The key is the code, not the scale, so a scale change has to empty the cache.
    bool cacheable = tt->glyphCacheOn && !synthetic && code < 256;
    lvGlyphCacheSlot *slot = cacheable ? &tt->cache[mono][code] : nullptr;
    if (slot && slot->filled) {
        *out = {slot->left, slot->top, slot->width, slot->rows, slot->pitch, slot->advance, slot->bitmap, mono};
        return true;
    }
    FT_Face face = tt->face;
    // Strike glyphs are scaled on the way and get no made bold or italic.
    if (tt->strikeScale > 0) {
        if (!LoadStrikeGlyph(tt, index, mono, out)) return false;
    } else {
        if (freeType.FT_Load_Glyph(face, index, FT_LOAD_NO_AUTOHINT) != 0) return false;
        FT_GlyphSlot g = face->glyph;
        if (style & LV_FONTSTYLE_BOLD) freeType.FT_GlyphSlot_Embolden(g);
        if ((style & LV_FONTSTYLE_ITALIC) && g->format == FT_GLYPH_FORMAT_OUTLINE) {
            // Slants the outline to the right by 0x6000 / 0x10000, or 0.375 of the height: a point
            // 16 up moves by 6. Points on the baseline stay.
            FT_Matrix shear = {0x10000, 0x6000, 0, 0x10000};
            freeType.FT_Outline_Transform(&g->outline, &shear);
        }
        // The font's scale is applied after the style, so made bold and slant are stretched with
        // the glyph.
        if (tt->scaled && g->format == FT_GLYPH_FORMAT_OUTLINE) freeType.FT_Outline_Transform(&g->outline, &tt->scale);
        if (freeType.FT_Render_Glyph(g, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return false;
        const FT_Bitmap &b = g->bitmap;
        *out = {g->bitmap_left, g->bitmap_top, (int)b.width, (int)b.rows, b.pitch, (int)g->advance.x, b.buffer, mono};
        if (b.pixel_mode != (mono ? FT_PIXEL_MODE_MONO : FT_PIXEL_MODE_GRAY)) {
            out->width = out->rows = 0; // a bitmap face of another depth draws nothing
        }
    }
    if (out->pitch < 0) out->pitch = -out->pitch;
    if (slot) {
        size_t bytes = (size_t)out->pitch * out->rows;
        uint8_t *copy = bytes ? (uint8_t *)malloc(bytes) : nullptr;
        // Without memory for a copy the glyph is still good for this use; it is just not kept.
        if (bytes && !copy) return true;
        // FreeType reuses its slot at the next load, so the cache needs its own copy. A glyph
        // without pixels is kept with a null bitmap, which saves loading spaces again.
        if (bytes) memcpy(copy, out->bitmap, bytes);
        *slot = {1, out->left, out->top, out->width, out->rows, out->pitch, out->advance, copy};
        out->bitmap = copy;
    }
    return true;
}

// Empties the cache of the driver and its variants. Resetting each slot also clears its filled
// mark, so the glyphs load afresh.
static void DropGlyphCache(lvTrueTypeFont *tt)
{
    for (auto &half : tt->cache)
        for (lvGlyphCacheSlot &s : half) {
            free(s.bitmap);
            s = {};
        }
    for (lvTrueTypeFont *v : tt->variants)
        if (v) DropGlyphCache(v);
}

void DropTrueTypeGlyphCache(lvFont *font) { DropGlyphCache(Driver(font)); }

// Unscaled kerning of the pair, 0 when the face has none.
static FT_Pos PairKerning(FT_Face face, FT_UInt left, FT_UInt right)
{
    // Index 0 means a missing glyph or, from WalkText, no following one; such a pair has no
    // kerning. Results are in font units.
    if (!FT_HAS_KERNING(face) || left == 0 || right == 0) return 0;
    FT_Vector v{};
    if (freeType.FT_Get_Kerning(face, left, right, FT_KERNING_UNSCALED, &v) != 0) return 0;
    return v.x;
}

// Pixel advance of a glyph advance (26.6) and an unscaled kerning.
static int AdvancePixels(lvFont *font, lvTrueTypeFont *tt, int advance, FT_Pos kerning)
{
    FT_Face face = tt->face;
    int64_t px;
    // Most pairs have no kerning, and most sizes are their own nominal size: the
    // divisions those make exact are left out (they cost more than the rest of a
    // glyph's step through a line).
    if (tt->nativeAdvances) {
        // Font units become 26.6 pixels here, and the sum is rounded to the nearest pixel: an
        // advance of 650 is 10.16, so 10.
        int64_t k26 = kerning && FT_IS_SCALABLE(face) ? freeType.FT_MulFix(kerning, face->size->metrics.x_scale) : 0;
        px = (advance + k26 + 32) >> 6;
    } else {
        // Zero sizes and ems are replaced by 1, as both serve as divisors below.
        int64_t ppem = face->size->metrics.x_ppem ? face->size->metrics.x_ppem : 1;
        int64_t upem = face->units_per_EM ? face->units_per_EM : 1;
        // Multiplied before divided: an advance of whole pixels stays whole.
        int64_t nominal = (int64_t)tt->pixelSize * tt->dpiX / 72;
        int64_t a;
        // Multiplying by 1024 turns 26.6 into 16.16. With different sizes the advance is also
        // scaled from drawn to nominal: 600 (9.375 pixels) drawn at 15 for a nominal 16 gives 600
        // * 1024 * 16 / 15 = 655360, exactly 10 pixels.
        if (nominal == ppem) {
            a = (int64_t)advance * 1024;
        } else {
            // A text takes the same few advances again and again: the last quotient
            // of each is kept, under all that it was made of.
            struct Quotient {
                int64_t advance = -1, nominal = 0, ppem = 0, value = 0;
            };
            // One small table per thread, so no lock is needed. Advances that share a slot replace
            // one another, and the full comparison below keeps one font from taking another's
            // quotient.
            static thread_local Quotient kept[64];
            Quotient &q = kept[(uint32_t)advance % 64];
            if (q.advance != advance || q.nominal != nominal || q.ppem != ppem)
                q = {advance, nominal, ppem, (int64_t)advance * 1024 * nominal / ppem};
            a = q.value;
        }
        // Kerning in 16.16 pixels: -128 units in an em of 2048 at nominal 16 give -65536, one
        // pixel to the left.
        int64_t k = kerning ? (int64_t)kerning * 65536 * nominal / upem : 0;
        px = (a + k) / 65536;
    }
    // The horizontal scale applies to whole pixels and the fraction is cut: 10 at 1.25 gives 12.
    return font->scaleX == 1.0 ? (int)px : (int)((double)px * font->scaleX);
}

// The face's glyph index of a code: a text's few codes are looked up once each.
static FT_UInt CharIndex(lvTrueTypeFont *tt, uint32_t code)
{
    FT_Face face = tt->face;
    if (code >= 256) return freeType.FT_Get_Char_Index(face, code);
    // The indices belong to one character map, so choosing another empties the table.
    if (tt->charIndexMap != face->charmap) {
        std::memset(tt->charIndex, 0, sizeof tt->charIndex);
        tt->charIndexMap = face->charmap;
    }
    FT_UInt &known = tt->charIndex[code];
    // Stored one higher, so that 0 means not looked up yet. A missing glyph, index 0, is kept as 1
    // and is not searched for again.
    if (!known) known = freeType.FT_Get_Char_Index(face, code) + 1;
    return known - 1;
}

// What the walk hands to its callback for each glyph. The glyph's bitmap may be overwritten by the
// next one, so the callback must use it before it returns.
struct lvWalkStep {
    uint32_t code;
    int pen;                    // pen x before the glyph
    lvGlyph glyph;
    bool drawn;
};

// Walks the text: for each code point the glyph and the pen before it. The
// callback returns false to stop. Returns the final pen.
template <class F>
static int WalkText(lvFont *font, const char *text, size_t length, int style, int charSpacing, int encoding, F step)
{
    lvTrueTypeFont *tt = FaceForStyle(font, &style);
    FT_Face face = tt->face;
    std::vector<uint32_t> codes = CodePointsOf(text, length, encoding);
    int pen = 0;
    FT_UInt index = codes.empty() ? 0 : CharIndex(tt, codes[0]);
    for (size_t i = 0; i < codes.size(); i++) {
        // The next glyph's index serves for the kerning and is then carried over as the current
        // one. After the last code it is 0, which means no kerning.
        FT_UInt next = i + 1 < codes.size() ? CharIndex(tt, codes[i + 1]) : 0;
        FT_Pos kerning = PairKerning(face, index, next);
        lvWalkStep s{codes[i], pen, {}, false};
        // A glyph that fails to load neither reaches the callback nor moves the pen.
        if (LoadGlyph(tt, style, codes[i], index, &s.glyph)) {
            s.drawn = true;
            step(s);
            int move = charSpacing + AdvancePixels(font, tt, s.glyph.advance, kerning);
            // The pen does not go backwards: an advance of 10 with a spacing of -12 leaves it
            // where it is.
            if (move > 0) pen += move;
        }
        index = next;
    }
    return pen;
}

int MeasureTrueTypeText(lvFont *font, const char *text, size_t length, int style, int charSpacing, int encoding,
                        lvFontExtent *out)
{
    *out = {};
    bool first = true;
    out->advance = WalkText(font, text, length, style, charSpacing, encoding, [&](const lvWalkStep &s) {
        // Spaces move the pen but do not widen the ink box, so text made up of spaces has an empty
        // box and a non-zero advance.
        if (s.code == 32) return;
        int x0 = s.pen + s.glyph.left, x1 = x0 + s.glyph.width;
        // Measured from the baseline with y downwards, so ink above it is negative.
        int y0 = -s.glyph.top, y1 = y0 + s.glyph.rows;
        if (first) {
            out->minX = x0; out->maxX = x1; out->minY = y0; out->maxY = y1;
            first = false;
        } else {
            if (x0 < out->minX) out->minX = x0;
            if (x1 > out->maxX) out->maxX = x1;
            if (y0 < out->minY) out->minY = y0;
            if (y1 > out->maxY) out->maxY = y1;
        }
    });
    // The height is the font's, whatever the text's ink measures.
    out->height = font->height;
    return 0;
}

int RenderTrueTypeText(lvFont *font, const lvFontPlane *target, int x, int y, const char *text, size_t length,
                       int style, int charSpacing, int encoding, const lvFontClip *clip)
{
    lvFontClip c = ClipToPlane(target, clip);
    // The largest coordinates belong to the clip themselves, which is why the tests below compare
    // with greater-than.
    int cx0 = c.minX, cy0 = c.minY, cx1 = c.maxX, cy1 = c.maxY;
    bool merge = charSpacing < 0; // glyphs may overlap
    WalkText(font, text, length, style, charSpacing, encoding, [&](const lvWalkStep &s) {
        const lvGlyph &g = s.glyph;
        // y is the top of the line; the baseline leads from there to the glyph's top row.
        int gx = x + s.pen + g.left, gy = y + font->baseline - g.top;
        if (gx + g.width <= cx0 || gx > cx1) return;
        for (int row = 0; row < g.rows; row++) {
            int ty = gy + row;
            if (ty < cy0 || ty > cy1) continue;
            const uint8_t *src = g.bitmap + (size_t)row * g.pitch;
            uint8_t *dst = target->pixels + (size_t)ty * target->rowBytes;
            for (int col = 0; col < g.width; col++) {
                int tx = gx + col;
                if (tx < cx0 || tx > cx1) continue;
                int cov = g.mono ? ((src[col >> 3] >> (7 - (col & 7))) & 1) * 255 : src[col];
                // Uncovered pixels are skipped, not written as 0, so a glyph's box does not erase
                // its neighbour.
                if (cov == 0) continue;
                if (target->format == LV_PLANE_MASK1) {
                    if (cov >= 128) dst[tx >> 3] |= (uint8_t)(0x80 >> (tx & 7));
                } else if (merge && cov != 255) {
                    // Puts the coverage over what is there, rounded: 128 over 128 gives 192. A
                    // plain store would let the soft edge of one glyph cut into another.
                    dst[tx] = (uint8_t)((cov * 255 + (255 - cov) * dst[tx] + 127) / 255);
                } else {
                    dst[tx] = (uint8_t)cov;
                }
            }
        }
    });
    return 0;
}

bool TrueTypeFontHasColours(lvFont *font)
{
    lvTrueTypeFont *tt = Driver(font);
    // Colours come from strikes alone, so a face with colour that was sized by its outlines is
    // drawn in the pen's colour.
    return tt && tt->strikeScale > 0 && FT_HAS_COLOR(tt->face);
}

void RenderTrueTypeColours(lvFont *font, uint32_t *argb, int w, int h, int x, int y, const char *text, size_t length,
                           int charSpacing, int encoding)
{
    lvTrueTypeFont *tt = Driver(font);
    if (!TrueTypeFontHasColours(font)) return;
    // No bold or italic is asked for, so the walk uses the font's own face, the same one the
    // callback loads from.
    WalkText(font, text, length, LV_FONTSTYLE_ANTIALIAS, charSpacing, encoding, [&](const lvWalkStep &s) {
        lvGlyph g;
        FT_UInt index = freeType.FT_Get_Char_Index(tt->face, s.code);
        // The walk has loaded the glyph for its coverage and advance; this second load fills the
        // colour buffer. The pen is not disturbed, as the advance is already held in the step.
        if (!index || !LoadStrikeGlyph(tt, index, false, &g, true) || !tt->strikeColours) return;
        const int gx = x + s.pen + g.left, gy = y + font->baseline - g.top;
        for (int row = 0; row < g.rows; row++) {
            const int ty = gy + row;
            if (ty < 0 || ty >= h) continue;
            for (int col = 0; col < g.width; col++) {
                const int tx = gx + col;
                const uint32_t v = tt->strikeColours[(size_t)row * g.width + col];
                // Visible pixels replace the target's value without blending, coverage included.
                if (tx >= 0 && tx < w && v >> 24) argb[(size_t)ty * w + tx] = v;
            }
        }
    });
}

int GetTrueTypeKerning(lvFont *font, const char *pair, size_t length, int style, int encoding)
{
    lvTrueTypeFont *tt = FaceForStyle(font, &style);
    std::vector<uint32_t> codes = CodePointsOf(pair, length, encoding);
    // Kerning is defined for a pair, so text of any other length in code points gives 0.
    if (codes.size() != 2) return 0;
    FT_Face face = tt->face;
    FT_UInt a = freeType.FT_Get_Char_Index(face, codes[0]), b = freeType.FT_Get_Char_Index(face, codes[1]);
    if (a == 0 || b == 0) return 0;
    FT_Pos k = PairKerning(face, a, b);
    if (tt->nativeAdvances)
        return (int)((double)((freeType.FT_MulFix(k, face->size->metrics.x_scale) + 32) >> 6) * font->scaleX);
    int64_t upem = face->units_per_EM ? face->units_per_EM : 1;
    // The kerning is first taken as a 16.16 part of the em, then multiplied by the nominal size:
    // -128 of 2048 is -4096, times 16 is -65536, or -1 pixel.
    return (int)(((int64_t)tt->pixelSize * tt->dpiX / 72) * ((int64_t)k * 65536 / upem) / 65536);
}

void ScaleTrueTypeFont(lvFont *font, double sx, double sy)
{
    lvTrueTypeFont *tt = Driver(font);
    // Cached bitmaps were drawn at the old scale.
    DropTrueTypeGlyphCache(font);
    // In 16.16 fixed point 1.5 is 98304. The other two entries are 0, so there is no slant or
    // turn.
    tt->scale = {(FT_Fixed)lround(sx * 65536), 0, 0, (FT_Fixed)lround(sy * 65536)};
    tt->scaled = sx != 1.0 || sy != 1.0;
    // The variants draw by their own copy of the scale, so bold and italic text follows along.
    for (lvTrueTypeFont *v : tt->variants)
        if (v) v->scale = tt->scale, v->scaled = tt->scaled;
    if (!font->usePoints && !tt->nativeAdvances) {
        // The probes are measured as they will be drawn, scaled.
        freeType.FT_Set_Transform(tt->face, &tt->scale, nullptr);
        // Uses the font's current height, so that has to be set to the new value before the call.
        font->baseline = PixelBaseline(tt->face, font->height);
        // Taken off again because LoadGlyph applies the scale itself; left on, outlines would be
        // scaled twice.
        freeType.FT_Set_Transform(tt->face, nullptr, nullptr);
    }
}

void FreeTrueTypeFont(lvFont *font)
{
    lvTrueTypeFont *tt = Driver(font);
    FreeDriver(tt);
    // With the handle cleared, GetTrueTypeFace returns null instead of a closed face.
    font->driverHandle = nullptr;
}

FT_Face GetTrueTypeFace(lvFont *font) { return Driver(font) ? Driver(font)->face : nullptr; }

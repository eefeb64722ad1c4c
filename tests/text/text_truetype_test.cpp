// FreeType faces as fonts: the built-in faces, sizing, measuring, kerning and
// drawing, checked against FreeType's own answers for the same face and size;
// the font manager's cache and its errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "runtime/encoding.h"
#include "text/lvfont.h"
#include "text/lvtextlayout.h"
#include "text/lvtruetype.h"

namespace {

// The tests open the built-in sans by name and compare it with this file on disk, so exact
// equality needs both to hold the same outlines, advances and kerning.
const char *const kVera = "/usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf";
const char *const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A second, independent FreeType face of a file at the pixel size of a font.
struct RefFace {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    // The ppem has to be the one the font really draws with, taken from Ppem(font), because the
    // size a font is opened with is its cell height. A width of 0 makes FreeType use the height
    // for both directions.
    RefFace(const char *path, int ppem)
    {
        EXPECT_EQ(FT_Init_FreeType(&lib), 0);
        EXPECT_EQ(FT_New_Face(lib, path, 0, &face), 0);
        FT_Set_Pixel_Sizes(face, 0, (FT_UInt)ppem);
    }
    // The face goes before its library: FT_Done_FreeType also destroys the faces still open in it,
    // so the reverse order would release a dead face.
    ~RefFace()
    {
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
    // The glyph of c rendered as the engine renders it.
    FT_GlyphSlot Render(uint32_t c, bool mono)
    {
        EXPECT_EQ(FT_Load_Char(face, c, FT_LOAD_NO_AUTOHINT), 0);
        EXPECT_EQ(FT_Render_Glyph(face->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL), 0);
        // This is the face's one glyph slot, not a copy. The next Render or FT_Load_Char on the
        // same face overwrites it, so a caller that needs two glyphs must save the first one's
        // numbers.
        return face->glyph;
    }
};

// A pixel buffer that owns its bytes and starts all zero, so a pixel that was not drawn reads as
// 0. Its row layout depends on the format: one bit per pixel for LV_PLANE_MASK1, otherwise one
// byte.
struct Plane {
    int width, height, format;
    std::vector<uint8_t> bytes;
    Plane(int w, int h, int f) : width(w), height(h), format(f)
    {
        bytes.assign((size_t)RowBytes() * h, 0);
    }
    // Mask rows are rounded up to whole bytes: 60 pixels take (60 + 7) / 8 = 8 bytes, 40 pixels
    // take 5.
    int RowBytes() const { return format == LV_PLANE_MASK1 ? (width + 7) / 8 : width; }
    // The view borrows the pointer of bytes, so the Plane must outlive it and bytes must not be
    // resized while it is in use.
    lvFontPlane View() { return {bytes.data(), RowBytes(), width, height, format}; }
    int At(int x, int y) const
    {
        // The leftmost pixel is the highest bit: x = 10 lies in byte 1 at shift 7 - 2 = 5. Mask
        // planes answer 0 or 1, the others the full coverage of 0 to 255.
        if (format == LV_PLANE_MASK1) return (bytes[(size_t)y * RowBytes() + x / 8] >> (7 - x % 8)) & 1;
        return bytes[(size_t)y * width + x];
    }
};

// Each test gets its own manager, so cached fonts and error texts do not leak between tests. The
// tests never close a font themselves; DoneFontManager ends the manager after the test body.
class FontTest : public ::testing::Test {
protected:
    lvFontManager fm{};
    void SetUp() override { ASSERT_EQ(InitFontManager(&fm), 0); }
    void TearDown() override { DoneFontManager(&fm); }
    // A failed open is recorded without stopping the test, because a fatal assertion cannot be
    // used in a function that returns a value. Callers therefore check the pointer for null before
    // using it.
    lvFont *Open(const char *name, int size, int cache = 1, int points = 0, int charMap = 0,
                 const char *loaders = "inbuilt")
    {
        lvFont *font = nullptr;
        EXPECT_EQ(OpenFontByName(&fm, name, size, cache, points, charMap, nullptr, 0, loaders, "", &font), 0)
            << name;
        return font;
    }
    // This is the distance the pen moves, not the width of the ink; spacing is added for each
    // glyph, the last one included.
    int Width(lvFont *font, const std::string &text, int style = 0, int spacing = 0)
    {
        lvFontExtent e;
        EXPECT_EQ(MeasureFontText(&fm, font, text.data(), text.size(), style, spacing, LV_ENCODING_UTF8, &e), 0);
        return e.advance;
    }
    int Ppem(lvFont *font) { return GetTrueTypeFace(font)->size->metrics.x_ppem; }
};

TEST_F(FontTest, DefaultNamesOpenTheBuiltInFaces)
{
    struct Case { const char *name, *family; } cases[] = {
        {LV_SANS_DEFAULT, "Bitstream Vera Sans"},
        {LV_TRUETYPE_DEFAULT, "Bitstream Vera Sans"},
        {LV_SERIF_DEFAULT, "Bitstream Vera Serif"},
        {LV_MONOSPACE_DEFAULT, "Bitstream Vera Sans Mono"},
    };
    for (const Case &c : cases) {
        lvFont *font = Open(c.name, 20);
        ASSERT_NE(font, nullptr) << c.name;
        EXPECT_STREQ(font->name, c.family);
        EXPECT_EQ(font->height, 20);
        // The baseline is counted down from the top of the cell, so it must lie in the lower half
        // and not below the 20 rows.
        EXPECT_GT(font->baseline, 10);
        EXPECT_LE(font->baseline, 20);
        EXPECT_EQ(FontEngineOf(font), FONTENGINE_INBUILT);
        EXPECT_EQ(FontTypeOf(font), FONTTYPE_VECTOR);
        EXPECT_EQ(GetFontDepth(font), 8);
        EXPECT_STREQ(font->formatName, "TrueType");
    }
    size_t size = 0;
    // The lower-case spelling shows that the lookup ignores case. The exact byte count pins the
    // embedded face, so replacing that face means changing the number as well.
    EXPECT_NE(BuiltInFace("bitstream vera sans mono", &size), nullptr);
    EXPECT_EQ(size, 49224u);
}

// The advance sum of a text by FreeType's own glyph advances and kerning, at
// the engine's nominal size (one above the pixels per em it draws with).
static int FreeTypeSum(RefFace &ref, int nominal, const std::string &text)
{
    FT_Face f = ref.face;
    int64_t total = 0;
    // The text is taken byte by byte, which is right for ASCII only. Kerning belongs to the left
    // glyph of a pair, so the last character gets none.
    for (size_t i = 0; i < text.size(); i++) {
        FT_Load_Char(f, (uint8_t)text[i], FT_LOAD_NO_AUTOHINT);
        int64_t adv = f->glyph->advance.x;
        FT_Vector k{};
        if (i + 1 < text.size())
            FT_Get_Kerning(f, FT_Get_Char_Index(f, (uint8_t)text[i]), FT_Get_Char_Index(f, (uint8_t)text[i + 1]),
                           FT_KERNING_UNSCALED, &k);
        // Both terms are brought to 16.16 pixels and added before the cut to whole pixels. At
        // nominal 20 and 19 ppem an advance of 768 (12 pixels in 26.6) becomes 827823; a kern of
        // -205 units in an em of 2048 adds -131200. The sum of 696623 divides to 10 pixels.
        // Cutting each term separately could give another result.
        int64_t px =
            (adv * 1024 * nominal / f->size->metrics.x_ppem + (int64_t)k.x * 65536 * nominal / f->units_per_EM) /
            65536;
        // A kern larger than the advance cannot pull the pen back, as in the engine's own
        // measuring.
        total += std::max<int64_t>(0, px);
    }
    return (int)total;
}

TEST_F(FontTest, WidthAndKerningAgreeWithFreeType)
{
    for (int size : {9, 20, 33}) {
        lvFont *font = Open(LV_SANS_DEFAULT, size);
        ASSERT_NE(font, nullptr);
        int ppem = Ppem(font);
        RefFace ref(kVera, ppem);
        for (std::string text : {"abc", "AVAV Wolf", "Hello, world!"}) {
            int w = Width(font, text);
            EXPECT_EQ(w, FreeTypeSum(ref, ppem + 1, text)) << size << " " << text;
            // and about as wide as FreeType's rounded advances say
            int plain = 0;
            // The looser check leaves out kerning and rounds each advance to the nearest pixel,
            // 736 (11.5 pixels) giving 12. The tolerance allows one pixel per character plus a
            // quarter of the size: 13 + 5 = 18 for "Hello, world!" at 20.
            for (char c : text) {
                FT_Load_Char(ref.face, (uint8_t)c, FT_LOAD_NO_AUTOHINT);
                plain += (int)((ref.face->glyph->advance.x + 32) >> 6);
            }
            EXPECT_NEAR(w, plain, (double)text.size() + size / 4) << size << " " << text;
        }
        if (size >= 20) { // smaller sizes round the pair to nothing
            EXPECT_LT(GetFontKerning(&fm, font, "AV", 2, 0, LV_ENCODING_UTF8), 0);
        }
        // A kerning value exists for exactly two characters; one or three answer 0 and not an
        // error.
        EXPECT_EQ(GetFontKerning(&fm, font, "A", 1, 0, LV_ENCODING_UTF8), 0);
        EXPECT_EQ(GetFontKerning(&fm, font, "AVA", 3, 0, LV_ENCODING_UTF8), 0);
    }
}

TEST_F(FontTest, GlyphsAreFreeTypesBitmapsAtTheBaseline)
{
    lvFont *font = Open(LV_SANS_DEFAULT, 24);
    ASSERT_NE(font, nullptr);
    RefFace ref(kVera, Ppem(font));
    for (bool mono : {false, true}) {
        Plane plane(40, 40, mono ? LV_PLANE_MASK1 : LV_PLANE_ALPHA8);
        lvFontPlane view = plane.View();
        ASSERT_EQ(RenderFontText(&fm, font, &view, 5, 3, "A", 1, mono ? 0 : LV_FONTSTYLE_ANTIALIAS, 0,
                                 LV_ENCODING_UTF8, nullptr),
                  0);
        FT_GlyphSlot g = ref.Render('A', mono);
        // The y given to RenderFontText is the top of the cell, while bitmap_top counts upwards
        // from the baseline. With a baseline of 19 and a bitmap_top of 17, the first bitmap row
        // lands on 3 + 19 - 17 = 5.
        int x0 = 5 + g->bitmap_left, y0 = 3 + font->baseline - g->bitmap_top;
        int inked = 0;
        for (int y = 0; y < plane.height; y++)
            for (int x = 0; x < plane.width; x++) {
                int gx = x - x0, gy = y - y0, want = 0;
                // Pixels outside the glyph's bitmap are expected to be 0, so the loop also catches
                // ink drawn in the wrong place.
                if (gx >= 0 && gy >= 0 && gx < (int)g->bitmap.width && gy < (int)g->bitmap.rows) {
                    // Rows are stepped by pitch, not width, because FreeType may pad them and mono
                    // rows are packed bits.
                    const uint8_t *row = g->bitmap.buffer + gy * g->bitmap.pitch;
                    want = mono ? (row[gx / 8] >> (7 - gx % 8)) & 1 : row[gx];
                }
                ASSERT_EQ(plane.At(x, y), want) << "mono " << mono << " at " << x << "," << y;
                inked += want != 0;
            }
        // Without this, a blank plane compared with a blank glyph would pass.
        EXPECT_GT(inked, 20);
    }
}

TEST_F(FontTest, GlyphCacheOnAndOffDrawTheSame)
{
    lvFont *cached = Open(LV_SANS_DEFAULT, 17, 1);
    lvFont *uncached = Open(LV_SANS_DEFAULT, 17, 0);
    ASSERT_NE(cached, uncached); // another cache value gives a second font
    EXPECT_EQ(Open(LV_SANS_DEFAULT, 17, 1), cached);
    // The two escaped pairs are UTF-8 for accented letters, so characters longer than one byte go
    // through the cache too.
    const std::string text = "Hamburgefonstiv \xC3\xA4\xC3\xB6 AV";
    for (int style : {0, (int)LV_FONTSTYLE_ANTIALIAS}) {
        int format = style ? LV_PLANE_ALPHA8 : LV_PLANE_MASK1;
        Plane first(200, 30, format), again(200, 30, format), off(200, 30, format);
        // The cached font draws twice so that the second picture can come from glyphs the first
        // left behind; both must equal the one drawn without a cache.
        for (auto [font, plane] : {std::pair{cached, &first}, std::pair{cached, &again}, std::pair{uncached, &off}}) {
            lvFontPlane view = plane->View();
            RenderFontText(&fm, font, &view, 1, 1, text.data(), text.size(), style, 0, LV_ENCODING_UTF8, nullptr);
        }
        EXPECT_EQ(first.bytes, again.bytes) << style;
        EXPECT_EQ(first.bytes, off.bytes) << style;
        EXPECT_EQ(Width(cached, text, style), Width(uncached, text, style));
    }
    // With no font named and the cached glyphs dropped, the font must stay usable and measure as
    // before.
    FreeGlyphCaches(&fm, nullptr);
    EXPECT_EQ(Width(cached, text), Width(uncached, text));
}

TEST_F(FontTest, ClippedDrawingEqualsTheUnclippedPicture)
{
    lvFont *font = Open(LV_SERIF_DEFAULT, 30);
    ASSERT_NE(font, nullptr);
    Plane big(300, 100, LV_PLANE_ALPHA8);
    lvFontPlane bigView = big.View();
    // This picture has room on all sides, so nothing of the text is cut. It serves as the
    // reference for the small plane.
    RenderFontText(&fm, font, &bigView, 50, 50, "Wojg", 4, LV_FONTSTYLE_ANTIALIAS, 0, LV_ENCODING_UTF8, nullptr);
    // The same text half outside a small plane, with a clip inside it.
    Plane small(40, 30, LV_PLANE_ALPHA8);
    lvFontPlane view = small.View();
    // The limits are inclusive, as the comparison below shows. The 60 lies beyond the plane, so
    // the plane's own edge has to stop the drawing as well as the clip.
    lvFontClip clip{2, 3, 30, 60};
    RenderFontText(&fm, font, &view, -10, -5, "Wojg", 4, LV_FONTSTYLE_ANTIALIAS, 0, LV_ENCODING_UTF8, &clip);
    int inked = 0;
    for (int y = 0; y < small.height; y++)
        for (int x = 0; x < small.width; x++) {
            bool inside = x >= clip.minX && x <= clip.maxX && y >= clip.minY && y <= clip.maxY;
            // The two pens are at 50, 50 and -10, -5, a shift of 60 and 55: pixel 2, 3 of the
            // small plane is 62, 58 of the big one.
            int want = inside ? big.At(x + 60, y + 55) : 0;
            ASSERT_EQ(small.At(x, y), want) << x << "," << y;
            inked += want != 0;
        }
    EXPECT_GT(inked, 0);
}

TEST_F(FontTest, SpacingNeverMovesThePenBackAndOverlapsMerge)
{
    lvFont *font = Open(LV_SANS_DEFAULT, 20);
    ASSERT_NE(font, nullptr);
    // Each glyph's advance plus spacing is held at 0 or more, so even -1000 gives a width of 0 and
    // not a negative one.
    EXPECT_EQ(Width(font, "ab", 0, -1000), 0);
    // The sums below hold only if this pair has no kerning, so that is made sure of first.
    ASSERT_EQ(GetFontKerning(&fm, font, "oo", 2, 0, LV_ENCODING_UTF8), 0);
    int a = Width(font, "o");
    // Spacing follows both glyphs, hence 2 * 3 = 6 extra pixels and not 3.
    EXPECT_EQ(Width(font, "oo", 0, 3), 2 * a + 6);
    // Two glyphs overlapping by 6 pixels: the second merges into the first.
    Plane one(60, 30, LV_PLANE_ALPHA8), two(60, 30, LV_PLANE_ALPHA8), both(60, 30, LV_PLANE_ALPHA8);
    lvFontPlane v1 = one.View(), v2 = two.View(), vb = both.View();
    RenderFontText(&fm, font, &v1, 2, 0, "o", 1, LV_FONTSTYLE_ANTIALIAS, 0, LV_ENCODING_UTF8, nullptr);
    RenderFontText(&fm, font, &v2, 2 + a - 6, 0, "o", 1, LV_FONTSTYLE_ANTIALIAS, 0, LV_ENCODING_UTF8, nullptr);
    RenderFontText(&fm, font, &vb, 2, 0, "oo", 2, LV_FONTSTYLE_ANTIALIAS, -6, LV_ENCODING_UTF8, nullptr);
    int overlaps = 0;
    for (size_t i = 0; i < both.bytes.size(); i++) {
        int s = two.bytes[i], t = one.bytes[i];
        // The later glyph s is laid over the earlier t, rounded to the nearest value: s = 128 over
        // t = 128 gives (32640 + 16256 + 127) / 255 = 192. Plain addition would give 256 and
        // overflow the byte.
        int want = s == 0 ? t : s == 255 ? 255 : (s * 255 + (255 - s) * t + 127) / 255;
        ASSERT_EQ(both.bytes[i], want) << i;
        overlaps += s && t;
    }
    EXPECT_GT(overlaps, 0);
}

TEST_F(FontTest, ExtentIsTheInkBoxOfFreeTypesGlyphs)
{
    lvFont *font = Open(LV_SANS_DEFAULT, 25);
    ASSERT_NE(font, nullptr);
    lvFontExtent e;
    MeasureFontText(&fm, font, "", 0, 0, 0, LV_ENCODING_UTF8, &e);
    EXPECT_EQ(e.advance, 0);
    // The OR of the four is 0 only when each of them is 0, so empty text must have an empty box.
    EXPECT_EQ(e.minX | e.minY | e.maxX | e.maxY, 0);
    RefFace ref(kVera, Ppem(font));
    MeasureFontText(&fm, font, " Ag", 3, LV_FONTSTYLE_ANTIALIAS, 0, LV_ENCODING_UTF8, &e);
    FT_GlyphSlot A = ref.Render('A', false);
    // Saved now, because rendering the g overwrites the slot that A points to.
    int aTop = A->bitmap_top, aLeft = A->bitmap_left;
    FT_GlyphSlot g = ref.Render('g', false);
    EXPECT_EQ(e.height, 25);
    EXPECT_EQ(e.minX, Width(font, " ") + aLeft); // the space adds no ink
    EXPECT_EQ(e.minY, -std::max(aTop, (int)g->bitmap_top));
    // The y values run downwards from the baseline, so ink above it is negative. A g of 19 rows
    // with a bitmap_top of 14 reaches down to 5, which is one past its last row.
    EXPECT_EQ(e.maxY, (int)g->bitmap.rows - g->bitmap_top);
    // Width(" A") knows nothing of the g, so this equality needs the pair "Ag" to leave the A's
    // whole-pixel advance unchanged by kerning.
    EXPECT_EQ(e.maxX, Width(font, " A") + g->bitmap_left + (int)g->bitmap.width);
}

TEST_F(FontTest, SyntheticStylesAndScaling)
{
    lvFont *font = Open(LV_SANS_DEFAULT, 20);
    ASSERT_NE(font, nullptr);
    int plain = Width(font, "abcdef");
    EXPECT_GT(Width(font, "abcdef", LV_FONTSTYLE_BOLD), plain);
    lvFontExtent upright, italic;
    MeasureFontText(&fm, font, "l", 1, 0, 0, LV_ENCODING_UTF8, &upright);
    MeasureFontText(&fm, font, "l", 1, LV_FONTSTYLE_ITALIC, 0, LV_ENCODING_UTF8, &italic);
    EXPECT_GT(italic.maxX, upright.maxX + 3);
    // The scale is applied to the font object itself, which the cache shares, so everyone holding
    // this pointer sees it until the font is opened again.
    ApplyFontScale(&fm, font, 2.0, 2.0);
    EXPECT_EQ(font->height, 40);
    // Advances are cut to whole pixels after scaling, so doubling is not exact: 12.6 counts as 12,
    // but twice that is 25.2 and counts as 25, not 24.
    EXPECT_NEAR(Width(font, "abcdef"), 2 * plain, 3);
    EXPECT_GT(font->baseline, 20);
    // Opened again, the cached font is unscaled.
    EXPECT_EQ(Open(LV_SANS_DEFAULT, 20), font);
    EXPECT_EQ(font->height, 20);
    EXPECT_EQ(Width(font, "abcdef"), plain);
}

TEST_F(FontTest, PointSizesFollowTheScreenDpi)
{
    // The resolution must be set before the font is opened, as the size is worked out then: 15
    // points at 96 dpi are 15 * 96 / 72 = 20 pixels per em.
    fm.screenDpi = 96;
    lvFont *font = Open(LV_SANS_DEFAULT, 15, 1, 1);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(Ppem(font), 20);
    RefFace ref(kVera, 20);
    FT_Set_Char_Size(ref.face, 0, 15 * 64, 96, 96);
    // In point mode the height is the face's own line height, not the number asked for. Font units
    // times the 16.16 scale give 26.6 pixels, and adding 32 before the shift rounds to the
    // nearest.
    EXPECT_EQ(font->height, (int)((FT_MulFix(ref.face->height, ref.face->size->metrics.y_scale) + 32) >> 6));
    EXPECT_EQ(font->baseline, (int)((FT_MulFix(ref.face->ascender, ref.face->size->metrics.y_scale) + 32) >> 6));
    FT_Load_Char(ref.face, 'x', FT_LOAD_NO_AUTOHINT);
    // Here the plain FreeType advance is expected, without the nominal-size correction of
    // FreeTypeSum.
    EXPECT_EQ(Width(font, "x"), (int)(ref.face->glyph->advance.x >> 6));
}

TEST_F(FontTest, CharacterMaps)
{
    lvFont *font = nullptr;
    // A character map the face does not have makes the open fail; no other map is put in its
    // place.
    EXPECT_EQ(OpenFontByName(&fm, LV_SANS_DEFAULT, 12, 1, 0, CHARMAP_ADOBECUSTOM, nullptr, 0, "inbuilt", "", &font),
              ERR_OPENFONT);
    EXPECT_EQ(OpenFontByName(&fm, LV_SANS_DEFAULT, 12, 1, 0, CHARMAP_SJIS, nullptr, 0, "inbuilt", "", &font),
              ERR_OPENFONT);
    font = Open(LV_SANS_DEFAULT, 12, 1, 0, CHARMAP_UNICODE);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->charMap, CHARMAP_UNICODE);
    std::vector<int> maps(font->faceCharMaps, font->faceCharMaps + font->faceCharMapCount);
    EXPECT_NE(std::find(maps.begin(), maps.end(), CHARMAP_UNICODE), maps.end());
    EXPECT_NE(std::find(maps.begin(), maps.end(), CHARMAP_APPLEROMAN), maps.end());
}

TEST_F(FontTest, ManagerErrorsAndFilePaths)
{
    lvFont *font = nullptr;
    // The bitmap default name under the native loader is a usage error, kept apart from a font
    // that cannot be opened.
    EXPECT_EQ(OpenFontByName(&fm, LV_BITMAP_DEFAULT, 8, 1, 1, 0, nullptr, 0, "native", "", &font),
              ERR_WRONGUSAGE);
    EXPECT_EQ(OpenFontByName(&fm, "NoSuch", 12, 1, 0, 0, nullptr, 0, "inbuilt", "", &font), ERR_OPENFONT);
    // The manager holds one error text, so it is read before the next failing open can replace it.
    EXPECT_STREQ(fm.errorText, "Cannot open font NoSuch with size 12!");
    EXPECT_EQ(OpenFontByName(&fm, "/nonexistent/x.ttf", 12, 1, 0, 0, nullptr, 0, "inbuilt", "", &font),
              ERR_OPENFONT);
    for (int size : {0, -5, 100000}) // no glyph of a gigabyte
        EXPECT_EQ(OpenFontByName(&fm, LV_SANS_DEFAULT, size, 1, 0, 0, nullptr, 0, "inbuilt", "", &font), ERR_OPENFONT)
            << size;
    font = Open(kDejaVu, 16);
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(font->name, "DejaVu Sans"); // "Book" is a regular style
    EXPECT_EQ(font->height, 16);
    // The size is part of what identifies a cached font, so the same file at 17 is another object.
    EXPECT_NE(Open(kDejaVu, 17), font);
    EXPECT_STREQ(EngineToLoaderList(FONTENGINE_NATIVE), "plugin|native");
    EXPECT_STREQ(EngineToLoaderList(FONTENGINE_PLUGIN), "plugin");
    EXPECT_STREQ(EngineToLoaderList(FONTENGINE_INBUILT), "plugin|inbuilt|native");
}

TEST_F(FontTest, LinkedFontBlocks)
{
    std::ifstream in(kDejaVu, std::ios::binary);
    std::vector<uint8_t> face((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(face.size(), 1000u);
    // The head is taken by value and the whole font file is appended to it, so each case gets a
    // block of its own.
    auto block = [&](std::vector<uint8_t> head) {
        head.insert(head.end(), face.begin(), face.end());
        return head;
    };
    // The first four bytes are flags, high byte first. In the rows with 6 there, four more bytes
    // give the length of the system part: the third row claims 9 bytes but only 2 follow. Blocks
    // that end too early are read errors, while a complete block without a usable font is an open
    // error.
    struct Case { const char *what; std::vector<uint8_t> bytes; int err; } cases[] = {
        {"short flags", {0, 0, 0}, ERR_READ},
        {"system size cut off", {0, 0, 0, 6, 0, 0}, ERR_READ},
        {"system size beyond the block", {0, 0, 0, 6, 0, 0, 0, 9, 1, 2}, ERR_READ},
        {"with system bytes", block({0, 0, 0, 6, 0, 0, 0, 0}), ERR_OPENFONT}, // the system bytes are empty
        {"a TrueType file", block({0, 0, 0, 2}), 0},
    };
    for (const Case &c : cases) {
        lvFont *font = nullptr;
        int err = OpenFontByName(&fm, ":::chunk1", 18, 1, 0, 0, c.bytes.data(), c.bytes.size(), "native", "", &font);
        EXPECT_EQ(err, c.err) << c.what;
        if (err == 0) {
            // A font that comes from a block still counts as a system font under the native
            // loader, and its name is the family read from the face, not the name passed in.
            EXPECT_EQ(font->type, LV_FONT_SYSTEM);
            EXPECT_STREQ(font->name, "DejaVu Sans");
            EXPECT_EQ(font->height, 18);
            EXPECT_GT(Width(font, "abc"), 18);
        }
    }
}

} // namespace

// A colour emoji font (bitmap strikes of 109 pixels, in colour only) draws its glyphs at the
// size asked, in the pen's colour: it answered 0, measured its advances and drew nothing.
// Opened as a file and as the system's "emoji" family; skipped where it is not installed.
TEST_F(FontTest, ColourEmojiFontDrawsItsGlyphsAtTheSizeAsked)
{
    const char *const emoji = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
    if (!std::ifstream(emoji)) GTEST_SKIP() << "no Noto Color Emoji (fonts-noto-color-emoji)";
    const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600
    struct Ink {
        int pixels, minX, maxX, minY, maxY;
    };
    // The pen starts at 10, 10 on a plane far larger than either size, so ink that strays outside
    // the cell is seen and not cut off.
    auto draw = [&](lvFont *font, bool mono) {
        Plane plane(160, 160, mono ? LV_PLANE_MASK1 : LV_PLANE_ALPHA8);
        lvFontPlane view = plane.View();
        EXPECT_EQ(RenderFontText(&fm, font, &view, 10, 10, smile.data(), smile.size(), mono ? 0 : LV_FONTSTYLE_ANTIALIAS,
                                 0, LV_ENCODING_UTF8, nullptr),
                  0);
        // The limits start reversed so that the first inked pixel sets all four. If nothing is
        // drawn, the height comes out as -1 - 1000 + 1 = -1000 and the size checks fail.
        Ink ink{0, 1000, -1, 1000, -1};
        for (int y = 0; y < plane.height; y++)
            for (int x = 0; x < plane.width; x++)
                if (plane.At(x, y)) {
                    ink.pixels++;
                    ink.minX = std::min(ink.minX, x), ink.maxX = std::max(ink.maxX, x);
                    ink.minY = std::min(ink.minY, y), ink.maxY = std::max(ink.maxY, y);
                }
        return ink;
    };
    struct Way {
        const char *name, *loaders;
    } ways[] = {{emoji, "inbuilt"}, {"emoji", "native"}};
    for (const Way &w : ways) {
        SCOPED_TRACE(w.name);
        for (int size : {24, 48}) {
            lvFont *font = nullptr;
            int code = OpenFontByName(&fm, w.name, size, 1, 0, 0, nullptr, 0, w.loaders, "", &font);
            // Only the system family may be absent. The file row comes first, so its checks have
            // already run when this ends the test.
            if (code && w.loaders == std::string("native")) GTEST_SKIP() << "fontconfig names no emoji family";
            ASSERT_EQ(code, 0);
            EXPECT_EQ(font->height, size);
            for (bool mono : {false, true}) {
                Ink ink = draw(font, mono);
                // The face's round smiley fills most of its cell.
                const int high = ink.maxY - ink.minY + 1, wide = ink.maxX - ink.minX + 1;
                EXPECT_GT(ink.pixels, size * size / 3) << size << " mono " << mono;
                // A quarter of the size is allowed either way, 18 to 30 for size 24, as a strike
                // shrunk to the cell need not fill it exactly; glyphs left at their 109 pixels
                // would fail.
                EXPECT_NEAR(high, size, size / 4) << size;
                EXPECT_NEAR(wide, size, size / 4) << size;
                EXPECT_GE(ink.minY, 10 - 1) << "drawn below the text's top";
                EXPECT_LE(ink.maxY, 10 + size + 1) << "drawn above the text's bottom";
            }
            const int advance = Width(font, smile);
            EXPECT_NEAR(advance, size, size / 4);
            // The advance is a whole number of pixels, so two glyphs add up with no fraction or
            // kerning between them.
            EXPECT_EQ(Width(font, smile + smile), 2 * advance);
            // Laid out as text, in white: the smiley keeps its own yellow face and dark
            // eyes; a letter the face lacks takes the pen's colour.
            lvTextOptions o;
            // The defaults are filled in first and the fields below then replace some of them. The
            // options only point at the text, so the string must stay alive until LayoutText
            // returns.
            InitTextOptions(&o, 1);
            o.objectType = LV_TEXT_TEXTOUT;
            o.style.style = FORM_ANTIALIAS;
            o.style.colour = 0xFFFFFF;
            const std::string text = smile + "!";
            o.text = text.data();
            o.length = text.size();
            lvTextImage image;
            ASSERT_EQ(LayoutText(&fm, font, &o, &image), 0);
            int yellow = 0, dark = 0, shown = 0;
            for (size_t i = 0; i < image.rgb.size(); i++) {
                // Partly covered edge pixels are left out, and only fully opaque ones are judged
                // by colour.
                if (image.alpha[i] < 255) continue;
                const uint32_t c = image.rgb[i];
                const int r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
                shown++;
                // The white "!" has a blue part of 255, so it counts as neither yellow nor dark. A
                // smiley painted in the pen's white would leave both counts at 0.
                yellow += r > 200 && g > 140 && b < 100;
                dark += r < 120 && g < 120 && b < 120;
            }
            // The letter's white pixels are part of shown, so a third is asked for and not nearly
            // all.
            EXPECT_GT(yellow, shown / 3) << size;
            EXPECT_GT(dark, 0) << size;
        }
    }
}

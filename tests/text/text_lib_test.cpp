// The text library's state: the font manager made at open with topaz current,
// font objects and their errors, the measuring of styled text (the synthetic
// styles and the extensions of borders and shadows), and the command table
// and constants by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/lvplatform.h"
#include "platform/lvplatform_menus.h"
#include "runtime/container.h"
#include "runtime/errors.h"
#include "runtime/startup.h"
#include "text/lib_text.h"
#include "text/lvtextlib.h"
#include "text/lvtruetype.h"
#include "vm/lvvm.h"

namespace {

// Exercises the text library's shared state: the font list, the current font and style, and the
// table of font objects. Each fixture test runs between a fresh OpenTextEngine and a matching
// close. GetTextLibrary and GetFontStyle hand out that shared state, so a test picks a font with
// SelectTextFont or edits the style in place, then reads the effect back through Measure. The last
// two tests stand apart from the fixture: one opens the library through a VM state, the other only
// reads the command and constant tables.
class TextLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDrawingDefaults();
        // A failed ASSERT here makes gtest skip the test body, so tests may rely on T() and its
        // topaz font being there.
        ASSERT_EQ(OpenTextEngine(nullptr, nullptr), 0);
    }
    void TearDown() override
    {
        CloseTextEngine();
        FreeObjectTypes();
    }
    lvTextLibrary *T() { return GetTextLibrary(); }
    // Goes straight to the engine's font list and makes no font object. Tests do not close the
    // result: asking again with the same name, size and cache value gives the same pointer. EXPECT
    // is used because gtest's ASSERT cannot return from a function with a value.
    lvFont *Open(const char *name, int size, int cache = 1)
    {
        lvFont *font = nullptr;
        EXPECT_EQ(OpenFontByName(&T()->fonts, name, size, cache, 0, 0, nullptr, 0,
                                 EngineToLoaderList(FONTENGINE_INBUILT), "", &font), 0);
        return font;
    }
    // Measures in the current font with a copy of the current style, so the style bits passed here
    // do not stick to the shared style. Border and shadow sizes still come from that style.
    lvTextMetrics Measure(const char *text, int style, int charSpacing = 0)
    {
        lvFontStyle s = *GetFontStyle();
        s.style = style;
        lvTextMetrics m;
        EXPECT_EQ(MeasureStyledText(1, charSpacing, &s, &m, text, strlen(text)), 0);
        return m;
    }
};

TEST_F(TextLib, OpensWithTopazCurrentAndTheDefaultStyle)
{
    lvFont *topaz = T()->currentFont;
    ASSERT_NE(topaz, nullptr);
    EXPECT_EQ(topaz, T()->fonts.topaz);
    EXPECT_EQ(topaz->height, 8);
    EXPECT_EQ(FontTypeOf(topaz), FONTTYPE_BITMAP);
    const lvFontStyle *s = GetFontStyle();
    EXPECT_EQ(s->style, FORM_NORMAL);
    EXPECT_EQ(s->colour, 0xFFFFFFu);
    EXPECT_EQ(s->secondColour, 0xFFFFFFu);
    EXPECT_EQ(s->borderColour, 0x0093DDu);
    EXPECT_EQ(s->shadowSize, 4);
    EXPECT_EQ(s->shadowDirection, SHDWSOUTHEAST);
    EXPECT_EQ(s->borderSize, 2);
    EXPECT_EQ(FindObjectType(LV_TYPE_FONT) != nullptr, true);
    EXPECT_STREQ(FindObjectType(LV_TYPE_FONT)->pluralName, "Fonts");
    EXPECT_STREQ(FindObjectType(LV_TYPE_TEXTOBJECT)->pluralName, "Text objects");
    // Opening again starts afresh.
    lvFontObject *o = nullptr;
    // Leaves an object in the table so that the null fontObjects check after reopening means
    // something. TearDown closes this second engine, keeping opens and closes paired.
    ASSERT_EQ(AddFontObject(3, false, topaz, &o), 0);
    CloseTextEngine();
    FreeObjectTypes();
    ASSERT_EQ(OpenTextEngine(nullptr, nullptr), 0);
    EXPECT_EQ(T()->fontObjects, nullptr);
}

// Menu labels are drawn with the text library open. The built-in face has no Cyrillic or
// Georgian: such characters come from a system font that has them, so two different
// letters draw differently (the face alone drew both as the same box), and a label that
// mixes scripts is as wide as its parts.
TEST_F(TextLib, MenuLabelsInOtherScriptsDrawInASystemFontThatHasThem)
{
    // Probes with U+0416, the same letter as the first label below (UTF-8 D0 96). The family name
    // found is not used further; only success matters.
    char family[256];
    if (!FindSystemFamilyForCharacter(0x416, family, sizeof family)) GTEST_SKIP() << "no font with Cyrillic";
    // Builds a one-node menu model and returns the label's width and a copy of its mask, one byte
    // per pixel. The copy is taken before FreeMenuModel because the mask is reached through the
    // model. Without a model or mask the result is width 0 and an empty string, which the width
    // check in the loop catches.
    auto label = [](const char *text) {
        lvMenuModelBuilder *b = nullptr;
        EXPECT_EQ(BeginMenuModel(&b, 1, 0), 0);
        lvMenuNodeSource source = {text, nullptr, nullptr, 0};
        EXPECT_EQ(AddMenuNode(b, &source, 0), 0);
        lvMenuModel *m = FinishMenuModel(b, 0);
        std::string mask;
        int width = 0;
        if (m && m->nodes[0].labelMask) {
            width = m->nodes[0].labelWidth;
            mask.assign((const char *)m->nodes[0].labelMask, (size_t)width * m->nodes[0].labelHeight);
        }
        FreeMenuModel(m);
        return std::make_pair(width, mask);
    };
    // UTF-8 for U+0416 and U+0424 (Cyrillic), then U+10D0 and U+10D1 (Georgian).
    struct Pair { const char *a, *b; } pairs[] = {{"\xD0\x96", "\xD0\xA4"}, {"\xE1\x83\x90", "\xE1\x83\x91"}};
    for (const Pair &p : pairs) {
        auto a = label(p.a), b = label(p.b);
        ASSERT_GT(a.first, 0) << p.a;
        EXPECT_NE(a.second, b.second) << p.a << " and " << p.b << " draw the same";
    }
    auto latin = label("File"), cyrillic = label("\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB"),
         mixed = label("File\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB");
    EXPECT_NEAR(mixed.first, latin.first + cyrillic.first, 2);
}

// A menu label's mnemonic is drawn as a line under its character: "&File" is "File" with
// a line below the baseline under the F alone, "Fi&le" under the l alone.
TEST_F(TextLib, AMenuLabelsMnemonicIsUnderlinedUnderItsCharacter)
{
    struct Drawn {
        int width = 0, height = 0;
        std::vector<uint8_t> mask;
    };
    // Returns size and mask together so that a marked label can be compared with the plain one
    // pixel by pixel.
    auto label = [](const char *title) {
        Drawn d;
        lvMenuModelBuilder *b = nullptr;
        EXPECT_EQ(BeginMenuModel(&b, 1, 0), 0);
        lvMenuNodeSource source = {title, nullptr, nullptr, 0};
        EXPECT_EQ(AddMenuNode(b, &source, 0), 0);
        lvMenuModel *m = FinishMenuModel(b, 0);
        if (m && m->nodes[0].labelMask) {
            d.width = m->nodes[0].labelWidth, d.height = m->nodes[0].labelHeight;
            d.mask.assign(m->nodes[0].labelMask, m->nodes[0].labelMask + (size_t)d.width * d.height);
        }
        FreeMenuModel(m);
        return d;
    };
    // The widths of the prefixes locate the characters: "l" starts about where "Fi" ends and stops
    // about where "Fil" ends.
    Drawn plain = label("File"), f = label("F"), fi = label("Fi"), fil = label("Fil");
    ASSERT_GT(plain.width, 0);
    // Columns the line may occupy, with a little slack for the l. If "Fi" were 9 wide and "Fil"
    // 12, changed pixels would have to lie in columns 7 to 13.
    struct Case { const char *title; int from, to; } cases[] = {{"&File", 0, f.width}, {"Fi&le", fi.width - 2, fil.width + 1}};
    for (const Case &c : cases) {
        Drawn marked = label(c.title);
        // The ampersand must add no width. Equal sizes are asserted, not just expected, because
        // the loops index both masks with the plain label's dimensions.
        ASSERT_EQ(marked.width, plain.width) << c.title;
        ASSERT_EQ(marked.height, plain.height) << c.title;
        // The starting values lie outside the mask so that the first changed pixel sets them all.
        // lowestRow keeps the smallest y, the topmost changed row, so checking it against half the
        // height places the whole line in the lower half.
        int changed = 0, lowestRow = plain.height, left = plain.width, right = -1;
        for (int y = 0; y < plain.height; y++)
            for (int x = 0; x < plain.width; x++)
                if (marked.mask[(size_t)y * plain.width + x] != plain.mask[(size_t)y * plain.width + x]) {
                    changed++;
                    lowestRow = std::min(lowestRow, y);
                    left = std::min(left, x), right = std::max(right, x);
                    // The line is drawn at full coverage. Where it crosses a glyph pixel that is
                    // already 255, nothing differs and the pixel is not counted.
                    EXPECT_EQ(marked.mask[(size_t)y * plain.width + x], 255) << c.title << " " << x << "," << y;
                }
        EXPECT_GT(changed, 2) << c.title << ": no line drawn";
        EXPECT_GE(lowestRow, plain.height / 2) << c.title << ": the line lies low";
        EXPECT_GE(left, c.from) << c.title;
        EXPECT_LE(right, c.to) << c.title;
    }
}

TEST_F(TextLib, FontObjectsAndTheirErrors)
{
    lvFont *sans = Open(LV_SANS_DEFAULT, 20);
    lvFont *serif = Open(LV_SERIF_DEFAULT, 20);
    ASSERT_TRUE(sans && serif);
    lvFontObject *a = nullptr, *b = nullptr, *h = nullptr;
    ASSERT_EQ(AddFontObject(1, false, sans, &a), 0);
    ASSERT_EQ(AddFontObject(1, false, serif, &b), 0); // replaces the first
    // With true as the second argument the object is found by the id taken from its own header,
    // not by the number 0, which the cases below expect to be missing.
    ASSERT_EQ(AddFontObject(0, true, sans, &h), 0);
    // Object 1, counted once although it was added twice, and h.
    EXPECT_EQ(CountObjectsOfType(LV_TYPE_FONT), 2);
    lvFontObject *found = nullptr;
    ASSERT_EQ(FindFontById({1, nullptr}, &found), 0);
    EXPECT_EQ(found->font, serif);
    ASSERT_EQ(FindFontById(GetObjectIdOf(&h->header), &found), 0);
    EXPECT_EQ(found, h);

    struct Case {
        lvObjectId id;
        // A number that was not added, the number 0, and a pointer that is no font object; the
        // array's own address serves as that pointer. A bad pointer id gives a different error
        // from a bad number.
        int code;
    } missing[] = {{{7, nullptr}, ERR_FINDFONT2}, {{0, nullptr}, ERR_FINDFONT2}, {{0, (void *)&missing}, ERR_FINDARRAY}};
    for (const Case &c : missing) {
        EXPECT_EQ(FindFontById(c.id, &found), c.code);
        // A failed lookup must clear the result: on the first pass found still points at h.
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(RemoveFontObject(c.id), c.code);
    }
    // Fails once more with 7 so that the error text names that id; the loop ended on the pointer
    // case.
    EXPECT_EQ(FindFontById({7, nullptr}, &found), ERR_FINDFONT2);
    char text[200];
    GetErrorText(ERR_FINDFONT2, text, sizeof text);
    EXPECT_STREQ(text, "Could not find font 7!");

    // A removed object's font stays usable as the current font.
    SelectTextFont(serif);
    ASSERT_EQ(RemoveFontObject({1, nullptr}), 0);
    EXPECT_EQ(FindFontById({1, nullptr}, &found), ERR_FINDFONT2);
    lvTextMetrics m = Measure("Ab", 0);
    EXPECT_GT(m.advance, 0);
    // Height 20 shows that the serif font is still the one measured; falling back to topaz would
    // give 8.
    EXPECT_EQ(m.height, 20);
    EXPECT_EQ(CountObjectsOfType(LV_TYPE_FONT), 1);
}

TEST_F(TextLib, AnotherCacheValueGivesASecondFont)
{
    lvFont *cached = Open(LV_SANS_DEFAULT, 17, 1);
    lvFont *uncached = Open(LV_SANS_DEFAULT, 17, 0);
    EXPECT_NE(cached, uncached);
    EXPECT_EQ(Open(LV_SANS_DEFAULT, 17, 1), cached);
    // A character map the face lacks is refused, even with the face cached.
    lvFont *font = nullptr;
    // Name, size and cache value match a font that is already open, so only the character map can
    // cause the refusal. A lookup that ignored the map would return the open font.
    EXPECT_EQ(OpenFontByName(&T()->fonts, LV_SANS_DEFAULT, 17, 1, 0, CHARMAP_ADOBECUSTOM, nullptr, 0, "inbuilt", "",
                             &font),
              ERR_OPENFONT);
}

TEST_F(TextLib, SelectingAFontResetsTheStyle)
{
    GetFontStyle()->style = FORM_BOLD | FORM_SHADOW;
    SelectTextFont(Open(LV_MONOSPACE_DEFAULT, 12));
    EXPECT_EQ(GetFontStyle()->style, FORM_NORMAL);
    // Null selects topaz.
    SelectTextFont(nullptr);
    EXPECT_EQ(T()->currentFont, T()->fonts.topaz);
}

TEST_F(TextLib, TopazMeasuresWithSyntheticStyles)
{
    const lvFont *topaz = T()->fonts.topaz;
    lvTextMetrics plain = Measure("abc", FORM_NORMAL);
    // Topaz is 8 pixels a character: 3 * 8 = 24. Spacing of 2 is added after each character, the
    // last included, so the next check expects 24 + 3 * 2 = 30.
    EXPECT_EQ(plain.advance, 24);
    EXPECT_EQ(plain.height, 8);
    EXPECT_EQ(Measure("abc", 0, 2).advance, 30);
    EXPECT_EQ(Measure("", 0).advance, 0);

    lvTextMetrics bold = Measure("abc", FORM_BOLD);
    // Synthetic bold smears the glyphs one pixel to the right and leaves the advance alone, so
    // bold text keeps its character positions.
    EXPECT_EQ(bold.maxX, plain.maxX + 1);
    EXPECT_EQ(bold.advance, plain.advance);
    // Anti-aliased bold is not smeared a pixel further.
    EXPECT_EQ(Measure("abc", FORM_BOLD | FORM_ANTIALIAS).maxX, plain.maxX);
    lvTextMetrics italic = Measure("abc", FORM_ITALIC);
    // The slant is one pixel for two rows, measured from the baseline: rows above move right, rows
    // below move left. With a height of 8 and a baseline of 6, maxX would grow by 3 and minX
    // shrink by 1.
    EXPECT_EQ(italic.maxX, plain.maxX + topaz->baseline / 2);
    EXPECT_EQ(italic.minX, plain.minX + (topaz->height - topaz->baseline) / -2);
    // NORMAL with other bits is plain.
    lvTextMetrics normal = Measure("abc", FORM_NORMAL | FORM_BOLD);
    EXPECT_EQ(normal.maxX, plain.maxX);
    // maxX is the last pixel column, hence the + 1 to compare it with an advance.
    EXPECT_EQ(plain.totalWidth, std::max(plain.advance, plain.maxX + 1));
}

TEST_F(TextLib, FreeTypeFacesMeasureTheirOwnStyles)
{
    lvFont *sans = Open(LV_SANS_DEFAULT, 20);
    SelectTextFont(sans);
    lvFontExtent e;
    // Expected values come from measuring the font directly, so the test does not depend on
    // particular glyph widths. The font layer has its own LV_FONTSTYLE bits, distinct from the
    // FORM bits of a text style.
    ASSERT_EQ(MeasureFontText(&T()->fonts, sans, "Wave", 4, LV_FONTSTYLE_BOLD | LV_FONTSTYLE_ANTIALIAS, 0, 1, &e), 0);
    lvTextMetrics m = Measure("Wave", FORM_BOLD | FORM_ANTIALIAS);
    EXPECT_EQ(m.advance, e.advance);
    EXPECT_EQ(m.maxX, e.maxX);
    EXPECT_EQ(m.minX, e.minX);
    // Hard-edged bold is the synthetic one: the plain glyphs, one pixel wider.
    ASSERT_EQ(MeasureFontText(&T()->fonts, sans, "Wave", 4, 0, 0, 1, &e), 0);
    m = Measure("Wave", FORM_BOLD);
    EXPECT_EQ(m.advance, e.advance);
    EXPECT_EQ(m.maxX, e.maxX + 1);
    EXPECT_EQ(m.minX, e.minX);
}

TEST_F(TextLib, BordersAndShadowsWidenTheExtensions)
{
    lvFontStyle s = *GetFontStyle();
    lvTextMetrics m;
    s.style = FORM_BORDER;
    s.borderSize = 3;
    ASSERT_EQ(MeasureStyledText(1, 0, &s, &m, "x", 1), 0);
    // Top and left extensions are negative, bottom and right positive. The copied style also holds
    // a shadow size, which must not count without FORM_SHADOW.
    EXPECT_EQ(std::vector<int>({m.topExtension, m.bottomExtension, m.leftExtension, m.rightExtension}),
              std::vector<int>({-3, 3, -3, 3}));
    // top, bottom, left, right for a shadow of 5 in each direction.
    struct Case {
        int direction;
        std::vector<int> extensions;
    } cases[] = {
        {SHDWNORTH, {-5, 0, 0, 0}},  {SHDWNORTHEAST, {-5, 0, 0, 5}}, {SHDWEAST, {0, 0, 0, 5}},
        {SHDWSOUTHEAST, {0, 5, 0, 5}}, {SHDWSOUTH, {0, 5, 0, 0}},     {SHDWSOUTHWEST, {0, 5, -5, 0}},
        {SHDWWEST, {0, 0, -5, 0}},   {SHDWNORTHWEST, {-5, 0, -5, 0}}, {12, {0, 5, 0, 5}},
    };
    // Border size 3 stays in the style throughout but must not count without FORM_BORDER. The last
    // case, 12, is none of the eight directions and is treated as south-east.
    for (const Case &c : cases) {
        s.style = FORM_SHADOW;
        s.shadowSize = 5;
        s.shadowDirection = c.direction;
        ASSERT_EQ(MeasureStyledText(1, 0, &s, &m, "x", 1), 0);
        EXPECT_EQ(std::vector<int>({m.topExtension, m.bottomExtension, m.leftExtension, m.rightExtension}),
                  c.extensions)
            << c.direction;
    }
    // Both: the shadow adds to the border.
    s.style = FORM_SHADOW | FORM_BORDER;
    // The loop left the direction at 12 and the shadow size at 5. Bottom and right become 3 + 5 =
    // 8, while top and left keep only the border's -3.
    s.shadowDirection = SHDWSOUTHEAST;
    ASSERT_EQ(MeasureStyledText(1, 0, &s, &m, "x", 1), 0);
    EXPECT_EQ(std::vector<int>({m.topExtension, m.bottomExtension, m.leftExtension, m.rightExtension}),
              std::vector<int>({-3, 8, -3, 8}));
}

TEST_F(TextLib, ClampTextStyle)
{
    // Sizes are held to 1 to 64: 0 and -4 become 1, 65 and 100 become 64. A direction outside the
    // eight, such as -1 or 8, becomes south-east, and values in range pass unchanged.
    struct Case {
        int shadow, border, direction;
        int wantShadow, wantBorder, wantDirection;
    } cases[] = {
        {0, -4, -1, 1, 1, SHDWSOUTHEAST}, {65, 100, 8, 64, 64, SHDWSOUTHEAST}, {7, 9, SHDWWEST, 7, 9, SHDWWEST},
    };
    for (const Case &c : cases) {
        lvFontStyle s{};
        s.shadowSize = c.shadow, s.borderSize = c.border, s.shadowDirection = c.direction;
        ClampTextStyle(&s);
        EXPECT_EQ(s.shadowSize, c.wantShadow);
        EXPECT_EQ(s.borderSize, c.wantBorder);
        EXPECT_EQ(s.shadowDirection, c.wantDirection);
    }
}

// A declared font: OpenFont called by name with the size and the options of
// the packed flags.
TEST(TextLibPreload, DeclaredFontsOpenThroughOpenFont)
{
    // This test does not use the fixture, so it sets up and tears down the library itself.
    SetDrawingDefaults();
    lvState *L = NewVMState();
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(OpenTextCommands(L), 0);
    lvPreloadRun run = {L};
    // The flags pack several options: the engine in the low bits, 0x10000 for no cache, 0x20000
    // for a size in points, and the character map in the top byte. The second case is thus 4 |
    // 0x10000 = 0x10004, and the fourth is 9 << 24 = 0x09000000.
    struct Case {
        uint32_t identifier, size, flags;
        const char *file;
        int code;
        int cached;
    } cases[] = {
        {1, 15, FONTENGINE_INBUILT, LV_MONOSPACE_DEFAULT, 0, 1},
        {2, 15, FONTENGINE_INBUILT | 0x10000, LV_MONOSPACE_DEFAULT, 0, 0}, // no cache: a font of its own
        {3, 8, 0x20000, LV_BITMAP_DEFAULT, ERR_WRONGUSAGE, 0},              // topaz in points
        {4, 15, (uint32_t)CHARMAP_ADOBECUSTOM << 24, LV_SANS_DEFAULT, ERR_OPENFONT, 0},
    };
    // Indexed by identifier, so slot 0 stays null. Only identifiers 1 and 2 succeed; a further
    // successful case with a higher number needs a larger array.
    lvFont *fonts[3] = {};
    for (const Case &c : cases) {
        lvLinkedObject object{};
        object.type = 9;
        object.identifier = c.identifier;
        object.optionValue = c.size;
        object.optionFlags = c.flags;
        int keeps = 0;
        EXPECT_EQ(PreloadLinkedFont(&run, &object, c.file, &keeps), c.code) << c.identifier;
        lvFontObject *found = nullptr;
        if (c.code) {
            // A declared font that fails to open must leave no object behind under its identifier.
            EXPECT_EQ(FindFontById({(int)c.identifier, nullptr}, &found), ERR_FINDFONT2);
            continue;
        }
        ASSERT_EQ(FindFontById({(int)c.identifier, nullptr}, &found), 0);
        EXPECT_EQ(found->font->size, (int)c.size);
        // The font reports the name of the face, not the built-in alias it was opened with.
        EXPECT_STREQ(found->font->name, "Bitstream Vera Sans Mono");
        EXPECT_EQ(found->font->cacheEntry->cacheFlag, c.cached);
        fonts[c.identifier] = found->font;
    }
    EXPECT_NE(fonts[1], fonts[2]);
    // The commands are closed while the VM state they were opened in still exists, and the object
    // types go last, as in the fixture.
    CloseTextCommands(L, 1);
    CloseVMState(L);
    FreeObjectTypes();
}

TEST(TextLibTables, CommandsInOrderAndConstants)
{
    const char *const names[] = {
        "Print", "NPrint", "TextOut", "Locate", "SetMargins", "AddTab", "ResetTabs", "TextWidth", "TextHeight",
        "TextExtent", "GetKerningPair", "SetFont", "OpenFont", "CloseFont", "UseFont", "CreateFont",
        "GetAvailableFonts", "FreeGlyphCache", "AddFontPath", "GetCharMaps", "SetFontColor", "GetFontColor",
        "SetBulletColor", "GetBulletColor", "SetFontStyle", "GetFontStyle", "UseFormatTags", "InKeyStr",
        "CreateTextObject", "DisplayTextObject", "FreeTextObject", "CopyTextObject", "ScaleTextObject",
        "RotateTextObject", "TransformTextObject",
    };
    std::vector<std::string> want(std::begin(names), std::end(names)), got;
    // The table ends at an entry with a null name. Comparing whole vectors checks the order as
    // well, and catches extra or missing commands.
    for (const lvCommandEntry *e = GetTextCommands(); e->name; e++) {
        got.push_back(e->name);
        EXPECT_NE(e->func, nullptr) << e->name;
    }
    EXPECT_EQ(got, want);

    std::map<std::string, const lvConstantEntry *> constants;
    for (const lvConstantEntry *c = GetTextConstants(); c->name; c++) {
        // Checked before storing, since a second entry of the same name would silently replace the
        // first in the map.
        EXPECT_EQ(constants.count(c->name), 0u) << c->name;
        constants[c->name] = c;
    }
    const std::map<std::string, double> numbers = {
        {"FONT", 43}, {"TEXTOBJECT", 8}, {"PRINT", 11}, {"HEXNUMERICAL", 4}, {"ATTRFONTFORMAT", 128},
        {"ATTRFONTTRANSPARENTPEN", 115}, {"FONTENGINE_INBUILT", 4}, {"FONTTYPE_PLUGIN", 4},
        {"FONTWEIGHT_ULTRABLACK", 215}, {"FONTWEIGHT_DEMIBOLD", 180}, {"FONTSLANT_OBLIQUE", 110},
        {"BULLET_HOLLOWCIRCLE", 23}, {"BULLET_UROMANDOUBLE", 22}, {"FRAMEMODE_SINGLE", 1},
        {"CHARMAP_ADOBECUSTOM", 9}, {"CHARMAP_APPLEROMAN", 12},
    };
    for (const auto &[name, value] : numbers) {
        // Must be an ASSERT: indexing the map with an absent name would insert a null pointer,
        // which the next lines would dereference.
        ASSERT_TRUE(constants.count(name)) << name;
        // A null string marks a constant as numeric.
        EXPECT_EQ(constants[name]->string, nullptr) << name;
        EXPECT_EQ(constants[name]->number, value) << name;
    }
    const std::map<std::string, std::string> strings = {
        {"BITMAP_DEFAULT", ":::default_bitmap"}, {"TRUETYPE_DEFAULT", ":::default_truetype"},
        {"SANS", ":::default_sans"}, {"SERIF", ":::default_serif"}, {"MONOSPACE", ":::default_mono"},
    };
    for (const auto &[name, value] : strings) {
        ASSERT_TRUE(constants.count(name)) << name;
        EXPECT_STREQ(constants[name]->string, value.c_str()) << name;
    }
}

}  // namespace

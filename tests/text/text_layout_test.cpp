// Text layout against hand-worked layouts in topaz (8 x 8 cells, baseline 6):
// word wrapping, tab stops, soft hyphens and zero-width spaces, alignment,
// format tags and their errors, list bullets and numbers; then the text image
// pixel by pixel against the topaz glyph source and a plain FreeType render.
#include <gtest/gtest.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/objects.h"
#include "text/lvtextlayout.h"
#include "text/lvtruetype.h"
#include "tests/text/topaz_source.h"

namespace {

// A run reduced to what the tests compare. The text is copied out of the run, so a view can be
// kept after its layout has gone, as the wrap table test does with its first result.
struct RunView {
    std::string text;
    int x, y;
    bool operator==(const RunView &o) const { return text == o.text && x == o.x && y == o.y; }
};
// Lets googletest print the runs of a failed comparison in readable form. It has to stand in the
// same namespace as RunView to be found.
std::ostream &operator<<(std::ostream &os, const RunView &r) { return os << "{" << r.text << "," << r.x << "," << r.y << "}"; }

// Gives each test a font manager and one set of options, which Lay and Runs use again on every
// call. A field set for one text therefore holds for the next one until the test changes it, and
// the wrap and tab tables can be read from the options after a call.
class Layout : public ::testing::Test {
protected:
    lvFontManager fm{};
    lvTextOptions o;
    void SetUp() override
    {
        // If this fails, googletest skips the test body, so no test lays text out with a manager
        // that did not start.
        ASSERT_EQ(InitFontManager(&fm), 0);
        // The second argument is the encoding: 1 reads the text as UTF-8 and 0 as ISO-8859-1, as
        // the bad UTF-8 cases further down show.
        InitTextOptions(&o, 1);
        o.objectType = LV_TYPE_TEXTOBJECT;
        o.style.style = FORM_NORMAL;
        o.style.colour = 0xFFFFFF;
        o.style.secondColour = 0xFFFFFF;
        o.style.shadowSize = 4;
        o.style.shadowDirection = SHDWSOUTHEAST;
        o.style.borderSize = 2;
    }
    void TearDown() override { DoneFontManager(&fm); }
    // Holds the characters that the options point at. The argument of Lay is often a temporary
    // that ends with the calling statement, while the options are passed on to RenderTextRuns
    // after it.
    std::string text;
    // Takes the road in two steps: it builds the runs but draws nothing. Without a font the text
    // is laid out in topaz, which is what makes every character 8 wide in the hand-worked numbers.
    int Lay(const std::string &t, lvTextLayout *layout, lvFont *font = nullptr)
    {
        text = t;
        o.text = text.data();
        o.length = text.size();
        return LayoutTextRuns(&fm, font, &o, layout);
    }
    std::vector<RunView> Runs(const std::string &t, lvFont *font = nullptr)
    {
        lvTextLayout layout;
        EXPECT_EQ(Lay(t, &layout, font), 0) << t;
        return Views(layout);
    }
    // Follows the list in its own order and keeps bullets as runs of their own, so a list item
    // shows up as a bullet followed by its text.
    static std::vector<RunView> Views(const lvTextLayout &layout)
    {
        std::vector<RunView> v;
        for (lvTextRun *r = layout.runs; r; r = r->next) v.push_back({std::string(r->text, r->length), r->x, r->y});
        return v;
    }
    // Text runs only (bullets left out).
    static std::vector<RunView> TextRuns(const lvTextLayout &layout)
    {
        std::vector<RunView> v;
        for (lvTextRun *r = layout.runs; r; r = r->next)
            if (!r->bulletType) v.push_back({std::string(r->text, r->length), r->x, r->y});
        return v;
    }
};

TEST_F(Layout, WordsWrapWhenTheLineWouldPassTheWidth)
{
    // A wrap width of 0 means no wrapping. The seven characters of "aaa bbb" are 56 wide, so 56
    // holds them and 55 does not. The blank at a break stays at the end of the line it closes, and
    // the next line starts at x 0.
    struct Case {
        const char *text;
        int wrap;
        std::vector<RunView> runs;
    } cases[] = {
        {"Hi there", 0, {{"Hi there", 0, 0}}},
        // A line exactly as wide as the wrap width fits.
        {"aaa bbb", 56, {{"aaa bbb", 0, 0}}},
        {"aaa bbb", 55, {{"aaa ", 0, 0}, {"bbb", 0, 8}}},
        {"aaa bbb ccc dd", 64, {{"aaa bbb ", 0, 0}, {"ccc dd", 0, 8}}},
        // A word longer than the width overflows where it is.
        {"abcdefghij", 40, {{"abcdefghij", 0, 0}}},
        {"ab abcdefghij c", 40, {{"ab ", 0, 0}, {"abcdefghij ", 0, 8}, {"c", 0, 16}}},
        // Line feeds end lines; carriage returns vanish.
        {"ab\r\ncd", 0, {{"ab", 0, 0}, {"cd", 0, 8}}},
    };
    for (const Case &c : cases) {
        o.wrapWidth = c.wrap;
        EXPECT_EQ(Runs(c.text), c.runs) << c.text << " wrapped at " << c.wrap;
    }
}

TEST_F(Layout, TheRecordedWrapTableLaysTheSameLinesOutAgain)
{
    o.wrapWidth = 80;
    lvTextLayout first;
    ASSERT_EQ(Lay("one two three four five six", &first), 0);
    std::vector<RunView> lines = Views(first);
    // Counting words from 0, the entries are the words that open a new line. "one two three" would
    // be 104 wide, so word 2 moves down; "three four" is exactly 80 and fits, so the next break is
    // before word 4.
    EXPECT_EQ(o.wrapTable, (std::vector<int>{2, 4}));
    // Replayed without a width, the breaks come from the table alone.
    o.wrapWidth = 0;
    // The table recorded by the first call is still in the options and now serves as input, so
    // nothing may clear it between the two calls.
    o.wrapTableGiven = 1;
    lvTextLayout again;
    ASSERT_EQ(Lay("one two three four five six", &again), 0);
    EXPECT_EQ(Views(again), lines);
}

TEST_F(Layout, TabsGoToTheNextStopOrTheNextLine)
{
    o.objectType = LV_TEXT_TEXTOUT;
    // Without stops a tab of TEXTOUT is a blank.
    EXPECT_EQ(Runs("a\tb"), (std::vector<RunView>{{"a b", 0, 0}}));
    // Stops are pixel positions in rising order, and tabCount says how many of them count. After
    // "a" ends at 8 the first stop to its right is 40, and after "b" ends at 48 it is 100.
    o.tabs[0] = 40, o.tabs[1] = 100, o.tabCount = 2;
    EXPECT_EQ(Runs("a\tb\tc"), (std::vector<RunView>{{"a", 0, 0}, {"b", 40, 0}, {"c", 100, 0}}));
    // One entry is recorded for each tab: the index of the stop it went to, or -1 when it moved to
    // the next line.
    EXPECT_EQ(o.tabTable, (std::vector<int>{0, 1}));
    // A tab past the last stop moves to the next line.
    EXPECT_EQ(Runs("a\tb\tc\td"), (std::vector<RunView>{{"a", 0, 0}, {"b", 40, 0}, {"c", 100, 0}, {"d", 0, 8}}));
    EXPECT_EQ(o.tabTable, (std::vector<int>{0, 1, -1}));
    // A stop at or past the wrap width is not taken.
    o.wrapWidth = 100;
    EXPECT_EQ(Runs("a\tb\tc"), (std::vector<RunView>{{"a", 0, 0}, {"b", 40, 0}, {"c", 0, 8}}));
    // PRINT on a display without stops: every tab is a new line.
    o.wrapWidth = 0;
    // With the count at 0 the old positions in the array no longer matter. The same text that gave
    // a blank under TEXTOUT breaks the line under PRINT.
    o.tabCount = 0;
    o.objectType = LV_TEXT_PRINT;
    EXPECT_EQ(Runs("a\tb"), (std::vector<RunView>{{"a", 0, 0}, {"b", 0, 8}}));

    // PRINT between margins, the cursor at the left one: the stops are absolute, x and
    // the wrap width count from the left margin (margins 400 and 600 wrap at 201).
    struct Case {
        // With a left margin of 400 the stops 380, 450 and 570 lie at -20, 50 and 170. The text
        // "ab" ends at 16, so stop 0 is behind it and the tabs take stops 1 and 2. In the next row
        // "abcd" ends at 32, past 420 - 400 = 20, and 601 - 400 = 201 is not below the wrap width
        // of 201, so the tab breaks the line. Without a width the same stop is taken.
        int leftMargin, wrap;
        std::vector<int> stops;
        const char *text;
        std::vector<RunView> runs;
        std::vector<int> table;
    } cases[] = {
        {400, 201, {500}, "ab\tcd", {{"ab", 0, 0}, {"cd", 100, 0}}, {0}},
        {400, 201, {380, 450, 570}, "ab\tcd\tef", {{"ab", 0, 0}, {"cd", 50, 0}, {"ef", 170, 0}}, {1, 2}},
        {400, 201, {420, 601}, "abcd\tef", {{"abcd", 0, 0}, {"ef", 0, 8}}, {-1}},  // 601 is past the width
        {400, 0, {420, 601}, "abcd\tef", {{"abcd", 0, 0}, {"ef", 201, 0}}, {1}},
        {0, 201, {500}, "ab\tcd", {{"ab", 0, 0}, {"cd", 0, 8}}, {-1}},
    };
    for (const Case &c : cases) {
        // The cursor is put on the margin so that every case starts at x 0. Both must move
        // together: a cursor further right would shift the first run.
        o.leftMargin = o.cursorX = c.leftMargin, o.wrapWidth = c.wrap;
        o.tabCount = (int)c.stops.size();
        // Entries left over from a longer case stay in the array and are shut out by tabCount.
        for (size_t i = 0; i < c.stops.size(); i++) o.tabs[i] = c.stops[i];
        EXPECT_EQ(Runs(c.text), c.runs) << c.text << " from " << c.leftMargin;
        EXPECT_EQ(o.tabTable, c.table) << c.text << " from " << c.leftMargin;
    }
}

TEST_F(Layout, SoftHyphensShowOnlyAtABreakAndZeroWidthSpacesNever)
{
    // The literals are split because b is a hexadecimal digit: written in one piece, the escape
    // would run on into the letters after it.
    const std::string shy = "aaa\xC2\xAD" "bbb", zwsp = "aaa\xE2\x80\x8B" "bbb";
    // Even where it does not show, a soft hyphen cuts the text into two runs, the second starting
    // at 24. A zero-width space drops out and leaves one run.
    EXPECT_EQ(Runs(shy), (std::vector<RunView>{{"aaa", 0, 0}, {"bbb", 24, 0}}));
    EXPECT_EQ(Runs(zwsp), (std::vector<RunView>{{"aaabbb", 0, 0}}));
    o.wrapWidth = 40;
    // Six letters are 48 wide and pass the 40, so the line breaks at the mark. The hyphen that
    // appears there takes a cell of its own, and "aaa-" at 32 still fits.
    EXPECT_EQ(Runs(shy), (std::vector<RunView>{{"aaa-", 0, 0}, {"bbb", 0, 8}}));
    EXPECT_EQ(Runs(zwsp), (std::vector<RunView>{{"aaa", 0, 0}, {"bbb", 0, 8}}));
    // Between words both are dropped.
    o.wrapWidth = 0;
    EXPECT_EQ(Runs("a \xC2\xAD\xE2\x80\x8B" "b"), (std::vector<RunView>{{"a b", 0, 0}}));
}

TEST_F(Layout, EmptyTextsAndTextsOfLineFeedsOnly)
{
    // An empty text is laid out as one blank, so it still gives a run with a position, unlike the
    // text of line feeds below.
    EXPECT_EQ(Runs(""), (std::vector<RunView>{{" ", 0, 0}}));
    lvTextLayout layout;
    ASSERT_EQ(Lay("\n\n", &layout), 0);
    // Having no runs is not an error: rendering must still give an image that is not empty, one
    // pixel wide and one line high, and the cursor moves down two lines of 8.
    EXPECT_EQ(layout.runs, nullptr);
    lvTextImage image;
    ASSERT_EQ(RenderTextRuns(&fm, nullptr, &o, &layout, 0, &image), 0);
    EXPECT_EQ(image.width, 1);
    EXPECT_EQ(image.height, 8);
    EXPECT_EQ(layout.finalY, 16);
}

TEST_F(Layout, RequestsThatCannotBeLaidOutAreRefused)
{
    // A spacing of -9 would leave 8 - 9 = -1 rows from line to line. The lone byte C3 starts a
    // UTF-8 sequence that does not end, but is a whole character in ISO-8859-1. In a list, tabs at
    // the start of a line give its depth, which may grow by one level from the line before but not
    // by two.
    struct Case {
        const char *what;
        std::string text;
        int style, encoding, lineSpacing, wrap, align, list;
        int code;
    } cases[] = {
        {"anti-aliased topaz", "x", FORM_ANTIALIAS, 1, 0, 0, TEXTALIGN_LEFT, 0, ERR_ANTIALIAS},
        {"bad UTF-8", "a\xC3", FORM_NORMAL, 1, 0, 0, TEXTALIGN_LEFT, 0, ERR_INVALIDUTF8},
        {"the same bytes in ISO-8859-1", "a\xC3", FORM_NORMAL, 0, 0, 0, TEXTALIGN_LEFT, 0, 0},
        {"line spacing below the height", "x", FORM_NORMAL, 1, -9, 0, TEXTALIGN_LEFT, 0, ERR_WRONGUSAGE},
        {"negative wrap width", "x", FORM_NORMAL, 1, 0, -1, TEXTALIGN_LEFT, 0, ERR_WRONGUSAGE},
        {"a centred list", "x", FORM_NORMAL, 1, 0, 0, TEXTALIGN_CENTER, 1, ERR_WRONGUSAGE},
        {"a tab inside a list line", "a\tb", FORM_NORMAL, 1, 0, 0, TEXTALIGN_LEFT, 1, ERR_WRONGUSAGE},
        {"a list line two deeper", "a\n\t\tb", FORM_NORMAL, 1, 0, 0, TEXTALIGN_LEFT, 1, ERR_WRONGUSAGE},
        {"a list line one deeper", "a\n\tb", FORM_NORMAL, 1, 0, 0, TEXTALIGN_LEFT, 1, 0},
    };
    for (const Case &c : cases) {
        // Starts each case from fresh options, so a refused setting cannot spill into the next
        // case. This also drops the style set by the fixture, which is why the style is given
        // again.
        InitTextOptions(&o, c.encoding);
        o.style.style = c.style;
        o.lineSpacing = c.lineSpacing;
        o.wrapWidth = c.wrap;
        o.align = c.align;
        o.listMode = c.list;
        lvTextLayout layout;
        EXPECT_EQ(Lay(c.text, &layout), c.code) << c.what;
        // A refused text must leave no partly built list of runs behind.
        if (c.code) {
            EXPECT_EQ(layout.runs, nullptr) << c.what;
        }
    }
}

TEST_F(Layout, FontsThatLayTextOutThemselvesTakeNoLists)
{
    // A bare record on the stack is enough, since both calls are refused before the font would
    // have to draw anything.
    lvFont own{};
    own.type = LV_FONT_PLUGIN;
    own.selfLayout = 1;
    own.height = own.baseHeight = 10;
    lvTextLayout layout;
    o.listMode = 1;
    EXPECT_EQ(Lay("a", &layout, &own), ERR_PLUGINSUPPORT);
    // Such a font is handed the whole text: it never gets runs.
    o.listMode = 0;
    EXPECT_EQ(Lay("a", &layout, &own), ERR_PLUGINSUPPORT);
    EXPECT_EQ(layout.runs, nullptr);
}

TEST_F(Layout, FormatTagsGiveRunsOrTheirErrors)
{
    // Blanks inside the brackets and capital letters are accepted. A shadow size may be 64 but not
    // 65 or 0, and a border 8 but not 9, while shadow direction 9 passes. Pen tags need palette
    // mode and colour tags its absence. The constant #RED fails here because the options carry no
    // lookup; the test of nested colours sets one.
    struct Case {
        const char *text;
        int paletteMode;
        int code;
    } cases[] = {
        {"[b]x[/b]", 0, 0},
        {"[B]x[/ b ]", 0, 0},
        {"[ i ]x[/i][u]y[/u]", 0, 0},
        {"a]b", 0, ERR_TEXTSYNTAX},
        {"[b", 0, ERR_SQBRACKETCLOSE},
        {"[color=$ff", 0, ERR_SQBRACKETCLOSE},
        {"[bx]x", 0, ERR_UNKTEXTFMT},
        {"[foo]x", 0, ERR_UNKTEXTFMT},
        {"[color]x", 0, ERR_TEXTARG},
        {"[color=]x", 0, ERR_TEXTARG},
        {"[/color]x", 0, ERR_TEXTSYNTAX},
        {"[color=\"red\"]x", 0, ERR_VALUEEXPECTED},
        {"[color=#RED]x", 0, ERR_VALUEEXPECTED},
        {"[pen=2]x", 0, ERR_PALETTEMODE},
        {"[bulletpen=2]x", 0, ERR_PALETTEMODE},
        {"[pen=2]x[/pen]", 1, 0},
        {"[color=$ff0000]x", 1, ERR_NOPALETTEMODE},
        {"[bulletcolor=$ff0000]x", 1, ERR_NOPALETTEMODE},
        {"[bulletcolor=$ff0000]x", 0, 0},
        {"[/bulletcolor]x", 0, ERR_TEXTSYNTAX},
        {"[shadow]x[/shadow]", 0, 0},
        {"[shadow=$000000,64,9]x", 0, 0},
        {"[shadow=$000000,65]x", 0, ERR_WRONGUSAGE},
        {"[shadow=,0]x", 0, ERR_WRONGUSAGE},
        {"[border=$ff,8]x", 0, 0},
        {"[edge = $ff , 9]x", 0, ERR_WRONGUSAGE},
        {"[border=1,2,3]x", 0, ERR_TEXTARG},
    };
    for (const Case &c : cases) {
        o.paletteMode = c.paletteMode;
        lvTextLayout layout;
        EXPECT_EQ(Lay(c.text, &layout), c.code) << c.text;
    }
}

TEST_F(Layout, TagsSplitRunsAndChangeTheirStyle)
{
    lvTextLayout layout;
    // A doubled bracket stands for one bracket of text, so "[b] a" is five characters and the bold
    // run begins at 5 x 8 = 40. The widened ink of the bold b does not move what follows: c starts
    // one plain cell later, at 48.
    ASSERT_EQ(Lay("[[b]] a[b]b[/b]c", &layout), 0);
    std::vector<RunView> runs = Views(layout);
    EXPECT_EQ(runs, (std::vector<RunView>{{"[b] a", 0, 0}, {"b", 40, 0}, {"c", 48, 0}}));
    lvTextRun *r = layout.runs;
    EXPECT_EQ(r->style.style, FORM_NORMAL);
    EXPECT_EQ(r->next->style.style, FORM_BOLD);
    EXPECT_EQ(r->next->metrics.maxX, 8);  // synthetic bold widens the ink by one pixel
    EXPECT_EQ(r->next->next->style.style, FORM_NORMAL);
    // The bold tags leave this at 0; the colour tags of the next test set it to 1.
    EXPECT_EQ(o.tagsUsed, 0);
    // Format tags off: brackets are text.
    o.formatTagsOff = 1;
    // With tags off even the single closing bracket is plain text, where it would otherwise be a
    // syntax error.
    EXPECT_EQ(Runs("[b]x]"), (std::vector<RunView>{{"[b]x]", 0, 0}}));
}

TEST_F(Layout, NestedColoursRestoreTheColourBeforeThem)
{
    lvTextLayout layout;
    // Each closing tag goes back one step: c takes the red that was in force before the green, and
    // d the white of the options.
    ASSERT_EQ(Lay("[color=$ff0000]a[color=$00ff00]b[/color]c[/color]d", &layout), 0);
    std::vector<uint32_t> colours;
    for (lvTextRun *r = layout.runs; r; r = r->next) colours.push_back(r->style.colour);
    EXPECT_EQ(colours, (std::vector<uint32_t>{0xFF0000, 0x00FF00, 0xFF0000, 0xFFFFFF}));
    EXPECT_EQ(o.tagsUsed, 1);
    lvTextLayout third;
    // Three closing tags meet two opening ones, and the one too many is an error instead of being
    // ignored.
    EXPECT_EQ(Lay("[color=$ff0000]a[color=$00ff00]b[/color]c[/color]d[/color]", &third), ERR_TEXTSYNTAX);
    // A constant by name through the lookup.
    o.lookup = [](void *, const char *name, size_t length, int *value) {
        // The lookup gets the name without its # sign and with a length, so the string is built
        // from both. The cast makes both returns int, since a lambda without a stated return type
        // needs them to agree.
        if (std::string(name, length) != "RED") return (int)ERR_BADCONSTANT;
        *value = 0xFF0000;
        return 0;
    };
    lvTextLayout named;
    ASSERT_EQ(Lay("[color=#RED]a", &named), 0);
    EXPECT_EQ(named.runs->style.colour, 0xFF0000u);
    lvTextLayout unknown;
    // The error of the lookup comes out of the layout unchanged.
    EXPECT_EQ(Lay("[color=#BLUE]a", &unknown), ERR_BADCONSTANT);
}

TEST_F(Layout, ShadowAndBorderTagsKeepWhatTheyDoNotGive)
{
    lvTextLayout layout;
    // An empty place between commas keeps the value in force: the second shadow names a colour and
    // direction 6 but leaves the size at the 4 of the fixture. That shadow is not closed before
    // the border begins, so c carries both styles.
    ASSERT_EQ(Lay("[shadow]a[/shadow][shadow=$123456,,6]b[border=,5]c", &layout), 0);
    lvTextRun *a = layout.runs, *b = a->next, *c = b->next;
    EXPECT_EQ(a->style.style, FORM_SHADOW);
    EXPECT_EQ(a->style.shadowSize, 4);
    EXPECT_EQ(b->style.shadowColour, 0x123456u);
    EXPECT_EQ(b->style.shadowSize, 4);
    EXPECT_EQ(b->style.shadowDirection, 6);
    EXPECT_EQ(c->style.style, FORM_SHADOW | FORM_BORDER);
    EXPECT_EQ(c->style.borderSize, 5);
    EXPECT_EQ(c->style.borderColour, o.style.borderColour);
}

TEST(Bullets, TextsOfNumbersLettersRomansAndSymbols)
{
    // The counter starts at 0, so 1993 is written as the roman 1994. Letters repeat after z: 53 is
    // 2 x 26 + 1, which gives the second letter three times. The circle needs UTF-8 and a font
    // that is not an Amiga one, else it becomes a star, while the box exists in both encodings as
    // one byte or two. A type that is none of the named ones is drawn as the character with that
    // code.
    struct Case {
        int counter, type, encoding, fontType;
        const char *text;
    } cases[] = {
        {0, BULLET_NUMERIC, 1, LV_FONT_AMIGA, "1. "},
        {9, BULLET_NUMERICSINGLE, 1, LV_FONT_AMIGA, "10) "},
        {4, BULLET_NUMERICDOUBLE, 1, LV_FONT_AMIGA, "(5) "},
        {0, BULLET_LALPHA, 1, LV_FONT_AMIGA, "a. "},
        {25, BULLET_UALPHASINGLE, 1, LV_FONT_AMIGA, "Z) "},
        {26, BULLET_LALPHA, 1, LV_FONT_AMIGA, "aa. "},
        {53, BULLET_UALPHA, 1, LV_FONT_AMIGA, "BBB. "},
        {3, BULLET_UROMANDOUBLE, 1, LV_FONT_AMIGA, "(IV) "},
        {1993, BULLET_LROMAN, 1, LV_FONT_AMIGA, "mcmxciv. "},
        {8, BULLET_LROMANSINGLE, 1, LV_FONT_AMIGA, "ix) "},
        {0, BULLET_DASH, 1, LV_FONT_TRUETYPE, "- "},
        {0, BULLET_CIRCLE, 1, LV_FONT_TRUETYPE, "\xE2\x80\xA2 "},
        {0, BULLET_CIRCLE, 1, LV_FONT_AMIGA, "* "},
        {0, BULLET_CIRCLE, 0, LV_FONT_TRUETYPE, "* "},
        {0, BULLET_BOX, 0, LV_FONT_TRUETYPE, "\xB7 "},
        {0, BULLET_BOX, 1, LV_FONT_IMAGE, "\xC2\xB7 "},
        {0, BULLET_CROSS, 1, LV_FONT_TRUETYPE, "\xC3\x97 "},
        {0, BULLET_HOLLOWCIRCLE, 1, LV_FONT_SYSTEM, "\xE2\x97\xA6 "},
        {0, 0x263A, 1, LV_FONT_TRUETYPE, "\xE2\x98\xBA "},
        {0, BULLET_NONE, 1, LV_FONT_TRUETYPE, ""},
    };
    for (const Case &c : cases) {
        char out[64];
        // Filling the buffer first makes a missing end of string visible, above all for
        // BULLET_NONE, where the terminator is all that has to be written.
        std::memset(out, 'x', sizeof out);
        FormatBulletText(c.counter, c.type, out, sizeof out, c.encoding, c.fontType);
        EXPECT_STREQ(out, c.text) << c.counter << " of type " << c.type;
    }
}

TEST(Bullets, AHugeCounterIsCutAtTheEndOfTheText)
{
    // Letters repeat counter / 26 + 1 times and romans write one "m" a
    // thousand: both stop at the end of the 64 bytes.
    struct Case { int counter, type; char fill; } cases[] = {
        {26 * 1000, BULLET_LALPHA, 'a'}, {26 * 1000 + 2, BULLET_UALPHADOUBLE, '('},
        {5000000, BULLET_UROMAN, 'M'}};
    for (const Case &c : cases) {
        // The buffer is larger than the 64 bytes stated in the call, so the bytes behind them can
        // be watched. With 26000 the text would be 1001 letters long; what fits is 63 characters
        // and the terminator.
        char out[80];
        std::memset(out, '#', sizeof out);
        FormatBulletText(c.counter, c.type, out, 64, 1, LV_FONT_TRUETYPE);
        EXPECT_EQ(std::strlen(out), 63u);
        EXPECT_EQ(out[0], c.fill);
        EXPECT_EQ(out[64], '#');  // nothing past the text
    }
}

TEST_F(Layout, NumberedItemsStartTheirTextAfterTheWidestNumber)
{
    o.listMode = 1;
    for (int i = 0; i < LV_TEXT_LEVELS; i++) o.listBullet[i] = BULLET_NUMERIC, o.listIndent[i] = 0;
    std::string items;
    // The last item gets no line feed, so that the text holds exactly ten lines.
    for (char c = 'a'; c <= 'j'; c++) items += std::string(1, c) + (c < 'j' ? "\n" : "");
    lvTextLayout layout;
    ASSERT_EQ(Lay(items, &layout), 0);
    std::vector<RunView> bullets, texts;
    // A bullet type other than zero marks a bullet. Both lists keep the order of the items, so the
    // same index finds a number and its text.
    for (lvTextRun *r = layout.runs; r; r = r->next)
        (r->bulletType ? bullets : texts).push_back({std::string(r->text, r->length), r->x, r->y});
    ASSERT_EQ(texts.size(), 10u);
    // The number "1. " is 24 wide and would let its text start there, but every text waits for the
    // widest number of the list. The numbers themselves stay at the left, at x 0.
    for (size_t i = 0; i < texts.size(); i++) {
        EXPECT_EQ(texts[i].x, 32) << i;  // "10. " is four cells wide
        EXPECT_EQ(texts[i].y, 8 * (int)i);
        EXPECT_EQ(bullets[i].x, 0);
        EXPECT_EQ(bullets[i].text, std::to_string(i + 1) + ". ");
    }
}

TEST_F(Layout, ListLevelsIndentAndNumberOnTheirOwn)
{
    o.listMode = 1;
    o.simpleList = 1;
    // The indents are in cells and add up over the levels: numbers start at 8, and the letters
    // below them at (1 + 2) x 8 = 24. Each text follows its own bullet, at 8 + 24 = 32 and 24 + 32
    // = 56.
    o.listBullet[0] = BULLET_NUMERIC;
    o.listBullet[1] = BULLET_LALPHASINGLE;
    o.listIndent[0] = 1;
    o.listIndent[1] = 2;
    // The offset is where the counter of the level starts, and 26 is the first value that gives
    // two letters. The sub-list under "two" starts from it again and does not go on from "bb".
    o.listOffset[1] = 26;
    // Three extra rows go wherever a line of the outer level meets another line: 0 + 8 + 3 = 11
    // and 19 + 8 + 3 = 30. The two sub-items are just 8 apart.
    o.listSpacing[0] = 3;
    lvTextLayout layout;
    ASSERT_EQ(Lay("one\n\tsub\n\tsub\ntwo\n\tnew", &layout), 0);
    EXPECT_EQ(Views(layout), (std::vector<RunView>{
                                 {"1. ", 8, 0}, {"one", 32, 0},
                                 {"aa) ", 24, 11}, {"sub", 56, 11},
                                 // Between two sub-items the sub-list's own spacing (0).
                                 {"bb) ", 24, 19}, {"sub", 56, 19},
                                 {"2. ", 8, 30}, {"two", 32, 30},
                                 {"aa) ", 24, 41}, {"new", 56, 41}}));
    // A frame beyond the count of items.
    o.frame = 6;
    lvTextLayout beyond;
    EXPECT_EQ(Lay("one\n\tsub\n\tsub\ntwo\n\tnew", &beyond), ERR_ANIMFRAME);
}

TEST_F(Layout, WrappedListItemsContinueUnderTheirText)
{
    o.listMode = 1;
    o.listIndent[0] = 0;
    // The width counts from the left edge, bullet included. The text starts at 16, so "aa bb" ends
    // exactly at 56 and stays, while "cc" would end at 80. It goes down to x 16, under the text
    // and not under the dash.
    o.wrapWidth = 56;
    lvTextLayout layout;
    ASSERT_EQ(Lay("aa bb cc", &layout), 0);
    EXPECT_EQ(Views(layout), (std::vector<RunView>{{"- ", 0, 0}, {"aa bb ", 16, 0}, {"cc", 16, 8}}));
}

// ---- Alignment ---------------------------------------------------------------------

int RightEdge(const lvTextLayout &layout, int y)
{
    // The last run found on the line gives the edge, which holds as long as the runs of a line are
    // in order from left to right. A line without runs gives -1.
    int edge = -1;
    for (lvTextRun *r = layout.runs; r; r = r->next)
        if (r->y == y) edge = r->x + r->metrics.maxX;
    return edge;
}

TEST_F(Layout, LinesAlignWithinTheWidestLine)
{
    for (int align : {TEXTALIGN_RIGHT, TEXTALIGN_CENTER}) {
        // The lines are 48 and 16 wide, so the short one moves by the whole 32 to the right or by
        // half of it to the centre. Its x is read after RenderTextRuns, and the justified test
        // does the same.
        o.align = align;
        lvTextLayout layout;
        ASSERT_EQ(Lay("aaaaaa\naa", &layout), 0);
        lvTextImage image;
        ASSERT_EQ(RenderTextRuns(&fm, nullptr, &o, &layout, 0, &image), 0);
        int gap = RightEdge(layout, 0) - RightEdge(layout, 8);
        EXPECT_EQ(layout.runs->next->x, align == TEXTALIGN_RIGHT ? 32 : 16) << gap;
    }
}

TEST_F(Layout, JustifiedStretchesEveryLineButALooseLastOne)
{
    // The widest line is 112. The middle line lacks 48, or 24 for each of its two gaps, and is
    // stretched all the same because another line follows. The last line "d e" lacks 88 in its one
    // gap and stays; in the second text the last line lacks 8, or 4 a gap, which is under the
    // limit.
    o.align = TEXTALIGN_JUSTIFIED;
    lvTextLayout layout;
    ASSERT_EQ(Lay("aaaa bbbb cccc\naa bb cc\nd e", &layout), 0);
    lvTextImage image;
    ASSERT_EQ(RenderTextRuns(&fm, nullptr, &o, &layout, 0, &image), 0);
    // The middle line is followed by another: stretched to the widest ink.
    EXPECT_EQ(RightEdge(layout, 8), RightEdge(layout, 0));
    // The last line's gap per word is far above two blanks: left alone.
    std::vector<RunView> runs = Views(layout);
    // The words of a justified text are runs of their own, so the last run is the single "e". Its
    // x of 16 is the plain place after "d" and one blank.
    EXPECT_EQ(runs.back(), (RunView{"e", 16, 16}));
    // A last line nearly full is stretched too.
    lvTextLayout tight;
    ASSERT_EQ(Lay("aaaa bbbb cccc\naaaa bbbb ccc", &tight), 0);
    ASSERT_EQ(RenderTextRuns(&fm, nullptr, &o, &tight, 0, &image), 0);
    EXPECT_EQ(RightEdge(tight, 8), RightEdge(tight, 0));
}

// ---- Pixels ----------------------------------------------------------------------------

using Bits = lvBits;
// The offset moves the glyphs inside the wanted picture, for images that have grown to the left
// and upwards by a border or a shadow.
Bits GlyphsOf(const std::string &text, int width, int height, int dx = 0, int dy = 0)
{
    return TopazText(text, width, height, dx, dy);
}

// Adds the drawn image to the layout fixture. Its tests compare whole pictures with pictures built
// by hand, so a stray pixel counts as much as a missing one.
class Pixels : public Layout {
protected:
    lvTextImage image;
    // Goes through LayoutText, which lays out and draws in one call. It sets the style but none of
    // the colours and sizes, so a test has to set those in the options beforehand.
    int Draw(const std::string &t, int style)
    {
        o.style.style = style;
        text = t;
        o.text = text.data();
        o.length = text.size();
        return LayoutText(&fm, nullptr, &o, &image);
    }
    // Rows follow each other without padding. There is no range check here or in Alpha, so callers
    // keep x and y inside the image.
    uint32_t Rgb(int x, int y) const { return image.rgb[(size_t)y * image.width + x]; }
    int Alpha(int x, int y) const { return image.alpha[(size_t)y * image.width + x]; }
    // Every pixel: the colour where want is set, transparent elsewhere.
    void ExpectPicture(const Bits &want, uint32_t colour, const char *what)
    {
        // The size comes first because the loops below index the image by the size of the wanted
        // picture. A failed assertion leaves just this function, not the test that called it.
        ASSERT_EQ(image.width, want.w) << what;
        ASSERT_EQ(image.height, want.h) << what;
        for (int y = 0; y < want.h; y++)
            for (int x = 0; x < want.w; x++) {
                ASSERT_EQ(Alpha(x, y), want.At(x, y) ? 255 : 0) << what << " at " << x << "," << y;
                // The colour is compared where something is drawn; what lies under a transparent
                // pixel is left open.
                if (want.At(x, y)) {
                    ASSERT_EQ(Rgb(x, y), colour) << what << " at " << x << "," << y;
                }
            }
    }
};

TEST_F(Pixels, PlainTextIsTheGlyphSource)
{
    o.style.colour = 0x336699;
    ASSERT_EQ(Draw("Hi", FORM_NORMAL), 0);
    // The image is one row higher than the 8-row cell, so the wanted picture has 9 rows and the
    // last one is blank.
    ExpectPicture(GlyphsOf("Hi", 16, 9), 0x336699, "Hi");
    EXPECT_EQ(image.leftExtension, 0);
    EXPECT_EQ(image.antialiased, 0);
}

TEST_F(Pixels, SyntheticBoldItalicAndUnderline)
{
    o.style.colour = 0xFFFFFF;
    const Bits plain = GlyphsOf("Hi", 16, 9);
    // Bold: the glyphs ORed once more one pixel to the right.
    ASSERT_EQ(Draw("Hi", FORM_BOLD), 0);
    // Topaz's ink box is its cell: the widened box makes the image 17 wide.
    Bits bold(17, 9);
    // The picture of the glyphs is asked for x -1 and x 16 here, outside its 16 columns, and has
    // to answer with an unset pixel.
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 17; x++)
            if (plain.At(x, y) || plain.At(x - 1, y)) bold.Set(x, y);
    ExpectPicture(bold, 0xFFFFFF, "bold");
    // Italic: row r moves right by floor((6 - r - 1) / 2); the image starts one
    // pixel left of the pen, so the sheared rows keep their place in it.
    ASSERT_EQ(Draw("Hi", FORM_ITALIC), 0);
    EXPECT_EQ(image.leftExtension, -1);
    Bits italic(image.width, 9);
    for (int y = 0; y < 9; y++) {
        // Division in C++ rounds towards zero, so rows below the baseline need a branch of their
        // own to round down. Row 0 has d = 5 and moves 2 right, row 5 has d = 0 and stays, and row
        // 6 has d = -1 and moves 1 left, where a plain division would give 0.
        int d = 6 - y - 1, shift = d >= 0 ? d / 2 : -((-d + 1) / 2);
        for (int x = 0; x < 16; x++)
            if (plain.At(x, y)) italic.Set(x + shift + 1, y);
    }
    ExpectPicture(italic, 0xFFFFFF, "italic");
    // Underline: height 8, baseline 6: one row at 7 under the advance.
    ASSERT_EQ(Draw("Hi", FORM_UNDERLINED), 0);
    Bits under = plain;
    for (int x = 0; x < 16; x++) under.Set(x, 7);
    ExpectPicture(under, 0xFFFFFF, "underline");
}

TEST_F(Pixels, BorderDilatesAndShadowFollowsItsDirection)
{
    o.style.colour = 0xFFFFFF;
    o.style.borderColour = 0x0000FF;
    o.style.borderSize = 1;
    ASSERT_EQ(Draw("i", FORM_BORDER), 0);
    // The border adds a pixel on each side, so the 8 x 9 image becomes 10 x 11 and the glyph moves
    // to 1,1 inside it. The extensions of -1 record the same shift for the caller.
    const Bits glyph = GlyphsOf("i", 10, 11, 1, 1);
    ASSERT_EQ(image.leftExtension, -1);
    ASSERT_EQ(image.topExtension, -1);
    ASSERT_EQ(image.width, 10);
    ASSERT_EQ(image.height, 11);
    for (int y = 0; y < 11; y++)
        for (int x = 0; x < 10; x++) {
            // The square includes its own centre, so a glyph pixel counts as near too. The choice
            // of colour therefore has to test the glyph first.
            bool near = false;
            for (int j = -1; j <= 1; j++)
                for (int i = -1; i <= 1; i++) near |= glyph.At(x + i, y + j);
            uint32_t want = glyph.At(x, y) ? 0xFFFFFF : near ? 0x0000FF : 0;
            ASSERT_EQ(Alpha(x, y), want || near ? 255 : 0) << x << "," << y;
            if (near) {
                ASSERT_EQ(Rgb(x, y), want) << x << "," << y;
            }
        }
    // Direction 9 acts as south-east.
    for (int direction : {(int)SHDWSOUTHEAST, 9, (int)SHDWNORTHWEST}) {
        o.style.shadowColour = 0x00FF00;
        o.style.shadowSize = 2;
        o.style.shadowDirection = direction;
        ASSERT_EQ(Draw("i", FORM_SHADOW), 0);
        int dx = direction == SHDWNORTHWEST ? -2 : 2;
        // The same offset serves x and y, because both directions tried here are diagonal. For
        // north-west the glyph lies at 2,2 and its shadow at 0,0; for south-east the glyph stays
        // at 0,0 and the shadow lies at 2,2.
        int ox = dx < 0 ? 2 : 0;  // the image grows to the left for a north-west shadow
        const Bits g = GlyphsOf("i", image.width, image.height, ox, ox);
        const Bits s = GlyphsOf("i", image.width, image.height, ox + dx, ox + dx);
        ASSERT_EQ(image.width, 10) << direction;
        for (int y = 0; y < image.height; y++)
            for (int x = 0; x < image.width; x++) {
                // The glyph is tested before the shadow since it is drawn on top. A result of 0
                // can stand for nothing drawn because neither colour is black.
                uint32_t want = g.At(x, y) ? 0xFFFFFF : s.At(x, y) ? 0x00FF00 : 0;
                ASSERT_EQ(Alpha(x, y), want ? 255 : 0) << direction << " at " << x << "," << y;
                if (want) {
                    ASSERT_EQ(Rgb(x, y), want) << direction << " at " << x << "," << y;
                }
            }
    }
}

TEST(BorderKernel, EachCellIsTheShiftedSumOverTheSquareWidth)
{
    // A small fixture with full and partial coverage at the edges.
    const int w = 5, h = 4;
    const uint8_t src[h][w] = {{255, 0, 0, 40, 0}, {0, 200, 0, 0, 0}, {0, 0, 0, 0, 255}, {90, 0, 0, 0, 255}};
    for (int r : {1, 2, 8}) {
        // The spread reaches w + 2r columns, so the last column and row of the output lie beyond
        // it and must be 0. The filling of 7 below shows whether they were written at all.
        int ow = w + 2 * r + 1, oh = h + 2 * r + 1;
        std::vector<uint32_t> acc((size_t)ow * oh);
        std::vector<uint8_t> out((size_t)ow * oh, 7);
        StampBorderCoverage(w, h, &src[0][0], w, r, acc.data(), out.data(), ow);
        for (int y = 0; y < oh; y++)
            for (int x = 0; x < ow; x++) {
                // The square reaches back from x and y, so the result is shifted by r and needs no
                // negative positions. For radius 1 the cell at 1,1 sums 255 + 200 = 455 and gives
                // 455 / 3 = 151. With radius 8 the square of 17 is larger than the source: cells
                // that see all of it get 1095 / 17 = 64.
                long sum = 0;
                for (int j = 0; j <= 2 * r; j++)
                    for (int i = 0; i <= 2 * r; i++) {
                        int sx = x - i, sy = y - j;
                        if (sx >= 0 && sy >= 0 && sx < w && sy < h) sum += src[sy][sx];
                    }
                // The divisor is the width of the square, not its area, so a solid straight edge
                // gives full cover. Larger sums are held at 255.
                ASSERT_EQ(out[(size_t)y * ow + x], std::min<long>(255, sum / (2 * r + 1)))
                    << "radius " << r << " at " << x << "," << y;
            }
    }
}

// ---- Vera, anti-aliased ----------------------------------------------------------------

// Texts that need no runs skip the run builder; what they give must be the
// general road's image, cursor and extensions, pixel for pixel. Texts that do
// need runs (tags, tabs, a wrap, a style) go the general road either way.
TEST_F(Pixels, TextsWithoutRunsGiveTheGeneralRoadsImage)
{
    lvFont *vera = nullptr;
    ASSERT_EQ(OpenFontByName(&fm, LV_SANS_DEFAULT, 16, 1, 0, 0, nullptr, 0, "inbuilt", "", &vera), 0);
    // The last field says whether TextNeedsNoRuns should accept the text. A wrap width does not
    // rule a text out as long as the line fits, and neither do line feeds under TEXTOUT. A
    // negative line spacing over several lines does, and so do line feeds under PRINT.
    struct Case {
        const char *text;
        int objectType, style, wrap, cursorX, charSpacing, lineSpacing;
        bool simple;
    } cases[] = {
        {"Hi", LV_TEXT_TEXTOUT, FORM_NORMAL, 0, 0, 0, 0, true},
        {"AVAWAY fjord", LV_TEXT_TEXTOUT, FORM_ANTIALIAS, 0, 0, 0, 0, true},
        {"two\nlines", LV_TEXT_TEXTOUT, FORM_ANTIALIAS, 0, 0, 0, 3, true},
        {"gap\n\nbelow", LV_TEXT_TEXTOUT, FORM_NORMAL, 0, 0, 0, 0, true},
        {"  \nblank line above", LV_TEXT_TEXTOUT, FORM_NORMAL, 0, 0, 2, 0, true},
        {"cr\r\nlf and \r inside", LV_TEXT_TEXTOUT, FORM_ANTIALIAS, 0, 0, 0, 0, true},
        {"ends with a feed\n", LV_TEXT_TEXTOUT, FORM_NORMAL, 0, 0, 0, 0, true},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", LV_TEXT_TEXTOUT, FORM_ANTIALIAS, 0, 0, 0, 0, true},
        {"fits", LV_TEXT_TEXTOUT, FORM_ANTIALIAS, 200, 0, 0, 0, true},
        {"printed", LV_TEXT_PRINT, FORM_ANTIALIAS, 300, 24, 0, 0, true},
        {"printed", LV_TEXT_PRINT, FORM_NORMAL, 300, 0, 1, 0, true},
        // Not taken: the general road on both sides.
        {"wraps here and there", LV_TEXT_TEXTOUT, FORM_ANTIALIAS, 40, 0, 0, 0, false},
        {"[b]tag[/b]", LV_TEXT_TEXTOUT, FORM_NORMAL, 0, 0, 0, 0, false},
        {"tab\there", LV_TEXT_TEXTOUT, FORM_NORMAL, 0, 0, 0, 0, false},
        {"bold", LV_TEXT_TEXTOUT, FORM_BOLD, 0, 0, 0, 0, false},
        {"soft\xc2\xadhyphen", LV_TEXT_TEXTOUT, FORM_ANTIALIAS, 0, 0, 0, 0, false},
        {"tight\nlines", LV_TEXT_TEXTOUT, FORM_ANTIALIAS, 0, 0, 0, -4, false},
        {"lines\nprinted\n", LV_TEXT_PRINT, FORM_NORMAL, 300, 8, 0, 0, false},
    };
    for (lvFont *font : {(lvFont *)nullptr, vera})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.text) + (font ? " vera" : " topaz"));
            // Topaz refuses anti-aliasing, so these cases are run with Vera alone.
            if (!font && (c.style & FORM_ANTIALIAS)) continue;
            lvTextOptions base = o;
            base.objectType = c.objectType;
            base.style.style = c.style;
            base.style.colour = 0x336699;
            base.wrapWidth = c.wrap;
            base.cursorX = c.cursorX;
            base.leftMargin = c.objectType == LV_TEXT_PRINT ? 8 : 0;
            // The cursor moves along with the margin of 8, so the cursor column of the table
            // counts from the margin.
            if (c.objectType == LV_TEXT_PRINT) base.cursorX += 8;
            base.charSpacing = c.charSpacing;
            base.lineSpacing = c.lineSpacing;
            base.text = c.text;
            base.length = std::strlen(c.text);
            EXPECT_EQ(TextNeedsNoRuns(&fm, font, &base), c.simple);
            // Each road gets its own copy because both write the final cursor and the adjustment
            // back into their options. With one shared copy the second call would start from the
            // results of the first, and the comparison would prove nothing.
            lvTextOptions fast = base, general = base;
            lvTextImage a, b;
            ASSERT_EQ(LayoutText(&fm, font, &fast, &a), 0);
            ASSERT_EQ(LayoutTextGeneral(&fm, font, &general, &b), 0);
            EXPECT_EQ(a.width, b.width);
            EXPECT_EQ(a.height, b.height);
            EXPECT_EQ(a.leftExtension, b.leftExtension);
            EXPECT_EQ(a.topExtension, b.topExtension);
            EXPECT_EQ(a.xShift, b.xShift);
            EXPECT_EQ(a.antialiased, b.antialiased);
            EXPECT_EQ(fast.finalX, general.finalX);
            EXPECT_EQ(fast.finalY, general.finalY);
            EXPECT_EQ(fast.adjustX, general.adjustX);
            EXPECT_TRUE(a.alpha == b.alpha);
            EXPECT_TRUE(a.rgb == b.rgb);
        }
}

// Hard-edged TrueType text takes the synthetic bold and italic of bitmap fonts: bold
// is the glyphs ORed once more one pixel to the right, italic shears whole rows.
TEST_F(Pixels, HardEdgedVeraTakesTheSyntheticBoldAndItalic)
{
    lvFont *vera = nullptr;
    ASSERT_EQ(OpenFontByName(&fm, LV_SANS_DEFAULT, 16, 1, 0, 0, nullptr, 0, "inbuilt", "", &vera), 0);
    // Pixels::Draw passes no font and so gives topaz; this one draws with Vera and into an image
    // of the caller, so that three styles can be held side by side.
    auto draw = [&](int style, lvTextImage *out) {
        o.style.style = style;
        o.style.colour = 0xFFFFFF;
        text = "Hil";
        o.text = text.data();
        o.length = text.size();
        return LayoutText(&fm, vera, &o, out);
    };
    lvTextImage plain, bold, italic;
    ASSERT_EQ(draw(FORM_NORMAL, &plain), 0);
    ASSERT_EQ(draw(FORM_BOLD, &bold), 0);
    ASSERT_EQ(draw(FORM_ITALIC, &italic), 0);
    // Answers false outside the image. The bold check needs that, as it looks one pixel to the
    // left of column 0 and as far right as the bold image goes.
    auto lit = [](const lvTextImage &im, int x, int y) {
        return x >= 0 && y >= 0 && x < im.width && y < im.height && im.alpha[(size_t)y * im.width + x] != 0;
    };
    ASSERT_EQ(bold.height, plain.height);
    // With equal left extensions column x means the same place in both images, and the loop can
    // compare them without an offset.
    ASSERT_EQ(bold.leftExtension, plain.leftExtension);
    for (int y = 0; y < bold.height; y++)
        for (int x = 0; x < bold.width; x++)
            ASSERT_EQ(lit(bold, x, y), lit(plain, x, y) || lit(plain, x - 1, y)) << "bold at " << x << "," << y;
    // A shear moves every row whole: each row keeps its count of pixels.
    ASSERT_EQ(italic.height, plain.height);
    // Counting avoids working out the shift of every row: a shear that split a row or cut its end
    // would change the count.
    for (int y = 0; y < plain.height; y++) {
        int a = 0, b = 0;
        for (int x = 0; x < plain.width; x++) a += lit(plain, x, y);
        for (int x = 0; x < italic.width; x++) b += lit(italic, x, y);
        EXPECT_EQ(a, b) << "italic row " << y;
    }
}

TEST_F(Pixels, AntiAliasedVeraIsFreeTypesCoverage)
{
    lvFont *vera = nullptr;
    ASSERT_EQ(OpenFontByName(&fm, LV_SANS_DEFAULT, 20, 1, 0, 0, nullptr, 0, "inbuilt", "", &vera), 0);
    FT_Library lib;
    FT_Face face;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    ASSERT_EQ(FT_New_Face(lib, "/usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf", 0, &face), 0);
    // The size is taken from the opened face and not from the 20 asked for, because the pixels per
    // em need not equal the requested height. A width of 0 tells FreeType to use the height for
    // both.
    FT_Set_Pixel_Sizes(face, 0, GetTrueTypeFace(vera)->size->metrics.x_ppem);
    ASSERT_EQ(FT_Load_Char(face, 'O', FT_LOAD_NO_AUTOHINT | FT_LOAD_RENDER), 0);
    // The slot belongs to the face and would be overwritten by the next load. No other glyph is
    // loaded, so it stays good for both parts of the test.
    FT_GlyphSlot g = face->glyph;
    // The top byte is transparency, not opacity: 0x00 leaves the cover as it is, and 0x80 scales
    // full cover to 255 x 127 / 255 = 127.
    for (uint32_t colour : {0x00FFEEDDu, 0x80FFEEDDu}) {
        o.style.colour = colour;
        text = "O";
        o.text = text.data();
        o.length = 1;
        o.style.style = FORM_ANTIALIAS;
        ASSERT_EQ(LayoutText(&fm, vera, &o, &image), 0);
        EXPECT_EQ(image.antialiased, 1);
        // FreeType counts bitmap_left from the pen and bitmap_top upwards from the baseline, while
        // the image starts at its extensions. The subtractions bring both to the same corner.
        int x0 = g->bitmap_left - image.leftExtension, y0 = vera->baseline - g->bitmap_top - image.topExtension;
        int inked = 0;
        for (int y = 0; y < image.height; y++)
            for (int x = 0; x < image.width; x++) {
                int gx = x - x0, gy = y - y0, want = 0;
                if (gx >= 0 && gy >= 0 && gx < (int)g->bitmap.width && gy < (int)g->bitmap.rows)
                    want = g->bitmap.buffer[gy * g->bitmap.pitch + gx];
                // A colour's transparency byte scales the alpha.
                ASSERT_EQ(Alpha(x, y), want * (255 - (int)(colour >> 24)) / 255) << x << "," << y;
                // Faint cover can be scaled down to nothing, such as 1 x 127 / 255 = 0, and a
                // pixel without alpha has no colour to compare.
                if (want * (255 - (int)(colour >> 24)) / 255) {
                    ASSERT_EQ(Rgb(x, y), colour & 0xFFFFFF);
                }
                inked += want != 0;
            }
        // Guards against a comparison of two empty pictures, which would pass without testing
        // anything.
        EXPECT_GT(inked, 30);
    }
    // A one-pixel border: the coverage outside the glyph is the kernel's.
    o.style.colour = 0xFFFFFF;
    o.style.borderColour = 0x0000FF;
    o.style.borderSize = 1;
    o.style.style = FORM_ANTIALIAS | FORM_BORDER;
    ASSERT_EQ(LayoutText(&fm, vera, &o, &image), 0);
    // This is the corner of the border, one pixel outside the glyph; cov takes that pixel off
    // again to reach the bitmap.
    int x0 = g->bitmap_left - image.leftExtension - 1, y0 = vera->baseline - g->bitmap_top - image.topExtension - 1;
    auto cov = [&](int x, int y) {
        int gx = x - x0 - 1, gy = y - y0 - 1;
        if (gx < 0 || gy < 0 || gx >= (int)g->bitmap.width || gy >= (int)g->bitmap.rows) return 0;
        return (int)g->bitmap.buffer[gy * g->bitmap.pitch + gx];
    };
    int checked = 0;
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            // Pixels of the glyph itself mix ink and border, so the check keeps to those where the
            // border stands alone.
            if (cov(x, y)) continue;
            int sum = 0;
            for (int j = -1; j <= 1; j++)
                for (int i = -1; i <= 1; i++) sum += cov(x + i, y + j);
            // Same rule as StampBorderCoverage with radius 1, but centred on the pixel: nine
            // neighbours summed, divided by 3 and held at 255.
            ASSERT_EQ(Alpha(x, y), std::min(255, sum / 3)) << x << "," << y;
            if (sum / 3) {
                ASSERT_EQ(Rgb(x, y), 0x0000FFu);
                checked++;
            }
        }
    EXPECT_GT(checked, 20);
    // The face goes before the library that made it. Both are separate from the face inside the
    // font manager.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

// Anti-aliased glyphs drawn over their own shadow: where the shadow lies below a partly
// covered pixel the two blend, elsewhere the glyph's colour and cover stand alone. The
// text is wide and the shadow one pixel off, so that long stretches of each kind and
// their mixtures meet in one row.
TEST_F(Pixels, AntiAliasedGlyphsBlendOverTheirShadow)
{
    lvFont *vera = nullptr;
    ASSERT_EQ(OpenFontByName(&fm, LV_SANS_DEFAULT, 16, 1, 0, 0, nullptr, 0, "inbuilt", "", &vera), 0);
    const uint32_t ink = 0xF0E0D0, shade = 0x102030;
    text = "AVAWAY fjord WWW mmm ||| Tiny";
    o.text = text.data();
    o.length = text.size();
    o.style.colour = ink;
    // The plain drawing comes first and supplies the coverage from which the shadowed picture is
    // worked out.
    o.style.style = FORM_ANTIALIAS;
    lvTextImage plain;
    ASSERT_EQ(LayoutText(&fm, vera, &o, &plain), 0);
    o.style.style = FORM_ANTIALIAS | FORM_SHADOW;
    o.style.shadowColour = shade;
    o.style.shadowSize = 1;
    o.style.shadowDirection = SHDWSOUTHEAST;
    ASSERT_EQ(LayoutText(&fm, vera, &o, &image), 0);
    auto cover = [&](int x, int y) {  // the plain text's coverage at the shadowed image's pixel
        // The two images may start at different places around the pen, so a pixel is moved by the
        // difference of their extensions before the plain image is read.
        x += image.leftExtension - plain.leftExtension, y += image.topExtension - plain.topExtension;
        if (x < 0 || y < 0 || x >= plain.width || y >= plain.height) return 0;
        return (int)plain.alpha[(size_t)y * plain.width + x];
    };
    int blended = 0, alone = 0;
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            // The shadow lies one pixel right and down, so what is below a pixel is the cover of
            // its upper left neighbour.
            int below = cover(x - 1, y - 1), a = cover(x, y);
            uint32_t rgb = below ? shade : 0;
            int alpha = below;
            // The glyph stands alone where it covers the pixel fully, or where it covers it partly
            // with no shadow below. Just the second kind is counted, since full cover would be
            // there in a hard-edged text too.
            if (a >= 255 || (a && !below)) {
                rgb = ink, alpha = a;
                alone += a < 255;
            } else if (a) {
                // The shadow fills the part that the glyph leaves free: cover 128 over a full
                // shadow gives 128 + 127 = 255.
                alpha = a + below * (255 - a) / 255;
                rgb = 0;
                for (int s = 0; s <= 16; s += 8) {
                    // Each colour is weighted by its share and divided by the joint alpha, so the
                    // result is not darkened by it. With cover 128 over a full shadow the blue
                    // parts 208 and 48 give (208 x 128 + 48 x 127) / 255 = 128. The rounding is
                    // part of the check, as the comparison is exact.
                    int v = ((int)(ink >> s & 255) * a * 255 + (int)(shade >> s & 255) * below * (255 - a)) / (alpha * 255);
                    rgb |= (uint32_t)std::min(255, v) << s;
                }
                blended++;
            }
            ASSERT_EQ(Alpha(x, y), alpha) << x << "," << y;
            if (alpha) ASSERT_EQ(Rgb(x, y), rgb) << x << "," << y;
        }
    // Both counts make sure that the text really produced the two kinds of pixel.
    EXPECT_GT(blended, 50);
    EXPECT_GT(alone, 50);
}

}  // namespace

namespace {

TEST_F(Pixels, JustifiedUnderlineBridgesTheWidenedGaps)
{
    o.align = TEXTALIGN_JUSTIFIED;
    ASSERT_EQ(Draw("[u]aa bb cc[/u]\naaaaaaaaaaaaaaa", FORM_NORMAL), 0);
    // The first line is stretched to the second's width; its underline (row 7)
    // runs without a break from the first word to the end of the last.
    int end = 0;
    // Finds the last underlined column. Row 7 belongs to the first line alone, since the second
    // line starts at row 8.
    for (int x = 0; x < image.width; x++)
        if (Alpha(x, 7)) end = x;
    EXPECT_GT(end, 100);  // stretched well past its own 64 pixels
    for (int x = 0; x <= end; x++) ASSERT_EQ(Alpha(x, 7), 255) << x;
    // Left-aligned, the gaps stay blanks of the underlined text: continuous too,
    // and no wider than the text.
    o.align = TEXTALIGN_LEFT;
    ASSERT_EQ(Draw("[u]aa bb cc[/u]\naaaaaaaaaaaaaaa", FORM_NORMAL), 0);
    for (int x = 0; x < 64; x++) ASSERT_EQ(Alpha(x, 7), 255) << x;
    // The eight characters end at 64, so the first column after them must be empty although the
    // image goes on to the 120 of the second line.
    EXPECT_EQ(Alpha(64, 7), 0);
}

TEST_F(Pixels, PrintStartsAtTheCursorAndWrapsAtTheRightMargin)
{
    o.objectType = LV_TEXT_PRINT;
    o.leftMargin = 10;
    o.wrapWidth = 40;  // right margin 49
    // The cursor is absolute, but runs count from the left margin, so the text begins at 26 - 10 =
    // 16.
    o.cursorX = 26;
    o.cursorY = 0;
    lvTextLayout layout;
    ASSERT_EQ(Lay("ab cd ef", &layout), 0);
    // From x 16 (the cursor less the margin): "ab " fits, "cd" would end at 56.
    EXPECT_EQ(Views(layout), (std::vector<RunView>{{"ab ", 16, 0}, {"cd ef", 0, 8}}));
    // The final position counts from the margin as well: "cd ef" is five cells, which ends at 40
    // on the second line.
    EXPECT_EQ(layout.finalX, 40);
    EXPECT_EQ(layout.finalY, 8);
    // On one line the image starts at the text and records the shift.
    lvTextLayout single;
    ASSERT_EQ(Lay("ab", &single), 0);
    lvTextImage one;
    // The image is as wide as the two letters and not 32; the 16 pixels before them are given back
    // as the shift.
    ASSERT_EQ(RenderTextRuns(&fm, nullptr, &o, &single, 16, &one), 0);
    EXPECT_EQ(one.xShift, 16);
    EXPECT_EQ(one.width, 16);
}

}  // namespace

#include "text/lvimagefont.h"

namespace {

// A brush of 2 x 2 cells of 4 x 5 pixels, one pixel between the columns: each
// cell is filled with its own colour in a pattern of its own.
struct ImageFontFixture {
    // Two columns of 4 and one gap are 9 wide, and two rows of 5 are 10 high. The array below
    // repeats the numbers and has to change with them.
    int w = 9, h = 10;
    std::vector<uint32_t> argb = std::vector<uint32_t>((size_t)9 * 10, 0);
    // The 0x40 moves up one byte with each cell: cell 0 gives 0x000050, cell 1 gives 0x004010 and
    // cell 2 gives 0x400010. For cell 3 it falls into the alpha byte, which is full already, and
    // 0x000010 is left. The four colours differ, so a pixel tells its cell.
    static uint32_t Colour(int cell) { return 0xFF000000u | (0x40u << (8 * cell)) | 0x10; }
    ImageFontFixture()
    {
        // Adding the cell number to the chequered pattern swaps set and clear pixels between
        // neighbouring cells, so a wrong cell shows in the shape as well as in the colour.
        for (int cell = 0; cell < 4; cell++) {
            int x0 = (cell % 2) * 5, y0 = (cell / 2) * 5;
            for (int y = 0; y < 5; y++)
                for (int x = 0; x < 4; x++)
                    if ((x + y + cell) % 2 == 0) argb[(size_t)(y0 + y) * w + x0 + x] = Colour(cell);
        }
    }
    // The request borrows the brush and the characters, so the fixture and the string have to be
    // alive when the font is created. Tests change single fields of it afterwards.
    lvImageFontRequest Request(const char *set)
    {
        lvImageFontRequest q{};
        q.name = "grid";
        q.argb = argb.data();
        q.width = w, q.height = h, q.depth = 24;
        q.cellWidth = 4, q.cellHeight = 5, q.columns = 2, q.columnSpacing = 1;
        q.characters = set;
        q.length = std::strlen(set);
        q.ascender = -1;
        return q;
    }
};

TEST(ImageFonts, TheGridMustFitTheBrushAndWidthsMustNotBeNegative)
{
    ImageFontFixture f;
    lvFont *font = nullptr;
    lvImageFontRequest q = f.Request("abcd");
    ASSERT_EQ(CreateImageFont(&q, &font), 0);
    EXPECT_EQ(font->height, 5);
    EXPECT_EQ(font->baseline, 4);
    FreeImageFont(font);
    delete font;
    struct Case { const char *set; int columns, cellWidth, columnSpacing; int code; } cases[] = {
        {"abcde", 2, 4, 1, ERR_BRUSHSIZE},  // three rows of 5 need 15 rows of the 10
        {"abcd", 2, 5, 0, 0},              // 10 wide exactly: 2 x 5
        {"abcd", 2, 5, 1, ERR_BRUSHSIZE},  // one pixel too narrow
        {"abcd", 0, 4, 1, ERR_WRONGUSAGE},
        {"", 2, 4, 1, ERR_WRONGUSAGE},
    };
    for (const Case &c : cases) {
        q = f.Request(c.set);
        q.columns = c.columns, q.cellWidth = c.cellWidth, q.columnSpacing = c.columnSpacing;
        // The case that fits exactly needs a brush 10 wide. The one of the fixture has 90 pixels
        // and would be read past its end, so a blank brush of 100 takes its place two lines below.
        if (std::strcmp(c.set, "abcd") == 0 && c.cellWidth == 5 && c.columnSpacing == 0) q.width = 10;
        std::vector<uint32_t> wide((size_t)10 * 10, 0);
        if (q.width == 10) q.argb = wide.data();
        // The pointer still holds a font that has been deleted. Without the reset a refused
        // request would leave it there and it would be freed a second time.
        font = nullptr;
        EXPECT_EQ(CreateImageFont(&q, &font), c.code) << c.set << " " << c.columns;
        if (font) {
            FreeImageFont(font);
            delete font;
        }
    }
    // Four characters may come with fewer widths, so the list of two is not the reason for the
    // refusal; the -1 is.
    std::vector<int> negative = {3, -1};
    q = f.Request("abcd");
    q.widths = &negative;
    EXPECT_EQ(CreateImageFont(&q, &font), ERR_WRONGUSAGE);
}

TEST_F(Pixels, ImageFontsDrawTheirCellsInTheirOwnColours)
{
    ImageFontFixture f;
    lvFont *font = nullptr;
    // "b" twice: the first cell serves; "c" is two pixels wide by "charwidth".
    std::vector<int> widths = {4, 4, 2};
    // The set is cut row by row: a and b from the upper cells, c from the lower left one and the
    // second b from the lower right one.
    lvImageFontRequest q = f.Request("abcb");
    q.widths = &widths;
    ASSERT_EQ(CreateImageFont(&q, &font), 0);
    lvTextMetrics m;
    lvFontStyle plain{};
    plain.style = FORM_NORMAL;
    ASSERT_EQ(MeasureStyledTextIn(&fm, font, 1, 0, &plain, &m, "cbz", 3), 0);
    EXPECT_EQ(m.advance, 2 + 4 + 4);  // a character not in the set advances by the cell
    text = "bca";
    o.text = text.data();
    o.length = text.size();
    ASSERT_EQ(LayoutText(&fm, font, &o, &image), 0);
    ASSERT_EQ(image.width, 10);
    // As with topaz, the image is one row higher than the cell of 5.
    ASSERT_EQ(image.height, 6);
    // b = cell 1 at x 0, c = cell 2 (two columns) at x 4, a = cell 0 at x 6.
    struct Piece { int cell, x, width; } pieces[] = {{1, 0, 4}, {2, 4, 2}, {0, 6, 4}};
    for (const Piece &p : pieces)
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < p.width; x++) {
                // The same pattern as in the constructor, counted from the corner of each cell.
                // For c the loop stops after two columns, where the next character begins.
                bool on = (x + y + p.cell) % 2 == 0;
                ASSERT_EQ(Alpha(p.x + x, y), on ? 255 : 0) << p.cell << " at " << x << "," << y;
                if (on) {
                    ASSERT_EQ(Rgb(p.x + x, y), ImageFontFixture::Colour(p.cell) & 0xFFFFFF);
                }
            }
    FreeImageFont(font);
    delete font;
}

}  // namespace

#include "tests/text/amiga_writer.h"
#include "text/lvamiga.h"

namespace {

TEST_F(Pixels, ColourFontsDrawTheirPensInTheirPaletteColours)
{
    amiga::Font f = amiga::OneCharacter(2, 3, 1, 'a', {{"154", "0.5"}, {"1", "4"}});
    f.colour = true;
    f.depth = 3;
    // Bits 0 and 2 are set, so the glyph data hold planes for these two bits of the pen. The pens
    // 1, 4 and 5 are made of just those bits.
    f.planePick = 0b101;
    // Colours have four bits a part, and each digit is doubled on reading: 0x123 becomes 0x112233.
    f.colours = {0x000, 0xF00, 0x0F0, 0x00F, 0x123, 0xFFF};
    amiga::Bytes bytes = amiga::SizeFile(f);
    lvAmigaFont *af = nullptr;
    ASSERT_EQ(ReadAmigaSizeFile(bytes.data(), bytes.size(), &af), 0);
    // The record lives on the stack and takes over the font that was read, so FreeAmigaFont at the
    // end is enough and no delete follows.
    lvFont font{};
    SetAmigaFont(&font, af, 2, "colour");
    text = "a";
    o.text = text.data();
    o.length = 1;
    o.style.colour = 0x00FF00;  // the text colour does not tint a colour font
    ASSERT_EQ(LayoutText(&fm, &font, &o, &image), 0);
    // Pens 1, 5, 4 over 0, 0, 5 (pen 0 is transparent).
    const uint32_t want[2][3] = {{0xFF0000, 0xFFFFFF, 0x112233}, {0, 0, 0xFFFFFF}};
    // The loops read three columns, so a narrower image has to stop the test here.
    ASSERT_GE(image.width, 3);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
            EXPECT_EQ(Alpha(x, y), want[y][x] ? 255 : 0) << x << "," << y;
            if (want[y][x]) {
                EXPECT_EQ(Rgb(x, y), want[y][x]) << x << "," << y;
            }
        }
    FreeAmigaFont(&font);
}

}  // namespace

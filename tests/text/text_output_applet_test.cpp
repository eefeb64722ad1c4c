// Text output as an applet meets it, run by the runtime executable: TextOut,
// Print and NPrint drawn into selected brushes and saved as PNGs, compared
// pixel by pixel with what the topaz glyph source gives; the text cursor,
// margins and tab stops; the commands' errors.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <functional>
#include <tuple>
#include <sstream>
#include <sys/resource.h>

#include "tests/formats/formats_fixtures.h"
#include "tests/images/images_applet.h"
#include "tests/text/amiga_writer.h"
#include "tests/text/topaz_source.h"

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    uint32_t At(int x, int y) const { return rgb[(size_t)y * width + x]; }
};

Picture ReadPicture(const std::string &path)
{
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return p;
    p.width = (int)image.width, p.height = (int)image.height;
    for (size_t i = 0; i + 2 < bytes.size(); i += 3)
        p.rgb.push_back((uint32_t)bytes[i] << 16 | (uint32_t)bytes[i + 1] << 8 | bytes[i + 2]);
    return p;
}

// Every pixel: the colour of the first picture that sets it, else black.
void ExpectPixels(const Picture &got, const std::vector<std::pair<lvBits, uint32_t>> &layers, const char *what)
{
    ASSERT_GT(got.width, 0) << what;
    for (int y = 0; y < got.height; y++)
        for (int x = 0; x < got.width; x++) {
            uint32_t want = 0;
            for (const auto &[bits, colour] : layers)
                if (bits.At(x, y)) {
                    want = colour;
                    break;
                }
            ASSERT_EQ(got.At(x, y), want) << what << " at " << x << "," << y;
        }
}

// Draws into brush id (w x h, black) between SelectBrush and EndSelect, then saves it.
void Drawn(lvAppletScript &s, int id, int w, int h, const std::function<void()> &draw)
{
    std::string key = "b" + std::to_string(id);
    s.Case(key + "make", "createbrush", {id, w, h});
    s.Case(key + "sel", "selectbrush", {id});
    draw();
    s.Case(key + "end", "endselect", {});
    s.Case(key + "save", "savebrush", {id, Str(key + ".png"), -1, 1});
}

const int FORM_NORMAL = 1, FORM_BOLD = 2, FORM_ITALIC = 4, FORM_UNDERLINED = 8, FORM_ANTIALIAS = 16,
          FORM_SHADOW = 32, FORM_BORDER = 64;

TEST(TextOutput, TextReachesTheSelectedImageWithItsStyles)
{
    lvScratchDir dir;
    lvAppletScript s;
    // Nothing selected: the text goes to the display the run opened.
    s.Case("ondisplay", "textout", {0, 0, Str("Hi")});
    Drawn(s, 1, 24, 12, [&] { s.Case("hi", "textout", {0, 0, Str("Hi")}); });
    Drawn(s, 2, 24, 12, [&] {
        s.Case("boldstyle", "setfontstyle", {FORM_BOLD});
        s.Case("bold", "textout", {2, 1, Str("Hi")});
    });
    Drawn(s, 3, 24, 12, [&] {
        s.Case("italicstyle", "setfontstyle", {FORM_NORMAL});
        s.Case("italicstyle2", "setfontstyle", {FORM_ITALIC});
        s.Case("italic", "textout", {2, 1, Str("Hi")});
    });
    Drawn(s, 4, 24, 12, [&] {
        s.Case("understyle", "setfontstyle", {FORM_NORMAL});
        s.Case("understyle2", "setfontstyle", {FORM_UNDERLINED});
        s.Case("under", "textout", {0, 0, Str("Hi")});
    });
    Drawn(s, 5, 24, 14, [&] {
        s.Case("borderstyle", "setfontstyle", {FORM_NORMAL});
        s.Case("borderstyle2", "setfontstyle", {FORM_BORDER, 0x0000FF, 1});
        s.Case("border", "textout", {3, 3, Str("i")});
    });
    Drawn(s, 6, 24, 14, [&] {
        s.Case("shadowstyle", "setfontstyle", {FORM_NORMAL});
        s.Case("shadowstyle2", "setfontstyle", {FORM_SHADOW, 0x00FF00, 2, 9});
        s.Case("shadow", "textout", {1, 1, Str("i")});
    });
    Drawn(s, 7, 24, 12, [&] {
        s.Case("tagstyle", "setfontstyle", {FORM_NORMAL});
        s.Case("tags", "textout", {0, 0, Str("[color=$ff0000]H[/color]i")});
    });
    s.Case("tobj", "createtextobject", {1, Str("Hi")});
    s.Case("tobjpen", "getattribute", {8, 1, 105});
    s.Case("tobjw", "getattribute", {8, 1, 0});
    s.Case("tobjtext", "getattribute", {8, 1, 36});
    s.Case("tobjself", "copytextobject", {1, 1});
    s.Case("tobjzero", "scaletextobject", {1, 0, 8});
    Drawn(s, 8, 24, 12, [&] { s.Case("tobjshow", "displaytextobject", {1, 0, 0}); });
    Drawn(s, 13, 40, 24, [&] {
        s.Case("tobjtags", "displaytextobject", {1, 0, 0, Fields({{"scalex", 2}, {"scaley", 2}})});
    });
    s.Case("tobjfree", "freetextobject", {1});
    s.Case("tobjgone", "freetextobject", {1});
    // Vera at 16, anti-aliased: a text object scaled to 200% against TextOut
    // with draw tags scaling by 2.
    s.Case("vera", "setfont", {Str(":::default_sans"), 16});
    s.Case("veraaa", "setfontstyle", {FORM_ANTIALIAS});
    s.Case("vobj", "createtextobject", {2, Str("Type")});
    s.Case("vscale", "scaletextobject", {2, Str("200%"), Str("200%")});
    Drawn(s, 9, 120, 60, [&] { s.Case("vshow", "displaytextobject", {2, 4, 4}); });
    Drawn(s, 10, 120, 60, [&] { s.Case("vtags", "textout", {4, 4, Str("Type"), Fields({{"scalex", 2}, {"scaley", 2}})}); });
    Drawn(s, 11, 120, 60, [&] { s.Case("vplain", "textout", {4, 4, Str("Type")}); });
    // An image font cut from a red brush.
    s.Case("fbrush", "createbrush", {20, 40, 10, 0xFF0000});
    s.Case("cfont", "createfont", {1, 20, Str("AB"), 8, 10, 5});
    s.Case("cfontsize", "createfont", {2, 20, Str("ABCDEFGHIJK"), 8, 10, 5});
    s.Case("cfontcols", "createfont", {3, 20, Str("AB"), 8, 10, 0});
    // Widths past the 1,024 characters a font can hold are ignored; the first ones serve.
    std::vector<lvAppletArg> widths(1100, lvAppletArg(3));
    widths[1] = 5;
    widths[1050] = Str("past the end");
    s.Case("cfontwide", "createfont", {4, 20, Str("AB"), 8, 10, 5, Fields({{"charwidth", List(widths)}})});
    s.Case("usewide", "usefont", {4});
    s.Case("widetext", "textwidth", {Str("AB")});
    s.Case("cfonttype", "getattribute", {43, 1, 116});
    s.Case("usecfont", "usefont", {1});
    Drawn(s, 12, 24, 12, [&] { s.Case("cfonttext", "textout", {0, 0, Str("AB")}); });
    s.Case("topazback", "setfont", {Str(":::default_bitmap"), 8});
    s.Case("aa", "setfontstyle", {FORM_ANTIALIAS});
    s.Case("aatopaz", "createbrush", {90, 8, 8});
    s.Case("aasel", "selectbrush", {90});
    s.Case("aatext", "textout", {0, 0, Str("x")});
    s.Case("aaback", "setfontstyle", {FORM_NORMAL});
    s.Case("enc2", "textout", {0, 0, Str("x"), Fields({{"encoding", 2}})});
    s.Case("badutf8", "textout", {0, 0, Str("a\\xC3"), Fields({{"encoding", 1}})});
    s.Case("tagerr", "textout", {0, 0, Str("a]")});
    // The option tables.
    std::vector<lvAppletArg> many;
    for (int k = 0; k < 32; k++) many.push_back(k + 1);
    s.Case("tabs32", "textout", {0, 0, Str("a"), Fields({{"tabs", List(many)}})});
    s.Case("tabsword", "textout", {0, 0, Str("a"), Fields({{"tabs", List({Str("x")})}})});
    s.Case("tabsnum", "textout", {0, 0, Str("a"), Fields({{"tabs", 5}})});
    s.Case("defbullet", "textout", {0, 0, Str("a"), Fields({{"listmode", 1}, {"deflistbullet", -1}})});
    s.Case("indentneg", "textout", {0, 0, Str("a"), Fields({{"listmode", 1}, {"listindent", List({-1})}})});
    s.Case("spacingneg", "textout", {0, 0, Str("a\\nb"), Fields({{"listmode", 1}, {"listspacing", List({-3})}})});
    s.Case("frame0", "textout", {0, 0, Str("a"), Fields({{"listmode", 1}, {"frame", 0}})});
    s.Case("frame3", "textout", {0, 0, Str("a\\nb"), Fields({{"listmode", 1}, {"frame", 3}})});
    s.Case("listcenter", "textout", {0, 0, Str("a"), Fields({{"listmode", 1}, {"align", -100000}})});
    s.Case("wraptab", "textout", {0, 0, Str("a"), Fields({{"wraptable", List({Str("x")})}})});
    s.Case("aaend", "endselect", {});

    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    EXPECT_EQ(lines["ondisplay"], "0 Nil") << all;
    for (const char *key : {"hi", "bold", "italic", "under", "border", "shadow", "tags"})
        EXPECT_EQ(lines[key].substr(0, 2), "0 ") << key << ": " << all;
    EXPECT_EQ(lines["aatext"].substr(0, 4), "1255");
    EXPECT_EQ(lines["tobjpen"], "0 4294967295");
    EXPECT_EQ(lines["cfont"].substr(0, 2), "0 ") << all;
    EXPECT_EQ(lines["cfontsize"].substr(0, 4), "1156");
    EXPECT_EQ(lines["cfontcols"].substr(0, 4), "1055");
    EXPECT_EQ(lines["cfonttype"], "0 3");
    EXPECT_EQ(lines["cfontwide"].substr(0, 2), "0 ") << all;
    EXPECT_EQ(lines["widetext"], "0 8") << all;
    EXPECT_EQ(lines["cfonttext"].substr(0, 2), "0 ") << all;
    lvBits block(24, 12);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 16; x++) block.Set(x, y);
    ExpectPixels(ReadPicture(dir.File("b12.png")), {{block, 0xFF0000}}, "image font");
    for (const char *key : {"vera", "vobj", "vscale", "vshow", "vtags", "vplain"})
        EXPECT_EQ(lines[key].substr(0, 2), "0 ") << key << ": " << all;
    Picture scaled = ReadPicture(dir.File("b9.png")), tagged = ReadPicture(dir.File("b10.png")),
            plainVera = ReadPicture(dir.File("b11.png"));
    ASSERT_EQ(scaled.width, 120);
    EXPECT_EQ(scaled.rgb, tagged.rgb);
    // The scaled text reaches twice as far as the plain one.
    auto inkRight = [](const Picture &p) {
        int right = -1;
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++)
                if (p.At(x, y)) right = std::max(right, x);
        return right;
    };
    EXPECT_NEAR(inkRight(scaled) - 4, 2 * (inkRight(plainVera) - 4), 3);
    EXPECT_EQ(lines["tobjw"], "0 16");
    EXPECT_EQ(lines["tobjtext"], "0 Hi");
    EXPECT_EQ(lines["tobjself"].substr(0, 4), "1055");
    EXPECT_EQ(lines["tobjzero"].substr(0, 4), "1055");
    EXPECT_EQ(lines["tobjshow"].substr(0, 2), "0 ");
    EXPECT_EQ(lines["tobjfree"].substr(0, 2), "0 ");
    EXPECT_EQ(lines["tobjgone"].substr(0, 4), "1175");
    EXPECT_EQ(lines["enc2"].substr(0, 4), "1584");
    EXPECT_EQ(lines["badutf8"].substr(0, 4), "1585");
    EXPECT_EQ(lines["tagerr"].substr(0, 4), "1252");
    const std::pair<const char *, const char *> options[] = {
        {"tabs32", "1066"}, {"tabsword", "1189"}, {"tabsnum", "1598"}, {"defbullet", "1055"},
        {"indentneg", "1055"}, {"spacingneg", "0 N"}, {"frame0", "1094"}, {"frame3", "1094"},
        {"listcenter", "1055"}, {"wraptab", "1189"}};
    for (const auto &[key, code] : options) EXPECT_EQ(lines[key].substr(0, 3), std::string(code).substr(0, 3)) << key;

    const uint32_t white = 0xFFFFFF;
    lvBits hi = TopazText("Hi", 24, 12);
    ExpectPixels(ReadPicture(dir.File("b1.png")), {{hi, white}}, "Hi");
    ExpectPixels(ReadPicture(dir.File("b8.png")), {{hi, white}}, "text object");
    // Draw tags scale the object's image: every pixel becomes two by two.
    lvBits doubled(40, 24);
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 40; x++)
            if (hi.At(x / 2, y / 2)) doubled.Set(x, y);
    ExpectPixels(ReadPicture(dir.File("b13.png")), {{doubled, white}}, "text object scaled by draw tags");
    // Bold: ORed once more one pixel to the right.
    lvBits plain = TopazText("Hi", 24, 12, 2, 1), bold(24, 12);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 24; x++)
            if (plain.At(x, y) || plain.At(x - 1, y)) bold.Set(x, y);
    ExpectPixels(ReadPicture(dir.File("b2.png")), {{bold, white}}, "bold");
    // Italic: row r of the glyphs moves right by floor((5 - r) / 2).
    lvBits italic(24, 12);
    for (int y = 0; y < 8; y++) {
        int d = 5 - y, shift = d >= 0 ? d / 2 : -((-d + 1) / 2);
        for (int x = 0; x < 24; x++)
            if (plain.At(x, y + 1)) italic.Set(x + shift, y + 1);
    }
    ExpectPixels(ReadPicture(dir.File("b3.png")), {{italic, white}}, "italic");
    lvBits under = hi;
    for (int x = 0; x < 16; x++) under.Set(x, 7);
    ExpectPixels(ReadPicture(dir.File("b4.png")), {{under, white}}, "underline");
    // A one-pixel border: the square dilation of the glyph.
    lvBits i = TopazText("i", 24, 14, 3, 3), ring(24, 14);
    for (int y = 0; y < 14; y++)
        for (int x = 0; x < 24; x++)
            for (int j = -1; j <= 1; j++)
                for (int k = -1; k <= 1; k++)
                    if (i.At(x + k, y + j)) ring.Set(x, y);
    ExpectPixels(ReadPicture(dir.File("b5.png")), {{i, white}, {ring, 0x0000FF}}, "border");
    // Direction 9 acts as south-east.
    ExpectPixels(ReadPicture(dir.File("b6.png")),
                 {{TopazText("i", 24, 14, 1, 1), white}, {TopazText("i", 24, 14, 3, 3), 0x00FF00}}, "shadow");
    ExpectPixels(ReadPicture(dir.File("b7.png")),
                 {{TopazText("H", 24, 12), 0xFF0000}, {TopazText(" i", 24, 12), white}}, "colour tag");
}

// A run that ends on a text its command cannot read for tags says which command and where in
// the text: a "[" in a user's text is the usual cause, and the message alone named neither.
// The report's line names the command, the tag's line in the text when it has several, and
// its column in characters; each case is a run of its own, the error left to end it.
TEST(TextOutput, ATagErrorEndingTheRunNamesTheCommandAndTheColumn)
{
    struct Case {
        const char *name, *command;
        std::vector<lvAppletArg> args;
        std::string message, detail;
    };
    const std::string longText(60, 'x');
    const Case cases[] = {
        {"textout", "textout", {10, 10, Str("a [note]")}, "Unknown text format!",
         "TextOut, column 3 of the text: \"[note]\""},
        {"print", "print", {Str("x]y")}, "Syntax error in text format!", "Print, column 2 of the text: \"]y\""},
        {"nprint", "nprint", {Str("[bx]")}, "Unknown text format!", "NPrint, column 1 of the text: \"[bx]\""},
        {"textobject", "createtextobject", {1, Str("first line\\nab[color]c")}, "Text format tag needs an argument!",
         "CreateTextObject, line 2, column 3 of the text: \"[color]c\""},
        // Characters, not bytes: two-byte characters before the tag count one each.
        {"utf8", "textout", {0, 0, Str("\\xC3\\xA9\\xC3\\xA9 [b")}, "Closing square bracket expected!",
         "TextOut, column 4 of the text: \"[b\""},
        {"long", "textout", {0, 0, Str("[" + longText + "]")}, "Unknown text format!",
         "TextOut, column 1 of the text: \"[" + std::string(35, 'x') + "...\""},
        // A value that is no number: the report says so, not only "needs an argument".
        {"colourname", "textout", {0, 0, Str("a [color=red]b")}, "Text format tag needs an argument!",
         "TextOut, column 3 of the text: \"[color=red]b\": unknown name \"red\": a value is a number ($FF0000, 4) "
         "or a constant after \"#\" (#RED)"},
        {"badnumber", "textout", {0, 0, Str("[shadow=$0,0xZZ]b")}, "Text format tag needs an argument!",
         "TextOut, column 1 of the text: \"[shadow=$0,0xZZ]b\": \"0xZZ\" is no number: a value is a number "
         "($FF0000, 4) or a constant after \"#\" (#RED)"},
        {"noconstant", "textout", {0, 0, Str("[color=#REDD]b")}, "Constant not found!",
         "TextOut, column 1 of the text: \"[color=#REDD]b\": \"#REDD\" is no number constant"},
    };
    for (const Case &c : cases) {
        lvScratchDir dir;
        lvAppletScript s;
        s.Line("getglobal r0 \"exitonerror\"\nloadk r1 1\ncall r0 2 1");
        s.Case("failing", c.command, c.args);
        int exitCode = 0;
        std::string all;
        RunAppletScript(dir, s, "", &exitCode, &all);
        EXPECT_EQ(exitCode, 1) << c.name << "\n" << all;
        std::string report = c.message + "\n" + c.detail + "\nFile: t.lvs (current line: ";
        EXPECT_NE(all.find(report), std::string::npos) << c.name << "\n" << all;
        EXPECT_EQ(all.find("failing"), std::string::npos) << c.name << ": the run went on\n" << all;
    }
    // The printed report carries the same line after the message.
    lvScratchDir dir;
    lvAppletScript s;
    s.Line("getglobal r0 \"exitonerror\"\nloadk r1 1\ncall r0 2 1");
    s.Case("failing", "textout", {10, 10, Str("a [note]")});
    int exitCode = 0;
    std::string all;
    RunAppletScript(dir, s, "", &exitCode, &all, "-PRINTERROR");
    EXPECT_EQ(exitCode, 1);
    EXPECT_NE(all.find(": Unknown text format!\nTextOut, column 3 of the text: \"[note]\"\n"), std::string::npos) << all;
    // Another error of the same command after a caught tag error carries no stale place.
    lvScratchDir again;
    lvAppletScript t;
    t.Case("caught", "textout", {10, 10, Str("a [note]")});
    t.Line("getglobal r0 \"exitonerror\"\nloadk r1 1\ncall r0 2 1");
    t.Case("failing", "textout", {10, 10, Str("\\xFF")});
    RunAppletScript(again, t, "", &exitCode, &all);
    EXPECT_EQ(exitCode, 1);
    EXPECT_NE(all.find("caught 1251"), std::string::npos) << all;
    EXPECT_NE(all.find("Invalid UTF-8 string!\nFile: t.lvs"), std::string::npos) << all;
    EXPECT_EQ(all.find("column"), std::string::npos) << all;
}

TEST(TextOutput, PrintFollowsTheCursorMarginsAndTabStops)
{
    lvScratchDir dir;
    lvAppletScript s;
    Drawn(s, 1, 96, 40, [&] {
        s.Case("margins", "setmargins", {8, 95});
        s.Case("nprint", "nprint", {Str("ab")});
        s.Case("tab", "addtab", {40});
        s.Case("print", "print", {Str("x\ty")});
        s.Case("locate", "locate", {16, 24});
        s.Case("print2", "print", {Str("z"), 5});
    });
    // Errors, on a brush of their own.
    s.Case("emake", "createbrush", {2, 400, 20});
    s.Case("esel", "selectbrush", {2});
    s.Case("badmargins", "setmargins", {100, 50});
    s.Case("center", "locate", {-100000, 0});
    s.Case("reset", "resettabs", {});
    std::vector<lvAppletArg> stops;
    for (int k = 0; k < 32; k++) stops.push_back(k * 10);
    s.Case("tabs32", "addtab", stops);
    s.Case("tab33", "addtab", {500});
    s.Case("negtab", "resettabs", {});
    s.Case("negtab2", "addtab", {-1});
    s.Case("eend", "endselect", {});

    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const char *key : {"margins", "nprint", "tab", "print", "locate", "print2", "tabs32"})
        EXPECT_EQ(lines[key].substr(0, 2), "0 ") << key << ": " << all;
    EXPECT_EQ(lines["badmargins"].substr(0, 4), "1055");
    EXPECT_EQ(lines["center"].substr(0, 4), "1337");
    EXPECT_EQ(lines["tab33"].substr(0, 4), "1066");
    EXPECT_EQ(lines["negtab2"].substr(0, 4), "1154");
    // "ab" at the left margin; "x" on the next line at the margin and "y" at
    // the stop; "z 5" where Locate put the cursor.
    lvBits want(96, 40);
    for (auto [text, x, y] : {std::tuple{"ab", 8, 0}, std::tuple{"x", 8, 8}, std::tuple{"y", 40, 8},
                              std::tuple{"z 5", 16, 24}}) {
        lvBits t = TopazText(text, 96, 40, x, y);
        for (size_t k = 0; k < t.on.size(); k++) want.on[k] |= t.on[k];
    }
    ExpectPixels(ReadPicture(dir.File("b1.png")), {{want, 0xFFFFFF}}, "print");
}

// The "fonts" test plug-in's TestLayout font lays text out itself (4-pixel
// boxes advancing 5, wrapping where a box would cross the wrap width, right
// alignment to the widest line): the runtime hands it the whole request and
// draws what it gives in the text colour.
TEST(TextOutput, FontsThatLayTextOutThemselvesGetTheWholeRequest)
{
    const int TEXTALIGN_RIGHT = -80000;
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("load", "loadplugin", {Str(LV_FONTS_PLUGIN)});
    s.Case("font", "setfont", {Str("TestLayout"), 6, Fields({{"loader", Str("plugin")}})});
    Drawn(s, 1, 24, 22, [&] {
        s.Case("wrapped", "textout", {1, 2, Str("abcdefg"), Fields({{"wordwrap", 17}, {"color", 0xFF0000}})});
    });
    Drawn(s, 2, 24, 14, [&] {
        s.Case("right", "textout", {0, 0, Str("ab\\nc"), Fields({{"align", TEXTALIGN_RIGHT}})});
    });
    s.Case("list", "textout", {0, 0, Str("a"), Fields({{"listmode", 1}})});
    // On a palette brush in pen mode the boxes take the draw pen.
    s.Case("pal", "createbrush", {3, 12, 6, Fields({{"palette", -999}})});
    s.Case("penmode", "setpalettemode", {0});
    s.Case("pen", "setdrawpen", {2});
    s.Case("pensel", "selectbrush", {3});
    s.Case("pentext", "textout", {1, 0, Str("ab")});
    s.Case("penend", "endselect", {});
    std::vector<int> every;
    for (int i = 0; i < 12 * 6; i++) every.push_back(i);
    s.Case("pens", "brushtopenarray", {3}, 1, every);
    s.Case("tobj", "createtextobject", {1, Str("ab\\nc")});
    s.Case("tobjw", "getattribute", {8, 1, 0});
    s.Case("tobjh", "getattribute", {8, 1, 1});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const char *key : {"load", "font", "wrapped", "right", "tobj"})
        EXPECT_EQ(lines[key].substr(0, 2), "0 ") << key << ": " << all;
    EXPECT_EQ(lines["list"].substr(0, 4), "1625") << all;
    EXPECT_EQ(lines["tobjw"], "0 9") << all;
    EXPECT_EQ(lines["tobjh"], "0 12") << all;
    // The plug-in saw the layout record: colour and wrap width.
    EXPECT_NE(all.find("fontplugin laid out colour ff0000 wrap 17 align 0"), std::string::npos) << all;
    EXPECT_NE(all.find("align 1"), std::string::npos) << all;
    auto boxes = [](int w, int h, std::vector<std::pair<int, int>> corners) {
        lvBits b(w, h);
        for (auto [x, y] : corners)
            for (int j = 0; j < 6; j++)
                for (int i = 0; i < 4; i++) b.Set(x + i, y + j);
        return b;
    };
    // a b c | d e f | g, three lines of 6 rows from (1, 2).
    ExpectPixels(ReadPicture(dir.File("b1.png")),
                 {{boxes(24, 22, {{1, 2}, {6, 2}, {11, 2}, {1, 8}, {6, 8}, {11, 8}, {1, 14}}), 0xFF0000}},
                 "wrapped");
    ExpectPixels(ReadPicture(dir.File("b2.png")), {{boxes(24, 14, {{0, 0}, {5, 0}, {5, 6}}), 0xFFFFFF}}, "right");
    lvBits penBoxes = boxes(12, 6, {{1, 0}, {6, 0}});
    // The line holds the item in the error code's register first (72 items
    // reach it), then the items.
    std::istringstream pens(lines["pens"]);
    int skipped = -1;
    pens >> skipped;
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 12; x++) {
            int pen = -1;
            pens >> pen;
            ASSERT_EQ(pen, penBoxes.At(x, y) ? 2 : 0) << x << "," << y << ": " << lines["pens"];
        }
}

// Text on a palette brush: in pen mode the brush gets the draw pen for the
// glyphs, the shadow pen for the shadow and the pens of "pen" tags; in remap
// mode the colour's nearest pen. Read back as pens, and through ReadPixel.
TEST(TextOutput, TextOnPaletteBrushesWritesPens)
{
    const int PALETTE_CGA = -999, PENMODE = 0, REMAPMODE = 1, W = 17, H = 9;
    lvScratchDir dir;
    lvAppletScript s;
    std::vector<int> all;
    for (int i = 0; i < W * H; i++) all.push_back(i);
    lvBits hi = TopazText("Hi", W, H), h = TopazText("H", W, H), shade = TopazText("Hi", W, H, 1, 1);
    int px = -1, py = -1;  // a pixel of the H
    for (int k = 0; k < W * H && px < 0; k++)
        if (h.At(k % W, k / W)) px = k % W, py = k / W;
    ASSERT_GE(px, 0);
    s.Case("four", "createpalette", {1, List({0x000000, 0xFF0000, 0x00FF00, 0x0000FF}), Fields({{"depth", 4}})});
    struct Draw {
        const char *key;
        int mode;
        int style;
        const char *text;
    };
    const std::vector<Draw> draws = {
        {"plain", PENMODE, FORM_NORMAL, "Hi"},
        {"shadow", PENMODE, FORM_SHADOW, "Hi"},
        {"pentag", PENMODE, FORM_NORMAL, "[pen=3]H[/pen]i"},
        {"remap", REMAPMODE, FORM_NORMAL, "Hi"},
    };
    for (size_t i = 0; i < draws.size(); i++) {
        const Draw &d = draws[i];
        std::string k = d.key;
        int id = 10 + int(i);
        s.Case(k + "_mk", "createbrush", {id, W, H, Fields({{"palette", PALETTE_CGA}})});
        s.Case(k + "_pal", "setbrushpalette", {id, 1});
        s.Case(k + "_mode", "setpalettemode", {d.mode});
        s.Case(k + "_drawpen", "setdrawpen", {2});
        s.Case(k + "_shadowpen", "setshadowpen", {3});
        s.Case(k + "_normal", "setfontstyle", {FORM_NORMAL});
        if (d.style == FORM_SHADOW) s.Case(k + "_style", "setfontstyle", {FORM_SHADOW, 0xFFFFFF, 1, 3});
        s.Case(k + "_sel", "selectbrush", {id});
        if (d.mode == REMAPMODE)
            s.Case(k, "textout", {0, 0, Str(d.text), Fields({{"color", 0xFF2000}})});
        else
            s.Case(k, "textout", {0, 0, Str(d.text)});
        s.Case(k + "_read", "readpixel", {px, py});
        s.Case(k + "_end", "endselect", {});
        s.Case(k + "_pens", "brushtopenarray", {id}, 1, all);
    }
    // Colours in tags mean nothing to pens.
    s.Case("mode", "setpalettemode", {PENMODE});
    s.Case("csel", "selectbrush", {10});
    s.Case("colourtag", "textout", {0, 0, Str("[color=$ff0000]H")});
    s.Case("cend", "endselect", {});
    int exitCode = -1;
    std::string out;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &out);
    ASSERT_EQ(exitCode, 0) << out;
    EXPECT_EQ(lines["colourtag"].substr(0, 4), "1659") << out;
    for (const Draw &d : draws) {
        std::string k = d.key;
        SCOPED_TRACE(k);
        ASSERT_EQ(lines[k].substr(0, 2), "0 ") << out;
        // The item that lands in the error code's register comes first.
        std::istringstream in(lines[k + "_pens"]);
        int skipped = -1;
        in >> skipped;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                int want = 0;
                if (hi.At(x, y)) want = k == "remap" ? 1 : k == "pentag" && h.At(x, y) ? 3 : 2;
                else if (k == "shadow" && shade.At(x, y)) want = 3;
                int got = -1;
                in >> got;
                ASSERT_EQ(got, want) << "at " << x << "," << y << ": " << lines[k + "_pens"];
            }
        // ReadPixel on the selected palette brush gives the pen written.
        const char *pen = k == "remap" ? "1" : k == "pentag" ? "3" : "2";
        EXPECT_EQ(lines[k + "_read"], std::string("0 ") + pen);
    }
}

// A text object made in pen mode on a palette display is laid out in pens: its depth is
// the display's, its palette the display's pens, and its uncovered pixels hold the lowest
// pen the text does not draw, its transparent pen. A brush made from it keeps those pens;
// drawn with layers off and on it sets the draw pen. In remap mode, or on an RGB display,
// an object is colours (depth 32, no transparent pen).
TEST(TextOutput, TextObjectsInPenModeOnAPaletteDisplayAreTheirPens)
{
    const int PALETTE_AGA = -996, PENMODE = 0, REMAPMODE = 1, TEXTOBJECT = 8, BRUSH = 3;
    const int ATTRWIDTH = 0, ATTRHEIGHT = 1, ATTRDEPTH = 103, ATTRPALETTE = 104, ATTRTRANSPARENTPEN = 105;
    const int W = 16, H = 9, PEN = 5;
    lvBits hi = TopazText("Hi", W, H);
    int px = -1, py = -1, bx = -1, by = -1;  // a pixel of the text and one beside it
    for (int k = 0; k < W * H; k++) {
        if (hi.At(k % W, k / W) && px < 0) px = k % W, py = k / W;
        if (!hi.At(k % W, k / W) && bx < 0 && k / W > 2) bx = k % W, by = k / W;
    }
    ASSERT_GE(px, 0);
    std::vector<int> all;
    for (int i = 0; i < W * H; i++) all.push_back(i);
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("rgbmode", "setpalettemode", {PENMODE});
    s.Case("rgbmk", "createtextobject", {9, Str("Hi")});
    s.Case("rgbdepth", "getattribute", {TEXTOBJECT, 9, ATTRDEPTH});
    s.Case("rgbpen", "getattribute", {TEXTOBJECT, 9, ATTRTRANSPARENTPEN});
    s.Case("display", "createdisplay", {2, Fields({{"palette", PALETTE_AGA}, {"width", 64}, {"height", 64}})});
    s.Case("open", "opendisplay", {2});
    s.Case("drawpen", "setdrawpen", {PEN});
    s.Case("mk", "createtextobject", {1, Str("Hi")});
    s.Case("width", "getattribute", {TEXTOBJECT, 1, ATTRWIDTH});
    s.Case("height", "getattribute", {TEXTOBJECT, 1, ATTRHEIGHT});
    s.Case("depth", "getattribute", {TEXTOBJECT, 1, ATTRDEPTH});
    s.Case("transparent", "getattribute", {TEXTOBJECT, 1, ATTRTRANSPARENTPEN});
    s.Case("palette", "getattribute", {TEXTOBJECT, 1, ATTRPALETTE}, 1, {PEN, 255});
    s.Case("displaypen", "getpen", {PEN});
    s.Case("displaypen255", "getpen", {255});
    s.Case("tobrush", "converttobrush", {TEXTOBJECT, 1, 2});
    s.Case("brushdepth", "getattribute", {BRUSH, 2, ATTRDEPTH});
    s.Case("brushtransparent", "getattribute", {BRUSH, 2, ATTRTRANSPARENTPEN});
    s.Case("brushpens", "brushtopenarray", {2}, 1, all);
    // A copy and a turned object stay pens; pen 0 drawn leaves pen 1 as the transparent one.
    s.Case("copy", "copytextobject", {1, 3});
    s.Case("copydepth", "getattribute", {TEXTOBJECT, 3, ATTRDEPTH});
    s.Case("turn", "rotatetextobject", {3, 90});
    s.Case("turndepth", "getattribute", {TEXTOBJECT, 3, ATTRDEPTH});
    s.Case("turnpen", "getattribute", {TEXTOBJECT, 3, ATTRTRANSPARENTPEN});
    s.Case("pen0", "setdrawpen", {0});
    s.Case("mk0", "createtextobject", {4, Str("Hi")});
    s.Case("pen0transparent", "getattribute", {TEXTOBJECT, 4, ATTRTRANSPARENTPEN});
    s.Case("remap", "setpalettemode", {REMAPMODE});
    s.Case("mkremap", "createtextobject", {5, Str("Hi")});
    s.Case("remapdepth", "getattribute", {TEXTOBJECT, 5, ATTRDEPTH});
    s.Case("remappen", "getattribute", {TEXTOBJECT, 5, ATTRTRANSPARENTPEN});
    // Drawn with layers off, then as a layer.
    // Drawn with layers off, then as a layer: the display shows the pen's colour.
    s.Case("pen", "setpalettemode", {PENMODE});
    s.Case("under", "readpixel", {bx, by});
    s.Case("show", "displaytextobject", {1, 0, 0});
    s.Case("shown", "readpixel", {px, py});
    s.Case("shownbeside", "readpixel", {bx, by});
    s.Case("on", "enablelayers", {});
    s.Case("layer", "displaytextobject", {1, 30, 30});
    s.Case("snap", "savesnapshot", {Str(dir.File("layers.png")), 1, 1});
    int exitCode = -1;
    std::string out;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &out);
    ASSERT_EQ(exitCode, 0) << out;
    for (const char *k : {"rgbmode", "rgbmk", "display", "open", "drawpen", "mk", "tobrush", "copy", "turn", "pen0",
                          "mk0", "remap", "mkremap", "pen", "show", "on", "layer", "snap"})
        EXPECT_EQ(Code(lines[k]), "0") << k << "\n" << out;
    EXPECT_EQ(lines["rgbdepth"], "0 32") << out;
    EXPECT_EQ(lines["rgbpen"], "0 4294967295") << out;
    EXPECT_EQ(lines["width"], "0 " + std::to_string(W)) << out;
    EXPECT_EQ(lines["height"], "0 " + std::to_string(H)) << out;
    EXPECT_EQ(lines["depth"], "0 8") << out;
    EXPECT_EQ(lines["transparent"], "0 0") << out;
    EXPECT_EQ(lines["palette"], "0 " + lines["displaypen"].substr(2) + " " + lines["displaypen255"].substr(2)) << out;
    EXPECT_EQ(lines["brushdepth"], "0 8") << out;
    EXPECT_EQ(lines["brushtransparent"], "0 0") << out;
    {
        // The item that lands in the error code's register comes first.
        std::istringstream in(lines["brushpens"]);
        int skipped = -1;
        in >> skipped;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                int got = -1;
                in >> got;
                ASSERT_EQ(got, hi.At(x, y) ? PEN : 0) << "at " << x << "," << y << ": " << lines["brushpens"];
            }
    }
    EXPECT_EQ(lines["copydepth"], "0 8") << out;
    EXPECT_EQ(lines["turndepth"], "0 8") << out;
    EXPECT_EQ(lines["turnpen"], "0 0") << out;
    EXPECT_EQ(lines["pen0transparent"], "0 1") << out;
    EXPECT_EQ(lines["remapdepth"], "0 32") << out;
    EXPECT_EQ(lines["remappen"], "0 4294967295") << out;
    EXPECT_EQ(lines["shown"], lines["displaypen"]) << out;
    EXPECT_EQ(lines["shownbeside"], lines["under"]) << out;
    Picture layers = ReadPicture(dir.File("layers.png"));
    ASSERT_GT(layers.width, 30 + W) << out;
    EXPECT_EQ("0 " + std::to_string(layers.At(30 + px, 30 + py)), lines["displaypen"]) << out;
    EXPECT_EQ("0 " + std::to_string(layers.At(30 + bx, 30 + by)), lines["under"]) << out;
}

// A layer of pen-mode text has its source's pens as a brush layer has its brush's: the
// pens of the display it was laid out on, at their depth (8 on an AGA display, so the draw
// pen 5 and pen 255 are in range). GetLayerPen, GetPen and ReadPen with the layer as
// palette target, and SetLayerPen (the layer's own copy; the display's pen stays), work on
// a text object's layer and on a TextOut layer alike; the layers still show the draw pen.
TEST(TextOutput, PenModeTextLayersLendTheirPens)
{
    const int PALETTE_AGA = -996, PENMODE = 0, LAYER = 22, DISPLAY = 21, W = 16, H = 9, PEN = 5;
    lvBits hi = TopazText("Hi", W, H);
    int px = -1, py = -1;
    for (int k = 0; k < W * H && px < 0; k++)
        if (hi.At(k % W, k / W)) px = k % W, py = k / W;
    ASSERT_GE(px, 0);
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("display", "createdisplay", {2, Fields({{"palette", PALETTE_AGA}, {"width", 128}, {"height", 64}})});
    s.Case("open", "opendisplay", {2});
    s.Case("mode", "setpalettemode", {PENMODE});
    s.Case("drawpen", "setdrawpen", {PEN});
    s.Case("displaypen", "getpen", {PEN});
    s.Case("displaypen255", "getpen", {255});
    s.Case("mk", "createtextobject", {1, Str("Hi")});
    s.Case("on", "enablelayers", {});
    s.Case("object", "displaytextobject", {1, 10, 10});
    s.Case("textout", "textout", {10, 40, Str("Hi")});
    s.Case("snap", "savesnapshot", {Str(dir.File("layers.png")), 1, 1});
    for (int layer : {1, 2}) {
        std::string n = std::to_string(layer);
        s.Case("get" + n, "getlayerpen", {layer, PEN});
        s.Case("get255_" + n, "getlayerpen", {layer, 255});
        s.Case("select" + n, "selectpalette", {LAYER, layer});
        s.Case("getpen" + n, "getpen", {PEN});
        s.Case("readpen" + n, "readpen", {px, py});
        s.Case("back" + n, "selectpalette", {DISPLAY});
        s.Case("set" + n, "setlayerpen", {layer, PEN, 0x123456 + layer});
        s.Case("after" + n, "getlayerpen", {layer, PEN});
        s.Case("range" + n, "getlayerpen", {layer, 256});
    }
    s.Case("displayafter", "getpen", {PEN});
    int exitCode = -1;
    std::string out;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &out);
    ASSERT_EQ(exitCode, 0) << out;
    for (const char *k : {"display", "open", "mode", "drawpen", "mk", "on", "object", "textout", "snap"})
        EXPECT_EQ(Code(lines[k]), "0") << k << "\n" << out;
    const std::string pen = lines["displaypen"], pen255 = lines["displaypen255"];
    Picture layers = ReadPicture(dir.File("layers.png"));
    ASSERT_GT(layers.height, 40 + H) << out;
    EXPECT_EQ("0 " + std::to_string(layers.At(10 + px, 10 + py)), pen) << out;
    EXPECT_EQ("0 " + std::to_string(layers.At(10 + px, 40 + py)), pen) << out;
    for (int layer : {1, 2}) {
        std::string n = std::to_string(layer);
        EXPECT_EQ(lines["get" + n], pen) << n << "\n" << out;
        EXPECT_EQ(lines["get255_" + n], pen255) << n << "\n" << out;
        EXPECT_EQ(Code(lines["select" + n]), "0") << n << "\n" << out;
        EXPECT_EQ(lines["getpen" + n], pen) << n << "\n" << out;
        EXPECT_EQ(lines["readpen" + n], "0 " + std::to_string(PEN)) << n << "\n" << out;
        EXPECT_EQ(Code(lines["set" + n]), "0") << n << "\n" << out;
        EXPECT_EQ(lines["after" + n], "0 " + std::to_string(0x123456 + layer)) << n << "\n" << out;
        EXPECT_EQ(Code(lines["range" + n]), "1646") << n << "\n" << out;
    }
    EXPECT_EQ(lines["displayafter"], pen) << out;
}

// The resource monitor without layers: a display of its own whose picture
// holds the text, one topaz line for every registered type and the three
// layer and sprite lines, white on black. A second opening changes nothing;
// closing frees the display.
TEST(TextOutput, TheResourceMonitorShowsItsTextOnADisplayOfItsOwn)
{
    const int DISPLAYS = 21, ATTRCOUNT = 60, SNAP_DISPLAY = 1, PNG = 1;
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("before", "getattribute", {DISPLAYS, 0, ATTRCOUNT});
    s.Case("open", "openresourcemonitor", {});
    s.Case("after", "getattribute", {DISPLAYS, 0, ATTRCOUNT});
    s.Keep("ids", "ids", "getobjects", {DISPLAYS});
    s.Line("getglobal r20 \"ids\"\ngettable r21 r20 1\nsetglobal r21 \"mon\"");
    s.Case("sel", "selectdisplay", {"@mon"});
    s.Case("snap", "savesnapshot", {Str(dir.File("mon.png")), SNAP_DISPLAY, PNG});
    s.Case("back", "selectdisplay", {1});
    s.Case("open2", "openresourcemonitor", {Fields({{"fontsize", 12}})});
    s.Case("after2", "getattribute", {DISPLAYS, 0, ATTRCOUNT});
    s.Case("close", "closeresourcemonitor", {});
    s.Case("gone", "haveobject", {DISPLAYS, "@mon"});
    s.Case("after3", "getattribute", {DISPLAYS, 0, ATTRCOUNT});
    s.Case("close2", "closeresourcemonitor", {});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const char *key : {"open", "sel", "snap", "back", "open2", "close", "close2"})
        EXPECT_EQ(lines[key].substr(0, 1), "0") << key << ": " << all;
    int before = std::stoi(lines["before"].substr(2));
    EXPECT_EQ(lines["after"], "0 " + std::to_string(before + 1)) << all;
    EXPECT_EQ(lines["after2"], "0 " + std::to_string(before + 1)) << all;
    EXPECT_EQ(lines["gone"], "0 0") << all;  // false
    EXPECT_EQ(lines["after3"], "0 " + std::to_string(before)) << all;
    Picture p = ReadPicture(dir.File("mon.png"));
    ASSERT_EQ(p.width, 200) << all;
    ASSERT_GT(p.height, 0);
    ASSERT_EQ(p.height % 8, 0);
    // Every band of 8 rows is a line of text: white glyph pixels on black,
    // each line beginning with a capital at the left edge.
    for (int band = 0; band < p.height / 8; band++) {
        int white = 0, leftInk = 0;
        for (int y = band * 8; y < band * 8 + 8; y++)
            for (int x = 0; x < p.width; x++) {
                uint32_t c = p.At(x, y);
                ASSERT_TRUE(c == 0 || c == 0xFFFFFF) << x << "," << y << ": " << std::hex << c;
                white += c != 0;
                if (c && x < 8) leftInk++;
            }
        EXPECT_GT(white, 20) << "line " << band;
        EXPECT_GT(leftInk, 0) << "line " << band;
    }
}

// TextOut turned by the "rotate" draw tag: a quarter turn (anticlockwise on
// screen, as brushes turn) about the text's origin, exact in topaz.
TEST(TextOutput, TheRotateTagTurnsTextAboutItsOrigin)
{
    lvScratchDir dir;
    lvAppletScript s;
    Drawn(s, 1, 12, 24, [&] { s.Case("turned", "textout", {2, 20, Str("Hi"), Fields({{"rotate", 90}})}); });
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    EXPECT_EQ(lines["turned"].substr(0, 2), "0 ") << all;
    // "Hi" is 16 x 8 at the origin; turned, column c of it becomes row
    // 20 - 16 + (15 - c) and its row r column 2 + r.
    lvBits flat = TopazText("Hi", 16, 8), want(12, 24);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 16; c++)
            if (flat.At(c, r)) want.Set(2 + r, 4 + (15 - c));
    ExpectPixels(ReadPicture(dir.File("b1.png")), {{want, 0xFFFFFF}}, "turned");
}

// A text object drawn with draw tags is filtered and faded as a brush is: "filters" work
// on a copy of its picture, "transparency" mixes it with what lies below.
TEST(TextOutput, TextObjectsTakeFiltersAndTransparency)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("tobj", "createtextobject", {1, Str("Hi")});
    auto onBlue = [&](int id, const std::string &key, lvAppletArg tags) {
        std::string b = "b" + std::to_string(id);
        s.Case(b + "make", "createbrush", {id, 24, 12, 0x0000FF});
        s.Case(b + "sel", "selectbrush", {id});
        s.Case(key, "displaytextobject", {1, 0, 0, tags});
        s.Case(b + "end", "endselect", {});
        s.Case(b + "save", "savebrush", {id, Str(b + ".png"), -1, 1});
    };
    onBlue(2, "plain", Fields({}));
    onBlue(3, "inverted", Fields({{"filters", List({Fields({{"name", Str("invert")}})})}}));
    onBlue(4, "faded", Fields({{"transparency", 128}}));
    onBlue(5, "gone", Fields({{"transparency", 255}}));
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const char *key : {"plain", "inverted", "faded", "gone"}) EXPECT_EQ(lines[key].substr(0, 2), "0 ") << key;
    lvBits hi = TopazText("Hi", 24, 12), everything(24, 12);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 24; x++) everything.Set(x, y);
    ExpectPixels(ReadPicture(dir.File("b2.png")), {{hi, 0xFFFFFF}, {everything, 0x0000FF}}, "plain");
    // White inverted is black.
    ExpectPixels(ReadPicture(dir.File("b3.png")), {{hi, 0x000000}, {everything, 0x0000FF}}, "inverted");
    ExpectPixels(ReadPicture(dir.File("b5.png")), {{everything, 0x0000FF}}, "transparency 255");
    // Half of the white over the blue.
    Picture faded = ReadPicture(dir.File("b4.png"));
    ASSERT_EQ(faded.width, 24);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 24; x++) {
            uint32_t c = faded.At(x, y);
            if (!hi.At(x, y)) {
                ASSERT_EQ(c, 0x0000FFu) << x << "," << y;
                continue;
            }
            int red = int(c >> 16), green = int(c >> 8 & 0xFF), blue = int(c & 0xFF);
            EXPECT_NEAR(red, 127, 2) << x << "," << y;
            EXPECT_EQ(green, red) << x << "," << y;
            EXPECT_EQ(blue, 255) << x << "," << y;
        }
}

// ExtractPalette of a font: a colour Amiga font gives its pens (12-bit colours widened),
// its depth and transparent pen 0; a monochrome one has no palette.
TEST(TextPalettes, ExtractPaletteOfFonts)
{
    lvScratchDir dir;
    amiga::Font colour = amiga::OneCharacter(2, 3, 1, 'a', {{"154", "0.5"}, {"1", "4"}});
    colour.colour = true;
    colour.depth = 3;
    colour.planePick = 0b111;
    colour.colours = {0x000, 0xF00, 0x0F0, 0x00F, 0x123, 0xFFF};
    amiga::Font mono = amiga::OneCharacter(2, 3, 1, 'a', {{"##", ".#"}, {"#", "#"}});
    ASSERT_EQ(std::system(("mkdir -p '" + dir.File("fonts/col") + "' '" + dir.File("fonts/mono") + "'").c_str()), 0);
    auto write = [](const std::string &path, const amiga::Bytes &bytes) {
        FILE *out = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    };
    write(dir.File("fonts/col.font"), amiga::Contents({{"col/2", 2}}));
    write(dir.File("fonts/col/2"), amiga::SizeFile(colour));
    write(dir.File("fonts/mono.font"), amiga::Contents({{"mono/2", 2}}));
    write(dir.File("fonts/mono/2"), amiga::SizeFile(mono));

    const int FONT = 43, PALETTE = 62;
    lvAppletScript s;
    s.Case("path", "addfontpath", {Str(dir.File("fonts"))});
    s.Case("col", "openfont", {1, Str("col"), 2});
    s.Case("mono", "openfont", {2, Str("mono"), 2});
    s.Case("extract", "extractpalette", {5, FONT, 1});
    s.Case("depth", "getattribute", {PALETTE, 5, 103});
    s.Case("tpen", "getattribute", {PALETTE, 5, 105});
    const std::vector<uint32_t> want = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x112233, 0xFFFFFF};
    for (size_t i = 0; i < want.size(); i++) s.Case("pen" + std::to_string(i), "getpalettepen", {5, int(i)});
    s.Keep("h", "handle", "extractpalette", {"nil", FONT, 1});
    s.Case("hdepth", "getattribute", {PALETTE, "@h", 103});
    s.Case("nopens", "extractpalette", {6, FONT, 2});
    s.Case("nofont", "extractpalette", {6, FONT, 99});
    s.Case("badtype", "extractpalette", {6, 99, 1});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    std::map<std::string, std::string> expected = {
        {"col", "0 Nil"},        {"mono", "0 Nil"},       {"extract", "0 Nil"},     {"depth", "0 3"},
        {"tpen", "0 0"},         {"handle", "0"},         {"hdepth", "0 3"},        {"nopens", "1644 Nil"},
        {"nofont", "1334 Nil"},  {"badtype", "1055 Nil"},
    };
    for (size_t i = 0; i < want.size(); i++) expected["pen" + std::to_string(i)] = "0 " + std::to_string(want[i]);
    for (const auto &[key, value] : expected) EXPECT_EQ(lines[key], value) << key << "\n" << all;
}

// Text that only partly falls on its output draws the same pixels as the whole line drawn
// where all of it shows and then cut: TextOut cut on the right, on the left and at the top,
// and Print and NPrint of a word wider than the margins, in every style of the inbuilt
// font, in an anti-aliased vector font and in an image font. Both pictures are saved and compared byte for byte.
TEST(TextOutput, TextCutByItsOutputIsTheCutOfTheWholeLine)
{
    lvScratchDir dir;
    lvAppletScript s;
    const char *line = "The quick brown fox, 0123456789 (ABC) jumps over the lazy dog";
    const char *word = "Unbreakable-0123456789-ABCDEFGHIJKLMNOPQRSTUVWXYZ-abcdefghijklmnop";
    enum { TOPAZ, VERA, IMAGE };
    struct Style {
        std::string name;
        std::vector<lvAppletArg> style;
        int font;
    };
    const Style styles[] = {
        {"plain", {FORM_NORMAL}, TOPAZ},
        {"bold", {FORM_BOLD}, TOPAZ},
        {"italic", {FORM_ITALIC}, TOPAZ},
        {"under", {FORM_UNDERLINED}, TOPAZ},
        {"shadow", {FORM_SHADOW, 0x00FF00, 3, 3}, TOPAZ},
        {"border", {FORM_BORDER | FORM_ITALIC, 0x0000FF, 2}, TOPAZ},
        {"vera", {FORM_ANTIALIAS}, VERA},
        {"verastyled", {FORM_BOLD | FORM_SHADOW | FORM_ANTIALIAS, 0x00FF00, 2, 3}, VERA},
        {"image", {FORM_NORMAL}, IMAGE},
    };
    // An image font of "T", "h" and "e" cut from a brush with a pattern in each cell.
    s.Case("fontbrush", "createbrush", {900, 24, 10, 0xFF0000});
    s.Case("fontsel", "selectbrush", {900});
    s.Case("fontbox1", "box", {1, 1, 4, 6, 0x00FF00});
    s.Case("fontbox2", "box", {10, 3, 5, 5, 0x0000FF});
    s.Case("fontbox3", "box", {17, 0, 6, 9, 0xFFFF00});
    s.Case("fontend", "endselect", {});
    s.Case("imagefont", "createfont", {1, 900, Str("The"), 8, 10, 3});
    // The corner of the cut within the whole picture, where the text's origin lies at (150, 20).
    const std::pair<int, int> cuts[] = {{140, 0}, {300, 4}, {20, 24}};
    struct Pair {
        std::string key, cut, whole;
    };
    std::vector<Pair> pairs;
    int id = 1;
    for (const Style &st : styles) {
        if (st.font == IMAGE) s.Case(st.name + "_font", "usefont", {1});
        else s.Case(st.name + "_font", "setfont", {st.font == VERA ? Str(":::default_sans") : Str("topaz"), st.font == VERA ? 16 : 8});
        s.Case(st.name + "_normal", "setfontstyle", {FORM_NORMAL});
        s.Case(st.name + "_style", "setfontstyle", st.style);
        int whole = id++;
        Drawn(s, whole, 900, 80, [&] { s.Case(st.name + "_whole", "textout", {150, 20, Str(line)}); });
        for (const auto &corner : cuts) {
            const int dx = corner.first, dy = corner.second;
            std::string key = st.name + "_" + std::to_string(dx) + "_" + std::to_string(dy);
            int cut = id++, part = id++;
            Drawn(s, cut, 48, 48, [&] { s.Case(key, "textout", {150 - dx, 20 - dy, Str(line)}); });
            s.Case(key + "_copy", "copybrush", {whole, part});
            s.Case(key + "_crop", "cropbrush", {part, dx, dy, 48, 48});
            s.Case(key + "_savepart", "savebrush", {part, Str(key + ".png"), -1, 1});
            pairs.push_back({key, "b" + std::to_string(cut) + ".png", key + ".png"});
        }
        // A word wider than the margins stays on one line: a narrow brush shows its start.
        int wide = id++, printed = id++, nprinted = id++;
        Drawn(s, wide, 900, 48, [&] { s.Case(st.name + "_pwide", "print", {Str(word)}); });
        Drawn(s, printed, 48, 48, [&] { s.Case(st.name + "_print", "print", {Str(word)}); });
        Drawn(s, nprinted, 48, 48, [&] { s.Case(st.name + "_nprint", "nprint", {Str(word)}); });
        s.Case(st.name + "_pcrop", "cropbrush", {wide, 0, 0, 48, 48});
        s.Case(st.name + "_psave", "savebrush", {wide, Str(st.name + "_pwide.png"), -1, 1});
        pairs.push_back({st.name + "_print", "b" + std::to_string(printed) + ".png", st.name + "_pwide.png"});
        pairs.push_back({st.name + "_nprint", "b" + std::to_string(nprinted) + ".png", st.name + "_pwide.png"});
    }
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    EXPECT_EQ(lines["imagefont"], "0 Nil") << all;
    EXPECT_EQ(lines["image_font"], "0 Nil") << all;
    for (const Pair &p : pairs) {
        EXPECT_EQ(lines[p.key], "0 Nil") << p.key << "\n" << all;
        Bytes cut = ReadBytes(dir.File(p.cut)), whole = ReadBytes(dir.File(p.whole));
        ASSERT_FALSE(cut.empty()) << p.key;
        EXPECT_TRUE(cut == whole) << p.key << ": the cut text differs from the cut of the whole line";
    }
}

// A megabyte on one line (no blank to wrap at) drawn on a 48 x 48 brush by TextOut, Print
// and NPrint costs what the brush shows: each call within a second of processor time and the
// run within 64 MB of the same run drawing a short text (the whole line was a 570 MB image
// and 2.25 s; about 15 ms and 15 MB now, and some ten times the milliseconds on cores
// shared with other work, where each fresh page costs more). What shows is the text that
// lies there.
TEST(TextOutput, AMegabyteLineCostsWhatItsOutputShows)
{
    // The checked builds run slower and keep freed blocks aside (with padding around each):
    // the megabyte's copies stay resident there.
#if defined(LV_SANITIZED)
    const double budgetMs = 3000, budgetKiB = 192 * 1024;
#else
    const double budgetMs = 1000, budgetKiB = 64 * 1024;
#endif
    auto applet = [](bool big) {
        lvAppletScript s;
        s.Keep("line", "mk", "repeatstr", {Str("Wide"), big ? 262144 : 4});
        s.Case("make", "createbrush", {1, 48, 48});
        s.Case("sel", "selectbrush", {1});
        // The part of the line at x = -400000 starts on a "W": it is the short text's.
        for (const char *command : {"textout", "print", "nprint"}) {
            std::string key = command;
            ReadProcessorClock(s, key + "_t0");
            if (key == "textout") s.Case(key, command, {-400000, 10, "@line"});
            else s.Case(key, command, {"@line"});
            ReadProcessorClock(s, key + "_t1");
        }
        s.Case("end", "endselect", {});
        s.Case("save", "savebrush", {1, Str(big ? "big.png" : "small.png"), -1, 1});
        if (big) {
            Drawn(s, 2, 48, 48, [&] {
                s.Case("ref_textout", "textout", {0, 10, Str("WideWideWide")});
                s.Case("ref_print", "print", {Str("WideWideWide")});
                s.Case("ref_nprint", "nprint", {Str("WideWideWide")});
            });
        }
        return s;
    };
    lvScratchDir dir;
    int exitCode = -1;
    std::string all;
    RunAppletScript(dir, applet(false), "", &exitCode, &all, ProcessorClockOption());
    ASSERT_EQ(exitCode, 0) << all;
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    auto lines = RunAppletScript(dir, applet(true), "", &exitCode, &all, ProcessorClockOption());
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(exitCode, 0) << all;
    for (const char *key : {"textout", "print", "nprint"}) {
        EXPECT_EQ(lines[key], "0 Nil") << key << "\n" << all;
        auto reading = [&](const char *when) {
            const std::string &line = lines[std::string(key) + when];
            return std::atof(line.substr(line.find(' ') + 1).c_str());
        };
        EXPECT_LT(reading("_t1") - reading("_t0"), budgetMs) << key << " worked the processors this many ms";
    }
    EXPECT_LT(double(after.ru_maxrss - before.ru_maxrss), budgetKiB) << before.ru_maxrss << " KiB before";
    Bytes got = ReadBytes(dir.File("big.png")), want = ReadBytes(dir.File("b2.png"));
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got == want) << "the megabyte line shows other pixels than the short text";
}

// SetFont("emoji") with Noto Color Emoji installed: TextOut draws the smiley in its own
// yellow at the size asked. It answered 0, measured 80 and left the picture black.
TEST(TextOutput, AColourEmojiFontDrawsItsGlyphsInTheirColours)
{
    if (!std::ifstream("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"))
        GTEST_SKIP() << "no Noto Color Emoji (fonts-noto-color-emoji)";
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("font", "setfont", {Str("emoji"), 32});
    s.Case("style", "setfontstyle", {FORM_ANTIALIAS});
    s.Case("width", "textwidth", {Str("\xF0\x9F\x98\x80")});
    Drawn(s, 1, 48, 48, [&] { s.Case("smile", "textout", {4, 4, Str("\xF0\x9F\x98\x80")}); });
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    if (lines["font"].substr(0, 2) != "0 ") GTEST_SKIP() << "fontconfig names no emoji family: " << lines["font"];
    EXPECT_EQ(lines["smile"].substr(0, 2), "0 ") << all;
    int width = 0;
    ASSERT_EQ(std::sscanf(lines["width"].c_str(), "0 %d", &width), 1) << all;
    EXPECT_NEAR(width, 32, 8);
    Picture p = ReadPicture(dir.File("b1.png"));
    ASSERT_EQ(p.width, 48) << all;
    int yellow = 0, inked = 0;
    for (uint32_t c : p.rgb) {
        const int r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
        inked += c != 0;
        yellow += r > 200 && g > 140 && b < 100;
    }
    EXPECT_GT(inked, 32 * 32 / 2);
    EXPECT_GT(yellow, 32 * 32 / 4);
}

// InKeyStr types on the display itself: each output it cannot type on gives its own
// refusal. Double buffering draws into a back buffer that is an image output too; its
// refusal is the double buffer's (1229), where it was taken for a selected brush (1082),
// while a brush selected during double buffering is still the brush's.
TEST(TextOutput, LineInputRefusesEachOutputItCannotTypeOn)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Line("getglobal r0 \"createbrush\"\nloadk r1 1\nloadk r2 16\nloadk r3 16\ncall r0 4 1");
    s.Line("getglobal r0 \"selectbrush\"\nloadk r1 1\ncall r0 2 1");
    s.Case("brush", "inkeystr", {0}, 0);
    s.Line("getglobal r0 \"endselect\"\ncall r0 1 1");
    s.Line("getglobal r0 \"selectmask\"\nloadk r1 1\ncall r0 2 1");
    s.Case("mask", "inkeystr", {0}, 0);
    s.Line("getglobal r0 \"endselect\"\ncall r0 1 1");
    s.Line("getglobal r0 \"begindoublebuffer\"\ncall r0 1 1");
    s.Case("doublebuffer", "inkeystr", {0}, 0);
    s.Line("getglobal r0 \"selectbrush\"\nloadk r1 1\ncall r0 2 1");
    s.Case("brushindoublebuffer", "inkeystr", {0}, 0);
    s.Line("getglobal r0 \"endselect\"\ncall r0 1 1");
    s.Line("getglobal r0 \"enddoublebuffer\"\ncall r0 1 1");
    int exitCode = 0;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    EXPECT_EQ(lines["brush"], "1082") << all;
    EXPECT_EQ(lines["mask"], "1147") << all;
    EXPECT_EQ(lines["doublebuffer"], "1229") << all;
    EXPECT_EQ(lines["brushindoublebuffer"], "1082") << all;
}

}  // namespace

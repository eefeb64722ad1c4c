// images_brush_edit_applet_test.cpp - the brush geometry, transparency, pixel and table
// commands as an applet calls them, results read back with BrushToRGBArray and
// ReadBrushPixel and compared pixel for pixel.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/images/images_applet.h"

namespace {

// Runs brush commands in generated applet scripts and compares the error codes and results they
// print with exact values. A test adds cases to an lvAppletScript, each with a key, a command, its
// arguments, the number of results and, for a table result, the indexes to print. RunAppletScript
// runs them in one go and returns the printed lines by key, code first. The cases share one set of
// objects and run in the order in which they were added, so a later case relies on the brushes,
// palettes and selections that earlier ones left behind.
const int BRUSH = 3, MASK = 28, ALPHACHANNEL = 30;

TEST(BrushEditApplet, GeometryTransparencyPixelsAndTables)
{
    lvScratchDir dir;
    lvAppletScript s;
    // Adds a case that reads the first count pixels of a brush, row by row, as ARGB words. The
    // optional last argument asks for inverted alpha.
    auto words = [&](const std::string &key, int id, int count, lvAppletArg invert = 0) {
        std::vector<int> items;
        for (int i = 0; i < count; i++) items.push_back(i);
        s.Case(key, "brushtorgbarray", {id, invert}, 1, items);
    };
    // Scale repeats pixels; the same size changes nothing.
    s.Case("mk1", "rgbarraytobrush", {1, List({0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}), 4, 1});
    s.Case("scale", "scalebrush", {1, 8, 1});
    words("scaled", 1, 8);
    s.Case("same", "scalebrush", {1, 8, 1});
    // Crop: cut at the edge; the corner must lie inside.
    s.Case("mk2", "createbrush", {2, 100, 100});
    // The part starts at (10, 10) and asks for far more than there is, so 100 - 10 = 90 pixels
    // remain each way.
    s.Case("crop", "cropbrush", {2, 10, 10, 1000, 1000});
    s.Case("cropw", "getattribute", {BRUSH, 2, 0});
    s.Case("croph", "getattribute", {BRUSH, 2, 1});
    // The brush is 90 wide by now, so x = 90 is the first column outside it and answers 1217; the
    // negative corner below has a code of its own, 1154.
    s.Case("cropx", "cropbrush", {2, 90, 0, 1, 1});
    s.Case("cropneg", "cropbrush", {2, -5, 0, 1, 1});
    // Trim to one visible pixel; an opaque brush stays as it is.
    s.Case("mk3", "createbrush", {3, 10, 10, 0, Fields({{"alphachannel", 1}, {"clear", 1}})});
    // The only visible pixel of a clear brush. Trimming returns how much was cut from the left and
    // the top, here 5 and 7, and leaves a brush of 1 x 1.
    s.Case("dot", "writebrushpixel", {3, 5, 7, 0x0000FF, 255});
    s.Case("trim", "trimbrush", {3}, 2);
    s.Case("trimw", "getattribute", {BRUSH, 3, 0});
    s.Case("trimopaque", "trimbrush", {2}, 2);
    // Extend a masked brush with a clear and an opaque strip.
    s.Case("mk4", "createbrush", {4, 1, 1, 0x00FF00, Fields({{"mask", 1}})});
    // The first number adds columns on the left, the third, used in the next case, on the right.
    // The 1 x 1 green brush thus becomes clear 0x00123456, green, opaque 0xFF123456; the clear
    // pixel keeps its colour.
    s.Case("extclear", "extendbrush", {4, 1, 0, 0, 0, Fields({{"clear", 1}, {"color", 0x123456}})});
    s.Case("extopaque", "extendbrush", {4, 0, 0, 1, 0, Fields({{"color", 0x123456}})});
    words("extended", 4, 3);
    s.Case("extneg", "extendbrush", {4, -1, 0, 0, 0});
    // Alpha 254 everywhere becomes an all-clear mask.
    s.Case("mk5", "createbrush", {5, 2, 2, 0, Fields({{"alphachannel", 1}})});
    s.Case("reduce", "reducealphachannel", {5, 254});
    // Going to a mask leaves only two states, and alpha 254 ends up as clear. The brush therefore
    // counts as empty until deletemask removes the mask and makes it visible again.
    s.Case("tomask", "changebrushtransparency", {5, MASK});
    s.Case("empty", "isbrushempty", {5});
    s.Case("hasalpha", "getattribute", {BRUSH, 5, 17});
    // 3 is neither of the two accepted values used here, mask (28) and alpha channel (30).
    s.Case("badmode", "changebrushtransparency", {5, 3});
    s.Case("delmask", "deletemask", {5});
    s.Case("notempty", "isbrushempty", {5});
    // Copies.
    s.Case("copyself", "copybrush", {1, 1});
    s.Case("copy", "copybrush", {1, 6});
    // Flips the copy only. The case "original" then reads two red pixels from brush 1, which would
    // be white if the copy shared its pixels.
    s.Case("flip", "flipbrush", {6, 1});
    words("flipped", 6, 8);
    words("original", 1, 2);
    // Pixels.
    s.Case("outside", "readbrushpixel", {1, -1, 0}, 2);
    s.Case("mk7", "createbrush", {7, 2, 1, 0, Fields({{"mask", 1}})});
    // Writes the colour together with transparency 0. The read below returns both, so a masked
    // pixel keeps its colour although it is not shown.
    s.Case("wmask", "writebrushpixel", {7, 0, 0, 0xFF0000, 0});
    s.Case("rmask", "readbrushpixel", {7, 0, 0}, 2);
    s.Case("mk8", "createbrush", {8, 1, 1, 0, Fields({{"alphachannel", 1}})});
    s.Case("walpha", "writebrushpixel", {8, 0, 0, 0x00FF00, 128});
    s.Case("ralpha", "readbrushpixel", {8, 0, 0}, 2);
    // Colour tables, inverted and through an alpha channel.
    s.Case("mk9", "rgbarraytobrush", {9, List({0xFFFF0000u, 0xFF0000FFu}), 2, 1, ALPHACHANNEL});
    words("argb", 9, 2);
    // Inverted, opaque red 0xFFFF0000 is read as 0x00FF0000 = 16711680. The next case feeds such
    // words back with the invert flag and gets the opaque colours again.
    words("inverted", 9, 2, 1);
    s.Case("mk10", "rgbarraytobrush", {10, List({0x00FF0000u, 0x000000FFu}), 2, 1, ALPHACHANNEL, 1});
    words("back", 10, 2);
    // Three values cannot fill 2 x 2 pixels. The case after it finds no brush 11 (1174), so the
    // length is checked before anything is made.
    s.Case("short", "rgbarraytobrush", {11, List({1, 2, 3}), 2, 2});
    s.Case("short11", "getattribute", {BRUSH, 11, 0});
    s.Case("zero", "rgbarraytobrush", {11, List({1}), 0, 1});
    // Pen tables.
    s.Case("pens", "penarraytobrush", {12, List({0, 3, 1}), 3, 1});
    // Attribute 103 is the depth. The highest pen in the table is 3, which needs two bits.
    s.Case("pendepth", "getattribute", {BRUSH, 12, 103});
    s.Case("penback", "brushtopenarray", {12}, 1, {0, 1, 2});
    s.Case("penpixel", "readbrushpixel", {12, 1, 0}, 2);
    // 255 is the highest pen there can be, so 256 is refused rather than cut to fit.
    s.Case("pen256", "penarraytobrush", {13, List({0, 256}), 2, 1});
    s.Case("rgbpens", "brushtopenarray", {1});
    // Brush 12 is two bits deep and has pens 0 to 3, so a write of pen 4 fails.
    s.Case("penwrite", "writebrushpixel", {12, 0, 0, 4});
    // Grey and invert.
    s.Case("mk14", "createbrush", {14, 1, 1, 0xFF0000});
    // Pure red becomes 76 in each channel, close to 0.299 * 255, which is 0x4C4C4C = 5000268.
    // Inverting gives 255 - 76 = 179, or 0xB3B3B3 = 11776947.
    s.Case("gray", "brushtogray", {14});
    s.Case("grayread", "readbrushpixel", {14, 0, 0}, 2);
    s.Case("invert", "invertbrush", {14});
    s.Case("invertread", "readbrushpixel", {14, 0, 0}, 2);

    // Pens, palettes and depths of palette brushes.
    s.Case("p20", "penarraytobrush", {20, List({0, 200, 15, 16}), 4, 1});
    // Pen 200 needs eight bits, so the brush starts at depth 8, and the change to 4 below has pens
    // to clip.
    s.Case("p20depth", "getattribute", {BRUSH, 20, 103});
    // Without remapping, pens that do not fit four bits turn into the clip pen: 0, 200, 15, 16
    // become 0, 3, 15, 3. Pen 15 is the last that fits and stays.
    s.Case("clip", "setbrushdepth", {20, 4, Fields({{"remap", 0}, {"clippen", 3}})});
    s.Case("clipped", "brushtopenarray", {20}, 1, {0, 1, 2, 3});
    s.Case("clipdepth", "getattribute", {BRUSH, 20, 103});
    // Two bits hold pens 0 to 3, so a clip pen of 4 would itself lie outside the new depth.
    s.Case("badclip", "setbrushdepth", {20, 2, Fields({{"remap", 0}, {"clippen", 4}})});
    s.Case("depth9", "setbrushdepth", {20, 9, Fields({{"remap", 0}})});
    s.Case("pal8", "createpalette", {30, List({0x111111}), Fields({{"depth", 8}})});
    s.Case("pal4", "createpalette", {31, List({0x111111}), Fields({{"depth", 4}})});
    // The brush has depth 4 here and the palette 8; the brush takes the palette's depth. The other
    // way round, a depth-4 palette on the now depth-8 brush, is refused with 1647 because no
    // remapping was asked for.
    s.Case("onto4", "setbrushpalette", {20, 30});
    s.Case("onto4depth", "getattribute", {BRUSH, 20, 103});
    s.Case("onto8", "setbrushpalette", {20, 31});
    std::vector<lvAppletArg> sixteen;
    for (int i = 0; i < 16; i++) sixteen.push_back(i);
    // Uses each of the 16 pens of a depth-4 brush once, pen n at index n. The pen commands below
    // rely on this layout.
    s.Case("p22", "penarraytobrush", {22, List(sixteen), 4, 4});
    s.Case("select", "selectpalette", {BRUSH, 22});
    // With all 16 pens in use the answer is 16, one past the last pen.
    s.Case("free", "getfreepen", {});
    s.Case("readneg", "readpen", {-1, 0});
    s.Case("readfar", "readpen", {100, 0});
    s.Case("readin", "readpen", {1, 0});
    // Pens and positions are treated differently: a pen out of range is an error (1646), while a
    // write outside the picture does nothing and still succeeds.
    s.Case("writenegpen", "writepen", {0, 0, -1});
    s.Case("writeneg", "writepen", {-1, 0, 1});
    s.Case("setpen", "setbrushpen", {22, 2, 0x123456});
    s.Case("getpen", "getbrushpen", {22, 2});
    // Pen 16 is just past the end of a depth-4 palette, for reading a colour as well as for
    // choosing the transparent pen.
    s.Case("getpen16", "getbrushpen", {22, 16});
    s.Case("tpen16", "setbrushtransparentpen", {22, 16});
    s.Case("tpen", "setbrushtransparentpen", {22, 5});
    // A palette BGPic as the palette target: pens and pixels of its base set.
    s.Case("bg70", "brushtobgpic", {22, 70});
    s.Case("selectbg", "selectpalette", {1, 70});
    // Pen 0 was used at (0, 0) only. Once that pixel has pen 9, pen 0 is free, which is what the
    // free-pen case below returns.
    s.Case("bgwrite", "writepen", {0, 0, 9});
    s.Case("bgread", "readpen", {0, 0});
    s.Case("bgfree", "getfreepen", {});
    s.Case("bgsetpen", "setpen", {9, 0x0A0B0C});
    // Pixel (0, 0) now has the transparent pen. Turned back into a brush, its word is a plain 0
    // although pen 9 has a colour, while pen 1 next to it is opaque black.
    s.Case("bgtpen", "settransparentpen", {9});
    s.Case("bgback", "bgpictobrush", {70, 71});
    s.Case("bgbackpx", "brushtorgbarray", {71}, 1, {0, 1});
    // Pixel (0, 1) had pen 4, the first that does not fit two bits, and becomes the clip pen 1.
    s.Case("bgdepth", "setdepth", {2, Fields({{"remap", 0}, {"clippen", 1}})});
    s.Case("bgclipped", "readpen", {0, 1});
    s.Case("removergb", "removebrushpalette", {1});
    // Each pixel takes the colour of its pen: index 2 is 0xFF123456, set through setbrushpen
    // above. Index 5 has the transparent pen and becomes a clear 0. The brush is then 32 bits
    // deep.
    s.Case("remove", "removebrushpalette", {22});
    s.Case("removed", "getattribute", {BRUSH, 22, 103});
    s.Case("removedpx", "brushtorgbarray", {22}, 1, {2, 5});

    // Effects: pens of a palette brush, checks before any change, new sizes.
    s.Case("p40", "penarraytobrush", {40, List({0, 1}), 2, 1});
    // On a palette brush the tint changes the pens' colours, not the pixels: the pixels still read
    // 0 and 1, and pen 1 has become full red.
    s.Case("tintpal", "tintbrush", {40, 0xFF0000, 255});
    s.Case("tintpens", "brushtopenarray", {40}, 1, {0, 1});
    s.Case("tintcolour", "getbrushpen", {40, 1});
    s.Case("sepiapal", "sepiatonebrush", {40, 10});
    s.Case("mk41", "createbrush", {41, 4, 2, 0x102030});
    // The brush is 4 x 2. A block size of 0 and one of 3, more than the height, are refused; 2 is
    // accepted.
    s.Case("pix0", "pixelatebrush", {41, 0});
    s.Case("pix2", "pixelatebrush", {41, 2});
    s.Case("pix3", "pixelatebrush", {41, 3});
    s.Case("nomask", "invertmask", {41});
    s.Case("contrast0", "contrastbrush", {41, 1, 0});
    s.Case("modneg", "modulatebrush", {41, -1, 1, 1});
    s.Case("blurneg", "blurbrush", {41, -1});
    // The corners are the brush's own, so the picture stays as it is but gets one clear pixel all
    // round: 4 x 2 becomes 6 x 4.
    s.Case("persp", "perspectivedistortbrush", {41, 0, 0, 4, 0, 0, 2, 4, 2});
    s.Case("perspw", "getattribute", {BRUSH, 41, 0});
    s.Case("persph", "getattribute", {BRUSH, 41, 1});
    s.Case("mk42", "createbrush", {42, 3, 1, 0, Fields({{"mask", 1}})});
    // A new mask shows each pixel, so the inverted one shows none, and the brush counts as empty.
    s.Case("invmask", "invertmask", {42});
    s.Case("invmaskempty", "isbrushempty", {42});

    // ReplaceColors: pairs in order; an odd count changes nothing.
    s.Case("mk43", "createbrush", {43, 1, 1, 0xFF0000});
    // Red becomes green by the first pair, and the second pair then turns that green into blue. If
    // each pair looked at the original colours, the pixel would end as green.
    s.Case("replace", "replacecolors", {43, List({0xFF0000, 0x00FF00, 0x00FF00, 0x0000FF})});
    s.Case("replaced43", "readbrushpixel", {43, 0, 0}, 2);
    s.Case("replaceodd", "replacecolors", {43, List({0x0000FF, 1, 2})});
    s.Case("replaceodd43", "readbrushpixel", {43, 0, 0}, 2);
    // FloodFill: the start value's area, an enclosed area, alpha values and their ranges.
    s.Case("mk44", "rgbarraytobrush", {44, List({0xFFFF0000u, 0xFF000000u, 0xFFFF0000u, 0xFF000000u}), 4, 1});
    // With -1 as the border, the fill covers pixels of the start's own colour. Only the red pixel
    // 0 qualifies, since its neighbour is black.
    s.Case("fillsame", "floodfill", {44, 0, 0, -1, 0x00FF00});
    // With a border colour the fill runs over anything else: from pixel 1 it takes the green pixel
    // 0 as well and stops at the red pixel 2. The black pixel behind that one stays black.
    s.Case("fillborder", "floodfill", {44, 1, 0, 0xFF0000, 0x0000FF});
    words("filled", 44, 4);
    // Brush 44 has no alpha channel to fill, and in the case below x = 4 lies just outside its
    // four columns.
    s.Case("fillnoalpha", "floodfill", {44, 0, 0, -1, 5, Fields({{"alphachannel", 1}})});
    s.Case("fillout", "floodfill", {44, 4, 0, -1, 5});
    s.Case("mk45", "createbrush", {45, 2, 1, 0, Fields({{"alphachannel", 1}})});
    // An alpha border lies between 0 and 255, so 300 is refused. The fill after it spreads alpha 7
    // over both pixels and leaves their colour 0 alone.
    s.Case("fillalpha300", "floodfill", {45, 0, 0, 300, 5, Fields({{"alphachannel", 1}})});
    s.Case("fillalpha", "floodfill", {45, 0, 0, -1, 7, Fields({{"alphachannel", 1}})});
    s.Case("fillalphapx", "readbrushpixel", {45, 1, 0}, 2);
    // A border around an opaque brush is an opaque block of the colour.
    s.Case("mk80", "createbrush", {80, 10, 10, 0x102030});
    // The border adds its size on each side: 10 + 2 * 3 = 16. The indexes read below are the first
    // pixel, the middle one (8 * 16 + 8 = 136) and the last, and they are all white.
    s.Case("border", "createborderbrush", {81, 80, 0xFFFFFF, 3});
    s.Case("borderw", "getattribute", {BRUSH, 81, 0});
    s.Case("borderalpha", "getattribute", {BRUSH, 81, 17});
    s.Case("borderpx", "brushtorgbarray", {81}, 1, {0, 136, 255});
    s.Case("bordersize", "createborderbrush", {82, 80, 0xFFFFFF, 0});
    s.Case("shadow", "createshadowbrush", {83, 80, 0});
    s.Case("shadowalpha", "getattribute", {BRUSH, 83, 17});
    // Quarter turns and matrices; mask from a colour key; alpha channel commands.
    s.Case("mk90", "rgbarraytobrush", {90, List({0xFFFF0000u, 0xFF00FF00u}), 2, 1});
    // Red and green side by side become a column one pixel wide with green on top, which is a turn
    // counter-clockwise.
    s.Case("rot", "rotatebrush", {90, 90});
    s.Case("rotw", "getattribute", {BRUSH, 90, 0});
    words("rotpx", 90, 2);
    s.Case("rotscale0", "rotatebrush", {90, 90, 0});
    // A matrix with a zero column has no inverse and is refused; the half turn after it is
    // accepted.
    s.Case("tf0", "transformbrush", {90, 0, 0, 0, 1});
    s.Case("tf", "transformbrush", {90, -1, 0, 0, -1});
    s.Case("mk91", "rgbarraytobrush", {91, List({0xFFFF0000u, 0xFF00FF00u}), 2, 1});
    // Makes the red pixel see-through but keeps its colour, so it is read as 0x00FF0000. After the
    // change to an alpha channel and its inversion, red is opaque and green is clear.
    s.Case("key", "setbrushtransparency", {91, 0xFF0000});
    words("keyed", 91, 2);
    s.Case("keyalpha", "changebrushtransparency", {91, ALPHACHANNEL});
    s.Case("invalpha", "invertalphachannel", {91});
    words("invalphapx", 91, 2);
    s.Case("delalpha", "deletealphachannel", {91});
    s.Case("delalphahas", "getattribute", {BRUSH, 91, 17});
    // The alpha channel has just been deleted, so inverting or reducing it is wrong usage (1055).
    s.Case("noalphainv", "invertalphachannel", {91});
    s.Case("reducenone", "reducealphachannel", {91, 10});
    s.Case("keypal", "setbrushtransparency", {40, 0});
    s.Case("raster0", "rasterizebrush", {91});
    s.Case("convanim", "converttobrush", {4, 1, 92});
    // Conversions: independent copies, a BGPic and back, pixel for pixel.
    s.Case("convself", "converttobrush", {BRUSH, 1, 1});
    s.Case("conv", "converttobrush", {BRUSH, 1, 50});
    // Flips the converted brush; the case "convorig" then checks that the source did not change
    // with it.
    s.Case("convflip", "flipbrush", {50, 1});
    words("convorig", 1, 2);
    s.Case("convlayer", "converttobrush", {22, 1, 51});
    s.Case("tobgpic", "brushtobgpic", {1, 60});
    s.Case("back2", "bgpictobrush", {60, 51});
    words("back2px", 51, 8);
    // A link to brush 9 under the new number 52 gives the same pixels as its source.
    s.Case("link", "getbrushlink", {52, BRUSH, 9});
    words("linkpx", 52, 2);
    // A text object's picture, and layers named by name while layers are off.
    s.Case("mktext", "createtextobject", {1, Str("Hi")});
    s.Case("convtext", "converttobrush", {8, 1, 93});
    s.Case("convtextw", "getattribute", {BRUSH, 93, 0});
    // Read for comparison only: the size of the text depends on the font, so the test compares the
    // brush's width with the object's own instead of a fixed number.
    s.Case("textw", "getattribute", {8, 1, 0});
    s.Case("convtextalpha", "getattribute", {BRUSH, 93, 17});
    s.Case("convtextnone", "converttobrush", {8, 2, 94});
    s.Case("convlayername", "converttobrush", {22, Str("sky"), 95});

    // Starts at -1, so a run that never sets the code does not pass for a successful one.
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    // Each value is the line as printed: the error code and the results, or Nil where the command
    // gave none. Pixels are in decimal, for example 4294901760 for 0xFFFF0000.
    const std::map<std::string, std::string> expected = {
        {"mk1", "0 Nil"},
        {"scale", "0 Nil"},
        {"scaled", "0 4294901760 4294901760 4278255360 4278255360 4278190335 4278190335 4294967295 4294967295"},
        {"same", "0 Nil"},
        {"mk2", "0 Nil"},
        {"crop", "0 Nil"},
        {"cropw", "0 90"},
        {"croph", "0 90"},
        {"cropx", "1217 Nil"},
        {"cropneg", "1154 Nil"},
        {"mk3", "0 Nil"},
        {"dot", "0 Nil"},
        {"trim", "0 5 7"},
        {"trimw", "0 1"},
        {"trimopaque", "0 0 0"},
        {"mk4", "0 Nil"},
        {"extclear", "0 Nil"},
        {"extopaque", "0 Nil"},
        {"extended", "0 1193046 4278255360 4279383126"},
        {"extneg", "1154 Nil"},
        {"mk5", "0 Nil"},
        {"reduce", "0 Nil"},
        {"tomask", "0 Nil"},
        {"empty", "0 1"},
        {"hasalpha", "0 0"},
        {"badmode", "1055 Nil"},
        {"delmask", "0 Nil"},
        {"notempty", "0 0"},
        {"copyself", "1055 Nil"},
        {"copy", "0 Nil"},
        {"flip", "0 Nil"},
        {"flipped", "0 4294967295 4294967295 4278190335 4278190335 4278255360 4278255360 4294901760 4294901760"},
        {"original", "0 4294901760 4294901760"},
        {"outside", "0 4294967295 -1"},
        {"mk7", "0 Nil"},
        {"wmask", "0 Nil"},
        {"rmask", "0 16711680 0"},
        {"mk8", "0 Nil"},
        {"walpha", "0 Nil"},
        {"ralpha", "0 65280 128"},
        {"mk9", "0 Nil"},
        {"argb", "0 4294901760 4278190335"},
        {"inverted", "0 16711680 255"},
        {"mk10", "0 Nil"},
        {"back", "0 4294901760 4278190335"},
        {"short", "1448 Nil"},
        {"short11", "1174 Nil"},
        {"zero", "1218 Nil"},
        {"pens", "0 Nil"},
        {"pendepth", "0 2"},
        {"penback", "0 0 3 1"},
        {"penpixel", "0 3 0"},
        {"pen256", "1646 Nil"},
        {"rgbpens", "1644 Nil"},
        {"penwrite", "1646 Nil"},
        {"mk14", "0 Nil"},
        {"gray", "0 Nil"},
        {"grayread", "0 5000268 -1"},
        {"invert", "0 Nil"},
        {"invertread", "0 11776947 -1"},
        {"p40", "0 Nil"},
        {"tintpal", "0 Nil"},
        {"tintpens", "0 0 1"},
        {"tintcolour", "0 16711680"},
        {"sepiapal", "1645 Nil"},
        {"mk41", "0 Nil"},
        {"pix0", "1055 Nil"},
        {"pix2", "0 Nil"},
        {"pix3", "1055 Nil"},
        {"nomask", "1055 Nil"},
        {"contrast0", "1055 Nil"},
        {"modneg", "1055 Nil"},
        {"blurneg", "1055 Nil"},
        {"persp", "0 Nil"},
        {"perspw", "0 6"},
        {"persph", "0 4"},
        {"mk42", "0 Nil"},
        {"invmask", "0 Nil"},
        {"invmaskempty", "0 1"},
        {"mk43", "0 Nil"},
        {"replace", "0 Nil"},
        {"replaced43", "0 255 -1"},
        {"replaceodd", "1055 Nil"},
        {"replaceodd43", "0 255 -1"},
        {"mk44", "0 Nil"},
        {"fillsame", "0 Nil"},
        {"fillborder", "0 Nil"},
        {"filled", "0 4278190335 4278190335 4294901760 4278190080"},
        {"fillnoalpha", "1055 Nil"},
        {"fillout", "1217 Nil"},
        {"mk45", "0 Nil"},
        {"fillalpha300", "1646 Nil"},
        {"fillalpha", "0 Nil"},
        {"fillalphapx", "0 0 7"},
        {"mk80", "0 Nil"},
        {"border", "0 Nil"},
        {"borderw", "0 16"},
        {"borderalpha", "0 0"},
        {"borderpx", "0 4294967295 4294967295 4294967295"},
        {"bordersize", "1055 Nil"},
        {"shadow", "0 Nil"},
        {"shadowalpha", "0 1"},
        {"mk90", "0 Nil"},
        {"rot", "0 Nil"},
        {"rotw", "0 1"},
        {"rotpx", "0 4278255360 4294901760"},
        {"rotscale0", "1055 Nil"},
        {"tf0", "1055 Nil"},
        {"tf", "0 Nil"},

        {"mk91", "0 Nil"},
        {"key", "0 Nil"},
        {"keyed", "0 16711680 4278255360"},
        {"keyalpha", "0 Nil"},
        {"invalpha", "0 Nil"},
        {"invalphapx", "0 4294901760 65280"},
        {"delalpha", "0 Nil"},
        {"delalphahas", "0 0"},
        {"noalphainv", "1055 Nil"},
        {"reducenone", "1055 Nil"},
        {"keypal", "1645 Nil"},
        {"raster0", "1055 Nil"},
        {"convanim", "1176 Nil"},
        {"convtext", "0 Nil"},
        {"convtextalpha", "0 1"},
        {"convtextnone", "1175 Nil"},
        {"convlayername", "1078 Nil"},
        {"convself", "1055 Nil"},
        {"conv", "0 Nil"},
        {"convflip", "0 Nil"},
        {"convorig", "0 4294901760 4294901760"},
        {"convlayer", "1078 Nil"},
        {"tobgpic", "0 Nil"},
        {"back2", "0 Nil"},
        {"back2px", "0 4294901760 4294901760 4278255360 4278255360 4278190335 4278190335 4294967295 4294967295"},
        {"link", "0 Nil"},
        {"linkpx", "0 4294901760 4278190335"},
        {"p20", "0 Nil"},
        {"p20depth", "0 8"},
        {"clip", "0 Nil"},
        {"clipped", "0 0 3 15 3"},
        {"clipdepth", "0 4"},
        {"badclip", "1646 Nil"},
        {"depth9", "1650 Nil"},
        {"pal8", "0 Nil"},
        {"pal4", "0 Nil"},
        {"onto4", "0 Nil"},
        {"onto4depth", "0 8"},
        {"onto8", "1647 Nil"},
        {"p22", "0 Nil"},
        {"select", "0 Nil"},
        {"free", "0 16"},
        {"readneg", "0 -1"},
        {"readfar", "0 -1"},
        {"readin", "0 1"},
        {"writenegpen", "1646 Nil"},
        {"writeneg", "0 Nil"},
        {"setpen", "0 Nil"},
        {"getpen", "0 1193046"},
        {"getpen16", "1646 Nil"},
        {"tpen16", "1646 Nil"},
        {"tpen", "0 Nil"},
        {"bg70", "0 Nil"},
        {"selectbg", "0 Nil"},
        {"bgwrite", "0 Nil"},
        {"bgread", "0 9"},
        {"bgfree", "0 0"},
        {"bgsetpen", "0 Nil"},
        {"bgtpen", "0 Nil"},
        {"bgback", "0 Nil"},
        {"bgbackpx", "0 0 4278190080"},
        {"bgdepth", "0 Nil"},
        {"bgclipped", "0 1"},
        {"removergb", "1644 Nil"},
        {"remove", "0 Nil"},
        {"removed", "0 32"},
        {"removedpx", "0 4279383126 0"},
    };
    // A key that was never printed gives an empty string here and so fails the comparison.
    for (const auto &[key, value] : expected) EXPECT_EQ(lines[key], value) << key << "\n" << all;
    EXPECT_EQ(lines["convtextw"], lines["textw"]);
    // Two failed reads could also be equal, so the width must not be 0.
    EXPECT_NE(lines["textw"], "0 0");
}

}  // namespace

namespace {

// Drawing into a selected brush with draw tags; the target read back pixel for pixel.
TEST(BrushEditApplet, DisplayBrushWithTags)
{
    lvScratchDir dir;
    lvAppletScript s;
    // Reads one pixel of the target, colour and transparency. The target has neither mask nor
    // alpha channel, so the second value is -1.
    auto px = [&](const std::string &key, int x, int y) { s.Case(key, "readbrushpixel", {1, x, y}, 2); };
    s.Case("target", "createbrush", {1, 60, 60, 0x000000});
    s.Case("red", "rgbarraytobrush", {2, List({0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}), 2, 2});
    // From here to endselect the draw commands go into brush 1; the pixels are read after that.
    s.Case("select", "selectbrush", {1});
    // Anchors 0.5 centre the 2 x 2 brush on (10, 10): it covers 9..10.
    s.Case("centre", "displaybrush", {2, 10, 10, Fields({{"anchorx", 0.5}, {"anchory", 0.5}})});
    // Twice as wide: each pixel twice.
    s.Case("wide", "displaybrush", {2, 20, 10, Fields({{"scalex", 2}})});
    // A filter greys the copy, never the brush.
    s.Case("grey", "displaybrush", {2, 30, 10, Fields({{"filters", List({Fields({{"name", Str("grayscale")}})})}})});
    // Transparency 255 draws nothing.
    s.Case("invisible", "displaybrush", {2, 40, 10, Fields({{"transparency", 255}})});
    // An exact quarter turn (counter-clockwise on the screen) at (5, 30).
    s.Case("turn", "displaybrush", {2, 5, 30, Fields({{"rotate", 90}})});
    // The brush has two columns, so a part that starts at x = 2 lies outside and answers 1217; the
    // negative start below answers 1154.
    s.Case("partx", "displaybrushpart", {2, 2, 0, 0, 0, 1, 1});
    s.Case("partneg", "displaybrushpart", {2, -1, 0, 0, 0, 1, 1});
    // Asks for 5 x 5 pixels from (1, 1), but only the white corner pixel is there. It lands on
    // (50, 10), and its neighbours to the right and below must stay black.
    s.Case("part", "displaybrushpart", {2, 1, 1, 50, 10, 5, 5});
    s.Case("end", "endselect", {});
    // The numbers in the keys only tell the cases apart. The points are the four pixels covered,
    // red, green, blue and white, with one point outside at either end of the diagonal.
    px("c8", 8, 8);
    px("c9", 9, 9);
    px("c10", 10, 9);
    px("c11", 9, 10);
    px("c12", 10, 10);
    px("c13", 11, 11);
    // Columns 20 and 21 are red, 22 and 23 green, and 24 is past the end. Row 11 shows that the
    // height was not scaled.
    px("w0", 20, 10);
    px("w1", 21, 10);
    px("w2", 22, 10);
    px("w3", 23, 10);
    px("w4", 24, 10);
    px("w5", 20, 11);
    px("w6", 23, 11);
    // Reads a 4 x 4 window around the 2 x 2 result, so a picture turned about another point or
    // with stray pixels at its edge is noticed.
    for (int y = 27; y <= 30; y++)
        for (int x = 4; x <= 7; x++) px("r" + std::to_string(x) + "_" + std::to_string(y), x, y);
    px("g0", 30, 10);
    // White stays white under the grey filter, while the red pixel next to it becomes 0x4C4C4C.
    px("g1", 31, 11);
    px("t0", 40, 10);
    px("p0", 50, 10);
    px("p1", 51, 10);
    px("p2", 50, 11);
    s.Case("brushkept", "readbrushpixel", {2, 0, 0}, 2);
    s.Case("mk3", "penarraytobrush", {3, List({0, 1}), 2, 1});
    s.Case("select2", "selectbrush", {1});
    // A partly transparent draw needs mixed colours, which a palette brush cannot supply without
    // giving up its pens; it is refused with 1645.
    s.Case("paltrans", "displaybrush", {3, 0, 0, Fields({{"transparency", 100}})});
    s.Case("end2", "endselect", {});

    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    const std::map<std::string, std::string> expected = {
        {"centre", "0 Nil"},     {"wide", "0 Nil"},          {"grey", "0 Nil"},
        {"invisible", "0 Nil"},  {"partx", "1217 Nil"},      {"partneg", "1154 Nil"},
        {"part", "0 Nil"},       {"c8", "0 0 -1"},           {"c9", "0 16711680 -1"},
        {"c10", "0 65280 -1"},   {"c11", "0 255 -1"},        {"c12", "0 16777215 -1"},
        {"c13", "0 0 -1"},       {"w0", "0 16711680 -1"},    {"w1", "0 16711680 -1"},
        {"w2", "0 65280 -1"},    {"w3", "0 65280 -1"},       {"w4", "0 0 -1"},
        {"w5", "0 255 -1"},      {"w6", "0 16777215 -1"},    {"g0", "0 5000268 -1"},
        {"g1", "0 16777215 -1"}, {"t0", "0 0 -1"},           {"p0", "0 16777215 -1"},
        {"p1", "0 0 -1"},        {"p2", "0 0 -1"},           {"brushkept", "0 16711680 -1"},
        {"paltrans", "1645 Nil"},
    };
    for (const auto &[key, value] : expected) EXPECT_EQ(lines[key], value) << key << "\n" << all;
    // The quarter turn about the top-left corner puts [G W; R B] at (5..6, 28..29).
    const std::map<std::pair<int, int>, const char *> turned = {
        {{5, 28}, "0 65280 -1"}, {{6, 28}, "0 16777215 -1"}, {{5, 29}, "0 16711680 -1"}, {{6, 29}, "0 255 -1"}};
    EXPECT_EQ(lines["turn"], "0 Nil");
    for (int y = 27; y <= 30; y++)
        for (int x = 4; x <= 7; x++) {
            // The four covered points have their own colours; the other twelve of the window must
            // still be the target's black.
            auto it = turned.find({x, y});
            EXPECT_EQ(lines["r" + std::to_string(x) + "_" + std::to_string(y)], it == turned.end() ? "0 0 -1" : it->second)
                << x << ", " << y;
        }
}

}  // namespace

namespace {

// SaveBrush goes through the image savers: what it writes loads back pixel for pixel,
// and a write that cannot complete reports its error, never success.
TEST(BrushEditApplet, SaveBrushRoundTrips)
{
    lvScratchDir dir;
    lvAppletScript s;
    const std::vector<int> items = {0, 1, 2, 3, 4, 5};
    s.Case("mk", "rgbarraytobrush",
           {1, List({0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu, 0xFF123456u, 0xFF000000u}), 3, 2});
    s.Case("orig", "brushtorgbarray", {1}, 1, items);
    // The two saves pass their options differently: as plain numbers here, and in a table for the
    // BMP below.
    s.Case("savepng", "savebrush", {1, Str("b.png"), -1, 1});
    s.Case("loadpng", "loadbrush", {2, Str("b.png")});
    s.Case("png", "brushtorgbarray", {2}, 1, items);
    s.Case("savebmp", "savebrush", {1, Str("b.bmp"), Fields({{"format", 0}})});
    s.Case("loadbmp", "loadbrush", {3, Str("b.bmp")});
    s.Case("bmp", "brushtorgbarray", {3}, 1, items);
    // On Linux this device can be opened, but writing to it fails for lack of space. The error
    // appears only while data is written or flushed, which a saver that checks nothing but the
    // opening would miss.
    s.Case("full", "savebrush", {1, Str("/dev/full"), -1, 1});
    s.Case("nobrush", "savebrush", {9, Str("x.png")});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    EXPECT_EQ(lines["orig"], "0 4294901760 4278255360 4278190335 4294967295 4279383126 4278190080") << all;
    for (const char *key : {"savepng", "loadpng", "savebmp", "loadbmp"}) EXPECT_EQ(lines[key], "0 Nil") << key << all;
    EXPECT_EQ(lines["png"], lines["orig"]) << all;
    EXPECT_EQ(lines["bmp"], lines["orig"]) << all;
    // Only success is ruled out, since the exact code is not the point. The empty line is ruled
    // out separately, because a case that printed nothing would also differ from "0 ".
    EXPECT_NE(lines["full"].substr(0, 2), "0 ") << all;
    EXPECT_NE(lines["full"], "") << all;
    EXPECT_NE(lines["nobrush"].substr(0, 2), "0 ") << all;
}


// QuantizeBrush keeps a true-colour brush true-colour with at most the colours asked for,
// or makes a palette brush of the depth the colour count needs; RemapBrush maps every pixel
// to the nearest pen of a palette and takes the palette's depth.
TEST(BrushEditApplet, QuantizeAndRemap)
{
    lvScratchDir dir;
    lvAppletScript s;
    const int BRUSH = 3, ATTRDEPTH = 103;
    const std::vector<int> items = {0, 1, 2, 3, 4, 5};
    // Three pairs of nearly equal colours: two reds, two blues and two greens. Cut down to three
    // colours, each pair has to fall together.
    auto colours = List({0xFFFF0000u, 0xFFF00000u, 0xFF0000FFu, 0xFF0000F0u, 0xFF00FF00u, 0xFF00F000u});
    s.Case("mk1", "rgbarraytobrush", {1, colours, 3, 2});
    s.Case("q3", "quantizebrush", {1, 3, 0});
    s.Case("q3depth", "getattribute", {BRUSH, 1, ATTRDEPTH});
    s.Case("q3px", "brushtorgbarray", {1}, 1, items);
    s.Case("mk2", "rgbarraytobrush", {2, colours, 3, 2});
    // Four colours need two bits, which is the depth expected below.
    s.Case("qp", "quantizebrush", {2, Fields({{"colors", 4}, {"palette", 1}, {"dither", 0}})});
    s.Case("qpdepth", "getattribute", {BRUSH, 2, ATTRDEPTH});
    s.Case("qppens", "brushtopenarray", {2}, 1, items);
    // The three refusals each break one limit: more than 256 colours, a depth above 8, and a
    // transparent pen of 4 where four colours give pens 0 to 3.
    s.Case("many", "quantizebrush", {1, 300});
    s.Case("deep", "quantizebrush", {1, Fields({{"depth", 9}})});
    s.Case("pen", "quantizebrush", {1, Fields({{"colors", 4}, {"transparentpen", 4}})});
    s.Case("pal", "createpalette", {20, List({0xFF0000, 0x0000FF}), Fields({{"depth", 1}})});
    // None of these colours is in the palette exactly. The first is nearest to red, pen 0; the two
    // blues, bright and dark, both go to pen 1.
    s.Case("mk3", "rgbarraytobrush", {3, List({0xFFFF1010u, 0xFF1010F0u, 0xFF0000C0u}), 3, 1});
    s.Case("remap", "remapbrush", {3, 20, Fields({{"dither", 0}})});
    s.Case("remapdepth", "getattribute", {BRUSH, 3, ATTRDEPTH});
    s.Case("remappens", "brushtopenarray", {3}, 1, {0, 1, 2});
    s.Case("nopal", "remapbrush", {3, 99});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    EXPECT_EQ(lines["q3"], "0 Nil") << all;
    EXPECT_EQ(lines["q3depth"], "0 24") << all;
    {
        std::istringstream words(lines["q3px"]);
        std::string code, word;
        // The first word of the line is the error code; it is taken off so that it does not count
        // as a colour.
        words >> code;
        std::set<std::string> distinct;
        while (words >> word) distinct.insert(word);
        EXPECT_EQ(code, "0") << all;
        EXPECT_EQ(distinct.size(), 3u) << lines["q3px"];
    }
    EXPECT_EQ(lines["qp"], "0 Nil") << all;
    EXPECT_EQ(lines["qpdepth"], "0 2") << all;
    EXPECT_EQ(lines["qppens"].substr(0, 2), "0 ") << all;
    {
        // Four pens at the most, and the two pure reds (and the two blues) share a pen.
        std::istringstream words(lines["qppens"]);
        std::string code;
        std::vector<int> pens;
        int pen;
        words >> code;
        while (words >> pen) pens.push_back(pen);
        // Fatal, because the comparisons below index the vector up to 3.
        ASSERT_EQ(pens.size(), 6u) << lines["qppens"];
        for (int p : pens) EXPECT_LT(p, 4) << lines["qppens"];
        EXPECT_EQ(pens[0], pens[1]) << lines["qppens"];
        EXPECT_EQ(pens[2], pens[3]) << lines["qppens"];
    }
    EXPECT_EQ(lines["many"], "1055 Nil") << all;
    EXPECT_EQ(lines["deep"], "1650 Nil") << all;
    EXPECT_EQ(lines["pen"], "1646 Nil") << all;
    EXPECT_EQ(lines["remap"], "0 Nil") << all;
    EXPECT_EQ(lines["remapdepth"], "0 1") << all;
    EXPECT_EQ(lines["remappens"], "0 0 1 1") << all;
    EXPECT_NE(lines["nopal"].substr(0, 2), "0 ") << all;
}

// A brush with a mask remapped to a full palette: its see-through pixels get a pen inside the
// palette's depth, the palette's transparent pen or, when it has none, its last pen.
TEST(BrushEditApplet, RemapMaskedBrushKeepsPensInsideTheDepth)
{
    lvScratchDir dir;
    lvAppletScript s;
    const int BRUSH = 3, ATTRDEPTH = 103, ATTRTRANSPARENTPEN = 105;
    auto pens = List({0x000000, 0x0A0A0A, 0xFF0000, 0x0000FF});
    // Both palettes have the same colours and differ only in the transparent pen: none here, pen 0
    // in the next one.
    s.Case("pal", "createpalette", {21, pens, Fields({{"depth", 2}})});
    s.Case("palt", "createpalette", {22, pens, Fields({{"depth", 2}, {"transparentpen", 0}})});
    for (int id : {4, 5}) {
        std::string k = std::to_string(id);
        s.Case("mk" + k, "createbrush", {id, 4, 1, 0xFF0000, Fields({{"mask", 1}})});
        // 0x00000A is nearest to black, pen 0. In the second palette pen 0 is the transparent one,
        // so this opaque pixel has to move to 0x0A0A0A, pen 1, or it would vanish.
        s.Case("w" + k, "writebrushpixel", {id, 1, 0, 0x00000A});
        // The see-through pixel has exactly the colour of pen 1, so matching by colour alone would
        // wrongly make it an opaque pen.
        s.Case("hole" + k, "writebrushpixel", {id, 2, 0, 0x0A0A0A, 0});
        // Brush 4 goes to the palette without a transparent pen and brush 5 to the one with pen 0.
        s.Case("remap" + k, "remapbrush", {id, id == 4 ? 21 : 22, Fields({{"dither", 0}})});
        s.Case("depth" + k, "getattribute", {BRUSH, id, ATTRDEPTH});
        s.Case("tpen" + k, "getattribute", {BRUSH, id, ATTRTRANSPARENTPEN});
        s.Case("pens" + k, "brushtopenarray", {id}, 1, {0, 1, 2, 3});
        s.Case("px" + k, "readbrushpixel", {id, 2, 0});
    }
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    EXPECT_EQ(lines["remap4"], "0 Nil") << all;
    EXPECT_EQ(lines["depth4"], "0 2") << all;
    EXPECT_EQ(lines["tpen4"], "0 3") << all;        // was 4, past the 2-bit depth
    EXPECT_EQ(lines["pens4"], "0 2 0 3 2") << all;  // the opaque pixels keep off pen 3
    EXPECT_EQ(lines["px4"], "0 3") << all;
    EXPECT_EQ(lines["tpen5"], "0 0") << all;        // the palette's own transparent pen
    EXPECT_EQ(lines["pens5"], "0 2 1 0 2") << all;
    EXPECT_EQ(lines["px5"], "0 0") << all;
}

// Depth and palette changes that remap the pixels through the colour quantiser.
TEST(BrushEditApplet, DepthAndPaletteRemap)
{
    lvScratchDir dir;
    lvAppletScript s;
    // Shrinking the depth remaps by default: four colours fit 16 pens and stay as they are.
    s.Case("q21", "penarraytobrush", {21, List({0, 200, 15, 16}), 4, 1});
    s.Case("q21p0", "setbrushpen", {21, 0, 0x102030});
    s.Case("q21p200", "setbrushpen", {21, 200, 0xC08040});
    s.Case("q21p15", "setbrushpen", {21, 15, 0x00FF00});
    s.Case("q21p16", "setbrushpen", {21, 16, 0xFF00FF});
    // Read before the depth change, so that the colours afterwards can be compared with it.
    s.Case("q21rgb", "brushtorgbarray", {21}, 1, {0, 1, 2, 3});
    // Without an option table the pixels are remapped instead of clipped, so pens 200 and 16 keep
    // their colours on new pens below 16.
    s.Case("quantise", "setbrushdepth", {21, 4});
    s.Case("quantdepth", "getattribute", {BRUSH, 21, 103});
    s.Case("quantpens", "brushtopenarray", {21}, 1, {0, 1, 2, 3});
    s.Case("quantrgb", "brushtorgbarray", {21}, 1, {0, 1, 2, 3});
    // A palette of lower depth with remap: every pixel takes the nearest of its pens.
    s.Case("r23", "penarraytobrush", {23, List({0, 1, 2, 3}), 4, 1});
    s.Case("r23p0", "setbrushpen", {23, 0, 0xF00000});
    s.Case("r23p1", "setbrushpen", {23, 1, 0x00E010});
    s.Case("r23p2", "setbrushpen", {23, 2, 0x1010F0});
    s.Case("r23p3", "setbrushpen", {23, 3, 0xF0F0F0});
    // Holds the pure versions of the brush's four colours in the opposite order. Pens 0, 1, 2, 3
    // therefore come out as 3, 2, 1, 0, and the near colours become the pure ones.
    s.Case("pal2", "createpalette", {32, List({0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000}), Fields({{"depth", 2}})});
    s.Case("remapto", "setbrushpalette", {23, 32, Fields({{"remap", 1}, {"dither", 0}})});
    s.Case("remapdepth2", "getattribute", {BRUSH, 23, 103});
    s.Case("remappens2", "brushtopenarray", {23}, 1, {0, 1, 2, 3});
    s.Case("remaprgb2", "brushtorgbarray", {23}, 1, {0, 1, 2, 3});

    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    const std::map<std::string, std::string> expected = {
        {"quantise", "0 Nil"},
        {"quantdepth", "0 4"},
        {"remapto", "0 Nil"},
        {"remapdepth2", "0 2"},
        {"remappens2", "0 3 2 1 0"},
        {"remaprgb2", "0 4294901760 4278255360 4278190335 4294967295"},
    };
    for (const auto &[key, value] : expected) EXPECT_EQ(lines[key], value) << key << "\n" << all;
    // The quantised brush keeps its colours on pens below 16.
    EXPECT_EQ(lines["quantrgb"], lines["q21rgb"]) << all;
    {
        std::istringstream pens(lines["quantpens"]);
        // Without the count, an empty list would pass the check inside the loop.
        int code = -1, pen = -1, count = 0;
        pens >> code;
        EXPECT_EQ(code, 0);
        std::set<int> distinct;
        while (pens >> pen) {
            EXPECT_LT(pen, 16) << lines["quantpens"];
            distinct.insert(pen);
            count++;
        }
        EXPECT_EQ(count, 4) << lines["quantpens"];
        // Four different pens for four colours show that no two were merged.
        EXPECT_EQ(distinct.size(), 4u) << lines["quantpens"];
    }
}

// Transforms whose result cannot be made are refused before the brush is touched: a
// non-finite or singular matrix with 1055, a size past what a bitmap has with 1522. Shadow
// and border sizes at and past the limits, and non-finite draw tags, answer errors too.
TEST(BrushEditApplet, RefusedTransformsAndSizesLeaveTheBrush)
{
    // A double, so that -MAX - 1 below is exactly the smallest 32-bit integer and does not
    // overflow on the way.
    const double MAX = 2147483647.0;
    lvScratchDir dir;
    lvAppletScript s;
    // Reads both sides of brush 1 after a refused command. The sides, 10 and 9, differ, so a turn
    // carried out by mistake would show as well.
    auto size = [&](const std::string &key) {
        s.Case(key + "_w", "getattribute", {BRUSH, 1, 0});
        s.Case(key + "_h", "getattribute", {BRUSH, 1, 1});
    };
    s.Case("mk", "createbrush", {1, 10, 9, 0xFF0000});
    // "nan" and "inf" are not wrapped in Str, so they reach the command as numbers and not as
    // text. In "singular" the determinant is 1 * 1 - 1 * 1 = 0. In "overflow" it is 1e300 * 1e300,
    // which is infinite and gives 1055, while "huge" keeps a finite one and fails on its size with
    // 1522.
    const std::vector<std::pair<std::string, std::vector<lvAppletArg>>> transforms = {
        {"wide", {1, 1e9, 0, 0, 1}},      {"tall", {1, 1, 0, 0, 1e9}},    {"singular", {1, 1, 1, 1, 1}},
        {"nan", {1, "nan", 0, 0, 1}},     {"shearnan", {1, 1, "nan", 0, 1}}, {"inf", {1, 1, 0, "inf", 1}},
        {"huge", {1, 1e300, 0, 0, 1}},      {"overflow", {1, 1e300, 0, 0, 1e300}},
    };
    for (const auto &[key, args] : transforms) {
        s.Case("t_" + key, "transformbrush", args);
        size("t_" + key);
    }
    // The last two rows turn by a fine angle and fail on the scale alone: NaN is wrong usage, 1e9
    // makes the picture too large.
    const std::vector<std::pair<std::string, std::vector<lvAppletArg>>> rotations = {
        {"nan", {1, "nan"}}, {"inf", {1, "inf"}}, {"scalenan", {1, 30, "nan"}}, {"scalebig", {1, 30, 1e9, 1}},
    };
    for (const auto &[key, args] : rotations) {
        s.Case("r_" + key, "rotatebrush", args);
        size("r_" + key);
    }
    // Three ways for a size to be wrong: not a number (1055), too large (1522) and negative
    // (1218).
    s.Case("sc_nan", "scalebrush", {1, "nan", 5});
    s.Case("sc_max", "scalebrush", {1, MAX, 5});
    s.Case("sc_min", "scalebrush", {1, -MAX - 1, 5});
    size("sc");
    // More than a gigabyte of pixels is not made.
    s.Case("cb_huge", "createbrush", {4, 20000, 20000});
    // A transform that is accepted, to show that the refused ones left the brush in working order.
    // It has to follow the size checks, because it changes brush 1.
    s.Case("t_fine", "transformbrush", {1, 2, 0, 0, 1});
    size("t_fine");
    // Shadows and borders: sizes at the integer limit or not numbers at all.
    s.Case("sh_max", "createshadowbrush", {2, 1, 0, MAX});
    s.Case("sh_huge", "createshadowbrush", {2, 1, 0, 1e300});
    s.Case("sh_nan", "createshadowbrush", {2, 1, 0, "nan"});
    s.Case("sh_inf", "createshadowbrush", {2, 1, 0, "inf"});
    s.Case("sh_soft", "createshadowbrush", {2, 1, 0, 3, "nan"});
    s.Case("bo_max", "createborderbrush", {2, 1, 0, MAX});
    s.Case("bo_nan", "createborderbrush", {2, 1, 0, "nan"});
    // The refused commands before it named the same new number 2, and it must still be usable.
    s.Case("sh_fine", "createshadowbrush", {2, 1, 0, 2});
    // Draw tags with NaN or infinity.
    s.Case("target", "createbrush", {3, 30, 30, 0});
    s.Case("select", "selectbrush", {3});
    // Each tag is tried with both kinds of value, since a check for NaN alone would let an
    // infinity through.
    for (const char *tag : {"rotate", "scalex", "scaley", "anchorx", "anchory"}) {
        s.Case(std::string("d_") + tag, "displaybrush", {1, 0, 0, Fields({{tag, "nan"}})});
        s.Case(std::string("di_") + tag, "displaybrush", {1, 0, 0, Fields({{tag, "-inf"}})});
    }
    s.Case("d_transform", "displaybrush", {1, 0, 0, Fields({{"transform", List({1, 0, "inf", 1})}})});
    s.Case("d_fine", "displaybrush", {1, 0, 0, Fields({{"rotate", 90}})});
    // Position and part offset at the ends of the integer range are refused, as adding the brush's
    // size to them would leave that range.
    s.Case("d_max", "displaybrush", {1, MAX, 0});
    s.Case("dp_min", "displaybrushpart", {1, 0, 0, -MAX - 1, 0, 2, 2});
    s.Case("end", "endselect", {});

    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    const std::map<std::string, std::string> codes = {
        {"t_wide", "1522"}, {"t_tall", "1522"}, {"t_singular", "1055"}, {"t_nan", "1055"}, {"t_shearnan", "1055"},
        {"t_inf", "1055"}, {"t_huge", "1522"}, {"t_overflow", "1055"}, {"r_nan", "1055"}, {"r_inf", "1055"}, {"r_scalenan", "1055"},
        {"r_scalebig", "1522"}, {"t_fine", "0"}, {"sh_max", "1522"}, {"sh_huge", "1522"}, {"sh_nan", "1055"},
        {"sh_inf", "1055"}, {"sh_soft", "1055"}, {"bo_max", "1522"}, {"bo_nan", "1055"}, {"sh_fine", "0"},
        {"d_transform", "1055"}, {"d_fine", "0"}, {"sc_nan", "1055"}, {"sc_max", "1522"}, {"sc_min", "1218"},
        {"sc_w", "0"}, {"cb_huge", "1522"}, {"d_max", "1055"}, {"dp_min", "1055"},
    };
    // Only the error code at the start of the line is compared; the results do not matter here.
    for (const auto &[key, code] : codes) EXPECT_EQ(Code(lines[key]), code) << key << ": " << lines[key];
    // Each refused transform must have left the brush at 10 x 9. The keys carry the same prefixes
    // as the cases above.
    for (const auto &[key, args] : transforms) {
        EXPECT_EQ(lines["t_" + key + "_w"], "0 10") << key;
        EXPECT_EQ(lines["t_" + key + "_h"], "0 9") << key;
    }
    for (const auto &[key, args] : rotations) {
        EXPECT_EQ(lines["r_" + key + "_w"], "0 10") << key;
        EXPECT_EQ(lines["r_" + key + "_h"], "0 9") << key;
    }
    // A scale of 2 takes the 10 pixels' far edge to 20, so 21 columns.
    EXPECT_EQ(lines["t_fine_w"], "0 21");
    EXPECT_EQ(lines["sc_w"], "0 10");
    for (const char *tag : {"rotate", "scalex", "scaley", "anchorx", "anchory"}) {
        EXPECT_EQ(Code(lines[std::string("d_") + tag]), "1055") << tag;
        EXPECT_EQ(Code(lines[std::string("di_") + tag]), "1055") << tag;
    }
}

// PerspectiveDistortBrush takes the corners going round the brush from the top-left
// (top-left, top-right, bottom-right, bottom-left). The brush's own corners give the
// picture back unchanged inside a clear one-pixel border, (w + 2) x (h + 2) at (-1, -1);
// corners swapped left for right mirror it. Taken in another order, either would be a
// crossed (bow-tie) mapping that leaves the brush almost clear.
TEST(BrushEditApplet, DistortionCornersAndArguments)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("mk", "createbrush", {1, 20, 10, 0xFF0000});
    s.Case("own", "perspectivedistortbrush", {1, 0, 0, 20, 0, 20, 10, 0, 10});
    s.Case("own_w", "getattribute", {BRUSH, 1, 0});
    s.Case("own_h", "getattribute", {BRUSH, 1, 1});
    // The picture fills columns 1 to 20 and rows 1 to 10 of the 22 x 12 result. These points are
    // its four corners and two points within; the next list holds the corners of the border and
    // two points on its edges.
    const std::vector<std::pair<int, int>> inside = {{1, 1}, {5, 5}, {20, 1}, {1, 10}, {20, 10}, {11, 6}};
    const std::vector<std::pair<int, int>> border = {{0, 0}, {21, 0}, {0, 11}, {21, 11}, {10, 0}, {0, 5}};
    for (auto [x, y] : inside) s.Case("in_" + std::to_string(x) + "_" + std::to_string(y), "readbrushpixel", {1, x, y}, 2);
    for (auto [x, y] : border) s.Case("bd_" + std::to_string(x) + "_" + std::to_string(y), "readbrushpixel", {1, x, y}, 2);
    // Red | red | blue | blue, mirrored by its own corners swapped left for right.
    s.Case("mk2", "rgbarraytobrush", {2, List({0xFFFF0000u, 0xFFFF0000u, 0xFF0000FFu, 0xFF0000FFu}), 4, 1});
    // The top-left corner goes to x = 4 and the top-right one to x = 0, so blue, which was on the
    // right, comes out on the left.
    s.Case("mirror", "perspectivedistortbrush", {2, 4, 0, 0, 0, 0, 1, 4, 1});
    s.Case("mirror_w", "getattribute", {BRUSH, 2, 0});
    s.Case("mirror_h", "getattribute", {BRUSH, 2, 1});
    // Row 1 is the only row with picture in it: one pixel high plus a clear row above and below
    // gives a height of 3.
    for (int x = 1; x <= 4; x++) s.Case("m_" + std::to_string(x), "readbrushpixel", {2, x, 1}, 2);
    // The numbers end at the first Nil; the smooth flag keeps its slot (an alpha channel
    // shows it was read). Fewer numbers than the command needs are 1055.
    s.Case("mk3", "createbrush", {3, 20, 10, 0xFF0000});
    // The three Nil values end the list of numbers after 90, and the 1 behind them is still taken
    // as the smooth flag.
    s.Case("arc", "arcdistortbrush", {3, 90, "nil", "nil", "nil", 1});
    s.Case("arc_alpha", "getattribute", {BRUSH, 3, 17});
    // The eighth number is Nil, so seven remain where four corners need eight.
    s.Case("short", "perspectivedistortbrush", {3, 0, 0, 20, 0, 20, 10, 0, "nil"});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const char *k : {"mk", "own", "mk2", "mirror"}) EXPECT_EQ(Code(lines[k]), "0") << k << "\n" << all;
    EXPECT_EQ(lines["own_w"], "0 22") << all;
    EXPECT_EQ(lines["own_h"], "0 12") << all;
    for (auto [x, y] : inside)
        EXPECT_EQ(lines["in_" + std::to_string(x) + "_" + std::to_string(y)], "0 16711680 1") << x << "," << y;
    // Transparency 0 marks a clear pixel; the points inside the picture read 1 because the result
    // has a mask or alpha state that shows them.
    for (auto [x, y] : border)
        EXPECT_EQ(lines["bd_" + std::to_string(x) + "_" + std::to_string(y)], "0 0 0") << x << "," << y;
    EXPECT_EQ(lines["mirror_w"], "0 6") << all;
    EXPECT_EQ(lines["mirror_h"], "0 3") << all;
    EXPECT_EQ(lines["m_1"], "0 255 1") << all;
    EXPECT_EQ(lines["m_2"], "0 255 1") << all;
    EXPECT_EQ(lines["m_3"], "0 16711680 1") << all;
    EXPECT_EQ(lines["m_4"], "0 16711680 1") << all;
    EXPECT_EQ(Code(lines["arc"]), "0") << all;
    EXPECT_EQ(lines["arc_alpha"], "0 1") << all;
    EXPECT_EQ(Code(lines["short"]), "1055") << all;
}

// ScaleBrush to the size a brush has changes nothing: a vector brush turned by RotateBrush
// keeps its turned picture rather than being drawn again unturned at that size; another
// size draws it again from its path.
TEST(BrushEditApplet, ScaleBrushToItsOwnSizeKeepsATurnedVectorBrush)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("path", "startpath", {1});
    s.Case("box", "addboxtopath", {1, 0, 0, 30, 10});
    s.Case("brush", "pathtobrush", {1, List({Fields({{"id", 1}, {"color", 0xFF0000}})})});
    s.Case("turn", "rotatebrush", {1, 45});
    // Keeps the turned width in the script under the name w, because the size after a turn by 45
    // degrees is not known beforehand. "@w" and "@h" hand the kept values to scalebrush.
    s.Keep("w", "w", "getattribute", {BRUSH, 1, 0});
    s.Keep("h", "h", "getattribute", {BRUSH, 1, 1});
    // The indexes are spread over several rows, so a picture drawn again without the turn would
    // differ in at least some of them.
    s.Case("before", "brushtorgbarray", {1}, 1, {0, 1, 2, 40, 41, 42, 200, 201, 202});
    s.Case("same", "scalebrush", {1, "@w", "@h"});
    s.Case("after", "brushtorgbarray", {1}, 1, {0, 1, 2, 40, 41, 42, 200, 201, 202});
    // The same command with another size must still take effect, so the brush is not simply frozen
    // after a turn.
    s.Case("other", "scalebrush", {1, 40, 20});
    s.Case("other_w", "getattribute", {BRUSH, 1, 0});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const char *k : {"path", "box", "brush", "turn", "same", "other"}) EXPECT_EQ(Code(lines[k]), "0") << k << "\n" << all;
    EXPECT_EQ(lines["after"], lines["before"]) << all;
    EXPECT_EQ(lines["other_w"], "0 40") << all;
}

// ConvertToBrush of vector paths takes the list from its fourth argument or that table's
// "path" field (a "path" that is no table is 1446), and a list in the source's place when
// no fourth argument is given; all three make the same vector brush.
TEST(BrushEditApplet, VectorPathConversionReadsTheFourthArgument)
{
    const int VECTORPATH = 49, TYPE = 9;
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("path", "startpath", {1});
    s.Case("box", "addboxtopath", {1, 0, 0, 30, 10});
    const lvAppletArg list = List({Fields({{"id", 1}, {"x", 2}, {"y", 3}, {"color", 0xFF0000}})});
    // The 0 fills the place of the source where the list comes later. The last two rows must fail,
    // and they share number 5 because neither may make a brush.
    const std::vector<std::pair<std::string, std::vector<lvAppletArg>>> rows = {
        {"fourth", {VECTORPATH, 0, 2, list}},
        {"field", {VECTORPATH, 0, 3, Fields({{"path", list}})}},
        {"source", {VECTORPATH, list, 4}},
        {"notable", {VECTORPATH, 0, 5, Fields({{"path", 7}})}},
        {"empty", {VECTORPATH, 0, 5, List({})}},
    };
    for (const auto &[k, args] : rows) {
        s.Case(k, "converttobrush", args);
        // args[2] is the new number in each row, also in "source", where the list takes the place
        // in front of it.
        s.Case("w_" + k, "getattribute", {BRUSH, args[2], 0});
        s.Case("h_" + k, "getattribute", {BRUSH, args[2], 1});
        s.Case("t_" + k, "getattribute", {BRUSH, args[2], TYPE});
    }
    // Made from the same list by the command meant for paths; its size is what the three
    // conversions are measured against.
    s.Case("reference", "pathtobrush", {6, list});
    s.Case("w_reference", "getattribute", {BRUSH, 6, 0});
    s.Case("h_reference", "getattribute", {BRUSH, 6, 1});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    // Checked first, because otherwise two failed reads with the same error line could pass as
    // equal sizes.
    ASSERT_EQ(Code(lines["w_reference"]), "0") << all;
    for (const char *k : {"fourth", "field", "source"}) {
        EXPECT_EQ(Code(lines[k]), "0") << k << "\n" << all;
        EXPECT_EQ(lines[std::string("w_") + k], lines["w_reference"]) << k;
        EXPECT_EQ(lines[std::string("h_") + k], lines["h_reference"]) << k;
        EXPECT_EQ(lines[std::string("t_") + k], "0 1") << k;
    }
    EXPECT_EQ(Code(lines["notable"]), "1446");
    EXPECT_EQ(Code(lines["empty"]), "1599");
    // The refused conversion left no brush under number 5.
    EXPECT_EQ(Code(lines["w_notable"]), "1174");
}

// TransformBrush refuses only a matrix without an inverse: a 0 on the diagonal alone is a
// quarter turn or an exchange of the axes, made on bitmap and vector brushes alike. The
// refusal comes before the active-brush check; a turn of the selected brush meets that check.
// A matrix typed in goes through the general transform (only RotateBrush's own matrices
// are copied as exact turns): a picture one pixel larger each way, uncovered pixels clear.
TEST(BrushEditApplet, TransformBrushWithZeroDiagonal)
{
    struct Row {
        const char *key;
        std::vector<lvAppletArg> matrix;
        const char *code, *width, *height;
        std::vector<int> items;  // where the red and the green pixel land
    };
    const unsigned RED = 0xFFFF0000u, GREEN = 0xFF00FF00u;
    // An index in the 2 x 3 result is row * 2 + column. For "quarter", red lands on index 4, the
    // bottom of column 0, and green on 2 above it; for "back" they stand in column 1 with red on
    // top. The refused rows have determinant 0 and keep the 2 x 1 picture, red on 0 and green on
    // 1.
    const std::vector<Row> rows = {
        {"quarter", {0, -1, 1, 0}, "0", "2", "3", {4, 2}},
        {"back", {0, 1, -1, 0}, "0", "2", "3", {1, 3}},
        {"swap", {0, 1, 1, 0}, "0", "2", "3", {0, 2}},
        {"zerocolumn", {0, 0, 1, 1}, "1055", "2", "1", {0, 1}},
        {"zerorow", {0, 1, 0, 0}, "1055", "2", "1", {0, 1}},
        {"scale0", {0, 0, 0, 1}, "1055", "2", "1", {0, 1}},
    };
    lvScratchDir dir;
    lvAppletScript s;
    for (size_t i = 0; i < rows.size(); i++) {
        int id = 10 + int(i);
        const std::string k = rows[i].key;
        s.Case("mk_" + k, "rgbarraytobrush", {id, List({RED, GREEN}), 2, 1});
        // The command takes the brush number followed by the four matrix values as separate
        // arguments.
        std::vector<lvAppletArg> args = {id};
        args.insert(args.end(), rows[i].matrix.begin(), rows[i].matrix.end());
        s.Case(k, "transformbrush", args);
        s.Case("w_" + k, "getattribute", {BRUSH, id, 0});
        s.Case("h_" + k, "getattribute", {BRUSH, id, 1});
        s.Case("px_" + k, "brushtorgbarray", {id}, 1, rows[i].items);
        s.Case("empty_" + k, "isbrushempty", {id});
    }
    // A vector brush is drawn again through the turn, which carries its paths left of or
    // above the origin: the picture keeps them, its sides exchanged (a half turn keeps them).
    s.Case("path", "startpath", {1});
    s.Case("box", "addboxtopath", {1, 0, 0, 30, 10});
    const std::vector<std::pair<std::string, std::vector<lvAppletArg>>> turns = {
        {"none", {1, 0, 0, 1}}, {"quarter", {0, -1, 1, 0}}, {"back", {0, 1, -1, 0}}, {"half", {-1, 0, 0, -1}},
        {"mirror", {-1, 0, 0, 1}},
    };
    for (size_t i = 0; i < turns.size(); i++) {
        const std::string &k = turns[i].first;
        int vid = 30 + int(i);
        // Each turn gets a vector brush of its own from the same path, so the results do not build
        // on each other.
        s.Case("v_" + k, "pathtobrush", {vid, List({Fields({{"id", 1}, {"color", 0xFF0000}})})});
        std::vector<lvAppletArg> args = {vid};
        args.insert(args.end(), turns[i].second.begin(), turns[i].second.end());
        s.Case("vt_" + k, "transformbrush", args);
        s.Case("vw_" + k, "getattribute", {BRUSH, vid, 0});
        s.Case("vh_" + k, "getattribute", {BRUSH, vid, 1});
        s.Case("ve_" + k, "isbrushempty", {vid});
    }
    // Order against the active-brush check.
    s.Case("mk_sel", "createbrush", {40, 4, 4});
    // While brush 40 is selected, the singular matrix answers 1055 and the valid turn 1149. If the
    // active-brush check came first, both would answer 1149.
    s.Case("select", "selectbrush", {40});
    s.Case("sel_singular", "transformbrush", {40, 0, 0, 0, 1});
    s.Case("sel_turn", "transformbrush", {40, 0, -1, 1, 0});
    s.Case("end", "endselect", {});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const Row &r : rows) {
        const std::string k = r.key;
        EXPECT_EQ(Code(lines[k]), r.code) << k << "\n" << all;
        EXPECT_EQ(lines["w_" + k], std::string("0 ") + r.width) << k;
        EXPECT_EQ(lines["h_" + k], std::string("0 ") + r.height) << k;
        // Both pixels are compared with their full ARGB words, so each has to be opaque and in its
        // expected place.
        EXPECT_EQ(lines["px_" + k], "0 " + std::to_string(RED) + " " + std::to_string(GREEN)) << k;
        EXPECT_EQ(lines["empty_" + k], "0 0") << k;
    }
    // Turned or mirrored, the picture holds the strokes' outer halves left of and above the
    // origin too, and a turn exchanges its sides; unturned, the brush keeps the size it
    // always had, those halves cut: at most a pixel less each way.
    const std::string w = lines["vw_half"].substr(2), h = lines["vh_half"].substr(2);
    ASSERT_EQ(Code(lines["vw_half"]), "0") << all;
    // The box is 30 by 10, so width and height differ clearly; with equal sides the checks for
    // exchanged sides would prove nothing.
    EXPECT_GT(std::stoi(w), std::stoi(h));
    ASSERT_EQ(Code(lines["vw_none"]), "0") << all;
    EXPECT_GE(std::stoi(lines["vw_none"].substr(2)), std::stoi(w) - 1);
    EXPECT_LE(std::stoi(lines["vw_none"].substr(2)), std::stoi(w));
    EXPECT_GE(std::stoi(lines["vh_none"].substr(2)), std::stoi(h) - 1);
    EXPECT_LE(std::stoi(lines["vh_none"].substr(2)), std::stoi(h));
    for (const auto &[k, m] : turns) {
        // The unturned brush was compared above with its own limits, so only its being visible is
        // left to check.
        if (k == "none") {
            EXPECT_EQ(lines["ve_" + k], "0 0") << k;
            continue;
        }
        // A 0 as the first matrix value marks the two quarter turns; the half turn and the mirror
        // start with -1 and keep their sides.
        bool exchanged = m[0].literal == "0";
        EXPECT_EQ(Code(lines["vt_" + k]), "0") << k << "\n" << all;
        EXPECT_EQ(lines["vw_" + k], "0 " + (exchanged ? h : w)) << k;
        EXPECT_EQ(lines["vh_" + k], "0 " + (exchanged ? w : h)) << k;
        EXPECT_EQ(lines["ve_" + k], "0 0") << k;
    }
    EXPECT_EQ(Code(lines["sel_singular"]), "1055");
    EXPECT_EQ(Code(lines["sel_turn"]), "1149");
    // Leaving the selection still works after both refusals.
    EXPECT_EQ(Code(lines["end"]), "0");
}

}  // namespace

// An icon's entries (numbered from 1 in width order) become brushes: the normal image, or
// the selected one when asked; an entry that is not there or has no selected image, and
// an icon that is not there, are refused.
TEST(BrushEditApplet, IconEntriesBecomeBrushes)
{
    const int ICON = 59;
    lvScratchDir dir;
    lvAppletScript s;
    // One pixel is enough, since each source brush has a single colour that tells which image was
    // taken.
    auto words = [&](const std::string &key, int id) { s.Case(key, "brushtorgbarray", {id, 0}, 1, {0}); };
    s.Case("red", "createbrush", {1, 16, 16, 0xFF0000});
    s.Case("green", "createbrush", {2, 32, 32, 0x00FF00});
    s.Case("blue", "createbrush", {3, 16, 16, 0x0000FF});
    // The 32-pixel image is listed first, but entries are numbered by width: entry 1 is the red
    // 16-pixel image with the blue selected one, and entry 2 is the green image without a selected
    // one.
    s.Case("icon", "createicon", {1, List({Fields({{"image", 2}, {"standard", 1}}),
                                           Fields({{"image", 1}, {"selimage", 3}})})});
    // No entry number is given, so entry 1 is taken.
    s.Case("first", "converttobrush", {ICON, 1, 10});
    words("firstpx", 10);
    s.Case("firstw", "getattribute", {BRUSH, 10, 0});
    // The red source was made without an alpha channel, yet the brush that comes out of the icon
    // has one.
    s.Case("firstalpha", "getattribute", {BRUSH, 10, 17});
    s.Case("second", "converttobrush", {ICON, 1, 11, 2});
    words("secondpx", 11);
    s.Case("secondw", "getattribute", {BRUSH, 11, 0});
    // Entry and selected image are asked for by table fields here and by position in "selpos";
    // both must give blue.
    s.Case("sel", "converttobrush", {ICON, 1, 12, Fields({{"frame", 1}, {"selected", 1}})});
    words("selpx", 12);
    s.Case("selpos", "converttobrush", {ICON, 1, 13, 1, 1});
    words("selpospx", 13);
    // A link takes the entry number in the same way, here 2, and gives the green image.
    s.Case("link", "getbrushlink", {14, ICON, 1, 2});
    words("linkpx", 14);
    // Entry 2 exists but has no selected image, which is wrong usage (1055). Entries 3 and 0 do
    // not exist and answer 1613, and a missing icon answers 1608.
    s.Case("nosel", "converttobrush", {ICON, 1, 20, 2, 1});
    s.Case("beyond", "converttobrush", {ICON, 1, 20, 3});
    s.Case("zero", "converttobrush", {ICON, 1, 20, 0});
    s.Case("missing", "converttobrush", {ICON, 9, 20});
    s.Case("linkmissing", "getbrushlink", {20, ICON, 9});
    // The refused conversions and the refused link all named number 20; that there is still no
    // such brush (1174) covers them together.
    s.Case("none", "getattribute", {BRUSH, 20, 0});

    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    const std::map<std::string, std::string> expected = {
        {"icon", "0 Nil"},
        {"first", "0 Nil"},      {"firstpx", "0 4294901760"},  {"firstw", "0 16"}, {"firstalpha", "0 1"},
        {"second", "0 Nil"},     {"secondpx", "0 4278255360"}, {"secondw", "0 32"},
        {"sel", "0 Nil"},        {"selpx", "0 4278190335"},
        {"selpos", "0 Nil"},     {"selpospx", "0 4278190335"},
        {"link", "0 Nil"},       {"linkpx", "0 4278255360"},
        {"nosel", "1055 Nil"},   {"beyond", "1613 Nil"},       {"zero", "1613 Nil"},
        {"missing", "1608 Nil"}, {"linkmissing", "1608 Nil"},  {"none", "1174 Nil"},
    };
    for (const auto &[key, want] : expected) EXPECT_EQ(lines[key], want) << key << "\n" << all;
}

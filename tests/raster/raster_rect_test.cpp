// Rectangles, blit clipping, keep-aspect sizes, special coordinates,
// transformed bounds and the record initialisers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "raster/lvinit.h"
#include "raster/lvrect.h"
#include "base/lverrors.h"

namespace {

// The two overlap tests take different rectangles: RectsOverlap takes two corners, both inside the
// rectangle, while RectsOverlapSized takes a position and a size. That is why a shared 9 counts as
// overlap in the first form, and a start at 0 + 10 = 10 no longer does in the second.
TEST(Rects, OverlapUnionIntersection) {
    EXPECT_TRUE(RectsOverlap(0, 0, 9, 9, 9, 9, 20, 20));   // inclusive corners share a pixel
    EXPECT_FALSE(RectsOverlap(0, 0, 9, 9, 10, 0, 20, 9));
    EXPECT_TRUE(RectsOverlapSized(0, 0, 10, 10, 9, 0, 10, 10));
    EXPECT_FALSE(RectsOverlapSized(0, 0, 10, 10, 10, 0, 10, 10));  // touching edges
    int x = 5, y = 5, w = 10, h = 10;
    // The union is written back over the first rectangle. Down the y axis, 5..15 and 12..22 give
    // 5..22, so y stays 5 and the height becomes 17.
    MergeRects(&x, &y, &w, &h, 0, 12, 3, 10);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 5);
    EXPECT_EQ(w, 15);
    EXPECT_EQ(h, 17);
    int ix, iy, iw, ih;
    // Rectangles that don't meet give a negative size, not zero: the smaller right edge 10 minus
    // the larger left edge 20 is -10. Callers must therefore test for a size of 0 or less.
    IntersectRects(0, 0, 10, 10, 20, 20, 5, 5, &ix, &iy, &iw, &ih);
    EXPECT_EQ(iw, -10);
    IntersectRects(0, 0, 10, 10, 9, 0, 10, 10, &ix, &iy, &iw, &ih);
    EXPECT_EQ(ix, 9);
    EXPECT_EQ(iw, 1);
    EXPECT_EQ(ih, 10);
}

// One blit before and after clipping. rx to rh count only when region is true; sw, sh and tw, th
// are the source and target sizes that bound the blit.
struct ClipCase {
    const char *name;
    bool region;
    int rx, ry, rw, rh;
    int sx, sy, tx, ty, w, h, sw, sh, tw, th;
    int wantSx, wantSy, wantTx, wantTy, wantW, wantH;
};

// What is cut at the left or top moves the source position by the same amount; what is cut at the
// right or bottom only shrinks the size. In "left edge" the target x of -5 becomes 0, the source x
// 5 and the width 15, which the 10-wide target then cuts to 10. For a target at INT32_MIN the
// shift of 2^31 is one more than an int holds, so the source stops at INT32_MAX, while the width
// 10 - 2^31 still fits.
const ClipCase ClipCases[] = {
    {"left edge", false, 0, 0, 0, 0, 0, 0, -5, 0, 20, 5, 100, 100, 10, 10, 5, 0, 0, 0, 10, 5},
    {"top edge", false, 0, 0, 0, 0, 2, 3, 0, -4, 8, 8, 100, 100, 50, 50, 2, 7, 0, 0, 8, 4},
    {"right edge", false, 0, 0, 0, 0, 0, 0, 45, 0, 10, 10, 100, 100, 50, 50, 0, 0, 45, 0, 5, 10},
    {"bottom edge", false, 0, 0, 0, 0, 0, 0, 0, 47, 10, 10, 100, 100, 50, 50, 0, 0, 0, 47, 10, 3},
    {"source edge", false, 0, 0, 0, 0, 95, 98, 0, 0, 10, 10, 100, 100, 50, 50, 95, 98, 0, 0, 5, 2},
    {"nothing left", false, 0, 0, 0, 0, 0, 0, 60, 0, 10, 10, 100, 100, 50, 50, 0, 0, 60, 0, -10, 10},
    {"region left/top", true, 10, 10, 20, 20, 0, 0, 5, 8, 10, 10, 100, 100, 50, 50, 5, 2, 10, 10, 5, 8},
    {"region right", true, 10, 10, 20, 20, 0, 0, 25, 25, 10, 10, 100, 100, 50, 50, 0, 0, 25, 25, 5, 5},
    // A region larger than the target never lets the blit out of the target.
    {"region past target", true, -10, -10, 100, 100, 0, 0, -4, 45, 10, 10, 100, 100, 50, 50, 4, 0, 0, 45, 6, 5},
    // Positions at the integer limits move the source by as much without wrapping.
    {"target at INT32_MIN", false, 0, 0, 0, 0, 0, 0, INT32_MIN, INT32_MIN, 10, 10, 100, 100, 50, 50, INT32_MAX,
     INT32_MAX, 0, 0, INT32_MIN + 10, INT32_MIN + 10},
    {"region, target at INT32_MIN", true, 0, 0, 50, 50, 0, 0, INT32_MIN, 0, 10, 10, 100, 100, 50, 50, INT32_MAX, 0,
     0, 0, INT32_MIN + 10, 10},
    {"target at INT32_MAX", false, 0, 0, 0, 0, 0, 0, INT32_MAX, 0, 10, 10, 100, 100, 50, 50, 0, 0, INT32_MAX, 0,
     -INT32_MAX + 50, 10},
};

TEST(Rects, ClipBlitRectTable) {
    for (const ClipCase &c : ClipCases) {
        SCOPED_TRACE(c.name);
        lvClipRegion region{c.rx, c.ry, c.rw, c.rh, nullptr};
        // ClipBlitRect changes its arguments in place, so each row works on copies and the table
        // stays constant.
        int sx = c.sx, sy = c.sy, tx = c.tx, ty = c.ty, w = c.w, h = c.h;
        ClipBlitRect(c.region ? &region : nullptr, &sx, &sy, &tx, &ty, &w, &h, c.sw, c.sh, c.tw, c.th, 1);
        EXPECT_EQ(sx, c.wantSx);
        EXPECT_EQ(sy, c.wantSy);
        EXPECT_EQ(tx, c.wantTx);
        EXPECT_EQ(ty, c.wantTy);
        EXPECT_EQ(w, c.wantW);
        EXPECT_EQ(h, c.wantH);
    }
    // With the region's use switched off, the region is ignored.
    lvClipRegion region{10, 10, 5, 5, nullptr};
    int sx = 0, sy = 0, tx = 0, ty = 0, w = 30, h = 30;
    // The 30x30 blit fits the 50x50 target and stays whole. Had the region counted, x would have
    // become 10 and the width 5.
    ClipBlitRect(&region, &sx, &sy, &tx, &ty, &w, &h, 100, 100, 50, 50, 0);
    EXPECT_EQ(tx, 0);
    EXPECT_EQ(w, 30);
}

TEST(Rects, ClipToRegionAndBounds) {
    lvClipRegion region{10, 10, 20, 20, nullptr};
    int x = 5, y = 25, sx = 0, sy = 0, w = 10, h = 10;
    // The region covers 10..30 on both axes. The left cut of 5 moves x and the source x together;
    // the bottom cut only takes the height from 10 to 5.
    ClipRectToClipRegion(&region, &x, &y, &sx, &sy, &w, &h);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(sx, 5);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 5);
    x = -3, y = 0, w = 10, h = 100;
    // This form has no source position to move: x -3 with width 10 becomes x 0 with width 7.
    ClipRectToBounds(0, 0, 50, 50, &x, &y, &w, &h);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 50);
}

// KEEPASPRAT in w or h marks the side to be worked out from the other one and the source's ratio
// sw:sh.
struct AspectCase {
    int sw, sh, w, h;
    int result, wantW, wantH;
};

TEST(Rects, KeepAspectTable) {
    const AspectCase cases[] = {
        {640, 480, KEEPASPRAT, 100, 0, 133, 100},  // 133.33
        {640, 480, 100, KEEPASPRAT, 0, 100, 75},
        {3, 2, KEEPASPRAT, 3, 0, 5, 3},            // 4.5 rounds up
        {2, 3, 3, KEEPASPRAT, 0, 3, 5},            // 4.5 rounds up
        {640, 480, 320, 200, 0, 320, 200},         // neither: unchanged
        {1000, 1, KEEPASPRAT, 1, 0, 1000, 1},
        {1, 1000, 1, KEEPASPRAT, 0, 1, 1000},
        {1000, 1, 1, KEEPASPRAT, 0, 1, 1},         // results are at least 1
        {640, 480, KEEPASPRAT, KEEPASPRAT, ERR_WRONGUSAGE, KEEPASPRAT, KEEPASPRAT},
        {640, 480, 0, 100, ERR_BADDIMENSIONS, 0, 100},
        {640, 480, 100, -1, ERR_BADDIMENSIONS, 100, -1},
        {0, 480, KEEPASPRAT, 100, ERR_BADDIMENSIONS, KEEPASPRAT, 100},  // an empty source has no ratio
    };
    for (const AspectCase &c : cases) {
        int w = c.w, h = c.h;
        EXPECT_EQ(ApplyKeepAspect(c.sw, c.sh, &w, &h), c.result) << c.sw << "x" << c.sh;
        // The sizes are checked on error rows too: a failed call must leave w and h as they were
        // passed in.
        EXPECT_EQ(w, c.wantW) << c.sw << "x" << c.sh;
        EXPECT_EQ(h, c.wantH) << c.sw << "x" << c.sh;
    }
}

// The anchor is a fraction of size that is added to a resolved special position.
struct SpecialCase {
    int axis;  // 0 x, 1 y
    int value, size, container;
    double anchor;
    int want;
};

// An offset of up to 4999 either way from a special constant still selects it; beyond that the
// value comes back unchanged. SPECIAL_RIGHT with size 100 in 640 and anchor 0.5 gives 640 - 100 +
// 50 = 590. The anchor term is held to an int's range before it is added, and the sum is held
// again: with -1e300 the term stops at INT_MIN and the centre's 270 is added after, giving INT_MIN
// + 270.
TEST(Rects, SpecialCoordinateTable) {
    ResetRasterModes();
    const SpecialCase cases[] = {
        {0, SPECIAL_CENTER + 10, 100, 640, 0, 280},
        {0, SPECIAL_RIGHT, 100, 640, 0.5, 590},
        {0, SPECIAL_TOP, 100, 640, 0, SPECIAL_TOP},       // a y constant on the x axis
        {0, SPECIAL_CENTER + 5000, 100, 640, 0, -95000},  // outside every range
        {0, SPECIAL_CENTER + 4999, 100, 640, 0, 270 + 4999},
        {0, SPECIAL_CENTER - 4999, 100, 640, 0, 270 - 4999},
        {0, SPECIAL_CENTER, 101, 640, 0, 269},            // (640 - 101) / 2 truncated
        {0, SPECIAL_LEFT + 7, 100, 640, 0, 7},
        {0, SPECIAL_LEFTOUT, 100, 640, 0, -100},
        {0, SPECIAL_RIGHTOUT - 3, 100, 640, 0, 637},
        {0, SPECIAL_BOTTOM, 100, 640, 0, SPECIAL_BOTTOM},
        {0, 123, 100, 640, 0.5, 123},                     // plain values: no anchor term
        {1, SPECIAL_CENTER, 100, 480, 0, 190},
        {1, SPECIAL_BOTTOM - 1, 100, 480, 0, 379},
        {1, SPECIAL_TOP, 100, 480, 1.0, 100},
        {1, SPECIAL_TOPOUT, 30, 480, 0, -30},
        {1, SPECIAL_BOTTOMOUT, 30, 480, 0, 480},
        {1, SPECIAL_LEFT, 30, 480, 0, SPECIAL_LEFT},
        {0, SPECIAL_CENTER, 101, 640, -0.5, 219},         // anchor term truncated toward zero: -50
        // Sizes and anchors at and past an int's ends: worked out wide, held at its ends.
        {0, SPECIAL_CENTER, INT_MIN, 640, 0, 1073742144},  // (640 + 2^31) / 2
        {0, SPECIAL_LEFTOUT, INT_MIN, 640, 0, INT_MAX},
        {0, SPECIAL_RIGHT, INT_MIN, 640, 0, INT_MAX},
        {1, SPECIAL_BOTTOM, INT_MIN, 480, 0, INT_MAX},
        {1, SPECIAL_TOPOUT + 9, INT_MIN, 480, 0, INT_MAX},
        {1, SPECIAL_BOTTOM, INT_MAX, 480, 0, INT_MIN + 480 + 1},
        {0, SPECIAL_CENTER, 100, 640, 1e300, INT_MAX},
        {0, SPECIAL_CENTER, 100, 640, -1e300, INT_MIN + 270},
    };
    for (const SpecialCase &c : cases) {
        int got = c.axis ? ResolveSpecialY(c.value, c.size, c.container, c.anchor)
                         : ResolveSpecialX(c.value, c.size, c.container, c.anchor);
        EXPECT_EQ(got, c.want) << "axis " << c.axis << " value " << c.value;
    }
    // Container 0 without an output: origin and container 0.
    EXPECT_EQ(ResolveSpecialX(SPECIAL_RIGHT, 10, 0, 0), -10);
    // Container 0 with a current display: its background picture's size.
    lvBlitPicture picture{};
    picture.width = 320;
    picture.height = 200;
    lvBlitDisplay display{};
    display.target.kind = OUTPUT_DISPLAY;
    display.picture = &picture;
    RasterState.currentDisplay = &display;
    // Both results come from the 320x200 picture: (320 - 20) / 2 = 150 across and 200 - 20 = 180
    // down.
    EXPECT_EQ(ResolveSpecialX(SPECIAL_CENTER, 20, 0, 0), 150);
    EXPECT_EQ(ResolveSpecialY(SPECIAL_BOTTOM, 20, 0, 0), 180);
    // The display is a local of this test, so the global pointer must be cleared before it goes
    // out of scope.
    RasterState.currentDisplay = nullptr;
}

TEST(Rects, TransformedBounds) {
    lvMatrix2D identity{1, 0, 0, 1};
    int x, y, w, h;
    // The bounds come out one larger than the size passed, 101x51 for 100x50; the turned box below
    // follows the same rule.
    GetTransformedRectBounds(0, 0, 10, 20, 100, 50, 100, 50, 0, 0, &identity, &x, &y, &w, &h);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(w, 101);
    EXPECT_EQ(h, 51);
    // A quarter turn about the centre of a 100x50 box.
    lvMatrix2D quarter{0, 1, -1, 0};
    double fx, fy, fw, fh;
    // The anchor 0.5, 0.5 puts the pivot at (50, 25). After the turn the box reaches 25 to each
    // side and 50 up and down, so it starts at x 25 and y 25 - 50 = -25.
    GetTransformedBoundsF(0, 0, 100, 50, 100, 50, 0.5, 0.5, &quarter, &fx, &fy, &fw, &fh);
    EXPECT_DOUBLE_EQ(fx, 25);
    EXPECT_DOUBLE_EQ(fy, -25);
    EXPECT_DOUBLE_EQ(fw, 51);
    EXPECT_DOUBLE_EQ(fh, 101);
    EXPECT_DOUBLE_EQ(GetTransformedBorderWidth(&identity, 100, 50, 4), 4);
    lvMatrix2D twice{2, 0, 0, 2};
    EXPECT_DOUBLE_EQ(GetTransformedBorderWidth(&twice, 100, 50, 4), 8);
    double points[6] = {5, 7, 10, 3, 8, 9};
    double mx, my, pw, ph;
    // The array holds x, y pairs: (5,7), (10,3), (8,9). The width is 10 - 5 + 1 = 6 and the height
    // 9 - 3 + 1 = 7. The call also changes the points, moving them so that their smallest x and y
    // become 0.
    GetPointListBounds(points, 3, 0, &mx, &my, &pw, &ph);
    EXPECT_EQ(mx, 5);
    EXPECT_EQ(my, 3);
    EXPECT_EQ(pw, 6);
    EXPECT_EQ(ph, 7);
    EXPECT_EQ(points[0], 0);
    EXPECT_EQ(points[3], 0);
    // With the last argument 1, the width is the plain extent of 5 plus 65536, where the call
    // above adds 1.
    GetPointListBounds(points, 3, 1, &mx, &my, &pw, &ph);
    EXPECT_EQ(pw, 5 + 65536);
}

TEST(Rects, PaletteDepthAndPens) {
    ResetRasterModes();
    uint32_t pal[256] = {0x000000, 0xFFFFFF};
    lvBitMapHandle *pens = AllocChunkyBitmap(2, 2, 1);
    lvBlitPicture picture{};
    picture.depth = 4;
    picture.palette = pal;
    lvBlitDisplay display{};
    display.target.kind = OUTPUT_DISPLAY;
    display.picture = &picture;
    display.shown.chunky = pens;
    RasterState.currentDisplay = &display;
    EXPECT_TRUE(CheckTargetDepth(1, 4));
    EXPECT_FALSE(CheckTargetDepth(1, 5));  // a 5-bit source on a 4-bit display
    EXPECT_TRUE(CheckTargetDepth(0, 8));   // not a palette source
    // Remapping lifts the depth limit: the 8-bit palette source now passes on the 4-bit display.
    RasterState.paletteMode = PALETTEMODE_REMAP;
    EXPECT_TRUE(CheckTargetDepth(1, 8));
    // The given palette has no 0xEEEEEE, so the closest entry is taken, white at pen 1.
    EXPECT_EQ(GetPenForColor(0xEEEEEE, pal, 1), 1);
    uint32_t other[256] = {};
    EXPECT_EQ(ChooseBlitPalette(PALETTEMODE_REMAP, other), other);
    EXPECT_EQ(ChooseBlitPalette(PALETTEMODE_PEN, other), pal);  // the display's picture palette
    RasterState.paletteMode = PALETTEMODE_PEN;
    RasterState.drawPen = 7;
    // In pen mode the colour and the palette play no part; the current draw pen is the answer.
    EXPECT_EQ(GetPenForColor(0xEEEEEE, pal, 1), 7);
    // The display refers to locals and to the pens bitmap, so it is detached before the bitmap is
    // freed. The reset keeps the palette mode and draw pen from reaching later tests.
    RasterState.currentDisplay = nullptr;
    ResetRasterModes();
    FreeBitmapHandle(pens);
}

TEST(Records, Initialisers) {
    lvGradient g{};
    g.stopCount = 5;
    g.angle = 33;
    g.startColour = 0x123456;
    // With 1 the stop count and angle survive, while the style and balance are still set; with 0,
    // as below, both are zeroed as well.
    InitGradient(&g, 1);
    EXPECT_EQ(g.style, GRADIENT_LINEAR);
    EXPECT_EQ(g.stopCount, 5);
    EXPECT_EQ(g.angle, 33);
    EXPECT_EQ(g.balance, 0.5);
    InitGradient(&g, 0);
    EXPECT_EQ(g.stopCount, 0);
    EXPECT_EQ(g.angle, 0);
    EXPECT_EQ(g.startColour, 0x123456u);  // colours are left alone
    lvDisplayOptions o;
    // The record is filled with a non-zero pattern first, so that a field the initialiser skips
    // can't pass as a default of 0.
    std::memset(&o, 0x5A, sizeof o);
    InitDisplayDefaults(&o);
    EXPECT_STREQ(o.title, "Lumivarra");
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 480);
    EXPECT_EQ(o.x, SPECIAL_CENTER);
    EXPECT_EQ(o.y, SPECIAL_CENTER);
    EXPECT_EQ(o.scaleFactor, 1.0);
    EXPECT_EQ(o.fillStyle, 1);
    EXPECT_EQ(o.gradient.style, GRADIENT_LINEAR);
    EXPECT_EQ(o.gradient.centreX, 0.5);
    EXPECT_EQ(o.menu, -1);
    EXPECT_EQ(o.mode, 1);
    EXPECT_EQ(o.backfill.type, 0);
    EXPECT_EQ(o.dragRegionCount, 0);
    // Pairs of colour count and expected bits: the smallest number of bits whose power of two
    // reaches the count, held between 1 and 9. Five colours need 3 bits, as 4 < 5 <= 8; 257 needs
    // 9, and 100000 stays at 9.
    const int counts[][2] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {128, 7}, {129, 8},
                             {256, 8}, {257, 9}, {100000, 9}};
    for (auto &c : counts) EXPECT_EQ(BitsForColorCount(c[0]), c[1]) << c[0];
}

}  // namespace

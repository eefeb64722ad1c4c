// images_shape_render_test.cpp - rendering shape jobs into image sets: plain
// boxes with border and shadow against hand-worked planes, transparent fills,
// the colour-coverage shortcut, line-based polygons, anti-aliased curves from
// the vector engine by their properties, the direct plain-box fill with its
// clipping and refusals, and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/lverrors.h"
#include "images/lvdraw.h"
#include "images/lvshape.h"
#include "images/lvvectorshape.h"
#include "platform/lvplatform.h"
#include "raster/lvbitmap.h"
#include "raster/lvplanes.h"
#include "raster/lvraster.h"

namespace {

// Starts from a zeroed job with the identity matrix and a full turn, so a test sets only what it
// is about. The fill style and line width go into j.style. Tests that render through
// RenderShapeOutlined or FillShapeBox run ReadShapeStyle first, which works out job fields such as
// fillTransparency from the style.
lvShapeJob Job(int type, int w, int h, uint32_t colour) {
    lvShapeJob j{};
    j.type = type;
    j.width = w, j.height = h;
    j.colour = colour;
    j.transform.matrix = {1, 0, 0, 1};
    j.startAngle = 0, j.endAngle = 360;
    j.style.fillStyle = FILLCOLOR;
    j.style.lineWidth = 1;
    return j;
}

// A size of 0 leaves the matching form flag off, so one call can give a border, a shadow, both or
// neither. formStyle is assigned, not or-ed, so flags set earlier, such as FORM_ANTIALIAS, are
// lost. The top byte of a colour is its transparency: 0x80000000 is black at 128.
void WithBorderAndShadow(lvShapeJob *j, int border, uint32_t borderColour, int shadow, uint32_t shadowColour,
                         int direction) {
    j->style.formStyle = (border ? FORM_BORDER : 0) | (shadow ? FORM_SHADOW : 0);
    j->style.borderSize = border, j->style.borderColour = borderColour;
    j->style.shadowSize = shadow, j->style.shadowColour = shadowColour, j->style.shadowDirection = direction;
}

// Locks the plane for a single read and releases it again, which is slow but leaves no lock held
// between checks. A plane that can't be locked gives -1, a value no byte can have, so a comparison
// with an expected byte fails.
int PlaneByte(lvBitMapHandle *plane, int x, int y) {
    uint8_t *p;
    int row;
    // p and row are filled in by the lock and are read only when it returned non-zero.
    uintptr_t t = GetPlanePixels(plane, &p, &row, 0);
    int v = t ? p[y * row + x] : -1;
    if (t) ReleasePlanePixels(t);
    return v;
}

// Letters per pixel of a plane set: the RGB colour's letter where covered, '.' elsewhere.
std::vector<std::string> Picture(const lvShapeImages &img, int w, int h,
                                 std::initializer_list<std::pair<uint32_t, char>> letters) {
    std::vector<std::string> rows;
    for (int y = 0; y < h; y++) {
        std::string s;
        for (int x = 0; x < w; x++) {
            // A set carries its coverage in a mask or in an alpha plane. The mask is asked first,
            // so the alpha plane is read only when there is no mask.
            bool covered = img.mask ? ReadBitmapPixel(img.mask, x, y, 1) != 0
                                    : PlaneByte(img.alpha, x, y) != 0;
            char c = '.';
            if (covered) {
                // A covered pixel whose colour has no letter stays '?', so an unexpected colour
                // shows up in the picture instead of passing as background.
                c = '?';
                // Without a colour plane the value counts as 0, so a coverage-only set is drawn
                // with the letter given for colour 0, as in {{0, '#'}}.
                uint32_t v = img.rgb ? ReadBitmapPixel(img.rgb, x, y, 0) & 0xFFFFFF : 0;
                for (auto &l : letters)
                    if (l.first == v) c = l.second;
            }
            s += c;
        }
        rows.push_back(s);
    }
    return rows;
}

int Alpha(const lvShapeImages &img, int x, int y) { return PlaneByte(img.alpha, x, y); }

class ShapeRender : public ::testing::Test {
protected:
    // Lifts the allocation limit even when a failed ASSERT left the test early, so an armed
    // failure can't spill into the next test.
    void TearDown() override { FailAllocMemoryAfter(-1); }
};

// The 4 x 4 box grows by the border of 2 on each side to 8 x 8, and its shadow is the same 8 x 8
// square moved by 4 right and down, which makes a 12 x 12 canvas. The box hides the shadow where
// they overlap, so only the lower right L of the shadow is seen.
TEST_F(ShapeRender, PlainBoxBorderOverShadowBoxInside) {
    lvShapeJob j = Job(SHAPE_BOX, 4, 4, 0xFF0000);
    WithBorderAndShadow(&j, 2, 0x00FF00, 4, 0x0000FF, SHDWSOUTHEAST);
    ReadShapeStyle(&j);
    lvBoxCanvas c;
    BoxCanvas(2, 10, 10, 4, 4, 4, SHDWSOUTHEAST, &c);
    // 4 for the box, 2 x 2 for the border and 4 for the shadow.
    ASSERT_EQ(c.width, 12);
    lvShapeImages img;
    uint32_t colour = 0;
    // The last argument is the output to draw into. With nullptr there is none, so the result has
    // to come back as images and the return value is 0, not SHAPE_DRAWNDIRECTLY.
    ASSERT_EQ(RenderShapeOutlined(nullptr, &j, c.x, c.y, c.width, c.height, c.shapeX, c.shapeY, c.shadowX, c.shadowY,
                                  0, &img, &colour, nullptr),
              0);
    ASSERT_NE(img.mask, nullptr);  // opaque and not anti-aliased: a mask
    EXPECT_EQ(Picture(img, 12, 12, {{0xFF0000, 'F'}, {0x00FF00, 'B'}, {0x0000FF, 'S'}}),
              (std::vector<std::string>{"BBBBBBBB....", "BBBBBBBB....", "BBFFFFBB....", "BBFFFFBB....",
                                        "BBFFFFBBSSSS", "BBFFFFBBSSSS", "BBBBBBBBSSSS", "BBBBBBBBSSSS",
                                        "....SSSSSSSS", "....SSSSSSSS", "....SSSSSSSS", "....SSSSSSSS"}));
    // The planes belong to the caller. They are freed here because img is filled again below,
    // which would lose the old pointers.
    FreeShapeImages(&img);

    // The same box through the line-based renderer gives the same planes.
    double fill[2 * SHAPE_MAXPOINTS], border[2 * SHAPE_MAXPOINTS];
    int w, h, nf, nb;
    lvShapeJob k = Job(SHAPE_BOX, 4, 4, 0xFF0000);
    WithBorderAndShadow(&k, 2, 0x00FF00, 4, 0x0000FF, SHDWSOUTHEAST);
    k.lineBased = 1;
    // Has to come before RenderShapeLines: it fills both outlines, their point counts and the
    // job's canvasW and canvasH, which that call takes.
    ASSERT_EQ(BuildShapeOutline(&k, &w, &h, fill, &nf, border, &nb), 0);
    // The box outline starts at 0, 0 and the shadow is offset by 4, 4, the same placing that
    // BoxCanvas worked out for the first rendering.
    ASSERT_EQ(RenderShapeLines(&k, nullptr, fill, nf, border, nb, 0, 0, 4, 4, k.canvasW, k.canvasH, 0, &img, &colour),
              0);
    EXPECT_EQ(Picture(img, 12, 12, {{0xFF0000, 'F'}, {0x00FF00, 'B'}, {0x0000FF, 'S'}}),
              (std::vector<std::string>{"BBBBBBBB....", "BBBBBBBB....", "BBFFFFBB....", "BBFFFFBB....",
                                        "BBFFFFBBSSSS", "BBFFFFBBSSSS", "BBBBBBBBSSSS", "BBBBBBBBSSSS",
                                        "....SSSSSSSS", "....SSSSSSSS", "....SSSSSSSS", "....SSSSSSSS"}));
    FreeShapeImages(&img);
}

TEST_F(ShapeRender, TransparentShadowAndInvisibleFill) {
    // Shadow at transparency 128 (the default shadow colour): alpha plane, 127 where
    // only the shadow is; the fill at 255 draws nothing, the border stays.
    lvShapeJob j = Job(SHAPE_BOX, 4, 4, 0xFFFF0000u);  // fill transparency 255
    WithBorderAndShadow(&j, 1, 0x00FF00, 2, 0x80000000u, SHDWSOUTHEAST);
    ReadShapeStyle(&j);
    // The top byte of 0xFFFF0000 is 255, so the fill is invisible although it still carries the
    // colour red.
    EXPECT_EQ(j.fillTransparency, 255);
    lvBoxCanvas c;
    // Border 1 and shadow 2 make an 8 x 8 canvas: the border rectangle covers 0 to 5 both ways and
    // the shadow 2 to 7. That is why 7, 7 is shadow alone and 7, 0 is empty.
    BoxCanvas(1, 0, 0, 4, 4, 2, SHDWSOUTHEAST, &c);
    lvShapeImages img;
    uint32_t colour;
    ASSERT_EQ(RenderShapeOutlined(nullptr, &j, c.x, c.y, c.width, c.height, c.shapeX, c.shapeY, c.shadowX, c.shadowY,
                                  0, &img, &colour, nullptr),
              0);
    ASSERT_NE(img.alpha, nullptr);
    EXPECT_EQ(Alpha(img, 0, 0), 255);  // border
    EXPECT_EQ(Alpha(img, 2, 2), 255);  // inside: the border rectangle, no fill over it
    EXPECT_EQ(ReadBitmapPixel(img.rgb, 2, 2, 0) & 0xFFFFFF, 0x00FF00u);
    // 255 less the shadow's transparency of 128.
    EXPECT_EQ(Alpha(img, 7, 7), 127);  // shadow only
    EXPECT_EQ(Alpha(img, 7, 0), 0);
    FreeShapeImages(&img);

    // Without a border: shadow only.
    lvShapeJob k = Job(SHAPE_BOX, 4, 4, 0xFFFF0000u);
    WithBorderAndShadow(&k, 0, 0, 2, 0x000000, SHDWSOUTHEAST);
    ReadShapeStyle(&k);
    BoxCanvas(0, 0, 0, 4, 4, 2, SHDWSOUTHEAST, &c);
    ASSERT_EQ(RenderShapeOutlined(nullptr, &k, c.x, c.y, c.width, c.height, c.shapeX, c.shapeY, c.shadowX, c.shadowY,
                                  0, &img, &colour, nullptr),
              0);
    // With no border rectangle nothing covers the shadow, so all of its 4 x 4 square at 2, 2 is
    // seen, including the part lying behind the invisible box.
    EXPECT_EQ(Picture(img, 6, 6, {{0, 'S'}}),
              (std::vector<std::string>{"......", "......", "..SSSS", "..SSSS", "..SSSS", "..SSSS"}));
    FreeShapeImages(&img);
}

// A polygon in one colour, without border or shadow, needs no colour plane: the renderer returns
// its coverage as alpha and hands the colour back through the last argument. The 0x400 run then
// checks that the same shape comes back as a colour plane with a mask, covering the same pixels.
TEST_F(ShapeRender, ColourCoverageShortcutKeepsOnlyCoverage) {
    lvShapeJob j = Job(SHAPE_POLYGON, 5, 4, 0x336699);
    std::vector<double> tri = {0, 0, 4, 0, 0, 3};
    // The job only points at tri's numbers, so the vector has to outlive every use of the job and
    // must not be resized meanwhile.
    j.points = tri.data(), j.pointCount = 3, j.lineBased = 1;
    double fill[2 * SHAPE_MAXPOINTS], border[2 * SHAPE_MAXPOINTS];
    int w, h, nf, nb;
    ASSERT_EQ(BuildShapeOutline(&j, &w, &h, fill, &nf, border, &nb), 0);
    lvShapeImages img;
    uint32_t colour = 0;
    ASSERT_EQ(RenderShapeLines(&j, nullptr, fill, nf, border, nb, 0, 0, 0, 0, j.canvasW, j.canvasH, 0, &img, &colour),
              0);
    EXPECT_EQ(img.rgb, nullptr);
    EXPECT_EQ(img.mask, nullptr);
    ASSERT_NE(img.alpha, nullptr);
    EXPECT_EQ(img.colourOnly, 1);
    EXPECT_EQ(colour, 0x336699u);
    // The slanting edge runs from 4, 0 to 0, 3. On row 1 it lies at x = 4 - 4/3 = 2.67 and pixel 3
    // is still covered; on row 2 it lies at 1.33 and pixel 2 is still covered. The corner points
    // themselves are drawn too, so the canvas is 5 x 4, not 4 x 3.
    EXPECT_EQ(Picture(img, 5, 4, {{0, '#'}}), (std::vector<std::string>{"#####", "####.", "###..", "#...."}));
    FreeShapeImages(&img);
    // Flag 0x400 refuses the shortcut.
    ASSERT_EQ(RenderShapeLines(&j, nullptr, fill, nf, border, nb, 0, 0, 0, 0, j.canvasW, j.canvasH, 0x400, &img,
                               &colour),
              0);
    EXPECT_NE(img.rgb, nullptr);
    EXPECT_NE(img.mask, nullptr);
    EXPECT_EQ(Picture(img, 5, 4, {{0x336699, 'C'}}), (std::vector<std::string>{"CCCCC", "CCCC.", "CCC..", "C...."}));
    FreeShapeImages(&img);
}

// Exact edge values are left to the engine. The test checks what any good circle must have: full
// inside, empty outside, symmetric, and the right area.
TEST_F(ShapeRender, AntiAliasedCircleFromTheVectorEngine) {
    // A radius of 20 spans 41 pixels, because the centre pixel counts as well.
    const int r = 20, W = 2 * r + 1;
    lvShapeJob j = Job(SHAPE_CIRCLE, W, W, 0xFFFFFF);
    j.radiusX = j.radiusY = r;
    j.style.formStyle = FORM_ANTIALIAS;
    ReadShapeStyle(&j);
    int mw, mh;
    ASSERT_EQ(MeasureShape(&j, &mw, &mh, 1, 0), 0);
    EXPECT_EQ(mw, W);
    EXPECT_EQ(mh, W);
    // The renderer takes the shape's size from the job, so it is set by hand to what MeasureShape
    // gave.
    j.shapeW = j.shapeH = W;
    lvShapeImages img;
    uint32_t colour;
    ASSERT_EQ(RenderShapeOutlined(nullptr, &j, 0, 0, W, W, 0, 0, 0, 0, 0, &img, &colour, nullptr), 0);
    ASSERT_TRUE(img.colourOnly);
    // The centre lies in the middle of pixel 20, at 20.5, and the edge runs half a pixel beyond
    // the radius, so that the circle touches the borders of the 41 pixel square.
    double sum = 0, c = r + 0.5, R = r + 0.5;
    for (int y = 0; y < W; y++)
        for (int x = 0; x < W; x++) {
            int a = Alpha(img, x, y);
            // Distance from the middle of the pixel to the centre. Pixels within one of the edge
            // are left out of the two exact checks, as their coverage may be partial.
            double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
            if (d < R - 1) {
                EXPECT_EQ(a, 255) << x << "," << y;
            }
            if (d > R + 1) {
                EXPECT_EQ(a, 0) << x << "," << y;
            }
            // Swapping sides or swapping x and y may change a pixel by at most 4 of 255, which
            // leaves room for rounding in the engine.
            EXPECT_NEAR(a, Alpha(img, W - 1 - x, y), 4) << "mirror " << x << "," << y;
            EXPECT_NEAR(a, Alpha(img, y, x), 4) << "diagonal " << x << "," << y;
            sum += a / 255.0;
        }
    // The coverage adds up to the area: pi x 20.5 x 20.5 is about 1320 pixels, with 1 percent or
    // some 13 pixels allowed.
    EXPECT_NEAR(sum, M_PI * R * R, M_PI * R * R * 0.01);
    FreeShapeImages(&img);

    // A quarter arc (0 to 90 clockwise) covers only the lower right of its ellipse.
    lvShapeJob a = j;
    a.type = SHAPE_ARC, a.startAngle = 0, a.endAngle = 90, a.clockwise = 1;
    ASSERT_EQ(RenderShapeOutlined(nullptr, &a, 0, 0, W, W, 0, 0, 0, 0, 0, &img, &colour, nullptr), 0);
    double outside = 0, all = 0;
    for (int y = 0; y < W; y++)
        for (int x = 0; x < W; x++) {
            int v = Alpha(img, x, y);
            // Rows grow downwards, so 90 degrees clockwise from the right ends at the bottom.
            // Column 20 and row 20 hold the centre and belong to the quarter; pixels left of or
            // above them must be exactly 0.
            if (x < r || y < r) outside += v;
            all += v;
        }
    EXPECT_EQ(outside, 0);
    // A quarter of the circle is about 330 pixels. The tolerance is doubled to 2 percent because
    // the two straight sides add edge pixels to a smaller area.
    EXPECT_NEAR(all / 255.0, M_PI * R * R / 4, M_PI * R * R / 4 * 0.02);
    FreeShapeImages(&img);
}

// Anti-aliased shapes of the vector engine side by side in one 8-bit picture, against a
// golden picture looked at once and kept (LV_UPDATE_GOLDEN=1 writes it afresh).
TEST_F(ShapeRender, VectorShapesMatchTheGoldenPicture) {
    const int W = 160, H = 48;
    lvBitMapHandle *plane = AllocAlphaBitmap(W, H, 1, nullptr, 0);
    ASSERT_NE(plane, nullptr);
    // The columns are x offsets 40 pixels apart. The widest curve is 2 x 18 + 1 = 37 pixels, so
    // neighbours don't touch and a change in one shape stays in its own part of the picture.
    struct Shape { int type, r, start, end, clockwise, corner, filled, lineWidth, border, x; } shapes[] = {
        {SHAPE_CIRCLE, 18, 0, 360, 1, 0, 1, 1, 0, 2},
        {SHAPE_ELLIPSE, 12, 0, 360, 1, 0, 0, 3, 0, 42},     // outline of width 3, radii 18 x 12
        {SHAPE_ARC, 18, 30, 300, 1, 0, 1, 1, 0, 82},        // a pie from 30 to 300 degrees
        {SHAPE_BOX, 0, 0, 0, 1, 40, 1, 1, 2, 122},          // rounded box 32 x 32 grown by 2
    };
    for (const Shape &s : shapes) {
        lvVectorShape v{};
        v.type = s.type;
        v.radiusX = 18, v.radiusY = s.r;
        // Curves get their box from the radii, twice the radius plus one; the rounded box has its
        // size given, and borderGrowth widens it on top of that.
        v.width = s.type == SHAPE_BOX ? 32 : 37, v.height = s.type == SHAPE_BOX ? 32 : 2 * s.r + 1;
        v.startAngle = s.start, v.endAngle = s.end, v.clockwise = s.clockwise;
        v.matrix = {1, 0, 0, 1};
        for (int &c : v.corners) c = s.corner;
        v.filled = s.filled, v.lineWidth = s.lineWidth, v.borderGrowth = s.border;
        v.offsetX = s.x, v.offsetY = 4;
        ASSERT_EQ(RenderVectorShape(&v, plane), 0);
    }
    // A binary greymap header. Its size is written out as text and has to change together with W
    // and H.
    std::string got = "P5\n160 48\n255\n";
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) got += char(PlaneByte(plane, x, y));
    FreeBitmapHandle(plane);
    std::string path = std::string(LV_SOURCE_DIR) + "/tests/images/fixtures/vector_shapes.pgm";
    // A run that writes the picture goes on to read it back and compare, so it passes and also
    // shows that the file was stored whole.
    if (std::getenv("LV_UPDATE_GOLDEN")) {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(got.data(), 1, got.size(), f);
        std::fclose(f);
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    std::string want;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) want.append(buf, n);
    std::fclose(f);
    // The comparison is byte for byte with no tolerance, so a change of a single grey level fails.
    // The == inside EXPECT_TRUE keeps the binary contents out of the failure message.
    EXPECT_TRUE(got == want) << "the vector shapes differ from " << path;
}

TEST_F(ShapeRender, PaletteOutputsGetAPenPlane) {
    // The palette's presence marks the output as a palette one. Its colours stay zero, since the
    // test looks at pen numbers only.
    static uint32_t palette[256];
    lvBlitDisplay display{};
    display.target.kind = OUTPUT_IMAGE;
    display.target.palette = palette;
    display.target.depth = 3;
    // The current display is shared by the whole program, so the old pointer is put back at the
    // end, before the local display goes away.
    lvBlitDisplay *saved = RasterState.currentDisplay;
    RasterState.currentDisplay = &display;
    lvShapeJob j = Job(SHAPE_BOX, 4, 4, 0xFF0000);
    WithBorderAndShadow(&j, 1, 0x00FF00, 2, 0x0000FF, SHDWSOUTHEAST);
    j.style.drawPen = 5, j.style.borderPen = 6, j.style.shadowPen = 7;
    j.paletteMode = PALETTEMODE_PEN;
    ReadShapeStyle(&j);
    lvBoxCanvas c;
    BoxCanvas(1, 0, 0, 4, 4, 2, SHDWSOUTHEAST, &c);
    lvShapeImages img;
    uint32_t colour;
    ASSERT_EQ(RenderShapeOutlined(nullptr, &j, c.x, c.y, c.width, c.height, c.shapeX, c.shapeY, c.shadowX, c.shadowY,
                                  0, &img, &colour, nullptr),
              0);
    ASSERT_NE(img.pens, nullptr);
    EXPECT_EQ(img.rgb, nullptr);
    std::vector<std::string> rows;
    for (int y = 0; y < 8; y++) {
        std::string r;
        for (int x = 0; x < 8; x++) {
            int v = PlaneByte(img.pens, x, y);
            // The background is tested first, and the renderer chooses which pen stands for it. It
            // has to differ from 5, 6 and 7, or the picture would show dots inside the shape.
            r += v == img.backgroundPen ? '.' : v == 5 ? 'F' : v == 6 ? 'B' : v == 7 ? 'S' : '?';
        }
        rows.push_back(r);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"BBBBBB..", "BFFFFB..", "BFFFFBSS", "BFFFFBSS", "BFFFFBSS",
                                              "BBBBBBSS", "..SSSSSS", "..SSSSSS"}));
    FreeShapeImages(&img);

    // The same through the line-based renderer.
    double fill[2 * SHAPE_MAXPOINTS], border[2 * SHAPE_MAXPOINTS];
    int w, h, nf, nb;
    lvShapeJob k = j;
    k.lineBased = 1;
    ASSERT_EQ(BuildShapeOutline(&k, &w, &h, fill, &nf, border, &nb), 0);
    ASSERT_EQ(RenderShapeLines(&k, nullptr, fill, nf, border, nb, 0, 0, 2, 2, k.canvasW, k.canvasH, 0, &img, &colour),
              0);
    ASSERT_NE(img.pens, nullptr);
    EXPECT_EQ(PlaneByte(img.pens, 2, 2), 5);
    EXPECT_EQ(PlaneByte(img.pens, 0, 0), 6);
    EXPECT_EQ(PlaneByte(img.pens, 7, 7), 7);
    FreeShapeImages(&img);

    // A pen beyond the depth: ERR_PENRANGE with nothing made.
    j.style.drawPen = 9;
    EXPECT_EQ(RenderShapeOutlined(nullptr, &j, c.x, c.y, c.width, c.height, c.shapeX, c.shapeY, c.shadowX, c.shadowY,
                                  0, &img, &colour, nullptr),
              ERR_PENRANGE);
    EXPECT_EQ(img.pens, nullptr);
    RasterState.currentDisplay = saved;
}

// Lets one more allocation succeed on each round, so that every allocation of the renderer fails
// once, until a round gets through. The transparent shadow calls for an alpha plane beside the
// colour plane, which gives more places to fail.
TEST_F(ShapeRender, AllocationFailuresFreeEverything) {
    lvShapeJob j = Job(SHAPE_BOX, 6, 6, 0xFF0000);
    WithBorderAndShadow(&j, 1, 0x00FF00, 2, 0x40000000u, SHDWSOUTHEAST);
    ReadShapeStyle(&j);
    lvBoxCanvas c;
    BoxCanvas(1, 0, 0, 6, 6, 2, SHDWSOUTHEAST, &c);
    int failures = 0;
    for (int n = 0; n < 12; n++) {
        lvShapeImages img;
        uint32_t colour;
        FailAllocMemoryAfter(n);
        int rc = RenderShapeOutlined(nullptr, &j, c.x, c.y, c.width, c.height, c.shapeX, c.shapeY, c.shadowX,
                                     c.shadowY, 0, &img, &colour, nullptr);
        // Lifted straight after the call, so that freeing and checking run with allocation back to
        // normal.
        FailAllocMemoryAfter(-1);
        if (rc == 0) {
            FreeShapeImages(&img);
            break;
        }
        failures++;
        EXPECT_TRUE(rc == ERR_BITMAP || rc == ERR_ALLOCALPHA || rc == ERR_MEM) << rc;
        // After a failure the pointers must be null, as callers get no planes to free.
        EXPECT_EQ(img.rgb, nullptr);
        EXPECT_EQ(img.alpha, nullptr);
    }
    // Shows that the limit took effect; otherwise a first round that succeeds would pass without
    // testing a failure.
    EXPECT_GT(failures, 0);
}

// ---- The direct plain-box fill --------------------------------------------------------------

struct Output {
    lvShapeOutput o{};
    lvBitMapHandle *rgb = nullptr;
    std::vector<std::vector<int>> damage;
    Output(int w, int h) {
        rgb = AllocRgbBitmap(w, h, 0, nullptr);
        FillBitmapRect(rgb, 0, 0, w, h, 0);
        o.kind = OUTPUT_IMAGE;
        o.rgb = rgb;
        o.width = w, o.height = h;
        o.canDrawToWindow = 1;
        o.context = this;
        o.softwareDoubleBuffer = 1;
        // A lambda without captures turns into a plain function pointer, so the object comes back
        // in through the context argument.
        o.AddDamage = [](void *c, int x, int y, int w, int h) {
            static_cast<Output *>(c)->damage.push_back({x, y, w, h});
        };
    }
    ~Output() { FreeBitmapHandle(rgb); }
    // Anything that isn't black counts as drawn, so tests that read this picture have to draw in
    // another colour.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        for (int y = 0; y < o.height; y++) {
            std::string s;
            for (int x = 0; x < o.width; x++) s += (ReadBitmapPixel(rgb, x, y, 0) & 0xFFFFFF) ? '#' : '.';
            rows.push_back(s);
        }
        return rows;
    }
};

TEST_F(ShapeRender, DirectFillDrawsOnlyVisibleEdges) {
    Output out(8, 10);
    // The box covers columns 2 to 7 and the clip ends before column 5, so its right edge is gone,
    // and the top and bottom edges keep columns 2 to 4.
    lvClipRegion clip = {0, 0, 5, 10, nullptr};
    out.o.clip = &clip;
    lvShapeJob j = Job(SHAPE_BOX, 6, 6, 0xFFFFFF);
    j.style.fillStyle = FILLNONE;
    ReadShapeStyle(&j);
    ASSERT_TRUE(CanFillShapeBoxDirectly(&j, &out.o));
    lvBoxCanvas c;
    BoxCanvas(0, 2, 2, 6, 6, 0, 0, &c);
    EXPECT_EQ(FillShapeBox(nullptr, &j, 2, 2, &c, &out.o), SHAPE_DRAWNDIRECTLY);
    EXPECT_EQ(out.Rows(), (std::vector<std::string>{"........", "........", "..###...", "..#.....", "..#.....",
                                                    "..#.....", "..#.....", "..###...", "........", "........"}));
    // One rectangle for the whole visible part of the box, 5 - 2 = 3 wide, and not one for each
    // edge.
    EXPECT_EQ(out.damage, (std::vector<std::vector<int>>{{2, 2, 3, 6}}));
}

TEST_F(ShapeRender, DirectFillOnTheDisplayGoesToItsBuffers) {
    // Static because the callback below can't capture; cleared first, as it keeps its contents
    // when the test is repeated in one run.
    static std::vector<std::vector<int>> fills;
    fills.clear();
    Output out(8, 8);
    out.o.kind = OUTPUT_DISPLAY;
    out.o.FillDisplayRect = [](void *, int x, int y, int w, int h, uint32_t colour, int style) {
        fills.push_back({x, y, w, h, int(colour), style});
    };
    lvShapeJob j = Job(SHAPE_BOX, 6, 6, 0x123456);
    ReadShapeStyle(&j);
    ASSERT_TRUE(CanFillShapeBoxDirectly(&j, &out.o));
    lvBoxCanvas c{};
    EXPECT_EQ(FillShapeBox(nullptr, &j, 4, -2, &c, &out.o), SHAPE_DRAWNDIRECTLY);
    // The box spans columns 4 to 9 and rows -2 to 3. Cut to the 8 x 8 display, columns 4 to 7 and
    // rows 0 to 3 are left.
    EXPECT_EQ(fills, (std::vector<std::vector<int>>{{4, 0, 4, 4, 0x123456, FILLCOLOR}}));
    EXPECT_EQ(out.damage, (std::vector<std::vector<int>>{{4, 0, 4, 4}}));
    // Wholly off the display: drawn, with nothing written.
    fills.clear();
    EXPECT_EQ(FillShapeBox(nullptr, &j, 20, 20, &c, &out.o), SHAPE_DRAWNDIRECTLY);
    EXPECT_TRUE(fills.empty());
    EXPECT_EQ(out.Rows(), std::vector<std::string>(8, "........"));  // the image planes stay untouched
    // A display that offers no way in, or no buffer for a gradient, leaves the box to the
    // image path instead of reporting it drawn.
    fills.clear();
    // A copy of the output, so that one entry can be removed without disturbing the output used
    // further down.
    lvShapeOutput closed = out.o;
    closed.FillDisplayRect = nullptr;
    EXPECT_EQ(FillShapeBox(nullptr, &j, 1, 1, &c, &closed), 0);
    lvShapeJob g = j;
    // The style was already read, so the job's own fillStyle is changed; setting j.style here
    // would need another ReadShapeStyle.
    g.fillStyle = FILLGRADIENT;
    lvShapeOutput noBuffer = out.o;
    noBuffer.rgb = nullptr;
    EXPECT_EQ(FillShapeBox(nullptr, &g, 1, 1, &c, &noBuffer), 0);
    EXPECT_TRUE(fills.empty());
    // An outline cut at the top shows its other three edges, each as a rectangle of its own.
    lvShapeJob frame = j;
    frame.fillStyle = FILLNONE;
    EXPECT_EQ(FillShapeBox(nullptr, &frame, 1, -1, &c, &out.o), SHAPE_DRAWNDIRECTLY);
    // The frame spans columns 1 to 6 and rows -1 to 4, so the top edge on row -1 falls away. The
    // sides are shortened to rows 0 to 4 and share their lowest pixel with the bottom edge. Edges
    // are sent as FILLCOLOR even though the job itself is FILLNONE.
    EXPECT_EQ(fills, (std::vector<std::vector<int>>{{1, 4, 6, 1, 0x123456, FILLCOLOR},
                                                     {1, 0, 1, 5, 0x123456, FILLCOLOR},
                                                     {6, 0, 1, 5, 0x123456, FILLCOLOR}}));
}

TEST_F(ShapeRender, GradientCutOnTheLeftTakesTheImagePath) {
    Output out(8, 8);
    lvShapeJob j = Job(SHAPE_BOX, 6, 6, 0xFFFFFF);
    j.style.fillStyle = FILLGRADIENT;
    ReadShapeStyle(&j);
    lvBoxCanvas c;
    BoxCanvas(0, -2, 1, 6, 6, 0, 0, &c);
    EXPECT_EQ(FillShapeBox(nullptr, &j, -2, 1, &c, &out.o), 0);
    // A refusal has to come before any pixel is written, because the box is then still to be drawn
    // through images.
    EXPECT_EQ(out.Rows(), std::vector<std::string>(8, "........"));
    // Uncut, it is drawn directly.
    EXPECT_EQ(FillShapeBox(nullptr, &j, 1, 1, &c, &out.o), SHAPE_DRAWNDIRECTLY);
}

TEST_F(ShapeRender, EveryConditionOfTheDirectFillSendsTheBoxToTheImagePath) {
    // Each row spoils one condition on a box that otherwise qualifies. Some set two fields, as the
    // condition holds only for a certain kind of output. Whatever a row points the job or output
    // at is static, since it is used after the function returns, and each function has its own
    // object, so settings don't carry over between rows.
    struct Flip { const char *what; void (*apply)(lvShapeJob *, lvShapeOutput *); } flips[] = {
        {"no adapter and no window", [](lvShapeJob *, lvShapeOutput *o) { o->canDrawToWindow = 0; }},
        {"display with layers", [](lvShapeJob *, lvShapeOutput *o) { o->kind = OUTPUT_DISPLAY, o->layersOn = 1; }},
        {"display with a border",
         [](lvShapeJob *j, lvShapeOutput *o) { o->kind = OUTPUT_DISPLAY, j->hasBorder = 1, j->borderSize = 1; }},
        {"display with a texture", [](lvShapeJob *j, lvShapeOutput *o) { o->kind = OUTPUT_DISPLAY, j->fillStyle = 3; }},
        {"fill transparency", [](lvShapeJob *j, lvShapeOutput *) { j->fillTransparency = 10; }},
        {"transparent shadow into an image",
         [](lvShapeJob *j, lvShapeOutput *) { j->hasShadow = 1, j->shadowSize = 2, j->shadowTransparency = 5; }},
        {"clip region with a mask",
         [](lvShapeJob *, lvShapeOutput *o) {
             // Any non-null pointer will do: the check only has to see that there is a mask. The
             // clip is taken away again before anything is rendered.
             static lvClipRegion masked = {0, 0, 4, 4, reinterpret_cast<lvBitMapHandle *>(1)};
             o->clip = &masked;
         }},
        {"named style tags",
         [](lvShapeJob *j, lvShapeOutput *) {
             static lvStyleTags tags{};
             tags.name[0] = 'x';
             j->tags = &tags;
         }},
        {"style-tag transparency",
         [](lvShapeJob *j, lvShapeOutput *) {
             static lvStyleTags tags{};
             tags.transparency = 10;
             j->tags = &tags;
         }},
        // Filters need the rendered image: a colour filter and a geometric one alike.
        {"grayscale filter",
         [](lvShapeJob *j, lvShapeOutput *) {
             static lvStyleTags tags{};
             tags.filters[6].enabled = 1;
             j->tags = &tags;
         }},
        {"swirl filter",
         [](lvShapeJob *j, lvShapeOutput *) {
             static lvStyleTags tags{};
             tags.filters[FILTER_SWIRL].enabled = 1;
             j->tags = &tags;
         }},
        {"grayscale filter on the display",
         [](lvShapeJob *j, lvShapeOutput *o) {
             static lvStyleTags tags{};
             tags.filters[6].enabled = 1;
             j->tags = &tags, o->kind = OUTPUT_DISPLAY;
         }},
        {"gradient on a hardware image", [](lvShapeJob *j, lvShapeOutput *o) { j->fillStyle = 2, o->hardware = 1; }},
        {"combination mode 2", [](lvShapeJob *, lvShapeOutput *o) { o->comboMode = 2; }},
        {"gradient on a palette display",
         [](lvShapeJob *j, lvShapeOutput *o) {
             static uint32_t pal[256];
             j->fillStyle = 2, o->kind = OUTPUT_DISPLAY, o->palette = pal;
         }},
        {"pen plane with a shadow",
         [](lvShapeJob *j, lvShapeOutput *o) { o->penPlane = 1, j->hasShadow = 1, j->shadowSize = 1; }},
        {"video playing", [](lvShapeJob *, lvShapeOutput *o) { o->videoPlaying = 1; }},
        {"rounded corners", [](lvShapeJob *j, lvShapeOutput *) { j->cornerA = 10; }},
        {"line-based", [](lvShapeJob *j, lvShapeOutput *) { j->lineBased = 1; }},
    };
    for (const Flip &f : flips) {
        Output out(8, 8);
        lvShapeJob j = Job(SHAPE_BOX, 4, 4, 0xFFFFFF);
        ReadShapeStyle(&j);
        // Checked before the flip, so that the refusal afterwards can only come from the row's own
        // change.
        ASSERT_TRUE(CanFillShapeBoxDirectly(&j, &out.o));
        f.apply(&j, &out.o);
        EXPECT_FALSE(CanFillShapeBoxDirectly(&j, &out.o)) << f.what;
        if (out.o.clip && out.o.clip->mask) out.o.clip = nullptr;  // the fake mask is never read
        // The outline renderer then renders images instead of drawing into the output.
        lvShapeImages img;
        uint32_t colour;
        lvShapeJob k = j;
        // Undoes the changes made to the job while those made to the output stay. Rows that
        // spoiled only the job are fillable again and skip the rendering below; it runs for
        // outputs that refuse even a plain box.
        k.cornerA = 0, k.lineBased = 0, k.fillStyle = FILLCOLOR, k.tags = nullptr;
        k.hasShadow = k.hasBorder = 0, k.fillTransparency = 0;
        if (!CanFillShapeBoxDirectly(&k, &out.o)) {
            int rc = RenderShapeOutlined(nullptr, &k, 2, 2, 4, 4, 0, 0, 0, 0, 0, &img, &colour, &out.o);
            EXPECT_EQ(rc, 0) << f.what;
            // The output is passed in, yet its pixels must stay black: the box may only appear in
            // img.
            EXPECT_EQ(out.Rows(), std::vector<std::string>(8, "........")) << f.what;
            FreeShapeImages(&img);
        }
    }
    // All conditions met: drawn straight into the output, no images.
    Output out(8, 8);
    lvShapeJob j = Job(SHAPE_BOX, 4, 4, 0xFFFFFF);
    ReadShapeStyle(&j);
    lvShapeImages img;
    uint32_t colour;
    EXPECT_EQ(RenderShapeOutlined(nullptr, &j, 2, 2, 4, 4, 0, 0, 0, 0, 0, &img, &colour, &out.o), SHAPE_DRAWNDIRECTLY);
    EXPECT_EQ(img.rgb, nullptr);
    EXPECT_EQ(img.alpha, nullptr);
    // The 4 x 4 box at 2, 2 covers rows 2 to 5, so row 3 crosses it.
    EXPECT_EQ(out.Rows()[3], "..####..");
}

// ---- Hard-edged circles and ellipses straight into an image ---------------------------

// Two images selected in turn, one of them with a mask beside it (which keeps its shapes
// on the image path), the damage a software double buffer is told of, and the pixels.
struct SpanOutputs {
    static const int W = 173, H = 131;
    lvBlitDisplay display{};
    lvBitMapHandle *direct = AllocRgbBitmap(W, H, 0, nullptr), *viaImages = AllocRgbBitmap(W, H, 0, nullptr);
    lvBitMapHandle *mask = AllocMaskBitmap(nullptr, W, H, 1, nullptr, 0);
    // Member initialisers run before the constructor's body, so this and savedDamage catch the old
    // values before the body replaces them.
    lvBlitDisplay *saved = RasterState.currentDisplay;
    void (*savedDamage)(void *, lvBlitDisplay *, int, int, int, int) = RasterState.services.AddDisplayDamage;
    // The damage callback has no captures, so its record lives in a static reached through this
    // function and is shared by all objects of the type.
    static std::vector<std::vector<int>> &Damage() {
        static std::vector<std::vector<int>> d;
        return d;
    }
    SpanOutputs() {
        display.target.kind = OUTPUT_IMAGE;
        display.doubleBufferActive = 1;
        RasterState.currentDisplay = &display;
        RasterState.services.AddDisplayDamage = [](void *, lvBlitDisplay *, int x, int y, int w, int h) {
            Damage().push_back({x, y, w, h});
        };
        AllocDrawBuffers();
    }
    ~SpanOutputs() {
        // The globals go back first, so that nothing still points at this display when its bitmaps
        // are freed.
        RasterState.currentDisplay = saved;
        RasterState.services.AddDisplayDamage = savedDamage;
        FreeBitmapHandle(direct);
        FreeBitmapHandle(viaImages);
        FreeBitmapHandle(mask);
    }
    // Draws on both images over the same background; the damage of each.
    int Draw(int type, int x, int y, int rx, int ry, uint32_t colour, std::vector<std::vector<int>> damage[2]) {
        lvDrawStyle plain{};
        plain.fillStyle = FILLCOLOR, plain.lineWidth = 1, plain.formStyle = FORM_NORMAL;
        int rc[2];
        for (int k = 0; k < 2; k++) {
            lvBitMapHandle *image = k ? viaImages : direct;
            // Repainted for every drawing, so pixels left from an earlier case can't hide a
            // difference.
            FillBitmapRect(image, 0, 0, W, H, 0x00203040);
            display.target.bitmap = image;
            // The mask is the only thing that differs between the two drawings, and it is what
            // sends the second one through images.
            display.target.mask = k ? mask : nullptr;
            Damage().clear();
            rc[k] = DrawEllipseShape(nullptr, &plain, type, x, y, rx, ry, colour, PALETTEMODE_REMAP, nullptr, nullptr, 0);
            damage[k] = Damage();
        }
        EXPECT_EQ(rc[0], rc[1]);
        return rc[0];
    }
    static std::vector<uint32_t> Pixels(lvBitMapHandle *image) {
        std::vector<uint32_t> v;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) v.push_back(ReadBitmapPixel(image, x, y, 0));
        return v;
    }
};

TEST_F(ShapeRender, HardEllipsesStraightIntoAnImageGiveTheImagePathsPixels) {
    SpanOutputs out;
    ASSERT_TRUE(out.direct && out.viaImages && out.mask);
    struct Case { int rx, ry, x, y; } cases[] = {
        {2000, 2000, -1950, -1940},  // a large circle's edge across the image
        {1, 40, 3, 3},  {40, 1, 3, 3},  {2, 2, 0, 0},  {70, 33, 10, 40}, {33, 70, 60, -20},
        {15, 9, -5, 120}, {9, 15, 160, -7},
    };
    // A failed ASSERT leaves only this lambda, and the loops go on with the next case; the trace
    // names the radii and position that failed.
    auto check = [&](int type, const Case &c) {
        SCOPED_TRACE(testing::Message() << "radii " << c.rx << " x " << c.ry << " at " << c.x << ", " << c.y);
        std::vector<std::vector<int>> damage[2];
        ASSERT_EQ(out.Draw(type, c.x, c.y, c.rx, c.ry, 0x00C08010, damage), 0);
        ASSERT_EQ(SpanOutputs::Pixels(out.direct), SpanOutputs::Pixels(out.viaImages));
        ASSERT_EQ(damage[0], damage[1]);
    };
    for (const Case &c : cases) check(c.rx == c.ry ? SHAPE_CIRCLE : SHAPE_ELLIPSE, c);
    // Every radius through the outline's angle steps (90, 30, 18 and 5 degrees), whole and
    // across each edge of the image.
    for (int r = 1; r <= 90; r++)
        for (Case c : {Case{r, r, 5, 5}, Case{r, r, -r, 20}, Case{r, r, 150, -r / 2}, Case{r, r, 20, 131 - r}})
            check(SHAPE_CIRCLE, c);
    // Mixes flat, tall and equal radii. Equal pairs such as 9 x 9 are still drawn as SHAPE_ELLIPSE
    // here, whereas the loops above draw equal radii as circles.
    for (int rx : {1, 2, 3, 4, 8, 9, 10, 13, 14, 15, 16, 31, 57})
        for (int ry : {1, 2, 3, 5, 9, 10, 14, 15, 22, 48, 64}) check(SHAPE_ELLIPSE, Case{rx, ry, 7, 3});
}

TEST_F(ShapeRender, HardCircleStraightIntoAnImageAllocatesNothing) {
    SpanOutputs out;
    std::vector<std::vector<int>> damage[2];
    // With 0 the very first allocation fails, so a return of 0 proves that none was made. It is
    // armed only after SpanOutputs has its bitmaps and draw buffers.
    FailAllocMemoryAfter(0);
    lvDrawStyle plain{};
    plain.fillStyle = FILLCOLOR, plain.lineWidth = 1, plain.formStyle = FORM_NORMAL;
    out.display.target.bitmap = out.direct;
    EXPECT_EQ(DrawEllipseShape(nullptr, &plain, SHAPE_CIRCLE, 10, 10, 20, 20, 0x00FF0000, PALETTEMODE_REMAP, nullptr,
                               nullptr, 0),
              0);
    FailAllocMemoryAfter(-1);
    // The position is the corner of the circle's box, so the centre is at 10 + 20 both ways.
    EXPECT_EQ(ReadBitmapPixel(out.direct, 30, 30, 0) & 0xFFFFFF, 0xFF0000u);  // the centre
    // The image path (a mask beside the image) needs its planes.
    out.display.target.bitmap = out.viaImages;
    out.display.target.mask = out.mask;
    FailAllocMemoryAfter(0);
    int rc = DrawEllipseShape(nullptr, &plain, SHAPE_CIRCLE, 10, 10, 20, 20, 0x00FF0000, PALETTEMODE_REMAP, nullptr,
                              nullptr, 0);
    FailAllocMemoryAfter(-1);
    // The same circle under the same limit now fails, which shows that the limit works and that
    // the success above came from the direct path.
    EXPECT_EQ(rc, ERR_ALLOCALPHA);
}

}  // namespace

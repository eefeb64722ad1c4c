// images_brush_edit_test.cpp - changing a brush's planes: crop, trim and extend sizes and
// pixels, the transparency conversions, pixels read and written, colour tables, and for
// every changing operation an allocation failure at each step leaving the brush exactly as
// it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "base/lverrors.h"
#include "images/lvbrush.h"
#include "tests/raster/raster_fakes.h"
#include "platform/lvplatform.h"
#include "raster/lvbitmap.h"
#include "raster/lvblit.h"
#include "raster/lvdrawtags.h"

namespace {

// Brushes are made under a number in the list kept for the null state, and the tests never free
// them; TearDown empties the whole list. The helpers fill pixels with values worked out from their
// position, so a later read tells where a pixel came from.
class BrushEditTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The allocation limit is lifted first, so a test that stopped while allocations were
        // failing does not hand that state to the next one.
        FailAllocMemoryAfter(-1);
        FreeAllBrushes(nullptr);
    }
    // An RGB brush whose pixel (x, y) is 0x00yyxx (plus a mask or alpha channel).
    lvBrush *Make(int number, int width, int height, int mask = 0, int alpha = 0)
    {
        lvBrushRequest q = {};
        q.width = width, q.height = height, q.mask = mask, q.alpha = alpha;
        // With no transparent colour the brush is opaque unless a mask or alpha plane says
        // otherwise.
        q.transparentColour = -1;
        q.callbackRef = q.userDataRef = -1;
        lvObjectId id = {number, nullptr};
        EXPECT_EQ(AllocBrushBitmaps(nullptr, &id, &q), 0);
        lvBrush *b = nullptr;
        EXPECT_EQ(FindBrushById(nullptr, id, &b, 0), 0);
        // Transparency -1 gives no value of its own, and new mask or alpha planes then read as
        // opaque; the expected words with 0xFF on top rely on it. Keep sides at 256 or less, or x
        // runs into the byte that holds y.
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) EXPECT_EQ(WriteBrushPixelValue(b, x, y, (uint32_t)(y << 8 | x), -1), 0);
        return b;
    }
    // The lookup's code is dropped, so callers should ask for numbers they have already made.
    static lvBrush *FindBrush(int number)
    {
        lvBrush *b = nullptr;
        FindBrushById(nullptr, {number, nullptr}, &b, 0);
        return b;
    }
    // A palette brush of depth 2 with pen (x + y) & 3 and transparent pen 0.
    lvBrush *MakePens(int number, int width, int height)
    {
        // Static, so the pointer in the request stays good after this helper returns. The first
        // four entries are the pens depth 2 can hold, 0 to 3; the rest stay zero.
        static uint32_t palette[256] = {0xFF000000u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
        lvBrushRequest q = {};
        q.width = width, q.height = height, q.depth = 2, q.palette = palette;
        q.transparentColour = 0;
        q.callbackRef = q.userDataRef = -1;
        lvObjectId id = {number, nullptr};
        EXPECT_EQ(AllocBrushBitmaps(nullptr, &id, &q), 0);
        lvBrush *b = nullptr;
        EXPECT_EQ(FindBrushById(nullptr, id, &b, 0), 0);
        // The diagonal pattern gives a 2 x 2 brush the pens 0 1 on the first row and 1 2 on the
        // second.
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) EXPECT_EQ(WriteBrushPixelValue(b, x, y, (uint32_t)((x + y) & 3), -1), 0);
        return b;
    }
};

// Flattens any kind of brush to 0xAARRGGBB words, row by row, so that masks, alpha and pens can be
// compared in one form. The array belongs to the caller: it is copied into the vector and freed
// here. This allocates, so it must not run while allocations are set to fail.
std::vector<uint32_t> Words(lvBrush *b)
{
    uint32_t *w = nullptr;
    EXPECT_EQ(BrushToArgbWords(b, 0, &w), 0);
    std::vector<uint32_t> out(w, w + (size_t)b->width * b->height);
    FreeMemory(w);
    return out;
}

TEST_F(BrushEditTest, CropCutsAtTheEdgeAndChecksItsCorner)
{
    lvBrush *b = Make(1, 100, 100);
    // Columns run from 0 to 99, so 100 is the first corner outside. The refused calls must leave
    // the size alone, which the width check after them confirms.
    EXPECT_EQ(CropBrushImage(b, 100, 0, 1, 1), ERR_COORDSRANGE);
    EXPECT_EQ(CropBrushImage(b, -1, 0, 1, 1), ERR_NEGCOORDS);
    EXPECT_EQ(CropBrushImage(b, 0, 0, 0, 1), ERR_BADDIMENSIONS);
    EXPECT_EQ(b->width, 100);
    // A size that reaches past the edge is cut, not refused: 100 - 10 leaves 90 each way.
    ASSERT_EQ(CropBrushImage(b, 10, 10, 1000, 1000), 0);
    EXPECT_EQ(b->width, 90);
    EXPECT_EQ(b->height, 90);
    int64_t c;
    int t;
    ASSERT_EQ(ReadBrushPixelValue(b, 0, 0, &c, &t), 0);
    EXPECT_EQ(c, 0x0A0A);
    // The new corner (89, 89) was (99, 99), and 99 is 0x63.
    ASSERT_EQ(ReadBrushPixelValue(b, 89, 89, &c, &t), 0);
    EXPECT_EQ(c, 0x6363);
}

TEST_F(BrushEditTest, TrimKeepsTheVisiblePixels)
{
    lvBrush *b = Make(1, 20, 20, 0, 1);
    lvBrush *opaque = Make(2, 8, 8);
    lvBrush *empty = Make(3, 8, 8, 1);
    // Every pixel is made clear first, then (5, 7) alone gets alpha 200. The visible box is
    // therefore 1 x 1, and its word is 0xC8 (200) above the colour 0x000705.
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) WriteBrushPixelValue(b, x, y, (uint32_t)(y << 8 | x), 0);
    WriteBrushPixelValue(b, 5, 7, 0x0705, 200);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) WriteBrushPixelValue(empty, x, y, 0, 0);
    int x = -1, y = -1;
    // x and y receive where the kept box began in the old picture, which a caller needs to keep
    // the image in place.
    ASSERT_EQ(TrimBrushImage(b, &x, &y), 0);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 7);
    EXPECT_EQ(b->width, 1);
    EXPECT_EQ(b->height, 1);
    EXPECT_EQ(Words(b), std::vector<uint32_t>{0xC8000705u});
    // With neither mask nor alpha there is nothing to cut, so the offset is 0, 0 and the size
    // stays.
    ASSERT_EQ(TrimBrushImage(opaque, &x, &y), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(opaque->width, 8);
    // A wholly clear brush has no box to keep; it is reported as an error instead of becoming a
    // brush without size.
    EXPECT_EQ(TrimBrushImage(empty, &x, &y), ERR_TRANSBRUSH);
    EXPECT_EQ(IsBrushImageEmpty(empty), 1);
    EXPECT_EQ(IsBrushImageEmpty(opaque), 0);
}

TEST_F(BrushEditTest, ExtendFillsTheStripsWithAndWithoutClear)
{
    lvBrush *masked = Make(1, 2, 1, 1);
    // The four amounts are left, top, right and bottom, then come the clear flag, the fill colour
    // and the fill pen. Clear makes the new strip transparent but still stores the colour, hence
    // 0x00123456 and not zero.
    ASSERT_EQ(ExtendBrushImage(masked, 2, 0, 0, 0, 1, 0x123456, 0), 0);
    EXPECT_EQ(Words(masked), (std::vector<uint32_t>{0x00123456u, 0x00123456u, 0xFF000000u, 0xFF000001u}));
    lvBrush *open = Make(2, 2, 1, 1);
    // One row on top and one column at the right turn 2 x 1 into 3 x 2: the first row is all fill,
    // the second is the old pixels and one fill. Without clear the strips are opaque.
    ASSERT_EQ(ExtendBrushImage(open, 0, 1, 1, 0, 0, 0x123456, 0), 0);
    EXPECT_EQ(Words(open), (std::vector<uint32_t>{0xFF123456u, 0xFF123456u, 0xFF123456u, 0xFF000000u, 0xFF000001u,
                                                  0xFF123456u}));
    lvBrush *alpha = Make(3, 1, 1, 0, 1);
    ASSERT_EQ(ExtendBrushImage(alpha, 1, 0, 0, 0, 1, 0, 0), 0);
    EXPECT_EQ(Words(alpha), (std::vector<uint32_t>{0x00000000u, 0xFF000000u}));
    lvBrush *pens = MakePens(4, 2, 1);
    // Depth 2 ends at pen 3, so 4 is refused before the brush grows; the next call still starts
    // from a width of 2.
    EXPECT_EQ(ExtendBrushImage(pens, 1, 0, 0, 0, 0, 0, 4), ERR_PENRANGE);
    ASSERT_EQ(ExtendBrushImage(pens, 1, 0, 0, 0, 1, 0, 3), 0);
    int64_t c;
    int t;
    // Clear does not swap the fill pen for the transparent one: the strip holds pen 3 as asked.
    ReadBrushPixelValue(pens, 0, 0, &c, &t);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(ExtendBrushImage(pens, -1, 0, 0, 0, 0, 0, 0), ERR_NEGCOORDS);
}

// Sizes whose sum or product does not fit a bitmap fail as the allocation, not wrapped
// into a small bitmap written out of bounds.
TEST_F(BrushEditTest, ExtendSizesPastABitmapFailAsAllocation)
{
    lvBrush *b = Make(1, 4, 4);
    lvBrush *pens = MakePens(2, 4, 4);
    // In 32 bits 4 + 2 * 0x7FFFFFFF wraps round to 2, a width that would look valid.
    EXPECT_EQ(ExtendBrushImage(b, 0x7FFFFFFF, 0, 0x7FFFFFFF, 0, 0, 0, 0), ERR_BITMAP);
    // Here each side fits but the product does not: 70004 * 70004 is about 4.9 thousand million,
    // above 2 to the power 32.
    EXPECT_EQ(ExtendBrushImage(b, 70000, 70000, 0, 0, 0, 0, 0), ERR_BITMAP);
    // Palette brushes keep their pens in another kind of bitmap, so the same failure carries
    // another code.
    EXPECT_EQ(ExtendBrushImage(pens, 0, 0x7FFFFFFF, 0, 0x7FFFFFFF, 0, 0, 0), ERR_ALLOCCHUNKY);
    EXPECT_EQ(b->width, 4);
    EXPECT_EQ(pens->height, 4);
}

TEST_F(BrushEditTest, TransparencyModes)
{
    // Alpha 254 sits just below opaque and shows where the conversion to a mask draws its line.
    lvBrush *b = Make(1, 3, 1, 0, 1);
    WriteBrushPixelValue(b, 0, 0, 0, 254);
    WriteBrushPixelValue(b, 1, 0, 1, 254);
    WriteBrushPixelValue(b, 2, 0, 2, 255);
    // Mode 28 turns alpha into a mask. Only 255 stays visible; 254 already becomes clear, while
    // the colours are kept.
    ASSERT_EQ(ChangeBrushTransparencyMode(b, 28), 0);
    EXPECT_EQ(b->alpha, nullptr);
    EXPECT_EQ(Words(b), (std::vector<uint32_t>{0x00000000u, 0x00000001u, 0xFF000002u}));
    // Mode 30 goes back to alpha, but the mask knows just clear and opaque, so the old 254 does
    // not return.
    ASSERT_EQ(ChangeBrushTransparencyMode(b, 30), 0);
    EXPECT_EQ(b->mask, nullptr);
    EXPECT_EQ(Words(b), (std::vector<uint32_t>{0x00000000u, 0x00000001u, 0xFF000002u}));
    // The number is the level to reach, not the amount to take off: 255 becomes 128 (0x80), where
    // a subtraction would give 0x7F. The range ends at 255.
    ASSERT_EQ(ReduceBrushAlpha(b, 128), 0);
    EXPECT_EQ(Words(b)[2], 0x80000002u);
    EXPECT_EQ(ReduceBrushAlpha(b, 256), ERR_WRONGUSAGE);
    EXPECT_EQ(ChangeBrushTransparencyMode(b, 5), ERR_WRONGUSAGE);
    // Mode -1 drops the transparency, so reducing alpha afterwards has no plane to work on and is
    // refused.
    ASSERT_EQ(ChangeBrushTransparencyMode(b, -1), 0);
    EXPECT_EQ(b->alpha, nullptr);
    EXPECT_EQ(ReduceBrushAlpha(b, 5), ERR_WRONGUSAGE);
    lvBitMapHandle *mask = nullptr;
    // The key has 0xFF in its top byte and still matches the pixel of colour 1. That pixel becomes
    // clear and the other two stay visible.
    ASSERT_EQ(MaskFromColourKey(b, 0xFF000001u, &mask), 0);
    // The brush holds the mask from here on, and the test does not free it itself.
    b->mask = mask;
    EXPECT_EQ(Words(b), (std::vector<uint32_t>{0xFF000000u, 0x00000001u, 0xFF000002u}));
}

TEST_F(BrushEditTest, PixelsReadAndWritten)
{
    lvBrush *masked = Make(1, 2, 2, 1);
    lvBrush *pens = MakePens(2, 2, 2);
    int64_t c;
    int t;
    // Reading outside gives -1 taken as an unsigned 32-bit number, so in the 64-bit result it is
    // 4294967295 and cannot be mistaken for a 24-bit colour.
    ReadBrushPixelValue(masked, -1, 0, &c, &t);
    EXPECT_EQ(c, 4294967295LL);
    EXPECT_EQ(t, -1);
    // Writing outside the brush counts as success, unlike a pen out of range below.
    EXPECT_EQ(WriteBrushPixelValue(masked, 5, 5, 0xFF0000, 0), 0);
    // The top byte 0xAB is dropped; transparency comes from the last argument alone.
    ASSERT_EQ(WriteBrushPixelValue(masked, 1, 1, 0xABFF0000u, 0), 0);
    ReadBrushPixelValue(masked, 1, 1, &c, &t);
    EXPECT_EQ(c, 0xFF0000);
    EXPECT_EQ(t, 0);
    ReadBrushPixelValue(pens, 0, 0, &c, &t);
    EXPECT_EQ(c, 0);
    // Pen 0 is the transparent pen and reads 1, while the clear masked pixel above reads 0. The
    // second result must not be compared between palette and masked brushes.
    EXPECT_EQ(t, 1);
    EXPECT_EQ(WriteBrushPixelValue(pens, 0, 0, 4, -1), ERR_PENRANGE);
    EXPECT_EQ(Words(pens), (std::vector<uint32_t>{0, 0xFFFF0000u, 0xFFFF0000u, 0xFF00FF00u}));
}

TEST_F(BrushEditTest, FlipMirrorsEveryPlane)
{
    lvBrush *b = Make(1, 3, 1, 1);
    WriteBrushPixelValue(b, 0, 0, 0, 0);
    // A 1 swaps left and right, a 0 swaps top and bottom. The single clear pixel has to move with
    // its colour, which shows that the mask is turned along with the bitmap.
    ASSERT_EQ(FlipBrushImage(b, 1), 0);
    EXPECT_EQ(Words(b), (std::vector<uint32_t>{0xFF000002u, 0xFF000001u, 0x00000000u}));
    lvBrush *tall = Make(2, 1, 2);
    ASSERT_EQ(FlipBrushImage(tall, 0), 0);
    EXPECT_EQ(Words(tall), (std::vector<uint32_t>{0xFF000100u, 0xFF000000u}));
}

// Every allocation of a changing operation in turn fails: the brush keeps its planes and
// pixels, and nothing leaks (LSan).
TEST_F(BrushEditTest, AllocationFailureLeavesTheBrushAsItWas)
{
    // One operation and the kind of brush it runs on. When pens is set, mask and alpha are
    // ignored.
    struct Step {
        const char *name;
        int pens, mask, alpha;
        std::function<int(lvBrush *)> run;
    };
    const std::vector<Step> steps = {
        {"crop", 0, 1, 0, [](lvBrush *b) { return CropBrushImage(b, 1, 1, 3, 3); }},
        {"crop alpha", 0, 0, 1, [](lvBrush *b) { return CropBrushImage(b, 1, 1, 3, 3); }},
        {"crop pens", 1, 0, 0, [](lvBrush *b) { return CropBrushImage(b, 1, 1, 3, 3); }},
        {"trim", 0, 0, 1, [](lvBrush *b) {
             int x, y;
             return TrimBrushImage(b, &x, &y);
         }},
        {"extend mask", 0, 1, 0, [](lvBrush *b) { return ExtendBrushImage(b, 1, 2, 3, 4, 0, 0, 0); }},
        {"extend alpha", 0, 0, 1, [](lvBrush *b) { return ExtendBrushImage(b, 1, 2, 3, 4, 1, 0, 0); }},
        {"extend pens", 1, 0, 0, [](lvBrush *b) { return ExtendBrushImage(b, 1, 2, 3, 4, 0, 0, 1); }},
        {"to mask", 0, 0, 1, [](lvBrush *b) { return ChangeBrushTransparencyMode(b, 28); }},
        {"to alpha", 0, 1, 0, [](lvBrush *b) { return ChangeBrushTransparencyMode(b, 30); }},
    };
    for (const Step &step : steps) {
        // allowed is the number of allocations that succeed before one fails. An operation needing
        // three fails with 0, 1 and 2 and succeeds with 3, which ends the loop with each of its
        // steps tried.
        for (int allowed = 0;; allowed++) {
            // Each round builds a new brush under number 1, so both ways out of the round must
            // free the old one.
            lvBrush *b = step.pens ? MakePens(1, 6, 5) : Make(1, 6, 5, step.mask, step.alpha);
            // A clear left column: trimming has something to cut.
            for (int y = 0; y < 5 && !step.pens; y++) WriteBrushPixelValue(b, 0, y, (uint32_t)(y << 8), 0);
            const std::vector<uint32_t> before = Words(b);
            // The handles are noted as well as the pixels: an equal copy in a new bitmap would
            // pass the word comparison but is still a change.
            lvBitMapHandle *planes[4] = {b->bitmap, b->mask, b->alpha, b->penBitmap};
            FailAllocMemoryAfter(allowed);
            int code = step.run(b);
            // Must come before the checks, because Words allocates.
            FailAllocMemoryAfter(-1);
            if (code == 0) {
                FreeAllBrushes(nullptr);
                break;
            }
            SCOPED_TRACE(std::string(step.name) + " after " + std::to_string(allowed));
            EXPECT_EQ(b->width, 6);
            EXPECT_EQ(b->height, 5);
            lvBitMapHandle *now[4] = {b->bitmap, b->mask, b->alpha, b->penBitmap};
            EXPECT_EQ(0, std::memcmp(planes, now, sizeof planes));
            EXPECT_EQ(Words(b), before);
            FreeAllBrushes(nullptr);
            // Ends the loop for an operation that fails whatever it is given, which would
            // otherwise run forever.
            ASSERT_LT(allowed, 50);
        }
    }
}

}  // namespace

// ---- Drawing with tags against a fake display and fake layers -------------------------------

namespace {

// What the fake layer engine was asked to draw. The matrix is copied, so the record does not
// depend on the tags of the call.
struct RecordedLayer {
    int type, sx, sy, x, y, width, height;
    lvMatrix2D matrix;
};
std::vector<RecordedLayer> recordedLayers;
// The answer the fake gives through drawn: 1 means it took the picture, 0 leaves the drawing to
// the caller. The call is recorded either way.
int layerDraws = 1;

int FakeAddImageLayer(void *, lvState *, int type, lvObjectId, int sx, int sy, int x, int y, int width, int height,
                      const lvDrawTags *tags, const lvStyleTags *, int *drawn)
{
    recordedLayers.push_back({type, sx, sy, x, y, width, height, tags->matrix});
    *drawn = layerDraws;
    return 0;
}

// Puts a display of its own in the global raster state and lets it draw into brush 50. As both use
// the same bitmap, reading pixels of target shows what a draw did; an untouched pixel still holds
// its position value.
class DrawObjectTest : public BrushEditTest {
protected:
    lvBlitDisplay display = {};
    lvBlitDisplay *saved = nullptr;
    lvBrush *target = nullptr;
    void SetUp() override
    {
        saved = RasterState.currentDisplay;
        target = Make(50, 8, 8);
        // The display draws into the target brush's bitmap, as a selection does.
        display.target.kind = OUTPUT_IMAGE;
        display.target.bitmap = target->bitmap;
        RasterState.currentDisplay = &display;
        // The list outlives each test, so entries of an earlier one have to go.
        recordedLayers.clear();
    }
    void TearDown() override
    {
        // The global pointer must leave the fixture's display before the base class frees the
        // brush whose bitmap it draws into.
        RasterState.currentDisplay = saved;
        SetImageLayerServices(nullptr);
        BrushEditTest::TearDown();
    }
    // The source corner and size matter for a brush part; a whole brush is drawn with them left at
    // 0.
    int Draw(int type, int number, int x, int y, const lvDrawTags *tags, const lvStyleTags *style, int sx = 0,
             int sy = 0, int width = 0, int height = 0)
    {
        lvDrawObjectRequest q = {};
        q.type = type, q.id = {number, nullptr}, q.x = x, q.y = y, q.sourceX = sx, q.sourceY = sy;
        q.width = width, q.height = height, q.tags = tags, q.style = style;
        return DrawObjectWithTags(nullptr, &q);
    }
    // Tags that change nothing. Zero is right for most fields but not for the matrix and scales,
    // which would shrink the picture to nothing, so they are set after the clearing.
    static void Plain(lvDrawTags *tags, lvStyleTags *style)
    {
        std::memset(tags, 0, sizeof *tags);
        std::memset(style, 0, sizeof *style);
        SetIdentityMatrix(&tags->matrix);
        tags->scaleX = tags->scaleY = 1;
    }
};

TEST_F(DrawObjectTest, BlitsIntoTheOutputWithAnchorAndPart)
{
    Make(1, 2, 2);
    lvDrawTags tags;
    lvStyleTags style;
    Plain(&tags, &style);
    // Source pixel (1, 1) lands on (5, 6), which held 0x0605 before, so 0x0101 there can only come
    // from the draw.
    ASSERT_EQ(Draw(LV_TYPE_BRUSH, 1, 4, 5, &tags, &style), 0);
    int64_t c;
    int t;
    ReadBrushPixelValue(target, 5, 6, &c, &t);
    EXPECT_EQ(c, 0x0101);
    tags.anchorX = tags.anchorY = 1;
    ASSERT_EQ(Draw(LV_TYPE_BRUSH, 1, 2, 2, &tags, &style), 0);
    ReadBrushPixelValue(target, 0, 0, &c, &t);
    EXPECT_EQ(c, 0x0000);
    ReadBrushPixelValue(target, 1, 1, &c, &t);
    EXPECT_EQ(c, 0x0101);
    Plain(&tags, &style);
    EXPECT_EQ(Draw(LV_TYPE_BRUSHPART, 1, 0, 0, &tags, &style, 2, 0, 1, 1), ERR_COORDSRANGE);
    EXPECT_EQ(Draw(LV_TYPE_BRUSHPART, 1, 0, 0, &tags, &style, -1, 0, 1, 1), ERR_NEGCOORDS);
    // Asks for 5 x 5 from (1, 1) of a 2 x 2 brush. One pixel is left after the cut, and it goes to
    // the last pixel of the 8 x 8 target.
    ASSERT_EQ(Draw(LV_TYPE_BRUSHPART, 1, 7, 7, &tags, &style, 1, 1, 5, 5), 0);
    ReadBrushPixelValue(target, 7, 7, &c, &t);
    EXPECT_EQ(c, 0x0101);
}

TEST_F(DrawObjectTest, FiltersAndTransparencyRefuseWhatTheyCannotServe)
{
    lvBrush *hardware = Make(1, 2, 2);
    // Setting the flag by hand is enough to take the hardware path; the pixels remain those of an
    // ordinary brush.
    hardware->hardware = 1;
    MakePens(2, 2, 2);
    lvDrawTags tags;
    lvStyleTags style;
    Plain(&tags, &style);
    style.filters[0].enabled = 1;
    EXPECT_EQ(Draw(LV_TYPE_BRUSH, 1, 0, 0, &tags, &style), ERR_HWBRUSHFUNC);
    Plain(&tags, &style);
    style.transparency = 100;
    EXPECT_EQ(Draw(LV_TYPE_BRUSH, 1, 0, 0, &tags, &style), ERR_HWBRUSHFUNC);
    EXPECT_EQ(Draw(LV_TYPE_BRUSH, 2, 0, 0, &tags, &style), ERR_NOPALETTEIMAGE);
    // Nothing reached the target.
    int64_t c;
    int t;
    ReadBrushPixelValue(target, 1, 1, &c, &t);
    EXPECT_EQ(c, 0x0101);
    // The transparency of 100 is still set, so this draw would give ERR_HWBRUSHFUNC if the display
    // were not checked first.
    RasterState.currentDisplay = nullptr;
    EXPECT_EQ(Draw(LV_TYPE_BRUSH, 1, 0, 0, &tags, &style), ERR_OUTPUTDEVICE);
}

// A hardware brush on a display with a hardware double buffer: with video capability
// 0x200 the transform, with 0x400 the transparency travel to the display in a record
// instead of being applied to private copies; without them the brush gives 1498.
lvHardwareTransform presented;
int presentedCount, presentedX, presentedY, presentedWidth;
// Copies the record out of the request, and clears the copy when there is none, so values of an
// earlier case cannot pass for new ones.
void RecordPresent(void *, lvBlitDisplay *, const lvBlitRequest *r)
{
    presentedCount++;
    presentedX = r->targetX, presentedY = r->targetY, presentedWidth = r->width;
    if (r->transform) presented = *r->transform;
    else presented = {};
}

TEST_F(DrawObjectTest, HardwareBrushTransformTravelsToTheDisplay)
{
    lvBrush *hardware = Make(1, 4, 2);
    hardware->hardware = 1;
    display.target.kind = OUTPUT_DISPLAY;
    display.hardwareDoubleBuffer = 1;
    lvBlitPicture screen = {};
    screen.width = screen.height = 64;
    display.picture = &screen;  // the display's size
    lvRasterServices services = {};
    services.PresentDisplayRect = RecordPresent;
    SetRasterServices(&services);
    lvDrawTags tags;
    lvStyleTags style;
    struct Case {
        const char *what;
        uint32_t videoCaps;  // adapter word: 0x10 reports 0x200, 0x20 reports 0x400
        bool rotate;
        int transparency;
        int code;
        int present;         // records handed to the display
    } cases[] = {
        {"rotation with 0x200", 0x10, true, 0, 0, 1},
        {"rotation and transparency with both", 0x30, true, 100, 0, 1},
        {"transparency with 0x400 alone", 0x20, false, 100, 0, 1},
        {"transparency without 0x400", 0x10, false, 100, ERR_HWBRUSHFUNC, 0},
    };
    for (const Case &c : cases) {
        // The adapter lives for one round, so it is taken out again at the end of the loop body.
        // The checks between are EXPECT, which do not return early and skip that.
        FakeAdapter adapter(ADAPTER_VIDEOBITMAPS, 0, c.videoCaps);
        adapter.Install();
        Plain(&tags, &style);
        if (c.rotate) tags.matrix = {0, 1, -1, 0};  // a quarter turn
        style.transparency = c.transparency;
        presentedCount = 0;
        EXPECT_EQ(Draw(LV_TYPE_BRUSH, 1, 10, 20, &tags, &style), c.code) << c.what;
        EXPECT_EQ(presentedCount, c.present) << c.what;
        if (c.present) {
            // The record counts the other way round from the tag: transparency 100 travels as 155,
            // and none at all as 255.
            EXPECT_EQ(presented.transparency, 255 - c.transparency) << c.what;
            EXPECT_EQ(presentedWidth, 4) << "the source keeps its size: " << c.what;
            if (c.rotate) {
                EXPECT_EQ(presented.matrix[1], 1.0) << c.what;
                // The turned 4 x 2 picture stands upright (the bounds may take a pixel of edge).
                EXPECT_TRUE(presented.boundsWidth >= 2 && presented.boundsWidth <= 3) << presented.boundsWidth;
                EXPECT_TRUE(presented.boundsHeight >= 4 && presented.boundsHeight <= 5) << presented.boundsHeight;
            } else {
                EXPECT_EQ(presented.matrix[0], 1.0) << c.what;
                EXPECT_EQ(presentedX, 10) << c.what;
                EXPECT_EQ(presentedY, 20) << c.what;
            }
        }
        SetRasterDisplayAdapter(nullptr);
    }
    // The services and the screen picture are locals of this test, so both are let go before it
    // returns.
    SetRasterServices(nullptr);
    display.picture = nullptr;
}

TEST_F(DrawObjectTest, WithLayersTheLayerEngineTakesThePicture)
{
    Make(1, 2, 2, 0, 0);
    // One colour throughout, unlike the target's 0x0303 at (3, 3), makes it plain whether pixels
    // were blitted.
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 2; x++) WriteBrushPixelValue(FindBrush(1), x, y, 0xABCDEF, -1);
    display.layers = 1;
    // Drawing becomes layers where a BGPic is selected in layers mode (or on the display).
    display.target.kind = OUTPUT_BGPIC;
    lvDrawTags tags;
    lvStyleTags style;
    Plain(&tags, &style);
    // Without a layer engine the draw is refused; it does not fall back to a blit.
    EXPECT_EQ(Draw(LV_TYPE_BRUSH, 1, 3, 3, &tags, &style), ERR_UNIMPLCMD);
    lvImageLayerServices services = {};
    services.AddImageLayer = FakeAddImageLayer;
    SetImageLayerServices(&services);
    layerDraws = 1;
    ASSERT_EQ(Draw(LV_TYPE_BRUSH, 1, 3, 3, &tags, &style), 0);
    ASSERT_EQ(recordedLayers.size(), 1u);
    EXPECT_EQ(recordedLayers[0].type, LV_TYPE_BRUSH);
    EXPECT_EQ(recordedLayers[0].x, 3);
    // The request left the width at 0, so the engine is given the brush's own size.
    EXPECT_EQ(recordedLayers[0].width, 2);
    int64_t c;
    int t;
    ReadBrushPixelValue(target, 3, 3, &c, &t);
    EXPECT_EQ(c, 0x0303) << "the layer engine drew it; nothing was blitted";
    // A simple layer that the engine leaves to this routine is blitted straight.
    layerDraws = 0;
    ASSERT_EQ(Draw(LV_TYPE_BRUSH, 1, 3, 3, &tags, &style), 0);
    ReadBrushPixelValue(target, 3, 3, &c, &t);
    EXPECT_EQ(c, 0xABCDEF);
    // A selected image takes the pixels whatever the display keeps: no layer.
    display.target.kind = OUTPUT_IMAGE;
    // Set to 1 so that an engine asked by mistake would claim the picture, and pixel (5, 5) would
    // keep its 0x0505.
    layerDraws = 1;
    recordedLayers.clear();
    ASSERT_EQ(Draw(LV_TYPE_BRUSH, 1, 5, 5, &tags, &style), 0);
    EXPECT_TRUE(recordedLayers.empty());
    ReadBrushPixelValue(target, 5, 5, &c, &t);
    EXPECT_EQ(c, 0xABCDEF);
}

}  // namespace

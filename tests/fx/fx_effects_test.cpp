// Transition effects: the effect classes and maps, the names, the random pick, the
// pinned geometry of each family, and every built effect run on a headless display
// (frames, pixels, seeking, seeds).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/lverrors.h"
#include "fx/fx_families.h"
#include "fx/lvtransition.h"
#include "images/lvbrush.h"
#include "images/lveffects.h"
#include "raster/lvbitmap.h"
#include "platform/lvplatform.h"
#include "raster/lvplanes.h"
#include "runtime/random.h"
#include "vm/lvvm.h"

namespace {

// Id sets written as ranges.
using Ranges = std::vector<std::pair<int, int>>;
bool InRanges(const Ranges &r, int id)
{
    for (auto &p : r)
        if (id >= p.first && id <= p.second) return true;
    return false;
}

TEST(EffectClasses, EachClassHoldsExactlyItsSet)
{
    struct Row {
        const char *name;
        int (*test)(int32_t);
        Ranges set;
    };
    const Row rows[] = {
        {"not for objects", [](int32_t id) -> int { return !IsEffectForObjects(id); },
         {{74, 81}, {101, 104}, {111, 112}, {118, 131}, {133, 133}}},
        {"blending", IsBlendingEffect, {{97, 98}, {114, 116}, {134, 139}}},
        {"whole frame", IsWholeFrameEffect, {{55, 73}, {84, 87}, {99, 100}, {116, 117}, {132, 133}}},
        {"alpha mix", IsAlphaMixEffect, {{115, 117}, {134, 138}}},
        {"own transparency", HandlesTransparencyItself, {{47, 73}, {84, 87}, {99, 100}, {116, 117}, {132, 133}}},
        {"random excluded", IsRandomExcluded, {{34, 37}, {84, 87}, {134, 138}}},
        {"drawn from index", [](int32_t id) -> int { return EffectFrameKind(id) == 2; },
         {{47, 81}, {84, 87}, {97, 104}, {111, 112}, {114, 139}}},
    };
    for (const Row &r : rows)
        for (int id = 0; id < 140; id++) EXPECT_EQ(r.test(id) != 0, InRanges(r.set, id)) << r.name << " " << id;
}

TEST(EffectClasses, OldPictureAndLayerHidingDependOnTheTransition)
{
    lvTransition t;
    std::memset(&t, 0, sizeof t);
    const Ranges always = {{74, 74}, {76, 76}, {78, 81}, {101, 104}, {111, 112}, {115, 115}, {118, 131}, {133, 133}};
    const Ranges outsideLayers = {{55, 73}, {84, 87}, {97, 100}, {114, 114}, {116, 117}, {132, 132}, {134, 139}};
    const Ranges inLayers = {{75, 75}, {77, 77}};
    for (int layerMode = 0; layerMode < 2; layerMode++)
        for (int id = 0; id < 140; id++) {
            t.effect = id;
            t.layerMode = layerMode;
            bool expected = InRanges(always, id) || (!layerMode && InRanges(outsideLayers, id)) ||
                            (layerMode && InRanges(inLayers, id));
            EXPECT_EQ(EffectNeedsOldPicture(&t) != 0, expected) << id << " layer mode " << layerMode;
        }
    // Only hides and removes keep the layer for the blending effects.
    EXPECT_EQ(HidesLayerForGrab(FXKIND_SHOWLAYER, 115, 0), 1);
    EXPECT_EQ(HidesLayerForGrab(FXKIND_HIDELAYER, 115, 0), 0);
    EXPECT_EQ(HidesLayerForGrab(FXKIND_HIDELAYER, 115, 1), 1);
    EXPECT_EQ(HidesLayerForGrab(FXKIND_REMOVELAYER, 139, 1), 0);
    EXPECT_EQ(HidesLayerForGrab(FXKIND_REMOVELAYER, 0, 0), 1);
    t.kind = FXKIND_BGPIC;
    t.effect = 114;
    EXPECT_EQ(IsRgbOnlyEffectInPaletteMode(&t), 0);
    t.newChunky = reinterpret_cast<lvBitMapHandle *>(&t);
    EXPECT_EQ(IsRgbOnlyEffectInPaletteMode(&t), 1);
    t.kind = FXKIND_BRUSH;
    EXPECT_EQ(IsRgbOnlyEffectInPaletteMode(&t), 0);
}

TEST(EffectClasses, TheReverseMapSwapsPairsAndRectangleFamilies)
{
    const std::pair<int, int> pairs[] = {{24, 25}, {26, 27}, {30, 31}, {32, 33}, {38, 88}, {46, 96}, {42, 92}};
    for (auto &p : pairs) {
        EXPECT_EQ(ReverseEffectForUndo(p.first), p.second);
        EXPECT_EQ(ReverseEffectForUndo(p.second), p.first);
    }
    std::set<int> moved = {24, 25, 26, 27, 30, 31, 32, 33};
    for (int id = 38; id <= 46; id++) moved.insert(id), moved.insert(id + 50);
    for (int id = 0; id < 140; id++)
        if (!moved.count(id)) {
            EXPECT_EQ(ReverseEffectForUndo(id), id) << id;
        }
}

TEST(EffectNames, NamesMatchTheirIdsAndEveryIdButOneIsNamed)
{
    const lvConstantEntry *table = GetTransitionConstants();
    std::map<std::string, int> byName;
    for (const lvConstantEntry *e = table; e->name; e++) byName[e->name] = (int)e->number;
    const std::pair<const char *, int> pinned[] = {
        {"HSTRIPES", 0},        {"HSTRIPES64", 6},      {"VSTRIPES", 7},          {"HBLINDS8", 14},
        {"VBLINDS128", 23},     {"VOPENCURTAIN", 24},   {"HCLOSECURTAIN", 27},    {"BARS", 28},
        {"QUARTERS", 29},       {"REVEALLEFT", 30},     {"REVEALBOTTOM", 33},     {"VLINES2", 34},
        {"VLINES", 37},         {"RECTCENTER", 38},     {"RECTNORTHWEST", 46},    {"SCROLLLEFT", 47},
        {"SCROLLWEST", 47},     {"SCROLLSOUTH", 50},    {"SCROLLNORTHWEST", 54},  {"STRETCHLEFT", 55},
        {"ZOOMNORTHWEST", 69},  {"HFLOWTOP", 70},       {"VCLOSEGATE", 77},       {"PUSHLEFT", 78},
        {"PUZZLE", 82},         {"DIAGONAL", 83},       {"WALLPAPERLEFT", 87},    {"RECTBACKCENTER", 88},
        {"RECTBACKNORTHWEST", 96}, {"CLOCKWIPE", 97},   {"STAR", 98},             {"VSTRANGEPUSH", 100},
        {"SLIDEBOTTOM", 104},   {"SPIRAL", 105},        {"CARDBOTTOM", 112},      {"SUN", 114},
        {"CROSSFADE", 115},     {"ZOOMOUT", 119},       {"CRUSHBOTTOM", 123},     {"HLOWFLIPCOIN", 127},
        {"TURNDOWNRIGHT", 131}, {"PIXELZOOM2", 133},    {"WATER4", 137},          {"STRUDEL", 138},
        {"DISSOLVE", 139},      {"RANDOMEFFECT", 140},  {"RANDOMPARAMETER", -1},
    };
    for (auto &p : pinned) {
        ASSERT_TRUE(byName.count(p.first)) << p.first;
        EXPECT_EQ(byName[p.first], p.second) << p.first;
    }
    // 139 named ids, four second names, two more constants.
    EXPECT_EQ(byName.size(), 139u + 4 + 2);
    std::set<int> named;
    for (auto &e : byName) named.insert(e.second);
    for (int id = 0; id < 140; id++) EXPECT_EQ(named.count(id), id == 113 ? 0u : 1u) << id;
}

TEST(RandomPick, NeverRejectedIdsAndEveryOtherIdComesUp)
{
    SeedRandom48(12345);
    std::set<int> seen[2];
    for (int i = 0; i < 100000; i++) {
        int restricted = i & 1;
        int32_t id = PickRandomEffect(restricted);
        ASSERT_TRUE(id >= 0 && id < 140 && id != 113) << id;
        ASSERT_FALSE(IsRandomExcluded(id)) << id;
        if (restricted) {
            ASSERT_TRUE(IsEffectForObjects(id)) << id;
        }
        seen[restricted].insert(id);
    }
    // Every id that may be picked comes up (the scroll among them, for objects too).
    for (int id = 0; id < 140; id++) {
        if (id == 113 || IsRandomExcluded(id)) continue;
        EXPECT_TRUE(seen[0].count(id)) << id;
        if (IsEffectForObjects(id)) {
            EXPECT_TRUE(seen[1].count(id)) << id;
        }
    }
    // One seed, one sequence.
    SeedRandom48(7);
    std::vector<int> a, b;
    for (int i = 0; i < 50; i++) a.push_back(PickRandomEffect(0)), a.push_back(NextEffectRandom15());
    SeedRandom48(7);
    for (int i = 0; i < 50; i++) b.push_back(PickRandomEffect(0)), b.push_back(NextEffectRandom15());
    EXPECT_EQ(a, b);
    for (int i = 1; i < 100; i += 2) EXPECT_TRUE(a[i] >= 0 && a[i] <= 32767) << a[i];
}

// The ids that draw into a stand-in work set: the scroll moves a layer, or draws on
// the display through the movement engine.
const Ranges WorkSetRanges = {{0, 46}, {55, 112}, {114, 139}};

TEST(EffectTable, EveryIdIsBuiltAndBadIdsAreWrongUsage)
{
    lvEffectStep step;
    lvEffectCleanup cleanup;
    for (int id = 0; id < 140; id++) {
        int expected = id == 113 ? ERR_WRONGUSAGE : 0;
        EXPECT_EQ(LookupEffectRoutines(id, &step, &cleanup), expected) << id;
    }
    EXPECT_EQ(LookupEffectRoutines(140, &step, &cleanup), ERR_WRONGUSAGE);
    EXPECT_EQ(LookupEffectRoutines(-1, &step, &cleanup), ERR_WRONGUSAGE);
}

// ---- Geometry through a work set: each frame's rectangles ---------------------------------

struct Rect {
    int x, y, w, h;
    bool operator==(const Rect &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// Runs an effect into a work set (RGB and a cleared mask) and records the rectangles of
// every frame.
struct WorkSetRun {
    lvTransition t;
    lvEffectWorkSet set = {};
    std::vector<std::vector<Rect>> frames;
    std::vector<int> doneFlags;
    int code = 0;

    static void Present(void *context, int32_t x, int32_t y, int32_t w, int32_t h)
    {
        auto *run = static_cast<WorkSetRun *>(context);
        run->frames.back().push_back({x, y, w, h});
    }
    std::vector<int> levels;  // the blend level of each frame
    bool keepMasks = false;
    std::vector<std::vector<uint8_t>> masks;  // with keepMasks: each frame's mask bits, row by row
    static void Observe(const lvTransition *t, int32_t done, void *user)
    {
        auto *run = static_cast<WorkSetRun *>(user);
        run->doneFlags.push_back(done);
        run->levels.push_back(t->blendLevel);
        run->frames.emplace_back();
        if (!run->keepMasks) return;
        std::vector<uint8_t> bits((size_t)t->width * t->height);
        for (int y = 0; y < t->height; y++)
            for (int x = 0; x < t->width; x++) bits[(size_t)y * t->width + x] = ReadBitmapPixel(run->set.mask, x, y, 1) != 0;
        run->masks.push_back(std::move(bits));
    }
    WorkSetRun(int id, int width, int height, int speed, int parameter = -1, bool reverse = false,
               bool keepMasks = false)
        : keepMasks(keepMasks)
    {
        std::memset(&t, 0, sizeof t);
        t.effect = id, t.width = width, t.height = height, t.speed = t.step = speed, t.parameter = parameter;
        t.reverse = reverse;
        t.transparentPen = -1;
        t.newRgb = AllocRgbBitmap(width, height, 0, nullptr);
        t.ownsRgb = 1;  // the release frees it with the rest of the run
        set.rgb = AllocRgbBitmap(width, height, 0, nullptr);
        set.mask = AllocMaskBitmap(nullptr, width, height, 1, nullptr, 0);
        if (reverse) FillMaskRect(set.mask, 0, 0, width, height, MASKVISIBLE);  // hiding starts from all shown
        set.present = Present;
        set.context = this;
        t.workSet = &set;
        frames.emplace_back();
        SetTransitionFrameObserver(Observe, this);
        code = RunPreparedTransition(&t);
        SetTransitionFrameObserver(nullptr, nullptr);
        frames.pop_back();  // the list opened after the last frame
    }
    ~WorkSetRun()
    {
        ReleaseTransitionState(&t, 1);
        FreeBitmapHandle(set.rgb);
        FreeBitmapHandle(set.mask);
    }
    // Columns (or rows) each frame drew, by the x (or y) of its rectangles.
    std::vector<int> Starts(size_t frame, bool rows) const
    {
        std::vector<int> out;
        for (const Rect &r : frames[frame]) out.push_back(rows ? r.y : r.x);
        return out;
    }
    bool MaskClear() const
    {
        for (int y = 0; y < t.height; y++)
            for (int x = 0; x < t.width; x++)
                if (ReadBitmapPixel(set.mask, x, y, 1)) return false;
        return true;
    }
    bool MaskFull() const
    {
        for (int y = 0; y < t.height; y++)
            for (int x = 0; x < t.width; x++)
                if (!ReadBitmapPixel(set.mask, x, y, 1)) return false;
        return true;
    }
};

TEST(EffectGeometry, PinnedFrames)
{
    {
        SCOPED_TRACE("HSTRIPES8 on 640 columns");
        WorkSetRun r(3, 640, 20, -1);
        EXPECT_EQ(r.t.step, 9);
        EXPECT_EQ(r.t.frameCount, 72);
        ASSERT_EQ(r.frames.size(), 72u);
        EXPECT_EQ(r.frames.back()[0], (Rect{631, 0, 9, 8}));
        EXPECT_EQ(r.frames.back()[1], (Rect{0, 8, 9, 8}));
    }
    {
        SCOPED_TRACE("REVEALLEFT on 320 columns");
        WorkSetRun r(30, 320, 10, -1);
        EXPECT_EQ(r.t.step, 4);
        ASSERT_EQ(r.frames.size(), 64u);
        EXPECT_EQ(r.frames.back()[0], (Rect{315, 0, 5, 10}));
    }
    {
        SCOPED_TRACE("REVEALTOP with a step above half the height");
        WorkSetRun r(32, 10, 40, 21);
        EXPECT_EQ(r.t.step, 1);
    }
    const struct {
        int id, width;
        std::vector<std::vector<int>> lines;
    } lines[] = {
        {37, 8, {{0}, {2}, {4}, {6}, {7}, {7}, {5}, {3}, {1}}},
        {37, 7, {{0}, {2}, {4}, {6}, {6}, {5}, {3}, {1}}},
        {34, 8, {{0, 7}, {2, 5}, {4, 3}, {6, 1}, {7, 0}}},
    };
    for (const auto &c : lines) {
        SCOPED_TRACE("lines " + std::to_string(c.id) + " on " + std::to_string(c.width));
        WorkSetRun r(c.id, c.width, 3, -1);
        ASSERT_EQ(r.frames.size(), c.lines.size());
        for (size_t f = 0; f < c.lines.size(); f++) EXPECT_EQ(r.Starts(f, false), c.lines[f]) << f;
        // The rows twin draws the same lines across.
        WorkSetRun rows(c.id == 37 ? 36 : 35, 3, c.width, -1);
        ASSERT_EQ(rows.frames.size(), c.lines.size());
        for (size_t f = 0; f < c.lines.size(); f++) EXPECT_EQ(rows.Starts(f, true), c.lines[f]) << f;
    }
    {
        SCOPED_TRACE("RECTCENTER on 640 x 480");
        WorkSetRun r(38, 640, 480, -1);
        EXPECT_EQ(r.t.step, 9);
        ASSERT_EQ(r.frames[0].size(), 1u);
        EXPECT_EQ(r.frames[0][0], (Rect{315, 236, 10, 8}));
    }
    {
        SCOPED_TRACE("HBLINDS128 on 300 rows");
        WorkSetRun r(18, 5, 300, -1);
        EXPECT_EQ(r.frames[0].size(), 3u);
    }
    {
        SCOPED_TRACE("HCLOSECURTAIN at 1000 on 100 rows");
        WorkSetRun r(27, 5, 100, 1000);
        EXPECT_EQ(r.t.step, 1);
    }
    for (int speed : {-1, -2, -3, 1, 5, 8, 10000}) {
        SCOPED_TRACE("BARS at " + std::to_string(speed));
        WorkSetRun r(28, 40, 40, speed);
        // The last phase is 23: horizontal bars of 16 rows.
        ASSERT_FALSE(r.frames.empty());
        EXPECT_EQ(r.frames.back()[0], (Rect{0, 0, 40, 16}));
        EXPECT_TRUE(r.MaskFull());
    }
    {
        SCOPED_TRACE("QUARTERS on an odd width");
        WorkSetRun r(29, 9, 8, -1);
        bool lastColumn = false;
        for (auto &f : r.frames)
            for (const Rect &rect : f) lastColumn |= rect.x == 8 && rect.w == 1;
        EXPECT_TRUE(lastColumn);
        EXPECT_TRUE(r.MaskFull());
    }
    {
        SCOPED_TRACE("random HSTRIPES on a picture too narrow for the formula");
        SeedRandom48(3);
        WorkSetRun r(0, 1, 12, -1);
        ASSERT_FALSE(r.frames.empty());
        EXPECT_EQ(r.frames[0][0].h, 1);
    }
}

// Vertical blinds on a work set (a layer's effect) are drawn in bands of rows: each frame
// still uncovers exactly its columns of every blind, across band edges and a last blind cut
// by the picture's edge, and what it uncovers is presented in that frame.
TEST(EffectGeometry, VerticalBlindsUncoverTheirColumnsFrameByFrame)
{
    const struct {
        int id, width, height, speed;
        bool reverse;
    } cases[] = {{19, 100, 70, -1, false}, {19, 37, 33, 3, false}, {20, 61, 97, -2, true}, {23, 300, 40, -1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " " << c.width << "x" << c.height << " speed " << c.speed
                                        << (c.reverse ? " hiding" : ""));
        WorkSetRun r(c.id, c.width, c.height, c.speed, -1, c.reverse, true);
        ASSERT_EQ(r.code, 0);
        ASSERT_EQ(r.masks.size(), r.frames.size());
        ASSERT_FALSE(r.masks.empty());
        const int size = 8 << (c.id - 19), step = r.t.step;
        std::vector<uint8_t> before((size_t)c.width * c.height, c.reverse ? 1 : 0);
        for (size_t f = 0; f < r.masks.size(); f++) {
            const int extent = std::min((int)(f + 1) * step, size);
            for (int y = 0; y < c.height; y++)
                for (int x = 0; x < c.width; x++) {
                    const size_t at = (size_t)y * c.width + x;
                    const bool uncovered = x % size < extent;
                    ASSERT_EQ(r.masks[f][at], uncovered != c.reverse) << "frame " << f << " at " << x << "," << y;
                    if (r.masks[f][at] == before[at]) continue;
                    bool presented = false;
                    for (const Rect &p : r.frames[f]) presented |= x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h;
                    ASSERT_TRUE(presented) << "frame " << f << " at " << x << "," << y;
                }
            before = r.masks[f];
        }
        EXPECT_TRUE(c.reverse ? r.MaskClear() : r.MaskFull());
    }
}

// A step of 0 would divide the frame count: every family clamps to at most its bound
// first, then to at least 1, so pictures one pixel long run and end whole.
TEST(EffectGeometry, OnePixelPicturesRunToTheirEnd)
{
    for (int id = 0; id < 140; id++) {
        if (!InRanges(WorkSetRanges, id)) continue;
        for (auto size : {std::pair<int, int>{1, 1}, {1, 7}, {7, 1}})
            for (int speed : {-1, -2, -3, 1, 10000}) {
                WorkSetRun r(id, size.first, size.second, speed);
                ASSERT_EQ(r.code, 0) << id;
                EXPECT_GE(r.t.step, 1) << id;
                EXPECT_EQ((int)r.frames.size(), r.t.frameCount) << id;
                EXPECT_TRUE(r.MaskFull()) << id << " " << size.first << "x" << size.second << " at " << speed;
            }
    }
}

// Steps and frame counts the later families pin, and the levels the blending ones reach.
TEST(EffectGeometry, PinnedStepsFrameCountsAndLevelsOfTheMovingAndBlendingEffects)
{
    struct Row {
        const char *what;
        int id, width, height, speed, step, frames;
    };
    const Row rows[] = {
        {"crossfade at speed 0 runs normal", 115, 20, 10, 0, 10, 26},
        {"crossfade above 120 uses 120", 115, 20, 10, 200, 120, 3},
        {"fade at 10", 116, 20, 10, 10, 10, 52},
        {"blend fast", 117, 20, 10, -2, 20, 26},
        {"water fast", 134, 20, 10, -2, 10, 20},
        {"water slow", 137, 20, 10, -3, 50, 100},
        {"water bounded", 135, 20, 10, 1000, 100, 200},
        {"strudel at 16", 138, 20, 10, 16, 16, 45},
        {"strudel below 2", 138, 20, 10, 1, 2, 360},
        {"dissolve normal", 139, 20, 10, -1, 4, 64},
        {"dissolve above 8", 139, 20, 10, 50, 8, 32},
        {"pixel zoom at any speed", 132, 20, 10, 7, 1, 25},
        {"crush with a step beyond the area", 120, 10, 8, 100, 100, 1},
        {"crush along y", 122, 10, 60, -1, 1, 60},
        {"strange push: an odd step becomes even", 99, 20, 10, 3, 4, 5},
        {"clock wipe: a step of the width takes W - 1", 97, 10, 40, 10, 9, 0},
        {"clock wipe: a step of the height takes H - 1", 97, 40, 10, 30, 9, 0},
        {"star", 98, 40, 30, -1, 3, 50},
        {"star taller than wide: sizes until the width reaches 4W", 98, 30, 40, -1, 3, 50},
        {"sun: ends when only the corners remain", 114, 40, 30, -1, 3, 16},
        {"sun taller than wide", 114, 30, 40, -1, 3, 16},
        {"sun fast", 114, 64, 20, -2, 10, 9},
        {"WATER2 fast", 135, 20, 10, -2, 10, 20},
        {"WATER3 fast", 136, 20, 10, -2, 10, 20},
        {"WATER4 fast", 137, 20, 10, -2, 10, 20},
        {"strudel normal", 138, 20, 10, -1, 8, 90},
        {"roll normal", 84, 30, 100, -1, 2, 50},
        {"wallpaper above 40 steps 8", 87, 30, 10, 100, 8, 4},
    };
    for (const Row &r : rows) {
        WorkSetRun run(r.id, r.width, r.height, r.speed);
        ASSERT_EQ(run.code, 0) << r.what;
        EXPECT_EQ(run.t.step, r.step) << r.what;
        if (r.frames) {
            EXPECT_EQ(run.t.frameCount, r.frames) << r.what;
        }
        EXPECT_EQ((int)run.frames.size(), run.t.frameCount) << r.what;
    }
    // Crossfade levels: 120, 240, then 255.
    WorkSetRun cross(115, 8, 8, 200);
    EXPECT_EQ(cross.levels, (std::vector<int>{120, 240, 255}));
    // Fade: the tint rises to 250 at a = 250, is 251 at a = 260, never reaches 255 and
    // ends at 0.
    WorkSetRun fade(116, 8, 8, 10);
    ASSERT_EQ(fade.levels.size(), 52u);
    EXPECT_EQ(fade.levels[24], 250);
    EXPECT_EQ(fade.levels[25], 251);
    EXPECT_EQ(fade.levels.back(), 0);
    for (int level : fade.levels) EXPECT_LT(level, 255);
}

// ---- Masks from pens, alpha through a shape, polygon clipping ---------------------------------

// Pens 0..3 along a row, repeated; mask bits as given; pen 2 is the transparent pen.
TEST(EffectShapes, MaskFromPenSetsOrThinsByThePen)
{
    const int w = 12, h = 2;
    struct Row {
        int mode;
        bool startSet;
        const char *expected;  // each pixel of a row after the call
    };
    const Row rows[] = {
        {1, false, "110111011101"},  // set where the pen differs, nothing cleared
        {1, true, "111111111111"},   // mode 1 never clears
        {0, true, "110111011101"},   // clears the set bits where the pen is 2
        {0, false, "000000000000"},  // mode 0 never sets
    };
    for (const Row &r : rows) {
        lvBitMapHandle *pens = AllocChunkyBitmap(w, h, 1);
        std::vector<uint8_t> bytes((size_t)w * h);
        for (int i = 0; i < w * h; i++) bytes[i] = (uint8_t)(i % w % 4);
        ASSERT_TRUE(CopyBytesToPlane(pens, bytes.data(), w, h));
        lvBitMapHandle *mask = AllocMaskBitmap(nullptr, w, h, 1, nullptr, 0);
        if (r.startSet) FillMaskRect(mask, 0, 0, w, h, MASKVISIBLE);
        MaskFromPen(h, pens, 2, mask, w, r.mode);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                EXPECT_EQ((int)ReadBitmapPixel(mask, x, y, 1), r.expected[x] - '0') << "mode " << r.mode << " " << x;
        FreeBitmapHandle(pens);
        FreeBitmapHandle(mask);
    }
}

int PlaneByte(lvBitMapHandle *plane, int x, int y)
{
    uint8_t *pixels = nullptr;
    int rowBytes = 0;
    uintptr_t token = GetPlanePixels(plane, &pixels, &rowBytes, 0);
    int v = token ? pixels[(size_t)y * rowBytes + x] : -1;
    ReleasePlanePixels(token);
    return v;
}

TEST(EffectShapes, AlphaThroughMaskKeepsOrCutsTheSourceAlpha)
{
    const int w = 9, h = 3;
    lvBitMapHandle *shape = AllocMaskBitmap(nullptr, w, h, 1, nullptr, 0);
    FillMaskRect(shape, 2, 0, 4, h, MASKVISIBLE);  // columns 2..5 set
    std::vector<uint8_t> bytes((size_t)w * h);
    for (int i = 0; i < w * h; i++) bytes[i] = (uint8_t)(10 + i);
    lvBitMapHandle *source = AllocAlphaBitmap(w, h, 1, nullptr, 0);
    ASSERT_TRUE(CopyBytesToPlane(source, bytes.data(), w, h));
    for (int mode : {0, 1}) {
        lvBitMapHandle *target = AllocAlphaBitmap(w, h, 0, nullptr, 0);
        FillBytePlaneRect(target, 0, 0, w, h, 99);
        AlphaThroughMask(h, shape, w, target, source, mode);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                bool inShape = x >= 2 && x <= 5;
                int expected = inShape == (mode == 0) ? bytes[(size_t)y * w + x] : 0;
                EXPECT_EQ(PlaneByte(target, x, y), expected) << "mode " << mode << " " << x << "," << y;
            }
        FreeBitmapHandle(target);
    }
    FreeBitmapHandle(shape);
    FreeBitmapHandle(source);
}

TEST(EffectShapes, PolygonsAreClippedBorderByBorderWithTruncatedCrossings)
{
    using Points = std::vector<std::pair<int, int>>;
    struct Row {
        const char *what;
        Points polygon, expected;
    };
    // Area 10 x 8: x in 0..9, y in 0..7.
    const Row rows[] = {
        {"inside stays", {{1, 1}, {8, 1}, {4, 6}}, {{1, 1}, {8, 1}, {4, 6}}},
        {"across the left border (3.6 truncated)", {{-4, 2}, {6, 2}, {6, 6}}, {{0, 3}, {0, 2}, {6, 2}, {6, 6}}},
        {"across the top border", {{2, -3}, {7, 5}, {2, 5}}, {{2, 0}, {3, 0}, {7, 5}, {2, 5}}},
        {"across the right border", {{5, 1}, {13, 4}, {5, 7}}, {{5, 1}, {9, 2}, {9, 5}, {5, 7}}},
        {"across the bottom border", {{1, 4}, {8, 4}, {4, 11}}, {{2, 7}, {1, 4}, {8, 4}, {6, 7}}},
        {"a star point across the right border (6.8 truncated)",
         {{6, 4}, {12, 3}, {9, 5}, {13, 10}, {8, 6}},
         {{6, 4}, {9, 3}, {9, 5}, {9, 5}, {9, 5}, {9, 6}, {8, 6}}},
        {"a triangle across a corner, clipped by both borders", {{5, 5}, {14, 5}, {5, 12}},
         {{5, 7}, {5, 5}, {9, 5}, {9, 7}}},
        {"wholly outside", {{-5, -5}, {-1, -5}, {-3, -1}}, {}},
    };
    for (const Row &r : rows) {
        lvPointList in = {}, out = {};
        for (auto &p : r.polygon) ASSERT_EQ(AddPoint(&in, p.first, p.second), 0);
        ASSERT_EQ(ClipPolygonToArea(&in, 10, 8, &out), 0) << r.what;
        Points got;
        for (int i = 0; i < out.count; i++) got.push_back({out.xy[2 * i], out.xy[2 * i + 1]});
        EXPECT_EQ(got, r.expected) << r.what;
        FreePointList(&in);
        FreePointList(&out);
    }
    // A list grows past any fixed size.
    lvPointList many = {};
    for (int i = 0; i < 5000; i++) ASSERT_EQ(AddPoint(&many, i % 10, i % 8), 0);
    EXPECT_EQ(many.count, 5000);
    EXPECT_EQ(many.xy[2 * 4999], 4999 % 10);
    FreePointList(&many);
}

// Hiding a picture (reversed, on the stand-in work set) ends with it fully erased,
// whatever the step.
TEST(EffectGeometry, ReversedRunsEndFullyErased)
{
    const Ranges later = {{84, 87}, {97, 100}, {114, 117}, {132, 132}, {134, 139}};
    for (int id = 84; id < 140; id++) {
        if (!InRanges(later, id)) continue;
        for (auto size : {std::pair<int, int>{30, 20}, {1, 1}, {7, 1}})
            for (int speed : {-1, -2, 3, 10000}) {
                WorkSetRun r(id, size.first, size.second, speed, -1, true);
                ASSERT_EQ(r.code, 0) << id;
                EXPECT_EQ((int)r.frames.size(), r.t.frameCount) << id;
                EXPECT_TRUE(r.MaskClear()) << id << " " << size.first << "x" << size.second << " at " << speed;
            }
    }
}

// The same on work sets of the other kinds: an RGB set with an alpha plane ends with every
// alpha byte 0, a set of pens with a mask ends with the mask clear or fully transparent.
TEST(EffectGeometry, ReversedRunsEndFullyErasedOnAlphaAndPenSets)
{
    InstallImagingServices();  // the polygon filler the shapes are made with
    const Ranges later = {{84, 87}, {97, 100}, {114, 117}, {132, 132}, {134, 139}};
    auto erased = [](const lvEffectWorkSet &set, int w, int h) {
        if (set.alpha) {
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    if (ReadBitmapPixel(set.alpha, x, y, 1) != 0) return false;
            return true;
        }
        if (set.transparency == 255) return true;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (ReadBitmapPixel(set.mask, x, y, 1)) return false;
        return true;
    };
    for (int id = 84; id < 140; id++) {
        if (!InRanges(later, id)) continue;
        for (bool pens : {false, true})
            for (auto size : {std::pair<int, int>{30, 20}, {1, 1}, {7, 1}})
                for (int speed : {-1, -2, 3, 10000}) {
                    const int w = size.first, h = size.second;
                    lvTransition t;
                    std::memset(&t, 0, sizeof t);
                    t.effect = id, t.width = w, t.height = h, t.speed = t.step = speed, t.parameter = 0x336699;
                    t.reverse = 1;
                    t.transparentPen = -1;
                    lvEffectWorkSet set = {};
                    if (pens) {
                        t.newChunky = AllocChunkyBitmap(w, h, 1);
                        t.newPalette = static_cast<uint32_t *>(AllocMemory(1024, 1));
                        t.ownsChunky = t.ownsPalette = 1;
                        set.chunky = AllocChunkyBitmap(w, h, 1);
                        set.palette = t.newPalette;
                        set.mask = AllocMaskBitmap(nullptr, w, h, 1, nullptr, 0);
                        FillMaskRect(set.mask, 0, 0, w, h, MASKVISIBLE);
                    } else {
                        t.newRgb = AllocRgbBitmap(w, h, 0, nullptr);
                        t.ownsRgb = 1;
                        set.rgb = AllocRgbBitmap(w, h, 0, nullptr);
                        set.alpha = AllocAlphaBitmap(w, h, 1, nullptr, 0);
                        FillBytePlaneRect(set.alpha, 0, 0, w, h, 255);
                    }
                    t.workSet = &set;
                    int code = RunPreparedTransition(&t);
                    std::string what = std::to_string(id) + (pens ? " pens " : " alpha ") + std::to_string(w) + "x" +
                                       std::to_string(h) + " at " + std::to_string(speed);
                    EXPECT_EQ(code, 0) << what;
                    EXPECT_TRUE(erased(set, w, h)) << what;
                    ReleaseTransitionState(&t, 1);
                    for (lvBitMapHandle *b : {set.rgb, set.alpha, set.chunky, set.mask}) FreeBitmapHandle(b);
                }
    }
}

// The mixing effects on a work set draw every frame, not only the last: the picture goes
// in once and each frame sets its opacity (the alpha plane of an RGB set, the
// transparency of a set of pens), the fade and blend showing the colour's silhouette.
struct FadingSetRun {
    lvTransition t;
    lvEffectWorkSet set = {};
    std::vector<int> alphas, colours, transparencies, presents;
    int code = 0;
    static void Present(void *context, int32_t, int32_t, int32_t, int32_t)
    {
        static_cast<FadingSetRun *>(context)->presents.back()++;
    }
    static void Observe(const lvTransition *t, int32_t, void *user)
    {
        auto *run = static_cast<FadingSetRun *>(user);
        const lvEffectWorkSet *set = t->workSet;
        int alpha = -1;
        uint8_t *bytes = nullptr;
        int rowBytes = 0;
        if (uintptr_t token = set->alpha ? GetPlanePixels(set->alpha, &bytes, &rowBytes, 0) : 0) {
            alpha = bytes[rowBytes + 1];
            ReleasePlanePixels(token);
        }
        run->alphas.push_back(alpha);
        run->colours.push_back(set->rgb ? (int)(ReadBitmapPixel(set->rgb, 1, 1, 0) & 0xFFFFFF) : -1);
        run->transparencies.push_back(set->transparency);
        run->presents.push_back(0);
    }
    FadingSetRun(int id, int speed, int parameter, bool reverse, bool pens)
    {
        std::memset(&t, 0, sizeof t);
        t.effect = id, t.width = 6, t.height = 4, t.speed = t.step = speed, t.parameter = parameter;
        t.reverse = reverse;
        t.transparentPen = -1;
        t.newRgb = AllocRgbBitmap(6, 4, 0, nullptr);
        FillBitmapRect(t.newRgb, 0, 0, 6, 4, 0x808080);
        t.ownsRgb = 1;
        if (pens) {
            set.chunky = AllocChunkyBitmap(6, 4, 1);
        } else {
            set.rgb = AllocRgbBitmap(6, 4, 0, nullptr);
            set.alpha = AllocAlphaBitmap(6, 4, 1, nullptr, 0);
        }
        set.present = Present;
        set.context = this;
        t.workSet = &set;
        presents.push_back(0);
        SetTransitionFrameObserver(Observe, this);
        code = RunPreparedTransition(&t);
        SetTransitionFrameObserver(nullptr, nullptr);
        presents.pop_back();
    }
    ~FadingSetRun()
    {
        ReleaseTransitionState(&t, 1);
        FreeBitmapHandle(set.rgb);
        FreeBitmapHandle(set.alpha);
        FreeBitmapHandle(set.chunky);
    }
};

TEST(EffectGeometry, MixingEffectsFadeAWorkSetFrameByFrame)
{
    const uint32_t colour = 0x204060;
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "hidden" : "shown");
        // CROSSFADE at 10 a frame: levels 10, 20, ..., 250, 255 (or down to 0 hidden).
        FadingSetRun rgb(115, -1, -1, reverse, false), pens(115, -1, -1, reverse, true);
        ASSERT_EQ(rgb.code, 0);
        ASSERT_EQ(pens.code, 0);
        ASSERT_EQ(rgb.alphas.size(), 26u);
        ASSERT_EQ(pens.transparencies.size(), 26u);
        for (int k = 0; k < 26; k++) {
            int level = std::min(255, 10 * (k + 1)), shown = reverse ? 255 - level : level;
            EXPECT_EQ(rgb.alphas[k], shown) << k;
            EXPECT_EQ(rgb.colours[k], 0x808080) << k;
            EXPECT_EQ(pens.transparencies[k], 255 - shown) << k;
            EXPECT_EQ(rgb.presents[k], 1) << k;
        }
        // FADE at 10: the colour's silhouette grows opaque up to a = 250, then the
        // picture comes out of the colour, ending untinted and opaque.
        FadingSetRun fade(116, 10, (int)colour, reverse, false);
        ASSERT_EQ(fade.code, 0);
        ASSERT_EQ(fade.alphas.size(), 52u);
        for (int k = 0; k < 52; k++) {
            int a = std::min(511, 10 * (k + 1)), b = a >= 511 ? 0 : a <= 255 ? a : 511 - a;
            bool silhouette = reverse ? a > 256 : a <= 255;
            EXPECT_EQ(fade.alphas[k], silhouette ? b : 255) << k;
            if (silhouette) {
                EXPECT_EQ(fade.colours[k], (int)colour) << k;
            }
        }
        EXPECT_EQ(fade.alphas.back(), reverse ? 0 : 255);
        EXPECT_EQ(fade.colours.back(), reverse ? (int)colour : 0x808080);
        // BLEND shown keeps the picture opaque throughout; hidden, it fades out in its
        // second half.
        FadingSetRun blend(117, 10, (int)colour, reverse, false);
        ASSERT_EQ(blend.code, 0);
        for (size_t k = 0; k < blend.alphas.size(); k++) {
            int a = std::min(511, 10 * (int)(k + 1)), b = a >= 511 ? 0 : a <= 255 ? a : 511 - a;
            EXPECT_EQ(blend.alphas[k], reverse && a > 256 ? b : 255) << k;
        }
        // WATER1 and STRUDEL render each frame into the set, its opacity passing through
        // the levels between, and end fully shown or fully erased.
        for (int id : {134, 138}) {
            FadingSetRun run(id, -2, -1, reverse, false);
            ASSERT_EQ(run.code, 0) << id;
            ASSERT_EQ((int)run.alphas.size(), run.t.frameCount) << id;
            EXPECT_EQ(run.alphas.back(), reverse ? 0 : 255) << id;
            bool between = false;
            for (size_t k = 0; k + 1 < run.alphas.size(); k++) {
                between |= run.alphas[k] > 0 && run.alphas[k] < 255;
                EXPECT_EQ(run.presents[k], 1) << id << " frame " << k;
            }
            EXPECT_TRUE(between) << id;
        }
    }
}

// A run of id on a w x h work set of RGB and a mask (all shown for a hidden run), each
// frame seen by observe; the new picture is black unless one is given.
struct MaskSetRun {
    lvTransition t;
    lvEffectWorkSet set = {};
    int code = 0;
    MaskSetRun(int id, int w, int h, int speed, bool reverse, lvTransitionFrameObserver observe,
               lvBitMapHandle *picture = nullptr, bool alphaSet = false)
    {
        std::memset(&t, 0, sizeof t);
        t.effect = id, t.width = w, t.height = h, t.speed = t.step = speed, t.parameter = -1;
        t.reverse = reverse;
        t.transparentPen = -1;
        t.newRgb = picture ? picture : AllocRgbBitmap(w, h, 0, nullptr);
        t.ownsRgb = 1;
        set.rgb = AllocRgbBitmap(w, h, 0, nullptr);
        // With alphaSet the set takes an alpha plane instead of a mask: the resampling
        // effects then move the picture's pixels frame by frame.
        if (alphaSet) set.alpha = AllocAlphaBitmap(w, h, 1, nullptr, 0);
        else set.mask = AllocMaskBitmap(nullptr, w, h, 1, nullptr, 0);
        if (reverse && set.mask) FillMaskRect(set.mask, 0, 0, w, h, MASKVISIBLE);
        t.workSet = &set;
        SetTransitionFrameObserver(observe, nullptr);
        code = RunPreparedTransition(&t);
        SetTransitionFrameObserver(nullptr, nullptr);
    }
    ~MaskSetRun()
    {
        ReleaseTransitionState(&t, 1);
        FreeBitmapHandle(set.rgb);
        FreeBitmapHandle(set.mask);
        FreeBitmapHandle(set.alpha);
    }
};

// PIXELZOOM1 on a work set shows every frame's blocks: block 24 first (each block the
// colour of its top-left pixel), the picture itself at block 1; hidden, the blocks grow
// and the run ends erased.
namespace zoomwatch {
std::vector<std::pair<uint32_t, uint32_t>> seen;  // colours at (3, 3) and (26, 3)
void Observe(const lvTransition *t, int32_t, void *)
{
    seen.push_back({ReadBitmapPixel(t->workSet->rgb, 3, 3, 0) & 0xFFFFFF,
                    ReadBitmapPixel(t->workSet->rgb, 26, 3, 0) & 0xFFFFFF});
}
}  // namespace zoomwatch

TEST(EffectGeometry, PixelZoomShowsEachFramesBlocksInAWorkSet)
{
    auto colour = [](int x, int y) { return (uint32_t)(x * 8) << 8 | (uint32_t)(y * 8); };
    for (bool reverse : {false, true}) {
        lvBitMapHandle *picture = AllocRgbBitmap(30, 20, 0, nullptr);
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 30; x++) PlotBitmapPixel(picture, x, y, colour(x, y), 0);
        zoomwatch::seen.clear();
        MaskSetRun run(132, 30, 20, -1, reverse, zoomwatch::Observe, picture);
        EXPECT_EQ(run.code, 0);
        ASSERT_EQ(zoomwatch::seen.size(), 25u);
        if (!reverse) {
            EXPECT_EQ(zoomwatch::seen[0], std::make_pair(colour(0, 0), colour(24, 0)));
            EXPECT_EQ(zoomwatch::seen[12], std::make_pair(colour(0, 0), colour(24, 0)));  // block 12
            EXPECT_EQ(zoomwatch::seen[23], std::make_pair(colour(3, 3), colour(26, 3)));
        } else {
            // Hidden, the blocks grow from 2 (counter 1) to 25.
            EXPECT_EQ(zoomwatch::seen[0], std::make_pair(colour(2, 2), colour(26, 2)));
            EXPECT_EQ(zoomwatch::seen[23], std::make_pair(colour(0, 0), colour(25, 0)));
        }
        bool anyShown = false;
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 30; x++) anyShown |= ReadBitmapPixel(run.set.mask, x, y, 1) != 0;
        EXPECT_EQ(anyShown, !reverse);
    }
}

// Hidden on a work set, the clock wipe, star and sun cut what they sweep out of the set
// frame by frame: the shown part never grows, shrinks before the end and ends empty.
namespace cutwatch {
std::vector<int> shown;  // set mask bits after each frame
void Observe(const lvTransition *t, int32_t, void *)
{
    int count = 0;
    for (int y = 0; y < t->height; y++)
        for (int x = 0; x < t->width; x++) count += ReadBitmapPixel(t->workSet->mask, x, y, 1) != 0;
    shown.push_back(count);
}
}  // namespace cutwatch

TEST(EffectGeometry, HiddenShapesCutAWorkSetFrameByFrame)
{
    InstallImagingServices();  // the polygon filler the shapes are made with
    for (int id : {97, 98, 114}) {
        cutwatch::shown.clear();
        MaskSetRun run(id, 40, 30, -1, true, cutwatch::Observe);
        EXPECT_EQ(run.code, 0) << id;
        const std::vector<int> &n = cutwatch::shown;
        ASSERT_GE(n.size(), 3u) << id;
        EXPECT_LT(n[n.size() / 2], 1200) << id;  // cut before the end
        EXPECT_GT(n[n.size() / 2], 0) << id;
        for (size_t k = 1; k < n.size(); k++) EXPECT_LE(n[k], n[k - 1]) << id;
        EXPECT_EQ(n.back(), 0) << id;
    }
}

// A roll on a work set unrolls frame by frame: the shown part grows (shrinks when
// hidden) through frames that show part of the picture, and ends whole (or empty).
TEST(EffectGeometry, RollsUnrollOnAWorkSetFrameByFrame)
{
    for (int id : {84, 85, 86, 87})
        for (bool reverse : {false, true}) {
            cutwatch::shown.clear();
            MaskSetRun run(id, 40, 30, -2, reverse, cutwatch::Observe);
            EXPECT_EQ(run.code, 0) << id;
            const std::vector<int> &n = cutwatch::shown;
            ASSERT_GE(n.size(), 3u) << id;
            EXPECT_GT(n[n.size() / 2], 0) << id << (reverse ? " hidden" : "");
            EXPECT_LT(n[n.size() / 2], 1200) << id << (reverse ? " hidden" : "");
            for (size_t k = 1; k < n.size(); k++)
                EXPECT_TRUE(reverse ? n[k] <= n[k - 1] : n[k] >= n[k - 1]) << id << " frame " << k;
            EXPECT_EQ(n.back(), reverse ? 0 : 1200) << id;
        }
}

// Every frame's colours of a work set, and its shown pixels.
namespace setwatch {
struct Frame {
    std::vector<uint32_t> colours;
    std::vector<bool> shown;
};
std::vector<Frame> frames;
void Observe(const lvTransition *t, int32_t, void *)
{
    const lvEffectWorkSet *set = t->workSet;
    Frame f;
    for (int y = 0; y < t->height; y++)
        for (int x = 0; x < t->width; x++) {
            f.colours.push_back(ReadBitmapPixel(set->rgb, x, y, 0) & 0xFFFFFF);
            f.shown.push_back(!set->mask || ReadBitmapPixel(set->mask, x, y, 1) != 0);
        }
    frames.push_back(std::move(f));
}
// A picture whose colour names its pixel: x in the low 12 bits, y above.
lvBitMapHandle *Coordinates(int w, int h)
{
    lvBitMapHandle *picture = AllocRgbBitmap(w, h, 0, nullptr);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) PlotBitmapPixel(picture, x, y, (uint32_t)(y << 12 | x), 0);
    return picture;
}
}  // namespace setwatch

// WATER1 fast: 20 frames; on the centre row each pixel takes the source pixel the
// ripple puts there, amplitude 0.05 per frame up to 0.5 at frame 10 and back down, and
// the last frame is the plain picture.
TEST(EffectGeometry, WaterAmplitudePeaksAtTheMiddleFrame)
{
    const int w = 96, h = 64, cx = w / 2, cy = h / 2, radius = 48, wavelength = 32, half = 10;
    setwatch::frames.clear();
    MaskSetRun run(134, w, h, -2, false, setwatch::Observe, setwatch::Coordinates(w, h), true);
    ASSERT_EQ(run.code, 0);
    ASSERT_EQ(setwatch::frames.size(), 20u);
    const double twoPi = 6.283185307179586;
    for (int c : {5, 10, 15}) {
        double amplitude = 0.05 * std::min(c, 2 * half - c);
        const auto &f = setwatch::frames[(size_t)c - 1];
        int largest = 0;
        for (int x = cx + 1; x < w; x++) {
            int e = x - cx;
            double phase = std::fmod((double)e / wavelength * twoPi - c, twoPi);
            if (phase < 0) phase += twoPi;
            double u = amplitude * std::sin(phase) * (radius - e) / radius * wavelength / e;
            int want = std::clamp((int)(x + u * e), 0, w - 1);
            uint32_t got = f.colours[(size_t)cy * w + x];
            EXPECT_EQ((int)(got >> 12), cy) << "frame " << c << " x " << x;
            EXPECT_NEAR((int)(got & 0xFFF), want, 1) << "frame " << c << " x " << x;
            largest = std::max(largest, std::abs((int)(got & 0xFFF) - x));
        }
        // Half the wavelength times the amplitude, damped towards the rim.
        EXPECT_GE(largest, c == 10 ? 10 : 5) << "frame " << c;
    }
    const auto &last = setwatch::frames.back();
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) ASSERT_EQ(last.colours[(size_t)y * w + x], (uint32_t)(y << 12 | x)) << x << "," << y;
}

// STRUDEL at 8 degrees a frame: 90 frames. At g = 360 the centre turns a full turn, so
// a pixel at 9 of a radius of 32 turns (1 - 9/32)^2 * 360 = 186 degrees and shows the
// pixel across the centre; at g = 176 it turns about 91 degrees; at 720 nothing turns.
TEST(EffectGeometry, StrudelTurnsAFullTurnAtTheCentreHalfWay)
{
    const int n = 64, c = n / 2;
    setwatch::frames.clear();
    MaskSetRun run(138, n, n, -1, false, setwatch::Observe, setwatch::Coordinates(n, n), true);
    ASSERT_EQ(run.code, 0);
    ASSERT_EQ(setwatch::frames.size(), 90u);
    auto source = [&](int frame) {
        uint32_t v = setwatch::frames[(size_t)frame - 1].colours[(size_t)c * n + c + 9];
        return std::make_pair((int)(v & 0xFFF) - c, (int)(v >> 12) - c);
    };
    auto across = source(45);  // g = 360
    EXPECT_GE(across.first, -10);
    EXPECT_LE(across.first, -8);
    EXPECT_LE(std::abs(across.second), 2);
    auto quarter = source(22);  // g = 176
    EXPECT_LE(std::abs(quarter.first), 2);
    EXPECT_GE(std::abs(quarter.second), 7);
    EXPECT_LE(std::abs(quarter.second), 10);
    const auto &last = setwatch::frames.back();
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) ASSERT_EQ(last.colours[(size_t)y * n + x], (uint32_t)(y << 12 | x)) << x << "," << y;
}

// The strudel's frame at angle g of an opaque w x h picture, worked out pixel by pixel by
// the tabled kernel over the colours given (and into levels, where given).
struct TabledStrudel {
    int w, h, far = 0;
    std::vector<double> sines = std::vector<double>(6300), cosines = std::vector<double>(6300), rows;
    std::vector<uint16_t> distances;
    std::vector<uint8_t> fadeBytes;
    TabledStrudel(int width, int height)
        : w(width), h(height), distances((size_t)width * height), fadeBytes((size_t)width * height, 255)
    {
        BuildSinCosTables(sines.data(), cosines.data());
        EXPECT_TRUE(BuildSwirlDistances(distances.data(), w, h, &far));
        rows.resize(2 * ((size_t)far + 1));
    }
    void Frame(int g, std::vector<uint32_t> &source, std::vector<uint32_t> &colours, std::vector<uint8_t> *levels)
    {
        lvKernelPlanes sp{}, tp{}, fp{};
        for (lvKernelPlanes *p : {&sp, &tp, &fp})
            p->rowLength = w, p->format = PIXFMT_ARGB32, p->planeRowBytes = w, p->width = w, p->height = h,
            p->transparentPen = -1;
        sp.pixels = source.data(), tp.pixels = colours.data(), fp.plane = fadeBytes.data();
        tp.plane = levels ? levels->data() : nullptr;
        lvKernelBlend fade = {&fp, nullptr, 0};
        SwirlKernelTabled(&sp, &tp, g, distances.data(), far, sines.data(), cosines.data(), rows.data(), &fade);
    }
};

// A STRUDEL run on an RGB work set with alpha (a layer's effect) renders each frame's
// swirl of the picture into the set, as the tabled kernel works it out pixel by pixel,
// at the opacity of the frame's level; the last frame is the plain picture, opaque.
namespace strudelset {
std::vector<std::vector<uint32_t>> colours;
std::vector<std::vector<uint8_t>> alphas;
void Observe(const lvTransition *t, int32_t, void *)
{
    const int w = t->width, h = t->height;
    std::vector<uint32_t> argb;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) argb.push_back(ReadBitmapPixel(t->workSet->rgb, x, y, 0) & 0xFFFFFF);
    colours.push_back(argb);
    std::vector<uint8_t> bytes((size_t)w * h);
    uint8_t *plane = nullptr;
    int rowBytes = 0;
    if (uintptr_t token = GetPlanePixels(t->workSet->alpha, &plane, &rowBytes, 0)) {
        for (int y = 0; y < h; y++) std::memcpy(&bytes[(size_t)y * w], plane + (size_t)y * rowBytes, (size_t)w);
        ReleasePlanePixels(token);
    }
    alphas.push_back(bytes);
}
}  // namespace strudelset

TEST(EffectGeometry, StrudelFramesOnAWorkSetAreTheSwirlAtTheirLevel)
{
    for (auto size : {std::pair<int, int>{61, 37}, {30, 52}, {1, 5}}) {
        const int w = size.first, h = size.second;
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        strudelset::colours.clear(), strudelset::alphas.clear();
        MaskSetRun run(138, w, h, -1, false, strudelset::Observe, setwatch::Coordinates(w, h), true);
        ASSERT_EQ(run.code, 0);
        ASSERT_EQ(strudelset::colours.size(), 90u);
        std::vector<uint32_t> source((size_t)w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) source[(size_t)y * w + x] = (uint32_t)(y << 12 | x);
        std::vector<uint8_t> levels((size_t)w * h);
        std::vector<uint32_t> area((size_t)w * h);
        TabledStrudel tabled(w, h);
        for (size_t k = 0; k + 1 < strudelset::colours.size(); k++) {
            tabled.Frame(8 * int(k + 1), source, area, &levels);
            ASSERT_EQ(strudelset::colours[k], area) << "frame " << k + 1;
            ASSERT_EQ(strudelset::alphas[k], levels) << "frame " << k + 1;
            EXPECT_EQ(levels[0], 8 * int(k + 1) * 255 / 720);
        }
        EXPECT_EQ(strudelset::colours.back(), source);
        EXPECT_EQ(strudelset::alphas.back(), std::vector<uint8_t>((size_t)w * h, 255));
    }
}

// DISSOLVE at step 1: 256 frames. The random values stop at 254: the frame at m = 255
// shows every pixel, the one before does not, and the last frame comes at m = 256.
TEST(EffectGeometry, DissolveShowsEveryPixelAtThresholdTwoHundredFiftyFive)
{
    InstallImagingServices();
    SeedRandom48(7);
    cutwatch::shown.clear();
    MaskSetRun run(139, 64, 64, 1, false, cutwatch::Observe);
    ASSERT_EQ(run.code, 0);
    const std::vector<int> &n = cutwatch::shown;
    ASSERT_EQ(n.size(), 256u);
    EXPECT_LT(n[253], 64 * 64);  // m = 254
    EXPECT_EQ(n[254], 64 * 64);  // m = 255
    EXPECT_EQ(n[255], 64 * 64);
    for (size_t k = 1; k < n.size(); k++) EXPECT_GE(n[k], n[k - 1]) << k;
}

// The roll's diameter: H/12 (W/12) for ROLLTOP (ROLLLEFT) and H/2 (W/2) for the
// wallpapers, at least 20. After frame k (front edge at p = 2k) the flat picture ends at
// line p - d: line p - d + 1 already shows the cylinder.
namespace rollwatch {
std::vector<std::vector<uint32_t>> lines;  // each frame: the colours along the motion
bool columns;
void Observe(const lvTransition *t, int32_t, void *)
{
    std::vector<uint32_t> line;
    int length = columns ? t->width : t->height;
    for (int i = 0; i < length; i++)
        line.push_back(ReadBitmapPixel(t->workSet->rgb, columns ? i : 0, columns ? 0 : i, 0) & 0xFFFFFF);
    lines.push_back(line);
}
}  // namespace rollwatch

TEST(EffectGeometry, RollDiametersHaveAFloorOfTwenty)
{
    struct Row {
        int id, length, frame, diameter;
    };
    const Row rows[] = {
        {84, 200, 50, 20}, {84, 480, 100, 40}, {85, 200, 50, 20}, {85, 480, 100, 40},
        {86, 38, 11, 20},  {86, 100, 30, 50},  {87, 38, 11, 20},  {87, 100, 30, 50},
    };
    for (const Row &r : rows) {
        rollwatch::columns = r.id == 85 || r.id == 87;
        int w = rollwatch::columns ? r.length : 4, h = rollwatch::columns ? 4 : r.length;
        rollwatch::lines.clear();
        MaskSetRun run(r.id, w, h, -1, false, rollwatch::Observe, setwatch::Coordinates(w, h));
        ASSERT_EQ(run.code, 0) << r.id;
        ASSERT_GE((int)rollwatch::lines.size(), r.frame) << r.id;
        const std::vector<uint32_t> &line = rollwatch::lines[(size_t)r.frame - 1];
        int flat = 0;
        while (flat < r.length && line[(size_t)flat] == (rollwatch::columns ? (uint32_t)flat : (uint32_t)flat << 12))
            flat++;
        EXPECT_EQ(flat, 2 * r.frame - r.diameter + 1) << r.id << " over " << r.length;
    }
}

// The clock wipe's point runs along the border at a constant step: each frame adds the
// same length of border, near the middle of a side and round the corners alike.
TEST(EffectGeometry, ClockWipeSweepsTheBorderAtAConstantStep)
{
    InstallImagingServices();
    const int w = 60, h = 40, step = 5;
    setwatch::frames.clear();
    MaskSetRun run(97, w, h, step, false, setwatch::Observe);
    ASSERT_EQ(run.code, 0);
    ASSERT_EQ(run.t.step, step);
    std::vector<int> border;
    for (const auto &f : setwatch::frames) {
        int count = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if ((x == 0 || y == 0 || x == w - 1 || y == h - 1) && f.shown[(size_t)y * w + x]) count++;
        border.push_back(count);
    }
    // The top centre pixel, then five more a frame, round all four corners, until the
    // whole border (196 pixels) is swept; the point stops one pixel past the top centre
    // (pixel 197 of its way round) and the frame after that stop sweeps the last slice,
    // from where the point was to there.
    const int perimeter = 2 * (w + h) - 4;
    ASSERT_EQ((int)border.size(), (perimeter + 1) / step + 1);
    for (size_t k = 0; k < border.size(); k++) EXPECT_EQ(border[k], std::min(1 + step * (int)(k + 1), perimeter)) << k;
}

// The strange push on a work set shows each frame's comb: odd rows come in from the
// left edge, even rows from the right, p = 2, 4, ... columns of each.
namespace combwatch {
std::vector<std::string> masks;
void Observe(const lvTransition *t, int32_t, void *)
{
    std::string m;
    for (int y = 0; y < t->height; y++)
        for (int x = 0; x < t->width; x++) m += ReadBitmapPixel(t->workSet->mask, x, y, 1) ? '1' : '0';
    masks.push_back(m);
}
}  // namespace combwatch

TEST(EffectGeometry, StrangePushCombsAWorkSetEveryFrame)
{
    const int W = 8, H = 6;
    for (bool reverse : {false, true}) {
        combwatch::masks.clear();
        MaskSetRun run(99, W, H, 2, reverse, combwatch::Observe);
        EXPECT_EQ(run.code, 0);
        ASSERT_EQ(combwatch::masks.size(), 4u);
        for (int k = 0; k < 4; k++) {
            int p = reverse ? W - 2 * (k + 1) : 2 * (k + 1);
            std::string want;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) want += (y % 2 ? x < p : x >= W - p) ? '1' : '0';
            EXPECT_EQ(combwatch::masks[k], want) << (reverse ? "hidden " : "shown ") << k;
        }
    }
}

// A failing step ends a run with its error instead of being called again forever.
TEST(EffectDriver, AFailingStepEndsTheRun)
{
    static int calls;
    calls = 0;
    lvTransition t;
    std::memset(&t, 0, sizeof t);
    t.width = t.height = 4;
    lvEffectWorkSet set = {};
    t.workSet = &set;
    t.stepRoutine = [](lvTransition *tr, int32_t *) -> int {
        calls++;
        if (tr->runState == 0) return 0;
        return calls == 3 ? ERR_MEM : (tr->frameIndex++, 0);
    };
    EXPECT_EQ(RunPreparedTransition(&t), ERR_MEM);
    EXPECT_EQ(calls, 3);
}

// Seeking to frame f and stepping once draws what f + 1 steps draw.
TEST(EffectDriver, SeekThenStepEqualsSteppingThrough)
{
    for (int id : {0, 14, 24, 27, 28, 29, 31, 35, 42, 93}) {
        WorkSetRun whole(id, 24, 18, 1);
        int32_t frames = whole.t.frameCount;
        for (int32_t f : {0, 1, frames / 2, frames - 2}) {
            if (f < 0 || f + 1 >= frames) continue;
            // The reference: f + 1 frames into a fresh set.
            auto snapshot = [](lvEffectWorkSet &set, int w, int h) {
                std::vector<uint32_t> out;
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) out.push_back(ReadBitmapPixel(set.mask, x, y, 1));
                return out;
            };
            auto make = [&](lvTransition &t, lvEffectWorkSet &set) {
                std::memset(&t, 0, sizeof t);
                t.effect = id, t.width = 24, t.height = 18, t.speed = t.step = 1, t.parameter = 2;
                t.transparentPen = -1;
                t.newRgb = AllocRgbBitmap(24, 18, 0, nullptr);
                t.ownsRgb = 1;
                set = {};
                set.rgb = AllocRgbBitmap(24, 18, 0, nullptr);
                set.mask = AllocMaskBitmap(nullptr, 24, 18, 1, nullptr, 0);
                t.workSet = &set;
                ASSERT_EQ(LookupEffectRoutines(id, &t.stepRoutine, &t.cleanupRoutine), 0);
                int32_t none = 0;
                ASSERT_EQ(t.stepRoutine(&t, &none), 0);
                t.runState = 1;
            };
            lvTransition a, b;
            lvEffectWorkSet sa, sb;
            make(a, sa);
            for (int32_t i = 0; i <= f; i++) {
                int32_t done = 0;
                ASSERT_EQ(a.stepRoutine(&a, &done), 0);
            }
            make(b, sb);
            int32_t done = 0;
            ASSERT_EQ(b.stepRoutine(&b, &done), 0);  // something drawn first, then seek back
            ASSERT_EQ(SeekTransition(f, &b, 1), 0);
            ASSERT_EQ(b.stepRoutine(&b, &done), 0);
            EXPECT_EQ(snapshot(sa, 24, 18), snapshot(sb, 24, 18)) << id << " frame " << f;
            EXPECT_EQ(a.frameIndex, b.frameIndex);
            for (lvTransition *t : {&a, &b}) ReleaseTransitionState(t, 1);
            for (lvEffectWorkSet *s : {&sa, &sb}) FreeBitmapHandle(s->rgb), FreeBitmapHandle(s->mask);
        }
    }
}

}  // namespace

// ---- Every built effect on a headless display ------------------------------------------------

#include "images/lvbgpic.h"
#include "images/lvbrush.h"
#include "raster/lvimage.h"
#include "tests/fx/pixel_scan.h"
#include "tests/ui/headless_displays.h"
#include "text/lvtextlib.h"
#include "text/lvtextobject.h"

namespace {

// Palette pictures: old pens 0-3, new pens 4-7 of one palette.
int OldPen(int x, int y) { return (x + y) % 4; }
int NewPen(int x, int y) { return 4 + (x * y + x) % 4; }
// The palette of the old pens (0-3) and the new ones (4-7), and the same colours in the
// opposite order: a picture in it has other pens for the same colours.
uint32_t PaletteColour(int pen) { return (uint32_t)((pen & 7) * 0x1F2F3F); }
uint32_t ReversedColour(int pen) { return PaletteColour(7 - pen); }
lvBGPic *PenBGPic(int number, int w, int h, int (*pen)(int, int), uint32_t (*colour)(int) = PaletteColour)
{
    lvBitMapHandle *pens = AllocChunkyBitmap(w, h, 1);
    auto *palette = static_cast<uint32_t *>(AllocMemory(1024, 1));
    EXPECT_TRUE(pens && palette);
    for (int i = 0; i < 8; i++) palette[i] = 0xFF000000u | colour(i);
    std::vector<uint8_t> bytes((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) bytes[(size_t)y * w + x] = (uint8_t)pen(x, y);
    EXPECT_TRUE(CopyBytesToPlane(pens, bytes.data(), w, h));
    lvBGPicFill fill = {};
    lvObjectId id = {number, nullptr};
    lvBGPic *out = nullptr;
    EXPECT_EQ(NewBGPicRecord(&id, 0, w, h, w, nullptr, nullptr, nullptr, -1, nullptr, nullptr, pens, 8, palette,
                             &fill, nullptr, 0, nullptr, &out),
              0);
    return out;
}

// The pen at x, y of a chunky plane.
int PenAt(lvBitMapHandle *plane, int x, int y)
{
    uint8_t *pixels = nullptr;
    int rowBytes = 0;
    uintptr_t token = plane ? GetPlanePixels(plane, &pixels, &rowBytes, 0) : 0;
    if (!token) return -1;
    int pen = pixels[(size_t)y * rowBytes + x];
    ReleasePlanePixels(token);
    return pen;
}

// Every frame of a palette display's picture buffer holds only old or new pens, and a
// pen once new stays new.
struct PenWatch {
    lvDisplay *d;
    int w, h, frames = 0, failures = 0;
    std::vector<uint8_t> seen;
    bool checkFrames = true;  // off for effects that show other pixels between the ends
    static void Observe(const lvTransition *, int32_t, void *user)
    {
        auto *self = static_cast<PenWatch *>(user);
        self->frames++;
        if (!self->checkFrames) return;
        for (int y = 0; y < self->h && self->failures < 3; y++)
            for (int x = 0; x < self->w; x++) {
                int pen = PenAt(self->d->pictureBuffer.chunky, x, y);
                bool isNew = pen == NewPen(x, y);
                uint8_t &s = self->seen[(size_t)y * self->w + x];
                if ((!isNew && pen != OldPen(x, y)) || (s && !isNew)) {
                    ADD_FAILURE() << "frame " << self->frames << " pen " << pen << " at " << x << "," << y;
                    self->failures++;
                    break;
                }
                s = isNew;
            }
    }
};

// Effects that move, mix, tint or pixelate the pictures show other pixels between the
// first frame and the last.
bool ShowsOtherPixels(int id)
{
    return InRanges({{47, 81}, {84, 87}, {99, 104}, {111, 112}, {115, 138}}, id);
}

// The PALETTE_ objects are shown on a palette display: colours of its palette (pens 4-7)
// or, for the pen brush, the same colours under other pens of another palette.
enum Target {
    BGPIC, PALETTE_BGPIC, MASKED_BRUSH, ALPHA_BRUSH, TEXT_OBJECT, BGPIC_PART,
    PALETTE_MASKED_BRUSH, PALETTE_ALPHA_BRUSH, PALETTE_TEXT_OBJECT, PALETTE_BGPIC_PART, PALETTE_PEN_BRUSH
};
const char *const TargetNames[] = {"BGPic", "palette BGPic", "masked brush", "alpha brush", "text object",
                                   "BGPic part", "masked brush on pens", "alpha brush on pens",
                                   "text object on pens", "BGPic part on pens", "remapped pen brush on pens"};
int NewPenReversed(int x, int y) { return 7 - NewPen(x, y); }
// The new pens' colours, as an RGB picture on a palette display would carry them.
uint32_t NewPenColour(int x, int y) { return PaletteColour(NewPen(x, y)); }
uint32_t ShiftedNewPenColour(int x, int y) { return x && y ? NewPenColour(x - 1, y - 1) : 0x123456; }

// The old picture (red channel full) and the new one (red channel empty): every pixel of
// the two differs.
uint32_t OldPixel(int x, int y) { return 0xFF0000u | ((x & 0xFF) << 8) | (y & 0xFF); }
uint32_t NewPixel(int x, int y) { return ((y * 3 & 0xFF) << 8) | (x * 5 & 0xFF); }
bool MaskVisible(int x, int y) { return (x + y) % 3 != 0; }
bool AlphaOpaque(int x, int y) { return (x * y) % 4 != 1; }

lvBitMapHandle *PatternBitmap(int w, int h, uint32_t (*pixel)(int, int), int dx = 0, int dy = 0)
{
    std::vector<uint32_t> argb((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) argb[(size_t)y * w + x] = 0xFF000000u | pixel(x + dx, y + dy);
    lvBitMapHandle *rgb = nullptr;
    EXPECT_EQ(BitmapFromArgb(argb.data(), -1, w, h, w, 0, 0, nullptr, &rgb, nullptr, nullptr), 0);
    return rgb;
}

lvBGPic *PatternBGPic(int number, int w, int h, uint32_t (*pixel)(int, int))
{
    lvObjectId id = {number, nullptr};
    lvBGPic *out = nullptr;
    EXPECT_EQ(NewBGPicRecord(&id, 0, w, h, w, nullptr, PatternBitmap(w, h, pixel), nullptr, -1, nullptr, nullptr,
                             nullptr, 24, nullptr, nullptr, nullptr, 0, nullptr, &out),
              0);
    return out;
}

// A run of effect on the object at x, y (BGPics keep the display where it is).
lvTransition Request(lvState *L, int kind, lvObjectId id, int effect, int step, int x = 0, int y = 0)
{
    lvTransition t;
    std::memset(&t, 0, sizeof t);
    t.state = L;
    t.kind = kind;
    t.objectId = id;
    t.effect = effect;
    t.step = step;
    t.x = x, t.y = y;
    t.newDisplayX = t.newDisplayY = LV_NOPOSITION;
    return t;
}

struct EffectCase {
    Target target;
    int width, height, speed;
};

// The effects that only ever draw pixels of the new picture where they belong.

class EffectsOnDisplay : public HeadlessDisplays, public ::testing::WithParamInterface<int> {
protected:
    lvDisplay *d = nullptr;
    int DW = 0, DH = 0;           // display (old BGPic) size
    int X = 0, Y = 0;             // where an object lands
    std::vector<uint32_t> old, expected;
    std::vector<uint8_t> seen;    // pixels that showed the new picture
    int frames = 0, doneAt = -1, failures = 0;
    std::string what;
    bool keepHashes = false;
    bool hashWindow = false;      // each frame's hash takes the window's picture too
    bool onlyOldOrNew = true;     // every frame holds only old or new pixels

    void OpenDisplay(int w, int h)
    {
        PatternBGPic(100, w, h, OldPixel);
        OpenDisplayOn100(w, h);
    }
    // A display showing BGPic 100, which the caller made.
    void OpenDisplayOn100(int w, int h)
    {
        InstallImagingServices();  // the polygon filler of the shape effects
        DW = w, DH = h;
        lvDisplayRequest request;
        InitDisplayRequest(&request);
        request.width = w, request.height = h;
        request.bgpicGiven = 1;
        request.bgpic = {100, nullptr};
        ASSERT_EQ(CreateDisplayFromRequest(L, 1, 0, &request, &d), 0);
        FreeDisplayRequest(&request);
        ASSERT_EQ(RealizeDisplay(L, d, 0), 0);
        SetCurrentDisplay(d);
        SetVWaitEnabled(0);
    }
    void CloseDisplay()
    {
        SetCurrentDisplay(nullptr);
        ShutdownDisplays(L);
        FreeAllBGPics();
        FreeAllBrushes(L);
        if (GetTextLibrary()->open) CloseTextEngine();
        d = nullptr;
    }
    // The colours of a display buffer into out, which keeps its storage from one call to
    // the next: a picture made anew per frame is fresh pages each time in the checked builds.
    void ReadInto(lvBitMapHandle *b, std::vector<uint32_t> &out)
    {
        out.resize((size_t)DW * DH);
        EXPECT_TRUE(ReadBitmapRectArgbInto(b, 0, 0, DW, DH, 0, out.data())) << what;
        KeepColours(out.data(), out.size());
    }
    std::vector<uint32_t> Read(lvBitMapHandle *b)
    {
        std::vector<uint32_t> out;
        ReadInto(b, out);
        return out;
    }
    std::vector<uint32_t> frameWords;  // the shown picture of the frame being looked at
    static void Observe(const lvTransition *t, int32_t done, void *user)
    {
        auto *self = static_cast<EffectsOnDisplay *>(user);
        self->Frame(t, done);
    }
    std::vector<uint64_t> hashes;  // of each frame's picture
    std::vector<uint32_t> windowWords;
    std::vector<int> ids;          // the effect each frame ran
    int frameCount = 0;
    void Frame(const lvTransition *t, int32_t done)
    {
        frameCount = t->frameCount;
        if (done) doneAt = frames;
        frames++;
        frameCount = t->frameCount;
        bool read = false;
        if (keepHashes) {
            ReadInto(d->pictureBuffer.rgb, frameWords), read = true;
            uint64_t hash = HashPixels(frameWords.data(), frameWords.size());
            if (hashWindow) {
                windowWords.resize((size_t)DW * DH);
                EXPECT_EQ(WindowOps()->ReadWindowFrame(d->window, windowWords.data(), DW, DH), 0) << what;
                KeepColours(windowWords.data(), windowWords.size());
                hash = HashPixels(windowWords.data(), windowWords.size(), hash);
            }
            hashes.push_back(hash);
            ids.push_back(t->effect);
        }
        // Large pictures are looked at in a sample of their frames (and always the last).
        // Only wipes keep every pixel old or new: the others move, scale or smear them.
        int stride = DW * DH > 20000 ? 8 : 1;
        if (failures > 3 || (!done && (frames - 1) % stride) || !onlyOldOrNew) return;
        if (!read) ReadInto(d->pictureBuffer.rgb, frameWords);
        const uint32_t *frame = frameWords.data();
        bool final = true;
        size_t i = 0;
        const int broke = ScanOldOrNew(frame, old.data(), expected.data(), seen.data(), (size_t)DW * DH, &final, &i);
        if (broke == SCAN_NEITHER) {
            ADD_FAILURE() << what << " frame " << frames << ": pixel " << i % DW << "," << i / DW
                          << " neither old nor new: " << std::hex << (frame[i] & 0xFFFFFF) << " old " << old[i]
                          << " new " << expected[i] << std::dec;
        } else if (broke == SCAN_WENT_BACK) {
            ADD_FAILURE() << what << " frame " << frames << ": pixel " << i % DW << "," << i / DW << " went back";
        }
        if (broke != SCAN_OK) {
            failures++;
            return;
        }
        // The effect itself completes the picture: its last frame is the new picture.
        if (done && !final) {
            ADD_FAILURE() << what << " the last frame is not the new picture";
            failures++;
        }
    }
    void Run(const EffectCase &c, int id)
    {
        what = std::string(TargetNames[c.target]) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) +
               " speed " + std::to_string(c.speed) + " id " + std::to_string(id);
        bool object = c.target != BGPIC && c.target != PALETTE_BGPIC;
        bool pens = c.target == PALETTE_BGPIC || c.target >= PALETTE_MASKED_BRUSH;
        // The object as on an RGB display; on pens its colours are the display palette's.
        Target shape = c.target;
        switch (c.target) {
        case PALETTE_MASKED_BRUSH: shape = MASKED_BRUSH; break;
        case PALETTE_ALPHA_BRUSH: shape = ALPHA_BRUSH; break;
        case PALETTE_TEXT_OBJECT: shape = TEXT_OBJECT; break;
        case PALETTE_BGPIC_PART: shape = BGPIC_PART; break;
        default: break;
        }
        uint32_t (*newPixel)(int, int) = pens && object ? NewPenColour : NewPixel;
        X = object ? 3 : 0, Y = object ? 2 : 0;
        int w = c.width + (object ? 6 : 0), h = c.height + (object ? 5 : 0);
        if (pens) {
            PenBGPic(100, w, h, OldPen);
            OpenDisplayOn100(w, h);
        } else {
            OpenDisplay(w, h);
        }
        if (HasFatalFailure()) return;
        ReadInto(d->pictureBuffer.rgb, old);
        expected = old;
        // On pens: the pens both buffers end with.
        std::vector<int> expectedPens((size_t)w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) expectedPens[(size_t)y * w + x] = OldPen(x, y);
        auto expect = [&](int x, int y, uint32_t colour, int pen) {
            expected[(size_t)(y + Y) * w + x + X] = colour;
            expectedPens[(size_t)(y + Y) * w + x + X] = pen;
        };
        lvTransition t;
        std::memset(&t, 0, sizeof t);
        t.state = L;
        t.effect = id;
        t.step = c.speed;
        t.parameter = -1;
        t.x = X, t.y = Y;
        t.newDisplayX = t.newDisplayY = LV_NOPOSITION;
        int savedMode = RasterState.paletteMode;
        switch (shape) {
        case BGPIC: {
            PatternBGPic(101, w, h, NewPixel);
            t.kind = FXKIND_BGPIC;
            t.objectId = {101, nullptr};
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) expected[(size_t)y * w + x] = NewPixel(x, y);
            break;
        }
        case PALETTE_BGPIC: {
            // The new palette holds the old colours under other pens: the old view is
            // mapped to them and keeps its colours until the effect covers it.
            PenBGPic(101, w, h, NewPenReversed, ReversedColour);
            t.kind = FXKIND_BGPIC;
            t.objectId = {101, nullptr};
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    expected[(size_t)y * w + x] = PaletteColour(NewPen(x, y));
                    expectedPens[(size_t)y * w + x] = NewPenReversed(x, y);
                }
            break;
        }
        case MASKED_BRUSH:
        case ALPHA_BRUSH: {
            bool masked = shape == MASKED_BRUSH;
            lvBitMapHandle *mask = nullptr, *alpha = nullptr;
            if (masked) {
                mask = AllocMaskBitmap(nullptr, c.width, c.height, 1, nullptr, 0);
                for (int y = 0; y < c.height; y++)
                    for (int x = 0; x < c.width; x++)
                        if (MaskVisible(x, y)) PlotBitmapPixel(mask, x, y, MASKVISIBLE, 1);
            } else {
                std::vector<uint8_t> bytes((size_t)c.width * c.height);
                for (int y = 0; y < c.height; y++)
                    for (int x = 0; x < c.width; x++) bytes[(size_t)y * c.width + x] = AlphaOpaque(x, y) ? 255 : 0;
                alpha = AllocAlphaBitmap(c.width, c.height, 1, nullptr, 0);
                ASSERT_TRUE(CopyBytesToPlane(alpha, bytes.data(), c.width, c.height));
            }
            lvObjectId id2 = {7, nullptr};
            lvBrush *brush = nullptr;
            ASSERT_EQ(NewBrushRecord(&id2, 0, c.width, c.height, c.width, 0, nullptr,
                                     PatternBitmap(c.width, c.height, newPixel), -1, mask, alpha, nullptr,
                                     masked ? 24 : 32, nullptr, nullptr, nullptr, 0, nullptr, &brush),
                      0);
            t.kind = FXKIND_BRUSH;
            t.objectId = id2;
            for (int y = 0; y < c.height; y++)
                for (int x = 0; x < c.width; x++)
                    if (masked ? MaskVisible(x, y) : AlphaOpaque(x, y)) expect(x, y, newPixel(x, y), NewPen(x, y));
            break;
        }
        case PALETTE_PEN_BRUSH: {
            // Pens of another palette showing the display palette's colours, remapped on
            // the way; one of them is transparent.
            RasterState.paletteMode = PALETTEMODE_REMAP;
            const int clear = 7 - 5;
            lvBitMapHandle *brushPens = AllocChunkyBitmap(c.width, c.height, 1);
            auto *palette = static_cast<uint32_t *>(AllocMemory(1024, 1));
            ASSERT_TRUE(brushPens && palette);
            for (int i = 0; i < 8; i++) palette[i] = 0xFF000000u | ReversedColour(i);
            std::vector<uint8_t> bytes((size_t)c.width * c.height);
            for (int y = 0; y < c.height; y++)
                for (int x = 0; x < c.width; x++) {
                    bytes[(size_t)y * c.width + x] = (uint8_t)NewPenReversed(x, y);
                    if (NewPenReversed(x, y) != clear) expect(x, y, NewPenColour(x, y), NewPen(x, y));
                }
            ASSERT_TRUE(CopyBytesToPlane(brushPens, bytes.data(), c.width, c.height));
            lvObjectId id2 = {7, nullptr};
            ASSERT_EQ(NewBrushRecord(&id2, 0, c.width, c.height, c.width, 0, nullptr, nullptr, clear, nullptr, nullptr,
                                     brushPens, 8, palette, nullptr, nullptr, 0, nullptr, nullptr),
                      0);
            t.kind = FXKIND_BRUSH;
            t.objectId = id2;
            break;
        }
        case TEXT_OBJECT: {
            // A text object's image is colours with coverage: the pattern stands in for
            // laid-out text, opaque where AlphaOpaque holds, clear elsewhere.
            if (!GetTextLibrary()->open) {
                ASSERT_EQ(OpenTextEngine(nullptr, nullptr), 0);
            }
            std::string text = "T";
            lvTextOptions options;
            InitTextOptions(&options, 1);
            options.text = text.data();
            options.length = text.size();
            lvTextObject *o = nullptr;
            ASSERT_EQ(CreateTextObjectRecord(&GetTextLibrary()->fonts, GetTextLibrary()->currentFont, 9, false,
                                             options, &o),
                      0);
            lvTextImage &im = o->image;
            im.width = c.width, im.height = c.height;
            im.rgb.assign((size_t)c.width * c.height, 0);
            im.alpha.assign((size_t)c.width * c.height, 0);
            im.leftExtension = im.topExtension = 0;
            for (int y = 0; y < c.height; y++)
                for (int x = 0; x < c.width; x++) {
                    im.rgb[(size_t)y * c.width + x] = 0xFF000000u | newPixel(x, y);
                    im.alpha[(size_t)y * c.width + x] = AlphaOpaque(x, y) ? 255 : 0;
                    if (AlphaOpaque(x, y)) expect(x, y, newPixel(x, y), NewPen(x, y));
                }
            t.kind = FXKIND_TEXTOBJECT;
            t.objectId = {9, nullptr};
            break;
        }
        case BGPIC_PART: {
            // The part starts one pixel in: its pattern is shifted back by one.
            if (pens) PatternBGPic(102, c.width + 2, c.height + 2, ShiftedNewPenColour);
            else PatternBGPic(102, c.width + 2, c.height + 2, NewPixel);
            t.kind = FXKIND_BGPICPART;
            t.objectId = {102, nullptr};
            t.partX = 1, t.partY = 1, t.width = c.width, t.height = c.height;
            for (int y = 0; y < c.height; y++)
                for (int x = 0; x < c.width; x++) {
                    if (pens) expect(x, y, NewPenColour(x, y), NewPen(x, y));
                    else expect(x, y, NewPixel(x + 1, y + 1), 0);
                }
            break;
        }
        default: FAIL() << what;
        }
        seen.assign(old.size(), 0);
        frames = 0, doneAt = -1, failures = 0;
        SetTransitionFrameObserver(Observe, this);
        lvTransition request = t;
        int code = RunTransition(&request);
        RasterState.paletteMode = savedMode;
        ASSERT_EQ(code, 0) << what;
        SetTransitionFrameObserver(nullptr, nullptr);
        EXPECT_GT(frames, 0) << what;
        EXPECT_EQ(frames, frameCount) << what;
        EXPECT_EQ(doneAt, frames - 1) << what;
        // The display, both buffers and the window end with the expected picture.
        ReadInto(d->pictureBuffer.rgb, frameWords);
        EXPECT_EQ(frameWords, expected) << what;
        if (pens) {
            for (lvBitMapHandle *plane : {d->pictureBuffer.chunky, d->backgroundBuffer.chunky})
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++)
                        ASSERT_EQ(PenAt(plane, x, y), expectedPens[(size_t)y * w + x])
                            << what << " at " << x << "," << y;
        } else {
            ReadInto(d->backgroundBuffer.rgb, frameWords);
            EXPECT_EQ(frameWords, expected) << what;
        }
        frameWords.resize((size_t)DW * DH);
        ASSERT_EQ(WindowOps()->ReadWindowFrame(d->window, frameWords.data(), DW, DH), 0);
        KeepColours(frameWords.data(), frameWords.size());
        EXPECT_EQ(frameWords, expected) << what;
        CloseDisplay();
    }
};

// The fixture with whole-run helpers for the pixel tests of single effects.
class EffectsOnDisplayAccess : public EffectsOnDisplay {
public:
    using EffectsOnDisplay::Read;
    using EffectsOnDisplay::ReadInto;
    std::vector<uint32_t> Picture() { return Read(d->pictureBuffer.rgb); }
    std::vector<std::vector<uint32_t>> RunFrames(int id, int speed, int parameter, int w, int h,
                                                 std::vector<int> *levels = nullptr, int seekAt = 0, int seekTo = 0);
};

TEST_P(EffectsOnDisplay, EveryFrameHoldsOldOrNewPixelsAndTheRunEndsOnTheNewPicture)
{
    const int id = GetParam();
    onlyOldOrNew = !ShowsOtherPixels(id);
    const std::pair<int, int> sizes[] = {{64, 48}, {63, 37}, {1, 1}, {1, 300}, {300, 1}};
    for (Target target : {BGPIC, PALETTE_BGPIC, MASKED_BRUSH, ALPHA_BRUSH, TEXT_OBJECT, BGPIC_PART,
                          PALETTE_MASKED_BRUSH, PALETTE_ALPHA_BRUSH, PALETTE_TEXT_OBJECT, PALETTE_BGPIC_PART,
                          PALETTE_PEN_BRUSH})
        for (auto size : sizes)
            for (int speed : {-1, -2, -3, 1, 10000}) {
                // Objects on pens differ from those on colours in their preparation, not
                // in how the speeds step: the slow ones are left to the colour targets.
                if (target >= PALETTE_MASKED_BRUSH && (speed == -3 || speed == 1)) continue;
                Run({target, size.first, size.second, speed}, id);
                if (HasFatalFailure()) return;
            }
    Run({BGPIC, 640, 480, -1}, id);
}

std::vector<int> BuiltIds()
{
    std::vector<int> ids;
    for (int id = 0; id < 140; id++) {
        lvEffectStep step;
        lvEffectCleanup cleanup;
        if (LookupEffectRoutines(id, &step, &cleanup) == 0) ids.push_back(id);
    }
    return ids;
}

// Old views of the other kind: the old pens stay pens when the new picture has the same
// palette; an RGB old view on a display that becomes a palette one turns into the pens
// of its colours; a palette old view on a display that becomes RGB turns into colours.
// Every frame of an effect that keeps to the two pictures holds only old or new pens (those
// that move, mix, tint or pixelate show other pens between the ends), and every run ends
// with the new picture.
uint32_t OldPaletteColour(int x, int y) { return PaletteColour(OldPen(x, y)); }
uint32_t NewPaletteColour(int x, int y) { return PaletteColour(NewPen(x, y)); }

TEST_F(EffectsOnDisplay, OldViewsTakeTheKindOfTheDisplaysBuffers)
{
    for (int id : BuiltIds()) {
        SCOPED_TRACE(id);
        onlyOldOrNew = !ShowsOtherPixels(id);
        for (auto size : {std::pair<int, int>{24, 16}, {1, 9}})
            for (bool rgbOld : {false, true}) {
                SCOPED_TRACE(std::string(rgbOld ? "RGB" : "palette") + " old view " + std::to_string(size.first) +
                             "x" + std::to_string(size.second));
                const int w = size.first, h = size.second;
                if (rgbOld) PatternBGPic(100, w, h, OldPaletteColour);
                else PenBGPic(100, w, h, OldPen);
                PenBGPic(101, w, h, NewPen);
                OpenDisplayOn100(w, h);
                if (HasFatalFailure()) return;
                ASSERT_EQ(IsPaletteDisplay(d), !rgbOld);
                PenWatch watch{d, w, h, 0, 0, std::vector<uint8_t>((size_t)w * h, 0), onlyOldOrNew};
                lvTransition t = Request(L, FXKIND_BGPIC, {101, nullptr}, id, -1);
                t.parameter = -1;
                SetTransitionFrameObserver(PenWatch::Observe, &watch);
                EXPECT_EQ(RunTransition(&t), 0);
                SetTransitionFrameObserver(nullptr, nullptr);
                EXPECT_GT(watch.frames, 0);
                ASSERT_TRUE(IsPaletteDisplay(d));
                for (lvBitMapHandle *plane : {d->pictureBuffer.chunky, d->backgroundBuffer.chunky})
                    for (int y = 0; y < h; y++)
                        for (int x = 0; x < w; x++) ASSERT_EQ(PenAt(plane, x, y), NewPen(x, y)) << x << "," << y;
                CloseDisplay();
            }
        // A palette display that becomes an RGB one shows the old colours until covered.
        PenBGPic(100, 24, 16, OldPen);
        PatternBGPic(101, 24, 16, NewPaletteColour);
        OpenDisplayOn100(24, 16);
        old = Read(d->pictureBuffer.rgb);
        expected.resize(old.size());
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 24; x++) expected[(size_t)y * 24 + x] = NewPaletteColour(x, y);
        seen.assign(old.size(), 0);
        frames = 0, doneAt = -1, failures = 0;
        what = "palette to RGB";
        lvTransition t = Request(L, FXKIND_BGPIC, {101, nullptr}, id, -1);
        t.parameter = -1;
        SetTransitionFrameObserver(Observe, this);
        EXPECT_EQ(RunTransition(&t), 0);
        SetTransitionFrameObserver(nullptr, nullptr);
        EXPECT_FALSE(IsPaletteDisplay(d));
        EXPECT_EQ(Read(d->pictureBuffer.rgb), expected);
        EXPECT_EQ(Read(d->backgroundBuffer.rgb), expected);
        CloseDisplay();
    }
}

// One seed gives the same frames: the random stripe thickness and the random pick come
// from the run's generator. Each frame is one window request that shows the rectangles
// the frame changed (the stripes' two bands, not the span between them).
TEST_F(EffectsOnDisplay, OneSeedReproducesEveryFrameAndEachFramePresentsOnce)
{
    keepHashes = true;
    for (int id : {0, 140, 82, 139, 116, 117}) {
        onlyOldOrNew = !ShowsOtherPixels(id);
        std::vector<uint64_t> first;
        std::vector<int> firstIds;
        for (int round = 0; round < 2; round++) {
            hashes.clear();
            ids.clear();
            SeedRandom48(4242);
            {
                std::lock_guard<std::mutex> hold(presentedLock);
                presented.clear();
                presentRequests = 0;
            }
            Run({MASKED_BRUSH, 40, 30, -1}, id);
            size_t presents;
            int64_t area = 0;
            {
                std::lock_guard<std::mutex> hold(presentedLock);
                presents = (size_t)presentRequests;
                for (const lvPresented &p : presented) area += (int64_t)p.width * p.height;
            }
            EXPECT_LE(presents, (size_t)frames + 2) << id;
            // The puzzle's tiles past the right and bottom edges draw nothing, so show nothing.
            if (id != 82) {
                EXPECT_GE(presents, (size_t)frames) << id;
            }
            // Stripes one pixel thick at most need their two bands a frame; the span
            // between them would be a quarter of every frame's picture on average.
            if (id == 0) {
                EXPECT_LT(area, (int64_t)frames * 40 * 30 / 4);
            }
            if (round == 0) first = hashes, firstIds = ids;
        }
        EXPECT_EQ(hashes, first) << id;
        EXPECT_EQ(ids, firstIds) << id;
        ASSERT_FALSE(ids.empty());
        EXPECT_NE(ids[0], 140);
    }
}

// On a work set (pixels with an alpha plane, or with a mask) the four effects leave the
// pixels and the opacity they left when each frame's tint and shape went through a copy
// of the whole picture: every frame hashed, shown and hidden.
TEST(EffectGeometry, FadeBlendSunAndStarFillAWorkSetAsPinned)
{
    InstallImagingServices();  // the polygon filler
    const int w = 150, h = 110;
    struct Seen {
        uint64_t hash = 1469598103934665603ull;
        int frames = 0;
        static void Observe(const lvTransition *t, int32_t, void *user)
        {
            auto *seen = static_cast<Seen *>(user);
            const lvEffectWorkSet *set = t->workSet;
            std::vector<uint32_t> pixels((size_t)t->width * t->height);
            ASSERT_TRUE(ReadBitmapRectArgbInto(set->rgb, 0, 0, t->width, t->height, 0, pixels.data()));
            KeepColours(pixels.data(), pixels.size());
            seen->hash = HashPixels(pixels.data(), pixels.size(), seen->hash);
            lvBitMapHandle *plane = set->alpha ? set->alpha : set->mask;
            uint8_t *bytes = nullptr;
            int rowBytes = 0;
            if (uintptr_t token = GetPlanePixels(plane, &bytes, &rowBytes, 0)) {
                int used = set->alpha ? t->width : (t->width + 7) / 8;
                for (int y = 0; y < t->height; y++) seen->hash = HashBytes(bytes + (size_t)y * rowBytes, used, seen->hash);
                ReleasePlanePixels(token);
            }
            seen->frames++;
        }
    };
    const int effects[4] = {116, 117, 114, 98};
    // Alpha set shown, alpha set hidden, mask set shown, mask set hidden.
    const uint64_t pinned[4][4] = {
        {0xe51c175fdf244727ull, 0xe762a9ee47e3339bull, 0x5e9e052a59d3d811ull, 0x4c7392084287e0f9ull},
        {0x06068d512359145full, 0x06068d512359145full, 0xab78092a09a94a31ull, 0x78794d02d29726ceull},
        {0x4baddcb88a3b8373ull, 0x4baddcb88a3b8373ull, 0x5f75d6b5d32e9ebfull, 0x4528f882d443dd63ull},
        {0x5fa1a77ba0e5b1a3ull, 0x5fa1a77ba0e5b1a3ull, 0xca2129a018957877ull, 0x82aefa1137a85c99ull},
    };
    for (int k = 0; k < 4; k++)
        for (int variant = 0; variant < 4; variant++) {
            bool alpha = variant < 2, reverse = variant % 2;
            lvTransition t;
            std::memset(&t, 0, sizeof t);
            t.effect = effects[k], t.width = w, t.height = h, t.speed = t.step = -1, t.parameter = 0x3C7A15;
            t.reverse = reverse;
            t.transparentPen = -1;
            t.newRgb = PatternBitmap(w, h, NewPixel);
            t.ownsRgb = 1;
            lvEffectWorkSet set = {};
            set.rgb = PatternBitmap(w, h, OldPixel);
            if (alpha) {
                set.alpha = AllocAlphaBitmap(w, h, 1, nullptr, 0);
                FillBytePlaneRect(set.alpha, 0, 0, w, h, 255);
            } else {
                set.mask = AllocMaskBitmap(nullptr, w, h, 1, nullptr, 0);
                FillMaskRect(set.mask, 0, 0, w, h, MASKVISIBLE);
            }
            t.workSet = &set;
            Seen seen;
            SetTransitionFrameObserver(Seen::Observe, &seen);
            EXPECT_EQ(RunPreparedTransition(&t), 0);
            SetTransitionFrameObserver(nullptr, nullptr);
            EXPECT_EQ(seen.hash, pinned[variant][k]) << effects[k] << " variant " << variant << ", " << seen.frames
                                                     << " frames";
            ReleaseTransitionState(&t, 1);
            for (lvBitMapHandle *b : {set.rgb, set.alpha, set.mask}) FreeBitmapHandle(b);
        }
}

// The fade, the blend, the sun and the star draw the very frames they drew when every
// frame was composed in a canvas and copied on: each frame's picture buffer and window,
// hashed in turn, on every kind of target, with pictures small enough for one thread and
// large enough for the row bands. Runs that differ by a single pixel of a single frame
// differ here.
TEST_F(EffectsOnDisplay, FadeBlendSunAndStarDrawPinnedFrames)
{
    keepHashes = hashWindow = true;
    struct Pin {
        Target target;
        int w, h, speed;
        uint64_t hashes[4];  // FADE, BLEND, SUN, STAR
    };
    const int effects[4] = {116, 117, 114, 98};
    const Pin pins[] = {
        {BGPIC, 64, 48, -1, {0x7169baa9ac8ace75ull, 0x2fc58d22a02736aeull, 0x009928cbe59f702eull, 0xcf3fcecf590fdf97ull}},
        {BGPIC, 61, 37, 23, {0x8ae63926bf0f1564ull, 0xa6393c6544bd55f9ull, 0xf0c63ae548dc1545ull, 0xf1dedfff4cf705e5ull}},
        {BGPIC, 400, 300, 60, {0xc9dc291a9ab77b2dull, 0x4fa1f3fcb605e189ull, 0x4f61f74b4f169698ull, 0xf0363adb34c83455ull}},
        {PALETTE_BGPIC, 40, 30, -1, {0x9a34820d8c9973d0ull, 0xaec2e1ad941acebbull, 0x73c70c1d3d860f56ull, 0x810a602af930b83dull}},
        {MASKED_BRUSH, 40, 30, -1, {0x03e8ecf345926eb3ull, 0xef145b6f3e9a8ff7ull, 0xbf838c95151713c4ull, 0xf85733e5327b15e9ull}},
        {ALPHA_BRUSH, 40, 30, -1, {0x80bf4db832e1c597ull, 0x6ab5fd4cddd452d4ull, 0xc6add0a774f54d06ull, 0x182a582768e9ab0eull}},
        {ALPHA_BRUSH, 300, 260, 50, {0xda175ccc8fb9e45aull, 0xc432ef04edab013cull, 0x2cb5008daff27389ull, 0xcde465265e46a40cull}},
        {TEXT_OBJECT, 33, 21, 40, {0x16d38e455f8a479aull, 0x73ac168fed681d4bull, 0x2483666008115c48ull, 0x5497cebf6ef292dcull}},
        {BGPIC_PART, 40, 30, -1, {0x8d9ef96e29f1b642ull, 0x6b9e7d2714300b36ull, 0xc3c50be6f10ae535ull, 0x6c51f6cc3257b617ull}},
        {PALETTE_ALPHA_BRUSH, 40, 30, -1, {0x4513704565b76853ull, 0xf7571255fc5cb42full, 0x028eabe065c74630ull, 0x2aab684783cb7cf4ull}},
        {PALETTE_PEN_BRUSH, 40, 30, -1, {0x64c6be7b49a7d25eull, 0xb1eb49f539bf82e3ull, 0x3b71bb1aecb8185cull, 0x3dd920afe2e4f6eaull}},
    };
    for (const Pin &pin : pins)
        for (int k = 0; k < 4; k++) {
            onlyOldOrNew = !ShowsOtherPixels(effects[k]);
            hashes.clear();
            SeedRandom48(5150);
            Run({pin.target, pin.w, pin.h, pin.speed}, effects[k]);
            if (HasFatalFailure()) return;
            uint64_t run = HashBytes(reinterpret_cast<const uint8_t *>(hashes.data()), hashes.size() * 8);
            EXPECT_EQ(run, pin.hashes[k]) << what << ", " << hashes.size() << " frames";
        }
}

// The water and the strudel show the frames they showed when every frame went through a
// canvas blitted onto the display: rendered straight into the display where it may be,
// through the canvas where a shape or a palette keeps the blit's work, every frame
// hashed with the window's.
TEST_F(EffectsOnDisplay, WaterAndStrudelDrawPinnedFrames)
{
    keepHashes = hashWindow = true;
    struct Pin {
        Target target;
        int w, h, speed;
        uint64_t hashes[5];  // WATER1 to WATER4, STRUDEL
    };
    const Pin pins[] = {
        {BGPIC, 64, 48, -1, {0xf264f7b1cd3d5508ull, 0xabca1ad60823b721ull, 0xc25e76defa98153aull, 0x3ce563131ff1beb0ull, 0xb86affc64941f0a5ull}},
        {BGPIC, 61, 37, 23, {0xf5fc213ad83a5fa2ull, 0xea4c232594a1ec28ull, 0x7c9aec1164cd8423ull, 0x937073c44a4c1ee5ull, 0x27a068d3c96e9c55ull}},
        {BGPIC, 200, 150, 60, {0x021a1e373ccb1a30ull, 0xf4704e20309fc8feull, 0x4a24a8a077b1a863ull, 0x3d18565c12f2dec9ull, 0x0c9384f64e31aaf9ull}},
        {PALETTE_BGPIC, 40, 30, -1, {0x19a003b99f565ea6ull, 0x283ef8b5087fbfbfull, 0x3c6a74927d922049ull, 0x1d3c941394f6b852ull, 0x62bbbd2a0f94b4e8ull}},
        {MASKED_BRUSH, 40, 30, -1, {0x0646e3cf10d9dfebull, 0x08f1f17f0752254bull, 0x3fc96b9ba8e7c719ull, 0x90a0373ae9f016ffull, 0xf7dcbdf51ddfa540ull}},
        {ALPHA_BRUSH, 40, 30, -1, {0x05f90b86772e9b45ull, 0xaf2983e9e799f219ull, 0xd4d194b9560bc2abull, 0x91506d027c5ceb23ull, 0xda5c4177b8446580ull}},
        {BGPIC_PART, 40, 30, -1, {0x36dd03e2bf9c567dull, 0xda1ec98573827bbdull, 0xe8c6d5db1c9be68dull, 0x254d67917a637e69ull, 0xb320199f4ac969c3ull}},
    };
    for (const Pin &pin : pins)
        for (int k = 0; k < 5; k++) {
            onlyOldOrNew = !ShowsOtherPixels(134 + k);
            hashes.clear();
            SeedRandom48(5150);
            Run({pin.target, pin.w, pin.h, pin.speed}, 134 + k);
            if (HasFatalFailure()) return;
            uint64_t run = HashBytes(reinterpret_cast<const uint8_t *>(hashes.data()), hashes.size() * 8);
            EXPECT_EQ(run, pin.hashes[k]) << what << ", " << hashes.size() << " frames";
        }
}

// A BGPic with transparency cannot replace the display's picture; bad ids and options
// are refused before anything is drawn.
TEST_F(EffectsOnDisplay, RefusedRequests)
{
    OpenDisplay(20, 10);
    lvObjectId id = {103, nullptr};
    lvBitMapHandle *mask = AllocMaskBitmap(nullptr, 20, 10, 0, nullptr, 0);
    ASSERT_EQ(NewBGPicRecord(&id, 0, 20, 10, 20, nullptr, PatternBitmap(20, 10, NewPixel), nullptr, -1, mask, nullptr,
                             nullptr, 24, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
              0);
    PatternBGPic(104, 20, 10, NewPixel);
    lvObjectId alphaId = {106, nullptr};
    ASSERT_EQ(NewBGPicRecord(&alphaId, 0, 20, 10, 20, nullptr, PatternBitmap(20, 10, NewPixel), nullptr, -1, nullptr,
                             AllocAlphaBitmap(20, 10, 1, nullptr, 0), nullptr, 32, nullptr, nullptr, nullptr, 0,
                             nullptr, nullptr),
              0);
    struct Case {
        const char *what;
        int number, effect, async;
        int code;
    };
    const Case cases[] = {
        {"masked BGPic", 103, 0, 0, ERR_WRONGUSAGE},
        {"BGPic with an alpha channel", 106, 0, 0, ERR_WRONGUSAGE},
        {"id above the last", 104, 141, 0, ERR_WRONGUSAGE},
        {"a BGPic cannot wait for the script", 104, 0, 1, ERR_WRONGUSAGE},
        {"missing BGPic", 105, 0, 0, ERR_FINDBGPIC},
    };
    for (const Case &c : cases) {
        lvTransition t;
        std::memset(&t, 0, sizeof t);
        t.state = L;
        t.kind = FXKIND_BGPIC;
        t.objectId = {c.number, nullptr};
        t.effect = c.effect;
        t.async = c.async;
        t.step = -1;
        t.newDisplayX = t.newDisplayY = LV_NOPOSITION;
        EXPECT_EQ(RunTransition(&t), c.code) << c.what;
        EXPECT_EQ(d->bgpic->header.identifier, 100) << c.what;  // the display kept its picture
    }
    CloseDisplay();
}

// Out of memory at every allocation in turn: the run answers an error (nothing kept, the
// brush unlocked) until it has enough, and then ends showing the new picture.
TEST_F(EffectsOnDisplay, OutOfMemoryAtEachStepGivesAnErrorAndLeavesNothingLocked)
{
    OpenDisplay(30, 20);
    PatternBGPic(101, 30, 20, NewPixel);
    lvObjectId brushId = {7, nullptr};
    lvBrush *brush = nullptr;
    ASSERT_EQ(NewBrushRecord(&brushId, 0, 6, 5, 6, 0, nullptr, PatternBitmap(6, 5, NewPixel), -1, nullptr, nullptr,
                             nullptr, 24, nullptr, nullptr, nullptr, 0, nullptr, &brush),
              0);
    for (int kind : {FXKIND_BRUSH, FXKIND_BGPIC}) {
        int code = -1, n = 0;
        for (; n < 400 && code != 0; n++) {
            lvTransition t =
                Request(L, kind, kind == FXKIND_BRUSH ? brushId : lvObjectId{101, nullptr}, 38, -1, 2, 3);
            FailAllocMemoryAfter(n);
            code = RunTransition(&t);
            FailAllocMemoryAfter(-1);
            EXPECT_TRUE(code == 0 || code >= 1000) << kind << " after " << n << ": " << code;
            EXPECT_EQ(brush->lockCount, 0) << kind << " after " << n;
        }
        EXPECT_EQ(code, 0) << kind << " never ran";
        EXPECT_GT(n, 1) << kind;  // the run allocates: some of the attempts failed
    }
    // The last run showed the new BGPic whole, in the buffers and on the window.
    ASSERT_EQ(d->bgpic->header.identifier, 101);
    std::vector<uint32_t> expected((size_t)DW * DH);
    for (int y = 0; y < DH; y++)
        for (int x = 0; x < DW; x++) expected[(size_t)y * DW + x] = NewPixel(x, y);
    EXPECT_EQ(Read(d->pictureBuffer.rgb), expected);
    EXPECT_EQ(Read(d->backgroundBuffer.rgb), expected);
    CloseDisplay();
}

// Taking the new BGPic for a transition must not show it: until the effect's first
// frame the window shows only the old picture.
namespace grabwatch {
int framesSeen;
std::vector<int> newPixelsPerBlit;  // of each present before the first frame was observed
void Blit(lvDisplayWindow *w, const uint32_t *pixels, int rowLength, int sx, int sy, int dx, int dy, int width,
          int height)
{
    if (!framesSeen) {
        newPixelsPerBlit.push_back(0);
        for (int r = 0; r < height; r++)
            for (int c = 0; c < width; c++)
                if ((pixels[(size_t)(sy + r) * rowLength + sx + c] & 0xFFFFFF) != OldPixel(dx + c, dy + r))
                    newPixelsPerBlit.back()++;
    }
    CountingBlit(w, pixels, rowLength, sx, sy, dx, dy, width, height);
}
void BlitRects(lvDisplayWindow *w, const uint32_t *pixels, int rowLength, const lvWindowRect *rects, int count)
{
    for (int i = 0; i < count; i++)
        Blit(w, pixels, rowLength, rects[i].x, rects[i].y, rects[i].x, rects[i].y, rects[i].width, rects[i].height);
}
}  // namespace grabwatch

TEST_F(EffectsOnDisplay, TheNewBGPicIsNotShownBeforeTheFirstFrame)
{
    OpenDisplay(24, 16);
    PatternBGPic(101, 24, 16, NewPixel);
    lvWindowOps ops = *WindowOps();
    ops.BlitToWindow = grabwatch::Blit;
    ops.BlitRectsToWindow = grabwatch::BlitRects;
    SetWindowOps(&ops);
    grabwatch::framesSeen = 0;
    grabwatch::newPixelsPerBlit.clear();
    SetTransitionFrameObserver([](const lvTransition *, int32_t, void *) { grabwatch::framesSeen++; }, nullptr);
    lvTransition t = Request(L, FXKIND_BGPIC, {101, nullptr}, 30, -1);
    EXPECT_EQ(RunTransition(&t), 0);
    SetTransitionFrameObserver(nullptr, nullptr);
    EXPECT_GT(grabwatch::framesSeen, 1);
    // The last of these presents is the first frame's own (it shows before the frame is
    // observed); every one before it shows only the old picture.
    ASSERT_FALSE(grabwatch::newPixelsPerBlit.empty());
    for (size_t i = 0; i + 1 < grabwatch::newPixelsPerBlit.size(); i++)
        EXPECT_EQ(grabwatch::newPixelsPerBlit[i], 0) << "present " << i;
    EXPECT_LT(grabwatch::newPixelsPerBlit.back(), 24 * 16);
    EXPECT_EQ(d->bgpic->header.identifier, 101);
    CloseDisplay();
}

// A new BGPic of another size: the old view is scaled to it, so until the effect covers
// it the display shows the old picture stretched, not cut or shifted. An effect that is
// not for objects (PUSHLEFT) runs as HSTRIPES for a brush.
uint32_t HalvesPixel(int x, int, int width) { return x < width / 2 ? 0xFF0000u : 0x0000FFu; }
uint32_t OldHalves(int x, int y) { return HalvesPixel(x, y, 20); }

TEST_F(EffectsOnDisplay, TheOldViewIsScaledToTheNewSizeAndBackgroundEffectsBecomeStripesForObjects)
{
    PatternBGPic(100, 20, 10, OldHalves);
    OpenDisplayOn100(20, 10);
    PatternBGPic(101, 40, 20, NewPixel);
    struct Watch {
        lvDisplay *d;
        int frames;
        std::vector<int> effects;
    } watch{d, 0, {}};
    SetTransitionFrameObserver(
        [](const lvTransition *t, int32_t, void *user) {
            auto *w = static_cast<Watch *>(user);
            w->effects.push_back(t->effect);
            if (w->frames++) return;
            // REVEALLEFT's first frame uncovered columns 0 and 1 only.
            for (int y = 0; y < 20; y++)
                for (int x = 4; x < 40; x++)
                    if (x < 18 || x > 21) {
                        ASSERT_EQ(ReadBitmapPixel(w->d->pictureBuffer.rgb, x, y, 0) & 0xFFFFFF, HalvesPixel(x, y, 40))
                            << x << "," << y;
                    }
        },
        &watch);
    lvTransition t = Request(L, FXKIND_BGPIC, {101, nullptr}, 30, -1);
    EXPECT_EQ(RunTransition(&t), 0);
    EXPECT_GT(watch.frames, 1);
    lvObjectId brushId = {7, nullptr};
    ASSERT_EQ(NewBrushRecord(&brushId, 0, 6, 5, 6, 0, nullptr, PatternBitmap(6, 5, NewPixel), -1, nullptr, nullptr,
                             nullptr, 24, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
              0);
    watch.frames = 1;
    watch.effects.clear();
    t = Request(L, FXKIND_BRUSH, brushId, 78, -1, 2, 3);
    EXPECT_EQ(RunTransition(&t), 0);
    SetTransitionFrameObserver(nullptr, nullptr);
    ASSERT_FALSE(watch.effects.empty());
    for (int effect : watch.effects) EXPECT_EQ(effect, 0);
    CloseDisplay();
}

// Between frames a run lets window changes in through the runtime's event poll in its
// modal form (2: no plug-in hooks, no callbacks); a poll that reports ends the run with
// its code and a stop of the run ends it quietly, and a BGPic run still ends showing
// the new BGPic, in the background buffer as well (the crossfade, the fade and the blend
// leave it behind the shown frames until their last).
namespace pollwatch {
std::vector<int> modes;
int failAt, code, stopAt;
int Poll(lvState *, int mode)
{
    modes.push_back(mode);
    if ((int)modes.size() == stopAt) gVMRun.stopRequest.store(1);
    return (int)modes.size() == failAt ? code : 0;
}
}  // namespace pollwatch

TEST_F(EffectsOnDisplay, FramesPollTheRuntimesEventsAndAReportEndsTheRun)
{
    struct Case {
        const char *what;
        int failAt, code, stopAt;
        int result, frames;  // frames -1: all of them
    };
    const Case cases[] = {
        {"every frame polls", 0, 0, 0, 0, -1},
        {"a poll reports an error", 3, ERR_MEM, 0, ERR_MEM, 2},
        {"a quit request", 2, ERR_USERABORT, 0, ERR_USERABORT, 1},
        {"the run is stopped", 0, 0, 4, 0, 3},
    };
    for (int effect : {30, 115, 116, 117})
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", effect " + std::to_string(effect));
        OpenDisplay(40, 30);
        PatternBGPic(101, 40, 30, NewPixel);
        lvStartupHooks hooks{};
        hooks.PollRuntimeEvents = pollwatch::Poll;
        SetStartupHooks(&hooks);
        pollwatch::modes.clear();
        pollwatch::failAt = c.failAt, pollwatch::code = c.code, pollwatch::stopAt = c.stopAt;
        int frames = 0, frameCount = 0;
        struct Count {
            int *frames, *frameCount;
        } count{&frames, &frameCount};
        SetTransitionFrameObserver(
            [](const lvTransition *t, int32_t, void *user) {
                auto *n = static_cast<Count *>(user);
                ++*n->frames;
                *n->frameCount = t->frameCount;
            },
            &count);
        lvTransition t = Request(L, FXKIND_BGPIC, {101, nullptr}, effect, -1);
        EXPECT_EQ(RunTransition(&t), c.result);
        SetTransitionFrameObserver(nullptr, nullptr);
        SetStartupHooks(nullptr);
        gVMRun.stopRequest.store(0);
        EXPECT_EQ(frames, c.frames < 0 ? frameCount : c.frames);
        EXPECT_GE((int)pollwatch::modes.size(), frames);
        for (int mode : pollwatch::modes) EXPECT_EQ(mode, 2);
        // The display took the new BGPic: it shows it whole, however the run ended.
        EXPECT_EQ(d->bgpic->header.identifier, 101);
        for (lvBitMapHandle *buffer : {d->pictureBuffer.rgb, d->backgroundBuffer.rgb})
            for (int y = 0; y < 30; y += 7)
                for (int x = 0; x < 40; x += 9)
                    ASSERT_EQ(ReadBitmapPixel(buffer, x, y, 0) & 0xFFFFFF, NewPixel(x, y)) << x << "," << y;
        CloseDisplay();
    }
}

// The display's BGPic changing size mid-run: a brush run asks to start again (and does,
// from its first frame, over the new picture); a BGPic run just stops.
namespace resizewatch {
lvState *state;
int frames, firstIndex, swapAt, frameCount, done;
void Observe(const lvTransition *t, int32_t done_, void *)
{
    if (!frames) firstIndex = t->frameIndex;
    frameCount = t->frameCount, done = done_;
    if (++frames == swapAt) ShowBGPic(state, {102, nullptr}, LV_KEEPPOSITION, LV_KEEPPOSITION, 0, nullptr);
}
}  // namespace resizewatch

TEST_F(EffectsOnDisplay, ABGPicSizeChangeMidRunRestartsABrushAndStopsABGPicRun)
{
    for (int kind : {FXKIND_BRUSH, FXKIND_BGPIC}) {
        SCOPED_TRACE(kind);
        OpenDisplay(40, 30);
        PatternBGPic(101, 40, 30, NewPixel);
        PatternBGPic(102, 50, 36, NewPixel);
        lvObjectId brushId = {7, nullptr};
        lvBrush *brush = nullptr;
        ASSERT_EQ(NewBrushRecord(&brushId, 0, 12, 10, 12, 0, nullptr, PatternBitmap(12, 10, NewPixel), -1, nullptr,
                                 nullptr, nullptr, 24, nullptr, nullptr, nullptr, 0, nullptr, &brush),
                  0);
        lvTransition t = Request(L, kind, kind == FXKIND_BRUSH ? brushId : lvObjectId{101, nullptr}, 30, 1, 2, 3);
        resizewatch::state = L;
        resizewatch::frames = 0, resizewatch::swapAt = 3;
        SetTransitionFrameObserver(resizewatch::Observe, nullptr);
        lvTransition first = t;
        ASSERT_EQ(RunTransition(&first), 0);
        EXPECT_EQ(resizewatch::frames, 3);  // no frame after the change
        EXPECT_EQ(d->bgpic->header.identifier, 102);
        EXPECT_EQ(brush->lockCount, 0);
        int firstIndex = resizewatch::firstIndex;
        if (kind == FXKIND_BGPIC) {
            EXPECT_EQ(first.restart, 0);
        } else {
            ASSERT_EQ(first.restart, 1);
            // Started again, the run goes from its first frame to its end over the new picture.
            resizewatch::frames = 0, resizewatch::swapAt = -1;
            lvTransition again = t;
            ASSERT_EQ(RunTransition(&again), 0);
            EXPECT_EQ(again.restart, 0);
            EXPECT_EQ(resizewatch::firstIndex, firstIndex);
            EXPECT_EQ(resizewatch::frames, resizewatch::frameCount);
            EXPECT_EQ(resizewatch::done, 1);
            for (int y = 0; y < 10; y++)
                for (int x = 0; x < 12; x++)
                    ASSERT_EQ(ReadBitmapPixel(d->pictureBuffer.rgb, x + 2, y + 3, 0) & 0xFFFFFF, NewPixel(x, y));
        }
        SetTransitionFrameObserver(nullptr, nullptr);
        CloseDisplay();
    }
}

// ---- Effects that move, scale, fold or tile: frames drawn one by one into a work set ------

// A transition over a work set that starts as the old picture (which the transition also
// holds; hiding: as the new picture, the object shown), stepped by hand so each frame can
// be looked at.
struct Stepper {
    lvTransition t;
    lvEffectWorkSet set = {};
    int W, H, code = 0;
    Stepper(int id, int w, int h, int speed, int parameter = -1, bool reverse = false) : W(w), H(h)
    {
        std::memset(&t, 0, sizeof t);
        t.effect = id, t.width = w, t.height = h, t.speed = t.step = speed, t.parameter = parameter;
        t.reverse = reverse;
        t.transparentPen = -1, t.depth = t.oldDepth = 24;
        t.newRgb = PatternBitmap(w, h, NewPixel);
        t.ownsRgb = 1;
        t.oldRgb = PatternBitmap(w, h, OldPixel);
        // Hiding starts from the object shown whole.
        set.rgb = PatternBitmap(w, h, reverse ? NewPixel : OldPixel);
        set.mask = AllocMaskBitmap(nullptr, w, h, 1, nullptr, 0);
        if (reverse) FillMaskRect(set.mask, 0, 0, w, h, MASKVISIBLE);
        t.workSet = &set;
        EXPECT_EQ(LookupEffectRoutines(id, &t.stepRoutine, &t.cleanupRoutine), 0);
        int32_t none = 0;
        code = t.stepRoutine(&t, &none);
        t.runState = 1;
    }
    ~Stepper()
    {
        ReleaseTransitionState(&t, 1);
        FreeBitmapHandle(set.rgb);
        FreeBitmapHandle(set.mask);
    }
    bool Step()
    {
        int32_t done = 0;
        EXPECT_EQ(t.stepRoutine(&t, &done), 0);
        return done != 0;
    }
    // Steps to the end; the number of frames.
    int Run()
    {
        int n = 1;
        while (!Step() && n < 1000000) n++;
        return n;
    }
    uint32_t Pixel(int x, int y) const { return ReadBitmapPixel(set.rgb, x, y, 0) & 0xFFFFFF; }
    std::vector<uint32_t> Picture() const
    {
        std::vector<uint32_t> out;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) out.push_back(Pixel(x, y));
        return out;
    }
    std::vector<uint32_t> Mask() const
    {
        std::vector<uint32_t> out;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) out.push_back(ReadBitmapPixel(set.mask, x, y, 1));
        return out;
    }
    // The pixels the mask shows, and a mark where it shows none.
    std::vector<uint32_t> Visible() const
    {
        std::vector<uint32_t> out = Picture(), mask = Mask();
        for (size_t i = 0; i < out.size(); i++)
            if (!mask[i]) out[i] = 0xFF000000u;
        return out;
    }
    bool RowIs(int y, uint32_t (*pixel)(int, int), int sourceRow) const
    {
        for (int x = 0; x < W; x++)
            if (Pixel(x, y) != pixel(x, sourceRow)) return false;
        return true;
    }
    bool ColumnIs(int x, uint32_t (*pixel)(int, int), int sourceColumn) const
    {
        for (int y = 0; y < H; y++)
            if (Pixel(x, y) != pixel(sourceColumn, y)) return false;
        return true;
    }
    bool RowFilled(int y, uint32_t colour) const
    {
        for (int x = 0; x < W; x++)
            if (Pixel(x, y) != colour) return false;
        return true;
    }
};

TEST(MovingEffects, FlowsAndPush)
{
    {
        SCOPED_TRACE("HFLOWTOP on 480 rows");
        Stepper r(70, 6, 480, -1);
        EXPECT_EQ(r.t.step, 9);
        EXPECT_EQ(r.t.frameCount, 54);
        // Each frame: the new picture down to the boundary, its boundary row below it.
        for (int frame = 0; frame < 3; frame++) {
            r.Step();
            int p = 9 * (frame + 1);
            EXPECT_TRUE(r.RowIs(p - 1, NewPixel, p - 1)) << frame;
            EXPECT_TRUE(r.RowIs(0, NewPixel, 0)) << frame;
            for (int y : {p, p + 1, 479}) EXPECT_TRUE(r.RowIs(y, NewPixel, p - 1)) << frame << " row " << y;
            std::vector<uint32_t> mask = r.Mask();
            EXPECT_EQ(std::count(mask.begin(), mask.end(), 1u), (long)mask.size()) << frame;  // all of it shown
        }
        EXPECT_EQ(r.Run() + 3, 54);
        for (int y = 0; y < 480; y++) ASSERT_TRUE(r.RowIs(y, NewPixel, y)) << y;
    }
    const struct {
        int id, w, h;
        bool rows;
    } ends[] = {{71, 5, 40, true}, {72, 40, 5, false}, {73, 40, 5, false}};
    for (const auto &c : ends) {
        SCOPED_TRACE("flow " + std::to_string(c.id));
        Stepper r(c.id, c.w, c.h, 3);
        r.Step();
        int L = c.rows ? c.h : c.w;
        // The new lines lie at the end for 71 and 73, at the start for 72.
        bool fromEnd = c.id != 72;
        int newLine = fromEnd ? L - 1 : 0, smeared = fromEnd ? 0 : L - 1;
        EXPECT_TRUE(c.rows ? r.RowIs(newLine, NewPixel, newLine) : r.ColumnIs(newLine, NewPixel, newLine));
        int source = fromEnd ? L - 3 - 1 : 2;
        EXPECT_TRUE(c.rows ? r.RowIs(smeared, NewPixel, source) : r.ColumnIs(smeared, NewPixel, source));
        EXPECT_EQ(r.Run() + 1, r.t.frameCount);
        for (int i = 0; i < L; i++) EXPECT_TRUE(c.rows ? r.RowIs(i, NewPixel, i) : r.ColumnIs(i, NewPixel, i)) << i;
    }
    {
        SCOPED_TRACE("PUSHLEFT fast on 640 columns");
        Stepper r(78, 640, 3, -2);
        EXPECT_EQ(r.t.step, 64);
        EXPECT_EQ(r.t.frameCount, 10);
        ASSERT_EQ(SeekTransition(5, &r.t, 0), 0);
        // d = 320: the new picture's right half on the left, the old one's left half on the right.
        EXPECT_TRUE(r.ColumnIs(0, NewPixel, 320));
        EXPECT_TRUE(r.ColumnIs(319, NewPixel, 639));
        EXPECT_TRUE(r.ColumnIs(320, OldPixel, 0));
        EXPECT_TRUE(r.ColumnIs(639, OldPixel, 319));
        EXPECT_EQ(r.t.frameIndex, 5);  // nothing counted, nothing shown
        Stepper whole(78, 640, 3, -2);
        EXPECT_EQ(whole.Run(), 10);
        for (int x = 0; x < 640; x += 13) EXPECT_TRUE(whole.ColumnIs(x, NewPixel, x)) << x;
    }
    {
        SCOPED_TRACE("PUSHBOTTOM: the new picture comes up from below");
        Stepper r(81, 3, 40, 10);
        r.Step();
        EXPECT_TRUE(r.RowIs(39, NewPixel, 9));
        EXPECT_TRUE(r.RowIs(30, NewPixel, 0));
        EXPECT_TRUE(r.RowIs(0, OldPixel, 10));
    }
}

// Brush 7: the new pattern, 20 x 16, with MaskVisible's holes.
lvObjectId MaskedBrush20x16()
{
    lvObjectId brushId = {7, nullptr};
    lvBitMapHandle *mask = AllocMaskBitmap(nullptr, 20, 16, 1, nullptr, 0);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 20; x++)
            if (MaskVisible(x, y)) FillMaskRect(mask, x, y, 1, 1, MASKVISIBLE);
    EXPECT_EQ(NewBrushRecord(&brushId, 0, 20, 16, 20, 0, nullptr, PatternBitmap(20, 16, NewPixel), -1, mask, nullptr,
                             nullptr, 24, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
              0);
    return brushId;
}

// A flow over a picture with holes: every frame shows the new picture down to the
// boundary and the boundary line smeared beyond it, each through the holes of the line it
// came from, with the old picture in the holes.
namespace flowwatch {
int id, frames, wrong;
lvDisplay *display;
void Observe(const lvTransition *, int32_t, void *)
{
    frames++;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 20; x++) {
            int sx = x, sy = y;
            if (id == 70) {
                int p = std::min(2 * frames, 16);
                if (y >= p) sy = p - 1;
            } else {
                int p = std::max(20 - 2 * frames, 0);
                if (x < p) sx = p - 1;
            }
            uint32_t want = MaskVisible(sx, sy) ? NewPixel(sx, sy) : OldPixel(x + 4, y + 3);
            if ((ReadBitmapPixel(display->pictureBuffer.rgb, x + 4, y + 3, 0) & 0xFFFFFF) != want) wrong++;
        }
}
}  // namespace flowwatch

TEST_F(EffectsOnDisplay, AFlowOverAMaskedBrushShowsTheOldPictureThroughItsHoles)
{
    for (int id : {70, 73}) {
        SCOPED_TRACE(id);
        OpenDisplay(30, 24);
        lvObjectId brushId = MaskedBrush20x16();
        flowwatch::id = id, flowwatch::frames = flowwatch::wrong = 0, flowwatch::display = d;
        SetTransitionFrameObserver(flowwatch::Observe, nullptr);
        lvTransition t = Request(L, FXKIND_BRUSH, brushId, id, 2, 4, 3);
        EXPECT_EQ(RunTransition(&t), 0);
        SetTransitionFrameObserver(nullptr, nullptr);
        EXPECT_EQ(flowwatch::frames, id == 70 ? 8 : 10);
        EXPECT_EQ(flowwatch::wrong, 0);
        CloseDisplay();
    }
}

TEST(MovingEffects, SlideZoomAndFlipCoin)
{
    const uint32_t RED = 0xFF0000;
    {
        SCOPED_TRACE("SLIDELEFT on 640 columns");
        Stepper r(101, 640, 2, -1);
        EXPECT_EQ(r.t.step, 10);
        EXPECT_EQ(r.t.frameCount, 128);
        r.Step();
        EXPECT_TRUE(r.ColumnIs(10, OldPixel, 0));  // the old picture moved right
        EXPECT_EQ(r.Pixel(5, 0), 0u);              // and the background is behind it
        for (int f = 1; f < 64; f++) r.Step();
        EXPECT_TRUE(r.RowFilled(0, 0) && r.RowFilled(1, 0));
        r.Step();
        EXPECT_TRUE(r.ColumnIs(630, NewPixel, 0));  // the new picture comes in from the right
        EXPECT_TRUE(r.ColumnIs(639, NewPixel, 9));
        EXPECT_EQ(r.Pixel(629, 0), 0u);
        EXPECT_EQ(r.Run() + 65, 128);
        for (int x = 0; x < 640; x += 7) EXPECT_TRUE(r.ColumnIs(x, NewPixel, x)) << x;
    }
    for (int parameter : {(int)RED, -1}) {
        SCOPED_TRACE("ZOOMIN with " + std::to_string(parameter));
        Stepper r(118, 64, 48, 4, parameter);
        for (int f = 0; f < 4; f++) r.Step();
        uint32_t background = parameter == -1 ? 0 : RED;
        EXPECT_TRUE(r.RowFilled(0, background) && r.RowFilled(47, background));
        EXPECT_TRUE(r.ColumnIs(0, [](int, int) -> uint32_t { return 0; }, 0) || parameter != -1);
        EXPECT_EQ(r.Pixel(63, 24), background);
        EXPECT_EQ(r.Pixel(32, 24) & 0xFF0000, 0xFF0000u);  // the shrunken old picture in the middle
        EXPECT_NE(r.Pixel(32, 24), background);
    }
    {
        SCOPED_TRACE("ZOOMOUT at d = L");
        Stepper r(119, 60, 40, 1);
        ASSERT_EQ(SeekTransition(60, &r.t, 0), 0);
        // One column of the old picture's middle fills the area.
        std::set<uint32_t> colours;
        for (uint32_t v : r.Picture()) colours.insert(v);
        for (uint32_t v : colours) EXPECT_EQ((v >> 8) & 0xFF, 29u) << std::hex << v;
    }
    {
        SCOPED_TRACE("VLOWFLIPCOIN rests on the bottom edge");
        Stepper r(125, 8, 60, 5);
        for (int f = 0; f < 6; f++) {
            r.Step();
            int h = 60 - 5 * (f + 1);
            EXPECT_EQ(r.Pixel(3, 59) & 0xFF0000, 0xFF0000u) << f;      // old picture on the bottom row
            EXPECT_EQ(r.Pixel(3, 60 - h) & 0xFF0000, 0xFF0000u) << f;  // its top
            EXPECT_TRUE(r.RowFilled(60 - h - 1, 0)) << f;               // background above it
        }
    }
    {
        SCOPED_TRACE("HFLIPCOIN fast on 100 columns");
        Stepper r(126, 100, 2, -2);
        EXPECT_EQ(r.t.step, 3);
        EXPECT_EQ(r.t.frameCount, 67);
        EXPECT_EQ(r.Run(), 67);
        // The last frame overshoots to 101 columns at x = 0: column 0 is the new picture's
        // first, and none shows the background.
        EXPECT_TRUE(r.ColumnIs(0, NewPixel, 0));
        for (int x = 0; x < 100; x++) EXPECT_EQ(r.Pixel(x, 0) & 0xFF0000, 0u) << x;
        EXPECT_NE(r.Pixel(99, 0), 0u);
    }
}

// On a palette picture the background is the pen nearest the parameter's colour.
TEST(MovingEffects, TheBackgroundOfAPalettePictureIsItsNearestPen)
{
    const int W = 20, H = 4;
    for (int parameter : {0xF01010, -1}) {
        lvTransition t;
        std::memset(&t, 0, sizeof t);
        t.effect = 101, t.width = W, t.height = H, t.speed = t.step = 5, t.parameter = parameter;
        t.transparentPen = -1, t.depth = t.oldDepth = 8;
        auto *palette = static_cast<uint32_t *>(AllocMemory(1024, 1));
        for (int i = 0; i < 256; i++) palette[i] = 0xFF000000u | (uint32_t)(i * 0x010101);
        palette[7] = 0xFFFF0000u;
        t.newPalette = palette, t.ownsPalette = 1;
        t.newChunky = AllocChunkyBitmap(W, H, 1), t.ownsChunky = 1;
        t.oldChunky = AllocChunkyBitmap(W, H, 1);
        std::vector<uint8_t> pens((size_t)W * H, 2);
        ASSERT_TRUE(CopyBytesToPlane(t.oldChunky, pens.data(), W, H));
        lvEffectWorkSet set = {};
        set.chunky = AllocChunkyBitmap(W, H, 1);
        t.workSet = &set;
        ASSERT_EQ(LookupEffectRoutines(101, &t.stepRoutine, &t.cleanupRoutine), 0);
        int32_t done = 0;
        ASSERT_EQ(t.stepRoutine(&t, &done), 0);
        t.runState = 1;
        ASSERT_EQ(t.stepRoutine(&t, &done), 0);
        int background = parameter == -1 ? 0 : 7;
        for (int x = 0; x < W; x++) EXPECT_EQ(PenAt(set.chunky, x, 1), x < 5 ? background : 2) << x;
        ReleaseTransitionState(&t, 1);
        FreeBitmapHandle(set.chunky);
    }
}

TEST(MovingEffects, GatesCardsAndTurnDown)
{
    {
        SCOPED_TRACE("HOPENGATE at speed 1 on an odd height");
        Stepper r(74, 3, 9, 1);
        const int32_t *edges = static_cast<const int32_t *>(r.t.effectState);
        EXPECT_EQ(edges[1], 4);  // ceil(9/2) - 1
        EXPECT_EQ(edges[0], 5);  // floor(9/2) + 1
        EXPECT_EQ(r.t.frameCount, 5);
        EXPECT_EQ(r.Run(), 5);
        // The last frame clamped the edges to 0 and H (then moved them once more).
        EXPECT_EQ(edges[1], -1);
        EXPECT_EQ(edges[0], 10);
        for (int y = 0; y < 9; y++) EXPECT_TRUE(r.RowIs(y, NewPixel, y)) << y;
    }
    {
        SCOPED_TRACE("VCLOSEGATE: the new halves come in from the sides");
        Stepper r(77, 20, 2, 2);
        r.Step();
        EXPECT_TRUE(r.ColumnIs(0, NewPixel, 8));    // the left half's last columns at the left edge
        EXPECT_TRUE(r.ColumnIs(19, NewPixel, 11));  // the right half's first at the right edge
        EXPECT_TRUE(r.ColumnIs(5, OldPixel, 5));
    }
    {
        SCOPED_TRACE("CARDTOP switches to the crossed split at p = H/2");
        Stepper r(111, 3, 20, 5);
        r.Step();  // p = 5, straight: new rows 5..9 over the old picture pushed down
        EXPECT_TRUE(r.RowIs(0, NewPixel, 5));
        EXPECT_TRUE(r.RowIs(4, NewPixel, 9));
        EXPECT_TRUE(r.RowIs(5, OldPixel, 0));
        r.Step();  // p = 10, crossed
        EXPECT_TRUE(r.RowIs(0, NewPixel, 10));
        EXPECT_TRUE(r.RowIs(9, NewPixel, 19));
        EXPECT_TRUE(r.RowIs(10, OldPixel, 0));
        EXPECT_EQ(r.Run() + 2, r.t.frameCount);
        for (int y = 0; y < 20; y++) EXPECT_TRUE(r.RowIs(y, NewPixel, y)) << y;
    }
    {
        SCOPED_TRACE("turn-down on an odd height");
        // p = 6 > t = 4: 128 scales rows 4..8 into rows 4..5; 129 draws rows 0..4 one row
        // lower than H - p.
        Stepper top(128, 3, 9, 1), bottom(129, 3, 9, 1);
        for (int f = 0; f < 6; f++) top.Step(), bottom.Step();
        EXPECT_TRUE(top.RowIs(4, NewPixel, 4));
        EXPECT_TRUE(top.RowIs(5, NewPixel, 6));
        EXPECT_TRUE(top.RowIs(6, OldPixel, 6));
        EXPECT_TRUE(bottom.RowIs(3, OldPixel, 3));
        EXPECT_TRUE(bottom.RowIs(4, NewPixel, 0));
        EXPECT_TRUE(bottom.RowIs(5, NewPixel, 2));
    }
    {
        SCOPED_TRACE("turn-down with t/2 < s <= t");
        Stepper r(128, 3, 20, 7);
        r.Step();
        for (int y = 0; y < 10; y++) EXPECT_TRUE(r.RowIs(y, NewPixel, y)) << y;
        for (int y = 10; y < 20; y++) EXPECT_TRUE(r.RowIs(y, OldPixel, y)) << y;
    }
    {
        SCOPED_TRACE("turn-down with s > t");
        Stepper r(130, 20, 3, 12);
        EXPECT_EQ(r.t.frameCount, 2);
        r.Step();
        for (int x = 0; x < 10; x++) EXPECT_TRUE(r.ColumnIs(x, OldPixel, x)) << x;
        EXPECT_TRUE(r.ColumnIs(10, NewPixel, 10));
        EXPECT_TRUE(r.Step());
        for (int x = 0; x < 20; x++) EXPECT_TRUE(r.ColumnIs(x, NewPixel, x)) << x;
    }
}

TEST(TiledEffects, PinnedGeometry)
{
    for (int speed : {-1, -2, -3, 1, 4, 7}) {
        SCOPED_TRACE("PUZZLE at " + std::to_string(speed));
        WorkSetRun r(82, 23, 17, speed);
        ASSERT_GE(r.t.step, 5);
        int columns = 23 / r.t.step + 1, rows = 17 / r.t.step + 1;
        ASSERT_EQ((int)r.frames.size(), columns * rows);
        std::set<std::pair<int, int>> tiles;
        for (size_t f = 0; f < r.frames.size(); f++) {
            ASSERT_EQ(r.frames[f].size(), 1u) << f;
            const Rect &rect = r.frames[f][0];
            EXPECT_EQ(rect.x % r.t.step, 0);
            EXPECT_EQ(rect.y % r.t.step, 0);
            tiles.insert({rect.x, rect.y});
            EXPECT_EQ(r.doneFlags[f], f + 1 == r.frames.size() ? 1 : 0) << f;
        }
        EXPECT_EQ((int)tiles.size(), columns * rows);
        EXPECT_TRUE(r.MaskFull());
    }
    {
        SCOPED_TRACE("DIAGONAL under 4 pixels wide");
        WorkSetRun r(83, 3, 10, -2);
        EXPECT_EQ(r.t.step, 1);
        EXPECT_EQ(r.frames[0][0], (Rect{0, 0, 1, 1}));
        EXPECT_TRUE(r.MaskFull());
    }
    {
        SCOPED_TRACE("UPNDOWN with the height under the step");
        WorkSetRun r(110, 40, 6, 20);
        EXPECT_EQ(r.t.step, 6);
        EXPECT_EQ(r.t.frameCount, 5);  // one frame a pass, and the last
        EXPECT_TRUE(r.MaskFull());
    }
    for (int width : {40, 41}) {
        SCOPED_TRACE("HSPLIT on " + std::to_string(width));
        WorkSetRun r(108, width, 4, 2);
        int second = width == 41 ? 31 : 30;  // the second half one pixel further right
        EXPECT_EQ(r.Starts(0, false), (std::vector<int>{10, 10, second, second}));
        EXPECT_TRUE(r.MaskFull());
    }
    {
        SCOPED_TRACE("QUADRECT and SWISS on a square and on a tall area");
        WorkSetRun square(107, 40, 40, 4), tall(107, 20, 40, 4);
        // The first ring's left piece: x = A (+ 1) on a square, x scaled by W/H when tall.
        EXPECT_EQ(square.frames[0][0], (Rect{8, 7, 3, 5}));
        EXPECT_EQ(tall.frames[0][0], (Rect{3, 8, 2, 4}));
        WorkSetRun swissSquare(106, 40, 40, 4), swissTall(106, 20, 40, 4);
        EXPECT_EQ(swissSquare.frames[0][0], (Rect{0, 0, 4, 5}));
        EXPECT_EQ(swissTall.frames[0][0], (Rect{0, 0, 3, 4}));
        for (WorkSetRun *r : {&square, &tall, &swissSquare, &swissTall}) EXPECT_TRUE(r->MaskFull());
    }
    {
        SCOPED_TRACE("SPIRAL with a step wider than a column");
        WorkSetRun r(105, 70, 60, 15);  // columns of 11
        EXPECT_EQ((int)r.frames.size(), r.t.frameCount);
        // The strip at each arm's end is drawn once: no frame repeats the one before.
        for (size_t f = 1; f < r.frames.size(); f++) EXPECT_FALSE(r.frames[f] == r.frames[f - 1]) << f;
        EXPECT_TRUE(r.MaskFull());
        for (auto size : {std::pair<int, int>{7, 6}, {100, 3}, {5, 90}, {641, 479}}) {
            WorkSetRun s(105, size.first, size.second, -1);
            EXPECT_EQ((int)s.frames.size(), s.t.frameCount) << size.first << "x" << size.second;
            EXPECT_TRUE(s.MaskFull()) << size.first << "x" << size.second;
        }
    }
}

TEST(StretchEffects, PinnedGeometry)
{
    for (int id = 55; id <= 69; id++) {
        SCOPED_TRACE("a speed as large as the picture: one frame, id " + std::to_string(id));
        WorkSetRun r(id, 30, 20, 30);
        EXPECT_EQ(r.t.frameCount, 1);
        EXPECT_EQ(r.frames.size(), 1u);
        EXPECT_TRUE(r.MaskFull());
    }
    {
        SCOPED_TRACE("STRETCHRIGHT grows leftward and ends at x = 0");
        WorkSetRun r(56, 30, 20, 7);
        EXPECT_EQ(r.frames[0].back(), (Rect{23, 0, 7, 20}));
        EXPECT_EQ(r.frames.back().back(), (Rect{0, 0, 30, 20}));
    }
    {
        SCOPED_TRACE("a zoom on a tall picture");
        WorkSetRun r(61, 2, 100, 1);
        EXPECT_EQ(r.frames[0].back(), (Rect{0, 49, 1, 1}));
        for (size_t f = 0; f < r.frames.size(); f++) {
            ASSERT_FALSE(r.frames[f].empty()) << f;
            EXPECT_GE(r.frames[f].back().w, 1) << f;
            EXPECT_EQ(r.frames[f].back().h, (int)f + 1) << f;
        }
    }
}

// The order of the puzzle's tiles, found the direct way: the array scanned for every
// candidate value.
std::vector<int32_t> PuzzleOrderByScanning(int32_t n)
{
    std::vector<int32_t> order(n, -1);
    int32_t i = 0;
    // The slots from i on still hold -1.
    auto used = [&](int32_t j) {
        for (int32_t k = 0; k < i; k++)
            if (order[k] == j) return true;
        return false;
    };
    for (; i < n; i++) {
        int32_t start = (int32_t)(NextRandomDouble() * n), j = start;
        bool up = false;
        while (used(j)) {
            if (!up && j <= 0) up = true, j = start + 1;
            else j += up ? 1 : -1;
        }
        order[i] = j;
    }
    return order;
}

TEST(TiledEffects, ThePuzzleOrderIsTheWalksOrderFoundWithoutScanning)
{
    for (uint32_t seed : {1u, 2u, 99u, 4242u}) {
        for (int32_t n : {1, 2, 7, 2000}) {
            SeedRandom48(seed);
            std::vector<int32_t> expected = PuzzleOrderByScanning(n);
            SeedRandom48(seed);
            std::vector<int32_t> order(n);
            ASSERT_EQ(BuildPuzzleOrder(n, order.data()), 0);
            EXPECT_EQ(order, expected) << "seed " << seed << " n " << n;
            std::vector<int32_t> sorted = order;
            std::sort(sorted.begin(), sorted.end());
            for (int32_t i = 0; i < n; i++) ASSERT_EQ(sorted[i], i);
        }
    }
    // The set-up of the largest grid a 1920x1080 display asks for (tiles of 5) ends at once.
    std::vector<int32_t> large(385 * 217);
    SeedRandom48(5);
    ASSERT_EQ(BuildPuzzleOrder((int32_t)large.size(), large.data()), 0);
    FailAllocMemoryAfter(0);
    EXPECT_EQ(BuildPuzzleOrder((int32_t)large.size(), large.data()), ERR_MEM);
    FailAllocMemoryAfter(-1);
}

// Seeking to frame f and stepping once draws what f + 1 steps draw, for every effect
// drawn from its index.
TEST(MovingEffects, SeekThenStepEqualsSteppingThroughOnTheWorkSet)
{
    for (int id = 55; id <= 131; id++) {
        lvEffectStep step;
        lvEffectCleanup cleanup;
        if (EffectFrameKind(id) != 2 || LookupEffectRoutines(id, &step, &cleanup)) continue;
        for (int reverse : {0, 1}) {
            if (reverse && !IsEffectForObjects(id)) continue;
            int frames = Stepper(id, 24, 18, 2, 0x00FF00, reverse).t.frameCount;
            for (int f : {1, frames / 2, frames - 2}) {
                if (f < 1 || f + 1 >= frames) continue;
                Stepper a(id, 24, 18, 2, 0x00FF00, reverse), b(id, 24, 18, 2, 0x00FF00, reverse);
                for (int i = 0; i <= f; i++) a.Step();
                b.Step();
                ASSERT_EQ(SeekTransition(f, &b.t, 1), 0);
                b.Step();
                // Only what the mask shows counts: erasing leaves the pixels beneath as they were.
                EXPECT_EQ(a.Visible(), b.Visible()) << id << " frame " << f << " reverse " << reverse;
                EXPECT_EQ(a.t.frameIndex, b.t.frameIndex);
            }
        }
    }
}

// Hiding: every object effect ends with the work set erased, and the tiled ones erase
// exactly the rectangles that showing draws.
TEST(TiledEffects, HidingErasesWhatShowingDraws)
{
    for (int id = 55; id <= 110; id++) {
        lvEffectStep step;
        lvEffectCleanup cleanup;
        if (!IsEffectForObjects(id) || LookupEffectRoutines(id, &step, &cleanup) || (id >= 84 && id <= 104))
            continue;
        for (auto size : {std::pair<int, int>{31, 22}, {1, 9}}) {
            SCOPED_TRACE(std::to_string(id) + " on " + std::to_string(size.first) + "x" + std::to_string(size.second));
            Stepper hide(id, size.first, size.second, -1, -1, true);
            EXPECT_EQ(hide.Run(), hide.t.frameCount);
            for (uint32_t v : hide.Mask()) ASSERT_EQ(v, 0u);
        }
        if (id < 82) continue;
        SeedRandom48(11);
        WorkSetRun show(id, 31, 22, -1);
        SeedRandom48(11);
        WorkSetRun hide(id, 31, 22, -1, -1, true);
        EXPECT_TRUE(show.frames == hide.frames) << id;
    }
}

// Out of memory inside a frame: the command ends with the raised code in that frame,
// the display shows the new BGPic, the brush is unlocked.
TEST_F(EffectsOnDisplay, OutOfMemoryInsideAFrameEndsTheRunInThatFrame)
{
    for (int id : {118, 126, 128, 55}) {
        SCOPED_TRACE(id);
        OpenDisplay(40, 30);
        PatternBGPic(101, 40, 30, NewPixel);
        lvObjectId brushId = {7, nullptr};
        lvBrush *brush = nullptr;
        ASSERT_EQ(NewBrushRecord(&brushId, 0, 12, 10, 12, 0, nullptr, PatternBitmap(12, 10, NewPixel), -1, nullptr,
                                 nullptr, nullptr, 24, nullptr, nullptr, nullptr, 0, nullptr, &brush),
                  0);
        static int framesSeen;
        framesSeen = 0;
        SetTransitionFrameObserver(
            [](const lvTransition *, int32_t, void *) {
                if (++framesSeen == 2) FailAllocMemoryAfter(0);
            },
            nullptr);
        bool object = IsEffectForObjects(id);
        lvTransition t = Request(L, object ? FXKIND_BRUSH : FXKIND_BGPIC, object ? brushId : lvObjectId{101, nullptr},
                                 id, 1, 2, 3);
        int code = RunTransition(&t);
        FailAllocMemoryAfter(-1);
        SetTransitionFrameObserver(nullptr, nullptr);
        // ScaleImage's own code: the bitmap it could not make.
        EXPECT_TRUE(code == ERR_BITMAP || code == ERR_ALLOCMASK || code == ERR_ALLOCALPHA || code == ERR_MEM) << code;
        EXPECT_EQ(framesSeen, 2);
        EXPECT_EQ(brush->lockCount, 0);
        CloseDisplay();
    }
}

// ---- Pixels of the moving and blending effects ---------------------------------------------

// Every frame's picture (display-sized, colours only) of one run; seekAt > 0 seeks to
// seekTo from inside the observer after that many frames.
struct FrameCapture {
    EffectsOnDisplayAccess *self = nullptr;
    std::vector<std::vector<uint32_t>> frames;
    std::vector<int> levels;
    int seekAt = 0, seekTo = 0;
    static void Observe(const lvTransition *t, int32_t, void *user)
    {
        auto *c = static_cast<FrameCapture *>(user);
        c->frames.push_back(c->self->Picture());
        c->levels.push_back(t->blendLevel);
        if ((int)c->frames.size() == c->seekAt) {
            // Tests only: the driver hands the running transition out as read-only.
            ASSERT_EQ(SeekTransition(c->seekTo, const_cast<lvTransition *>(t), 1), 0);
            c->frames.push_back(c->self->Picture());
        }
    }
};

uint32_t Channel(uint32_t c, int shift) { return (c >> shift) & 0xFF; }

// A BGPic transition of the given effect from 100 to 101, every frame captured.
std::vector<std::vector<uint32_t>> EffectsOnDisplayAccess::RunFrames(int id, int speed, int parameter, int w, int h,
                                                                    std::vector<int> *levels, int seekAt, int seekTo)
{
    OpenDisplay(w, h);
    PatternBGPic(101, w, h, NewPixel);
    lvTransition t = Request(L, FXKIND_BGPIC, {101, nullptr}, id, speed);
    t.parameter = parameter;
    FrameCapture capture;
    capture.self = this;
    capture.seekAt = seekAt, capture.seekTo = seekTo;
    SetTransitionFrameObserver(FrameCapture::Observe, &capture);
    EXPECT_EQ(RunTransition(&t), 0) << id;
    SetTransitionFrameObserver(nullptr, nullptr);
    CloseDisplay();
    if (levels) *levels = capture.levels;
    return capture.frames;
}

TEST_F(EffectsOnDisplayAccess, TheCrossfadeMixesEachChannelFromOldToNew)
{
    const int w = 16, h = 12;
    auto frames = RunFrames(115, 10, -1, w, h);
    ASSERT_EQ(frames.size(), 26u);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t o = OldPixel(x, y), n = NewPixel(x, y);
            for (int shift : {0, 8, 16}) {
                int previous = (int)Channel(o, shift), target = (int)Channel(n, shift);
                for (size_t f = 0; f < frames.size(); f++) {
                    int v = (int)Channel(frames[f][(size_t)y * w + x], shift);
                    // Each frame moves towards the new value, never past it.
                    ASSERT_LE(std::abs(v - target), std::abs(previous - target) + 1) << x << "," << y << " frame " << f;
                    previous = v;
                }
                EXPECT_EQ(previous, target);
            }
        }
    // Half way, the red channel (full in the old picture, empty in the new) is half.
    EXPECT_NEAR((int)Channel(frames[12][0], 16), 255 - 130, 3);
}

// Every frame of a BGPic crossfade is the byte mix of the old and new pictures at its
// level, alike in the picture buffer and the window, each frame shown by one window
// request; the background buffer holds the last frame (the new picture) when it is drawn:
// on a narrow picture (rows ending between the wide steps) and on one of several megabytes.
namespace mixwatch {
struct Watch {
    EffectsOnDisplayAccess *self;
    lvDisplay *d;
    int w, h, frames = 0, failures = 0;
    std::vector<uint32_t> buffers[3];  // background, picture, window
    static void Observe(const lvTransition *t, int32_t, void *user)
    {
        auto *c = static_cast<Watch *>(user);
        c->frames++;
        int level = std::min(255, 10 * c->frames), wt = level + (level >> 7);
        EXPECT_EQ(t->blendLevel, level);
        // The buffers are the watch's own, reused each frame (of several megabytes here).
        std::vector<uint32_t> *buffers = c->buffers, &window = buffers[2];
        window.resize((size_t)c->w * c->h);
        ASSERT_EQ(WindowOps()->ReadWindowFrame(c->d->window, window.data(), c->w, c->h), 0);
        KeepColours(window.data(), window.size());
        c->self->ReadInto(c->d->backgroundBuffer.rgb, buffers[0]);
        c->self->ReadInto(c->d->pictureBuffer.rgb, buffers[1]);
        for (int y = 0; y < c->h && c->failures < 3; y++)
            for (int x = 0; x < c->w; x++) {
                uint32_t o = OldPixel(x, y), n = NewPixel(x, y), want = 0;
                for (int shift : {0, 8, 16})
                    want |= (((o >> shift & 0xFF) * (256 - wt) + (n >> shift & 0xFF) * wt) >> 8) << shift;
                for (int k = level == 255 ? 0 : 1; k < 3; k++)
                    if (buffers[k][(size_t)y * c->w + x] != want) {
                        ADD_FAILURE() << "buffer " << k << " frame " << c->frames << " at " << x << "," << y << ": "
                                      << std::hex << buffers[k][(size_t)y * c->w + x] << " not " << want;
                        c->failures++;
                        break;
                    }
            }
    }
};
}  // namespace mixwatch

TEST_F(EffectsOnDisplayAccess, EveryCrossfadeFrameIsTheByteMixInEveryBuffer)
{
    for (auto size : {std::pair<int, int>{37, 5}, {1024, 520}}) {
        const int w = size.first, h = size.second;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        OpenDisplay(w, h);
        PatternBGPic(101, w, h, NewPixel);
        lvTransition t = Request(L, FXKIND_BGPIC, {101, nullptr}, 115, 10);
        mixwatch::Watch watch{this, d, w, h, 0, 0, {}};
        {
            std::lock_guard<std::mutex> hold(presentedLock);
            presentRequests = 0;
        }
        SetTransitionFrameObserver(mixwatch::Watch::Observe, &watch);
        EXPECT_EQ(RunTransition(&t), 0);
        SetTransitionFrameObserver(nullptr, nullptr);
        EXPECT_EQ(watch.frames, 26);
        {
            // The frames' requests and the one that shows the finished picture.
            std::lock_guard<std::mutex> hold(presentedLock);
            EXPECT_LE(presentRequests, watch.frames + 2);
        }
        CloseDisplay();
    }
}

// The crossfade reads the new BGPic's own picture, which no command may change while the
// run holds it (locked through every frame, and only then), and which it leaves as it was;
// a stop before the first frame still completes both buffers from it.
TEST_F(EffectsOnDisplayAccess, TheCrossfadeHoldsTheNewBGPicLockedAndLeavesItAsItWas)
{
    const int w = 37, h = 5;
    for (int stopAt : {0, 1}) {
        SCOPED_TRACE(stopAt ? "stopped before the first frame" : "run to its end");
        OpenDisplay(w, h);
        PatternBGPic(101, w, h, NewPixel);
        lvBGPic *b = nullptr;
        ASSERT_EQ(FindBGPicById({101, nullptr}, &b, 0), 0);
        struct Seen {
            lvBGPic *b;
            int frames = 0, unlocked = 0;
        } seen{b};
        SetTransitionFrameObserver(
            [](const lvTransition *, int32_t, void *user) {
                auto *s = static_cast<Seen *>(user);
                s->frames++;
                s->unlocked += s->b->lockCount == 0;
            },
            &seen);
        lvStartupHooks hooks{};
        if (stopAt) {
            hooks.PollRuntimeEvents = [](lvState *, int) {
                gVMRun.stopRequest.store(1);
                return 0;
            };
            SetStartupHooks(&hooks);
        }
        lvTransition t = Request(L, FXKIND_BGPIC, {101, nullptr}, 115, 10);
        EXPECT_EQ(RunTransition(&t), 0);
        SetTransitionFrameObserver(nullptr, nullptr);
        SetStartupHooks(nullptr);
        gVMRun.stopRequest.store(0);
        EXPECT_EQ(seen.frames, stopAt ? 0 : 26);
        EXPECT_EQ(seen.unlocked, 0);
        EXPECT_EQ(b->lockCount, 0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                ASSERT_EQ(ReadBitmapPixel(b->shown.bitmap, x, y, 0) & 0xFFFFFF, NewPixel(x, y)) << x << "," << y;
                for (lvBitMapHandle *buffer : {d->pictureBuffer.rgb, d->backgroundBuffer.rgb})
                    ASSERT_EQ(ReadBitmapPixel(buffer, x, y, 0) & 0xFFFFFF, NewPixel(x, y)) << x << "," << y;
            }
        CloseDisplay();
    }
}

TEST_F(EffectsOnDisplayAccess, FadeAndBlendRunThroughTheColour)
{
    const int w = 10, h = 8;
    const uint32_t colour = 0x2040C0;
    auto near = [&](uint32_t pixel, uint32_t to, int within) {
        for (int shift : {0, 8, 16})
            if (std::abs((int)Channel(pixel, shift) - (int)Channel(to, shift)) > within) return false;
        return true;
    };
    // FADE: the old picture turns into the colour, the new one comes out of it.
    auto fade = RunFrames(116, 10, (int)colour, w, h);
    ASSERT_EQ(fade.size(), 52u);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            size_t i = (size_t)y * w + x;
            EXPECT_TRUE(near(fade[0][i], OldPixel(x, y), 10)) << x << "," << y;
            EXPECT_TRUE(near(fade[24][i], colour, 5)) << x << "," << y;
            EXPECT_TRUE(near(fade[25][i], colour, 5)) << x << "," << y;
            EXPECT_EQ(fade[51][i], NewPixel(x, y)) << x << "," << y;
        }
    // BLEND: the new picture at once, tinted up to the colour and back.
    auto blend = RunFrames(117, 10, (int)colour, w, h);
    ASSERT_EQ(blend.size(), 52u);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            size_t i = (size_t)y * w + x;
            EXPECT_TRUE(near(blend[0][i], NewPixel(x, y), 10)) << x << "," << y;
            EXPECT_TRUE(near(blend[24][i], colour, 5)) << x << "," << y;
            EXPECT_EQ(blend[51][i], NewPixel(x, y));
        }
    // The random colour: one seed, one colour; another seed, another.
    SeedRandom48(11);
    auto first = RunFrames(116, 10, -1, w, h);
    SeedRandom48(11);
    auto again = RunFrames(116, 10, -1, w, h);
    SeedRandom48(12);
    auto other = RunFrames(116, 10, -1, w, h);
    EXPECT_EQ(first, again);
    EXPECT_NE(first[24], other[24]);
    // Without a new seed, each transition picks a colour of its own, for either effect.
    for (int id : {116, 117}) {
        SeedRandom48(11);
        auto one = RunFrames(id, 10, -1, w, h), two = RunFrames(id, 10, -1, w, h), three = RunFrames(id, 10, -1, w, h);
        EXPECT_NE(one[24], two[24]) << id;
        EXPECT_NE(two[24], three[24]) << id;
        EXPECT_EQ(three.back(), one.back()) << id;  // each ends on the new picture
    }
}

TEST_F(EffectsOnDisplayAccess, WaterKeepsItsCentreAndAnAreaWithoutARingShowsThePlainPicture)
{
    // The centre pixel is never displaced, whatever the frame.
    const int w = 33, h = 25;
    auto frames = RunFrames(137, -2, -1, w, h);
    ASSERT_EQ(frames.size(), 20u);
    size_t centre = (size_t)(h / 2) * w + w / 2;
    int moved = 0;
    for (auto &f : frames) {
        EXPECT_EQ(f[centre], NewPixel(w / 2, h / 2));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) moved += f[(size_t)y * w + x] != NewPixel(x, y);
    }
    EXPECT_GT(moved, 0);  // the ripple moved other pixels
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) ASSERT_EQ(frames.back()[(size_t)y * w + x], NewPixel(x, y));
    // One pixel (and a line of one pixel's height) has a radius of 0: every frame shows
    // the new picture unmoved instead of dividing by the radius.
    for (auto size : {std::pair<int, int>{1, 1}, {2, 1}, {1, 2}, {1, 3}}) {
        for (int id = 134; id <= 137; id++) {
            auto tiny = RunFrames(id, -2, -1, size.first, size.second);
            ASSERT_EQ(tiny.size(), 20u);
            for (auto &f : tiny)
                for (int y = 0; y < size.second; y++)
                    for (int x = 0; x < size.first; x++)
                        ASSERT_EQ(f[(size_t)y * size.first + x], NewPixel(x, y))
                            << id << " " << size.first << "x" << size.second;
        }
    }
}

// Every STRUDEL frame is the swirl of the new picture at the frame's angle (8 degrees a
// frame at the normal speed), worked out pixel by pixel by the tabled kernel, over the old
// picture: a BGPic covers every pixel, and a brush with clear pixels, inside a larger
// display, swirls with what the display shows under it (the old picture moves through
// its clear pixels). Wide, tall, odd and one-column sizes. The last frame is the new
// picture drawn plainly over the old.
TEST_F(EffectsOnDisplayAccess, StrudelFramesAreTheSwirlOfTheNewPictureOverTheOld)
{
    enum { BGPIC, BRUSH };
    for (int kind : {BGPIC, BRUSH})
        for (auto size : {std::pair<int, int>{61, 37}, {30, 52}, {1, 5}, {16, 16}}) {
            const int w = size.first, h = size.second, ax = kind == BRUSH ? 3 : 0, ay = kind == BRUSH ? 2 : 0;
            const int dw = w + (kind == BRUSH ? 6 : 0), dh = h + (kind == BRUSH ? 5 : 0);
            SCOPED_TRACE(testing::Message() << "kind " << kind << " " << w << "x" << h);
            std::vector<uint8_t> alphaBytes((size_t)w * h);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) alphaBytes[(size_t)y * w + x] = AlphaOpaque(x, y) ? 255 : 0;
            OpenDisplay(dw, dh);
            if (HasFatalFailure()) return;
            lvTransition t;
            if (kind == BRUSH) {
                lvBitMapHandle *alpha = AllocAlphaBitmap(w, h, 1, nullptr, 0);
                ASSERT_TRUE(alpha && CopyBytesToPlane(alpha, alphaBytes.data(), w, h));
                lvObjectId id = {7, nullptr};
                ASSERT_EQ(NewBrushRecord(&id, 0, w, h, w, 0, nullptr, PatternBitmap(w, h, NewPixel), -1, nullptr, alpha,
                                         nullptr, 32, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
                          0);
                t = Request(L, FXKIND_BRUSH, id, 138, -1, ax, ay);
            } else {
                PatternBGPic(101, w, h, NewPixel);
                t = Request(L, FXKIND_BGPIC, {101, nullptr}, 138, -1);
            }
            t.parameter = -1;
            const std::vector<uint32_t> old = Picture();
            FrameCapture capture;
            capture.self = this;
            SetTransitionFrameObserver(FrameCapture::Observe, &capture);
            EXPECT_EQ(RunTransition(&t), 0);
            SetTransitionFrameObserver(nullptr, nullptr);
            CloseDisplay();
            ASSERT_EQ(capture.frames.size(), 90u);
            // The picture the effect turns, opaque: a brush goes in drawn over the display.
            std::vector<uint32_t> source((size_t)w * h);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    const bool clear = kind == BRUSH && !alphaBytes[(size_t)y * w + x];
                    source[(size_t)y * w + x] = clear ? old[(size_t)(y + ay) * dw + x + ax] : NewPixel(x, y);
                }
            std::vector<uint32_t> area((size_t)w * h);
            TabledStrudel tabled(w, h);
            for (size_t k = 0; k < capture.frames.size(); k++) {
                // The old picture under the area, the swirl over it.
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) area[(size_t)y * w + x] = old[(size_t)(y + ay) * dw + x + ax];
                if (k + 1 < capture.frames.size()) tabled.Frame(8 * int(k + 1), source, area, nullptr);
                else
                    area = source;
                std::vector<uint32_t> want = old;
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) want[(size_t)(y + ay) * dw + x + ax] = area[(size_t)y * w + x];
                ASSERT_EQ(capture.frames[k], want) << "frame " << k + 1;
            }
        }
}

TEST_F(EffectsOnDisplayAccess, PixelZoomsAndCrushesShowTheirStages)
{
    const int w = 48, h = 30;
    // PIXELZOOM2: 49 frames at any speed; the first half pixelates the old picture, so
    // its first frame shows blocks of 2 of old pixels.
    for (int speed : {-1, 1, 500}) {
        auto zoom = RunFrames(133, speed, -1, w, h);
        ASSERT_EQ(zoom.size(), 49u) << speed;
        EXPECT_EQ(zoom[0][1], OldPixel(0, 0));
        EXPECT_EQ(zoom[0][(size_t)w + 1], OldPixel(0, 0));
        // Frame 24 (counter 24): blocks of 25 of the new picture.
        EXPECT_EQ(zoom[23][(size_t)24 * w + 24], NewPixel(0, 0));
        EXPECT_EQ(zoom[23][(size_t)24 * w + 25], NewPixel(25, 0));
        auto one = RunFrames(132, speed, -1, w, h);
        ASSERT_EQ(one.size(), 25u);
        EXPECT_EQ(one[0][(size_t)23 * w + 23], NewPixel(0, 0));  // blocks of 24
    }
    // CRUSHLEFT: the new picture squeezed into the left p columns, the old one into the rest.
    auto crush = RunFrames(120, 12, -1, w, h);
    ASSERT_EQ(crush.size(), 4u);
    EXPECT_EQ(crush[0][0], NewPixel(0, 0));
    EXPECT_EQ(crush[0][12], OldPixel(0, 0));
    EXPECT_EQ(Channel(crush[0][(size_t)w - 1], 16), 0xFFu);  // an old pixel, squeezed
    EXPECT_EQ(crush[3][(size_t)w - 1], NewPixel(w - 1, 0));
}

// An opaque picture still shows the strange push's comb: odd rows come in from the left,
// even rows from the right, both full from the first frame.
TEST_F(EffectsOnDisplayAccess, TheStrangePushCombsAnOpaquePicture)
{
    const int w = 40, h = 10, p = 4;
    auto frames = RunFrames(99, 3, -1, w, h);  // step 3 becomes 4
    ASSERT_EQ(frames.size(), 10u);
    const auto &f = frames[0];
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t expected = OldPixel(x, y);
            if (y % 2 && x < p) expected = NewPixel(w - p + x, y);
            if (y % 2 == 0 && x >= w - p) expected = NewPixel(x - (w - p), y);
            ASSERT_EQ(f[(size_t)y * w + x], expected) << x << "," << y;
        }
}

// Seeking a running transition to frame f and stepping once shows what f + 1 steps show.
TEST_F(EffectsOnDisplayAccess, SeekingThenSteppingEqualsSteppingThrough)
{
    const int w = 30, h = 20;
    for (int id : {84, 86, 97, 98, 99, 100, 114, 115, 116, 117, 121, 123, 132, 133, 135, 138, 139}) {
        SeedRandom48(5);
        auto through = RunFrames(id, -1, 0x336699, w, h);
        ASSERT_GT(through.size(), 4u) << id;
        for (int f : {1, (int)through.size() / 2, (int)through.size() - 2}) {
            SeedRandom48(5);
            auto seeking = RunFrames(id, -1, 0x336699, w, h, nullptr, 1, f);
            // Frame 1, the seek's picture (f frames), then the frame after it.
            ASSERT_GE(seeking.size(), 3u) << id;
            EXPECT_EQ(seeking[1], through[f - 1]) << id << " seek to " << f;
            EXPECT_EQ(seeking[2], through[f]) << id << " step after seeking to " << f;
        }
    }
}

// The ids this file's later families serve: object effects and the BGPic-only ones.
const int LaterObjectIds[] = {84, 85, 86, 87, 97, 98, 99, 100, 114, 115, 116, 117, 132, 134, 135, 136, 137, 138, 139};
const int LaterBGPicIds[] = {120, 121, 122, 123, 133};

// A palette brush with a transparent pen counts the pen under the remap palette mode:
// its pixels stay old, the others end as the brush's colours.
TEST_F(EffectsOnDisplayAccess, PenBrushesShowOnlyTheirVisiblePens)
{
    const int bw = 20, bh = 14, pen = 5;
    int savedMode = RasterState.paletteMode;
    RasterState.paletteMode = PALETTEMODE_REMAP;
    for (int id : LaterObjectIds) {
        OpenDisplay(bw + 6, bh + 5);
        X = 3, Y = 2;
        old = Read(d->pictureBuffer.rgb);
        expected = old;
        lvBitMapHandle *pens = AllocChunkyBitmap(bw, bh, 1);
        auto *palette = static_cast<uint32_t *>(AllocMemory(1024, 1));
        for (int i = 0; i < 8; i++) palette[i] = 0xFF000000u | (uint32_t)(i * 0x1F2F3F + 0x10);
        std::vector<uint8_t> bytes((size_t)bw * bh);
        for (int y = 0; y < bh; y++)
            for (int x = 0; x < bw; x++) {
                int p = NewPen(x, y);
                bytes[(size_t)y * bw + x] = (uint8_t)p;
                if (p != pen) expected[(size_t)(y + Y) * DW + x + X] = palette[p] & 0xFFFFFF;
            }
        ASSERT_TRUE(CopyBytesToPlane(pens, bytes.data(), bw, bh));
        lvObjectId brushId = {9, nullptr};
        ASSERT_EQ(NewBrushRecord(&brushId, 0, bw, bh, bw, 0, nullptr, nullptr, pen, nullptr, nullptr, pens, 8, palette,
                                 nullptr, nullptr, 0, nullptr, nullptr),
                  0);
        what = "pen brush id " + std::to_string(id);
        onlyOldOrNew = !ShowsOtherPixels(id);
        seen.assign(old.size(), 0);
        frames = 0, doneAt = -1, failures = 0;
        lvTransition t = Request(L, FXKIND_BRUSH, brushId, id, -1, X, Y);
        t.parameter = -1;
        SetTransitionFrameObserver(Observe, this);
        EXPECT_EQ(RunTransition(&t), 0) << what;
        SetTransitionFrameObserver(nullptr, nullptr);
        EXPECT_EQ(doneAt, frames - 1) << what;
        EXPECT_EQ(Read(d->pictureBuffer.rgb), expected) << what;
        CloseDisplay();
    }
    RasterState.paletteMode = savedMode;
}

// On a palette display the frames are composed in pens over the old pens: the run ends
// showing the new picture's colours. (Which pens the display's buffers keep is the
// display blit's affair, known wrong for palette displays: not looked at here.)
TEST_F(EffectsOnDisplayAccess, APaletteDisplayEndsOnTheNewColours)
{
    std::vector<int> ids(std::begin(LaterObjectIds), std::end(LaterObjectIds));
    ids.insert(ids.end(), std::begin(LaterBGPicIds), std::end(LaterBGPicIds));
    for (int id : ids) {
        const int w = 24, h = 16;
        PenBGPic(100, w, h, OldPen);
        lvBGPic *next = PenBGPic(101, w, h, NewPen);
        OpenDisplayOn100(w, h);
        ASSERT_TRUE(IsPaletteDisplay(d));
        ASSERT_TRUE(d->pictureBuffer.rgb);
        std::vector<uint32_t> expected((size_t)w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) expected[(size_t)y * w + x] = next->palette[NewPen(x, y)] & 0xFFFFFF;
        lvTransition t = Request(L, FXKIND_BGPIC, {101, nullptr}, id, -1);
        t.parameter = -1;
        EXPECT_EQ(RunTransition(&t), 0) << id;
        EXPECT_EQ(Picture(), expected) << id;
        CloseDisplay();
    }
}

// The same on the display: a run that seeks to frame f at its first frame and then steps
// shows what a run that stepped through frame f shows.
namespace seekwatch {
int frames, target, seekAt;
uint64_t hash;
lvDisplay *display;
uint64_t Hash()
{
    uint64_t h = 1469598103934665603ull;
    lvBitMapHandle *b = display->pictureBuffer.rgb;
    for (int y = 0; y < b->height; y++)
        for (int x = 0; x < b->width; x++) h = (h ^ (ReadBitmapPixel(b, x, y, 0) & 0xFFFFFF)) * 1099511628211ull;
    return h;
}
void Observe(const lvTransition *t, int32_t, void *)
{
    frames++;
    if (frames == 1 && seekAt >= 0) {
        ASSERT_EQ(SeekTransition(seekAt, const_cast<lvTransition *>(t), 1), 0);
    }
    if (frames == target) hash = Hash();
}
}  // namespace seekwatch

TEST_F(EffectsOnDisplay, SeekThenStepEqualsSteppingThroughOnTheDisplay)
{
    for (int id = 55; id <= 131; id++) {
        lvEffectStep step;
        lvEffectCleanup cleanup;
        if (EffectFrameKind(id) != 2 || LookupEffectRoutines(id, &step, &cleanup)) continue;
        for (int f : {2, 5}) {
            uint64_t hashes[2];
            for (int seek = 0; seek < 2; seek++) {
                OpenDisplay(36, 28);
                PatternBGPic(101, 36, 28, NewPixel);
                lvObjectId brushId = MaskedBrush20x16();
                seekwatch::display = d, seekwatch::frames = 0, seekwatch::hash = 0;
                seekwatch::seekAt = seek ? f : -1;
                seekwatch::target = seek ? 2 : f + 1;
                SetTransitionFrameObserver(seekwatch::Observe, nullptr);
                bool object = IsEffectForObjects(id);
                lvTransition t = Request(L, object ? FXKIND_BRUSH : FXKIND_BGPIC,
                                         object ? brushId : lvObjectId{101, nullptr}, id, 2, object ? 5 : 0,
                                         object ? 4 : 0);
                t.parameter = 0x3366CC;
                EXPECT_EQ(RunTransition(&t), 0) << id;
                SetTransitionFrameObserver(nullptr, nullptr);
                hashes[seek] = seekwatch::hash;
                CloseDisplay();
            }
            EXPECT_NE(hashes[0], 0u) << id;
            EXPECT_EQ(hashes[0], hashes[1]) << id << " frame " << f;
        }
    }
}

// Out of memory at any allocation of the first call fails the run with the family's
// code, leaves nothing locked, and the run goes through once memory suffices.
TEST_F(EffectsOnDisplayAccess, OutOfMemoryInTheFirstCallOfEachFamily)
{
    const int families[] = {84, 97, 98, 99, 114, 115, 116, 120, 132, 133, 134, 138, 139};
    OpenDisplay(40, 30);
    lvObjectId brushId = {7, nullptr};
    lvBrush *brush = nullptr;
    lvBitMapHandle *alpha = AllocAlphaBitmap(12, 9, 1, nullptr, 0);
    FillBytePlaneRect(alpha, 0, 0, 12, 9, 255);
    ASSERT_EQ(NewBrushRecord(&brushId, 0, 12, 9, 12, 0, nullptr, PatternBitmap(12, 9, NewPixel), -1, nullptr, alpha,
                             nullptr, 32, nullptr, nullptr, nullptr, 0, nullptr, &brush),
              0);
    int number = 101;
    for (int id : families) {
        bool bgpic = !IsEffectForObjects(id);
        int code = -1, n = 0;
        std::set<int> codes;
        for (; n < 400 && code != 0; n++) {
            if (bgpic) PatternBGPic(number, 40, 30, (number & 1) ? NewPixel : OldPixel);
            lvTransition t = bgpic ? Request(L, FXKIND_BGPIC, {number, nullptr}, id, -2)
                                   : Request(L, FXKIND_BRUSH, brushId, id, -2, 2, 3);
            t.parameter = 0x123456;
            FailAllocMemoryAfter(n);
            code = RunTransition(&t);
            FailAllocMemoryAfter(-1);
            if (bgpic) number++;
            codes.insert(code);
            EXPECT_EQ(brush->lockCount, 0) << id << " after " << n;
        }
        EXPECT_EQ(code, 0) << id << " never ran";
        EXPECT_GT(n, 2) << id;  // the first attempts failed
        for (int c : codes) EXPECT_TRUE(c == 0 || c == ERR_MEM || c == ERR_BITMAP || c == ERR_ALLOCALPHA ||
                                        c == ERR_ALLOCMASK || c == ERR_ALLOCCHUNKY)
                << id << ": " << c;
    }
    CloseDisplay();
}

// Speeds at the ends of the int range: every effect and the random ids end, on the new
// picture (the scroll refuses speeds below 1 at once), without an arithmetic overflow (the sanitizer build reports those) and
// without asking for pictures of the step's size.
TEST_F(EffectsOnDisplayAccess, EveryIdEndsAtTheEdgesOfTheSpeedRange)
{
    std::vector<int> ids = BuiltIds();
    ids.push_back(113), ids.push_back(FX_RANDOMEFFECT);
    SeedRandom48(99);
    for (int id : ids)
        for (int speed : {INT32_MIN, -1, 0, 1, 1 << 30, INT32_MAX})
            for (Target target : {BGPIC, MASKED_BRUSH, BGPIC_PART}) {
                onlyOldOrNew = id < 140 && id != 113 && !ShowsOtherPixels(id);
                Run({target, 9, 7, speed}, id);
                if (HasFatalFailure()) return;
            }
}

INSTANTIATE_TEST_SUITE_P(Built, EffectsOnDisplay, ::testing::ValuesIn(BuiltIds()));

}  // namespace

// ---- Layer runs: straight onto the display, or through the layer engine each frame ------

#include "layers/lvlayer.h"

namespace layerruns {
// What every frame of a run showed: its mode and index, and pixels changed outside the
// layer's rectangle since the run began.
struct Seen {
    lvDisplay *d = nullptr;
    lvBGPic *bgpic = nullptr;
    std::vector<int> modes, indexes;
    std::vector<uint32_t> start;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the layer's rectangle, inclusive
    int outside = 0, frames = 0, growAt = -1;
};
Seen seen;

void Observe(const lvTransition *t, int32_t, void *)
{
    seen.modes.push_back(t->layerMode);
    seen.indexes.push_back(t->frameIndex);
    lvBitMapHandle *p = seen.d->pictureBuffer.rgb;
    for (int y = 0; y < p->height; y++)
        for (int x = 0; x < p->width; x++) {
            bool inside = x >= seen.x0 && x <= seen.x1 && y >= seen.y0 && y <= seen.y1;
            if (!inside && (ReadBitmapPixel(p, x, y, 0) & 0xFFFFFF) != seen.start[(size_t)(y * p->width + x)])
                seen.outside++;
        }
    // A window change rescales the BGPic between two frames.
    if (++seen.frames == seen.growAt) seen.bgpic->scaledWidth += 1;
}
}  // namespace layerruns

class LayerRunsOnDisplay : public EffectsOnDisplay {
protected:
    lvBGPic *bgpic = nullptr;
    void Open()
    {
        OpenDisplay(160, 120);
        ASSERT_EQ(OpenLayersLibrary(L), 0);
        ASSERT_EQ(CallCommandByName(L, "EnableLayers", 0, 0), 0);
        bgpic = CurrentLayerBGPic();
        ASSERT_NE(bgpic, nullptr);
        layerruns::seen = {};
        layerruns::seen.d = d, layerruns::seen.bgpic = bgpic;
    }
    void Close()
    {
        SetTransitionFrameObserver(nullptr, nullptr);
        CloseLayersLibrary(L, 1);
        CloseDisplay();
    }
    lvLayer *Brush(int number, int x, int y, int w, int h, bool alpha = false)
    {
        lvObjectId id = {number, nullptr};
        lvBitMapHandle *a = nullptr;
        if (alpha) {
            a = AllocAlphaBitmap(w, h, 1, nullptr, 0);
            FillBytePlaneRect(a, 0, 0, w, h, 200);
        }
        EXPECT_EQ(NewBrushRecord(&id, 0, w, h, w, 0, nullptr, PatternBitmap(w, h, NewPixel), -1, nullptr, a, nullptr,
                                 alpha ? 32 : 24, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
                  0);
        lvLayer *l = nullptr;
        EXPECT_EQ(AddImageLayerRecord(L, bgpic, LAYER_BRUSH, id, 0, 0, x, y, w, h, nullptr, nullptr, -1, 0, &l), 0);
        return l;
    }
    lvTransition LayerRequest(int kind, int id)
    {
        lvTransition t;
        std::memset(&t, 0, sizeof t);
        t.state = L, t.kind = kind, t.effect = id, t.step = 4, t.parameter = -1, t.undoLevel = 1;
        t.reverse = kind != FXKIND_SHOWLAYER;
        return t;
    }
    // The display as the layer engine composes it now, after what the run left.
    std::vector<uint32_t> Shown() { return Read(d->pictureBuffer.rgb); }
    std::vector<uint32_t> Composed()
    {
        lvWindowRect whole = {0, 0, 160, 120};
        RefreshDisplayRects(L, d, &whole, 1);
        return Read(d->pictureBuffer.rgb);
    }
    void Watch(const lvLayer *l)
    {
        const lvLayerGraphics *g = l->graphics[2];
        layerruns::seen.x0 = g->left, layerruns::seen.y0 = g->top;
        layerruns::seen.x1 = g->left + g->width - 1, layerruns::seen.y1 = g->top + g->height - 1;
        layerruns::seen.start = Read(d->pictureBuffer.rgb);
        SetTransitionFrameObserver(layerruns::Observe, nullptr);
    }
};

// A plain opaque layer that nothing above touches is drawn straight onto the display;
// anything that could show a difference sends the run through the layer engine. Either
// way the run ends on the engine's own composition and changes nothing outside the layer.
TEST_F(LayerRunsOnDisplay, OnlyAPlainUncoveredLayerGoesStraightOntoTheDisplay)
{
    struct Case {
        const char *what;
        int kind, id;
        int force, alpha, transparency;
        int aboveX, aboveY;  // a hidden 20x20 layer above it there; -1: none
        int layerMode;
    };
    // The layer covers 40..103 x 36..83.
    const Case cases[] = {
        {"plain, shown", FXKIND_SHOWLAYER, 0, 0, 0, 0, -1, -1, 0},
        {"plain, hidden", FXKIND_HIDELAYER, 30, 0, 0, 0, -1, -1, 0},
        {"plain, removed by a crossfade", FXKIND_REMOVELAYER, 115, 0, 0, 0, -1, -1, 0},
        {"plain, shown by a clock wipe", FXKIND_SHOWLAYER, 97, 0, 0, 0, -1, -1, 0},
        {"forced", FXKIND_SHOWLAYER, 0, 1, 0, 0, -1, -1, 1},
        {"an alpha channel", FXKIND_SHOWLAYER, 0, 0, 1, 0, -1, -1, 1},
        {"transparency", FXKIND_SHOWLAYER, 0, 0, 0, 64, -1, -1, 1},
        {"hidden by a whole-frame effect", FXKIND_HIDELAYER, 55, 0, 0, 0, -1, -1, 1},
        {"shown by a whole-frame effect", FXKIND_SHOWLAYER, 55, 0, 0, 0, -1, -1, 0},
        {"a hidden layer above touching a corner", FXKIND_SHOWLAYER, 0, 0, 0, 0, 104, 84, 1},
        {"a hidden layer above one pixel off", FXKIND_SHOWLAYER, 0, 0, 0, 0, 105, 84, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        lvLayer *layer = Brush(7, 40, 36, 64, 48, c.alpha);
        ASSERT_NE(layer, nullptr);
        if (c.transparency) {
            ASSERT_EQ(SetLayerTransparency(L, bgpic, layer, c.transparency), 0);
        }
        if (c.aboveX >= 0) {
            lvLayer *above = Brush(8, c.aboveX, c.aboveY, 20, 20);
            ASSERT_NE(above, nullptr);
            above->hidden = 1;
        }
        layer->hidden = c.kind == FXKIND_SHOWLAYER;
        std::vector<uint32_t> before = Composed();
        layer->hidden = c.kind != FXKIND_SHOWLAYER;
        std::vector<uint32_t> after = Composed();
        layer->hidden = c.kind == FXKIND_SHOWLAYER;
        Composed();
        Watch(layer);
        lvTransition t = LayerRequest(c.kind, c.id);
        t.forceRealtimeLayers = c.force;
        ASSERT_EQ(RunLayerTransitions(&t, &layer, 1, 0), 0);
        ASSERT_FALSE(layerruns::seen.modes.empty());
        for (int mode : layerruns::seen.modes) EXPECT_EQ(mode, c.layerMode);
        EXPECT_EQ(layerruns::seen.outside, 0);
        std::vector<uint32_t> shown = Shown();
        if (c.kind == FXKIND_REMOVELAYER) {
            EXPECT_EQ(CountLayers(bgpic), c.aboveX >= 0 ? 1 : 0);
        }
        EXPECT_EQ(shown, after);
        EXPECT_EQ(Composed(), after);
        EXPECT_NE(before, after);
        Close();
        if (HasFatalFailure()) return;
    }
}

// A run through the layer engine shows each frame with one window request, whatever the
// number of rectangles its effect draws: stripes one pixel thick draw a band a row, and
// a request apiece made the window's thread present the whole window for each. What
// the frames show is still what the engine composes when the run ends.
TEST_F(LayerRunsOnDisplay, EachFrameThroughTheLayerEngineIsOneWindowRequest)
{
    for (int kind : {FXKIND_SHOWLAYER, FXKIND_HIDELAYER}) {
        SCOPED_TRACE(kind);
        Open();
        lvLayer *layer = Brush(7, 40, 36, 64, 48);
        ASSERT_NE(layer, nullptr);
        layer->hidden = kind != FXKIND_SHOWLAYER;
        std::vector<uint32_t> after = Composed();
        layer->hidden = kind == FXKIND_SHOWLAYER;
        Composed();
        Watch(layer);
        {
            std::lock_guard<std::mutex> hold(presentedLock);
            presented.clear();
            presentRequests = 0;
        }
        lvTransition t = LayerRequest(kind, 0);
        t.parameter = 1;  // stripes one pixel thick: 48 bands a frame
        t.forceRealtimeLayers = 1;
        ASSERT_EQ(RunLayerTransitions(&t, &layer, 1, 0), 0);
        ASSERT_FALSE(layerruns::seen.modes.empty());
        for (int mode : layerruns::seen.modes) EXPECT_EQ(mode, 1);
        const int frames = layerruns::seen.frames;
        EXPECT_GT(frames, 2);
        {
            std::lock_guard<std::mutex> hold(presentedLock);
            EXPECT_LE(presentRequests, frames + 2);
            EXPECT_GE(presentRequests, frames);
        }
        EXPECT_EQ(layerruns::seen.outside, 0);
        EXPECT_EQ(Shown(), after);
        Close();
        if (HasFatalFailure()) return;
    }
}

// A BGPic that changes size during a run stops it and starts it again from the first
// frame; a layer the run made for a brush is made once more, not left behind hidden.
TEST_F(LayerRunsOnDisplay, ABGPicSizeChangeStartsTheRunAgainFromItsFirstFrame)
{
    for (int forced = 0; forced < 2; forced++) {
        for (int inserted = 0; inserted < 2; inserted++) {
            SCOPED_TRACE(std::to_string(forced) + " " + std::to_string(inserted));
            Open();
            lvLayer *layer = inserted ? nullptr : Brush(7, 40, 36, 64, 48);
            if (layer) layer->hidden = 1;
            Composed();
            layerruns::seen.growAt = 3;
            layerruns::seen.x0 = layerruns::seen.y0 = 0, layerruns::seen.x1 = 159, layerruns::seen.y1 = 119;
            layerruns::seen.start = Read(d->pictureBuffer.rgb);
            SetTransitionFrameObserver(layerruns::Observe, nullptr);
            lvTransition t = LayerRequest(FXKIND_SHOWLAYER, 0);
            t.forceRealtimeLayers = forced;
            if (inserted) {
                lvObjectId id = {9, nullptr};
                ASSERT_EQ(NewBrushRecord(&id, 0, 64, 48, 64, 0, nullptr, PatternBitmap(64, 48, NewPixel), -1, nullptr,
                                         nullptr, nullptr, 24, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
                          0);
                t.kind = FXKIND_BRUSH, t.objectId = id, t.x = 40, t.y = 36;
                ASSERT_EQ(RunObjectAsLayer(&t), 0);
            } else {
                ASSERT_EQ(RunLayerTransitions(&t, &layer, 1, 0), 0);
            }
            const std::vector<int> &idx = layerruns::seen.indexes;
            ASSERT_GT(idx.size(), 4u);
            EXPECT_EQ(std::vector<int>(idx.begin(), idx.begin() + 4), (std::vector<int>{1, 2, 3, 1}));
            for (size_t k = 3; k < idx.size(); k++) EXPECT_EQ(idx[k], (int)k - 2);
            // Until the change (the picture at another size than it shows is scaled after it).
            for (size_t k = 0; k < 3; k++) EXPECT_EQ(layerruns::seen.modes[k], forced);
            EXPECT_EQ(CountLayers(bgpic), 1);
            lvLayer *only = GetLayerByIndex(bgpic, 1);
            ASSERT_NE(only, nullptr);
            EXPECT_EQ(only->hidden, 0);
            std::vector<uint32_t> shown = Shown();
            bgpic->scaledWidth -= 1;
            EXPECT_EQ(shown, Composed());
            Close();
            if (HasFatalFailure()) return;
        }
    }
}

// movement_test.cpp - paths of the movement engine stepped frame by frame (the step an
// async draw runs), without drawing: bounces, smooth-outs, damped ends, sine waves and
// arcs, and the start index and table size faults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/lverrors.h"
#include "layers/lvmove.h"
#include "layers/lvsprite.h"
#include "platform/lvplatform.h"

namespace {

struct Point {
    int x, y;
};

lvMoveObject Path(int x1, int y1, int x2, int y2, int speed, int effect)
{
    lvMoveObject m;
    std::memset(&m, 0, sizeof m);
    m.x = x1, m.y = y1, m.endX = x2, m.endY = y2, m.speed = speed, m.effect = effect;
    m.noDraw = 1;
    return m;
}

// Every frame's position until the move ends (bounded, so a path that never ends fails).
std::vector<Point> Trace(lvMoveObject m)
{
    std::vector<Point> out;
    EXPECT_EQ(PrepareMovePath(&m), 0);
    for (int done = 0, n = 0; !done && n < 10000; n++) {
        EXPECT_EQ(StepMoveObject(&m, &done), 0);
        out.push_back({m.x, m.y});
    }
    FreeMemory(m.table);
    return out;
}

// The x values where the path turns back, and where it ends.
std::vector<int> TurningPoints(const std::vector<Point> &t)
{
    std::vector<int> turns;
    for (size_t i = 1; i + 1 < t.size(); i++)
        if ((t[i].x - t[i - 1].x) * (t[i + 1].x - t[i].x) < 0) turns.push_back(t[i].x);
    turns.push_back(t.back().x);
    return turns;
}

TEST(Movement, BounceOvershootsAndSettlesInHalvingSwings)
{
    // Right by 100 at speed 10: 160 beyond, 80 before, 40 beyond, 20 before, 10 beyond, home.
    for (int sign : {1, -1}) {
        auto t = Trace(Path(200, 50, 200 + sign * 100, 50, 10, MOVEFX_BOUNCE));
        std::vector<int> expected;
        for (int offset : {160, -80, 40, -20, 10, 0}) expected.push_back(300 + (sign > 0 ? 0 : -200) + sign * offset);
        EXPECT_EQ(TurningPoints(t), expected) << sign;
        for (const Point &p : t) EXPECT_EQ(p.y, 50);
    }
}

TEST(Movement, SmoothOutSlowsByOneAFrameNearTheEndNeverBelowOne)
{
    auto t = Trace(Path(0, 0, 100, 0, 10, MOVEFX_SMOOTHOUT));
    std::vector<int> steps;
    for (size_t i = 0; i < t.size(); i++) steps.push_back(t[i].x - (i ? t[i - 1].x : 0));
    // Full speed until the zone (6 x 10 px before the end), then one less each frame, floor 1.
    ASSERT_GE(steps.size(), 6u);
    EXPECT_EQ(t.back().x, 100);
    for (size_t i = 1; i < steps.size(); i++) {
        EXPECT_GE(steps[i], 1) << i;
        if (t[i - 1].x > 40 && i + 1 < steps.size()) {
            EXPECT_EQ(steps[i], std::max(1, steps[i - 1] - 1)) << i;
        }
    }
    EXPECT_LT(steps[steps.size() - 2], 10);
}

TEST(Movement, DampedGoesEightUnitsBeyondAtAQuarterLessThenComesBackAtHalf)
{
    auto t = Trace(Path(0, 0, 100, 0, 8, MOVEFX_DAMPED));
    EXPECT_EQ(TurningPoints(t), (std::vector<int>{164, 100}));
}

TEST(Movement, SineTakesItsStepsAndSettlesOnTheEnd)
{
    // 100 px at speed 10: 10 steps and the settling step, swinging 50 px from y1.
    auto t = Trace(Path(0, 200, 100, 200, 10, MOVEFX_SINE));
    ASSERT_EQ(t.size(), 11u);
    EXPECT_EQ(t[9].x, 100);
    EXPECT_EQ(t.back().x, 100);
    EXPECT_EQ(t.back().y, 200);
    int lowest = 200, highest = 200;
    for (size_t i = 0; i + 1 < t.size(); i++) lowest = std::min(lowest, t[i].y), highest = std::max(highest, t[i].y);
    EXPECT_GE(200 - std::min(lowest, 200) + std::max(highest, 200) - 200, 49);
    EXPECT_LE(200 - lowest, 50);
    EXPECT_LE(highest - 200, 50);
    // BIGSINE swings 200 px.
    auto big = Trace(Path(0, 300, 100, 300, 10, MOVEFX_BIGSINE));
    int deepest = 0;
    for (const Point &p : big) deepest = std::max(deepest, std::abs(p.y - 300));
    EXPECT_GE(deepest, 190);
    EXPECT_LE(deepest, 200);
}

TEST(Movement, SineStartIndexStaysInsideTheTable)
{
    // 790 px at speed 10: sine step 2 x 79 steps is a multiple of 79; the first step must
    // read entry 0, not the one past the end.
    lvMoveObject m = Path(0, 100, 790, 100, 10, MOVEFX_SINE);
    ASSERT_EQ(PrepareMovePath(&m), 0);
    EXPECT_GE(m.sineIndex, 0);
    EXPECT_LT(m.sineIndex, MOVE_SINE_ENTRIES);
    EXPECT_EQ(m.sineIndex, 0);
    // A step longer than the table wraps inside it too (speed 400: step 100).
    auto t = Trace(Path(0, 100, 4000, 100, 400, MOVEFX_SINE));
    for (const Point &p : t) EXPECT_LE(std::abs(p.y - 100), 50);
    EXPECT_EQ(t.back().y, 100);
}

TEST(Movement, ArcsAndDiagonalsEndOnTheEndPoint)
{
    struct Row {
        int x1, y1, x2, y2, speed, effect;
    } rows[] = {
        {0, 100, 300, 100, 10, MOVEFX_LOWERCURVE}, {300, 100, 0, 100, 7, MOVEFX_UPPERCURVE},
        {0, 0, 100, 60, 10, MOVEFX_SINE},          {100, 60, 0, 0, 10, MOVEFX_BOUNCE},
        {10, 10, 13, 200, 5, MOVEFX_DAMPED},        {50, 50, 50, 0, 3, MOVEFX_LINEAR},
    };
    for (const Row &r : rows) {
        auto t = Trace(Path(r.x1, r.y1, r.x2, r.y2, r.speed, r.effect));
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.back().x, r.x2) << r.effect;
        EXPECT_EQ(t.back().y, r.y2) << r.effect;
    }
    // The lower curve dips below the line (larger y), the upper one rises above it.
    auto lower = Trace(Path(0, 100, 300, 100, 10, MOVEFX_LOWERCURVE));
    auto upper = Trace(Path(0, 100, 300, 100, 10, MOVEFX_UPPERCURVE));
    EXPECT_GT(lower[lower.size() / 2].y, 200);
    EXPECT_LT(upper[upper.size() / 2].y, 0);
}

TEST(Movement, DiagonalSineMovesAsTheLinearMove)
{
    auto sine = Trace(Path(0, 0, 100, 37, 10, MOVEFX_SINE));
    auto line = Trace(Path(0, 0, 100, 37, 10, MOVEFX_LINEAR));
    ASSERT_EQ(sine.size(), line.size());
    for (size_t i = 0; i < sine.size(); i++) {
        EXPECT_EQ(sine[i].x, line[i].x) << i;
        EXPECT_EQ(sine[i].y, line[i].y) << i;
    }
    // And the line follows the line: y = 37 x / 100 within a pixel.
    for (const Point &p : line) EXPECT_LE(std::abs(p.y * 100 - 37 * p.x), 100) << p.x << "," << p.y;
}

TEST(Movement, FarApartCoordinatesAreRefusedBeforeAnythingIsMade)
{
    // The line's length overflows 32 bits; the table is refused, not made short.
    lvMoveObject m = Path(-2000000000, 0, 2000000000, 0, 10, MOVEFX_BOUNCE);
    EXPECT_EQ(PrepareMovePath(&m), ERR_MEM);
    EXPECT_EQ(m.table, nullptr);
    lvMoveObject slow = Path(0, 0, 10, 0, 0, MOVEFX_LINEAR);
    EXPECT_EQ(PrepareMovePath(&slow), ERR_WRONGUSAGE);
}

TEST(Movement, APreparedMoveCountsItsFramesAndKeepsACopyToRestartFrom)
{
    // A transition's record: its own images, no lookup, stepped without drawing.
    lvMoveObject m = Path(0, 0, 100, 0, MOVE_NORMALSPEED, MOVEFX_BOUNCE);
    m.type = 99, m.transition = 1;
    ASSERT_EQ(RunMoveObject(&m), 0);
    ASSERT_NE(m.copy, nullptr);
    EXPECT_EQ(m.dryFrames, (int)Trace(Path(0, 0, 100, 0, 10, MOVEFX_BOUNCE)).size());
    EXPECT_EQ(m.step, &StepMoveObject);
    EXPECT_EQ(m.copy->x, 0);
    int frames = 0;
    for (int done = 0; !done && frames < 1000; frames++) ASSERT_EQ(m.step(&m, &done), 0);
    EXPECT_EQ(frames, m.dryFrames);
    EXPECT_EQ(m.x, 100);
    // The copy is where the move started, for a restart.
    EXPECT_EQ(m.copy->x, 0);
    EXPECT_EQ(m.copy->bounceState, 0);
    FreeMoveObject(&m, 1);  // the record stays the transition's
    EXPECT_EQ(m.copy, nullptr);
    EXPECT_EQ(m.table, nullptr);
    // Start equal to end: a transition still gets a path, from 10 up and left.
    lvMoveObject still = Path(50, 50, 50, 50, 10, MOVEFX_LINEAR);
    still.type = 99, still.transition = 1;
    ASSERT_EQ(RunMoveObject(&still), 0);
    EXPECT_EQ(still.copy->x, 40);
    EXPECT_EQ(still.copy->y, 40);
    EXPECT_GT(still.dryFrames, 0);
    FreeMoveObject(&still, 1);
}

TEST(SpriteMoves, ANearMoveRefreshesOneRectangleAFarMoveTwo)
{
    struct Row {
        int before[4], after[4];
        int count;
        int first[4];
    } rows[] = {
        {{10, 10, 20, 20}, {11, 10, 20, 20}, 1, {10, 10, 21, 20}},   // 1 px: the union
        {{10, 10, 20, 20}, {29, 29, 20, 20}, 1, {10, 10, 39, 39}},   // still touching
        {{10, 10, 20, 20}, {30, 10, 20, 20}, 2, {10, 10, 20, 20}},   // edge to edge: apart
        {{10, 10, 20, 20}, {300, 200, 20, 20}, 2, {10, 10, 20, 20}},
        {{10, 10, 20, 20}, {10, 10, 20, 20}, 0, {}},                 // nothing moved
        {{10, 10, 20, 20}, {5, 5, 30, 30}, 1, {5, 5, 30, 30}},       // grown frame over it
    };
    for (const Row &r : rows) {
        int out[2][4] = {};
        ASSERT_EQ(SpriteMoveRefreshRects(r.before, r.after, out), r.count) << r.after[0];
        if (r.count) {
            EXPECT_EQ(std::vector<int>(out[0], out[0] + 4), std::vector<int>(r.first, r.first + 4));
        }
        if (r.count == 2) {
            EXPECT_EQ(std::vector<int>(out[1], out[1] + 4), std::vector<int>(r.after, r.after + 4));
        }
    }
}

}  // namespace

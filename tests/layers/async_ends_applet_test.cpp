// async_ends_applet_test.cpp - every kind of async draw brought to its last frame, then the
// display's scale changed under it (ChangeDisplaySize under layer scale, a new scale size,
// a resize with layers on and no scaling; and a resize at the second frame), then ended each way a script ends one: its next
// AsyncDrawFrame, CancelAsyncDraw, FinishAsyncDraw, or freed with the display's old BGPic.
// Each case runs on a display of its own, in an applet per kind run by the executable; the
// lines it prints are the commands' error codes, the layers left and the brush layer's state.
#include "tests/layers/applet_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

const unsigned kBlue = 0x2040A0, kYellow = 0xE0E020;

// Steps a draw until its current frame is its last; the steps taken.
const char *const kToLast = R"(.function tolast
.params 1
    loadk     r6 0
again:
    getglobal r1 "getattribute"
    loadk     r2 37
    move      r3 r0
    loadk     r4 12
    call      r1 4 2
    getglobal r2 "getattribute"
    loadk     r3 37
    move      r4 r0
    loadk     r5 11
    call      r2 4 2
    lt        1 r1 r2
    jmp       step
    return    r6 2
step:
    getglobal r3 "asyncdrawframe"
    move      r4 r0
    call      r3 2 1
    add       r6 r6 1
    lt        1 r6 100000
    jmp       again
    return    r6 2
.end)";

// Steps a draw until AsyncDrawFrame answers that it ended; the steps that did not end it.
const char *const kToEnd = R"(.function toend
.params 1
    loadk     r5 0
again:
    getglobal r1 "asyncdrawframe"
    move      r2 r0
    call      r1 2 2
    eq        1 r1 0
    jmp       more
    return    r5 2
more:
    add       r5 r5 1
    lt        1 r5 100000
    jmp       again
    return    r5 2
.end)";

// Steps a draw n times.
const char *const kStepN = R"(.function stepn
.params 2
    loadk     r5 0
again:
    lt        1 r5 r1
    jmp       body
    return    r0 1
body:
    getglobal r2 "asyncdrawframe"
    move      r3 r0
    call      r2 2 1
    add       r5 r5 1
    jmp       again
    return    r0 1
.end)";

struct DrawKind {
    const char *name;
    // A brush layer made first at 250, 200 (hidden: 1), or none (-1).
    int insert;
    // The command that makes the draw, and its arguments (the brush is 1, the anim 1).
    const char *command;
    std::vector<lvAppletArg> args;
    // The layers left at the end, and layer 1's visibility and place (-1: not asked).
    int layers, visible, x;
    // A draw without a frame count: the frames are counted on a first run to its end.
    bool counted;
};

void PrintTo(const DrawKind &kind, std::ostream *out) { *out << kind.name; }

lvAppletArg Effect(const char *type) { return Fields({{"type", type}, {"async", 1}}); }

const DrawKind kKinds[] = {
    {"arrive", -1, "displaybrushfx", {1, 250, 200, Effect("#HSTRIPES")}, 1, 1, 250, false},
    {"arriveblend", -1, "displaybrushfx", {1, 250, 200, Effect("#CROSSFADE")}, 1, 1, 250, false},
    {"show", 1, "showlayerfx", {1, Effect("#VSTRIPES")}, 1, 1, 250, false},
    {"showscroll", 1, "showlayerfx", {1, Effect("#SCROLLLEFT")}, 1, 1, 250, false},
    {"hide", 0, "hidelayerfx", {1, Effect("#HSTRIPES")}, 1, 0, 250, false},
    {"remove", 0, "removelayerfx", {1, Effect("#CROSSFADE")}, 0, -1, -1, false},
    {"move", 0, "movelayer", {1, 100, 100, 300, 200, Fields({{"async", 1}})}, 1, 1, 300, true},
    {"anim", -1, "playanim", {1, 250, 200, Fields({{"async", 1}})}, -1, -1, -1, true},
};

struct Event {
    const char *name;
    int layerScale;  // the display scales its layers to 800x600 from the start
    const char *command;
    lvAppletArg argument;
    bool early;  // at the draw's second frame instead of its last
};

const Event kEvents[] = {
    {"resize", 1, "changedisplaysize", List({500, 400}), false},
    {"scale", 1, "setdisplayattributes", List({Fields({{"scalewidth", 1000}, {"scaleheight", 700}})}), false},
    {"plainresize", 0, "changedisplaysize", List({500, 400}), false},
    {"earlyresize", 1, "changedisplaysize", List({500, 400}), true},
};

// "seek": AsyncDrawFrame back to frame 2, then on to the end (effects with a frame count).
const char *const kEnds[] = {"frame", "cancel", "finish", "free", "seek"};

class AsyncDrawEnds : public testing::TestWithParam<DrawKind> {};

// No case dies or answers an error, and a draw ended by its next frame, a cancel or a finish
// leaves the layer as its last frame had it: shown, hidden, removed or moved. (The rescale
// freed the stage a finished layer effect still lent its working images to, and the draw's
// end wrote the layer's own pictures back into it: a use after free.)
TEST_P(AsyncDrawEnds, AfterTheScaleChangesAtTheLastFrame)
{
    const DrawKind &kind = GetParam();
    lvAppletScript s;
    s.Function(kToLast);
    s.Function(kToEnd);
    s.Function(kStepN);
    for (const char *f : {"tolast", "toend", "stepn"}) s.Line(std::string("closure r0 ") + f + "\nsetglobal r0 " + Str(f));
    s.Case("brush", "createbrush", {1, 80, 60, kYellow}, 0);
    s.Case("anim", "createanim", {1, 1, 40, 60, 2, 2}, 0);
    std::vector<std::string> keys;
    int display = 10;
    for (const Event &e : kEvents)
        for (const char *end : kEnds) {
            if (kind.counted && !std::strcmp(end, "seek")) continue;
            const std::string key = std::string(e.name) + "-" + end;
            keys.push_back(key);
            const int id = ++display;
            s.Case(key + "-display", "createdisplay", {id, Fields({{"width", 640}, {"height", 480}})}, 0);
            s.Case(key + "-open", "opendisplay", {id}, 0);
            s.Case(key + "-fill", "setfillstyle", {1}, 0);
            s.Case(key + "-box", "box", {0, 0, 640, 480, kBlue}, 0);
            s.Case(key + "-layers", "enablelayers", {}, 0);
            if (e.layerScale)
                s.Case(key + "-scalemode", "setdisplayattributes",
                       {Fields({{"scalemode", 2}, {"scalewidth", 800}, {"scaleheight", 600}})}, 0);
            if (kind.insert >= 0) s.Case(key + "-insert", "insertlayer", {0, "#BRUSH", 1, 250, 200, kind.insert}, 0);
            if (kind.counted) {
                // A first run to its end counts the frames; a moved layer starts again where it was.
                s.Keep("draw", key + "-first", kind.command, kind.args);
                s.Keep("frames", key + "-counted", "toend", {"@draw"});
                if (kind.insert >= 0) s.Case(key + "-rewind", "movelayer", {1, 250, 200}, 0);
            }
            s.Keep("draw", key + "-start", kind.command, kind.args);
            if (e.early) s.Case(key + "-last", "stepn", {"@draw", 2}, 0);
            else if (kind.counted) s.Case(key + "-last", "stepn", {"@draw", "@frames"}, 0);
            else s.Case(key + "-last", "tolast", {"@draw"}, 0);
            std::vector<lvAppletArg> args;
            for (auto &f : e.argument.fields) args.push_back(f.second);
            s.Case(key + "-event", e.command, args, 0);
            const std::string ended = key + "-end";
            if (!std::strcmp(end, "frame")) s.Case(ended, "toend", {"@draw"}, 0);
            else if (!std::strcmp(end, "cancel")) s.Case(ended, "cancelasyncdraw", {"@draw"}, 0);
            else if (!std::strcmp(end, "finish")) s.Case(ended, "finishasyncdraw", {"@draw"}, 0);
            else if (!std::strcmp(end, "seek")) {
                s.Case(key + "-seek", "asyncdrawframe", {"@draw", 2});
                s.Case(ended, "toend", {"@draw"}, 0);
            } else {
                s.Case(key + "-bgpic", "createbgpic", {id, 640, 480, kBlue}, 0);
                s.Case(ended, "setdisplayattributes", {Fields({{"bgpic", id}})}, 0);
            }
            if (kind.layers >= 0 && std::strcmp(end, "free")) {
                s.Case(key + "-count", "getattribute", {"#DISPLAY", 0, "#ATTRLAYERS"});
                if (kind.layers) {
                    s.Case(key + "-visible", "getattribute", {"#LAYER", 1, "#ATTRVISIBLE"});
                    s.Case(key + "-x", "getattribute", {"#LAYER", 1, "#ATTRXPOS"});
                }
            }
            s.Case(key + "-back", "selectdisplay", {1}, 0);
            s.Case(key + "-gone", "freedisplay", {id}, 0);
        }
    lvAppletRun run;
    run.Go(s);
    for (const std::string &key : keys) {
        for (const char *step : {"-start", "-last", "-event", "-end", "-gone"}) {
            auto it = run.lines.find(key + step);
            ASSERT_NE(it, run.lines.end()) << key << step << " never ran:\n" << run.all;
            EXPECT_EQ(it->second, "0") << key << step;
        }
        if (key.find("-seek") != std::string::npos) {
            EXPECT_EQ(run.lines[key + "-seek"], "0 0") << key;
        }
        // A draw cancelled before its last frame leaves the layer as it was at the start; a
        // move finished early stays where it is (moves have no end state to bring it to).
        if (kind.layers < 0 || key.find("-free") != std::string::npos || key == "earlyresize-cancel" ||
            (kind.counted && key == "earlyresize-finish"))
            continue;
        EXPECT_EQ(run.lines[key + "-count"], "0 " + std::to_string(kind.layers)) << key;
        if (kind.layers) {
            EXPECT_EQ(run.lines[key + "-visible"], "0 " + std::to_string(kind.visible)) << key;
            EXPECT_EQ(run.lines[key + "-x"], "0 " + std::to_string(kind.x)) << key;
        }
    }
    if (HasFailure()) ADD_FAILURE() << run.all;
}

INSTANTIATE_TEST_SUITE_P(Kinds, AsyncDrawEnds, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<DrawKind> &info) { return std::string(info.param.name); });

}  // namespace

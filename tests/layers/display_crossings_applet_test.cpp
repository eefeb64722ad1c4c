// display_crossings_applet_test.cpp - where two display features meet on an ordinary
// path (a redirection and the layer commands, a scaled display and shapes, mirrors,
// display adapters and remembered windows, a turned palette brush in each mode): applets
// run by the runtime, read back through what they print, SaveSnapshot, the mirror test
// plug-in and the test display adapter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/images/images_applet.h"
#include "tests/layers/applet_run.h"

namespace {

const unsigned BG = 0x204060, RED = 0xFF0000, WHITE = 0xFFFFFF, YELLOW = 0xFFFF00;

// Every layer command asks first where drawing goes: what it answers there names what
// the script has to end (double buffering, the brush or anim selected), ahead of the
// layers being off, which each of these outputs implies.
TEST(DisplayCrossingsApplet, LayerCommandsNameTheRedirectionThatRefusesThem)
{
    const struct {
        const char *name, *code;
        std::vector<std::pair<std::string, std::vector<lvAppletArg>>> begin;
        const char *end;
    } outputs[] = {
        {"doublebuffer", "1229", {{"begindoublebuffer", {}}}, "enddoublebuffer"},
        {"brush", "1082", {{"createbrush", {7, 16, 16}}, {"selectbrush", {7}}}, "endselect"},
        {"anim", "1339", {{"createbrush", {9, 16, 16}}, {"createanim", {8, 9, 16, 16, 1, 1}}, {"selectanim", {8, 1}}},
         "endselect"},
        {"layersoff", "1078", {}, ""},
    };
    const struct {
        const char *command;
        std::vector<lvAppletArg> args;
    } commands[] = {
        {"movelayer", {1, 5, 5}},
        {"hidelayer", {1}},
        {"showlayer", {1}},
        {"removelayer", {1}},
        {"setlayerstyle", {1, Fields({{"x", 3}})}},
        {"swaplayers", {1, 2}},
        {"layertofront", {1}},
        {"setlayername", {1, Str("n")}},
        {"scalelayer", {1, 20, 20}},
        {"rotatelayer", {1, 30}},
        {"hidelayerfx", {1}},
        {"dumplayers", {}},
    };
    for (const auto &o : outputs) {
        SCOPED_TRACE(o.name);
        lvAppletScript s;
        s.Case("size", "changedisplaysize", {48, 40});
        for (size_t i = 0; i < o.begin.size(); i++)
            s.Case("begin" + std::to_string(i), o.begin[i].first, o.begin[i].second);
        for (const auto &c : commands) s.Case(c.command, c.command, c.args);
        if (*o.end) s.Case("end", o.end, {});
        lvAppletRun r;
        r.Go(s);
        for (size_t i = 0; i < o.begin.size(); i++) EXPECT_EQ(r.lines["begin" + std::to_string(i)], "0 Nil") << r.all;
        for (const auto &c : commands) EXPECT_EQ(Code(r.lines[c.command]), o.code) << c.command << "\n" << r.all;
        if (*o.end) {
            EXPECT_EQ(r.lines["end"], "0 Nil") << r.all;
        }
    }
}

}  // namespace

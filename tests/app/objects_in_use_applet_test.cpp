// objects_in_use_applet_test.cpp - script code that runs inside a command (a metamethod met
// while its options are read, a comparator, a ForEach function, a brush callback, a timer
// in a wait, a receive's callback) and frees, replaces or changes what the command is
// using - the object, its contents, the display it draws on and that display's BGPic, the
// layers it names: the free, the new object over its number or the change answers
// ERR_OBJINUSE and the command finishes on a whole object; once the command has returned,
// the same free or change works. Applets run by the runtime executable, with layers off
// and on; the walk over every kind makes its clips with the ffmpeg tool and its peer is
// a server of the applet's own on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/images/images_applet.h"

namespace {

const int ERR_OBJINUSE = 1694, ERR_ERRORCALLED = 1239;

// One object kind: how the applet makes object 1 and frees it.
struct Kind {
    const char *name;
    const char *make;  // assembler lines that make object 1 (brush 1 exists before)
    const char *free;  // the command that frees it
};

const Kind kBrush = {"brush", "", "freebrush"};
const Kind kAnim = {"anim", "getglobal r10 \"createanim\"\nloadk r11 1\nloadk r12 1\nloadk r13 16\nloadk r14 24\n"
                            "loadk r15 2\nloadk r16 2\ncall r10 7 1",
                    "freeanim"};
const Kind kText = {"text", "getglobal r10 \"createtextobject\"\nloadk r11 1\nloadk r12 \"In use\"\ncall r10 3 1",
                    "freetextobject"};
const Kind kSample = {"sample", "getglobal r10 \"loadsample\"\nloadk r11 1\nloadk r12 @WAV\ncall r10 3 1", "freesample"};
const Kind kMusic = {"music", "getglobal r10 \"openmusic\"\nloadk r11 1\nloadk r12 @WAV\ncall r10 3 1", "closemusic"};

// A command that looks object 1 up and reads an option table after it; "@T" stands for
// the table with the metatable.
struct Use {
    const char *command;
    const Kind *kind;
    std::vector<lvAppletArg> args;
};

std::vector<Use> Uses()
{
    return {
        {"displaybrush", &kBrush, {1, 10, 10, "@T"}},
        {"displaybrushpart", &kBrush, {1, 4, 4, 10, 10, 20, 20, "@T"}},
        {"savebrush", &kBrush, {1, Str("b.png"), "@T"}},
        {"copybrush", &kBrush, {1, 2, "@T"}},
        {"displayanimframe", &kAnim, {1, 10, 10, 1, "@T"}},
        {"saveanim", &kAnim, {1, Str("a.gif"), "#ANMFMT_GIF", "@T"}},
        {"displaytextobject", &kText, {1, 10, 10, "@T"}},
        {"playsample", &kSample, {1, "@T"}},
        {"playmusic", &kMusic, {1, "@T"}},
    };
}

// How the script code that frees is reached from the command.
enum class Via { Index, IndexThenRaise, SortInIndex, ForEachInIndex };
const char *ViaName(Via v)
{
    switch (v) {
    case Via::Index: return "index";
    case Via::IndexThenRaise: return "raise";
    case Via::SortInIndex: return "sort";
    case Via::ForEachInIndex: return "foreach";
    }
    return "";
}

// "release": frees object 1 with the kind's command and keeps its answer in the global
// "inner" (the first answer only: "done" tells, as Nil and 0 compare equal). "raiser" does
// the same and then fails with Error. "sorter" and "walker" reach "release" through Sort's
// comparator and a ForEach function. Each answers nothing (Nil), so option reads see an
// absent option.
std::string Functions(const char *freeCommand)
{
    std::string f = R"(
.function release
.params 2
getglobal r2 "done"
loadnil r3 r3
eq 0 r2 r3
jmp releasedone
loadk r2 1
setglobal r2 "done"
getglobal r2 "FREE"
loadk r3 1
call r2 2 1
getglobal r2 "getlasterror"
call r2 1 2
setglobal r2 "inner"
releasedone:
return r0 1
.end
.function raiser
.params 2
getglobal r2 "release"
move r3 r0
move r4 r1
call r2 3 1
getglobal r2 "error"
loadk r3 "raised"
call r2 2 1
return r0 1
.end
.function sorter
.params 2
getglobal r2 "sort"
newtable r3 0 0
loadk r4 0
loadk r5 2
settable r3 r4 r5
loadk r4 1
loadk r5 1
settable r3 r4 r5
getglobal r4 "releasecmp"
call r2 3 1
return r0 1
.end
.function releasecmp
.params 2
getglobal r2 "release"
call r2 1 1
lt 1 r0 r1
jmp cmptrue
loadbool r2 0 0
return r2 2
cmptrue:
loadbool r2 1 0
return r2 2
.end
.function walker
.params 2
getglobal r2 "foreach"
newtable r3 0 0
loadk r4 "k"
loadk r5 1
settable r3 r4 r5
getglobal r4 "release"
call r2 3 1
return r0 1
.end
)";
    for (size_t at; (at = f.find("\"FREE\"")) != std::string::npos;) f.replace(at, 6, Str(freeCommand));
    return f;
}

void DefineFunctions(lvAppletScript &s, const char *freeCommand)
{
    s.Function(Functions(freeCommand));
    for (const char *name : {"release", "raiser", "sorter", "releasecmp", "walker"})
        s.Line(std::string("closure r10 ") + name + "\nsetglobal r10 " + Str(name));
}

// The global T: an empty table whose metatable's __index is the named function.
std::string MakeTableT(const char *function)
{
    return "newtable r30 0 0\nnewtable r31 0 0\nloadk r32 \"__index\"\ngetglobal r33 " + Str(function) +
           "\nsettable r31 r32 r33\ngetglobal r32 \"setmetatable\"\nmove r33 r30\nmove r34 r31\ncall r32 3 1\n"
           "setglobal r30 \"T\"";
}

struct Outcome {
    int exitCode = -1;
    std::map<std::string, std::string> lines;
    std::string all;
};

// Makes brush 1 and the kind's object 1, the table T whose metatable's __index is the
// function of `via`, calls the command, then frees the object at the top level.
Outcome RunUse(const Use &use, Via via, bool layers)
{
    lvScratchDir dir;
    lvAppletScript s;
    DefineFunctions(s, use.kind->free);
    const std::string wav = std::string(LV_SOURCE_DIR) + "/tests/media/media_applets/ramp480.wav";
    if (layers) s.Case("layers", "enablelayers", {}, 0);
    s.Case("brush", "createbrush", {1, 64, 48, 0xFF0000}, 0);
    if (*use.kind->make) {
        std::string make = use.kind->make;
        for (size_t at; (at = make.find("@WAV")) != std::string::npos;) make.replace(at, 4, Str(wav));
        s.Line(make);
        s.Line("getglobal r40 \"getlasterror\"\ncall r40 1 2\ngetglobal r0 \"debugprint\"\nloadk r1 \"made\"\n"
               "move r2 r40\ncall r0 3 1");
    }
    const char *function = via == Via::Index            ? "release"
                           : via == Via::IndexThenRaise ? "raiser"
                           : via == Via::SortInIndex    ? "sorter"
                                                        : "walker";
    s.Line(MakeTableT(function));
    s.Case("use", use.command, use.args, 0);
    s.Line("getglobal r0 \"debugprint\"\nloadk r1 \"inner\"\ngetglobal r2 \"inner\"\ncall r0 3 1");
    s.Case("after", use.kind->free, {1}, 0);
    Outcome o;
    o.lines = RunAppletScript(dir, s, "", &o.exitCode, &o.all);
    return o;
}

TEST(ObjectsInUse, ScriptCodeInsideACommandCannotFreeItsObject)
{
    for (bool layers : {false, true})
        for (const Use &use : Uses())
            for (Via via : {Via::Index, Via::IndexThenRaise, Via::SortInIndex, Via::ForEachInIndex}) {
                // Layers change how the pictures are drawn; sound is the same either way.
                if (layers && (use.kind == &kSample || use.kind == &kMusic)) continue;
                if (via != Via::Index && via != Via::IndexThenRaise && layers) continue;
                SCOPED_TRACE(std::string(use.command) + " via " + ViaName(via) + (layers ? " with layers" : ""));
                Outcome o = RunUse(use, via, layers);
                EXPECT_EQ(o.exitCode, 0) << o.all;
                if (o.exitCode != 0) continue;
                if (use.kind != &kBrush) {
                    EXPECT_EQ(Code(o.lines["made"]), "0") << o.all;
                }
                // The free inside the command was refused; the command went on (or failed
                // with the raised error), and once it returned the free worked.
                EXPECT_EQ(o.lines["inner"], std::to_string(ERR_OBJINUSE)) << o.all;
                std::string used = Code(o.lines["use"]);
                if (via == Via::IndexThenRaise) {
                    EXPECT_EQ(used, std::to_string(ERR_ERRORCALLED)) << o.all;
                } else {
                    // The refusal inside is the last error the applet saw, unless the
                    // command itself failed after it.
                    EXPECT_TRUE(used == "0" || used == std::to_string(ERR_OBJINUSE)) << o.all;
                }
                EXPECT_EQ(Code(o.lines["after"]), "0") << o.all;
            }
}

// SetTimeout(Nil, release, 10) as assembler lines.
std::string Timeout()
{
    return "getglobal r10 \"settimeout\"\nloadnil r11 r11\ngetglobal r12 \"release\"\nloadk r13 10\ncall r10 4 1";
}

// Script code that a command runs by design rather than through a metatable: a timeout
// that fires while PlayAnim serves events, and a brush's own drawing callback; and an
// object the command was not given, which such code may free.
TEST(ObjectsInUse, CallbacksAndTimersInsideACommandCannotFreeItsObject)
{
    const int ERR_LOCKEDOBJ = 1314, ERR_FINDBRUSH = 1174;
    struct Row {
        const char *name;
        const Kind *kind;
        std::vector<std::string> setup;  // commands before the use, as assembler lines
        const char *command;
        std::vector<lvAppletArg> args;
        int inner;      // what the free inside answers
        int after = 0;  // what the free of object 1 answers afterwards
    } rows[] = {
        // Two frames of two ticks each, three times over: the timeout is due long before.
        // PlayAnim locks its anim while it plays.
        {"timeout in PlayAnim", &kAnim, {Timeout()}, "playanim", {1, 0, 0, 2, 3}, ERR_LOCKEDOBJ},
        // The callback runs while the brush is made: the number is not the new brush's yet
        // (and the old brush under it is gone).
        {"brush callback", &kBrush, {}, "createbrush", {1, 32, 24, Fields({{"callback", "@release"}})},
         ERR_FINDBRUSH},
        // A command holds only what it was given: brush 1 goes while brush 2 is drawn.
        {"another brush", &kBrush, {"getglobal r10 \"createbrush\"\nloadk r11 2\nloadk r12 8\nloadk r13 8\ncall r10 4 1",
                                     MakeTableT("release")},
         "displaybrush", {2, 10, 10, "@T"}, 0, ERR_FINDBRUSH},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        lvScratchDir dir;
        lvAppletScript s;
        DefineFunctions(s, r.kind->free);
        s.Case("brush", "createbrush", {1, 64, 48, 0xFF0000}, 0);
        if (*r.kind->make) s.Line(r.kind->make);
        for (const std::string &line : r.setup) s.Line(line);
        s.Case("use", r.command, r.args, 0);
        s.Line("getglobal r0 \"debugprint\"\nloadk r1 \"inner\"\ngetglobal r2 \"inner\"\ncall r0 3 1");
        s.Case("after", r.kind->free, {1}, 0);
        int exitCode = -1;
        std::string all;
        auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
        EXPECT_EQ(exitCode, 0) << all;
        EXPECT_EQ(lines["inner"], std::to_string(r.inner)) << all;
        EXPECT_EQ(Code(lines["after"]), std::to_string(r.after)) << all;
    }
}

// One call of the script code inside: a command and its literal arguments.
struct InnerCall {
    const char *command;
    std::vector<std::string> args;  // assembler operands; "nil" loads Nil, "@name" a global
};

// "act": the first time it is reached after `skip` times, makes the calls in order and
// keeps each one's answer in the globals inner1, inner2, ...; answers Nil.
std::string ActFunction(const std::vector<InnerCall> &calls, int skip = 0)
{
    std::string f = ".function act\n.params 2\n";
    for (int i = 1; i <= skip; i++) {
        std::string flag = Str("skipped" + std::to_string(i)), past = "past" + std::to_string(i);
        f += "getglobal r2 " + flag + "\nloadnil r3 r3\neq 0 r2 r3\njmp " + past + "\nloadk r2 1\nsetglobal r2 " + flag +
             "\nreturn r0 1\n" + past + ":\n";
    }
    f += "getglobal r2 \"done\"\nloadnil r3 r3\neq 0 r2 r3\njmp actdone\nloadk r2 1\nsetglobal r2 \"done\"\n";
    for (size_t i = 0; i < calls.size(); i++) {
        f += "getglobal r2 " + Str(calls[i].command) + "\n";
        for (size_t a = 0; a < calls[i].args.size(); a++) {
            std::string r = "r" + std::to_string(3 + a), v = calls[i].args[a];
            f += v == "nil"    ? "loadnil " + r + " " + r + "\n"
                 : v[0] == '@' ? "getglobal " + r + " " + Str(v.substr(1)) + "\n"
                               : "loadk " + r + " " + v + "\n";
        }
        f += "call r2 " + std::to_string(calls[i].args.size() + 1) + " 1\n";
        f += "getglobal r2 \"getlasterror\"\ncall r2 1 2\nsetglobal r2 \"inner" + std::to_string(i + 1) + "\"\n";
    }
    return f + "actdone:\nreturn r0 1\n.end";
}

// Prints the answers the calls inside gave as the line "inner c1 c2 ...".
std::string PrintInner(size_t count)
{
    std::string line = "getglobal r0 \"debugprint\"\nloadk r1 \"inner\"\n";
    for (size_t i = 0; i < count; i++)
        line += "getglobal r" + std::to_string(2 + i) + " \"inner" + std::to_string(i + 1) + "\"\n";
    return line + "call r0 " + std::to_string(count + 2) + " 1";
}

std::string Inuse(int n) { return std::to_string(n); }

// Script code met while a command reads its options changes what the command draws with
// or works on: an in-place change of the object it was given (its planes, frames, image
// or sound), the display it draws on and that display's own BGPic (freed, closed,
// resized, shown another BGPic, drawing sent elsewhere), the layers it names and their
// list, an icon or anim stream it reads or writes (freed, finished, its images changed).
// Each change answers ERR_OBJINUSE while the command runs and leaves all as it was;
// the command finishes; the same change works once it has returned.
TEST(ObjectsInUse, ScriptCodeInsideACommandCannotChangeWhatItWorksOn)
{
    const std::string IN = Inuse(ERR_OBJINUSE);
    const std::string wav = Str(std::string(LV_SOURCE_DIR) + "/tests/media/media_applets/ramp480.wav");
    auto brushes = [](lvAppletScript &s) { s.Case("mk2", "createbrush", {2, 64, 48, 0x00FF00}, 0); };
    auto anim = [](lvAppletScript &s) { s.Line(kAnim.make); };
    auto text = [](lvAppletScript &s) { s.Line(kText.make); };
    auto display2 = [](lvAppletScript &s) {
        s.Case("mkdisplay", "createdisplay", {2, Fields({{"width", 320}, {"height", 200}})}, 0);
    };
    auto bgpic3 = [](lvAppletScript &s) { s.Case("mkbgpic", "createbgpic", {3, 100, 100, 0x0000FF}, 0); };
    auto threeLayers = [](lvAppletScript &s) {
        s.Case("on", "enablelayers", {}, 0);
        for (int i = 0; i < 3; i++) s.Case("layer" + std::to_string(i), "displaybrush", {1, 10 * i, 10 * i}, 0);
    };
    auto samples = [wav](lvAppletScript &s) {
        s.Case("mksample", "loadsample", {1, wav}, 0);
        s.Case("mksample2", "copysample", {1, 2}, 0);
    };
    auto icon = [](lvAppletScript &s) {
        s.Case("mk3", "createbrush", {3, 32, 32, 0x00FF00}, 0);
        s.Case("mkicon", "createicon", {1, List({Fields({{"image", 3}})})}, 0);
    };
    auto stream = [](lvAppletScript &s) {
        s.Case("mkstream", "beginanimstream", {20, Str("a.gif"), 64, 48, "#ANMFMT_GIF"}, 0);
    };
    // AddIconImage's entry names brush 1 (the icon has brush 3's size); its other fields
    // reach the metamethod.
    const std::string imageField = "getglobal r30 \"T\"\nloadk r31 \"image\"\nloadk r32 1\nsettable r30 r31 r32";
    const InnerCall freeIcon = {"freeicon", {"1"}}, finishStream = {"finishanimstream", {"20"}};
    struct Row {
        const char *name;
        std::function<void(lvAppletScript &)> setup;
        const char *command;
        std::vector<lvAppletArg> args;
        std::vector<InnerCall> inner;
        std::vector<std::string> answers;  // of the calls inside, in order ("*": any)
        bool layers = false;
        int skip = 0;         // the reads of T before the one that acts
        std::string tFields{};  // assembler lines that give T fields of its own
    };
    auto none = [](lvAppletScript &) {};
    const std::vector<lvAppletArg> drawBrush = {1, 10, 10, "@T"}, drawPart = {1, 4, 4, 10, 10, 20, 20, "@T"},
                                   drawFrame = {1, 10, 10, 1, "@T"}, drawOwn = {-1, 0, 0, 100, 100, 0, 0, "@T"},
                                   saveSample = {1, Str("s.wav"), lvAppletArg(), "@T"};
    const std::vector<InnerCall> freeDisplay1 = {{"opendisplay", {"2"}}, {"selectdisplay", {"2"}},
                                                 {"freedisplay", {"1"}}};
    std::vector<Row> rows = {
        // The object's contents changed in place.
        {"scalebrush", none, "displaybrush", drawBrush, {{"scalebrush", {"1", "640", "480"}}}, {IN}},
        {"cropbrush", none, "displaybrush", drawBrush, {{"cropbrush", {"1", "0", "0", "10", "10"}}}, {IN}},
        {"rotatebrush", none, "displaybrush", drawBrush, {{"rotatebrush", {"1", "45"}}}, {IN}},
        {"extendbrush", none, "displaybrush", drawBrush, {{"extendbrush", {"1", "50", "50", "50", "50"}}}, {IN}},
        {"mixbrush", brushes, "displaybrush", drawBrush, {{"mixbrush", {"1", "2", "50"}}}, {IN}},
        {"scalebrush part", none, "displaybrushpart", drawPart, {{"scalebrush", {"1", "640", "480"}}}, {IN}},
        {"cropbrush part", none, "displaybrushpart", drawPart, {{"cropbrush", {"1", "0", "0", "8", "8"}}}, {IN}},
        {"scalebrush layers", none, "displaybrush", drawBrush, {{"scalebrush", {"1", "640", "480"}}}, {IN}, true},
        {"scaleanim", anim, "displayanimframe", drawFrame, {{"scaleanim", {"1", "300", "300"}}}, {IN}},
        {"modifyanimframes", anim, "displayanimframe", drawFrame, {{"modifyanimframes", {"1", "-1", "1"}}}, {IN}},
        {"scaletextobject", text, "displaytextobject", {1, 10, 10, "@T"}, {{"scaletextobject", {"1", "300", "90"}}},
         {IN}},
        // (DisplayBGPicPart: see below.)
        {"scalebgpic", bgpic3, "displaybgpicpart", {3, 0, 0, 50, 50, 0, 0, "@T"},
         {{"scalebgpic", {"3", "400", "400"}}}, {IN}, false, 1},
        {"insertsample", samples, "savesample", saveSample, {{"insertsample", {"2", "1", "0"}}}, {IN}},
        // A new sample under the number of one in use is refused and dropped (no leak).
        {"copysample", samples, "savesample", saveSample, {{"copysample", {"2", "1"}}}, {IN}},
        {"mixsample", samples, "savesample", saveSample, {{"mixsample", {"1", "100", "8000", "0", "2", "nil"}}},
         {IN}},
        // The display drawn on, and its own BGPic. DisplayBGPicPart reads its "layers" option
        // before it looks anything up: the draw tags' reads after it are where it acts.
        {"freedisplay", display2, "displaybrush", drawBrush, freeDisplay1, {"0", "0", IN}},
        {"freedisplay layers", display2, "displaybrush", drawBrush, freeDisplay1, {"0", "0", IN}, true},
        {"freedisplay anim", [&](lvAppletScript &s) { anim(s), display2(s); }, "displayanimframe", drawFrame,
         freeDisplay1, {"0", "0", IN}},
        {"closedisplay", none, "displaybrush", drawBrush, {{"closedisplay", {"1"}}}, {IN}},
        {"grow", none, "displaybgpicpart", drawOwn, {{"changedisplaysize", {"900", "700"}}}, {IN}, false, 1},
        {"shrink", none, "displaybgpicpart", drawOwn, {{"changedisplaysize", {"20", "20"}}}, {IN}, false, 1},
        {"shrink layers", none, "displaybgpicpart", drawOwn, {{"changedisplaysize", {"20", "20"}}}, {IN}, true, 1},
        {"double buffer", [](lvAppletScript &s) { s.Case("db", "begindoublebuffer", {}, 0); }, "displaybgpicpart",
         drawOwn, {{"changedisplaysize", {"900", "700"}}, {"enddoublebuffer", {}}}, {IN, IN}, false, 1},
        {"displaybgpic", bgpic3, "displaybgpicpart", drawOwn, {{"displaybgpic", {"3"}}}, {IN}, false, 1},
        // The layers named and their list.
        {"removelayer", threeLayers, "setlayerstyle", {1, "@T"}, {{"removelayer", {"1"}}}, {IN}},
        {"removelayers", threeLayers, "setlayerstyle", {1, "@T"}, {{"removelayers", {}}}, {IN}},
        {"freelayers", threeLayers, "setlayerstyle", {1, "@T"}, {{"freelayers", {}}}, {IN}},
        {"swaplayers", threeLayers, "setlayerstyle", {1, "@T"}, {{"swaplayers", {"1", "3"}}, {"removelayer", {"1"}}},
         {IN, IN}},
        {"second pair", threeLayers, "setlayerstyle", {2, Fields({{"x", 5}}), 1, "@T"},
         {{"removelayer", {"1"}}, {"removelayer", {"2"}}}, {IN, IN}},
        {"disablelayers", threeLayers, "setlayerstyle", {1, "@T"}, {{"disablelayers", {}}}, {IN}},
        {"mergelayers", threeLayers, "setlayerstyle", {1, "@T"}, {{"mergelayers", {"1", "2"}}}, {IN}},
        {"layer bgpic", [&](lvAppletScript &s) { threeLayers(s), bgpic3(s); }, "setlayerstyle", {1, "@T"},
         {{"displaybgpic", {"3"}}}, {IN}},
        {"setlayerfilter", threeLayers, "setlayerfilter", {1, "@T"}, {{"removelayer", {"1"}}}, {IN}},
        // An icon and an anim stream: freed, or changed in place, while a command reads them.
        {"addiconimage freeicon", icon, "addiconimage", {1, "@T"}, {freeIcon}, {IN}, false, 1, imageField},
        {"addiconimage freeicon first read", icon, "addiconimage", {1, "@T"}, {freeIcon}, {IN}, false, 0,
         imageField},
        {"addiconimage removeiconimage", icon, "addiconimage", {1, "@T"},
         {{"removeiconimage", {"1", "1"}}, freeIcon}, {IN, IN}, false, 1, imageField},
        {"seticonproperties freeicon", icon, "seticonproperties", {1, "@T"}, {freeIcon}, {IN}, false, 1},
        {"seticonproperties setstandardiconimage", icon, "seticonproperties", {1, "@T"},
         {{"setstandardiconimage", {"1", "0"}}, freeIcon}, {IN, IN}},
        {"writeanimframe finish", stream, "writeanimframe", {20, 1, "@T"}, {finishStream}, {IN}, false, 1},
        {"writeanimframe finish first read", stream, "writeanimframe", {20, 1, "@T"}, {finishStream}, {IN}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        lvScratchDir dir;
        lvAppletScript s;
        s.Function(ActFunction(r.inner, r.skip));
        s.Line("closure r10 act\nsetglobal r10 \"act\"");
        if (r.layers) s.Case("layers", "enablelayers", {}, 0);
        s.Case("brush", "createbrush", {1, 64, 48, 0xFF0000}, 0);
        r.setup(s);
        s.Line(MakeTableT("act"));
        if (!r.tFields.empty()) s.Line(r.tFields);
        s.Case("use", r.command, r.args, 0);
        s.Line(PrintInner(r.inner.size()));
        // Once the command has returned, the last change works.
        const InnerCall &last = r.inner.back();
        std::vector<lvAppletArg> lastArgs(last.args.begin(), last.args.end());
        s.Case("after", last.command, lastArgs, 0);
        int exitCode = -1;
        std::string all;
        auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
        EXPECT_EQ(exitCode, 0) << all;
        std::istringstream answers(lines["inner"]);
        for (const std::string &expected : r.answers) {
            std::string got;
            answers >> got;
            if (expected != "*") {
                EXPECT_EQ(got, expected) << all;
            }
        }
        std::string used = Code(lines["use"]);
        EXPECT_TRUE(used == "0" || used == IN) << all;
        EXPECT_EQ(Code(lines["after"]), "0") << all;
    }
}

// LoadBrush and LoadBGPic replace the object under their number once they have read their
// options: one that script code makes under that number while they are read is replaced
// as well (two brushes, and two BGPics, under one number before: both answered, both
// freed), and one there before is still there for that code to use.
TEST(ObjectsInUse, LoadingReplacesTheNumberAfterReadingTheOptions)
{
    struct Loader {
        const char *load, *create, *use, *free;
        int type;      // for GetAttribute
        int notFound;  // the free of a number with nothing under it
    } loaders[] = {
        {"loadbrush", "createbrush", "scalebrush", "freebrush", 3, 1174},
        {"loadbgpic", "createbgpic", "scalebgpic", "freebgpic", 1, 1177},
    };
    struct Row {
        const char *name;
        bool existing;  // object 2 exists before the load
        bool make;      // the code inside makes object 2, else it scales it
    } rows[] = {
        {"made inside", false, true},
        {"made inside over one", true, true},
        {"used inside", true, false},
    };
    for (const Loader &l : loaders)
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(l.load) + " " + r.name);
            lvScratchDir dir;
            lvAppletScript s;
            InnerCall inner = r.make ? InnerCall{l.create, {"2", "100", "100", "255"}} : InnerCall{l.use, {"2", "10", "10"}};
            s.Function(ActFunction({inner}));
            s.Line("closure r10 act\nsetglobal r10 \"act\"");
            s.Case("brush", "createbrush", {1, 64, 48, 0xFF0000}, 0);
            s.Case("save", "savebrush", {1, Str("b.png")}, 0);
            if (r.existing) s.Case("old", l.create, {2, 8, 8, 0x00FF00}, 0);
            s.Line(MakeTableT("act"));
            s.Case("load", l.load, {2, Str("b.png"), "@T"}, 0);
            s.Line(PrintInner(1));
            s.Case("width", "getattribute", {l.type, 2, 0});  // ATTRWIDTH
            s.Case("free1", l.free, {2}, 0);
            s.Case("free2", l.free, {2}, 0);
            int exitCode = -1;
            std::string all;
            auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
            EXPECT_EQ(exitCode, 0) << all;
            EXPECT_EQ(lines["inner"], "0") << all;
            EXPECT_EQ(Code(lines["load"]), "0") << all;
            // One object 2, the loaded one.
            EXPECT_EQ(lines["width"], "0 64") << all;
            EXPECT_EQ(Code(lines["free1"]), "0") << all;
            EXPECT_EQ(Code(lines["free2"]), std::to_string(l.notFound)) << all;
        }
}

// The files the tests below read, made once: a WAVE file of 100 frames (global "short"),
// shorter than the one the samples and musics are made from, and two clips made by the
// ffmpeg tool, 32 x 24 ("clip") and 16 x 16 ("smallclip"), empty without the tool.
struct TestFiles {
    lvScratchDir dir;
    std::string shortWav = dir.File("short.wav"), clip, smallClip;
    TestFiles()
    {
        std::string wav = "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string("\x10\0\0\0\x01\0\x01\0", 8) +
                          std::string("\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0", 12) + "data" +
                          std::string("\x64\0\0\0", 4) + std::string(100, '\x80');
        uint32_t riff = uint32_t(wav.size() - 8);
        for (int i = 0; i < 4; i++) wav[4 + i] = char(riff >> (8 * i));
        std::ofstream(shortWav, std::ios::binary) << wav;
        for (auto [name, size, out] : {std::tuple{"clip.mp4", "32x24", &clip}, {"small.mp4", "16x16", &smallClip}}) {
            std::string path = dir.File(name);
            std::string command = std::string("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                                              "color=c=0x20A040:size=") +
                                  size + ":rate=25:duration=0.2 -pix_fmt yuv420p '" + path + "' 2>/dev/null";
            if (std::system(command.c_str()) == 0) *out = path;
        }
    }
};

const TestFiles &Files()
{
    static TestFiles files;
    return files;
}

// A brush or anim made over the number of one a command below holds is refused as its
// free is (before, the making command answered 0 and put a second object under the
// number, behind the held one): the held object stays whole and alone under its number,
// so one free takes it and the next finds nothing. Each making command and each holding
// command comes once; every making command clears the number through the same release.
TEST(ObjectsInUse, AHeldBrushOrAnimIsNotReplacedUnderItsNumber)
{
    const std::string IN = Inuse(ERR_OBJINUSE);
    const int ERR_FINDBRUSH = 1174, ERR_FINDANIM = 1176, BRUSH = 3, ANIM = 4, ATTRWIDTH = 0;
    struct Row {
        const char *name;
        bool anim;  // anim 1 (16 wide) is held, else brush 1 (64 wide)
        const char *command;
        std::vector<lvAppletArg> args;
        InnerCall inner;  // makes an object of the kind over number 1 from the 32-wide sources 3
        bool video = false;  // video 3 (32 x 24) is a source too
    } rows[] = {
        {"copybrush in displaybrush", false, "displaybrush", {1, 0, 0, "@T"}, {"copybrush", {"3", "1"}}},
        {"createbrush in displaybrush", false, "displaybrush", {1, 0, 0, "@T"},
         {"createbrush", {"1", "32", "32", "65280"}}},
        {"loadbrush in displaybrushpart", false, "displaybrushpart", {1, 4, 4, 10, 10, 20, 20, "@T"},
         {"loadbrush", {"1", Str("b3.png")}}},
        {"bgpictobrush in copybrush", false, "copybrush", {1, 2, "@T"}, {"bgpictobrush", {"3", "1"}}},
        {"copyanim", true, "displayanimframe", {1, 10, 10, 1, "@T"}, {"copyanim", {"3", "1"}}},
        {"createanim", true, "displayanimframe", {1, 10, 10, 1, "@T"},
         {"createanim", {"1", "3", "32", "32", "1", "1"}}},
        {"loadanim", true, "displayanimframe", {1, 10, 10, 1, "@T"}, {"loadanim", {"1", Str("a3.gif")}}},
        {"getvideoframe in displaybrush", false, "displaybrush", {1, 0, 0, "@T"},
         {"getvideoframe", {"1", "1", "3"}}, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        if (r.video && Files().clip.empty()) {
            std::printf("no ffmpeg tool: GetVideoFrame's row is left out\n");
            continue;
        }
        lvScratchDir dir;
        lvAppletScript s;
        s.Function(ActFunction({r.inner}));
        s.Line("closure r10 act\nsetglobal r10 \"act\"");
        s.Case("brush", "createbrush", {1, 64, 48, 0xFF0000}, 0);
        s.Line(kAnim.make);
        s.Case("mk3", "createbrush", {3, 32, 32, 0x00FF00}, 0);
        s.Case("bgpic3", "createbgpic", {3, 32, 32, 0x0000FF}, 0);
        s.Case("anim3", "createanim", {3, 3, 32, 32, 1, 1}, 0);
        if (r.inner.command == std::string("loadbrush")) s.Case("file", "savebrush", {3, Str("b3.png")}, 0);
        if (r.inner.command == std::string("loadanim")) s.Case("file", "saveanim", {3, Str("a3.gif"), 0}, 0);
        if (r.video) s.Case("file", "openvideo", {3, Str(Files().clip)}, 0);
        s.Line(MakeTableT("act"));
        s.Case("use", r.command, r.args, 0);
        s.Line(PrintInner(1));
        const int type = r.anim ? ANIM : BRUSH;
        const char *free = r.anim ? "freeanim" : "freebrush";
        s.Case("width", "getattribute", {type, 1, ATTRWIDTH});
        s.Case("free1", free, {1}, 0);
        s.Case("free2", free, {1}, 0);
        int exitCode = -1;
        std::string all;
        auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
        EXPECT_EQ(exitCode, 0) << all;
        if (lines.count("file")) {
            EXPECT_EQ(Code(lines["file"]), "0") << all;
        }
        EXPECT_EQ(lines["inner"], IN) << all;
        EXPECT_TRUE(Code(lines["use"]) == "0" || Code(lines["use"]) == IN) << all;
        EXPECT_EQ(lines["width"], r.anim ? "0 16" : "0 64") << all;
        EXPECT_EQ(Code(lines["free1"]), "0") << all;
        EXPECT_EQ(Code(lines["free2"]), std::to_string(r.anim ? ERR_FINDANIM : ERR_FINDBRUSH)) << all;
    }
}

// Replacing an icon under its number (CreateIcon, LoadIcon) while a command below reads
// it is refused like its free, and the icon stays as it was; the new entries are dropped.
TEST(ObjectsInUse, AnIconInUseIsNotReplacedUnderItsNumber)
{
    const std::string IN = Inuse(ERR_OBJINUSE);
    lvScratchDir dir;
    lvAppletScript s;
    // act: CreateIcon(1, {{image = 3}}) once; its answer in "inner".
    s.Function(R"(.function act
.params 2
getglobal r2 "done"
loadnil r3 r3
eq 0 r2 r3
jmp actdone
loadk r2 1
setglobal r2 "done"
getglobal r2 "createicon"
loadk r3 1
newtable r4 0 0
newtable r5 0 0
loadk r6 "image"
loadk r7 3
settable r5 r6 r7
loadk r6 0
settable r4 r6 r5
call r2 3 1
getglobal r2 "getlasterror"
call r2 1 2
setglobal r2 "inner"
actdone:
return r0 1
.end)");
    s.Line("closure r10 act\nsetglobal r10 \"act\"");
    s.Case("mk1", "createbrush", {1, 64, 48, 0xFF0000}, 0);
    s.Case("mk3", "createbrush", {3, 32, 32, 0x00FF00}, 0);
    s.Case("mkicon", "createicon", {1, List({Fields({{"image", 1}})})}, 0);
    s.Line(MakeTableT("act"));
    s.Case("use", "seticonproperties", {1, "@T"}, 0);
    s.Line("getglobal r0 \"debugprint\"\nloadk r1 \"inner\"\ngetglobal r2 \"inner\"\ncall r0 3 1");
    // Still the icon made first: one entry, 64 wide (#ICON, #ATTRNUMENTRIES / #ATTRWIDTH).
    s.Case("entries", "getattribute", {"#ICON", 1, "#ATTRNUMENTRIES"}, 1);
    s.Case("width", "getattribute", {"#ICON", 1, "#ATTRWIDTH"}, 1);
    s.Case("free", "freeicon", {1}, 0);
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    EXPECT_EQ(exitCode, 0) << all;
    EXPECT_EQ(lines["inner"], IN) << all;
    EXPECT_TRUE(Code(lines["use"]) == "0" || Code(lines["use"]) == IN) << all;
    EXPECT_EQ(lines["entries"], "0 1") << all;
    EXPECT_EQ(lines["width"], "0 64") << all;
    EXPECT_EQ(Code(lines["free"]), "0") << all;
}

// A drawing command takes its output after its options: script code met there that ends
// the selection the command was called under and frees the clip region set on it leaves
// the command drawing on the display, unclipped, rather than on the brush through the
// freed region.
TEST(ObjectsInUse, ADrawingCommandTakesItsOutputAfterItsOptions)
{
    for (const char *command : {"displaybrush", "displaybrushpart"}) {
        SCOPED_TRACE(command);
        lvScratchDir dir;
        lvAppletScript s;
        s.Function(ActFunction({{"endselect", {}}, {"freeclipregion", {"9"}}}));
        s.Line("closure r10 act\nsetglobal r10 \"act\"");
        s.Case("mk1", "createbrush", {1, 64, 48, 0xFF0000}, 0);
        s.Case("mk3", "createbrush", {3, 32, 32, 0x00FF00}, 0);
        s.Case("select", "selectbrush", {1}, 0);
        s.Case("region", "createclipregion", {9, "#BOX", 0, 0, 20, 20}, 0);
        s.Case("set", "setclipregion", {9}, 0);
        s.Line(MakeTableT("act"));
        std::vector<lvAppletArg> args = {3, 0, 0, "@T"};
        if (std::string(command) == "displaybrushpart") args = {3, 0, 0, 0, 0, 32, 32, "@T"};
        s.Case("use", command, args, 0);
        s.Line(PrintInner(2));
        // On the display, inside and outside the freed region's box.
        s.Case("in", "readpixel", {5, 5});
        s.Case("out", "readpixel", {25, 25});
        s.Case("outside", "readpixel", {40, 40});
        // The brush was not drawn on.
        s.Case("reselect", "selectbrush", {1}, 0);
        s.Case("brushpixel", "readpixel", {5, 5});
        s.Case("end", "endselect", {}, 0);
        int exitCode = -1;
        std::string all;
        auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
        EXPECT_EQ(exitCode, 0) << all;
        EXPECT_EQ(lines["inner"], "0 0") << all;
        EXPECT_EQ(Code(lines["use"]), "0") << all;
        EXPECT_EQ(lines["in"], "0 " + std::to_string(0x00FF00)) << all;
        EXPECT_EQ(lines["out"], "0 " + std::to_string(0x00FF00)) << all;
        EXPECT_EQ(lines["outside"], "0 0") << all;
        EXPECT_EQ(lines["brushpixel"], "0 " + std::to_string(0xFF0000)) << all;
    }
}

// Every kind of object the runtime registers (the plural names its libraries register
// under), and how the walks below hold one: made as number 1, given to a command that
// runs script code while it holds it (a metamethod of an option table "@T", a callback,
// a time-out in a wait), where that code frees it or makes another of the kind over its
// number. A kind no command holds while script code runs says why instead; a kind
// registered without a row fails the walk, so a new one cannot be left out.
struct KindRow {
    const char *registered;  // the name the library registers its list under
    std::string make;        // assembler lines that make object 1 (brush 1 exists before)
    const char *command;     // a command given object 1 that reads "@T"
    std::vector<lvAppletArg> args;
    const char *free;        // what frees it
    int skip;                // the reads of T before the one that acts
    const char *notHeld;     // instead of the above: why no command holds it while script code runs
    InnerCall replace = {};  // makes another of the kind over number 1, another size
    InnerCall property = {}; // reads what tells the two apart: the size, mostly
    int grows = -1;          // the property changes on its own: it reads at least this after
    std::string use = "";    // assembler lines in place of the command, leaving its answer in r40
    std::string setup = "";  // assembler lines before the make (a peer, files)
    // Script code inside its command may close it by design: it leaves its number at once
    // and goes once the command returns, so a new one may take the number meanwhile.
    bool closesInside = false;
};

// WaitTimer(1, t, False) for t = 100 ms past where the timer stands (100 s, see below),
// 200 ms past, ... until a time-out set before (the function "act", due at once) has run:
// each wait serves the events that come meanwhile, and a wait a busy machine ended before
// the time-out's turn is followed by another.
const char *kTimerWait = R"(getglobal r10 "settimeout"
loadnil r11 r11
getglobal r12 "act"
loadk r13 1
call r10 4 1
loadk r50 100100
loadk r51 120000
timerwait:
getglobal r10 "waittimer"
loadk r11 1
move r12 r50
loadk r13 0
call r10 4 1
getglobal r40 "getlasterror"
call r40 1 2
getglobal r10 "done"
loadnil r11 r11
eq 0 r10 r11
jmp timerdone
add r50 r50 100
lt 0 r50 r51
jmp timerdone
jmp timerwait
timerdone:)";

// Server 2 on 127.0.0.1 takes the client connection 1 (global "peer" through OnConnect)
// and sends it a line, which ReceiveData hands to its callback "act".
const char *kServer = R"(getglobal r10 "createserver"
loadk r11 2
loadk r12 0
loadk r13 "127.0.0.1"
call r10 4 1
getglobal r10 "getlocalport"
loadk r11 2
loadk r12 #NETWORKSERVER
call r10 3 2
setglobal r10 "port"
getglobal r10 "installeventhandler"
newtable r11 0 1
closure r12 accept
settable r11 "onconnect" r12
call r10 2 1)";
const char *kAccept = R"(.function accept
.params 1
gettable r1 r0 "clientid"
setglobal r1 "peer"
return r0 1
.end)";
const char *kReceive = R"(acceptwait:
getglobal r10 "waitevent"
call r10 1 1
getglobal r10 "peer"
loadnil r11 r11
eq 1 r10 r11
jmp acceptwait
getglobal r10 "senddata"
getglobal r11 "peer"
loadk r12 "line\n"
call r10 3 1
getglobal r10 "receivedata"
loadk r11 1
loadk r12 #RECEIVELINE
getglobal r13 "act"
call r10 4 1
getglobal r40 "getlasterror"
call r40 1 2)";

std::vector<KindRow> KindRows()
{
    const std::string wav = Str(std::string(LV_SOURCE_DIR) + "/tests/media/media_applets/ramp480.wav");
    const std::string loadSample = "getglobal r10 \"loadsample\"\nloadk r11 1\nloadk r12 " + wav + "\ncall r10 3 1";
    const std::string openMusic = "getglobal r10 \"openmusic\"\nloadk r11 1\nloadk r12 " + wav + "\ncall r10 3 1";
    // Brush 3 (32 x 32), and the globals an icon's and a palette's making read.
    const std::string sources =
        "getglobal r10 \"createbrush\"\nloadk r11 3\nloadk r12 32\nloadk r13 32\ncall r10 4 1\n"
        "newtable r30 0 0\nnewtable r31 0 0\nloadk r32 \"image\"\nloadk r33 3\nsettable r31 r32 r33\n"
        "loadk r32 0\nsettable r30 r32 r31\nsetglobal r30 \"icon3\"\n"
        "newtable r30 0 0\nloadk r32 0\nloadk r33 0\nsettable r30 r32 r33\nloadk r32 1\nloadk r33 16777215\n"
        "settable r30 r32 r33\nsetglobal r30 \"pens\"\n"
        "newtable r30 0 0\nloadk r32 \"depth\"\nloadk r33 1\nsettable r30 r32 r33\nsetglobal r30 \"depth1\"";
    const std::string openConnection =
        "getglobal r10 \"openconnection\"\nloadk r11 1\nloadk r12 \"127.0.0.1\"\ngetglobal r13 \"port\"\ncall r10 4 1";
    auto attribute = [](const char *type, const char *which) {
        return InnerCall{"getattribute", {type, "1", which}};
    };
    return {
        {"Brushes", "", "displaybrush", {1, 10, 10, "@T"}, "freebrush", 0, nullptr,
         {"createbrush", {"1", "32", "32"}}, attribute("#BRUSH", "#ATTRWIDTH")},
        {"BGPics", "getglobal r10 \"createbgpic\"\nloadk r11 1\nloadk r12 100\nloadk r13 100\ncall r10 4 1",
         "displaybgpicpart", {1, 0, 0, 50, 50, 0, 0, "@T"}, "freebgpic", 1, nullptr,
         {"createbgpic", {"1", "50", "50"}}, attribute("#BGPIC", "#ATTRWIDTH")},
        {"Anims", kAnim.make, "displayanimframe", {1, 10, 10, 1, "@T"}, "freeanim", 0, nullptr,
         {"createanim", {"1", "1", "8", "8", "1", "1"}}, attribute("#ANIM", "#ATTRWIDTH")},
        // A stream made over it would have begun its file.
        {"Anim streams",
         "getglobal r10 \"beginanimstream\"\nloadk r11 1\nloadk r12 \"a.gif\"\nloadk r13 64\nloadk r14 48\n"
         "loadk r15 #ANMFMT_GIF\ncall r10 6 1",
         "writeanimframe", {1, 1, "@T"}, "finishanimstream", 0, nullptr,
         {"beginanimstream", {"1", Str("b.gif"), "32", "32", "#ANMFMT_GIF"}}, {"exists", {Str("b.gif")}}},
        {"Text objects", kText.make, "displaytextobject", {1, 10, 10, "@T"}, "freetextobject", 0, nullptr,
         {"createtextobject", {"1", Str("x")}}, attribute("#TEXTOBJECT", "#ATTRWIDTH")},
        {"Samples", loadSample, "playsample", {1, "@T"}, "freesample", 0, nullptr,
         {"loadsample", {"1", "@short"}}, attribute("#SAMPLE", "#ATTRNUMFRAMES")},
        {"Musics", openMusic, "playmusic", {1, "@T"}, "closemusic", 0, nullptr, {"openmusic", {"1", "@short"}},
         attribute("#MUSIC", "#ATTRDURATION")},
        {"Icons", "getglobal r10 \"createicon\"\nloadk r11 1\nnewtable r12 0 0\nnewtable r13 0 0\nloadk r14 \"image\"\n"
                  "loadk r15 1\nsettable r13 r14 r15\nloadk r14 0\nsettable r12 r14 r13\ncall r10 3 1",
         "seticonproperties", {1, "@T"}, "freeicon", 0, nullptr, {"createicon", {"1", "@icon3"}},
         attribute("#ICON", "#ATTRWIDTH"), -1, "", sources},
        {"Palettes", "getglobal r10 \"createpalette\"\nloadk r11 1\ncall r10 2 1", "savepalette",
         {1, Str("p.iff"), "@T"}, "freepalette", 0, nullptr, {"createpalette", {"1", "@pens", "@depth1"}},
         attribute("#PALETTE", "#ATTRDEPTH"), -1, "", sources},
        {"Vector paths",
         "getglobal r10 \"startpath\"\nloadk r11 1\ncall r10 2 1\ngetglobal r10 \"addboxtopath\"\nloadk r11 1\n"
         "loadk r12 0\nloadk r13 0\nloadk r14 10\nloadk r15 10\ncall r10 6 1",
         "drawpath", {1, 10, 10, "@T"}, "freepath", 0, nullptr, {"startpath", {"1"}}, {"ispathempty", {"1"}}},
        // WaitTimer holds the timer while a time-out runs in its wait. The timer stands at
        // 100 s: StartTimer over the number would start it again from 0.
        {"Timers",
         "getglobal r10 \"starttimer\"\nloadk r11 1\ncall r10 2 1\ngetglobal r10 \"resettimer\"\nloadk r11 1\n"
         "loadk r12 100000\ncall r10 3 1",
         "waittimer", {}, "stoptimer", 0, nullptr, {"starttimer", {"1"}}, {"gettimer", {"1"}}, 100000, kTimerWait},
        // Clips of 32 x 24 ("clip") and 16 x 16 ("smallclip") made by the ffmpeg tool.
        // (DisplayVideoFrame shows the frame as a layer.)
        {"Videos", "getglobal r10 \"openvideo\"\nloadk r11 1\ngetglobal r12 \"clip\"\ncall r10 3 1",
         "displayvideoframe", {1, 0, 0, 0, "@T"}, "closevideo", 0, nullptr, {"openvideo", {"1", "@smallclip"}},
         attribute("#VIDEO", "#ATTRWIDTH"), -1, "", "getglobal r10 \"enablelayers\"\ncall r10 1 1"},
        // ReceiveData's callback may close the connection it reads (by design): the
        // receive ends on it and frees it once it returns. The number is free at once, and
        // a connection made over it is another, with another local port.
        {"Clients", openConnection, "receivedata", {}, "closeconnection", 0, nullptr,
         {"openconnection", {"1", Str("127.0.0.1"), "@port"}}, {"getlocalport", {"1"}}, -1, kReceive, kServer, true},
        {"Memory block", "", "", {}, "", 0, "MemToTable and TableToMem read their options before the block"},
        {"Files", "", "", {}, "", 0, "WriteTable and ReadTable read their options before the file"},
        // Held by what draws on them: ScriptCodeInsideACommandCannotChangeWhatItWorksOn.
        {"Displays", "", "", {}, "", 0, "the display drawn on is held with its BGPic by every drawing command"},
        {"Clip regions", "", "", {}, "", 0, "set on the output, read after a drawing command's options"},
        {"Directories", "", "", {}, "", 0, "no command given one reads an option table"},
        {"Intervals", "", "", {}, "", 0, "their function runs from the event loop, which looks them up again"},
        {"Timeouts", "", "", {}, "", 0, "their function runs from the event loop, which looks them up again"},
        {"Pointer images", "", "", {}, "", 0, "no command given one reads an option table"},
        {"Console windows", "", "", {}, "", 0, "need a terminal; their commands run no script code"},
        {"Fonts", "", "", {}, "", 0, "named by text commands through the current font, not given by number"},
        {"Music streams", "", "", {}, "", 0, "no command given one runs script code"},
        {"Async draws", "", "", {}, "", 0, "stepped by AsyncDrawFrame, which reads no option table"},
        {"Async objects", "", "", {}, "", 0,
         "cancelled by a callback of its own step it goes once the step returns (by design)"},
        {"Sprites (total)", "", "", {}, "", 0, "no command given one reads an option table"},
        {"Move lists", "", "", {}, "", 0, "no command given one reads an option table"},
        {"Menus", "", "", {}, "", 0, "no command given one reads an option table"},
        {"Servers", "", "", {}, "", 0,
         "no command given one runs script code: OnConnect runs from the event loop, which looks the server up again"},
        {"UDP Objects", "", "", {}, "", 0,
         "no command given one runs script code: sends and receives poll no events and call back nothing"},
        {"Serial I/O", "", "", {}, "", 0,
         "no command given one runs script code: reads and writes wait on the port alone, options come before it"},
        {"Registry keys", "", "", {}, "", 0, "an other platform's; no command given one runs script code"},
    };
}

// The names the libraries register their lists under, read from their sources: a
// string literal, or a macro defined as one.
std::vector<std::string> RegisteredKindNames()
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::map<std::string, std::string> macros;
    std::vector<std::string> macroUses;
    const std::regex call(R"re(RegisterObjectType\(\s*[^,]+,\s*("([^"]*)"|([A-Z_][A-Z0-9_]*))\s*,)re");
    const std::regex define(R"re(#define\s+([A-Z_][A-Z0-9_]*)\s+"([^"]*)")re");
    for (const char *folder : {"app", "comm", "fx", "images", "layers", "libs", "media", "raster", "runtime", "text",
                               "ui", "platform", "formats", "base", "vm"}) {
        fs::path root = fs::path(LV_SOURCE_DIR) / folder;
        if (!fs::exists(root)) continue;
        for (const auto &entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            std::string source = text.str();
            if (source.find("RegisterObjectType") != std::string::npos)
                for (std::sregex_iterator m(source.begin(), source.end(), call), end; m != end; ++m) {
                    if ((*m)[2].matched) names.push_back((*m)[2]);
                    else macroUses.push_back((*m)[3]);
                }
            std::istringstream lines(source);
            std::smatch m;
            for (std::string line; std::getline(lines, line);)
                if (line.compare(0, 7, "#define") == 0 && std::regex_search(line, m, define)) macros[m[1]] = m[2];
        }
    }
    for (const std::string &use : macroUses)
        if (macros.count(use)) names.push_back(macros[use]);
    return names;
}

TEST(ObjectsInUse, EveryKindTheLibrariesRegisterHasARowInTheWalk)
{
    std::vector<std::string> names = RegisteredKindNames();
    EXPECT_GT(names.size(), 25u);
    std::vector<KindRow> rows = KindRows();
    for (const std::string &name : names) {
        bool found = false;
        for (const KindRow &k : rows) found = found || name == k.registered;
        EXPECT_TRUE(found) << "kind \"" << name << "\" has no row: how a command holds it, or why none does";
    }
}

struct WalkRun {
    int exitCode = -1;
    std::map<std::string, std::string> lines;
    std::string all;
};

// Makes row k's object 1 and reads its property ("before"), lets the row's command hold it
// while "act" makes the inner call, reads the property again ("then") and frees it.
WalkRun RunWalk(const KindRow &k, const InnerCall &inner)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Function(ActFunction({inner}, k.skip));
    s.Function(kAccept);
    s.Line("closure r10 act\nsetglobal r10 \"act\"");
    const TestFiles &files = Files();
    for (auto [name, path] : {std::pair{"short", &files.shortWav}, {"clip", &files.clip}, {"smallclip", &files.smallClip}})
        s.Line("loadk r10 " + Str(*path) + "\nsetglobal r10 " + Str(name));
    s.Case("brush", "createbrush", {1, 64, 48, 0xFF0000}, 0);
    if (!k.setup.empty()) s.Line(k.setup);
    if (!k.make.empty()) {
        s.Line(k.make);
        s.Line("getglobal r40 \"getlasterror\"\ncall r40 1 2\ngetglobal r0 \"debugprint\"\nloadk r1 \"made\"\n"
               "move r2 r40\ncall r0 3 1");
    }
    const std::vector<lvAppletArg> propertyArgs(k.property.args.begin(), k.property.args.end());
    if (k.property.command) s.Case("before", k.property.command, propertyArgs);
    s.Line(MakeTableT("act"));
    if (k.use.empty()) {
        s.Case("use", k.command, k.args, 0);
    } else {
        s.Line(k.use);
        s.Line("getglobal r0 \"debugprint\"\nloadk r1 \"use\"\nmove r2 r40\ncall r0 3 1");
    }
    s.Line(PrintInner(1));
    if (k.property.command) s.Case("then", k.property.command, propertyArgs);
    s.Case("free", k.free, {1}, 0);
    WalkRun run;
    run.lines = RunAppletScript(dir, s, "", &run.exitCode, &run.all);
    return run;
}

// Without the tool that makes the clips the videos' row is left out.
bool WalkRowRuns(const KindRow &k)
{
    if (std::string(k.registered) != "Videos" || !Files().clip.empty()) return true;
    std::printf("no ffmpeg tool: the videos' row is left out\n");
    return false;
}

TEST(ObjectsInUse, EveryKindHeldByACommandStaysWhileScriptCodeInsideFreesIt)
{
    for (const KindRow &k : KindRows()) {
        if (k.notHeld || !WalkRowRuns(k)) continue;
        SCOPED_TRACE(k.registered);
        WalkRun run = RunWalk(k, {k.free, {"1"}});
        EXPECT_EQ(run.exitCode, 0) << run.all;
        if (!k.make.empty()) {
            EXPECT_EQ(Code(run.lines["made"]), "0") << run.all;
        }
        if (k.closesInside) {
            // Closed inside; the command finished on it, and the number finds nothing after.
            EXPECT_EQ(run.lines["inner"], "0") << run.all;
            EXPECT_EQ(Code(run.lines["use"]), "0") << run.all;
            EXPECT_NE(Code(run.lines["free"]), "0") << run.all;
            continue;
        }
        EXPECT_EQ(run.lines["inner"], std::to_string(ERR_OBJINUSE)) << run.all;
        // Still there to free once the command has returned.
        EXPECT_EQ(Code(run.lines["free"]), "0") << run.all;
    }
}

// Making another object of the kind over the number of one a command holds is refused as
// its free is, by the same path: the object the command holds stays under its number as
// it was (its size, or what else tells the two apart, reads the same after).
TEST(ObjectsInUse, EveryKindHeldByACommandStaysWhileScriptCodeInsideReplacesIt)
{
    for (const KindRow &k : KindRows()) {
        if (k.notHeld || !WalkRowRuns(k)) continue;
        SCOPED_TRACE(k.registered);
        ASSERT_TRUE(k.replace.command && k.property.command) << "a held kind without a row that replaces it";
        WalkRun run = RunWalk(k, k.replace);
        EXPECT_EQ(run.exitCode, 0) << run.all;
        if (!k.make.empty()) {
            EXPECT_EQ(Code(run.lines["made"]), "0") << run.all;
        }
        std::string before = run.lines["before"], then = run.lines["then"];
        EXPECT_EQ(Code(before), "0") << run.all;
        EXPECT_EQ(Code(then), "0") << run.all;
        if (k.closesInside) {
            // The old one left the number as a close inside does; the new one has it.
            EXPECT_EQ(run.lines["inner"], "0") << run.all;
            EXPECT_EQ(Code(run.lines["use"]), "0") << run.all;
            EXPECT_NE(then, before) << run.all;
        } else {
            EXPECT_EQ(run.lines["inner"], std::to_string(ERR_OBJINUSE)) << run.all;
            if (k.grows < 0) EXPECT_EQ(then, before) << run.all;
            else EXPECT_GE(std::atof(then.substr(then.find(' ') + 1).c_str()), k.grows) << run.all;
        }
        EXPECT_EQ(Code(run.lines["free"]), "0") << run.all;
    }
}

// Error raised in a ForEach function ends ForEach with 1239, which a catching call of it
// sees, and the run goes on; the same Error in Sort's comparator (Sort calls it directly, as
// the script's own code) or in a metamethod met while a command reads its options ends the
// run, catching call or not.
TEST(ObjectsInUse, AnErrorInACallbackEndsItsCommandAndOneInAMetamethodEndsTheRun)
{
    struct Row {
        const char *name;
        std::string call;  // assembler lines that leave the catching call's first result in r4
        int exitCode;
        const char *caught;  // the "caught" line, or null when the run ends first
    } rows[] = {
        {"sort comparator",
         "newtable r5 0 0\nloadk r6 0\nloadk r7 2\nsettable r5 r6 r7\nloadk r6 1\nloadk r7 1\nsettable r5 r6 r7\n"
         "getglobal r4 \"sort\"\nclosure r6 raise\ncatchcall r4 3 2",
         1, nullptr},
        {"foreach function",
         "newtable r5 0 0\nloadk r6 \"k\"\nloadk r7 1\nsettable r5 r6 r7\ngetglobal r4 \"foreach\"\nclosure r6 raise\n"
         "catchcall r4 3 2",
         0, "1239"},
        {"option metamethod",
         MakeTableT("raise") + "\ngetglobal r4 \"displaybrush\"\nloadk r5 1\nloadk r6 0\nloadk r7 0\n"
                               "getglobal r8 \"T\"\ncatchcall r4 5 2",
         1, nullptr},
        // PlayAnim reads its speed, times and async, then the draw tags: the Error at the
        // first of those left its playback record made (a leak the checked build's exit
        // reports).
        {"draw tag metamethod",
         "getglobal r10 \"createanim\"\nloadk r11 1\nloadk r12 1\nloadk r13 8\nloadk r14 8\nloadk r15 2\n"
         "loadk r16 2\ncall r10 7 1\n" + MakeTableT("raiselate") +
             "\ngetglobal r4 \"playanim\"\nloadk r5 1\nloadk r6 0\nloadk r7 0\ngetglobal r8 \"T\"\ncatchcall r4 5 2",
         1, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        lvScratchDir dir;
        lvAppletScript s;
        s.Function(".function raise\n.params 2\ngetglobal r2 \"error\"\nloadk r3 \"raised\"\ncall r2 2 1\nreturn r0 1\n.end");
        // raiselate: the same from the fourth read on.
        s.Function(".function raiselate\n.params 2\ngetglobal r2 \"reads\"\nadd r2 r2 1\nsetglobal r2 \"reads\"\n"
                   "lt 1 r2 4\njmp early\ngetglobal r2 \"error\"\nloadk r3 \"raised\"\ncall r2 2 1\nearly:\n"
                   "return r0 1\n.end");
        s.Line("closure r10 raise\nsetglobal r10 \"raise\"\nclosure r10 raiselate\nsetglobal r10 \"raiselate\"\n"
               "loadk r10 0\nsetglobal r10 \"reads\"");
        s.Case("brush", "createbrush", {1, 16, 16, 0xFF0000}, 0);
        s.Case("raising", "exitonerror", {1}, 0);
        s.Line(r.call);
        s.Line("getglobal r0 \"debugprint\"\nloadk r1 \"caught\"\nmove r2 r4\ncall r0 3 1");
        int exitCode = -1;
        std::string all;
        auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
        EXPECT_EQ(exitCode, r.exitCode) << all;
        EXPECT_EQ(all.find("LeakSanitizer"), std::string::npos) << all;
        if (r.caught) {
            EXPECT_EQ(lines["caught"], r.caught) << all;
        } else {
            // The run's report names the raised message.
            EXPECT_EQ(lines.count("caught"), 0u) << all;
            EXPECT_NE(all.find("raised"), std::string::npos) << all;
        }
    }
}

// Sort's comparator runs as the script's own code. With a RaiseOnError handler an Error in
// it goes to the handler inside the comparison (callback depth 0), the handler returns, and
// the comparison and the sort go on to a sorted list. When the Error unwinds a sort (here
// up to a ForEach around it, which catches it), the list keeps every item once.
TEST(ObjectsInUse, AnErrorInSortsComparatorIsTheScriptsOwnAndLeavesTheListWhole)
{
    const std::string compare = "lt 1 r0 r1\njmp yes\nloadk r2 0\nreturn r2 2\nyes:\nloadk r2 1\nreturn r2 2\n.end";
    lvScratchDir dir;
    lvAppletScript s;
    s.Function(".function handler\n.params 4\ngetglobal r4 \"handled\"\nadd r4 r4 1\nsetglobal r4 \"handled\"\n"
               "setglobal r2 \"handledin\"\nreturn r0 1\n.end");
    s.Function(".function raising\n.params 2\ngetglobal r2 \"error\"\nloadk r3 \"raised\"\ncall r2 2 1\n" + compare);
    // Raises at its 15th call only.
    s.Function(".function fifteenth\n.params 2\ngetglobal r2 \"calls\"\nadd r2 r2 1\nsetglobal r2 \"calls\"\n"
               "eq 0 r2 15\njmp compare\ngetglobal r3 \"error\"\nloadk r4 \"raised\"\ncall r3 2 1\ncompare:\n" + compare);
    s.Function(".function sortinside\n.params 2\ngetglobal r2 \"sort\"\ngetglobal r3 \"biglist\"\n"
               "getglobal r4 \"fifteenth\"\ncall r2 3 1\nreturn r0 1\n.end");
    s.Case("raising", "exitonerror", {1}, 0);
    // The handler's run inside the comparisons.
    s.Line("loadk r0 0\nsetglobal r0 \"handled\"\nloadk r0 0\nsetglobal r0 \"calls\"");
    s.Line("getglobal r0 \"raiseonerror\"\nclosure r1 handler\ncall r0 2 1");
    s.Line("newtable r0 5 0\nsettable r0 0 3\nsettable r0 1 5\nsettable r0 2 1\nsettable r0 3 4\nsettable r0 4 2");
    s.Line("setglobal r0 \"list\"\ngetglobal r1 \"sort\"\nmove r2 r0\nclosure r3 raising\ncall r1 3 1");
    s.Line("getglobal r0 \"concat\"\ngetglobal r1 \"list\"\nloadk r2 \",\"\ncall r0 3 2");
    s.Line("getglobal r1 \"debugprint\"\nloadk r2 \"sorted\"\nmove r3 r0\ngetglobal r4 \"handledin\"\n"
           "getglobal r5 \"handled\"\ncall r1 5 1");
    // An Error unwinding a sort of 20 items at its 15th comparison, with no handler.
    s.Line("getglobal r0 \"raiseonerror\"\nloadnil r1 r1\ncall r0 2 1");
    s.Line("newtable r0 20 0");
    for (int i = 0; i < 20; i++) s.Line("settable r0 " + std::to_string(i) + " " + std::to_string(i * 7 % 20));
    s.Line("setglobal r0 \"biglist\"\nclosure r0 fifteenth\nsetglobal r0 \"fifteenth\"");
    s.Line("getglobal r0 \"foreach\"\nnewtable r1 0 1\nsettable r1 \"k\" 1\nclosure r2 sortinside\ncatchcall r0 3 2");
    s.Line("setglobal r0 \"caught\"");
    s.Line("getglobal r0 \"listitems\"\ngetglobal r1 \"biglist\"\ncall r0 2 2\nsetglobal r0 \"count\"");
    s.Line("getglobal r0 \"sort\"\ngetglobal r1 \"biglist\"\ncall r0 2 1");
    s.Line("getglobal r0 \"concat\"\ngetglobal r1 \"biglist\"\nloadk r2 \",\"\ncall r0 3 2");
    s.Line("getglobal r1 \"debugprint\"\nloadk r2 \"unwound\"\ngetglobal r3 \"caught\"\ngetglobal r4 \"count\"\n"
           "getglobal r5 \"calls\"\nmove r6 r0\ncall r1 6 1");
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    EXPECT_EQ(exitCode, 0) << all;
    // Sorted, the handler last called for Error (not for Sort), once per comparison.
    std::istringstream sorted(lines["sorted"]);
    std::string order, command;
    int handled = 0;
    sorted >> order >> command >> handled;
    EXPECT_EQ(order, "1,2,3,4,5") << all;
    EXPECT_EQ(command, "Error") << all;
    EXPECT_GE(handled, 4) << all;
    std::string whole;
    for (int i = 0; i < 20; i++) whole += (i ? "," : "") + std::to_string(i);
    EXPECT_EQ(lines["unwound"], "1239 20 15 " + whole) << all;
}

}  // namespace

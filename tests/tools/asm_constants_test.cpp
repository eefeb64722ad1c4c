// Constants by name in the assembler: the table lvasm compiles in holds every constant
// the libraries register when they are opened as start-up opens them, each with the
// value the running machine gives it, and nothing else; the lvasm command line resolves
// names, takes the applet's own constants and names the line of an unknown one.
#include "app/builtin_libs.h"
#include "runtime/libtable.h"
#include "tools/lvasm/lvasm.h"
#include "vm/lvvm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

struct Registered {
    bool isString;
    std::string text;
    double number;
};

// The machine's constants after every library opened, by lower-case name.
std::map<std::string, Registered> OpenedConstants()
{
    InstallBuiltinLibraries();
    lvState *L = NewVMState();
    EXPECT_EQ(OpenLibraries(L), 0);
    ResolveDeferredConstants(L);
    std::map<std::string, Registered> out;
    PushString(L, "constants");
    GetTableValueRaw(L, LV_REGISTRYINDEX);
    PushNil(L);
    while (NextTableEntry(L, -2)) {
        Registered r{GetValueType(L, -1) == LV_TSTRING, "", 0};
        if (r.isString) r.text = ValueToString(L, -1);
        else r.number = ValueToNumber(L, -1);
        out[ValueToString(L, -2)] = r;
        SetStackTop(L, -2);
    }
    SetStackTop(L, 0);
    CloseLibraries(L, 1);
    CloseVMState(L);
    return out;
}

bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

int RunCommand(const std::string &command, std::string *out)
{
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[512];
    size_t n;
    out->clear();
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Every registered constant, written as "#NAME" in upper case, becomes a pool entry of the
// machine's own value; the table holds no name the machine does not know. Each library's
// own table is walked as well, so a library whose constants the table lost is named.
TEST(AsmConstants, EveryConstantEveryLibraryRegistersResolvesToItsValue)
{
    std::map<std::string, Registered> machine = OpenedConstants();
    ASSERT_GT(machine.size(), 500u);
    lvAsmConstantTable table = AsmRuntimeConstants();
    EXPECT_EQ(table.count, machine.size()) << "the table and the libraries disagree on how many constants there are";

    std::string source;
    std::vector<std::string> order;
    for (const auto &m : machine) {
        std::string upper = m.first;
        for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        source += ".const #" + upper + "\n";
        order.push_back(m.first);
    }
    source += "return r0 1\n";
    lvAsmOptions options;
    options.runtime = table;
    lvAsmResult r = AsmAssembleText(source, "all.lvs", options);
    ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
    ASSERT_EQ(r.chunk.main.constants.size(), order.size());
    for (size_t i = 0; i < order.size(); i++) {
        const lvAsmConstant &k = r.chunk.main.constants[i];
        const Registered &want = machine[order[i]];
        if (want.isString) {
            EXPECT_EQ(k.type, ASM_CONST_STRING) << order[i];
            EXPECT_EQ(k.text.value_or("(absent)"), want.text) << order[i];
        } else {
            EXPECT_EQ(k.type, ASM_CONST_NUMBER) << order[i];
            EXPECT_TRUE(SameBits(k.number, want.number)) << order[i] << ": " << k.number << " != " << want.number;
        }
    }
    for (size_t i = 0; i < table.count; i++)
        EXPECT_TRUE(machine.count(AsmLowerName(table.entries[i].name))) << table.entries[i].name << " is no constant of the runtime";

    int libraries = 0;
    for (const lvLibraryEntry *row = LibraryTable; row->name; row++) {
        if (!row->constants) continue;
        libraries++;
        for (const lvConstantEntry *e = row->constants(); e->name; e++)
            EXPECT_NE(AsmFindNamedConstant(table, e->name), nullptr) << row->name << ": " << e->name;
    }
    EXPECT_GT(libraries, 30);
    // Names the documentation uses.
    for (auto [name, value] : {std::pair<const char *, double>{"CENTER", -100000}, {"CROSSFADE", 115},
                               {"ATTRSTATE", 40}, {"ATTRBORDERLEFT", 24}, {"DIRMONITOR_CHANGE", 2}}) {
        const lvAsmNamedConstant *e = AsmFindNamedConstant(table, name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->number, value) << name;
    }
}

// Constants share one name space: a name two libraries define is looked up with the value
// of the library opened last. Each name of each library's table resolves, as GetConstant
// finds it, to that library's value, except the names the tables give different values,
// which are exactly these (a new one means a script gets another library's value).
TEST(AsmConstants, EachLibrarysConstantsResolveToItsOwnValues)
{
    struct Given {
        std::string library;
        bool isString;
        std::string text;
        double number;
    };
    // AMIGAICON_NONE: the icon table's number 0 and then its string.
    const std::set<std::string> shadowed = {"amigaicon_none"};
    InstallBuiltinLibraries();
    lvState *L = NewVMState();
    ASSERT_EQ(OpenLibraries(L), 0);
    std::map<std::string, std::vector<Given>> given;
    for (const lvLibraryEntry *row = LibraryTable; row->name; row++) {
        if (!row->constants) continue;
        for (const lvConstantEntry *e = row->constants(); e->name; e++)
            given[AsmLowerName(e->name)].push_back({row->name, e->string != nullptr, e->string ? e->string : "", e->number});
    }
    std::set<std::string> differing;
    for (const auto &[name, values] : given) {
        const char *text = nullptr;
        double number = 0;
        ASSERT_TRUE(LookupConstant(L, name.c_str(), &text, &number)) << name;
        const Given &last = values.back();
        if (last.isString) EXPECT_STREQ(text, last.text.c_str()) << name << " of " << last.library;
        else EXPECT_TRUE(!text && SameBits(number, last.number)) << name << " of " << last.library << ": " << number;
        for (const Given &g : values)
            if (g.isString != last.isString || g.text != last.text || !SameBits(g.number, last.number)) {
                differing.insert(name);
                EXPECT_TRUE(shadowed.count(name)) << g.library << " gives " << name << " " << (g.isString ? g.text : std::to_string(g.number))
                                                  << ", a script gets " << last.library << "'s value";
            }
    }
    EXPECT_EQ(differing, shadowed);
    SetStackTop(L, 0);
    CloseLibraries(L, 1);
    CloseVMState(L);
}

TEST(AsmConstants, CommandLineResolvesNamesAndTheAppletsOwn)
{
    std::string dir = testing::TempDir() + "/asm_constants";
    std::string lvasm = std::string(LV_BIN_DIR) + "/lvasm", out;
    ASSERT_EQ(RunCommand("mkdir -p " + dir, &out), 0);
    std::ofstream(dir + "/named.lvs") << "    loadk r0 #crossfade\n"
                                         "    loadk r1 #SPEED\n"
                                         "    loadk r2 #GREETING\n"
                                         "    return r0 1\n";
    ASSERT_EQ(RunCommand(lvasm + " " + dir + "/named.lvs -o " + dir + "/named.lvc --constant SPEED=2.5"
                  " --string-constant 'GREETING=hello there'", &out), 0) << out;
    std::ifstream in(dir + "/named.lvc", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string chunk = bytes.str();
    lvAsmChunk read;
    std::string error;
    ASSERT_TRUE(AsmReadChunk(reinterpret_cast<const uint8_t *>(chunk.data()), chunk.size(), read, error)) << error;
    ASSERT_EQ(read.main.constants.size(), 3u);
    EXPECT_EQ(read.main.constants[0].number, 115);
    EXPECT_EQ(read.main.constants[1].number, 2.5);
    EXPECT_EQ(read.main.constants[2].text.value_or(""), "hello there");

    // An unknown name: the file, the line and the nearest names, and no chunk.
    std::ofstream(dir + "/typo.lvs") << "    loadk r0 1\n    loadk r1 #CROSFADE\n    return r0 1\n";
    EXPECT_EQ(RunCommand(lvasm + " " + dir + "/typo.lvs -o " + dir + "/typo.lvc", &out), 1);
    EXPECT_NE(out.find("typo.lvs:2: unknown constant #CROSFADE; nearest known: #CROSSFADE"), std::string::npos) << out;
    EXPECT_EQ(RunCommand(lvasm + " " + dir + "/named.lvs -o " + dir + "/x.lvc --constant SPEED=fast", &out), 2) << out;
}

// The global names lvasm compiles in are the opened machine's: every command of every
// library, as the machine holds it.
TEST(AsmConstants, GlobalsTableHoldsEveryCommandTheMachineHolds)
{
    InstallBuiltinLibraries();
    lvState *L = NewVMState();
    ASSERT_EQ(OpenLibraries(L), 0);
    lvAsmNameList globals = AsmRuntimeGlobals();
    std::set<std::string> table(globals.names, globals.names + globals.count);
    EXPECT_TRUE(std::is_sorted(globals.names, globals.names + globals.count,
                               [](const char *a, const char *b) { return std::strcmp(a, b) < 0; }));
    size_t natives = 0;
    PushCopy(L, LV_GLOBALSINDEX);
    PushNil(L);
    while (NextTableEntry(L, -2)) {
        if (GetValueType(L, -2) == LV_TSTRING) {
            EXPECT_TRUE(table.count(ValueToString(L, -2))) << ValueToString(L, -2);
            natives += IsNativeFunction(L, -1) ? 1 : 0;
        }
        SetStackTop(L, -2);
    }
    SetStackTop(L, 0);
    CloseLibraries(L, 1);
    CloseVMState(L);
    EXPECT_GT(natives, 1000u);
    for (const char *name : {"displaybrush", "waitevent", "debugprint"}) EXPECT_TRUE(table.count(name)) << name;
}

// A name known twice (a command the text also sets, a name in two cases) is offered
// once among the nearest, and the next nearest fills its place.
TEST(AsmConstants, NearestNamesOfferEachNameOnce)
{
    EXPECT_EQ(AsmNearestNames({"undo", "undofx", "undo", "end", "issound"}, "undoo", 3),
              (std::vector<std::string>{"undo", "undofx", "end"}));
    EXPECT_EQ(AsmNearestNames({"CROSSFADE", "crossfade", "CROSSFADE2"}, "crosfade", 3),
              (std::vector<std::string>{"CROSSFADE", "CROSSFADE2"}));
    std::string dir = testing::TempDir() + "/asm_nearest";
    std::string lvasm = std::string(LV_BIN_DIR) + "/lvasm", out;
    ASSERT_EQ(RunCommand("mkdir -p " + dir, &out), 0);
    std::ofstream(dir + "/shadow.lvs") << "    getglobal r0 \"undoo\"\n"
                                          "    setglobal r0 \"undo\"\n"
                                          "    return r0 1\n";
    EXPECT_EQ(RunCommand(lvasm + " " + dir + "/shadow.lvs -o " + dir + "/shadow.lvc", &out), 0) << out;
    EXPECT_NE(out.find("nearest known: undo, undofx,"), std::string::npos) << out;
}

// A global read that no command or line of the text defines is warned about at its first
// read, with the nearest names; the chunk is written and the status stays 0. Globals the
// text sets (anywhere) or declares with .global are not.
TEST(AsmConstants, CommandLineWarnsOfGlobalsNothingDefines)
{
    std::string dir = testing::TempDir() + "/asm_globals";
    std::string lvasm = std::string(LV_BIN_DIR) + "/lvasm", out;
    ASSERT_EQ(RunCommand("mkdir -p " + dir, &out), 0);
    std::ofstream(dir + "/typo.lvs") << "    getglobal r0 \"dispalybrush\"\n"   // 1: a command misspelt
                                        "    getglobal r1 \"score\"\n"          // 2: set below
                                        "    getglobal r2 \"pluginhello\"\n"    // 3: declared
                                        "    getglobal r3 \"dispalybrush\"\n"   // 4: warned once
                                        "    getglobal r4 \"DisplayBrush\"\n"   // 5: the machine's names are lower case
                                        "    getglobal r5 \"displaybrush\"\n"
                                        "    setglobal r0 \"score\"\n"
                                        "    return r0 1\n"
                                        ".global pluginhello\n";
    EXPECT_EQ(RunCommand(lvasm + " " + dir + "/typo.lvs -o " + dir + "/typo.lvc", &out), 0) << out;
    EXPECT_NE(out.find("typo.lvs:1: warning: global 'dispalybrush' is no command and is set nowhere in this text; "
                       "nearest known: displaybrush"),
              std::string::npos) << out;
    EXPECT_NE(out.find("typo.lvs:5: warning: global 'DisplayBrush'"), std::string::npos) << out;
    EXPECT_EQ(out.find("score"), std::string::npos) << out;
    EXPECT_EQ(out.find("pluginhello"), std::string::npos) << out;
    EXPECT_EQ(out.find(":4:"), std::string::npos) << out;
    EXPECT_EQ(out.find("'displaybrush'"), std::string::npos) << out;
    std::ifstream written(dir + "/typo.lvc");
    EXPECT_TRUE(written.good()) << "a warning does not keep the chunk from being written";
    // An error still fails the text, the warning beside it.
    std::ofstream(dir + "/both.lvs") << "    getglobal r0 \"nosuch\"\n    loadk r1 #NOSUCH\n    return r0 1\n";
    EXPECT_EQ(RunCommand(lvasm + " " + dir + "/both.lvs -o " + dir + "/both.lvc", &out), 1) << out;
    EXPECT_NE(out.find("both.lvs:1: warning: global 'nosuch'"), std::string::npos) << out;
}

// constant_table.cpp - lvconstants, a build-time tool: writes the table of every constant
// the runtime's libraries register, as C++ source that the assembler compiles in, so that
// "#CROSSFADE" in assembler text means what the running runtime means by it, and of every
// global name the opened libraries hold, so that a command name the runtime does not know
// is found when the applet is assembled rather than when the line runs.
//
// The table is taken from a machine whose libraries were opened exactly as start-up
// opens them (InstallBuiltinLibraries, OpenLibraries): every constants getter and every
// constant a library defines while it opens. Names keep the case their table gives them
// (the machine keeps them lower-cased); rows are sorted by lower-case name, which is how
// both the machine and the assembler match them.
// Usage: lvconstants OUTPUT.cpp. The file is rewritten only when its text changes, so a
// library rebuilt without a new constant does not make every applet be assembled again.
//
// lvconstants --list prints, per library in table order, a line "library NAME", then
// "command LIBRARY Name" for each command as its table spells it, "constant LIBRARY NAME
// VALUE" for each constant the library defines, with the value it gives it (a number in
// its shortest exact form, a text in double quotes)
// "unsupported LIBRARY Name" for each of its commands that only other platforms serve
// (the shared UnsupportedCommand answers them), and "unlisted LIBRARY name" for a global
// command the library made but registered in no command list (error reports could not
// spell it); fields are separated by tabs. The command reference's test reads it, and so
// does the test that runs every unsupported command without a display server.
// Dependencies: app/builtin_libs.h, runtime/cmdlists.h, runtime/cmdsupport.h, runtime/libs_core.h,
// runtime/libtable.h, vm/lvvm.h.
#include "app/builtin_libs.h"
#include "runtime/cmdlists.h"
#include "runtime/cmdsupport.h"
#include "runtime/libs_core.h"
#include "runtime/libtable.h"
#include "vm/lvvm.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct lvNamedValue {
    std::string name;   // as the library's table spells it
    bool isString;      // a string constant
    std::string text;   // its text
    double number;      // or its number
};

std::string Lower(std::string s)
{
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Upper(std::string s)
{
    for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A C++ string literal of any bytes.
std::string Literal(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 32 && c < 127 && c != '?') {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

// The machine's constants table, keyed by its lower-case names.
std::map<std::string, lvNamedValue> ReadRegisteredConstants(lvState *L)
{
    std::map<std::string, std::string> spelling;
    for (const lvLibraryEntry *row = LibraryTable; row->name; row++) {
        if (!row->constants) continue;
        for (const lvConstantEntry *e = row->constants(); e->name; e++) spelling[Lower(e->name)] = e->name;
    }
    std::map<std::string, lvNamedValue> out;
    ResolveDeferredConstants(L);
    PushString(L, "constants");
    GetTableValueRaw(L, LV_REGISTRYINDEX);
    if (GetValueType(L, -1) != LV_TTABLE) return out;
    PushNil(L);
    while (NextTableEntry(L, -2)) {
        if (GetValueType(L, -2) == LV_TSTRING) {
            std::string key = ValueToString(L, -2);
            auto known = spelling.find(key);
            lvNamedValue v{known != spelling.end() ? known->second : Upper(key), false, "", 0};
            if (GetValueType(L, -1) == LV_TSTRING) {
                v.isString = true;
                v.text = ValueToString(L, -1);
            } else {
                v.number = ValueToNumber(L, -1);
            }
            out[key] = v;
        }
        SetStackTop(L, -2);
    }
    SetStackTop(L, 0);
    return out;
}

// The global names the machine holds (its commands first of all), as it holds them; with
// nativeOnly, only those of native functions.
std::set<std::string> GlobalNames(lvState *L, bool nativeOnly)
{
    std::set<std::string> out;
    PushCopy(L, LV_GLOBALSINDEX);
    PushNil(L);
    while (NextTableEntry(L, -2)) {
        if (GetValueType(L, -2) == LV_TSTRING && (!nativeOnly || IsNativeFunction(L, -1)))
            out.insert(ValueToString(L, -2));
        SetStackTop(L, -2);
    }
    SetStackTop(L, -2);
    return out;
}

std::string TableSource(const std::map<std::string, lvNamedValue> &constants, const std::set<std::string> &globals)
{
    std::ostringstream s;
    s << "// Written by lvconstants at build time from the constants the runtime's libraries\n"
         "// register; do not edit.\n"
         "#include \"tools/lvasm/lvasm.h\"\n"
         "#include <bit>\n"
         "#include <cstdint>\n\n"
         "namespace {\n"
         "const lvAsmNamedConstant RuntimeConstants[] = {\n";
    for (const auto &entry : constants) {
        const lvNamedValue &v = entry.second;
        char number[64];
        double n = v.isString ? 0.0 : v.number;
        if (std::isfinite(n)) {
            // Hexadecimal floating point: the exact double, whatever its digits.
            std::snprintf(number, sizeof number, "%a", n);
        } else {
            // Infinities and NaNs have no literal: their bits, NaN payload and sign included.
            uint64_t bits;
            std::memcpy(&bits, &n, sizeof bits);
            std::snprintf(number, sizeof number, "std::bit_cast<double>(0x%016llxULL)", (unsigned long long)bits);
        }
        s << "    {" << Literal(v.name) << ", " << (v.isString ? Literal(v.text) : "nullptr") << ", " << number
          << "},\n";
    }
    s << "};\n"
         "} // namespace\n\n"
         "lvAsmConstantTable AsmRuntimeConstants()\n"
         "{\n"
         "    return {RuntimeConstants, sizeof RuntimeConstants / sizeof RuntimeConstants[0]};\n"
         "}\n\n"
         "namespace {\n"
         "const char *const RuntimeGlobals[] = {\n";
    for (const std::string &name : globals) s << "    " << Literal(name) << ",\n";
    s << "};\n"
         "} // namespace\n\n"
         "lvAsmNameList AsmRuntimeGlobals()\n"
         "{\n"
         "    return {RuntimeGlobals, sizeof RuntimeGlobals / sizeof RuntimeGlobals[0]};\n"
         "}\n";
    return s.str();
}

// A machine with every library opened as start-up opens them, or null (said on stderr).
lvState *OpenedMachine()
{
    lvState *L = NewVMState();
    if (!L) {
        std::fprintf(stderr, "lvconstants: no machine\n");
        return nullptr;
    }
    if (int code = OpenLibraries(L)) {
        std::fprintf(stderr, "lvconstants: opening the libraries failed with %d\n", code);
        return nullptr;
    }
    return L;
}

// ---- The listing ------------------------------------------------------------------------

// What one library added while it opened.
struct lvLibraryAdditions {
    std::set<std::string> globals;                  // global native functions, lower-case
    std::map<std::string, std::string> constants;   // constants, lower-case, and the value it gave
};

// Each row's own open function and what it added; the tracing opens run in table order,
// as OpenLibraries calls the rows.
std::vector<lvLibraryOpenFunction> g_rowOpen;
std::vector<lvLibraryAdditions> g_rowAdditions;
size_t g_nextRow;

std::set<std::string> NativeGlobals(lvState *L) { return GlobalNames(L, true); }

std::string NumberText(double n);

// A constant's value as the listing prints it: a number in its shortest exact form, a
// text in double quotes.
std::string ValueText(bool isString, const std::string &text, double number)
{
    return isString ? "\"" + text + "\"" : NumberText(number);
}

// The machine's constants by lower-case name, with their values as the listing prints them.
std::map<std::string, std::string> ConstantValues(lvState *L)
{
    std::map<std::string, std::string> out;
    ResolveDeferredConstants(L);
    PushString(L, "constants");
    GetTableValueRaw(L, LV_REGISTRYINDEX);
    if (GetValueType(L, -1) == LV_TTABLE) {
        PushNil(L);
        while (NextTableEntry(L, -2)) {
            if (GetValueType(L, -2) == LV_TSTRING) {
                bool isString = GetValueType(L, -1) == LV_TSTRING;
                out[ValueToString(L, -2)] = ValueText(isString, isString ? ValueToString(L, -1) : "",
                                                      isString ? 0 : ValueToNumber(L, -1));
            }
            SetStackTop(L, -2);
        }
    }
    SetStackTop(L, -2);
    return out;
}

std::set<std::string> Added(const std::set<std::string> &before, const std::set<std::string> &after)
{
    std::set<std::string> out;
    for (const std::string &name : after)
        if (!before.count(name)) out.insert(name);
    return out;
}

// A constant the open function defined is one that was not there before, or one whose
// value it changed (a name an earlier library defines as well).
int TracingOpen(lvState *L)
{
    size_t row = g_nextRow++;
    std::set<std::string> globals = NativeGlobals(L);
    std::map<std::string, std::string> constants = ConstantValues(L);
    int code = g_rowOpen[row](L);
    g_rowAdditions[row].globals = Added(globals, NativeGlobals(L));
    for (const auto &after : ConstantValues(L)) {
        auto before = constants.find(after.first);
        if (before == constants.end() || before->second != after.second)
            g_rowAdditions[row].constants.insert(after);
    }
    return code;
}

// A number in the shortest form that reads back as the same double.
std::string NumberText(double n)
{
    if (std::isnan(n)) return "nan";
    if (std::isinf(n)) return n < 0 ? "-inf" : "inf";
    char buf[64];
    if (n == std::floor(n) && std::fabs(n) < 9007199254740992.0) {
        std::snprintf(buf, sizeof buf, "%.0f", n);
        return buf;
    }
    for (int digits = 1; digits <= 17; digits++) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, n);
        if (std::strtod(buf, nullptr) == n) break;
    }
    return buf;
}

void CollectCommands(const lvCommandEntry *table, const char *libraryName, void *context)
{
    auto *byLibrary = static_cast<std::map<std::string, std::vector<std::string>> *>(context);
    for (const lvCommandEntry *e = table; e->name; e++)
        if (e->func) (*byLibrary)[libraryName].push_back(e->name);
}

void CollectUnsupported(const lvCommandEntry *table, const char *libraryName, void *context)
{
    auto *byLibrary = static_cast<std::map<std::string, std::vector<std::string>> *>(context);
    for (const lvCommandEntry *e = table; e->name; e++)
        if (e->func == UnsupportedCommand) (*byLibrary)[libraryName].push_back(e->name);
}

int ListLibraries()
{
    InstallBuiltinLibraries();
    for (lvLibraryEntry *row = LibraryTable; row->name; row++) {
        g_rowOpen.push_back(row->open);
        row->open = TracingOpen;
    }
    g_rowAdditions.resize(g_rowOpen.size());
    lvState *L = OpenedMachine();
    if (!L) return 1;
    std::map<std::string, lvNamedValue> constants = ReadRegisteredConstants(L);
    std::map<std::string, std::vector<std::string>> commands, unsupported;
    ForEachCommandList(CollectCommands, &commands);
    ForEachCommandList(CollectUnsupported, &unsupported);
    std::set<std::string> listed;
    for (const auto &library : commands)
        for (const std::string &name : library.second) listed.insert(Lower(name));

    size_t row = 0;
    for (const lvLibraryEntry *entry = LibraryTable; entry->name; entry++, row++) {
        std::printf("library\t%s\n", entry->name);
        // A name several libraries define (ATTRWIDTH, ...) is listed under each of them.
        std::set<std::string> shown, constantShown;
        for (const std::string &name : commands[entry->name])
            if (shown.insert(Lower(name)).second) std::printf("command\t%s\t%s\n", entry->name, name.c_str());
        std::set<std::string> unsupportedShown;
        for (const std::string &name : unsupported[entry->name])
            if (unsupportedShown.insert(Lower(name)).second)
                std::printf("unsupported\t%s\t%s\n", entry->name, name.c_str());
        for (const std::string &name : g_rowAdditions[row].globals)
            if (!listed.count(name)) std::printf("unlisted\t%s\t%s\n", entry->name, name.c_str());
        // The getter's constants are defined before the library opens, the others while it
        // opens; each with the value this library gives it (a later library may give a name
        // that several define another). A name a table holds twice has its last value.
        std::vector<std::pair<std::string, std::string>> own;
        if (entry->constants)
            for (const lvConstantEntry *e = entry->constants(); e->name; e++)
                own.push_back({Lower(e->name), ValueText(e->string != nullptr, e->string ? e->string : "", e->number)});
        own.insert(own.end(), g_rowAdditions[row].constants.begin(), g_rowAdditions[row].constants.end());
        std::map<std::string, std::string> last;
        for (const auto &c : own) last[c.first] = c.second;
        for (const auto &c : own) {
            auto found = constants.find(c.first);
            if (found == constants.end() || !constantShown.insert(c.first).second) continue;
            std::printf("constant\t%s\t%s\t%s\n", entry->name, found->second.name.c_str(), last[c.first].c_str());
        }
    }
    CloseLibraries(L, 1);
    CloseVMState(L);
    FreeRuntimeLists();
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) return ListLibraries();
    if (argc != 2) {
        std::fprintf(stderr, "usage: lvconstants OUTPUT.cpp | lvconstants --list\n");
        return 2;
    }
    InstallBuiltinLibraries();
    lvState *L = OpenedMachine();
    if (!L) return 1;
    std::map<std::string, lvNamedValue> constants = ReadRegisteredConstants(L);
    std::set<std::string> globals = GlobalNames(L, false);
    CloseLibraries(L, 1);
    CloseVMState(L);
    if (constants.empty()) {
        std::fprintf(stderr, "lvconstants: the libraries registered no constants\n");
        return 1;
    }
    std::string text = TableSource(constants, globals);
    std::ifstream old(argv[1], std::ios::binary);
    std::ostringstream was;
    was << old.rdbuf();
    if (old && was.str() == text) return 0;
    old.close();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "lvconstants: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

// constant_table.cpp - lvconstants, a build-time tool: writes the table of every constant
// the runtime's libraries register, as C++ source that the assembler compiles in, so that
// "#CROSSFADE" in assembler text means what the running runtime means by it.
//
// The table is taken from a machine whose libraries were opened exactly as start-up
// opens them (InstallBuiltinLibraries, OpenLibraries): every constants getter and every
// constant a library defines while it opens. Names keep the case their table gives them
// (the machine keeps them lower-cased); rows are sorted by lower-case name, which is how
// both the machine and the assembler match them.
// Usage: lvconstants OUTPUT.cpp. The file is rewritten only when its text changes, so a
// library rebuilt without a new constant does not make every applet be assembled again.
// Dependencies: app/builtin_libs.h, runtime/libtable.h, vm/lvvm.h.
#include "app/builtin_libs.h"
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
#include <sstream>
#include <string>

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

std::string TableSource(const std::map<std::string, lvNamedValue> &constants)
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
         "}\n";
    return s.str();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lvconstants OUTPUT.cpp\n");
        return 2;
    }
    InstallBuiltinLibraries();
    lvState *L = NewVMState();
    if (!L) {
        std::fprintf(stderr, "lvconstants: no machine\n");
        return 1;
    }
    if (int code = OpenLibraries(L)) {
        std::fprintf(stderr, "lvconstants: opening the libraries failed with %d\n", code);
        return 1;
    }
    std::map<std::string, lvNamedValue> constants = ReadRegisteredConstants(L);
    CloseLibraries(L, 1);
    CloseVMState(L);
    if (constants.empty()) {
        std::fprintf(stderr, "lvconstants: the libraries registered no constants\n");
        return 1;
    }
    std::string text = TableSource(constants);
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

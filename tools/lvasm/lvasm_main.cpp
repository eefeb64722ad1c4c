// lvasm_main.cpp: command-line front of the assembler.
//
//   lvasm SOURCE -o CHUNK [-l LABELMAP] [--constant NAME=NUMBER] [--string-constant NAME=TEXT]
//
// SOURCE "-" reads standard input. Errors go to standard error as "file:line: message";
// the exit status is 0 on success, 1 on errors in the source, 2 on bad usage or I/O.
// Warnings ("file:line: warning: ...": a global read that no command or line of the text
// defines, an argument loaded for a call and left out of it, a call that runs its callee
// over a register a closure captured, a register read after a call that may have
// overwritten it) go to standard error too and leave the status alone.
// #NAME in the source stands for a constant of the runtime's libraries or of the
// applet's own: --constant and --string-constant take the same words as lvlink's.
#include "tools/lvasm/lvasm.h"

#include <charconv>
#include <cstdio>

static int Usage()
{
    std::fprintf(stderr, "usage: lvasm SOURCE -o CHUNK [-l LABELMAP] [--constant NAME=NUMBER]"
                         " [--string-constant NAME=TEXT]\n");
    return 2;
}

// NAME=VALUE of --constant (a number) or --string-constant; false for a malformed word.
static bool ParseDefinition(const std::string &word, bool isString, lvAsmOptions &options)
{
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    lvAsmConstant k;
    std::string value = word.substr(eq + 1);
    if (isString) {
        k.type = ASM_CONST_STRING;
        k.text = value;
    } else {
        k.type = ASM_CONST_NUMBER;
        const char *begin = value.data() + (!value.empty() && value[0] == '+');
        auto r = std::from_chars(begin, value.data() + value.size(), k.number);
        if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size()) {
            std::fprintf(stderr, "lvasm: --constant %s: the value is no number\n", word.c_str());
            return false;
        }
    }
    options.defined.push_back({word.substr(0, eq), k});
    return true;
}

int main(int argc, char **argv)
{
    std::string source, output, labels;
    lvAsmOptions options;
    options.runtime = AsmRuntimeConstants();
    options.globals = AsmRuntimeGlobals();
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if ((arg == "-o" || arg == "-l") && i + 1 < argc) {
            (arg == "-o" ? output : labels) = argv[++i];
        } else if ((arg == "--constant" || arg == "--string-constant") && i + 1 < argc) {
            if (!ParseDefinition(argv[++i], arg == "--string-constant", options)) return Usage();
        } else if (source.empty() && (arg == "-" || arg[0] != '-')) {
            source = arg;
        } else {
            return Usage();
        }
    }
    if (source.empty() || output.empty()) return Usage();

    std::string text, error;
    if (!AsmReadInput(source, text, error)) {
        std::fprintf(stderr, "lvasm: %s\n", error.c_str());
        return 2;
    }
    size_t slash = source.find_last_of('/');
    std::string name = source == "-" ? "stdin" : slash == std::string::npos ? source : source.substr(slash + 1);
    lvAsmResult r = AsmAssembleText(text, name, options);
    for (const std::string &w : r.warnings) std::fprintf(stderr, "%s\n", w.c_str());
    if (!r.ok) {
        for (const std::string &e : r.errors) std::fprintf(stderr, "%s\n", e.c_str());
        return 1;
    }
    std::string map = AsmFormatLabelMap(r.labels);
    if (!AsmWriteOutput(output, r.bytes.data(), r.bytes.size(), error) ||
        (!labels.empty() && !AsmWriteOutput(labels, map.data(), map.size(), error))) {
        std::fprintf(stderr, "lvasm: %s\n", error.c_str());
        return 2;
    }
    return 0;
}

// string_bench.cpp - the string library's FindStr, StrLen, MidStr and ReplaceStr on texts
// of 1 KB, 64 KB, 1 MB and 16 MB against lua5.4's string.find, string.len, string.sub and
// string.gsub on the same texts, in the default UTF-8 mode. Two texts: lines with one
// two-byte character each ("utf8"; positions are found by counting characters) and the
// same lines in ASCII ("ascii"; a checked all-ASCII string's positions are its bytes).
// Rows: FindStr of a line feed from character 50 (the line walk) and from the middle,
// StrLen, MidStr of 100 characters from the middle, ReplaceStr of every line feed by
// CR LF; Lua gets the byte positions of the same characters. Our side calls the command
// from an assembled chunk in a loop, Lua from a loop of its own (peer.lua beside this
// file); both are timed as processor time over slices of at least 0.02 s, the sides in
// turn in every round (five, --runs N for more), and the median of each side is its
// figure. Prints ours/lua (below 1: we are faster), the instruction set the character
// walks ran on and the load at start and end: run it pinned, `taskset -c 2 string_bench`.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "base/lvcpu.h"
#include "bench/common/rounds.h"
#include "libs/lib_string.h"
#include "libs/strings_engine.h"
#include "runtime/cmdsupport.h"
#include "runtime/encoding.h"
#include "runtime/errors.h"
#include "runtime/libs_core.h"
#include "tools/lvasm/lvasm.h"
#include "vm/lvvm.h"

namespace {

double ProcessSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

struct Row {
    std::string name;          // "FindStr@50 utf8 1MB"
    std::string command;       // our command's global name
    std::vector<double> nums;  // our arguments after s: numbers, or the strings below
    std::vector<std::string> strs;  // string arguments after s, before the numbers
    std::string luaOp;         // find, len, sub, gsub
    long long luaA = 0, luaB = 0;
    std::string file;          // the text, for lua
    const std::string *text;   // the text, for us
};

std::string MakeText(size_t size, bool utf8)
{
    std::string text;
    char line[96];
    for (int i = 0; text.size() < size; i++) {
        std::snprintf(line, sizeof line, "%06d: the quick brown fox jumps over the lazy %s\n", i,
                      utf8 ? "d\xc3\xb6g" : "dog");
        text += line;
    }
    text.resize(size);
    // End on a whole line: the last line feed is the last byte.
    text.back() = '\n';
    if (utf8 && (static_cast<unsigned char>(text[size - 2]) == 0xC3)) text[size - 2] = 'o';
    return text;
}

// The assembled loop: n calls of the command with the globals a1.. as arguments.
std::vector<uint8_t> LoopChunk(const std::string &command, int nargs)
{
    // r0 the command, r1.. its arguments, r5..r7 the loop, the call at r8: registers above
    // a call's arguments are the callee's, so nothing kept lives there.
    std::string t = "    getglobal r0 \"" + command + "\"\n";
    for (int i = 0; i < nargs; i++)
        t += "    getglobal r" + std::to_string(1 + i) + " \"a" + std::to_string(i + 1) + "\"\n";
    t += "    loadk     r5 1\n    getglobal r6 \"n\"\n    loadk     r7 1\n    sub       r5 r5 r7\n    jmp       t\nb:\n"
         "    move      r8 r0\n";
    for (int i = 0; i < nargs; i++) t += "    move      r" + std::to_string(9 + i) + " r" + std::to_string(1 + i) + "\n";
    t += "    call      r8 " + std::to_string(nargs + 1) + " 2\nt:\n    forloop   r5 b\n    return    r8 2\n";
    t += ".global n a1 a2 a3 a4 " + command + "\n";
    lvAsmResult r = AsmAssembleText(t, "loop.lvs");
    if (!r.ok) {
        for (const std::string &e : r.errors) std::fprintf(stderr, "%s\n", e.c_str());
        std::exit(1);
    }
    return r.bytes;
}

void SetGlobal(lvState *L, const char *name)
{
    // The value is on the top.
    PushString(L, name);
    PushCopy(L, -2);
    SetTableValue(L, LV_GLOBALSINDEX);
    SetStackTop(L, -2);
}

// Seconds per call of our side: slices of doubling counts until 0.02 s have passed.
double RunOurs(lvState *L, const Row &row, std::string *answer)
{
    PushSizedString(L, row.text->data(), row.text->size());
    SetGlobal(L, "a1");
    int i = 2;
    for (const std::string &s : row.strs) {
        PushSizedString(L, s.data(), s.size());
        SetGlobal(L, ("a" + std::to_string(i++)).c_str());
    }
    for (double d : row.nums) {
        PushNumber(L, d);
        SetGlobal(L, ("a" + std::to_string(i++)).c_str());
    }
    std::vector<uint8_t> chunk = LoopChunk(row.command, i - 1);
    auto runLoop = [&](double n) {
        PushNumber(L, n);
        SetGlobal(L, "n");
        if (LoadChunkBuffer(L, chunk.data(), chunk.size(), "=loop") != 0) return false;
        if (int status = ProtectedCall(L, 0, 1, 0)) {
            std::fprintf(stderr, "%s failed with %d\n", row.name.c_str(), status);
            return false;
        }
        if (GetValueType(L, -1) == LV_TNUMBER) *answer = std::to_string((long long)ValueToNumber(L, -1));
        else *answer = std::to_string(ValueStringLength(L, -1)) + " bytes";
        SetStackTop(L, 0);
        return true;
    };
    // One untimed call first: a text made again in this round is checked there, once.
    if (!runLoop(1)) return -1;
    double total = 0, t0 = ProcessSeconds(), t = 0;
    for (double n = 1;; n *= 2) {
        if (!runLoop(n)) return -1;
        total += n;
        t = ProcessSeconds() - t0;
        if (t >= 0.02) break;
    }
    return t / total;
}


}  // namespace

int main(int argc, char **argv)
{
    int runs = 5;
    if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) runs = std::max(1, std::atoi(argv[2]));
    lvbench::PrintLoad("start");
    std::printf("character walks: %s; processor: AVX-512F %s, AVX2 %s, SSE4.2 %s\n", Utf8SimdName(),
                LV_CPU_HAS(AVX512F) ? "yes" : "no", LV_CPU_HAS(AVX2) ? "yes" : "no", LV_CPU_HAS(SSE4_2) ? "yes" : "no");
    ResetVMRun();
    ResetErrorState();
    InstallRuntimeHost();
    lvState *L = NewVMState();
    if (OpenStringLibrary(L) != 0) return 1;
    *GetStringSettings() = {1, 0};
    SetGlobalEncoding(LV_ENCODING_UTF8);

    std::string dir = "/tmp/lv_string_bench_" + std::to_string(getpid());
    std::string mk = "mkdir -p " + dir;
    if (std::system(mk.c_str()) != 0) return 1;
    std::vector<Row> rows;
    std::vector<std::string> texts;
    texts.reserve(8);
    const struct { const char *name; size_t size; } sizes[] = {
        {"1KB", 1 << 10}, {"64KB", 64 << 10}, {"1MB", 1 << 20}, {"16MB", 16 << 20}};
    for (bool utf8 : {true, false})
        for (const auto &sz : sizes) {
            texts.push_back(MakeText(sz.size, utf8));
            const std::string &text = texts.back();
            std::string file = dir + "/" + (utf8 ? "utf8_" : "ascii_") + sz.name;
            FILE *f = std::fopen(file.c_str(), "wb");
            if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) return 1;
            std::fclose(f);
            size_t chars = 0;
            ValidateUtf8(text.data(), text.size(), &chars);
            auto byteAt = [&](size_t n) { return (long long)SkipWellFormedUtf8Chars(text.data(), text.size(), n); };
            std::string tag = std::string(utf8 ? " utf8 " : " ascii ") + sz.name;
            long long mid = (long long)chars / 2;
            rows.push_back({"FindStr@50" + tag, "findstr", {1, 50}, {"\n"}, "find", byteAt(50) + 1, 0, file, &text});
            rows.push_back({"FindStr@mid" + tag, "findstr", {1, double(mid)}, {"\n"}, "find", byteAt(mid) + 1, 0, file, &text});
            rows.push_back({"StrLen" + tag, "strlen", {}, {}, "len", 0, 0, file, &text});
            rows.push_back({"MidStr@mid" + tag, "midstr", {double(mid), 100}, {}, "sub", byteAt(mid) + 1,
                            byteAt(mid + 100), file, &text});
            rows.push_back({"ReplaceStr" + tag, "replacestr", {}, {"\n", "\r\n"}, "gsub", 0, 0, file, &text});
        }
    std::string list = dir + "/rows";
    FILE *f = std::fopen(list.c_str(), "w");
    if (!f) return 1;
    for (Row &r : rows) {
        std::string id = r.name;
        std::replace(id.begin(), id.end(), ' ', '_');
        std::fprintf(f, "%s %s %s %lld %lld\n", id.c_str(), r.luaOp.c_str(), r.file.c_str(), r.luaA, r.luaB);
    }
    std::fclose(f);

    std::map<std::string, std::vector<double>> lua, ours;
    std::map<std::string, std::string> answers;
    for (int round = 0; round < runs; round++) {
        lvbench::RunPeer("lua5.4 " + std::string(LV_BENCH_DIR) + "/peer.lua " + list + " 2>/dev/null", &lua);
        for (Row &r : rows) {
            std::string id = r.name;
            std::replace(id.begin(), id.end(), ' ', '_');
            double t = RunOurs(L, r, &answers[id]);
            if (t >= 0) ours[id].push_back(t);
        }
    }
    std::printf("median of %d rounds, sides in turn, processor time per call\n", runs);
    std::printf("%-28s %12s %12s %9s   %s\n", "row", "ours us", "lua us", "ours/lua", "our answer");
    for (Row &r : rows) {
        std::string id = r.name;
        std::replace(id.begin(), id.end(), ' ', '_');
        double a = lvbench::Median(ours[id]), b = lua.count(id) ? lvbench::Median(lua[id]) : -1;
        std::printf("%-28s %12.3f %12.3f %9.2f   %s\n", r.name.c_str(), a * 1e6, b * 1e6, b > 0 ? a / b : 0,
                    answers[id].c_str());
    }
    CloseVMState(L);
    std::string rm = "rm -rf " + dir;
    if (std::system(rm.c_str()) != 0) return 1;
    lvbench::PrintLoad("end");
    return 0;
}

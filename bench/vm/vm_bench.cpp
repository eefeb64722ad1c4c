// vm_bench.cpp - the script machine against python3, perl, lua5.4 and luajit -joff on seven rows:
// recursive fib(27), a numeric loop summing 10^7 values (and summing twice each, a
// body of two instructions), filling and reading a
// table of 10^6 entries, building a string of 10^5 pieces (merged on a stack
// while the lower piece is no longer than the upper, the same algorithm in
// every language), and 10^6 calls of a native command, once with its number form (native)
// and once without (cmd). Each row is the median of five rounds (--runs N for more),
// the sides taken in turn in every round (python3, perl, lua5.4, luajit -joff, then our
// rows hooked and unhooked) so that a passing load falls on all alike; the peers run
// peer.py, peer.pl and peer.lua beside this file, the last under lua5.4 and under luajit
// with its compiler off. The load is printed at start and end: run it pinned, as
// `taskset -c 2,3 vm_bench`, and the peers inherit the two cores. Every side's figure is
// its process's processor time over the row (lua's os.clock is clock(), which counts no
// other): on a shared machine a side's wall time also counts the time others' processes
// held its cores, which falls on the sides unevenly and on none of the Lua peers'.
// Ours counts the line hook's timer thread with the script's own.
// Every row runs twice on our machine: with the runtime's line hook installed as a real
// run installs it (InstallLineHook; the event poll itself is a stub that counts its
// calls) and without any hook. Fib also runs as native C (this file, -O2) for scale.
// Prints our times and the ratio of the faster of python3 and perl to ours (peer/on: above 1,
// we are faster); against the Lua interpreters the ratio goes the other way, our hooked
// time over theirs (on/lua: at most 1, we are as fast), as the goal for them is stated.
#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/common/rounds.h"
#include "bench/vm/rows.h"
#include "runtime/cmdsupport.h"
#include "runtime/startup.h"
#include "tools/lvasm/lvasm.h"
#include "vm/lvvm.h"

namespace {
using lvbench::Row;
using lvbench::kRows;

double NumberAbs(double x) { return std::fabs(x); }

// Abs as the math library has it, with its number form.
int CmdAbs(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    PushNumber(L, NumberAbs(CheckNumberArg(L, 1)));
    return 1;
}

// The command of the ordinary road, as the native row had it before number forms.
int CmdPlainAbs(lvState *L)
{
    PushNumber(L, std::fabs(CheckNumberArg(L, 1)));
    return 1;
}

// The process's processor time in seconds.
double ProcessSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// The runtime's event poll, reduced to counting: what it costs in a real run is the
// display layer's, not the machine's.
long gPolls = 0;
int CountPolls(lvState *, int)
{
    gPolls++;
    return 0;
}

// Seconds of one run of a row on our machine; the result text goes to *result.
int gRuns = 5;

double RunOurs(const Row &row, bool hooked, std::string *result)
{
    lvAsmResult r = AsmAssembleText(row.text, std::string(row.name) + ".lvs");
    if (!r.ok) {
        for (const std::string &e : r.errors) std::fprintf(stderr, "%s\n", e.c_str());
        return -1;
    }
    ResetVMRun();
    lvState *L = NewVMState();
    const lvCommandEntry cmds[] = {{"abs", CmdAbs}, {"plainabs", CmdPlainAbs}, {nullptr, nullptr}};
    const lvNumberFormEntry forms[] = {{CmdAbs, 1, {NumberAbs}}, {nullptr, 0, {nullptr}}};
    PushCopy(L, LV_GLOBALSINDEX);
    RegisterLibrary(L, nullptr, cmds, 0);
    SetStackTop(L, 0);
    SetNumberForms(L, cmds, forms);
    if (LoadChunkBuffer(L, r.bytes.data(), r.bytes.size(), row.name) != 0) return -1;
    if (hooked) InstallLineHook(L);
    double t0 = ProcessSeconds();
    int st = ProtectedCall(L, 0, 1, 0);
    double t1 = ProcessSeconds();
    if (st != 0) {
        std::fprintf(stderr, "%s failed with %d (%s, line %d)\n", row.name, st, gVMRun.errorStringArg, gVMRun.errorLine);
        CloseVMState(L);
        return -1;
    }
    *result = ValueToString(L, -1) ? std::to_string(ValueStringLength(L, -1)) + " bytes / " + ValueToString(L, -1)
                                   : "?";
    if (result->size() > 40) result->resize(40);
    CloseVMState(L);
    return t1 - t0;
}

__attribute__((noinline)) double NativeFib(double n) { return n < 2 ? n : NativeFib(n - 1) + NativeFib(n - 2); }

double RunNativeFib()
{
    std::vector<double> t;
    for (int run = 0; run < gRuns; run++) {
        volatile double n = 27;
        double t0 = ProcessSeconds();
        volatile double f = NativeFib(n);
        double t1 = ProcessSeconds();
        (void)f;
        t.push_back(t1 - t0);
    }
    return lvbench::Median(t);
}

}  // namespace

double PeerTime(const std::map<std::string, std::vector<double>> &peer, const char *row)
{
    auto it = peer.find(row);
    return it == peer.end() ? -1 : lvbench::Median(it->second);
}

// vm_bench [--runs N] [row [hook]]: with a row name, runs only that row on our machine
// (for profiling), with the line hook when a second argument is given.
int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) {
        gRuns = std::max(1, std::atoi(argv[2]));
        argc -= 2;
        argv += 2;
    }
    lvStartupHooks hooks{};
    hooks.PollRuntimeEvents = CountPolls;
    SetStartupHooks(&hooks);
    if (argc > 1) {
        for (const Row &row : kRows) {
            if (std::strcmp(row.name, argv[1]) != 0) continue;
            std::string result;
            std::vector<double> t;
            for (int run = 0; run < gRuns; run++) t.push_back(RunOurs(row, argc > 2, &result));
            double ours = *std::min_element(t.begin(), t.end()) < 0 ? -1 : lvbench::Median(t);
            std::printf("%s %.1f ms (%s), %ld polls\n", row.name, ours * 1e3, result.c_str(), gPolls);
            return ours < 0;
        }
        std::fprintf(stderr, "no row %s\n", argv[1]);
        return 2;
    }
    lvbench::PrintLoad("start");
    std::string dir = LV_BENCH_DIR;
    std::map<std::string, std::vector<double>> py, pl, lua, ljoff, onTimes, offTimes;
    std::map<std::string, long> pollCount;
    std::map<std::string, std::string> results;
    for (int round = 0; round < gRuns; round++) {
        lvbench::RunPeer("python3 " + dir + "/peer.py 2>/dev/null", &py);
        lvbench::RunPeer("perl " + dir + "/peer.pl 2>/dev/null", &pl);
        lvbench::RunPeer("lua5.4 " + dir + "/peer.lua 2>/dev/null", &lua);
        lvbench::RunPeer("luajit -joff " + dir + "/peer.lua 2>/dev/null", &ljoff);
        for (const Row &row : kRows) {
            long polls = gPolls;
            double on = RunOurs(row, true, &results[row.name]);
            pollCount[row.name] = gPolls - polls;
            double off = RunOurs(row, false, &results[row.name]);
            if (on >= 0) onTimes[row.name].push_back(on);
            if (off >= 0) offTimes[row.name].push_back(off);
        }
    }
    std::map<std::string, double> hookedTimes;
    std::printf("median of %d rounds, sides in turn, processor time of each side's process\n", gRuns);
    std::printf("%-8s %9s %9s %7s %9s %9s %9s %9s\n", "row", "hook ms", "nohook ms", "on/off", "python ms", "perl ms",
                "peer/on", "peer/off");
    bool allFaster = true;
    double fibOn = 0;
    for (const Row &row : kRows) {
        long polls = pollCount[row.name];
        double on = PeerTime(onTimes, row.name), off = PeerTime(offTimes, row.name);
        double p = PeerTime(py, row.name), q = PeerTime(pl, row.name);
        double peer = p > 0 && q > 0 ? std::min(p, q) : std::max(p, q);
        std::printf("%-8s %9.1f %9.1f %7.2f %9.1f %9.1f %9.2f %9.2f   (%ld polls)\n", row.name, on * 1e3, off * 1e3,
                    on / off, p * 1e3, q * 1e3, peer > 0 ? peer / on : 0, peer > 0 ? peer / off : 0, polls);
        if (on < 0 || peer < 1.5 * on) allFaster = false;
        if (std::strcmp(row.name, "fib") == 0) fibOn = on;
        hookedTimes[row.name] = on;
    }
    double c = RunNativeFib();
    std::printf("%-8s %9.1f   native C fib(27) at -O2: hooked fib is %.1f times slower\n", "fib-C", c * 1e3,
                fibOn / c);
    std::printf("%s\n", allFaster ? "hooked: at least 1.5 times faster than the faster peer on every row"
                                  : "hooked: below 1.5 times the faster peer on some row");
    std::printf("\n%-8s %9s %9s %9s %9s %9s\n", "row", "hook ms", "lua ms", "ljoff ms", "on/lua", "on/ljoff");
    bool luaGoal = true;
    for (const Row &row : kRows) {
        double on = hookedTimes[row.name];
        double a = PeerTime(lua, row.name), b = PeerTime(ljoff, row.name);
        std::printf("%-8s %9.1f %9.1f %9.1f %9.2f %9.2f\n", row.name, on * 1e3, a * 1e3, b * 1e3, a > 0 ? on / a : 0,
                    b > 0 ? on / b : 0);
        // cmd is held to lua5.4 only: luajit's math.abs there is its fast function again.
        bool jitRow = std::strcmp(row.name, "fib") == 0 || std::strncmp(row.name, "loop", 4) == 0 ||
                      std::strcmp(row.name, "native") == 0;
        if (on < 0 || a <= 0 || on > a || (jitRow && (b <= 0 || on > 1.3 * b))) luaGoal = false;
    }
    std::printf("on/lua, on/ljoff: our hooked time over lua5.4's, over luajit -joff's (below 1: we are faster)\n");
    std::printf("%s\n", luaGoal ? "hooked: at least as fast as lua5.4 on every row, within 1.3 times luajit -joff on fib, the loops, native"
                                : "hooked: slower than lua5.4 on some row, or beyond 1.3 times luajit -joff on fib, a loop or native");
    lvbench::PrintLoad("end");
    return 0;
}

// vm_applet_bench.cpp - the machine benchmark's rows as applets run by the runtime
// executable (build/bin/lumivarra, its line hook on as in any run), against the same rows
// under lua5.4 (peer.lua ROW RUNS). Each process runs its row five times with a full
// collection after each, as a script's loop does, so a row that does not reuse the memory
// the run before it freed shows it. Fifteen rounds, the two sides in turn in every round;
// a side's figure is its best run over all rounds, and the median of its runs after the
// first of each process is printed beside it, and the median of the first runs (which
// fault in the memory the later ones reuse).
//
// Our side is timed by two clocks: the script thread's own processor time
// (/proc/thread-self/schedstat, read by the applet) and the applet's wall clock
// (GetTimestamp around the row alone), as a user times a script; lua's by os.clock. The
// wall clock also sees what the thread's time leaves out: the time the script thread
// waited for a processor while runnable (the schedstat line's second field, printed as
// "waited": other processes and the runtime's own threads on its cores) and any time it
// slept (a lock, a fault waiting for another thread's mapping). Mind the thread's clock:
// on a virtual machine whose kernel counts a thread's time at its scheduler tick, it
// moves in steps of the tick (4 ms), so a row of 13 ms reads as 12 or 16, and the best of
// 75 readings is a lucky low step: a table row read as 0.73 of lua's by it was 0.93 to
// 1.2 by the wall clock. The wall clock is the user's figure. The cmd row is left out:
// it calls a command that only vm_bench registers. Run it pinned to two cores,
// `taskset -c 2,3 vm_applet_bench`: the children keep the affinity. A row whose best time
// by either clock is above lua5.4's is named in the last line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/common/applets.h"
#include "bench/common/rounds.h"
#include "bench/vm/rows.h"

namespace {

const int kRounds = 15;
const int kRunsPerProcess = 5;

// The row as the function "row", run kRunsPerProcess times; after each run, a line
// "NAME CPU WALL WAITED" (seconds) and a collection.
std::string AppletText(const lvbench::Row &row)
{
    return std::string(".function row\n") + row.text + ".end\n" + R"(
; sched(): the script thread's processor time and its time waiting for a processor, in
; nanoseconds (the first two fields of its schedstat line).
.function sched
    getglobal r0 "openfile"
    loadk     r1 97
    loadk     r2 "/proc/thread-self/schedstat"
    call      r0 3 1
    getglobal r0 "readline"
    loadk     r1 97
    call      r0 2 2
    getglobal r1 "closefile"
    loadk     r2 97
    call      r1 2 1
    getglobal r1 "splitstr"
    move      r2 r0
    loadk     r3 " "
    call      r1 3 2
    getglobal r2 "val"
    gettable  r3 r1 0
    call      r2 2 2
    getglobal r3 "val"
    gettable  r4 r1 1
    call      r3 2 2
    return    r2 3
.end
    closure   r0 row
    closure   r1 sched
    loadk     r2 0
    loadk     r3 )" + std::to_string(kRunsPerProcess) + R"(
again:
    move      r10 r1
    call      r10 1 3
    move      r4 r10
    move      r6 r11
    getglobal r10 "gettimestamp"
    call      r10 1 2
    move      r7 r10
    move      r10 r0
    call      r10 1 2
    getglobal r10 "gettimestamp"
    call      r10 1 2
    sub       r8 r10 r7
    move      r10 r1
    call      r10 1 3
    sub       r5 r10 r4
    div       r5 r5 1000000000
    sub       r9 r11 r6
    div       r9 r9 1000000000
    getglobal r10 "debugprint"
    loadk     r11 ")" + row.name + R"("
    move      r12 r5
    move      r13 r8
    move      r14 r9
    call      r10 5 1
    getglobal r10 "collectgarbage"
    call      r10 1 1
    add       r2 r2 1
    lt        1 r2 r3
    jmp       again
    return    r0 1
)";
}

// One run's figures: seconds by the thread's processor time, by the wall clock, and
// waiting for a processor (lua's lines give the first only).
struct Run {
    double cpu, wall, waited;
};

// The "ROW SECONDS..." lines of a command's output, appended to *runs; false when the
// command gave fewer than kRunsPerProcess of them.
bool RunProcess(const std::string &command, const char *row, std::vector<Run> *runs)
{
    FILE *p = popen(command.c_str(), "r");
    if (!p) return false;
    char name[64], line[256];
    int got = 0;
    while (std::fgets(line, sizeof line, p)) {
        Run r = {0, -1, -1};
        if (std::sscanf(line, "%63s %lf %lf %lf", name, &r.cpu, &r.wall, &r.waited) >= 2 && std::strcmp(name, row) == 0) {
            runs->push_back(r);
            got++;
        }
    }
    return pclose(p) == 0 && got == kRunsPerProcess;
}

struct Side {
    std::vector<Run> all, first, later;  // every run; each process's first; the runs after it
    bool failed = false;
};

void Take(Side *side, const std::string &command, const char *row)
{
    std::vector<Run> runs;
    if (!RunProcess(command, row, &runs)) {
        side->failed = true;
        return;
    }
    side->all.insert(side->all.end(), runs.begin(), runs.end());
    side->first.push_back(runs.front());
    side->later.insert(side->later.end(), runs.begin() + 1, runs.end());
}

std::vector<double> Figures(const std::vector<Run> &runs, double Run::*field)
{
    std::vector<double> v;
    for (const Run &r : runs) v.push_back(r.*field);
    return v;
}

double Best(const std::vector<double> &v) { return v.empty() ? -1 : *std::min_element(v.begin(), v.end()); }

}  // namespace

int main()
{
    lvbench::PrintLoad("start");
    char dirTemplate[] = "/tmp/lv_vmapplet_XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    std::string dir = dirTemplate;
    std::vector<const lvbench::Row *> rows;
    for (const lvbench::Row &row : lvbench::kRows) {
        if (std::strcmp(row.name, "cmd") == 0) continue;
        if (!lvbench::AssembleApplet(LV_BIN_DIR, dir, row.name, AppletText(row), "")) {
            std::fprintf(stderr, "vm_applet_bench: cannot build the %s applet\n", row.name);
            return 1;
        }
        rows.push_back(&row);
    }
    std::map<std::string, Side> ours, lua;
    std::string runtime = std::string("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy '") + LV_BIN_DIR + "/lumivarra' '";
    for (int round = 0; round < kRounds; round++)
        for (const lvbench::Row *row : rows) {
            Take(&ours[row->name], runtime + dir + "/" + row->name + ".lva' 2>/dev/null", row->name);
            Take(&lua[row->name],
                 std::string("lua5.4 '") + LV_BENCH_DIR + "/peer.lua' " + row->name + " " +
                     std::to_string(kRunsPerProcess) + " 2>/dev/null",
                 row->name);
        }
    std::system(("rm -rf '" + dir + "'").c_str());
    std::printf("best of %d processes x %d runs each (median of the runs after each process's first); ours by "
                "the script thread's processor time and by the applet's wall clock, lua5.4 by os.clock\n",
                kRounds, kRunsPerProcess);
    std::printf("%-8s %9s %9s %9s %7s %7s %11s %11s %11s %11s %7s %10s %10s\n", "row", "ours cpu", "ours wall",
                "lua ms", "cpu/lua", "wall/l", "cpu later", "wall later", "waited lat", "lua later", "wall/l",
                "wall 1st", "lua 1st");
    std::string slower;
    for (const lvbench::Row *row : rows) {
        const Side &a = ours[row->name], &b = lua[row->name];
        if (a.failed || b.failed) {
            std::printf("%-8s failed (%s)\n", row->name, a.failed ? "ours" : "lua5.4");
            slower += std::string(" ") + row->name;
            continue;
        }
        double cpu = Best(Figures(a.all, &Run::cpu)), wall = Best(Figures(a.all, &Run::wall));
        double peer = Best(Figures(b.all, &Run::cpu));
        double cpuLater = lvbench::Median(Figures(a.later, &Run::cpu));
        double wallLater = lvbench::Median(Figures(a.later, &Run::wall));
        double waitedLater = lvbench::Median(Figures(a.later, &Run::waited));
        double peerLater = lvbench::Median(Figures(b.later, &Run::cpu));
        double wallFirst = lvbench::Median(Figures(a.first, &Run::wall));
        double peerFirst = lvbench::Median(Figures(b.first, &Run::cpu));
        std::printf("%-8s %9.2f %9.2f %9.2f %7.2f %7.2f %11.2f %11.2f %11.2f %11.2f %7.2f %10.2f %10.2f\n", row->name,
                    cpu * 1e3, wall * 1e3, peer * 1e3, cpu / peer, wall / peer, cpuLater * 1e3, wallLater * 1e3,
                    waitedLater * 1e3, peerLater * 1e3, wallLater / peerLater, wallFirst * 1e3, peerFirst * 1e3);
        if (cpu > peer || wall > peer) slower += std::string(" ") + row->name;
    }
    std::printf("%s\n", slower.empty() ? "every row at or below lua5.4's best time by both clocks"
                                       : ("above lua5.4's best time by a clock:" + slower).c_str());
    lvbench::PrintLoad("end");
    return 0;
}

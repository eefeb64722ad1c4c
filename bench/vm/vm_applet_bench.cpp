// vm_applet_bench.cpp - the machine benchmark's rows as applets run by the runtime
// executable (build/bin/lumivarra, its line hook on as in any run), against the same rows
// under lua5.4 (peer.lua ROW RUNS). Each process runs its row five times with a full
// collection after each, as a script's loop does, so a row that does not reuse the memory
// the run before it freed shows it. Fifteen rounds, the two sides in turn in every round;
// a side's figure is its best run over all rounds, and the median of its runs after the
// first of each process is printed beside it. Times are processor times: the script
// thread's own (/proc/thread-self/schedstat, read by the applet) and lua's os.clock.
// The cmd row is left out: it calls a command that only vm_bench registers. Run it
// pinned to one core, `taskset -c 3 vm_applet_bench`: the children keep the affinity.
// A row whose best time is above lua5.4's is a fault and is named in the last line.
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
// "NAME SECONDS" and a collection.
std::string AppletText(const lvbench::Row &row)
{
    return std::string(".function row\n") + row.text + ".end\n" + R"(
.function cpu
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
    getglobal r1 "val"
    move      r2 r0
    call      r1 2 2
    return    r1 2
.end
    closure   r0 row
    closure   r1 cpu
    loadk     r2 0
    loadk     r3 )" + std::to_string(kRunsPerProcess) + R"(
again:
    move      r10 r1
    call      r10 1 2
    move      r4 r10
    move      r10 r0
    call      r10 1 2
    move      r10 r1
    call      r10 1 2
    sub       r5 r10 r4
    div       r5 r5 1000000000
    getglobal r10 "debugprint"
    loadk     r11 ")" + row.name + R"("
    move      r12 r5
    call      r10 3 1
    getglobal r10 "collectgarbage"
    call      r10 1 1
    add       r2 r2 1
    lt        1 r2 r3
    jmp       again
    return    r0 1
)";
}

// The "ROW SECONDS" lines of a command's output, appended to *runs; false when the
// command gave fewer than kRunsPerProcess of them.
bool RunProcess(const std::string &command, const char *row, std::vector<double> *runs)
{
    FILE *p = popen(command.c_str(), "r");
    if (!p) return false;
    char name[64], line[256];
    double seconds;
    int got = 0;
    while (std::fgets(line, sizeof line, p))
        if (std::sscanf(line, "%63s %lf", name, &seconds) == 2 && std::strcmp(name, row) == 0) {
            runs->push_back(seconds);
            got++;
        }
    return pclose(p) == 0 && got == kRunsPerProcess;
}

struct Side {
    std::vector<double> all, later;  // every run; the runs after each process's first
    bool failed = false;
};

void Take(Side *side, const std::string &command, const char *row)
{
    std::vector<double> runs;
    if (!RunProcess(command, row, &runs)) {
        side->failed = true;
        return;
    }
    side->all.insert(side->all.end(), runs.begin(), runs.end());
    side->later.insert(side->later.end(), runs.begin() + 1, runs.end());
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
    std::printf("best of %d processes x %d runs each (median of the runs after each process's first), "
                "processor time\n", kRounds, kRunsPerProcess);
    std::printf("%-8s %10s %10s %8s %12s %12s %8s\n", "row", "ours ms", "lua ms", "on/lua", "ours later", "lua later",
                "on/lua");
    std::string slower;
    for (const lvbench::Row *row : rows) {
        const Side &a = ours[row->name], &b = lua[row->name];
        if (a.failed || b.failed) {
            std::printf("%-8s failed (%s)\n", row->name, a.failed ? "ours" : "lua5.4");
            slower += std::string(" ") + row->name;
            continue;
        }
        double ba = Best(a.all), bb = Best(b.all);
        double ma = lvbench::Median(a.later), mb = lvbench::Median(b.later);
        std::printf("%-8s %10.2f %10.2f %8.2f %12.2f %12.2f %8.2f\n", row->name, ba * 1e3, bb * 1e3, ba / bb, ma * 1e3,
                    mb * 1e3, ma / mb);
        if (ba > bb) slower += std::string(" ") + row->name;
    }
    std::printf("%s\n", slower.empty() ? "every row at or below lua5.4's best time"
                                       : ("above lua5.4's best time:" + slower).c_str());
    lvbench::PrintLoad("end");
    return 0;
}

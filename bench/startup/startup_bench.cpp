// Start-up of a whole process: the hello applet (prints a line, ends) and an applet that
// opens a 640x480 display and ends, run by the runtime executable, against
// `python3 -c pass` and a C program that starts SDL's video, opens a 640x480 window with
// a software surface, fills and shows it, all in the same run with SDL's offscreen driver; and a recursive fib(30) applet
// against the same program run by python3 and by perl, each a whole process that prints
// the result. Each row is the median of 20
// runs, taken in turn so that a passing load falls on every row alike; the peak memory
// is the largest resident size of the row's runs. Pin it to two cores to compare runs
// (taskset -c 6,7 build/bin/startup_bench); the children keep the affinity, and the
// load is printed at start and end. With the
// argument x11 the windows are X11 windows on $DISPLAY, and the bench keeps a connection
// of its own to that server for the whole run, as a desktop's other clients do: a server
// whose last client leaves starts afresh (Xvfb runs xkbcomp again, some 100 ms of its
// processor), and without it each row that opens a window would wait for the reset the
// row before it caused, the peer alone following rows that never connect.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/common/applets.h"
#include "bench/common/rounds.h"
#include "bench/vm/fib_function.h"

extern char **environ;

namespace {

const int kRuns = 20;

struct Row {
    const char *name;
    std::vector<std::string> argv;
    int exitCode;  // what a sound run answers
    std::vector<double> seconds;
    long peakKb = 0;
    bool failed = false;
};

// One run with output thrown away: seconds (-1 when it did not end as it should), and
// the child's peak resident size.
double RunOnce(Row &row)
{
    std::vector<char *> args;
    for (std::string &a : row.argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != row.exitCode) return -1;
    row.peakKb = std::max(row.peakKb, usage.ru_maxrss);
    return s;
}

using lvbench::Median;

bool Assemble(const std::string &dir, const std::string &name, const std::string &text, const std::string &link)
{
    return lvbench::AssembleApplet(LV_BIN_DIR, dir, name, text, link);
}

// The same recursive fib(30) in the three languages, each printing the result.
const char *const kFibApplet = R"(
    closure   r0 fib
    setglobal r0 "fib"
    loadk     r1 30
    call      r0 2 2
    getglobal r1 "debugprint"
    move      r2 r0
    call      r1 2 1
    return    r0 1
)" LV_BENCH_FIB_FUNCTION;
const char *const kFibPython = "def fib(n):\n    if n < 2:\n        return n\n    return fib(n - 1) + fib(n - 2)\n\n"
                               "print(fib(30))\n";
const char *const kFibPerl = "sub fib { my $n = shift; return $n < 2 ? $n : fib($n - 1) + fib($n - 2); }\n"
                             "print fib(30), \"\\n\";\n";

}  // namespace

// startup_bench x11: the windows are real X11 windows on $DISPLAY (an Xvfb, say) instead.
int main(int argc, char **argv)
{
    bool x11 = argc > 1 && std::string(argv[1]) == "x11";
    if (x11 && !getenv("DISPLAY")) {
        fprintf(stderr, "startup_bench: x11 needs DISPLAY\n");
        return 1;
    }
    lvbench::PrintLoad("start");
    setenv("SDL_VIDEODRIVER", x11 ? "x11" : "offscreen", 1);
    if (x11) {
        // Held until the process ends; the descriptor is closed on exec, so no child holds it.
        void *xlib = dlopen("libX11.so.6", RTLD_NOW);
        auto openDisplay = xlib ? (void *(*)(const char *))dlsym(xlib, "XOpenDisplay") : nullptr;
        if (!openDisplay || !openDisplay(nullptr)) {
            fprintf(stderr, "startup_bench: cannot connect to the X server on $DISPLAY\n");
            return 1;
        }
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    char dirTemplate[] = "/tmp/lv_startup_XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    std::string dir = dirTemplate;
    // The display is declared 640x480 and opened at start-up; the chunk ends at once.
    if (!Assemble(dir, "display", "    return    r0 1\n", "--display 1:640x480:0")) {
        fprintf(stderr, "startup_bench: cannot build the display applet\n");
        return 1;
    }
    if (!Assemble(dir, "fib", kFibApplet, "")) {
        fprintf(stderr, "startup_bench: cannot build the fib applet\n");
        return 1;
    }
    std::ofstream(dir + "/fib.py") << kFibPython;
    std::ofstream(dir + "/fib.pl") << kFibPerl;
    std::string runtime = std::string(LV_BIN_DIR) + "/lumivarra";
    std::vector<Row> rows = {
        {"python3 -c pass", {"/usr/bin/python3", "-c", "pass"}, 0, {}},
        {"C: SDL 640x480 window, shown", {LV_PEER}, 0, {}},
        {"hello applet", {runtime, std::string(LV_EXAMPLES_DIR) + "/hello.lva"}, 5, {}},  // it ends with End 5
        {"640x480 display applet", {runtime, dir + "/display.lva"}, 0, {}},
        {"fib(30) applet", {runtime, dir + "/fib.lva"}, 0, {}},
        {"python3 fib(30)", {"/usr/bin/python3", dir + "/fib.py"}, 0, {}},
        {"perl fib(30)", {"/usr/bin/perl", dir + "/fib.pl"}, 0, {}},
    };
    for (Row &row : rows) RunOnce(row);  // warm the page cache
    for (Row &row : rows) row.peakKb = 0;
    for (int i = 0; i < kRuns; i++)
        for (Row &row : rows) {
            double s = RunOnce(row);
            if (s < 0) row.failed = true;
            else row.seconds.push_back(s);
        }
    std::system(("rm -rf '" + dir + "'").c_str());
    double python = Median(rows[0].seconds), peer = Median(rows[1].seconds);
    printf("%-32s %10s %10s %10s %12s\n", "whole process (median of 20)", "ms", "/python3", "/C+SDL", "peak RSS KiB");
    for (Row &row : rows) {
        if (row.failed || row.seconds.empty()) {
            printf("%-32s failed\n", row.name);
            continue;
        }
        double m = Median(row.seconds);
        printf("%-32s %10.1f %10.2f %10.2f %12ld\n", row.name, m * 1000, m / python, m / peer, row.peakKb);
    }
    // Rows 4 to 6: fib(30) in our applet, python3 and perl; above 1 the applet is faster.
    bool fibDone = !rows[4].failed && !rows[5].failed && !rows[6].failed && !rows[4].seconds.empty();
    if (fibDone) {
        double ours = Median(rows[4].seconds);
        printf("fib(30) whole process: python3 takes %.2f times the applet's time, perl %.2f times\n",
               Median(rows[5].seconds) / ours, Median(rows[6].seconds) / ours);
    }
    lvbench::PrintLoad("end");
    return 0;
}

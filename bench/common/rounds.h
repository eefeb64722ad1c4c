// rounds.h - how the benches that set us beside a peer take a figure: every side runs
// in turn (A B A B ...) so that a passing load falls on each alike, the median of each
// side is its figure, and the machine's load and the cores the run may use are printed
// at start and end, since a shared machine's figures mean nothing without them. Run a
// bench under `taskset -c A,B`: children inherit the mask, so a peer run as a process
// gets the same two cores.
#pragma once

#include "base/lvcpu.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lvbench {

inline std::string LoadLine()
{
    char text[128] = "?";
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f)) text[0] = 0;
        std::fclose(f);
    }
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

inline std::string CoreList()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
    std::string s;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &set)) s += (s.empty() ? "" : ",") + std::to_string(c);
    return s + " (" + std::to_string(CPU_COUNT(&set)) + " cores)";
}

// The widest vectors our rows run with here, as the runtime picks them: a processor's
// AVX-512 hidden from the C library (GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F,...) reads
// as AVX2, so one machine gives both kinds' figures.
inline const char *InstructionSet()
{
    if (LV_CPU_HAS(AVX512F) && LV_CPU_HAS(AVX512BW)) return "AVX-512";
    if (LV_CPU_HAS(AVX2)) return "AVX2";
    return "SSE";
}

// "load at start: 5.12 6.01 7.33 3/412 9876, cores 2,3 (2 cores), ours on AVX2"
inline void PrintLoad(const char *when)
{
    std::printf("load at %s: %s, cores %s, ours on %s\n", when, LoadLine().c_str(), CoreList().c_str(),
                InstructionSet());
    std::fflush(stdout);
}

inline double Median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One run of a peer process that prints "row seconds" lines: each row's seconds added to
// its list (nothing when the peer is missing).
inline void RunPeer(const std::string &command, std::map<std::string, std::vector<double>> *times)
{
    FILE *p = popen(command.c_str(), "r");
    if (!p) return;
    char name[96];
    double secs;
    while (std::fscanf(p, "%95s %lf", name, &secs) == 2) (*times)[name].push_back(secs);
    pclose(p);
}

// Runs each side once per round, sides in turn, `rounds` rounds; each side answers its
// seconds (negative: it failed, and that round is not counted). The median of each side.
inline std::vector<double> InterleavedMedians(int rounds, const std::vector<std::function<double()>> &sides)
{
    std::vector<std::vector<double>> times(sides.size());
    for (int r = 0; r < rounds; r++)
        for (size_t i = 0; i < sides.size(); i++) {
            double s = sides[i]();
            if (s >= 0) times[i].push_back(s);
        }
    std::vector<double> medians;
    for (const std::vector<double> &t : times) medians.push_back(Median(t));
    return medians;
}

// Seconds a call of f takes, from a slice of calls lasting at least minSeconds: rows of
// calls far shorter than the clock's reach are timed as slices.
inline double TimeSlice(const std::function<void()> &f, double minSeconds)
{
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    int n = 0;
    double elapsed;
    do {
        f();
        n++;
        elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    } while (elapsed < minSeconds);
    return elapsed / n;
}

// The median seconds a call of each contestant takes (null: none, 0) over `rounds`
// rounds in turn, each round a slice of at least minSeconds, after one untimed call each
// to warm caches and lazily built tables.
inline std::vector<double> InterleavedMedians(const std::vector<const std::function<void()> *> &runs, int rounds,
                                              double minSeconds = 0.02)
{
    std::vector<std::function<double()>> sides;
    for (const std::function<void()> *r : runs) {
        if (r) (*r)();
        sides.push_back([r, minSeconds] { return r ? TimeSlice(*r, minSeconds) : -1.0; });
    }
    std::vector<double> medians = InterleavedMedians(rounds, sides);
    for (double &m : medians)
        if (m < 0) m = 0;
    return medians;
}

}  // namespace lvbench

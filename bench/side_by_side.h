// side_by_side.h - timing of a bench row whose contestants (ours and its peers)
// take turns: round after round each runs one timed slice, A B A B, and each keeps
// the median of its slices, so a machine that is busy for a while slows a round of
// every contestant rather than one of them. The machine's load is printed at the
// start and end of a run beside the figures, as others share its processors.
//
// Depends on: nothing of the project (standard library, /proc).
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace lvbench {

// "/proc/loadavg" as it reads now, with the processors this process may run on.
inline void PrintLoad(const char *when) {
    char text[128] = "?";
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f)) text[0] = 0;
        std::fclose(f);
    }
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    std::printf("load at %s: %s\n", when, line.c_str());
    std::fflush(stdout);
}

// Seconds a call of f takes, from a slice of calls lasting at least minSeconds.
inline double TimeSlice(const std::function<void()> &f, double minSeconds) {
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

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The median seconds a call of each contestant (null: none) over `rounds` interleaved
// rounds, after one untimed call each to warm caches and lazily built tables.
inline std::vector<double> InterleavedMedians(const std::vector<const std::function<void()> *> &runs, int rounds,
                                              double minSeconds = 0.02) {
    for (auto *r : runs)
        if (r) (*r)();
    std::vector<std::vector<double>> times(runs.size());
    for (int round = 0; round < rounds; round++)
        for (size_t k = 0; k < runs.size(); k++)
            if (runs[k]) times[k].push_back(TimeSlice(*runs[k], minSeconds));
    std::vector<double> medians;
    for (auto &t : times) medians.push_back(Median(t));
    return medians;
}

}  // namespace lvbench

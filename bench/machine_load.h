// machine_load.h - prints the machine's load and the processors a bench may use: figures
// taken on a shared machine mean little without them. Run under `taskset -c A,B`, a
// bench and the tools it starts (children inherit the mask) share the same two cores.
#pragma once
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <string>

inline void PrintMachine(const char *when)
{
    char load[128] = "?";
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(load, sizeof load, f)) std::strcpy(load, "?");
        std::fclose(f);
    }
    load[std::strcspn(load, "\n")] = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string cores;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int i = 0; i < CPU_SETSIZE; i++)
            if (CPU_ISSET(i, &set)) cores += (cores.empty() ? "" : ",") + std::to_string(i);
    std::printf("load at %s: %s; cores %s\n", when, load, cores.c_str());
}

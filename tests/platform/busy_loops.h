// busy_loops.h - a crowded processor for tests: forked children that spin pinned to one
// processor, as a loaded server's other work does, until the holder goes.
#pragma once

#include <csignal>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The last processor this process may run on (0 when it cannot be read).
inline int LastAllowedProcessor()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; cpu--)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return 0;
}

// Pins the calling process or thread (0) to one processor; true when done.
inline bool PinToProcessor(pid_t who, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(who, sizeof set, &set) == 0;
}

class BusyLoops {
public:
    // count children spinning on processor cpu; each is pinned and running once this returns.
    BusyLoops(int cpu, int count)
    {
        int ready[2];
        if (pipe(ready) != 0) return;
        const pid_t parent = getpid();
        for (int i = 0; i < count; i++) {
            pid_t pid = fork();
            if (pid == 0) {
                // A test that dies takes its loops with it.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent) _exit(0);
                close(ready[0]);
                if (!PinToProcessor(0, cpu)) _exit(1);
                if (write(ready[1], "x", 1) != 1) _exit(1);
                for (;;) asm volatile("");
            }
            if (pid > 0) children.push_back(pid);
        }
        close(ready[1]);
        char byte;
        for (size_t started = 0; started < children.size() && read(ready[0], &byte, 1) == 1;) started++;
        close(ready[0]);
    }
    ~BusyLoops()
    {
        for (pid_t pid : children) kill(pid, SIGKILL);
        for (pid_t pid : children) waitpid(pid, nullptr, 0);
    }
    size_t Count() const { return children.size(); }
    BusyLoops(const BusyLoops &) = delete;
    BusyLoops &operator=(const BusyLoops &) = delete;

private:
    std::vector<pid_t> children;
};

// xvfb_child.h - the processes the X server tests start (the runtime, a window manager):
// spawned with their environment, their output read line by line.
#pragma once
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

// A child process with its output read line by line.
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string pending;
    std::vector<std::string> lines;

    // Reads what arrived within ms; false at end of output.
    bool Read(int ms)
    {
        struct pollfd p = {out, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buffer[4096];
        ssize_t got = read(out, buffer, sizeof buffer);
        if (got <= 0) return false;
        pending.append(buffer, (size_t)got);
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            lines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
        return true;
    }
    // Waits up to seconds for a line starting with prefix; its index, or -1.
    int WaitLine(const std::string &prefix, double seconds, size_t from = 0)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds((int)(seconds * 1000));
        for (;;) {
            for (size_t i = from; i < lines.size(); i++)
                if (lines[i].rfind(prefix, 0) == 0) return (int)i;
            if (std::chrono::steady_clock::now() > end || !Read(50)) return -1;
        }
    }
};

// Starts argv with env added to the environment; its standard output goes to stdoutFd
// (or nowhere), and of the other descriptors only keepFd stays open.
inline pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, int stdoutFd, int keepFd)
{
    pid_t pid = fork();
    if (pid != 0) return pid;
    for (const std::string &e : env) putenv(strdup(e.c_str()));
    if (stdoutFd >= 0) dup2(stdoutFd, 1);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    if (stdoutFd < 0) dup2(devnull, 1);
    dup2(devnull, 2);
    for (int fd = 3; fd < 256; fd++)
        if (fd != keepFd) close(fd);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(strdup(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

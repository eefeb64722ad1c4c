// xvfb_server.h - starts a private X server for tests that need a real one.
//
// Xvfb picks a free display number and writes it to the pipe given by -displayfd, so
// tests running at once never share a server. -noreset: a server whose last client leaves
// starts afresh, and a connection made meanwhile is refused; the tests' polling tools
// connect and leave many times a second, and a dialog opening beside them (3 in 400
// connections under load) failed to open the display.
#pragma once
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <cstddef>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// The server's process (display gets ":N"), or -1 when it did not come up within 15 s.
// screen is Xvfb's "WIDTHxHEIGHTxDEPTH". number: the display's number, or -1 for the
// first free one.
inline pid_t StartXvfb(std::string *display, const char *screen, int number = -1)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::string fd = std::to_string(fds[1]), asked = ":" + std::to_string(number);
        const char *argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                              "-noreset", number >= 0 ? asked.c_str() : nullptr, nullptr};
        execvp("Xvfb", (char *const *)argv);
        _exit(127);
    }
    close(fds[1]);
    std::string written;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (written.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c[16];
        ssize_t got = read(fds[0], c, sizeof c);
        if (got <= 0) break;
        written.append(c, (size_t)got);
    }
    close(fds[0]);
    if (written.find('\n') == std::string::npos) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    *display = ":" + written.substr(0, written.find('\n'));
    return pid;
}

// The address of display number n's socket: its abstract name, or its socket file.
inline socklen_t XDisplayAddress(int n, bool abstract, sockaddr_un *a)
{
    std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    *a = sockaddr_un();
    a->sun_family = AF_UNIX;
    std::memcpy(a->sun_path + (abstract ? 1 : 0), path.data(), path.size());
    return (socklen_t)(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size());
}

// Whether an X server answers connections at display number n (its abstract socket or its
// socket file). A file left by a server that was killed is not one: tests kill their
// private servers with SIGKILL, which leaves the file behind.
inline bool XDisplayInUse(int n)
{
    for (bool abstract : {true, false}) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return true;
        sockaddr_un a;
        socklen_t length = XDisplayAddress(n, abstract, &a);
        bool answered = connect(fd, (sockaddr *)&a, length) == 0;
        close(fd);
        if (answered) return true;
    }
    return false;
}

// A fake X server's listening socket on the abstract name of the first display number from
// `first` (200 tried) that no server answers: the socket, with *number set, or -1.
inline int ListenAsXDisplay(int first, int *number)
{
    for (int n = first, tries = 0; tries < 200; n++, tries++) {
        if (XDisplayInUse(n)) continue;  // a real server's
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un a;
        socklen_t length = XDisplayAddress(n, true, &a);
        if (bind(fd, (sockaddr *)&a, length) == 0 && listen(fd, 8) == 0) {
            *number = n;
            return fd;
        }
        close(fd);
    }
    return -1;
}

// Kills a private server at once and removes what its end left: its socket file and
// lock file, which a killed server never removes, and which would otherwise pile up
// over runs until no number looked free.
inline void KillXvfb(pid_t pid, const std::string &display)
{
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (display.size() > 1 && display[0] == ':') {
        std::string number = display.substr(1);
        unlink(("/tmp/.X11-unix/X" + number).c_str());
        unlink(("/tmp/.X" + number + "-lock").c_str());
    }
}

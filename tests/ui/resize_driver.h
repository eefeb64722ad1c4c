// resize_driver.h - the built runtime running tests/ui/resize_fixtures/driver.lvs, driven
// through its message port: each call sends "COMMAND JSON" and waits for the "ret" line the
// applet prints with the command's error code and results.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/lvplatform_ports.h"
#include "tests/ui/xvfb_child.h"

// How long one step may take before a test gives up on it: a passing run never waits this
// long (a sanitized runtime among a CI run's other tests on two cores included).
constexpr double kResizeWait = 60;

struct lvResizeDriver : Child {
    std::string port;

    // Starts the runtime with the environment given (DISPLAY, SDL_VIDEODRIVER, ...) and
    // waits for "ready"; false when it did not come.
    bool Start(const std::vector<std::string> &env)
    {
        static int runs = 0;
        port = "lvresize_" + std::to_string(getpid()) + "_" + std::to_string(++runs);
        int fds[2];
        if (pipe(fds) != 0) return false;
        std::vector<std::string> all = env;
        all.push_back("LV_RESIZE_PORT=" + port);
        // SDL's X11 driver and libX11 keep allocations past SDL_Quit: leak reports of a
        // sanitized runtime on an X server would only list theirs.
        for (const std::string &e : env)
            if (e == "SDL_VIDEODRIVER=x11") all.push_back("ASAN_OPTIONS=detect_leaks=0");
        pid = Spawn({std::string(LV_BIN_DIR) + "/lumivarra", std::string(LV_BUILD_DIR) + "/tests/ui/resize/driver.lva",
                     "-QUIET"},
                    all, fds[1], -1);
        close(fds[1]);
        out = fds[0];
        return WaitLine("ready", kResizeWait) >= 0;
    }
    // The command's answer: its error code then its results, blank-separated ("?" when
    // the runtime did not answer).
    std::string Call(const std::string &command, const std::string &json = "[]")
    {
        size_t from = lines.size();
        if (SendPortMessage(port.c_str(), (command + " " + json).c_str()) != 0) return "?";
        return AnswerSince(from);
    }
    // The answer of a command sent when the output held from lines, taken out of the lines
    // ("?" when none came).
    std::string AnswerSince(size_t from)
    {
        int at = WaitLine("ret ", kResizeWait, from);
        if (at < 0) return "?";
        std::string answer = lines[(size_t)at].substr(4);
        lines.erase(lines.begin() + at);
        return answer;
    }
    // A command that must succeed; its results.
    std::vector<long long> Must(const std::string &command, const std::string &json = "[]")
    {
        std::string answer = Call(command, json);
        std::istringstream in(answer);
        std::vector<long long> values;
        for (double v; in >> v;) values.push_back((long long)v);
        EXPECT_TRUE(!values.empty() && values[0] == 0) << command << " " << json << " answered " << answer;
        if (!values.empty()) values.erase(values.begin());
        return values;
    }
    // Ends the run with the command "end"; its exit status, or -1 when it had to be killed.
    int Finish()
    {
        if (pid <= 0) return -1;
        SendPortMessage(port.c_str(), "end []");
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds((int)(kResizeWait * 1000));
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) return -1;
            Read(20);
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~lvResizeDriver()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
};

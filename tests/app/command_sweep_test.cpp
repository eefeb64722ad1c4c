// The command sweep: every registered command called with hostile arguments (no argument,
// Nil, -1, 0, +-2^31, 2^53, +-1e308, NaN, +-infinity, "", a megabyte string, "a\0b", a
// table, a function, an identifier nothing has, one argument too many) while one valid
// object of each kind exists, in each state of the runtime kSweepStates lists. Nothing
// may crash, be reported by the sanitizers, work the processors over a second (three in
// a checked build) or grow the process by 512 MB; in the numbers state, every numeric
// argument and option must be answered by its kind (1039 past its range, 1055 for NaN and
// the infinities), never raised past a catching call nor taken wrapped. A call
// that takes the process down is a finding; the sweep then goes on after it in a new
// process, so that one run reports them all.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <string>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/app/command_sweep_lists.h"
#include "tests/test_scratch.h"

extern char **environ;

namespace {

// As the sweeping program keeps it.
struct Progress {
    long long index;  // the call in progress, -1 between calls
    long long last;   // the last call begun
    char description[488];
};
const int kHungExit = 97;

struct ChildResult {
    int status = -1;
    bool timedOut = false;
    std::string out, err;
};

// Runs the sweeping program with its output in files; a run past the limit is killed. The
// program runs in dir/run: commands given names make and remove files there, beside
// nothing the test reads.
ChildResult RunChild(const std::vector<std::string> &args, const std::string &dir, int limitSeconds)
{
    ChildResult r;
    std::string outPath = dir + "/out.txt", errPath = dir + "/err.txt", runDir = dir + "/run";
    mkdir(runDir.c_str(), 0700);
    std::vector<char *> argv;
    std::vector<std::string> copy = args;
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The sweep's files (and what commands write with the names they are given) stay in
    // its folder; so do the preferences and the message ports. No display server: windows
    // are offscreen, and nothing can open on the desktop of whoever runs the suite.
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string v = *e;
        bool dropped = false;
        for (const char *name : {"HOME=", "XDG_", "ASAN_OPTIONS=", "SDL_VIDEODRIVER=", "SDL_AUDIODRIVER=", "DISPLAY=",
                                 "WAYLAND_DISPLAY=", "RES_OPTIONS="})
            dropped |= v.rfind(name, 0) == 0;
        if (!dropped) env.push_back(v);
    }
    env.push_back("HOME=" + runDir);
    env.push_back("XDG_CONFIG_HOME=" + runDir + "/config");
    env.push_back("XDG_DATA_HOME=" + runDir + "/data");
    env.push_back("XDG_CACHE_HOME=" + runDir + "/cache");
    env.push_back("XDG_RUNTIME_DIR=" + runDir);
    env.push_back("SDL_VIDEODRIVER=offscreen");
    env.push_back("SDL_AUDIODRIVER=dummy");
    // Hostile names (ToIP's "-1e+308") go to the machine's name server: a query it drops
    // waits out the resolver's time-out, 5 s twice by default, which ended the sweep as a
    // call that did not return. A second, once, keeps the lookups within the sweep's limit.
    env.push_back("RES_OPTIONS=timeout:1 attempts:1");
    // One allocation over 512 MB is a finding, not a slow swap: the address checker
    // stops at it (the unchecked build sees the growth after the call).
    const char *asan = getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : std::string()) +
                  "max_allocation_size_mb=512:allocator_may_return_null=0");
    std::vector<char *> envp;
    for (std::string &v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, runDir.c_str());
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return r;
    // The end of the process, or the limit: its descriptor becomes readable when it ends
    // (without one, ctest's own limit stands).
    int pidFd = (int)syscall(SYS_pidfd_open, pid, 0);
    if (pidFd >= 0) {
        pollfd ended = {pidFd, POLLIN, 0};
        if (poll(&ended, 1, limitSeconds * 1000) != 1) {
            kill(pid, SIGKILL);
            r.timedOut = true;
        }
        close(pidFd);
    }
    waitpid(pid, &r.status, 0);
    r.out = ReadScratchFile(outPath);
    r.err = ReadScratchFile(errPath);
    return r;
}

// The line of a sanitizer's or the C++ library's report that says what went wrong.
std::string WhatWentWrong(const ChildResult &r)
{
    std::istringstream in(r.err);
    std::string line;
    while (std::getline(in, line)) {
        for (const char *mark : {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "terminate called",
                                 "SUMMARY:", "Assertion"})
            if (line.find(mark) != std::string::npos) return line.substr(0, 300);
    }
    if (r.timedOut) return "killed after the time limit";
    if (WIFSIGNALED(r.status)) return std::string("killed by signal ") + strsignal(WTERMSIG(r.status));
    if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == kHungExit)
        return "did not return in " + std::to_string(kSweepHungSeconds) + " s";
    if (WIFEXITED(r.status)) return "ended with exit code " + std::to_string(WEXITSTATUS(r.status));
    return "ended";
}

struct SweepCase {
    const char *state;
    int slice, slices;
};

// Each state's commands in slices, so that no process holds a core for long and the
// suite's shards spread them over the cores.
std::vector<SweepCase> Cases()
{
    std::vector<SweepCase> out;
    for (const SweepStateSlices &s : kSweepStates)
        for (int k = 0; k < s.slices; k++) out.push_back({s.state, k, s.slices});
    return out;
}

class CommandSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(CommandSweep, HostileArgumentsAreRefusedCleanly)
{
    const SweepCase c = GetParam();
    lvScratchFolder scratch("command_sweep");
    const std::string dir = scratch.path;
    const std::string progressPath = dir + "/progress";
    const std::string program = std::string(LV_BIN_DIR) + "/app_command_sweep";
    // The runtime changes to its applet's folder, where commands then make their files: each
    // sweep has a copy of its own. Sharing the build tree's, the slices running at once
    // read each other's files (a "1" another slice saved played at one frame every 31 s).
    const std::string applet = dir + "/run/sweep.lva";
    mkdir((dir + "/run").c_str(), 0700);
    std::error_code copied;
    std::filesystem::copy_file(std::string(LV_BUILD_DIR) + "/tests/app/sweep.lva", applet, copied);
    ASSERT_FALSE(copied) << copied.message();
    std::vector<std::string> findings;
    long long resume = 0;
    std::string done;
    for (int run = 0; run < 200; run++) {
        ChildResult r = RunChild({program, c.state, std::to_string(c.slice), std::to_string(c.slices),
                                  std::to_string(resume), progressPath, applet},
                                 dir, 600);
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("FINDING ", 0) == 0) findings.push_back(line.substr(8));
            if (line.rfind("DONE ", 0) == 0) done = line;
        }
        bool clean = !r.timedOut && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
        if (!done.empty() && clean) break;
        // Where it went down: the call in progress, or (after DONE) the end of the run.
        Progress p{-1, -1, {0}};
        int fd = open(progressPath.c_str(), O_RDONLY);
        if (fd >= 0) {
            if (read(fd, &p, sizeof p) != (ssize_t)sizeof p) p.index = -1;
            close(fd);
        }
        p.description[sizeof p.description - 1] = 0;
        if (!done.empty() || p.last < 0) {
            // The report of the end (a leak, say) is the last of its output.
            findings.push_back(std::string(c.state) + " (the end of the run): " + WhatWentWrong(r));
            std::fprintf(stderr, "%s\n", r.err.substr(r.err.size() > 6000 ? r.err.size() - 6000 : 0).c_str());
            break;
        }
        // Between calls (fixtures being made again, or after a call that asked for it).
        std::string where = p.index < 0 ? std::string("after ") + p.description : p.description;
        findings.push_back(where + ": " + WhatWentWrong(r));
        std::fprintf(stderr, "--- %s\n%s\n", where.c_str(), r.err.substr(0, 3000).c_str());
        resume = p.last + 1;
    }
    std::printf("%s slice %d of %d: %s\n", c.state, c.slice + 1, c.slices, done.c_str());
    EXPECT_FALSE(done.empty()) << "the sweep did not reach its end";
    std::string all;
    for (const std::string &f : findings) all += "  " + f + "\n";
    EXPECT_TRUE(findings.empty()) << findings.size() << " findings:\n" << all;
}

INSTANTIATE_TEST_SUITE_P(States, CommandSweep, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SweepCase> &info) {
                             return std::string(info.param.state) + "_" + std::to_string(info.param.slice);
                         });

}  // namespace

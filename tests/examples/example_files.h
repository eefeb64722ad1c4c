// Files, runs and pictures for the example tests: whole files read and written, scratch
// folders, headless runs of a program, and BMP snapshots read back as pixels.
#pragma once
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/test_scratch.h"
#include "tests/ui/xvfb_server.h"

inline std::string ReadFile(const std::string &path) { return ReadScratchFile(path); }

inline void WriteFile(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// How many times what occurs in text.
inline size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

inline bool FileExists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline std::string MakeTempDir(const char *stem)
{
    std::string pattern = std::string("/tmp/") + stem + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

inline void RemoveTree(const std::string &dir)
{
    if (dir.empty()) return;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string path = dir + "/" + name;
            struct stat st;
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveTree(path);
            else unlink(path.c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

// A BMP snapshot as 0xRRGGBB pixels, top row first; empty when it is not a 24- or
// 32-bit BMP.
struct lvPicture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[(size_t)y * width + x]; }
    // How many pixels of the colour lie in the rows from y0 up to y1.
    size_t CountColour(uint32_t rgb, int y0, int y1) const
    {
        size_t n = 0;
        for (int y = y0; y < y1 && y < height; y++)
            for (int x = 0; x < width; x++) n += At(x, y) == rgb;
        return n;
    }
};

inline lvPicture ReadBmp(const std::string &path)
{
    lvPicture p;
    std::string d = ReadFile(path);
    auto u32 = [&](size_t at) {
        return (uint32_t)(unsigned char)d[at] | (uint32_t)(unsigned char)d[at + 1] << 8 |
               (uint32_t)(unsigned char)d[at + 2] << 16 | (uint32_t)(unsigned char)d[at + 3] << 24;
    };
    if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return p;
    uint32_t offset = u32(10);
    int width = (int)u32(18), height = (int)u32(22);
    int bpp = (unsigned char)d[28] | (unsigned char)d[29] << 8;
    bool bottomUp = height > 0;
    if (!bottomUp) height = -height;
    if ((bpp != 24 && bpp != 32) || width <= 0 || height <= 0) return p;
    size_t stride = ((size_t)width * (bpp / 8) + 3) & ~(size_t)3;
    if (d.size() < offset + stride * height) return p;
    p.width = width;
    p.height = height;
    p.pixels.resize((size_t)width * height);
    // Through plain pointers: the container's accessors are calls in the unoptimised tests.
    uint32_t *out = p.pixels.data();
    const int step = bpp / 8;
    for (int y = 0; y < height; y++) {
        const unsigned char *px = (const unsigned char *)d.data() + offset + stride * (bottomUp ? height - 1 - y : y);
        for (int x = 0; x < width; x++, px += step) *out++ = (uint32_t)px[2] << 16 | (uint32_t)px[1] << 8 | px[0];
    }
    return p;
}

// Starts program with args in dir with no window system asked for (SDL offscreen, dummy
// audio, as in CI) and the variables of env set; standard input is /dev/null, output and
// errors go to dir/out.log. The child's pid (-1 when fork failed).
inline pid_t SpawnHeadless(const std::string &dir, const std::string &program, const std::vector<std::string> &args,
                           const std::vector<std::pair<std::string, std::string>> &env)
{
    // Everything the child needs is made before the fork: the test process runs threads
    // (a relay, a server), and an allocation in the child while one of them held the
    // allocator's lock at the fork never returned, so the program never started.
    std::vector<std::string> environment;
    for (char **e = environ; *e; e++) environment.push_back(*e);
    auto set = [&](const std::string &name, const std::string &value, bool replace) {
        for (std::string &entry : environment)
            if (entry.compare(0, name.size() + 1, name + "=") == 0) {
                if (replace) entry = name + "=" + value;
                return;
            }
        environment.push_back(name + "=" + value);
    };
    set("SDL_VIDEODRIVER", "offscreen", false);
    set("SDL_AUDIODRIVER", "dummy", false);
    for (const auto &v : env) set(v.first, v.second, true);
    std::vector<char *> envp;
    for (std::string &entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(126);
    int fd = open("out.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (fd < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

// A command's standard output and exit code (the shell runs it).
struct lvRunResult {
    bool ended = false;   // false: killed at the time limit or on its text
    int code = -1;        // exit code, or -1 after a signal
    std::string output;   // standard output and error together
};

// Runs program with args in dir, its output in dir/out.log; killed after `seconds`, or
// as soon as its output holds `killOn` when that is not empty. While it runs, `serve`
// (when given) is called in place of each pause, with the pause's length in ms, to play
// a peer the program talks to.
inline lvRunResult RunIn(const std::string &dir, const std::string &program, const std::vector<std::string> &args,
                         const std::vector<std::pair<std::string, std::string>> &env = {}, int seconds = 120,
                         const std::string &killOn = "", const std::function<void(int)> &serve = nullptr)
{
    lvRunResult r;
    pid_t pid = SpawnHeadless(dir, program, args, env);
    if (pid < 0) return r;
    int status = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= end ||
            (!killOn.empty() && ReadFile(dir + "/out.log").find(killOn) != std::string::npos)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.output = ReadFile(dir + "/out.log");
            return r;
        }
        if (serve) serve(20);
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.ended = true;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.output = ReadFile(dir + "/out.log");
    return r;
}

// Channels within tolerance: lossy video and blended edges come close, not exact.
inline bool Near(uint32_t got, uint32_t want, int tolerance)
{
    for (int shift = 0; shift <= 16; shift += 8) {
        int a = (int)((got >> shift) & 0xFF), b = (int)((want >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance) return false;
    }
    return true;
}

inline std::string Hex(uint32_t rgb)
{
    char text[16];
    snprintf(text, sizeof text, "0x%06X", (unsigned)rgb);
    return text;
}

inline std::string RunCommand(const std::string &command, int *code)
{
    std::string out;
    *code = -1;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        int status = pclose(p);
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return out;
}

// An X server of the test's own (Xvfb -displayfd), stopped by the destructor.
struct lvXvfb {
    pid_t pid = -1;
    std::string display;

    bool Start()
    {
        pid = StartXvfb(&display, "1024x768x24");
        return pid > 0;
    }
    // Runs an X client (xdotool, import) on this server, for at most half a minute: a
    // client waiting for a window that never comes fails the test instead of hanging it.
    std::string Client(const std::string &command, int *code) const
    {
        return RunCommand("DISPLAY=" + display + " timeout 30 " + command + " 2>&1", code);
    }
    ~lvXvfb()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// transfer_bench - DownloadFile of a 100 MB file served on 127.0.0.1 by lighttpd and by
// pyftpdlib, into memory and into a file, each as a whole runtime process (build/bin/
// lumivarra with benchdl.lva), beside curl of the same URL in the same run: into memory
// against `curl -o /dev/null` (neither side touches a disk), into a file against curl
// writing a file. Each row runs ours and curl in turn, fifteen rounds (A B A B ...), and
// prints MB/s of each (the median), ours / curl, the spread (quartiles of each side and of
// ours / curl within each round), the peak resident
// size of each process beside the body's size, and first what each server delivers to
// curl discarding it (the rows cannot go faster than that). The load is printed at start
// and end; pin it to two cores (taskset -c 0,1 transfer_bench): the runtime, curl and
// the servers inherit them. A body into memory over a built-in socket is held in a memory
// file that the runtime maps once it is whole: its pages are not in the peak until the
// script reads them (the bench's script reads only the size).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <algorithm>

#include "bench/common/rounds.h"

namespace {

const size_t kSize = size_t(100) << 20;

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Starts a server whose first output line holds its port after `marker`.
pid_t StartServer(const std::vector<std::string> &argv, const char *marker, int *port)
{
    int pipeFds[2];
    if (pipe(pipeFds)) exit(2);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string text;
    char buffer[256];
    double until = Seconds() + 20;
    while (Seconds() < until && text.find(marker) == std::string::npos) {
        ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, (size_t)n);
    }
    size_t at = text.find(marker);
    if (at == std::string::npos) {
        fprintf(stderr, "server did not start: %s\n", text.c_str());
        exit(2);
    }
    *port = atoi(text.c_str() + at + strlen(marker));
    int devnull = open("/dev/null", O_WRONLY);
    if (fork() == 0) {  // drains the server's output so it never blocks
        for (;;) {
            ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) _exit(0);
            if (write(devnull, buffer, (size_t)n) < 0) _exit(0);
        }
    }
    close(pipeFds[0]);
    close(devnull);
    return pid;
}

// A port on 127.0.0.1 nobody listens on now (lighttpd takes its port from its file).
int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) || getsockname(fd, (sockaddr *)&a, &length)) exit(2);
    close(fd);
    return ntohs(a.sin_port);
}

// lighttpd in the foreground on the file's settings, once it accepts connections.
pid_t StartLighttpd(const std::string &config, int port)
{
    pid_t pid = fork();
    if (pid == 0) {
        execlp("lighttpd", "lighttpd", "-D", "-f", config.c_str(), (char *)nullptr);
        _exit(127);
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (double until = Seconds() + 20; Seconds() < until; usleep(20000)) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool up = connect(fd, (sockaddr *)&a, sizeof a) == 0;
        close(fd);
        if (up) return pid;
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    }
    fprintf(stderr, "lighttpd did not start (is it installed? scripts/setup.sh)\n");
    exit(2);
}

// Seconds to fill a fresh block of kSize bytes in 8 KiB pieces, with or without the
// huge-page advice: what any reader into memory pays for its first touch of the body's
// pages on this machine (a reader discarding the body pays nothing).
double FirstTouch(bool huge)
{
    char piece[8192];
    memset(piece, 1, sizeof piece);
    char *block = (char *)malloc(kSize);
    if (!block) exit(2);
    double start = Seconds();
    if (huge) {
        uintptr_t from = ((uintptr_t)block + (2 << 20) - 1) & ~(uintptr_t)((2 << 20) - 1);
        uintptr_t to = ((uintptr_t)block + kSize) & ~(uintptr_t)((2 << 20) - 1);
        if (to > from) madvise((void *)from, to - from, MADV_HUGEPAGE);
    }
    for (size_t at = 0; at + sizeof piece <= kSize; at += sizeof piece) memcpy(block + at, piece, sizeof piece);
    double seconds = Seconds() - start;
    free(block);
    return seconds;
}

// Runs a shell command; its seconds, and in *peak the largest resident size (bytes) of
// the shell and what it ran.
double TimeCommand(const std::string &command, double *peak)
{
    double start = Seconds();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage = {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "failed: %s\n", command.c_str());
        return -1;
    }
    *peak = usage.ru_maxrss * 1024.0;
    return Seconds() - start;
}

// The median time of three runs and the largest peak.
double Median3(const std::string &command, double *peak)
{
    double t[3];
    *peak = 0;
    for (double &v : t) {
        double p = 0;
        v = TimeCommand(command, &p);
        *peak = std::max(*peak, p);
    }
    std::sort(t, t + 3);
    return t[1];
}

// A whole process a side, on two cores other work may share: five rounds left one
// side's median to a couple of slow runs (the ratio of one binary swung 0.7-0.96 between
// runs a minute apart); fifteen settle it.
const int kRounds = 15;

// The quartiles of a list (the median between them).
void Quartiles(std::vector<double> v, double *q1, double *q3)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    *q1 = n ? v[n / 4] : 0;
    *q3 = n ? v[(3 * n) / 4 < n ? (3 * n) / 4 : n - 1] : 0;
}

// Each round runs ours and curl one after the other, so their ratio in a round sees the
// same load: the median of those ratios and their quartiles show the row's spread, where
// a median of each side alone may pair a quiet run of one with a busy run of the other.
void Row(const char *name, const std::string &ours, const std::string &curl)
{
    double peakA = 0, peakB = 0;
    std::vector<double> a, b, ratios;
    for (int r = 0; r < kRounds; r++) {
        double p = 0, sa = TimeCommand(ours, &p);
        peakA = std::max(peakA, p);
        double sb = TimeCommand(curl, &p);
        peakB = std::max(peakB, p);
        if (sa > 0) a.push_back(sa);
        if (sb > 0) b.push_back(sb);
        if (sa > 0 && sb > 0) ratios.push_back(sb / sa);  // ours / curl in speed
    }
    double mbA = kSize / 1e6 / lvbench::Median(a), mbB = kSize / 1e6 / lvbench::Median(b);
    double q1A, q3A, q1B, q3B, q1R, q3R;
    Quartiles(a, &q1A, &q3A);
    Quartiles(b, &q1B, &q3B);
    Quartiles(ratios, &q1R, &q3R);
    printf("%-14s ours %8.1f MB/s   curl %8.1f MB/s   ours/curl %.2f   peak ours %6.1f MB (%.2f x body)  curl %6.1f MB\n",
           name, mbA, mbB, mbA / mbB, peakA / 1e6, peakA / kSize, peakB / 1e6);
    printf("%-14s spread: ours %.0f-%.0f MB/s, curl %.0f-%.0f MB/s (quartiles); ours/curl in each round %.2f "
           "(quartiles %.2f-%.2f, %zu of %zu rounds >= 1)\n",
           "", kSize / 1e6 / q3A, kSize / 1e6 / q1A, kSize / 1e6 / q3B, kSize / 1e6 / q1B, lvbench::Median(ratios), q1R,
           q3R, (size_t)std::count_if(ratios.begin(), ratios.end(), [](double x) { return x >= 1; }), ratios.size());
    fflush(stdout);
}

}  // namespace

// transfer_bench [http]: with "http", the HTTP rows alone.
int main(int argc, char **argv)
{
    bool httpOnly = argc > 1 && strcmp(argv[1], "http") == 0;
    lvbench::PrintLoad("start");
    char folderTemplate[] = "/tmp/lv_transfer_bench_XXXXXX";
    if (!mkdtemp(folderTemplate)) return 2;
    std::string folder = folderTemplate, home = folder + "/home";
    mkdir(home.c_str(), 0700);
    {
        std::string bytes(kSize, 0);
        for (size_t i = 0; i < kSize; i++) bytes[i] = (char)(i * 131 + (i >> 12));
        FILE *f = fopen((home + "/big.bin").c_str(), "wb");
        if (!f || fwrite(bytes.data(), 1, kSize, f) != kSize) return 2;
        fclose(f);
    }
    int httpPort = FreePort(), ftpPort = 0;
    std::string config = folder + "/lighttpd.conf";
    {
        FILE *f = fopen(config.c_str(), "w");
        if (!f) return 2;
        fprintf(f, "server.document-root = \"%s\"\nserver.bind = \"127.0.0.1\"\nserver.port = %d\n"
                   "server.errorlog = \"/dev/null\"\n",
                home.c_str(), httpPort);
        fclose(f);
    }
    pid_t http = StartLighttpd(config, httpPort);
    pid_t ftp = StartServer({"/usr/bin/python3", "-u", LV_FTPD_SCRIPT, home, "600"}, "PORT ", &ftpPort);
    std::string runtime = std::string(LV_BIN_DIR) + "/lumivarra " + LV_APPLET;
    std::string out = folder + "/out.bin";
    std::string httpUrl = "http://127.0.0.1:" + std::to_string(httpPort) + "/big.bin";
    std::string ftpUrl = "ftp://lv:secret@127.0.0.1:" + std::to_string(ftpPort) + "/big.bin";
    std::string curl = "curl -s -o " + out + " ", curlNull = "curl -s -o /dev/null ";
    {
        FILE *f = fopen((home + "/tiny.bin").c_str(), "wb");
        if (!f || fputc('x', f) == EOF) return 2;
        fclose(f);
    }
    double baseline = 0;
    Median3(runtime + " -url http://127.0.0.1:" + std::to_string(httpPort) + "/tiny.bin -file - >/dev/null",
            &baseline);
    printf("100 MB over 127.0.0.1, median of %d whole processes in turn with curl; the runtime's peak with a\n"
           "1-byte download (its display and libraries) is %.1f MB\n", kRounds, baseline / 1e6);
    double peak = 0;
    printf("first touch of a fresh 100 MB block in 8 KiB pieces: %.2f s, with huge pages advised %.2f s\n",
           FirstTouch(false), FirstTouch(true));
    printf("what the servers deliver to curl discarding the body: lighttpd %.1f MB/s", kSize / 1e6 / Median3(curlNull + httpUrl, &peak));
    if (!httpOnly) printf(", pyftpdlib %.1f MB/s", kSize / 1e6 / Median3(curlNull + ftpUrl, &peak));
    printf("\n");
    printf("peak: the largest resident size; a body held in a memory file counts once its pages are read\n");
    Row("http memory", runtime + " -url " + httpUrl + " -file - >/dev/null", curlNull + httpUrl);
    Row("http file", runtime + " -url " + httpUrl + " -file " + out + " >/dev/null", curl + httpUrl);
    if (!httpOnly) {
        Row("ftp memory", runtime + " -url " + ftpUrl + " -file - >/dev/null", curlNull + ftpUrl);
        Row("ftp file", runtime + " -url " + ftpUrl + " -file " + out + " >/dev/null", curl + ftpUrl);
    }
    kill(http, SIGTERM);
    kill(ftp, SIGTERM);
    waitpid(http, nullptr, 0);
    waitpid(ftp, nullptr, 0);
    remove(out.c_str());
    remove(config.c_str());
    remove((home + "/big.bin").c_str());
    remove((home + "/tiny.bin").c_str());
    rmdir(home.c_str());
    rmdir(folder.c_str());
    lvbench::PrintLoad("end");
    return 0;
}

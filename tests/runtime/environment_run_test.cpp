// Runs the built runtime in environments it did not make for itself: a display server
// that accepts connections and never answers (a stopped or hung compositor or X server),
// a dialog helper's variable left in the user's environment, and a file-size limit.
// Each run ends by itself, within a bound where time is the behaviour, with the answer a
// user can act on; none hangs, none ends by a signal's own action.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/comm/canned_http.h"
#include "tests/images/images_applet.h"
#include "tests/runtime/integ_run_util.h"
#include "tests/stop_budget.h"
#include "tests/ui/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kBin = LV_BIN_DIR;

double SecondsSince(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// A display server that is stuck: it takes every connection and holds it, reading
// nothing and writing nothing. It listens at a Wayland socket's path, or at the abstract
// name the X library tries first for a free display number.
class SilentDisplayServer {
public:
    explicit SilentDisplayServer(const std::string &waylandPath)
    {
        if (Listen(waylandPath)) server = std::thread([this] { Serve(); });
    }
    SilentDisplayServer()
    {
        fd = ListenAsXDisplay(700 + getpid() % 200, &number);
        if (number >= 0) server = std::thread([this] { Serve(); });
    }
    ~SilentDisplayServer()
    {
        stop = true;
        if (server.joinable()) server.join();
        for (int fd : held) close(fd);
        if (fd >= 0) close(fd);
    }
    bool Listening() const { return fd >= 0; }
    int number = -1;  // the X display number
    std::atomic<int> connections{0};

private:
    bool Listen(const std::string &path)
    {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.data(), path.size());
        socklen_t length = (socklen_t)(offsetof(sockaddr_un, sun_path) + path.size());
        if (fd >= 0 && bind(fd, (sockaddr *)&a, length) == 0 && listen(fd, 8) == 0) return true;
        if (fd >= 0) close(fd);
        fd = -1;
        return false;
    }
    void Serve()
    {
        while (!stop) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            held.push_back(client);
            connections++;
        }
    }
    int fd = -1;
    std::vector<int> held;
    std::atomic<bool> stop{false};
    std::thread server;
};

class EnvironmentRunTest : public ::testing::Test {
protected:
    lvScratchDir dir;

    void SetUp() override { ASSERT_EQ(mkdir(dir.File("xdg").c_str(), 0700), 0); }

    // Assembles and links an applet from assembler text ("lvlink applet" options too).
    std::string Applet(const std::string &name, const std::string &text, const std::string &options = "")
    {
        std::ofstream(dir.File(name + ".lvs"), std::ios::binary) << text;
        std::string command = "cd " + Quote(dir.path) + " && " + Quote(kBin + "/lvasm") + " " + name + ".lvs -o " +
                              name + ".lvc && " + Quote(kBin + "/lvlink") + " applet " + name + ".lvc -o " + name +
                              ".lva " + options + " >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return dir.File(name + ".lva");
    }

    // Starts the runtime on applet in the scratch folder with the variables given set
    // (a value of "-" unsets one), output and errors into files; a descriptor of the
    // test's own may be handed over as descriptor 3.
    pid_t Start(const std::string &applet, const std::vector<std::pair<std::string, std::string>> &variables,
                int third = -1)
    {
        pid_t pid = fork();
        if (pid != 0) return pid;
        int input = open("/dev/null", O_RDONLY);
        int output = open(dir.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int errors = open(dir.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (input < 0 || output < 0 || errors < 0 || chdir(dir.path.c_str()) != 0) _exit(126);
        dup2(input, 0);
        dup2(output, 1);
        dup2(errors, 2);
        if (third >= 0) dup2(third, 3);  // dup2 clears close-on-exec on the copy
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("LUMIVARRA_AUDIO", "null", 1);
        for (const auto &v : variables)
            if (v.second == "-") unsetenv(v.first.c_str());
            else setenv(v.first.c_str(), v.second.c_str(), 1);
        std::string program = kBin + "/lumivarra";
        execl(program.c_str(), program.c_str(), applet.c_str(), (char *)nullptr);
        _exit(127);
    }

    // Waits for the run's end, killing it after a minute: its status.
    static int Finish(pid_t pid)
    {
        int status = -1;
        const auto limit = Clock::now() + std::chrono::seconds(60);
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (Clock::now() >= limit) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "the run did not end within a minute";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return status;
    }

    // The variables of a login whose display server is the silent one.
    std::vector<std::pair<std::string, std::string>> SilentLogin(const SilentDisplayServer &server, bool x11) const
    {
        std::vector<std::pair<std::string, std::string>> v = {{"SDL_VIDEODRIVER", "-"},
                                                              {"XDG_RUNTIME_DIR", dir.File("xdg")}};
        if (x11) {
            v.push_back({"DISPLAY", ":" + std::to_string(server.number)});
            v.push_back({"WAYLAND_DISPLAY", "-"});
        } else {
            v.push_back({"DISPLAY", "-"});
            v.push_back({"WAYLAND_DISPLAY", "wayland-silent"});
        }
        return v;
    }
};

// A box on display 1, opened at that first command (an applet that declares no display)
// or before the script (declared in its container).
const char kBoxApplet[] = ".line 3\n getglobal r0 \"box\"\n loadk r1 0\n loadk r2 0\n loadk r3 10\n loadk r4 10\n"
                          " loadk r5 #RED\n call r0 6 1\n getglobal r0 \"debugprint\"\n loadk r1 \"drawn\"\n"
                          " call r0 2 1\n return r0 1\n";

// Wayland's client library and the X library both wait for the server's replies without
// a bound: a server that accepts and never answers held display 1's start for ever (SDL's
// Wayland start on the pumping thread, the script waiting for it), deaf to every stop
// signal. Now its start gives up within a few seconds with "Unable to open window!" and
// why, as for a display server that is not there; and a stop signal while it waits ends
// the run as any other stop does, with the signal's code and the report naming it.
TEST_F(EnvironmentRunTest, ADisplayServerThatNeverAnswersEndsTheStartWithItsReasonAndAStopEndsIt)
{
    const std::string deferred = Applet("box", kBoxApplet);
    const std::string declared = Applet("declared", kBoxApplet, "--display-size 320x200");
    const long long windowBoundMs = 3000 + kStopBudgetMs;  // the server's two seconds, the run's start and end
    for (bool x11 : {false, true}) {
        SilentDisplayServer server = x11 ? SilentDisplayServer() : SilentDisplayServer(dir.File("xdg/wayland-silent"));
        ASSERT_TRUE(server.Listening());
        const std::string reason = x11 ? "the display server at DISPLAY=:" + std::to_string(server.number) +
                                             " accepts connections but does not answer"
                                       : "the display server at WAYLAND_DISPLAY=wayland-silent accepts "
                                         "connections but does not answer";
        for (const std::string &applet : {deferred, declared}) {
            SCOPED_TRACE(std::string(x11 ? "X" : "Wayland") + (applet == declared ? ", declared display" : ""));
            auto started = Clock::now();
            int status = Finish(Start(applet, SilentLogin(server, x11)));
            double seconds = SecondsSince(started);
            std::string err = ReadFile(dir.File("err"));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << err;
            EXPECT_NE(err.find("Unable to open window!"), std::string::npos) << err;
            EXPECT_NE(err.find(reason), std::string::npos) << err;
            EXPECT_EQ(ReadFile(dir.File("out")), "");
            EXPECT_LT(seconds * 1000, windowBoundMs);

            // The same start stopped while it waits on the server. The server counts a
            // connection when its thread takes it, which a busy machine can delay past the
            // run's two seconds: a try whose run had given up on the server before the signal
            // came (exit 1 with the reason, no stop named) tests nothing, and is made again.
            // A run deaf to the stop misses every try.
            for (int attempt = 1;; attempt++) {
                int before = server.connections.load();
                pid_t pid = Start(applet, SilentLogin(server, x11));
                for (auto end = Clock::now() + std::chrono::seconds(30); server.connections.load() == before;) {
                    ASSERT_LT(Clock::now(), end) << "the run never connected to the server";
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                auto stopped = Clock::now();
                kill(pid, SIGTERM);
                status = Finish(pid);
                seconds = SecondsSince(stopped);
                err = ReadFile(dir.File("err"));
                const bool late = WIFEXITED(status) && WEXITSTATUS(status) == 1 &&
                                  err.find(reason) != std::string::npos && err.find("stopped by") == std::string::npos;
                if (!late || attempt == 3) break;
                std::printf("try %d: the run had given up on the server before the signal came\n", attempt);
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status << "\n" << err;
            EXPECT_NE(err.find("lumivarra: stopped by SIGTERM"), std::string::npos) << err;
            EXPECT_LT(seconds * 1000, 1000 + kStopBudgetMs) << err;
        }
    }
}

// The dialog helper is the runtime's own executable started again, told so by a variable;
// the variable alone, left in a user's environment, made any run a helper that served
// nothing: exit 0 or 2 and silence, the applet never run. Whatever its value, and even
// with a Unix socket of somebody else's open at the descriptor it names, the applet runs
// as always, and nothing is written to that socket.
TEST_F(EnvironmentRunTest, TheDialogHelpersVariableInAUsersEnvironmentChangesNothing)
{
    const std::string hello = std::string(LV_BUILD_DIR) + "/examples/hello.lva";
    const struct {
        const char *value;
        bool socket;  // a socket pair's end open at descriptor 3
    } cases[] = {
        {"3", false},
        {"1", false},
        {"", false},
        {"abc", false},
        {"3", true},
        {"3:0123456789abcdef0123456789abcdef", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("LV_DIALOG_SERVE=") + c.value + (c.socket ? " with a socket at 3" : ""));
        int pair[2] = {-1, -1};
        if (c.socket) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
            // Bytes of the socket's owner waiting in it, none of them the runtime's.
            ASSERT_EQ(write(pair[0], "0123456789abcdef0123456789abcdeX", 32), 32);
        }
        pid_t pid = Start(hello, {{"LV_DIALOG_SERVE", c.value}, {"SDL_VIDEODRIVER", "offscreen"}}, pair[1]);
        if (pair[1] >= 0) close(pair[1]);
        int status = Finish(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status << "\n" << ReadFile(dir.File("err"));
        EXPECT_EQ(ReadFile(dir.File("out")), "Hello from Lumivarra!\n");
        if (pair[0] >= 0) {
            // The run's end hangs up (reset: the owner's bytes were left unread), and
            // nothing came before it.
            char got[64];
            pollfd p = {pair[0], POLLIN, 0};
            EXPECT_EQ(poll(&p, 1, 5000), 1);
            EXPECT_LE(recv(pair[0], got, sizeof got, MSG_DONTWAIT), 0) << "the run wrote to the socket";
            close(pair[0]);
        }
    }
}

// Under a file-size limit (ulimit -f) a write past it raised SIGXFSZ, which ended the run
// by the signal's own action (exit 153, no report) with the file cut. A write that meets
// the limit now answers 1005 as any short write does, and the run goes on: a whole file
// written at once, a written file's close, a copy, a saved picture, and a download into
// memory (its body is kept in a memory file, which the limit counts too: not a lack of
// memory, 1000) or into a file, whose part is removed.
TEST_F(EnvironmentRunTest, AFileSizeLimitAnswersTheWriteThatMeetsIt)
{
    const std::string body(4 << 20, 'b');  // past the limit in any shell's units
    std::ofstream(dir.File("big.bin"), std::ios::binary) << body;
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    CannedServer server({reply, reply});
    lvAppletScript s;
    s.Keep("big", "read", "filetostring", {Str("big.bin")});
    s.Case("stringtofile", "stringtofile", {"@big", Str("whole.bin")}, 0);
    s.Case("open", "openfile", {1, Str("written.bin"), "#MODE_WRITE"}, 0);
    s.Case("writestring", "writestring", {1, "@big"}, 0);
    s.Case("closefile", "closefile", {1}, 0);
    s.Case("download", "downloadfile", {Str(server.Url() + "/body")}, 0);
    s.Case("downloadtofile", "downloadfile", {Str(server.Url() + "/body"), Fields({{"file", Str("fetched.bin")}})}, 0);
    s.Case("copyfile", "copyfile", {Str("big.bin"), Str("copy.bin"), Fields({{"filedst", 1}})}, 0);
    s.Case("createbrush", "createbrush", {1, 1200, 1000}, 0);
    s.Case("savebrush", "savebrush", {1, Str("brush.bmp")}, 0);
    s.Case("after", "stringtofile", {Str("small"), Str("small.txt")}, 0);
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all, "", "ulimit -f 2048 && ");
    EXPECT_EQ(exitCode, 0) << all;
    const struct {
        const char *key, *answer;
    } expected[] = {
        {"read", "0"},       {"stringtofile", "1005"}, {"open", "0"},    {"writestring", "1005"},
        {"closefile", "1005"}, {"download", "1005"},   {"downloadtofile", "1005"}, {"copyfile", "1005"},
        {"createbrush", "0"},  {"savebrush", "1005"},  {"after", "0"},
    };
    for (const auto &e : expected) EXPECT_EQ(lines[e.key], e.answer) << e.key << "\n" << all;
    EXPECT_EQ(ReadFile(dir.File("small.txt")), "small");
    EXPECT_NE(access(dir.File("fetched.bin").c_str(), F_OK), 0) << "a cut download left under its name";
    for (const std::string &name : ListDirectory(dir.path))
        EXPECT_EQ(name.find(".part"), std::string::npos) << name << " left behind";
}

}  // namespace

// Runs the built runtime in environments it did not make for itself: a display server
// that accepts connections and never answers, answers part or closes (a stopped or hung
// compositor or X server), a session bus and a sound server that never answer, a dialog
// helper's variable left in the user's environment, and a file-size limit.
// Each run ends by itself, within a bound where time is the behaviour, with the answer a
// user can act on; none hangs, none ends by a signal's own action.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <arpa/inet.h>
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

// A desktop server that is stuck: it takes every connection, reads what the client sends
// first, answers with `reply` (nothing, or part of an answer) and then says nothing more,
// holding the connection, or closes it. It listens at a socket file's path (a Wayland
// compositor, an X server's socket named in DISPLAY, a session bus or sound server), at
// the abstract name the X library tries first for a free display number, or on TCP at
// 127.0.0.1 port 6000 + a free display number.
enum class lvListen { kPath, kXAbstract, kXTcp };
class SilentDisplayServer {
public:
    explicit SilentDisplayServer(const std::string &path, std::string reply = "", bool closes = false)
        : reply(std::move(reply)), closes(closes)
    {
        if (Listen(path)) server = std::thread([this] { Serve(); });
    }
    explicit SilentDisplayServer(lvListen where = lvListen::kXAbstract, std::string reply = "", bool closes = false)
        : reply(std::move(reply)), closes(closes)
    {
        fd = where == lvListen::kXTcp ? ListenOnTcp() : ListenAsXDisplay(700 + getpid() % 200, &number);
        if (fd >= 0) server = std::thread([this] { Serve(); });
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
        unlink(path.c_str());  // an earlier server's socket file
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
    int ListenOnTcp()
    {
        for (int n = 700 + getpid() % 200, tries = 0; tries < 200; n++, tries++) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)(6000 + n));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (s >= 0 && bind(s, (sockaddr *)&a, sizeof a) == 0 && listen(s, 8) == 0) {
                number = n;
                return s;
            }
            if (s >= 0) close(s);
        }
        return -1;
    }
    void Serve()
    {
        while (!stop) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            if (!reply.empty() || closes) {
                // The client's first request comes at once; the answer waits for it.
                pollfd c = {client, POLLIN, 0};
                char request[64];
                if (poll(&c, 1, 2000) == 1) (void)!recv(client, request, sizeof request, MSG_DONTWAIT);
                if (!reply.empty()) (void)!send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            if (closes) close(client);
            else held.push_back(client);
            connections++;
        }
    }
    std::string reply;
    bool closes = false;
    int fd = -1;
    std::vector<int> held;
    std::atomic<bool> stop{false};
    std::thread server;
};

// A Wayland compositor of the test's own, at a socket path or on a socket pair's end that
// the run gets in WAYLAND_SOCKET. Each connection is served as its turn says: it answers
// `syncs` syncs (every one when -1), each registry asked for with the globals of a
// compositor (its seat left out when `seat` is false), then meets the next request by
// closing the connection or, with `error`, by a protocol error (wl_display.error) first.
struct lvCompositorTurn {
    int syncs;
    bool seat, error;
};
class FakeCompositor {
public:
    FakeCompositor(const std::string &path, std::vector<lvCompositorTurn> turns, lvCompositorTurn rest)
        : turns(std::move(turns)), rest(rest)
    {
        unlink(path.c_str());
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.data(), path.size());
        if (listener < 0 || bind(listener, (sockaddr *)&a, (socklen_t)(offsetof(sockaddr_un, sun_path) + path.size())) != 0 ||
            listen(listener, 8) != 0) {
            if (listener >= 0) close(listener);
            listener = -1;
            return;
        }
        server = std::thread([this] { Serve(); });
    }
    // Serves the one connection at descriptor `end` (a socket pair's), which it closes.
    FakeCompositor(int end, lvCompositorTurn turn) : rest(turn)
    {
        clients.push_back({end, turn, "", 0});
        connections = 1;
        server = std::thread([this] { Serve(); });
    }
    ~FakeCompositor()
    {
        stop = true;
        if (server.joinable()) server.join();
        for (const Client &c : clients) close(c.fd);
        if (listener >= 0) close(listener);
    }
    bool Listening() const { return listener >= 0; }
    std::atomic<int> connections{0};

private:
    struct Client {
        int fd;
        lvCompositorTurn turn;
        std::string in;
        int answered;
    };
    static std::string Event(uint32_t object, uint32_t event, const std::string &body)
    {
        uint32_t head[2] = {object, (uint32_t)(8 + body.size()) << 16 | event};
        return std::string((const char *)head, 8) + body;
    }
    static std::string Word(uint32_t w) { return std::string((const char *)&w, 4); }
    static std::string Text(const std::string &t)
    {
        std::string s = Word((uint32_t)t.size() + 1) + t;
        s.append(4 - t.size() % 4, '\0');
        return s;
    }
    // Answers what came whole; false once the connection is to be closed.
    static bool Answer(Client &c)
    {
        while (c.in.size() >= 8) {
            uint32_t object, head, id = 0;
            std::memcpy(&object, c.in.data(), 4);
            std::memcpy(&head, c.in.data() + 4, 4);
            const size_t size = head >> 16;
            if (size < 8 || c.in.size() < size) return size >= 8;
            std::memcpy(&id, c.in.data() + 8, size >= 12 ? 4 : 0);
            const uint32_t request = head & 0xffff;
            c.in.erase(0, size);
            if (object != 1 || request > 1) continue;  // requests to the globals go unanswered
            if (c.turn.syncs >= 0 && c.answered >= c.turn.syncs) {
                if (c.turn.error) {
                    std::string e = Event(1, 0, Word(1) + Word(1) + Text("refused"));
                    (void)!send(c.fd, e.data(), e.size(), MSG_NOSIGNAL);
                }
                return false;
            }
            std::string out;
            if (request == 1) {
                const char *globals[] = {"wl_compositor", "wl_shm", "xdg_wm_base", "wl_seat"};
                for (uint32_t n = 0; n < (c.turn.seat ? 4u : 3u); n++)
                    out += Event(id, 0, Word(n + 1) + Text(globals[n]) + Word(1));
            } else {
                out = Event(id, 0, Word(0)) + Event(1, 1, Word(id));  // done, delete_id
                c.answered++;
            }
            (void)!send(c.fd, out.data(), out.size(), MSG_NOSIGNAL);
        }
        return true;
    }
    void Serve()
    {
        while (!stop) {
            std::vector<pollfd> p;
            for (const Client &c : clients) p.push_back({c.fd, POLLIN, 0});
            if (listener >= 0) p.push_back({listener, POLLIN, 0});
            if (poll(p.data(), p.size(), 50) <= 0) continue;
            const size_t polled = clients.size();
            if (listener >= 0 && (p.back().revents & POLLIN)) {
                int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    int n = connections++;
                    clients.push_back({fd, n < (int)turns.size() ? turns[n] : rest, "", 0});
                }
            }
            for (size_t i = 0; i < polled; i++) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[4096];
                ssize_t n = recv(clients[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n < 0 && errno == EAGAIN) continue;
                if (n > 0) clients[i].in.append(buffer, (size_t)n);
                if (n <= 0 || !Answer(clients[i])) {
                    close(clients[i].fd);
                    clients[i].fd = -1;
                }
            }
            std::vector<Client> open;
            for (Client &c : clients)
                if (c.fd >= 0) open.push_back(std::move(c));
            clients.swap(open);
        }
    }
    std::vector<lvCompositorTurn> turns;
    lvCompositorTurn rest;
    std::vector<Client> clients;
    int listener = -1;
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

    // An applet that runs body (assembler lines) and prints label with the last error
    // ("lvlink applet" options too).
    std::string LastErrorApplet(const std::string &name, const std::string &body, const std::string &label,
                                const std::string &options = "")
    {
        return Applet(name,
                      ".line 2\n" + body + " getglobal r0 \"debugprint\"\n loadk r1 \"" + label +
                          "\"\n getglobal r2 \"getlasterror\"\n call r2 1 2\n call r0 3 1\n return r0 1\n",
                      options);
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

    // Waits until process pid has a handler for SIGTERM (its status's SigCgt); false when it
    // ended first or a minute passed.
    static bool CatchesStopSignals(pid_t pid)
    {
        const auto limit = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < limit) {
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            std::string line;
            bool zombie = false;
            while (std::getline(status, line)) {
                if (line.rfind("State:", 0) == 0) zombie = line.find('Z') != std::string::npos;
                if (line.rfind("SigCgt:", 0) == 0 && !zombie &&
                    (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1))
                    return true;
            }
            if (zombie || !status.is_open()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Runs applet to its end with `stops` SIGTERMs: none, one a second in, or a second one
    // a tenth of a second after that. Its status; *seconds: from the first stop (from the
    // start without one) to the end. With a server's count of connections in asked, the
    // stop waits until this run made `connections` of them (the count goes on from the
    // runs before).
    int RunStopped(const std::string &applet, const std::vector<std::pair<std::string, std::string>> &variables,
                   int stops, double *seconds, int third = -1, const std::atomic<int> *asked = nullptr,
                   int connections = 1, int questionOn = -1)
    {
        const int before = asked ? asked->load() : 0;
        auto started = Clock::now();
        pid_t pid = Start(applet, variables, third);
        if (third >= 0) close(third);
        Clock::time_point stopped = started;
        if (stops > 0) {
            // A stop is the runtime's to take once its handler is in place: on a busy
            // machine the process may not have got that far a second in.
            EXPECT_TRUE(CatchesStopSignals(pid)) << "the run never took its stop signals";
            // A stop meant for a start held at a server comes once the server was asked (a
            // checked build on a busy machine may not have got there a second in).
            const auto limit = Clock::now() + std::chrono::seconds(60);
            while (asked && asked->load() < before + connections && Clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (asked) {
                EXPECT_GE(asked->load(), before + connections) << "the run never reached the server";
            }
            // At a connection handed over (questionOn, its peer's end), the run has reached
            // the server once its question is there to read: a stop before that ends the
            // script at its first command, as a script ends, and names no stop.
            if (questionOn >= 0) {
                pollfd question = {questionOn, POLLIN, 0};
                EXPECT_EQ(poll(&question, 1, 60000), 1) << "the run never asked at the connection handed to it";
            }
            std::this_thread::sleep_until(started + std::chrono::seconds(1));
            stopped = Clock::now();
            kill(pid, SIGTERM);
            if (stops == 2) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                kill(pid, SIGTERM);
            }
        }
        int status = Finish(pid);
        *seconds = SecondsSince(stopped);
        return status;
    }

    // A stopped run ended with the signal's code within the bound: a second after the first
    // stop, at once after a second one.
    static void ExpectStoppedInTime(int status, int stops, double seconds, const std::string &output)
    {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status << "\n" << output;
        EXPECT_LT(seconds * 1000, (stops == 1 ? 1000 : 0) + kStopBudgetMs) << output;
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

// A display start used to take any first byte for an answer, and a closed connection for
// no server at all: a server that answers the first question and then says nothing held
// the X library or the Wayland client library for good, deaf to stop signals, and a
// compositor that closes (or a WAYLAND_SOCKET that is no connection) crashed SDL's Wayland
// start. Each now ends the start within a few seconds with its reason, SDL never started
// on it: on every X transport, at a Wayland socket and at a connection handed over.
TEST_F(EnvironmentRunTest, ADisplayServerThatAnswersPartOrClosesEndsTheStartWithItsReason)
{
    const std::string applet = Applet("box", kBoxApplet);
    const std::string setupHead("\x01\x00\x0b\x00\x00\x00\x40\x00", 8);  // success, 256 bytes to follow
    const std::string syncDone("\x02\x00\x00\x00\x00\x00\x0c\x00\x01\x00\x00\x00", 12);  // done, no delete_id
    const std::string silent = " accepts connections but does not answer";
    const std::string closed = " closed the connection before it answered";
    const std::string xPath = dir.File("xs:0");
    struct Case {
        const char *name;
        std::function<std::unique_ptr<SilentDisplayServer>()> server;
        std::string variable, value;  // DISPLAY or WAYLAND_DISPLAY / WAYLAND_SOCKET ("" for the server's number)
        std::string reason;
        bool handedPair;              // WAYLAND_SOCKET=3: a socket pair's end whose peer never answers
    };
    const std::string wayland = dir.File("xdg/wayland-silent");
    auto make = [](auto... a) { return [=] { return std::make_unique<SilentDisplayServer>(a...); }; };
    const Case cases[] = {
        {"X abstract, one byte", make(lvListen::kXAbstract, std::string("\x01", 1)), "DISPLAY", "", silent, false},
        {"X abstract, the reply's head", make(lvListen::kXAbstract, setupHead), "DISPLAY", "", silent, false},
        {"X abstract, closes", make(lvListen::kXAbstract, std::string(), true), "DISPLAY", "", closed, false},
        {"X path, one byte", make(xPath, std::string("\x01", 1)), "DISPLAY", xPath, silent, false},
        {"X TCP, one byte", make(lvListen::kXTcp, std::string("\x01", 1)), "DISPLAY", "127.0.0.1:", silent, false},
        {"Wayland, one byte", make(wayland, std::string("\x02", 1)), "WAYLAND_DISPLAY", "wayland-silent", silent,
         false},
        {"Wayland, closes", make(wayland, std::string(), true), "WAYLAND_DISPLAY", "wayland-silent", closed, false},
        {"Wayland, 12 bytes and closes", make(wayland, syncDone, true), "WAYLAND_DISPLAY", "wayland-silent", closed,
         false},
        {"WAYLAND_SOCKET silent", nullptr, "WAYLAND_SOCKET", "3", silent, true},
        {"WAYLAND_SOCKET=0", nullptr, "WAYLAND_SOCKET", "0", " is no connection to a display server", false},
        {"WAYLAND_SOCKET=2", nullptr, "WAYLAND_SOCKET", "2", " is no connection to a display server", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SilentDisplayServer> server = c.server ? c.server() : nullptr;
        ASSERT_TRUE(!server || server->Listening());
        std::string value = c.value;
        if (c.variable == "DISPLAY" && (value.empty() || value.back() == ':'))
            value += (value.empty() ? ":" : "") + std::to_string(server->number);
        std::vector<std::pair<std::string, std::string>> login = {
            {"SDL_VIDEODRIVER", "-"}, {"XDG_RUNTIME_DIR", dir.File("xdg")}, {"DISPLAY", "-"},
            {"WAYLAND_DISPLAY", "-"}, {"WAYLAND_SOCKET", "-"}, {c.variable, value}};
        const std::string reason = (c.reason == silent || c.reason == closed ? "the display server at " : "") +
                                   c.variable + "=" + value + c.reason;
        // 0: no signal; 1: a stop a second in; 2: a second stop a tenth of a second after it.
        for (int stops = 0; stops <= (c.reason == silent ? 2 : 0); stops++) {
            SCOPED_TRACE(stops);
            int pair[2] = {-1, -1};
            if (c.handedPair) {
                ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
            }
            double seconds = 0;
            int status = RunStopped(applet, login, stops, &seconds, pair[1], server ? &server->connections : nullptr,
                                    1, pair[0]);
            if (pair[0] >= 0) close(pair[0]);
            std::string err = ReadFile(dir.File("err"));
            EXPECT_EQ(ReadFile(dir.File("out")), "");
            if (stops == 0) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << err;
                EXPECT_NE(err.find("Unable to open window!"), std::string::npos) << err;
                EXPECT_NE(err.find(reason), std::string::npos) << err;
                // The start gives up 2 s after its question; the rest is the start of the
                // process, many seconds for a race-checked build on a loaded machine. A start
                // held for good is ended at a minute by Finish.
                EXPECT_LT(seconds, 30) << err;
            } else {
                ExpectStoppedInTime(status, stops, seconds, err);
                EXPECT_NE(err.find("lumivarra: stopped by SIGTERM"), std::string::npos) << err;
            }
        }
    }
}

// SDL's Wayland start writes through a null pointer when its connection ends or is
// refused part way: a compositor that answered the start's question (a sync) and then
// closed or refused SDL's own connection crashed the run before its first command, with
// no report. The question is now SDL's own first steps (a compositor that answers them
// without a seat, or with a protocol error, is no display), and SDL's start is tried in a
// copy of the run first, whose fault ends the copy alone; a connection handed over in
// WAYLAND_SOCKET, which that trial would use up, is not given to SDL. Each run ends with
// "Unable to open window!" and its reason, at a socket and at a connection handed over.
TEST_F(EnvironmentRunTest, AWaylandCompositorThatFailsSDLsOwnConnectionEndsTheStartWithItsReason)
{
    const std::string applet = Applet("box", kBoxApplet);
    const std::string path = dir.File("xdg/wayland-fake");
    const lvCompositorTurn whole = {-1, true, false}, closes = {0, true, false}, refuses = {0, true, true};
    const std::string sdlFailed = "the display server at WAYLAND_DISPLAY=wayland-fake answered the first question, but SDL";
    const std::string handedFailed = "SDL is not started on the connection handed over in WAYLAND_SOCKET=3";
    const struct {
        const char *name;
        std::vector<lvCompositorTurn> turns;  // at WAYLAND_DISPLAY, by connection
        lvCompositorTurn rest;                // later connections, or the handed one's
        bool handed;
        std::string reason;
    } cases[] = {
        {"answers the question, closes the next connection", {whole, closes}, whole, false, sdlFailed},
        {"answers the question, refuses the next connection", {whole, refuses}, whole, false, sdlFailed},
        {"answers the question, closes every later one", {whole}, closes, false, sdlFailed},
        {"answers the question, refuses every later one", {whole}, refuses, false, sdlFailed},
        {"answers every connection without a seat", {}, {-1, false, false}, false,
         "the display server at WAYLAND_DISPLAY=wayland-fake offers no wl_seat"},
        {"refuses the question", {}, refuses, false,
         "the display server at WAYLAND_DISPLAY=wayland-fake answered with a protocol error"},
        {"handed over, answers the question and closes", {}, {1, true, false}, true, handedFailed},
        {"handed over, answers the question and refuses the next request", {}, {1, true, true}, true, handedFailed},
        {"handed over, answers without a seat", {}, {-1, false, false}, true, handedFailed},
        {"handed over, refuses the question", {}, {0, true, true}, true,
         "the display server at WAYLAND_SOCKET=3 answered with a protocol error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FakeCompositor> compositor;
        int pair[2] = {-1, -1};
        if (c.handed) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
            compositor = std::make_unique<FakeCompositor>(pair[0], c.rest);
        } else {
            compositor = std::make_unique<FakeCompositor>(path, c.turns, c.rest);
            ASSERT_TRUE(compositor->Listening());
        }
        const std::vector<std::pair<std::string, std::string>> login = {
            {"SDL_VIDEODRIVER", "-"}, {"XDG_RUNTIME_DIR", dir.File("xdg")}, {"DISPLAY", "-"},
            {"WAYLAND_DISPLAY", c.handed ? "-" : "wayland-fake"}, {"WAYLAND_SOCKET", c.handed ? "3" : "-"}};
        pid_t pid = Start(applet, login, pair[1]);
        if (pair[1] >= 0) close(pair[1]);
        int status = Finish(pid);
        std::string err = ReadFile(dir.File("err"));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << err;
        EXPECT_NE(err.find("Unable to open window!"), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_EQ(ReadFile(dir.File("out")), "");
        EXPECT_GE(compositor->connections.load(), 1);
    }
}

// SDL connected to the session bus as it started and waited for the bus's handshake for
// good: a bus that takes the connection and never answers held every run that opened a
// window, an off-screen one too, deaf to stop signals. A run that uses no tray does not
// touch the bus at all now; the tray's own connection gives up within its bound with the
// tray's error, and the run goes on; a stop while the tray waits ends the run, a second
// one at once.
TEST_F(EnvironmentRunTest, ASessionBusThatNeverAnswersHoldsNoRunAndOnlyFailsTheTray)
{
    const std::string box = Applet("box", kBoxApplet);
    const std::string tray = LastErrorApplet("tray",
                                             " getglobal r0 \"exitonerror\"\n loadk r1 0\n call r0 2 1\n"
                                             " getglobal r0 \"createbrush\"\n loadk r1 1\n loadk r2 2\n"
                                             " loadk r3 1\n loadk r4 #RED\n call r0 5 1\n"
                                             " getglobal r0 \"settrayicon\"\n loadk r1 1\n loadk r2 \"Hi\"\n"
                                             " call r0 3 1\n",
                                             "tray");
    SilentDisplayServer bus(dir.File("bus"));
    ASSERT_TRUE(bus.Listening());
    const std::vector<std::pair<std::string, std::string>> login = {
        {"SDL_VIDEODRIVER", "offscreen"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.File("bus")}};

    auto started = Clock::now();
    int status = Finish(Start(box, login));
    std::string all = ReadFile(dir.File("out")) + ReadFile(dir.File("err"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << all;
    EXPECT_NE(all.find("drawn"), std::string::npos) << all;
    EXPECT_LT(SecondsSince(started), 10);
    EXPECT_EQ(bus.connections.load(), 0) << "a run without a tray connected to the bus";

    for (int stops = 0; stops <= 2; stops++) {
        SCOPED_TRACE(stops);
        double seconds = 0;
        status = RunStopped(tray, login, stops, &seconds);
        all = ReadFile(dir.File("out")) + ReadFile(dir.File("err"));
        if (stops == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << all;
            EXPECT_NE(all.find("tray 1348"), std::string::npos) << all;
            EXPECT_LT(seconds, 10) << all;
        } else {
            // The tray gives up at the stop and the script then stops as any stopped script
            // does: the signal's code, no report (nothing failed after the stop).
            ExpectStoppedInTime(status, stops, seconds, all);
            EXPECT_EQ(all.find("tray"), std::string::npos) << all;
        }
    }
}

// The setup reply of an X server with one 640x480 screen of depth 24 (one TrueColor visual),
// little-endian: whole and sound, so that the client library goes on to its first
// requests.
std::string WholeXSetupReply()
{
    std::string body;
    auto u8 = [&](unsigned v) { body += (char)v; };
    auto u16 = [&](unsigned v) { u8(v & 0xff), u8(v >> 8 & 0xff); };
    auto u32 = [&](unsigned v) { u16(v & 0xffff), u16(v >> 16); };
    u32(1), u32(0x200000), u32(0x1fffff), u32(256);  // release, resource ids, motion buffer
    u16(4), u16(65535);                              // vendor's length, the longest request
    u8(1), u8(1), u8(0), u8(0), u8(32), u8(32), u8(8), u8(255), u32(0);  // a screen, a format
    body += "fake";                                   // the vendor
    u8(24), u8(32), u8(32), u8(0), u32(0);            // depth 24 at 32 bits a pixel
    u32(0x100), u32(0x20), u32(0xffffff), u32(0), u32(0), u16(640), u16(480), u16(170), u16(127);
    u16(1), u16(1), u32(0x21), u8(0), u8(0), u8(24), u8(1);  // root visual 0x21, one depth
    u8(24), u8(0), u16(1), u32(0);                           // depth 24, one visual
    u32(0x21), u8(4), u8(8), u16(256), u32(0xff0000), u32(0xff00), u32(0xff), u32(0);  // TrueColor
    std::string head = {1, 0, 11, 0, 0, 0, (char)(body.size() / 4), 0};
    return head + body;
}

// A server that answers the setup whole and then nothing passes the start's question, and
// the X library then waits inside SDL's start for a reply that never comes: that wait has
// no bound of its own, but a stop ends the run held there within the bound, a second stop
// at once, with the report.
TEST_F(EnvironmentRunTest, AStopEndsARunHeldInsideSDLsStart)
{
    const std::string applet = Applet("box", kBoxApplet);
    SilentDisplayServer server(lvListen::kXAbstract, WholeXSetupReply());
    ASSERT_TRUE(server.Listening());
    const std::vector<std::pair<std::string, std::string>> login = {
        {"SDL_VIDEODRIVER", "-"}, {"DISPLAY", ":" + std::to_string(server.number)}, {"WAYLAND_DISPLAY", "-"}};
    for (int stops = 1; stops <= 2; stops++) {
        SCOPED_TRACE(stops);
        double seconds = 0;
        // The stop comes once SDL connected: the start's question is the first connection.
        int status = RunStopped(applet, login, stops, &seconds, -1, &server.connections, 2);
        std::string err = ReadFile(dir.File("err"));
        ExpectStoppedInTime(status, stops, seconds, err);
        EXPECT_NE(err.find("lumivarra: stopped by SIGTERM"), std::string::npos) << err;
        EXPECT_GE(server.connections.load(), 2 * stops) << "SDL never connected";
    }
}

// With no stop, the run held there ends by itself once the thread that waits has read no
// byte for a while, asleep: the report names the server and where the thread sleeps, and
// the exit code is the error's.
TEST_F(EnvironmentRunTest, AStartHeldByAServerThatStoppedAnsweringEndsWithItsReport)
{
    const std::string applet = Applet("box", kBoxApplet);
    SilentDisplayServer server(lvListen::kXAbstract, WholeXSetupReply());
    ASSERT_TRUE(server.Listening());
    const std::string display = ":" + std::to_string(server.number);
    const std::vector<std::pair<std::string, std::string>> login = {
        {"SDL_VIDEODRIVER", "-"}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", "-"}};
    double seconds = 0;
    int status = RunStopped(applet, login, 0, &seconds);
    std::string err = ReadFile(dir.File("err"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << err;
    EXPECT_NE(err.find("lumivarra: The display server at DISPLAY=" + display +
                       " stopped answering: the thread that waits for it sleeps in the system call"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("the run ends without waiting for it."), std::string::npos) << err;
    EXPECT_GE(server.connections.load(), 2) << "SDL never connected";
}

// SDL's PulseAudio driver waited for a sound server that took the connection and never
// answered for good: OpenAudio never returned, and a sample's end never came. One that
// answered the first request (AUTH) whole and then fell silent held OpenAudio for the
// client library's own 30 seconds, and then left the silent output with no word. The
// server is asked first now, both requests the client library starts with: the device
// does not open, and the run goes on with the silent output (OpenAudio answers 0) with a
// warning naming the server, or, under ForceSound, OpenAudio fails with 1267 and the
// server's reason; a stop while it is asked ends the run, a second one at once.
TEST_F(EnvironmentRunTest, ASoundServerThatNeverAnswersLeavesTheSilentOutputOrItsError)
{
    auto applet = [&](const std::string &name, bool forced) {
        return LastErrorApplet(name,
                               std::string(forced ? " getglobal r0 \"forcesound\"\n loadbool r1 1 0\n call r0 2 1\n"
                                                  : " getglobal r0 \"exitonerror\"\n loadk r1 0\n call r0 2 1\n") +
                                   " getglobal r0 \"openaudio\"\n call r0 1 1\n",
                               "audio");
    };
    // The reply to AUTH: a packet of the control channel holding REPLY (2), tag 0 and the
    // protocol version 32.
    const std::string authReply = std::string("\0\0\0\x0f\xff\xff\xff\xff", 8) + std::string(12, '\0') +
                                  std::string("L\0\0\0\x02L\0\0\0\0L\0\0\0\x20", 15);
    const std::string quiet = applet("quiet", false), forced = applet("forced", true);
    for (bool answersFirst : {false, true}) {
        SCOPED_TRACE(answersFirst ? "a server that answers AUTH and then nothing" : "a server that never answers");
        SilentDisplayServer sound(dir.File("pulse"), answersFirst ? authReply : "");
        ASSERT_TRUE(sound.Listening());
        const std::vector<std::pair<std::string, std::string>> login = {
            {"LUMIVARRA_AUDIO", "-"}, {"SDL_AUDIODRIVER", "-"}, {"PULSE_SERVER", "unix:" + dir.File("pulse")}};
        const std::string reason = "the sound server at PULSE_SERVER=unix:" + dir.File("pulse") +
                                   (answersFirst ? " answered its first request and then stopped answering"
                                                 : " accepts connections but does not answer");
        const struct {
            std::string applet;
            int exitCode;
            std::vector<std::string> texts;
        } cases[] = {{quiet, 0, {"audio 0", "lumivarra: warning: " + reason}},
                     {forced, 1, {"Cannot open audio device!", reason}}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.texts[0]);
            for (int stops = 0; stops <= 2; stops++) {
                SCOPED_TRACE(stops);
                double seconds = 0;
                int status = RunStopped(c.applet, login, stops, &seconds);
                std::string all = ReadFile(dir.File("out")) + ReadFile(dir.File("err"));
                if (stops == 0) {
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << status << "\n" << all;
                    for (const std::string &text : c.texts) EXPECT_NE(all.find(text), std::string::npos) << all;
                    EXPECT_LT(seconds, 10) << all;
                } else {
                    ExpectStoppedInTime(status, stops, seconds, all);
                }
            }
        }
    }
}

// A program with no window of its own asks the display server itself before its first
// dialog: a server that answered one byte of the setup and then nothing passed for one
// that answers, and the dialog helper then waited for it for good. The requester now
// answers its error within the bound, saying why, and the run goes on; a stop while it is
// asked ends the run, a second one at once.
TEST_F(EnvironmentRunTest, AHiddenProgramsFirstDialogGivesUpOnADisplayServerThatAnswersPart)
{
    const std::string applet = LastErrorApplet("dialog",
                                               " getglobal r0 \"exitonerror\"\n loadk r1 0\n call r0 2 1\n"
                                               " getglobal r0 \"stringrequest\"\n loadk r1 \"Title\"\n"
                                               " loadk r2 \"Body\"\n call r0 3 2\n",
                                               "dialog", "--hidden");
    SilentDisplayServer server(lvListen::kXAbstract, std::string("\x01", 1));
    ASSERT_TRUE(server.Listening());
    const std::string display = ":" + std::to_string(server.number);
    const std::vector<std::pair<std::string, std::string>> login = {{"DISPLAY", display},
                                                                    {"WAYLAND_DISPLAY", "-"}};
    for (int stops = 0; stops <= 2; stops++) {
        SCOPED_TRACE(stops);
        double seconds = 0;
        int status = RunStopped(applet, login, stops, &seconds);
        std::string all = ReadFile(dir.File("out")) + ReadFile(dir.File("err"));
        if (stops == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << all;
            EXPECT_NE(all.find("the desktop dialogs could not open the display " + display +
                               ": the display server accepts connections but does not answer"),
                      std::string::npos)
                << all;
            EXPECT_NE(all.find("dialog "), std::string::npos) << all;
            EXPECT_LT(seconds, 10) << all;
        } else {
            ExpectStoppedInTime(status, stops, seconds, all);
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

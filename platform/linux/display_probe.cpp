// display_probe.cpp - one question to the display server before SDL video starts on it.
//
// SDL's start waits for the server's replies without a bound: a compositor or X server
// that is stopped or hung accepts the connection (the kernel does that for it) and never
// answers, or answers part and then nothing, and the pumping thread, where SDL starts,
// would wait there for ever with the whole run behind it. So the server SDL is about to
// use is asked first, the way SDL will reach it, with the protocol's first request (X: the
// connection setup; Wayland: the registry and a sync on the display object, SDL's own
// first steps), and its whole answer is read: the setup's reply to its announced length,
// the registry's globals up to the sync's done and delete_id. A server whose answer is
// not whole when kServerSilenceMs have passed is taken for one that will not answer; one
// that closes the connection first, answers no protocol or a protocol error, or a
// compositor whose globals lack what SDL's start sets up (SDL faults on a compositor
// without a seat), for one that cannot be used. SDL is started on none of them. A stop of the run (an ending waiting for the pumping thread) ends the wait at
// once. A server that is not there (nothing listening) is left to SDL, which fails on it
// at once with its own reason. The answer is the one SDL's connection gets anyway: no
// round trip is added beyond the connection itself, and that is made on a thread of its
// own while SDL's libraries load (lvDisplayProbe), so a start waits for it only when the
// server is slower to answer than the loading.
// Depends on: window_sdl_native.h and server_probe.h (the declarations), mainloop.cpp
// (EndingRequested).
// Limits: local X servers (abstract and path sockets), X over TCP to numeric addresses
// and localhost; a Wayland socket handed over in WAYLAND_SOCKET is asked on itself, a
// sync only (its globals are left to SDL). A server that answers this and stops at a
// later request, or treats SDL's own connection otherwise than the question's, is not
// found here: SDL's start then fails on it (it closes or refuses SDL's connection) or
// waits for it (the held call's watch).
#include "platform/linux/window_sdl_native.h"
#include "platform/linux/server_probe.h"
#include "platform/lvplatform_events.h"
#include "base/lverrors.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Waits up to the silence bound for the socket to be ready for `events`, in tenths of a
// second so that a stop is seen: 1 ready, 0 silent, -1 failed, -2 stopped.
int WaitReady(int fd, short events, std::chrono::steady_clock::time_point end)
{
    for (;;) {
        if (EndingRequested()) return -2;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        pollfd p = {fd, events, 0};
        int ready = poll(&p, 1, left.count() < 100 ? (int)left.count() : 100);
        if (ready < 0 && errno != EINTR) return -1;
        if (ready > 0) return p.revents & (POLLERR | POLLNVAL) && !(p.revents & events) ? -1 : 1;
    }
}

// The X connection setup's reply: 8 bytes whose last two give the rest's length in
// 4-byte units (in the byte order the setup asked for: little-endian), whatever its
// status (success, failure, authentication wanted).
class lvXSetupAnswer : public lvHeadedAnswer {
public:
    lvXSetupAnswer() : lvHeadedAnswer(8) {}
    // A success's fixed part alone is 32 bytes.
    bool Garbled() const override { return HeadWhole() && head[0] == 1 && Units() < 8; }

private:
    size_t Units() const { return (size_t)(head[6] | head[7] << 8); }
    size_t BodyLength() const override { return 4 * Units(); }
};

// A Wayland server's events, read message by message (each whole, a Wayland message being
// at most 4096 bytes) so that nothing after the answer's last is taken (a connection
// handed over in WAYLAND_SOCKET goes on to the client library). Take() reads each; a
// wl_display.error (object 1, event 0) is a refusal and ends the answer.
class lvWaylandAnswer : public lvAnswer {
public:
    size_t Need() const override
    {
        if (done || garbled) return 0;
        return got < 8 ? 8 - got : size - got;
    }
    void Feed(const unsigned char *bytes, size_t count) override
    {
        for (size_t i = 0; i < count && !done && !garbled; i++) {
            message[got++] = bytes[i];
            if (got == 8) {
                size = (size_t)(Word(4) >> 16);
                if (size < 8 || size % 4 || size > sizeof message) garbled = true;  // no Wayland message
            }
            if (got >= 8 && got == size) {
                if (Word(0) == 1 && (Word(4) & 0xffff) == 0) refused = garbled = true;
                else Take();
                got = 0;
            }
        }
    }
    bool Garbled() const override { return garbled; }
    // The server answered with a protocol error.
    bool Refused() const { return refused; }

protected:
    virtual void Take() = 0;
    uint32_t Word(size_t at) const
    {
        uint32_t w;
        std::memcpy(&w, message + at, sizeof w);
        return w;
    }
    // The display's delete_id (object 1, event 1) of the object `id`.
    bool DeletesId(uint32_t id) const { return Word(0) == 1 && (Word(4) & 0xffff) == 1 && size >= 12 && Word(8) == id; }
    unsigned char message[4096] = {};
    size_t got = 0, size = 0;
    bool done = false, garbled = false, refused = false;
};

// The answer to wl_display.sync(callback 2): the callback's done event and the display's
// delete_id of the callback, which ends it.
class lvWaylandSyncAnswer : public lvWaylandAnswer {
protected:
    void Take() override { done = DeletesId(2); }
};

// The answer to wl_display.get_registry(registry 2) and wl_display.sync(callback 3): the
// steps SDL's Wayland start takes first on its own connection. The registry's globals
// come before the callback's done and the display's delete_id of it, which ends the
// answer. SDL's start takes any compositor that answers this for a usable one and faults
// (a write through a null pointer) when the globals lack the seat it sets up the mouse
// on; without a compositor object or shared memory no window of it can show. Such a
// compositor, or one that answers with a protocol error, is no display for the run.
class lvWaylandRegistryAnswer : public lvWaylandAnswer {
public:
    // The first global SDL needs that the registry did not announce; nullptr when all came.
    const char *Lacks() const
    {
        for (size_t i = 0; i < sizeof kNeeded / sizeof kNeeded[0]; i++)
            if (!announced[i]) return kNeeded[i];
        return nullptr;
    }

protected:
    void Take() override
    {
        if (DeletesId(3)) {
            done = true;
        } else if (Word(0) == 2 && (Word(4) & 0xffff) == 0) {
            // global(name, interface, version): the interface is a length (its closing NUL
            // counted) and the text, padded to four bytes.
            const size_t length = size >= 16 ? Word(12) : 0;
            if (length == 0 || length > size - 16 || 16 + ((length + 3) & ~(size_t)3) + 4 != size ||
                message[16 + length - 1] != 0) {
                garbled = true;
                return;
            }
            for (size_t i = 0; i < sizeof kNeeded / sizeof kNeeded[0]; i++)
                if (std::strcmp((const char *)message + 16, kNeeded[i]) == 0) announced[i] = true;
        }
    }

private:
    static constexpr const char *kNeeded[3] = {"wl_compositor", "wl_shm", "wl_seat"};
    bool announced[3] = {};
};

}  // namespace

std::unique_ptr<lvAnswer> NewDisplayAnswer(int kind)
{
    if (kind == 1) return std::unique_ptr<lvAnswer>(new lvWaylandSyncAnswer());
    if (kind == 2) return std::unique_ptr<lvAnswer>(new lvWaylandRegistryAnswer());
    return std::unique_ptr<lvAnswer>(new lvXSetupAnswer());
}

lvProbeOutcome AskConnected(int fd, const void *request, size_t size, lvAnswer *answer,
                            std::chrono::steady_clock::time_point end)
{
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(fd, (const char *)request + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return kClosed;  // a server that went as it was asked
        int ready = WaitReady(fd, POLLOUT, end);
        if (ready != 1) return ready == 0 ? kSilent : ready == -2 ? kStopped : kClosed;
    }
    unsigned char buffer[4096];
    while (size_t need = answer->Need()) {
        ssize_t n = recv(fd, buffer, need < sizeof buffer ? need : sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            answer->Feed(buffer, (size_t)n);
            continue;
        }
        if (n == 0) return kClosed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return kClosed;
        int ready = WaitReady(fd, POLLIN, end);
        if (ready != 1) return ready == 0 ? kSilent : ready == -2 ? kStopped : kClosed;
    }
    return answer->Garbled() ? kClosed : kAnswered;
}

namespace {

// Connects to address and asks: kNoServer when nothing takes the connection.
lvProbeOutcome Ask(int family, const sockaddr *address, socklen_t length, const void *request, size_t size,
                   lvAnswer *answer)
{
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return kNoServer;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerSilenceMs);
    lvProbeOutcome outcome = kNoServer;
    int r = connect(fd, address, length);
    // A local server whose queue of connections is full (it takes none) refuses for now.
    while (r != 0 && errno == EAGAIN && outcome == kNoServer) {
        if (EndingRequested()) outcome = kStopped;
        else if (std::chrono::steady_clock::now() >= end) outcome = kSilent;
        else if (usleep(50000), (r = connect(fd, address, length)) == 0) break;
    }
    if (r != 0 && errno == EINPROGRESS) {
        int ready = WaitReady(fd, POLLOUT, end);
        int error = 0;
        socklen_t errorSize = sizeof error;
        if (ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorSize) == 0 && error == 0) r = 0;
        else if (ready == 0) outcome = kSilent;  // a connection the server never takes
        else if (ready == -2) outcome = kStopped;
    }
    if (r == 0) outcome = AskConnected(fd, request, size, answer, end);
    close(fd);
    return outcome;
}

}  // namespace

lvProbeOutcome AskUnixSocket(const std::string &path, bool abstract, const void *request, size_t size,
                             lvAnswer *answer)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    size_t room = sizeof address.sun_path - (abstract ? 1 : 0) - 1;
    if (path.empty() || path.size() > room) return kNoServer;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    socklen_t length = (socklen_t)(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size() + (abstract ? 0 : 1));
    return Ask(AF_UNIX, (const sockaddr *)&address, length, request, size, answer);
}

lvProbeOutcome AskTcpHost(const std::string &host, int port, const void *request, size_t size, lvAnswer *answer)
{
    // A name other than localhost is not looked up here: a look-up has no bound of its own.
    addrinfo hints = {}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = host == "localhost" ? 0 : AI_NUMERICHOST;
    std::string service = std::to_string(port);
    if (getaddrinfo(host == "localhost" ? "127.0.0.1" : host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        return kNoServer;
    lvProbeOutcome o = Ask(found->ai_family, found->ai_addr, found->ai_addrlen, request, size, answer);
    freeaddrinfo(found);
    return o;
}

namespace {

// The X connection setup with no authorisation, little-endian, protocol 11.0: every server
// answers it (success, failure or a demand for authentication).
const unsigned char kXSetup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

bool ParseXDisplay(const char *display, lvXDisplayAddress *address)
{
    *address = lvXDisplayAddress();
    if (!display || !*display) return false;
    std::string text = display;
    // "protocol/host:display.screen": the protocol part names the transport.
    std::string protocol;
    size_t slash = text.find('/');
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    if (slash != std::string::npos && slash < colon && text[0] != '/') {
        protocol = text.substr(0, slash);
        text.erase(0, slash + 1);
        colon = text.rfind(':');
    }
    std::string host = text.substr(0, colon);
    if (!host.empty() && host.back() == ':') return false;  // DECnet "host::n": none here
    const char *number = text.c_str() + colon + 1;
    if (*number < '0' || *number > '9') return false;
    char *after = nullptr;
    errno = 0;
    long n = std::strtol(number, &after, 10);
    if (errno || n < 0 || n > 59535 || (*after && *after != '.')) return false;
    address->number = (int)n;
    if (!host.empty() && host[0] == '/') {
        address->kind = lvXDisplayAddress::kPath;  // a socket's own path: "/path/to/socket:0"
        address->host = host + ":" + std::to_string(n);
        return true;
    }
    bool local = host.empty() || host == "unix";
    if (protocol == "unix" || protocol == "local" || (protocol.empty() && local)) {
        if (!local && protocol != "unix" && protocol != "local") return false;
        address->kind = lvXDisplayAddress::kLocal;
        return true;
    }
    if (!protocol.empty() && protocol != "tcp" && protocol != "inet" && protocol != "inet6") return false;
    address->kind = lvXDisplayAddress::kTcp;
    address->host = host.empty() || host == "unix" ? "localhost" : host;
    if (address->host.size() > 2 && address->host.front() == '[' && address->host.back() == ']')
        address->host = address->host.substr(1, address->host.size() - 2);
    return true;
}

namespace {

lvProbeOutcome AskXServer(const char *display, lvXSetupAnswer *answer)
{
    lvXDisplayAddress a;
    if (!ParseXDisplay(display, &a)) return kNoServer;
    if (a.kind == lvXDisplayAddress::kPath) return AskUnixSocket(a.host, false, kXSetup, sizeof kXSetup, answer);
    if (a.kind == lvXDisplayAddress::kLocal) {
        // As the X library: the abstract name first, then the file.
        std::string path = "/tmp/.X11-unix/X" + std::to_string(a.number);
        lvProbeOutcome o = AskUnixSocket(path, true, kXSetup, sizeof kXSetup, answer);
        return o == kNoServer ? AskUnixSocket(path, false, kXSetup, sizeof kXSetup, answer) : o;
    }
    return AskTcpHost(a.host, 6000 + a.number, kXSetup, sizeof kXSetup, answer);
}

// wl_display.sync(callback 2): object 1, request 0, 12 bytes in all, in the machine's order.
const uint32_t kWaylandSync[3] = {1, (12u << 16) | 0u, 2};
// wl_display.get_registry(registry 2) (request 1), then sync(callback 3).
const uint32_t kWaylandRegistry[6] = {1, (12u << 16) | 1u, 2, 1, (12u << 16) | 0u, 3};

// A connection handed over in WAYLAND_SOCKET (a descriptor's number) is asked on itself,
// and only a whole answer leaves it to the client library: a number that is no open Unix
// stream socket, or one whose far end is gone or silent, is no display server. Only a
// sync is asked there: the registry the client library makes next takes the object
// number the callback gave back, where a registry of the question's (which lives as long
// as the connection) would be in its way. *refusal: why a server that answered is no
// display ("" when it is one).
lvProbeOutcome AskHandedWaylandSocket(const char *number, std::string *refusal)
{
    char *after = nullptr;
    errno = 0;
    long fd = std::strtol(number, &after, 10);
    if (errno || after == number || *after || fd < 0 || fd > INT32_MAX) return kNotSocket;
    int type = 0, domain = 0;
    socklen_t size = sizeof type;
    if (getsockopt((int)fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return kNotSocket;
    size = sizeof domain;
    if (getsockopt((int)fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX) return kNotSocket;
    lvWaylandSyncAnswer answer;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerSilenceMs);
    lvProbeOutcome o = AskConnected((int)fd, kWaylandSync, sizeof kWaylandSync, &answer, end);
    if (answer.Refused()) *refusal = "answered with a protocol error";
    return o;
}

// The compositor asked on a connection of its own, with the steps SDL's start takes.
lvProbeOutcome AskWaylandCompositor(std::string *name, std::string *refusal)
{
    if (const char *handed = std::getenv("WAYLAND_SOCKET")) {
        *name = std::string("WAYLAND_SOCKET=") + handed;
        return AskHandedWaylandSocket(handed, refusal);
    }
    const char *variable = std::getenv("WAYLAND_DISPLAY");
    *name = std::string("WAYLAND_DISPLAY=") + (variable && *variable ? variable : "wayland-0");
    std::string path = variable && *variable ? variable : "wayland-0";
    if (path[0] != '/') {
        const char *folder = std::getenv("XDG_RUNTIME_DIR");
        if (!folder || folder[0] != '/') return kNoServer;
        path = std::string(folder) + "/" + path;
    }
    lvWaylandRegistryAnswer answer;
    lvProbeOutcome o = AskUnixSocket(path, false, kWaylandRegistry, sizeof kWaylandRegistry, &answer);
    if (answer.Refused()) *refusal = "answered with a protocol error";
    else if (o == kAnswered && answer.Lacks())
        *refusal = std::string("offers no ") + answer.Lacks() + ", without which SDL's windows cannot start";
    return o;
}

// Why a server asked is not started on (0 for one SDL may take).
int DescribeOutcome(lvProbeOutcome o, const std::string &where, char *why, size_t size)
{
    const char *format = o == kSilent     ? "the display server at %s accepts connections but does not answer"
                         : o == kClosed   ? "the display server at %s closed the connection before it answered"
                         : o == kNotSocket ? "%s is no connection to a display server"
                         : o == kStopped  ? "the run was stopped while the display server at %s was asked"
                                          : nullptr;
    if (!format) return 0;
    std::snprintf(why, size, format, where.c_str());
    return o == kStopped ? ERR_USERABORT : ERR_WINDOW;
}

}  // namespace

int ProbeDisplayServers(bool x11, bool wayland, char *why, size_t size, bool *compositor)
{
    if (compositor) *compositor = false;
    const char *display = std::getenv("DISPLAY");
    if (x11 && display && *display) {
        lvXSetupAnswer answer;
        lvProbeOutcome o = AskXServer(display, &answer);
        if (int err = DescribeOutcome(o, std::string("DISPLAY=") + display, why, size)) return err;
        // A server that accepted the setup is the one SDL takes; one that refused it (no
        // authorisation sent here) may still take SDL's, or SDL goes on to the next driver.
        if (o == kAnswered && answer.head[0] == 1) return 0;
    }
    if (wayland) {
        std::string name, refusal;
        lvProbeOutcome o = AskWaylandCompositor(&name, &refusal);
        if (!refusal.empty()) {
            std::snprintf(why, size, "the display server at %s %s", name.c_str(), refusal.c_str());
            return ERR_WINDOW;
        }
        if (int err = DescribeOutcome(o, name, why, size)) return err;
        if (compositor) *compositor = o == kAnswered;
    }
    return 0;
}

lvDisplayProbe::lvDisplayProbe(bool x11, bool wayland) : x11(x11), wayland(wayland)
{
    const char *display = std::getenv("DISPLAY");
    if (!wayland && !(x11 && display && *display)) {
        asked = true;  // nothing to ask
        return;
    }
    try {
        thread = std::thread(
            [this] { err = ProbeDisplayServers(this->x11, this->wayland, reason, sizeof reason, &compositor); });
        asked = true;
    } catch (...) {
        // No thread: Answer asks.
    }
}

lvDisplayProbe::~lvDisplayProbe()
{
    if (thread.joinable()) thread.join();
}

int lvDisplayProbe::Answer(char *why, size_t size)
{
    if (thread.joinable()) thread.join();
    if (!asked) {
        asked = true;
        err = ProbeDisplayServers(x11, wayland, reason, sizeof reason, &compositor);
    }
    if (err && why && size) std::snprintf(why, size, "%s", reason);
    return err;
}

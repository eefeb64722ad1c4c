// display_probe.cpp - one question to the display server before SDL video starts on it.
//
// SDL's start waits for the server's replies without a bound: a compositor or X server
// that is stopped or hung accepts the connection (the kernel does that for it) and never
// answers, and the pumping thread, where SDL starts, would wait there for ever with the
// whole run behind it. So the server SDL is about to use is asked first, the way SDL
// will reach it, with the protocol's first request (X: the connection setup; Wayland: a
// sync on the display object); any byte back is an answer. A server that sent nothing
// while kDisplaySilenceMs passed is taken for one that will not answer, and SDL is not
// started on it. A stop of the run (an ending waiting for the pumping thread) ends the
// wait at once. A server that is not there (nothing listening) is left to SDL, which
// fails on it at once with its own reason.
// Depends on: window_sdl_native.h (the declarations), mainloop.cpp (EndingRequested).
// Limits: local X servers (abstract and path sockets), X over TCP to numeric addresses
// and localhost; a Wayland socket handed over in WAYLAND_SOCKET is not asked.
#include "platform/linux/window_sdl_native.h"
#include "platform/lvplatform_events.h"
#include "base/lverrors.h"

#include <cerrno>
#include <chrono>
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

// How long a server may stay silent after the connection before it is given up.
const int kDisplaySilenceMs = 2000;

enum lvProbeOutcome { kNoServer, kAnswered, kSilent, kStopped };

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

// Connects to address, sends request and waits for the first byte back. *first gets it.
lvProbeOutcome Ask(int family, const sockaddr *address, socklen_t length, const void *request, size_t size,
                   unsigned char *first)
{
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return kNoServer;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDisplaySilenceMs);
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
    if (r == 0) {
        outcome = kSilent;
        ssize_t sent = send(fd, request, size, MSG_NOSIGNAL);
        if (sent != (ssize_t)size) outcome = kNoServer;  // a server that went as it was asked
        while (outcome == kSilent) {
            int ready = WaitReady(fd, POLLIN, end);
            if (ready == 0) break;
            if (ready == -2) outcome = kStopped;
            if (ready != 1) break;
            ssize_t n = recv(fd, first, 1, 0);
            if (n == 1) outcome = kAnswered;
            else if (n == 0 || (errno != EINTR && errno != EAGAIN)) outcome = kNoServer;  // closed: no server
        }
    }
    close(fd);
    return outcome;
}

lvProbeOutcome AskUnixSocket(const std::string &path, bool abstract, const void *request, size_t size,
                             unsigned char *first)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    size_t room = sizeof address.sun_path - (abstract ? 1 : 0) - 1;
    if (path.empty() || path.size() > room) return kNoServer;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    socklen_t length = (socklen_t)(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size() + (abstract ? 0 : 1));
    return Ask(AF_UNIX, (const sockaddr *)&address, length, request, size, first);
}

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

lvProbeOutcome AskXServer(const char *display, unsigned char *first)
{
    lvXDisplayAddress a;
    if (!ParseXDisplay(display, &a)) return kNoServer;
    if (a.kind == lvXDisplayAddress::kPath) return AskUnixSocket(a.host, false, kXSetup, sizeof kXSetup, first);
    if (a.kind == lvXDisplayAddress::kLocal) {
        // As the X library: the abstract name first, then the file.
        std::string path = "/tmp/.X11-unix/X" + std::to_string(a.number);
        lvProbeOutcome o = AskUnixSocket(path, true, kXSetup, sizeof kXSetup, first);
        return o == kNoServer ? AskUnixSocket(path, false, kXSetup, sizeof kXSetup, first) : o;
    }
    // A name other than localhost is not looked up here: a look-up has no bound of its own.
    addrinfo hints = {}, *found = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = a.host == "localhost" ? 0 : AI_NUMERICHOST;
    std::string port = std::to_string(6000 + a.number);
    if (getaddrinfo(a.host == "localhost" ? "127.0.0.1" : a.host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return kNoServer;
    lvProbeOutcome o = Ask(found->ai_family, found->ai_addr, found->ai_addrlen, kXSetup, sizeof kXSetup, first);
    freeaddrinfo(found);
    return o;
}

lvProbeOutcome AskWaylandCompositor(std::string *name, unsigned char *first)
{
    const char *variable = std::getenv("WAYLAND_DISPLAY");
    *name = variable && *variable ? variable : "wayland-0";
    if (std::getenv("WAYLAND_SOCKET")) return kNoServer;  // a connection handed over: not ours to ask
    std::string path = *name;
    if (path[0] != '/') {
        const char *folder = std::getenv("XDG_RUNTIME_DIR");
        if (!folder || folder[0] != '/') return kNoServer;
        path = std::string(folder) + "/" + path;
    }
    // wl_display.sync(callback 2): object 1, request 0, 12 bytes in all, in the machine's order.
    uint32_t sync[3] = {1, (12u << 16) | 0u, 2};
    return AskUnixSocket(path, false, sync, sizeof sync, first);
}

}  // namespace

int ProbeDisplayServers(bool x11, bool wayland, char *why, size_t size)
{
    const char *display = std::getenv("DISPLAY");
    unsigned char first = 0;
    if (x11 && display && *display) {
        lvProbeOutcome o = AskXServer(display, &first);
        if (o == kSilent) {
            std::snprintf(why, size, "the display server at DISPLAY=%s accepts connections but does not answer",
                          display);
            return ERR_WINDOW;
        }
        if (o == kStopped) {
            std::snprintf(why, size, "the run was stopped while the display server at DISPLAY=%s was asked", display);
            return ERR_USERABORT;
        }
        // A server that accepted the setup is the one SDL takes; one that refused it (no
        // authorisation sent here) may still take SDL's, or SDL goes on to the next driver.
        if (o == kAnswered && first == 1) return 0;
    }
    if (wayland) {
        std::string name;
        lvProbeOutcome o = AskWaylandCompositor(&name, &first);
        if (o == kSilent) {
            std::snprintf(why, size,
                          "the display server at WAYLAND_DISPLAY=%s accepts connections but does not answer",
                          name.c_str());
            return ERR_WINDOW;
        }
        if (o == kStopped) {
            std::snprintf(why, size, "the run was stopped while the display server at WAYLAND_DISPLAY=%s was asked",
                          name.c_str());
            return ERR_USERABORT;
        }
    }
    return 0;
}

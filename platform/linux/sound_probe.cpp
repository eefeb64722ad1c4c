// sound_probe.cpp - one question to the sound server before SDL's sound starts on it.
//
// SDL's PulseAudio driver waits for the server's handshake without a bound: a server that
// takes the connection and never answers (stopped, hung) held the opening of the device,
// and with it the script, for good. The server is asked first the way the client library
// asks it, with the protocol's first command (AUTH, with the user's cookie where there is
// one), and the whole reply packet is read; one silent for the bound, or closing first,
// is not started on, and the sound commands go on as on a machine without a device.
// Depends on: server_probe.h (the asking), base/lverrors.h.
// Limits: the first server PULSE_SERVER lists; Unix sockets, and TCP to numeric addresses
// and localhost; a server named otherwise is left to SDL.
#include "platform/linux/server_probe.h"
#include "base/lverrors.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// A native-protocol packet: a 20-byte descriptor whose first word (big-endian) is the
// payload's length, then the payload.
class lvPulsePacketAnswer : public lvHeadedAnswer {
public:
    lvPulsePacketAnswer() : lvHeadedAnswer(20) {}
    // A command's reply is a few words: a length past this is no sound server's.
    bool Garbled() const override { return HeadWhole() && BodyLength() > (1u << 20); }

private:
    size_t BodyLength() const override
    {
        return (size_t)head[0] << 24 | (size_t)head[1] << 16 | (size_t)head[2] << 8 | head[3];
    }
};

// The replies to the two requests the probe sends at once, in turn: a server that
// answers the first and then falls silent is as silent as one that never answered (the
// client library's next request would wait for its own limit of 30 seconds).
class lvPulseReplies : public lvAnswer {
public:
    size_t Need() const override { return first.Need() ? first.Need() : second.Need(); }
    void Feed(const unsigned char *bytes, size_t count) override
    {
        size_t toFirst = count < first.Need() ? count : first.Need();
        first.Feed(bytes, toFirst);
        if (count > toFirst) second.Feed(bytes + toFirst, count - toFirst);
    }
    bool Garbled() const override { return first.Garbled() || second.Garbled(); }
    bool FirstWhole() const { return first.Need() == 0; }

private:
    lvPulsePacketAnswer first, second;
};

void PutBig32(unsigned char *at, uint32_t v)
{
    at[0] = (unsigned char)(v >> 24), at[1] = (unsigned char)(v >> 16), at[2] = (unsigned char)(v >> 8),
    at[3] = (unsigned char)v;
}

// The user's cookie as the client library finds it; zeros without one (a server that
// wants it refuses, which is an answer too).
void ReadCookie(unsigned char cookie[256])
{
    std::memset(cookie, 0, 256);
    std::string paths[3];
    if (const char *named = std::getenv("PULSE_COOKIE")) paths[0] = named;
    if (const char *home = std::getenv("HOME")) {
        const char *config = std::getenv("XDG_CONFIG_HOME");
        paths[1] = (config && *config ? std::string(config) : std::string(home) + "/.config") + "/pulse/cookie";
        paths[2] = std::string(home) + "/.pulse-cookie";
    }
    for (const std::string &path : paths) {
        if (path.empty()) continue;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        ssize_t n = read(fd, cookie, 256);
        close(fd);
        if (n == 256) return;
        std::memset(cookie, 0, 256);
    }
}

// AUTH (command 8, tag 0, protocol version 32, the cookie) on the control channel.
size_t AuthPacket(unsigned char *packet)
{
    unsigned char *p = packet + 20;
    const uint32_t words[3] = {8, 0, 32};
    for (uint32_t w : words) {
        *p++ = 'L';
        PutBig32(p, w);
        p += 4;
    }
    *p++ = 'x';
    PutBig32(p, 256);
    p += 4;
    ReadCookie(p);
    p += 256;
    size_t payload = (size_t)(p - packet) - 20;
    std::memset(packet, 0, 20);
    PutBig32(packet, (uint32_t)payload);
    PutBig32(packet + 4, 0xffffffffu);  // the control channel
    return 20 + payload;
}

// SET_CLIENT_NAME (command 9, tag 1, a property list with the application's name), the
// client library's own next request, appended at packet.
size_t ClientNamePacket(unsigned char *packet)
{
    unsigned char *p = packet + 20;
    const uint32_t words[2] = {9, 1};
    for (uint32_t w : words) {
        *p++ = 'L';
        PutBig32(p, w);
        p += 4;
    }
    static const char key[] = "application.name", value[] = "lumivarra";
    *p++ = 'P';
    *p++ = 't';
    std::memcpy(p, key, sizeof key);
    p += sizeof key;
    *p++ = 'L';
    PutBig32(p, sizeof value);
    p += 4;
    *p++ = 'x';
    PutBig32(p, sizeof value);
    p += 4;
    std::memcpy(p, value, sizeof value);
    p += sizeof value;
    *p++ = 'N';
    size_t payload = (size_t)(p - packet) - 20;
    std::memset(packet, 0, 20);
    PutBig32(packet, (uint32_t)payload);
    PutBig32(packet + 4, 0xffffffffu);
    return 20 + payload;
}

bool PulseWanted(void)
{
    const char *drivers = std::getenv("SDL_AUDIODRIVER");
    return !drivers || !*drivers || std::strstr(drivers, "pulse");
}

}  // namespace

std::unique_ptr<lvAnswer> NewSoundAnswer(void)
{
    return std::unique_ptr<lvAnswer>(new lvPulseReplies());
}

int ProbeSoundServer(char *why, size_t size)
{
    if (!PulseWanted()) return 0;
    std::string server, where;
    if (const char *named = std::getenv("PULSE_SERVER")) {
        server = named;
        server = server.substr(0, server.find_first_of(" \t"));
        if (!server.empty() && server[0] == '{') server.erase(0, server.find('}') == std::string::npos ? server.size() : server.find('}') + 1);
        where = std::string("PULSE_SERVER=") + named;
    } else {
        const char *folder = std::getenv("PULSE_RUNTIME_PATH");
        std::string base = folder && *folder ? folder : "";
        if (base.empty()) {
            const char *runtime = std::getenv("XDG_RUNTIME_DIR");
            if (!runtime || runtime[0] != '/') return 0;
            base = std::string(runtime) + "/pulse";
        }
        server = "unix:" + base + "/native";
        where = base + "/native";
    }
    // AUTH and SET_CLIENT_NAME at once: the server takes them in turn, and both replies
    // are read whole.
    unsigned char packet[20 + 15 + 5 + 256 + 20 + 10 + 2 + 17 + 10 + 10 + 1];
    size_t length = AuthPacket(packet);
    length += ClientNamePacket(packet + length);
    lvPulseReplies answer;
    lvProbeOutcome o = kNoServer;
    if (server.compare(0, 5, "unix:") == 0) server.erase(0, 5);
    if (!server.empty() && server[0] == '/') {
        o = AskUnixSocket(server, false, packet, length, &answer);
    } else {
        for (const char *prefix : {"tcp4:", "tcp6:", "tcp:"})
            if (server.compare(0, std::strlen(prefix), prefix) == 0) server.erase(0, std::strlen(prefix));
        int port = 4713;
        size_t colon = server.rfind(':');
        if (colon != std::string::npos && server.find(':') == colon) {
            port = std::atoi(server.c_str() + colon + 1);
            server.erase(colon);
        }
        if (!server.empty() && port > 0 && port < 65536) o = AskTcpHost(server, port, packet, length, &answer);
    }
    const char *format = o == kSilent && answer.FirstWhole()
                             ? "the sound server at %s answered its first request and then stopped answering"
                         : o == kSilent  ? "the sound server at %s accepts connections but does not answer"
                         : o == kClosed  ? "the sound server at %s closed the connection before it answered"
                         : o == kStopped ? "the run was stopped while the sound server at %s was asked"
                                         : nullptr;
    if (!format) return 0;
    std::snprintf(why, size, format, where.c_str());
    // Said once on stderr as well: without FORCESOUND the run goes on with the silent
    // output, and nothing else would say why there is no sound.
    static std::atomic<bool> said{false};
    if (o != kStopped && !said.exchange(true))
        std::fprintf(stderr, "lumivarra: warning: %s: the sound device is not opened\n", why);
    return ERR_OPENAUDIO;
}

// server_probe.h - asking a desktop server (display, sound) its first question within a
// bound, before a library that waits for it without one is started on it.
//
// A request goes out on a fresh connection (or one handed over) and the server's whole
// first answer is read, piece by piece as an lvAnswer says how much is left. A server that
// has not answered whole when the bound passed is silent; one that closes first, or
// answers no protocol, is closed. A stop of the run (EndingRequested) ends the wait.
// Depends on: display_probe.cpp (the definitions), mainloop.cpp (EndingRequested).
#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <sys/socket.h>

// How long a server may stay silent after the connection before it is given up.
const int kServerSilenceMs = 2000;

// kNoServer: nothing takes the connection; kClosed: the server took it and closed it (or
// spoke no protocol) before its answer was whole; kNotSocket: a handed-over descriptor
// that is no Unix stream socket.
enum lvProbeOutcome { kNoServer, kAnswered, kSilent, kClosed, kStopped, kNotSocket };

// Takes a server's answer a piece at a time: Need() is how many bytes the answer still
// has (0 once it is whole), Feed() hands them over. A server that sent only part of it
// before falling silent is as silent as one that sent nothing: the client library would
// wait for the rest for good.
class lvAnswer {
public:
    virtual ~lvAnswer() = default;
    virtual size_t Need() const = 0;
    virtual void Feed(const unsigned char *bytes, size_t count) = 0;
    virtual bool Garbled() const { return false; }
};

// An answer whose fixed head (headSize bytes, at most 32) gives the length of the rest:
// BodyLength reads it from the head once that is whole.
class lvHeadedAnswer : public lvAnswer {
public:
    explicit lvHeadedAnswer(size_t headSize) : headSize(headSize) {}
    size_t Need() const override { return got < headSize ? headSize - got : rest; }
    void Feed(const unsigned char *bytes, size_t count) override
    {
        for (size_t i = 0; i < count; i++) {
            if (got < headSize) {
                head[got++] = bytes[i];
                if (got == headSize) rest = BodyLength();
            } else if (rest > 0) {
                rest--;
            }
        }
    }
    bool HeadWhole() const { return got == headSize; }
    unsigned char head[32] = {};

protected:
    virtual size_t BodyLength() const = 0;

private:
    size_t headSize, got = 0, rest = 0;
};

// Sends request on a connected socket and reads the whole answer by end.
lvProbeOutcome AskConnected(int fd, const void *request, size_t size, lvAnswer *answer,
                            std::chrono::steady_clock::time_point end);
// Connects to address (a path, or an abstract name) and asks, within kServerSilenceMs.
lvProbeOutcome AskUnixSocket(const std::string &path, bool abstract, const void *request, size_t size,
                             lvAnswer *answer);
// The same over TCP to host (numeric, or localhost: a name look-up has no bound) and port.
lvProbeOutcome AskTcpHost(const std::string &host, int port, const void *request, size_t size, lvAnswer *answer);

// sound_probe.cpp: the PulseAudio server SDL's sound start would use (PULSE_SERVER, or the
// user's runtime folder) asked to authenticate within the bound, unless SDL_AUDIODRIVER
// names drivers that are not PulseAudio's. 0 when it answered or none is there;
// ERR_OPENAUDIO with why filled in for one that is silent or closes first, or for a stop.
int ProbeSoundServer(char *why, size_t size);

// The answers asked for, made anew (the fuzz target feeds them what a server might send):
// kind 0 X's connection setup reply, 1 a Wayland sync's, 2 a Wayland registry's and sync's
// (display_probe.cpp); a PulseAudio packet (sound_probe.cpp).
std::unique_ptr<lvAnswer> NewDisplayAnswer(int kind);
std::unique_ptr<lvAnswer> NewSoundAnswer(void);

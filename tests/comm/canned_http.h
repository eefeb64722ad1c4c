// A canned HTTP peer on 127.0.0.1 for the transfer tests: one reply per connection, in
// order, on a thread of its own. Its waits end on what the client does or on the test's
// word that the client is done (Join or the end of the test), never on a clock: a client
// started by a loaded machine may take many seconds to connect or to send its request.
#pragma once
#include <sys/eventfd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/comm/network_support.h"

// Serves one canned reply per connection, in order, keeping each request it read (up to
// the end of its head, plus the body its Content-Length announced and the CR LF after it).
struct CannedServer {
    TestListener listener;
    std::vector<std::string> replies;
    std::vector<std::string> requests;
    size_t afterBody = 2;  // a POST body is followed by CR LF; a form is not
    // A hostile peer in place of a reply: it writes what it likes on the connection (its
    // own loops bounded in time) after the request head was read.
    std::function<void(int fd)> talk;
    std::thread thread;
    int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    CannedServer() = default;
    explicit CannedServer(std::vector<std::string> r) { Serve(std::move(r)); }
    void Serve(std::vector<std::string> r)
    {
        replies = std::move(r);
        uint64_t said;
        (void)!read(stop, &said, sizeof said);  // a word of an earlier Join
        thread = std::thread([this] {
            for (const std::string &reply : replies) {
                if (!Readable(listener.fd)) return;
                int fd = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                std::string request;
                while (request.find("\r\n\r\n") == std::string::npos) {
                    std::string piece = Read(fd, 1);
                    if (piece.empty()) break;
                    request += piece;
                }
                size_t at = request.find("Content-Length: ");
                if (at != std::string::npos)
                    request += Read(fd, std::stoul(request.substr(at + 16)) + afterBody);
                requests.push_back(request);
                if (talk) talk(fd);
                else WriteAll(fd, reply);
                shutdown(fd, SHUT_WR);
                Read(fd, 1);  // until the client closes: no reset loses the reply
                close(fd);
            }
        });
    }
    // The client is done: what it sent is read, and the connections it never made are no
    // longer waited for.
    void Join()
    {
        if (!thread.joinable()) return;
        const uint64_t one = 1;
        (void)!write(stop, &one, sizeof one);
        thread.join();
    }
    // True once fd has something to read (or its end); false when the test said the client
    // is done and fd has nothing left.
    bool Readable(int fd) const
    {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
        for (;;) {
            int n = poll(p, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (p[0].revents) return true;
            if (p[1].revents) return false;
        }
    }
    // Up to count bytes, until the client closes or the test said it is done.
    std::string Read(int fd, size_t count) const
    {
        std::string out;
        char buffer[65536];
        while (out.size() < count && Readable(fd)) {
            ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0) break;
            out.append(buffer, (size_t)n);
        }
        return out;
    }
    // One connection that talk serves.
    void ServeHostile(std::function<void(int fd)> peer)
    {
        talk = std::move(peer);
        Serve({""});
    }
    ~CannedServer()
    {
        Join();
        close(stop);
    }
    std::string Url(const char *host = "127.0.0.1") const
    {
        return std::string("http://") + host + ":" + std::to_string(listener.port);
    }
};

// The HTTP client of DownloadFile: URLs and escaping, the reply head's readers over a
// fake adapter connection serving canned bytes in varying pieces, and whole transfers
// against canned loopback servers (request heads byte-exact, bodies by length, chunks
// and close, redirects and where credentials go).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/transfer.h"
#include "vm/lvvm.h"
#include "runtime/errors.h"
#include "base/lverrors.h"
#include "tests/comm/fake_peer.h"
#include "tests/comm/canned_http.h"

namespace {

int LastErrorNumber()
{
    return (int)GetErrorState()->numberArg;
}

// ---- URLs -------------------------------------------------------------------------------

TEST(TransferUrl, Table)
{
    struct Case {
        const char *url;
        int plugin;
        int code;
        const char *host = nullptr;
        int port = 0;
        const char *path = nullptr;
        const char *user = nullptr, *password = nullptr;
        int ftpMode = 0;
    } cases[] = {
        {"http://example.org", 0, 0, "example.org", 80, "/", nullptr, nullptr, 0},
        {"HTTP://example.org:8080/a/b?c=d", 0, 0, "example.org", 8080, "/a/b?c=d", nullptr, nullptr, 0},
        {"http://u:p@host/x", 0, 0, "host", 80, "/x", "u", "p", 0},
        {"http://u:p:q@h@host:81/x", 0, 0, "host", 81, "/x", "u", "p:q@h", 0},
        {"ftp://host/f.txt;type=a", 0, 0, "host", 21, "/f.txt", nullptr, nullptr, 'a'},
        {"ftp://host/f.txt;TYPE=I", 0, 0, "host", 21, "/f.txt", nullptr, nullptr, 'i'},
        {"ftp://host/f.txt;type=x", 0, ERR_BADURL},
        {"http://[::1]:8080/", 0, 0, "::1", 8080, "/", nullptr, nullptr, 0},
        {"http://:p@host/", 0, ERR_BADURL},
        {"http://u:@host/", 0, ERR_BADURL},
        {"http://u@host/", 0, ERR_BADURL},
        {"http://host:/", 0, ERR_BADURL},
        {"http://host:x/", 0, ERR_BADURL},
        {"http://host:65535/", 0, 0, "host", 65535, "/", nullptr, nullptr, 0},
        {"http://host:65536/", 0, ERR_BADURL},
        {"http://host:0/", 0, ERR_BADURL},
        {"http://host:99999999999999999999/", 0, ERR_BADURL},
        {"http://host:80abc/", 0, ERR_BADURL},
        {"http://host:80 /", 0, ERR_BADURL},
        {"http:///path", 0, ERR_BADURL},
        {"https://host/", 0, ERR_UNKPROTOCOL},
        {"ftps://host/", 0, ERR_UNKPROTOCOL},
        {"gopher://host/", 0, ERR_UNKPROTOCOL},
        {"host/path", 1, ERR_UNKPROTOCOL},
        {"https://host/", 1, 0, "https://host/", 443, "/", nullptr, nullptr, 0},
        {"gopher://host:70/x", 1, 0, "host:70", 0, "/x", nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        lvTransferUrl u;
        ASSERT_EQ(ParseTransferUrl(c.url, nullptr, c.plugin, &u), c.code);
        if (c.code) continue;
        EXPECT_STREQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_STREQ(u.path, c.path);
        EXPECT_EQ(u.credentials, c.user ? 1 : 0);
        if (c.user) {
            EXPECT_STREQ(u.user, c.user);
            EXPECT_STREQ(u.password, c.password);
        }
        EXPECT_EQ(u.ftpMode, c.ftpMode);
    }
}

// The Host line is the URL's authority without its credentials, port included as written:
// it used to lose the port, so a server on another port built its own links (a folder's
// redirect to "/") for port 80.
TEST(TransferUrl, HostLineKeepsThePortAsWritten)
{
    struct Case {
        const char *url, *host;
    } cases[] = {
        {"http://example.org/x", "example.org"},
        {"http://example.org:8080/x", "example.org:8080"},
        {"http://u:p@host:81", "host:81"},
        {"http://[::1]:8080/", "[::1]:8080"},
        {"http://host:80/", "host:80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        lvTransferUrl u;
        ASSERT_EQ(ParseTransferUrl(c.url, nullptr, 0, &u), 0);
        EXPECT_STREQ(u.hostHeader, c.host);
    }
}

TEST(TransferUrl, ProxyKeepsTheTargetForHostAndTakesItsCredentials)
{
    lvTransferUrl u;
    ASSERT_EQ(ParseTransferUrl("http://target.example:8080/p", "http://pu:pp@proxy:3128", 0, &u), 0);
    EXPECT_STREQ(u.host, "proxy");
    EXPECT_EQ(u.port, 3128);
    EXPECT_STREQ(u.hostHeader, "target.example:8080");
    EXPECT_STREQ(u.user, "pu");
    ASSERT_EQ(ParseTransferUrl("http://t/p", "http://proxy", 0, &u), 0);
    EXPECT_EQ(u.port, 80);
    EXPECT_EQ(ParseTransferUrl("ftp://t/p", "http://proxy", 0, &u), ERR_WRONGUSAGE);
    EXPECT_EQ(ParseTransferUrl("http://t/p", "socks://proxy", 0, &u), ERR_WRONGUSAGE);
}

TEST(TransferUrl, EscapingBothWays)
{
    struct Case {
        const char *text, *escaped;
    } escapes[] = {
        {"a b", "a%20b"},
        {"/x?q=1&r=\"<>%\\^[]`+$,{}", "/x?q=1&r=%22%3c%3e%25%5c%5e%5b%5d%60%2b%24%2c%7b%7d"},
        {"\xc3\xa4\x01~", "%c3%a4%01%7e"},
        {"", ""},
    };
    for (const Case &c : escapes) {
        char *e = EscapeUrl(c.text);
        EXPECT_STREQ(e, c.escaped);
        FreeMemory(e);
    }
    struct Unescape {
        const char *text;
        int code;
        const char *out;
    } unescapes[] = {
        {"%41b", 0, "Ab"},
        {"a%20b", 0, "a%20b"},  // a blank stays escaped
        {"%4", 0, "%4"},  // one digit: a control byte, kept escaped
        {"%4g", 0, "%4g"},
        {"%7E%7a", 0, "%7Ez"},
        {"%00x", 0, "%00x"},
        {"%2F", 0, "/"},
        {"100%", ERR_WRONGUSAGE, nullptr},
        {"%zz", ERR_WRONGUSAGE, nullptr},
    };
    for (const Unescape &c : unescapes) {
        SCOPED_TRACE(c.text);
        char *out = nullptr;
        ASSERT_EQ(UnescapeUrl(c.text, &out), c.code);
        if (c.code == 0) {
            EXPECT_STREQ(out, c.out);
        }
        FreeMemory(out);
    }
}

TEST(TransferUrl, RedirectTargets)
{
    struct Case {
        const char *current, *location, *next;
    } cases[] = {
        {"http://h:81/a/b?x", "/c", "http://h:81/c"},
        {"http://h:81/a/b?x", "http://o/z", "http://o/z"},
        {"http://h:81/a/b?x", "c/d", "http://h:81/a/c/d"},
        {"http://h:81/a/", "c", "http://h:81/a/c"},
        {"http://h:81", "c", "http://h:81/c"},
        {"http://h:81", "/c", "http://h:81/c"},
    };
    for (const Case &c : cases) {
        char *next = ResolveRedirectUrl(c.current, c.location);
        EXPECT_STREQ(next, c.next) << c.current << " + " << c.location;
        FreeMemory(next);
    }
}

// ---- The reply head over a fake connection --------------------------------------------------

TEST(HttpHead, StatusLinesHeadersAndDecisions)
{
    static NetworkOpened opened(2000);
    struct Case {
        const char *name;
        std::string reply;
        int credentials, fail404;
        int code, number;  // the error and its number argument (ERR_HTTPERROR)
        int status = 0;
        int64_t length = 0;
        int chunked = 0, untilClose = 0, redirect = 0;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0, 0, 0, 0, 200, 5, 0, 0, 0},
        {"two blanks", "HTTP/1.0  200 OK\r\nContent-Length: 1\r\n\r\n", 0, 0, 0, 0, 200, 1, 0, 0, 0},
        {"version 2", "HTTP/2 200\r\n\r\n", 0, 0, 0, 0, 200, -1, 0, 1, 0},
        {"tab", "HTTP/1.1\t200 OK\r\n\r\n", 0, 0, ERR_HTTPERROR, 1003},
        {"no version", "HTTP/x 200 OK\r\n\r\n", 0, 0, ERR_HTTPERROR, 1002},
        {"dot only", "HTTP/1. 200 OK\r\n\r\n", 0, 0, ERR_HTTPERROR, 1002},
        {"not http", "HTP/1.1 200 OK\r\n\r\n", 0, 0, ERR_HTTPERROR, 1001},
        {"no status", "HTTP/1.1 OK\r\n\r\n", 0, 0, ERR_HTTPERROR, 1003},
        {"100 then 200", "HTTP/1.1 100 Continue\r\nX: y\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0,
         0, 0, 0, 200, 2, 0, 0, 0},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", 0, 0, ERR_HTTPERROR, 204},
        {"304", "HTTP/1.1 304 Not Modified\r\n\r\n", 0, 0, ERR_HTTPERROR, 304},
        {"500 body", "HTTP/1.1 500 Oops\r\nContent-Length: 3\r\n\r\nbad", 0, 0, 0, 0, 500, 3, 0, 0, 0},
        {"gzip", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", 0, 0, ERR_HTTPTE, -1},
        {"chunked", "HTTP/1.1 200 OK\r\ntransfer-ENCODING: Chunked\r\n\r\n", 0, 0, 0, 0, 200, -1, 1, 0, 0},
        {"identity", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n", 0, 0, 0, 0, 200, -1, 0, 1, 0},
        {"401", "HTTP/1.1 401 No\r\n\r\n", 0, 0, ERR_REQAUTH, -1},
        {"401 with credentials", "HTTP/1.1 401 No\r\nContent-Length: 1\r\n\r\nx", 1, 0, 0, 0, 401, 1, 0, 0, 0},
        {"404", "HTTP/1.1 404 No\r\nContent-Length: 1\r\n\r\nx", 0, 0, 0, 0, 404, 1, 0, 0, 0},
        {"404 fail404", "HTTP/1.1 404 No\r\n\r\n", 0, 1, ERR_FILENOTFOUND, -1},
        {"302", "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", 0, 0, 0, 0, 302, 0, 0, 0, 1},
        {"302 no location", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", 0, 0, 0, 0, 302, 0, 0, 0, 0},
        {"length 0", "HTTP/1.1 200 OK\r\nContent-Length:  0 \r\n\r\n", 0, 0, 0, 0, 200, 0, 0, 0, 0},
        {"length junk", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", 0, 0, ERR_HTTPERROR, 3000},
        {"length negative", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 0, 0, ERR_HTTPERROR, 3000},
        {"length beyond int64", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n", 0, 0,
         ERR_HTTPERROR, 3000},
        {"length int64 max", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n", 0, 0, 0, 0, 200,
         INT64_MAX, 0, 0, 0},
        {"no blank after colon", "HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\n", 0, 0, 0, 0, 200, -1, 0, 1, 0},
        {"closed in head", "HTTP/1.1 200 OK\r\nContent-Len", 0, 0, ERR_RECVCLOSED, -1},
        {"status line too long", "HTTP/1.1 200 " + std::string(1100, 'x') + "\r\n\r\n", 0, 0, ERR_MEM, -1},
        {"header line 32767", "HTTP/1.1 200 OK\r\nX: " + std::string(32764, 'x') + "\r\n\r\n", 0, 0, 0, 0, 200,
         -1, 0, 1, 0},
        {"header line 32768", "HTTP/1.1 200 OK\r\nX: " + std::string(32765, 'x') + "\r\n\r\n", 0, 0, ERR_MEM, -1},
    };
    for (const Case &c : cases) {
        for (unsigned seed : {1u, 7u, 12345u}) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            FakePeer peer(c.reply, seed);
            char location[256];
            lvHttpReply reply;
            GetErrorState()->numberArg = -1;
            int code = ReadHttpResponseHead(&peer.connection, c.credentials, c.fail404, 1, location,
                                            sizeof location, &reply);
            ASSERT_EQ(code, c.code);
            if (c.code == ERR_HTTPERROR) {
                EXPECT_EQ(LastErrorNumber(), c.number);
            }
            if (c.code) continue;
            EXPECT_EQ(reply.status, c.status);
            EXPECT_EQ(reply.redirect, c.redirect);
            if (c.redirect) continue;
            EXPECT_EQ(reply.length, c.length);
            EXPECT_EQ(reply.chunked, c.chunked);
            EXPECT_EQ(reply.untilClose, c.untilClose);
            EXPECT_EQ(reply.emptyBody, c.length == 0 ? 1 : 0);
        }
    }
}

TEST(HttpHead, ChunkSizes)
{
    static NetworkOpened opened(2000);
    struct Case {
        const char *line;
        int code;
        int64_t size;
    } cases[] = {
        {"5\r\n", 0, 5},
        {"1aF;name=value\r\n", 0, 0x1af},
        {"0\r\n", 0, 0},
        {"7fffffffffffffff\r\n", 0, INT64_MAX},
        {"8000000000000000\r\n", ERR_HTTPERROR, 0},     // would be negative
        {"ffffffffffffffffff\r\n", ERR_HTTPERROR, 0},   // beyond 64 bits
        {";ext\r\n", ERR_HTTPERROR, 0},
        {"\r\n", ERR_HTTPERROR, 0},
        {"-5\r\n", ERR_HTTPERROR, 0},
        {"5", ERR_RECVCLOSED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        FakePeer peer(c.line, 3);
        int64_t size = -7;
        ASSERT_EQ(ReadHttpChunkSize(&peer.connection, &size), c.code);
        if (c.code == 0) {
            EXPECT_EQ(size, c.size);
        }
        if (c.code == ERR_HTTPERROR) {
            EXPECT_EQ(LastErrorNumber(), 3000);
        }
    }
}

TEST(HttpHead, RequestHeadsByteExact)
{
    lvHttpRequest get = {"GET", "/a%20b?x=1", "example.org", "Lumivarra 11.0", nullptr, nullptr, nullptr, 0, nullptr};
    size_t length = 0;
    char *head = BuildHttpRequestHead(&get, &length);
    EXPECT_EQ(std::string(head, length),
              "GET /a%20b?x=1 HTTP/1.1\r\nTE: trailers\r\nConnection: close, TE\r\nHost: example.org\r\n"
              "User-Agent: Lumivarra 11.0\r\n\r\n");
    FreeMemory(head);
    lvHttpRequest post = {"POST", "/f", "h", "UA", "Aladdin", "open sesame", "text/plain", 3, "X-A: 1\r\nX-B: 2\r\n"};
    head = BuildHttpRequestHead(&post, &length);
    EXPECT_EQ(std::string(head, length),
              "POST /f HTTP/1.1\r\nTE: trailers\r\nConnection: close, TE\r\nHost: h\r\nUser-Agent: UA\r\n"
              "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nContent-Type: text/plain\r\n"
              "Content-Length: 3\r\nX-A: 1\r\nX-B: 2\r\n\r\n");
    FreeMemory(head);
}

// ---- Whole transfers against canned loopback servers -------------------------------------------

// Runs a download to its end; the body or the error code as text.
std::string Download(lvTransferOptions options, int *codeOut = nullptr, int64_t *sizeOut = nullptr)
{
    lvTransfer *t = nullptr;
    int code = StartTransfer(&options, &t);
    std::string body;
    if (code == 0) {
        int done = 0;
        for (int steps = 0; code == 0 && !done && steps < 100000; steps++) code = AdvanceTransfer(t, &done);
        int64_t size = 0;
        const uint8_t *data = TransferResult(t, &size);
        if (data) body.assign((const char *)data, (size_t)size);
        if (sizeOut) *sizeOut = size;
        FreeTransferBlock(t);
    }
    if (codeOut) *codeOut = code;
    return body;
}

lvTransferOptions Options(const std::string &url)
{
    lvTransferOptions o = {};
    o.url = url.c_str();
    o.transferMode = LV_FTPBINARY;
    o.redirect = 1;
    o.callback = o.userdata = -1;
    return o;
}

TEST(HttpTransfer, BodiesByLengthChunksAndClose)
{
    static NetworkOpened opened(2000);
    std::string big(300000, 0);
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 7 + i / 251);
    // Long enough that its block's pages are filled in by a worker while the bytes come.
    std::string large(12 << 20, 0);
    for (size_t i = 0; i < large.size(); i++) large[i] = (char)(i * 13 + i / 4099);
    struct Case {
        const char *name;
        std::string reply, body;
        int code;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello", 0},
        {"big length", "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + big, big, 0},
        {"large length", "HTTP/1.1 200 OK\r\nContent-Length: 12582912\r\n\r\n" + large, large, 0},
        {"large body, longer length", "HTTP/1.1 200 OK\r\nContent-Length: 52582912\r\n\r\n" + large, large,
         ERR_RECVCLOSED},
        // Whole pieces of a memory file and then a part of one: nothing past the length.
        {"large length, more after it", "HTTP/1.1 200 OK\r\nContent-Length: 12582919\r\n\r\n" + large + "1234567EXTRA",
         large + "1234567", 0},
        {"chunks with extensions and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;a=b\r\nhello\r\n1\r\n \r\n"
         "0\r\nX-Trailer: 1\r\n\r\n",
         "hello ", 0},
        {"big chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n493e0\r\n" + big + "\r\n0\r\n\r\n", big,
         0},
        {"until close", "HTTP/1.1 200 OK\r\n\r\n" + big, big, 0},
        {"until close empty", "HTTP/1.1 200 OK\r\n\r\n", "", 0},
        {"length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", 0},
        {"500 body", "HTTP/1.1 500 Oops\r\nContent-Length: 3\r\n\r\nbad", "bad", 0},
        // A peer that promises more than it sends: the memory reserved stays at the cap
        // and the close is an error.
        {"lying length", "HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\nabc", "abc", ERR_RECVCLOSED},
        {"huge chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\nabc", "abc",
         ERR_RECVCLOSED},
        {"chunk size overflow", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nabc", "",
         ERR_HTTPERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer server({c.reply});
        std::string url = server.Url() + "/file";
        int code = -1;
        int64_t size = -1;
        std::string body = Download(Options(url), &code, &size);
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(body == c.body) << body.size() << " bytes";
        EXPECT_EQ(size, (int64_t)c.body.size());
    }
}

TEST(HttpTransfer, RequestHeadAndPostBodyAsTheServerSawThem)
{
    static NetworkOpened opened(2000);
    CannedServer server({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    std::string url = server.Url() + "/a b?x=%";
    lvTransferOptions o = Options(url);
    o.post = (const uint8_t *)"k=v\0z";
    o.postLength = 5;
    o.customHeaders = "X-Custom: 1\r\n";
    int code = -1;
    EXPECT_EQ(Download(o, &code), "ok");
    EXPECT_EQ(code, 0);
    server.Join();
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0],
              std::string("POST /a%20b?x=%25 HTTP/1.1\r\nTE: trailers\r\nConnection: close, TE\r\nHost: 127.0.0.1:" +
                          std::to_string(server.listener.port) + "\r\nUser-Agent: Lumivarra 11.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: 5\r\nX-Custom: 1\r\n\r\n") +
                  std::string("k=v\0z\r\n", 7));
}

TEST(HttpTransfer, SixRedirectsGiveTheSixthBody)
{
    static NetworkOpened opened(2000);
    std::vector<std::string> replies;
    for (int i = 1; i <= 6; i++)
        replies.push_back("HTTP/1.1 302 Found\r\nLocation: /r" + std::to_string(i) + "\r\nContent-Length: 5\r\n\r\n"
                          "body" + std::to_string(i));
    CannedServer server(replies);
    std::string url = server.Url() + "/start";
    int code = -1;
    EXPECT_EQ(Download(Options(url), &code), "body6");
    EXPECT_EQ(code, 0);
    server.Join();
    ASSERT_EQ(server.requests.size(), 6u);
    EXPECT_EQ(server.requests[0].substr(0, 16), "GET /start HTTP/");
    EXPECT_EQ(server.requests[5].substr(0, 13), "GET /r5 HTTP/");  // the port was kept
}

TEST(HttpTransfer, CredentialsStayWithTheirOrigin)
{
    static NetworkOpened opened(2000);
    // The first hop keeps scheme, host and port: the credentials go again. "localhost"
    // on the same port is another host: they must not follow there.
    CannedServer server;
    std::string other = server.Url("localhost") + "/third";
    server.Serve({"HTTP/1.1 302 Found\r\nLocation: /second\r\n\r\n",
                  "HTTP/1.1 301 Moved\r\nLocation: " + other + "\r\n\r\n",
                  "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"});
    std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.listener.port) + "/first";
    int code = -1;
    EXPECT_EQ(Download(Options(url), &code), "x");
    EXPECT_EQ(code, 0);
    server.Join();
    ASSERT_EQ(server.requests.size(), 3u);
    const char *auth = "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n";
    EXPECT_NE(server.requests[0].find(auth), std::string::npos);
    EXPECT_NE(server.requests[1].find(auth), std::string::npos);
    EXPECT_EQ(server.requests[2].find("Authorization"), std::string::npos) << server.requests[2];
    EXPECT_NE(server.requests[2].find("Host: localhost:" + std::to_string(server.listener.port) + "\r\n"),
              std::string::npos);
}

TEST(HttpTransfer, AuthorisationAndNotFound)
{
    static NetworkOpened opened(2000);
    struct Case {
        const char *name;
        const char *reply;
        int credentials, fail404, code;
        const char *body;
    } cases[] = {
        {"401 without credentials", "HTTP/1.1 401 No\r\n\r\n", 0, 0, ERR_REQAUTH, ""},
        {"401 with credentials", "HTTP/1.1 401 No\r\nContent-Length: 4\r\n\r\ndeny", 1, 0, 0, "deny"},
        {"404", "HTTP/1.1 404 No\r\nContent-Length: 4\r\n\r\ngone", 0, 0, 0, "gone"},
        {"404 fail404", "HTTP/1.1 404 No\r\nContent-Length: 4\r\n\r\ngone", 0, 1, ERR_FILENOTFOUND, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer server;
        server.Serve({c.reply});
        std::string url = std::string("http://") + (c.credentials ? "u:p@" : "") + "127.0.0.1:" +
                          std::to_string(server.listener.port) + "/missing";
        lvTransferOptions o = Options(url);
        o.fail404 = c.fail404;
        int code = -1;
        EXPECT_EQ(Download(o, &code), c.body);
        EXPECT_EQ(code, c.code);
        if (c.code == ERR_FILENOTFOUND) {
            EXPECT_STREQ(GetErrorState()->textArg, "/missing");
        }
    }
}

// Peers that never finish a head or a chunk line, fast or one byte at a time: each ends
// with its error within the time-out, not when the peer tires.
TEST(HttpTransfer, HostileHeadsEndWithinTheTimeOut)
{
    static NetworkOpened opened(2000);
    SetNetworkTimeoutMs(600);
    struct Case {
        const char *name;
        std::string first, piece;
        int pauseMs, code, number;
    } cases[] = {
        {"endless long header lines", "HTTP/1.1 200 OK\r\n", "X-Fill: " + std::string(1000, 'a') + "\r\n", 0,
         ERR_HTTPERROR, 1004},
        {"endless short header lines", "HTTP/1.1 200 OK\r\n", "A: b\r\n", 0, ERR_HTTPERROR, 1004},
        {"header dripped a byte at a time", "HTTP/1.1 200 OK\r\nX-Slow: ", "x", 100, ERR_RECVTIMEOUT, 0},
        {"header lines dripped a line at a time", "HTTP/1.1 200 OK\r\n", "A: b\r\n", 100, ERR_RECVTIMEOUT, 0},
        {"status line dripped", "HTTP/1.1 200 ", "x", 100, ERR_RECVTIMEOUT, 0},
        {"chunk header dripped", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "0", 100,
         ERR_RECVTIMEOUT, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer server;
        // The peer goes on for a minute or until the download lets go of it.
        server.ServeHostile([&c](int fd) { Flood(fd, c.first, c.piece, c.pauseMs, 60000); });
        std::string url = server.Url() + "/x";
        auto start = std::chrono::steady_clock::now();
        int code = -1;
        Download(Options(url), &code);
        double took = MillisecondsSince(start);
        EXPECT_EQ(code, c.code);
        if (c.number) {
            EXPECT_EQ(LastErrorNumber(), c.number);
        }
        // A download that waits for the peer to tire takes the minute; one that keeps its
        // time-out ends within a second on an idle machine, and far within this on a busy one.
        EXPECT_LT(took, 20000.0);
    }
    SetNetworkTimeoutMs(2000);
}

std::string ReadWhole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A download to a file: the requested name holds either the whole body or what it held
// before; a failure leaves no part of a body anywhere beside it.
TEST(HttpTransfer, FileDownloadsAreWholeOrNotThere)
{
    static NetworkOpened opened(2000);
    std::string body(100000, 0);
    for (size_t i = 0; i < body.size(); i++) body[i] = (char)(i * 13 + i / 97);
    const std::string earlier = "what was there before";
    struct Case {
        const char *name;
        std::string reply;
        bool earlierFile;
        int code;
    } cases[] = {
        {"whole body over an earlier file", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body, true, 0},
        {"whole body until close", "HTTP/1.1 200 OK\r\n\r\n" + body, false, 0},
        {"close mid-body over an earlier file",
         "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body.substr(0, 50000), true, ERR_RECVCLOSED},
        {"close mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body.substr(0, 50000), false,
         ERR_RECVCLOSED},
        {"huge length, short body", "HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n" + body, true,
         ERR_RECVCLOSED},
        {"chunk size that lies", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n30000\r\n" + body, true,
         ERR_RECVCLOSED},
    };
    char folderTemplate[] = "/tmp/lv_download_XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    std::string folder = folderTemplate, path = folder + "/target.bin";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(path.c_str());
        if (c.earlierFile) std::ofstream(path, std::ios::binary) << earlier;
        CannedServer server({c.reply});
        std::string url = server.Url() + "/file";
        lvTransferOptions o = Options(url);
        o.file = path.c_str();
        int code = -1;
        int64_t size = -1;
        Download(o, &code, &size);
        EXPECT_EQ(code, c.code);
        std::set<std::string> left = FolderEntries(folder);
        if (c.code == 0) {
            EXPECT_EQ(size, (int64_t)body.size());
            EXPECT_TRUE(ReadWhole(path) == body);
            EXPECT_EQ(left, std::set<std::string>{"target.bin"});
        } else if (c.earlierFile) {
            EXPECT_EQ(ReadWhole(path), earlier);
            EXPECT_EQ(left, std::set<std::string>{"target.bin"});
        } else {
            EXPECT_TRUE(left.empty()) << *left.begin();
        }
    }
    unlink(path.c_str());
    rmdir(folder.c_str());
}

TEST(HttpTransfer, RefusedPortAndBadUrl)
{
    static NetworkOpened opened(2000);
    std::string refused = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/";
    int code = 0;
    Download(Options(refused), &code);
    EXPECT_EQ(code, ERR_SOCKET);
    std::string badPort = "http://127.0.0.1:70000/", badEscape = "http://127.0.0.1:1/%zz";
    Download(Options(badPort), &code);
    EXPECT_EQ(code, ERR_BADURL);
    lvTransferOptions o = Options(badEscape);
    o.encoded = 1;
    Download(o, &code);
    EXPECT_EQ(code, ERR_WRONGUSAGE);
}

// ---- The memory file a body into memory goes through ---------------------------------------

// Bytes spliced from a stream socket and appended from the connection's buffer keep their
// order past the pipe's size, a socket with nothing waiting answers -1 and a closed one -2;
// mapped as a string block the file gives the bytes with a zero after them, and a body
// under the machine's mapping size is left to the copying path.
TEST(MemorySink, SplicedAndWrittenBytesMapAsTheStringBlock)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    lvMemorySink *sink = OpenMemorySink(StringBlockFileOffset());
    ASSERT_NE(sink, nullptr);
    const lvSocketTimeout noWait = {0, 0, 0};
    size_t got = 1;
    EXPECT_EQ(ReceiveSocketIntoSink(pair[0], sink, 4096, &got, &noWait), -1);
    EXPECT_EQ(got, 0u);

    std::string body(3u << 20, 0);
    for (size_t i = 0; i < body.size(); i++) body[i] = (char)(i * 131 + (i >> 12));
    std::thread writer([&] {
        fcntl(pair[1], F_SETFL, 0);  // blocking: the reader takes the bytes as they come
        size_t at = 0;
        while (at + 1000 < body.size()) {
            ssize_t n = write(pair[1], body.data() + at, body.size() - 1000 - at);
            if (n <= 0) break;
            at += (size_t)n;
        }
        shutdown(pair[1], SHUT_WR);
    });
    size_t received = 0;
    int r = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;) {
        size_t n = 0;
        r = ReceiveSocketIntoSink(pair[0], sink, 256 << 10, &n, &noWait);
        received += n;
        if (r == -2 || (r != 0 && r != -1)) break;
        if (r == -1) {
            pollfd p = {pair[0], POLLIN, 0};
            poll(&p, 1, 100);
        }
    }
    writer.join();
    EXPECT_EQ(r, -2);
    ASSERT_EQ(received, body.size() - 1000);
    ASSERT_EQ(WriteMemorySink(sink, body.data() + received, 1000), 0);  // as from the buffer

    char *block = MapStringBlockFile(MemorySinkFile(sink), body.size());
#if defined(LV_SANITIZED)
    // A checked build maps no blocks, so that its allocator sees every one: the body is
    // read back from the file, as the copying path takes it.
    EXPECT_EQ(block, nullptr);
    std::string back(body.size(), '\0');
    ASSERT_EQ(ReadMemorySink(sink, StringBlockFileOffset(), back.data(), back.size()), 0);
    EXPECT_TRUE(back == body);
    CloseMemorySink(sink);
#else
    ASSERT_NE(block, nullptr);
    CloseMemorySink(sink);  // the mapping keeps the file's pages
    EXPECT_TRUE(std::string(block, body.size()) == body);
    EXPECT_EQ(block[body.size()], 0);
    FreeStringBlock(block);
#endif
    EXPECT_EQ(MapStringBlockFile(-1, 1 << 20), nullptr);

    lvMemorySink *small = OpenMemorySink(StringBlockFileOffset());
    ASSERT_NE(small, nullptr);
    ASSERT_EQ(WriteMemorySink(small, "hello", 5), 0);
    EXPECT_EQ(MapStringBlockFile(MemorySinkFile(small), 5), nullptr);
    char bytes[6] = {};
    EXPECT_EQ(ReadMemorySink(small, StringBlockFileOffset(), bytes, 5), 0);
    EXPECT_STREQ(bytes, "hello");
    EXPECT_EQ(ReadMemorySink(small, StringBlockFileOffset() + 1, bytes, 5), -1);  // past the end
    CloseMemorySink(small);
    close(pair[0]);
    close(pair[1]);
}

}  // namespace

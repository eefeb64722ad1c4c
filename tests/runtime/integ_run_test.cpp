// Whole runs of the runtime executable on applets made at build time: what a script's error
// handler receives, errors only recorded, Error's text reported as given, GetErrorName, and
// an ISO-8859-1 applet whose string commands count one byte per character. Each run is
// bounded by a time-out.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/runtime/integ_run_util.h"

namespace {

const std::string kBin = LV_BIN_DIR;
const std::string kApplets = std::string(LV_BUILD_DIR) + "/tests/integ";

class IntegRunTest : public ::testing::Test {
protected:
    std::string work;  // scratch folder: current directory and TMPDIR of the runs

    void SetUp() override
    {
        char pattern[] = "/tmp/lv_integ_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
    }

    void TearDown() override
    {
        std::string command = "rm -rf " + Quote(work);
        (void)std::system(command.c_str());
    }

    // Runs an executable on an applet of build/tests/integ with further options (and
    // environment words before it).
    RunResult Run(const std::string &program, const std::string &applet, const std::string &options = "",
                  const std::string &environment = "")
    {
        std::string out = work + "/.out", err = work + "/.err";
        std::string command = "cd " + Quote(work) + " && TMPDIR=" + Quote(work) + " " + environment + " timeout 30 " +
                              Quote(program) + " " +
                              Quote(kApplets + "/" + applet + ".lva") + " " + options + " >" + Quote(out) + " 2>" +
                              Quote(err) + " </dev/null";
        int status = std::system(command.c_str());
        RunResult result = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
        unlink(out.c_str());
        unlink(err.c_str());
        return result;
    }
};

}  // namespace

TEST_F(IntegRunTest, ErrorHandlerReceivesCodeMessageCommandAndLineThenEnds)
{
    RunResult r = Run(kBin + "/lumivarra", "handler");
    EXPECT_EQ(r.out, "handler: 1045 Cannot read file file.txt ! CompressFile 8\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 4) << "End's code inside the handler ends the run";
}

TEST_F(IntegRunTest, RecordedErrorIsReadByGetLastErrorAndClearedByTheNextCommand)
{
    RunResult r = Run(kBin + "/lumivarra", "recorded");
    EXPECT_EQ(r.out, "last error: 1045\nagain: 0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(IntegRunTest, ErrorTextIsReportedAsGiven)
{
    // Printed: the chunk's own file and line stand in for the line map the applet lacks.
    RunResult r = Run(kBin + "/lumivarra", "custom", "-PRINTERROR");
    EXPECT_EQ(r.out, "before\n\ncustom.lvs:5: custom %s text\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 1);
    // The requester's text, on standard error without a window system.
    r = Run(kBin + "/lumivarra", "custom");
    EXPECT_EQ(r.out, "before\n");
    EXPECT_EQ(r.err, "custom %s text\nFile: custom.lvs (current line: 5 - In function: Error)\n");
    EXPECT_EQ(r.exitCode, 1);
    // The host form.
    r = Run(kBin + "/lumivarra", "custom", "-PRINTERROR -FORMATERROR -ERRORCODE 9");
    EXPECT_EQ(r.out, "before\n\n@_lverror5:custom.lvs*custom %s text\n");
    EXPECT_EQ(r.exitCode, 9);
}

TEST_F(IntegRunTest, GetErrorNameGivesTheMessage)
{
    RunResult r = Run(kBin + "/lumivarra", "names");
    EXPECT_EQ(r.out, "Not enough arguments!\nOut of memory!\nNo error occurred!\nUnknown error code!\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
}

// The debug channel carries texts without their zero bytes: what follows one, the line end
// included, still comes out, on the console and in a debug file alike.
TEST_F(IntegRunTest, DebugOutputKeepsWhatFollowsAZeroByte)
{
    RunResult r = Run(kBin + "/lumivarra", "zerobyte");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "ab c\nxnext\n");
    std::string log = work + "/debug.log";
    r = Run(kBin + "/lumivarra", "zerobyte", "-DEBUGDEVICE " + Quote("::file" + log));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string written = ReadFile(log);  // after the run's own header lines
    EXPECT_EQ(written.substr(written.find("done\n") + 5), "ab c\nxnext\n") << written;
}

TEST_F(IntegRunTest, Latin1AppletCountsOneBytePerCharacter)
{
    RunResult r = Run(kBin + "/lumivarra", "latin1");
    EXPECT_EQ(r.out, "3 1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
}

namespace {

// A one-file HTTP server on 127.0.0.1 for the download case: every request gets "hello".
// Its thread looks at the stop request at least every tenth of a second.
class TinyHttpServer {
public:
    TinyHttpServer()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener < 0 || bind(listener, (sockaddr *)&address, sizeof address) != 0 || listen(listener, 4) != 0 ||
            getsockname(listener, (sockaddr *)&address, &size) != 0)
            return;
        port = ntohs(address.sin_port);
        thread = std::thread([this] { Serve(); });
    }
    ~TinyHttpServer()
    {
        stop = true;
        if (thread.joinable()) thread.join();
        if (listener >= 0) close(listener);
    }
    int port = 0;

private:
    void Serve()
    {
        while (!stop) {
            pollfd p = {listener, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int client = accept(listener, nullptr, nullptr);
            if (client < 0) continue;
            std::string request;
            char buffer[1024];
            while (!stop && request.find("\r\n\r\n") == std::string::npos) {
                pollfd c = {client, POLLIN, 0};
                if (poll(&c, 1, 100) <= 0) continue;
                ssize_t n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, (size_t)n);
            }
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
            (void)!send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
            close(client);
        }
    }
    int listener = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
};

}  // namespace

// An error raised inside a script level that a command runs (an event handler, a
// callback, a coroutine) is reported at its own line and command, as in the main chunk,
// not at the line of the WaitEvent (or other command) that ran it; the error handler
// gets the same location.
TEST_F(IntegRunTest, ErrorInsideHandlersAndCallbacksNamesItsOwnLineAndCommand)
{
    TinyHttpServer server;
    ASSERT_GT(server.port, 0);
    const std::string adapter = std::string(" -REQUIREPLUGINS ") + Quote(std::string(LV_TESTADAPTER_DIR) + "/testadapter");
    struct Case {
        const char *kind;
        int line;
        const char *command;
        std::string options, environment;
    } cases[] = {
        {"main", 901, "LoadBrush", "", ""},
        {"timeout", 101, "LoadBrush", "", ""},
        {"interval", 201, "LoadBrush", "", ""},
        {"menu", 301, "LoadBrush", adapter + " -QUIET", "LVT_ADAPTER_INPUT='waitidle;menu boom 0'"},
        {"brush", 401, "LoadBrush", "", ""},
        {"download", 501, "LoadBrush", "-port " + std::to_string(server.port), ""},
        {"coroutine", 601, "LoadBrush", "", ""},
        {"foreach", 701, "LoadBrush", "", ""},
        {"unknown", 801, "<<unnamed>>", "", ""},
        // The time-out's location, left when the script caught its code, is not another
        // command's later.
        {"caught", 902, "LoadBrush", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string message =
            std::string(c.kind) == "unknown" ? "Function nosuchcommand() not found!" : "Cannot read file no-such.png !";
        std::string options = std::string("-kind ") + c.kind + " " + c.options;
        // The requester's text, on standard error without a window system.
        RunResult r = Run(kBin + "/lumivarra", "handlers", options, c.environment);
        EXPECT_EQ(r.err, message + "\nFile: handlers.lvs (current line: " + std::to_string(c.line) +
                             " - In function: " + c.command + ")\n");
        EXPECT_EQ(r.exitCode, 1);
        // Printed.
        r = Run(kBin + "/lumivarra", "handlers", options + " -PRINTERROR", c.environment);
        EXPECT_EQ(r.out, "\nhandlers.lvs:" + std::to_string(c.line) + ": " + message + "\n");
        EXPECT_EQ(r.exitCode, 1);
    }
    // The error handler runs once the code has left the time-out's function, and gets the
    // location inside it.
    RunResult r = Run(kBin + "/lumivarra", "handlers", "-kind errorhandler");
    EXPECT_EQ(r.out, "handler: 1045 LoadBrush 101\n");
    EXPECT_EQ(r.exitCode, 4);
}

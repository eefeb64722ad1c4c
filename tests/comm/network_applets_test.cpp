// Runtime processes running the assembled applets of network_fixtures/ through
// build/bin/lumivarra: a server and a client exchanging 4 MiB of every byte value in
// blocks and lines over 127.0.0.1 and 200 datagrams plus an empty one (both must end
// with exit code 0); a burst of 100,000 datagrams counted by a script's handler, and an
// unpaced one of 10,000 of 1 KiB that must arrive whole, also at a stopped runtime, and
// one of 100,000 of 1 KiB, past the runtime's hold, whose only loss is what the socket
// dropped and counted; and a runtime blocked in ReceiveData or in a connect that a
// termination signal ends within half a second.
#include "tests/stop_budget.h"
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "tests/comm/network_support.h"
#include "tests/comm/runtime_run.h"

namespace {

TEST(NetworkApplets, ServerAndClientExchangeBlocksLinesAndDatagrams)
{
    RuntimeRun server, client;
    ASSERT_TRUE(server.Start("server", {}));
    ASSERT_TRUE(server.WaitFor("\n", 20000)) << server.text;
    int tcp = 0, udp = 0;
    size_t at = server.text.find("PORT ");
    ASSERT_NE(at, std::string::npos) << server.text;
    ASSERT_EQ(sscanf(server.text.c_str() + at, "PORT %d %d", &tcp, &udp), 2) << server.text;

    // The empty datagram comes from here: SendUDPData refuses empty data.
    ASSERT_TRUE(SendEmptyDatagram(udp));

    ASSERT_TRUE(client.Start("client", {"-port", std::to_string(tcp), "-udp", std::to_string(udp)}));
    bool clientEnded = client.WaitEnd(120000);
    bool serverEnded = server.WaitEnd(clientEnded ? 20000 : 1);
    ASSERT_TRUE(clientEnded) << "client: " << client.text << "\nserver: " << server.text;
    EXPECT_TRUE(client.ExitedWith(0)) << client.status << ": " << client.text;
    ASSERT_TRUE(serverEnded) << server.text;
    EXPECT_TRUE(server.ExitedWith(0)) << server.status << ": " << server.text;
}

TEST(NetworkApplets, ATerminationSignalEndsABlockedWait)
{
    for (const char *step : {"receive", "connect"}) {
        SCOPED_TRACE(step);
        TestListener listener(0);
        int fillers[4];
        bool connect = std::string(step) == "connect";
        // A full accept queue: the runtime's connect hangs.
        for (int &f : fillers) f = connect ? StartLoopbackConnect(listener.port) : -1;
        RuntimeRun run;
        ASSERT_TRUE(run.Start("blocker", {"-port", std::to_string(listener.port), "-step", step}));
        ASSERT_TRUE(run.WaitFor("WAITING", 20000)) << run.text;
        int peer = connect ? -1 : listener.Accept();
        if (!connect) {
            ASSERT_GE(peer, 0);
        }
        // Give the runtime a moment to enter its wait; the signal ends it either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto start = std::chrono::steady_clock::now();
        kill(run.pid, SIGTERM);
        EXPECT_TRUE(run.WaitEnd(5000)) << run.text;
        EXPECT_LT(MillisecondsSince(start), kStopBudgetMs) << run.text;
        EXPECT_FALSE(run.ExitedWith(5)) << run.text;  // the wait did not simply end by itself
        if (peer >= 0) close(peer);
        for (int f : fillers)
            if (f >= 0) close(f);
    }
}

// What a burst to udpcount came to.
struct BurstResult {
    int received = -1;      // datagrams the script counted
    long dropped = -1;      // by the socket, -1 unknown
    double sendMs = 0;      // the send's time
    long long waitedNs = -1;  // the runtime's wait for a processor meanwhile, -1 unknown
};

// Starts udpcount, runs send(its UDP port) and then closes a connection to its server,
// which tells the runtime to count what is still waiting and end.
void RunUdpCount(const std::function<void(int)> &send, BurstResult *result, bool stopped = false)
{
    RuntimeRun run;
    ASSERT_TRUE(run.Start("udpcount", {}));
    ASSERT_TRUE(run.WaitFor("\n", 20000)) << run.text;
    int udp = 0, tcp = 0;
    size_t at = run.text.find("PORT ");
    ASSERT_NE(at, std::string::npos) << run.text;
    ASSERT_EQ(sscanf(run.text.c_str() + at, "PORT %d %d", &udp, &tcp), 2) << run.text;
    auto start = std::chrono::steady_clock::now();
    long long waitedBefore = RunQueueWaitNs(run.pid);
    // Stopped, the runtime's threads take nothing out of the socket until the burst is in.
    if (stopped) kill(run.pid, SIGSTOP);
    std::thread sender([&] { send(udp); });
    sender.join();
    if (stopped) kill(run.pid, SIGCONT);
    if (waitedBefore >= 0) result->waitedNs = RunQueueWaitNs(run.pid) - waitedBefore;
    result->sendMs = MillisecondsSince(start);
    result->dropped = KernelUdpDrops(udp);  // the sender is done: no more can come
    int control = StartLoopbackConnect(tcp);
    ASSERT_GE(control, 0);
    pollfd p = {control, POLLOUT, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    close(control);
    ASSERT_TRUE(run.WaitFor("COUNT ", 60000)) << run.text;
    ASSERT_TRUE(run.WaitEnd(20000)) << run.text;
    EXPECT_TRUE(run.ExitedWith(0)) << run.status << ": " << run.text;
    ASSERT_EQ(sscanf(run.text.c_str() + run.text.find("COUNT "), "COUNT %d", &result->received), 1) << run.text;
}

// 100,000 datagrams sent fast on 127.0.0.1 to a runtime whose OnReceiveUDPData handler
// reads one each: at least 95% reach the script (unsanitized), and every datagram the socket took in
// does (the socket's own drops are the only loss).
TEST(NetworkApplets, ABurstOfDatagramsReachesTheScript)
{
    const int total = 100000;
    BurstResult r;
    RunUdpCount([&](int port) { SendDatagramBurst(port, total); }, &r);
    std::printf("datagrams reaching the script: %d of %d (%.1f%%), dropped by the socket: %ld, sent in %.0f ms\n",
                r.received, total, 100.0 * r.received / total, r.dropped, r.sendMs);
    if (r.dropped >= 0) {
        EXPECT_EQ(r.received + r.dropped, total);
    }
    EXPECT_GE(r.received, BurstFloor(total, r.sendMs, r.waitedNs, "the runtime"));
}

// An unpaced burst of 10,000 datagrams of 1 KiB (10 MiB) reaches the handler whole: the
// runtime's network thread empties the socket as fast as it can, and the socket's buffer
// holds the burst whenever the thread is kept from its processor, here for the whole
// burst by stopping the runtime. Only a privileged process is given a buffer that large
// (the system's cap, net.core.rmem_max, binds the others): where a socket of this process
// cannot hold the burst either, what it holds is the floor.
TEST(NetworkApplets, AnUnpacedBurstOfKilobyteDatagramsArrivesWhole)
{
    const int total = 10000;
    int held = DatagramsASocketHolds(64 << 20, total, 1024);
    std::printf("a socket of this process holds %d of the burst unread\n", held);
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "runtime stopped during the burst" : "runtime running");
        BurstResult r;
        RunUdpCount([&](int port) { SendUnpacedBurst(port, total); }, &r, stopped);
        std::printf("1 KiB datagrams reaching the script%s: %d of %d, dropped by the socket: %ld, sent in %.0f ms\n",
                    stopped ? " (stopped during the burst)" : "", r.received, total, r.dropped, r.sendMs);
        if (held >= total) {
            EXPECT_EQ(r.received, total);
        } else {
            EXPECT_GE(r.received, held * 95 / 100);
        }
        if (r.dropped >= 0) {
            EXPECT_EQ(r.received + r.dropped, total);
        }
    }
}

// An unpaced burst of 100,000 datagrams of 1 KiB (100 MiB, three times the hold) to a
// script whose handler reads one each: the runtime stops reading while its hold is full,
// so the only loss is what the socket dropped and counted (the runtime once read on and
// dropped what did not fit, 17-66% of the burst, with the socket's count at 0).
TEST(NetworkApplets, ABurstPastTheHoldLosesOnlyWhatTheSocketCounts)
{
    const int total = 100000;
    BurstResult r;
    RunUdpCount([&](int port) { SendUnpacedBurst(port, total); }, &r);
    std::printf("1 KiB datagrams reaching the script: %d of %d, dropped by the socket: %ld, sent in %.0f ms\n",
                r.received, total, r.dropped, r.sendMs);
    ASSERT_GE(r.dropped, 0) << "the system's drop count of the socket";
    EXPECT_EQ(r.received + r.dropped, total);
}

}  // namespace

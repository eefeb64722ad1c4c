// The desktop dialogs and the display server, through the built runtime: the dialogs are
// shown by a helper process (the runtime started again), so the runtime's process never
// maps GTK; a helper that dies with the server alive answers the requester with an error
// and the run goes on; and a server killed while a requester starts or is open ends the
// run once, as a failed run: the report once, the error exit code given (7), the file it
// wrote whole and nothing left in its temporary folder, within about two seconds.
// Each run has its own private Xvfb; the sweep runs several at once.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/runtime/integ_run_util.h"
#include "tests/ui/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;
// LV_DIALOG_RUN_BIN points the runs at another build's runtime (an older one, to compare).
const std::string kBin = getenv("LV_DIALOG_RUN_BIN") ? getenv("LV_DIALOG_RUN_BIN") : LV_BIN_DIR;

void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool WaitFor(const std::function<bool()> &done, int seconds = 30)
{
    for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}


// A window (unless hidden), a buffered line in written.txt, a temporary file whose name is
// printed, the requester; once it answers, its code, then numbered lines, each number
// printed after its line was written, and a pause between them.
std::string AppletText(const char *call, bool window)
{
    return std::string(".line 5\n") + (window ? " getglobal r0 \"cls\"\n call r0 1 1\n" : "") +
           " getglobal r0 \"openfile\"\n loadk r1 1\n loadk r2 \"written.txt\"\n loadk r3 #MODE_WRITE\n"
           " call r0 4 1\n getglobal r0 \"writeline\"\n loadk r1 1\n loadk r2 \"before the dialog\"\n"
           " call r0 3 1\n getglobal r0 \"gettempfilename\"\n call r0 1 2\n"
           " getglobal r1 \"debugprint\"\n loadk r2 \"running\"\n move r3 r0\n call r1 3 1\n.line 10\n " +
           call +
           "\n getglobal r1 \"debugprint\"\n loadk r2 \"answered\"\n move r3 r0\n call r1 3 1\n"
           ".line 12\n loadk r0 0\nloop:\n add r0 r0 1\n getglobal r1 \"writeline\"\n loadk r2 1\n"
           " loadk r4 \"line \"\n move r5 r0\n loadk r6 \" written whole\"\n concat r3 r4 r6\n call r1 3 1\n"
           " getglobal r1 \"debugprint\"\n move r2 r0\n call r1 2 1\n getglobal r1 \"wait\"\n loadk r2 2\n"
           " call r1 2 1\n jmp loop\n return r0 1\n";
}

// One run of the runtime in its own folder (a copy of the applet, whose files are written
// beside it, and its temporary folder tmp/ inside), on its own X server, standard output
// and error into files.
struct lvDialogRun {
    std::string folder, display;
    pid_t xvfb = -1, runtime = -1;
    int status = -1;
    std::string Out() const { return ReadFile(folder + "/out"); }
    std::string Err() const { return ReadFile(folder + "/err"); }
};

bool StartRun(lvDialogRun *run, const std::string &applet, const std::vector<std::string> &extraEnvironment = {})
{
    mkdir((run->folder + "/tmp").c_str(), 0700);
    for (const char *name : {"/written.txt", "/out", "/err"}) unlink((run->folder + name).c_str());
    run->xvfb = StartXvfb(&run->display, "640x480x24");
    if (run->xvfb <= 0) return false;
    std::vector<std::string> variables = {"TMPDIR=" + run->folder + "/tmp", "DISPLAY=" + run->display,
                                          "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                                          "LV_GTK_MODULE=" + kBin + "/lv_gtkdialogs.so",
                                          "GSETTINGS_BACKEND=memory", "PATH=/usr/bin:/bin"};
    if (const char *home = getenv("HOME")) variables.push_back(std::string("HOME=") + home);
    for (const std::string &v : extraEnvironment) variables.push_back(v);
    std::vector<char *> envp;
    for (std::string &v : variables) envp.push_back(&v[0]);
    envp.push_back(nullptr);
    std::string program = kBin + "/lumivarra", out = run->folder + "/out", err = run->folder + "/err";
    // The applet's files are beside it: a copy in the run's folder.
    std::string folder = run->folder, code = "-ERRORCODE", seven = "7", appletCopy = run->folder + "/applet.lva";
    WriteFile(appletCopy, ReadFile(applet));
    char *argv[] = {&program[0], &appletCopy[0], &code[0], &seven[0], nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
            e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || o < 0 || e < 0 || chdir(folder.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    run->runtime = pid;
    return pid > 0;
}

// Waits for the runtime's end (killed after a minute): the seconds since `from`.
double WaitRun(lvDialogRun *run, Clock::time_point from)
{
    for (auto end = Clock::now() + std::chrono::seconds(60);;) {
        pid_t got = waitpid(run->runtime, &run->status, WNOHANG);
        if (got == run->runtime) break;
        if (Clock::now() > end) kill(run->runtime, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto ended = Clock::now();
    if (run->xvfb > 0) {
        kill(run->xvfb, SIGKILL);
        waitpid(run->xvfb, nullptr, 0);
        run->xvfb = -1;
    }
    return std::chrono::duration<double>(ended - from).count();
}

// Whether a window with this title is mapped on the run's server.
bool DialogShown(const lvDialogRun &run, const char *title)
{
    std::string command = "DISPLAY=" + run.display + " xwininfo -root -tree 2>/dev/null | grep -q '\"" + title + "\"'";
    return std::system(command.c_str()) == 0;
}

// The process ids of pid's children.
std::vector<pid_t> ChildrenOf(pid_t pid)
{
    std::vector<pid_t> children;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const std::string &task : ListDirectory(tasks)) {
        std::istringstream list(ReadFile(tasks + "/" + task + "/children"));
        for (pid_t child; list >> child;) children.push_back(child);
    }
    return children;
}

bool MapsGtk(pid_t pid)
{
    return ReadFile("/proc/" + std::to_string(pid) + "/maps").find("libgtk-3") != std::string::npos;
}

// What a run ended by the loss must show.
void ExpectEndedOnce(const lvDialogRun &run, double seconds)
{
    std::string errors = run.Err(), output = run.Out();
    ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status << "\n" << errors;
    EXPECT_EQ(WEXITSTATUS(run.status), 7) << errors;
    const std::string lost = "the connection to the display server was lost";
    size_t first = errors.find(lost);
    EXPECT_NE(first, std::string::npos) << errors;
    EXPECT_EQ(errors.find(lost, first + 1), std::string::npos) << "the run ended twice:\n" << errors;
    EXPECT_LT(seconds, 3.0) << "the run ended " << seconds << " s after the loss";
    EXPECT_EQ(errors.find("ThreadSanitizer"), std::string::npos) << errors;
    EXPECT_EQ(output.rfind("running ", 0), 0u) << output;
    ExpectLinesWrittenWhole(ReadFile(run.folder + "/written.txt"), output);
    std::vector<std::string> left = ListDirectory(run.folder + "/tmp");
    EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << (left.empty() ? "" : left[0]);
}

class DialogRunTest : public ::testing::Test {
protected:
    std::string work;

    void SetUp() override
    {
        if (access((kBin + "/lv_gtkdialogs.so").c_str(), R_OK) != 0) GTEST_SKIP() << "no GTK dialogs";
        if (std::system("command -v Xvfb >/dev/null && command -v xwininfo >/dev/null") != 0)
            GTEST_SKIP() << "Xvfb or xwininfo missing";
        char pattern[] = "/tmp/lv_dialogrun_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
    }
    void TearDown() override
    {
        if (!work.empty()) (void)std::system(("rm -rf " + Quote(work)).c_str());
    }

    std::string Applet(const std::string &name, const std::string &text)
    {
        std::string source = work + "/" + name + ".lvs", chunk = work + "/" + name + ".lvc",
                    applet = work + "/" + name + ".lva";
        WriteFile(source, text);
        std::string command = Quote(kBin + "/lvasm") + " " + Quote(source) + " -o " + Quote(chunk) + " && " +
                              Quote(kBin + "/lvlink") + " applet " + Quote(chunk) + " -o " + Quote(applet) +
                              " >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << name;
        return applet;
    }

    std::string NewFolder(const std::string &name)
    {
        std::string folder = work + "/" + name;
        mkdir(folder.c_str(), 0700);
        return folder;
    }
};

// Every requester, the server killed at moments spread over the first second after its
// call (the helper then starts, opens its display, builds the dialog or shows it) and once
// its dialog is on the screen. Runs go four at a time, each on its own server; how they
// ended is printed, counted for each requester.
TEST_F(DialogRunTest, LosingTheServerWhileEachRequesterStartsOrIsOpenEndsTheRunOnce)
{
    // scripts/dialog_loss_sweep.sh asks for every step of LV_DIALOG_SWEEP_STEP ms instead,
    // LV_DIALOG_SWEEP_JOBS runs at once.
    std::vector<int> delays = {0, 10, 25, 50, 80, 120, 170, 230, 300, 400, 520, 650, 800, 1000};
    if (const char *step = getenv("LV_DIALOG_SWEEP_STEP"); step && atoi(step) > 0) {
        delays.clear();
        for (int d = 0; d <= 1000; d += atoi(step)) delays.push_back(d);
    }
    const char *jobs = getenv("LV_DIALOG_SWEEP_JOBS");
    const int workerCount = jobs && atoi(jobs) > 0 ? atoi(jobs) : 4;
    const int kOpen = -1;
    struct Case {
        const lvRequesterCall *requester;
        std::string applet;
        int delay;
    };
    std::vector<Case> cases;
    for (const lvRequesterCall &r : kRequesterCalls) {
        std::string applet = Applet(std::string("start_") + r.name, AppletText(r.call, true));
        cases.push_back({&r, applet, kOpen});
        for (int delay : delays) cases.push_back({&r, applet, delay});
    }
    std::atomic<size_t> next{0};
    std::mutex failures;
    std::vector<std::string> failed;
    std::map<std::string, std::map<std::string, int>> ends;  // requester: how its runs ended, counted
    auto worker = [&](int index) {
        std::string folder = NewFolder("worker" + std::to_string(index));
        for (size_t i; (i = next++) < cases.size();) {
            const Case &c = cases[i];
            std::string name = std::string(c.requester->name) +
                               (c.delay == kOpen ? " killed while open" : " killed " + std::to_string(c.delay) + " ms after the call");
            lvDialogRun run;
            run.folder = folder;
            bool started = StartRun(&run, c.applet);
            bool called = started && WaitFor([&] { return run.Out().find('\n') != std::string::npos; });
            bool open = true;
            if (called && c.delay == kOpen) open = WaitFor([&] { return DialogShown(run, "Lost start"); });
            else if (called) std::this_thread::sleep_for(std::chrono::milliseconds(c.delay));
            auto killed = Clock::now();
            if (run.xvfb > 0) {
                kill(run.xvfb, SIGKILL);
                waitpid(run.xvfb, nullptr, 0);
                run.xvfb = -1;
            }
            double seconds = started ? WaitRun(&run, killed) : 0;
            // The checks are made here, on this thread, and any failure is kept by name.
            testing::TestPartResultArray results;
            {
                testing::ScopedFakeTestPartResultReporter reporter(
                    testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
                EXPECT_TRUE(started) << "Xvfb or the runtime did not start";
                EXPECT_TRUE(called) << "the run never reached the requester: " << run.Err();
                EXPECT_TRUE(open) << "the dialog never showed";
                if (started) ExpectEndedOnce(run, seconds);
            }
            {
                std::lock_guard<std::mutex> hold(failures);
                std::string end = !started                ? "not started"
                                  : WIFEXITED(run.status) ? "exit " + std::to_string(WEXITSTATUS(run.status))
                                  : WIFSIGNALED(run.status) ? "signal " + std::to_string(WTERMSIG(run.status))
                                                            : "?";
                ends[c.requester->name][end]++;
            }
            std::string messages;
            for (int k = 0; k < results.size(); k++)
                if (results.GetTestPartResult(k).failed()) messages += results.GetTestPartResult(k).message() + std::string("\n");
            if (!messages.empty()) {
                std::lock_guard<std::mutex> hold(failures);
                failed.push_back(name + ":\n" + messages);
            }
            (void)std::system(("rm -rf " + Quote(folder + "/tmp") + " " + Quote(folder + "/written.txt")).c_str());
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < workerCount; w++) workers.emplace_back(worker, w);
    for (std::thread &t : workers) t.join();
    for (const auto &r : ends) {
        std::printf("%-7s", r.first.c_str());
        for (const auto &e : r.second) std::printf("  %s: %d", e.first.c_str(), e.second);
        std::printf("\n");
    }
    std::string all;
    for (const std::string &f : failed) all += f;
    EXPECT_TRUE(failed.empty()) << failed.size() << " of " << cases.size() << " runs failed:\n" << all;
}

// A run with no window of its own has no connection to find the loss by: the helper's
// word that its connection broke ends the run, once, as the loss does.
TEST_F(DialogRunTest, ARunWithoutAWindowEndsOnTheHelpersWordOfTheLoss)
{
    for (const lvRequesterCall *r : {&kRequesterCalls[3], &kRequesterCalls[1]}) {
        SCOPED_TRACE(r->name);
        std::string applet = Applet(std::string("hidden_") + r->name, AppletText(r->call, false));
        lvDialogRun run;
        run.folder = NewFolder(std::string("hidden_") + r->name);
        ASSERT_TRUE(StartRun(&run, applet));
        ASSERT_TRUE(WaitFor([&] { return DialogShown(run, "Lost start"); })) << run.Err();
        auto killed = Clock::now();
        kill(run.xvfb, SIGKILL);
        waitpid(run.xvfb, nullptr, 0);
        run.xvfb = -1;
        ExpectEndedOnce(run, WaitRun(&run, killed));
    }
}

// While a dialog is shown the runtime's process maps no GTK library; its helper, a child
// of it, does. Killed (the server alive), the helper's death answers the requester with an
// error that names it, and the run goes on: its next dialog comes from a new helper.
TEST_F(DialogRunTest, TheHelperShowsTheDialogAndItsDeathIsAnErrorOfTheRequester)
{
    std::string applet = Applet(
        "killed_helper",
        ".line 5\n getglobal r0 \"cls\"\n call r0 1 1\n"
        " getglobal r0 \"stringrequest\"\n loadk r1 \"First dialog\"\n loadk r2 \"Body\"\n catchcall r0 3 2\n"
        " getglobal r1 \"debugprint\"\n loadk r2 \"first\"\n move r3 r0\n call r1 3 1\n"
        " getglobal r0 \"stringrequest\"\n loadk r1 \"Second dialog\"\n loadk r2 \"Body\"\n catchcall r0 3 2\n"
        " getglobal r1 \"debugprint\"\n loadk r2 \"second\"\n move r3 r0\n call r1 3 1\n"
        " getglobal r0 \"end\"\n loadk r1 5\n call r0 2 1\n return r0 1\n");
    lvDialogRun run;
    run.folder = NewFolder("killed");
    ASSERT_TRUE(StartRun(&run, applet));
    ASSERT_TRUE(WaitFor([&] { return DialogShown(run, "First dialog"); })) << run.Err();
    std::vector<pid_t> helpers = ChildrenOf(run.runtime);
    ASSERT_EQ(helpers.size(), 1u);
    EXPECT_FALSE(MapsGtk(run.runtime)) << "the runtime's process maps GTK";
    EXPECT_TRUE(MapsGtk(helpers[0])) << "the helper shows the dialog";
    kill(helpers[0], SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return DialogShown(run, "Second dialog"); })) << run.Out() << run.Err();
    EXPECT_FALSE(MapsGtk(run.runtime));
    // Answered by Escape as a user would (the dialog holds the keyboard).
    std::string key = "DISPLAY=" + run.display + " timeout 15 xdotool key Escape";
    if (std::system("command -v xdotool >/dev/null") == 0) (void)std::system(key.c_str());
    else kill(run.runtime, SIGTERM);
    WaitRun(&run, Clock::now());
    std::string output = run.Out(), errors = run.Err();
    EXPECT_NE(output.find("first 1579"), std::string::npos) << output;
    EXPECT_NE(errors.find("the dialog helper was ended by signal 9"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("display server was lost"), std::string::npos) << errors;
    if (std::system("command -v xdotool >/dev/null") == 0) {
        EXPECT_NE(output.find("second 0"), std::string::npos) << output;
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), 5) << errors;
    }
}

// The state letter of a process (R, S, T, Z...), 0 when there is no such process.
char ProcessState(pid_t pid)
{
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// A helper stopped (SIGSTOP) while its dialog shows never answers the stop's cancel: the
// run is not held by it. One SIGTERM ends the run with the signal's code and a report that
// names the helper that does not answer (it once blamed "a write nobody reads"), the
// helper is ended with it rather than left stopped, and the temporary folder is empty.
TEST_F(DialogRunTest, AStopWhileTheHelperIsStoppedNamesTheHelper)
{
    std::string applet = Applet("stopped_helper", AppletText(kRequesterCalls[3].call, true));
    lvDialogRun run;
    run.folder = NewFolder("stopped_helper");
    ASSERT_TRUE(StartRun(&run, applet));
    ASSERT_TRUE(WaitFor([&] { return DialogShown(run, "Lost start"); })) << run.Err();
    std::vector<pid_t> helpers = ChildrenOf(run.runtime);
    ASSERT_EQ(helpers.size(), 1u);
    const pid_t helper = helpers[0];
    kill(helper, SIGSTOP);
    ASSERT_TRUE(WaitFor([&] { return ProcessState(helper) == 'T'; }));
    auto stopped = Clock::now();
    kill(run.runtime, SIGTERM);
    double seconds = WaitRun(&run, stopped);
    std::string errors = run.Err();
    ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status << "\n" << errors;
    EXPECT_EQ(WEXITSTATUS(run.status), 128 + SIGTERM) << errors;
    // Half a second without progress, the ending's own steps, and a margin for a busy
    // machine.
    EXPECT_LT(seconds, 3.0) << errors;
    EXPECT_NE(errors.find("stopped by SIGTERM"), std::string::npos) << errors;
    EXPECT_NE(errors.find("waits for the dialog helper (process " + std::to_string(helper) + "), which does not answer"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("write"), std::string::npos) << errors;
    EXPECT_TRUE(WaitFor([&] { char state = ProcessState(helper); return state == 0 || state == 'Z'; }))
        << "the helper was left " << ProcessState(helper);
    std::vector<std::string> left = ListDirectory(run.folder + "/tmp");
    EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << (left.empty() ? "" : left[0]);
    if (ProcessState(helper) == 'T') kill(helper, SIGKILL);
}

// Without a window manager the file chooser, which asks for some 1100x820 of its own, opens
// within the screen's 640x480: its buttons can be reached with the mouse.
TEST_F(DialogRunTest, TheFileChooserFitsOnASmallScreenWithoutAWindowManager)
{
    std::string applet = Applet("small_screen", AppletText(kRequesterCalls[1].call, true));
    lvDialogRun run;
    run.folder = NewFolder("small_screen");
    ASSERT_TRUE(StartRun(&run, applet));
    ASSERT_TRUE(WaitFor([&] { return DialogShown(run, "Lost start"); })) << run.Err();
    // The tree's line of the dialog: 0x... "Lost start": (...)  WxH+X+Y  +X+Y
    std::string tree = "DISPLAY=" + run.display + " xwininfo -root -tree 2>/dev/null | grep '\"Lost start\"' > " +
                       Quote(run.folder + "/tree");
    int width = 0, height = 0, x = -1, y = -1;
    bool read = false;
    for (int i = 0; i < 20 && !read; i++) {  // GTK may size it once more as it is mapped
        (void)std::system(tree.c_str());
        std::string line = ReadFile(run.folder + "/tree");
        size_t paren = line.rfind(')');
        read = paren != std::string::npos &&
               std::sscanf(line.c_str() + paren + 1, " %dx%d+%d+%d", &width, &height, &x, &y) == 4;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(run.runtime, SIGTERM);
    WaitRun(&run, Clock::now());
    ASSERT_TRUE(read) << ReadFile(run.folder + "/tree");
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + width, 640) << width << "x" << height << "+" << x << "+" << y;
    EXPECT_LE(y + height, 480) << width << "x" << height << "+" << x << "+" << y;
}

// The resident memory of a process in kB (VmRSS), -1 when it cannot be read.
long ResidentKb(pid_t pid)
{
    std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// A thousand dialogs, text and file requesters in turn, each cancelled once it shows: the
// runtime's resident memory after them is where it was after the first hundred (each
// dialog once kept about a kilobyte of it, reachable but never given back).
TEST_F(DialogRunTest, AThousandDialogsLeaveTheRuntimesMemoryWhereItWas)
{
    if (access(LV_CANCEL_HOOK, R_OK) != 0) GTEST_SKIP() << "no hook library";
#if defined(LV_SANITIZED)
    // The checkers hold freed blocks back (the address checker's quarantine), so resident
    // memory grows with every block freed; the leak checker of that build covers what
    // this test would find.
    GTEST_SKIP() << "resident memory is the checker's in a checked build";
#endif
    const int kRounds = 550, kWarm = 50;  // two dialogs a round
    // The count in r0, below the calls' registers.
    std::string applet = Applet(
        "thousand", ".line 5\n getglobal r0 \"cls\"\n call r0 1 1\n loadk r0 0\nloop:\n add r0 r0 1\n"
                    " getglobal r1 \"stringrequest\"\n loadk r2 \"Cancelled text\"\n loadk r3 \"Body\"\n catchcall r1 3 2\n"
                    " getglobal r1 \"filerequest\"\n loadk r2 \"Cancelled file\"\n catchcall r1 2 2\n"
                    " getglobal r1 \"debugprint\"\n move r2 r0\n call r1 2 1\n lt 1 r0 " +
                        std::to_string(kRounds) +
                        "\n jmp loop\n getglobal r1 \"stringrequest\"\n loadk r2 \"Held\"\n loadk r3 \"Body\"\n"
                        " catchcall r1 3 2\n return r0 1\n");
    lvDialogRun run;
    run.folder = NewFolder("thousand");
    ASSERT_TRUE(StartRun(&run, applet, {std::string("LV_DIALOG_TEST_HOOK=") + LV_CANCEL_HOOK}));
    auto printed = [&](int n) { return run.Out().find("\n" + std::to_string(n) + "\n") != std::string::npos; };
    ASSERT_TRUE(WaitFor([&] { return printed(kWarm); }, 120)) << run.Out() << run.Err();
    long before = ResidentKb(run.runtime);
    bool held = WaitFor([&] { return DialogShown(run, "Held"); }, 900);
    long after = ResidentKb(run.runtime);
    kill(run.runtime, SIGTERM);
    WaitRun(&run, Clock::now());
    ASSERT_TRUE(held) << run.Out().substr(run.Out().size() > 200 ? run.Out().size() - 200 : 0) << run.Err();
    ASSERT_GT(before, 0);
    // Two hundred kilobytes is a fifth of what the thousand dialogs kept before.
    EXPECT_LT(after - before, 200) << "before " << before << " kB, after " << after << " kB";
    std::printf("resident memory after %d dialogs: %ld kB, after %d: %ld kB\n", 2 * kWarm, before, 2 * kRounds,
                after);
}

}  // namespace

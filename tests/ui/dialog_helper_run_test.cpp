// The desktop dialogs and the display server, through the built runtime: the dialogs are
// shown by a helper process (the runtime started again), so the runtime's process never
// maps GTK; a helper that dies with the server alive answers the requester with an error
// and the run goes on; and a server killed while a requester starts or is open ends the
// run once, as a failed run: the report once, the error exit code given (7), the file it
// wrote whole and nothing left in its temporary folder, within about two seconds.
// Each run has its own private Xvfb; the sweep runs several at once.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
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
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/runtime/integ_run_util.h"
#include "tests/stop_budget.h"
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

// With no window: the written.txt and temporary file of AppletText, then `rounds`
// rounds of the requester (its code printed after "answered"), a numbered line written
// and its number printed, and a pause of a tenth of a second; then the run ends with 0.
// The round's count is kept in a global: a call may use the registers above its own.
std::string HiddenRoundsText(const char *call, int rounds)
{
    return std::string(".line 5\n") +
           " getglobal r0 \"openfile\"\n loadk r1 1\n loadk r2 \"written.txt\"\n loadk r3 #MODE_WRITE\n"
           " call r0 4 1\n getglobal r0 \"writeline\"\n loadk r1 1\n loadk r2 \"before the dialog\"\n"
           " call r0 3 1\n getglobal r0 \"gettempfilename\"\n call r0 1 2\n"
           " getglobal r1 \"debugprint\"\n loadk r2 \"running\"\n move r3 r0\n call r1 3 1\n"
           " loadk r0 0\n setglobal r0 \"round\"\nloop:\n " +
           call +
           "\n getglobal r1 \"debugprint\"\n loadk r2 \"answered\"\n move r3 r0\n call r1 3 1\n"
           " getglobal r0 \"round\"\n add r0 r0 1\n setglobal r0 \"round\"\n"
           " getglobal r1 \"writeline\"\n loadk r2 1\n loadk r4 \"line \"\n move r5 r0\n"
           " loadk r6 \" written whole\"\n concat r3 r4 r6\n call r1 3 1\n"
           " getglobal r1 \"debugprint\"\n getglobal r2 \"round\"\n call r1 2 1\n"
           " getglobal r1 \"wait\"\n loadk r2 5\n call r1 2 1\n"
           " getglobal r0 \"round\"\n lt 1 r0 " + std::to_string(rounds) + "\n jmp loop\n"
           " loadk r0 0\n return r0 1\n";
}

// A window manager's stand-in through libX11 (ctypes): it owns WM_S0 and redirects the
// root's children's map requests to itself, says "managing", and at each request says
// "took" and maps nothing; with "goes" it then ends, and the request goes with it; with
// "late" it maps the window at its next request (as openbox does with one that came
// while it was starting, at the next event that reaches it).
const char kStandInManager[] = R"(import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
for name in ("XDefaultRootWindow", "XInternAtom", "XCreateSimpleWindow"):
    getattr(x, name).restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 4 + [ctypes.c_uint] + [ctypes.c_ulong] * 2
x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
owner = x.XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0)
x.XSetSelectionOwner(d, x.XInternAtom(d, b"WM_S0", 0), owner, 0)
x.XSelectInput(d, root, 1 << 20)
x.XSync(d, 0)
print("managing", flush=True)
event = ctypes.create_string_buffer(192)
taken = False
while True:
    x.XNextEvent(d, event)
    if int.from_bytes(event.raw[0:4], "little") == 20:
        print("took", flush=True)
        if sys.argv[1] == "goes":
            sys.exit(0)
        if sys.argv[1] == "late" and taken:
            x.XMapWindow(d, int.from_bytes(event.raw[40:48], "little"))
            x.XSync(d, 0)
        taken = True
)";

// Whether the window manager frames a window (libX11 through ctypes): a probe window is
// mapped, and mapped again after each second it stays unframed, until the manager has
// reparented it into a frame (exit 0). A manager names itself on the root window before it
// manages windows: a window mapped meanwhile stayed unmapped for good (openbox idle in its
// loop, the runtime's window a child of the root, no client listed), so that a run started
// at that sign waited for its window, and the dialog after it, past every bound.
const char kFramesAProbe[] = R"(import ctypes, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 4 + [ctypes.c_uint] + [ctypes.c_ulong] * 2
for name in ("XMapWindow", "XUnmapWindow", "XDestroyWindow"):
    getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XFree.argtypes = [ctypes.c_void_p]
x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.POINTER(ctypes.c_ulong)] * 2 + [ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_uint)]
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
probe = x.XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0)
def framed():
    r, parent, children, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p(), ctypes.c_uint()
    ok = x.XQueryTree(d, probe, ctypes.byref(r), ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
    if children.value:
        x.XFree(children)
    return ok and parent.value not in (0, root)
while not framed():
    x.XUnmapWindow(d, probe)
    x.XMapWindow(d, probe)
    x.XSync(d, 0)
    for _ in range(50):
        if framed():
            break
        time.sleep(0.02)
x.XDestroyWindow(d, probe)
x.XSync(d, 0)
)";

// One run of the runtime in its own folder (a copy of the applet, whose files are written
// beside it, and its temporary folder tmp/ inside), on its own X server, standard output
// and error into files.
struct lvDialogRun {
    std::string folder, display;
    pid_t xvfb = -1, runtime = -1, wm = -1;
    int status = -1;
    std::string tool;      // a linked tool run in place of the runtime and the applet
    bool openbox = false;  // the server's windows managed by openbox
    // Or by a stand-in that takes the map requests: "goes" ends at the first one, "late"
    // maps at the second, "keeps" never maps (kStandInManager).
    std::string standIn;
    std::string screen = "640x480x24";
    // Standard output and error into one pipe (as `lumivarra x | cat` runs it), read by
    // the test from output; the files stay empty then.
    bool piped = false;
    int output = -1;
    std::string Out() const { return ReadFile(folder + "/out"); }
    std::string Err() const { return ReadFile(folder + "/err"); }
};

bool StartRun(lvDialogRun *run, const std::string &applet, const std::vector<std::string> &extraEnvironment = {})
{
    mkdir((run->folder + "/tmp").c_str(), 0700);
    for (const char *name : {"/written.txt", "/out", "/err"}) unlink((run->folder + name).c_str());
    // Servers take the first free number, and a killed server's is free at once: the
    // run's own is far above those, so that no other test's server takes it after the
    // kill, where the run would find a server again.
    static std::atomic<unsigned> next{(unsigned)getpid() * 7919u};
    for (int tries = 0; tries < 20 && run->xvfb <= 0; tries++) {
        unsigned n = next.fetch_add(7919u);
        run->xvfb = StartXvfb(&run->display, run->screen.c_str(), 300 + (int)((n ^ (n >> 9)) % 600));
    }
    if (run->xvfb <= 0) return false;
    if (!run->standIn.empty()) {
        WriteFile(run->folder + "/manager.py", kStandInManager);
        run->wm = fork();
        if (run->wm == 0) {
            int devnull = open("/dev/null", O_RDWR), said = open((run->folder + "/manager").c_str(),
                                                                 O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(devnull, 0);
            dup2(said, 1);
            dup2(devnull, 2);
            setenv("DISPLAY", run->display.c_str(), 1);
            execlp("python3", "python3", (run->folder + "/manager.py").c_str(), run->standIn.c_str(), (char *)nullptr);
            _exit(127);
        }
        if (run->wm < 0 || !WaitFor([&] { return ReadFile(run->folder + "/manager").find("managing") == 0; }, 180))
            return false;
    }
    if (run->openbox) {
        // Managing windows from the moment it names itself on the root window.
        run->wm = fork();
        if (run->wm == 0) {
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            setenv("DISPLAY", run->display.c_str(), 1);
            execlp("openbox", "openbox", "--sm-disable", (char *)nullptr);
            _exit(127);
        }
        // Judged by its sign, not by a time: openbox starts slowly on a busy machine. The sign
        // is a window it framed (kFramesAProbe); the run's limit ends a probe that never is.
        WriteFile(run->folder + "/probe.py", kFramesAProbe);
        std::string probe = "DISPLAY=" + run->display + " timeout 180 python3 " + Quote(run->folder + "/probe.py");
        if (run->wm < 0 || std::system(probe.c_str()) != 0) return false;
    }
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
    if (!run->tool.empty()) argv[0] = &run->tool[0], argv[1] = nullptr;
    int ends[2] = {-1, -1};
    if (run->piped && pipe2(ends, O_CLOEXEC) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
            e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || o < 0 || e < 0 || chdir(folder.c_str()) != 0) _exit(126);
        if (ends[1] >= 0) o = e = ends[1];
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    if (ends[1] >= 0) close(ends[1]);
    run->output = ends[0];
    run->runtime = pid;
    return pid > 0;
}

// Kills the run's X server and waits for its end: the moment it was killed.
Clock::time_point KillServer(lvDialogRun *run)
{
    auto killed = Clock::now();
    if (run->xvfb > 0) {
        KillXvfb(run->xvfb, run->display);
        run->xvfb = -1;
    }
    return killed;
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
    if (run->wm > 0) {
        kill(run->wm, SIGKILL);
        waitpid(run->wm, nullptr, 0);
        run->wm = -1;
    }
    KillServer(run);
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

// What the run left in its temporary folder: nothing of its own. The race checker of a
// checked build keeps a file of its own there while the process runs (tsan.rodata.PID),
// which is not the runtime's.
void ExpectTemporaryFolderEmpty(const lvDialogRun &run)
{
    std::vector<std::string> left;
    for (const std::string &name : ListDirectory(run.folder + "/tmp"))
        if (name.rfind("tsan.", 0) != 0) left.push_back(name);
    EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << (left.empty() ? "" : left[0]);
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
    // A run without a window of its own waits for the helper's word while the helper is
    // still starting GTK, which on a busy machine takes seconds: what is checked is that the
    // run ends, not how fast (a run that went on was stopped by the test after a minute).
    EXPECT_LT(seconds, 30.0) << "the run ended " << seconds << " s after the loss\n" << errors;
    EXPECT_EQ(errors.find("ThreadSanitizer"), std::string::npos) << errors;
    // The report is the only one: the helper ends without a word of its own (no abort of
    // a C++ teardown on its toolkit's thread), and its end is no requester's error.
    for (const char *other : {"terminate called", "dialog helper", "could not open the display"})
        EXPECT_EQ(errors.find(other), std::string::npos) << errors;
    EXPECT_EQ(output.rfind("running ", 0), 0u) << output;
    ExpectLinesWrittenWhole(ReadFile(run.folder + "/written.txt"), output);
    ExpectTemporaryFolderEmpty(run);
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

    // linkOptions: "--hidden" for a program with no window of its own.
    std::string Applet(const std::string &name, const std::string &text, const std::string &linkOptions = "")
    {
        std::string source = work + "/" + name + ".lvs", chunk = work + "/" + name + ".lvc",
                    applet = work + "/" + name + ".lva";
        WriteFile(source, text);
        std::string command = Quote(kBin + "/lvasm") + " " + Quote(source) + " -o " + Quote(chunk) + " && " +
                              Quote(kBin + "/lvlink") + " applet " + linkOptions + " " + Quote(chunk) + " -o " +
                              Quote(applet) + " >/dev/null";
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

// One run of a sweep: a name, the requester whose runs it is counted with, and what
// runs it in a worker's folder and checks it there (on the worker's thread): how the
// run ended ("exit 7").
struct lvSweepCase {
    std::string name, group;
    std::function<std::string(const std::string &folder)> run;
};

// How a run ended, for the counts.
std::string HowItEnded(const lvDialogRun &run, bool started)
{
    return !started                   ? "not started"
           : WIFEXITED(run.status)   ? "exit " + std::to_string(WEXITSTATUS(run.status))
           : WIFSIGNALED(run.status) ? "signal " + std::to_string(WTERMSIG(run.status))
                                     : "?";
}

// One run of a sweep in folder: the server killed delayMs after the run comes to the
// moment reached() tells, then the run's end checked as the loss's end (after() adds
// checks of its own once the run ended): how it ended.
std::string KillAfter(const std::string &folder, const std::string &applet, const std::vector<std::string> &environment,
                      const std::string &moment, const std::function<bool(const lvDialogRun &)> &reached, int delayMs,
                      const std::function<void(const lvDialogRun &)> &after = nullptr)
{
    lvDialogRun run;
    run.folder = folder;
    bool started = StartRun(&run, applet, environment);
    // The moment is waited for by its sign, not by a time: a checked build's helper takes
    // its dialog up on the screen in tens of seconds on a busy machine.
    bool marked = started && WaitFor([&] { return reached(run); }, 180);
    if (marked) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    auto killed = KillServer(&run);
    double seconds = started ? WaitRun(&run, killed) : 0;
    EXPECT_TRUE(started) << "Xvfb or the runtime did not start";
    EXPECT_TRUE(marked) << "the run never came to " << moment << ": " << run.Out() << run.Err();
    if (after && marked) after(run);
    if (started) ExpectEndedOnce(run, seconds);
    return HowItEnded(run, started);
}

// Runs the cases (those LV_DIALOG_SWEEP_ONLY names), LV_DIALOG_SWEEP_JOBS (4) at once, each worker in a folder of its own
// under work; prints how the runs of each group ended, counted, and fails with every
// failed run by name.
void Sweep(std::vector<lvSweepCase> cases, const std::string &work)
{
    // LV_DIALOG_SWEEP_ONLY: the cases whose name holds it (to look at one kind of run).
    if (const char *only = getenv("LV_DIALOG_SWEEP_ONLY"); only && *only)
        for (size_t i = cases.size(); i-- > 0;)
            if (cases[i].name.find(only) == std::string::npos) cases.erase(cases.begin() + (long)i);
    const char *jobs = getenv("LV_DIALOG_SWEEP_JOBS");
    const int workerCount = jobs && atoi(jobs) > 0 ? atoi(jobs) : 4;
    std::atomic<size_t> next{0};
    std::mutex failures;
    std::vector<std::string> failed;
    std::map<std::string, std::map<std::string, int>> ends;  // group: how its runs ended, counted
    auto worker = [&](int index) {
        std::string folder = work + "/worker" + std::to_string(index);
        mkdir(folder.c_str(), 0700);
        for (size_t i; (i = next++) < cases.size();) {
            const lvSweepCase &c = cases[i];
            // The checks are made here, on this thread, and any failure is kept by name.
            testing::TestPartResultArray results;
            std::string end;
            {
                testing::ScopedFakeTestPartResultReporter reporter(
                    testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
                end = c.run(folder);
            }
            std::string messages;
            for (int k = 0; k < results.size(); k++)
                if (results.GetTestPartResult(k).failed()) messages += results.GetTestPartResult(k).message() + std::string("\n");
            {
                std::lock_guard<std::mutex> hold(failures);
                ends[c.group][end]++;
                if (!messages.empty()) failed.push_back(c.name + ":\n" + messages);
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
    const int kOpen = -1;
    std::vector<lvSweepCase> cases;
    for (const lvRequesterCall &r : kRequesterCalls) {
        std::string applet = Applet(std::string("start_") + r.name, AppletText(r.call, true));
        std::vector<int> moments = {kOpen};
        moments.insert(moments.end(), delays.begin(), delays.end());
        for (int delay : moments) {
            std::string name = std::string(r.name) + (delay == kOpen ? " killed while open"
                                                                     : " killed " + std::to_string(delay) + " ms after the call");
            cases.push_back({name, r.name, [applet, delay](const std::string &folder) {
                                 // The call (its line printed), or its dialog on the screen.
                                 return KillAfter(
                                     folder, applet, {}, delay == kOpen ? "the dialog shown" : "the requester",
                                     [delay](const lvDialogRun &run) {
                                         return run.Out().find('\n') != std::string::npos &&
                                                (delay != kOpen || DialogShown(run, "Lost start"));
                                     },
                                     delay == kOpen ? 0 : delay);
                             }});
        }
    }
    Sweep(cases, work);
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
        auto killed = KillServer(&run);
        ExpectEndedOnce(run, WaitRun(&run, killed));
    }
}

// The helper of a run: the runtime's one child (0 while none runs).
pid_t HelperOf(pid_t runtime)
{
    std::vector<pid_t> children = ChildrenOf(runtime);
    return children.empty() ? 0 : children[0];
}

// A program linked with no window of its own has no connection to find the loss by, and
// its helper may end before it says a word, or say it while no dialog waits. The server
// killed between two dialogs (the dialogs answered at once, a tenth of a second apart),
// at moments spread over the helper's start (it loads GTK, opens its display, builds
// the first dialog), and after a run's only dialog: every run ends on the loss as a run
// with a window does (the error exit code given, the report once and alone, the file
// whole), the one that shows no more dialogs too.
TEST_F(DialogRunTest, AHiddenRunEndsOnTheLossBetweenDialogsAndWhileTheHelperStarts)
{
    if (access(LV_CANCEL_HOOK, R_OK) != 0) GTEST_SKIP() << "no hook library";
    const std::vector<std::string> hook = {std::string("LV_DIALOG_TEST_HOOK=") + LV_CANCEL_HOOK};
    struct Moment {
        const char *after;  // what the delay counts from
        bool lastDialog;    // the run's only dialog: lines written for ever after it
        std::vector<int> delays;
    };
    const Moment moments[] = {
        {"the first answer", false, {0, 15, 30, 45, 60, 75, 90}},
        {"the helper's start", false, {0, 2, 5, 10, 20, 35, 50, 75, 100, 150, 200, 300}},
        {"the only answer", true, {0, 50, 200}},
    };
    std::vector<lvSweepCase> cases;
    for (const lvRequesterCall *r : {&kRequesterCalls[3], &kRequesterCalls[1]}) {
        // Rounds for a minute and more: the test may see its mark late on a busy machine, and
        // a kill that came after a short run's last dialog would find the run ended by itself.
        std::string rounds = Applet(std::string("rounds_") + r->name, HiddenRoundsText(r->call, 600), "--hidden");
        std::string once = Applet(std::string("once_") + r->name, AppletText(r->call, false), "--hidden");
        for (const Moment &m : moments)
            for (int delay : m.delays) {
                std::string after = m.after, applet = m.lastDialog ? once : rounds;
                cases.push_back({std::string(r->name) + " killed " + std::to_string(delay) + " ms after " + after, r->name,
                                 [applet, after, delay, hook](const std::string &folder) {
                                     return KillAfter(
                                         folder, applet, hook, after,
                                         [after](const lvDialogRun &run) {
                                             return after == "the helper's start" ? HelperOf(run.runtime) > 0
                                                    : after == "the only answer"
                                                        ? run.Out().find("answered ") != std::string::npos
                                                        : run.Out().find("\n1\n") != std::string::npos;
                                         },
                                         delay);
                                 }});
            }
    }
    Sweep(cases, work);
}

// The server killed while the helper's GTK starts (from the moment the helper maps the
// library on, at moments a few milliseconds apart), with a window of the run's own and
// without: the helper ends without a word of its own (no "terminate called", no abort,
// no race report) and the run's report is the only one. LV_DIALOG_START_KILLS (24) sets
// the number of runs; scripts/dialog_loss_sweep.sh asks for hundreds.
TEST_F(DialogRunTest, TheHelperEndsQuietlyWhenTheServerIsLostAsGtkStarts)
{
    const char *asked = getenv("LV_DIALOG_START_KILLS");
    const int kills = asked && atoi(asked) > 0 ? atoi(asked) : 24;
    const std::string applets[] = {Applet("gtk_start_window", AppletText(kRequesterCalls[3].call, true)),
                                   Applet("gtk_start_hidden", AppletText(kRequesterCalls[3].call, false), "--hidden")};
    std::vector<lvSweepCase> cases;
    for (int i = 0; i < kills; i++) {
        int delay = (i / 2) * 3 % 150;  // every 3 ms over GTK's start, then again
        const std::string &applet = applets[i % 2];
        const char *kind = i % 2 ? "hidden" : "window";
        cases.push_back({std::string(kind) + " killed " + std::to_string(delay) + " ms into GTK's start", kind,
                         [applet, delay](const std::string &folder) {
                             pid_t helper = 0;
                             return KillAfter(
                                 folder, applet, {}, "GTK loaded by the helper",
                                 [&helper](const lvDialogRun &run) {
                                     helper = HelperOf(run.runtime);
                                     return helper > 0 && MapsGtk(helper);
                                 },
                                 delay,
                                 [&helper](const lvDialogRun &) {
                                     // What the helper writes as it ends comes after the runtime's end.
                                     EXPECT_TRUE(WaitFor([&] { return kill(helper, 0) != 0; }, 10))
                                         << "the helper outlived the run";
                                 });
                         }});
    }
    Sweep(cases, work);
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
    // What the toolkit starts from the helper does not inherit its channel to the runtime.
    std::string channel = ReadFile("/proc/" + std::to_string(helpers[0]) + "/fdinfo/3");
    size_t flags = channel.find("flags:");
    ASSERT_NE(flags, std::string::npos) << channel;
    EXPECT_TRUE(std::stoul(channel.substr(flags + 6), nullptr, 8) & O_CLOEXEC) << channel;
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
    ExpectTemporaryFolderEmpty(run);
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

// What a command says on the run's server (its standard output).
std::string OnServer(const lvDialogRun &run, const std::string &command)
{
    std::string out = run.folder + "/said";
    (void)std::system(("DISPLAY=" + run.display + " sh -c " + Quote(command) + " >" + Quote(out) + " 2>/dev/null").c_str());
    return ReadFile(out);
}

// The X window id of the window titled title on the run's server ("" when none is).
std::string WindowId(const lvDialogRun &run, const std::string &title)
{
    std::string id = OnServer(run, "xwininfo -root -tree | sed -n 's/^ *\\(0x[0-9a-f]*\\) \"" + title + "\".*/\\1/p' | head -1");
    while (!id.empty() && std::isspace((unsigned char)id.back())) id.pop_back();
    return id;
}

// The first text of a process's command line (its argv[0]).
std::string ProgramNameOf(pid_t pid)
{
    std::string line = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    return line.substr(0, line.find('\0'));
}

// The dialogs are the applet's: their windows carry the WM_CLASS its own window does, read
// with xprop (so that a window manager groups them with it, and rules written for its
// class find them), and the helper that shows them goes by the runtime's name in
// /proc/PID/comm and argv[0], where it went by "exe" and "/proc/self/exe". Run by the
// runtime and as a linked one-file tool of a name of its own.
TEST_F(DialogRunTest, TheDialogsCarryTheAppletsClassAndTheHelperTheRuntimesName)
{
    if (std::system("command -v xprop >/dev/null") != 0) GTEST_SKIP() << "no xprop";
    std::string applet = Applet("quiz", ".line 5\n getglobal r0 \"setdisplayattributes\"\n newtable r1 0 1\n"
                                        " settable r1 \"title\" \"Quiz window\"\n call r0 2 1\n"
                                        " getglobal r0 \"cls\"\n call r0 1 1\n"
                                        " getglobal r0 \"stringrequest\"\n loadk r1 \"Held\"\n loadk r2 \"Body\"\n"
                                        " catchcall r0 3 2\n return r0 1\n");
    std::string tool = NewFolder("tool") + "/quiz";
    ASSERT_EQ(std::system((Quote(kBin + "/lvlink") + " link " + Quote(kBin + "/lumivarra") + " " +
                           Quote(work + "/quiz.lva") + " -o " + Quote(tool) + " >/dev/null")
                              .c_str()),
              0);
    for (const std::string &program : {std::string(), tool}) {
        SCOPED_TRACE(program.empty() ? "run by the runtime" : "a linked tool");
        lvDialogRun run;
        run.folder = NewFolder(program.empty() ? "by_runtime" : "by_tool");
        run.tool = program;
        ASSERT_TRUE(StartRun(&run, applet));
        bool shown = WaitFor([&] { return DialogShown(run, "Held") && DialogShown(run, "Quiz window"); });
        std::string dialogClass = OnServer(run, "xprop -id " + WindowId(run, "Held") + " WM_CLASS"),
                    windowClass = OnServer(run, "xprop -id " + WindowId(run, "Quiz window") + " WM_CLASS");
        std::vector<pid_t> helpers = ChildrenOf(run.runtime);
        std::string runtimeName = ReadFile("/proc/" + std::to_string(run.runtime) + "/comm"),
                    helperName = helpers.size() == 1 ? ReadFile("/proc/" + std::to_string(helpers[0]) + "/comm") : "",
                    runtimeArgument = ProgramNameOf(run.runtime),
                    helperArgument = helpers.size() == 1 ? ProgramNameOf(helpers[0]) : "";
        kill(run.runtime, SIGTERM);
        WaitRun(&run, Clock::now());
        ASSERT_TRUE(shown) << run.Err();
        EXPECT_NE(windowClass.find("WM_CLASS(STRING) = "), std::string::npos) << windowClass;
        EXPECT_EQ(dialogClass, windowClass);
        if (!program.empty()) {
            EXPECT_EQ(windowClass, "WM_CLASS(STRING) = \"quiz\", \"lumivarra\"\n");
        }
        ASSERT_EQ(helpers.size(), 1u);
        EXPECT_EQ(helperName, runtimeName);
        EXPECT_EQ(runtimeName, program.empty() ? "lumivarra\n" : "quiz\n");
        EXPECT_EQ(helperArgument, runtimeArgument.substr(runtimeArgument.find_last_of('/') + 1));
    }
}

// The number of windows titled title on the run's server.
int WindowsTitled(const lvDialogRun &run, const std::string &title)
{
    return std::atoi(OnServer(run, "xwininfo -root -tree | grep -c '\"" + title + "\"'").c_str());
}

// An open file dialog answers with a file that is there: a name typed into its location
// field (Ctrl+L) of a file that does not exist is refused with a note and the dialog stays
// open (it answered 0 and the typed path); a file that exists is then taken. Under
// openbox, as a user types it.
TEST_F(DialogRunTest, AnOpenFileDialogRefusesATypedFileThatDoesNotExist)
{
    if (std::system("(command -v openbox && command -v xdotool && command -v xprop) >/dev/null") != 0)
        GTEST_SKIP() << "no openbox, xdotool or xprop";
    std::string files = NewFolder("pick_files");
    WriteFile(files + "/present.txt", "here\n");
    std::string applet = Applet("pick", ".line 5\n getglobal r0 \"cls\"\n call r0 1 1\n"
                                        " getglobal r0 \"filerequest\"\n loadk r1 \"Pick\"\n newtable r2 0 2\n"
                                        " settable r2 \"path\" \"" + files + "\"\n settable r2 \"mode\" 0\n"
                                        " catchcall r0 3 3\n getglobal r2 \"debugprint\"\n loadk r3 \"answered\"\n"
                                        " move r4 r0\n move r5 r1\n call r2 4 1\n return r0 1\n");
    lvDialogRun run;
    run.folder = NewFolder("pick");
    run.openbox = true;
    ASSERT_TRUE(StartRun(&run, applet));
    auto typeName = [&](const std::string &name) {
        // The location field takes the name in place of what it held.
        std::string keys = "xdotool key --delay 50 ctrl+l ctrl+a && xdotool type --delay 20 " + Quote(name) +
                           " && sleep 0.3 && xdotool key Return";
        (void)OnServer(run, keys);
    };
    // Keys go to the window with the focus: typed while the dialog is still being mapped
    // (it is in the window tree before), they were lost on a loaded machine.
    auto focused = [&] {
        return OnServer(run, "xdotool getwindowfocus getwindowname").find("Pick") != std::string::npos;
    };
    bool shown = WaitFor([&] { return DialogShown(run, "Pick") && focused(); }, 180), noted = false, closed = false;
    if (shown) {
        typeName(files + "/no-such-file.txt");
        // The note stands over the dialog, titled as it is; Return closes it.
        noted = WaitFor([&] { return WindowsTitled(run, "Pick") == 2; }, 60);
        (void)OnServer(run, "xdotool key Return");
        closed = WaitFor([&] { return WindowsTitled(run, "Pick") == 1; }, 60);
    }
    std::string before = run.Out();
    if (shown && closed && WaitFor(focused, 60)) typeName(files + "/present.txt");
    bool answered = WaitFor([&] { return run.Out().find("answered") != std::string::npos; }, 60);
    if (!answered) kill(run.runtime, SIGTERM);
    WaitRun(&run, Clock::now());
    ASSERT_TRUE(shown) << run.Err();
    EXPECT_TRUE(noted) << "no note of the missing file";
    EXPECT_TRUE(closed) << "the note or the dialog did not stay as it should";
    EXPECT_EQ(before, "") << "answered with a file that is not there";
    EXPECT_EQ(run.Out(), "answered 0 " + files + "/present.txt\n") << run.Err();
}

// A window manager that takes a new window's map request and goes without mapping it
// takes the request with it: the runtime's window then waited for its mapping for good
// (SDL waits for it without a bound). It is now mapped by the server itself, and the run
// goes on and ends. One that leaves the first request unhandled maps the window at the
// runtime's next. One that keeps every request and never maps holds the window unshown,
// and a stop still ends the run.
TEST_F(DialogRunTest, AWindowManagerThatNeverMapsTheWindowDoesNotHoldTheRun)
{
    if (std::system("python3 -c 'import ctypes' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    std::string applet = Applet("unmapped", ".line 5\n getglobal r0 \"cls\"\n call r0 1 1\n"
                                            " getglobal r0 \"debugprint\"\n loadk r1 \"shown\"\n call r0 2 1\n"
                                            " getglobal r0 \"wait\"\n loadk r1 1\n call r0 2 1\n return r0 1\n");
    for (const char *standIn : {"goes", "late", "keeps"}) {
        SCOPED_TRACE(standIn);
        const bool endsByItself = std::string(standIn) != "keeps";
        lvDialogRun run;
        run.folder = NewFolder(std::string("unmapped_") + standIn);
        run.standIn = standIn;
        ASSERT_TRUE(StartRun(&run, applet));
        // The window asked to be mapped: the stand-in has the request.
        bool took = WaitFor([&] { return ReadFile(run.folder + "/manager").find("took") != std::string::npos; }, 180);
        bool ended = false;
        if (endsByItself) {
            // A run that goes on ends by itself (a zombie here); one that hangs is killed by WaitRun.
            ended = WaitFor([&] {
                std::string stat = ReadFile("/proc/" + std::to_string(run.runtime) + "/stat");
                return stat.find(") Z") != std::string::npos;
            }, 180);
        } else {
            kill(run.runtime, SIGTERM);
        }
        WaitRun(&run, Clock::now());
        ASSERT_TRUE(took) << ReadFile(run.folder + "/manager") << run.Err();
        if (endsByItself) {
            EXPECT_TRUE(ended) << "the run waited for the window's mapping: " << run.Out() << run.Err();
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << " " << run.Err();
            EXPECT_EQ(run.Out(), "shown\n") << run.Err();
        } else {
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 128 + SIGTERM) << run.status << " "
                                                                                           << run.Err();
            EXPECT_EQ(run.Out(), "") << run.Err();
        }
    }
}

// Where a window lies on the screen with the frame a window manager put round it.
struct lvFramedWindow {
    bool read = false, framed = false;
    int x = 0, y = 0, width = 0, height = 0;  // the frame's outer edges (the inside without one)
    int insideX = 0, insideY = 0, insideWidth = 0, insideHeight = 0;
};

lvFramedWindow FramedWindow(const lvDialogRun &run, const std::string &title)
{
    lvFramedWindow w;
    std::string id = WindowId(run, title);
    if (id.empty()) return w;
    std::string info = OnServer(run, "xwininfo -id " + id), extents = OnServer(run, "xprop -id " + id + " _NET_FRAME_EXTENTS");
    auto field = [&](const char *label, int *value) {
        size_t at = info.find(label);
        if (at != std::string::npos) *value = std::atoi(info.c_str() + at + std::strlen(label));
        return at != std::string::npos;
    };
    w.read = field("Absolute upper-left X:", &w.insideX) && field("Absolute upper-left Y:", &w.insideY) &&
             field("Width:", &w.insideWidth) && field("Height:", &w.insideHeight);
    int left = 0, right = 0, top = 0, bottom = 0;
    size_t equals = extents.find("= ");
    w.framed = equals != std::string::npos &&
               std::sscanf(extents.c_str() + equals + 2, "%d, %d, %d, %d", &left, &right, &top, &bottom) == 4;
    w.x = w.insideX - left;
    w.y = w.insideY - top;
    w.width = w.insideWidth + left + right;
    w.height = w.insideHeight + top + bottom;
    return w;
}

// Where a dialog of this extent opens over its window's inside on one axis: centred,
// moved onto the screen where it would reach past an edge.
int CentredOver(int insideStart, int insideSize, int size, int screen)
{
    return std::max(0, std::min(insideStart + (insideSize - size) / 2, screen - size));
}

// The applet of AppletText with its window titled "Parent window" and the call made after
// setup (which leaves the arguments in registers from r5 up).
std::string ParentedAppletText(const std::string &setup, const std::string &call)
{
    std::string text = AppletText((setup + call).c_str(), true);
    const std::string cls = " getglobal r0 \"cls\"\n";
    text.replace(text.find(cls), 0, " getglobal r0 \"setdisplayattributes\"\n newtable r1 0 1\n"
                                    " settable r1 \"title\" \"Parent window\"\n call r0 2 1\n");
    return text;
}

// Every requester, and the message and text dialogs with long bodies and many or long
// buttons, on a screen of 640x480 under openbox and without a window manager, and on a
// desktop scaled twice (GDK_SCALE=2, a screen of 1280x960: the same room): each lies on the
// screen whole, with its frame, centred over its window. The font chooser, which asked for
// 480 at least, ran off the screen's bottom under openbox's title bar; eight buttons made a
// message box of 952 wide, an unwrapped paragraph a text dialog of 12,052, 80 lines one of
// 1,456 high; two buttons of 2,047 bytes a window past X's 32,767, drawn black, and a body
// of 65,536 bytes with no space a sliver of 16 pixels; on the scaled desktop every dialog
// with a window landed in the screen's far corner.
TEST_F(DialogRunTest, EveryRequesterFitsASmallScreenWithOrWithoutAWindowManager)
{
    bool haveOpenbox = std::system("(command -v openbox && command -v xprop) >/dev/null") == 0;
    auto repeated = [](int into, const char *text, int count) {
        // Called above the registers it fills, which a call may overwrite from its own up.
        return std::string(" getglobal r9 \"repeatstr\"\n loadk r10 \"") + text + "\"\n loadk r11 " +
               std::to_string(count) + "\n call r9 3 2\n move r" + std::to_string(into) + " r9\n";
    };
    const std::string system = "getglobal r0 \"systemrequest\"\n loadk r1 \"Lost start\"\n",
                      string = "getglobal r0 \"stringrequest\"\n loadk r1 \"Lost start\"\n";
    struct Content {
        std::string name, setup, call;
    };
    std::vector<Content> contents;
    for (const lvRequesterCall &r : kRequesterCalls) contents.push_back({r.name, "", r.call});
    const std::string shortBody = " loadk r2 \"Unsaved changes in three documents.\"\n";
    contents.push_back({"eight buttons", "",
                        system + shortBody +
                            " loadk r3 \"Save all|Save as…|Discard all|Keep editing|Export PDF|Print preview|Help "
                            "me|Cancel\"\n loadk r4 4\n catchcall r0 5 2"});
    contents.push_back({"ten buttons", "",
                        system + shortBody +
                            " loadk r3 \"Option 0|Option 1|Option 2|Option 3|Option 4|Option 5|Option 6|Option 7|"
                            "Option 8|Option 9\"\n catchcall r0 4 2"});
    contents.push_back({"fourteen one-letter buttons", "",
                        system + shortBody + " loadk r3 \"A|B|C|D|E|F|G|H|I|J|K|L|M|N\"\n catchcall r0 4 2"});
    contents.push_back({"a paragraph of 1,800 characters", repeated(5, "Unsaved changes in documents. ", 60),
                        string + " move r2 r5\n catchcall r0 3 2"});
    contents.push_back({"a message of 80 lines", repeated(5, "A line of the body.\\n", 80),
                        system + " move r2 r5\n loadk r3 \"OK|Cancel\"\n catchcall r0 4 2"});
    contents.push_back({"a text body of 80 lines", repeated(5, "A line of the body.\\n", 80),
                        string + " move r2 r5\n catchcall r0 3 2"});
    contents.push_back({"two buttons of 2,047 bytes",
                        repeated(5, "a", 2047) + repeated(7, "b", 2047) + " loadk r6 \"|\"\n concat r8 r5 r7\n",
                        system + " loadk r2 \"Body\"\n move r3 r8\n catchcall r0 4 2"});
    contents.push_back({"a body of 65,536 bytes with no space", repeated(5, "x", 65536),
                        system + " move r2 r5\n loadk r3 \"OK\"\n catchcall r0 4 2"});
    struct Desktop {
        const char *name, *screen;
        int width, height;
        std::vector<std::string> environment;
    };
    const Desktop desktops[] = {{"", "640x480x24", 640, 480, {}},
                                {" scaled twice", "1280x960x24", 1280, 960, {"GDK_SCALE=2"}}};
    struct Case {
        const Content *content;
        const Desktop *desktop;
        bool openbox;
        std::string applet;
        lvFramedWindow shown, parent;  // as last seen
        bool fits = false;
        std::string errors;
    };
    std::vector<Case> cases;
    for (const Content &c : contents) {
        std::string applet = Applet("fit_" + std::to_string(&c - &contents[0]), ParentedAppletText(c.setup, c.call));
        for (const Desktop &d : desktops)
            for (bool openbox : {true, false})
                if (haveOpenbox || !openbox) cases.push_back({&c, &d, openbox, applet, {}, {}, false, ""});
    }
    // Each run on its own server, four at a time.
    std::atomic<size_t> next{0};
    auto worker = [&](int index) {
        for (size_t i; (i = next++) < cases.size();) {
            Case &c = cases[i];
            lvDialogRun run;
            run.folder = NewFolder("fit" + std::to_string(index) + "_" + std::to_string(i));
            run.openbox = c.openbox;
            run.screen = c.desktop->screen;
            if (!StartRun(&run, c.applet, c.desktop->environment)) {
                c.errors = "Xvfb, openbox or the runtime did not start";
                if (run.wm > 0) kill(run.wm, SIGKILL), waitpid(run.wm, nullptr, 0);
                KillServer(&run);
                continue;
            }
            lvFramedWindow &w = c.shown, &p = c.parent;
            // Seen where it settles: on the screen whole, over its window (within a few
            // pixels: a chooser's size may change by a few as it is shown).
            const int near = 8;
            c.fits = WaitFor([&] {
                w = FramedWindow(run, "Lost start");
                p = FramedWindow(run, "Parent window");
                return w.read && p.read && w.framed == c.openbox && w.x >= 0 && w.y >= 0 &&
                       w.x + w.width <= c.desktop->width && w.y + w.height <= c.desktop->height &&
                       std::abs(w.x - CentredOver(p.insideX, p.insideWidth, w.width, c.desktop->width)) <= near &&
                       std::abs(w.y - CentredOver(p.insideY, p.insideHeight, w.height, c.desktop->height)) <= near;
            }, 180);
            // Where a run that showed nothing was, for the report.
            std::string state = std::string("the runtime in state ") + ProcessState(run.runtime) + ", waiting in " +
                                ReadFile("/proc/" + std::to_string(run.runtime) + "/wchan") + ", with " +
                                std::to_string(ChildrenOf(run.runtime).size()) + " helper; ";
            kill(run.runtime, SIGTERM);
            WaitRun(&run, Clock::now());
            c.errors = state + HowItEnded(run, true) + " on " + run.display + ": " + run.Err() + run.Out();
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; w++) workers.emplace_back(worker, w);
    for (std::thread &t : workers) t.join();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content->name + c.desktop->name +
                     (c.openbox ? " under openbox" : " without a window manager"));
        const lvFramedWindow &w = c.shown, &p = c.parent;
        EXPECT_TRUE(w.read) << "no dialog: " << c.errors;
        EXPECT_EQ(w.framed, c.openbox);
        EXPECT_TRUE(c.fits) << w.width << "x" << w.height << "+" << w.x << "+" << w.y << " on " << c.desktop->screen
                            << " over a window inside " << p.insideWidth << "x" << p.insideHeight << "+"
                            << p.insideX << "+" << p.insideY;
        // A usable dialog, not a sliver.
        EXPECT_GE(w.insideWidth, 100);
        EXPECT_GE(w.insideHeight, 80);
    }
    if (!haveOpenbox) GTEST_SKIP() << "no openbox or xprop: checked without a window manager only";
}

// Arguments past what a dialog takes are answered before any dialog, as a wrong argument,
// with the report naming what is too big: a title of 16 MiB failed in the helper ("ended
// with status 2"), a filter of 131,000 patterns left the helper in GTK with no dialog
// shown. At the limits the dialog shows (and is cancelled).
TEST_F(DialogRunTest, ArgumentsPastWhatADialogTakesAreRefusedBeforeTheDialog)
{
    if (access(LV_CANCEL_HOOK, R_OK) != 0) GTEST_SKIP() << "no hook library";
    // Each case: code that calls the requester with CALL (call or catchcall) into r0.
    auto repeated = [](const char *text, long count) {
        return std::string(" getglobal r0 \"repeatstr\"\n loadk r1 \"") + text + "\"\n loadk r2 " +
               std::to_string(count) + "\n call r0 3 2\n";
    };
    // count entries of the pattern (a text, or with made the code that leaves it in r6).
    auto filters = [&repeated](long count, const std::string &pattern, long made = 0) {
        std::string value = made ? "r6" : "\"" + pattern + "\"";
        return (made ? repeated(pattern.c_str(), made) + " move r6 r0\n" : std::string()) +
               " newtable r3 0 0\n loadk r4 0\nfill:\n newtable r5 0 2\n settable r5 \"description\" \"d\"\n"
               " settable r5 \"filter\" " +
               value + "\n settable r3 r4 r5\n add r4 r4 1\n lt 1 r4 " + std::to_string(count) +
               "\n jmp fill\n newtable r2 0 1\n settable r2 \"filters\" r3\n"
               " getglobal r0 \"filerequest\"\n loadk r1 \"Filters\"\n CALL r0 3 2\n";
    };
    // The filters option as a text made by the code before it (in r0).
    auto filterText = [](const std::string &made) {
        return made + " newtable r2 0 1\n settable r2 \"filters\" r0\n getglobal r0 \"filerequest\"\n"
                      " loadk r1 \"Filters\"\n CALL r0 3 2\n";
    };
    std::string patterns1024 = "a", patterns1025;
    for (int i = 1; i < 1024; i++) patterns1024 += ";a";
    patterns1025 = patterns1024 + ";a";
    const struct {
        const char *name;
        std::string code;
        const char *detail;  // of the report; null: the dialog shows and is cancelled
    } cases[] = {
        {"title of 16 MiB",
         repeated("x", 16 << 20) + " move r1 r0\n getglobal r0 \"stringrequest\"\n loadk r2 \"Body\"\n CALL r0 3 2\n",
         "StringRequest, the title holds 16777216 bytes, more than the 4096 a dialog takes"},
        {"131,000 filters", filters(131000, "*.x"),
         "FileRequest, the filters hold more than the 256 entries a dialog takes"},
        {"131,000 patterns in the pattern text",
         repeated("*.x;", 131000) + " move r2 r0\n getglobal r0 \"filerequest\"\n loadk r1 \"Pattern\"\n CALL r0 3 2\n",
         "FileRequest, the pattern holds 131000 patterns, more than the 1024 a dialog takes"},
        {"1,025 patterns in 205 filters", filters(205, "a;b;c;d;e"),
         "FileRequest, the filters hold more than the 1024 patterns a dialog takes"},
        {"a list of 70,000", std::string(" newtable r3 0 0\n loadk r4 0\nfill:\n settable r3 r4 \"item\"\n add r4 r4 1\n"
                                         " lt 1 r4 70000\n jmp fill\n getglobal r0 \"listrequest\"\n loadk r1 \"List\"\n"
                                         " loadk r2 \"Body\"\n CALL r0 4 2\n"),
         "ListRequest, the list holds more than the 65536 entries a dialog takes"},
        {"a body of 1 MiB",
         repeated("y", 1 << 20) + " move r2 r0\n getglobal r0 \"systemrequest\"\n loadk r1 \"Box\"\n loadk r3 \"OK\"\n"
                                  " CALL r0 4 2\n",
         "SystemRequest, the body holds 1048576 bytes, more than the 65536 a dialog takes"},
        {"1,025 patterns in one filter", filters(1, patterns1025),
         "FileRequest, the filters hold more than the 1024 patterns a dialog takes"},
        {"131,000 patterns in one filter", filters(1, "*.x;", 131000),
         "FileRequest, a filter's filter holds 524000 bytes, more than the 65536 a dialog takes"},
        {"a filter of 65,537 bytes", filters(1, "x", 65537),
         "FileRequest, a filter's filter holds 65537 bytes, more than the 65536 a dialog takes"},
        {"a filters text of 65,537 bytes", filterText(repeated("x", 65537)),
         "FileRequest, the pattern holds 65537 bytes, more than the 65536 a dialog takes"},
        {"1,025 patterns in the filters text", filterText(" loadk r0 \"" + patterns1025 + "\"\n"),
         "FileRequest, the pattern holds 1025 patterns, more than the 1024 a dialog takes"},
        {"1,024 patterns in 256 filters", filters(256, "a;b;c;d"), nullptr},
        {"1,024 patterns in one filter", filters(1, patterns1024), nullptr},
        {"a filter of 65,536 bytes", filters(1, "x", 65536), nullptr},
        {"a filters text of 65,536 bytes", filterText(repeated("x", 65536)), nullptr},
        {"a filters text of 1,024 patterns", filterText(" loadk r0 \"" + patterns1024 + "\"\n"), nullptr},
        {"a title of 4,096", repeated("x", 4096) + " move r1 r0\n getglobal r0 \"stringrequest\"\n loadk r2 \"Body\"\n"
                                                   " CALL r0 3 2\n",
         nullptr},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Refused: the run ends with the report. Shown: the code is printed.
        std::string code = c.code;
        code.replace(code.find("CALL"), 4, c.detail ? "call" : "catchcall");
        std::string applet = Applet("big" + std::to_string(index), ".line 5\n" + code +
                                                                        " getglobal r1 \"debugprint\"\n loadk r2 \"answered\"\n"
                                                                        " move r3 r0\n call r1 3 1\n return r0 1\n");
        lvDialogRun run;
        run.folder = NewFolder("big" + std::to_string(index++));
        ASSERT_TRUE(StartRun(&run, applet, {std::string("LV_DIALOG_TEST_HOOK=") + LV_CANCEL_HOOK}));
        double seconds = WaitRun(&run, Clock::now());
        std::string errors = run.Err();
        ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status << " after " << seconds << " s\n" << errors;
        if (c.detail) {
            EXPECT_EQ(WEXITSTATUS(run.status), 7) << errors;
            EXPECT_NE(errors.find(std::string("Value is out of range!\n") + c.detail + "\n"), std::string::npos)
                << errors;
            EXPECT_EQ(run.Out().find("answered"), std::string::npos) << run.Out();
        } else {
            EXPECT_EQ(WEXITSTATUS(run.status), 0) << errors;
            EXPECT_EQ(run.Out(), "answered 0\n") << errors;
        }
        EXPECT_EQ(errors.find("dialog helper"), std::string::npos) << errors;
    }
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

// ---- A session bus that does not answer -----------------------------------------------------

// What a run's piped output (lvDialogRun::piped) says, read on a thread of its own until
// the pipe's end: eof is set once every writer closed it (the runtime and anything that
// kept its descriptors).
struct lvPipeReader {
    std::mutex lock;
    std::string text;
    std::atomic<bool> eof{false};
    std::thread thread;
    explicit lvPipeReader(int fd)
    {
        thread = std::thread([this, fd] {
            char buffer[4096];
            for (;;) {
                ssize_t n = read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                std::lock_guard<std::mutex> hold(lock);
                text.append(buffer, (size_t)n);
            }
            close(fd);
            eof = true;
        });
    }
    // Waits at most seconds for the end (a reader left waiting is detached: the test failed).
    bool Ended(int seconds)
    {
        bool ended = WaitFor([&] { return eof.load(); }, seconds);
        if (ended) thread.join();
        else thread.detach();
        return ended;
    }
    std::string Said()
    {
        std::lock_guard<std::mutex> hold(lock);
        return text;
    }
};

// A session bus that takes connections and then says nothing: kSilent reads nothing at
// all (not even the handshake's first byte); kHandshake speaks the authentication as a bus
// does (EXTERNAL accepted) and then reads and answers nothing, Hello included.
class lvSilentBus {
public:
    enum Kind { kSilent, kHandshake };
    lvSilentBus(const std::string &path, Kind kind) : kind(kind)
    {
        unlink(path.c_str());
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.data(), std::min(path.size(), sizeof a.sun_path - 1));
        if (fd >= 0 && bind(fd, (sockaddr *)&a, sizeof a) == 0 && listen(fd, 16) == 0)
            server = std::thread([this] { Serve(); });
    }
    ~lvSilentBus()
    {
        stop = true;
        if (server.joinable()) server.join();
        for (auto &c : clients) close(c.fd);
        if (fd >= 0) close(fd);
    }
    bool Listening() const { return server.joinable(); }

private:
    struct Client {
        int fd;
        std::string got;
        bool begun;
    };
    void Serve()
    {
        while (!stop) {
            std::vector<pollfd> p = {{fd, POLLIN, 0}};
            if (kind == kHandshake)
                for (auto &c : clients) p.push_back({c.fd, (short)(c.begun ? 0 : POLLIN), 0});
            if (poll(p.data(), p.size(), 50) <= 0) continue;
            if (p[0].revents) {
                int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) clients.push_back({client, "", false});
            }
            for (size_t i = 1; i < p.size(); i++) {
                if (!p[i].revents) continue;
                Client &c = clients[i - 1];
                char buffer[512];
                ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0) {
                    c.begun = true;  // gone: looked at no more
                    continue;
                }
                c.got.append(buffer, (size_t)n);
                size_t end;
                while (!c.begun && (end = c.got.find("\r\n")) != std::string::npos) {
                    std::string line = c.got.substr(0, end);
                    c.got.erase(0, end + 2);
                    line.erase(0, line.find_first_not_of('\0'));
                    std::string answer;
                    if (line == "AUTH" || line.rfind("AUTH ", 0) == 0) {
                        answer = line == "AUTH EXTERNAL" ? "DATA\r\n"
                                 : line.rfind("AUTH EXTERNAL ", 0) == 0 ? "OK 0123456789abcdef0123456789abcdef\r\n"
                                                                         : "REJECTED EXTERNAL\r\n";
                    } else if (line.rfind("DATA", 0) == 0) {
                        answer = "OK 0123456789abcdef0123456789abcdef\r\n";
                    } else if (line == "NEGOTIATE_UNIX_FD") {
                        answer = "AGREE_UNIX_FD\r\n";
                    } else if (line == "BEGIN") {
                        c.begun = true;  // what follows (Hello) is never answered
                    } else {
                        answer = "ERROR\r\n";
                    }
                    if (!answer.empty()) (void)!send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            }
        }
    }
    Kind kind;
    int fd = -1;
    std::vector<Client> clients;
    std::atomic<bool> stop{false};
    std::thread server;
};

// A D-Bus method call, little-endian, as bytes.
std::string BusMethodCall(uint32_t serial, const std::string &destination, const std::string &path,
                          const std::string &interface, const std::string &member, const std::string &signature,
                          const std::string &body)
{
    std::string m = {'l', 1, 0, 1};
    auto pad = [&](size_t n) {
        while (m.size() % n) m += '\0';
    };
    auto u32 = [&](uint32_t v) {
        pad(4);
        m.append((const char *)&v, 4);
    };
    auto text = [&](const std::string &t) {
        u32((uint32_t)t.size());
        m += t;
        m += '\0';
    };
    u32((uint32_t)body.size());
    u32(serial);
    u32(0);  // the header fields' length, filled in below
    auto field = [&](char code, char type, const std::string &value) {
        pad(8);
        m += code;
        m += '\1';
        m += type;
        m += '\0';
        if (type == 'g') {
            m += (char)value.size();
            m += value;
            m += '\0';
        } else {
            text(value);
        }
    };
    field(1, 'o', path);
    field(2, 's', interface);
    field(3, 's', member);
    field(6, 's', destination);
    if (!signature.empty()) field(8, 'g', signature);
    uint32_t fields = (uint32_t)(m.size() - 16);
    std::memcpy(&m[12], &fields, 4);
    pad(8);
    return m + body;
}

// A private dbus-daemon on a socket of the run's folder where a connection of the test's
// holds a name (org.a11y.Bus, which GTK's accessibility asks at its start) and never reads
// again: every call to it, a ping too, goes unanswered.
struct lvBusWithASilentName {
    pid_t daemon = -1;
    int holder = -1;
    bool ready = false;
    lvBusWithASilentName(const std::string &folder, const std::string &name)
    {
        std::string path = folder + "/bus";
        daemon = fork();
        if (daemon == 0) {
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                   ("--address=unix:path=" + path).c_str(), (char *)nullptr);
            _exit(127);
        }
        if (daemon < 0 || !WaitFor([&] { return access(path.c_str(), F_OK) == 0; }, 60)) return;
        holder = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.data(), path.size());
        bool connected = false;
        for (int i = 0; i < 600 && !connected; i++) {
            connected = connect(holder, (sockaddr *)&a, sizeof a) == 0;
            if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!connected) return;
        std::string uid = std::to_string(getuid()), hex;
        for (char c : uid) {
            char two[3];
            snprintf(two, sizeof two, "%02x", (unsigned char)c);
            hex += two;
        }
        std::string auth = std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n";
        (void)!send(holder, auth.data(), auth.size(), MSG_NOSIGNAL);
        std::string said;
        char buffer[256];
        while (said.find("\r\n") == std::string::npos) {
            pollfd p = {holder, POLLIN, 0};
            if (poll(&p, 1, 30000) != 1) return;
            ssize_t n = recv(holder, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            said.append(buffer, (size_t)n);
        }
        if (said.rfind("OK ", 0) != 0) return;
        std::string nameBody;
        {
            uint32_t length = (uint32_t)name.size(), flags = 4;  // DO_NOT_QUEUE
            nameBody.append((const char *)&length, 4);
            nameBody += name;
            nameBody += '\0';
            while (nameBody.size() % 4) nameBody += '\0';
            nameBody.append((const char *)&flags, 4);
        }
        std::string calls = "BEGIN\r\n" +
                            BusMethodCall(1, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "Hello", "", "") +
                            BusMethodCall(2, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "RequestName", "su", nameBody);
        (void)!send(holder, calls.data(), calls.size(), MSG_NOSIGNAL);
        // The name is held once the bus says so to another connection.
        std::string ask = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + path +
                          " timeout 10 dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                          "org.freedesktop.DBus.NameHasOwner string:" + name + " 2>/dev/null | grep -q true";
        ready = WaitFor([&] { return std::system(ask.c_str()) == 0; }, 60);
    }
    ~lvBusWithASilentName()
    {
        if (holder >= 0) close(holder);
        if (daemon > 0) {
            kill(daemon, SIGKILL);
            waitpid(daemon, nullptr, 0);
        }
    }
};

#if defined(LV_SANITIZED)
const int kFirstDialogBound = 120;
#else
const int kFirstDialogBound = 20;
#endif

// The desktop's session bus is an ordinary thing to be slow or wedged: one that accepts
// connections and never reads (the handshake of libdbus under GTK's accessibility, and of
// the file dialog's portal set-up with that off, waited for good, and no dialog came),
// one that finishes the handshake and answers nothing (GDBus's own limit of 25 seconds
// held every first dialog), and a real bus where a service GTK asks holds its name and
// never answers (25 seconds as well). On each, the first message box and the first file
// dialog show well before those 25 seconds; a stop while the run waits ends it (the
// stop's code), and a second one too. After any of them no helper is left and the run's
// output pipe, which the helper held, reaches its end (a run piped into another program,
// `lumivarra x | tee log`, ended while tee waited for good).
TEST_F(DialogRunTest, ASessionBusThatDoesNotAnswerHoldsNoDialogAndNoPipe)
{
    const bool haveDaemon = std::system("(command -v dbus-daemon && command -v dbus-send) >/dev/null") == 0;
    const bool haveXdotool = std::system("command -v xdotool >/dev/null") == 0;
    struct Requester {
        const char *name, *call;
    } requesters[] = {
        {"message box", "getglobal r0 \"systemrequest\"\n loadk r1 \"Bus dialog\"\n loadk r2 \"body\"\n"
                        " loadk r3 \"OK|Cancel\"\n catchcall r0 4 2"},
        {"file dialog", "getglobal r0 \"filerequest\"\n loadk r1 \"Bus dialog\"\n catchcall r0 2 2"},
    };
    enum BusKind { kSilentBus, kHandshakeBus, kSilentName };
    const char *busNames[] = {"a bus that never reads", "a bus silent after its handshake",
                              "a bus whose accessibility service never answers"};
    struct Case {
        int requester;
        BusKind bus;
        int stops;
        std::string applet;
        // What was seen.
        bool started = false, shown = false, ended = false, pipeEnded = false, helperGone = true;
        int status = -1;
        double seconds = 0;
        std::string said;
    };
    std::vector<Case> cases;
    for (int r = 0; r < 2; r++) {
        std::string applet = Applet("bus_" + std::to_string(r),
                                    std::string(".line 5\n getglobal r0 \"cls\"\n call r0 1 1\n"
                                                " getglobal r0 \"debugprint\"\n loadk r1 \"asking\"\n call r0 2 1\n ") +
                                        requesters[r].call +
                                        "\n getglobal r2 \"debugprint\"\n loadk r3 \"answered\"\n move r4 r0\n"
                                        " call r2 3 1\n return r0 1\n");
        for (BusKind bus : {kSilentBus, kHandshakeBus, kSilentName})
            for (int stops = 0; stops <= 2; stops++)
                if (bus != kSilentName || haveDaemon) {
                    Case c;
                    c.requester = r, c.bus = bus, c.stops = stops, c.applet = applet;
                    cases.push_back(c);
                }
    }
    std::atomic<size_t> next{0};
    auto worker = [&](int index) {
        for (size_t i; (i = next++) < cases.size();) {
            Case &c = cases[i];
            lvDialogRun run;
            run.folder = NewFolder("bus" + std::to_string(index) + "_" + std::to_string(i));
            run.piped = true;
            std::unique_ptr<lvSilentBus> fake;
            std::unique_ptr<lvBusWithASilentName> real;
            if (c.bus == kSilentName) {
                real.reset(new lvBusWithASilentName(run.folder, "org.a11y.Bus"));
                if (!real->ready) continue;
            } else {
                fake.reset(new lvSilentBus(run.folder + "/bus",
                                           c.bus == kSilentBus ? lvSilentBus::kSilent : lvSilentBus::kHandshake));
                if (!fake->Listening()) continue;
            }
            auto started = Clock::now();
            c.started = StartRun(&run, c.applet, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + run.folder + "/bus"});
            if (!c.started) {
                KillServer(&run);
                continue;
            }
            lvPipeReader output(run.output);
            pid_t helper = -1;
            // The helper, once the run asks for its dialog.
            WaitFor([&] {
                std::vector<pid_t> children = ChildrenOf(run.runtime);
                if (!children.empty()) helper = children[0];
                return helper > 0 || DialogShown(run, "Bus dialog");
            }, 120);
            auto from = Clock::now();
            if (c.stops == 0) {
                // Shown well within the 25 seconds a service is given, counted from the start
                // (a checked build's helper takes longer to start GTK: there only a dialog held
                // for good is told from one shown).
                c.shown = WaitFor([&] { return DialogShown(run, "Bus dialog"); },
                                  std::max(1, kFirstDialogBound - (int)std::chrono::duration_cast<std::chrono::seconds>(
                                                                      Clock::now() - started).count()));
                // Escape once the dialog has the keyboard (a key sent while it is still being
                // mapped is lost on a loaded machine), again until the run ends.
                bool ended = false;
                for (int tries = 0; c.shown && haveXdotool && !ended && tries < 12; tries++) {
                    WaitFor([&] {
                        return OnServer(run, "xdotool getwindowfocus getwindowname").find("Bus dialog") !=
                               std::string::npos;
                    }, 10);
                    (void)OnServer(run, "xdotool key Escape");
                    ended = WaitFor([&] { return ProcessState(run.runtime) == 'Z'; }, 5);
                }
                if (!ended) kill(run.runtime, SIGTERM);
                from = Clock::now();
            } else {
                kill(run.runtime, SIGTERM);
                if (c.stops == 2) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    kill(run.runtime, SIGTERM);
                }
            }
            c.seconds = WaitRun(&run, from);
            c.status = run.status;
            c.pipeEnded = output.Ended(20);
            c.said = output.Said();
            if (helper > 0)
                c.helperGone = WaitFor([&] { char s = ProcessState(helper); return s == 0 || s == 'Z'; }, 20);
            if (helper > 0 && !c.helperGone) kill(helper, SIGKILL);
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; w++) workers.emplace_back(worker, w);
    for (std::thread &t : workers) t.join();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(requesters[c.requester].name) + " on " + busNames[c.bus] + " with " +
                     std::to_string(c.stops) + " stops");
        ASSERT_TRUE(c.started) << "the bus, Xvfb or the runtime did not start";
        EXPECT_TRUE(c.pipeEnded) << "the run's output pipe is still held: " << c.said;
        EXPECT_TRUE(c.helperGone) << "the helper outlived the run";
        EXPECT_EQ(c.said.find("ThreadSanitizer"), std::string::npos) << c.said;
        if (c.stops == 0) {
            EXPECT_TRUE(c.shown) << "no dialog within " << kFirstDialogBound << " seconds: " << c.said;
            if (c.shown && haveXdotool) {
                EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) << c.status << " " << c.said;
                EXPECT_NE(c.said.find("answered 0"), std::string::npos) << c.said;
            }
            // Why the dialogs went without the bus, said once.
            EXPECT_NE(c.said.find("the desktop dialogs start without the session bus"), std::string::npos)
                << c.said;
        } else {
            EXPECT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 128 + SIGTERM) << c.status << " " << c.said;
            EXPECT_LT(c.seconds * 1000, (c.stops == 1 ? 1000 : 0) + kStopBudgetMs) << c.said;
        }
    }
    if (!haveDaemon) GTEST_SKIP() << "no dbus-daemon or dbus-send: the real bus's case was left out";
}

// ---- A message box's buttons ----------------------------------------------------------------

// What the buttons hook (dialog_buttons_hook.cpp) last wrote: the pane's visible part, its
// scrolling and each button, in the screen's pixels.
struct lvButtonsSeen {
    struct Button {
        int x = 0, y = 0, width = 0, height = 0;
        bool shown = false, focused = false;
    };
    int paneX = 0, paneY = 0, paneWidth = 0, paneHeight = 0;
    std::vector<Button> buttons;
    int Focused() const
    {
        for (size_t i = 0; i < buttons.size(); i++)
            if (buttons[i].focused) return (int)i;
        return -1;
    }
};

lvButtonsSeen ReadButtons(const std::string &report)
{
    lvButtonsSeen seen;
    std::istringstream lines(ReadFile(report));
    for (std::string line; std::getline(lines, line);) {
        lvButtonsSeen::Button b;
        int number = 0, shown = 0, focused = 0;
        if (std::sscanf(line.c_str(), "pane %d %d %d %d", &seen.paneX, &seen.paneY, &seen.paneWidth,
                        &seen.paneHeight) == 4)
            continue;
        if (std::sscanf(line.c_str(), "button %d %d %d %d %d %d %d", &number, &b.x, &b.y, &b.width, &b.height, &shown,
                        &focused) == 7) {
            b.shown = shown, b.focused = focused;
            seen.buttons.push_back(b);
        }
    }
    return seen;
}

// Twelve long buttons are more than a message box on a small screen shows at once: on a
// screen of 640x480 buttons 10 to 12 lay below the pane's edge with no scrollbar, the wheel
// scrolled nothing, and Tab moved the focus onto them unseen (8 showed on 800x600, 2 at
// GDK_SCALE=2). On each screen, with openbox and without a window manager: Tab takes the
// focus through every button to the last, each shown whole as it has the focus, and
// Shift+Tab and Return press the eleventh; the wheel over the pane brings the eleventh
// into view and a click on it presses it. The answer is 11 both ways.
TEST_F(DialogRunTest, EveryButtonOfAMessageBoxIsReachedByKeyboardWheelAndMouse)
{
    if (access(LV_BUTTONS_HOOK, R_OK) != 0) GTEST_SKIP() << "no hook library";
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
    const bool haveOpenbox = std::system("(command -v openbox && command -v xprop) >/dev/null") == 0;
    std::string labels;
    for (int i = 1; i <= 12; i++) labels += (i > 1 ? "|" : "") + std::string("Button number ") + std::to_string(i);
    const std::string applet =
        Applet("buttons", ".line 5\n getglobal r0 \"cls\"\n call r0 1 1\n getglobal r0 \"systemrequest\"\n"
                          " loadk r1 \"Buttons\"\n loadk r2 \"Pick one\"\n loadk r3 \"" + labels + "\"\n"
                          " catchcall r0 4 3\n getglobal r2 \"debugprint\"\n loadk r3 \"answered\"\n move r4 r0\n"
                          " move r5 r1\n call r2 4 1\n return r0 1\n");
    struct Screen {
        const char *name, *size;
        bool openbox;
        std::vector<std::string> environment;
    };
    std::vector<Screen> screens = {{"640x480 without a window manager", "640x480x24", false, {}},
                                   {"800x600 without a window manager", "800x600x24", false, {}},
                                   {"1280x960 at GDK_SCALE=2 without a window manager", "1280x960x24", false,
                                    {"GDK_SCALE=2"}}};
    if (haveOpenbox) {
        screens.push_back({"640x480 under openbox", "640x480x24", true, {}});
        screens.push_back({"800x600 under openbox", "800x600x24", true, {}});
        screens.push_back({"1280x960 at GDK_SCALE=2 under openbox", "1280x960x24", true, {"GDK_SCALE=2"}});
    }
    struct Case {
        const Screen *screen;
        bool keyboard;
        bool started = false, reported = false, allShownWhenFocused = true, reachedLast = false, reached = false;
        std::string unseen, out;
        int status = -1;
    };
    std::vector<Case> cases;
    for (const Screen &s : screens)
        for (bool keyboard : {true, false}) {
            Case c;
            c.screen = &s, c.keyboard = keyboard;
            cases.push_back(c);
        }
    std::atomic<size_t> next{0};
    auto worker = [&](int index) {
        for (size_t i; (i = next++) < cases.size();) {
            Case &c = cases[i];
            lvDialogRun run;
            run.folder = NewFolder("buttons" + std::to_string(index) + "_" + std::to_string(i));
            run.openbox = c.screen->openbox;
            run.screen = c.screen->size;
            const std::string report = run.folder + "/report";
            std::vector<std::string> environment = c.screen->environment;
            environment.push_back(std::string("LV_DIALOG_TEST_HOOK=") + LV_BUTTONS_HOOK);
            environment.push_back("LV_BUTTONS_REPORT=" + report);
            c.started = StartRun(&run, applet, environment);
            if (!c.started) {
                if (run.wm > 0) kill(run.wm, SIGKILL), waitpid(run.wm, nullptr, 0);
                KillServer(&run);
                continue;
            }
            lvButtonsSeen seen;
            auto look = [&] { return (seen = ReadButtons(report)).buttons.size() == 12 && seen.paneHeight > 0; };
            c.reported = WaitFor(look, 180) && WaitFor([&] {
                return OnServer(run, "xdotool getwindowfocus getwindowname").find("Buttons") != std::string::npos;
            }, 60);
            auto press = [&](const std::string &keys) { (void)OnServer(run, "xdotool " + keys); };
            if (c.reported && c.keyboard) {
                // Through every button to the last: each shown whole while it has the focus.
                int at = -1;
                for (int steps = 0; steps < 40 && at != 11; steps++) {
                    int before = seen.Focused();
                    if (before >= 0 && !WaitFor([&] { return look() && seen.buttons[before].shown; }, 10)) {
                        c.allShownWhenFocused = false;
                        c.unseen += " " + std::to_string(before + 1);
                    }
                    press("key Tab");
                    WaitFor([&] { return look() && seen.Focused() != before; }, 5);
                    at = seen.Focused();
                }
                c.reachedLast = at == 11 && WaitFor([&] { return look() && seen.buttons[11].shown; }, 10);
                for (int steps = 0; steps < 6 && seen.Focused() != 10; steps++) {
                    int before = seen.Focused();
                    press("key shift+Tab");
                    WaitFor([&] { return look() && seen.Focused() != before; }, 5);
                }
                c.reached = seen.Focused() == 10 && WaitFor([&] { return look() && seen.buttons[10].shown; }, 10);
                if (c.reached) press("key Return");
            } else if (c.reported) {
                // The wheel over the pane until the eleventh shows, then a click on it.
                press("mousemove " + std::to_string(seen.paneX + seen.paneWidth / 2) + " " +
                      std::to_string(seen.paneY + seen.paneHeight / 2));
                for (int turns = 0; turns < 60 && !(look() && seen.buttons[10].shown); turns++) {
                    press("click 5");
                    WaitFor([&] { return look() && seen.buttons[10].shown; }, 1);
                }
                c.reached = look() && seen.buttons[10].shown;
                c.reachedLast = true;
                if (c.reached) {
                    const lvButtonsSeen::Button &b = seen.buttons[10];
                    press("mousemove " + std::to_string(b.x + b.width / 2) + " " + std::to_string(b.y + b.height / 2) +
                          " click 1");
                }
            }
            bool answered = c.reached && WaitFor([&] { return run.Out().find("answered") != std::string::npos; }, 60);
            if (!answered) kill(run.runtime, SIGTERM);
            WaitRun(&run, Clock::now());
            c.status = run.status;
            c.out = run.Out() + run.Err();
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; w++) workers.emplace_back(worker, w);
    for (std::thread &t : workers) t.join();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.screen->name) + (c.keyboard ? ", by keyboard" : ", by wheel and mouse"));
        ASSERT_TRUE(c.started) << "Xvfb, openbox or the runtime did not start";
        EXPECT_TRUE(c.reported) << "no dialog with twelve buttons and the focus: " << c.out;
        EXPECT_TRUE(c.allShownWhenFocused) << "focused but not shown:" << c.unseen;
        EXPECT_TRUE(c.reachedLast) << "the focus never came to the last button";
        EXPECT_TRUE(c.reached) << "the eleventh button never showed";
        EXPECT_NE(c.out.find("answered 0 11"), std::string::npos) << c.out;
    }
}

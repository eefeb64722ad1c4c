// Stops the built runtime with SIGTERM or SIGINT as a shell or a service manager does:
// a script that sees the stop ends by the ordinary shut-down, a command making progress
// (a long save) finishes first, and a script or a shut-down blocked for good in a write
// into a pipe nobody reads is not waited for. Either way the run ends with the shell's
// code for the signal, and nothing is left in the temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/platform/busy_loops.h"
#include "tests/runtime/integ_run_util.h"

namespace {

const std::string kBin = LV_BIN_DIR;

// Whether a thread of the process sleeps in a write (x86-64's write or writev): the kernel
// shows a thread's system call, with its number first, in /proc/PID/task/TID/syscall, and
// "running" for a thread that is not in one.
bool WriterIsBlocked(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const std::string &task : ListDirectory(tasks)) {
        std::ifstream in(tasks + "/" + task + "/syscall");
        long number = -1;
        if (in >> number && (number == 1 || number == 20)) return true;
    }
    return false;
}

class StopRunTest : public ::testing::Test {
protected:
    std::string work;     // this test's scratch folder, the runs' current folder
    std::string tempDir;  // TMPDIR of the runs, checked empty afterwards

    void SetUp() override
    {
        char pattern[] = "/tmp/lv_stop_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work = pattern;
        tempDir = work + "/tmp";
        ASSERT_EQ(mkdir(tempDir.c_str(), 0700), 0);
    }

    void TearDown() override
    {
        std::string command = "rm -rf " + Quote(work);
        (void)std::system(command.c_str());
    }

    std::string AppletOf(const std::string &name, const std::string &text)
    {
        std::string source = work + "/" + name + ".lvs", chunk = work + "/" + name + ".lvc";
        std::string applet = work + "/" + name + ".lva";
        {
            std::ofstream out(source, std::ios::binary | std::ios::trunc);
            out << text;
        }
        std::string command = Quote(kBin + "/lvasm") + " " + Quote(source) + " -o " + Quote(chunk) + " && " +
                              Quote(kBin + "/lvlink") + " applet " + Quote(chunk) + " -o " + Quote(applet);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return applet;
    }

    // Starts the runtime on the applet in the scratch folder, headless, its standard
    // output into `out` (a file, or a FIFO whose reader is open) and its error output
    // into `err`; pinned to processor cpu when that is not -1, at the priority niceness.
    pid_t Start(const std::string &applet, const std::string &out, const std::string &err, int cpu = -1,
                int niceness = 0)
    {
        pid_t pid = fork();
        if (pid != 0) return pid;
        if ((cpu >= 0 && !PinToProcessor(0, cpu)) || (niceness && setpriority(PRIO_PROCESS, 0, niceness) != 0))
            _exit(125);
        int input = open("/dev/null", O_RDONLY);
        int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (input < 0 || output < 0 || errors < 0 || chdir(work.c_str()) != 0) _exit(126);
        dup2(input, 0);
        dup2(output, 1);
        dup2(errors, 2);
        setenv("TMPDIR", tempDir.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::string program = kBin + "/lumivarra";
        execl(program.c_str(), program.c_str(), applet.c_str(), (char *)nullptr);
        _exit(127);
    }

    // Runs the applet to its end, unstopped: it must end well. *seconds: how long it took.
    void RunUnstopped(const std::string &applet, const std::string &out, const std::string &err, double *seconds)
    {
        pid_t pid = Start(applet, out, err);
        ASSERT_GT(pid, 0);
        int status = WaitForEnd(pid, std::chrono::steady_clock::now(), seconds, 600);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << ReadFile(err);
    }

    // A run stopped by signal during a save: it ended with the signal's code, the file the
    // same as the unstopped save's, and the signal came during the save (the line after
    // it never printed), the script saw the stop once the save was done and ended as a
    // script ends, reporting nothing and leaving nothing in the temporary folder.
    void ExpectSavedWholeAfterTheStop(int status, int signal, const std::string &file, const std::string &whole,
                                      const std::string &out, const std::string &errors)
    {
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << errors;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << errors;
        std::string saved = ReadFile(file);
        EXPECT_TRUE(saved == whole) << "the file holds " << saved.size() << " bytes of " << whole.size() << ":\n"
                                    << errors;
        EXPECT_EQ(ReadFile(out).find("saved"), std::string::npos) << "the save had ended before the signal";
        EXPECT_EQ(errors.find("stopped by"), std::string::npos) << errors;
        EXPECT_TRUE(ListDirectory(tempDir).empty());
    }

    // Waits for the run's end (killing it after `limitSeconds`); answers its status and the
    // seconds from `from` to its end.
    int WaitForEnd(pid_t pid, std::chrono::steady_clock::time_point from, double *seconds, int limitSeconds = 60)
    {
        int status = -1;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() >= limit) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        return status;
    }
};

// A write into a pipe nobody reads blocks the script thread in the system call, where no
// stop request reaches it: one signal still ends the run within two seconds, with the
// signal's exit code, a report that names the stop, the line only buffered in its file
// written, and the temporary file gone. A pipe whose reader goes with the stop (Ctrl-C on
// a pipeline) fails the write: the report names the stop still, not the failed write. A
// script that sees the stop ends by the ordinary shut-down, which reports nothing.
TEST_F(StopRunTest, OneStopSignalEndsARunWithinTwoSecondsWhetherOrNotItsScriptIsBlocked)
{
    static const char kFifoLoop[] =
        " getglobal r0 \"openfile\"\n loadk r1 2\n loadk r2 \"fifo\"\n loadk r3 #MODE_WRITE\n call r0 4 1\n"
        "loop:\n getglobal r0 \"writeline\"\n loadk r1 2\n loadk r2 \"a line into the FIFO that nobody reads\"\n"
        " call r0 3 1\n jmp loop\n return r0 1\n";
    // An open file with a line buffered in it, a temporary file; then the case's loop.
    const std::string head =
        ".line 5\n getglobal r0 \"openfile\"\n loadk r1 1\n loadk r2 \"written.txt\"\n loadk r3 #MODE_WRITE\n"
        " call r0 4 1\n getglobal r0 \"writeline\"\n loadk r1 1\n loadk r2 \"before the stop\"\n call r0 3 1\n"
        " getglobal r0 \"gettempfilename\"\n call r0 1 2\n";
    const struct {
        const char *name;
        int signal;
        bool blocked;      // the script is blocked in a write when the signal comes
        bool readerGoes;   // the FIFO's reader is closed with the signal
        const char *loop;  // the script after its head
    } cases[] = {
        {"SIGTERM, a FIFO nobody reads", SIGTERM, true, false, kFifoLoop},
        {"SIGINT, standard output nobody reads", SIGINT, true, false,
         "loop:\n getglobal r0 \"debugprint\"\n loadk r1 \"a line to the output that nobody reads\"\n"
         " call r0 2 1\n jmp loop\n return r0 1\n"},
        {"SIGINT, a FIFO whose reader goes with the stop", SIGINT, true, true, kFifoLoop},
        {"SIGTERM, a script waiting", SIGTERM, false, false,
         " getglobal r0 \"debugprint\"\n loadk r1 \"running\"\n call r0 2 1\n"
         "loop:\n getglobal r0 \"wait\"\n loadk r1 50\n call r0 2 1\n jmp loop\n return r0 1\n"},
    };
    const std::string fifo = work + "/fifo", output = work + "/output", err = work + "/stop.err";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(output.c_str(), 0600), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string applet = AppletOf("stopped", head + c.loop), written = work + "/written.txt";
        unlink(written.c_str());
        // Both read ends open for the whole run, never read.
        int fifoReader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        int outputReader = open(output.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fifoReader, 0);
        ASSERT_GE(outputReader, 0);
        pid_t pid = Start(applet, output, err);
        ASSERT_GT(pid, 0);
        if (c.blocked) {
            // The pipe full and the script's thread asleep in its write. Short writes leave a
            // part of each page unused, so that a pipe some lines short of 64 KiB may still
            // take the next page: a pipe that looked full alone let the script run on, see the
            // stop and end in the ordinary way on a busy machine.
            const int reader = std::string(c.name).find("FIFO") != std::string::npos ? fifoReader : outputReader;
            const int full = 65536 - 4096;
            int queued = 0;
            bool blocked = false;
            for (int i = 0; i < 1200 && !blocked; i++) {
                if (ioctl(reader, FIONREAD, &queued) != 0) queued = 0;
                blocked = queued >= full && WriterIsBlocked(pid);
                if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_TRUE(blocked) << "the writer never blocked, " << queued << " bytes queued: " << ReadFile(err);
        } else {
            char line[16] = {};
            ssize_t got = 0;
            for (int i = 0; i < 1200 && got <= 0; i++) {
                got = read(outputReader, line, sizeof line - 1);
                if (got <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_EQ(std::string(line), "running\n") << ReadFile(err);
        }
        EXPECT_EQ(ListDirectory(tempDir).size(), 1u) << "the temporary file is made while it runs";
        auto stopped = std::chrono::steady_clock::now();
        kill(pid, c.signal);
        if (c.readerGoes) {
            close(fifoReader);
            fifoReader = -1;
        }
        double seconds = 0;
        int status = WaitForEnd(pid, stopped, &seconds);
        if (fifoReader >= 0) close(fifoReader);
        close(outputReader);
        std::string errors = ReadFile(err);
        EXPECT_LT(seconds, 2.5) << errors;
        if (!WIFEXITED(status)) {
            ADD_FAILURE() << "status " << status << "\n" << errors;
            std::string command = "rm -rf " + Quote(tempDir) + "/*";
            (void)std::system(command.c_str());
            continue;  // the next case starts with an empty temporary folder
        }
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << errors;
        const std::string report = std::string("stopped by ") + (c.signal == SIGINT ? "SIGINT" : "SIGTERM");
        size_t first = errors.find(report);
        if (c.blocked) {
            EXPECT_NE(first, std::string::npos) << errors;
            EXPECT_EQ(errors.find(report, first + 1), std::string::npos) << "reported twice:\n" << errors;
            // The report names the write that holds the script.
            const std::string held = std::string(c.name).find("FIFO") != std::string::npos ? fifo : "the standard output";
            if (!c.readerGoes) {
                EXPECT_NE(errors.find("The script is blocked in a write to " + held), std::string::npos) << errors;
            }
        } else {
            EXPECT_EQ(first, std::string::npos) << "the ordinary shut-down reports nothing:\n" << errors;
        }
        EXPECT_EQ(errors.find("free space"), std::string::npos) << errors;
        EXPECT_EQ(ReadFile(written), "before the stop\r\n");
        std::vector<std::string> left = ListDirectory(tempDir);
        EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << (left.empty() ? "" : left[0]);
    }
}

// Waits until no signal of this number is pending for the process (it was delivered):
// the process's pending set, in hexadecimal, on the "ShdPnd:" line of its status.
bool WaitForDelivery(pid_t pid, int signal)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
        size_t at = status.find("ShdPnd:");
        if (at == std::string::npos) return false;
        unsigned long long pending = std::strtoull(status.c_str() + at + 7, nullptr, 16);
        if (!(pending & (1ull << (signal - 1)))) return true;
        if (std::chrono::steady_clock::now() >= limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The processor time the process's script thread has run, in clock ticks (-1 when it
// cannot be read): its stat line's user and system times, after the name in parentheses.
long ScriptThreadTicks(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const std::string &task : ListDirectory(tasks)) {
        std::string stat = ReadFile(tasks + "/" + task + "/stat");
        if (stat.find("(script)") == std::string::npos) continue;
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long user = -1, system = -1;
        for (int i = 3; i <= 15 && fields >> field; i++) {
            if (i == 14) user = std::atol(field.c_str());
            if (i == 15) system = std::atol(field.c_str());
        }
        return user < 0 || system < 0 ? -1 : user + system;
    }
    return -1;
}

// Waits until the file holds the text (two minutes at most), while the run that writes it
// has not ended (a zombie of this process).
// How a run that WaitForText gave up on ended ("still running" when it had not), for the
// failure's message: reaps it.
std::string EndOf(pid_t run)
{
    int status = 0;
    pid_t got = waitpid(run, &status, WNOHANG);
    if (got == 0) return "still running";
    if (got != run) return "not our child";
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

bool WaitForText(const std::string &path, const std::string &text, pid_t writer)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (ReadFile(path).find(text) == std::string::npos) {
        std::string stat = ReadFile("/proc/" + std::to_string(writer) + "/stat");
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0)
            return ReadFile(path).find(text) != std::string::npos;
        if (std::chrono::steady_clock::now() >= limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A save of a big brush lasts seconds: a stop that comes at its start, a fifth, nearly
// half or seven tenths of the way through (of the processor time an unstopped save took
// on the script thread, which a busy machine does not change much; the PNG saver writes
// its file all along, the JPEG one at its end) lets it finish, and
// the run then ends by the ordinary shut-down with the signal's code, its picture the
// same, byte for byte, as the one an unstopped run saves and reads back. (The clock once
// took a save past half a second for a stuck script: the file was cut with "blocked, in
// a write nobody reads" reported.)
TEST_F(StopRunTest, AStopDuringALongSaveLetsThePictureFinishWhole)
{
#if defined(LV_SANITIZED)
    const int kPngSide = 5000, kJpegSide = 3500;  // the checkers' builds are slower
#else
    const int kPngSide = 9000, kJpegSide = 6000;
#endif
    const struct {
        const char *format, *file;
        int side;
    } savers[] = {{"PNG", "big.png", kPngSide}, {"JPEG", "big.jpg", kJpegSide}};
    const struct {
        int signal;
        double share;  // of the unstopped save's processor time, when the signal comes
        bool twice;    // a second signal follows the first at once
    } moments[] = {{SIGTERM, 0, false}, {SIGINT, 0.2, false}, {SIGTERM, 0.45, false}, {SIGINT, 0.7, false},
                   {SIGTERM, 0.2, true}};
    const std::string out = work + "/out", err = work + "/err";
    for (const auto &saver : savers) {
        SCOPED_TRACE(saver.format);
        const std::string side = std::to_string(saver.side), file = work + "/" + saver.file;
        // One colour; "saving" before the save and "saved" after it; a run that goes on
        // pauses (the ticks the test reads at "saved" are the save's own) and reads the file back.
        std::string applet = AppletOf(
            std::string("save_") + saver.format,
            ".line 5\n getglobal r0 \"createbrush\"\n loadk r1 1\n loadk r2 " + side + "\n loadk r3 " + side +
                "\n loadk r4 16744512\n call r0 5 1\n getglobal r0 \"debugprint\"\n loadk r1 \"saving\"\n"
                " call r0 2 1\n getglobal r0 \"savebrush\"\n loadk r1 1\n loadk r2 \"" + saver.file +
                "\"\n newtable r3 0 1\n settable r3 \"format\" #IMGFMT_" + saver.format + "\n call r0 4 1\n"
                " getglobal r0 \"debugprint\"\n loadk r1 \"saved\"\n call r0 2 1\n"
                " getglobal r0 \"wait\"\n loadk r1 1500\n loadk r2 #MILLISECONDS\n call r0 3 1\n"
                " getglobal r0 \"loadbrush\"\n loadk r1 2\n loadk r2 \"" + saver.file + "\"\n call r0 3 1\n"
                " getglobal r0 \"getattribute\"\n loadk r1 #BRUSH\n loadk r2 2\n loadk r3 #ATTRWIDTH\n call r0 4 2\n"
                " getglobal r1 \"getattribute\"\n loadk r2 #BRUSH\n loadk r3 2\n loadk r4 #ATTRHEIGHT\n call r1 4 2\n"
                " getglobal r2 \"debugprint\"\n loadk r3 \"read back\"\n move r4 r0\n move r5 r1\n call r2 4 1\n"
                " return r0 1\n");
        // The unstopped save, read back whole.
        unlink(file.c_str());
        unlink(out.c_str());
        pid_t pid = Start(applet, out, err);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitForText(out, "saving", pid)) << EndOf(pid) << "\n" << ReadFile(err);
        auto began = std::chrono::steady_clock::now();
        const long ticksBefore = ScriptThreadTicks(pid);
        EXPECT_TRUE(WaitForText(out, "saved", pid)) << ReadFile(err);
        const auto saveTime = std::chrono::steady_clock::now() - began;
        const long saveTicks = ScriptThreadTicks(pid) - ticksBefore;
        ASSERT_GE(ticksBefore, 0);
        ASSERT_GT(saveTicks, 10) << "the save took less than a tenth of a second";
        double seconds = 0;
        int status = WaitForEnd(pid, began, &seconds, 300);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << ReadFile(err);
        ASSERT_NE(ReadFile(out).find("read back " + side + " " + side), std::string::npos) << ReadFile(out);
        const std::string whole = ReadFile(file);
        ASSERT_GT(whole.size(), 1000u);
        std::printf("%s of %sx%s: %zu bytes, saved in %.1f s (%ld ticks of the script thread)\n", saver.format,
                    side.c_str(), side.c_str(), whole.size(), std::chrono::duration<double>(saveTime).count(),
                    saveTicks);
        for (const auto &moment : moments) {
            SCOPED_TRACE(std::to_string((int)(moment.share * 100)) + "% written, signal " +
                         std::to_string(moment.signal));
            // The script's pace in this run is not quite the calibration's, and a busy
            // machine can hold this process back between its look at the ticks and its
            // signal: a try whose signal came after the save (or whose second signal came
            // after the script) tests nothing, and the next one comes earlier in the save.
            // A run that does not see the stop misses every try.
            double share = moment.share;
            for (int attempt = 1;; attempt++, share /= 2) {
                unlink(file.c_str());
                unlink(out.c_str());
                pid = Start(applet, out, err);
                ASSERT_GT(pid, 0);
                ASSERT_TRUE(WaitForText(out, "saving", pid)) << EndOf(pid) << "\n" << ReadFile(err);
                // The moment in the save is the case itself: how far the save has worked. "At
                // its start" is once the save has taken two ticks of the script thread (printing
                // "saving" takes none): a signal that came between that line and the save's call
                // stopped the script before the save, which then rightly made no file (a test
                // quicker than the script saw a JPEG missing).
                const long start = ScriptThreadTicks(pid),
                           due = start + std::max(2l, (long)(share * (double)saveTicks));
                for (long now = start; now >= 0 && now < due; now = ScriptThreadTicks(pid))
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                kill(pid, moment.signal);
                auto signalled = std::chrono::steady_clock::now();
                if (moment.twice) {
                    // A second signal is the user's word not to wait: the run ends at once, and
                    // says so. (Sent while the first is still pending, it would be the same one.)
                    // At once is from the second signal on: how long this process took to see the
                    // first one delivered is the machine's pace.
                    ASSERT_TRUE(WaitForDelivery(pid, moment.signal));
                    kill(pid, moment.signal);
                    signalled = std::chrono::steady_clock::now();
                }
                status = WaitForEnd(pid, signalled, &seconds, 300);
                std::string errors = ReadFile(err);
                // A second signal that came after the script ended (during the shut-down, or
                // after the run's end, when nothing is said of it) was late as well.
                const bool late = moment.twice
                                      ? errors.find("A second stop signal came before the script ended") ==
                                            std::string::npos
                                      : ReadFile(out).find("saved") != std::string::npos;
                if (late && attempt < 3) {
                    std::printf("try %d at %.0f%% came after the save; the next comes earlier (%s%s)\n", attempt,
                                share * 100, moment.twice ? "report: " : "output: ",
                                (moment.twice ? errors : ReadFile(out)).c_str());
                    continue;
                }
                if (moment.twice) {
                    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << errors;
                    EXPECT_EQ(WEXITSTATUS(status), 128 + moment.signal) << errors;
                    EXPECT_NE(errors.find("A second stop signal came before the script ended"), std::string::npos)
                        << errors;
                    EXPECT_LT(seconds, 3.0) << errors;
                    break;
                }
                ExpectSavedWholeAfterTheStop(status, moment.signal, file, whole, out, errors);
                break;
            }
        }
    }
}

// A stop that comes while the script waits, with a thousand lines for a FIFO whose reader
// never reads buffered in the file: the script ends, and the shut-down's last flush of
// the file cannot go out. It is not waited for: the run ends within three seconds of the
// one signal (half a second without progress, a second and a half for the ending's own
// steps at most, and a margin for a busy machine), with a report that names the stop and
// the write, the lines that fit in the FIFO there for its reader, and the temporary file
// gone. So does a stop that finds the shut-down of a script that ended by itself blocked
// in that flush. (The shut-down once waited for ever, and the second case's signal was
// not even seen.)
TEST_F(StopRunTest, AStopEndsARunWhoseShutDownCannotFlushIntoAFifoNobodyReads)
{
    const std::string fifo = work + "/fifo", out = work + "/out", err = work + "/err";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Lines of 68 to 70 bytes: the first 4 KiB flushes fill the FIFO's 64 KiB and no
    // more, and the last two kilobytes or so wait in the file's buffer for its close.
    const std::string lines =
        ".line 5\n getglobal r0 \"gettempfilename\"\n call r0 1 2\n getglobal r0 \"openfile\"\n loadk r1 1\n"
        " loadk r2 \"fifo\"\n loadk r3 #MODE_WRITE\n call r0 4 1\n loadk r0 0\nloop:\n add r0 r0 1\n"
        " getglobal r1 \"writeline\"\n loadk r2 1\n loadk r4 \"line \"\n move r5 r0\n"
        " loadk r6 \" of a thousand, each sixty-eight bytes with its line end...\"\n concat r3 r4 r6\n"
        " call r1 3 1\n lt 1 r0 1000\n jmp loop\n getglobal r1 \"debugprint\"\n loadk r2 \"waiting\"\n"
        " call r1 2 1\n";
    const std::string end = " getglobal r1 \"end\"\n loadk r2 0\n call r1 2 1\n return r0 1\n";
    const std::string waits = AppletOf(
        "fifo_wait", lines + " getglobal r1 \"wait\"\n loadk r2 5000\n loadk r3 #MILLISECONDS\n call r1 3 1\n" + end);
    const std::string ends = AppletOf("fifo_end", lines + end);
    const struct {
        const char *name;
        int signal;
        const std::string &applet;
        bool blocked;  // the signal waits for the shut-down blocked in its flush
    } cases[] = {{"SIGINT in the wait", SIGINT, waits, false},
                 {"SIGTERM in the wait", SIGTERM, waits, false},
                 {"SIGTERM in the blocked shut-down", SIGTERM, ends, true}};
    std::string expected;
    for (int i = 1; i <= 1000; i++)
        expected += "line " + std::to_string(i) + " of a thousand, each sixty-eight bytes with its line end...\r\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int signal = c.signal;
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        unlink(out.c_str());
        pid_t pid = Start(c.applet, out, err);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitForText(out, "waiting", pid)) << ReadFile(err);
        int queued = 0;
        EXPECT_EQ(ioctl(reader, FIONREAD, &queued), 0);
        EXPECT_EQ(queued, 65536) << "the FIFO is full, and the script not blocked in a write";
        if (c.blocked) {
            bool blocked = false;
            for (int i = 0; i < 1200 && !(blocked = WriterIsBlocked(pid)); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_TRUE(blocked) << "the shut-down never blocked in its flush: " << ReadFile(err);
        }
        EXPECT_EQ(ListDirectory(tempDir).size(), 1u) << "the temporary file is made while it runs";
        auto stopped = std::chrono::steady_clock::now();
        kill(pid, signal);
        double seconds = 0;
        int status = WaitForEnd(pid, stopped, &seconds, 20);
        std::string errors = ReadFile(err), got;
        char chunk[65536];
        for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;) got.append(chunk, (size_t)n);
        close(reader);
        EXPECT_LT(seconds, 3.0) << errors;
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << errors;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << errors;
        const std::string report = std::string("stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM");
        size_t first = errors.find(report);
        EXPECT_NE(first, std::string::npos) << errors;
        EXPECT_EQ(errors.find(report, first + 1), std::string::npos) << "reported twice:\n" << errors;
        EXPECT_NE(errors.find("The shut-down is blocked in a write to " + fifo + " that nobody reads"),
                  std::string::npos)
            << errors;
        EXPECT_NE(errors.find("dropped"), std::string::npos) << errors;
        EXPECT_EQ(got.size(), 65536u);
        EXPECT_EQ(got, expected.substr(0, got.size())) << "the FIFO holds the lines in order";
        std::vector<std::string> left = ListDirectory(tempDir);
        EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << (left.empty() ? "" : left[0]);
        (void)std::system(("rm -rf " + Quote(tempDir) + "/*").c_str());
    }
}

// Waits until the condition holds (two minutes at most), while the run has not ended.
bool WaitUntil(const std::function<bool()> &condition, pid_t run)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!condition()) {
        std::string stat = ReadFile("/proc/" + std::to_string(run) + "/stat");
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0) return condition();
        if (std::chrono::steady_clock::now() >= limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The size of the largest file in a folder (0 when it holds none): a save's file, or the
// one it writes beside it.
long long LargestFileIn(const std::string &folder)
{
    long long largest = 0;
    for (const std::string &name : ListDirectory(folder)) {
        struct stat info;
        if (stat((folder + "/" + name).c_str(), &info) == 0 && info.st_size > largest) largest = info.st_size;
    }
    return largest;
}

// Whether two files hold the same bytes, read a mebibyte at a time.
bool SameBytes(const std::string &a, const std::string &b)
{
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    if (!first || !second) return false;
    std::vector<char> one(1 << 20), two(1 << 20);
    for (;;) {
        first.read(one.data(), (std::streamsize)one.size());
        second.read(two.data(), (std::streamsize)two.size());
        if (first.gcount() != second.gcount()) return false;
        if (first.gcount() == 0) return true;
        if (std::memcmp(one.data(), two.data(), (size_t)first.gcount()) != 0) return false;
    }
}

// Makes a media fixture with Debian's ffmpeg; true when made.
bool MakeWithFfmpeg(const std::string &arguments, const std::string &file)
{
    std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments + " " + Quote(file);
    return std::system(command.c_str()) == 0;
}

// "saving", the command, "saved": an applet whose command the tests stop.
std::string AroundSave(const std::string &before, const std::string &command)
{
    return ".line 5\n" + before + " getglobal r0 \"debugprint\"\n loadk r1 \"saving\"\n call r0 2 1\n" + command +
           " getglobal r0 \"debugprint\"\n loadk r1 \"saved\"\n call r0 2 1\n return r0 1\n";
}

// A stop on a crowded processor: sixteen loops spinning on the run's one processor, or
// one loop beside a run at the lowest priority, leave the save a few milliseconds of
// each half second, but it is runnable all through and it finishes: the file the same,
// byte for byte, as an unstopped save's, and the run ends as a stopped script does. (Its
// few milliseconds were taken for a stuck script: the PNG was cut to 33 bytes.)
TEST_F(StopRunTest, AStopOnACrowdedProcessorLetsASaveFinishWhole)
{
#if defined(LV_SANITIZED)
    const std::string side = "1200", toneSeconds = "60";
#else
    const std::string side = "3000", toneSeconds = "300";
#endif
    ASSERT_TRUE(MakeWithFfmpeg("-f lavfi -i sine=frequency=440:duration=" + toneSeconds + " -ac 2 -ar 44100",
                               work + "/tone.wav"));
    const std::string pics = work + "/pics", out = work + "/out", err = work + "/err";
    ASSERT_EQ(mkdir(pics.c_str(), 0700), 0);
    const struct {
        const char *name, *file;
        std::string applet;
    } savers[] = {
        {"PNG", "pics/big.png",
         AppletOf("crowded_png",
                  AroundSave(" getglobal r0 \"createbrush\"\n loadk r1 1\n loadk r2 " + side + "\n loadk r3 " + side +
                                 "\n loadk r4 16744512\n call r0 5 1\n",
                             " getglobal r0 \"savebrush\"\n loadk r1 1\n loadk r2 \"pics/big.png\"\n"
                             " newtable r3 0 1\n settable r3 \"format\" #IMGFMT_PNG\n call r0 4 1\n"))},
        {"WAVE", "pics/long.wav",
         AppletOf("crowded_wave",
                  AroundSave(" getglobal r0 \"loadsample\"\n loadk r1 1\n loadk r2 \"tone.wav\"\n call r0 3 1\n",
                             " getglobal r0 \"savesample\"\n loadk r1 1\n loadk r2 \"pics/long.wav\"\n"
                             " call r0 3 1\n"))}};
    const struct {
        int loops, niceness;
    } crowds[] = {{16, 0}, {1, 19}};
    const int cpu = LastAllowedProcessor();
    for (const auto &saver : savers) {
        SCOPED_TRACE(saver.name);
        const std::string file = work + "/" + saver.file;
        unlink(file.c_str());
        double seconds = 0;
        ASSERT_NO_FATAL_FAILURE(RunUnstopped(saver.applet, out, err, &seconds));
        const std::string whole = ReadFile(file);
        ASSERT_GT(whole.size(), 1000u);
        std::printf("%s: %zu bytes, saved unstopped in %.1f s\n", saver.name, whole.size(), seconds);
        for (const auto &crowd : crowds) {
            SCOPED_TRACE(std::to_string(crowd.loops) + " loops, priority " + std::to_string(crowd.niceness));
            // A save that ended before the signal tests nothing: it is tried again.
            for (int attempt = 1;; attempt++) {
                (void)std::system(("rm -f " + Quote(pics) + "/*").c_str());
                unlink(out.c_str());
                // The loops spin before the run starts: a save is over before they all run.
                BusyLoops loops(cpu, crowd.loops);
                ASSERT_EQ(loops.Count(), (size_t)crowd.loops);
                const auto started = std::chrono::steady_clock::now();
                pid_t pid = Start(saver.applet, out, err, cpu, crowd.niceness);
                ASSERT_GT(pid, 0);
                // The save began: its file is in the folder.
                ASSERT_TRUE(WaitUntil([&] { return !ListDirectory(pics).empty(); }, pid)) << ReadFile(err);
                const auto signalled = std::chrono::steady_clock::now();
                kill(pid, SIGTERM);
                int status = WaitForEnd(pid, signalled, &seconds, 1200);
                std::printf("%s crowded: the save began after %.1f s, the run ended %.1f s after the signal\n",
                            saver.name, std::chrono::duration<double>(signalled - started).count(), seconds);
                const std::string errors = ReadFile(err);
                if (ReadFile(out).find("saved") != std::string::npos && attempt < 3) continue;
                ExpectSavedWholeAfterTheStop(status, SIGTERM, file, whole, out, errors);
                break;
            }
        }
    }
}

// Commands that run as steps to their end (a copy, a music's save) obey a stop as a save
// does: one signal at the start, a third or seven tenths of the way lets the command
// finish, the destination the same as an unstopped run's, and the run ends with the
// signal's code. A destination that is not whole is not there, and the report says the
// stop came and names the file removed: a copy whose callback the stop ends is given up
// that way, and a second signal, which does not wait for the command, removes the file
// it was making. (The copy and the save stopped at their next step, and a short file
// stayed under the name with nothing said.)
TEST_F(StopRunTest, AStopLetsACopyOrAMusicSaveFinishWhole)
{
#if defined(LV_SANITIZED)
    const long long kCopyBytes = 256ll << 20;
    const std::string musicSeconds = "300";
#else
    const long long kCopyBytes = 1ll << 30;
    const std::string musicSeconds = "1200";
#endif
    const std::string dest = work + "/dest", out = work + "/out", err = work + "/err";
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    {
        // Every mebibyte its own: a block written twice or left out shows.
        std::ofstream big(work + "/big.bin", std::ios::binary);
        std::vector<uint64_t> block((1 << 20) / 8);
        for (long long at = 0; at < kCopyBytes; at += 1 << 20) {
            for (size_t i = 0; i < block.size(); i++) block[i] = (uint64_t)at * 0x9E3779B97F4A7C15ull + i;
            big.write((const char *)block.data(), 1 << 20);
        }
        ASSERT_TRUE(big.good());
    }
    ASSERT_TRUE(MakeWithFfmpeg("-f lavfi -i sine=frequency=440:duration=" + musicSeconds +
                                   " -ac 1 -ar 22050 -c:a libmp3lame -b:a 32k",
                               work + "/long.mp3"));
    const std::string openMusic = " getglobal r0 \"openmusic\"\n loadk r1 1\n loadk r2 \"long.mp3\"\n call r0 3 1\n";
    const struct {
        const char *name, *file;
        std::string applet;
    } commands[] = {
        {"CopyFile", "dest/copy.bin",
         AppletOf("stop_copy", AroundSave("", " getglobal r0 \"copyfile\"\n loadk r1 \"big.bin\"\n"
                                              " loadk r2 \"dest/copy.bin\"\n newtable r3 0 1\n"
                                              " settable r3 \"filedst\" 1\n call r0 4 1\n"))},
        // The stop reaches the script in its callback, which gives up the copy.
        {"CopyFile with a callback", "dest/copy.bin",
         AppletOf("stop_copy_callback",
                  AroundSave("", " getglobal r0 \"copyfile\"\n loadk r1 \"big.bin\"\n loadk r2 \"dest/copy.bin\"\n"
                                 " newtable r3 0 3\n settable r3 \"filedst\" 1\n"
                                 " settable r3 \"buffersize\" 1048576\n closure r4 status\n"
                                 " settable r3 \"callback\" r4\n call r0 4 1\n") +
                      ".function status\n.params 1\n loadk r1 0\n return r1 2\n.end\n")},
        {"SaveMusic WAVE", "dest/out.wav",
         AppletOf("stop_music_wave", AroundSave(openMusic, " getglobal r0 \"savemusic\"\n loadk r1 1\n"
                                                           " loadk r2 \"dest/out.wav\"\n loadk r3 #SNDFMT_WAVE\n"
                                                           " call r0 4 1\n"))},
        {"SaveMusic 8SVX", "dest/out.8svx",
         AppletOf("stop_music_svx", AroundSave(openMusic, " getglobal r0 \"savemusic\"\n loadk r1 1\n"
                                                          " loadk r2 \"dest/out.8svx\"\n loadk r3 #SNDFMT_SVX\n"
                                                          " call r0 4 1\n"))}};
    const struct {
        int signal;
        double share;  // of the whole destination written when the signal comes
        bool twice;    // a second signal follows: the run ends without waiting
    } moments[] = {{SIGTERM, 0, false}, {SIGINT, 0.3, false}, {SIGTERM, 0.7, false}, {SIGTERM, 0.3, true}};
    for (const auto &command : commands) {
        SCOPED_TRACE(command.name);
        const std::string file = work + "/" + command.file, whole = work + "/whole";
        // The unstopped run's destination (a copy's is its source).
        unlink(file.c_str());
        double seconds = 0;
        ASSERT_NO_FATAL_FAILURE(RunUnstopped(command.applet, out, err, &seconds));
        ASSERT_EQ(rename(file.c_str(), whole.c_str()), 0);
        struct stat info;
        ASSERT_EQ(stat(whole.c_str(), &info), 0);
        const long long wholeSize = info.st_size;
        ASSERT_GT(wholeSize, 1000000);
        std::printf("%s: %lld bytes in %.1f s unstopped\n", command.name, wholeSize, seconds);
        for (const auto &moment : moments) {
            SCOPED_TRACE(std::to_string((int)(moment.share * 100)) + "% written, signal " +
                         std::to_string(moment.signal) + (moment.twice ? " twice" : ""));
            double share = moment.share;
            for (int attempt = 1;; attempt++, share /= 2) {
                (void)std::system(("rm -f " + Quote(dest) + "/*").c_str());
                unlink(out.c_str());
                pid_t pid = Start(command.applet, out, err);
                ASSERT_GT(pid, 0);
                ASSERT_TRUE(WaitForText(out, "saving", pid)) << EndOf(pid) << "\n" << ReadFile(err);
                const long long due = std::max(1ll, (long long)(share * (double)wholeSize));
                ASSERT_TRUE(WaitUntil([&] { return LargestFileIn(dest) >= due; }, pid)) << ReadFile(err);
                kill(pid, moment.signal);
                if (moment.twice) {
                    ASSERT_TRUE(WaitForDelivery(pid, moment.signal));
                    kill(pid, moment.signal);
                }
                int status = WaitForEnd(pid, std::chrono::steady_clock::now(), &seconds, 600);
                const std::string errors = ReadFile(err);
                const bool late = ReadFile(out).find("saved") != std::string::npos ||
                                  (moment.twice && errors.find("before the script ended") == std::string::npos);
                if (late && attempt < 3) {
                    std::printf("try %d at %.0f%% came after the command; the next comes earlier\n", attempt,
                                share * 100);
                    continue;
                }
                ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << errors;
                EXPECT_EQ(WEXITSTATUS(status), 128 + moment.signal) << errors;
                EXPECT_EQ(ReadFile(out).find("saved"), std::string::npos) << "the command had ended before the signal";
                std::vector<std::string> left = ListDirectory(dest);
                if (access(file.c_str(), F_OK) == 0) {
                    EXPECT_TRUE(SameBytes(file, whole)) << "a short file under the name:\n" << errors;
                    EXPECT_EQ(left.size(), 1u) << "something beside the destination";
                } else {
                    EXPECT_TRUE(left.empty()) << "left beside the destination: " << left[0];
                    EXPECT_NE(errors.find("stopped by"), std::string::npos) << "no word of the stop:\n" << errors;
                    // A second signal's ending names it too, whether it removes the file itself
                    // or comes while a callback's abort is removing it.
                    EXPECT_NE(errors.find("The unfinished " + std::string(command.file) + " was removed."),
                              std::string::npos)
                        << errors;
                }
                EXPECT_TRUE(ListDirectory(tempDir).empty());
                break;
            }
        }
        unlink(whole.c_str());
    }
}

// A download into a file that a stop gives up (its peer on 127.0.0.1 sends a quarter of
// a mebibyte of the body it announced, then waits) leaves no part of it: no file under
// the name, or the old file there as it was, nothing beside it, and the report names
// the stop and the file removed. (The part file went with no word.)
TEST_F(StopRunTest, AStopDuringADownloadRemovesItsPartAndSaysSo)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, (sockaddr *)&address, sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, (sockaddr *)&address, &length), 0);
    int quit[2];
    ASSERT_EQ(pipe2(quit, O_CLOEXEC), 0);
    // Serves each connection in turn: the head of 16 MiB and 256 KiB of it, then nothing
    // until the run closes the connection or the test ends.
    std::thread peer([&] {
        for (;;) {
            pollfd p[2] = {{listener, POLLIN, 0}, {quit[0], POLLIN, 0}};
            if (poll(p, 2, -1) <= 0 || p[1].revents) return;
            int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(c, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, (size_t)n);
            }
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 16777216\r\nConnection: close\r\n\r\n";
            reply.append(256 << 10, 'b');
            for (size_t at = 0; at < reply.size();) {
                ssize_t n = write(c, reply.data() + at, reply.size() - at);
                if (n <= 0) break;
                at += (size_t)n;
            }
            pollfd q[2] = {{c, POLLIN, 0}, {quit[0], POLLIN, 0}};
            while (poll(q, 2, -1) > 0 && !q[1].revents && read(c, buffer, sizeof buffer) > 0) {
            }
            close(c);
            if (q[1].revents) return;
        }
    });
    const std::string dest = work + "/dest", out = work + "/out", err = work + "/err";
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/big";
    const std::string applet = AppletOf(
        "stop_download", AroundSave("", " getglobal r0 \"downloadfile\"\n loadk r1 \"" + url +
                                            "\"\n newtable r2 0 1\n settable r2 \"file\" \"dest/got.bin\"\n"
                                            " call r0 3 1\n"));
    const std::string file = dest + "/got.bin";
    for (bool old : {false, true}) {
        SCOPED_TRACE(old ? "over an old file" : "a new file");
        (void)std::system(("rm -f " + Quote(dest) + "/* " + Quote(dest) + "/.[!.]*").c_str());
        if (old) {
            std::ofstream(file, std::ios::binary) << "the old file";
        }
        pid_t pid = Start(applet, out, err);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitForText(out, "saving", pid)) << EndOf(pid) << "\n" << ReadFile(err);
        // Under way: the part file beside the name holds what came.
        ASSERT_TRUE(WaitUntil([&] { return LargestFileIn(dest) >= (64 << 10); }, pid)) << ReadFile(err);
        kill(pid, SIGTERM);
        double seconds = 0;
        int status = WaitForEnd(pid, std::chrono::steady_clock::now(), &seconds, 60);
        const std::string errors = ReadFile(err);
        ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << errors;
        EXPECT_EQ(WEXITSTATUS(status), 143) << errors;
        EXPECT_LT(seconds, 3.0) << "a stop in a download's wait for its peer";
        std::vector<std::string> left = ListDirectory(dest);
        if (old) {
            EXPECT_EQ(ReadFile(file), "the old file");
            EXPECT_EQ(left.size(), 1u) << "something beside the old file";
        } else {
            EXPECT_TRUE(left.empty()) << "left: " << left[0];
        }
        EXPECT_NE(errors.find("stopped by"), std::string::npos) << errors;
        EXPECT_NE(errors.find("The unfinished dest/got.bin was removed."), std::string::npos) << errors;
        EXPECT_TRUE(ListDirectory(tempDir).empty());
    }
    (void)!write(quit[1], "q", 1);
    peer.join();
    close(quit[0]);
    close(quit[1]);
    close(listener);
}

// Writes a file whose every 8 bytes say which file (seed) and where they stand: a block
// written twice, left out or taken from another file shows.
void WritePatterned(const std::string &path, uint64_t seed, long long bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint64_t> block((1 << 20) / 8);
    for (long long at = 0; at < bytes; at += 1 << 20) {
        for (size_t i = 0; i < block.size(); i++) block[i] = seed * 0x9E3779B97F4A7C15ull + (uint64_t)at + i * 8;
        out.write((const char *)block.data(), 1 << 20);
    }
}

bool IsPatterned(const std::string &path, uint64_t seed, long long bytes)
{
    const std::string whole = path + ".expected";
    WritePatterned(whole, seed, bytes);
    const bool same = SameBytes(path, whole);
    unlink(whole.c_str());
    return same;
}

// A directory CopyFile, and a MoveFile from a file system in memory (/dev/shm) to the
// disk, that a stop ends once the first of eight files has begun at the destination:
// the file under way finishes, no other begins, and the report says how many files were
// done, names them and the folders, and what became of the rest. Every file at the
// destination is whole; a copy's source is untouched; a move's files are each at the
// destination or still at the source, never both and never lost. (The run ended with
// nothing said, one file at the destination, and looked finished.)
TEST_F(StopRunTest, AStoppedFolderCopyOrMoveSaysWhatItLeftUndone)
{
#if defined(LV_SANITIZED)
    const long long kFileBytes = 8ll << 20;
#else
    const long long kFileBytes = 48ll << 20;
#endif
    const int kFiles = 8;
    const std::string out = work + "/out", err = work + "/err";
    char memory[] = "/dev/shm/lv_stop_move_XXXXXX";
    const bool haveMemory = mkdtemp(memory) != nullptr;
    const struct {
        const char *name;
        bool move;
        std::string source, destination;
    } cases[] = {{"CopyFile", false, work + "/src", work + "/copied"},
                 {"MoveFile across file systems", true, std::string(memory) + "/src", work + "/moved"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.move && !haveMemory) {
            std::printf("no /dev/shm: the move across file systems is not tried\n");
            continue;
        }
        const std::string applet = AppletOf(
            c.move ? "stop_move_folder" : "stop_copy_folder",
            AroundSave("", std::string(" getglobal r0 \"") + (c.move ? "movefile" : "copyfile") + "\"\n loadk r1 \"" +
                               c.source + "\"\n loadk r2 \"" + c.destination + "\"\n call r0 3 1\n"));
        for (int attempt = 1;; attempt++) {
            (void)std::system(("rm -rf " + Quote(c.source) + " " + Quote(c.destination)).c_str());
            ASSERT_EQ(mkdir(c.source.c_str(), 0700), 0);
            for (int i = 0; i < kFiles; i++)
                WritePatterned(c.source + "/f" + std::to_string(i) + ".bin", (uint64_t)i + 1, kFileBytes);
            pid_t pid = Start(applet, out, err);
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(WaitForText(out, "saving", pid)) << EndOf(pid) << "\n" << ReadFile(err);
            ASSERT_TRUE(WaitUntil([&] { return LargestFileIn(c.destination) >= 1; }, pid)) << ReadFile(err);
            kill(pid, SIGTERM);
            double seconds = 0;
            int status = WaitForEnd(pid, std::chrono::steady_clock::now(), &seconds, 600);
            const std::string errors = ReadFile(err);
            if (ReadFile(out).find("saved") != std::string::npos && attempt < 3) continue;
            ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << errors;
            EXPECT_EQ(WEXITSTATUS(status), 143) << errors;
            EXPECT_EQ(ReadFile(out).find("saved"), std::string::npos) << "the command had ended before the signal";
            EXPECT_NE(errors.find("lumivarra: stopped by SIGTERM"), std::string::npos) << errors;
            std::vector<std::string> done = ListDirectory(c.destination), left = ListDirectory(c.source);
            std::sort(done.begin(), done.end());
            ASSERT_GE(done.size(), 1u) << errors;
            EXPECT_LT(done.size(), (size_t)kFiles) << errors;
            for (const std::string &name : done) {
                ASSERT_EQ(name.size(), 6u) << "not one of the files: " << name;
                EXPECT_TRUE(IsPatterned(c.destination + "/" + name, (uint64_t)(name[1] - '0') + 1, kFileBytes))
                    << name << " is not whole";
            }
            if (c.move) {
                EXPECT_EQ(done.size() + left.size(), (size_t)kFiles) << "a file lost or left twice";
                for (const std::string &name : left)
                    EXPECT_EQ(std::find(done.begin(), done.end(), name), done.end()) << name << " is in both";
            } else {
                EXPECT_EQ(left.size(), (size_t)kFiles);
            }
            // What the report says: the command, both folders, how many and which files.
            const std::string head = std::string(c.move ? "MoveFile" : "CopyFile") + " of " + c.source + " to " +
                                     c.destination + " was stopped before its end: ";
            const std::string count = done.size() == 1 ? "1 file was " : std::to_string(done.size()) + " files were ";
            EXPECT_NE(errors.find(head + count + (c.move ? "moved (" : "copied (")), std::string::npos) << errors;
            if (done.size() <= 3)
                for (const std::string &name : done) {
                    EXPECT_NE(errors.find(name), std::string::npos) << errors;
                }
            EXPECT_NE(errors.find(c.move ? "; the rest is still in " + c.source + ", nothing was lost."
                                         : "; the rest of " + c.source + " was not copied."),
                      std::string::npos)
                << errors;
            EXPECT_TRUE(ListDirectory(tempDir).empty());
            break;
        }
    }
    if (haveMemory) (void)std::system(("rm -rf " + Quote(memory)).c_str());
}

// A RecordAudio of five seconds (SDL's dummy driver records silence) that a stop ends
// once a part of it is written: it ends at once, not after the rest of its time, keeps
// what it recorded as a whole WAVE file under its name in place of the old file, and the
// report says so with the length kept. (The old file was replaced silently.)
TEST_F(StopRunTest, AStoppedRecordingKeepsWhatItRecordedAndSaysSo)
{
    const std::string rec = work + "/rec", out = work + "/out", err = work + "/err";
    ASSERT_EQ(mkdir(rec.c_str(), 0700), 0);
    const std::string file = rec + "/take.wav";
    std::ofstream(file, std::ios::binary) << "the old take";
    const std::string applet = AppletOf(
        "stop_record", AroundSave("", " getglobal r0 \"recordaudio\"\n loadk r1 \"rec/take.wav\"\n loadk r2 5000\n"
                                      " call r0 3 1\n"));
    setenv("LUMIVARRA_AUDIO", "null", 1);
    pid_t pid = Start(applet, out, err);
    unsetenv("LUMIVARRA_AUDIO");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForText(out, "saving", pid)) << EndOf(pid) << "\n" << ReadFile(err);
    // Under way: the recording beside the old file holds a part (44100 Hz 16-bit stereo,
    // 176400 bytes a second).
    ASSERT_TRUE(WaitUntil([&] { return LargestFileIn(rec) >= (64 << 10); }, pid)) << ReadFile(err);
    kill(pid, SIGTERM);
    double seconds = 0;
    int status = WaitForEnd(pid, std::chrono::steady_clock::now(), &seconds, 60);
    const std::string errors = ReadFile(err);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << errors;
    EXPECT_EQ(WEXITSTATUS(status), 143) << errors;
    EXPECT_EQ(ReadFile(out).find("saved"), std::string::npos) << "the recording had ended before the signal";
    EXPECT_EQ(ListDirectory(rec).size(), 1u) << "something beside the recording";
    const std::string wave = ReadFile(file);
    ASSERT_GE(wave.size(), 44u + (64 << 10)) << errors;
    auto word = [&](size_t at) {
        return (uint32_t)(uint8_t)wave[at] | (uint32_t)(uint8_t)wave[at + 1] << 8 |
               (uint32_t)(uint8_t)wave[at + 2] << 16 | (uint32_t)(uint8_t)wave[at + 3] << 24;
    };
    EXPECT_EQ(wave.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(wave.compare(36, 4, "data"), 0);
    const uint32_t data = word(40);
    EXPECT_EQ(word(4), wave.size() - 8) << "the header was not finished";
    EXPECT_LE(data, wave.size() - 44);
    EXPECT_EQ(data % 4, 0u) << "a frame cut";
    EXPECT_LT(data, 5u * 176400) << "the recording ran its whole time";
    char said[160];
    std::snprintf(said, sizeof said, "RecordAudio into rec/take.wav was stopped after %.1f s of 5.0 s: the %.1f s "
                  "recorded were kept, whole, in rec/take.wav, in place of the file that was there.",
                  data / 176400.0, data / 176400.0);
    EXPECT_NE(errors.find(said), std::string::npos) << said << "\n" << errors;
    EXPECT_TRUE(ListDirectory(tempDir).empty());
}

// A second signal ends a run in the middle of an MJPEG save at once, and the save's own
// temporary file goes with the run's others: the private temporary folder is empty. (It
// was made outside the run's list, and stayed.)
TEST_F(StopRunTest, ASecondStopDuringAnAnimSaveLeavesNoTemporaryFile)
{
    const std::string pics = work + "/pics", out = work + "/out", err = work + "/err";
    ASSERT_EQ(mkdir(pics.c_str(), 0700), 0);
    // 256 frames of 400 by 300, cut from one brush.
    const std::string applet = AppletOf(
        "stop_anim",
        AroundSave(" getglobal r0 \"createbrush\"\n loadk r1 1\n loadk r2 6400\n loadk r3 4800\n"
                   " loadk r4 16744512\n call r0 5 1\n getglobal r0 \"createanim\"\n loadk r1 1\n loadk r2 1\n"
                   " loadk r3 400\n loadk r4 300\n loadk r5 256\n loadk r6 16\n call r0 7 1\n",
                   " getglobal r0 \"saveanim\"\n loadk r1 1\n loadk r2 \"pics/a.avi\"\n loadk r3 #ANMFMT_MJPEG\n"
                   " call r0 4 1\n"));
    for (int attempt = 1;; attempt++) {
        (void)std::system(("rm -rf " + Quote(pics) + "/* " + Quote(tempDir) + "/*").c_str());
        unlink(out.c_str());
        pid_t pid = Start(applet, out, err);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitForText(out, "saving", pid)) << EndOf(pid) << "\n" << ReadFile(err);
        // The save gathers its index in a temporary file.
        ASSERT_TRUE(WaitUntil([&] { return !ListDirectory(tempDir).empty(); }, pid)) << ReadFile(err);
        kill(pid, SIGTERM);
        ASSERT_TRUE(WaitForDelivery(pid, SIGTERM));
        kill(pid, SIGTERM);
        double seconds = 0;
        int status = WaitForEnd(pid, std::chrono::steady_clock::now(), &seconds, 60);
        const std::string errors = ReadFile(err);
        // The save may end before the second signal reaches the run (how long the first
        // took to be delivered is the machine's pace, a checked build's most of all): the
        // run then ends in its shut-down, and the try is made again.
        if (errors.find("A second stop signal came before the script ended") == std::string::npos && attempt < 8)
            continue;
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << errors;
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << errors;
        EXPECT_NE(errors.find("A second stop signal came before the script ended"), std::string::npos) << errors;
        std::vector<std::string> left = ListDirectory(tempDir);
        EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << (left.empty() ? "" : left[0]);
        break;
    }
}

}  // namespace

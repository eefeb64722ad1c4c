// Stops the built runtime with SIGTERM or SIGINT as a shell or a service manager does:
// a script that sees the stop ends by the ordinary shut-down, a command making progress
// (a long save) finishes first, and a script or a shut-down blocked for good in a write
// into a pipe nobody reads is not waited for. Either way the run ends with the shell's
// code for the signal, and nothing is left in the temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
    // into `err`.
    pid_t Start(const std::string &applet, const std::string &out, const std::string &err)
    {
        pid_t pid = fork();
        if (pid != 0) return pid;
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
        ASSERT_TRUE(WaitForText(out, "saving", pid)) << ReadFile(err);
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
                ASSERT_TRUE(WaitForText(out, "saving", pid)) << ReadFile(err);
                // The moment in the save is the case itself: how far the save has worked.
                const long start = ScriptThreadTicks(pid), due = start + (long)(share * (double)saveTicks);
                for (long now = start; now >= 0 && now < due; now = ScriptThreadTicks(pid))
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                kill(pid, moment.signal);
                auto signalled = std::chrono::steady_clock::now();
                if (moment.twice) {
                    // A second signal is the user's word not to wait: the run ends at once, and
                    // says so. (Sent while the first is still pending, it would be the same one.)
                    ASSERT_TRUE(WaitForDelivery(pid, moment.signal));
                    kill(pid, moment.signal);
                }
                status = WaitForEnd(pid, signalled, &seconds, 300);
                std::string errors = ReadFile(err);
                const bool late = moment.twice
                                      ? errors.find("A second stop signal came before the shut-down ended") !=
                                            std::string::npos
                                      : ReadFile(out).find("saved") != std::string::npos;
                if (late && attempt < 3) {
                    std::printf("try %d at %.0f%% came after the save; the next comes earlier\n", attempt,
                                share * 100);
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
                ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << errors;
                EXPECT_EQ(WEXITSTATUS(status), 128 + moment.signal) << errors;
                std::string saved = ReadFile(file);
                EXPECT_TRUE(saved == whole) << "the picture holds " << saved.size() << " bytes of " << whole.size()
                                            << ":\n" << errors;
                // The signal came during the save (the line after it never printed), the script
                // saw the stop once the save was done, and ended as a script ends.
                EXPECT_EQ(ReadFile(out).find("saved"), std::string::npos) << "the save had ended before the signal";
                EXPECT_EQ(errors.find("stopped by"), std::string::npos) << errors;
                EXPECT_TRUE(ListDirectory(tempDir).empty());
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

}  // namespace

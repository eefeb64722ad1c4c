// Programs, the environment and the other system services of the platform layer.
#include "platform/lvplatform.h"
#include "base/lverrors.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// ---- Argument texts ------------------------------------------------------------------

static std::vector<std::string> Split(const char *text, int *count)
{
    // Starts as null because Split frees it at the end even when the text was refused and no words
    // were handed over.
    char *words = nullptr;
    *count = SplitArgumentText(text, &words);
    std::vector<std::string> out;
    // The words lie end to end in one block, each closed by its own zero byte, so a step is the
    // word's length plus one. For "a b" the block holds a, 0, b, 0 and w moves by 2. A count of -1
    // skips the loop, so w is not read after a failed split.
    const char *w = words;
    for (int i = 0; i < *count; i++) {
        out.push_back(w);
        w += strlen(w) + 1;
    }
    FreeMemory(words);
    return out;
}

// Checks each text by its word count and its words. An empty text and one of blanks give no words,
// while a pair of quotes with nothing between gives one empty word. Quotes in the middle of a word
// join to it instead of ending it.
TEST(ArgumentText, SplitsLikeACommandLine)
{
    struct {
        const char *text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"-c 'echo a; exit 3'", {"-c", "echo a; exit 3"}},
        {"a  b\tc", {"a", "b", "c"}},
        {"\"two words\" x", {"two words", "x"}},
        {"C:\\dir\\file.txt", {"C:\\dir\\file.txt"}},  // backslashes stay
        {"\"q\\\"uote\"", {"q\"uote"}},              // one before a quote makes it plain
        {"a\\\\\"b c\"", {"a\\b c"}},              // a pair before a quote gives one
        {"'it\\s \"x\"'", {"it\\s \"x\""}},      // single quotes keep everything
        {"don\\'t", {"don't"}},
        {"a\"b c\"d", {"ab cd"}},
        {"''", {""}},
    };
    for (const auto &c : cases) {
        int count;
        std::vector<std::string> got = Split(c.text, &count);
        EXPECT_EQ(count, (int)c.words.size()) << c.text;
        EXPECT_EQ(got, c.words) << c.text;
    }
    // A quote of either kind that is never closed makes the whole text fail with -1, even when
    // complete words such as x come before it.
    int count;
    Split("\"open", &count);
    EXPECT_EQ(count, -1);
    Split("x 'open", &count);
    EXPECT_EQ(count, -1);
}

// ---- The program job thread body ------------------------------------------------------

// Collects what a program thread reports.
struct ProgramRecord {
    std::mutex lock;          // guards the fields below
    std::string output;       // every chunk, in order
    int chunks = 0;           // number of chunks
    int ends = 0;             // number of end reports
    int exitCode = -1;        // the reported exit code
    lvProgramStart start{};   // what to start
    std::string program, arguments, directory;  // storage for start
};

// Appends by count because a chunk is raw bytes that may end anywhere and need not close with a
// zero byte. The lock is needed since the test thread may be polling the same record in WaitEnd.
static void RecordOutput(void *context, const uint8_t *bytes, size_t count)
{
    ProgramRecord *r = (ProgramRecord *)context;
    std::lock_guard<std::mutex> g(r->lock);
    r->output.append((const char *)bytes, count);
    r->chunks++;
}

// Sets the counter and the exit code under one hold of the lock, so a WaitEnd that sees ends above
// zero can rely on exitCode being there too. Counting, instead of setting a flag, lets the tests
// notice a second report.
static void RecordEnd(void *context, int exitCode)
{
    ProgramRecord *r = (ProgramRecord *)context;
    std::lock_guard<std::mutex> g(r->lock);
    r->ends++;
    r->exitCode = exitCode;
}

// Takes the record back from the thread's user data, where Start put it. The same record serves as
// the description of what to start and as the context passed to both handlers.
static void ProgramBody(lvThread *thread)
{
    ProgramRecord *r = (ProgramRecord *)EnterThread(thread)->userData;
    lvProgramHandlers handlers = {r, RecordOutput, RecordEnd};
    RunProgramWithPipes(&r->start, &handlers, thread);
}

// Runs one program per job thread. Start fills the record and launches ProgramBody, the handlers
// write into the record, WaitEnd polls it, and StopThread finishes the job. The tests read output
// and exitCode without the lock, so they do it only after StopThread.
class Programs : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(InitPlatform(), 0); }
    void TearDown() override { ExitPlatform(); }

    // Starts a job thread; the record must outlive it.
    static lvThread *Start(ProgramRecord &r, const char *program, const char *arguments, int pipes = 1,
                           const char *directory = nullptr)
    {
        // The texts are copied into the record because start holds bare pointers that the job
        // thread uses after Start has returned. They must be stored before c_str() is taken, as a
        // later assignment could move them.
        r.program = program;
        r.arguments = arguments ? arguments : "";
        r.directory = directory ? directory : "";
        r.start.program = r.program.c_str();
        // Missing arguments stay null here, while a missing directory is passed as an empty text.
        r.start.arguments = arguments ? r.arguments.c_str() : nullptr;
        r.start.directory = r.directory.c_str();
        r.start.flags = LV_RUN_NOWAIT | (pipes ? LV_RUN_CAPTUREOUTPUT : 0);
        r.start.pipes = pipes;
        int error = 0;
        lvThread *t = StartThread("test job", ProgramBody, &r, nullptr, 0, 0, 0, &error);
        EXPECT_NE(t, nullptr) << error;
        return t;
    }
    // Waits (bounded) until the end was reported.
    static bool WaitEnd(ProgramRecord &r, int seconds = 10)
    {
        // The steady clock keeps the bound right even if the wall clock is set during the wait.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            {
                // The lock's block ends before the sleep, so the handlers can get in between two
                // looks.
                std::lock_guard<std::mutex> g(r.lock);
                if (r.ends) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

TEST_F(Programs, CapturesLinesAndExitCode)
{
    ProgramRecord r;
    lvThread *t = Start(r, "sh", "-c 'echo a; echo b; echo c; exit 3'");
    ASSERT_TRUE(WaitEnd(r));
    StopThread(t);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.output, "a\nb\nc\n");
    EXPECT_EQ(r.ends, 1);
}

TEST_F(Programs, ErrorOutputSharesThePipeAndInputIsEmpty)
{
    ProgramRecord r;
    // cat reads the empty input and ends instead of waiting forever.
    lvThread *t = Start(r, "sh", "-c 'echo out; echo err 1>&2; cat; exit 0'");
    ASSERT_TRUE(WaitEnd(r));
    StopThread(t);
    EXPECT_EQ(r.output, "out\nerr\n");
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(Programs, LargeOutputArrivesWhole)
{
    ProgramRecord r;
    // The backslashes pass through three readers. C++ leaves "\\0" in the text, the single quotes
    // keep it for the shell, and the shell's double quotes make it \0, which tr takes as the zero
    // byte. The final exit 7 replaces the pipeline's own status.
    lvThread *t = Start(r, "sh", "-c 'head -c 10000 /dev/zero | tr \"\\\\0\" x; exit 7'");
    ASSERT_TRUE(WaitEnd(r));
    StopThread(t);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.output, std::string(10000, 'x'));
    // How the bytes are cut into chunks depends on timing and pipe reads, so only the joined
    // output is compared exactly.
    EXPECT_GE(r.chunks, 1);
}

TEST_F(Programs, MissingProgramEndsWith127Once)
{
    // Runs the case without pipes and then with them, since a failed start has to be reported the
    // same way in both.
    for (int pipes = 0; pipes <= 1; pipes++) {
        ProgramRecord r;
        lvThread *t = Start(r, "/nonexistent/lumivarra-no-such-program", nullptr, pipes);
        ASSERT_TRUE(WaitEnd(r));
        // Leaves time for a wrongly repeated end report to arrive; without the pause, ends could
        // be read as 1 too early.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        StopThread(t);
        EXPECT_EQ(r.exitCode, LV_EXIT_NOT_STARTED);
        EXPECT_EQ(r.ends, 1);
        EXPECT_EQ(r.output, "");
    }
}

TEST_F(Programs, KilledProgramReportsTheSignal)
{
    ProgramRecord r;
    // The single quotes keep $$ for the shell, which replaces it with its own process id and so
    // kills itself.
    lvThread *t = Start(r, "sh", "-c 'kill -9 $$'");
    ASSERT_TRUE(WaitEnd(r));
    StopThread(t);
    // A death by signal is reported the way shells do it, 128 plus the signal's number: 128 + 9 =
    // 137.
    EXPECT_EQ(r.exitCode, 128 + 9);
}

TEST_F(Programs, WorkingDirectory)
{
    ProgramRecord r;
    lvThread *t = Start(r, "pwd", nullptr, 1, "/usr");
    ASSERT_TRUE(WaitEnd(r));
    StopThread(t);
    EXPECT_EQ(r.output, "/usr\n");
}

TEST_F(Programs, StoppingNeverWaitsForTheProgram)
{
    ProgramRecord r;
    lvThread *t = Start(r, "sleep", "30");
    auto before = std::chrono::steady_clock::now();
    StopThread(t);
    auto took = std::chrono::steady_clock::now() - before;
    // The bound lies far below the 30 seconds of the sleep, so waiting for the program would fail
    // here, while a busy machine still has room.
    EXPECT_LT(took, std::chrono::seconds(2));
    // A job stopped while its program still runs makes no end report, so code that waits for one
    // must not count on it after StopThread.
    EXPECT_EQ(r.ends, 0);
}

// A child gets its three standard streams and nothing else: not the descriptors this
// process inherited, nor one a library opened without close-on-exec (a sound server's
// or a bus's socket), which would keep that server's end open while the program runs.
TEST_F(Programs, ChildInheritsOnlyItsStandardStreams)
{
    int pair[2];
    ASSERT_EQ(pipe(pair), 0); // as a library would make it: inherited unless closed
    // Makes sure the pipe really is inheritable; otherwise the test would pass without proving
    // that anything was closed for the child.
    ASSERT_EQ(fcntl(pair[0], F_GETFD) & FD_CLOEXEC, 0);
    ProgramRecord r;
    // The shell lists its own descriptors from a child of its own ("; true" keeps it
    // from becoming ls, whose listing would hold the folder it reads).
    lvThread *t = Start(r, "sh", "-c 'ls /proc/$$/fd; true'");
    ASSERT_TRUE(WaitEnd(r));
    StopThread(t);
    close(pair[0]);
    close(pair[1]);
    std::set<int> seen;
    size_t at = 0;
    // Reads one number per line and steps past each newline: "0\n1\n2\n" is read at 0, 2 and 4 and
    // ends at 6. A last line without a newline runs to the end of the text, and empty lines are
    // skipped.
    while (at < r.output.size()) {
        size_t nl = r.output.find('\n', at);
        if (nl == std::string::npos) nl = r.output.size();
        if (nl > at) seen.insert(atoi(r.output.substr(at, nl - at).c_str()));
        at = nl + 1;
    }
    EXPECT_EQ(seen, (std::set<int>{0, 1, 2})) << r.output;
}

TEST_F(Programs, RunProgramWaitsUnlessAskedNotTo)
{
    // A writable array and not a literal, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/lvprocXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string args = std::string("-c 'echo done > ") + path + "'";
    // The flags lack LV_RUN_NOWAIT, so the call must return only after the shell has ended. The
    // file is read right afterwards with no polling, which is what proves the wait.
    EXPECT_EQ(RunProgram("sh", args.c_str(), nullptr, nullptr, LV_RUN_CONSOLEMODE), 0);
    char text[16] = {0};
    fd = open(path, O_RDONLY);
    // Five bytes are "done" and its newline. Reading one less than the buffer's size keeps a
    // closing zero for the text comparison.
    ASSERT_EQ(read(fd, text, sizeof text - 1), 5);
    close(fd);
    EXPECT_STREQ(text, "done\n");
    unlink(path);
    // A program that cannot start is no error here; a missing directory is.
    EXPECT_EQ(RunProgram("/nonexistent/lumivarra-no-such-program", nullptr, nullptr, nullptr, LV_RUN_CONSOLEMODE), 0);
    EXPECT_EQ(RunProgram("true", nullptr, "/nonexistent-dir", nullptr, LV_RUN_CONSOLEMODE), ERR_LOCK2);
}

// ---- Environment -------------------------------------------------------------------------

TEST(Environment, SetGetUnsetAndErrors)
{
    EXPECT_EQ(SetEnvVar("LV_TEST_VALUE", "v\xc3\xa9"), 0);
    char *value = GetEnvVar("LV_TEST_VALUE");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "v\xc3\xa9");
    // GetEnvVar hands out a block that the caller owns and frees, so the value stays valid after
    // the variable is changed or unset.
    FreeMemory(value);
    EXPECT_EQ(UnsetEnvVar("LV_TEST_VALUE"), 0);
    EXPECT_EQ(GetEnvVar("LV_TEST_VALUE"), nullptr);
    EXPECT_EQ(UnsetEnvVar("LV_TEST_VALUE"), 0);  // unsetting an unset name is fine
    // Empty names and names with an equals sign are refused, since an environment entry is stored
    // as name=value and the first sign ends the name.
    EXPECT_EQ(SetEnvVar("", "x"), ERR_SETENV);
    EXPECT_EQ(SetEnvVar("A=B", "x"), ERR_SETENV);
    EXPECT_EQ(UnsetEnvVar(""), ERR_UNSETENV);
    EXPECT_EQ(UnsetEnvVar("A=B"), ERR_UNSETENV);
    EXPECT_EQ(GetEnvVar(""), nullptr);
}

TEST_F(Programs, ChildrenSeeTheEnvironmentWhileItChanges)
{
    // Set before the changing thread starts and left alone by it, so each child must see xyz
    // whatever else moves.
    ASSERT_EQ(SetEnvVar("LV_TEST_PROBE", "xyz"), 0);
    std::atomic<bool> stop{false};
    // Another thread keeps changing the environment while programs start and read it.
    std::thread changer([&] {
        int i = 0;
        while (!stop.load()) {
            // Cycles through 64 names, LV_TEST_CHURN0 to LV_TEST_CHURN63, so that entries keep
            // being added and removed while children start.
            std::string name = "LV_TEST_CHURN" + std::to_string(i++ % 64);
            SetEnvVar(name.c_str(), "some value that moves the block");
            char *v = GetEnvVar(name.c_str());
            FreeMemory(v);
            UnsetEnvVar(name.c_str());
        }
    });
    for (int round = 0; round < 8; round++) {
        ProgramRecord r;
        lvThread *t = Start(r, "sh", "-c 'echo $LV_TEST_PROBE'");
        ASSERT_TRUE(WaitEnd(r));
        StopThread(t);
        EXPECT_EQ(r.output, "xyz\n");
    }
    // Must come before the join, as the thread leaves its loop only when it sees the flag.
    stop = true;
    changer.join();
    UnsetEnvVar("LV_TEST_PROBE");
}

// ---- Volumes ------------------------------------------------------------

TEST(SystemServices, MovesOnOneVolumeOnly)
{
    char path[] = "/tmp/lvmoveXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string moved = std::string(path) + ".moved";
    EXPECT_EQ(MoveOnSameVolume(path, moved.c_str()), 0);
    struct stat st;
    EXPECT_EQ(stat(moved.c_str(), &st), 0);
    struct stat shm, tmp;
    // The move across volumes can be tried only where /dev/shm and /tmp are different devices;
    // elsewhere this part is skipped.
    if (stat("/dev/shm", &shm) == 0 && stat("/tmp", &tmp) == 0 && shm.st_dev != tmp.st_dev) {
        std::string across = std::string("/dev/shm/") + (strrchr(path, '/') + 1);
        EXPECT_EQ(MoveOnSameVolume(moved.c_str(), across.c_str()), ERR_WRONGUSAGE);
        EXPECT_EQ(stat(moved.c_str(), &st), 0);  // left where it was
    }
    EXPECT_EQ(MoveOnSameVolume("/tmp/lv-no-such-file", "/tmp/lv-other"), ERR_MOVEFILE);
    unlink(moved.c_str());
    EXPECT_EQ(IsVolumeRoot("/"), 1);
    EXPECT_EQ(IsVolumeRoot("/usr/bin"), 0);
    // Starting at -1 lets the checks below tell a written result from one left alone.
    double freeBytes = -1, usedBytes = -1;
    EXPECT_EQ(GetVolumeSpace("/tmp", &freeBytes, &usedBytes), 0);
    EXPECT_GT(freeBytes, 0);
    EXPECT_GT(usedBytes, 0);
    EXPECT_EQ(GetVolumeSpace("/nonexistent-dir", &freeBytes, &usedBytes), ERR_LOCK);
    char label[256] = "untouched";
    EXPECT_EQ(GetOsVolumeName("/dev/shm", label, sizeof label), 0);
    EXPECT_STREQ(label, "");  // a memory file system has no label
    EXPECT_EQ(GetOsVolumeName("/nonexistent-dir", label, sizeof label), ERR_LOCK);
    EXPECT_GT(GetFreeMemory(), 0u);
    uint8_t random[64] = {0};
    EXPECT_EQ(GetRandomBytes(random, sizeof random), 1);
    // Of 64 random bytes about 64 / 256 = 0.25 are zero on average, so 16 or more is practically
    // impossible by chance, while a buffer left unfilled would give 64.
    int zero = 0;
    for (uint8_t b : random) zero += b == 0;
    EXPECT_LT(zero, 16);
}

// ---- Withdrawing queued events ----------------------------------------------------------------

static int MatchData1Of10(const lvSystemEvent *e, void *context)
{
    // The context carries the number itself, cast to a pointer, and is never dereferenced. A
    // nonzero answer selects the event for dropping.
    return e->data1 == (uintptr_t)context;
}

TEST(SystemServices, DropSystemEventsKeepsTheRestInOrder)
{
    ASSERT_EQ(InitPlatform(), 0);
    ASSERT_EQ(InitSystemEvents(), 0);
    char *owned = (char *)AllocMemory(8, 1);
    PostSystemEvent(SYSEVENT_SAMPLEEND, 1, 0, 100, 3, 7, 0);
    PostSystemEvent(SYSEVENT_RUNOUTPUT, 10, (uintptr_t)owned, 0, 1, 0, 0);  // freed when dropped
    PostSystemEvent(SYSEVENT_SAMPLELOOP, 2, 0, 100, 3, 0, 0);
    PostSystemEvent(SYSEVENT_RUNEXIT, 10, 0, 0, 1, 0, 0);
    PostSystemEvent(SYSEVENT_MUSICEND, 3, 0, 0, 0, 0, 0);
    // The two events with data1 equal to 10 stand between others, so taking them out must close
    // the gaps without reordering what stays.
    EXPECT_EQ(DropSystemEvents(MatchData1Of10, (void *)10), 2);
    struct {
        int type;
        uintptr_t data1;
        int64_t total;
        int32_t count;
    } expected[] = {{SYSEVENT_SAMPLEEND, 1, 207, 3}, {SYSEVENT_SAMPLELOOP, 2, 200, 3}, {SYSEVENT_MUSICEND, 3, 0, 0}};
    for (const auto &x : expected) {
        lvSystemEvent e;
        ASSERT_EQ(GetSystemEvent(&e), 1);
        EXPECT_EQ(e.type, x.type);
        EXPECT_EQ(e.data1, x.data1);
        EXPECT_EQ(e.total, x.total);
        EXPECT_EQ(e.count, x.count);
    }
    lvSystemEvent e;
    EXPECT_EQ(GetSystemEvent(&e), 0);
    FreeSystemEvents();
    ExitPlatform();
}

// ---- Special folders ------------------------------------------------------------------------------

TEST(SystemServices, SpecialFoldersFollowTheUserDirectories)
{
    char config[] = "/tmp/lvxdgXXXXXX";
    ASSERT_NE(mkdtemp(config), nullptr);
    const char *old = getenv("XDG_CONFIG_HOME");
    // Copied because the text getenv points to may change once the variable is set. Afterwards old
    // serves only to tell whether there was a value to put back.
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", config, 1);
    std::string file = std::string(config) + "/user-dirs.dirs";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // A documents folder of another name (a translated one), which the folder of the
    // system's list (id 5) follows too.
    std::string documents = std::string(config) + "/Dokumente";
    ASSERT_EQ(mkdir(documents.c_str(), 0700), 0);
    const char *oldDocuments = getenv("XDG_DOCUMENTS_DIR");
    std::string savedDocuments = oldDocuments ? oldDocuments : "";
    // Taken out of the environment so that the documents path under test comes from the file
    // written below.
    unsetenv("XDG_DOCUMENTS_DIR");
    fputs("# written by a test\nXDG_MUSIC_DIR=\"$HOME/Tunes\"\nXDG_DESKTOP_DIR=\"/srv/desk\"\nXDG_VIDEOS_DIR=\"relative\"\n", f);
    fprintf(f, "XDG_DOCUMENTS_DIR=\"%s\"\n", documents.c_str());
    fclose(f);
    // Asked from the platform layer instead of read from HOME, so the expected paths use the same
    // home folder as the code under test.
    std::string home = GetHomeFolder();
    struct {
        int id;
        std::string path;
    } cases[] = {
        {0x0D, home + "/Tunes"},   // from the file, $HOME expanded
        {0x00, "/srv/desk"},       // an absolute entry as it stands
        {0x0E, home + "/Videos"},  // a relative entry is ignored
        {0x05, documents},
        {0x28, home},
        {0x7777, ""},              // unknown
    };
    char buffer[LV_PATH_SIZE];
    for (const auto &c : cases) {
        // An unknown id is no error: the call still gives 0 and leaves an empty text.
        // GetSystemFolderPath below answers 1 on success instead.
        EXPECT_EQ(GetSpecialFolderById(c.id, buffer, sizeof buffer), 0);
        EXPECT_EQ(buffer, c.path) << c.id;
    }
    char expected[LV_PATH_SIZE];
    ASSERT_EQ(GetSystemFolderPath(5, expected, sizeof expected), 1);
    EXPECT_EQ(expected, documents);
    // Without the folder there, the documents are at home.
    rmdir(documents.c_str());
    ASSERT_EQ(GetSystemFolderPath(5, expected, sizeof expected), 1);
    EXPECT_EQ(expected, home);
    if (oldDocuments) setenv("XDG_DOCUMENTS_DIR", savedDocuments.c_str(), 1);
    // The two functions number folders differently: 3 here and 0x1A below must name the same
    // place.
    ASSERT_EQ(GetSystemFolderPath(3, expected, sizeof expected), 1);
    GetSpecialFolderById(0x1A, buffer, sizeof buffer);  // application data
    EXPECT_STREQ(buffer, expected);
    // Room for three characters and the closing zero, so the check needs a home path of four
    // characters or more.
    char tiny[4];
    GetSpecialFolderById(0x28, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "");  // does not fit: empty, never cut
    // The file goes first because rmdir removes only an empty directory.
    unlink(file.c_str());
    rmdir(config);
    if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

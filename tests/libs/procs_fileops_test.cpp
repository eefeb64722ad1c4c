// CopyFile, MoveFile, DeleteFile and MatchPattern's engine: pattern lists, tree walks,
// the callback protocol, and stepping as async operations.
#include "libs/fileops_engine.h"
#include "platform/lvplatform.h"
#include "runtime/errors.h"
#include "base/lverrors.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <functional>
#include <map>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ---- Fixtures -------------------------------------------------------------------------------

// A callback whose answers a test chooses; every question is recorded.
class ScriptedCallback : public lvFileOpCallback {
public:
    // The strings are copied because the question only lends pointers; the tests read these
    // records after the operation has ended.
    struct Asked {
        int action;                         // the question's action
        int form;                           // its fields
        std::string file, source, destination;
        int64_t copied, fileSize;
    };
    std::vector<Asked> asked;               // every question in order
    std::function<lvFileOpAnswer(const lvFileOpQuestion &)> answer;  // nullptr: the number 2
    int error = 0;                          // returned from Ask when set
    bool quit = false;                      // QuitRequested
    int released = 0;                       // Release calls

    // The question is recorded before anything else is decided, so one that ends in an error still
    // counts in asked. With error set, Ask returns without writing the answer.
    int Ask(const lvFileOpQuestion &q, lvFileOpAnswer *a) override
    {
        // Which pointers are filled depends on the question's form; a null one becomes an empty
        // string, since std::string cannot be built from null.
        asked.push_back({q.action, q.form, q.file ? q.file : "", q.source ? q.source : "",
                         q.destination ? q.destination : "", q.copied, q.fileSize});
        if (error) return error;
        *a = answer ? answer(q) : lvFileOpAnswer{1, 2};
        return 0;
    }
    bool QuitRequested() override { return quit; }
    // Only counts: the callbacks in these tests live on the stack, so Release must not delete the
    // object.
    void Release() override { released++; }
    std::vector<int> Actions() const
    {
        std::vector<int> out;
        for (const Asked &a : asked) out.push_back(a.action);
        return out;
    }
};

// The leading 1 says that the answer holds a number. An answer of {0, 0} holds none, and the tests
// below expect ERR_NUMCALLBACK for it.
static lvFileOpAnswer Number(double v)
{
    return {1, v};
}

class FileOps : public testing::Test {
protected:
    std::string root;  // a fresh folder for the test
    void SetUp() override
    {
        char folder[] = "/tmp/lvfopsXXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
    }
    void TearDown() override { RemoveTree(root); }
    static void RemoveTree(const std::string &path)
    {
        // The chmod comes first because rm cannot empty a folder without write permission. Its
        // failure is ignored and rm -f accepts a missing path, so RemoveTree may be called on
        // something that does not exist. The path sits in single quotes and must not contain one.
        std::string command = "chmod -R u+w '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    std::string P(const std::string &relative) const { return root + "/" + relative; }
    // An existing file is truncated but keeps its mode, so a read-only one has to be made writable
    // first. A failed ASSERT leaves only this helper; the calling test goes on.
    static void Write(const std::string &path, const std::string &data)
    {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
    }
    static std::string Read(const std::string &path)
    {
        FILE *f = fopen(path.c_str(), "rb");
        // A marker instead of an empty string keeps a missing file distinct from an empty one in
        // comparisons.
        if (!f) return "<missing>";
        std::string data;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
        fclose(f);
        return data;
    }
    static bool Exists(const std::string &path)
    {
        struct stat st;
        // lstat looks at the link itself, so a symbolic link that points to nothing still counts
        // as existing.
        return lstat(path.c_str(), &st) == 0;
    }
    // Every file below a folder with its contents, by relative path.
    static std::map<std::string, std::string> Tree(const std::string &folder)
    {
        std::map<std::string, std::string> out;
        // find prints lines such as "./sub/b.txt"; the newline is popped and substr(2) drops the
        // "./". Leaving out depth 0 keeps the folder itself off the list, and names starting with
        // a dot are listed too, which the tests for leftover files rely on.
        FILE *find = popen(("cd '" + folder + "' && find . -mindepth 1 | sort").c_str(), "r");
        char line[1024];
        while (fgets(line, sizeof line, find)) {
            std::string entry = line;
            entry.pop_back();
            struct stat st;
            std::string full = folder + "/" + entry.substr(2);
            stat(full.c_str(), &st);
            std::string data = S_ISDIR(st.st_mode) ? "<dir>" : Read(full);
            // Long contents are reduced so that a failed comparison stays readable: the 40000
            // bytes of b.txt become sixteen b's, the size and a hash. Data of up to 64 bytes is
            // kept as it is.
            if (data.size() > 64) data = data.substr(0, 16) + "... " + std::to_string(data.size()) + " bytes, sum " +
                                         std::to_string(std::hash<std::string>()(data));
            out[entry.substr(2)] = data;
        }
        pclose(find);
        return out;
    }
    // Builds four folders, of which src is the root, and four files, so Tree(src) has 7 entries.
    // Tests compare against that number, and the names matter too: "sub" and "deeper" do not match
    // *.txt, and "zero" is used as a file that comes after a.txt.
    void MakeSourceTree()
    {
        ASSERT_EQ(mkdir(P("src").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(P("src/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(P("src/sub/deeper").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(P("src/empty").c_str(), 0755), 0);
        Write(P("src/a.txt"), "alpha");
        Write(P("src/sub/b.txt"), std::string(40000, 'b'));
        // The length is given explicitly because the literal starts with a zero byte and would
        // otherwise make an empty string.
        Write(P("src/sub/deeper/c.bin"), std::string("\0\1\2", 3));
        Write(P("src/zero"), "");
    }
    // Runs an operation either to completion or stepped by ContinueAsyncOperation.
    // Returns the result; *steps gets the number of steps taken when stepped.
    static int Run(lvAsyncOperation *op, bool stepped, int *steps = nullptr)
    {
        // A creation that succeeded without handing back an operation has left nothing to run,
        // which counts as success.
        if (!op) return 0;
        if (!stepped) return RunAsyncToCompletion(nullptr, op);
        AddAsyncOperation(op);
        // Only the id is kept across steps, and the operation is looked up again before each one,
        // so the pointer from the last step is not relied on.
        lvObjectId id = GetObjectIdOf(&op->header);
        int n = 0;
        for (;;) {
            lvAsyncOperation *found;
            if (FindAsyncOperation(id, &found) != 0) return -1;
            int done = 0;
            n++;
            int rc = ContinueAsyncOperation(nullptr, found, &done);
            // Results from 1000 up are errors; the failed operation is cancelled by its id before
            // its code is returned. Lower results are not treated as failures, and done alone
            // decides whether the loop ends.
            if (rc >= 1000) {
                CancelAsyncOperation(nullptr, id);
                if (steps) *steps = n;
                return rc;
            }
            if (done) break;
        }
        if (steps) *steps = n;
        return 0;
    }
    // An error from creating the operation and one from running it come back through the same
    // return value, so a test that expects a code does not show at which stage it arose. A
    // callback in the options is passed as a pointer and must live until the call returns.
    int Copy(const std::string &source, const std::string &destination, lvCopyOptions o = {}, bool stepped = false)
    {
        lvAsyncOperation *op = nullptr;
        int rc = NewCopyOperation(source.c_str(), destination.c_str(), &o, &op);
        return rc ? rc : Run(op, stepped);
    }
    int Delete(const std::string &path, lvDeleteOptions o = {}, bool stepped = false)
    {
        lvAsyncOperation *op = nullptr;
        int rc = NewDeleteOperation(path.c_str(), &o, &op);
        return rc ? rc : Run(op, stepped);
    }
    int Move(const std::string &source, const std::string &destination, lvMoveOptions o = {}, bool stepped = false)
    {
        lvAsyncOperation *op = nullptr;
        int rc = NewMoveOperation(source.c_str(), destination.c_str(), &o, &op);
        return rc ? rc : Run(op, stepped);
    }
};

// ---- CopyFile ---------------------------------------------------------------------------------

TEST_F(FileOps, TreeCopiedIntoAMissingDestinationBothWays)
{
    MakeSourceTree();
    std::map<std::string, std::string> expected = Tree(P("src"));
    // Guards the comparisons below: two empty trees would be equal as well.
    ASSERT_EQ(expected.size(), 7u);
    EXPECT_EQ(Copy(P("src"), P("out/run/here")), 0);
    EXPECT_EQ(Tree(P("out/run/here")), expected);

    // The same operation stepped by the script gives the same tree, a block a step.
    lvCopyOptions small;
    small.bufferSize = 4096;
    lvAsyncOperation *op = nullptr;
    ASSERT_EQ(NewCopyOperation(P("src").c_str(), P("out/stepped").c_str(), &small, &op), 0);
    int steps = 0;
    EXPECT_EQ(Run(op, true, &steps), 0);
    EXPECT_EQ(Tree(P("out/stepped")), expected);
    // The bound is 9 + 7 = 16 steps: the whole 4096-byte blocks in the 40000-byte file, plus one
    // for each entry of the tree. A copy that did a whole file in one step would stay below it.
    EXPECT_GT(steps, 40000 / 4096 + 7);
}

TEST_F(FileOps, CopyKeepsDatesAndPermissions)
{
    Write(P("tool"), "#!/bin/sh\n");
    ASSERT_EQ(chmod(P("tool").c_str(), 0750), 0);
    // The first element is the access time and the second the modification time; only the second
    // is checked here.
    struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, P("tool").c_str(), times, 0), 0);
    // The destination is taken as a folder even though it does not exist yet, so the copy ends up
    // at bin/tool.
    EXPECT_EQ(Copy(P("tool"), P("bin")), 0);
    struct stat st;
    ASSERT_EQ(stat(P("bin/tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
}

// A tree's files keep their modes, read-only flags and dates whether the copy makes
// them anew or replaces a file there, and no hidden file of the copy is left beside them.
TEST_F(FileOps, TreeCopyKeepsEachFilesModeAndDatesNewOrReplaced)
{
    struct Case {
        const char *name;
        mode_t mode;
        time_t written;
        bool there;  // the destination has a file of the name already
    };
    const Case cases[] = {
        {"tool", 0750, 1100000000, false}, {"locked", 0444, 1200000000, false}, {"own", 0600, 1300000000, false},
        {"tool2", 0755, 1400000000, true}, {"locked2", 0440, 1500000000, true},
    };
    ASSERT_EQ(mkdir(P("src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(P("dst").c_str(), 0755), 0);
    for (const Case &c : cases) {
        Write(P(std::string("src/") + c.name), std::string("bytes of ") + c.name);
        // The order is write, mode, dates: a file with mode 0444 may refuse the write, and writing
        // would replace the modification time.
        ASSERT_EQ(chmod(P(std::string("src/") + c.name).c_str(), c.mode), 0);
        struct timespec times[2] = {{1000000000, 0}, {c.written, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, P(std::string("src/") + c.name).c_str(), times, 0), 0);
        // The old contents are longer than the new ones, so a copy that overwrote without
        // truncating would leave a tail that Read shows.
        if (c.there) Write(P(std::string("dst/") + c.name), "an older and longer file of the same name");
    }
    lvCopyOptions o;
    o.force = true;
    EXPECT_EQ(Copy(P("src"), P("dst"), o), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st;
        ASSERT_EQ(stat(P(std::string("dst/") + c.name).c_str(), &st), 0);
        // A read-only source gives a read-only copy; a writable one keeps its owner's write bit.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_mtim.tv_sec, c.written);
        EXPECT_EQ(Read(P(std::string("dst/") + c.name)), std::string("bytes of ") + c.name);
    }
    // Tree lists hidden names as well, so a leftover temporary file would raise the count above
    // five.
    EXPECT_EQ(Tree(P("dst")).size(), std::size(cases)) << "a hidden file of the copy was left";
}

// Files a tree's copy makes new have their source's bytes, bits and dates to the
// nanosecond whatever the umask (set-id and sticky bits too), a block a step for a large
// one; the same holds for a move to another file system, whose kernel copies nothing
// between the two.
TEST_F(FileOps, NewFilesOfATreeKeepBytesBitsAndDatesUnderAnyUmask)
{
    struct Case {
        const char *name;
        mode_t mode;
        size_t size;
    };
    // The sizes cover no data, less than a block, exact multiples and a remainder: with 4096-byte
    // blocks, 300001 bytes are 73 full blocks and 993 bytes more.
    const Case cases[] = {
        {"empty", 0644, 0},        {"small", 0640, 64},         {"block", 0600, 16384},
        {"large", 0755, 300001},   {"setid", 06755, 10},        {"sticky", 01777, 10},
        {"locked", 0444, 100},     {"groupw", 0664, 100},       {"othersw", 0666, 7},
    };
    auto bytesOf = [](const Case &c) {
        std::string data(c.size, '\0');
        // The bytes depend on position and on the first letter of the name. For "block" they start
        // 98, 229, 104, since 98 + 262 = 360 and the mask leaves 104.
        for (size_t i = 0; i < c.size; i++) data[i] = char((i * 131 + c.name[0]) & 0xFF);
        return data;
    };
    struct stat shm, tmp;
    std::string away;
    char other[] = "/dev/shm/lvfopsXXXXXX";
    // The move needs a second file system. If /dev/shm is absent or on the same device as the test
    // folder, away stays empty and only the two copy runs are made.
    if (stat("/dev/shm", &shm) == 0 && stat(root.c_str(), &tmp) == 0 && shm.st_dev != tmp.st_dev &&
        mkdtemp(other))
        away = other;
    const mode_t previous = umask(022);
    // Runs 0 and 1 copy and runs 2 and 3 move; the odd run of each pair has umask 077.
    for (int run = 0; run < (away.empty() ? 2 : 4); run++) {
        const bool move = run >= 2;
        // Under 022 the bits the usual files want pass at the creation; under 077 none do.
        umask(run % 2 ? 077 : 022);
        SCOPED_TRACE(std::string(move ? "moved to another file system" : "copied") + (run % 2 ? ", umask 077" : ""));
        // The copy runs leave the source in place and the move runs take it away, so it is cleared
        // and built afresh each time. On the first run there is nothing to remove.
        RemoveTree(P("src"));
        ASSERT_EQ(mkdir(P("src").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(P("src/sub").c_str(), 0755), 0);
        for (const Case &c : cases) {
            for (const char *folder : {"src/", "src/sub/"}) {
                const std::string path = P(std::string(folder) + c.name);
                Write(path, bytesOf(c));
                // chmod is not subject to the umask, so the source gets exactly the mode in the
                // table. It follows the write because writing to a file can clear its set-id bits.
                ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
                // The modification time includes the size, so files of different sizes have
                // different dates: "large" gets 1100300001. A date taken from a neighbour would
                // usually be noticed.
                struct timespec times[2] = {{1000000000, 123456789}, {1100000000 + (time_t)c.size, 987654321}};
                ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            }
        }
        const std::string destination = move ? away + "/moved" + std::to_string(run) : P("copied") + std::to_string(run);
        if (move) {
            lvMoveOptions o;
            o.force = true;  // the read-only sources go too
            EXPECT_EQ(Move(P("src"), destination, o), 0);
            EXPECT_FALSE(Exists(P("src")));
        } else {
            lvCopyOptions o;
            // A small buffer together with stepping makes the larger files take many blocks,
            // unlike the move runs, which keep the default buffer and run to completion.
            o.bufferSize = 4096;
            EXPECT_EQ(Copy(P("src"), destination, o, true), 0);
        }
        for (const Case &c : cases) {
            for (const char *folder : {"/", "/sub/"}) {
                SCOPED_TRACE(std::string(folder) + c.name);
                const std::string path = destination + folder + c.name;
                struct stat st;
                // The dates are fetched before Read opens the file, since reading may advance the
                // access time that is checked below.
                ASSERT_EQ(stat(path.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, c.mode);
                EXPECT_EQ(st.st_mtim.tv_sec, 1100000000 + (time_t)c.size);
                EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
                EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
                EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
                // EXPECT_TRUE on the comparison keeps a failure from printing up to 300001 bytes.
                EXPECT_TRUE(Read(path) == bytesOf(c)) << "the copy differs";
            }
        }
        // Nine files in each of two folders plus the folder "sub" itself make 19 entries.
        EXPECT_EQ(Tree(destination).size(), 2 * std::size(cases) + 1) << "a file too many or too few";
    }
    umask(previous);
    if (!away.empty()) RemoveTree(away);
}

// A tree deeper than the descriptors a process may hold is copied whole: the walk holds
// no descriptor for each level it is in.
TEST_F(FileOps, ATreeDeeperThanTheDescriptorLimitIsCopiedWhole)
{
    const int kDepth = 80;
    std::string folder = P("src");
    std::map<std::string, std::string> expected;
    std::string relative;
    for (int level = 0; level < kDepth; level++) {
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        Write(folder + "/f", "level " + std::to_string(level));
        expected[relative + "f"] = "level " + std::to_string(level);
        // The last level has no folder below it, so the map ends with 80 files and 79 folders, 159
        // entries in all. At the top level relative is empty, giving "f" and "d"; the next gives
        // "d/f" and "d/d".
        if (level + 1 < kDepth) expected[relative + "d"] = "<dir>";
        folder += "/d";
        relative += "d/";
    }
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit limit = old;
    // 48 is well under the 80 levels, so a walk holding one open folder per level would run out.
    // Only the soft limit is lowered, which lets the process raise it again afterwards.
    limit.rlim_cur = 48;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    int rc = Copy(P("src"), P("copy"));
    // The limit goes back before any check, because Tree needs descriptors of its own for the pipe
    // and the files.
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Tree(P("copy")), expected);
}

// A file the copy cannot write whole (here a file-size limit, as a full disk) goes, and
// the files before it stay whole; the copy fails, or passes over it when told to.
TEST_F(FileOps, ATreeFileThatCannotBeWrittenWholeLeavesNothingOfItself)
{
    ASSERT_EQ(mkdir(P("src").c_str(), 0755), 0);
    Write(P("src/a"), std::string(1000, 'a'));
    Write(P("src/b"), std::string(100000, 'b'));
    Write(P("src/c"), std::string(1000, 'c'));
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limit = old;
    // The limit lies between the file sizes: a and c with 1000 bytes fit, while b with 100000
    // breaks off part way.
    limit.rlim_cur = 50000;
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the copy can handle.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int strict = Copy(P("src"), P("strict"));
    lvCopyOptions lenient;
    lenient.failOnError = false;
    int passed = Copy(P("src"), P("lenient"), lenient);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(strict, ERR_WRITE);
    // One entry, a, means that the partial b was removed and that the copy ended before c, which
    // depends on the entries being taken in that order.
    EXPECT_EQ(Tree(P("strict")).size(), 1u);
    EXPECT_EQ(Read(P("strict/a")), std::string(1000, 'a'));
    EXPECT_EQ(passed, 0);
    EXPECT_EQ(Tree(P("lenient")).size(), 2u);
    EXPECT_EQ(Read(P("lenient/a")), std::string(1000, 'a'));
    EXPECT_EQ(Read(P("lenient/c")), std::string(1000, 'c'));
}

// An entry that cannot be opened (a link to nothing) fails a tree's copy as it did with a
// lock of its own, and is passed over when failures do not end the copy.
TEST_F(FileOps, AnEntryThatCannotBeOpenedFailsOrIsPassedOver)
{
    ASSERT_EQ(mkdir(P("src").c_str(), 0755), 0);
    Write(P("src/a"), "alpha");
    // The link's target is never created, so the entry shows up in the folder but opening it
    // fails.
    ASSERT_EQ(symlink(P("gone").c_str(), P("src/b").c_str()), 0);
    Write(P("src/c"), "gamma");
    EXPECT_EQ(Copy(P("src"), P("strict")), ERR_LOCK2);
    EXPECT_EQ(Read(P("strict/a")), "alpha");
    // Exists does not follow links, so this would also catch a copy that had recreated the
    // dangling link.
    EXPECT_FALSE(Exists(P("strict/b")));
    lvCopyOptions lenient;
    lenient.failOnError = false;
    EXPECT_EQ(Copy(P("src"), P("lenient"), lenient), 0);
    std::map<std::string, std::string> expected = {{"a", "alpha"}, {"c", "gamma"}};
    EXPECT_EQ(Tree(P("lenient")), expected);
}

TEST_F(FileOps, SingleFilesNewNamesAndFileDestinations)
{
    Write(P("one.txt"), "1");
    lvCopyOptions named;
    // newName replaces the last part of the path while the destination remains a folder;
    // fileDestination below makes the destination the file's own path. Giving both is
    // contradictory and is refused.
    named.newName = "two.txt";
    EXPECT_EQ(Copy(P("one.txt"), P("dir"), named), 0);
    EXPECT_EQ(Read(P("dir/two.txt")), "1");
    lvCopyOptions fileDst;
    fileDst.fileDestination = true;
    EXPECT_EQ(Copy(P("one.txt"), P("three.txt"), fileDst), 0);
    EXPECT_EQ(Read(P("three.txt")), "1");
    lvCopyOptions both = named;
    both.fileDestination = true;
    EXPECT_EQ(Copy(P("one.txt"), P("x"), both), ERR_WRONGUSAGE);
    lvCopyOptions pattern;
    pattern.pattern = "*.txt";
    // A pattern selects entries of a folder, so a single file as the source is an error even when
    // its name matches.
    EXPECT_EQ(Copy(P("one.txt"), P("dir"), pattern), ERR_NODIRPATTERN);
    ASSERT_EQ(mkdir(P("tree").c_str(), 0755), 0);
    // A new name is for single files only; a folder as the source is refused.
    EXPECT_EQ(Copy(P("tree"), P("dir"), named), ERR_WRONGUSAGE);
    EXPECT_EQ(Copy("", P("dir")), ERR_WRONGUSAGE);
}

TEST_F(FileOps, ATreeIsNotCopiedIntoItself)
{
    MakeSourceTree();
    EXPECT_EQ(Copy(P("src"), P("src/sub/copy")), ERR_WRONGUSAGE);
    EXPECT_EQ(Copy(P("src"), P("src")), ERR_WRONGUSAGE);
    EXPECT_EQ(Copy(P("src/sub"), P("src-sub")), 0);  // a sibling with a longer name is fine
    EXPECT_EQ(Read(P("src-sub/b.txt")), std::string(40000, 'b'));
}

TEST_F(FileOps, MissingSourceCreatesTheDestinationThenFails)
{
    EXPECT_EQ(Copy(P("nothing"), P("made/here")), ERR_READFILE);
    // The destination is made, parent included, before the source is found to be missing, and it
    // stays behind after the failure.
    EXPECT_TRUE(Exists(P("made/here")));
    EXPECT_STREQ(GetErrorState()->textArg, P("nothing").c_str());
}

TEST_F(FileOps, PatternsSelectFilesAndWithMatchDirFolders)
{
    MakeSourceTree();
    lvCopyOptions o;
    o.pattern = "*.txt";
    EXPECT_EQ(Copy(P("src/"), P("txt"), o), 0);
    // matchdir: "sub" does not match *.txt, so nothing below it is copied
    EXPECT_EQ(Tree(P("txt")), (std::map<std::string, std::string>{{"a.txt", "alpha"}}));
    // Now the pattern applies to files only and every folder is entered: sub/b.txt arrives, while
    // zero and c.bin are still left out by name.
    o.matchDir = false;
    EXPECT_EQ(Copy(P("src"), P("all"), o), 0);
    EXPECT_EQ(Read(P("all/sub/b.txt")), std::string(40000, 'b'));
    EXPECT_FALSE(Exists(P("all/zero")));
    EXPECT_FALSE(Exists(P("all/sub/deeper/c.bin")));
}

TEST_F(FileOps, OverwriteAnswers)
{
    Write(P("s.txt"), "new");
    ASSERT_EQ(mkdir(P("d").c_str(), 0755), 0);
    struct {
        double answer;       // the answer to COPYFILE_OVERWRITE
        const char *result;  // the destination afterwards
    } cases[] = {{0, "old"}, {-1, "old"}, {1, "new"}, {5, "new"}};
    // Answers 0 and -1 keep the old file without making the operation fail; 1 and 5 both replace
    // it.
    for (const auto &c : cases) {
        Write(P("d/s.txt"), "old");
        ScriptedCallback cb;
        cb.answer = [&](const lvFileOpQuestion &q) {
            // The other questions get 0, which lets the copy go on; a 1 to the status question
            // would stop it.
            return q.action == LV_COPYFILE_OVERWRITE ? Number(c.answer) : Number(0);
        };
        lvCopyOptions o;
        o.callback = &cb;
        EXPECT_EQ(Copy(P("s.txt"), P("d"), o), 0) << c.answer;
        EXPECT_EQ(Read(P("d/s.txt")), c.result) << c.answer;
        ASSERT_FALSE(cb.asked.empty());
        EXPECT_EQ(cb.asked[0].action, LV_COPYFILE_OVERWRITE);
        EXPECT_EQ(cb.asked[0].form, LV_QUESTION_PAIR);
        EXPECT_EQ(cb.asked[0].source, P("s.txt"));
        EXPECT_EQ(cb.asked[0].destination, P("d/s.txt"));
        EXPECT_EQ(cb.released, 1);
    }
}

TEST_F(FileOps, ProtectedDestinationsAskToUnprotect)
{
    Write(P("s.txt"), "new");
    ASSERT_EQ(mkdir(P("d").c_str(), 0755), 0);
    struct {
        double answer;       // the answer to COPYFILE_UNPROTECT
        const char *result;  // the destination afterwards
        bool writable;       // its owner write bit afterwards
    } cases[] = {{0, "old", false}, {-1, "old", false}, {1, "new", true}};
    for (const auto &c : cases) {
        // Makes the file writable again for the Write below, since rounds that keep the old file
        // leave it at 0444. In the first round there is no file and the failed call does not
        // matter.
        chmod(P("d/s.txt").c_str(), 0644);
        Write(P("d/s.txt"), "old");
        ASSERT_EQ(chmod(P("d/s.txt").c_str(), 0444), 0);
        ScriptedCallback cb;
        cb.answer = [&](const lvFileOpQuestion &q) {
            // The 2 agrees to the overwrite question, which comes first, and also lets the status
            // questions pass, so only the answer to UNPROTECT varies.
            return q.action == LV_COPYFILE_UNPROTECT ? Number(c.answer) : Number(2);
        };
        lvCopyOptions o;
        o.callback = &cb;
        EXPECT_EQ(Copy(P("s.txt"), P("d"), o), 0);
        EXPECT_EQ(Read(P("d/s.txt")), c.result) << c.answer;
        // Index 1 is read next, so the test has to stop here if the second question was never
        // asked.
        ASSERT_GE(cb.asked.size(), 2u);
        EXPECT_EQ(cb.asked[1].action, LV_COPYFILE_UNPROTECT);
        EXPECT_EQ(cb.asked[1].form, LV_QUESTION_DESTINATION);
        struct stat st;
        stat(P("d/s.txt").c_str(), &st);
        EXPECT_EQ((st.st_mode & S_IWUSR) != 0, c.writable) << c.answer;
    }
    // force unprotects without asking
    chmod(P("d/s.txt").c_str(), 0444);
    lvCopyOptions forced;
    forced.force = true;
    EXPECT_EQ(Copy(P("s.txt"), P("d"), forced), 0);
}

TEST_F(FileOps, StatusTrueStopsQuietlyAndNothingFails)
{
    Write(P("big"), std::string(100000, 'z'));
    ScriptedCallback stop;
    stop.answer = [](const lvFileOpQuestion &) { return Number(1); };  // True
    lvCopyOptions o;
    o.callback = &stop;
    o.bufferSize = 1000;
    EXPECT_EQ(Copy(P("big"), P("out"), o), 0);
    EXPECT_EQ(stop.Actions(), std::vector<int>{LV_COPYFILE_STATUS});
    // The status question comes after a block has been written: with a buffer of 1000 the first
    // one reports 1000 of 100000 bytes. The answer 1 ends the copy there, with result 0.
    EXPECT_EQ(stop.asked[0].copied, 1000);
    EXPECT_EQ(stop.asked[0].fileSize, 100000);
    EXPECT_EQ(stop.asked[0].form, LV_QUESTION_PROGRESS);
    EXPECT_FALSE(Exists(P("out/big")));  // the partial copy is gone

    ScriptedCallback nothing;
    // An answer without a number is an error, not a default. Here failOnError is still on, so its
    // code becomes the result.
    nothing.answer = [](const lvFileOpQuestion &) { return lvFileOpAnswer{0, 0}; };
    o.callback = &nothing;
    EXPECT_EQ(Copy(P("big"), P("out2"), o), ERR_NUMCALLBACK);
    EXPECT_FALSE(Exists(P("out2/big")));

    // Without failonerror the failure is asked about; skipping it ends a single file.
    ScriptedCallback skip;
    skip.answer = [](const lvFileOpQuestion &q) {
        if (q.action == LV_COPYFILE_FAILED) return Number(0);
        // The first status, at 1000 bytes, gets 0 and the copy goes on; the second, at 2000, gets
        // an answer without a number and fails. The FAILED question then gets 0, which skips the
        // file, hence the three actions expected below.
        return q.copied <= 1000 ? Number(0) : lvFileOpAnswer{0, 0};  // fails at the second block
    };
    o.callback = &skip;
    o.failOnError = false;
    for (bool stepped : {false, true}) {
        // The same callback serves both rounds, so the questions of the first must not count in
        // the second.
        skip.asked.clear();
        EXPECT_EQ(Copy(P("big"), P("out5"), o, stepped), 0);
        EXPECT_EQ(skip.Actions(), (std::vector<int>{LV_COPYFILE_STATUS, LV_COPYFILE_STATUS, LV_COPYFILE_FAILED}));
        EXPECT_FALSE(Exists(P("out5/big")));
    }
    // The options object is reused below, where errors should end the operation without a FAILED
    // question first.
    o.failOnError = true;

    // An error inside the callback ends the operation with it.
    ScriptedCallback failing;
    failing.error = ERR_WRONGUSAGE;
    o.callback = &failing;
    EXPECT_EQ(Copy(P("big"), P("out3"), o), ERR_WRONGUSAGE);

    // So does a quit of the run, quietly.
    ScriptedCallback quitting;
    quitting.quit = true;
    o.callback = &quitting;
    EXPECT_EQ(Copy(P("big"), P("out4"), o), 0);
    // The quit takes effect after the first question has been asked; the default answer 2 would
    // not have stopped the copy by itself.
    EXPECT_EQ(quitting.asked.size(), 1u);
}

TEST_F(FileOps, FailedAnswersRetrySkipOrAbort)
{
    MakeSourceTree();
    // A folder where the copy of a.txt must go blocks it.
    ASSERT_EQ(mkdir(P("dst").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(P("dst/a.txt").c_str(), 0755), 0);
    ScriptedCallback retry;
    retry.answer = [&](const lvFileOpQuestion &q) {
        if (q.action == LV_COPYFILE_FAILED) {
            // rmdir works because the blocking folder is empty. The answer -1 repeats the failed
            // file, and a single FAILED question shows that the second attempt got through.
            rmdir(P("dst/a.txt").c_str());  // clear the way, then try again
            return Number(-1);
        }
        return Number(2);  // overwrite, go on
    };
    lvCopyOptions o;
    o.failOnError = false;
    o.callback = &retry;
    EXPECT_EQ(Copy(P("src"), P("dst"), o), 0);
    EXPECT_EQ(Read(P("dst/a.txt")), "alpha");
    std::vector<int> actions = retry.Actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), (int)LV_COPYFILE_FAILED), 1);
    EXPECT_EQ(Tree(P("dst")), Tree(P("src")));

    // The answer 0 skips the file and goes on, 1 ends the whole operation quietly with result 0,
    // and an answer without a number ends it with an error.
    struct {
        lvFileOpAnswer answer;  // the answer to FAILED
        int result;             // the operation's result
        bool restCopied;        // the files after a.txt were copied
    } cases[] = {{Number(0), 0, true}, {Number(1), 0, false}, {{0, 0}, ERR_NUMCALLBACK, false}};
    for (const auto &c : cases) {
        // A finished round leaves copied files behind, so zero could exist from an earlier case;
        // each case starts from a folder holding only the obstacle.
        RemoveTree(P("dst2"));
        ASSERT_EQ(mkdir(P("dst2").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(P("dst2/a.txt").c_str(), 0755), 0);
        ScriptedCallback cb;
        cb.answer = [&](const lvFileOpQuestion &q) { return q.action == LV_COPYFILE_FAILED ? c.answer : Number(2); };
        o.callback = &cb;
        EXPECT_EQ(Copy(P("src"), P("dst2"), o), c.result);
        // zero is taken after a.txt, so its presence tells whether the walk went on past the
        // failure.
        EXPECT_EQ(Exists(P("dst2/zero")), c.restCopied);
    }
    // Without a callback and without failonerror the file is skipped.
    RemoveTree(P("dst2"));
    ASSERT_EQ(mkdir(P("dst2").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(P("dst2/a.txt").c_str(), 0755), 0);
    lvCopyOptions quiet;
    quiet.failOnError = false;
    EXPECT_EQ(Copy(P("src"), P("dst2"), quiet), 0);
    EXPECT_TRUE(Exists(P("dst2/sub/deeper/c.bin")));
    // With failonerror (the default) the operation ends with the error.
    EXPECT_EQ(Copy(P("src"), P("dst2")), ERR_WRITEFILE);
}

// ---- DeleteFile ---------------------------------------------------------------------------------

TEST_F(FileOps, DeleteMissingTrailingSlashAndWhole)
{
    // A missing path is success unless mustExist is set, so deleting twice does no harm.
    EXPECT_EQ(Delete(P("nothing")), 0);
    lvDeleteOptions must;
    must.mustExist = true;
    EXPECT_EQ(Delete(P("nothing"), must), ERR_LOCK2);
    EXPECT_EQ(Delete(""), ERR_WRONGUSAGE);
    MakeSourceTree();
    // A trailing slash empties the folder but keeps it; without the slash, in the stepped call
    // below, the folder goes too.
    EXPECT_EQ(Delete(P("src/")), 0);
    EXPECT_TRUE(Exists(P("src")));
    EXPECT_TRUE(Tree(P("src")).empty());
    ASSERT_EQ(mkdir(P("src/again").c_str(), 0755), 0);
    Write(P("src/again/x"), "x");
    Write(P("src/x"), "x");
    EXPECT_EQ(Delete(P("src"), {}, true), 0);
    EXPECT_FALSE(Exists(P("src")));
}

TEST_F(FileOps, DeletePatternsAndMatchDir)
{
    MakeSourceTree();
    Write(P("src/sub/keep.doc"), "k");
    lvDeleteOptions o;
    // matchDir is on by default, so the first call takes a.txt and does not enter sub. Folders are
    // not removed by the second call either, which still leaves keep.doc and c.bin in place.
    o.pattern = "*.txt";
    EXPECT_EQ(Delete(P("src"), o), 0);
    EXPECT_FALSE(Exists(P("src/a.txt")));
    EXPECT_TRUE(Exists(P("src/sub/b.txt")));  // "sub" does not match: not entered
    o.matchDir = false;
    EXPECT_EQ(Delete(P("src"), o), 0);
    EXPECT_FALSE(Exists(P("src/sub/b.txt")));
    EXPECT_TRUE(Exists(P("src/sub/keep.doc")));
    EXPECT_TRUE(Exists(P("src/sub/deeper/c.bin")));
    EXPECT_TRUE(Exists(P("src/zero")));
    EXPECT_EQ(Delete(P("src/zero"), o), ERR_NODIRPATTERN);
}

TEST_F(FileOps, ReadOnlyObjectsAndTheirQuestions)
{
    struct {
        bool callback;       // with a callback
        bool force;          // "force"
        double answer;       // the answer to UNPROTECT
        bool remains;        // the file is still there
        std::vector<int> actions;  // the questions asked
    } cases[] = {
        {false, false, 0, true, {}},
        {false, true, 0, false, {}},
        {true, false, 0, true, {LV_DELETEFILE_UNPROTECT}},
        {true, false, -1, true, {LV_DELETEFILE_UNPROTECT}},
        {true, false, 1, false, {LV_DELETEFILE_UNPROTECT, LV_DELETEFILE_STATUS}},
        {true, true, 0, false, {LV_DELETEFILE_STATUS}},
    };
    for (const auto &c : cases) {
        Write(P("ro"), "r");
        ASSERT_EQ(chmod(P("ro").c_str(), 0444), 0);
        ScriptedCallback cb;
        cb.answer = [&](const lvFileOpQuestion &q) {
            return q.action == LV_DELETEFILE_UNPROTECT ? Number(c.answer) : Number(0);
        };
        lvDeleteOptions o;
        o.force = c.force;
        if (c.callback) o.callback = &cb;
        // The result is 0 in every case, including those where the file remains, so only Exists
        // tells the outcomes apart.
        EXPECT_EQ(Delete(P("ro"), o), 0);
        EXPECT_EQ(Exists(P("ro")), c.remains) << c.callback << c.force << c.answer;
        EXPECT_EQ(cb.Actions(), c.actions) << c.callback << c.force << c.answer;
        if (!cb.asked.empty()) {
            EXPECT_EQ(cb.asked[0].file, P("ro"));
        }
        // Clears a file that was kept, because the next round's Write could not open it while
        // read-only. Where it is already gone, both calls fail without effect.
        chmod(P("ro").c_str(), 0644);
        unlink(P("ro").c_str());
    }
    // A skipped read-only file keeps its folder without an error.
    ASSERT_EQ(mkdir(P("d").c_str(), 0755), 0);
    Write(P("d/ro"), "r");
    chmod(P("d/ro").c_str(), 0444);
    // The folder cannot go while the skipped file is in it, and the operation still reports
    // success.
    EXPECT_EQ(Delete(P("d")), 0);
    EXPECT_TRUE(Exists(P("d/ro")));
}

TEST_F(FileOps, DeleteStatusOneAborts)
{
    MakeSourceTree();
    ScriptedCallback cb;
    cb.answer = [](const lvFileOpQuestion &) { return Number(1); };
    lvDeleteOptions o;
    o.callback = &cb;
    EXPECT_EQ(Delete(P("src"), o, true), 0);
    EXPECT_EQ(cb.Actions(), std::vector<int>{LV_DELETEFILE_STATUS});
    // The status question is put before the first removal, so answering 1 to it leaves all seven
    // entries.
    EXPECT_EQ(Tree(P("src")).size(), 7u);  // nothing went
}

// ---- MoveFile --------------------------------------------------------------------------------------

TEST_F(FileOps, MoveOnOneVolumeIsAPlainMove)
{
    MakeSourceTree();
    // The listing has to be taken before the move, since the source is gone afterwards.
    std::map<std::string, std::string> expected = Tree(P("src"));
    ScriptedCallback cb;
    lvMoveOptions o;
    o.callback = &cb;
    EXPECT_EQ(Move(P("src"), P("moved"), o), 0);
    // Within one file system the tree moves as a whole, with no copying or deleting of single
    // files to ask about.
    EXPECT_TRUE(cb.asked.empty());
    EXPECT_FALSE(Exists(P("src")));
    EXPECT_EQ(Tree(P("moved")), expected);
    Write(P("other"), "o");
    // An existing folder as the destination is refused; the file is not moved into it.
    EXPECT_EQ(Move(P("other"), P("moved")), ERR_WRONGUSAGE);  // the destination exists
    EXPECT_EQ(Move(P("nothing"), P("x")), ERR_READFILE);
    // Unlike a copy, a move does not create the missing parent folders of its destination.
    EXPECT_EQ(Move(P("other"), P("no/such/dir/x")), ERR_LOCK2);
    EXPECT_EQ(Move("/", P("root")), ERR_WRONGUSAGE);
}

TEST_F(FileOps, MoveAcrossFileSystemsCopiesThenDeletes)
{
    struct stat shm, tmp;
    if (stat("/dev/shm", &shm) != 0 || stat(root.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "/dev/shm and /tmp are one file system here";
    char other[] = "/dev/shm/lvfopsXXXXXX";
    ASSERT_NE(mkdtemp(other), nullptr);
    std::string away = other;
    for (bool stepped : {false, true}) {
        MakeSourceTree();
        std::map<std::string, std::string> expected = Tree(P("src"));
        Write(P("single"), "one file");
        ScriptedCallback cb;
        lvMoveOptions o;
        o.callback = &cb;
        EXPECT_EQ(Move(P("single"), away + "/single", o, stepped), 0);
        // A single file gives exactly two questions, the copy and then the deletion of its source;
        // the default answer 2 stops neither.
        EXPECT_EQ(cb.Actions(), (std::vector<int>{LV_MOVEFILE_COPY, LV_MOVEFILE_DELETE}));
        EXPECT_EQ(cb.asked[1].file, P("single"));
        EXPECT_FALSE(Exists(P("single")));
        EXPECT_EQ(Read(away + "/single"), "one file");

        ScriptedCallback tree;
        o.callback = &tree;
        EXPECT_EQ(Move(P("src"), away + "/tree", o, stepped), 0);
        EXPECT_FALSE(Exists(P("src")));
        EXPECT_EQ(Tree(away + "/tree"), expected);
        // Each file: copied, then its source deleted; the folders go after their contents.
        std::vector<int> actions = tree.Actions();
        ASSERT_FALSE(actions.empty());
        EXPECT_EQ(actions.front(), LV_MOVEFILE_COPY);
        EXPECT_EQ(actions.back(), LV_MOVEFILE_DELETE);
        // The source folder can only be removed once it is empty, so it is the subject of the last
        // question.
        EXPECT_EQ(tree.asked.back().file, P("src"));
        // The second round moves to the same names, and a destination that exists would be
        // refused, so the folder is emptied by removing and remaking it.
        RemoveTree(away);
        ASSERT_EQ(mkdir(away.c_str(), 0755), 0);
    }
    RemoveTree(away);
}

// ---- Rename ---------------------------------------------------------------------------------------------

TEST_F(FileOps, RenameKeepsTheDirectory)
{
    Write(P("a"), "a");
    // Only the last part of the new name is used: "elsewhere/b" renames the file to b beside the
    // old one, and no folder "elsewhere" is needed.
    EXPECT_EQ(RenameObject(P("a").c_str(), "elsewhere/b"), 0);
    EXPECT_EQ(Read(P("b")), "a");
    EXPECT_EQ(RenameObject(P("missing").c_str(), "c"), ERR_RENAME);
    // An empty string on either side is a usage error, distinct from the rename failure that a
    // missing file gives.
    EXPECT_EQ(RenameObject("", "c"), ERR_WRONGUSAGE);
    EXPECT_EQ(RenameObject(P("b").c_str(), ""), ERR_WRONGUSAGE);
}

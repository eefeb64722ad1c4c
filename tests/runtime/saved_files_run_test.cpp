// Saves by the built runtime to names that are not ordinary files it may replace: the
// run's standard streams redirected to logs, a bind-mounted file, a file of /proc; and
// the temporary files of a killed run, which the next run's first one removes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/images/images_applet.h"
#include "tests/runtime/integ_run_util.h"

namespace {

void WriteText(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// A PID no process has now: a child's, once it ended and was waited for.
pid_t GonePid()
{
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// `lumivarra x.lva >> run.log 2>> errs.log`: a save to /dev/stdout, /dev/fd/1 or
// /proc/self/fd/1 appends to run.log after the lines printed before it, and one to
// /dev/stderr (text and a PNG) to errs.log; neither log loses a byte.
TEST(SavedFilesRunTest, SavesToRedirectedStandardStreamsAppendToTheLogs)
{
    lvScratchDir dir;
    WriteText(dir.File("run.log"), "PREVIOUS LOG LINE\n");
    WriteText(dir.File("errs.log"), "PREVIOUS ERROR LINE\n");
    lvAppletScript s;
    s.Line("getglobal r0 \"debugprint\"\nloadk r1 \"line-before\"\ncall r0 2 1");
    s.Case("stdout", "stringtofile", {Str("MIDDLE\\n"), Str("/dev/stdout")}, 0);
    s.Case("fd", "stringtofile", {Str("THROUGH FD\\n"), Str("/dev/fd/1")}, 0);
    s.Case("proc", "stringtofile", {Str("THROUGH PROC\\n"), Str("/proc/self/fd/1")}, 0);
    s.Case("stderr", "stringtofile", {Str("TO ERRORS\\n"), Str("/dev/stderr")}, 0);
    s.Case("brush", "createbrush", {1, 4, 4}, 0);
    s.Case("png", "savebrush", {1, Str("/dev/stderr"), Fields({{"format", "#IMGFMT_PNG"}})}, 0);
    s.Line("getglobal r0 \"debugprint\"\nloadk r1 \"line-after\"\ncall r0 2 1");
    int exitCode = -1;
    std::string all;
    RunAppletScript(dir, s, "", &exitCode, &all, "", "sh -c 'exec \"$@\" >>run.log 2>>errs.log' sh env ");
    EXPECT_EQ(exitCode, 0) << all;
    EXPECT_EQ(ReadFile(dir.File("run.log")), "PREVIOUS LOG LINE\nline-before\nMIDDLE\nstdout 0\nTHROUGH FD\nfd 0\n"
                                              "THROUGH PROC\nproc 0\nstderr 0\nbrush 0\npng 0\nline-after\n");
    const std::string errors = ReadFile(dir.File("errs.log")), head = "PREVIOUS ERROR LINE\nTO ERRORS\n";
    EXPECT_EQ(errors.substr(0, head.size()), head);
    EXPECT_EQ(errors.substr(head.size(), 4), "\x89PNG");
    EXPECT_EQ(Sorted(ListDirectory(dir.path)), (std::vector<std::string>{"errs.log", "run.log", "t.lva", "t.lvc", "t.lvs"}));
}

// A file mounted on its own (a bind mount in a mount namespace) takes a save as a write:
// the file it shows gets the bytes; nothing is left beside the mount point.
TEST(SavedFilesRunTest, ASaveOverABindMountedFileWritesIt)
{
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mount namespaces are not permitted here (unshare -rm fails)";
    lvScratchDir dir;
    ASSERT_EQ(mkdir(dir.File("files").c_str(), 0755), 0);
    WriteText(dir.File("real.txt"), "the real file\n");
    WriteText(dir.File("files/bound.txt"), "the mount point\n");
    lvAppletScript s;
    s.Case("save", "stringtofile", {Str("saved through the mount\\n"), Str("files/bound.txt")}, 0);
    s.Case("read", "filetostring", {Str("files/bound.txt")});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all, "",
                                 "unshare -rm sh -c 'mount --bind real.txt files/bound.txt && exec \"$@\"' sh env ");
    EXPECT_EQ(exitCode, 0) << all;
    EXPECT_EQ(lines["save"], "0") << all;
    EXPECT_EQ(lines["read"], "0 saved through the mount") << all;
    EXPECT_EQ(ReadFile(dir.File("real.txt")), "saved through the mount\n");
    EXPECT_EQ(ListDirectory(dir.File("files")), std::vector<std::string>{"bound.txt"});
}

// A writable file of /proc is written through: the run's own name.
TEST(SavedFilesRunTest, AFileOfProcIsWrittenThrough)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("save", "stringtofile", {Str("lvrenamed"), Str("/proc/self/comm")}, 0);
    s.Case("read", "filetostring", {Str("/proc/self/comm")});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    EXPECT_EQ(exitCode, 0) << all;
    EXPECT_EQ(lines["save"], "0") << all;
    EXPECT_EQ(lines["read"], "0 lvrenamed") << all;
}

// An MJPEG SaveAnim's scratch file is a temporary file named with the run's PID: the
// first temporary file of a run removes those of runs that are gone (a run killed in the
// middle of a save), not those of runs still going nor other files. A temporary folder
// that does not exist is named in the error, not the file saved.
TEST(SavedFilesRunTest, TemporaryFilesOfGoneRunsAreRemovedAndAMissingFolderIsNamed)
{
    lvScratchDir dir;
    ASSERT_EQ(mkdir(dir.File("tmp").c_str(), 0700), 0);
    const std::string gone = "lumivarra-" + std::to_string(GonePid()) + "-Ab12Cd";
    WriteText(dir.File("tmp/" + gone), "a killed run's scratch file");
    WriteText(dir.File("tmp/lumivarra-1-Ab12Cd"), "a running process's");
    WriteText(dir.File("tmp/lumivarra-notes.txt"), "someone else's");
    lvAppletScript s;
    s.Case("brush", "createbrush", {1, 32, 32}, 0);
    s.Case("anim", "createanim", {1, 1, 16, 16, 4, 2}, 0);
    s.Case("save", "saveanim", {1, Str("out.avi"), "#ANMFMT_MJPEG"}, 0);
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all, "", "TMPDIR=" + Quote(dir.File("tmp")) + " ");
    EXPECT_EQ(exitCode, 0) << all;
    EXPECT_EQ(lines["save"], "0") << all;
    EXPECT_EQ(ReadFile(dir.File("out.avi")).substr(0, 4), "RIFF");
    EXPECT_EQ(Sorted(ListDirectory(dir.File("tmp"))),
              (std::vector<std::string>{"lumivarra-1-Ab12Cd", "lumivarra-notes.txt"}));

    lvAppletScript missing;
    missing.Case("brush", "createbrush", {1, 32, 32}, 0);
    missing.Case("anim", "createanim", {1, 1, 16, 16, 4, 2}, 0);
    missing.Line("getglobal r0 \"exitonerror\"\nloadk r1 1\ncall r0 2 1");
    missing.Case("save", "saveanim", {1, Str("out2.avi"), "#ANMFMT_MJPEG"}, 0);
    RunAppletScript(dir, missing, "", &exitCode, &all, "", "TMPDIR=" + Quote(dir.File("no/such/folder")) + " ");
    EXPECT_NE(exitCode, 0) << all;
    EXPECT_NE(all.find("Cannot write to file " + dir.File("no/such/folder")), std::string::npos) << all;
    EXPECT_EQ(all.find("out2.avi"), std::string::npos) << all;
}

}  // namespace

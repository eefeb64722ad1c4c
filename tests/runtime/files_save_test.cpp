// Saves (LV_VF_REPLACE) and the kinds of file a name can be: a file a rename may replace
// keeps its ACL and extended attributes; a hard-linked file and another user's file are
// written in place, their old bytes put back when the save is given up; the run's own
// descriptors and the kernel's files are written through; a killed save's hidden file
// goes with the next save of its name.
#include "files_fixture.h"
#include "base/lverrors.h"
#include "platform/lvplatform.h"
#include "runtime/vfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include "tests/test_scratch.h"
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Text(const std::string &path)
{
    std::vector<uint8_t> bytes = ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
}

// Saves text under name: the commit's code, 1 when given up after the write, -1 when the
// save did not open, -2 when the write fell short.
int Save(const std::string &name, const std::string &text, bool commit = true)
{
    lvVFile *f = OpenVFile(name.c_str(), LV_VF_WRITE | LV_VF_REPLACE, nullptr, nullptr);
    if (!f) return -1;
    if (WriteVFile(f, text.data(), (int64_t)text.size()) != (int64_t)text.size()) {
        AbandonVFile(f);
        return -2;
    }
    if (!commit) return AbandonVFile(f) ? 1 : 0;
    return CommitVFile(f);
}

struct stat StatOf(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// A hard-linked file stays one file under both names: a save writes into it (both names
// see the new bytes), a save given up puts the old bytes back, large ones from a hidden
// copy beside it that goes afterwards.
TEST(Saves, AHardLinkedFileIsWrittenInPlace)
{
    const std::vector<uint8_t> large = Pattern(3 << 20, 9);
    const std::string sizes[] = {"the old contents", std::string(large.begin(), large.end())};
    for (const std::string &old : sizes) {
        for (bool commit : {true, false}) {
            SCOPED_TRACE(std::to_string(old.size()) + (commit ? " bytes, committed" : " bytes, given up"));
            ScratchDir dir;
            const std::string a = dir.Write("a.txt", old), b = dir.Join("b.txt");
            ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
            const ino_t inode = StatOf(a).st_ino;
            lvVFile *f = OpenVFile(a.c_str(), LV_VF_WRITE | LV_VF_REPLACE, nullptr, nullptr);
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(WriteVFile(f, "new", 3), 3);
            // Large old bytes wait in a hidden file beside it; small ones in memory.
            EXPECT_EQ(ScratchFolderNames(dir.path).size(), old.size() > (1u << 20) ? 3u : 2u);
            if (commit) EXPECT_EQ(CommitVFile(f), 0);
            else EXPECT_EQ(AbandonVFile(f), 1);
            const std::string expected = commit ? "new" : old;
            EXPECT_TRUE(Text(a) == expected) << Text(a).size() << " bytes";
            EXPECT_TRUE(Text(b) == expected) << Text(b).size() << " bytes";
            EXPECT_EQ(StatOf(a).st_ino, inode);
            EXPECT_EQ(StatOf(a).st_nlink, 2u);
            EXPECT_EQ(ScratchFolderNames(dir.path), (std::vector<std::string>{"a.txt", "b.txt"}));
        }
    }
}

// A hard-linked file the run reads (a copy onto a link of its source) is not cut under
// the reader: the save replaces it, and the reader reads the old bytes to their end.
TEST(Saves, AHardLinkedFileTheRunReadsIsReplaced)
{
    ScratchDir dir;
    const std::string a = dir.Write("a.txt", "the old contents"), b = dir.Join("b.txt");
    ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
    lvVFile *reader = OpenVFile(b.c_str(), LV_VF_READ, nullptr, nullptr);
    ASSERT_NE(reader, nullptr);
    lvVFile *f = OpenVFile(a.c_str(), LV_VF_WRITE | LV_VF_REPLACE, nullptr, nullptr);
    ASSERT_NE(f, nullptr);
    char buffer[64] = "";
    EXPECT_EQ(ReadVFile(reader, buffer, sizeof buffer), 16);
    EXPECT_STREQ(buffer, "the old contents");
    ASSERT_EQ(WriteVFile(f, buffer, 16), 16);
    EXPECT_EQ(CommitVFile(f), 0);
    EXPECT_EQ(CloseVFile(reader), 1);
    EXPECT_EQ(Text(a), "the old contents");
    EXPECT_EQ(ScratchFolderNames(dir.path), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// An ACL giving another user write access, in its stored form: the owner rw, nobody rw,
// the group r, the mask rw, others nothing.
std::vector<uint8_t> NobodyMayWriteAcl()
{
    std::vector<uint8_t> acl = {2, 0, 0, 0};
    const struct {
        uint16_t tag, perm;
        uint32_t id;
    } entries[] = {{1, 6, 0xFFFFFFFF}, {2, 6, 65534}, {4, 4, 0xFFFFFFFF}, {0x10, 6, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};
    for (const auto &e : entries) {
        const uint8_t bytes[8] = {(uint8_t)e.tag, (uint8_t)(e.tag >> 8), (uint8_t)e.perm, (uint8_t)(e.perm >> 8),
                                  (uint8_t)e.id, (uint8_t)(e.id >> 8), (uint8_t)(e.id >> 16), (uint8_t)(e.id >> 24)};
        acl.insert(acl.end(), bytes, bytes + 8);
    }
    return acl;
}

std::vector<uint8_t> Attribute(const std::string &path, const char *name)
{
    std::vector<uint8_t> value(4096);
    ssize_t n = getxattr(path.c_str(), name, value.data(), value.size());
    value.resize(n < 0 ? 0 : (size_t)n);
    return value;
}

// A file a rename replaces takes the old one's ACL and extended attributes, and a save
// given up leaves them on the old file.
TEST(Saves, TheAclAndExtendedAttributesAreKept)
{
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "given up");
        ScratchDir dir;
        const std::string path = dir.Write("photo.txt", "old");
        const std::vector<uint8_t> acl = NobodyMayWriteAcl();
        if (setxattr(path.c_str(), "user.origin", "camera-42", 9, 0) != 0 ||
            setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            GTEST_SKIP() << "the scratch folder's file system takes no user attributes or ACLs: " << strerror(errno);
        const std::vector<uint8_t> storedAcl = Attribute(path, "system.posix_acl_access");
        const mode_t mode = StatOf(path).st_mode;
        EXPECT_EQ(Save(path, "new", commit), commit ? 0 : 1);
        EXPECT_EQ(Text(path), commit ? "new" : "old");
        EXPECT_EQ(Attribute(path, "user.origin"), std::vector<uint8_t>({'c', 'a', 'm', 'e', 'r', 'a', '-', '4', '2'}));
        EXPECT_EQ(Attribute(path, "system.posix_acl_access"), storedAcl);
        EXPECT_EQ(StatOf(path).st_mode, mode);
        EXPECT_EQ(ScratchFolderNames(dir.path), std::vector<std::string>{"photo.txt"});
    }
}

// Another user's file the saver may write, in a sticky folder where no rename may replace
// it: written in place by a child that runs as nobody; it keeps its owner.
TEST(Saves, AnotherUsersFileInAStickyFolderIsWrittenInPlace)
{
    if (geteuid() != 0) GTEST_SKIP() << "not root: no other user to save as";
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string folder = dir.Join("shared");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    const std::string path = dir.Write("shared/notes.txt", "old");
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "given up");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
            const int code = Save(path, "saved by nobody", commit);
            _exit(code == (commit ? 0 : 1) ? 0 : 91);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(Text(path), commit ? "saved by nobody" : "old");
        EXPECT_EQ(StatOf(path).st_uid, 0u);
        EXPECT_EQ(StatOf(path).st_mode & 07777, 0666u);
        EXPECT_EQ(ScratchFolderNames(folder), std::vector<std::string>{"notes.txt"});
    }
}

// Files of the kernel's are written through: a process's name in /proc, a device.
TEST(Saves, FilesOfTheKernelAreWrittenThrough)
{
    const std::string before = Text("/proc/self/comm");
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(Save("/proc/self/comm", "lvsaved"), 0);
    EXPECT_EQ(Text("/proc/self/comm"), "lvsaved\n");
    EXPECT_EQ(Save("/proc/self/comm", before.substr(0, before.size() - 1)), 0);
    EXPECT_EQ(Save("/dev/null", "gone"), 0);
}

// A name of one of the run's descriptors is written through that descriptor: a log opened
// to append keeps what it held and gets each save after it, whatever form the name has.
// A descriptor open only to read takes no save.
TEST(Saves, NamesOfTheRunsDescriptorsWriteThroughThem)
{
    ScratchDir dir;
    const std::string log = dir.Write("run.log", "PREVIOUS LOG LINE\n");
    int opened = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    const int fd = fcntl(opened, F_DUPFD_CLOEXEC, 100), readOnly = open(log.c_str(), O_RDONLY | O_CLOEXEC);
    close(opened);
    ASSERT_GE(fd, 0);
    const std::string n = std::to_string(fd);
    ASSERT_EQ(symlink(("/dev/fd/" + n).c_str(), dir.Join("out.link").c_str()), 0);
    const std::string names[] = {"/dev/fd/" + n, "/proc/self/fd/" + n, "/proc/" + std::to_string(getpid()) + "/fd/" + n,
                                 dir.Join("out.link")};
    std::string expected = "PREVIOUS LOG LINE\n";
    for (const std::string &name : names) {
        EXPECT_EQ(Save(name, "saved as " + name + "\n"), 0) << name;
        expected += "saved as " + name + "\n";
    }
    lvVFile *plain = OpenVFile(("/dev/fd/" + n).c_str(), LV_VF_WRITE, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(WriteVFile(plain, "plain write\n", 12), 12);
    EXPECT_EQ(CloseVFile(plain), 1);
    expected += "plain write\n";
    EXPECT_EQ(Save("/dev/fd/" + std::to_string(readOnly), "refused"), -1);
    EXPECT_EQ(Text(log), expected);
    EXPECT_EQ(ScratchFolderNames(dir.path), (std::vector<std::string>{"out.link", "run.log"}));
    close(fd);
    close(readOnly);
}

// A run killed in the middle of a save leaves its hidden file; the next save into that
// folder removes the hidden files of runs that are gone, not those of running processes,
// a copy of old bytes that a gone run's save in place left (its file may be cut) nor
// files that only look alike.
TEST(Saves, AKilledSavesFileGoesWithTheNextSaveInItsFolder)
{
    ScratchDir dir;
    const std::string path = dir.Write("big.txt", "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        lvVFile *f = OpenVFile(path.c_str(), LV_VF_WRITE | LV_VF_REPLACE, nullptr, nullptr);
        if (!f || WriteVFile(f, "half", 4) != 4 || !FlushVFile(f)) _exit(1);
        raise(SIGKILL);
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    const std::string dead = std::to_string(child);
    std::vector<std::string> left = ScratchFolderNames(dir.path);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].rfind(".big.txt." + dead + "-", 0), 0u) << left[0];
    dir.Write(".big.txt.1-7.part", "a running process's (PID 1)");
    dir.Write(".other.txt." + dead + "-0.new.part", "a gone run's save of another name");
    dir.Write(".notes." + dead + ".part", "no save's");
    dir.Write(".kept.txt." + dead + "-2.old.part", "the old bytes of a file a gone run wrote in place");
    EXPECT_EQ(Save(dir.Join("other.txt"), "other"), 0);
    EXPECT_EQ(Text(path), "old");
    EXPECT_EQ(ScratchFolderNames(dir.path),
              (std::vector<std::string>{".big.txt.1-7.part", ".kept.txt." + dead + "-2.old.part",
                                        ".notes." + dead + ".part", "big.txt", "other.txt"}));
    EXPECT_EQ(Save(path, "new"), 0);
    EXPECT_EQ(Text(path), "new");
}

// The hidden names of saves are told from other names.
TEST(Saves, HiddenNamesOfSavesAreTold)
{
    const struct {
        const char *name;
        int pid, replacing;  // pid 0: not such a name
    } cases[] = {
        {".doc.txt.123-0.part", 123, 1},   {".doc.txt.123-45.new.part", 123, 0}, {".a.1-2.part", 1, 1},
        {".doc.txt.9-3.old.part", 9, 2},
        {"doc.txt.123-0.part", 0, 0},      {".doc.txt.123.part", 0, 0},           {".doc.txt.-0.part", 0, 0},
        {".doc.txt.123-.part", 0, 0},      {".doc.txt.123-0.parts", 0, 0},        {".123-0.part", 0, 0},
        {".doc.txt.x123-0.part", 0, 0},
    };
    for (const auto &c : cases) {
        int pid = 0, replacing = -1;
        EXPECT_EQ(SplitSavePartName(c.name, &pid, &replacing), c.pid ? 1 : 0) << c.name;
        if (c.pid) {
            EXPECT_EQ(pid, c.pid) << c.name;
            EXPECT_EQ(replacing, c.replacing) << c.name;
        }
    }
}

}  // namespace

// files_os.cpp - open files of the platform layer: plain files, standard streams
// and byte windows (":::chunk" ranges) of container files.
// Dependencies: stdio with 64-bit offsets (fseeko/ftello), fstat, statx, copy_file_range.
// Limits: range names carry 32-bit offsets and sizes; plain files are 64-bit.
#include "platform/lvplatform.h"
#include "platform/lvplatform_progress.h"
#include "base/lverrors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <thread>
#include <dirent.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

// ============================================================================
// Virtual names
// ============================================================================

// Reads an unsigned decimal number; advances p. False when there is no digit or it overflows.
static bool ReadDecimal(const char *&p, const char *end, uint64_t &value)
{
    auto r = std::from_chars(p, end, value, 10);
    if (r.ec != std::errc() || r.ptr == p) return false;
    p = r.ptr;
    return true;
}

int SplitChunkName(const char *name, lvChunkNameParts *parts)
{
    if (!name || std::strncmp(name, ":::chunk", 8) != 0) return 0;
    const char *p = name + 8;
    const char *end = p + std::strlen(p);
    lvChunkNameParts out = {};
    out.fileName = "";
    out.container = "";
    if (*p == 'S') {
        out.form = 'S';
        p++;
        bool negative = (*p == '-');
        if (negative) p++;
        uint64_t v;
        if (!ReadDecimal(p, end, v) || v > 0x80000000ull || (!negative && v > 0x7FFFFFFFull)) return 0;
        int32_t ref = negative ? (int32_t)(-(int64_t)v) : (int32_t)v;
        out.first = (uint64_t)(int64_t)ref;
    } else if (*p == 'M') {
        out.form = 'M';
        p++;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
        auto r = std::from_chars(p, end, out.first, 16);
        if (r.ec != std::errc() || r.ptr == p) return 0;
        p = r.ptr;
    } else {
        out.form = 'R';
        if (!ReadDecimal(p, end, out.first) || out.first > 0xFFFFFFFFull) return 0;
    }
    if (*p != ':') return 0;
    p++;
    uint64_t size;
    if (!ReadDecimal(p, end, size) || size > 0xFFFFFFFFull) return 0;
    out.size = (uint32_t)size;
    if (*p == '*') {
        p++;
        const char *q = std::strchr(p, '?');
        if (!q) return 0;
        out.fileName = p;
        out.fileNameLength = (size_t)(q - p);
        out.container = q + 1;
    } else if (*p != 0) {
        return 0;
    }
    *parts = out;
    return 1;
}

// ============================================================================
// Opening and closing
// ============================================================================

// The open streams of plain files and windows, for an ending that flushes them while
// other threads still run (FlushOpenFilesWithin).
static std::mutex openFilesLock;
static lvOsFile *openFiles = nullptr;

static lvOsFile *ListOpenFile(lvOsFile *file)
{
    std::lock_guard<std::mutex> hold(openFilesLock);
    file->nextOpen = openFiles;
    if (openFiles) openFiles->previousOpen = file;
    openFiles = file;
    return file;
}

static void UnlistOpenFile(lvOsFile *file)
{
    std::lock_guard<std::mutex> hold(openFilesLock);
    if (file->previousOpen) file->previousOpen->nextOpen = file->nextOpen;
    else if (openFiles == file) openFiles = file->nextOpen;
    if (file->nextOpen) file->nextOpen->previousOpen = file->previousOpen;
    file->previousOpen = file->nextOpen = nullptr;
}

// stdio mode of the open flags; the "e" keeps the descriptor from child programs.
static const char *ModeOfFlags(int flags)
{
    if (flags & LVOS_OPEN_WRITE) return "wbe";
    if (flags & LVOS_OPEN_CREATE) return "r+be";
    return "rbe";
}

static bool CopyName(lvOsFile *file, const char *name)
{
    size_t n = std::strlen(name);
    if (n >= sizeof file->name) return false;
    std::memcpy(file->name, name, n + 1);
    return true;
}

// A directory opens with fopen on Linux; it is no file here.
static bool IsDirectoryStream(FILE *stream)
{
    struct stat st;
    return fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode);
}

static lvOsFile *OpenStandardStream(lvOsFile *file, const char *name, int flags)
{
    FILE *stream = nullptr;
    if (std::strcmp(name, "::stdin") == 0) {
        if (flags & LVOS_OPEN_READ) stream = stdin;
    } else if (std::strcmp(name, "::stdout") == 0) {
        if (flags & (LVOS_OPEN_WRITE | LVOS_OPEN_CREATE)) stream = stdout;
    } else if (std::strcmp(name, "::stderr") == 0) {
        if (flags & (LVOS_OPEN_WRITE | LVOS_OPEN_CREATE)) stream = stderr;
    }
    if (!stream) {
        FreeMemory(file);
        return nullptr;
    }
    file->stream = stream;
    file->standardFlag = 1;
    CopyName(file, name);
    return file;
}

// A byte window of a container file. Writing into a window must never empty
// its container, so write mode opens the container for update.
static lvOsFile *OpenWindow(lvOsFile *file, const char *name, int flags)
{
    lvChunkNameParts parts;
    if (!SplitChunkName(name, &parts) || parts.form != 'R' || !CopyName(file, name)) {
        FreeMemory(file);
        return nullptr;
    }
    file->windowFlag = 1;
    file->windowOffset = (int64_t)parts.first;
    file->size = parts.size;
    if (!parts.container[0]) return file;
    char sys[LV_PATH_SIZE];
    const char *mode = (flags & (LVOS_OPEN_WRITE | LVOS_OPEN_CREATE)) ? "r+be" : "rbe";
    FILE *stream = nullptr;
    if (ToSystemPath(parts.container, sys, sizeof sys, !(flags & LVOS_OPEN_UTF8)))
        stream = std::fopen(sys, mode);
    if (!stream || IsDirectoryStream(stream) || fseeko(stream, file->windowOffset, SEEK_SET) != 0) {
        if (stream) std::fclose(stream);
        FreeMemory(file);
        return nullptr;
    }
    file->stream = stream;
    return ListOpenFile(file);
}

// ---- Names of the run's own descriptors ----------------------------------------------

// The descriptor a path names when it is one of the run's own: "/dev/stdin", "/dev/stdout",
// "/dev/stderr", "/dev/fd/N", "/proc/self/fd/N", "/proc/thread-self/fd/N" or
// "/proc/PID/fd/N" with the run's PID. -1 for any other path.
static int DescriptorOfPath(const char *path)
{
    static const char *const standard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int i = 0; i < 3; i++)
        if (std::strcmp(path, standard[i]) == 0) return i;
    char own[48];
    std::snprintf(own, sizeof own, "/proc/%d/fd/", (int)getpid());
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", (const char *)own}) {
        const size_t n = std::strlen(prefix);
        if (std::strncmp(path, prefix, n) != 0) continue;
        const char *p = path + n, *end = p + std::strlen(p);
        uint64_t number;
        if (!ReadDecimal(p, end, number) || p != end || number > INT_MAX) return -1;
        return (int)number;
    }
    return -1;
}

// The descriptor a full system path reaches, following the links on its way (a link to
// "/dev/stdout", which links to "/proc/self/fd/1"); -1 when it reaches none of the run's.
static int DescriptorOfName(const char *full)
{
    char path[LV_PATH_SIZE];
    if (std::strlen(full) >= sizeof path) return -1;
    std::strcpy(path, full);
    for (int hops = 0; hops < 16; hops++) {
        const int descriptor = DescriptorOfPath(path);
        if (descriptor >= 0) return descriptor;
        struct stat st;
        // The links under /proc name other processes' files, which are files like any.
        if (std::strncmp(path, "/proc/", 6) == 0 || lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        char to[LV_PATH_SIZE];
        const ssize_t n = readlink(path, to, sizeof to - 1);
        if (n <= 0) return -1;
        to[n] = 0;
        if (to[0] == '/') {
            std::strcpy(path, to);
            continue;
        }
        char *slash = std::strrchr(path, '/');
        const size_t folder = slash ? (size_t)(slash - path) + 1 : 0;
        if (folder + (size_t)n >= sizeof path) return -1;
        std::memcpy(path + folder, to, (size_t)n + 1);
    }
    return -1;
}

// Writes to a name of one of the run's descriptors go through that descriptor, as a shell
// writes them: at its position, appending where it was opened to append, never cutting
// or replacing the file behind it (a log the run's output is appended to). What the run
// printed before comes first. Null with errno when the descriptor is not open for writing.
static lvOsFile *OpenHeldDescriptor(lvOsFile *file, int descriptor, int flags)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const int fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    const int access = fd >= 0 ? fcntl(fd, F_GETFL) & O_ACCMODE : -1;
    const bool reads = flags & LVOS_OPEN_CREATE;
    FILE *stream = nullptr;
    if (access == O_RDWR || (access == O_WRONLY && !reads)) stream = fdopen(fd, reads ? "r+b" : "wb");
    if (!stream) {
        if (fd >= 0) close(fd);
        FreeMemory(file);
        errno = EBADF;
        return nullptr;
    }
    file->stream = stream;
    return ListOpenFile(file);
}

// ---- Saves: a file written beside the one it replaces, or into it ---------------------

// File systems whose files are no stored bytes (the kernel's, a process's): written
// through, never replaced, and nothing of them copied.
static bool IsOrdinaryDiskFile(const char *path)
{
    struct statfs fs;
    if (statfs(path, &fs) != 0) return true;
    switch ((unsigned long)fs.f_type) {
    case PROC_SUPER_MAGIC: case SYSFS_MAGIC: case DEBUGFS_MAGIC: case TRACEFS_MAGIC: case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC: case CGROUP2_SUPER_MAGIC: case PSTOREFS_MAGIC: case EFIVARFS_MAGIC:
    case BPF_FS_MAGIC: case DEVPTS_SUPER_MAGIC: case 0x62656570 /* configfs */:
        return false;
    default:
        return true;
    }
}

// The file a replacement of the system path takes the place of, into target (a full
// path): the path itself, or the file a link names. *old is set when that file exists
// (its information in *st). False when the name is written through as a plain open
// writes it: no regular file (a device, a pipe), a file of the kernel's (/proc, /sys), a
// link that points nowhere, or a file the caller may not write (which then stays refused).
static bool FindReplacedFile(const char *sys, char *target, size_t size, bool *old, struct stat *st)
{
    *old = false;
    if (lstat(sys, st) != 0) return errno == ENOENT && GetFullSystemPath(sys, target, size);
    if (S_ISLNK(st->st_mode)) {
        char resolved[PATH_MAX];
        if (!realpath(sys, resolved) || std::strlen(resolved) >= size || stat(resolved, st) != 0) return false;
        std::memcpy(target, resolved, std::strlen(resolved) + 1);
    } else if (!GetFullSystemPath(sys, target, size)) {
        return false;
    }
    if (!S_ISREG(st->st_mode) || access(target, W_OK) != 0 || !IsOrdinaryDiskFile(target)) return false;
    *old = true;
    return true;
}

// The length of the start of a file's name that the hidden names beside it take: at most
// 200 bytes, never splitting a UTF-8 sequence.
static size_t KeptNameLength(const char *base)
{
    size_t keep = std::min<size_t>(std::strlen(base), 200);
    while (keep > 0 && ((unsigned char)base[keep] & 0xC0) == 0x80) keep--;
    return keep;
}

int SplitSavePartName(const char *name, int *pid, int *replacing)
{
    const size_t n = std::strlen(name);
    if (n < 8 || name[0] != '.' || std::strcmp(name + n - 5, ".part") != 0) return 0;
    size_t end = n - 5;
    int kind = 1;
    if (end >= 4 && std::strncmp(name + end - 4, ".new", 4) == 0) end -= 4, kind = 0;
    else if (end >= 4 && std::strncmp(name + end - 4, ".old", 4) == 0) end -= 4, kind = 2;
    // ".NAME.PID-N": the serial, a '-', the PID, a '.'.
    size_t at = end;
    while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') at--;
    if (at == end || at == 0 || name[at - 1] != '-') return 0;
    const size_t pidEnd = --at;
    while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') at--;
    if (at == pidEnd || at < 2 || name[at - 1] != '.' || pidEnd - at > 9) return 0;
    if (pid) *pid = std::atoi(name + at);
    if (replacing) *replacing = kind;
    return 1;
}

// A process of this PID runs (or cannot be told from one that does).
static bool ProcessMayRun(int pid)
{
    return pid == (int)getpid() || kill((pid_t)pid, 0) == 0 || errno != ESRCH;
}

// The folders this run swept already (SweepDeadParts), the latest ones: a batch that saves
// many files into one large folder reads it once.
static std::mutex sweptLock;
static char sweptFolders[16][LV_PATH_SIZE];
static unsigned sweptNext = 0;

// True the first time of a run (of the latest folders) that the folder is asked for.
static bool FirstVisit(const char *folder)
{
    std::lock_guard<std::mutex> hold(sweptLock);
    for (const auto &swept : sweptFolders)
        if (std::strcmp(swept, folder) == 0) return false;
    std::memcpy(sweptFolders[sweptNext++ % 16], folder, std::strlen(folder) + 1);
    return true;
}

// Removes the hidden files that saves by runs no longer running left in the folder of
// target (a run killed in the middle of a save), once a run for each folder.
static void SweepDeadParts(const char *target)
{
    const char *slash = std::strrchr(target, '/');
    if (!slash) return;
    char folder[LV_PATH_SIZE];
    const size_t folderLength = slash == target ? 1 : (size_t)(slash - target);
    std::memcpy(folder, target, folderLength);
    folder[folderLength] = 0;
    if (!FirstVisit(folder)) return;
    DIR *dir = opendir(folder);
    if (!dir) return;
    while (dirent *entry = readdir(dir)) {
        // A copy of old bytes (".old.part") stays: the run that wrote its file in place died,
        // and it may hold the only whole copy of that file.
        int pid = 0, kind = 0;
        struct stat st;
        if (entry->d_name[0] == '.' && SplitSavePartName(entry->d_name, &pid, &kind) && kind != 2 && !ProcessMayRun(pid) &&
            fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

// Creates a new hidden file ".NAME.PID-N<kind>.part" beside target, its path into beside:
// kind "" for a file that replaces target, ".new" for one that makes it, ".old" for a copy
// of its old bytes. The descriptor, or -1 with errno.
static int CreateHiddenFile(char (&beside)[LV_PATH_SIZE], const char *target, const char *kind, mode_t mode)
{
    static std::atomic<unsigned> serial{0};
    const char *slash = std::strrchr(target, '/');
    const size_t folder = slash ? (size_t)(slash - target) + 1 : 0;
    const char *base = target + folder;
    const size_t keep = KeptNameLength(base);
    for (int tries = 0; tries < 100; tries++) {
        int n = std::snprintf(beside, sizeof beside, "%.*s.%.*s.%d-%u%s.part", (int)folder, target, (int)keep, base,
                              (int)getpid(), serial.fetch_add(1), kind);
        if (n < 0 || (size_t)n >= sizeof beside) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = open(beside, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST) continue;
        return fd;
    }
    errno = EEXIST;
    return -1;
}

// Copies every extended attribute of from (the ACL among them) to the open file. False
// when one could not be copied; those of the security namespace only where permitted.
static bool CopyExtendedAttributes(const char *from, int to)
{
    ssize_t length = listxattr(from, nullptr, 0);
    if (length < 0) return errno == ENOTSUP;
    if (length == 0) return true;
    if (length > 65536) return false;
    char *names = (char *)AllocMemory((size_t)length + 65536, 0);
    if (!names) return false;
    char *value = names + length;
    bool copied = (length = listxattr(from, names, (size_t)length)) >= 0;
    for (ssize_t at = 0; copied && at < length; at += (ssize_t)std::strlen(names + at) + 1) {
        const char *name = names + at;
        const ssize_t n = getxattr(from, name, value, 65536);
        if (n >= 0 && fsetxattr(to, name, value, (size_t)n, 0) == 0) continue;
        if (std::strncmp(name, "security.", 9) != 0) copied = false;
    }
    FreeMemory(names);
    return copied;
}

// A file that a new one written beside it may replace as its user expects: its only name,
// not mounted on its own, and owned by the caller (or the caller may give a file any
// owner). Anything else is written in place.
static bool MayRecreate(const char *target, const struct stat &st)
{
    if (st.st_nlink != 1 || (geteuid() != 0 && st.st_uid != geteuid())) return false;
    struct statx sx;
    if (statx(AT_FDCWD, target, 0, STATX_BASIC_STATS, &sx) == 0 && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
        (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        return false;
    // A file mounted from another file system than its folder's.
    char folder[LV_PATH_SIZE];
    const char *slash = std::strrchr(target, '/');
    if (!slash) return true;
    const size_t n = slash == target ? 1 : (size_t)(slash - target);
    std::memcpy(folder, target, n);
    folder[n] = 0;
    struct stat up;
    return stat(folder, &up) != 0 || up.st_dev == st.st_dev;
}

// Gives the new file beside target the old one's owner, group, permissions, ACL and
// extended attributes. False when it could not take them all: the file would not be the
// one its user had.
static bool TakeOldFileTraits(int fd, const char *target, const struct stat &st)
{
    // The owner first: a change of owner takes away set-user and set-group bits.
    if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, (uid_t)-1, st.st_gid) != 0) return false;
    struct stat now;
    if (fchmod(fd, st.st_mode & 07777) != 0 || fstat(fd, &now) != 0 || now.st_uid != st.st_uid ||
        now.st_gid != st.st_gid || (now.st_mode & 07777) != (st.st_mode & 07777))
        return false;
    return CopyExtendedAttributes(target, fd);
}

// Old bytes up to this size are kept in memory for a save in place; larger ones in a file.
static const int64_t kBackupInMemory = 1 << 20;

// Copies what is left of from into to; false with errno when a read or write failed.
static bool CopyDescriptor(int from, int to)
{
    char buffer[65536];
    for (;;) {
        ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buffer + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = ENOSPC;
                return false;
            }
            done += w;
        }
    }
}

// Keeps the bytes of target that a save in place overwrites: in memory when small, else in
// a hidden file beside it or, where its folder takes no new file, in the temporary folder.
// A file the caller may not read is written without (a plain write is all it allows).
// False with errno when no copy could be made.
static bool KeepOldBytes(lvOsFile *file, const char *target)
{
    int from = open(target, O_RDONLY | O_CLOEXEC);
    if (from < 0) return errno == EACCES || errno == EPERM;
    struct stat st;
    bool kept = fstat(from, &st) == 0;
    if (kept && st.st_size <= kBackupInMemory) {
        file->backupBytes = (uint8_t *)AllocMemory(st.st_size ? (size_t)st.st_size : 1, 0);
        kept = file->backupBytes != nullptr;
        for (int64_t done = 0; kept && done < st.st_size;) {
            ssize_t n = read(from, file->backupBytes + done, (size_t)(st.st_size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) kept = false;
            else done += n;
        }
        file->backupSize = st.st_size;
    } else if (kept) {
        int fd = CreateHiddenFile(file->backup, target, ".old", 0600);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG)) {
            char folder[LV_PATH_SIZE], name[LV_PATH_SIZE];
            if (ToSystemPath(GetTempDirectory(), folder, sizeof folder, 1)) {
                const char *slash = std::strrchr(target, '/');
                const int n = std::snprintf(name, sizeof name, "%s/%s", folder, slash ? slash + 1 : target);
                if (n > 0 && (size_t)n < sizeof name) {
                    SweepDeadParts(name);
                    fd = CreateHiddenFile(file->backup, name, ".old", 0600);
                }
            }
        }
        kept = fd >= 0 && CopyDescriptor(from, fd) && fsync(fd) == 0;
        if (fd >= 0) close(fd);
        if (!kept && fd >= 0) unlink(file->backup);
        if (!kept) file->backup[0] = 0;
    }
    const int why = errno;
    close(from);
    if (!kept) {
        FreeMemory(file->backupBytes);
        file->backupBytes = nullptr;
        errno = why;
        return false;
    }
    file->inPlace = 1;
    return true;
}

// Puts the kept bytes back into the file (a save in place that failed or was given up),
// then lets go of the copy. False when they could not be put back: the copy in a file
// then stays for its user.
static bool PutBackOldBytes(lvOsFile *file)
{
    if (!file->inPlace) return true;
    bool back = true;
    if (file->backupBytes || file->backup[0]) {
        int to = open(file->name, O_WRONLY | O_CLOEXEC);
        back = to >= 0 && ftruncate(to, 0) == 0;
        if (back && file->backupBytes) {
            for (int64_t done = 0; back && done < file->backupSize;) {
                ssize_t n = write(to, file->backupBytes + done, (size_t)(file->backupSize - done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) back = false;
                else done += n;
            }
        } else if (back) {
            int from = open(file->backup, O_RDONLY | O_CLOEXEC);
            back = from >= 0 && CopyDescriptor(from, to);
            if (from >= 0) close(from);
        }
        if (to >= 0) {
            back = fsync(to) == 0 && back;
            close(to);
        }
    }
    if (back && file->backup[0]) unlink(file->backup);
    FreeMemory(file->backupBytes);
    file->backupBytes = nullptr;
    file->backup[0] = 0;
    file->inPlace = 0;
    return back;
}

// A save in place that went well: the copy of the old bytes goes.
static void DropOldBytes(lvOsFile *file)
{
    if (file->backup[0]) unlink(file->backup);
    FreeMemory(file->backupBytes);
    file->backupBytes = nullptr;
    file->backup[0] = 0;
    file->inPlace = 0;
}

// Opens target to be written in place: its old bytes kept first, then cut to nothing.
// file->stream stays null when that fails.
static void OpenInPlace(lvOsFile *file, const char *target)
{
    std::memcpy(file->name, target, std::strlen(target) + 1);
    int fd = open(target, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (!KeepOldBytes(file, target) || ftruncate(fd, 0) != 0) {
        const int why = errno;
        PutBackOldBytes(file);
        close(fd);
        errno = why;
        return;
    }
    file->stream = fdopen(fd, "wb");
    if (!file->stream) {
        PutBackOldBytes(file);
        close(fd);
    }
}

// The file is open in this run (a file the save reads from: a copy onto a hard link of its
// source, an anim saved over the file its frames come from).
static bool IsOpenHere(const struct stat &st)
{
    std::lock_guard<std::mutex> hold(openFilesLock);
    for (lvOsFile *f = openFiles; f; f = f->nextOpen) {
        struct stat open;
        if (f->stream && fstat(fileno(f->stream), &open) == 0 && open.st_dev == st.st_dev && open.st_ino == st.st_ino)
            return true;
    }
    return false;
}

// Opens a save of sys: true with file->stream set, or with it null when the open failed;
// false when the name is written through as a plain open writes it (see OpenOsFile).
static bool OpenReplacement(lvOsFile *file, const char *sys)
{
    char target[LV_PATH_SIZE];
    bool old = false;
    struct stat st;
    if (!FindReplacedFile(sys, target, sizeof target, &old, &st)) return false;
    // A name with no file, for a caller that removes what it gave up (a tree's copy): there
    // is nothing under the name to protect, and the file is made there at once. A file
    // that came under the name meanwhile is replaced as any other.
    if (!old && (file->openFlags & LVOS_OPEN_NOSYNC)) {
        int fd = open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file->stream = fdopen(fd, "wb");
            if (!file->stream) {
                close(fd);
                unlink(target);
            }
            std::memcpy(file->name, target, std::strlen(target) + 1);
            return true;
        }
        if (errno != EEXIST) return true;
        if (!FindReplacedFile(sys, target, sizeof target, &old, &st)) return false;
    }
    SweepDeadParts(target);
    // A file the run reads is not cut under the reader: it is replaced if it can be at all.
    const bool read = old && IsOpenHere(st);
    if (old && !read && !MayRecreate(target, st)) {
        OpenInPlace(file, target);
        return true;
    }
    char beside[LV_PATH_SIZE];
    int fd = CreateHiddenFile(beside, target, old ? "" : ".new", old ? 0600 : 0666);
    if (fd >= 0 && old && !TakeOldFileTraits(fd, target, st) && !read) {
        close(fd);
        unlink(beside);
        OpenInPlace(file, target);
        return true;
    }
    // A folder that takes no new file: a file in it that may be written is written in place.
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG)) {
        if (!old) return false;
        OpenInPlace(file, target);
        return true;
    }
    if (fd < 0) return true;
    file->stream = fdopen(fd, "wb");
    if (!file->stream) {
        close(fd);
        unlink(beside);
        return true;
    }
    std::memcpy(file->name, beside, std::strlen(beside) + 1);
    std::memcpy(file->replaces, target, std::strlen(target) + 1);
    // A name that had no file has nothing a crash could take from its user: the new file
    // is renamed into place without the flush (as cp makes new files), and still appears
    // whole, at once, to anyone watching the folder.
    if (!old) file->openFlags |= LVOS_OPEN_NOSYNC;
    return true;
}

lvOsFile *OpenOsFile(const char *name, int flags)
{
    if (!name) return nullptr;
    lvOsFile *file = (lvOsFile *)AllocMemory(sizeof(lvOsFile), 1);
    if (!file) return nullptr;
    file->openFlags = flags;
    if (std::strncmp(name, "::std", 5) == 0) return OpenStandardStream(file, name, flags);
    if (std::strncmp(name, ":::chunk", 8) == 0) return OpenWindow(file, name, flags);

    char sys[LV_PATH_SIZE];
    if (!ToSystemPath(name, sys, sizeof sys, !(flags & LVOS_OPEN_UTF8)) || !sys[0] ||
        !GetFullSystemPath(sys, file->name, sizeof file->name)) {
        FreeMemory(file);
        return nullptr;
    }
    if (flags & (LVOS_OPEN_WRITE | LVOS_OPEN_CREATE)) {
        const int descriptor = DescriptorOfName(file->name);
        if (descriptor >= 0) return OpenHeldDescriptor(file, descriptor, flags);
    }
    if ((flags & LVOS_OPEN_REPLACE) && (flags & LVOS_OPEN_WRITE) && !(flags & LVOS_OPEN_CREATE) &&
        OpenReplacement(file, sys)) {
        if (!file->stream) {
            FreeMemory(file);
            return nullptr;
        }
        return ListOpenFile(file);
    }
    const char *mode = ModeOfFlags(flags);
    FILE *stream = std::fopen(sys, mode);
    if (!stream && (flags & LVOS_OPEN_CREATE) && errno == ENOENT) {
        FILE *made = std::fopen(sys, "wbe");
        if (made) {
            std::fclose(made);
            stream = std::fopen(sys, mode);
        }
    }
    if (!stream || IsDirectoryStream(stream)) {
        if (stream) std::fclose(stream);
        FreeMemory(file);
        return nullptr;
    }
    if (fseeko(stream, 0, SEEK_END) == 0) {
        file->size = ftello(stream);
        if (file->size < 0) file->size = 0;
        fseeko(stream, 0, SEEK_SET);
    }
    file->stream = stream;
    return ListOpenFile(file);
}

int DescribeOpenFailure(const char *name, int writing, char *text, size_t size)
{
    if (!size) return 0;
    text[0] = 0;
    char sys[LV_PATH_SIZE];
    if (!name || !*name || std::strncmp(name, "::", 2) == 0 || !ToSystemPath(name, sys, sizeof sys, 1) || !sys[0])
        return 0;
    // The folder as the script wrote it ("" for the current one), and as the system has it.
    const char *slash = std::strrchr(name, '/');
    const char *back = std::strrchr(name, '\\');
    if (back && (!slash || back > slash)) slash = back;
    const int folderLength = slash ? (int)(slash - name) + (slash == name) : 0;
    char sysFolder[LV_PATH_SIZE];
    const char *sysSlash = std::strrchr(sys, '/');
    if (sysSlash) {
        size_t n = sysSlash == sys ? 1 : (size_t)(sysSlash - sys);
        std::memcpy(sysFolder, sys, n);
        sysFolder[n] = 0;
    } else {
        std::strcpy(sysFolder, ".");
    }
    struct stat st;
    if (stat(sys, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::snprintf(text, size, "\"%s\" is a folder", name) > 0;
        if (access(sys, writing ? W_OK : R_OK) != 0 && errno == EACCES)
            return std::snprintf(text, size, "no permission to %s it", writing ? "write" : "read") > 0;
        return 0;
    }
    const int fileError = errno;
    if (folderLength) {
        const int found = stat(sysFolder, &st), why = errno;
        if (found != 0 && why == ENOENT)
            return std::snprintf(text, size, "the folder \"%.*s\" does not exist", folderLength, name) > 0;
        if ((found != 0 && why == ENOTDIR) || (found == 0 && !S_ISDIR(st.st_mode)))
            return std::snprintf(text, size, "\"%.*s\" is no folder", folderLength, name) > 0;
    }
    if (!writing) return fileError == ENOENT && std::snprintf(text, size, "the file does not exist") > 0;
    if (access(sysFolder, W_OK | X_OK) != 0 && errno == EACCES)
        return folderLength ? std::snprintf(text, size, "no permission to write in the folder \"%.*s\"", folderLength,
                                            name) > 0
                            : std::snprintf(text, size, "no permission to write in the current folder") > 0;
    return 0;
}

// A write (or a flush) to a regular file or a disk under way, as the writing thread says
// it to the stop's progress watch (NoteFileWrite): such a call ends as the disk takes the
// bytes, where one into a pipe, a terminal or a socket may wait for a reader for ever.
// The kind is looked up once, by a thread that writes to the file.
struct lvFileWriteNote {
    bool noted = false;
    explicit lvFileWriteNote(lvOsFile *file)
    {
        if (!file->stream || !(file->openFlags & (LVOS_OPEN_WRITE | LVOS_OPEN_CREATE))) return;
        if (file->writeKind == 0) {
            struct stat st;
            file->writeKind =
                fstat(fileno(file->stream), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) ? 1 : 2;
        }
        if (file->writeKind != 1) return;
        NoteFileWrite(1);
        noted = true;
    }
    ~lvFileWriteNote()
    {
        if (noted) NoteFileWrite(0);
    }
    lvFileWriteNote(const lvFileWriteNote &) = delete;
    lvFileWriteNote &operator=(const lvFileWriteNote &) = delete;
};

// Bytes given to the stream were lost: a short write, or a flush that failed (a full disk),
// perhaps one that a seek or a change of direction made. The stream keeps its error
// indicator for good, so that every later write, flush and the close fail too: a file
// with a hole in it is not written on as if it were whole.
// A file opened to read only has no bytes to lose: a read error is no failed write.
static bool LostBytes(const lvOsFile *file)
{
    return file->stream && (file->openFlags & (LVOS_OPEN_WRITE | LVOS_OPEN_CREATE)) && std::ferror(file->stream);
}

// A read that fails (on a stream opened only to write, or an I/O error) loses no written
// bytes: the error indicator it set is taken back, so that it fails none of the writes.
static void ForgetReadError(lvOsFile *file, bool hadError)
{
    if (!hadError && std::ferror(file->stream)) std::clearerr(file->stream);
}

int CloseOsFile(lvOsFile *file)
{
    if (!file) return 0;
    int ok = !LostBytes(file);
    lvFileWriteNote note(file);
    if (file->stream && !file->standardFlag) UnlistOpenFile(file);
    if (file->stream && !file->standardFlag) ok = std::fclose(file->stream) == 0 && ok;
    else if (file->stream) ok = std::fflush(file->stream) == 0 && ok;
    if (file->replaces[0]) unlink(file->name);
    // A save in place given up: the file holds its old bytes again.
    if (file->inPlace) PutBackOldBytes(file);
    FreeMemory(file);
    return ok;
}

int DeleteSystemFile(const char *systemPath) { return systemPath && unlink(systemPath) == 0; }

// ============================================================================
// Seeking, reading and writing
// ============================================================================

int64_t SeekOsFile(lvOsFile *file, int64_t offset, int origin)
{
    int64_t previous = file->position;
    if (file->standardFlag) return -1;
    int64_t base = file->windowOffset;
    int64_t target;
    switch (origin) {
    case 0: target = base + file->position; break;
    case 1: target = base; break;
    case 2: target = base + file->size; break;
    default: return -1;
    }
    if (__builtin_add_overflow(target, offset, &target)) return -1;
    // A place before the start is refused and the position kept. Windows and files
    // opened only to read stop at their end; a file opened to write may be sought past
    // it, and a write there fills the gap with zeros, as the caller asked.
    if (target < base) return -1;
    if ((file->windowFlag || !(file->openFlags & (LVOS_OPEN_WRITE | LVOS_OPEN_CREATE))) &&
        target > base + file->size)
        target = base + file->size;
    if (file->stream && fseeko(file->stream, target, SEEK_SET) != 0) return -1;
    file->position = target - base;
    file->lastOperation = 0;
    return previous;
}

// Switching between reading and writing needs a positioning call on a stdio stream.
static void SwitchDirection(lvOsFile *file, int operation)
{
    if (file->lastOperation && file->lastOperation != operation && !file->standardFlag)
        fseeko(file->stream, 0, SEEK_CUR);
    file->lastOperation = operation;
}

size_t ReadOsFile(lvOsFile *file, void *buffer, size_t count)
{
    if (!file->stream || count == 0) return 0;
    if (file->windowFlag) {
        int64_t left = file->size - file->position;
        if (left <= 0) return 0;
        if ((uint64_t)count > (uint64_t)left) count = (size_t)left;
    }
    SwitchDirection(file, 1);
    bool hadError = std::ferror(file->stream);
    size_t n = std::fread(buffer, 1, count, file->stream);
    ForgetReadError(file, hadError);
    file->position += (int64_t)n;
    return n;
}

size_t ReadOsFileBlock(lvOsFile *file, void *buffer, size_t count)
{
    return ReadOsFile(file, buffer, count);
}

int GetCOsFile(lvOsFile *file)
{
    if (!file->stream) return -1;
    if (file->windowFlag && file->position >= file->size) return -1;
    SwitchDirection(file, 1);
    bool hadError = std::ferror(file->stream);
    int c = std::fgetc(file->stream);
    ForgetReadError(file, hadError);
    if (c == EOF) return -1;
    file->position++;
    return c;
}

// Writes under way, and whether they are held (HoldFileWrites) and by this thread.
static std::atomic<int> writesUnderWay{0};
static std::atomic<bool> writesHeld{false};
static thread_local bool holdsWrites = false;

// One write's turn: a write that comes once writes are held waits for good.
struct lvWriteTurn {
    lvWriteTurn()
    {
        if (holdsWrites) return;
        writesUnderWay.fetch_add(1);
        if (!writesHeld.load()) return;
        writesUnderWay.fetch_sub(1);
        for (;;) pause();
    }
    ~lvWriteTurn()
    {
        if (!holdsWrites) writesUnderWay.fetch_sub(1);
    }
};

// The rename of a save was refused (a file mounted on its own, a folder that lets no file
// be replaced, a file system without renames): the new bytes are written into the file
// instead, its old ones kept until they are. 0, or the failure's code with the old bytes
// put back.
static int CopyIntoReplaced(lvOsFile *file)
{
    char part[LV_PATH_SIZE];
    std::memcpy(part, file->name, sizeof part);
    std::memcpy(file->name, file->replaces, sizeof file->name);
    file->replaces[0] = 0;
    int from = open(part, O_RDONLY | O_CLOEXEC), to = open(file->name, O_WRONLY | O_CLOEXEC);
    int code = ERR_WRITEFILE;
    if (from >= 0 && to >= 0 && KeepOldBytes(file, file->name)) {
        code = ftruncate(to, 0) == 0 && CopyDescriptor(from, to) && fsync(to) == 0 ? 0 : ERR_WRITE;
        if (code) PutBackOldBytes(file);
        else DropOldBytes(file);
    }
    if (from >= 0) close(from);
    if (to >= 0) close(to);
    unlink(part);
    return code;
}

int CommitOsFile(lvOsFile *file)
{
    if (!file) return ERR_WRITE;
    if (!file->replaces[0] && !file->inPlace) return CloseOsFile(file) ? 0 : ERR_WRITE;
    int code = 0;
    {
        // A write's turn: once writes are held for an ending, no replacement takes its name.
        lvWriteTurn turn;
        bool written;
        {
            lvFileWriteNote note(file);
            written = !LostBytes(file) && std::fflush(file->stream) == 0 &&
                      ((file->openFlags & LVOS_OPEN_NOSYNC) || fsync(fileno(file->stream)) == 0);
            UnlistOpenFile(file);
            written = std::fclose(file->stream) == 0 && written;
            file->stream = nullptr;
        }
        if (!written) {
            code = ERR_WRITE;
        } else if (file->inPlace) {
            DropOldBytes(file);
        } else if (rename(file->name, file->replaces) == 0) {
            file->replaces[0] = 0;
        } else if (errno == EBUSY || errno == EPERM || errno == EACCES || errno == EXDEV || errno == EROFS ||
                   errno == ENOTSUP || errno == EINVAL) {
            code = CopyIntoReplaced(file);
        } else {
            code = ERR_WRITEFILE;
        }
    }
    if (file->replaces[0]) unlink(file->name);
    if (file->inPlace) PutBackOldBytes(file);
    FreeMemory(file);
    return code;
}

void HoldFileWrites(void)
{
    holdsWrites = true;
    writesHeld.store(true);
    // Half a second by the clock (a loaded machine stretches each short sleep).
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (writesUnderWay.load() > 0 && std::chrono::steady_clock::now() < end) usleep(1000);
}

using lvEndClock = std::chrono::steady_clock;

static int FlushStreamBy(FILE *stream, lvEndClock::time_point deadline)
{
    while (ftrylockfile(stream) != 0) {
        if (lvEndClock::now() >= deadline) return 0;
        usleep(1000);
    }
    // Anything but a file or a disk may block for ever (a pipe or socket nobody reads, a
    // stopped terminal): it is written without waiting, and its flags put back.
    int descriptor = fileno_unlocked(stream), flags = -1;
    struct stat st;
    if (descriptor >= 0 && fstat(descriptor, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        flags = fcntl(descriptor, F_GETFL);
        if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
        else flags = -1;
    }
    int flushed = fflush_unlocked(stream) == 0;
    if (flags >= 0) fcntl(descriptor, F_SETFL, flags);
    funlockfile(stream);
    return flushed;
}

int FlushStreamWithin(FILE *stream, int milliseconds)
{
    return FlushStreamBy(stream, lvEndClock::now() + std::chrono::milliseconds(milliseconds));
}

void FlushOpenFilesWithin(int milliseconds)
{
    const lvEndClock::time_point end = lvEndClock::now() + std::chrono::milliseconds(milliseconds);
    // A stream held by a blocked write costs a tenth of a second, not the others' turn.
    auto each = [&] { return std::min(end, lvEndClock::now() + std::chrono::milliseconds(100)); };
    while (!openFilesLock.try_lock()) {
        if (lvEndClock::now() >= end) return;
        usleep(1000);
    }
    for (lvOsFile *file = openFiles; file; file = file->nextOpen) FlushStreamBy(file->stream, each());
    FlushStreamBy(stdout, each());
    // Streams opened elsewhere (a library's own) are the C library's to flush, which waits
    // on each stream's lock: on a thread of its own, waited for a tenth of a second at
    // least. Its flag outlives this call (the process ends meanwhile).
    std::atomic<bool> *flushed = new (std::nothrow) std::atomic<bool>(false);
    if (!flushed) return;
    try {
        std::thread([flushed] {
            std::fflush(nullptr);
            flushed->store(true);
        }).detach();
    } catch (...) {
        return;
    }
    const lvEndClock::time_point others = std::max(end, lvEndClock::now() + std::chrono::milliseconds(100));
    while (!flushed->load() && lvEndClock::now() < others) usleep(1000);
}

int WriteDescriptorWithin(int descriptor, const void *data, size_t size, int milliseconds)
{
    const lvEndClock::time_point end = lvEndClock::now() + std::chrono::milliseconds(milliseconds);
    const char *at = (const char *)data;
    while (size > 0) {
        // Writable means room for a small write at once (a pipe's page, a socket's half).
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - lvEndClock::now()).count();
        struct pollfd wait = {descriptor, POLLOUT, 0};
        int ready = poll(&wait, 1, left > 0 ? left : 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !(wait.revents & POLLOUT)) return 0;
        ssize_t n = write(descriptor, at, size > 4096 ? 4096 : size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        at += n;
        size -= (size_t)n;
    }
    return 1;
}

// A window's writes stop at its end: the bytes behind it belong to other data of
// the container.
size_t WriteOsFile(lvOsFile *file, const void *data, size_t count)
{
    if (!file->stream || count == 0 || LostBytes(file)) return 0;
    lvWriteTurn turn;
    if (file->windowFlag) {
        int64_t left = file->size - file->position;
        if (left <= 0) return 0;
        if ((uint64_t)count > (uint64_t)left) count = (size_t)left;
    }
    SwitchDirection(file, 2);
    lvFileWriteNote note(file);
    size_t n = std::fwrite(data, 1, count, file->stream);
    NoteWrittenBytes(n);
    file->position += (int64_t)n;
    if (file->position > file->size) file->size = file->position;
    return n;
}

size_t WriteOsFileBlock(lvOsFile *file, const void *data, size_t count)
{
    return WriteOsFile(file, data, count);
}

int PutCOsFile(lvOsFile *file, int byte)
{
    unsigned char b = (unsigned char)byte;
    return WriteOsFile(file, &b, 1) == 1;
}

int FlushOsFile(lvOsFile *file)
{
    // A write that fails only once the buffer goes out (a full disk) is reported here, and
    // by every later flush: the bytes are gone.
    if (!file->stream) return 1;
    lvFileWriteNote note(file);
    return std::fflush(file->stream) == 0 && !LostBytes(file);
}

int64_t GetOsFileSize(lvOsFile *file)
{
    return file->size;
}

int RollBackOsFile(lvOsFile *file, int64_t size, int64_t position)
{
    if (!file->stream || file->windowFlag || file->standardFlag || size < 0 || position < 0 || position > size ||
        !(file->openFlags & (LVOS_OPEN_WRITE | LVOS_OPEN_CREATE)))
        return 0;
    lvWriteTurn turn;
    // Cut first: a file that cannot be cut keeps its error state, so that nothing is
    // written on after the lost bytes as if the file were whole.
    if (ftruncate(fileno(file->stream), size) != 0) return 0;
    __fpurge(file->stream);
    std::clearerr(file->stream);
    if (fseeko(file->stream, position, SEEK_SET) != 0) return 0;
    file->size = size;
    file->position = position;
    file->lastOperation = 0;
    return 1;
}

// ============================================================================
// Information
// ============================================================================

// Fills an info record from a stat result (shared with the lock code).
void FillFileInfoFromStat(const struct stat *st, const char *name, lvFileInfo *info);

int StatOpenFile(lvOsFile *file, lvFileInfo *info)
{
    std::memset(info, 0, sizeof *info);
    info->fullPath = file->name;
    if (!file->stream) {
        info->size = file->size;
        return file->windowFlag ? 1 : 0;
    }
    struct stat st;
    if (fstat(fileno(file->stream), &st) != 0) return 0;
    FillFileInfoFromStat(&st, file->name, info);
    info->fullPath = file->name;
    if (file->windowFlag) info->size = file->size;
    else if (file->size > info->size) info->size = file->size; // unflushed growth
    return 1;
}

// ============================================================================
// Copies between descriptors
// ============================================================================

int64_t CopyDescriptorBytes(int from, int to, int64_t count, void *buffer, size_t size, int *kernelCopy,
                            int *writeSide)
{
    *writeSide = 0;
    if (count <= 0) return 0;
    lvWriteTurn turn;
    NoteFileWrite(1);
    int64_t n = -1;
    while (*kernelCopy) {
        n = copy_file_range(from, nullptr, to, nullptr, (size_t)count, 0);
        if (n >= 0 || errno != EINTR) break;
    }
    // No copy in the kernel between these two (other file systems, an old kernel), or a
    // failure it does not tell the side of: the buffer carries the bytes and says which.
    if (n < 0) {
        *kernelCopy = 0;
        do n = read(from, buffer, (size_t)std::min<int64_t>(count, (int64_t)size));
        while (n < 0 && errno == EINTR);
        for (ssize_t done = 0; n > 0 && done < n;) {
            ssize_t w = write(to, (const char *)buffer + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = ENOSPC;
                *writeSide = 1;
                n = -1;
                break;
            }
            done += w;
        }
    }
    NoteFileWrite(0);
    if (n > 0) NoteWrittenBytes((size_t)n);
    return n;
}

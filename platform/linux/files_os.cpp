// files_os.cpp - open files of the platform layer: plain files, standard streams
// and byte windows (":::chunk" ranges) of container files.
// Dependencies: stdio with 64-bit offsets (fseeko/ftello), fstat, statx.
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
#include <sys/stat.h>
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

// ---- Replacements: a file written beside the one it replaces -------------------------

// The file a replacement of the system path takes the place of, into target (a full
// path): the path itself, or the file a link names. *old is set when that file exists
// (its information in *st). False when there is nothing a rename may replace: the name
// is no regular file, a link that points nowhere, or a file the caller may not write
// (which then stays refused as a plain open refuses it).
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
    if (!S_ISREG(st->st_mode) || access(target, W_OK) != 0) return false;
    *old = true;
    return true;
}

// Creates the hidden file beside target, ".NAME.PID-N.part" in its folder (NAME cut so
// that the whole stays within a file name's length), its path into beside. The
// descriptor, or -1 with errno.
static int CreateBesideFile(char (&beside)[LV_PATH_SIZE], const char *target, bool old, const struct stat &st)
{
    static std::atomic<unsigned> serial{0};
    const char *slash = std::strrchr(target, '/');
    const size_t folder = slash ? (size_t)(slash - target) + 1 : 0;
    const char *base = target + folder;
    // A cut never splits a UTF-8 sequence.
    size_t keep = std::min<size_t>(std::strlen(base), 200);
    while (keep > 0 && ((unsigned char)base[keep] & 0xC0) == 0x80) keep--;
    for (int tries = 0; tries < 100; tries++) {
        int n = std::snprintf(beside, sizeof beside, "%.*s.%.*s.%d-%u.part", (int)folder, target, (int)keep, base,
                              (int)getpid(), serial.fetch_add(1));
        if (n < 0 || (size_t)n >= sizeof beside) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = open(beside, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old ? 0600 : 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd >= 0 && old) {
            // The owner first: a change of owner takes away set-user and set-group bits.
            if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, (uid_t)-1, st.st_gid) != 0) {
                // Another owner is not ours to give: the file is the caller's, as a new file would be.
            }
            if (fchmod(fd, st.st_mode & 07777) != 0) {
                // Left readable and writable by its owner only: no wider than the old file.
            }
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

// Opens a replacement of sys: true with file->stream set, or with it null when the open
// failed; false when the name is written in place instead (see OpenOsFile).
static bool OpenReplacement(lvOsFile *file, const char *sys)
{
    char target[LV_PATH_SIZE];
    bool old = false;
    struct stat st;
    if (!FindReplacedFile(sys, target, sizeof target, &old, &st)) return false;
    char beside[LV_PATH_SIZE];
    int fd = CreateBesideFile(beside, target, old, st);
    // A folder that takes no new file: a file in it that may be written is written in place.
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG)) return false;
    if (fd < 0) return true;
    file->stream = fdopen(fd, "wb");
    if (!file->stream) {
        close(fd);
        unlink(beside);
        return true;
    }
    std::memcpy(file->name, beside, std::strlen(beside) + 1);
    std::memcpy(file->replaces, target, std::strlen(target) + 1);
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
    case 0: target = base + file->position + offset; break;
    case 1: target = base + offset; break;
    case 2: target = base + file->size + offset; break;
    default: return -1;
    }
    // Neither windows nor files reach before their start; windows and files
    // opened to write stop at their end, so no seek leaves a hole.
    if (target < base) target = base;
    if ((file->windowFlag || (file->openFlags & (LVOS_OPEN_WRITE | LVOS_OPEN_CREATE))) &&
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

int CommitOsFile(lvOsFile *file)
{
    if (!file) return ERR_WRITE;
    if (!file->replaces[0]) return CloseOsFile(file) ? 0 : ERR_WRITE;
    int code = 0;
    {
        // A write's turn: once writes are held for an ending, no replacement takes its name.
        lvWriteTurn turn;
        bool written;
        {
            lvFileWriteNote note(file);
            written = !LostBytes(file) && std::fflush(file->stream) == 0 && fsync(fileno(file->stream)) == 0;
            UnlistOpenFile(file);
            written = std::fclose(file->stream) == 0 && written;
        }
        if (!written) code = ERR_WRITE;
        else if (rename(file->name, file->replaces) != 0) code = ERR_WRITEFILE;
    }
    if (code) unlink(file->name);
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

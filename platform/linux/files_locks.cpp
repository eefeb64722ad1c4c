// files_locks.cpp - locks on files and directories, directory scans and the
// information records of file-system objects.
// Dependencies: POSIX (stat, statx, opendir, realpath).
// Limits: a scan lists the directory as it was when the lock was taken or the
// scan restarted, sorted by name, whatever order readdir gives.
#include "platform/lvplatform.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ============================================================================
// Records
// ============================================================================

struct lvOsLock {
    char *path;                       // full path of the object (final path with LVOS_LOCK_FINAL)
    int fd;                           // the file opened for reading, or -1 for directories
    struct stat st;                   // information of the object
    int isDirectory;                  // the object is a directory
    int endFlag;                      // the scan has given every entry
    int listed;                       // entries holds the directory's listing
    std::vector<std::string> entries; // directory entries, sorted
    size_t nextEntry;                 // index of the next entry to give
    std::string entryPath;            // full path of the last entry given
    char entryName[257];              // name of the last entry given
};

// ============================================================================
// Information records
// ============================================================================

static lvFileTime TimeOf(const struct timespec &ts)
{
    return lvFileTime{(int64_t)ts.tv_sec, (int32_t)ts.tv_nsec};
}

// Attribute bits: dot names are hidden; without write permission for the user a
// file is read-only; everything else is archive, as a fresh file is elsewhere.
static uint32_t AttributesOf(const struct stat *st, const char *name)
{
    uint32_t bits = 0;
    if (!S_ISDIR(st->st_mode)) bits |= LV_FILEATTR_ARCHIVE;
    const char *base = name ? std::strrchr(name, '/') : nullptr;
    base = base ? base + 1 : name;
    if (base && base[0] == '.' && base[1] && std::strcmp(base, "..") != 0) bits |= LV_FILEATTR_HIDDEN;
    if (!(st->st_mode & S_IWUSR)) bits |= LV_FILEATTR_READONLY;
    return bits;
}

// The record of a stat result; birth: the object's birth time, or nullptr when the
// system does not know it (the write time stands in).
static void FillInfo(const struct stat *st, const char *name, const struct statx_timestamp *birth, lvFileInfo *info)
{
    std::memset(info, 0, sizeof *info);
    info->isDirectory = S_ISDIR(st->st_mode) ? 1 : 0;
    info->size = info->isDirectory ? 0 : (int64_t)st->st_size;
    info->attributes = AttributesOf(st, name);
    info->accessTime = TimeOf(st->st_atim);
    info->writeTime = TimeOf(st->st_mtim);
    info->creationTime = birth ? lvFileTime{(int64_t)birth->tv_sec, (int32_t)birth->tv_nsec} : info->writeTime;
    info->systemMode = (uint32_t)st->st_mode;
}

void FillFileInfoFromStat(const struct stat *st, const char *name, lvFileInfo *info)
{
    struct statx sx;
    bool born = name && statx(AT_FDCWD, name, 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME);
    FillInfo(st, name, born ? &sx.stx_btime : nullptr, info);
}

// What a stat of the path gives, with the birth time, in one call: 0, or -1 when the path
// names nothing. A dangling link reports as itself, with no birth time.
static int StatWithBirth(const char *path, struct stat *st, struct statx_timestamp *birth, bool *born)
{
    struct statx sx;
    *born = false;
    if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        *born = (sx.stx_mask & STATX_BTIME) != 0;
    } else if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0) {
        return -1;
    }
    std::memset(st, 0, sizeof *st);
    st->st_mode = sx.stx_mode;
    st->st_size = (off_t)sx.stx_size;
    st->st_atim = timespec{(time_t)sx.stx_atime.tv_sec, (long)sx.stx_atime.tv_nsec};
    st->st_mtim = timespec{(time_t)sx.stx_mtime.tv_sec, (long)sx.stx_mtime.tv_nsec};
    *birth = sx.stx_btime;
    return 0;
}

// ============================================================================
// Locks
// ============================================================================

static void FreeLock(lvOsLock *lock)
{
    if (!lock) return;
    if (lock->fd >= 0) close(lock->fd);
    FreeMemory(lock->path);
    delete lock;
}

static bool ReadEntries(lvOsLock *lock)
{
    lock->entries.clear();
    lock->nextEntry = 0;
    lock->endFlag = 0;
    lock->listed = 1;
    DIR *d = opendir(lock->path);
    if (!d) return false;
    while (struct dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        lock->entries.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(lock->entries.begin(), lock->entries.end());
    if (lock->entries.empty()) lock->endFlag = 1;
    return true;
}

lvOsLock *LockFSObject(const char *path, int flags)
{
    if (flags & LVOS_LOCK_WRITE) {
        std::fputs("LVOS_LOCK_WRITE unsupported.\n", stdout);
        return nullptr;
    }
    char full[LV_PATH_SIZE];
    if (!path || !path[0]) {
        if (!getcwd(full, sizeof full)) return nullptr;
    } else if (!GetFullPath(path, full, sizeof full)) {
        return nullptr;
    }
    // The resolved path can be longer than the name asked for: the block is sized
    // for the result.
    std::string finalPath = full;
    if (flags & LVOS_LOCK_FINAL) {
        char *resolved = realpath(full, nullptr);
        if (!resolved) return nullptr;
        finalPath = resolved;
        std::free(resolved);
        if (finalPath.size() >= LV_PATH_SIZE) return nullptr;
    }
    lvOsLock *lock = new (std::nothrow) lvOsLock();
    if (!lock) return nullptr;
    lock->fd = -1;
    lock->path = (char *)AllocMemory(finalPath.size() + 1, 0);
    if (!lock->path) {
        FreeLock(lock);
        return nullptr;
    }
    std::memcpy(lock->path, finalPath.c_str(), finalPath.size() + 1);
    if (stat(lock->path, &lock->st) != 0) {
        FreeLock(lock);
        return nullptr;
    }
    if (S_ISDIR(lock->st.st_mode)) {
        // The listing waits for the first entry asked for: most locks of a directory only
        // want its path or its information (every start locks the current directory), and
        // a directory of many thousand entries would be read and sorted for nothing. An
        // unreadable directory still fails here.
        DIR *readable = (flags & LVOS_LOCK_NODIRS) ? nullptr : opendir(lock->path);
        if (!readable) {
            FreeLock(lock);
            return nullptr;
        }
        closedir(readable);
        lock->isDirectory = 1;
    } else {
        if (flags & LVOS_LOCK_NOFILES) {
            FreeLock(lock);
            return nullptr;
        }
        lock->fd = open(lock->path, O_RDONLY | O_CLOEXEC);
        if (lock->fd < 0) {
            FreeLock(lock);
            return nullptr;
        }
    }
    return lock;
}

void CloseFSObjLock(lvOsLock *lock)
{
    FreeLock(lock);
}

int ExamineFSObj(lvOsLock *lock, lvFileInfo *info)
{
    FillFileInfoFromStat(&lock->st, lock->path, info);
    info->fullPath = lock->path;
    return 0;
}

int IsLockDirectory(lvOsLock *lock)
{
    return lock && lock->isDirectory;
}

int RestartDirScan(lvOsLock *lock)
{
    if (!lock || !lock->isDirectory) return 0;
    return ReadEntries(lock) ? 1 : 0;
}

int ReadNextDirEntry(lvOsLock *lock, int restarted, const char **name, int *isDirectory,
                     lvFileInfo *info)
{
    (void)restarted;
    if (!lock || !lock->isDirectory) return 0;
    if (!lock->listed && !ReadEntries(lock)) return 0;
    while (!lock->endFlag && lock->nextEntry < lock->entries.size()) {
        const std::string &entry = lock->entries[lock->nextEntry++];
        if (lock->nextEntry >= lock->entries.size()) lock->endFlag = 1;
        if (entry.size() >= sizeof lock->entryName) continue;
        lock->entryPath = std::string(lock->path) + (lock->path[1] ? "/" : "") + entry;
        struct stat st;
        struct statx_timestamp birth;
        bool born;
        // Removed since the listing: skip; a dangling link reports as itself.
        if (StatWithBirth(lock->entryPath.c_str(), &st, &birth, &born) != 0) continue;
        std::memcpy(lock->entryName, entry.c_str(), entry.size() + 1);
        if (name) *name = lock->entryName;
        if (isDirectory) *isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
        if (info) {
            FillInfo(&st, lock->entryPath.c_str(), born ? &birth : nullptr, info);
            info->fullPath = lock->entryPath.c_str();
        }
        return 1;
    }
    lock->endFlag = 1;
    return 0;
}

int GetLockPath(lvOsLock *lock, char *buffer, size_t size)
{
    size_t n = std::strlen(lock->path);
    if (n >= size) {
        if (size) buffer[0] = 0;
        return 0;
    }
    std::memcpy(buffer, lock->path, n + 1);
    return 1;
}

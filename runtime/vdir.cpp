// vdir.cpp - virtual directories: open, examine and scan objects through
// directory adapters, file adapters, platform locks or ":::chunk" names.
// Dependencies: runtime/vdir.h, base/lverrors.h.
#include "runtime/vdir.h"
#include "runtime/errors.h"
#include "base/lverrors.h"

#include <cstring>

// ============================================================================
// Helpers
// ============================================================================

// Every date of a stat block starts as the default, so an adapter that knows
// no dates reports that one.
static void PresetStat(lvAdapterStat *stat, uint32_t attributes, int type)
{
    std::memset(stat, 0, sizeof *stat);
    // Goes after the memset, which would wipe it. The one default date fills creation, access and
    // write alike, and an adapter overwrites only what it knows.
    stat->lastWrite = stat->lastAccess = stat->creation = GetDefaultFileDate();
    stat->attributes = attributes;
    stat->type = type;
}

// Copies all or nothing: a text that does not fit leaves an empty string and returns false, so no
// caller goes on with half a path. The terminator needs its own byte, so a 4-byte buffer takes at
// most 3 characters. A size of 0 is never written to.
static bool CopyText(char *out, size_t size, const char *text)
{
    size_t n = std::strlen(text);
    if (n >= size) {
        if (size) out[0] = 0;
        return false;
    }
    std::memcpy(out, text, n + 1);
    return true;
}

// Fixed information of chunk names seen as objects: 4 November 2002 10:30:00.
static const lvFileDate ChunkDate = {0, 30, 10, 4, 10, 2002};

// ============================================================================
// Open and close
// ============================================================================

static bool OpenThroughAdapters(lvVDir *d, const char *name, int flags, const char *list, const void *userTags)
{
    lvAdapterScan scan;
    if (!(flags & LV_VD_FILESONLY)) {
        BeginAdapterScan(&scan, list, LV_PLUGINCAPS_DIRADAPTER, 1);
        while (int kind = NextAdapter(&scan)) {
            if (kind != 3 || !scan.current || !scan.current->OpenDir) continue;
            // Room for two tags and the closing {0, 0}. Tag 2 carries the address of the
            // formatName field, which GetVDirFormatName reads later. Without userTags the end mark
            // lands in slot 1, with them in slot 2.
            lvAdapterTag tags[3];
            int t = 0;
            tags[t++] = {2, (intptr_t)&d->formatName};
            if (userTags) tags[t++] = {1, (intptr_t)userTags};
            tags[t] = {0, 0};
            void *handle = scan.current->OpenDir(name, 0, tags);
            if (!handle) continue;
            // Preset before asking, so an adapter without StatDir still reports a directory (type
            // 1) with default dates.
            PresetStat(&d->stat, 15, 1);
            if (scan.current->StatDir) scan.current->StatDir(handle, 0, &d->stat, nullptr);
            // From here on dirAdapter tells every other function that stream is this adapter's own
            // handle and must not be cast to an lvOsLock.
            d->dirAdapter = scan.current;
            d->stream = handle;
            return true;
        }
    }
    if (!(flags & LV_VD_DIRSONLY)) {
        BeginAdapterScan(&scan, list, LV_PLUGINCAPS_FILEADAPTER, 2);
        while (int kind = NextAdapter(&scan)) {
            if (kind != 3 || !scan.current || !scan.current->Stat) continue;
            // Done again for each adapter, so that values a refusing adapter may have written do
            // not leak into the next one's answer.
            PresetStat(&d->stat, 0, 0);
            if (scan.current->Stat(name, 0, &d->stat, nullptr)) {
                // A file adapter leaves no handle behind: its stat block is all that is kept, and
                // CloseVDir has nothing to close for it.
                d->fileAdapter = scan.current;
                return true;
            }
        }
    }
    return false;
}

// Tries directory and file adapters first (only with LV_VD_ADAPTERS), then chunk names, then a
// platform lock. The caller owns the result and gives it back with CloseVDir; every failure frees
// the record and returns null.
lvVDir *OpenVDir(const char *name, int flags, const char *adapterList, const void *userTags)
{
    if (!name) return nullptr;
    lvVDir *d = (lvVDir *)AllocMemory(sizeof(lvVDir), 1);
    if (!d) return nullptr;
    if (!CopyText(d->path, sizeof d->path, name)) {
        FreeMemory(d);
        return nullptr;
    }
    bool chunk = IsChunkName(name);
    if ((flags & LV_VD_ADAPTERS) && !chunk && OpenThroughAdapters(d, name, flags, adapterList, userTags))
        return d;
    if (chunk) {
        d->chunkName = 1;
        // Only checks that the name parses, hence the null outputs. Nothing found here is kept;
        // ExamineVDir parses the stored path again.
        if (!ParseChunkName(name, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr)) {
            FreeMemory(d);
            return nullptr;
        }
        return d;
    }
    if (!AdapterListAccepts(adapterList, "inbuilt", 1)) {
        FreeMemory(d);
        return nullptr;
    }
    // LV_VD_ADAPTERS has done its work above and is masked out; the other flags go on to the lock.
    d->stream = LockFSObject(name, flags & ~LV_VD_ADAPTERS);
    if (!d->stream) {
        FreeMemory(d);
        return nullptr;
    }
    return d;
}

void CloseVDir(lvVDir *dir)
{
    if (!dir) return;
    // The order of tests decides what stream is: an adapter's handle, nothing to close, or a
    // platform lock. Handing an adapter's handle to CloseFSObjLock would treat it as the wrong
    // type.
    if (dir->dirAdapter) {
        if (dir->dirAdapter->CloseDir) dir->dirAdapter->CloseDir(dir->stream);
    } else if (!dir->fileAdapter && dir->stream) {
        CloseFSObjLock((lvOsLock *)dir->stream);
    }
    FreeMemory(dir);
}

const char *GetVDirAdapterName(lvVDir *dir)
{
    if (dir->dirAdapter) return dir->dirAdapter->name;
    if (dir->fileAdapter) return dir->fileAdapter->name;
    return nullptr;
}

const char *GetVDirFormatName(lvVDir *dir)
{
    return dir->formatName;
}

// ============================================================================
// Examining and scanning
// ============================================================================

int ExamineVDir(lvVDir *dir, lvFileInfo *info)
{
    if (dir->dirAdapter || dir->fileAdapter) {
        // Uses the stat block filled at open; the adapter is not asked again.
        AdapterStatToFileInfo(&dir->stat, info);
        // Points into dir, so this path is valid only until CloseVDir.
        if (!info->fullPath) info->fullPath = dir->path;
        return 0;
    }
    if (dir->chunkName) {
        // A registered file's size comes from its node, looked up again here: the file
        // may have been undefined (and its record freed) since the open.
        uint32_t size = 0;
        lvMemFile *node = nullptr;
        ParseChunkName(dir->path, nullptr, nullptr, &size, nullptr, 0, nullptr, 0, nullptr, 0, &node);
        std::memset(info, 0, sizeof *info);
        info->size = node ? node->size : size;
        info->attributes = 15;
        info->fullPath = dir->path;
        // The slots are 0 creation, 1 last access and 2 last write, as InfoToPublic reads them;
        // all three get the fixed date.
        for (int i = 0; i < 3; i++) DateToFileTime(&ChunkDate, info, i);
        return 0;
    }
    return ExamineFSObj((lvOsLock *)dir->stream, info);
}

// Returns 0 when entries can be read, else ERR_NOTADIR. Only a platform lock is rewound and sets
// *restarted to 1, which the caller hands on to NextVDirEntry; a directory adapter's handle is
// left as it stands.
int StartVDirScan(lvVDir *dir, int *restarted)
{
    if (restarted) *restarted = 0;
    if (dir->fileAdapter) {
        SetErrorStringArg("");
        return ERR_NOTADIR;
    }
    if (dir->dirAdapter) return 0;
    // chunkName must be tested first: such an object holds no lock that IsLockDirectory could look
    // at.
    if (dir->chunkName || !IsLockDirectory((lvOsLock *)dir->stream)) {
        SetErrorStringArg(dir->path);
        return ERR_NOTADIR;
    }
    RestartDirScan((lvOsLock *)dir->stream);
    if (restarted) *restarted = 1;
    return 0;
}

int NextVDirEntry(lvVDir *dir, int restarted, const char **name, int *isDirectory, lvFileInfo *info)
{
    if (dir->dirAdapter) {
        if (!dir->dirAdapter->NextDirEntry) return 0;
        lvAdapterStat stat;
        // A fresh block per entry keeps the previous entry's values out of this one.
        PresetStat(&stat, 0, 0);
        if (!dir->dirAdapter->NextDirEntry(dir->stream, &stat, nullptr)) return 0;
        CopyText(dir->entryName, sizeof dir->entryName, stat.fullPath ? stat.fullPath : "");
        // Points at the copy held in dir, because stat ends with this call. The next entry
        // overwrites it, so a caller that keeps names must copy them.
        if (name) *name = dir->entryName;
        if (isDirectory) *isDirectory = stat.type == 1;
        if (info) AdapterStatToFileInfo(&stat, info);
        return 1;
    }
    if (dir->fileAdapter || dir->chunkName) return 0;
    return ReadNextDirEntry((lvOsLock *)dir->stream, restarted, name, isDirectory, info);
}

int GetVDirPath(lvVDir *dir, char *buffer, size_t size)
{
    if (dir->dirAdapter || dir->fileAdapter) return CopyText(buffer, size, dir->path);
    if (dir->chunkName) {
        char current[LV_PATH_SIZE];
        if (!GetCurrentDirPath(current, sizeof current, 0)) return 0;
        const char *file = FindFilePart(dir->path);
        size_t before = std::strlen(current);
        // The second test catches a cut name: the path must grow by at least the length of the
        // file part. Adding "x.lua" (5) to "/home/a" (7) gives "/home/a/x.lua" (13), a growth of
        // 6, which passes; a growth of 4 would return 0.
        if (!AppendPathPart(current, file, sizeof current) || std::strlen(current) - before < std::strlen(file))
            return 0;
        return CopyText(buffer, size, current);
    }
    return GetLockPath((lvOsLock *)dir->stream, buffer, size);
}

int GetCurrentDirPath(char *buffer, size_t size, int final)
{
    // Opened without LV_VD_ADAPTERS, so no adapter is asked and the path comes from the platform
    // lock.
    lvVDir *d = OpenVDir("", final ? (LV_VD_READ | LV_VD_FINAL) : LV_VD_READ, nullptr, nullptr);
    if (!d) {
        if (size) buffer[0] = 0;
        return 0;
    }
    int ok = GetVDirPath(d, buffer, size);
    CloseVDir(d);
    return ok;
}

static void InfoToPublic(const lvFileInfo *info, lvFileInfoPublic *pub)
{
    pub->isDirectory = info->isDirectory;
    pub->size = info->size;
    pub->attributes = info->attributes;
    FileTimeToDate(info, &pub->creation, 0);
    FileTimeToDate(info, &pub->lastAccess, 1);
    FileTimeToDate(info, &pub->lastWrite, 2);
    size_t n = std::strlen(info->comment);
    // Unlike CopyText, a long comment is cut to fit, one byte being kept for the terminator.
    if (n >= sizeof pub->comment) n = sizeof pub->comment - 1;
    std::memcpy(pub->comment, info->comment, n);
    pub->comment[n] = 0;
}

int ExaminePath(const char *name, lvFileInfoPublic *pub, int useAdapters)
{
    // Cleared first, so a caller that gets 0 back finds an all-zero record.
    std::memset(pub, 0, sizeof *pub);
    if (useAdapters && !IsChunkName(name)) {
        lvAdapterScan scan;
        BeginAdapterScan(&scan, "plugin", LV_PLUGINCAPS_FILEADAPTER, 2);
        // Examining asks every member, those that joined by being named included.
        scan.anyMember = 1;
        while (int kind = NextAdapter(&scan)) {
            if (kind != 3 || !scan.current || !scan.current->Stat) continue;
            lvAdapterStat stat;
            PresetStat(&stat, 0, 0);
            if (!scan.current->Stat(name, 0, &stat, nullptr)) continue;
            lvFileInfo info;
            AdapterStatToFileInfo(&stat, &info);
            InfoToPublic(&info, pub);
            // The adapter's own dates replace the ones InfoToPublic converted from file times, so
            // they arrive exactly as reported.
            pub->lastWrite = stat.lastWrite;
            pub->lastAccess = stat.lastAccess;
            pub->creation = stat.creation;
            CopyText(pub->path, sizeof pub->path, stat.fullPath ? stat.fullPath : name);
            return 1;
        }
    }
    // Reached for chunk names, without useAdapters, or when no file adapter knew the name.
    // LV_VD_ADAPTERS is left out, so adapters are not asked here.
    lvVDir *d = OpenVDir(name, LV_VD_READ, nullptr, nullptr);
    if (!d) return 0;
    lvFileInfo info;
    ExamineVDir(d, &info);
    InfoToPublic(&info, pub);
    if (d->chunkName) pub->lastWrite = pub->lastAccess = pub->creation = ChunkDate;
    // Must come before CloseVDir, which frees the record that the path is read from.
    GetVDirPath(d, pub->path, sizeof pub->path);
    CloseVDir(d);
    return 1;
}

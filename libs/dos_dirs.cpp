// dos_dirs.cpp - directory handles of the dos library: scans, linked entry trees,
// counts, listings and monitors.
#include "libs/dos_dirs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libs/dirmonitor_engine.h"
#include "libs/lib_dos.h"
#include "runtime/errors.h"
#include "runtime/vdir.h"
#include "runtime/objectuse.h"

// The open handles in creation order.
static lvObjectHeader *gDirs;

// Trees handed over for the preload of linked directories, not yet taken by a handle.
static std::vector<lvLinkedDirEntry *> gOfferedTrees;

// The address of the list head is handed out, not the head itself, so a caller keeps seeing the
// right first handle after handles are added or unlinked.
lvObjectHeader **GetDirectoryHandleList() { return &gDirs; }

// ==== Handles ==================================================================================

int FindDirHandle(lvObjectId id, lvDirectoryHandle **out)
{
    // The cast below from header to handle holds only while header stays the first member of
    // lvDirectoryHandle; other loops over gDirs rely on the same layout.
    for (lvObjectHeader *h = gDirs; h; h = h->next) {
        if (ObjectIdMatches(h, id)) {
            MarkObjectInUse(h);
            *out = reinterpret_cast<lvDirectoryHandle *>(h);
            return 0;
        }
    }
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDDIR;
}

lvDirectoryHandle *NewDirectoryHandle(int number, bool nilId)
{
    auto *d = static_cast<lvDirectoryHandle *>(AllocMemory(sizeof(lvDirectoryHandle), 1));
    if (!d) return nullptr;
    InitObjectHeader(&d->header, LV_DIRECTORY_OBJECT, nilId ? 0 : number, nilId);
    // tail points at a link, not at a record, so an empty list needs no special case: the same
    // store sets gDirs or the last handle's next.
    lvObjectHeader **tail = &gDirs;
    while (*tail) tail = &(*tail)->next;
    *tail = &d->header;
    return d;
}

void CloseDirectoryHandle(lvDirectoryHandle *d, const lvRefOps *ops)
{
    // Unlinking comes first, so the walk over gDirs further down meets only other handles.
    for (lvObjectHeader **p = &gDirs; *p; p = &(*p)->next) {
        if (*p == &d->header) {
            *p = d->header.next;
            break;
        }
    }
    // The monitor's ownerId points at the identifier inside this record, so the monitor has to be
    // gone before the record is freed.
    if (d->monitor) StopDirMonitor(d->monitor, ops);
    if (d->dir) CloseVDir(d->dir);
    // A handle with sharedTree set only borrows entries from its treeOwner; freeing them here
    // would pull them out of the owner's tree.
    if (d->tree && !d->sharedTree) {
        // Handles that list part of this tree lose it with it: they list nothing more.
        for (lvObjectHeader *h = gDirs; h; h = h->next) {
            auto *other = reinterpret_cast<lvDirectoryHandle *>(h);
            if (other->treeOwner != d) continue;
            // With tree and cursor both null and no dir, the next read of that handle takes the
            // end-of-list branch instead of following freed entries.
            other->tree = other->cursor = nullptr;
            other->treeOwner = nullptr;
        }
        FreeLinkedDirTree(d->tree);
    }
    FreeObjectUserData(&d->header.userData, ops);
    FreeMemory(d);
}

void FreeDirectoryHandles(const lvRefOps *ops)
{
    while (gDirs) CloseDirectoryHandle(reinterpret_cast<lvDirectoryHandle *>(gDirs), ops);
    for (lvLinkedDirEntry *tree : gOfferedTrees) FreeLinkedDirTree(tree);
    gOfferedTrees.clear();
}

// A numbered handle replaces one of the same number.
static int CloseNumbered(int number, bool nilId, const lvRefOps *ops)
{
    lvDirectoryHandle *old;
    // Finding no handle is the normal case here, so the lookup's error code is dropped and the
    // open goes on.
    if (nilId || FindDirHandle({number, nullptr}, &old) != 0) return 0;
    // A handle that may not be closed now stays open, and its code ends the caller's open before
    // anything new is created.
    if (int code = CheckObjectFree(&old->header)) return code;
    CloseDirectoryHandle(old, ops);
    return 0;
}

// On success the caller owns the stream and must pass it to CloseVDir; on failure nothing stays
// open and *out is not written.
int OpenDirScan(const char *path, const char *adapter, lvVDir **out, int *restarted, const void *userTags)
{
    lvVDir *dir = OpenVDir(path, LV_VD_READ | LV_VD_ADAPTERS, adapter, userTags);
    if (!dir) {
        SetErrorStringArg(path);
        return ERR_LOCK2;
    }
    if (int code = StartVDirScan(dir, restarted)) {
        CloseVDir(dir);
        return code;
    }
    *out = dir;
    return 0;
}

// A linked name: ":::" then the number of a directory handle, or "@" and the hex
// handle value of a Nil-made one, a comma and a path inside that handle's tree.
// 0 with the entry's children, or the lookup's error.
static int ResolveLinkedName(const std::string &path, lvLinkedDirEntry **children, lvDirectoryHandle **treeOwner)
{
    // For ":::12,data/maps" the search starts after the colons and finds the comma at index 5, so
    // the key is "12" and the path inside the tree is "data/maps".
    size_t comma = path.find(',', 3);
    if (comma == std::string::npos) return ERR_WRONGUSAGE;
    std::string key = path.substr(3, comma - 3);
    lvObjectId id = {0, nullptr};
    if (!key.empty() && key[0] == '@') {
        unsigned long long address = 0;
        if (key.size() < 2 || std::sscanf(key.c_str() + 1, "%llx", &address) != 1) return ERR_WRONGUSAGE;
        id.handle = reinterpret_cast<void *>(uintptr_t(address));
    } else {
        // Other characters are refused before atoi, which would turn a key such as "abc" into 0
        // and look up handle 0.
        if (key.empty() || key.find_first_not_of("-0123456789") != std::string::npos) return ERR_WRONGUSAGE;
        id.number = std::atoi(key.c_str());
    }
    lvDirectoryHandle *owner;
    if (int code = FindDirHandle(id, &owner)) return code;
    lvLinkedDirEntry *entry = FindLinkedDirEntry(owner->tree, path.c_str() + comma + 1);
    if (!entry || !entry->isDirectory) {
        SetErrorStringArg(path.c_str());
        return ERR_READFILE;
    }
    *children = entry->children;
    *treeOwner = owner->sharedTree ? owner->treeOwner : owner;
    return 0;
}

void OfferLinkedDirTree(lvLinkedDirEntry *tree)
{
    // The list owns the tree from here on, until a handle takes it, it is withdrawn, or
    // FreeDirectoryHandles frees what is left.
    if (tree) gOfferedTrees.push_back(tree);
}

bool TakeOfferedTree(void *key, lvLinkedDirEntry **tree)
{
    auto at = std::find(gOfferedTrees.begin(), gOfferedTrees.end(), static_cast<lvLinkedDirEntry *>(key));
    if (at == gOfferedTrees.end()) return false;
    *tree = *at;
    gOfferedTrees.erase(at);
    return true;
}

lvLinkedDirEntry *FindOfferedTree(void *key)
{
    auto at = std::find(gOfferedTrees.begin(), gOfferedTrees.end(), static_cast<lvLinkedDirEntry *>(key));
    return at == gOfferedTrees.end() ? nullptr : *at;
}

void WithdrawOfferedTree(lvLinkedDirEntry *tree)
{
    auto at = std::find(gOfferedTrees.begin(), gOfferedTrees.end(), tree);
    // A tree that is no longer listed may already belong to a handle, whose close frees it;
    // freeing it here too would be a double free.
    if (at == gOfferedTrees.end()) return;
    gOfferedTrees.erase(at);
    FreeLinkedDirTree(tree);
}

int OpenDirectoryHandle(const lvDirOpenRequest *request, const lvRefOps *ops, lvDirectoryHandle **out)
{
    const lvDirOpenRequest &r = *request;
    std::string path = r.path;
    // The old handle goes before the new directory is opened, so a failed open still leaves that
    // number without a handle.
    if (int code = CloseNumbered(r.number, r.nilId, ops)) return code;
    lvVDir *dir = nullptr;
    int restarted = 0;
    lvLinkedDirEntry *shared = nullptr;
    lvDirectoryHandle *treeOwner = nullptr;
    // A given tree or emptyDir takes precedence over the path text, and a ":::" name that
    // IsChunkName accepts is opened through OpenDirScan like an ordinary path.
    bool linked = !r.given && !r.emptyDir && path.compare(0, 3, ":::") == 0 && !IsChunkName(path.c_str());
    int code = 0;
    if (linked) code = ResolveLinkedName(path, &shared, &treeOwner);
    else if (!r.given && !r.emptyDir) code = OpenDirScan(path.c_str(), r.adapter, &dir, &restarted, r.userTags);
    // No handle is made after an error, so a null d with code still 0 can only mean that memory
    // ran out.
    lvDirectoryHandle *d = code ? nullptr : NewDirectoryHandle(r.number, r.nilId);
    if (!d) {
        if (dir) CloseVDir(dir);
        if (r.given) FreeLinkedDirTree(r.given);
        return code ? code : ERR_MEM;
    }
    d->dir = dir;
    d->restarted = restarted;
    d->recursive = r.recursive;
    // For emptyDir without a given tree this stays null, and the first read reports the end.
    d->tree = linked ? shared : r.given;
    d->sharedTree = linked;
    // This is the handle that really owns the entries, even when the name went through a borrower.
    // If B lists part of A's tree and C is opened through B, C records A: closing B leaves C
    // listing, closing A empties both.
    d->treeOwner = treeOwner;
    d->treeTimes = linked || r.given || r.emptyDir;
    if (!dir || !GetVDirPath(dir, d->path, sizeof d->path)) std::snprintf(d->path, sizeof d->path, "%s", r.path);
    *out = d;
    return 0;
}

// ==== Reading a handle ============================================================================

// The next entry kept by the handle's recursive flag; 0 at the end.
static int NextKeptEntry(lvDirectoryHandle *d, const char **name, int *isDir, lvFileInfo *info)
{
    for (;;) {
        // The restarted flag is passed on for the first read after a start and cleared straight
        // after, so later reads continue the scan.
        int r = NextVDirEntry(d->dir, d->restarted, name, isDir, info);
        d->restarted = 0;
        if (!r) return 0;
        if (*isDir && !d->recursive) continue;
        return 1;
    }
}

int NextDirectoryHandleEntry(lvDirectoryHandle *d, lvDirHandleEntry *entry)
{
    if (d->endFlag) return 0;
    entry->info = {};
    entry->treeSize = 0;
    if (!d->dir) {
        // cursorStarted tells a listing not yet begun from one that has run past its last entry,
        // since the cursor is null in both cases.
        if (!d->cursorStarted) {
            d->cursor = d->tree;
            d->cursorStarted = 1;
        }
        lvLinkedDirEntry *e = d->cursor;
        if (!e) {
            d->endFlag = 1;
            return 0;
        }
        d->cursor = e->next;
        entry->name = e->name;
        entry->isDirectory = e->isDirectory;
        entry->fromTree = 1;
        entry->treeSize = e->size;
        return 1;
    }
    const char *name;
    int isDir;
    if (!NextKeptEntry(d, &name, &isDir, &entry->info)) {
        d->endFlag = 1;
        return 0;
    }
    entry->name = name;
    entry->isDirectory = isDir;
    entry->fromTree = 0;
    return 1;
}

// For a tree, clearing the two flags is enough, because the next read reloads the cursor from
// d->tree; only a scanned directory has a stream to restart.
int RewindDirectoryHandle(lvDirectoryHandle *d)
{
    d->endFlag = 0;
    d->cursorStarted = 0;
    return d->dir ? StartVDirScan(d->dir, &d->restarted) : 0;
}

int DirectoryEntryName(const lvDirectoryHandle *d, const char *name, std::string *out)
{
    if (d->dir) {
        std::string full = d->path;
        if (!full.empty() && full.back() != '/' && full.back() != '\\') full += '/';
        full += name;
        // size() leaves out the terminator, so a name of exactly LV_PATH_SIZE characters would no
        // longer fit a path buffer. The message argument is cut to 64 characters.
        if (full.size() >= LV_PATH_SIZE) {
            SetErrorStringArg(full.substr(0, 64).c_str());
            return ERR_MEM;
        }
        *out = full;
        return 0;
    }
    lvLinkedDirEntry *e = FindLinkedDirEntry(d->tree, name);
    if (!e) {
        SetErrorStringArg(name);
        return ERR_READFILE;
    }
    char text[LV_PATH_SIZE];
    // Sub-directory "a\b" of handle 7 becomes ":::7,a/b". ResolveLinkedName splits at the first
    // comma, so commas in the sub-path do no harm.
    if (e->isDirectory) {
        std::string sub = name;
        for (char &c : sub)
            if (c == '\\') c = '/';
        // A Nil-made handle is named by its handle value, so the name finds it again.
        if (d->header.handle)
            std::snprintf(text, sizeof text, ":::@%llx,%s", (unsigned long long)uintptr_t(d->header.handle), sub.c_str());
        else
            std::snprintf(text, sizeof text, ":::%d,%s", d->header.identifier, sub.c_str());
        // snprintf cuts an overlong name to sizeof text - 1 characters, so a text of that length
        // is refused as possibly cut.
        if (std::strlen(text) + 1 >= sizeof text) return ERR_MEM;
    } else if (int code = MakeLinkedFileName(e, text, sizeof text)) {
        return code;
    }
    *out = text;
    return 0;
}

// Counts the entries of a directory path; a sub-directory that cannot be read stops
// the count there (the counts so far stand): false then.
static bool CountTree(const std::string &path, bool recursive, double *files, double *dirs, int depth)
{
    lvVDir *dir;
    int restarted;
    // CountDirectoryHandle starts at depth 1, so levels 1 to 64 are opened and level 65 ends the
    // count. Each level keeps its own stream open during the descent.
    if (depth > 64 || OpenDirScan(path.c_str(), nullptr, &dir, &restarted)) return false;
    const char *name;
    int isDir;
    while (NextVDirEntry(dir, restarted, &name, &isDir, nullptr)) {
        restarted = 0;
        if (!isDir) {
            *files += 1;
            continue;
        }
        *dirs += 1;
        // The sub-directory was counted before the descent, so it stays in the total even when it
        // cannot be read. The false result passes up through every level and ends the whole count.
        if (recursive && !CountTree(path + "/" + name, true, files, dirs, depth + 1)) {
            CloseVDir(dir);
            return false;
        }
    }
    CloseVDir(dir);
    return true;
}

static void CountLinkedTree(const lvLinkedDirEntry *e, bool recursive, double *files, double *dirs)
{
    // Siblings are walked in the loop and only children recurse, so the stack grows with the
    // tree's depth, not with its number of entries.
    for (; e; e = e->next) {
        if (!e->isDirectory) {
            *files += 1;
            continue;
        }
        *dirs += 1;
        if (recursive) CountLinkedTree(e->children, true, files, dirs);
    }
}

int CountDirectoryHandle(lvDirectoryHandle *d, bool recursive, double *files, double *dirs)
{
    if (int code = RewindDirectoryHandle(d)) return code;
    *files = *dirs = 0;
    const char *name;
    int isDir;
    if (!d->dir) CountLinkedTree(d->tree, recursive, files, dirs);
    // This reads the stream directly and not through NextKeptEntry, so sub-directories are counted
    // even when the handle itself is not recursive.
    while (d->dir && NextVDirEntry(d->dir, d->restarted, &name, &isDir, nullptr)) {
        d->restarted = 0;
        if (!isDir) {
            *files += 1;
            continue;
        }
        *dirs += 1;
        if (recursive && !CountTree(std::string(d->path) + "/" + name, true, files, dirs, 1)) break;
    }
    // A listing in progress does not resume after a count; the next read starts again at the first
    // entry.
    return RewindDirectoryHandle(d);
}

int ListDirectoryNames(const char *path, lvNameCompare compare, std::vector<std::string> *files,
                       std::vector<std::string> *dirs)
{
    lvVDir *dir;
    int restarted;
    // Names are appended to both vectors, which are not cleared first; on an error here they are
    // untouched.
    if (int code = OpenDirScan(path, nullptr, &dir, &restarted)) return code;
    const char *name;
    int isDir;
    while (NextVDirEntry(dir, restarted, &name, &isDir, nullptr)) {
        restarted = 0;
        (isDir ? dirs : files)->emplace_back(name);
    }
    CloseVDir(dir);
    if (compare) {
        // std::sort needs a consistent order, so compare must return 0 for equal names and
        // opposite signs when its arguments are swapped.
        auto less = [compare](const std::string &a, const std::string &b) { return compare(a, b) < 0; };
        std::sort(files->begin(), files->end(), less);
        std::sort(dirs->begin(), dirs->end(), less);
    }
    return 0;
}

// ==== Monitors ==================================================================================

int OpenMonitorHandle(int number, bool nilId, const char *path, bool all, bool reportChanges, int userData,
                      const lvRefOps *ops, lvDirectoryHandle **out)
{
    if (int code = CloseNumbered(number, nilId, ops)) return code;
    // The record has to exist before the monitor starts, because the monitor keeps the address of
    // its identifier.
    lvDirectoryHandle *d = NewDirectoryHandle(number, nilId);
    if (!d) return ERR_MEM;
    // StartDirMonitor nulls d->monitor before anything can fail, so the close below finds no
    // monitor to stop and leaves the userData reference to the caller.
    if (int code = StartDirMonitor(path, all, reportChanges, userData, &d->header.identifier, &d->monitor)) {
        CloseDirectoryHandle(d, ops);
        return code;
    }
    std::snprintf(d->path, sizeof d->path, "%s", d->monitor->path);
    *out = d;
    return 0;
}

lvObjectId MonitorOwnerId(const lvDirMonitor *monitor)
{
    for (lvObjectHeader *h = gDirs; h; h = h->next) {
        // Addresses are compared, not numbers: Nil-made handles all get number 0 and could not be
        // told apart by value.
        if (&h->identifier == monitor->ownerId) return GetObjectIdOf(h);
    }
    return {monitor->ownerId ? *monitor->ownerId : 0, nullptr};
}

// lib_dos_dirs.cpp - the dos library's commands of directory handles (open, entries,
// counts, DirectoryItems), of listings (ReadDirectory) and of the current directory and
// making directories. Their table is lib_dos.cpp's; libs/lib_dos_cmds.h is shared.
//
// Depends on: libs/dos_dirs.h (directory handles), libs/dos_paths.h, libs/dos_options.h,
// runtime/vdir.h (DirectoryItems' walk), libs/time_engine.h. Script thread only.
#include "libs/lib_dos.h"
#include "libs/lib_dos_cmds.h"

#include <string>
#include <vector>

#include "libs/dos_dirs.h"
#include "libs/dos_options.h"
#include "libs/dos_paths.h"
#include "libs/fsadapter.h"
#include "libs/time_engine.h"
#include "runtime/vdir.h"

// ==== Directories ====================================================================

static lvDirectoryHandle *CheckDirHandle(lvState *L, int i, bool refuseMonitor)
{
    // d is set only by a successful lookup, so both tests below must end the command before it is
    // read.
    lvDirectoryHandle *d;
    if (int code = FindDirHandle(GetObjectIdArg(L, i), &d)) AnswerCommandError(L, code);
    // Commands that walk or count entries pass true, so a handle with a monitor is refused;
    // CloseDirectory passes false, so such a handle can still be closed.
    if (refuseMonitor && d->monitor) AnswerCommandError(L, ERR_WRONGUSAGE);
    return d;
}

// Opens under the caller's number, or, when the first argument is nil, answers with the new
// handle's identifier. The options are gathered in one request that points into local strings,
// which must therefore outlive the OpenDirectoryHandle call.
int CmdOpenDirectory(lvState *L)
{
    CheckArgs(L, 2, 3);
    lvDirOpenRequest r = {};
    lvCommandTags tags;
    r.nilId = GetValueType(L, 1) == LV_TNIL;
    r.number = r.nilId ? 0 : ReadInt32Arg(L, 1);
    std::string path = ReadStringArgCopy(L, 2);
    CheckPathLength(L, path);
    std::string adapter;
    // Set before the optional table is looked at, so that a call with two arguments gets the same
    // default as a table without "recursive".
    r.recursive = true;
    if (GetStackTop(L) >= 3) {
        CheckTableArg(L, 3);
        adapter = ReadAdapterOption(L, 3);
        r.recursive = SwitchOption(L, 3, "recursive", true);
        r.emptyDir = SwitchOption(L, 3, "__emptydir", false);
        ReadTagsOption(L, 3, &tags);
        void *key = nullptr;
        // Only a raw pointer counts as a tree key; a field of another type is ignored and the
        // directory is opened by its path.
        if (PushFieldValue(L, 3, "__direntries") == LV_TPOINTER) key = GetUserDataPointer(L, -1);
        SetStackTop(L, -2);
        // The address is not used as a tree directly: it has to match one handed over through
        // OfferLinkedDirTree, otherwise the command fails before anything is opened.
        if (key && !TakeOfferedTree(key, &r.given)) return ERR_WRONGUSAGE;
    }
    r.path = path.c_str();
    r.adapter = AdapterOrNull(adapter);
    r.userTags = tags.list;
    lvDirectoryHandle *d;
    if (int code = OpenDirectoryHandle(&r, DosRefOps(L), &d)) return code;
    if (!r.nilId) return 0;
    PushHandleOf(L, &d->header);
    return 1;
}

int CmdCloseDirectory(lvState *L)
{
    CheckArgs(L, 1, 1);
    lvDirectoryHandle *d = CheckDirHandle(L, 1, false);
    // Asked before the close, so a refusal leaves the handle open and usable.
    if (int code = CheckObjectFree(&d->header)) return code;
    CloseDirectoryHandle(d, DosRefOps(L));
    return 0;
}

int CmdNextDirectoryEntry(lvState *L)
{
    CheckArgs(L, 1, 1);
    lvDirectoryHandle *d = CheckDirHandle(L, 1, true);
    lvDirHandleEntry e;
    // At the end of the entries nothing is returned, which a script sees as nil.
    if (!NextDirectoryHandleEntry(d, &e)) return 0;
    if (!e.fromTree) {
        PushEntryTable(L, e.isDirectory, &e.info);
        SetFieldString(L, "name", e.name.c_str());
        return 1;
    }
    // An entry tree: no dates of its own.
    char date[256];
    GetCurrentDateString(date);
    PushNewTable(L);
    SetFieldString(L, "name", e.name.c_str());
    SetFieldNumber(L, "type", e.isDirectory ? 1 : 0);
    // Directories get no "size" field, as with the entries of a scanned directory.
    if (!e.isDirectory) SetFieldNumber(L, "size", e.treeSize);
    SetFieldNumber(L, "flags", 15);
    // All three fields share one string taken at this call, so reading the same entry again later
    // can give another date.
    SetFieldString(L, "time", date);
    SetFieldString(L, "lastaccesstime", date);
    SetFieldString(L, "creationtime", date);
    return 1;
}

int CmdRewindDirectory(lvState *L)
{
    CheckArgs(L, 1, 1);
    return RewindDirectoryHandle(CheckDirHandle(L, 1, true));
}

int CmdGetDirectoryEntry(lvState *L)
{
    CheckArgs(L, 2, 2);
    lvDirectoryHandle *d = CheckDirHandle(L, 1, true);
    std::string name = ReadStringArgCopy(L, 2);
    std::string out;
    int code = DirectoryEntryName(d, name.c_str(), &out);
    // A scanned directory's path that does not fit is raised, as every path argument is.
    if (code == ERR_MEM && d->dir) RaiseError(L, code);
    // Other failures, and ERR_MEM for a handle without a scanned directory, are returned as the
    // command's answer instead of being raised.
    if (code) return code;
    PushString(L, out.c_str());
    return 1;
}

// The mode picks what is returned: with 5 files and 2 directories, 0 gives 5, 1 gives 2, 2 gives
// 7, and 3 gives 5 and 2 as two values.
int CmdCountDirectoryEntries(lvState *L)
{
    CheckArgs(L, 1, 3);
    lvDirectoryHandle *d = CheckDirHandle(L, 1, true);
    long long mode = ReadOptionalInt32Arg(L, 2, 0);
    // The number 0 needs its own test to count as off, because the truth test alone does not
    // settle it.
    bool recursive = HasArg(L, 3) && ValueToBoolean(L, 3) &&
                     !(GetValueType(L, 3) == LV_TNUMBER && ValueToNumber(L, 3) == 0);
    // Refused before the count, which leaves mode 3 as the sole case for the switch's default.
    if (mode < 0 || mode > 3) return ERR_WRONGUSAGE;
    double files = 0, dirs = 0;
    if (int code = CountDirectoryHandle(d, recursive, &files, &dirs)) return code;
    switch (mode) {
    case 0: PushNumber(L, files); return 1;
    case 1: PushNumber(L, dirs); return 1;
    case 2: PushNumber(L, files + dirs); return 1;
    default: PushNumber(L, files); PushNumber(L, dirs); return 2;
    }
}

// The machine's collation, for sorted listings.
static int CollateNames(const std::string &a, const std::string &b)
{
    return GetVMHost()->CollateStrings(a.data(), a.size(), b.data(), b.size());
}

// Stores the names as items 0..n-1 of the table at index t, then "" as item n.
static void StoreNames(lvState *L, int t, const std::vector<std::string> &names)
{
    // For the names "a" and "b" the table gets 0 = "a", 1 = "b", 2 = ""; for no names just 0 = "".
    // Older items past the end mark are not removed, so a reader has to stop at the mark or use
    // the returned count.
    int i = 0;
    for (const std::string &name : names) {
        PushSizedString(L, name.data(), name.size());
        SetTableItemRaw(L, t, i++);
    }
    PushString(L, "");
    SetTableItemRaw(L, t, i);
}

// Fills two tables supplied by the caller, files in the second argument and directories in the
// third, and returns both counts.
int CmdReadDirectory(lvState *L)
{
    CheckArgs(L, 3, 4);
    std::string path = ReadStringArgCopy(L, 1);
    CheckTableArg(L, 2);
    CheckTableArg(L, 3);
    // Sorting is on unless the fourth argument is false or the number 0; nil counts as absent and
    // so sorts.
    bool sort = !HasArg(L, 4) || (ValueToBoolean(L, 4) && !(GetValueType(L, 4) == LV_TNUMBER && ValueToNumber(L, 4) == 0));
    CheckPathLength(L, path);
    std::vector<std::string> files, dirs;
    // Both lists are complete before a table is touched, so a failed listing leaves the caller's
    // tables as they were.
    if (int code = ListDirectoryNames(path.c_str(), sort ? CollateNames : nullptr, &files, &dirs)) return code;
    StoreNames(L, 2, files);
    StoreNames(L, 3, dirs);
    // The counts leave out the closing "" item.
    PushNumber(L, double(files.size()));
    PushNumber(L, double(dirs.size()));
    return 2;
}

// ---- DirectoryItems ----------------------------------------------------------------------

struct lvDirUserData {
    lvVDir *dir;    // the scan, or null once finished
    int restarted;  // passed to the next read
};

// Closes the scan of a loop that was left early. The step function sets dir to null when it
// reaches the end, so a finished scan is not closed twice.
int DirHandleGc(lvState *L)
{
    auto *u = static_cast<lvDirUserData *>(GetTypedUserData(L, 1, "DIR*"));
    if (u && u->dir) {
        CloseVDir(u->dir);
        u->dir = nullptr;
    }
    return 0;
}

// One round of the iteration: returns the name and the entry table, or nothing at the end. The
// userdata is the closure's upvalue, which keeps the scan alive as long as the iterator is.
static int DirectoryItemsStep(lvState *L)
{
    auto *u = static_cast<lvDirUserData *>(GetUserDataPointer(L, LvUpvalueIndex(1)));
    // Calling the iterator again after its end simply ends again.
    if (!u || !u->dir) return 0;
    const char *name;
    int isDir;
    lvFileInfo info = {};
    if (!NextVDirEntry(u->dir, u->restarted, &name, &isDir, &info)) {
        // Closed as soon as the entries run out, without waiting for the collector.
        CloseVDir(u->dir);
        u->dir = nullptr;
        return 0;
    }
    // The value set by the open applies to the first read alone.
    u->restarted = 0;
    PushString(L, name);
    PushEntryTable(L, isDir, &info);
    return 2;
}

int CmdDirectoryItems(lvState *L)
{
    CheckArgs(L, 1, 1);
    std::string path = ReadStringArgCopy(L, 1);
    CheckPathLength(L, path);
    auto *u = static_cast<lvDirUserData *>(PushNewUserData(L, sizeof(lvDirUserData)));
    // Cleared before the metatable is attached: from then on the collector may run DirHandleGc,
    // which must not find an unset pointer.
    u->dir = nullptr;
    PushNamedMetatable(L, "DIR*");
    AssignMetatable(L, -2);
    // Opened last, when the userdata already has its "__gc", so an error raised later cannot leak
    // the scan.
    if (int code = OpenDirScan(path.c_str(), nullptr, &u->dir, &u->restarted)) return code;
    PushNativeClosure(L, DirectoryItemsStep, 1);
    return 1;
}

// ---- Current directory and creating directories --------------------------------------------

int CmdChangeDirectory(lvState *L)
{
    CheckArgs(L, 1, 2);
    std::string path = ReadStringArgCopy(L, 1);
    CheckPathLength(L, path);
    std::string adapter = ReadAdapterOption(L, 2);
    lvCommandTags tags;
    ReadTagsOption(L, 2, &tags);
    int changed = FsChangeDir(AdapterOrNull(adapter), path.c_str(), tags.list);
    // Three outcomes: LV_FS_NATIVE means no adapter took the call and the system's directory is
    // changed; another nonzero value is success; 0 is an adapter's failure. LV_FS_NATIVE has to be
    // compared first.
    int code = changed == LV_FS_NATIVE ? ChangeCurrentDir(path.c_str(), nullptr, 0) : changed ? 0 : ERR_CHANGEDIR;
    if (code) {
        SetErrorStringArg(path.c_str());
        return code;
    }
    return 0;
}

int CmdGetCurrentDirectory(lvState *L)
{
    CheckArgs(L, 0, 1);
    std::string adapter = ReadAdapterOption(L, 1);
    lvCommandTags tags;
    ReadTagsOption(L, 1, &tags);
    char path[LV_PATH_SIZE];
    int got = FsGetCurDir(AdapterOrNull(adapter), path, sizeof path, tags.list);
    // Brings the native result to the same 1 or 0 an adapter gives, so one test covers both.
    if (got == LV_FS_NATIVE) got = GetCurrentDirPath(path, sizeof path, 0) ? 1 : 0;
    if (!got) return ERR_LOCK;
    PushString(L, path);
    return 1;
}

int CmdMakeDirectory(lvState *L)
{
    CheckArgs(L, 1, 2);
    std::string path = ReadStringArgCopy(L, 1);
    if (path.empty()) return ERR_WRONGUSAGE;
    CheckPathLength(L, path);
    std::string adapter = ReadAdapterOption(L, 2);
    lvCommandTags tags;
    ReadTagsOption(L, 2, &tags);
    return MakeDirectoryLevels(path.c_str(), AdapterOrNull(adapter), tags.list);
}

int CmdCreateDirectory(lvState *L)
{
    CheckArgs(L, 2, 3);
    std::string parent = ReadStringArgCopy(L, 1);
    std::string name = ReadStringArgCopy(L, 2);
    // Only the name is tested; without this the joined path would name no new directory.
    if (name.empty()) return ERR_WRONGUSAGE;
    std::string path = JoinDirAndName(parent, name);
    // The joined path is measured, since two parts that fit singly can be too long together.
    CheckPathLength(L, path);
    std::string adapter = ReadAdapterOption(L, 3);
    lvCommandTags tags;
    ReadTagsOption(L, 3, &tags);
    std::string full;
    if (int code = CreateNamedDirectory(path.c_str(), &full, AdapterOrNull(adapter), tags.list)) return code;
    // The answer is the path CreateNamedDirectory reported, not the joined one passed in.
    PushString(L, full.c_str());
    return 1;
}

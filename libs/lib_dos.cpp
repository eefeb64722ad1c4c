// lib_dos.cpp - the dos library's script commands and its one command table: copying,
// moving and deleting, paths and checksums, environment variables, external programs
// and the directory monitor here; the file handles' commands (and whole and virtual
// files) in lib_dos_files.cpp, the directory handles' and the directories' commands in
// lib_dos_dirs.cpp, which share libs/lib_dos_cmds.h with this file.
//
// Each command checks its argument count and arguments, calls one engine function
// and pushes the results; an engine's error code is the command's answer. The
// engines: dos_engine (file handles), dos_dirs (directory handles and monitors),
// dos_paths (paths, attributes, whole files, checksums), fileops_engine (copy, move,
// delete, patterns), process_engine (Execute, Run), dirmonitor_engine (the monitor);
// dos_options reads the option tables and makes the script callbacks.
//
// Depends on: vm/lvvm.h, runtime/cmdsupport.h, runtime/errors.h, the engines above,
// libs/strings_engine.h (the default encoding), runtime/asyncop.h. Script thread only.
// Limits: paths of LV_PATH_SIZE bytes (longer ones are errors, never cut); "usertags"
// options are not handed to adapters.
#include "libs/lib_dos.h"
#include "libs/lib_dos_cmds.h"

#include <string>
#include <vector>

#include "libs/dirmonitor_engine.h"
#include "libs/dos_dirs.h"
#include "libs/dos_engine.h"
#include "libs/dos_options.h"
#include "libs/dos_paths.h"
#include "libs/fileops_engine.h"
#include "libs/fsadapter.h"
#include "libs/process_engine.h"
#include "libs/strings_engine.h"
#include "libs/time_engine.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_startup.h"
#include "runtime/asyncop.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/libtable.h"
#include "runtime/startup.h"
#include "runtime/vdir.h"
#include "runtime/objectuse.h"
#include "vm/cmdanswer.h"


// ==== Library state ==================================================================

struct lvDosLibrary {
    lvState *L;                // the machine whose registry holds the references
    lvRefOps refOps;           // user-data references of that machine
    lvHandlerQuery handlers;   // installed-handler query of the events library, or null
    int allowBackslash;        // AllowBackslash's switch (no operation reads it)
};

static lvDosLibrary gDos = {nullptr, {}, nullptr, 0};

// The operations are rebuilt for the given machine on each call, but they live in one static
// structure. A pointer from an earlier call therefore follows the latest machine, which is why
// callers ask again instead of keeping it.
const lvRefOps *DosRefOps(lvState *L)
{
    gDos.L = L;
    gDos.refOps = MakeRegistryRefOps(L);
    return &gDos.refOps;
}

// With a null query HandlerInstalled answers false, so programs are started as if the script had
// no handlers.
void SetDosHandlerQuery(lvHandlerQuery query) { gDos.handlers = query; }

// Clears the current display's key and button states after Execute and Run ("resetkeys");
// the display library installs it.
static void (*gResetInput)(lvState *L);
// Until a function is installed here, "resetkeys" has no effect.
void SetDosInputReset(void (*reset)(lvState *L)) { gResetInput = reset; }

// ==== Entry tables ===================================================================

void PushEntryTable(lvState *L, int isDirectory, const lvFileInfo *info)
{
    // The new table stays on top of the stack for the caller.
    PushNewTable(L);
    SetFieldNumber(L, "type", isDirectory ? 1 : 0);
    // A directory entry has no "size" field at all, so a script reads nil there and not 0.
    if (!isDirectory) SetFieldNumber(L, "size", double(info->size));
    // Archive and system have no meaning on this system: they read as 0.
    SetFieldNumber(L, "flags", info->attributes & ~uint32_t(LV_FILEATTR_ARCHIVE | LV_FILEATTR_SYSTEM));
    // One buffer serves all three dates, so each must be stored before the next is formatted. The
    // index is 2 for the last change, 1 for the last access and 0 for the creation, the same
    // numbering CmdSetFileAttributes uses.
    char date[64];
    FormatFileDate(info, 2, date, sizeof date);
    SetFieldString(L, "time", date);
    FormatFileDate(info, 1, date, sizeof date);
    SetFieldString(L, "lastaccesstime", date);
    FormatFileDate(info, 0, date, sizeof date);
    SetFieldString(L, "creationtime", date);
}

// ==== Copying, moving and deleting ===================================================

// Runs an operation, or links it for "async" and pushes its handle.
static int RunOrLink(lvState *L, lvAsyncOperation *op, bool async)
{
    // A null operation is no error here: there is nothing to run and the command ends without
    // results.
    if (!op) return 0;
    // Both ways need the hooks: running to completion polls for a stop request between the steps,
    // and a linked operation needs the registry references of this machine.
    InstallAsyncStepHooks(L);
    if (!async) return RunAsyncToCompletion(L, op);
    // From here on the operation belongs to the list, and the script drives it through the handle
    // with ContinueAsyncOperation or CancelAsyncOperation.
    AddAsyncOperation(op);
    PushHandleOf(L, &op->header);
    return 1;
}

// Takes either an options table as third argument or the positional form: new name (3), callback
// (4), its user data (5), pattern (6) and directory matching (7). Both forms fill the same
// lvCopyOptions, and RunOrLink decides whether the copy happens now or step by step.
static int CmdCopyFile(lvState *L)
{
    CheckArgs(L, 2, 7);
    std::string source = ReadStringArgCopy(L, 1);
    std::string destination = ReadStringArgCopy(L, 2);
    lvCopyOptions o;
    // The options point into these strings, so they must live until the operation has been
    // created. An async operation goes on after this command has returned and so must not depend
    // on them.
    std::string newName, pattern, adapter, dstAdapter;
    lvCommandTags tags, dstTags;
    bool async = false;
    if (GetValueType(L, 3) == LV_TTABLE) {
        // The table form ends with the table; a fourth argument would mix the two forms.
        if (GetStackTop(L) > 3) return ERR_TOOMANYARGS;
        o.matchDir = SwitchOption(L, 3, "matchdir", true);
        o.bufferSize = int(IntOption(L, 3, "buffersize", 16384));
        // A buffer of less than one byte could never move any data, so it is refused before an
        // operation exists.
        if (o.bufferSize < 1) return ERR_WRONGUSAGE;
        o.failOnError = SwitchOption(L, 3, "failonerror", true);
        async = SwitchOption(L, 3, "async", false);
        o.force = SwitchOption(L, 3, "force", false);
        o.fileDestination = SwitchOption(L, 3, "filedst", false);
        newName = TextOption(L, 3, "newname", 255);
        pattern = TextOption(L, 3, "pattern", 1022);
        adapter = TextOption(L, 3, "adapter", 255);
        dstAdapter = TextOption(L, 3, "dstadapter", 255);
        ReadTagsOption(L, 3, &tags);
        if (int code = ReadUserTags(L, 3, "dstusertags", nullptr, &dstTags.list)) return code;
        // The callback is read last, so that none of the error returns above leaves one behind
        // that nobody owns.
        o.callback = ReadCallbackOption(L, 3);
    } else {
        if (HasArg(L, 3)) newName = ReadStringArgCopy(L, 3);
        if (HasArg(L, 6)) pattern = ReadStringArgCopy(L, 6);
        // Both false and the number 0 turn directory matching off. Without a seventh argument the
        // default of lvCopyOptions stays.
        if (HasArg(L, 7)) o.matchDir = ValueToBoolean(L, 7) && !(GetValueType(L, 7) == LV_TNUMBER && ValueToNumber(L, 7) == 0);
        // User data counts only together with a callback; index 0 tells MakeCallback that there is
        // none.
        if (HasArg(L, 4)) o.callback = MakeCallback(L, 4, HasArg(L, 5) ? 5 : 0);
    }
    // An empty text means "not given", which the engine gets as null. AdapterOrNull does the same
    // for the adapter names.
    o.newName = newName.empty() ? nullptr : newName.c_str();
    o.pattern = pattern.empty() ? nullptr : pattern.c_str();
    o.adapter = AdapterOrNull(adapter);
    o.destinationAdapter = AdapterOrNull(dstAdapter);
    o.userTags = tags.list;
    o.destinationUserTags = dstTags.list;
    lvAsyncOperation *op = nullptr;
    // On failure there is no operation to run or link, so the engine's code is the answer.
    if (int code = NewCopyOperation(source.c_str(), destination.c_str(), &o, &op)) return code;
    return RunOrLink(L, op, async);
}

// Takes an options table as third argument or, in the positional form, a callback (3) and its user
// data (4). The positional form has no way to ask for "async", so it runs to completion within the
// command.
static int CmdMoveFile(lvState *L)
{
    CheckArgs(L, 2, 4);
    std::string source = ReadStringArgCopy(L, 1);
    std::string destination = ReadStringArgCopy(L, 2);
    lvMoveOptions o;
    std::string adapter;
    lvCommandTags tags;
    bool async = false;
    if (GetValueType(L, 3) == LV_TTABLE) {
        // As in CmdCopyFile, nothing may follow the options table.
        if (GetStackTop(L) > 3) return ERR_TOOMANYARGS;
        o.failOnError = SwitchOption(L, 3, "failonerror", true);
        o.bufferSize = int(IntOption(L, 3, "buffersize", 16384));
        if (o.bufferSize < 1) return ERR_WRONGUSAGE;
        async = SwitchOption(L, 3, "async", false);
        o.force = SwitchOption(L, 3, "force", false);
        adapter = TextOption(L, 3, "adapter", 255);
        ReadTagsOption(L, 3, &tags);
        // Read after the buffer size has been checked, so that a refused call has made no callback
        // yet.
        o.callback = ReadCallbackOption(L, 3);
    } else if (HasArg(L, 3)) {
        o.callback = MakeCallback(L, 3, HasArg(L, 4) ? 4 : 0);
    }
    o.adapter = AdapterOrNull(adapter);
    o.userTags = tags.list;
    lvAsyncOperation *op = nullptr;
    // The engine gets pointers to the local strings and tags, which is why this call comes before
    // any of them goes out of scope.
    if (int code = NewMoveOperation(source.c_str(), destination.c_str(), &o, &op)) return code;
    return RunOrLink(L, op, async);
}

// Takes an options table as second argument or the positional form: callback (2), user data (3),
// pattern (4) and directory matching (5). The order differs from CmdCopyFile, where the callback
// comes after the new name.
static int CmdDeleteFile(lvState *L)
{
    CheckArgs(L, 1, 5);
    std::string path = ReadStringArgCopy(L, 1);
    lvDeleteOptions o;
    std::string pattern, adapter;
    lvCommandTags tags;
    bool async = false;
    if (GetValueType(L, 2) == LV_TTABLE) {
        if (GetStackTop(L) > 2) return ERR_TOOMANYARGS;
        o.matchDir = SwitchOption(L, 2, "matchdir", true);
        o.recursive = SwitchOption(L, 2, "recursive", true);
        o.failOnError = SwitchOption(L, 2, "failonerror", true);
        // By default a missing object is not required to exist; the other switches that shape the
        // deletion, apart from "force" and "async", default to on.
        o.mustExist = SwitchOption(L, 2, "mustexist", false);
        async = SwitchOption(L, 2, "async", false);
        o.force = SwitchOption(L, 2, "force", false);
        pattern = TextOption(L, 2, "pattern", 1022);
        adapter = TextOption(L, 2, "adapter", 255);
        ReadTagsOption(L, 2, &tags);
        o.callback = ReadCallbackOption(L, 2);
    } else {
        if (HasArg(L, 4)) pattern = ReadStringArgCopy(L, 4);
        if (HasArg(L, 5)) o.matchDir = ValueToBoolean(L, 5) && !(GetValueType(L, 5) == LV_TNUMBER && ValueToNumber(L, 5) == 0);
        // The user data at 3 is looked at only when there is a callback at 2.
        if (HasArg(L, 2)) o.callback = MakeCallback(L, 2, HasArg(L, 3) ? 3 : 0);
    }
    o.pattern = pattern.empty() ? nullptr : pattern.c_str();
    o.adapter = AdapterOrNull(adapter);
    o.userTags = tags.list;
    lvAsyncOperation *op = nullptr;
    // Only creation errors return here; what goes wrong during the deletion itself is the answer
    // of RunOrLink or of a later step.
    if (int code = NewDeleteOperation(path.c_str(), &o, &op)) return code;
    return RunOrLink(L, op, async);
}

static int CmdRename(lvState *L)
{
    CheckArgs(L, 2, 3);
    std::string path = ReadStringArgCopy(L, 1);
    std::string newName = ReadStringArgCopy(L, 2);
    // Both names are checked on their own, before the options are read, so that neither is ever
    // cut.
    CheckPathLength(L, path);
    CheckPathLength(L, newName);
    std::string adapter = ReadAdapterOption(L, 3);
    lvCommandTags tags;
    ReadTagsOption(L, 3, &tags);
    // Renaming is a single engine call without callback or "async", so its code is directly the
    // command's answer.
    return RenameObject(path.c_str(), newName.c_str(), AdapterOrNull(adapter), tags.list);
}

static int CmdMatchPattern(lvState *L)
{
    CheckArgs(L, 2, 2);
    std::string text = ReadStringArgCopy(L, 1);
    std::string list = ReadStringArgCopy(L, 2);
    // The text comes first and the pattern list second. The answer is pushed as a number and so
    // never becomes an error of the command.
    PushNumber(L, MatchPatternList(text.c_str(), list.c_str()));
    return 1;
}

// ==== Paths, attributes and checksums ================================================

static int CmdExists(lvState *L)
{
    CheckArgs(L, 1, 1);
    std::string path = ReadStringArgCopy(L, 1);
    // The name is resolved first, so that a file linked into the applet is found as well. An empty
    // name is left alone and answers 0 below.
    if (!path.empty()) path = ResolveLinkedFileName(L, path.c_str(), 0, nullptr);
    lvFileInfoPublic info;
    // An empty or overlong path answers 0 instead of raising an error, since a script asks this
    // about names it is not sure of. The length is tested before the path is examined.
    PushNumber(L, !path.empty() && path.size() < LV_PATH_SIZE && ExaminePath(path.c_str(), &info, 1) ? 1 : 0);
    return 1;
}

static int CmdFileSize(lvState *L)
{
    CheckArgs(L, 1, 1);
    std::string path = ReadStringArgCopy(L, 1);
    lvFileInfoPublic info;
    // The value -1 stands for everything that has no file size: an empty, overlong or missing
    // path, and a directory. An empty file answers 0, so the two can be told apart.
    double size = -1;
    if (!path.empty() && path.size() < LV_PATH_SIZE && ExaminePath(path.c_str(), &info, 1) && !info.isDirectory)
        size = double(info.size);
    PushNumber(L, size);
    return 1;
}

static int CmdIsDirectory(lvState *L)
{
    CheckArgs(L, 1, 1);
    std::string path = ReadStringArgCopy(L, 1);
    CheckPathLength(L, path);
    lvFileInfoPublic info;
    // A missing object is an error here and not a 0, so the answer 0 means that the object exists
    // and is no directory. The path is stored for the error message first.
    if (path.empty() || !ExaminePath(path.c_str(), &info, 1)) {
        SetErrorStringArg(path.c_str());
        return ERR_STAT;
    }
    PushNumber(L, info.isDirectory ? 1 : 0);
    return 1;
}

static int CmdPathPart(lvState *L)
{
    CheckArgs(L, 1, 1);
    std::string path = ReadStringArgCopy(L, 1);
    // A chunk name is no path of the file system, so it has no directory part to split off.
    if (IsChunkName(path.c_str())) return ERR_WRONGUSAGE;
    size_t cut = PathPartLength(path);
    // The directory part is a prefix of the path, so it is pushed by its length and needs no copy.
    PushSizedString(L, path.data(), cut);
    return 1;
}

static int CmdFilePart(lvState *L)
{
    CheckArgs(L, 1, 1);
    std::string path = ReadStringArgCopy(L, 1);
    CheckPathLength(L, path);
    // The file part runs to the end of the text, so a pointer into the path is enough.
    PushString(L, FindFilePart(path.c_str()));
    return 1;
}

// FullPath joins with '/' on this system ('\' is read as a separator too).
static int CmdFullPath(lvState *L)
{
    // At least two parts are needed; -1 sets no upper limit, and the loop below takes whatever is
    // on the stack.
    CheckArgs(L, 2, -1);
    std::string out = ReadStringArgCopy(L, 1);
    for (int i = 2; i <= GetStackTop(L); i++) {
        std::string part = ReadStringArgCopy(L, i);
        // A separator is added only where the text so far does not end in one: "data", "img/" and
        // "a.png" become "data/img/" and then "data/img/a.png". A colon counts as well, so "work:"
        // and "a" give "work:a", and an empty first part adds no leading slash.
        if (!out.empty() && out.back() != '/' && out.back() != '\\' && out.back() != ':') out += '/';
        out += part;
    }
    // With the closing zero the longest result fills 1024 bytes; a longer one is an error and is
    // not cut.
    if (out.size() > 1023) return ERR_MEM;
    PushSizedString(L, out.data(), out.size());
    return 1;
}

static int CmdMakeHostPath(lvState *L)
{
    CheckArgs(L, 1, 1);
    std::string path = ReadStringArgCopy(L, 1);
    if (IsChunkName(path.c_str())) return ERR_WRONGUSAGE;
    // Only the separators are changed; the path is not looked up, so it need not exist.
    path = HostSeparators(path);
    PushSizedString(L, path.data(), path.size());
    return 1;
}

static int CmdCanonizePath(lvState *L)
{
    CheckArgs(L, 1, 1);
    std::string path = ReadStringArgCopy(L, 1);
    // The empty path is refused here, before the engine could take it for some directory.
    if (path.empty() || IsChunkName(path.c_str())) return ERR_WRONGUSAGE;
    CheckPathLength(L, path);
    std::string result;
    if (int code = CanonizePath(path, &result)) return code;
    PushString(L, result.c_str());
    return 1;
}

static int CmdIsAbsolutePath(lvState *L)
{
    CheckArgs(L, 1, 1);
    std::string path = ReadStringArgCopy(L, 1);
    if (path.empty() || IsChunkName(path.c_str())) return ERR_WRONGUSAGE;
    // Works on the text alone, so the path need not exist.
    PushNumber(L, IsAbsolutePathText(path) ? 1 : 0);
    return 1;
}

static int CmdGetFileAttributes(lvState *L)
{
    CheckArgs(L, 1, 2);
    std::string given = ReadStringArgCopy(L, 1);
    // The resolved name may be a chunk name. The name the script gave is kept apart in "given",
    // because it is needed for the answer below.
    std::string path = ResolveLinkedFileName(L, given.c_str(), 0, nullptr);
    CheckPathLength(L, path);
    std::string adapter;
    // The second argument may be the adapter's name itself or an options table with an "adapter"
    // field.
    if (GetValueType(L, 2) == LV_TSTRING) adapter = ReadStringArgCopy(L, 2);
    else adapter = ReadAdapterOption(L, 2);
    lvCommandTags tags;
    ReadTagsOption(L, 2, &tags);
    lvFileInfo info = {};
    std::string full;
    if (int code = ExamineObject(path.c_str(), AdapterOrNull(adapter), &info, &full, tags.list)) return code;
    bool chunk = IsChunkName(path.c_str());
    // For a linked file the script gets back the name it asked for, not the internal chunk name;
    // for any other object it gets the full path. The "virtual" field tells the two cases apart.
    PushAttributeTable(L, &info, chunk ? given.c_str() : full.c_str());
    SetFieldNumber(L, "virtual", chunk ? 1 : 0);
    return 1;
}

static int CmdSetFileAttributes(lvState *L)
{
    CheckArgs(L, 2, 2);
    std::string path = ReadStringArgCopy(L, 1);
    CheckTableArg(L, 2);
    // Chunk names are refused before any option is read, since there is no object on disk whose
    // attributes could change.
    if (IsChunkName(path.c_str())) return ERR_WRONGUSAGE;
    CheckPathLength(L, path);
    std::string adapter = ReadAdapterOption(L, 2);
    lvCommandTags tags;
    ReadTagsOption(L, 2, &tags);
    // A missing object is the answer before any change is looked at.
    if (!ObjectLocks(path.c_str(), AdapterOrNull(adapter), tags.list)) {
        // The path is stored before the return so that the error message can name it.
        SetErrorStringArg(path.c_str());
        return ERR_LOCK2;
    }
    // The structure starts as "change nothing": no flags and three null dates. Only fields found
    // in the table are filled in.
    lvAttributeChange change = {};
    // This call is made for its last argument alone, which tells whether the field exists. Without
    // it, flags of 0 could not be told from flags that were left out.
    TextOption(L, 2, "flags", 64, &change.haveFlags);
    if (change.haveFlags) change.flags = uint32_t(IntOption(L, 2, "flags", 0));
    // The three dates in the date-string form; index 0 creation, 1 last access, 2 last change.
    static const char *const kDateFields[3] = {"creationtime", "lastaccesstime", "time"};
    // The change holds pointers into these strings, so they are declared outside the loop and last
    // until the engine call.
    std::string dates[3];
    for (int i = 0; i < 3; i++) {
        bool present = false;
        dates[i] = TextOption(L, 2, kDateFields[i], 255, &present);
        // A missing field leaves its date null and so unchanged, while an empty string is passed
        // on as a given value.
        if (present) change.dates[i] = dates[i].c_str();
    }
    return ChangeObjectAttributes(path.c_str(), &change, AdapterOrNull(adapter), tags.list);
}

static int CmdCreateFile(lvState *L)
{
    CheckArgs(L, 2, 3);
    std::string dir = ReadStringArgCopy(L, 1);
    std::string name = ReadStringArgCopy(L, 2);
    // Without a name there is no file to create, only the directory, so the call is refused before
    // the two are joined.
    if (name.empty()) return ERR_WRONGUSAGE;
    std::string path = JoinDirAndName(dir, name);
    // The joined path is what counts: two parts that are short enough alone can still be too long
    // together.
    CheckPathLength(L, path);
    std::string adapter = ReadAdapterOption(L, 3);
    lvCommandTags tags;
    ReadTagsOption(L, 3, &tags);
    std::string full;
    if (int code = CreateNewFile(path.c_str(), &full, AdapterOrNull(adapter), tags.list)) return code;
    // The script gets the full path the engine reported, which may differ from the joined one.
    PushString(L, full.c_str());
    return 1;
}

static int CmdHaveVolume(lvState *L)
{
    CheckArgs(L, 1, 1);
    std::string path = ReadStringArgCopy(L, 1);
    lvFileInfoPublic info;
    // The test looks at the path itself: whatever can be examined answers 1. Empty, overlong and
    // missing paths answer 0, never an error.
    PushNumber(L, !path.empty() && path.size() < LV_PATH_SIZE && ExaminePath(path.c_str(), &info, 1) ? 1 : 0);
    return 1;
}

static int CmdGetStartDirectory(lvState *L)
{
    CheckArgs(L, 0, 0);
    char path[LV_PATH_SIZE];
    GetStartupDirectory(path, sizeof path);
    PushString(L, path);
    return 1;
}

static int CmdGetProgramDirectory(lvState *L)
{
    CheckArgs(L, 0, 0);
    char path[LV_PATH_SIZE];
    // Unlike the start directory, this one can fail, and the failure is reported as ERR_LOCK.
    if (!GetProgramDir(path, sizeof path, 0)) return ERR_LOCK;
    PushString(L, path);
    return 1;
}

// Kept for scripts; nothing on this system reads the switch.
static int CmdAllowBackslash(lvState *L)
{
    CheckArgs(L, 1, 1);
    gDos.allowBackslash = ValueToBoolean(L, 1);
    return 0;
}

static int CmdGetVolumeName(lvState *L)
{
    CheckArgs(L, 1, 1);
    std::string path = ReadStringArgCopy(L, 1);
    if (path.empty()) return ERR_WRONGUSAGE;
    CheckPathLength(L, path);
    char label[256];
    // The label is pushed only after success; on failure the path is stored so that the message
    // can name it.
    if (int code = GetOsVolumeName(path.c_str(), label, sizeof label)) {
        SetErrorStringArg(path.c_str());
        return code;
    }
    PushString(L, label);
    return 1;
}

static int CmdGetVolumeInfo(lvState *L)
{
    CheckArgs(L, 2, 2);
    std::string path = ReadStringArgCopy(L, 1);
    long long kind = ReadInt32Arg(L, 2);
    if (path.empty()) return ERR_WRONGUSAGE;
    CheckPathLength(L, path);
    // Byte counts are kept as doubles, which hold whole numbers exactly up to 2 to the power of
    // 53, so volumes far beyond 4 gigabytes are reported correctly.
    double freeBytes = 0, usedBytes = 0;
    if (int code = GetVolumeSpace(path.c_str(), &freeBytes, &usedBytes)) {
        SetErrorStringArg(path.c_str());
        return code;
    }
    // Any kind other than 0 asks for the free space and 0 for the used space, in line with the
    // constants FREESPACE (1) and USEDSPACE (0).
    PushNumber(L, kind ? freeBytes : usedBytes);
    return 1;
}

// The file is listed by the run and deleted at its end.
static int CmdGetTempFileName(lvState *L)
{
    CheckArgs(L, 0, 0);
    char path[LV_PATH_SIZE];
    if (int code = NewTempFile(path, sizeof path)) return code;
    PushString(L, path);
    return 1;
}

static int CmdGetEnv(lvState *L)
{
    CheckArgs(L, 1, 1);
    std::string name = ReadStringArgCopy(L, 1);
    char *value = GetEnvVar(name.c_str());
    PushString(L, value ? value : "");
    // The second result separates a variable that is set to an empty text ("" and 1) from one that
    // is not set ("" and 0).
    PushNumber(L, value ? 1 : 0);
    // The value is this command's to free, and only after it has been pushed.
    if (value) FreeMemory(value);
    return 2;
}

static int CmdSetEnv(lvState *L)
{
    CheckArgs(L, 2, 2);
    std::string name = ReadStringArgCopy(L, 1);
    std::string value = ReadStringArgCopy(L, 2);
    return SetEnvVar(name.c_str(), value.c_str());
}

static int CmdUnsetEnv(lvState *L)
{
    CheckArgs(L, 1, 1);
    std::string name = ReadStringArgCopy(L, 1);
    return UnsetEnvVar(name.c_str());
}

// The checksum of a whole file: CRC-32 as a number, MD5 and SHA-1 as hex text.
static int ChecksumCommand(lvState *L, lvChecksumKind kind)
{
    CheckArgs(L, 1, 1);
    std::string name = ReadStringArgCopy(L, 1);
    if (name.empty()) return ERR_WRONGUSAGE;
    CheckPathLength(L, name);
    uint32_t crc = 0;
    // SHA-1 needs the most room: 20 bytes give 40 hex digits, plus the closing zero. MD5 uses 32
    // digits and the zero.
    char hex[41];
    // After an error neither the number nor the text may be used, since the text buffer is not
    // filled beforehand.
    if (int code = ChecksumFile(name.c_str(), kind, &crc, hex)) return code;
    // The checksum is unsigned, so the number lies between 0 and 4294967295 and is never negative.
    if (kind == LV_SUM_CRC32) PushNumber(L, crc);
    else PushString(L, hex);
    return 1;
}

static int CmdCRC32(lvState *L) { return ChecksumCommand(L, LV_SUM_CRC32); }
static int CmdMD5(lvState *L) { return ChecksumCommand(L, LV_SUM_MD5); }
static int CmdSHA1(lvState *L) { return ChecksumCommand(L, LV_SUM_SHA1); }

// ==== External programs and the directory monitor ====================================

static bool HandlerInstalled(lvState *L, const char *name) { return gDos.handlers && gDos.handlers(L, name); }

// Execute's wait for a captured run: the job wakes the script when it writes or ends; a
// stop request (an interrupt, End, a fatal error) ends the wait within a tenth of a second.
// Events that arrive meanwhile are handled as the main loop would (the runtime's poll in
// mode 2); its error ends the wait too.
static int WaitForCapturedRun(void *context)
{
    // Tested before the wait, so that a stop request that is already pending does not cost another
    // wait.
    if (gVMRun.stopRequest.load(std::memory_order_relaxed)) return ERR_USERABORT;
    WaitScriptWake(context, 50);
    // Tested again because the request may have come during the wait; no event handler of the
    // script should be started after it.
    if (gVMRun.stopRequest.load(std::memory_order_relaxed)) return ERR_USERABORT;
    // The context is the machine that ProgramCommand stored in waitContext. A result of 0 lets the
    // wait go on.
    return PollDosRuntimeEvents(static_cast<lvState *>(context), 2);
}

// Execute and Run share the argument forms and options.
static int ProgramCommand(lvState *L, bool isRun)
{
    // The second argument selects the form. A string gives the arguments separately, with options
    // possibly at 3; a table gives the options; anything else is the older positional form. In the
    // last two the first argument is a whole command line, which is split below.
    CheckArgs(L, 1, 3);
    std::string program = ReadStringArgCopy(L, 1);
    std::string arguments, directory, verb, ignore;
    bool haveArguments = false;
    lvRunRequest r = {};
    r.isRun = isRun;
    // The value -1 means that there is no user data. References are released only from 0 upwards,
    // so 0 must not be used as the mark.
    r.runUserData = -1;
    r.resetKeys = 1;
    // Holds the stack index of the options table, or 0 when there is none.
    int options = 0;
    if (GetValueType(L, 2) == LV_TSTRING) {
        arguments = ReadStringArgCopy(L, 2);
        haveArguments = true;
        if (GetValueType(L, 3) == LV_TTABLE) options = 3;
    } else if (GetValueType(L, 2) == LV_TTABLE) {
        options = 2;
    } else {
        // Older forms Execute(command line, resetkeys) and Run(command line, resetkeys, userdata).
        if (HasArg(L, 2)) r.resetKeys = ValueToBoolean(L, 2) && !(GetValueType(L, 2) == LV_TNUMBER && ValueToNumber(L, 2) == 0);
        if (isRun && HasArg(L, 3)) {
            // The reference is made from the value on top of the stack, so the argument is pushed
            // once more.
            PushCopy(L, 3);
            r.runUserData = CreateReference(L, LV_REGISTRYINDEX);
        }
    }
    // The texts land in the local strings and not yet in the request; their pointers are taken
    // further down, when nothing changes them any more.
    if (options) ReadRunOptions(L, options, &r, &directory, &verb, &ignore);
    if (!haveArguments) {
        // One command line: its program part may name a program linked into the applet.
        std::vector<char> split(LV_PATH_SIZE);
        const char *rest = nullptr;
        if (int code = SplitCommandLine(program.c_str(), split.data(), split.size(), &rest)) return code;
        // A line such as "tool -v" becomes the program "tool" with the arguments "-v". When no
        // program part is found, the line stays whole and is passed on without arguments.
        if (split[0]) {
            // The rest may point into the text of the program string, so it must be copied before
            // that string is assigned two lines below.
            arguments = rest ? rest : "";
            haveArguments = true;
            program = split.data();
        }
    }
    // Only a program name on its own can be looked up among the linked files; an unsplit command
    // line is no file name.
    if (haveArguments) program = ResolveLinkedFileName(L, program.c_str(), 0, nullptr);
    // The request only borrows its texts. The pointers are taken after the last change to the
    // strings, because an assignment could move their memory.
    r.program = program.c_str();
    // Null is not the same as an empty text: null says that the program text is still the whole
    // command line, empty says that the program gets no arguments.
    r.arguments = haveArguments ? arguments.c_str() : nullptr;
    r.directory = directory.c_str();
    r.verb = verb.c_str();
    r.ignoreHandlers = ignore.c_str();
    // The engine cannot ask the events library itself, so it is told here whether the script
    // handles the end and the output of a run.
    r.haveRunFinishedHandler = HandlerInstalled(L, "RunFinished");
    r.haveRunOutputHandler = HandlerInstalled(L, "RunOutput");
    r.WaitEvents = WaitForCapturedRun;
    // WaitForCapturedRun gets this pointer back as its context and casts it to the machine.
    r.waitContext = L;
    lvRunOutcome out = {};
    int code = StartProgram(&r, &out);
    // The reference stays with this command unless the engine reports that a job took it. The test
    // comes before the error return, so that a failed start releases it too. A job's reference is
    // released later with the job.
    if (!out.userDataTaken && r.runUserData >= 0) ReleaseReference(L, LV_REGISTRYINDEX, r.runUserData);
    if (code) return code;
    // The keys are reset only after a successful start, and only once the display library has
    // installed its function.
    if (r.resetKeys && gResetInput) gResetInput(L);
    // Without captured output there is nothing to report, so the command has no results.
    if (!out.captured) return 0;
    PushNumber(L, out.exitCode);
    // The output is pushed with its length because it may contain zero bytes. Its memory passes to
    // this command, which frees it afterwards.
    PushSizedString(L, reinterpret_cast<const char *>(out.output), out.outputLength);
    if (out.output) FreeMemory(out.output);
    return 2;
}

static int CmdExecute(lvState *L) { return ProgramCommand(L, false); }
static int CmdRun(lvState *L) { return ProgramCommand(L, true); }

// With nil as identifier the engine chooses a handle and the command answers it; with a number the
// script already knows its monitor and gets no result.
static int CmdMonitorDirectory(lvState *L)
{
    CheckArgCount(L, 2, 3, 8, 0);
    bool nilId = GetValueType(L, 1) == LV_TNIL;
    // The number means nothing when nilId is set; the 0 is only a filler.
    int number = nilId ? 0 : ReadInt32Arg(L, 1);
    std::string path = ReadStringArgCopy(L, 2);
    CheckPathLength(L, path);
    bool all = false, reportChanges = false;
    // As in ProgramCommand, -1 means that no reference is held.
    int userData = -1;
    if (GetStackTop(L) >= 3) {
        CheckTableArg(L, 3);
        all = SwitchOption(L, 3, "all", false);
        reportChanges = SwitchOption(L, 3, "reportchanges", false);
        userData = RefOption(L, 3, "userdata");
    }
    lvDirectoryHandle *d;
    if (int code = OpenMonitorHandle(number, nilId, path.c_str(), all, reportChanges, userData, DosRefOps(L), &d)) {
        // The monitor owns the reference only when it was opened. After a failure nobody else
        // would release it, so it is done here.
        if (userData >= 0) ReleaseReference(L, LV_REGISTRYINDEX, userData);
        return code;
    }
    if (!nilId) return 0;
    PushHandleOf(L, &d->header);
    return 1;
}

// A finished job goes after its RunFinished call; its references are the machine's.
void ReleaseDosRunJob(lvState *L, void *job)
{
    // The pointer is only compared with the jobs in the list and not followed, so a job that has
    // gone already is passed over without harm.
    for (lvRunJob *j = FirstRunJob(); j; j = j->next) {
        if (j == job) {
            ReleaseRunJob(j, DosRefOps(L));
            // The loop must end here: the job has been released, so its next pointer can no longer
            // be read.
            return;
        }
    }
}

// ==== Object types ===================================================================

// ==== The library ====================================================================

static const lvCommandEntry kDosCommands[] = {
    {"OpenFile", CmdOpenFile},
    {"CloseFile", CmdCloseFile},
    {"Eof", CmdEof},
    {"ReadChr", CmdReadChr},
    {"ReadByte", CmdReadByte},
    {"ReadShort", CmdReadShort},
    {"ReadInt", CmdReadInt},
    {"ReadFloat", CmdReadFloat},
    {"ReadString", CmdReadString},
    {"ReadBytes", CmdReadBytes},
    {"ReadLine", CmdReadLine},
    {"WriteChr", CmdWriteChr},
    {"WriteByte", CmdWriteByte},
    {"WriteShort", CmdWriteShort},
    {"WriteInt", CmdWriteInt},
    {"WriteFloat", CmdWriteFloat},
    {"WriteString", CmdWriteString},
    {"WriteBytes", CmdWriteBytes},
    {"WriteLine", CmdWriteLine},
    {"Seek", CmdSeek},
    {"FilePos", CmdFilePos},
    {"FileLength", CmdFileLength},
    {"FlushFile", CmdFlushFile},
    {"SetIOMode", CmdSetIOMode},
    {"UseCarriageReturn", CmdUseCarriageReturn},
    {"SetFileEncoding", CmdSetFileEncoding},
    {"FileAttributes", CmdFileAttributes},
    {"FileToString", CmdFileToString},
    {"StringToFile", CmdStringToFile},
    {"FileLines", CmdFileLines},
    {"DefineVirtualFile", CmdDefineVirtualFile},
    {"DefineVirtualFileFromString", CmdDefineVirtualFileFromString},
    {"UndefineVirtualStringFile", CmdUndefineVirtualStringFile},
    {"OpenDirectory", CmdOpenDirectory},
    {"CloseDirectory", CmdCloseDirectory},
    {"NextDirectoryEntry", CmdNextDirectoryEntry},
    {"GetDirectoryEntry", CmdGetDirectoryEntry},
    {"RewindDirectory", CmdRewindDirectory},
    {"CountDirectoryEntries", CmdCountDirectoryEntries},
    {"ReadDirectory", CmdReadDirectory},
    {"DirectoryItems", CmdDirectoryItems},
    {"ChangeDirectory", CmdChangeDirectory},
    {"GetCurrentDirectory", CmdGetCurrentDirectory},
    {"MakeDirectory", CmdMakeDirectory},
    {"CreateDirectory", CmdCreateDirectory},
    {"CopyFile", CmdCopyFile},
    {"MoveFile", CmdMoveFile},
    {"DeleteFile", CmdDeleteFile},
    {"Rename", CmdRename},
    {"MatchPattern", CmdMatchPattern},
    {"Exists", CmdExists},
    {"FileSize", CmdFileSize},
    {"IsDirectory", CmdIsDirectory},
    {"PathPart", CmdPathPart},
    {"FilePart", CmdFilePart},
    {"FullPath", CmdFullPath},
    {"MakeHostPath", CmdMakeHostPath},
    {"CanonizePath", CmdCanonizePath},
    {"IsAbsolutePath", CmdIsAbsolutePath},
    {"GetFileAttributes", CmdGetFileAttributes},
    {"SetFileAttributes", CmdSetFileAttributes},
    {"CreateFile", CmdCreateFile},
    {"HaveVolume", CmdHaveVolume},
    {"GetStartDirectory", CmdGetStartDirectory},
    {"GetProgramDirectory", CmdGetProgramDirectory},
    {"AllowBackslash", CmdAllowBackslash},
    {"GetVolumeName", CmdGetVolumeName},
    {"GetVolumeInfo", CmdGetVolumeInfo},
    {"GetTempFileName", CmdGetTempFileName},
    {"GetEnv", CmdGetEnv},
    {"SetEnv", CmdSetEnv},
    {"UnsetEnv", CmdUnsetEnv},
    {"CRC32", CmdCRC32},
    {"MD5", CmdMD5},
    {"SHA1", CmdSHA1},
    {"Execute", CmdExecute},
    {"Run", CmdRun},
    {"MonitorDirectory", CmdMonitorDirectory},
    {nullptr, nullptr},
};

// Several values are repeated as plain numbers in the commands: FREESPACE and USEDSPACE in
// CmdGetVolumeInfo, DOSTYPE_FILE and DOSTYPE_DIRECTORY in PushEntryTable. Change them only
// together. Rows with a text in the second field stand for that text, and their number is unused.
static const lvConstantEntry kDosConstants[] = {
    {"FILE", nullptr, 44}, {"DIRECTORY", nullptr, 45}, {"ATTRMODE", nullptr, 42},
    {"ATTRENCODING", nullptr, 122}, {"ATTRFORMAT", nullptr, 19}, {"ATTRADAPTER", nullptr, 87},
    {"FREESPACE", nullptr, 1}, {"USEDSPACE", nullptr, 0}, {"EOF", nullptr, -1},
    {"MODE_READWRITE", nullptr, 1004}, {"MODE_WRITE", nullptr, 1006}, {"MODE_READ", nullptr, 1005},
    {"COPYFILE_STATUS", nullptr, 0}, {"COPYFILE_OVERWRITE", nullptr, 1}, {"COPYFILE_UNPROTECT", nullptr, 2},
    {"COPYFILE_FAILED", nullptr, 3}, {"MOVEFILE_UNPROTECT", nullptr, 0}, {"MOVEFILE_COPY", nullptr, 1},
    {"MOVEFILE_COPYFAILED", nullptr, 3}, {"MOVEFILE_DELETE", nullptr, 2}, {"MOVEFILE_DELETEFAILED", nullptr, 4},
    {"DELETEFILE_STATUS", nullptr, 0}, {"DELETEFILE_UNPROTECT", nullptr, 1}, {"DELETEFILE_FAILED", nullptr, 2},
    {"IO_BUFFERED", nullptr, 0}, {"IO_UNBUFFERED", nullptr, 1}, {"IO_LITTLEENDIAN", nullptr, 1},
    {"IO_SIGNED", nullptr, 2}, {"IO_UNSIGNED", nullptr, 4}, {"IO_FAKE64", nullptr, 8},
    {"FILEATTR_NORMAL", nullptr, 65536}, {"FILEATTR_READ_USR", nullptr, 1}, {"FILEATTR_WRITE_USR", nullptr, 2},
    {"FILEATTR_DELETE_USR", nullptr, 4}, {"FILEATTR_EXECUTE_USR", nullptr, 8}, {"FILEATTR_READ_GRP", nullptr, 512},
    {"FILEATTR_WRITE_GRP", nullptr, 1024}, {"FILEATTR_EXECUTE_GRP", nullptr, 2048},
    {"FILEATTR_READ_OTH", nullptr, 4096}, {"FILEATTR_WRITE_OTH", nullptr, 8192},
    {"FILEATTR_EXECUTE_OTH", nullptr, 16384}, {"FILEATTR_PURE", nullptr, 16}, {"FILEATTR_ARCHIVE", nullptr, 32},
    {"FILEATTR_SCRIPT", nullptr, 64}, {"FILEATTR_HIDDEN", nullptr, 128}, {"FILEATTR_SYSTEM", nullptr, 256},
    {"FILEATTR_READONLY", nullptr, 32768}, {"DOSTYPE_FILE", nullptr, 0}, {"DOSTYPE_DIRECTORY", nullptr, 1},
    {"SEEK_BEGINNING", nullptr, 1}, {"SEEK_CURRENT", nullptr, 0}, {"SEEK_END", nullptr, 2},
    {"COUNTFILES", nullptr, 0}, {"COUNTDIRECTORIES", nullptr, 1}, {"COUNTBOTH", nullptr, 2},
    {"COUNTSEPARATE", nullptr, 3}, {"STDIN", "::stdin", 0}, {"STDOUT", "::stdout", 0},
    {"STDERR", "::stderr", 0}, {"MEDIA_DOWNLOADS", "::downloads", 0}, {"MEDIA_IMAGES", "::images", 0},
    {"MEDIA_VIDEOS", "::videos", 0}, {"MEDIA_MUSIC", "::music", 0},
    {nullptr, nullptr, 0},
};

const lvConstantEntry *GetDosConstants() { return kDosConstants; }

// A metatable of the name whose "__index" is itself and "__gc" closes the userdata.
static void MakeCloseMetatable(lvState *L, const char *name, lvCommandFunction gc)
{
    NewNamedMetatable(L, name);
    PushString(L, "__index");
    // With the key on top the metatable is at -2. Its copy becomes the value, and the store then
    // finds the table at -3, the key at -2 and the value at -1.
    PushCopy(L, -2);
    SetTableValueRaw(L, -3);
    PushString(L, "__gc");
    PushNativeClosure(L, gc, 0);
    SetTableValueRaw(L, -3);
    // Drops the metatable, so the stack is as it was before the call.
    SetStackTop(L, -2);
}

int OpenDosLibrary(lvState *L)
{
    // Binds the references to this machine before any command can ask for them.
    DosRefOps(L);
    // The metatables come before the commands, so that a handle can have its closing function from
    // the first call on.
    MakeCloseMetatable(L, "FILE*", FileHandleGc);
    MakeCloseMetatable(L, "DIR*", DirHandleGc);
    if (int code = RegisterCommandTable(L, kDosCommands, "dos")) return code;
    // The type may be registered already when the library is opened again; it is then left as it
    // is.
    if (!FindObjectType(LV_FILE_OBJECT)) {
        if (int code = RegisterObjectType(LV_FILE_OBJECT, "Files", &GetDosFileState()->files, DosFileAttribute,
                                          nullptr, 0))
            return code;
    }
    if (!FindObjectType(LV_DIRECTORY_OBJECT)) {
        if (int code = RegisterObjectType(LV_DIRECTORY_OBJECT, "Directories", GetDirectoryHandleList(), DosDirectoryAttribute,
                                          nullptr, 0))
            return code;
    }
    return 0;
}

// The shut-down step: closes what the script left open and puts the library's modes back to their
// starting values. It does the same whatever "full" says.
void FreeDosObjects(lvState *L, int full)
{
    (void)full;
    // The handles and jobs may hold registry references, so the operations are bound to the
    // machine that is shutting down.
    const lvRefOps *ops = DosRefOps(L);
    // The run's last chance to write out its open files: bytes lost there fail the run.
    std::string lost;
    // A failed write is reported and does not end the function, because the directories, jobs and
    // modes below must be dealt with in any case.
    if (int code = FreeFileHandles(ops, &lost)) {
        // The message names the file when the engine could tell which one it was, and stays
        // general otherwise.
        std::string detail = lost.empty() ? "an open file could not be written whole at the end of the run"
                                          : "the file \"" + lost + "\" could not be written whole at the end of the run";
        ReportCloseStepFailure(code, detail.c_str());
    }
    FreeDirectoryHandles(ops);
    FreeRunJobs(ops);
    // These values outlive the script's objects, so without the reset a later run would start with
    // the modes of this one. Mode 0 is IO_BUFFERED.
    GetDosFileState()->ioMode = 0;
    GetDosFileState()->carriageReturn = 1;
    // The virtual file layer is told its mode separately, so it has to be reset along with the
    // library's own.
    SetVFileIOMode(0);
}

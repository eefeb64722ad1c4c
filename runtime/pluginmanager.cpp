// pluginmanager.cpp - the plug-in manager: the list of loaded plug-ins, loading by name
// and at start-up, RequirePlugin, registration of plug-in libraries and saver formats,
// the adapter chains behind adapter lists, hooks, plug-in event names, and shut-down.
//
// Dependencies: runtime/plugin.h, runtime/vdir.h, runtime/startup.h (hooks),
// runtime/errors.h, vm/lvvm.h. Limits: no locks (the thread that drives the script owns
// all of it); list elements of at most 255 bytes.
#include "runtime/errors.h"
#include "runtime/lists.h"
#include "base/lverrors.h"
#include "runtime/cmdsupport.h"
#include "runtime/plugin.h"
#include "runtime/pluginevents.h"
#include "runtime/startup.h"
#include "runtime/vdir.h"
#include "platform/lvplatform.h"
#include <cstdio>
#include <cstring>
#include <strings.h>

// The file layer's adapter records and the interface's carry the same bytes.
static_assert(sizeof(lvPluginStat) == sizeof(lvAdapterStat), "stat records differ");
// Equal sizes alone would not catch two members that had swapped places, so the offset of one
// member is checked as well. FillFileAdapter depends on this, because it casts function pointers
// that take one record type to pointers that take the other.
static_assert(offsetof(lvPluginStat, fullPath) == offsetof(lvAdapterStat, fullPath), "stat records differ");
static_assert(sizeof(lvPluginTag) == sizeof(lvAdapterTag), "tag records differ");
static_assert(offsetof(lvPluginTag, value) == offsetof(lvAdapterTag, value), "tag records differ");
// RegisterPluginLibraries hands a plug-in's command table to RegisterLibrary and
// RegisterCommandList by a plain pointer cast. Rows of a different size would make those calls
// step through the table at the wrong stride.
static_assert(sizeof(lvPluginCommand) == sizeof(lvCommandEntry), "command rows differ");
static_assert(sizeof(lvPluginConstant) == sizeof(lvConstantEntry), "constant rows differ");

// ============================================================================
// State
// ============================================================================

// One member of an adapter chain.
struct lvAdapterChainNode {
    // AddAdapterToChain does not set this for a new tail node and relies on AllocMemory returning
    // a zeroed block. The other lists built here do the same.
    lvAdapterChainNode *next;   // next member
    lvPluginRecord *record;     // the plug-in
};

// One hook.
struct lvPluginHook {
    lvPluginHook *next;   // next hook, creation order
    int type;             // 0..4
    intptr_t value;       // the value given when added
    void *userData;       // handed to the callback
    int disabled;         // skipped while set
    int mark;             // owner key: added during a load in progress
    // Stored untyped. RunPluginHooks picks the signature from the hook's type when it calls, so a
    // callback registered under the wrong type is called with the wrong arguments.
    void *callback;       // the callback of its type
};


#define LV_CHAIN_COUNT 10
// The position of a capability in this table is also its index in manager.chains. A new entry
// needs LV_CHAIN_COUNT raised and a case in AdapterFlagsWord; without the case its adapters have
// no flags word and FindChainAdapter applies no mode filter to them.
static const uint32_t chainCapabilities[LV_CHAIN_COUNT] = {PLUGINCAPS_IMAGE, PLUGINCAPS_ANIM, PLUGINCAPS_SOUND,
    PLUGINCAPS_VIDEO, PLUGINCAPS_FILEADAPTER, PLUGINCAPS_DIRADAPTER, PLUGINCAPS_NETWORKADAPTER, PLUGINCAPS_ICON,
    PLUGINCAPS_FONT, PLUGINCAPS_FILESYSADAPTER};

// Everything the manager keeps, in one record.
struct lvPluginManager {
    lvPluginNode *first;                        // loaded plug-ins, load order
    lvAdapterChainNode *chains[LV_CHAIN_COUNT]; // one chain per capability above
    lvPluginHook *hooks;                        // hooks, creation order
    lvPluginRecord *clipboard;                  // installed clipboard adapter
    lvPluginRecord *adapters[LV_ADAPTER_KINDS]; // installed display, requester, timer, IPC adapters
    // Decides in ListPluginDirs whether a search path is used as it is or gets "Plugins" appended,
    // so it has to be set before any directory is listed.
    int linked;                                 // the run is linked (plug-in directories)
    int announcedOnDemand;                      // the line end before on-demand loads was printed
    // Fallback for GetPluginScriptState while the start-up state holds no script state.
    // LoadPluginByName updates it when it is given a non-null state, and ClosePlugins clears it.
    lvState *state;                             // the last script state a load was given
};
static lvPluginManager manager;

lvState *GetPluginScriptState(void)
{
    // The start-up state wins over the remembered one, so a state set through SetPluginScriptState
    // shows here just while the start-up record has none.
    if (lvState *L = GetStartupState()->state) return L;
    return manager.state;
}

void SetPluginScriptState(lvState *L) { manager.state = L; }

static int Quiet(void) { return GetRuntimeSwitches()->quiet; }

static void Print(const char *text)
{
    if (!Quiet()) PrintDebugText(text);
}

static int ChainIndex(uint32_t capability)
{
    // Compares the whole value rather than testing bits, so the argument must equal one table
    // entry. A capability without a chain gives -1, which callers check before indexing
    // manager.chains.
    for (int i = 0; i < LV_CHAIN_COUNT; i++)
        if (chainCapabilities[i] == capability) return i;
    return -1;
}

static uint32_t *AdapterFlagsWord(lvPluginRecord *record, uint32_t capability)
{
    // Returns the address of the word instead of its value, so SetAdapterFlags can write through
    // the same lookup that FindChainAdapter reads through. A capability outside the switch gives
    // null.
    switch (capability) {
    case PLUGINCAPS_IMAGE: return &record->imageFlags;
    case PLUGINCAPS_ANIM: return &record->animFlags;
    case PLUGINCAPS_SOUND: return &record->soundFlags;
    case PLUGINCAPS_VIDEO: return &record->videoFlags;
    case PLUGINCAPS_FILEADAPTER: return &record->fileAdapterFlags;
    case PLUGINCAPS_DIRADAPTER: return &record->dirAdapterFlags;
    case PLUGINCAPS_NETWORKADAPTER: return &record->networkFlags;
    case PLUGINCAPS_ICON: return &record->iconFlags;
    case PLUGINCAPS_FONT: return &record->fontFlags;
    case PLUGINCAPS_FILESYSADAPTER: return &record->fileSysFlags;
    }
    return nullptr;
}

// ============================================================================
// Loaded plug-ins
// ============================================================================

lvPluginNode *GetFirstPluginNode(void) { return manager.first; }

lvPluginNode *FindPluginNode(const lvPluginRecord *record)
{
    // Matches by the address of the record, not by name. A record that is not in the list yet, for
    // instance while its file is still being loaded, gives null.
    for (lvPluginNode *node = manager.first; node; node = node->next)
        if (node->handle->record == record) return node;
    return nullptr;
}

// Length of a name without a trailing ".lvp" (any case).
static size_t BaseLength(const char *name)
{
    size_t length = std::strlen(name);
    // The length must exceed four, so a name that is just ".lvp" keeps its full length instead of
    // becoming empty.
    if (length > 4 && strcasecmp(name + length - 4, ".lvp") == 0) return length - 4;
    return length;
}

lvPluginNode *FindPluginByModuleName(const char *moduleName)
{
    // The suffix is dropped from the argument but not from the stored module name: "Foo.LVP" gives
    // length 3 and matches a module called "foo". The equal-length test keeps "foo" from matching
    // "foobar". No directory part is removed here, so a caller with a path passes it through
    // FindFilePart first.
    size_t length = BaseLength(moduleName);
    for (lvPluginNode *node = manager.first; node; node = node->next) {
        const char *module = node->handle->record->moduleName;
        if (module && std::strlen(module) == length && strncasecmp(module, moduleName, length) == 0) return node;
    }
    return nullptr;
}

static lvPluginNode *FindPluginByFileName(const char *fileName)
{
    // Compares the bare file name, suffix included and case ignored, against the name stored when
    // the plug-in was loaded. The directory plays no part, so the same file name in two
    // directories counts as one plug-in.
    for (lvPluginNode *node = manager.first; node; node = node->next)
        if (strcasecmp(node->fileName, fileName) == 0) return node;
    return nullptr;
}

// The file layer's view of a plug-in's file and directory slots.
static void FillFileAdapter(lvPluginNode *node)
{
    lvPluginRecord *r = node->handle->record;
    lvFileAdapter *a = &node->adapter;
    a->name = r->moduleName;
    // This is a copy, not a link to the record. SetAdapterFlags writes both once the node exists;
    // flags set earlier than that are picked up here, when AppendPluginNode fills the adapter.
    a->chunkSupport = r->fileAdapterFlags;
    // The casts in this function change the tag and stat record types in the parameter lists and
    // nothing else. The static_asserts at the top are what justify treating those records as the
    // same bytes.
    a->FOpen = (void *(*)(const char *, int, const lvAdapterTag *))r->FOpen;
    a->FClose = r->FClose;
    a->FRead = r->FRead;
    a->FWrite = r->FWrite;
    a->FSeek = r->FSeek;
    a->FGetC = r->FGetC;
    a->FPutC = r->FPutC;
    a->FFlush = r->FFlush;
    a->FEof = r->FEof;
    a->FStat = (int (*)(void *, lvAdapterStat *, const lvAdapterTag *))r->FStat;
    a->Stat = (int (*)(const char *, int, lvAdapterStat *, const lvAdapterTag *))r->Stat;
    a->OpenDir = (void *(*)(const char *, int, const lvAdapterTag *))r->OpenDir;
    a->CloseDir = r->CloseDir;
    a->NextDirEntry = (int (*)(void *, lvAdapterStat *, const lvAdapterTag *))r->NextDirEntry;
    a->StatDir = (int (*)(void *, int, lvAdapterStat *, const lvAdapterTag *))r->StatDir;
}

static int AppendPluginNode(uint32_t capabilities, lvPluginHandle *handle, const char *path, lvPluginNode **out)
{
    // On ERR_MEM the handle still belongs to the caller, which has to unload it. On success the
    // node holds it until ClosePlugins.
    lvPluginNode *node = (lvPluginNode *)AllocMemory(sizeof(lvPluginNode), 1);
    if (!node) return ERR_MEM;
    node->capabilities = capabilities;
    node->handle = handle;
    // The bare name is what the duplicate check in LoadPluginByName compares with, while the full
    // path is kept separately.
    CopyStrBounded(node->fileName, sizeof node->fileName, FindFilePart(path));
    CopyStrBounded(node->path, sizeof node->path, path);
    FillFileAdapter(node);
    // Appending at the tail keeps load order, which decides which plug-in FindSaverPlugin and the
    // name lookups reach first.
    lvPluginNode **tail = &manager.first;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    *out = node;
    return 0;
}

// ============================================================================
// Registration of libraries and saver formats
// ============================================================================

// Enumerates a saver's formats twice (count, then fill) and defines one constant per
// format: prefix + name = format id.
static int RegisterFormatIds(lvState *L, const char *prefix, lvRegisterSaverFunction registerSaver,
                             lvPluginSaverFormat **listOut, uint32_t moreBit)
{
    lvPluginSaverFormat item;
    int count = 0;
    size_t textBytes = 0;
    // The saver gets the same item on each call of a pass, so whatever it leaves there carries
    // over to the next call. Both passes begin with a zeroed item so that the second one
    // enumerates from the same starting point as the first.
    std::memset(&item, 0, sizeof item);
    do {
        registerSaver(&item);
        // A first answer with neither id nor name means the saver has no formats. The list then
        // holds just its terminator.
        if (item.formatId == 0 && !item.name) break;
        count++;
        // Room for the prefix, the name and the closing zero of each constant. With the prefix
        // "imgfmt_" and a format called "ABC" that is 7 + 3 + 1 = 11 bytes.
        textBytes += std::strlen(prefix) + (item.name ? std::strlen(item.name) : 0) + 1;
    } while ((item.flags & moreBit) && count < 4096);

    // One block holds the entries, a zeroed end entry and behind them the text, so a single
    // FreeMemory in ClosePlugins releases it all. FindSaverPlugin stops at the end entry because
    // its formatId is 0.
    lvPluginSaverFormat *list = (lvPluginSaverFormat *)AllocMemory(sizeof(lvPluginSaverFormat) * (count + 1) + textBytes, 1);
    lvConstantEntry *constants = (lvConstantEntry *)AllocMemory(sizeof(lvConstantEntry) * (count + 1), 1);
    if (!list || !constants) {
        FreeMemory(list);
        FreeMemory(constants);
        return ERR_MEM;
    }
    char *text = (char *)(list + count + 1);
    std::memset(&item, 0, sizeof item);
    for (int i = 0; i < count; i++) {
        registerSaver(&item);
        // The "more" bit just steers the enumeration and is left out of the stored flags.
        list[i].flags = item.flags & ~moreBit;
        list[i].formatId = item.formatId;
        std::snprintf(text, textBytes, "%s%s", prefix, item.name ? item.name : "");
        // The stored format name points past the prefix into the same text that the constant uses,
        // so "imgfmt_ABC" serves as the constant name and "ABC" as the format name without a
        // second copy.
        list[i].name = text + std::strlen(prefix);
        constants[i].name = text;
        constants[i].number = item.formatId;
        size_t used = std::strlen(text) + 1;
        text += used;
        textBytes -= used;
    }
    // Without a script state the constants are left out, but the format list is still built, so
    // FindSaverPlugin can find the plug-in.
    if (L && count) DefineConstants(L, "plugin", constants, 0);
    FreeMemory(constants);
    // Replaces a list from an earlier registration instead of leaking it. The new list is complete
    // by now, so a failed allocation above leaves the old one in place.
    FreeMemory(*listOut);
    *listOut = list;
    return 0;
}

// Can be called again for the same plug-in: commands, constants and the library start each have
// their own flag in the record, so a later call with other load flags adds just what is still
// missing. It runs from RegisterPluginExtras at load time or from RequirePluginByName.
int RegisterPluginLibraries(lvState *L, lvPluginNode *node, int loadFlags)
{
    lvPluginRecord *r = node->handle->record;
    if (r->libraryInitialised && r->commandsRegistered && r->constantsRegistered) return 0;
    // A plug-in without GetLibraryCount is treated as having one library. Where SetCurrentLibrary
    // exists it must run before the three getters, because they take no index and answer for the
    // current library.
    int count = r->GetLibraryCount ? r->GetLibraryCount() : 1;
    int registered = 0;
    for (int index = 0; index < count; index++) {
        if (r->SetCurrentLibrary) r->SetCurrentLibrary(index);
        const char *base = r->GetBaseTable();
        const lvPluginCommand *commands = r->GetCommands();
        const lvPluginConstant *constants = r->GetConstants();
        int top = GetStackTop(L);
        if ((loadFlags & LV_PLF_COMMANDS) && commands && !r->commandsRegistered) {
            size_t baseLength = base ? std::strlen(base) : 0;
            // A base name ending in a colon selects methods on a named metatable instead of
            // functions in a library table. For module "foo" and base "bar:" the metatable is
            // called "foo.lvp.bar", the colon being cut off by the length baseLength - 1.
            if (baseLength && base[baseLength - 1] == ':') {
                if (baseLength > 63) return ERR_INTERNAL;
                char metaName[LV_PATH_SIZE];
                std::snprintf(metaName, sizeof metaName, "%s.lvp.%.*s", r->moduleName, (int)baseLength - 1, base);
                int upvalues = r->PushUpvalues ? r->PushUpvalues(L) : 0;
                NewNamedMetatable(L, metaName);
                // Setting __index to the metatable itself lets objects that carry it find the
                // methods stored in it below.
                PushString(L, "__index");
                PushCopy(L, -2);
                SetTableValueRaw(L, -3);
                for (const lvPluginCommand *c = commands; c->name; c++) {
                    // A row may have a name but no function. It is passed over here, and the table
                    // ends at the first row without a name.
                    if (!c->func) continue;
                    char lower[128];
                    CopyStrBounded(lower, sizeof lower, c->name);
                    // Methods are stored under lower-case names. The conversion handles A to Z by
                    // hand, so the current locale has no influence on the result.
                    for (char *p = lower; *p; p++)
                        if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
                    PushString(L, lower);
                    // The stack holds the upvalues, the metatable and the method name. With two
                    // upvalues the first one sits at index -4; once it is copied the second has
                    // moved to -4, so a constant index copies them in order. The originals stay
                    // below for the next method.
                    for (int i = 0; i < upvalues; i++) PushCopy(L, -(upvalues + 2));
                    PushNativeClosure(L, c->func, upvalues);
                    SetTableValueRaw(L, -3);
                }
            } else {
                const char *libName = baseLength ? base : nullptr;
                // With no base name the commands go into the globals. That table is pushed before
                // the upvalues so that they end up on top of it for RegisterLibrary, which then
                // gets a null library name.
                if (!libName) PushCopy(L, LV_GLOBALSINDEX);
                int upvalues = r->PushUpvalues ? r->PushUpvalues(L) : 0;
                RegisterLibrary(L, libName, (const lvCommandEntry *)commands, upvalues);
            }
            // Error reports name a plug-in's commands as the plug-in spells them.
            if (int code = RegisterCommandList((const lvCommandEntry *)commands, r->moduleName)) return code;
            // Drops what this library left on the stack, such as the metatable, the upvalues and
            // the globals table, so the next index starts from the same height.
            SetStackTop(L, top);
            registered = 1;
        }
        if ((loadFlags & LV_PLF_CONSTANTS) && constants && !r->constantsRegistered) {
            DefineConstants(L, base, (const lvConstantEntry *)constants, 0);
            registered = 1;
        }
    }
    // The record's flags are set after the loop, not inside it. Setting them at the first library
    // would make the tests above skip the commands and constants of the remaining ones.
    if (registered) {
        if (loadFlags & LV_PLF_COMMANDS) r->commandsRegistered = 1;
        if (loadFlags & LV_PLF_CONSTANTS) r->constantsRegistered = 1;
    }
    if ((loadFlags & LV_PLF_COMMANDS) && !r->libraryInitialised) {
        int top = GetStackTop(L);
        // Set before the call, so a nested require of the same plug-in from inside InitLibrary
        // does not start it a second time. A failed start is therefore not repeated either, and
        // FreePluginLibraries still calls FreeLibrary for it.
        r->libraryInitialised = 1;
        int code = r->InitLibrary(L);
        SetStackTop(L, top);
        return code;
    }
    return 0;
}

// Libraries (unless deferred) and saver formats of a freshly loaded plug-in.
static int RegisterPluginExtras(lvState *L, lvPluginNode *node, int loadFlags)
{
    lvPluginRecord *r = node->handle->record;
    // Bit 2 of extensions[1] defers the library: RequirePluginByName registers it when a script
    // asks for the plug-in. Saver formats below are registered in either case. Without a script
    // state there is nothing to register commands in, so the library step is skipped.
    if ((r->capabilities & PLUGINCAPS_LIBRARY) && !(r->extensions[1] & 2) && L) {
        if (int code = RegisterPluginLibraries(L, node, loadFlags)) return code;
    }
    if (r->capabilities & PLUGINCAPS_SAVEIMAGE)
        if (int code = RegisterFormatIds(L, "imgfmt_", r->RegisterImageSaver, &r->imageSavers, LVP_SAVEIMAGE_MORE))
            return code;
    if (r->capabilities & PLUGINCAPS_SAVEANIM)
        if (int code = RegisterFormatIds(L, "anmfmt_", r->RegisterAnimSaver, &r->animSavers, LVP_SAVEANIM_MORE))
            return code;
    if (r->capabilities & PLUGINCAPS_SAVESAMPLE)
        if (int code = RegisterFormatIds(L, "sndfmt_", r->RegisterSampleSaver, &r->sampleSavers, LVP_SAVESAMPLE_MORE))
            return code;
    if (r->capabilities & PLUGINCAPS_SAVEICON)
        if (int code = RegisterFormatIds(L, "icnfmt_", r->RegisterIconSaver, &r->iconSavers, LVP_SAVEICON_MORE))
            return code;
    return 0;
}

// ============================================================================
// Loading
// ============================================================================

static int EndsWithLvp(const char *name)
{
    size_t length = std::strlen(name);
    return length > 4 && strcasecmp(name + length - 4, ".lvp") == 0;
}

static int IsReadable(const char *path)
{
    // Opens through the "inbuilt" adapter, so the search for a plug-in file does not go through
    // the adapters of plug-ins that are already loaded.
    lvVFile *file = OpenVFile(path, LV_VF_READ, "inbuilt", nullptr);
    if (!file) return 0;
    CloseVFile(file);
    return 1;
}

// Searches for the file if no directory is given, loads it, appends its node and registers its
// extras. The output node is set as soon as the plug-in is in the list, so an error together with
// a non-null node means that it loaded but its registration failed; RequirePluginByName tells the
// two cases apart this way. Failure text is left to the callers.
int LoadPluginByName(lvState *L, const char *name, int loadFlags, lvPluginNode **nodeOut)
{
    if (nodeOut) *nodeOut = nullptr;
    if (L) manager.state = L;
    const char *filePart = FindFilePart(name);
    // A file name that is already loaded counts as success and returns the existing node. Its
    // libraries and formats are not registered again here.
    if (lvPluginNode *loaded = FindPluginByFileName(filePart)) {
        if (nodeOut) *nodeOut = loaded;
        return 0;
    }
    char line[LV_PATH_SIZE + 32];
    std::snprintf(line, sizeof line, "Loading plugin %s", filePart);
    Print(line);

    char path[LV_PATH_SIZE];
    // FindFilePart returns the start of the string when there is no directory part. A name with a
    // directory is used exactly as given, without a search and without adding a suffix.
    if (filePart != name) {
        CopyStrBounded(path, sizeof path, name);
    } else {
        path[0] = 0;
        char **dirs = nullptr;
        int count = 0;
        if (int code = ListPluginDirs(&dirs, &count)) return code;
        for (int i = 0; i < count && !path[0]; i++) {
            // Both spellings are tried in one directory before the next directory is looked at:
            // for "foo" first "foo.lvp", then "_foo.lvp". ScanPluginDir passes over names with a
            // leading underscore, so this is how such a plug-in is reached by its plain name.
            for (int underscore = 0; underscore < 2 && !path[0]; underscore++) {
                char candidate[LV_PATH_SIZE];
                CopyStrBounded(candidate, sizeof candidate, dirs[i]);
                char part[LV_PATH_SIZE];
                std::snprintf(part, sizeof part, "%s%s%s", underscore ? "_" : "", name, EndsWithLvp(name) ? "" : ".lvp");
                AppendPathPart(candidate, part, sizeof candidate);
                if (IsReadable(candidate)) CopyStrBounded(path, sizeof path, candidate);
            }
        }
        FreePluginDirs(dirs, count);
        if (!path[0]) {
            SetErrorStringArg(filePart);
            return ERR_LOADPLUGIN;
        }
    }
    uint32_t capabilities = 0;
    lvPluginHandle *handle = nullptr;
    if (int code = LoadPluginFile(path, &capabilities, &handle)) return code;
    lvPluginNode *node = nullptr;
    if (int code = AppendPluginNode(capabilities, handle, path, &node)) {
        // Loading may already have put the record into adapter chains. Those members have to go
        // before the handle is unloaded, or the chains would point at a record that no longer
        // exists.
        RemoveAdapterFromChain(handle->record, 0);
        UnloadPluginHandle(handle);
        return code;
    }
    if (nodeOut) *nodeOut = node;
    if (int code = RegisterPluginExtras(L, node, loadFlags)) return code;
    Print("done\n");
    return 0;
}

static int RequireFailure(const char *name, int version, int revision, int loadFlags)
{
    // LV_PLF_MISSINGOK turns the failure into success. This covers a version that is too low as
    // well as a missing plug-in, since both end up here.
    if (loadFlags & LV_PLF_MISSINGOK) return 0;
    char text[LV_PATH_SIZE];
    size_t length = BaseLength(FindFilePart(name));
    // The error argument is rebuilt with one suffix however the name was written: "foo" or
    // "foo.lvp" with version 1 and revision 2 gives "foo.lvp 1.2". With both numbers zero it is
    // just "foo.lvp".
    if (version || revision)
        std::snprintf(text, sizeof text, "%.*s.lvp %d.%d", (int)length, FindFilePart(name), version, revision);
    else
        std::snprintf(text, sizeof text, "%.*s.lvp", (int)length, FindFilePart(name));
    SetErrorStringArg(text);
    return ERR_REQUIREPLUGIN;
}

// Finds or loads the plug-in, checks its version, registers a library that is still outstanding
// and then calls RequirePlugin at most once per node. Success does not prove that the plug-in is
// there: with the optional or missing-OK flags a missing one also returns 0, and wordOut is then
// left untouched.
int RequirePluginByName(lvState *L, const char *name, int version, int revision, int loadFlags,
                        const void *userTags, uint32_t *wordOut)
{
    lvPluginNode *node = FindPluginByModuleName(FindFilePart(name));
    if (!node) {
        // With both flags set, the caller just wants to use the plug-in if it is there already, so
        // nothing is loaded and no error argument is set.
        if ((loadFlags & LV_PLF_OPTIONAL) && (loadFlags & LV_PLF_ONLYLOADED)) return 0;
        if (loadFlags & LV_PLF_NOLOAD) return RequireFailure(name, version, revision, loadFlags);
        // Prints one line end before the first on-demand load, to separate it from the script's
        // own output. ClosePlugins resets the flag.
        if (!manager.announcedOnDemand) {
            manager.announcedOnDemand = 1;
            Print("\n");
        }
        char file[LV_PATH_SIZE];
        std::snprintf(file, sizeof file, "%s%s", name, EndsWithLvp(name) ? "" : ".lvp");
        int code = LoadPluginByName(L, file, loadFlags, &node);
        if (code) {
            Print("failed\n");
            if (loadFlags & LV_PLF_OPTIONAL) return 0;
            // A plug-in that loaded but whose library failed to start stays loaded.
            if (!node) return RequireFailure(name, version, revision, loadFlags);
            return code;
        }
        // The load above has already registered a library that is not deferred. This flag keeps
        // the code below from going through the registration again.
        loadFlags |= LV_PLF_FRESH;
    }
    lvPluginRecord *r = node->handle->record;
    // The revision counts just when the versions are equal. Asking for 1.5 accepts 1.5 and 2.0 but
    // refuses 1.4.
    if ((int)r->version < version || ((int)r->version == version && (int)r->revision < revision))
        return RequireFailure(name, version, revision, loadFlags);
    if (r->capabilities & PLUGINCAPS_LIBRARY) {
        if (r->extensions[1] & 2) {
            // A deferred library was left out at load time, so its constants are requested here
            // whatever flags the caller passed. The flags in the record make this harmless on
            // later requires.
            if (int code = RegisterPluginLibraries(L, node, loadFlags | LV_PLF_CONSTANTS)) return code;
        } else if (!(loadFlags & LV_PLF_FRESH)) {
            if (int code = RegisterPluginLibraries(L, node, loadFlags)) return code;
        }
    }
    if (loadFlags & LV_PLF_NOREQUIRE) return 0;
    // File and directory adapters still get their RequirePlugin call when LV_PLF_NOLOAD is set;
    // other plug-ins are left alone in that case.
    int adapter = (r->capabilities & (PLUGINCAPS_FILEADAPTER | PLUGINCAPS_DIRADAPTER)) != 0;
    if ((r->capabilities & PLUGINCAPS_REQUIRE) && !(loadFlags & LV_PLF_SKIPREQUIRE) &&
        (!(loadFlags & LV_PLF_NOLOAD) || adapter) && !node->required) {
        // Room for two optional tags and the end tag. Tag 1 carries the address for the result
        // word and tag 2 the user tags; a null pointer is left out and the end tag moves up.
        lvPluginTag tags[3];
        int n = 0;
        if (wordOut) tags[n++] = {1, (intptr_t)wordOut};
        if (userTags) tags[n++] = {2, (intptr_t)userTags};
        tags[n] = {0, 0};
        // Both marks are set before the call and stay set if it fails, so RequirePlugin is not
        // repeated. The one in the record also matters to FindChainAdapter, which then stops
        // passing over the adapter because of its flags word.
        node->required = 1;
        r->required = 1;
        return r->RequirePlugin(L, version, revision, 0, tags);
    }
    return 0;
}

// ============================================================================
// Plug-in directories and scans
// ============================================================================

void SetPluginRunLinked(int linked) { manager.linked = linked; }

// Builds one path per search path, in the same order. On success the caller owns the array and
// releases it with FreePluginDirs; on failure neither output is written.
int ListPluginDirs(char ***dirsOut, int *countOut)
{
    int count = 0;
    for (lvSearchPath *p = GetSearchPaths(); p; p = p->next) count++;
    // At least one slot is allocated, so an empty search path list does not ask for zero bytes,
    // whose null result could be taken for lack of memory.
    char **dirs = (char **)AllocMemory(sizeof(char *) * (count ? count : 1), 1);
    if (!dirs) return ERR_MEM;
    int i = 0;
    for (lvSearchPath *p = GetSearchPaths(); p; p = p->next, i++) {
        dirs[i] = (char *)AllocMemory(LV_PATH_SIZE, 1);
        if (!dirs[i]) {
            // Just the first i entries have been allocated at this point, so that is the count
            // passed on.
            FreePluginDirs(dirs, i);
            return ERR_MEM;
        }
        CopyStrBounded(dirs[i], LV_PATH_SIZE, p->path);
        if (!manager.linked) AppendPathPart(dirs[i], "Plugins", LV_PATH_SIZE);
    }
    *dirsOut = dirs;
    *countOut = count;
    return 0;
}

void FreePluginDirs(char **dirs, int count)
{
    if (!dirs) return;
    for (int i = 0; i < count; i++) FreeMemory(dirs[i]);
    FreeMemory(dirs);
}

// The skip list: NUL-separated elements ended by an empty one.
static int SkipListHolds(const char *skipList, const char *fileName)
{
    for (const char *e = skipList; e && *e; e += std::strlen(e) + 1) {
        // An element that starts with an asterisk excludes the whole directory listing. Other
        // elements must match the full file name without regard to case, and "foo" stands for
        // "foo.lvp".
        if (e[0] == '*') return 1;
        char element[LV_PATH_SIZE];
        std::snprintf(element, sizeof element, "%s%s", e, EndsWithLvp(e) ? "" : ".lvp");
        if (strcasecmp(element, fileName) == 0) return 1;
    }
    return 0;
}

// Loads the plug-ins of one directory in the order in which the directory lists them. A plug-in
// that fails is reported and the scan goes on; a directory that cannot be opened is passed over
// silently.
void ScanPluginDir(lvState *L, const char *skipList, const char *directory)
{
    lvVDir *dir = OpenVDir(directory, LV_VD_READ | LV_VD_DIRSONLY, "inbuilt", nullptr);
    if (!dir) return;
    int restarted = 0;
    if (StartVDirScan(dir, &restarted) != 0) {
        CloseVDir(dir);
        return;
    }
    // Names are gathered first: loading may use the file layer's static buffers.
    struct lvName {
        lvName *next;               // next name
        char text[256];             // file name
    };
    lvName *names = nullptr, **tail = &names;
    const char *name = nullptr;
    int isDirectory = 0;
    while (NextVDirEntry(dir, restarted, &name, &isDirectory, nullptr)) {
        // The value from StartVDirScan is meant for the first entry, so later calls pass 0.
        restarted = 0;
        // Names that would not fit the 256-byte field are skipped rather than cut, since a cut
        // name would point to a different file.
        if (isDirectory || !EndsWithLvp(name) || std::strlen(name) >= 256) continue;
        if (name[0] == '_' || SkipListHolds(skipList, name)) continue;
        lvName *n = (lvName *)AllocMemory(sizeof(lvName), 1);
        // When memory runs out the gathering ends early, but the names collected so far are still
        // loaded and freed below.
        if (!n) break;
        CopyStrBounded(n->text, sizeof n->text, name);
        *tail = n;
        tail = &n->next;
    }
    CloseVDir(dir);
    while (lvName *n = names) {
        // The list moves on and the entry is freed before the load starts, because the path
        // already holds its own copy of the name.
        names = n->next;
        char path[LV_PATH_SIZE];
        CopyStrBounded(path, sizeof path, directory);
        AppendPathPart(path, n->text, sizeof path);
        FreeMemory(n);
        if (int code = LoadPluginByName(L, path, LV_PLF_COMMANDS | LV_PLF_CONSTANTS, nullptr)) {
            char text[1024], line[1100];
            GetErrorText(code, text, sizeof text);
            std::snprintf(line, sizeof line, "failed\n(Reason: %s)\n", text);
            Print(line);
        }
    }
}

int LoadPluginsFromTempDir(lvState *L, const lvRuntimeConfig *config, const char *directory)
{
    // A null or empty directory means there is nothing to scan. Failures inside the scan are
    // printed there, so this function returns 0 either way.
    if (directory && directory[0]) ScanPluginDir(L, config ? config->skipPluginList : nullptr, directory);
    return 0;
}

// Reads a list separated by bars and stops at the first mandatory plug-in that fails. In
// "foo|?bar" a missing foo ends start-up with its error, while a missing bar is just reported.
int LoadRequiredPlugins(lvState *L, const lvRuntimeConfig *config)
{
    const char *list = config->requiredPlugins;
    while (*list) {
        const char *bar = std::strchr(list, '|');
        size_t length = bar ? (size_t)(bar - list) : std::strlen(list);
        char element[LV_PATH_SIZE];
        std::snprintf(element, sizeof element, "%.*s", (int)length, list);
        // Steps over the element and its bar if there is one. For "foo|?bar" the length is 3 and
        // the list moves on by 4 to "?bar"; after that it reaches the closing zero and the loop
        // ends.
        list += length + (bar ? 1 : 0);
        int optional = element[0] == '?';
        // The flag is 0 or 1 and doubles as the offset that skips the question mark. Empty
        // elements, as in "a||b", are passed over by the next line.
        const char *name = element + optional;
        if (!name[0]) continue;
        if (int code = LoadPluginByName(L, name, LV_PLF_COMMANDS | LV_PLF_CONSTANTS, nullptr)) {
            Print("failed\n");
            if (!optional) return code;
        }
    }
    return 0;
}

int LoadPluginsFromSearchPaths(lvState *L, const lvRuntimeConfig *config)
{
    char **dirs = nullptr;
    int count = 0;
    if (int code = ListPluginDirs(&dirs, &count)) return code;
    for (int i = 0; i < count; i++) ScanPluginDir(L, config->skipPluginList, dirs[i]);
    FreePluginDirs(dirs, count);
    return 0;
}

int LoadStartupPlugins(lvState *L, lvRuntimeConfig *config, const char *directory)
{
    // The given directory is scanned first, so its plug-ins win: LoadPluginByName treats a later
    // file of the same name from the search paths as already loaded.
    if (int code = LoadPluginsFromTempDir(L, config, directory)) return code;
    if (!config->loadAllPlugins) return LoadRequiredPlugins(L, config);
    return LoadPluginsFromSearchPaths(L, config);
}

// ============================================================================
// Adapter chains and scans
// ============================================================================

static lvAdapterChainNode *FindChainNode(int index, const lvPluginRecord *record)
{
    for (lvAdapterChainNode *n = manager.chains[index]; n; n = n->next)
        if (n->record == record) return n;
    return nullptr;
}

int AddAdapterToChain(lvPluginRecord *record, uint32_t capability)
{
    int index = ChainIndex(capability);
    if (index < 0) return ERR_WRONGUSAGE;
    // Adding a record twice is a success without effect, so a scan does not offer the same adapter
    // twice.
    if (FindChainNode(index, record)) return 0;
    lvAdapterChainNode *node = (lvAdapterChainNode *)AllocMemory(sizeof(lvAdapterChainNode), 1);
    if (!node) return ERR_MEM;
    node->record = record;
    // New members go to the end, which makes the order of adding the order in which a scan offers
    // the adapters.
    lvAdapterChainNode **tail = &manager.chains[index];
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return 0;
}

// Capability 0 removes the record from every chain.
int RemoveAdapterFromChain(lvPluginRecord *record, uint32_t capability)
{
    int removed = 0;
    for (int i = 0; i < LV_CHAIN_COUNT; i++) {
        if (capability && chainCapabilities[i] != capability) continue;
        for (lvAdapterChainNode **p = &manager.chains[i]; *p;) {
            if ((*p)->record == record) {
                lvAdapterChainNode *gone = *p;
                *p = gone->next;
                // Node memory is released at once, so a scan that still holds this member in its
                // internal field must not be continued afterwards.
                FreeMemory(gone);
                removed = 1;
            } else {
                p = &(*p)->next;
            }
        }
    }
    return removed;
}

void SetAdapterFlags(lvPluginRecord *record, uint32_t capability, uint32_t word)
{
    if (uint32_t *flags = AdapterFlagsWord(record, capability)) {
        *flags = word;
        // The node's adapter holds its own copy of this word for the file layer, and it has to
        // follow the record. No node yet is fine, since FillFileAdapter will copy the new value
        // later.
        if (capability == PLUGINCAPS_FILEADAPTER)
            if (lvPluginNode *node = FindPluginNode(record)) node->adapter.chunkSupport = word;
    }
}

int IsBuiltinAdapterName(const char *name)
{
    return !name || !name[0] || !strcasecmp(name, "default") || !strcasecmp(name, "inbuilt") ||
           !strcasecmp(name, "native");
}

static int IsDefaultList(const char *list) { return !list || !list[0] || !strcasecmp(list, "default"); }

// Tells whether an adapter list admits a name. Keywords must equal an element in full, but for a
// plug-in an element may be just the beginning of its name: "foo" admits "foobar". With
// pluginMatches set, the element "plugin" admits any plug-in; FindChainAdapter passes 0 to ask
// whether the plug-in was meant by name. A default list admits everything.
int PluginAdapterListAccepts(const char *list, const char *name, int pluginMatches)
{
    if (IsDefaultList(list)) return 1;
    int keyword = !strcasecmp(name, "native") || !strcasecmp(name, "inbuilt") || !strcasecmp(name, "plugin");
    size_t nameLength = std::strlen(name);
    for (const char *e = list; *e;) {
        const char *bar = std::strchr(e, '|');
        size_t length = bar ? (size_t)(bar - e) : std::strlen(e);
        if (keyword) {
            if (length == nameLength && strncasecmp(e, name, length) == 0) return 1;
        } else {
            // The length test rejects empty elements, which would otherwise be a prefix of every
            // name, and elements longer than the name.
            if (length && length <= nameLength && strncasecmp(e, name, length) == 0) return 1;
            if (pluginMatches && length == 6 && strncasecmp(e, "plugin", 6) == 0) return 1;
        }
        e += length + (bar ? 1 : 0);
    }
    return 0;
}

// An element naming a loaded plug-in with the capability joins the chain by name.
static void AddNamedAdapterToChain(const char *element, uint32_t capability)
{
    // The three keywords never name a plug-in here, even if a loaded module happens to be called
    // that.
    if (!strcasecmp(element, "plugin") || !strcasecmp(element, "native") || !strcasecmp(element, "inbuilt")) return;
    lvPluginNode *node = FindPluginByModuleName(element);
    if (!node) return;
    lvPluginRecord *r = node->handle->record;
    if (r->disabled || !(r->capabilities & capability)) return;
    int index = ChainIndex(capability);
    if (index < 0 || FindChainNode(index, r)) return;
    // The mark is set just when this call created the membership. A plug-in that joined the chain
    // on its own keeps its place among those the general "plugin" element offers.
    if (AddAdapterToChain(r, capability) == 0) r->addedByName = 1;
}

// The first member from node on that the element admits; *after gets its successor.
static lvAdapterChainNode *FindChainAdapter(lvAdapterChainNode *node, const char *element, lvAdapterScan *scan)
{
    for (; node; node = node->next) {
        lvPluginRecord *r = node->record;
        if (r->disabled) continue;
        uint32_t *flags = AdapterFlagsWord(r, scan->capability);
        // An adapter whose flags word shares a bit with the scan's mode stays hidden until the
        // plug-in has been required.
        if (flags && (*flags & (uint32_t)scan->mode) && !r->required) continue;
        if (!PluginAdapterListAccepts(element, r->moduleName, 1)) continue;
        // A member that got into the chain because some list named it is not offered for the
        // general "plugin" element, unless the scan asks for any member. Otherwise one call that
        // names a plug-in would change what later scans find.
        if (!scan->anyMember && r->addedByName && !PluginAdapterListAccepts(element, r->moduleName, 0)) continue;
        return node;
    }
    return nullptr;
}

static const char defaultAdapterList[] = "plugin|inbuilt|native";

// Clears the whole scan record, so a caller that wants anyMember has to set it after this call.
// The list is not copied and must stay valid until the scan has ended.
void PluginBeginAdapterScan(lvAdapterScan *scan, const char *list, uint32_t capability, int mode)
{
    std::memset(scan, 0, sizeof *scan);
    scan->capability = capability;
    scan->mode = mode;
    scan->cursor = IsDefaultList(list) ? defaultAdapterList : list;
}

static const lvFileAdapter *AdapterOfRecord(lvPluginRecord *record)
{
    lvPluginNode *node = FindPluginNode(record);
    return node ? &node->adapter : nullptr;
}

// Returns 3 with current and record set for a plug-in, 1 for the inbuilt adapter, 2 for the native
// one and 0 at the end. With the default list and two suitable plug-ins the answers are 3, 3, 1,
// 2, 0: the first call leaves the second plug-in in scan->internal, the second call takes it from
// there, and the cursor then moves on to the other elements.
int PluginNextAdapter(lvAdapterScan *scan)
{
    int index = ChainIndex(scan->capability);
    // A "plugin" element stands for several adapters, so the rest of the chain is worked off
    // before the cursor moves. When no further member fits, control falls through to the next list
    // element.
    if (scan->internal) {
        lvAdapterChainNode *found = FindChainAdapter((lvAdapterChainNode *)scan->internal, "plugin", scan);
        scan->internal = found ? found->next : nullptr;
        if (found && (scan->current = AdapterOfRecord(found->record))) return scan->record = found->record, 3;
    }
    while (scan->cursor && *scan->cursor) {
        const char *bar = std::strchr(scan->cursor, '|');
        size_t length = bar ? (size_t)(bar - scan->cursor) : std::strlen(scan->cursor);
        char element[256];
        std::snprintf(element, sizeof element, "%.*s", (int)(length < 255 ? length : 255), scan->cursor);
        scan->cursor += length + (bar ? 1 : 0);
        if (!strcasecmp(element, "inbuilt")) return 1;
        if (!strcasecmp(element, "native")) return 2;
        // A capability without a chain can still yield the inbuilt and native answers above, but
        // no plug-in.
        if (!element[0] || index < 0) continue;
        AddNamedAdapterToChain(element, scan->capability);
        lvAdapterChainNode *found = FindChainAdapter(manager.chains[index], element, scan);
        if (!found) continue;
        // Just the general element continues along the chain. An element that names a plug-in
        // gives its first match and no more.
        if (!strcasecmp(element, "plugin")) scan->internal = found->next;
        if ((scan->current = AdapterOfRecord(found->record))) return scan->record = found->record, 3;
    }
    return 0;
}

// The first enabled plug-in in load order wins when two of them offer the same format id. The
// index written to indexOut refers to that plug-in's own format list and stays untouched when
// nothing is found.
lvPluginRecord *FindSaverPlugin(int formatId, uint32_t saverCapability, int *indexOut)
{
    for (lvPluginNode *node = manager.first; node; node = node->next) {
        lvPluginRecord *r = node->handle->record;
        if (!(r->capabilities & saverCapability) || r->disabled) continue;
        lvPluginSaverFormat *list = saverCapability == PLUGINCAPS_SAVEIMAGE  ? r->imageSavers
                                    : saverCapability == PLUGINCAPS_SAVEANIM ? r->animSavers
                                    : saverCapability == PLUGINCAPS_SAVESAMPLE ? r->sampleSavers
                                    : saverCapability == PLUGINCAPS_SAVEICON ? r->iconSavers
                                                                             : nullptr;
        for (int i = 0; list && list[i].formatId; i++) {
            if (list[i].formatId == formatId) {
                if (indexOut) *indexOut = i;
                return r;
            }
        }
    }
    return nullptr;
}

// ============================================================================
// Hooks
// ============================================================================

lvPluginHook *AddPluginHook(int type, void *callback, void *userData, intptr_t value)
{
    if (type < 0 || type > 4) return nullptr;
    lvPluginHook *hook = (lvPluginHook *)AllocMemory(sizeof(lvPluginHook), 1);
    if (!hook) return nullptr;
    hook->type = type;
    hook->callback = callback;
    hook->userData = userData;
    hook->value = value;
    // Hooks are called in the order in which they were added, because RunPluginHooks walks the
    // list from its head.
    lvPluginHook **tail = &manager.hooks;
    while (*tail) tail = &(*tail)->next;
    *tail = hook;
    return hook;
}

void SetPluginHookDisabled(lvPluginHook *hook, int flag)
{
    if (hook) hook->disabled = flag;
}

void RemovePluginHook(lvPluginHook *hook)
{
    // Searches for the pointer before touching it, so null or a hook that has already left the
    // list has no effect.
    for (lvPluginHook **p = &manager.hooks; *p; p = &(*p)->next) {
        if (*p == hook) {
            *p = hook->next;
            FreeMemory(hook);
            return;
        }
    }
}

// Type 1 hooks can stop the run: the first non-zero code is returned and later hooks are not
// called. Type 3 hooks get b and are called once, type 4 hooks get both arguments. Hooks of type 0
// or 2 are stored and counted but not called from here.
int RunPluginHooks(lvState *L, int type, void *a, void *b)
{
    for (lvPluginHook *hook = manager.hooks; hook; hook = hook->next) {
        // While MarkPluginHooks has set marks, the hooks that existed before are passed over and
        // just those added since then are called.
        if (hook->type != type || hook->disabled || hook->mark) continue;
        if (type == 1) {
            if (int code = ((int (*)(lvState *, void *))hook->callback)(L, hook->userData)) return code;
        } else if (type == 3) {
            ((void (*)(void *, void *))hook->callback)(b, hook->userData);
            // Disabling instead of removing makes the hook one-shot while its pointer stays valid
            // for RemovePluginHook. SetPluginHookDisabled with 0 would arm it again.
            hook->disabled = 1;
        } else if (type == 4) {
            ((void (*)(void *, void *, void *))hook->callback)(a, b, hook->userData);
        }
    }
    return 0;
}

// Key 1: every existing hook is marked as not the new plug-in's; key 0 clears the marks.
// Hooks added while marks are set are the unmarked ones.
static int hooksMarking;

// The expected order is key 1 before a load, then DropMarkedPluginHooks if the load fails, then
// key 0.
void MarkPluginHooks(int key)
{
    hooksMarking = key;
    for (lvPluginHook *hook = manager.hooks; hook; hook = hook->next) hook->mark = key;
}

void DropMarkedPluginHooks(int)
{
    // Without marks in force each hook has mark 0 and would count as new, so the loop would delete
    // the whole list.
    if (!hooksMarking) return;
    for (lvPluginHook **p = &manager.hooks; *p;) {
        if (!(*p)->mark) {
            lvPluginHook *gone = *p;
            *p = gone->next;
            FreeMemory(gone);
        } else {
            p = &(*p)->next;
        }
    }
}

int CountPluginHooks(void)
{
    int count = 0;
    for (lvPluginHook *hook = manager.hooks; hook; hook = hook->next) count++;
    return count;
}

// ============================================================================
// Event names
// ============================================================================

// The interface's names are the event engine's plug-in types (runtime/pluginevents.h).
// Kind 0 carries one word, the fill callback; kind 1 the push and finish callbacks and
// the callback that frees a payload.
typedef int (*lvPluginEventCall)(lvState *, int32_t, void *);
typedef void (*lvPluginEventNotice)(lvState *, int32_t, void *);

// The payload must hold one word for kind 0 and three for kind 1. A null payload leaves all
// callbacks null, and the user value is passed on in either case.
int RegisterPluginEventName(const char *name, int kind, const intptr_t *payload, intptr_t userValue)
{
    lvPluginEvent callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    if (payload && kind == 0) callbacks.fill = (lvPluginEventCall)payload[0];
    if (payload && kind == 1) {
        callbacks.push = (lvPluginEventCall)payload[0];
        callbacks.finish = (lvPluginEventNotice)payload[1];
        callbacks.release = (lvPluginEventNotice)payload[2];
    }
    callbacks.value = (void *)userValue;
    return RegisterPluginEvent(name, kind, &callbacks);
}

void UnregisterPluginEventName(int id) { WithdrawPluginEvent(id); }

int FindPluginEventName(const char *name, intptr_t *secondWord)
{
    // Starts at -1, which is what secondWord receives if the lookup does not write a value.
    int32_t userData = -1;
    int32_t function = FindPluginEventHandler(name, &userData);
    if (secondWord) *secondWord = userData;
    return function;
}

void FreePluginEventNames(void) { FreePluginEvents(); }

// ============================================================================
// Records for the interface
// ============================================================================

lvPluginListEntry *GetPluginList(void)
{
    int count = 0;
    for (lvPluginNode *node = manager.first; node; node = node->next) count++;
    if (!count) return nullptr;
    // The entries are one array whose next pointers run through it, so the list is released as a
    // single block through its first entry. Null means either that no plug-in is loaded or that
    // memory ran out.
    lvPluginListEntry *list = (lvPluginListEntry *)AllocMemory(sizeof(lvPluginListEntry) * count, 1);
    if (!list) return nullptr;
    int i = 0;
    for (lvPluginNode *node = manager.first; node; node = node->next, i++) {
        list[i].record = node->handle->record;
        list[i].next = i + 1 < count ? &list[i + 1] : nullptr;
    }
    return list;
}

void SetPluginDisabled(lvPluginRecord *record, int flag)
{
    if (record) record->disabled = flag;
}

void SetPluginUserWord(lvPluginRecord *record, intptr_t word)
{
    if (record) record->userWord = word;
}

intptr_t GetPluginUserWord(lvPluginRecord *record) { return record ? record->userWord : 0; }

int AddPluginFileType(lvPluginRecord *record, int type, const char *name, const char *mimeType,
                      const char *extensions, int formatId, uint32_t flags)
{
    if (!record || !name || !extensions) return ERR_WRONGUSAGE;
    // The closing zeros are included in the lengths, so the memcpy calls below copy them too. A
    // missing MIME type takes no room and leaves the field as AllocMemory returned it.
    size_t n = std::strlen(name) + 1, m = mimeType ? std::strlen(mimeType) + 1 : 0, e = std::strlen(extensions) + 1;
    lvPluginFileType *node = (lvPluginFileType *)AllocMemory(sizeof(lvPluginFileType) + n + m + e, 1);
    if (!node) return ERR_MEM;
    // The three strings are stored directly behind the node. The caller's strings are not needed
    // after the call, and FreePluginFileTypes releases everything with one FreeMemory per node.
    char *text = (char *)(node + 1);
    node->type = type;
    node->name = (const char *)std::memcpy(text, name, n);
    text += n;
    if (mimeType) {
        node->mimeType = (const char *)std::memcpy(text, mimeType, m);
        text += m;
    }
    node->extensions = (const char *)std::memcpy(text, extensions, e);
    // A format id has a meaning just for types that can be saved, so it is stored as 0 for the
    // others.
    node->formatId = (flags & FILETYPEFLAGS_SAVE) ? formatId : 0;
    node->flags = flags;
    lvPluginFileType **tail = &record->fileTypes;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return 0;
}

void FreePluginFileTypes(lvPluginRecord *record)
{
    while (lvPluginFileType *node = record->fileTypes) {
        // Advances the head before freeing, so the record is left with an empty list and a second
        // call does nothing.
        record->fileTypes = node->next;
        FreeMemory(node);
    }
}

// Capability and installation word of each adapter kind.
static uint32_t AdapterKindCapability(int kind)
{
    // Indexed by adapter kind, so the order must follow the LV_ADAPTER_ constants that
    // InstallationWord switches on. The caller checks the range first.
    static const uint32_t capabilities[LV_ADAPTER_KINDS] = {PLUGINCAPS_DISPLAYADAPTER, PLUGINCAPS_REQUESTERADAPTER,
                                                            PLUGINCAPS_TIMERADAPTER, PLUGINCAPS_IPCADAPTER};
    return capabilities[kind];
}

static uint32_t *InstallationWord(int kind, lvPluginRecord *record)
{
    switch (kind) {
    case LV_ADAPTER_DISPLAY: return &record->displayInstall;
    case LV_ADAPTER_REQUESTER: return &record->requesterInstall;
    case LV_ADAPTER_TIMER: return &record->timerInstall;
    default: return &record->ipcInstall;
    }
}

int InstallPluginAdapter(int kind, lvPluginRecord *record, uint32_t word)
{
    // The range test comes first because it protects the table lookup at the end of the same
    // condition.
    if (kind < 0 || kind >= LV_ADAPTER_KINDS || !record || !(record->capabilities & AdapterKindCapability(kind)))
        return ERR_WRONGUSAGE;
    if (!InAdapterSetupPhase()) return ERR_SETADAPTER;
    // Each kind is guarded by the installed adapter's own word of that kind.
    lvPluginRecord *installed = manager.adapters[kind];
    // Bit 1 in the installed adapter's word locks the place against other plug-ins. The holder
    // itself may install again, and can lift the lock by passing a word without that bit.
    if (installed && installed != record && (*InstallationWord(kind, installed) & 1)) return ERR_SETADAPTER;
    *InstallationWord(kind, record) = word;
    manager.adapters[kind] = record;
    return 0;
}

lvPluginRecord *GetInstalledAdapter(int kind)
{
    return kind >= 0 && kind < LV_ADAPTER_KINDS ? manager.adapters[kind] : nullptr;
}

lvPluginRecord *GetClipboardAdapter(void) { return manager.clipboard; }

// Guarded by the installed clipboard adapter's own installation word.
int InstallClipboardAdapter(lvPluginRecord *record, uint32_t word)
{
    // Follows the same locking rule as InstallPluginAdapter, but is not tied to the adapter set-up
    // phase, so the clipboard adapter can change while the script runs.
    if (!record || !(record->capabilities & PLUGINCAPS_CLIPBOARDADAPTER)) return ERR_WRONGUSAGE;
    if (manager.clipboard && manager.clipboard != record && (manager.clipboard->clipboardInstall & 1))
        return ERR_SETADAPTER;
    record->clipboardInstall = word;
    manager.clipboard = record;
    return 0;
}

// ============================================================================
// Shut-down and installation
// ============================================================================

void FreePluginLibraries(lvState *L)
{
    for (lvPluginNode *node = manager.first; node; node = node->next) {
        lvPluginRecord *r = node->handle->record;
        if ((r->capabilities & PLUGINCAPS_LIBRARY) && r->libraryInitialised && r->FreeLibrary) {
            r->FreeLibrary(L);
            // Clearing the flag keeps a second call from freeing the library again.
            r->libraryInitialised = 0;
        }
    }
}

void ClosePlugins(void)
{
    // The chains go first because their members point at records that are reached through the
    // handles unloaded below.
    for (int i = 0; i < LV_CHAIN_COUNT; i++) {
        while (lvAdapterChainNode *n = manager.chains[i]) {
            manager.chains[i] = n->next;
            FreeMemory(n);
        }
    }
    while (lvPluginNode *node = manager.first) {
        manager.first = node->next;
        lvPluginRecord *r = node->handle->record;
        // The format lists were allocated by RegisterFormatIds, not by the plug-in, so they are
        // freed here. This has to happen before the unload, while the record can still be read.
        FreeMemory(r->imageSavers);
        FreeMemory(r->animSavers);
        FreeMemory(r->sampleSavers);
        FreeMemory(r->iconSavers);
        UnloadPluginHandle(node->handle);
        FreeMemory(node);
    }
    while (lvPluginHook *hook = manager.hooks) {
        manager.hooks = hook->next;
        // Hooks are released without being called, since the code behind their callbacks may have
        // been unloaded by the loop above.
        FreeMemory(hook);
    }
    manager.clipboard = nullptr;
    for (lvPluginRecord *&adapter : manager.adapters) adapter = nullptr;
    manager.announcedOnDemand = 0;
    manager.state = nullptr;
    DeletePluginTempFiles();
    FreePluginEventNames();
}

static const lvAdapterHooks pluginAdapterHooks = {PluginBeginAdapterScan, PluginNextAdapter, PluginAdapterListAccepts};

// Start-up hook: requires a plug-in the applet links as an object.
static int RequireLinkedPlugin(lvState *L, lvLinkedObject *object, int mode)
{
    // The object's option value and flags are the version and revision it asks for.
    int code = RequirePluginByName(L, object->name ? object->name : "", (int)object->optionValue,
                                   (int)object->optionFlags, mode, object->userTags, nullptr);
    // A plug-in that joined the run now gets its one-shot hooks like one loaded at start.
    if (!code) RunPluginHooks(L, 3, nullptr, nullptr);
    // The one-shot hooks run before this point just when the require succeeded. Those that ran at
    // an earlier require are disabled by now, so requiring several linked plug-ins does not repeat
    // them.
    return code;
}

// Until the library table opens the plugin library itself, the manager registers its
// commands and constants before the first plug-in loads.
static void EnsurePluginLibrary(lvState *L)
{
    // The global "getplugins" serves as the test: if it exists, the plugin library has been opened
    // already and must not be registered again.
    PushString(L, "getplugins");
    GetTableValueRaw(L, LV_GLOBALSINDEX);
    int present = GetValueType(L, -1) != LV_TNIL;
    // Index -2 drops the looked-up value, so the stack is back at its old height on both paths.
    SetStackTop(L, -2);
    if (present) return;
    DefineConstants(L, "plugin", GetPluginConstants(), 0);
    PushCopy(L, LV_GLOBALSINDEX);
    OpenPluginLibrary(L);
    SetStackTop(L, -2);
}

static int StartupLoadPlugins(lvState *L, lvRuntimeConfig *config, const char *directory)
{
    EnsurePluginLibrary(L);
    // Has to come before the plug-ins are loaded, because ListPluginDirs reads the setting when it
    // builds the directories.
    SetPluginRunLinked(HasAppendedBlocks());
    return LoadStartupPlugins(L, config, directory);
}

void InstallPluginManager(void)
{
    SetAdapterHooks(&pluginAdapterHooks);
    lvStartupHooks hooks;
    // Zeroing the record first leaves any hook not assigned below as a null pointer instead of a
    // stray value.
    std::memset(&hooks, 0, sizeof hooks);
    hooks.LoadStartupPlugins = StartupLoadPlugins;
    hooks.FreePluginLibraries = FreePluginLibraries;
    hooks.UnloadAllPlugins = ClosePlugins;
    hooks.RequirePlugin = RequireLinkedPlugin;
    SetStartupHooks(&hooks);
}

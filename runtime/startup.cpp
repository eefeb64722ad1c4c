// startup.cpp - start-up and shut-down of a run.
//
// RuntimeMain allocates the configuration and the applet record, creates the machine and
// runs the steps in their fixed order, stopping at the first error: StartRuntime (platform,
// locks, marker, command line, appended plug-in blocks, header probe, options, quiet mode,
// libraries), the start-up plug-ins, OpenApplet, LoadAppletMainChunk, the application icons,
// the line hook, the preload of linked objects, the start-up displays and the main loop.
// ShutdownRuntime then runs every one of its steps whatever happened before, so that the
// temporary directory and files are gone after every run, also after an error.
//
// Dependencies: vm/lvvm.h, runtime/config.h, runtime/container.h, runtime/marker.h,
// runtime/errors.h, runtime/encoding.h, runtime/libtable.h, runtime/random.h,
// runtime/vfile.h, runtime/vdir.h, runtime/version.h, platform/lvplatform.h.
// Limits: one run per process; paths are bounded by LV_PATH_SIZE.
#include "runtime/startup.h"
#include "platform/lvplatform_debughost.h"
#include "platform/lvplatform_diagnostics.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_memory.h"
#include "platform/lvplatform_progress.h"
#include "platform/lvplatform_windows.h"
#include "runtime/cmdsupport.h"
#include "runtime/encoding.h"
#include "runtime/error_detail.h"
#include "runtime/libs_core.h"
#include "runtime/libtable.h"
#include "runtime/marker.h"
#include "runtime/packed.h"
#include "runtime/plugin.h"
#include "runtime/random.h"
#include "runtime/vdir.h"
#include "runtime/vfile.h"
#include "runtime/version.h"
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <semaphore.h>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <strings.h>
#include <unistd.h>

// ---- State ----------------------------------------------------------------------------------

static lvStartupState startupState;

lvStartupState *GetStartupState(void)
{
    return &startupState;
}

lvStartupSwitches *GetStartupSwitches(void)
{
    return &startupState.switches;
}

// ---- Hooks ------------------------------------------------------------------------------------

static int NoStartupPlugins(lvState *, lvRuntimeConfig *, const char *) { return 0; }
static int NoAppletIcons(lvState *, lvAppletRecord *) { return 0; }
static int NoDisplaySettings(lvState *, lvAppletRecord *) { return 0; }
static int NoStartupDisplays(lvState *) { return 0; }
static int NoRuntimeEvents(lvState *, int) { return 0; }
static void NoAudio(void) {}
static void NoRequesters(void) {}
static void NoPluginLibraries(lvState *) {}
static void NoPlugins(void) {}
static int NoPresetDisplay(lvState *, lvLinkedObject *, int) { return 0; }
static void NoEncodingFollowers(lvState *) {}

// Without a plug-in manager in the build no plug-in can be required.
static int NoPluginToRequire(lvState *, lvLinkedObject *object, int)
{
    SetErrorStringArg(object->name ? object->name : "");
    return ERR_REQUIREPLUGIN;
}

// The body the main loop's script thread runs: the main chunk, on a thread whose native
// stack is large enough for deep script recursion.
struct lvScriptStart {
    int (*body)(void *state);  // the main chunk's runner
    void *state;               // the machine
};

static int RunOnScriptStack(void *start)
{
    lvScriptStart *script = (lvScriptStart *)start;
    return RunScriptThread(script->body, script->state, LV_SCRIPT_STACK_SIZE);
}

// The main loop of the platform: the main thread serves the wait slots, thread messages
// and main-thread requests while the script runs.
static int RunPlatformMainLoop(int (*body)(void *state), void *state)
{
    if (int code = InitLoopSignals()) return code;
    lvScriptStart start = {body, state};
    return RunMainLoop(RunOnScriptStack, &start);
}

static int NoAppletToAsk(char *, size_t) { return ERR_CONFIG; }

static const lvStartupHooks defaultStartupHooks = {
    NoStartupPlugins, NoAppletIcons, NoDisplaySettings, NoStartupDisplays, RunPlatformMainLoop,
    NoRuntimeEvents, NoAudio, NoRequesters, NoPluginLibraries, NoPlugins, {}, NoPluginToRequire,
    NoPresetDisplay, NoEncodingFollowers, NoAppletToAsk,
};

static lvStartupHooks startupHooks = defaultStartupHooks;

#define LV_TAKE_HOOK(slot) \
    if (hooks->slot) startupHooks.slot = hooks->slot

void SetStartupHooks(const lvStartupHooks *hooks)
{
    if (!hooks) {
        startupHooks = defaultStartupHooks;
        return;
    }
    LV_TAKE_HOOK(LoadStartupPlugins);
    LV_TAKE_HOOK(ApplyAppletIcons);
    LV_TAKE_HOOK(ApplyAppletDisplaySettings);
    LV_TAKE_HOOK(OpenStartupDisplays);
    LV_TAKE_HOOK(RunMainLoop);
    LV_TAKE_HOOK(PollRuntimeEvents);
    LV_TAKE_HOOK(CloseAudio);
    LV_TAKE_HOOK(FreeRequesters);
    LV_TAKE_HOOK(FreePluginLibraries);
    LV_TAKE_HOOK(UnloadAllPlugins);
    LV_TAKE_HOOK(RequirePlugin);
    LV_TAKE_HOOK(CreatePresetDisplay);
    LV_TAKE_HOOK(EncodingApplied);
    LV_TAKE_HOOK(AskForApplet);
    for (int type = 0; type < LV_LINKED_TYPES; type++)
        if (hooks->preload[type]) startupHooks.preload[type] = hooks->preload[type];
}

const lvStartupHooks *GetStartupHooks(void)
{
    return &startupHooks;
}

// ---- Small services -------------------------------------------------------------------------

void SetEndCode(int code)
{
    startupState.endCode = code;
}

int HasAppendedBlocks(void)
{
    return startupState.blocksPresent;
}

void GetStartupDirectory(char *buffer, size_t size)
{
    if (!buffer || size == 0) return;
    std::snprintf(buffer, size, "%s", startupState.startupDirectory);
}

lvMutex *GetDisplayListLock(void)
{
    return startupState.displayListLock;
}

int IsShuttingDown(void)
{
    return startupState.shuttingDown;
}

void PrintDebugText(const char *text)
{
    WriteDebugText(text);
}

// A status line ("Loading applet x...") unless the run is quiet.
static void PrintStatus(const char *text)
{
    if (GetRuntimeSwitches()->quiet) return;
    WriteDebugText(text);
}

// ASCII lower case in place: labels and constants are stored lower-cased.
static void LowerAscii(char *text)
{
    for (; *text; text++)
        if (*text >= 'A' && *text <= 'Z') *text = (char)(*text - 'A' + 'a');
}

// ---- Temporary files and the plug-in directory -------------------------------------------------

// Guards the list of temporary files: the script thread adds to it while an ending on
// another thread may remove them (EndRunWithoutDisplayServer).
static std::mutex tempFilesLock;

int NewTempFile(char *buffer, size_t size)
{
    lvTempFileNode *node = (lvTempFileNode *)AllocMemory(sizeof(lvTempFileNode), 1);
    if (!node) return ERR_MEM;
    if (!CreateTempFileName(node->path, sizeof node->path) || std::strlen(node->path) >= size) {
        if (node->path[0]) DeleteFSObject(node->path);
        FreeMemory(node);
        SetErrorStringArg(GetTempDirectory());
        return ERR_WRITEFILE;
    }
    std::memcpy(buffer, node->path, std::strlen(node->path) + 1);
    std::lock_guard<std::mutex> hold(tempFilesLock);
    node->next = startupState.tempFiles;
    startupState.tempFiles = node;
    return 0;
}

int KeepTempFile(const char *systemPath)
{
    const size_t n = std::strlen(systemPath);
    lvTempFileNode *node = n < sizeof node->path ? (lvTempFileNode *)AllocMemory(sizeof(lvTempFileNode), 1) : nullptr;
    if (!node) return ERR_MEM;
    std::memcpy(node->path, systemPath, n + 1);
    node->systemPath = 1;
    std::lock_guard<std::mutex> hold(tempFilesLock);
    node->next = startupState.tempFiles;
    startupState.tempFiles = node;
    return 0;
}

void ForgetTempFile(const char *systemPath)
{
    lvTempFileNode *found = nullptr;
    {
        std::lock_guard<std::mutex> hold(tempFilesLock);
        for (lvTempFileNode **at = &startupState.tempFiles; *at; at = &(*at)->next)
            if ((*at)->systemPath && std::strcmp((*at)->path, systemPath) == 0) {
                found = *at;
                *at = found->next;
                break;
            }
    }
    if (found) FreeMemory(found);
}

static void DeleteTempFile(const lvTempFileNode *node)
{
    if (node->systemPath) DeleteSystemFile(node->path);
    else DeleteFSObject(node->path);
}

// The file a command is making (NoteFileUnderWay); guarded by the temporary files' lock.
static char fileUnderWay[LV_PATH_SIZE];

void NoteFileUnderWay(const char *path)
{
    std::lock_guard<std::mutex> hold(tempFilesLock);
    if (path && std::strlen(path) < sizeof fileUnderWay) std::memcpy(fileUnderWay, path, std::strlen(path) + 1);
    else fileUnderWay[0] = 0;
}

void DropTempFile(const char *path)
{
    std::lock_guard<std::mutex> hold(tempFilesLock);
    for (lvTempFileNode **link = &startupState.tempFiles; *link; link = &(*link)->next) {
        lvTempFileNode *node = *link;
        if (std::strcmp(node->path, path) != 0) continue;
        DeleteTempFile(node);
        *link = node->next;
        FreeMemory(node);
        return;
    }
    DeleteFSObject(path);
}

static void DeleteTempFiles(void)
{
    std::lock_guard<std::mutex> hold(tempFilesLock);
    while (lvTempFileNode *node = startupState.tempFiles) {
        startupState.tempFiles = node->next;
        DeleteTempFile(node);
        FreeMemory(node);
    }
}

int MakePluginDirectory(void)
{
    if (startupState.pluginDirectory[0]) return 0;
    if (CreateTempDirectory(startupState.pluginDirectory, sizeof startupState.pluginDirectory)) return 0;
    startupState.pluginDirectory[0] = 0;
    SetErrorStringArg(GetTempDirectory());
    return ERR_CREATEDIR;
}

// What the block visitor needs to write one entry.
struct lvExtractContext {
    const char *executable;  // the file that holds the blocks
    const char *extension;   // ".lvl" or ".lvp"
};

// Writes one payload of the executable into the plug-in directory: packed payloads are
// unpacked, raw ones are copied unless the file is there already.
static int ExtractPluginEntry(void *userData, lvByteSource *source, const lvPluginBlockEntry *entry)
{
    lvExtractContext *context = (lvExtractContext *)userData;
    if (int code = MakePluginDirectory()) return code;
    // An entry's name becomes a file name in the private directory: a name that could
    // reach anywhere else (a separator, a drive colon, "..") marks a forged block.
    const char *name = entry->name;
    if (!name[0] || std::strpbrk(name, "/\\:") || std::strstr(name, "..") || !std::strcmp(name, ".")) {
        SetErrorStringArg(name);
        return ERR_READ;
    }
    char target[LV_PATH_SIZE];
    int needed = std::snprintf(target, sizeof target, "%s/%s%s", startupState.pluginDirectory, name,
                               context->extension);
    if (needed < 0 || (size_t)needed >= sizeof target) return ERR_STACK;
    if (entry->packed) {
        int64_t written = 0, consumed = 0;
        int code = UnpackStream(LV_PACK_MAGIC_PLUGIN, context->executable, target, nullptr,
                                (int64_t)entry->payloadOffset, &written, &consumed, nullptr, 0);
        if (code) DeleteFSObject(target);
        return code;
    }
    if (VFileExists(target, nullptr, nullptr)) return 0;
    lvVFile *out = OpenVFile(target, LV_VF_WRITE, nullptr, nullptr);
    if (!out) {
        SetErrorStringArg(target);
        return ERR_WRITEFILE;
    }
    int code = 0;
    uint8_t piece[16384];
    for (uint32_t done = 0; !code && done < entry->storedSize;) {
        size_t length = entry->storedSize - done < sizeof piece ? entry->storedSize - done : sizeof piece;
        if (source->read(source->context, entry->payloadOffset + done, piece, length) != length) code = ERR_READ;
        else if (WriteVFile(out, piece, (int64_t)length) != (int64_t)length) code = ERR_WRITE;
        done += (uint32_t)length;
    }
    if (!CloseVFile(out) && !code) code = ERR_WRITE;
    if (code) DeleteFSObject(target);
    return code;
}

int ExtractPluginBlocks(const char *executable, uint64_t *offset)
{
    lvByteSource source;
    if (OpenFileSource(&source, executable) != 0) {
        SetErrorStringArg(executable);
        return ERR_READFILE;
    }
    lvExtractContext libraries = {executable, ".lvl"};
    lvExtractContext plugins = {executable, ".lvp"};
    int code = WalkPluginBlocks(&source, "LVL!", offset, ExtractPluginEntry, &libraries);
    if (!code) code = WalkPluginBlocks(&source, "LVP!", offset, ExtractPluginEntry, &plugins);
    CloseByteSource(&source);
    return code;
}

// ---- Start-up --------------------------------------------------------------------------------------

static void PrintUsage(void)
{
    std::fprintf(stderr,
                 "%s\n"
                 "usage: lumivarra APPLET [options] [arguments]\n"
                 "  APPLET is an applet file (.lva); options such as -PRINTERROR or -ERRORCODE n\n"
                 "  are taken by the runtime, other words are handed to the applet.\n"
                 "  All 74 options: docs/applets.md, \"Start-up options\".\n",
                 GetBannerText());
}

// Parses the command line with the option keys recognised (expectName: the applet's name
// stands in it too), then reads the ".ini" file into the same slots, so that its entries
// override the command line, and applies the result.
static int ParseAndApplyOptions(lvRuntimeConfig *config, lvAppletRecord *record, int argc, char **argv,
                                int expectName)
{
    lvOptionSlots *slots = (lvOptionSlots *)AllocMemory(sizeof(lvOptionSlots), 1);
    if (!slots) return ERR_MEM;
    char *commandText = nullptr;
    char *iniText = nullptr;
    FreeUserArguments(config);
    int code = ParseCommandLine(config, slots, 1, !expectName, argc, argv, &commandText);
    if (!code) code = ReadIniFile(slots, config, &iniText);
    if (!code) code = ApplyStartupOptions(slots, config, record, &startupState.switches);
    FreeMemory(commandText);
    FreeMemory(iniText);
    FreeMemory(slots);
    return code;
}

// Takes what the header probe found into the configuration.
static void TakeHeaderInfo(lvRuntimeConfig *config, const lvAppletHeaderInfo *info)
{
    if (!info->found) return;
    if (info->unpackToFile) config->unpackToFile = 1;
    if (info->loadAllPlugins) config->loadAllPlugins = 1;
    if (info->oldApplet) config->oldApplet = 1;
    size_t length = std::strlen(info->requiredPlugins);
    // A list that does not fit is kept to its last whole name.
    while (length >= sizeof config->requiredPlugins) {
        const char *bar = (const char *)memrchr(info->requiredPlugins, '|', length);
        length = bar ? (size_t)(bar - info->requiredPlugins) : 0;
    }
    std::memcpy(config->requiredPlugins, info->requiredPlugins, length);
    config->requiredPlugins[length] = 0;
}

static int ProbeHeader(const char *path, uint64_t offset, int unlinked, lvAppletHeaderInfo *info)
{
    std::memset(info, 0, sizeof *info);
    lvByteSource source;
    char system[LV_PATH_SIZE * 4];
    if (!ToSystemPath(path, system, sizeof system, 1)) return 0;
    if (OpenFileSource(&source, system) != 0) return 0;
    ProbeAppletHeader(&source, offset, unlinked, info);
    CloseByteSource(&source);
    return 0;
}

int StartRuntime(lvState *L, lvAppletRecord *record, lvRuntimeConfig *config, int argc, char **argv)
{
    SetRegistryPointer(L, "applet", record);
    SetRegistryPointer(L, "clargs", config);
    std::srand((unsigned)std::time(nullptr));
    SeedRandom48((uint32_t)std::time(nullptr));
    ComputeCrc32("", 0);

    if (int code = InitPlatform()) return code;
    if (int code = InitSystemEvents()) return code;
    startupState.startTime = GetEpochSeconds(1);
    startupState.startClock = GetEpochSeconds(0);

    startupState.displayListLock = NewMutex();
    if (!startupState.displayListLock) return ERR_SEMAPHORE;
    startupState.eventQueueLock = NewMutex();
    if (!startupState.eventQueueLock) return ERR_SEMAPHORE;

    GetProgramPath(config->programPath, sizeof config->programPath, 0);
    GetCurrentDirPath(startupState.startupDirectory, sizeof startupState.startupDirectory, 0);
    InitStartupSwitches(&startupState.switches);

    lvLinkInfo link;
    ReadLinkMarker(&link);
    startupState.linked = link.linked;
    startupState.blockOffset = link.linked ? link.blockOffset : 0;
    startupState.blocksPresent = link.blocksPresent;
    std::memcpy(startupState.versionLine, link.versionLine, sizeof startupState.versionLine);

    char programDir[LV_PATH_SIZE];
    if (!GetProgramDir(programDir, sizeof programDir, 0)) programDir[0] = 0;
    if (BuildSearchPaths(programDir, !startupState.linked) != 0) return ERR_MEM;

    int wordCount = argc > 0 ? argc - 1 : 0;
    char **words = argc > 0 ? argv + 1 : argv;
    lvOptionSlots *slots = (lvOptionSlots *)AllocMemory(sizeof(lvOptionSlots), 1);
    if (!slots) return ERR_MEM;
    char *commandText = nullptr;
    int code = ParseCommandLine(config, slots, !startupState.linked, 0, wordCount, words, &commandText);
    FreeMemory(commandText);
    FreeMemory(slots);
    int asked = 0;  // the applet came from the requester, not the command line
    if (code == ERR_CONFIG && !startupState.linked) {
        // No applet named: ask for one; where no requester can be shown, say how the
        // runtime is called instead.
        code = startupHooks.AskForApplet(config->appletPath, sizeof config->appletPath);
        asked = !code;
        if (code) config->appletPath[0] = 0;
        if (code == ERR_CONFIG) PrintUsage();
        if (code) return code;
    }
    if (code && code != ERR_CONFIG) return code;

    if (startupState.blocksPresent)
        std::snprintf(config->appletPath, sizeof config->appletPath, "%s", config->programPath);

    int quiet = 0;
    lvAppletHeaderInfo info;
    if (startupState.linked) {
        if (startupState.blocksPresent) {
            uint64_t offset = startupState.blockOffset;
            if (int extracted = ExtractPluginBlocks(config->programPath, &offset)) return extracted;
            startupState.blockOffset = (uint32_t)offset;
        }
        ProbeHeader(config->appletPath, startupState.blockOffset, 0, &info);
        TakeHeaderInfo(config, &info);
        if (info.found && info.commandLine) {
            if (int applied = ParseAndApplyOptions(config, record, wordCount, words, 0)) return applied;
        }
        quiet = 1;
    } else {
        ProbeHeader(config->appletPath, 0, 1, &info);
        TakeHeaderInfo(config, &info);
        // An applet file named on the command line takes the options beside it; one
        // chosen in the requester takes the options alone.
        char chosen[sizeof config->appletPath];
        std::memcpy(chosen, config->appletPath, sizeof chosen);
        if (int applied = ParseAndApplyOptions(config, record, wordCount, words, !asked)) return applied;
        if (asked) std::memcpy(config->appletPath, chosen, sizeof chosen);
        if (info.found && info.quiet) quiet = 1;
    }
    if (int expanded = ExpandSearchPathVariables()) return expanded;
    {
        // The windows carry the applet's name (a linked program's own), its folder and
        // extension left out, so that desktops tell one applet's windows from another's.
        std::string name = config->appletPath;
        name.erase(0, name.find_last_of('/') + 1);
        if (size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.erase(dot);
        SetWindowClassName(name.c_str());
    }

    lvStartupSwitches *switches = &startupState.switches;
    if (switches->debugDevice) OpenDebugChannel(switches->debugDeviceText);
    if (switches->tempDirSet) SetTempDirectory(switches->tempDir);
    if (switches->noDebug) startupState.noDebug = 1;
    SetLibraryDiagnostics(switches->debugOutput && !switches->noDebug);
    if (switches->errorCodeSet) {
        startupState.errorExitCodeSet = 1;
        startupState.errorExitCode = switches->errorCode;
    }
    if (!switches->debugDevice) quiet = 1;
    if (config->quiet) quiet = 1;
    config->quiet = quiet;
    SetRuntimeFlags(L, LV_FLAG_QUIET, quiet, 0);
    if (!quiet) {
        WriteDebugText(GetBannerText());
        WriteDebugText("\n");
    }
    // The libraries' tables are the bulk of start-up's heap.
    PrefaultHeap((size_t)1 << 20);
    return OpenLibraries(L);
}

// ---- The applet -------------------------------------------------------------------------------------

// What to do with a file that is no applet container but one of the steps before it: the
// assembler's source or its compiled chunk (the report's line after the message), or null.
static const char *NotAnAppletHint(const char *path)
{
    static const char chunkHint[] = "a compiled chunk: pack it into an applet with \"lvlink applet CHUNK -o NAME.lva\" "
                                    "first (docs/applets.md)";
    static const char sourceHint[] = "assembler source: assemble it with \"lvasm\" and pack the chunk with \"lvlink "
                                     "applet\" first (docs/applets.md)";
    unsigned char head[4] = {0, 0, 0, 0};
    if (lvVFile *file = OpenVFile(path, LV_VF_READ, nullptr, nullptr)) {
        ReadVFile(file, head, sizeof head);
        CloseVFile(file);
    }
    if (std::memcmp(head, "\033LVB", 4) == 0) return chunkHint;
    const char *dot = std::strrchr(FindFilePart(path), '.');
    if (dot && (strcasecmp(dot, ".lvs") == 0 || strcasecmp(dot, ".asm") == 0)) return sourceHint;
    if (dot && strcasecmp(dot, ".lvc") == 0) return chunkHint;
    return nullptr;
}

int OpenApplet(lvRuntimeConfig *config, lvState *L, lvAppletRecord *record)
{
    char full[LV_PATH_SIZE];
    if (!GetFullPath(config->appletPath, full, sizeof full)) {
        SetErrorStringArg(config->appletPath);
        return ERR_FILEEXIST;
    }
    std::memcpy(config->appletPath, full, std::strlen(full) + 1);
    lvVFile *probe = OpenVFile(full, LV_VF_READ, nullptr, nullptr);
    if (!probe) {
        SetErrorStringArg(full);
        return ERR_FILEEXIST;
    }
    CloseVFile(probe);

    // Relative names of the applet are found beside it.
    const char *directoryEnd = nullptr;
    const char *textEnd = nullptr;
    FindFilePartBounds(full, &directoryEnd, &textEnd);
    if (directoryEnd && directoryEnd > full) {
        std::string directory(full, (size_t)(directoryEnd - full));
        char previous[LV_PATH_SIZE];
        if (int code = ChangeCurrentDir(directory.c_str(), previous, sizeof previous)) return code;
        FreeMemory(startupState.previousDirectory);
        startupState.previousDirectory = (char *)AllocMemory(std::strlen(previous) + 1, 0);
        if (startupState.previousDirectory)
            std::memcpy(startupState.previousDirectory, previous, std::strlen(previous) + 1);
    }

    char line[600];
    BuildStatusLineText(GetMessageString(LV_MSG_LOADING_APPLET), full, 1, line, sizeof line);
    PrintStatus(line);

    char tempFile[LV_PATH_SIZE] = "";
    if (config->unpackToFile) {
        if (int code = NewTempFile(tempFile, sizeof tempFile)) return code;
    }
    char system[LV_PATH_SIZE * 4];
    if (!ToSystemPath(full, system, sizeof system, 1)) {
        SetErrorStringArg(full);
        return ERR_READFILE;
    }
    char systemTemp[LV_PATH_SIZE * 4] = "";
    if (tempFile[0] && !ToSystemPath(tempFile, systemTemp, sizeof systemTemp, 1)) return ERR_WRITEFILE;
    int code = OpenAppletContainer(system, startupState.blockOffset, tempFile[0] ? systemTemp : nullptr,
                                   &startupState.container);
    if (code) {
        if (code == ERR_NOAPPLET) {
            SetErrorStringArg(FindFilePart(full));
            SetErrorDetail(ERR_NOAPPLET, NotAnAppletHint(full));
        } else if (code == ERR_READFILE) SetErrorStringArg(full);
        else if (code == ERR_WRITEFILE || code == ERR_WRITE) SetErrorStringArg(tempFile);
        return code;
    }
    startupState.containerOpen = 1;
    config->isApplet = 1;

    char argument[LV_ERROR_ARG_SIZE] = "";
    code = ParseAppletRecords(&startupState.container, record, argument, sizeof argument);
    if (code) {
        if (argument[0]) SetErrorStringArg(argument);
        PrintStatus("\n");
        return code;
    }
    PrintStatus(GetMessageString(LV_MSG_DONE));
    PrintStatus("\n");
    startupState.appletLoaded = 1;
    SetRegistryString(L, "script", ":none:");
    return 0;
}

// Switches the run to ISO-8859-1 and converts every text start-up holds that names a file
// or is compared with script text: after the switch, names are read as ISO-8859-1, so a
// text left in UTF-8 would name another file (or none).
static void SwitchToLatin1(lvRuntimeConfig *config, lvAppletRecord *record)
{
    if (GetGlobalEncoding() == LV_ENCODING_LATIN1) return;
    char tempDirectory[LV_PATH_SIZE];
    CopyStrBounded(tempDirectory, sizeof tempDirectory, GetTempDirectory());
    char *texts[] = {config->appletPath, config->programPath, config->givenAppletPath,
                     config->absoluteAppletPath, config->requireTags, startupState.startupDirectory,
                     startupState.previousDirectory, startupState.pluginDirectory, tempDirectory,
                     startupState.switches.backfill.brushFile, startupState.switches.tempDir};
    SwitchTextsToLatin1(texts, sizeof texts / sizeof texts[0]);
    SetTempDirectory(tempDirectory);
    for (lvLinkedFile *file = record->linkedFiles; file; file = file->next) {
        Utf8ToLatin1InPlace(file->name);
        Utf8ToLatin1InPlace(file->containerPath);
    }
    for (lvSearchPath *path = GetSearchPaths(); path; path = path->next) Utf8ToLatin1InPlace(path->path);
    // Plug-ins that keep texts of their own convert them now.
    RunPluginHooks(startupState.state, 3, nullptr, nullptr);
}

// The labels of the applet into the registry table "labels", names lower-cased.
static void DefineAppletLabels(lvState *L, const lvAppletRecord *record)
{
    if (!record->labels) return;
    PushString(L, "labels");
    GetTableValueRaw(L, LV_REGISTRYINDEX);
    if (GetValueType(L, -1) != LV_TTABLE) {
        SetStackTop(L, -2);
        PushNewTable(L);
        PushString(L, "labels");
        PushCopy(L, -2);
        SetTableValueRaw(L, LV_REGISTRYINDEX);
    }
    for (const lvAppletLabel *label = record->labels; label; label = label->next) {
        char name[sizeof label->name];
        std::memcpy(name, label->name, sizeof name);
        LowerAscii(name);
        PushString(L, name);
        PushNumber(L, label->value);
        SetTableValueRaw(L, -3);
    }
    SetStackTop(L, -2);
}

// The applet's user constants into "userconstants". 0 or ERR_MEM.
static int DefineUserConstants(lvState *L, const lvAppletRecord *record)
{
    size_t count = 0;
    for (const lvUserConstant *c = record->userConstants; c; c = c->next) count++;
    if (!count) return 0;
    lvConstantEntry *entries = (lvConstantEntry *)AllocMemory(sizeof(lvConstantEntry) * (count + 1), 1);
    if (!entries) return ERR_MEM;
    size_t i = 0;
    for (const lvUserConstant *c = record->userConstants; c; c = c->next, i++)
        entries[i] = {c->name, c->string, c->number};
    DefineConstants(L, "user", entries, 1);
    FreeMemory(entries);
    return 0;
}

int LoadAppletMainChunk(lvState *L, lvRuntimeConfig *config, lvAppletRecord *record)
{
    if (startupState.switches.wantLatin1 || record->encoding == LV_ENCODING_LATIN1) SwitchToLatin1(config, record);
    startupHooks.EncodingApplied(L);
    DefineAppletLabels(L, record);
    if (int code = DefineUserConstants(L, record)) return code;

    SetRuntimeFlags(L, LV_FLAG_LOCATION_TRACKING, 1, 0);
    if (!record->bytecode || !record->bytecodeSize) return ERR_UNEXPECTEDEOF;
    int code = LoadChunkBuffer(L, record->bytecode, record->bytecodeSize, startupState.container.path);
    if (code) return code;
    // Jump requests land only in the main chunk, whose instructions the labels index.
    SetLabelOwner(L, -1);

    uint32_t flags = record->flagsBlock.flags;
    if ((flags & LV_APPLETFLAG_RETURNDIR) && startupState.previousDirectory) {
        if (int changed = ChangeCurrentDir(startupState.previousDirectory, nullptr, 0)) return changed;
    }
    if (flags & LV_APPLETFLAG_NODEBUG) {
        startupState.noDebug = startupState.switches.noDebug = 1;
        SetLibraryDiagnostics(0);
    }
    if (flags & LV_APPLETFLAG_SOFTTIMER) SetPlatformOptionFlags(GetPlatformOptionFlags() | LV_OPTION_SOFTTIMER);
    if (record->flagsBlock.channelCount) config->numChannels = record->flagsBlock.channelCount;
    if (flags & LV_APPLETFLAG_DPIAWARE) InitDpiAwareness();
    SetRuntimeFlags(L, LV_FLAG_LOCATION_TRACKING, 0, 0);
    return startupHooks.ApplyAppletDisplaySettings(L, record);
}

// ---- Preload of linked objects -------------------------------------------------------------------

// Calls the preload command of a linked object by its name in the globals, with the
// identifier, the file name and, when the object names a loader or an adapter, an option
// table. A command that is not registered is a library missing from this build.
static int CallPreloadCommand(void *user, lvLinkedObject *object, const char *fileName, int *keepsContainer)
{
    lvState *L = ((lvPreloadRun *)user)->L;
    const char *command = GetPreloadCommandName(object->type);
    if (!command) return 0;
    char name[64];
    std::snprintf(name, sizeof name, "%s", command);
    LowerAscii(name);
    int top = GetStackTop(L);
    PushString(L, name);
    GetTableValueRaw(L, LV_GLOBALSINDEX);
    if (GetValueType(L, -1) != LV_TFUNCTION) {
        SetStackTop(L, top);
        SetErrorStringArg(command);
        return ERR_UNIMPLCMD;
    }
    PushNumber(L, object->identifier);
    PushString(L, fileName ? fileName : "");
    int arguments = 2;
    if (object->loaderName[0] || object->adapterName[0]) {
        PushNewTable(L);
        if (object->loaderName[0]) {
            PushString(L, "loader");
            PushString(L, object->loaderName);
            SetTableValueRaw(L, -3);
        }
        if (object->adapterName[0]) {
            PushString(L, "adapter");
            PushString(L, object->adapterName);
            SetTableValueRaw(L, -3);
        }
        arguments = 3;
    }
    int code = ProtectedCall(L, arguments, 0, 0);
    SetStackTop(L, top);
    return code;
}

static int PreloadRequirePlugin(void *user, lvLinkedObject *object, int mode)
{
    lvPreloadRun *run = (lvPreloadRun *)user;
    // Linked plug-ins are required while display, timer and other adapters may install.
    SetAdapterSetupPhase(1);
    int code = startupHooks.RequirePlugin(run->L, object, mode);
    SetAdapterSetupPhase(0);
    return code;
}

static int PreloadPrepare(void *user, int hasDisplay1)
{
    lvPreloadRun *run = (lvPreloadRun *)user;
    SetRuntimeFlags(run->L, LV_FLAG_PRELOAD, 1, LV_FLAG_LOCATION_TRACKING, 1, 0);
    return 0;
}

static int PreloadCreateDisplay(void *user, lvLinkedObject *object, int backgroundLinked)
{
    lvPreloadRun *run = (lvPreloadRun *)user;
    return startupHooks.CreatePresetDisplay(run->L, object, backgroundLinked);
}

static int PreloadAppIcons(void *user, lvAppletRecord *record)
{
    return startupHooks.ApplyAppletIcons(((lvPreloadRun *)user)->L, record);
}

const lvAppletContainer *GetStartupContainer(void)
{
    return startupState.containerOpen ? &startupState.container : nullptr;
}

static void PreloadPrint(void *user, const char *text)
{
    WriteDebugText(text);
}

static void PreloadFinish(void *user)
{
    lvPreloadRun *run = (lvPreloadRun *)user;
    SetRuntimeFlags(run->L, LV_FLAG_PRELOAD, 0, LV_FLAG_QUIET, startupState.config ? startupState.config->quiet : 1,
                    LV_FLAG_LOCATION_TRACKING, 0, 0);
}

int PreloadAppletObjects(lvState *L, lvRuntimeConfig *config, lvAppletRecord *record)
{
    lvPreloadRun run = {L};
    lvPreloadHooks hooks;
    std::memset(&hooks, 0, sizeof hooks);
    hooks.setAppIcon = PreloadAppIcons;
    hooks.requirePlugin = PreloadRequirePlugin;
    hooks.prepare = PreloadPrepare;
    hooks.createDisplay = PreloadCreateDisplay;
    hooks.print = PreloadPrint;
    hooks.finish = PreloadFinish;
    hooks.noDebug = startupState.noDebug;
    for (int type = 0; type < LV_LINKED_TYPES; type++) {
        if (startupHooks.preload[type]) hooks.load[type] = startupHooks.preload[type];
        else if (GetPreloadCommandName(type)) hooks.load[type] = CallPreloadCommand;
    }
    lvPreloadStatus status;
    std::memset(&status, 0, sizeof status);
    int code = PreloadLinkedObjects(record, &startupState.container, &hooks, &run, &status);
    if (code) {
        if (status.commandName) SetErrorCommandName(status.commandName);
        return code;
    }
    if (!status.containerNeeded && startupState.containerOpen) {
        CloseAppletContainer(&startupState.container);
        startupState.containerOpen = 0;
    }
    return 0;
}

// ---- Line hook and the script body ---------------------------------------------------------------

static int LineHook(lvState *L, lvDebugInfo *info, int *errorOut)
{
    if (GetRuntimeSwitches()->hookSuspended) return 0;
    int code = startupHooks.PollRuntimeEvents(L, 1);
    if (code) *errorOut = code;
    return 0;
}

// How often the line hook polls events when no plug-in line hook asks for every line.
static const int kLinePollPeriodMs = 4;

// Gated: the interpreter runs it at new lines only while there is work (a poll falls due
// every few milliseconds, or plug-in line hooks ask for every line through
// SetLineHookWork), and otherwise runs as fast as without a hook. Answers whether a hook
// was set: without event polling it would do nothing.
static bool SetRuntimeLineHook(lvState *L)
{
    if (startupHooks.PollRuntimeEvents == NoRuntimeEvents) return false;
    SetGatedLineHook(L, LineHook);
    return true;
}

// The poll's tick: due at the next new line.
static void LinePollTick(void)
{
    SetLineHookWork(LV_LINEWORK_POLL, 1);
}

// While a main loop serves, its waiting thread ticks the poll; a script run with no loop
// (a host's own) has the timer thread.
void InstallLineHook(lvState *L)
{
    if (!SetRuntimeLineHook(L)) return;
    if (MainLoopRunning()) SetMainLoopTick(LinePollTick, kLinePollPeriodMs);
    else StartLineHookTimer(kLinePollPeriodMs);
}

// Start-up's: the main loop that runs the script next ticks it (a window opened later
// finds that loop running).
static void StartLinePollTimer(void)
{
    SetMainLoopTick(LinePollTick, kLinePollPeriodMs);
}

// Runs the main chunk (left on the stack by LoadAppletMainChunk) in a protected call. The
// machine made on the main thread is driven by the script thread until the chunk ends.
static int RunMainChunk(void *state)
{
    lvState *L = (lvState *)state;
    ClaimVMState(L);
    // A stop lets the script finish what it is doing while it moves.
    WatchThisThreadsProgress();
    try {
        return ProtectedCall(L, 0, 0, 0);
    } catch (const lvVMError &error) {
        return error.code;
    }
}

// ---- Final report --------------------------------------------------------------------------------

// The report goes through the error engine. A host-window device whose host is not
// connected leaves the channel on standard output, so the report then takes the form a
// host reads with line ends as on a console.
static void ReportRunError(int code, lvRuntimeConfig *config, lvState *L)
{
    lvStartupSwitches switches = startupState.switches;
    if (switches.hostDevice && !DebugHostConnected()) {
        switches.formatError = 1;
        switches.hostDevice = 0;
    }
    ReportFinalErrorWithSwitches(code, config, &switches, L);
}

// ---- Shut-down --------------------------------------------------------------------------------------

static int ReportStopSignal(void);
static int removedFileCount;
static char removedFiles[4][LV_PATH_SIZE];
// What commands left unfinished at a stop (NoteUnfinishedWork), a line each; guarded by
// the temporary files' lock.
#define LV_UNFINISHED_NOTES 4
#define LV_UNFINISHED_NOTE_SIZE (3 * LV_PATH_SIZE)
static int unfinishedNoteCount;
static char unfinishedNotes[LV_UNFINISHED_NOTES][LV_UNFINISHED_NOTE_SIZE];
static void WatchShutdown(void);
static void EndShutdownWatch(void);

void SetRuntimeEndsProcess(void)
{
    startupState.processEnds = 1;
}

int ShutdownRuntime(lvState *L, int code, lvRuntimeConfig *config, lvAppletRecord *record)
{
    startupState.shuttingDown = 1;
    WatchShutdown();
    // Windows that no command needed stay unopened.
    CancelDeferredStart();
    if (L) SetRuntimeFlags(L, LV_FLAG_PRELOAD, 0, LV_FLAG_QUIET, config ? config->quiet : 1, 0);
    startupHooks.CloseAudio();
    // A run that ended well fails when its open files could not be written out at the close.
    if (int closing = CloseLibraries(L, 1)) {
        if (code == 0) code = closing;
    }
    if (config) FreeRuntimeConfig(config);
    FreeMemory(startupState.previousDirectory);
    startupState.previousDirectory = nullptr;

    // A run stopped from outside names the stop, not what failed after it (Ctrl-C on a
    // pipeline ends the reader too, and the writes into its pipe fail), and shows no
    // requester for it: it ends as stopped.
    if (code != 0 && code != ERR_USERABORT && ReportStopSignal()) code = ERR_USERABORT;
    // A stopped run that removed a file unfinished says so.
    if (removedFileCount || unfinishedNoteCount) ReportStopSignal();
    ReportRunError(code, config, L);

    startupHooks.FreeRequesters();
    FreeRuntimeLists();

    if (record) FreeAppletRecord(record, 0);
    startupState.record = nullptr;
    startupHooks.FreePluginLibraries(L);
    if (L) {
        if (startupState.processEnds) EndVMStateWithProcess(L);
        else CloseVMState(L);
    }
    startupState.state = nullptr;
    SetMainVMState(nullptr);
    startupHooks.UnloadAllPlugins();
    if (startupState.containerOpen) {
        CloseAppletContainer(&startupState.container);
        startupState.containerOpen = 0;
    }

    FreeMemoryRanges();
    if (startupState.pluginDirectory[0]) {
        DeleteDirectoryTree(startupState.pluginDirectory);
        startupState.pluginDirectory[0] = 0;
    }

    FreeMutex(startupState.eventQueueLock);
    FreeMutex(startupState.displayListLock);
    startupState.eventQueueLock = startupState.displayListLock = nullptr;
    FreeMemory(config);
    startupState.config = nullptr;

    DeleteTempFiles();
    FreeSearchPaths();
    FreeSystemEvents();
    FreeLoopSignals();
    CloseDebugChannel();
    // What the standard output and the C library's other streams hold goes out while the
    // watch lasts: the process's own end would wait for ever on a pipe nobody reads.
    std::fflush(nullptr);
    EndShutdownWatch();
    ExitPlatform();

    if (code == 0 || code == ERR_USERABORT) return 0;
    // A failed run must not look like success to the shell.
    return startupState.errorExitCodeSet ? startupState.errorExitCode : 1;
}

// ---- The bounded ending ------------------------------------------------------------------------

// A run that cannot go back to its ordinary shut-down ends here, once, on the pumping
// thread (see EndRunOnPumpingThread) or the shut-down's watch, as a failed run ends as far
// as that is safe while the script thread still runs: the display server's connection
// broke under the windows (Xlib ends the process as soon as its handler returns), or a
// stop signal found the script or the shut-down stuck. Every step is bounded, whatever the other threads are
// blocked in: the report first, on the error output (a fifth of a second at most, for an
// error output nobody reads), the temporary files, the unpacked applet and the plug-in
// folder removed, the writes under way waited for (half a second) and later ones held,
// the files, the standard output and the debug file flushed as far as each can be
// without waiting for ever (six tenths of a second in all, a tenth for a stream held by a
// blocked write), and the process ends with the given exit code. A watchdog ends it with
// that code should anything else hold it past its time. The run's objects are left to the
// process's end.
// Ends the process at once with the system call itself: the C library's _exit as a
// sanitizer wraps it flushes the standard output first, and would wait for ever on its
// lock when a blocked write holds it.
[[noreturn]] static void EndProcessNow(int code)
{
    for (;;) syscall(SYS_exit_group, code);
}

// The temporary files' list taken for good by the ending: a temporary name asked for
// meanwhile waits, and so does a command noting a file it made or removed, so that what
// the report names is what the ending finds. (A holder past the bound is a thread that
// will not let go: the list is read all the same.) Once, on the ending's thread.
static void TakeTempFilesForGood(void)
{
    static bool taken = false;
    if (taken) return;
    taken = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (!tempFilesLock.try_lock() && std::chrono::steady_clock::now() < end) usleep(1000);
}

[[noreturn]] static void EndRunWithinBound(const char *report, int code, int watchdogMs)
{
    startupState.shuttingDown = 1;
    code = code != 0 && (code & 0xFF) == 0 ? 255 : code;
    try {
        std::thread([code, watchdogMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(watchdogMs));
            EndProcessNow(code);
        }).detach();
    } catch (...) {
        // No watchdog: every step below is bounded anyway.
    }
    WriteDescriptorWithin(2, report, std::strlen(report), 200);
    TakeTempFilesForGood();
    for (lvTempFileNode *node = startupState.tempFiles; node; node = node->next) DeleteTempFile(node);
    if (startupState.pluginDirectory[0]) DeleteDirectoryTree(startupState.pluginDirectory);
    // The script thread may still be writing: its files get what it wrote until now.
    HoldFileWrites();
    FlushOpenFilesWithin(600);
    FlushDebugChannelWithin(100);
    EndProcessNow(code);
}

// The display server lost: the report names the loss, and the run ends with its error
// exit code, within two seconds.
static void EndRunWithoutDisplayServer(void)
{
    char text[256], report[400];
    GetErrorTextWithin(ERR_XDISPLAY, text, sizeof text, 100);
    std::snprintf(report, sizeof report, "lumivarra: the connection to the display server was lost\n%s\n", text);
    EndRunWithinBound(report, startupState.errorExitCodeSet ? startupState.errorExitCode : 1, 1800);
}

// A desktop service's start (SDL's, a window's making) that waits for a server which
// stopped answering, its thread asleep with no byte coming: the report names the server
// and where the thread sleeps, and the run ends with its error exit code.
static void EndRunForStuckServer(void)
{
    char report[800];
    std::snprintf(report, sizeof report, "lumivarra: %s; the run ends without waiting for it.\n", HeldCallStall());
    EndRunWithinBound(report, startupState.errorExitCodeSet ? startupState.errorExitCode : 1, 1800);
}

// ---- Stop signals -------------------------------------------------------------------------------

// SIGINT, SIGTERM and SIGHUP end the script rather than the process, so that shut-down
// still frees everything and removes the temporary directory: the handler asks the script
// to stop (the interpreter sees it at its next instruction, every wait within a tenth of
// a second) and leaves the bounded ending with the main loop, for when the run is stuck.
// A command under way finishes: a save writing its file, a decode, a computation, each
// moving (see lvplatform_progress.h), is waited for window after window, and the script
// sees the stop once it is done. A script that ends ends the loop, which drops the
// ending: the ordinary shut-down follows, and the exit code is the shell's for the signal.
// A script that does not move over a whole window (asleep in a write into a pipe nobody
// reads, in a library call that never returns, in a wait for a helper that does not
// answer) is not waited for: the ending reports the stop and where the script is held,
// removes the temporary files and ends the run with the same code. The shut-down is
// watched the same way from the first stop on (its files' last flushes into a pipe
// nobody reads are dropped). A second signal while the loop runs or the shut-down is
// watched takes the ending at once; one with nothing to take it (start-up), or a third,
// ends the process by the signal's own action.
static std::atomic<int> stopSignalNumber{0};
static std::atomic<int> stopSignalsSeen{0};
// A second stop came; the stuck part is the shut-down.
static std::atomic<int> secondStopSignal{0};
static std::atomic<int> stopInShutdown{0};

// The window over which a stopped run must move to be waited for, and the bound of the
// ending itself once it runs.
#define LV_STOP_WINDOW_MS 500
#define LV_STOP_ENDING_MS 1400

static_assert(std::atomic<int>::is_always_lock_free, "the stop signal's handler stores it");

int StopSignalCame(void)
{
    return stopSignalNumber.load() != 0;
}

static const char *StopSignalName(int number)
{
    return number == SIGINT ? "SIGINT" : number == SIGHUP ? "SIGHUP" : "SIGTERM";
}

// The report says why the run was not waited for: a second stop, or where the script or
// the shut-down is held.
static void EndRunForStopSignal(void)
{
    int number = stopSignalNumber.load();
    char report[1024 + LV_PATH_SIZE + LV_UNFINISHED_NOTES * LV_UNFINISHED_NOTE_SIZE], stall[700];
    int process = 0;
    // Where the run is held: the report's reason after one stop, and after either the
    // helper it waits for, which goes with the run.
    DescribeRunStall(stall, sizeof stall, &process);
    if (secondStopSignal.load()) {
        std::snprintf(report, sizeof report,
                      "lumivarra: stopped by %s\nA second stop signal came before the %s ended: the run ends "
                      "without waiting for it.\n",
                      StopSignalName(number), stopInShutdown.load() ? "shut-down" : "script");
    } else {
        bool writing = std::strncmp(stall, "is blocked in a write", 21) == 0;
        if (stopInShutdown.load())
            std::snprintf(report, sizeof report, "lumivarra: stopped by %s\nThe shut-down %s: %sthe run ends without "
                          "waiting for it.\n", StopSignalName(number), stall,
                          writing ? "what was left to write there is dropped, and " : "");
        else
            std::snprintf(report, sizeof report, "lumivarra: stopped by %s\nThe script %s: the run ends without "
                          "waiting for it.\n", StopSignalName(number), stall);
    }
    // A file a command was making is removed by the ending, or by the command that is giving
    // it up (the name stays under way until its removal is noted, in one step under the
    // lock); the files a command removed unfinished before this ending came were noted. The
    // list is the ending's from here on: neither changes before the process ends.
    TakeTempFilesForGood();
    if (fileUnderWay[0]) {
        size_t used = std::strlen(report);
        std::snprintf(report + used, sizeof report - used, "The unfinished %s was removed.\n", fileUnderWay);
    }
    for (int i = 0; i < removedFileCount && i < 4; i++) {
        size_t used = std::strlen(report);
        if (std::strcmp(removedFiles[i], fileUnderWay) != 0)
            std::snprintf(report + used, sizeof report - used, "The unfinished %.*s was removed.\n", 1024,
                          removedFiles[i]);
    }
    for (int i = 0; i < unfinishedNoteCount && i < LV_UNFINISHED_NOTES; i++) {
        size_t used = std::strlen(report);
        std::snprintf(report + used, sizeof report - used, "%s\n", unfinishedNotes[i]);
    }
    // A helper that does not answer goes with the run rather than outlive it stopped, and
    // with it what it started in a group of its own (it holds nothing of the run's then).
    if (process > 0) kill(getpgid(process) == process ? -process : process, SIGKILL);
    EndRunWithinBound(report, 128 + number, LV_STOP_ENDING_MS);
}

// ---- The shut-down's watch ----------------------------------------------------------------------

// From the first stop on (before the shut-down or during it) a thread watches the main
// thread's progress through the shut-down, a window at a time, and takes the ending when a
// window passes without any, or at once at a second stop. Each stop signal posts
// stopWakes, and so does the watch's end.
static sem_t stopWakes;
static std::atomic<int> stopWakesReady{0};
static std::atomic<int> shutdownWatchEnded{0};
static std::atomic<int> shutdownWatched{0};
static std::thread shutdownWatch;

static void WatchShutdownThread(void)
{
    bool marked = false;
    struct timespec due = {};
    while (!shutdownWatchEnded.load()) {
        if (!stopSignalNumber.load()) {
            while (sem_wait(&stopWakes) != 0 && errno == EINTR) {
            }
            continue;
        }
        if (secondStopSignal.load()) EndRunOnThisThread(EndRunForStopSignal);
        if (!marked) {
            MarkRunProgress();
            marked = true;
            clock_gettime(CLOCK_MONOTONIC, &due);
            due.tv_sec += LV_STOP_WINDOW_MS / 1000;
            due.tv_nsec += (long)(LV_STOP_WINDOW_MS % 1000) * 1000000;
            if (due.tv_nsec >= 1000000000) {
                due.tv_sec++;
                due.tv_nsec -= 1000000000;
            }
        }
        if (sem_clockwait(&stopWakes, CLOCK_MONOTONIC, &due) == 0 || errno != ETIMEDOUT) continue;
        if (shutdownWatchEnded.load()) break;
        if (!RunMovedSinceMark(LV_STOP_WINDOW_MS)) EndRunOnThisThread(EndRunForStopSignal);
        marked = false;
    }
}

static void WatchShutdown(void)
{
    if (!stopWakesReady.load() || shutdownWatched.load()) return;
    stopInShutdown.store(1);
    WatchThisThreadsProgress();
    shutdownWatchEnded.store(0);
    try {
        shutdownWatch = std::thread(WatchShutdownThread);
        shutdownWatched.store(1);
    } catch (...) {
        // No watch: the shut-down runs as it always did.
        return;
    }
    // The stop signals go to the watch, not to this thread, which may sleep in a write
    // that takes no signal (a race checker holds a handler back until the call returns).
    sigset_t stops;
    sigemptyset(&stops);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, number);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

static void EndShutdownWatch(void)
{
    if (!shutdownWatched.load()) return;
    shutdownWatchEnded.store(1);
    sem_post(&stopWakes);
    // A process that ends next does not wait for the watch to wake and leave: on a busy
    // machine that wait is a turn of the scheduler (5-10 ms of a run's start and end), and
    // the process's end takes the thread with it. A runtime run again in the same process
    // waits, so that no two watches share the wakes.
    if (startupState.processEnds) shutdownWatch.detach();
    else shutdownWatch.join();
    shutdownWatched.store(0);
    sigset_t stops;
    sigemptyset(&stops);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, number);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

// Files a command removed unfinished (a copy its script's callback gave up at the stop):
// the stop's report names the first few. The file is no longer under way from the same
// moment, so that an ending that comes meanwhile finds its name in one list or the other.
// Script thread.
void NoteRemovedUnfinishedFile(const char *path)
{
    std::lock_guard<std::mutex> hold(tempFilesLock);  // a stop's ending reads them
    if (removedFileCount < 4 && std::strlen(path) < LV_PATH_SIZE)
        std::memcpy(removedFiles[removedFileCount], path, std::strlen(path) + 1);
    removedFileCount++;
    fileUnderWay[0] = 0;
}

void NoteUnfinishedWork(const char *text)
{
    if (!text || !text[0]) return;
    std::lock_guard<std::mutex> hold(tempFilesLock);  // a stop's ending reads them
    if (unfinishedNoteCount >= LV_UNFINISHED_NOTES) return;
    std::snprintf(unfinishedNotes[unfinishedNoteCount], LV_UNFINISHED_NOTE_SIZE, "%s", text);
    unfinishedNoteCount++;
}

// The stop named on the error output when a stop signal came (0 when none came), with
// the files removed unfinished; once.
static int ReportStopSignal(void)
{
    int number = stopSignalNumber.load();
    if (!number) return 0;
    static bool reported = false;
    if (reported) return 1;
    reported = true;
    char report[64];
    int length = std::snprintf(report, sizeof report, "lumivarra: stopped by %s\n", StopSignalName(number));
    WriteDescriptorWithin(2, report, length > 0 ? (size_t)length : 0, 200);
    for (int i = 0; i < removedFileCount && i < 4; i++) {
        char line[sizeof removedFiles[0] + 64];
        std::snprintf(line, sizeof line, "The unfinished %.*s was removed.\n", (int)sizeof removedFiles[i] - 1,
                      removedFiles[i]);
        WriteDescriptorWithin(2, line, std::strlen(line), 200);
    }
    if (removedFileCount > 4) {
        length = std::snprintf(report, sizeof report, "%d more unfinished files were removed.\n", removedFileCount - 4);
        WriteDescriptorWithin(2, report, length > 0 ? (size_t)length : 0, 200);
    }
    for (int i = 0; i < unfinishedNoteCount && i < LV_UNFINISHED_NOTES; i++) {
        WriteDescriptorWithin(2, unfinishedNotes[i], std::strlen(unfinishedNotes[i]), 200);
        WriteDescriptorWithin(2, "\n", 1, 200);
    }
    return 1;
}

// Set once the run has ended after a stop: a further stop while the process exits keeps
// the first stop's code rather than ending it by the signal's own action.
static std::atomic<int> stoppedRunEndCode{0};

static void OnStopSignal(int number)
{
    if (int code = stoppedRunEndCode.load()) _exit(code);
    int saved = errno;
    int seen = stopSignalsSeen.fetch_add(1);
    if (seen == 0) {
        stopSignalNumber.store(number);
        RequestScriptStop(1);
        EndRunOnPumpingThreadWhenStuck(EndRunForStopSignal, LV_STOP_WINDOW_MS);
        if (stopWakesReady.load()) sem_post(&stopWakes);
    } else if (seen == 1 && (MainLoopRunning() || shutdownWatched.load() || HeldCallWatched())) {
        secondStopSignal.store(1);
        EndRunOnPumpingThreadAfter(EndRunForStopSignal, 0);
        if (stopWakesReady.load()) sem_post(&stopWakes);
    } else if (seen == 1) {
        // No thread is there to take the ending (a start-up still probing, a shut-down not
        // yet watched): the run ends here, at once, with the stop's code.
        static const char head[] = "lumivarra: stopped by ";
        const char *name = StopSignalName(number);
        (void)!write(2, head, sizeof head - 1);
        (void)!write(2, name, std::strlen(name));
        (void)!write(2, "\n", 1);
        _exit(128 + number);
    } else {
        signal(number, SIG_DFL);
        raise(number);
    }
    errno = saved;
}

static void InstallStopSignals(void)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (!stopWakesReady.load() && sem_init(&stopWakes, 0, 0) == 0) stopWakesReady.store(1);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

static void RemoveStopSignals(void)
{
    if (int number = stopSignalNumber.load()) {
        stoppedRunEndCode.store(128 + number);
        return;
    }
    for (int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
}

// ---- Main ----------------------------------------------------------------------------------------------

int RuntimeMain(int argc, char **argv)
{
    startupState.argc = argc;
    startupState.argv = argv;
    for (int i = 0; i < argc; i++) {
        if (argv && argv[i]) continue;
        // An argument that could not be converted leaves nothing to run with.
        char message[256];
        GetErrorText(ERR_MEM, message, sizeof message);
        std::fprintf(stderr, "%s\n", message);
        return 1;
    }
    lvRuntimeConfig *config = (lvRuntimeConfig *)AllocMemory(sizeof(lvRuntimeConfig), 1);
    lvAppletRecord *record = (lvAppletRecord *)AllocMemory(sizeof(lvAppletRecord), 1);
    if (!config || !record) {
        FreeMemory(config);
        FreeMemory(record);
        std::fputs("Not enough memory.\n", stdout);
        return 1;
    }
    InitRuntimeConfig(config);
    InitAppletRecord(record);
    lvState *L = NewVMState();
    if (!L) {
        std::fputs("Not enough memory.\n", stdout);
        FreeMemory(config);
        FreeMemory(record);
        return 1;
    }
    startupState.state = L;
    startupState.config = config;
    startupState.record = record;
    // The runtime's host services: errors raised by the error mode with their location,
    // the error handler, message arguments, debug output and the call trace.
    InstallRuntimeHost();
    SetMainVMState(L);
    InstallStopSignals();
    SetDisplayLostHandler(EndRunWithoutDisplayServer);
    SetHeldCallStuckEnding(EndRunForStuckServer);

    int code = 0;
    try {
        code = StartRuntime(L, record, config, argc, argv);
        if (!code) code = startupHooks.LoadStartupPlugins(L, config, startupState.pluginDirectory);
        if (!code) code = OpenApplet(config, L, record);
        if (!code) code = LoadAppletMainChunk(L, config, record);
        bool lineHook = !code && SetRuntimeLineHook(L);
        if (!code) code = PreloadAppletObjects(L, config, record);
        if (!code) code = startupHooks.OpenStartupDisplays(L);
        // The poll timer is a thread of its own: started once the displays are open, the
        // display connection is made while no thread but this one runs (see timers.cpp).
        // Windows that wait for the script's first command take the timer with them: until
        // then no display, timer, connection or plug-in can have an event to poll, and a run
        // that only prints and ends starts no thread for it.
        if (!code && lineHook && !ChainDeferredStart(StartLinePollTimer)) StartLinePollTimer();
        // Start-up is complete: the plug-ins' one-shot hooks run before the script does.
        if (!code) RunPluginHooks(L, 3, nullptr, nullptr);
        if (!code) {
            SetRuntimeFlags(L, LV_FLAG_LOCATION_TRACKING, 1, 0);
            code = startupHooks.RunMainLoop(RunMainChunk, L);
            ClaimVMState(L);
        }
    } catch (const lvVMError &error) {
        code = error.code;
    }
    int exitCode;
    if (code == ERR_USERABORT) {
        ShutdownRuntime(L, 0, config, record);
        exitCode = startupState.endCode;
    } else {
        exitCode = ShutdownRuntime(L, code, config, record);
    }
    RemoveStopSignals();
    // Stopped from outside: the shell's code for a process ended by that signal.
    if (int number = stopSignalNumber.load()) exitCode = 128 + number;
    // The shell sees the low eight bits only: a failure code such as 256 must not read as 0.
    if (exitCode != 0 && (exitCode & 0xFF) == 0) exitCode = 255;
    return exitCode;
}

// errors_vm.cpp - the script side of error handling: raising a failing command's code with
// the script location, collecting that location from the call levels, the script's error
// handler, the error requester and the final report at shut-down.
//
// Depends on: runtime/errors.h (the error state and text builders), vm/lvvm.h (call levels,
// protected calls), runtime/cmdsupport.h (command names, output, run records),
// runtime/config.h and runtime/container.h (switches, source-line map).
// Limits: the error requester is a line on standard error (or the installed sink).
#include <cstdio>
#include <cstring>

#include "runtime/cmdsupport.h"
#include "runtime/config.h"
#include "runtime/container.h"
#include "runtime/error_detail.h"
#include "runtime/errors.h"
#include "runtime/vfile.h"

// ==== Location ===================================================================================

static void CopyBounded(char *dest, size_t size, const char *src)
{
    size_t n = std::strlen(src);
    if (n >= size) {
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) n--;
    }
    std::memcpy(dest, src, n);
    dest[n] = 0;
}

void CollectErrorLocation(lvState *L, int line)
{
    lvErrorState *s = GetErrorState();
    lvDebugInfo ar;
    bool haveChunk = false;
    // A chunk left from an earlier error must not name this one: without a level that
    // names its chunk, the empty name stands (as for an applet's main chunk).
    s->currentChunk[0] = 0;
    for (int level = 0; GetStackLevel(L, level, &ar); level++) {
        if (!GetDebugInfo(L, "Sln", &ar)) break;
        bool script = ar.currentLine >= 0;
        if (!haveChunk && ar.source && ar.source[0] != '=' && ar.source[0] != '?') {
            CopyBounded(s->currentChunk, sizeof s->currentChunk, ar.source);
            haveChunk = true;
        }
        if (std::strcmp(s->commandName, "----") == 0) {
            if (!script) {
                // A command: as its table spells it, else as it was called.
                if (ar.name) {
                    const char *spelt = FindCommandName(ar.name);
                    SetErrorCommandName(spelt ? spelt : ar.name);
                }
            } else if (ar.name) {
                SetErrorCommandName(ar.name);
            } else if (ar.nameKind && ar.nameKind[0]) {
                SetErrorCommandName("anonymous");
            } else {
                SetErrorCommandName("<<unnamed>>");
            }
        }
        if (s->currentLine == -1 && script) s->currentLine = line != -1 ? line : ar.currentLine;
        if (haveChunk && s->currentLine != -1 && std::strcmp(s->commandName, "----") != 0) break;
    }
}

void HoldErrorLocation(lvState *L, int code)
{
    lvErrorState *s = GetErrorState();
    lvHeldErrorLocation *h = &s->held;
    h->valid = 0;
    // The owner is the first command level outside a script level: the command that ran the
    // script function the error left. Leading command levels are the failing command itself.
    lvDebugInfo ar;
    bool sawScript = false, mainChunk = false;
    int owner = -1;
    for (int level = 0; GetStackLevel(L, level, &ar); level++) {
        if (!GetDebugInfo(L, "S", &ar)) break;
        bool native = ar.what && std::strcmp(ar.what, "C") == 0;
        if (native && sawScript) {
            owner = ar.callIndex;
            // A later command at the same depth (after a catching call let the code go)
            // is told apart by its name.
            CopyBounded(h->ownerName, sizeof h->ownerName, GetDebugInfo(L, "n", &ar) && ar.name ? ar.name : "");
            break;
        }
        if (!native) sawScript = true;
        mainChunk = ar.what && std::strcmp(ar.what, "main") == 0;
    }
    // The main chunk's own errors need nothing kept: their location is already the right one.
    if (owner == -1 && mainChunk) return;
    h->valid = 1;
    h->code = code;
    h->ownerState = owner == -1 ? nullptr : L;
    h->ownerCallIndex = owner;
    std::memcpy(h->commandName, s->commandName, sizeof h->commandName);
    h->currentLine = s->currentLine;
    std::memcpy(h->currentChunk, s->currentChunk, sizeof h->currentChunk);
}

// Puts a held location back when the command now failing with code is its owner. The
// location is used once.
static bool TakeHeldErrorLocation(lvState *L, int code)
{
    lvErrorState *s = GetErrorState();
    lvHeldErrorLocation *h = &s->held;
    if (!h->valid || (h->code != 0 && h->code != code)) return false;
    if (h->ownerState) {
        lvDebugInfo ar;
        if (h->ownerState != L || !GetStackLevel(L, 0, &ar) || ar.callIndex != h->ownerCallIndex) return false;
        const char *name = GetDebugInfo(L, "n", &ar) && ar.name ? ar.name : "";
        if (std::strncmp(name, h->ownerName, sizeof h->ownerName - 1) != 0) return false;
    }
    h->valid = 0;
    std::memcpy(s->commandName, h->commandName, sizeof s->commandName);
    s->currentLine = h->currentLine;
    std::memcpy(s->currentChunk, h->currentChunk, sizeof s->currentChunk);
    return true;
}

// The file text GetScriptFileName hands out.
static char g_scriptFile[1024];

// The applet's source-line map, or null when no applet record is known.
static const lvLineMapEntry *AppletLineMap(lvState *L)
{
    lvAppletRecord *record = GetAppletRecord(L);
    return record ? record->lineMap : nullptr;
}

// An applet's chunk that the line map does not cover still names its own file (as the compiler
// saw it) and its compiled line: better than no location at all. False without a chunk name.
static bool ChunkOwnLocation(const lvErrorState *s, const char **file, int *line)
{
    const char *chunk = s->currentChunk;
    if (!chunk[0] || chunk[0] == '?' || s->currentLine <= 0) return false;
    if (chunk[0] == '@' || chunk[0] == '=') chunk++;
    if (file) *file = FindFilePart(chunk);
    if (line) *line = s->currentLine;
    return true;
}

int GetScriptLine(lvState *L)
{
    lvErrorState *s = GetErrorState();
    const char *script = L ? GetRegistryString(L, "script") : nullptr;
    if (script && std::strcmp(script, ":none:") == 0) {
        const char *file = nullptr;
        int line = MapAppletSourceLine(AppletLineMap(L), s->currentChunk, s->currentLine, &file);
        if (line == -1) ChunkOwnLocation(s, nullptr, &line);
        return line;
    }
    if (script && *script) {
        int begin = static_cast<int>(GetRegistryNumber(L, "beginline"));
        return MapScriptFileLine(AppletLineMap(L), script, s->currentLine, begin);
    }
    return s->currentLine;
}

const char *GetScriptFileName(lvState *L)
{
    lvErrorState *s = GetErrorState();
    const char *script = L ? GetRegistryString(L, "script") : nullptr;
    const char *file = "---";
    if (script && std::strcmp(script, ":none:") == 0) {
        if (MapAppletSourceLine(AppletLineMap(L), s->currentChunk, s->currentLine, &file) == -1 || !file) {
            file = "---";
            ChunkOwnLocation(s, &file, nullptr);
        }
    } else if (script && *script) {
        file = script;
    } else if (s->currentChunk[0] == '@') {
        file = s->currentChunk + 1;
    } else if (s->currentChunk[0]) {
        file = s->currentChunk;
    }
    CopyBounded(g_scriptFile, sizeof g_scriptFile, file);
    return g_scriptFile;
}

void GetErrorTextWithLocation(lvState *L, int code, char *buffer, size_t size, const char **fileOut, int *lineOut)
{
    GetErrorText(code, buffer, size);
    if (const char *detail = GetErrorDetail(code)) {
        const char *command = GetErrorState()->commandName;
        bool named = std::strcmp(command, "----") != 0 && !IsMachineErrorDetail();
        size_t used = std::strlen(buffer);
        std::snprintf(buffer + used, size - used, "\n%s%s%s", named ? command : "", named ? ", " : "", detail);
    }
    const char *file = nullptr;
    int line = 0;
    if (GetErrorState()->locationTracking) {
        file = GetScriptFileName(L);
        line = GetScriptLine(L);
    }
    if (fileOut) *fileOut = file;
    if (lineOut) *lineOut = line;
}

// ==== Raising ===================================================================================

void HandleCommandError(lvState *L, int code)
{
    if (RecordCommandError(code) == LV_ERROR_CONTINUE) return;
    if (!TakeHeldErrorLocation(L, code)) {
        ResetErrorLocation();
        CollectErrorLocation(L, -1);
    }
    // A callback inside a callback: the outer command hands the same code on in turn.
    HoldErrorLocation(L, code);
    ThrowError(L, code);
}

// ==== Error handler ==============================================================================

// Set while the handler runs: an error inside it does not call it again.
static int g_handlerRunning;

// The handler stands in for a raised error only: errors that are merely recorded (error
// mode 0) or that belong to a callback take HandleCommandError's road, which records
// the code first.
bool CanRunErrorHandler(lvState *)
{
    const lvErrorState *s = GetErrorState();
    return s->handlerRef >= 0 && s->errorMode != 0 && s->callbackDepth == 0 && !s->handlerBlocked &&
           !g_handlerRunning;
}

int CallErrorHandler(lvState *L, int code)
{
    lvErrorState *s = GetErrorState();
    if (!TakeHeldErrorLocation(L, code)) {
        ResetErrorLocation();
        CollectErrorLocation(L, -1);
    }
    char message[LV_ERROR_ARG_SIZE];
    GetErrorText(code, message, sizeof message);
    int top = GetStackTop(L);
    EnsureStackSpace(L, 6);
    GetTableItemRaw(L, LV_REGISTRYINDEX, s->handlerRef);
    PushNumber(L, code);
    PushString(L, message);
    PushString(L, s->commandName);
    PushNumber(L, GetScriptLine(L));
    ResetErrorLocation();
    s->callbackDepth++;
    g_handlerRunning = 1;
    int status = ProtectedCall(L, 4, 0, 0);
    g_handlerRunning = 0;
    s->callbackDepth--;
    SetStackTop(L, top);
    return status;
}

// ==== Requester and final report ======================================================================

// Without a window system the requester's text stands alone on standard error: the title
// would only repeat the program's name in front of the message.
static void RequesterToStandardError(const char *, const char *text, int)
{
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

static lvRequesterSink g_requesterSink = RequesterToStandardError;

lvRequesterSink SetErrorRequesterSink(lvRequesterSink sink)
{
    lvRequesterSink previous = g_requesterSink;
    g_requesterSink = sink ? sink : RequesterToStandardError;
    return previous;
}

void ShowErrorRequester(lvState *L, const char *text, int plain, int kind)
{
    lvErrorState *s = GetErrorState();
    char shown[1024];
    const char *file = s->locationTracking && !plain ? GetScriptFileName(L) : "";
    int line = s->locationTracking && !plain ? GetScriptLine(L) : 0;
    BuildErrorRequesterText(text, plain, s->locationTracking, file, line, s->commandName, shown, sizeof shown);
    g_requesterSink("LumivarraPlayer", shown, kind);
}

void ReportFinalErrorWithSwitches(int code, lvRuntimeConfig *config, const lvStartupSwitches *switches, lvState *L)
{
    int debugDevice = switches ? switches->debugDevice : 0;
    int printError = switches ? switches->printError : 0;
    lvFinalReportRoute route = DecideFinalReportRoute(code, debugDevice, printError);
    if (route == LV_REPORT_NONE) return;
    char local[2048];
    char *text = config ? config->errorText : local;
    size_t size = config ? sizeof config->errorText : sizeof local;
    const char *file = nullptr;
    int line = 0;
    GetErrorTextWithLocation(L, code, text, size, &file, &line);
    if (file && std::strcmp(file, "---") == 0) file = nullptr;
    if (route == LV_REPORT_REQUESTER) {
        ShowErrorRequester(L, text, 0, 2);
        return;
    }
    char report[2600];
    int hostWindow = switches ? switches->hostDevice : 0;
    int formatError = switches ? switches->formatError : 0;
    size_t n = FormatFinalErrorReport(text, file, line, formatError, hostWindow, report, sizeof report);
    PrintOutputBytes(report, n);
}

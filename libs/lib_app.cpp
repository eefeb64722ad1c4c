// lib_app.cpp - the application library: the applet's descriptive strings, its file
// argument, the user arguments and the raw command line, and per-user preferences.
//
// Depends on: libs/prefs_engine.h (the files), runtime/startup.h (the run's applet
// record, configuration and arguments), platform/lvplatform.h (GetPrefsFolder).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "libs/lib_core4.h"
#include "runtime/cmdsupport.h"
#include "libs/prefs_engine.h"
#include "libs/serialize_engine.h"
#include "platform/lvplatform.h"
#include "runtime/container.h"
#include "runtime/encoding.h"
#include "runtime/libs_core.h"
#include "base/lverrors.h"
#include "runtime/startup.h"

// ============================================================================
// Hooks
// ============================================================================

static const char *RecordIdentifier(lvState *L)
{
    lvAppletRecord *r = GetAppletRecord(L);
    // Without an applet record the identifier is the empty string, which CurrentPrefsPath later
    // answers with ERR_WRONGUSAGE.
    return r ? r->identifier : "";
}

// The program path cut at its last '/': "/opt/app/player" gives "/opt/app". The answer is null
// when the run has no configuration or the path holds no slash.
static const char *ProgramFolder(lvState *L)
{
    // The buffer is static, so the returned text stays valid after the call but is overwritten by
    // the next one; a caller that keeps the folder must copy it.
    static char folder[LV_PATH_SIZE];
    const lvRuntimeConfig *c = GetClargsRecord(L);
    if (!c) return nullptr;
    std::snprintf(folder, sizeof folder, "%s", c->programPath);
    char *slash = std::strrchr(folder, '/');
    if (!slash) return nullptr;
    *slash = 0;
    return folder;
}

// Both members are filled from the start and SetApplicationHooks never stores null, so the hooks
// can be called without a test.
static lvApplicationHooks gAppHooks = {RecordIdentifier, ProgramFolder};

// The two hooks are replaced independently: a null structure restores both defaults, a null member
// only its own. The function pointers are copied, so the caller's structure need not outlive the
// call.
void SetApplicationHooks(const lvApplicationHooks *hooks)
{
    gAppHooks.GetIdentifier = hooks && hooks->GetIdentifier ? hooks->GetIdentifier : RecordIdentifier;
    gAppHooks.GetProgramFolder = hooks && hooks->GetProgramFolder ? hooks->GetProgramFolder : ProgramFolder;
}

// The address is that of the one static structure, so a pointer kept from here sees later changes
// by SetApplicationHooks.
const lvApplicationHooks *GetApplicationHooks(void) { return &gAppHooks; }

// ============================================================================
// Applet information
// ============================================================================

static int CmdGetApplicationInfo(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    const lvAppletRecord *r = GetAppletRecord(L);
    PushNewTable(L);
    // Each field is set even when there is no record, so a script finds an empty string rather
    // than nil.
    SetFieldString(L, "title", r ? r->title : "");
    SetFieldString(L, "version", r ? r->version : "");
    SetFieldString(L, "copyright", r ? r->copyright : "");
    SetFieldString(L, "author", r ? r->author : "");
    SetFieldString(L, "description", r ? r->description : "");
    // The identifier comes through the hook and not from the record, so that it is the same one
    // CurrentPrefsPath builds the preferences path from.
    SetFieldString(L, "identifier", gAppHooks.GetIdentifier(L));
    return 1;
}

// The number of results depends on the kind of run: a linked applet answers its type and the
// program path, the other two kinds answer type, applet path and program path.
static int CmdGetProgramInfo(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    lvStartupState *s = GetStartupState();
    const lvRuntimeConfig *c = GetClargsRecord(L);
    // The linked test comes first because such a run has no separate applet path to report,
    // whatever the configuration says about isApplet.
    if (s && s->linked) {
        PushNumber(L, 2);  // PRGTYPE_PROGRAM: the applet is part of the executable
        PushString(L, c ? c->programPath : "");
        return 2;
    }
    PushNumber(L, c && c->isApplet ? 1 : 0);  // PRGTYPE_APPLET or PRGTYPE_SCRIPT
    PushString(L, c ? c->appletPath : "");
    PushString(L, c ? c->programPath : "");
    return 3;
}

static int CmdGetFileArgument(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    // A missing argument, nil or the number 0 selects the path as it was given.
    bool absolute = GetValueType(L, 1) > LV_TNIL && ValueToBoolean(L, 1) && ValueToNumber(L, 1) != 0;
    const lvRuntimeConfig *c = GetClargsRecord(L);
    PushString(L, c ? (absolute ? c->absoluteAppletPath : c->givenAppletPath) : "");
    return 1;
}

// Pushes text, converted from UTF-8 when the script runs in ISO-8859-1.
static int PushArgumentText(lvState *L, const char *text)
{
    if (GetGlobalEncoding() == LV_ENCODING_UTF8) {
        PushString(L, text);
        return 0;
    }
    char *latin = Utf8ToLatin1(text, std::strlen(text));
    // Nothing has been pushed at this point; the callers hand the code on at once and leave their
    // unfinished table behind.
    if (!latin) return ERR_MEM;
    PushString(L, latin);
    // The converted text belongs to this function, so it is freed here once it has been pushed.
    FreeMemory(latin);
    return 0;
}

// Answers the table of user arguments, their count and a constant 0. The table starts at index 0,
// and its entries are tables with the fields "arg" and "param".
static int CmdGetCommandLine(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    int rc = 0;
    const lvRuntimeConfig *c = GetClargsRecord(L);
    PushNewTable(L);
    int count = 0;
    for (lvUserArgument *a = c ? c->userArguments : nullptr; a; a = a->next, count++) {
        // The index goes on the stack before the entry's table, so that the last SetTableValue of
        // the loop finds the outer table at -3, the index at -2 and the finished entry on top.
        PushNumber(L, count);
        PushNewTable(L);
        PushString(L, "arg");
        if ((rc = PushArgumentText(L, a->name))) return rc;
        SetTableValue(L, -3);
        PushString(L, "param");
        // An argument without a value gets an empty "param", so the field is present in each
        // entry.
        if ((rc = PushArgumentText(L, a->value ? a->value : ""))) return rc;
        SetTableValue(L, -3);
        SetTableValue(L, -3);
    }
    // The count is needed because the entries start at 0: two arguments have the indexes 0 and 1
    // and the count 2.
    PushNumber(L, count);
    PushNumber(L, 0);
    return 3;
}

static int CmdGetRawArguments(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    int rc = 0;
    lvStartupState *s = GetStartupState();
    PushNewTable(L);
    // The indexes are those of argv, so entry 0 is argv[0]. Without a start-up state the table
    // stays empty.
    for (int i = 0; s && i < s->argc; i++) {
        PushNumber(L, i);
        if ((rc = PushArgumentText(L, s->argv[i]))) return rc;
        SetTableValue(L, -3);
    }
    return 1;
}

// ============================================================================
// Preferences
// ============================================================================

// The preferences path of the running applet. 0, ERR_WRONGUSAGE or ERR_MEM.
static int CurrentPrefsPath(lvState *L, char *path, size_t size)
{
    char folder[LV_PATH_SIZE];
    const char *identifier = gAppHooks.GetIdentifier(L);
    // The identifier is what tells one applet's preferences from another's, so without one no path
    // is built at all.
    if (!identifier || !*identifier) return ERR_WRONGUSAGE;
    if (!GetPrefsFolder(folder, sizeof folder)) return ERR_MEM;
    return BuildPrefsPath(folder, identifier, path, size);
}

// The options of LoadPrefs and SavePrefs (argument 2).
struct lvPrefsOptions {
    std::string name;            // "adapter", else the default serializer list
    // The list belongs to this structure once ReadUserTags has filled it.
    lvUserTag *tags = nullptr;   // "usertags"
    // Freeing here covers each way out of the commands, the early error returns included.
    ~lvPrefsOptions() { FreeUserTags(tags, 0); }
};

static int ReadPrefsOptions(lvState *L, lvPrefsOptions *o)
{
    char list[256];
    // The default is stored first, so that a table without "adapter" keeps it and one with the
    // field replaces it.
    o->name = CopyDefaultAdapter(list, sizeof list, 2) ? list : "";
    if (GetValueType(L, 2) != LV_TTABLE) return 0;
    char adapter[256];
    if (ReadFieldString(L, 2, "adapter", adapter, sizeof adapter, nullptr) == 1) o->name = adapter;
    return ReadUserTags(L, 2, "usertags", nullptr, &o->tags);
}

static int CmdLoadPrefs(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    int rc = 0;
    CheckTableArg(L, 1);
    lvPrefsOptions o;
    if ((rc = ReadPrefsOptions(L, &o))) return rc;
    char path[LV_PATH_SIZE];
    if ((rc = CurrentPrefsPath(L, path, sizeof path))) return rc;
    rc = ReadPrefsFile(L, path, 1, o.name.c_str(), o.tags);
    // A script that finds no readable preferences carries on as after a successful load; other
    // errors are passed on.
    return rc == ERR_READFILE ? 0 : rc;
}

static int CmdSavePrefs(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    int rc = 0;
    CheckTableArg(L, 1);
    lvPrefsOptions o;
    if ((rc = ReadPrefsOptions(L, &o))) return rc;
    char path[LV_PATH_SIZE];
    if ((rc = CurrentPrefsPath(L, path, sizeof path))) return rc;
    // Unlike in CmdLoadPrefs, each error code reaches the script here, since preferences that were
    // not written are a loss.
    return WritePrefsFile(L, path, 1, o.name.c_str(), o.tags);
}

static int CmdDeletePrefs(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    int rc = 0;
    char path[LV_PATH_SIZE];
    if ((rc = CurrentPrefsPath(L, path, sizeof path))) return rc;
    // Once the path could be built the command succeeds; the script is not told how the deletion
    // went.
    DeletePrefsFile(path);
    return 0;
}

// ============================================================================
// Library
// ============================================================================

static const lvCommandEntry ApplicationCommands[] = {
    {"DeletePrefs", CmdDeletePrefs},
    {"GetApplicationInfo", CmdGetApplicationInfo},
    {"GetCommandLine", CmdGetCommandLine},
    {"GetFileArgument", CmdGetFileArgument},
    {"GetProgramInfo", CmdGetProgramInfo},
    {"GetRawArguments", CmdGetRawArguments},
    {"LoadPrefs", CmdLoadPrefs},
    {"SavePrefs", CmdSavePrefs},
    {nullptr, nullptr},
};

// CmdGetProgramInfo pushes these numbers as literals, so both places must change together.
static const lvConstantEntry ApplicationConstants[] = {
    {"PRGTYPE_SCRIPT", nullptr, 0},
    {"PRGTYPE_APPLET", nullptr, 1},
    {"PRGTYPE_PROGRAM", nullptr, 2},
    {nullptr, nullptr, 0},
};

int OpenApplicationLibrary(lvState *L)
{
    AddDisplayFreeCommand(CmdGetCommandLine);
    return RegisterCommandTable(L, ApplicationCommands, "application");
}

const lvConstantEntry *GetApplicationConstants(void) { return ApplicationConstants; }

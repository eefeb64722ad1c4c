// lib_plugin.cpp - the plugin library: GetPlugins, DisablePlugin, EnablePlugin,
// LoadPlugin and HavePlugin, and the capability and file-type constants.
//
// Dependencies: runtime/plugin.h (the manager), runtime/errors.h, vm/lvvm.h,
// runtime/encoding.h. Limits: names of at most LV_PATH_SIZE bytes.
#include "platform/lvplatform.h"
#include "runtime/encoding.h"
#include "runtime/errors.h"
#include "runtime/lists.h"
#include "base/lverrors.h"
#include "runtime/cmdsupport.h"
#include "runtime/plugin.h"
#include "vm/cmdanswer.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

// ---- Helpers -----------------------------------------------------------------------------

// Texts reach the script in its encoding: UTF-8 as it is, else converted to ISO-8859-1.
static void PushPluginText(lvState *L, const char *text)
{
    // A null text becomes the empty string, so the script gets a string for a field the plug-in
    // left unset.
    if (!text) text = "";
    if (GetScriptEncoding()) {
        PushString(L, text);
        return;
    }
    // The converted copy belongs to this function. It must be freed after the push, and a null
    // result is reported as ERR_MEM before anything is pushed.
    char *converted = Utf8ToLatin1(text, 0);
    if (!converted) RaiseError(L, ERR_MEM);
    PushString(L, converted);
    FreeMemory(converted);
}

// Expects the table being filled at the stack top. With the key and the text pushed above it, the
// table sits at -3, which is where the store looks for it.
static void SetTextField(lvState *L, const char *key, const char *text)
{
    PushString(L, key);
    PushPluginText(L, text);
    SetTableValueRaw(L, -3);
}

// The name with ".lvp" appended unless it is there.
static void WithExtension(const char *name, char *buffer, size_t size)
{
    size_t length = std::strlen(name);
    // The comparison ignores case, so "Foo.LVP" stays as it is while "foo" becomes "foo.lvp". The
    // length must exceed 4, so a bare ".lvp" counts as a name without extension and becomes
    // ".lvp.lvp".
    int has = length > 4 && strcasecmp(name + length - 4, ".lvp") == 0;
    // The result is cut to size - 1 bytes and always terminated.
    std::snprintf(buffer, size, "%s%s", name, has ? "" : ".lvp");
}

// Walks the loaded plug-ins in list order and returns the first whose file name matches without
// regard to case, or null. Callers pass the file part with its extension, as WithExtension and
// FindFilePart yield it.
static lvPluginNode *FindByFileName(const char *fileName)
{
    for (lvPluginNode *node = GetFirstPluginNode(); node; node = node->next)
        if (strcasecmp(node->fileName, fileName) == 0) return node;
    return nullptr;
}

// ---- Commands ----------------------------------------------------------------------------

// One table per loaded plug-in, keyed from 0 in load order (GetPlugins, GetVersion).
void PushPluginTable(lvState *L)
{
    PushNewTable(L);
    int index = 0;
    for (lvPluginNode *node = GetFirstPluginNode(); node; node = node->next, index++) {
        lvPluginRecord *r = node->handle->record;
        // The index goes down first as the key of the row. The plug-in's own table is then built
        // above it and stays at the stack top for the field helpers until the final store.
        PushNumber(L, index);
        PushNewTable(L);
        SetFieldNumber(L, "version", r->version);
        SetFieldNumber(L, "revision", r->revision);
        SetFieldNumber(L, "capabilities", r->capabilities);
        SetTextField(L, "name", r->name);
        SetTextField(L, "author", r->author);
        SetTextField(L, "description", r->description);
        SetTextField(L, "copyright", r->copyright);
        SetTextField(L, "url", r->url);
        SetTextField(L, "date", r->date);
        SetTextField(L, "settings", r->settings);
        SetTextField(L, "helpfile", r->helpFile);
        SetTextField(L, "modulename", r->moduleName);
        // Reduced to 1 or 0, whatever nonzero value the record holds.
        SetFieldNumber(L, "disabled", r->disabled ? 1 : 0);
        SetTextField(L, "path", node->path);
        PushString(L, "filetypes");
        PushNewTable(L);
        // The file types are numbered from 0 like the plug-ins. A plug-in without any still gets
        // an empty "filetypes" table, so scripts can walk it without a test.
        int typeIndex = 0;
        for (lvPluginFileType *t = r->fileTypes; t; t = t->next, typeIndex++) {
            PushNumber(L, typeIndex);
            PushNewTable(L);
            SetFieldNumber(L, "type", t->type);
            SetTextField(L, "name", t->name);
            SetTextField(L, "extensions", t->extensions);
            SetTextField(L, "mimetype", t->mimeType);
            SetFieldNumber(L, "formatid", t->formatId);
            SetFieldNumber(L, "flags", t->flags);
            // Three stores close the nested tables from the inside out, each finding its target at
            // -3: this one puts the file type into the list, the next puts the list under
            // "filetypes", and the last puts the plug-in into the result. A push left over in
            // between would shift all of them.
            SetTableValueRaw(L, -3);
        }
        SetTableValueRaw(L, -3);
        SetTableValueRaw(L, -3);
    }
}

// GetPlugins(): the loaded plug-ins.
static int CmdGetPlugins(lvState *L)
{
    if (GetStackTop(L) > 0) return ERR_TOOMANYARGS;
    PushPluginTable(L);
    return 1;
}

// Shared body of DisablePlugin and EnablePlugin. The plug-in is looked up by module name here,
// whereas LoadPlugin and HavePlugin go by file name. An unknown name is kept as the argument of
// the error message.
static int SetDisabledByName(lvState *L, int flag)
{
    if (GetStackTop(L) < 1) return ERR_MISSINGPARAMTR;
    if (GetStackTop(L) > 1) return ERR_TOOMANYARGS;
    const char *name = CheckStringArg(L, 1, nullptr);
    lvPluginNode *node = FindPluginByModuleName(name);
    if (!node) {
        SetErrorStringArg(name);
        return ERR_FINDPLUGIN;
    }
    SetPluginDisabled(node->handle->record, flag);
    return 0;
}

// DisablePlugin(modulename) / EnablePlugin(modulename).
static int CmdDisablePlugin(lvState *L) { return SetDisabledByName(L, 1); }
static int CmdEnablePlugin(lvState *L) { return SetDisabledByName(L, 0); }

// Reads a numeric field of the options table at index 2 (0 when absent).
static int OptionNumber(lvState *L, const char *key)
{
    PushString(L, key);
    GetTableValueRaw(L, 2);
    int value = 0;
    // A value of another type, such as a string, is treated like an absent field and gives 0.
    if (GetValueType(L, -1) == LV_TNUMBER) {
        // NaN and the infinities name no version, and one past int's range none either.
        double number = ValueToNumber(L, -1);
        if (!std::isfinite(number)) AnswerCommandError(L, ERR_WRONGUSAGE);
        // The bounds are one beyond the int range and exclusive, because the cast drops the
        // fraction: 2147483647.5 passes and becomes 2147483647, while 2147483648 is refused.
        // Casting a number outside these bounds would be undefined.
        if (!(number > (double)INT32_MIN - 1 && number < (double)INT32_MAX + 1)) AnswerCommandError(L, ERR_OUTOFRANGE);
        value = (int)number;
    }
    // Drops the value that was read, so the stack is as it was on entry and successive option
    // reads do not pile up.
    SetStackTop(L, -2);
    return value;
}

// LoadPlugin(name[, {version, revision, skiprequire, usertags}]).
static int CmdLoadPlugin(lvState *L)
{
    int count = GetStackTop(L);
    if (count < 1) return ERR_MISSINGPARAMTR;
    if (count > 2) return ERR_TOOMANYARGS;
    const char *name = CheckStringArg(L, 1, nullptr);
    int version = 0, revision = 0, skipRequire = 0;
    lvUserTag *userTags = nullptr;
    // An explicit Nil as second argument counts as no options.
    if (count == 2 && GetValueType(L, 2) != LV_TNIL) {
        CheckTableArg(L, 2);
        version = OptionNumber(L, "version");
        revision = OptionNumber(L, "revision");
        skipRequire = OptionNumber(L, "skiprequire");
        // Read after the numeric options, so an error in one of those leaves no tag list behind.
        // From here on the list belongs to this function, and each later return has to free it.
        if (int code = ReadUserTags(L, 2, nullptr, nullptr, &userTags)) return code;
    }
    char file[LV_PATH_SIZE];
    WithExtension(name, file, sizeof file);
    // Only the file part is compared, so a path in the argument does not hide a plug-in that is
    // already loaded.
    if (lvPluginNode *node = FindByFileName(FindFilePart(file))) {
        // A loaded plug-in is a doublet if it has already been required or if the caller asks to
        // skip that step. Otherwise the code goes on to require the one already present.
        if (skipRequire || node->required) {
            FreeUserTags(userTags, 0);
            SetErrorStringArg(file);
            return ERR_PLUGINDOUBLET;
        }
    }
    int flags = LV_PLF_COMMANDS | LV_PLF_CONSTANTS | LV_PLF_FRESH | (skipRequire ? LV_PLF_SKIPREQUIRE : 0);
    // The tags are passed in here, so they are freed only after the call, whether it succeeded or
    // not.
    int code = RequirePluginByName(L, file, version, revision, flags, userTags, nullptr);
    FreeUserTags(userTags, 0);
    return code;
}

// HavePlugin(name[, version[, revision]]) -> found, found.
static int CmdHavePlugin(lvState *L)
{
    int count = GetStackTop(L);
    if (count < 1) return ERR_MISSINGPARAMTR;
    if (count > 3) return ERR_TOOMANYARGS;
    const char *name = CheckStringArg(L, 1, nullptr);
    // Omitted version and revision count as 0.
    int version = GetOptionalIntArg(L, 2, 0);
    int revision = GetOptionalIntArg(L, 3, 0);
    char file[LV_PATH_SIZE];
    WithExtension(name, file, sizeof file);
    int found = 0;
    if (lvPluginNode *node = FindByFileName(FindFilePart(file))) {
        lvPluginRecord *r = node->handle->record;
        // The revision matters only when the versions are equal. With 2.1 loaded, asking for 1.5
        // or 2.0 gives 1 and asking for 2.3 gives 0. The casts keep the comparison signed, and the
        // disabled flag plays no part.
        found = (int)r->version > version || ((int)r->version == version && (int)r->revision >= revision);
    }
    PushNumber(L, found);
    PushNumber(L, found);
    return 2;
}

// ---- Library table -----------------------------------------------------------------------

static const lvCommandEntry pluginCommands[] = {
    {"GetPlugins", CmdGetPlugins},
    {"DisablePlugin", CmdDisablePlugin},
    {"EnablePlugin", CmdEnablePlugin},
    {"LoadPlugin", CmdLoadPlugin},
    {"HavePlugin", CmdHavePlugin},
    {nullptr, nullptr},
};

// Numeric constants leave the middle field null. The row with the null name ends the table, so new
// rows belong above it.
static const lvConstantEntry pluginConstants[] = {
    {"PLUGINCAPS_CONVERT", nullptr, PLUGINCAPS_CONVERT},
    {"PLUGINCAPS_LIBRARY", nullptr, PLUGINCAPS_LIBRARY},
    {"PLUGINCAPS_IMAGE", nullptr, PLUGINCAPS_IMAGE},
    {"PLUGINCAPS_ANIM", nullptr, PLUGINCAPS_ANIM},
    {"PLUGINCAPS_SOUND", nullptr, PLUGINCAPS_SOUND},
    {"PLUGINCAPS_VECTOR", nullptr, PLUGINCAPS_VECTOR},
    {"PLUGINCAPS_VIDEO", nullptr, PLUGINCAPS_VIDEO},
    {"PLUGINCAPS_SAVEIMAGE", nullptr, PLUGINCAPS_SAVEIMAGE},
    {"PLUGINCAPS_SAVEANIM", nullptr, PLUGINCAPS_SAVEANIM},
    {"PLUGINCAPS_SAVESAMPLE", nullptr, PLUGINCAPS_SAVESAMPLE},
    {"PLUGINCAPS_REQUIRE", nullptr, PLUGINCAPS_REQUIRE},
    {"PLUGINCAPS_DISPLAYADAPTER", nullptr, PLUGINCAPS_DISPLAYADAPTER},
    {"PLUGINCAPS_TIMERADAPTER", nullptr, PLUGINCAPS_TIMERADAPTER},
    {"PLUGINCAPS_REQUESTERADAPTER", nullptr, PLUGINCAPS_REQUESTERADAPTER},
    {"PLUGINCAPS_FILEADAPTER", nullptr, PLUGINCAPS_FILEADAPTER},
    {"PLUGINCAPS_DIRADAPTER", nullptr, PLUGINCAPS_DIRADAPTER},
    {"PLUGINCAPS_AUDIOADAPTER", nullptr, PLUGINCAPS_AUDIOADAPTER},
    {"PLUGINCAPS_EXTENSION", nullptr, PLUGINCAPS_EXTENSION},
    {"PLUGINCAPS_NETWORKADAPTER", nullptr, PLUGINCAPS_NETWORKADAPTER},
    {"PLUGINCAPS_SERIALIZE", nullptr, PLUGINCAPS_SERIALIZE},
    {"PLUGINCAPS_ICON", nullptr, PLUGINCAPS_ICON},
    {"PLUGINCAPS_SAVEICON", nullptr, PLUGINCAPS_SAVEICON},
    {"PLUGINCAPS_IPCADAPTER", nullptr, PLUGINCAPS_IPCADAPTER},
    {"PLUGINCAPS_FONT", nullptr, PLUGINCAPS_FONT},
    {"PLUGINCAPS_FILESYSADAPTER", nullptr, PLUGINCAPS_FILESYSADAPTER},
    {"PLUGINCAPS_CLIPBOARDADAPTER", nullptr, PLUGINCAPS_CLIPBOARDADAPTER},
    {"FILETYPE_IMAGE", nullptr, FILETYPE_IMAGE},
    {"FILETYPE_ANIM", nullptr, FILETYPE_ANIM},
    {"FILETYPE_SOUND", nullptr, FILETYPE_SOUND},
    {"FILETYPE_VIDEO", nullptr, FILETYPE_VIDEO},
    {"FILETYPE_ICON", nullptr, FILETYPE_ICON},
    {"FILETYPE_FONT", nullptr, FILETYPE_FONT},
    {"FILETYPEFLAGS_SAVE", nullptr, FILETYPEFLAGS_SAVE},
    {"FILETYPEFLAGS_ALPHA", nullptr, FILETYPEFLAGS_ALPHA},
    {"FILETYPEFLAGS_QUALITY", nullptr, FILETYPEFLAGS_QUALITY},
    {"FILETYPEFLAGS_FPS", nullptr, FILETYPEFLAGS_FPS},
    {nullptr, nullptr, 0},
};

const lvConstantEntry *GetPluginConstants(void) { return pluginConstants; }

// Registers the five commands as global commands into the table at the stack top.
int OpenPluginLibrary(lvState *L)
{
    RegisterLibrary(L, nullptr, pluginCommands, 0);
    // Error reports name the commands as the table spells them.
    return RegisterCommandList(pluginCommands, "plugin");
}

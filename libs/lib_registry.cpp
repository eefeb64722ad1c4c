// lib_registry.cpp - the windows library: registry values and keys, registry-key
// objects for enumeration, and shortcuts.
//
// Depends on: libs/registry_engine.h (paths and values over the platform's store),
// runtime/objects.h (the object header and the type registry). Registry-key objects
// live in one list in creation order; identifiers follow the object rules (a number,
// or Nil for a handle returned to the script).
#include <cstring>
#include <string>

#include "libs/lib_core4.h"
#include "runtime/cmdsupport.h"
#include "libs/registry_engine.h"
#include "platform/lvplatform.h"
#include "base/lverrors.h"
#include "runtime/objects.h"
#include "runtime/objectuse.h"

// Runs script commands on registry paths, on opened registry keys and on shell links. Commands on
// values take a root and a path and go straight to the engine, keeping nothing between calls.
// Opened keys become objects in one shared list: they are added at its end, found there by number
// or handle, and unlinked before they are closed and freed. Opening the library registers the
// commands and then the object type with the address of the list head; closing it disposes of
// whatever is still listed.
enum { REGISTRYKEY = 66 };

// A registry-key object.
struct lvRegistryKey {
    lvObjectHeader header;  // type REGISTRYKEY, identifier, list link
    lvRegKeyHandle *key;    // the open key
};

static lvObjectHeader *gRegistryKeys;  // all registry-key objects, oldest first

// The identifier argument at index: a number, or a handle value.
static lvObjectId ReadObjectId(lvState *L, int index)
{
    // A handle identifier carries number 0 and a non-null handle; FindKeyArg relies on that to
    // tell the two kinds apart.
    if (GetValueType(L, index) == LV_TUSERDATA) return lvObjectId{0, GetUserDataPointer(L, index)};
    return GetObjectIdArg(L, index);
}

static lvRegistryKey *FindRegistryKey(lvObjectId id)
{
    // The cast holds because header is the first member of lvRegistryKey, so object and header
    // share one address. A null result stays null.
    return reinterpret_cast<lvRegistryKey *>(FindListObject(gRegistryKeys, id));
}

// Closes a key already out of the list.
static void DisposeRegistryKey(lvRegistryKey *k)
{
    // The key handle and the user data are reached through k, so both are released before its
    // memory.
    CloseRegKeyHandle(k->key);
    FreeObjectUserData(&k->header.userData, nullptr);
    FreeMemory(k);
}

// Closes a key: 0, or ERR_OBJINUSE while a command below the running one works on it.
static int FreeRegistryKey(lvRegistryKey *k)
{
    // Unlinking comes first and may refuse. The key then stays listed and open, and the caller
    // passes the code on.
    if (int code = UnlinkObjectForFree(&gRegistryKeys, &k->header)) return code;
    DisposeRegistryKey(k);
    return 0;
}

// ============================================================================
// Values and keys
// ============================================================================

static int CmdReadRegistryKey(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int rc = 0;
    int root = CheckIntArg(L, 1);
    const char *path = CheckStringArg(L, 2, nullptr);
    lvRegistryValue v{};
    if ((rc = ReadRegistryPath(root, path, &v))) return rc;
    // The result takes the type of the stored value; bytes are pushed with their length, so zeros
    // inside them survive.
    if (v.isNumber) PushNumber(L, v.number);
    else PushSizedString(L, v.bytes.data(), v.bytes.size());
    return 1;
}

static int CmdWriteRegistryKey(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    int root = CheckIntArg(L, 1);
    const char *path = CheckStringArg(L, 2, nullptr);
    // Goes by the value's actual type without converting: 5 is written as a number, the string "5"
    // as bytes. The last argument, 1 or 0, tells the engine which of the two it got.
    if (GetValueType(L, 3) == LV_TNUMBER) return WriteRegistryPath(root, path, nullptr, 0, ValueToNumber(L, 3), 1);
    size_t n;
    const char *data = CheckStringArg(L, 3, &n);
    return WriteRegistryPath(root, path, data, n, 0, 0);
}

static int CmdCreateRegistryKey(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int root = CheckIntArg(L, 1);
    return CreateRegistryPath(root, CheckStringArg(L, 2, nullptr));
}

static int CmdOpenRegistryKey(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    int rc = 0;
    bool makeHandle = GetValueType(L, 1) == LV_TNIL;
    int number = makeHandle ? 0 : CheckWrappedIntArg(L, 1);
    int root = CheckIntArg(L, 2);
    const char *path = CheckStringArg(L, 3, nullptr);
    // An identifier may name one key at a time, so an older key under this number is closed first.
    // If it is in use the command ends here with nothing opened; if the opening below fails, the
    // number is left without a key.
    if (!makeHandle) {
        lvRegistryKey *old = FindRegistryKey(lvObjectId{number, nullptr});
        if (old)
            if (int code = FreeRegistryKey(old)) return code;
    }
    lvRegKeyHandle *key;
    if ((rc = OpenRegistryPath(root, path, &key))) return rc;
    lvRegistryKey *k = static_cast<lvRegistryKey *>(AllocMemory(sizeof(lvRegistryKey), 1));
    if (!k) {
        // The opened key has no object to own it yet, so it has to be closed here or it would stay
        // open.
        CloseRegKeyHandle(key);
        return ERR_MEM;
    }
    InitObjectHeader(&k->header, REGISTRYKEY, number, makeHandle);
    k->key = key;
    // Walks the link fields themselves, so an empty list needs no case of its own: tail then still
    // points at gRegistryKeys and the new object becomes the head.
    lvObjectHeader **tail = &gRegistryKeys;
    while (*tail) tail = &(*tail)->next;
    *tail = &k->header;
    if (!makeHandle) return 0;
    PushPointer(L, k->header.handle);
    return 1;
}

static int FindKeyArg(lvState *L, lvRegistryKey **out)
{
    lvObjectId id = ReadObjectId(L, 1);
    *out = FindRegistryKey(id);
    if (*out) return 0;
    // A handle has no number to report, so the error argument is set only for a key looked up by
    // number.
    if (id.handle) return ERR_FINDARRAY;
    GetVMHost()->SetErrorNumberArg(id.number);
    return ERR_FINDREGISTRYKEY;
}

static int CmdCloseRegistryKey(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int rc = 0;
    lvRegistryKey *k;
    if ((rc = FindKeyArg(L, &k))) return rc;
    return FreeRegistryKey(k);
}

static int CmdNextRegistryKeyEntry(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int rc = 0;
    lvRegistryKey *k;
    if ((rc = FindKeyArg(L, &k))) return rc;
    std::string name;
    int kind;
    // No position is kept in this command: the engine gets just the open key, so successive calls
    // on the same object carry the enumeration forward.
    if ((rc = NextRegistryEntry(k->key, name, &kind))) {
        // Only a read failure names the key's folder in the message; a null folder is replaced
        // before it reaches the host.
        if (rc == ERR_REGISTRYREAD) GetVMHost()->SetErrorStringArg(k->key->folder ? k->key->folder : "");
        return rc;
    }
    PushSizedString(L, name.data(), name.size());
    PushNumber(L, kind);
    return 2;
}

// ============================================================================
// Shortcuts
// ============================================================================

static int CmdCreateShortcut(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    const char *target = CheckStringArg(L, 1, nullptr);
    const char *link = CheckStringArg(L, 2, nullptr);
    const char *description = CheckStringArg(L, 3, nullptr);
    return CreateShellLink(target, link, description);
}

static int CmdGetShortcutPath(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int rc = 0;
    // Both buffers are left unset, so they may be read only after ReadShellLink has answered 0;
    // the early return below sees to that.
    char target[1024], description[1024];
    if ((rc = ReadShellLink(CheckStringArg(L, 1, nullptr), target, sizeof target, description, sizeof description)))
        return rc;
    PushString(L, target);
    PushString(L, description);
    return 2;
}

// ============================================================================
// Library
// ============================================================================

static const lvCommandEntry WindowsCommands[] = {
    {"CloseRegistryKey", CmdCloseRegistryKey},
    {"CreateRegistryKey", CmdCreateRegistryKey},
    {"CreateShortcut", CmdCreateShortcut},
    {"GetShortcutPath", CmdGetShortcutPath},
    {"NextRegistryKeyEntry", CmdNextRegistryKeyEntry},
    {"OpenRegistryKey", CmdOpenRegistryKey},
    {"ReadRegistryKey", CmdReadRegistryKey},
    {"WriteRegistryKey", CmdWriteRegistryKey},
    {nullptr, nullptr},
};

// The root constants are the numbers scripts pass as the root argument of the read, write, create
// and open commands.
static const lvConstantEntry WindowsConstants[] = {
    {"REGISTRYKEY", nullptr, REGISTRYKEY},
    {"HKEY_CLASSES_ROOT", nullptr, LV_HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_CONFIG", nullptr, LV_HKEY_CURRENT_CONFIG},
    {"HKEY_LOCAL_MACHINE", nullptr, LV_HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", nullptr, LV_HKEY_USERS},
    {"HKEY_CURRENT_USER", nullptr, LV_HKEY_CURRENT_USER},
    {nullptr, nullptr, 0},
};

int OpenWindowsLibrary(lvState *L)
{
    if (int code = RegisterCommandTable(L, WindowsCommands, "windows")) return code;
    // The type registry can outlast one opening of the library, so the type is added only if
    // absent. It gets the address of the list head, and so follows later changes to the list.
    if (!FindObjectType(REGISTRYKEY)) RegisterObjectType(REGISTRYKEY, "Registry keys", &gRegistryKeys, nullptr, nullptr, 0);
    return 0;
}

const lvConstantEntry *GetWindowsConstants(void) { return WindowsConstants; }

void CloseWindowsLibrary(lvState *, int)
{
    // Takes objects off the head directly instead of through UnlinkObjectForFree, so the in-use
    // refusal does not apply at closing. The head moves on before the disposal, because h->next is
    // gone once h is freed.
    while (lvObjectHeader *h = gRegistryKeys) {
        gRegistryKeys = h->next;
        DisposeRegistryKey(reinterpret_cast<lvRegistryKey *>(h));
    }
}

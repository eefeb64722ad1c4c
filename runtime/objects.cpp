// objects.cpp - object-type registry, generic object lookups, user data, resource text.
//
// Depends on: platform/lvplatform.h (AllocMemory/FreeMemory), runtime/encoding.h
// (user-data names compare without regard to case), runtime/lists.h (bounded copies).
// Limits: registrations and user data live on the script thread; no locking.
#include "runtime/objects.h"
#include "runtime/objectuse.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/lvplatform.h"
#include "runtime/encoding.h"
#include "runtime/lists.h"
#include "base/lverrors.h"
#include "vm/cmdholds.h"

// Type numbers whose count leaves out the resource monitor's own object.
enum { kTypeBGPics = 1, kTypeDisplays = 21 };

// The registry: types in name order and the next automatic number.
struct lvObjectRegistry {
    lvObjectType *types;  // first type by name
    int nextAutoNumber;   // handed to a type registered with number <= 0
};

static lvObjectRegistry g_registry = {nullptr, LV_FIRST_AUTO_OBJECT_TYPE};

// ==== Headers and identifiers =============================================================

void InitObjectHeader(lvObjectHeader *header, int type, int number, bool makeHandle) {
    header->type = type;
    // A Nil-made object carries 0 here, so all of them share this number and only the handle tells
    // them apart.
    header->identifier = makeHandle ? 0 : number;
    // The handle is the header's own address, so a Nil-made object must not move in memory once
    // its identifier has been given out.
    header->handle = makeHandle ? header : nullptr;
    header->userData = nullptr;
    header->next = nullptr;
}

bool ObjectIdMatches(const lvObjectHeader *header, lvObjectId id) {
    // Both halves must agree: object number 5 has a null handle, so {5, null} finds it while {5,
    // some handle} does not.
    return header->identifier == id.number && header->handle == id.handle;
}

lvObjectId GetObjectIdOf(const lvObjectHeader *header) { return {header->identifier, header->handle}; }

// ==== Registry ============================================================================

int RegisterObjectType(int number, const char *pluralName, lvObjectHeader **listHead,
                       lvObjectAttributeFunction attribute, int *numberOut, intptr_t value) {
    // Allocated before a number is drawn, so a failed registration does not use up an automatic
    // number.
    lvObjectType *t = (lvObjectType *)AllocMemory(sizeof(lvObjectType), 1);
    if (!t) return ERR_MEM;
    CopyStrBounded(t->pluralName, sizeof t->pluralName, pluralName);
    // Only automatic registrations advance the counter: the first gets 67, the next 68, and an
    // explicit number in between leaves it alone.
    if (number <= 0) number = g_registry.nextAutoNumber++;
    t->number = number;
    t->value = value;
    t->attribute = attribute;
    t->listHead = listHead;
    // Walks the links rather than the entries, so inserting at the head needs no special case. The
    // <= steps past equal names, which puts a duplicate name after the earlier one.
    lvObjectType **at = &g_registry.types;
    while (*at && strcmp((*at)->pluralName, t->pluralName) <= 0) at = &(*at)->next;
    t->next = *at;
    *at = t;
    if (numberOut) *numberOut = number;
    return 0;
}

void FreeObjectTypes() {
    for (lvObjectType *t = g_registry.types; t;) {
        // Read before the entry is freed, since t->next is gone afterwards.
        lvObjectType *next = t->next;
        FreeMemory(t);
        t = next;
    }
    // Only the registrations go; the libraries' object lists are not touched. Resetting both
    // fields lets a later registration start from 67 again.
    g_registry.types = nullptr;
    g_registry.nextAutoNumber = LV_FIRST_AUTO_OBJECT_TYPE;
}

lvObjectType *FirstObjectType() { return g_registry.types; }

lvObjectType *FindObjectType(int number) {
    for (lvObjectType *t = g_registry.types; t; t = t->next)
        if (t->number == number) return t;
    return nullptr;
}

// ==== Lookups =============================================================================

lvObjectHeader *FindAnyObject(int type, lvObjectId id) {
    // Each header's own type is compared, not that of the registry entry, so a list may hold
    // objects of more than one type. Unlike FindObjectLink, this marks nothing as in use.
    for (lvObjectType *t = g_registry.types; t; t = t->next) {
        // A type may be registered without a list. listHead points to the library's head variable,
        // so the walk sees the list as it is now.
        if (!t->listHead) continue;
        for (lvObjectHeader *h = *t->listHead; h; h = h->next)
            if (h->type == type && ObjectIdMatches(h, id)) return h;
    }
    return nullptr;
}

// The object on which visit stops is counted too: a visit that returns false on the second object
// makes the answer 2. A null visit just counts.
int ForEachObjectOfType(int type, bool (*visit)(void *context, lvObjectHeader *object), void *context) {
    int n = 0;
    for (lvObjectType *t = g_registry.types; t; t = t->next) {
        if (!t->listHead) continue;
        for (lvObjectHeader *h = *t->listHead; h; h = h->next) {
            if (h->type != type) continue;
            n++;
            // The walk reads h->next after visit returns, so visit must not free or unlink the
            // object it is given.
            if (visit && !visit(context, h)) return n;
        }
    }
    return n;
}

int CountObjectsOfType(int type) { return ForEachObjectOfType(type, nullptr, nullptr); }

int GetTypeOfHandle(const void *handle) {
    // Needed because numbered objects store a null handle: without this test, null would match the
    // first of them.
    if (!handle) return -1;
    for (lvObjectType *t = g_registry.types; t; t = t->next) {
        if (!t->listHead) continue;
        for (lvObjectHeader *h = *t->listHead; h; h = h->next)
            if (h->handle == handle) return h->type;
    }
    return -1;
}

// ==== User data ===========================================================================

lvObjectUserData *FindObjectUserData(lvObjectUserData *list, const char *name) {
    for (; list; list = list->next)
        if (StrCmpNoCase(list->name, name) == 0) return list;
    return nullptr;
}

static lvObjectUserData *NewUserDataItem(const char *name, int ref) {
    size_t length = strlen(name);
    // The struct already holds one byte of name, so adding the length leaves room for the
    // terminator: "abc" adds 3 bytes and copies 4.
    lvObjectUserData *item = (lvObjectUserData *)AllocMemory(sizeof(lvObjectUserData) + length, 0);
    if (!item) return nullptr;
    item->next = nullptr;
    item->ref = ref;
    memcpy(item->name, name, length + 1);
    return item;
}

static void AppendUserDataItem(lvObjectUserData **list, lvObjectUserData *item) {
    while (*list) list = &(*list)->next;
    *list = item;
}

int SetObjectUserData(lvObjectUserData **list, const char *name, int ref, const lvRefOps *ops) {
    lvObjectUserData *item = FindObjectUserData(*list, name);
    // A replaced item keeps its place in the list and the spelling of the name it was first stored
    // under; only the reference changes.
    if (item) {
        if (ops && ops->release) ops->release(ops->context, item->ref);
        item->ref = ref;
        return 0;
    }
    item = NewUserDataItem(name, ref);
    if (!item) return ERR_MEM;
    AppendUserDataItem(list, item);
    return 0;
}

int RemoveObjectUserData(lvObjectUserData **list, const char *name, const lvRefOps *ops) {
    // Holds the address of the link that leads to the item, so removing the first item updates the
    // caller's slot like any other link.
    for (lvObjectUserData **at = list; *at; at = &(*at)->next) {
        if (StrCmpNoCase((*at)->name, name) != 0) continue;
        lvObjectUserData *item = *at;
        *at = item->next;
        if (ops && ops->release) ops->release(ops->context, item->ref);
        FreeMemory(item);
        return 1;
    }
    return 0;
}

void FreeObjectUserData(lvObjectUserData **list, const lvRefOps *ops) {
    for (lvObjectUserData *item = *list; item;) {
        lvObjectUserData *next = item->next;
        if (ops && ops->release) ops->release(ops->context, item->ref);
        FreeMemory(item);
        item = next;
    }
    *list = nullptr;
}

// A new reference to the value of ref, or -1.
static int CopyRef(const lvRefOps *ops, int ref) { return ops && ops->copy ? ops->copy(ops->context, ref) : ref; }

int CopyObjectUserData(const lvObjectUserData *list, lvObjectUserData **copyOut, const lvRefOps *ops) {
    lvObjectUserData *copy = nullptr;
    for (const lvObjectUserData *item = list; item; item = item->next) {
        // -1 means that no new reference was made, so the failure branch below must not release
        // it.
        int ref = CopyRef(ops, item->ref);
        lvObjectUserData *c = ref == -1 ? nullptr : NewUserDataItem(item->name, ref);
        if (!c) {
            // The item could not be allocated, so the new reference belongs to no item yet and has
            // to be released by itself; FreeObjectUserData covers those already in the copy.
            if (ref != -1 && ops && ops->release) ops->release(ops->context, ref);
            FreeObjectUserData(&copy, ops);
            *copyOut = nullptr;
            return ERR_MEM;
        }
        AppendUserDataItem(&copy, c);
    }
    *copyOut = copy;
    return 0;
}

int MergeObjectUserData(const lvObjectUserData *source, lvObjectUserData **destination, bool overwrite,
                        const lvRefOps *ops) {
    for (const lvObjectUserData *item = source; item; item = item->next) {
        // Tested before the reference is copied, so a kept item costs no copy and release. Items
        // added earlier in this call count as existing too.
        if (!overwrite && FindObjectUserData(*destination, item->name)) continue;
        int ref = CopyRef(ops, item->ref);
        // Items merged before a failure stay in the destination; nothing is rolled back.
        if (ref == -1) return ERR_MEM;
        if (SetObjectUserData(destination, item->name, ref, ops) != 0) {
            // SetObjectUserData leaves the reference with its caller when it fails, so it is
            // released here.
            if (ops && ops->release) ops->release(ops->context, ref);
            return ERR_MEM;
        }
    }
    return 0;
}

// ==== Resource text =======================================================================

// One line of the resource text before sorting into place.
struct lvResourceLine {
    const char *name;  // plural name
    int count;         // what the line shows
};

size_t BuildResourceText(char *buffer, size_t size, const lvResourceExtras *extras) {
    // With no room at all, even the terminator written next would fall outside the buffer.
    if (size == 0) return 0;
    buffer[0] = 0;
    // These must stay in ascending byte order, because the merge below compares only the next
    // unwritten one with each type.
    const lvResourceLine extraLines[3] = {
        {"Layers (on screen)", extras ? extras->layersOnScreen : 0},
        {"Layers (total)", extras ? extras->layersTotal : 0},
        {"Sprites (on screen)", extras ? extras->spritesOnScreen : 0},
    };
    size_t longest = 0;
    // Sets the column of the counts. "Sprites (on screen)" has 19 characters, so counts start at
    // offset 21 or further right.
    for (auto &e : extraLines) longest = std::max(longest, strlen(e.name));
    for (lvObjectType *t = g_registry.types; t; t = t->next) longest = std::max(longest, strlen(t->pluralName));

    size_t used = 0;
    bool fits = true;
    auto put = [&](const char *name, int count) {
        // Large enough: a plural name has at most 63 characters, so padding reaches 65, and the
        // count and line end add at most 12.
        char line[160];
        size_t n = strlen(name);
        memcpy(line, name, n);
        line[n++] = ':';
        while (n < longest + 2) line[n++] = ' ';
        auto r = std::to_chars(line + n, line + sizeof line - 1, count);
        n = (size_t)(r.ptr - line);
        line[n++] = '\n';
        // The >= keeps a byte for the terminator: with size 100 and 70 used, a line of 30 is
        // refused. Once a line fails, fits stays false, so no shorter line follows after a gap.
        if (!fits || used + n >= size) {
            fits = false;
            return;
        }
        memcpy(buffer + used, line, n);
        used += n;
        buffer[used] = 0;
    };
    // Merge the registered types (already in name order) with the three extra lines.
    int e = 0;
    for (lvObjectType *t = g_registry.types; t; t = t->next) {
        // Writes the extra lines that sort before this type; on an equal name the registered type
        // comes first.
        while (e < 3 && strcmp(extraLines[e].name, t->pluralName) < 0) {
            put(extraLines[e].name, extraLines[e].count);
            e++;
        }
        int count = CountObjectsOfType(t->number);
        // The count > 0 test keeps the line from showing -1.
        if (extras && extras->monitorOpen && (t->number == kTypeDisplays || t->number == kTypeBGPics) && count > 0)
            count--;
        put(t->pluralName, count);
    }
    // Extra lines that sort after the last type, or all three when no type is registered.
    for (; e < 3; e++) put(extraLines[e].name, extraLines[e].count);
    return used;
}

// ==== Objects in use by running commands (runtime/objectuse.h) ===========================

void NoteObjectIdGiven(lvObjectId id) { HoldForCommand({nullptr, id.handle, id.number}); }

void MarkObjectInUse(const lvObjectHeader *object)
{
    // Turns a hold on the identifier into one on the address, which is what CheckRecordFree asks
    // about.
    if (object && HeldByRunningCommand({nullptr, object->handle, object->identifier}))
        HoldForCommand({object, nullptr, 0});
}

// An object is checked by its header's address, so objects and plain records share one kind of
// hold.
int CheckObjectFree(const lvObjectHeader *object) { return CheckRecordFree(object); }

void HoldRecordForCommand(const void *record)
{
    if (record) HoldForCommand({record, nullptr, 0});
}

void LetGoOfRecord(const void *record)
{
    if (record) LetGoOfHold({record, nullptr, 0});
}

int CheckRecordFree(const void *record)
{
    // Only outer commands count, so the running command may free what it holds itself. Null
    // answers 0.
    return record && HeldByOuterCommand({record, nullptr, 0}) ? ERR_OBJINUSE : 0;
}

int CheckObjectListFree(const lvObjectHeader *list)
{
    // Stops at the first held object and changes nothing, so a caller that checks first can refuse
    // before freeing any.
    for (; list; list = list->next)
        if (int code = CheckObjectFree(list)) return code;
    return 0;
}

lvObjectHeader **FindObjectLink(lvObjectHeader **list, lvObjectId id)
{
    // The result is the list's head slot or the previous object's next field, so it is good only
    // until the list around it changes.
    for (; *list; list = &(*list)->next)
        if (ObjectIdMatches(*list, id)) {
            MarkObjectInUse(*list);
            return list;
        }
    return nullptr;
}

lvObjectHeader *FindListObject(lvObjectHeader *list, lvObjectId id)
{
    // The link may point to this function's own parameter, so it is followed here and never handed
    // out.
    lvObjectHeader **link = FindObjectLink(&list, id);
    return link ? *link : nullptr;
}

int UnlinkObjectForFree(lvObjectHeader **list, lvObjectHeader *object)
{
    // Checked before any link changes, so a refusal leaves the list whole. After a 0 the object is
    // only unlinked; freeing it is left to the caller.
    if (int code = CheckObjectFree(object)) return code;
    for (; *list; list = &(*list)->next)
        if (*list == object) {
            *list = object->next;
            break;
        }
    return 0;
}

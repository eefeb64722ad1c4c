// auxlib.cpp - the command-support layer over the stack interface: library
// registration, constants and labels, argument checks with the runtime's
// error codes, registry helpers, named metatables, the string buffer, table
// sizes and references.
//
// Depends on: lvvm.h, lvobject.h (number helpers only). Names are matched
// lower-cased (ASCII here, anything else through the host's LowerStrInPlace), cut to
// 127 bytes.
#include <cstdio>
#include <cstring>

#include "vm/lvobject.h"

// The output needs room for 128 bytes, as each caller provides. Names that agree in their first
// 127 bytes count as the same name.
static void LowerName(char *out, const char *name)
{
    size_t length = strnlen(name, 127);  // start-up lowers a thousand names: no printf
    bool ascii = true;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)name[i];
        ascii &= c < 0x80;
        out[i] = (char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    out[length] = 0;
    // ASCII lowers alike in every text encoding; anything else as the host's encoding has it.
    if (!ascii) {
        // Starts again from the original bytes. In some multi-byte encodings the second byte of a
        // character can fall in the A to Z range, and the loop above would have changed it.
        std::memcpy(out, name, length);
        GetVMHost()->LowerStrInPlace(out);
    }
}

// ==== Libraries and constants ========================================================================

int RegisterLibrary(lvState *L, const char *libname, const lvCommandEntry *entries, int nup)
{
    bool any = false;
    for (const lvCommandEntry *e = entries; e->name; e++)
        if (e->func) any = true;
    // A list without a single function creates no library table. The nup upvalues then stay on the
    // stack, whereas a successful registration pops them.
    if (!any) return 0;
    if (libname) {
        PushString(L, libname);
        GetTableValue(L, LV_GLOBALSINDEX);
        // An existing global of this name is reused, so several lists can add to one library. A
        // new table is made only when the name is still nil.
        if (GetValueType(L, -1) == LV_TNIL) {
            SetStackTop(L, -2);
            PushNewTable(L);
            PushString(L, libname);
            PushCopy(L, -2);
            SetTableValue(L, LV_GLOBALSINDEX);
        }
        // Puts the table below the upvalues, the layout the loop expects. Without a libname the
        // caller must already have placed a table there.
        InsertValue(L, -(nup + 1));
    }
    char name[128];
    for (const lvCommandEntry *e = entries; e->name; e++) {
        if (!e->func) continue;
        LowerName(name, e->name);
        PushString(L, name);
        // The fixed offset walks through the upvalues because each push shifts it by one. With nup
        // = 2 the stack is table, u1, u2, name: -3 is u1, and after that copy -3 is u2.
        for (int i = 0; i < nup; i++) PushCopy(L, -(nup + 1));
        PushNativeClosure(L, e->func, nup);
        // Above the table now lie the nup upvalues, the name and the closure, so with nup = 2 the
        // table is at -5.
        SetTableValue(L, -(nup + 3));
    }
    // Pops the upvalues and leaves the library table on the stack for the caller.
    SetStackTop(L, -(nup + 1));
    return 1;
}

void SetNumberForms(lvState *L, const lvCommandEntry *entries, const lvNumberFormEntry *forms)
{
    char name[128];
    for (const lvCommandEntry *e = entries; e->name; e++) {
        if (!e->func) continue;
        const lvNumberFormEntry *form = forms;
        while (form->func && form->func != e->func) form++;
        // Commands without a matching form are passed over, as are forms that take anything but
        // one or two arguments.
        if (!form->func || (form->args != 1 && form->args != 2)) continue;
        LowerName(name, e->name);
        PushString(L, name);
        GetTableValueRaw(L, LV_GLOBALSINDEX);
        const lvValue *v = L->top - 1;
        // The global may have been replaced since it was registered. The form is attached only
        // while the name still leads to the same native function.
        if (v->tt == LV_TFUNCTION && ClValue(v)->isC && ClValue(v)->f == e->func) {
            lvClosure *cl = ClValue(v);
            cl->numberArgs = static_cast<uint8_t>(form->args);
            cl->number = form->form;
        }
        SetStackTop(L, -2);
    }
}

// Pushes registry[name], creating a table there when missing.
static void PushRegistryTable(lvState *L, const char *name, bool create)
{
    // One value is pushed in every case. Without create it may be nil or something else, so
    // callers test its type before use and pop it afterwards.
    PushString(L, name);
    GetTableValueRaw(L, LV_REGISTRYINDEX);
    if (GetValueType(L, -1) != LV_TTABLE && create) {
        SetStackTop(L, -2);
        PushNewTable(L);
        PushString(L, name);
        PushCopy(L, -2);
        SetTableValueRaw(L, LV_REGISTRYINDEX);
    }
}

// User constants go into a separate table, so they do not overwrite those of the libraries.
static void PutConstants(lvState *L, const lvConstantEntry *entries, int user)
{
    PushRegistryTable(L, user ? "userconstants" : "constants", true);
    char name[128];
    for (const lvConstantEntry *e = entries; e->name; e++) {
        LowerName(name, e->name);
        PushString(L, name);
        // A string takes precedence: the number of an entry counts only when its string is null.
        if (e->string) PushString(L, e->string);
        else PushNumber(L, e->number);
        SetTableValueRaw(L, -3);
    }
    SetStackTop(L, -2);
}

// The libraries' constants (over two thousand) go into the registry only when a constant
// is first looked up by name: an applet's own uses of them were compiled into numbers, and
// filling the table was a third of the work of a run that prints a line. Tables keep the
// order they were given in, so a later definition of a name still replaces an earlier one.
void DeferConstants(lvState *L, const lvConstantEntry *(*get)(void), const lvConstantEntry *entries)
{
    lvGlobalState *g = L->G;
    auto *d = static_cast<lvDeferredConstants *>(ReallocVMMemory(nullptr, nullptr, 0, sizeof(lvDeferredConstants)));
    if (!d) {
        // Without memory for a list node the constants are entered at once. The waiting tables
        // have to go in first, or an older definition would later replace this newer one.
        ResolveDeferredConstants(L);
        PutConstants(L, get ? get() : entries, 0);
        return;
    }
    d->get = get;
    // Only the pointer is kept, so the table must stay in place until the list is resolved or
    // dropped.
    d->entries = entries;
    d->next = nullptr;
    *g->deferredTail = d;
    // The tail points at the link that the next node has to fill, which lets a table be appended
    // without walking the list.
    g->deferredTail = &d->next;
}

void ResolveDeferredConstants(lvState *L)
{
    lvGlobalState *g = L->G;
    // Taken off the list one at a time: a table that fails half-way (out of memory) is
    // put again whole at the next look-up.
    while (lvDeferredConstants *d = g->deferredConstants) {
        const lvConstantEntry *entries = d->get ? d->get() : d->entries;
        if (entries) PutConstants(L, entries, 0);
        g->deferredConstants = d->next;
        // When the last node goes, the tail must return to the list head. Otherwise the next
        // append would write into the freed node.
        if (!d->next) g->deferredTail = &g->deferredConstants;
        ReallocVMMemory(nullptr, d, sizeof(lvDeferredConstants), 0);
    }
}

// Frees the nodes without entering their constants, so no script state is needed. The constant
// tables themselves are not freed.
void DropDeferredConstants(lvGlobalState *g)
{
    while (lvDeferredConstants *d = g->deferredConstants) {
        g->deferredConstants = d->next;
        ReallocVMMemory(nullptr, d, sizeof(lvDeferredConstants), 0);
    }
    g->deferredTail = &g->deferredConstants;
}

void DefineConstants(lvState *L, const char *, const lvConstantEntry *entries, int user)
{
    // Keeps the order of definition within the library table. User constants live in their own
    // table, so for them the waiting ones can go on waiting.
    if (!user) ResolveDeferredConstants(L);
    PutConstants(L, entries, user);
}

int LookupConstant(lvState *L, const char *cname, const char **stringOut, double *numberOut)
{
    ResolveDeferredConstants(L);
    char name[128];
    LowerName(name, cname);
    // The library table is searched first, so a user constant of the same name does not hide a
    // library constant.
    for (const char *table : {"constants", "userconstants"}) {
        PushRegistryTable(L, table, false);
        if (GetValueType(L, -1) == LV_TTABLE) {
            PushString(L, name);
            GetTableValueRaw(L, -2);
            int t = GetValueType(L, -1);
            if (t == LV_TNUMBER) {
                // A null string tells the caller that the constant is a number. For a string
                // constant numberOut is left untouched.
                if (stringOut) *stringOut = nullptr;
                if (numberOut) *numberOut = ValueToNumber(L, -1);
                // Pops the value and the table together, since -3 keeps everything up to the slot
                // below them.
                SetStackTop(L, -3);
                return 1;
            }
            if (t == LV_TSTRING) {
                // Constant strings live in the registry, so the text stays valid.
                if (stringOut) *stringOut = ValueToString(L, -1);
                SetStackTop(L, -3);
                return 1;
            }
            SetStackTop(L, -2);
        }
        SetStackTop(L, -2);
    }
    return 0;
}

int FindLabel(lvState *L, const char *label)
{
    char name[128];
    LowerName(name, label);
    PushRegistryTable(L, "labels", false);
    int result = -1;
    if (GetValueType(L, -1) == LV_TTABLE) {
        PushString(L, name);
        GetTableValueRaw(L, -2);
        if (GetValueType(L, -1) == LV_TNUMBER) {
            int64_t v = NumberToInt64(ValueToNumber(L, -1));
            // A number that does not fit an int is treated like an unknown label instead of being
            // cut to a wrong position.
            result = (v >= INT32_MIN && v <= INT32_MAX) ? static_cast<int>(v) : -1;
        }
        SetStackTop(L, -2);
    }
    SetStackTop(L, -2);
    return result;
}

int FindStringIndex(const char *text, const char *const *list)
{
    // The list ends at a null pointer and the comparison is exact, including case. The first match
    // wins.
    for (int i = 0; list[i]; i++)
        if (std::strcmp(list[i], text) == 0) return i;
    return -1;
}

void SetLabelOwner(lvState *L, int index)
{
    lvValue *o = L->base + (index - 1);
    if (index < 0) o = L->top + index;
    // Anything but a script function inside the current frame clears the owner. Index 0 gives base
    // - 1, which this range test also rejects.
    gVMRun.labelOwner = (o >= L->base && o < L->top && o->tt == LV_TFUNCTION && !ClValue(o)->isC) ? ClValue(o)->p : nullptr;
}

// ==== Registry values ===================================================================================

static void GetRegistryValue(lvState *L, const char *name)
{
    PushString(L, name);
    GetTableValueRaw(L, LV_REGISTRYINDEX);
}

void SetRegistryPointer(lvState *L, const char *name, void *p)
{
    PushString(L, name);
    PushPointer(L, p);
    SetTableValueRaw(L, LV_REGISTRYINDEX);
}

// Null comes back for a missing entry, for a stored null and for a value that is no userdata.
void *GetRegistryPointer(lvState *L, const char *name)
{
    GetRegistryValue(L, name);
    void *p = GetUserDataPointer(L, -1);
    SetStackTop(L, -2);
    return p;
}

void SetRegistryString(lvState *L, const char *name, const char *s)
{
    PushString(L, name);
    // A null s is pushed as nil, which clears the entry. GetRegistryString then returns null for
    // it.
    PushString(L, s);
    SetTableValueRaw(L, LV_REGISTRYINDEX);
}

// The returned text belongs to the string in the registry, so it is good only until that entry is
// replaced.
const char *GetRegistryString(lvState *L, const char *name)
{
    GetRegistryValue(L, name);
    const char *s = nullptr;
    int t = GetValueType(L, -1);
    if (t == LV_TSTRING || t == LV_TNUMBER) {
        // Store the text form back so it stays referenced by the registry.
        s = ValueToString(L, -1);
        if (t == LV_TNUMBER) {
            // ValueToString has turned the stack slot into a string but left the table entry a
            // number. With the name pushed above it, the converted value is at -2.
            PushString(L, name);
            PushCopy(L, -2);
            SetTableValueRaw(L, LV_REGISTRYINDEX);
        }
    }
    SetStackTop(L, -2);
    return s;
}

void SetRegistryNumber(lvState *L, const char *name, double n)
{
    PushString(L, name);
    PushNumber(L, n);
    SetTableValueRaw(L, LV_REGISTRYINDEX);
}

double GetRegistryNumber(lvState *L, const char *name)
{
    GetRegistryValue(L, name);
    double n = 0;
    int t = GetValueType(L, -1);
    // Other types, like a missing entry, read as 0.
    if (t == LV_TNUMBER || t == LV_TSTRING) n = ValueToNumber(L, -1);
    SetStackTop(L, -2);
    return n;
}

// ==== Argument checks ======================================================================================

[[noreturn]] static void ArgError(lvState *L, int i, int code)
{
    // Has to be set before the raise, which does not return.
    GetVMHost()->SetErrorNumberArg(i);
    RaiseError(L, code);
}

[[noreturn]] static void FieldError(lvState *L, const char *field, int code)
{
    GetVMHost()->SetErrorStringArg(field ? field : "");
    RaiseError(L, code);
}

void CheckTableArg(lvState *L, int i)
{
    if (GetValueType(L, i) != LV_TTABLE) ArgError(L, i, ERR_TABEXPECTED);
}

void CheckFunctionArg(lvState *L, int i)
{
    if (GetValueType(L, i) != LV_TFUNCTION) ArgError(L, i, ERR_FUNCEXPECTED);
}

void CheckCoroutineArg(lvState *L, int i)
{
    if (GetValueType(L, i) != LV_TTHREAD) ArgError(L, i, ERR_THREADEXPECTED);
}

void CheckArgType(lvState *L, int i, int tag)
{
    // An exact match of the tag: the string "5" does not pass as a number here, unlike in
    // CheckNumberArg.
    if (GetValueType(L, i) == tag) return;
    // ArgError does not return, so no case runs into the next one. Tags without a case of their
    // own report ERR_UDEXPECTED.
    switch (tag) {
    case LV_TNUMBER: ArgError(L, i, ERR_NUMEXPECTED);
    case LV_TSTRING: ArgError(L, i, ERR_STREXPECTED);
    case LV_TTABLE: ArgError(L, i, ERR_TABEXPECTED);
    case LV_TFUNCTION: ArgError(L, i, ERR_FUNCEXPECTED);
    default: ArgError(L, i, ERR_UDEXPECTED);
    }
}

void *CheckUserDataArg(lvState *L, int i)
{
    int t = GetValueType(L, i);
    if (t != LV_TUSERDATA && t != LV_TPOINTER) ArgError(L, i, ERR_UDEXPECTED);
    // The type is right at this point, but the address can still be null when a null pointer was
    // pushed.
    return GetUserDataPointer(L, i);
}

// The argument as text (numbers and nil converted in their slot), or NULL.
static const char *ArgAsString(lvState *L, int i, size_t *len)
{
    int t = GetValueType(L, i);
    // Nil is accepted and turned into text, while an argument that was not passed has type
    // LV_TNONE and fails.
    if (t != LV_TSTRING && t != LV_TNUMBER && t != LV_TNIL) return nullptr;
    const char *s = ValueToString(L, i);
    if (len) *len = ValueStringLength(L, i);
    return s;
}

const char *CheckStringArg(lvState *L, int i, size_t *len)
{
    const char *s = ArgAsString(L, i, len);
    if (!s) ArgError(L, i, ERR_STREXPECTED);
    return s;
}

const char *GetOptionalStringArg(lvState *L, int i, const char *def, size_t *len)
{
    // The default stands in only for an argument that was not passed. An explicit nil goes on to
    // CheckStringArg and is converted.
    if (GetValueType(L, i) == LV_TNONE) {
        if (len) *len = def ? std::strlen(def) : 0;
        return def;
    }
    return CheckStringArg(L, i, len);
}

// Index i is the stack slot with the field's value. The name serves just for the error text.
const char *CheckStringField(lvState *L, int i, size_t *len, const char *field)
{
    const char *s = ArgAsString(L, i, len);
    if (!s) FieldError(L, field, ERR_STRTABLEARG);
    return s;
}

// Reports a wrong type through code instead of raising, so the caller decides what follows a bad
// callback result.
const char *ReadCallbackString(lvState *L, int i, size_t *len, int *code)
{
    const char *s = ArgAsString(L, i, len);
    *code = s ? 0 : ERR_STRCALLBACK;
    return s;
}

static bool ArgAsNumber(lvState *L, int i, double *out)
{
    double d = ValueToNumber(L, i);
    // ValueToNumber gives 0 on failure too, so only a zero needs the second look. Other numbers
    // cost one conversion.
    if (d == 0 && !CanConvertToNumber(L, i)) return false;
    *out = d;
    return true;
}

// The conversions and the error, apart: the common case below then needs no frame.
static __attribute__((noinline)) double ConvertNumberArg(lvState *L, int i)
{
    double d;
    if (!ArgAsNumber(L, i, &d)) ArgError(L, i, ERR_NUMEXPECTED);
    return d;
}

double CheckNumberArg(lvState *L, int i)
{
    // A number argument, the common case of every command, without the conversions.
    if (i > 0) {
        const lvValue *o = L->base + (i - 1);
        if (o < L->top && o->tt == LV_TNUMBER) return o->v.n;
    }
    return ConvertNumberArg(L, i);
}

uint32_t CheckUnsignedArg(lvState *L, int i)
{
    // Goes through 64 bits so that negative numbers wrap instead of being an undefined conversion:
    // -1 becomes 4294967295 and 4294967296 becomes 0.
    return static_cast<uint32_t>(static_cast<uint64_t>(NumberToInt64(CheckNumberArg(L, i))));
}

double GetOptionalNumberArg(lvState *L, int i, double def)
{
    return GetValueType(L, i) == LV_TNONE ? def : CheckNumberArg(L, i);
}

uint32_t GetOptionalUnsignedArg(lvState *L, int i, uint32_t def)
{
    return GetValueType(L, i) == LV_TNONE ? def : CheckUnsignedArg(L, i);
}

double CheckNumberField(lvState *L, int i, const char *field)
{
    double d;
    if (!ArgAsNumber(L, i, &d)) FieldError(L, field, ERR_NUMTABLEARG);
    return d;
}

int CheckIntegerField(lvState *L, int i, const char *field)
{
    // Keeps the low 32 bits and reads them as signed, so a field given as 4294967295 arrives as
    // -1.
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(NumberToInt64(CheckNumberField(L, i, field)))));
}

double ReadCallbackNumber(lvState *L, int i, int *code)
{
    double d = 0;
    *code = ArgAsNumber(L, i, &d) ? 0 : ERR_NUMCALLBACK;
    return d;
}

// ==== Metatables ===========================================================================================

int NewNamedMetatable(lvState *L, const char *name)
{
    PushString(L, name);
    GetTableValueRaw(L, LV_REGISTRYINDEX);
    // The value already registered stays on the stack. One value is therefore left there whether
    // the result is 0 or 1.
    if (GetValueType(L, -1) != LV_TNIL) return 0;
    SetStackTop(L, -2);
    PushNewTable(L);
    PushString(L, name);
    PushCopy(L, -2);
    SetTableValueRaw(L, LV_REGISTRYINDEX);
    // The registry also maps the table back to its name. GetTypedUserData reads this second entry
    // to identify a userdata.
    PushCopy(L, -1);
    PushString(L, name);
    SetTableValueRaw(L, LV_REGISTRYINDEX);
    return 1;
}

void PushNamedMetatable(lvState *L, const char *name)
{
    PushString(L, name);
    // Leaves nil on the stack when no metatable of that name was registered.
    GetTableValueRaw(L, LV_REGISTRYINDEX);
}

void *GetTypedUserData(lvState *L, int index, const char *name)
{
    void *p = GetUserDataPointer(L, index);
    // Plain pointers are refused, since AssignMetatable can give a metatable of its own to a
    // userdata but not to a pointer.
    if (!p || GetValueType(L, index) != LV_TUSERDATA) return nullptr;
    if (!PushMetatable(L, index)) return nullptr;
    // The metatable is the key and is replaced by its registered name, so a single pop below
    // clears the stack.
    GetTableValueRaw(L, LV_REGISTRYINDEX);
    const char *tn = GetValueType(L, -1) == LV_TSTRING ? ValueToString(L, -1) : nullptr;
    bool ok = tn && std::strcmp(tn, name) == 0;
    SetStackTop(L, -2);
    return ok ? p : nullptr;
}

int PushMetaField(lvState *L, int index, const char *field)
{
    if (!PushMetatable(L, index)) return 0;
    PushString(L, field);
    GetTableValueRaw(L, -2);
    if (GetValueType(L, -1) == LV_TNIL) {
        // Drops the nil and the metatable, so nothing is left behind when the answer is 0.
        SetStackTop(L, -3);
        return 0;
    }
    // Takes the metatable out from under the field, leaving the field as the one value added.
    RemoveValue(L, -2);
    return 1;
}

int CallMetaMethod(lvState *L, int index, const char *field)
{
    // The handler pushed next would shift a relative index. With three values, -1 becomes 3 and
    // still names the same object afterwards.
    if (index < 0 && index > LV_REGISTRYINDEX) index = GetStackTop(L) + index + 1;
    if (!PushMetaField(L, index, field)) return 0;
    PushCopy(L, index);
    CallFunction(L, 1, 1);
    return 1;
}

// ==== String buffer ===========================================================================================

static size_t BufferLength(lvStringBuffer *b) { return static_cast<size_t>(b->cursor - b->area); }

// Turns the collected bytes into a string on the stack. The pieces counter tells how many such
// strings belong to the buffer, so a caller must have removed its own values from above them
// before adding more.
static bool PushPending(lvStringBuffer *b)
{
    size_t l = BufferLength(b);
    if (l == 0) return false;
    PushSizedString(b->L, b->area, l);
    b->cursor = b->area;
    b->pieces++;
    return true;
}

static void MergePieces(lvStringBuffer *b)
{
    if (b->pieces <= 1) return;
    lvState *L = b->L;
    int toget = 1;
    size_t toplen = ValueStringLength(L, -1);
    do {
        size_t l = ValueStringLength(L, -(toget + 1));
        // Joins pieces while the joined top part is longer than the one below, or while ten or
        // more would remain. For lengths 500, 100, 300 it joins 300 with 100, stops because 400 is
        // not above 500, and leaves two pieces. Long text is thus not copied again for each small
        // addition.
        if (b->pieces - toget + 1 >= 10 || toplen > l) {
            toplen += l;
            toget++;
        } else {
            break;
        }
    } while (toget < b->pieces);
    // With toget still 1 this does nothing, and the count below stays the same.
    ConcatValues(L, toget);
    b->pieces = b->pieces - toget + 1;
}

void InitStringBuffer(lvState *L, lvStringBuffer *b)
{
    b->L = L;
    b->cursor = b->area;
    b->pieces = 0;
}

void AppendBufferBytes(lvStringBuffer *b, const char *s, size_t n)
{
    while (n--) {
        // The bytes move to the stack only when the next one finds no room, so short text stays in
        // the area until the end.
        if (b->cursor >= b->area + sizeof b->area) {
            PushPending(b);
            MergePieces(b);
        }
        *b->cursor++ = *s++;
    }
}

void AppendBufferString(lvStringBuffer *b, const char *s) { AppendBufferBytes(b, s, std::strlen(s)); }

// Empties the area first so that its full size is free. The caller writes there and must then
// advance the cursor by the number of bytes written.
char *GetBufferSpace(lvStringBuffer *b)
{
    if (PushPending(b)) MergePieces(b);
    return b->area;
}

void AppendBufferValue(lvStringBuffer *b)
{
    lvState *L = b->L;
    size_t vl = ValueStringLength(L, -1);
    const char *s = ValueToString(L, -1);
    // A value that fits is copied and popped at once, which keeps small additions off the stack.
    if (s && vl <= sizeof b->area - BufferLength(b)) {
        std::memcpy(b->cursor, s, vl);
        b->cursor += vl;
        SetStackTop(L, -2);
    } else {
        // The pending bytes were pushed above the value although their text comes before it, so
        // they are moved below to keep the order. The value itself then counts as a piece.
        if (PushPending(b)) InsertValue(L, -2);
        b->pieces++;
        MergePieces(b);
    }
}

void FinishStringBuffer(lvStringBuffer *b)
{
    PushPending(b);
    // With no pieces this pushes an empty string, so one string is left on the stack in every
    // case.
    ConcatValues(b->L, b->pieces);
    b->pieces = 1;
}

// ==== Table sizes and references ============================================================================

static int AbsIndex(lvState *L, int index)
{
    // Makes a relative index independent of later pushes. Pseudo-indices do not depend on the
    // stack height and pass unchanged.
    return (index < 0 && index > LV_REGISTRYINDEX) ? GetStackTop(L) + index + 1 : index;
}

static void PushSizeTable(lvState *L, bool create)
{
    // Registry slot 2 holds the table of sizes, with the tables themselves as keys. This is why
    // references start at 3.
    GetTableItemRaw(L, LV_REGISTRYINDEX, 2);
    if (GetValueType(L, -1) == LV_TTABLE || !create) return;
    SetStackTop(L, -2);
    PushNewTable(L);
    // Weak keys let a table be collected although its size is recorded here.
    PushNewTable(L);  // its metatable: weak keys
    PushString(L, "__mode");
    PushString(L, "k");
    SetTableValueRaw(L, -3);
    // Pops the metatable, so the new table is on top again for the copy that goes into the
    // registry.
    AssignMetatable(L, -2);
    PushCopy(L, -1);
    SetTableItemRaw(L, LV_REGISTRYINDEX, 2);
}

void SetTableSize(lvState *L, int index, int n)
{
    index = AbsIndex(L, index);
    PushSizeTable(L, true);
    // The absolute index is needed here, because the size table has already been pushed.
    PushCopy(L, index);
    PushNumber(L, n);
    SetTableValueRaw(L, -3);
    SetStackTop(L, -2);
}

int GetStoredTableSize(lvState *L, int index)
{
    index = AbsIndex(L, index);
    PushSizeTable(L, false);
    // -1 means that no size is recorded, as opposed to a recorded size of 0.
    int n = -1;
    if (GetValueType(L, -1) == LV_TTABLE) {
        PushCopy(L, index);
        GetTableValueRaw(L, -2);
        if (GetValueType(L, -1) == LV_TNUMBER) n = static_cast<int>(NumberToInt64(ValueToNumber(L, -1)));
        SetStackTop(L, -2);
    }
    SetStackTop(L, -2);
    return n;
}

int GetTableSize(lvState *L, int index)
{
    index = AbsIndex(L, index);
    int n = GetStoredTableSize(L, index);
    if (n >= 0) return n;
    // Without a recorded size the items are counted up to the first nil: a table with items 1, 2
    // and 4 has size 2.
    for (n = 0;; n++) {
        GetTableItemRaw(L, index, n + 1);
        bool isnil = GetValueType(L, -1) == LV_TNIL;
        SetStackTop(L, -2);
        if (isnil) return n;
    }
}

int CreateReference(lvState *L, int t)
{
    t = AbsIndex(L, t);
    if (GetValueType(L, -1) == LV_TNIL) {
        // Nil is not stored. It is popped and answered with -1, which ReleaseReference ignores.
        SetStackTop(L, -2);
        return -1;
    }
    GetTableItemRaw(L, t, 1);
    // Slot 1 holds the first free reference. While nothing has been released it is nil, which
    // reads as 0.
    int ref = static_cast<int>(NumberToInt64(ValueToNumber(L, -1)));
    SetStackTop(L, -2);
    if (ref >= 3) {
        // A free slot contains the number of the next free one. Moving that number to slot 1 takes
        // this slot off the list.
        GetTableItemRaw(L, t, ref);
        SetTableItemRaw(L, t, 1);
    } else {
        int n = GetTableSize(L, t);
        // In an empty table the first reference is 3 and the next 4. The new size is recorded so
        // that slots emptied later do not lower the count.
        ref = (n > 2 ? n : 2) + 1;
        SetTableSize(L, t, ref);
    }
    SetTableItemRaw(L, t, ref);
    return ref;
}

void ReleaseReference(lvState *L, int t, int ref)
{
    // Slots 1 and 2 are the machine's own; a slot already free is left alone,
    // so a double release cannot loop the free list.
    if (ref < 3) return;
    t = AbsIndex(L, t);
    for (int free = 0, guard = 0;; guard++) {
        GetTableItemRaw(L, t, free == 0 ? 1 : free);
        // Follows the free list from slot 1, where a number below 3 ends it. Finding ref on the
        // way means it was already released.
        int next = static_cast<int>(NumberToInt64(ValueToNumber(L, -1)));
        SetStackTop(L, -2);
        if (next == ref) return;
        if (next < 3 || guard > 1000000) break;
        free = next;
    }
    // Puts the slot at the front of the list. If 4 was first and 3 is released, slot 3 gets 4 and
    // slot 1 gets 3, so the next references handed out are 3 and then 4.
    GetTableItemRaw(L, t, 1);
    SetTableItemRaw(L, t, ref);
    PushNumber(L, ref);
    SetTableItemRaw(L, t, 1);
}

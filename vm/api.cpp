// api.cpp - the script stack interface: how native code reads arguments,
// pushes results, builds and reads tables, calls functions, loads chunks,
// runs coroutines and asks for memory figures.
//
// Depends on: lvobject.h. Misuse (bad index, over-full frame) raises
// ERR_STACK until the first error of the run has been thrown; after that it
// is made harmless instead: reads give nil, writes are ignored and pushes
// grow the stack.
#include "vm/lvobject.h"

// ==== Index resolution ===========================================================================

static lvValue gScratch;  // target of misused indices once the checks are off

static inline bool ChecksOn() { return !gVMRun.errorInProgress; }

// Comes back normally once an error is in progress, so a caller needs its own harmless fallback
// after calling it.
static void Misuse(lvState *L)
{
    if (ChecksOn()) RaiseError(L, ERR_STACK);
}

// Positive indices count up from base and negative ones down from top: with three values on the
// stack, 1 and -3 both name base[0]. A null result means there is no such slot. Nothing is raised
// here, so the callers decide whether that is misuse.
static lvValue *Address(lvState *L, int idx)
{
    if (idx > 0) {
        lvValue *o = L->base + (idx - 1);
        return o < L->top ? o : nullptr;
    }
    if (idx > LV_REGISTRYINDEX) {
        // The bound includes the lowest slot: with three values, -3 gives base and -4 is refused.
        // Index 0 also lands in this branch and has no slot.
        if (idx == 0 || -idx > L->top - L->base) return nullptr;
        return L->top + idx;
    }
    if (idx == LV_REGISTRYINDEX) return &L->G->registry;
    if (idx == LV_GLOBALSINDEX) return &L->gt;
    // The running function sits one slot below base. Upvalue indices have a meaning only while
    // that slot holds a native closure.
    lvValue *f = L->base - 1;
    if (f < L->stack || f->tt != LV_TFUNCTION || !ClValue(f)->isC) return nullptr;
    // The index just below LV_GLOBALSINDEX gives n = 1, the first upvalue, kept in cupvalue[0].
    int n = LV_GLOBALSINDEX - idx;
    if (n > ClValue(f)->nupvalues) return nullptr;
    return &ClValue(f)->cupvalue[n - 1];
}

// Strict: an invalid index raises (or, once checks are off, reads nil and writes nowhere).
static lvValue *Resolve(lvState *L, int idx)
{
    lvValue *o = Address(L, idx);
    if (o) return o;
    Misuse(L);
    // Cleared on each use, because an earlier misused write may have left a value here. The slot
    // is shared, so its content holds only until the next misuse.
    SetNil(&gScratch);
    return &gScratch;
}

// Lenient: NULL for "no value".
static lvValue *ResolveQuery(lvState *L, int idx)
{
    if (idx > 0) {
        lvValue *o = L->base + (idx - 1);
        // A positive index past the last value is simply an argument that was not given and yields
        // null quietly. It counts as misuse only beyond the end of the stack.
        if (o > L->stackLast) {
            Misuse(L);
            return nullptr;
        }
        return o < L->top ? o : nullptr;
    }
    lvValue *o = Address(L, idx);
    // Zero, negative and pseudo-indices get no such leeway: one without a slot is misuse,
    // including an upvalue number above the closure's count.
    if (!o) Misuse(L);
    return o;
}

// Counts just the values above base, so a native function cannot consume slots of its caller. A
// negative n is refused too. When this returns false, the caller must leave the stack alone or
// clamp n.
static bool HasValues(lvState *L, int n)
{
    if (n >= 0 && L->top - L->base >= n) return true;
    Misuse(L);
    return false;
}

// Second half of a push: the caller first stores the value at *top, then this makes it part of the
// frame.
static inline void IncrTop(lvState *L)
{
    L->top++;
    if (L->top > StackAt(L, L->ci->top)) {
        if (ChecksOn()) RaiseError(L, ERR_STACK);
        CheckStack(L, LV_MINSTACK);
        // The frame limit is kept as a stack index, not a pointer, so it stays right when the
        // stack moves. It is raised just to the new top, so the next push comes through here
        // again.
        L->ci->top = StackIndex(L, L->top);
    }
}

// Null is possible only once the checks are off. Callers must then still push or pop as usual, so
// that the stack height stays what their own callers expect.
static lvTable *ResolveTable(lvState *L, int idx)
{
    lvValue *o = Resolve(L, idx);
    if (o->tt == LV_TTABLE) return TabValue(o);
    Misuse(L);
    return nullptr;
}

// ==== Stack management =============================================================================

int GetStackTop(lvState *L) { return static_cast<int>(L->top - L->base); }

// A non-negative idx is the new number of values, with added slots set to nil. A negative idx
// names the last value to keep: -1 changes nothing, -2 pops one value and -(n + 1) pops n.
void SetStackTop(lvState *L, int idx)
{
    if (idx >= 0) {
        if (idx > L->stackLast - L->base) {
            Misuse(L);
            CheckStack(L, idx);
            if (StackAt(L, L->ci->top) < L->base + idx) L->ci->top = StackIndex(L, L->base + idx);
        }
        while (L->top < L->base + idx) SetNil(L->top++);
        L->top = L->base + idx;
    } else {
        // Worked out in 64 bits because negating the smallest int would overflow. A count over the
        // cap becomes -1, which HasValues refuses.
        int64_t want = -int64_t(idx) - 1;
        int n = want > LV_MAXNATIVEFRAME * 64 ? -1 : static_cast<int>(want);
        // With the checks off, a request to pop too much empties the frame instead of moving top
        // below base.
        if (!HasValues(L, n)) n = static_cast<int>(L->top - L->base);
        L->top -= n;
    }
}

void RemoveValue(lvState *L, int idx)
{
    lvValue *p = Address(L, idx);
    // Pseudo-indices resolve to addresses outside the frame, so this range test rejects them along
    // with missing slots.
    if (!p || p >= L->top || p < L->base) {
        Misuse(L);
        return;
    }
    while (++p < L->top) p[-1] = p[0];
    L->top--;
}

void InsertValue(lvState *L, int idx)
{
    lvValue *p = Address(L, idx);
    if (!p || p >= L->top || p < L->base) {
        Misuse(L);
        return;
    }
    // The free slot at top serves as the temporary. For a, b, c and idx 1, c is copied to the free
    // slot, b and a move up one, and c then goes into the first slot, giving c, a, b. Top itself
    // does not change.
    for (lvValue *q = L->top; q > p; q--) *q = q[-1];
    *p = *L->top;
}

void ReplaceValue(lvState *L, int idx)
{
    if (!HasValues(L, 1)) return;
    // The globals table and the registry must stay tables: global reads rely on it.
    if ((idx == LV_GLOBALSINDEX || idx == LV_REGISTRYINDEX) && L->top[-1].tt != LV_TTABLE) {
        Misuse(L);
        // The value is popped although it was refused, so the stack effect is the same as for a
        // store that succeeded.
        L->top--;
        return;
    }
    // Resolved before the pop, so a negative idx still counts the value being stored: -2 names the
    // slot just below it.
    lvValue *o = Resolve(L, idx);
    *o = L->top[-1];
    L->top--;
}

void PushCopy(lvState *L, int idx)
{
    *L->top = *Resolve(L, idx);
    IncrTop(L);
}

// Moves the top n values over in their order. The two states must differ: pushing onto the source
// itself would shift the top from which from->top[i] counts.
void MoveValues(lvState *from, lvState *to, int n)
{
    if (!HasValues(from, n)) return;
    from->top -= n;
    for (int i = 0; i < n; i++) {
        *to->top = from->top[i];
        IncrTop(to);
    }
}

// ==== Queries ========================================================================================

int GetValueType(lvState *L, int idx)
{
    lvValue *o = ResolveQuery(L, idx);
    // LV_TNONE keeps an argument that was not passed apart from an explicit nil, which the
    // optional-argument helpers depend on.
    return o ? o->tt : LV_TNONE;
}

const char *GetTypeName(lvState *, int tag)
{
    // Indexed by type tag, so the order must follow the tag values. Two tags share the name
    // "userdata".
    static const char *const names[] = {"nil", "boolean", "userdata", "number", "string",
                                        "table", "function", "userdata", "thread"};
    if (tag < 0 || tag > 8) return "no value";
    return names[tag];
}

int IsNativeFunction(lvState *L, int idx)
{
    lvValue *o = ResolveQuery(L, idx);
    return o && o->tt == LV_TFUNCTION && ClValue(o)->isC;
}

int CanConvertToNumber(lvState *L, int idx)
{
    lvValue n;
    lvValue *o = ResolveQuery(L, idx);
    return o && ConvertToNumber(o, &n) != nullptr;
}

int IsStringOrNumber(lvState *L, int idx)
{
    lvValue *o = ResolveQuery(L, idx);
    return o && (o->tt == LV_TNUMBER || o->tt == LV_TSTRING);
}

int IsUserDataOrPointer(lvState *L, int idx)
{
    lvValue *o = ResolveQuery(L, idx);
    return o && (o->tt == LV_TUSERDATA || o->tt == LV_TPOINTER);
}

int ValuesIdentical(lvState *L, int i, int j)
{
    lvValue *a = ResolveQuery(L, i), *b = ResolveQuery(L, j);
    return a && b && RawEqualValues(a, b);
}

int ValuesEqual(lvState *L, int i, int j)
{
    lvValue *a = ResolveQuery(L, i), *b = ResolveQuery(L, j);
    // Values of different types are unequal before any comparison runs, so the number 1 and the
    // string "1" differ. A missing value equals nothing, not even another missing value.
    if (!a || !b || a->tt != b->tt) return 0;
    return EqualValues(L, a, b);
}

int ValueLessThan(lvState *L, int i, int j, int collate)
{
    lvValue *a = ResolveQuery(L, i), *b = ResolveQuery(L, j);
    if (!a || !b) return 0;
    return LessThanValues(L, a, b, collate);
}

// Gives 0 for a true zero as well as for a missing or unconvertible value. CanConvertToNumber
// tells these apart.
double ValueToNumber(lvState *L, int idx)
{
    lvValue n;
    lvValue *o = ResolveQuery(L, idx);
    const lvValue *r = o ? ConvertToNumber(o, &n) : nullptr;
    return r ? r->v.n : 0;
}

int ValueToBoolean(lvState *L, int idx)
{
    lvValue *o = ResolveQuery(L, idx);
    // Nil, false and a missing value count as false. The number 0 and the empty string count as
    // true.
    return o && !(o->tt == LV_TNIL || (o->tt == LV_TBOOLEAN && o->v.b == 0));
}

// Changes the slot itself: a number or nil there becomes a string. Do not use it on a key that
// NextTableEntry still needs, since a numeric key 5 would turn into the string "5" and the
// traversal would lose its place.
static lvString *ConvertSlotToString(lvState *L, int idx)
{
    lvValue *o = ResolveQuery(L, idx);
    if (!o) return nullptr;
    if (o->tt == LV_TSTRING) return StrValue(o);
    if (o->tt != LV_TNUMBER && o->tt != LV_TNIL) return nullptr;
    ConvertToString(L, o);
    lvString *s = StrValue(o);
    CheckCollection(L);  // the string stays in its slot, so it survives
    return s;
}

// The pointer leads into the string object, so it stays good only while something such as the
// stack slot or a table still refers to that string.
const char *ValueToString(lvState *L, int idx)
{
    lvString *s = ConvertSlotToString(L, idx);
    return s ? s->Data() : nullptr;
}

size_t ValueStringLength(lvState *L, int idx)
{
    lvString *s = ConvertSlotToString(L, idx);
    return s ? s->len : 0;
}

// The note is a plain word in the string's header, written once with the one answer
// its unchanging bytes give: relaxed atomic access is all that readers on other threads
// need.
uint32_t GetStringUtf8Note(lvState *L, int idx)
{
    lvValue *o = ResolveQuery(L, idx);
    if (!o || o->tt != LV_TSTRING) return LV_UTF8_UNCHECKED;
    return std::atomic_ref<uint32_t>(StrValue(o)->utf8).load(std::memory_order_relaxed);
}

void SetStringUtf8Note(lvState *L, int idx, uint32_t note)
{
    lvValue *o = ResolveQuery(L, idx);
    if (o && o->tt == LV_TSTRING) std::atomic_ref<uint32_t>(StrValue(o)->utf8).store(note, std::memory_order_relaxed);
}

lvCommandFunction ValueToNativeFunction(lvState *L, int idx)
{
    lvValue *o = ResolveQuery(L, idx);
    return (o && o->tt == LV_TFUNCTION && ClValue(o)->isC) ? ClValue(o)->f : nullptr;
}

void *GetUserDataPointer(lvState *L, int idx)
{
    lvValue *o = ResolveQuery(L, idx);
    if (!o) return nullptr;
    if (o->tt == LV_TUSERDATA) return UdValue(o)->Data();
    // A pointer value yields the stored address itself, so a stored null cannot be told from a
    // value of another type by the result alone.
    if (o->tt == LV_TPOINTER) return o->v.p;
    return nullptr;
}

lvState *ValueToThread(lvState *L, int idx)
{
    lvValue *o = ResolveQuery(L, idx);
    return (o && o->tt == LV_TTHREAD) ? ThValue(o) : nullptr;
}

const void *GetValueAddress(lvState *L, int idx)
{
    lvValue *o = ResolveQuery(L, idx);
    if (!o) return nullptr;
    switch (o->tt) {
    case LV_TUSERDATA: return UdValue(o)->Data();
    case LV_TPOINTER: return o->v.p;
    case LV_TTABLE:
    case LV_TFUNCTION:
    case LV_TTHREAD: return o->v.gc;
    default: return nullptr;
    }
}

// ==== Pushes ==========================================================================================

void PushNil(lvState *L)
{
    SetNil(L->top);
    IncrTop(L);
}

void PushNumber(lvState *L, double n)
{
    SetNumber(L->top, n);
    IncrTop(L);
}

void PushSizedString(lvState *L, const char *s, size_t len)
{
    // The check runs before the string is made, because a new object that is not yet on the stack
    // has nothing to keep it alive. For the same reason s must not point into a string that
    // nothing refers to any more.
    CheckCollection(L);
    SetString(L->top, InternString(L, s, len));
    IncrTop(L);
}

void PushStringBlock(lvState *L, char *block, size_t len)
{
    CheckCollection(L);
    SetString(L->top, InternStringBlock(L, block, len));
    IncrTop(L);
}

void PushString(lvState *L, const char *s)
{
    // A null pointer becomes nil, not an empty string. SetRegistryString uses this to clear an
    // entry.
    if (!s) PushNil(L);
    else PushSizedString(L, s, std::strlen(s));
}

void PushBoolean(lvState *L, int b)
{
    SetBoolean(L->top, b);
    IncrTop(L);
}

void PushPointer(lvState *L, void *p)
{
    SetPointer(L->top, p);
    IncrTop(L);
}

// Takes the top n values as upvalues and leaves the closure in their place. The value pushed first
// becomes upvalue 1.
void PushNativeClosure(lvState *L, lvCommandFunction f, int n)
{
    // A native closure holds at most 255 upvalues.
    if (n < 0 || n > 255 || !HasValues(L, n)) {
        Misuse(L);
        int have = static_cast<int>(L->top - L->base);
        // With the checks off, n is clamped to what can be taken: 300 with four values on the
        // stack becomes 255 and then 4.
        n = n < 0 ? 0 : (n > 255 ? 255 : n);
        if (n > have) n = have;
    }
    CheckCollection(L);
    lvClosure *cl = NewNativeClosure(L, n);
    cl->f = f;
    // The values stay on the stack while the closure is allocated, so they remain referenced until
    // they can be copied into it.
    L->top -= n;
    for (int i = 0; i < n; i++) cl->cupvalue[i] = L->top[i];
    SetClosure(L->top, cl);
    IncrTop(L);
}

void PushNewTable(lvState *L) { PushNewSizedTable(L, 0, 0); }

void PushNewSizedTable(lvState *L, int narray, int lognodes)
{
    CheckCollection(L);
    if (narray < 0) narray = 0;
    // Caps the requested array part at 16,777,216 slots, so an absurd size does not turn into an
    // equally large allocation.
    if (narray > (1 << 24)) narray = 1 << 24;
    if (lognodes < 0) lognodes = 0;
    SetTable(L->top, NewTableObject(L, narray, lognodes));
    IncrTop(L);
}

// The returned block is part of the userdata object, so the object must stay referenced for as
// long as native code uses the pointer.
void *PushNewUserData(lvState *L, size_t size)
{
    CheckCollection(L);
    lvUserData *u = NewUserDataObject(L, size);
    SetUserData(L->top, u);
    IncrTop(L);
    return u->Data();
}

lvState *PushNewThread(lvState *L)
{
    CheckCollection(L);
    lvState *L1 = CreateThreadState(L);
    SetThread(L->top, L1);
    IncrTop(L);
    return L1;
}

int PushMetatable(lvState *L, int idx)
{
    lvValue *o = ResolveQuery(L, idx);
    lvTable *mt = o ? MetatableOf(L, o) : nullptr;
    // The default metatable stands for having none, since AssignMetatable stores it when given
    // nil. Nothing is pushed when the answer is 0, so a caller must pop only after a 1.
    if (!mt || mt == TabValue(&L->G->defaultMeta)) return 0;
    SetTable(L->top, mt);
    IncrTop(L);
    return 1;
}

void PushEnvironment(lvState *L, int idx)
{
    // A script function carries its own globals table. Native functions and other values report
    // the globals of the thread.
    lvValue *o = Resolve(L, idx);
    *L->top = (o->tt == LV_TFUNCTION && !ClValue(o)->isC) ? ClValue(o)->g : L->gt;
    IncrTop(L);
}

int PushClosureUpvalues(lvState *L)
{
    lvValue *f = L->base - 1;
    if (f < L->stack || f->tt != LV_TFUNCTION || !ClValue(f)->isC) {
        Misuse(L);
        return 0;
    }
    int n = ClValue(f)->nupvalues;
    CheckStack(L, n + LV_MINSTACK);
    // Growing the stack may have moved it, so the function's slot is worked out again from base.
    f = L->base - 1;
    // Raises the frame limit ahead of the loop; otherwise a long list of upvalues would trip the
    // check in IncrTop. LV_MINSTACK slots remain for the command's own pushes.
    if (StackAt(L, L->ci->top) < L->top + n + LV_MINSTACK) L->ci->top = StackIndex(L, L->top + n + LV_MINSTACK);
    for (int i = 0; i < n; i++) {
        *L->top = ClValue(f)->cupvalue[i];
        IncrTop(L);
    }
    return n;
}

// The value slot and name of upvalue n of the function at funcindex, or NULL.
static lvValue *UpvalueSlot(lvState *L, int funcindex, int n, const char **name)
{
    lvValue *fi = ResolveQuery(L, funcindex);
    if (!fi || fi->tt != LV_TFUNCTION) return nullptr;
    lvClosure *cl = ClValue(fi);
    // Upvalue numbers start at 1. Null means there is no such upvalue, while an existing one
    // without a recorded name gives "".
    if (n < 1 || n > cl->nupvalues) return nullptr;
    if (cl->isC) {
        *name = "";
        return &cl->cupvalue[n - 1];
    }
    lvPrototype *p = cl->p;
    *name = (n <= p->sizeupvalues && p->upvalues[n - 1]) ? p->upvalues[n - 1]->Data() : "";
    // Script upvalues are reached through their own pointer, so StoreUpvalue writes to the
    // variable itself and closures that share it see the change.
    return cl->lupvalue[n - 1]->v;
}

const char *PushUpvalue(lvState *L, int funcindex, int n)
{
    const char *name = nullptr;
    lvValue *v = UpvalueSlot(L, funcindex, n, &name);
    if (!v) return nullptr;
    *L->top = *v;
    IncrTop(L);
    return name;
}

const char *StoreUpvalue(lvState *L, int funcindex, int n)
{
    const char *name = nullptr;
    if (!HasValues(L, 1)) return nullptr;
    lvValue *v = UpvalueSlot(L, funcindex, n, &name);
    // On this path the value stays on the stack. It is popped only when the store succeeds, so the
    // caller has to remove it after a null result.
    if (!v) return nullptr;
    L->top--;
    *v = *L->top;
    return name;
}

// A count of 0 pushes an empty string and a count of 1 leaves the value as it is, without
// converting it. FinishStringBuffer relies on both.
void ConcatValues(lvState *L, int n)
{
    if (n >= 2) {
        if (!HasValues(L, n)) return;
        CheckCollection(L);
        // The last argument is the position of the last operand counted from base. With five
        // values and n = 3 the operands are base[2] to base[4], 4 is passed, and popping two
        // values leaves the result in base[2].
        ConcatRegisters(L, n, static_cast<int>(L->top - L->base) - 1);
        L->top -= n - 1;
    } else if (n == 0) {
        CheckCollection(L);
        SetString(L->top, InternString(L, "", 0));
        IncrTop(L);
    }
}

// ==== Tables and metatables ============================================================================

void GetTableValue(lvState *L, int idx)
{
    if (!HasValues(L, 1)) return;
    lvValue *t = Resolve(L, idx);
    // A local copy does not depend on the stack staying where it is during the look-up. The key's
    // slot also receives the result, so the stack height does not change.
    lvValue tv = *t;
    IndexValue(L, &tv, L->top - 1, L->top - 1, nullptr);
}

void GetTableValueRaw(lvState *L, int idx)
{
    if (!HasValues(L, 1)) return;
    lvTable *h = ResolveTable(L, idx);
    // Reads the table directly, so no metatable handler takes part. The value replaces the key.
    L->top[-1] = h ? *TableGet(h, L->top - 1) : gNilValue;
}

void GetTableItemRaw(lvState *L, int idx, int n)
{
    lvTable *h = ResolveTable(L, idx);
    *L->top = h ? *TableGetInt(h, n) : gNilValue;
    IncrTop(L);
}

void SetTableValue(lvState *L, int idx)
{
    if (!HasValues(L, 2)) return;
    // The index is resolved with key and value still on the stack, so a table lying right below
    // them is -3. Both are popped only after the assignment, which keeps them referenced while it
    // runs.
    lvValue tv = *Resolve(L, idx);
    AssignIndex(L, &tv, L->top - 2, L->top - 1);
    L->top -= 2;
}

void SetTableValueRaw(lvState *L, int idx)
{
    if (!HasValues(L, 2)) return;
    lvTable *h = ResolveTable(L, idx);
    // TableSet gives the slot for the key, adding one if needed, and the value is then copied into
    // it. Without a table the pair is simply dropped.
    if (h) *TableSet(L, h, L->top - 2) = L->top[-1];
    L->top -= 2;
}

void SetTableItemRaw(lvState *L, int idx, int n)
{
    if (!HasValues(L, 1)) return;
    lvTable *h = ResolveTable(L, idx);
    if (h) *TableSetInt(L, h, n) = L->top[-1];
    L->top--;
}

void ReserveTableKeys(lvState *L, int idx, int count)
{
    lvTable *h = ResolveTable(L, idx);
    if (h) ReserveTableNodes(L, h, count);
}

// Start with nil on the stack as the key. Each call replaces the key with the next one and pushes
// its value, so the caller pops the value and leaves the key for the next call. At the end the key
// is popped and 0 returned.
int NextTableEntry(lvState *L, int idx)
{
    if (!HasValues(L, 1)) return 0;
    lvTable *h = ResolveTable(L, idx);
    if (!h) {
        L->top--;
        return 0;
    }
    // Makes room for the value, which lands in the slot above the key before IncrTop counts it.
    CheckStack(L, 1);
    int more = TableNext(L, h, L->top - 1);
    if (more) IncrTop(L);
    else L->top--;
    return more;
}

int AssignMetatable(lvState *L, int idx)
{
    if (!HasValues(L, 1)) return 0;
    lvValue *mtv = L->top - 1;
    lvTable *mt;
    if (mtv->tt == LV_TNIL) {
        // Removing a metatable installs the shared default instead of null, which PushMetatable
        // reports as none.
        mt = TabValue(&L->G->defaultMeta);
    } else if (mtv->tt == LV_TTABLE) {
        mt = TabValue(mtv);
    } else {
        Misuse(L);
        L->top--;
        return 0;
    }
    lvValue *o = Resolve(L, idx);
    int res = 1;
    if (o->tt == LV_TTABLE) TabValue(o)->metatable = mt;
    else if (o->tt == LV_TUSERDATA) UdValue(o)->metatable = mt;
    else res = 0;
    L->top--;
    return res;
}

int SetEnvironment(lvState *L, int idx)
{
    if (!HasValues(L, 1)) return 0;
    if (L->top[-1].tt != LV_TTABLE) {
        Misuse(L);
        L->top--;
        return 0;
    }
    lvValue *o = Resolve(L, idx);
    int res = 0;
    // Only script functions have a globals table of their own to replace. For other values the
    // result is 0, and the new table is popped all the same.
    if (o->tt == LV_TFUNCTION && !ClValue(o)->isC) {
        ClValue(o)->g = L->top[-1];
        res = 1;
    }
    L->top--;
    return res;
}

// ==== Calls ===============================================================================================

int CallFunction(lvState *L, int nargs, int nresults)
{
    if (nargs < 0 || !HasValues(L, nargs + 1)) return ERR_STACK;
    // The function lies below its arguments: with two arguments it is at top - 3. An error thrown
    // inside is not caught here.
    return CallValue(L, L->top - (nargs + 1), nresults);
}

namespace {
// Carries the call through the single pointer that RunProtected hands on. The function is an
// offset because the stack may move before it is used.
struct CallArgs {
    ptrdiff_t func;  // stack index of the function
    int nresults;    // results wanted
    int code;        // the code a called command answered, 0 when none
};
}  // namespace

static void ProtectedCallBody(lvState *L, void *ud)
{
    CallArgs *c = static_cast<CallArgs *>(ud);
    c->code = CallValue(L, L->stack + c->func, c->nresults);
}

int ProtectedCall(lvState *L, int nargs, int nresults, int errfunc)
{
    CheckOwnerThread(L);
    // The counter is tested before it is raised, so 51 protected calls can be open at once and the
    // next one is refused.
    if (gVMRun.protectedNesting > 50) return ERR_STACK;
    if (nargs < 0 || !HasValues(L, nargs + 1)) return ERR_STACK;
    gVMRun.protectedNesting++;
    // This state and the call record below are saved as offsets, since both arrays may be
    // reallocated during the call and a saved pointer would dangle.
    CallArgs c = {L->top - (nargs + 1) - L->stack, nresults, 0};
    int oldnCcalls = L->nCcalls;
    ptrdiff_t oldci = L->ci - L->baseCi;
    uint8_t oldallowhook = L->allowhook;
    ptrdiff_t olderrfunc = L->errfunc;
    // Stored as an offset from the stack start, where 0 means no handler. errfunc must therefore
    // name a stack slot, not a pseudo-index.
    L->errfunc = errfunc == 0 ? 0 : (Resolve(L, errfunc) - L->stack);
    int status = RunProtected(L, ProtectedCallBody, &c);
    if (status != 0) {
        lvValue *oldtop = L->stack + c.func;
        // Must come before the stack is cut back: captured variables above this point take their
        // values along while those are still intact.
        CloseUpvalues(L, oldtop);
        L->nCcalls = oldnCcalls;
        L->ci = L->baseCi + oldci;
        L->base = StackAt(L, L->ci->base);
        L->allowhook = oldallowhook;
        RestoreStackLimit(L);
        // Function, arguments and partial results are all dropped. No error value is left behind,
        // so the returned code is what the caller has to go by.
        L->top = L->stack + c.func;
    }
    L->errfunc = olderrfunc;
    gVMRun.protectedNesting--;
    // A command called directly fails by its answer, not by a throw: the caller must see it.
    return status ? status : c.code;
}

// ==== Loading and dumping ==================================================================================

namespace {
struct LoadArgs {
    lvReaderFunction reader;  // block source
    void *data;               // its data
    const char *name;         // chunk name
};
struct BufferReader {
    const char *bytes;  // remaining input
    size_t size;        // its length
};
}  // namespace

static void LoadChunkBody(lvState *L, void *ud)
{
    LoadArgs *a = static_cast<LoadArgs *>(ud);
    // Checked before loading, because the new prototype is held just by a local variable until the
    // closure is pushed.
    CheckCollection(L);
    lvPrototype *p = LoadBytecode(L, a->reader, a->data, a->name);
    lvClosure *cl = NewScriptClosure(L, p->nups, &L->gt);
    cl->p = p;
    // A dumped nested function keeps its upvalues: each starts as a closed nil.
    for (int i = 0; i < p->nups; i++) cl->lupvalue[i] = NewClosedUpvalue(L);
    SetClosure(L->top, cl);
    IncrTop(L);
}

int LoadChunk(lvState *L, lvReaderFunction reader, void *data, const char *chunkname)
{
    CheckOwnerThread(L);
    const char *name = chunkname ? chunkname : "?";
    // A name that begins with the escape byte is binary data and is replaced by a readable one. A
    // leading '=' or '@' is a marker and is cut off, so "@main" becomes "main".
    if (*name == '\033') name = "binary string";
    else if (*name == '=' || *name == '@') name++;
    LoadArgs a = {reader, data, name};
    ptrdiff_t oldtop = L->top - L->stack;
    int status = RunProtected(L, LoadChunkBody, &a);
    lvGlobalState *g = L->G;
    // The load buffer belongs to the global state, so it can be released here after a failed load
    // as well as a good one.
    if (g->buffer) {
        FreeVector(L, g->buffer, g->buffsize);
        g->buffer = nullptr;
        g->buffsize = 0;
    }
    if (status != 0) L->top = L->stack + oldtop;
    return status;
}

static const char *ReadWholeBuffer(lvState *, void *data, size_t *size)
{
    BufferReader *r = static_cast<BufferReader *>(data);
    // The whole input goes out on the first call and the size is then zeroed, so the second call
    // reports the end. Empty input ends at once.
    if (r->size == 0) return nullptr;
    *size = r->size;
    r->size = 0;
    return r->bytes;
}

int LoadChunkBuffer(lvState *L, const void *bytes, size_t size, const char *chunkname)
{
    BufferReader r = {static_cast<const char *>(bytes), size};
    return LoadChunk(L, ReadWholeBuffer, &r, chunkname);
}

// ==== Memory figures ========================================================================================

int GetCollectThreshold(lvState *L)
{
    uint64_t kb = L->G->GCthreshold / 1024;
    // A threshold switched off by SetCollectThreshold is far beyond an int, so it is reported as
    // 2147483647.
    return kb > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(kb);
}

int GetMemoryInUse(lvState *L) { return static_cast<int>(L->G->nblocks / 1024); }

void SetCollectThreshold(lvState *L, int kb)
{
    lvGlobalState *g = L->G;
    // From 4194304 KB, which is 4 GB, the threshold becomes the largest 64-bit number and is in
    // practice not reached. Zero or a negative figure sets it to 0, so a collection is due at
    // once.
    if (kb >= 4194304) g->GCthreshold = UINT64_MAX;
    else g->GCthreshold = static_cast<uint64_t>(kb < 0 ? 0 : kb) * 1024;
    // Decided before the check, because a collection changes the figures being compared.
    bool collects = g->nblocks >= g->GCthreshold;
    CheckCollection(L);
    if (collects) NoteRequestedCollection(g);
}

// ==== Coroutines =============================================================================================

static void ResumeBody(lvState *L, void *ud)
{
    int nargs = *static_cast<int *>(ud);
    lvCallRecord *ci = L->ci;
    lvValue *first;
    // Being at the base record means the body has not started: its function lies on the stack
    // below the arguments.
    if (ci == L->baseCi) {
        int code = 0;
        first = PrepareCall(L, L->top - (nargs + 1), &code, 0);
        if (first) {
            // A native body ran to its end (or yielded at once).
            if (first > L->top || IsJumpAnswer(first)) return;
            FinishCall(L, -1, first);
            if (code != 0) ThrowError(L, code);
            return;
        }
    } else if (ci->state & LV_CI_C) {
        // Finish the call instruction that the yielding command interrupted.
        lvCallRecord *caller = ci - 1;
        // The instruction before savedpc is the interrupted call, and its C operand holds the
        // wanted results plus one: 3 asks for two results, 0 gives -1 for as many as there are.
        int nresults = GetC(*(caller->savedpc - 1)) - 1;
        FinishCall(L, nresults, L->top - nargs);
        // With a fixed number of results the script frame gets its full height back. With -1, top
        // has to stay as the mark where the results end.
        if (nresults >= 0) L->top = StackAt(L, L->ci->top);
    } else {
        ci->state &= static_cast<uint8_t>(~LV_CI_YIELD);
    }
    // Reached by a script function that is just starting and by one that continues. A null result
    // skips FinishCall, so the call records stay in place for a later resume.
    first = ExecuteBytecode(L);
    if (first) FinishCall(L, -1, first);
}

int ResumeThread(lvState *L, int nargs)
{
    CheckOwnerThread(L);
    if (L->ci == L->baseCi) {
        // A fresh coroutine holds its function besides the arguments: with two arguments that is
        // three values, so it may run. A finished one holds just the two arguments and is reported
        // as dead.
        if (nargs >= L->top - L->base) return ERR_DEADRESUME;
    } else if (!(L->ci->state & LV_CI_YIELD)) {
        return ERR_NONSUSPENDEDRESUME;
    }
    // Resumes nest on the native stack: each counts as a native call of the resumer, so
    // coroutines resumed inside coroutines meet the same limit as nested native calls.
    lvState *from = gVMRun.currentState;
    int depth = (from && from != L ? from->nCcalls : 0) + 1;
    if (depth >= LV_MAXCCALLS) return ERR_STACK;
    // Both counters start equal. YieldThread compares them to find native calls made since this
    // resume.
    L->nCcalls = L->baseCcalls = depth;
    uint8_t oldallowhook = L->allowhook;
    int status = RunProtected(L, ResumeBody, &nargs);
    if (status != 0) {
        // A failed coroutine is reset to its base record with an empty stack, so a later resume
        // finds no function there and gets ERR_DEADRESUME.
        L->ci = L->baseCi;
        L->base = StackAt(L, L->ci->base);
        L->nCcalls = L->baseCcalls = 0;
        CloseUpvalues(L, L->base);
        L->top = L->base;
        L->allowhook = oldallowhook;
        RestoreStackLimit(L);
    }
    return status;
}

int YieldThread(lvState *L, int nresults)
{
    lvCallRecord *ci = L->ci;
    if (!HasValues(L, nresults)) nresults = nresults < 0 ? 0 : static_cast<int>(L->top - L->base);
    // A higher count means native calls lie between the resume and this point. Their frames on the
    // native stack could not be continued later.
    if (L->nCcalls > L->baseCcalls) RaiseError(L, ERR_BADYIELD);
    if (ci->state & LV_CI_C) {
        if ((ci - 1)->state & LV_CI_C) RaiseError(L, ERR_CYIELD);
        // Moves the yielded values to the bottom of the frame so that nothing else lies there.
        // With five values and two results, the last two go to base[0] and base[1] and top becomes
        // base + 2.
        if (L->top - nresults > L->base) {
            for (int i = 0; i < nresults; i++) L->base[i] = L->top[-nresults + i];
            L->top = L->base + nresults;
        }
    }
    // ResumeThread accepts a started coroutine only if this mark is set on its current call
    // record.
    ci->state |= LV_CI_YIELD;
    return LV_YIELD;
}

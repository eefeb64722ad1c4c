// lvobject.h - the machine's own records: values, collectable objects,
// strings, tables, closures, prototypes, states and call records, and the
// internal operations the machine's source files share.
//
// Only vm/*.cpp and the machine's tests include this; native code uses lvvm.h.
// Limits: 2048 values per native frame, 4096 call records, 200 nested
// native calls, 2^24 array slots and hash nodes per table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vm/lvvm.h"

// ---- Values -----------------------------------------------------------------------
enum : int {
    LV_TPROTO = 9,      // prototype (internal only)
    LV_TUPVALUE = 10,   // upvalue (internal only)
    LV_TDEADKEY = -1,   // key of a node cleared by the collector
};

struct lvObjectHead;
struct lvString;
struct lvTable;
struct lvClosure;
struct lvUserData;
struct lvUpvalue;

struct lvValue {
    int tt;                  // type tag (lvValueTag or internal tags)
    union {
        double n;            // number
        int b;               // boolean 0/1
        void *p;             // raw pointer value
        lvObjectHead *gc;    // collectable object
    } v;
};

// Mark bits of an object head.
enum lvMarkBits : uint8_t {
    LV_MARKED = 1,        // reached in this collection
    LV_UDATA_UNFIN = 2,   // userdata not yet finalised
    LV_WEAKKEYS = 2,      // table with weak keys (tables only)
    LV_WEAKVALUES = 4,    // table with weak values (tables only)
    LV_FIXED = 16,        // never collected
};

struct lvObjectHead {
    lvObjectHead *next;   // next object in its collector list
    uint8_t tt;           // type tag
    uint8_t marked;       // lvMarkBits
};

struct lvString {
    lvObjectHead h;       // tag 4
    uint32_t hash;        // string hash
    uint32_t slot;        // hint: node index where this name was last found in a globals table
    uint32_t len;         // byte length (without the terminating zero); strings stay below 4 GB
    uint32_t utf8;        // UTF-8 note (LV_UTF8_UNCHECKED, LV_UTF8_INVALID or characters + 1),
                          // written once by whoever checks the bytes first: read and written
                          // relaxed (StringUtf8Note), as a string may be read by several threads
    char *Data() { return reinterpret_cast<char *>(this + 1); }
    const char *Data() const { return reinterpret_cast<const char *>(this + 1); }
};

struct lvTableNode {
    lvValue key;          // key (nil when free, LV_TDEADKEY when cleared)
    lvValue val;          // value
    lvTableNode *next;    // next node of the same chain
};

struct lvTable {
    lvObjectHead h;       // tag 5
    uint8_t absent;       // bit e: tag method e known to be absent (events 0..7)
    uint8_t lsizenode;    // log2 of the node count
    uint32_t nodemask;    // node count - 1 (kept with lsizenode: a lookup's mask without a shift)
    uint64_t modMagic;    // 2^64 / (nodemask | 1), rounded up: a number key's main position
                          // is a remainder by that divisor, taken with two multiplications
    lvTable *metatable;   // metatable (the default one when none)
    lvValue *array;       // array part
    lvTableNode *node;    // node array (the shared empty node when none)
    lvTableNode *firstfree;  // free-node cursor
    lvObjectHead *gclist; // gray-list link
    int sizearray;        // array part size
};

struct lvLocalVar {
    lvString *name;       // variable name
    int startpc;          // first instruction where it is live
    int endpc;            // first instruction where it is dead
};

struct lvPrototype {
    lvObjectHead h;       // tag 9
    lvValue *k;           // constants
    uint32_t *code;       // instructions
    lvPrototype **p;      // nested functions
    int *lineinfo;        // source line per instruction
    lvLocalVar *locvars;  // local variables
    lvString **upvalues;  // upvalue names
    lvString *source;     // source name (may be NULL)
    int sizeupvalues;     // count of upvalue names
    int sizek;            // count of constants
    int sizecode;         // count of instructions
    int sizelineinfo;     // count of line-info entries
    int sizep;            // count of nested functions
    int sizelocvars;      // count of locals
    int lineDefined;      // line where the function is defined
    lvObjectHead *gclist; // gray-list link
    uint8_t nups;         // upvalue count
    uint8_t numparams;    // fixed parameters
    uint8_t is_vararg;    // vararg flag
    uint8_t maxstacksize; // registers needed
    int callRoom;         // free slots past its arguments a fast call asks for: maxstacksize + 2,
                          // or INT_MAX (the generic call) for a vararg function or one not loaded
};

struct lvUpvalue {
    lvObjectHead h;       // tag 10
    lvValue *v;           // the value: a stack slot while open, else &value
    lvValue value;        // own value once closed
};

struct lvClosure {
    lvObjectHead h;       // tag 6
    uint8_t isC;          // native flag
    uint8_t nupvalues;    // upvalue count
    uint8_t numberArgs;   // native: arguments of its number form (1 or 2), 0 without one
    lvObjectHead *gclist; // gray-list link
    // native: the function and inline upvalues; script: prototype, globals, upvalue objects
    lvCommandFunction f;  // native function
    lvNumberForm number;  // native: what f does with numberArgs numbers (SetNumberForms)
    lvPrototype *p;       // script prototype
    lvValue g;            // globals table of a script function
    union {
        lvValue cupvalue[1];     // native upvalues (nupvalues of them)
        lvUpvalue *lupvalue[1];  // script upvalues (nupvalues of them)
    };
};

struct lvUserData {
    lvObjectHead h;       // tag 7
    lvTable *metatable;   // metatable (the default one at creation)
    size_t len;           // data length
    void *Data() { return reinterpret_cast<char *>(this) + sizeof(lvUserData); }
};

// ---- Call records --------------------------------------------------------------------
enum lvCallState : uint8_t {
    LV_CI_C = 1,          // native function
    LV_CI_HASFRAME = 2,   // has an interpreter frame
    LV_CI_CALLING = 4,    // is calling another script function
    LV_CI_SAVEDPC = 8,    // saved pc valid
    LV_CI_YIELD = 16,     // yielded
    LV_CI_WANTONE = 32,   // its running call (a fast OpCallOne, no return hook, no upvalue
                          // of the callee's frame open) wants one result
};

struct lvCallRecord {
    int base;                 // first frame slot (stack index)
    int top;                  // highest usable slot (stack index)
    uint8_t state;            // lvCallState bits
    int tailcalls;            // tail calls lost under this record
    const uint32_t *savedpc;  // saved pc of a script function (kept current by the interpreter)
    const uint32_t *tracepc;  // pc of the last line-hook step in this record (NULL: none yet)
    const lvValue *k;         // constants of its script function, set as it is entered: a return
                              // takes them back from here rather than through the closure
    const uint32_t *code;     // its script function's code, set with k: a call's index is pc - code
};

struct lvErrorJump {
    lvErrorJump *previous;    // enclosing trap
    int status;               // thrown code, 0 while none
};

struct lvGlobalState;

struct lvState {
    lvObjectHead h;           // tag 8
    lvValue *top;             // first free slot
    lvValue *base;            // first slot of the running frame
    lvGlobalState *G;         // shared machine state
    lvCallRecord *ci;         // current call record
    lvValue *stackLast;       // last usable slot (the reserve lies beyond it)
    lvValue *stack;           // the stack
    int stacksize;            // stack size in slots
    lvCallRecord *endCi;      // last call record of the array
    lvCallRecord *baseCi;     // call-record array
    int sizeCi;               // call-record array size
    int nCcalls;              // native-call depth (a coroutine starts at its resumer's depth + 1)
    int baseCcalls;           // nCcalls when the coroutine was last resumed (yield is allowed there)
    uint8_t hookmask;         // lvHookMask bits
    uint8_t allowhook;        // hooks allowed
    uint8_t hookinit;         // line tracking initialised
    uint8_t hookGated;        // the line hook runs only while line work is pending
    uint8_t traceAll;         // a line or count hook that is not gated: trace every instruction
    int basehookcount;        // count hook period
    int hookcount;            // remaining count
    lvHookFunction hook;      // hook function
    lvValue gt;               // the thread's globals table
    lvUpvalue *openupval;     // open upvalues, highest slot first
    lvObjectHead *gclist;     // gray-list link
    lvErrorJump *errorJump;   // innermost error trap
    ptrdiff_t errfunc;        // error-function stack position (slots from stack start)
    int countedResults;       // the count a command answering LV_COUNTEDRESULTS gave
};

constexpr int LV_NUM_TAGMETHODS = 23;
enum lvTagMethod {
    TM_INDEX, TM_NEWINDEX, TM_GC, TM_MODE, TM_EQ, TM_ADD, TM_SUB, TM_MUL, TM_DIV, TM_DIVINT,
    TM_MOD, TM_LSH, TM_RSH, TM_OR, TM_AND, TM_XOR, TM_POW, TM_UNM, TM_NOT, TM_LT, TM_LE,
    TM_CONCAT, TM_CALL
};

struct lvStringTable {
    lvObjectHead **hash;      // bucket array
    uint32_t nuse;            // number of strings
    int size;                 // number of buckets (a power of two)
};

// A constant table whose entries go into the registry at the first look-up by name.
struct lvDeferredConstants {
    const lvConstantEntry *(*get)(void);  // the table's getter, called then; or nullptr
    const lvConstantEntry *entries;       // the table itself where get is nullptr
    lvDeferredConstants *next;            // tables defined after this one
};

// Large blocks the machine freed, kept for its next ones (see ReallocVMMemory): mapped
// blocks of LV_SPARE_MIN bytes or more, at most LV_SPARE_BLOCKS of them and LV_SPARE_LIMIT bytes.
constexpr size_t LV_SPARE_MIN = (size_t)64 << 10;
constexpr size_t LV_SPARE_LIMIT = (size_t)64 << 20;
constexpr int LV_SPARE_BLOCKS = 32;
struct lvSpareBlocks {
    void *block[LV_SPARE_BLOCKS];  // oldest first
    size_t size[LV_SPARE_BLOCKS];  // each block's usable bytes
    int count;
    size_t bytes;                  // their sum, never above LV_SPARE_LIMIT
};

struct lvGlobalState {
    lvStringTable strt;       // interned strings
    lvObjectHead *rootgc;     // all collectable objects but userdata
    lvObjectHead *rootudata;  // userdata
    lvObjectHead *tmudata;    // userdata waiting for their finaliser
    char *buffer;             // shared byte buffer (concatenation, loader)
    size_t buffsize;          // its size
    uint64_t GCthreshold;     // collect when nblocks reaches it
    uint64_t nblocks;         // bytes in use
    lvPanicFunction panic;    // called when an error has no trap
    lvValue registry;         // registry table
    lvValue defaultMeta;      // default metatable
    lvState *mainthread;      // main thread
    lvTableNode dummynode[1]; // shared empty hash part
    lvString *tmname[LV_NUM_TAGMETHODS];  // tag-method names
    lvString *memerrmsg;      // "not enough memory"
    lvString *nextName;       // "next" (looked up by OpTForPrep)
    lvString *nextItemName;   // "nextitem": the table library's NextItem, when "next" is not set
    lvString *nName;          // "n" (vararg tables)
    uint64_t ownerThread;     // the thread that drives the machine (checked in debug builds)
    lvDeferredConstants *deferredConstants;  // library constants not yet in the registry, in order
    lvDeferredConstants **deferredTail;      // where the next one is linked
    lvSpareBlocks spare;      // freed large blocks kept for reuse
    uint64_t largeMade;       // large blocks made or taken from the kept ones
    uint64_t largeMadeAsked;  // largeMade at the last collection a script asked for
    uint64_t heapFreed;       // bytes of heap blocks freed since the heap was last handed back
    uint64_t heapPeak;        // the most bytes in use a collection met since then
};
void DropDeferredConstants(lvGlobalState *g);  // frees the deferred list (the machine closing)
void DropSpareBlocks(lvGlobalState *g);        // frees the kept large blocks
void ReleaseFreedHeap(lvGlobalState *g);       // hands the heap's free pages back to the system
void NoteRequestedCollection(lvGlobalState *g); // after a collection a script asked for

// ---- Debug switches (tests) --------------------------------------------------------
struct lvVMDebug {
    int moveStack;         // move the stack to a new block on every grow or shrink
    int torture;           // collect at every collection point
    uint64_t memoryLimit;  // bytes a machine may hold before ERR_MEM (0: no limit)
};
extern lvVMDebug gVMDebug;

// ---- Value helpers ---------------------------------------------------------------------
#define LV_GCVALUE(o, T) (reinterpret_cast<T *>((o)->v.gc))
inline bool IsCollectable(const lvValue *o) { return o->tt >= LV_TSTRING; }
inline void SetNil(lvValue *o) { o->tt = LV_TNIL; }
inline void SetNumber(lvValue *o, double n) { o->tt = LV_TNUMBER; o->v.n = n; }
inline void SetBoolean(lvValue *o, int b) { o->tt = LV_TBOOLEAN; o->v.b = b != 0; }
inline void SetPointer(lvValue *o, void *p) { o->tt = LV_TPOINTER; o->v.p = p; }
inline void SetObject(lvValue *o, lvObjectHead *g, int tt) { o->tt = tt; o->v.gc = g; }
// A register copy field by field: the source was most often just written field by field
// (SetNumber), and one wide load of two narrow stores waits for them to reach the cache.
inline void CopyValue(lvValue *d, const lvValue *s)
{
    d->tt = s->tt;
    d->v = s->v;
}
inline void SetString(lvValue *o, lvString *s) { SetObject(o, &s->h, LV_TSTRING); }
inline void SetTable(lvValue *o, lvTable *t) { SetObject(o, &t->h, LV_TTABLE); }
inline void SetClosure(lvValue *o, lvClosure *c) { SetObject(o, &c->h, LV_TFUNCTION); }
inline void SetThread(lvValue *o, lvState *t) { SetObject(o, &t->h, LV_TTHREAD); }
inline void SetUserData(lvValue *o, lvUserData *u) { SetObject(o, &u->h, LV_TUSERDATA); }
inline lvString *StrValue(const lvValue *o) { return LV_GCVALUE(o, lvString); }
inline lvTable *TabValue(const lvValue *o) { return LV_GCVALUE(o, lvTable); }
inline lvClosure *ClValue(const lvValue *o) { return LV_GCVALUE(o, lvClosure); }
inline lvUserData *UdValue(const lvValue *o) { return LV_GCVALUE(o, lvUserData); }
inline lvState *ThValue(const lvValue *o) { return LV_GCVALUE(o, lvState); }
// Falsity of the interpreter's tests: nil, false, 0, -0 and a string starting with a zero byte.
inline bool IsFalse(const lvValue *o)
{
    switch (o->tt) {
    case LV_TNIL: return true;
    case LV_TBOOLEAN: return o->v.b == 0;
    case LV_TNUMBER: return o->v.n == 0;
    case LV_TSTRING: return StrValue(o)->Data()[0] == 0;
    default: return false;
    }
}
extern const lvValue gNilValue;

// ---- Memory (state.cpp) -------------------------------------------------------------------
void *ReallocVMMemory(lvState *L, void *block, size_t oldsize, size_t newsize);
// realloc for a block made as the machine makes its own but not counted (a string block
// being filled): oldsize is the size it was made with, newsize 0 frees it.
void *ResizeUncountedBlock(void *block, size_t oldsize, size_t newsize);
// Takes such a block into the machine's count at newsize (moved or shrunk where it lies);
// out of memory frees it and throws ERR_MEM.
void *AdoptVMBlock(lvState *L, void *block, size_t oldsize, size_t newsize);
// An uncounted block of size bytes that is a shared mapping of a file, whose bytes from
// MapFileBlockOffset() on are the block's; nullptr where it cannot be (see state.cpp).
void *MapFileBlock(int file, size_t size);
size_t MapFileBlockOffset(void);
template <typename T> T *NewVector(lvState *L, size_t n)
{
    return static_cast<T *>(ReallocVMMemory(L, nullptr, 0, n * sizeof(T)));
}
template <typename T> void FreeVector(lvState *L, T *p, size_t n)
{
    ReallocVMMemory(L, p, n * sizeof(T), 0);
}
void LinkNewObject(lvState *L, lvObjectHead *o, int tt);

// ---- Stacks and call records (state.cpp) ------------------------------------------------
constexpr int LV_MINSTACK = 20;
constexpr int LV_EXTRA_STACK = 5;
constexpr int LV_BASIC_STACK = 2 * LV_MINSTACK + LV_EXTRA_STACK;  // 45
constexpr int LV_BASIC_CI = 8;
constexpr int LV_MAXCALLS = 4096;
constexpr int LV_MAXCCALLS = 200;
constexpr int LV_MAXNATIVEFRAME = 2048;

void GrowStack(lvState *L, int n);
void ResizeStack(lvState *L, int newsize);
void ResizeCallRecords(lvState *L, int newsize);
void RestoreStackLimit(lvState *L);
inline void CheckStack(lvState *L, int n)
{
    if ((L->stackLast - L->top) <= n || gVMDebug.moveStack) {
        if ((L->stackLast - L->top) <= n) GrowStack(L, n);
        else if (gVMDebug.moveStack) ResizeStack(L, L->stacksize);
    }
}
lvCallRecord *GrowCallRecords(lvState *L);
inline lvCallRecord *NextCallRecord(lvState *L) { return L->ci == L->endCi ? GrowCallRecords(L) : ++L->ci; }
inline int StackIndex(lvState *L, const lvValue *p) { return static_cast<int>(p - L->stack); }
inline lvValue *StackAt(lvState *L, int i) { return L->stack + i; }
lvState *CreateThreadState(lvState *L);
void FreeThreadState(lvState *L, lvState *L1);

// ---- Functions (state.cpp) -----------------------------------------------------------------
lvClosure *NewNativeClosure(lvState *L, int nup);
lvClosure *NewScriptClosure(lvState *L, int nup, const lvValue *globals);
lvPrototype *NewPrototype(lvState *L);
lvUpvalue *FindOpenUpvalue(lvState *L, lvValue *slot);
lvUpvalue *NewClosedUpvalue(lvState *L);
void CloseUpvalues(lvState *L, lvValue *level);
size_t ClosureSize(const lvClosure *c);
void FreePrototype(lvState *L, lvPrototype *p);

// ---- Errors (error.cpp) --------------------------------------------------------------------
extern lvVMHost gVMHostActive;  // the host services in force (GetVMHost answers its address)
// The host's slots called before each command because they came without the words that
// stand for them (SetVMHost sets the bits): zero for the runtime's host and the defaults.
enum lvHostCalls : unsigned { LV_HOSTCALL_BEFORE = 1u, LV_HOSTCALL_TRACE = 2u };
extern unsigned gVMHostCalls;
void SetErrorString(const char *text);
[[noreturn]] void RaiseNameError(lvState *L, const lvValue *slot, int code, const char *suffix);
void CheckOwnerThread(lvState *L);
// The attention word's bit for "some state has a plain line or count hook" (its traceAll).
constexpr unsigned LV_ATTN_TRACE = 8u;
// Sets the state's traceAll and keeps the attention word's LV_ATTN_TRACE in step (debug.cpp).
void SetTraceAll(lvState *L, bool on);
// Sets (on) or clears bits of the attention word, from any thread, and points the
// interpreter's dispatch at its slow path while any bit is set (interp.cpp). Every change
// of the word goes through here, so the dispatch never misses a set bit.
void ChangeAttention(unsigned bits, bool on);

// ---- Strings (string.cpp) -------------------------------------------------------------------
lvString *InternString(lvState *L, const char *s, size_t len);
// Interns the first len bytes of a block from NewStringBlock, taking the block.
lvString *InternStringBlock(lvState *L, char *block, size_t len);
inline lvString *InternCString(lvState *L, const char *s) { return InternString(L, s, std::strlen(s)); }
void ResizeStringTable(lvState *L, int newsize);
uint32_t HashString(const char *s, size_t len);
lvUserData *NewUserDataObject(lvState *L, size_t size);
char *GetVMBuffer(lvState *L, size_t n);

// ---- Tables (table.cpp) --------------------------------------------------------------------
lvTable *NewTableObject(lvState *L, int narray, int lnhash);
void FreeTable(lvState *L, lvTable *t);
const lvValue *TableGet(lvTable *t, const lvValue *key);
const lvValue *TableGetIntHash(lvTable *t, int key);
// Integer keys 1..array size come from the array part, others from the hash part.
inline const lvValue *TableGetInt(lvTable *t, int key)
{
    // Unsigned: INT_MIN - 1 would overflow, and a key below 1 wraps past the array either way.
    unsigned slot = static_cast<unsigned>(key) - 1u;
    if (slot < static_cast<unsigned>(t->sizearray)) return &t->array[slot];
    return TableGetIntHash(t, key);
}
// String keys are found by pointer along their bucket's chain.
inline const lvValue *TableGetString(lvTable *t, lvString *key)
{
    lvTableNode *n = &t->node[key->hash & t->nodemask];
    do {
        if (n->key.tt == LV_TSTRING && n->key.v.gc == &key->h) return &n->val;
        n = n->next;
    } while (n);
    return &gNilValue;
}
// A global's name: the node that held it last time is tried before its chain, so a name
// read in a loop costs one compare however long the chain of a table of commands is.
inline const lvValue *TableGetGlobal(lvTable *t, lvString *key)
{
    uint32_t mask = t->nodemask;
    lvTableNode *n = &t->node[key->slot & mask];
    if (__builtin_expect(n->key.tt == LV_TSTRING && n->key.v.gc == &key->h, 1)) return &n->val;
    n = &t->node[key->hash & mask];
    do {
        if (n->key.tt == LV_TSTRING && n->key.v.gc == &key->h) {
            key->slot = static_cast<uint32_t>(n - t->node);
            return &n->val;
        }
        n = n->next;
    } while (n);
    return &gNilValue;
}
lvValue *TableSet(lvState *L, lvTable *t, const lvValue *key);
// TableSet of a key whose lookup answered gNilValue (none of the table's slots holds it):
// the new key's slot, without looking the key up again.
lvValue *TableSetAbsent(lvState *L, lvTable *t, const lvValue *key);
lvValue *TableSetInt(lvState *L, lvTable *t, int key);
// Grows the hash part to hold `count` keys without a rehash on the way (never shrinks it).
void ReserveTableNodes(lvState *L, lvTable *t, int count);
int TableNext(lvState *L, lvTable *t, lvValue *key);
int TableNodeCount(const lvTable *t);
void InitTagMethodNames(lvState *L);
const lvValue *GetTagMethod(lvState *L, lvTable *events, int event);
const lvValue *GetTagMethodOf(lvState *L, const lvValue *o, int event);
lvTable *MetatableOf(lvState *L, const lvValue *o);
int ArrayIndexOf(const lvValue *key);

// ---- Value operations (valueops.cpp) ----------------------------------------------------------
const lvValue *ConvertToNumber(const lvValue *obj, lvValue *scratch);
int ConvertToString(lvState *L, lvValue *obj);
int EqualValues(lvState *L, const lvValue *a, const lvValue *b);
int RawEqualValues(const lvValue *a, const lvValue *b);
int LessThanValues(lvState *L, const lvValue *a, const lvValue *b, int collate);
int LessEqualValues(lvState *L, const lvValue *a, const lvValue *b);
void ArithValues(lvState *L, lvValue *ra, const lvValue *b, const lvValue *c, int event);
double ArithNumbers(lvState *L, double a, double b, int event);
void BitNotValue(lvState *L, lvValue *ra, const lvValue *b);
void NegateValue(lvState *L, lvValue *ra, const lvValue *b);
void ConcatRegisters(lvState *L, int total, int last);
// Indexing: results land in *res (which may be a stack slot; the stack may move).
void IndexValue(lvState *L, const lvValue *t, const lvValue *key, lvValue *res, int *fromTableChain);
void AssignIndex(lvState *L, const lvValue *t, const lvValue *key, const lvValue *val);
void GetGlobalValue(lvState *L, lvTable *g, const lvValue *key, lvValue *res);
void CallTagMethodResult(lvState *L, const lvValue *f, const lvValue *a, const lvValue *b, lvValue *res);
int StringCompare(const lvString *a, const lvString *b, int collate);
int64_t DivideInt64(int64_t a, int64_t b, bool remainder, double *asDouble);

// ---- Calls and the interpreter (interp.cpp) -------------------------------------------------------
lvValue *PrepareCall(lvState *L, lvValue *func, int *codeOut, int catching);
void FinishCall(lvState *L, int wanted, lvValue *firstResult);
int CallValue(lvState *L, lvValue *func, int nresults);
lvValue *ExecuteBytecode(lvState *L);
void CallHook(lvState *L, int event, int line);
// Table constructor hints: array slots from B, log2 of hash nodes from C, both at most 2^24.
int ArraySizeHint(int b);
int HashSizeHint(int c);
inline bool IsJumpAnswer(lvValue *r) { return r == reinterpret_cast<lvValue *>(-1) || r == reinterpret_cast<lvValue *>(-2); }

// ---- Instruction encoding --------------------------------------------------------------------
enum lvOpcode {
    OpMove, OpLoadK, OpLoadBool, OpLoadNil, OpGetUpval, OpGetGlobal, OpGetTable, OpSetGlobal,
    OpSetUpval, OpSetTable, OpNewTable, OpAdd, OpSub, OpMul, OpDiv, OpIntDiv, OpMod, OpShl,
    OpShr, OpOr, OpAnd, OpXor, OpPow, OpUnm, OpNot, OpBNot, OpConcat, OpJmp, OpEq, OpLt, OpLe,
    OpTest, OpCall, OpTailCall, OpReturn, OpForLoop, OpTForLoop, OpTForPrep, OpSetList,
    OpSetListO, OpClose, OpClosure, OpSelf, OpCatchCall, OpCatchTailCall,
    LV_NUM_OPCODES
};
// Run forms: the loader rewrites an instruction whose operand kinds it can see (a
// register, a number constant, one result wanted) into one of these, with the same fields
// (but for the distance of a comparison's jump, kept where A has room for it),
// so that its handler decodes and tests less. Chunks never hold them (the verifier answers
// a bad chunk for opcodes from LV_NUM_OPCODES on); BaseInstruction gives back the
// instruction as loaded, which the dumper, the verifier and the debug names read.
enum lvRunOpcode {
    OpAddRR = LV_NUM_OPCODES,  // both operands registers
    OpSubRR,
    OpMulRR,
    OpAddRN,  // a register and a number constant
    OpSubRN,
    OpMulRN,
    OpLtRR,
    OpLeRR,
    OpLtRN,
    OpLeRN,
    // A numeric for loop that nothing but the loop itself can write the registers of between
    // two of its rounds (ChooseRunForms proves it of the function's code): the registers'
    // tags are tested when the loop is reached afresh, not on every round. (An equality with
    // a number constant comes only in its jump form below; otherwise it stays OpEq.)
    OpForLoopSealed,
    OpCallOne,    // fixed arguments, one result wanted
    OpReturnOne,  // one value back (not a Gosub return)
    // Comparisons as above whose A is 0 or 1 and whose jump goes at most 126 instructions
    // on: A's upper seven bits hold the jump's distance plus one, so a taken comparison
    // does not read the jump that follows it.
    OpLtRRJ,
    OpLeRRJ,
    OpLtRNJ,
    OpLeRNJ,
    OpEqRNJ,
    // The last opcode holds four forms, told apart by bits 6 and 7 (the dispatch reads the
    // instruction's low byte, so each has a handler of its own); see lvSharedForm.
    OpShared,
    LV_NUM_RUN_OPCODES
};
// The forms of OpShared. kFormForLoopAcc: a numeric for loop whose body is the one
// instruction before it, an add, sub or mul run form that writes its own first operand
// outside the loop's registers: while no hook or stop wants the instructions one by one,
// the rounds run inside the handler with the index and the result in machine registers
// (its jump back by one is implied). The others write their own first operand (A == B,
// as in s = s + x and n = n - 1): their operand C lies where B was, so the handler decodes
// one operand and, the result's tag being the number it tested, stores no tag.
enum lvSharedForm {
    kFormForLoopAcc,
    kFormAddAR,  // A = A + register C
    kFormAddAN,  // A = A + number constant C
    kFormSubAN,  // A = A - number constant C
};
extern const uint8_t kBaseOpcode[64];
extern const uint32_t kBaseMask[64];  // the bits of an instruction that its base form keeps
// Rewrites a verified prototype's code (not its nested functions') into run forms.
void ChooseRunForms(lvPrototype *p);
constexpr int LV_MAXSTACK = 250;     // registers per function; RK >= 250 is a constant
constexpr int LV_MAXARG_SBX = 131071;
constexpr int LV_JMP_BIAS = 8388607;
constexpr int LV_FIELDS_PER_FLUSH = 32;
inline int GetOp(uint32_t i) { return i & 0x3F; }
inline int GetA(uint32_t i) { return i >> 24; }
inline int GetB(uint32_t i) { return (i >> 15) & 0x1FF; }
inline int GetC(uint32_t i) { return (i >> 6) & 0x1FF; }
inline int GetBx(uint32_t i) { return (i >> 6) & 0x3FFFF; }
inline int GetSBx(uint32_t i) { return GetBx(i) - LV_MAXARG_SBX; }
inline int GetJump(uint32_t i) { return static_cast<int>((i >> 6) & 0xFFFFFF) - LV_JMP_BIAS; }
inline bool IsGosubJump(uint32_t i) { return (i >> 30) == 2; }
inline uint32_t MakeABC(int op, int a, int b, int c)
{
    return static_cast<uint32_t>(op) | (static_cast<uint32_t>(c) << 6) | (static_cast<uint32_t>(b) << 15) |
           (static_cast<uint32_t>(a) << 24);
}
inline uint32_t MakeABx(int op, int a, int bx)
{
    return static_cast<uint32_t>(op) | (static_cast<uint32_t>(bx) << 6) | (static_cast<uint32_t>(a) << 24);
}
inline uint32_t MakeAsBx(int op, int a, int sbx) { return MakeABx(op, a, sbx + LV_MAXARG_SBX); }
inline uint32_t MakeJump(int offset, bool gosub = false)
{
    return static_cast<uint32_t>(OpJmp) | (static_cast<uint32_t>(offset + LV_JMP_BIAS) << 6) | (gosub ? 0x80000000u : 0);
}
inline uint32_t MakeShared(int form, int a, int c)
{
    return static_cast<uint32_t>(OpShared) | (static_cast<uint32_t>(form) << 6) | (static_cast<uint32_t>(c) << 15) |
           (static_cast<uint32_t>(a) << 24);
}
inline int GetSharedForm(uint32_t i) { return (i >> 6) & 3; }
// The instruction as loaded, from its run form.
inline uint32_t BaseInstruction(uint32_t i)
{
    if (__builtin_expect(GetOp(i) == OpShared, 0)) {
        int form = GetSharedForm(i), a = GetA(i);
        if (form == kFormForLoopAcc) return MakeAsBx(OpForLoop, a, -2);
        return MakeABC(form == kFormSubAN ? OpSub : OpAdd, a, a, GetB(i));
    }
    return (i & kBaseMask[i & 0x3F]) | kBaseOpcode[i & 0x3F];
}

// ---- Loader, verifier, debug (undump.cpp, debug.cpp) ---------------------------------------------
lvPrototype *LoadBytecode(lvState *L, lvReaderFunction reader, void *data, const char *name);
uint32_t VerifyBytecode(const lvPrototype *pt, int lastpc, int reg);
// Highest register OpTForLoop touches: its call slots end at A+C+5, its C+1 results at A+2C+3.
inline int TForLoopTop(int a, int c) { return a + (c + 5 > 2 * c + 3 ? c + 5 : 2 * c + 3); }
int CheckBytecode(const lvPrototype *pt);
int GetCurrentLine(lvState *L, lvCallRecord *ci);
const char *GetVariableName(lvState *L, lvCallRecord *ci, int stackpos, const char **name);
void TraceStep(lvState *L, const uint32_t *pc);
// Line tracking of the trace step: answers 1 (and the line) when pc starts a new line
// or jumps back, so that a line event is due; the first use only starts tracking.
int LineStep(lvState *L, const uint32_t *pc, int *line);
void CallTrace(lvState *L, lvValue *func);

// ---- Collector (gc.cpp) ------------------------------------------------------------------------
void CheckCollection(lvState *L);
void FreeAllObjects(lvState *L);
void RunPendingFinalizers(lvState *L);
void SeparateFinalizable(lvState *L, int all);

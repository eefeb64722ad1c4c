// state.cpp - machine creation and destruction, the counted allocator, value
// stacks and call records, closures, prototypes and upvalues.
//
// Depends on: lvobject.h. Stack positions kept in call records are indexes,
// so a stack may move on any allocation; top, base and open upvalues are
// re-pointed by ResizeStack.
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "vm/lvobject.h"

lvVMDebug gVMDebug = {0, 0, 0};
const lvValue gNilValue = {LV_TNIL, {0}};

// Bytes held by all machines of the process (tests check it returns to its baseline).
static std::atomic<uint64_t> gProcessBytes{0};
uint64_t GetVMProcessBytes() { return gProcessBytes.load(); }

// ==== Memory ===========================================================================

// The C library hands the free top of a thread's heap back to the system once it passes
// 128 KB (kept so for the threads a video makes and ends, see the platform's start-up),
// and a collection that frees a large table leaves just that: a loop that builds such a
// table and drops it faulted every page of it in again at each turn. The machine keeps
// its own freed blocks of LV_SPARE_MIN bytes or more instead, up to LV_SPARE_LIMIT bytes
// in all, and takes its next large blocks from them first: what a script frees it most
// often wants again at the same size (a table's parts grow by doubling). The limit is
// fixed, so no churn of the script's own raises what the machine holds beyond its live
// data by more than that.
//
// Those large blocks are mappings of their own, not heap blocks. Kept in the heap, they
// sat high in the script thread's arena and pinned the free memory below them: a script
// that built 150 MB of strings and tables and let them go left the process 145 to 195 MB
// resident with a megabyte in use, 117 MB of it free heap that the C library does not
// hand back from under a block in use. Mapped, a kept block holds its own pages only, and
// a block dropped from the kept ones goes back to the system at once. (A growing block
// is copied into a new one and the old one kept, not moved by the kernel with mremap:
// that left the next table's smaller steps nothing to reuse, and every run of a loop
// that builds one table faulted all its pages in again.) The kept blocks go back when a
// script asks for a second collection with nothing large made since the first, and what
// the heap frees (the small blocks) is handed back by the collection that finds the
// machine shrunk to a quarter after freeing much of the heap (gc.cpp). A checked build
// maps and keeps nothing, so that its allocator still sees every use of a freed block.
#if defined(LV_SANITIZED)
static const size_t kSpareLimit = 0;
static const size_t kMapMin = SIZE_MAX;
#else
static const size_t kSpareLimit = LV_SPARE_LIMIT;
static const size_t kMapMin = LV_SPARE_MIN;
#endif
// A mapping starts with its length; the block follows, 16-byte aligned.
static const size_t kMapHeader = 16;
static const size_t kMapPage = 4096;
// A block of 4 MB or more is advised into huge pages where the system gives them: a fresh
// table of a million numbers faulted its 16 MB in four thousand pages, each fault tens of
// microseconds on a virtual machine (the first of five runs of such a table took 0.3 s
// and the others 13 ms; in huge pages the first takes 0.07 s).
static const size_t kHugeAdvised = (size_t)4 << 20;

static size_t MapLength(size_t size) { return (size + kMapHeader + kMapPage - 1) & ~(kMapPage - 1); }

static size_t *MapStart(void *block) { return reinterpret_cast<size_t *>(static_cast<char *>(block) - kMapHeader); }

static size_t MappedUsable(void *block) { return *MapStart(block) - kMapHeader; }

static void *MapBlock(size_t size)
{
    size_t length = MapLength(size);
    void *start = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) return nullptr;
    if (length >= kHugeAdvised) madvise(start, length, MADV_HUGEPAGE);
    *static_cast<size_t *>(start) = length;
    return static_cast<char *>(start) + kMapHeader;
}

// A mapped block over a file (shared, so the file's pages are the block's and nothing
// is copied): the file's first bytes hold the mapping's length, and the block's bytes are
// the file's from kMapHeader on. Freed, kept and reused as MapBlock's blocks are. nullptr
// where the machine maps nothing (a checked build), for a block below kMapMin, or when
// the file cannot be mapped.
void *MapFileBlock(int file, size_t size)
{
    if (size < kMapMin) return nullptr;  // every size in a checked build
    size_t length = MapLength(size);
    // The file covers the whole mapping: a page past its end would fault with SIGBUS.
    if (ftruncate(file, (off_t)length) != 0) return nullptr;
    void *start = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (start == MAP_FAILED) return nullptr;
    *static_cast<size_t *>(start) = length;
    return static_cast<char *>(start) + kMapHeader;
}

size_t MapFileBlockOffset(void) { return kMapHeader; }

static void UnmapBlock(void *block)
{
    size_t *start = MapStart(block);
    munmap(start, *start);
}

static void RemoveSpareBlock(lvSpareBlocks *s, int i)
{
    s->bytes -= s->size[i];
    for (int j = i + 1; j < s->count; j++) {
        s->block[j - 1] = s->block[j];
        s->size[j - 1] = s->size[j];
    }
    s->count--;
}

// The smallest kept block that holds size bytes and is not twice as large, or nullptr.
static void *TakeSpareBlock(lvGlobalState *g, size_t size)
{
    lvSpareBlocks *s = &g->spare;
    int best = -1;
    for (int i = 0; i < s->count; i++)
        if (s->size[i] >= size && s->size[i] - size < size && (best < 0 || s->size[i] < s->size[best])) best = i;
    if (best < 0) return nullptr;
    void *block = s->block[best];
    RemoveSpareBlock(s, best);
    return block;
}

// Keeps a freed mapped block, dropping the oldest kept ones to stay within the limit.
static void KeepSpareBlock(lvGlobalState *g, void *block)
{
    size_t size = MappedUsable(block);
    lvSpareBlocks *s = &g->spare;
    if (size > kSpareLimit) {
        UnmapBlock(block);
        return;
    }
    while (s->count == LV_SPARE_BLOCKS || s->bytes + size > kSpareLimit) {
        UnmapBlock(s->block[0]);
        RemoveSpareBlock(s, 0);
    }
    s->block[s->count] = block;
    s->size[s->count] = size;
    s->count++;
    s->bytes += size;
}

void DropSpareBlocks(lvGlobalState *g)
{
    lvSpareBlocks *s = &g->spare;
    for (int i = 0; i < s->count; i++) UnmapBlock(s->block[i]);
    s->count = 0;
    s->bytes = 0;
}

// A block the machine let go: a mapped one kept (or unmapped without a machine), a heap
// one freed and counted towards the next hand-back of the heap.
static void ReleaseVMBlock(lvGlobalState *g, void *block, size_t oldsize)
{
    if (oldsize < kMapMin) {
        std::free(block);
        if (g) g->heapFreed += oldsize;
    } else if (g) {
        KeepSpareBlock(g, block);
    } else {
        UnmapBlock(block);
    }
}

// A script that asks for a collection twice with no large block made between has let go
// of what it held, not dropped a table it is about to make again (a loop that makes one
// and collects makes its blocks between): the kept blocks go back, with the heap's free
// pages.
void NoteRequestedCollection(lvGlobalState *g)
{
    if (g->largeMade == g->largeMadeAsked && (g->spare.count || g->heapFreed)) {
        DropSpareBlocks(g);
        ReleaseFreedHeap(g);
    }
    g->largeMadeAsked = g->largeMade;
}

void ReleaseFreedHeap(lvGlobalState *g)
{
#if defined(__GLIBC__) && !defined(LV_SANITIZED)
    malloc_trim(0);
#endif
    g->heapFreed = 0;
    g->heapPeak = g->nblocks;
}

// realloc for a machine's block. A block is mapped when its counted size is kMapMin or
// more, a heap block below: oldsize (the size counted for the block) tells which, and 0
// with a block is a heap block not yet counted (a string built in place).
static void *ResizeVMBlock(lvGlobalState *g, void *block, size_t oldsize, size_t newsize)
{
    bool mapped = block && oldsize >= kMapMin;
    if (newsize < kMapMin) {
        if (!mapped) {
            void *nb = std::realloc(block, newsize);
            if (!nb && g && g->spare.count) {
                DropSpareBlocks(g);
                nb = std::realloc(block, newsize);
            }
            return nb;
        }
        void *nb = std::malloc(newsize);
        if (!nb) return nullptr;
        std::memcpy(nb, block, newsize);  // below kMapMin, so below what the block holds
        ReleaseVMBlock(g, block, oldsize);
        return nb;
    }
    if (mapped && newsize <= MappedUsable(block)) {
        // Shrunk where it lies: the whole pages past its new end go back.
        size_t *start = MapStart(block);
        size_t length = MapLength(newsize);
        if (length < *start) {
            munmap(reinterpret_cast<char *>(start) + length, *start - length);
            *start = length;
        }
        return block;
    }
    if (g) g->largeMade++;
    void *nb = g && kSpareLimit ? TakeSpareBlock(g, newsize) : nullptr;
    if (nb) {
        if (block) {
            size_t had = mapped ? MappedUsable(block) : malloc_usable_size(block);
            std::memcpy(nb, block, had < newsize ? had : newsize);
            if (mapped) ReleaseVMBlock(g, block, oldsize);
            else std::free(block);
        }
        return nb;
    }
    nb = MapBlock(newsize);
    if (!nb && g && g->spare.count) {
        DropSpareBlocks(g);
        nb = MapBlock(newsize);
    }
    if (nb && block) {
        size_t had = mapped ? MappedUsable(block) : malloc_usable_size(block);
        std::memcpy(nb, block, had < newsize ? had : newsize);
        if (mapped) ReleaseVMBlock(g, block, oldsize);
        else std::free(block);
    }
    return nb;
}

void *ResizeUncountedBlock(void *block, size_t oldsize, size_t newsize)
{
    if (newsize == 0) {
        if (block) ReleaseVMBlock(nullptr, block, oldsize);
        return nullptr;
    }
    return ResizeVMBlock(nullptr, block, oldsize, newsize);
}

void *AdoptVMBlock(lvState *L, void *block, size_t oldsize, size_t newsize)
{
    lvGlobalState *g = L->G;
    void *nb = ResizeVMBlock(g, block, oldsize, newsize);
    if (!nb) {
        ReleaseVMBlock(nullptr, block, oldsize);
        ThrowError(L, ERR_MEM);
    }
    gProcessBytes += newsize;
    g->nblocks += newsize;
    return nb;
}

// Kept out of line: inlined, its "no state, no block" answers make the compiler doubt
// every allocation of a state and warn about the fields cleared after it.
__attribute__((noinline)) void *ReallocVMMemory(lvState *L, void *block, size_t oldsize, size_t newsize)
{
    lvGlobalState *g = L ? L->G : nullptr;
    if (newsize == 0) {
        if (block) {
            ReleaseVMBlock(g, block, oldsize);
            gProcessBytes -= oldsize;
            if (g) g->nblocks -= oldsize;
        }
        return nullptr;
    }
    if (newsize >= 0xFFFFFFFDull) {
        if (!L) return nullptr;
        RaiseError(L, ERR_MEM);
    }
    if (gVMDebug.memoryLimit && L && L->G && newsize > oldsize &&
        L->G->nblocks + (newsize - oldsize) > gVMDebug.memoryLimit)
        ThrowError(L, ERR_MEM);
    void *nb = ResizeVMBlock(g, block, oldsize, newsize);
    if (!nb) {
        if (!L) return nullptr;
        ThrowError(L, ERR_MEM);
    }
    gProcessBytes += newsize;
    gProcessBytes -= block ? oldsize : 0;
    if (g) g->nblocks += newsize - (block ? oldsize : 0);
    return nb;
}

void LinkNewObject(lvState *L, lvObjectHead *o, int tt)
{
    lvGlobalState *g = L->G;
    o->next = g->rootgc;
    g->rootgc = o;
    o->marked = 0;
    o->tt = static_cast<uint8_t>(tt);
}

// ==== Stacks ===========================================================================

void ResizeStack(lvState *L, int newsize)
{
    lvValue *oldstack = L->stack;
    int oldsize = L->stacksize;
    lvValue *ns;
    if (gVMDebug.moveStack || !oldstack) {
        // Always a fresh block, so stale pointers into the old one fault under ASan.
        ns = NewVector<lvValue>(L, newsize);
        if (oldstack) {
            std::memcpy(ns, oldstack, sizeof(lvValue) * (oldsize < newsize ? oldsize : newsize));
            FreeVector(L, oldstack, oldsize);
        }
    } else {
        ns = static_cast<lvValue *>(ReallocVMMemory(L, oldstack, sizeof(lvValue) * oldsize, sizeof(lvValue) * newsize));
    }
    for (int i = oldstack ? oldsize : 0; i < newsize; i++) SetNil(&ns[i]);
    L->stack = ns;
    L->stacksize = newsize;
    L->stackLast = ns + newsize - LV_EXTRA_STACK - 1;
    if (oldstack) {
        L->top = ns + (L->top - oldstack);
        L->base = ns + (L->base - oldstack);
        for (lvUpvalue *up = L->openupval; up; up = reinterpret_cast<lvUpvalue *>(up->h.next))
            up->v = ns + (up->v - oldstack);
    }
}

void GrowStack(lvState *L, int n)
{
    if (n <= L->stacksize) ResizeStack(L, 2 * L->stacksize);
    else ResizeStack(L, L->stacksize + n + LV_EXTRA_STACK);
}

void ResizeCallRecords(lvState *L, int newsize)
{
    lvCallRecord *old = L->baseCi;
    int inuse = old ? static_cast<int>(L->ci - old) : 0;
    lvCallRecord *nc = static_cast<lvCallRecord *>(
        ReallocVMMemory(L, old, sizeof(lvCallRecord) * L->sizeCi, sizeof(lvCallRecord) * newsize));
    L->baseCi = nc;
    L->sizeCi = newsize;
    L->ci = nc + inuse;
    L->endCi = nc + newsize - 1;
}

lvCallRecord *GrowCallRecords(lvState *L)
{
    if (L->sizeCi > LV_MAXCALLS) ThrowError(L, ERR_STACK);  // overflow while handling one
    ResizeCallRecords(L, 2 * L->sizeCi);
    if (L->sizeCi > LV_MAXCALLS) RaiseError(L, ERR_STACK);
    return ++L->ci;
}

void RestoreStackLimit(lvState *L)
{
    L->stackLast = L->stack + L->stacksize - 1;
    if (L->sizeCi > LV_MAXCALLS) {
        int inuse = static_cast<int>(L->ci - L->baseCi);
        if (inuse + 1 < LV_MAXCALLS) ResizeCallRecords(L, LV_MAXCALLS);
    }
}

int EnsureStackSpace(lvState *L, int n)
{
    if ((L->top - L->base) + n > LV_MAXNATIVEFRAME) return 0;
    CheckStack(L, n);
    if (StackAt(L, L->ci->top) < L->top + n) L->ci->top = StackIndex(L, L->top + n);
    return 1;
}

// Gives a thread its first stack (45 slots) and call records (8).
static void InitThreadStack(lvState *L1, lvState *L)
{
    // Allocated on L so the machine counts it; L1's own fields are set after.
    lvValue *st = NewVector<lvValue>(L, LV_BASIC_STACK);
    for (int i = 0; i < LV_BASIC_STACK; i++) SetNil(&st[i]);
    L1->stack = st;
    L1->stacksize = LV_BASIC_STACK;
    L1->stackLast = st + LV_BASIC_STACK - LV_EXTRA_STACK - 1;
    L1->top = st;
    L1->baseCi = NewVector<lvCallRecord>(L, LV_BASIC_CI);
    std::memset(L1->baseCi, 0, sizeof(lvCallRecord) * LV_BASIC_CI);
    L1->sizeCi = LV_BASIC_CI;
    L1->endCi = L1->baseCi + LV_BASIC_CI - 1;
    L1->ci = L1->baseCi;
    L1->ci->state = LV_CI_C;
    SetNil(L1->top++);  // stands for the base record's function
    L1->base = L1->top;
    L1->ci->base = StackIndex(L1, L1->base);
    L1->ci->top = StackIndex(L1, L1->top + LV_MINSTACK);
}

static void ClearStateFields(lvState *L1)
{
    std::memset(reinterpret_cast<char *>(L1) + sizeof(lvObjectHead), 0, sizeof(lvState) - sizeof(lvObjectHead));
    L1->allowhook = 1;
    SetNil(&L1->gt);
}

// ==== Threads ==========================================================================

lvState *CreateThreadState(lvState *L)
{
    lvState *L1 = static_cast<lvState *>(ReallocVMMemory(L, nullptr, 0, sizeof(lvState)));
    ClearStateFields(L1);
    L1->G = L->G;
    LinkNewObject(L, &L1->h, LV_TTHREAD);
    InitThreadStack(L1, L);
    L1->gt = L->gt;
    return L1;
}

void FreeThreadState(lvState *L, lvState *L1)
{
    SetTraceAll(L1, false);
    if (L1->stack) CloseUpvalues(L1, L1->stack);
    if (L1->baseCi) FreeVector(L, L1->baseCi, L1->sizeCi);
    if (L1->stack) FreeVector(L, L1->stack, L1->stacksize);
    ReallocVMMemory(L, L1, sizeof(lvState), 0);
}

void ClaimVMState(lvState *L) { L->G->ownerThread = static_cast<uint64_t>(pthread_self()); }

void CheckOwnerThread(lvState *L)
{
#ifndef NDEBUG
    if (L->G->ownerThread != static_cast<uint64_t>(pthread_self())) {
        std::fprintf(stderr, "lvvm: machine used from a thread that does not own it\n");
        std::abort();
    }
#else
    (void)L;
#endif
}

// ==== Creating and closing a machine ========================================================

static void BuildMachine(lvState *L, void *)
{
    lvGlobalState *g = static_cast<lvGlobalState *>(ReallocVMMemory(nullptr, nullptr, 0, sizeof(lvGlobalState)));
    if (!g) ThrowError(L, ERR_MEM);
    std::memset(g, 0, sizeof(lvGlobalState));
    L->G = g;
    g->nblocks = sizeof(lvState) + sizeof(lvGlobalState);
    g->mainthread = L;
    g->ownerThread = static_cast<uint64_t>(pthread_self());
    g->deferredTail = &g->deferredConstants;
    SetNil(&g->dummynode[0].key);
    SetNil(&g->dummynode[0].val);
    g->dummynode[0].next = nullptr;
    SetNil(&g->registry);
    SetNil(&g->defaultMeta);
    InitThreadStack(L, L);
    lvTable *meta = NewTableObject(L, 0, 0);
    meta->metatable = meta;
    SetTable(&g->defaultMeta, meta);
    SetTable(&L->gt, NewTableObject(L, 0, 4));
    SetTable(&g->registry, NewTableObject(L, 4, 4));
    ResizeStringTable(L, 32);
    InitTagMethodNames(L);
    g->memerrmsg = InternCString(L, "not enough memory");
    g->memerrmsg->h.marked |= LV_FIXED;
    g->nextName = InternCString(L, "next");
    g->nextName->h.marked |= LV_FIXED;
    g->nextItemName = InternCString(L, "nextitem");
    g->nextItemName->h.marked |= LV_FIXED;
    g->nName = InternCString(L, "n");
    g->nName->h.marked |= LV_FIXED;
    g->GCthreshold = 4 * g->nblocks;
}

static void DefaultPanic(lvState *) {}

static void FreeMachine(lvState *L)
{
    lvGlobalState *g = L->G;
    SetTraceAll(L, false);
    if (g) {
        FreeAllObjects(L);
        DropDeferredConstants(g);
        if (g->strt.hash) FreeVector(L, g->strt.hash, g->strt.size);
        if (g->buffer) FreeVector(L, g->buffer, g->buffsize);
    }
    if (L->baseCi) FreeVector(L, L->baseCi, L->sizeCi);
    if (L->stack) FreeVector(L, L->stack, L->stacksize);
    if (g) DropSpareBlocks(g);
    L->G = nullptr;
    if (g) ReallocVMMemory(nullptr, g, sizeof(lvGlobalState), 0);
    ReallocVMMemory(nullptr, L, sizeof(lvState), 0);
}

lvState *NewVMState()
{
    lvState *L = static_cast<lvState *>(ReallocVMMemory(nullptr, nullptr, 0, sizeof(lvState)));
    if (!L) return nullptr;
    L->h.next = nullptr;
    L->h.tt = LV_TTHREAD;
    L->h.marked = 0;
    ClearStateFields(L);
    if (RunProtected(L, BuildMachine, nullptr) != 0) {
        FreeMachine(L);
        return nullptr;
    }
    L->G->panic = DefaultPanic;
    return L;
}

static void CallFinalizers(lvState *L, void *) { RunPendingFinalizers(L); }

// Closes the main thread's upvalues and runs every finalizer, the machine's last work.
static lvState *RunClosingFinalizers(lvState *L)
{
    L = L->G->mainthread;
    CloseUpvalues(L, L->stack);
    SeparateFinalizable(L, 1);
    L->errfunc = 0;
    do {
        L->ci = L->baseCi;
        L->base = L->top = StackAt(L, L->ci->base);
        L->nCcalls = 0;
    } while (RunProtected(L, CallFinalizers, nullptr) != 0);
    return L;
}

void CloseVMState(lvState *L)
{
    FreeMachine(RunClosingFinalizers(L));
}

// The machine a process is ending with: kept reachable, so that a leak checker counts its
// objects as still in use rather than lost.
static lvState *endingMachine;

void EndVMStateWithProcess(lvState *L)
{
    endingMachine = RunClosingFinalizers(L);
}

lvPanicFunction SetPanicFunction(lvState *L, lvPanicFunction f)
{
    lvPanicFunction old = L->G->panic;
    L->G->panic = f ? f : DefaultPanic;
    return old;
}

// ==== Functions ================================================================================

size_t ClosureSize(const lvClosure *c)
{
    int n = c->nupvalues > 0 ? c->nupvalues : 1;
    return offsetof(lvClosure, cupvalue) + sizeof(lvValue) * n;
}

static lvClosure *AllocClosure(lvState *L, int nup, int isC)
{
    lvClosure probe;
    probe.nupvalues = static_cast<uint8_t>(nup);
    size_t sz = ClosureSize(&probe);
    lvClosure *c = static_cast<lvClosure *>(ReallocVMMemory(L, nullptr, 0, sz));
    std::memset(c, 0, sz);
    LinkNewObject(L, &c->h, LV_TFUNCTION);
    c->isC = static_cast<uint8_t>(isC);
    c->nupvalues = static_cast<uint8_t>(nup);
    SetNil(&c->g);
    return c;
}

lvClosure *NewNativeClosure(lvState *L, int nup)
{
    lvClosure *c = AllocClosure(L, nup, 1);
    for (int i = 0; i < nup; i++) SetNil(&c->cupvalue[i]);
    return c;
}

lvClosure *NewScriptClosure(lvState *L, int nup, const lvValue *globals)
{
    lvClosure *c = AllocClosure(L, nup, 0);
    c->g = *globals;
    return c;
}

lvPrototype *NewPrototype(lvState *L)
{
    lvPrototype *p = static_cast<lvPrototype *>(ReallocVMMemory(L, nullptr, 0, sizeof(lvPrototype)));
    std::memset(p, 0, sizeof(lvPrototype));
    p->callRoom = INT_MAX;
    LinkNewObject(L, &p->h, LV_TPROTO);
    return p;
}

void FreePrototype(lvState *L, lvPrototype *p)
{
    FreeVector(L, p->code, p->sizecode);
    FreeVector(L, p->p, p->sizep);
    FreeVector(L, p->k, p->sizek);
    FreeVector(L, p->lineinfo, p->sizelineinfo);
    FreeVector(L, p->locvars, p->sizelocvars);
    FreeVector(L, p->upvalues, p->sizeupvalues);
    ReallocVMMemory(L, p, sizeof(lvPrototype), 0);
}

lvUpvalue *FindOpenUpvalue(lvState *L, lvValue *level)
{
    lvUpvalue **pp = &L->openupval;
    lvUpvalue *p;
    while ((p = *pp) != nullptr && p->v >= level) {
        if (p->v == level) return p;
        pp = reinterpret_cast<lvUpvalue **>(&p->h.next);
    }
    lvUpvalue *uv = static_cast<lvUpvalue *>(ReallocVMMemory(L, nullptr, 0, sizeof(lvUpvalue)));
    uv->h.tt = LV_TUPVALUE;
    uv->h.marked = LV_MARKED;  // a collection in progress leaves it alone
    uv->v = level;
    SetNil(&uv->value);
    uv->h.next = *pp ? &(*pp)->h : nullptr;
    *pp = uv;
    return uv;
}

lvUpvalue *NewClosedUpvalue(lvState *L)
{
    lvUpvalue *uv = static_cast<lvUpvalue *>(ReallocVMMemory(L, nullptr, 0, sizeof(lvUpvalue)));
    LinkNewObject(L, &uv->h, LV_TUPVALUE);
    SetNil(&uv->value);
    uv->v = &uv->value;
    return uv;
}

extern int gSweepInProgress;

void CloseUpvalues(lvState *L, lvValue *level)
{
    lvUpvalue *p;
    while ((p = L->openupval) != nullptr && p->v >= level) {
        p->value = *p->v;
        p->v = &p->value;
        L->openupval = reinterpret_cast<lvUpvalue *>(p->h.next);
        LinkNewObject(L, &p->h, LV_TUPVALUE);
        // Closed while a sweep frees a dead thread: keep it for this sweep.
        if (gSweepInProgress) p->h.marked = LV_MARKED;
    }
}

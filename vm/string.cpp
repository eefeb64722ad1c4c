// string.cpp - the string table (every string is interned once), userdata
// objects and the shared byte buffer.
//
// Depends on: lvobject.h (and pread, for a block mapped over a file). The hash samples
// at most about 32 bytes of a long string; its rule fixes the traversal order of string
// keys and must not change.
#include "vm/lvobject.h"

#include <cstdlib>
#include <unistd.h>

// The hash of len bytes, each read by byteAt(i).
template <typename ByteAt>
static uint32_t HashBytes(size_t len, ByteAt byteAt)
{
    uint32_t h = static_cast<uint32_t>(len);
    size_t step = (len >> 5) + 1;
    for (size_t l1 = len; l1 >= step; l1 -= step) h = h ^ ((h << 5) + (h >> 2) + byteAt(l1 - 1));
    return h;
}

uint32_t HashString(const char *s, size_t len)
{
    return HashBytes(len, [s](size_t i) { return static_cast<unsigned char>(s[i]); });
}

void ResizeStringTable(lvState *L, int newsize)
{
    lvGlobalState *g = L->G;
    lvObjectHead **nh = NewVector<lvObjectHead *>(L, newsize);
    for (int i = 0; i < newsize; i++) nh[i] = nullptr;
    for (int i = 0; i < g->strt.size; i++) {
        lvObjectHead *p = g->strt.hash[i];
        while (p) {
            lvObjectHead *next = p->next;
            uint32_t h = reinterpret_cast<lvString *>(p)->hash;
            int h1 = static_cast<int>(h & static_cast<uint32_t>(newsize - 1));
            p->next = nh[h1];
            nh[h1] = p;
            p = next;
        }
    }
    if (g->strt.hash) FreeVector(L, g->strt.hash, g->strt.size);
    g->strt.size = newsize;
    g->strt.hash = nh;
}

// Fills the header of a string whose bytes are in place and links it into the table.
static lvString *LinkStringObject(lvState *L, lvString *ts, size_t len, uint32_t h)
{
    ts->h.tt = LV_TSTRING;
    ts->h.marked = 0;
    ts->hash = h;
    ts->slot = 0;
    ts->len = static_cast<uint32_t>(len);
    ts->utf8 = LV_UTF8_UNCHECKED;
    ts->Data()[len] = 0;
    lvStringTable *tb = &L->G->strt;
    int b = static_cast<int>(h & static_cast<uint32_t>(tb->size - 1));
    ts->h.next = tb->hash[b];
    tb->hash[b] = &ts->h;
    tb->nuse++;
    if (tb->nuse > static_cast<uint32_t>(tb->size) && tb->size <= (1 << 30) - 2) ResizeStringTable(L, tb->size * 2);
    return ts;
}

static lvString *FindString(lvState *L, const char *s, size_t len, uint32_t h)
{
    lvStringTable *tb = &L->G->strt;
    for (lvObjectHead *o = tb->hash[h & static_cast<uint32_t>(tb->size - 1)]; o; o = o->next) {
        lvString *ts = reinterpret_cast<lvString *>(o);
        if (ts->len == len && std::memcmp(s, ts->Data(), len) == 0) return ts;
    }
    return nullptr;
}

lvString *InternString(lvState *L, const char *s, size_t len)
{
    if (len >= 0xFFFFFFFDull - sizeof(lvString)) RaiseError(L, ERR_MEM);  // beyond the allocation cap
    if (len == 0) s = "";  // callers may hand an empty string as a null pointer
    uint32_t h = HashString(s, len);
    if (lvString *found = FindString(L, s, len, h)) return found;
    lvString *ts = static_cast<lvString *>(ReallocVMMemory(L, nullptr, 0, sizeof(lvString) + len + 1));
    std::memcpy(ts->Data(), s, len);
    return LinkStringObject(L, ts, len, h);
}

// A string block is an lvString header, the bytes and room for the ending zero, made as
// the machine makes its own blocks (a large one is a mapping of its own, so that the
// string it becomes is the same block); the caller holds the address of the bytes. Until
// it is interned the header's length field holds the block's size, and its slot field
// is kHashGiven where the hash field already holds the hash of as many bytes as its utf8
// field says (a block mapped over a file, whose pages the hash would otherwise fault in).
static const uint32_t kHashGiven = 0x48617368;

char *NewStringBlock(size_t capacity)
{
    if (capacity >= 0xFFFFFFFDull - sizeof(lvString)) return nullptr;
    size_t size = sizeof(lvString) + capacity + 1;
    lvString *ts = static_cast<lvString *>(ResizeUncountedBlock(nullptr, 0, size));
    if (!ts) return nullptr;
    ts->len = static_cast<uint32_t>(size);
    ts->slot = 0;
    return ts->Data();
}

size_t StringBlockFileOffset(void)
{
    return MapFileBlockOffset() + sizeof(lvString);
}

// The hash samples some 32 bytes spread over the whole body: read through the mapping,
// each one faulted in a page and a fresh page table of the process (3 to 13 ms of a
// 100 MB download on a virtual machine). Read from the file, they cost a call each.
char *MapStringBlockFile(int file, size_t length)
{
    if (length >= 0xFFFFFFFDull - sizeof(lvString)) return nullptr;
    size_t size = sizeof(lvString) + length + 1;
    lvString *ts = static_cast<lvString *>(MapFileBlock(file, size));
    if (!ts) return nullptr;
    ts->len = static_cast<uint32_t>(size);
    bool read = true;
    off_t from = static_cast<off_t>(StringBlockFileOffset());
    uint32_t h = HashBytes(length, [&](size_t i) {
        unsigned char byte = 0;
        if (pread(file, &byte, 1, from + static_cast<off_t>(i)) != 1) read = false;
        return byte;
    });
    ts->hash = h;
    ts->utf8 = static_cast<uint32_t>(length);
    ts->slot = read ? kHashGiven : 0;
    return ts->Data();
}

char *ResizeStringBlock(char *block, size_t capacity)
{
    if (!block) return NewStringBlock(capacity);
    if (capacity >= 0xFFFFFFFDull - sizeof(lvString)) return nullptr;
    lvString *ts = reinterpret_cast<lvString *>(block) - 1;
    size_t size = sizeof(lvString) + capacity + 1;
    ts = static_cast<lvString *>(ResizeUncountedBlock(ts, ts->len, size));
    if (!ts) return nullptr;
    ts->len = static_cast<uint32_t>(size);
    ts->slot = 0;  // its bytes may change from here on
    return ts->Data();
}

void FreeStringBlock(char *block)
{
    if (!block) return;
    lvString *ts = reinterpret_cast<lvString *>(block) - 1;
    ResizeUncountedBlock(ts, ts->len, 0);
}

lvString *InternStringBlock(lvState *L, char *block, size_t len)
{
    lvString *ts = reinterpret_cast<lvString *>(block) - 1;
    size_t size = sizeof(lvString) + len + 1;
    if (len >= 0xFFFFFFFDull - sizeof(lvString) ||
        (gVMDebug.memoryLimit && L->G->nblocks + size > gVMDebug.memoryLimit)) {
        FreeStringBlock(block);
        RaiseError(L, ERR_MEM);
    }
    uint32_t h = ts->slot == kHashGiven && ts->utf8 == len ? ts->hash : HashString(block, len);
    if (lvString *found = FindString(L, block, len, h)) {
        FreeStringBlock(block);
        return found;
    }
    // Counted as the machine's from here on; giving back the unused tail moves nothing.
    ts = static_cast<lvString *>(AdoptVMBlock(L, ts, ts->len, size));
    return LinkStringObject(L, ts, len, h);
}

lvUserData *NewUserDataObject(lvState *L, size_t size)
{
    if (size >= 0xFFFFFFFDull - sizeof(lvUserData)) RaiseError(L, ERR_MEM);  // beyond the allocation cap
    lvUserData *u = static_cast<lvUserData *>(ReallocVMMemory(L, nullptr, 0, sizeof(lvUserData) + size));
    u->h.tt = LV_TUSERDATA;
    u->h.marked = LV_UDATA_UNFIN;
    u->len = size;
    u->metatable = TabValue(&L->G->defaultMeta);
    u->h.next = L->G->rootudata;
    L->G->rootudata = &u->h;
    return u;
}

char *GetVMBuffer(lvState *L, size_t n)
{
    lvGlobalState *g = L->G;
    if (n < 32) n = 32;
    if (n > g->buffsize) {
        g->buffer = static_cast<char *>(ReallocVMMemory(L, g->buffer, g->buffsize, n));
        g->buffsize = n;
    }
    return g->buffer;
}

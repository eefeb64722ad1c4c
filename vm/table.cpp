// table.cpp - hybrid tables (array part and chained hash part in one node
// array) and tag-method lookup.
//
// Depends on: lvobject.h. The main-position, insertion and rehash rules fix
// the traversal order of keys (and so the order of serialised tables): keep
// them exactly. A nil key stands for the integer key 0. Limits: 2^24 array
// slots, 2^24 hash nodes.
#include <bit>
#include <cmath>

#include "vm/lvobject.h"

// Keeps a table's pairs in two places: an array for integer keys from 1 to sizearray, and a node
// vector whose colliding keys are chained through next. Lookups answer the address of a value, or
// of gNilValue when the key is absent, and the setters tell the two apart by that address. NewKey
// places a missing key; when no free node is left it calls Rehash, which counts the live keys,
// picks new sizes and has Resize insert them again. An insertion may therefore move both parts,
// and value addresses taken earlier go stale. Tag-method lookup caches its misses in the
// metatable's absent mask.
constexpr int kMaxBits = 24;
constexpr int kMaxArray = 1 << kMaxBits;

static inline int SizeNode(const lvTable *t) { return 1 << t->lsizenode; }

// floor(log2(x)) for x > 0, -1 for 0.
static inline int Log2(uint32_t x) { return x ? static_cast<int>(std::bit_width(x)) - 1 : -1; }

// Integral number that fits an int: its value in *out.
static inline bool NumberToIntKey(double d, int *out)
{
    // The negated test also turns away NaN, and it must precede the cast, since converting an
    // out-of-range double to int is undefined.
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return false;
    int k = static_cast<int>(d);
    // The round trip rejects fractions: 2.5 becomes 2, and 2.0 differs from 2.5. -0 passes and
    // gives key 0.
    if (static_cast<double>(k) != d) return false;
    *out = k;
    return true;
}

// Answers 1 to kMaxArray whatever the table's present array size, so callers must still compare
// with sizearray. 0 is never an answer, so k > 0 and k >= 0 test the same thing.
int ArrayIndexOf(const lvValue *key)
{
    int k;
    if (key->tt == LV_TNUMBER && NumberToIntKey(key->v.n, &k) && k >= 1 && (k - 1) < kMaxArray) return k;
    return -1;
}

// ==== Main positions ========================================================================

// a % (nodemask | 1) for any 32-bit a: the remainder by direct computation (Lemire, Kaser and
// Kurz), exact for 32-bit operands with a 64-bit magic; a division costs several times more
// and every insertion of a number key past the array part takes two or three of them.
static inline uint32_t NodeRemainder(const lvTable *t, uint32_t a)
{
    // The product wraps at 64 bits and leaves the fraction of a / d, where d is nodemask | 1;
    // multiplying by d lifts the remainder into the upper half. With 4 nodes d is 3, so a = 5
    // leaves about two thirds of 2^64 and the result is 2.
    uint64_t low = t->modMagic * a;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * (t->nodemask | 1u)) >> 64);
}

static lvTableNode *HashNumber(const lvTable *t, double n)
{
    n += 1;  // 0 and -0 share a position
    uint32_t a[2];
    std::memcpy(a, &n, sizeof a);
    // Both halves of the double must count, because small integers have an all-zero low half. Key
    // 1 becomes 2.0, whose halves add up to 0x40000000; in 4 nodes that lands on node 1.
    a[0] += a[1];
    return &t->node[NodeRemainder(t, a[0])];
}

static lvTableNode *MainPosition(const lvTable *t, const lvValue *key)
{
    switch (key->tt) {
    case LV_TNUMBER: return HashNumber(t, key->v.n);
    case LV_TSTRING: return &t->node[StrValue(key)->hash & static_cast<uint32_t>(SizeNode(t) - 1)];
    case LV_TBOOLEAN: return &t->node[static_cast<uint32_t>(key->v.b) & static_cast<uint32_t>(SizeNode(t) - 1)];
    default: {
        uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key->v.p));
        return &t->node[NodeRemainder(t, a)];
    }
    }
}

// Strings compare by address, which is enough because equal strings are interned as one object.
// NaN equals nothing, itself included.
int RawEqualValues(const lvValue *a, const lvValue *b)
{
    if (a->tt != b->tt) return 0;
    switch (a->tt) {
    case LV_TNIL: return 1;
    case LV_TNUMBER: return a->v.n == b->v.n;
    case LV_TBOOLEAN: return a->v.b == b->v.b;
    default: return a->v.p == b->v.p;
    }
}

// ==== Lookup =================================================================================

static const lvValue *TableGetAny(lvTable *t, const lvValue *key)
{
    // A main position exists even in the shared empty node, so the loop needs no null check first.
    // A key whose value is nil still answers its own slot, not gNilValue, which lets TableSet
    // reuse the node and FindIndex resume from it.
    lvTableNode *n = MainPosition(t, key);
    do {
        if (RawEqualValues(&n->key, key)) return &n->val;
        n = n->next;
    } while (n);
    return &gNilValue;
}

const lvValue *TableGetIntHash(lvTable *t, int key)
{
    double nk = key;
    lvTableNode *n = HashNumber(t, nk);
    do {
        if (n->key.tt == LV_TNUMBER && n->key.v.n == nk) return &n->val;
        n = n->next;
    } while (n);
    return &gNilValue;
}

const lvValue *TableGet(lvTable *t, const lvValue *key)
{
    switch (key->tt) {
    case LV_TNIL: return TableGetInt(t, 0);
    case LV_TSTRING: return TableGetString(t, StrValue(key));
    case LV_TNUMBER: {
        int k;
        // Integral doubles take the integer path, so 3.0 can find array slot 3, while 1.5 can only
        // be in a node.
        if (NumberToIntKey(key->v.n, &k)) return TableGetInt(t, k);
        return TableGetAny(t, key);
    }
    default: return TableGetAny(t, key);
    }
}

// ==== Creation and resizing ===================================================================

static void SetArrayVector(lvState *L, lvTable *t, int size)
{
    t->array = static_cast<lvValue *>(
        ReallocVMMemory(L, t->array, sizeof(lvValue) * t->sizearray, sizeof(lvValue) * size));
    // sizearray still holds the old size here, so only the added slots are cleared.
    for (int i = t->sizearray; i < size; i++) SetNil(&t->array[i]);
    t->sizearray = size;
}

static void SetNodeVector(lvState *L, lvTable *t, int lsize)
{
    if (lsize > kMaxBits) RaiseError(L, ERR_TABLEOVERFLOW);
    int size = 1 << lsize;
    if (lsize == 0) {
        // Tables without a hash part share one node of the global state. The previous vector is
        // not freed here; Resize still needs its contents.
        t->node = L->G->dummynode;
    } else {
        t->node = NewVector<lvTableNode>(L, size);
        for (int i = 0; i < size; i++) {
            t->node[i].next = nullptr;
            SetNil(&t->node[i].key);
            SetNil(&t->node[i].val);
        }
    }
    t->lsizenode = static_cast<uint8_t>(lsize);
    t->nodemask = (1u << lsize) - 1;
    // This is 2^64 / d rounded up, for example 0x5555555555555556 for d = 3. It must change
    // together with nodemask.
    t->modMagic = UINT64_MAX / (t->nodemask | 1u) + 1;  // 0 for one node: every remainder is 0
    t->firstfree = &t->node[size - 1];
}

lvTable *NewTableObject(lvState *L, int narray, int lnhash)
{
    if (lnhash > kMaxBits) RaiseError(L, ERR_TABLEOVERFLOW);
    lvTable *t = static_cast<lvTable *>(ReallocVMMemory(L, nullptr, 0, sizeof(lvTable)));
    LinkNewObject(L, &t->h, LV_TTABLE);
    t->metatable = L->G->defaultMeta.tt == LV_TTABLE ? TabValue(&L->G->defaultMeta) : nullptr;
    // All bits set says that the first eight tag methods are missing, which is true of an empty
    // table.
    t->absent = 0xFF;
    t->lsizenode = 0;
    t->nodemask = 0;
    t->modMagic = 0;
    t->array = nullptr;
    t->sizearray = 0;
    t->node = L->G->dummynode;
    t->firstfree = t->node;
    t->gclist = nullptr;
    // The fields above already describe a valid empty table, so an error raised while a vector is
    // allocated leaves the linked object well formed.
    SetArrayVector(L, t, narray);
    SetNodeVector(L, t, lnhash);
    return t;
}

void FreeTable(lvState *L, lvTable *t)
{
    // With lsizenode 0 the node is the shared one and must not be freed.
    if (t->lsizenode) FreeVector(L, t->node, SizeNode(t));
    FreeVector(L, t->array, t->sizearray);
    ReallocVMMemory(L, t, sizeof(lvTable), 0);
}

int TableNodeCount(const lvTable *t) { return t->lsizenode ? SizeNode(t) : 0; }

// Picks the largest power of two whose slots would be at least half used. nums[0] counts key 1 and
// nums[i] the keys above 2^(i-1) up to 2^i; on entry *narray is the number of candidate keys. Keys
// 1, 2, 3 and 100 give 4 array slots, three of them used, and leave one key for the hash part.
static void ComputeSizes(int nums[], int ntotal, int *narray, int *nhash)
{
    int a = nums[0];
    int na = a;
    int n = (na == 0) ? -1 : 0;
    for (int i = 1; a < *narray && *narray >= (1 << (i - 1)); i++) {
        if (nums[i] > 0) {
            a += nums[i];
            if (a >= (1 << (i - 1))) {
                n = i;
                na = a;
            }
        }
    }
    *nhash = ntotal - na;
    *narray = (n == -1) ? 0 : (1 << n);
}

static void CountKeys(const lvTable *t, int *narray, int *nhash)
{
    int nums[kMaxBits + 1];
    int i = 0, lg = 0;
    int totaluse = 0;
    for (; lg <= kMaxBits; lg++) {
        int ttlg = 1 << lg;
        if (ttlg > t->sizearray) {
            ttlg = t->sizearray;
            // The last slice is cut at sizearray; once that is reached, the remaining counters are
            // zeroed below.
            if (i >= ttlg) break;
        }
        nums[lg] = 0;
        for (; i < ttlg; i++) {
            if (t->array[i].tt != LV_TNIL) {
                nums[lg]++;
                totaluse++;
            }
        }
    }
    for (; lg <= kMaxBits; lg++) nums[lg] = 0;
    *narray = totaluse;
    i = SizeNode(t);
    while (i--) {
        const lvTableNode *n = &t->node[i];
        // Nodes whose value is nil are not counted, so a rehash drops removed keys. The shared
        // node is scanned too, since it may hold the key being inserted.
        if (n->val.tt != LV_TNIL) {
            int k = ArrayIndexOf(&n->key);
            if (k >= 0) {
                nums[Log2(static_cast<uint32_t>(k - 1)) + 1]++;
                (*narray)++;
            }
            totaluse++;
        }
    }
    ComputeSizes(nums, totaluse, narray, nhash);
}

static lvValue *NewKey(lvState *L, lvTable *t, const lvValue *key);

static void Resize(lvState *L, lvTable *t, int nasize, int nhsize)
{
    int oldasize = t->sizearray;
    int oldhsize = t->lsizenode;
    lvTableNode *nold;
    lvTableNode temp[1];
    if (oldhsize) {
        nold = t->node;
    } else {
        // The shared empty node held the key that forced this rehash: take it back.
        temp[0] = t->node[0];
        // Other tables share this node, so it has to be empty again before anything else looks
        // into it.
        nold = temp;
        SetNil(&L->G->dummynode[0].key);
        SetNil(&L->G->dummynode[0].val);
        L->G->dummynode[0].next = nullptr;
    }
    if (nasize > oldasize) SetArrayVector(L, t, nasize);
    // The new nodes must be in place before the array shrinks, because values cut off the array
    // move into them.
    SetNodeVector(L, t, nhsize);
    if (nasize < oldasize) {
        // Lowering sizearray first makes TableSetInt miss the array and store into a node; the
        // memory itself shrinks only after the copies.
        t->sizearray = nasize;
        for (int i = nasize; i < oldasize; i++) {
            if (t->array[i].tt != LV_TNIL) *TableSetInt(L, t, i + 1) = t->array[i];
        }
        t->array = static_cast<lvValue *>(
            ReallocVMMemory(L, t->array, sizeof(lvValue) * oldasize, sizeof(lvValue) * nasize));
    }
    // Each old key is met once and is in neither part yet: a key past the array goes straight
    // to NewKey, without the lookup that could only miss.
    for (int i = (1 << oldhsize) - 1; i >= 0; i--) {
        lvTableNode *old = nold + i;
        if (old->val.tt == LV_TNIL) continue;
        int k = ArrayIndexOf(&old->key);
        lvValue *slot = k > 0 && k <= t->sizearray ? &t->array[k - 1] : NewKey(L, t, &old->key);
        *slot = old->val;
    }
    if (oldhsize) FreeVector(L, nold, 1 << oldhsize);
}

void ReserveTableNodes(lvState *L, lvTable *t, int count)
{
    // The smallest power of two that holds `count` keys; a hash part that holds them
    // already is left as it is, and the array part is never moved.
    if (count < 1 || count > (1 << kMaxBits)) return;
    // A count of 5 gives 3, so 8 nodes; a count of 4 gives 2, so 4 nodes.
    int lsize = count > 1 ? Log2(static_cast<uint32_t>(count - 1)) + 1 : 0;
    if (lsize <= t->lsizenode) return;
    Resize(L, t, t->sizearray, lsize);
}

static void Rehash(lvState *L, lvTable *t)
{
    int nasize, nhsize;
    CountKeys(t, &nasize, &nhsize);
    // The node count comes out strictly above nhsize: 3 keys get 4 nodes, 4 keys get 8, and none
    // gets the shared node. The spare node keeps NewKey from starting another rehash while Resize
    // reinserts.
    Resize(L, t, nasize, Log2(static_cast<uint32_t>(nhsize)) + 1);
}

// ==== Insertion ===============================================================================

static lvValue *NewKey(lvState *L, lvTable *t, const lvValue *key)
{
    lvTableNode *mp = MainPosition(t, key);
    // A node with a nil value is taken over even if it has an old key; its next link stays, so a
    // chain running through it is not broken.
    if (mp->val.tt != LV_TNIL) {
        lvTableNode *othern = MainPosition(t, &mp->key);
        lvTableNode *n = t->firstfree;
        if (othern != mp) {
            // The occupant is out of its main position: move it to the free node.
            while (othern->next != mp) othern = othern->next;
            // The predecessor now points at the free node, which takes over the occupant's key,
            // value and link, so its chain stays whole.
            othern->next = n;
            *n = *mp;
            mp->next = nullptr;
            SetNil(&mp->val);
        } else {
            // The occupant belongs here, so the new key goes into the free node, linked second in
            // the chain.
            n->next = mp->next;
            mp->next = n;
            mp = n;
        }
    }
    mp->key = *key;
    for (;;) {
        // Looks for the next free node now, so that a later collision finds one ready. The test is
        // on the key, not the value, because a node with a removed key may still be a link in a
        // chain.
        if (t->firstfree->key.tt == LV_TNIL) return &mp->val;
        if (t->firstfree == t->node) break;
        t->firstfree--;
    }
    SetBoolean(&mp->val, 0);  // placeholder, so the rehash keeps the new key
    Rehash(L, t);
    // The rehash moved every slot, so the key is looked up again before its placeholder is
    // cleared.
    lvValue *val = const_cast<lvValue *>(TableGet(t, key));
    SetNil(val);
    return val;
}

lvValue *TableSet(lvState *L, lvTable *t, const lvValue *key)
{
    const lvValue *p = TableGet(t, key);
    if (p != &gNilValue) {
        // The caller may store a tag method through this address, so cached misses no longer hold.
        t->absent = 0;
        return const_cast<lvValue *>(p);
    }
    return TableSetAbsent(L, t, key);
}

lvValue *TableSetAbsent(lvState *L, lvTable *t, const lvValue *key)
{
    t->absent = 0;
    if (key->tt == LV_TNIL) {
        lvValue k0;
        SetNumber(&k0, 0);
        return NewKey(L, t, &k0);
    }
    // NaN never equals itself, so such a key could not be found again.
    if (key->tt == LV_TNUMBER && std::isnan(key->v.n)) RaiseError(L, ERR_TABLEINDEX);
    return NewKey(L, t, key);
}

// Leaves the absent mask alone, since a number key cannot be the name of a tag method.
lvValue *TableSetInt(lvState *L, lvTable *t, int key)
{
    const lvValue *p = TableGetInt(t, key);
    if (p != &gNilValue) return const_cast<lvValue *>(p);
    lvValue k;
    SetNumber(&k, key);
    return NewKey(L, t, &k);
}

// ==== Traversal ===============================================================================

static int FindIndex(lvState *L, lvTable *t, const lvValue *key)
{
    if (key->tt == LV_TNIL) return -1;
    int i = ArrayIndexOf(key);
    if (i > 0 && i <= t->sizearray) return i - 1;
    const lvValue *v = TableGet(t, key);
    if (v == &gNilValue || t->node == L->G->dummynode) RaiseError(L, ERR_INVNEXTKEY);
    // The lookup answers a value's address; stepping back by the field offset gives its node.
    // Positions run through the array first: with sizearray 4, node 2 has position 6.
    const lvTableNode *n = reinterpret_cast<const lvTableNode *>(
        reinterpret_cast<const char *>(v) - offsetof(lvTableNode, val));
    return static_cast<int>(n - t->node) + t->sizearray;
}

int TableNext(lvState *L, lvTable *t, lvValue *key)
{
    int i = FindIndex(L, t, key);
    for (i++; i < t->sizearray; i++) {
        if (t->array[i].tt != LV_TNIL) {
            SetNumber(key, i + 1);
            key[1] = t->array[i];
            return 1;
        }
    }
    // Turns the position into a node index: after the array loop it becomes 0, and with sizearray
    // 4 position 7 becomes node 3.
    for (i -= t->sizearray; i < SizeNode(t); i++) {
        if (t->node[i].val.tt != LV_TNIL) {
            key[0] = t->node[i].key;
            key[1] = t->node[i].val;
            return 1;
        }
    }
    return 0;
}

// ==== Tag methods ===============================================================================

static const char *const kTagMethodNames[LV_NUM_TAGMETHODS] = {
    "__index", "__newindex", "__gc", "__mode", "__eq", "__add", "__sub", "__mul",
    "__div", "__divint", "__mod", "__lsh", "__rsh", "__or", "__and", "__xor",
    "__pow", "__unm", "__not", "__lt", "__le", "__concat", "__call",
};

void InitTagMethodNames(lvState *L)
{
    for (int i = 0; i < LV_NUM_TAGMETHODS; i++) {
        // The index is the event number passed to GetTagMethod, so the order of the names matters;
        // the first eight, up to "__mul", are the ones the absent mask covers.
        L->G->tmname[i] = InternCString(L, kTagMethodNames[i]);
        L->G->tmname[i]->h.marked |= LV_FIXED;
    }
}

const lvValue *GetTagMethod(lvState *L, lvTable *events, int event)
{
    // The mask has eight bits, so later events are looked up on each call. A miss on event 4 sets
    // bit 0x10, and TableSet or TableSetAbsent clears it with the rest.
    if (event < 8 && (events->absent & (1u << event))) return nullptr;
    const lvValue *tm = TableGetString(events, L->G->tmname[event]);
    if (tm->tt == LV_TNIL) {
        if (event < 8) events->absent |= static_cast<uint8_t>(1u << event);
        return nullptr;
    }
    return tm;
}

lvTable *MetatableOf(lvState *L, const lvValue *o)
{
    if (o->tt == LV_TTABLE) return TabValue(o)->metatable;
    if (o->tt == LV_TUSERDATA) return UdValue(o)->metatable;
    return nullptr;
}

// Unlike GetTagMethod, answers gNilValue instead of a null pointer when nothing is found, so the
// result can be read directly.
const lvValue *GetTagMethodOf(lvState *L, const lvValue *o, int event)
{
    lvTable *mt = MetatableOf(L, o);
    if (!mt) return &gNilValue;
    const lvValue *tm = GetTagMethod(L, mt, event);
    return tm ? tm : &gNilValue;
}

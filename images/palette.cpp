// palette.cpp - palette objects: the list, records, the "palette" option of creating
// commands, cycle tables, pen moves, IFF ILBM palette files and linked palettes.
//
// Depends on: images/lvpalette.h, runtime/vfile.h, runtime/errors.h, runtime/cmdsupport.h.
#include <cstring>

#include "base/lverrors.h"
#include "images/lvpalette.h"
#include "platform/lvplatform.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/startup.h"
#include "runtime/vfile.h"
#include "runtime/objectuse.h"

// Keeps palette records on one singly linked list and converts them to and from other forms. A
// record owns its cycle table, its bitmap and its user data. Creation appends a record once its
// allocations have succeeded, lookups walk the list by id, and freeing unlinks a record before
// releasing what it owns. Resolving an option merges a stored or standard palette with the
// caller's overrides. Saving encodes a record into one memory block and then writes that out,
// while linked palettes are first read into a payload and later turned into script calls.
static lvObjectHeader *paletteList;  // newest last

lvObjectHeader **PaletteListHead(void) { return &paletteList; }

// An empty table counts as success with a null copy, so callers must look at *out as well as the
// return code. The copy belongs to the caller.
int DuplicateCycleTable(const lvCycleRange *table, int count, lvCycleRange **out)
{
    *out = nullptr;
    if (!table || count <= 0) return 0;
    auto *copy = (lvCycleRange *)AllocMemory(sizeof(lvCycleRange) * (size_t)count, 0);
    if (!copy) return ERR_MEM;
    std::memcpy(copy, table, sizeof(lvCycleRange) * (size_t)count);
    *out = copy;
    return 0;
}

// Reads 256 entries from pens whatever the depth. On failure everything allocated so far is
// released, and neither the list nor *id has been touched.
int NewPaletteRecord(const lvCycleRange *cycleTable, int cycleCount, lvObjectId *id, const uint32_t *pens, int depth,
                     int transparentPen, void *loader, lvPalette **out)
{
    auto *r = (lvPalette *)AllocMemory(sizeof(lvPalette), 1);
    if (!r) return ERR_MEM;
    if (int code = DuplicateCycleTable(cycleTable, cycleCount, &r->cycleTable)) {
        FreeMemory(r);
        return code;
    }
    // Goes by the copy, not by the argument: a count of 5 passed with a null table is stored as 0,
    // so loops over the count never touch a null table.
    r->cycleCount = r->cycleTable ? cycleCount : 0;
    // Only the low 24 bits are kept, so 0xFF102030 is stored as 0x102030.
    for (int i = 0; i < 256; i++) r->pens[i] = pens[i] & 0xFFFFFFu;
    r->bitmap = AllocRgbBitmap(256, 1, BMF_EXTERNAL, r->pens);
    if (!r->bitmap) {
        FreeMemory(r->cycleTable);
        FreeMemory(r);
        return ERR_MEM;
    }
    r->depth = depth;
    r->transparentPen = transparentPen;
    r->loader = loader;
    // Number 0 without a handle asks for a palette known by handle alone; the new handle is passed
    // back through id.
    bool nil = id->number == 0 && !id->handle;
    InitObjectHeader(&r->header, LV_TYPE_PALETTE, id->number, nil);
    if (nil) id->handle = r->header.handle;
    lvObjectHeader **tail = &paletteList;
    while (*tail) tail = &(*tail)->next;
    *tail = &r->header;
    if (out) *out = r;
    return 0;
}

static int NotFound(lvObjectId id)
{
    // An id with a handle gets its own error, as there is no number to put in the message.
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDPALETTE;
}

int FindPaletteById(lvObjectId id, lvPalette **out)
{
    *out = nullptr;
    for (lvObjectHeader *h = paletteList; h; h = h->next)
        if (ObjectIdMatches(h, id)) {
            MarkObjectInUse(h);
            *out = (lvPalette *)h;
            return 0;
        }
    return NotFound(id);
}

// The record must already be off the list, as nothing here unlinks it.
static void FreePaletteRecord(lvPalette *r)
{
    // The bitmap was created on the record's own pens array, so it goes before the memory that
    // holds the array.
    FreeBitmapHandle(r->bitmap);
    FreeMemory(r->cycleTable);
    lvState *L = GetMainVMState();
    // User data is released through the registry only while there is a main VM state; without one,
    // null ops are passed.
    if (L) {
        lvRefOps ops = MakeRegistryRefOps(L);
        FreeObjectUserData(&r->header.userData, &ops);
    } else {
        FreeObjectUserData(&r->header.userData, nullptr);
    }
    FreeMemory(r);
}

int FreePaletteById(lvObjectId id)
{
    // p points at the link that leads to the current record, so removing the first one needs no
    // special case.
    for (lvObjectHeader **p = &paletteList; *p; p = &(*p)->next) {
        if (!ObjectIdMatches(*p, id)) continue;
        lvPalette *r = (lvPalette *)*p;
        // A refusal here returns before the unlink, leaving the palette listed and whole.
        if (int code = CheckObjectFree(&r->header)) return code;
        *p = r->header.next;
        FreePaletteRecord(r);
        return 0;
    }
    return NotFound(id);
}

// Unlike FreePaletteById, this does not ask CheckObjectFree. The head moves on before each record
// is freed, so the list never points at released memory.
void FreeAllPalettes(void)
{
    while (lvObjectHeader *h = paletteList) {
        paletteList = h->next;
        FreePaletteRecord((lvPalette *)h);
    }
}

// On entry out->transparentPen must hold the caller's pen if ownTransparentPen is set; otherwise
// the palette's pen, or -1 for none, replaces it.
int ResolvePaletteOption(lvObjectId id, int depth, int fillPen, int ownTransparentPen, lvResolvedPalette *out)
{
    int callerPen = out->transparentPen;
    std::memset(out->pens, 0, sizeof out->pens);
    out->cycleTable = nullptr;
    out->cycleCount = 0;
    out->transparentPen = ownTransparentPen ? callerPen : -1;
    if (id.handle || id.number > 0) {
        lvPalette *p;
        if (int code = FindPaletteById(id, &p)) return code;
        // Copies only the pens the depth covers: depth 4 gives 4 << 4 = 64 bytes, or 16 pens. The
        // rest stay 0 from the memset, so a larger depth override adds black pens.
        std::memcpy(out->pens, p->pens, sizeof(uint32_t) << p->depth);
        out->depth = p->depth;
        if (!ownTransparentPen) out->transparentPen = p->transparentPen;
        // Borrowed from the record, not copied; it is valid only while that palette exists.
        out->cycleTable = p->cycleTable;
        out->cycleCount = p->cycleCount;
    } else if (id.number == PALETTE_BLACK) {
        out->depth = depth;
    } else if (int code = GetStandardPalette(id.number, out->pens, &out->depth)) {
        return code;
    }
    // A depth of 0 keeps the palette's own. The range check has to come before the shift that
    // computes the pen limit.
    if (depth) out->depth = depth;
    if (out->depth < 1 || out->depth > 8) return ERR_DEPTHRANGE;
    int limit = 1 << out->depth;
    if (fillPen >= limit || fillPen < 0) return ERR_PENRANGE;
    if (out->transparentPen != -1 && (out->transparentPen < 0 || out->transparentPen >= limit)) return ERR_PENRANGE;
    return 0;
}

// Each step moves colours one pen from start towards end, and the one at end wraps to start. With
// A B C in pens 2 to 4, one step from 2 to 4 gives C A B, while start 4 and end 2 gives B C A.
void CyclePens(uint32_t *pens, int start, int end, int steps)
{
    // The range comes back to itself after as many steps as it has pens.
    int length = start < end ? end - start + 1 : start - end + 1;
    steps %= length;
    for (int s = 0; s < steps; s++) {
        uint32_t kept = pens[end];
        if (start < end) {
            for (int i = end; i > start; i--) pens[i] = pens[i - 1];
        } else {
            for (int i = end; i < start; i++) pens[i] = pens[i + 1];
        }
        pens[start] = kept;
    }
}

// The caller must keep both ranges within 256 pens. Going through scratch lets source and
// destination be the same palette with overlapping ranges, which a direct memcpy does not allow.
void CopyPaletteRange(const lvPalette *source, lvPalette *destination, int first, int count, int destinationPen)
{
    uint32_t scratch[256];
    std::memcpy(scratch, destination->pens, sizeof scratch);
    std::memcpy(scratch + destinationPen, source->pens + first, sizeof(uint32_t) * (size_t)count);
    std::memcpy(destination->pens, scratch, sizeof scratch);
}

// ---- Palette files ----------------------------------------------------------------------

size_t PaletteFileSize(const lvPalette *p) { return 48 + 3 * ((size_t)1 << p->depth) + 16 * (size_t)p->cycleCount; }

// The Put helpers write big-endian bytes by shifting, whatever the host's byte order, and return
// the position after what they wrote.
static uint8_t *PutBE32(uint8_t *o, uint32_t v)
{
    o[0] = uint8_t(v >> 24), o[1] = uint8_t(v >> 16), o[2] = uint8_t(v >> 8), o[3] = uint8_t(v);
    return o + 4;
}
static uint8_t *PutBE16(uint8_t *o, uint32_t v)
{
    o[0] = uint8_t(v >> 8), o[1] = uint8_t(v);
    return o + 2;
}
static uint8_t *PutTag(uint8_t *o, const char *tag)
{
    std::memcpy(o, tag, 4);
    return o + 4;
}

// The buffer must hold PaletteFileSize(p) bytes; nothing here checks the space, so a change to the
// layout must be made in both functions.
void EncodePaletteFile(const lvPalette *p, uint8_t *o)
{
    int n = 1 << p->depth;
    o = PutTag(o, "FORM");
    // The FORM length leaves out its own 8-byte header. Depth 4 with one cycle range gives 40 + 48
    // + 16 = 104, in a file of 112 bytes.
    o = PutBE32(o, uint32_t(40 + 3 * n + 16 * p->cycleCount));
    o = PutTag(o, "ILBM");
    o = PutTag(o, "BMHD");
    o = PutBE32(o, 20);
    for (int i = 0; i < 4; i++) o = PutBE16(o, 0);  // width, height, x, y
    *o++ = uint8_t(p->depth);
    *o++ = p->transparentPen != -1 ? 2 : 0;
    *o++ = 0;  // compression
    *o++ = 0;  // pad
    o = PutBE16(o, p->transparentPen != -1 ? uint32_t(p->transparentPen) : 0);
    *o++ = 0;  // aspect
    *o++ = 0;
    o = PutBE16(o, 0);  // page size
    o = PutBE16(o, 0);
    o = PutTag(o, "CMAP");
    // IFF pads chunks of odd length, but with at least two pens and a power of two, 3 * n is even
    // and needs no pad byte.
    o = PutBE32(o, uint32_t(3 * n));
    for (int i = 0; i < n; i++) {
        *o++ = uint8_t(p->pens[i] >> 16);
        *o++ = uint8_t(p->pens[i] >> 8);
        *o++ = uint8_t(p->pens[i]);
    }
    for (int i = 0; i < p->cycleCount; i++) {
        const lvCycleRange &c = p->cycleTable[i];
        o = PutTag(o, "CRNG");
        o = PutBE32(o, 8);
        o = PutBE16(o, 0);
        o = PutBE16(o, c.rate);
        o = PutBE16(o, c.flags);
        *o++ = c.low;
        *o++ = c.high;
    }
}

int SavePaletteFile(const lvPalette *p, const char *path, const char *adapter, const void *userTags)
{
    size_t size = PaletteFileSize(p);
    auto *bytes = (uint8_t *)AllocMemory(size, 0);
    if (!bytes) return ERR_MEM;
    EncodePaletteFile(p, bytes);
    // Written beside the file it replaces, which it takes the place of only when whole.
    lvVFile *file = OpenVFile(path, LV_VF_WRITE | LV_VF_ADAPTERS | LV_VF_REPLACE, adapter, userTags);
    if (!file) {
        FreeMemory(bytes);
        return FileOpenError(path, ERR_WRITEFILE);
    }
    // A short write or a failing commit (where buffered bytes meet a full disk) is the
    // caller's to hear about: a truncated palette file must not report success, nor
    // replace a good one.
    int code = WriteVFile(file, bytes, (int64_t)size) == (int64_t)size ? 0 : ERR_WRITE;
    FreeMemory(bytes);
    if (!code && !FlushVFile(file)) code = ERR_WRITE;
    if (code) {
        CloseVFile(file);
        return code;
    }
    code = CommitVFile(file);
    // A write error at the commit gets a different code from one in the earlier write or flush.
    return code == ERR_WRITE ? ERR_CLOSEFILE : code;
}

// ---- Linked palettes ----------------------------------------------------------------------

int ReadLinkedPaletteTail(lvAppletCursor *cursor, lvLinkedObject *object, int, int)
{
    uint32_t type, pen;
    uint8_t depth;
    // The reads follow the stored order: type, transparent pen, one depth byte, then 1 << depth
    // pens only for an explicit palette.
    if (int code = ReadAppletBE32(cursor, &type)) return code;
    if (int code = ReadAppletBE32(cursor, &pen)) return code;
    if (int code = ReadAppletByte(cursor, &depth)) return code;
    // More than 8 bits would overrun the 256 pens.
    if (depth < 1 || depth > 8) return ERR_DEPTHRANGE;
    auto *payload = (lvLinkedPalette *)AllocMemory(sizeof(lvLinkedPalette), 1);
    if (!payload) return ERR_MEM;
    payload->type = (int32_t)type;
    payload->transparentPen = (int32_t)pen;
    payload->depth = depth;
    if (payload->type == PALETTE_EXPLICIT) {
        for (int i = 0; i < (1 << depth); i++) {
            if (int code = ReadAppletBE32(cursor, &payload->pens[i])) {
                FreeMemory(payload);
                return code;
            }
        }
    }
    // The old payload is released only after the new one has been read in full, so a failed read
    // leaves the object as it was.
    if (object->freePayload) object->freePayload(object->payload);
    else FreeMemory(object->payload);
    object->payload = payload;
    // The new payload is one plain block, so a null freePayload sends it to FreeMemory in the
    // branch above.
    object->freePayload = nullptr;
    return 0;
}

int PreloadLinkedPalette(void *user, lvLinkedObject *object, const char *, int *)
{
    lvState *L = static_cast<lvPreloadRun *>(user)->L;
    auto *payload = (const lvLinkedPalette *)object->payload;
    if (!payload) return 0;
    // The stack height is restored on every path from here, including after a failed call.
    int top = GetStackTop(L);
    PushString(L, "createpalette");
    GetTableValueRaw(L, LV_GLOBALSINDEX);
    if (GetValueType(L, -1) != LV_TFUNCTION) {
        SetStackTop(L, top);
        SetErrorStringArg("CreatePalette");
        return ERR_UNIMPLCMD;
    }
    PushNumber(L, object->identifier);
    if (payload->type == PALETTE_EXPLICIT) {
        PushNewTable(L);
        // Keys start at 0 so that they equal pen numbers; depth 2 fills keys 0 to 3.
        for (int i = 0; i < (1 << payload->depth); i++) {
            PushNumber(L, i);
            PushNumber(L, payload->pens[i]);
            SetTableValueRaw(L, -3);
        }
    } else {
        PushNumber(L, payload->type);
    }
    PushNewTable(L);
    SetFieldInt(L, "depth", payload->depth);
    SetFieldUInt(L, "transparentpen", (uint32_t)payload->transparentPen);
    // The three arguments are the identifier, the pen table or palette type, and the options
    // table.
    int code = ProtectedCall(L, 3, 0, 0);
    SetStackTop(L, top);
    return code;
}

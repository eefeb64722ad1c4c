// clipregion.cpp - clip regions: records and list, the copy of a brush's mask that a SHAPE
// region owns (so that it outlives the brush), activation on the current output, release
// (detached while a layer still uses it), and the "clipregion" command library.
//
// Depends on: images/lvclipregion.h, images/lvbrush.h, images/lvoffscreen.h, raster/lvrect.h.
#include <cstring>

#include "base/lverrors.h"
#include "images/lvimagecmd.h"
#include "images/lvbrush.h"
#include "images/lvclipregion.h"
#include "images/lvoffscreen.h"
#include "platform/lvplatform.h"
#include "raster/lvrect.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/objectuse.h"

// The list also holds detached regions that no longer answer to their number. Entries are cast
// between the header and lvClipRegionObject, so the header must stay the first member of that
// type.
static lvObjectHeader *regionList;  // in order of creation

// Bits run from the top of each byte: x = 10 reads byte 1 and shifts it right by 5.
static int MaskBitAt(const uint8_t *row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// A new mask of width x height holding the source's bits from (fromX, fromY).
static lvBitMapHandle *CopyMaskPart(lvBitMapHandle *source, int fromX, int fromY, int width, int height)
{
    lvBitMapHandle *copy = AllocMaskBitmap(nullptr, width, height, 1, nullptr, 0);
    if (!copy) return nullptr;
    uint8_t *from, *to;
    int fromRow, toRow;
    uintptr_t a = GetPlanePixels(source, &from, &fromRow, 0);
    uintptr_t b = a ? GetPlanePixels(copy, &to, &toRow, 1) : 0;
    // The copy is only locked once the source is, so a failure has at most the source lock to give
    // back, plus the new bitmap.
    if (!a || !b) {
        if (a) ReleasePlanePixels(a);
        FreeBitmapHandle(copy);
        return nullptr;
    }
    // The part asked for must lie inside the source, because the loop checks no bounds.
    for (int y = 0; y < height; y++) {
        const uint8_t *s = from + (size_t)(fromY + y) * fromRow;
        uint8_t *d = to + (size_t)y * toRow;
        // The whole row is cleared, padding included, because the loop below only sets bits and
        // never clears them.
        std::memset(d, 0, (size_t)toRow);
        for (int x = 0; x < width; x++)
            if (MaskBitAt(s, fromX + x)) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    ReleasePlanePixels(b);
    ReleasePlanePixels(a);
    return copy;
}

// Builds the region, cuts it to non-negative coordinates and appends it to the list. It does not
// look for an existing region with the same number; CmdCreateClipRegion releases that one first.
int NewClipRegion(lvObjectId *id, int x, int y, int width, int height, lvBitMapHandle *mask, lvClipRegionObject **out)
{
    lvBGPic *output = GetCurrentOutput();
    x = ResolveSpecialX(x, width, output ? output->scaledWidth : 0, 0);
    y = ResolveSpecialY(y, height, output ? output->scaledHeight : 0, 0);
    // The sums are taken in 64 bits so that a large x or y cannot overflow. A region wholly left
    // of or above the output has nothing to keep and is refused.
    if (width <= 0 || height <= 0 || (int64_t)x + width <= 0 || (int64_t)y + height <= 0) return ERR_WRONGUSAGE;
    // A part hanging over the left or top is cut off. With x = -10 and width = 50, cutX is 10, x
    // becomes 0 and width 40, and the mask is copied from column 10 so that it still lines up.
    int cutX = x < 0 ? -x : 0, cutY = y < 0 ? -y : 0;
    x += cutX, width -= cutX, y += cutY, height -= cutY;
    lvBitMapHandle *own = nullptr;
    if (mask) {
        own = CopyMaskPart(mask, cutX, cutY, width, height);
        if (!own) return ERR_ALLOCMASK;
    }
    auto *r = (lvClipRegionObject *)AllocMemory(sizeof(lvClipRegionObject), 1);
    if (!r) {
        FreeBitmapHandle(own);
        return ERR_MEM;
    }
    // Number 0 without a handle asks for a region known by handle only. The handle is written back
    // into id, which is how the create command knows that it has a value to return.
    bool nil = id->number == 0 && !id->handle;
    InitObjectHeader(&r->header, LV_TYPE_CLIPREGION, id->number, nil);
    if (nil) id->handle = r->header.handle;
    // From here the region owns the mask copy, and FreeRegion gives it back.
    r->region = {x, y, width, height, own};
    lvObjectHeader **tail = &regionList;
    while (*tail) tail = &(*tail)->next;
    *tail = &r->header;
    if (out) *out = r;
    return 0;
}

// Flag 1 refuses a locked region, and flag 2 lets detached ones be found too. Without flag 2 the
// search steps over a detached region and goes on. *out stays null on every failure.
int FindClipRegionById(lvObjectId id, lvClipRegionObject **out, int flags)
{
    *out = nullptr;
    for (lvObjectHeader *h = regionList; h; h = h->next) {
        auto *r = (lvClipRegionObject *)h;
        if (!ObjectIdMatches(h, id) || (r->detached && !(flags & 2))) continue;
        if ((flags & 1) && r->lock) return ERR_LOCKEDOBJ;
        MarkObjectInUse(h);
        *out = r;
        return 0;
    }
    // Two codes tell an unknown handle from an unknown number. Only the second has a number to put
    // into the message.
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDCLIPREGION;
}

// Frees the mask, the user data and the record. The caller must already have taken the region off
// the list and out of the outputs, or they would keep pointers to freed memory.
static void FreeRegion(lvState *L, lvClipRegionObject *r)
{
    FreeBitmapHandle(r->region.mask);
    // User data may hold registry references, which need a state to be released. Without one from
    // the caller the main state serves, and if there is none either, the data is freed without
    // reference operations.
    lvState *state = L ? L : GetMainVMState();
    if (state) {
        lvRefOps ops = MakeRegistryRefOps(state);
        FreeObjectUserData(&r->header.userData, &ops);
    } else {
        FreeObjectUserData(&r->header.userData, nullptr);
    }
    FreeMemory(r);
}

// Walks the links rather than the entries, so removing the first region needs no special case.
static void Unlink(lvClipRegionObject *r)
{
    for (lvObjectHeader **p = &regionList; *p; p = &(*p)->next)
        if (*p == &r->header) {
            *p = r->header.next;
            return;
        }
}

// Optional callbacks, each skipped while null. They get the address of the region about to go.
static void (*spriteDropper)(const lvClipRegion *region);
static void (*effectDropper)(const lvClipRegion *region);

void SetClipRegionSpriteDropper(void (*drop)(const lvClipRegion *region)) { spriteDropper = drop; }
void SetClipRegionEffectDropper(void (*drop)(const lvClipRegion *region)) { effectDropper = drop; }

// Compares addresses, so a record that meanwhile has another region in force keeps it.
static void DropFromRecord(lvBGPic *record, const lvClipRegion *region)
{
    if (record && record->clipRegion == region) record->clipRegion = nullptr;
}

static void DropFromDisplay(lvSelectDisplay *d, void *region)
{
    DropFromRecord(d->ownBGPic, (const lvClipRegion *)region);
    // An ended selection's record keeps what was set on it until the next selection.
    DropFromRecord(d->selection, (const lvClipRegion *)region);
    DropFromRecord(d->backBufferRecord, (const lvClipRegion *)region);
}

// The region leaves every output record that has it in force, on every display and
// BGPic (not only the current output: a display selected away keeps its own), and the
// transitions and sprites drawn through it: the records point at it and are told here.
static void DropRegionFromOutputs(const lvClipRegion *region)
{
    if (spriteDropper) spriteDropper(region);
    if (effectDropper) effectDropper(region);
    // The current output may also turn up in the walks below. That does no harm, as its pointer is
    // already null by then.
    DropFromRecord(GetCurrentOutput(), region);
    for (lvObjectHeader *b = *BGPicListHead(); b; b = b->next) DropFromRecord((lvBGPic *)b, region);
    ForEachSelectDisplay(DropFromDisplay, const_cast<lvClipRegion *>(region));
}

// With report 0 a missing region counts as success, which lets the create command release a number
// without knowing whether it is taken.
int ReleaseClipRegion(lvState *L, lvObjectId id, int report)
{
    lvClipRegionObject *r;
    int code = FindClipRegionById(id, &r, 1 | 4);
    // Only a missing region is nothing to free; a locked one stays, and a command making
    // a region over its number fails with that answer.
    bool missing = code == ERR_FINDCLIPREGION || code == ERR_FINDARRAY;
    if (code) return report || !missing ? code : 0;
    // Asked before anything is changed, so a refusal leaves the region in force wherever it was.
    if (int inUse = CheckObjectFree(&r->header)) return inUse;
    DropRegionFromOutputs(&r->region);
    const lvImageLayerServices *layers = GetImageLayerServices();
    // Layers still using the region are switched from its id to its address. The region then gives
    // up its number and takes its own address as handle, so a new region can have the number while
    // the layer keeps the old shape. It stays listed for FreeDetachedClipRegions.
    if (layers->RetargetLayerSources(layers->context, LV_TYPE_CLIPREGION, id, r)) {
        r->header.identifier = 0;
        r->header.handle = r;
        r->detached = 1;
        return 0;
    }
    Unlink(r);
    FreeRegion(L, r);
    return 0;
}

int FreeDetachedClipRegions(lvState *L)
{
    const lvImageLayerServices *layers = GetImageLayerServices();
    for (lvObjectHeader *h = regionList; h;) {
        auto *r = (lvClipRegionObject *)h;
        // The next entry is read first, because this one may be freed below.
        h = h->next;
        if (r->detached && !layers->FindLayerShowingObject(layers->context, LV_TYPE_CLIPREGION, r)) {
            Unlink(r);
            FreeRegion(L, r);
        }
    }
    return 0;
}

void FreeAllClipRegions(lvState *L)
{
    // Each region leaves the list before it is freed, so the head never points at freed memory.
    // Locked and detached regions go as well.
    while (lvObjectHeader *h = regionList) {
        regionList = h->next;
        auto *r = (lvClipRegionObject *)h;
        DropRegionFromOutputs(&r->region);
        FreeRegion(L, r);
    }
}

int SetOutputClipRegion(lvClipRegionObject *r)
{
    lvSelectDisplay *d = GetSelectDisplay();
    lvBGPic *output = GetCurrentOutput();
    if (!d || !output) return ERR_OUTPUTDEVICE;
    int kind = d->blit.target.kind;
    // A mask output takes no clip region, and an alpha output takes one only when it has a palette
    // bitmap.
    if (kind == OUTPUT_MASK || (kind == OUTPUT_ALPHA && !d->blit.target.paletteBitmap)) return ERR_WRONGUSAGE;
    if (!r) {
        output->clipRegion = nullptr;
        d->cursorX = d->cursorY = 0;
        d->marginLeft = 0;
        d->marginRight = output->scaledWidth - 1;
        return 0;
    }
    const lvClipRegion &c = r->region;
    // The region must fit entirely within the output's scaled size; it is refused, not cut. Left
    // and top need no test, since NewClipRegion leaves no negative position.
    if ((int64_t)c.x + c.width > output->scaledWidth || (int64_t)c.y + c.height > output->scaledHeight)
        return ERR_WRONGCLIPREG;
    // The output keeps a pointer into the region object, not a copy. That is why a release has to
    // clear it from every record.
    output->clipRegion = &r->region;
    d->cursorX = c.x;
    d->cursorY = 0;
    // Both margins are inclusive: x = 20 with width 100 gives 20 to 119.
    d->marginLeft = c.x;
    d->marginRight = c.x + c.width - 1;
    return 0;
}

// ---- Commands -----------------------------------------------------------------------------

namespace {

int CmdCreateClipRegion(lvState *L)
{
    CheckArgCount(L, 2, 6, 0, 0);
    int type = IntArg(L, 2);
    int x, y, width, height;
    lvBitMapHandle *mask = nullptr;
    if (type == 14) {
        x = IntArg(L, 3), y = IntArg(L, 4), width = IntArg(L, 5), height = IntArg(L, 6);
    } else if (type == 28) {
        lvBrush *b;
        if (int code = FindBrushById(L, GetObjectIdArg(L, 3), &b, 0)) return code;
        // A SHAPE region takes its outline from the brush's mask and its size from the brush, so a
        // brush without a mask cannot serve.
        if (!b->mask) return ERR_NOMASKBRUSH;
        mask = b->mask;
        width = b->width, height = b->height;
        x = IntArg(L, 4), y = IntArg(L, 5);
    } else {
        return ERR_WRONGUSAGE;
    }
    int isNil = 0;
    int number = GetIntArgOrNil(L, 1, &isNil);
    lvObjectId id = {isNil ? 0 : number, nullptr};
    // The old region of this number goes only after the arguments and the brush have been
    // accepted. If it cannot be released, for instance because it is locked, the command stops
    // with that error.
    if (!isNil)
        if (int code = ReleaseClipRegion(L, id, 0)) return code;
    if (int code = NewClipRegion(&id, x, y, width, height, mask, nullptr)) return code;
    if (!id.handle) return 0;
    PushObjectId(L, id);
    return 1;
}

int CmdSetClipRegion(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    // -1 is the NONE constant. It and 0 mean no region only when the id carries no handle.
    if (!id.handle && (id.number == -1 || id.number == 0)) return SetOutputClipRegion(nullptr);
    lvClipRegionObject *r;
    if (int code = FindClipRegionById(id, &r, 0)) return code;
    return SetOutputClipRegion(r);
}

int CmdFreeClipRegion(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return ReleaseClipRegion(L, GetObjectIdArg(L, 1), 1);
}

int GetClipRegionAttribute(lvState *L, int attribute, lvObjectId id)
{
    lvClipRegionObject *r;
    // Flag 2 keeps a detached region readable through its handle.
    if (int code = FindClipRegionById(id, &r, 2)) return code;
    switch (attribute) {
    case 0: PushNumber(L, r->region.width); return 1;
    case 1: PushNumber(L, r->region.height); return 1;
    case 7: PushNumber(L, r->region.x); return 1;
    case 8: PushNumber(L, r->region.y); return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

const lvCommandEntry ClipRegionCommands[] = {
    {"CreateClipRegion", CmdCreateClipRegion},
    {"SetClipRegion", CmdSetClipRegion},
    {"FreeClipRegion", CmdFreeClipRegion},
    {nullptr, nullptr},
};

// The ATTR values must match the cases in GetClipRegionAttribute, and SHAPE the type tested in
// CmdCreateClipRegion.
const lvConstantEntry ClipRegionConstants[] = {
    {"CLIPREGION", nullptr, 35}, {"SHAPE", nullptr, 28},   {"NONE", nullptr, -1},  {"ATTRXPOS", nullptr, 7},
    {"ATTRYPOS", nullptr, 8},    {"ATTRWIDTH", nullptr, 0}, {"ATTRHEIGHT", nullptr, 1}, {nullptr, nullptr, 0},
};

}  // namespace

const lvConstantEntry *GetClipRegionConstants(void) { return ClipRegionConstants; }

int OpenClipRegionLibrary(lvState *L)
{
    if (int code = RegisterCommandTable(L, ClipRegionCommands, "clipregion")) return code;
    // The address of the list head is registered, not its present value, because the head changes
    // as regions come and go.
    return RegisterObjectType(LV_TYPE_CLIPREGION, "Clip regions", &regionList, GetClipRegionAttribute, nullptr, 0);
}

void CloseClipRegionLibrary(lvState *L, int) { FreeAllClipRegions(L); }

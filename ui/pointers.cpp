// pointers.cpp - pointer images and the displays' pointers.
//
// A pointer that a display still shows when the script frees it stays alive, anonymous
// and marked, until a later SetPointer finds that no display shows it any more: its image
// must outlive every window that may still put it in force.
//
// Depends on: ui/display.h, ui/display_mirrors.h, images/lvbrush.h, raster/lvimage.h,
// raster/lvrect.h, platform/lvplatform_pointers.h.
#include "ui/pointers.h"

#include <cmath>
#include <cstring>

#include "base/lverrors.h"
#include "images/lvbrush.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_pointers.h"
#include "raster/lvimage.h"
#include "raster/lvrect.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/objectuse.h"
#include "vm/lvvm.h"
#include "ui/display_mirrors.h"
#include "ui/input.h"
#include "ui/lib_clipboard.h"

namespace {

// The list runs through header.next in creation order. A released pointer stays linked here until
// it is freed, so code walking the list must check the released flag as FindLink does.
lvObjectHeader *pointerList;

int MissingSpriteFrame(lvState *, lvObjectId, int, uint32_t **, int *, int *) { return ERR_FINDSPRITE; }
// This is never null, because SetSpriteFrameSource puts MissingSpriteFrame back when given null.
// CreatePointerObject can therefore call it unchecked, and until a source is set a pointer of type
// 32 fails with ERR_FINDSPRITE.
lvSpriteFrameSource spriteFrameSource = MissingSpriteFrame;

// An adapter counts only once it has a record. Null sends callers down the platform's own path.
const lvDisplayAdapterState *Adapter(void)
{
    const lvDisplayAdapterState *a = GetDisplayAdapter();
    return a && a->record ? a : nullptr;
}

int DisplayIsOpen(const lvDisplay *d)
{
    return d && d->state != DISPSTATE_CLOSED;
}

// Returns the link that holds the object rather than the object, so that FreePointerObject can
// unlink it without a second walk. Released pointers are skipped, and a hit is marked in use.
lvObjectHeader **FindLink(lvObjectId id)
{
    for (lvObjectHeader **p = &pointerList; *p; p = &(*p)->next)
        if (!((lvPointer *)*p)->released && ObjectIdMatches(*p, id)) {
            MarkObjectInUse(*p);
            return p;
        }
    return nullptr;
}

// Whether any display has the pointer as its current one.
int ShownByAnyDisplay(const lvPointer *pointer)
{
    // Closed displays count as well: one that still refers to the pointer keeps it alive.
    for (lvDisplay *d = FirstDisplay(); d; d = (lvDisplay *)d->header.next)
        if (d->pointer == pointer) return 1;
    return 0;
}

// The image goes back by the same test that chose its maker in CreatePointerObject, so whether an
// adapter is present must not change while images exist. Null is normal here: pointers of type 36
// have no image.
void FreeNativeImage(void *image)
{
    if (!image) return;
    if (const lvDisplayAdapterState *a = Adapter()) {
        if (a->record->FreePointer) ((lvAdapterFreePointerFunction)a->record->FreePointer)(image);
    } else {
        FreePointerImage((lvPointerImage *)image);
    }
}

// No display may refer to the pointer any more. The link is rewritten before anything is freed, so
// afterwards *link is the next entry or null.
void FreePointerObject(lvObjectHeader **link)
{
    lvPointer *p = (lvPointer *)*link;
    *link = p->header.next;
    FreeNativeImage(p->image);
    if (lvState *L = GetMainVMState()) {
        // User data may hold registry references, which need the VM to be dropped; with no main
        // state it is freed without them.
        lvRefOps ops = MakeRegistryRefOps(L);
        FreeObjectUserData(&p->header.userData, &ops);
    } else {
        FreeObjectUserData(&p->header.userData, nullptr);
    }
    FreeMemory(p);
}

// Frees the released pointers that no display shows any more.
void FreeReleasedPointers(void)
{
    for (lvObjectHeader **p = &pointerList; *p;) {
        lvPointer *pointer = (lvPointer *)*p;
        // After a removal p already leads to the following entry, so it advances only when the
        // entry is kept.
        if (pointer->released && !ShownByAnyDisplay(pointer)) FreePointerObject(p);
        else p = &(*p)->next;
    }
}

// What mirrors get with code 6. It lives on the stack of SetDisplayPointer, so it is valid only
// during that call.
struct PointerSetPayload {
    int32_t kind;
    void *image;
};

// A negative hot spot means the middle, and one past the edge becomes the last pixel. With size
// 32, -1 gives 16 and 40 gives 31.
int ClampHot(int value, int size)
{
    if (value < 0) return size / 2;
    return value > size - 1 ? size - 1 : value;
}

}  // namespace

void SetSpriteFrameSource(lvSpriteFrameSource source)
{
    spriteFrameSource = source ? source : MissingSpriteFrame;
}

int FindPointerById(lvObjectId id, lvPointer **out)
{
    lvObjectHeader **link = FindLink(id);
    if (!link) {
        if (id.handle) return ERR_FINDARRAY;
        SetErrorNumberArg(id.number);
        return ERR_FINDPOINTER;
    }
    *out = (lvPointer *)*link;
    return 0;
}

int ReleasePointerById(lvObjectId id, int reportAbsence)
{
    lvObjectHeader **link = FindLink(id);
    if (!link) {
        if (!reportAbsence) return 0;
        lvPointer *unused;
        // The second lookup fails like the first and is made only for its error code, so unused is
        // never written.
        return FindPointerById(id, &unused);
    }
    lvPointer *p = (lvPointer *)*link;
    if (int code = CheckObjectFree(&p->header)) return code;
    if (ShownByAnyDisplay(p)) {
        // No script identifier finds it any more; its image stays until the next SetPointer.
        p->header.identifier = 0;
        // Its own address serves as a unique handle, and the released flag hides it from FindLink
        // even under that handle.
        p->header.handle = p;
        p->released = 1;
        return 0;
    }
    FreePointerObject(link);
    return 0;
}

// The image is made first and the object linked last, so on any error *out is null and the list is
// unchanged.
int CreatePointerObject(lvState *L, int number, bool automatic, int type, lvObjectId source, int frame, int hotX,
                        int hotY, lvPointer **out)
{
    *out = nullptr;
    int width = LV_STANDARD_POINTER_SIZE, height = LV_STANDARD_POINTER_SIZE;
    void *image = nullptr;
    int kind = STDPTR_CUSTOM;
    if (type == 36) {
        if (source.handle || source.number < 0 || source.number > 1) return ERR_WRONGUSAGE;
        kind = source.number;
    } else if (type == 3 || type == 32) {
        uint32_t *argb = nullptr;
        if (type == 3) {
            lvBrush *b = nullptr;
            if (int code = FindBrushById(L, source, &b, 0)) return code;
            width = b->width;
            height = b->height;
            if (int code = ClipboardArgbFromBrush(b, &argb)) return code;
        } else {
            if (int code = spriteFrameSource(L, source, frame, &argb, &width, &height)) return code;
            if (!argb) return ERR_MEM;
        }
        // The hot spot is clamped to the source's size, before the image maker may change w and h.
        // The object keeps the size that comes back.
        hotX = ClampHot(hotX, width);
        hotY = ClampHot(hotY, height);
        int32_t w = width, h = height;
        int code = 0;
        if (const lvDisplayAdapterState *a = Adapter()) {
            image = a->record->CreatePointer
                        ? ((lvAdapterCreatePointerFunction)a->record->CreatePointer)(argb, hotX, hotY, &w, &h, 0)
                        : nullptr;
            if (!image) code = ERR_POINTERIMG;
        } else {
            int pw = width, ph = height;
            code = CreatePointerImage(argb, hotX, hotY, &pw, &ph, (lvPointerImage **)&image);
            w = pw;
            h = ph;
        }
        // The pixels belong to this function, so they are freed before the result is examined, on
        // success and failure alike.
        FreeMemory(argb);
        if (code) return code;
        width = w;
        height = h;
    } else {
        return ERR_WRONGUSAGE;
    }
    lvPointer *p = (lvPointer *)AllocMemory(sizeof *p, 1);
    if (!p) {
        // No object owns the image yet, so it would leak here.
        FreeNativeImage(image);
        return ERR_MEM;
    }
    InitObjectHeader(&p->header, LV_TYPE_POINTER, number, automatic);
    p->width = width;
    p->height = height;
    p->image = image;
    p->kind = kind;
    lvObjectHeader **tail = &pointerList;
    while (*tail) tail = &(*tail)->next;
    *tail = &p->header;
    *out = p;
    return 0;
}

// Puts an image in force without recording it: callers set d->pointer themselves. On a closed
// display only the mirrors hear of it.
void SetDisplayPointer(lvDisplay *d, lvPointer *pointer, int kind)
{
    void *image = pointer ? pointer->image : nullptr;
    if (DisplayIsOpen(d)) {
        if (const lvDisplayAdapterState *a = Adapter()) {
            if (d->handle && a->record->SetPointer)
                ((lvAdapterSetPointerFunction)a->record->SetPointer)(d->handle, kind, image);
            if (d->handle && a->record->ShowHidePointer)
                ((lvAdapterShowHidePointerFunction)a->record->ShowHidePointer)(d->handle, 1);
        } else if (d->window) {
            SetWindowPointer(d->window, (lvPointerImage *)image, kind);
        }
    }
    PointerSetPayload payload = {kind, image};
    NotifyMirrorsOfPointer(d, 6, &payload);
}

// Leaves pointerHidden alone, so ApplyDisplayPointerState can hide the pointer for a full-screen
// style without changing the script's own choice.
void ShowHideDisplayPointer(lvDisplay *d, int shown)
{
    if (DisplayIsOpen(d)) {
        if (const lvDisplayAdapterState *a = Adapter()) {
            if (d->handle && a->record->ShowHidePointer)
                ((lvAdapterShowHidePointerFunction)a->record->ShowHidePointer)(d->handle, shown);
        } else if (d->window) {
            if (shown) ShowWindowPointer(d->window);
            else HideWindowPointer(d->window);
        }
    }
    int32_t flag = shown ? 1 : 0;
    NotifyMirrorsOfPointer(d, 7, &flag);
}

// An explicit hide wins over everything. The hiding style counts only in full screen, so the same
// display in a window shows its pointer.
void ApplyDisplayPointerState(lvDisplay *d)
{
    int fullScreen = d->fullScreen || d->fakeFullScreen || d->mode == DISPMODE_FULLSCREEN;
    if (d->pointerHidden || ((d->styleFlags & DSTYLE_HIDEPOINTER) && fullScreen)) {
        ShowHideDisplayPointer(d, 0);
    } else if (d->pointer) {
        lvPointer *p = (lvPointer *)d->pointer;
        SetDisplayPointer(d, p, p->kind);
    } else {
        ShowHideDisplayPointer(d, 1);
    }
}

int SetPointerOfDisplay(lvObjectId id)
{
    lvPointer *p;
    if (int code = FindPointerById(id, &p)) return code;
    lvDisplay *d = GetCurrentDisplay();
    if (d) {
        d->pointerHidden = 0;
        // The new pointer is recorded and put in force before the sweep below, which may then free
        // the released one it replaces.
        d->pointer = p;
        SetDisplayPointer(d, p, p->kind);
    }
    FreeReleasedPointers();
    return 0;
}

void ShowHideCurrentPointer(int shown)
{
    lvDisplay *d = GetCurrentDisplay();
    if (!d) return;
    // Remembered even while the display is closed, for ApplyDisplayPointerState to use later.
    d->pointerHidden = shown ? 0 : 1;
    ShowHideDisplayPointer(d, shown);
}

int MovePointerOnDisplay(int x, int y)
{
    lvDisplay *d = GetCurrentDisplay();
    if (!d) return 0;
    const lvPointer *p = (const lvPointer *)d->pointer;
    int w = p ? p->width : LV_STANDARD_POINTER_SIZE, h = p ? p->height : LV_STANDARD_POINTER_SIZE;
    x = ResolveSpecialX(x, w, 0, 0.0);
    y = ResolveSpecialY(y, h, 0, 0.0);
    // A scale of zero or less counts as 1.
    double sx = d->scaleX > 0 ? d->scaleX : 1.0, sy = d->scaleY > 0 ? d->scaleY : 1.0;
    // Clamped before the conversion: a product beyond the int range is undefined there.
    auto toWindow = [](double v) {
        // NaN fails both limit comparisons and would reach the cast, so it is caught first.
        if (!(v == v)) return 0;
        if (v > LV_WINDOW_COORDINATE_LIMIT) return LV_WINDOW_COORDINATE_LIMIT;
        if (v < -LV_WINDOW_COORDINATE_LIMIT) return -LV_WINDOW_COORDINATE_LIMIT;
        return (int)v;
    };
    int wx = toWindow(x * sx), wy = toWindow(y * sy);
    // Shown larger at no whole ratio, the truncated product can be a window pixel that
    // still shows the display pixel before (x, y): the next one shows it, and MouseX and
    // MouseY read (x, y) there.
    int backX = 0, backY = 0;
    // With scale 1.5 and no margin, x = 3 gives 4.5, cut to 4. Window pixel 4 lies at 2.67 in
    // display units, still inside pixel 2, so wx becomes 5, which lies at 3.33.
    WindowToDisplayUnits(d, wx + d->marginLeft, wy + d->marginTop, &backX, &backY);
    if (sx > 1 && backX < x && wx < LV_WINDOW_COORDINATE_LIMIT) wx++;
    if (sy > 1 && backY < y && wy < LV_WINDOW_COORDINATE_LIMIT) wy++;
    if (DisplayIsOpen(d)) {
        // The picture starts after the letterbox margins, which mouse positions lose again
        // on their way back: the pointer lands where MouseX and MouseY read (x, y).
        // Mirrors keep positions in the scaled picture.
        int px = toWindow((double)wx + d->marginLeft), py = toWindow((double)wy + d->marginTop);
        if (const lvDisplayAdapterState *a = Adapter()) {
            if (d->handle && a->record->MovePointer)
                ((lvAdapterMovePointerFunction)a->record->MovePointer)(d->handle, px, py);
        } else if (d->window) {
            WarpPointer(d->window, px, py);
        }
    }
    int32_t at[2] = {wx, wy};
    NotifyMirrorsOfPointer(d, 8, at);
    return 0;
}

void PushDisplayPointerId(lvState *L, const lvDisplay *d)
{
    const lvPointer *p = (const lvPointer *)d->pointer;
    // A released pointer may still be on screen, but its identifier is gone, so the script reads
    // -1, as it does when no pointer is set.
    if (p && !p->released) PushObjectId(L, GetObjectIdOf(&p->header));
    else PushNumber(L, -1);
}

void FreeAllPointers(void)
{
    // Displays let go first, so none is left with a freed pointer; then the whole list goes,
    // released entries included.
    for (lvDisplay *d = FirstDisplay(); d; d = (lvDisplay *)d->header.next) d->pointer = nullptr;
    while (pointerList) FreePointerObject(&pointerList);
    ShutdownPointers();
}

lvObjectHeader **PointerListHead(void)
{
    return &pointerList;
}

// lib_icon.cpp - the "icon" library's commands: icons made from brushes, changed entry by
// entry, saved and loaded in the native icon format, and SetTrayIcon, which shows a brush,
// an icon or the application's icon in the tray (the platform's StatusNotifierItem).
// Depends on: ui/icons.h, images/lvbrush.h, formats/lvformats.h, platform/lvplatform_tray.h.
// Limits: script thread only.
#include "ui/icons.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/lverrors.h"
#include "formats/lvformats.h"
#include "images/lvbrush.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_tray.h"
#include "platform/lvplatform_windows.h"
#include "raster/lvimage.h"
#include "runtime/cmdsupport.h"
#include "runtime/container.h"
#include "runtime/errors.h"
#include "runtime/libtable.h"
#include "runtime/libs_core.h"
#include "runtime/lists.h"
#include "runtime/objectuse.h"
#include "runtime/startup.h"
#include "ui/display.h"
#include "ui/lib_clipboard.h"
#include "vm/lvvm.h"

namespace {

// CreateIcon gives this to AddIconObject as the format name of the icons it builds; loaded icons
// carry the name their loader reported instead.
const char kNativeFormat[] = "Lumivarra Icon";

int IntArg(lvState *L, int index, int fallback)
{
    return GetOptionalRangedIntArg(L, index, fallback);
}

// The pens, palette and depth of a palette picture (pens null for a 32-bit one).
// A vector picture also keeps its re-renderable source (one reference).
struct lvEntryPens {
    // One byte per pixel, width times height bytes with no padding between rows, whatever row
    // length the source picture had.
    uint8_t *pens;
    uint32_t *palette;
    // A depth of 0 means there are no pens and the picture is ARGB only; transparentPen is -1 when
    // no pen is transparent.
    int depth, transparentPen;
    lvImageSource *vector;
};

// Releases what the struct holds and puts it back to the empty state, so an error path can run it
// and the caller still reads valid fields (null, null, 0, -1, null) afterwards.
void FreeEntryPens(lvEntryPens *p)
{
    FreeMemory(p->pens);
    FreeMemory(p->palette);
    if (p->vector) ReleaseImageSource(p->vector);
    *p = {nullptr, nullptr, 0, -1, nullptr};
}

// The ARGB words of a brush (a palette brush's transparent pen comes out clear), and for
// a palette brush also a copy of its pens and palette.
int BrushPixels(lvState *L, lvObjectId id, uint32_t **argb, int *width, int *height, lvEntryPens *pens)
{
    *pens = {nullptr, nullptr, 0, -1, nullptr};
    lvBrush *b = nullptr;
    // An unknown brush leaves pens in the empty state set above, so the caller may copy or free
    // its fields without checking the code first.
    if (int code = FindBrushById(L, id, &b, 0)) return code;
    *width = b->width;
    *height = b->height;
    // From here *argb is a buffer that the caller has to free; each later error path in this
    // function frees it and sets it back to null.
    if (int code = ClipboardArgbFromBrush(b, argb)) return code;
    // A vector brush hands on its drawing source as well as the pixels. The reference taken here
    // is given back by FreeEntryPens or by the entry that takes it over.
    if (b->kind == 1 && b->imageSource) {
        pens->vector = RetainImageSource(b->imageSource);
        return 0;
    }
    // Brushes without usable pens end here as a success: the ARGB words are returned and pens
    // keeps depth 0, which callers read as a 32-bit picture.
    if (!b->penBitmap || !b->palette || b->depth < 1 || b->depth > 8) return 0;
    size_t count = (size_t)b->width * b->height;
    // An empty brush still asks for one byte, so a null result can be read as lack of memory and
    // nothing else.
    pens->pens = (uint8_t *)AllocMemory(count ? count : 1, 0);
    pens->palette = (uint32_t *)AllocMemory(256 * 4, 0);
    lvBitMapLock lock = {};
    int code = pens->pens && pens->palette ? 0 : ERR_MEM;
    // The lock is tried only when both buffers exist, and it is released inside the next block, so
    // no path leaves the bitmap locked.
    if (!code && !LockBitmapHandle(b->penBitmap, LOCK_READONLY, &lock)) code = ERR_MEM;
    if (!code) {
        // The copy below reads one byte per pen and the brush's full width and height, so a bitmap
        // of another pixel size or a smaller one is refused. A larger bitmap is fine; the extra is
        // ignored.
        if (lock.bytesPerPixel != 1 || lock.width < b->width || lock.height < b->height) code = ERR_WRONGUSAGE;
        // Rows are copied one by one because the bitmap's rows can be longer than the brush. With
        // width 10 and rowLength 16, row 2 is read from byte 32 and written at byte 20.
        for (int y = 0; !code && y < b->height; y++)
            std::memcpy(pens->pens + (size_t)y * b->width, lock.pixels + (size_t)y * lock.rowLength, b->width);
        UnlockBitmapHandle(&lock);
    }
    // A failure leaves the caller with nothing to free: pens is emptied and *argb is null again.
    if (code) {
        FreeEntryPens(pens);
        FreeMemory(*argb);
        *argb = nullptr;
        return code;
    }
    // All 256 entries are copied whatever the depth, so the entry's palette has the same size for
    // a 1-bit and an 8-bit brush.
    std::memcpy(pens->palette, b->palette, 256 * 4);
    pens->depth = b->depth;
    pens->transparentPen = b->transparentColour;
    return 0;
}

// The ARGB words of an image file loaded through the image loader chain; alpha is forced
// opaque when the picture has no alpha channel. A vector picture is drawn at its own size,
// and with vector given its source is kept there.
int FilePixels(const char *path, const char *loader, const char *adapter, uint32_t **argb, int *width, int *height,
               lvImageSource **vector = nullptr)
{
    // Cleared before anything can fail, so the caller may store the source without looking at the
    // result code.
    if (vector) *vector = nullptr;
    *argb = nullptr;
    lvImageLoadRequest request;
    std::memset(&request, 0, sizeof request);
    request.transparentPen = -1;
    // An empty loader or adapter text is passed as null, so that scripts which leave the option
    // out and scripts which give "" behave alike.
    request.loaderList = loader && *loader ? loader : nullptr;
    request.adapter = adapter && *adapter ? adapter : nullptr;
    lvImageSource *source = nullptr;
    int lineWidth = 0, isVector = 0;
    int code = LoadImageSource(path, &request, &source, width, height, &lineWidth, &isVector);
    // Done before the code is tested, so that the failed and the successful load both give up a
    // palette; this path works with ARGB words only.
    FreeMemory(request.palette);
    if (code) return code;
    // Vector pictures are bounded before they are rendered, since the buffer size follows from the
    // width and height. The source is then either kept for the caller or released, never both.
    if (isVector) {
        if (*width < 1 || *height < 1 || *width > LV_MAX_ICON_SIDE || *height > LV_MAX_ICON_SIDE) code = ERR_WRONGUSAGE;
        else if (!(*argb = RenderIconVector(source, *width, *height))) code = ERR_MEM;
        if (!code && vector) *vector = source;
        else ReleaseImageSource(source);
        return code;
    }
    // These pixels are read while the source is still held and copied into a buffer of our own;
    // the source is released only after the copy.
    const uint32_t *pixels = TakeImageSourcePixels(source);
    // A lineWidth of 0 means the rows follow each other without a gap. Any other value must be at
    // least the width, or each row copy would run into the next row.
    if (!pixels || *width < 1 || *height < 1 || *width > LV_MAX_ICON_SIDE || *height > LV_MAX_ICON_SIDE ||
             (lineWidth && lineWidth < *width))
        code = ERR_WRONGUSAGE;
    else if (!(*argb = (uint32_t *)AllocMemory((size_t)*width * *height * 4, 0)))
        code = ERR_MEM;
    if (!code) {
        // The stride counts pixels, not bytes: with width 30 and lineWidth 32, row 2 starts at
        // pixel 64 of the source and at pixel 60 of the result.
        size_t stride = lineWidth ? (size_t)lineWidth : (size_t)*width;
        for (int y = 0; y < *height; y++) {
            uint32_t *row = *argb + (size_t)y * *width;
            std::memcpy(row, pixels + y * stride, (size_t)*width * 4);
            // Without an alpha channel the top byte carries no meaning and could make the picture
            // invisible, so 0x00112233 becomes 0xFF112233.
            if (!request.hasAlpha)
                for (int x = 0; x < *width; x++) row[x] |= 0xFF000000u;
        }
    }
    ReleaseImageSource(source);
    return code;
}

// A palette picture of an image file: its pens, palette, depth and transparent pen, and
// the ARGB words they give (the transparent pen clear).
int FilePens(const char *path, const char *loader, const char *adapter, uint32_t **argb, int *width, int *height,
             lvEntryPens *pens)
{
    *argb = nullptr;
    lvImageLoadRequest request;
    std::memset(&request, 0, sizeof request);
    request.transparentPen = -1;
    request.loaderList = loader && *loader ? loader : nullptr;
    request.adapter = adapter && *adapter ? adapter : nullptr;
    // These flags ask the loader for pens with a palette in place of ARGB words, which is why the
    // pixels are read as bytes below.
    request.flags = LV_IMGLOAD_PALETTE | LV_IMGLOAD_COPYPALETTE | LV_IMGLOAD_TRANSPEN | LV_IMGLOAD_NOPENOK;
    lvImageSource *source = nullptr;
    int rowLength = 0, isVector = 0;
    int code = LoadImageSource(path, &request, &source, width, height, &rowLength, &isVector);
    // A failed load returns at once without setting the error string here; the file name is added
    // only for the faults that this function finds itself.
    if (code) {
        FreeMemory(request.palette);
        return code;
    }
    const uint8_t *from = isVector ? nullptr : (const uint8_t *)TakeImageSourcePixels(source);
    // The order decides which error the script sees: a vector picture first, then one without a
    // palette of 1 to 8 bits, then bad dimensions.
    if (isVector) code = ERR_ICONVECTOR;
    else if (request.depth < 1 || request.depth > 8 || !request.palette) code = ERR_NOPALETTE;
    else if (!from || *width < 1 || *height < 1 || *width > LV_MAX_ICON_SIDE || *height > LV_MAX_ICON_SIDE ||
             (rowLength && rowLength < *width))
        code = ERR_WRONGUSAGE;
    // The count stays 0 after an error, so no size is ever worked out from dimensions that were
    // refused.
    size_t count = code ? 0 : (size_t)*width * *height;
    // Both buffers are asked for in one condition; if the second fails, the first already sits in
    // pens and is freed by the error block below.
    if (!code && (!(pens->pens = (uint8_t *)AllocMemory(count, 0)) || !(*argb = (uint32_t *)AllocMemory(count * 4, 0))))
        code = ERR_MEM;
    if (!code) {
        size_t stride = rowLength ? (size_t)rowLength : (size_t)*width;
        for (int y = 0; y < *height; y++) std::memcpy(pens->pens + (size_t)y * *width, from + y * stride, *width);
        // The palette moves from the request to pens. Clearing the request's pointer keeps the
        // FreeMemory near the end from freeing a palette that is now in use.
        pens->palette = request.palette;
        request.palette = nullptr;
        pens->depth = request.depth;
        pens->transparentPen = request.transparentPen >= 0 ? request.transparentPen : -1;
        // With transparent pen 3, a pixel of pen 3 becomes 0, and a pixel of pen 5 whose palette
        // word is 0x112233 becomes 0xFF112233. A transparentPen of -1 equals no byte value, so
        // then every pixel comes out opaque.
        for (size_t i = 0; i < count; i++)
            (*argb)[i] = pens->pens[i] == pens->transparentPen ? 0 : (pens->palette[pens->pens[i]] | 0xFF000000u);
    }
    if (code) {
        SetErrorStringArg(path);
        FreeMemory(*argb);
        *argb = nullptr;
        FreeEntryPens(pens);
    }
    FreeMemory(request.palette);
    ReleaseImageSource(source);
    return code;
}

// The pixels of one image field ("image" or "selimage") of an entry table: a brush id
// for type 3, a file name (a linked file's name is mapped) for type 44.
int EntryImagePixels(lvState *L, int index, const char *field, int type, uint32_t **argb, int *width, int *height,
                     int *present, lvEntryPens *pens)
{
    *present = 0;
    *pens = {nullptr, nullptr, 0, -1, nullptr};
    // Brushes are named by id, so the loader, adapter and loadpalette fields have no bearing on
    // this branch.
    if (type == 3) {
        lvObjectId id = {0, nullptr};
        GetFieldObjectId(L, index, field, &id, present);
        // A missing field is not an error here: the result is 0 with *present 0 and *argb left as
        // it was. ReadEntry decides that "image" is required and "selimage" is not.
        return *present ? BrushPixels(L, id, argb, width, height, pens) : 0;
    }
    // Every reader that may raise runs before the name is copied.
    char loader[256] = "", adapter[256] = "";
    GetFieldText(L, index, "loader", loader, sizeof loader - 1);
    GetFieldText(L, index, "adapter", adapter, sizeof adapter - 1);
    int loadPalette = 0;
    GetFieldInt(L, index, "loadpalette", &loadPalette);
    char *path = nullptr;
    GetFieldStringDup(L, index, field, &path, nullptr, LV_FIELD_LINKED, present);
    if (!*present) return 0;
    // The field exists but no copy of its text came back, which is treated as lack of memory.
    if (!path) return ERR_MEM;
    // With loadpalette set the picture must have a palette and vector files are refused; without
    // it the same file is read as ARGB, and a vector source is kept in pens for redrawing.
    int code = loadPalette ? FilePens(path, loader, adapter, argb, width, height, pens)
                           : FilePixels(path, loader, adapter, argb, width, height, &pens->vector);
    FreeMemory(path);
    return code;
}

// Reads one entry table at index into a new entry: brush (3) and file (44) entries of
// 32-bit pictures.
int ReadEntry(lvState *L, int index, const lvIconEntry *existing, lvIconEntry **out)
{
    *out = nullptr;
    // An entry table without a type field is taken as a brush.
    int type = 3, standard = 0;
    GetFieldInt(L, index, "type", &type);
    GetFieldInt(L, index, "standard", &standard);
    // Only an entry that itself asks to be standard is checked, so an icon never gains a second
    // standard entry this way.
    if (standard)
        for (const lvIconEntry *e = existing; e; e = e->next)
            if (e->standard) return ERR_ICONSTANDARD;
    if (type != 3 && type != 44) return ERR_WRONGUSAGE;
    // A raising field reader must not leak the entry being built.
    struct Guard {
        // Every early return below leaves the pointer set, and the destructor then frees the
        // half-built entry with the buffers already moved into it. Only the success path at the
        // end clears it.
        lvIconEntry *entry;
        ~Guard() { FreeIconEntries(entry); }
    } guard = {(lvIconEntry *)AllocMemory(sizeof(lvIconEntry), 1)};
    lvIconEntry *e = guard.entry;
    if (!e) return ERR_MEM;
    int present = 0;
    lvEntryPens pens;
    int code = EntryImagePixels(L, index, "image", type, &e->normal, &e->width, &e->height, &present, &pens);
    // The pens are moved into the entry before the code is looked at. From then on the guard owns
    // them, and an error needs no cleanup of its own.
    e->normalPens = pens.pens;
    e->palette = pens.palette;
    e->paletteDepth = pens.depth;
    e->transparentPen = pens.transparentPen;
    e->vector = pens.vector;
    // The field's absence is reported only when nothing else failed, so a real load error is not
    // hidden behind ERR_MISSINGFIELD.
    if (!code && !present) {
        SetErrorStringArg("Image");
        code = ERR_MISSINGFIELD;
    }
    // A vector picture is the only entry of its icon.
    if (!code && e->vector && existing) code = ERR_ICONVECTOR;
    if (!code && (e->width > LV_MAX_ICON_SIDE || e->height > LV_MAX_ICON_SIDE)) code = ERR_WRONGUSAGE;
    // Size and depth together must be unique within an icon: two 32x32 entries are accepted when
    // their depths differ and refused with ERR_ICONSIZE when they are equal.
    for (const lvIconEntry *x = existing; !code && x; x = x->next)
        if (x->width == e->width && x->height == e->height && IconEntryDepth(x) == IconEntryDepth(e))
            code = ERR_ICONSIZE;
    // The other half of the vector rule: once an icon holds a vector entry, no further entry of
    // either sort can join it.
    for (const lvIconEntry *x = existing; !code && x; x = x->next)
        if (x->vector) code = ERR_ICONVECTOR;
    if (!code) {
        int w = 0, h = 0;
        // The selected image is read with the same type, loader and adapter as the normal one,
        // because both come from the same entry table.
        code = EntryImagePixels(L, index, "selimage", type, &e->selected, &w, &h, &present, &pens);
        // The selected image keeps its own pens; the entry's palette is the normal image's.
        e->selectedPens = pens.pens;
        e->selectedVector = pens.vector;
        FreeMemory(pens.palette);
        // The double negation compares presence, not pointers: both images must be vector or both
        // raster, besides having the same width and height.
        if (!code && present && (w != e->width || h != e->height || !e->vector != !e->selectedVector))
            code = ERR_ICONPARMS;
    }
    if (code) return code;
    // A vector entry is alone in its icon, so it is marked standard even when the table does not
    // ask for it.
    e->standard = standard != 0 || e->vector;
    guard.entry = nullptr;
    *out = e;
    return 0;
}

// CreateIcon(id or Nil, {entry, ...}) -> handle for Nil.
int CmdCreateIcon(lvState *L)
{
    CheckArgCount(L, 2, 2, 8, 0);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 1, &isNil);
    CheckTableArg(L, 2);
    lvIconEntry *list = nullptr;
    int top = GetStackTop(L);
    // Entries are read from index 0 up to the first nil, so {a, b} gives two entries and stops at
    // index 2. A table with nothing at index 0 is refused.
    for (int i = 0;; i++) {
        GetTableItemRaw(L, 2, i);
        int t = GetValueType(L, -1);
        if (t == LV_TNIL) {
            SetStackTop(L, top);
            if (i == 0) return ERR_WRONGUSAGE;
            break;
        }
        if (t != LV_TTABLE) {
            SetStackTop(L, top);
            // A value that is neither table nor nil ends the command, and the entries read so far
            // are freed because no icon owns them yet.
            FreeIconEntries(list);
            return ERR_TABLEORNIL;
        }
        lvIconEntry *e = nullptr;
        // The entry's table is passed by its absolute stack position, so the values that ReadEntry
        // pushes do not shift it. Handing over the list so far lets ReadEntry check size, depth
        // and standard mark against it.
        int code = ReadEntry(L, GetStackTop(L), list, &e);
        SetStackTop(L, top);
        if (code) {
            FreeIconEntries(list);
            return code;
        }
        InsertIconEntry(&list, e);
    }
    // The icon of that number goes once the new one is read whole, and not while a
    // command below this one works on it.
    if (!isNil)
        if (int code = FreeIconById(lvObjectId{number, nullptr}, 0)) {
            FreeIconEntries(list);
            return code;
        }
    lvIcon *icon = nullptr;
    // After this call the list is not freed here, even on an error, and AddLoadedIcon does the
    // same with its entries: AddIconObject is responsible for the list from here on.
    if (int code = AddIconObject(number, isNil != 0, list, kNativeFormat, &icon)) return code;
    if (!isNil) return 0;
    PushObjectId(L, GetObjectIdOf(&icon->header));
    // Commands return the number of values they pushed or an error code in the same int, so 1
    // means that the handle is on the stack and 0 means success without a result.
    return 1;
}

int CmdFreeIcon(lvState *L)
{
    // The flag 1 differs from the 0 that CreateIcon and LoadIcon pass when they clear a number
    // that may not be in use.
    CheckArgCount(L, 1, 1, 0, 0);
    return FreeIconById(GetObjectIdArg(L, 1), 1);
}

// An icon a command changes in place: not while a command below this one works on it.
int FindIconForChange(lvObjectId id, lvIcon **out)
{
    // The lookup has to succeed first, since the check below reads the header of the icon that was
    // found.
    if (int code = FindIconById(id, out)) return code;
    return CheckObjectFree(&(*out)->header);
}

int CmdAddIconImage(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvIcon *icon;
    if (int code = FindIconForChange(GetObjectIdArg(L, 1), &icon)) return code;
    CheckTableArg(L, 2);
    lvIconEntry *e = nullptr;
    // The icon's own entries are passed as the existing ones, so a new image meets the same
    // uniqueness, standard and vector rules as in CreateIcon. The icon is untouched when this
    // fails.
    if (int code = ReadEntry(L, 2, icon->entries, &e)) return code;
    // The script gets back what InsertIconEntry returns for the new entry.
    PushNumber(L, InsertIconEntry(&icon->entries, e));
    return 1;
}

// Finds the pointer that leads to the entry at a position counted from 1: the list head for
// position 1, the previous entry's next field otherwise. Handing out the link lets RemoveIconImage
// unhook an entry without a second search.
lvIconEntry **EntryLink(lvIcon *icon, int position)
{
    lvIconEntry **p = &icon->entries;
    for (int i = 1; *p && i < position; i++) p = &(*p)->next;
    // Both ends are covered here. For position 0 or below the loop does not run and the test
    // fails; for position 3 in a list of two, p has reached the null end.
    return position >= 1 && *p ? p : nullptr;
}

int CmdRemoveIconImage(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvIcon *icon;
    if (int code = FindIconForChange(GetObjectIdArg(L, 1), &icon)) return code;
    lvIconEntry **link = EntryLink(icon, IntArg(L, 2, 0));
    if (!link) return ERR_ICONENTRY;
    // The last entry cannot be removed, so an icon is never left without images.
    if (CountIconEntries(icon->entries) == 1) return ERR_WRONGUSAGE;
    lvIconEntry *e = *link;
    *link = e->next;
    // FreeIconEntries frees a whole chain, so the entry is cut off first; otherwise the entries
    // after it, still in the icon, would be freed with it.
    e->next = nullptr;
    FreeIconEntries(e);
    return 0;
}

int CmdSetStandardIconImage(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvIcon *icon;
    if (int code = FindIconForChange(GetObjectIdArg(L, 1), &icon)) return code;
    int position = IntArg(L, 2, 0);
    // Stays null for position 0, which then matches no entry and clears the mark from all of them.
    lvIconEntry *chosen = nullptr;
    if (position != 0) {
        lvIconEntry **link = EntryLink(icon, position);
        if (!link) return ERR_ICONENTRY;
        chosen = *link;
    }
    // One pass both sets the new mark and removes the old one, so at most one entry is standard
    // afterwards.
    for (lvIconEntry *e = icon->entries; e; e = e->next) e->standard = e == chosen;
    return 0;
}

// The "adapter" option and the user tags of an options table at index (both optional).
struct lvFileOptions {
    char adapter[256] = "";
    lvUserTag *userTags = nullptr;
    // The tags are freed when the options go out of scope, so the commands can return from any
    // point without releasing them.
    ~lvFileOptions() { FreeUserTags(userTags, 0); }
};
// Reads the options shared by LoadIcon and SaveIcon. SaveIcon passes a null loader because a
// loader list has no use when saving.
int ReadFileOptions(lvState *L, int index, lvFileOptions *o, char *loader, size_t loaderSize)
{
    // The stack size is tested first, because an argument that was left out has no slot to ask the
    // type of. Missing and nil options both leave the defaults.
    if (GetStackTop(L) < index || GetValueType(L, index) == LV_TNIL) return 0;
    CheckTableArg(L, index);
    if (loader) GetFieldText(L, index, "loader", loader, loaderSize - 1);
    GetFieldText(L, index, "adapter", o->adapter, sizeof o->adapter - 1);
    return ReadUserTags(L, index, nullptr, nullptr, &o->userTags);
}

// SaveIcon(id, file[, format[, options]]): the native format, or a saver plug-in's.
int CmdSaveIcon(lvState *L)
{
    CheckArgCount(L, 2, 4, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    const char *path = CheckStringArg(L, 2, nullptr);
    // Format 0 is the native one and the default; any other number goes to a saver plug-in.
    int format = IntArg(L, 3, 0);
    lvFileOptions options;
    int compression = 1;
    if (int code = ReadFileOptions(L, 4, &options, nullptr, 0)) return code;
    // The compression value reaches only the plug-in saver; the native path below does not use it.
    if (GetStackTop(L) >= 4 && GetValueType(L, 4) == LV_TTABLE) GetFieldInt(L, 4, "compression", &compression);
    lvIcon *icon;
    // A plain lookup is enough here, as saving does not change the icon and so need not wait for
    // other commands that use it.
    if (int code = FindIconById(id, &icon)) return code;
    if (format != 0)
        return SaveIconWithPlugin(icon, path, format, compression, options.adapter, options.userTags);
    // The native picture holds 32-bit raster pixels only.
    for (const lvIconEntry *e = icon->entries; e; e = e->next)
        if (e->paletteDepth || e->vector) return ERR_WRONGUSAGE;
    uint32_t *argb = nullptr;
    int width = 0, height = 0;
    // All entries are laid out in one ARGB picture, which is then written as a PNG file. The
    // buffer belongs to this command and is freed after writing, whether or not that worked.
    if (int code = BuildNativeIconImage(icon->entries, &argb, &width, &height)) return code;
    int code = WritePngImage(path, options.adapter[0] ? options.adapter : nullptr, options.userTags, argb, width,
                             height, nullptr, nullptr, 32, -1, 1);
    FreeMemory(argb);
    return code;
}

// Appends the icon that LoadIconFile found.
int AddLoadedIcon(int number, bool automatic, lvLoadedIcon *loaded, lvIcon **out)
{
    lvIcon *icon = nullptr;
    if (int code = AddIconObject(number, automatic, loaded->entries, loaded->formatName, &icon)) {
        // Only the properties are freed on failure, since the entries were already given to
        // AddIconObject.
        FreeIconProps(&loaded->props);
        return code;
    }
    // The struct is copied with its pointers, so the default tool and tool types now belong to the
    // icon and must not be freed through loaded any more.
    icon->props = loaded->props;
    std::snprintf(icon->loaderName, sizeof icon->loaderName, "%s", loaded->loaderName);
    *out = icon;
    return 0;
}

// LoadIcon(id or Nil, file[, options]) -> handle for Nil.
int CmdLoadIcon(lvState *L)
{
    CheckArgCount(L, 2, 3, 8, 0);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 1, &isNil);
    // A file linked into the applet is read from the applet (the name lives in a shared
    // buffer, so it is copied first).
    char path[4096];
    std::snprintf(path, sizeof path, "%s", GetLinkedFileArg(L, 2, 0, nullptr));
    lvFileOptions options;
    char loader[256] = "";
    if (int code = ReadFileOptions(L, 3, &options, loader, sizeof loader)) return code;
    // The number is cleared before the file is read, so after a failed load no icon has that
    // number. CreateIcon works the other way round and reads its entries first.
    if (!isNil)
        if (int code = FreeIconById(lvObjectId{number, nullptr}, 0)) return code;
    lvLoadedIcon loaded;
    // The options' tags stay alive until the command returns, so they outlast this call.
    if (int code = LoadIconFile(loader, options.userTags, path, options.adapter, &loaded)) return code;
    lvIcon *icon = nullptr;
    if (int code = AddLoadedIcon(number, isNil != 0, &loaded, &icon)) return code;
    if (!isNil) return 0;
    PushObjectId(L, GetObjectIdOf(&icon->header));
    return 1;
}

// SetTrayIcon(id[, tooltip[, type]]): a brush (3), an icon (59), DEFAULTICON (-2) or -1 to
// remove the tray icon.
int CmdSetTrayIcon(lvState *L)
{
    CheckArgCount(L, 1, 3, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    size_t tipLength = 0;
    const char *tooltip = nullptr;
    if (GetStackTop(L) >= 2 && GetValueType(L, 2) != LV_TNIL) tooltip = CheckStringArg(L, 2, &tipLength);
    int type = IntArg(L, 3, 3);
    // The tooltip may have at most 127 bytes, which leaves room for the closing zero in 128.
    if (tooltip && tipLength >= 128) return ERR_WRONGUSAGE;
    double scale = WindowOps()->GetSystemScale();
    // Written as a negated comparison so that a value which is not a number also falls back to
    // 1.0, as do zero, negative scales and those above 64.
    if (!(scale > 0) || scale > 64) scale = 1.0;
    uint32_t *pixels = nullptr;
    int width = 0, height = 0;
    // Pixels stay null on this path, and null is what tells both the adapter and the platform call
    // below to remove the icon. Asking for removal while nothing is shown is an error.
    if (!id.handle && id.number == -1) {
        if (!TrayIconShown()) return ERR_WRONGUSAGE;
    } else if (!id.handle && id.number == -2) {
        // The application's images: the one nearest to 16 pixels at the display's scale.
        lvIconImageNode *list = GetApplicationIconImages(), *best = nullptr;
        if (!list) return ERR_MEM;
        // At scale 1.5 this gives 24. Images 16, 32 and 48 wide are then 8, 8 and 24 away, and
        // since a tie does not replace the earlier one, the 16-pixel image is used.
        int wanted = (int)(16 * scale);
        for (lvIconImageNode *n = list; n; n = n->next) {
            int d = n->width > wanted ? n->width - wanted : wanted - n->width;
            if (!best || d < (best->width > wanted ? best->width - wanted : wanted - best->width)) best = n;
        }
        width = best->width;
        height = best->height;
        // The chosen image belongs to the list, so its pixels are copied before the list is freed.
        // The allocation is tested after that, which frees the list on both outcomes.
        pixels = (uint32_t *)AllocMemory((size_t)width * height * 4, 0);
        if (pixels) std::memcpy(pixels, best->pixels, (size_t)width * height * 4);
        FreeIconImages(list);
        if (!pixels) return ERR_MEM;
    } else if (type == 3) {
        // The tray needs only the ARGB words, so pens, palette and vector reference are given up
        // at once, also when the brush could not be read.
        lvEntryPens pens;
        int code = BrushPixels(L, id, &pixels, &width, &height, &pens);
        FreeEntryPens(&pens);
        if (code) return code;
    } else if (type == LV_TYPE_ICON) {
        lvIcon *icon;
        if (int code = FindIconById(id, &icon)) return code;
        lvIconImageNode *image = GetIconImageForSize(icon, &scale, LVP_ICONSCALE_NEAREST);
        if (!image) return ERR_MEM;
        width = image->width;
        height = image->height;
        pixels = (uint32_t *)image->pixels;
        // The buffer is taken over rather than copied; clearing the field keeps FreeIconImage from
        // freeing the pixels still to be shown.
        image->pixels = nullptr;
        FreeIconImage(image);
    } else {
        return ERR_WRONGUSAGE;
    }
    int code;
    const lvDisplayAdapterState *a = GetDisplayAdapter();
    // An installed display adapter takes over the tray completely: if it has no tray support the
    // command fails and does not fall back to the platform's tray.
    if (a && a->record) {
        lvDisplay *d = PeekCurrentDisplay();
        if (!(a->flags & LVP_ADAPTER_TRAYICON) || !a->record->SetTrayIcon) {
            code = ERR_DISPLAYADAPTERSUPPORT;
        } else {
            // Without a tooltip the adapter gets tags + 1, which points at the closing {0, 0}, and
            // so sees an empty list instead of a null text.
            lvPluginTag tags[] = {{LVP_TRAYICON_TOOLTIP, (intptr_t)tooltip}, {0, 0}};
            code = ((lvAdapterSetTrayIconFunction)a->record->SetTrayIcon)(d ? d->handle : nullptr, pixels, width,
                                                                          height, tooltip ? tags : tags + 1)
                       ? 0
                       : ERR_TRAYICON;
            // The adapter's icon counts as shown from now on, until it is removed.
            if (!code) NoteAdapterTrayIcon(pixels != nullptr);
        }
    } else {
        // The item is named after the applet, not the runtime.
        const lvAppletRecord *applet = GetAppletRecord(L);
        SetTrayItemNames(applet ? applet->title : nullptr, applet ? applet->identifier : nullptr);
        code = ShowTrayIcon(pixels, width, height, tooltip);
    }
    // Reached by both the adapter and the platform path, so whoever shows the icon must not keep a
    // pointer to these pixels after its call returns.
    FreeMemory(pixels);
    return code;
}

// GetIconProperties(id) -> table.
int CmdGetIconProperties(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    // A string in place of an icon id is refused before the id is read.
    if (GetValueType(L, 1) == LV_TSTRING) return ERR_UNSUPPORTEDFEAT;
    lvIcon *icon;
    if (int code = FindIconById(GetObjectIdArg(L, 1), &icon)) return code;
    const lvIconProps &p = icon->props;
    PushNewTable(L);
    SetFieldInt(L, "type", p.type);
    SetFieldInt(L, "viewmode", p.viewmode);
    SetFieldInt(L, "viewall", p.viewall);
    SetFieldInt(L, "iconx", p.iconx);
    SetFieldInt(L, "icony", p.icony);
    SetFieldInt(L, "drawerx", p.drawerx);
    SetFieldInt(L, "drawery", p.drawery);
    SetFieldInt(L, "drawerwidth", p.drawerwidth);
    SetFieldInt(L, "drawerheight", p.drawerheight);
    SetFieldInt(L, "stacksize", p.stacksize);
    // The default tool is reported only for type 4 (AMIGAICON_PROJECT); for other types the field
    // is an empty string even if the icon holds one.
    SetFieldString(L, "defaulttool", p.type == 4 && p.defaultTool ? p.defaultTool : "");
    PushString(L, "tooltypes");
    PushNewTable(L);
    // Counts the tool types that parsed, separately from i, so the table has no gaps. If the
    // second of three cannot be parsed, "tooltypes" has items 0 and 1 while "rawtooltypes" below
    // still has 0 to 2.
    int parsed = 0;
    for (int i = 0; i < p.toolTypeCount; i++) {
        lvToolType t;
        if (!ParseToolType(p.toolTypes[i], &t)) continue;
        PushNewTable(L);
        SetFieldString(L, "key", t.key);
        SetFieldString(L, "value", t.value);
        SetFieldInt(L, "enabled", t.enabled);
        SetTableItemRaw(L, -2, parsed++);
    }
    // The key was pushed before its table, so the result table is third from the top here. The two
    // lists below are attached in the same way.
    SetTableValue(L, -3);
    PushString(L, "rawtooltypes");
    PushNewTable(L);
    for (int i = 0; i < p.toolTypeCount; i++) {
        PushString(L, p.toolTypes[i]);
        SetTableItemRaw(L, -2, i);
    }
    SetTableValue(L, -3);
    PushString(L, "images");
    PushNewTable(L);
    int i = 0;
    for (const lvIconEntry *e = icon->entries; e; e = e->next) {
        PushNewTable(L);
        SetFieldInt(L, "width", e->width);
        SetFieldInt(L, "height", e->height);
        SetFieldInt(L, "standard", e->standard);
        // An entry counts as two frames when it has a selected image and as one otherwise, the
        // same rule as the attribute ATTRNUMFRAMES.
        SetFieldInt(L, "frames", e->selected ? 2 : 1);
        SetTableItemRaw(L, -2, i++);
    }
    SetTableValue(L, -3);
    return 1;
}

// The count has to be the one the array was allocated with, as every slot up to it is freed before
// the array itself.
void FreeTextList(char **list, int count)
{
    for (int i = 0; i < count; i++) FreeMemory(list[i]);
    FreeMemory(list);
}

// Reads a list field of SetIconProperties into texts: with build set, from tool-type
// tables ({key, value, enabled}), else from strings stored as they are. The list is
// bounded before anything is allocated; nothing raises, so nothing leaks.
int ReadToolTypeList(lvState *L, int table, const char *field, int build, char ***out, int *count)
{
    *out = nullptr;
    *count = 0;
    int top = GetStackTop(L);
    int type = PushFieldValue(L, table, field);
    // A missing field is a success with a null list. The caller tests for the field separately,
    // because an empty table gives the same null list and count.
    if (type == LV_TNIL) {
        SetStackTop(L, top);
        return 0;
    }
    if (type != LV_TTABLE) {
        SetStackTop(L, top);
        SetErrorStringArg(field);
        return ERR_TABEXPECTED2;
    }
    int list = GetStackTop(L), n = 0;
    // The first pass only counts. Tool-type tables end at the first item that is not a table; raw
    // strings end at nil, so a wrong item among them is counted here and reported by the second
    // pass.
    for (;; n++) {
        GetTableItemRaw(L, list, n);
        int t = GetValueType(L, -1);
        SetStackTop(L, list);
        if (build ? t != LV_TTABLE : t == LV_TNIL) break;
        if (n >= LV_MAX_TOOLTYPES) {
            SetStackTop(L, top);
            return ERR_INTERNAL;
        }
    }
    // The array must start out cleared, because an error frees all n slots, including those the
    // loop has not filled. An empty table needs no array at all.
    char **texts = n ? (char **)AllocMemory(sizeof(char *) * n, 1) : nullptr;
    if (n && !texts) {
        SetStackTop(L, top);
        return ERR_MEM;
    }
    int code = 0;
    for (int i = 0; i < n && !code; i++) {
        GetTableItemRaw(L, list, i);
        int item = GetStackTop(L);
        if (!build) {
            if (GetValueType(L, item) != LV_TSTRING) {
                code = ERR_STRINGEXPECTED;
            } else {
                size_t length = ValueStringLength(L, item);
                // One byte more than the length, so that the copy takes the closing zero along.
                texts[i] = (char *)AllocMemory(length + 1, 0);
                if (!texts[i]) code = ERR_MEM;
                else std::memcpy(texts[i], ValueToString(L, item), length + 1);
            }
        } else if (PushFieldValue(L, item, "key") != LV_TSTRING) {
            code = ERR_STRINGEXPECTED;
        } else {
            const char *key = ValueToString(L, -1);
            size_t keyLength = ValueStringLength(L, -1);
            const char *value = nullptr;
            size_t valueLength = 0;
            // The value may be a string or a number, which is used in its text form. With any
            // other type, or none, value stays null and the tool type is built from the key alone.
            if (PushFieldValue(L, item, "value") == LV_TSTRING || GetValueType(L, -1) == LV_TNUMBER) {
                value = ValueToString(L, -1);
                valueLength = ValueStringLength(L, -1);
            }
            int enabled = 1;
            // Only the number 0 disables a tool type; a missing or non-numeric field leaves it
            // enabled.
            if (PushFieldValue(L, item, "enabled") == LV_TNUMBER && ValueToNumber(L, -1) == 0)
                enabled = 0;
            code = BuildToolType(key, keyLength, value, valueLength, enabled, &texts[i]);
        }
        // Key and value point into strings held on the stack, so the stack is cut back only after
        // BuildToolType has run.
        SetStackTop(L, list);
    }
    SetStackTop(L, top);
    if (code) {
        FreeTextList(texts, n);
        return code;
    }
    *out = texts;
    *count = n;
    return 0;
}

// SetIconProperties(id, table): the new values take effect only when every one is valid.
int CmdSetIconProperties(lvState *L)
{
    CheckArgCount(L, 2, 4, 0, 0);
    if (GetValueType(L, 1) == LV_TSTRING) return ERR_UNSUPPORTEDFEAT;
    lvIcon *icon;
    if (int code = FindIconForChange(GetObjectIdArg(L, 1), &icon)) return code;
    CheckTableArg(L, 2);
    // All changes go into this copy, whose pointers are still the icon's own. An early return
    // simply drops the copy and must free nothing through it.
    lvIconProps p = icon->props;
    int present = 0;
    // A given type must lie in 1 to 7; a bad value returns here before anything is allocated or
    // the icon is touched.
    if (GetFieldInt(L, 2, "type", &p.type, &present) && (p.type < 1 || p.type > 7)) return ERR_WRONGUSAGE;
    if (GetFieldInt(L, 2, "viewmode", &p.viewmode, &present) && (p.viewmode < 1 || p.viewmode > 5))
        return ERR_WRONGUSAGE;
    GetFieldInt(L, 2, "viewall", &p.viewall);
    GetFieldInt(L, 2, "iconx", &p.iconx);
    GetFieldInt(L, 2, "icony", &p.icony);
    GetFieldInt(L, 2, "drawerx", &p.drawerx);
    GetFieldInt(L, 2, "drawery", &p.drawery);
    GetFieldInt(L, 2, "drawerwidth", &p.drawerwidth);
    GetFieldInt(L, 2, "drawerheight", &p.drawerheight);
    GetFieldInt(L, 2, "stacksize", &p.stacksize);
    char **built = nullptr, **raw = nullptr;
    int builtCount = 0, rawCount = 0, hasBuilt = 0, hasRaw = 0;
    int code = ReadToolTypeList(L, 2, "tooltypes", 1, &built, &builtCount);
    // Presence is recorded apart from the count: an empty table is present with 0 items and clears
    // the icon's list, whereas a missing field keeps it.
    hasBuilt = !code && PushFieldValue(L, 2, "tooltypes") != LV_TNIL;
    SetStackTop(L, 2);
    if (!code) code = ReadToolTypeList(L, 2, "rawtooltypes", 0, &raw, &rawCount);
    hasRaw = !code && PushFieldValue(L, 2, "rawtooltypes") != LV_TNIL;
    SetStackTop(L, 2);
    char *tool = nullptr;
    int toolPresent = 0;
    if (!code && PushFieldValue(L, 2, "defaulttool") != LV_TNIL) {
        toolPresent = 1;
        size_t length = ValueStringLength(L, -1);
        const char *text = ValueToString(L, -1);
        if (!text) code = ERR_STRINGEXPECTED;
        else if (!(tool = (char *)AllocMemory(length + 1, 0))) code = ERR_MEM;
        else std::memcpy(tool, text, length + 1);
    }
    SetStackTop(L, 2);
    // The last point at which the command can fail. The icon still has its old values, and only
    // the newly made texts are freed.
    if (code) {
        FreeTextList(built, builtCount);
        FreeTextList(raw, rawCount);
        FreeMemory(tool);
        return code;
    }
    if (toolPresent) {
        // From here until the struct is copied back, the icon's own fields hold pointers to freed
        // memory, so no return or call that uses the icon may come in between.
        FreeMemory(icon->props.defaultTool);
        p.defaultTool = tool;
    }
    // "rawtooltypes" is read after "tooltypes", so it wins when both are given.
    if (hasBuilt && hasRaw) FreeTextList(built, builtCount);
    if (hasBuilt || hasRaw) {
        // The old list is freed only when a new one replaces it; otherwise the copy still points
        // to it and the icon keeps it.
        FreeTextList(icon->props.toolTypes, icon->props.toolTypeCount);
        p.toolTypes = hasRaw ? raw : built;
        p.toolTypeCount = hasRaw ? rawCount : builtCount;
    }
    icon->props = p;
    return 0;
}

// Answers attribute queries for icons and is handed to RegisterObjectType when the library opens.
// It returns 1 with a value pushed, or an error code.
int GetIconAttribute(lvState *L, int attribute, lvObjectId id)
{
    lvIcon *icon;
    if (int code = FindIconById(id, &icon)) return code;
    switch (attribute) {
    case 19: PushString(L, icon->formatName); return 1;
    // Icons without a stored loader name, such as those made by CreateIcon, report "inbuilt".
    case 91: PushString(L, icon->loaderName[0] ? icon->loaderName : "inbuilt"); return 1;
    case 98: PushNumber(L, CountIconEntries(icon->entries)); return 1;
    case 99: {
        // The result is counted from 1, and 0 means that no entry is standard, so it can be passed
        // straight back to SetStandardIconImage.
        int position = 0, i = 1;
        for (const lvIconEntry *e = icon->entries; e; e = e->next, i++)
            if (e->standard) position = i;
        PushNumber(L, position);
        return 1;
    }
    case 0: case 1: case 11: case 103: case 104: case 105: {
        // The fourth argument picks the entry, counted from 1, with the first as default.
        lvIconEntry **link = EntryLink(icon, IntArg(L, 4, 1));
        if (!link) return ERR_ICONENTRY;
        const lvIconEntry *e = *link;
        // For depth, palette and transparent pen, a nonzero fifth argument asks about the selected
        // image, which is an error if the entry has none. Otherwise both images give the same
        // answer, as the entry stores these values once.
        if ((attribute >= 103) && IntArg(L, 5, 0) && !e->selected) return ERR_WRONGUSAGE;
        switch (attribute) {
        case 0: PushNumber(L, e->width); return 1;
        case 1: PushNumber(L, e->height); return 1;
        case 11: PushNumber(L, e->selected ? 2 : 1); return 1;
        case 103: PushNumber(L, IconEntryDepth(e)); return 1;
        case 104:
            PushNewTable(L);
            // A 32-bit entry gives an empty table. With depth 4 the table has 16 colours at
            // indices 0 to 15.
            if (e->paletteDepth && e->palette)
                for (int i = 0; i < (1 << e->paletteDepth); i++) {
                    // The top byte is masked off so that scripts get a plain RGB colour:
                    // 0xFF112233 is returned as 0x112233.
                    PushNumber(L, e->palette[i] & 0xFFFFFF);
                    SetTableItemRaw(L, -2, i);
                }
            return 1;
        // Reached only for 105, since the outer case list lets no other number through.
        default: PushNumber(L, e->paletteDepth ? e->transparentPen : -1); return 1;
        }
    }
    default: return ERR_UNKNOWNATTR;
    }
}

// The names scripts call, ended by a row of nulls. Commands without an implementation here stay in
// the table, so that calling them gives the answer of UnsupportedCommand instead of a missing
// name.
const lvCommandEntry IconCommands[] = {
    {"CreateIcon", CmdCreateIcon},
    {"FreeIcon", CmdFreeIcon},
    {"LoadIcon", CmdLoadIcon},
    {"SaveIcon", CmdSaveIcon},
    {"AddIconImage", CmdAddIconImage},
    {"RemoveIconImage", CmdRemoveIconImage},
    {"SetStandardIconImage", CmdSetStandardIconImage},
    {"GetIconProperties", CmdGetIconProperties},
    {"SetIconProperties", CmdSetIconProperties},
    {"SetTrayIcon", CmdSetTrayIcon},
    {"SetWBIcon", UnsupportedCommand},
    {"ChangeApplicationIcon", UnsupportedCommand},
    {nullptr, nullptr},
};

// The ATTR numbers must match the cases in GetIconAttribute, ICON (59) the object type that
// SetTrayIcon accepts, and DEFAULTICON (-2) the id it tests for. The row of nulls ends the table.
const lvConstantEntry IconConstants[] = {
    {"ICON", nullptr, 59},          {"ATTRWIDTH", nullptr, 0},         {"ATTRHEIGHT", nullptr, 1},
    {"ATTRNUMFRAMES", nullptr, 11}, {"ATTRDEPTH", nullptr, 103},       {"ATTRPALETTE", nullptr, 104},
    {"ATTRTRANSPARENTPEN", nullptr, 105}, {"ATTRSTANDARD", nullptr, 99}, {"ATTRNUMENTRIES", nullptr, 98},
    {"ATTRLOADER", nullptr, 91},    {"ATTRFORMAT", nullptr, 19},       {"ICNFMT_LUMIVARRA", nullptr, 0},
    {"AMIGAICON_NONE", nullptr, 0}, {"AMIGAICON_DISK", nullptr, 1},    {"AMIGAICON_DRAWER", nullptr, 2},
    {"AMIGAICON_TOOL", nullptr, 3}, {"AMIGAICON_PROJECT", nullptr, 4}, {"AMIGAICON_GARBAGE", nullptr, 5},
    {"AMIGAICON_DEVICE", nullptr, 6}, {"AMIGAICON_KICKSTART", nullptr, 7},
    {"AMIGAICON_NONE", "::none", 0}, {"AMIGAICON_SHOW", "::show", 0},   {"AMIGAICON_HIDE", "::hide", 0},
    {"AMIGAICON_SETTITLE", "::title", 0}, {"AMIGAICON_SETPOSITION", "::setpos", 0},
    {"DEFAULTICON", nullptr, -2},   {"VIEWMODE_NONE", nullptr, 0},     {"VIEWMODE_ICONS", nullptr, 1},
    {"VIEWMODE_NAME", nullptr, 2},  {"VIEWMODE_DATE", nullptr, 3},     {"VIEWMODE_SIZE", nullptr, 4},
    {"VIEWMODE_TYPE", nullptr, 5},  {nullptr, nullptr, 0},
};

// A click on the tray icon is a tray event of the first display.
void TrayActivated(int, int)
{
    lvAdapterEvent event = {};
    PostAdapterEventMain(LVP_EVENT_TRAYICON, &event);
}

}  // namespace

const lvConstantEntry *GetIconConstants(void) { return IconConstants; }

namespace {

// The name an object linked into the applet is loaded by: the name of its data inside the
// applet when it is stored there, else its file name.
bool LinkedObjectFileName(const lvLinkedObject *o, char *buffer, size_t size)
{
    // Returns false only when the data is stored in the applet and either there is no container or
    // the name cannot be made, for example in too small a buffer.
    const lvAppletContainer *container = GetStartupContainer();
    if (o->dataSize) return container && MakeLinkedObjectName(container, o, buffer, size);
    std::snprintf(buffer, size, "%s", o->name ? o->name : "");
    return true;
}

// The pictures of a linked icon file (the first object of kind 17) for the slots: the
// entry of each slot's size with 32-bit pixels, its normal image for slots 0..9 and its
// selected image for 10..19. The slots' own file names give way to it.
int TakeLinkedIconFile(lvAppletRecord *record, lvIconEntry **entries, const uint32_t *pixels[LV_APPICON_SLOTS],
                       int standard[LV_APPICON_SLOTS])
{
    const lvLinkedObject *o = record->linkedObjects;
    while (o && o->type != 17) o = o->next;
    // Without a linked icon file the slots stay as they are and their own file names are used.
    if (!o) return 0;
    char name[1024];
    if (!LinkedObjectFileName(o, name, sizeof name)) return ERR_STACK;
    lvLoadedIcon loaded;
    if (int code = LoadIconFile(nullptr, nullptr, name, nullptr, &loaded)) return code;
    // Only the pictures are wanted. The entries are kept, because the pixel pointers set below
    // lead into them; the caller frees them once it has copied the pixels.
    FreeIconProps(&loaded.props);
    *entries = loaded.entries;
    for (int i = 0; i < LV_APPICON_SLOTS; i++) {
        lvAppIconSlot &slot = record->icons[i];
        // Done for every slot, also for those the icon file has no picture for; such a slot then
        // has neither a name nor pixels and is skipped later.
        FreeMemory(slot.fileName);
        slot.fileName = nullptr;
        for (const lvIconEntry *e = loaded.entries; e; e = e->next) {
            if (e->width != slot.width || e->height != slot.height || e->paletteDepth) continue;
            // The selected image can be null. Slot 12 then gets no pixels, even though an entry of
            // its size was found.
            pixels[i] = i < 10 ? e->normal : e->selected;
            standard[i] = e->standard;
            break;
        }
    }
    return 0;
}

}  // namespace

// Builds the application's icon images from the applet's slots, gives the normal ones to the
// windows and keeps the full list for later use, for example by SetTrayIcon. Pixels come from a
// linked icon file if there is one, otherwise from each slot's file.
int ApplyApplicationIcons(lvState *, lvAppletRecord *record)
{
    lvIconEntry *linked = nullptr;
    const uint32_t *slotPixels[LV_APPICON_SLOTS] = {};
    int slotStandard[LV_APPICON_SLOTS] = {};
    int code = TakeLinkedIconFile(record, &linked, slotPixels, slotStandard);
    // The tail always points at the link to fill next, so the list keeps the order of the slots
    // without being walked for each new node.
    lvIconImageNode *list = nullptr, **tail = &list;
    for (int i = 0; i < LV_APPICON_SLOTS && !code; i++) {
        const lvAppIconSlot &slot = record->icons[i];
        if (!slot.fileName && !slotPixels[i]) continue;
        lvIconImageNode *n = (lvIconImageNode *)AllocMemory(sizeof *n, 1);
        if (!n) {
            code = ERR_MEM;
            break;
        }
        *tail = n;
        // The node joins the list before its pixels exist, so a later failure needs no separate
        // cleanup: FreeIconImages frees it with the others.
        tail = &n->next;
        n->transparentPen = -1;
        n->depth = 32;
        n->flags = LVP_ICONIMAGE_OWNPALETTE | ((slot.isDefault || slotStandard[i]) ? LVP_ICONIMAGE_STANDARD : 0) |
                   (i >= 10 ? LVP_ICONIMAGE_SELECTED : 0);
        // The pixels are copied because the linked entries are freed right after the loop. If
        // there is no memory, the code set here ends the loop at its next test.
        if (slotPixels[i]) {
            n->width = slot.width;
            n->height = slot.height;
            if (!(n->pixels = AllocMemory((size_t)slot.width * slot.height * 4, 0))) code = ERR_MEM;
            else std::memcpy(n->pixels, slotPixels[i], (size_t)slot.width * slot.height * 4);
            continue;
        }
        int width = 0, height = 0;
        uint32_t *pixels = nullptr;
        code = FilePixels(slot.fileName, nullptr, nullptr, &pixels, &width, &height);
        n->pixels = pixels;
        n->width = width;
        n->height = height;
        // A file must have exactly its slot's size, nothing is scaled. A 32x32 picture in a 24x24
        // slot fails with ERR_ICONDIMS and "24x24" as the error text.
        if (!code && (width != slot.width || height != slot.height)) {
            char size[32];
            std::snprintf(size, sizeof size, "%dx%d", slot.width, slot.height);
            SetErrorStringArg(size);
            code = ERR_ICONDIMS;
        }
    }
    // Runs after success and failure alike; every slot that used the linked pixels has its own
    // copy by now.
    FreeIconEntries(linked);
    // The windows show the normal images; the list keeps them all.
    lvWindowIconImage images[10];
    int count = 0;
    // After an error the loop starts with null and collects nothing. The images only borrow their
    // pixels from the list.
    for (const lvIconImageNode *n = code ? nullptr : list; n && count < 10; n = n->next)
        if (!(n->flags & LVP_ICONIMAGE_SELECTED)) images[count++] = {(const uint32_t *)n->pixels, n->width, n->height};
    if (!code) code = InstallWindowIcons(images, count);
    if (code) {
        FreeIconImages(list);
        return code;
    }
    // The list is handed over rather than freed; CloseIconLibrary gives it up by setting null.
    SetApplicationIconImages(list);
    return 0;
}

// ---- Stored icons (linked objects of kind 16) -------------------------------------------------

namespace {

struct lvStoredIconFile {
    // The name's offset counts from the start of the applet inside its container. A dataLength of
    // 0 means that the file's data is not stored and only its name is known.
    uint32_t nameOffset, nameLength, dataOffset, dataLength;
};
struct lvStoredIconEntry {
    uint8_t type;      // 3 brush, 44 file
    uint32_t flags;    // 1 selected image follows, 2 standard, 4 loadpalette
    // Index 0 belongs to the normal image and index 1 to the selected one, here and in file.
    uint32_t brush[2];
    lvStoredIconFile file[2];
};
struct lvStoredIcon {
    int count;
    // The array runs past the struct: ReadStoredIconTail allocates room for count entries, so the
    // struct must not be copied by its own size.
    lvStoredIconEntry entries[1];
};
// More entries than any icon can hold sizes for is a broken tail.
const int kMaxStoredEntries = 256;

// Steps over one text, stored as a 16-bit length and that many bytes. A length of 256 or more is
// taken as damaged data.
int SkipStoredText(lvAppletCursor *cursor)
{
    uint16_t length = 0;
    if (int err = ReadAppletBE16(cursor, &length)) return err;
    if (length >= 256) return ERR_READ;
    return SkipAppletBytes(cursor, length);
}

}  // namespace

// Reads entries until a type byte of 0. Each has a type, a flags word and one or two images: a
// brush number, or four words and two texts for a file. The result becomes the object's payload,
// from which CreateStoredIcon later makes the icon.
int ReadStoredIconTail(lvAppletCursor *cursor, lvLinkedObject *object, int, int)
{
    lvStoredIconEntry entries[kMaxStoredEntries];
    int count = 0;
    for (;;) {
        uint8_t type = 0;
        if (int err = ReadAppletByte(cursor, &type)) return err;
        if (type == 0) break;
        // The count is tested before the entry is used, so a 257th entry is refused instead of
        // being written past the array.
        if ((type != 3 && type != 44) || count == kMaxStoredEntries) return ERR_READ;
        lvStoredIconEntry &e = entries[count++];
        std::memset(&e, 0, sizeof e);
        e.type = type;
        if (int err = ReadAppletBE32(cursor, &e.flags)) return err;
        int images = (e.flags & 1) ? 2 : 1;
        for (int k = 0; k < images; k++) {
            if (type == 3) {
                if (int err = ReadAppletBE32(cursor, &e.brush[k])) return err;
                continue;
            }
            lvStoredIconFile &f = e.file[k];
            // The four words are read in the order in which they are stored, so this list must not
            // be rearranged.
            for (uint32_t *w : {&f.nameOffset, &f.nameLength, &f.dataOffset, &f.dataLength})
                if (int err = ReadAppletBE32(cursor, w)) return err;
            // Keeps the name, with its closing zero, within the 1024-byte buffer of
            // PushStoredFileName.
            if (f.nameLength >= 1024) return ERR_READ;
            // The loader and adapter lists are carried but not used by the entry.
            for (int t = 0; t < 2; t++)
                if (int err = SkipStoredText(cursor)) return err;
        }
    }
    // The struct already holds one entry, so three entries add room for two more. With none, the
    // struct's own size is used and nothing is taken off.
    size_t bytes = sizeof(lvStoredIcon) + sizeof(lvStoredIconEntry) * (count ? count - 1 : 0);
    lvStoredIcon *stored = (lvStoredIcon *)AllocMemory(bytes, 1);
    if (!stored) return ERR_MEM;
    stored->count = count;
    if (count) std::memcpy(stored->entries, entries, sizeof(lvStoredIconEntry) * count);
    // Attached only after the whole tail was read, so an object whose tail is broken keeps no
    // partial payload.
    object->payload = stored;
    return 0;
}

namespace {

// Pushes the name an entry's file is loaded by: its data's name inside the applet when the
// data is stored there, else the file name read from the applet.
int PushStoredFileName(lvState *L, const lvLinkedObject *object, const lvStoredIconFile &f)
{
    const lvAppletContainer *container = GetStartupContainer();
    if (!container) return ERR_READ;
    char name[1024] = "";
    if (f.nameLength) {
        // The sum is made in 64 bits because it can pass 32: offset 0xFFFFFFF0 with length 0x20
        // would wrap to 0x10 and seem to fit. The limit is what the container holds after its
        // base.
        if ((uint64_t)f.nameOffset + f.nameLength > container->source.size - container->base) return ERR_READ;
        if (container->source.read(container->source.context, container->base + f.nameOffset, name,
                                   f.nameLength) != f.nameLength)
            return ERR_READ;
        name[f.nameLength] = 0;
    }
    if (f.dataLength) {
        // MakeLinkedObjectName expects a linked object, so a temporary one is filled in for this
        // file. Its name points at the local buffer, so it must not outlive this function.
        lvLinkedObject data;
        std::memset(&data, 0, sizeof data);
        data.name = name;
        data.dataOffset = f.dataOffset;
        data.dataSize = f.dataLength;
        std::snprintf(data.containerPath, sizeof data.containerPath, "%s", object->containerPath);
        char chunk[1024];
        if (!MakeLinkedObjectName(container, &data, chunk, sizeof chunk)) return ERR_STACK;
        PushString(L, chunk);
    } else {
        PushString(L, name);
    }
    return 0;
}

// Creates the icon through "createicon", as a script would, with one entry table per
// stored entry.
int CreateStoredIcon(void *user, lvLinkedObject *object, const char *, int *)
{
    lvState *L = static_cast<lvPreloadRun *>(user)->L;
    const lvStoredIcon *stored = (const lvStoredIcon *)object->payload;
    // Without a payload there is nothing to build, which counts as a read error.
    if (!stored) return ERR_READ;
    int top = GetStackTop(L);
    PushString(L, "createicon");
    GetTableValueRaw(L, LV_GLOBALSINDEX);
    if (GetValueType(L, -1) != LV_TFUNCTION) {
        SetStackTop(L, top);
        SetErrorStringArg("CreateIcon");
        return ERR_UNIMPLCMD;
    }
    // The applet's number for the icon is passed rather than nil, so the command returns no handle
    // and the call below expects no results.
    PushNumber(L, object->identifier);
    PushNewTable(L);
    for (int i = 0; i < stored->count; i++) {
        const lvStoredIconEntry &e = stored->entries[i];
        PushNewTable(L);
        SetFieldInt(L, "type", e.type);
        if (e.flags & 2) SetFieldInt(L, "standard", 1);
        if (e.flags & 4) SetFieldInt(L, "loadpalette", 1);
        for (int k = 0; k < ((e.flags & 1) ? 2 : 1); k++) {
            // Key first, then value: a brush number or a file name goes on top, and
            // SetTableValueRaw puts the pair into the entry table beneath.
            PushString(L, k ? "selimage" : "image");
            if (e.type == 3) {
                PushNumber(L, e.brush[k]);
            } else if (int err = PushStoredFileName(L, object, e.file[k])) {
                // Restoring the old stack top drops the function, the number and the unfinished
                // tables together.
                SetStackTop(L, top);
                return err;
            }
            SetTableValueRaw(L, -3);
        }
        SetTableItemRaw(L, -2, i);
    }
    // The call is protected, so an error raised inside the command comes back as a code and
    // start-up can report it.
    int code = ProtectedCall(L, 2, 0, 0);
    SetStackTop(L, top);
    return code;
}

}  // namespace

// Registers the library with the runtime before any script runs: its opener and constants, its
// closing step, the reader for stored icons and the start-up hooks.
void InstallIconLibrary(void)
{
    SetLibraryRow("icon", OpenIconLibrary, GetIconConstants);
    SetLibraryCloseStep("icons", CloseIconLibrary);
    // The reader and the preload step below must both use kind 16: the one makes the payload that
    // the other casts back to lvStoredIcon.
    SetLinkedTailReader(16, ReadStoredIconTail);
    lvStartupHooks startup = {};
    startup.ApplyAppletIcons = ApplyApplicationIcons;
    startup.preload[16] = CreateStoredIcon;
    SetStartupHooks(&startup);
}

int OpenIconLibrary(lvState *L)
{
    // Each step that can fail returns its code at once; the object type is registered last, after
    // everything its icons rely on is in place.
    if (int code = RegisterCommandTable(L, IconCommands, "icon")) return code;
    lvTrayHooks hooks = {};
    hooks.Activated = TrayActivated;
    SetTrayHooks(&hooks);
    // Starts with no window icons; ApplyApplicationIcons installs the applet's own ones.
    if (int code = InstallWindowIcons(nullptr, 0)) return code;
    InstallIconPluginEntries(1);
    InstallIconPictureSource(1);
    return RegisterObjectType(LV_TYPE_ICON, "Icons", IconListHead(), GetIconAttribute, nullptr, 0);
}

// Plug-ins and the picture source lose their access to icons first, and only then are the icons
// freed, so nothing can ask for an icon that is already gone. The tray item and the window and
// application images follow.
void CloseIconLibrary(lvState *, int)
{
    InstallIconPluginEntries(0);
    InstallIconPictureSource(0);
    FreeAllIcons();
    CloseTrayIcon();
    SetWindowIconImages(nullptr, 0);
    SetApplicationIconImages(nullptr);
}

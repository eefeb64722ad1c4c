// iconimages.cpp - icon images handed out of the icon library: an icon's image list, one
// image at a scale, the application's icon images, the plug-in interface's icon slots, and
// the picture of an entry that ConvertToBrush and GetBrushLink copy.
// Every record here owns its pixels and its palette copy; FreeIconImage frees both.
#include "ui/icons.h"

#include <cmath>
#include <cstring>

#include "base/lverrors.h"
#include "images/lvbrush.h"
#include "raster/lvbitmap.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_windows.h"
#include "runtime/plugin.h"

namespace {

// The application's icon images (LoadApplicationIcons), depth 32.
lvIconImageNode *appImages;

// 2^28 pixels: the largest image handed out (a scale could ask for any size).
const int64_t kMaxScaledPixels = (int64_t)1 << 28;

// An empty range counts as opaque, since no pixel contradicts it.
bool AllOpaque(const uint32_t *pixels, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if ((pixels[i] >> 24) != 0xFF) return false;
    return true;
}

// Makes an unlinked node with uninitialised pixels, which the caller must fill. It starts as
// 32-bit without a transparent pen; EntryImageNode overrides both for pens.
lvIconImageNode *NewNode(int width, int height, size_t bytesPerPixel)
{
    lvIconImageNode *n = (lvIconImageNode *)AllocMemory(sizeof *n, 1);
    if (!n) return nullptr;
    // The extra byte keeps the request above zero even for an empty image.
    n->pixels = AllocMemory((size_t)width * height * bytesPerPixel + 1, 0);
    if (!n->pixels) {
        FreeMemory(n);
        return nullptr;
    }
    n->width = width;
    n->height = height;
    n->transparentPen = -1;
    n->depth = 32;
    n->flags = LVP_ICONIMAGE_OWNPALETTE;
    return n;
}

// A node of one image of an entry: ARGB words, or pens with a palette copy.
lvIconImageNode *EntryImageNode(const lvIconEntry *e, bool selected, bool pens)
{
    // Pens take one byte per pixel and ARGB four, so count is also the byte size of a pen image.
    size_t count = (size_t)e->width * e->height;
    lvIconImageNode *n = NewNode(e->width, e->height, pens ? 1 : 4);
    if (!n) return nullptr;
    if (pens) {
        n->palette = (uint32_t *)AllocMemory(256 * 4, 0);
        if (!n->palette) {
            // NewNode already set the flag that makes FreeIconImage release the palette as well,
            // so one call undoes everything.
            FreeIconImage(n);
            return nullptr;
        }
        std::memcpy(n->palette, e->palette, 256 * 4);
        std::memcpy(n->pixels, selected ? e->selectedPens : e->normalPens, count);
        n->depth = e->paletteDepth;
        n->transparentPen = e->transparentPen;
        // Pens have no alpha, so a pen image is opaque when it has no transparent pen; the pixels
        // are not scanned.
        if (e->transparentPen < 0) n->flags |= LVP_ICONIMAGE_OPAQUE;
    } else {
        const uint32_t *source = selected ? e->selected : e->normal;
        std::memcpy(n->pixels, source, count * 4);
        if (AllOpaque(source, count)) n->flags |= LVP_ICONIMAGE_OPAQUE;
    }
    if (e->standard) n->flags |= LVP_ICONIMAGE_STANDARD;
    if (selected) n->flags |= LVP_ICONIMAGE_SELECTED;
    return n;
}

// The flags are added to the ones NewNode sets. Opacity is not worked out here; a caller that
// wants that flag sets it.
lvIconImageNode *CopyArgbNode(const uint32_t *pixels, int width, int height, uint32_t flags)
{
    lvIconImageNode *n = NewNode(width, height, 4);
    if (!n) return nullptr;
    std::memcpy(n->pixels, pixels, (size_t)width * height * 4);
    n->flags |= flags;
    return n;
}

// ---- Plug-in interface slots ----------------------------------------------------------------

lvIconImageNode *SlotApplicationImages(void) { return GetApplicationIconImages(); }

lvIconImageNode *SlotIconImages(const lvPluginObjectId *id, const lvPluginTag *tags)
{
    lvIcon *icon = nullptr;
    // The plug-in's id is rebuilt as the library's own id type; an unknown icon gives null, not an
    // error code.
    if (!id || FindIconById(lvObjectId{id->number, id->handle}, &icon)) return nullptr;
    int withPalettes = 0;
    // The list ends at a tag of 0. If tag 1 occurs more than once, the last value counts.
    for (; tags && tags->tag; tags++)
        if (tags->tag == 1) withPalettes = tags->value != 0;
    lvIconImageNode *list = nullptr;
    // The code can be dropped because a failure leaves list null, which is what the plug-in then
    // receives.
    MakeIconImageList(icon, withPalettes, &list);
    return list;
}

lvIconImageNode *SlotIconAtScale(const lvPluginObjectId *id, const double *scale, uint32_t flags)
{
    lvIcon *icon = nullptr;
    if (!id || FindIconById(lvObjectId{id->number, id->handle}, &icon)) return nullptr;
    return GetIconImageForSize(icon, scale, flags);
}

}  // namespace

// Resamples without gaps between rows in source or target. All four sides must be at least 1, and
// the two buffers must not overlap.
void ScaleArgbPixels(const uint32_t *source, int sw, int sh, uint32_t *target, int tw, int th, bool smooth)
{
    for (int y = 0; y < th; y++) {
        for (int x = 0; x < tw; x++) {
            if (!smooth) {
                // Nearest pixel by integer division: from 3 columns to 6, target column 5 reads
                // source column 5 * 3 / 6 = 2. The 64-bit products keep large sides from
                // overflowing.
                target[(size_t)y * tw + x] = source[(size_t)((int64_t)y * sh / th) * sw + (int64_t)x * sw / tw];
                continue;
            }
            // Pixel centres are mapped onto each other. From 2 columns to 4, columns 0 to 3 land
            // at -0.25, 0.25, 0.75 and 1.25; the first is clamped to 0.
            double fx = (x + 0.5) * sw / tw - 0.5, fy = (y + 0.5) * sh / th - 0.5;
            if (fx < 0) fx = 0;
            if (fy < 0) fy = 0;
            int x0 = (int)fx, y0 = (int)fy;
            // At the right and bottom edges the neighbour is the pixel itself, so position 1.25 of
            // 2 columns reads column 1 twice and stays inside the source.
            int x1 = x0 + 1 < sw ? x0 + 1 : x0, y1 = y0 + 1 < sh ? y0 + 1 : y0;
            double ax = fx - x0, ay = fy - y0;
            uint32_t c00 = source[(size_t)y0 * sw + x0], c10 = source[(size_t)y0 * sw + x1];
            uint32_t c01 = source[(size_t)y1 * sw + x0], c11 = source[(size_t)y1 * sw + x1];
            uint32_t out = 0;
            // Alpha is blended like the colour channels. The weights add up to 1, so each rounded
            // result stays within 0 to 255 and cannot spill into the next byte.
            for (int shift = 0; shift < 32; shift += 8) {
                double top = ((c00 >> shift) & 255) * (1 - ax) + ((c10 >> shift) & 255) * ax;
                double bottom = ((c01 >> shift) & 255) * (1 - ax) + ((c11 >> shift) & 255) * ax;
                out |= (uint32_t)std::lround(top * (1 - ay) + bottom * ay) << shift;
            }
            target[(size_t)y * tw + x] = out;
        }
    }
}

void FreeIconImage(lvIconImageNode *node)
{
    if (!node) return;
    FreeMemory(node->pixels);
    // Without this flag the palette belongs to someone else and must outlive the node.
    if (node->flags & LVP_ICONIMAGE_OWNPALETTE) FreeMemory(node->palette);
    FreeMemory(node);
}

void FreeIconImages(lvIconImageNode *list)
{
    while (list) {
        // Read before the node is freed, because the link lives inside it.
        lvIconImageNode *next = list->next;
        FreeIconImage(list);
        list = next;
    }
}

// Gives the images in entry order, each normal image directly followed by its selected one if
// there is one. The result is all or nothing: running out of memory frees the nodes made so far.
// An icon without matching entries succeeds with a null list.
int MakeIconImageList(const lvIcon *icon, int includePalette, lvIconImageNode **out)
{
    *out = nullptr;
    lvIconImageNode *list = nullptr, **tail = &list;
    for (const lvIconEntry *e = icon->entries; e; e = e->next) {
        bool pens = e->paletteDepth != 0;
        // Without palettes asked for, a palette entry is left out altogether, not converted to
        // ARGB.
        if (pens && !includePalette) continue;
        for (int selected = 0; selected < 2; selected++) {
            if (selected && !(pens ? (const void *)e->selectedPens : (const void *)e->selected)) break;
            lvIconImageNode *n = EntryImageNode(e, selected != 0, pens);
            if (!n) {
                FreeIconImages(list);
                return ERR_MEM;
            }
            *tail = n;
            tail = &n->next;
        }
    }
    *out = list;
    return 0;
}

// Returns one new image that the caller frees with FreeIconImage, or null. The size asked for
// comes from the standard entry, or the first entry if none is standard, times the scale; the
// pixels may come from another entry nearer to that size.
lvIconImageNode *GetIconImageForSize(const lvIcon *icon, const double *scale, unsigned flags)
{
    if (!icon->entries) return nullptr;
    double factor = scale ? *scale : WindowOps()->GetSystemScale();
    // Only the system's own scale is replaced when unusable. A scale passed by the caller that is
    // zero, negative or not a number fails the next test and gives null.
    if (!scale && !(factor > 0 && factor <= 64)) factor = 1.0;
    if (!(factor > 0)) return nullptr;
    const lvIconEntry *base = icon->entries;
    for (const lvIconEntry *e = icon->entries; e; e = e->next)
        if (e->standard) {
            base = e;
            break;
        }
    // Rounded down: a 48-pixel base at 1.3 is 62.4 and becomes 62. The sides stay doubles until
    // the bound is checked, since an oversized one might not fit an int.
    double w = std::floor(base->width * factor), h = std::floor(base->height * factor);
    // Bounded before anything is made: the product of two huge sides is no size.
    if (!(w >= 1 && h >= 1) || w * h > (double)kMaxScaledPixels) return nullptr;
    int wantedWidth = (int)w, wantedHeight = (int)h;
    bool selected = flags & LVP_ICONSCALE_SELECTED;
    if (base->vector && base->standard) {
        // A vector picture is drawn again at the size asked for.
        lvImageSource *source = selected ? base->selectedVector : base->vector;
        // A selected image is asked for but missing counts as no image; the normal one is not used
        // in its place.
        uint32_t *pixels = source ? RenderIconVector(source, wantedWidth, wantedHeight) : nullptr;
        if (!pixels) return nullptr;
        lvIconImageNode *n = (lvIconImageNode *)AllocMemory(sizeof *n, 1);
        if (!n) {
            FreeMemory(pixels);
            return nullptr;
        }
        *n = {nullptr, pixels, wantedWidth, wantedHeight,
              LVP_ICONIMAGE_OWNPALETTE | LVP_ICONIMAGE_STANDARD | (selected ? LVP_ICONIMAGE_SELECTED : 0u), nullptr, -1,
              32};
        // The node takes over the rendered buffer without a copy, so it is scanned in place.
        if (AllOpaque(pixels, (size_t)wantedWidth * wantedHeight)) n->flags |= LVP_ICONIMAGE_OPAQUE;
        return n;
    }
    // The choice goes by width alone; the height is compared below before an image counts as an
    // exact match.
    const lvIconEntry *e = NearestIconEntry(icon, wantedWidth);
    const uint32_t *pixels = selected ? e->selected : e->normal;
    if (!pixels || e->paletteDepth) return nullptr;
    uint32_t nodeFlags = (e->standard ? LVP_ICONIMAGE_STANDARD : 0) | (selected ? LVP_ICONIMAGE_SELECTED : 0);
    lvIconImageNode *n = nullptr;
    // The nearest flag returns the entry at its own size and wins over the exact flag. With only
    // the exact flag, a size that does not match leaves n null.
    if ((e->width == wantedWidth && e->height == wantedHeight) || (flags & LVP_ICONSCALE_NEAREST)) {
        n = CopyArgbNode(pixels, e->width, e->height, nodeFlags);
    } else if (!(flags & LVP_ICONSCALE_EXACT)) {
        n = NewNode(wantedWidth, wantedHeight, 4);
        if (n) {
            ScaleArgbPixels(pixels, e->width, e->height, (uint32_t *)n->pixels, wantedWidth, wantedHeight,
                      (flags & LVP_ICONSCALE_SMOOTH) != 0);
            n->flags |= nodeFlags;
        }
    }
    // Scanned on the finished pixels, so scaled and copied images are treated alike.
    if (n && AllOpaque((const uint32_t *)n->pixels, (size_t)n->width * n->height)) n->flags |= LVP_ICONIMAGE_OPAQUE;
    return n;
}

// Takes ownership of the list and frees the previous one. Passing null clears the images.
void SetApplicationIconImages(lvIconImageNode *list)
{
    FreeIconImages(appImages);
    appImages = list;
}

lvIconImageNode *GetApplicationIconImages(void)
{
    // The sizes the normal images lack first, made from the largest of them (or the
    // runtime's own without any); then a copy of every application image.
    const lvIconImageNode *largest = nullptr;
    // Selected images are no source for the missing sizes. Area decides, and the first of equal
    // areas is kept.
    for (const lvIconImageNode *a = appImages; a; a = a->next)
        if (!(a->flags & LVP_ICONIMAGE_SELECTED) &&
            (!largest || (int64_t)a->width * a->height > (int64_t)largest->width * largest->height))
            largest = a;
    lvIconImageNode *list = nullptr, **tail = &list;
    for (int size : kApplicationIconSizes) {
        bool replaced = false;
        // Only a square, normal image of exactly this size counts as supplied; a selected one does
        // not.
        for (const lvIconImageNode *a = appImages; a; a = a->next)
            if (a->width == size && a->height == size && !(a->flags & LVP_ICONIMAGE_SELECTED)) replaced = true;
        if (replaced) continue;
        uint32_t *pixels = largest ? FillInApplicationIcon(size, (const uint32_t *)largest->pixels, largest->width,
                                                           largest->height)
                                   : FillInApplicationIcon(size, nullptr, 0, 0);
        lvIconImageNode *n = pixels ? CopyArgbNode(pixels, size, size, 0) : nullptr;
        // CopyArgbNode made its own copy, so the filled-in buffer is released whether or not that
        // worked.
        FreeMemory(pixels);
        if (!n) {
            FreeIconImages(list);
            return nullptr;
        }
        *tail = n;
        tail = &n->next;
    }
    for (const lvIconImageNode *a = appImages; a; a = a->next) {
        // Only the standard and selected bits are carried over. Palette ownership is set by
        // NewNode for the new node, and opacity is found again from its pixels.
        lvIconImageNode *n = CopyArgbNode((const uint32_t *)a->pixels, a->width, a->height,
                                          a->flags & (LVP_ICONIMAGE_STANDARD | LVP_ICONIMAGE_SELECTED));
        if (!n) {
            FreeIconImages(list);
            return nullptr;
        }
        if (AllOpaque((const uint32_t *)n->pixels, (size_t)n->width * n->height)) n->flags |= LVP_ICONIMAGE_OPAQUE;
        *tail = n;
        tail = &n->next;
    }
    return list;
}

void InstallIconPluginEntries(int on)
{
    // Static because its address is handed over and has to stay valid after this function returns.
    static const lvPluginIconEntries entries = {SlotApplicationImages, FreeIconImages, SlotIconImages, SlotIconAtScale,
                                                FreeIconImage};
    SetPluginIconEntries(on ? &entries : nullptr);
}

// ---- The picture an icon entry lends to the brush conversions -----------------------------

namespace {

// Entries count from 1; an n below 1 also gives the first entry. Past the end the result is null.
const lvIconEntry *NthIconEntry(const lvIcon *icon, int n)
{
    const lvIconEntry *e = icon->entries;
    for (int i = 1; e && i < n; i++) e = e->next;
    return e;
}

int FindIconPicture(void *, lvState *, lvObjectId id, int, int *frameCount)
{
    lvIcon *icon;
    if (int code = FindIconById(id, &icon)) return code;
    // An icon without entries has nothing to lend: every entry number is out of range.
    *frameCount = CountIconEntries(icon->entries);
    return *frameCount ? 0 : ERR_ICONENTRY;
}

// The palette is not freed here: IconPicture lends the entry's own. Clearing the handles leaves
// none pointing at a freed bitmap.
void ReleaseIconPicture(void *, lvObjectPicture *picture)
{
    FreeBitmapHandle(picture->rgb);
    FreeBitmapHandle(picture->alpha);
    FreeBitmapHandle(picture->pens);
    picture->rgb = picture->alpha = picture->pens = nullptr;
}

// A palette entry as pens with its palette and transparent pen; any other as an RGB bitmap
// with its alpha channel (a vector entry's pictures are already drawn at the entry's size).
int IconPicture(void *, lvState *, lvObjectId id, int frame, int flags, lvObjectPicture *out)
{
    lvIcon *icon;
    if (int code = FindIconById(id, &icon)) return code;
    const lvIconEntry *e = NthIconEntry(icon, frame);
    if (!e) return ERR_ICONENTRY;
    bool selected = (flags & PICTURE_SELECTED) != 0;
    const uint32_t *argb = selected ? e->selected : e->normal;
    const uint8_t *pens = selected ? e->selectedPens : e->normalPens;
    // A palette entry needs both pens and palette, any other its ARGB image. Asking for the
    // selected picture of an entry without one ends here.
    if (e->paletteDepth ? !pens || !e->palette : !argb) return ERR_WRONGUSAGE;
    out->width = e->width, out->height = e->height;
    if (e->paletteDepth) {
        out->depth = e->paletteDepth, out->transparent = e->transparentPen;
        out->palette = e->palette;  // copied by the conversion
        // Bitmaps go straight into out, so one made before a later step fails stays there for
        // ReleaseIconPicture.
        if (!(out->pens = AllocChunkyBitmap(e->width, e->height, 0))) return ERR_BITMAP;
        return CopyBytesToPlane(out->pens, pens, e->width, e->height) ? 0 : ERR_LOCKBMAP;
    }
    out->depth = 32, out->transparent = -1;
    if (!(out->rgb = AllocRgbBitmap(e->width, e->height, 0, nullptr))) return ERR_BITMAP;
    if (!(out->alpha = AllocAlphaBitmap(e->width, e->height, 1, nullptr, 0))) return ERR_ALLOCALPHA;
    size_t count = (size_t)e->width * e->height;
    uint8_t *alpha = (uint8_t *)AllocMemory(count, 0);
    if (!alpha) return ERR_MEM;
    {
        // The inner block ends the lock on the RGB bitmap before the alpha bitmap is filled.
        lvScopedLock lock(out->rgb, 0);
        if (!lock) {
            FreeMemory(alpha);
            return ERR_LOCKBMAP;
        }
        for (int row = 0; row < e->height; row++)
            for (int col = 0; col < e->width; col++) {
                uint32_t pixel = argb[(size_t)row * e->width + col];
                WriteLockPixel(&lock.lock, pixel & 0xFFFFFFu, col, row);
                // One pass splits each word: 0x80FF0000 writes colour 0xFF0000 and alpha 0x80.
                alpha[(size_t)row * e->width + col] = (uint8_t)(pixel >> 24);
            }
    }
    bool copied = CopyBytesToPlane(out->alpha, alpha, e->width, e->height);
    FreeMemory(alpha);
    return copied ? 0 : ERR_LOCKBMAP;
}

}  // namespace

void InstallIconPictureSource(int on)
{
    static const lvObjectPictureSource source = {nullptr, FindIconPicture, IconPicture, ReleaseIconPicture, nullptr};
    SetObjectPictureSource(LV_TYPE_ICON, on ? &source : nullptr);
}

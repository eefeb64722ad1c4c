// image.cpp - picture sets: bitmaps from ARGB buffers and video bitmaps,
// duplicates, conversions, read-back, tiles, texture fills, visible bounds.
//
// Depends on: raster/lvimage.h, raster/lvplanes.h, raster/lvraster.h,
// raster/lvscale.h, raster/lvneighbours.h (brushes of texture fills).
// Limits: script thread only; outputs are written only on success.
#include "raster/lvimage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/lvplatform.h"
#include "raster/lvdrawtags.h"
#include "raster/lvneighbours.h"
#include "raster/lvplanes.h"
#include "raster/lvraster.h"
#include "raster/lvscale.h"
#include "base/lverrors.h"

// Makes, copies, converts, tiles and frees picture sets: an RGB bitmap with optional mask, alpha,
// chunky plane and palette, or a video bitmap made by the adapter. Where video is wanted the
// adapter is tried first, and BitmapFromArgb goes on to plain bitmaps only if the adapter permits
// it. Results of several parts are built in locals, often under lvSetGuard, and handed out last,
// so an early return can free them. Pixels are reached through plane tokens or scoped locks, which
// must be released before returning. Mask planes hold eight pixels a byte, alpha and chunky planes
// one.
lvBitMapHandle *WrapVideoBitmap(int width, int height, void *backing, int aux) {
    if (!backing) return nullptr;
    lvBitMapHandle *h = static_cast<lvBitMapHandle *>(AllocMemory(sizeof(lvBitMapHandle), 1));
    if (!h) {
        // The backing belongs to this function from the call on, so it is released here; a caller
        // must not free it after a null return.
        RasterState.adapter->FreeVideoBitMap(backing);
        return nullptr;
    }
    h->kind = BMKIND_RGB;
    h->width = width;
    h->height = height;
    h->video = 1;
    h->aux = aux;
    h->backing = backing;
    return h;
}

// ---- ARGB buffers to bitmaps ------------------------------------------------

int CreateVideoBitmapFromArgb(const uint32_t *argb, int64_t transparentColour, int width, int height, int rowLength,
                              int flags, void *display, lvBitMapHandle **rgb, lvBitMapHandle **alpha, int *fallback) {
    if (fallback) *fallback = 0;
    if (!AdapterMakesVideoBitmaps() || !argb || width <= 0 || height <= 0) return ERR_BITMAP;
    // On entry *alpha may hold a plane to go into the video bitmap. Success frees it and clears
    // the pointer; on failure it stays with the caller.
    lvBitMapHandle *givenAlpha = alpha ? *alpha : nullptr;
    // The buffer is passed on directly only if one of these flags is set and its rows are packed,
    // since the source record below gets a width but no row length. With width 100 and rowLength
    // 104 a packed copy is made.
    bool asIs = (flags & (ARGBF_TRANSPARENCY | ARGBF_ALPHA | ARGBF_KEEPBUFFER)) && rowLength == width;
    uint32_t *copy = nullptr;
    if (!asIs) {
        copy = static_cast<uint32_t *>(AllocMemory(static_cast<size_t>(width) * height * 4, 0));
        if (!copy) return ERR_MEM;
        uint8_t *ap = nullptr;
        int arow = 0;
        uintptr_t token = givenAlpha ? GetPlanePixels(givenAlpha, &ap, &arow, 0) : 0;
        uint32_t key = static_cast<uint32_t>(transparentColour) & 0xFFFFFFu;
        for (int y = 0; y < height; y++) {
            const uint32_t *s = argb + static_cast<size_t>(y) * rowLength;
            uint32_t *d = copy + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; x++) {
                uint32_t c = s[x] & 0xFFFFFFu;
                // A locked alpha plane takes precedence over the key. Without one, pixels become
                // opaque except those matching the key, which keep alpha 0: with key 0x00FF00,
                // that colour gives 0x0000FF00 and 0x00FF01 gives 0xFF00FF01.
                if (token) d[x] = c | (static_cast<uint32_t>(ap[static_cast<size_t>(y) * arow + x]) << 24);
                else if (transparentColour == -1) d[x] = c | 0xFF000000u;
                else d[x] = c == key ? c : c | 0xFF000000u;
            }
        }
        if (token) ReleasePlanePixels(token);
    }
    int videoFlags = BMF_VIDEO;
    if (givenAlpha || transparentColour != -1 || (flags & (ARGBF_TRANSPARENCY | ARGBF_ALPHA))) videoFlags |= 1;
    if (flags & BMF_PASSON) videoFlags |= BMF_PASSON;
    lvVideoSource source{};
    source.argb = copy ? copy : argb;
    source.rawPixels = 1;
    source.sourceWidth = width;
    source.sourceHeight = height;
    source.window = display;
    int aux = 0;
    void *video = CreateVideoBitmapHandle(width, height, videoFlags, &aux, &source);
    // Released whether or not the handle was made. It is null when the caller's buffer was used
    // directly, so that buffer is not freed here.
    FreeMemory(copy);
    if (!video) {
        // Only an adapter with this flag lets the caller try plain bitmaps instead; otherwise the
        // failure is final.
        if ((RasterState.adapter->flags & ADAPTER_VIDEOFALLBACK) && fallback) *fallback = 1;
        return ERR_BITMAP;
    }
    lvBitMapHandle *h = WrapVideoBitmap(width, height, video, aux);
    // The video bitmap needs no cleanup here, as WrapVideoBitmap has already released it.
    if (!h) return ERR_MEM;
    *rgb = h;
    if (givenAlpha) {
        // The video bitmap carries the alpha now.
        FreeBitmapHandle(givenAlpha);
        *alpha = nullptr;
    }
    return 0;
}

namespace {

// Sets every mask bit whose pixel's 24-bit colour differs from the key.
int SetMaskFromColourKey(lvBitMapHandle *mask, const uint32_t *argb, int width, int height, int rowLength,
                         uint32_t key) {
    uint8_t *p;
    int row;
    uintptr_t token = GetPlanePixels(mask, &p, &row, 1);
    if (!token) return ERR_LOCKBMAP;
    // Both sides are compared on 24 bits, so an alpha byte in the key or in the buffer cannot
    // spoil a match.
    key &= 0xFFFFFFu;
    for (int y = 0; y < height; y++) {
        const uint32_t *s = argb + static_cast<size_t>(y) * rowLength;
        uint8_t *d = p + static_cast<size_t>(y) * row;
        // Bits are only ever set, so the mask has to start out clear. The leftmost pixel is the
        // top bit: x = 10 lands in byte 1 with 0x80 >> 2 = 0x20.
        for (int x = 0; x < width; x++)
            if ((s[x] & 0xFFFFFFu) != key) d[x >> 3] = static_cast<uint8_t>(d[x >> 3] | (0x80 >> (x & 7)));
    }
    ReleasePlanePixels(token);
    return 0;
}

}  // namespace

// Gives either one video bitmap or an RGB bitmap with separate mask and alpha. rowLength counts
// pixels and may exceed width. An alpha plane already in *alpha is used up by the video route,
// while the plain route keeps it and makes no second one.
int BitmapFromArgb(const uint32_t *argb, int64_t transparentColour, int width, int height, int rowLength,
                   int videoWanted, int flags, void *display, lvBitMapHandle **rgb, lvBitMapHandle **mask,
                   lvBitMapHandle **alpha) {
    if (!argb || width <= 0 || height <= 0 || rowLength < width) return ERR_WRONGUSAGE;
    if (videoWanted && AdapterMakesVideoBitmaps()) {
        int fallback = 0;
        lvBitMapHandle *video = nullptr;
        int rc = CreateVideoBitmapFromArgb(argb, transparentColour, width, height, rowLength, flags, display, &video,
                                           alpha, &fallback);
        if (!rc) {
            *rgb = video;
            // No separate mask goes with a video bitmap, so the output is cleared instead of
            // keeping an old handle.
            if (mask) *mask = nullptr;
            return 0;
        }
        // Errors other than a permitted fallback, such as running out of memory, end the call here
        // without trying plain bitmaps.
        if (!fallback) return rc;
    }
    lvBitMapHandle *newRgb = AllocRgbBitmap(width, height, 0, nullptr);
    if (!newRgb) return ERR_BITMAP;
    // The source row is given in bytes here, not pixels: a rowLength of 104 becomes 416.
    WriteArgbToBitmap(argb, 0, 0, rowLength * 4, newRgb, 0, 0, width, height);
    // ARGBF_ALPHA counts only where video was wanted but not obtained; ARGBF_ALPHACHANNEL asks for
    // an alpha plane in either case.
    bool wantAlpha = (videoWanted && (flags & ARGBF_ALPHA)) || (flags & ARGBF_ALPHACHANNEL);
    if (int rc = MaskAndAlphaFromArgb(argb, transparentColour, width, height, rowLength, wantAlpha, newRgb, mask,
                                      alpha)) {
        // The helper frees its own planes when it fails, which leaves only newRgb to release.
        FreeBitmapHandle(newRgb);
        return rc;
    }
    *rgb = newRgb;
    return 0;
}

// Makes the mask and alpha that accompany rgb, both or neither. A mask needs a key and an output
// pointer; alpha is made only when *alpha is empty. On an error neither output changes.
int MaskAndAlphaFromArgb(const uint32_t *argb, int64_t transparentColour, int width, int height, int rowLength,
                         int wantAlpha, lvBitMapHandle *rgb, lvBitMapHandle **mask, lvBitMapHandle **alpha) {
    lvBitMapHandle *newMask = nullptr, *newAlpha = nullptr;
    int rc = 0;
    if (transparentColour != -1 && mask) {
        newMask = AllocMaskBitmap(rgb, width, height, 1, nullptr, 0);
        if (!newMask) rc = ERR_ALLOCMASK;
        else rc = SetMaskFromColourKey(newMask, argb, width, height, rowLength, static_cast<uint32_t>(transparentColour));
    }
    if (!rc && wantAlpha && alpha && !*alpha) {
        newAlpha = CreateAlphaBitmapFromPixels(argb, width, height, rowLength);
        if (!newAlpha) rc = ERR_ALLOCALPHA;
    }
    if (rc) {
        FreeBitmapHandle(newMask);
        FreeBitmapHandle(newAlpha);
        return rc;
    }
    // Without a key newMask is null, so *mask is cleared. *alpha is written only when a new plane
    // exists, as the caller's existing plane would otherwise be lost.
    if (mask) *mask = newMask;
    if (newAlpha) *alpha = newAlpha;
    return 0;
}

// Copies the top left width by height area into a new plane that the caller owns. The result is
// null when there is no source or the allocation fails. Note the argument order, with source
// between the two sizes.
lvBitMapHandle *CopyAlphaBitmap(int width, lvBitMapHandle *source, int height) {
    if (!source) return nullptr;
    lvBitMapHandle *copy = AllocAlphaBitmap(width, height, 0, nullptr, 0);
    if (!copy) return nullptr;
    CombineBytePlanes(source, 0, 0, copy, 0, 0, width, height, 0, 0);
    return copy;
}

// ---- Duplicates and sets ----------------------------------------------------

namespace {

// Frees a set being made unless it was handed out (set cleared).
struct lvSetGuard {
    lvPictureSet *set;
    ~lvSetGuard() {
        if (set) FreePictureSet(set);
    }
};

}  // namespace

// Takes the addresses of the handles; a null address skips that part. Handles are cleared once
// freed, so a repeated call on the same variables does not free them twice.
void FreeBitmapSet(lvBitMapHandle **rgb, lvBitMapHandle **mask, lvBitMapHandle **alpha, lvBitMapHandle **chunky,
                   uint32_t **palette) {
    for (lvBitMapHandle **h : {rgb, mask, alpha, chunky})
        if (h) {
            FreeBitmapHandle(*h);
            *h = nullptr;
        }
    if (palette) {
        FreeMemory(*palette);
        *palette = nullptr;
    }
}

// Frees what the set holds but not the set itself, which lets lvSetGuard use it on sets that live
// on the stack.
void FreePictureSet(lvPictureSet *set) {
    FreeBitmapSet(&set->rgb, &set->mask, &set->alpha, &set->chunky, &set->palette);
}

// Copies one rectangle of each part of the source into a new set. Plain results keep the parts
// separate; a video result holds only rgb. The transparency argument matters only when a video
// bitmap is requested.
int DuplicateImage(const lvPictureSet *source, int sourceX, int sourceY, int width, int height, int videoWanted,
                   int transparency, void *display, lvPictureSet *out) {
    // One zero replaces both sizes, using the first part present: 0 by 50 on a 200 by 100 image
    // becomes 200 by 100. The bounds check below then accepts only the origin 0, 0.
    if (width == 0 || height == 0) {
        for (lvBitMapHandle *h : {source->rgb, source->mask, source->alpha, source->chunky})
            if (h) {
                width = h->width;
                height = h->height;
                break;
            }
    }
    if (width <= 0 || height <= 0 || sourceX < 0 || sourceY < 0) return ERR_WRONGUSAGE;
    // The size is compared with what is left past the origin, because sourceX + width could
    // overflow where the subtraction cannot.
    for (lvBitMapHandle *h : {source->rgb, source->mask, source->alpha, source->chunky})
        if (h && (width > h->width - sourceX || height > h->height - sourceY)) return ERR_WRONGUSAGE;
    lvPictureSet made{};
    // Declared after made, so it is destroyed first, while made still exists. Until the handover
    // at the end, a return frees whatever has been made so far.
    lvSetGuard guard{&made};
    bool videoMade = false;
    if (source->rgb) {
        if (videoWanted && AdapterMakesVideoBitmaps()) {
            lvVideoSource vs{};
            vs.rgb = source->rgb;
            vs.mask = source->mask;
            vs.alpha = source->alpha;
            vs.sourceWidth = width;
            vs.sourceHeight = height;
            vs.window = display;
            made.rgb = AllocRgbBitmap(width, height, BMF_VIDEO | (transparency ? BMF_PASSON : 0), &vs);
            if (!made.rgb) return ERR_BITMAP;
            videoMade = made.rgb->video != 0;  // else the adapter's fallback made a plain one
        } else if (!(made.rgb = AllocRgbBitmap(width, height, 0, nullptr))) {
            return ERR_BITMAP;
        }
    }
    // A video result needs no more work: mask and alpha were passed in through vs, and chunky
    // pixels and palette are not duplicated for it.
    if (!videoMade) {
        if (source->rgb && source->rgb->video && AdapterMakesVideoBitmaps()) {
            // The read may store an alpha plane in made.alpha, where the guard covers it even if
            // an error is returned.
            int rc = ReadVideoBitmapPixels(source->rgb, made.rgb, width, height, &made.alpha);
            if (rc) return rc;
        } else {
            if (source->mask) {
                if (!(made.mask = AllocMaskBitmap(made.rgb, width, height, 0, nullptr, 0))) return ERR_ALLOCMASK;
                CombineMasks(source->mask, sourceX, sourceY, made.mask, 0, 0, width, height, MASKVANILLACOPY, nullptr,
                             0);
            }
            if (source->alpha) {
                if (!(made.alpha = AllocAlphaBitmap(width, height, 0, nullptr, 0))) return ERR_ALLOCALPHA;
                CombineBytePlanes(source->alpha, sourceX, sourceY, made.alpha, 0, 0, width, height, 0, 0);
            }
            if (source->rgb) CopyBitmapRect(source->rgb, sourceX, sourceY, made.rgb, 0, 0, width, height);
        }
        if (source->chunky) {
            if (!(made.chunky = AllocChunkyBitmap(width, height, 0))) return ERR_ALLOCCHUNKY;
            CombineBytePlanes(source->chunky, sourceX, sourceY, made.chunky, 0, 0, width, height, 0, 0);
        }
        if (source->palette) {
            // 1024 bytes are 256 entries of four bytes, one for each value a chunky byte can take.
            if (!(made.palette = static_cast<uint32_t *>(AllocMemory(1024, 0)))) return ERR_MEM;
            std::memcpy(made.palette, source->palette, 1024);
        }
    }
    *out = made;
    // The handles now belong to *out; without this the guard would free them as the function
    // returns.
    guard.set = nullptr;
    return 0;
}

// ---- Conversions ------------------------------------------------------------

int ChunkyToRgbBitmap(lvBitMapHandle *chunky, int width, int height, int transparentPen, int maskWanted,
                      const uint32_t *palette, lvBitMapHandle **rgb, lvBitMapHandle **mask, lvBitMapHandle **alpha) {
    if (!chunky || !palette || width <= 0 || height <= 0) return ERR_WRONGUSAGE;
    lvPictureSet made{};
    lvSetGuard guard{&made};
    if (!(made.rgb = AllocRgbBitmap(width, height, 0, nullptr))) return ERR_BITMAP;
    lvChunkyBlit b{};
    b.source = chunky;
    b.target = made.rgb;
    b.width = width;
    b.height = height;
    b.palette = palette;
    b.transparentPen = transparentPen;
    b.writeAll = 1;
    // Transparency comes out as a mask or as an alpha plane, not both, and with a pen of -1 as
    // neither. The output left unset in b stays null.
    if (transparentPen != -1) {
        if (maskWanted) {
            if (!(made.mask = AllocMaskBitmap(made.rgb, width, height, 1, nullptr, 0))) return ERR_ALLOCMASK;
            b.outMask = made.mask;
        } else {
            if (!(made.alpha = AllocAlphaBitmap(width, height, 1, nullptr, 0))) return ERR_ALLOCALPHA;
            b.outAlpha = made.alpha;
            b.alphaValue = 255;
        }
    }
    BlitChunkyToRgb(&b);
    *rgb = made.rgb;
    // A caller may pass no address for a plane the blit was given. It is freed here because the
    // guard is about to let go of the set.
    if (mask) *mask = made.mask;
    else FreeBitmapHandle(made.mask);
    if (alpha) *alpha = made.alpha;
    else FreeBitmapHandle(made.alpha);
    guard.set = nullptr;
    return 0;
}

// Copies between bitmaps of the same kind, preferring RGB when both sides have it. A source and
// target with no kind in common are left alone; nothing is converted.
void CopyImageRect(lvBitMapHandle *rgbSource, lvBitMapHandle *chunkySource, int sx, int sy, lvBitMapHandle *rgbTarget,
                   lvBitMapHandle *chunkyTarget, int tx, int ty, int width, int height) {
    if (rgbSource && rgbTarget) CopyBitmapRect(rgbSource, sx, sy, rgbTarget, tx, ty, width, height);
    else if (chunkySource && chunkyTarget)
        CombineBytePlanes(chunkySource, sx, sy, chunkyTarget, tx, ty, width, height, 0, 0);
}

// Writes only the handle of the chosen mode. The other output keeps its old value, so a caller
// that looks at both has to clear them first.
int AllocTargetBitmap(int width, int height, int paletteMode, lvBitMapHandle **rgb, lvBitMapHandle **chunky) {
    if (paletteMode) {
        lvBitMapHandle *h = AllocChunkyBitmap(width, height, 1);
        if (!h) return ERR_ALLOCCHUNKY;
        *chunky = h;
        return 0;
    }
    lvBitMapHandle *h = AllocRgbBitmap(width, height, 0, nullptr);
    if (!h) return ERR_BITMAP;
    *rgb = h;
    return 0;
}

// Locks the mask if there is one, otherwise the alpha plane. A nonzero result means the caller
// must pass *token to ReleasePlanePixels. isMask tells which layout the pixels have, bits or
// bytes. With neither plane the outputs stay untouched.
int GetMaskOrAlphaPixels(lvBitMapHandle *mask, lvBitMapHandle *alpha, uint8_t **pixels, int *rowBytes, int write,
                         uintptr_t *token, int *isMask) {
    lvBitMapHandle *h = mask ? mask : alpha;
    if (!h) return 0;
    *token = GetPlanePixels(h, pixels, rowBytes, write);
    if (isMask) *isMask = mask != nullptr;
    return *token != 0;
}

// Allocating form of ExtractArgbPixelsInto; the caller releases the result with FreeMemory. An
// empty size, a failed allocation and a failed read all give null.
uint32_t *ExtractArgbPixels(lvBitMapHandle *rgb, int x, int y, int width, int height, lvBitMapHandle *mask,
                            lvBitMapHandle *alpha, lvBitMapHandle *chunky, const uint32_t *palette, int transparentPen,
                            int64_t replacement, int lockMode) {
    if (width <= 0 || height <= 0) return nullptr;
    // Widened before multiplying: 40000 by 40000 pixels take 6,400,000,000 bytes, more than an int
    // can hold.
    uint32_t *out = static_cast<uint32_t *>(AllocMemory(static_cast<size_t>(width) * height * 4, 0));
    if (out && !ExtractArgbPixelsInto(rgb, x, y, width, height, mask, alpha, chunky, palette, transparentPen,
                                      replacement, lockMode, out)) {
        FreeMemory(out);
        out = nullptr;
    }
    return out;
}

// Fills out with packed rows of width pixels and returns 1. Alpha comes from the transparent pen,
// the mask or the alpha plane, and is 255 where none applies. After a 0 the contents of out must
// not be used, since colours may have been written before the plane was refused.
int ExtractArgbPixelsInto(lvBitMapHandle *rgb, int x, int y, int width, int height, lvBitMapHandle *mask,
                          lvBitMapHandle *alpha, lvBitMapHandle *chunky, const uint32_t *palette, int transparentPen,
                          int64_t replacement, int lockMode, uint32_t *out) {
    if (width <= 0 || height <= 0) return 0;
    // -1 means no replacement; being 64 bits wide, the argument can still ask for 0xFFFFFFFF,
    // opaque white.
    const bool replace = replacement != -1;
    const uint32_t with = static_cast<uint32_t>(replacement);
    // Pens are used only when there is no RGB bitmap. This route takes transparency from
    // transparentPen alone and ignores mask and alpha.
    if (!rgb && chunky && palette) {
        if (x < 0 || y < 0 || width > chunky->width - x || height > chunky->height - y) return 0;
        uint8_t *p;
        int row;
        uintptr_t t = GetPlanePixels(chunky, &p, &row, 0);
        if (!t) return 0;
        for (int yy = 0; yy < height; yy++)
            for (int xx = 0; xx < width; xx++) {
                int pen = p[static_cast<size_t>(y + yy) * row + x + xx];
                uint32_t c = (palette[pen] & 0xFFFFFFu) | 0xFF000000u;
                // Without a replacement the transparent pen keeps its colour at alpha 0: a palette
                // entry of 0x112233 gives 0x00112233 for that pen and 0xFF112233 for another.
                if (pen == transparentPen) c = replace ? with : (c & 0xFFFFFFu);
                out[static_cast<size_t>(yy) * width + xx] = c;
            }
        ReleasePlanePixels(t);
        return 1;
    }
    if (!ReadBitmapRectArgbInto(rgb, x, y, width, height, lockMode, out)) return 0;
    lvBitMapHandle *plane = mask ? mask : alpha;
    uint8_t *p = nullptr;
    int row = 0;
    uintptr_t t = plane ? GetPlanePixels(plane, &p, &row, 0) : 0;
    // A plane that ends before the rectangle does is refused instead of being read past its edge,
    // and its lock is given back first.
    if (plane && (!t || width > plane->width - x || height > plane->height - y)) {
        if (t) ReleasePlanePixels(t);
        return 0;
    }
    for (int yy = 0; yy < height; yy++)
        for (int xx = 0; xx < width; xx++) {
            uint32_t &c = out[static_cast<size_t>(yy) * width + xx];
            // The top byte is rebuilt below. Left in place, the old one would mix with the new
            // alpha when the two are ORed.
            c &= 0xFFFFFFu;
            if (mask) {
                // The leftmost pixel sits in the top bit: column 13 is byte 1, shifted right by 7
                // - 5 = 2.
                int bit = (p[static_cast<size_t>(y + yy) * row + ((x + xx) >> 3)] >> (7 - ((x + xx) & 7))) & 1;
                c = bit ? (c | 0xFF000000u) : (replace ? with : c);
            } else if (alpha) {
                uint8_t a = p[static_cast<size_t>(y + yy) * row + x + xx];
                // Only alpha 0 is replaced, and the replacement brings its own top byte. Alpha
                // 0x80 over colour 0x102030 gives 0x80102030 either way.
                c = (!a && replace) ? with : (c | static_cast<uint32_t>(a) << 24);
            } else {
                c |= 0xFF000000u;
            }
        }
    if (t) ReleasePlanePixels(t);
    return 1;
}

// Reads a rectangle into a new packed ARGB buffer that the caller must free. Video bitmaps, and
// calls without a handle, go through the adapter; plain bitmaps are locked and converted here.
int ReadBitmapPixels(lvBitMapHandle *handle, int x, int y, int width, int height, int *hasAlpha, uint32_t **buffer) {
    if (width <= 0 || height <= 0 || x < 0 || y < 0) return ERR_WRONGUSAGE;
    if (handle && (width > handle->width - x || height > handle->height - y)) return ERR_WRONGUSAGE;
    uint32_t *out = static_cast<uint32_t *>(AllocMemory(static_cast<size_t>(width) * height * 4, 0));
    if (!out) return ERR_MEM;
    if (!handle || handle->video) {
        lvDisplayAdapter *a = RasterState.adapter;
        int alphaFlag = 0, format = PIXFMT_ARGB32;
        // The tags carry the addresses of two locals for the adapter to fill in; the zero tag ends
        // the list.
        lvBitMapTag tags[3] = {{1, reinterpret_cast<uintptr_t>(&alphaFlag)}, {2, reinterpret_cast<uintptr_t>(&format)},
                               {0, 0}};
        void *pixels = a && a->ReadVideoPixels ? a->ReadVideoPixels(handle ? handle->backing : nullptr, tags) : nullptr;
        int bytes = GetPixelFormatBytes(format);
        // The length in pixels of one row from the adapter. Without a handle it is taken as x +
        // width, so x = 10 and width = 90 give 100.
        int full = handle ? handle->width : x + width;
        // The loop can load only pixels of two or four bytes. On refusal the adapter takes back
        // its own buffer, while out goes to FreeMemory.
        if (!pixels || (bytes != 2 && bytes != 4)) {
            if (pixels) a->FreeVideoPixels(pixels);
            FreeMemory(out);
            return ERR_READVIDEOPIXELS;
        }
        const uint8_t *src = static_cast<const uint8_t *>(pixels);
        for (int yy = 0; yy < height; yy++)
            for (int xx = 0; xx < width; xx++) {
                // The offset is counted in pixels and then scaled to bytes: row 3, column 5 of a
                // 100-pixel row at two bytes each is (300 + 5) * 2 = 610.
                const uint8_t *p = src + (static_cast<size_t>(y + yy) * full + x + xx) * bytes;
                uint32_t v = bytes == 4 ? *reinterpret_cast<const uint32_t *>(p) : *reinterpret_cast<const uint16_t *>(p);
                out[static_cast<size_t>(yy) * width + xx] = PixelToArgb(v, format, 1);
            }
        a->FreeVideoPixels(pixels);
        if (hasAlpha) *hasAlpha = alphaFlag;
        *buffer = out;
        return 0;
    }
    lvScopedLock lock(handle, LOCK_READONLY);
    if (!lock) {
        FreeMemory(out);
        return ERR_LOCKBMAP;
    }
    // Every format is converted, not only the 32-bit ones.
    const lvBitMapLock &l = lock.lock;
    for (int yy = 0; yy < height; yy++)
        for (int xx = 0; xx < width; xx++) {
            uint32_t &c = out[static_cast<size_t>(yy) * width + xx];
            // Four-byte pixels are indexed directly, with rowLength counted in pixels; other sizes
            // are fetched by coordinate.
            if (l.bytesPerPixel == 4)
                c = Pixel32ToArgb(l.format, reinterpret_cast<const uint32_t *>(l.pixels)[static_cast<size_t>(y + yy) *
                                                                                          l.rowLength + x + xx]);
            else c = ReadLockPixel(&l, x + xx, y + yy);
        }
    if (hasAlpha) *hasAlpha = handle->aux;
    *buffer = out;
    return 0;
}

// ---- Tiles and bounds -------------------------------------------------------

void TileImageRect(lvBitMapHandle *targetRgb, lvBitMapHandle *targetChunky, int x, int y, int width, int height,
                   lvBitMapHandle *sourceRgb, lvBitMapHandle *sourceChunky, const uint32_t *palette, int offsetX,
                   int offsetY, int tileWidth, int tileHeight, uint32_t *argbTarget, const uint32_t *argbSource,
                   int rowLength) {
    if (tileWidth <= 0 || tileHeight <= 0 || width <= 0 || height <= 0) return;
    // The offsets say which tile pixel falls on the target's top left corner. The remainder keeps
    // its sign in C++, so negative ones are lifted into range: -5 with a tile of 16 becomes 11.
    offsetX %= tileWidth;
    offsetY %= tileHeight;
    if (offsetX < 0) offsetX += tileWidth;
    if (offsetY < 0) offsetY += tileHeight;
    uint8_t *pens = nullptr;
    int penRow = 0;
    // Pens are locked only when they are read directly into an ARGB buffer. If the lock fails,
    // pens stays null and the target pixels become 0.
    uintptr_t penToken = (argbTarget && !argbSource && sourceChunky) ? GetPlanePixels(sourceChunky, &pens, &penRow, 0) : 0;
    // Two extra passes leave room for a cut tile at each end. Width 40 with tiles of 16 and an
    // offset of 10 takes 40 / 16 + 2 = 4 columns, of 6, 16, 16 and 2 pixels.
    int rows = height / tileHeight + 2, cols = width / tileWidth + 2;
    int ty = y;
    for (int r = 0; r < rows && ty < y + height; r++) {
        // The first row of tiles starts inside the tile, later ones at its top. The height is cut
        // at the tile's end or the target's, whichever comes first.
        int sy = r == 0 ? offsetY : 0;
        int h = std::min(tileHeight - sy, y + height - ty);
        int tx = x;
        for (int c = 0; c < cols && tx < x + width; c++) {
            int sx = c == 0 ? offsetX : 0;
            int w = std::min(tileWidth - sx, x + width - tx);
            // The first pair that fits decides the route, with the ARGB buffer ahead of the
            // bitmaps. If none fits, nothing is drawn.
            if (argbTarget) {
                for (int yy = 0; yy < h; yy++)
                    for (int xx = 0; xx < w; xx++) {
                        uint32_t v = 0;
                        // The source buffer has packed rows of tileWidth pixels; rowLength applies
                        // to the target alone.
                        if (argbSource) v = argbSource[static_cast<size_t>(sy + yy) * tileWidth + sx + xx];
                        else if (pens && palette) v = palette[pens[static_cast<size_t>(sy + yy) * penRow + sx + xx]];
                        argbTarget[static_cast<size_t>(ty + yy) * rowLength + tx + xx] = v;
                    }
            } else if (targetChunky && sourceChunky) {
                CombineBytePlanes(sourceChunky, sx, sy, targetChunky, tx, ty, w, h, 0, 0);
            } else if (targetRgb && sourceChunky && palette) {
                lvChunkyBlit b{};
                b.source = sourceChunky;
                b.sourceX = sx;
                b.sourceY = sy;
                b.target = targetRgb;
                b.targetX = tx;
                b.targetY = ty;
                b.width = w;
                b.height = h;
                b.palette = palette;
                b.transparentPen = -1;
                b.writeAll = 1;
                BlitChunkyToRgb(&b);
            } else if (targetRgb && sourceRgb) {
                CopyBitmapRect(sourceRgb, sx, sy, targetRgb, tx, ty, w, h);
            }
            tx += w;
        }
        ty += h;
    }
    if (penToken) ReleasePlanePixels(penToken);
}

// Only supplies the locked plane and its size; the imaging service does the drawing. Missing input
// or a failed lock draws nothing and reports no error.
void FillPolygonIntoBitmap(lvBitMapHandle *plane, const double *polygon, int count, int value) {
    if (!plane || !polygon || count <= 0) return;
    uint8_t *p;
    int row;
    uintptr_t t = GetPlanePixels(plane, &p, &row, 1);
    if (!t) return;
    const lvImagingServices &im = NeighbourServices.imaging;
    im.FillPolygonPlane(im.context, p, row, plane->width, plane->height, value, polygon, count);
    ReleasePlanePixels(t);
}

// Finds the smallest rectangle around the visible pixels and returns 1. With neither plane the
// full area counts as visible. If nothing is visible or the lock fails it returns 0 and leaves the
// outputs alone.
int GetOpaqueBounds(lvBitMapHandle *mask, lvBitMapHandle *plane, int width, int height, int transparentValue, int *x,
                    int *y, int *boundsWidth, int *boundsHeight) {
    if (!mask && !plane) {
        *x = *y = 0;
        *boundsWidth = width;
        *boundsHeight = height;
        return 1;
    }
    lvBitMapHandle *h = mask ? mask : plane;
    uint8_t *p;
    int row;
    uintptr_t t = GetPlanePixels(h, &p, &row, 0);
    if (!t) return 0;
    // Sizes beyond the plane are cut down so the scan stays inside it.
    width = std::min(width, h->width);
    height = std::min(height, h->height);
    // With -1, a byte of 0 counts as transparent. A mask ignores this value, as its set bits are
    // the visible ones.
    int value = transparentValue == -1 ? 0 : transparentValue;
    // The bounds start inside out, so the first visible pixel sets all four.
    int lx = width, ly = height, hx = -1, hy = -1;
    for (int yy = 0; yy < height; yy++) {
        const uint8_t *r = p + static_cast<size_t>(yy) * row;
        for (int xx = 0; xx < width; xx++) {
            bool visible = mask ? ((r[xx >> 3] >> (7 - (xx & 7))) & 1) : r[xx] != value;
            if (!visible) continue;
            lx = std::min(lx, xx);
            hx = std::max(hx, xx);
            ly = std::min(ly, yy);
            hy = std::max(hy, yy);
        }
    }
    ReleasePlanePixels(t);
    // hx still at -1 means no pixel was visible. Otherwise both ends are included: columns 3 to 7
    // give x = 3 and a width of 5.
    if (hx < 0) return 0;
    *x = lx;
    *y = ly;
    *boundsWidth = hx - lx + 1;
    *boundsHeight = hy - ly + 1;
    return 1;
}

// ---- Texture fills ----------------------------------------------------------

int FillRectWithTexture(void *state, lvBitMapHandle *targetRgb, lvBitMapHandle *targetChunky, int x, int y, int width,
                        int height, const lvDrawStyle *style, const lvMatrix2D *matrix) {
    const lvImagingServices &im = NeighbourServices.imaging;
    lvBrushView brush{};
    // The brush's bitmaps are borrowed: nothing below frees them.
    if (int rc = im.FindBrushById(im.context, state, style->textureBrush, &brush)) return rc;
    lvBitMapHandle *rgb = brush.rgb, *chunky = brush.chunky;
    int tw = brush.width, th = brush.height;
    lvPictureSet scaled{};
    // This guard is never cleared, so scaled copies are freed on return, after the tiling has used
    // them.
    lvSetGuard guard{&scaled};
    // A pure scale scales the brush first; rotations and unit scales tile it as it is.
    bool pureScale = matrix && matrix->rx == 0 && matrix->ry == 0 &&
                     !(std::fabs(matrix->sx) == 1 && std::fabs(matrix->sy) == 1);
    if (pureScale) {
        // A scale from the script may take the brush past an int: held at its end, where
        // the scaler refuses the size.
        int sw = ClampedInt(std::fabs(matrix->sx) * tw), sh = ClampedInt(std::fabs(matrix->sy) * th);
        // A factor of 0 leaves no brush to tile; nothing is drawn and the call still succeeds.
        if (sw <= 0 || sh <= 0) return 0;
        int rc = ScaleImage(rgb, nullptr, nullptr, chunky, 0, 0, nullptr, nullptr, tw, th, sw, sh,
                            0, nullptr, &scaled.rgb, nullptr, nullptr, &scaled.chunky);
        if (rc) return rc;
        // Bitmaps and tile size have to change together: a 16-pixel brush scaled by 2 repeats
        // every 32 pixels.
        rgb = scaled.rgb;
        chunky = scaled.chunky;
        tw = sw;
        th = sh;
    }
    // The texture offsets are in pixels of the tile as drawn and are not scaled with it. The null
    // ARGB pointers select the bitmap routes.
    TileImageRect(targetRgb, targetChunky, x, y, width, height, rgb, chunky, brush.palette, style->textureX,
                  style->textureY, tw, th, nullptr, nullptr, 0);
    return 0;
}

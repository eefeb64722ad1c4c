// bitmap.cpp - bitmap handles: allocation, release, locks and attributes,
// natively or through the installed display adapter.
//
// The back-end of a handle is fixed at allocation by the adapter's flags word
// (0x20 owns bitmaps, 0x10 video bitmaps); every entry below routes by the
// same tests so that the rest of the raster engine never asks which one it has.
//
// Depends on: platform/lvplatform.h, raster/lvraster.h.
// Limits: script thread only; native RGB buffers are in the display format.
#include "raster/lvbitmap.h"

#include <cstring>

#include "platform/lvplatform.h"
#include "platform/lvplatform_memory.h"
#include "raster/lvplanes.h"
#include "raster/lvraster.h"
#include "base/lverrors.h"

// ---- Adapter routing --------------------------------------------------------

void SetRasterDisplayAdapter(lvDisplayAdapter *adapter) { RasterState.adapter = adapter; }

// The test is made afresh on each call. A handle stores whether it is video or external, but not
// whether the adapter made its backing, so replacing the adapter while handles are alive would
// pass a native lvNativeBitmap or lvNativePlane pointer to the adapter's functions, or the
// reverse.
bool AdapterOwnsBitmaps() {
    return RasterState.adapter && (RasterState.adapter->flags & ADAPTER_OWNSBITMAPS);
}
// Independent of AdapterOwnsBitmaps: an adapter may make video bitmaps while plain ones stay
// native, so the entries below have to test both flags.
bool AdapterMakesVideoBitmaps() {
    return RasterState.adapter && (RasterState.adapter->flags & ADAPTER_VIDEOBITMAPS);
}

// ---- Native RGB buffers -----------------------------------------------------

int GetDisplayPixelFormat() {
    // An adapter format of one byte per pixel or less cannot hold RGB pixels, so native buffers
    // then fall back to ARGB32, just as they do with no adapter installed.
    if (RasterState.adapter && GetPixelFormatBytes(RasterState.adapter->pixelFormat) > 1)
        return RasterState.adapter->pixelFormat;
    return PIXFMT_ARGB32;
}

int GetBitmapBufferDepth() { return GetPixelFormatDepth(GetDisplayPixelFormat()); }

// Past the largest picture any bitmap is made for (lvbitmap.h).
static bool TooLarge(int width, int height) {
    // The byte count is an upper bound on what AllocBitmapBuffer asks for at four bytes per pixel:
    // width + 3 covers rounding the row up to a multiple of 4, height + 1 covers the spare row.
    // For 640 x 480 it gives 643 * 4 * 481 = 1237132, against 1231360 really needed. The 64-bit
    // arithmetic keeps the product from wrapping. Callers reject sizes of zero or less first.
    return width > LV_BITMAP_MAX_SIDE || height > LV_BITMAP_MAX_SIDE ||
           (static_cast<uint64_t>(width) + 3) * 4 * (static_cast<uint64_t>(height) + 1) > LV_BITMAP_MAX_BYTES;
}

// Returns null for bad sizes and failed allocations. In those cases aux and video are left
// untouched, because they are written after the last point of failure.
lvNativeBitmap *AllocBitmapBuffer(int width, int height, int flags, int *aux, int *video, void *source) {
    if (width <= 0 || height <= 0) return nullptr;
    // Sizes come from scripts and files: a picture of more than a gigabyte is refused
    // before anything is allocated (the row rounding below stays inside an int too).
    if (TooLarge(width, height)) return nullptr;
    lvNativeBitmap *b = static_cast<lvNativeBitmap *>(AllocMemory(sizeof(lvNativeBitmap), 1));
    if (!b) return nullptr;
    b->width = width;
    b->height = height;
    if (source) {
        // External ARGB words: the caller keeps them.
        b->pixels = static_cast<uint8_t *>(source);
        // External rows are taken as packed, with no padding, so row length equals width here,
        // unlike in the allocated case below.
        b->rowPixels = width;
        b->format = PIXFMT_ARGB32;
        b->bytesPerPixel = 4;
        b->external = 1;
    } else {
        b->format = GetDisplayPixelFormat();
        b->bytesPerPixel = GetPixelFormatBytes(b->format);
        // Rounds the row up to a multiple of four pixels: width 5 gives 8, width 8 stays 8. Code
        // that walks the rows must step by rowPixels and not by width.
        b->rowPixels = (width + 3) & ~3;
        // One row more than height is allocated. A 5 x 100 picture at 4 bytes per pixel takes 8 *
        // 4 * 101 = 3232 bytes.
        size_t bytes = static_cast<size_t>(b->rowPixels) * b->bytesPerPixel * (static_cast<size_t>(height) + 1);
        // The memory is not cleared for the caller. The allocator reports through readsZero
        // whether it happens to read as zeros, and RgbBitmapReadsZero later passes that on until
        // the pixels are first handed out.
        b->pixels = static_cast<uint8_t *>(AllocLargeMemoryUncleared(bytes, &b->readsZero));
        if (!b->pixels) {
            FreeMemory(b);
            return nullptr;
        }
    }
    if (aux) *aux = flags & BMF_TRANSPARENCY;
    if (video) *video = 0;
    return b;
}

void FreeBitmapBuffer(lvNativeBitmap *buffer) {
    if (!buffer) return;
    // External pixels belong to the caller, so just the descriptor is freed for them.
    if (!buffer->external) FreeLargeMemory(buffer->pixels);
    FreeMemory(buffer);
}

// Another thread may lock a bitmap for reading (a window presenting a display's picture)
// while the script thread asks about its zeros: the flag is read and cleared atomically.
static void ForgetZeros(lvNativeBitmap *buffer) {
    // The store is skipped once the flag is down, so repeated locks do not keep writing to shared
    // memory. Relaxed order is enough for the flag itself but orders nothing about the pixels.
    // Nothing here raises the flag again.
    if (__atomic_load_n(&buffer->readsZero, __ATOMIC_RELAXED)) __atomic_store_n(&buffer->readsZero, 0, __ATOMIC_RELAXED);
}

// Returns 1 on success and 0 for a null or external buffer. There is no matching unlock: the
// pixels stay where they are, and LockBitmapHandle stores the result as a token that
// UnlockBitmapHandle merely clears.
int LockBitmapBuffer(lvNativeBitmap *buffer, lvBitMapLock *lock) {
    if (!buffer || buffer->external) return 0;
    ForgetZeros(buffer);  // whoever holds the pixels may write them
    lock->pixels = buffer->pixels;
    lock->format = buffer->format;
    lock->bytesPerPixel = buffer->bytesPerPixel;
    lock->rowLength = buffer->rowPixels;
    lock->width = buffer->width;
    lock->height = buffer->height;
    return 1;
}

// Attribute 6 is the row length in pixels and 15 the same in bytes, so a 5-pixel ARGB32 buffer
// answers 8 and 32. Attribute 14 hands out the raw pointer, through which the caller may write, so
// it has to drop the zero flag just as a lock does.
intptr_t GetBitmapBufferAttr(lvNativeBitmap *buffer, int attribute) {
    if (!buffer) return 0;
    switch (attribute) {
    case 6: return buffer->rowPixels;
    case 12: return buffer->format;
    case 14: ForgetZeros(buffer); return reinterpret_cast<intptr_t>(buffer->pixels);
    case 15: return static_cast<intptr_t>(buffer->rowPixels) * buffer->bytesPerPixel;
    default: return 0;
    }
}

// Stricter than ComputeBitmapCaps, which needs no more than an installed adapter and can therefore
// still report 0x20 for one that makes no video bitmaps.
uint32_t QueryBitmapCaps(uint32_t requested) {
    if (!AdapterMakesVideoBitmaps()) return 0;
    return ComputeBitmapCaps(requested);
}

uint32_t ComputeBitmapCaps(uint32_t requested) {
    lvDisplayAdapter *a = RasterState.adapter;
    if (!a) return 0;
    uint32_t offered = 0;
    if (a->flags & ADAPTER_VIDEOBITMAPS) offered |= 8;
    if (a->flags & ADAPTER_EXTRACAP) offered |= 0x20;
    // Each pair maps an adapter videoCaps bit to the bit reported to callers. With video bitmaps
    // and videoCaps 3, offered becomes 8 | 4 | 0x10 = 0x1C, so a request for 0x24 is answered with
    // 4.
    static const uint32_t videoMap[6][2] = {{1, 4}, {2, 0x10}, {4, 0x40}, {8, 0x80}, {0x10, 0x200}, {0x20, 0x400}};
    for (const auto &m : videoMap)
        if (a->videoCaps & m[0]) offered |= m[1];
    return requested & offered;
}

// ---- Allocation -------------------------------------------------------------

static lvBitMapHandle *NewHandle(int kind, int width, int height) {
    lvBitMapHandle *h = static_cast<lvBitMapHandle *>(AllocMemory(sizeof(lvBitMapHandle), 1));
    if (!h) return nullptr;
    h->kind = kind;
    h->width = width;
    h->height = height;
    return h;
}

// The meaning of source depends on flags: with BMF_EXTERNAL it is the caller's pixel memory, with
// BMF_VIDEO and a capable adapter it is an lvVideoSource, and otherwise it is ignored. On failure
// the handle is freed and null returned, so a half-built handle does not escape.
lvBitMapHandle *AllocRgbBitmap(int width, int height, int flags, void *source) {
    if (width <= 0 || height <= 0) return nullptr;
    lvBitMapHandle *h = NewHandle(BMKIND_RGB, width, height);
    if (!h) return nullptr;
    if (flags & BMF_EXTERNAL) {
        // The backing is the pixel pointer itself, not an lvNativeBitmap around it. Code that
        // casts backing must therefore test external first, as LockBitmapHandle and RgbRowPixels
        // do. The caller keeps ownership, since FreeRgbBitmap leaves this memory alone.
        h->backing = source;
        h->external = 1;
        return h;
    }
    lvDisplayAdapter *a = RasterState.adapter;
    if ((flags & BMF_VIDEO) && AdapterMakesVideoBitmaps()) {
        h->backing = CreateVideoBitmapHandle(width, height, flags, &h->aux,
                                             static_cast<const lvVideoSource *>(source));
        h->video = 1;
        // Without ADAPTER_VIDEOFALLBACK a failed video bitmap leaves backing null, and the check
        // at the end turns that into a null result.
        if (!h->backing && (a->flags & ADAPTER_VIDEOFALLBACK)) {
            // The adapter could not make a video bitmap: a plain one serves.
            h->video = 0;
            // CreateVideoBitmapHandle may have written aux before the adapter failed, so it is
            // reset for the plain bitmap. The video flag must go too, or the release would later
            // treat the backing as a video bitmap.
            h->aux = 0;
            if (AdapterOwnsBitmaps())
                h->backing = a->AllocBitMap(BMKIND_RGB, width, height, 0, nullptr);
            else
                h->backing = AllocBitmapBuffer(width, height, flags, &h->aux, &h->video, nullptr);
        }
    } else if (!(flags & BMF_VIDEO) && AdapterOwnsBitmaps()) {
        h->backing = a->AllocBitMap(BMKIND_RGB, width, height, 0, nullptr);
    } else {
        h->backing = AllocBitmapBuffer(width, height, flags, &h->aux, &h->video, nullptr);
    }
    if (!h->backing) {
        FreeMemory(h);
        return nullptr;
    }
    return h;
}

// Given pixels, the plane merely refers to them and FreePlaneBitmap will not free them; clear is
// ignored then. Otherwise rowBytes * height bytes are allocated, without the spare row that RGB
// buffers have.
static lvNativePlane *NewPlane(int kind, int width, int height, int rowBytes, int clear, uint8_t *pixels) {
    lvNativePlane *p = static_cast<lvNativePlane *>(AllocMemory(sizeof(lvNativePlane), 1));
    if (!p) return nullptr;
    p->kind = kind;
    p->width = width;
    p->height = height;
    p->rowBytes = rowBytes;
    if (pixels) {
        p->pixels = pixels;
        p->external = 1;
        return p;
    }
    p->pixels = static_cast<uint8_t *>(AllocLargeMemory(static_cast<size_t>(rowBytes) * height, clear));
    if (!p->pixels) {
        FreeMemory(p);
        return nullptr;
    }
    return p;
}

// Takes over the handle: a null backing frees it. Callers can therefore pass an allocation result
// straight in and return the outcome without any clean-up of their own.
static lvBitMapHandle *FinishPlaneHandle(lvBitMapHandle *h, void *backing) {
    if (!backing) {
        FreeMemory(h);
        return nullptr;
    }
    h->backing = backing;
    return h;
}

lvBitMapHandle *AllocAlphaBitmap(int width, int height, int clear, uint8_t *pixels, int rowBytes) {
    if (width <= 0 || height <= 0 || TooLarge(width, height)) return nullptr;
    lvBitMapHandle *h = NewHandle(BMKIND_ALPHA, width, height);
    if (!h) return nullptr;
    if (AdapterOwnsBitmaps()) {
        // The tag list ends with a zero tag and is passed just when the caller supplies pixels.
        // Without them the adapter gets a null list and rowBytes plays no part.
        lvBitMapTag tags[3] = {{2, reinterpret_cast<uintptr_t>(pixels)}, {3, static_cast<uintptr_t>(rowBytes)}, {0, 0}};
        return FinishPlaneHandle(h, RasterState.adapter->AllocBitMap(BMKIND_ALPHA, width, height, clear != 0,
                                                                       pixels ? tags : nullptr));
    }
    return FinishPlaneHandle(h, NewPlane(BMKIND_ALPHA, width, height, pixels ? rowBytes : PlaneRowBytes(width),
                                         clear, pixels));
}

lvBitMapHandle *AllocChunkyBitmap(int width, int height, int clear) {
    if (width <= 0 || height <= 0 || TooLarge(width, height)) return nullptr;
    lvBitMapHandle *h = NewHandle(BMKIND_CHUNKY, width, height);
    if (!h) return nullptr;
    if (AdapterOwnsBitmaps()) {
        // An adapter without ADAPTER_CHUNKYKIND is asked for an alpha plane instead. The handle
        // still says BMKIND_CHUNKY, so the rest of the code sees no difference.
        int kind = (RasterState.adapter->flags & ADAPTER_CHUNKYKIND) ? BMKIND_CHUNKY : BMKIND_ALPHA;
        return FinishPlaneHandle(h, RasterState.adapter->AllocBitMap(kind, width, height, clear != 0, nullptr));
    }
    return FinishPlaneHandle(h, NewPlane(BMKIND_CHUNKY, width, height, PlaneRowBytes(width), clear, nullptr));
}

// Row length in pixels of an RGB bitmap, as a mask made for it must match.
static int RgbRowPixels(lvBitMapHandle *rgb) {
    if (rgb->external) return rgb->width;
    if (AdapterOwnsBitmaps() && !rgb->video) {
        // The adapter's attribute 2 is used as a row length in bytes: 2560 bytes at 4 bytes per
        // pixel is 640 pixels. A format with no byte size would divide by zero, so the width is
        // used instead.
        int bpp = GetPixelFormatBytes(RasterState.adapter->pixelFormat);
        return bpp ? RasterState.adapter->GetBitMapAttr(rgb->backing, 2, nullptr) / bpp : rgb->width;
    }
    return static_cast<int>(GetBitmapBufferAttr(static_cast<lvNativeBitmap *>(rgb->backing), 6));
}

// A mask made for a friend bitmap gets rows that cover as many pixels as the friend's rows, so
// both can be walked with the same row length in pixels.
lvBitMapHandle *AllocMaskBitmap(lvBitMapHandle *friendBitmap, int width, int height, int clear, uint8_t *pixels,
                                int rowBytes) {
    if (width <= 0 || height <= 0 || TooLarge(width, height)) return nullptr;
    lvBitMapHandle *h = NewHandle(BMKIND_MASK, width, height);
    if (!h) return nullptr;
    if (AdapterOwnsBitmaps()) {
        lvBitMapTag tags[4] = {{1, reinterpret_cast<uintptr_t>(friendBitmap ? friendBitmap->backing : nullptr)},
                               {2, reinterpret_cast<uintptr_t>(pixels)},
                               {3, static_cast<uintptr_t>(rowBytes)},
                               {0, 0}};
        return FinishPlaneHandle(h, RasterState.adapter->AllocBitMap(BMKIND_MASK, width, height, clear != 0, tags));
    }
    if (pixels) {
        // A mask over external pixels records only kind, pixels, row bytes and the flag.
        lvNativePlane *p = static_cast<lvNativePlane *>(AllocMemory(sizeof(lvNativePlane), 1));
        if (p) {
            p->kind = BMKIND_MASK;
            p->pixels = pixels;
            p->rowBytes = rowBytes;
            p->external = 1;
        }
        return FinishPlaneHandle(h, p);
    }
    // A native friend 13 pixels wide has rows of 16, so a 13-pixel mask gets MaskRowBytes(16). If
    // the mask is wider than the friend's row, say 20, the next line raises the value to 20 so
    // that the rows still hold the whole mask.
    int rowPixels = friendBitmap ? RgbRowPixels(friendBitmap) : width;
    if (rowPixels < width) rowPixels = width;
    return FinishPlaneHandle(h, NewPlane(BMKIND_MASK, width, height, MaskRowBytes(rowPixels), clear, nullptr));
}

// rowLength counts 32-bit words, not bytes, and may exceed width. The plane is requested uncleared
// because the loop writes each of its width x height pixels; padding at the row ends stays unset.
lvBitMapHandle *CreateAlphaBitmapFromPixels(const uint32_t *argb, int width, int height, int rowLength) {
    lvBitMapHandle *h = AllocAlphaBitmap(width, height, 0, nullptr, 0);
    if (!h) return nullptr;
    uint8_t *pixels;
    int rowBytes;
    uintptr_t token = GetPlanePixels(h, &pixels, &rowBytes, 1);
    if (!token) {
        FreePlaneBitmap(h);
        return nullptr;
    }
    for (int y = 0; y < height; y++) {
        const uint32_t *s = argb + static_cast<size_t>(y) * rowLength;
        uint8_t *d = pixels + static_cast<size_t>(y) * rowBytes;
        // Keeps the top byte of each word, so 0x80FF0000 gives 0x80.
        for (int x = 0; x < width; x++) d[x] = static_cast<uint8_t>(s[x] >> 24);
    }
    ReleasePlanePixels(token);
    return h;
}

// Builds a tag list from the source description and hands it to the adapter. The list, the matrix
// copy and the temporary pixels live until AllocVideoBitMap returns, and the temporary is then
// freed whether or not the call succeeded.
void *CreateVideoBitmapHandle(int width, int height, int flags, int *aux, const lvVideoSource *src) {
    lvDisplayAdapter *a = RasterState.adapter;
    if (!a) return nullptr;
    // The longest list is window, pixels and four transform tags, six in all, plus the terminator.
    // Adding more than one further tag needs a larger array.
    lvBitMapTag tags[8];
    int n = 0;
    uint32_t *temporary = nullptr;
    double matrix[4];
    if (src) {
        if (src->window) tags[n++] = {6, reinterpret_cast<uintptr_t>(src->window)};
        if (src->rawPixels) {
            tags[n++] = {1, reinterpret_cast<uintptr_t>(src->argb)};
        } else if (src->rgb && src->rgb->video) {
            tags[n++] = {1, reinterpret_cast<uintptr_t>(src->rgb->backing)};
            // Bit 2 accompanies a tag 1 that holds another video bitmap's backing rather than a
            // pointer to pixels.
            flags |= 2;
        } else if (src->rgb) {
            // A bitmap that is not video is first read into a temporary ARGB array, with its mask
            // or alpha merged in. Bit 1 is then set when either was present, and it is also what
            // aux reports at the end.
            temporary = ReadBitmapArgbWithMask(src->rgb, src->mask, src->alpha, src->rgb->width, src->rgb->height);
            if (!temporary) return nullptr;
            if (src->mask || src->alpha) flags |= 1;
            tags[n++] = {1, reinterpret_cast<uintptr_t>(temporary)};
        }
        // Scaling wins if both scaling and a transform are requested. Either way tags 2 and 3 give
        // the size of the source picture, while the width and height arguments give the size of
        // the result.
        if (src->scale) {
            tags[n++] = {2, static_cast<uintptr_t>(src->sourceWidth)};
            tags[n++] = {3, static_cast<uintptr_t>(src->sourceHeight)};
            tags[n++] = {4, static_cast<uintptr_t>(src->smooth)};
        } else if (src->transform && src->matrix) {
            std::memcpy(matrix, src->matrix, sizeof matrix);
            tags[n++] = {2, static_cast<uintptr_t>(src->sourceWidth)};
            tags[n++] = {3, static_cast<uintptr_t>(src->sourceHeight)};
            tags[n++] = {5, reinterpret_cast<uintptr_t>(matrix)};
            tags[n++] = {4, static_cast<uintptr_t>(src->smooth)};
        }
    }
    tags[n] = {0, 0};
    void *video = a->AllocVideoBitMap(width, height, flags, tags);
    FreeMemory(temporary);
    if (aux) *aux = flags & 1;
    return video;
}

// Copies the adapter's pixels into target and, if they carry alpha and the caller wants it, into a
// new alpha bitmap that the caller then owns. Returns 0 or an error code; *alphaOut is null on
// each failure and also when there is no alpha.
int ReadVideoBitmapPixels(lvBitMapHandle *video, lvBitMapHandle *target, int width, int height,
                          lvBitMapHandle **alphaOut) {
    if (alphaOut) *alphaOut = nullptr;
    lvDisplayAdapter *a = RasterState.adapter;
    if (!a) return ERR_READVIDEOPIXELS;
    // Locked before the adapter is asked for pixels, so a failed lock returns with no adapter
    // buffer to give back.
    lvScopedLock lock(target, 0);
    if (!lock) return ERR_LOCKBMAP;
    int hasAlpha = 0, format = PIXFMT_ARGB32;
    lvBitMapTag tags[3] = {{1, reinterpret_cast<uintptr_t>(&hasAlpha)}, {2, reinterpret_cast<uintptr_t>(&format)}, {0, 0}};
    void *buffer = a->ReadVideoPixels(video ? video->backing : nullptr, tags);
    if (!buffer) return ERR_READVIDEOPIXELS;
    int bytes = GetPixelFormatBytes(format);
    int result = 0;
    // Alpha is accepted just in the 32-bit formats between PIXFMT_ARGB32 and PIXFMT_ABGR32, since
    // the shift below expects it in the top or bottom byte of a 32-bit word.
    if (hasAlpha && (format < PIXFMT_ARGB32 || format > PIXFMT_ABGR32)) {
        a->FreeVideoPixels(buffer);
        return ERR_WRONGUSAGE;
    }
    uint8_t *alphaPixels = nullptr;
    int alphaRow = 0;
    uintptr_t alphaToken = 0;
    lvBitMapHandle *alpha = nullptr;
    if (hasAlpha && alphaOut) {
        alpha = AllocAlphaBitmap(width, height, 0, nullptr, 0);
        if (!alpha) result = ERR_ALLOCALPHA;
        else if (!(alphaToken = GetPlanePixels(alpha, &alphaPixels, &alphaRow, 1))) result = ERR_LOCKBMAP;
    }
    // If the alpha bitmap could not be made or locked, the whole copy is skipped and target keeps
    // its old pixels.
    if (!result) {
        const uint8_t *src = static_cast<const uint8_t *>(buffer);
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                // The adapter's rows are taken as packed at width pixels. With width 320 and 4
                // bytes per pixel, pixel (5, 2) lies at (2 * 320 + 5) * 4 = 2580.
                const uint8_t *p = src + (static_cast<size_t>(y) * width + x) * bytes;
                uint32_t v = bytes == 4 ? *reinterpret_cast<const uint32_t *>(p) : *reinterpret_cast<const uint16_t *>(p);
                WriteLockPixel(&lock.lock, PixelToArgb(v, format, 0), x, y);
                if (alphaToken) {
                    // BGRA and RGBA keep alpha in the low byte, the other two 32-bit orders in the
                    // high byte.
                    int shift = (format == PIXFMT_BGRA32 || format == PIXFMT_RGBA32) ? 0 : 24;
                    alphaPixels[y * alphaRow + x] = static_cast<uint8_t>(v >> shift);
                }
            }
        }
    }
    if (alphaToken) ReleasePlanePixels(alphaToken);
    // The alpha bitmap may still be null here when its allocation failed; FreeBitmapHandle accepts
    // that.
    if (result) FreeBitmapHandle(alpha);
    else if (alphaOut) *alphaOut = alpha;
    a->FreeVideoPixels(buffer);
    return result;
}

// ---- Release ----------------------------------------------------------------

void FreeRgbBitmap(lvBitMapHandle *handle) {
    if (!handle) return;
    if (!handle->external) {
        if (handle->video && AdapterMakesVideoBitmaps())
            RasterState.adapter->FreeVideoBitMap(handle->backing);
        else if (handle->video && !RasterState.adapter)
            FreeBitmapBuffer(static_cast<lvNativeBitmap *>(handle->backing));
        else if (AdapterOwnsBitmaps())
            RasterState.adapter->FreeBitMap(handle->backing);
        else
            FreeBitmapBuffer(static_cast<lvNativeBitmap *>(handle->backing));
    }
    FreeMemory(handle);
}

// The adapter frees its own backing as a whole. A native plane is freed in two parts, and pixels
// supplied by the caller are left alone.
void FreePlaneBitmap(lvBitMapHandle *handle) {
    if (!handle) return;
    if (AdapterOwnsBitmaps()) {
        RasterState.adapter->FreeBitMap(handle->backing);
    } else if (lvNativePlane *p = static_cast<lvNativePlane *>(handle->backing)) {
        if (!p->external) FreeLargeMemory(p->pixels);
        FreeMemory(p);
    }
    FreeMemory(handle);
}

// Accepts null, which BlitImageRequest relies on when it frees scratch bitmaps that may not have
// been made.
void FreeBitmapHandle(lvBitMapHandle *handle) {
    if (!handle) return;
    if (handle->kind == BMKIND_RGB) FreeRgbBitmap(handle);
    else FreePlaneBitmap(handle);
}

// ---- Access -----------------------------------------------------------------

// Locks an adapter bitmap and copies its lock information.
static uintptr_t AdapterLock(void *backing, int mode, lvBitMapLock *lock) {
    // Starts zeroed, so any field the adapter does not fill reads as zero or null. A zero token
    // means the lock failed; adapterLock records that a token must later go back to the adapter.
    lvAdapterLockInfo info{};
    lock->token = RasterState.adapter->LockBitMap(backing, mode & LOCK_READONLY, &info, nullptr);
    lock->pixels = info.pixels;
    lock->rowLength = info.rowLength;
    lock->format = info.format;
    lock->bytesPerPixel = info.bytesPerPixel;
    lock->width = info.width;
    lock->height = info.height;
    lock->adapterLock = lock->token != 0;
    return lock->token;
}

// Fills lock and returns a nonzero token, or 0 on failure. With LOCK_RAW the object is a backing
// pointer, such as GetBitmapHandleAttr returns for attribute 11; otherwise it is an
// lvBitMapHandle. Passing the wrong one is not detected.
uintptr_t LockBitmapHandle(void *object, int mode, lvBitMapLock *lock) {
    // Cleared before anything can fail, so that a failed lock may still be passed to
    // UnlockBitmapHandle, which then does nothing.
    lock->token = 0;
    lock->plane = 0;
    lock->adapterLock = 0;
    if (mode & LOCK_RAW) {
        // A raw backing: the adapter's bitmap, or a native plane or buffer.
        lock->external = 0;
        if (AdapterOwnsBitmaps()) {
            return AdapterLock(object, mode, lock);
        }
        lvNativePlane *p = static_cast<lvNativePlane *>(object);
        if (p->kind >= BMKIND_ALPHA && p->kind <= BMKIND_CHUNKY) {
            lock->pixels = p->pixels;
            lock->rowLength = p->rowBytes;
            lock->width = p->width;
            lock->height = p->height;
            lock->bytesPerPixel = 1;
            lock->format = p->kind == BMKIND_MASK ? PIXFMT_MASK1 : PIXFMT_CLUT8;
            lock->plane = 1;
            lock->token = 1;
            return 1;
        }
        return 0;
    }
    lvBitMapHandle *h = static_cast<lvBitMapHandle *>(object);
    lock->external = h->external;
    if (h->external) {
        lock->pixels = static_cast<uint8_t *>(h->backing);
        lock->format = PIXFMT_ARGB32;
        lock->bytesPerPixel = 4;
        lock->rowLength = h->width;
        lock->width = h->width;
        lock->height = h->height;
        lock->token = 1;
        return 1;
    }
    if (AdapterOwnsBitmaps() || (h->video && AdapterMakesVideoBitmaps())) {
        return AdapterLock(h->backing, mode, lock);
    }
    if (h->kind == BMKIND_RGB) {
        // The mode is not passed on, so even a read-only lock of a native buffer drops its zero
        // flag.
        lock->token = LockBitmapBuffer(static_cast<lvNativeBitmap *>(h->backing), lock);
        return lock->token;
    }
    lvNativePlane *p = static_cast<lvNativePlane *>(h->backing);
    lock->pixels = p->pixels;
    // For planes rowLength is in bytes. For a mask this is not a pixel count, although
    // bytesPerPixel says 1.
    lock->rowLength = p->rowBytes;
    // Size comes from the handle and not from the plane, because a mask over external pixels does
    // not record its size in the plane.
    lock->width = h->width;
    lock->height = h->height;
    lock->bytesPerPixel = 1;
    lock->format = h->kind == BMKIND_MASK ? PIXFMT_MASK1 : PIXFMT_CLUT8;
    lock->plane = 1;
    lock->token = 1;
    return 1;
}

// Native and external locks hold token 1, which means nothing to an adapter; adapterLock keeps
// them from being sent there. Clearing both fields makes a second unlock harmless.
void UnlockBitmapHandle(lvBitMapLock *lock) {
    if (lock->token && lock->adapterLock && RasterState.adapter) RasterState.adapter->UnLockBitMap(lock->token);
    lock->token = 0;
    lock->adapterLock = 0;
}

// Returns a token for ReleasePlanePixels, or 0 with the output arguments unwritten. For adapter
// bitmaps the row length is converted to bytes.
uintptr_t GetPlanePixels(lvBitMapHandle *handle, uint8_t **pixels, int *rowBytes, int write) {
    if (!handle) return 0;
    if (AdapterOwnsBitmaps()) {
        lvAdapterLockInfo info{};
        uintptr_t token = RasterState.adapter->LockBitMap(handle->backing, !write, &info, nullptr);
        if (!token) return 0;
        *pixels = info.pixels;
        *rowBytes = info.rowLength * (info.bytesPerPixel > 0 ? info.bytesPerPixel : 1);
        // A mask's row length already counts bytes, so it is taken as it stands: 40 remains 40,
        // whatever bytesPerPixel reports.
        if (handle->kind == BMKIND_MASK) *rowBytes = info.rowLength;
        return token;
    }
    if (handle->kind < BMKIND_ALPHA || handle->kind > BMKIND_CHUNKY) return 0;
    lvNativePlane *p = static_cast<lvNativePlane *>(handle->backing);
    *pixels = p->pixels;
    *rowBytes = p->rowBytes;
    return 1;
}

void ReleasePlanePixels(uintptr_t token) {
    if (token && AdapterOwnsBitmaps()) RasterState.adapter->UnLockBitMap(token);
}

// The source is packed: row 3 of a 10-byte-wide picture starts at byte 30, while the plane's row 3
// starts at 3 * rowBytes. Nothing is clipped, so the plane must be at least width x height.
bool CopyBytesToPlane(lvBitMapHandle *plane, const uint8_t *bytes, int width, int height) {
    uint8_t *pixels = nullptr;
    int rowBytes = 0;
    uintptr_t token = GetPlanePixels(plane, &pixels, &rowBytes, 1);
    if (!token || !pixels) {
        if (token) ReleasePlanePixels(token);
        return false;
    }
    for (int row = 0; row < height; row++)
        std::memcpy(pixels + (size_t)row * rowBytes, bytes + (size_t)row * width, (size_t)width);
    ReleasePlanePixels(token);
    return true;
}

// True while a native buffer still has the zeros it was allocated with. A lock or a request for
// its pixel pointer ends that for good, even if nothing was written. *format is set just when the
// answer is true.
bool RgbBitmapReadsZero(const lvBitMapHandle *handle, int *format) {
    if (!handle || handle->kind != BMKIND_RGB || handle->external || handle->video || AdapterOwnsBitmaps())
        return false;
    const lvNativeBitmap *b = static_cast<const lvNativeBitmap *>(handle->backing);
    if (!b || b->external || !__atomic_load_n(&b->readsZero, __ATOMIC_RELAXED)) return false;
    *format = b->format;
    return true;
}

intptr_t GetBitmapHandleAttr(lvBitMapHandle *handle, int attribute) {
    // These attributes need a handle and answer 0 without one. Other numbers, such as 8, go on to
    // the display metric service even with a null handle.
    bool handleAttr = attribute == 0 || attribute == 6 || attribute == 7 || (attribute >= 9 && attribute <= 15);
    if (handleAttr && !handle) return 0;
    switch (attribute) {
    case 0: return handle->width;
    case 7: return handle->height;
    case 9: return handle->video;
    case 10: return handle->aux;
    case 11: return reinterpret_cast<intptr_t>(handle->backing);
    case 13: return handle->video && !AdapterMakesVideoBitmaps();
    default: break;
    }
    if (handleAttr) {
        if (handle->external) {
            if (attribute == 6) return handle->width;
            if (attribute == 12) return PIXFMT_ARGB32;
        } else if (AdapterOwnsBitmaps() && handle->kind == BMKIND_RGB) {
            int bpp = GetPixelFormatBytes(RasterState.adapter->pixelFormat);
            if (attribute == 6) return bpp ? RasterState.adapter->GetBitMapAttr(handle->backing, 2, nullptr) / bpp : 0;
            if (attribute == 12) return RasterState.adapter->pixelFormat;
        } else if (handle->kind == BMKIND_RGB && !handle->video) {
            // A zero means that the buffer does not know the attribute, so the question goes on to
            // the service. Attribute 12 is the exception: its value is returned even when it is
            // zero.
            intptr_t v = GetBitmapBufferAttr(static_cast<lvNativeBitmap *>(handle->backing), attribute);
            if (v || attribute == 12) return v;
        }
    }
    return RasterState.services.GetDisplayMetric(RasterState.services.context, handle, attribute);
}

// Takes the backing, not the handle. Native planes know attributes 0 and 1, width and height; with
// an owning adapter the number is passed through unchanged.
int GetPlaneAttr(void *plane, int attribute) {
    if (AdapterOwnsBitmaps()) return RasterState.adapter->GetBitMapAttr(plane, attribute, nullptr);
    lvNativePlane *p = static_cast<lvNativePlane *>(plane);
    if (!p) return 0;
    if (attribute == 0) return p->width;
    if (attribute == 1) return p->height;
    return 0;
}

// aux doubles as the record that transparency is on, so the adapter is told once and later calls
// return at the first test.
void EnableVideoBitmapTransparency(lvBitMapHandle *handle) {
    if (!handle || !handle->video || handle->aux) return;
    if (AdapterMakesVideoBitmaps()) RasterState.adapter->DoVideoBitMapMethod(handle->backing, 1, 1);
    handle->aux = 1;
}

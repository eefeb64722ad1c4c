// planes.cpp - copy, fill, blend and plane operations: the adapter-or-native
// routing, the locking around each row kernel, and the pen-plane remapping.
//
// Depends on: raster/lvplanes.h, raster/lvkernels.h, raster/lvraster.h,
// platform/lvplatform.h.
// Limits: native copy, fill and blend kernels serve 4-byte pixels only; the
// pen remapper picks the nearest pen by plain RGB distance.
#include "raster/lvplanes.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/lvplatform.h"
#include "raster/lvkernels.h"
#include "raster/lvquantize.h"
#include "raster/lvraster.h"
#include "base/lverrors.h"

// ---- Adapter routing --------------------------------------------------------

namespace {

// A handle marked as video counts as such only while the adapter makes video bitmaps; otherwise it
// takes the same routes as a native one.
bool TargetIsVideo(lvBitMapHandle *target) { return target && target->video && AdapterMakesVideoBitmaps(); }

bool UseAdapter(lvBitMapHandle *target, uint32_t accelBit) {
    if (TargetIsVideo(target)) return true;
    return RasterState.adapter && (RasterState.adapter->accel & accelBit) && target && !target->external;
}

// 1 when the target is a selected video brush whose mask or alpha is the output.
bool TargetIsSelectedPlane(lvBitMapHandle *target) {
    lvBlitDisplay *d = RasterState.currentDisplay;
    return d && target && d->target.hardware && d->target.bitmap == target &&
           (d->target.kind == OUTPUT_MASK || d->target.kind == OUTPUT_ALPHA);
}

// Builds the adapter's mode bits: 4 for a video target or 2 for another, plus 1 for a video
// source, plus 0x10 for a selected mask or alpha. Video to video is 5, native to native is 2.
int BlitMode(lvBitMapHandle *source, lvBitMapHandle *target) {
    int mode = TargetIsVideo(target) ? 4 : 2;
    if (source && source->video) mode |= 1;
    if (TargetIsSelectedPlane(target)) mode |= 0x10;
    return mode;
}

// Expects non-null source and target, a rectangle already cut to fit, and a true answer from
// UseAdapter. Mask and alpha are optional and go in as null backings.
int AdapterBlit(lvBitMapHandle *source, lvBitMapHandle *target, int sx, int sy, int tx, int ty, int width,
                int height, lvBitMapHandle *mask, lvBitMapHandle *alpha, int extraMode) {
    lvBltRecord r{};
    r.sourceX = sx;
    r.sourceY = sy;
    r.targetX = tx;
    r.targetY = ty;
    r.width = width;
    r.height = height;
    r.mask = mask ? mask->backing : nullptr;
    r.alpha = alpha ? alpha->backing : nullptr;
    return RasterState.adapter->BltBitMap(source->backing, target->backing, &r, BlitMode(source, target) | extraMode,
                                          nullptr);
}

// A lock of a 32-bit RGB bitmap, or nothing.
struct Lock32 : lvScopedLock {
    // The kernels fed from this lock step in 4-byte pixels. A bitmap with another pixel size is
    // unlocked at once and its token cleared, so a caller's single test covers both a failed lock
    // and an unsuitable format.
    Lock32(lvBitMapHandle *h, int mode) : lvScopedLock(h, mode) {
        if (token && lock.bytesPerPixel != 4) {
            UnlockBitmapHandle(&lock);
            token = 0;
        }
    }
};

// Pixels and row bytes of a plane handle for the duration of one operation.
struct PlaneAccess {
    uint8_t *pixels = nullptr;  // first row
    int rowBytes = 0;           // bytes a row
    uintptr_t token = 0;        // 0 = not had
    // A null handle gives an access that tests false, with null pixels and 0 row bytes, so
    // optional planes can be opened without a condition. Where a given plane must not fail
    // silently, the caller tests the handle along with the access.
    PlaneAccess(lvBitMapHandle *h, int write) {
        if (h) token = GetPlanePixels(h, &pixels, &rowBytes, write);
    }
    ~PlaneAccess() {
        if (token) ReleasePlanePixels(token);
    }
    // A copy would release the same token a second time.
    PlaneAccess(const PlaneAccess &) = delete;
    PlaneAccess &operator=(const PlaneAccess &) = delete;
    explicit operator bool() const { return token != 0; }
};

// Cuts a rectangle so that it lies inside every source-side plane (addressed
// at sx, sy) and every target-side plane (at tx, ty): callers clip, but a
// rectangle that reaches past a bitmap never touches memory outside it.
// false when nothing is left.
bool FitRect(std::initializer_list<const lvBitMapHandle *> sources,
             std::initializer_list<const lvBitMapHandle *> targets, int &sx, int &sy, int &tx, int &ty, int &w,
             int &h) {
    // A negative source origin moves the target by the same amount, so that pixels stay paired.
    // Example: sx = -3, tx = 10, w = 20 becomes sx = 0, tx = 13, w = 17.
    if (sx < 0) tx -= sx, w += sx, sx = 0;
    if (sy < 0) ty -= sy, h += sy, sy = 0;
    // Comes after the source step: cutting a negative target origin can only raise sx and sy, so
    // neither turns negative again.
    if (tx < 0) sx -= tx, w += tx, tx = 0;
    if (ty < 0) sy -= ty, h += ty, ty = 0;
    // Null handles are skipped, which lets callers list optional planes. Example: a source 100
    // wide read from sx = 90 limits w to 10.
    for (const lvBitMapHandle *b : sources)
        if (b) w = std::min(w, b->width - sx), h = std::min(h, b->height - sy);
    for (const lvBitMapHandle *b : targets)
        if (b) w = std::min(w, b->width - tx), h = std::min(h, b->height - ty);
    // An origin beyond a plane's far edge has made w or h negative by now, so this one test covers
    // that case too.
    return w > 0 && h > 0;
}

// The same for a rectangle of one plane.
bool FitRect(const lvBitMapHandle *target, int &x, int &y, int &w, int &h) {
    // The copies take the source role although there is no source plane. With x = -5 and w = 20,
    // the source step already moves x to 0 and w to 15, and the target step finds nothing more to
    // cut.
    int sx = x, sy = y;
    return FitRect({}, {target}, sx, sy, x, y, w, h);
}

lvKernelJob RectJob(const void *source, int sx, int sy, int sourceRow, void *target, int tx, int ty, int targetRow,
                    int width, int height) {
    // Everything not set here is 0 or null, so a kernel sees optional planes as absent. The row
    // lengths are in pixels for 32-bit bitmaps and in bytes for masks and byte planes.
    lvKernelJob j{};
    j.source = source;
    j.sourceX = sx;
    j.sourceY = sy;
    j.sourceRow = sourceRow;
    j.target = target;
    j.targetX = tx;
    j.targetY = ty;
    j.targetRow = targetRow;
    j.width = width;
    j.height = height;
    // Zero would name pen 0 as transparent, so "none" has to be set explicitly.
    j.transparentPen = -1;
    return j;
}

}  // namespace

// ---- Copies and fills -------------------------------------------------------

void CopyBitmapRect(lvBitMapHandle *source, int sx, int sy, lvBitMapHandle *target, int tx, int ty, int width,
                    int height) {
    // The rectangle is cut before the route is chosen, so the adapter and the native kernel get
    // the same fitted numbers.
    if (!source || !target || !FitRect({source}, {target}, sx, sy, tx, ty, width, height)) return;
    if (!source || !target || width <= 0 || height <= 0) return;
    if (UseAdapter(target, ACCEL_COPY)) {
        // The adapter's result is not looked at, and there is no native second try.
        AdapterBlit(source, target, sx, sy, tx, ty, width, height, nullptr, nullptr, 0);
        return;
    }
    Lock32 s(source, LOCK_READONLY);
    if (!s) return;
    // A copy within one bitmap takes one lock, not two on the same handle. The kernel gets the
    // same pixel pointer on both sides and can tell from it that the rectangles may overlap.
    if (source == target) {
        lvKernelJob j = RectJob(s.lock.pixels, sx, sy, s.lock.rowLength, s.lock.pixels, tx, ty, s.lock.rowLength,
                                width, height);
        CopyRect32(&j);
        return;
    }
    Lock32 t(target, 0);
    if (!t) return;
    lvKernelJob j = RectJob(s.lock.pixels, sx, sy, s.lock.rowLength, t.lock.pixels, tx, ty, t.lock.rowLength, width,
                            height);
    CopyRect32(&j);
}

void CopyBitmapRectMasked(lvBitMapHandle *source, int sx, int sy, lvBitMapHandle *target, int tx, int ty, int width,
                          int height, lvBitMapHandle *mask) {
    // The mask is listed with the sources because it is addressed at sx, sy, just like the source
    // pixels.
    if (!source || !target || !FitRect({source, mask}, {target}, sx, sy, tx, ty, width, height)) return;
    if (!mask) {
        // The rectangle is already fitted, so the second fit in CopyBitmapRect changes nothing.
        CopyBitmapRect(source, sx, sy, target, tx, ty, width, height);
        return;
    }
    if (!source || !target || width <= 0 || height <= 0) return;
    if (UseAdapter(target, ACCEL_MASKEDCOPY)) {
        AdapterBlit(source, target, sx, sy, tx, ty, width, height, mask, nullptr, 0);
        return;
    }
    Lock32 s(source, LOCK_READONLY);
    Lock32 t(target, 0);
    PlaneAccess m(mask, 0);
    // All three are opened before the test; whichever was obtained is released when the function
    // leaves.
    if (!s || !t || !m) return;
    lvKernelJob j = RectJob(s.lock.pixels, sx, sy, s.lock.rowLength, t.lock.pixels, tx, ty, t.lock.rowLength, width,
                            height);
    j.plane = m.pixels;
    j.planeRow = m.rowBytes;
    CopyThroughMask32(&j);
}

void BlendBitmapRect(lvBitMapHandle *source, int sx, int sy, lvBitMapHandle *target, int tx, int ty, int width,
                     int height, lvBitMapHandle *alpha) {
    // The alpha plane shares the source's coordinates, so it limits the rectangle on the source
    // side.
    if (!source || !target || !FitRect({source, alpha}, {target}, sx, sy, tx, ty, width, height)) return;
    if (!source || !target || width <= 0 || height <= 0) return;
    if (UseAdapter(target, ACCEL_ALPHABLIT)) {
        AdapterBlit(source, target, sx, sy, tx, ty, width, height, nullptr, alpha, 0);
        return;
    }
    // Mode 0 with opacity 255 is the plain blend. It draws through a coverage plane, so on this
    // native route a null alpha draws nothing.
    BlendPixelsNative(source, sx, sy, target, tx, ty, width, height, alpha, nullptr, 0, 0, 255);
}

void FillBitmapRect(lvBitMapHandle *target, int x, int y, int width, int height, uint32_t colour) {
    if (!target || !FitRect(target, x, y, width, height)) return;
    if (!target || width <= 0 || height <= 0) return;
    if (UseAdapter(target, ACCEL_FILL)) {
        // A selected mask or alpha takes the value as it stands. ConvertColorForAdapter is meant
        // for colours and could turn its top byte round.
        bool plane = TargetIsSelectedPlane(target);
        int mode = (TargetIsVideo(target) ? 2 : 1) | (plane ? 4 : 0);
        RasterState.adapter->RectFill(target->backing, x, y, width, height,
                                      plane ? colour : ConvertColorForAdapter(colour, 0), mode, nullptr);
        return;
    }
    // Zeros over a bitmap known to hold only zeros: nothing to write, and its pages stay
    // untouched (a black display's picture costs no memory until drawn on).
    int format = 0;
    // The comparison is made on the converted pixel, which has no alpha, so opaque black
    // 0xFF000000 counts as zeros too. The format test keeps out layouts for which ArgbToPixel has
    // no answer and returns 0.
    if (RgbBitmapReadsZero(target, &format) && GetPixelFormatBytes(format) == 4 && ArgbToPixel(colour, format, 0) == 0)
        return;
    Lock32 t(target, 0);
    if (!t) return;
    FillRectPixels(t.lock.pixels, x, y, width, height, colour, 255, t.lock.rowLength, t.lock.format);
}

void FillRectPixels(uint8_t *pixels, int x, int y, int width, int height, uint32_t colour, int opacity,
                    int rowLength, int format) {
    // Works on bare pixels and does not clip: the caller fits the rectangle. Formats that do not
    // have 4 bytes a pixel are left undrawn without an error.
    if (GetPixelFormatBytes(format) != 4 || width <= 0 || height <= 0) return;
    lvKernelJob j = RectJob(nullptr, 0, 0, 0, pixels, x, y, rowLength, width, height);
    j.format = format;
    // The two kernels want different values. A solid fill gets the colour already converted to the
    // pixel format; a tint gets the plain colour word and the opacity, because it mixes with what
    // is there.
    if (opacity >= 255) {
        j.value = ArgbToPixel(colour, format, 0);
        FillRect32(&j);
    } else {
        j.value = colour;
        j.level = opacity;
        TintRect32(&j);
    }
}

void PlotBitmapPixel(lvBitMapHandle *handle, int x, int y, uint32_t colourOrOperation, int maskFlag) {
    if (!handle || x < 0 || y < 0 || x >= handle->width || y >= handle->height) return;
    if (!handle) return;
    // For a mask the colour argument is an operation number, handed to the same kernel as
    // FillMaskRect uses, on a rectangle of one by one. Masks do not take the adapter route here.
    if (maskFlag) {
        PlaneAccess m(handle, 1);
        if (!m) return;
        lvKernelJob j = RectJob(nullptr, 0, 0, 0, m.pixels, x, y, m.rowBytes, 1, 1);
        j.mode = static_cast<int>(colourOrOperation);
        FillMaskBits(&j);
        return;
    }
    if (UseAdapter(handle, ACCEL_PIXEL)) {
        bool plane = TargetIsSelectedPlane(handle);
        int mode = (TargetIsVideo(handle) ? 2 : 1) | (plane ? 4 : 0);
        RasterState.adapter->WritePixel(handle->backing, x, y,
                                        plane ? colourOrOperation : ConvertColorForAdapter(colourOrOperation, 0), mode,
                                        nullptr);
        return;
    }
    // The general lock is used instead of Lock32 because WriteLockPixel handles pixels of 2, 3 and
    // 4 bytes.
    lvScopedLock t(handle, 0);
    if (t) WriteLockPixel(&t.lock, colourOrOperation, x, y);
}

int IsChunkyBitmap(lvBitMapHandle *handle) { return handle && handle->kind == BMKIND_CHUNKY; }

uint32_t ReadBitmapPixel(lvBitMapHandle *handle, int x, int y, int maskFlag) {
    if (!handle || x < 0 || y < 0 || x >= handle->width || y >= handle->height) return 0;
    if (!handle) return 0;
    if (maskFlag) {
        PlaneAccess m(handle, 0);
        if (!m) return 0;
        // The leftmost pixel sits in the top bit of a mask byte. Example: x = 10 reads byte 1 and
        // shifts it right by 5.
        return (m.pixels[static_cast<ptrdiff_t>(y) * m.rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
    }
    lvScopedLock s(handle, LOCK_READONLY);
    return s ? ReadLockPixel(&s.lock, x, y) : 0;
}

// The caller owns the returned buffer, which comes from AllocMemory. Null means a bad rectangle,
// no memory or no lock.
uint32_t *ReadBitmapRectArgb(lvBitMapHandle *handle, int x, int y, int width, int height, int lockMode) {
    if (handle && (x < 0 || y < 0 || x + width > handle->width || y + height > handle->height)) return nullptr;
    if (!handle || width <= 0 || height <= 0) return nullptr;
    uint32_t *out = static_cast<uint32_t *>(AllocMemory(static_cast<size_t>(width) * height * 4, 0));
    if (!out) return nullptr;
    if (!ReadBitmapRectArgbInto(handle, x, y, width, height, lockMode, out)) {
        FreeMemory(out);
        return nullptr;
    }
    return out;
}

int ReadBitmapRectArgbInto(lvBitMapHandle *handle, int x, int y, int width, int height, int lockMode, uint32_t *out) {
    // A rectangle that reaches outside is refused and not cut, because the caller expects width *
    // height packed words and a smaller result would shift every row. The same test in
    // ReadBitmapRectArgb saves the allocation.
    if (handle && (x < 0 || y < 0 || x + width > handle->width || y + height > handle->height)) return 0;
    if (!handle || width <= 0 || height <= 0) return 0;
    // The read-only bit is added whatever lockMode holds.
    lvScopedLock s(handle, lockMode | LOCK_READONLY);
    if (!s) return 0;
    int f = s.lock.format;
    if (f == PIXFMT_RGB16 || (f >= PIXFMT_ARGB32 && f <= PIXFMT_ABGR32)) {
        if (f == PIXFMT_RGB16) {
            for (int yy = 0; yy < height; yy++)
                for (int xx = 0; xx < width; xx++)
                    out[static_cast<size_t>(yy) * width + xx] = ReadLockPixel(&s.lock, x + xx, y + yy);
        } else {
            // The target row length is width, so the rows lie packed in out without gaps.
            lvKernelJob j = RectJob(s.lock.pixels, x, y, s.lock.rowLength, out, 0, 0, width, width, height);
            j.format = f;
            ReadRectArgb32(&j);
        }
    } else {
        // The remaining formats go through ReadLockPixel one by one and come out with a top byte
        // of 0.
        for (int yy = 0; yy < height; yy++)
            for (int xx = 0; xx < width; xx++)
                out[static_cast<size_t>(yy) * width + xx] = ReadLockPixel(&s.lock, x + xx, y + yy);
    }
    return 1;
}

uint32_t *ReadBitmapArgbWithMask(lvBitMapHandle *rgb, lvBitMapHandle *mask, lvBitMapHandle *alpha, int width,
                                 int height) {
    uint32_t *out = ReadBitmapRectArgb(rgb, 0, 0, width, height, 0);
    if (!out) return nullptr;
    // The mask wins when both planes are given. With neither, or when the plane cannot be had,
    // every pixel comes out opaque. The chosen plane has to cover width by height, the range the
    // loops below read.
    PlaneAccess p(mask ? mask : alpha, 0);
    for (int y = 0; y < height; y++) {
        uint32_t *row = out + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; x++) {
            uint32_t a = 0xFF;
            // A mask bit becomes an alpha of 0xFF or 0, while an alpha byte is taken as it is.
            // Either replaces the top byte that the read left behind.
            if (p && mask) a = (p.pixels[y * p.rowBytes + (x >> 3)] & (0x80 >> (x & 7))) ? 0xFF : 0;
            else if (p) a = p.pixels[y * p.rowBytes + x];
            row[x] = (a << 24) | (row[x] & 0xFFFFFFu);
        }
    }
    return out;
}

void WriteArgbToBitmap(const uint32_t *argb, int sx, int sy, int rowBytes, lvBitMapHandle *target, int tx, int ty,
                       int width, int height) {
    // The word array has no handle, so only the target can cut the rectangle and the caller
    // vouches for the array's size. A cut on the left or top still moves sx and sy, so the right
    // words land on the remaining pixels.
    if (!target || !FitRect({}, {target}, sx, sy, tx, ty, width, height)) return;
    Lock32 t(target, 0);
    if (!t || width <= 0 || height <= 0) return;
    // The row length arrives in bytes and is turned into 32-bit words: 400 bytes are 100 words.
    lvKernelJob j = RectJob(argb, sx, sy, rowBytes / 4, t.lock.pixels, tx, ty, t.lock.rowLength, width, height);
    j.format = t.lock.format;
    WriteArgbRect32(&j);
}

// ---- Masks ------------------------------------------------------------------

void FillMaskRect(lvBitMapHandle *mask, int x, int y, int width, int height, int operation) {
    // The fitted x and y replace the given ones, so the kernel gets no negative bit position.
    if (!mask || !FitRect(mask, x, y, width, height)) return;
    PlaneAccess m(mask, 1);
    if (!m || width <= 0 || height <= 0) return;
    lvKernelJob j = RectJob(nullptr, 0, 0, 0, m.pixels, x, y, m.rowBytes, width, height);
    j.mode = operation;
    FillMaskBits(&j);
}

void CombineMasks(lvBitMapHandle *source, int sx, int sy, lvBitMapHandle *target, int tx, int ty, int width,
                  int height, int operation, const uint8_t *sourcePixels, int sourceRowBytes) {
    // Raw source bits take precedence over the source handle. They have no known size, so only the
    // target limits the rectangle, and the caller must provide enough rows and bytes.
    if (!FitRect({sourcePixels ? nullptr : source}, {target}, sx, sy, tx, ty, width, height)) return;
    if (width <= 0 || height <= 0) return;
    PlaneAccess s(sourcePixels ? nullptr : source, 0);
    if (!sourcePixels) {
        // Tested only on this path, since s is empty on purpose when raw bits were passed in.
        if (!s) return;
        sourcePixels = s.pixels;
        sourceRowBytes = s.rowBytes;
    }
    PlaneAccess t(target, 1);
    if (!t) return;
    lvKernelJob j = RectJob(sourcePixels, sx, sy, sourceRowBytes, t.pixels, tx, ty, t.rowBytes, width, height);
    j.mode = operation;
    CombineMaskBits(&j);
}

void MaskFromChunkyPlane(lvBitMapHandle *chunky, int sx, int sy, lvBitMapHandle *mask, int tx, int ty, int width,
                         int height, int operation, int transparentPen) {
    if (!FitRect({chunky}, {mask}, sx, sy, tx, ty, width, height)) return;
    // Without a transparent pen every pixel of the picture counts as drawn, so the operation
    // covers the whole rectangle and the pens need not be read.
    if (transparentPen == -1) {
        FillMaskRect(mask, tx, ty, width, height, operation);
        return;
    }
    PlaneAccess c(chunky, 0);
    PlaneAccess m(mask, 1);
    if (!c || !m || width <= 0 || height <= 0) return;
    lvKernelJob j = RectJob(c.pixels, sx, sy, c.rowBytes, m.pixels, tx, ty, m.rowBytes, width, height);
    j.mode = operation;
    // The kernel compares each pen with this value to decide what the pixel counts as in the mask.
    j.value = static_cast<uint32_t>(transparentPen);
    CombinePensIntoMask(&j);
}

void MaskFromBytePlane(lvBitMapHandle *plane, int sx, int sy, lvBitMapHandle *mask, int tx, int ty, int width,
                       int height, int operation, int equal, int value) {
    if (!FitRect({plane}, {mask}, sx, sy, tx, ty, width, height)) return;
    PlaneAccess p(plane, 0);
    PlaneAccess m(mask, 1);
    if (!p || !m || width <= 0 || height <= 0) return;
    lvKernelJob j = RectJob(p.pixels, sx, sy, p.rowBytes, m.pixels, tx, ty, m.rowBytes, width, height);
    j.mode = operation;
    // The byte comparison is described by the pair equal and value, and how its result enters the
    // mask by mode; the kernel settles all three.
    j.equal = equal;
    j.value = static_cast<uint32_t>(value);
    SetMaskFromBytes(&j);
}

void ConvertMaskToAlpha(lvBitMapHandle *mask, int sx, int sy, lvBitMapHandle *alpha, int tx, int ty, int width,
                        int height, int value) {
    if (!FitRect({mask}, {alpha}, sx, sy, tx, ty, width, height)) return;
    PlaneAccess m(mask, 0);
    PlaneAccess a(alpha, 1);
    if (!m || !a || width <= 0 || height <= 0) return;
    // There are no source pixels, yet sx and sy are still needed: they address the mask that is
    // put into the plane fields below.
    lvKernelJob j = RectJob(nullptr, sx, sy, 0, a.pixels, tx, ty, a.rowBytes, width, height);
    j.plane = m.pixels;
    j.planeRow = m.rowBytes;
    j.value = static_cast<uint32_t>(value);
    MaskToBytes(&j);
}

// ---- 8-bit planes -----------------------------------------------------------

void ScaleAlphaPlane(lvBitMapHandle *source, lvBitMapHandle *target, int width, int height, int factor) {
    int x = 0, y = 0, tx = 0, ty = 0;
    if (!source || !FitRect({source}, {target}, x, y, tx, ty, width, height)) return;
    // The comparison doubles as the write flag: when a plane is scaled onto itself, this one
    // access is read and written, and no second one is opened.
    PlaneAccess s(source, source == target);
    if (!s) return;
    if (source == target) {
        lvKernelJob j = RectJob(s.pixels, 0, 0, s.rowBytes, s.pixels, 0, 0, s.rowBytes, width, height);
        j.level = factor;
        ScaleAlphaBytes(&j);
        return;
    }
    PlaneAccess t(target, 1);
    if (!t) return;
    lvKernelJob j = RectJob(s.pixels, 0, 0, s.rowBytes, t.pixels, 0, 0, t.rowBytes, width, height);
    j.level = factor;
    ScaleAlphaBytes(&j);
}

void FillBytePlaneRect(lvBitMapHandle *plane, int x, int y, int width, int height, int value) {
    if (!plane || !FitRect(plane, x, y, width, height)) return;
    PlaneAccess p(plane, 1);
    if (!p || width <= 0 || height <= 0) return;
    lvKernelJob j = RectJob(nullptr, 0, 0, 0, p.pixels, x, y, p.rowBytes, width, height);
    j.value = static_cast<uint32_t>(value);
    FillBytesRect(&j);
}

void FillBytePlaneThroughMask(lvBitMapHandle *mask, int sx, int sy, lvBitMapHandle *plane, int tx, int ty, int width,
                              int height, int value, const uint8_t *maskPixels, int maskRowBytes) {
    // As in CombineMasks, raw mask bits take the place of the handle and cannot limit the
    // rectangle.
    if (!FitRect({maskPixels ? nullptr : mask}, {plane}, sx, sy, tx, ty, width, height)) return;
    if (width <= 0 || height <= 0) return;
    PlaneAccess m(maskPixels ? nullptr : mask, 0);
    if (!maskPixels) {
        if (!m) return;
        maskPixels = m.pixels;
        maskRowBytes = m.rowBytes;
    }
    PlaneAccess p(plane, 1);
    if (!p) return;
    lvKernelJob j = RectJob(nullptr, sx, sy, 0, p.pixels, tx, ty, p.rowBytes, width, height);
    // From here on it does not matter where the bits came from: a handle's pixels and row bytes
    // were copied into the same two parameters.
    j.plane = maskPixels;
    j.planeRow = maskRowBytes;
    j.value = static_cast<uint32_t>(value);
    FillBytesThroughMask(&j);
}

void CombineBytePlanesRaw(const uint8_t *source, int sx, int sy, uint8_t *target, int tx, int ty, int width,
                          int height, int mode, int value, int sourceRowBytes, int targetRowBytes,
                          const uint8_t *third, int thirdRowBytes) {
    // Nothing is clipped, as bare pointers have no size. The modes used by the callers here: 0
    // copies, 1 copies where the source is not 0, 6 writes value where the source is not 0, 9 lays
    // the source over, and 10 copies all but the pen given in value.
    if (!source || !target || width <= 0 || height <= 0) return;
    lvKernelJob j = RectJob(source, sx, sy, sourceRowBytes, target, tx, ty, targetRowBytes, width, height);
    j.mode = mode;
    j.value = static_cast<uint32_t>(value);
    j.third = third;
    j.thirdRow = thirdRowBytes;
    CombineByteRows(&j);
}

void CombineBytePlanes(lvBitMapHandle *source, int sx, int sy, lvBitMapHandle *target, int tx, int ty, int width,
                       int height, int mode, int value) {
    if (!source || !target || !FitRect({source}, {target}, sx, sy, tx, ty, width, height)) return;
    // When source and target are one plane, a single writable access serves both sides; otherwise
    // the source is opened for reading only.
    PlaneAccess s(source, source == target);
    if (!s) return;
    if (source == target) {
        CombineBytePlanesRaw(s.pixels, sx, sy, s.pixels, tx, ty, width, height, mode, value, s.rowBytes, s.rowBytes,
                             nullptr, 0);
        return;
    }
    PlaneAccess t(target, 1);
    if (!t) return;
    CombineBytePlanesRaw(s.pixels, sx, sy, t.pixels, tx, ty, width, height, mode, value, s.rowBytes, t.rowBytes,
                         nullptr, 0);
}

// ---- Blends -----------------------------------------------------------------

void DrawColorThroughAlpha(lvBitMapHandle *alpha, int sx, int sy, lvBitMapHandle *target, int tx, int ty, int width,
                           int height, uint32_t colour, int mode, lvBitMapHandle *targetAlpha, int opacity,
                           lvBitMapHandle *sourceRgb) {
    // All four planes limit the rectangle. sourceRgb is addressed together with the alpha plane,
    // and targetAlpha together with the target.
    if (!FitRect({alpha, sourceRgb}, {target, targetAlpha}, sx, sy, tx, ty, width, height)) return;
    if (!alpha || !target || width <= 0 || height <= 0) return;
    PlaneAccess a(alpha, 0);
    if (!a) return;
    // A byte plane has no colours to blend, so it takes the low byte of colour wherever the alpha
    // is not 0. An alpha of 1 writes as fully as 255, and mode, opacity and the two optional
    // planes play no part.
    if (target->kind == BMKIND_CHUNKY || target->kind == BMKIND_ALPHA) {
        PlaneAccess t(target, 1);
        if (t)
            CombineBytePlanesRaw(a.pixels, sx, sy, t.pixels, tx, ty, width, height, 6, static_cast<int>(colour & 0xFF),
                                 a.rowBytes, t.rowBytes, nullptr, 0);
        return;
    }
    Lock32 t(target, 0);
    if (!t) return;
    // Optional: without a source that locks as 32-bit, the job goes out with null source pixels
    // and only the colour to draw.
    Lock32 s(sourceRgb, LOCK_READONLY);
    PlaneAccess ta(targetAlpha, 1);
    lvKernelJob j = RectJob(s ? s.lock.pixels : nullptr, sx, sy, s ? s.lock.rowLength : 0, t.lock.pixels, tx, ty,
                            t.lock.rowLength, width, height);
    j.format = t.lock.format;
    j.plane = a.pixels;
    j.planeRow = a.rowBytes;
    j.value = colour;
    j.mode = mode;
    j.level = opacity;
    // A target alpha that is absent or cannot be opened goes in as null, and the colour is still
    // drawn.
    j.targetAlpha = ta ? ta.pixels : nullptr;
    j.targetAlphaRow = ta.rowBytes;
    DrawColorThroughCoverage32(&j);
}

void BlendPixelsNative(lvBitMapHandle *source, int sx, int sy, lvBitMapHandle *target, int tx, int ty, int width,
                       int height, lvBitMapHandle *coverage, lvBitMapHandle *targetAlpha, int mode, uint32_t colour,
                       int opacity) {
    // The callers inside this file have fitted already; the second fit does no harm and protects a
    // direct call.
    if (!FitRect({source, coverage}, {target, targetAlpha}, sx, sy, tx, ty, width, height)) return;
    if (!target || width <= 0 || height <= 0) return;
    Lock32 t(target, 0);
    if (!t) return;
    Lock32 s(source, LOCK_READONLY);
    // A null source is allowed and means that the colour is used. A source that was given but
    // cannot be locked must end the call, or the rectangle would be painted in the colour instead
    // of the picture.
    if (source && !s) return;
    PlaneAccess c(coverage, 0);
    // The same distinction as for the source: given but not to be had ends the call, absent goes
    // on.
    if (coverage && !c) return;
    PlaneAccess ta(targetAlpha, 1);
    lvKernelJob j = RectJob(s ? s.lock.pixels : nullptr, sx, sy, s ? s.lock.rowLength : 0, t.lock.pixels, tx, ty,
                            t.lock.rowLength, width, height);
    j.format = t.lock.format;
    j.value = colour;
    j.level = opacity;
    j.targetAlpha = ta ? ta.pixels : nullptr;
    j.targetAlphaRow = ta.rowBytes;
    j.plane = c ? c.pixels : nullptr;
    j.planeRow = c.rowBytes;
    // Masks are sorted out before the switch because the kernels there read one coverage byte a
    // pixel, while a mask packs eight pixels into one.
    if (coverage && coverage->kind == BMKIND_MASK) {
        // A mask is coverage of 0 or 255: blends and copies become masked copies
        // or fills; compositing gets each row widened to bytes.
        if (mode == 0 || mode == 1) {
            if (s) CopyThroughMask32(&j);
            else {
                // The top byte is cleared first, so nothing of the colour's alpha gets into the
                // pixel.
                j.value = ArgbToPixel32(j.format, colour & 0xFFFFFFu);
                FillThroughMask32(&j);
            }
            return;
        }
        // Compositing needs a target alpha to work on, so a mask without one draws nothing in mode
        // 2.
        if (mode != 2 || !j.targetAlpha) return;
        // The buffer is sx bytes longer than the width, because the compositing kernel looks up
        // coverage at the source column. With sx = 8 and width = 16 it holds 24 bytes, and the
        // first 8 go unused.
        std::vector<uint8_t> row(static_cast<size_t>(sx + width));
        for (int y = 0; y < height; y++) {
            // Widens one mask row: the source position picks the mask bits, and the bytes land at
            // column sx of the buffer, row 0.
            lvKernelJob w = RectJob(nullptr, sx, sy + y, 0, row.data(), sx, 0, 0, width, 1);
            w.plane = c.pixels;
            w.planeRow = c.rowBytes;
            w.value = 255;
            MaskToBytes(&w);
            // A fresh copy of the job for each row; only its two y positions, height and coverage
            // differ from the prepared one.
            lvKernelJob r = j;
            r.sourceY = sy + y;
            r.targetY = ty + y;
            r.height = 1;
            r.plane = row.data();
            r.planeRow = 0;  // one widened row serves whatever source row is asked
            CompositeThroughCoverage32(&r);
        }
        return;
    }
    // From here the coverage is bytes. Modes 0 and 1 draw nothing without a coverage plane, and
    // mode 2 draws nothing without a target alpha.
    switch (mode) {
    case 0:
        if (s && j.plane) BlendThroughCoverage32(&j);
        else if (j.plane) {
            j.mode = 1;
            DrawColorThroughCoverage32(&j);
        }
        break;
    case 1:
        if (j.plane) CopyThroughCoverage32(&j);
        break;
    case 2:
        if (j.targetAlpha) CompositeThroughCoverage32(&j);
        break;
    default: break;
    }
}

// ---- Clipped forms ----------------------------------------------------------

bool ClipPlaneRect(int *sx, int *sy, int *tx, int *ty, int *width, int *height, int sw, int sh, int tw, int th) {
    // Works like FitRect for a negative target origin: sx = 2, tx = -4, width = 10 becomes sx = 6,
    // tx = 0, width = 6. A negative source origin is not shifted here, though.
    if (*tx < 0) {
        *sx -= *tx;
        *width += *tx;
        *tx = 0;
    }
    if (*ty < 0) {
        *sy -= *ty;
        *height += *ty;
        *ty = 0;
    }
    *width = std::min(*width, std::min(sw - *sx, tw - *tx));
    *height = std::min(*height, std::min(sh - *sy, th - *ty));
    // A source origin still below 0 rejects the whole rectangle, where FitRect would have drawn
    // the part that remains.
    return *width > 0 && *height > 0 && *sx >= 0 && *sy >= 0;
}

static int HandleWidth(lvBitMapHandle *h, int fallback) { return h ? h->width : fallback; }
static int HandleHeight(lvBitMapHandle *h, int fallback) { return h ? h->height : fallback; }

void BlendPixelsNativeClipped(lvBitMapHandle *source, int sx, int sy, lvBitMapHandle *target, int tx, int ty,
                              int width, int height, lvBitMapHandle *coverage, lvBitMapHandle *targetAlpha, int mode,
                              uint32_t colour, int opacity) {
    if (!target) return;
    // Without a source the coverage plane sets the limits on the source side. With neither, the
    // size of 1 << 30 leaves the target as the only limit and keeps the subtraction of sx well
    // inside an int.
    lvBitMapHandle *src = source ? source : coverage;
    if (!ClipPlaneRect(&sx, &sy, &tx, &ty, &width, &height, HandleWidth(src, 1 << 30), HandleHeight(src, 1 << 30),
                       target->width, target->height))
        return;
    BlendPixelsNative(source, sx, sy, target, tx, ty, width, height, coverage, targetAlpha, mode, colour, opacity);
}

void CombineBytePlanesClipped(lvBitMapHandle *source, int sx, int sy, lvBitMapHandle *target, int tx, int ty,
                              int width, int height, int mode, int value) {
    if (!source || !target) return;
    // Settled here first so that a negative source origin draws nothing; CombineBytePlanes on its
    // own would shift it and draw the rest.
    if (!ClipPlaneRect(&sx, &sy, &tx, &ty, &width, &height, source->width, source->height, target->width,
                       target->height))
        return;
    CombineBytePlanes(source, sx, sy, target, tx, ty, width, height, mode, value);
}

void DrawColorThroughAlphaClipped(lvBitMapHandle *alpha, int sx, int sy, lvBitMapHandle *target, int tx, int ty,
                                  int width, int height, uint32_t colour, int mode, lvBitMapHandle *targetAlpha,
                                  int opacity, lvBitMapHandle *sourceRgb) {
    // The alpha plane sets the source size for the clipping, so it is required. A sourceRgb
    // smaller than that is fitted later, inside DrawColorThroughAlpha.
    if (!alpha || !target) return;
    if (!ClipPlaneRect(&sx, &sy, &tx, &ty, &width, &height, alpha->width, alpha->height, target->width,
                       target->height))
        return;
    DrawColorThroughAlpha(alpha, sx, sy, target, tx, ty, width, height, colour, mode, targetAlpha, opacity, sourceRgb);
}

// ---- Palette sources and pen targets ----------------------------------------

void BlitChunkyToRgb(const lvChunkyBlit *blit) {
    // The request is const and may be used again by the caller, so the fitting changes this copy.
    // Everything below reads it through b and sees the cut rectangle.
    lvChunkyBlit fit = *blit;
    const lvChunkyBlit *b = &fit;
    if (!b->source || !b->target || !b->palette ||
        !FitRect({fit.source, fit.mask}, {fit.target, fit.outMask, fit.outAlpha}, fit.sourceX, fit.sourceY,
                 fit.targetX, fit.targetY, fit.width, fit.height))
        return;
    if (b->target->kind == BMKIND_CHUNKY) {
        // Pens onto pens: everything but the transparent pen is copied.
        if (b->transparentPen >= 0)
            CombineBytePlanes(b->source, b->sourceX, b->sourceY, b->target, b->targetX, b->targetY, b->width,
                              b->height, 10, b->transparentPen);
        else
            CombineBytePlanes(b->source, b->sourceX, b->sourceY, b->target, b->targetX, b->targetY, b->width,
                              b->height, 0, 0);
        return;
    }
    if (UseAdapter(b->target, ACCEL_CHUNKYBLIT)) {
        // Once the adapter is responsible for the target there is no native fallback: an adapter
        // without the chunky flag draws nothing.
        if (!(RasterState.adapter->flags & ADAPTER_CHUNKYBLIT)) return;
        lvBltRecord r{};
        r.sourceX = b->sourceX;
        r.sourceY = b->sourceY;
        r.targetX = b->targetX;
        r.targetY = b->targetY;
        r.width = b->width;
        r.height = b->height;
        r.chunkyMask = b->mask ? b->mask->backing : nullptr;
        r.palette = b->palette;
        r.transparentPen = b->transparentPen;
        // The mode is put together here and not by BlitMode: 0x40 with 4 for a video target or 2
        // for another, without the bits for a video source or a selected plane.
        RasterState.adapter->BltBitMap(b->source->backing, b->target->backing, &r,
                                       0x40 | (TargetIsVideo(b->target) ? 4 : 2), nullptr);
        return;
    }
    PlaneAccess s(b->source, 0);
    Lock32 t(b->target, 0);
    if (!s || !t) return;
    PlaneAccess m(b->mask, 0);
    PlaneAccess om(b->outMask, 1);
    // The job has one output plane, so a mask takes precedence and the alpha is not even opened.
    PlaneAccess oa(b->outMask ? nullptr : b->outAlpha, 1);
    lvKernelJob j = RectJob(s.pixels, b->sourceX, b->sourceY, s.rowBytes, t.lock.pixels, b->targetX, b->targetY,
                            t.lock.rowLength, b->width, b->height);
    j.format = t.lock.format;
    j.palette = b->palette;
    j.transparentPen = b->transparentPen;
    j.plane = m ? m.pixels : nullptr;
    j.planeRow = m.rowBytes;
    if (om) {
        j.output = om.pixels;
        j.outputRow = om.rowBytes;
        // Tells the kernel that the output has one bit a pixel; in the alpha case the field stays
        // 0 and the output is bytes.
        j.outputIsMask = 1;
    } else if (oa) {
        j.output = oa.pixels;
        j.outputRow = oa.rowBytes;
    }
    j.level = b->alphaValue;
    j.writeAll = b->writeAll;
    ChunkyToPixels32(&j);
}

// Every colour that lands on a pen plane goes through the quantiser in remap
// and blend mode: the target palette's first 2^depth pens are the only pens,
// alpha blends with the pen already there, masked-out and transparent-pen
// pixels keep the target.
void RemapRgbToChunky(const lvRemapBlit *blit) {
    // Fitted on a copy for the same reason as in BlitChunkyToRgb.
    lvRemapBlit fit = *blit;
    const lvRemapBlit *b = &fit;
    if (!b->target || !b->palette ||
        !FitRect({fit.sourceRgb, fit.sourceChunky, fit.mask, fit.alpha}, {fit.target}, fit.sourceX, fit.sourceY,
                 fit.targetX, fit.targetY, fit.width, fit.height))
        return;
    // A depth of 0 or less means the full 8 bits, and larger depths are cut to 8, since a pen is
    // one byte.
    int depth = b->depth <= 0 ? 8 : std::min(b->depth, 8);
    PlaneAccess t(b->target, 1);
    if (!t) return;
    // A constant pen or colour needs no source pixels, so the source planes are left closed even
    // when the request names them.
    lvScopedLock rgb(b->constantPen >= 0 || b->useColour ? nullptr : b->sourceRgb, LOCK_READONLY);
    PlaneAccess pens(b->constantPen >= 0 || b->useColour ? nullptr : b->sourceChunky, 0);
    // Opened only for a constant colour, where the alpha bytes serve as the source. Otherwise the
    // handle itself goes to the quantiser further down.
    PlaneAccess cover(b->constantPen >= 0 || b->useColour ? b->alpha : nullptr, 0);
    // A source that was asked for but cannot be opened ends the call here, so it is not mistaken
    // for an absent one in the choice below.
    if (b->sourceRgb && b->constantPen < 0 && !b->useColour && !rgb) return;
    if (b->sourceChunky && b->constantPen < 0 && !b->useColour && !pens) return;
    if (b->alpha && (b->constantPen >= 0 || b->useColour) && !cover) return;
    uint32_t palette[256];
    // The quantiser takes a palette it may write to; the copy keeps the target's palette
    // unchanged.
    std::memcpy(palette, b->palette, sizeof(palette));
    int flags = QUANT_REMAP | QUANT_BLEND | QUANT_KEEPPALETTE;
    // A constant pen is not dithered, as scattering would put neighbouring pens into an even area.
    if (b->dither == DITHERMODE_FLOYDSTEINBERG && b->constantPen < 0) flags |= QUANT_DITHER;
    // Only 1 to 254 count as a ratio; everything else, 0 included, means full strength. A caller
    // for whom 0 means "nothing shows" has to return earlier, as MixImages does.
    int ratio = (b->ratio > 0 && b->ratio < 255) ? b->ratio : 255;
    int32_t value = ratio;
    if (ratio < 255) flags |= QUANT_PIXELALPHA;
    const void *source = nullptr;
    const uint32_t *sourcePalette = nullptr;
    int format = PIXFMT_CLUT8, bytes = 1, row = 0, transparentPen = -1;
    lvBitMapHandle *alpha = b->alpha;
    static const uint32_t solid = 0;  // never read: a constant colour needs no pixels
    if (b->constantPen >= 0 || b->useColour) {
        // The mask on the pen keeps the index inside the 256 entries, so pen 256 reads entry 0.
        uint32_t colour = b->constantPen >= 0 ? b->palette[b->constantPen & 0xFF] : b->colour;
        flags |= QUANT_CONSTCOLOUR;
        // With a constant colour, value carries the ratio in the top byte above the colour: ratio
        // 128 and colour 0xFF8000 make 0x80FF8000. In the other cases it is the bare ratio.
        value = static_cast<int32_t>((static_cast<uint32_t>(ratio) << 24) | (colour & 0xFFFFFFu));
        if (cover) {
            // The alpha plane's bytes are the coverage of the colour.
            source = cover.pixels;
            row = cover.rowBytes;
            // The coverage already goes in as the source; passing the alpha plane as well would
            // apply it twice.
            alpha = nullptr;
        } else {
            source = &solid;
            format = PIXFMT_ARGB32;
            bytes = 4;
        }
    } else if (pens) {
        source = pens.pixels;
        row = pens.rowBytes;
        // Pens without a palette of their own are read through the target's palette.
        sourcePalette = b->sourcePalette ? b->sourcePalette : b->palette;
        transparentPen = b->transparentPen;
    } else if (rgb) {
        source = rgb.lock.pixels;
        format = rgb.lock.format;
        bytes = rgb.lock.bytesPerPixel;
        row = rgb.lock.rowLength;
    } else {
        return;
    }
    // Example: depth 4 allows pens 0 to 15, even though the palette copy has 256 entries.
    int count = 1 << depth;
    int sx = b->sourceX, sy = b->sourceY;
    // No pen is wanted or reported as transparent on the target side, hence the -1 and the null;
    // the transparent pen passed near the front belongs to the source. The result is not passed
    // on.
    RemapToPalette(source, sourcePalette, transparentPen, format, bytes, sx, sy, t.pixels, b->targetX, b->targetY,
                   b->width, b->height, row, t.rowBytes, palette, -1, b->mask, alpha, &count, value, flags, nullptr,
                   QUANT_RUNTHRESHOLD);
}

// Sends the pen through RemapRgbToChunky as a constant colour, so that partly covered pixels blend
// with the pens below, and then sets the fully covered pixels directly.
void DrawPenThroughAlpha(int pen, lvBitMapHandle *alpha, int sx, int sy, lvBitMapHandle *target, int tx, int ty,
                         int width, int height, const uint32_t *palette, int depth) {
    lvRemapBlit r{};
    r.alpha = alpha;
    r.sourceX = sx;
    r.sourceY = sy;
    r.target = target;
    r.targetX = tx;
    r.targetY = ty;
    r.width = width;
    r.height = height;
    r.palette = palette;
    r.depth = depth;
    // The zeroed request would otherwise make pen 0 transparent.
    r.transparentPen = -1;
    r.constantPen = pen;
    if (!palette) {
        // Without a palette the pen goes in wherever the alpha is not 0.
        PlaneAccess a(alpha, 0);
        PlaneAccess t(target, 1);
        if (a && t)
            CombineBytePlanesRaw(a.pixels, sx, sy, t.pixels, tx, ty, width, height, 6, pen & 0xFF, a.rowBytes,
                                 t.rowBytes, nullptr, 0);
        return;
    }
    // This call cuts its own copy of the rectangle, so the local numbers are still the ones passed
    // in and must be fitted before the loop below uses them.
    RemapRgbToChunky(&r);
    // Fully covered pixels are the pen's own colour: they take the pen itself, which the
    // remap's coarse colour cells could otherwise turn into a neighbouring pen.
    if (!FitRect({alpha}, {target}, sx, sy, tx, ty, width, height)) return;
    // Opened after the remap, which opens and releases both planes itself.
    PlaneAccess a(alpha, 0);
    PlaneAccess t(target, 1);
    if (!a || !t) return;
    for (int y = 0; y < height; y++) {
        const uint8_t *cover = a.pixels + static_cast<ptrdiff_t>(sy + y) * a.rowBytes + sx;
        uint8_t *out = t.pixels + static_cast<ptrdiff_t>(ty + y) * t.rowBytes + tx;
        for (int x = 0; x < width; x++)
            if (cover[x] == 255) out[x] = static_cast<uint8_t>(pen);
    }
}

void BlitChunkyToChunky(const lvChunkyToChunky *blit) {
    // Fitted on a copy; the mask counts as a source-side plane, since it is read at the source
    // position.
    lvChunkyToChunky fit = *blit;
    const lvChunkyToChunky *b = &fit;
    if (!b->source || !b->target ||
        !FitRect({fit.source, fit.mask}, {fit.target}, fit.sourceX, fit.sourceY, fit.targetX, fit.targetY, fit.width,
                 fit.height))
        return;
    // With a source mask the target rectangle is saved first and put back
    // wherever the mask is clear.
    lvBitMapHandle *saved = nullptr;
    if (b->mask) {
        saved = AllocChunkyBitmap(b->width, b->height, 0);
        if (!saved) return;
        // Mode 0 copies the target's bytes to the top left of the buffer, so the restore below
        // reads it from 0, 0. Each drawing branch may then ignore the mask.
        CombineBytePlanes(b->target, b->targetX, b->targetY, saved, 0, 0, b->width, b->height, 0, 0);
    }
    if (b->flags & 1) {
        // This form draws the picture's shape with one value. VANILLACOPY or flag 2 makes it 255.
        int intensity = (b->intensity == VANILLACOPY || (b->flags & 2)) ? 255 : b->intensity;
        // Without a transparent pen the shape is the whole rectangle. Otherwise mode 11 takes two
        // numbers in one value, the intensity above the low byte and the pen in it: intensity 128
        // and pen 5 make 0x8005.
        if (b->transparentPen < 0)
            FillBytePlaneRect(b->target, b->targetX, b->targetY, b->width, b->height, intensity);
        else
            CombineBytePlanes(b->source, b->sourceX, b->sourceY, b->target, b->targetX, b->targetY, b->width,
                              b->height, 11, (intensity << 8) | (b->transparentPen & 0xFF));
    } else if (b->paletteMode == PALETTEMODE_REMAP && b->sourcePalette && b->targetPalette &&
               std::memcmp(b->sourcePalette, b->targetPalette, 1024) != 0) {
        // Reached only when the two palettes differ; 1024 is 256 entries of 4 bytes. With equal
        // palettes the plain copies below keep each pen number exactly, without a search for
        // colours.
        lvRemapBlit r{};
        r.sourceChunky = b->source;
        r.sourcePalette = b->sourcePalette;
        r.sourceX = b->sourceX;
        r.sourceY = b->sourceY;
        r.target = b->target;
        r.targetX = b->targetX;
        r.targetY = b->targetY;
        r.width = b->width;
        r.height = b->height;
        r.palette = b->targetPalette;
        r.depth = b->depth;
        r.transparentPen = b->transparentPen;
        r.dither = (b->flags & 4) ? DITHERMODE_FLOYDSTEINBERG : DITHERMODE_NONE;
        // The zeroed struct would select constant pen 0 and paint the rectangle in one colour, so
        // the field must be set to -1.
        r.constantPen = -1;
        RemapRgbToChunky(&r);
    } else if (b->transparentPen >= 0) {
        // Mode 10 leaves the target's pen wherever the source has the transparent one.
        CombineBytePlanes(b->source, b->sourceX, b->sourceY, b->target, b->targetX, b->targetY, b->width, b->height,
                          10, b->transparentPen);
    } else {
        CombineBytePlanes(b->source, b->sourceX, b->sourceY, b->target, b->targetX, b->targetY, b->width, b->height,
                          0, 0);
    }
    if (saved) {
        PlaneAccess m(b->mask, 0);
        PlaneAccess s(saved, 0);
        PlaneAccess t(b->target, 1);
        if (m && s && t) {
            for (int y = 0; y < b->height; y++) {
                // The mask is addressed at the source position, the target at its own, and the
                // saved bytes from 0.
                int my = b->sourceY + y;
                uint8_t *d = t.pixels + static_cast<ptrdiff_t>(b->targetY + y) * t.rowBytes + b->targetX;
                const uint8_t *o = s.pixels + static_cast<ptrdiff_t>(y) * s.rowBytes;
                for (int x = 0; x < b->width; x++) {
                    int mx = b->sourceX + x;
                    // A clear bit brings the old pen back; a set bit keeps what was drawn.
                    if (!((m.pixels[my * m.rowBytes + (mx >> 3)] >> (7 - (mx & 7))) & 1)) d[x] = o[x];
                }
            }
        }
        FreePlaneBitmap(saved);
    }
}

// ---- Output planes of the blit ----------------------------------------------

void WriteMaskToAlphaTarget(lvBitMapHandle *mask, int sx, int sy, lvBitMapHandle *target, int isPaletteBitmap,
                            int tx, int ty, int width, int height, int intensity) {
    // A mask holds no intensities that could be copied, so VANILLACOPY means full intensity here.
    int value = intensity == VANILLACOPY ? 255 : intensity;
    // A palette bitmap takes the intensity as its pen as well.
    (void)isPaletteBitmap;
    FillBytePlaneThroughMask(mask, sx, sy, target, tx, ty, width, height, value, nullptr, 0);
}

void WriteAlphaToAlphaTarget(lvBitMapHandle *alpha, int sx, int sy, lvBitMapHandle *target, int isPaletteBitmap,
                             int tx, int ty, int width, int height, int intensity, int combineMode) {
    if (isPaletteBitmap) {
        int value = intensity == VANILLACOPY ? 255 : intensity;
        // Mode 6 writes the pen wherever the alpha is not 0. Pens are numbers and not amounts, so
        // nothing is blended in between.
        CombineBytePlanes(alpha, sx, sy, target, tx, ty, width, height, 6, value);
        return;
    }
    // A combined selection maps its combine modes 0, 1 and 2 to plane modes 0
    // (copy), 1 (where the source is not 0) and 9 (over). A selected alpha
    // channel alone copies the source alpha (VANILLACOPY) or writes the
    // intensity wherever the source alpha is not 0.
    if (combineMode >= 0) {
        // Any combine mode other than 1 and 2 ends up as a plain copy. Negative values do not get
        // here, as they mark a selection without combining.
        int mode = combineMode == 2 ? 9 : (combineMode == 1 ? 1 : 0);
        CombineBytePlanes(alpha, sx, sy, target, tx, ty, width, height, mode, 0);
    } else if (intensity == VANILLACOPY) {
        CombineBytePlanes(alpha, sx, sy, target, tx, ty, width, height, 0, 0);
    } else {
        CombineBytePlanes(alpha, sx, sy, target, tx, ty, width, height, 6, intensity);
    }
}

void WriteAlphaTargetRect(lvBitMapHandle *target, int isPaletteBitmap, int tx, int ty, int width, int height,
                          int intensity) {
    (void)isPaletteBitmap;
    FillBytePlaneRect(target, tx, ty, width, height, intensity == VANILLACOPY ? 255 : intensity);
}

// ---- Kernel entry points ----------------------------------------------------

int TintBitmapRect(lvBitMapHandle *bitmap, int x, int y, int width, int height, uint32_t colour, int amount) {
    // A rectangle wholly outside the bitmap is a success with nothing to do. A null bitmap skips
    // the fit and is reported by the lock test below as ERR_LOCKBMAP.
    if (bitmap && !FitRect(bitmap, x, y, width, height)) return 0;
    lvScopedLock t(bitmap, 0);
    if (!t) return ERR_LOCKBMAP;
    // The amount serves as opacity: from 255 upwards it is a solid fill, below that a tint.
    // Formats that do not have 4 bytes a pixel are left as they are and still return 0.
    FillRectPixels(t.lock.pixels, x, y, width, height, colour, amount, t.lock.rowLength, t.lock.format);
    return 0;
}

// Mixing onto a pen plane: the colours are blended with the pens already there.
static int MixIntoPens(const lvMixJob *m) {
    if (!m->targetPalette) return ERR_WRONGUSAGE;
    lvRemapBlit r{};
    r.sourceRgb = m->sourceRgb;
    r.sourceChunky = m->sourcePens;
    // The source's palette is used only when ownPalette says so; otherwise its pens are read
    // through the target's colours.
    r.sourcePalette = (m->ownPalette && m->sourcePalette) ? m->sourcePalette : m->targetPalette;
    r.sourceX = m->sourceX;
    r.sourceY = m->sourceY;
    r.mask = m->sourceMask;
    r.alpha = m->sourceAlpha;
    r.target = m->targetPens;
    r.targetX = m->targetX;
    r.targetY = m->targetY;
    r.width = m->width;
    r.height = m->height;
    r.palette = m->targetPalette;
    r.depth = m->targetDepth;
    // colourOrPen has two roles: with a pen source it is the transparent pen, and with no source
    // at all it is the colour to mix in.
    r.transparentPen = m->sourcePens ? static_cast<int>(m->colourOrPen) : -1;
    r.dither = m->dither ? DITHERMODE_FLOYDSTEINBERG : DITHERMODE_NONE;
    r.constantPen = -1;
    // Set when there is neither kind of source, so the remap draws the colour and uses the source
    // alpha as its coverage.
    r.useColour = !m->sourceRgb && !m->sourcePens;
    r.colour = m->colourOrPen;
    r.ratio = m->ratio;
    // RemapRgbToChunky reports no result, so these planes are opened here just to turn a failed
    // access into an error code. It opens the ones it needs again by itself.
    PlaneAccess t(m->targetPens, 0);
    PlaneAccess mask(m->sourceMask, 0);
    PlaneAccess alpha(m->sourceAlpha, 0);
    lvScopedLock s(m->sourceRgb, LOCK_READONLY);
    if (!t || (m->sourceMask && !mask) || (m->sourceAlpha && !alpha) || (m->sourceRgb && !s)) return ERR_LOCKBMAP;
    RemapRgbToChunky(&r);
    return 0;
}

// Mixes a picture or a single colour into an RGB bitmap, or hands over to MixIntoPens for a pen
// target. An empty rectangle is a success; planes that cannot be opened give ERR_LOCKBMAP.
int MixImages(const lvMixJob *job) {
    lvMixJob fit = *job;
    const lvMixJob *m = &fit;
    // Must come before MixIntoPens, because the remap behind it takes a ratio of 0 as full
    // strength.
    if (m->ratio <= 0) return 0;  // nothing of the source shows
    if (!FitRect({fit.sourceRgb, fit.sourceMask, fit.sourceAlpha, fit.sourcePens},
                 {fit.targetRgb, fit.targetAlpha, fit.targetPens}, fit.sourceX, fit.sourceY, fit.targetX, fit.targetY,
                 fit.width, fit.height))
        return 0;
    if (m->targetPens) return MixIntoPens(m);
    Lock32 t(m->targetRgb, 0);
    if (!t) return ERR_LOCKBMAP;
    PlaneAccess mask(m->sourceMask, 0);
    PlaneAccess alpha(m->sourceAlpha, 0);
    PlaneAccess ta(m->targetAlpha, 1);
    PlaneAccess pens(m->sourcePens, 0);
    lvScopedLock s(m->sourceRgb, LOCK_READONLY);
    // Each optional plane may be absent, but one that was given must be open before any pixel
    // changes, or the mix would ignore it without a word.
    if ((m->sourceMask && !mask) || (m->sourceAlpha && !alpha) || (m->targetAlpha && !ta) ||
        (m->sourcePens && !pens) || (m->sourceRgb && !s))
        return ERR_LOCKBMAP;
    if (m->width <= 0 || m->height <= 0) return 0;
    // The source pixels stay null when neither pens nor a bitmap is given, and the kernel then has
    // only the colour in value.
    lvKernelJob j = RectJob(nullptr, m->sourceX, m->sourceY, 0, t.lock.pixels, m->targetX, m->targetY,
                            t.lock.rowLength, m->width, m->height);
    j.format = t.lock.format;
    j.level = m->ratio;
    j.value = m->colourOrPen;
    // Pens come first when both kinds of source are present. sourceBytes tells the kernel which
    // kind it has: 1 for pens, 4 for pixels, 0 for none.
    if (pens) {
        j.source = pens.pixels;
        j.sourceRow = pens.rowBytes;
        j.sourceBytes = 1;
        j.palette = m->sourcePalette;
        j.transparentPen = static_cast<int>(m->colourOrPen);
        // Pens have no colours without a palette, and an RGB target has none to lend, unlike the
        // pen target in MixIntoPens.
        if (!j.palette) return ERR_WRONGUSAGE;
    } else if (s) {
        // The source is locked in any format but mixed only with 4 bytes a pixel; other formats
        // leave the target unchanged and return 0.
        if (s.lock.bytesPerPixel != 4) return 0;
        j.source = s.lock.pixels;
        j.sourceRow = s.lock.rowLength;
        j.sourceBytes = 4;
    }
    j.plane = mask ? mask.pixels : nullptr;
    j.planeRow = mask.rowBytes;
    // Mask and alpha have separate fields here, so both can limit the same mix.
    j.plane2 = alpha ? alpha.pixels : nullptr;
    j.plane2Row = alpha.rowBytes;
    j.targetAlpha = ta ? ta.pixels : nullptr;
    j.targetAlphaRow = ta.rowBytes;
    MixRect32(&j);
    return 0;
}

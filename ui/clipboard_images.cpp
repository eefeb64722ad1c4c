// clipboard_images.cpp - pictures on the clipboard: a brush becomes ARGB words for the
// clipboard adapter or PNG data offered on the X server under "image/png"; what comes
// back (PNG, or a bitmap another program offers under "image/bmp") becomes a new brush,
// masked when its alpha is only on or off, with an alpha channel when it has levels between.
// Depends on: formats/lvpnglib.h (libpng's simplified interface), images/lvbrush.h, raster/lvimage.h,
// platform/lvplatform_clipboard.h, runtime/plugin.h.
// Limits: script thread.
#include "ui/lib_clipboard.h"

#include "base/lverrors.h"
#include "formats/lvformats.h"
#include "formats/lvpnglib.h"
#include "images/lvbrush.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_clipboard.h"
#include "raster/lvimage.h"
#include "runtime/lvplugin.h"
#include "runtime/plugin.h"

#include <algorithm>
#include <cstring>

namespace {

const char pngTarget[] = "image/png";

struct MemoryHold {
    void *data = nullptr;
    ~MemoryHold() { FreeMemory(data); }
};

}  // namespace

int ClipboardArgbFromBrush(lvBrush *b, uint32_t **argb)
{
    *argb = nullptr;
    // A palette brush's transparent pen comes out with alpha 0, like a masked pixel.
    uint32_t *words = b->penBitmap && !b->bitmap
                          ? ExtractArgbPixels(nullptr, 0, 0, b->width, b->height, nullptr, nullptr, b->penBitmap,
                                              b->palette, b->transparentColour, -1, 0)
                          : ExtractArgbPixels(b->bitmap, 0, 0, b->width, b->height, b->mask, b->alpha, nullptr,
                                              nullptr, -1, -1, 0);
    if (!words) return ERR_MEM;
    *argb = words;
    return 0;
}

int EncodeArgbPng(const uint32_t *argb, int width, int height, void **png, size_t *size)
{
    *png = nullptr;
    *size = 0;
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)width;
    image.height = (png_uint_32)height;
    // Little-endian 0xAARRGGBB words are the bytes B, G, R, A.
    image.format = PNG_FORMAT_BGRA;
    if (!OpenPngLibrary()) return ERR_CLIPWRITE;
    png_alloc_size_t bytes = 0;
    if (!pngLib.png_image_write_to_memory(&image, nullptr, &bytes, 0, argb, width * 4, nullptr)) return ERR_MEM;
    void *out = AllocMemory(bytes, 0);
    if (!out) return ERR_MEM;
    if (!pngLib.png_image_write_to_memory(&image, out, &bytes, 0, argb, width * 4, nullptr)) {
        FreeMemory(out);
        return ERR_MEM;
    }
    *png = out;
    *size = bytes;
    return 0;
}

// libpng's simplified reader takes no chunk limit and allocates a chunk's declared length
// before it finds the data short, so a few bytes from another program could ask for
// gigabytes. Every chunk up to IEND must fit in the bytes we were given.
static bool PngChunksFit(const uint8_t *data, size_t size)
{
    if (size < 8) return false;
    size_t at = 8;
    while (size - at >= 8) {
        uint32_t length = (uint32_t)data[at] << 24 | (uint32_t)data[at + 1] << 16 | (uint32_t)data[at + 2] << 8 |
                          data[at + 3];
        if (length > 0x7fffffffu || length > size - at - 8) return false;
        if (memcmp(data + at + 4, "IEND", 4) == 0) return true;
        // The CRC may be cut off at the very end; libpng judges that itself.
        at += 8 + (size_t)length;
        if (size - at < 4) return true;
        at += 4;
    }
    return true;
}

int DecodePngArgb(const void *png, size_t size, uint32_t **argb, int *width, int *height)
{
    *argb = nullptr;
    if (!PngChunksFit((const uint8_t *)png, size)) return ERR_CLIPREAD;
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!OpenPngLibrary()) return ERR_CLIPREAD;
    if (!pngLib.png_image_begin_read_from_memory(&image, png, size)) return ERR_CLIPREAD;
    image.format = PNG_FORMAT_BGRA;
    // A picture of more than 64 million pixels (256 MiB of words) is refused, not tried.
    if (!image.width || !image.height || image.width > 32768 || image.height > 32768 ||
        (uint64_t)image.width * image.height > ((uint64_t)1 << 26)) {
        pngLib.png_image_free(&image);
        return ERR_CLIPREAD;
    }
    uint32_t *out = (uint32_t *)AllocMemory((size_t)image.width * image.height * 4, 0);
    if (!out) {
        pngLib.png_image_free(&image);
        return ERR_MEM;
    }
    if (!pngLib.png_image_finish_read(&image, nullptr, out, 0, nullptr)) {
        FreeMemory(out);
        pngLib.png_image_free(&image);
        return ERR_CLIPREAD;
    }
    *argb = out;
    *width = (int)image.width;
    *height = (int)image.height;
    return 0;
}

int NewBrushFromClipboardArgb(const uint32_t *argb, int width, int height, lvObjectId *id)
{
    bool levels = false, holes = false;
    for (size_t i = 0, n = (size_t)width * height; i < n; i++) {
        uint32_t a = argb[i] >> 24;
        if (a == 0) holes = true;
        else if (a != 255) levels = true;
    }
    lvBitMapHandle *rgb = nullptr, *alpha = nullptr;
    int flags = (levels || holes) ? ARGBF_ALPHACHANNEL : 0;
    if (int code = BitmapFromArgb(argb, -1, width, height, width, 0, flags, nullptr, &rgb, nullptr, &alpha))
        return code;
    lvBrush *made = nullptr;
    int code = NewBrushRecord(id, 0, width, height, width, 0, nullptr, rgb, -1, nullptr, alpha, nullptr,
                              alpha ? 32 : 24, nullptr, nullptr, nullptr, 0, nullptr, &made);
    if (code) {
        FreeBitmapHandle(rgb);
        FreeBitmapHandle(alpha);
        return code;
    }
    // Only on or off: the picture was masked when it was put.
    if (holes && !levels) code = ChangeBrushTransparencyMode(made, 28);
    return code;
}

int PutClipboardImageRouted(const uint32_t *argb, int width, int height)
{
    if (lvPluginRecord *adapter = GetClipboardAdapter()) {
        if (!adapter->SetClipboard) return ERR_UNSUPPORTEDFEAT;
        // The words stay the caller's: the adapter copies what it keeps.
        lvClipboardImage image = {const_cast<uint32_t *>(argb), width, height, 0};
        lvClipboardData record = {LV_CLIP_IMAGE, &image};
        return ((lvSetClipboardFunction)adapter->SetClipboard)(&record, 0);
    }
    MemoryHold png;
    size_t size = 0;
    if (int code = EncodeArgbPng(argb, width, height, &png.data, &size)) return code;
    return OfferClipboardBytes(pngTarget, png.data, size);
}

// Device-independent bitmaps: the "BM" file other programs offer under "image/bmp", or
// the bare information header and pixels. 1, 4 and 8 bits through their colour table, 16
// and 32 bits through their masks (5-5-5 and 8-8-8 without), 24 bits as they stand; rows
// bottom-up unless the height is negative. 32-bit pixels come premultiplied (as we put
// them, and as Windows programs do) and are divided back; their alpha stays unless it
// tells nothing: every alpha 255 under an alpha mask, or, without an alpha mask, no
// alpha between 0 and 255 (such writers leave that byte 0). Run-coded rows are refused.
static uint32_t Le32At(const uint8_t *p) { return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0]; }


int DecodeBmpArgb(const void *bytes, size_t size, uint32_t **argb, int *width, int *height)
{
    *argb = nullptr;
    const uint8_t *data = (const uint8_t *)bytes;
    size_t info = 0, pixelsAt = 0;
    bool fileForm = size >= 14 && data[0] == 'B' && data[1] == 'M';
    if (fileForm) info = 14;
    if (size < info + 40) return ERR_CLIPREAD;
    uint32_t headerSize = Le32At(data + info);
    if (headerSize < 40 || headerSize > size - info) return ERR_CLIPREAD;
    int32_t w = (int32_t)Le32At(data + info + 4), h = (int32_t)Le32At(data + info + 8);
    int bits = data[info + 14] | data[info + 15] << 8;
    uint32_t compression = Le32At(data + info + 16), used = Le32At(data + info + 32);
    bool topDown = h < 0;
    // INT32_MIN has no positive counterpart: refused with every other size out of range.
    if (w <= 0 || h == 0 || h == INT32_MIN) return ERR_CLIPREAD;
    if (topDown) h = -h;
    if (w > 32768 || h > 32768 || (uint64_t)w * h > ((uint64_t)1 << 26)) return ERR_CLIPREAD;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return ERR_CLIPREAD;
    bool fields = compression == 3 || compression == 6;
    if (compression != 0 && !(fields && (bits == 16 || bits == 32))) return ERR_CLIPREAD;
    // Masks: in the V4 and V5 headers, else three words after a 40-byte header.
    size_t after = info + headerSize;
    uint32_t redMask = bits == 16 ? 0x7C00 : 0xFF0000, greenMask = bits == 16 ? 0x03E0 : 0xFF00,
             blueMask = bits == 16 ? 0x001F : 0xFF, alphaMask = 0;
    if (fields) {
        const uint8_t *m = data + info + 40;
        if (headerSize < 52) {
            if (size - after < 12) return ERR_CLIPREAD;
            m = data + after;
            after += 12;
        }
        redMask = Le32At(m), greenMask = Le32At(m + 4), blueMask = Le32At(m + 8);
    }
    if (headerSize >= 56) alphaMask = Le32At(data + info + 52);
    uint32_t colours[256] = {};
    if (bits <= 8) {
        uint32_t count = used && used < (1u << bits) ? used : 1u << bits;
        if (size - after < (size_t)count * 4) return ERR_CLIPREAD;
        for (uint32_t i = 0; i < count; i++) colours[i] = Le32At(data + after + i * 4) & 0xFFFFFF;
        after += (size_t)count * 4;
    }
    pixelsAt = after;
    if (fileForm) {
        uint32_t offset = Le32At(data + 10);
        if (offset >= info + 40 && offset < size) pixelsAt = offset;
    }
    size_t rowBytes = (((size_t)w * bits + 31) / 32) * 4;
    if (pixelsAt > size || (size - pixelsAt) / rowBytes < (size_t)h) return ERR_CLIPREAD;
    uint32_t *out = (uint32_t *)AllocMemory((size_t)w * h * 4, 0);
    if (!out) return ERR_MEM;
    const lvBmpChannel red = BmpChannel(redMask), green = BmpChannel(greenMask), blue = BmpChannel(blueMask),
                       alpha = BmpChannel(alphaMask ? alphaMask : 0xFF000000u);
    bool levels = false, allOpaque = true;
    for (int row = 0; row < h; row++) {
        const uint8_t *in = data + pixelsAt + (size_t)row * rowBytes;
        uint32_t *line = out + (size_t)(topDown ? row : h - 1 - row) * w;
        for (int x = 0; x < w; x++) {
            uint32_t c;
            if (bits == 24) {
                c = 0xFF000000u | (uint32_t)in[x * 3 + 2] << 16 | (uint32_t)in[x * 3 + 1] << 8 | in[x * 3];
            } else if (bits == 32) {
                uint32_t word = Le32At(in + x * 4), a = BmpChannelValue(word, alpha);
                uint32_t r = BmpChannelValue(word, red), g = BmpChannelValue(word, green), b = BmpChannelValue(word, blue);
                if (a > 0 && a < 255) {
                    levels = true;
                    r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
                    g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
                    b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
                }
                if (a != 255) allOpaque = false;
                c = a << 24 | r << 16 | g << 8 | b;
            } else if (bits == 16) {
                uint32_t word = (uint32_t)in[x * 2] | (uint32_t)in[x * 2 + 1] << 8;
                c = 0xFF000000u | BmpChannelValue(word, red) << 16 | BmpChannelValue(word, green) << 8 | BmpChannelValue(word, blue);
            } else {
                int pen = bits == 8 ? in[x] : bits == 4 ? (in[x >> 1] >> ((x & 1) ? 0 : 4)) & 15
                                                        : (in[x >> 3] >> (7 - (x & 7))) & 1;
                c = 0xFF000000u | colours[pen];
            }
            line[x] = c;
        }
    }
    // An alpha byte that tells nothing is dropped: the picture is opaque.
    if (bits == 32 && !allOpaque && !alphaMask && !levels)
        for (size_t i = 0, n = (size_t)w * h; i < n; i++) out[i] |= 0xFF000000u;
    *argb = out;
    *width = w;
    *height = h;
    return 0;
}

namespace {
// What the desktop's clipboard holds, in the order it is read: a picture as PNG, then as
// a bitmap, then text under any of the names programs give it.
const char *const desktopTargets[] = {pngTarget,  "image/bmp",  "UTF8_STRING", "STRING", "TEXT",
                                      "COMPOUND_TEXT", "text/plain;charset=utf-8", "text/plain"};
enum { TARGET_PNG = 0, TARGET_BMP = 1, TARGET_FIRSTTEXT = 2 };
const int desktopTargetCount = (int)(sizeof desktopTargets / sizeof desktopTargets[0]);

// The first target offered (-1 for none, also without a reachable server), and whether
// the owner holds something else: it listed its targets and none of ours.
int FirstDesktopTarget(int *first, bool *other)
{
    *first = -1;
    *other = false;
    if (!DesktopSelectionAvailable()) return 0;
    int owned = 0, listed = 0;
    int code = ClipboardOffersFirst(desktopTargets, desktopTargetCount, first, &owned, &listed);
    // No reachable X server: the text clipboard still answers.
    if (code == ERR_CLIPOPEN) return 0;
    *other = owned && listed && *first < 0;
    return code;
}
}  // namespace

int FetchClipboardImage(uint32_t **argb, int *width, int *height)
{
    *argb = nullptr;
    // Only an owner that lists the picture is asked for it: some answer every target
    // with their text.
    int first = -1;
    bool other = false;
    if (int code = FirstDesktopTarget(&first, &other)) return code;
    if (first != TARGET_PNG && first != TARGET_BMP) return 0;
    MemoryHold bytes;
    size_t size = 0;
    int code = FetchClipboardBytes(desktopTargets[first], &bytes.data, &size);
    if (code == ERR_CLIPOPEN) return 0;
    if (code || !bytes.data) return code;
    return first == TARGET_PNG ? DecodePngArgb(bytes.data, size, argb, width, height)
                               : DecodeBmpArgb(bytes.data, size, argb, width, height);
}

int ProbeDesktopClipboard(int *kind)
{
    *kind = -1;
    int first = -1;
    bool other = false;
    if (int code = FirstDesktopTarget(&first, &other)) return code;
    if (first == TARGET_PNG || first == TARGET_BMP) *kind = LV_CLIP_IMAGE;
    else if (other) *kind = LV_CLIP_UNKNOWN;
    return 0;
}

// decode.cpp - the decoding dispatch of the loader chain (the built-in readers chosen by
// the file's magic, or the platform decoder), the probe behind IsPicture, the four
// image entries of the plug-in interface's graphics table, and the open and close
// steps of the command-less "imageio" and "animio" libraries.
//
// Dependencies: identify.cpp, bmp.cpp, png.cpp, jpeg.cpp, imagesource.cpp,
// runtime/plugin.h (the plug-in list and the graphics entries).
#include "formats/formats_internal.h"
#include "formats/lvgif.h"
#include "formats/lvilbm.h"
#include "formats/lvnative.h"
#include "runtime/plugin.h"
#include <cstring>

// Turns an open file into pixels or just a size: DecodeImageFile picks a reader by loader kind,
// and the reader's results travel in two records. Pixels go into a lvDecodedImage, while depth,
// palette, transparent pen and format name go into the caller's request. The probe and the size
// query run the same path with LV_IMGLOAD_SIZEONLY, so they need no decoded image. Readers start
// at the current file position, so the file is rewound before each attempt. The limit checks at
// the top bound the sizes that readers may allocate, and the plug-in entries at the end wrap the
// loading functions for outside callers.
bool ImagePixelsFit(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= LV_MAX_IMAGE_PIXELS && height <= LV_MAX_IMAGE_PIXELS &&
           width * height <= LV_MAX_IMAGE_PIXELS;
}

// An empty set of frames fits, unlike an empty picture in ImagePixelsFit. The limit is divided by
// count so the product of all three is not formed: with a limit of 100 and 3 frames, 100 / 3 is
// 33, so 33 pixels a frame pass (99 in all) and 34 fail (102).
bool ImageFramesFit(int64_t count, int64_t width, int64_t height)
{
    if (count < 0 || width < 0 || height < 0) return false;
    if (!count || !width || !height) return true;
    return width <= LV_MAX_IMAGE_PIXELS && height <= LV_MAX_IMAGE_PIXELS &&
           width * height <= LV_MAX_IMAGE_PIXELS / count;
}

// A small picture passes whatever the file holds, so a truncated one can still be shown in part.
// Above that threshold the caller's estimate of the pixels its data can yield must cover the whole
// picture, which keeps a short file with huge dimensions from causing a huge allocation.
bool FileCanBackPicture(int64_t pixels, int64_t dataPixels)
{
    return pixels <= LV_UNBACKED_IMAGE_PIXELS || pixels <= dataPixels;
}

// Matches by address, not by content: the adapter must be the one embedded in a node of the
// plug-in list, such as the scan's current one. A copy of it yields null.
lvPluginRecord *FindAdapterPluginRecord(const lvFileAdapter *adapter)
{
    for (lvPluginNode *node = GetFirstPluginNode(); node; node = node->next)
        if (&node->adapter == adapter) return node->handle->record;
    return nullptr;
}

// ============================================================================
// Decoded images
// ============================================================================

void FreeDecodedImage(void *decoded)
{
    lvDecodedImage *image = (lvDecodedImage *)decoded;
    if (!image) return;
    FreeMemory(image->pixels);
    FreeMemory(image);
}

// For a native image both fields hold the same address when DecodeNative filled them, so the
// caller gets a borrowed pointer that FreeDecodedImage will invalidate.
void *GetDecodedImagePixels(lvDecodedImage *decoded)
{
    return decoded->format == IMGFMT_NATIVE ? decoded->nativeImage : decoded->pixels;
}

// ============================================================================
// Dispatch
// ============================================================================

// The colour a request hands the ILBM and native readers, or -1 for none. The request
// holds it in 32 bits, where 0xFFFFFFFF is a caller's "no colour": only a 24-bit colour is
// one, so that sentinel (or any word above 24 bits) does not reach the readers as a colour.
static int64_t RequestTransparentColour(const lvImageLoadRequest *request)
{
    // Black is 0 and a valid colour, so "none" has to be a negative number in a wider type.
    // 0x00FF00FF is passed on as it is, 0xFFFFFFFF becomes -1.
    if (!(request->flags & LV_IMGLOAD_TRANSCOLOR) || request->transparentColor > 0xFFFFFFu) return -1;
    return request->transparentColor;
}

// The built-in readers, by the first 64 bytes.
static int DecodeInbuilt(lvVFile *file, lvImageLoadRequest *request, lvDecodedImage *image, int *width, int *height)
{
    // Zero-filled so that a file shorter than 64 bytes is compared against zeros past its end, not
    // against stray stack contents.
    uint8_t magic[64] = {};
    SeekVFile(file, 0, 1);
    ReadVFile(file, magic, sizeof magic);
    // The readers parse from the current position; ReadBmpFile, for one, reads its two signature
    // bytes again.
    SeekVFile(file, 0, 1);
    uint32_t flags = request->flags;
    uint8_t *pixels = nullptr;
    uint32_t *palette = nullptr;
    int pen = -1, depth = 0, code;
    const char *name;
    request->hasAlpha = 0;  // only the PNG reader reports one; an earlier loader may have set it
    // Bytes 4 to 7 are the length of the FORM chunk and differ from file to file, so they are left
    // out of the comparison.
    if (std::memcmp(magic, "FORM", 4) == 0 &&
        (std::memcmp(magic + 8, "ILBM", 4) == 0 || std::memcmp(magic + 8, "PBM ", 4) == 0)) {
        bool pbm = magic[8] == 'P';
        image->format = IMGFMT_ILBM, name = pbm ? "IFF PBM" : "IFF ILBM";
        code = ReadIlbmFile(file, flags, pbm, request->palette, RequestTransparentColour(request), &pen, width, height,
                            &depth, &pixels, &palette, request->colorRanges, &request->colorRangeCount);
    } else if (magic[0] == 0x89 && std::memcmp(magic + 1, "PNG", 3) == 0) {
        image->format = IMGFMT_PNG, name = "PNG";
        // The error code comes back through the last argument here, not as the return value.
        ReadPngFile(file, flags, width, height, &depth, &pixels, &palette, &pen, &request->hasAlpha, &code);
    } else if (magic[0] == 0xFF && magic[1] == 0xD8) {
        image->format = IMGFMT_JPEG, name = "JPEG";
        int format, w, h, alpha, transparency, orientation = 0;
        // Run for the orientation, which the decoder needs as an argument. Its result is not
        // checked: if nothing is found, orientation stays 0 and the decoder judges the file.
        // Height comes before width in this argument list.
        IdentifyImageFile(&h, &depth, file, &format, &w, &alpha, &transparency, &orientation);
        SeekVFile(file, 0, 1);
        code = DecodeJpegImage(file, 0, (flags & LV_IMGLOAD_SIZEONLY) != 0, orientation, width, height,
                               (uint32_t **)&pixels);
        depth = 24;
        // JPEG has no palette to hand out, so pen output is refused like that of a BMP above 8
        // bits. The pixels already decoded are freed by the common error exit below.
        if (!code && (flags & LV_IMGLOAD_PALETTE)) code = ERR_NOPALETTE;
    } else if (magic[0] == 'B' && magic[1] == 'M') {
        image->format = IMGFMT_BMP, name = "BMP";
        code = ReadBmpFile(file, flags, width, height, &depth, &pixels, &palette);
    } else if (std::memcmp(magic, "GIF87a", 6) == 0 || std::memcmp(magic, "GIF89a", 6) == 0) {
        image->format = IMGFMT_GIF, name = "GIF";
        // Height precedes width here, the reverse of the BMP and PNG calls; both are int pointers,
        // so the compiler would not notice a swap.
        code = DecodeGifImage(file, flags, &pixels, &pen, height, width, &palette, &depth);
    } else {
        return ERR_LOADPICTURE2;
    }
    // Common error exit: whatever a reader had already handed over is freed here, while the
    // palette the request came with is left alone.
    if (code) {
        FreeMemory(pixels);
        FreeMemory(palette);
        image->format = IMGFMT_UNKNOWN;
        return code;
    }
    // With LV_IMGLOAD_PALETTE the block can hold one byte per pixel, as ReadBmpFile returns it,
    // despite the pointer's type. Code using it must go by the request's flags.
    image->pixels = (uint32_t *)pixels;
    request->depth = depth;
    request->transparentPen = pen;
    // The request takes ownership of the new palette and the one it replaces is freed. When the
    // reader returns none, the earlier palette stays in place.
    if (palette) {
        FreeMemory(request->palette);
        request->palette = palette;
    }
    std::snprintf(request->formatName, sizeof request->formatName, "%s", name);
    // Null marks a built-in reader; DecodeNative stores 1 instead, a marker and not an address to
    // follow.
    request->loader = nullptr;
    return 0;
}

// The platform decoder: TIFF and WebP.
static int DecodeNative(lvVFile *file, lvImageLoadRequest *request, lvDecodedImage *image, int *width, int *height)
{
    uint8_t *pixels = nullptr;
    uint32_t *palette = nullptr;
    int pen = -1, depth = 0, alpha = 0;
    const char *name = nullptr;
    int code = LoadNativeImage(file, request->flags, RequestTransparentColour(request), &pixels, &palette, &pen, width,
                               height, &depth, &alpha, &name);
    if (code) return code;
    image->format = IMGFMT_NATIVE;
    image->pixels = (uint32_t *)pixels;
    image->nativeImage = pixels;  // the same block: FreeDecodedImage frees it once
    request->depth = depth;
    request->hasAlpha = alpha;
    request->transparentPen = pen;
    if (palette) {
        FreeMemory(request->palette);
        request->palette = palette;
    }
    // Without a name from the decoder, formatName keeps what the request held before.
    if (name) std::snprintf(request->formatName, sizeof request->formatName, "%s", name);
    request->loader = (void *)1;
    return 0;
}

// Kind 1 is the built-in readers and kind 2 the platform decoder; any other kind fails with
// ERR_LOADPICTURE2. On success the caller owns *decoded and frees it with FreeDecodedImage. On
// failure *decoded is not written, so it must not be read. For kind 2 the caller has to rewind the
// file first.
int DecodeImageFile(lvVFile *file, int loaderKind, lvImageLoadRequest *request, lvDecodedImage **decoded,
                    int *width, int *height)
{
    lvDecodedImage *image = (lvDecodedImage *)AllocMemory(sizeof(lvDecodedImage), 1);
    if (!image) return ERR_MEM;
    image->format = IMGFMT_UNKNOWN;
    bool sizeOnly = request->flags & LV_IMGLOAD_SIZEONLY;
    int code = ERR_LOADPICTURE2;
    if (loaderKind == 1) {
        // A size query is answered by identification alone if possible, without running a reader;
        // formatName is then not set. If identification fails, the matching reader gets its turn,
        // still with the size-only flag.
        if (sizeOnly) {
            int format, orientation = 0;
            code = IdentifyImageFile(height, &request->depth, file, &format, width, &request->hasAlpha,
                                     &request->hasTransparency, &orientation);
            if (code == 0) {
                request->format = format;
                request->loader = nullptr;
                FreeDecodedImage(image);
                if (decoded) *decoded = nullptr;
                return 0;
            }
            SeekVFile(file, 0, 1);
        }
        code = DecodeInbuilt(file, request, image, width, height);
    }
    if (loaderKind == 2) code = DecodeNative(file, request, image, width, height);
    if (code) {
        FreeDecodedImage(image);
        return code;
    }
    request->format = image->format;
    // The request keeps the results it received even though the image is dropped, so its palette
    // is still the caller's to free.
    if (sizeOnly || !decoded) {
        FreeDecodedImage(image);
        if (decoded) *decoded = nullptr;
    } else {
        *decoded = image;
    }
    return 0;
}

// ============================================================================
// Probe and plug-in entries
// ============================================================================

int ProbeImageFile(const char *path, const char *loaderList, const char *adapter, const void *userTags,
                   int *isVector, int *format, int *width, int *height, int *depth, int *hasAlpha,
                   int *hasTransparency)
{
    lvAdapterScan scan;
    char list[256];
    if (!loaderList) {
        CopyDefaultLoader(list, sizeof list, 0);
        // An empty default list is passed to the scan as null, because an empty string from the
        // caller has another meaning: no loader may be tried, so nothing is found.
        loaderList = list[0] ? list : nullptr;
    } else if (!loaderList[0]) {
        return 0;
    }
    BeginAdapterScan(&scan, loaderList, PLUGINCAPS_IMAGE, 0);
    lvVFile *file = nullptr;
    int found = 0;
    // Loaders are tried in list order and the first to accept the file wins; the outputs are
    // written only then.
    for (int kind; !found && (kind = NextAdapter(&scan)) != 0;) {
        if (kind == 3) {
            lvPluginRecord *record = FindAdapterPluginRecord(scan.current);
            // Plug-ins without a probe function are passed over. The others receive the path,
            // adapter and tags and do their own opening, so this branch does not need the shared
            // file.
            if (!record || !record->IsImage) continue;
            lvImageLoadCtrl ctrl = {};
            ctrl.adapter = adapter;
            ctrl.userTags = userTags;
            if (!record->IsImage(path, &ctrl)) continue;
            *format = IMGFMT_PLUGIN, *width = ctrl.width, *height = ctrl.height, *depth = ctrl.depth;
            *hasAlpha = ctrl.hasAlpha;
            *isVector = ctrl.type == 1;
            *hasTransparency = (ctrl.flags & LVP_IMGCTRL_HASPEN) != 0;
            found = 1;
            continue;
        }
        // Opened when the first loader that needs it comes up, then reused by later ones. After a
        // failed open the scan goes on, since a plug-in further down the list may still recognise
        // the path.
        if (!file) file = OpenVFile(path, LV_VF_READ | LV_VF_ADAPTERS, adapter, userTags);
        if (!file) continue;
        SeekVFile(file, 0, 1);
        lvImageLoadRequest *request = (lvImageLoadRequest *)AllocMemory(sizeof(lvImageLoadRequest), 1);
        // Leaves the loop, not the function, so that the file is still closed below.
        if (!request) break;
        request->flags = LV_IMGLOAD_SIZEONLY;
        int w = 0, h = 0;
        if (DecodeImageFile(file, kind, request, nullptr, &w, &h) == 0) {
            *format = request->format, *width = w, *height = h, *depth = request->depth;
            *hasAlpha = request->hasAlpha, *hasTransparency = request->hasTransparency, *isVector = 0;
            found = 1;
        }
        FreeMemory(request->palette);
        FreeMemory(request);
    }
    if (file) CloseVFile(file);
    return found;
}

// Unlike ProbeImageFile it opens the path without LV_VF_ADAPTERS and asks no plug-ins: the
// built-in readers first, then the platform decoder. The outputs are untouched when it returns 0.
int GetImageFileInfo(const char *path, int *width, int *height, int *hasAlpha)
{
    lvVFile *file = OpenVFile(path, LV_VF_READ, nullptr, nullptr);
    if (!file) return 0;
    lvImageLoadRequest *request = (lvImageLoadRequest *)AllocMemory(sizeof(lvImageLoadRequest), 1);
    int found = 0;
    // The test of request stands in the loop condition so that a failed allocation falls through
    // to the cleanup and the file is closed.
    for (int kind = 1; request && kind <= 2 && !found; kind++) {
        SeekVFile(file, 0, 1);
        request->flags = LV_IMGLOAD_SIZEONLY;
        int w = 0, h = 0;
        if (DecodeImageFile(file, kind, request, nullptr, &w, &h) == 0) {
            *width = w, *height = h, *hasAlpha = request->hasAlpha;
            found = 1;
        }
    }
    if (request) FreeMemory(request->palette);
    FreeMemory(request);
    CloseVFile(file);
    return found;
}

// Returns a source the caller must release, or null on failure with the outputs unwritten. The tag
// list ends at a zero tag; unknown tags are skipped, and of repeated tags the last counts.
lvImageSource *LoadImageSourceTagged(const char *path, const lvPluginTag *tags, int *width, int *height,
                                     int *hasAlpha)
{
    lvImageLoadRequest *request = (lvImageLoadRequest *)AllocMemory(sizeof(lvImageLoadRequest), 1);
    if (!request) return nullptr;
    bool keepLayout = false;
    double factor = 1;
    request->loaderList = "inbuilt";
    for (const lvPluginTag *t = tags; t && t->tag; t++) {
        switch (t->tag) {
        case 1: keepLayout = t->value != 0; break;
        // The value is the address of a double, not the number itself.
        case 2: if (t->value) factor = *(const double *)t->value; break;
        case 3: request->scaleMode = (int32_t)t->value; break;
        case 4: request->adapter = (const char *)t->value; break;
        case 5: if (t->value) request->loaderList = (const char *)t->value; break;
        }
    }
    lvImageSource *source = nullptr;
    int w = 0, h = 0;
    // Zero, negative and NaN factors all fail this test, and the function then returns null
    // without trying to load.
    if (factor > 0) {
        request->scale = factor;
        // The conversion below walks w * h pixels as one run with no gap between rows, so the rows
        // have to be packed.
        request->flags = LV_IMGLOAD_PACKROWS;
        if (LoadImageSource(path, request, &source, &w, &h, nullptr, nullptr) != 0) source = nullptr;
    }
    // A vector picture of a loader plug-in may hold no pixels until it is drawn at a size:
    // the caller gets none rather than a buffer that is not there.
    uint32_t *pixels = source ? TakeImageSourcePixels(source) : nullptr;
    if (source && !pixels) {
        ReleaseImageSource(source);
        source = nullptr;
    }
    if (source && !keepLayout) {
        // Bytes R, G, B, A for the plug-in; opaque pictures get alpha 255.
        uint32_t forced = request->hasAlpha ? 0 : 0xFF000000u;
        size_t count = (size_t)w * h;
        for (size_t i = 0; i < count; i++) {
            uint32_t p = pixels[i];
            // Swaps red and blue in place and keeps alpha and green. 0x80112233 becomes
            // 0x80332211, which lies in little-endian memory as 11 22 33 80. Without alpha the top
            // byte is forced to FF, as readers such as the BMP one leave it at 0. With keepLayout
            // neither change is made.
            pixels[i] = ((p & 0xFF00FF00u) | (p >> 16 & 0xFF) | (p & 0xFF) << 16) | forced;
        }
    }
    if (source) {
        *width = w, *height = h;
        *hasAlpha = request->hasAlpha;
    }
    FreeMemory(request->palette);
    FreeMemory(request);
    return source;
}

int ImageioLibraryOpen(lvState *)
{
    return 0;
}

void ReleaseImagingFactory(lvState *, int)
{
    // No platform imaging factory is held in this build.
}

static int IsImageFileEntry(const char *path, int *width, int *height, int *hasAlpha)
{
    return GetImageFileInfo(path, width, height, hasAlpha);
}
// The plug-in sees the source as an untyped handle, to be passed back to the two entries below for
// its pixels and its release.
static void *LoadImageEntry(const char *path, const lvPluginTag *tags, int *width, int *height, int *hasAlpha)
{
    return LoadImageSourceTagged(path, tags, width, height, hasAlpha);
}
static void *TakeImagePixelsEntry(void *source) { return TakeImageSourcePixels((lvImageSource *)source); }
static void FreeImageSourceEntry(void *source) { ReleaseImageSource((lvImageSource *)source); }

void InstallImageLoaderEntries(void)
{
    // Static because the table is registered by address and has to outlive this call.
    static const lvPluginImageEntries entries = {IsImageFileEntry, LoadImageEntry, TakeImagePixelsEntry,
                                                 FreeImageSourceEntry};
    SetPluginImageEntries(&entries);
    InstallFileFormatServices();
}

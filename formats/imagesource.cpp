// imagesource.cpp - reference-counted image sources, their rendering at a matrix, and
// LoadImageSource: the loader chain over plug-ins, the built-in readers and the
// platform decoder, then scaling, alpha channel, transparent-pen checks and packed rows.
//
// Dependencies: decode.cpp (DecodeImageFile), runtime/vfile.h (adapter scans, files),
// raster/lvbitmap.h (alpha bitmaps), raster_bridge.cpp (scaling, RGB bitmaps).
// Limits: script thread only. Every scaled or packed copy obeys the pixel limit.
#include "formats/formats_internal.h"
#include "raster/lvbitmap.h"
#include <cmath>
#include <cstring>

// ============================================================================
// Records
// ============================================================================

lvImageSource *NewImageSource(uint32_t kind, void *handle, lvImageGetPixels getPixels,
                              lvImageFreeHandle freeHandle, lvImageTransform transform, lvImageRender render,
                              lvImageFreeHandle freeHook, int width, int height, lvImageClone cloneFn,
                              lvImageCloneFree cloneFree, uint32_t creatorFlag)
{
    // The limit is checked before width * height * 4 is computed below. Other kinds skip it,
    // because no pixel buffer is allocated for them here.
    if (kind == LV_IMGSRC_PIXELS && !ImagePixelsFit(width, height)) return nullptr;
    lvImageSource *source = (lvImageSource *)AllocMemory(sizeof(lvImageSource), 1);
    if (!source) return nullptr;
    source->kind = kind;
    source->refCount = 1;
    source->width = width;
    source->height = height;
    source->creatorFlag = creatorFlag;
    if (kind == LV_IMGSRC_PIXELS) {
        if (!(source->pixels = (uint32_t *)AllocMemory((size_t)width * height * 4, 0))) {
            FreeMemory(source);
            return nullptr;
        }
        // A pixel record returns before the handle and callbacks are stored, so those arguments
        // are ignored for it and release has only the pixel buffer to free.
        return source;
    }
    source->handle = handle;
    source->getPixels = getPixels;
    source->freeHandle = freeHandle;
    source->transform = transform;
    source->render = render;
    source->freeHook = freeHook;
    source->cloneFn = cloneFn;
    source->cloneFree = cloneFree;
    return source;
}

// Each retain needs its own ReleaseImageSource. The source must not be null, unlike in the
// release.
lvImageSource *RetainImageSource(lvImageSource *source)
{
    source->refCount++;
    return source;
}

// The hook runs first for every kind that has one. After it, plug-in and anim handles without a
// render function are freed by the plug-in's FreeImage, or by freeHandle when no plug-in is set.
// The handle field is not cleared, so this must run once per handle.
void CloseImageSourceHandle(lvImageSource *source)
{
    if (source->freeHook) source->freeHook(source->handle);
    if ((source->kind == LV_IMGSRC_PLUGIN || source->kind == LV_IMGSRC_ANIM) && !source->render) {
        if (source->plugin) {
            if (source->plugin->FreeImage) source->plugin->FreeImage(source->handle);
        } else if (source->freeHandle) {
            source->freeHandle(source->handle);
        }
    }
}

// Null is accepted, and nothing is freed until the last reference goes. The count is a plain
// integer, so retains and releases must stay on one thread.
void ReleaseImageSource(lvImageSource *source)
{
    if (!source || --source->refCount > 0) return;
    // A clone's own handle goes through cloneFree; a shared one is closed by its origin.
    if (source->handle && source->handle != source->clone && !source->sharesHandle) CloseImageSourceHandle(source);
    // Only the pixels kind owns this buffer. In other kinds pixels points into the handle's
    // picture or is an alias of scaledPixels or packedPixels, which are freed just below, so
    // freeing it here would free memory twice or free the loader's own.
    if (source->kind == LV_IMGSRC_PIXELS) FreeMemory(source->pixels);
    FreeMemory(source->scaledPixels);
    FreeMemory(source->packedPixels);
    if (source->attached && source->attachedFree) source->attachedFree(source->attached);
    if (source->clone && source->cloneFree) source->cloneFree(nullptr, source->clone);
    FreeMemory(source);
}

void GetImageSourceSize(const lvImageSource *source, int *width, int *height)
{
    *width = source->width;
    *height = source->height;
}

uint32_t GetImageSourceKind(const lvImageSource *source)
{
    return source->kind;
}

// A packed copy exists only when the rows of the pixels carry padding: it is the one
// buffer whose rows are exactly width pixels long, so it is what callers get.
uint32_t *TakeImageSourcePixels(lvImageSource *source)
{
    // Despite the name, ownership stays with the source: the caller must not free the result, and
    // it dies with the last release. The result can be null, for instance for a vector whose
    // loader supplied no pixels.
    if (source->packedPixels) return source->packedPixels;
    return source->scaledPixels ? source->scaledPixels : source->pixels;
}

// Makes a second record with its own reference count, either borrowing the handle of the first or
// holding a fresh one from cloneFn. Returns null for pixel and decoded sources, on lack of memory,
// and when a fresh handle is needed but cannot be made.
lvImageSource *CloneImageSource(lvImageSource *source, int independent)
{
    if (source->kind == LV_IMGSRC_PIXELS || source->kind == LV_IMGSRC_DECODED) return nullptr;
    lvImageSource *copy = (lvImageSource *)AllocMemory(sizeof(lvImageSource), 0);
    if (!copy) return nullptr;
    *copy = *source;
    copy->refCount = 1;
    // The struct copy brought over pointers the first record owns. They are cleared, along with
    // the attached object, so that releasing the copy does not free them a second time.
    copy->pixels = copy->scaledPixels = copy->packedPixels = nullptr;
    copy->attached = nullptr;
    copy->attachedFree = nullptr;
    copy->clone = nullptr;
    // A source that is itself a clone is cloned anew even when independence was not asked for: its
    // handle is freed together with its record, so a borrowed one could be left dangling.
    if (independent || source->clone) {
        void *fresh = source->cloneFn ? source->cloneFn(source->clone ? source->clone : source->handle) : nullptr;
        if (!fresh) {
            FreeMemory(copy);
            return nullptr;
        }
        // Setting handle and clone to the same pointer is the mark ReleaseImageSource looks for:
        // it then skips CloseImageSourceHandle and frees the clone once, through cloneFree.
        copy->handle = copy->clone = fresh;
        copy->sharesHandle = 0;
    } else {
        // The copy only borrows the handle and takes no reference on the source, so the source
        // must outlive it.
        copy->sharesHandle = 1;
    }
    return copy;
}

// The record holds one object, which ReleaseImageSource frees through freeFn after the handle is
// closed. With a null freeFn the object is left to the caller.
lvImageSource *AttachImageSourceObject(lvImageSource *source, void *object, lvImageObjectFree freeFn)
{
    source->attached = object;
    source->attachedFree = freeFn;
    return source;
}

// ============================================================================
// Rendering
// ============================================================================

int RenderImageSource(void *context, lvImageSource *source, const double *matrix, double x, double y, int width,
                      int height, void *bgpicTarget, lvBuildBGPicBitmaps buildBGPic, uint32_t **pixelsOut,
                      lvBitMapHandle **rgbOut, lvBitMapHandle **maskOut, lvBitMapHandle **alphaOut, void **extraOut,
                      int *lineWidthOut)
{
    // A source with its own render function makes the bitmaps itself, so there are no pixels to
    // report, and lineWidthOut is not written. It gets the addresses of the local width and
    // height, so changes it makes to them do not reach the caller.
    if (source->render) {
        if (pixelsOut) *pixelsOut = nullptr;
        return source->render(source->handle, matrix, rgbOut, maskOut, alphaOut, extraOut, &width, &height);
    }
    lvImageTransform transform = source->plugin ? source->plugin->TransformImage : source->transform;
    bool canFetch = source->plugin ? source->plugin->GetImage != nullptr : source->getPixels != nullptr;
    // Tested before pixels is cleared below, so a source that cannot be transformed, such as a
    // plain pixel one, keeps its picture when this fails.
    if (!transform || !canFetch) return ERR_TFIMAGE;
    // The caller's four factors form the linear part, and x and y become the offset.
    lvImageMatrix m = {matrix[0], matrix[1], matrix[2], matrix[3], x, y};
    // The plug-in keeps one picture per handle and a new drawing replaces it (or frees it):
    // the picture fetched at loading is gone from here on, so no reader may take it.
    source->pixels = nullptr;
    if (!transform(source->handle, &m, width, height)) return ERR_TFIMAGE;
    // The anim plug-ins' frame record and the loader's ctrl record: both are runs of
    // 32-bit fields; the line width and the alpha flag sit at different places.
    // A vector anim's frame fills the anim frame record: its alpha flag, rows of the width.
    lvImageLoadCtrl ctrl = {};
    lvAnimFrameCtrl frameCtrl = {};
    frameCtrl.transparentPen = -1;
    bool animFrame = source->kind == LV_IMGSRC_ANIM && !source->plugin;
    uint32_t *pixels = source->plugin ? (uint32_t *)source->plugin->GetImage(source->handle, &ctrl)
                                      : source->getPixels(source->handle, animFrame ? (void *)&frameCtrl : &ctrl);
    int lineWidth = animFrame ? width : ctrl.lineWidth;
    int hasAlpha = animFrame ? frameCtrl.hasAlpha : ctrl.hasAlpha;
    if (!pixels) return ERR_TFIMAGE;
    // Both records start cleared, so a row length the callee left at 0 becomes the picture width,
    // meaning rows without padding.
    if (lineWidth < width) lineWidth = width;
    // Without rgbOut the caller gets the pixels themselves, not a copy. They belong to the handle
    // and last only until its next drawing. LoadImageSource resizes vectors this way.
    if (!rgbOut) {
        if (pixelsOut) *pixelsOut = pixels;
        if (lineWidthOut) *lineWidthOut = lineWidth;
        return 0;
    }
    lvBitMapHandle *alpha = nullptr;
    if (hasAlpha && !(alpha = CreateAlphaBitmapFromPixels(pixels, width, height, lineWidth))) return ERR_ALLOCALPHA;
    int code;
    if (bgpicTarget && buildBGPic) {
        code = buildBGPic(context, pixels, bgpicTarget, -1, width, height, lineWidth, rgbOut, maskOut, &alpha, nullptr);
        // Handing alpha over and clearing the local variable moves ownership to the caller, so the
        // free below acts only when alphaOut is null. The caller gets the bitmap even when code
        // reports an error, and null when the picture has no alpha.
        if (alphaOut) *alphaOut = alpha, alpha = nullptr;
    } else {
        code = MakeBitmapsFromArgb(pixels, width, height, lineWidth, rgbOut, maskOut, &alpha);
        if (alphaOut) *alphaOut = alpha, alpha = nullptr;
    }
    FreeBitmapHandle(alpha);
    if (lineWidthOut) *lineWidthOut = 0;
    return code;
}

// ============================================================================
// Loading
// ============================================================================

// One turn of the plug-in loader: 0 success, -1 not taken, or an error to remember.
static int LoadThroughPlugin(const char *path, lvPluginRecord *plugin, lvImageLoadRequest *request,
                             lvImageSource *source, int *width, int *height, int *lineWidth, int *isVector)
{
    if (!plugin->LoadImage || !plugin->GetImage) return -1;
    lvImageLoadCtrl ctrl = {};
    ctrl.wantedWidth = request->wantedWidth;
    ctrl.wantedHeight = request->wantedHeight;
    ctrl.scaleMode = request->scaleMode;
    ctrl.adapter = request->adapter;
    ctrl.userTags = request->userTags;
    // The request's flags are masked with the plug-in interface's constants, which works only
    // while both sets use the same bits for these two options.
    ctrl.flags = request->flags & (LVP_IMGCTRL_TRANSPEN | LVP_IMGCTRL_PALETTE);
    ctrl.transparentPen = -1;
    void *handle = plugin->LoadImage(path, &ctrl);
    if (!handle) return -1;
    // From here on the plug-in's handle is open, so every way out except success must go through
    // refuse, or the handle leaks.
    auto refuse = [&](int code) {
        if (plugin->FreeImage) plugin->FreeImage(handle);
        return code;
    };
    bool vector = ctrl.type == 1;
    // Rows shorter than the picture would be read past their end; pictures beyond the
    // pixel limit cannot be copied. The next loader gets its turn.
    auto unusable = [&] {
        // A vector needs only positive sides, since it can be drawn at another size later.
        // ComputeTargetSize applies the pixel limit to the size finally used.
        if (vector) return ctrl.width <= 0 || ctrl.height <= 0;
        return !ImagePixelsFit(ctrl.width, ctrl.height) || ctrl.lineWidth < ctrl.width;
    };
    if (unusable()) return refuse(-1);
    request->depth = ctrl.depth;
    request->transparentPen = ctrl.transparentPen;
    request->hasAlpha = ctrl.hasAlpha;
    request->formatName[0] = 0;
    if (plugin->GetImageFormat)
        if (const char *name = plugin->GetImageFormat(handle))
            std::snprintf(request->formatName, sizeof request->formatName, "%s", name);
    int w = ctrl.width, h = ctrl.height;
    // The plug-in has already applied the wanted size, so the result replaces the wish and is not
    // applied twice. With a wanted width of -50 and a picture 200 wide, the plug-in returns 100;
    // leaving -50 in place would make ComputeTargetSize halve that to 50. The source record keeps
    // the unscaled 200.
    if (vector && (ctrl.flags & LVP_IMGCTRL_SCALED)) {
        request->wantedWidth = ctrl.width;
        request->wantedHeight = ctrl.height;
        w = ctrl.unscaledWidth;
        h = ctrl.unscaledHeight;
    }
    if (ctrl.alphaWanted) request->flags |= LV_IMGLOAD_ALPHA;
    uint32_t *pixels = (uint32_t *)plugin->GetImage(handle, &ctrl);
    if ((!pixels && !vector) || unusable()) return refuse(-1);  // GetImage may report the rows anew
    if (request->flags & LV_IMGLOAD_PALETTE) {
        if (!ctrl.palette) return refuse(ERR_NOPALETTE);
        uint32_t *palette = (uint32_t *)AllocMemory(1024, 0);
        if (!palette) return refuse(ERR_MEM);
        // The 1024 bytes are 256 entries of 4 bytes. The request gets its own copy because the
        // plug-in's handle may be released before the caller reads the palette, as happens in
        // palette-only loading.
        std::memcpy(palette, ctrl.palette, 1024);
        FreeMemory(request->palette);
        request->palette = palette;
    }
    // The record is filled only after the last possible refusal, so a plug-in that declines leaves
    // it blank for the next loader, and the handle never has two owners.
    source->kind = LV_IMGSRC_PLUGIN;
    source->plugin = plugin;
    source->handle = handle;
    source->pixels = pixels;
    source->width = w;
    source->height = h;
    *width = ctrl.width;
    *height = ctrl.height;
    *lineWidth = ctrl.lineWidth;
    *isVector = vector;
    request->loader = plugin;
    return 0;
}

// The loader's own size: a factor, or wanted sides (0 own, -p per cent). ERR_MEM when the
// target passes the pixel limit.
static int ComputeTargetSize(const lvImageLoadRequest *request, int width, int height, int *targetWidth,
                             int *targetHeight)
{
    double tw, th;
    // A factor other than 0 and 1 overrides the wanted sides. Results are cut, not rounded: 0.5 on
    // 101 x 1 gives 50 x 0, and the zero side is then raised to 1.
    if (request->scale != 0 && request->scale != 1) {
        tw = std::trunc(width * request->scale);
        th = std::trunc(height * request->scale);
        if (!(tw >= 1)) tw = 1;  // NaN and tiny factors give one pixel
        if (!(th >= 1)) th = 1;
    } else {
        int ww = request->wantedWidth, wh = request->wantedHeight;
        // Each side is worked out alone and the proportions are not kept: 200 and 0 on a 400 x 300
        // picture give 200 x 300, while -50 and -50 give 200 x 150. The negation is done in
        // double, where even the smallest int has a positive counterpart.
        tw = ww < 0 ? std::trunc(-(double)ww / 100 * width) : ww == 0 ? width : ww;
        th = wh < 0 ? std::trunc(-(double)wh / 100 * height) : wh == 0 ? height : wh;
        if (tw < 1) tw = 1;
        if (th < 1) th = 1;
    }
    // The sides are compared as doubles first, because converting a huge or infinite double to an
    // integer is undefined.
    if (tw > (double)LV_MAX_IMAGE_PIXELS || th > (double)LV_MAX_IMAGE_PIXELS ||
        !ImagePixelsFit((int64_t)tw, (int64_t)th))
        return ERR_MEM;
    *targetWidth = (int)tw;
    *targetHeight = (int)th;
    return 0;
}

// Tries the loaders in turn until one takes the picture, then brings it to the target size,
// settles transparency and packs the rows if asked. Returns 0 or an error code. On failure no
// output argument is written, and the path is set as the error argument except when memory for the
// records runs out.
int LoadImageSource(const char *path, lvImageLoadRequest *request, lvImageSource **sourceOut, int *widthOut,
                    int *heightOut, int *lineWidthOut, int *isVectorOut)
{
    lvImageLoadRequest *ownRequest = nullptr;
    if (!request) {
        if (!(request = ownRequest = (lvImageLoadRequest *)AllocMemory(sizeof(lvImageLoadRequest), 1))) return ERR_MEM;
    }
    // Every return after this point goes through finish, which frees the private request with its
    // palette and alpha bitmap. A caller's own request is left alone.
    auto finish = [&](int code) {
        if (ownRequest) {
            FreeMemory(ownRequest->palette);
            FreeBitmapHandle(ownRequest->alphaBitmap);
            FreeMemory(ownRequest);
        }
        return code;
    };
    // Reset on every call because a request may be used again. The transparency check below reads
    // -1 as no pen found.
    request->transparentPen = -1;
    lvImageSource *source = (lvImageSource *)AllocMemory(sizeof(lvImageSource), 1);
    if (!source) return finish(ERR_MEM);
    source->refCount = 1;

    // The chain.
    char defaultList[256];
    const char *list = request->loaderList;
    // Null and empty lists differ: null falls back to the default loader, and to an unrestricted
    // scan if there is none, while an empty list from the caller tries nothing.
    if (!list) {
        CopyDefaultLoader(defaultList, sizeof defaultList, 0);
        list = defaultList[0] ? defaultList : nullptr;
    }
    lvAdapterScan scan;
    BeginAdapterScan(&scan, list, PLUGINCAPS_IMAGE, 0);
    if (list && !list[0]) scan.cursor = nullptr;  // an empty list names no loader
    lvVFile *file = nullptr;
    int remembered = 0, width = 0, height = 0, lineWidth = 0, isVector = 0;
    bool loaded = false, decoder = false;
    // Kind 0 ends the scan, 3 is a plug-in, and other values go to DecodeImageFile. A loader that
    // does not know the picture is passed over silently; any other error is remembered, the latest
    // replacing earlier ones, and counts only if no later loader succeeds.
    for (int kind; !loaded && (kind = NextAdapter(&scan)) != 0;) {
        int code;
        if (kind == 3) {
            if (request->flags & LV_IMGLOAD_NOPLUGINS) continue;
            lvPluginRecord *plugin = FindAdapterPluginRecord(scan.current);
            if (!plugin) continue;
            code = LoadThroughPlugin(path, plugin, request, source, &width, &height, &lineWidth, &isVector);
            if (code < 0) continue;
        } else {
            // The file is opened only when the first built-in reader gets its turn, and is then
            // shared. Each later reader needs it rewound, since the one before has moved the
            // position.
            if (!file) file = OpenVFile(path, LV_VF_READ | LV_VF_ADAPTERS, request->adapter, request->userTags);
            else SeekVFile(file, 0, 1);
            if (!file) continue;
            lvDecodedImage *decoded = nullptr;
            code = DecodeImageFile(file, kind, request, &decoded, &width, &height);
            if (code == 0) {
                source->kind = LV_IMGSRC_DECODED;
                source->handle = decoded;
                source->freeHook = FreeDecodedImage;
                source->width = width;
                source->height = height;
                decoder = true;
            } else if (code == ERR_LOADPICTURE2) {
                continue;
            }
        }
        if (code == 0) loaded = true;
        else remembered = code;
    }
    if (file) CloseVFile(file);

    int code = 0;
    // Clears the request's palette and alpha bitmap as well as freeing them, so that neither
    // finish nor a caller who keeps the request frees them again.
    auto fail = [&](int failure) {
        FreeMemory(request->palette);
        request->palette = nullptr;
        FreeBitmapHandle(request->alphaBitmap);
        request->alphaBitmap = nullptr;
        ReleaseImageSource(source);
        SetErrorStringArg(path);
        return finish(failure);
    };
    if (!loaded) {
        // No loader filled the record, so it has no handle or buffers and a plain free is enough.
        FreeMemory(source);
        SetErrorStringArg(path);
        if (remembered) return finish(remembered);
        // With no specific error, a file that exists is reported as an unusable picture and a
        // missing one as a read error.
        return finish(VFileExists(path, request->adapter, request->userTags) ? ERR_LOADPICTURE2 : ERR_READFILE);
    }
    if (request->flags & LV_IMGLOAD_PALETTEONLY) {
        // The palette lives in the request, so the picture can go before the palette is tested.
        // This path writes only the width and height; the source, row length and vector outputs
        // stay untouched.
        ReleaseImageSource(source);
        if (!request->palette) {
            SetErrorStringArg(path);
            return finish(ERR_NOPALETTE);
        }
        if (widthOut) *widthOut = width;
        if (heightOut) *heightOut = height;
        return finish(0);
    }
    if (decoder) {
        // A pen of -2 from the decoder is turned into an alpha request: the pen flag gives way to
        // the alpha flag, so the checks below build an alpha bitmap and do not look for a pen.
        if (request->transparentPen == -2) {
            request->transparentPen = -1;
            request->flags = (request->flags & ~(uint32_t)LV_IMGLOAD_TRANSPEN) | LV_IMGLOAD_ALPHA;
            request->hasAlpha = 1;
        }
        lineWidth = width;
        source->pixels = source->handle ? (uint32_t *)GetDecodedImagePixels((lvDecodedImage *)source->handle) : nullptr;
    }
    bool paletteMode = request->flags & LV_IMGLOAD_PALETTE;
    if (!(request->flags & LV_IMGLOAD_SIZEONLY) && (source->pixels || isVector)) {
        int targetWidth, targetHeight;
        // Called even when no scaling is wanted, because it also enforces the pixel limit. The
        // alpha and packing steps below rely on that.
        if ((code = ComputeTargetSize(request, width, height, &targetWidth, &targetHeight))) return fail(code);
        if (targetWidth != width || targetHeight != height) {
            if (isVector) {
                // Vectors are redrawn, not resampled. Going from 200 x 100 to 400 x 50 gives the
                // matrix 2, 0, 0, 0.5. The new pixels stay with the plug-in's handle and replace
                // the pointer the render call cleared.
                double matrix[4] = {(double)targetWidth / width, 0, 0, (double)targetHeight / height};
                uint32_t *pixels = nullptr;
                code = RenderImageSource(nullptr, source, matrix, 0, 0, targetWidth, targetHeight, nullptr, nullptr,
                                         &pixels, nullptr, nullptr, nullptr, nullptr, &lineWidth);
                if (code) return fail(code);
                source->pixels = pixels;
            } else {
                source->scaledPixels = ScaleSourcePixels(source->pixels, width, height, targetWidth, targetHeight,
                                                         lineWidth, paletteMode, request->scaleMode);
                if (!source->scaledPixels) return fail(ERR_MEM);
                lineWidth = targetWidth;
            }
            // Only the returned size changes. The record keeps the loader's own width and height,
            // so GetImageSourceSize can differ from what the caller gets here.
            width = targetWidth;
            height = targetHeight;
        }
        // Every reader takes the picture at the size and row length returned, whichever
        // copy holds it: the decoder's own pixels stay with its handle.
        uint32_t *current = source->scaledPixels ? source->scaledPixels : source->pixels;
        source->pixels = current;
        // A bitmap already in the request may have another size, so it is dropped before one is
        // built from the final pixels.
        FreeBitmapHandle(request->alphaBitmap);
        request->alphaBitmap = nullptr;
        bool alphaExcused = false;  // a missing alpha channel was allowed: no pen check either
        if (request->flags & LV_IMGLOAD_ALPHA) {
            if (!request->hasAlpha) {
                if (!(request->flags & LV_IMGLOAD_NOALPHAOK)) return fail(ERR_NOALPHA);
                alphaExcused = true;
            } else if (!paletteMode &&
                       !(request->alphaBitmap = CreateAlphaBitmapFromPixels(current, width, height, lineWidth))) {
                return fail(ERR_MEM);
            }
        }
        // For a picture with neither alpha nor pen, asking for both with NOALPHAOK set loads it,
        // because the excuse covers the pen too. Asking for the pen alone fails unless NOPENOK is
        // set.
        if (!alphaExcused && (request->flags & LV_IMGLOAD_TRANSPEN) && !request->alphaBitmap &&
            request->transparentPen == -1 && !(request->flags & LV_IMGLOAD_NOPENOK))
            return fail(ERR_NOTRANSPARENCY);
        // Copies row by row, leaving out the padding. With width 5, height 3, a row length of 8
        // and 4 bytes a pixel, row y moves from offset 32y to 20y, and the copy takes 60 bytes.
        if ((request->flags & LV_IMGLOAD_PACKROWS) && lineWidth != width) {
            size_t bytes = paletteMode ? 1 : 4;
            source->packedPixels = (uint32_t *)AllocMemory((size_t)width * height * bytes, 0);
            if (!source->packedPixels) return fail(ERR_MEM);
            for (int y = 0; y < height; y++)
                std::memcpy((uint8_t *)source->packedPixels + (size_t)y * width * bytes,
                            (const uint8_t *)current + (size_t)y * lineWidth * bytes, (size_t)width * bytes);
            lineWidth = width;
            source->pixels = source->packedPixels;
        }
    }
    // On success the caller owns the one reference. Without sourceOut the picture is released
    // here, and only the sizes and what the request holds remain.
    if (sourceOut) *sourceOut = source;
    else ReleaseImageSource(source);
    if (widthOut) *widthOut = width;
    if (heightOut) *heightOut = height;
    if (lineWidthOut) *lineWidthOut = lineWidth;
    if (isVectorOut) *isVectorOut = isVector;
    // Unless the caller asks to keep it, the alpha bitmap has served only to prove that the
    // channel exists and can be built.
    if (!(request->flags & LV_IMGLOAD_KEEPALPHA)) {
        FreeBitmapHandle(request->alphaBitmap);
        request->alphaBitmap = nullptr;
    }
    return finish(0);
}

// anim.cpp - anim records: the list and look-up (with the private copies layers get before
// a change), release and detaching, copies, the common loader behind LoadAnim, OpenAnim
// and PlayAnimDisk, the frame builder that cuts grids, frame images for disk anims, and
// the attributes.
//
// Depends on: layers/lvanim.h, layers/lvlayer.h, images/ (brushes, output selection).
// Limits: script thread only.
#include <cstdio>
#include <cmath>
#include <cstring>

#include "base/lverrors.h"
#include "images/lvbgpic.h"
#include "images/lvbrush.h"
#include "images/lvimagecmd.h"
#include "images/lvoffscreen.h"
#include "layers/lvanim.h"
#include "layers/lvlayer.h"
#include "platform/lvplatform.h"
#include "raster/lvimage.h"
#include "raster/lvraster.h"
#include "raster/lvscale.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/objectuse.h"

// Keeps anim records on one linked list and moves their frames between three states: undecoded in
// an open handle, raw ARGB words, and finished bitmap planes. A load fills a build request, the
// builder turns it into a frame array, and NewAnimRecord links the record that then owns the
// array. Look-ups go through FindAnimById, which also moves layers to a detached copy ahead of a
// change. GetAnimFrameImage makes a frame drawable, decoding disk frames per call and realizing
// raw ones once. Raw pixels may belong to the handle, so frames are freed before their handle is
// released.
static lvObjectHeader *animList;  // in order of creation

lvObjectHeader **AnimListHead(void) { return &animList; }

// ---- Frames -----------------------------------------------------------------------------

void ClearAnimFrame(lvAnimFrame *f)
{
    // Only the pointers are dropped: nothing is freed, and transparent, delay and depth keep their
    // values. DuplicateAnimFrame relies on both after its struct copy, so that the copy keeps the
    // settings without sharing the original's images.
    f->bitmap = f->mask = f->alpha = f->chunky = nullptr;
    f->raw = nullptr;
    f->source = nullptr;
    f->palette = nullptr;
}

// The handle decides who takes raw pixels back: with one they go through FreeAnimFrame, without
// one they are plain memory from AllocMemory. Passing the wrong one would give memory to an
// allocator that never made it. The pointers are cleared at the end, so a second call finds
// nothing left to free.
void FreeAnimFrameImages(lvAnimFrame *f, lvAnimHandle *handle)
{
    FreeBitmapHandle(f->bitmap);
    FreeBitmapHandle(f->mask);
    FreeBitmapHandle(f->alpha);
    FreeBitmapHandle(f->chunky);
    if (f->raw) {
        if (handle) FreeAnimFrame(handle, f->raw);
        else FreeMemory(f->raw);
    }
    if (f->source) ReleaseImageSource(f->source);
    FreeMemory(f->palette);
    ClearAnimFrame(f);
}

// Frees the array as well as the images, so the caller must drop its pointer. A null array is
// accepted, whatever the count.
void FreeAnimFrames(lvAnimHandle *handle, lvAnimFrame *frames, int count)
{
    if (!frames) return;
    for (int i = 0; i < count; i++) FreeAnimFrameImages(&frames[i], handle);
    FreeMemory(frames);
}

// -1 marks a value as not set, because 0 is a usable pen, colour and delay. LookupAnimFrameDelay
// goes on to ask a disk anim's handle when it finds -1.
void ResetAnimFrames(lvAnimFrame *frames, int count)
{
    for (int i = 0; i < count; i++) frames[i].transparent = frames[i].delay = -1;
}

// Counts below 1 or above 67,108,864 (1 shifted left by 26) give null just as a failed allocation
// does, so the callers here answer ERR_MEM for all of them. The bound is tested before the size is
// multiplied out.
lvAnimFrame *NewAnimFrames(int count)
{
    if (count < 1 || (size_t)count > ((size_t)1 << 26)) return nullptr;
    auto *f = (lvAnimFrame *)AllocMemory(sizeof(lvAnimFrame) * (size_t)count, 1);
    if (f) ResetAnimFrames(f, count);
    return f;
}

// Null has two meanings: there was no palette, with code left untouched, or there was no memory,
// with code set to ERR_MEM. Callers therefore start code at 0 and test it instead of the pointer.
// The 1024 bytes are 256 entries of 4 bytes, copied whole whatever the frame's depth.
static uint32_t *CopyPalette(const uint32_t *palette, int *code)
{
    if (!palette) return nullptr;
    auto *p = (uint32_t *)AllocMemory(1024, 0);
    if (!p) {
        *code = ERR_MEM;
        return nullptr;
    }
    std::memcpy(p, palette, 1024);
    return p;
}

// A frame's images duplicated (raw pixels too), its source reference taken.
static int DuplicateAnimFrame(const lvAnimFrame *from, int width, int height, lvAnimFrame *to)
{
    *to = *from;
    // The struct copy brought the original's pointers along. Clearing them before anything can
    // fail keeps a caller's cleanup from freeing images the original still owns.
    ClearAnimFrame(to);
    int code = 0;
    if (from->bitmap || from->chunky) {
        lvPictureSet s = {from->bitmap, from->mask, from->alpha, from->chunky, nullptr}, out = {};
        if ((code = DuplicateImage(&s, 0, 0, width, height, 0, 0, nullptr, &out))) return code;
        to->bitmap = out.rgb, to->mask = out.mask, to->alpha = out.alpha, to->chunky = out.chunky;
    } else if (from->raw) {
        // The copy is plain memory even if the original's pixels came from an anim handle, so it
        // has to be freed without a handle. BuildAnimFrames copies an anim when its request has no
        // handle, and CopyAnimRecord turns raw pixels into bitmaps beforehand.
        to->raw = (uint32_t *)AllocMemory((size_t)width * height * 4, 0);
        if (!to->raw) return ERR_MEM;
        std::memcpy(to->raw, from->raw, (size_t)width * height * 4);
    }
    to->palette = CopyPalette(from->palette, &code);
    if (code) {
        FreeAnimFrameImages(to, nullptr);
        return code;
    }
    // Taken last, after the steps that can fail, so no error path has a source reference to give
    // back.
    if (from->source) to->source = RetainImageSource(from->source);
    return 0;
}

// Shapes a blank frame like the anim's first one, so that a new frame has the same kinds of
// planes: pens with a palette, or colour with a mask or alpha plane where frame 0 has one. It
// works in the base size, not the scaled one. f must not hold images yet, since its pointers are
// overwritten, and on an error the planes already made stay in f for the caller to free.
int MakeEmptyAnimFrame(const lvAnim *a, lvAnimFrame *f)
{
    const lvAnimFrame *first = a->frameCount > 0 ? &a->frames[0] : nullptr;
    int w = a->baseWidth, h = a->baseHeight;
    if (first && first->chunky) {
        f->chunky = AllocChunkyBitmap(w, h, 1);
        if (!f->chunky) return ERR_ALLOCCHUNKY;
        f->palette = (uint32_t *)AllocMemory(1024, 1);
        if (!f->palette) return ERR_MEM;
        f->depth = 8;
        return 0;
    }
    f->bitmap = AllocRgbBitmap(w, h, 0, nullptr);
    if (!f->bitmap) return ERR_BITMAP;
    // Black: the first row pixel by pixel (the pixel format's own black), the others copied
    // from it. Pixel by pixel throughout, a script asking for tens of thousands of frames
    // spent most of its time here.
    lvBitMapLock lock;
    if (LockBitmapHandle(f->bitmap, 1, &lock)) {
        for (int x = 0; x < w; x++) WriteLockPixel(&lock, 0, x, 0);
        const size_t rowBytes = (size_t)lock.rowLength * lock.bytesPerPixel;
        // Rows start rowLength pixels apart, but only w pixels of each are copied. With w 100, a
        // row length of 128 and 4 bytes per pixel, row 1 begins at byte 512 and receives 400
        // bytes.
        for (int y = 1; y < h; y++) std::memcpy(lock.pixels + y * rowBytes, lock.pixels, (size_t)w * lock.bytesPerPixel);
        UnlockBitmapHandle(&lock);
    }
    if (first && first->mask) {
        f->mask = AllocMaskBitmap(f->bitmap, w, h, 1, nullptr, 0);
        if (!f->mask) return ERR_ALLOCMASK;
    }
    if (first && first->alpha) {
        f->alpha = AllocAlphaBitmap(w, h, 0, nullptr, 0);
        if (!f->alpha) return ERR_ALLOCALPHA;
        uint8_t *px;
        int row;
        uintptr_t token = GetPlanePixels(f->alpha, &px, &row, 1);
        if (token) {
            // 255 is full coverage, so the new frame is opaque black rather than invisible.
            std::memset(px, 255, (size_t)row * h);
            ReleasePlanePixels(token);
        }
    }
    f->depth = f->mask || f->alpha ? 32 : 24;
    return 0;
}

// ---- Records --------------------------------------------------------------------------------

int NewAnimRecord(lvObjectId *id, lvAnimFrame *frames, int count, int width, int height, int vector, lvAnim **out)
{
    // The record takes over frames only on success. If it cannot be allocated, the array is still
    // the caller's, and the fail paths of CopyAnimRecord and BuildAnimFrames free it.
    auto *r = (lvAnim *)AllocMemory(sizeof(lvAnim), 1);
    if (!r) return ERR_MEM;
    // An id with neither number nor handle gets a handle made for it, which goes back to the
    // caller through id. BuildAnimFrames later sees that handle and pushes the id for the script.
    bool nil = id->number == 0 && !id->handle;
    InitObjectHeader(&r->header, LV_TYPE_ANIM, id->number, nil);
    if (nil) id->handle = r->header.handle;
    r->frames = frames;
    r->frameCount = count;
    r->width = r->baseWidth = width;
    r->height = r->baseHeight = height;
    r->vector = vector;
    // GetAnimAttribute reads a disk anim's transparency from the cache, so a query made before the
    // first decode has to find "none" there and not pen or colour 0.
    r->cache.transparent = r->cache.delay = -1;
    // Walking to the last link keeps the creation order. It also means that a copy made during a
    // look-up in FindAnimById lands behind the record that was found and leaves its links in front
    // alone.
    lvObjectHeader **tail = &animList;
    while (*tail) tail = &(*tail)->next;
    *tail = &r->header;
    *out = r;
    return 0;
}

// An id with a handle has no number to name in the message, so the error argument is set for
// numbers only. ReleaseAnimRecord treats the two codes alike, as a missing anim.
static int NotFound(lvObjectId id)
{
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDANIM;
}

// Handed to CopyObjectForLayers as the way to make the layers' private copy, whose id goes back
// through id. The copy is marked detached at once, so that look-ups without ANIM_DETACHED pass it
// by and FreeDetachedAnims can remove it when no layer shows it.
static int CopyForLayers(lvState *L, void *record, lvObjectId *id)
{
    lvAnim *copy;
    if (int code = CopyAnimRecord(L, (const lvAnim *)record, id, &copy)) return code;
    copy->detached = 1;
    return 0;
}

// Without ANIM_DETACHED the layers' private anims are passed over; ANIM_MODIFY asks for a record
// that may be changed in place. A change is refused for a lock first and for use by other commands
// second, and only then are layer copies made, so a refused change costs no copy. out is filled
// only on success and is null after an error.
int FindAnimById(lvState *L, lvObjectId id, lvAnim **out, int flags)
{
    *out = nullptr;
    for (lvObjectHeader *h = animList; h; h = h->next) {
        if (!ObjectIdMatches(h, id)) continue;
        lvAnim *r = (lvAnim *)h;
        if (!(flags & ANIM_DETACHED) && r->detached) continue;
        if ((flags & ANIM_MODIFY) && r->lockCount > 0) return ERR_LOCKEDOBJ;
        // A change in place waits for the commands that use the anim, as a free does.
        if (flags & ANIM_MODIFY)
            if (int inUse = CheckObjectFree(h)) return inUse;
        // Layers showing the anim move to a copy of its present state before the caller alters the
        // original. ReleaseAnimRecord passes ANIM_NOLAYERCOPY because it can leave the record
        // itself to the layers, which needs no copy.
        if ((flags & ANIM_MODIFY) && !(flags & ANIM_NOLAYERCOPY))
            if (int code = CopyObjectForLayers(L, LAYER_ANIM, id, CopyForLayers, r)) return code;
        MarkObjectInUse(h);
        *out = r;
        return 0;
    }
    return NotFound(id);
}

// Answers ERR_MODIFYAANIM when drawing currently goes into this very anim: the display's target
// must be an image, mask or alpha, and the selected output an anim with a matching id. Without a
// display or an output there is nothing to clash with, and the result is 0.
int CheckActiveAnim(lvObjectId id)
{
    lvSelectDisplay *display = GetSelectDisplay();
    if (!display) return 0;
    int kind = display->blit.target.kind;
    if (kind != OUTPUT_IMAGE && kind != OUTPUT_MASK && kind != OUTPUT_ALPHA) return 0;
    lvBGPic *output = GetCurrentOutput();
    if (!output || output->selectedType != LV_TYPE_ANIM) return 0;
    return ObjectIdMatches(&output->header, id) ? ERR_MODIFYAANIM : 0;
}

void FreeAnimContents(lvState *L, lvAnim *r)
{
    // Frames go first, while r->handle is still held, because raw pixels are returned through it.
    // Releasing the handle earlier would leave them nowhere to go.
    FreeAnimFrames(r->handle, r->frames, r->frameCount);
    r->frames = nullptr;
    r->frameCount = 0;
    FreeMemory(r->path);
    r->path = nullptr;
    FreeMemory(r->cache.palette);
    r->cache.palette = nullptr;
    if (r->handle) ReleaseAnimHandle(r->handle);
    r->handle = nullptr;
    FreeUserTags(r->userTags, 0);
    r->userTags = nullptr;
    // User data can hold references in the script's registry, and giving those back needs a state.
    // A caller without one falls back on the main state; if that is gone too, the data is freed
    // without the reference operations.
    if (!L) L = GetMainVMState();
    if (L) {
        lvRefOps ops = MakeRegistryRefOps(L);
        FreeObjectUserData(&r->header.userData, &ops);
    } else {
        FreeObjectUserData(&r->header.userData, nullptr);
    }
}

// Unlinks through the address of the previous link, so the list head needs no special case. Locks,
// use by commands and layers are not looked at here: callers settle that first, as
// ReleaseAnimRecord does. An id that matches nothing is ignored.
void RemoveAnim(lvState *L, lvObjectId id)
{
    for (lvObjectHeader **p = &animList; *p; p = &(*p)->next) {
        if (!ObjectIdMatches(*p, id)) continue;
        lvAnim *r = (lvAnim *)*p;
        *p = r->header.next;
        FreeAnimContents(L, r);
        FreeMemory(r);
        return;
    }
}

// strict concerns a missing anim only. With strict 0 an unknown id gives 0, which lets
// LoadAnimObject clear a number that may never have been used; with strict set the same case is an
// error.
int ReleaseAnimRecord(lvState *L, lvObjectId id, int strict)
{
    if (int code = CheckActiveAnim(id)) return code;
    lvAnim *r;
    int code = FindAnimById(L, id, &r, ANIM_MODIFY | ANIM_NOLAYERCOPY);
    // Only a missing anim is nothing to free: a locked one, or one a command below uses,
    // stays, and a command making an anim over its number fails with that answer.
    bool missing = code == ERR_FINDANIM || code == ERR_FINDARRAY;
    if (code) return strict || !missing ? code : 0;
    if (int inUse = CheckObjectFree(&r->header)) return inUse;
    // A record that layers still show is not freed. It changes its identity from the script's
    // number to its own address, {0, r}, which RetargetLayerSources has the layers follow, and
    // waits as a detached anim for FreeDetachedAnims.
    if (RetargetLayerSources(LAYER_ANIM, id, r)) {
        // The layers keep showing it; the script's number is free again.
        r->header.identifier = 0;
        r->header.handle = r;
        r->detached = 1;
        return 0;
    }
    RemoveAnim(L, id);
    return 0;
}

int FreeDetachedAnims(lvState *L)
{
    for (lvObjectHeader *h = animList; h;) {
        lvAnim *r = (lvAnim *)h;
        // The step to the next record comes before the test, because RemoveAnim frees the current
        // one together with its link.
        h = h->next;
        if (r->detached && !FindLayerShowingObject(LAYER_ANIM, {0, r}, nullptr, nullptr, nullptr))
            RemoveAnim(L, {0, r});
    }
    return 0;
}

void FreeAllAnims(lvState *L)
{
    // Each record leaves the list before its contents are freed, so code reached from the release
    // cannot find it there. Locks and layers are not asked, unlike in ReleaseAnimRecord.
    while (lvObjectHeader *h = animList) {
        animList = h->next;
        FreeAnimContents(L, (lvAnim *)h);
        FreeMemory(h);
    }
}

// A disk anim's copy opens a second handle on the same path; a memory anim's copy duplicates the
// planes and shares the source's handle by reference. Lock count, detached mark and frame cache
// are not carried over, so callers that want a detached copy set the mark themselves. After a
// failure no new record is on the list.
int CopyAnimRecord(lvState *L, const lvAnim *s, lvObjectId *id, lvAnim **out)
{
    lvAnimFrame *frames = NewAnimFrames(s->frameCount);
    if (!frames) return ERR_MEM;
    lvAnimHandle *handle = nullptr;
    char *path = nullptr;
    int code = 0;
    // Handle and path start out null, so this can be called at any stage and undoes what exists by
    // then. The frames go before the handle for the same reason as in FreeAnimContents.
    auto fail = [&](int failure) {
        FreeAnimFrames(handle, frames, s->frameCount);
        if (handle) ReleaseAnimHandle(handle);
        FreeMemory(path);
        return failure;
    };
    if (s->disk) {
        // Frames of a disk anim hold no images, so these settings are all there is to copy from
        // them.
        for (int i = 0; i < s->frameCount; i++) frames[i].transparent = s->frames[i].transparent, frames[i].delay = s->frames[i].delay;
        size_t n = std::strlen(s->path ? s->path : "") + 1;
        path = (char *)AllocMemory(n, 0);
        if (!path) return fail(ERR_MEM);
        std::memcpy(path, s->path ? s->path : "", n);
        const char *loaderName = s->loader ? ((lvPluginRecord *)s->loader)->name : nullptr;
        // The same loader, adapter and switches are used as for the original, so that the copy
        // decodes the same frames. Size and count are not asked for, since they are taken from s.
        if ((code = OpenAnimHandle(path, loaderName, s->adapter[0] ? s->adapter : nullptr, s->userTags, s->deinterlace,
                                   s->loadPalette, s->loadTransparency, &handle, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr)))
            return fail(code);
    } else {
        // Preloaded pixels are made bitmaps first: a copy's frames must not be given back
        // through the handle of a plug-in that never made them.
        for (int i = 0; i < s->frameCount; i++) {
            lvAnimFrameImages own;
            // Called for its effect on the source: the raw pixels become bitmaps inside s, which
            // is why the const is cast away. own merely borrows those planes, so there is nothing
            // to free.
            if (s->frames[i].raw && (code = GetAnimFrameImage((lvAnim *)s, i, 0, 0, &own))) return fail(code);
        }
        for (int i = 0; i < s->frameCount; i++)
            if ((code = DuplicateAnimFrame(&s->frames[i], s->baseWidth, s->baseHeight, &frames[i]))) return fail(code);
        if (s->handle) RetainAnimHandle(handle = s->handle);
    }
    lvUserTag *tags = nullptr;
    if (s->userTags) {
        int failed = 0;
        tags = CopyUserTags(s->userTags, &failed);
        if (failed) return fail(ERR_MEM);
    }
    lvObjectUserData *data = nullptr;
    if (s->header.userData) {
        lvRefOps ops = MakeRegistryRefOps(L);
        if (CopyObjectUserData(s->header.userData, &data, &ops)) {
            FreeUserTags(tags, 0);
            return fail(ERR_MEM);
        }
    }
    lvAnim *r;
    if ((code = NewAnimRecord(id, frames, s->frameCount, s->disk ? s->baseWidth : s->baseWidth, s->baseHeight,
                              s->vector, &r))) {
        FreeUserTags(tags, 0);
        return fail(code);
    }
    // NewAnimRecord set the current size to the base size. A scaled source differs in the two, and
    // GetAnimFrameImage compares them to decide whether a decoded disk frame needs scaling.
    r->width = s->width, r->height = s->height;
    r->palette = s->palette, r->loadAlpha = s->loadAlpha, r->loadPalette = s->loadPalette;
    r->loadTransparency = s->loadTransparency, r->disk = s->disk, r->deinterlace = s->deinterlace;
    r->scaled = s->scaled, r->smooth = s->smooth, r->path = path, r->userTags = tags, r->handle = handle;
    r->loader = s->loader;
    r->header.userData = data;
    std::memcpy(r->adapter, s->adapter, sizeof r->adapter);
    std::memcpy(r->formatName, s->formatName, sizeof r->formatName);
    *out = r;
    return 0;
}

// ---- Frame images ---------------------------------------------------------------------------

// The frame composed straight into a new RGB bitmap of display words where the handle
// can write them, saving a full-frame buffer and its copy per frame. 1 when this way does
// not apply (the caller fetches a buffer), else 0 or an error.
static int DecodeAnimFrameIntoBitmap(int width, lvAnimFrame *f, lvAnimHandle *handle, int index, int height,
                                     int loadAlpha, int loadTransparency, const char *name)
{
    if (handle->width != width || handle->height != height) return 1;
    lvBitMapHandle *rgb = AllocRgbBitmap(width, height, 0, nullptr);
    if (!rgb) return 1;
    lvBitMapLock lock;
    uintptr_t token = LockBitmapHandle(rgb, 1, &lock);
    // The handle writes 32-bit ARGB words, so a bitmap with another pixel layout cannot take them
    // directly. It is dropped and the 1 sends DecodeAnimFrame on to the buffered way.
    if (!token || lock.format != PIXFMT_ARGB32 || lock.bytesPerPixel != 4) {
        if (token) UnlockBitmapHandle(&lock);
        FreeBitmapHandle(rgb);
        return 1;
    }
    auto *words = (uint32_t *)lock.pixels;
    int depth = 0, pen = -1;
    // made has three outcomes: below 0 the frame failed to load, 0 means this way is not available
    // and the caller falls back to a buffer, above 0 the words are filled. A pen of -2 says that
    // the frame carries alpha, which also satisfies a request for the file's transparency.
    int made = FetchAnimFrameInto(handle, index, words, lock.rowLength, &depth, &pen);
    int code = made < 0 ? ERR_LOADFRAME : 0;
    if (made > 0 && loadTransparency && pen != -2) {
        SetErrorStringArg(name);
        code = ERR_NOTRANSPARENCY;
    }
    lvBitMapHandle *mask = nullptr, *alpha = nullptr;
    // The mask and alpha are derived while the bitmap is still locked, because words points into
    // its pixels.
    if (made > 0 && !code)
        code = MaskAndAlphaFromArgb(words, f->transparent, width, height, lock.rowLength, loadAlpha || pen == -2, rgb,
                                    &mask, &alpha);
    UnlockBitmapHandle(&lock);
    if (made == 0 || code) {
        FreeBitmapHandle(rgb);
        return made == 0 ? 1 : code;
    }
    f->bitmap = rgb, f->mask = mask, f->alpha = alpha;
    f->depth = mask || alpha ? 32 : 24;
    return 0;
}

// Decodes one frame into f, keying on f->transparent. The direct way is tried first unless pens or
// raw pixels are wanted. Otherwise the handle supplies a buffer, which goes back to it unless
// keepRaw leaves it in the frame. Buffer, palette and vector source are held together: fail
// releases all three, so each successful exit must free them or pass them to f.
int DecodeAnimFrame(int width, lvAnimFrame *f, lvAnimHandle *handle, int index, int height, int loadAlpha,
                    int loadPalette, int loadTransparency, const char *name, int keepRaw)
{
    if (!loadPalette && !keepRaw) {
        int code = DecodeAnimFrameIntoBitmap(width, f, handle, index, height, loadAlpha, loadTransparency, name);
        if (code != 1) return code;
    }
    uint32_t *palette = nullptr;
    int depth = 0, pen = -1;
    void *vector = nullptr;
    void *pixels = FetchAnimFrame(handle, index, nullptr, &palette, &depth, &pen, &vector);
    if (!pixels) return ERR_LOADFRAME;
    // A vector frame's pixels belong to its image source, which the frame keeps.
    auto *source = (lvImageSource *)vector;
    auto fail = [&](int code) {
        FreeAnimFrame(handle, pixels);
        FreeMemory(palette);
        if (source) ReleaseImageSource(source);
        return code;
    };
    if (!loadPalette) {
        FreeMemory(palette);
        palette = nullptr;
        if (loadTransparency && pen != -2) {
            SetErrorStringArg(name);
            return fail(ERR_NOTRANSPARENCY);
        }
        bool alpha = loadAlpha || pen == -2;
        // For raw pixels the depth records what to do with them later: 32 with transparent -1
        // means the alpha channel counts, 32 with a colour means a mask is to be keyed, and 24 is
        // plain colour. GetAnimFrameImage and RealizeAnimFrames read it back that way. A frame
        // with an image source is not kept raw.
        if (keepRaw && !source) {
            f->raw = (uint32_t *)pixels;
            f->depth = alpha || f->transparent != -1 ? 32 : 24;
            return 0;
        }
        lvBitMapHandle *rgb = nullptr, *mask = nullptr, *a = nullptr;
        int code = BitmapFromArgb((const uint32_t *)pixels, f->transparent, width, height, width, 0,
                                  alpha ? ARGBF_ALPHACHANNEL : 0, nullptr, &rgb, &mask, &a);
        if (code) return fail(code);
        FreeAnimFrame(handle, pixels);
        f->bitmap = rgb, f->mask = mask, f->alpha = a;
        f->source = source;
        f->depth = mask || a ? 32 : 24;
        return 0;
    }
    if (!palette || source) {
        SetErrorStringArg(name);
        return fail(ERR_NOPALETTE);
    }
    if (loadTransparency) {
        // A pen below 0 means the file names no transparent pen, so a request for it cannot be
        // met. Otherwise the file's pen replaces whatever f->transparent held.
        if (pen < 0) {
            SetErrorStringArg(name);
            return fail(ERR_NOTRANSPARENCY);
        }
        f->transparent = pen;
    } else if (f->transparent >= (1 << (depth < 1 || depth > 8 ? 8 : depth))) {
        // The pen has to exist at the frame's depth: depth 4 has pens 0 to 15, so 16 ends here. A
        // depth outside 1 to 8 counts as 8, which makes 256 the first pen refused.
        return fail(ERR_PENRANGE);
    }
    lvBitMapHandle *chunky = AllocChunkyBitmap(width, height, 0);
    if (!chunky) return fail(ERR_ALLOCCHUNKY);
    if (!CopyBytesToPlane(chunky, (const uint8_t *)pixels, width, height)) {
        FreeBitmapHandle(chunky);
        return fail(ERR_LOCKBMAP);
    }
    FreeAnimFrame(handle, pixels);
    f->chunky = chunky;
    f->palette = palette;
    f->depth = depth < 1 || depth > 8 ? 8 : depth;
    return 0;
}

// A delay stored in the frame wins, even if it is 0; only -1 sends a disk anim to its handle.
// BuildAnimFrames copies the delays of memory anims into their frames. An index outside the anim
// gives 0 and no error.
int LookupAnimFrameDelay(const lvAnim *a, int index)
{
    if (index < 0 || index >= a->frameCount) return 0;
    if (a->frames[index].delay != -1) return a->frames[index].delay;
    if (a->disk && a->handle) return GetAnimFrameDelay(a->handle, index);
    return 0;
}

// owned separates planes made for the caller from planes borrowed from the anim, which are only
// forgotten. The struct is empty afterwards in both cases, so a repeated call does nothing.
void FreeAnimFrameImageSet(lvAnimFrameImages *i)
{
    if (i->owned) FreeBitmapSet(&i->bitmap, &i->mask, &i->alpha, &i->chunky, &i->palette);
    *i = {};
}

// Draws a memory anim's frame anew from its image source at the wanted size, instead of scaling
// pixels. ERR_VECTORANIM is the answer for frames this cannot serve: disk anims, pens, a keyed
// colour, or a source that is absent or has no size. On an error both results are null; on success
// they are the caller's.
int RenderAnimFrameSource(const lvAnim *a, int index, int width, int height, lvBitMapHandle **rgb,
                          lvBitMapHandle **alpha)
{
    *rgb = *alpha = nullptr;
    if (a->disk || index < 0 || index >= a->frameCount) return ERR_VECTORANIM;
    const lvAnimFrame &f = a->frames[index];
    if (!f.source || f.transparent != -1 || f.chunky || !f.source->width || !f.source->height) return ERR_VECTORANIM;
    lvBitMapHandle *mask = nullptr;
    int code = ScaleImageOrVector(nullptr, 1, nullptr, nullptr, nullptr, nullptr, f.source, f.source->width,
                                  f.source->height, width, height, 0, nullptr, rgb, &mask, alpha, nullptr);
    // A source's frame is colour and coverage: a mask would be a frame keyed otherwise.
    if (!code && (mask || !*rgb)) code = ERR_VECTORANIM;
    if (code) {
        FreeBitmapHandle(*rgb), FreeBitmapHandle(mask), FreeBitmapHandle(*alpha);
        *rgb = *alpha = nullptr;
    }
    return code;
}

// The old planes are replaced only after the scaling succeeded, so on an error i still holds them
// for the caller to free. The palette is left out of the exchange, as the scaled pens go on using
// it.
static int ScaleImages(lvAnimFrameImages *i, int fromWidth, int fromHeight, int toWidth, int toHeight, int smooth)
{
    lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    if (int code = ScaleImage(i->bitmap, i->mask, i->alpha, i->chunky, 0, 0, nullptr, nullptr, fromWidth, fromHeight,
                              toWidth, toHeight, smooth, nullptr, &rgb, &mask, &alpha, &pens))
        return code;
    FreeBitmapSet(&i->bitmap, &i->mask, &i->alpha, &i->chunky, nullptr);
    i->bitmap = rgb, i->mask = mask, i->alpha = alpha, i->chunky = pens;
    return 0;
}

// index counts from 0. A disk frame is decoded on each call and belongs to the caller. A memory
// frame is lent with copy 0, valid only while the anim keeps it, or duplicated at base size with
// copy 1. keepBase affects disk anims alone, whose frames are otherwise scaled to the current
// size. FreeAnimFrameImageSet fits every result, as it looks at owned.
int GetAnimFrameImage(lvAnim *a, int index, int copy, int keepBase, lvAnimFrameImages *out)
{
    *out = {};
    if (index < 0 || index >= a->frameCount) return ERR_ANIMFRAME;
    if (a->disk) {
        lvAnimFrame &c = a->cache;
        FreeMemory(c.palette);
        c.palette = nullptr;
        lvAnimFrame f = {};
        f.transparent = a->frames[index].transparent;
        f.delay = -1;
        if (int code = DecodeAnimFrame(a->baseWidth, &f, a->handle, index, a->baseHeight, a->loadAlpha,
                                       a->loadPalette, a->loadTransparency, a->path, 0))
            return code;
        // The set handed out has no place for a source reference, so it is given back here and the
        // decoded planes stand alone.
        if (f.source) ReleaseImageSource(f.source);
        int code = 0;
        // The cache gets a palette of its own besides the one handed out, so GetAnimAttribute can
        // still read the colours after the caller has freed the frame.
        c.palette = CopyPalette(f.palette, &code);
        c.transparent = f.transparent, c.depth = f.depth, c.delay = LookupAnimFrameDelay(a, index);
        *out = {f.bitmap, f.mask, f.alpha, f.chunky, f.palette, f.depth, f.transparent, 1};
        if (!code && !keepBase && (a->width != a->baseWidth || a->height != a->baseHeight))
            code = ScaleImages(out, a->baseWidth, a->baseHeight, a->width, a->height, a->smooth);
        if (code) FreeAnimFrameImageSet(out);
        return code;
    }
    lvAnimFrame &f = a->frames[index];
    if (f.raw && !f.bitmap) {
        // Preloaded and not realized yet: its first use makes the bitmaps.
        lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
        if (int code = BitmapFromArgb(f.raw, f.transparent, a->baseWidth, a->baseHeight, a->baseWidth, 0,
                                      f.depth == 32 && f.transparent == -1 ? ARGBF_ALPHACHANNEL : 0, nullptr, &rgb,
                                      &mask, &alpha))
            return code;
        // The raw words go back only once the bitmaps exist. A failed conversion leaves the frame
        // as it was, and a later call can try again.
        if (a->handle) FreeAnimFrame(a->handle, f.raw);
        else FreeMemory(f.raw);
        f.raw = nullptr;
        f.bitmap = rgb, f.mask = mask, f.alpha = alpha;
    }
    if (!copy) {
        *out = {f.bitmap, f.mask, f.alpha, f.chunky, f.palette, f.depth, f.transparent, 0};
        return 0;
    }
    lvAnimFrame d;
    if (int code = DuplicateAnimFrame(&f, a->baseWidth, a->baseHeight, &d)) return code;
    if (d.source) ReleaseImageSource(d.source);
    *out = {d.bitmap, d.mask, d.alpha, d.chunky, d.palette, d.depth, d.transparent, 1};
    return 0;
}

// Converts the raw frames of the memory anims on the list, detached ones included, so that their
// handles can be let go. It stops at the first error, but frames done by then stay converted, and
// a new call takes up just those that are still raw.
int RealizeAnimFrames(void)
{
    for (lvObjectHeader *h = animList; h; h = h->next) {
        lvAnim *a = (lvAnim *)h;
        if (a->disk) continue;
        for (int i = 0; i < a->frameCount; i++) {
            lvAnimFrame &f = a->frames[i];
            if (!f.raw) continue;
            lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
            if (int code = BitmapFromArgb(f.raw, f.transparent, a->baseWidth, a->baseHeight, a->baseWidth, 0,
                                          f.depth == 32 && f.transparent == -1 ? ARGBF_ALPHACHANNEL : 0, nullptr,
                                          &rgb, &mask, &alpha))
                return code;
            if (a->handle) FreeAnimFrame(a->handle, f.raw);
            else FreeMemory(f.raw);
            f.raw = nullptr;
            f.bitmap = rgb, f.mask = mask, f.alpha = alpha;
            f.depth = mask || alpha ? 32 : 24;
        }
        // With no raw frame left, nothing has to go back through the handle any more. Letting it
        // go before the loop above has finished would strand the remaining raw pixels. Vector
        // anims keep theirs.
        if (a->handle && !a->vector) {
            ReleaseAnimHandle(a->handle);
            a->handle = nullptr;
        }
    }
    return 0;
}

// ---- The frame builder ----------------------------------------------------------------------

int CheckAnimGrid(int sourceWidth, int sourceHeight, int x, int y, int frameWidth, int frameHeight, int count,
                  int *perRow, int *rows)
{
    // Less than one frame per row means all of them in a single row. If count is below 1 as well,
    // the next line refuses it before perRow serves as a divisor. Rows are rounded up: 10 frames
    // at 4 per row need (10 + 3) / 4 = 3 rows. The picture must hold the full grid, empty places
    // included, so x 8 with 4 frames of 32 pixels per row needs a width of 136.
    if (*perRow < 1) *perRow = count;
    if (frameWidth < 1 || frameHeight < 1 || count < 1) return ERR_WRONGUSAGE;
    *rows = (int)(((int64_t)count + *perRow - 1) / *perRow);
    if (x < 0 || y < 0) return ERR_NEGCOORDS;
    // Products of script numbers overflow 32 bits; a wrapped sum would cut frames from
    // outside the picture.
    if ((int64_t)sourceWidth < (int64_t)x + (int64_t)frameWidth * *perRow ||
        (int64_t)sourceHeight < (int64_t)y + (int64_t)frameHeight * *rows)
        return ERR_BRUSHSIZE;
    return 0;
}

// Builds the frames for one request from a picture or brush (sourceKind 3), an open handle or
// another anim, then links the record. Mode 7 cuts a picture into a grid; the other modes allowed
// there make it a single frame. The result is 0, 1 if an id was pushed for the script, or an error
// code. After an error the request's planes are still the caller's; after success those of a whole
// picture belong to the anim.
int BuildAnimFrames(lvState *L, lvAnimBuildRequest *q)
{
    int width = q->sourceWidth, height = q->sourceHeight, count = 1, perRow = q->perRow, rows = 1;
    int paletteAnim = 0;
    lvPictureSet picture = {q->bitmap, q->mask, q->alpha, q->chunky, q->palette};
    int depth = q->depth, transparent = q->transparent;
    lvAnim *sourceAnim = nullptr;
    if (q->sourceKind == 3) {
        if (q->sourceId.number || q->sourceId.handle) {
            lvBrush *b;
            if (int code = FindBrushById(L, q->sourceId, &b, 0)) return code;
            // The brush replaces the request's picture completely, with its size, depth and
            // transparency. The planes still belong to the brush, so the code below duplicates
            // them instead of taking them.
            picture = {b->bitmap, b->mask, b->alpha, b->penBitmap, b->palette};
            width = b->width, height = b->height, depth = b->depth, transparent = b->transparentColour;
            if (!b->bitmap && !b->penBitmap) return ERR_BRUSHTYPE;
        }
        paletteAnim = picture.chunky != nullptr;
        if (q->mode >= 4 && q->mode <= 6) return ERR_WRONGUSAGE;
        if (q->mode == 7) {
            if (int code = CheckAnimGrid(width, height, q->x, q->y, q->frameWidth, q->frameHeight, q->frameCount,
                                         &perRow, &rows))
                return code;
            count = q->frameCount;
        } else if (q->mode > 7) {
            return ERR_WRONGUSAGE;
        }
    } else {
        if (q->handle) {
            count = q->frameCount;
            paletteAnim = q->loadPalette;
            // Every frame is decoded now and held on a canvas of its own: a small file of
            // many tiny frames on a large canvas is refused before the first is made.
            if (!q->disk && !ImageFramesFit(count, width, height)) return ERR_MEM;
        } else {
            if (q->mode > 3) return ERR_TOOMANYARGS;
            if (int code = FindAnimById(L, q->sourceId, &sourceAnim, 0)) return code;
            width = sourceAnim->baseWidth, height = sourceAnim->baseHeight, count = sourceAnim->frameCount;
            paletteAnim = sourceAnim->palette;
        }
    }
    int frameWidth = q->mode == 7 ? q->frameWidth : width, frameHeight = q->mode == 7 ? q->frameHeight : height;
    lvAnimFrame *frames = NewAnimFrames(count);
    if (!frames) return ERR_MEM;
    for (int i = 0; i < count; i++) frames[i].transparent = transparent;
    bool tookPicture = false;
    auto fail = [&](int code) {
        if (tookPicture) {
            // The caller frees what it still holds; the builder gives taken planes back.
            frames[0].bitmap = frames[0].mask = frames[0].alpha = frames[0].chunky = nullptr;
            frames[0].palette = nullptr;
        }
        // With a handle, raw frames are returned through it. The picture requests of
        // LoadAnimObject carry none, so the raw copies made below with AllocMemory are freed as
        // plain memory.
        FreeAnimFrames(q->handle, frames, count);
        return code;
    };
    int preload = 0;
    GetRuntimeFlags(L, LV_FLAG_PRELOAD, &preload, 0);
    if (q->sourceKind == 3 && q->mode != 7) {
        lvAnimFrame &f = frames[0];
        f.depth = depth;
        if (!(q->sourceId.number || q->sourceId.handle)) {
            // Raw pixels are copied and not taken, so the caller can release its source straight
            // away. The copy goes row by row because source rows lie rowLength words apart while
            // the frame's are packed at width.
            if (q->source && q->source->pixels) {
                f.raw = (uint32_t *)AllocMemory((size_t)width * height * 4, 0);
                if (!f.raw) return fail(ERR_MEM);
                for (int y = 0; y < height; y++)
                    std::memcpy(f.raw + (size_t)y * width, q->source->pixels + (size_t)y * q->rowLength,
                                (size_t)width * 4);
            } else {
                f.bitmap = q->bitmap, f.mask = q->mask, f.alpha = q->alpha, f.chunky = q->chunky;
                f.palette = q->palette;
                // From here on the frame and the request point at the same planes, and the mark
                // tells fail to leave them to the caller. LoadAnimObject matches this by nulling
                // its own pointers only after a successful build.
                tookPicture = true;
            }
        } else {
            // The copy brings its own copy of the palette.
            lvPictureSet out = {};
            if (int code = DuplicateImage(&picture, 0, 0, width, height, 0, 0, nullptr, &out)) return fail(code);
            f.bitmap = out.rgb, f.mask = out.mask, f.alpha = out.alpha, f.chunky = out.chunky;
            f.palette = out.palette;
        }
    } else if (q->sourceKind == 3) {
        for (int i = 0; i < count; i++) {
            lvAnimFrame &f = frames[i];
            // Frames run left to right, then down. At 4 per row and 32 by 32 pixels, frame 5 is
            // column 1, row 1, and starts at x + 32, y + 32. CheckAnimGrid has already made sure
            // that these places lie inside the picture.
            int fx = q->x + (i % perRow) * frameWidth, fy = q->y + (i / perRow) * frameHeight;
            // This way serves a picture that has no planes yet, as LoadAnimObject passes it under
            // preload. Otherwise each frame gets a duplicate of its own piece of the planes.
            if (q->source && q->source->pixels && !picture.rgb && !picture.chunky) {
                f.raw = (uint32_t *)AllocMemory((size_t)frameWidth * frameHeight * 4, 0);
                if (!f.raw) return fail(ERR_MEM);
                for (int y = 0; y < frameHeight; y++)
                    std::memcpy(f.raw + (size_t)y * frameWidth, q->source->pixels + (size_t)(fy + y) * q->rowLength + fx,
                                (size_t)frameWidth * 4);
                f.depth = depth;
                continue;
            }
            lvPictureSet out = {};
            if (int code = DuplicateImage(&picture, fx, fy, frameWidth, frameHeight, 0, 0, nullptr, &out))
                return fail(code);
            f.bitmap = out.rgb, f.mask = out.mask, f.alpha = out.alpha, f.chunky = out.chunky;
            // Pen frames keep the copy of the palette the copy brought; the others need none.
            if (f.chunky) {
                f.palette = out.palette;
                f.depth = depth;
            } else {
                FreeMemory(out.palette);
                f.depth = f.mask || f.alpha ? 32 : 24;
            }
        }
    } else if (q->handle) {
        if (!q->disk) {
            // With preload on, colour frames without an image source stay raw in buffers of the
            // handle. The record then needs the handle to return them, which is why it is retained
            // further down.
            for (int i = 0; i < count; i++)
                if (int code = DecodeAnimFrame(width, &frames[i], q->handle, i, height, q->loadAlpha, q->loadPalette,
                                               q->loadTransparency, q->path, preload))
                    return fail(code);
        } else if (q->loadTransparency) {
            // An anim read from disk decodes a frame when it is used; the transparency a
            // load asks for is looked for in the first frame now, as a whole load does, so
            // that a file without it is refused at the open and not at its first frame.
            lvAnimFrame probe = {};
            probe.transparent = frames[0].transparent;
            probe.delay = -1;
            int code = DecodeAnimFrame(width, &probe, q->handle, 0, height, q->loadAlpha, q->loadPalette, 1, q->path, 0);
            if (!code) FreeAnimFrameImages(&probe, q->handle);
            if (code) return fail(code);
        }
    } else {
        for (int i = 0; i < count; i++)
            if (int code = DuplicateAnimFrame(&sourceAnim->frames[i], width, height, &frames[i])) return fail(code);
    }

    char *path = nullptr;
    // Only a disk anim keeps its path: CopyAnimRecord reopens the file from it, and
    // GetAnimFrameImage passes it on as the name for decode errors.
    if (q->disk && q->path) {
        size_t n = std::strlen(q->path) + 1;
        path = (char *)AllocMemory(n, 0);
        if (!path) return fail(ERR_MEM);
        std::memcpy(path, q->path, n);
    }
    lvAnim *r;
    // Once this succeeds the record owns frames and path, so fail must not be used after this
    // point: it would free the frames of an anim that is on the list.
    if (int code = NewAnimRecord(&q->id, frames, count, frameWidth, frameHeight, q->vector, &r)) {
        FreeMemory(path);
        return fail(code);
    }
    r->palette = paletteAnim;
    r->disk = q->disk;
    r->path = path;
    r->loadAlpha = q->loadAlpha, r->loadPalette = q->loadPalette, r->loadTransparency = q->loadTransparency;
    r->deinterlace = q->deinterlace;
    r->loader = q->loader;
    if (q->adapter) std::snprintf(r->adapter, sizeof r->adapter, "%s", q->adapter);
    if (q->formatName) std::snprintf(r->formatName, sizeof r->formatName, "%s", q->formatName);
    if (q->userTags) {
        int failed = 0;
        r->userTags = CopyUserTags(q->userTags, &failed);
    }
    if (q->handle) {
        // Memory anims take their delays now, since they may not keep the handle. Disk anims stay
        // at -1 and ask the handle when the delay is wanted.
        if (!q->disk)
            for (int i = 0; i < count; i++) frames[i].delay = GetAnimFrameDelay(q->handle, i);
        // The record takes a reference of its own, and the caller still releases the one it holds.
        // A disk anim decodes through the handle, and preloaded buffers go back through it; a
        // memory anim with finished planes has no such need.
        if (q->disk || q->vector || preload) RetainAnimHandle(r->handle = q->handle);
    }
    q->pushed = 0;
    // A script that chose a number already knows how to name the anim, so a result is pushed only
    // for an id with a handle.
    if (q->id.handle) {
        PushObjectId(L, q->id);
        q->pushed = 1;
    }
    return q->pushed;
}

// ---- The loader -----------------------------------------------------------------------------

namespace {

// Holds what a load call asked for. transparent is a colour, or a pen number if a palette is
// loaded, with -1 for none; the two flags beside it remember which field was given, so that
// unfitting combinations can be refused. tags is owned here until LoadAnimObject frees it, as the
// builder makes its own copy.
struct lvAnimLoadOptions {
    int loadAlpha = 0, loadTransparency = 0, loadPalette = 0;
    int x = 0, y = 0, width = 0, height = 0, perRow = 0, frames = 0;
    int fromDisk = 0, skipLoopFrames = 0, deinterlace = 0;
    int64_t transparent = -1;
    int hasTransparency = 0, hasTransparentPen = 0;
    char loader[256] = "", adapter[256] = "";
    char cache[512] = "", cachedLoad[512] = "";
    int cacheAlpha = 0;
    lvUserTag *tags = nullptr;
};

}  // namespace

// Reads the arguments, opens the file as an anim or else as a picture, and hands one request to
// BuildAnimFrames. Target 20 takes the file first and a colour in sixth place, and asks for
// reading from disk. Other targets take a number or nil, the file, and then an option table or a
// bare colour. The result is the count of pushed values, 0 or 1, or an error code; made may be
// null and is set only on success.
int LoadAnimObject(lvState *L, int target, int diskDefault, lvObjectId *made)
{
    lvAnimLoadOptions o;
    o.fromDisk = diskDefault;
    lvObjectId id = {0, nullptr};
    char path[LV_PATH_SIZE];
    int args = GetStackTop(L);
    if (target == 20) {
        std::snprintf(path, sizeof path, "%s", GetLinkedFileArg(L, 1, 0, nullptr));
        if (args >= 6 && GetValueType(L, 6) != LV_TNIL) o.transparent = ColourArg(L, 6) & 0xFFFFFFu;
        o.fromDisk = 1;
    } else {
        int isNil = 0;
        int number = GetIntArgOrNil(L, 1, &isNil);
        id = {isNil ? 0 : number, nullptr};
        std::snprintf(path, sizeof path, "%s", GetLinkedFileArg(L, 2, 0, nullptr));
        if (args >= 3 && GetValueType(L, 3) == LV_TTABLE) {
            GetFieldRangedInt(L, 3, "loadalpha", &o.loadAlpha);
            GetFieldRangedInt(L, 3, "loadtransparency", &o.loadTransparency);
            GetFieldRangedInt(L, 3, "loadpalette", &o.loadPalette);
            GetFieldRangedInt(L, 3, "x", &o.x);
            GetFieldRangedInt(L, 3, "y", &o.y);
            GetFieldRangedInt(L, 3, "width", &o.width);
            GetFieldRangedInt(L, 3, "height", &o.height);
            GetFieldRangedInt(L, 3, "fpr", &o.perRow);
            GetFieldRangedInt(L, 3, "frames", &o.frames);
            GetFieldRangedInt(L, 3, "fromdisk", &o.fromDisk);
            GetFieldRangedInt(L, 3, "skiploopframes", &o.skipLoopFrames);
            GetFieldRangedInt(L, 3, "deinterlace", &o.deinterlace);
            GetFieldStringBuf(L, 3, "loader", o.loader, sizeof o.loader);
            GetFieldStringBuf(L, 3, "adapter", o.adapter, sizeof o.adapter);
            GetFieldStringBuf(L, 3, "__cache", o.cache, sizeof o.cache);
            GetFieldStringBuf(L, 3, "__cachedload", o.cachedLoad, sizeof o.cachedLoad);
            GetFieldRangedInt(L, 3, "__cachealpha", &o.cacheAlpha);
            if (o.loadAlpha) o.cacheAlpha = 0;
            int64_t n;
            // A colour is cut to 24 bits, so 0xFF112233 becomes 0x112233 and cannot be mistaken
            // for the -1 that means none. A pen is taken as it is and checked later, when the
            // depth is known.
            if (GetFieldWhole(L, 3, "transparency", &n, &o.hasTransparency)) o.transparent = (uint32_t)n & 0xFFFFFFu;
            if (GetFieldWhole(L, 3, "transparentpen", &n, &o.hasTransparentPen)) o.transparent = (int)(uint32_t)n;
            if (int code = ReadUserTags(L, 3, nullptr, nullptr, &o.tags)) return code;
        } else if (args >= 3 && GetValueType(L, 3) != LV_TNIL) {
            o.transparent = ColourArg(L, 3) & 0xFFFFFFu;
        }
        int code = 0;
        // These requests contradict each other: a colour together with pens, a pen without them,
        // the file's transparency next to a given one, alpha next to the file's transparency or a
        // palette, and frame cutting while reading from disk.
        if ((o.hasTransparency && o.loadPalette) || (o.hasTransparentPen && !o.loadPalette) ||
            (o.loadTransparency && o.transparent != -1) || (o.loadAlpha && (o.loadTransparency || o.loadPalette)) ||
            (o.frames && o.fromDisk))
            code = ERR_WRONGUSAGE;
        else if (o.loadAlpha && o.transparent != -1)
            code = ERR_MASKNALPHA;
        // The old anim under the number goes only after the options have passed their checks, so a
        // wrong combination leaves it alone. If it is locked, in use or being drawn into, the load
        // ends here.
        if (!code && id.number) code = ReleaseAnimRecord(L, id, 0);
        if (code) {
            FreeUserTags(o.tags, 0);
            return code;
        }
    }
    if (o.frames) o.fromDisk = 0;

    lvAnimBuildRequest q = {};
    q.id = id;
    q.target = target;
    q.transparent = (int)o.transparent;
    q.loadAlpha = o.loadAlpha, q.loadPalette = o.loadPalette, q.loadTransparency = o.loadTransparency;
    q.deinterlace = o.deinterlace;
    q.path = path;
    q.adapter = o.adapter;
    q.userTags = o.tags;
    lvAnimHandle *handle = nullptr;
    lvImageSource *source = nullptr;
    lvImageLoadRequest request = {};
    lvBitMapHandle *chunky = nullptr, *rgb = nullptr, *mask = nullptr;
    int code = 0;
    // The way out from here on, for success too. It frees whatever the locals still hold, so
    // anything handed over to the anim must be nulled first. The handle reference is released in
    // any case, because the builder has taken another one if the record needs it.
    auto finish = [&](int result) {
        if (handle) ReleaseAnimHandle(handle);
        if (source) ReleaseImageSource(source);
        FreeBitmapHandle(request.alphaBitmap);
        FreeMemory(request.palette);
        FreeBitmapHandle(chunky);
        FreeBitmapHandle(rgb);
        FreeBitmapHandle(mask);
        FreeUserTags(o.tags, 0);
        return result;
    };
    int width = 0, height = 0, count = 0, vector = 0;
    bool asPicture = o.frames != 0;
    if (!asPicture) {
        int fourth = 0;
        lvPluginRecord *plugin = nullptr;
        code = OpenAnimHandle(path, o.loader[0] ? o.loader : nullptr, o.adapter[0] ? o.adapter : nullptr, o.tags,
                              o.deinterlace, o.loadPalette, o.loadTransparency, &handle, &width, &height, &count,
                              &fourth, &vector, &plugin);
        // This is the one error that lets the load go on: the file is then tried as a picture and
        // becomes an anim of one frame. If the script gave a frame count, the anim loaders were
        // not asked at all.
        if (code == ERR_OPENANIM2) {
            asPicture = true;
        } else if (code) {
            return finish(code);
        } else {
            q.formatName = GetAnimFormatName(handle);
            q.loader = plugin;
            if (o.skipLoopFrames && IsIffAnimHandle(handle)) {
                // The last two frames are dropped, so 12 become 10. With 2 or fewer nothing would
                // remain, and the request is refused.
                if (count <= 2) return finish(ERR_WRONGUSAGE);
                count -= 2;
            }
            // An anim handle tells no alpha here unless a plug-in says so in its fourth word.
            if (o.loadAlpha && !(plugin && fourth)) {
                SetErrorStringArg(path);
                return finish(ERR_NOALPHA);
            }
        }
    }
    int preload = 0;
    GetRuntimeFlags(L, LV_FLAG_PRELOAD, &preload, 0);
    if (asPicture) {
        request.loaderList = o.loader[0] ? o.loader : nullptr;
        request.adapter = o.adapter[0] ? o.adapter : nullptr;
        request.userTags = o.tags;
        request.flags = LV_IMGLOAD_KEEPALPHA | (o.loadAlpha ? LV_IMGLOAD_ALPHA : 0) |
                        (o.loadTransparency ? LV_IMGLOAD_TRANSPEN : 0) |
                        (o.loadPalette ? LV_IMGLOAD_PALETTE | LV_IMGLOAD_COPYPALETTE : 0);
        request.transparentPen = -1;
        int rowLength = 0, isVector = 0;
        code = LoadImageSource(path, &request, &source, &width, &height, &rowLength, &isVector);
        if (code) {
            if (code == ERR_LOADPICTURE2) {
                SetErrorStringArg(path);
                code = ERR_OPENANIM2;
            }
            return finish(code);
        }
        q.formatName = request.formatName;
        q.loader = request.loader;
        if (request.transparentPen >= 0) q.transparent = request.transparentPen;
        q.rowLength = rowLength;
        if (o.loadPalette) {
            int depth = request.depth;
            if (q.transparent != -1 && q.transparent >= (1 << (depth >= 1 && depth <= 8 ? depth : 8)))
                return finish(ERR_PENRANGE);
            if (depth < 1 || depth > 8) {
                SetErrorStringArg(path);
                return finish(ERR_NOPALETTE);
            }
            chunky = AllocChunkyBitmap(width, height, 0);
            if (!chunky) return finish(ERR_ALLOCCHUNKY);
            uint8_t *to;
            int toRow;
            uintptr_t token = GetPlanePixels(chunky, &to, &toRow, 1);
            if (!token) return finish(ERR_LOCKBMAP);
            // With a palette asked for, the source's pixels are one byte each and rowLength counts
            // bytes. In the branches below the same fields are used for 32-bit words.
            const uint8_t *from = (const uint8_t *)source->pixels;
            for (int y = 0; from && y < height; y++)
                std::memcpy(to + (size_t)y * toRow, from + (size_t)y * rowLength, (size_t)width);
            ReleasePlanePixels(token);
            q.depth = depth;
        } else if (!preload) {
            lvBitMapHandle *alpha = request.alphaBitmap;
            if ((code = BitmapFromArgb(source->pixels, q.transparent, width, height, rowLength, 0, 0, nullptr, &rgb,
                                       &mask, &alpha)))
                return finish(code);
            // The conversion may put another alpha plane in place of the loaded one. The old one
            // is freed only if the pointer changed; otherwise request would be left holding a
            // freed plane that finish frees again.
            if (alpha != request.alphaBitmap) {
                FreeBitmapHandle(request.alphaBitmap);
                request.alphaBitmap = alpha;
            }
            q.depth = mask || request.alphaBitmap ? 32 : 24;
        } else {
            // Nothing is converted under preload: the builder copies the raw words. The alpha
            // bitmap is not passed on, since depth 32 without a colour already records that the
            // words' own alpha counts, and finish frees it.
            q.source = source;
            q.depth = request.alphaBitmap || q.transparent != -1 ? 32 : 24;
        }
        q.sourceKind = 3;
        q.sourceWidth = width, q.sourceHeight = height;
        q.bitmap = rgb, q.mask = mask, q.alpha = q.source ? nullptr : request.alphaBitmap, q.chunky = chunky;
        q.palette = o.loadPalette ? request.palette : nullptr;
        q.disk = 0;
    } else {
        q.sourceKind = 4;
        q.handle = handle;
        q.sourceWidth = width, q.sourceHeight = height, q.frameCount = count;
        q.vector = vector;
        q.disk = o.fromDisk;
    }
    // Width and height must both be at least 1 to cut a grid, and a missing frame count then means
    // 1. Only pictures can be cut; an anim file with these fields is refused.
    if (o.width >= 1 && o.height >= 1) {
        q.mode = 7;
        q.frameWidth = o.width, q.frameHeight = o.height;
        q.frameCount = o.frames ? o.frames : 1;
        q.perRow = o.perRow;
        q.x = o.x, q.y = o.y;
        if (q.sourceKind == 4) return finish(ERR_TOOMANYARGS);
    } else {
        q.mode = 3;
    }
    int result = BuildAnimFrames(L, &q);
    bool built = result == 0 || result == 1;  // else an error code, the planes given back
    // A grid or a raw source gave the anim copies. In those cases the locals stay set and finish
    // frees the originals.
    if (built && q.sourceKind == 3 && q.mode != 7 && !q.source) {
        // The whole picture became the frame: its planes are the anim's now.
        rgb = mask = chunky = nullptr;
        request.alphaBitmap = nullptr;
        if (o.loadPalette) request.palette = nullptr;
    }
    if (built && made) *made = q.id;
    return finish(result);
}

// ---- Attributes -----------------------------------------------------------------------------

int GetAnimAttribute(lvState *L, int attribute, lvObjectId id)
{
    lvAnim *a;
    if (int code = FindAnimById(L, id, &a, ANIM_DETACHED)) return code;
    int frame = 1;
    if (GetStackTop(L) >= 4 && GetValueType(L, 4) == LV_TNUMBER) frame = CheckIntArg(L, 4);
    if (frame < 1 || frame > a->frameCount) return ERR_ANIMFRAME;
    // For a disk anim, transparency, depth and palette come from the cache and so describe the
    // frame decoded last, whichever frame argument 4 names. That argument counts from 1, unlike
    // the index used elsewhere here.
    const lvAnimFrame &f = a->disk ? a->cache : a->frames[frame - 1];
    switch (attribute) {
    case 0: PushNumber(L, a->width); return 1;
    case 1: PushNumber(L, a->height); return 1;
    // transparent is a colour or a pen depending on the anim. This case answers for colour anims
    // and 105 for palette anims; each gives -1 for the other kind.
    case 5: PushNumber(L, a->palette ? -1 : f.transparent); return 1;
    case 9: PushNumber(L, a->vector); return 1;
    case 11: PushNumber(L, a->frameCount); return 1;
    // A preloaded frame has no mask plane yet, but a keyed colour means it gets one when it is
    // realized, so it counts as masked already.
    case 16: PushNumber(L, a->frames[0].mask != nullptr || (a->frames[0].raw && a->frames[0].transparent != -1)); return 1;
    case 17: PushNumber(L, a->frames[0].alpha != nullptr); return 1;
    case 19: PushString(L, a->formatName); return 1;
    case 37: PushNumber(L, LookupAnimFrameDelay(a, frame - 1)); return 1;
    case 91: PushString(L, a->loader ? ((lvPluginRecord *)a->loader)->name : "inbuilt"); return 1;
    case 103: PushNumber(L, f.depth); return 1;
    case 104: {
        PushNewTable(L);
        // The keys run from 0: depth 4 gives 16 entries, 0 to 15. A frame without a palette yields
        // an empty table and not nil.
        if (f.palette && f.depth >= 1 && f.depth <= 8)
            for (int i = 0; i < (1 << f.depth); i++) {
                PushNumber(L, i);
                PushNumber(L, f.palette[i] & 0xFFFFFFu);
                SetTableValueRaw(L, -3);
            }
        return 1;
    }
    case 105: PushNumber(L, a->palette ? f.transparent : -1); return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

// ---- Layers -----------------------------------------------------------------------------------

// A disk anim's frame as the layer's own images; memory anims are read at composition.
static int OwnFrameImages(lvAnim *a, int frame, lvLayerImages *images, int *depth, int *pen)
{
    *images = {};
    *depth = 0, *pen = -1;
    if (!a->disk) return 0;
    lvAnimFrameImages im;
    // The planes move on to images without being freed here, so the caller owns them from now on.
    // Depth and pen are passed only for pen frames and keep 0 and -1 otherwise.
    if (int code = GetAnimFrameImage(a, frame, 1, 0, &im)) return code;
    *images = {im.bitmap, im.mask, im.alpha, im.chunky, im.palette};
    *depth = im.chunky ? im.depth : 0;
    *pen = im.chunky ? im.transparent : -1;
    return 0;
}

// The look-up has no flags, so an anim detached for other layers cannot be used for a new one.
// frame counts from 0. A memory anim hands over no images, and the layer finds its pixels through
// the source id.
int AddAnimLayer(lvState *L, lvBGPic *b, lvObjectId id, int frame, int x, int y, const lvDrawTags *tags,
                 const lvStyleTags *style, int position, int flags, lvLayer **out)
{
    lvAnim *a;
    if (int code = FindAnimById(L, id, &a, 0)) return code;
    if (frame < 0 || frame >= a->frameCount) return ERR_ANIMFRAME;
    lvLayerImages images;
    int depth, pen;
    if (int code = OwnFrameImages(a, frame, &images, &depth, &pen)) return code;
    auto *g = (lvLayerGraphics *)AllocMemory(sizeof(lvLayerGraphics), 1);
    if (!g) {
        FreeBitmapSet(&images.rgb, &images.mask, &images.alpha, &images.chunky, &images.palette);
        return ERR_MEM;
    }
    g->frame = frame;
    lvObjectId source = GetObjectIdOf(&a->header);
    return NewLayerRecord(L, b, LAYER_ANIM, &source, x, y, a->width, a->height, tags, style,
                          a->disk ? &images : nullptr, g, position, flags, depth, pen, out);
}

// The new frame is decoded before the old images are freed, so an error leaves the layer as it
// was. With restage 0 the later stages are not remade, which is then up to the caller.
int ShowAnimLayerFrame(lvState *L, lvLayer *l, int frame, int restage)
{
    lvAnim *a;
    if (int code = FindAnimById(L, l->source, &a, ANIM_DETACHED)) return code;
    if (frame < 0 || frame >= a->frameCount) return ERR_ANIMFRAME;
    lvLayerImages images;
    int depth, pen;
    if (int code = OwnFrameImages(a, frame, &images, &depth, &pen)) return code;
    lvLayerGraphics *g = l->graphics[0];
    // Images kept from a disk anim the layer showed before go with the frame.
    if (a->disk || g->rgb || g->chunky || g->alpha) {
        FreeBitmapSet(&g->rgb, &g->mask, &g->alpha, &g->chunky, &g->palette);
        g->rgb = images.rgb, g->mask = images.mask, g->alpha = images.alpha, g->chunky = images.chunky;
        g->palette = images.palette;
        l->depth = depth, l->transparentPen = pen;
    }
    for (lvLayerGraphics *stage : l->graphics) stage->frame = frame;
    // The caches and a turned stage were made from the old frame.
    DropLayerEffectBuffers(l, LAYEREFFECT_SHADOW | LAYEREFFECT_BORDER | LAYEREFFECT_FILTERED);
    // A stage that is the same record as the one before it has no pixels of its own. If stage 1 is
    // separate, rendering starts from stage 0; otherwise only a separate stage 2 has to be remade.
    if (restage && l->graphics[1] != g) return RenderLayerStage(L, l, 0);
    // A stage scaled for the display holds the old frame's pixels.
    if (restage && l->graphics[2] != l->graphics[1]) return RenderLayerStage(L, l, 1);
    return 0;
}

// Gives the layer an anim that no other layer shows and returns it in out. An anim shared with
// another layer is copied, and so is the script's own if copyScriptAnim is set. Without that
// switch the script's record itself passes to the layer. An anim already private to this layer is
// returned unchanged.
int GiveLayerOwnAnim(lvState *L, lvLayer *l, int copyScriptAnim, lvAnim **out)
{
    lvAnim *a;
    if (int code = FindAnimById(L, l->source, &a, ANIM_DETACHED)) return code;
    bool shared = FindLayerShowingObject(LAYER_ANIM, l->source, l, nullptr, nullptr);
    if (shared || (!a->detached && copyScriptAnim)) {
        lvObjectId id = {0, nullptr};
        lvAnim *copy;
        if (int code = CopyAnimRecord(L, a, &id, &copy)) return code;
        copy->detached = 1;
        l->source = GetObjectIdOf(&copy->header);
        a = copy;
    } else if (!a->detached) {
        // The layer owns it from now on; the script's number is free again.
        a->header.identifier = 0;
        a->header.handle = a;
        a->detached = 1;
        l->source = {0, a};
    }
    *out = a;
    return 0;
}

// Sets position and frame together. 100000 for x or y means that this coordinate stays, so it must
// bypass the clamp. The frame only matters for anim layers and is changed first: if that fails,
// the layer has not moved.
int SetLayerPosFrame(lvState *L, lvBGPic *b, lvLayer *l, int x, int y, int frame)
{
    const int keep = 100000;
    if (x != keep) x = ClampLayerPosition(x);
    if (y != keep) y = ClampLayerPosition(y);
    int ox, oy, ow, oh;
    // Read before anything changes, because the area the layer leaves has to be redrawn from its
    // old bounds afterwards.
    GetLayerBounds(l, l->graphics[2], &ox, &oy, &ow, &oh);
    if (l->type == LAYER_ANIM)
        if (int code = ShowAnimLayerFrame(L, l, frame, 1)) return code;
    if (x != keep || y != keep) {
        for (int s = 0; s < 3; s++) {
            lvLayerGraphics *g = l->graphics[s];
            // The same record was already moved in the previous round, so a shared stage is not
            // handled again as if it were the scaled one.
            if (s && g == l->graphics[s - 1]) continue;
            int nx = x == keep ? g->x : x, ny = y == keep ? g->y : y;
            // Stage 2 of its own lies in the display's pixels.
            if (s == 2 && g->scaleX > 0) {
                nx = x == keep ? g->x : ScaleLayerPosition(x, g->scaleX);
                ny = y == keep ? g->y : ScaleLayerPosition(y, g->scaleY);
            }
            // Moving by the difference keeps left and top at their distance from x and y: going
            // from x 50 to 80 takes a left of 45 to 75.
            int dx = nx - g->x, dy = ny - g->y;
            g->x += dx, g->y += dy, g->left += dx, g->top += dy;
        }
        RefreshLayerArea(L, b, ox, oy, ow, oh);
    }
    RefreshLayer(L, b, l);
    return 0;
}

// ---- Drawing into a frame -----------------------------------------------------------------

int SelectAnimFrame(lvState *L, lvObjectId id, int index, int modify, lvSelectedFrame *out)
{
    lvAnim *a;
    // With modify set, layers showing the anim get their own copy first, so what is drawn reaches
    // only the script's anim.
    if (int code = FindAnimById(L, id, &a, modify ? ANIM_MODIFY : 0)) return code;
    if (a->disk) return ERR_ANIMDISK;
    if (a->vector) return ERR_VECTORANIM;
    if (index < 0 || index >= a->frameCount) return ERR_ANIMFRAME;
    lvAnimFrameImages im;
    // Realizes a preloaded frame first.
    if (int code = GetAnimFrameImage(a, index, 0, 0, &im)) return code;
    // out points at the frame's own fields, so a drawing command that adds or replaces a plane
    // changes the anim itself. The pointers hold only as long as the frame array does.
    lvAnimFrame &f = a->frames[index];
    *out = {a, &f.bitmap, &f.mask, &f.alpha, &f.chunky, f.palette, a->width, a->height, &f.depth};
    return 0;
}

// ---- Pictures lent to conversions and palette operations ----------------------------------------

static int PictureFind(void *, lvState *L, lvObjectId id, int claim, int *frameCount)
{
    // claim announces a change. The anim must then not be the current drawing target, ANIM_MODIFY
    // gives layers their copy, and a disk anim is refused because its frames have no lasting place
    // for a result.
    if (claim)
        if (int code = CheckActiveAnim(id)) return code;
    lvAnim *a;
    if (int code = FindAnimById(L, id, &a, claim ? ANIM_MODIFY : 0)) return code;
    if (claim && a->disk) return ERR_ANIMDISK;
    *frameCount = a->frameCount;
    return 0;
}

// frame counts from 1 here and from 0 in GetAnimFrameImage, which also rejects numbers outside the
// anim. PictureRelease has to follow, since a disk anim's planes are made for this call.
static int PicturePicture(void *, lvState *L, lvObjectId id, int frame, int, lvObjectPicture *out)
{
    lvAnim *a;
    if (int code = FindAnimById(L, id, &a, 0)) return code;
    lvAnimFrameImages im;
    if (int code = GetAnimFrameImage(a, frame - 1, 0, 0, &im)) return code;
    *out = {};
    out->rgb = im.bitmap, out->mask = im.mask, out->alpha = im.alpha, out->pens = im.chunky;
    out->palette = im.palette;
    out->width = a->width, out->height = a->height;
    out->depth = im.depth, out->transparent = im.transparent;
    out->loader = a->loader;
    if (im.owned) {
        // A disk anim's frame was decoded for this call; Release gives it back.
        auto *own = (lvAnimFrameImages *)AllocMemory(sizeof(lvAnimFrameImages), 0);
        if (!own) {
            FreeAnimFrameImageSet(&im);
            return ERR_MEM;
        }
        *own = im;
        out->ownerData = own;
    } else {
        lvAnimFrame &f = a->frames[frame - 1];
        // Depth and transparency are lent by address, so that the borrower can store new values in
        // the anim. A decoded disk frame leaves both addresses null.
        out->depthField = &f.depth;
        out->transparentField = &f.transparent;
    }
    return 0;
}

static void PictureRelease(void *, lvObjectPicture *picture)
{
    // ownerData is set only for decoded frames. If it is null, the planes belong to the anim and
    // are left alone.
    if (auto *own = (lvAnimFrameImages *)picture->ownerData) {
        FreeAnimFrameImageSet(own);
        FreeMemory(own);
    }
}

static void PictureChanged(void *, lvState *L, lvObjectId id, int, int)
{
    // Layers showing the anim read its frames at composition: they redraw.
    lvBGPic *b;
    lvLayer *l;
    lvAnim *a;
    // An anim that can no longer be found has nothing to redraw, and since there is no result to
    // return, the error is dropped.
    if (FindAnimById(L, id, &a, 0)) return;
    if (FindLayerShowingObject(LAYER_ANIM, GetObjectIdOf(&a->header), nullptr, &b, &l)) RefreshLayer(L, b, l);
}

void InstallAnimPictureSource(int on)
{
    // Static because its address is handed over and must stay valid after this call. Turning the
    // source off registers null in its place.
    static const lvObjectPictureSource source = {nullptr, PictureFind, PicturePicture, PictureRelease, PictureChanged};
    SetObjectPictureSource(LV_TYPE_ANIM, on ? &source : nullptr);
}

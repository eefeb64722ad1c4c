// bgpic_build.cpp - a BGPic's bitmaps from decoded pixels and its fill (colour, gradient
// or texture), flattening transparency onto the fill, rescaling from the base set,
// copies, and release (freeing, or detaching while a display or a layer shows it).
//
// Depends on: images/lvbgpic.h, images/lvbrush.h, raster/lvimage.h, raster/lvplanes.h,
// raster/lvscale.h.
#include <cstring>

#include "base/lverrors.h"
#include "images/lvbgpic.h"
#include "images/lvbrush.h"
#include "images/lvoffscreen.h"
#include "images/lvpalette.h"
#include "platform/lvplatform.h"
#include "raster/lvimage.h"
#include "raster/lvplanes.h"
#include "raster/lvscale.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/objectuse.h"

// The texture brush's planes, copied into the fill on first use.
static int EnsureTextureCopy(lvBGPicFill *fill)
{
    // Either plane shows that the copy was made, so later fills do not look the brush up again and
    // go on working from the copy.
    if (fill->textureBitmap || fill->texturePenBitmap) return 0;
    lvBrush *b;
    if (int code = FindBrushById(nullptr, fill->textureBrush, &b, 0)) return code;
    lvPictureSet source = {b->bitmap, nullptr, nullptr, b->penBitmap, b->palette};
    lvPictureSet copy = {};
    if (int code = DuplicateImage(&source, 0, 0, b->width, b->height, 0, 0, nullptr, &copy)) return code;
    fill->textureBitmap = copy.rgb;
    fill->texturePenBitmap = copy.chunky;
    fill->texturePalette = copy.palette;
    // The duplicate may come back without a palette; the brush's 256 entries of 4 bytes are then
    // copied here.
    if (b->palette && !copy.palette) {
        fill->texturePalette = (uint32_t *)AllocMemory(1024, 0);
        if (fill->texturePalette) std::memcpy(fill->texturePalette, b->palette, 1024);
    }
    fill->textureWidth = b->width;
    fill->textureHeight = b->height;
    return 0;
}

// Paints into pixels when that pointer is set, otherwise into bitmap. Style 2 is a gradient, style
// 3 a texture, and other styles give a plain colour. The fill is only nominally const: a first
// texture fill stores the copied planes in it, and its owner has to free them.
int FillBGPicBackground(const lvBGPicFill *constFill, lvBitMapHandle *bitmap, int width, int height,
                        uint32_t *pixels)
{
    lvBGPicFill *fill = const_cast<lvBGPicFill *>(constFill);
    if (fill->style == 2) {
        lvGradientFill render = GetGradientFill();
        // The gradient renderer is fetched at run time; without one the fill reports an error and
        // paints nothing.
        if (!render) return ERR_UNIMPLCMD;
        return render(pixels ? nullptr : bitmap, pixels, width, height, &fill->gradient);
    }
    if (fill->style == 3) {
        if (int code = EnsureTextureCopy(fill)) return code;
        if (pixels) {
            // A pixel buffer takes the texture's colours through a bitmap of its own.
            lvBitMapHandle *temp = AllocRgbBitmap(width, height, 0, nullptr);
            if (!temp) return ERR_BITMAP;
            TileImageRect(temp, nullptr, 0, 0, width, height, fill->textureBitmap, fill->texturePenBitmap,
                          fill->texturePalette, fill->textureX, fill->textureY, fill->textureWidth,
                          fill->textureHeight, nullptr, nullptr, 0);
            lvScopedLock lock(temp, LOCK_READONLY);
            for (int y = 0; lock && y < height; y++)
                for (int x = 0; x < width; x++) pixels[(size_t)y * width + x] = ReadLockPixel(&lock.lock, x, y);
            // A failed lock skips the copying loop and is reported only after the temporary bitmap
            // has been freed.
            bool ok = (bool)lock;
            FreeBitmapHandle(temp);
            return ok ? 0 : ERR_LOCKBMAP;
        }
        TileImageRect(bitmap, nullptr, 0, 0, width, height, fill->textureBitmap, fill->texturePenBitmap,
                      fill->texturePalette, fill->textureX, fill->textureY, fill->textureWidth, fill->textureHeight,
                      nullptr, nullptr, 0);
        return 0;
    }
    // Forces the result opaque: a colour of 0x00336699 is painted as 0xFF336699.
    uint32_t colour = 0xFF000000u | (fill->colour & 0xFFFFFFu);
    if (pixels) {
        for (size_t i = 0, n = (size_t)width * (size_t)height; i < n; i++) pixels[i] = colour;
        return 0;
    }
    FillBitmapRect(bitmap, 0, 0, width, height, colour);
    return 0;
}

// Turns pixels into planes or, when pixels is null, paints the fill alone, in which case fill must
// not be null. With a fill style other than 0, a picture that has a mask or alpha is merged onto
// the fill and comes out without either. A pen bitmap is never made here; its slot is only
// cleared.
int BuildBGPicBitmaps(const uint32_t *pixels, const lvBGPicFill *fill, int transparentColour, int width, int height,
                      int rowLength, lvBitMapHandle **bitmap, lvBitMapHandle **mask, lvBitMapHandle **alpha,
                      lvBitMapHandle **penBitmap)
{
    *bitmap = nullptr;
    if (penBitmap) *penBitmap = nullptr;
    lvBitMapHandle *rgb = nullptr, *newMask = nullptr;
    // alpha works in both directions: a plane already in *alpha goes into the conversion, and the
    // slot receives the result.
    lvBitMapHandle *newAlpha = alpha ? *alpha : nullptr;
    int code = 0;
    if (pixels) {
        code = BitmapFromArgb(pixels, transparentColour, width, height, rowLength, 0, 0, nullptr, &rgb, &newMask,
                              &newAlpha);
        if (code) return code;
    }
    bool flatten = !pixels || (fill && fill->style && (newMask || newAlpha));
    if (flatten) {
        lvBitMapHandle *background = AllocRgbBitmap(width, height, 0, nullptr);
        if (!background) code = ERR_BITMAP;
        if (!code) code = FillBGPicBackground(fill, background, width, height, nullptr);
        if (!code && rgb) {
            // Alpha takes precedence over the mask when both exist.
            if (newAlpha) BlendBitmapRect(rgb, 0, 0, background, 0, 0, width, height, newAlpha);
            else CopyBitmapRectMasked(rgb, 0, 0, background, 0, 0, width, height, newMask);
        }
        if (code) {
            FreeBitmapHandle(background);
            FreeBitmapHandle(rgb);
            FreeBitmapHandle(newMask);
            // An alpha plane that came from the caller still belongs to the caller after a
            // failure, so only one made here is freed.
            if (newAlpha && (!alpha || newAlpha != *alpha)) FreeBitmapHandle(newAlpha);
            return code;
        }
        FreeBitmapHandle(rgb);
        FreeBitmapHandle(newMask);
        // On success the merge uses up the alpha plane, including one the caller passed in; the
        // caller's slot is set to null below.
        FreeBitmapHandle(newAlpha);
        rgb = background;
        newMask = newAlpha = nullptr;
    }
    *bitmap = rgb;
    // A caller that passes no mask slot has no use for the mask, so it is freed here.
    if (mask) *mask = newMask;
    else FreeBitmapHandle(newMask);
    if (alpha) *alpha = newAlpha;
    return 0;
}

// ---- Look-up for a change ----------------------------------------------------------------

static int CopyBGPicForLayer(lvState *, void *record, lvObjectId *id)
{
    return CopyBGPicRecord((const lvBGPic *)record, id);
}

// Returns a record that may be altered in place, or an error with *out null. A picture that is
// locked or still in use by a command is refused, and released records are not found at all.
int FindBGPicForChange(lvState *L, lvObjectId id, lvBGPic **out)
{
    if (int code = FindBGPicById(id, out, 0)) return code;
    if ((*out)->lockCount) {
        *out = nullptr;
        return ERR_LOCKEDOBJ;
    }
    // A change in place waits for the commands that use the picture, as a free does.
    if (int inUse = CheckObjectFree(&(*out)->header)) {
        *out = nullptr;
        return inUse;
    }
    // Layers that show a part of it keep the picture they show.
    const lvImageLayerServices *layers = GetImageLayerServices();
    // Comes last, so that a change refused by the earlier tests makes no copies. It also has to
    // come before the caller alters anything, because the layers' copy is made from the picture as
    // it stands now.
    if (int code = layers->CopyObjectForLayers(layers->context, L, 13, id, CopyBGPicForLayer, *out)) {
        *out = nullptr;
        return code;
    }
    return 0;
}

// ---- Release ---------------------------------------------------------------------------

int CheckActiveBGPic(lvObjectId id)
{
    lvSelectDisplay *d = GetSelectDisplay();
    lvBGPic *out = GetCurrentOutput();
    // With no display or no current output, nothing can be drawing into the picture.
    if (!d || !out) return 0;
    int kind = d->blit.target.kind;
    // These output kinds also serve other objects, so the selected type has to be checked as well
    // as the id.
    if ((kind == OUTPUT_IMAGE || kind == OUTPUT_MASK || kind == OUTPUT_ALPHA) && out->selectedType == LV_TYPE_BGPIC &&
        ObjectIdMatches(&out->header, id))
        return ERR_MODIFYABGPIC;
    if (kind == OUTPUT_BGPIC && ObjectIdMatches(&out->header, id)) return ERR_MODIFYABGPIC;
    return 0;
}

// Refuses a picture that is the active output, locked or in use. Otherwise it frees the record or,
// if a layer or the display still shows it, only detaches it and leaves the freeing to
// FreeDetachedBGPics.
int ReleaseBGPicRecord(lvState *L, lvObjectId id, int report)
{
    if (int code = CheckActiveBGPic(id)) return code;
    lvBGPic *r;
    int code = FindBGPicById(id, &r, 0);
    if (!code && r->lockCount) code = ERR_LOCKEDOBJ;
    // With report 0 a failed look-up counts as success, so freeing a picture that does not exist
    // is silent. A lock is reported either way.
    if (code) return report || code == ERR_LOCKEDOBJ ? code : 0;
    if (int inUse = CheckObjectFree(&r->header)) return inUse;
    const lvImageLayerServices *layers = GetImageLayerServices();
    // Has to run before the id changes below, since the layers are told about the picture under
    // its old id.
    int shownByLayer = layers->RetargetLayerSources(layers->context, 13, id, r);
    if (shownByLayer || IsBGPicShown(r)) {
        // Gives up the number, so a new picture can use it, and makes the record its own handle.
        // That handle is what FreeDetachedBGPics later passes to remove it.
        r->header.identifier = 0;
        r->header.handle = r;
        r->detached = 1;
        return 0;
    }
    return UnlinkBGPicById(id);
}

void FreeDetachedBGPics(void)
{
    const lvImageLayerServices *layers = GetImageLayerServices();
    for (lvObjectHeader *h = *BGPicListHead(); h;) {
        lvBGPic *r = (lvBGPic *)h;
        // Steps on before the record can be freed. Unlinking releases r, and its next pointer
        // would be gone.
        h = h->next;
        // Both kinds of viewer must have let go; a picture shown by either one waits for a later
        // call.
        if (r->detached && !IsBGPicShown(r) && !layers->FindLayerShowingObject(layers->context, 13, r))
            UnlinkBGPicById({0, r});
    }
}

// ---- Scaling and copies ---------------------------------------------------------------------

// The planes of a plug-in's picture drawn again, built as its loading built them.
static int BuildRedrawnBGPic(void *, const uint32_t *pixels, void *fill, int64_t transparentColour, int width,
                             int height, int rowLength, lvBitMapHandle **rgb, lvBitMapHandle **mask,
                             lvBitMapHandle **alpha, lvBitMapHandle **pens)
{
    // The colour key arrives as 64 bits and is narrowed to int; the value -1 keeps its meaning.
    return BuildBGPicBitmaps(pixels, (const lvBGPicFill *)fill, (int)transparentColour, width, height, rowLength, rgb,
                             mask, alpha, pens);
}

// A set of the BGPic's picture at width x height: from the base set, or rendered again
// for a re-renderable BGPic (by its renderer, or by the plug-in that draws it at any size).
static int MakeSizedSet(lvBGPic *r, int width, int height, int smooth, lvBGPicSet *out)
{
    // Results collect in a local set, so *out is written only on success and callers can keep
    // their old planes until then. The smooth flag matters only for the scaling branch.
    lvBGPicSet made = {};
    int code = 0;
    auto *source = (lvImageSource *)r->imageSource;
    // A type 1 record without a source is nothing but its fill, so the fill is painted afresh at
    // the new size.
    if (r->type == 1 && !source) {
        code = BuildBGPicBitmaps(nullptr, &r->fill, -1, width, height, width, &made.bitmap, nullptr, nullptr, nullptr);
    } else if (r->type == 1 && source->render) {
        // The matrix holds plain scale factors: a source 200 wide drawn at 300 gets 1.5 for x. It
        // works from the source's size, not from the last scaled one, so factors do not build up.
        double matrix[4] = {(double)width / source->width, 0, 0, (double)height / source->height};
        void *extra = nullptr;
        int w = width, h = height;
        code = source->render(source->handle, matrix, &made.bitmap, &made.mask, &made.alpha, &extra,
                                      &w, &h);
        // The renderer's extra result is kept as the pen bitmap, so it is freed along with the
        // other planes.
        made.penBitmap = (lvBitMapHandle *)extra;
    } else if (r->type == 1 && source && (source->plugin ? source->plugin->TransformImage != nullptr
                                                           : source->transform != nullptr)) {
        // Rejects sizes whose pixels would not fit before the redraw is started.
        if (!ImagePixelsFit(width, height)) return ERR_MEM;
        double matrix[4] = {(double)width / source->width, 0, 0, (double)height / source->height};
        int lineWidth = 0;
        // The record's fill goes along, so transparent parts are merged onto the background just
        // as BuildBGPicBitmaps does at loading.
        code = RenderImageSource(nullptr, source, matrix, 0, 0, width, height, &r->fill, BuildRedrawnBGPic, nullptr,
                                 &made.bitmap, &made.mask, &made.alpha, nullptr, &lineWidth);
    } else {
        // The base set is the source, so repeated scaling loses nothing.
        code = ScaleImage(r->base.bitmap, r->base.mask, r->base.alpha, r->base.penBitmap, 0, 0, nullptr, nullptr,
                          r->baseWidth, r->baseHeight, width, height, smooth, nullptr, &made.bitmap, &made.mask,
                          &made.alpha, &made.penBitmap);
    }
    if (code) return code;
    *out = made;
    return 0;
}

// Draws a fresh set for the caller, who owns it; the record's own sets stay as they are. Only a
// type 1 picture with a source able to draw qualifies. Anything else, and any size of 0 or below,
// returns ERR_BGPICTYPE with *out empty.
int RenderBGPicSource(lvBGPic *r, int width, int height, lvBGPicSet *out)
{
    *out = {};
    auto *source = (lvImageSource *)r->imageSource;
    bool draws = source && (source->render || (source->plugin ? source->plugin->TransformImage != nullptr
                                                               : source->transform != nullptr));
    if (r->type != 1 || !draws || width <= 0 || height <= 0) return ERR_BGPICTYPE;
    return MakeSizedSet(r, width, height, 0, out);
}

int ScaleBGPicBitmaps(lvBGPic *r, int width, int height, int smooth)
{
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    // Both derived sets must already have the size. A shown set scaled apart from the other still
    // needs replacing.
    if (width == r->scaledWidth && height == r->scaledHeight && width == r->shownWidth && height == r->shownHeight)
        return 0;
    lvBGPicSet made = {};
    if (int code = MakeSizedSet(r, width, height, smooth, &made)) return code;
    // The old planes go only after the new set exists, so a failed scaling leaves the picture as
    // it was.
    FreeBGPicDerivedBitmaps(r);
    // Both sets now hold the same pointers; FreeBGPicDerivedBitmaps allows for this and frees each
    // plane once.
    r->scaled = r->shown = made;
    r->scaledWidth = r->shownWidth = width;
    r->scaledHeight = r->shownHeight = height;
    return 0;
}

// At the base size the sets are the base set itself.
static int SizeBGPicSets(lvBGPic *r, int width, int height, int smooth)
{
    // Only a size other than the base size makes new planes. Going back to the base size just
    // drops the derived ones and cannot fail.
    if (width != r->baseWidth || height != r->baseHeight) return ScaleBGPicBitmaps(r, width, height, smooth);
    FreeBGPicDerivedBitmaps(r);
    r->scaled = r->shown = r->base;
    r->scaledWidth = r->shownWidth = width;
    r->scaledHeight = r->shownHeight = height;
    return 0;
}

// Scales for a display and remembers the size the picture had before, so that DropBGPicDisplaySize
// can restore it. From 640 x 480, going to 1920 x 1080 and then 1280 x 720 keeps 640 x 480
// throughout; scaling to 640 x 480 again clears the memory. A kept size of 0 means nothing is
// remembered.
int ScaleBGPicForDisplay(lvBGPic *r, int width, int height, int smooth)
{
    if (width == r->scaledWidth && height == r->scaledHeight) return 0;
    // An earlier kept size wins over the current one, which may itself come from a display.
    int keptWidth = r->keptWidth ? r->keptWidth : r->scaledWidth;
    int keptHeight = r->keptHeight ? r->keptHeight : r->scaledHeight;
    if (int code = SizeBGPicSets(r, width, height, smooth)) return code;
    bool back = width == keptWidth && height == keptHeight;
    // Written only after the scaling worked, so a failure leaves the remembered size unchanged.
    r->keptWidth = back ? 0 : keptWidth;
    r->keptHeight = back ? 0 : keptHeight;
    return 0;
}

int DropBGPicDisplaySize(lvBGPic *r)
{
    if (!r->keptWidth || !r->keptHeight) return 0;
    int code = SizeBGPicSets(r, r->keptWidth, r->keptHeight, 0);
    // After a failure the kept size stays, so the restore can be tried again.
    if (!code) r->keptWidth = r->keptHeight = 0;
    return code;
}

static void FreeOwnShownSet(lvBGPic *r)
{
    // Each shown plane is checked against all eight planes of the other two sets. The slots are
    // not cleared, so the caller must overwrite r->shown straight afterwards.
    lvBGPicSet &s = r->shown;
    for (lvBitMapHandle *h : {s.bitmap, s.mask, s.alpha, s.penBitmap})
        if (h && h != r->scaled.bitmap && h != r->scaled.mask && h != r->scaled.alpha && h != r->scaled.penBitmap &&
            h != r->base.bitmap && h != r->base.mask && h != r->base.alpha && h != r->base.penBitmap)
            FreeBitmapHandle(h);
}

// Changes only the shown set; the scaled set and its size stay, and a later call can return to
// them.
int ScaleBGPicShownSet(lvBGPic *r, int width, int height, int smooth)
{
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    // At the scaled size no planes are made: shown simply shares the scaled set's pointers.
    lvBGPicSet made = r->scaled;
    if (width != r->scaledWidth || height != r->scaledHeight) {
        made = {};
        if (int code = MakeSizedSet(r, width, height, smooth, &made)) return code;
    }
    // Comes after the new set is made, so an error above leaves the old picture on show.
    FreeOwnShownSet(r);
    r->shown = made;
    r->shownWidth = width;
    r->shownHeight = height;
    return 0;
}

// Brings the derived sets up to date after the base planes have changed. The shown set then takes
// the scaled size, even if it had a size of its own.
int RescaleBGPicFromBase(lvBGPic *r)
{
    // Either plane may be missing, depending on whether the picture holds colours or pens, so both
    // pointers are compared.
    bool separate = r->scaled.bitmap != r->base.bitmap || r->scaled.penBitmap != r->base.penBitmap;
    if (!separate) {
        // Drawing may have made a mask or an alpha channel in the base set.
        r->scaled = r->shown = r->base;
        return 0;
    }
    lvBGPicSet made = {};
    // Scales the base planes even when the picture has a source to draw from, because a fresh
    // rendering would not contain what was drawn into them.
    if (int code = ScaleImage(r->base.bitmap, r->base.mask, r->base.alpha, r->base.penBitmap, 0, 0, nullptr, nullptr,
                              r->baseWidth, r->baseHeight, r->scaledWidth, r->scaledHeight, 0, nullptr, &made.bitmap,
                              &made.mask, &made.alpha, &made.penBitmap))
        return code;
    FreeBGPicDerivedBitmaps(r);
    r->scaled = r->shown = made;
    r->shownWidth = r->scaledWidth;
    r->shownHeight = r->scaledHeight;
    return 0;
}

static int CopySet(const lvBGPicSet *set, const uint32_t *palette, int width, int height, lvPictureSet *out)
{
    // The cast only fits the field's type. Both calls in CopyBGPicRecord pass null, as the
    // record's palettes are copied separately there.
    lvPictureSet source = {set->bitmap, set->mask, set->alpha, set->penBitmap, const_cast<uint32_t *>(palette)};
    return DuplicateImage(&source, 0, 0, width, height, 0, 0, nullptr, out);
}

// Makes a new record with its own planes, palettes and cycle table, and shares only the image
// source. Buttons, layers and sprites are not carried over, nor is a shown set that differs from
// the scaled one.
int CopyBGPicRecord(const lvBGPic *s, lvObjectId *id)
{
    lvPictureSet base = {}, scaled = {};
    uint32_t *filePalette = nullptr, *palette = nullptr;
    lvCycleRange *cycle = nullptr;
    int code = 0;
    if (s->filePalette) {
        filePalette = (uint32_t *)AllocMemory(1024, 0);
        // Nothing else has been allocated yet, so this failure may return directly; later ones go
        // through code to the common release below.
        if (!filePalette) return ERR_MEM;
        std::memcpy(filePalette, s->filePalette, 1024);
    }
    if (s->palette) {
        palette = (uint32_t *)AllocMemory(1024, 0);
        if (!palette) code = ERR_MEM;
        else std::memcpy(palette, s->palette, 1024);
    }
    if (!code) code = CopySet(&s->base, nullptr, s->baseWidth, s->baseHeight, &base);
    // Planes shared with the base set are not duplicated. The new record then shares its own base
    // set in the same way.
    bool separateScaled = s->scaled.bitmap != s->base.bitmap || s->scaled.penBitmap != s->base.penBitmap;
    if (!code && separateScaled) code = CopySet(&s->scaled, nullptr, s->scaledWidth, s->scaledHeight, &scaled);
    if (!code) code = DuplicateCycleTable((const lvCycleRange *)s->cycleTable, s->cycleCount, &cycle);
    lvBGPicFill fill = s->fill;
    // The copy must not hold the original's texture planes, or both records would free them. With
    // the pointers empty, the next texture fill fetches its own from the brush.
    fill.textureBitmap = fill.texturePenBitmap = nullptr;
    fill.texturePalette = nullptr;
    lvBGPic *r = nullptr;
    if (!code)
        code = NewBGPicRecord(id, s->type, s->baseWidth, s->baseHeight, s->baseWidth, s->imageSource, base.rgb,
                              filePalette, s->transparentColour, base.mask, base.alpha, base.chunky, s->depth, palette,
                              &fill, cycle, s->cycleCount, s->formatName, &r);
    // NewBGPicRecord takes ownership only when it succeeds, so after any error everything gathered
    // so far is still released here.
    if (code) {
        FreePictureSet(&base);
        FreePictureSet(&scaled);
        FreeMemory(filePalette);
        FreeMemory(palette);
        FreeMemory(cycle);
        return code;
    }
    r->loader = s->loader;
    // The new record stored the pointer without a reference, and its release will give one back.
    // Without this, freeing either picture could take the source away from the other.
    if (r->imageSource) RetainImageSource((lvImageSource *)r->imageSource);
    // NewBGPicRecord set all three sets to the base, so a separate scaled set has to be put in
    // afterwards, together with its size.
    if (separateScaled) {
        r->scaled = {scaled.rgb, scaled.mask, scaled.alpha, scaled.chunky};
        r->scaledWidth = r->shownWidth = s->scaledWidth;
        r->scaledHeight = r->shownHeight = s->scaledHeight;
        r->shown = r->scaled;
    }
    return 0;
}

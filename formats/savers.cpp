// savers.cpp - the image savers: options of the saving commands, the preparation of
// true-colour or palette pixels for the chosen saver, and the dispatch to the built-in
// writers or a saver plug-in.
//
// Dependencies: formats (bmp, png, jpeg, gif, ilbm), raster/lvimage.h, raster/lvbitmap.h,
// raster/lvinit.h (BitsForColorCount), runtime/plugin.h (FindSaverPlugin),
// runtime/cmdsupport.h (option tables).
#include "formats/lvsavers.h"
#include "formats/formats_internal.h"
#include "formats/lvgif.h"
#include "formats/lvilbm.h"
#include "raster/lvbitmap.h"
#include "raster/lvimage.h"
#include "raster/lvinit.h"
#include "runtime/cmdsupport.h"
#include "runtime/lists.h"
#include "runtime/plugin.h"
#include "vm/lvvm.h"
#include <algorithm>
#include <cstring>

// ============================================================================
// Capabilities
// ============================================================================

static uint32_t PluginSaverFlags(int format, lvPluginRecord **record)
{
    // The lookup gets index by address and it picks this format's entry in the plug-in's
    // imageSavers table, so one plug-in can serve several formats. Without a plug-in or without
    // that table the flags are 0, which both capability tests below read as no. The record is
    // handed out even when null, so that the dispatcher can test it.
    int index = 0;
    lvPluginRecord *r = FindSaverPlugin(format, PLUGINCAPS_SAVEIMAGE, &index);
    if (record) *record = r;
    return r && r->imageSavers ? r->imageSavers[index].flags : 0;
}

// Together with SaverTakesPalette this picks the route in WriteImageFile. A format known neither
// here nor to a plug-in gets false from both; its picture is still converted, and
// SaveImageByFormat then answers ERR_UNKNOWNIMGOUT.
bool SaverTakesTrueColor(int format)
{
    switch (format) {
    case IMGFMT_BMP: case IMGFMT_PNG: case IMGFMT_JPEG: case IMGFMT_ILBM: return true;
    case IMGFMT_GIF: return false;
    default: return PluginSaverFlags(format, nullptr) & LVP_SAVER_TRUECOLOR;
    }
}

bool SaverTakesPalette(int format)
{
    switch (format) {
    case IMGFMT_BMP: case IMGFMT_PNG: case IMGFMT_GIF: case IMGFMT_ILBM: return true;
    case IMGFMT_JPEG: return false;
    default: return PluginSaverFlags(format, nullptr) & LVP_SAVER_PALETTE;
    }
}

// ============================================================================
// Dispatch
// ============================================================================

int SaveImageByFormat(int format, const uint32_t *pixels, int width, int height, const char *path,
                      const char *adapter, const void *userTags, int transparentPen, lvBitMapHandle *penPlane,
                      const uint32_t *palette, int depth, int hasAlpha, int quality)
{
    // The picture comes as packed ARGB, rows width * 4 bytes apart, or as pens with a palette and
    // depth. JPEG insists on the first and GIF on the second, so the conversion has to be done
    // before this call, as WriteImageFile does.
    if (!pixels && !penPlane) return ERR_WRONGUSAGE;
    switch (format) {
    case IMGFMT_BMP:
        return WriteBmpFile(path, adapter, userTags, pixels, width, height, penPlane, palette, depth, transparentPen);
    case IMGFMT_PNG:
        return WritePngImage(path, adapter, userTags, pixels, width, height, penPlane, palette, depth, transparentPen,
                             hasAlpha);
    case IMGFMT_ILBM:
        return WriteIlbmFile(path, adapter, userTags, pixels, width, height, penPlane, palette, depth, transparentPen);
    case IMGFMT_JPEG:
        if (!pixels) return ERR_WRONGUSAGE;
        return SaveJpegFile(userTags, adapter, path, pixels, width * 4, width, height, quality);
    case IMGFMT_GIF: {
        if (!penPlane) return ERR_WRONGUSAGE;
        lvGifWriter *writer = nullptr;
        if (int code = OpenGifWriter(path, adapter, userTags, width, height, &writer)) return code;
        int code = WriteGifFrame(writer, penPlane, 0, palette, depth, transparentPen, 0, 0);
        // The close is checked too: a full disk shows itself there as often as not. A frame
        // that failed is no file: the one it was to replace stays.
        if (code) FreeGifWriter(writer);
        else code = CloseGifWriter(writer);
        if (code) SetErrorStringArg(path);
        return code;
    }
    default: break;
    }
    lvPluginRecord *record = nullptr;
    uint32_t saverFlags = PluginSaverFlags(format, &record);
    if (!record || !record->SaveImage) return ERR_UNKNOWNIMGOUT;
    lvSaveImageCtrl ctrl;
    // The two branches below fill different fields, so the rest must start at 0: an ARGB picture
    // leaves paletteMode and palette unset, and flag bits are or'ed into an empty word.
    std::memset(&ctrl, 0, sizeof ctrl);
    uintptr_t token = 0;
    if (penPlane) {
        uint8_t *pens = nullptr;
        int rowBytes = 0;
        // ctrl.pixels points straight into the locked plane, so the lock has to last until
        // SaveImage has returned. Pens win here when both forms of the picture are given.
        token = GetPlanePixels(penPlane, &pens, &rowBytes, 0);
        if (!token) return ERR_LOCKBMAP;
        ctrl.pixels = pens, ctrl.bytesPerRow = rowBytes, ctrl.palette = palette;
        // Depth 4 announces 16 colours, depth 8 announces 256.
        ctrl.paletteMode = 1, ctrl.colorCount = 1 << depth;
        if (transparentPen != -1) ctrl.flags |= LVP_SAVECTRL_PEN, ctrl.transparentPen = transparentPen;
    } else {
        ctrl.pixels = pixels, ctrl.bytesPerRow = width * 4;
        if (hasAlpha && (saverFlags & LVP_SAVER_ALPHA)) ctrl.flags |= LVP_SAVECTRL_ALPHA;
    }
    ctrl.quality = quality, ctrl.width = width, ctrl.height = height, ctrl.formatId = format;
    ctrl.adapter = adapter, ctrl.userTags = userTags;
    int ok = record->SaveImage(path, &ctrl);
    if (token) ReleasePlanePixels(token);
    // A plug-in reports success as non-zero, the reverse of the error codes used here. The token
    // is still 0 for ARGB pixels, which took no lock.
    return ok ? 0 : ERR_SAVEIMAGE;
}

// ============================================================================
// Preparing the pixels
// ============================================================================

int MakeExactPaletteBitmap(lvBitMapHandle *rgb, lvBitMapHandle *mask, lvBitMapHandle *alpha, int width, int height,
                           int colours, int, lvBitMapHandle **penPlane, uint32_t *palette, int *transparentPen)
{
    *penPlane = nullptr;
    *transparentPen = -1;
    lvMemPtr<uint32_t> argb(ExtractArgbPixels(rgb, 0, 0, width, height, mask, alpha, nullptr, nullptr, -1, -1, 0));
    if (!argb) return ERR_MEM;
    // The caller's palette needs room for 256 entries of 4 bytes; those that get no colour stay 0.
    std::memset(palette, 0, 1024);
    size_t count = (size_t)width * height;
    bool transparent = false;
    // Transparency is looked for before any pen is given out, because it claims pen 0. Alpha 0x7F
    // counts as transparent and 0x80 as opaque; nothing in between survives in a palette picture.
    for (size_t i = 0; i < count && !transparent; i++) transparent = argb.get()[i] >> 24 < 0x80;
    int used = 0;
    // With colours = 4, a picture with transparent pixels has pens 1 to 3 left for its opaque
    // colours; one without them has pens 0 to 3.
    if (transparent) *transparentPen = 0, used = 1;
    lvBitMapHandle *plane = AllocChunkyBitmap(width, height, 1);
    if (!plane) return ERR_MEM;
    uint8_t *pens;
    int rowBytes;
    uintptr_t token = GetPlanePixels(plane, &pens, &rowBytes, 1);
    if (!token) {
        FreeBitmapHandle(plane);
        return ERR_LOCKBMAP;
    }
    // Colours by a small open-addressed table of 512 slots (at most 256 live).
    uint32_t keys[512];
    int16_t values[512];
    // A value of -1 marks an empty slot. The keys need no initial value, since a key is compared
    // only where the slot's value is not negative.
    std::fill_n(values, 512, (int16_t)-1);
    int code = 0;
    for (int y = 0; y < height && !code; y++)
        for (int x = 0; x < width; x++) {
            uint32_t c = argb.get()[(size_t)y * width + x];
            if (transparent && c >> 24 < 0x80) {
                pens[(size_t)y * rowBytes + x] = 0;
                continue;
            }
            c &= 0xFFFFFF;
            // The product wraps at 32 bits and the shift keeps its top 9 bits, a slot from 0 to
            // 511: colour 1 lands in slot 316, colour 2 in slot 120. A clash moves on to the next
            // slot, wrapping after 511. The search ends because colours is at most 256, which
            // leaves half of the slots empty.
            unsigned slot = (c * 2654435761u) >> 23;
            while (values[slot] >= 0 && keys[slot] != c) slot = (slot + 1) & 511;
            if (values[slot] < 0) {
                // A colour already in the table still gets its pen once the limit is reached; a
                // new one stops the work. The break leaves the row, and the outer loop's test of
                // code ends the rest.
                if (used >= colours) {
                    code = ERR_UNIMPLCMD;  // needs the quantiser
                    break;
                }
                keys[slot] = c, values[slot] = (int16_t)used;
                palette[used++] = c;
            }
            pens[(size_t)y * rowBytes + x] = (uint8_t)values[slot];
        }
    // The plane is unlocked before it is freed or handed over. On failure *penPlane keeps the null
    // set at the start; on success the plane belongs to the caller.
    ReleasePlanePixels(token);
    if (code) {
        FreeBitmapHandle(plane);
        *transparentPen = -1;
        return code;
    }
    *penPlane = plane;
    return 0;
}

// Shared by all saves. A replacement has to keep the contract WriteImageFile relies on: fill a
// palette of at most 256 entries and hand over a plane that WriteImageFile then frees.
static lvPaletteMaker paletteMaker = MakeExactPaletteBitmap;

void SetSaverPaletteMaker(lvPaletteMaker maker) { paletteMaker = maker ? maker : MakeExactPaletteBitmap; }
lvPaletteMaker GetSaverPaletteMaker(void) { return paletteMaker; }

// What ExtractArgbPixels reads a band of a saved picture from.
struct lvExtractedRows {
    // Borrowed, not owned: WriteImageFile builds this on its stack, and it holds good only while
    // the row writer it is passed to runs.
    lvBitMapHandle *rgb, *mask, *alpha, *penPlane;
    const uint32_t *palette;
    int transparentPen;
    int64_t fillColour;
    int width;
};

static int ExtractRows(void *context, int first, int count, uint32_t *out)
{
    const lvExtractedRows *e = (const lvExtractedRows *)context;
    // The band starts at row first and spans the full width. The extraction answers non-zero for
    // success and the row callback 0, hence the swap.
    return ExtractArgbPixelsInto(e->rgb, 0, first, e->width, count, e->mask, e->alpha, e->penPlane, e->palette,
                                 e->transparentPen, e->fillColour, 0, out)
               ? 0
               : ERR_MEM;
}

int WriteImageFile(int format, lvBitMapHandle *rgb, int width, int height, const char *path, const char *adapter,
                   const void *userTags, lvBitMapHandle *mask, int64_t fillColour, lvBitMapHandle *alpha,
                   lvBitMapHandle *penPlane, const uint32_t *palette, int depth, int transparentPen, int quality,
                   int dither, int adapterHeld)
{
    if (!ImagePixelsFit(width, height)) return ERR_MEM;
    lvMemPtr<uint32_t> readBack;
    int readBackAlpha = 0;
    // With adapterHeld set, the pixels of rgb are first read into a buffer that readBack owns and
    // frees on return. readBackAlpha later tells the writers whether that copy carries opacity.
    if (rgb && adapterHeld) {
        uint32_t *buffer = nullptr;
        if (int code = ReadBitmapPixels(rgb, 0, 0, width, height, &readBackAlpha, &buffer)) return code;
        readBack.reset(buffer);
    }
    // Everything made here is freed on the way out, whatever the result.
    struct Temporaries {
        lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
        ~Temporaries()
        {
            FreeBitmapHandle(rgb), FreeBitmapHandle(mask), FreeBitmapHandle(alpha), FreeBitmapHandle(pens);
        }
    } temp;
    lvMemPtr<uint32_t> argb;
    bool takesTrue = SaverTakesTrueColor(format), takesPalette = SaverTakesPalette(format);
    // Flattens the picture into argb, which stays alive until the function returns. Called with
    // null bitmaps, it works from the captured penPlane and palette instead.
    auto extract = [&](lvBitMapHandle *r, lvBitMapHandle *m, lvBitMapHandle *a) -> int {
        argb.reset(ExtractArgbPixels(r, 0, 0, width, height, m, a, penPlane, palette, transparentPen, fillColour, 0));
        return argb ? 0 : ERR_MEM;
    };
    if (rgb && !takesTrue) {
        lvBitMapHandle *source = rgb, *sourceMask = mask, *sourceAlpha = alpha;
        if (adapterHeld) {
            // The palette maker takes bitmaps, not raw pixels, so the copy is turned back into
            // one. The mask and alpha made with it take the place of the caller's.
            if (int code = BitmapFromArgb(readBack.get(), -1, width, height, width, 0,
                                          readBackAlpha ? ARGBF_ALPHACHANNEL : 0, nullptr, &temp.rgb, &temp.mask,
                                          &temp.alpha))
                return code;
            source = temp.rgb, sourceMask = temp.mask, sourceAlpha = temp.alpha;
        }
        uint32_t made[256];
        int pen = -1;
        // Depth 4 allows 16 colours. A depth out of range is pulled in, 0 giving 2 colours and 12
        // giving 256, so the count cannot exceed the room in made.
        int colours = 1 << std::clamp(depth, 1, 8);
        if (int code = paletteMaker(source, sourceMask, sourceAlpha, width, height, colours, dither, &temp.pens, made,
                                    &pen))
            return code;
        return SaveImageByFormat(format, nullptr, width, height, path, adapter, userTags, pen, temp.pens, made, depth,
                                 0, quality);
    }
    if (rgb) {
        // The copy goes to the writer as it is; mask, alpha and fillColour play no part on this
        // path.
        if (adapterHeld && !penPlane)
            return SaveImageByFormat(format, readBack.get(), width, height, path, adapter, userTags, -1, nullptr,
                                     nullptr, depth, readBackAlpha, quality);
        if (adapterHeld && penPlane && takesPalette)
            return SaveImageByFormat(format, nullptr, width, height, path, adapter, userTags, transparentPen, penPlane,
                                     palette, depth, 0, quality);
        // A picture with adapterHeld set does not get this far for these two formats: both take
        // palettes as well as true colour, so one of the two cases above has returned.
        if (format == IMGFMT_BMP || format == IMGFMT_PNG) {
            // These writers take the picture a band at a time: a snapshot of a display
            // then needs no copy of it whole.
            lvExtractedRows source = {rgb, mask, alpha, penPlane, palette, transparentPen, fillColour, width};
            lvArgbRows rows = {ExtractRows, &source};
            return format == IMGFMT_BMP ? WriteBmpRows(path, adapter, userTags, &rows, width, height)
                                        : WritePngRows(path, adapter, userTags, &rows, width, height, alpha != nullptr);
        }
        if (int code = extract(rgb, mask, alpha)) return code;
        return SaveImageByFormat(format, argb.get(), width, height, path, adapter, userTags, -1, nullptr, nullptr,
                                 depth, alpha != nullptr, quality);
    }
    if (!penPlane) return ERR_WRONGUSAGE;
    if (takesPalette)
        return SaveImageByFormat(format, nullptr, width, height, path, adapter, userTags, transparentPen, penPlane,
                                 palette, depth, 0, quality);
    // Pens for a saver that takes none, JPEG for example, are turned into ARGB through the palette
    // first.
    if (int code = extract(nullptr, nullptr, nullptr)) return code;
    return SaveImageByFormat(format, argb.get(), width, height, path, adapter, userTags, -1, nullptr, nullptr, depth,
                             0, quality);
}

// ============================================================================
// Options
// ============================================================================

int ParseSaveImageOptions(lvState *L, int index, int *format, int64_t *fillColour, int *quality, int *depth,
                          int *dither, char *adapter, lvUserTag **userTags)
{
    // Options count only as the last argument; otherwise the caller's presets stand. A plain
    // number in that place is the quality, and returns before the depth check at the end.
    if (GetStackTop(L) != index) return 0;
    int type = GetValueType(L, index);
    if (type == LV_TNUMBER) {
        *quality = CheckIntArg(L, index);
        return 0;
    }
    if (type != LV_TTABLE) return 0;
    GetFieldInt(L, index, "format", format);
    int64_t fill;
    // Any negative value folds to -1. Others keep their low 32 bits, so 0x1FF0000FF becomes
    // 0xFF0000FF and cannot be mistaken for -1.
    if (GetFieldWhole(L, index, "fillcolor", &fill)) *fillColour = fill < 0 ? -1 : (int64_t)(uint32_t)(uint64_t)fill;
    GetFieldInt(L, index, "quality", quality);
    GetFieldInt(L, index, "dither", dither);
    GetFieldInt(L, index, "depth", depth);
    int colours;
    // Read after depth, so colors wins when a table gives both.
    if (GetFieldInt(L, index, "colors", &colours)) *depth = BitsForColorCount(colours);
    if (adapter) GetFieldStringBuf(L, index, "adapter", adapter, 256);
    if (userTags)
        if (int code = ReadUserTags(L, index, nullptr, nullptr, userTags)) return code;
    // The tags have been read by now, so a bad depth frees them and clears the pointer, leaving
    // the caller nothing to release.
    if (*depth < 1 || *depth > 8) {
        if (userTags) {
            FreeUserTags(*userTags, 0);
            *userTags = nullptr;
        }
        return ERR_DEPTHRANGE;
    }
    return 0;
}

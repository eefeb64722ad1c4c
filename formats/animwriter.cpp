// animwriter.cpp - the anim writer: the first frame opens the format's writer; frames are
// turned into what the format takes and handed over with their delay.
#include "formats/lvanimwriter.h"
#include "formats/lvgif.h"
#include "formats/lviffanim.h"
#include "formats/lvsavers.h"
#include "formats/formats_internal.h"
#include "raster/lvbitmap.h"
#include "raster/lvimage.h"
#include "runtime/lists.h"
#include "runtime/lvplugin.h"
#include "runtime/plugin.h"
#include <cstdio>
#include <cstring>

// Writes an animation frame by frame in GIF, MJPEG AVI, IFF or a plug-in's format. BeginAnimWriter
// only stores the settings; the first AppendAnimFrame opens the format's writer, since a plug-in's
// stream needs to know whether frames have palettes. Each frame is then turned into pens with a
// palette or into ARGB pixels, as the format requires. The first write failure is kept and blocks
// later frames. FinishAnimWriter or AbandonAnimWriter must end every writer, and both delete it.
struct lvAnimWriter {
    void *writer = nullptr;  // lvGifWriter, lvAviWriter, lvIffAnimWriter or the plug-in's stream
    char path[1024] = {};
    char adapter[256] = {};
    int format = 0, saverIndex = 0;
    int width = 0, height = 0, quality = 0, fps = 0;
    // Set when a plug-in's stream is opened and valid for all its frames; the inbuilt formats do
    // not use it.
    int paletteFrames = 0;
    // Null for the inbuilt formats.
    lvPluginRecord *saver = nullptr;
    lvUserTag *userTags = nullptr;
    int frames = 0;
    lvAviLimits limits;
    int firstError = 0;
};

// Creates no output file yet, so a bad path shows up with the first frame and not here.
int BeginAnimWriter(const char *path, const char *adapter, const lvUserTag *userTags, int format, int width,
                    int height, int quality, int fps, lvAnimWriter **out, const lvAviLimits *limits)
{
    *out = nullptr;
    lvPluginRecord *saver = nullptr;
    int index = 0;
    // Numbers outside the inbuilt range belong to plug-ins, which must be able to save anims.
    if (format > ANMFMT_IFF || format < 0) {
        saver = FindSaverPlugin(format, PLUGINCAPS_SAVEANIM, &index);
        if (!saver) return ERR_UNKNOWNANMOUT;
    }
    lvAnimWriter *w = new (std::nothrow) lvAnimWriter;
    if (!w) return ERR_MEM;
    int failed = 0;
    // The writer outlives this call, so it keeps its own copy of the tags. Failure is reported
    // through the flag, not through the returned pointer.
    w->userTags = CopyUserTags(userTags, &failed);
    if (failed) {
        delete w;
        return ERR_MEM;
    }
    // Null is stored as an empty string; OpenFormatWriter turns an empty adapter back into null.
    std::snprintf(w->path, sizeof w->path, "%s", path ? path : "");
    std::snprintf(w->adapter, sizeof w->adapter, "%s", adapter ? adapter : "");
    w->format = format, w->saver = saver, w->saverIndex = index;
    w->width = width, w->height = height, w->quality = quality, w->fps = fps;
    if (limits) w->limits = *limits;
    *out = w;
    return 0;
}

// Valid for plug-in formats only, because saver is null for the others.
static uint32_t SaverFlags(const lvAnimWriter *w) { return w->saver->animSavers[w->saverIndex].flags; }

static int OpenFormatWriter(lvAnimWriter *w, bool paletteFrame)
{
    const char *adapter = w->adapter[0] ? w->adapter : nullptr;
    switch (w->format) {
    case ANMFMT_GIF:
        return OpenGifWriter(w->path, adapter, w->userTags, w->width, w->height, (lvGifWriter **)&w->writer);
    case ANMFMT_MJPEG: {
        // The AVI writer also gets the bare file name: "out/clip.avi" gives "clip.avi", and a path
        // without a slash is used whole.
        const char *name = std::strrchr(w->path, '/');
        return OpenAviWriter(w->path, adapter, w->userTags, w->fps, w->width, w->height, w->quality,
                             name ? name + 1 : w->path, (lvAviWriter **)&w->writer, &w->limits);
    }
    case ANMFMT_IFF:
        return OpenIffAnimWriter(w->path, adapter, w->userTags, w->width, w->height, (lvIffAnimWriter **)&w->writer);
    }
    uint32_t flags = SaverFlags(w);
    // A saver that takes both forms follows the first frame: palette input gives a palette stream,
    // RGB input a true colour one. A saver without true colour always gets palettes.
    w->paletteFrames = (paletteFrame && (flags & LVP_SAVER_PALETTE)) || !(flags & LVP_SAVER_TRUECOLOR);
    if (w->saver->BeginAnimStreamExt) {
        // At most three of the four entries are filled, so a zeroed one remains at the end of the
        // list.
        lvPluginTag tags[4] = {};
        int n = 0;
        tags[n++] = {LVP_ANIMSTREAM_FORMAT, (intptr_t)w->format};
        if (adapter) tags[n++] = {LVP_ANIMSTREAM_ADAPTER, (intptr_t)adapter};
        if (w->userTags) tags[n++] = {LVP_ANIMSTREAM_USERTAGS, (intptr_t)w->userTags};
        w->writer = ((lvBeginAnimStreamExtFunction)w->saver->BeginAnimStreamExt)(
            w->path, w->width, w->height, w->paletteFrames, w->quality, w->fps, tags);
    } else if (w->saver->BeginAnimStream) {
        w->writer = ((lvBeginAnimStreamFunction)w->saver->BeginAnimStream)(w->path, w->width, w->height,
                                                                          w->paletteFrames, w->quality, w->fps);
    }
    return w->writer ? 0 : ERR_SAVEANIM;
}

// Takes either an RGB bitmap, with optional mask or alpha, or a palette bitmap with its own
// colours. Returns 0 once the frame is written, or an error code.
int AppendAnimFrame(lvAnimWriter *w, lvBitMapHandle *rgb, lvBitMapHandle *mask, lvBitMapHandle *alpha,
                    lvBitMapHandle *paletteBitmap, const uint32_t *palette, int paletteDepth, int depth,
                    int transparentPen, int delay, int dither, int64_t fillColour, int optimise)
{
    if (!rgb && !paletteBitmap) return ERR_WRONGUSAGE;
    if (w->firstError) return w->firstError;
    bool paletteFrame = paletteBitmap != nullptr;
    // A failure to open is returned but not stored in firstError.
    if (!w->writer)
        if (int code = OpenFormatWriter(w, paletteFrame)) return code;
    if (paletteFrame) depth = paletteDepth;
    else transparentPen = -1;
    // Decides the form for this frame. MJPEG always takes ARGB, because it has no saver record.
    bool palettes = w->format == ANMFMT_GIF || w->format == ANMFMT_IFF || (w->saver && w->paletteFrames);

    // Temporaries of this frame, freed whatever happens.
    struct Frame {
        // Holds pens made here from RGB. It stays null for a caller's palette bitmap, which
        // therefore is not freed.
        lvBitMapHandle *pens = nullptr;
        uint32_t palette[256] = {};
        lvMemPtr<uint32_t> argb;
        ~Frame() { FreeBitmapHandle(pens); }
    } f;
    lvBitMapHandle *pens = paletteBitmap;
    const uint32_t *colours = palette;
    int pen = transparentPen;
    if (palettes && !paletteFrame) {
        if (depth < 1 || depth > 8) return ERR_WRONGUSAGE;
        // An optimised GIF frame keeps one pen free: depth 8 leaves 255 colours for the picture.
        // With a mask or alpha no pen is set aside and optimising is switched off.
        bool roomForKey = w->format == ANMFMT_GIF && optimise && !mask && !alpha;
        if (!roomForKey) optimise = 0;
        int count = (1 << depth) - (roomForKey ? 1 : 0);
        if (int code = GetSaverPaletteMaker()(rgb, mask, alpha, w->width, w->height, count < 1 ? 1 : count, dither,
                                              &f.pens, f.palette, &pen))
            return code;
        pens = f.pens, colours = f.palette;
    } else if (paletteFrame) {
        // No pen was kept free in a palette that the caller made, so such frames are written
        // without optimising.
        optimise = 0;
    }
    bool hasAlpha = false;
    if (!palettes) {
        // Also converts palette bitmaps for writers that take true colour, using the caller's
        // palette and transparent pen.
        f.argb.reset(ExtractArgbPixels(rgb, 0, 0, w->width, w->height, mask, alpha, paletteBitmap, palette,
                                       transparentPen, fillColour, 0));
        if (!f.argb) return ERR_MEM;
        hasAlpha = mask || alpha || transparentPen >= 0;
    }

    int code = 0;
    switch (w->format) {
    case ANMFMT_GIF:
        code = WriteGifFrame((lvGifWriter *)w->writer, pens, delay, colours, depth, pen, optimise, 1);
        break;
    case ANMFMT_MJPEG:
        code = WriteAviFrame((lvAviWriter *)w->writer, f.argb.get(), w->width, w->height);
        break;
    case ANMFMT_IFF:
        code = WriteIffAnimFrame((lvIffAnimWriter *)w->writer, pens, delay, colours, depth, pen);
        break;
    default: {
        // Returning here skips firstError, so the caller can go on with a frame that has no alpha.
        if (hasAlpha && !(SaverFlags(w) & LVP_SAVER_ALPHA)) return ERR_SAVERALPHA;
        lvAnimFrameWriteCtrl ctrl = {};
        uintptr_t token = 0;
        if (palettes) {
            uint8_t *bytes = nullptr;
            int rowBytes = 0;
            // The token holds the pixel plane until ReleasePlanePixels, so no path between the two
            // may return.
            token = GetPlanePixels(pens, &bytes, &rowBytes, 0);
            if (!token) return ERR_LOCKBMAP;
            ctrl.pixels = bytes, ctrl.bytesPerRow = rowBytes, ctrl.palette = colours;
            ctrl.colourCount = 1 << depth;
            // Pen 0 is a valid transparent pen, so the flag and not the value tells the plug-in
            // that there is one.
            if (pen != -1) ctrl.transparentPen = pen, ctrl.flags |= LVP_ANIMFRAME_PEN;
        } else {
            ctrl.pixels = f.argb.get(), ctrl.bytesPerRow = w->width * 4;
            if (hasAlpha) ctrl.flags |= LVP_ANIMFRAME_ALPHA;
        }
        ctrl.delay = delay;
        ctrl.formatWord = w->format;
        // A plug-in without WriteAnimFrame counts as a failed write.
        int written = w->saver->WriteAnimFrame ? ((lvWriteAnimFrameFunction)w->saver->WriteAnimFrame)(w->writer, &ctrl)
                                               : 0;
        if (token) ReleasePlanePixels(token);
        code = written ? 0 : ERR_SAVEANIM;
    }
    }
    if (code) {
        // A writer that failed to write keeps its file incomplete: later frames and the
        // finish report the same failure. Usage errors leave it usable.
        if (code != ERR_WRONGUSAGE && code != ERR_SAVERALPHA) w->firstError = code;
        return code;
    }
    w->frames++;
    return 0;
}

// Ends the writer: completes the format's file, or gives it up (complete false), which
// leaves a file it was to replace as it was. A plug-in's stream is finished either way:
// its file is the plug-in's.
static int EndAnimWriter(lvAnimWriter *w, bool complete)
{
    int code = 0;
    // When no frame ever opened a writer there is nothing to complete, and the result is 0.
    if (w->writer) {
        switch (w->format) {
        case ANMFMT_GIF:
            if (complete) code = CloseGifWriter((lvGifWriter *)w->writer);
            else FreeGifWriter((lvGifWriter *)w->writer);
            break;
        case ANMFMT_MJPEG:
            if (complete) code = FinishAviWriter((lvAviWriter *)w->writer);
            else FreeAviWriter((lvAviWriter *)w->writer);
            break;
        case ANMFMT_IFF:
            if (complete) code = FinishIffAnimWriter((lvIffAnimWriter *)w->writer);
            else FreeIffAnimWriter((lvIffAnimWriter *)w->writer);
            break;
        default:
            if (w->saver->FinishAnimStream && !((lvFinishAnimStreamFunction)w->saver->FinishAnimStream)(w->writer))
                code = ERR_SAVEANIM;
        }
    }
    // The tags go last because the format's writer was opened with this pointer.
    FreeUserTags(w->userTags, 0);
    delete w;
    return code;
}

int FinishAnimWriter(lvAnimWriter *w)
{
    // A writer that failed to write has an incomplete file: it does not replace anything.
    int failed = w->firstError;
    // This deletes w, which is why firstError was copied before. An earlier write failure takes
    // precedence over the result of closing.
    int code = EndAnimWriter(w, !failed);
    return failed ? failed : code;
}

// Ends the writer without completing an inbuilt format's file and drops any error.
void AbandonAnimWriter(lvAnimWriter *w) { EndAnimWriter(w, false); }

int GetAnimWriterFrameCount(const lvAnimWriter *w) { return w->frames; }

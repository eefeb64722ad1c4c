// animhandle.cpp - anim handles and the anim loader chain.
#include "formats/lvanim.h"
#include "formats/lvavi.h"
#include "formats/lvgif.h"
#include "formats/lviffanim.h"
#include "formats/lvnative.h"
#include "formats/formats_internal.h"
#include "runtime/lvplugin.h"
#include <cstring>

// Opens an animation with whichever loader accepts it and serves its frames, delays and format
// name through one handle type. OpenAnimHandle walks a loader list, and the loader that succeeds
// leaves its decoder and kind in the handle; later calls switch on kind to cast the untyped
// decoder back. Handles are reference counted, and the last release closes the decoder. Frames
// from FetchAnimFrame go back through FreeAnimFrame, because a plug-in's buffers belong to the
// plug-in and the others to FreeMemory. A vector plug-in's frame also comes with an image source
// that can render it again.
static const int kAnimLoaderKind = 1;  // the anim entry of the default loader lists
// Counts decoders closed through CloseDecoder. Those that OpenNative and OpenPlugin close
// themselves after refusing a file are not included.
static int64_t DecoderCloses;

int64_t GetAnimDecoderCloseCount(void) { return DecoderCloses; }

// Does nothing when no decoder is set, and clears the pointer afterwards, so a second call neither
// closes nor counts again.
static void CloseDecoder(lvAnimHandle *h)
{
    if (!h->decoder) return;
    switch (h->kind) {
    case LV_ANIM_GIF:
        CloseGifReader((lvGifReader *)h->decoder);
        break;
    case LV_ANIM_AVI:
        CloseAviReader((lvAviReader *)h->decoder);
        break;
    case LV_ANIM_IFF:
        CloseIffAnimReader((lvIffAnimReader *)h->decoder);
        break;
    case LV_ANIM_NATIVE:
        CloseNativeAnim((lvNativeAnim *)h->decoder);
        break;
    case LV_ANIM_PLUGIN:
        if (h->plugin && h->plugin->CloseAnim) ((lvCloseAnimFunction)h->plugin->CloseAnim)(h->decoder);
        break;
    }
    h->decoder = nullptr;
    DecoderCloses++;
    // OpenInbuilt stores the file here for GIF, whose reader is opened with LV_GIF_KEEPFILE. It is
    // closed after the reader that reads from it.
    if (h->file) CloseVFile(h->file), h->file = nullptr;
}

// The inbuilt readers, by the file's first bytes. Streams without random seeking are
// left to other loaders: every reader here seeks back and forth.
static bool OpenInbuilt(lvAnimHandle *h, const char *path, const char *adapter, const void *userTags,
                        int deinterlace, int *frames)
{
    lvVFile *file = OpenVFile(path, LV_VF_READ | LV_VF_ADAPTERS, adapter, userTags);
    if (!file) return false;
    uint8_t head[12];
    // A file shorter than 12 bytes is refused here too. The seek goes back to the start so that
    // the chosen reader sees the whole file.
    if ((GetVFileStreamFlags(file) & LV_STREAM_UNSEEKABLE) || ReadVFile(file, head, 12) != 12 ||
        SeekVFile(file, 0, 1) < 0) {
        CloseVFile(file);
        return false;
    }
    int w = 0, ht = 0;
    // Bytes 4 to 7 hold the container's size and are skipped; the form type at byte 8 tells an
    // anim from other FORM files.
    if (!std::memcmp(head, "FORM", 4) && !std::memcmp(head + 8, "ANIM", 4)) {
        h->decoder = OpenIffAnimReader(file, deinterlace, h->paletteMode, h->transparency, &w, &ht, frames);
        h->kind = LV_ANIM_IFF;
    } else if (!std::memcmp(head, "GIF87", 5) || !std::memcmp(head, "GIF89", 5)) {
        uint32_t flags = LV_GIF_KEEPFILE | (h->paletteMode ? LV_IMGLOAD_PALETTE | LV_IMGLOAD_COPYPALETTE : 0) |
                         (h->transparency ? LV_IMGLOAD_TRANSPEN : 0);
        int depth;
        h->decoder = OpenGifReader(file, flags, &w, &ht, &depth, frames);
        h->kind = LV_ANIM_GIF;
        // The GIF reader leaves the file to its caller, so success hands it to the handle and
        // failure closes it here. The AVI reader takes the file over even when it fails, so that
        // branch must not close it.
        if (h->decoder) h->file = file;
        else CloseVFile(file);
    } else if (!std::memcmp(head, "RIFF", 4) && !std::memcmp(head + 8, "AVI ", 4)) {
        h->decoder = OpenAviReader(file, &w, &ht, frames);
        h->kind = LV_ANIM_AVI;
    } else {
        CloseVFile(file);
        return false;
    }
    h->width = w, h->height = ht;
    return h->decoder != nullptr;
}

// The file is closed as soon as the native anim is open, so the decoder must not depend on it
// afterwards.
static bool OpenNative(lvAnimHandle *h, const char *path, const char *adapter, const void *userTags, int *frames)
{
    lvVFile *file = OpenVFile(path, LV_VF_READ | LV_VF_ADAPTERS, adapter, userTags);
    if (!file) return false;
    int w, ht, alpha, count = 0;
    lvNativeAnim *anim = OpenNativeAnim(file, h->paletteMode, h->transparency, &w, &ht, &count, &alpha);
    CloseVFile(file);
    if (!anim) return false;
    // A single picture is not accepted as an anim here: a count of 1 closes it again and lets the
    // next loader in the list try the path.
    if (count <= 1) {
        CloseNativeAnim(anim);
        return false;
    }
    h->decoder = anim, h->kind = LV_ANIM_NATIVE, h->width = w, h->height = ht, *frames = count;
    return true;
}

// Writes to the handle only after the plug-in's answer has passed all checks, so a refusal leaves
// the handle as it was.
static bool OpenPlugin(lvAnimHandle *h, lvPluginRecord *plugin, const char *path, const char *adapter,
                       const void *userTags, int *frames, int *fourth)
{
    if (!plugin->OpenAnim || !plugin->LoadFrame) return false;
    // Zeroed, so a plug-in that does not fill in a size reports 0 by 0 and is refused below.
    lvAnimOpenCtrl ctrl = {};
    ctrl.adapter = adapter;
    ctrl.userTags = userTags;
    ctrl.flags = (h->transparency ? LVP_ANIMCTRL_TRANSPARENCY : 0) | (h->paletteMode ? LVP_ANIMCTRL_PALETTE : 0);
    void *handle = ((lvOpenAnimFunction)plugin->OpenAnim)(path, &ctrl);
    if (!handle) return false;
    // Frames larger than the pixel limit could not be copied by any caller.
    if (!ImagePixelsFit(ctrl.width, ctrl.height) || ctrl.width <= 0 || ctrl.height <= 0 || ctrl.frameCount < 0) {
        if (plugin->CloseAnim) ((lvCloseAnimFunction)plugin->CloseAnim)(handle);
        return false;
    }
    h->decoder = handle, h->kind = LV_ANIM_PLUGIN, h->plugin = plugin;
    // Type 1 marks a vector anim, which sends FetchAnimFrame through FetchVectorFrame.
    h->width = ctrl.width, h->height = ctrl.height, h->vector = ctrl.type == 1;
    *frames = ctrl.frameCount, *fourth = ctrl.fourth;
    return true;
}

// Returns 0 with one reference held by the caller, or an error code with *out null. A null loader
// list means the default list. The results after out are optional and are written on success
// alone.
int OpenAnimHandle(const char *path, const char *loaderList, const char *adapter, const void *userTags,
                   int deinterlace, int paletteMode, int transparency, lvAnimHandle **out, int *width, int *height,
                   int *frameCount, int *fourth, int *vector, lvPluginRecord **plugin)
{
    *out = nullptr;
    // The block has to start zeroed: CloseDecoder tests file and FetchAnimFrame tests vector,
    // though most loaders set neither.
    lvAnimHandle *h = (lvAnimHandle *)AllocMemory(sizeof(lvAnimHandle), 1);
    if (!h) return ERR_MEM;
    h->paletteMode = paletteMode != 0, h->transparency = transparency != 0;
    char defaultList[256];
    if (!loaderList) {
        CopyDefaultLoader(defaultList, sizeof defaultList, kAnimLoaderKind);
        loaderList = defaultList[0] ? defaultList : nullptr;
    }
    lvAdapterScan scan;
    BeginAdapterScan(&scan, loaderList, PLUGINCAPS_ANIM, 0);
    // Only a caller's own empty list gets here, since an empty default list was turned into null
    // above.
    if (loaderList && !loaderList[0]) scan.cursor = nullptr;
    int frames = 0, four = 0;
    bool opened = false;
    // The first loader that succeeds ends the scan, so the order of the list decides who gets a
    // file that several could read.
    for (int kind; !opened && (kind = NextAdapter(&scan)) != 0;) {
        if (kind == 1) opened = OpenInbuilt(h, path, adapter, userTags, deinterlace, &frames);
        else if (kind == 2) opened = OpenNative(h, path, adapter, userTags, &frames);
        else if (kind == 3)
            if (lvPluginRecord *record = FindAdapterPluginRecord(scan.current))
                opened = OpenPlugin(h, record, path, adapter, userTags, &frames, &four);
        // Removes what a failed loader left behind. kind, width and height may still hold old
        // values, but each successful loader writes all three.
        if (!opened) h->decoder = nullptr, h->plugin = nullptr;
    }
    if (!opened) {
        FreeMemory(h);
        SetErrorStringArg(path);
        // Tells a file that no loader accepted (ERR_OPENANIM2) from one that is not there
        // (ERR_READFILE).
        return VFileExists(path, adapter, userTags) ? ERR_OPENANIM2 : ERR_READFILE;
    }
    h->refCount = 1;
    *out = h;
    if (width) *width = h->width;
    if (height) *height = h->height;
    if (frameCount) *frameCount = frames;
    if (fourth) *fourth = four;
    if (vector) *vector = h->vector;
    if (plugin) *plugin = h->plugin;
    return 0;
}

// Each call needs its own ReleaseAnimHandle. The handle must not be null.
void RetainAnimHandle(lvAnimHandle *h) { h->refCount++; }

void ReleaseAnimHandle(lvAnimHandle *h)
{
    // With a count of 2 this lowers it to 1 and returns; with 1 it reaches 0 and the handle is
    // torn down. Null is accepted.
    if (!h || h->refCount <= 0 || --h->refCount > 0) return;
    CloseDecoder(h);
    FreeMemory(h);
}

// A vector anim's frame: the plug-in's frame handle behind an image source of kind 3, so
// that it can be rendered again at other sizes.
struct lvVectorFrame {
    // Kept beside the frame because the image source's callbacks receive this struct and nothing
    // else.
    lvPluginRecord *plugin;
    void *frame;
};
// Renders the frame again on the image source's request; ctrl must point to an lvAnimFrameCtrl.
static uint32_t *VectorFramePixels(void *handle, void *ctrl)
{
    auto *f = (lvVectorFrame *)handle;
    return (uint32_t *)((lvGetFrameFunction)f->plugin->GetFrame)(f->frame, (lvAnimFrameCtrl *)ctrl);
}
// TransformFrame needs no test here: FetchVectorFrame refuses plug-ins that lack it or GetFrame
// before any such frame is made.
static int VectorFrameTransform(void *handle, const lvImageMatrix *matrix, int width, int height)
{
    auto *f = (lvVectorFrame *)handle;
    return ((lvTransformFrameFunction)f->plugin->TransformFrame)(f->frame, matrix, width, height);
}
// Releases the plug-in's frame before the wrapper that holds its pointer. It serves as the image
// source's free callback and cleans up when no source could be made.
static void VectorFrameFree(void *handle)
{
    auto *f = (lvVectorFrame *)handle;
    if (f->plugin->FreeVectorFrame) ((lvFreeVectorFrameFunction)f->plugin->FreeVectorFrame)(f->frame);
    FreeMemory(f);
}

// Loads the plug-in's frame, wraps it in an image source and then renders its pixels once. The
// source goes to the caller through vectorSource, which is therefore required; on failure it stays
// null and everything made so far is released.
static void *FetchVectorFrame(lvAnimHandle *h, int frame, void *target, int *depth, int *transparentPen,
                              void **vectorSource)
{
    lvPluginRecord *p = h->plugin;
    if (!vectorSource || !p->GetFrame || !p->TransformFrame) return nullptr;
    lvAnimFrameCtrl ctrl = {};
    ctrl.transparentPen = -1;
    ctrl.target = target;
    ctrl.flags = h->transparency ? LVP_ANIMCTRL_TRANSPARENCY : 0;
    void *handle = ((lvLoadFrameFunction)p->LoadFrame)(h->decoder, frame, &ctrl);
    if (!handle) return nullptr;
    auto *f = (lvVectorFrame *)AllocMemory(sizeof(lvVectorFrame), 1);
    if (!f) {
        if (p->FreeVectorFrame) ((lvFreeVectorFrameFunction)p->FreeVectorFrame)(handle);
        return nullptr;
    }
    f->plugin = p, f->frame = handle;
    // From here the source owns f, so later failures release the source instead of calling
    // VectorFrameFree directly.
    lvImageSource *source = NewImageSource(LV_IMGSRC_ANIM, f, VectorFramePixels, VectorFrameFree,
                                           VectorFrameTransform, nullptr, nullptr, h->width, h->height, nullptr,
                                           nullptr, 0);
    if (!source) {
        VectorFrameFree(f);
        return nullptr;
    }
    // A fresh control block, so that depth, pen and alpha come from the rendering and not from
    // LoadFrame. A depth of 0 is then reported as 32.
    lvAnimFrameCtrl pixelsCtrl = {};
    pixelsCtrl.transparentPen = -1;
    pixelsCtrl.target = target;
    pixelsCtrl.flags = ctrl.flags;
    void *pixels = ((lvGetFrameFunction)p->GetFrame)(handle, &pixelsCtrl);
    if (!pixels) {
        ReleaseImageSource(source);
        return nullptr;
    }
    *depth = pixelsCtrl.depth ? pixelsCtrl.depth : 32;
    *transparentPen = pixelsCtrl.hasAlpha ? -2 : pixelsCtrl.transparentPen;
    *vectorSource = source;
    return pixels;
}

// Returns the frame's pixels or null. For plug-in frames, transparentPen becomes -2 when the
// pixels carry alpha; otherwise it is the pen, with -1 for none.
void *FetchAnimFrame(lvAnimHandle *h, int frame, void *target, uint32_t **palette, int *depth, int *transparentPen,
                     void **vectorSource)
{
    if (palette) *palette = nullptr;
    *depth = 0, *transparentPen = -1;
    if (vectorSource) *vectorSource = nullptr;
    // Receives the palette when the caller wants none, so the decoders can store one without a
    // test and it is freed at the end.
    uint32_t *copy = nullptr;
    uint32_t **pal = palette ? palette : &copy;
    void *pixels = nullptr;
    switch (h->kind) {
    case LV_ANIM_GIF:
        pixels = ReadGifFrame((lvGifReader *)h->decoder, frame, pal, depth, transparentPen);
        break;
    case LV_ANIM_AVI:
        pixels = DecodeAviFrame((lvAviReader *)h->decoder, frame);
        *depth = 24;
        break;
    case LV_ANIM_IFF:
        pixels = GetIffAnimFrame((lvIffAnimReader *)h->decoder, frame, pal, depth, transparentPen);
        break;
    case LV_ANIM_NATIVE:
        pixels = LoadNativeAnimFrame((lvNativeAnim *)h->decoder, frame, pal, depth, transparentPen);
        break;
    case LV_ANIM_PLUGIN: {
        if (h->vector) return FetchVectorFrame(h, frame, target, depth, transparentPen, vectorSource);
        lvAnimFrameCtrl ctrl = {};
        ctrl.transparentPen = -1;
        ctrl.target = target;
        ctrl.flags = (h->transparency ? LVP_ANIMCTRL_TRANSPARENCY : 0) | (h->paletteMode ? LVP_ANIMCTRL_PALETTE : 0);
        pixels = ((lvLoadFrameFunction)h->plugin->LoadFrame)(h->decoder, frame, &ctrl);
        if (!pixels) return nullptr;
        if (h->paletteMode) {
            // The plug-in keeps its own palette, so the caller gets a copy of 256 entries of 4
            // bytes, 1024 in all. A palette anim that delivers none counts as failed, and its
            // frame is given back.
            uint32_t *p = ctrl.palette ? (uint32_t *)AllocMemory(1024, 0) : nullptr;
            if (!p) {
                FreeAnimFrame(h, pixels);
                return nullptr;
            }
            std::memcpy(p, ctrl.palette, 1024);
            *pal = p;
        }
        *depth = ctrl.depth;
        *transparentPen = ctrl.hasAlpha ? -2 : ctrl.transparentPen;
        break;
    }
    }
    FreeMemory(copy);
    return pixels;
}

// Decodes straight into the caller's rows. 0 means that this way is not available and
// FetchAnimFrame has to be used; for GIF, 1 is success and -1 a failed frame.
int FetchAnimFrameInto(lvAnimHandle *h, int frame, uint32_t *target, int rowPixels, int *depth, int *transparentPen)
{
    *depth = 0, *transparentPen = -1;
    // Palette frames do not fit 32-bit rows, and a row must hold the full width: 300 pixels per
    // row for a 320 wide anim returns 0.
    if (h->paletteMode || h->width < 1 || rowPixels < h->width) return 0;
    switch (h->kind) {
    case LV_ANIM_GIF:
        return ReadGifFrameInto((lvGifReader *)h->decoder, frame, target, rowPixels, depth, transparentPen) ? 1 : -1;
    case LV_ANIM_IFF:
        return GetIffAnimFrameInto((lvIffAnimReader *)h->decoder, frame, target, rowPixels, depth, transparentPen);
    default:
        return 0;
    }
}

void FreeAnimFrame(lvAnimHandle *h, void *buffer)
{
    if (!buffer) return;
    if (h->kind == LV_ANIM_PLUGIN) {
        // A vector anim's pixels are not passed to FreeFrame; its frame is released through the
        // image source.
        if (!h->vector && h->plugin->FreeFrame) ((lvFreeFrameFunction)h->plugin->FreeFrame)(h->decoder, buffer);
        return;
    }
    FreeMemory(buffer);
}

int GetAnimFrameDelay(lvAnimHandle *h, int frame)
{
    switch (h->kind) {
    case LV_ANIM_GIF:
        // GIF stores hundredths of a second, so a delay of 7 becomes 70 milliseconds.
        return GetGifFrameDelay((lvGifReader *)h->decoder, frame) * 10;
    case LV_ANIM_AVI:
        return 0;
    case LV_ANIM_IFF:
        return GetIffAnimDelay((lvIffAnimReader *)h->decoder, frame);
    case LV_ANIM_NATIVE:
        return GetNativeAnimDelay((lvNativeAnim *)h->decoder, frame);
    case LV_ANIM_PLUGIN:
        return h->plugin->GetFrameDelay ? ((lvGetFrameDelayFunction)h->plugin->GetFrameDelay)(h->decoder, frame) : 0;
    }
    return 0;
}

const char *GetAnimFormatName(lvAnimHandle *h)
{
    switch (h->kind) {
    case LV_ANIM_GIF:
        return "GIF ANIM";
    case LV_ANIM_AVI:
        return "AVI MJPEG";
    case LV_ANIM_IFF:
        return "IFF ANIM";
    case LV_ANIM_NATIVE:
        return GetNativeFormatName();
    case LV_ANIM_PLUGIN:
        if (h->plugin->GetAnimFormat)
            if (const char *name = ((lvGetAnimFormatFunction)h->plugin->GetAnimFormat)(h->decoder)) return name;
        return "Unknown";
    }
    return "Unknown";
}

// Opens the file completely and closes it again, so the answer matches what OpenAnimHandle accepts
// with the same list. Any failure to open gives 0.
int IsAnimFile(const char *path, const char *loaderList, const char *adapter, const void *userTags)
{
    lvAnimHandle *h = nullptr;
    int frames = 0;
    if (OpenAnimHandle(path, loaderList, adapter, userTags, 0, 0, 0, &h, nullptr, nullptr, &frames, nullptr, nullptr,
                       nullptr))
        return 0;
    // A GIF with one frame is a still picture. The frame count is not tested for the other kinds,
    // so a one-frame AVI still counts as an anim.
    int yes = !(h->kind == LV_ANIM_GIF && frames <= 1);
    ReleaseAnimHandle(h);
    return yes;
}

int IsIffAnimHandle(lvAnimHandle *h) { return h && h->kind == LV_ANIM_IFF; }

// lib_anim.cpp - the "anim" library: loading, opening, cutting, copying, scaling, freeing
// and saving anims, frames taken out as brushes, frames inserted and removed, anim streams
// (type 52) written frame by frame, and playback on the display.
//
// Depends on: layers/lvanim.h, images/ (brushes, output), raster/lvblit.h, ui/display.h.
// Limits: script thread only.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/lverrors.h"
#include "images/lvbgpic.h"
#include "images/lvbrush.h"
#include "images/lvimagecmd.h"
#include "images/lvoffscreen.h"
#include "layers/lvanim.h"
#include "layers/lvlayer.h"
#include "platform/lvplatform.h"
#include "raster/lvblit.h"
#include "raster/lvdrawhold.h"
#include "raster/lvimage.h"
#include "raster/lvinit.h"
#include "raster/lvlayertarget.h"
#include "raster/lvneighbours.h"
#include "raster/lvraster.h"
#include "raster/lvrect.h"
#include "raster/lvscale.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/libs_core.h"
#include "runtime/libtable.h"
#include "runtime/objectuse.h"
#include "runtime/startup.h"
#include "ui/display.h"
#include "ui/display_windows.h"
#include "ui/input.h"

namespace {

// Implements the script commands for anims: each handler reads its arguments from the script
// stack, works on records found by id, and returns 0 or 1 as a count of results or another number
// as an error code. Frame pictures reach brushes, savers and the screen as lvAnimFrameImages sets,
// whose owner has to be tracked through each step. Streams live in a list here from
// BeginAnimStream until they are finished, by command, by replacement or when the library closes.
// Playback is a record made by NewAnimPlayback, moved on one frame at a time by StepAnimPlayback
// and freed by FreeAnimPlayback, which also gives back its lock on the anim. The clock, the sleep
// and the async starter are replaceable hooks kept as shared state.
lvObjectHeader *streamList;
// Null selects PlatformClock; AnimClockNow makes that choice on each call, so the clock can be
// changed at any time.
int64_t (*animClock)(void);

// An identifier or Nil; a number in use is released first by the caller's release.
lvObjectId NewIdArg(lvState *L, int index)
{
    // Number 0 stands for "no number": a script passing 0 gets the same treatment as Nil, and
    // callers test id.number before releasing an older object.
    int isNil = 0;
    int number = GetIntArgOrNil(L, index, &isNil);
    return {isNil ? 0 : number, nullptr};
}

// Hands the pictures to a new brush. On success the set is emptied, so the brush owns them; if the
// record cannot be made the set is untouched and the caller still has to free it.
int NewBrushFromImages(lvState *L, lvObjectId *id, int width, int height, lvAnimFrameImages *i)
{
    lvBrush *b;
    int code = NewBrushRecord(id, 0, width, height, width, 0, nullptr, i->bitmap, i->chunky ? i->transparent : i->transparent,
                              i->mask, i->alpha, i->chunky, i->depth, i->chunky ? i->palette : nullptr, nullptr,
                              nullptr, 0, nullptr, &b);
    if (code) return code;
    // An RGB brush was given no palette above, so nothing else would free this one; a pen brush
    // has taken it over.
    if (!i->chunky) FreeMemory(i->palette);
    *i = {};
    // By now the set is empty, so a caller that frees it after an error from this call does not
    // free the brush's pictures.
    return FinishNewObject(L, *id);
}

// ---- Commands --------------------------------------------------------------------------------

int CmdLoadAnim(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    return LoadAnimObject(L, 4, 0, nullptr);
}

// Same path as LoadAnim but with flag 1, which PlayAnimDisk also passes to play from the file.
int CmdOpenAnim(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    return LoadAnimObject(L, 4, 1, nullptr);
}

// Cuts an anim out of one source picture. Size, count, row length and offset are read before an
// anim with the same number is released, so a wrong argument leaves the old one in place.
int CmdCreateAnim(lvState *L)
{
    CheckArgCount(L, 6, 8, 0, 0);
    lvAnimBuildRequest q = {};
    q.id = NewIdArg(L, 1);
    q.sourceId = GetObjectIdArg(L, 2);
    q.frameWidth = CheckRangedIntArg(L, 3), q.frameHeight = CheckRangedIntArg(L, 4);
    q.frameCount = CheckRangedIntArg(L, 5), q.perRow = CheckRangedIntArg(L, 6);
    q.x = HasArg(L, 7) ? CheckRangedIntArg(L, 7) : 0;
    q.y = HasArg(L, 8) ? CheckRangedIntArg(L, 8) : 0;
    // No transparent colour is asked for: -1 lies outside both the colours and the pens.
    q.sourceKind = 3, q.target = 4, q.mode = 7, q.transparent = -1;
    if (q.id.number)
        if (int code = ReleaseAnimRecord(L, q.id, 0)) return code;
    return BuildAnimFrames(L, &q);
}

// Copies an anim to a new id, releasing whatever holds that id first.
int CmdCopyAnim(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvObjectId source = GetObjectIdArg(L, 1), id = NewIdArg(L, 2);
    // Copying a numbered anim onto its own number would release the source before it is read, so
    // it is refused. A source named by handle is not compared by number.
    if (id.number && id.number == source.number && !source.handle) return ERR_WRONGUSAGE;
    if (id.number)
        if (int code = ReleaseAnimRecord(L, id, 0)) return code;
    lvAnim *a, *copy;
    // Looked up after the release, so the pointer is taken from the list as it now stands.
    if (int code = FindAnimById(L, source, &a, 0)) return code;
    if (int code = CopyAnimRecord(L, a, &id, &copy)) return code;
    return FinishNewObject(L, id);
}

// Serves both FreeAnim and CloseAnim, which differ in name alone.
int CmdFreeAnim(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return ReleaseAnimRecord(L, GetObjectIdArg(L, 1), 1);
}

// The anim a changing command names: not the current output, then found for a change.
int FindChangingAnim(lvState *L, int index, lvAnim **a)
{
    // Shared by the commands that replace frame pictures. SetAnimFrameDelay changes just a number
    // and looks its anim up without the output check.
    lvObjectId id = GetObjectIdArg(L, index);
    if (int code = CheckActiveAnim(id)) return code;
    return FindAnimById(L, id, a, ANIM_MODIFY);
}

// Gives an anim a new size. An anim in memory has its frames remade, first into a second array and
// then swapped in; a disk anim has no pictures to remake and just records the size and the smooth
// flag.
int CmdScaleAnim(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    lvAnim *a;
    if (int code = FindChangingAnim(L, 1, &a)) return code;
    int width, height;
    if (int code = ReadScaleSizeArgs(L, 2, a->width, a->height, &width, &height)) return code;
    int smooth = HasArg(L, 4) ? CheckRangedIntArg(L, 4) : 0;
    // An unchanged size ends the command here, so a different smooth flag alone is not stored.
    if (width == a->width && height == a->height) return 0;
    if (!a->disk) {
        // All frames are scaled first so a failure leaves the anim as it was.
        lvAnimFrame *scaled = NewAnimFrames(a->frameCount);
        if (!scaled) return ERR_MEM;
        for (int i = 0; i < a->frameCount; i++) {
            lvAnimFrameImages im;
            int code = GetAnimFrameImage(a, i, 0, 0, &im);
            // Starts as a copy of the old frame, which keeps its delay and other settings;
            // ClearAnimFrame then parts it from the old pictures. Palette and source are moved
            // over in the second loop, so freeing this array after a failure takes nothing from
            // the anim.
            lvAnimFrame &f = scaled[i];
            f = a->frames[i];
            ClearAnimFrame(&f);
            // A vector frame is drawn again by its source at the new size, not enlarged; one
            // keyed by a colour (which its source does not draw) is scaled as a picture.
            int drawn = code || !a->frames[i].source ? ERR_VECTORANIM
                                                     : RenderAnimFrameSource(a, i, width, height, &f.bitmap, &f.alpha);
            // ERR_VECTORANIM is used as a marker for "not drawn by a source". Any other answer, 0
            // or a real error, becomes the frame's result. With an earlier error the marker is set
            // too, but the scaling branch is skipped and the error is kept.
            if (drawn != ERR_VECTORANIM) code = drawn;
            else if (!code)
                code = ScaleImage(im.bitmap, im.mask, im.alpha, im.chunky, 0, 0, nullptr, nullptr, a->baseWidth,
                                  a->baseHeight, width, height, smooth, nullptr, &f.bitmap, &f.mask, &f.alpha,
                                  &f.chunky);
            if (code) {
                FreeAnimFrames(nullptr, scaled, a->frameCount);
                return code;
            }
        }
        // The second pass has no step that can fail, so the anim changes as a whole or not at all.
        for (int i = 0; i < a->frameCount; i++) {
            lvAnimFrame &f = scaled[i];
            // Palette and source belong to one frame at a time: they move to the new frame and are
            // nulled in the old one before its images are freed, or they would go with them.
            f.palette = a->frames[i].palette;
            f.source = a->frames[i].source;
            a->frames[i].palette = nullptr;
            a->frames[i].source = nullptr;
            FreeAnimFrameImages(&a->frames[i], a->handle);
            a->frames[i] = f;
        }
        // The frame structs have been copied into the anim, so just the array goes, not the
        // pictures it points to.
        FreeMemory(scaled);
        a->baseWidth = width, a->baseHeight = height;
        // Compared with the source's own size, not with the size before this call: a 100 by 50
        // source scaled to 200 by 100 sets the flag, and scaling back to 100 by 50 clears it.
        // DrawAnimFrameCore refuses such a scaled vector anim on layers.
        if (const lvImageSource *first = a->frames[0].source)
            a->scaled = width != first->width || height != first->height;
    }
    // For a disk anim this is the whole change: its base size stays, so it still differs from the
    // current one.
    a->width = width, a->height = height, a->smooth = smooth;
    return 0;
}

// The open file of LoadAnimFrame and IsAnim, with the load options.
struct FrameFileOptions {
    int loadAlpha = 0, loadTransparency = 0, loadPalette = 0, deinterlace = 0;
    // Holds an RGB colour or a pen number, with -1 for none; hasTransparency and hasPen tell which
    // table key it came from.
    int64_t transparent = -1;
    int hasTransparency = 0, hasPen = 0;
    // Empty means not given; the commands then pass null to the loader.
    char loader[256] = "", adapter[256] = "";
    lvUserTag *tags = nullptr;
    // Frees the user tags on each return path, so the commands can leave early without cleaning
    // up.
    ~FrameFileOptions() { FreeUserTags(tags, 0); }
};

// Fills the options from an optional argument. Missing or Nil keeps the defaults, and a value that
// is not a table is taken as the transparent colour itself. IsAnim passes full as false, since it
// needs just the loader, adapter and tags to recognise a file.
int ReadFrameFileOptions(lvState *L, int index, FrameFileOptions *o, bool full)
{
    if (GetStackTop(L) < index || GetValueType(L, index) == LV_TNIL) return 0;
    if (GetValueType(L, index) != LV_TTABLE) {
        o->transparent = ColourArg(L, index) & 0xFFFFFFu;
        return 0;
    }
    if (full) {
        GetFieldRangedInt(L, index, "loadalpha", &o->loadAlpha);
        GetFieldRangedInt(L, index, "loadtransparency", &o->loadTransparency);
        GetFieldRangedInt(L, index, "loadpalette", &o->loadPalette);
        GetFieldRangedInt(L, index, "deinterlace", &o->deinterlace);
        uint32_t colour;
        if (GetFieldColour(L, index, "transparency", &colour, &o->hasTransparency)) o->transparent = colour & 0xFFFFFFu;
        int pen;
        if (GetFieldInt(L, index, "transparentpen", &pen, &o->hasPen)) o->transparent = pen;
    }
    GetFieldStringBuf(L, index, "loader", o->loader, sizeof o->loader);
    GetFieldStringBuf(L, index, "adapter", o->adapter, sizeof o->adapter);
    return ReadUserTags(L, index, nullptr, nullptr, &o->tags);
}

// Decodes one frame straight from a file into a brush, without making an anim. The file handle is
// released at one place after decoding, so errors between opening and that place are kept in code
// rather than returned.
int CmdLoadAnimFrame(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    char path[LV_PATH_SIZE];
    // Copied into a local buffer, so the path does not depend on the script's string while the
    // options table is read.
    std::snprintf(path, sizeof path, "%s", GetLinkedFileArg(L, 3, 0, nullptr));
    int frame = CheckRangedIntArg(L, 2);
    FrameFileOptions o;
    if (int code = ReadFrameFileOptions(L, 4, &o, true)) return code;
    // A colour cannot be combined with a loaded palette, a pen needs one, an explicit colour or
    // pen excludes the file's own transparency, and alpha excludes both. So transparentpen = 3
    // without loadpalette is refused. This comes before the old brush is released.
    if ((o.hasTransparency && o.loadPalette) || (o.hasPen && !o.loadPalette) ||
        (o.loadTransparency && o.transparent != -1) || (o.loadAlpha && (o.loadTransparency || o.loadPalette)))
        return ERR_WRONGUSAGE;
    lvObjectId id = NewIdArg(L, 1);
    if (id.number)
        if (int code = ReleaseBrushRecord(L, id, 0)) return code;
    lvAnimHandle *h;
    int width, height, count, fourth = 0;
    lvPluginRecord *plugin = nullptr;
    if (int code = OpenAnimHandle(path, o.loader[0] ? o.loader : nullptr, o.adapter[0] ? o.adapter : nullptr, o.tags,
                                  o.deinterlace, o.loadPalette, o.loadTransparency, &h, &width, &height, &count,
                                  &fourth, nullptr, &plugin))
        return code;
    int code = 0;
    // Alpha is available just when a plug-in opened the file and reported a nonzero fourth value;
    // otherwise asking for it is an error naming the file.
    if (o.loadAlpha && !(plugin && fourth)) {
        SetErrorStringArg(path);
        code = ERR_NOALPHA;
    }
    // Frame -1 means the last one: with 12 frames it becomes 12 and is decoded as index 11. Frame
    // 0 and other negatives fail the range test.
    if (frame == -1) frame = count;
    if (!code && (frame < 1 || frame > count)) code = ERR_ANIMFRAME;
    lvAnimFrame f = {};
    f.transparent = (int)o.transparent;
    if (!code) code = DecodeAnimFrame(width, &f, h, frame - 1, height, o.loadAlpha, o.loadPalette, o.loadTransparency, path, 0);
    ReleaseAnimHandle(h);
    if (code) return code;
    // The brush takes pictures and no image source, so the frame's reference is given up here.
    if (f.source) ReleaseImageSource(f.source);
    lvAnimFrameImages im = {f.bitmap, f.mask, f.alpha, f.chunky, f.palette, f.depth, f.transparent, 1};
    code = NewBrushFromImages(L, &id, width, height, &im);
    // 0 and 1 are result counts, so the brush has the pictures; anything else is an error, after
    // which im may still hold them.
    if (code < 0 || code > 1) FreeAnimFrameImageSet(&im);
    return code;
}

// Makes a brush from one frame of an anim. The frame number is checked before the old brush is
// released, so a bad number costs the script nothing.
int CmdGetAnimFrame(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    int frame = CheckRangedIntArg(L, 2);
    lvAnim *a;
    if (int code = FindAnimById(L, GetObjectIdArg(L, 3), &a, 0)) return code;
    if (frame < 1 || frame > a->frameCount) return ERR_ANIMFRAME;
    lvObjectId id = NewIdArg(L, 1);
    if (id.number)
        if (int code = ReleaseBrushRecord(L, id, 0)) return code;
    lvAnimFrameImages im;
    // Passes 1 where drawing and saving pass 0: the new brush keeps these pictures, while the anim
    // must go on owning its own.
    if (int code = GetAnimFrameImage(a, frame - 1, 1, 0, &im)) return code;
    int code = NewBrushFromImages(L, &id, a->width, a->height, &im);
    if (code < 0 || code > 1) FreeAnimFrameImageSet(&im);
    return code;
}

int CmdIsAnim(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    char path[LV_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s", GetLinkedFileArg(L, 1, 0, nullptr));
    FrameFileOptions o;
    if (HasArg(L, 2)) {
        CheckTableArg(L, 2);
        if (int code = ReadFrameFileOptions(L, 2, &o, false)) return code;
    }
    // The answer goes on the stack and the 1 returned below counts it; a file that is no anim is
    // an answer, not an error.
    PushNumber(L, IsAnimFile(path, o.loader[0] ? o.loader : nullptr, o.adapter[0] ? o.adapter : nullptr, o.tags));
    return 1;
}

int CmdSetAnimFrameDelay(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    lvAnim *a;
    if (int code = FindAnimById(L, GetObjectIdArg(L, 1), &a, ANIM_MODIFY)) return code;
    int frame = CheckRangedIntArg(L, 2), delay = CheckRangedIntArg(L, 3);
    // Negative delays are kept out because -1 in a frame has a meaning of its own: SaveAnim reads
    // it as "not known here".
    if (delay < 0) return ERR_WRONGUSAGE;
    if (frame < 1 || frame > a->frameCount) return ERR_ANIMFRAME;
    a->frames[frame - 1].delay = delay;
    return 0;
}

int CmdModifyAnimFrames(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvAnim *a;
    if (int code = FindChangingAnim(L, 1, &a)) return code;
    // Position 0 is "not given": the end. Taken as given it would start before the array.
    return ModifyAnimFramesCore(a, CheckRangedIntArg(L, 2), HasArg(L, 3) ? CheckRangedIntArg(L, 3) : 0);
}

}  // namespace

// Inserts count empty frames, or removes -count frames, at a position counted from 1, with 0 for
// the end. A new array is built and swapped in, so a failure on the way leaves the anim with its
// old frames.
int ModifyAnimFramesCore(lvAnim *a, int count, int position)
{
    if (a->disk) return ERR_ANIMDISK;
    if (a->vector) return ERR_VECTORANIM;
    int n = a->frameCount;
    // At least one frame has to remain, as other code reads frames[0]: of 5 frames, -4 is allowed
    // and -5 is not. This also stops the smallest int, which could not be negated further down.
    if (count == 0 || (int64_t)count <= -(int64_t)n || position < 0) return ERR_WRONGUSAGE;
    // The removed run has to end inside the anim. With 5 frames and count -2, position 4 gives 6,
    // which is allowed and removes frames 4 and 5; position 5 gives 7 and is refused. The sum is
    // made in 64 bits so it cannot wrap.
    if (count < 0 && position > 0 && (int64_t)position - count > (int64_t)n + 1) return ERR_WRONGUSAGE;
    // Inserting past the end would place frames outside the new array.
    if (count > 0 && position > n + 1) return ERR_WRONGUSAGE;
    if ((int64_t)n + count > INT32_MAX) return ERR_MEM;
    // The first index affected. Without a position, inserting starts at n, and removing starts
    // where the tail begins: 5 frames with count -2 give index 3, so indices 3 and 4 go.
    int start = position > 0 ? position - 1 : count > 0 ? n : n + count;
    int total = n + count;
    lvAnimFrame *frames = NewAnimFrames(total);
    if (!frames) return ERR_MEM;
    if (count < 0) {
        // Kept frames move by struct copy, which passes their pictures to the new array; just the
        // removed ones have theirs freed. With start 1 and removed 2, old index 3 lands at 1.
        int removed = -count;
        for (int i = 0; i < start; i++) frames[i] = a->frames[i];
        for (int i = start + removed; i < n; i++) frames[i - removed] = a->frames[i];
        for (int i = start; i < start + removed; i++) FreeAnimFrameImages(&a->frames[i], a->handle);
    } else {
        // The empty frames are made before any old frame is copied in. If one fails, freeing the
        // new array therefore cannot reach a picture the anim still uses.
        for (int i = 0; i < count; i++)
            if (int code = MakeEmptyAnimFrame(a, &frames[start + i])) {
                FreeAnimFrames(nullptr, frames, total);
                return code;
            }
        for (int i = 0; i < start; i++) frames[i] = a->frames[i];
        for (int i = start; i < n; i++) frames[i + count] = a->frames[i];
    }
    // Array memory alone: its pictures have either moved to the new array or been freed above.
    FreeMemory(a->frames);
    a->frames = frames;
    a->frameCount = total;
    return 0;
}

namespace {

// Options shared by SaveAnim, BeginAnimStream and WriteAnimFrame; each reads its own groups of
// keys and leaves the rest at these defaults.
struct SaveOptions {
    int dither = 0, depth = 8, optimise = 1, quality = 90, fps = 25, delay = 0, x = 0, y = 0;
    // -1 means no fill colour; otherwise a 24-bit RGB value, which is why the field is wider than
    // the colour.
    int64_t fill = -1;
    char adapter[256] = "";
    lvUserTag *tags = nullptr;
    ~SaveOptions() { FreeUserTags(tags, 0); }
};

// Reads the groups of keys the flags ask for: SaveAnim takes the save and writer keys,
// BeginAnimStream the writer keys, and WriteAnimFrame the save and frame keys. A missing or Nil
// table leaves the defaults.
int ReadSaveOptions(lvState *L, int index, SaveOptions *o, bool saveKeys, bool writerKeys, bool frameKeys)
{
    if (GetStackTop(L) < index || GetValueType(L, index) == LV_TNIL) return 0;
    CheckTableArg(L, index);
    if (saveKeys) {
        GetFieldRangedInt(L, index, "dither", &o->dither);
        GetFieldRangedInt(L, index, "depth", &o->depth);
        GetFieldRangedInt(L, index, "optimize", &o->optimise);
        double n;
        // A negative number means no fill; others keep their low 24 bits, so 0x1FF0000 becomes
        // 0xFF0000.
        if (GetFieldNumber(L, index, "fillcolor", &n)) o->fill = n < 0 ? -1 : (int64_t)((uint32_t)NumberToInt64(n) & 0xFFFFFFu);
        int colours;
        // Read after depth, so colors wins when a script gives both. The range test below covers
        // the depth from either key.
        if (GetFieldRangedInt(L, index, "colors", &colours)) o->depth = BitsForColorCount(colours);
        if (o->depth < 1 || o->depth > 8) return ERR_DEPTHRANGE;
    }
    if (writerKeys) {
        GetFieldRangedInt(L, index, "quality", &o->quality);
        GetFieldRangedInt(L, index, "fps", &o->fps);
        GetFieldStringBuf(L, index, "adapter", o->adapter, sizeof o->adapter);
        if (int code = ReadUserTags(L, index, nullptr, nullptr, &o->tags)) return code;
    }
    if (frameKeys) {
        GetFieldRangedInt(L, index, "delay", &o->delay);
        GetFieldRangedInt(L, index, "x", &o->x);
        GetFieldRangedInt(L, index, "y", &o->y);
    }
    return 0;
}

// ANMFMT_ numbers, or a plug-in saver's format name.
int WriterFormatArg(lvState *L, int index, int *format)
{
    *format = ANMFMT_GIF;
    // Without the argument the GIF format set above stands.
    if (!HasArg(L, index)) return 0;
    *format = CheckRangedIntArg(L, index);
    return 0;
}

// Writes an anim to a file frame by frame. From BeginAnimWriter on, the function owns the writer
// and has to end it, by finishing it or by abandoning it.
int CmdSaveAnim(lvState *L)
{
    CheckArgCount(L, 2, 4, 0, 0);
    lvAnim *a;
    if (int code = FindAnimById(L, GetObjectIdArg(L, 1), &a, 0)) return code;
    char path[LV_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s", CheckStringArg(L, 2, nullptr));
    int format;
    WriterFormatArg(L, 3, &format);
    SaveOptions o;
    if (int code = ReadSaveOptions(L, 4, &o, true, true, false)) return code;
    lvAnimWriter *w;
    if (int code = BeginAnimWriter(path, o.adapter[0] ? o.adapter : nullptr, o.tags, format, a->width, a->height,
                                   o.quality, o.fps, &w))
        return code;
    int code = 0;
    for (int i = 0; !code && i < a->frameCount; i++) {
        lvAnimFrameImages im;
        if ((code = GetAnimFrameImage(a, i, 0, 0, &im))) break;
        int delay = a->frames[i].delay;
        // -1 means the frame record does not hold a delay: a disk anim is asked for it, and an
        // anim in memory uses 0.
        if (delay == -1) delay = a->disk ? LookupAnimFrameDelay(a, i) : 0;
        // A pen frame goes in as its pen plane with palette and transparent pen; an RGB frame as
        // its bitmap with -1, its transparency being in the mask or alpha.
        code = AppendAnimFrame(w, im.chunky ? nullptr : im.bitmap, im.mask, im.alpha, im.chunky, im.palette, im.depth,
                               o.depth, im.chunky ? im.transparent : -1, delay, o.dither, o.fill, o.optimise);
        // Released once per frame, after a failed append too, before the loop condition sees the
        // code.
        FreeAnimFrameImageSet(&im);
    }
    // The writer is ended whatever happened (it owns the open file); an anim that was not
    // written whole replaces nothing.
    if (code) {
        AbandonAnimWriter(w);
        return code;
    }
    // Finishing can fail as well, so its answer is the command's answer.
    return FinishAnimWriter(w);
}

// ---- Streams ---------------------------------------------------------------------------------

int FindAnimStream(lvObjectId id, lvAnimStream **out)
{
    // Walks the stream list by id. A miss by number puts that number into the error; a miss by
    // handle has no number to show and uses a different error.
    if (lvObjectHeader *h = FindListObject(streamList, id)) {
        *out = (lvAnimStream *)h;
        return 0;
    }
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDANIMSTREAM;
}

// Finishes and frees a stream already out of the list: the writer's answer.
int FreeAnimStream(lvAnimStream *s)
{
    // The writer is finished first, but a failure does not stop the cleanup: the record is freed
    // in any case and the code is passed back, so the caller must not use the stream again.
    int code = FinishAnimWriter(s->writer);
    // When there is no main script state the user data is freed without registry operations, as
    // there is no registry to release references in.
    lvState *L = GetMainVMState();
    if (L) {
        lvRefOps ops = MakeRegistryRefOps(L);
        FreeObjectUserData(&s->header.userData, &ops);
    } else {
        FreeObjectUserData(&s->header.userData, nullptr);
    }
    FreeMemory(s);
    return code;
}

// Finishes a stream and takes it out of the list. FinishAnimStream and the replacement in
// BeginAnimStream both end here.
int RemoveAnimStream(lvObjectId id)
{
    if (lvObjectHeader *h = FindListObject(streamList, id)) {
        // An object in use is refused and the stream stays open; otherwise it has left the list
        // before it is freed, as FreeAnimStream requires.
        if (int inUse = UnlinkObjectForFree(&streamList, h)) return inUse;
        return FreeAnimStream((lvAnimStream *)h);
    }
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDANIMSTREAM;
}

// Opens an anim file for writing frame by frame. Arguments are checked before a stream with the
// same number is touched, and the old one is finished before the new writer starts, which matters
// when both name the same file.
int CmdBeginAnimStream(lvState *L)
{
    CheckArgCount(L, 4, 6, 0, 0);
    lvObjectId id = NewIdArg(L, 1);
    char path[LV_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s", CheckStringArg(L, 2, nullptr));
    int width = CheckRangedIntArg(L, 3), height = CheckRangedIntArg(L, 4);
    if (!path[0] || width < 1 || height < 1) return ERR_WRONGUSAGE;
    int format;
    WriterFormatArg(L, 5, &format);
    SaveOptions o;
    if (int code = ReadSaveOptions(L, 6, &o, false, true, false)) return code;
    if (id.number) {
        lvAnimStream *old;
        if (!FindAnimStream(id, &old)) {
            if (int inUse = CheckObjectFree(&old->header)) return inUse;
            // The stream it replaces could not be finished (a full disk): said before anything new.
            if (int code = RemoveAnimStream(id)) return code;
        }
    }
    auto *s = (lvAnimStream *)AllocMemory(sizeof(lvAnimStream), 1);
    if (!s) return ERR_MEM;
    // The record joins the list after the writer exists, so a failure here needs just its memory
    // freed and the list holds no stream without a writer.
    if (int code = BeginAnimWriter(path, o.adapter[0] ? o.adapter : nullptr, o.tags, format, width, height, o.quality,
                                   o.fps, &s->writer)) {
        FreeMemory(s);
        return code;
    }
    // An id without a number gets its handle from the new header; FinishNewObject needs that
    // handle to identify the stream.
    bool nil = !id.number;
    InitObjectHeader(&s->header, LV_TYPE_ANIMSTREAM, id.number, nil);
    if (nil) id.handle = s->header.handle;
    s->width = width, s->height = height;
    std::snprintf(s->path, sizeof s->path, "%s", path);
    // Appended at the tail, so the list stays in order of creation and closing the library
    // finishes the oldest stream first.
    lvObjectHeader **tail = &streamList;
    while (*tail) tail = &(*tail)->next;
    *tail = &s->header;
    return FinishNewObject(L, id);
}

// Adds a brush to a stream as its next frame. A brush that matches the stream's size at 0, 0 is
// passed on directly; any other is first placed on a picture of the stream's size, since the
// frames share one size.
int CmdWriteAnimFrame(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvAnimStream *s;
    if (int code = FindAnimStream(GetObjectIdArg(L, 1), &s)) return code;
    lvBrush *b;
    if (int code = FindBrushById(L, GetObjectIdArg(L, 2), &b, 0)) return code;
    SaveOptions o;
    if (int code = ReadSaveOptions(L, 3, &o, true, false, true)) return code;
    // The writer needs pixels, as RGB or as pens; a brush with neither has none to give.
    if (!b->bitmap && !b->penBitmap) return ERR_BRUSHTYPE;
    // Special positions are resolved against the brush and stream sizes, so the code below works
    // with plain offsets, which may be negative.
    int x = ResolveSpecialX(o.x, b->width, s->width, 0), y = ResolveSpecialY(o.y, b->height, s->height, 0);
    // use borrows the brush's planes and own holds those made here. Just own is freed at the end,
    // so the brush keeps its pictures on both paths.
    lvPictureSet use = {b->bitmap, b->mask, b->alpha, b->penBitmap, b->palette};
    lvPictureSet own = {};
    if (x || y || b->width != s->width || b->height != s->height) {
        // A frame of the stream's size: the fill colour, then the brush clipped in.
        if (b->penBitmap) {
            own.chunky = AllocChunkyBitmap(s->width, s->height, 1);
            if (!own.chunky) return ERR_ALLOCCHUNKY;
        } else {
            own.rgb = AllocRgbBitmap(s->width, s->height, 0, nullptr);
            if (!own.rgb) return ERR_BITMAP;
            // Without a fill colour the uncovered area is black.
            uint32_t colour = o.fill == -1 ? 0 : (uint32_t)o.fill;
            lvBitMapLock lock;
            if (LockBitmapHandle(own.rgb, 1, &lock)) {
                for (int yy = 0; yy < s->height; yy++)
                    for (int xx = 0; xx < s->width; xx++) WriteLockPixel(&lock, colour, xx, yy);
                UnlockBitmapHandle(&lock);
            }
            // The new picture gets the kind of transparency the brush has, with alpha going before
            // the mask. The other stays null, which makes its copy below do nothing.
            int code = 0;
            if (b->alpha && !(own.alpha = AllocAlphaBitmap(s->width, s->height, 1, nullptr, 0))) code = ERR_ALLOCALPHA;
            else if (!b->alpha && b->mask && !(own.mask = AllocMaskBitmap(own.rgb, s->width, s->height, 1, nullptr, 0)))
                code = ERR_ALLOCMASK;
            if (code) {
                FreePictureSet(&own);
                return code;
            }
        }
        // Clips the brush to the stream. At x = -10 a brush 50 wide on a stream 30 wide gives sx
        // 10, tx 0 and w 40, cut to 30. At x = 20 it gives sx 0, tx 20 and w 50, cut to 10.
        int sx = x < 0 ? -x : 0, sy = y < 0 ? -y : 0;
        int tx = x < 0 ? 0 : x, ty = y < 0 ? 0 : y;
        int w = b->width - sx, h = b->height - sy;
        if (tx + w > s->width) w = s->width - tx;
        if (ty + h > s->height) h = s->height - ty;
        // A brush wholly outside the stream leaves w or h at 0 or less, and the frame is written
        // with nothing of it.
        if (w > 0 && h > 0) {
            // The visible part is cut out first, so the copies below read it from 0, 0 and apply
            // just the target offset.
            lvPictureSet part = {}, src = {b->bitmap, b->mask, b->alpha, b->penBitmap, nullptr};
            if (int code = DuplicateImage(&src, sx, sy, w, h, 0, 0, nullptr, &part)) {
                FreePictureSet(&own);
                return code;
            }
            // For planes with one byte per pixel, the pens and alpha. Rows are found by each
            // plane's own stride, which may be wider than its picture, and each plane is released
            // just if it was obtained.
            auto copyPlane = [&](lvBitMapHandle *from, lvBitMapHandle *to) {
                if (!from || !to) return;
                uint8_t *fp, *tp;
                int fr, tr;
                uintptr_t ft = GetPlanePixels(from, &fp, &fr, 0), tt = GetPlanePixels(to, &tp, &tr, 1);
                if (ft && tt)
                    for (int r = 0; r < h; r++) std::memcpy(tp + (size_t)(ty + r) * tr + tx, fp + (size_t)r * fr, (size_t)w);
                if (ft) ReleasePlanePixels(ft);
                if (tt) ReleasePlanePixels(tt);
            };
            if (part.rgb && own.rgb) {
                lvBitMapLock from, to;
                if (LockBitmapHandle(part.rgb, 0, &from)) {
                    if (LockBitmapHandle(own.rgb, 1, &to)) {
                        for (int r = 0; r < h; r++)
                            for (int c = 0; c < w; c++) WriteLockPixel(&to, ReadLockPixel(&from, c, r), tx + c, ty + r);
                        UnlockBitmapHandle(&to);
                    }
                    UnlockBitmapHandle(&from);
                }
            }
            copyPlane(part.chunky, own.chunky);
            copyPlane(part.alpha, own.alpha);
            // The mask has 8 pixels to a byte, leftmost in the top bit, so an offset can shift
            // pixels between bytes and rows cannot be copied whole. With tx 3, column 6 is bit
            // 0x02 of source byte 0 and lands at pixel 9, bit 0x40 of target byte 1. Bits are set
            // and not cleared, so the new mask has to start out empty.
            if (part.mask && own.mask) {
                uint8_t *fp, *tp;
                int fr, tr;
                uintptr_t ft = GetPlanePixels(part.mask, &fp, &fr, 0), tt = GetPlanePixels(own.mask, &tp, &tr, 1);
                if (ft && tt)
                    for (int r = 0; r < h; r++)
                        for (int c = 0; c < w; c++) {
                            bool on = fp[(size_t)r * fr + (c >> 3)] & (0x80 >> (c & 7));
                            uint8_t &t = tp[(size_t)(ty + r) * tr + ((tx + c) >> 3)];
                            if (on) t |= (uint8_t)(0x80 >> ((tx + c) & 7));
                        }
                if (ft) ReleasePlanePixels(ft);
                if (tt) ReleasePlanePixels(tt);
            }
            FreePictureSet(&part);
        }
        // The palette stays the brush's: own has none, so freeing own leaves it alone.
        use = {own.rgb, own.mask, own.alpha, own.chunky, b->palette};
    }
    // An RGB frame is passed with depth 0 and transparent colour -1, and a pen frame with the
    // brush's own values.
    int code = AppendAnimFrame(s->writer, use.chunky ? nullptr : use.rgb, use.mask, use.alpha, use.chunky, b->palette,
                               b->penBitmap ? b->depth : 0, o.depth, b->penBitmap ? b->transparentColour : -1, o.delay,
                               o.dither, o.fill, o.optimise);
    FreePictureSet(&own);
    return code;
}

// The answer is the writer's, so a file that could not be completed is reported by this command.
int CmdFinishAnimStream(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return RemoveAnimStream(GetObjectIdArg(L, 1));
}

// ---- Drawing and playback ------------------------------------------------------------------

// Draws a frame's images onto the current output at x, y (top-left).
void BlitFrame(lvState *L, const lvAnimFrameImages &im, int x, int y, int width, int height)
{
    // Needs a current display; the callers have held the draw target before they come here.
    lvBlitDisplay *display = RasterState.currentDisplay;
    lvBGPic *output = GetCurrentOutput();
    lvDrawTargetPlanes planes = GetDrawTargetPlanes(display);
    const lvDrawTarget *target = &display->target;
    // Source and target sizes are equal: frames arrive at their final size and nothing is scaled
    // here. Palette and depth of the target matter just when it has a pen plane; otherwise null
    // and 0 are passed.
    BlitImage(L, im.bitmap, 0, 0, planes.rgb, planes.chunky, planes.chunky ? target->palette : nullptr,
              planes.chunky ? target->depth : 0, x, y, width, height, width, height, planes.width, planes.height,
              BLIT_RECOMPOSE | BLIT_BACKGROUND | BLIT_HARDWARE, im.mask, im.alpha, im.chunky, im.palette,
              im.chunky ? im.transparent : -1, -1, -1, -1, output ? output->clipRegion : nullptr, nullptr);
}

// The draw tags against the anim's base and current size.
int ParseAnimTags(lvState *L, const lvAnim *a, int tagsIndex, lvDrawTags *tags, lvStyleTags *style)
{
    // Cleared first so fields the parser leaves alone are zero. A tagsIndex of 0 means no table
    // was given, and a table is demanded just for other values.
    std::memset(tags, 0, sizeof *tags);
    std::memset(style, 0, sizeof *style);
    return ParseDrawTags(L, tagsIndex, a->baseWidth, a->baseHeight, a->width, a->height, 0, tags, style,
                         DRAWTAGS_FROMTEMPLATE | (tagsIndex ? DRAWTAGS_NEEDTABLE : 0));
}

// Compares exactly: a matrix that misses identity by a rounding error takes the transforming path.
bool IsIdentity(const lvMatrix2D &m) { return m.sx == 1 && m.rx == 0 && m.ry == 0 && m.sy == 1; }

// Draws a frame whose anchor point lies at ax, ay: turned about it by the tags' matrix
// when they transform, else with its top-left moved back by the anchor's share.
int DrawFrameWithTags(lvState *L, const lvAnimFrameImages &im, int ax, int ay, int width, int height,
                      const lvDrawTags &tags)
{
    if (IsIdentity(tags.matrix)) {
        // The anchor is a share of the size: a frame 100 wide with anchorX 0.5 and ax 200 is drawn
        // from x 150.
        BlitFrame(L, im, ax - (int)(width * tags.anchorX), ay - (int)(height * tags.anchorY), width, height);
        return 0;
    }
    double anchor[2] = {tags.anchorX, tags.anchorY};
    lvImageSetOut out = {};
    if (int code = TransformImageSet(L, TRANSFORM_PICTURE, nullptr, im.bitmap, im.mask, im.alpha, im.chunky, 0, 0, ax,
                                     ay, width, height, anchor, &tags.matrix, tags.smoothScale,
                                     im.chunky ? im.transparent : -1, nullptr, &out))
        return code;
    // The turned pictures are new, but the palette is still the frame's. The set is therefore
    // marked with 0 and its planes are freed one by one below, leaving the palette to im.
    lvAnimFrameImages turned = {out.rgb, out.mask, out.alpha, out.pens, im.palette, im.depth, im.transparent, 0};
    BlitFrame(L, turned, out.x, out.y, out.width, out.height);
    FreeBitmapSet(&out.rgb, &out.mask, &out.alpha, &out.pens, nullptr);
    return 0;
}

// Draws one frame, index counted from 0, in one of two ways: as a new layer when the display makes
// layers, else as pixels on the current output. Both use the same parsed tags and resolved
// position.
int DrawAnimFrameCore(lvState *L, lvAnim *a, int index, int x, int y, int tagsIndex)
{
    lvBlitDisplay *display = HoldDrawTarget();
    if (!display) return ERR_OUTPUTDEVICE;
    lvDrawTags tags;
    lvStyleTags style;
    if (int code = ParseAnimTags(L, a, tagsIndex, &tags, &style)) return code;
    if (DrawingMakesLayers(display)) {
        // A layer shows a vector anim as its source draws it: ScaleAnim's size is no layer's,
        // draw tags are.
        if (a->vector && a->scaled) return ERR_TFVANIM;
        if (int code = CheckLayerOutput(1)) return code;
        lvBGPic *b = CurrentLayerBGPic();
        if (!b) return ERR_NOLAYERS;
        return AddAnimLayer(L, b, GetObjectIdOf(&a->header), index, ResolveSpecialX(x, a->width, 0, tags.anchorX),
                            ResolveSpecialY(y, a->height, 0, tags.anchorY), &tags, &style, -1, 0, nullptr);
    }
    // A selected brush or BGPic is looked up again (and given its planes) before drawing.
    if (display->target.kind != OUTPUT_DISPLAY)
        if (int code = CheckRedirectTarget(L)) return code;
    lvAnimFrameImages im;
    if (int code = GetAnimFrameImage(a, index, 0, 0, &im)) return code;
    // A pen frame may not suit the depth of the target. The images have been fetched by then, so
    // this return has to release them.
    if (!CheckTargetDepth(im.chunky ? 1 : 0, im.depth)) {
        FreeAnimFrameImageSet(&im);
        return ERR_DEPTHMISMATCH;
    }
    int code = DrawFrameWithTags(L, im, ResolveSpecialX(x, a->width, 0, tags.anchorX),
                                 ResolveSpecialY(y, a->height, 0, tags.anchorY), a->width, a->height, tags);
    FreeAnimFrameImageSet(&im);
    return code;
}

// Script frames count from 1 and the core's from 0, so the number is checked here and passed on
// less one.
int CmdDisplayAnimFrame(lvState *L)
{
    CheckArgCount(L, 4, 5, 0, 0);
    lvAnim *a;
    if (int code = FindAnimById(L, GetObjectIdArg(L, 1), &a, 0)) return code;
    int frame = CheckRangedIntArg(L, 4);
    if (frame < 1 || frame > a->frameCount) return ERR_ANIMFRAME;
    if (GetStackTop(L) >= 5 && GetValueType(L, 5) != LV_TNIL) CheckTableArg(L, 5);
    return DrawAnimFrameCore(L, a, frame - 1, CheckRangedIntArg(L, 2), CheckRangedIntArg(L, 3), HasArg(L, 5) ? 5 : 0);
}

}  // namespace

// The entry for other modules. Unlike the command, it takes an index from 0, so its range test
// allows 0 and refuses frameCount.
int DrawAnimFrameWithTags(lvState *L, lvObjectId id, int x, int y, int index, int tagsIndex)
{
    lvAnim *a;
    if (int code = FindAnimById(L, id, &a, 0)) return code;
    if (index < 0 || index >= a->frameCount) return ERR_ANIMFRAME;
    return DrawAnimFrameCore(L, a, index, x, y, tagsIndex);
}

// Returns the error that names the redirection in force, or 0 when drawing goes to the display.
int RefuseRedirectedOutput(void)
{
    lvBlitDisplay *display = RasterState.currentDisplay;
    if (!display) return ERR_OUTPUTDEVICE;
    switch (display->target.kind) {
    case OUTPUT_BGPIC: return ERR_SELECTBG;
    case OUTPUT_IMAGE: {
        // A double buffer is an image output as well, so it is tested before the selected type;
        // otherwise it would be reported as a selected brush.
        lvSelectDisplay *select = GetSelectDisplay();
        if (select && select->doubleBufferActive) return ERR_ENDDOUBLEBUFFER;
        // A BGPic drawn into as a picture is an image output too: its selection names it.
        lvBGPic *output = GetCurrentOutput();
        if (output && output->selectedType == LV_TYPE_BGPIC) return ERR_SELECTBG;
        return output && output->selectedType == LV_TYPE_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    }
    case OUTPUT_MASK: return ERR_SELECTMASK;
    case OUTPUT_ALPHA: return ERR_SELECTALPHACHANNEL;
    default: return 0;
    }
}

// Reads a width and a height, as numbers or as percentages of the given size. The results are
// written just on success, so a caller's variables keep their values after an error.
int ReadScaleSizeArgs(lvState *L, int index, int width, int height, int *newWidth, int *newHeight)
{
    double w = GetNumberOrPercentArg(L, index, width, 1, nullptr), h = GetNumberOrPercentArg(L, index + 1, height, 1, nullptr);
    // NaN is no size, and one past the int range none either (ERR_OUTOFRANGE).
    int whole = 0;
    // The whole number is thrown away; the conversion is made for its refusal of values an int
    // cannot hold, which makes the casts further down valid.
    if (int code = WholeFromNumber(w, &whole)) return code;
    if (int code = WholeFromNumber(h, &whole)) return code;
    if (w > (double)LV_GEOMETRY_LIMIT || h > (double)LV_GEOMETRY_LIMIT) return ERR_BITMAP;
    // Zero and negative values become 0 and go to ApplyKeepAspect together with the original size.
    int nw = w > 0 ? (int)w : 0, nh = h > 0 ? (int)h : 0;
    if (int code = ApplyKeepAspect(width, height, &nw, &nh)) return code;
    // Tested again because a side worked out from the other can pass the limit although both
    // arguments were below it.
    if (nw > LV_GEOMETRY_LIMIT || nh > LV_GEOMETRY_LIMIT) return ERR_BITMAP;
    *newWidth = nw, *newHeight = nh;
    return 0;
}

namespace {

// Milliseconds: 12 s and 345678 us give 12345. The seconds are widened before multiplying, which
// would overflow 32 bits.
int64_t PlatformClock(void)
{
    lvTimeVal tv;
    GetTimeVal(&tv);
    return (int64_t)tv.seconds * 1000 + tv.microseconds / 1000;
}

// Refusals of the output a playback draws to, and of a wait where none may be.
int CheckPlaybackOutput(int async)
{
    if (int code = RefuseRedirectedOutput()) return code;
    // Synchronous playback sleeps and polls events inside the command, so it is refused where
    // blocking is forbidden; an async one returns at once.
    if (!async && BlockingInputForbidden()) return ERR_FORBIDMODAL;
    if (lvDisplay *d = GetCurrentDisplay())
        if (d->refreshMode) return ERR_BEGINREFRESH;
    return 0;
}

// The anim a playback shows (it may have been detached meanwhile), or null.
lvAnim *PlaybackAnim(const lvAnimPlayback *p)
{
    // Looks the anim up by id each time instead of keeping a pointer in the playback, so an anim
    // that has gone gives null rather than a dangling pointer.
    lvAnim *a = nullptr;
    return FindAnimById(p->L, p->id, &a, ANIM_DETACHED) ? nullptr : a;
}

int SleepForPlayback(lvState *L, int milliseconds) { return SleepServingEvents(L, milliseconds); }

// The sleep used between frames of synchronous playback; SetAnimPlaybackSleep replaces it.
int (*playbackSleep)(lvState *, int) = SleepForPlayback;
int (*asyncStarter)(lvState *, lvAnimPlayback *);

}  // namespace

// Turns a script speed into milliseconds per frame at 20 ms a unit: 5 gives 100, -3 gives 160, -1
// gives 60 and -2 gives 0. -4 passes through and tells AdvancePlayback to use each frame's own
// delay. Other negatives count as 0.
int PlaybackDelayOfSpeed(int speed)
{
    if (speed == -4) return -4;
    if (speed == -3) speed = 8;
    else if (speed == -2) speed = 0;
    else if (speed == -1) speed = 3;
    if (speed < 0) speed = 0;
    // The cap keeps the product inside an int and joins on without a jump: 1000000 times 20 is
    // 20000000 as well.
    return speed > 1000000 ? 20000000 : speed * 20;
}

// Accepts null. The anim may be gone by now, in which case there is no lock to give back.
void FreeAnimPlayback(lvAnimPlayback *p)
{
    if (!p) return;
    if (lvAnim *a = PlaybackAnim(p))
        if (a->lockCount > 0) a->lockCount--;
    FreeBitmapHandle(p->saved);
    FreeMemory(p);
}

// Prepares a playback and takes a lock on the anim, but draws no frame unless the display has
// layers, where the layer is added at once. Failure leaves out null and no lock taken.
int NewAnimPlayback(lvState *L, lvObjectId id, int x, int y, int speed, int times, int tagsIndex, int async,
                    lvAnimPlayback **out)
{
    *out = nullptr;
    if (int code = CheckPlaybackOutput(async)) return code;
    lvBlitDisplay *display = HoldDrawTarget();
    lvAnim *a;
    if (int code = FindAnimById(L, id, &a, 0)) return code;
    // The tags are read before the record is made: a metamethod of their table runs the
    // script, whose error leaves this command with nothing to free. The anim is looked up
    // again after them.
    lvDrawTags tags;
    lvStyleTags style;
    if (int code = ParseAnimTags(L, a, tagsIndex, &tags, &style)) return code;
    if (int code = FindAnimById(L, id, &a, 0)) return code;
    auto *p = (lvAnimPlayback *)AllocMemory(sizeof(lvAnimPlayback), 1);
    if (!p) return ERR_MEM;
    p->L = L;
    p->id = GetObjectIdOf(&a->header);
    p->async = async;
    p->tags = tags;
    p->style = style;
    p->delay = PlaybackDelayOfSpeed(speed);
    p->times = times;
    // A place that far off shows as little as any farther one, and its area stays in 32 bits.
    x = ClampLayerPosition(x), y = ClampLayerPosition(y);
    // x, y: the anchor point; the area is what the frames cover about it.
    p->x = ResolveSpecialX(x, a->width, 0, p->tags.anchorX);
    p->y = ResolveSpecialY(y, a->height, 0, p->tags.anchorY);
    // The area's top-left: an anim 100 wide at x 60 with anchorX 0.5 starts at 10. A transforming
    // matrix replaces these four values by the bounds of the turned picture.
    int left = p->x - (int)(a->width * p->tags.anchorX), top = p->y - (int)(a->height * p->tags.anchorY);
    int coverWidth = a->width, coverHeight = a->height;
    p->transformed = !IsIdentity(p->tags.matrix);
    if (p->transformed) {
        double anchor[2] = {p->tags.anchorX, p->tags.anchorY};
        TransformRectBounds(p->x, p->y, 0, 0, a->width, a->height, a->width, a->height, anchor, &p->tags.matrix, &left,
                            &top, &coverWidth, &coverHeight, nullptr);
    }
    if (display->layers) {
        // One layer shows the playback; its frame advances in place.
        lvBGPic *b = CurrentLayerBGPic();
        int code = b ? 0 : ERR_NOLAYERS;
        if (!code)
            code = AddAnimLayer(L, b, p->id, 0, p->x, p->y, &p->tags, &p->style, -1, 0, &p->layer);
        if (code) {
            // FreeMemory and not FreeAnimPlayback: the lock has not been taken, and the full
            // cleanup would take one off that belongs to someone else.
            FreeMemory(p);
            return code;
        }
        // The layer was added at the end, so the count is its number; synchronous steps find it
        // again by that number.
        p->layerNumber = CountLayers(b);
        a->lockCount++;
        p->frame = p->loop = 1;
        p->nextTime = AnimClockNow();
        *out = p;
        return 0;
    }
    // What lies under the area is kept so every frame is drawn over the background alone.
    int pw = display->picture ? display->picture->width : 0, ph = display->picture ? display->picture->height : 0;
    // Cuts the area to the picture. A left of -20 with cover width 100 gives areaX 0, clipX 20 and
    // areaWidth 80, so the saved background matches what can be seen.
    p->areaX = left < 0 ? 0 : left, p->areaY = top < 0 ? 0 : top;
    p->clipX = p->areaX - left, p->clipY = p->areaY - top;
    p->areaWidth = (left + coverWidth > pw ? pw : left + coverWidth) - p->areaX;
    p->areaHeight = (top + coverHeight > ph ? ph : top + coverHeight) - p->areaY;
    // An area wholly outside the picture has nothing to show or save and is refused.
    if (p->areaWidth < 1 || p->areaHeight < 1) {
        FreeMemory(p);
        return ERR_WRONGUSAGE;
    }
    // Without a background bitmap saved stays null, and the steps draw each frame without
    // restoring anything under it.
    if (lvBitMapHandle *background = display->background.rgb) {
        lvPictureSet from = {background, nullptr, nullptr, nullptr, nullptr}, saved = {};
        if (int code = DuplicateImage(&from, p->areaX, p->areaY, p->areaWidth, p->areaHeight, 0, 0, nullptr, &saved)) {
            FreeMemory(p);
            return code;
        }
        p->saved = saved.rgb;
    }
    // Taken last, after each step that can fail, so the earlier returns have just the record to
    // free.
    a->lockCount++;
    p->frame = p->loop = 1;
    p->nextTime = AnimClockNow();
    *out = p;
    return 0;
}

static int AdvancePlayback(lvAnimPlayback *p, lvAnim *a, int *done);

// Shows the current frame, then lets AdvancePlayback wait and move on. Async callers may call it
// as often as they like: before the frame is due it returns 0 with done at 0 and draws nothing.
int StepAnimPlayback(lvAnimPlayback *p, int *done)
{
    *done = 0;
    int64_t now = AnimClockNow();
    if (p->async) {
        if (now < p->nextTime) return 0;
        // The next delay counts from now, so a late call does not lead to a burst of frames to
        // catch up.
        p->nextTime = now;
    }
    lvAnim *a = PlaybackAnim(p);
    if (!a) return ERR_FINDANIM;
    // Frames may have been removed since the last step, so the position is pulled back to the last
    // one.
    if (p->frame > a->frameCount) p->frame = a->frameCount;
    if (p->layer) {
        lvBGPic *b = CurrentLayerBGPic();
        // A synchronous playback finds its layer by number on the current BGPic, as events served
        // while it sleeps may have changed the layers; an async one uses the pointer it kept.
        lvLayer *l = p->async ? p->layer : b ? GetLayerByIndex(b, p->layerNumber) : nullptr;
        if (!l) return ERR_LAYERRANGE;
        if (l->type != LAYER_ANIM) {
            // The layer was given another kind: nothing is left to play. The script hears
            // why once; the next frame call ends the draw.
            *done = 1;
            return ERR_NOANMLAYER;
        }
        if (int code = SetLayerPosFrame(p->L, b, l, 100000, 100000, p->frame - 1)) return code;
        return AdvancePlayback(p, a, done);
    }
    if (p->saved) {
        // The background goes back first, or transparent parts of the new frame would show the
        // previous one. The set is borrowed from the playback and not freed here.
        lvAnimFrameImages back = {p->saved, nullptr, nullptr, nullptr, nullptr, 24, -1, 0};
        BlitFrame(p->L, back, p->areaX, p->areaY, p->areaWidth, p->areaHeight);
    }
    lvAnimFrameImages im;
    if (int code = GetAnimFrameImage(a, p->frame - 1, 0, 0, &im)) return code;
    if (!CheckTargetDepth(im.chunky ? 1 : 0, im.depth)) {
        FreeAnimFrameImageSet(&im);
        return ERR_DEPTHMISMATCH;
    }
    int code = DrawFrameWithTags(p->L, im, p->x, p->y, a->width, a->height, p->tags);
    FreeAnimFrameImageSet(&im);
    if (code) return code;
    return AdvancePlayback(p, a, done);
}

// The wait after a frame, and the next frame and loop.
static int AdvancePlayback(lvAnimPlayback *p, lvAnim *a, int *done)
{
    // Looked up before the frame number moves on, so the delay belongs to the frame just shown.
    int delay = p->delay == -4 ? LookupAnimFrameDelay(a, p->frame - 1) : p->delay;
    if (p->async) {
        // nextTime was set to the time of this step, so the next frame is due one delay after it.
        p->nextTime += delay;
    } else {
        if (delay > 0) {
            // Time spent drawing counts toward the delay: with 100 ms and 30 ms used it sleeps 70,
            // and with 130 used it does not sleep. The clock is read again afterwards to start the
            // next frame's time.
            int64_t spent = AnimClockNow() - p->nextTime;
            if (spent < delay)
                if (int code = playbackSleep(p->L, (int)(delay - spent))) return code;
        }
        p->nextTime = AnimClockNow();
    }
    // times counts whole passes, and 0 repeats without end. With times 2, the first end sets frame
    // 1 and loop 2, and the second end reports done.
    if (++p->frame > a->frameCount) {
        if (p->times && p->loop >= p->times) {
            *done = 1;
            p->done = 1;
        } else {
            p->frame = 1;
            p->loop++;
        }
    }
    return 0;
}

void SetAnimPlaybackSleep(int (*sleep)(lvState *L, int milliseconds))
{
    // Null brings back the default, so the pointer can be called without a test.
    playbackSleep = sleep ? sleep : SleepForPlayback;
}

void SetAnimAsyncStarter(int (*start)(lvState *L, lvAnimPlayback *playback)) { asyncStarter = start; }

// Plays an anim, either to its end inside this call or by passing the playback to the async
// starter. The synchronous path keeps ownership and frees the playback however the loop ends.
int PlayAnimCore(lvState *L, lvObjectId id, int x, int y, int speed, int times, int tagsIndex, int async)
{
    lvAnimPlayback *p;
    if (int code = NewAnimPlayback(L, id, x, y, speed, times, tagsIndex, async, &p)) return code;
    if (async) {
        // The async draw owns the playback from here, also when it fails.
        if (!asyncStarter) {
            FreeAnimPlayback(p);
            return ERR_UNIMPLCMD;
        }
        return asyncStarter(L, p);
    }
    int code = 0;
    for (int done = 0; !done && !code;) {
        // Polled before each frame. A positive answer is an error to return; a negative one ends
        // the playback quietly with 0.
        if (int polled = GetStartupHooks()->PollRuntimeEvents(L, 2)) {
            code = polled > 0 ? polled : 0;
            break;
        }
        code = StepAnimPlayback(p, &done);
        // A frame a vertical blank, as the display paces it.
        if (!code && IsVWaitEnabled())
            if (lvDisplay *d = GetCurrentDisplay()) code = VWaitDisplay(L, d);
    }
    FreeAnimPlayback(p);
    return code;
}

namespace {

// Takes either the old form with speed and times as arguments or, with exactly four arguments, a
// table in the fourth place. That same table is handed on as the draw tags.
int CmdPlayAnim(lvState *L)
{
    CheckArgCount(L, 1, 5, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    int x = HasArg(L, 2) ? CheckRangedIntArg(L, 2) : 0, y = HasArg(L, 3) ? CheckRangedIntArg(L, 3) : 0;
    int speed = 0, times = 1, async = 0, tags = 0;
    if (GetStackTop(L) == 4 && GetValueType(L, 4) == LV_TTABLE) {
        GetFieldRangedInt(L, 4, "speed", &speed);
        if (int code = ReadFieldInt(L, 4, "times", &times)) return code;
        GetFieldRangedInt(L, 4, "async", &async);
        tags = 4;
    } else {
        speed = HasArg(L, 4) ? CheckRangedIntArg(L, 4) : 0;
        // A count, not flags: past the int range it is as many plays as an int holds (a
        // wrapped 2^53 was 0, which plays for ever).
        times = HasArg(L, 5) ? CheckIntArg(L, 5) : 1;
    }
    // Playing into an anim ends drawing into it first.
    lvBGPic *output = GetCurrentOutput();
    if (output && output->selectedType == LV_TYPE_ANIM)
        if (lvSelectDisplay *select = GetSelectDisplay())
            if (int code = EndRedirect(L, select, 0)) return code;
    return PlayAnimCore(L, id, x, y, speed, times, tags, async);
}

// Opens an anim from its file, plays it and removes it. It plays synchronously, since the anim is
// gone as soon as the command returns.
int CmdPlayAnimDisk(lvState *L)
{
    CheckArgCount(L, 1, 7, 0, 0);
    int x = HasArg(L, 2) ? CheckRangedIntArg(L, 2) : 0, y = HasArg(L, 3) ? CheckRangedIntArg(L, 3) : 0;
    int speed = HasArg(L, 5) ? CheckRangedIntArg(L, 5) : 0, times = HasArg(L, 7) ? CheckIntArg(L, 7) : 1;
    lvObjectId id = {0, nullptr};
    int results = LoadAnimObject(L, 20, 1, &id);
    if (results < 0 || results > 1) return results;
    // The loader may have pushed the new object as a result; it is dropped because the anim is
    // temporary and the script must not receive it.
    if (results) SetStackTop(L, GetStackTop(L) - results);
    int code = PlayAnimCore(L, id, x, y, speed, times, 0, 0);
    // Done after a failed playback too, so no temporary anim is left; the playback's own code is
    // what the script sees.
    RemoveAnim(L, id);
    return code;
}


// Ended by a null entry. FreeAnim and CloseAnim share one handler.
const lvCommandEntry AnimCommands[] = {
    {"LoadAnim", CmdLoadAnim},
    {"OpenAnim", CmdOpenAnim},
    {"CreateAnim", CmdCreateAnim},
    {"CopyAnim", CmdCopyAnim},
    {"FreeAnim", CmdFreeAnim},
    {"CloseAnim", CmdFreeAnim},
    {"ScaleAnim", CmdScaleAnim},
    {"LoadAnimFrame", CmdLoadAnimFrame},
    {"GetAnimFrame", CmdGetAnimFrame},
    {"IsAnim", CmdIsAnim},
    {"DisplayAnimFrame", CmdDisplayAnimFrame},
    {"ModifyAnimFrames", CmdModifyAnimFrames},
    {"SetAnimFrameDelay", CmdSetAnimFrameDelay},
    {"SaveAnim", CmdSaveAnim},
    {"BeginAnimStream", CmdBeginAnimStream},
    {"WriteAnimFrame", CmdWriteAnimFrame},
    {"FinishAnimStream", CmdFinishAnimStream},
    {"PlayAnim", CmdPlayAnim},
    {"PlayAnimDisk", CmdPlayAnimDisk},
    {nullptr, nullptr},
};

// Fits RealizeAnimFrames to the service's signature; it needs neither argument.
int RealizeFramesService(void *, void *) { return RealizeAnimFrames(); }

// DEFAULTSPEED is the -4 that PlaybackDelayOfSpeed passes through, so by default-speed a script
// gets the frames' own delays. A null name ends the table.
const lvConstantEntry AnimConstants[] = {
    {"DEFAULTSPEED", nullptr, -4},      {"ANIM", nullptr, 4},                {"ANIMSTREAM", nullptr, 52},
    {"ATTRWIDTH", nullptr, 0},          {"ATTRHEIGHT", nullptr, 1},          {"ATTRHASMASK", nullptr, 16},
    {"ATTRHASALPHA", nullptr, 17},      {"ATTRNUMFRAMES", nullptr, 11},      {"ATTRTRANSPARENTCOLOR", nullptr, 5},
    {"ATTRTRANSPARENTPEN", nullptr, 105}, {"ATTRFRAMEDELAY", nullptr, 37},   {"ATTRPALETTE", nullptr, 104},
    {"ATTRDEPTH", nullptr, 103},        {"ATTRLOADER", nullptr, 91},         {"ATTRTYPE", nullptr, 9},
    {"ATTRFORMAT", nullptr, 19},        {"ANMFMT_GIF", nullptr, 0},          {"ANMFMT_MJPEG", nullptr, 1},
    {"ANMFMT_IFF", nullptr, 2},         {"DEINTERLACE_DEFAULT", nullptr, 0}, {"DEINTERLACE_DOUBLE", nullptr, 1},
    {"ANIMTYPE_RASTER", nullptr, 0},    {"ANIMTYPE_VECTOR", nullptr, 1},     {nullptr, nullptr, 0},
};

}  // namespace

void SetAnimClock(int64_t (*clock)(void)) { animClock = clock; }
// Playback reads the time through here alone, so a clock set by SetAnimClock governs its pacing
// completely.
int64_t AnimClockNow(void) { return animClock ? animClock() : PlatformClock(); }

int CountAnimStreams(void)
{
    int n = 0;
    for (lvObjectHeader *h = streamList; h; h = h->next) n++;
    return n;
}

const lvConstantEntry *GetAnimConstants(void) { return AnimConstants; }

// Registers the commands, installs the hooks other modules use to reach anims, and registers both
// object types.
int OpenAnimLibrary(lvState *L)
{
    if (int code = RegisterCommandTable(L, AnimCommands, "anim")) return code;
    SetAnimFrameSelector(SelectAnimFrame);
    InstallAnimPictureSource(1);
    InstallAnimAsyncDraws();
    // Anims preloaded before the first display get their bitmaps when it opens.
    lvLayerServices services = NeighbourServices.layers;
    services.RealizeAnimFrames = RealizeFramesService;
    SetLayerServices(&services);
    if (int code = RegisterObjectType(LV_TYPE_ANIM, "Anims", AnimListHead(), GetAnimAttribute, nullptr, 0))
        return code;
    // The address of the list head is passed, not its value, because the head changes as streams
    // come and go.
    return RegisterObjectType(LV_TYPE_ANIMSTREAM, "Anim streams", &streamList, nullptr, nullptr, 0);
}

// Undoes OpenAnimLibrary: streams first, then the hooks, and the anims themselves last, when the
// hooks no longer lead to them.
void CloseAnimLibrary(lvState *L, int)
{
    // Streams are finished so their files are complete; a file that cannot be (a full disk)
    // fails the run.
    while (lvObjectHeader *h = streamList) {
        // Unlinked before freeing, which both meets FreeAnimStream's condition and lets the loop
        // reach the next stream after a failure.
        streamList = h->next;
        // Copied because the record holding the path is freed before the message is built.
        std::string path = ((lvAnimStream *)h)->path;
        if (int code = FreeAnimStream((lvAnimStream *)h)) {
            std::string detail = "the anim file \"" + path + "\" could not be written whole at the end of the run";
            ReportCloseStepFailure(code, detail.c_str());
        }
    }
    SetAnimFrameSelector(nullptr);
    InstallAnimPictureSource(0);
    lvLayerServices services = NeighbourServices.layers;
    services.RealizeAnimFrames = nullptr;
    SetLayerServices(&services);
    FreeAllAnims(L);
}

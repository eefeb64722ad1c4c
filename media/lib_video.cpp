// lib_video.cpp - the "video" library: opening, playing, pausing, resuming, seeking,
// moving, resizing, stopping and querying videos, grabbing frames into brushes, dumping
// videos to pictures and a WAV, and choosing the driver. The records and playback are
// video.cpp's, the engine lvvideo.h's.
//
// Each command checks its argument count first, reads its arguments, then calls the
// engine; failures come back as codes, which the machine raises. Script thread only.
#include "media/lib_video.h"
#include "media/lib_sound.h"
#include "media/videoobjects.h"
#include "base/lverrors.h"
#include "images/lvbgpic.h"
#include "images/lvbrush.h"
#include "layers/lvlayer.h"
#include "raster/lvimage.h"
#include "raster/lvraster.h"
#include "raster/lvrect.h"
#include "runtime/cmdsupport.h"
#include "runtime/container.h"
#include "runtime/errors.h"
#include "runtime/libtable.h"
#include "runtime/libs_core.h"
#include "runtime/lists.h"
#include "runtime/startup.h"
#include "ui/display.h"
#include "ui/display_draw.h"
#include "ui/display_video.h"
#include "vm/cmdanswer.h"
#include "vm/lvvm.h"
#include "runtime/objectuse.h"
#include <memory>
#include <cstdint>
#include <cstring>

namespace {

// An explicit nil counts as left out, so PlayVideo(1, nil, 20) keeps the default x and still sets
// y. The stack top is compared first, so the type is read only for an index that exists.
bool Present(lvState *L, int index) { return GetStackTop(L) >= index && GetValueType(L, index) != LV_TNIL; }
bool IsTable(lvState *L, int index) { return Present(L, index) && GetValueType(L, index) == LV_TTABLE; }
int IntArg(lvState *L, int index) { return CheckRangedIntArg(L, index); }

// A size or volume read as a number or percent: finite, but it may lie past the ints, where
// it is as far as an int goes so that the range checks refuse it.
static int ClampToInt(double value)
{
    // Both ends are tested before the cast because converting a double outside the int range is
    // undefined in C++. 3e9 gives 2147483647, and 31.9 is cut to 31.
    return value <= INT32_MIN ? INT32_MIN : value >= INT32_MAX ? INT32_MAX : (int)value;
}

// Returns 0 for a missing argument, nil or a table. After it has passed, a false IsTable can only
// mean that the table was left out. For anything else it records the argument's index for the
// error message before returning the code.
int OptionalTable(lvState *L, int index)
{
    if (!Present(L, index) || GetValueType(L, index) == LV_TTABLE) return 0;
    SetErrorNumberArg(index);
    return ERR_TABEXPECTED;
}

// Holds the optional table of OpenVideo and IsVideo. It owns the tag list, which the destructor
// frees on every way out of the command, so the object must live until the engine call that is
// given tags has returned.
struct OpenOptions {
    char loader[256] = "";
    char adapter[256] = "";
    lvUserTag *tags = nullptr;
    ~OpenOptions() { FreeUserTags(tags, 0); }
    // Without a table it succeeds and leaves the defaults. The commands read an empty loader or
    // adapter as not given.
    int Read(lvState *L, int index)
    {
        if (!IsTable(L, index)) return 0;
        GetFieldStringBuf(L, index, "loader", loader, sizeof loader);
        GetFieldStringBuf(L, index, "adapter", adapter, sizeof adapter);
        return ReadUserTags(L, index, nullptr, nullptr, &tags);
    }
};

// The default adapter of files when none was given.
const char *AdapterOf(const OpenOptions &o, char *buffer, size_t size)
{
    // The result points into o or into the caller's buffer, so both must outlive its use. The
    // table's adapter wins over the default one, and null means that neither named any.
    if (o.adapter[0]) return o.adapter;
    CopyDefaultAdapter(buffer, size, 0);
    return buffer[0] ? buffer : nullptr;
}

// Drawing redirected away from the display refuses a video.
int CheckOutputIsDisplay()
{
    // Without a current display there is nothing to refuse, so the answer is 0.
    lvDisplay *d = GetCurrentDisplay();
    if (!d) return 0;
    const lvDrawTarget &t = d->select.blit.target;
    lvBGPic *out = GetCurrentOutput();
    // The animation case has to come before the general image case, which would otherwise catch it
    // and answer ERR_SELECTBRUSH.
    if (t.kind == OUTPUT_IMAGE && out && out->selectedType == 4) return ERR_SELECTANIM;
    if (t.kind == OUTPUT_IMAGE) return ERR_SELECTBRUSH;
    if (t.kind == OUTPUT_MASK) return ERR_SELECTMASK;
    if (t.kind == OUTPUT_ALPHA) return ERR_SELECTALPHACHANNEL;
    return 0;
}

// Finds the video named by argument index and marks it as in use. The mark is set only on success,
// because *v can be relied on only then. CloseVideo and StopVideo do not come through here: they
// hand the identifier straight to the engine.
int Lookup(lvState *L, int index, lvVideo **v, int flags = 0)
{
    // What a command finds stays in use until it returns (runtime/objectuse.h).
    int code = FindVideoById(GetObjectIdArg(L, index), v, flags);
    if (!code) MarkObjectInUse(&(*v)->header);
    return code;
}

// OpenVideo(id, file[, {loader, adapter, usertags}])
int CmdOpenVideo(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    int isNil = 0;
    // A nil identifier asks for one to be chosen. isNil also decides at the end whether the
    // command returns a value.
    int number = GetIntArgOrNil(L, 1, &isNil);
    const char *file = GetLinkedFileArg(L, 2, 0, nullptr);
    if (int code = OptionalTable(L, 3)) return code;
    OpenOptions o;
    if (int code = o.Read(L, 3)) return code;
    // The loader named in the table comes first, then the list set by ForceVideoDriver. If both
    // are empty the engine gets null, which is no restriction from this command.
    const char *loaders = o.loader[0] ? o.loader : GetForcedVideoLoaders()[0] ? GetForcedVideoLoaders() : nullptr;
    char adapterBuffer[256];
    lvVideo *v = nullptr;
    if (int code = NewVideoRecord(AdapterOf(o, adapterBuffer, sizeof adapterBuffer), file, number, isNil, loaders,
                                  o.tags, &v))
        return code;
    // With a number given, the script already knows the identifier and gets nothing back. Only
    // after nil is the new identifier pushed, and 1 is the count of returned values.
    if (!isNil) return 0;
    PushObjectId(L, GetObjectIdOf(&v->header));
    return 1;
}

int CmdCloseVideo(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return ReleaseVideoRecord(L, GetObjectIdArg(L, 1));
}

// PlayVideo(id[, x, y, {uselayer, channel}])
int CmdPlayVideo(lvState *L)
{
    CheckArgCount(L, 1, 4, 0, 0);
    lvVideo *v;
    if (int code = Lookup(L, 1, &v)) return code;
    // A missing coordinate goes on as LV_NOPOSITION instead of 0, so that playback can tell it
    // from a real position at the edge.
    int x = Present(L, 2) ? IntArg(L, 2) : LV_NOPOSITION;
    int y = Present(L, 3) ? IntArg(L, 3) : LV_NOPOSITION;
    if (int code = OptionalTable(L, 4)) return code;
    int asLayer = 0, channel = 0;
    if (IsTable(L, 4)) {
        GetFieldBool(L, 4, "uselayer", &asLayer);
        GetFieldInt(L, 4, "channel", &channel);
    }
    int index;
    // The channel option and the output are both checked before playback starts, so a refusal
    // leaves the video as it was.
    if (int code = PlayChannelOption(channel, &index)) return code;
    if (int code = CheckOutputIsDisplay()) return code;
    // The last argument is the stack index of the options table, or 0 when there is none, so the
    // callee can read further fields from it.
    return StartVideoPlayback(L, v, x, y, asLayer, index, nullptr, IsTable(L, 4) ? 4 : 0);
}

int CmdStopVideo(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return StopVideoById(L, GetObjectIdArg(L, 1));
}

int CmdPauseVideo(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvVideo *v;
    if (int code = Lookup(L, 1, &v)) return code;
    return PauseVideoObject(v);
}

int CmdResumeVideo(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvVideo *v;
    if (int code = Lookup(L, 1, &v)) return code;
    return ResumeVideoObject(v);
}

int CmdSeekVideo(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvVideo *v;
    if (int code = Lookup(L, 1, &v)) return code;
    return SeekVideoObject(L, v, CheckFiniteArg(L, 2));
}

int CmdIsVideo(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    const char *file = GetLinkedFileArg(L, 1, 0, nullptr);
    if (int code = OptionalTable(L, 2)) return code;
    OpenOptions o;
    if (int code = o.Read(L, 2)) return code;
    char adapterBuffer[256];
    // The forced driver list is not asked here.
    PushNumber(L, IsVideoFile(file, o.loader[0] ? o.loader : nullptr, AdapterOf(o, adapterBuffer, sizeof adapterBuffer),
                               o.tags));
    return 1;
}

// A width or height as a number or a percent string of the frame size.
int SizeArg(lvState *L, int index, int base)
{
    // The return value carries the size, so a number that cannot become an int is reported through
    // AnswerCommandError instead of being returned as a code. With a base of 640, "50%" gives 320.
    int isPercent = 0;
    int size = 0;
    if (int code = WholeFromNumber(GetNumberOrPercentArg(L, index, base, 1, &isPercent), &size))
        AnswerCommandError(L, code);
    return size;
}

int CmdSetVideoSize(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    lvVideo *v;
    if (int code = Lookup(L, 1, &v)) return code;
    // Percentages refer to the video's own width and height, not to displayWidth and
    // displayHeight, so the scaled size does not enter the calculation.
    int width = SizeArg(L, 2, v->width), height = SizeArg(L, 3, v->height);
    // A number switches smoothing by its value, so 0 means off. Every other type goes through
    // ValueToBoolean.
    int smooth = Present(L, 4) ? (GetValueType(L, 4) == LV_TNUMBER ? ValueToNumber(L, 4) != 0 : ValueToBoolean(L, 4)) : 0;
    // One KEEPASPRAT is enough to come here. The helper gets the video's own size for the ratio
    // and may write either value, so it has to run before SetVideoSize sees the marker.
    if (width == KEEPASPRAT || height == KEEPASPRAT) {
        if (int code = ApplyKeepAspect(v->width, v->height, &width, &height)) return code;
    }
    return SetVideoSize(L, v, width, height, smooth);
}

int CmdSetVideoPosition(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    lvVideo *v;
    if (int code = Lookup(L, 1, &v)) return code;
    return SetVideoPosition(L, v, IntArg(L, 2), IntArg(L, 3));
}

int CmdSetVideoVolume(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvVideo *v;
    if (int code = Lookup(L, 1, &v)) return code;
    int isPercent = 0;
    // Percentages are taken of 64, the top of the volume scale, so "50%" gives 32. The result
    // stays a double until ClampToInt has brought it into the int range.
    double volume = GetNumberOrPercentArg(L, 2, 64, 0, &isPercent);
    SetVideoVolume(v, ClampToInt(volume));
    return 0;
}

// GetVideoFrame(brush, position, video[, mode, accuracy])
int CmdGetVideoFrame(lvState *L)
{
    CheckArgCount(L, 3, 5, 0, 0);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 1, &isNil);
    double position = CheckFiniteArg(L, 2);
    lvVideo *v;
    if (int code = Lookup(L, 3, &v)) return code;
    int mode = Present(L, 4) ? IntArg(L, 4) : 0;
    int accuracy = Present(L, 5) ? IntArg(L, 5) : 15;
    // Frames are grabbed only from a stopped video that has no layer, since the grab works on the
    // video's own player. DisplayVideoFrame onto a selected image avoids this limit by using a
    // hidden copy.
    if (v->state.load() != LV_VIDEO_STOPPED) return ERR_FGRABVIDSTATE;
    if (v->layer) return ERR_WRONGUSAGE;
    int where;
    if (mode == 0) {
        // Scripts count frames from 1 and the player from 0: position 1 becomes 0, and 2.9 becomes
        // 1. Positions too large for an int are held at 2147483646, so the cast stays defined.
        if (position < 1) return ERR_VIDEOFRAME;
        where = position > 2147483647.0 ? 2147483646 : (int)position - 1;
    } else if (mode == 1) {
        if (!v->seekable) return ERR_SEEKFORMAT;
        // Here the position is a time, and the last one allowed is duration - 1. With a duration
        // of 5000, 4999 passes while 4999.5 is refused, because the comparison is made before the
        // fraction is cut.
        if (position < 0 || position > (double)v->duration - 1) return ERR_SEEKRANGE;
        where = (int)position;
    } else {
        return ERR_WRONGUSAGE;
    }
    if (accuracy < 0) accuracy = 0;
    // The number must be free before NewBrushRecord can take it. This waits until the state, mode
    // and position checks have passed, so a refusal by any of them leaves the existing brush
    // alone.
    if (!isNil)
        if (int code = ReleaseBrushRecord(L, lvObjectId{number, nullptr}, 0)) return code;
    const uint32_t *pixels = nullptr;
    int width = 0, height = 0, row = 0;
    // The pixels are only lent by the player and are not freed here. row is passed along with
    // width because a line in memory may be longer than the visible part.
    if (int code = GrabVideoFrame(v->player, where, mode, accuracy, 0, &pixels, &width, &height, &row)) return code;
    lvBitMapHandle *rgb = nullptr;
    if (int code = BitmapFromArgb(pixels, -1, width, height, row, 0, 0, nullptr, &rgb, nullptr, nullptr)) return code;
    lvObjectId id = {isNil ? 0 : number, nullptr};
    lvBrush *made = nullptr;
    if (int code = NewBrushRecord(&id, 0, width, height, width, 0, nullptr, rgb, -1, nullptr, nullptr, nullptr, 24,
                                  nullptr, nullptr, nullptr, 0, nullptr, &made)) {
        // The bitmap still belongs to this command when no record was made. On success the brush
        // record has it, so it must not be freed here.
        FreeBitmapHandle(rgb);
        return code;
    }
    if (!isNil) return 0;
    PushObjectId(L, id);
    return 1;
}

int CmdIsVideoPlaying(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvVideo *v;
    if (int code = Lookup(L, 1, &v)) return code;
    // Gives 1 only while the video is playing; a paused one gives 0.
    PushNumber(L, v->state.load() == LV_VIDEO_PLAYING);
    return 1;
}

int CmdForceVideoDriver(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int driver = IntArg(L, 1);
    // The values are those of VIDDRV_OS and VIDDRV_LUMIVARRA. Any other number leaves the setting
    // unchanged without an error. OpenVideo reads the list when its table names no loader.
    if (driver == 0) SetForcedVideoLoaders("native");
    else if (driver == 1) SetForcedVideoLoaders("inbuilt|plugin");
    return 0;
}

// DisplayVideoFrame(id, x, y, ms): the frame as a new top layer.
// A selected image takes the frame as pixels, drawn with the draw tags as a brush is,
// whether or not the display keeps layers. A video that plays or pauses keeps its place:
// the frame comes from a hidden copy made for the grab.
int DrawVideoFrameIntoSelection(lvState *L, lvVideo *v, int x, int y, int ms, int tagsIndex)
{
    // Time 0 is allowed for every video, even one that cannot seek or has no known duration,
    // because the start needs no seeking. Any other time needs a seekable video and may reach at
    // most duration - 1.
    if (ms != 0 && !v->seekable) return ERR_SEEKFORMAT;
    if (ms < 0 || (ms != 0 && ms > v->duration - 1)) return ERR_SEEKRANGE;
    lvVideo *from = v;
    if (v->state.load() != LV_VIDEO_STOPPED)
        if (int code = NewHiddenVideoCopy(v, &from)) return code;
    lvBitMapHandle *rgb = nullptr;
    int code = GrabVideoFrameAt(from, ms, &rgb);
    // The copy is freed before the code is looked at, so it goes after a failed grab as well. The
    // comparison keeps the script's own video from being freed when no copy was made.
    if (from != v) FreeHiddenVideoCopy(L, from);
    if (code) return code;
    // The frame goes however the draw ends: script code met in its tags may raise an error,
    // which unwinds past this function.
    std::unique_ptr<lvBitMapHandle, void (*)(lvBitMapHandle *)> frame(rgb, FreeBitmapHandle);
    lvDrawObjectRequest q = {};
    q.type = LV_TYPE_VIDEO;
    // The request carries the identifier of the script's video even when the pixels came from the
    // hidden copy, which is already gone by now.
    q.id = GetObjectIdOf(&v->header);
    q.x = x, q.y = y;
    q.tagsIndex = tagsIndex;
    q.frame = rgb;
    return DrawObjectWithTags(L, &q);
}

int CmdDisplayVideoFrame(lvState *L)
{
    CheckArgCount(L, 4, 5, 0, 0);
    lvVideo *v;
    if (int code = Lookup(L, 1, &v)) return code;
    int x = IntArg(L, 2), y = IntArg(L, 3);
    double ms = CheckFiniteArg(L, 4);
    // Large values are limited before the cast. Everything below -1 becomes -1, which still counts
    // as negative and is refused by the range check of the selection path, while -0.5 is cut to 0.
    int at = ms < -1 ? -1 : ms > 2147483647.0 ? 2147483647 : (int)ms;
    if (int code = OptionalTable(L, 5)) return code;
    const lvBlitDisplay *display = RasterState.currentDisplay;
    // No current display is treated like drawing to the display, so the frame then goes the layer
    // way. Images, masks and alpha channels take it as pixels instead.
    int kind = display ? display->target.kind : OUTPUT_DISPLAY;
    if (kind == OUTPUT_IMAGE || kind == OUTPUT_MASK || kind == OUTPUT_ALPHA)
        return DrawVideoFrameIntoSelection(L, v, x, y, at, IsTable(L, 5) ? 5 : 0);
    return ShowVideoFrameLayer(L, v, x, y, at, -1, 0, IsTable(L, 5) ? 5 : 0, nullptr);
}

// DumpVideo(id[, x, y, base name, format])
int CmdDumpVideo(lvState *L)
{
    CheckArgCount(L, 1, 5, 0, 0);
    lvVideo *v;
    if (int code = Lookup(L, 1, &v)) return code;
    int x = Present(L, 2) ? IntArg(L, 2) : 0, y = Present(L, 3) ? IntArg(L, 3) : 0;
    const char *base = Present(L, 4) ? CheckStringArg(L, 4, nullptr) : nullptr;
    int format = Present(L, 5) ? IntArg(L, 5) : 0;
    // The format is used below as an index into the five extensions, so the range check must stay
    // ahead of that use.
    if (v->state.load() != LV_VIDEO_STOPPED || format < 0 || format > 4) return ERR_WRONGUSAGE;
    // Special position values are resolved against the scaled size, not the video's own one.
    x = ResolveSpecialX(x, v->displayWidth, 0, 0);
    y = ResolveSpecialY(y, v->displayHeight, 0, 0);
    static const char *const extensions[] = {"bmp", "png", "jpg", "gif", "iff"};
    lvDisplay *d = GetCurrentDisplay();
    // A display that is not open is treated as none, and the dump is then called with null in its
    // place.
    if (d && d->state != DISPSTATE_OPEN) d = nullptr;
    return DumpVideoFrames(L, v->player, d, x, y, base, format, extensions[format], GetStartupHooks()->PollRuntimeEvents
                                                                                         ? DumpPoll
                                                                                         : nullptr);
}

// The attribute callback registered with the object type in OpenVideoLibrary. It searches with
// LV_FINDVIDEO_DETACHED, which Lookup does not pass by default.
int VideoAttribute(lvState *L, int attribute, lvObjectId id)
{
    lvVideo *v;
    if (int code = FindVideoById(id, &v, LV_FINDVIDEO_DETACHED)) return code;
    return PushVideoAttribute(L, v, attribute);
}

} // namespace

int PushVideoAttribute(lvState *L, lvVideo *v, int attribute)
{
    int state = v->state.load();
    // The case numbers are the values of the ATTR entries in videoConstants, so a new attribute
    // needs a change in both places.
    switch (attribute) {
    case 0: PushNumber(L, v->width); return 1;
    case 1: PushNumber(L, v->height); return 1;
    case 11: PushNumber(L, GetVideoFrameCount(v->player)); return 1;
    case 14: PushNumber(L, v->duration); return 1;
    case 18: PushNumber(L, GetVideoPlayerPosition(v->player)); return 1;
    case 19: PushString(L, GetVideoFormatName(v->player)); return 1;
    case 43: PushNumber(L, v->smooth); return 1;
    case 44: PushNumber(L, v->displayWidth); return 1;
    case 45: PushNumber(L, v->displayHeight); return 1;
    case 72: PushNumber(L, v->seekable); return 1;
    // The loader field has two special values: null for the inbuilt loader and 1 for the native
    // one. Any other value points to a plug-in record. Native answers 0 (VIDDRV_OS), and both
    // others answer 1.
    case 75: PushNumber(L, v->loader == (void *)1 ? 0 : 1); return 1;
    case 83: PushNumber(L, state == LV_VIDEO_PLAYING); return 1;
    case 84: PushNumber(L, state == LV_VIDEO_PAUSED); return 1;
    case 91:
        // The two special values must be ruled out before the cast, since neither points to a
        // record with a name.
        PushString(L, !v->loader ? "inbuilt" : v->loader == (void *)1 ? "native" : ((lvPluginRecord *)v->loader)->name);
        return 1;
    default: return ERR_UNKNOWNATTR;
    }
}

namespace {

// The null pair ends the table and must stay last.
const lvCommandEntry videoCommands[] = {
    {"OpenVideo", CmdOpenVideo},
    {"CloseVideo", CmdCloseVideo},
    {"PlayVideo", CmdPlayVideo},
    {"StopVideo", CmdStopVideo},
    {"PauseVideo", CmdPauseVideo},
    {"ResumeVideo", CmdResumeVideo},
    {"SeekVideo", CmdSeekVideo},
    {"IsVideo", CmdIsVideo},
    {"SetVideoSize", CmdSetVideoSize},
    {"SetVideoPosition", CmdSetVideoPosition},
    {"SetVideoVolume", CmdSetVideoVolume},
    {"GetVideoFrame", CmdGetVideoFrame},
    {"IsVideoPlaying", CmdIsVideoPlaying},
    {"ForceVideoMode", UnsupportedCommand},
    {"ForceVideoDriver", CmdForceVideoDriver},
    {"DisplayVideoFrame", CmdDisplayVideoFrame},
    {"DumpVideo", CmdDumpVideo},
    {nullptr, nullptr},
};

// VIDEO has the same value, 50, under which OpenVideoLibrary registers the object type, so the two
// must change together.
const lvConstantEntry videoConstants[] = {
    {"VIDEO", nullptr, 50},          {"ATTRWIDTH", nullptr, 0},        {"ATTRHEIGHT", nullptr, 1},
    {"ATTRNUMFRAMES", nullptr, 11},  {"ATTRDURATION", nullptr, 14},    {"ATTRPOSITION", nullptr, 18},
    {"ATTRFORMAT", nullptr, 19},     {"ATTRSCALEMODE", nullptr, 43},   {"ATTRSCALEWIDTH", nullptr, 44},
    {"ATTRSCALEHEIGHT", nullptr, 45}, {"ATTRCANSEEK", nullptr, 72},    {"ATTRDRIVER", nullptr, 75},
    {"ATTRPLAYING", nullptr, 83},    {"ATTRPAUSED", nullptr, 84},      {"ATTRLOADER", nullptr, 91},
    {"VIDDRV_OS", nullptr, 0},       {"VIDDRV_LUMIVARRA", nullptr, 1}, {nullptr, nullptr, 0},
};

} // namespace

int DumpPoll(lvState *L)
{
    // The hook is looked up again at each poll, and 0 is returned if it is no longer there.
    int (*poll)(lvState *, int) = GetStartupHooks()->PollRuntimeEvents;
    return poll ? poll(L, 2) : 0;
}

const lvConstantEntry *GetVideoConstants(void) { return videoConstants; }

bool StopVideoOnChannel(lvState *L, lvObjectId id)
{
    lvVideo *v = nullptr;
    if (FindVideoById(id, &v, LV_FINDVIDEO_DETACHED) != 0) return false;
    // The result says whether a video with this identifier was found, not how the stop went.
    StopVideoPlayback(L, v, 1);
    return true;
}

void SetVideoChannelVolume(lvObjectId id, int volume)
{
    lvVideo *v = nullptr;
    // An unknown identifier is ignored. Only the player is told: v->volume, which
    // RestoreMediaVideosSound applies, is not written here.
    if (FindVideoById(id, &v, LV_FINDVIDEO_DETACHED) == 0) SetVideoAudioVolume(v->player, volume);
}

// A pause or resume waiting for a player's threads gives up when the run is to stop.
static int VideoWaitStopRequested(void) { return gVMRun.stopRequest.load(std::memory_order_relaxed) ? 1 : 0; }

int OpenVideoLibrary(lvState *L)
{
    // The records come first: if they cannot be set up, no service or callback has been installed
    // yet.
    if (int code = OpenVideoObjects()) return code;
    SetVideoWaitStopCheck(VideoWaitStopRequested);
    if (int code = RegisterObjectType(50, "Videos", GetVideoListHead(), VideoAttribute, nullptr, 0)) return code;
    InstallDisplayVideoServices();
    InstallLayerVideoServices();
    SetDetachedVideoFreer(FreeDetachedVideos);
    return RegisterCommandTable(L, videoCommands, "video");
}

void CloseVideoStep(lvState *L, int)
{
    // The callbacks and services set by OpenVideoLibrary are withdrawn before the videos are
    // freed, so neither the display nor the layers can call into the library while its records go
    // away.
    SetVideoWaitStopCheck(nullptr);
    SetDetachedVideoFreer(nullptr);
    RemoveLayerVideoServices();
    RemoveDisplayVideoServices();
    FreeAllVideos(L);
}

void StopMediaVideos(lvState *L) { StopDisplayVideos(L, nullptr); }

void SilenceMediaVideos(lvState *L)
{
    // Only the script thread adds or unlinks videos: the walk needs no lock.
    (void)L;
    for (lvObjectHeader *h = *GetVideoListHead(); h; h = h->next) {
        // The cast relies on the header being the first member of lvVideo and on this list holding
        // nothing but videos.
        lvVideo *v = (lvVideo *)h;
        if (v->state.load() != LV_VIDEO_STOPPED) DropVideoPlayerSound(v->player);
    }
}

void RestoreMediaVideosSound(lvState *L)
{
    (void)L;
    for (lvObjectHeader *h = *GetVideoListHead(); h; h = h->next) {
        lvVideo *v = (lvVideo *)h;
        if (v->state.load() == LV_VIDEO_STOPPED) continue;
        RestoreVideoPlayerSound(v->player);
        // The volume kept in the record is applied after the sound has been restored, so the video
        // is heard at its own level again.
        SetVideoAudioVolume(v->player, v->volume);
    }
}

// Opens the linked video by calling the script command OpenVideo, so it gets the same argument
// handling as a call from a script. Every way out resets the stack to the height found on entry.
int PreloadLinkedVideo(void *user, lvLinkedObject *object, const char *fileName, int *keepsContainer)
{
    lvState *L = static_cast<lvPreloadRun *>(user)->L;
    int top = GetStackTop(L);
    PushString(L, "openvideo");
    GetTableValueRaw(L, LV_GLOBALSINDEX);
    // The global may be missing or hold something else, so its type is checked before the call,
    // and the error names the command.
    if (GetValueType(L, -1) != LV_TFUNCTION) {
        SetStackTop(L, top);
        SetErrorStringArg("OpenVideo");
        return ERR_UNIMPLCMD;
    }
    // A number is always passed here, never nil, so OpenVideo returns no value and the call below
    // asks for none.
    PushNumber(L, object->identifier);
    PushString(L, fileName ? fileName : "");
    int arguments = 2;
    // The table is built only if it has something to hold. Its field names must match those that
    // OpenOptions::Read looks for.
    if (object->loaderName[0] || object->adapterName[0] || object->userTags) {
        PushNewTable(L);
        if (object->loaderName[0]) SetFieldString(L, "loader", object->loaderName);
        if (object->adapterName[0]) SetFieldString(L, "adapter", object->adapterName);
        if (object->userTags) PushUserTags(L, object->userTags);
        arguments = 3;
    }
    // The protected call turns a script error into a code, so the stack can be reset and the
    // failure handed to the caller.
    int code = ProtectedCall(L, arguments, 0, 0);
    SetStackTop(L, top);
    // A video reads its file while it plays, so an embedded one keeps the applet's data.
    if (!code && object->dataSize) *keepsContainer = 1;
    return code;
}

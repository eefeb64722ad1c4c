// video.cpp - the video objects: opening through the loader list, the list and its lock,
// lookups, playing on the current display, stopping, moving, resizing and freeing.
//
// Streams open through "inbuilt" (the CDXL reader), "native" (the FFmpeg module, played by
// the same engine; its loader word is the marker 1) and video plug-ins.
#include "media/videoobjects.h"
#include "media/lib_sound.h"
#include "media/ffvideo_module.h"
#include "base/lverrors.h"
#include "images/lvbgpic.h"
#include "layers/lvlayer.h"
#include "layers/lvlayervideo.h"
#include "layers/lvsprite.h"
#include "images/lvoffscreen.h"
#include "raster/lvimage.h"
#include "platform/lvplatform.h"
#include "raster/lvraster.h"
#include "raster/lvrect.h"
#include "runtime/error_detail.h"
#include "runtime/errors.h"
#include "runtime/lists.h"
#include "runtime/lvplugin.h"
#include "runtime/startup.h"
#include "runtime/vfile.h"
#include "ui/display.h"
#include "ui/display_draw.h"
#include "ui/display_video.h"
#include "runtime/objectuse.h"
#include <cstdio>
#include <cstring>
#include <new>

namespace {

lvObjectHeader *videoList = nullptr;
lvMutex *listLock = nullptr;
char forcedLoaders[64] = "";

void CopyText(char *out, size_t size, const char *text)
{
    if (!size) return;
    size_t n = text ? strlen(text) : 0;
    if (n >= size) n = size - 1;
    if (n) memcpy(out, text, n);
    out[n] = 0;
}

// Opens the stream through the first loader of the list that takes the file.
int OpenThroughLoaders(const char *file, const char *loaderList, const char *adapter, void *userTags,
                       lvVideoPlayer **player, void **loader)
{
    char defaultList[1600];
    const char *list = loaderList;
    if (!list || !*list) {
        CopyDefaultLoader(defaultList, sizeof defaultList, 3);
        list = defaultList[0] ? defaultList : nullptr;
    }
    lvAdapterScan scan;
    BeginAdapterScan(&scan, list, PLUGINCAPS_VIDEO, 0);
    int code = ERR_LOADVIDEO;
    const char *nativeMissing = nullptr;  // the library the native loader could not load
    char nativeProblem[256] = "";         // FFmpeg's reason for refusing the file
    if (GetErrorDetail(ERR_LOADVIDEO)) SetErrorDetail(0, nullptr);  // an earlier open's
    for (int kind; (kind = NextAdapter(&scan)) != 0;) {
        int got = ERR_LOADVIDEO;
        if (kind == 1) {
            got = OpenVideoStream(file, nullptr, LV_VIDEOBACKEND_CDXL, adapter, userTags, lvObjectId{}, player);
            if (!got) *loader = nullptr;
        } else if (kind == 2) {
            const lvVideoStreamOps *ops = GetNativeVideoOps();
            if (!ops) {
                nativeMissing = GetNativeVideoProblem();
                continue;
            }
            got = OpenVideoStream(file, ops, LV_VIDEOBACKEND_NATIVE, adapter, userTags, lvObjectId{}, player);
            if (!got) *loader = (void *)1;
            else if (const char *why = got == ERR_LOADVIDEO ? GetNativeVideoOpenProblem() : nullptr)
                CopyStrBounded(nativeProblem, sizeof nativeProblem, why);
        } else if (kind == 3 && scan.record) {
            lvVideoStreamOps ops;
            if (!GetPluginVideoOps(scan.record, &ops)) continue;
            got = OpenVideoStream(file, &ops, LV_VIDEOBACKEND_PLUGIN, adapter, userTags, lvObjectId{}, player);
            if (!got) *loader = scan.record;
        }
        if (!got) return 0;
        if (got != ERR_LOADVIDEO) code = got;
    }
    if (code != ERR_LOADVIDEO) return code;
    SetErrorStringArg(file);
    if (!VFileExists(file, adapter, userTags)) return ERR_READFILE;
    // No loader took it, and the one for the common formats was missing: the report says
    // which library, rather than leave the file seem broken.
    if (nativeMissing) {
        char detail[300];
        snprintf(detail, sizeof detail, "native videos need %s, which could not be loaded", nativeMissing);
        SetErrorDetail(ERR_LOADVIDEO, detail);
    } else if (nativeProblem[0]) {
        // FFmpeg's reason for refusing the file ("moov atom not found") says what is wrong.
        SetErrorDetail(ERR_LOADVIDEO, nativeProblem);
    }
    return ERR_LOADVIDEO;
}

void UnlinkVideo(lvVideo *v)
{
    LockMutex(listLock);
    for (lvObjectHeader **link = &videoList; *link; link = &(*link)->next)
        if (*link == &v->header) {
            *link = v->header.next;
            break;
        }
    UnlockMutex(listLock);
}

// The end of a stream reached from the refresh thread: the script sees state 4.
void PlayerStateChanged(lvVideoPlayer *player, int state)
{
    if (!listLock) return;
    LockMutex(listLock);
    for (lvObjectHeader *h = videoList; h; h = h->next) {
        lvVideo *v = (lvVideo *)h;
        if (v->player != player) continue;
        if (v->state.load() == LV_VIDEO_SUSPENDED) v->previousState = state;
        else if (v->state.load() != LV_VIDEO_STOPPED) v->state = state;
    }
    UnlockMutex(listLock);
}

void FreeVideoRecord(lvState *L, lvVideo *v)
{
    int state = v->state.load();
    if (state == LV_VIDEO_PLAYING || state == LV_VIDEO_PAUSED || state == LV_VIDEO_ENDED ||
        state == LV_VIDEO_SUSPENDED)
        StopVideoPlayback(L, v, 1);
    UnlinkVideo(v);
    FreeVideoPlayer(v->player);
    FreeUserTags((lvUserTag *)v->userTags, 0);
    FreeObjectUserData(&v->header.userData, SoundRefOps());
    FreeMemory(v);
}

bool DisplayIsOpen(lvDisplay *d) { return d && d->state == DISPSTATE_OPEN && d->bgpic; }

void SetStopped(lvVideo *v)
{
    LockMutex(listLock);
    v->state = LV_VIDEO_STOPPED;
    v->display = nullptr;
    UnlockMutex(listLock);
}

} // namespace

lvObjectHeader **GetVideoListHead(void) { return &videoList; }
void LockVideoList(void)
{
    if (listLock) LockMutex(listLock);
}
void UnlockVideoList(void)
{
    if (listLock) UnlockMutex(listLock);
}

void SetForcedVideoLoaders(const char *list) { CopyText(forcedLoaders, sizeof forcedLoaders, list); }
const char *GetForcedVideoLoaders(void) { return forcedLoaders; }

int OpenVideoObjects(void)
{
    forcedLoaders[0] = 0;
    if (!listLock && !(listLock = NewMutex())) return ERR_SEMAPHORE;
    SetVideoStateHook(PlayerStateChanged);
    return 0;
}

void FreeDetachedVideos(lvState *L)
{
    for (lvObjectHeader *h = videoList, *next; h; h = next) {
        next = h->next;
        lvVideo *v = (lvVideo *)h;
        if (!v->detached && !v->layer) continue;
        if (FindLayerShowingObject(50, GetObjectIdOf(h), nullptr, nullptr, nullptr)) continue;
        if (v->detached) {
            FreeVideoRecord(L, v);
            continue;
        }
        // Its last layer went: a video playing into it stops.
        StopVideoPlayback(L, v, 0);
        v->layer = 0;
        v->layerTarget = nullptr;
    }
}

void FreeAllVideos(lvState *L)
{
    // Stopped first, so no player thread is waited for under the list lock.
    while (videoList) FreeVideoRecord(L, (lvVideo *)videoList);
    SetVideoEndEventSwitch(0);
    SetVideoStateHook(nullptr);
    if (listLock) FreeMutex(listLock);
    listLock = nullptr;
}

int FindVideoById(lvObjectId id, lvVideo **out, int flags)
{
    *out = nullptr;
    for (lvObjectHeader *h = videoList; h; h = h->next) {
        lvVideo *v = (lvVideo *)h;
        if (!ObjectIdMatches(h, id)) continue;
        if (v->detached && !(flags & LV_FINDVIDEO_DETACHED)) continue;
        if ((flags & LV_FINDVIDEO_MODIFY) && v->locked) return ERR_LOCKEDOBJ;
        *out = v;
        return 0;
    }
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDVIDEO;
}

int IsVideoFile(const char *file, const char *loaderList, const char *adapter, void *userTags)
{
    lvVideoPlayer *player = nullptr;
    void *loader = nullptr;
    if (OpenThroughLoaders(file, loaderList, adapter, userTags, &player, &loader) != 0) return 0;
    FreeVideoPlayer(player);
    return 1;
}

int NewVideoRecord(const char *adapter, const char *file, int number, int nil, const char *loaderList,
                   void *userTags, lvVideo **out)
{
    *out = nullptr;
    if (!nil) {
        lvVideo *old = nullptr;
        if (FindVideoById(lvObjectId{number, nullptr}, &old, 0) == 0)
            if (int code = ReleaseVideoRecord(nullptr, lvObjectId{number, nullptr})) return code;
    }
    lvVideoPlayer *player = nullptr;
    void *loader = nullptr;
    if (int code = OpenThroughLoaders(file, loaderList, adapter, userTags, &player, &loader)) return code;
    int failed = 0;
    lvUserTag *tags = CopyUserTags((const lvUserTag *)userTags, &failed);
    lvVideo *v = failed ? nullptr : (lvVideo *)AllocMemory(sizeof(lvVideo), 1);
    if (!v) {
        FreeUserTags(tags, 0);
        FreeVideoPlayer(player);
        return ERR_MEM;
    }
    new (&v->state) std::atomic<int>(LV_VIDEO_STOPPED);
    InitObjectHeader(&v->header, 50, nil ? 0 : number, nil != 0);
    const lvVideoStreamInfo *info = GetVideoStreamInfo(player);
    v->player = player;
    v->loader = loader;
    v->width = v->displayWidth = v->scaledWidth = info->width;
    v->height = v->displayHeight = v->scaledHeight = info->height;
    v->duration = info->durationMs;
    v->volume = 64;
    v->seekable = (info->flags & LVP_VIDEO_CANSEEK) != 0;
    v->userTags = tags;
    CopyText(v->adapter, sizeof v->adapter, adapter);
    CopyText(v->loaders, sizeof v->loaders, loaderList);
    CopyText(v->fileName, sizeof v->fileName, file);
    SetVideoPlayerId(player, GetObjectIdOf(&v->header));
    LockMutex(listLock);
    lvObjectHeader **tail = &videoList;
    while (*tail) tail = &(*tail)->next;
    *tail = &v->header;
    UnlockMutex(listLock);
    *out = v;
    return 0;
}

lvVideo *FindVideoOfPlayer(const lvVideoPlayer *player)
{
    for (lvObjectHeader *h = videoList; h; h = h->next)
        if (((lvVideo *)h)->player == player) return (lvVideo *)h;
    return nullptr;
}

int ReleaseVideoRecord(lvState *L, lvObjectId id)
{
    lvVideo *v = nullptr;
    if (int code = FindVideoById(id, &v, 0)) return code;
    if (int code = CheckObjectFree(&v->header)) return code;
    // The layers that show it keep it, under a handle of its own, until the last goes.
    if (RetargetLayerSources(50, id, &v->header)) {
        LockMutex(listLock);
        v->header.identifier = 0;
        v->header.handle = &v->header;
        v->detached = 1;
        UnlockMutex(listLock);
        SetVideoPlayerId(v->player, GetObjectIdOf(&v->header));
        return 0;
    }
    FreeVideoRecord(L, v);
    return 0;
}

namespace {

bool LayersAreOn()
{
    lvSelectDisplay *sd = GetSelectDisplay();
    return sd && sd->layersOn && CurrentLayerBGPic();
}

// A frame of colour 0 at the video's frame size, for a layer before its first picture.
lvBitMapHandle *NewBlankFrame(int width, int height)
{
    uint32_t *black = (uint32_t *)AllocMemory((size_t)width * height * 4, 0);
    if (!black) return nullptr;
    for (size_t i = 0; i < (size_t)width * height; i++) black[i] = 0xFF000000u;
    lvBitMapHandle *rgb = nullptr;
    if (BitmapFromArgb(black, -1, width, height, width, 0, 0, nullptr, &rgb, nullptr, nullptr) != 0) rgb = nullptr;
    FreeMemory(black);
    return rgb;
}

} // namespace

// A hidden copy of the video: the same file through the same loaders, detached from birth
// (only its layers know it), with the video's size, smoothing and volume.
int NewHiddenVideoCopy(lvVideo *v, lvVideo **out)
{
    if (int code = NewVideoRecord(v->adapter[0] ? v->adapter : nullptr, v->fileName, 0, 1,
                                  v->loaders[0] ? v->loaders : nullptr, v->userTags, out))
        return code;
    lvVideo *c = *out;
    LockMutex(listLock);
    c->detached = 1;
    c->displayWidth = c->scaledWidth = v->displayWidth;
    c->displayHeight = c->scaledHeight = v->displayHeight;
    c->smooth = v->smooth;
    c->volume = v->volume;
    UnlockMutex(listLock);
    return 0;
}

// A copy that served one grab and that no layer took.
void FreeHiddenVideoCopy(lvState *L, lvVideo *copy) { FreeVideoRecord(L, copy); }

static bool Shown(lvVideo *v) { return FindLayerShowingObject(50, GetObjectIdOf(&v->header), nullptr, nullptr, nullptr); }

// Marks the video playing on the display (into the layer, or directly when none) and starts
// the player's threads; on failure the video is stopped again.
static int StartPlayer(lvState *L, lvVideo *v, lvDisplay *d, int channel, lvLayer *layer)
{
    LockMutex(listLock);
    v->display = d;
    v->state = LV_VIDEO_PLAYING;
    v->layer = layer != nullptr;
    v->layerTarget = layer;
    UnlockMutex(listLock);
    int sound = LV_VIDEOSOUND_NONE;
    if (GetVideoStreamInfo(v->player)->audioChannels > 0 && !SoundQuiet()) {
        int open = SoundEnsureAudio();
        if (open > 0) {
            SetStopped(v);
            return open;
        }
        if (open == 0) sound = LV_VIDEOSOUND_QUIET;
    }
    SetVideoLayerOutput(v->player, v->layerTarget != nullptr);
    int code = v->layerTarget ? StartVideoThreads(v->player, d, 0, 0, v->width, v->height, channel, sound)
                              : StartVideoThreads(v->player, d, v->scaledX, v->scaledY, v->scaledWidth,
                                                  v->scaledHeight, channel, sound);
    if (code) {
        SetStopped(v);
        return code;
    }
    SetVideoAudioVolume(v->player, v->volume);
    // A script computing without waits still moves its video: the line hook polls.
    if (L) InstallLineHook(L);
    return 0;
}

int ReadVideoLayerTags(lvState *L, int tagsIndex, int width, int height, lvDrawTags *tags, lvStyleTags *style)
{
    std::memset(tags, 0, sizeof *tags);
    std::memset(style, 0, sizeof *style);
    return ParseDrawTags(L, tagsIndex, width, height, width, height, 0, tags, style,
                         DRAWTAGS_FROMTEMPLATE | (tagsIndex ? DRAWTAGS_NEEDTABLE : 0));
}

// Where a video playing straight onto display d lies on it (the caller holds the list
// lock): engine videos are drawn into the unscaled picture, which auto scaling scales
// whole, but a layer-scaled display shows its picture drawn again at the scale size, and
// the video's rectangle goes with it.
void PlaceVideoOnDisplay(lvVideo *v, const lvDisplay *d)
{
    const lvBGPic *b = d ? d->bgpic : nullptr;
    if (!b || !d->layerScale || b->shownWidth < 1 || b->shownHeight < 1 || b->scaledWidth < 1 ||
        b->scaledHeight < 1) {
        v->scaledX = v->x, v->scaledY = v->y;
        v->scaledWidth = v->displayWidth, v->scaledHeight = v->displayHeight;
        return;
    }
    auto at = [](int64_t p, int shown, int scaled) { return (int)(p * shown / scaled); };
    v->scaledX = at(v->x, b->shownWidth, b->scaledWidth), v->scaledY = at(v->y, b->shownHeight, b->scaledHeight);
    int right = at((int64_t)v->x + v->displayWidth, b->shownWidth, b->scaledWidth);
    int bottom = at((int64_t)v->y + v->displayHeight, b->shownHeight, b->scaledHeight);
    v->scaledWidth = right - v->scaledX > 0 ? right - v->scaledX : 1;
    v->scaledHeight = bottom - v->scaledY > 0 ? bottom - v->scaledY : 1;
}

int StartVideoPlayback(lvState *L, lvVideo *v, int x, int y, int asLayer, int channel, lvLayer *layer, int tagsIndex)
{
    if (layer) asLayer = 1;
    lvDisplay *d = GetCurrentDisplay();
    if (!d || !(DisplayIsOpen(d) || d->mirrors)) return ERR_WRONGUSAGE;
    const bool layers = LayersAreOn();
    if (asLayer && !layers) {
        if (d->bgpic && BGPicHasTransparency(d->bgpic)) return ERR_VIDEOTRANS;
        return ERR_NOLAYERS;
    }
    if (!asLayer && d->bgpic && BGPicHasTransparency(d->bgpic)) return ERR_VIDEOTRANS;
    int state = v->state.load();
    // The layer the video plays into asks for what it has: refused as PlayVideo refuses a
    // video that plays. A copy put into it in the video's place left the video playing
    // with no layer to show it, and the layer answered for a video the script never knew.
    if (layer && layer == v->layerTarget) {
        if (state == LV_VIDEO_PLAYING || state == LV_VIDEO_SUSPENDED) return ERR_VIDPLAYING;
        if (state == LV_VIDEO_PAUSED) return ERR_VIDPAUSED;
    }
    // A refused play leaves an ended video as it was.
    if (!asLayer && state == LV_VIDEO_ENDED && Shown(v)) return ERR_DBVIDEOLAYER;
    if (state == LV_VIDEO_ENDED) StopVideoPlayback(L, v, v->layerTarget == nullptr);
    state = v->state.load();
    if (asLayer) {
        bool busy = state != LV_VIDEO_STOPPED;
        // The given layer is where it plays unless the video plays elsewhere already;
        // without one, a video some layer shows keeps that layer's picture.
        if (busy || (!layer && Shown(v))) {
            lvVideo *copy = nullptr;
            if (int code = NewHiddenVideoCopy(v, &copy)) return code;
            if (layer) layer->source = GetObjectIdOf(&copy->header);
            v = copy;
        }
        lvBGPic *b = CurrentLayerBGPic();
        lvDrawTags tags;
        lvStyleTags style;
        if (!layer)
            if (int code = ReadVideoLayerTags(L, tagsIndex, v->width, v->height, &tags, &style)) return code;
        if (x != LV_NOPOSITION) v->x = ResolveSpecialX(x, v->width, 0, layer ? 0 : tags.anchorX);
        if (y != LV_NOPOSITION) v->y = ResolveSpecialY(y, v->height, 0, layer ? 0 : tags.anchorY);
        if (!layer) {
            lvBitMapHandle *blank = NewBlankFrame(v->width, v->height);
            if (!blank) return ERR_MEM;
            if (int code = AddVideoLayer(L, b, GetObjectIdOf(&v->header), v->x, v->y, blank, &tags, &style, -1, 0,
                                         &layer))
                return code;
        }
        return StartPlayer(L, v, d, channel, layer);
    }
    if (state == LV_VIDEO_PLAYING || state == LV_VIDEO_SUSPENDED) return ERR_VIDPLAYING;
    if (state == LV_VIDEO_PAUSED) return ERR_VIDPAUSED;
    if (Shown(v)) return ERR_DBVIDEOLAYER;
    // The mask of video rectangles reads these under the list lock.
    LockMutex(listLock);
    if (x != LV_NOPOSITION) v->x = ResolveSpecialX(x, v->displayWidth, 0, 0);
    if (y != LV_NOPOSITION) v->y = ResolveSpecialY(y, v->displayHeight, 0, 0);
    PlaceVideoOnDisplay(v, d);
    UnlockMutex(listLock);
    return StartPlayer(L, v, d, channel, nullptr);
}

int StopVideoPlayback(lvState *L, lvVideo *v, int redraw)
{
    int state = v->state.load();
    if (state != LV_VIDEO_PLAYING && state != LV_VIDEO_PAUSED && state != LV_VIDEO_ENDED &&
        state != LV_VIDEO_SUSPENDED)
        return ERR_VIDSTOPPED;
    StopVideoPlayer(v->player);
    SetVideoOutputSuspended(v->player, 0);
    lvDisplay *d = v->display;
    bool intoLayer = v->layerTarget != nullptr;
    SetStopped(v);
    // Its entry above the sprites goes, and what lies under it is composed again.
    if (!intoLayer) RemoveVideoSpriteNodes(v->player);
    // A layer keeps the last frame it showed.
    if (redraw && !intoLayer && d && d->state == DISPSTATE_OPEN) RedrawDisplay(L, d, 2);
    return 0;
}

int StopVideoById(lvState *L, lvObjectId id)
{
    lvVideo *v = nullptr;
    if (int code = FindVideoById(id, &v, 0)) return code;
    return StopVideoPlayback(L, v, 1);
}

static bool Active(const lvVideo *v)
{
    int s = v->state.load();
    return s == LV_VIDEO_PLAYING || s == LV_VIDEO_PAUSED || s == LV_VIDEO_ENDED;
}

int SetVideoSize(lvState *L, lvVideo *v, int width, int height, int smooth)
{
    if (v->layer) return ERR_VIDLAYERFUNC;
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    if (width > 16384 || height > 16384) return ERR_BADDIMENSIONS;
    if (width == v->displayWidth && height == v->displayHeight && smooth == v->smooth) return 0;
    LockMutex(listLock);
    v->displayWidth = width, v->displayHeight = height, v->smooth = smooth;
    PlaceVideoOnDisplay(v, v->display);
    UnlockMutex(listLock);
    if (!Active(v)) return 0;
    int code = SetVideoGeometry(v->player, v->scaledX, v->scaledY, v->scaledWidth, v->scaledHeight, smooth);
    if (v->display && v->display->state == DISPSTATE_OPEN) {
        RedrawDisplay(L, v->display, 2);
    }
    return code;
}

int SetVideoPosition(lvState *L, lvVideo *v, int x, int y)
{
    if (v->layer) return ERR_VIDLAYERFUNC;
    LockMutex(listLock);
    v->x = ResolveSpecialX(x, v->displayWidth, 0, 0);
    v->y = ResolveSpecialY(y, v->displayHeight, 0, 0);
    PlaceVideoOnDisplay(v, v->display);
    UnlockMutex(listLock);
    if (!Active(v)) return 0;
    int code = SetVideoGeometry(v->player, v->scaledX, v->scaledY, v->scaledWidth, v->scaledHeight, v->smooth);
    if (v->display && v->display->state == DISPSTATE_OPEN) RedrawDisplay(L, v->display, 2);
    return code;
}

int PauseVideoObject(lvVideo *v)
{
    if (v->state.load() != LV_VIDEO_PLAYING) return ERR_VIDNOTPLAYING;
    PauseVideoPlayer(v->player);
    v->state = LV_VIDEO_PAUSED;
    return 0;
}

int ResumeVideoObject(lvVideo *v)
{
    if (v->state.load() != LV_VIDEO_PAUSED) return ERR_VIDNOTPAUSED;
    ResumeVideoPlayer(v->player);
    v->state = LV_VIDEO_PLAYING;
    return 0;
}

int GrabVideoFrameAt(lvVideo *v, int ms, lvBitMapHandle **out)
{
    *out = nullptr;
    const uint32_t *pixels = nullptr;
    int width = 0, height = 0, row = 0;
    // The first picture from the seek point on: the one the time names.
    int code = ms > 0 && v->seekable ? GrabVideoFrame(v->player, ms, LV_GRAB_TIME, 0, 1, &pixels, &width, &height, &row)
                                     : GrabVideoFrame(v->player, 0, LV_GRAB_INDEX, 0, 1, &pixels, &width, &height, &row);
    if (code) return code;
    return BitmapFromArgb(pixels, -1, width, height, row, 0, 0, nullptr, out, nullptr, nullptr);
}

int SeekVideoObject(lvState *L, lvVideo *v, double ms)
{
    if (!v->seekable) return ERR_SEEKFORMAT;
    // Written so that NaN, which no comparison holds for, is out of range too.
    if (!(ms >= 0 && ms <= (double)v->duration - 1)) return ERR_SEEKRANGE;
    if (v->state.load() == LV_VIDEO_STOPPED && v->layer) {
        // A stopped video's layer shows the target at once; playing starts there.
        lvBGPic *b = nullptr;
        if (lvLayer *l = FindVideoLayer(GetObjectIdOf(&v->header), v->layerTarget, &b)) {
            lvBitMapHandle *rgb = nullptr;
            if (int code = GrabVideoFrameAt(v, (int)ms, &rgb)) return code;
            if (int code = RebuildLayer(L, l, rgb)) return code;
        }
    }
    return SeekVideoPlayer(v->player, (int)ms);
}

void SetVideoVolume(lvVideo *v, int volume)
{
    v->volume = volume < 0 ? 0 : volume > 64 ? 64 : volume;
    if (Active(v)) SetVideoAudioVolume(v->player, v->volume);
}

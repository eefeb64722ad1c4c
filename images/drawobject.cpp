// drawobject.cpp - drawing a brush (or a part of one, or a part of a BGPic) with draw tags onto the current
// output: the look-up, the tags, the position with special coordinates and the anchor,
// then the transform, the filters and the transparency on private copies, and the blit.
// The object types are rows of one table; a new type adds a row.
//
// Depends on: images/lvbrush.h, images/lvbgpic.h, images/lvoffscreen.h, raster/lvblit.h,
// raster/lvdrawtags.h, raster/lvfilterchain.h, raster/lvimage.h, raster/lvscale.h.
#include <cstring>

#include "base/lverrors.h"
#include "images/lvbgpic.h"
#include "images/lvbrush.h"
#include "images/lvoffscreen.h"
#include "platform/lvplatform.h"
#include "raster/lvdrawhold.h"
#include "raster/lvblit.h"
#include "raster/lvdrawtags.h"
#include "raster/lvfilterchain.h"
#include "raster/lvimage.h"
#include "raster/lvlayertarget.h"
#include "raster/lvrect.h"
#include "raster/lvscale.h"

namespace {

// The picture an object offers for drawing (nothing owned).
struct lvDrawPicture {
    lvPictureSet set;
    int width, height;        // the whole object
    int depth, transparentPen;
    int hardware;
    int sourceType = 0;       // a picture an object source made for this draw, given back after it
    lvObjectPicture object = {};
    lvBGPic *bgpic = nullptr;  // BGPICPART: the picture's record
    const void *videoDisplay = nullptr;  // a video bitmap's display (its owner record)
    bool transformedVector = false;      // a vector brush made with a transform
};

// What a picture cannot be drawn on: a video bitmap on another display, a transformed
// vector brush where drawing makes layers. Asked at the look-up and again once the draw
// tags are read, since script code met reading them may select another output.
int CheckPictureTarget(const lvDrawPicture *p, const lvBlitDisplay *current)
{
    if (p->videoDisplay && current && p->videoDisplay != current->owner) return ERR_INCOMPATBRUSH;
    if (p->transformedVector && DrawingMakesLayers(current)) return ERR_TFVBRUSH;
    return 0;
}

int BrushPicture(lvState *L, const lvDrawObjectRequest *q, lvDrawPicture *p)
{
    lvBrush *b;
    if (int code = FindBrushById(L, q->id, &b, BRUSH_HARDWARE)) return code;
    // A video bitmap belongs to the display it was made for. A vector brush is its source
    // drawn whole: no part of it, and on layers only as it was made (the layer turns it by
    // draw tags, never a transform of the brush itself).
    lvDrawPicture made = {{b->bitmap, b->mask, b->alpha, b->penBitmap, b->palette}, b->width, b->height,
                          b->penBitmap ? b->depth : 0, b->penBitmap ? b->transparentColour : -1, b->hardware};
    made.videoDisplay = b->hardware ? b->display : nullptr;
    made.transformedVector = b->kind == 1 && b->transformed;
    const lvBlitDisplay *current = RasterState.currentDisplay;
    if (made.videoDisplay && current && made.videoDisplay != current->owner) return ERR_INCOMPATBRUSH;
    if (q->type == LV_TYPE_BRUSHPART && b->kind == 1) return ERR_BRUSHTYPE;
    if (int code = CheckPictureTarget(&made, current)) return code;
    *p = made;
    return 0;
}

// A BGPic part: the identifier -1 names the current display's own BGPic.
int BGPicPartPicture(lvState *, const lvDrawObjectRequest *q, lvDrawPicture *p)
{
    lvBGPic *b = nullptr;
    if (q->id.number == -1 && !q->id.handle) {
        const lvBlitDisplay *display = RasterState.currentDisplay;
        b = display && display->picture ? (lvBGPic *)display->picture->owner : nullptr;
        if (!b) return ERR_OUTPUTDEVICE;
    } else if (int code = FindBGPicById(q->id, &b, 0)) {
        return code;
    }
    const lvBGPicSet &s = b->scaled;
    *p = {{s.bitmap, s.mask, s.alpha, s.penBitmap, b->palette}, b->scaledWidth, b->scaledHeight,
          s.penBitmap ? b->depth : 0, s.penBitmap ? b->transparentColour : -1, 0};
    p->bgpic = b;
    return 0;
}

// A video's frame: one the caller grabbed, or the one it shows through the source the
// video library installs.
int VideoPicture(lvState *L, const lvDrawObjectRequest *q, lvDrawPicture *p)
{
    if (q->frame) {
        *p = {{q->frame, nullptr, nullptr, nullptr, nullptr}, q->frame->width, q->frame->height, 0, -1, 0};
        return 0;
    }
    lvObjectPicture o;
    if (int code = FindObjectPicture(L, LV_TYPE_VIDEO, q->id, 1, 0, &o)) return code;
    *p = {{o.rgb, o.mask, o.alpha, o.pens, o.palette}, o.width, o.height, o.pens ? o.depth : 0,
          o.pens ? o.transparent : -1, 0};
    p->sourceType = LV_TYPE_VIDEO;
    p->object = o;
    return 0;
}

struct lvDrawObjectRow {
    int type;
    int (*picture)(lvState *L, const lvDrawObjectRequest *q, lvDrawPicture *p);
    int part;  // source position and size come from the request
};
const lvDrawObjectRow DrawRows[] = {
    {LV_TYPE_BRUSH, BrushPicture, 0},
    {LV_TYPE_BRUSHPART, BrushPicture, 1},
    {LV_TYPE_BGPICPART, BGPicPartPicture, 1},
    {LV_TYPE_VIDEO, VideoPicture, 0},
};

// Gives a source's picture back whichever way the draw ends.
struct ObjectPictureRelease {
    lvDrawPicture &picture;
    ~ObjectPictureRelease()
    {
        if (picture.sourceType) ReleaseObjectPicture(picture.sourceType, &picture.object);
    }
};

// Planes made for this draw only; freed at the end whatever happens.
struct PrivatePlanes {
    lvPictureSet set = {};
    bool made = false;
    ~PrivatePlanes() { FreeBitmapSet(&set.rgb, &set.mask, &set.alpha, &set.chunky, nullptr); }
    void Take(const lvPictureSet &s)
    {
        FreeBitmapSet(&set.rgb, &set.mask, &set.alpha, &set.chunky, nullptr);
        set = s;
        made = true;
    }
};

bool IsIdentity(const lvMatrix2D &m) { return m.sx == 1 && m.rx == 0 && m.ry == 0 && m.sy == 1; }

}  // namespace

int GrabBGPicView(lvState *L, lvBGPic *b, int x, int y, int width, int height, lvBitMapHandle **rgb,
                  lvBitMapHandle **chunky)
{
    *rgb = *chunky = nullptr;
    lvBlitDisplay *display = RasterState.currentDisplay;
    if (!display) return ERR_OUTPUTDEVICE;
    const lvBGPicSet &s = b->scaled;
    int bw = b->scaledWidth, bh = b->scaledHeight;
    if (width < 1 || height < 1 || x < 0 || y < 0 || x > bw - width || y > bh - height) return ERR_WRONGUSAGE;
    // A display that shows pens composes its layers in pens, in the BGPic's palette.
    bool pens = display->shown.chunky && s.penBitmap && b->palette;
    // The layer pass draws at the picture's own coordinates: the whole picture is made,
    // and the part cut from it.
    PrivatePlanes full;
    lvBitMapHandle *made = pens ? AllocChunkyBitmap(bw, bh, 1) : AllocRgbBitmap(bw, bh, 0, nullptr);
    if (!made) return pens ? ERR_ALLOCCHUNKY : ERR_BITMAP;
    full.Take({pens ? nullptr : made, nullptr, nullptr, pens ? made : nullptr, nullptr});
    BlitImage(L, pens ? nullptr : s.bitmap, x, y, full.set.rgb, full.set.chunky, b->palette, pens ? b->depth : 0, x,
              y, width, height, bw, bh, bw, bh, BLIT_NOREGION | BLIT_NOSPRITES | BLIT_NOOUTPUT, nullptr, nullptr,
              pens || !s.bitmap ? s.penBitmap : nullptr, b->palette, -1, PALETTEMODE_PEN, -1, -1, nullptr, nullptr);
    const lvImageLayerServices *layers = GetImageLayerServices();
    if (layers && layers->ComposeBGPicLayers)
        layers->ComposeBGPicLayers(layers->context, L, b, full.set.rgb, full.set.chunky, x, y, width, height);
    if (x == 0 && y == 0 && width == bw && height == bh) {
        *rgb = full.set.rgb, *chunky = full.set.chunky;
        full.set = {};
        return 0;
    }
    lvPictureSet part = {};
    if (int code = DuplicateImage(&full.set, x, y, width, height, 0, 0, nullptr, &part)) return code;
    *rgb = part.rgb, *chunky = part.chunky;
    return 0;
}

lvDrawTargetPlanes GetDrawTargetPlanes(lvBlitDisplay *display)
{
    lvDrawTargetPlanes p = {};
    lvBGPic *output = GetCurrentOutput();
    p.width = output ? output->scaledWidth : display->picture ? display->picture->width : 0;
    p.height = output ? output->scaledHeight : display->picture ? display->picture->height : 0;
    const lvDrawTarget *target = &display->target;
    p.rgb = target->kind != OUTPUT_DISPLAY ? target->bitmap : nullptr;
    p.chunky = target->kind != OUTPUT_DISPLAY && !p.rgb ? target->paletteBitmap : nullptr;
    if (!output && (p.rgb || p.chunky)) {
        p.width = (p.rgb ? p.rgb : p.chunky)->width;
        p.height = (p.rgb ? p.rgb : p.chunky)->height;
    }
    return p;
}

int DrawObjectWithTags(lvState *L, const lvDrawObjectRequest *q)
{
    lvBlitDisplay *display = HoldDrawTarget();
    if (!display) return ERR_OUTPUTDEVICE;
    const lvDrawObjectRow *row = nullptr;
    for (const lvDrawObjectRow &r : DrawRows)
        if (r.type == q->type) row = &r;
    if (!row) return ERR_WRONGUSAGE;
    lvDrawPicture p;
    ObjectPictureRelease release{p};
    if (int code = row->picture(L, q, &p)) return code;
    if (!CheckTargetDepth(p.set.chunky ? 1 : 0, p.depth)) return ERR_DEPTHMISMATCH;

    lvDrawTags tags;
    lvStyleTags style;
    std::memset(&tags, 0, sizeof tags);
    std::memset(&style, 0, sizeof style);
    if (q->tags && q->style) {
        tags = *q->tags;
        style = *q->style;
    } else if (int code = ParseDrawTags(L, q->tagsIndex, p.width, p.height, p.width, p.height, 0, &tags, &style,
                                 DRAWTAGS_FROMTEMPLATE | (q->tagsIndex ? DRAWTAGS_NEEDTABLE : 0)))
        return code;
    // Script code met reading the tags may have ended a selection or selected another:
    // the output, its clip region and its size are what is current now.
    if (RasterState.currentDisplay != display)
        if (!(display = HoldDrawTarget())) return ERR_OUTPUTDEVICE;
    if (!CheckTargetDepth(p.set.chunky ? 1 : 0, p.depth)) return ERR_DEPTHMISMATCH;
    if (int code = CheckPictureTarget(&p, display)) return code;
    lvBGPic *output = GetCurrentOutput();
    int targetWidth = output ? output->scaledWidth : display->picture ? display->picture->width : 0;
    int targetHeight = output ? output->scaledHeight : display->picture ? display->picture->height : 0;

    // The part of the object drawn.
    int sx = 0, sy = 0, width = p.width, height = p.height;
    if (row->part) {
        sx = ResolveSpecialX(q->sourceX, q->width, p.width, 0);
        sy = ResolveSpecialY(q->sourceY, q->height, p.height, 0);
        if (sx < 0 || sy < 0) return ERR_NEGCOORDS;
        if (sx >= p.width || sy >= p.height) return ERR_COORDSRANGE;
        width = q->width < p.width - sx ? q->width : p.width - sx;
        height = q->height < p.height - sy ? q->height : p.height - sy;
    }
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    int x = ResolveSpecialX(q->x, width, 0, tags.anchorX), y = ResolveSpecialY(q->y, height, 0, tags.anchorY);

    if (display->target.kind != OUTPUT_DISPLAY)
        if (int code = CheckRedirectTarget(L)) return code;
    // The part as it shows with the BGPic's layers is a picture of its own.
    PrivatePlanes view;
    if (q->copyLayers && p.bgpic) {
        lvBitMapHandle *rgb, *chunky;
        if (int code = GrabBGPicView(L, p.bgpic, sx, sy, width, height, &rgb, &chunky)) return code;
        view.Take({rgb, nullptr, nullptr, chunky, nullptr});
        p.set = {rgb, nullptr, nullptr, chunky, chunky ? p.bgpic->palette : nullptr};
        p.width = width, p.height = height;
        p.depth = chunky ? p.bgpic->depth : 0;
        p.transparentPen = -1;
        sx = sy = 0;
    }
    bool filters = HasEnabledFilter(style.filters) != 0;
    int transparency = style.transparency;
    if (DrawingMakesLayers(display)) {
        const lvImageLayerServices *layers = GetImageLayerServices();
        int drawn = 0;
        if (view.made) {
            if (!layers || !layers->AddPictureLayer) return ERR_UNIMPLCMD;
            // The layer takes the view, and a palette of its own beside pens.
            lvPictureSet images = view.set;
            view.set = {};
            if (images.chunky) {
                images.palette = (uint32_t *)AllocMemory(1024, 0);
                if (!images.palette) {
                    FreeBitmapSet(&images.rgb, nullptr, nullptr, &images.chunky, nullptr);
                    return ERR_MEM;
                }
                std::memcpy(images.palette, p.bgpic->palette, 1024);
            }
            if (int code = layers->AddPictureLayer(layers->context, L, q->type, q->id, &images, p.depth, -1, x, y,
                                                   width, height, &tags, &style, &drawn))
                return code;
            return 0;
        }
        if (!layers || !layers->AddImageLayer) return ERR_UNIMPLCMD;
        // A callback brush's callback drawn ahead of its layer may change the display (a
        // scale it sets is the one the layer is made at): the target is taken again after.
        LetGoOfDrawTarget(display);
        if (int code = layers->AddImageLayer(layers->context, L, q->type, q->id, sx, sy, x, y, width, height, &tags,
                                             &style, &drawn))
            return code;
        if (drawn || !IsIdentity(tags.matrix) || filters || transparency > 0 || style.needsStyle) return 0;
        if (!(display = HoldDrawTarget())) return ERR_OUTPUTDEVICE;
        output = GetCurrentOutput();
    }

    lvPictureSet use = p.set;
    PrivatePlanes own;
    int drawX = x, drawY = y, drawWidth = width, drawHeight = height, useX = sx, useY = sy;
    int pictureWidth = p.width, pictureHeight = p.height;
    // A hardware brush on a display that draws it itself keeps its video bitmap: the
    // transform (and the transparency) travel to the display in a record. The output is
    // then the display itself, or while it double-buffers the back buffer the adapter
    // keeps (an image target without pixels of ours), never a selection made meanwhile.
    const lvDrawTarget &drawn = display->target;
    bool displayDraws = p.hardware && display->hardwareDoubleBuffer &&
                        (drawn.kind == OUTPUT_DISPLAY ||
                         (display->doubleBufferActive && drawn.kind == OUTPUT_IMAGE && drawn.hardware && !drawn.bitmap));
    // What a hardware source cannot have is refused before any pixels are read back.
    bool displayFades = displayDraws && (QueryBitmapCaps(0x400) & 0x400);
    if (p.hardware && (filters || (transparency > 0 && !displayFades))) return ERR_HWBRUSHFUNC;
    lvHardwareTransform hardware = {};
    bool useHardware = false;
    if (displayDraws && !IsIdentity(tags.matrix) && (QueryBitmapCaps(0x200) & 0x200)) {
        double anchor[2] = {tags.anchorX, tags.anchorY};
        int bx, by, bw, bh;
        TransformRectBounds(x, y, 0, 0, width, height, width, height, anchor, &tags.matrix, &bx, &by, &bw, &bh,
                            nullptr);
        hardware = {{tags.matrix.sx, tags.matrix.rx, tags.matrix.ry, tags.matrix.sy}, tags.anchorX, tags.anchorY,
                    255, bw, bh};
        drawX = bx, drawY = by;
        useHardware = true;
    } else if (!IsIdentity(tags.matrix)) {
        double anchor[2] = {tags.anchorX, tags.anchorY};
        lvImageSetOut out = {};
        if (int code = TransformImageSet(L, TRANSFORM_PICTURE, nullptr, use.rgb, use.mask, use.alpha, use.chunky, sx,
                                         sy, x, y, width, height, anchor, &tags.matrix, tags.smoothScale,
                                         p.transparentPen, nullptr, &out))
            return code;
        own.Take({out.rgb, out.mask, out.alpha, out.pens, nullptr});
        use = {out.rgb, out.mask, out.alpha, out.pens, p.set.palette};
        drawX = out.x, drawY = out.y, drawWidth = pictureWidth = out.width, drawHeight = pictureHeight = out.height;
        useX = useY = 0;
    }
    if (transparency > 0 && use.chunky) return ERR_NOPALETTEIMAGE;
    // A picture the runtime turned itself is a private plain copy: it fades here.
    if (transparency > 0 && p.hardware && !own.made) {
        if (!useHardware) {
            hardware = {{1, 0, 0, 1}, tags.anchorX, tags.anchorY, 255, width, height};
            useHardware = true;
        }
        hardware.transparency = 255 - transparency;
        transparency = 0;  // the display applies it
    }
    if ((filters || transparency > 0) && !own.made) {
        lvPictureSet source = {use.rgb, use.mask, use.alpha, use.chunky, nullptr}, copy = {};
        if (int code = DuplicateImage(&source, useX, useY, drawWidth, drawHeight, 0, 0, nullptr, &copy)) return code;
        own.Take(copy);
        use = {copy.rgb, copy.mask, copy.alpha, copy.chunky, p.set.palette};
        useX = useY = 0;
        pictureWidth = drawWidth, pictureHeight = drawHeight;
    }
    if (filters)
        ApplyFilterChain(style.filters, use.rgb, use.mask, use.alpha, use.chunky, use.palette, drawWidth, drawHeight,
                         0);
    if (transparency > 0) {
        lvBitMapHandle *alpha = own.set.alpha, *mask = own.set.mask;
        if (int code = ApplyTransparencyToAlpha(&alpha, &mask, drawWidth, drawHeight, 255 - transparency))
            return code;
        own.set.alpha = use.alpha = alpha;
        own.set.mask = use.mask = mask;
    }
    // The anchor point lands on the position: the picture moves back by the anchor's
    // share of the part's size before any transform (a transform turned the picture
    // about that point). A display drawing a hardware source moves it itself.
    if (!useHardware) {
        drawX -= (int)(width * tags.anchorX);
        drawY -= (int)(height * tags.anchorY);
    }
    lvDrawTargetPlanes planes = GetDrawTargetPlanes(display);
    lvDrawTarget *target = &display->target;
    lvBitMapHandle *targetRgb = planes.rgb, *targetChunky = planes.chunky;
    targetWidth = planes.width, targetHeight = planes.height;
    if (useHardware) {
        lvBlitRequest r = {};
        r.state = L;
        r.sourceRgb = use.rgb, r.sourceX = useX, r.sourceY = useY;
        r.targetX = drawX, r.targetY = drawY, r.width = drawWidth, r.height = drawHeight;
        r.sourceWidth = pictureWidth, r.sourceHeight = pictureHeight;
        r.targetWidth = targetWidth, r.targetHeight = targetHeight;
        r.flags = BLIT_RECOMPOSE | BLIT_BACKGROUND | BLIT_HARDWARE;
        r.mask = use.mask, r.alpha = use.alpha, r.sourceChunky = use.chunky, r.sourcePalette = use.palette;
        r.transparent = p.transparentPen;
        r.paletteMode = r.pen = r.ditherMode = -1;
        r.clipRegion = output ? output->clipRegion : nullptr;
        r.transform = &hardware;
        BlitImageRequest(&r);
        return 0;
    }
    BlitImage(L, use.rgb, useX, useY, targetRgb, targetChunky, targetChunky ? target->palette : nullptr,
              targetChunky ? target->depth : 0, drawX, drawY, drawWidth, drawHeight, pictureWidth, pictureHeight,
              targetWidth, targetHeight, BLIT_RECOMPOSE | BLIT_BACKGROUND | BLIT_HARDWARE, use.mask, use.alpha,
              use.chunky, use.palette, p.transparentPen, -1, -1, -1, output ? output->clipRegion : nullptr, nullptr);
    return 0;
}

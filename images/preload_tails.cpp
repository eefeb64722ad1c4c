// preload_tails.cpp - the applet fields of linked brushes (type 1), background pictures
// (type 0), anims (type 2) and sprites (type 7): read into the preload record whose options the preloader
// hands to LoadBrush, LoadBGPic and LoadAnim. The object's option value is the transparent colour (0xFFFFFFFF none),
// its option flags the load flags.
//
// Depends on: raster/lvpreload.h, raster/lvgradient_read.h, runtime/container.h.
#include <cstring>

#include "base/lverrors.h"
#include "images/lvbrush.h"
#include "platform/lvplatform.h"
#include "raster/lvgradient_read.h"
#include "raster/lvpreload.h"

// Reads the settings stored with a linked object into a fresh preload record and makes that record
// the object's payload. Each reader gets a record from NewRecord, fills it in stream order and
// ends in Attach, which passes ownership to the object. The first failing read sets code, which
// skips the later reads; the record is then freed and the object keeps its old payload. Fields
// carry no markers, so their order and version tests must match the stream exactly, or every later
// value shifts.
static int Read16(lvAppletCursor *c, int *out)
{
    uint16_t v;
    // The value is widened through int16_t to keep its sign: 0xFFFF arrives as -1, not 65535. On
    // failure *out keeps its earlier value.
    if (int code = ReadAppletBE16(c, &v)) return code;
    *out = (int16_t)v;
    return 0;
}

static int Read32(lvAppletCursor *c, int *out)
{
    uint32_t v;
    if (int code = ReadAppletBE32(c, &v)) return code;
    *out = (int32_t)v;
    return 0;
}

static void FreePreloadRecord(void *payload) { FreeMemory(payload); }

// Call it only after a complete read: it cannot fail, and from here on the object owns r.
static int Attach(lvLinkedObject *object, lvPreloadRecord *r)
{
    // The all-ones test must come before the mask, which would turn "none" into white: 0xFFFFFFFF
    // gives -1, while 0xFF123456 gives 0x123456.
    r->transparentColour = object->optionValue == 0xFFFFFFFFu ? -1 : (int64_t)(object->optionValue & 0xFFFFFFu);
    r->loadFlags = object->optionFlags;
    // The old payload goes through its own release function, so this must run before freePayload
    // is replaced below.
    if (object->freePayload) object->freePayload(object->payload);
    else FreeMemory(object->payload);
    object->payload = r;
    object->freePayload = FreePreloadRecord;
    return 0;
}

// Returns null when memory runs out, which the readers turn into ERR_MEM. Only the brush reader
// overwrites the -1 in globalAlpha.
static lvPreloadRecord *NewRecord(void)
{
    auto *r = (lvPreloadRecord *)AllocMemory(sizeof(lvPreloadRecord), 1);
    if (r) r->globalAlpha = -1;
    return r;
}

int ReadBrushPreloadTail(lvAppletCursor *c, lvLinkedObject *object, int major, int minor)
{
    lvPreloadRecord *r = NewRecord();
    if (!r) return ERR_MEM;
    int code = Read16(c, &r->width);
    if (!code) code = Read16(c, &r->height);
    if (!code) code = Read16(c, &r->x);
    if (!code) code = Read16(c, &r->y);
    if (!code) code = Read16(c, &r->globalAlpha);
    if (!code && major > 4) {
        uint8_t hardware;
        code = ReadAppletByte(c, &hardware);
        r->hardware = hardware;
    }
    // True from version 5.3 on: 5.2 stops after the hardware byte, 5.3 adds the three scale
    // values, and 6.0 also has display.
    if (!code && (major > 5 || (major == 5 && minor > 2))) {
        code = Read32(c, &r->scaleWidth);
        if (!code) code = Read32(c, &r->scaleHeight);
        if (!code) code = Read32(c, &r->smoothScale);
    }
    if (!code && major > 5) code = Read32(c, &r->display);
    if (code) {
        FreeMemory(r);
        return code;
    }
    return Attach(object, r);
}

int ReadBGPicPreloadTail(lvAppletCursor *c, lvLinkedObject *object, int major, int minor)
{
    lvPreloadRecord *r = NewRecord();
    if (!r) return ERR_MEM;
    // Done before the version test, so a record from before 4.7, for which nothing is read, still
    // has an initialised gradient.
    InitGradient(&r->gradient, 0);
    int code = 0;
    if (major > 4 || (major == 4 && minor >= 7)) {
        uint8_t style;
        int colour = 0, end = 0, angle = 0, brush = 0;
        code = ReadAppletByte(c, &style);
        if (!code) code = Read32(c, &colour);
        if (!code) code = Read32(c, &end);
        if (!code) code = Read16(c, &angle);
        if (!code) code = Read32(c, &brush);
        if (!code) code = Read32(c, &r->textureX);
        if (!code) code = Read32(c, &r->textureY);
        r->fillStyle = style;
        r->fillColour = (uint32_t)colour;
        // The one stored colour serves both as plain fill and as gradient start.
        r->gradient.startColour = (uint32_t)colour;
        r->gradient.endColour = (uint32_t)end;
        r->gradient.angle = angle;
        r->textureBrush = brush;
        // Runs after the start, end and angle are set, since it works on that same gradient; 4.7
        // up to the end of major 4 has only those three.
        if (!code && major > 4) code = ReadGradientFromApplet(c, &r->gradient);
        if (!code && (major > 5 || (major == 5 && minor > 2))) {
            code = Read32(c, &r->scaleWidth);
            if (!code) code = Read32(c, &r->scaleHeight);
            if (!code) code = Read32(c, &r->smoothScale);
        }
        if (!code && major > 8) code = Read32(c, &r->fillPen);
    }
    if (code) {
        FreeMemory(r);
        return code;
    }
    return Attach(object, r);
}

int ReadLinkedAnimOptions(lvAppletCursor *c, lvLinkedObject *object, int major, int minor)
{
    lvPreloadRecord *r = NewRecord();
    if (!r) return ERR_MEM;
    int code = 0;
    uint8_t byte;
    if (major >= 3) {
        code = ReadAppletByte(c, &byte);
        r->fromDisk = byte;
    }
    // True from 4.1 on; versions 3.0 to 4.0 store only the fromDisk byte.
    if (!code && (major > 4 || (major == 4 && minor > 0))) {
        code = Read16(c, &r->width);
        if (!code) code = Read16(c, &r->height);
        if (!code) code = Read16(c, &r->frames);
        if (!code) code = Read16(c, &r->fpr);
        if (!code) code = Read16(c, &r->x);
        if (!code) code = Read16(c, &r->y);
    }
    if (!code && (major > 5 || (major == 5 && minor >= 3))) {
        code = ReadAppletByte(c, &byte);
        r->skipLoopFrames = byte;
        if (!code) code = ReadAppletByte(c, &byte);
        r->deinterlace = byte;
    }
    if (code) {
        FreeMemory(r);
        return code;
    }
    return Attach(object, r);
}

// The version is ignored: the same six values are read for every applet.
int ReadLinkedSpriteRecord(lvAppletCursor *c, lvLinkedObject *object, int, int)
{
    lvPreloadRecord *r = NewRecord();
    if (!r) return ERR_MEM;
    // Six values: the grid of frames LoadSprite cuts, as its options name them.
    int *fields[] = {&r->width, &r->height, &r->frames, &r->fpr, &r->x, &r->y};
    int code = 0;
    // The array order is the stream order, so reordering the pointers would swap values between
    // fields.
    for (int *field : fields)
        if (!code) code = Read16(c, field);
    if (code) {
        FreeMemory(r);
        return code;
    }
    return Attach(object, r);
}

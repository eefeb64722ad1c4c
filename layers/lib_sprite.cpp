// lib_sprite.cpp - the "sprite" library: sprites made from brushes, anim files and other
// sprites, copied, scaled, mirrored and freed, and shown, moved, re-ordered and removed on
// the current display's picture.
//
// Depends on: layers/lvsprite.h, layers/lvanim.h (the frame builder), images/.
// Limits: script thread only.
#include <cmath>
#include <cstring>

#include "base/lverrors.h"
#include "images/lvbgpic.h"
#include "images/lvimagecmd.h"
#include "layers/lvanim.h"
#include "layers/lvsprite.h"
#include "platform/lvplatform.h"
#include "raster/lvblit.h"
#include "raster/lvimage.h"
#include "raster/lvinit.h"
#include "raster/lvrect.h"
#include "raster/lvscale.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/libs_core.h"
#include "ui/display.h"
#include "ui/pointers.h"
#include "runtime/objectuse.h"

namespace {

// Nil becomes number 0, so ReleaseSpriteNumber has nothing to free and the object is later told
// apart by its handle. An argument of 7 gives {7, null}; the handle starts out null in both cases.
lvObjectId NewIdArg(lvState *L, int index)
{
    int isNil = 0;
    int number = GetIntArgOrNil(L, index, &isNil);
    return {isNil ? 0 : number, nullptr};
}

// An existing sprite of that number goes before a new one takes it.
int ReleaseSpriteNumber(lvState *L, lvObjectId id)
{
    // Number 0 stands for a Nil id, which cannot clash with an existing sprite.
    if (!id.number) return 0;
    lvSprite *s;
    // Only the locked error is passed on. Other lookup failures count as "number is free", which
    // relies on s being null when nothing was found.
    if (FindSpriteById(id, &s, SPRITE_MODIFY | SPRITE_DETACHED) == ERR_LOCKEDOBJ) return ERR_LOCKEDOBJ;
    if (!s) return 0;
    // This check comes before the free, so a sprite still in use keeps its record and the calling
    // command ends with the error.
    if (int code = CheckObjectFree(&s->header)) return code;
    FreeSpriteRecord(L, s);
    return 0;
}

// The anim the frame builder made (its handle on the stack) becomes the sprite's frames.
int AdoptBuiltAnim(lvState *L, int results, lvObjectId animId, lvObjectId *id)
{
    // The builder answers the handle it pushed (0 or 1) or an error code.
    if (results < 0 || results > 1) return results;
    // The anim handle comes off the stack because the script must receive the sprite, not the
    // temporary anim that is removed below.
    if (results) SetStackTop(L, GetStackTop(L) - results);
    lvAnim *a;
    if (int code = FindAnimById(L, animId, &a, ANIM_DETACHED)) return code;
    lvAnimFrame *frames = a->frames;
    if (a->disk) {
        // Sprites keep every frame in memory.
        frames = NewAnimFrames(a->frameCount);
        // A failed allocation only sets code here, so that it leaves through the same cleanup as a
        // failed frame and the anim is removed too.
        int code = frames ? 0 : ERR_MEM;
        for (int i = 0; !code && i < a->frameCount; i++) {
            lvAnimFrameImages im;
            if ((code = GetAnimFrameImage(a, i, 1, 1, &im))) break;
            // The images go straight into the new frames, which own them from here on: the cleanup
            // below frees them together with the array.
            lvAnimFrame &f = frames[i];
            f.bitmap = im.bitmap, f.mask = im.mask, f.alpha = im.alpha, f.chunky = im.chunky;
            f.palette = im.palette, f.depth = im.depth, f.transparent = im.transparent;
            f.delay = LookupAnimFrameDelay(a, i);
        }
        if (code) {
            // The array is freed over the full frameCount even when the loop stopped early, so it
            // relies on unfilled entries holding null pointers.
            if (frames) FreeAnimFrames(nullptr, frames, a->frameCount);
            RemoveAnim(L, animId);
            return code;
        }
    }
    // A memory anim hands its handle on to the sprite. A disk anim keeps its own, since its frames
    // were copied out and the anim itself still goes.
    lvAnimHandle *handle = a->disk ? nullptr : a->handle;
    int code = NewSpriteRecord(id, a->baseWidth, a->baseHeight, handle, frames, a->frameCount, nullptr, nullptr);
    if (code) {
        // Only frames copied from a disk anim are freed here. Those of a memory anim still belong
        // to it and go with RemoveAnim, so freeing them here would free them twice.
        if (a->disk) FreeAnimFrames(nullptr, frames, a->frameCount);
        RemoveAnim(L, animId);
        return code;
    }
    if (!a->disk) {
        // The sprite now owns frames and handle. The anim is emptied before RemoveAnim, which
        // would otherwise take them away from the new sprite.
        a->frames = nullptr, a->frameCount = 0, a->handle = nullptr;
    }
    RemoveAnim(L, animId);
    return FinishNewObject(L, *id);
}

// Builds a sprite that has no frames of its own, only a list of other sprites. The sources are
// checked first, the old sprite of that number is released, and then the sources are looked up
// again for the new record.
int CreateLinkedSprite(lvState *L, lvObjectId id)
{
    // The sources start at argument 3, so the count is the stack top less two: a call with five
    // arguments links three sprites.
    int count = GetStackTop(L) - 2;
    if (count < 2) return ERR_WRONGUSAGE;
    // The one extra entry stays null and ends the list; CmdCopySprite counts the sources by it.
    auto **sources = (lvSprite **)AllocMemory(sizeof(lvSprite *) * (size_t)(count + 1), 1);
    if (!sources) return ERR_MEM;
    int code = 0, frames = 0;
    for (int i = 0; i < count && !code; i++) {
        code = FindSpriteById(GetObjectIdArg(L, 3 + i), &sources[i], 0);
        if (code) break;
        // A source may not be a linked sprite itself, so lists stay one level deep, and each
        // source must match the size of the first.
        if (sources[i]->sources) code = ERR_SPRITELINK;
        else if (i && (sources[i]->width != sources[0]->width || sources[i]->height != sources[0]->height))
            code = ERR_WRONGSPRITESIZE;
        // The new sprite's frame count is the sum over its sources: sprites of 4 and 6 frames give
        // 10.
        frames += sources[i]->frameCount;
    }
    // Released only after the whole source list has passed, so a wrong size or a linked source
    // leaves the old sprite in place.
    if (!code) code = ReleaseSpriteNumber(L, id);
    // The sources may have been the sprite of that number.
    for (int i = 0; !code && i < count; i++) code = FindSpriteById(GetObjectIdArg(L, 3 + i), &sources[i], 0);
    // The size comes from the first source, which the check above made equal to the others. The
    // frames pointer is null because the sources hold the pictures.
    if (!code) code = NewSpriteRecord(&id, sources[0]->width, sources[0]->height, nullptr, nullptr, frames, sources, nullptr);
    if (code) {
        // Without a record the list still belongs to this function.
        FreeMemory(sources);
        return code;
    }
    return FinishNewObject(L, id);
}

// Makes a sprite either from other sprites or by having the anim frame builder cut up a source,
// whose temporary anim AdoptBuiltAnim then turns into the sprite.
int CmdCreateSprite(lvState *L)
{
    CheckArgCount(L, 3, 65535, 0, 0);
    lvObjectId id = NewIdArg(L, 1);
    int type = IntArg(L, 2);
    // This branch comes before the limit of nine arguments, since a linked sprite may name many
    // more sources.
    if (type == LV_TYPE_SPRITE) return CreateLinkedSprite(L, id);
    if (type != 3) return ERR_WRONGUSAGE;
    int args = GetStackTop(L);
    if (args > 9) return ERR_TOOMANYARGS;
    lvAnimBuildRequest q = {};
    q.sourceId = GetObjectIdArg(L, 3);
    q.sourceKind = 3, q.target = 4, q.transparent = -1;
    // Either three arguments or seven to nine are accepted. With five, for example, the call ends
    // in ERR_WRONGUSAGE.
    if (args > 3) {
        // Width, height, frames and frames per row come as a set.
        if (args < 7) return ERR_WRONGUSAGE;
        q.frameWidth = IntArg(L, 4), q.frameHeight = IntArg(L, 5), q.frameCount = IntArg(L, 6);
        q.perRow = IntArg(L, 7);
        q.x = HasArg(L, 8) ? IntArg(L, 8) : 0, q.y = HasArg(L, 9) ? IntArg(L, 9) : 0;
        if (q.frameWidth <= 0 || q.frameHeight <= 0 || q.frameCount <= 0) return ERR_WRONGUSAGE;
        q.mode = 7;
    } else {
        q.mode = 3;
    }
    // The number is released only after the arguments have been read and checked, so a usage error
    // costs the script no sprite.
    if (int code = ReleaseSpriteNumber(L, id)) return code;
    int results = BuildAnimFrames(L, &q);
    // The builder's anim is found through q.id, so this has to be read after the build.
    return AdoptBuiltAnim(L, results, q.id, &id);
}

int CmdLoadSprite(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    // The id must be read before argument 1 is overwritten with Nil below.
    lvObjectId id = NewIdArg(L, 1);
    if (int code = ReleaseSpriteNumber(L, id)) return code;
    // The anim loader reads the file into a Nil-made anim whose frames become the sprite's.
    PushNil(L);
    ReplaceValue(L, 1);
    lvObjectId made = {0, nullptr};
    int results = LoadAnimObject(L, 4, 0, &made);
    return AdoptBuiltAnim(L, results, made, &id);
}

int CmdFreeSprite(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvSprite *s;
    if (int code = FindSpriteById(GetObjectIdArg(L, 1), &s, SPRITE_MODIFY)) return code;
    if (int code = CheckObjectFree(&s->header)) return code;
    FreeSpriteRecord(L, s);
    return 0;
}

// Makes a deep copy of one frame. On failure the target may be half filled, and the caller frees
// it with the rest of its array.
int CopyFrame(const lvAnimFrame &from, int width, int height, lvAnimFrame *to)
{
    *to = from;
    // The struct copy also copied the pointers. They are cleared before anything can fail, or
    // freeing a half-made copy would free the source sprite's images.
    to->bitmap = to->mask = to->alpha = to->chunky = nullptr;
    to->raw = nullptr, to->palette = nullptr, to->source = nullptr;
    if (from.bitmap || from.chunky) {
        lvPictureSet s = {from.bitmap, from.mask, from.alpha, from.chunky, nullptr}, out = {};
        if (int code = DuplicateImage(&s, 0, 0, width, height, 0, 0, nullptr, &out)) return code;
        to->bitmap = out.rgb, to->mask = out.mask, to->alpha = out.alpha, to->chunky = out.chunky;
    } else if (from.raw) {
        // Raw frames take four bytes a pixel, so a 32 by 16 frame needs 2048 bytes.
        to->raw = (uint32_t *)AllocMemory((size_t)width * height * 4, 0);
        if (!to->raw) return ERR_MEM;
        std::memcpy(to->raw, from.raw, (size_t)width * height * 4);
    }
    if (from.palette) {
        // The palette is copied with all 256 entries, whatever the depth of the frame.
        to->palette = (uint32_t *)AllocMemory(256 * 4, 0);
        if (!to->palette) return ERR_MEM;
        std::memcpy(to->palette, from.palette, 256 * 4);
    }
    return 0;
}

// Copies a sprite with its user data. A plain sprite gets its own frames, while a linked one gets
// a new list that points to the same sources.
int CmdCopySprite(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvObjectId source = GetObjectIdArg(L, 1), id = NewIdArg(L, 2);
    lvSprite *s;
    if (int code = FindSpriteById(source, &s, 0)) return code;
    // Copying a number onto itself is refused here, because the release below would free the
    // source.
    if (id.number && id.number == source.number && !source.handle) return ERR_WRONGUSAGE;
    if (int code = ReleaseSpriteNumber(L, id)) return code;
    // Looked up afresh, since the release may have freed a record after the first lookup.
    if (int code = FindSpriteById(source, &s, 0)) return code;
    lvSprite **sources = nullptr;
    lvAnimFrame *frames = nullptr;
    int code = 0;
    if (s->sources) {
        int n = 0;
        while (s->sources[n]) n++;
        sources = (lvSprite **)AllocMemory(sizeof(lvSprite *) * (size_t)(n + 1), 1);
        if (!sources) return ERR_MEM;
        // Only the n pointers are copied; the extra entry allocated above remains the null at the
        // end.
        std::memcpy(sources, s->sources, sizeof(lvSprite *) * (size_t)n);
    } else {
        frames = NewAnimFrames(s->frameCount);
        if (!frames) return ERR_MEM;
        for (int i = 0; i < s->frameCount && !code; i++) code = CopyFrame(s->frames[i], s->width, s->height, &frames[i]);
    }
    lvSprite *copy = nullptr;
    if (!code) code = NewSpriteRecord(&id, s->width, s->height, nullptr, frames, s->frameCount, sources, &copy);
    if (code) {
        // The new record did not take them over, so frames and list are still owned here. One of
        // the two is null, depending on the kind of sprite.
        if (frames) FreeAnimFrames(nullptr, frames, s->frameCount);
        FreeMemory(sources);
        return code;
    }
    if (s->header.userData) {
        lvRefOps ops = MakeRegistryRefOps(L);
        CopyObjectUserData(s->header.userData, &copy->header.userData, &ops);
    }
    return FinishNewObject(L, id);
}

// A sprite that ScaleSprite or FlipSprite may change.
int FindChangingSprite(lvState *L, lvSprite **s)
{
    lvObjectId id = GetObjectIdArg(L, 1);
    if (int code = FindSpriteById(id, s, SPRITE_MODIFY)) return code;
    // Shown on any picture: the nodes keep its size.
    for (lvBGPic *b = FirstBGPic(); b; b = (lvBGPic *)b->header.next)
        for (lvSpriteNode *n = (lvSpriteNode *)b->sprites; n; n = n->next)
            if (n->sprite == *s) return ERR_MODIFYSPRITE;
    // A sprite with a source list has no frames of its own to change, and resizing a source would
    // break the equal sizes that CreateLinkedSprite insists on.
    if ((*s)->sources || IsSpriteLinked(*s)) return ERR_MODIFYSPRITE2;
    return 0;
}

int CmdScaleSprite(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    lvSprite *s;
    if (int code = FindChangingSprite(L, &s)) return code;
    int width, height;
    if (int code = ReadScaleSizeArgs(L, 2, s->width, s->height, &width, &height)) return code;
    int smooth = HasArg(L, 4) ? IntArg(L, 4) : 0;
    // An unchanged size ends here, before any frame is realized or copied.
    if (width == s->width && height == s->height) return 0;
    // The loop below reads bitmap, mask, alpha and chunky but not raw, so the frames have to be
    // realized first.
    if (int code = RealizeSpriteFrames()) return code;
    // Every frame first, so a failure leaves the sprite as it was.
    lvAnimFrame *scaled = NewAnimFrames(s->frameCount);
    if (!scaled) return ERR_MEM;
    for (int i = 0; i < s->frameCount; i++) {
        const lvAnimFrame &f = s->frames[i];
        lvAnimFrame &t = scaled[i];
        t.depth = f.depth, t.transparent = f.transparent, t.delay = f.delay;
        if (int code = ScaleImage(f.bitmap, f.mask, f.alpha, f.chunky, 0, 0, nullptr, nullptr, s->width, s->height,
                                  width, height, smooth, nullptr, &t.bitmap, &t.mask, &t.alpha, &t.chunky)) {
            // The palettes have not moved yet, so this frees just the scaled images and leaves the
            // sprite complete.
            FreeAnimFrames(nullptr, scaled, s->frameCount);
            return code;
        }
    }
    // Palettes are moved, not copied, and only once nothing can fail any more. Clearing the old
    // pointer keeps FreeAnimFrames from freeing a palette that is now in use by the scaled frame.
    for (int i = 0; i < s->frameCount; i++) {
        scaled[i].palette = s->frames[i].palette;
        s->frames[i].palette = nullptr;
    }
    FreeAnimFrames(nullptr, s->frames, s->frameCount);
    s->frames = scaled;
    s->width = width, s->height = height;
    return 0;
}

int CmdFlipSprite(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int direction = IntArg(L, 2);
    lvSprite *s;
    if (int code = FindChangingSprite(L, &s)) return code;
    if (int code = RealizeSpriteFrames()) return code;
    for (int i = 0; i < s->frameCount; i++) {
        lvAnimFrame &f = s->frames[i];
        // A chunky frame is mirrored through that one plane; other frames pass bitmap, mask and
        // alpha together so that they stay aligned. Any non-zero direction counts the same.
        int code = f.chunky ? MirrorBitmaps(nullptr, nullptr, f.chunky, s->width, s->height, direction != 0)
                            : MirrorBitmaps(f.bitmap, f.mask, f.alpha, s->width, s->height, direction != 0);
        if (code) return code;
    }
    return 0;
}

// The arguments are read before the output check, so a bad argument is reported ahead of an
// unsuitable output.
int CmdDisplaySprite(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    int x = IntArg(L, 2), y = IntArg(L, 3), frame = HasArg(L, 4) ? IntArg(L, 4) : 0;
    if (int code = CheckSpriteOutput()) return code;
    return PlaceSprite(L, id, x, y, frame);
}

int CmdRemoveSprite(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    if (int code = CheckSpriteOutput()) return code;
    lvSpriteNode *n;
    if (int code = FindSpriteOnScreen(id, &n, nullptr)) return code;
    RemoveOnScreenSprite(L, n->sprite);
    return 0;
}

int CmdRemoveSprites(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    int keep = HasArg(L, 1) ? IntArg(L, 1) : 0;
    if (int code = CheckSpriteOutput()) return code;
    lvBGPic *b = CurrentSpriteBGPic();
    if (!b || !b->sprites) return 0;
    // Locks are checked over the whole list before anything is removed, so one locked sprite
    // leaves the screen unchanged.
    for (lvSpriteNode *n = (lvSpriteNode *)b->sprites; n; n = n->next)
        if (n->sprite && n->sprite->lockCount > 0) return ERR_LOCKEDOBJ;
    lvBlitDisplay *d = RasterState.currentDisplay;
    // Keeping the pixels needs a picture to keep them in; without one the sprites are removed in
    // the ordinary way below.
    if (keep && d->picture) {
        // The composed picture, sprites included, becomes what was drawn.
        RefreshDisplayRect(L, 0, 0, d->picture->width, d->picture->height, 0);
        // Copies the shown pixels over the background. The chunky plane is passed as a source only
        // if the background has one to receive it.
        BlitImage(L, d->shown.rgb, 0, 0, d->background.rgb, d->background.chunky, d->picture->palette,
                  d->picture->depth, 0, 0, d->picture->width, d->picture->height, d->picture->width,
                  d->picture->height, d->picture->width, d->picture->height,
                  BLIT_NOSPRITES | BLIT_NOOUTPUT | BLIT_NOREGION, nullptr, nullptr,
                  d->background.chunky ? d->shown.chunky : nullptr, d->picture->palette, -1, PALETTEMODE_PEN, -1,
                  -1, nullptr, nullptr);
        // The sprites' pixels are now part of the background, so the list is dropped in one go
        // instead of restoring what lay behind each sprite.
        ClearSpriteList(b);
        return 0;
    }
    // The loop takes the head each time and relies on RemoveOnScreenSprite to unlink it.
    while (b->sprites) {
        lvSpriteNode *n = (lvSpriteNode *)b->sprites;
        // A video node ends the loop. Skipping it would not work, as it would stay at the head and
        // the loop would never finish.
        if (n->video) break;
        RemoveOnScreenSprite(L, n->sprite);
    }
    return 0;
}

int CmdSetSpriteZPos(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    int position = IntArg(L, 2);
    if (int code = CheckSpriteOutput()) return code;
    lvSpriteNode *n;
    int index;
    if (int code = FindSpriteOnScreen(id, &n, &index)) return code;
    lvBGPic *b = CurrentSpriteBGPic();
    int count = CountSpritesOnScreen(b);
    // Moving a sprite to where it already is counts as wrong usage, and so does 0, meaning last,
    // for the sprite that is last already.
    if (position < 0 || position == index || (position == 0 && index == count)) return ERR_WRONGUSAGE;
    // With five sprites on screen, both 0 and 9 become 5.
    if (position == 0 || position > count) position = count;
    SetSpriteNodePosition(b, n, position);
    // Changing the order can alter pixels only where this sprite lies, so its own rectangle is
    // enough.
    RefreshDisplayRect(L, n->x, n->y, n->width, n->height, 0);
    return 0;
}

// Answers one attribute query: pushes a single value and returns 1, or returns an error code with
// nothing pushed.
int GetSpriteAttribute(lvState *L, int attribute, lvObjectId id)
{
    lvSprite *s;
    if (int code = FindSpriteById(id, &s, 0)) return code;
    int frame = 1;
    // The frame number is optional and counts from 1. An argument 4 that is not a number leaves it
    // at the first frame.
    if (GetStackTop(L) >= 4 && GetValueType(L, 4) == LV_TNUMBER) frame = CheckIntArg(L, 4);
    auto node = [&](lvSpriteNode **n, int *index) { return FindSpriteOnScreen(GetObjectIdOf(&s->header), n, index); };
    switch (attribute) {
    case 0: PushNumber(L, s->width); return 1;
    case 1: PushNumber(L, s->height); return 1;
    case 11: PushNumber(L, s->frameCount); return 1;
    case 16:
    case 17: {
        const lvAnimFrame *f = GetSpriteFrameEntry(s, 0);
        // Judged by the first frame alone. A raw frame has no mask plane, so a transparent colour
        // other than -1 counts as its mask.
        int has = f && (attribute == 16 ? f->mask != nullptr || (f->raw && f->transparent != -1) : f->alpha != nullptr);
        PushNumber(L, has);
        return 1;
    }
    case 5:
    case 103:
    case 104:
    case 105: {
        // The range check guards the frame - 1 lookup below, whose result is used without a null
        // test.
        if (frame < 1 || frame > s->frameCount) return ERR_ANIMFRAME;
        const lvAnimFrame *f = GetSpriteFrameEntry(s, frame - 1);
        bool palette = f->chunky != nullptr;
        // The transparent field holds a pen in chunky frames and a colour in others, so one of the
        // two attributes gives -1. A chunky frame with transparent 3 answers -1 for attribute 5
        // and 3 for 105.
        if (attribute == 5) PushNumber(L, palette ? -1 : f->transparent);
        else if (attribute == 105) PushNumber(L, palette ? f->transparent : -1);
        else if (attribute == 103) PushNumber(L, f->depth);
        else {
            PushNewTable(L);
            // The depth limit keeps the loop inside the 256 palette entries. Depth 4 gives keys 0
            // to 15; a frame without a palette gives an empty table.
            if (f->palette && f->depth >= 1 && f->depth <= 8)
                for (int i = 0; i < (1 << f->depth); i++) {
                    PushNumber(L, i);
                    PushNumber(L, f->palette[i] & 0xFFFFFFu);
                    SetTableValueRaw(L, -3);
                }
        }
        return 1;
    }
    // Not being on screen is an answer here, not an error: a failed lookup pushes 0.
    case 23: PushNumber(L, node(nullptr, nullptr) == 0); return 1;
    case 7:
    case 8:
    case 12:
    case 74: {
        lvSpriteNode *n;
        int index;
        // Position, frame and order exist only for a sprite on screen, so otherwise the lookup's
        // error is returned.
        if (int code = node(&n, &index)) return code;
        PushNumber(L, attribute == 7 ? n->x : attribute == 8 ? n->y : attribute == 12 ? n->frame : index);
        return 1;
    }
    default: return ERR_UNKNOWNATTR;
    }
}

// The pixels of a sprite frame for a pointer.
int SpriteFramePixels(lvState *, lvObjectId id, int frame, uint32_t **argb, int *width, int *height)
{
    lvSprite *s;
    if (int code = FindSpriteById(id, &s, 0)) return code;
    if (frame < 1 || frame > s->frameCount) return ERR_ANIMFRAME;
    const lvAnimFrame *f = GetSpriteFrameEntry(s, frame - 1);
    if (f->raw) {
        *argb = (uint32_t *)AllocMemory((size_t)s->width * s->height * 4, 0);
        if (!*argb) return ERR_MEM;
        // The pointer gets its own copy, so later changes to the sprite cannot pull the pixels
        // from under it.
        std::memcpy(*argb, f->raw, (size_t)s->width * s->height * 4);
    } else {
        *argb = ExtractArgbPixels(f->bitmap, 0, 0, s->width, s->height, f->mask, f->alpha, f->chunky, f->palette,
                                  f->chunky ? f->transparent : -1, -1, 0);
        if (!*argb) return ERR_MEM;
    }
    *width = s->width, *height = s->height;
    return 0;
}

// The null pair ends the table.
const lvCommandEntry SpriteCommands[] = {
    {"CreateSprite", CmdCreateSprite},   {"LoadSprite", CmdLoadSprite},       {"FreeSprite", CmdFreeSprite},
    {"CopySprite", CmdCopySprite},       {"ScaleSprite", CmdScaleSprite},     {"FlipSprite", CmdFlipSprite},
    {"DisplaySprite", CmdDisplaySprite}, {"RemoveSprite", CmdRemoveSprite},   {"RemoveSprites", CmdRemoveSprites},
    {"SetSpriteZPos", CmdSetSpriteZPos}, {nullptr, nullptr},
};

// The ATTR values are the case numbers in GetSpriteAttribute, so the two have to change together.
const lvConstantEntry SpriteConstants[] = {
    {"SPRITE", nullptr, 32},          {"ATTRXPOS", nullptr, 7},       {"ATTRYPOS", nullptr, 8},
    {"ATTRCURFRAME", nullptr, 12},    {"ATTRZPOS", nullptr, 74},      {"ATTRONSCREEN", nullptr, 23},
    {"ATTRWIDTH", nullptr, 0},        {"ATTRHEIGHT", nullptr, 1},     {"ATTRNUMFRAMES", nullptr, 11},
    {"ATTRHASMASK", nullptr, 16},     {"ATTRHASALPHA", nullptr, 17},  {"ATTRTRANSPARENTCOLOR", nullptr, 5},
    {"ATTRDEPTH", nullptr, 103},      {"ATTRPALETTE", nullptr, 104},  {"ATTRTRANSPARENTPEN", nullptr, 105},
    {nullptr, nullptr, 0},
};

}  // namespace

const lvConstantEntry *GetSpriteConstants(void) { return SpriteConstants; }

int OpenSpriteLibrary(lvState *L)
{
    // A failed registration returns before the engine and the frame source are installed.
    if (int code = RegisterCommandTable(L, SpriteCommands, "sprite")) return code;
    InstallSpriteEngine(1);
    SetSpriteFrameSource(SpriteFramePixels);
    return RegisterObjectType(LV_TYPE_SPRITE, "Sprites (total)", SpriteListHead(), GetSpriteAttribute, nullptr, 0);
}

// Undoes the opening in reverse: the sprites are freed while the engine is still installed, then
// the frame source and the engine go.
void CloseSpriteLibrary(lvState *L, int)
{
    FreeAllSprites(L);
    SetSpriteFrameSource(nullptr);
    InstallSpriteEngine(0);
}

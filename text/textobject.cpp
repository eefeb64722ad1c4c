// textobject.cpp - text objects: made by laying text out once, kept with their
// options, laid out again at a new scale, turned by other transforms, copied
// and freed.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "base/lverrors.h"
#include "raster/lvbitmap.h"
#include "raster/lvscale.h"
#include "runtime/errors.h"
#include "text/lvtextobject.h"
#include "runtime/objectuse.h"

namespace {

// Holds text objects in one list owned by the text library and rebuilds their pictures on demand.
// Creation lays the text out once and keeps its own copy of the text, the options with their wrap
// and tab tables, and the untransformed size. Scaling, rotating and transforming check the
// result's size, store the new transform and lay out again from that kept text, so quality does
// not fall with repeated changes. Each new picture enters through TakeImage, which also settles
// size, offsets and pens. The casts between header and record need the header at the record's very
// start.
lvTextObject *Of(lvObjectHeader *h) { return reinterpret_cast<lvTextObject *>(h); }

// Frees the record without touching the list, so callers take it out of the list first; otherwise
// the list would keep a dangling link.
void FreeRecord(lvTextObject *object)
{
    lvTextLibrary *t = GetTextLibrary();
    // User data goes back through the library's reference operations, and stays untouched when no
    // release operation is set.
    if (t->refOps.release) FreeObjectUserData(&object->header.userData, &t->refOps);
    delete object;
}

void Unlink(lvTextObject *object)
{
    // Walks the links themselves rather than the records, so removing the head needs no special
    // case. A record that is not in the list changes nothing.
    for (lvObjectHeader **link = &GetTextLibrary()->textObjects; *link; link = &(*link)->next)
        if (*link == &object->header) {
            *link = object->header.next;
            return;
        }
}

void Append(lvTextObject *object)
{
    // New records go to the end, which keeps the list in order of creation. The walk starts at the
    // head's own link, so an empty list works the same way.
    lvObjectHeader **tail = &GetTextLibrary()->textObjects;
    while (*tail) tail = &(*tail)->next;
    // The record must end the list before it is linked in, or later walks would run on through an
    // old pointer.
    object->header.next = nullptr;
    *tail = &object->header;
}

// A font that draws its own pens (an Amiga colour font, an image or plug-in font with a
// palette), as the renderer tells them.
bool FontHasOwnPens(const lvFont *font)
{
    int depth = GetFontDepth(font);
    // Depth 1 does not count even with a palette, and neither does a depth above 8, whose pixels
    // are not pens.
    return GetFontPalette(font) && depth > 1 && depth <= 8;
}

// The palette of text laid out in pens: the font's own pens for a font that has them,
// else the output's. 0 or ERR_MEM.
int AdoptPens(lvTextObject *o, const lvTextObjectPens &pens)
{
    try {
        // All 256 entries exist whatever the depth, so an 8-bit pen can index the palette without
        // a check; entries past the depth's colours stay 0.
        o->palette.assign(256, 0);
    } catch (const std::bad_alloc &) {
        return ERR_MEM;
    }
    const uint32_t *from = pens.palette;
    // A depth outside 1 to 8 is taken as 8, so the palette handed in must then hold 256 colours.
    int depth = pens.depth >= 1 && pens.depth <= 8 ? pens.depth : 8;
    // Both assignments belong to the condition: the font's palette and depth replace the output's
    // together.
    if (FontHasOwnPens(o->font)) from = GetFontPalette(o->font), depth = GetFontDepth(o->font);
    // The top byte is dropped, leaving plain RGB. With depth 4, entries 0 to 15 are copied.
    for (int i = 0; i < (1 << depth); i++) o->palette[i] = from[i] & 0xFFFFFFu;
    o->penDepth = depth;
    return 0;
}

// Text in pens: the image's uncovered pixels take a pen no drawn pixel has, the font's
// transparent pen when it has one, else the lowest, which is the image's transparent pen.
// Where every pen of the depth is drawn the alpha alone tells them apart (no pen).
void SettlePens(lvTextObject *o)
{
    lvTextImage &image = o->image;
    // Chosen anew for each picture, because another scale or angle can draw other pens.
    o->transparentPen = -1;
    // Without a palette, or when the layout gave no pens, the object counts as 32-bit colour and
    // has no transparent pen.
    if (o->palette.empty() || image.pens.empty()) {
        o->depth = 32;
        return;
    }
    o->depth = o->penDepth;
    bool drawn[256] = {};
    size_t count = std::min(image.pens.size(), image.alpha.size());
    // Marks the pens of covered pixels. The flags span all values of a byte, and the count stops
    // at the shorter of the two arrays.
    for (size_t i = 0; i < count; i++)
        if (image.alpha[i]) drawn[image.pens[i]] = true;
    int limit = 1 << o->penDepth;
    // The font's transparent pen wins if it lies within the depth and no covered pixel uses it;
    // otherwise the search below runs from pen 0. With depth 2 and pens 0 and 1 drawn, the result
    // is pen 2; with pens 0 to 3 all drawn it stays -1.
    int preferred = FontHasOwnPens(o->font) ? GetFontTransparentPen(o->font) : -1;
    int pen = preferred >= 0 && preferred < limit && !drawn[preferred] ? preferred : -1;
    for (int p = 0; pen < 0 && p < limit; p++)
        if (!drawn[p]) pen = p;
    o->transparentPen = pen;
    if (pen < 0) return;
    for (size_t i = 0; i < count; i++)
        if (!image.alpha[i]) image.pens[i] = (uint8_t)pen;
}

// Takes over the image's buffers, so the caller's image is not to be used afterwards. The base
// size is left alone here, since it belongs to the untransformed layout.
void TakeImage(lvTextObject *o, lvTextImage &image)
{
    o->image = std::move(image);
    o->width = o->image.width;
    o->height = o->image.height;
    o->adjustX = o->image.leftExtension;
    o->adjustY = o->image.topExtension;
    // Runs last because it reads and rewrites the image just moved in, and it needs the palette
    // already adopted.
    SettlePens(o);
}

int Render(lvFontManager *fm, lvTextObject *o, lvTextImage *out)
{
    // Works on a copy of the options with the text pointer renewed from the object's own string.
    // The two flags tell the layout that the tables are supplied, which keeps the line breaks of
    // the first layout.
    lvTextOptions opt = o->options;
    opt.text = o->text.data();
    opt.length = o->text.size();
    opt.wrapTableGiven = 1;
    opt.tabTableGiven = 1;
    lvFont *font = o->font ? o->font : fm->topaz;
    // A rotated object passes its scales and angle separately. Everything else goes through the
    // matrix, which holds either a plain scale from BuildMatrix or the matrix given to
    // TransformTextObject, which sets the rotation to 0.
    if (o->rotation != 0) return LayoutTextScaledTurned(fm, font, &opt, o->scaleX, o->scaleY, o->rotation, o->smooth, out);
    const double m[4] = {o->sx, o->rx, o->ry, o->sy};
    return LayoutTextTransformed(fm, font, &opt, m, out, o->smooth);
}

// The matrix from the scale and the rotation, built as the draw tags build
// theirs: brushes and text turn the same way, and right angles turn exactly.
void BuildMatrix(lvTextObject *o)
{
    lvMatrix2D m;
    BuildRotationMatrix(o->scaleX, o->scaleY, o->rotation, &m);
    o->sx = m.sx;
    o->rx = m.rx;
    o->ry = m.ry;
    o->sy = m.sy;
    // An object brought back to scale 1 and angle 0 counts as untransformed again.
    o->transformed = o->rotation != 0 || o->scaleX != 1 || o->scaleY != 1;
}

// Whether the object's laid-out text can be turned through the scale and rotation (or the
// matrix): a result past what a bitmap can be is refused before anything is laid out.
int CheckTextMatrix(const lvTextObject *o, const lvMatrix2D &m)
{
    // Measured from the base size, since transforms do not add up on one another. Empty text is
    // checked as one pixel wide and high.
    return CheckMatrixResult(&m, std::max(o->baseWidth, 1), std::max(o->baseHeight, 1));
}

int CheckTextTurn(const lvTextObject *o, double scaleX, double scaleY, double rotation)
{
    // The matrix is a local one, so a refused scale or angle leaves the object as it was.
    lvMatrix2D m;
    BuildRotationMatrix(scaleX, scaleY, rotation, &m);
    return CheckTextMatrix(o, m);
}

// On failure the old image stays; the new transform is kept.
int Rerender(lvFontManager *fm, lvTextObject *o)
{
    // The picture is built aside and handed over when the layout succeeded, which is what keeps
    // the old one intact.
    lvTextImage image;
    if (int err = Render(fm, o, &image)) return err;
    TakeImage(o, image);
    return 0;
}

}  // namespace

namespace {

// Mirroring turns pixels over exactly: no resampling, no size change.
void MirrorTextImage(const lvTextImage &in, bool flipX, bool flipY, lvTextImage *out)
{
    *out = in;
    // The extension is the offset of the picture's edge from the layout origin, and mirroring
    // swaps the two edges. A picture from 2 to 12 (extension 2, width 10) then runs from -12 to
    // -2, so its new extension is -12.
    out->leftExtension = flipX ? -(in.leftExtension + in.width) : in.leftExtension;
    out->topExtension = flipY ? -(in.topExtension + in.height) : in.topExtension;
    for (int y = 0; y < in.height; y++)
        for (int x = 0; x < in.width; x++) {
            size_t from = (size_t)y * in.width + x;
            // In a row of 4 pixels mirrored in x, pixel 0 lands at 3 and pixel 1 at 2.
            size_t to = (size_t)(flipY ? in.height - 1 - y : y) * in.width + (flipX ? in.width - 1 - x : x);
            out->rgb[to] = in.rgb[from];
            out->alpha[to] = in.alpha[from];
            if (!in.pens.empty()) out->pens[to] = in.pens[from];
        }
}

// Owns up to four bitmaps and frees them when it goes out of scope, so each early return of
// TransformTextImage gives back what was allocated by then.
struct Planes {
    lvBitMapHandle *rgb = nullptr, *mask = nullptr, *alpha = nullptr, *pens = nullptr;
    void Free()
    {
        for (lvBitMapHandle *h : {rgb, mask, alpha, pens}) FreeBitmapHandle(h);
        rgb = mask = alpha = pens = nullptr;
    }
    ~Planes() { Free(); }
};

bool ReadPlane(lvBitMapHandle *plane, int width, int height, bool bits, std::vector<uint8_t> &out)
{
    uint8_t *pixels = nullptr;
    int rowBytes = 0;
    uintptr_t token = GetPlanePixels(plane, &pixels, &rowBytes, 0);
    if (!token || !pixels) {
        // A token without pixels is still a held lock and has to be released.
        if (token) ReleasePlanePixels(token);
        return false;
    }
    out.assign((size_t)width * height, 0);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const uint8_t *row = pixels + (size_t)y * rowBytes;
            // Mask bits run from the high bit down: x = 10 is bit 5 of byte 1. A set bit becomes
            // 255, so a mask reads back as full coverage. The output rows are packed, without the
            // plane's padding.
            out[(size_t)y * width + x] = bits ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : row[x];
        }
    ReleasePlanePixels(token);
    return true;
}

}  // namespace

int TransformTextImage(const lvTextImage &in, double sx, double rx, double ry, double sy, int smooth,
                       lvTextImage *out)
{
    *out = lvTextImage{};
    // A zero determinant flattens the picture to a line or point. For example sx 2, rx 4, ry 1, sy
    // 2 gives 4 - 4 = 0.
    if (sx * sy - rx * ry == 0) return ERR_WRONGUSAGE;
    // Identity and pure mirroring are exact copies. This comes before the size check, so an empty
    // picture passes here but is refused for other matrices.
    if (rx == 0 && ry == 0 && std::fabs(sx) == 1 && std::fabs(sy) == 1) {
        MirrorTextImage(in, sx < 0, sy < 0, out);
        return 0;
    }
    if (in.width <= 0 || in.height <= 0) return ERR_WRONGUSAGE;
    int w = in.width, h = in.height;
    bool pens = !in.pens.empty();
    Planes src;
    // Colour text goes as its pixels and alpha; pen text as pens through a
    // mask, so no pen is ever blended with another.
    if (pens) {
        src.pens = AllocChunkyBitmap(w, h, 1);
        if (!src.pens) return ERR_ALLOCCHUNKY;
        src.mask = AllocMaskBitmap(nullptr, w, h, 1, nullptr, 0);
        if (!src.mask) return ERR_BITMAP;
        if (!CopyBytesToPlane(src.pens, in.pens.data(), w, h)) return ERR_ALLOCCHUNKY;
        uint8_t *pixels = nullptr;
        int rowBytes = 0;
        uintptr_t token = GetPlanePixels(src.mask, &pixels, &rowBytes, 1);
        if (!token || !pixels) {
            if (token) ReleasePlanePixels(token);
            return ERR_BITMAP;
        }
        for (int y = 0; y < h; y++) {
            // The whole row is cleared, padding included, because the loop below only sets bits.
            std::memset(pixels + (size_t)y * rowBytes, 0, (size_t)rowBytes);
            for (int x = 0; x < w; x++)
                if (in.alpha[(size_t)y * w + x]) pixels[(size_t)y * rowBytes + (x >> 3)] |= (uint8_t)(0x80 >> (x & 7));
        }
        ReleasePlanePixels(token);
    } else {
        src.alpha = AllocAlphaBitmap(w, h, 1, nullptr, 0);
        if (!src.alpha) return ERR_ALLOCALPHA;
        if (!CopyBytesToPlane(src.alpha, in.alpha.data(), w, h)) return ERR_ALLOCALPHA;
    }
    src.rgb = AllocRgbBitmap(w, h, 0, nullptr);
    if (!src.rgb) return ERR_BITMAP;
    {
        // The inner block ends the lock before the bitmap is handed to the transform.
        lvScopedLock lock(src.rgb, 0);
        if (!lock.token) return ERR_LOCKBMAP;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) WriteLockPixel(&lock.lock, in.rgb[(size_t)y * w + x], x, y);
    }
    const lvMatrix2D m{sx, rx, ry, sy};
    lvImageSetOut made{};
    if (int err = TransformImageAffine(src.rgb, src.mask, src.alpha, src.pens, 0, 0, w, h, &m, smooth, -1, nullptr,
                                       &made))
        return err;
    // The transform's bitmaps get an owner at once, so the failure returns below free them too.
    Planes result;
    result.rgb = made.rgb, result.mask = made.mask, result.alpha = made.alpha, result.pens = made.pens;
    int nw = made.width, nh = made.height;
    if (!result.rgb || nw <= 0 || nh <= 0) return ERR_BITMAP;
    // The new corner about the layout origin: the transformed corners' least
    // coordinates, the old corner carried along.
    int tw, th;
    double minX, minY;
    GetTransformedImageSize(&m, w, h, &tw, &th, &minX, &minY, nullptr);
    // Moves the old corner through the matrix. A quarter turn (sx 0, rx 1, ry -1, sy 0) of a 10 by
    // 4 picture at (2, 0) gives cx 0 and cy 2; with minX -4 and minY 0 the new corner is (-4, 2).
    double cx = sx * in.leftExtension + ry * in.topExtension, cy = rx * in.leftExtension + sy * in.topExtension;
    try {
        out->rgb.assign((size_t)nw * nh, 0);
        if (pens) {
            if (!result.pens || !ReadPlane(result.pens, nw, nh, false, out->pens)) return ERR_ALLOCCHUNKY;
            // Pixels no source pixel reached are left out by the mask.
            if (result.mask) {
                if (!ReadPlane(result.mask, nw, nh, true, out->alpha)) return ERR_BITMAP;
            } else {
                // A pen result without a mask is taken as covered everywhere.
                out->alpha.assign((size_t)nw * nh, 255);
            }
        } else if (!result.alpha || !ReadPlane(result.alpha, nw, nh, false, out->alpha)) {
            return ERR_ALLOCALPHA;
        }
    } catch (const std::bad_alloc &) {
        *out = lvTextImage{};
        return ERR_MEM;
    }
    {
        lvScopedLock lock(result.rgb, LOCK_READONLY);
        if (!lock.token) {
            *out = lvTextImage{};
            return ERR_LOCKBMAP;
        }
        for (int y = 0; y < nh; y++)
            for (int x = 0; x < nw; x++) out->rgb[(size_t)y * nw + x] = ReadLockPixel(&lock.lock, x, y) & 0xFFFFFF;
    }
    out->width = nw;
    out->height = nh;
    // Extensions of a picture stretched far beyond its size go no further than an int.
    out->leftExtension = ClampedInt(std::floor(cx + minX + 1e-9));
    // The small addition keeps a value such as 2.9999999999, meant as 3, from being floored to 2.
    out->topExtension = ClampedInt(std::floor(cy + minY + 1e-9));
    // Pens are not blended, so smoothing does not make pen text antialiased.
    out->antialiased = in.antialiased || (smooth && !pens);
    return 0;
}

int FindTextObjectById(lvObjectId id, lvTextObject **out)
{
    *out = nullptr;
    for (lvObjectHeader *h = GetTextLibrary()->textObjects; h; h = h->next)
        if (ObjectIdMatches(h, id)) {
            // A successful lookup also marks the object as in use, so even an internal search
            // counts as a use.
            MarkObjectInUse(h);
            *out = Of(h);
            return 0;
        }
    // A handle and a number fail with different errors; the number is recorded for the message.
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDTEXTOBJECT;
}

int FreeTextObjectById(lvObjectId id)
{
    lvTextObject *o;
    if (int err = FindTextObjectById(id, &o)) return err;
    // Both refusals come before the unlinking, so a failed call leaves the object in the list and
    // usable.
    if (o->locked) return ERR_LOCKEDOBJ;
    if (int err = CheckObjectFree(&o->header)) return err;
    Unlink(o);
    FreeRecord(o);
    return 0;
}

void FreeAllTextObjects()
{
    lvTextLibrary *t = GetTextLibrary();
    // Frees without asking about locks or use. The head moves on before the record is freed, as
    // the next link lives inside it.
    while (lvObjectHeader *h = t->textObjects) {
        t->textObjects = h->next;
        FreeRecord(Of(h));
    }
}

// An object under the number goes before a new one takes it.
static int ReplaceTextObjectId(int number, bool makeHandle)
{
    // An object that gets a handle has no number to clash with.
    if (makeHandle) return 0;
    lvTextObject *old;
    // Finding nothing is success here: the number is free.
    if (FindTextObjectById(lvObjectId{number, nullptr}, &old)) return 0;
    if (old->locked) return ERR_LOCKEDOBJ;
    if (int err = CheckObjectFree(&old->header)) return err;
    Unlink(old);
    FreeRecord(old);
    return 0;
}

int CreateTextObjectRecord(lvFontManager *fm, lvFont *font, int number, bool makeHandle, const lvTextOptions &options,
                           lvTextObject **out, const lvTextObjectPens *pens)
{
    *out = nullptr;
    lvTextObject *o = new (std::nothrow) lvTextObject{};
    if (!o) return ERR_MEM;
    try {
        // The object keeps its own copy, as the caller's text need not outlive the call. A null
        // text stands for an empty string, and its length must then be 0.
        o->text.assign(options.text ? options.text : "", options.length);
    } catch (const std::bad_alloc &) {
        delete o;
        return ERR_MEM;
    }
    o->options = options;
    o->options.objectType = LV_TYPE_TEXTOBJECT;
    // These point into the object's string, so they have to be renewed whenever the record is
    // copied.
    o->options.text = o->text.data();
    o->options.length = o->text.size();
    o->font = font ? font : fm->topaz;
    o->vectorFont = o->font->scalable;
    o->sx = o->sy = o->scaleX = o->scaleY = 1;
    lvTextImage image;
    // The first layout records the wrap and tab tables the object keeps.
    if (int err = LayoutText(fm, o->font, &o->options, &image)) {
        delete o;
        return err;
    }
    o->options.wrapTableGiven = 1;
    o->options.tabTableGiven = 1;
    // The palette must be in place before TakeImage, which decides between pens and 32-bit colour
    // by looking at it.
    if (options.paletteMode && pens && pens->palette)
        if (int err = AdoptPens(o, *pens)) {
            delete o;
            return err;
        }
    TakeImage(o, image);
    // The unscaled size stays fixed from here on; ScaleTextObject divides by it.
    o->baseWidth = o->width, o->baseHeight = o->height;
    o->baseAdjustX = o->adjustX, o->baseAdjustY = o->adjustY;
    o->paletteMode = options.paletteMode;
    o->tagsOff = options.formatTagsOff;
    // The last step that can fail. An earlier error therefore leaves the old object under this
    // number alive.
    if (int err = ReplaceTextObjectId(number, makeHandle)) {
        delete o;
        return err;
    }
    InitObjectHeader(&o->header, LV_TYPE_TEXTOBJECT, number, makeHandle);
    Append(o);
    *out = o;
    return 0;
}

int CopyTextObjectRecord(lvObjectId source, int number, bool makeHandle, lvTextObject **out)
{
    *out = nullptr;
    lvTextObject *from;
    if (int err = FindTextObjectById(source, &from)) return err;
    // A copy onto its own number is refused, as taking the number would free the source.
    if (!makeHandle && !source.handle && source.number == number) return ERR_WRONGUSAGE;
    lvTextObject *o = new (std::nothrow) lvTextObject{};
    if (!o) return ERR_MEM;
    try {
        o->image = from->image;
        o->text = from->text;
        o->options = from->options;
        o->palette = from->palette;
    } catch (const std::bad_alloc &) {
        delete o;
        return ERR_MEM;
    }
    // The copied options still point at the source's text, which may be freed before the copy.
    o->options.text = o->text.data();
    o->width = from->width, o->height = from->height;
    o->baseWidth = from->baseWidth, o->baseHeight = from->baseHeight;
    o->depth = from->depth;
    o->penDepth = from->penDepth, o->transparentPen = from->transparentPen;
    o->adjustX = from->adjustX, o->adjustY = from->adjustY;
    o->baseAdjustX = from->baseAdjustX, o->baseAdjustY = from->baseAdjustY;
    o->paletteMode = from->paletteMode, o->transformed = from->transformed;
    o->noAdjust = from->noAdjust, o->tagsOff = from->tagsOff;
    o->font = from->font, o->vectorFont = from->vectorFont;
    o->sx = from->sx, o->rx = from->rx, o->ry = from->ry, o->sy = from->sy;
    o->scaleX = from->scaleX, o->scaleY = from->scaleY, o->rotation = from->rotation;
    // The lock is not among the copied fields, so the copy of a locked object starts unlocked.
    o->smooth = from->smooth;
    if (int err = ReplaceTextObjectId(number, makeHandle)) {
        delete o;
        return err;
    }
    InitObjectHeader(&o->header, LV_TYPE_TEXTOBJECT, number, makeHandle);
    Append(o);
    *out = o;
    return 0;
}

int ScaleTextObject(lvFontManager *fm, lvTextObject *o, int width, int height, int smooth)
{
    if (width == 0 || height == 0) return ERR_WRONGUSAGE;
    if (o->locked) return ERR_LOCKEDOBJ;
    // The size asked is for the text before rotation and relative to the base size: 200 by 50
    // asked as 100 by 50 gives 0.5 and 1, whatever the scale was before. A negative size gives a
    // negative scale.
    double scaleX = (double)width / o->baseWidth, scaleY = (double)height / o->baseHeight;
    if (int err = CheckTextTurn(o, scaleX, scaleY, o->rotation)) return err;
    o->scaleX = scaleX;
    o->scaleY = scaleY;
    o->smooth = smooth;
    // The matrix follows from the fields just set, and Render reads it when there is no rotation.
    BuildMatrix(o);
    return Rerender(fm, o);
}

int RotateTextObject(lvFontManager *fm, lvTextObject *o, double angle, int smooth)
{
    if (o->locked) return ERR_LOCKEDOBJ;
    if (!std::isfinite(angle)) return ERR_WRONGUSAGE;
    // The angle is absolute, not added to the old one, and is brought into one turn: 450 becomes
    // 90, and -90 becomes 270. A multiple of 360 becomes 0 and takes the unrotated path.
    double rotation = std::fmod(angle, 360.0);
    if (rotation < 0) rotation += 360;
    if (int err = CheckTextTurn(o, o->scaleX, o->scaleY, rotation)) return err;
    o->rotation = rotation;
    o->smooth = smooth;
    BuildMatrix(o);
    return Rerender(fm, o);
}

int TransformTextObject(lvFontManager *fm, lvTextObject *o, double sx, double rx, double ry, double sy, int smooth)
{
    // A matrix with a zero on its diagonal is refused here, a pure quarter turn included; those go
    // through RotateTextObject.
    if (sx == 0 || sy == 0) return ERR_WRONGUSAGE;
    if (o->locked) return ERR_LOCKEDOBJ;
    if (int err = CheckTextMatrix(o, lvMatrix2D{sx, rx, ry, sy})) return err;
    o->sx = sx, o->rx = rx, o->ry = ry, o->sy = sy;
    // Scale and angle are reset so that Render uses the matrix as given. A later scale or rotation
    // builds its own matrix and so replaces this one.
    o->rotation = 0;
    o->scaleX = o->scaleY = 1;
    o->transformed = 0;
    o->smooth = smooth;
    return Rerender(fm, o);
}

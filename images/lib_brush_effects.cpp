// lib_brush_effects.cpp - the brush commands of the effect family: colour effects,
// convolutions, plane inversions, distortions, colour replacement, mixing and flood fills.
//
// Depends on: images/lib_brush_cmds.h.
#include "images/lib_brush_cmds.h"

namespace {

// A colour effect on the effect image: the bitmap, or the pens of a palette brush.
struct ColourEffect {
    // Zero or above, a palette brush is done through its palette and `run` is never called for it;
    // a brush without pens goes through `run` whatever the value is.
    int paletteEffect;  // PALETTE_EFFECT_..., or -1 when it works on the view of the pens
    // Shared by both routes, so the order has to suit RunPaletteEffect as well as `run`. Slots a
    // command leaves out are zero. Integers and 32-bit colours pass through a double without loss.
    double args[3];
    // Gets the effect back as its last argument because a plain function pointer cannot capture;
    // the lambdas below read their parameters from there.
    int (*run)(lvBitMapHandle *image, int width, int height, const ColourEffect *e);
};

// Common tail of the colour commands: they read their arguments into a ColourEffect first, so a
// bad argument is reported before the brush is looked up or touched.
int RunColourEffect(lvState *L, const ColourEffect &e)
{
    lvBrush *b;
    if (int code = FindChangingBrush(L, 1, BRUSH_MODIFY | BRUSH_NOVECTOR, &b)) return code;
    // This branch hands over only the palette and returns before any image is asked for; the pens
    // are not passed on.
    if (b->penBitmap && e.paletteEffect >= 0) return RunPaletteEffect(b->palette, e.paletteEffect, e.args);
    lvBitMapHandle *image;
    int width, height;
    if (int code = GetBrushEffectImage(b, &image, &width, &height)) return code;
    return e.run(image, width, height, &e);
}

// Out-of-range values are clamped, not refused: 300 becomes 255 and -5 becomes 0. Callers can
// therefore use the result as a byte without a check of their own.
int ByteOrPercentArg(lvState *L, int index)
{
    int value = IntOrPercentArg(L, index, 255);
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

// A plane-wide change of a brush of the 0x29 kind: no palette, no vector brush.
int FindPlainBrush(lvState *L, lvBrush **b)
{
    return FindChangingBrush(L, 1, BRUSH_MODIFY | BRUSH_NOVECTOR | BRUSH_NOPALETTE, b);
}

}  // namespace

int CmdTintBrush(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    // With -1 a palette brush also takes the image route. The function pointer starts as null and
    // is set by the next statement, before the effect is run.
    ColourEffect e = {-1, {(double)ColourArg(L, 2), (double)ByteOrPercentArg(L, 3)}, nullptr};
    e.run = [](lvBitMapHandle *image, int width, int height, const ColourEffect *e) {
        return TintBitmapRect(image, 0, 0, width, height, (uint32_t)e->args[0], (int)e->args[1]);
    };
    return RunColourEffect(L, e);
}

int CmdInvertBrush(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    ColourEffect e = {PALETTE_EFFECT_INVERT, {}, [](lvBitMapHandle *image, int width, int height, const ColourEffect *) {
                          return InvertImage(image, width, height);
                      }};
    return RunColourEffect(L, e);
}

int CmdBrushToGray(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    ColourEffect e = {PALETTE_EFFECT_GRAY, {}, [](lvBitMapHandle *image, int width, int height, const ColourEffect *) {
                          return GrayImage(image, width, height);
                      }};
    return RunColourEffect(L, e);
}

int CmdSolarizeBrush(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    ColourEffect e = {PALETTE_EFFECT_SOLARIZE, {(double)ByteOrPercentArg(L, 2)},
                      [](lvBitMapHandle *image, int width, int height, const ColourEffect *e) {
                          return SolarizeImage(image, width, height, (int)e->args[0]);
                      }};
    return RunColourEffect(L, e);
}

int CmdGammaBrush(lvState *L)
{
    CheckArgCount(L, 4, 4, 0, 0);
    // A braced list is evaluated from left to right, so the three arguments are checked in the
    // order the caller wrote them.
    ColourEffect e = {PALETTE_EFFECT_GAMMA, {CheckFiniteArg(L, 2), CheckFiniteArg(L, 3), CheckFiniteArg(L, 4)},
                      [](lvBitMapHandle *image, int width, int height, const ColourEffect *e) {
                          return GammaImage(image, width, height, e->args[0], e->args[1], e->args[2]);
                      }};
    return RunColourEffect(L, e);
}

int CmdContrastBrush(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    int level = HasArg(L, 3) ? IntArg(L, 3) : 1;
    // Refused before the brush look-up, so a level of 0 gives this error even when the brush does
    // not exist.
    if (level <= 0) return ERR_WRONGUSAGE;
    // The second argument is reduced to 0 or 1 here; any nonzero number, also a negative one,
    // selects the same direction.
    ColourEffect e = {PALETTE_EFFECT_CONTRAST, {(double)(IntArg(L, 2) != 0), (double)level},
                      [](lvBitMapHandle *image, int width, int height, const ColourEffect *e) {
                          return ContrastImage(image, width, height, (int)e->args[0], (int)e->args[1]);
                      }};
    return RunColourEffect(L, e);
}

int CmdModulateBrush(lvState *L)
{
    CheckArgCount(L, 4, 4, 0, 0);
    double brightness = CheckFiniteArg(L, 2), saturation = CheckFiniteArg(L, 3), hue = CheckFiniteArg(L, 4);
    // Zero is accepted for all three; a single negative value refuses the whole call.
    if (brightness < 0 || saturation < 0 || hue < 0) return ERR_WRONGUSAGE;
    ColourEffect e = {PALETTE_EFFECT_MODULATE, {brightness, saturation, hue},
                      [](lvBitMapHandle *image, int width, int height, const ColourEffect *e) {
                          return ModulateImage(image, width, height, e->args[0], e->args[1], e->args[2]);
                      }};
    return RunColourEffect(L, e);
}

int CmdSepiaToneBrush(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int threshold = ByteOrPercentArg(L, 2);
    lvBrush *b;
    // The effect gets b->bitmap directly, without the palette route of RunColourEffect, which is
    // why a palette brush has to be turned away here.
    if (int code = FindPlainBrush(L, &b)) return code;
    return SepiaToneImage(b->bitmap, b->width, b->height, threshold);
}

int CmdCharcoalBrush(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    double radius = CheckFiniteArg(L, 2);
    if (radius < 0) return ERR_WRONGUSAGE;
    lvBrush *b;
    if (int code = FindPlainBrush(L, &b)) return code;
    return CharcoalImage(b->bitmap, b->alpha, b->width, b->height, radius, 1);
}

int CmdOilPaintBrush(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    double radius = CheckFiniteArg(L, 2);
    if (radius < 0) return ERR_WRONGUSAGE;
    lvBrush *b;
    if (int code = FindPlainBrush(L, &b)) return code;
    return OilPaintImage(b->bitmap, b->width, b->height, radius);
}

int CmdBrushToMonochrome(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    int dither = HasArg(L, 2) ? IntArg(L, 2) : 1;
    lvBrush *b;
    if (int code = FindPlainBrush(L, &b)) return code;
    return MonochromeImage(b->bitmap, b->width, b->height, dither);
}

// The convolutions: kind, and the sigma they use (-1: the second argument, else radius / 3).
static int Convolve(lvState *L, int kind, double sigma)
{
    // A negative sigma means the caller may choose one, which allows a third argument. With a
    // fixed sigma, zero included, the call takes the brush and a radius only.
    CheckArgCount(L, 1, sigma < 0 ? 3 : 2, 0, 0);
    double radius = HasArg(L, 2) ? CheckFiniteArg(L, 2) : 0;
    if (radius < 0) return ERR_WRONGUSAGE;
    // A radius of 6 with no third argument gives a sigma of 2. With the radius left out as well,
    // both are 0 and ConvolveImage has to settle on values itself.
    if (sigma < 0) sigma = HasArg(L, 3) ? CheckFiniteArg(L, 3) : radius / 3;
    lvBrush *b;
    if (int code = FindPlainBrush(L, &b)) return code;
    return ConvolveImage(kind, b->bitmap, b->alpha, b->width, b->height, radius, sigma, nullptr);
}

// The letter picks the kernel in ConvolveImage. Only blur passes -1 and so reads a sigma from the
// script.
int CmdBlurBrush(lvState *L) { return Convolve(L, 'b', -1); }
int CmdEmbossBrush(lvState *L) { return Convolve(L, 'e', 1); }
int CmdEdgeBrush(lvState *L) { return Convolve(L, 'g', 0); }
int CmdSharpenBrush(lvState *L) { return Convolve(L, 's', 1); }

static int InvertPlane(lvState *L, int alpha)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvBrush *b;
    if (int code = FindPlainBrush(L, &b)) return code;
    lvBitMapHandle *plane = alpha ? b->alpha : b->mask;
    // A brush without the wanted plane is an error; no plane is created for it.
    if (!plane) return ERR_WRONGUSAGE;
    uint8_t *pixels;
    int rowBytes;
    // The last argument asks for write access. A zero token means the lock failed, so there is
    // nothing to release on that path.
    uintptr_t token = GetPlanePixels(plane, &pixels, &rowBytes, 1);
    if (!token) return ERR_LOCKBMAP;
    // Works on stored rows of rowBytes, not on the brush width, so a mask needs no bit arithmetic
    // at the row ends.
    InvertBytes(pixels, b->height, rowBytes);
    ReleasePlanePixels(token);
    return 0;
}

int CmdInvertMask(lvState *L) { return InvertPlane(L, 0); }
int CmdInvertAlphaChannel(lvState *L) { return InvertPlane(L, 1); }

int CmdSwirlBrush(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int degrees = IntArg(L, 2);
    lvBrush *b;
    if (int code = FindChangingBrush(L, 1, BRUSH_MODIFY | BRUSH_NOVECTOR, &b)) return code;
    // The pens travel in the slot that otherwise holds the alpha plane, with the first two left
    // null. Pixelate and water ripple use the same convention.
    if (b->penBitmap) return SwirlImage(nullptr, nullptr, b->penBitmap, b->width, b->height, degrees);
    return SwirlImage(b->bitmap, b->mask, b->alpha, b->width, b->height, degrees);
}

int CmdPixelateBrush(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int size = IntArg(L, 2);
    lvBrush *b;
    if (int code = FindChangingBrush(L, 1, BRUSH_MODIFY | BRUSH_NOVECTOR, &b)) return code;
    // Needs the brush size, so it comes after the look-up. A block must fit both ways: for a brush
    // of 10 by 4, size 4 passes and size 5 is refused.
    if (size <= 0 || size > b->width || size > b->height) return ERR_WRONGUSAGE;
    // Pens are numbers and cannot be averaged like colours, so this call also hands over the
    // palette and the transparent pen.
    if (b->penBitmap)
        return PixelateImage(nullptr, nullptr, b->penBitmap, b->width, b->height, size, b->palette,
                             b->transparentColour);
    return PixelateImage(b->bitmap, b->mask, b->alpha, b->width, b->height, size);
}

int CmdWaterRippleBrush(lvState *L)
{
    CheckArgCount(L, 1, 6, 0, 0);
    int wavelength = HasArg(L, 2) ? IntArg(L, 2) : 32, amplitude = HasArg(L, 3) ? IntArg(L, 3) : 1;
    int phase = HasArg(L, 4) ? IntArg(L, 4) : 0;
    // The centre is read as a fractional number and defaults to 0.5 on both axes, unlike the
    // whole-number arguments before it.
    double centreX = HasArg(L, 5) ? CheckFiniteArg(L, 5) : 0.5, centreY = HasArg(L, 6) ? CheckFiniteArg(L, 6) : 0.5;
    lvBrush *b;
    if (int code = FindChangingBrush(L, 1, BRUSH_MODIFY | BRUSH_NOVECTOR, &b)) return code;
    if (b->penBitmap)
        return WaterRippleImage(nullptr, nullptr, b->penBitmap, b->width, b->height, wavelength, amplitude, phase,
                                centreX, centreY);
    return WaterRippleImage(b->bitmap, b->mask, b->alpha, b->width, b->height, wavelength, amplitude, phase, centreX,
                            centreY);
}

// The distortions: up to `most` numbers, read up to the first one left out (Nil), and a
// smooth flag in the slot after the last number's; the distorted planes replace the old
// ones only when all of them were made.
static int DistortBrush(lvState *L, int kind, int least, int most)
{
    // The lower bound counts the brush id, the upper one the id and the smooth flag: with 3 to 10
    // numbers a call may have 4 to 12 arguments.
    CheckArgCount(L, 1 + least, 2 + most, 0, 0);
    int args = GetStackTop(L) - 1;
    int count = 0;
    // Sixteen slots are what the corner pairs of kind 4 fill further down; a new kind must keep
    // `most` within this size.
    double values[16] = {};
    // A gap ends the list: for (id, 60, Nil, 5) the count is 1 and the 5 is never used.
    while (count < most && count < args && HasArg(L, 2 + count)) {
        values[count] = CheckFiniteArg(L, 2 + count);
        count++;
    }
    // The argument count alone does not prove this, since a Nil may stand where a required number
    // belongs.
    if (count < least) return ERR_WRONGUSAGE;
    // The slot is fixed by `most`, not by how many numbers were given: with most = 4 the flag is
    // argument 6, and the unused numbers before it must be passed as Nil.
    int smooth = HasArg(L, 2 + most) ? IntArg(L, 2 + most) : 0;
    lvBrush *b;
    if (int code = FindChangingBrush(L, 1, BRUSH_MODIFY | BRUSH_NOVECTOR, &b)) return code;
    if (kind == 4) {
        // Each corner of the brush, then where it goes: the corners go round the brush
        // from the top-left (top-left, top-right, bottom-right, bottom-left).
        double w = b->width, h = b->height;
        // For a brush of 100 by 50 the second group reads 100, 0, values[2], values[3]: the
        // top-right corner and its target. The targets come from the script in that same corner
        // order.
        double pairs[16] = {0, 0, values[0], values[1], w, 0, values[2], values[3],
                            w, h, values[4], values[5], 0, h, values[6], values[7]};
        // The list is built in a second array because it spreads the eight inputs over sixteen
        // slots; writing in place would overwrite targets not yet read.
        std::memcpy(values, pairs, sizeof pairs);
        count = 16;
    }
    lvDistortResult out = {};
    // Until this succeeds the brush keeps its planes, so a failed distortion leaves it as it was.
    // Without pens there is no transparent pen, hence -1.
    if (int code = DistortImage(b->bitmap, b->mask, b->alpha, b->penBitmap, b->width, b->height, kind, values, count,
                                smooth, b->penBitmap ? b->transparentColour : -1, &out))
        return code;
    // The size comes from the result, not from the brush, because a distortion may change it.
    lvImageSetOut set = {out.rgb, out.mask, out.alpha, out.chunky, 0, 0, out.width, out.height};
    StoreTransformedPlanes(b, &set);
    return 0;
}

// Least and most are equal here, as each of the four corners needs both its coordinates.
int CmdPerspectiveDistortBrush(lvState *L) { return DistortBrush(L, 4, 8, 8); }
int CmdArcDistortBrush(lvState *L) { return DistortBrush(L, 9, 1, 4); }
// The only kind that needs no numbers: with just the brush id the count is 0.
int CmdPolarDistortBrush(lvState *L) { return DistortBrush(L, 10, 0, 6); }
int CmdBarrelDistortBrush(lvState *L) { return DistortBrush(L, 12, 3, 10); }

int CmdReplaceColors(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    CheckTableArg(L, 2);
    // Checked before the list is read, so an active brush is refused without any allocation; the
    // look-up itself waits until the list is complete.
    if (int code = CheckActiveBrush(GetObjectIdArg(L, 1))) return code;
    // The list ends at a Nil or -1 where an old colour is due.
    uint32_t *pairs = nullptr;
    // From here errors are kept in `code` and the loop is left with break, so that the list is
    // freed in one place at the end.
    int count = 0, capacity = 0, code = 0;
    // The table is read from index 0, old colours at even indexes and their new ones at odd
    // indexes.
    for (int i = 0;; i += 2) {
        GetTableItemRaw(L, 2, i);
        int oldType = GetValueType(L, -1);
        // Converted only when the type is a number, so a string that looks like one is refused
        // below.
        double oldValue = oldType == LV_TNUMBER ? ValueToNumber(L, -1) : 0;
        GetTableItemRaw(L, 2, i + 1);
        int newType = GetValueType(L, -1);
        double newValue = newType == LV_TNUMBER ? ValueToNumber(L, -1) : 0;
        // Drops the two values just read, which keeps the stack level however long the list is.
        SetStackTop(L, -3);
        // Has to come before the type check, or the closing Nil would count as a wrong type. Only
        // the old colour is tested: {0xFF0000, 0x00FF00, -1} yields one pair, and an odd entry
        // missing after an old colour is an error.
        if (oldType == LV_TNIL || (oldType == LV_TNUMBER && NumberToInt64(oldValue) == -1)) break;
        if (oldType != LV_TNUMBER || newType != LV_TNUMBER) {
            code = ERR_WRONGUSAGE;
            break;
        }
        if (count == capacity) {
            // Capacity counts pairs of two 32-bit values, hence 8 bytes each, and grows 8, 16, 32
            // and so on.
            capacity = capacity ? capacity * 2 : 8;
            auto *grown = (uint32_t *)AllocMemory((size_t)capacity * 8, 0);
            // The old list is still held by `pairs` here and is freed at the end of the function.
            if (!grown) {
                code = ERR_MEM;
                break;
            }
            if (pairs) std::memcpy(grown, pairs, (size_t)count * 8);
            FreeMemory(pairs);
            pairs = grown;
        }
        code = Wrapped32FromNumber(oldValue, &pairs[2 * count]);
        if (!code) code = Wrapped32FromNumber(newValue, &pairs[2 * count + 1]);
        if (code) break;
        // Counted only when both halves were converted, so a half-written pair is never passed on.
        count++;
    }
    lvBrush *b = nullptr;
    // Skipped after an error in the list, so the brush is changed either with the complete list or
    // not at all.
    if (!code) code = FindBrushById(L, GetObjectIdArg(L, 1), &b, BRUSH_MODIFY | BRUSH_NOVECTOR);
    if (!code) code = ReplaceBrushColours(b, pairs, count);
    FreeMemory(pairs);
    return code;
}

int CmdMixBrush(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    int level = ByteOrPercentArg(L, 3);
    lvBrush *b, *other;
    if (int code = FindChangingBrush(L, 1, BRUSH_MODIFY | BRUSH_NOVECTOR, &b)) return code;
    // No flags are passed for the second brush, which is only read; the restrictions above apply
    // to the target alone.
    if (int code = FindBrushById(L, GetObjectIdArg(L, 2), &other, 0)) return code;
    // Zeroed first, so a field that is not set below is null or 0.
    lvMixJob job = {};
    // Exactly one route is used on each side: a brush with pens passes these and a null bitmap.
    // The two sides are decided separately, so a palette brush can be mixed with a bitmap brush.
    job.targetRgb = b->penBitmap ? nullptr : b->bitmap;
    job.targetPens = b->penBitmap;
    job.targetPalette = b->palette;
    job.targetDepth = b->depth;
    job.ownPalette = 1;
    job.dither = GetPaletteLibraryState()->ditherMode;
    job.targetAlpha = b->alpha;
    job.sourceRgb = other->penBitmap ? nullptr : other->bitmap;
    job.sourceMask = other->mask;
    job.sourceAlpha = other->alpha;
    job.sourcePens = other->penBitmap;
    job.sourcePalette = other->palette;
    job.colourOrPen = (uint32_t)other->transparentColour;
    // Only the common area is mixed: 64 by 32 with 48 by 48 gives 48 by 32, and the rest of the
    // target lies outside the job.
    job.width = b->width < other->width ? b->width : other->width;
    job.height = b->height < other->height ? b->height : other->height;
    job.ratio = level;
    return MixImages(&job);
}

int CmdFloodFill(lvState *L)
{
    CheckArgCount(L, 5, 6, 0, 0);
    // Kept in 64 bits so that -1, meaning no border colour, stays distinct from every 32-bit
    // colour value.
    int64_t border = ColourOrNoneArg(L, 4);
    uint32_t fill = ColourArg(L, 5);
    int alphaChannel = 0, colourSource = 0;
    if (HasArg(L, 6)) {
        CheckTableArg(L, 6);
        GetFieldBool(L, 6, "alphachannel", &alphaChannel);
        GetFieldBool(L, 6, "colorsource", &colourSource);
    }
    lvBrush *b;
    if (int code = FindChangingBrush(L, 1, BRUSH_MODIFY | BRUSH_NOVECTOR, &b)) return code;
    // Special positions are resolved against the brush size with an extent of 1, a single pixel,
    // so this has to follow the look-up.
    int x = ResolveSpecialX(IntArg(L, 2), 1, b->width, 0), y = ResolveSpecialY(IntArg(L, 3), 1, b->height, 0);
    // Drops the top byte, so 0x80FF0000 becomes 0xFF0000. The -1 is left out because masking would
    // turn it into 0xFFFFFF, a real colour.
    if (!b->penBitmap && !alphaChannel && border != -1) border &= 0xFFFFFF;
    // The colorsource option counts only together with alphachannel; on its own it is ignored.
    return FloodFillBrush(b, x, y, border, fill, alphaChannel, colourSource && alphaChannel);
}

// ---- Brushes from other objects ------------------------------------------------------------

// lib_graphics.cpp - the commands of the "graphics" library: colour words,
// mixing, display colours, 2x2 matrices and boxes, image probes, the draw
// style and the draw-tag templates; the library's open and shut-down steps.
// Each command reads its arguments, calls the raster engine and pushes the
// results.
//
// Depends on: raster/lvdrawtags.h, raster/lvdrawstate.h, raster/lvgraphics.h,
// raster/lvgradient_args.h, raster/lvneighbours.h, runtime/cmdsupport.h.
// Limits: script thread only.
#include "raster/lvgraphics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/lvblit.h"
#include "raster/lvcollision.h"
#include "raster/lvdrawstate.h"
#include "raster/lvdrawtags.h"
#include "raster/lvgradient_args.h"
#include "raster/lvneighbours.h"
#include "raster/lvscale.h"
#include "runtime/cmdsupport.h"
#include "vm/cmdanswer.h"
#include "runtime/errors.h"
#include "runtime/lists.h"
#include "base/lverrors.h"
#include "raster/lvdrawhold.h"
#include "runtime/random.h"

// ---- Helpers ----------------------------------------------------------------

namespace {

// Goes through CheckFiniteArg before the conversion to 64 bits. Nothing is narrowed here, so each
// caller cuts the value down itself: RGB and ARGB keep the low 32 bits, SetLineWidth clamps.
int64_t IntArg(lvState *L, int index) { return NumberToInt64(CheckFiniteArg(L, index)); }

// The value stays unsigned on its way to the script, so a colour with its top bit set, such as
// 0xFF000000, comes out as 4278190080 and not as a negative number.
void PushColour(lvState *L, uint32_t colour) { PushNumber(L, colour); }

// A matrix table: keys "sx", "rx", "ry", "sy"; a missing key counts as 0.
lvMatrix2D MatrixArg(lvState *L, int index) {
    CheckTableArg(L, index);
    // Starts from all zeros and not from the identity, so an empty table gives a matrix that sends
    // every point to 0,0.
    lvMatrix2D m{0, 0, 0, 0};
    GetFieldNumber(L, index, "sx", &m.sx);
    GetFieldNumber(L, index, "rx", &m.rx);
    GetFieldNumber(L, index, "ry", &m.ry);
    GetFieldNumber(L, index, "sy", &m.sy);
    // Places come of it: NaN and the infinities transform nothing.
    for (double v : {m.sx, m.rx, m.ry, m.sy})
        if (!std::isfinite(v)) AnswerCommandError(L, ERR_WRONGUSAGE);
    return m;
}

}  // namespace

// ---- Engine -----------------------------------------------------------------

uint32_t MixColors(int ratio, uint32_t c2, uint32_t c1) {
    // The two colours stand in reverse order in this signature: ratio 0 yields c1, the last
    // argument, and a growing ratio moves towards c2.
    return LerpRgbChannels(c1, c2, ratio);
}

// Blends red, green and blue separately, with ratio counted in 256ths; the top byte of both inputs
// is dropped. At 256 the result is exactly c2, but at 255 a channel going from 0 to 255 gets 255 *
// 255 >> 8 = 254. A falling channel rounds the other way: from 255 to 0 the step is -65025 >> 8 =
// -255, which reaches 0.
uint32_t LerpRgbChannels(uint32_t c1, uint32_t c2, int ratio) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        int a = (c1 >> shift) & 0xFF, b = (c2 >> shift) & 0xFF;
        // The final mask keeps a channel from spilling into its neighbour when a caller passes a
        // ratio outside 0 to 256.
        out |= static_cast<uint32_t>((a + (((b - a) * ratio) >> 8)) & 0xFF) << shift;
    }
    return out;
}

// Clears the low bits that a 15 or 16 bit display buffer cannot hold: five bits stay per channel,
// six for green at depth 16. So 0x123456 becomes 0x103450 at 16 and 0x103050 at 15. Those two
// cases also drop the top byte, while any other depth returns the word untouched.
uint32_t GetRealColor(uint32_t colour) {
    int depth = GetBitmapBufferDepth();
    uint32_t r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    if (depth == 15) return (r & 0xF8) << 16 | (g & 0xF8) << 8 | (b & 0xF8);
    if (depth == 16) return (r & 0xF8) << 16 | (g & 0xFC) << 8 | (b & 0xF8);
    return colour;
}

// Each entry packs one colour in 12 bits, four per channel with red highest; RandomColorAt widens
// them. Some values occur more than once, 0x000 and 0xFFF among them, and are therefore drawn more
// often. The length 246 is repeated as a plain number in RandomColorAt, so the two must change
// together.
static const uint16_t RandomColorTable[246] = {
    0xCCC, 0x000, 0xFFF, 0x888, 0xA20, 0xD50, 0xEB0, 0x080, 0x6B0, 0x170, 0x5BC, 0x367, 0x07B, 0x048, 0xE88, 0xB55,
    0xE72, 0xC64, 0x820, 0xFB7, 0x90F, 0x60C, 0xB70, 0x950, 0xFA5, 0xD84, 0x9B9, 0x686, 0x4A7, 0x175, 0x333, 0xEEE,
    0x666, 0x000, 0x777, 0x240, 0x620, 0x510, 0x750, 0x540, 0x350, 0x030, 0x256, 0x133, 0x035, 0x024, 0x744, 0x522,
    0x731, 0x632, 0x410, 0x753, 0x407, 0x306, 0x530, 0x420, 0x752, 0x642, 0x454, 0x343, 0x253, 0x032, 0x111, 0x777,
    0xFF0, 0xEE0, 0xDD0, 0xCC0, 0xBB0, 0xAA0, 0x990, 0x880, 0x770, 0x660, 0x550, 0x440, 0x330, 0x220, 0x110, 0xF00,
    0xE00, 0xD00, 0xC00, 0xB00, 0xA00, 0x900, 0x800, 0x700, 0x600, 0x500, 0x400, 0x300, 0x200, 0x0F0, 0x0E0, 0x0D0,
    0x0C0, 0x0B0, 0x0A0, 0x090, 0x080, 0x070, 0x060, 0x050, 0x040, 0x030, 0x020, 0x010, 0x00F, 0x00E, 0x00D, 0x00C,
    0x00B, 0x00A, 0x009, 0x008, 0x007, 0x006, 0x005, 0x004, 0x003, 0x002, 0x0FF, 0x0EE, 0x0DD, 0x0CC, 0x0BB, 0x0AA,
    0x099, 0x088, 0x077, 0x066, 0x055, 0x044, 0x033, 0x022, 0x011, 0xF0F, 0xE0E, 0xD0D, 0xC0C, 0xB0B, 0xA0A, 0x909,
    0x808, 0x707, 0x606, 0x505, 0x404, 0x303, 0x202, 0x101, 0xFFF, 0xFFE, 0xFFD, 0xFFC, 0xFFB, 0xFFA, 0xFF9, 0xFF8,
    0xFF7, 0xFF6, 0xFF5, 0xFF4, 0xFF3, 0xFF2, 0xFF1, 0xFF0, 0xFFF, 0xEEE, 0xDDD, 0xCCC, 0xBBB, 0xAAA, 0x999, 0x888,
    0x777, 0x666, 0x555, 0x444, 0x333, 0x222, 0x111, 0xF77, 0xF87, 0xFA7, 0xFB7, 0xFC7, 0xFD7, 0xFF7, 0xEF7, 0xDF7,
    0xBF7, 0xAF7, 0x9F7, 0x8F7, 0x7F8, 0x7F9, 0x7FA, 0x7FC, 0x7FD, 0x7FE, 0x7EF, 0x7DF, 0x7CF, 0x7BF, 0x79F, 0x78F,
    0x77F, 0x97F, 0xA7F, 0xB7F, 0xC7F, 0xE7F, 0xF7F, 0xF00, 0xF20, 0xF50, 0xF70, 0xFA0, 0xFC0, 0xFE0, 0xDF0, 0xBF0,
    0x8F0, 0x6F0, 0x3F0, 0x1F0, 0x0F1, 0x0F4, 0x0F6, 0x0F9, 0x0FB, 0x0FD, 0x0EF, 0x0BF, 0x09F, 0x07F, 0x04F, 0x02F,
    0x00F, 0x30F, 0x50F, 0x80F, 0xA0F, 0xC0F,
};

// Maps r from 0 up to 1 evenly onto the table: 0.5 gives index 123, whose entry 0x0EE becomes
// 0x00EEEE.
uint32_t RandomColorAt(double r) {
    int i = static_cast<int>(r * 246);
    // The two clamps keep the index inside the table even for an r below 0 or for exactly 1, which
    // would give 246, one past the end.
    if (i < 0) i = 0;
    if (i > 245) i = 245;
    uint32_t c = RandomColorTable[i];
    // Multiplying a four-bit value by 17 repeats its digit, so 0 stays 0 and 0xF becomes 0xFF: the
    // entry 0xA20 turns into 0xAA2200.
    return ((c >> 8) & 0xF) * 17 << 16 | ((c >> 4) & 0xF) * 17 << 8 | (c & 0xF) * 17;
}

// Returns 1 and fills out with x, y, width and height of the common area, or returns 0 with out
// all zero. Callers may thus use out without looking at the result, as CmdIntersection does.
int IntersectBoxes(int x1, int y1, int w1, int h1, int x2, int y2, int w2, int h2, int out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    // In 64 bits: boxes reaching past the integer limit still meet where they overlap.
    const int64_t X1 = x1, Y1 = y1, X2 = x2, Y2 = y2;
    // Compares the last pixel of each box with the first pixel of the other, so boxes that merely
    // touch do not meet: one at x 0 with width 10 ends at 9 and misses one that starts at 10.
    if (!(Y1 + h1 - 1 >= Y2 && Y2 + h2 - 1 >= Y1 && X1 + w1 - 1 >= X2 && X2 + w2 - 1 >= X1)) return 0;
    // The common area runs from the larger of the starts to the smaller of the ends. Boxes
    // 0,0,10,10 and 5,6,10,10 give start 5,6 and end 10,10, so the answer is 5,6,5,4.
    int64_t lx = std::max(X1, X2), ly = std::max(Y1, Y2);
    int64_t hx = std::min(X1 + w1, X2 + w2), hy = std::min(Y1 + h1, Y2 + h2);
    // The start is always one of the coordinates passed in as int, so narrowing it back loses
    // nothing.
    out[0] = static_cast<int>(lx);
    out[1] = static_cast<int>(ly);
    out[2] = static_cast<int>(std::min<int64_t>(hx - lx, INT32_MAX));
    out[3] = static_cast<int>(std::min<int64_t>(hy - ly, INT32_MAX));
    return 1;
}

// Transforms the four corners and returns the upright box around them. When anchored, the box is
// laid at 0,0, transformed about the point w * ax, h * ay, and moved by x,y only at the end, so
// its position is not transformed. Otherwise the corners are taken where they lie and transformed
// about the origin, which moves the box as well.
void TransformBoxCorners(double x, double y, double w, double h, const lvMatrix2D *m, int anchored, double ax,
                         double ay, double out[4]) {
    double bx = anchored ? 0 : x, by = anchored ? 0 : y;
    double px = anchored ? w * ax : 0, py = anchored ? h * ay : 0;
    const double cx[4] = {bx, bx + w, bx + w, bx}, cy[4] = {by, by, by + h, by + h};
    // Starts the extremes far outside any usual coordinate, so the first corner replaces all four.
    double lx = 1e300, ly = 1e300, hx = -1e300, hy = -1e300;
    for (int k = 0; k < 4; k++) {
        double dx = cx[k] - px, dy = cy[k] - py;
        // The same row layout as in CmdTransformPoint: sx and ry make the new x, rx and sy the new
        // y. The two must stay alike, or a point and its box would turn differently.
        double X = px + m->sx * dx + m->ry * dy, Y = py + m->rx * dx + m->sy * dy;
        lx = std::min(lx, X);
        hx = std::max(hx, X);
        ly = std::min(ly, Y);
        hy = std::max(hy, Y);
    }
    out[0] = lx + (anchored ? x : 0);
    out[1] = ly + (anchored ? y : 0);
    // Both sizes count the end positions too, so the identity matrix turns a width of 10 into 11.
    // A quarter turn with rx 1 and ry -1 of a box 10 by 20, anchored at its top left corner, spans
    // -20 to 0 and 0 to 10 and gives 21 by 11.
    out[2] = hx - lx + 1;
    out[3] = hy - ly + 1;
}

// Runs the four steps in a fixed order: brushes, background pictures, anim frames, sprite frames.
// The first nonzero code skips the remaining steps and is returned; what earlier steps did is not
// taken back here.
int RealizePreloadedImages(lvState *L) {
    const lvImagingServices &im = NeighbourServices.imaging;
    const lvLayerServices &ls = NeighbourServices.layers;
    int rc = im.RealizeBrushImages(im.context, L);
    if (!rc) rc = im.RealizeBGPicImages(im.context, L);
    if (!rc) rc = ls.RealizeAnimFrames(ls.context, L);
    if (!rc) rc = ls.RealizeSpriteFrames(ls.context, L);
    return rc;
}

// ---- Commands ---------------------------------------------------------------

static int CmdRed(lvState *L) {
    CheckArgCount(L, 1, 1, 0, 0);
    // The cast to unsigned comes before the shift so that a set top bit does not smear downwards;
    // the mask then removes the transparency byte. For 0x80FF1020 the shift leaves 0x80FF and the
    // mask 255.
    PushNumber(L, ((uint32_t)CheckWrappedIntArg(L, 1) >> 16) & 255);
    return 1;
}

static int CmdGreen(lvState *L) {
    CheckArgCount(L, 1, 1, 0, 0);
    PushNumber(L, ((uint32_t)CheckWrappedIntArg(L, 1) >> 8) & 255);
    return 1;
}

static int CmdBlue(lvState *L) {
    CheckArgCount(L, 1, 1, 0, 0);
    PushNumber(L, (uint32_t)CheckWrappedIntArg(L, 1) & 255);
    return 1;
}

static int CmdRGB(lvState *L) {
    CheckArgCount(L, 3, 3, 0, 0);
    // Components are not masked (a green of 256 carries into red), but the result is a colour
    // word: its low 32 bits, unsigned, as every colour argument reads it back. Shifted without
    // sign so that huge components wrap instead of overflowing.
    uint64_t r = IntArg(L, 1), g = IntArg(L, 2), b = IntArg(L, 3);
    // RGB(255, 128, 0) gives 0xFF8000, while RGB(0, 256, 0) gives 0x010000, as the green has moved
    // into red. A negative component has all its high bits set and fills every channel above its
    // own.
    PushColour(L, static_cast<uint32_t>(r << 16 | g << 8 | b));
    return 1;
}

static int CmdARGB(lvState *L) {
    CheckArgCount(L, 2, 2, 0, 0);
    // The transparency byte is OR-ed into the colour, not put in its place; the result is a
    // colour word like RGB's.
    uint64_t a = IntArg(L, 1);
    // ARGB(128, 0xFF0000) gives 0x80FF0000. Bits already in the top byte stay: 0x0F there combined
    // with 0xF0 makes 0xFF. Anything of the first argument above its low eight bits is shifted out
    // of the 32-bit word.
    PushColour(L, static_cast<uint32_t>((uint32_t)CheckWrappedIntArg(L, 2) | a << 24));
    return 1;
}

// Returns two values in every case that reaches the probe: a found flag and a table of the image's
// properties. The table is pushed for a file that is no picture too, so a script can read its
// fields without a test.
static int CmdIsPicture(lvState *L) {
    CheckArgCount(L, 1, 2, 0, 0);
    int linked = 0;
    const char *file = GetLinkedFileArg(L, 1, 0, &linked);
    // An empty buffer means that no name was given; the probe then receives a null pointer in its
    // place.
    char loader[256] = "", adapter[256] = "";
    lvUserTag *tags = nullptr;
    if (GetStackTop(L) >= 2) {
        CheckTableArg(L, 2);
        GetFieldStringBuf(L, 2, "loader", loader, sizeof loader);
        GetFieldStringBuf(L, 2, "adapter", adapter, sizeof adapter);
        if (int rc = ReadUserTags(L, 2, "usertags", nullptr, &tags)) return rc;
    }
    // Gives every field a value beforehand, since the table below is filled from this record
    // whether or not the probe succeeds.
    lvImageProbe probe{0, IMGFMT_UNKNOWN, 0, 0, 0, 0, 0};
    const lvFileFormatServices &f = NeighbourServices.files;
    int found = f.ProbeImageFile(f.context, L, file, loader[0] ? loader : nullptr, adapter[0] ? adapter : nullptr,
                                 tags, &probe) != 0;
    // The tag list belongs to this command and is needed only during the probe, so it is released
    // here for both outcomes.
    FreeUserTags(tags, 1);
    // A probe that found nothing may still have written a format; the script must see
    // IMGFMT_UNKNOWN then.
    if (!found) probe.format = IMGFMT_UNKNOWN;
    PushNumber(L, found);
    PushNewTable(L);
    SetFieldInt(L, "format", probe.format);
    SetFieldInt(L, "width", probe.width);
    SetFieldInt(L, "height", probe.height);
    SetFieldInt(L, "depth", probe.depth);
    SetFieldInt(L, "alpha", probe.alpha);
    SetFieldInt(L, "vector", probe.imageType == 1);
    SetFieldInt(L, "transparency", probe.transparency);
    return 2;
}

static int CmdGetRealColor(lvState *L) {
    CheckArgCount(L, 1, 1, 0, 0);
    PushColour(L, GetRealColor((uint32_t)CheckWrappedIntArg(L, 1)));
    return 1;
}

static int CmdMixRGB(lvState *L) {
    CheckArgCount(L, 3, 3, 0, 0);
    uint32_t c1 = (uint32_t)CheckWrappedIntArg(L, 1), c2 = (uint32_t)CheckWrappedIntArg(L, 2);
    int64_t ratio = NumberToInt64(GetNumberOrPercentArg(L, 3, 255, 0, nullptr));
    // The cast turns a negative ratio into a huge number, so one comparison refuses both ends: -1
    // and 256 fail, 0 and 255 pass.
    if (static_cast<uint64_t>(ratio) > 255) return ERR_WRONGUSAGE;
    // MixColors takes the second colour first, hence the swapped order: ratio 0 returns the
    // script's first colour.
    PushColour(L, MixColors(static_cast<int>(ratio), c2, c1));
    return 1;
}

static int CmdGetRandomColor(lvState *L) {
    CheckArgCount(L, 0, 0, 0, 0);
    PushColour(L, RandomColorAt(NextRandomDouble()));
    return 1;
}

static int CmdSetDrawTagsDefault(lvState *L) {
    CheckArgCount(L, 1, 1, 0, 0);
    CheckTableArg(L, 1);
    // Parsing works on copies of both templates. An error returns before they are stored, so a bad
    // tag leaves the old defaults whole, and tags from earlier calls serve as the starting point.
    lvDrawTags tags = DrawingState.drawTagsTemplate;
    lvStyleTags style = DrawingState.styleTagsTemplate;
    if (int rc = ParseDrawTags(L, 1, 0, 0, 0, 0, 0, &tags, &style, DRAWTAGS_NOSIZE)) return rc;
    // Any style name is cleared before storing, so the template never carries one into later
    // draws.
    style.name[0] = 0;
    DrawingState.drawTagsTemplate = tags;
    DrawingState.styleTagsTemplate = style;
    return 0;
}

static int CmdIntersection(lvState *L) {
    CheckArgCount(L, 8, 8, 0, 0);
    int v[8];
    for (int i = 0; i < 8; i++) v[i] = CheckRangedIntArg(L, i + 1);
    int out[4];
    // The return value is not needed: boxes that do not meet leave four zeros, and the command
    // answers four numbers either way.
    IntersectBoxes(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], out);
    for (int o : out) PushNumber(L, o);
    return 4;
}

// A layer argument: a position, or the name of a layer of the current picture.
static int LayerArg(lvState *L, int index, int *position) {
    // The value's real type decides, so the string "3" is looked up as a layer name and is not
    // taken as position 3.
    int type = GetValueType(L, index);
    if (type == LV_TNUMBER) {
        *position = CheckRangedIntArg(L, index);
        return 0;
    }
    if (type != LV_TSTRING) return ERR_STRORNUM;
    lvLayerServices &ls = NeighbourServices.layers;
    *position = ls.FindLayerByName(ls.context, ValueToString(L, index));
    // A negative position from the lookup means that no layer has this name. Positions given as
    // numbers do not pass this test.
    return *position < 0 ? ERR_FINDLAYER : 0;
}

// A brush side from a numbered brush or a Nil-made one's handle.
static int BrushArgSide(lvState *L, int index, int x, int y, lvCollisionSide *side) {
    lvObjectId id = GetObjectIdArg(L, index);
    // A handle takes precedence; the number counts only when there is no handle.
    return id.handle ? BrushSideByHandle(L, id.handle, x, y, side) : BrushSide(L, id.number, x, y, side);
}

// The first argument selects the kind of test and with it the meaning of the others. Except for
// plain boxes, each case fills the sides a and b, and the shared call at the end compares them.
// The count check covers only the overall range of 3 to 9, as the kinds need different numbers of
// arguments.
static int CmdCollision(lvState *L) {
    CheckArgCount(L, 3, 9, 0, 0);
    int type = CheckRangedIntArg(L, 1);
    auto i = [&](int index) { return CheckRangedIntArg(L, index); };
    lvCollisionSide a{}, b{};
    lvLayerServices &ls = NeighbourServices.layers;
    switch (type) {
    // Two boxes need no pixel test, so the overlap result is the answer; the common area in out is
    // discarded.
    case COLLIDE_BOX: {
        int out[4];
        PushNumber(L, IntersectBoxes(i(2), i(3), i(4), i(5), i(6), i(7), i(8), i(9), out));
        return 1;
    }
    case COLLIDE_BRUSH:
        // Each brush takes three arguments, its identifier and a position, which is why the second
        // one starts at 5.
        if (int rc = BrushArgSide(L, 2, i(3), i(4), &a)) return rc;
        if (int rc = BrushArgSide(L, 5, i(6), i(7), &b)) return rc;
        break;
    case COLLIDE_BRUSH_VS_BOX:
        if (int rc = BrushArgSide(L, 2, i(3), i(4), &a)) return rc;
        b = BoxSide(i(5), i(6), i(7), i(8));
        break;
    case COLLIDE_LAYER:
    case COLLIDE_LAYER_VS_BOX: {
        lvBlitDisplay *display = RasterState.currentDisplay;
        // Layer lookups need a current display with layers switched on, so this is settled before
        // any name or position is read.
        if (!display || !display->layers) return LayersOffAnswer();
        int p1 = 0, p2 = 0;
        if (int rc = LayerArg(L, 2, &p1)) return rc;
        if (int rc = LayerSide(L, p1, &a)) return rc;
        if (type == COLLIDE_LAYER) {
            if (int rc = LayerArg(L, 3, &p2)) return rc;
            if (int rc = LayerSide(L, p2, &b)) return rc;
        } else {
            b = ScaledBoxSide(display, i(3), i(4), i(5), i(6));
        }
        break;
    }
    case COLLIDE_SPRITE:
    case COLLIDE_SPRITE_VS_BOX:
    case COLLIDE_SPRITE_VS_BRUSH:
        // The side begins as an empty box at 0,0 and the sprite service then fills it in; the
        // second sprite below is handled the same way.
        a = BoxSide(0, 0, 0, 0);
        if (int rc = ls.GetSpriteCollisionSide(ls.context, L, CheckRangedIntArg(L, 2), &a)) return rc;
        if (type == COLLIDE_SPRITE) {
            b = BoxSide(0, 0, 0, 0);
            if (int rc = ls.GetSpriteCollisionSide(ls.context, L, CheckRangedIntArg(L, 3), &b)) return rc;
        } else if (type == COLLIDE_SPRITE_VS_BOX) {
            b = BoxSide(i(3), i(4), i(5), i(6));
        } else if (int rc = BrushArgSide(L, 3, i(4), i(5), &b)) {
            return rc;
        }
        break;
    default: return ERR_WRONGUSAGE;
    }
    PushNumber(L, TestPixelCollision(&a, &b));
    return 1;
}

// Transforms about the origin, with no anchor and no rounding. With sx 0, rx 1, ry -1 and sy 0,
// the point 3,4 becomes -4,3.
static int CmdTransformPoint(lvState *L) {
    CheckArgCount(L, 3, 3, 0, 0);
    double x = CheckFiniteArg(L, 1), y = CheckFiniteArg(L, 2);
    lvMatrix2D m = MatrixArg(L, 3);
    PushNumber(L, m.sx * x + m.ry * y);
    PushNumber(L, m.rx * x + m.sy * y);
    return 2;
}

static int CmdTransformBox(lvState *L) {
    CheckArgCount(L, 5, 8, 0, 0);
    double x = CheckFiniteArg(L, 1), y = CheckFiniteArg(L, 2), w = CheckFiniteArg(L, 3), h = CheckFiniteArg(L, 4);
    lvMatrix2D m = MatrixArg(L, 5);
    // Anchoring is on unless the script passes 0, and the anchor defaults to 0,0, the top left
    // corner of the box.
    int anchored = static_cast<int>(NumberToInt64(GetOptionalFiniteArg(L, 6, 1)));
    double ax = GetOptionalFiniteArg(L, 7, 0), ay = GetOptionalFiniteArg(L, 8, 0);
    double out[4];
    TransformBoxCorners(x, y, w, h, &m, anchored, ax, ay, out);
    for (double o : out) PushNumber(L, o);
    return 4;
}

// Writes the same four keys that MatrixArg reads, so the table can be handed straight to
// TransformPoint or TransformBox.
static int CmdMatrix2D(lvState *L) {
    CheckArgCount(L, 3, 3, 0, 0);
    lvMatrix2D m;
    BuildRotationMatrix(CheckFiniteArg(L, 1), CheckFiniteArg(L, 2), CheckFiniteArg(L, 3), &m);
    PushNewTable(L);
    SetFieldNumber(L, "sx", m.sx);
    SetFieldNumber(L, "rx", m.rx);
    SetFieldNumber(L, "ry", m.ry);
    SetFieldNumber(L, "sy", m.sy);
    return 1;
}

// A line width as the style keeps it: one past the geometry limit covers every picture
// there can be, and held there it leaves a shape's canvas, widened by it, within an int.
// Below one the style takes one (ClampDrawStyle).
static int LineWidthOf(int64_t w) { return static_cast<int>(std::clamp<int64_t>(w, 0, LV_GEOMETRY_LIMIT)); }

static int CmdSetFillStyle(lvState *L) {
    CheckArgCount(L, 1, 6, 0, 0);
    // A reference to the shared draw style, so each assignment below takes effect at once and
    // serves later draws.
    lvDrawStyle &s = DrawingState.drawStyle;
    int style = CheckRangedIntArg(L, 1);
    s.fillStyle = style;
    switch (style) {
    // Outlines share the width with SetLineWidth. Leaving out the argument here sets it back to 1
    // and does not keep the earlier width.
    case FILLNONE: s.lineWidth = LineWidthOf(NumberToInt64(GetOptionalFiniteArg(L, 2, 1))); break;
    case FILLCOLOR: break;
    case FILLGRADIENT: {
        s.gradient.style = CheckRangedIntArg(L, 2);
        s.gradient.startColour = (uint32_t)CheckWrappedIntArg(L, 3);
        s.gradient.endColour = (uint32_t)CheckWrappedIntArg(L, 4);
        if (int rc = ParseGradientArgs(L, 5, &s.gradient)) return rc;
        break;
    }
    case FILLTEXTURE: {
        lvObjectId id = GetObjectIdArg(L, 2);
        // One 64-bit field holds either the brush number or the handle's address, so it must stay
        // wide enough for a pointer.
        s.textureBrush = id.handle ? static_cast<int64_t>(reinterpret_cast<intptr_t>(id.handle)) : id.number;
        s.textureX = static_cast<int>(NumberToInt64(GetOptionalFiniteArg(L, 3, 0)));
        s.textureY = static_cast<int>(NumberToInt64(GetOptionalFiniteArg(L, 4, 0)));
        break;
    }
    default: return ERR_WRONGUSAGE;
    }
    // The values are stored as given and brought into range here, so this must follow the last
    // assignment.
    ClampDrawStyle();
    return 0;
}

// Adds style bits to those already set; only a call with FORM_NORMAL clears them. Setting bit 2
// and then bit 4 leaves both, 6. Shadow and border details come from a table, which works for any
// mix of flags, or from single arguments, which work only when shadow or border is the sole flag.
static int CmdSetFormStyle(lvState *L) {
    CheckArgCount(L, 1, 4, 0, 0);
    lvDrawStyle &s = DrawingState.drawStyle;
    int flags = CheckWrappedIntArg(L, 1);
    int count = GetStackTop(L);
    // The normal flag wins over any other bits passed with it and removes all earlier ones. Shadow
    // and border colours and sizes stay stored, and further arguments are not read.
    if (flags & FORM_NORMAL) {
        s.formStyle = FORM_NORMAL;
        ClampDrawStyle();
        return 0;
    }
    if (count == 2 && GetValueType(L, 2) == LV_TTABLE) {
        if (flags & FORM_SHADOW) {
            GetFieldColour(L, 2, "shadowcolor", &s.shadowColour);
            GetFieldInt(L, 2, "shadowsize", &s.shadowSize);
            GetFieldInt(L, 2, "shadowdir", &s.shadowDirection);
        }
        if (flags & FORM_BORDER) {
            GetFieldColour(L, 2, "bordercolor", &s.borderColour);
            GetFieldInt(L, 2, "bordersize", &s.borderSize);
        }
    } else if (flags == FORM_SHADOW) {
        if (count >= 2) s.shadowColour = (uint32_t)CheckWrappedIntArg(L, 2);
        if (count >= 3) s.shadowSize = CheckRangedIntArg(L, 3);
        if (count >= 4) s.shadowDirection = CheckRangedIntArg(L, 4);
    } else if (flags == FORM_BORDER) {
        // A border has a colour and a size but no direction, so it takes one argument fewer than a
        // shadow.
        if (count >= 4) return ERR_TOOMANYARGS;
        if (count >= 2) s.borderColour = (uint32_t)CheckWrappedIntArg(L, 2);
        if (count >= 3) s.borderSize = CheckRangedIntArg(L, 3);
    } else if (count > 1) {
        // Reached by the other flags, and by shadow and border together without a table: single
        // arguments could not be told apart there.
        return ERR_TOOMANYARGS;
    }
    // Normal means no style at all, so its bit must go as soon as another flag is added.
    s.formStyle = (s.formStyle & ~FORM_NORMAL) | flags;
    ClampDrawStyle();
    return 0;
}

static int CmdSetLineWidth(lvState *L) {
    CheckArgCount(L, 1, 1, 0, 0);
    int64_t w = IntArg(L, 1);
    // Zero and negative widths are refused here, while SetFillStyle accepts them and lets
    // ClampDrawStyle raise them to one.
    if (w <= 0) return ERR_WRONGUSAGE;
    DrawingState.drawStyle.lineWidth = LineWidthOf(w);
    ClampDrawStyle();
    return 0;
}

// Pushes the style and, except for FILLCOLOR, a table with the settings that belong to it.
// Settings of the other styles remain stored but are not reported.
static int CmdGetFillStyle(lvState *L) {
    CheckArgCount(L, 0, 0, 0, 0);
    const lvDrawStyle &s = DrawingState.drawStyle;
    PushNumber(L, s.fillStyle);
    switch (s.fillStyle) {
    case FILLCOLOR: return 1;
    case FILLNONE:
        PushNewTable(L);
        SetFieldInt(L, "thickness", s.lineWidth);
        return 2;
    case FILLGRADIENT:
        PushNewTable(L);
        SetFieldInt(L, "type", s.gradient.style);
        PushGradientFields(L, "", &s.gradient);
        return 2;
    default:
        PushNewTable(L);
        // Pushed as a double because the field may hold a handle's address, which need not fit an
        // int.
        SetFieldNumber(L, "brush", static_cast<double>(s.textureBrush));
        SetFieldInt(L, "x", s.textureX);
        SetFieldInt(L, "y", s.textureY);
        return 2;
    }
}

static int CmdGetFormStyle(lvState *L) {
    CheckArgCount(L, 0, 0, 0, 0);
    const lvDrawStyle &s = DrawingState.drawStyle;
    PushNumber(L, s.formStyle);
    // Without shadow or border there are no details to report, so the script gets one value and no
    // table.
    if (!(s.formStyle & (FORM_SHADOW | FORM_BORDER))) return 1;
    PushNewTable(L);
    if (s.formStyle & FORM_SHADOW) {
        // Colours go out unsigned, so one with its top bit set does not turn negative; sizes and
        // directions are plain ints.
        SetFieldUInt(L, "shadowcolor", s.shadowColour);
        SetFieldInt(L, "shadowsize", s.shadowSize);
        SetFieldInt(L, "shadowdir", s.shadowDirection);
    }
    if (s.formStyle & FORM_BORDER) {
        SetFieldInt(L, "bordersize", s.borderSize);
        SetFieldUInt(L, "bordercolor", s.borderColour);
    }
    return 2;
}

static int CmdGetLineWidth(lvState *L) {
    CheckArgCount(L, 0, 0, 0, 0);
    PushNumber(L, DrawingState.drawStyle.lineWidth);
    return 1;
}

// Pairs each name a script calls with its function. The table carries no length: the pair of nulls
// marks its end, so new commands belong above it.
static const lvCommandEntry GraphicsCommands[] = {
    {"Red", CmdRed},
    {"Green", CmdGreen},
    {"Blue", CmdBlue},
    {"RGB", CmdRGB},
    {"ARGB", CmdARGB},
    {"IsPicture", CmdIsPicture},
    {"GetRealColor", CmdGetRealColor},
    {"MixRGB", CmdMixRGB},
    {"GetRandomColor", CmdGetRandomColor},
    {"SetDrawTagsDefault", CmdSetDrawTagsDefault},
    {"Intersection", CmdIntersection},
    {"TransformPoint", CmdTransformPoint},
    {"TransformBox", CmdTransformBox},
    {"Matrix2D", CmdMatrix2D},
    {"SetFillStyle", CmdSetFillStyle},
    {"SetFormStyle", CmdSetFormStyle},
    {"SetLineWidth", CmdSetLineWidth},
    {"GetFillStyle", CmdGetFillStyle},
    {"GetFormStyle", CmdGetFormStyle},
    {"GetLineWidth", CmdGetLineWidth},
    {"Collision", CmdCollision},
    {nullptr, nullptr},
};

const lvCommandEntry *GetGraphicsCommands() { return GraphicsCommands; }

// Scripts pass these numbers back to the commands, which compare them directly with the engine's
// own constants, as SetFillStyle does with the FILL values; both sides must agree. The font and
// form styles are single bits so that they can be combined. The shadow directions run clockwise
// from north in eight steps, so east is 2 and south 4.
static const lvConstantEntry GraphicsConstants[] = {
    {"BLACK", nullptr, 0}, {"MAROON", nullptr, 0x800000}, {"GREEN", nullptr, 0x008000},
    {"OLIVE", nullptr, 0x808000}, {"NAVY", nullptr, 0x000080}, {"PURPLE", nullptr, 0x800080},
    {"TEAL", nullptr, 0x008080}, {"GRAY", nullptr, 0x808080}, {"SILVER", nullptr, 0xC0C0C0},
    {"RED", nullptr, 0xFF0000}, {"LIME", nullptr, 0x00FF00}, {"YELLOW", nullptr, 0xFFFF00},
    {"BLUE", nullptr, 0x0000FF}, {"FUCHSIA", nullptr, 0xFF00FF}, {"AQUA", nullptr, 0x00FFFF},
    {"WHITE", nullptr, 0xFFFFFF},
    {"CENTER", nullptr, -100000}, {"LEFT", nullptr, -90000}, {"RIGHT", nullptr, -80000},
    {"TOP", nullptr, -70000}, {"BOTTOM", nullptr, -60000}, {"LEFTOUT", nullptr, -50000},
    {"RIGHTOUT", nullptr, -40000}, {"TOPOUT", nullptr, -30000}, {"BOTTOMOUT", nullptr, -20000},
    {"NOTRANSPARENCY", nullptr, 4294967295.0}, {"USELAYERPOSITION", nullptr, 100000}, {"KEEPASPRAT", nullptr, 100000},
    {"BRUSH_VS_BOX", nullptr, 46}, {"LAYER_VS_BOX", nullptr, 47}, {"SPRITE_VS_BOX", nullptr, 48},
    {"SPRITE_VS_BRUSH", nullptr, 58},
    {"IMAGETYPE_RASTER", nullptr, 0}, {"IMAGETYPE_VECTOR", nullptr, 1},
    {"FILLNONE", nullptr, 0}, {"FILLCOLOR", nullptr, 1}, {"FILLGRADIENT", nullptr, 2}, {"FILLTEXTURE", nullptr, 3},
    {"NORMAL", nullptr, 1}, {"BOLD", nullptr, 2}, {"ITALIC", nullptr, 4}, {"UNDERLINED", nullptr, 8},
    {"ANTIALIAS", nullptr, 16}, {"SHADOW", nullptr, 32}, {"BORDER", nullptr, 64}, {"EDGE", nullptr, 64},
    {"LINEAR", nullptr, 2}, {"RADIAL", nullptr, 3}, {"CONICAL", nullptr, 4},
    {"SHDWNORTH", nullptr, 0}, {"SHDWNORTHEAST", nullptr, 1}, {"SHDWEAST", nullptr, 2},
    {"SHDWSOUTHEAST", nullptr, 3}, {"SHDWSOUTH", nullptr, 4}, {"SHDWSOUTHWEST", nullptr, 5},
    {"SHDWWEST", nullptr, 6}, {"SHDWNORTHWEST", nullptr, 7},
    {"NOCOLOR", nullptr, 4294967295.0}, {"NATIVE", nullptr, -110000}, {"JUSTIFIED", nullptr, -110001},
    {"IMGFMT_BMP", nullptr, 0}, {"IMGFMT_PNG", nullptr, 1}, {"IMGFMT_JPEG", nullptr, 2}, {"IMGFMT_GIF", nullptr, 3},
    {"IMGFMT_ILBM", nullptr, 4}, {"IMGFMT_TIFF", nullptr, 5}, {"IMGFMT_NATIVE", nullptr, 6},
    {"IMGFMT_PLUGIN", nullptr, 7}, {"IMGFMT_UNKNOWN", nullptr, 8},
    {nullptr, nullptr, 0},
};

// OpenGraphicsLibrary registers only the commands; the constants are available through this call.
// The table is static, so the pointer stays valid while the program runs.
const lvConstantEntry *GetGraphicsConstants() { return GraphicsConstants; }

// Registers the commands, sets up the drawing state and then creates the bitmap target display.
// The first nonzero code ends the sequence and is returned, so the display is never created on a
// drawing state that failed to start.
int OpenGraphicsLibrary(lvState *L) {
    if (int rc = RegisterCommandTable(L, GraphicsCommands, "graphics")) return rc;
    if (int rc = InitDrawingState()) return rc;
    return CreateBitmapTargetDisplay();
}

// Neither argument is used, since the drawing resources are shared and not tied to one script
// state.
void CloseGraphicsLibrary(lvState *, int) { ReleaseDrawingResources(); }

// effects_colour.cpp - effects that change pixel colours in place: gray, black
// and white, invert, solarize, gamma, contrast, modulate, normalize, sepia,
// charcoal and oil paint, with the HSB and HSL conversions they use.
//
// Intensity is 0.299 R + 0.587 G + 0.114 B. It is formed from the integer sum
// 299 R + 587 G + 114 B, so that a gray pixel keeps its level exactly (binary
// fractions of the three weights would put many grays a hair below their own
// value and truncate them one level darker).
#include "images/lveffects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/lverrors.h"
#include "platform/lvplatform.h"

namespace {

// The sum runs from 0 to 255,000, well inside an int, and the top byte of the word plays no part.
// For a gray of level v it is exactly 1000 v, so both divisions below give v back.
inline int IntensitySum(uint32_t argb) {
    return 299 * int((argb >> 16) & 0xFF) + 587 * int((argb >> 8) & 0xFF) + 114 * int(argb & 0xFF);
}
inline long double Intensity(uint32_t argb) { return IntensitySum(argb) / 1000.0L; }
inline int IntensityLevel(uint32_t argb) { return IntensitySum(argb) / 1000; }

// Truncates rather than rounds, so 254.9 becomes 254. The test is written as !(v > 0) so that NaN
// also ends as 0 instead of reaching the cast.
inline int Clamp255(long double v) {
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<int>(v);
}

// The pixels of one effect: the caller's lock or one taken here.
struct PixelRun {
    // Declared first because lock may point into it. It holds the bitmap for as long as the run
    // lives, so several kernels can work one after another under a single lock; with a caller's
    // lock it is given no bitmap.
    lvScopedLock own;
    const lvBitMapLock *lock = nullptr;
    int width = 0, height = 0;
    PixelRun(lvBitMapHandle *bitmap, lvBitMapLock *given, int w, int h) : own(given ? nullptr : bitmap, 0) {
        lock = given ? given : (own ? &own.lock : nullptr);
        width = w;
        height = h;
        if (lock) {
            // The caller's size is only an upper bound. It is cut to the locked size so that no
            // row or column outside the bitmap is touched; a locked size of 0 or less leaves the
            // caller's figure as it is.
            if (lock->width > 0) width = std::min(width, lock->width);
            if (lock->height > 0) height = std::min(height, lock->height);
        }
    }
    // Kept apart from Works because the effects answer them differently: no lock is ERR_LOCKBMAP,
    // while a locked bitmap without four-byte pixels, or with an empty area, returns 0 and is left
    // as it was.
    bool Locked() const { return lock != nullptr; }
    bool Works() const { return lock && lock->bytesPerPixel == 4 && width > 0 && height > 0; }
    // rowLength counts pixels, not bytes, since it is added after the cast to 32-bit words. Call
    // it only once Works() has held.
    uint32_t *Row(int y) const {
        return reinterpret_cast<uint32_t *>(lock->pixels) + static_cast<size_t>(y) * lock->rowLength;
    }
    // fn(ARGB) gives the new 0xRRGGBB.
    template <class F> void Map(F fn) const {
        // The kernels see and return ARGB order whatever the bitmap's format, and the conversion
        // happens here on both sides. The mask drops whatever fn leaves in the top byte, so an
        // ARGB32 bitmap ends with a zero alpha byte even where the colour did not change.
        int format = lock->format;
        for (int y = 0; y < height; y++) {
            uint32_t *row = Row(y);
            for (int x = 0; x < width; x++) {
                uint32_t c = format == PIXFMT_ARGB32 ? row[x] : Pixel32ToArgb(format, row[x]);
                uint32_t out = fn(c) & 0x00FFFFFFu;
                row[x] = format == PIXFMT_ARGB32 ? out : ArgbToPixel32(format, out);
            }
        }
    }
};

inline uint32_t Rgb(int r, int g, int b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }

// With monochrome set, level 128 still goes to black and 129 is the first that goes to white.
void GrayKernel(const PixelRun &run, int monochrome) {
    run.Map([monochrome](uint32_t c) {
        int v = IntensityLevel(c);
        if (monochrome) v = v <= 128 ? 0 : 255;
        return Rgb(v, v, v);
    });
}

// Flipping the whole word inverts each colour byte in any channel order, so no conversion is
// needed. The fourth byte is flipped too, unlike in Map, which matters to whoever reads it
// afterwards.
void InvertKernel(const PixelRun &run) {
    for (int y = 0; y < run.height; y++) {
        uint32_t *row = run.Row(y);
        for (int x = 0; x < run.width; x++) row[x] = ~row[x];
    }
}

void ContrastKernel(const PixelRun &run, int sharpen, int count) {
    double sign = sharpen ? 1.0 : -1.0;
    // Each pass is the same map of every pixel on its own: once a pass changes
    // nothing, the remaining ones would not either, and a large count ends there.
    for (int n = 0; n < count; n++) {
        // Collects the differing bits of every pixel in the pass. They are compared as stored
        // words, so clearing an alpha byte in the first pass also counts as a change and earns one
        // more pass.
        uint32_t changed = 0;
        int format = run.lock->format;
        for (int y = 0; y < run.height; y++) {
            uint32_t *row = run.Row(y);
            for (int x = 0; x < run.width; x++) {
                uint32_t before = row[x];
                uint32_t c = format == PIXFMT_ARGB32 ? before : Pixel32ToArgb(format, before);
                double h, s, b;
                RgbToHsb((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, &h, &s, &b);
                // Moves the brightness halfway towards a sine curve that keeps 0, 0.5 and 1 in
                // place, or the same distance away from it when not sharpening. For b = 0.25 the
                // curve gives about 0.146, so sharpening yields about 0.198 and softening about
                // 0.302.
                b += (0.5 * (std::sin(M_PI * (b - 0.5)) + 1) - b) * 0.5 * sign;
                b = b < 0 ? 0 : (b > 1 ? 1 : b);
                int r, g, bl;
                HsbToRgb(h, s, b, &r, &g, &bl);
                uint32_t out = Rgb(r, g, bl);
                row[x] = format == PIXFMT_ARGB32 ? out : ArgbToPixel32(format, out);
                changed |= row[x] ^ before;
            }
        }
        if (!changed) break;
    }
}

// Stretches the levels between two cut points to the full range. The cut points come from
// intensity, but the one table is applied to red, green and blue alike. blackCount is a number of
// pixels counted from the dark end, and so is whiteCount, not from the bright end.
void NormalizeKernel(const PixelRun &run, int blackCount, int whiteCount) {
    int64_t histogram[256] = {};
    int format = run.lock->format;
    for (int y = 0; y < run.height; y++) {
        const uint32_t *row = run.Row(y);
        for (int x = 0; x < run.width; x++)
            histogram[IntensityLevel(format == PIXFMT_ARGB32 ? row[x] : Pixel32ToArgb(format, row[x]))]++;
    }
    int64_t total = int64_t(run.width) * run.height;
    // These starting values stand when a scan never passes its count, for example when blackCount
    // is at least the number of pixels.
    int black = 255, white = 0;
    int64_t sum = 0;
    for (int k = 0; k < 256; k++) {
        sum += histogram[k];
        if (sum > blackCount) {
            black = k;
            break;
        }
    }
    sum = 0;
    for (int k = 255; k >= 0; k--) {
        sum += histogram[k];
        // Walking down from 255, this finds the level where the pixels seen first exceed those
        // that whiteCount leaves over. With 10,000 pixels and a whiteCount of 9,900, the scan
        // stops at the 101st brightest pixel.
        if (sum > total - whiteCount) {
            white = k;
            break;
        }
    }
    // One level for both cuts, as in a picture of a single colour, would divide by zero in the
    // table below, so the picture stays as it is. With black above white the division is not
    // reached: each entry is then 0 below black and 255 from there on.
    if (black == white) return;
    uint8_t table[256];
    for (int v = 0; v < 256; v++)
        table[v] = v < black ? 0 : (v > white ? 255 : static_cast<uint8_t>((v - black) * 255 / (white - black)));
    run.Map([&table](uint32_t c) { return Rgb(table[(c >> 16) & 0xFF], table[(c >> 8) & 0xFF], table[c & 0xFF]); });
}

void NormalizeDefault(const PixelRun &run) {
    double n = double(run.width) * run.height;
    // The darkest 2 percent may be clipped to black and the brightest 1 percent to white, since
    // the second count is measured from the dark end.
    NormalizeKernel(run, static_cast<int>(n * 0.02), static_cast<int>(n * 0.99));
}

// Error diffusion to black (pen 0) and white (pen 1) by intensity.
int DefaultTwoColourQuantiser(const uint32_t *argb, int width, int height, uint8_t *pens) {
    // Two rows of width + 2 cells, each with a spare cell at both ends, so that the writes to x -
    // 1 and x + 1 need no edge test. The cells are read and added to before anything is stored in
    // them, so they have to start at zero.
    int *errors = static_cast<int *>(AllocMemory(sizeof(int) * 2 * (static_cast<size_t>(width) + 2), 1));
    if (!errors) return ERR_MEM;
    int *cur = errors + 1, *next = errors + width + 3;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // The errors are stored in sixteenths and divided only when used. The shares 7, 3, 5
            // and 1 add up to 16, so the whole error is handed on. A pixel of level 100 becomes
            // black and passes 700 to its right neighbour; there 700 / 16 adds 43, and a second
            // 100 becomes 143, hence white.
            int v = IntensityLevel(argb[static_cast<size_t>(y) * width + x]) + cur[x] / 16;
            int pen = v > 127 ? 1 : 0;
            pens[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(pen);
            int e = v - (pen ? 255 : 0);
            cur[x + 1] += e * 7;
            next[x - 1] += e * 3;
            next[x] += e * 5;
            next[x + 1] += e;
        }
        std::swap(cur, next);
        // After the swap, next is the row just used up. It must be cleared, spare cells included,
        // or its old errors would be added again to the row after the coming one.
        std::memset(next - 1, 0, sizeof(int) * (static_cast<size_t>(width) + 2));
    }
    FreeMemory(errors);
    return 0;
}

// Never null, because the setter below puts the default in place of a null pointer;
// MonochromeImage can therefore call it without a test.
lvTwoColourQuantiser TwoColourQuantiser = DefaultTwoColourQuantiser;

}  // namespace

// A replacement gets tightly packed ARGB words and fills one pen per pixel, where any value but 0
// is painted white. A result other than 0 is handed on by MonochromeImage, which then leaves the
// bitmap unwritten.
void SetTwoColourQuantiser(lvTwoColourQuantiser quantiser) {
    TwoColourQuantiser = quantiser ? quantiser : DefaultTwoColourQuantiser;
}

// ---- Colour spaces ----------------------------------------------------------

void RgbToHsb(int r, int g, int b, double *hue, double *saturation, double *brightness) {
    // Hue is measured in turns from 0 up to 1, not in degrees. Grays get hue 0 and saturation 0,
    // and black gets 0 for all three.
    int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    *hue = *saturation = *brightness = 0;
    // Black leaves here because the saturation divides by mx; the test for equal channels below
    // does the same for the hue's division by d.
    if (mx == 0) return;
    *brightness = mx / 255.0;
    *saturation = double(mx - mn) / mx;
    if (mx == mn) return;
    double d = mx - mn, h;
    if (r == mx) h = (g - b) / d;
    else if (g == mx) h = 2 + (b - r) / d;
    else h = 4 + (r - g) / d;
    h /= 6;
    // Reds that lean to blue come out negative and are wrapped by a turn: (255, 0, 128) gives -128
    // / 255 / 6, about -0.084, which becomes 0.916.
    if (h < 0) h += 1;
    *hue = h;
}

void HsbToRgb(double h, double s, double v, int *r, int *g, int *b) {
    // A gray has no use for the hue, so all three channels take the same brightness directly.
    if (s == 0) {
        *r = *g = *b = Clamp255(v * 255);
        return;
    }
    // The whole turns are dropped, then the remainder is split into a sector i and the position f
    // within it. Hue 0.5 at full saturation and brightness gives h6 = 3 and f = 0, so p = 0 and q
    // = V = 255, which case 3 turns into (0, 255, 255).
    double h6 = (h - std::floor(h)) * 6;
    int i = static_cast<int>(std::floor(h6));
    double f = h6 - i;
    double p = v * (1 - s) * 255, q = v * (1 - s * f) * 255, t = v * (1 - s * (1 - f)) * 255, V = v * 255;
    double c[3];
    switch (i) {
    case 0: c[0] = V, c[1] = t, c[2] = p; break;
    case 1: c[0] = q, c[1] = V, c[2] = p; break;
    case 2: c[0] = p, c[1] = V, c[2] = t; break;
    case 3: c[0] = p, c[1] = q, c[2] = V; break;
    case 4: c[0] = t, c[1] = p, c[2] = V; break;
    default: c[0] = V, c[1] = p, c[2] = q; break;
    }
    *r = Clamp255(c[0]);
    *g = Clamp255(c[1]);
    *b = Clamp255(c[2]);
}

void RgbToHsl(int r8, int g8, int b8, double *hue, double *saturation, double *lightness) {
    const double k = 0.00392156862745098;
    double r = r8 * k, g = g8 * k, b = b8 * k;
    // The largest value is a copy of one of the three, so the exact comparisons with mx below are
    // sound although these are doubles.
    double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    double l = (mx + mn) / 2;
    *lightness = l;
    *hue = *saturation = 0;
    if (mx == mn) return;
    double d = mx - mn;
    *saturation = l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    // The d / 2 terms cancel when two of these are subtracted, so with red largest the hue is (g -
    // b) / (6 d), the same sixth of a turn that RgbToHsb finds. The results are then moved by a
    // third or two thirds for green and blue.
    double dr = d / 2 + (mx - r) / 6, dg = d / 2 + (mx - g) / 6, db = d / 2 + (mx - b) / 6;
    double h;
    if (r == mx) h = (db - dg) / d;
    else if (g == mx) h = (dr - db) / d + 1.0 / 3;
    else h = (dg - dr) / d + 2.0 / 3;
    if (h < 0) h += 1;
    if (h > 1) h -= 1;
    *hue = h;
}

namespace {
// One channel along the hue circle: it climbs from m1 to m2 in the first sixth, stays at m2 up to
// one half, falls back by two thirds and rests at m1. One wrap each way is enough only while the
// caller's hue lies in [0, 1], since x is at most a third of a turn outside it.
double HueToRgb(double m1, double m2, double x) {
    if (x < 0) x += 1;
    if (x > 1) x -= 1;
    if (6 * x < 1) return m1 + (m2 - m1) * 6 * x;
    if (2 * x < 1) return m2;
    if (3 * x < 2) return m1 + (m2 - m1) * 6 * (2.0 / 3 - x);
    return m1;
}
}  // namespace

void HslToRgb(double h, double s, double l, int *r, int *g, int *b) {
    if (s == 0) {
        *r = *g = *b = Clamp255(l * 255);
        return;
    }
    // m1 and m2 are the low and high channel values, placed evenly around the lightness. Pure red
    // (h = 0, s = 1, l = 0.5) gives m2 = 1 and m1 = 0; red is read a third of a turn ahead and
    // lands on the plateau at m2, while green starts at m1.
    double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
    double m1 = 2 * l - m2;
    *r = Clamp255(HueToRgb(m1, m2, h + 1.0 / 3) * 255);
    *g = Clamp255(HueToRgb(m1, m2, h) * 255);
    *b = Clamp255(HueToRgb(m1, m2, h - 1.0 / 3) * 255);
}

// ---- Effects ----------------------------------------------------------------

int GrayImage(lvBitMapHandle *bitmap, int width, int height, lvBitMapLock *lock) {
    // With a caller's lock the bitmap is not locked again here, which lets this run as one step of
    // a longer effect that already holds it.
    PixelRun run(bitmap, lock, width, height);
    if (!run.Locked()) return ERR_LOCKBMAP;
    if (run.Works()) GrayKernel(run, 0);
    return 0;
}

int MonochromeImage(lvBitMapHandle *bitmap, int width, int height, int dither) {
    PixelRun run(bitmap, nullptr, width, height);
    if (!run.Locked()) return ERR_LOCKBMAP;
    if (!run.Works()) return 0;
    if (!dither) {
        GrayKernel(run, 1);
        return 0;
    }
    // The quantiser needs the whole picture at once, as packed ARGB rows without the bitmap's
    // padding, so it works on a copy. The bitmap is written only after it has succeeded.
    size_t n = static_cast<size_t>(run.width) * run.height;
    uint8_t *pens = static_cast<uint8_t *>(AllocMemory(n, 1));
    uint32_t *argb = pens ? static_cast<uint32_t *>(AllocMemory(n * 4, 0)) : nullptr;
    // Stays ERR_MEM if either allocation failed, so that every outcome from here on leaves through
    // the same two frees at the end.
    int rc = ERR_MEM;
    if (argb) {
        int format = run.lock->format;
        for (int y = 0; y < run.height; y++)
            for (int x = 0; x < run.width; x++) {
                uint32_t p = run.Row(y)[x];
                argb[static_cast<size_t>(y) * run.width + x] = format == PIXFMT_ARGB32 ? p : Pixel32ToArgb(format, p);
            }
        rc = TwoColourQuantiser(argb, run.width, run.height, pens);
        if (!rc) {
            // White in the bitmap's own order.
            uint32_t white = (format == PIXFMT_BGRA32 || format == PIXFMT_RGBA32) ? 0xFFFFFF00u : 0x00FFFFFFu;
            for (int y = 0; y < run.height; y++)
                for (int x = 0; x < run.width; x++)
                    run.Row(y)[x] = pens[static_cast<size_t>(y) * run.width + x] ? white : 0;
        }
    }
    FreeMemory(argb);
    FreeMemory(pens);
    return rc;
}

int InvertImage(lvBitMapHandle *bitmap, int width, int height, lvBitMapLock *lock) {
    PixelRun run(bitmap, lock, width, height);
    if (!run.Locked()) return ERR_LOCKBMAP;
    if (run.Works()) InvertKernel(run);
    return 0;
}

void InvertBytes(uint8_t *plane, int rows, int rowBytes) {
    if (!plane || rows <= 0 || rowBytes <= 0) return;
    // The rows are treated as one run of bytes, so rowBytes must be the full distance between
    // rows, and any padding within it is inverted as well.
    size_t n = static_cast<size_t>(rows) * rowBytes;
    for (size_t i = 0; i < n; i++) plane[i] = static_cast<uint8_t>(~plane[i]);
}

int SolarizeImage(lvBitMapHandle *bitmap, int width, int height, int threshold) {
    PixelRun run(bitmap, nullptr, width, height);
    if (!run.Locked()) return ERR_LOCKBMAP;
    if (!run.Works()) return 0;
    // Levels above t are mirrored and a level equal to t stays: with t = 128, 200 becomes 55 and
    // 128 remains. A threshold of 255 therefore changes no colour.
    int t = std::clamp(threshold, 0, 255);
    run.Map([t](uint32_t c) {
        int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        if (r > t) r = 255 - r;
        if (g > t) g = 255 - g;
        if (b > t) b = 255 - b;
        return Rgb(r, g, b);
    });
    return 0;
}

void BuildGammaTable(double gamma, uint8_t table[256]) {
    // Catches zero, negative numbers and NaN before 1 / gamma is formed; the channel then goes
    // wholly to 0.
    if (!(gamma > 0)) {
        std::memset(table, 0, 256);
        return;
    }
    for (int i = 0; i < 256; i++) {
        // Adding 0.5 before the floor rounds to the nearest level. With gamma 2, level 64 gives
        // 255 times the root of 64 / 255, about 127.75, and is stored as 128; 0 and 255 keep their
        // values for any gamma.
        double v = std::floor(255 * std::pow(i / 255.0, 1 / gamma) + 0.5);
        table[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

int GammaImage(lvBitMapHandle *bitmap, int width, int height, double red, double green, double blue) {
    double g[3] = {red, green, blue};
    for (double &v : g)
        if (!(v >= 0)) v = 0;  // negative or NaN
    // Returns before any lock is taken, so a call that changes nothing succeeds without touching
    // the bitmap, its alpha byte included.
    if (g[0] == 1 && g[1] == 1 && g[2] == 1) return 0;
    uint8_t tables[3][256];
    // A null entry means that the channel is left alone. Equal gammas share one table: with red
    // and green at 2 and blue at 1, one table is built, the first two entries point to it and the
    // third stays null.
    const uint8_t *use[3] = {};
    for (int c = 0; c < 3; c++) {
        if (g[c] == 1) continue;
        for (int e = 0; e < c && !use[c]; e++)
            if (use[e] && g[e] == g[c]) use[c] = use[e];
        if (!use[c]) {
            BuildGammaTable(g[c], tables[c]);
            use[c] = tables[c];
        }
    }
    PixelRun run(bitmap, nullptr, width, height);
    if (!run.Locked()) return ERR_LOCKBMAP;
    if (!run.Works()) return 0;
    run.Map([&use](uint32_t c) {
        int r = (c >> 16) & 0xFF, gr = (c >> 8) & 0xFF, b = c & 0xFF;
        if (use[0]) r = use[0][r];
        if (use[1]) gr = use[1][gr];
        if (use[2]) b = use[2][b];
        return Rgb(r, gr, b);
    });
    return 0;
}

int ContrastImage(lvBitMapHandle *bitmap, int width, int height, int sharpen, int count, lvBitMapLock *lock) {
    PixelRun run(bitmap, lock, width, height);
    if (!run.Locked()) return ERR_LOCKBMAP;
    if (run.Works()) ContrastKernel(run, sharpen, count);
    return 0;
}

int ModulateImage(lvBitMapHandle *bitmap, int width, int height, double brightness, double saturation, double hue) {
    if (brightness == 1 && saturation == 1 && hue == 1) return 0;
    double f[3] = {brightness, saturation, hue};
    int pc[3];
    for (int i = 0; i < 3; i++) {
        // Factors beyond 100 add nothing a picture can show and would only
        // lengthen the hue's turn-by-turn reduction.
        double v = f[i] >= 0 ? std::min(f[i], 100.0) : 0;
        // Whole percents, with any fraction cut off: 1.505 becomes 150. Negative factors and NaN
        // have already become 0.
        pc[i] = static_cast<int>(v * 100);
    }
    PixelRun run(bitmap, nullptr, width, height);
    if (!run.Locked()) return ERR_LOCKBMAP;
    if (!run.Works()) return 0;
    run.Map([&pc](uint32_t c) {
        double h, s, l;
        RgbToHsl((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, &h, &s, &l);
        // A hue factor of 1 is no turn, 2 is half a turn forward and 0 half a turn back. The loops
        // bring the sum back into [0, 1], which HueToRgb relies on; at the cap of 100 the shift is
        // 49.5 turns.
        h += 0.5 * (pc[2] * 0.01 - 1);
        while (h < 0) h += 1;
        while (h > 1) h -= 1;
        s *= pc[1] * 0.01;
        l *= pc[0] * 0.01;
        int r, g, b;
        HslToRgb(h, s, l, &r, &g, &b);
        return Rgb(r, g, b);
    });
    return 0;
}

int NormalizeImage(lvBitMapHandle *bitmap, int width, int height, int blackCount, int whiteCount,
                   lvBitMapLock *lock) {
    PixelRun run(bitmap, lock, width, height);
    if (!run.Locked()) return ERR_LOCKBMAP;
    if (run.Works()) NormalizeKernel(run, blackCount, whiteCount);
    return 0;
}

int SepiaToneImage(lvBitMapHandle *bitmap, int width, int height, int threshold) {
    PixelRun run(bitmap, nullptr, width, height);
    if (!run.Locked()) return ERR_LOCKBMAP;
    if (!run.Works()) return 0;
    // For t = 210, an intensity of 100 gives red 255 + 100 - 210 = 145, green 255 + 100 - 245 =
    // 110 and blue 100 - 35 = 65. Green and blue are then kept from falling below t / 7, here 30,
    // so that the darkest pixels are tinted too.
    long double t = std::clamp(threshold, 0, 255);
    int floorValue = Clamp255(t / 7);
    run.Map([t, floorValue](uint32_t c) {
        long double i = Intensity(c);
        int r = i > t ? 255 : Clamp255(255 + i - t);
        int g = i > 7 * t / 6 ? 255 : Clamp255(255 + i - 7 * t / 6);
        int b = i < t / 6 ? 0 : Clamp255(i - t / 6);
        if (g < t / 7) g = floorValue;
        if (b < t / 7) b = floorValue;
        return Rgb(r, g, b);
    });
    // Both steps run under the lock already held and on the toned colours, so the histogram is
    // that of the sepia picture and not of the original one.
    NormalizeDefault(run);
    ContrastKernel(run, 1, 1);
    return 0;
}

int CharcoalImage(lvBitMapHandle *bitmap, lvBitMapHandle *alpha, int width, int height, double radius, double sigma) {
    if (!(radius >= 0)) radius = 0;
    PixelRun run(bitmap, nullptr, width, height);
    if (!run.Locked()) return ERR_LOCKBMAP;
    // The run took the lock itself, as it was given none. The convolutions below receive this lock
    // so that they work on the bitmap as it is held here.
    lvBitMapLock *lock = &run.own.lock;
    // The gray pass comes before the convolutions that may find no memory: a
    // copy of the picture (and its plane) puts it back then, so that a failed
    // charcoal leaves nothing half done.
    uint8_t *pp = nullptr;
    int prow = 0;
    uintptr_t pt = alpha ? GetPlanePixels(alpha, &pp, &prow, 1) : 0;
    if (alpha && !pt) return ERR_LOCKBMAP;
    int pw = alpha ? std::min(width, alpha->width) : 0, ph = alpha ? std::min(height, alpha->height) : 0;
    // One buffer takes both copies, packed without row padding: first the colour rows, then the
    // plane from colourBytes on. A 100 x 50 picture with a plane of the same size takes 20,000 +
    // 5,000 bytes. Either part may be 0, and with both at 0 nothing is allocated.
    size_t colourBytes = run.Works() ? static_cast<size_t>(run.width) * run.height * 4 : 0;
    size_t planeBytes = pt && pw > 0 && ph > 0 ? static_cast<size_t>(pw) * ph : 0;
    uint8_t *saved = colourBytes + planeBytes ? static_cast<uint8_t *>(AllocMemory(colourBytes + planeBytes, 0)) : nullptr;
    if (colourBytes + planeBytes && !saved) {
        if (pt) ReleasePlanePixels(pt);
        return ERR_MEM;
    }
    for (int y = 0; colourBytes && y < run.height; y++)
        std::memcpy(saved + static_cast<size_t>(y) * run.width * 4, run.Row(y), static_cast<size_t>(run.width) * 4);
    for (int y = 0; planeBytes && y < ph; y++)
        std::memcpy(saved + colourBytes + static_cast<size_t>(y) * pw, pp + static_cast<size_t>(y) * prow, pw);
    // The plane is let go before the convolutions, which are handed alpha itself. Its address and
    // row length are therefore fetched anew if it has to be restored.
    if (pt) ReleasePlanePixels(pt);
    if (run.Works()) GrayKernel(run, 0);
    int rc = ConvolveImage(CONVOLVE_EDGE, bitmap, alpha, width, height, radius, 0, lock);
    if (!rc) rc = ConvolveImage(CONVOLVE_BLUR, bitmap, alpha, width, height, radius, sigma, lock);
    if (rc) {
        for (int y = 0; colourBytes && y < run.height; y++)
            std::memcpy(run.Row(y), saved + static_cast<size_t>(y) * run.width * 4, static_cast<size_t>(run.width) * 4);
        if (planeBytes && (pt = GetPlanePixels(alpha, &pp, &prow, 1))) {
            for (int y = 0; y < ph; y++)
                std::memcpy(pp + static_cast<size_t>(y) * prow, saved + colourBytes + static_cast<size_t>(y) * pw, pw);
            ReleasePlanePixels(pt);
        }
        FreeMemory(saved);
        return rc;
    }
    FreeMemory(saved);
    if (run.Works()) {
        // The order matters: normalizing clips up to 2 percent at the dark end but 1 percent at
        // the bright end, so inverting first would swap those shares. The closing gray pass also
        // clears the alpha byte that InvertKernel flips in an ARGB32 bitmap.
        NormalizeDefault(run);
        InvertKernel(run);
        GrayKernel(run, 0);
    }
    return 0;
}

// The oil paint of a wide window: the window's level counts come from per-column counts
// (each moved down a row at a time) added and taken as the window moves right, so a pixel
// costs the 256 levels rather than the window's n x n taps, and the edge repeat is counted
// by weight instead of being copied out. The pixel taken is the one the narrow scan takes:
// of the levels seen most often, the one whose last pixel in row order comes first, and
// that last pixel (found scanning back from the window's end).
namespace {

int WideOilPaint(const PixelRun &run, int half) {
    const int w = run.width, h = run.height, format = run.lock->format;
    // Pixels and levels are both taken from copies, because the bitmap is overwritten row by row
    // while later windows still need the old values.
    size_t cells = static_cast<size_t>(w) * h;
    uint32_t *copy = static_cast<uint32_t *>(AllocMemory(cells * 4, 0));
    uint8_t *levels = copy ? static_cast<uint8_t *>(AllocMemory(cells, 0)) : nullptr;
    // 256 counters of eight bytes for each column, so a picture 1,000 pixels wide needs 2,048,000
    // bytes. They are only ever added to and moved, so they have to start at zero. An earlier
    // failed allocation also leaves this pointer null, which is why one test covers all three.
    int64_t *columns = levels ? static_cast<int64_t *>(AllocMemory(static_cast<size_t>(w) * 256 * 8, 1)) : nullptr;
    if (!columns) {
        FreeMemory(levels);
        FreeMemory(copy);
        return ERR_MEM;
    }
    for (int y = 0; y < h; y++) {
        const uint32_t *src = run.Row(y);
        for (int x = 0; x < w; x++) {
            uint32_t p = src[x];
            copy[static_cast<size_t>(y) * w + x] = p;
            levels[static_cast<size_t>(y) * w + x] =
                static_cast<uint8_t>(IntensityLevel(format == PIXFMT_ARGB32 ? p : Pixel32ToArgb(format, p)));
        }
    }
    auto level = [&](int x, int y) { return levels[static_cast<size_t>(y) * w + x]; };
    // How many window rows (or columns) of the edge-repeated picture fall on source row k
    // for a window centred on c.
    auto weight = [&](int64_t c, int k, int size) -> int64_t {
        // The first and last source rows also stand for everything beyond their edge. With half =
        // 8, c = 0 and size = 100, row 0 counts for -8 to 0, which is 9, rows 1 to 8 count once
        // each and later ones not at all: 17 in total, the full window.
        int64_t lo = c - half, hi = c + half;
        int64_t from = k == 0 ? lo : k, to = k == size - 1 ? hi : k;
        if (k > 0) from = std::max<int64_t>(from, k);
        if (k < size - 1) to = std::min<int64_t>(to, k);
        from = std::max(from, lo), to = std::min(to, hi);
        return to >= from ? to - from + 1 : 0;
    };
    // Column counts for the window of row 0.
    for (int y = 0; y < h; y++) {
        int64_t wt = weight(0, y, h);
        if (!wt) continue;
        for (int x = 0; x < w; x++) columns[static_cast<size_t>(x) * 256 + level(x, y)] += wt;
    }
    // Counts reach n x n, past 32 bits for windows wider than 46,340.
    int64_t counts[256];
    int candidates[256];
    for (int y = 0; y < h; y++) {
        if (y > 0) {
            // The window moves down: the old top row goes, the new bottom row comes (the
            // edges repeat the first and last rows).
            int gone = static_cast<int>(std::clamp<int64_t>(y - 1 - half, 0, h - 1));
            int come = static_cast<int>(std::clamp<int64_t>(y + half, 0, h - 1));
            // When both ends clamp to the same row, the window loses and gains the same pixel and
            // the counts already hold. Otherwise a single step is enough even at an edge: from y =
            // 0 to 1 with half = 8, row 0 drops from weight 9 to 8 and row 9 comes in.
            if (gone != come)
                for (int x = 0; x < w; x++) {
                    columns[static_cast<size_t>(x) * 256 + level(x, gone)]--;
                    columns[static_cast<size_t>(x) * 256 + level(x, come)]++;
                }
        }
        // The counts for x = 0 are built afresh on each row, since columns has just moved down.
        // The column counts already carry the vertical weights, so multiplying by the horizontal
        // one gives the full repeat in the corners.
        std::memset(counts, 0, sizeof counts);
        for (int x = 0; x < w; x++) {
            int64_t wt = weight(0, x, w);
            if (!wt) continue;
            const int64_t *col = columns + static_cast<size_t>(x) * 256;
            for (int v = 0; v < 256; v++) counts[v] += wt * col[v];
        }
        uint32_t *out = run.Row(y);
        // The backward scan needs only real pixels: a repeated edge pixel has the level and the
        // colour of the one it repeats.
        int rowLo = static_cast<int>(std::max<int64_t>(y - half, 0)), rowHi = static_cast<int>(std::min<int64_t>(y + half, h - 1));
        for (int x = 0; x < w; x++) {
            if (x > 0) {
                int gone = static_cast<int>(std::clamp<int64_t>(x - 1 - half, 0, w - 1));
                int come = static_cast<int>(std::clamp<int64_t>(x + half, 0, w - 1));
                if (gone != come) {
                    const int64_t *g = columns + static_cast<size_t>(gone) * 256, *c = columns + static_cast<size_t>(come) * 256;
                    for (int v = 0; v < 256; v++) counts[v] += c[v] - g[v];
                }
            }
            int64_t best = 0;
            for (int v = 0; v < 256; v++) best = std::max(best, counts[v]);
            int found = 0;
            for (int v = 0; v < 256; v++)
                if (counts[v] == best) candidates[found++] = v;
            // Scanning back from the window's end, each candidate is met first at its last
            // pixel; the candidate met last is the one whose last pixel comes first.
            bool wanted[256] = {};
            for (int i = 0; i < found; i++) wanted[candidates[i]] = true;
            int left = found;
            size_t chosen = static_cast<size_t>(y) * w + x;
            int colLo = static_cast<int>(std::max<int64_t>(x - half, 0)), colHi = static_cast<int>(std::min<int64_t>(x + half, w - 1));
            for (int r = rowHi; r >= rowLo && left; r--) {
                const uint8_t *lv = levels + static_cast<size_t>(r) * w;
                for (int c = colHi; c >= colLo && left; c--)
                    if (wanted[lv[c]]) {
                        // Clearing the mark makes each level count only at its last pixel. Once
                        // left reaches 0, both loops stop and chosen holds the candidate met last.
                        wanted[lv[c]] = false;
                        left--;
                        chosen = static_cast<size_t>(r) * w + c;
                    }
            }
            out[x] = copy[chosen];
        }
    }
    FreeMemory(columns);
    FreeMemory(levels);
    FreeMemory(copy);
    return 0;
}

}  // namespace

int OilPaintImage(lvBitMapHandle *bitmap, int width, int height, double radius) {
    if (!(radius >= 0)) radius = 0;
    PixelRun run(bitmap, nullptr, width, height);
    if (!run.Locked()) return ERR_LOCKBMAP;
    if (!run.Works()) return 0;
    int n = KernelWidth2D(radius, 0.5);
    if (n < 0) return ERR_MEM;
    int half = n / 2, w = run.width, h = run.height, format = run.lock->format;
    // Both ways pick the same pixel and differ in cost: up to 15 x 15 taps are counted directly,
    // beyond that the running counts take over.
    if (n > 15) return WideOilPaint(run, half);
    // The picture with its edges repeated by the half width, in its own format.
    size_t cw = static_cast<size_t>(w) + 2 * static_cast<size_t>(half), ch = static_cast<size_t>(h) + 2 * half;
    // Tests the size by division, so that cw * ch * 4 cannot wrap around and produce a buffer
    // smaller than the loops below fill.
    if (cw > (SIZE_MAX / 4) / ch) return ERR_MEM;
    uint32_t *copy = static_cast<uint32_t *>(AllocMemory(cw * ch * 4, 0));
    uint8_t *levels = copy ? static_cast<uint8_t *>(AllocMemory(cw * ch, 0)) : nullptr;
    if (!levels) {
        FreeMemory(copy);
        return ERR_MEM;
    }
    for (size_t y = 0; y < ch; y++) {
        int sy = std::clamp(int(y) - half, 0, h - 1);
        const uint32_t *src = run.Row(sy);
        for (size_t x = 0; x < cw; x++) {
            uint32_t p = src[std::clamp(int(x) - half, 0, w - 1)];
            copy[y * cw + x] = p;
            levels[y * cw + x] = static_cast<uint8_t>(IntensityLevel(format == PIXFMT_ARGB32 ? p : Pixel32ToArgb(format, p)));
        }
    }
    int counts[256];
    for (int y = 0; y < h; y++) {
        uint32_t *out = run.Row(y);
        for (int x = 0; x < w; x++) {
            std::memset(counts, 0, sizeof counts);
            int best = 0;
            size_t chosen = static_cast<size_t>(y) * cw + x;
            for (int r = 0; r < n; r++) {
                // Row y and column x of the padded copy lie half a window above and to the left of
                // source pixel (x, y), so a window starting there is centred on that pixel and
                // needs no edge tests.
                size_t base = (static_cast<size_t>(y) + r) * cw + x;
                for (int c = 0; c < n; c++) {
                    int v = ++counts[levels[base + c]];
                    // Only a strictly higher count moves the choice, so among equal levels the
                    // first to reach the top count wins, with the pixel that brought it there. For
                    // levels 5, 9, 9, 5 the second 9 is chosen, and the later 5 only draws level.
                    if (v > best) best = v, chosen = base + c;
                }
            }
            out[x] = copy[chosen];
        }
    }
    FreeMemory(levels);
    FreeMemory(copy);
    return 0;
}

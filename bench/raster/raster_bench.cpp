// raster_bench.cpp - megapixels a second of the raster engine's copy, fill,
// blend, mix, coverage, mask and palette paths and BlitImage calls a second for
// 32x32 sprites, beside pixman and SDL2 doing the nearest same job in the same
// run, and copy and fill as a fraction of memcpy / memset bandwidth.
//
// Depends on: lv_raster, Google Benchmark, pixman-1, SDL2.
// Run: build-bench/bin/raster_bench [--benchmark_min_time=0.2]
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/common/rounds.h"
#include "raster/lvblit.h"
#include "raster/lvplanes.h"

namespace {

// ---- Pictures of one size, shared by every contestant -----------------------
struct Pictures {
    // In pixels, shared by every buffer below. The width should be a multiple of 4, because pAlpha
    // and pPens pass it as a byte stride and pixman needs strides in whole 32-bit words.
    int w, h;
    lvBitMapHandle *src, *dst, *alpha, *mask, *pens;   // ours
    // Entries are 0xRRGGBB; our blit, pixman's lookup table and SDL's palette all take their
    // colours from here.
    uint32_t palette[256];
    std::vector<uint32_t> srcWords, dstWords;          // plain buffers for memcpy and peers
    // The pixman and most SDL images point into these vectors, so they must not be resized once
    // the constructor has wrapped them.
    std::vector<uint8_t> alphaBytes, maskBits, penBytes;
    pixman_image_t *pSrc, *pDst, *pAlpha, *pMask, *pPens, *pSolid;
    // pixman keeps only a pointer to this table, so it has to live as long as pPens; a local in
    // the constructor wouldn't do.
    pixman_indexed_t indexed;
    SDL_Surface *sSrc, *sDst, *sBlend, *sKeyed, *sPens;

    // Fills the plain buffers first, copies them into our bitmaps, then wraps the same memory for
    // pixman and SDL, so that the contestants start from equal pixels.
    Pictures(int width, int height) : w(width), h(height) {
        // A fixed seed, so each run of the program draws the same pictures.
        std::mt19937 rng(1);
        src = AllocRgbBitmap(w, h, 0, nullptr);
        dst = AllocRgbBitmap(w, h, 0, nullptr);
        alpha = AllocAlphaBitmap(w, h, 0, nullptr, 0);
        mask = AllocMaskBitmap(src, w, h, 1, nullptr, 0);
        pens = AllocChunkyBitmap(w, h, 0);
        for (auto &p : palette) p = rng() & 0xFFFFFF;
        srcWords.resize(size_t(w) * h);
        dstWords.resize(size_t(w) * h);
        alphaBytes.resize(size_t(w) * h);
        // One bit a pixel, with rows padded to whole 32-bit words: 640 pixels take 80 bytes, and
        // 33 would take 8.
        int maskRow = ((w + 31) / 32) * 4;
        maskBits.resize(size_t(maskRow) * h);
        penBytes.resize(size_t(w) * h);
        // The top byte stays zero, as the formats used for these words ignore it.
        for (auto &v : srcWords) v = rng() & 0xFFFFFF;
        for (auto &v : dstWords) v = rng() & 0xFFFFFF;
        for (auto &v : alphaBytes) v = uint8_t(rng());
        for (auto &v : penBytes) v = uint8_t(rng());
        // A sprite-like mask: long runs set, some clear, some mixed bytes.
        for (size_t i = 0; i < maskBits.size(); i++) maskBits[i] = (i % 7 == 0) ? uint8_t(rng()) : ((i % 3) ? 0xFF : 0);
        // Must follow the loops that fill the vectors, because it copies their contents.
        CopyInto();
        pSrc = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, srcWords.data(), w * 4);
        pDst = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, dstWords.data(), w * 4);
        pAlpha = pixman_image_create_bits(PIXMAN_a8, w, h, reinterpret_cast<uint32_t *>(alphaBytes.data()), w);
        pMask = pixman_image_create_bits(PIXMAN_a1, w, h, reinterpret_cast<uint32_t *>(maskBits.data()), maskRow);
        std::memset(&indexed, 0, sizeof indexed);
        // Adds full alpha, so the palette picture is opaque to pixman.
        for (int i = 0; i < 256; i++) indexed.rgba[i] = 0xFF000000u | palette[i];
        pPens = pixman_image_create_bits(PIXMAN_c8, w, h, reinterpret_cast<uint32_t *>(penBytes.data()), w);
        pixman_image_set_indexed(pPens, &indexed);
        // pixman's channels have 16 bits: 0x3333 is 0x33 repeated, so this is 0x336699, the colour
        // that BM_Solid_Ours draws.
        pixman_color_t c = {0x3333, 0x6666, 0x9999, 0xFFFF};
        pSolid = pixman_image_create_solid_fill(&c);
        sSrc = SDL_CreateRGBSurfaceWithFormatFrom(srcWords.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGB888);
        // Shares dstWords with pDst, so pixman and SDL draw over each other's results. That is
        // fine for timing, but the destination's contents depend on which benchmarks ran before.
        sDst = SDL_CreateRGBSurfaceWithFormatFrom(dstWords.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGB888);
        // Owns its pixels, because SDL takes alpha from the pixel itself and not from a separate
        // plane. Alpha 0x80 over 0x123456 is stored as 0x80123456.
        sBlend = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        // Steps rows by SDL's pitch, which may be wider than w * 4 bytes.
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                static_cast<uint32_t *>(sBlend->pixels)[y * (sBlend->pitch / 4) + x] =
                    (uint32_t(alphaBytes[y * w + x]) << 24) | srcWords[y * w + x];
        SDL_SetSurfaceBlendMode(sBlend, SDL_BLENDMODE_BLEND);
        // A second surface over srcWords, so the colour key doesn't slow down or alter the plain
        // copy from sSrc.
        sKeyed = SDL_CreateRGBSurfaceWithFormatFrom(srcWords.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGB888);
        // Pixels equal to 0 are skipped. The words are random 24-bit values, so hardly any match,
        // and nearly the whole picture is copied.
        SDL_SetColorKey(sKeyed, SDL_TRUE, 0);
        sPens = SDL_CreateRGBSurfaceWithFormatFrom(penBytes.data(), w, h, 8, w, SDL_PIXELFORMAT_INDEX8);
        SDL_Color colours[256];
        for (int i = 0; i < 256; i++)
            colours[i] = {Uint8(palette[i] >> 16), Uint8(palette[i] >> 8), Uint8(palette[i]), 255};
        SDL_SetPaletteColors(sPens->format->palette, colours, 0, 256);
    }
    // Our bitmaps get the same pixels as the peers' buffers.
    void CopyInto() {
        WriteArgbToBitmap(srcWords.data(), 0, 0, w * 4, src, 0, 0, w, h);
        WriteArgbToBitmap(dstWords.data(), 0, 0, w * 4, dst, 0, 0, w, h);
        uint8_t *p;
        int row;
        // Yields the first byte and the row length in bytes. Rows may be longer than the picture,
        // hence the copy line by line, and each plane is released before the next is taken.
        uintptr_t t = GetPlanePixels(alpha, &p, &row, 1);
        for (int y = 0; y < h; y++) std::memcpy(p + y * row, &alphaBytes[size_t(y) * w], w);
        ReleasePlanePixels(t);
        t = GetPlanePixels(pens, &p, &row, 1);
        for (int y = 0; y < h; y++) std::memcpy(p + y * row, &penBytes[size_t(y) * w], w);
        ReleasePlanePixels(t);
        t = GetPlanePixels(mask, &p, &row, 1);
        int maskRow = ((w + 31) / 32) * 4;
        for (int y = 0; y < h; y++) {
            // pixman's a1 is least significant bit first on little-endian hosts:
            // store ours so that both draw the same pixels.
            for (int b = 0; b < row && b < maskRow; b++) {
                // Reverses the bits of each byte: 0x01 becomes 0x80 and 0x06 becomes 0x60.
                uint8_t v = maskBits[size_t(y) * maskRow + b], r = 0;
                for (int k = 0; k < 8; k++) r |= ((v >> k) & 1) << (7 - k);
                p[y * row + b] = r;
            }
        }
        ReleasePlanePixels(t);
    }
};

// Keeps one set of pictures for each size to the end of the process, so all benchmarks of a size
// share the same memory.
std::map<std::pair<int, int>, Pictures *> AllPictures;
Pictures &Get(int w, int h) {
    // operator[] inserts a null pointer for a new size, and the next line then builds the
    // pictures. Benchmarks call this before their timed loop, so the building isn't measured.
    auto &p = AllPictures[{w, h}];
    if (!p) p = new Pictures(w, h);
    return *p;
}

// The library multiplies the value by the iterations and divides by the time. At 640x480 an
// iteration counts 0.3072 MPix, so 1000 of them in 0.1 s give 3072 MPix/s. SummaryReporter finds
// the counter by this exact name.
void Rate(benchmark::State &s, double pixelsPerIteration) {
    s.counters["MPix/s"] = benchmark::Counter(pixelsPerIteration / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- Copy ---------------------------------------------------------------------
void BM_Copy_Ours(benchmark::State &s) {
    // The two arguments are the width and height given by LV_SIZES.
    Pictures &p = Get(s.range(0), s.range(1));
    for (auto _ : s) CopyBitmapRect(p.src, 0, 0, p.dst, 0, 0, p.w, p.h);
    Rate(s, double(p.w) * p.h);
}
void BM_Copy_Memcpy(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    for (auto _ : s) {
        for (int y = 0; y < p.h; y++) std::memcpy(&p.dstWords[size_t(y) * p.w], &p.srcWords[size_t(y) * p.w], p.w * 4);
        // Tells the compiler that memory may be read here, so it can't drop copies whose result
        // nobody uses.
        benchmark::ClobberMemory();
    }
    Rate(s, double(p.w) * p.h);
}
void BM_Copy_Pixman(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    // The SRC operator with no mask is a plain copy without blending.
    for (auto _ : s) pixman_image_composite32(PIXMAN_OP_SRC, p.pSrc, nullptr, p.pDst, 0, 0, 0, 0, 0, 0, p.w, p.h);
    Rate(s, double(p.w) * p.h);
}
void BM_Copy_SDL(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    // Set explicitly so that the blit copies and doesn't blend.
    SDL_SetSurfaceBlendMode(p.sSrc, SDL_BLENDMODE_NONE);
    for (auto _ : s) SDL_BlitSurface(p.sSrc, nullptr, p.sDst, nullptr);
    Rate(s, double(p.w) * p.h);
}

// ---- Fill ---------------------------------------------------------------------
void BM_Fill_Ours(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    for (auto _ : s) FillBitmapRect(p.dst, 0, 0, p.w, p.h, 0x336699);
    Rate(s, double(p.w) * p.h);
}
void BM_Fill_Memset(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    for (auto _ : s) {
        // memset repeats a single byte, so the colour differs from the other fills; the row serves
        // as a measure of memory bandwidth.
        for (int y = 0; y < p.h; y++) std::memset(&p.dstWords[size_t(y) * p.w], 0x33, p.w * 4);
        benchmark::ClobberMemory();
    }
    Rate(s, double(p.w) * p.h);
}
void BM_Fill_Pixman(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    // The stride is in 32-bit words here, so it is p.w and not p.w * 4 as for the pixman images.
    for (auto _ : s) pixman_fill(p.dstWords.data(), p.w, 32, 0, 0, p.w, p.h, 0x336699);
    Rate(s, double(p.w) * p.h);
}
void BM_Fill_SDL(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    for (auto _ : s) SDL_FillRect(p.sDst, nullptr, 0x336699);
    Rate(s, double(p.w) * p.h);
}

// ---- Blend through an 8-bit alpha plane -------------------------------------------
void BM_Blend_Ours(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    for (auto _ : s) BlendBitmapRect(p.src, 0, 0, p.dst, 0, 0, p.w, p.h, p.alpha);
    Rate(s, double(p.w) * p.h);
}
void BM_Blend_Pixman(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    // The source format has no alpha of its own, so the a8 mask alone decides the weight: about
    // half source and half destination at 128.
    for (auto _ : s) pixman_image_composite32(PIXMAN_OP_OVER, p.pSrc, p.pAlpha, p.pDst, 0, 0, 0, 0, 0, 0, p.w, p.h);
    Rate(s, double(p.w) * p.h);
}
void BM_Blend_SDL(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    // Here the alpha plane is already inside sBlend's pixels, so no mask is passed.
    for (auto _ : s) SDL_BlitSurface(p.sBlend, nullptr, p.sDst, nullptr);
    Rate(s, double(p.w) * p.h);
}

// ---- Mix through an 8-bit alpha plane at a level: a layer's composite --------------
// pixman has no level beside the mask; the a8 blend is the nearest operation.
void BM_Mix_Ours(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    // Set up once, outside the timed loop; fields not named below stay zero.
    lvMixJob m{};
    m.targetRgb = p.dst;
    m.sourceRgb = p.src;
    m.sourceAlpha = p.alpha;
    m.width = p.w;
    m.height = p.h;
    m.ratio = 200;
    for (auto _ : s) MixImages(&m);
    Rate(s, double(p.w) * p.h);
}
void BM_Mix_Pixman(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    // The same call as BM_Blend_Pixman, repeated under this name so that the summary's Mix row has
    // a peer.
    for (auto _ : s) pixman_image_composite32(PIXMAN_OP_OVER, p.pSrc, p.pAlpha, p.pDst, 0, 0, 0, 0, 0, 0, p.w, p.h);
    Rate(s, double(p.w) * p.h);
}

// ---- Solid colour through coverage ----------------------------------------------
void BM_Solid_Ours(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    // Draws the same colour through the same coverage values as pSolid with pAlpha.
    for (auto _ : s) DrawColorThroughAlpha(p.alpha, 0, 0, p.dst, 0, 0, p.w, p.h, 0x336699, 1, nullptr, 255, nullptr);
    Rate(s, double(p.w) * p.h);
}
void BM_Solid_Pixman(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    for (auto _ : s) pixman_image_composite32(PIXMAN_OP_OVER, p.pSolid, p.pAlpha, p.pDst, 0, 0, 0, 0, 0, 0, p.w, p.h);
    Rate(s, double(p.w) * p.h);
}

// ---- Mask copy --------------------------------------------------------------------
void BM_Mask_Ours(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    for (auto _ : s) CopyBitmapRectMasked(p.src, 0, 0, p.dst, 0, 0, p.w, p.h, p.mask);
    Rate(s, double(p.w) * p.h);
}
void BM_Mask_Pixman(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    // With a one-bit mask and an opaque source, OVER either replaces a pixel or leaves it, which
    // is a masked copy.
    for (auto _ : s) pixman_image_composite32(PIXMAN_OP_OVER, p.pSrc, p.pMask, p.pDst, 0, 0, 0, 0, 0, 0, p.w, p.h);
    Rate(s, double(p.w) * p.h);
}
void BM_Mask_SDL(benchmark::State &s) {  // colour-keyed copy: SDL's transparent-pixel blit
    Pictures &p = Get(s.range(0), s.range(1));
    // SDL tests each pixel against the key and doesn't read the mask, so it draws nearly all
    // pixels where the other two skip the masked ones.
    for (auto _ : s) SDL_BlitSurface(p.sKeyed, nullptr, p.sDst, nullptr);
    Rate(s, double(p.w) * p.h);
}

// ---- Palette (8-bit) to RGB -----------------------------------------------------
void BM_Palette_Ours(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    // Positional initialisation: the values have to follow the order of the fields in
    // lvChunkyBlit. The job is reused by each iteration.
    lvChunkyBlit b{p.pens, 0, 0, p.dst, 0, 0, p.w, p.h, p.palette, -1, nullptr, nullptr, nullptr, 0, 0};
    for (auto _ : s) BlitChunkyToRgb(&b);
    Rate(s, double(p.w) * p.h);
}
void BM_Palette_Pixman(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    // pixman looks each byte up in the table attached by pixman_image_set_indexed.
    for (auto _ : s) pixman_image_composite32(PIXMAN_OP_SRC, p.pPens, nullptr, p.pDst, 0, 0, 0, 0, 0, 0, p.w, p.h);
    Rate(s, double(p.w) * p.h);
}
void BM_Palette_SDL(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    for (auto _ : s) SDL_BlitSurface(p.sPens, nullptr, p.sDst, nullptr);
    Rate(s, double(p.w) * p.h);
}

// ---- 32x32 masked sprites: calls a second ---------------------------------------
constexpr int Sprite = 32;
// Scatters the sprites over the target but keeps them wholly inside it. At 640x480, i = 7 gives x
// = 679 % 608 = 71 and y = 427. Both sides must exceed 32, or the remainder is taken by zero or
// less. The three contestants go through the same positions.
void SpritePositions(int w, int h, int i, int *x, int *y) {
    *x = (i * 97) % (w - Sprite);
    *y = (i * 61) % (h - Sprite);
}
void BM_Sprite_Ours(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    int i = 0;
    for (auto _ : s) {
        int x, y;
        SpritePositions(p.w, p.h, i++, &x, &y);
        // The source is the same upper left 32x32 corner each time; only the target position
        // moves.
        BlitImage(nullptr, p.src, 0, 0, p.dst, nullptr, nullptr, 0, x, y, Sprite, Sprite, p.w, p.h, p.w, p.h, 0x13,
                  p.mask, nullptr, nullptr, nullptr, -1, -1, -1, -1, nullptr, nullptr);
    }
    // Counts a sprite's 1024 pixels for each iteration; PrintSummary turns the rate back into
    // calls.
    Rate(s, double(Sprite) * Sprite);
}
void BM_Sprite_Pixman(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    int i = 0;
    for (auto _ : s) {
        int x, y;
        SpritePositions(p.w, p.h, i++, &x, &y);
        pixman_image_composite32(PIXMAN_OP_OVER, p.pSrc, p.pMask, p.pDst, 0, 0, 0, 0, x, y, Sprite, Sprite);
    }
    Rate(s, double(Sprite) * Sprite);
}
void BM_Sprite_SDL(benchmark::State &s) {
    Pictures &p = Get(s.range(0), s.range(1));
    int i = 0;
    SDL_Rect from{0, 0, Sprite, Sprite};
    for (auto _ : s) {
        int x, y;
        SpritePositions(p.w, p.h, i++, &x, &y);
        // Built anew for each blit, because SDL writes the clipped rectangle back into it.
        SDL_Rect to{x, y, Sprite, Sprite};
        SDL_BlitSurface(p.sKeyed, &from, p.sDst, &to);
    }
    Rate(s, double(Sprite) * Sprite);
}

// Appended to each BENCHMARK line, it registers two runs with names such as BM_Copy_Ours/640/480.
// PrintSummary looks up these sizes as text, so a change here needs one there.
#define LV_SIZES ->Args({640, 480})->Args({1920, 1080})
BENCHMARK(BM_Copy_Ours) LV_SIZES;
BENCHMARK(BM_Copy_Memcpy) LV_SIZES;
BENCHMARK(BM_Copy_Pixman) LV_SIZES;
BENCHMARK(BM_Copy_SDL) LV_SIZES;
BENCHMARK(BM_Fill_Ours) LV_SIZES;
BENCHMARK(BM_Fill_Memset) LV_SIZES;
BENCHMARK(BM_Fill_Pixman) LV_SIZES;
BENCHMARK(BM_Fill_SDL) LV_SIZES;
BENCHMARK(BM_Blend_Ours) LV_SIZES;
BENCHMARK(BM_Blend_Pixman) LV_SIZES;
BENCHMARK(BM_Blend_SDL) LV_SIZES;
BENCHMARK(BM_Mix_Ours) LV_SIZES;
BENCHMARK(BM_Mix_Pixman) LV_SIZES;
BENCHMARK(BM_Solid_Ours) LV_SIZES;
BENCHMARK(BM_Solid_Pixman) LV_SIZES;
BENCHMARK(BM_Mask_Ours) LV_SIZES;
BENCHMARK(BM_Mask_Pixman) LV_SIZES;
BENCHMARK(BM_Mask_SDL) LV_SIZES;
BENCHMARK(BM_Palette_Ours) LV_SIZES;
BENCHMARK(BM_Palette_Pixman) LV_SIZES;
BENCHMARK(BM_Palette_SDL) LV_SIZES;
BENCHMARK(BM_Sprite_Ours) LV_SIZES;
BENCHMARK(BM_Sprite_Pixman) LV_SIZES;
BENCHMARK(BM_Sprite_SDL) LV_SIZES;

// ---- Summary --------------------------------------------------------------------
// Collects every run's rate and prints one row per operation and size.
struct SummaryReporter : benchmark::ConsoleReporter {
    std::map<std::string, double> rate;  // "Copy_Ours/640/480" -> MPix/s
    void ReportRuns(const std::vector<Run> &runs) override {
        // The base class still prints its usual table; the rates are only gathered besides.
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            auto it = r.counters.find("MPix/s");
            // Cuts off the three characters "BM_", so each benchmark's function name has to begin
            // with them.
            if (it != r.counters.end()) rate[r.benchmark_name().substr(3)] = it->second.value;
        }
    }
    // Returns 0 for a benchmark that was filtered out or doesn't exist, such as Mix with SDL;
    // callers take 0 as no result.
    double Get(const std::string &op, const char *who, const std::string &size) const {
        auto it = rate.find(op + "_" + who + "/" + size);
        return it == rate.end() ? 0 : it->second;
    }
    void PrintSummary() const {
        std::printf("\n%-9s %-10s %12s %12s %12s %10s %12s\n", "op", "size", "ours MP/s", "pixman MP/s", "SDL2 MP/s",
                    "ours/best", "ours/mem*");
        // These names must match the part between "BM_" and the contestant's name, or the row
        // silently disappears.
        for (const char *op : {"Copy", "Fill", "Blend", "Mix", "Solid", "Mask", "Palette", "Sprite"})
            for (const char *size : {"640/480", "1920/1080"}) {
                double ours = Get(op, "Ours", size), px = Get(op, "Pixman", size), sdl = Get(op, "SDL", size);
                if (ours <= 0) continue;  // filtered out of this run
                // Compares against the faster peer: 900 for us, 600 for pixman and 450 for SDL
                // print 1.50.
                double best = px > sdl ? px : sdl;
                // Copy is held against memcpy, all other operations against memset. The column
                // stays blank if that benchmark didn't run.
                double mem = Get(op, std::string(op) == "Copy" ? "Memcpy" : "Memset", size);
                char memText[32] = "";
                if (mem > 0) std::snprintf(memText, sizeof memText, "%.2f", ours / mem);
                std::printf("%-9s %-10s %12.1f %12.1f %12.1f %10.2f %12s\n", op, size, ours, px, sdl,
                            best > 0 ? ours / best : 0.0, memText);
            }
        // Each call draws 1024 pixels, so 512 MPix/s would print as 500,000 calls a second.
        double sprite = Get("Sprite", "Ours", "640/480");
        if (sprite > 0)
            std::printf("BlitImage 32x32 masked sprites: %.0f calls/s (640x480 target)\n", sprite * 1e6 / (Sprite * Sprite));
    }
};

}  // namespace

int main(int argc, char **argv) {
    SDL_SetMainReady();
    // Comes before any benchmark runs, since the pictures are built and drawn on demand inside
    // them.
    CreateBitmapTargetDisplay();  // blits into bitmaps with no display open
    benchmark::Initialize(&argc, argv);
    lvbench::PrintLoad("start");
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, which is what fills the reporter's rates.
    reporter.PrintSummary();
    lvbench::PrintLoad("end");
    benchmark::Shutdown();
    return 0;
}

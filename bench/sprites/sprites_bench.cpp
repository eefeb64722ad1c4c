// sprites_bench.cpp - 500 sprites of 32 x 32 with 1-bit masks move a few pixels each frame
// over a 1280 x 720 BGPic on a display picture without a window (presentation left out).
// Ours: DisplaySprite's engine (PlaceSprite: the union of the old and new place, or both
// when apart, recomposed from the background with the sprites over it in z order). Peers
// in the same run do the same dirty-rectangle work on the same pixels: SDL2 surfaces
// (restore from the background, SDL_BlitSurface of every overlapping sprite with a colour
// key, clipped to the rectangle) and pixman (SRC of the background, OVER through an a1 mask
// for every overlapping sprite). A second row is the central blit of a 64 x 64 brush under
// 50 sprites (BlitUnderSprites: into the background, then recomposed with the sprites).
// Prints moves (or blits) a second and ours / peer (goal >= 1).
// Row (c): 1,000 sprites moved every frame on 1920 x 1080, in frames a second and
// milliseconds a frame (goal: ours under 8 ms; the window's one merged presentation a
// frame is not timed here).
// Depends on: lv_layers, pixman, SDL2. Run: build-bench/bin/sprites_bench [seconds per row]
#include <SDL.h>
#include <pixman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "images/lvbgpic.h"
#include "layers/lvsprite.h"
#include "platform/lvplatform.h"
#include "raster/lvbitmap.h"
#include "raster/lvblit.h"
#include "raster/lvplanes.h"

namespace {

// The picture's size changes for row (c).
int W = 1280, H = 720;
const int S = 32, N = 500, B = 64, UNDER = 50, MANY = 1000;
const uint32_t BACKGROUND = 0x204060;

struct Mover {
    int x, y, dx, dy;
    uint32_t colour;
};

double Rate(double seconds, const std::function<int()> &job)
{
    job();  // warm
    long done = 0;
    auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        done += job();
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return done / elapsed;
}

bool Inside(int x, int y)
{
    int dx = x - S / 2, dy = y - S / 2;
    return dx * dx + dy * dy < (S / 2) * (S / 2);
}

// The next place of every mover, bouncing off the picture's edges (the same for every side).
void Advance(std::vector<Mover> &m)
{
    for (Mover &v : m) {
        if (v.x + v.dx < 0 || v.x + v.dx > W - S) v.dx = -v.dx;
        if (v.y + v.dy < 0 || v.y + v.dy > H - S) v.dy = -v.dy;
        v.x += v.dx, v.y += v.dy;
    }
}

struct Rect {
    int x, y, w, h;
};

// The rectangles a move refreshes: the union when the places overlap, else both.
int Dirty(int ox, int oy, int nx, int ny, int sw, int sh, Rect out[2])
{
    if (ox < nx + sw && nx < ox + sw && oy < ny + sh && ny < oy + sh) {
        int x0 = std::min(ox, nx), y0 = std::min(oy, ny);
        out[0] = {x0, y0, std::max(ox, nx) + sw - x0, std::max(oy, ny) + sh - y0};
        return 1;
    }
    out[0] = {ox, oy, sw, sh}, out[1] = {nx, ny, sw, sh};
    return 2;
}

bool Clip(Rect &a, const Rect &b)
{
    int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    a = {x0, y0, x1 - x0, y1 - y0};
    return a.w > 0 && a.h > 0;
}

// A peer's moves: each sprite's dirty rectangles redrawn in turn, as PlaceSprite does.
template <typename Side>
void MoveDirty(Side &side, const std::vector<Mover> &m)
{
    for (size_t i = 0; i < m.size(); i++) {
        Rect dirty[2];
        int n = Dirty(side.shown[i].x, side.shown[i].y, m[i].x, m[i].y, S, S, dirty);
        side.shown[i] = m[i];
        for (int k = 0; k < n; k++) side.Redraw(dirty[k]);
    }
}

struct Ours {
    lvBlitDisplay display{};
    lvBlitPicture picture{};
    lvBGPic *bgpic = nullptr;
    std::vector<lvObjectId> ids;
    lvBitMapHandle *brush = nullptr;

    void Make(const std::vector<Mover> &m)
    {
        lvObjectId pid = {1, nullptr};
        lvBitMapHandle *bg = AllocRgbBitmap(W, H, 0, nullptr);
        FillBitmapRect(bg, 0, 0, W, H, BACKGROUND);
        NewBGPicRecord(&pid, 0, W, H, W, nullptr, bg, nullptr, -1, nullptr, nullptr, nullptr, 24, nullptr, nullptr,
                       nullptr, 0, nullptr, &bgpic);
        display.target.kind = OUTPUT_DISPLAY;
        display.background = {AllocRgbBitmap(W, H, 0, nullptr), nullptr};
        display.shown = {AllocRgbBitmap(W, H, 0, nullptr), nullptr};
        FillBitmapRect(display.background.rgb, 0, 0, W, H, BACKGROUND);
        FillBitmapRect(display.shown.rgb, 0, 0, W, H, BACKGROUND);
        picture.width = W, picture.height = H;
        picture.pair = {bg, nullptr};
        picture.owner = bgpic;
        display.picture = &picture;
        RasterState.currentDisplay = &display;
        InstallSpriteEngine(1);
        for (size_t i = 0; i < m.size(); i++) {
            lvAnimFrame *f = NewAnimFrames(1);
            f->bitmap = AllocRgbBitmap(S, S, 0, nullptr);
            FillBitmapRect(f->bitmap, 0, 0, S, S, m[i].colour);
            f->mask = AllocMaskBitmap(f->bitmap, S, S, 1, nullptr, 0);
            uint8_t *px;
            int row;
            uintptr_t t = GetPlanePixels(f->mask, &px, &row, 1);
            for (int y = 0; y < S; y++)
                for (int x = 0; x < S; x++)
                    if (Inside(x, y)) px[y * row + x / 8] |= (uint8_t)(0x80 >> (x & 7));
            ReleasePlanePixels(t);
            f->depth = 32;
            lvObjectId id = {(int)i + 1, nullptr};
            NewSpriteRecord(&id, S, S, nullptr, f, 1, nullptr, nullptr);
            PlaceSprite(nullptr, id, m[i].x, m[i].y, 1);
            ids.push_back(id);
        }
        brush = AllocRgbBitmap(B, B, 0, nullptr);
        FillBitmapRect(brush, 0, 0, B, B, 0xC0C0C0);
    }
    void Move(const std::vector<Mover> &m)
    {
        for (size_t i = 0; i < m.size(); i++) PlaceSprite(nullptr, ids[i], m[i].x, m[i].y, 1);
    }
    void Blit(int x, int y)
    {
        BlitImage(nullptr, brush, 0, 0, nullptr, nullptr, nullptr, 0, x, y, B, B, B, B, W, H, BLIT_BACKGROUND, nullptr,
                  nullptr, nullptr, nullptr, -1, -1, -1, -1, nullptr, nullptr);
    }
    void Free()
    {
        FreeAllSprites(nullptr);
        InstallSpriteEngine(0);
        FreeAllBGPics();
        FreeBitmapHandle(display.background.rgb);
        FreeBitmapHandle(display.shown.rgb);
        FreeBitmapHandle(brush);
        RasterState.currentDisplay = nullptr;
    }
};

struct Sdl {
    SDL_Surface *bg = nullptr, *screen = nullptr, *brush = nullptr;
    std::vector<SDL_Surface *> sprites;
    std::vector<Mover> shown;

    void Make(const std::vector<Mover> &m)
    {
        bg = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_XRGB8888);
        screen = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_XRGB8888);
        SDL_FillRect(bg, nullptr, BACKGROUND);
        SDL_FillRect(screen, nullptr, BACKGROUND);
        for (const Mover &v : m) {
            SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, S, S, 32, SDL_PIXELFORMAT_XRGB8888);
            uint32_t key = v.colour == 0xFF00FF ? 0xFE00FF : 0xFF00FF;
            auto *p = (uint32_t *)s->pixels;
            for (int y = 0; y < S; y++)
                for (int x = 0; x < S; x++) p[y * (s->pitch / 4) + x] = Inside(x, y) ? v.colour : key;
            SDL_SetColorKey(s, SDL_TRUE, key);
            sprites.push_back(s);
        }
        brush = SDL_CreateRGBSurfaceWithFormat(0, B, B, 32, SDL_PIXELFORMAT_XRGB8888);
        SDL_FillRect(brush, nullptr, 0xC0C0C0);
        shown = m;
    }
    void Redraw(Rect r)
    {
        if (!Clip(r, {0, 0, W, H})) return;
        SDL_Rect rect = {r.x, r.y, r.w, r.h};
        SDL_BlitSurface(bg, &rect, screen, &rect);
        SDL_SetClipRect(screen, &rect);
        for (size_t i = 0; i < sprites.size(); i++) {
            Rect s = {shown[i].x, shown[i].y, S, S};
            if (!Clip(s, r)) continue;
            SDL_Rect d = {shown[i].x, shown[i].y, S, S};
            SDL_BlitSurface(sprites[i], nullptr, screen, &d);
        }
        SDL_SetClipRect(screen, nullptr);
    }
    void Move(const std::vector<Mover> &m) { MoveDirty(*this, m); }
    void Blit(int x, int y)
    {
        SDL_Rect d = {x, y, B, B};
        SDL_BlitSurface(brush, nullptr, bg, &d);
        Redraw({x, y, B, B});
    }
    void Free()
    {
        for (SDL_Surface *s : sprites) SDL_FreeSurface(s);
        SDL_FreeSurface(bg);
        SDL_FreeSurface(screen);
        SDL_FreeSurface(brush);
    }
};

struct Pixman {
    std::vector<uint32_t> bgPixels, screenPixels, brushPixels;
    std::vector<std::vector<uint32_t>> spritePixels, maskPixels;
    pixman_image_t *bg = nullptr, *screen = nullptr, *brush = nullptr;
    std::vector<pixman_image_t *> sprites, masks;
    std::vector<Mover> shown;

    void Make(const std::vector<Mover> &m)
    {
        bgPixels.assign((size_t)W * H, BACKGROUND);
        screenPixels.assign((size_t)W * H, BACKGROUND);
        brushPixels.assign((size_t)B * B, 0xFFC0C0C0);
        bg = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, bgPixels.data(), W * 4);
        screen = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, screenPixels.data(), W * 4);
        brush = pixman_image_create_bits(PIXMAN_x8r8g8b8, B, B, brushPixels.data(), B * 4);
        spritePixels.reserve(m.size());
        maskPixels.reserve(m.size());
        for (const Mover &v : m) {
            spritePixels.emplace_back((size_t)S * S, 0xFF000000u | v.colour);
            // a1 rows of 32 bits: one word a row for 32 pixels, bit order of the host.
            maskPixels.emplace_back((size_t)S, 0u);
            for (int y = 0; y < S; y++)
                for (int x = 0; x < S; x++)
                    if (Inside(x, y)) {
                        uint8_t *row = (uint8_t *)&maskPixels.back()[y];
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                        row[x / 8] |= (uint8_t)(1 << (x & 7));
#else
                        row[x / 8] |= (uint8_t)(0x80 >> (x & 7));
#endif
                    }
            sprites.push_back(pixman_image_create_bits(PIXMAN_x8r8g8b8, S, S, spritePixels.back().data(), S * 4));
            masks.push_back(pixman_image_create_bits(PIXMAN_a1, S, S, maskPixels.back().data(), 4));
        }
        shown = m;
    }
    void Redraw(Rect r)
    {
        if (!Clip(r, {0, 0, W, H})) return;
        pixman_image_composite32(PIXMAN_OP_SRC, bg, nullptr, screen, r.x, r.y, 0, 0, r.x, r.y, r.w, r.h);
        for (size_t i = 0; i < sprites.size(); i++) {
            Rect s = {shown[i].x, shown[i].y, S, S};
            if (!Clip(s, r)) continue;
            int sx = s.x - shown[i].x, sy = s.y - shown[i].y;
            pixman_image_composite32(PIXMAN_OP_OVER, sprites[i], masks[i], screen, sx, sy, sx, sy, s.x, s.y, s.w, s.h);
        }
    }
    void Move(const std::vector<Mover> &m) { MoveDirty(*this, m); }
    void Blit(int x, int y)
    {
        pixman_image_composite32(PIXMAN_OP_SRC, brush, nullptr, bg, 0, 0, 0, 0, x, y, B, B);
        Redraw({x, y, B, B});
    }
    void Free()
    {
        for (pixman_image_t *i : sprites) pixman_image_unref(i);
        for (pixman_image_t *i : masks) pixman_image_unref(i);
        pixman_image_unref(bg);
        pixman_image_unref(screen);
        pixman_image_unref(brush);
    }
};

// The three sides' shown pictures agree (a check that all do the same work).
bool SameAt(const Ours &o, const Sdl &s, const Pixman &p, int x, int y, uint32_t *values)
{
    values[0] = ReadBitmapPixel(o.display.shown.rgb, x, y, 0) & 0xFFFFFF;
    values[1] = ((uint32_t *)s.screen->pixels)[y * (s.screen->pitch / 4) + x] & 0xFFFFFF;
    values[2] = p.screenPixels[(size_t)y * W + x] & 0xFFFFFF;
    return values[0] == values[1] && values[1] == values[2];
}

}  // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    std::mt19937 rng(4711);
    std::vector<Mover> start(N);
    for (Mover &v : start) {
        v.x = rng() % (W - S), v.y = rng() % (H - S);
        v.dx = 1 + rng() % 4, v.dy = 1 + rng() % 4;
        if (rng() & 1) v.dx = -v.dx;
        if (rng() & 1) v.dy = -v.dy;
        v.colour = (rng() & 0xFFFFFF) | 0x010101;
    }
    std::printf("%-38s %12s %12s %12s %8s %8s\n", "row", "ours/s", "sdl/s", "pixman/s", "/sdl", "/pixman");
    {
        Ours ours;
        Sdl sdl;
        Pixman px;
        ours.Make(start);
        sdl.Make(start);
        px.Make(start);
        std::vector<Mover> a = start, b = start, c = start;
        double r1 = Rate(seconds, [&] { Advance(a); ours.Move(a); return N; });
        double r2 = Rate(seconds, [&] { Advance(b); sdl.Move(b); return N; });
        double r3 = Rate(seconds, [&] { Advance(c); px.Move(c); return N; });
        std::printf("%-38s %12.0f %12.0f %12.0f %8.2f %8.2f\n", "(a) sprite moves (500 x 32x32, a1)", r1, r2, r3,
                    r1 / r2, r1 / r3);
        // Bring the three to the same frame and compare a few pixels.
        std::vector<Mover> same = start;
        for (int i = 0; i < 3; i++) Advance(same);
        ours.Move(same), sdl.Move(same), px.Move(same);
        int mismatches = 0;
        for (int i = 0; i < 2000; i++) {
            uint32_t v[3];
            if (!SameAt(ours, sdl, px, (int)(rng() % W), (int)(rng() % H), v)) mismatches++;
        }
        if (mismatches) std::printf("    (pixels differing between the sides: %d of 2000)\n", mismatches);
        ours.Free();
        sdl.Free();
        px.Free();
    }
    {
        // 50 sprites over one 400 x 300 area; the brush lands at varying places inside it.
        std::vector<Mover> crowd(UNDER);
        for (Mover &v : crowd) {
            v.x = 100 + rng() % (400 - S), v.y = 100 + rng() % (300 - S);
            v.colour = (rng() & 0xFFFFFF) | 0x010101;
        }
        Ours ours;
        Sdl sdl;
        Pixman px;
        ours.Make(crowd);
        sdl.Make(crowd);
        px.Make(crowd);
        int k1 = 0, k2 = 0, k3 = 0;
        auto at = [](int k, int *x, int *y) { *x = 100 + (k * 37) % (400 - B), *y = 100 + (k * 53) % (300 - B); };
        double r1 = Rate(seconds, [&] { int x, y; at(k1++, &x, &y); ours.Blit(x, y); return 1; });
        double r2 = Rate(seconds, [&] { int x, y; at(k2++, &x, &y); sdl.Blit(x, y); return 1; });
        double r3 = Rate(seconds, [&] { int x, y; at(k3++, &x, &y); px.Blit(x, y); return 1; });
        std::printf("%-38s %12.0f %12.0f %12.0f %8.2f %8.2f\n", "(b) 64x64 brush blit under 50 sprites", r1, r2, r3,
                    r1 / r2, r1 / r3);
        ours.Free();
        sdl.Free();
        px.Free();
    }
    {
        // (c) 1,000 sprites moved every frame on a 1920 x 1080 picture, as a 60 Hz game
        // moves them: per frame, every move's refresh (the window is shown once a frame,
        // the rectangles merged; here only the composition is timed). Printed as
        // milliseconds a frame.
        W = 1920, H = 1080;
        std::vector<Mover> many(MANY);
        for (Mover &v : many) {
            v.x = rng() % (W - S), v.y = rng() % (H - S);
            v.dx = 1 + rng() % 4, v.dy = 1 + rng() % 4;
            if (rng() & 1) v.dx = -v.dx;
            if (rng() & 1) v.dy = -v.dy;
            v.colour = (rng() & 0xFFFFFF) | 0x010101;
        }
        Ours ours;
        Sdl sdl;
        Pixman px;
        ours.Make(many);
        sdl.Make(many);
        px.Make(many);
        std::vector<Mover> a = many, b = many, c = many;
        double r1 = Rate(seconds, [&] { Advance(a); ours.Move(a); return 1; });
        double r2 = Rate(seconds, [&] { Advance(b); sdl.Move(b); return 1; });
        double r3 = Rate(seconds, [&] { Advance(c); px.Move(c); return 1; });
        std::printf("%-38s %12.0f %12.0f %12.0f %8.2f %8.2f\n", "(c) frames/s, 1000 x 32x32 on 1920x1080", r1, r2,
                    r3, r1 / r2, r1 / r3);
        std::printf("    ms a frame: ours %.2f, sdl %.2f, pixman %.2f (goal: ours under 8)\n", 1000 / r1, 1000 / r2,
                    1000 / r3);
        ours.Free();
        sdl.Free();
        px.Free();
    }
    return 0;
}

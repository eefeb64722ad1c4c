// layers_bench.cpp - refreshes a second of a display whose BGPic (1280 x 720) carries 200
// layers of 64 x 64 brushes: (a) the whole picture with alpha-channel brushes of varied
// alpha, (b) the union of one layer's old and new place after a 7-pixel move, (c) as (a)
// with opaque masked brushes. Ours: the raster engine's recomposition (background, then
// the layer pass) into the display's picture buffer, presentation left out. Peers in the
// same run on the same pixels: pixman (SRC of the background, OVER of 200 premultiplied
// images, clipped to the union for b) and SDL2's software renderer (blended textures).
// Everything each side needs is made before its timing. Prints ours / peer (goal >= 1).
// Row (d): the 200 alpha layers turned a further degree each frame about their centres by
// one SetLayerStyle call with 200 pairs (stage 1 rebuilt with interpolation, one dirty
// rectangle composed),
// against pixman compositing the same images through a bilinear rotation transform
// (goal >= 0.7: the layer engine keeps a turned copy, one pass more than pixman).
// Rows (e) and (f): layer scale at x2, see MeasureScaled (goals: (e) ours/pixman >= 0.8,
// (f) no slower than row (a), which composes a quarter of its layer pixels); (e') is (e)
// with nearest pixels, as a display scales unless asked to smooth. (f') is (f) against the
// same scene drawn at 1:1 on a 1280 x 720 picture (the brushes at twice the size and
// places): what scaling costs beyond the pixels it shows (goal >= 1).
// Row (g): 10^5 layer records made on top of each other and all freed, against pixman and
// SDL2 making and freeing as many image objects (ms a round; the ratio is peer / ours).
// Depends on: lv_layers, pixman, SDL2. Run: build-bench/bin/layers_bench [seconds per row [rows, e.g. "d"]]
#include <SDL.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "images/lvbrush.h"
#include "images/lvoffscreen.h"
#include "layers/layer_commands.h"
#include "layers/lvlayer.h"
#include "runtime/cmdsupport.h"
#include "raster/lvbitmap.h"
#include "raster/lvblit.h"
#include "raster/lvplanes.h"

namespace {

const int W = 1280, H = 720, S = 64, N = 200;

struct Item {
    int x, y;
    uint32_t colour;
    int alpha;  // 24..255
};

double Rate(double seconds, const std::function<void()> &job)
{
    job();  // warm
    int runs = 0;
    auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        job();
        runs++;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return runs / elapsed;
}

// The brush's pixels as ARGB (straight alpha), the same for every side.
std::vector<uint32_t> BrushArgb(const Item &it, bool masked, int size = S)
{
    std::vector<uint32_t> p(size * size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            int dx = x - size / 2, dy = y - size / 2;
            bool inside = dx * dx + dy * dy < (size / 2) * (size / 2);
            int a = masked ? (inside ? 255 : 0) : (inside ? it.alpha : it.alpha / 3);
            p[y * size + x] = (uint32_t)a << 24 | it.colour;
        }
    return p;
}

struct Ours {
    lvBlitDisplay display{};
    lvBlitPicture picture{};
    lvBGPic *bgpic = nullptr;
    std::vector<lvLayer *> layers;

    // Brushes of size x size pixels.
    // (ids from idBase + 1: another set may be alive beside it).
    void Make(const std::vector<Item> &items, bool masked, int size = S, int idBase = 0)
    {
        lvObjectId pid = {idBase + 1, nullptr};
        lvBitMapHandle *bg = AllocRgbBitmap(W, H, 0, nullptr);
        FillBitmapRect(bg, 0, 0, W, H, 0x204060);
        int code = NewBGPicRecord(&pid, 0, W, H, W, nullptr, bg, nullptr, -1, nullptr, nullptr, nullptr, 24, nullptr, nullptr,
                       nullptr, 0, nullptr, &bgpic);
        if (code) std::fprintf(stderr, "BGPic: %d\n", code);
        display.target.kind = OUTPUT_DISPLAY;
        display.layers = 1;
        display.background = {AllocRgbBitmap(W, H, 0, nullptr), nullptr};
        display.shown = {AllocRgbBitmap(W, H, 0, nullptr), nullptr};
        FillBitmapRect(display.background.rgb, 0, 0, W, H, 0x204060);
        picture.width = W, picture.height = H;
        picture.pair = {bg, nullptr};
        picture.owner = bgpic;
        display.picture = &picture;
        RasterState.currentDisplay = &display;
        for (size_t i = 0; i < items.size(); i++) {
            const int S = size;
            std::vector<uint32_t> argb = BrushArgb(items[i], masked, S);
            lvBitMapHandle *rgb = AllocRgbBitmap(S, S, 0, nullptr), *mask = nullptr, *alpha = nullptr;
            FillBitmapRect(rgb, 0, 0, S, S, items[i].colour);
            uint8_t *px;
            int row;
            if (masked) {
                mask = AllocMaskBitmap(rgb, S, S, 1, nullptr, 0);
                uintptr_t t = GetPlanePixels(mask, &px, &row, 1);
                for (int y = 0; y < S; y++)
                    for (int x = 0; x < S; x++)
                        if (argb[y * S + x] >> 24) px[y * row + x / 8] |= (uint8_t)(0x80 >> (x & 7));
                ReleasePlanePixels(t);
            } else {
                alpha = AllocAlphaBitmap(S, S, 1, nullptr, 0);
                uintptr_t t = GetPlanePixels(alpha, &px, &row, 1);
                for (int y = 0; y < S; y++)
                    for (int x = 0; x < S; x++) px[y * row + x] = (uint8_t)(argb[y * S + x] >> 24);
                ReleasePlanePixels(t);
            }
            lvObjectId id = {idBase + (int)i + 1, nullptr};
            NewBrushRecord(&id, 0, S, S, S, 0, nullptr, rgb, -1, mask, alpha, nullptr, 24, nullptr, nullptr, nullptr,
                           0, nullptr, nullptr);
            lvLayer *l = nullptr;
            code = AddImageLayerRecord(nullptr, bgpic, LAYER_BRUSH, id, 0, 0, items[i].x, items[i].y, S, S, nullptr,
                                nullptr, -1, NEWLAYER_NOREFRESH, &l);
            if (code) std::fprintf(stderr, "layer: %d\n", code);
            layers.push_back(l);
        }
    }
    void Refresh(int x, int y, int w, int h) { DrawBitmapToTarget(nullptr, &display, &picture, nullptr, x, y, w, h, 0); }
    void Free()
    {
        FreeLayerList(nullptr, bgpic, 0);
        FreeAllBrushes(nullptr);
        FreeAllBGPics();
        FreeBitmapHandle(display.background.rgb);
        FreeBitmapHandle(display.shown.rgb);
        RasterState.currentDisplay = nullptr;
    }
};

struct Pixman {
    std::vector<uint32_t> bgPixels, outPixels;
    std::vector<std::vector<uint32_t>> brushPixels;
    pixman_image_t *bg = nullptr, *out = nullptr;
    std::vector<pixman_image_t *> brushes;
    void Make(const std::vector<Item> &items, bool masked)
    {
        bgPixels.assign(W * H, 0xFF204060);
        outPixels.assign(W * H, 0);
        bg = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, bgPixels.data(), W * 4);
        out = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, outPixels.data(), W * 4);
        for (const Item &it : items) {
            std::vector<uint32_t> p = BrushArgb(it, masked);
            for (uint32_t &v : p) {  // premultiplied
                uint32_t a = v >> 24;
                uint32_t r = ((v >> 16) & 255) * a / 255, g = ((v >> 8) & 255) * a / 255, b = (v & 255) * a / 255;
                v = a << 24 | r << 16 | g << 8 | b;
            }
            brushPixels.push_back(std::move(p));
            brushes.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, S, S, brushPixels.back().data(), S * 4));
        }
    }
    void Compose(const std::vector<Item> &items, int x, int y, int w, int h)
    {
        pixman_region32_t clip;
        pixman_region32_init_rect(&clip, x, y, w, h);
        pixman_image_set_clip_region32(out, &clip);
        pixman_image_composite32(PIXMAN_OP_SRC, bg, nullptr, out, x, y, 0, 0, x, y, w, h);
        for (size_t i = 0; i < items.size(); i++)
            pixman_image_composite32(PIXMAN_OP_OVER, brushes[i], nullptr, out, 0, 0, 0, 0, items[i].x, items[i].y, S,
                                     S);
        pixman_image_set_clip_region32(out, nullptr);
        pixman_region32_fini(&clip);
    }
    void Free()
    {
        for (pixman_image_t *b : brushes) pixman_image_unref(b);
        pixman_image_unref(bg);
        pixman_image_unref(out);
    }
};

struct Sdl {
    SDL_Surface *target = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *bg = nullptr;
    std::vector<SDL_Texture *> brushes;
    void Make(const std::vector<Item> &items, bool masked)
    {
        target = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_XRGB8888);
        renderer = SDL_CreateSoftwareRenderer(target);
        SDL_Surface *b = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_XRGB8888);
        SDL_FillRect(b, nullptr, 0x204060);
        bg = SDL_CreateTextureFromSurface(renderer, b);
        SDL_SetTextureBlendMode(bg, SDL_BLENDMODE_NONE);
        SDL_FreeSurface(b);
        for (const Item &it : items) {
            std::vector<uint32_t> p = BrushArgb(it, masked);
            SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(p.data(), S, S, 32, S * 4, SDL_PIXELFORMAT_ARGB8888);
            SDL_Texture *t = SDL_CreateTextureFromSurface(renderer, s);
            SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
            SDL_FreeSurface(s);
            brushes.push_back(t);
        }
    }
    void Compose(const std::vector<Item> &items, int x, int y, int w, int h)
    {
        SDL_Rect clip = {x, y, w, h};
        SDL_RenderSetClipRect(renderer, &clip);
        SDL_RenderCopy(renderer, bg, nullptr, nullptr);
        for (size_t i = 0; i < items.size(); i++) {
            SDL_Rect r = {items[i].x, items[i].y, S, S};
            SDL_RenderCopy(renderer, brushes[i], nullptr, &r);
        }
        SDL_RenderFlush(renderer);
    }
    void Free()
    {
        for (SDL_Texture *t : brushes) SDL_DestroyTexture(t);
        SDL_DestroyTexture(bg);
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(target);
    }
};

lvSelectDisplay selectDisplay;
lvSelectDisplay *CurrentSelect() { return &selectDisplay; }

// Row (d), ours: SetLayerStyle with 200 (layer, {rotate}) pairs, then the dirty rectangle
// it collected composed into the display's picture buffer.
double TurnOurs(const std::vector<Item> &items, double seconds)
{
    Ours ours;
    ours.Make(items, false);
    selectDisplay = {};
    selectDisplay.blit = ours.display;
    selectDisplay.layersOn = 1;
    selectDisplay.ownBGPic = ours.bgpic;
    RasterState.currentDisplay = &selectDisplay.blit;
    SetSelectDisplayQuery(CurrentSelect);
    lvState *L = NewVMState();
    // About their centres.
    for (lvLayer *l : ours.layers) {
        // As a drawing command leaves them: unscaled (no library filled the tags template here).
        l->tags.scaleX = l->tags.scaleY = 1;
        l->anchorX = l->anchorY = 0.5;
        PlaceLayer(l, l->graphics[0]->left + S / 2, l->graphics[0]->top + S / 2);
    }
    int frame = 0, failures = 0;
    double rate = Rate(seconds, [&] {
        frame++;
        SetStackTop(L, 0);
        EnsureStackSpace(L, 2 * N + 8);
        for (int i = 0; i < N; i++) {
            PushNumber(L, i + 1);
            PushNewTable(L);
            SetFieldNumber(L, "rotate", frame + i);
            // Interpolated, as pixman's bilinear filter is.
            SetFieldNumber(L, "smoothscale", 1);
        }
        struct Call {
            int code;
        } call = {0};
        int raised = RunProtected(
            L, [](lvState *state, void *data) { static_cast<Call *>(data)->code = CmdSetLayerStyle(state); }, &call);
        failures += raised || call.code;
        if (failures == 1 && (raised || call.code)) std::fprintf(stderr, "SetLayerStyle: %d %d\n", raised, call.code);
        lvLayerArea area;
        for (lvLayer *l : ours.layers) area.AddLayer(l);
        DrawBitmapToTarget(nullptr, &selectDisplay.blit, &ours.picture, nullptr, area.x1, area.y1,
                           area.x2 - area.x1, area.y2 - area.y1, 0);
    });
    if (failures) std::fprintf(stderr, "SetLayerStyle failed %d times\n", failures);
    int turned = 0;
    for (lvLayer *l : ours.layers) turned += l->graphics[1] != l->graphics[0] && l->graphics[1]->width > S;
    if (turned != N) std::fprintf(stderr, "only %d of %d layers turned\n", turned, N);
    CloseVMState(L);
    SetSelectDisplayQuery(nullptr);
    ours.Free();
    return rate;
}

// Row (d), pixman: the background, then each image through its rotation about its centre.
double TurnPixman(const std::vector<Item> &items, double seconds)
{
    Pixman px;
    px.Make(items, false);
    int frame = 0;
    double rate = Rate(seconds, [&] {
        frame++;
        pixman_image_composite32(PIXMAN_OP_SRC, px.bg, nullptr, px.out, 0, 0, 0, 0, 0, 0, W, H);
        for (int i = 0; i < N; i++) {
            double a = (frame + i) * M_PI / 180, c = std::cos(a), s = std::sin(a);
            // Destination to source: about the image's centre, the box that holds it turned.
            int box = (int)std::ceil(S * (std::fabs(c) + std::fabs(s))) + 2;
            double cx = S / 2.0, dx = box / 2.0;
            pixman_transform_t t;
            pixman_transform_init_identity(&t);
            pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(-dx), pixman_double_to_fixed(-dx));
            pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(c), pixman_double_to_fixed(-s));
            pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(cx), pixman_double_to_fixed(cx));
            pixman_image_set_transform(px.brushes[i], &t);
            pixman_image_set_filter(px.brushes[i], PIXMAN_FILTER_BILINEAR, nullptr, 0);
            pixman_image_composite32(PIXMAN_OP_OVER, px.brushes[i], nullptr, px.out, 0, 0, 0, 0,
                                     items[i].x + S / 2 - box / 2, items[i].y + S / 2 - box / 2, box, box);
        }
    });
    px.Free();
    return rate;
}

// Rows (e) and (f): a 640 x 360 BGPic with the same 200 alpha layers at half their places,
// shown at twice its size through layer scale. (e) the window's resize to a new scale size:
// ScaleBGPicToDisplay (the BGPic's shown set and every layer's stage 2, smoothly), the
// sizes alternating between 1280 x 720 and 1284 x 722, against pixman scaling the same 201
// images bilinearly into images made beforehand. (f) the full refresh of the 1280 x 720
// scaled display, against row (a)'s full refresh of a 1280 x 720 picture at 1:1.
struct Scaled {
    double resizeOurs = 0, resizeNearest = 0, resizePixman = 0, refresh = 0, sameAtOne = 0;
    double resizeRatio = 0, nearestRatio = 0, sameRatio = 0;  // medians of the rounds' ratios
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Every side is made first and measured in turns of short slices, so that a load that
// comes and goes on the machine weighs on ours and its peer alike; medians are printed.
Scaled MeasureScaled(const std::vector<Item> &items, double seconds)
{
    const int PW = W / 2, PH = H / 2, ROUNDS = 7;
    double slice = seconds / ROUNDS;
    std::vector<Item> half = items;
    for (Item &it : half) it.x /= 2, it.y /= 2;
    Ours ours;
    ours.Make(half, false);
    for (lvLayer *l : ours.layers) l->tags.smoothScale = 1;
    // The picture as the display scales it.
    lvObjectId pid = {2, nullptr};
    lvBitMapHandle *smallBg = AllocRgbBitmap(PW, PH, 0, nullptr);
    FillBitmapRect(smallBg, 0, 0, PW, PH, 0x204060);
    lvBGPic *small = nullptr;
    if (int code = NewBGPicRecord(&pid, 0, PW, PH, PW, nullptr, smallBg, nullptr, -1, nullptr, nullptr, nullptr, 24,
                                  nullptr, nullptr, nullptr, 0, nullptr, &small))
        std::fprintf(stderr, "BGPic: %d\n", code);
    // The layers move over to it.
    ours.bgpic->layerHead = &ours.bgpic->layerNull;
    ours.bgpic->layerTailPred = &ours.bgpic->layerHead;
    lvLayer *prev = (lvLayer *)(void *)&small->layerHead;
    for (lvLayer *l : ours.layers) {
        l->prev = prev, prev->next = l;
        prev = l;
    }
    prev->next = (lvLayer *)(void *)&small->layerNull;
    small->layerTailPred = prev;
    // The same scene drawn at 1:1 on a picture of the display's size: 200 brushes of
    // twice the size at twice the places, the pixels the scaled display composes.
    std::vector<Item> twice = half;
    for (Item &it : twice) it.x *= 2, it.y *= 2;
    Ours same;
    same.Make(twice, false, 2 * S, 1000);
    RasterState.currentDisplay = &ours.display;
    // pixman scaling the same 201 images into images made beforehand.
    std::vector<uint32_t> bgPixels(PW * PH, 0xFF204060), bgOut(W * H);
    pixman_image_t *bg = pixman_image_create_bits(PIXMAN_x8r8g8b8, PW, PH, bgPixels.data(), PW * 4);
    pixman_image_t *bgTarget = pixman_image_create_bits(PIXMAN_x8r8g8b8, W, H, bgOut.data(), W * 4);
    std::vector<std::vector<uint32_t>> pixels, scaledPixels(N, std::vector<uint32_t>(4 * S * S));
    std::vector<pixman_image_t *> sources, targets;
    for (int i = 0; i < N; i++) {
        pixels.push_back(BrushArgb(half[i], false));
        sources.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, S, S, pixels.back().data(), S * 4));
        targets.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, 2 * S, 2 * S, scaledPixels[i].data(), 8 * S));
    }
    auto scale = [](pixman_image_t *from, pixman_image_t *to, double f, int w, int h) {
        pixman_transform_t t;
        pixman_transform_init_scale(&t, pixman_double_to_fixed(1 / f), pixman_double_to_fixed(1 / f));
        pixman_image_set_transform(from, &t);
        pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, w, h);
    };
    std::vector<double> resize, nearest, peer, refresh, atOne, resizeRatio, nearestRatio, sameRatio;
    int flip = 0, failures = 0;
    for (int round = 0; round < ROUNDS; round++) {
        for (lvLayer *l : ours.layers) l->tags.smoothScale = 1;
        resize.push_back(Rate(slice, [&] {
            flip ^= 1;
            failures += ScaleBGPicToDisplay(nullptr, small, flip ? W : W + 4, flip ? H : H + 2, 1) != 0;
        }));
        peer.push_back(Rate(slice, [&] {
            scale(bg, bgTarget, 2.0, W, H);
            for (int i = 0; i < N; i++) scale(sources[i], targets[i], 2.0, 2 * S, 2 * S);
        }));
        // As a display scales by default: nearest pixels, layers sharp.
        for (lvLayer *l : ours.layers) l->tags.smoothScale = 0;
        nearest.push_back(Rate(slice, [&] {
            flip ^= 1;
            failures += ScaleBGPicToDisplay(nullptr, small, flip ? W : W + 4, flip ? H : H + 2, 0) != 0;
        }));
        resizeRatio.push_back(resize.back() / peer.back());
        nearestRatio.push_back(nearest.back() / peer.back());
        // The display shows the smoothly scaled picture 1:1.
        for (lvLayer *l : ours.layers) l->tags.smoothScale = 1;
        if (ScaleBGPicToDisplay(nullptr, small, W, H, 1)) std::fprintf(stderr, "ScaleBGPicToDisplay failed\n");
        BlitImage(nullptr, small->shown.bitmap, 0, 0, ours.display.background.rgb, nullptr, nullptr, 0, 0, 0, W, H, W,
                  H, W, H, BLIT_NOSPRITES | BLIT_NOOUTPUT | BLIT_NOREGION, nullptr, nullptr, nullptr, nullptr, -1,
                  PALETTEMODE_PEN, -1, -1, nullptr, nullptr);
        ours.picture.pair = {small->shown.bitmap, nullptr};
        ours.picture.owner = small;
        refresh.push_back(Rate(slice, [&] { ours.Refresh(0, 0, W, H); }));
        atOne.push_back(Rate(slice, [&] { same.Refresh(0, 0, W, H); }));
        sameRatio.push_back(refresh.back() / atOne.back());
    }
    if (failures) std::fprintf(stderr, "ScaleBGPicToDisplay failed %d times\n", failures);
    int scaled = 0;
    for (lvLayer *l : ours.layers) scaled += l->graphics[2] != l->graphics[1] && l->graphics[2]->width == 2 * S;
    if (scaled != N) std::fprintf(stderr, "only %d of %d layers scaled\n", scaled, N);
    Scaled out;
    out.resizeOurs = Median(resize), out.resizeNearest = Median(nearest), out.resizePixman = Median(peer);
    out.refresh = Median(refresh), out.sameAtOne = Median(atOne);
    out.resizeRatio = Median(resizeRatio), out.nearestRatio = Median(nearestRatio), out.sameRatio = Median(sameRatio);
    for (pixman_image_t *img : sources) pixman_image_unref(img);
    for (pixman_image_t *img : targets) pixman_image_unref(img);
    pixman_image_unref(bg);
    pixman_image_unref(bgTarget);
    // The scaled set's layers go with their BGPic; Free takes the brushes and pictures.
    FreeLayerList(nullptr, small, 0);
    ours.layers.clear();
    same.Free();  // every brush and BGPic, ours' too
    FreeBitmapHandle(ours.display.background.rgb);
    FreeBitmapHandle(ours.display.shown.rgb);
    return out;
}

}  // namespace

// Row (g): 10^5 layers made one on top of the other, then all removed (InsertLayer's
// records and RemoveLayers), against pixman and SDL2 making and freeing as many image
// objects over one shared 8 x 8 picture. Runs a second of rounds; milliseconds a round.
struct ManyRounds {
    double ours, pixman, sdl;
};
ManyRounds MeasureManyLayers(double seconds)
{
    const int COUNT = 100000;
    lvObjectId pid = {9, nullptr};
    lvBitMapHandle *bg = AllocRgbBitmap(64, 64, 0, nullptr);
    lvBGPic *b = nullptr;
    NewBGPicRecord(&pid, 0, 64, 64, 64, nullptr, bg, nullptr, -1, nullptr, nullptr, nullptr, 24, nullptr, nullptr,
                   nullptr, 0, nullptr, &b);
    auto perRound = [&](const std::function<void()> &round) { return 1000.0 / Rate(seconds, round); };
    ManyRounds r{};
    r.ours = perRound([&] {
        for (int i = 0; i < COUNT; i++) {
            lvObjectId id = {1, nullptr};
            lvLayer *l = nullptr;
            NewLayerRecord(nullptr, b, LAYER_BOX, &id, i % 50, i % 40, 8, 8, nullptr, nullptr, nullptr, nullptr, -1,
                           NEWLAYER_CALLERREFRESHES | NEWLAYER_NOREFRESH, 0, -1, &l);
        }
        if (CountLayers(b) != COUNT) std::fprintf(stderr, "count %d\n", CountLayers(b));
        FreeLayerList(nullptr, b, 0);
    });
    std::vector<uint32_t> pixels(64, 0xFF204060);
    std::vector<pixman_image_t *> images(COUNT);
    r.pixman = perRound([&] {
        for (auto &i : images) i = pixman_image_create_bits(PIXMAN_a8r8g8b8, 8, 8, pixels.data(), 32);
        for (auto *i : images) pixman_image_unref(i);
    });
    std::vector<SDL_Surface *> surfaces(COUNT);
    r.sdl = perRound([&] {
        for (auto &s : surfaces) s = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), 8, 8, 32, 32, SDL_PIXELFORMAT_ARGB8888);
        for (auto *s : surfaces) SDL_FreeSurface(s);
    });
    FreeAllBGPics();
    return r;
}

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    // The rows to run (letters; default all): profiling one row takes only its letter.
    const char *rows = argc > 2 ? argv[2] : "abcdefg";
    auto runs = [&](char row) { return std::strchr(rows, row) != nullptr; };
    std::mt19937 rng(4711);
    std::vector<Item> items(N);
    for (Item &it : items) {
        it.x = rng() % (W - S), it.y = rng() % (H - S);
        it.colour = rng() & 0xFFFFFF;
        it.alpha = 24 + rng() % 232;
    }
    InstallLayerServices();
    std::printf("%-34s %12s %12s %12s %8s %8s\n", "row", "ours/s", "pixman/s", "sdl/s", "/pixman", "/sdl");
    double fullAtOne = 0;
    for (int row = 0; row < 3; row++) {
        if (!runs((char)('a' + row))) continue;
        bool masked = row == 2;
        std::vector<Item> placed = items;
        Ours ours;
        Pixman px;
        Sdl sdl;
        ours.Make(placed, masked);
        px.Make(placed, masked);
        sdl.Make(placed, masked);
        int x = 0, y = 0, w = W, h = H;
        if (row == 1) {
            // One layer in the middle of the stack moves 7 pixels right: old and new place.
            Item &m = placed[N / 2];
            x = m.x, y = m.y, w = S + 7, h = S;
            m.x += 7;
            lvLayer *l = ours.layers[N / 2];
            l->graphics[0]->x += 7, l->graphics[0]->left += 7;
        }
        double a = Rate(seconds, [&] { ours.Refresh(x, y, w, h); });
        double b = Rate(seconds, [&] { px.Compose(placed, x, y, w, h); });
        double c = Rate(seconds, [&] { sdl.Compose(placed, x, y, w, h); });
        if (row == 0) fullAtOne = a;
        const char *names[] = {"(a) full refresh, alpha brushes", "(b) one layer moved 7 px", "(c) full, masked opaque"};
        std::printf("%-34s %12.1f %12.1f %12.1f %8.2f %8.2f\n", names[row], a, b, c, a / b, a / c);
        ours.Free();
        px.Free();
        sdl.Free();
    }
    if (runs('d')) {
        double ours = TurnOurs(items, seconds), pixman = TurnPixman(items, seconds);
        std::printf("%-34s %12.1f %12.1f %12s %8.2f %8s\n", "(d) 200 alpha layers turned 1 deg", ours, pixman, "-",
                    ours / pixman, "-");
    }
    if (runs('g')) {
        ManyRounds m = MeasureManyLayers(seconds);
        std::printf("%-34s %12.1f %12.1f %12.1f %8.2f %8.2f   ms a round (10^5 made, then all freed)\n",
                    "(g) 10^5 layers inserted, removed", m.ours, m.pixman, m.sdl, m.pixman / m.ours, m.sdl / m.ours);
    }
    if (!runs('e') && !runs('f')) {
        RemoveLayerServices();
        return 0;
    }
    Scaled sc = MeasureScaled(items, seconds);
    std::printf("%-34s %12.1f %12.1f %12s %8.2f %8s\n", "(e) x2 resize: ScaleBGPicToDisplay", sc.resizeOurs,
                sc.resizePixman, "-", sc.resizeRatio, "-");
    std::printf("%-34s %12.1f %12.1f %12s %8.2f %8s\n", "(e') the same, nearest (default)", sc.resizeNearest,
                sc.resizePixman, "-", sc.nearestRatio, "-");
    std::printf("%-34s %12.1f %12s %12s %8s %8s   (a) at 1:1 %.1f/s, ratio %.2f\n", "(f) x2 full refresh", sc.refresh,
                "-", "-", "-", "-", fullAtOne, fullAtOne > 0 ? sc.refresh / fullAtOne : 0);
    std::printf("%-34s %12.1f %12s %12s %8s %8s   the same pixels at 1:1 %.1f/s, ratio %.2f\n",
                "(f') x2 full refresh", sc.refresh, "-", "-", "-", "-", sc.sameAtOne, sc.sameRatio);
    RemoveLayerServices();
    return 0;
}

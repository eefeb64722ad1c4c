// effects_bench.cpp - megapixels a second of the image effects beside the
// nearest OpenCV imgproc call, both measured by Google Benchmark in the same
// run, with a summary of the ratio ours / OpenCV:
//   ConvolveImage blur at sigma 1 (7 taps) and radius 5 (11 taps), 640 x 480
//   and 1920 x 1080, beside cv::GaussianBlur (same size and sigma,
//   BORDER_REPLICATE, CV_8UC4); emboss and sharpen 7 x 7 beside cv::filter2D;
//   BuildShadowMask of a 256 x 256 plane beside cv::GaussianBlur on CV_8UC1;
//   swirl and perspective of 640 x 480 beside cv::remap (map made beforehand)
//   and cv::warpPerspective. Our swirl works in place, so each call reads the
//   last one's result; SwirlChained has remap do the same (its source is the
//   last call's output), where Swirl has it read one untouched source. Each runs twice: both sides on one thread, then
//   both on every processor the process may use (our row bands beside
//   OpenCV's own threads); the summary gives both ratios.
// The smooth perspective is an elliptical weighted average (some 20 to 40 source
// pixels a result pixel), which OpenCV has not: its row stands beside OpenCV's
// bilinear warp (4 source pixels) and also beside ImageMagick's EWA distort, the
// same kind of filter, when libMagickCore is installed (opened with dlopen, one
// thread: MAGICK_THREAD_LIMIT is fixed before the library starts).
// Our sums are doubles term by term (the pixels are fixed to the last bit);
// OpenCV's 8-bit paths use fixed point; the goal is 1.0 or more of OpenCV.
// Depends on: lv_images, OpenCV core and imgproc, Google Benchmark.
// Run: build-bench/bin/effects_bench [--benchmark_filter=...]
#include "images/lveffects.h"
#include "platform/lvplatform.h"
#include "raster/lvrowbands.h"
#include "raster/lvbitmap.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

// A picture as both sides see it: our bitmap and an OpenCV matrix of the same pixels.
struct Pair {
    lvBitMapHandle *rgb;
    cv::Mat mat;
    int w, h;
    Pair(int width, int height) : mat(height, width, CV_8UC4), w(width), h(height) {
        rgb = AllocRgbBitmap(w, h, 0, nullptr);
        std::mt19937 rng(unsigned(w * 31 + h));
        lvScopedLock l(rgb, 0);
        uint32_t previous = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // Noise smoothed along the row, as pictures are.
                uint32_t v = (((rng() & 0x00FEFEFEu) >> 1) + ((previous & 0x00FEFEFEu) >> 1)) | 0xFF000000u;
                previous = v;
                reinterpret_cast<uint32_t *>(l.lock.pixels)[size_t(y) * l.lock.rowLength + x] = v;
                std::memcpy(mat.ptr<uint8_t>(y) + 4 * x, &v, 4);
            }
    }
    ~Pair() { FreeBitmapHandle(rgb); }
};

// The last argument of every run: 1 one thread each, 0 all threads each.
void Threads(benchmark::State &s) {
    int one = int(s.range(s.range(0) > 1 ? 2 : 0)) == 1;
    SetRowBandWorkers(one ? 1 : 0);
    cv::setNumThreads(one ? 1 : RowBandWorkers());
}

void Rate(benchmark::State &s, double pixels) {
    s.counters["MPix/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- Blur -------------------------------------------------------------------
void BM_Blur7_Ours(benchmark::State &s) {
    Threads(s);
    Pair p(int(s.range(0)), int(s.range(1)));
    for (auto _ : s) ConvolveImage(CONVOLVE_BLUR, p.rgb, nullptr, p.w, p.h, 0, 1, nullptr);
    Rate(s, p.w * double(p.h));
}
void BM_Blur7_OpenCV(benchmark::State &s) {
    Threads(s);
    Pair p(int(s.range(0)), int(s.range(1)));
    cv::Mat out;
    for (auto _ : s) cv::GaussianBlur(p.mat, out, cv::Size(7, 7), 1.0, 1.0, cv::BORDER_REPLICATE);
    Rate(s, p.w * double(p.h));
}
void BM_Blur11_Ours(benchmark::State &s) {
    Threads(s);
    Pair p(int(s.range(0)), int(s.range(1)));
    for (auto _ : s) ConvolveImage(CONVOLVE_BLUR, p.rgb, nullptr, p.w, p.h, 5, 5.0 / 3, nullptr);
    Rate(s, p.w * double(p.h));
}
void BM_Blur11_OpenCV(benchmark::State &s) {
    Threads(s);
    Pair p(int(s.range(0)), int(s.range(1)));
    cv::Mat out;
    for (auto _ : s) cv::GaussianBlur(p.mat, out, cv::Size(11, 11), 5.0 / 3, 5.0 / 3, cv::BORDER_REPLICATE);
    Rate(s, p.w * double(p.h));
}

// ---- 7 x 7 kernels ----------------------------------------------------------
void Square(benchmark::State &s, int kind, bool ours) {
    Threads(s);
    Pair p(640, 480);
    double *k = MakeSquareKernel(kind, 7, 1.0);
    cv::Mat kernel(7, 7, CV_64F, k), out;
    for (auto _ : s) {
        if (ours) ConvolveImage(kind, p.rgb, nullptr, p.w, p.h, 3, 1, nullptr);
        else cv::filter2D(p.mat, out, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    }
    FreeMemory(k);
    Rate(s, p.w * double(p.h));
}
void BM_Emboss_Ours(benchmark::State &s) { Square(s, CONVOLVE_EMBOSS, true); }
void BM_Emboss_OpenCV(benchmark::State &s) { Square(s, CONVOLVE_EMBOSS, false); }
void BM_Sharpen_Ours(benchmark::State &s) { Square(s, CONVOLVE_SHARPEN, true); }
void BM_Sharpen_OpenCV(benchmark::State &s) { Square(s, CONVOLVE_SHARPEN, false); }

// ---- Shadow mask ------------------------------------------------------------
const int Shadow = 256;
void BM_Shadow_Ours(benchmark::State &s) {
    Threads(s);
    lvBitMapHandle *alpha = AllocAlphaBitmap(Shadow, Shadow, 1, nullptr, 0);
    uint8_t *px;
    int rb;
    uintptr_t t = GetPlanePixels(alpha, &px, &rb, 1);
    for (int y = 32; y < Shadow - 32; y++) std::memset(px + size_t(y) * rb + 32, 255, Shadow - 64);
    ReleasePlanePixels(t);
    for (auto _ : s) FreeBitmapHandle(BuildShadowMask(alpha, nullptr, nullptr, -1, 0, 0, Shadow, Shadow, 4, 4.0 / 3, 255, 0, 0));
    FreeBitmapHandle(alpha);
    Rate(s, (Shadow + 8) * double(Shadow + 8));
}
void BM_Shadow_OpenCV(benchmark::State &s) {
    Threads(s);
    cv::Mat plane(Shadow + 8, Shadow + 8, CV_8UC1, cv::Scalar(0)), out;
    plane(cv::Rect(36, 36, Shadow - 64, Shadow - 64)).setTo(255);
    for (auto _ : s) cv::GaussianBlur(plane, out, cv::Size(9, 9), 4.0 / 3, 4.0 / 3, cv::BORDER_REPLICATE);
    Rate(s, (Shadow + 8) * double(Shadow + 8));
}

// ---- Swirl and perspective --------------------------------------------------
void BM_Swirl_Ours(benchmark::State &s) {
    Threads(s);
    Pair p(640, 480);
    for (auto _ : s) SwirlImage(p.rgb, nullptr, nullptr, p.w, p.h, 180);
    Rate(s, p.w * double(p.h));
}
// OpenCV's remap with the swirl's map; chained: each call's source is the last call's result.
void SwirlOpenCV(benchmark::State &s, bool chained) {
    Threads(s);
    Pair p(640, 480);
    cv::Mat mapX(p.h, p.w, CV_32FC1), mapY(p.h, p.w, CV_32FC1), out;
    double cx = p.w / 2.0, cy = p.h / 2.0, R = std::max(cx, cy), sy = double(p.w) / p.h;
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
            double dx = x - cx, dy = (y - cy) * sy, d = std::sqrt(dx * dx + dy * dy);
            double a = d < R ? (1 - d / R) * (1 - d / R) * M_PI : 0;
            mapX.at<float>(y, x) = float(cx + std::cos(a) * dx - std::sin(a) * dy);
            mapY.at<float>(y, x) = float(cy + (std::sin(a) * dx + std::cos(a) * dy) / sy);
        }
    if (chained) {
        // Each call takes the last one's result, as an in-place swirl does: on several
        // threads the rows a thread gathers from were then written by the others.
        cv::Mat from = p.mat.clone();
        for (auto _ : s) {
            cv::remap(from, out, mapX, mapY, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
            std::swap(from, out);
        }
    } else {
        for (auto _ : s) cv::remap(p.mat, out, mapX, mapY, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    }
    Rate(s, p.w * double(p.h));
}
void BM_Swirl_OpenCV(benchmark::State &s) { SwirlOpenCV(s, false); }
void BM_SwirlChained_Ours(benchmark::State &s) { BM_Swirl_Ours(s); }
void BM_SwirlChained_OpenCV(benchmark::State &s) { SwirlOpenCV(s, true); }
void Perspective(benchmark::State &s, bool ours, int smooth) {
    Threads(s);
    Pair p(640, 480);
    const double v[16] = {0, 0, 40, 20, 640, 0, 580, 0, 640, 480, 640, 480, 0, 480, 0, 450};
    cv::Point2f from[4] = {{0, 0}, {640, 0}, {640, 480}, {0, 480}}, to[4] = {{40, 20}, {580, 0}, {640, 480}, {0, 450}};
    cv::Mat m = cv::getPerspectiveTransform(from, to), out;
    for (auto _ : s) {
        if (ours) {
            lvDistortResult r{};
            if (DistortImage(p.rgb, nullptr, nullptr, nullptr, p.w, p.h, DISTORT_PERSPECTIVE, v, 16, smooth, -1, &r) == 0) {
                FreeBitmapHandle(r.rgb);
                FreeBitmapHandle(r.mask);
                FreeBitmapHandle(r.alpha);
            }
        } else {
            cv::warpPerspective(p.mat, out, m, cv::Size(p.w, p.h), smooth ? cv::INTER_LINEAR : cv::INTER_NEAREST);
        }
    }
    Rate(s, p.w * double(p.h));
}
// ImageMagick 6's MagickCore, reached through the few entry points the row calls (the
// library is a peer here, not a dependency: without it the row is skipped).
struct MagickPeer {
    void *lib = nullptr;
    void *(*acquireException)();
    void *(*destroyException)(void *);
    void *(*constitute)(size_t, size_t, const char *, int, const void *, void *);
    void *(*distort)(const void *, int, size_t, const double *, int, void *);
    void *(*destroyImage)(void *);
    static constexpr int kCharPixel = 1, kPerspectiveDistortion = 4;
    MagickPeer() {
        setenv("MAGICK_THREAD_LIMIT", "1", 1);
        lib = dlopen("libMagickCore-6.Q16.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;
        auto genesis = reinterpret_cast<void (*)(const char *, int)>(dlsym(lib, "MagickCoreGenesis"));
        acquireException = reinterpret_cast<decltype(acquireException)>(dlsym(lib, "AcquireExceptionInfo"));
        destroyException = reinterpret_cast<decltype(destroyException)>(dlsym(lib, "DestroyExceptionInfo"));
        constitute = reinterpret_cast<decltype(constitute)>(dlsym(lib, "ConstituteImage"));
        distort = reinterpret_cast<decltype(distort)>(dlsym(lib, "DistortImage"));
        destroyImage = reinterpret_cast<decltype(destroyImage)>(dlsym(lib, "DestroyImage"));
        if (!genesis || !acquireException || !destroyException || !constitute || !distort || !destroyImage) {
            dlclose(lib);
            lib = nullptr;
            return;
        }
        genesis("effects_bench", 0);
    }
};

// The same mapping given as ImageMagick's control points: source x, y, then where it goes.
void BM_SmoothPerspective_ImageMagick(benchmark::State &s) {
    static MagickPeer im;
    if (!im.lib) {
        s.SkipWithError("libMagickCore-6.Q16.so.6 is not installed");
        return;
    }
    if (s.range(0) != 1) {
        s.SkipWithError("one thread only");
        return;
    }
    Pair p(640, 480);
    const double points[16] = {0, 0, 40, 20, 640, 0, 580, 0, 640, 480, 640, 480, 0, 480, 0, 450};
    void *error = im.acquireException();
    void *source = im.constitute(size_t(p.w), size_t(p.h), "BGRA", MagickPeer::kCharPixel, p.mat.data, error);
    for (auto _ : s) {
        void *out = source ? im.distort(source, MagickPeer::kPerspectiveDistortion, 16, points, 0, error) : nullptr;
        if (!out) {
            s.SkipWithError("DistortImage failed");
            break;
        }
        im.destroyImage(out);
    }
    if (source) im.destroyImage(source);
    im.destroyException(error);
    Rate(s, p.w * double(p.h));
}

void BM_Perspective_Ours(benchmark::State &s) { Perspective(s, true, 0); }
void BM_Perspective_OpenCV(benchmark::State &s) { Perspective(s, false, 0); }
void BM_SmoothPerspective_Ours(benchmark::State &s) { Perspective(s, true, 1); }
void BM_SmoothPerspective_OpenCV(benchmark::State &s) { Perspective(s, false, 1); }

#define LV_SIZES                                                                                                 \
    ->Args({640, 480, 1})->Args({1920, 1080, 1})->Args({640, 480, 0})->Args({1920, 1080, 0})                    \
    ->Unit(benchmark::kMillisecond)->UseRealTime()
// Wall time: with threads, the CPU time of the calling thread alone would flatter both sides.
#define LV_ONE_SIZE ->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_Blur7_Ours) LV_SIZES;
BENCHMARK(BM_Blur7_OpenCV) LV_SIZES;
BENCHMARK(BM_Blur11_Ours) LV_SIZES;
BENCHMARK(BM_Blur11_OpenCV) LV_SIZES;
BENCHMARK(BM_Emboss_Ours) LV_ONE_SIZE;
BENCHMARK(BM_Emboss_OpenCV) LV_ONE_SIZE;
BENCHMARK(BM_Sharpen_Ours) LV_ONE_SIZE;
BENCHMARK(BM_Sharpen_OpenCV) LV_ONE_SIZE;
BENCHMARK(BM_Shadow_Ours) LV_ONE_SIZE;
BENCHMARK(BM_Shadow_OpenCV) LV_ONE_SIZE;
BENCHMARK(BM_Swirl_Ours) LV_ONE_SIZE;
BENCHMARK(BM_Swirl_OpenCV) LV_ONE_SIZE;
BENCHMARK(BM_SwirlChained_Ours) LV_ONE_SIZE;
BENCHMARK(BM_SwirlChained_OpenCV) LV_ONE_SIZE;
BENCHMARK(BM_Perspective_Ours) LV_ONE_SIZE;
BENCHMARK(BM_Perspective_OpenCV) LV_ONE_SIZE;
BENCHMARK(BM_SmoothPerspective_Ours) LV_ONE_SIZE;
BENCHMARK(BM_SmoothPerspective_OpenCV) LV_ONE_SIZE;
BENCHMARK(BM_SmoothPerspective_ImageMagick)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Collects every run's rate and prints one row per operation and size.
struct SummaryReporter : benchmark::ConsoleReporter {
    std::map<std::string, double> rate;  // "Blur7_Ours/640/480" -> MPix/s
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            // With repetitions, the median stands for the run.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            auto it = r.counters.find("MPix/s");
            std::string name = r.run_name.str().substr(3);
            size_t real = name.find("/real_time");
            if (real != std::string::npos) name.erase(real);
            if (it != r.counters.end()) rate[name] = it->second.value;
        }
    }
    double Get(const std::string &op, const char *who, const std::string &size, int one) const {
        auto it = rate.find(op + "_" + who + size + (one ? "/1" : "/0"));
        return it == rate.end() ? 0 : it->second;
    }
    void PrintSummary() const {
        int all = RowBandWorkers();
        std::printf("\n%-18s %-10s %12s %12s %8s | all threads (%d): %9s %11s %8s\n", "effect", "size", "ours MP/s",
                    "OpenCV MP/s", "ratio", all, "ours MP/s", "OpenCV MP/s", "ratio");
        const struct { const char *op; const char *size; const char *label; } rows[] = {
            {"Blur7", "/640/480", "640x480"}, {"Blur7", "/1920/1080", "1920x1080"}, {"Blur11", "/640/480", "640x480"},
            {"Blur11", "/1920/1080", "1920x1080"}, {"Emboss", "", "640x480"}, {"Sharpen", "", "640x480"},
            {"Shadow", "", "256x256"}, {"Swirl", "", "640x480"}, {"SwirlChained", "", "640x480"}, {"Perspective", "", "640x480"},
            {"SmoothPerspective", "", "640x480"},
        };
        for (const auto &r : rows) {
            double ours = Get(r.op, "Ours", r.size, 1), peer = Get(r.op, "OpenCV", r.size, 1);
            double oursAll = Get(r.op, "Ours", r.size, 0), peerAll = Get(r.op, "OpenCV", r.size, 0);
            if (ours <= 0 && oursAll <= 0) continue;  // filtered out of this run
            std::printf("%-18s %-10s %12.1f %12.1f %8.2f | %28.1f %11.1f %8.2f\n", r.op, r.label, ours, peer,
                        peer > 0 ? ours / peer : 0.0, oursAll, peerAll, peerAll > 0 ? oursAll / peerAll : 0.0);
        }
        // The filter of the same kind: ImageMagick's EWA on one thread.
        double ours = Get("SmoothPerspective", "Ours", "", 1), magick = Get("SmoothPerspective", "ImageMagick", "", 1);
        if (ours > 0 && magick > 0)
            std::printf("%-18s %-10s %12.1f %12.1f %8.2f | (ImageMagick EWA distort, one thread)\n", "SmoothPersp/IM",
                        "640x480", ours, magick, ours / magick);
    }
};

}  // namespace

int main(int argc, char **argv) {
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}

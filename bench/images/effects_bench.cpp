// effects_bench.cpp - megapixels a second of the image effects beside the
// nearest OpenCV imgproc call, both measured by Google Benchmark in the same
// run, rounds interleaved (ours, OpenCV, ours, ...) and medians taken, with the
// ratio ours / OpenCV and the machine's load at the start and end:
//   ConvolveImage blur at sigma 1 (7 taps) and radius 5 (11 taps), 640 x 480
//   and 1920 x 1080, beside cv::GaussianBlur (same size and sigma,
//   BORDER_REPLICATE, CV_8UC4); emboss and sharpen 7 x 7 beside cv::filter2D;
//   BuildShadowMask of a 256 x 256 plane beside cv::GaussianBlur on CV_8UC1;
//   swirl and perspective of 640 x 480 beside cv::remap (map made beforehand)
//   and cv::warpPerspective. Our swirl works in place, so each call reads the
//   last one's result; SwirlChained has remap do the same (its source is the
//   last call's output), where Swirl has it read one untouched source. Each runs twice: both sides on one thread, then
//   both on every processor the process may use (our row bands beside
//   OpenCV's own threads, as many); run under taskset to give both the same cores.
// The smooth perspective is an elliptical weighted average (some 20 to 40 source
// pixels a result pixel), which OpenCV has not: its row stands beside OpenCV's
// bilinear warp (4 source pixels) and also beside ImageMagick's EWA distort, the
// same kind of filter, when libMagickCore is installed (opened with dlopen, one
// thread: MAGICK_THREAD_LIMIT is fixed before the library starts).
// Our sums are doubles term by term (the pixels are fixed to the last bit);
// OpenCV's 8-bit paths use fixed point; the goal is 1.0 or more of OpenCV.
// Depends on: lv_images, OpenCV core and imgproc.
// Run: taskset -c 2,3 build-bench/bin/effects_bench [rounds [part of "name size", e.g. "Blur7 1920"]]
// With EFFECTS_BENCH_OURS=n the Blur7Once and Blur7Smooth rows run only our side, n
// calls on one thread, and print the least, first quartile and median of each call's
// processor time (the thread's own clock): on a loaded machine, where rates beside the
// peer swing by a third from run to run, two builds of ours still compare within a few
// per cent.
#include "images/lveffects.h"
#include "platform/lvplatform.h"
#include "raster/lvrowbands.h"
#include "raster/lvbitmap.h"

#include "bench/common/rounds.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdlib>
#include <dlfcn.h>
#include <cstdio>
#include <cstring>
#include <functional>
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

// Both sides on one thread (one = true) or on every processor this process may use.
void Threads(bool one) {
    SetRowBandWorkers(one ? 1 : 0);
    cv::setNumThreads(one ? 1 : RowBandWorkers());
}

// ImageMagick 6's MagickCore, reached through the few entry points the row calls (the
// library is a peer here, not a dependency: without it the row is left out).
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

const double kPerspectivePoints[16] = {0, 0, 40, 20, 640, 0, 580, 0, 640, 480, 640, 480, 0, 480, 0, 450};

// OpenCV's remap with the swirl's map.
void SwirlMaps(int w, int h, cv::Mat &mapX, cv::Mat &mapY) {
    mapX.create(h, w, CV_32FC1), mapY.create(h, w, CV_32FC1);
    double cx = w / 2.0, cy = h / 2.0, R = std::max(cx, cy), sy = double(w) / h;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double dx = x - cx, dy = (y - cy) * sy, d = std::sqrt(dx * dx + dy * dy);
            double a = d < R ? (1 - d / R) * (1 - d / R) * M_PI : 0;
            mapX.at<float>(y, x) = float(cx + std::cos(a) * dx - std::sin(a) * dy);
            mapY.at<float>(y, x) = float(cy + (std::sin(a) * dx + std::cos(a) * dy) / sy);
        }
}

int Rounds = 7;
const char *Filter = nullptr;  // a part of "name size" that the rows run must have

// The processor time f takes on this thread, in seconds.
double ThreadSeconds(const std::function<void()> &f) {
    timespec a, b;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    f();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    return double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9;
}

// The Blur7Once and Blur7Smooth rows' own side alone, `calls` times each on one thread:
// call(once) puts the picture back and answers the seconds of processor time the blur took.
void OursAlone(int w, int h, int calls, const std::function<double(bool)> &call) {
    for (bool once : {true, false}) {
        const char *op = once ? "Blur7Once" : "Blur7Smooth";
        char label[32], name[64];
        std::snprintf(label, sizeof label, "%dx%d", w, h);
        std::snprintf(name, sizeof name, "%s %s", op, label);
        if (Filter && !std::strstr(name, Filter)) continue;
        Threads(true);
        std::vector<double> us;
        for (int c = 0; c < calls; c++) us.push_back(call(once) * 1e6);
        std::sort(us.begin(), us.end());
        std::printf("%-18s %-10s ours alone, %d calls: least %.0f, quartile %.0f, median %.0f us of processor time\n",
                    op, label, calls, us[0], us[us.size() / 4], us[us.size() / 2]);
    }
}

// One row: ours and its peer take turns, `Rounds` times, on one thread and then on all.
void Row(const char *op, int w, int h, const std::function<void()> &ours, const std::function<void()> &peer,
         bool oneThreadOnly = false) {
    char label[32], name[64];
    std::snprintf(label, sizeof label, "%dx%d", w, h);
    std::snprintf(name, sizeof name, "%s %s", op, label);
    if (Filter && !std::strstr(name, Filter)) return;
    std::printf("%-18s %-10s", op, label);
    for (bool one : {true, false}) {
        if (!one && oneThreadOnly) {
            std::printf(" | %12s", "(one thread only)");
            break;
        }
        Threads(one);
        std::vector<double> t = lvbench::InterleavedMedians({&ours, &peer}, Rounds);
        double a = w * double(h) / t[0] / 1e6, b = w * double(h) / t[1] / 1e6;
        std::printf(" %s%10.1f %11.1f %7.2f", one ? "" : "| ", a, b, a / b);
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1) Rounds = std::max(1, std::atoi(argv[1]));
    if (argc > 2) Filter = argv[2];
    lvbench::PrintLoad("start");
    // OpenCV picks its paths by its own test (OPENCV_CPU_DISABLE=AVX512_SKX,... narrows it).
    std::printf("OpenCV on %s\n", cv::checkHardwareSupport(CV_CPU_AVX512_SKX) ? "AVX-512"
                                  : cv::checkHardwareSupport(CV_CPU_AVX2)     ? "AVX2"
                                                                              : "SSE");
    SetRowBandWorkers(0);
    std::printf("%d rounds each, interleaved, medians; MPix/s\n", Rounds);
    std::printf("%-18s %-10s %10s %11s %7s | all threads (%d): ours, OpenCV, ratio\n", "effect", "size", "ours",
                "OpenCV", "ratio", RowBandWorkers());
    for (int blur : {7, 11}) {
        const char *op = blur == 7 ? "Blur7" : "Blur11";
        // Sigma 1 at 7 taps; radius 5 and sigma 5 / 3 at 11.
        double radius = blur == 7 ? 0 : 5, sigma = blur == 7 ? 1.0 : 5.0 / 3;
        for (auto [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
            Pair p(w, h);
            cv::Mat out;
            auto peer = [&] { cv::GaussianBlur(p.mat, out, cv::Size(blur, blur), sigma, sigma, cv::BORDER_REPLICATE); };
            Row(op, w, h, [&] { ConvolveImage(CONVOLVE_BLUR, p.rgb, nullptr, p.w, p.h, radius, sigma, nullptr); },
                peer);
            if (blur != 7) continue;
            // Ours blurs in place, so the row above blurs its last result again: a picture
            // smoother each call, whose sums land ever nearer whole bytes, and how smooth
            // depends on how many calls the machine made. The rows below put a picture back
            // before each call: the first picture, as a user blurs a photograph once, and that
            // picture blurred twenty times, a smooth one whose sums need the double sums most.
            // OpenCV blurs the same picture in place too, put back by the same copy, so both
            // sides count the copy.
            Pair fresh(w, h);
            auto restore = [&](const cv::Mat &from) {
                lvScopedLock l(fresh.rgb, 0);
                for (int y = 0; y < h; y++)
                    std::memcpy(static_cast<uint8_t *>(l.lock.pixels) + size_t(y) * l.lock.rowLength * 4,
                                from.ptr<uint8_t>(y), size_t(w) * 4);
            };
            cv::Mat first = fresh.mat.clone(), smooth = fresh.mat.clone(), work = fresh.mat.clone();
            for (int i = 0; i < 20; i++) ConvolveImage(CONVOLVE_BLUR, fresh.rgb, nullptr, w, h, radius, sigma, nullptr);
            {
                lvScopedLock l(fresh.rgb, 0);
                for (int y = 0; y < h; y++)
                    std::memcpy(smooth.ptr<uint8_t>(y),
                                static_cast<uint8_t *>(l.lock.pixels) + size_t(y) * l.lock.rowLength * 4, size_t(w) * 4);
            }
            if (const char *alone = std::getenv("EFFECTS_BENCH_OURS")) {
                OursAlone(w, h, std::max(1, std::atoi(alone)), [&](bool once) {
                    restore(once ? first : smooth);
                    return ThreadSeconds([&] {
                        ConvolveImage(CONVOLVE_BLUR, fresh.rgb, nullptr, w, h, radius, sigma, nullptr);
                    });
                });
                continue;
            }
            for (const cv::Mat *from : {&first, &smooth})
                Row(from == &first ? "Blur7Once" : "Blur7Smooth", w, h, [&] {
                    restore(*from);
                    ConvolveImage(CONVOLVE_BLUR, fresh.rgb, nullptr, w, h, radius, sigma, nullptr);
                }, [&] {
                    for (int y = 0; y < h; y++) std::memcpy(work.ptr<uint8_t>(y), from->ptr<uint8_t>(y), size_t(w) * 4);
                    cv::GaussianBlur(work, work, cv::Size(blur, blur), sigma, sigma, cv::BORDER_REPLICATE);
                });
        }
    }
    for (int kind : {CONVOLVE_EMBOSS, CONVOLVE_SHARPEN}) {
        const char *op = kind == CONVOLVE_EMBOSS ? "Emboss" : "Sharpen";
        Pair p(640, 480);
        double *k = MakeSquareKernel(kind, 7, 1.0);
        cv::Mat kernel(7, 7, CV_64F, k), out;
        Row(op, p.w, p.h, [&] { ConvolveImage(kind, p.rgb, nullptr, p.w, p.h, 3, 1, nullptr); },
            [&] { cv::filter2D(p.mat, out, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE); });
        FreeMemory(k);
    }
    {
        const int n = 256;
        lvBitMapHandle *alpha = AllocAlphaBitmap(n, n, 1, nullptr, 0);
        uint8_t *px;
        int rb;
        uintptr_t t = GetPlanePixels(alpha, &px, &rb, 1);
        for (int y = 32; y < n - 32; y++) std::memset(px + size_t(y) * rb + 32, 255, n - 64);
        ReleasePlanePixels(t);
        cv::Mat plane(n + 8, n + 8, CV_8UC1, cv::Scalar(0)), out;
        plane(cv::Rect(36, 36, n - 64, n - 64)).setTo(255);
        Row("Shadow", n + 8, n + 8,
            [&] { FreeBitmapHandle(BuildShadowMask(alpha, nullptr, nullptr, -1, 0, 0, n, n, 4, 4.0 / 3, 255, 0, 0)); },
            [&] { cv::GaussianBlur(plane, out, cv::Size(9, 9), 4.0 / 3, 4.0 / 3, cv::BORDER_REPLICATE); });
        FreeBitmapHandle(alpha);
    }
    {
        // Our swirl works in place: each call reads the last one's result. Swirl has remap read
        // one untouched source; SwirlChained has it read its own last result too (on several
        // threads the rows a thread gathers from were then written by the others).
        Pair p(640, 480);
        cv::Mat mapX, mapY, out, from = p.mat.clone();
        SwirlMaps(p.w, p.h, mapX, mapY);
        auto ours = [&] { SwirlImage(p.rgb, nullptr, nullptr, p.w, p.h, 180); };
        Row("Swirl", p.w, p.h, ours,
            [&] { cv::remap(p.mat, out, mapX, mapY, cv::INTER_NEAREST, cv::BORDER_REPLICATE); });
        Row("SwirlChained", p.w, p.h, ours, [&] {
            cv::remap(from, out, mapX, mapY, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
            std::swap(from, out);
        });
    }
    {
        Pair p(640, 480);
        cv::Point2f from[4] = {{0, 0}, {640, 0}, {640, 480}, {0, 480}}, to[4] = {{40, 20}, {580, 0}, {640, 480}, {0, 450}};
        cv::Mat m = cv::getPerspectiveTransform(from, to), out;
        for (int smooth : {0, 1}) {
            auto ours = [&] {
                lvDistortResult r{};
                if (DistortImage(p.rgb, nullptr, nullptr, nullptr, p.w, p.h, DISTORT_PERSPECTIVE, kPerspectivePoints,
                                 16, smooth, -1, &r) == 0) {
                    FreeBitmapHandle(r.rgb);
                    FreeBitmapHandle(r.mask);
                    FreeBitmapHandle(r.alpha);
                }
            };
            Row(smooth ? "SmoothPerspective" : "Perspective", p.w, p.h, ours, [&] {
                cv::warpPerspective(p.mat, out, m, cv::Size(p.w, p.h), smooth ? cv::INTER_LINEAR : cv::INTER_NEAREST);
            });
            if (!smooth) continue;
            // The smooth perspective is an elliptical weighted average, which OpenCV has
            // not: ImageMagick's EWA distort is the peer of the same filter (one thread).
            static MagickPeer im;
            if (!im.lib) continue;
            void *error = im.acquireException();
            void *source =
                im.constitute(size_t(p.w), size_t(p.h), "BGRA", MagickPeer::kCharPixel, p.mat.data, error);
            if (source)
                Row("SmoothPersp/IM", p.w, p.h, ours, [&] {
                    if (void *o = im.distort(source, MagickPeer::kPerspectiveDistortion, 16, kPerspectivePoints, 0, error))
                        im.destroyImage(o);
                }, true);
            if (source) im.destroyImage(source);
            im.destroyException(error);
        }
    }
    std::printf("ratio: ours / peer (OpenCV; SmoothPersp/IM: ImageMagick's EWA distort)\n");
    lvbench::PrintLoad("end");
    return 0;
}

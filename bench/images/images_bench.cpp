// images_bench.cpp - megapixels a second of ReadPngFile (RGB and RGBA), DecodeJpegImage
// (orientations 1 and 6), EncodeJpegImage and LoadImageSource from disk, each beside
// the plain library loop that does the nearest same job (png_read_image,
// jpeg_read_scanlines into JCS_EXT_BGRX, jpeg_write_scanlines, the reader alone),
// measured in the same run, with the ratio ours / peer (goal: 0.9 or more). GIF rows:
// the 50 frames of a 640 x 480, 256-colour anim read in order through ReadGifFrame (pens)
// beside giflib's DGifSlurp of the same file (goal 0.8 or more), and one such still
// written by WriteGifFrame beside giflib's EGifPutLine. MJPEG AVI rows: 30 frames of
// 640 x 480 at quality 90 written by WriteAviFrame beside the bare EncodeJpegImage of the
// same frames, and read in order by DecodeAviFrame beside the bare DecodeJpegImage.
//
// The picture is 1920 x 1080, gradients with noise, made here; it is written as an
// RGB PNG, an RGBA PNG and a quality-90 4:2:0 JPEG into a temporary folder.
// Depends on: lv_formats, libpng, libjpeg-turbo, giflib. Run: build-bench/bin/images_bench [rounds [part of a row's name]]
#include "formats/lvformats.h"
#include "formats/lvavi.h"
#include "formats/lvgif.h"
#include "raster/lvbitmap.h"

#include "bench/common/rounds.h"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int W = 1920, H = 1080;
int rounds = 7;
const char *only = nullptr;  // a part of the names of the rows to run; all when none

double Seconds(const std::function<void()> &job)
{
    auto start = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ours and the peer take turns, so that both meet the same load of a shared machine;
// the best round of each counts.
void Row(const char *name, const std::function<void()> &ours, const char *peerName, const std::function<void()> &peer,
         double mpx = W * (double)H / 1e6)
{
    if (only && !std::strstr(name, only)) return;
    ours();  // warm the caches and the allocator
    peer();
    double a = 1e9, b = 1e9;
    for (int i = 0; i < rounds; i++) {
        a = std::min(a, Seconds(ours));
        b = std::min(b, Seconds(peer));
    }
    std::printf("%-34s %8.1f Mpx/s   %-30s %8.1f Mpx/s   ratio %.2f\n", name, mpx / a, peerName, mpx / b, b / a);
}

std::vector<uint8_t> ReadAll(const std::string &path)
{
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[65536];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, f)) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

void WritePng(const std::string &path, const std::vector<uint32_t> &argb, bool alpha)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, W, H, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < H; y++) png_write_row(png, (png_bytep)(argb.data() + (size_t)y * W));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// The plain libpng loop: png_read_image into rows of the file's own layout.
void PlainPngRead(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_read_info(png, info);
    png_read_update_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<uint8_t> pixels(rowBytes * H);
    std::vector<png_bytep> rows(H);
    for (int y = 0; y < H; y++) rows[y] = pixels.data() + rowBytes * y;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
}

void PlainJpegRead(const std::vector<uint8_t> &file)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    std::vector<uint32_t> pixels((size_t)W * H);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = (JSAMPROW)(pixels.data() + (size_t)cinfo.output_scanline * W);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

std::vector<uint8_t> PlainJpegWrite(const std::vector<uint32_t> &argb, int quality)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = W;
    cinfo.image_height = H;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = (JSAMPROW)(argb.data() + (size_t)cinfo.next_scanline * W);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// ---- GIF ---------------------------------------------------------------------------

const int GW = 640, GH = 480, GFRAMES = 50;

// Frame f's pens: bands that move, with noise, over all 256 pens.
std::vector<uint8_t> GifPens(int f)
{
    std::vector<uint8_t> pens((size_t)GW * GH);
    std::mt19937 rng(f);
    for (int y = 0; y < GH; y++)
        for (int x = 0; x < GW; x++) pens[(size_t)y * GW + x] = (uint8_t)((x + y * 2 + f * 9) / 3 + (rng() % 4));
    return pens;
}

void GifRows(const std::string &dir)
{
    std::string animPath = dir + "/anim.gif", stillPath = dir + "/still.gif", peerPath = dir + "/peer.gif";
    std::vector<uint32_t> palette(256);
    for (int i = 0; i < 256; i++) palette[i] = (uint32_t)(i * 0x010307) & 0xFFFFFF;
    lvBitMapHandle *plane = AllocChunkyBitmap(GW, GH, 1);
    auto fill = [&](const std::vector<uint8_t> &pens) {
        uint8_t *p;
        int rowBytes;
        uintptr_t token = GetPlanePixels(plane, &p, &rowBytes, 1);
        for (int y = 0; y < GH; y++) std::memcpy(p + (size_t)y * rowBytes, &pens[(size_t)y * GW], GW);
        ReleasePlanePixels(token);
    };
    lvGifWriter *writer = nullptr;
    if (OpenGifWriter(animPath.c_str(), nullptr, nullptr, GW, GH, &writer) != 0) return;
    for (int f = 0; f < GFRAMES; f++) {
        fill(GifPens(f));
        WriteGifFrame(writer, plane, 40, palette.data(), 8, -1, 0, 1);
    }
    CloseGifWriter(writer);

    double animMpx = GW * (double)GH * GFRAMES / 1e6;
    Row("ReadGifFrame 50 frames (pens)", [&] {
        lvVFile *file = OpenVFile(animPath.c_str(), LV_VF_READ, nullptr, nullptr);
        int w, h, depth, count;
        lvGifReader *r = OpenGifReader(file, LV_IMGLOAD_PALETTE, &w, &h, &depth, &count);
        for (int f = 0; r && f < count; f++) {
            int d, pen;
            FreeMemory(ReadGifFrame(r, f, nullptr, &d, &pen));
        }
        CloseGifReader(r);
    }, "DGifSlurp", [&] {
        int error;
        GifFileType *gif = DGifOpenFileName(animPath.c_str(), &error);
        if (gif) DGifSlurp(gif);
        DGifCloseFile(gif, &error);
    }, animMpx);
    Row("ReadGifFrame 50 frames (ARGB)", [&] {
        lvVFile *file = OpenVFile(animPath.c_str(), LV_VF_READ, nullptr, nullptr);
        int w, h, depth, count;
        lvGifReader *r = OpenGifReader(file, 0, &w, &h, &depth, &count);
        for (int f = 0; r && f < count; f++) {
            int d, pen;
            FreeMemory(ReadGifFrame(r, f, nullptr, &d, &pen));
        }
        CloseGifReader(r);
    }, "DGifSlurp", [&] {
        int error;
        GifFileType *gif = DGifOpenFileName(animPath.c_str(), &error);
        if (gif) DGifSlurp(gif);
        DGifCloseFile(gif, &error);
    }, animMpx);

    std::vector<uint8_t> still = GifPens(3);
    fill(still);
    // Each round makes its file anew, as the save of a new name does (and the peer's
    // does): a save over a file that is there flushes it to the disk before its rename.
    Row("WriteGifFrame still", [&] {
        unlink(stillPath.c_str());
        lvGifWriter *w = nullptr;
        if (OpenGifWriter(stillPath.c_str(), nullptr, nullptr, GW, GH, &w) == 0) {
            WriteGifFrame(w, plane, 0, palette.data(), 8, -1, 0, 0);
            CloseGifWriter(w);
        }
    }, "EGifPutLine", [&] {
        unlink(peerPath.c_str());
        int error;
        GifFileType *gif = EGifOpenFileName(peerPath.c_str(), false, &error);
        if (!gif) return;
        GifColorType colours[256];
        for (int i = 0; i < 256; i++)
            colours[i] = {(GifByteType)(palette[i] >> 16), (GifByteType)(palette[i] >> 8), (GifByteType)palette[i]};
        ColorMapObject *map = GifMakeMapObject(256, colours);
        EGifPutScreenDesc(gif, GW, GH, 8, 0, map);
        EGifPutImageDesc(gif, 0, 0, GW, GH, false, nullptr);
        for (int y = 0; y < GH; y++) EGifPutLine(gif, still.data() + (size_t)y * GW, GW);
        GifFreeMapObject(map);
        EGifCloseFile(gif, &error);
    }, GW * (double)GH / 1e6);
    FreeBitmapHandle(plane);
}

void AviRows(const char *dir, const std::vector<uint32_t> &picture)
{
    const int AW = 640, AH = 480, N = 30;
    std::vector<std::vector<uint32_t>> frames(N, std::vector<uint32_t>((size_t)AW * AH));
    for (int f = 0; f < N; f++)
        for (int y = 0; y < AH; y++)
            for (int x = 0; x < AW; x++) frames[f][(size_t)y * AW + x] = picture[(size_t)(y + f) * W + x + f * 4];
    std::string path = std::string(dir) + "/clip.avi";
    double mpx = AW * (double)AH * N / 1e6;
    Row("WriteAviFrame 640x480 q90", [&] {
        unlink(path.c_str());
        lvAviWriter *w = nullptr;
        if (OpenAviWriter(path.c_str(), nullptr, nullptr, 25, AW, AH, 90, "clip.avi", &w)) return;
        for (auto &f : frames) WriteAviFrame(w, f.data(), AW, AH);
        FinishAviWriter(w);
    }, "EncodeJpegImage same frames", [&] {
        for (auto &f : frames) {
            lvJpegEncodeRequest request = {};
            request.pixels = f.data(), request.rowBytes = AW * 4, request.width = AW, request.height = AH;
            request.quality = 90;
            EncodeJpegImage(&request);
            FreeEncodedJpeg(request.handle);
        }
    }, mpx);
    std::vector<std::vector<uint8_t>> jpegs;
    for (auto &f : frames) {
        lvJpegEncodeRequest request = {};
        request.pixels = f.data(), request.rowBytes = AW * 4, request.width = AW, request.height = AH;
        request.quality = 90;
        EncodeJpegImage(&request);
        jpegs.emplace_back(request.data, request.data + request.length);
        FreeEncodedJpeg(request.handle);
    }
    Row("DecodeAviFrame 640x480 q90", [&] {
        lvVFile *file = OpenVFile(path.c_str(), LV_VF_READ, nullptr, nullptr);
        int w, h, count;
        lvAviReader *r = file ? OpenAviReader(file, &w, &h, &count) : nullptr;
        if (!r) return;
        for (int f = 0; f < count; f++) FreeMemory(DecodeAviFrame(r, f));
        CloseAviReader(r);
    }, "DecodeJpegImage same frames", [&] {
        for (auto &j : jpegs) {
            int w, h;
            uint32_t *pixels = nullptr;
            DecodeJpegImage(j.data(), j.size(), 0, 1, &w, &h, &pixels);
            FreeMemory(pixels);
        }
    }, mpx);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
    if (argc > 2) only = argv[2];
    // Gradients with noise: a photo-like picture that compresses like one.
    std::vector<uint32_t> argb((size_t)W * H);
    std::mt19937 rng(7);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int n = (int)(rng() % 24) - 12;
            auto clamp = [](int v) { return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v); };
            uint32_t r = clamp(x * 255 / W + n), g = clamp(y * 255 / H + n), b = clamp((x + y) * 255 / (W + H) + n / 2);
            uint32_t a = clamp(128 + (x - W / 2) * 127 / W + n);
            argb[(size_t)y * W + x] = a << 24 | r << 16 | g << 8 | b;
        }
    // TMPDIR picks the folder's file system. The writer rows make new files, which are
    // not flushed to the disk (a save over a file that is there is).
    const char *tmp = std::getenv("TMPDIR");
    std::string dirTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/lv_images_bench_XXXXXX";
    std::vector<char> dirName(dirTemplate.begin(), dirTemplate.end());
    dirName.push_back(0);
    char *dir = dirName.data();
    if (!mkdtemp(dir)) return 1;
    std::string rgbPng = std::string(dir) + "/rgb.png", rgbaPng = std::string(dir) + "/rgba.png";
    std::string jpegPath = std::string(dir) + "/photo.jpg";
    WritePng(rgbPng, argb, false);
    WritePng(rgbaPng, argb, true);
    std::vector<uint8_t> jpeg = PlainJpegWrite(argb, 90);
    if (FILE *f = std::fopen(jpegPath.c_str(), "wb")) {
        std::fwrite(jpeg.data(), 1, jpeg.size(), f);
        std::fclose(f);
    }
    std::printf("images_bench: %dx%d, best of %d rounds\n", W, H, rounds);
    lvbench::PrintLoad("start");
    std::atexit([] { lvbench::PrintLoad("end"); });

    auto ourPng = [](const std::string &path) {
        lvVFile *file = OpenVFile(path.c_str(), LV_VF_READ, nullptr, nullptr);
        int w, h, depth, pen, alpha, result;
        uint8_t *pixels = nullptr;
        ReadPngFile(file, 0, &w, &h, &depth, &pixels, nullptr, &pen, &alpha, &result);
        FreeMemory(pixels);
        CloseVFile(file);
    };
    Row("ReadPngFile RGB", [&] { ourPng(rgbPng); }, "png_read_image RGB", [&] { PlainPngRead(rgbPng); });
    Row("ReadPngFile RGBA", [&] { ourPng(rgbaPng); }, "png_read_image RGBA", [&] { PlainPngRead(rgbaPng); });

    for (int orientation : {1, 6}) {
        std::string name = "DecodeJpegImage orientation " + std::to_string(orientation);
        Row(name.c_str(), [&] {
            lvVFile *file = OpenVFile(jpegPath.c_str(), LV_VF_READ, nullptr, nullptr);
            int w, h;
            uint32_t *pixels = nullptr;
            DecodeJpegImage(file, 0, 0, orientation, &w, &h, &pixels);
            FreeMemory(pixels);
            CloseVFile(file);
        }, "jpeg_read_scanlines BGRX", [&] { PlainJpegRead(ReadAll(jpegPath)); });
    }

    Row("EncodeJpegImage q90", [&] {
        lvJpegEncodeRequest request = {};
        request.pixels = argb.data();
        request.rowBytes = W * 4;
        request.width = W;
        request.height = H;
        request.quality = 90;
        EncodeJpegImage(&request);
        FreeEncodedJpeg(request.handle);
    }, "jpeg_write_scanlines BGRX", [&] { PlainJpegWrite(argb, 90); });

    Row("LoadImageSource RGB PNG", [&] {
        lvImageLoadRequest request = {};
        request.loaderList = "inbuilt";
        lvImageSource *source = nullptr;
        LoadImageSource(rgbPng.c_str(), &request, &source, nullptr, nullptr, nullptr, nullptr);
        ReleaseImageSource(source);
    }, "ReadPngFile alone", [&] { ourPng(rgbPng); });
    Row("LoadImageSource JPEG", [&] {
        lvImageLoadRequest request = {};
        request.loaderList = "inbuilt";
        lvImageSource *source = nullptr;
        LoadImageSource(jpegPath.c_str(), &request, &source, nullptr, nullptr, nullptr, nullptr);
        ReleaseImageSource(source);
    }, "DecodeJpegImage alone", [&] {
        lvVFile *file = OpenVFile(jpegPath.c_str(), LV_VF_READ, nullptr, nullptr);
        int w, h;
        uint32_t *pixels = nullptr;
        DecodeJpegImage(file, 0, 0, 1, &w, &h, &pixels);
        FreeMemory(pixels);
        CloseVFile(file);
    });
    GifRows(dir);
    AviRows(dir, argb);
    std::string cleanup = std::string("rm -rf ") + dir;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}

// png.cpp - PNG reading and writing over libpng 1.6: the I/O and error callbacks, the
// transformations asked of libpng, and how rows become 0xAARRGGBB words or 8-bit pens.
//
// libpng recovers by longjmp: the functions that arm png_jmpbuf keep every value that
// must survive a jump in a state record reached through a pointer, and hold no C++
// object with a destructor; no exception crosses libpng.
// libpng is opened at the first PNG (formats/lvpnglib.h); without it the loader and the
// saver answer their errors.
// Dependencies: formats/lvpnglib.h, runtime/modules.h, runtime/vfile.h, raster/lvbitmap.h (pen planes).
#include "formats/formats_internal.h"
#include "formats/lvpnglib.h"
#include "raster/lvbitmap.h"
#include "base/lvcpu.h"
#include <csetjmp>
#include <cstring>
#include <iterator>
#include <mutex>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "runtime/modules.h"

lvPngFunctions pngLib;
#define LV_PNG_ENTRY(f) LV_SYSTEM_FUNCTION(pngLib, f)

bool OpenPngLibrary(void)
{
    static const lvSystemFunction functions[] = {LV_PNG_FUNCTIONS(LV_PNG_ENTRY)};
    static std::once_flag once;
    return BindSystemLibraryOnce(&once, &pngLib.ready, "libpng16.so.16", "PNG pictures", functions,
                                 std::size(functions));
}

static void PngErrorCallback(png_structp png, png_const_charp)
{
    pngLib.png_longjmp(png, 1);
}
// libpng only warns when a chunk is longer than the chunk limit, then allocates for it
// and reads on: such a chunk ends the read.
static void PngWarningCallback(png_structp png, png_const_charp message)
{
    if (message && std::strstr(message, "chunk data is too large")) pngLib.png_longjmp(png, 1);
}

void MakeGreyRamp(uint32_t *entries, int count)
{
    for (int i = 0; i < count; i++) {
        uint32_t level = count > 1 ? 255u * i / (count - 1) : 0;
        entries[i] = level << 16 | level << 8 | level;
    }
}

// ============================================================================
// Reading
// ============================================================================

// libpng's own defaults where it is built with limits: 8 MB for one ancillary chunk
// (the largest colour profiles are a few hundred KB) and 1000 kept ancillary chunks.
static const png_alloc_size_t kPngChunkMax = 8000000;
static const png_uint_32 kPngChunkCacheMax = 1000;

// The stream libpng reads: the file with every ancillary chunk but tRNS left out, so that
// text, colour profiles and the like, which no picture of ours uses, are neither read
// into memory nor held against the chunk limit, however large a legal file makes them.
struct lvPngStream {
    lvVFile *file;
    uint8_t head[8];      // the header of the chunk being served, served first
    int headAt, headLeft;
    int64_t plainLeft;    // bytes served as they stand: the signature, then a chunk's body and CRC
};

// What a read keeps across libpng's jumps.
struct lvPngRead {
    lvPngStream stream;
    lvVFile *file;
    uint32_t flags;
    png_structp png;
    png_infop info, endInfo;
    uint8_t *pixels;      // result, AllocMemory
    uint32_t *palette;    // 256 words, AllocMemory
    uint8_t *rows;        // true-colour samples before their conversion, AllocMemory
    int width, height, depth, transparentPen, hasAlpha;
};

// Words whose bytes lie R, G, B, A in memory become 0xAARRGGBB (B, G, R, A): the first
// and third bytes change places, a loop the compiler makes into vector shuffles.
static void SwapRedBlue(uint32_t *words, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        uint32_t v = words[i];
        words[i] = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
    }
}

static void RgbToWordsPlain(const uint8_t *rgb, uint32_t *out, size_t from, size_t count)
{
    for (size_t x = from; x < count; x++)
        out[x] = (uint32_t)rgb[3 * x] << 16 | (uint32_t)rgb[3 * x + 1] << 8 | rgb[3 * x + 2];
}

#if defined(__x86_64__)
// Four pixels a step, their twelve bytes spread into words by one byte shuffle. A step
// loads sixteen bytes, so the last pixels are left to the plain loop.
__attribute__((target("ssse3"))) static void RgbToWordsSsse3(const uint8_t *rgb, uint32_t *out, size_t count)
{
    const __m128i spread = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    size_t x = 0;
    for (; x + 6 <= count; x += 4) {
        __m128i v = _mm_loadu_si128((const __m128i *)(rgb + 3 * x));
        _mm_storeu_si128((__m128i *)(out + x), _mm_shuffle_epi8(v, spread));
    }
    RgbToWordsPlain(rgb, out, x, count);
}
#endif

// Samples R, G, B become words 0x00RRGGBB.
static void RgbToWords(const uint8_t *rgb, uint32_t *out, size_t count)
{
#if defined(__x86_64__)
    if (LV_CPU_HAS(SSSE3)) return RgbToWordsSsse3(rgb, out, count);
#endif
    RgbToWordsPlain(rgb, out, 0, count);
}

// Passes the `length` bytes of a chunk body and its CRC without keeping them.
static bool SkipPngBytes(lvVFile *file, int64_t length)
{
    int64_t at = SeekVFile(file, 0, 0);
    if (at >= 0 && SeekVFile(file, at + length, 1) >= 0) return true;
    uint8_t scrap[4096];
    while (length > 0) {
        int64_t n = length < (int64_t)sizeof scrap ? length : (int64_t)sizeof scrap;
        if (ReadVFile(file, scrap, n) != n) return false;
        length -= n;
    }
    return true;
}

// Fills `data` from the stream; false at a short file.
static bool ReadPngStream(lvPngStream *st, uint8_t *data, size_t length)
{
    while (length > 0) {
        if (st->headLeft > 0) {
            size_t n = length < (size_t)st->headLeft ? length : (size_t)st->headLeft;
            std::memcpy(data, st->head + st->headAt, n);
            st->headAt += (int)n, st->headLeft -= (int)n, data += n, length -= n;
        } else if (st->plainLeft > 0) {
            int64_t n = (int64_t)length < st->plainLeft ? (int64_t)length : st->plainLeft;
            if (ReadVFile(st->file, data, n) != n) return false;
            st->plainLeft -= n, data += n, length -= (size_t)n;
        } else {
            if (ReadVFile(st->file, st->head, 8) != 8) return false;
            int64_t bodyAndCrc = ((int64_t)st->head[0] << 24 | st->head[1] << 16 | st->head[2] << 8 | st->head[3]) + 4;
            bool ancillary = (st->head[4] & 0x20) != 0;
            if (ancillary && std::memcmp(st->head + 4, "tRNS", 4) != 0) {
                if (!SkipPngBytes(st->file, bodyAndCrc)) return false;
                continue;
            }
            st->headAt = 0, st->headLeft = 8, st->plainLeft = bodyAndCrc;
        }
    }
    return true;
}

static void PngReadCallback(png_structp png, png_bytep data, size_t length)
{
    lvPngStream *st = (lvPngStream *)pngLib.png_get_io_ptr(png);
    if (!ReadPngStream(st, data, length)) pngLib.png_error(png, "Read error!");
}

// The read proper; every libpng error comes back here as 1358.
static int ReadPngArmed(lvPngRead *s)
{
    if (setjmp(LV_PNG_JMPBUF(s->png))) return ERR_LOADPICTURE2;
    png_structp png = s->png;
    png_infop info = s->info;
    pngLib.png_set_read_fn(png, &s->stream, PngReadCallback);
    pngLib.png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int bitDepth = 0, colourType = 0;
    pngLib.png_get_IHDR(png, info, &w, &h, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    s->width = (int)w, s->height = (int)h;
    s->depth = colourType == 0 || colourType == 3 ? bitDepth : colourType == 6 ? 32 : 24;
    if (s->flags & LV_IMGLOAD_SIZEONLY) {
        s->hasAlpha = colourType == 6;
        return 0;
    }
    if (!ImagePixelsFit(w, h)) return ERR_MEM;
    // Deflate makes at most 1032 bytes of every byte it reads, and each pixel takes its
    // bits of that: a file too short to hold the picture is refused before it is allocated.
    int64_t size = GetVFileSize(s->file), at = SeekVFile(s->file, 0, 0);
    if (size > 0 && at >= 0) {
        static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
        int64_t pixelBits = (int64_t)bitDepth * kChannels[colourType & 7];
        int64_t dataPixels = (size - at) * 1032 * 8 / (pixelBits > 0 ? pixelBits : 1);
        if (!FileCanBackPicture((int64_t)w * h, dataPixels)) return ERR_LOADPICTURE2;
    }
    bool hasTrns = pngLib.png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    int bytesPerPixel = 4;
    if (s->flags & LV_IMGLOAD_PALETTE) {
        if (!(s->palette = (uint32_t *)AllocMemory(1024, 1))) return ERR_MEM;
        if (colourType == 0 && bitDepth <= 8) {
            MakeGreyRamp(s->palette, 1 << bitDepth);
        } else if (colourType == 3) {
            png_colorp entries = nullptr;
            int count = 0;
            if (!pngLib.png_get_PLTE(png, info, &entries, &count)) return ERR_NOPALETTE;
            for (int i = 0; i < count && i < 256; i++)
                s->palette[i] = (uint32_t)entries[i].red << 16 | (uint32_t)entries[i].green << 8 | entries[i].blue;
            if ((s->flags & LV_IMGLOAD_TRANSPEN) && hasTrns) {
                png_bytep alpha = nullptr;
                int alphaCount = 0;
                pngLib.png_get_tRNS(png, info, &alpha, &alphaCount, nullptr);
                for (int i = 0; i < alphaCount; i++)
                    if (alpha[i] == 0) {
                        s->transparentPen = i;
                        break;
                    }
            }
        } else {
            return ERR_NOPALETTE;
        }
        if (s->flags & LV_IMGLOAD_PALETTEONLY) return 0;
        if (bitDepth < 8) pngLib.png_set_packing(png);
        bytesPerPixel = 1;
    } else {
        if (colourType == 3) pngLib.png_set_palette_to_rgb(png);
        if ((s->flags & LV_IMGLOAD_TRANSPEN) && hasTrns) {
            pngLib.png_set_tRNS_to_alpha(png);
            s->transparentPen = -2;
        } else if (colourType == 3 && hasTrns) {
            pngLib.png_set_strip_alpha(png);  // libpng's palette expansion brings the tRNS along
        }
        if (colourType == 0 && bitDepth < 8) pngLib.png_set_expand_gray_1_2_4_to_8(png);
        if (bitDepth == 16) pngLib.png_set_strip_16(png);
        if (colourType == 0 || colourType == 4) pngLib.png_set_gray_to_rgb(png);
    }
    int passes = pngLib.png_set_interlace_handling(png);
    pngLib.png_read_update_info(png, info);
    int outType = pngLib.png_get_color_type(png, info);
    int channels = bytesPerPixel == 1 ? 1 : outType == 2 ? 3 : 4;
    bool ok = bytesPerPixel == 1 ? (outType == 0 || outType == 3) : (outType == 2 || outType == 6);
    if (!ok || pngLib.png_get_rowbytes(png, info) != (size_t)w * channels) return ERR_LOADPICTURE2;
    if (!(s->pixels = (uint8_t *)AllocMemory((size_t)w * h * bytesPerPixel, 0))) return ERR_MEM;
    if (bytesPerPixel == 1) {
        // Pens: each pass leaves its pixels in the rows of the result itself.
        for (int pass = 0; pass < passes; pass++)
            for (png_uint_32 y = 0; y < h; y++) pngLib.png_read_row(png, s->pixels + (size_t)y * w, nullptr);
    } else {
        // Samples R, G, B (, A) become words; interlaced pictures are gathered whole first.
        size_t rowBytes = (size_t)w * channels;
        if (!(s->rows = (uint8_t *)AllocMemory(passes > 1 ? rowBytes * h : rowBytes, 0))) return ERR_MEM;
        for (int pass = 0; pass < passes - 1; pass++)
            for (png_uint_32 y = 0; y < h; y++) pngLib.png_read_row(png, s->rows + (size_t)y * rowBytes, nullptr);
        for (png_uint_32 y = 0; y < h; y++) {
            uint32_t *out = (uint32_t *)s->pixels + (size_t)y * w;
            if (channels == 4 && passes == 1) {
                // R, G, B, A take the word's own four bytes: the row is read into the
                // result and its bytes swapped where they lie.
                pngLib.png_read_row(png, (png_bytep)out, nullptr);
                SwapRedBlue(out, w);
                continue;
            }
            uint8_t *row = s->rows + (passes > 1 ? (size_t)y * rowBytes : 0);
            pngLib.png_read_row(png, row, nullptr);
            if (channels == 3) {
                RgbToWords(row, out, w);
            } else {
                std::memcpy(out, row, rowBytes);
                SwapRedBlue(out, w);
            }
        }
    }
    pngLib.png_read_end(png, s->endInfo);
    s->hasAlpha = colourType == 4 || colourType == 6;
    return 0;
}

void ReadPngFile(lvVFile *file, uint32_t flags, int *width, int *height, int *depth, uint8_t **pixels,
                 uint32_t **palette, int *transparentPen, int *hasAlpha, int *result)
{
    lvPngRead s = {};
    s.file = file;
    s.stream.file = file;
    s.stream.plainLeft = 8;  // the signature
    s.flags = flags;
    s.transparentPen = -1;
    if (!OpenPngLibrary()) {
        *result = ERR_LOADPICTURE2;
        return;
    }
    s.png = pngLib.png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorCallback, PngWarningCallback);
    if (s.png) {
        // No chunk that reaches libpng other than the streamed image data needs more than
        // this, whatever the picture's size; a chunk that claims more fails at its header,
        // before libpng allocates for it or reads on.
        pngLib.png_set_chunk_malloc_max(s.png, kPngChunkMax);
        pngLib.png_set_chunk_cache_max(s.png, kPngChunkCacheMax);
        s.info = pngLib.png_create_info_struct(s.png);
        s.endInfo = pngLib.png_create_info_struct(s.png);
    }
    int code = s.png && s.info && s.endInfo ? ReadPngArmed(&s) : ERR_MEM;
    pngLib.png_destroy_read_struct(s.png ? &s.png : nullptr, s.info ? &s.info : nullptr, s.endInfo ? &s.endInfo : nullptr);
    if (code == 0) {
        *width = s.width, *height = s.height, *depth = s.depth;
        if (hasAlpha) *hasAlpha = s.hasAlpha;
        if (transparentPen) *transparentPen = s.transparentPen;
        if (pixels) *pixels = s.pixels, s.pixels = nullptr;
        bool wantPalette = s.depth <= 8 && (flags & (LV_IMGLOAD_COPYPALETTE | LV_IMGLOAD_PALETTEONLY));
        if (palette && wantPalette) *palette = s.palette, s.palette = nullptr;
    }
    FreeMemory(s.pixels);
    FreeMemory(s.palette);
    FreeMemory(s.rows);
    *result = code;
}

// ============================================================================
// Writing
// ============================================================================

// What a write keeps across libpng's jumps.
struct lvPngWrite {
    lvPngEncodeRequest *request;
    png_structp png;
    png_infop info;
    lvVFile *file;
    uint8_t *row;       // packed pens of one row
    lvArgbBand *band;   // rows a band at a time; it lives outside the jumps, which skip destructors
    int writeFailed;    // the file took fewer bytes than given
};

static void PngWriteCallback(png_structp png, png_bytep data, size_t length)
{
    lvPngWrite *s = (lvPngWrite *)pngLib.png_get_io_ptr(png);
    if (WriteVFile(s->file, data, (int64_t)length) != (int64_t)length) {
        s->writeFailed = 1;
        pngLib.png_error(png, "Write error!");
    }
}
static void PngFlushCallback(png_structp png)
{
    lvPngWrite *s = (lvPngWrite *)pngLib.png_get_io_ptr(png);
    if (!FlushVFile(s->file)) {
        s->writeFailed = 1;
        pngLib.png_error(png, "Write error!");
    }
}

static int WritePngArmed(lvPngWrite *s)
{
    if (setjmp(LV_PNG_JMPBUF(s->png))) return s->writeFailed ? ERR_WRITE : ERR_MEM;
    lvPngEncodeRequest *r = s->request;
    png_structp png = s->png;
    pngLib.png_set_write_fn(png, s, PngWriteCallback, PngFlushCallback);
    if (r->pens) {
        int bitDepth = r->depth <= 1 ? 1 : r->depth == 2 ? 2 : r->depth <= 4 ? 4 : 8;
        pngLib.png_set_IHDR(png, s->info, (png_uint_32)r->width, (png_uint_32)r->height, bitDepth, PNG_COLOR_TYPE_PALETTE,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_color entries[256];
        int count = 1 << bitDepth;
        for (int i = 0; i < count; i++) {
            uint32_t c = r->palette ? r->palette[i] : 0;
            entries[i] = {(png_byte)(c >> 16), (png_byte)(c >> 8), (png_byte)c};
        }
        pngLib.png_set_PLTE(png, s->info, entries, count);
        png_byte alpha[256];
        if (r->transparentPen >= 0 && r->transparentPen < count) {
            std::memset(alpha, 255, sizeof alpha);
            alpha[r->transparentPen] = 0;
            pngLib.png_set_tRNS(png, s->info, alpha, r->transparentPen + 1, nullptr);
        }
        pngLib.png_write_info(png, s->info);
        for (int y = 0; y < r->height; y++) {
            std::memset(s->row, 0, (size_t)r->width * 4);
            PackPixelRows(r->pens + (size_t)y * r->penRowBytes, s->row, r->width, bitDepth);
            pngLib.png_write_row(png, s->row);
        }
    } else {
        pngLib.png_set_IHDR(png, s->info, (png_uint_32)r->width, (png_uint_32)r->height, 8,
                     r->hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        pngLib.png_write_info(png, s->info);
        // The words' bytes B, G, R, A are written as R, G, B (and A) by libpng itself.
        pngLib.png_set_bgr(png);
        if (!r->hasAlpha) pngLib.png_set_filler(png, 0, PNG_FILLER_AFTER);
        for (int y = 0; y < r->height; y++) {
            const uint32_t *in = r->argb ? (const uint32_t *)((const uint8_t *)r->argb + (size_t)y * r->argbRowBytes)
                                         : s->band->Row(y);
            if (!in) return s->band->error;
            pngLib.png_write_row(png, (png_bytep)in);
        }
    }
    pngLib.png_write_end(png, s->info);
    return 0;
}

// True colour comes from the request's pixels, or from rows a band at a time when it has none.
static void EncodePng(lvPngEncodeRequest *request, const lvArgbRows *rows)
{
    lvPngWrite s = {};
    s.request = request;
    lvArgbBand band(rows, request->width, request->height);
    s.band = &band;
    if (!ImagePixelsFit(request->width, request->height)) {
        request->result = ERR_MEM;
        return;
    }
    if (!OpenPngLibrary()) {
        request->result = ERR_WRITE;
        return;
    }
    s.png = pngLib.png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorCallback, PngWarningCallback);
    if (s.png) s.info = pngLib.png_create_info_struct(s.png);
    s.row = (uint8_t *)AllocMemory((size_t)request->width * 4, 1);
    int code = s.png && s.info && s.row ? 0 : ERR_MEM;
    // The first band is read before the file is made: a picture that cannot be read
    // leaves no file behind, as when it was read whole.
    if (!code && !request->argb && !request->pens && !band.Row(0)) code = band.error;
    if (!code) {
        s.file = OpenVFile(request->path, LV_VF_WRITE | LV_VF_ADAPTERS | LV_VF_REPLACE, request->adapter,
                           request->userTags);
        if (!s.file) code = ERR_WRITEFILE;
    }
    if (!code) code = WritePngArmed(&s);
    // A picture not written whole replaces nothing. A commit that fails to write out (the
    // final flush of a picture that fit the buffer, on a full disk) is the close's failure,
    // told apart from a short write before it.
    if (s.file && code) {
        CloseVFile(s.file);
    } else if (s.file) {
        int committed = CommitVFile(s.file);
        code = committed == ERR_WRITE ? ERR_CLOSEFILE : committed;
    }
    pngLib.png_destroy_write_struct(s.png ? &s.png : nullptr, s.info ? &s.info : nullptr);
    FreeMemory(s.row);
    request->result = code;
}

void EncodePngFile(lvPngEncodeRequest *request) { EncodePng(request, nullptr); }

int WritePngRows(const char *path, const char *adapter, const void *userTags, const lvArgbRows *rows, int width,
                 int height, int hasAlpha)
{
    lvPngEncodeRequest request = {};
    request.path = path;
    request.adapter = adapter;
    request.userTags = userTags;
    request.transparentPen = -1;
    request.width = width;
    request.height = height;
    request.depth = 32;
    request.hasAlpha = hasAlpha;
    EncodePng(&request, rows);
    if (request.result == ERR_WRITEFILE) FileOpenError(path, ERR_WRITEFILE);
    else if (request.result) SetErrorStringArg(path);
    return request.result;
}

int WritePngImage(const char *path, const char *adapter, const void *userTags, const uint32_t *argb, int width,
                  int height, lvBitMapHandle *penPlane, const uint32_t *palette, int depth, int transparentPen,
                  int hasAlpha)
{
    lvPngEncodeRequest request = {};
    request.path = path;
    request.adapter = adapter;
    request.userTags = userTags;
    request.argb = argb;
    request.argbRowBytes = width * 4;
    request.palette = palette;
    request.transparentPen = transparentPen;
    request.width = width;
    request.height = height;
    request.depth = depth;
    request.hasAlpha = hasAlpha;
    uintptr_t token = 0;
    if (penPlane) {
        uint8_t *plane = nullptr;
        int rowBytes = 0;
        if (!(token = GetPlanePixels(penPlane, &plane, &rowBytes, 0))) {
            SetErrorStringArg(path);
            return ERR_LOCKBMAP;
        }
        request.pens = plane;
        request.penRowBytes = rowBytes;
    }
    EncodePngFile(&request);
    if (token) ReleasePlanePixels(token);
    if (request.result == ERR_WRITEFILE) FileOpenError(path, ERR_WRITEFILE);
    else if (request.result) SetErrorStringArg(path);
    return request.result;
}

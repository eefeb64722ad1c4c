// formats_fixtures.cpp - see formats_fixtures.h.
#include "tests/formats/formats_fixtures.h"
#include "tests/test_scratch.h"
#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <jpeglib.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// A folder that could not be made is "", so the test fails on its first file instead of
// writing into (and then removing) the shared temporary folder.
ScratchDir::ScratchDir() : path(MakeScratchFolder("lv_formats_")) {}
ScratchDir::~ScratchDir() { RemoveScratchFolder(path); }

// Replaces an existing file. A path that cannot be opened writes nothing and reports nothing, so
// the failure shows up later, when the file is read.
void WriteBytes(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

// A missing file and an empty one both come back as an empty vector. The extra parentheses in the
// return keep the first iterator from parsing as a function declaration.
Bytes ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ============================================================================
// PNG
// ============================================================================

unsigned PngSample(const PngFixture &fixture, int x, int y, int s)
{
    // The largest sample of the depth: 8 bits give 255, 16 bits give 65535.
    unsigned max = (1u << fixture.bitDepth) - 1;
    if (fixture.colourType == 3) return (unsigned)(x + y * fixture.width) % (fixture.palette.size() / 3);
    // Unsigned arithmetic wraps, so the product keeps its low 32 bits and the modulo leaves the
    // lowest bitDepth of them. At 8 bits, x = 1, y = 0, s = 0 gives 37 + 7 = 44, and 44 times the
    // multiplier ends in 108.
    return (unsigned)(x * 37 + y * 101 + s * 53 + (x ^ y) * 7) * 2654435761u % (max + 1);
}

// libpng hands the file over in pieces; each is appended to the vector that MakePng registered as
// the I/O pointer.
static void AppendPng(png_structp png, png_bytep data, size_t length)
{
    Bytes *out = (Bytes *)png_get_io_ptr(png);
    out->insert(out->end(), data, data + length);
}

// Encodes PngSample's pixels into memory with libpng, so a test can compute the expected value of
// any pixel by calling PngSample itself. An encoding error gives an empty vector.
Bytes MakePng(const PngFixture &fixture)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error callbacks given, libpng reports a fatal error by jumping back here, so this
    // must be set before the calls that can fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, AppendPng, nullptr);
    png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bitDepth, fixture.colourType,
                 fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    // The palette is a flat run of red, green, blue bytes; an incomplete triple at its end is
    // dropped.
    for (size_t i = 0; i + 2 < fixture.palette.size(); i += 3)
        colours.push_back({fixture.palette[i], fixture.palette[i + 1], fixture.palette[i + 2]});
    if (!colours.empty()) png_set_PLTE(png, info, colours.data(), (int)colours.size());
    if (!fixture.trns.empty()) png_set_tRNS(png, info, fixture.trns.data(), (int)fixture.trns.size(), nullptr);
    png_color_16 key = {};
    if (fixture.greyTrns) png_set_tRNS(png, info, nullptr, 0, &key);
    // Writes the chunks that stand before the pixel data, so the palette and transparency have to
    // be set by now.
    png_write_info(png, info);
    int samples = fixture.colourType == 0 || fixture.colourType == 3 ? 1 : fixture.colourType == 2 ? 3 : fixture.colourType == 4 ? 2 : 4;
    // Rounded up to whole bytes: 9 one-bit samples need (9 + 7) / 8 = 2 bytes.
    size_t rowBytes = ((size_t)fixture.width * samples * fixture.bitDepth + 7) / 8;
    std::vector<std::vector<uint8_t>> rows(fixture.height, std::vector<uint8_t>(rowBytes));
    for (int y = 0; y < fixture.height; y++) {
        for (int x = 0; x < fixture.width; x++) {
            for (int s = 0; s < samples; s++) {
                unsigned v = PngSample(fixture, x, y, s);
                size_t bit = ((size_t)x * samples + s) * fixture.bitDepth;
                if (fixture.bitDepth == 16) {
                    // PNG stores 16-bit samples high byte first.
                    rows[y][bit / 8] = (uint8_t)(v >> 8);
                    rows[y][bit / 8 + 1] = (uint8_t)v;
                } else {
                    // Depths below 8 pack the leftmost pixel into the highest bits. At 2 bits, x =
                    // 1 of a one-sample row has bit = 2, so the shift is 8 - 2 - 2 = 4. OR-ing
                    // works because the rows start zeroed.
                    rows[y][bit / 8] |= (uint8_t)(v << (8 - fixture.bitDepth - bit % 8));
                }
            }
        }
    }
    // These point into the row buffers, which must stay in place until the image is written.
    // png_write_image goes over them once per pass when the picture is interlaced.
    std::vector<png_bytep> pointers;
    for (auto &row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// ============================================================================
// JPEG
// ============================================================================

uint8_t JpegSample(const JpegFixture &fixture, int x, int y, int c)
{
    // A weighted mean of two ramps of 0 to 255, so it stays in a byte: at the far corner with c =
    // 1 it is (255 * 2 + 255) / 3 = 255. The width and height tests avoid dividing by zero for a
    // single column or row.
    int v = (x * 255 / (fixture.width > 1 ? fixture.width - 1 : 1) * (c + 1) + y * 255 / (fixture.height > 1 ? fixture.height - 1 : 1)) / (c + 2);
    if (((x / 8) + (y / 8) + c) % 3 == 0) v = 255 - v;  // blocks of detail
    return (uint8_t)v;
}

// Builds the body of an APP1 marker: the Exif signature, then a small TIFF structure in the chosen
// byte order, whose offsets count from after the six signature bytes.
Bytes MakeExifPayload(int orientation, bool bigEndian)
{
    Bytes p = {'E', 'x', 'i', 'f', 0, 0};
    auto put16 = [&](unsigned v) {
        if (bigEndian) p.push_back((uint8_t)(v >> 8)), p.push_back((uint8_t)v);
        else p.push_back((uint8_t)v), p.push_back((uint8_t)(v >> 8));
    };
    auto put32 = [&](unsigned v) {
        if (bigEndian) put16(v >> 16), put16(v & 0xFFFF);
        else put16(v & 0xFFFF), put16(v >> 16);
    };
    p.push_back(bigEndian ? 'M' : 'I');
    p.push_back(bigEndian ? 'M' : 'I');
    put16(42);
    // The directory begins at offset 8, right behind the byte order mark, the 42 and this offset.
    put32(8);
    put16(2);                                   // two entries
    // A reader has to step over this entry to reach the orientation. Its four bytes of text fit in
    // the value field, and tags must ascend, so 271 goes before 274.
    put16(271), put16(2), put32(4), put32(0);   // Make: nothing useful
    // A 16-bit value sits at the start of its four-byte field in either byte order, hence the
    // value first and the padding after it.
    put16(274), put16(3), put32(1), put16(orientation), put16(0);
    put32(0);
    return p;
}

// The manager must stay the first member: libjpeg passes back a pointer to it, and JumpOnError
// casts that to the whole struct.
struct JpegErrorJump {
    jpeg_error_mgr manager;
    jmp_buf jump;
};
// libjpeg's error_exit must not return, and the default one ends the process; jumping lets the
// caller answer with a failure instead.
static void JumpOnError(j_common_ptr cinfo) { longjmp(((JpegErrorJump *)cinfo->err)->jump, 1); }

// Encodes the given interleaved samples or, when the pointer is null, those of JpegSample. A
// libjpeg error gives an empty vector.
Bytes MakeJpeg(const JpegFixture &fixture, const uint8_t *samples)
{
    jpeg_compress_struct cinfo;
    JpegErrorJump error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JumpOnError;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        free(buffer);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = fixture.width;
    cinfo.image_height = fixture.height;
    cinfo.input_components = fixture.components;
    cinfo.in_color_space = fixture.components == 1 ? JCS_GRAYSCALE : fixture.components == 3 ? JCS_RGB : JCS_CMYK;
    // Needs the input colour space set above and resets the other parameters, so each override has
    // to follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, fixture.quality, TRUE);
    if (fixture.components == 4) {
        // Setting the colour space also decides the Adobe marker, so the fixture's choice is
        // stored afterwards.
        jpeg_set_colorspace(&cinfo, JCS_CMYK);
        cinfo.write_Adobe_marker = fixture.adobe;
    }
    if (fixture.components == 3 && !fixture.subsample420) {
        // libjpeg's default samples luma 2 x 2 against chroma, which is 4:2:0; a factor of 1 keeps
        // every component at full resolution.
        cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    }
    cinfo.write_JFIF_header = fixture.jfif;
    if (fixture.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    if (fixture.orientation > 0) {
        // Extra markers are accepted after the start of compression and before the first scanline.
        Bytes exif = MakeExifPayload(fixture.orientation, fixture.exifBigEndian);
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), (unsigned)exif.size());
    }
    std::vector<uint8_t> row((size_t)fixture.width * fixture.components);
    while (cinfo.next_scanline < cinfo.image_height) {
        int y = (int)cinfo.next_scanline;
        for (int x = 0; x < fixture.width; x++)
            for (int c = 0; c < fixture.components; c++)
                row[(size_t)x * fixture.components + c] =
                    samples ? samples[((size_t)y * fixture.width + x) * fixture.components + c] : JpegSample(fixture, x, y, c);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // jpeg_mem_dest allocated this buffer and leaves it to the caller, so it outlives the
    // compressor and is freed here after the copy.
    Bytes out(buffer, buffer + size);
    free(buffer);
    return out;
}

// Decodes with libjpeg alone, as three bytes per pixel without row padding, to compare a loader's
// result with. Returns false on a libjpeg error, when the outputs may already have been changed.
bool ReferenceJpegRgb(const Bytes &file, int *width, int *height, std::vector<uint8_t> *rgb)
{
    jpeg_decompress_struct cinfo;
    JpegErrorJump error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JumpOnError;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
    jpeg_read_header(&cinfo, TRUE);
    // Reading the header picks a default output colour space, so the choice of RGB has to come
    // after it.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    *width = (int)cinfo.output_width;
    *height = (int)cinfo.output_height;
    rgb->assign((size_t)*width * *height * 3, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rgb->data() + (size_t)cinfo.output_scanline * *width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// ============================================================================
// BMP
// ============================================================================

Bytes MakeBmp(const BmpFixture &fixture)
{
    // At least 40 bytes of information header are reserved even if headerSize states fewer, so the
    // fixed offsets written below, up to byte 49, stay inside the vector.
    size_t headerEnd = 14 + std::max<size_t>(fixture.headerSize, 40);
    Bytes b(headerEnd, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    size_t paletteBytes = fixture.palette.size() * 4;
    size_t size = headerEnd + paletteBytes + fixture.data.size();
    // A fileSize of 0 or more is written as given, even if untrue; a negative one stands for the
    // real size.
    put32(2, fixture.fileSize >= 0 ? (uint32_t)fixture.fileSize : (uint32_t)size);
    // Where the pixel data begins: a 40-byte header and 4 palette entries give 54 + 16 = 70.
    put32(10, (uint32_t)(headerEnd + paletteBytes));
    put32(14, fixture.headerSize);
    put32(18, (uint32_t)fixture.width);
    put32(22, (uint32_t)fixture.height);
    b[26] = 1;
    b[28] = (uint8_t)fixture.bits;
    put32(30, fixture.compression);
    put32(46, fixture.coloursUsed);
    for (uint32_t c : fixture.palette) {
        // An entry is stored blue, green, red and a zero byte, from a colour held as 0xRRGGBB.
        b.push_back((uint8_t)c), b.push_back((uint8_t)(c >> 8)), b.push_back((uint8_t)(c >> 16)), b.push_back(0);
    }
    // Copied as it is: row order, row padding and run coding are up to the caller.
    b.insert(b.end(), fixture.data.begin(), fixture.data.end());
    return b;
}

// ============================================================================
// Third-party tools
// ============================================================================

static const char kDebianPython[] = "/usr/bin/python3";

bool HaveTool(const std::string &program)
{
    return RunTool("command -v '" + program + "' >/dev/null 2>&1");
}

bool HavePillow()
{
    // The exit status of the import is the answer, from the interpreter at the fixed path rather
    // than whichever python3 comes first in PATH.
    return RunTool(std::string(kDebianPython) + " -c 'import PIL.Image' >/dev/null 2>&1");
}

bool RunTool(const std::string &command)
{
    // True just for exit status 0; a command that fails, is killed or cannot be started counts as
    // false.
    return std::system(command.c_str()) == 0;
}

void WritePpm(const std::string &path, int width, int height, const std::vector<uint32_t> &rgb)
{
    std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes b(head.begin(), head.end());
    for (uint32_t c : rgb) b.push_back((uint8_t)(c >> 16)), b.push_back((uint8_t)(c >> 8)), b.push_back((uint8_t)c);
    WriteBytes(path, b);
}

// Reads binary PPM (P6) and PGM (P5) files whose maximum value is 255. The outputs are left alone
// when it returns false.
bool ReadPnm(const std::string &path, int *width, int *height, std::vector<uint32_t> *rgb)
{
    Bytes b = ReadBytes(path);
    size_t at = 0;
    // Skips white space and # comments, then reads a decimal number; -1 means no digit was found,
    // which the size checks reject.
    auto number = [&]() -> long {
        while (at < b.size() && (std::isspace(b[at]) || b[at] == '#')) {
            if (b[at] == '#')
                while (at < b.size() && b[at] != '\n') at++;
            else at++;
        }
        long v = -1;
        while (at < b.size() && std::isdigit(b[at])) v = (v < 0 ? 0 : v * 10) + (b[at++] - '0');
        return v;
    };
    if (b.size() < 2 || b[0] != 'P' || (b[1] != '6' && b[1] != '5')) return false;
    int channels = b[1] == '6' ? 3 : 1;
    at = 2;
    long w = number(), h = number(), maxval = number();
    if (w <= 0 || h <= 0 || maxval != 255) return false;
    // One white space byte parts the header from the pixels. Skipping more could swallow a first
    // pixel byte that happens to be 10 or 32.
    at++;
    if (b.size() - at < (size_t)(w * h * channels)) return false;
    rgb->clear();
    // A grey byte is copied into all three channels: 0x80 becomes 0x808080.
    for (long i = 0; i < w * h; i++, at += channels)
        rgb->push_back(channels == 3 ? (uint32_t)b[at] << 16 | (uint32_t)b[at + 1] << 8 | b[at + 2]
                                     : (uint32_t)b[at] * 0x010101u);
    *width = (int)w, *height = (int)h;
    return true;
}

// Has Pillow convert the picture to a PPM next to it, then reads that. The converted file is not
// removed here.
bool PillowRgb(const std::string &path, int *width, int *height, std::vector<uint32_t> *rgb)
{
    std::string out = path + ".pillow.ppm";
    std::string command = std::string(kDebianPython) +
                          " -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).convert(\"RGB\").save(sys.argv[2], \"PPM\")' '" +
                          path + "' '" + out + "' 2>/dev/null";
    return RunTool(command) && ReadPnm(out, width, height, rgb);
}

// ============================================================================
// Memory ceilings
// ============================================================================

bool RunUnderAddressLimit(uint64_t extraBytes, bool absolute, int seconds, const std::function<int()> &load,
                          int *result, long *grownKb)
{
    // The limit is set in a forked child so that the test process keeps its own; the pipe brings
    // back the two numbers.
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]), close(fds[1]);
        return false;
    }
    if (child == 0) {
        close(fds[0]);
        // The address space already mapped, from the first field of statm, in pages. A relative
        // limit is added on top of it, so extraBytes is the room left for the load.
        uint64_t mapped = 0;
        if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
            unsigned long pages = 0;
            if (std::fscanf(statm, "%lu", &pages) == 1) mapped = (uint64_t)pages * (uint64_t)sysconf(_SC_PAGESIZE);
            std::fclose(statm);
        }
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = absolute ? extraBytes : mapped + extraBytes;
        // If the time runs out, SIGALRM ends the child by default, which the parent sees as no
        // normal exit and answers with false.
        alarm((unsigned)seconds);
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        struct rusage before, after;
        // ru_maxrss is a peak, in kilobytes on Linux, so the difference counts growth beyond the
        // highest use before the load.
        getrusage(RUSAGE_SELF, &before);
        long out[2] = {load(), 0};
        getrusage(RUSAGE_SELF, &after);
        out[1] = after.ru_maxrss - before.ru_maxrss;
        // _exit skips the exit handlers and stdio buffers inherited from the test process, which
        // would otherwise run or be flushed twice.
        _exit(write(fds[1], out, sizeof out) == (ssize_t)sizeof out ? 0 : 4);
    }
    // The parent's write end must be closed before reading, or a child that dies without writing
    // would leave the read waiting forever.
    close(fds[1]);
    long out[2] = {};
    bool got = read(fds[0], out, sizeof out) == (ssize_t)sizeof out;
    close(fds[0]);
    int status = 0;
    // Reached on a failed read too, so the child is reaped either way.
    waitpid(child, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    *result = (int)out[0];
    if (grownKb) *grownKb = out[1];
    return true;
}

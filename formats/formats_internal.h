// formats_internal.h - what the format files share and nobody else needs: memory blocks
// owned by a scope, and a written file that remembers its first failure.
// Dependencies: platform/lvplatform.h, runtime/vfile.h, runtime/errors.h.
#pragma once
#include "formats/lvformats.h"
#include "platform/lvplatform.h"
#include "runtime/errors.h"
#include "base/lverrors.h"
#include <algorithm>
#include <memory>

// A block from AllocMemory freed at the end of its scope unless released.
struct lvFreeMemoryDeleter {
    void operator()(void *block) const { FreeMemory(block); }
};
template <typename T> using lvMemPtr = std::unique_ptr<T, lvFreeMemoryDeleter>;
template <typename T> lvMemPtr<T> AllocBlock(size_t bytes, int clear)
{
    return lvMemPtr<T>((T *)AllocMemory(bytes, clear));
}

// A file being written: short writes and a failing close become the writer's codes. A
// plain file is written beside the one it replaces and takes its place only at a Close
// after which nothing failed: a write that fails, an encoder that gives up, a writer
// dropped without its Close leave the old file as it was (see CommitVFile).
struct lvWrittenFile {
    lvVFile *file = nullptr;
    int error = 0;  // first failure (ERR_WRITE)

    // Opens for writing; ERR_WRITEFILE with the path as error argument (and what stood in
    // the way as the detail) when it cannot.
    int Open(const char *path, const char *adapter, const void *userTags)
    {
        file = OpenVFile(path, LV_VF_WRITE | LV_VF_ADAPTERS | LV_VF_REPLACE, adapter, userTags);
        if (file) return 0;
        return FileOpenError(path, ERR_WRITEFILE);
    }
    bool Write(const void *data, int64_t length)
    {
        if (error) return false;
        if (WriteVFile(file, data, length) != length) error = ERR_WRITE;
        return !error;
    }
    // Completes the file: the first failure (the file then is not replaced), or
    // ERR_CLOSEFILE ("Error closing file handle!") when only the close failed: a picture
    // that fits the file's buffer meets a full disk there, at the final flush, and the code
    // says it was the close that lost the bytes. ERR_WRITEFILE when the written file could
    // not take the name.
    int Close()
    {
        if (!file) return error;
        lvVFile *done = file;
        file = nullptr;
        if (error) {
            CloseVFile(done);
            return error;
        }
        // No separate flush: the commit reports what the flush of its buffer met.
        int code = CommitVFile(done);
        error = code == ERR_WRITE ? ERR_CLOSEFILE : code;
        return error;
    }
    // Gives the file up: what was written goes, the file it was to replace stays.
    void Discard()
    {
        if (file) CloseVFile(file);
        file = nullptr;
    }
    ~lvWrittenFile() { Discard(); }
};

// True-colour rows that a writer takes a band at a time, so that a picture is written
// without a copy of it whole: Fill puts rows first .. first + count - 1 (width words each,
// 0xAARRGGBB) into out and answers 0 or an error code, which ends the write.
struct lvArgbRows {
    int (*Fill)(void *context, int first, int count, uint32_t *out);
    void *context;
};

// The 24-bit file of WriteBmpFile, and the true-colour file of WritePngImage, from rows
// a band at a time. 0 or an error code.
int WriteBmpRows(const char *path, const char *adapter, const void *userTags, const lvArgbRows *rows, int width,
                 int height);
int WritePngRows(const char *path, const char *adapter, const void *userTags, const lvArgbRows *rows, int width,
                 int height, int hasAlpha);

// One band of an lvArgbRows at a time, as a writer walks the picture down or up: a band
// stays under the allocator's size classes, where a whole picture would be a fresh
// mapping of its own on every save.
struct lvArgbBand {
    static constexpr size_t kBytes = 64 * 1024;
    const lvArgbRows *rows = nullptr;
    int width = 0, height = 0;
    int bandRows = 0;    // rows a band holds
    int first = -1;      // first row held, -1 none
    int error = 0;       // the source's or ERR_MEM, once met
    lvMemPtr<uint32_t> words;

    lvArgbBand(const lvArgbRows *source, int pictureWidth, int pictureHeight)
        : rows(source), width(pictureWidth), height(pictureHeight)
    {
        bandRows = (int)std::max<size_t>(1, kBytes / ((size_t)std::max(width, 1) * 4));
    }
    // Row y, or null with error set.
    const uint32_t *Row(int y)
    {
        if (!rows) error = ERR_WRONGUSAGE;
        if (error) return nullptr;
        if (first < 0 || y < first || y >= first + bandRows) {
            if (!words && !(words = AllocBlock<uint32_t>((size_t)bandRows * width * 4, 0))) {
                error = ERR_MEM;
                return nullptr;
            }
            first = y - y % bandRows;
            if ((error = rows->Fill(rows->context, first, std::min(bandRows, height - first), words.get()))) {
                first = -1;
                return nullptr;
            }
        }
        return words.get() + (size_t)(y - first) * width;
    }
};

// The loaded plug-in whose file-layer adapter record an adapter scan handed out.
lvPluginRecord *FindAdapterPluginRecord(const lvFileAdapter *adapter);

// A JPEG compressor kept for frames of one size and quality (0xAARRGGBB words, as
// EncodeJpegImage takes them with byteOrder 0): null when it cannot be made (no memory,
// no libjpeg). Each frame's bytes, the same EncodeJpegImage makes of it, follow reserve
// bytes of the caller's, which the encoder never touches: *data is the block (valid
// until the next frame), *length counts both. 0 or ERR_MEM.
struct lvJpegFrameEncoder;
lvJpegFrameEncoder *NewJpegFrameEncoder(int width, int height, int quality, size_t reserve);
int EncodeJpegFrame(lvJpegFrameEncoder *e, const void *pixels, int rowBytes, uint8_t **data, size_t *length);
void FreeJpegFrameEncoder(lvJpegFrameEncoder *e);

// The raster engine's pixel-buffer scaler and ARGB-to-bitmap conversion, as the loader
// and the renderer use them (raster_bridge.cpp).
uint32_t *ScaleSourcePixels(const void *pixels, int width, int height, int newWidth, int newHeight,
                            int sourceRowLength, int paletteMode, int scaleMode);
int MakeBitmapsFromArgb(const uint32_t *pixels, int width, int height, int rowLength, lvBitMapHandle **rgb,
                        lvBitMapHandle **mask, lvBitMapHandle **alpha);

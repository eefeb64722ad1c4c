// applet_snapshot.h - the composed display of an applet as SaveSnapshot wrote it (a
// BMP in the scratch directory), read back pixel by pixel.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

struct Snapshot {
    std::vector<uint8_t> bytes;
    int width = 0, height = 0, bpp = 0, offset = 0;
    int Read32(int at) const { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24; }
    bool Load(const std::string &path)
    {
        // One read of the whole file: a character at a time through stream iterators
        // costs seconds per snapshot in the unoptimised, checked test build.
        // A Snapshot loaded again keeps its buffer: a resize to the size it has writes
        // nothing, where a fresh one fills every byte before the read does.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        std::streamsize size = in ? (std::streamsize)in.tellg() : 0;
        if (size <= 0) {
            bytes.clear();
            return false;
        }
        bytes.resize((size_t)size);
        in.seekg(0);
        if (!in.read(reinterpret_cast<char *>(bytes.data()), size)) bytes.clear();
        if (bytes.size() < 54 || bytes[0] != 'B') return false;
        offset = Read32(10), width = Read32(18), height = Read32(22), bpp = bytes[28];
        return bpp == 24 || bpp == 32;
    }
    unsigned Pixel(int x, int y) const
    {
        int stride = (width * (bpp / 8) + 3) & ~3;
        int row = height > 0 ? height - 1 - y : y;
        size_t at = (size_t)offset + (size_t)row * stride + (size_t)x * (bpp / 8);
        return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16;
    }
};


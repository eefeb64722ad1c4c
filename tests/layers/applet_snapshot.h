// applet_snapshot.h - the composed display of an applet as SaveSnapshot wrote it (a
// BMP in the scratch directory), read back pixel by pixel.
#pragma once
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// A file's bytes mapped read-only. A snapshot is mostly looked at in a few pixels: a
// mapping brings in only the pages read, from the page cache where SaveSnapshot left
// them, where a copy filled fresh zeroed pages with the whole picture at every load
// (the larger part of a checked applet test's own page faults). The applet has ended
// when its snapshots are read, so no file changes under its mapping.
struct MappedBytes {
    const uint8_t *start = nullptr;
    size_t length = 0;

    MappedBytes() = default;
    MappedBytes(const MappedBytes &) = delete;
    MappedBytes &operator=(const MappedBytes &) = delete;
    ~MappedBytes() { clear(); }
    bool Map(const std::string &path)
    {
        clear();
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st;
        void *p = fstat(fd, &st) == 0 && st.st_size > 0
                      ? mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0)
                      : MAP_FAILED;
        close(fd);
        if (p == MAP_FAILED) return false;
        start = static_cast<const uint8_t *>(p), length = (size_t)st.st_size;
        return true;
    }
    void clear()
    {
        if (start) munmap(const_cast<uint8_t *>(start), length);
        start = nullptr, length = 0;
    }
    size_t size() const { return length; }
    bool empty() const { return length == 0; }
    const uint8_t *data() const { return start; }
    uint8_t operator[](size_t i) const { return start[i]; }
    bool operator==(const MappedBytes &o) const
    {
        return length == o.length && (!length || std::memcmp(start, o.start, length) == 0);
    }
};

struct Snapshot {
    MappedBytes bytes;
    int width = 0, height = 0, bpp = 0, offset = 0;
    int Read32(int at) const { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24; }
    bool Load(const std::string &path)
    {
        if (!bytes.Map(path)) return false;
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


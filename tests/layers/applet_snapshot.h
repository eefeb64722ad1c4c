// applet_snapshot.h - the composed display of an applet as SaveSnapshot wrote it (a
// BMP in the scratch directory), read back pixel by pixel.
#pragma once
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A file's bytes, read into a buffer that the holder keeps from one load to the next. A
// mapping of each frame was undone at the next load, and on this machine every unmap
// stopped the other processors to flush their address caches: a fifth of a checked
// layer sweep's time, where reading a frame into the same pages costs a copy.
struct SnapshotBytes {
    std::unique_ptr<uint8_t[]> buffer;
    size_t capacity = 0, length = 0;

    bool Read(const std::string &path)
    {
        length = 0;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st;
        bool ok = fstat(fd, &st) == 0 && st.st_size > 0;
        size_t want = ok ? (size_t)st.st_size : 0;
        if (ok && want > capacity) buffer.reset(new uint8_t[want]), capacity = want;
        while (ok && length < want) {
            ssize_t got = read(fd, buffer.get() + length, want - length);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) ok = false;
            else length += (size_t)got;
        }
        close(fd);
        if (!ok) length = 0;
        return ok;
    }
    size_t size() const { return length; }
    bool empty() const { return length == 0; }
    const uint8_t *data() const { return buffer.get(); }
    uint8_t operator[](size_t i) const { return buffer[i]; }
    bool operator==(const SnapshotBytes &o) const
    {
        return length == o.length && (!length || std::memcmp(buffer.get(), o.buffer.get(), length) == 0);
    }
};

struct Snapshot {
    SnapshotBytes bytes;
    int width = 0, height = 0, bpp = 0, offset = 0;
    int Read32(int at) const { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24; }
    bool Load(const std::string &path)
    {
        if (!bytes.Read(path)) return false;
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


// structure_lies.h - walks a well-formed file's own structure (chunks, atoms, blocks, tables,
// directories, run codes) and lists the fields that say how long, how many, where or how
// large something is, so that a test can make each one lie while the rest of the file, and
// every checksum over it, stays as a reader expects. Formats: PNG, GIF, BMP (RLE8), IFF
// (ILBM, ANIM with its deltas), RIFF (WAV, AVI, WebP), MP4 atoms, TrueType tables, TIFF
// directories and CDXL chunks.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

// What a field tells a reader, which decides the lies told in it.
enum class lvLie { Length, Count, Offset, Dimension, Code };

struct lvSpot {
    std::string name;
    size_t at;
    int width;  // 1 to 4 bytes
    bool bigEndian;
    lvLie kind;
    // PNG: the chunk whose CRC covers the field ([crcFrom, crcTo) with the CRC at crcTo);
    // lengthOfChunk: the field is the chunk's length, and the CRC goes where it now ends.
    size_t crcFrom = 0, crcTo = 0;
    bool lengthOfChunk = false;
};

struct lvStructure {
    std::vector<lvSpot> spots;
    // Run after each lie: puts back the checksums over what changed.
    std::function<void(std::vector<uint8_t> &, const lvSpot &)> fix;
};

inline uint32_t LieLoad(const std::vector<uint8_t> &b, size_t at, int width, bool be)
{
    uint32_t v = 0;
    for (int i = 0; i < width; i++) {
        uint32_t byte = at + i < b.size() ? b[at + i] : 0;
        v |= byte << (be ? 8 * (width - 1 - i) : 8 * i);
    }
    return v;
}

inline void LieStore(std::vector<uint8_t> &b, size_t at, int width, bool be, uint32_t v)
{
    for (int i = 0; i < width && at + i < b.size(); i++) b[at + i] = uint8_t(v >> (be ? 8 * (width - 1 - i) : 8 * i));
}

inline uint32_t Be32(const std::vector<uint8_t> &b, size_t at) { return LieLoad(b, at, 4, true); }
inline uint32_t Le32(const std::vector<uint8_t> &b, size_t at) { return LieLoad(b, at, 4, false); }
inline uint32_t Be16(const std::vector<uint8_t> &b, size_t at) { return LieLoad(b, at, 2, true); }
inline uint32_t Le16(const std::vector<uint8_t> &b, size_t at) { return LieLoad(b, at, 2, false); }
inline std::string Tag4(const std::vector<uint8_t> &b, size_t at)
{
    std::string t;
    for (size_t i = at; i < at + 4 && i < b.size(); i++) t += std::isalnum(b[i]) ? char(b[i]) : '_';
    return t;
}

inline uint32_t Crc32(const uint8_t *p, size_t n)
{
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        made = true;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Collects spots under unique names ("IHDR.width", "IDAT.length2").
struct lvSpotList {
    std::vector<lvSpot> spots;
    std::map<std::string, int> seen;
    lvSpot &Add(const std::string &name, size_t at, int width, bool be, lvLie kind, size_t limit)
    {
        std::string unique = name;
        if (int n = seen[name]++) unique += std::to_string(n);
        if (at + width <= limit) spots.push_back({unique, at, width, be, kind});
        else spots.push_back({unique, limit, 0, be, kind});  // out of the file: dropped below
        return spots.back();
    }
    std::vector<lvSpot> Done()
    {
        std::vector<lvSpot> out;
        for (lvSpot &s : spots)
            if (s.width) out.push_back(s);
        return out;
    }
};

// The lies told in one field: a few per kind, read from what the field says now and what
// the file holds after it.
inline std::vector<std::pair<std::string, uint32_t>> Lies(const lvSpot &s, uint32_t now, size_t fileSize)
{
    uint32_t all = s.width == 4 ? 0xFFFFFFFFu : (1u << (8 * s.width)) - 1;
    uint32_t rest = uint32_t(fileSize - s.at);
    std::vector<std::pair<std::string, uint32_t>> lies;
    switch (s.kind) {
    case lvLie::Length: lies = {{"zero", 0}, {"less", now - 1}, {"more", now + 1}, {"past_end", now + rest}, {"all", all}}; break;
    case lvLie::Count: lies = {{"zero", 0}, {"more", now + 1}, {"many", now * 16 + 255}, {"all", all}}; break;
    case lvLie::Offset: lies = {{"zero", 0}, {"more", now + 1}, {"end", uint32_t(fileSize)}, {"all", all}}; break;
    case lvLie::Dimension: lies = {{"zero", 0}, {"more", now + 1}, {"half", all / 2}, {"all", all}}; break;
    case lvLie::Code: lies = {{"zero", 0}, {"flipped", now ^ 0x87}, {"all", all}}; break;
    }
    std::vector<std::pair<std::string, uint32_t>> out;
    for (auto &[name, v] : lies) {
        v &= all;
        if (v == now) continue;
        bool repeated = false;
        for (auto &o : out) repeated |= o.second == v;
        if (!repeated) out.push_back({name, v});
    }
    return out;
}

// PNG: each chunk's length (its CRC written where the lie ends it), IHDR's fields and the
// palette's and transparency's lengths, with the chunk's CRC made again.
inline lvStructure WalkPng(const std::vector<uint8_t> &b)
{
    lvSpotList l;
    size_t n = b.size();
    int idat = 0;
    for (size_t pos = 8; pos + 12 <= n;) {
        uint32_t len = Be32(b, pos);
        std::string type = Tag4(b, pos + 4);
        lvSpot &ls = l.Add(type + ".length", pos, 4, true, lvLie::Length, n);
        ls.lengthOfChunk = true;
        if (type == "IHDR") {
            const std::pair<const char *, std::pair<int, int>> fields[] = {
                {"width", {0, 4}}, {"height", {4, 4}}, {"depth", {8, 1}}, {"colour", {9, 1}}, {"interlace", {12, 1}}};
            for (auto &[name, f] : fields) {
                lvSpot &s = l.Add(type + "." + name, pos + 8 + f.first, f.second, true,
                                  f.second == 4 ? lvLie::Dimension : lvLie::Code, n);
                s.crcFrom = pos + 4, s.crcTo = pos + 8 + len;
            }
        }
        if (type == "IDAT" && !idat++ && len > 7 && (b[pos + 10] & 6) == 0) {
            // A stored deflate block: its length and the length's complement.
            lvSpot &s = l.Add("IDAT.stored_length", pos + 11, 2, false, lvLie::Length, n);
            s.crcFrom = pos + 4, s.crcTo = pos + 8 + len;
        }
        if ((uint64_t)pos + 12 + len > n) break;
        pos += 12 + len;
    }
    lvStructure st{l.Done(), nullptr};
    st.fix = [](std::vector<uint8_t> &m, const lvSpot &s) {
        size_t from = s.crcFrom, to = s.crcTo;
        if (s.lengthOfChunk) from = s.at + 4, to = from + 4 + (size_t)Be32(m, s.at);
        if (!to || to < from || to + 4 > m.size()) return;
        LieStore(m, to, 4, true, Crc32(m.data() + from, to - from));
    };
    return st;
}

// GIF: the screen's size and colour table flags, each image's place, size, flags and code
// size, and the first sub-block lengths of each block (two images at most).
inline lvStructure WalkGif(const std::vector<uint8_t> &b)
{
    lvSpotList l;
    size_t n = b.size();
    if (n < 13) return {};
    l.Add("screen.width", 6, 2, false, lvLie::Dimension, n);
    l.Add("screen.height", 8, 2, false, lvLie::Dimension, n);
    l.Add("screen.flags", 10, 1, false, lvLie::Code, n);
    size_t pos = 13 + (b[10] & 0x80 ? 3u << ((b[10] & 7) + 1) : 0);
    auto blocks = [&](const std::string &name) {
        for (int i = 0; pos < n && b[pos]; i++) {
            if (i < 2) l.Add(name + ".block", pos, 1, false, lvLie::Length, n);
            pos += 1 + b[pos];
        }
        pos++;
    };
    for (int images = 0; pos < n && images < 2;) {
        if (b[pos] == 0x21 && pos + 2 < n) {
            std::string name = b[pos + 1] == 0xF9 ? "control" : "extension";
            pos += 2;
            blocks(name);
        } else if (b[pos] == 0x2C && pos + 10 < n) {
            l.Add("image.left", pos + 1, 2, false, lvLie::Offset, n);
            l.Add("image.top", pos + 3, 2, false, lvLie::Offset, n);
            l.Add("image.width", pos + 5, 2, false, lvLie::Dimension, n);
            l.Add("image.height", pos + 7, 2, false, lvLie::Dimension, n);
            l.Add("image.flags", pos + 9, 1, false, lvLie::Code, n);
            uint8_t flags = b[pos + 9];
            pos += 10 + (flags & 0x80 ? 3u << ((flags & 7) + 1) : 0);
            l.Add("image.codesize", pos, 1, false, lvLie::Code, n);
            pos++;
            blocks("image");
            images++;
        } else {
            break;
        }
    }
    return {l.Done(), nullptr};
}

// BMP: the header's sizes, offset, counts and codes, and the first RLE8 codes (run counts,
// literal lengths, cursor moves).
inline lvStructure WalkBmpRle(const std::vector<uint8_t> &b)
{
    lvSpotList l;
    size_t n = b.size();
    l.Add("file.size", 2, 4, false, lvLie::Length, n);
    l.Add("file.offset", 10, 4, false, lvLie::Offset, n);
    l.Add("info.size", 14, 4, false, lvLie::Length, n);
    l.Add("info.width", 18, 4, false, lvLie::Dimension, n);
    l.Add("info.height", 22, 4, false, lvLie::Dimension, n);
    l.Add("info.bits", 28, 2, false, lvLie::Code, n);
    l.Add("info.compression", 30, 4, false, lvLie::Code, n);
    l.Add("info.image_size", 34, 4, false, lvLie::Length, n);
    l.Add("info.colours", 46, 4, false, lvLie::Count, n);
    size_t pos = Le32(b, 10);
    for (int codes = 0; pos + 1 < n && codes < 12; codes++) {
        if (b[pos]) {
            l.Add("rle.run", pos, 1, false, lvLie::Count, n);
            pos += 2;
        } else if (b[pos + 1] == 2) {
            l.Add("rle.dx", pos + 2, 1, false, lvLie::Offset, n);
            l.Add("rle.dy", pos + 3, 1, false, lvLie::Offset, n);
            pos += 4;
        } else if (b[pos + 1] > 2) {
            l.Add("rle.literal", pos + 1, 1, false, lvLie::Length, n);
            pos += 2 + b[pos + 1] + (b[pos + 1] & 1);
        } else {
            l.Add("rle.end", pos + 1, 1, false, lvLie::Code, n);
            pos += 2;
        }
    }
    return {l.Done(), nullptr};
}

// IFF (ILBM and ANIM): every chunk's size, BMHD's size, planes and codes, the first ByteRun1
// codes of a BODY, ANHD's operation and frame, and a DLTA's plane offsets and first column
// codes (operation 5), for the first three DLTAs.
inline void WalkIffRange(const std::vector<uint8_t> &b, size_t pos, size_t end, lvSpotList &l, int &deltas,
                         int &compression)
{
    size_t n = b.size();
    while (pos + 8 <= end) {
        std::string id = Tag4(b, pos);
        uint32_t size = Be32(b, pos + 4);
        size_t data = pos + 8;
        l.Add(id + ".size", pos + 4, 4, true, lvLie::Length, n);
        size_t dataEnd = std::min<size_t>(end, data + (size_t)size);
        if (id == "FORM" || id == "LIST" || id == "CAT_") {
            WalkIffRange(b, data + 4, dataEnd, l, deltas, compression);
        } else if (id == "BMHD") {
            l.Add("BMHD.width", data, 2, true, lvLie::Dimension, n);
            l.Add("BMHD.height", data + 2, 2, true, lvLie::Dimension, n);
            l.Add("BMHD.planes", data + 8, 1, true, lvLie::Count, n);
            l.Add("BMHD.masking", data + 9, 1, true, lvLie::Code, n);
            l.Add("BMHD.compression", data + 10, 1, true, lvLie::Code, n);
            l.Add("BMHD.pagewidth", data + 16, 2, true, lvLie::Dimension, n);
            if (data + 10 < n) compression = b[data + 10];
        } else if (id == "BODY" && compression == 1) {
            size_t p = data;
            for (int codes = 0; p < dataEnd && codes < 4; codes++) {
                l.Add("BODY.run", p, 1, true, lvLie::Count, n);
                int c = (int8_t)b[p];
                p += c >= 0 ? 2 + c : c == -128 ? 1 : 2;
            }
        } else if (id == "ANHD" && deltas < 3) {
            l.Add("ANHD.operation", data, 1, true, lvLie::Code, n);
            l.Add("ANHD.width", data + 2, 2, true, lvLie::Dimension, n);
            l.Add("ANHD.height", data + 4, 2, true, lvLie::Dimension, n);
            l.Add("ANHD.x", data + 6, 2, true, lvLie::Offset, n);
            l.Add("ANHD.bits", data + 22, 4, true, lvLie::Code, n);
        } else if (id == "DLTA" && deltas++ < 3) {
            bool unused = false;
            for (int plane = 0; plane < 16; plane++) {
                uint32_t offset = Be32(b, data + 4 * plane);
                // The planes that change, and the first that does not.
                if (offset || !unused) l.Add("DLTA.plane", data + 4 * plane, 4, true, lvLie::Offset, n);
                unused |= !offset;
                if (!offset || data + offset >= dataEnd) continue;
                // Operation 5: per column an op count, then ops (0: repeat count and value,
                // below 128: skip, from 128: that many literal bytes).
                size_t p = data + offset;
                for (int column = 0; column < 2 && p < dataEnd; column++) {
                    int ops = b[p];
                    l.Add("DLTA.ops", p, 1, true, lvLie::Count, n);
                    p++;
                    for (int op = 0; op < ops && p < dataEnd; op++) {
                        uint8_t code = b[p];
                        if (op < 2) l.Add(code == 0 ? "DLTA.repeat" : code < 128 ? "DLTA.skip" : "DLTA.literal", code ? p : p + 1,
                                          1, true, lvLie::Count, n);
                        p += code == 0 ? 3 : code < 128 ? 1 : 1 + (code & 0x7F);
                    }
                }
            }
        }
        if (size > end - data) break;
        pos = data + size + (size & 1);
    }
}

inline lvStructure WalkIff(const std::vector<uint8_t> &b)
{
    lvSpotList l;
    int deltas = 0, compression = 0;
    WalkIffRange(b, 0, b.size(), l, deltas, compression);
    return {l.Done(), nullptr};
}

// RIFF (WAV, AVI, WebP): every chunk's size, the format, stream and picture headers' counts
// and sizes, the first index entries, and WebP's canvas and frame fields.
inline void WalkRiffRange(const std::vector<uint8_t> &b, size_t pos, size_t end, lvSpotList &l, std::map<std::string, int> &count)
{
    size_t n = b.size();
    while (pos + 8 <= end) {
        std::string id = Tag4(b, pos);
        uint32_t size = Le32(b, pos + 4);
        size_t data = pos + 8;
        size_t dataEnd = std::min<size_t>(end, data + (size_t)size);
        bool first = count[id]++ < 3;
        if (first) l.Add(id + ".size", pos + 4, 4, false, lvLie::Length, n);
        auto add = [&](const char *name, size_t at, int width, lvLie kind) {
            if (first) l.Add(id + "." + name, data + at, width, false, kind, n);
        };
        if (id == "RIFF" || id == "LIST") {
            WalkRiffRange(b, data + 4, dataEnd, l, count);
        } else if (id == "fmt_") {
            add("format", 0, 2, lvLie::Code), add("channels", 2, 2, lvLie::Count), add("rate", 4, 4, lvLie::Count);
            add("byterate", 8, 4, lvLie::Count), add("align", 12, 2, lvLie::Length), add("bits", 14, 2, lvLie::Code);
        } else if (id == "avih") {
            add("frames", 16, 4, lvLie::Count), add("streams", 24, 4, lvLie::Count), add("buffer", 28, 4, lvLie::Length);
            add("width", 32, 4, lvLie::Dimension), add("height", 36, 4, lvLie::Dimension);
        } else if (id == "strh") {
            add("type", 0, 4, lvLie::Code), add("scale", 20, 4, lvLie::Count), add("rate", 24, 4, lvLie::Count);
            add("length", 32, 4, lvLie::Count), add("buffer", 36, 4, lvLie::Length);
        } else if (id == "strf") {
            add("header", 0, 4, lvLie::Length), add("width", 4, 4, lvLie::Dimension), add("height", 8, 4, lvLie::Dimension);
            add("bits", 14, 2, lvLie::Code), add("image", 20, 4, lvLie::Length);
        } else if (id == "idx1") {
            for (size_t e = 0; e < 3 && data + 16 * e + 16 <= dataEnd; e++) {
                l.Add("idx1.offset", data + 16 * e + 8, 4, false, lvLie::Offset, n);
                l.Add("idx1.size", data + 16 * e + 12, 4, false, lvLie::Length, n);
            }
        } else if (id == "VP8X") {
            add("flags", 0, 1, lvLie::Code), add("width", 4, 3, lvLie::Dimension), add("height", 7, 3, lvLie::Dimension);
        } else if (id == "ANMF") {
            add("x", 0, 3, lvLie::Offset), add("y", 3, 3, lvLie::Offset), add("width", 6, 3, lvLie::Dimension);
            add("height", 9, 3, lvLie::Dimension), add("flags", 15, 1, lvLie::Code);
            WalkRiffRange(b, data + 16, dataEnd, l, count);
        } else if (id == "VP8_") {
            add("width", 6, 2, lvLie::Dimension), add("height", 8, 2, lvLie::Dimension);
        } else if (id == "VP8L") {
            add("size", 1, 4, lvLie::Dimension);
        }
        if (size > end - data) break;
        pos = data + size + (size & 1);
    }
}

inline lvStructure WalkRiff(const std::vector<uint8_t> &b)
{
    lvSpotList l;
    std::map<std::string, int> count;
    WalkRiffRange(b, 0, b.size(), l, count);
    return {l.Done(), nullptr};
}

// MP4: the sizes of the atoms down to the sample tables, and there and in the headers the
// time scales, sizes, entry counts and first entries.
inline void WalkAtoms(const std::vector<uint8_t> &b, size_t pos, size_t end, lvSpotList &l)
{
    size_t n = b.size();
    while (pos + 8 <= end) {
        uint32_t size = Be32(b, pos);
        std::string type = Tag4(b, pos + 4);
        if (size < 8 || size > end - pos) {
            l.Add(type + ".size", pos, 4, true, lvLie::Length, n);
            break;
        }
        l.Add(type + ".size", pos, 4, true, lvLie::Length, n);
        auto add = [&](const char *name, size_t at, int width, lvLie kind) {
            l.Add(type + "." + name, pos + at, width, true, kind, n);
        };
        static const char *const containers[] = {"moov", "trak", "mdia", "minf", "stbl", "mvex"};
        bool container = false;
        for (const char *c : containers) container |= type == c;
        if (container) {
            WalkAtoms(b, pos + 8, pos + size, l);
        } else if ((type == "mvhd" || type == "mdhd") && b[pos + 8] == 0) {
            add("timescale", 20, 4, lvLie::Count);
        } else if (type == "stsd") {
            add("entries", 12, 4, lvLie::Count), add("entry_size", 16, 4, lvLie::Length);
            if (Tag4(b, pos + 20) == "mp4v" || Tag4(b, pos + 20) == "avc1")
                add("width", 48, 2, lvLie::Dimension), add("height", 50, 2, lvLie::Dimension);
            if (Tag4(b, pos + 20) == "mp4a") add("channels", 40, 2, lvLie::Count), add("bits", 42, 2, lvLie::Code);
        } else if (type == "stts") {
            add("entries", 12, 4, lvLie::Count), add("samples", 16, 4, lvLie::Count);
        } else if (type == "stsc") {
            add("entries", 12, 4, lvLie::Count), add("per_chunk", 20, 4, lvLie::Count);
        } else if (type == "stsz") {
            add("entries", 16, 4, lvLie::Count), add("first", 20, 4, lvLie::Length);
        } else if (type == "stco") {
            add("entries", 12, 4, lvLie::Count), add("first", 16, 4, lvLie::Offset);
        } else if (type == "stss") {
            add("entries", 12, 4, lvLie::Count);
        }
        pos += size;
    }
}

inline lvStructure WalkMp4(const std::vector<uint8_t> &b)
{
    lvSpotList l;
    WalkAtoms(b, 0, b.size(), l);
    return {l.Done(), nullptr};
}

// TrueType: the table count, each table's offset and length, and the counts and offsets
// inside head, maxp, hhea, cmap, name and loca; every table's checksum is made again.
inline lvStructure WalkTrueType(const std::vector<uint8_t> &b)
{
    lvSpotList l;
    size_t n = b.size();
    uint32_t tables = Be16(b, 4);
    l.Add("tables", 4, 2, true, lvLie::Count, n);
    std::vector<std::pair<size_t, std::pair<uint32_t, uint32_t>>> directory;
    uint32_t locaFormat = 0;
    for (uint32_t i = 0; i < tables && 12 + 16 * i + 16 <= n; i++) {
        size_t rec = 12 + 16 * i;
        std::string tag = Tag4(b, rec);
        uint32_t off = Be32(b, rec + 8), len = Be32(b, rec + 12);
        directory.push_back({rec, {off, len}});
        l.Add(tag + ".offset", rec + 8, 4, true, lvLie::Offset, n);
        l.Add(tag + ".length", rec + 12, 4, true, lvLie::Length, n);
        auto add = [&](const char *name, size_t at, int width, lvLie kind) {
            if (at + width <= len) l.Add(tag + "." + name, off + at, width, true, kind, n);
        };
        if (tag == "head") add("units", 18, 2, lvLie::Dimension), add("loca_format", 50, 2, lvLie::Code), locaFormat = Be16(b, off + 50);
        if (tag == "maxp") add("glyphs", 4, 2, lvLie::Count);
        if (tag == "hhea") add("metrics", 34, 2, lvLie::Count);
        if (tag == "cmap") add("subtables", 2, 2, lvLie::Count), add("first_offset", 8, 4, lvLie::Offset);
        if (tag == "name") {
            add("records", 2, 2, lvLie::Count), add("strings", 4, 2, lvLie::Offset);
            add("first_length", 14, 2, lvLie::Length), add("first_offset", 16, 2, lvLie::Offset);
        }
        if (tag == "loca") add("glyph1", locaFormat ? 4 : 2, locaFormat ? 4 : 2, lvLie::Offset);
    }
    lvStructure st{l.Done(), nullptr};
    st.fix = [directory](std::vector<uint8_t> &m, const lvSpot &) {
        for (auto &[rec, table] : directory) {
            uint32_t sum = 0;
            for (uint64_t i = 0; i < table.second && table.first + i < m.size(); i += 4)
                sum += LieLoad(m, table.first + i, 4, true) & (i + 4 <= table.second ? 0xFFFFFFFFu : ~0u << 8 * (4 - table.second % 4));
            LieStore(m, rec + 4, 4, true, sum);
        }
    };
    return st;
}

// TIFF: the first directory's offset and entry count, each entry's type, count and value or
// offset, the first items of the strip offsets and counts, and the next directory's offset.
inline lvStructure WalkTiff(const std::vector<uint8_t> &b)
{
    lvSpotList l;
    size_t n = b.size();
    if (n < 8) return {};
    bool be = b[0] == 'M';
    l.Add("first_directory", 4, 4, be, lvLie::Offset, n);
    size_t ifd = LieLoad(b, 4, 4, be);
    if (ifd + 2 > n) return {l.Done(), nullptr};
    uint32_t entries = LieLoad(b, ifd, 2, be);
    l.Add("entries", ifd, 2, be, lvLie::Count, n);
    for (uint32_t i = 0; i < entries && ifd + 2 + 12 * i + 12 <= n; i++) {
        size_t e = ifd + 2 + 12 * i;
        uint32_t tag = LieLoad(b, e, 2, be), type = LieLoad(b, e + 2, 2, be), count = LieLoad(b, e + 4, 4, be);
        std::string name = "tag" + std::to_string(tag);
        l.Add(name + ".type", e + 2, 2, be, lvLie::Code, n);
        l.Add(name + ".count", e + 4, 4, be, lvLie::Count, n);
        int item = type == 3 ? 2 : type == 4 ? 4 : type == 1 || type == 2 || type == 7 ? 1 : 8;
        bool inside = (uint64_t)item * count <= 4;
        bool strips = tag == 273 || tag == 279;
        lvLie kind = tag == 279 ? lvLie::Length : tag == 273 ? lvLie::Offset : tag == 256 || tag == 257 ? lvLie::Dimension
                                                                                                            : lvLie::Code;
        if (inside) {
            l.Add(name + ".value", e + 8, item == 1 ? 1 : item == 2 ? 2 : 4, be, kind, n);
        } else {
            l.Add(name + ".offset", e + 8, 4, be, lvLie::Offset, n);
            size_t at = LieLoad(b, e + 8, 4, be);
            if (strips && (item == 2 || item == 4))
                for (uint32_t k = 0; k < 2 && k < count; k++) l.Add(name + ".item", at + k * item, item, be, kind, n);
        }
    }
    l.Add("next_directory", ifd + 2 + 12 * entries, 4, be, lvLie::Offset, n);
    return {l.Done(), nullptr};
}

// CDXL: the first three chunks' sizes (this and the one before), frame number, picture
// size, planes, palette and sound sizes.
inline lvStructure WalkCdxl(const std::vector<uint8_t> &b)
{
    lvSpotList l;
    size_t n = b.size();
    size_t pos = 0;
    for (int chunk = 0; chunk < 3 && pos + 32 <= n; chunk++) {
        l.Add("info", pos + 1, 1, true, lvLie::Code, n);
        l.Add("size", pos + 2, 4, true, lvLie::Length, n);
        l.Add("previous", pos + 6, 4, true, lvLie::Length, n);
        l.Add("frame", pos + 10, 4, true, lvLie::Count, n);
        l.Add("width", pos + 14, 2, true, lvLie::Dimension, n);
        l.Add("height", pos + 16, 2, true, lvLie::Dimension, n);
        l.Add("planes", pos + 19, 1, true, lvLie::Count, n);
        l.Add("palette", pos + 20, 2, true, lvLie::Length, n);
        l.Add("sound", pos + 22, 2, true, lvLie::Length, n);
        uint32_t size = Be32(b, pos + 2);
        if (size < 32) break;
        pos += size;
    }
    return {l.Done(), nullptr};
}

// media_fixtures.cpp - the builders of media_fixtures.h.
#include "tests/media/media_fixtures.h"
#include "tests/test_scratch.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// Builds small WAVE and IFF files in memory, whole or with size fields that disagree with their
// contents. Le, Be and Id append raw fields to a byte vector, and Chunk wraps a payload with them.
// MakeWav and MakeIff assemble everything behind the container header first, since its size is
// known only then. CutStereo16sv and AiffWithLateComm derive damaged or rearranged files from
// whole ones. The scratch folder lives exactly as long as its MediaScratch, so its files must be
// used within that scope.
MediaScratch::MediaScratch() : path(MakeScratchFolder("lvmedia")) {}
MediaScratch::~MediaScratch() { RemoveScratchFolder(path); }

void WriteFileBytes(const std::string &path, const Bytes &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return;
    // An empty vector may have a null data pointer, so nothing is written and the file is left
    // with zero length.
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

Bytes ReadFileBytes(const std::string &path)
{
    Bytes out;
    FILE *f = fopen(path.c_str(), "rb");
    // A file that can't be opened reads the same as an empty one.
    if (!f) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

// Low byte first, keeping the low n bytes: 8000 (0x1F40) with n = 2 gives 40 1F.
static void Le(Bytes &b, uint32_t v, int n)
{
    for (int i = 0; i < n; i++) b.push_back((uint8_t)(v >> (8 * i)));
}
static void Be(Bytes &b, uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; i--) b.push_back((uint8_t)(v >> (8 * i)));
}
// One byte at a time: GCC 12 takes an insert of the range for an overflow of an empty vector.
static void Id(Bytes &b, const char *id)
{
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)id[i]);
}

Bytes Chunk(const char *id, const Bytes &payload, bool bigEndian)
{
    Bytes b;
    Id(b, id);
    if (bigEndian) Be(b, (uint32_t)payload.size(), 4);
    else Le(b, (uint32_t)payload.size(), 4);
    b.insert(b.end(), payload.begin(), payload.end());
    // The pad byte follows an odd payload but isn't counted in the size field: 3 bytes are stored
    // as size 3 and take 12 in all.
    if (payload.size() & 1) b.push_back(0);
    return b;
}

Bytes MakeWav(const WavFixture &s, const Bytes &data)
{
    Bytes fmt;
    int frameSize = s.channels * s.bits / 8;
    Le(fmt, (uint32_t)s.tag, 2);
    Le(fmt, (uint32_t)s.channels, 2);
    Le(fmt, (uint32_t)s.rate, 4);
    Le(fmt, (uint32_t)(s.rate * frameSize), 4);
    Le(fmt, (uint32_t)frameSize, 2);
    Le(fmt, (uint32_t)s.bits, 2);
    // Extends the 16 bytes written so far with zeros for the 18 and 40 byte forms.
    fmt.resize((size_t)s.fmtSize, 0);
    Bytes dataChunk;
    Id(dataChunk, "data");
    // Written by hand because Chunk would always store the real size; a declared size of 0 counts
    // as given.
    Le(dataChunk, s.declaredData >= 0 ? (uint32_t)s.declaredData : (uint32_t)data.size(), 4);
    dataChunk.insert(dataChunk.end(), data.begin(), data.end());
    Bytes fmtChunk = Chunk("fmt ", fmt, false);
    // Room for all of it first: GCC 12 at -O3 takes an insert that grows a four-byte vector
    // for an overflow of it.
    Bytes body;
    body.reserve(4 + fmtChunk.size() + s.before.size() + dataChunk.size());
    Id(body, "WAVE");
    if (s.fmtFirst) {
        body.insert(body.end(), fmtChunk.begin(), fmtChunk.end());
        body.insert(body.end(), s.before.begin(), s.before.end());
        body.insert(body.end(), dataChunk.begin(), dataChunk.end());
    } else {
        body.insert(body.end(), dataChunk.begin(), dataChunk.end());
        body.insert(body.end(), fmtChunk.begin(), fmtChunk.end());
    }
    Bytes out;
    Id(out, "RIFF");
    Le(out, (uint32_t)body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes MakeIff(const SampleIffFixture &s, const Bytes &body)
{
    Bytes vhdr;
    uint32_t bps = s.sixteen ? 2 : 1;
    uint32_t channels = s.chan == 6 ? 2 : 1;
    // Frames per channel: a 400-byte 16-bit stereo body gives 400 / (2 * 2) = 100.
    Be(vhdr, (uint32_t)body.size() / (bps * channels), 4);
    Be(vhdr, 0, 4);
    Be(vhdr, 0, 4);
    Be(vhdr, (uint32_t)s.rate, 2);
    vhdr.push_back(1);
    vhdr.push_back((uint8_t)s.compression);
    Be(vhdr, 0x10000, 4);
    Bytes form;
    Id(form, s.sixteen ? "16SV" : "8SVX");
    Id(form, "VHDR");
    // Only the size field follows the fixture; the 20 header bytes after it stay the same.
    Be(form, s.vhdrSize, 4);
    form.insert(form.end(), vhdr.begin(), vhdr.end());
    if (s.chan) {
        Bytes v;
        Be(v, (uint32_t)s.chan, 4);
        Bytes c = Chunk("CHAN", v, true);
        form.insert(form.end(), c.begin(), c.end());
    }
    form.insert(form.end(), s.before.begin(), s.before.end());
    Id(form, "BODY");
    Be(form, s.declaredBody >= 0 ? (uint32_t)s.declaredBody : (uint32_t)body.size(), 4);
    form.insert(form.end(), body.begin(), body.end());
    if (body.size() & 1) form.push_back(0);
    Bytes out;
    Id(out, "FORM");
    Be(out, (uint32_t)form.size(), 4);
    out.insert(out.end(), form.begin(), form.end());
    return out;
}

Bytes CutStereo16sv(int frames)
{
    Bytes body;
    for (int c = 0; c < 2; c++)
        for (int i = 0; i < frames; i++) {
            int16_t v = (int16_t)(8000 * std::sin(i * (0.05 + 0.03 * c)));
            body.push_back((uint8_t)((uint16_t)v >> 8));
            body.push_back((uint8_t)v);
        }
    SampleIffFixture f;
    f.sixteen = true;
    f.chan = 6;
    Bytes whole = MakeIff(f, body);
    // The headers take 60 bytes, so for 100 frames half of 460 keeps 170 BODY bytes, short of the
    // 200 in the left plane.
    return Bytes(whole.begin(), whole.begin() + (long)whole.size() / 2);
}

Bytes AiffWithLateComm(const Bytes &aiff, size_t before, bool zeroRate)
{
    size_t comm = 12;
    while (comm + 26 <= aiff.size() && memcmp(aiff.data() + comm, "COMM", 4)) comm++;
    if (comm + 26 > aiff.size()) return {};
    Bytes out(aiff.begin(), aiff.begin() + (long)comm);
    Bytes note = Chunk("ANNO", Bytes(before, 'x'), true);
    out.insert(out.end(), note.begin(), note.end());
    size_t moved = out.size();
    out.insert(out.end(), aiff.begin() + (long)comm, aiff.end());
    uint32_t form = (uint32_t)out.size() - 8;
    for (int i = 0; i < 4; i++) out[4 + i] = (uint8_t)(form >> (24 - 8 * i));
    // The 10-byte rate comes after the 8-byte chunk header and 8 bytes of channels, frame count
    // and sample size.
    if (zeroRate) std::fill_n(out.begin() + (long)moved + 16, 10, 0);
    return out;
}

// media_files_test.cpp - the RIFF WAVE and IFF 8SVX/16SV readers and writers: fixture
// bytes against hand-computed ones, a table of reader cases (accepted layouts, refusals,
// damaged size fields), round trips through both writers, padding, the 32-bit size limit,
// the rates each header holds, and libsndfile reading our files alike.
#include "media/lvsound.h"
#include "base/lverrors.h"
#include "runtime/error_detail.h"
#include "tests/media/media_fixtures.h"
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace {

// ---- Fixtures against hand-computed bytes -------------------------------------------

TEST(MediaFixtures, WavBytesMatchTheLayout)
{
    // The struct holds the header fields and the byte list holds the sample data, so each test
    // changes only what it is about.
    WavFixture s;
    s.rate = 8000;
    Bytes got = MakeWav(s, {1, 2, 3});
    // The RIFF size is 39: 4 for the form type, 8 + 16 for fmt, 8 + 3 for data. No pad byte
    // follows the odd data here, and the size counts none. 0x40, 0x1F is 8000 with the low byte
    // first; it appears twice because at one byte per frame the byte rate equals the sample rate.
    Bytes want = {'R', 'I', 'F', 'F', 39, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                  1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0,
                  'd', 'a', 't', 'a', 3, 0, 0, 0, 1, 2, 3};
    EXPECT_EQ(got, want);
}

TEST(MediaFixtures, IffBytesMatchTheLayout)
{
    SampleIffFixture s;
    s.rate = 8000;
    Bytes got = MakeIff(s, {0x80, 0x7F, 0x01});
    // The FORM size is 44: 4 for the form type, 28 for VHDR, 8 for the BODY header, 3 sample bytes
    // and 1 pad byte. The pad counts in FORM but not in BODY, whose own size stays 3. The rate is
    // 0x1F, 0x40, high byte first.
    Bytes want = {'F', 'O', 'R', 'M', 0, 0, 0, 44, '8', 'S', 'V', 'X', 'V', 'H', 'D', 'R', 0, 0, 0, 20,
                  0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0x1F, 0x40, 1, 0, 0, 1, 0, 0,
                  'B', 'O', 'D', 'Y', 0, 0, 0, 3, 0x80, 0x7F, 0x01, 0};
    EXPECT_EQ(got, want);
}

TEST(MediaFixtures, StereoSixteenIffCarriesChan)
{
    SampleIffFixture s;
    s.sixteen = true;
    s.chan = 6;
    s.rate = 22050;
    Bytes got = MakeIff(s, {0x12, 0x34, 0xAB, 0xCD});
    // VHDR counts samples per channel: 4 body bytes over 2 channels of 2 bytes give 1. The CHAN
    // chunk adds 12 bytes, so FORM is 4 + 28 + 12 + 12 = 56. The body holds the left plane 0x1234,
    // then the right plane 0xABCD, both big-endian.
    Bytes want = {'F', 'O', 'R', 'M', 0, 0, 0, 56, '1', '6', 'S', 'V', 'V', 'H', 'D', 'R', 0, 0, 0, 20,
                  0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x56, 0x22, 1, 0, 0, 1, 0, 0,
                  'C', 'H', 'A', 'N', 0, 0, 0, 4, 0, 0, 0, 6,
                  'B', 'O', 'D', 'Y', 0, 0, 0, 4, 0x12, 0x34, 0xAB, 0xCD};
    EXPECT_EQ(got, want);
}

// ---- Reader table -------------------------------------------------------------------

struct Loaded {
    // The -1 defaults cannot be mistaken for a successful load or for a real format code. After a
    // refusal only code has been set and the rest keep these values.
    int code = -1, channels = 0, bits = 0, rate = 0, format = -1;
    int64_t frames = 0;
    Bytes data;
    std::string type;
};

// Goes through a real file because the loader takes a path. The name matters to a caller that
// still needs its own file in the same directory: the bytes are written over whatever has that
// name.
Loaded Load(const MediaScratch &dir, const Bytes &file, const char *name = "sound")
{
    std::string path = dir.File(name);
    WriteFileBytes(path, file);
    lvLoadedSample out;
    Loaded l;
    l.code = LoadSampleFile(path.c_str(), "inbuilt", nullptr, nullptr, &out);
    // The out structure is read only after a 0 answer. The bytes are copied into the result before
    // the buffer is disposed, so a Loaded owns its data and the caller has nothing to free.
    if (l.code == 0) {
        l.channels = out.sample->channels;
        l.bits = out.sample->bits;
        l.rate = out.rate;
        l.format = out.format;
        l.frames = out.sample->frames;
        l.data.assign(out.sample->data, out.sample->data + out.bytes);
        l.type = out.typeName;
        DisposeSampleBuffer(out.sample);
    }
    return l;
}

struct ReaderCase {
    // A refused row gives only name, file and code; the expected layout stays at zero and is not
    // compared.
    const char *name;
    Bytes file;
    int code = 0, channels = 0, bits = 0, rate = 0;
    int64_t frames = 0;
    Bytes data = {}; // the platform sample's bytes: unsigned 8-bit, little-endian 16-bit
};

Bytes Odd(const char *id, size_t n) { return Chunk(id, Bytes(n, 0x55), false); }

std::vector<ReaderCase> ReaderCases()
{
    std::vector<ReaderCase> c;
    // Each row starts from a default fixture, which the tweak then alters in place, so a row shows
    // only its difference from 8-bit mono at 8000 Hz. The IFF helper below works the same way.
    auto wav = [](auto tweak, Bytes data) {
        WavFixture s;
        tweak(s);
        return MakeWav(s, data);
    };
    auto iff = [](auto tweak, Bytes body) {
        SampleIffFixture s;
        tweak(s);
        return MakeIff(s, body);
    };
    c.push_back({"wav 8 mono", wav([](WavFixture &) {}, {0, 128, 255}), 0, 1, 8, 8000, 3, {0, 128, 255}});
    // Eight bytes at 2 channels of 2 bytes make 2 frames. WAVE data is already interleaved and
    // little-endian, so it comes out unchanged.
    c.push_back({"wav 16 stereo", wav([](WavFixture &s) { s.channels = 2, s.bits = 16, s.rate = 44100; },
                                     {1, 2, 3, 4, 5, 6, 7, 8}),
                 0, 2, 16, 44100, 2, {1, 2, 3, 4, 5, 6, 7, 8}});
    c.push_back({"wav fmt 18", wav([](WavFixture &s) { s.fmtSize = 18; }, {9, 8}), 0, 1, 8, 8000, 2, {9, 8}});
    c.push_back({"wav fmt 40", wav([](WavFixture &s) { s.fmtSize = 40; }, {9, 8}), 0, 1, 8, 8000, 2, {9, 8}});
    // The reader has to step over a chunk it does not use, with a 5-byte payload, and still land
    // on the next chunk header.
    c.push_back({"wav odd LIST before data", wav([](WavFixture &s) { s.before = Odd("LIST", 5); }, {7, 6, 5}),
                 0, 1, 8, 8000, 3, {7, 6, 5}});
    // Sizes 16, 18 and 40 are the fmt sizes accepted in this table; 20 shows that a size in
    // between is not let through.
    c.push_back({"wav fmt 20 refused", wav([](WavFixture &s) { s.fmtSize = 20; }, {1}), ERR_OPENSOUND2});
    c.push_back({"wav tag 3 refused", wav([](WavFixture &s) { s.tag = 3; }, {1, 2, 3, 4}), ERR_OPENSOUND2});
    c.push_back({"wav 24-bit refused", wav([](WavFixture &s) { s.bits = 24; }, {1, 2, 3}), ERR_OPENSOUND2});
    c.push_back({"wav 3 channels refused", wav([](WavFixture &s) { s.channels = 3; }, {1, 2, 3}), ERR_OPENSOUND2});
    c.push_back({"wav data before fmt refused", wav([](WavFixture &s) { s.fmtFirst = false; }, {1, 2}), ERR_OPENSOUND2});
    c.push_back({"wav rate 0 refused", wav([](WavFixture &s) { s.rate = 0; }, {1, 2}), ERR_OPENSOUND2});
    // The declared 1000000 bytes are first cut to the 5 present, then to whole 2-byte frames, so 2
    // frames remain and the fifth byte is dropped.
    c.push_back({"wav data size past the end is cut",
                 wav([](WavFixture &s) { s.bits = 16, s.declaredData = 1000000; }, {1, 2, 3, 4, 5}),
                 0, 1, 16, 8000, 2, {1, 2, 3, 4}});
    // No frame: refused (1357) as sample and as music alike; it opened as an empty music.
    c.push_back({"wav empty data", wav([](WavFixture &) {}, {}), ERR_OPENSOUND2});
    // A zero size alone does not mean empty: three bytes follow the header here, so they are taken
    // as the data. The row above has nothing after it and is refused.
    c.push_back({"wav data size 0 runs to the end", wav([](WavFixture &s) { s.declaredData = 0; }, {7, 6, 5}),
                 0, 1, 8, 8000, 3, {7, 6, 5}});
    // One byte is less than one 2-byte frame, so this rounds down to no frame and is refused like
    // empty data.
    c.push_back({"wav one byte of 16-bit data", wav([](WavFixture &s) { s.bits = 16; }, {1}), ERR_OPENSOUND2});
    // IFF samples are signed and the platform's 8-bit samples are unsigned, so each value moves up
    // by 128: -128 becomes 0, 0 becomes 128 and 127 becomes 255.
    c.push_back({"8svx mono", iff([](SampleIffFixture &) {}, {0x80, 0, 0x7F}), 0, 1, 8, 8000, 3, {0, 128, 255}});
    // The left plane is 1, 2 and the right plane is -1, -32768, all big-endian. The result
    // alternates left and right and swaps the bytes: 1, -1, 2, -32768.
    c.push_back({"16sv stereo is de-planarised",
                 iff([](SampleIffFixture &s) { s.sixteen = true, s.chan = 6, s.rate = 11025; },
                     {0x00, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0x80, 0x00}),
                 0, 2, 16, 11025, 2, {0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x80}});
    // The CHAN value 2 does not make the file stereo, unlike the 6 used in the stereo rows, so
    // both bytes are frames of one channel.
    c.push_back({"8svx CHAN 2 reads mono", iff([](SampleIffFixture &s) { s.chan = 2; }, {0, 1}), 0, 1, 8, 8000, 2, {128, 129}});
    c.push_back({"8svx odd chunk before BODY", iff([](SampleIffFixture &s) { s.before = Chunk("ANNO", Bytes(3, 'x'), true); }, {5}),
                 0, 1, 8, 8000, 1, {133}});
    c.push_back({"8svx VHDR 24 refused", iff([](SampleIffFixture &s) { s.vhdrSize = 24; }, {1}), ERR_OPENSOUND2});
    c.push_back({"8svx compression 1 refused", iff([](SampleIffFixture &s) { s.compression = 1; }, {1}), ERR_OPENSOUND2});
    c.push_back({"8svx rate 0 refused", iff([](SampleIffFixture &s) { s.rate = 0; }, {1}), ERR_OPENSOUND2});
    c.push_back({"8svx BODY past the end is cut", iff([](SampleIffFixture &s) { s.declaredBody = 70000; }, {0, 1}),
                 0, 1, 8, 8000, 2, {128, 129}});
    // The right plane starts at half the declared size, 8 / 2 = 4, not at half of the 6 bytes
    // present. Only one right sample (3) is there, so the second left sample (2) has no partner
    // and one frame is kept: 1, 3.
    c.push_back({"16sv stereo BODY past the end keeps whole right samples",
                 iff([](SampleIffFixture &s) { s.sixteen = true, s.chan = 6, s.declaredBody = 8; }, {0, 1, 0, 2, 0, 3}),
                 0, 2, 16, 8000, 1, {1, 0, 3, 0}});
    // A tracker module carries its M.K. signature at offset 1080 and has no RIFF or FORM at the
    // start, so the sample loader must turn it down rather than read it as sound.
    Bytes mk(1084, 0);
    memcpy(mk.data() + 1080, "M.K.", 4);
    c.push_back({"module falls through", mk, ERR_OPENSOUND2});
    // The file ends right after the RIFF id, before any size or form type can be read.
    c.push_back({"short junk", Bytes{'R', 'I', 'F', 'F'}, ERR_OPENSOUND2});
    return c;
}

TEST(MediaReaders, TableOfFiles)
{
    MediaScratch dir;
    for (const ReaderCase &c : ReaderCases()) {
        SCOPED_TRACE(c.name);
        Loaded l = Load(dir, c.file);
        // A wrong code ends the whole test, since comparing the layout of a load that went wrong
        // would tell nothing. The trace names the row.
        ASSERT_EQ(l.code, c.code);
        if (c.code) continue;
        EXPECT_EQ(l.channels, c.channels);
        EXPECT_EQ(l.bits, c.bits);
        EXPECT_EQ(l.rate, c.rate);
        EXPECT_EQ(l.frames, c.frames);
        EXPECT_EQ(l.data, c.data);
    }
}

TEST(MediaReaders, NamesAndIsSampleFile)
{
    MediaScratch dir;
    WavFixture w;
    SampleIffFixture i;
    i.sixteen = true;
    EXPECT_EQ(Load(dir, MakeWav(w, {1})).type, "RIFF WAVE");
    EXPECT_EQ(Load(dir, MakeIff(SampleIffFixture{}, {1})).type, "IFF 8SVX");
    EXPECT_EQ(Load(dir, MakeIff(i, {1, 2})).type, "IFF 16SV");
    WriteFileBytes(dir.File("ok"), MakeWav(w, {1, 2}));
    WriteFileBytes(dir.File("empty"), MakeWav(w, {}));
    EXPECT_TRUE(IsSampleFile(dir.File("ok").c_str(), "inbuilt", nullptr, nullptr));
    // A file with a valid header but no frame is not a sample file, in line with the loader's
    // refusal of the same bytes.
    EXPECT_FALSE(IsSampleFile(dir.File("empty").c_str(), "inbuilt", nullptr, nullptr));
    EXPECT_FALSE(IsSampleFile(dir.File("missing").c_str(), "inbuilt", nullptr, nullptr));
    lvLoadedSample out;
    // A file that cannot be read has its own code, apart from ERR_OPENSOUND2 for content that is
    // not accepted.
    EXPECT_EQ(LoadSampleFile(dir.File("missing").c_str(), "inbuilt", nullptr, nullptr, &out), ERR_READFILE);
}

// Reading in pieces crosses the planes of stereo IFF correctly and reports the end.
TEST(MediaReaders, SourceReadsInPiecesAndSeeks)
{
    MediaScratch dir;
    SampleIffFixture s;
    s.chan = 6;
    Bytes body = {0, 1, 2, 3, 10, 11, 12, 13}; // left 0..3, right 10..13
    WriteFileBytes(dir.File("st"), MakeIff(s, body));
    lvSoundSource *src = nullptr;
    ASSERT_EQ(OpenSoundSource(dir.File("st").c_str(), "inbuilt", nullptr, nullptr, 0, 0, 1, &src, nullptr), 0);
    uint8_t buf[16];
    // Starts at a value other than 0 and 1, so the check after the first read proves that the call
    // wrote it.
    int ended = -1;
    // Counts are in frames, so 3 frames fill 6 bytes. Each frame takes one byte from either plane:
    // frame 0 is left 0 and right 10, which become 128 and 138. One frame is left, so the end is
    // not reported yet.
    EXPECT_EQ(ReadSoundSource(src, buf, 3, &ended), 3);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{128, 138, 129, 139, 130, 140}));
    // Asking for 3 frames with 1 left gives the short count and the end flag in the same call; no
    // further read returning 0 is needed to learn of the end.
    EXPECT_EQ(ReadSoundSource(src, buf, 3, &ended), 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{131, 141}));
    // Seeking also counts frames and works after the end was reached. Frame 1 is left 1 and right
    // 11, so 129 and 139 come back.
    SeekSoundSource(src, 1);
    EXPECT_EQ(ReadSoundSource(src, buf, 1, &ended), 1);
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{129, 139}));
    SeekSoundSource(src, 4); // not below the total: ignored
    // The position is still 2, from the seek to 1 plus the one frame read since.
    EXPECT_EQ(src->position, 2);
    FreeSoundSource(src);
}

// ---- Writers ------------------------------------------------------------------------

// A platform sample of code with a recognisable ramp.
lvSampleBuffer *Ramp(int code, int frames, int rate)
{
    // The caller owns the returned buffer and releases it with DisposeSampleBuffer; the raw data
    // block is handed to NewSampleBuffer and not freed separately.
    int frameSize = GetSampleFrameSize(code);
    uint8_t *data = (uint8_t *)AllocMemory((size_t)(frames * frameSize), 0);
    // Because 37 is odd, the bytes run through all 256 values before repeating (11, 48, 85 and so
    // on), so a swapped, shifted or lost byte shows up in a comparison.
    for (int i = 0; i < frames * frameSize; i++) data[i] = (uint8_t)(i * 37 + 11);
    lvSampleBuffer *s = nullptr;
    EXPECT_EQ(NewSampleBuffer(data, frames, rate, code, &s), 0);
    return s;
}

TEST(MediaWriters, RoundTripEveryLayoutAndLibsndfileAgrees)
{
    MediaScratch dir;
    for (int format : {LV_SAVE_WAVE, LV_SAVE_IFF}) {
        for (int code : {LV_SMP_U8_MONO, LV_SMP_U8_STEREO, LV_SMP_S16_MONO, LV_SMP_S16_STEREO}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " code " << code);
            lvSampleBuffer *s = Ramp(code, 100, 22050);
            std::string path = dir.File(format ? "rt.iff" : "rt.wav");
            ASSERT_EQ(SaveSampleBuffer(s, 22050, path.c_str(), format, nullptr, nullptr, -1, -1), 0);
            // The loader gets a copy under another name, so the file libsndfile opens below is
            // exactly what the writer left.
            Loaded l = Load(dir, ReadFileBytes(path), "copy");
            ASSERT_EQ(l.code, 0);
            EXPECT_EQ(l.format, code);
            EXPECT_EQ(l.rate, 22050);
            // The bodies are 100, 200 and 400 bytes, all multiples of four, so padding plays no
            // part here; the tests below cover it.
            EXPECT_EQ(l.data, Bytes(s->data, s->data + s->frames * s->bytesPerFrame));

            // libsndfile takes stereo 8SVX/16SV bodies as interleaved, where the format
            // (and our reader) keeps planes; it is the outside judge of the rest.
            if (format == LV_SAVE_IFF && s->channels == 2) {
                DisposeSampleBuffer(s);
                continue;
            }
            // libsndfile expects the format field to be 0 when opening for reading, so the
            // structure is cleared first.
            SF_INFO info = {};
            SNDFILE *sf = sf_open(path.c_str(), SFM_READ, &info);
            ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
            EXPECT_EQ(info.frames, 100);
            EXPECT_EQ(info.channels, s->channels);
            EXPECT_EQ(info.samplerate, 22050);
            std::vector<short> pcm((size_t)(100 * s->channels));
            EXPECT_EQ(sf_readf_short(sf, pcm.data(), 100), 100);
            sf_close(sf);
            for (size_t i = 0; i < pcm.size(); i++) {
                // libsndfile widens 8-bit samples to the full 16-bit range, so ours are centred
                // and scaled to match: the first byte, 11, gives (11 - 128) * 256 = -29952. For 16
                // bits the low byte comes first: 11 and 48 give 12299, and the cast restores the
                // sign.
                int ours = s->bits == 8 ? (s->data[i] - 128) * 256 : (int16_t)(s->data[2 * i] | s->data[2 * i + 1] << 8);
                ASSERT_EQ(pcm[i], ours) << "value " << i;
            }
            DisposeSampleBuffer(s);
        }
    }
}

TEST(MediaWriters, WaveBodyPadsToFourBytes)
{
    MediaScratch dir;
    // With a 44-byte header, 3 data bytes are padded to 4 (48 in all), 5 to 8 (52), and 4 need no
    // pad. The RIFF size is the file size less 8, so unlike the data size it includes the pad.
    struct {
        int frames;
        size_t fileSize;
        uint32_t riffSize;
    } cases[] = {{3, 48, 40}, {5, 52, 44}, {4, 48, 40}};
    for (auto &c : cases) {
        lvSampleBuffer *s = Ramp(LV_SMP_U8_MONO, c.frames, 8000);
        std::string path = dir.File("pad.wav");
        ASSERT_EQ(SaveSampleBuffer(s, 8000, path.c_str(), LV_SAVE_WAVE, nullptr, nullptr, -1, -1), 0);
        Bytes b = ReadFileBytes(path);
        ASSERT_EQ(b.size(), c.fileSize) << c.frames;
        // Two of the four size bytes are enough for files this small. Offset 40 below is the low
        // byte of the data size.
        EXPECT_EQ(b[4] | b[5] << 8, (int)c.riffSize);
        EXPECT_EQ(b[40], c.frames); // the data size stays unpadded
        for (size_t i = 44 + c.frames; i < b.size(); i++) EXPECT_EQ(b[i], 0);
        DisposeSampleBuffer(s);
    }
}

TEST(MediaWriters, IffHeaderFieldsAndOddPad)
{
    MediaScratch dir;
    lvSampleBuffer *s = Ramp(LV_SMP_U8_MONO, 3, 8000);
    std::string path = dir.File("odd.8svx");
    ASSERT_EQ(SaveSampleBuffer(s, 8000, path.c_str(), LV_SAVE_IFF, nullptr, nullptr, -1, -1), 0);
    SampleIffFixture fixture;
    Bytes body;
    // The writer must turn unsigned samples back into signed ones: the first byte, 11, becomes
    // -117, stored as 139. Comparing with the fixture checks the whole file, including the pad
    // byte after the 3 samples.
    for (int i = 0; i < 3; i++) body.push_back((uint8_t)(s->data[i] - 128));
    EXPECT_EQ(ReadFileBytes(path), MakeIff(fixture, body));
    DisposeSampleBuffer(s);
}

// Past the 32-bit size fields the header would wrap: the writer stops at the limit.
TEST(MediaWriters, DataPastTheSizeLimitIsAWriteError)
{
    MediaScratch dir;
    // The limit is a setting shared by all writers, not part of one, so it is set before they open
    // and put back to 0 at the end for the tests that follow.
    SetSampleWriterLimitForTests(10);
    for (int format : {LV_SAVE_WAVE, LV_SAVE_IFF}) {
        lvSampleWriter *w = nullptr;
        std::string path = dir.File("limit");
        ASSERT_EQ(OpenSampleWriter(path.c_str(), nullptr, nullptr, format, 8000, 1, 8, -1, -1, 0, 0, &w), 0);
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(WriteSampleWriter(w, data, 8), 0);
        // 8 + 4 would pass the limit of 10, so the whole block is refused; the 2 bytes that would
        // still fit are not written, which is why 8 frames load below.
        EXPECT_EQ(WriteSampleWriter(w, data, 4), ERR_WRITE);
        // Closing still succeeds after a refused write, and the header it leaves describes the
        // data accepted so far.
        EXPECT_EQ(CloseSampleWriter(w), 0);
        Loaded l = Load(dir, ReadFileBytes(path), "limit2");
        ASSERT_EQ(l.code, 0);
        EXPECT_EQ(l.frames, 8); // what was accepted stays a whole, valid file
    }
    SetSampleWriterLimitForTests(0);
}

TEST(MediaWriters, UnknownFormatAndUnwritablePath)
{
    lvSampleWriter *w = nullptr;
    EXPECT_EQ(OpenSampleWriter("/tmp/x.smp", nullptr, nullptr, 100, 8000, 1, 8, -1, -1, 0, 0, &w), ERR_UNKNOWNSMPOUT);
    // The directory does not exist, so the file cannot be created. That is ERR_WRITEFILE at
    // opening, distinct from ERR_WRITE when data is refused later.
    EXPECT_EQ(OpenSampleWriter("/nonexistent-dir/x.wav", nullptr, nullptr, 0, 8000, 1, 8, -1, -1, 0, 0, &w),
              ERR_WRITEFILE);
    EXPECT_EQ(OpenSampleWriter("/tmp/x.wav", nullptr, nullptr, 0, 8000, 1, 24, -1, -1, 0, 0, &w), ERR_WRONGUSAGE);
}

// Every rate from 8 kHz to 384 kHz in both formats: a rate the header holds goes into the
// file as it is (the header's own field) and loads back with the same rate and data; one it
// cannot hold (IFF's 16-bit samplesPerSec) is refused with ERR_SAVESAMPLE and a reason, and
// no file is made, nor one already there changed. IFF wrote 96000 as 30464 (96000 mod 65536)
// and answered 0.
TEST(MediaWriters, RatesTheHeaderCannotHoldAreRefused)
{
    MediaScratch dir;
    // 65535 and 65536 stand on either side of the largest value a 16-bit field holds.
    const int rates[] = {8000, 11025, 22050, 44100, 48000, 65535, 65536, 88200, 96000, 192000, 384000};
    for (int format : {LV_SAVE_WAVE, LV_SAVE_IFF}) {
        for (int code : {LV_SMP_U8_MONO, LV_SMP_S16_STEREO}) {
            for (int rate : rates) {
                SCOPED_TRACE(testing::Message() << (format ? "IFF" : "WAVE") << " code " << code << " " << rate);
                const bool holds = format == LV_SAVE_WAVE || rate <= 65535;
                lvSampleBuffer *s = Ramp(code, 50, rate);
                std::string path = dir.File("rate");
                // All rounds share one path, so a file left by an earlier accepted rate would make
                // the check for no file fail.
                std::remove(path.c_str());
                int saved = SaveSampleBuffer(s, rate, path.c_str(), format, nullptr, nullptr, -1, -1);
                if (!holds) {
                    EXPECT_EQ(saved, ERR_SAVESAMPLE);
                    const char *why = GetErrorDetail(ERR_SAVESAMPLE);
                    std::string reason = why ? why : "";
                    // The reason has to name both the limit and the rate asked for, so the user
                    // can see what to change.
                    EXPECT_NE(reason.find("65535"), std::string::npos) << reason;
                    EXPECT_NE(reason.find(std::to_string(rate)), std::string::npos) << reason;
                    EXPECT_NE(access(path.c_str(), F_OK), 0) << "a refused save left a file";
                    // Nor is a file already at the path touched, in stream mode (SaveMusic,
                    // BeginMusicStream, RecordAudio) either.
                    WriteFileBytes(path, Bytes{1, 2, 3});
                    lvSampleWriter *w = nullptr;
                    EXPECT_EQ(OpenSampleWriter(path.c_str(), nullptr, nullptr, format, rate, s->channels, s->bits, -1,
                                               -1, 1, s->flags, &w),
                              ERR_SAVESAMPLE);
                    // The rate must be checked before the path is opened for writing, since
                    // opening would already have emptied the file.
                    EXPECT_EQ(ReadFileBytes(path), (Bytes{1, 2, 3}));
                    DisposeSampleBuffer(s);
                    continue;
                }
                ASSERT_EQ(saved, 0);
                Bytes b = ReadFileBytes(path);
                ASSERT_GE(b.size(), 44u);
                // WAVE keeps the rate in four bytes at offset 24, low byte first. IFF keeps it in
                // two bytes at offset 32 (12 for FORM, 8 for the VHDR header, 12 into VHDR), high
                // byte first: 44100 is 0xAC, 0x44.
                uint32_t field = format == LV_SAVE_WAVE
                                     ? (uint32_t)(b[24] | b[25] << 8 | b[26] << 16 | (uint32_t)b[27] << 24)
                                     : (uint32_t)(b[32] << 8 | b[33]);
                EXPECT_EQ(field, (uint32_t)rate);
                Loaded l = Load(dir, b, "back");
                ASSERT_EQ(l.code, 0);
                EXPECT_EQ(l.rate, rate);
                EXPECT_EQ(l.data, Bytes(s->data, s->data + s->frames * s->bytesPerFrame));
                DisposeSampleBuffer(s);
            }
        }
    }
    // A rate below 1 Hz names no rate in either format.
    lvSampleBuffer *s = Ramp(LV_SMP_U8_MONO, 4, 8000);
    for (int format : {LV_SAVE_WAVE, LV_SAVE_IFF})
        EXPECT_EQ(SaveSampleBuffer(s, 0, dir.File("zero").c_str(), format, nullptr, nullptr, -1, -1), ERR_SAVESAMPLE);
    // Both formats used the same name, so one look covers both refusals.
    EXPECT_NE(access(dir.File("zero").c_str(), F_OK), 0);
    DisposeSampleBuffer(s);
}

// ---- Format codes -------------------------------------------------------------------

TEST(MediaFormats, CodesAndScriptConstants)
{
    // The flag value 2 moves 8-bit data from codes 0 and 1 to 2 and 3. Three channels fall back to
    // the mono code 4, while 24 bits have no code: -1, for which the frame size is 0.
    struct {
        int channels, bits;
        uint32_t flags;
        int code, frameSize;
    } rows[] = {{1, 8, 0, 0, 1}, {2, 8, 0, 1, 2}, {1, 8, 2, 2, 1}, {2, 8, 2, 3, 2},
                {1, 16, 0, 4, 2}, {2, 16, 0, 5, 4}, {3, 16, 0, 4, 2}, {1, 24, 0, -1, 0}};
    for (auto &r : rows) {
        EXPECT_EQ(ComputeSampleFormat(r.channels, r.bits, r.flags), r.code);
        EXPECT_EQ(GetSampleFrameSize(r.code), r.frameSize);
    }
    // The two numberings differ in order and the mappings are not plain inverses: script 0 goes to
    // the signed 8-bit code 2, while the unsigned stereo code 1 goes back to script 2.
    EXPECT_EQ(ScriptToEngineFormat(0), 2);
    EXPECT_EQ(ScriptToEngineFormat(3), 5);
    EXPECT_EQ(ScriptToEngineFormat(4), -1);
    EXPECT_EQ(EngineToScriptFormat(1), 2);
    EXPECT_EQ(EngineToScriptFormat(4), 1);
    // Signed 8-bit data becomes the unsigned code of a platform sample.
    uint8_t *d = (uint8_t *)AllocMemory(2, 0);
    d[0] = 0x80, d[1] = 0x7F;
    lvSampleBuffer *s = nullptr;
    // The conversion happens while the buffer is made, so its format can differ from the code
    // passed in; code that uses the data must go by the buffer's own field. Here -128 and 127
    // become 0 and 255.
    ASSERT_EQ(NewSampleBuffer(d, 1, 8000, LV_SMP_S8_STEREO, &s), 0);
    EXPECT_EQ(s->format, LV_SMP_U8_STEREO);
    EXPECT_EQ(s->data[0], 0);
    EXPECT_EQ(s->data[1], 255);
    DisposeSampleBuffer(s);
}

} // namespace

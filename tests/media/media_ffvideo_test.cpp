// media_ffvideo_test.cpp - the "native" video module (FFmpeg) as a stream, against files
// the ffmpeg tool makes at test time and its own decode of them: the stream's facts
// against ffprobe, pictures (planes and converted), sound, every delayed picture at the
// end, frame-accurate seeks, and files it must refuse or end cleanly.
#include "media/ffvideo_module.h"
#include "media/videostream.h"
#include "cdxl_fixture.h"
#include "raster/lvbitmap.h"
#include "runtime/vfile.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool HaveFfmpeg()
{
    static int have = -1;
    if (have < 0)
        have = system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0 &&
               system("ffprobe -hide_banner -version > /dev/null 2>&1") == 0;
    return have == 1;
}

std::vector<uint8_t> ReadAll(const std::string &path)
{
    std::vector<uint8_t> out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
        fclose(f);
    }
    return out;
}

struct Fixture {
    const char *name;     // also the extension
    const char *encode;   // ffmpeg options of the output
    int width, height;
    int planes;           // 1: the stream hands out yuv420p planes
    int exact;            // 1: the converted pictures equal ffmpeg's (lossless RGB)
};

// 320x240, 25 fps, 2 s, a key frame every 25 pictures, a 440 Hz sine at 48 kHz.
const Fixture kFixtures[] = {
    {"mp4", "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac", 320, 240, 1, 0},
    {"webm", "-c:v libvpx -pix_fmt yuv420p -c:a libvorbis", 320, 240, 1, 0},
    {"avi", "-c:v mjpeg -c:a pcm_s16le", 320, 240, 0, 0},
    {"mpg", "-c:v mpeg1video -c:a mp2", 320, 240, 1, 0},
    {"mkv", "-c:v ffv1 -pix_fmt bgr0 -c:a pcm_s16le", 320, 240, 0, 1},
    {"hd.mp4", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
               "-color_trc bt709 -c:a aac",
     1280, 720, 0, 0},
};

struct Reference {
    std::string path;
    int width = 0, height = 0, frames = 0, durationMs = 0;
    std::vector<uint8_t> yuv, argb, sound; // frames 1, 13 and 50; s16 at the stream's channels
    int channels = 0;
};

// What every fixture shows and plays (SIZE: the fixture's).
const char *const kSource = "-f lavfi -i testsrc=size=SIZE:rate=25:duration=2 -f lavfi -i "
                            "sine=frequency=440:sample_rate=48000:duration=2 -g 25 ";

// Runs the tool; true when it succeeded.
bool Run(const std::string &cmd) { return system(cmd.c_str()) == 0; }

// The fixture files and ffmpeg's decode of them, made once for the build tree (the checked
// trees share the optimised tree's): each in a folder of its own, made under another name
// and renamed when whole. One process makes a fixture while the others that want it
// wait on its lock: the shards of a pass start together, and each made every fixture
// anew, some twelve processor-seconds apiece.
const Reference &ReferenceOf(const Fixture &f)
{
    static std::map<std::string, Reference> made;
    auto it = made.find(f.name);
    if (it != made.end()) return it->second;
    Reference &r = made[f.name];
    // The folder's name holds the recipe, so a changed recipe makes its files afresh.
    char recipe[32];
    snprintf(recipe, sizeof recipe, "-%016zx", std::hash<std::string>()(std::string(f.encode) + kSource));
    std::string root = LV_FFVIDEO_FIXTURE_DIR, cache = root + "/" + f.name + recipe;
    std::string quiet = "ffmpeg -hide_banner -loglevel error -nostdin -y ";
    // Held until the fixture is whole or given up; a process that ends lets go of it with
    // it, and a lock that cannot be had leaves each process to make its own.
    struct Lock {
        int fd = -1;
        ~Lock()
        {
            if (fd >= 0) close(fd);
        }
    } lock;
    if (access((cache + "/done").c_str(), F_OK) != 0 && Run("mkdir -p '" + root + "'")) {
        lock.fd = open((cache + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        while (lock.fd >= 0 && flock(lock.fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    if (access((cache + "/done").c_str(), F_OK) != 0) {
        std::string pattern = cache + ".XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (!mkdtemp(name.data())) return r;
        std::string dir = name.data(), file = dir + "/fixture." + f.name;
        std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
        std::string source = kSource;
        source.replace(source.find("SIZE"), 4, size);
        std::string decode = quiet + "-i " + file +
                             " -map 0:v:0 -vsync passthrough -vf \"select='eq(n,0)+eq(n,12)+eq(n,49)'\" -f rawvideo "
                             "-pix_fmt ";
        bool whole = Run(quiet + source + f.encode + " " + file) &&
                     Run(decode + "yuv420p " + dir + "/yuv.raw") && Run(decode + "argb " + dir + "/argb.raw") &&
                     Run(quiet + "-i " + file + " -map 0:a:0 -f s16le " + dir + "/sound.raw") &&
                     Run("ffprobe -v error -threads 1 -select_streams v:0 -count_frames -show_entries "
                         "stream=width,height,nb_read_frames -show_entries format=duration -of default=nw=1 " +
                         file + " > " + dir + "/probe.txt") &&
                     Run("ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 " + file +
                         " > " + dir + "/channels.txt") &&
                     Run("touch '" + dir + "/done'");
        // Another process may have finished first: its folder stays, this one goes.
        if (!whole || rename(dir.c_str(), cache.c_str()) != 0) Run("rm -rf '" + dir + "'");
    }
    if (lock.fd >= 0) close(lock.fd), lock.fd = -1;
    if (access((cache + "/done").c_str(), F_OK) != 0) return r;
    r.path = cache + "/fixture." + f.name;
    std::vector<uint8_t> probed = ReadAll(cache + "/probe.txt");
    std::string probe(probed.begin(), probed.end());
    double duration = 0;
    for (size_t at = 0; at < probe.size();) {
        size_t end = probe.find('\n', at);
        std::string line = probe.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? probe.size() : end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "width") r.width = atoi(value.c_str());
        if (key == "height") r.height = atoi(value.c_str());
        if (key == "nb_read_frames") r.frames = atoi(value.c_str());
        if (key == "duration") duration = atof(value.c_str());
    }
    r.durationMs = (int)std::floor(duration * 1000 + 0.5);
    std::vector<uint8_t> channels = ReadAll(cache + "/channels.txt");
    r.channels = atoi(std::string(channels.begin(), channels.end()).c_str());
    r.yuv = ReadAll(cache + "/yuv.raw");
    r.argb = ReadAll(cache + "/argb.raw");
    r.sound = ReadAll(cache + "/sound.raw");
    return r;
}

const lvVideoStreamOps *Ops()
{
    setenv("LV_FFVIDEO_MODULE", LV_FFVIDEO_MODULE_PATH, 1);
    // One decoder thread: these decode much, and paced tests run beside them (the player
    // test runs FFmpeg's threads).
    setenv("LV_FFVIDEO_THREADS", "1", 0);
    return GetNativeVideoOps();
}

struct Picture {
    std::vector<uint8_t> y, u, v; // pixel output 0: the planes without row padding
    std::vector<uint8_t> argb;    // pixel output 1: A, R, G, B bytes
    double time;
};

struct Stream {
    const lvVideoStreamOps *ops;
    void *handle = nullptr;
    lvVideoStreamInfo info{};
    std::vector<uint8_t> frameBuffer;
    void *planes[3] = {};
    int32_t rows[3] = {};

    Stream(const char *path) : ops(Ops())
    {
        info.fileSize = -2;
        if (ops) handle = ops->OpenVideo(path, &info);
        if (handle) frameBuffer.assign((size_t)info.width * info.height * 4, 0);
    }
    ~Stream()
    {
        if (handle) ops->CloseVideo(handle);
    }

    // Decodes one video packet; true with a picture.
    bool Decode(void *packet, Picture *out)
    {
        planes[0] = frameBuffer.data();
        rows[0] = info.width * 4;
        lvVideoDecodeRequest q{};
        q.planes = planes;
        q.rowLengths = rows;
        q.packetTime = q.presentationTime = -1;
        if (ops->DecodeVideoFrame(handle, packet, &q) != 0) return false;
        out->time = q.presentationTime;
        if (info.pixelOutput == 1) {
            EXPECT_EQ(rows[0], info.width * 4);
            out->argb = frameBuffer;
            return true;
        }
        int w = info.width, h = info.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
        auto copy = [&](int i, int pw, int ph, std::vector<uint8_t> *plane) {
            plane->resize((size_t)pw * ph);
            for (int row = 0; row < ph; row++)
                memcpy(plane->data() + (size_t)row * pw, (uint8_t *)planes[i] + (size_t)row * rows[i], (size_t)pw);
        };
        copy(0, w, h, &out->y);
        copy(1, cw, ch, &out->u);
        copy(2, cw, ch, &out->v);
        return true;
    }

    // Reads to the end: every picture (the pixels only of those in keep, when given), all
    // the sound; stops after maxPictures.
    void Run(std::vector<Picture> *pictures, std::vector<uint8_t> *sound, size_t maxPictures = SIZE_MAX,
             const std::vector<size_t> *keep = nullptr)
    {
        std::vector<uint8_t> buffer(0x40000);
        for (int guard = 0; guard < 100000; guard++) {
            lvVideoPacketInfo p{};
            int r = ops->NextPacket(handle, &p);
            if (r == -1) return;
            ASSERT_EQ(r, 0);
            if (!p.packet) continue;
            if (p.audio) {
                for (int calls = 0; calls < 1000; calls++) {
                    lvAudioDecodeRequest a{};
                    a.buffer = buffer.data();
                    a.size = 4096; // small, so a packet's sound is handed out over several calls
                    ops->DecodeAudioFrame(handle, p.packet, &a);
                    ASSERT_GE(a.written, 0);
                    if (sound) sound->insert(sound->end(), buffer.begin(), buffer.begin() + a.written);
                    if (a.done) break;
                }
            } else {
                Picture picture;
                if (Decode(p.packet, &picture) && pictures) {
                    size_t index = pictures->size();
                    if (keep && std::find(keep->begin(), keep->end(), index) == keep->end())
                        picture.y.clear(), picture.u.clear(), picture.v.clear(), picture.argb.clear();
                    pictures->push_back(std::move(picture));
                }
            }
            ops->FreePacket(p.packet);
            if (pictures && pictures->size() >= maxPictures) return;
        }
        ADD_FAILURE() << "the stream never ended";
    }
};

double Psnr(const uint8_t *a, const uint8_t *b, size_t pixels) // ARGB, colour bytes only
{
    double sum = 0;
    for (size_t i = 0; i < pixels; i++)
        for (int k = 1; k < 4; k++) {
            double d = (double)a[i * 4 + k] - b[i * 4 + k];
            sum += d * d;
        }
    double mse = sum / (pixels * 3.0);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The player's own conversion of planes (BT.601 studio range) as ARGB bytes.
std::vector<uint8_t> PlayerConversion(const Picture &p, int w, int h)
{
    std::vector<uint32_t> pixels((size_t)w * h);
    const uint8_t *planes[3] = {p.y.data(), p.u.data(), p.v.data()};
    int rows[3] = {w, (w + 1) / 2, (w + 1) / 2};
    lvYuvConversion q{};
    q.planes = planes;
    q.rowLengths = rows;
    q.destination = pixels.data();
    q.sourceWidth = q.destWidth = q.destRowLength = w;
    q.sourceHeight = q.destHeight = h;
    q.pixelFormat = PIXFMT_ARGB32;
    q.bytesPerPixel = 4;
    ConvertYuv420(&q);
    std::vector<uint8_t> out(pixels.size() * 4);
    for (size_t i = 0; i < pixels.size(); i++) {
        out[i * 4] = 0xFF, out[i * 4 + 1] = (uint8_t)(pixels[i] >> 16), out[i * 4 + 2] = (uint8_t)(pixels[i] >> 8);
        out[i * 4 + 3] = (uint8_t)pixels[i];
    }
    return out;
}

#define NEED_FFMPEG()                                                                                                  \
    if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg tool";                                                               \
    ASSERT_TRUE(Ops()) << "the module did not load from " LV_FFVIDEO_MODULE_PATH

// Size, duration, frame count and pixel output per fixture; then every picture decoded
// to the end (the delayed ones included) equals ffmpeg's decode, and the sound too.
TEST(VideoNative, EveryFixtureDecodesAsFfmpegDoes)
{
    NEED_FFMPEG();
    for (const Fixture &f : kFixtures) {
        SCOPED_TRACE(f.name);
        const Reference &r = ReferenceOf(f);
        ASSERT_GT(r.frames, 0) << "the fixture was not made";
        Stream s(r.path.c_str());
        ASSERT_TRUE(s.handle);
        EXPECT_EQ(s.info.width, r.width);
        EXPECT_EQ(s.info.height, r.height);
        EXPECT_EQ(s.info.durationMs, r.durationMs);
        EXPECT_EQ(s.ops->GetVideoFrames(s.handle), r.frames);
        EXPECT_EQ(s.info.pixelOutput, f.planes ? 0 : 1);
        EXPECT_EQ(s.info.flags & LVP_VIDEO_CANSEEK, LVP_VIDEO_CANSEEK);
        EXPECT_EQ(s.info.audioChannels, r.channels);
        EXPECT_EQ(s.info.audioRate, 48000);
        EXPECT_NEAR(s.info.frameDuration, 0.04, 1e-9);
        EXPECT_STREQ(s.ops->GetVideoFormat(s.handle), "Media Foundation movie");
        std::vector<Picture> pictures;
        std::vector<uint8_t> sound;
        const std::vector<size_t> keep = {0, 12, 49};
        s.Run(&pictures, &sound, SIZE_MAX, &keep);
        ASSERT_EQ((int)pictures.size(), r.frames);
        for (size_t i = 0; i < pictures.size(); i++) EXPECT_NEAR(pictures[i].time, i * 0.04, 1e-6) << "picture " << i;
        size_t w = (size_t)r.width, h = (size_t)r.height, frameYuv = w * h * 3 / 2, frameArgb = w * h * 4;
        ASSERT_EQ(r.yuv.size(), frameYuv * keep.size());
        ASSERT_EQ(r.argb.size(), frameArgb * keep.size());
        for (size_t k = 0; k < keep.size(); k++) {
            SCOPED_TRACE("frame " + std::to_string(keep[k] + 1));
            const Picture &p = pictures[keep[k]];
            const uint8_t *argb = r.argb.data() + frameArgb * k;
            if (f.planes) {
                const uint8_t *yuv = r.yuv.data() + frameYuv * k;
                EXPECT_EQ(0, memcmp(p.y.data(), yuv, w * h));
                EXPECT_EQ(0, memcmp(p.u.data(), yuv + w * h, w * h / 4));
                EXPECT_EQ(0, memcmp(p.v.data(), yuv + w * h * 5 / 4, w * h / 4));
                EXPECT_GE(Psnr(PlayerConversion(p, r.width, r.height).data(), argb, w * h), 35);
            } else if (f.exact) {
                EXPECT_EQ(Psnr(p.argb.data(), argb, w * h), 99);
            } else {
                EXPECT_GE(Psnr(p.argb.data(), argb, w * h), 35);
            }
        }
        EXPECT_EQ(sound.size(), r.sound.size());
        EXPECT_TRUE(sound == r.sound) << "the sound differs from ffmpeg's decode";
    }
}

// SeekVideo(1000) lands on picture 25 exactly (back to the key frame, the pictures before
// dropped), and lossless sound on the sample of that time.
TEST(VideoNative, SeeksAreFrameAccurate)
{
    NEED_FFMPEG();
    for (const Fixture &f : kFixtures) {
        SCOPED_TRACE(f.name);
        const Reference &r = ReferenceOf(f);
        ASSERT_GT(r.frames, 0);
        std::vector<Picture> straight;
        std::vector<uint8_t> straightSound;
        {
            Stream s(r.path.c_str());
            ASSERT_TRUE(s.handle);
            s.Run(&straight, &straightSound);
        }
        ASSERT_GT(straight.size(), 30u);
        Stream s(r.path.c_str());
        ASSERT_TRUE(s.handle);
        std::vector<Picture> before;
        s.Run(&before, nullptr, 40); // part-way in, as a playing video is
        for (int ms : {1000, 520, 0}) {
            SCOPED_TRACE("seek to " + std::to_string(ms));
            ASSERT_EQ(s.ops->SeekVideo(s.handle, ms, 0), 0);
            s.ops->FlushVideo(s.handle);
            s.ops->FlushAudio(s.handle);
            std::vector<Picture> after;
            std::vector<uint8_t> sound;
            s.Run(&after, &sound, 2);
            ASSERT_EQ(after.size(), 2u);
            size_t frame = (size_t)ms / 40;
            EXPECT_NEAR(after[0].time, frame * 0.04, 1e-6);
            EXPECT_TRUE(after[0].y == straight[frame].y && after[0].argb == straight[frame].argb);
            EXPECT_TRUE(after[1].y == straight[frame + 1].y && after[1].argb == straight[frame + 1].argb);
            // Lossless sound starts on the sample of the time; Matroska's time stamps are
            // whole milliseconds, so there it is the sample of the stamp's millisecond.
            int slack = strcmp(f.name, "avi") == 0 ? 0 : strcmp(f.name, "mkv") == 0 ? 48 : -1;
            if (slack >= 0) {
                size_t at = (size_t)ms * 48 * 2;
                ASSERT_GE(sound.size(), 200u);
                ASSERT_GE(straightSound.size(), at + 200 + slack * 2);
                bool found = false;
                for (int d = -slack; d <= slack && !found; d++)
                    found = (int64_t)at + d * 2 >= 0 &&
                            memcmp(sound.data(), straightSound.data() + at + d * 2, 200) == 0;
                EXPECT_TRUE(found) << "the sound after the seek is not the sound at " << ms << " ms";
            }
        }
        // Back at the start (as a dump after a play is) the stream reads as when opened.
        ASSERT_EQ(s.ops->SeekVideo(s.handle, 0, 0), 0);
        s.ops->FlushVideo(s.handle);
        s.ops->FlushAudio(s.handle);
        std::vector<Picture> again;
        std::vector<uint8_t> sound;
        s.Run(&again, &sound);
        EXPECT_EQ(again.size(), straight.size());
        EXPECT_TRUE(sound == straightSound) << "the sound after rewinding differs";
    }
}


std::vector<uint8_t> Text(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Shown as players show them: a display matrix's quarter turn upright (the size turned
// with it), a sample aspect ratio in proportion; each as ffmpeg's own decode shows it.
// A variable frame rate in a container without a frame count is counted, not estimated.
TEST(VideoNative, TurnedAndStretchedVideosAreShownUprightAndInProportion)
{
    NEED_FFMPEG();
    char folder[] = "/tmp/lvffvideoXXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string dir = folder, quiet = "ffmpeg -hide_banner -loglevel error -nostdin -y ";
    const std::string source = quiet + "-f lavfi -i testsrc=size=64x48:rate=25:duration=0.4 -c:v libx264 -preset "
                                       "veryfast -pix_fmt yuv420p ";
    const std::string plain = dir + "/plain.mp4";
    ASSERT_TRUE(::Run(source + "'" + plain + "'"));
    struct Case {
        const char *name;
        std::string make;
        int width, height;
    } cases[] = {
        {"plain.mp4", "true ", 64, 48},
        {"turn90.mp4", quiet + "-i '" + plain + "' -c copy -metadata:s:v:0 rotate=90 ", 48, 64},
        {"turn180.mp4", quiet + "-i '" + plain + "' -c copy -metadata:s:v:0 rotate=180 ", 64, 48},
        {"turn270.mp4", quiet + "-i '" + plain + "' -c copy -metadata:s:v:0 rotate=270 ", 48, 64},
        {"wide.mp4", source + "-vf setsar=2 ", 128, 48},
        {"narrow.mkv", source + "-vf setsar=1/2 ", 32, 48},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name, raw = dir + "/shown.raw";
        ASSERT_TRUE(::Run(c.make + "'" + path + "'"));
        // ffmpeg turns the picture itself; the scale puts it in proportion.
        ASSERT_TRUE(::Run(quiet + "-i '" + path + "' -frames:v 1 -vf scale=iw*sar:ih,setsar=1 -f rawvideo -pix_fmt argb '" +
                        raw + "'"));
        std::vector<uint8_t> reference = ReadAll(raw);
        Stream s(path.c_str());
        ASSERT_TRUE(s.handle);
        EXPECT_EQ(s.info.width, c.width);
        EXPECT_EQ(s.info.height, c.height);
        ASSERT_EQ(reference.size(), (size_t)c.width * c.height * 4);
        std::vector<Picture> pictures;
        s.Run(&pictures, nullptr, 1);
        ASSERT_EQ(pictures.size(), 1u);
        std::vector<uint8_t> shown = s.info.pixelOutput == 1 ? pictures[0].argb
                                                             : PlayerConversion(pictures[0], c.width, c.height);
        ASSERT_EQ(shown.size(), reference.size());
        EXPECT_GE(Psnr(shown.data(), reference.data(), reference.size() / 4), 28);
    }
    // 50 pictures at 50 fps, then 50 at 5 fps: Matroska states no count, and the rate
    // the open measures is the first second's.
    const std::string vfr = dir + "/vfr.mkv";
    ASSERT_TRUE(::Run(quiet + "-f lavfi -i testsrc=size=64x48:rate=50 -frames:v 100 -vf "
                            "\"setpts='if(lt(N,50),N/50,1+(N-50)/5)/TB'\" -vsync vfr -c:v libx264 -preset veryfast "
                            "-pix_fmt yuv420p '" +
                    vfr + "'"));
    {
        Stream s(vfr.c_str());
        ASSERT_TRUE(s.handle);
        EXPECT_EQ(s.ops->GetVideoFrames(s.handle), 100);
        std::vector<Picture> pictures;
        s.Run(&pictures, nullptr);
        EXPECT_EQ(pictures.size(), 100u) << "the count left the stream at its start";
        if (!pictures.empty()) {
            EXPECT_NEAR(pictures[0].time, 0, 1e-6);
        }
    }
    ::Run("rm -rf '" + dir + "'");
}

// Text and pictures are no videos, whatever libavformat would make of them: its text-art
// readers take any .txt or .nfo file, its picture readers any still picture or GIF.
// Pictures inside a video container (MJPEG in AVI) stay videos.
TEST(VideoNative, TextFilesAndPicturesAreNotVideos)
{
    NEED_FFMPEG();
    char folder[] = "/tmp/lvffvideoXXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string dir = folder, quiet = "ffmpeg -hide_banner -loglevel error -nostdin -y ";
    const std::string frames = "-f lavfi -i testsrc=size=64x48:rate=10:duration=0.3 ";
    struct Case {
        const char *name;
        std::string make; // a shell command writing the file
        int opens;
    } cases[] = {
        {"notes.txt", "printf 'no video\\nat all\\n' > ", 0},
        {"readme.nfo", "printf 'ANSI \\033[31mred\\033[0m art\\n' > ", 0},
        {"still.png", quiet + frames + "-frames:v 1 ", 0},
        {"still.jpg", quiet + frames + "-frames:v 1 ", 0},
        {"still.bmp", quiet + frames + "-frames:v 1 ", 0},
        {"moving.gif", quiet + frames, 0},
        {"moving.apng", quiet + frames + "-f apng ", 0},
        {"moving.avi", quiet + frames + "-c:v mjpeg ", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name;
        ASSERT_TRUE(::Run(c.make + "'" + path + "'"));
        Stream s(path.c_str());
        EXPECT_EQ(s.handle != nullptr, c.opens == 1);
        std::remove(path.c_str());
    }
    rmdir(folder);
}

// Files cut short, empty, garbage behind a real head, and sizes past the bound: refused at
// the open, or read to a clean end (no picture past what the bytes hold).
TEST(VideoNative, HostileFilesAreRefusedOrEndCleanly)
{
    NEED_FFMPEG();
    // The index first, so that cut files and garbage reach the packet loop and the decoders.
    const Reference &mp4 = ReferenceOf(kFixtures[0]);
    char folder[] = "/tmp/lvffvideoXXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string front = std::string(folder) + "/front.mp4";
    ASSERT_EQ(system(("ffmpeg -hide_banner -loglevel error -nostdin -y -i " + mp4.path +
                      " -c copy -movflags +faststart " + front)
                         .c_str()),
              0);
    std::vector<uint8_t> whole = ReadAll(front);
    std::remove(front.c_str());
    rmdir(folder);
    ASSERT_GT(whole.size(), 8192u);
    std::mt19937 random(64);
    std::vector<uint8_t> garbage = whole;
    size_t head = 0; // past the moov box: the ftyp box's size, then the moov box's
    for (int box = 0; box < 2 && head + 8 <= whole.size(); box++)
        head += (size_t)whole[head] << 24 | whole[head + 1] << 16 | whole[head + 2] << 8 | whole[head + 3];
    ASSERT_LT(head + 1024, whole.size());
    for (size_t i = head + 1024; i < garbage.size(); i++) garbage[i] = (uint8_t)random();
    std::string frame(16 * 16 * 3 / 2, '\x80');
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int opens; // 1 must open, 0 must be refused, -1 either
    } cases[] = {
        {"zero bytes", {}, 0},
        {"eight bytes", {0, 0, 0, 0x18, 'f', 't', 'y', 'p'}, 0},
        {"truncated to a third", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 3), 1},
        {"truncated to two thirds", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() * 2 / 3), 1},
        {"truncated inside the index", std::vector<uint8_t>(whole.begin(), whole.begin() + head - 100), -1},
        {"random bytes behind the head", garbage, 1},
        {"65535 x 65535 claimed", Text("YUV4MPEG2 W65535 H65535 F25:1 C420jpeg\nFRAME\n" + frame), 0},
        {"16385 x 16 claimed", Text("YUV4MPEG2 W16385 H16 F25:1 C420jpeg\nFRAME\n" + frame), 0},
        {"16 x 16 plain", Text("YUV4MPEG2 W16 H16 F25:1 C420jpeg\nFRAME\n" + frame + "FRAME\n" + frame), 1},
        // A playlist naming a file on disk: nothing is opened behind the file layer's back.
        {"playlist naming a file",
         Text("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + mp4.path + "\n#EXT-X-ENDLIST\n"), 0},
        {"concat list naming a file", Text("ffconcat version 1.0\nfile '" + mp4.path + "'\n"), 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        VideoMemoryFile file(c.bytes, "hostile.bin");
        ASSERT_TRUE(file.node);
        Stream s(file.name);
        if (c.opens >= 0) {
            EXPECT_EQ(s.handle != nullptr, c.opens == 1);
        }
        if (!s.handle) continue;
        EXPECT_LE(s.info.width, 16384);
        EXPECT_LE(s.info.height, 16384);
        std::vector<Picture> pictures;
        s.Run(&pictures, nullptr);
        if (strcmp(c.name, "16 x 16 plain") == 0) {
            EXPECT_EQ(pictures.size(), 2u);
        } else {
            EXPECT_LE((int)pictures.size(), mp4.frames);
        }
        if (s.info.flags & LVP_VIDEO_CANSEEK) {
            s.ops->SeekVideo(s.handle, 500, 0);
            s.ops->FlushVideo(s.handle);
            s.ops->FlushAudio(s.handle);
            s.Run(nullptr, nullptr);
        }
    }
}

// FFmpeg's blocks are held to what the largest picture the module opens needs (a
// 16384 x 16384 plane of 16-bit samples): its own limit of 2 GiB let a mutated count in
// a file of 4 KB reserve a gigabyte.
TEST(VideoNative, FfmpegBlocksAreHeldToTheLargestPicture)
{
    ASSERT_TRUE(Ops()) << "the module did not load from " LV_FFVIDEO_MODULE_PATH;
    void *module = dlopen(LV_FFVIDEO_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(module);
    auto allocate = (void *(*)(size_t))dlsym(module, "av_malloc");
    auto release = (void (*)(void *))dlsym(module, "av_free");
    ASSERT_TRUE(allocate && release);
    const size_t plane = (size_t)16384 * 16384 * 2;
    void *fits = allocate(plane);
    EXPECT_TRUE(fits) << "a plane of the largest picture";
    release(fits);
    for (size_t size : {plane + ((size_t)2 << 20), (size_t)1 << 30, (size_t)INT32_MAX}) {
        void *block = allocate(size);
        EXPECT_FALSE(block) << size;
        release(block);
    }
    dlclose(module);
}

// The module reads through the file layer: a video held in memory plays as from disk.
TEST(VideoNative, MemoryFilesNeedNoCopy)
{
    NEED_FFMPEG();
    const Reference &r = ReferenceOf(kFixtures[0]);
    VideoMemoryFile file(ReadAll(r.path), "video.mp4");
    Stream s(file.name);
    ASSERT_TRUE(s.handle);
    std::vector<Picture> pictures;
    s.Run(&pictures, nullptr);
    EXPECT_EQ((int)pictures.size(), r.frames);
}

// The decoders' pictures (their references too) live in the host's blocks, and every
// block goes back by the close, also while the stream was left in the middle with pictures
// held and lent out.
std::atomic<int> liveBlocks{0}, blocksTaken{0};
void *CountedAlloc(size_t size)
{
    void *b = GetNativeVideoHost()->AllocBlock(size);
    if (b) liveBlocks++, blocksTaken++;
    return b;
}
void CountedFree(void *block)
{
    liveBlocks--;
    GetNativeVideoHost()->FreeBlock(block);
}

// The player leaves the picture copy out for frame threads alone, so the module tells the
// kind as the decoder was opened: H.264 decodes in frames, MPEG-1 in slices, and one
// thread is no threading whatever the codec. Only the module's own streams are asked.
TEST(VideoNative, TheDecodersThreadsAreToldAsOpened)
{
    NEED_FFMPEG();
    const char *was = getenv("LV_FFVIDEO_THREADS");
    const std::string kept = was ? was : "";
    struct Case {
        const char *fixture, *threads;
        lvFfvideoThreading expected;
    } cases[] = {
        {"mp4", "1", {1, LV_FFVIDEO_THREADING_NONE}},  {"mp4", "3", {3, LV_FFVIDEO_THREADING_FRAME}},
        {"mpg", "1", {1, LV_FFVIDEO_THREADING_NONE}},  {"mpg", "2", {2, LV_FFVIDEO_THREADING_SLICE}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " on " + c.threads);
        const Fixture *f = nullptr;
        for (const Fixture &k : kFixtures)
            if (strcmp(k.name, c.fixture) == 0) f = &k;
        ASSERT_TRUE(f);
        const Reference &r = ReferenceOf(*f);
        ASSERT_FALSE(r.path.empty());
        setenv("LV_FFVIDEO_THREADS", c.threads, 1);
        Stream s(r.path.c_str());
        ASSERT_TRUE(s.handle);
        lvFfvideoThreading t{-1, -1};
        // The player asks with its copy of the table.
        const lvVideoStreamOps copy = *s.ops;
        EXPECT_EQ(GetNativeVideoThreading(&copy, s.handle, &t), 1);
        EXPECT_EQ(t.threads, c.expected.threads);
        EXPECT_EQ(t.kind, c.expected.kind);
        // Another stream kind behind other operations is never handed to the module.
        lvVideoStreamOps other = copy;
        other.DecodeVideoFrame = [](void *, void *, lvVideoDecodeRequest *) { return 1; };
        t = {-1, -1};
        EXPECT_EQ(GetNativeVideoThreading(&other, s.handle, &t), 0);
        EXPECT_EQ(t.threads, 1);
        EXPECT_EQ(t.kind, LV_FFVIDEO_THREADING_NONE);
    }
    if (was) setenv("LV_FFVIDEO_THREADS", kept.c_str(), 1);
    else unsetenv("LV_FFVIDEO_THREADS");
}

TEST(VideoNative, PicturesLiveInTheHostsBlocksAndAllGoBack)
{
    NEED_FFMPEG();
    void *module = dlopen(LV_FFVIDEO_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(module);
    auto entry = (lvFfvideoEntry)dlsym(module, LV_FFVIDEO_ENTRY);
    ASSERT_TRUE(entry);
    lvFfvideoHost counted = *GetNativeVideoHost();
    counted.AllocBlock = CountedAlloc;
    counted.FreeBlock = CountedFree;
    ASSERT_TRUE(entry(&counted));
    for (const Fixture &f : kFixtures) {
        SCOPED_TRACE(f.name);
        const Reference &r = ReferenceOf(f);
        blocksTaken = 0;
        {
            Stream s(r.path.c_str());
            ASSERT_TRUE(s.handle);
            std::vector<Picture> pictures;
            s.Run(&pictures, nullptr, 30);
            EXPECT_EQ(pictures.size(), 30u);
            EXPECT_GT(liveBlocks.load(), 0);
        }
        EXPECT_GT(blocksTaken.load(), 0);
        EXPECT_EQ(liveBlocks.load(), 0);
    }
    entry(GetNativeVideoHost());
    dlclose(module);
}

} // namespace

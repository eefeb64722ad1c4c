// hostile_files_applet_test.cpp - the loaders an applet calls (pictures, anims, samples,
// music, videos, palettes, fonts, tables, text, packed files, and the applet itself), each
// given files made hostile from a valid one written at test time: cut at several points, a
// header field set to 0, to the largest value or to a negative one, bytes turned over in
// the data. Each file is loaded and the object then used (drawn, scaled, played, freed) with
// layers off, with layers on, and into a selected BGPic on a scaled display, by the runtime
// executable. A load answers 0 or an error code, never works a second of processor time,
// never leaks, and the process grows by no more than a few tens of megabytes over the
// valid file's run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/images/images_applet.h"
#include "tests/media/cdxl_fixture.h"
#include "tests/media/module_fixture.h"

namespace {

// A call's processor time (the process's, on all its threads): a call a broken file made
// slow took seconds of work (a claimed length filled with silence took 9), where an honest
// one takes tens of milliseconds, and the checked build some times that. A loaded machine
// stretches the time a call waits for a core, which is not counted.
#if defined(LV_SANITIZED)
constexpr double kCallBudgetMs = 3000;
#else
constexpr double kCallBudgetMs = 1000;
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LV_HOSTILE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LV_HOSTILE_ASAN 1
#endif

std::vector<uint8_t> ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

// A header field of a format: where it is, how wide and in which byte order.
struct lvField {
    const char *name;
    size_t offset;
    int size;  // 1, 2 or 4 bytes
    bool bigEndian;
};

void Store(std::vector<uint8_t> &bytes, const lvField &f, uint32_t v)
{
    for (int i = 0; i < f.size; i++) {
        int shift = f.bigEndian ? 8 * (f.size - 1 - i) : 8 * i;
        bytes[f.offset + i] = uint8_t(v >> shift);
    }
}

struct lvMutation {
    std::string name;
    std::vector<uint8_t> bytes;
    bool mustFail;  // nothing in it can be read as what the loader wants
};

// The valid file, cut at several points, its header fields set to 0 / the largest / a
// negative value, and bytes turned over after the header.
std::vector<lvMutation> Mutate(const std::vector<uint8_t> &valid, const std::vector<lvField> &fields, size_t dataStart)
{
    std::vector<lvMutation> out;
    out.push_back({"valid", valid, false});
    out.push_back({"empty", {}, true});
    out.push_back({"cut4", {valid.begin(), valid.begin() + std::min<size_t>(4, valid.size())}, true});
    size_t cuts[] = {dataStart / 2, dataStart + (valid.size() - dataStart) / 2, valid.size() - 1};
    const char *cutNames[] = {"cut_header", "cut_half", "cut_last"};
    for (int i = 0; i < 3; i++)
        if (cuts[i] > 4 && cuts[i] < valid.size())
            out.push_back({cutNames[i], {valid.begin(), valid.begin() + cuts[i]}, i == 0});
    for (const lvField &f : fields) {
        if (f.offset + f.size > valid.size()) continue;
        uint32_t top = f.size == 4 ? 0x7FFFFFFFu : f.size == 2 ? 0x7FFFu : 0x7Fu;
        uint32_t negative = f.size == 4 ? 0x80000000u : f.size == 2 ? 0x8000u : 0x80u;
        const std::pair<const char *, uint32_t> values[] = {{"zero", 0}, {"huge", top}, {"neg", negative},
                                                             {"all", 0xFFFFFFFFu}};
        for (const auto &[suffix, v] : values) {
            lvMutation m{std::string(f.name) + "_" + suffix, valid, false};
            Store(m.bytes, f, v);
            out.push_back(std::move(m));
        }
    }
    if (valid.size() > dataStart + 8) {
        lvMutation m{"flipped", valid, false};
        for (size_t i = dataStart; i < m.bytes.size(); i += 7) m.bytes[i] ^= 0xA5;
        out.push_back(std::move(m));
        lvMutation ones{"ones", valid, false};
        std::fill(ones.bytes.begin() + dataStart, ones.bytes.end(), 0xFF);
        out.push_back(std::move(ones));
    }
    return out;
}

// A step of a load-and-use: the command and its arguments, "@F" standing for the file's
// name. A use that may fail on a loaded object (a sample too short to play) says so.
struct lvStep {
    const char *command;
    std::vector<lvAppletArg> args;
    int mayFail = 0;  // 1: on a broken file's object; 2: in any mode (one may refuse it)
    const char *keep = nullptr;  // a global that keeps the first result
};

struct lvLoader {
    const char *key;
    const char *fixture;   // the valid file in the scratch folder
    std::vector<lvField> fields;
    size_t dataStart;
    std::vector<lvStep> load;  // the first is the load itself
    std::vector<lvStep> use;   // run whether or not the load worked (unknown ids are answered)
    std::string afterLoad = "";  // lines after the load ("@L" a label of its own)
};

// The modes a user runs in: layers off, layers on, and a BGPic selected as the target of
// drawing on a display shown scaled.
struct lvMode {
    const char *key;
    std::vector<lvStep> setup;
    std::vector<lvStep> teardown;
};

const std::vector<lvMode> &Modes()
{
    static const std::vector<lvMode> modes = {
        {"plain", {}, {}},
        {"layers", {{"enablelayers", {}}}, {}},
        {"scaled_bgpic",
         {{"changedisplaysize", {64, 48}},
          {"setdisplayattributes", {Fields({{"scalemode", 1}, {"scalewidth", 320}, {"scaleheight", 240}})}},
          {"createbrush", {90, 40, 30, 0x203040}},
          {"brushtobgpic", {90, 90}},
          {"selectbgpic", {90, "#SELMODE_NORMAL"}}},
         {{"endselect", {}}}},
    };
    return modes;
}

// The scratch folder of the running case.
std::string scratchPath;

// "@F" is the file's name, "@A" its whole path.
lvAppletArg Subst(const lvAppletArg &a, const std::string &file)
{
    if (!a.table && a.literal == "@A") return lvAppletArg(Str(scratchPath + "/" + file));
    if (!a.table) return a.literal == "@F" ? lvAppletArg(Str(file)) : a;
    lvAppletArg copy = a;
    for (auto &f : copy.fields) f.second = Subst(f.second, file);
    return copy;
}

void AddStep(lvAppletScript &s, const std::string &key, const lvStep &step, const std::string &file)
{
    std::vector<lvAppletArg> args;
    for (const lvAppletArg &a : step.args) args.push_back(Subst(a, file));
    ReadProcessorClock(s, key + "@t0");
    if (step.keep) s.Keep(step.keep, key, step.command, args);
    else s.Case(key, step.command, args);
    ReadProcessorClock(s, key + "@t1");
}

const char *const kTimeTool = "/usr/bin/time";

struct lvRun {
    int status = -1;
    bool timedOut = false;
    double seconds = 0;
    long maxRssKb = 0;
    std::string out;
    std::map<std::string, std::string> lines;
};

// Assembles and links the applet, then runs the runtime on it with its output in a file,
// measuring the process's largest resident size; a run past the limit is killed. A run
// with the processor clock has the command that reads it (the steps' timing).
lvRun RunMeasured(const lvScratchDir &dir, const lvAppletScript &script, const std::string &applet = "t.lva",
                  const std::string &program = "", bool processorClock = false)
{
    lvRun r;
    std::string source = script.Text();
    WriteBytes(dir.File("t.lvs"), std::vector<uint8_t>(source.begin(), source.end()));
    const std::string tool = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" '" LV_TOOL_DIR;
    std::string make = "cd '" + dir.path + "' && " + tool + "/lvasm' t.lvs -o t.lvc >/dev/null 2>&1 && " + tool +
                       "/lvlink' applet t.lvc -o t.lva >/dev/null 2>&1";
    if (applet == "t.lva" && std::system(make.c_str()) != 0) {
        r.out = "the applet did not assemble";
        return r;
    }
    std::string outPath = dir.File("out.txt");
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::string bin = program.empty() ? std::string(LV_BIN_DIR) + "/lumivarra" : program;
        const char *first = applet.empty() ? nullptr : applet.c_str();
        // The largest resident size a process reports at its end counts what it was before
        // its exec, a copy of this test: the time tool, small, starts the runtime and reports
        // the runtime's own.
        const char *require = processorClock ? "-REQUIREPLUGINS" : nullptr;
        const char *clock = LV_TESTPLUGIN_DIR "/cpuclock.lvp";
        if (access(kTimeTool, X_OK) == 0)
            execl(kTimeTool, kTimeTool, "-q", "-f", "%M", "-o", "rss.txt", bin.c_str(), first, require, clock,
                  (char *)nullptr);
        execl(bin.c_str(), bin.c_str(), first, require, clock, (char *)nullptr);
        _exit(127);
    }
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    if (pid < 0) return r;
    struct rusage usage = {};
    for (;;) {
        pid_t got = wait4(pid, &status, WNOHANG, &usage);
        if (got == pid) break;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) {
            kill(-pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            r.timedOut = true;
            break;
        }
        usleep(20000);
    }
    r.status = status;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<uint8_t> rss = ReadBytes(dir.File("rss.txt"));
    unlink(dir.File("rss.txt").c_str());
    r.maxRssKb = std::atol(std::string(rss.begin(), rss.end()).c_str());
    std::vector<uint8_t> text = ReadBytes(outPath);
    r.out.assign(text.begin(), text.end());
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        size_t space = line.find_first_of(" \t");
        r.lines[line.substr(0, space)] =
            space == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", space));
    }
    return r;
}

std::string Get(const lvRun &r, const std::string &key)
{
    auto it = r.lines.find(key);
    return it == r.lines.end() ? "" : it->second;
}

// The processor time of a step, between its readings before and after it.
double StepMs(const lvRun &r, const std::string &key)
{
    auto reading = [&](const char *when) {
        std::string line = Get(r, key + when);
        return std::atof(line.substr(line.find(' ') + 1).c_str());
    };
    return reading("@t1") - reading("@t0");
}

bool Exited0(const lvRun &r) { return !r.timedOut && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0; }

std::string Tail(const std::string &all) { return all.substr(all.size() > 3000 ? all.size() - 3000 : 0); }

// The function written to a file and read back, and its stand-in.
const char *const kFunctions = ".function sum\n.params 2\nadd r2 r0 r1\nmul r2 r2 3\nreturn r2 2\n.end\n"
                               ".function nop\n.params 2\nreturn r0 1\n.end";

// A font of the system (the fonts the runtime finds by family are its own matter).
const char *const kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The valid files, written by the runtime itself or by the fixtures' writers.
void MakeFixtures(const lvScratchDir &dir)
{
    lvAppletScript s;
    s.Case("brush", "createbrush", {1, 24, 16, 0xFF8040});
    s.Case("box", "setfillstyle", {"#FILLCOLOR"});
    s.Case("png", "savebrush", {1, Str("b.png"), Fields({{"format", "#IMGFMT_PNG"}})});
    s.Case("bmp", "savebrush", {1, Str("b.bmp")});
    s.Case("anim", "createanim", {1, 1, 8, 8, 3, 3});
    s.Case("gif", "saveanim", {1, Str("a.gif")});
    std::vector<lvAppletArg> pcm;
    for (int i = 0; i < 400; i++) pcm.push_back((i * 37) % 200 - 100);
    s.Case("sample", "createsample", {1, List(pcm), 8000});
    s.Case("wav", "savesample", {1, Str("s.wav")});
    s.Case("palette", "createpalette", {1});
    s.Case("pal", "savepalette", {1, Str("p.pal")});
    s.Case("open", "openfile", {1, Str("t.tbl"), "#MODE_WRITE"});
    s.Case("table", "writetable",
           {1, Fields({{"name", Str("hostile")}, {"list", List({1, 2, 3, Str("four")})},
                       {"inner", Fields({{"x", 1.5}, {"y", Str("why")}})}})});
    s.Case("close", "closefile", {1});
    s.Line("closure r10 sum\nsetglobal r10 \"sum\"");
    s.Case("openfn", "openfile", {1, Str("f.fn"), "#MODE_WRITE"});
    s.Case("function", "writefunction", {1, "@sum"});
    s.Case("closefn", "closefile", {1});
    s.Function(kFunctions);
    s.Case("packed", "compressfile", {Str("s.wav"), Str("c.pak")});
    s.Case("jpeg", "savebrush", {1, Str("b.jpg"), Fields({{"format", "#IMGFMT_JPEG"}})});
    s.Case("ilbm", "savebrush", {1, Str("b.iff"), Fields({{"format", "#IMGFMT_ILBM"}})});
    s.Case("gifbrush", "savebrush", {1, Str("b.gif"), Fields({{"format", "#IMGFMT_GIF"}})});
    s.Case("iffanim", "saveanim", {1, Str("a.iff"), "#ANMFMT_IFF"});
    s.Case("avi", "saveanim", {1, Str("a.avi"), "#ANMFMT_MJPEG"});
    s.Case("icon", "createicon", {1, List({Fields({{"image", 1}, {"standard", 1}})})});
    s.Case("icn", "saveicon", {1, Str("i.icn")});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const char *k : {"brush", "png", "bmp", "anim", "gif", "sample", "wav", "palette", "pal", "open", "table",
                          "close", "openfn", "function", "closefn", "packed", "jpeg", "ilbm", "gifbrush", "iffanim", "avi", "icon", "icn"})
        ASSERT_EQ(Code(lines[k]), "0") << k << ": " << lines[k];
    CdxlFixture video;
    video.audioBytes = 64;
    WriteBytes(dir.File("v.cdxl"), MakeCdxl(video));
    ModFixture mod;
    ModSample tone;
    for (int i = 0; i < 64; i++) tone.data.push_back(int8_t(i % 16 < 8 ? 60 : -60));
    tone.loopLengthBytes = 64;
    mod.samples.push_back(tone);
    mod.At(0, 0, 0) = {428, 1, 0, 0};
    mod.At(0, 16, 1) = {320, 1, 0, 0};
    WriteBytes(dir.File("m.mod"), MakeModule(mod));
    std::string text = "first line \xC3\xA9t\xC3\xA9\nsecond \xE2\x82\xAC line\r\nthird \xF0\x9F\x98\x80 line\n";
    WriteBytes(dir.File("u.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    WriteBytes(dir.File("f.ttf"), ReadBytes(kFontFile));
    // Compressed sound and a native video, as the ffmpeg tool writes them (their loaders
    // are left out without it).
    const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1";
    for (const char *name : {"s.flac", "s.ogg", "s.mp3"})
        std::system(("ffmpeg -hide_banner -loglevel quiet -nostdin -y " + sine + " '" + dir.File(name) + "'").c_str());
    for (const char *name : {"b.tif", "b.webp"})
        std::system(("ffmpeg -hide_banner -loglevel quiet -nostdin -y -i '" + dir.File("b.png") + "' '" + dir.File(name) + "'")
                        .c_str());
    std::system(("ffmpeg -hide_banner -loglevel quiet -nostdin -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 " +
                 sine + " -c:v mpeg4 -c:a aac '" + dir.File("v.mp4") + "'")
                    .c_str());
    mkdir(dir.File("plugin").c_str(), 0700);
    WriteBytes(dir.File("plugin/cmdlib.lvp"), ReadBytes(LV_TESTPLUGIN_DIR "/cmdlib.lvp"));
}

const std::vector<lvLoader> &Loaders()
{
    static const std::vector<lvLoader> loaders = {
        {"brush_png", "b.png",
         {{"width", 16, 4, true}, {"height", 20, 4, true}, {"depth", 24, 1, true}, {"colortype", 25, 1, true}},
         33,
         {{"loadbrush", {1, "@F"}}},
         {{"displaybrush", {1, 2, 2}}, {"scalebrush", {1, 50, 40}}, {"displaybrush", {1, 5, 5}}, {"freebrush", {1}}}},
        {"brush_bmp", "b.bmp",
         {{"offset", 10, 4, false}, {"width", 18, 4, false}, {"height", 22, 4, false}, {"bits", 28, 2, false},
          {"colours", 46, 4, false}},
         54,
         {{"loadbrush", {1, "@F"}}},
         {{"displaybrush", {1, 2, 2}}, {"scalebrush", {1, 50, 40}}, {"displaybrush", {1, 5, 5}}, {"freebrush", {1}}}},
        {"bgpic_bmp", "b.bmp",
         {{"width", 18, 4, false}, {"height", 22, 4, false}, {"bits", 28, 2, false}},
         54,
         {{"loadbgpic", {3, "@F"}}},
         {{"scalebgpic", {3, 30, 20}}, {"selectbgpic", {3, "#SELMODE_NORMAL"}}, {"box", {0, 0, 5, 5, 0xFF}},
          {"endselect", {}}, {"freebgpic", {3}}}},
        {"anim_gif", "a.gif",
         {{"width", 6, 2, false}, {"height", 8, 2, false}, {"flags", 10, 1, false}},
         13,
         {{"loadanim", {1, "@F"}}},
         {{"displayanimframe", {1, 2, 2, 1}}, {"scaleanim", {1, 40, 30}}, {"displayanimframe", {1, 4, 4, 1}},
          {"freeanim", {1}}}},
        {"sample_wav", "s.wav",
         {{"fmtsize", 16, 4, false},
          {"channels", 22, 2, false},
          {"rate", 24, 4, false},
          {"align", 32, 2, false},
          {"bits", 34, 2, false},
          {"datasize", 40, 4, false}},
         44,
         {{"loadsample", {1, "@F"}}},
         {{"playsample", {1}}, {"stopsample", {1}}, {"freesample", {1}}}},
        {"music_mod", "m.mod",
         {{"length", 42, 2, true}, {"loopstart", 46, 2, true}, {"looplength", 48, 2, true}, {"songlength", 950, 1, true},
          {"order", 952, 1, true}},
         1084,
         {{"openmusic", {1, "@F"}}},
         {{"playmusic", {1}}, {"stopmusic", {1}}, {"closemusic", {1}}}},
        {"music_wav", "s.wav",
         {{"channels", 22, 2, false}, {"rate", 24, 4, false}, {"bits", 34, 2, false}, {"datasize", 40, 4, false}},
         44,
         {{"openmusic", {1, "@F"}}},
         {{"playmusic", {1}}, {"stopmusic", {1}}, {"closemusic", {1}}}},
        {"video_cdxl", "v.cdxl",
         {{"chunk", 2, 4, true}, {"width", 14, 2, true}, {"height", 16, 2, true}, {"planes", 19, 1, true},
          {"palette", 20, 2, true}, {"sound", 22, 2, true}},
         32,
         {{"openvideo", {1, "@F"}}},
         {{"getvideoframe", {5, 1, 1}}, {"scalebrush", {5, 40, 30}, true}, {"freebrush", {5}, true},
          {"closevideo", {1}}}},
        {"sample_flac", "s.flac", {{"blocksize", 10, 2, true}, {"rate", 18, 4, true}, {"samples", 22, 4, true}}, 42,
         {{"loadsample", {1, "@F"}}},
         {{"playsample", {1}}, {"stopsample", {1}}, {"freesample", {1}}}},
        {"sample_ogg", "s.ogg", {{"channels", 39, 1, false}, {"rate", 40, 4, false}, {"segments", 26, 1, false}}, 58,
         {{"loadsample", {1, "@F"}}},
         {{"playsample", {1}}, {"stopsample", {1}}, {"freesample", {1}}}},
        {"music_mp3", "s.mp3", {{"tagsize", 6, 4, true}}, 64,
         {{"openmusic", {1, "@F"}}},
         {{"playmusic", {1}}, {"stopmusic", {1}}, {"closemusic", {1}}}},
        {"music_ogg", "s.ogg", {{"channels", 39, 1, false}, {"rate", 40, 4, false}}, 58,
         {{"openmusic", {1, "@F"}}},
         {{"playmusic", {1}}, {"stopmusic", {1}}, {"closemusic", {1}}}},
        {"video_mp4", "v.mp4", {{"ftypsize", 0, 4, true}, {"boxsize", 32, 4, true}}, 40,
         {{"openvideo", {1, "@F"}}},
         {{"getvideoframe", {5, 3, 1}}, {"scalebrush", {5, 40, 30}, true}, {"freebrush", {5}, true},
          // Playing is refused while drawing goes into a BGPic.
          {"playvideo", {1, 0, 0}, 2}, {"stopvideo", {1}, 2}, {"closevideo", {1}}}},
        {"palette", "p.pal", {{"first", 0, 4, false}, {"second", 4, 4, false}, {"third", 8, 4, false}}, 12,
         {{"loadpalette", {2, "@F"}}},
         {{"copypalette", {2, 6}}, {"freepalette", {6}}, {"freepalette", {2}}}},
        {"table", "t.tbl", {}, 1,
         {{"openfile", {1, "@F"}}, {"readtable", {1}}},
         {{"closefile", {1}}}},
        {"function", "f.fn", {{"first", 0, 4, false}, {"second", 4, 4, false}, {"third", 8, 4, false},
                              {"fourth", 12, 4, false}, {"fifth", 16, 4, false}, {"sixth", 20, 4, false}}, 24,
         {{"openfile", {1, "@F"}}, {"readfunction", {1}, false, "fn"}},
         // A function read from a broken file and called: an error, never a crash.
         {{"closefile", {1}}, {"foreach", {List({4, 5}), "@fn"}, true}},
         // No function read: a stand-in (a Nil where a function goes ends the applet).
         "getglobal r10 \"fn\"\ntest r10 r10 1\njmp @L\nclosure r10 nop\nsetglobal r10 \"fn\"\n@L:"},
        {"text_utf8", "u.txt", {}, 0,
         {{"openfile", {1, "@F"}}, {"readline", {1}}, {"readchr", {1}}, {"readstring", {1, 0}}},
         {{"closefile", {1}}}},
        {"brush_jpeg", "b.jpg", {}, 20,
         {{"loadbrush", {1, "@F"}}},
         {{"displaybrush", {1, 2, 2}}, {"scalebrush", {1, 50, 40}}, {"displaybrush", {1, 5, 5}}, {"freebrush", {1}}}},
        {"brush_ilbm", "b.iff",
         {{"width", 20, 2, true}, {"height", 22, 2, true}, {"planes", 28, 1, true}, {"compression", 30, 1, true},
          {"formsize", 4, 4, true}, {"chunksize", 16, 4, true}},
         40,
         {{"loadbrush", {1, "@F"}}},
         {{"displaybrush", {1, 2, 2}}, {"scalebrush", {1, 50, 40}}, {"displaybrush", {1, 5, 5}}, {"freebrush", {1}}}},
        {"brush_gif", "b.gif", {{"width", 6, 2, false}, {"height", 8, 2, false}, {"flags", 10, 1, false}}, 13,
         {{"loadbrush", {1, "@F"}}},
         {{"displaybrush", {1, 2, 2}}, {"scalebrush", {1, 50, 40}}, {"displaybrush", {1, 5, 5}}, {"freebrush", {1}}}},
        {"brush_tiff", "b.tif", {{"ifd", 4, 4, false}, {"entries", 8, 2, false}, {"value", 18, 4, false}}, 8,
         {{"loadbrush", {1, "@F"}}},
         {{"displaybrush", {1, 2, 2}}, {"scalebrush", {1, 50, 40}}, {"displaybrush", {1, 5, 5}}, {"freebrush", {1}}}},
        {"bgpic_webp", "b.webp", {{"riffsize", 4, 4, false}, {"chunksize", 16, 4, false}, {"width", 26, 2, false},
                                  {"height", 28, 2, false}}, 30,
         {{"loadbgpic", {3, "@F"}}},
         {{"scalebgpic", {3, 30, 20}}, {"selectbgpic", {3, "#SELMODE_NORMAL"}}, {"box", {0, 0, 5, 5, 0xFF}},
          {"endselect", {}}, {"freebgpic", {3}}}},
        {"anim_gif_disk", "a.gif", {{"width", 6, 2, false}, {"height", 8, 2, false}}, 13,
         {{"loadanim", {1, "@F", Fields({{"fromdisk", 1}})}}},
         // Frames of a disk anim are read when shown: a broken one may lack them (1094).
         {{"displayanimframe", {1, 2, 2, 1}, true}, {"displayanimframe", {1, 2, 2, 3}, true},
          {"scaleanim", {1, 40, 30}, true}, {"displayanimframe", {1, 4, 4, 2}, true}, {"freeanim", {1}}}},
        {"anim_avi_disk", "a.avi", {{"frames", 48, 4, false}, {"width", 64, 4, false}, {"height", 68, 4, false}}, 88,
         {{"loadanim", {1, "@F", Fields({{"fromdisk", 1}})}}},
         {{"displayanimframe", {1, 2, 2, 1}, true}, {"displayanimframe", {1, 2, 2, 3}, true}, {"freeanim", {1}}}},
        {"anim_avi", "a.avi",
         {{"riffsize", 4, 4, false}, {"frames", 48, 4, false}, {"streams", 56, 4, false}, {"buffer", 60, 4, false},
          {"width", 64, 4, false}, {"height", 68, 4, false}},
         88,
         {{"loadanim", {1, "@F"}}},
         {{"displayanimframe", {1, 2, 2, 1}}, {"scaleanim", {1, 40, 30}}, {"displayanimframe", {1, 4, 4, 1}},
          {"freeanim", {1}}}},
        {"video_avi", "a.avi", {{"frames", 48, 4, false}, {"width", 64, 4, false}, {"height", 68, 4, false}}, 88,
         {{"openvideo", {1, "@F"}}},
         // A video cut short may lack the frame (1457).
         {{"getvideoframe", {5, 1, 1}, true}, {"scalebrush", {5, 40, 30}, true}, {"freebrush", {5}, true},
          {"closevideo", {1}}}},
        {"bgpic_png", "b.png", {{"width", 16, 4, true}, {"height", 20, 4, true}}, 33,
         {{"loadbgpic", {3, "@F"}}},
         {{"scalebgpic", {3, 30, 20}}, {"freebgpic", {3}}}},
        {"anim_iff", "a.iff",
         {{"formsize", 4, 4, true}, {"width", 32, 2, true}, {"height", 34, 2, true}, {"planes", 40, 1, true}}, 48,
         {{"loadanim", {1, "@F"}}},
         {{"displayanimframe", {1, 2, 2, 1}}, {"scaleanim", {1, 40, 30}}, {"displayanimframe", {1, 4, 4, 1}},
          {"freeanim", {1}}}},
        {"palette_gif", "a.gif", {{"flags", 10, 1, false}}, 13,
         {{"loadpalette", {2, "@F"}}},
         {{"copypalette", {2, 6}}, {"freepalette", {6}}, {"freepalette", {2}}}},
        {"icon", "i.icn", {{"first", 0, 4, false}, {"second", 4, 4, false}, {"third", 8, 4, false}, {"fourth", 12, 4, false}},
         16,
         {{"loadicon", {4, "@F"}}},
         {{"freeicon", {4}}}},
        {"font", "f.ttf",
         {{"tables", 4, 2, true}, {"offset", 20, 4, true}, {"length", 24, 4, true}, {"offset2", 36, 4, true},
          {"length2", 40, 4, true}},
         12,
         {{"openfont", {1, "@F", 20, Fields({{"engine", "#FONTENGINE_INBUILT"}})}}},
         {{"usefont", {1}}, {"textout", {0, 0, Str("Hostile")}}, {"closefont", {1}},
          {"setfont", {"@F", 14, Fields({{"engine", "#FONTENGINE_INBUILT"}})}, true},
          {"textout", {0, 20, Str("Again")}, true}}},
        {"plugin", "plugin/cmdlib.lvp", {{"phoff", 32, 4, false}, {"shoff", 40, 4, false}, {"phnum", 56, 2, false}}, 64,
         {{"loadplugin", {"@A"}}},
         {}},
        {"packed", "c.pak", {{"magic", 0, 4, false}, {"size", 4, 4, false}, {"size_be", 4, 4, true}}, 8,
         {{"decompressfile", {"@F", Str("out.bin")}}},
         {}},
    };
    return loaders;
}

// Runs one loader in one mode: every mutation in one applet. A case whose run went wrong
// is found again by the keys it printed.
void RunLoader(const lvScratchDir &dir, const lvLoader &loader, const lvMode &mode, long *validRssKb)
{
    SCOPED_TRACE(std::string(loader.key) + " in " + mode.key);
    std::vector<uint8_t> valid = ReadBytes(dir.File(loader.fixture));
    if (valid.empty()) {
        std::printf("%s: no fixture (no ffmpeg tool?), left out\n", loader.key);
        return;
    }
    std::vector<lvMutation> mutations = Mutate(valid, loader.fields, loader.dataStart);
    auto script = [&](bool hostile) {
        lvAppletScript s;
        for (size_t i = 0; i < mode.setup.size(); i++) s.Case("mode" + std::to_string(i), mode.setup[i].command, mode.setup[i].args);
        for (const lvMutation &m : mutations) {
            if (hostile != (m.name != "valid")) continue;
            // The fixture's extension kept: some loaders go by it (a plug-in's is ".lvp").
            std::string fixture = loader.fixture;
            std::string file = std::string(loader.key) + "_" + m.name + fixture.substr(fixture.rfind('.'));
            if (fixture.find('/') != std::string::npos) {
                // A file whose name is fixed (a plug-in is named as its file): each in a folder.
                mkdir(dir.File(loader.key + std::string("_") + m.name).c_str(), 0700);
                file = std::string(loader.key) + "_" + m.name + fixture.substr(fixture.rfind('/'));
            }
            WriteBytes(dir.File(file), m.bytes);
            for (size_t i = 0; i < loader.load.size(); i++) AddStep(s, m.name + "/load" + std::to_string(i), loader.load[i], file);
            std::string after = loader.afterLoad;
            for (size_t at; (at = after.find("@L")) != std::string::npos;) after.replace(at, 2, "l_" + m.name);
            if (!after.empty()) s.Line(after);
            for (size_t i = 0; i < loader.use.size(); i++) AddStep(s, m.name + "/use" + std::to_string(i), loader.use[i], file);
        }
        for (size_t i = 0; i < mode.teardown.size(); i++) s.Case("down" + std::to_string(i), mode.teardown[i].command, mode.teardown[i].args);
        s.Case("end", "wait", {0});
        s.Function(kFunctions);
        return s;
    };
    auto check = [&](const lvRun &r, bool hostile) {
        EXPECT_TRUE(Exited0(r)) << "status " << r.status << (r.timedOut ? " (timed out)" : "") << ":\n" << Tail(r.out);
        EXPECT_EQ(r.out.find("runtime error"), std::string::npos) << Tail(r.out);
        EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << Tail(r.out);
        EXPECT_TRUE(r.lines.count("end")) << "the applet stopped early:\n" << Tail(r.out);
        for (size_t i = 0; i < mode.setup.size(); i++) {
            std::string line = Get(r, "mode" + std::to_string(i));
            EXPECT_EQ(Code(line), "0") << mode.setup[i].command << ": " << line;
        }
        for (const lvMutation &m : mutations) {
            if (hostile != (m.name != "valid")) continue;
            bool loaded = true;
            auto expect = [&](const std::string &key, int mayFail) {
                auto it = r.lines.find(key);
                if (it == r.lines.end()) {
                    ADD_FAILURE() << key << " printed nothing (the run ended there?)";
                    return std::string("-");
                }
                std::string code = Code(it->second);
                EXPECT_FALSE(code.empty() || code.find_first_not_of("0123456789") != std::string::npos)
                    << key << ": " << it->second;
                // A use that may fail on a broken file's object works on the valid one's.
                if (loaded && (mayFail == 0 || (mayFail == 1 && m.name == "valid"))) {
                    EXPECT_EQ(code, "0") << key << ": " << it->second;
                }
                double worked = StepMs(r, key);
                EXPECT_LT(worked, kCallBudgetMs) << key << " worked " << worked << " ms";
                return code;
            };
            for (size_t i = 0; i < loader.load.size() && loaded; i++) {
                std::string key = m.name + "/load" + std::to_string(i);
                std::string code = expect(key, 2);
                if (m.mustFail && i == 0 && loader.load.size() == 1) {
                    EXPECT_NE(code, "0") << key << " loaded a broken file";
                }
                if (m.name == "valid") {
                    EXPECT_EQ(code, "0") << key << ": " << Get(r, key);
                }
                loaded = code == "0";
            }
            if (loaded && m.mustFail && loader.load.size() > 1)
                ADD_FAILURE() << m.name << ": a broken file read as a whole";
            for (size_t i = 0; i < loader.use.size(); i++) {
                // An object whose load failed is unknown to the uses, which answer an error.
                expect(m.name + "/use" + std::to_string(i), loaded ? loader.use[i].mayFail : 2);
            }
        }
    };
    if (access(kTimeTool, X_OK) != 0) std::printf("no %s: the resident sizes are not compared\n", kTimeTool);
    lvRun validRun = RunMeasured(dir, script(false), "t.lva", "", true);
    check(validRun, false);
    lvRun hostileRun = RunMeasured(dir, script(true), "t.lva", "", true);
    check(hostileRun, true);
    *validRssKb = validRun.maxRssKb;
    if (access(kTimeTool, X_OK) == 0) {
        EXPECT_GT(validRun.maxRssKb, 1000) << "the resident size was not measured";
    }
    // Some tens of megabytes over what the valid file took: a size read from a broken header
    // is bounded before anything is allocated.
    EXPECT_LT(hostileRun.maxRssKb, validRun.maxRssKb + 64 * 1024)
        << "valid " << validRun.maxRssKb << " KB, hostile " << hostileRun.maxRssKb << " KB";
}

class HostileFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
#ifdef LV_HOSTILE_ASAN
        // One allocation of more than a few tens of megabytes stops the run (a size from a
        // header taken on trust); freed memory is handed back soon enough that the largest
        // resident size measures what is live.
        std::string options = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        options += ":max_allocation_size_mb=64:quarantine_size_mb=16";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
    }
};

TEST_F(HostileFiles, LoadersAnswerErrorsInEveryMode)
{
    lvScratchDir dir;
    scratchPath = dir.path;
    MakeFixtures(dir);
    if (HasFatalFailure()) return;
    for (const lvLoader &loader : Loaders()) {
        for (const lvMode &mode : Modes()) {
            long rss = 0;
            RunLoader(dir, loader, mode, &rss);
        }
    }
}

// The applet itself, broken: given on the command line (as it is and packed) and appended
// to a linked program. The runtime refuses it with a message and an exit code, or runs what
// it could read; it never crashes, leaks, hangs or grows past the valid applet's run.
TEST_F(HostileFiles, BrokenAppletsAreRefused)
{
    lvScratchDir dir;
    lvAppletScript s;
    s.Case("brush", "createbrush", {1, 16, 16, 0xFF0000});
    s.Case("layers", "enablelayers", {});
    s.Case("show", "displaybrush", {1, 2, 2});
    s.Case("end", "wait", {0});
    lvRun made = RunMeasured(dir, s);
    ASSERT_TRUE(Exited0(made)) << made.out;
    ASSERT_EQ(Code(Get(made, "end")), "0") << made.out;
    const std::string tool = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" '" LV_TOOL_DIR;
    std::string link = "cd '" + dir.path + "' && " + tool + "/lvlink' applet t.lvc -o packed.lva --pack >/dev/null 2>&1 && " +
                       tool + "/lvlink' link '" LV_BIN_DIR "/lumivarra' t.lva -o linked >/dev/null 2>&1";
    ASSERT_EQ(std::system(link.c_str()), 0);
    std::vector<uint8_t> runtime = ReadBytes(std::string(LV_BIN_DIR) + "/lumivarra");
    struct lvAppletForm {
        const char *key;
        std::string file;
        size_t headerEnd;  // the mutations start here (the linked program's own bytes are not the applet)
    };
    const lvAppletForm forms[] = {{"plain", "t.lva", 0}, {"packed", "packed.lva", 0}, {"linked", "linked", runtime.size()}};
    const std::vector<lvField> header = {{"h0", 4, 4, false}, {"h1", 8, 4, false}, {"h2", 12, 4, false},
                                         {"h3", 16, 4, false}, {"h4", 20, 4, false}, {"h5", 24, 4, false}};
    for (const lvAppletForm &form : forms) {
        std::vector<uint8_t> valid = ReadBytes(dir.File(form.file));
        ASSERT_GT(valid.size(), form.headerEnd + 32) << form.key;
        lvRun baseline = form.headerEnd ? RunMeasured(dir, s, "", dir.File(form.file)) : RunMeasured(dir, s, form.file);
        ASSERT_TRUE(Exited0(baseline)) << form.key << ": " << Tail(baseline.out);
        // The applet's bytes alone are mutated, and the linked program's put back before them.
        std::vector<uint8_t> applet(valid.begin() + form.headerEnd, valid.end());
        std::vector<lvField> fields;
        for (lvField f : header) fields.push_back(f);
        for (lvMutation &m : Mutate(applet, fields, 32)) {
            if (m.name == "valid") continue;
            SCOPED_TRACE(std::string(form.key) + " " + m.name);
            std::vector<uint8_t> bytes(valid.begin(), valid.begin() + form.headerEnd);
            bytes.insert(bytes.end(), m.bytes.begin(), m.bytes.end());
            std::string name = std::string("broken_") + form.key;
            WriteBytes(dir.File(name), bytes);
            chmod(dir.File(name).c_str(), 0700);
            lvRun r = form.headerEnd ? RunMeasured(dir, s, "", dir.File(name)) : RunMeasured(dir, s, name);
            EXPECT_FALSE(r.timedOut);
            // The time tool answers a signal's end as 128 and more.
            EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) < 128) << "status " << r.status << ":\n" << Tail(r.out);
            EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << Tail(r.out);
            EXPECT_EQ(r.out.find("runtime error"), std::string::npos) << Tail(r.out);
            EXPECT_LT(r.seconds, baseline.seconds + 5) << Tail(r.out);
            EXPECT_LT(r.maxRssKb, baseline.maxRssKb + 64 * 1024)
                << "valid " << baseline.maxRssKb << " KB, broken " << r.maxRssKb << " KB";
            if (Exited0(r)) {
                // What ran is the applet's code: a run that answers 0 went to its end.
                EXPECT_TRUE(!m.mustFail) << "a broken applet ran:\n" << Tail(r.out);
            } else {
                EXPECT_FALSE(r.out.empty()) << "refused without a word";
            }
        }
    }
}

// JSON text read from a file and turned into a table: nesting past any stack, an open
// bracket never closed, numbers past a double and a megabyte string. Each is answered with
// an error code (the string is read), within a second and without a crash.
TEST_F(HostileFiles, DeserializedTextNestedDeepOrHuge)
{
    lvScratchDir dir;
    const int depth = 200000;
    struct lvJsonCase {
        const char *key;
        std::string text;
        bool reads;
    };
    const lvJsonCase cases[] = {
        {"arrays", std::string(depth, '[') + std::string(depth, ']'), false},
        {"objects", [&] {
             std::string t;
             for (int i = 0; i < depth; i++) t += "{\"a\":";
             return t + "1" + std::string(depth, '}');
         }(), false},
        {"unclosed", std::string(depth, '['), false},
        {"numbers", "[1e99999, -1e99999, 123456789012345678901234567890]", false},
        {"string", "[\"" + std::string(1 << 20, 'A') + "\"]", true},
        {"list", "[1, 2, {\"a\": \"b\"}]", true},
    };
    lvAppletScript s;
    for (const lvJsonCase &c : cases) {
        std::string file = std::string(c.key) + ".json";
        WriteBytes(dir.File(file), std::vector<uint8_t>(c.text.begin(), c.text.end()));
        s.Case(std::string(c.key) + "_open", "openfile", {1, Str(file)});
        s.Keep("text", std::string(c.key) + "_read", "readstring", {1, 0});
        AddStep(s, c.key, {"deserializetable", {"@text"}}, file);
        s.Case(std::string(c.key) + "_close", "closefile", {1});
    }
    s.Case("end", "wait", {0});
    lvRun r = RunMeasured(dir, s, "t.lva", "", true);
    EXPECT_TRUE(Exited0(r)) << "status " << r.status << ":\n" << Tail(r.out);
    EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << Tail(r.out);
    for (const lvJsonCase &c : cases) {
        std::string code = Code(Get(r, c.key));
        EXPECT_FALSE(code.empty()) << c.key << " printed nothing";
        if (c.reads) {
            EXPECT_EQ(code, "0") << c.key;
        } else {
            EXPECT_NE(code, "0") << c.key << " read as a table";
        }
        EXPECT_LT(StepMs(r, c.key), kCallBudgetMs) << c.key;
    }
}

}  // namespace

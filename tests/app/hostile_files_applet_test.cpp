// hostile_files_applet_test.cpp - the loaders an applet calls (pictures, anims, samples,
// music, videos, palettes, fonts, tables, text, packed files, and the applet itself), each
// given files made hostile from a valid one written at test time: cut at several points, a
// header field set to 0, to the largest value or to a negative one, bytes turned over in
// the data. Each file is loaded and the object then used (drawn, scaled, played, freed) with
// layers off, with layers on, and into a selected BGPic on a scaled display, by the runtime
// executable. A load answers 0 or an error code, never works a second of processor time,
// never leaks, and the process grows by no more than a few tens of megabytes over the
// valid file's run.
// The same again with lies told inside the files' own structure (structure_lies.h: chunk
// and atom lengths, counts, offsets and sizes, checksums made again); and peers on
// 127.0.0.1 that lie, stall or flood: FTP and HTTP servers against DownloadFile and
// UploadFile, and clients and datagrams against a server and a UDP object of the applet's.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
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
#include "tests/app/structure_lies.h"
#include "tests/comm/network_support.h"
#include "tests/comm/runtime_run.h"
#include "tests/stop_budget.h"

namespace {

// A call's processor time (the process's, on all its threads): a call a broken file made
// slow took seconds of work (a claimed length filled with silence took 9), where an honest
// one takes tens of milliseconds, and the checked build some times that. A loaded machine
// stretches the time a call waits for a core, which is not counted.
// And its wall time: a call that hangs in a wait works no processor time at all. An honest
// call takes tens of milliseconds, and up to 11 s was seen on cores shared with a suite,
// stress-ng and builds (a first video load, at a twentieth of a core); a run whose output
// stays silent this long is ended there, naming the step, where the run's own limit is
// minutes.
#if defined(LV_SANITIZED)
constexpr double kCallBudgetMs = 3000;
constexpr double kCallWallMs = 60000;
#else
constexpr double kCallBudgetMs = 1000;
constexpr double kCallWallMs = 30000;
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LV_HOSTILE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LV_HOSTILE_ASAN 1
#endif

// How far a broken file's run may go past the valid file's largest resident size: some
// tens of megabytes, a size read from a broken header being bounded before anything is
// allocated. A header may still declare a large picture the loader rightly takes (the
// checked runs allow one block of up to 64 MB), and the checked runs keep up to 16 MB of
// freed blocks in quarantine beside it.
#ifdef LV_HOSTILE_ASAN
constexpr long kBrokenRssSlackKb = (64 + 16) * 1024;
#else
constexpr long kBrokenRssSlackKb = 64 * 1024;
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
    s.Line(".global wallms");
    s.Case(key + "@w0", "wallms", {});
    ReadProcessorClock(s, key + "@t0");
    if (step.keep) s.Keep(step.keep, key, step.command, args);
    else s.Case(key, step.command, args);
    ReadProcessorClock(s, key + "@t1");
    s.Case(key + "@w1", "wallms", {});
}

const char *const kTimeTool = "/usr/bin/time";

struct lvRun {
    int status = -1;
    bool timedOut = false;
    double processorSeconds = 0;  // the runtime's, with the processes it waited for
    std::string stalledAfter;  // a run with the clocks ended as its output fell silent: the last line
    double seconds = 0;
    long maxRssKb = 0;
    std::string out;
    std::map<std::string, std::string> lines;
};

// Assembles and links the applet into t.lva in the folder; false when it did not assemble.
bool MakeApplet(const lvScratchDir &dir, const lvAppletScript &script)
{
    std::string source = script.Text();
    WriteBytes(dir.File("t.lvs"), std::vector<uint8_t>(source.begin(), source.end()));
    const std::string tool = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" '" LV_TOOL_DIR;
    std::string make = "cd '" + dir.path + "' && " + tool + "/lvasm' t.lvs -o t.lvc >/dev/null 2>&1 && " + tool +
                       "/lvlink' applet t.lvc -o t.lva >/dev/null 2>&1";
    return std::system(make.c_str()) == 0;
}

// Assembles and links the applet, then runs the runtime on it with its output in a file,
// measuring the process's largest resident size; a run past the limit is killed. A run
// with the processor clock has the command that reads it (the steps' timing).
lvRun RunMeasured(const lvScratchDir &dir, const lvAppletScript &script, const std::string &applet = "t.lva",
                  const std::string &program = "", bool processorClock = false)
{
    lvRun r;
    if (applet == "t.lva" && !MakeApplet(dir, script)) {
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
    // A run with the clocks prints around every step: output silent for a call's wall bound
    // is a call that hangs, ended now. Its run, hundreds of loads and uses, may then take
    // many minutes on busy cores; a run without them is one applet, ended at two.
    off_t printed = 0;
    auto lastPrint = start;
    for (;;) {
        pid_t got = wait4(pid, &status, WNOHANG, &usage);
        if (got == pid) break;
        auto now = std::chrono::steady_clock::now();
        struct stat out = {};
        if (processorClock && stat(outPath.c_str(), &out) == 0 && out.st_size != printed) {
            printed = out.st_size;
            lastPrint = now;
        }
        bool silent = processorClock && now - lastPrint > std::chrono::milliseconds((long long)kCallWallMs);
        if (silent || now - start > std::chrono::seconds(processorClock ? 1200 : 120)) {
            kill(-pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            r.timedOut = true;
            if (silent) {
                std::vector<uint8_t> text = ReadBytes(outPath);
                std::string all(text.begin(), text.end());
                while (!all.empty() && all.back() == '\n') all.pop_back();
                r.stalledAfter = all.substr(all.rfind('\n') == std::string::npos ? 0 : all.rfind('\n') + 1);
            }
            break;
        }
        usleep(20000);
    }
    r.status = status;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.processorSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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

// A step's processor time and wall time held to their bounds.
void ExpectStepBounded(const lvRun &r, const std::string &key)
{
    double worked = StepMs(r, key);
    EXPECT_LT(worked, kCallBudgetMs) << key << " worked " << worked << " ms";
    std::string w0 = Get(r, key + "@w0"), w1 = Get(r, key + "@w1");
    double took = std::atof(w1.substr(w1.find(' ') + 1).c_str()) - std::atof(w0.substr(w0.find(' ') + 1).c_str());
    EXPECT_LT(took, kCallWallMs) << key << " took " << took << " ms";
}

bool Exited0(const lvRun &r) { return !r.timedOut && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0; }

// How a run that did not end by itself was ended.
std::string Ended(const lvRun &r)
{
    if (!r.stalledAfter.empty())
        return " (ended: nothing printed for " + std::to_string((int)(kCallWallMs / 1000)) + " s after \"" +
               r.stalledAfter.substr(0, 200) + "\")";
    return r.timedOut ? " (timed out)" : "";
}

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

// Runs one loader in one mode: every mutation in one applet (the given ones, else those of
// Mutate, the valid file first). A case whose run went wrong is found again by the keys it
// printed.
void RunLoader(const lvScratchDir &dir, const lvLoader &loader, const lvMode &mode, long *validRssKb,
               const std::vector<lvMutation> *given = nullptr)
{
    SCOPED_TRACE(std::string(loader.key) + " in " + mode.key);
    std::vector<uint8_t> valid = ReadBytes(dir.File(loader.fixture));
    if (valid.empty()) {
        std::printf("%s: no fixture (no ffmpeg tool?), left out\n", loader.key);
        return;
    }
    std::vector<lvMutation> mutations = given ? *given : Mutate(valid, loader.fields, loader.dataStart);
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
        EXPECT_TRUE(Exited0(r)) << "status " << r.status << Ended(r) << ":\n" << Tail(r.out);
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
                ExpectStepBounded(r, key);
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
    EXPECT_LT(hostileRun.maxRssKb, validRun.maxRssKb + kBrokenRssSlackKb)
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

// A BMP of 8-bit pens stored as RLE8: runs, literals (an odd one padded), a cursor move
// over a line, line ends and the picture's end before its last line is full.
std::vector<uint8_t> MakeRleBmp()
{
    const int width = 20, height = 6, colours = 16;
    const std::vector<uint8_t> rle = {5, 1, 0, 4, 2, 3, 4, 5, 11, 6, 0, 0,  // line 0
                                      20, 3, 0, 0,                          // line 1
                                      0, 2, 3, 1, 17, 7, 0, 0,              // line 2, moved to line 3
                                      0, 3, 1, 2, 3, 0, 17, 9, 0, 0,        // line 4
                                      10, 10, 0, 1};                        // line 5, and the end
    uint32_t offset = 14 + 40 + colours * 4;
    std::vector<uint8_t> b(offset);
    b[0] = 'B', b[1] = 'M';
    LieStore(b, 2, 4, false, offset + (uint32_t)rle.size());
    LieStore(b, 10, 4, false, offset);
    LieStore(b, 14, 4, false, 40);
    LieStore(b, 18, 4, false, width);
    LieStore(b, 22, 4, false, height);
    LieStore(b, 26, 2, false, 1);
    LieStore(b, 28, 2, false, 8);
    LieStore(b, 30, 4, false, 1);
    LieStore(b, 34, 4, false, (uint32_t)rle.size());
    LieStore(b, 46, 4, false, colours);
    for (int i = 0; i < colours; i++) LieStore(b, 54 + 4 * i, 4, false, uint32_t(i * 0x110D07) & 0xFFFFFF);
    b.insert(b.end(), rle.begin(), rle.end());
    return b;
}

void AddPngChunk(std::vector<uint8_t> &png, const char *type, const std::vector<uint8_t> &data)
{
    size_t at = png.size();
    png.resize(at + 12 + data.size());
    LieStore(png, at, 4, true, (uint32_t)data.size());
    std::memcpy(&png[at + 4], type, 4);
    std::copy(data.begin(), data.end(), png.begin() + at + 8);
    LieStore(png, at + 8 + data.size(), 4, true, Crc32(&png[at + 4], 4 + data.size()));
}

// A PNG of pens: a text chunk, a palette of 16 with 4 transparent, and its pixels in one
// stored deflate block split over two IDAT chunks.
std::vector<uint8_t> MakePalettePng()
{
    const int width = 12, height = 5;
    std::vector<uint8_t> raw;
    for (int y = 0; y < height; y++) {
        raw.push_back(0);
        for (int x = 0; x < width; x++) raw.push_back(uint8_t((x + y * 3) % 16));
    }
    std::vector<uint8_t> z = {0x78, 0x01, 0x01, uint8_t(raw.size()), uint8_t(raw.size() >> 8), uint8_t(~raw.size()),
                              uint8_t(~raw.size() >> 8)};
    z.insert(z.end(), raw.begin(), raw.end());
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
    for (int i = 3; i >= 0; i--) z.push_back(uint8_t(((b << 16) | a) >> (8 * i)));
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    AddPngChunk(png, "IHDR", {0, 0, 0, width, 0, 0, 0, height, 8, 3, 0, 0, 0});
    std::string text = "Comment";
    text += '\0';
    text += "hostile";
    AddPngChunk(png, "tEXt", std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<uint8_t> palette;
    for (int i = 0; i < 16; i++) palette.insert(palette.end(), {uint8_t(i * 16), uint8_t(255 - i * 8), uint8_t(i * 5)});
    AddPngChunk(png, "PLTE", palette);
    AddPngChunk(png, "tRNS", {0, 64, 128, 192});
    AddPngChunk(png, "IDAT", std::vector<uint8_t>(z.begin(), z.begin() + 30));
    AddPngChunk(png, "IDAT", std::vector<uint8_t>(z.begin() + 30, z.end()));
    AddPngChunk(png, "IEND", {});
    return png;
}

// The valid files of the structure lies beside MakeFixtures' own: anims whose frames
// differ (deltas that do something), a PNG of pens in several chunks, an RLE8 BMP, a WAV with a chunk before its data, a
// small TrueType font and an animated WebP.
void MakeStructureFixtures(const lvScratchDir &dir)
{
    lvAppletScript s;
    s.Case("brush", "createbrush", {2, 32, 8, 0x102030});
    s.Case("fill", "setfillstyle", {"#FILLCOLOR"});
    s.Case("select", "selectbrush", {2});
    s.Case("box1", "box", {9, 1, 6, 6, 0xFF0000});
    s.Case("box2", "box", {18, 2, 4, 5, 0x00FF00});
    s.Case("box3", "box", {24, 0, 8, 3, 0x0000FF});
    s.Case("end", "endselect", {});
    s.Case("anim", "createanim", {2, 2, 8, 8, 4, 4});
    s.Case("gif", "saveanim", {2, Str("sa.gif")});
    s.Case("iff", "saveanim", {2, Str("sa.iff"), "#ANMFMT_IFF"});
    s.Case("avi", "saveanim", {2, Str("sa.avi"), "#ANMFMT_MJPEG"});
    int exitCode = -1;
    std::string all;
    auto lines = RunAppletScript(dir, s, "", &exitCode, &all);
    ASSERT_EQ(exitCode, 0) << all;
    for (const char *k : {"brush", "select", "box1", "box2", "box3", "end", "anim", "gif", "iff", "avi"})
        ASSERT_EQ(Code(lines[k]), "0") << k << ": " << lines[k];
    WriteBytes(dir.File("r.bmp"), MakeRleBmp());
    WriteBytes(dir.File("p.png"), MakePalettePng());
    std::vector<uint8_t> wav = ReadBytes(dir.File("s.wav"));
    ASSERT_GT(wav.size(), 44u);
    ASSERT_EQ(Le32(wav, 16), 16u) << "the WAV writer's format chunk";
    const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 18, 0, 0, 0, 'I', 'N', 'F', 'O',
                                       'I', 'S', 'F', 'T', 5, 0, 0, 0, 'l', 'v', 't', 's', 0, 0};
    wav.insert(wav.begin() + 36, list.begin(), list.end());
    LieStore(wav, 4, 4, false, (uint32_t)wav.size() - 8);
    WriteBytes(dir.File("sl.wav"), wav);
    WriteBytes(dir.File("v.ttf"), ReadBytes("/usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf"));
    std::system(("ffmpeg -hide_banner -loglevel quiet -nostdin -y -i '" + dir.File("sa.gif") +
                 "' -c:v libwebp_anim -lossless 1 -loop 0 '" + dir.File("sa.webp") + "'")
                    .c_str());
}

std::vector<lvMutation> StructureLies(const std::vector<uint8_t> &valid, const lvStructure &st)
{
    std::vector<lvMutation> out = {{"valid", valid, false}};
    for (const lvSpot &spot : st.spots) {
        uint32_t now = LieLoad(valid, spot.at, spot.width, spot.bigEndian);
        for (const auto &[name, value] : Lies(spot, now, valid.size())) {
            lvMutation m{spot.name + "_" + name, valid, false};
            LieStore(m.bytes, spot.at, spot.width, spot.bigEndian, value);
            if (st.fix) st.fix(m.bytes, spot);
            out.push_back(std::move(m));
        }
    }
    return out;
}

// A loader whose files are lied about, with the fixture it reads and the walk that finds
// the file's fields.
struct lvLieLoader {
    const char *key, *loader, *fixture;
    lvStructure (*walk)(const std::vector<uint8_t> &);
    bool usesMayFail;  // what a use reads from the file later (a video's frames, a font's glyphs)
    // Lies run by one process at most (0: all): the font cache keeps every font file
    // opened under its name until the run ends (some 0.2-0.5 MB each), so a run of 200
    // fonts that open measures the cache rather than one font's peak.
    size_t perRun = 0;
};

const lvLieLoader kLieLoaders[] = {
    {"lies_png", "brush_png", "b.png", WalkPng, false},
    {"lies_pngpens", "brush_png", "p.png", WalkPng, false},
    {"lies_gif", "anim_gif", "sa.gif", WalkGif, false},
    {"lies_bmp", "brush_bmp", "r.bmp", WalkBmpRle, false},
    {"lies_ilbm", "brush_ilbm", "b.iff", WalkIff, false},
    {"lies_wav", "sample_wav", "sl.wav", WalkRiff, false},
    {"lies_avi", "anim_avi", "sa.avi", WalkRiff, false},
    {"lies_mp4", "video_mp4", "v.mp4", WalkMp4, true},
    {"lies_anim", "anim_iff", "sa.iff", WalkIff, false},
    {"lies_ttf", "font", "v.ttf", WalkTrueType, true, 50},
    {"lies_webp", "bgpic_webp", "b.webp", WalkRiff, false},
    {"lies_webpanim", "anim_gif", "sa.webp", WalkRiff, false},
    {"lies_tiff", "brush_tiff", "b.tif", WalkTiff, false},
    {"lies_cdxl", "video_cdxl", "v.cdxl", WalkCdxl, true},
    // Read as they are shown or played: frames found again by the file's own offsets.
    {"lies_gifdisk", "anim_gif_disk", "sa.gif", WalkGif, true},
    {"lies_avidisk", "anim_avi_disk", "sa.avi", WalkRiff, true},
    {"lies_animdisk", "anim_gif_disk", "sa.iff", WalkIff, true},
    {"lies_avivideo", "video_avi", "sa.avi", WalkRiff, true},
    {"lies_wavmusic", "music_wav", "sl.wav", WalkRiff, true},
};

// Each loader's lies are a test of their own: the hundreds of runtime runs of all of them
// took over half an hour on cores shared with other work, one test's whole limit many times.
class HostileLies : public HostileFiles, public ::testing::WithParamInterface<lvLieLoader> {};

// Lengths, counts, offsets and sizes lied about inside files that are otherwise well formed
// (their checksums made again), through the same loads and uses as above in every mode:
// each call answers an error or works, within its bound, without a leak or a large peak.
TEST_P(HostileLies, StructureLiesAnswerErrorsInEveryMode)
{
    const lvLieLoader &lie = GetParam();
    lvScratchDir dir;
    scratchPath = dir.path;
    MakeFixtures(dir);
    if (HasFatalFailure()) return;
    MakeStructureFixtures(dir);
    if (HasFatalFailure()) return;
    lvLoader loader{};
    for (const lvLoader &l : Loaders())
        if (std::string(l.key) == lie.loader) loader = l;
    ASSERT_TRUE(loader.key) << lie.loader;
    loader.key = lie.key;
    loader.fixture = lie.fixture;
    if (lie.usesMayFail)
        for (lvStep &step : loader.use) step.mayFail = std::max(step.mayFail, 1);
    // A size lie may make a large picture honestly (65535 pixels wide): the layers its
    // uses made are freed with each file, so that the peak is one file's, not the sum of
    // every file's layers (without layers it answers an error).
    loader.use.push_back({"removelayers", {}, 2});
    std::vector<uint8_t> valid = ReadBytes(dir.File(lie.fixture));
    if (valid.empty()) {
        std::printf("%s: no fixture (no ffmpeg tool?), left out\n", lie.key);
        return;
    }
    lvStructure st = lie.walk(valid);
    // The walk found the file's structure, not just its first field.
    EXPECT_GE(st.spots.size(), 4u) << lie.key;
    std::vector<lvMutation> mutations = StructureLies(valid, st);
    std::printf("%s: %zu fields, %zu lies\n", lie.key, st.spots.size(), mutations.size() - 1);
    size_t perRun = lie.perRun ? lie.perRun : mutations.size();
    for (size_t first = 1; first < mutations.size(); first += perRun) {
        std::vector<lvMutation> part = {mutations[0]};
        part.insert(part.end(), mutations.begin() + first, mutations.begin() + std::min(mutations.size(), first + perRun));
        for (const lvMode &mode : Modes()) {
            long rss = 0;
            RunLoader(dir, loader, mode, &rss, &part);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileLies, ::testing::ValuesIn(kLieLoaders),
                         [](const ::testing::TestParamInfo<lvLieLoader> &info) { return std::string(info.param.key + 5); });

// The run ended by itself with 0, and no checker spoke.
void ExpectCleanEnd(const lvRun &r)
{
    EXPECT_TRUE(Exited0(r)) << "status " << r.status << Ended(r) << ":\n" << Tail(r.out);
    EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << Tail(r.out);
    EXPECT_EQ(r.out.find("runtime error"), std::string::npos) << Tail(r.out);
}

// Runs body in a process of its own (a peer of the runtime: the test starts no thread);
// EndPeer stops it.
pid_t StartPeer(const std::function<void()> &body)
{
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return pid;
}

void EndPeer(pid_t pid)
{
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A peer of one case on 127.0.0.1: a listener whose first connection goes to the case's
// act in a process of its own, with a data listener beside it for FTP's passive mode and a
// third for "another peer" a lying passive reply may name.
struct lvHostilePeer {
    TestListener control, data, other;
    std::function<void(lvHostilePeer &, int)> act;
    pid_t pid = -1;
    // The next connection of a listener, or -1 once a minute passed.
    int AcceptFrom(TestListener &l)
    {
        pollfd p = {l.fd, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1) return -1;
        return accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    void Start()
    {
        pid = StartPeer([this] {
            int fd = AcceptFrom(control);
            if (fd < 0) return;
            act(*this, fd);
            close(fd);
        });
    }
    ~lvHostilePeer() { EndPeer(pid); }
};

// Reads a line (up to LF) within 10 s; "" when the client went.
std::string ReadPeerLine(int fd)
{
    std::string line;
    auto start = std::chrono::steady_clock::now();
    while ((line.empty() || line.back() != '\n') && line.size() < 4096 && MillisecondsSince(start) < 10000) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        char c;
        if (recv(fd, &c, 1, 0) != 1) break;
        line += c;
    }
    return line;
}

// Keeps a connection, saying nothing and reading what comes, until the client closes it (at
// most 10 s).
void HoldPeer(int fd, bool read = true)
{
    auto start = std::chrono::steady_clock::now();
    char buffer[65536];
    while (MillisecondsSince(start) < 10000) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        if (!read && !(p.revents & (POLLHUP | POLLERR))) {
            // Unread data waits; only the close ends the hold.
            if (recv(fd, buffer, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
}

std::string PasvReply(int port)
{
    return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) + ")\r\n";
}

// An FTP session that answers as a server should, but for the verbs of `acts`, which take
// the control connection over (and end the session) when the client sends them.
void FtpSession(lvHostilePeer &peer, int fd, std::map<std::string, std::string> replies,
                std::map<std::string, std::function<void(lvHostilePeer &, int)>> acts)
{
    std::map<std::string, std::string> fixed = {{"greeting", "220 hostile\r\n"}, {"user", "331 password\r\n"},
                                                {"pass", "230 in\r\n"},           {"pasv", PasvReply(peer.data.port)},
                                                {"type", "200 ok\r\n"},           {"size", "213 5\r\n"},
                                                {"retr", "150 Opening (5 bytes)\r\n"}, {"stor", "150 Go\r\n"}};
    for (auto &[k, v] : replies) fixed[k] = v;
    if (acts.count("greeting")) return acts["greeting"](peer, fd);
    if (!WriteAll(fd, fixed["greeting"])) return;
    for (;;) {
        std::string line = ReadPeerLine(fd);
        if (line.empty()) return;
        std::string verb = line.substr(0, line.find_first_of(" \r\n"));
        if (acts.count(verb)) return acts[verb](peer, fd);
        if (verb == "quit") return (void)WriteAll(fd, "221 bye\r\n");
        if (!WriteAll(fd, fixed.count(verb) ? fixed[verb] : "502 no\r\n")) return;
        if (verb == "retr" || verb == "stor") {
            int d = peer.AcceptFrom(peer.data);
            if (d < 0) return;
            if (verb == "retr") WriteAll(d, "hello");
            else HoldPeer(d);
            close(d);
            if (!WriteAll(fd, "226 Done\r\n")) return;
        }
    }
}

// FTP and HTTP servers that lie, stall, close or flood, against DownloadFile and UploadFile,
// and a flood of connections and datagrams against a server and a UDP object of the
// runtime's own, all on 127.0.0.1: every call answers an error (or works, where the lie
// still makes a transfer), within a bound far above the network time-out; the runtime ends
// by itself without a leak, and its peak memory stays within the bound of the data it holds.
TEST_F(HostileFiles, HostilePeersAreAnsweredWithErrors)
{
    lvScratchDir dir;
    const int timeoutMs = 300;
#if defined(LV_SANITIZED)
    const long boundMs = 20000;
#else
    const long boundMs = 6000;
#endif
    // Larger than both sockets' buffers on loopback: a peer that does not read stalls the send.
    std::vector<uint8_t> big(48 << 20);
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = uint8_t(i >> 12);
    WriteBytes(dir.File("big.bin"), big);
    big.clear();
    big.shrink_to_fit();
    using Act = std::function<void(lvHostilePeer &, int)>;
    auto stor = [](std::function<void(lvHostilePeer &, int control, int data)> then) {
        return [then](lvHostilePeer &p, int fd) {
            WriteAll(fd, "150 Go\r\n");
            int d = p.AcceptFrom(p.data);
            if (d >= 0) then(p, fd, d), close(d);
        };
    };
    auto httpHead = [](int fd) {
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            std::string line = ReadPeerLine(fd);
            if (line.empty()) break;
            head += line;
        }
    };
    struct lvPeerCase {
        const char *key;
        bool upload, http;
        std::map<std::string, std::string> replies;
        std::map<std::string, Act> acts;
        bool mayWork;  // the lie still makes a transfer (bytes from another peer)
        const char *works = nullptr;  // the transfer must work, and give this
    };
    const int closedPort = ClosedLoopbackPort();
    std::vector<lvPeerCase> cases = {
        {"pasv_closed_port", false, false, {{"pasv", PasvReply(closedPort)}}, {}, false},
        // Names another host (127.0.0.2, where nothing listens) for the data connection:
        // the runtime connects to the server it reached, at the port named.
        {"pasv_another_host", false, false, {}, {{"pasv", [](lvHostilePeer &p, int fd) {
             std::string reply = PasvReply(p.data.port);
             reply.replace(reply.find("127,0,0,1"), 9, "127,0,0,2");
             WriteAll(fd, reply);
             FtpSession(p, fd, {{"greeting", ""}}, {});
         }}}, true, "hello"},
        {"pasv_silent_peer", false, false, {}, {{"pasv", [](lvHostilePeer &p, int fd) {
             // Names another listener of this machine that takes the connection and says nothing.
             WriteAll(fd, PasvReply(p.other.port));
             HoldPeer(fd);
         }}}, false},
        {"pasv_other_peer", false, false, {}, {{"pasv", [](lvHostilePeer &p, int fd) {
             WriteAll(fd, PasvReply(p.other.port));
             std::string line;
             while (!(line = ReadPeerLine(fd)).empty()) {
                 if (line.rfind("retr", 0) == 0) {
                     WriteAll(fd, "150 Opening\r\n");
                     int d = p.AcceptFrom(p.other);
                     if (d >= 0) WriteAll(d, "SSH-2.0-another-peer\r\n"), close(d);
                     WriteAll(fd, "226 Done\r\n");
                 } else if (line.rfind("quit", 0) == 0) {
                     return;
                 } else {
                     WriteAll(fd, line.rfind("type", 0) == 0 ? "200 ok\r\n" : "550 no\r\n");
                 }
             }
         }}}, true},
        {"endless_multiline", false, false, {}, {{"pasv", [](lvHostilePeer &, int fd) {
             Flood(fd, "227-Entering\r\n", "227-more\r\n", 0, 10000);
         }}}, false},
        {"megabyte_line", false, false, {}, {{"pasv", [](lvHostilePeer &, int fd) {
             WriteAll(fd, "227 (" + std::string(4 << 20, '7') + ")\r\n");
             HoldPeer(fd);
         }}}, false},
        {"megabyte_greeting", false, false, {}, {{"greeting", [](lvHostilePeer &, int fd) {
             WriteAll(fd, "220-" + std::string(2 << 20, 'g') + "\r\n");
             HoldPeer(fd);
         }}}, false},
        {"silent_after_user", false, false, {}, {{"user", [](lvHostilePeer &, int fd) { HoldPeer(fd); }}}, false},
        {"stor_never_read", true, false, {}, {{"stor", stor([](lvHostilePeer &, int, int d) { HoldPeer(d, false); })}},
         false},
        {"stor_closed_early", true, false, {}, {{"stor", stor([](lvHostilePeer &, int fd, int d) {
             ReadCount(d, 100000);
             close(dup(d));
             shutdown(d, SHUT_RDWR);
             WriteAll(fd, "226 Stored\r\n");
             HoldPeer(fd);
         })}}, false},
        {"stor_done_at_once", true, false, {}, {{"stor", [](lvHostilePeer &, int fd) {
             // Says the file is stored before its data connection is taken.
             WriteAll(fd, "226 Stored\r\n");
             HoldPeer(fd);
         }}}, false},
        {"stor_control_closed", true, false, {}, {{"stor", [](lvHostilePeer &p, int fd) {
             WriteAll(fd, "150 Go\r\n");
             shutdown(fd, SHUT_RDWR);
             int d = p.AcceptFrom(p.data);
             if (d >= 0) HoldPeer(d), close(d);
         }}}, false},
        {"http_upload_never_read", true, true, {}, {{"", [httpHead](lvHostilePeer &, int fd) {
             httpHead(fd);
             HoldPeer(fd, false);
         }}}, false},
        {"http_upload_lying_length", true, true, {}, {{"", [httpHead](lvHostilePeer &, int fd) {
             httpHead(fd);
             WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\nshort");
         }}}, false},
        // Sizes far past the body: what is reserved for them is bounded, and the five bytes
        // that come are the file.
        {"size_lie", false, false, {{"size", "213 8589934592\r\n"}}, {}, true},
        {"opening_size_lie", false, false, {{"size", "550 no\r\n"}, {"retr", "150 Opening (8589934592 bytes)\r\n"}}, {},
         true},
        {"http_length_lie_then_silence", false, true, {}, {{"", [httpHead](lvHostilePeer &, int fd) {
             httpHead(fd);
             WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\nshort");
             HoldPeer(fd);
         }}}, false},
        {"http_download_huge_chunk", false, true, {}, {{"", [httpHead](lvHostilePeer &, int fd) {
             httpHead(fd);
             WriteAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7ffffff0\r\nshort");
         }}}, false},
    };
    std::vector<std::unique_ptr<lvHostilePeer>> peers;
    lvAppletScript s;
    s.Case("timer", "starttimer", {99});
    s.Case("timeout", "setnetworktimeout", {timeoutMs});
    for (const lvPeerCase &c : cases) {
        peers.push_back(std::make_unique<lvHostilePeer>());
        lvHostilePeer &peer = *peers.back();
        ASSERT_GE(peer.control.fd, 0);
        if (c.http) {
            peer.act = c.acts.at("");
        } else {
            auto replies = c.replies;
            auto acts = c.acts;
            peer.act = [replies, acts](lvHostilePeer &p, int fd) { FtpSession(p, fd, replies, acts); };
        }
        peer.Start();
        std::string url = std::string(c.http ? "http" : "ftp") + "://127.0.0.1:" + std::to_string(peer.control.port) + "/f.bin";
        lvAppletArg options = c.http && c.upload ? Fields({{"formdata", List({Fields({{"name", Str("f")}, {"file", Str("big.bin")}})})}})
                              : c.upload         ? Fields({{"file", Str("big.bin")}})
                                                 : Fields({{"redirect", 1}});
        // A peer that stalls costs the runtime no processor time: what is bounded here is
        // the wall time the call waits, which the network time-out ends.
        s.Case(std::string(c.key) + "@t0", "resettimer", {99});
        s.Case(c.key, c.upload ? "uploadfile" : "downloadfile", {Str(url), options});
        s.Case(std::string(c.key) + "@ms", "gettimer", {99});
    }
    s.Case("end", "wait", {0});
#ifdef LV_HOSTILE_ASAN
    // A length a server announces reserves up to 256 MB of address space at once, whose
    // pages are filled only as bytes arrive: the cap on one allocation is raised past it
    // for this run, and the peak below measures what was filled.
    const std::string saved = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (saved + ":max_allocation_size_mb=320").c_str(), 1);
#endif
    lvRun r = RunMeasured(dir, s);
#ifdef LV_HOSTILE_ASAN
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
#endif
    peers.clear();
    ExpectCleanEnd(r);
    EXPECT_EQ(Code(Get(r, "timeout")), "0");
    for (const lvPeerCase &c : cases) {
        SCOPED_TRACE(c.key);
        std::string code = Code(Get(r, c.key));
        EXPECT_FALSE(code.empty() || code.find_first_not_of("0123456789") != std::string::npos) << Get(r, c.key);
        if (!c.mayWork) {
            EXPECT_NE(code, "0") << "a hostile peer's transfer reported success: " << Get(r, c.key).substr(0, 200);
        }
        if (c.works) {
            EXPECT_EQ(Get(r, c.key), std::string("0 ") + c.works);
        }
        std::string ms = Get(r, std::string(c.key) + "@ms");
        EXPECT_LT(std::atol(ms.substr(ms.find(' ') + 1).c_str()), boundMs) << ms;
    }
    // The megabyte lines are refused, not kept, and what a lying length reserved was never
    // filled: the peak stays far below either.
    if (access(kTimeTool, X_OK) == 0) {
        EXPECT_LT(r.maxRssKb, 160 * 1024) << Tail(r.out);
    }
    std::printf("peers: %.1f s, peak %ld KB\n", r.seconds, r.maxRssKb);
}

// The applet of the flood: a server and a UDP object on 127.0.0.1 whose ports it prints,
// handlers that count clients and close those that go, and a wait for events that ends when
// a client sends "END" (no datagram is read: they wait in the runtime's bounded hold).
lvAppletScript FloodApplet()
{
    lvAppletScript s;
    s.Case("server", "createserver", {1, 0, Str("127.0.0.1")});
    s.Case("udp", "createudpobject", {2, 0, Str("127.0.0.1")});
    s.Case("tcpport", "getlocalport", {1, "#NETWORKSERVER"});
    s.Case("udpport", "getlocalport", {2, "#NETWORKUDP"});
    s.Line("loadk r1 0\nsetglobal r1 \"clients\"\nsetglobal r1 \"done\"");
    s.Line("getglobal r0 \"installeventhandler\"\nnewtable r1 0 3\nclosure r2 onclient\nsettable r1 \"onconnect\" r2\n"
           "closure r2 ongone\nsettable r1 \"ondisconnect\" r2\nclosure r2 ondata\nsettable r1 \"onreceivedata\" r2\n"
           "call r0 2 1");
    s.Line("floodwait:\ngetglobal r1 \"waitevent\"\ncall r1 1 1\ngetglobal r1 \"done\"\neq 1 r1 0\njmp floodwait");
    s.Line("getglobal r0 \"debugprint\"\nloadk r1 \"clients\"\ngetglobal r2 \"clients\"\ncall r0 3 1");
    s.Case("closeserver", "closeserver", {1});
    s.Case("closeudp", "closeudpobject", {2});
    s.Case("end", "wait", {0});
    s.Function(".function onclient\n.params 1\ngetglobal r1 \"clients\"\nadd r1 r1 1\nsetglobal r1 \"clients\"\n"
               "return r0 1\n.end\n"
               ".function ongone\n.params 1\ngettable r1 r0 \"id\"\ngetglobal r2 \"closeconnection\"\nmove r3 r1\n"
               "call r2 2 1\nreturn r0 1\n.end\n"
               ".function ondata\n.params 1\ngettable r1 r0 \"id\"\ngetglobal r2 \"receivedata\"\nmove r3 r1\n"
               "loadk r4 #RECEIVELINE\ncall r2 3 2\neq 0 r2 \"END\"\njmp notend\nloadk r3 1\nsetglobal r3 \"done\"\n"
               "notend:\nreturn r0 1\n.end");
    return s;
}

// The port the flood applet printed under key, read from its output as it runs (0: not
// within a minute).
int PrintedPort(const lvScratchDir &dir, const std::string &key)
{
    auto start = std::chrono::steady_clock::now();
    while (MillisecondsSince(start) < 60000) {
        std::vector<uint8_t> out = ReadBytes(dir.File("out.txt"));
        std::string text(out.begin(), out.end());
        size_t at = text.find("\n" + key + " 0 ");
        if (at == std::string::npos && text.rfind(key + " 0 ", 0) == 0) at = 0;
        else if (at != std::string::npos) at++;
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            return std::atoi(text.c_str() + at + key.size() + 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// Sends "END" on a connection of its own to the flood applet's server, and keeps the
// connection until the runtime closes it or the test ends.
void SendFloodEnd(int tcpPort)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = LoopbackAddress(tcpPort);
    if (connect(fd, (sockaddr *)&a, sizeof a) == 0 && WriteAll(fd, "END\n")) HoldPeer(fd);
    close(fd);
}

// Clients by the thousand (some held open, some reset, the others closed at once) and a burst
// of datagrams past what the runtime holds, at a server and a UDP object that CreateServer
// and CreateUDPObject made: the runtime serves every event, holds no more than its bounded
// hold, and ends by itself when told to.
TEST_F(HostileFiles, AFloodOfClientsAndDatagramsIsServedWithinBounds)
{
    lvScratchDir dir;
    lvAppletScript s = FloodApplet();
    // Without a flood: the peak it is measured against.
    lvRun quiet;
    pid_t end = StartPeer([&] {
        int port = PrintedPort(dir, "tcpport");
        if (port) SendFloodEnd(port);
    });
    quiet = RunMeasured(dir, s);
    EndPeer(end);
    ASSERT_TRUE(Exited0(quiet)) << Tail(quiet.out);
    unlink(dir.File("out.txt").c_str());  // the ports read are the next run's
    pid_t flood = StartPeer([&] {
        int clients = 0;
        int tcpPort = PrintedPort(dir, "tcpport"), udpPort = PrintedPort(dir, "udpport");
        if (!tcpPort || !udpPort) return;
        auto start = std::chrono::steady_clock::now();
        std::vector<int> held;
        // The runtime takes one client a pass: a connect past its backlog waits, and is let go.
        for (int batch = 0; batch < 20 && MillisecondsSince(start) < 4000; batch++) {
            std::vector<int> fds;
            for (int i = 0; i < 100; i++) fds.push_back(StartLoopbackConnect(tcpPort));
            for (size_t i = 0; i < fds.size(); i++) {
                pollfd p = {fds[i], POLLOUT, 0};
                bool connected = poll(&p, 1, 50) == 1 && !(p.revents & (POLLERR | POLLHUP));
                clients += connected;
                if (i % 10 == 0 && held.size() < 200) {
                    held.push_back(fds[i]);
                    continue;
                }
                if (i % 10 == 1) {
                    linger reset = {1, 0};
                    setsockopt(fds[i], SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                }
                close(fds[i]);
            }
        }
        SendUnpacedBurst(udpPort, 60000);
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = LoopbackAddress(udpPort);
        std::string large(60000, 'd');
        for (int i = 0; i < 300; i++) sendto(fd, large.data(), large.size(), 0, (sockaddr *)&to, sizeof to);
        close(fd);
        for (int h : held) close(h);
        std::string count = std::to_string(clients);
        WriteBytes(dir.File("clients.txt"), std::vector<uint8_t>(count.begin(), count.end()));
        SendFloodEnd(tcpPort);
    });
    lvRun r = RunMeasured(dir, s);
    EndPeer(flood);
    std::vector<uint8_t> counted = ReadBytes(dir.File("clients.txt"));
    int clients = std::atoi(std::string(counted.begin(), counted.end()).c_str());
    ExpectCleanEnd(r);
    for (const char *key : {"server", "udp", "closeserver", "closeudp", "end"}) EXPECT_EQ(Code(Get(r, key)), "0") << key;
    // The runtime takes one client a pass (some 80 a second here): the counts only show that
    // the flood reached it and was served.
    EXPECT_GT(clients, 10);
    EXPECT_GT(std::atoi(Get(r, "clients").c_str()), 10) << Tail(r.out);
    // The datagrams the runtime holds (32 MiB at most) and its records of them, and the
    // clients' records: within 96 MB of the quiet run's peak.
    EXPECT_LT(r.maxRssKb, quiet.maxRssKb + 96 * 1024) << "quiet " << quiet.maxRssKb << " KB, flooded " << r.maxRssKb << " KB";
    std::printf("flood: %d clients, %s served; %.1f s, peak %ld KB (quiet %ld KB)\n", clients, Get(r, "clients").c_str(),
                r.seconds, r.maxRssKb, quiet.maxRssKb);
}

// A runtime whose FTP upload a server stalls (it takes the data connection and reads no
// more), with the network time-out a minute away: a termination signal ends it within the
// stop budget, the blocked send seeing the stop as every wait does.
TEST_F(HostileFiles, ATerminationSignalEndsAStalledUpload)
{
    lvScratchDir dir;
    std::vector<uint8_t> big(48 << 20, 7);
    WriteBytes(dir.File("big.bin"), big);
    const std::string marker = dir.File("stalled");
    lvHostilePeer peer;
    peer.act = [marker](lvHostilePeer &p, int fd) {
        FtpSession(p, fd, {}, {{"stor", [marker](lvHostilePeer &p, int fd) {
                          WriteAll(fd, "150 Go\r\n");
                          int d = p.AcceptFrom(p.data);
                          if (d < 0) return;
                          ReadCount(d, 65536);  // the upload is under way
                          WriteBytes(marker, {1});
                          HoldPeer(d, false);
                          close(d);
                      }}});
    };
    peer.Start();
    lvAppletScript s;
    s.Case("timeout", "setnetworktimeout", {60000});
    s.Case("upload", "uploadfile",
           {Str("ftp://127.0.0.1:" + std::to_string(peer.control.port) + "/up.bin"), Fields({{"file", Str(dir.File("big.bin"))}})});
    s.Case("end", "wait", {0});
    ASSERT_TRUE(MakeApplet(dir, s));
    RuntimeRun run;
    ASSERT_TRUE(run.Spawn({std::string(LV_BIN_DIR) + "/lumivarra", dir.File("t.lva")}));
    auto waited = std::chrono::steady_clock::now();
    while (access(marker.c_str(), F_OK) != 0 && MillisecondsSince(waited) < 60000 && !run.WaitEnd(10)) {
    }
    ASSERT_EQ(access(marker.c_str(), F_OK), 0) << "the upload never began:\n" << run.text;
    auto start = std::chrono::steady_clock::now();
    kill(run.pid, SIGTERM);
    EXPECT_TRUE(run.WaitEnd(30000)) << run.text;
    EXPECT_LT(MillisecondsSince(start), kStopBudgetMs) << run.text;
    EXPECT_EQ(run.text.find("Sanitizer"), std::string::npos) << run.text;
    EXPECT_EQ(run.text.find("upload"), std::string::npos) << "the upload ended by itself:\n" << run.text;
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
            // No hang and no spin: the processor time within twice the valid run's and two
            // seconds (a busy machine stretches both alike), the wall time within half a
            // minute of it (a wait that never ends costs no processor time).
            EXPECT_LT(r.processorSeconds, 2 * baseline.processorSeconds + 2)
                << "valid " << baseline.processorSeconds << " s\n" << Tail(r.out);
            EXPECT_LT(r.seconds, baseline.seconds + 30) << Tail(r.out);
            EXPECT_LT(r.maxRssKb, baseline.maxRssKb + kBrokenRssSlackKb)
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
    EXPECT_TRUE(Exited0(r)) << "status " << r.status << Ended(r) << ":\n" << Tail(r.out);
    EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << Tail(r.out);
    for (const lvJsonCase &c : cases) {
        std::string code = Code(Get(r, c.key));
        EXPECT_FALSE(code.empty()) << c.key << " printed nothing";
        if (c.reads) {
            EXPECT_EQ(code, "0") << c.key;
        } else {
            EXPECT_NE(code, "0") << c.key << " read as a table";
        }
        ExpectStepBounded(r, c.key);
    }
}

}  // namespace

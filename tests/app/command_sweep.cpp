// command_sweep.cpp - the runtime with every library, calling every registered command with
// hostile arguments instead of running its applet's main chunk.
//
//   app_command_sweep STATE SLICE SLICES RESUME PROGRESS-FILE APPLET
//
// STATE is plain, layers, brush, double or options; the commands taken are those whose
// place in the registered lists modulo SLICES is SLICE. Calls are numbered in the order
// they are made; calls before RESUME are not made (the test starts a sweep again after the
// call that took the process down). Before each call its number and description go into
// PROGRESS-FILE (mapped, so they survive the process); after it a call slower than a second
// or growing the process by more than 512 MB prints a FINDING line. The last line of a
// complete sweep is "DONE calls N".
//
// Arguments: a command's arity and option-table keys come from its synopsis in the command
// reference where it has one; a command without one takes three arguments. Each argument
// position in turn gets each hostile value while the others hold 1 (an empty table where
// the synopsis has an option table); then no argument at all and one argument too many.
#include "app/builtin_libs.h"
#include "platform/lvplatform_startup.h"
#include "runtime/cmdlists.h"
#include "runtime/cmdsupport.h"
#include "runtime/objects.h"
#include "runtime/startup.h"
#include "tests/app/command_sweep_lists.h"
#include "vm/lvvm.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// ---- Arguments --------------------------------------------------------------------------

enum class Kind { Nil, Number, String, Table, Function, Options };

struct Value {
    Kind kind;
    double number;
    std::string text;
};

struct ArgClass {
    const char *name;  // what findings and the known list call it
    Value value;
};

const std::string &MegabyteString()
{
    static const std::string s(1 << 20, 'x');
    return s;
}

// The hostile values, by class name.
std::vector<ArgClass> HostileValues()
{
    const double inf = std::numeric_limits<double>::infinity();
    return {
        {"nil", {Kind::Nil, 0, ""}},
        {"-1", {Kind::Number, -1, ""}},
        {"0", {Kind::Number, 0, ""}},
        {"2^31", {Kind::Number, 2147483648.0, ""}},
        {"-2^31", {Kind::Number, -2147483648.0, ""}},
        {"2^53", {Kind::Number, 9007199254740992.0, ""}},
        {"1e308", {Kind::Number, 1e308, ""}},
        {"-1e308", {Kind::Number, -1e308, ""}},
        {"nan", {Kind::Number, std::nan(""), ""}},
        {"inf", {Kind::Number, inf, ""}},
        {"-inf", {Kind::Number, -inf, ""}},
        {"empty", {Kind::String, 0, ""}},
        {"1mb", {Kind::String, 0, MegabyteString()}},
        {"nul", {Kind::String, 0, std::string("a\0b", 3)}},
        {"table", {Kind::Table, 0, ""}},
        {"function", {Kind::Function, 0, ""}},
        {"noid", {Kind::Number, 31337, ""}},
    };
}

// A harmless script function for arguments that take callbacks.
int NothingCommand(lvState *) { return 0; }

struct Param {
    bool options = false;            // an option table ({key, ...})
    bool table = false;              // a table of values
    std::vector<std::string> keys;   // the option table's keys
};

struct Synopsis {
    std::vector<Param> params;
    bool known = false;
};

// Every "### Name" entry of the command reference, with its first synopsis.
std::map<std::string, Synopsis> ReadSynopses(const std::string &folder)
{
    std::map<std::string, Synopsis> out;
    DIR *dir = opendir(folder.c_str());
    if (!dir) return out;
    while (dirent *e = readdir(dir)) {
        std::string file = e->d_name;
        if (file.size() < 4 || file.compare(file.size() - 3, 3, ".md") != 0) continue;
        std::ifstream in(folder + "/" + file);
        std::string line, name;
        while (std::getline(in, line)) {
            if (line.rfind("### ", 0) == 0) {
                name = line.substr(4);
                continue;
            }
            if (name.empty() || line.rfind("`" + name + "(", 0) != 0) {
                if (!line.empty()) name.clear();
                continue;
            }
            Synopsis s;
            s.known = true;
            size_t i = name.size() + 2;
            int depth = 0;
            std::string current;
            auto finish = [&] {
                Param p;
                std::string t;
                for (char c : current)
                    if (c != '[' && c != ']' && c != ' ') t += c;
                if (t.empty()) return;
                size_t brace = t.find('{');
                if (brace != std::string::npos) {
                    p.options = true;
                    std::string inner = t.substr(brace + 1);
                    size_t start = 0;
                    while (start < inner.size()) {
                        size_t end = inner.find_first_of(",}", start);
                        if (end == std::string::npos) end = inner.size();
                        std::string key = inner.substr(start, end - start);
                        if (!key.empty() && key.find('.') == std::string::npos) p.keys.push_back(key);
                        start = end + 1;
                    }
                } else if (t == "options" || t == "table" || t.find("table") != std::string::npos) {
                    p.table = true;
                    p.options = t == "options";
                }
                if (t == "..." || t.find("...") != std::string::npos) {
                    // Any number: three of them.
                    s.params.push_back(p);
                    s.params.push_back(p);
                }
                s.params.push_back(p);
            };
            for (; i < line.size(); i++) {
                char c = line[i];
                if (c == '{') depth++;
                if (c == '}') depth--;
                if (depth == 0 && c == ')') break;
                if (depth == 0 && c == ',') {
                    finish();
                    current.clear();
                    continue;
                }
                current += c;
            }
            finish();
            out[name] = s;
            name.clear();
        }
    }
    closedir(dir);
    return out;
}

void Push(lvState *L, const Value &v, const Param *param)
{
    switch (v.kind) {
    case Kind::Nil: PushNil(L); break;
    case Kind::Number: PushNumber(L, v.number); break;
    case Kind::String: PushSizedString(L, v.text.data(), v.text.size()); break;
    case Kind::Table: PushNewTable(L); break;
    case Kind::Function: PushNativeClosure(L, NothingCommand, 0); break;
    case Kind::Options: break;
    }
}

// ---- Commands -------------------------------------------------------------------------

struct Command {
    std::string name;
    lvCommandFunction func;
};

std::vector<Command> RegisteredCommands()
{
    struct Collect {
        std::vector<Command> list;
        std::vector<lvCommandFunction> seen;
    } c;
    ForEachCommandList(
        [](const lvCommandEntry *table, const char *, void *context) {
            auto *c = (Collect *)context;
            for (const lvCommandEntry *e = table; e->name; e++) {
                if (!e->func) continue;
                // Another name of the same command is the same code.
                bool seen = false;
                for (lvCommandFunction f : c->seen) seen |= f == e->func;
                if (seen) continue;
                c->seen.push_back(e->func);
                c->list.push_back({e->name, e->func});
            }
        },
        &c);
    return c.list;
}

bool SameName(const char *a, const std::string &b) { return strcasecmp(a, b.c_str()) == 0; }

// ---- Progress -----------------------------------------------------------------------------

struct Progress {
    long long index;       // the call in progress, -1 between calls
    long long last;        // the last call begun
    char description[488];  // the last call begun
};

Progress *progress;
// The report goes through a copy of standard output made at the start: commands of the
// console library close and reopen the standard streams.
FILE *report = stdout;
const int kHungExit = 97;
std::atomic<long long> callStartMs{0};

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long CurrentRssMb()
{
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

// ---- The sweep ------------------------------------------------------------------------------

struct Sweep {
    std::string state;
    int slice = 0, slices = 1;
    long long resume = 0;
    std::string sourceDir;
    std::map<std::string, lvCommandFunction> byName;
    long long calls = 0, made = 0;
    std::vector<std::string> findings;
};

Sweep sweep;

// Calls func with the values as its arguments; the status (0 or the error code).
int CallWith(lvState *L, lvCommandFunction func, const std::vector<std::pair<const Value *, const Param *>> &args,
             const Param *optionParam = nullptr)
{
    SetStackTop(L, 0);
    PushNativeClosure(L, func, 0);
    for (auto &[v, p] : args) {
        if (v->kind == Kind::Options) {
            PushNewTable(L);
            continue;
        }
        Push(L, *v, p);
    }
    int status = ProtectedCall(L, (int)args.size(), 0, 0);
    SetStackTop(L, 0);
    return status;
}

// A fixture call by name with plain arguments (numbers and strings); its status.
struct Arg {
    bool isText;
    double number;
    std::string text;
    Arg(double n) : isText(false), number(n) {}
    Arg(int n) : isText(false), number(n) {}
    Arg(const char *t) : isText(true), number(0), text(t) {}
    Arg(const std::string &t) : isText(true), number(0), text(t) {}
};

int Run(lvState *L, const char *name, std::initializer_list<Arg> args)
{
    auto it = sweep.byName.find(name);
    if (it == sweep.byName.end()) return -100;
    SetStackTop(L, 0);
    PushNativeClosure(L, it->second, 0);
    for (const Arg &a : args) {
        if (a.isText) PushSizedString(L, a.text.data(), a.text.size());
        else PushNumber(L, a.number);
    }
    int status = ProtectedCall(L, (int)args.size(), 0, 0);
    SetStackTop(L, 0);
    return status;
}

double Constant(lvState *L, const char *name)
{
    size_t consumed = 0;
    const char *text = nullptr;
    double number = 0;
    std::string ref = std::string("#") + name;
    if (ParseScriptConstantRef(L, ref.c_str(), &consumed, &text, &number) != 0) return -1;
    return number;
}

bool Exists(lvState *L, const char *type)
{
    double n = Constant(L, type);
    return n >= 0 && FindAnyObject((int)n, {1, nullptr}) != nullptr;
}

// One valid object of each kind, numbered 1, made again when a call took it away; and
// the runtime in the state the sweep runs in.
void Restore(lvState *L)
{
    const std::string src = sweep.sourceDir;
    Run(L, "EndSelect", {});
    if (!Exists(L, "DISPLAY")) Run(L, "CreateDisplay", {1});
    Run(L, "OpenDisplay", {1});
    Run(L, "SelectDisplay", {1});
    if (!Exists(L, "BRUSH")) Run(L, "CreateBrush", {1, 32, 24, 0xFF8040});
    if (!Exists(L, "BGPIC")) Run(L, "CreateBGPic", {1, 64, 48, 0x204080});
    if (!Exists(L, "ANIM")) Run(L, "CreateAnim", {1, 1, 16, 24, 2, 2});
    if (!Exists(L, "SPRITE")) Run(L, "CreateSprite", {1, Constant(L, "BRUSH"), 1});
    if (!Exists(L, "TEXTOBJECT")) Run(L, "CreateTextObject", {1, "Sweep"});
    if (!Exists(L, "PALETTE")) Run(L, "CreatePalette", {1});
    if (!Exists(L, "CLIPREGION")) Run(L, "CreateClipRegion", {1, Constant(L, "BOX"), 2, 2, 20, 20});
    if (!Exists(L, "VECTORPATH")) Run(L, "StartPath", {1});
    if (!Exists(L, "MEMORY")) Run(L, "AllocMem", {1, 256});
    if (!Exists(L, "TIMER")) Run(L, "StartTimer", {1});
    if (!Exists(L, "FILE")) Run(L, "OpenFile", {1, "sweep.txt", Constant(L, "MODE_READWRITE")});
    if (!Exists(L, "DIRECTORY")) Run(L, "OpenDirectory", {1, "."});
    if (!Exists(L, "POINTER")) Run(L, "CreatePointer", {1, Constant(L, "BRUSH"), 1});
    if (!Exists(L, "MUSIC")) Run(L, "OpenMusic", {1, src + "/tests/fuzz/module_corpus/effects.mod"});
    if (!Exists(L, "SAMPLE")) Run(L, "LoadSample", {1, src + "/tests/media/media_applets/ramp480.wav"});
    if (!Exists(L, "VIDEO")) Run(L, "OpenVideo", {1, src + "/tests/fuzz/ffvideo_corpus/mjpeg_pcm.avi"});
    if (!Exists(L, "UDPOBJECT")) Run(L, "CreateUDPObject", {1, 0, "127.0.0.1"});
    if (!Exists(L, "SERVER")) Run(L, "CreateServer", {1, 0, "127.0.0.1"});
    if (!Exists(L, "FONT")) Run(L, "OpenFont", {1, "Sans", 12});
    if (sweep.state == "layers") Run(L, "EnableLayers", {});
    else Run(L, "DisableLayers", {});
    if (sweep.state == "double") Run(L, "BeginDoubleBuffer", {});
    if (sweep.state == "brush") Run(L, "SelectBrush", {1});
}

bool Skipped(const std::string &name)
{
    for (const SweepSkip &s : kSweepSkipped)
        if (SameName(s.command, name)) return true;
    return false;
}

bool KnownFailing(const std::string &name, const char *argClass)
{
    for (const SweepSkipCall &k : kSweepSkippedCalls)
        if (SameName(k.command, name) && std::strcmp(k.argClass, argClass) == 0) return true;
    for (const SweepKnown &k : kSweepStillFailing) {
        if (!k.command) break;
        if (!SameName(k.command, name)) continue;
        if (std::strcmp(k.state, "*") != 0 && sweep.state != k.state) continue;
        if (std::strcmp(k.argClass, "*") == 0 || std::strcmp(k.argClass, argClass) == 0) return true;
    }
    return false;
}

// One numbered call: made unless before the resume point or known to fail.
void Call(lvState *L, const Command &c, const char *argClass, const std::string &description,
          const std::vector<std::pair<const Value *, const Param *>> &args)
{
    long long index = sweep.calls++;
    if (index < sweep.resume || KnownFailing(c.name, argClass)) return;
    std::snprintf(progress->description, sizeof progress->description, "%s %s %s %s", sweep.state.c_str(),
                  c.name.c_str(), argClass, description.c_str());
    progress->last = index;
    __atomic_store_n(&progress->index, index, __ATOMIC_SEQ_CST);
    long rss0 = CurrentRssMb();
    long long t0 = NowMs();
    callStartMs.store(t0);
    int status = CallWith(L, c.func, args);
    if (getenv("LV_SWEEP_TRACE")) std::fprintf(report, "CALL %s -> %d\n", progress->description, status);
    long long took = NowMs() - t0;
    callStartMs.store(0);
    long rss1 = CurrentRssMb();
    __atomic_store_n(&progress->index, -1LL, __ATOMIC_SEQ_CST);
    sweep.made++;
    if (took > 1000)
        std::fprintf(report, "FINDING %s %s %s: took %lld ms (%s)\n", sweep.state.c_str(), c.name.c_str(), argClass, took,
                    description.c_str());
    if (rss1 - rss0 > 512)
        std::fprintf(report, "FINDING %s %s %s: grew by %ld MB (%s)\n", sweep.state.c_str(), c.name.c_str(), argClass,
                    rss1 - rss0, description.c_str());
    std::fflush(report);
}

void SweepCommand(lvState *L, const Command &c, const Synopsis &syn, const std::vector<ArgClass> &hostile)
{
    static const Value one = {Kind::Number, 1, ""};
    static const Value options = {Kind::Options, 0, ""};
    static const Value table = {Kind::Table, 0, ""};
    static const Param plain;
    size_t arity = syn.known ? syn.params.size() : 3;
    if (arity > 8) arity = 8;
    auto base = [&](size_t i) -> std::pair<const Value *, const Param *> {
        const Param *p = i < syn.params.size() ? &syn.params[i] : &plain;
        if (p->options) return {&options, p};
        if (p->table) return {&table, p};
        return {&one, p};
    };
    if (sweep.state == "options") {
        // Each option table of the synopsis with every key holding one hostile value.
        for (size_t pos = 0; pos < arity; pos++) {
            const Param *p = pos < syn.params.size() ? &syn.params[pos] : &plain;
            if (!p->options || p->keys.empty()) continue;
            for (const ArgClass &h : hostile) {
                Restore(L);
                long long index = sweep.calls++;
                std::string cls = std::string("{") + h.name + "}";
                if (index < sweep.resume || KnownFailing(c.name, cls.c_str())) continue;
                std::snprintf(progress->description, sizeof progress->description, "%s %s %s arg %zu", "options",
                              c.name.c_str(), cls.c_str(), pos + 1);
                progress->last = index;
    __atomic_store_n(&progress->index, index, __ATOMIC_SEQ_CST);
                SetStackTop(L, 0);
                PushNativeClosure(L, c.func, 0);
                for (size_t i = 0; i < arity; i++) {
                    if (i != pos) {
                        auto [v, bp] = base(i);
                        if (v->kind == Kind::Options) PushNewTable(L);
                        else Push(L, *v, bp);
                        continue;
                    }
                    PushNewTable(L);
                    for (const std::string &key : p->keys) {
                        PushString(L, key.c_str());
                        Push(L, h.value, p);
                        SetTableValueRaw(L, -3);
                    }
                }
                long rss0 = CurrentRssMb();
                long long t0 = NowMs();
                callStartMs.store(t0);
                ProtectedCall(L, (int)arity, 0, 0);
                long long took = NowMs() - t0;
                callStartMs.store(0);
                SetStackTop(L, 0);
                __atomic_store_n(&progress->index, -1LL, __ATOMIC_SEQ_CST);
                sweep.made++;
                if (took > 1000)
                    std::fprintf(report, "FINDING options %s %s: took %lld ms\n", c.name.c_str(), cls.c_str(), took);
                if (CurrentRssMb() - rss0 > 512)
                    std::fprintf(report, "FINDING options %s %s: grew by more than 512 MB\n", c.name.c_str(), cls.c_str());
                std::fflush(report);
            }
        }
        return;
    }
    Restore(L);
    Call(L, c, "none", "()", {});
    for (size_t pos = 0; pos < (arity ? arity : 1); pos++) {
        Restore(L);
        for (const ArgClass &h : hostile) {
            std::vector<std::pair<const Value *, const Param *>> args;
            for (size_t i = 0; i < (arity ? arity : 1); i++) args.push_back(i == pos ? std::make_pair(&h.value, &plain) : base(i));
            Call(L, c, h.name, "arg " + std::to_string(pos + 1), args);
        }
    }
    std::vector<std::pair<const Value *, const Param *>> args;
    for (size_t i = 0; i <= arity; i++) args.push_back(base(i));
    Restore(L);
    Call(L, c, "toomany", std::to_string(arity + 1) + " arguments", args);
}

int SweepBody(void *state)
{
    lvState *L = (lvState *)state;
    std::vector<Command> commands = RegisteredCommands();
    for (const Command &c : commands) sweep.byName[c.name] = c.func;
    // The fixtures call commands by the names the table spells; look them up blind to case.
    std::map<std::string, lvCommandFunction> folded;
    for (auto &[name, f] : sweep.byName) {
        std::string lower = name;
        for (char &ch : lower) ch = (char)std::tolower((unsigned char)ch);
        folded[lower] = f;
    }
    for (const char *name :
         {"EndSelect", "CreateDisplay", "OpenDisplay", "SelectDisplay", "CreateBrush", "CreateBGPic", "CreateAnim",
          "CreateSprite", "CreateTextObject", "CreatePalette", "CreateClipRegion", "StartPath", "AllocMem",
          "StartTimer", "OpenFile", "OpenDirectory", "CreatePointer", "OpenMusic", "LoadSample", "OpenVideo",
          "CreateUDPObject", "CreateServer", "OpenFont", "EnableLayers", "DisableLayers", "BeginDoubleBuffer",
          "SelectBrush"}) {
        std::string lower = name;
        for (char &ch : lower) ch = (char)std::tolower((unsigned char)ch);
        if (folded.count(lower)) sweep.byName[name] = folded[lower];
    }
    std::map<std::string, Synopsis> synopses = ReadSynopses(sweep.sourceDir + "/docs/commands");
    std::vector<ArgClass> hostile = HostileValues();
    int taken = 0;
    for (size_t i = 0; i < commands.size(); i++) {
        if ((int)(i % (size_t)sweep.slices) != sweep.slice) continue;
        const Command &c = commands[i];
        if (Skipped(c.name)) continue;
        taken++;
        auto it = synopses.find(c.name);
        SweepCommand(L, c, it == synopses.end() ? Synopsis{} : it->second, hostile);
    }
    std::fprintf(report, "DONE calls %lld made %lld commands %d of %zu\n", sweep.calls, sweep.made, taken, commands.size());
    std::fflush(report);
    return 0;
}

const lvStartupHooks *originalHooks;
lvStartupHooks sweepHooks;

int RunSweepInsteadOfApplet(int (*)(void *), void *state) { return originalHooks->RunMainLoop(SweepBody, state); }

// A call that does not return within five seconds ends the process, so that the test
// records it and starts again after it.
void Watchdog()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        long long start = callStartMs.load();
        if (start && NowMs() - start > 5000) {
            _exit(kHungExit);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s STATE SLICE SLICES RESUME PROGRESS-FILE APPLET\n", argv[0]);
        return 2;
    }
    sweep.state = argv[1];
    sweep.slice = std::atoi(argv[2]);
    sweep.slices = std::max(1, std::atoi(argv[3]));
    sweep.resume = std::atoll(argv[4]);
    sweep.sourceDir = LV_SOURCE_DIR;
    int fd = open(argv[5], O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ftruncate(fd, sizeof(Progress)) != 0) return 2;
    progress = (Progress *)mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (progress == MAP_FAILED) return 2;
    progress->index = -1;
    int reportFd = fcntl(1, F_DUPFD_CLOEXEC, 100);
    if (reportFd >= 0) report = fdopen(reportFd, "w");
    if (!report) report = stdout;
    progress->last = -1;
    std::thread(Watchdog).detach();
    InstallBuiltinLibraries();
    originalHooks = GetStartupHooks();
    sweepHooks = *originalHooks;
    sweepHooks.RunMainLoop = RunSweepInsteadOfApplet;
    originalHooks = new lvStartupHooks(*originalHooks);
    SetStartupHooks(&sweepHooks);
    char *runArgs[] = {argv[0], argv[6], nullptr};
    return PlatformMain(2, runArgs, RuntimeMain);
}

// command_sweep.cpp - the runtime with every library, calling every registered command with
// hostile arguments instead of running its applet's main chunk.
//
//   app_command_sweep STATE SLICE SLICES RESUME PROGRESS-FILE APPLET
//
// STATE names a line of the state table below (plain, layers, a brush selected, double
// buffering, option tables, and features met together: a scaled display, layers with a
// selection, a picture of another size, fake full screen, a palette picture, an anim
// frame, mask or alpha channel selected, a second display current, the adapter's double
// buffering, a picture shown through an effect; the pairs pass, whose calls are each
// followed by ordinary ones; and the in-use states, whose tables run script code inside
// the command, one with a selection taken in turn; and the numbers state, which checks each
// command's answer to numbers past its range by their kind, below); the commands taken are those whose
// place in the registered lists modulo SLICES is SLICE. Calls are numbered in the order
// they are made; calls before RESUME are not made (the test starts a sweep again after the
// call that took the process down). Before each call its number and description go into
// PROGRESS-FILE (mapped, so they survive the process); after it a call that worked the
// processors for more than kSweepWorkMs (a second, three in a checked build) beside the page
// faults it took (each at what a fresh page costs at that moment) or grew the
// process by more than 512 MB prints a FINDING line, and one that has not returned after
// kSweepHungSeconds ends the process. The
// last line of a complete sweep is "DONE calls N ...". LV_SWEEP_TRACE=1 prints every call
// with its status and times; LV_SWEEP_ONLY=NAME sweeps that command alone;
// LV_SWEEP_ALLVALUES=1 gives the states that take fewer hostile values all of them;
// LV_SWEEP_PAIRS=1 runs the pairs pass in any state, LV_SWEEP_SHIFT=N with the values it
// gives each argument moved on by N, LV_SWEEP_MORE=1 with more ordinary calls after each;
// LV_SWEEP_OPTIONS=1 sweeps the option tables, as the "options" state does, in any state;
// LV_SWEEP_LAYER=1 gives the states with layers a layer 1 (a brush shown), made afresh;
// LV_SWEEP_TURN=N moves what the in-use states choose in turn (the read that does the
// inner work, the selection) on by N, for looking into a finding with LV_SWEEP_ONLY.
//
// Arguments: a command's arity and option-table keys come from its synopsis in the command
// reference where it has one; a command without one takes three arguments. Each argument
// position in turn gets each hostile value while the others hold 1 (an empty table where
// the synopsis has a table); then no argument at all and one argument too many. In the
// "options" state each option table of a synopsis gets every key set to one hostile value.
// In the pairs states each argument position gets one hostile value, and the call is
// followed by a few ordinary calls (OrdinaryCallsAfter); a crash in them names the call.
#include "app/builtin_libs.h"
#include "platform/lvplatform_startup.h"
#include "runtime/cmdlists.h"
#include "runtime/cmdsupport.h"
#include "runtime/objects.h"
#include "runtime/startup.h"
#include "base/lverrors.h"
#include "tests/app/command_sweep_lists.h"
#include "tests/app/command_synopses.h"
#include "ui/display.h"
#include "images/lvbgpic.h"
#include "tools/lvasm/lvasm.h"
#include "vm/lvvm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <strings.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// ---- Arguments --------------------------------------------------------------------------

// InUse: a table whose metatable's functions work inside the command (the in-use states;
// the number says which work, an Inside).
// List: a table of two texts from index 0 (a requester's items).
enum class Kind { Nil, Number, String, Table, Function, InUse, List };

struct Value {
    Kind kind;
    double number;
    std::string text;
};

struct ArgClass {
    const char *name;  // what findings and the lists call it
    Value value;
};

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
        {"1mb", {Kind::String, 0, std::string(1 << 20, 'x')}},
        {"nul", {Kind::String, 0, std::string("a\0b", 3)}},
        {"table", {Kind::Table, 0, ""}},
        {"function", {Kind::Function, 0, ""}},
        {"noid", {Kind::Number, 31337, ""}},
    };
}

// An empty table whose metatable's functions do the in-use states' work (below).
void PushTableWithMetatable(lvState *L, int inside);

// A harmless script function for arguments that take callbacks.
int NothingCommand(lvState *) { return 0; }

void Push(lvState *L, const Value &v)
{
    switch (v.kind) {
    case Kind::Nil: PushNil(L); break;
    case Kind::Number: PushNumber(L, v.number); break;
    case Kind::String: PushSizedString(L, v.text.data(), v.text.size()); break;
    case Kind::Table:
        // Empty, or with the named field holding a function (a fixture's event table).
        PushNewTable(L);
        if (!v.text.empty()) {
            PushString(L, v.text.c_str());
            PushNativeClosure(L, NothingCommand, 0);
            SetTableValueRaw(L, -3);
        }
        break;
    case Kind::Function: PushNativeClosure(L, NothingCommand, 0); break;
    case Kind::InUse: PushTableWithMetatable(L, (int)v.number); break;
    case Kind::List:
        PushNewTable(L);
        for (int i = 0; i < 2; i++) {
            PushNumber(L, i);
            PushString(L, i ? "b" : "a");
            SetTableValueRaw(L, -3);
        }
        break;
    }
}

// One argument of a call: a value, or an option table whose keys all hold the value.
struct Slot {
    const Value *value;
    const std::vector<std::string> *keys;  // null: the value itself
};

void Push(lvState *L, const Slot &s)
{
    if (!s.keys) return Push(L, *s.value);
    PushNewTable(L);
    for (const std::string &key : *s.keys) {
        PushString(L, key.c_str());
        Push(L, *s.value);
        SetTableValueRaw(L, -3);
    }
}

// ---- Commands -------------------------------------------------------------------------

struct Command {
    std::string name;
    lvCommandFunction func;
};

// Every registered command by every name it has.
std::vector<Command> RegisteredNames()
{
    std::vector<Command> list;
    ForEachCommandList(
        [](const lvCommandEntry *table, const char *, void *context) {
            for (const lvCommandEntry *e = table; e->name; e++)
                if (e->func) ((std::vector<Command> *)context)->push_back({e->name, e->func});
        },
        &list);
    return list;
}

// Every registered command once: another name of the same code is the same command.
std::vector<Command> RegisteredCommands(const std::vector<Command> &names)
{
    std::vector<Command> list;
    std::vector<lvCommandFunction> seen;
    for (const Command &c : names) {
        if (std::find(seen.begin(), seen.end(), c.func) != seen.end()) continue;
        seen.push_back(c.func);
        list.push_back(c);
    }
    return list;
}

bool SameName(const char *a, const std::string &b) { return strcasecmp(a, b.c_str()) == 0; }

// Whether a list entry's classes ("nan inf 0@5", "*") take the call: a class with "@N"
// only at argument N.
bool ClassesMatch(const char *classes, const char *argClass, int position)
{
    std::istringstream words(classes);
    for (std::string w; words >> w;) {
        if (w == "*") return true;
        size_t at = w.find('@');
        if (w.substr(0, at) != argClass) continue;
        if (at == std::string::npos || std::atoi(w.c_str() + at + 1) == position) return true;
    }
    return false;
}

// ---- Progress -----------------------------------------------------------------------------

struct Progress {
    long long index;        // the call in progress, -1 between calls
    long long last;         // the last call begun
    char description[488];  // the last call begun
};

Progress *progress;
// The report goes through a copy of standard output made at the start, each line after a
// line end of its own: the console commands print there too, not always a whole line.
FILE *report = stdout;
const int kHungExit = 97;
std::atomic<long long> callStartMs{0};

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Processor time of the whole process: a call's work, also on the threads it hands work
// to, and not the time a loaded machine kept it waiting.
long long ProcessCpuMs()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Pages the process has faulted in (minor faults: fresh memory, or pages already in memory).
long long MinorFaults()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The processor time a fresh page costs the process now, in milliseconds: a peer measured
// beside a call that worked past the bound. A fresh page's first touch is a fault, which a
// virtual machine charges as processor time, and on cores shared with other work it costs
// some ten times what it costs on idle ones (45 microseconds against 2 to 5): a call that
// fills tens of megabytes of fresh memory honestly, as 31337 new anim frames of 16 x 24 do
// (14,000 faults), works 70 ms on an idle machine and over a second on a busy one. Pages
// touched one by one in a fresh mapping (small pages, as the heap's are), the dearer of two
// rounds.
double FreshPageCostMs()
{
    const size_t pages = 2048, page = 4096;
    double dearest = 0;
    for (int round = 0; round < 2; round++) {
        char *block = (char *)mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return 0;
        madvise(block, pages * page, MADV_NOHUGEPAGE);
        timespec t0, t1;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
        long long faults0 = MinorFaults();
        for (size_t i = 0; i < pages; i++) ((volatile char *)block)[i * page] = 1;
        long long faults = MinorFaults() - faults0;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
        munmap(block, pages * page);
        double ms = (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
        if (faults > 0) dearest = std::max(dearest, ms / (double)faults);
    }
    return dearest;
}

// The most the process has held at once: a call that raises it by 512 MB asked for that
// much, even if it gave it back before it returned.
long PeakRssMb()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// ---- The sweep ------------------------------------------------------------------------------

// How each state sets the runtime up. The states after the first five meet features with
// one another (scaling, layers, selections, a picture of another size, full screen); the
// argument checks they share with the first ones need not run again, so they take the
// hostile values that reach geometry and identifiers only.
struct SweepStateSetup {
    const char *name;
    bool layers = false, doubleBuffer = false;
    const char *select = nullptr;          // "brush", "bgpic", "anim" (frame 1), "mask", "alpha" (brush 1's)
    int scaleMode = 0, scaleWidth = 0, scaleHeight = 0;  // display 1's scale mode (0 none) and size
    int shownWidth = 0, shownHeight = 0;   // BGPic 2 of this size shown on display 1 (0: its own)
    bool fakeFullScreen = false;
    bool fewerValues = false;
    const char *paletteMode = nullptr;     // "remap" or "pen": display 1 shows a palette BGPic 2
    bool secondCurrent = false;            // display 2 current while display 1 keeps its state
    bool afterTransition = false;          // display 1 came to BGPic 2 through a transition effect
    bool hardwareDouble = false;           // double buffering kept by the display adapter
    bool asyncDraw = false;                // a brush effect under way, a frame further each call
    bool pairs = false;                    // one hostile value an argument, each call followed by ordinary ones
    bool inUse = false;                    // table arguments whose metatables free objects, raise or collect
    bool selectInTurn = false;             // each command another selection, its clip region in force
    bool numbers = false;                  // each numeric parameter with the numbers past its range, by its kind
};

const SweepStateSetup kStateSetups[] = {
    {.name = "plain"},
    {.name = "layers", .layers = true},
    {.name = "brush", .select = "brush"},
    {.name = "double", .doubleBuffer = true},
    {.name = "options"},
    {.name = "autoscale", .scaleMode = 1, .scaleWidth = 480, .scaleHeight = 360, .fewerValues = true},
    {.name = "layerscale", .layers = true, .scaleMode = 2, .scaleWidth = 800, .scaleHeight = 600, .fewerValues = true},
    {.name = "layersbgpic", .layers = true, .select = "bgpic", .fewerValues = true},
    {.name = "layersbrush", .layers = true, .select = "brush", .fewerValues = true},
    {.name = "bigbgpic", .layers = true, .shownWidth = 800, .shownHeight = 600, .fewerValues = true},
    {.name = "smallbgpic", .layers = true, .scaleMode = 1, .scaleWidth = 640, .scaleHeight = 480, .shownWidth = 200,
     .shownHeight = 150, .fewerValues = true},
    {.name = "fakefull", .fakeFullScreen = true, .fewerValues = true},
    {.name = "paletteremap", .fewerValues = true, .paletteMode = "remap"},
    {.name = "palettepen", .layers = true, .fewerValues = true, .paletteMode = "pen"},
    {.name = "anim", .select = "anim", .fewerValues = true},
    {.name = "layersanim", .layers = true, .select = "anim", .fewerValues = true},
    {.name = "mask", .select = "mask", .fewerValues = true},
    {.name = "layersmask", .layers = true, .select = "mask", .fewerValues = true},
    {.name = "alpha", .select = "alpha", .fewerValues = true},
    {.name = "layersalpha", .layers = true, .select = "alpha", .fewerValues = true},
    {.name = "second", .layers = true, .fewerValues = true, .secondCurrent = true},
    {.name = "transition", .layers = true, .fewerValues = true, .afterTransition = true},
    {.name = "hwdouble", .doubleBuffer = true, .fewerValues = true, .hardwareDouble = true},
    {.name = "asyncfx", .layers = true, .fewerValues = true, .asyncDraw = true},
    {.name = "pairs", .layers = true, .pairs = true},
    {.name = "pairsplain", .pairs = true},
    {.name = "inuse", .layers = true, .inUse = true},
    {.name = "inuseplain", .inUse = true},
    {.name = "inuseselect", .layers = true, .inUse = true, .selectInTurn = true},
    {.name = "numbers", .numbers = true},
};

// The selections the in-use selection state takes in turn, one for each command: a
// command that draws through one holds it, and what it holds (the brush, the anim frame,
// the BGPic, the layer, the clip region in force) is what the inner code ends and frees.
const char *const kSelectionsInTurn[] = {"brush", "mask", "alpha", "anim", "bgpic", "bgpicnormal", "layer"};

struct Sweep {
    const SweepStateSetup *setup = nullptr;
    std::string state;
    int slice = 0, slices = 1;
    long long resume = 0;
    std::string sourceDir;
    std::map<std::string, lvCommandFunction> byName;  // lower-case names
    long long calls = 0, made = 0;
    size_t pairsShift = 0;  // LV_SWEEP_SHIFT: the pairs pass's values moved on by this many
    bool trace = false;
    size_t turn = 0;  // the commands taken so far: what the in-use states choose in turn goes by it
};

Sweep sweep;

// A fixture call's argument; an option table when it has fields.
struct Arg {
    Value value;
    std::vector<std::pair<std::string, Value>> fields;
    Arg(double n) : value{Kind::Number, n, ""} {}
    Arg(int n) : value{Kind::Number, (double)n, ""} {}
    Arg(const char *t) : value{Kind::String, 0, t} {}
    Arg(const std::string &t) : value{Kind::String, 0, t} {}
    Arg(Kind k, const char *field = "") : value{k, 0, field} {}
    Arg(std::initializer_list<std::pair<std::string, Arg>> options) : value{Kind::Table, 0, ""}
    {
        for (const auto &o : options) fields.push_back({o.first, o.second.value});
    }
};

void Push(lvState *L, const Arg &a)
{
    if (a.fields.empty()) return Push(L, a.value);
    PushNewTable(L);
    for (const auto &f : a.fields) {
        PushString(L, f.first.c_str());
        Push(L, f.second);
        SetTableValueRaw(L, -3);
    }
}

// A command by name (case ignored) with the arguments; its status, -100 when not there.
int Run(lvState *L, const char *name, std::initializer_list<Arg> args)
{
    std::string lower = name;
    for (char &ch : lower) ch = (char)std::tolower((unsigned char)ch);
    auto it = sweep.byName.find(lower);
    if (it == sweep.byName.end()) return -100;
    SetStackTop(L, 0);
    PushNativeClosure(L, it->second, 0);
    for (const Arg &a : args) Push(L, a);
    int status = ProtectedCall(L, (int)args.size(), 0, 0);
    if (sweep.trace && status) std::fprintf(report, "\nRUN %s -> %d\n", name, status);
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

// Icon 1 of one image, brush 1 (its entries are a list of tables from index 0).
void MakeIcon(lvState *L)
{
    auto it = sweep.byName.find("createicon");
    if (it == sweep.byName.end()) return;
    SetStackTop(L, 0);
    PushNativeClosure(L, it->second, 0);
    PushNumber(L, 1);
    PushNewTable(L);
    PushNumber(L, 0);
    PushNewTable(L);
    PushString(L, "image");
    PushNumber(L, 1);
    SetTableValueRaw(L, -3);
    SetTableValueRaw(L, -3);
    int status = ProtectedCall(L, 2, 0, 0);
    if (sweep.trace && status) std::fprintf(report, "\nRUN CreateIcon -> %d\n", status);
    SetStackTop(L, 0);
}

// Menu 1: a strip of one title with one item ({{"Sweep", {{"Item", id = "item"}}}}, each
// list from index 0).
void MakeMenu(lvState *L)
{
    auto it = sweep.byName.find("createmenu");
    if (it == sweep.byName.end()) return;
    auto pushText = [L](double key, const char *text) {
        PushNumber(L, key);
        PushString(L, text);
        SetTableValueRaw(L, -3);
    };
    SetStackTop(L, 0);
    PushNativeClosure(L, it->second, 0);
    PushNumber(L, 1);
    PushNewTable(L);  // the strip
    PushNumber(L, 0);
    PushNewTable(L);  // its title
    pushText(0, "Sweep");
    PushNumber(L, 1);
    PushNewTable(L);  // the items
    PushNumber(L, 0);
    PushNewTable(L);  // the item
    pushText(0, "Item");
    PushString(L, "id");
    PushString(L, "item");
    SetTableValueRaw(L, -3);
    SetTableValueRaw(L, -3);
    SetTableValueRaw(L, -3);
    SetTableValueRaw(L, -3);
    int status = ProtectedCall(L, 2, 0, 0);
    if (sweep.trace && status) std::fprintf(report, "\nRUN CreateMenu -> %d\n", status);
    SetStackTop(L, 0);
}

// The objects the sweep keeps, by the plural name their type was registered with. Pictures
// are made afresh before each command: the calls before it may have scaled them up.
struct Fixture {
    const char *type;
    void (*make)(lvState *L);
    bool fresh = false;
    bool inUseOnly = false;  // kept in the in-use states alone (what their inner code frees)
};

bool Kept(const Fixture &f) { return !f.inUseOnly || sweep.setup->inUse; }

const Fixture kFixtures[] = {
    {"Displays", [](lvState *L) { Run(L, "CreateDisplay", {1}); }},
    {"Brushes", [](lvState *L) { Run(L, "CreateBrush", {1, 32, 24, 0xFF8040}); }, true},
    {"BGPics", [](lvState *L) { Run(L, "CreateBGPic", {1, 64, 48, 0x204080}); }, true},
    {"Anims", [](lvState *L) { Run(L, "CreateAnim", {1, 1, 16, 24, 2, 2}); }, true},
    {"Sprites (total)", [](lvState *L) { Run(L, "CreateSprite", {1, Constant(L, "BRUSH"), 1}); }, true},
    {"Text objects", [](lvState *L) { Run(L, "CreateTextObject", {1, "Sweep"}); }, true},
    {"Palettes", [](lvState *L) { Run(L, "CreatePalette", {1}); }},
    {"Clip regions", [](lvState *L) { Run(L, "CreateClipRegion", {1, Constant(L, "BOX"), 2, 2, 20, 20}); }, true},
    {"Vector paths", [](lvState *L) { Run(L, "StartPath", {1}); }},
    {"Memory block", [](lvState *L) { Run(L, "AllocMem", {1, 256}); }},
    {"Timers", [](lvState *L) { Run(L, "StartTimer", {1}); }},
    {"Files", [](lvState *L) { Run(L, "OpenFile", {1, "sweep.txt", Constant(L, "MODE_READWRITE")}); }},
    {"Directories", [](lvState *L) { Run(L, "OpenDirectory", {1, "."}); }},
    {"Pointer images", [](lvState *L) { Run(L, "CreatePointer", {1, Constant(L, "BRUSH"), 1}); }, true},
    {"Musics", [](lvState *L) { Run(L, "OpenMusic", {1, sweep.sourceDir + "/tests/media/media_applets/ramp480.wav"}); }},
    {"Samples",
     [](lvState *L) { Run(L, "LoadSample", {1, sweep.sourceDir + "/tests/media/media_applets/ramp480.wav"}); }},
    {"Videos",
     [](lvState *L) { Run(L, "OpenVideo", {1, sweep.sourceDir + "/tests/fuzz/ffvideo_corpus/mjpeg_pcm.avi"}); }},
    {"UDP Objects", [](lvState *L) { Run(L, "CreateUDPObject", {1, 0, "127.0.0.1"}); }},
    {"Servers", [](lvState *L) { Run(L, "CreateServer", {1, 0, "127.0.0.1"}); }},
    {"Fonts", [](lvState *L) { Run(L, "OpenFont", {1, "DejaVu Sans", 12}); }},
    {"Move lists", [](lvState *L) { Run(L, "AddMove", {1, Constant(L, "BRUSH"), 1, 0, 0}); }},
    {"Intervals", [](lvState *L) { Run(L, "SetInterval", {1, Kind::Function, 100000}); }},
    {"Timeouts", [](lvState *L) { Run(L, "SetTimeout", {1, Kind::Function, 100000}); }},
    // Kinds a command holds while script code in its tables runs: the in-use states keep
    // them (the hostile values of the other states reach their commands without them).
    {"Icons", MakeIcon, false, true},
    {"Menus", MakeMenu, false, true},
    {"Anim streams", [](lvState *L) { Run(L, "BeginAnimStream", {1, "sweep.gif", 16, 24}); }, false, true},
    {"Music streams",
     [](lvState *L) { Run(L, "BeginMusicStream", {1, "sweep.wav", 8000, Constant(L, "MONO8")}); }, false, true},
};

// Whether the type's list holds an object numbered 1 (its objects' own type numbers need
// not be the one the list was registered under).
bool Exists(const char *pluralName)
{
    for (lvObjectType *t = FirstObjectType(); t; t = t->next) {
        if (std::strcmp(t->pluralName, pluralName) != 0 || !t->listHead) continue;
        for (lvObjectHeader *h = *t->listHead; h; h = h->next)
            if (ObjectIdMatches(h, {1, nullptr})) return true;
    }
    return false;
}

// Display 1 as the state wants it (null: there is none).
lvDisplay *DisplayOne()
{
    lvDisplay *d = nullptr;
    return FindDisplayById({1, nullptr}, &d) == 0 ? d : nullptr;
}

// Whether an object has this handle (a draw that ended is freed, and its handle with it).
bool HandleExists(void *handle)
{
    for (lvObjectType *t = FirstObjectType(); t; t = t->next)
        if (t->listHead)
            for (lvObjectHeader *h = *t->listHead; h; h = h->next)
                if (ObjectIdMatches(h, {0, handle})) return true;
    return false;
}

// The async state's brush effect: a frame further, or a new one when the last ended or a
// call took it away. Its brush is made afresh before every command, under the draw.
void AdvanceAsyncDraw(lvState *L)
{
    static void *draw = nullptr;
    if (draw && !HandleExists(draw)) draw = nullptr;
    SetStackTop(L, 0);
    if (draw) {
        PushNativeClosure(L, sweep.byName["asyncdrawframe"], 0);
        PushPointer(L, draw);
        int status = ProtectedCall(L, 1, 1, 0);
        if (status || ValueToNumber(L, -1) == 1) draw = nullptr;
    } else {
        PushNativeClosure(L, sweep.byName["displaybrushfx"], 0);
        PushNumber(L, 1);
        PushNumber(L, 20);
        PushNumber(L, 20);
        Push(L, Arg{{"type", Constant(L, "CROSSFADE")}, {"speed", 1}, {"async", 1}});
        int status = ProtectedCall(L, 4, 1, 0);
        draw = status == 0 && GetValueType(L, -1) != LV_TNIL ? GetUserDataPointer(L, -1) : nullptr;
        if (sweep.trace && !draw) std::fprintf(report, "\nNO ASYNC DRAW %d\n", status);
    }
    SetStackTop(L, 0);
}

// One valid object of each kind, numbered 1, made again when a call took it away (a
// picture always); and the runtime in the state the sweep runs in, display 1 put back in
// its mode, scale and picture when a call changed them.
void RestoreState(lvState *L);
// (A traced sweep names the restores that took long, and the objects made in them.)
void Restore(lvState *L)
{
    long long t0 = NowMs();
    RestoreState(L);
    if (sweep.trace && NowMs() - t0 > 10) std::fprintf(report, "\nRESTORE %lld ms\n", NowMs() - t0);
}
void RestoreState(lvState *L)
{
    const SweepStateSetup &st = *sweep.setup;
    Run(L, "EndSelect", {});
    for (const Fixture &f : kFixtures)
        if (Kept(f) && (f.fresh || !Exists(f.type))) {
            long long t0 = sweep.trace ? NowMs() : 0;
            f.make(L);
            if (sweep.trace && !Exists(f.type)) std::fprintf(report, "\nNOT MADE %s\n", f.type);
            if (sweep.trace && NowMs() - t0 > 2) std::fprintf(report, "\nRESTORED %s, %lld ms\n", f.type, NowMs() - t0);
        }
    if (st.fakeFullScreen) {
        lvDisplay *d = DisplayOne();
        if (d && d->state != DISPSTATE_CLOSED && !d->fakeFullScreen) Run(L, "CloseDisplay", {1});
        Run(L, "OpenDisplay", {1, {{"mode", "fakefullscreen"}}});
        if (sweep.trace && (!(d = DisplayOne()) || !d->fakeFullScreen)) std::fprintf(report, "\nNOT FAKE FULL SCREEN\n");
    } else {
        Run(L, "OpenDisplay", {1});
    }
    Run(L, "SelectDisplay", {1});
    if (lvDisplay *d = DisplayOne(); d && d->state == DISPSTATE_MINIMIZED) Run(L, "ShowDisplay", {});
    if (st.scaleMode) {
        lvDisplay *d = DisplayOne();
        bool scaled = d && d->autoscale == (st.scaleMode == 1) && d->layerScale == (st.scaleMode == 2) &&
                      d->scaleWidth == st.scaleWidth && d->scaleHeight == st.scaleHeight;
        if (!scaled)
            Run(L, "SetDisplayAttributes",
                {{{"scalemode", st.scaleMode}, {"scalewidth", st.scaleWidth}, {"scaleheight", st.scaleHeight}}});
        // The picture's size sets the scale: a call that left it a pixel wide, or showed
        // the sweep's small BGPic, would make every later call scale by tens or hundreds.
        auto unscaledSize = [] {
            lvDisplay *shown = DisplayOne();
            return shown && shown->bgpic && shown->bgpic->scaledWidth == 640 && shown->bgpic->scaledHeight == 480;
        };
        if (!st.shownWidth && !unscaledSize()) {
            Run(L, "ChangeDisplaySize", {640, 480});
            if (!unscaledSize()) {
                Run(L, "CreateBGPic", {3, 640, 480, 0x102030});
                Run(L, "DisplayBGPic", {3});
            }
        }
    }
    Run(L, "MakeButton", {1, Constant(L, "SIMPLEBUTTON"), 0, 0, 10, 10, Arg(Kind::Table, "onmouseup")});
    // The start-up fill style (outlines one pixel wide): a call that set another would
    // decide for the commands after it which way shapes are drawn.
    Run(L, "SetFillStyle", {Constant(L, "FILLNONE")});
    if (st.layers) Run(L, "EnableLayers", {});
    else Run(L, "DisableLayers", {});
    if (st.shownWidth) {
        // A picture of its own size, numbered 2 so that the calls (which name 1) leave it.
        lvBGPic *b = nullptr;
        if (FindBGPicById({2, nullptr}, &b, 0) != 0 || b->scaledWidth != st.shownWidth)
            Run(L, "CreateBGPic", {2, st.shownWidth, st.shownHeight, 0x408020});
        lvDisplay *d = DisplayOne();
        if (!d || !d->bgpic || !ObjectIdMatches(&d->bgpic->header, {2, nullptr})) Run(L, "DisplayBGPic", {2});
    }
    if (st.layers && (getenv("LV_SWEEP_LAYER") || st.selectInTurn)) {
        // One layer, made afresh as the pictures are: a brush shown at 10, 10.
        lvDisplay *d = DisplayOne();
        if (d && d->bgpic && d->select.layersOn) {
            Run(L, "FreeLayers", {0});
            Run(L, "DisplayBrush", {1, 10, 10});
        }
    }
    if (st.paletteMode) {
        // A palette picture numbered 2, as above; the pen settings as a calls may have left them.
        lvBGPic *b = nullptr;
        if (FindBGPicById({2, nullptr}, &b, 0) != 0 || !b->palette || b->scaledWidth != 640)
            Run(L, "CreateBGPic", {2, 640, 480, 0, {{"palette", Constant(L, "PALETTE_DEFAULT")}, {"fillpen", 3}}});
        lvDisplay *d = DisplayOne();
        if (!d || !d->bgpic || !ObjectIdMatches(&d->bgpic->header, {2, nullptr})) Run(L, "DisplayBGPic", {2});
        bool pen = std::strcmp(st.paletteMode, "pen") == 0;
        Run(L, "SetPaletteMode", {Constant(L, pen ? "PALETTEMODE_PEN" : "PALETTEMODE_REMAP")});
        Run(L, "SetDrawPen", {2});
    }
    if (st.afterTransition) {
        // Shown through an effect once; again only when a call put another picture up.
        lvDisplay *d = DisplayOne();
        if (!d || !d->bgpic || !ObjectIdMatches(&d->bgpic->header, {2, nullptr})) {
            lvBGPic *b = nullptr;
            if (FindBGPicById({2, nullptr}, &b, 0) != 0 || b->scaledWidth != 640)
                Run(L, "CreateBGPic", {2, 640, 480, 0x806040});
            Run(L, "DisplayTransitionFX", {2, {{"type", Constant(L, "CROSSFADE")}, {"speed", Constant(L, "FASTSPEED")}}});
        }
    }
    if (st.asyncDraw) AdvanceAsyncDraw(L);
    if (st.doubleBuffer) {
        if (st.hardwareDouble) Run(L, "BeginDoubleBuffer", {1});
        else Run(L, "BeginDoubleBuffer", {});
    }
    if (st.secondCurrent) {
        // Display 1 keeps its layers and picture; display 2 is where drawing goes.
        lvDisplay *two = nullptr;
        if (FindDisplayById({2, nullptr}, &two) != 0) Run(L, "CreateDisplay", {2, {{"width", 320}, {"height", 240}}});
        Run(L, "OpenDisplay", {2});
        Run(L, "SelectDisplay", {2});
    }
    const char *select = st.selectInTurn ? kSelectionsInTurn[sweep.turn % std::size(kSelectionsInTurn)] : st.select;
    if (select) {
        std::string what = select;
        if (what == "brush") Run(L, "SelectBrush", {1});
        if (what == "bgpic") Run(L, "SelectBGPic", {1});
        if (what == "bgpicnormal") Run(L, "SelectBGPic", {1, Constant(L, "SELMODE_NORMAL")});
        if (what == "anim") Run(L, "SelectAnim", {1, 1});
        if (what == "mask") Run(L, "SelectMask", {1});
        if (what == "alpha") Run(L, "SelectAlphaChannel", {1});
        if (what == "layer") Run(L, "SelectLayer", {1});
        // The selection's own clip region: a drawing command reads it through the output.
        if (st.selectInTurn) Run(L, "SetClipRegion", {1});
    }
    // Display 1 as the calls find it, each time it is other than before.
    if (lvDisplay *d = sweep.trace ? DisplayOne() : nullptr) {
        static std::string last;
        char line[256];
        std::snprintf(line, sizeof line,
                      "DISPLAY %dx%d state %d scale %d/%d %dx%d picture %dx%d%s fake full screen %d layers %d adapter "
                      "double buffer %d",
                      d->width, d->height, d->state, d->autoscale, d->layerScale, d->scaleWidth, d->scaleHeight,
                      d->bgpic ? d->bgpic->scaledWidth : 0, d->bgpic ? d->bgpic->scaledHeight : 0,
                      d->bgpic && d->bgpic->palette ? " (pens)" : "", d->fakeFullScreen, d->select.layersOn,
                      d->adapterDoubleBuffer);
        if (last != line) std::fprintf(report, "\n%s\n", line);
        last = line;
    }
}

bool Skipped(const std::string &name)
{
    for (const SweepSkip &s : kSweepSkipped)
        if (SameName(s.command, name)) return true;
    return false;
}

// The requesters: the numbers state answers their dialogs from a file (every one a cancel).
bool OpensDialog(const std::string &name)
{
    for (const SweepSkip &s : kSweepSkipped)
        if (SameName(s.command, name)) return std::strcmp(s.why, "opens a dialog") == 0;
    return false;
}

bool Listed(const std::string &name, const char *argClass, int position)
{
    for (const SweepSkipCall &k : kSweepSkippedCalls)
        if (SameName(k.command, name) && ClassesMatch(k.argClasses, argClass, position)) return true;
    return false;
}

// One numbered call (position 0: no hostile argument): made unless before the resume
// point or listed, timed and measured.
void Call(lvState *L, const Command &c, const char *argClass, int position, const std::vector<Slot> &args,
          const char *described = nullptr)
{
    long long index = sweep.calls++;
    if (index < sweep.resume || Listed(c.name, argClass, position)) return;
    std::string where = position ? "arg " + std::to_string(position) : std::to_string(args.size()) + " arguments";
    std::snprintf(progress->description, sizeof progress->description, "%s %s %s %s", sweep.state.c_str(),
                  c.name.c_str(), described ? described : argClass, where.c_str());
    progress->last = index;
    __atomic_store_n(&progress->index, index, __ATOMIC_SEQ_CST);
    long peak0 = PeakRssMb();
    long long faults0 = MinorFaults();
    long long t0 = NowMs(), cpu0 = ProcessCpuMs();
    callStartMs.store(t0);
    SetStackTop(L, 0);
    PushNativeClosure(L, c.func, 0);
    for (const Slot &s : args) Push(L, s);
    int status = ProtectedCall(L, (int)args.size(), 0, 0);
    SetStackTop(L, 0);
    long long took = NowMs() - t0, worked = ProcessCpuMs() - cpu0;
    long long faults = MinorFaults() - faults0;
    callStartMs.store(0);
    long grown = PeakRssMb() - peak0;
    __atomic_store_n(&progress->index, -1LL, __ATOMIC_SEQ_CST);
    sweep.made++;
    // The bound holds the work beside the faults, each at what a fresh page costs now: a
    // call that ran away works seconds whatever the machine does, and one that filled
    // memory honestly is not made a finding by the cores it shares. (A traced sweep prices
    // the faults of every call that worked a tenth of the bound.)
    double perFault = worked > kSweepWorkMs || (sweep.trace && worked * 10 > kSweepWorkMs) ? FreshPageCostMs() : 0;
    long long beside = worked - (long long)(faults * perFault);
    if (sweep.trace)
        std::fprintf(report, "\nCALL %s -> %d, %lld ms, %lld ms of work, %lld page faults%s\n", progress->description,
                     status, took, worked, faults,
                     perFault > 0 ? (", " + std::to_string(beside) + " ms beside them at " +
                                     std::to_string((int)(perFault * 1000 + 0.5)) + " us each")
                                        .c_str()
                                  : "");
    if (worked > kSweepWorkMs && beside > kSweepWorkMs)
        std::fprintf(report, "\nFINDING %s: worked %lld ms, %lld beside its %lld page faults at %.1f us each\n",
                     progress->description, worked, beside, faults, perFault * 1000);
    if (grown > 512) std::fprintf(report, "\nFINDING %s: grew by %ld MB\n", progress->description, grown);
    std::fflush(report);
}

// What a script does next, after a call: it draws, moves a layer, shows a sprite, clears,
// loads a brush again and ends its selection. A hostile call that left a record half
// changed (a list, a selection, a display's picture) is found by these, not by itself. A
// crash in them names the call before: the progress file keeps its description.
void OrdinaryCallsAfter(lvState *L)
{
    const std::string brush = sweep.sourceDir + "/tests/ui/icons_fixtures/green16.png";
    std::string description = progress->description;
    auto step = [&](const char *name, std::initializer_list<Arg> args) {
        std::snprintf(progress->description, sizeof progress->description, "%s, then %s", description.c_str(), name);
        __atomic_store_n(&progress->index, progress->last, __ATOMIC_SEQ_CST);
        callStartMs.store(NowMs());
        int status = Run(L, name, args);
        if (sweep.trace) std::fprintf(report, "\nTHEN %s -> %d\n", name, status);
    };
    step("Box", {10, 10, 40, 30, 0xFF0000});
    if (getenv("LV_SWEEP_MORE")) {
        step("TextOut", {5, 5, "Sweep"});
        step("DisplayAnimFrame", {1, 80, 20, 1});
        step("DisplayTextObject", {1, 90, 60});
        step("PlaySample", {1});
        step("Flip", {0});
        step("SelectBrush", {1});
        step("Circle", {4, 4, 6, 0x00FF00});
        step("EndSelect", {});
        step("FreeLayers", {0});
    }
    step("DisplayBrush", {1, 60, 40});
    step("MoveLayer", {1, 20, 24});
    step("DisplaySprite", {1, 30, 30});
    step("Cls", {});
    step("FreeBrush", {1});
    step("LoadBrush", {1, brush});
    step("EndSelect", {});
    callStartMs.store(0);
    __atomic_store_n(&progress->index, -1LL, __ATOMIC_SEQ_CST);
    std::snprintf(progress->description, sizeof progress->description, "%s", description.c_str());
}

// The pairs pass: each argument position takes one hostile value (another for each
// position and command, so that the pass meets them all across the commands), and every
// call is followed by the ordinary ones.
void SweepCommandInPairs(lvState *L, const Command &c, size_t order, const lvSynopsis &syn,
                         const std::vector<ArgClass> &hostile)
{
    static const Value one = {Kind::Number, 1, ""};
    static const Value table = {Kind::Table, 0, ""};
    static const lvSynopsisParam plain;
    size_t arity = std::max<size_t>(std::min<size_t>(syn.known ? syn.params.size() : 3, 8), 1);
    auto param = [&](size_t i) -> const lvSynopsisParam & { return i < syn.params.size() ? syn.params[i] : plain; };
    auto base = [&](size_t i) { return Slot{param(i).table ? &table : &one, nullptr}; };
    long long before = sweep.made;
    Restore(L);
    Call(L, c, "none", 0, {});
    if (sweep.made > before) OrdinaryCallsAfter(L);
    for (size_t pos = 0; pos < arity; pos++) {
        const ArgClass &h = hostile[(order * 5 + pos + sweep.pairsShift) % hostile.size()];
        std::vector<Slot> args;
        for (size_t i = 0; i < arity; i++) args.push_back(i == pos ? Slot{&h.value, nullptr} : base(i));
        before = sweep.made;
        Restore(L);
        Call(L, c, h.name, (int)pos + 1, args);
        if (sweep.made > before) OrdinaryCallsAfter(L);
    }
}

void SweepCommand(lvState *L, const Command &c, const lvSynopsis &syn, const std::vector<ArgClass> &hostile)
{
    static const Value one = {Kind::Number, 1, ""};
    static const Value table = {Kind::Table, 0, ""};
    static const lvSynopsisParam plain;
    size_t arity = std::min<size_t>(syn.known ? syn.params.size() : 3, 8);
    auto param = [&](size_t i) -> const lvSynopsisParam & { return i < syn.params.size() ? syn.params[i] : plain; };
    auto base = [&](size_t i) { return Slot{param(i).table ? &table : &one, nullptr}; };
    if (sweep.state == "options" || getenv("LV_SWEEP_OPTIONS")) {
        for (size_t pos = 0; pos < arity; pos++) {
            if (param(pos).keys.empty()) continue;
            for (const ArgClass &h : hostile) {
                std::vector<Slot> args;
                for (size_t i = 0; i < arity; i++) args.push_back(i == pos ? Slot{&h.value, &param(pos).keys} : base(i));
                Restore(L);
                Call(L, c, (std::string("{") + h.name + "}").c_str(), (int)pos + 1, args);
            }
        }
        return;
    }
    Restore(L);
    Call(L, c, "none", 0, {});
    size_t width = std::max<size_t>(arity, 1);
    for (size_t pos = 0; pos < width; pos++) {
        Restore(L);
        for (const ArgClass &h : hostile) {
            std::vector<Slot> args;
            for (size_t i = 0; i < width; i++) args.push_back(i == pos ? Slot{&h.value, nullptr} : base(i));
            Call(L, c, h.name, (int)pos + 1, args);
        }
    }
    std::vector<Slot> args;
    for (size_t i = 0; i <= arity; i++) args.push_back(base(i));
    Restore(L);
    Call(L, c, "toomany", 0, args);
}

// ---- Script code inside a command -------------------------------------------------------
// The in-use states: every table a command takes (its option tables and table arguments) is
// an empty table whose metatable's functions (__index, __newindex, __eq, __lt, __le,
// __tostring, __concat, __len, __call, __unm) run inside the command - each call of one is
// a read - and do the inner work at one read: free object 1 of every kind and make again
// what they took, change everything in place (resize, close, free or redirect the display
// and its BGPic, end the selection, remove, swap and merge the layers, change and free
// object 1 of every kind and make each again over its number), raise an error, or collect
// garbage (a dropped user datum whose __gc frees them all). A first call whose functions do
// nothing counts the reads; each work is then done at one of them, taken in turn over the
// commands (K = 1, 2, 3 ...) and another for each work, so that a command that looks an
// object up between any two reads meets the work somewhere in the sweep without a call
// for each read. Then the sequence pass: each command called, and the command after it in
// the lists called with such tables (or DisplayBrush with one, when it takes none), its
// first read freeing, so that what the first one made or changed is freed inside the second.

// FreeOnly leaves what it freed gone (the sequence pass); Count does nothing.
enum class Inside { Free, Raise, Collect, Change, Count, FreeOnly };

// The changes made from inside the running command that need arguments of their own: the
// display drawn on, its BGPic, where drawing goes, the layers, and changes of object 1 whose
// arguments of 1 would change nothing. Each answer is its own (a refusal is the expected one).
struct InsideChange {
    const char *name;
    std::initializer_list<Arg> args;
};
const InsideChange kInsideChanges[] = {
    {"ScaleBrush", {1, 200, 150}},
    {"CropBrush", {1, 0, 0, 8, 8}},
    {"RotateBrush", {1, 30}},
    {"ExtendBrush", {1, 4, 4, 4, 4}},
    {"MixBrush", {1, 1, 50}},
    {"ScaleAnim", {1, 100, 100}},
    {"ModifyAnimFrames", {1, 2}},
    {"ScaleBGPic", {1, 100, 100}},
    {"ScaleTextObject", {1, 100, 30}},
    {"CopySample", {1, 2}},
    {"InsertSample", {2, 1, 0}},
    {"MixSample", {1, 100, 8000, 0, 2, Kind::Nil}},
    {"SelectBrush", {1}},
    {"EndSelect", {}},
    {"BeginDoubleBuffer", {}},
    {"EndDoubleBuffer", {}},
    {"ChangeDisplaySize", {20, 20}},
    {"ChangeDisplaySize", {900, 700}},
    {"SetDisplayAttributes", {{{"width", 300}, {"height", 200}}}},
    {"SetDisplayAttributes", {{{"scalemode", 1}, {"scalewidth", 640}, {"scaleheight", 480}}}},
    {"DisplayBGPic", {1}},
    {"SwapLayers", {1, 2}},
    {"MergeLayers", {1, 2}},
    {"RemoveLayers", {}},
    {"FreeLayers", {}},
    {"DisableLayers", {}},
    {"CloseDisplay", {1}},
    {"CreateDisplay", {2}},
    {"OpenDisplay", {2}},
    {"SelectDisplay", {2}},
    {"FreeDisplay", {1}},
    {"SelectDisplay", {1}},
};

// The frees and the in-place changes, taken from the registered command tables so that a
// command added to any library is among them: every command whose name begins with one of
// these words (followed by the next word of the name), less those the sweep never calls.
// Each is called on object 1 with its synopsis's arguments, 1 each (an empty table where
// it takes one).
const char *const kFreeingWords[] = {"Free", "Finish", "Close", "Remove", "Delete", "Clear", "End", "Stop", "Cancel"};
const char *const kChangingWords[] = {"Scale",  "Crop",    "Rotate",  "Extend", "Mix",   "Modify", "Insert",
                                      "Transform", "Blur", "Sharpen", "Replace", "Invert", "Swap", "Merge",
                                      "Change", "Flip",    "Resize",  "Trim",   "Set",   "Undo"};

struct InnerCall {
    Command command;
    std::vector<Slot> args;
};
std::vector<InnerCall> innerFrees, innerChanges;

bool BeginsWithWord(const std::string &name, const char *word)
{
    size_t n = std::strlen(word);
    return name.size() > n && name.compare(0, n, word) == 0 && std::isupper((unsigned char)name[n]);
}

// The "Set" commands are many; those that change an object in place are those whose first
// argument is its identifier, as the synopsis names it ("id", "brush", "layer" ...).
bool NamesAnObjectFirst(const lvSynopsis &syn)
{
    if (!syn.known || syn.params.empty() || syn.params[0].table) return false;
    static const char *const names[] = {"id", "brush", "anim", "bgpic", "layer", "sprite", "sample", "music",
                                        "video", "font", "path", "icon", "menu", "stream", "display", "region",
                                        "palette", "handle", "object", "obj", "block", "file", "dir"};
    for (const char *n : names)
        if (syn.params[0].name == n) return true;
    return false;
}

void ReadInnerCalls(const std::vector<Command> &commands, const std::map<std::string, lvSynopsis> &synopses)
{
    static const Value one = {Kind::Number, 1, ""};
    static const Value table = {Kind::Table, 0, ""};
    for (const Command &c : commands) {
        if (Skipped(c.name)) continue;
        bool frees = false, changes = false;
        for (const char *w : kFreeingWords) frees |= BeginsWithWord(c.name, w);
        for (const char *w : kChangingWords) changes |= BeginsWithWord(c.name, w);
        if (!frees && !changes) continue;
        auto it = synopses.find(c.name);
        lvSynopsis syn = it == synopses.end() ? lvSynopsis{} : it->second;
        if (BeginsWithWord(c.name, "Set") && !NamesAnObjectFirst(syn)) continue;
        InnerCall call{c, {}};
        size_t arity = std::max<size_t>(std::min<size_t>(syn.known ? syn.params.size() : 1, 8), 1);
        for (size_t i = 0; i < arity; i++)
            call.args.push_back({i < syn.params.size() && syn.params[i].table ? &table : &one, nullptr});
        (frees ? innerFrees : innerChanges).push_back(call);
        if (sweep.trace) std::fprintf(report, "\nINNER %s %s (%zu arguments)\n", frees ? "free" : "change", c.name.c_str(), arity);
    }
}

void RunInner(lvState *L, const std::vector<InnerCall> &calls)
{
    int top = GetStackTop(L);
    for (const InnerCall &c : calls) {
        PushNativeClosure(L, c.command.func, 0);
        for (const Slot &s : c.args) Push(L, s);
        long long t0 = sweep.trace ? NowMs() : 0;
        int status = ProtectedCall(L, (int)c.args.size(), 0, 0);
        if (sweep.trace && (status || NowMs() - t0 > 2))
            std::fprintf(report, "\nINSIDE %s -> %d, %lld ms\n", c.command.name.c_str(), status, NowMs() - t0);
        SetStackTop(L, top);
    }
}

// Frees object 1 of every kind from inside the running command; each free's answer is its
// own (a refusal is the expected one).
int FreeEverythingInside(lvState *L)
{
    RunInner(L, innerFrees);
    return 0;
}

// Object 1 of every kind made again: over its number (replacing the one a refused free
// left), or only where a free took it, for the reads after this one.
void MakeEverythingAgain(lvState *L, bool replace)
{
    int top = GetStackTop(L);
    for (const Fixture &f : kFixtures)
        if (Kept(f) && (replace || !Exists(f.type))) {
            long long t0 = sweep.trace ? NowMs() : 0;
            f.make(L);
            if (sweep.trace && NowMs() - t0 > 2) std::fprintf(report, "\nMADE %s, %lld ms\n", f.type, NowMs() - t0);
        }
    SetStackTop(L, top);
}

// The reads of the running call, and the one that does the work.
int insideReads = 0, insideAt = 1;
bool ReadDoesTheWork() { return ++insideReads == insideAt; }

// The reads counted, nothing done.
int CountRead(lvState *)
{
    insideReads++;
    return 0;
}

int FreeOnlyAtRead(lvState *L)
{
    if (ReadDoesTheWork()) FreeEverythingInside(L);
    return 0;
}

// The frees, and what they took made again for the reads after.
int FreeAtRead(lvState *L)
{
    if (ReadDoesTheWork()) {
        FreeEverythingInside(L);
        MakeEverythingAgain(L, false);
    }
    return 0;
}

int RaiseAtRead(lvState *L)
{
    if (ReadDoesTheWork()) RaiseError(L, ERR_ERRORCALLED);
    return 0;
}

// A user datum whose __gc frees everything, dropped, and a full collection.
int CollectAtRead(lvState *L)
{
    if (!ReadDoesTheWork()) return 0;
    int top = GetStackTop(L);
    PushNewUserData(L, 8);
    PushNewTable(L);
    PushString(L, "__gc");
    PushNativeClosure(L, FreeEverythingInside, 0);
    SetTableValueRaw(L, -3);
    AssignMetatable(L, -2);
    SetStackTop(L, top);
    RunFullCollection(L);
    return 0;
}

// Every change at once: those with arguments of their own (the display, where drawing goes,
// the layers), those the tables list, the frees, and the objects made again over their
// numbers.
int ChangeAtRead(lvState *L)
{
    if (!ReadDoesTheWork()) return 0;
    for (const InsideChange &c : kInsideChanges) Run(L, c.name, c.args);
    RunInner(L, innerChanges);
    FreeEverythingInside(L);
    MakeEverythingAgain(L, true);
    return 0;
}

// An empty table whose metatable's functions do that work.
void PushTableWithMetatable(lvState *L, int inside)
{
    static const char *const events[] = {"__index", "__newindex", "__eq",  "__lt",  "__le",
                                         "__tostring", "__concat", "__len", "__call", "__unm"};
    lvCommandFunction f = inside == (int)Inside::Free      ? FreeAtRead
                          : inside == (int)Inside::Raise   ? RaiseAtRead
                          : inside == (int)Inside::Change  ? ChangeAtRead
                          : inside == (int)Inside::Collect ? CollectAtRead
                          : inside == (int)Inside::Count   ? CountRead
                                                           : FreeOnlyAtRead;
    PushNewTable(L);
    PushNewTable(L);
    for (const char *e : events) {
        PushString(L, e);
        PushNativeClosure(L, f, 0);
        SetTableValueRaw(L, -3);
    }
    AssignMetatable(L, -2);
}

// A call whose table arguments are tables with metatables (made afresh for each call), the
// work done at read `at`; extraTable adds one more after the others. The reads the call made.
int CallWithMetatables(lvState *L, const Command &c, const std::string &what, const lvSynopsis &syn, Inside inside,
                       int at, bool extraTable, const std::string &before = "")
{
    static const Value one = {Kind::Number, 1, ""};
    const Value table = {Kind::InUse, (double)(int)inside, ""};
    size_t arity = std::min<size_t>(syn.known ? syn.params.size() : 3, 8);
    std::vector<Slot> args;
    for (size_t i = 0; i < arity; i++)
        args.push_back({i < syn.params.size() && (syn.params[i].table || syn.params[i].mayBeTable) ? &table : &one,
                        nullptr});
    if (extraTable) args.push_back({&table, nullptr});
    insideReads = 0;
    insideAt = at;
    // The read is part of what the trace and a finding name, not of the class the lists match.
    std::string traced = (before.empty() ? "" : before + " ") + what + (inside == Inside::Count ? "" : "@" + std::to_string(at));
    Call(L, c, what.c_str(), 0, args, traced.c_str());
    return insideReads;
}

bool TakesTables(const lvSynopsis &syn)
{
    if (!syn.known) return false;
    for (const lvSynopsisParam &p : syn.params)
        if (p.table || p.mayBeTable) return true;
    return false;
}

void SweepCommandInUse(lvState *L, const Command &c, const lvSynopsis &syn, const Command &next, const lvSynopsis &nextSyn)
{
    static const char *const names[] = {"{free}", "{raise}", "{collect}", "{change}", "{read}"};
    if (TakesTables(syn)) {
        // The reads the command makes when its tables' functions do nothing; each work is
        // then done at one of them, taken in turn over the commands, another for each work.
        Restore(L);
        int reads = CallWithMetatables(L, c, names[(int)Inside::Count], syn, Inside::Count, 0, false);
        int k = 0;
        for (Inside inside : {Inside::Free, Inside::Change, Inside::Collect, Inside::Raise}) {
            Restore(L);
            int at = reads > 0 ? 1 + (int)((sweep.turn + k++) % (size_t)reads) : 1;
            CallWithMetatables(L, c, names[(int)inside], syn, inside, at, false);
        }
    }
    // The sequence: this command with plain arguments, then the next one freeing inside.
    static const Value one = {Kind::Number, 1, ""};
    static const Value table = {Kind::Table, 0, ""};
    std::vector<Slot> plain;
    for (size_t i = 0; i < std::min<size_t>(syn.known ? syn.params.size() : 3, 8); i++)
        plain.push_back({i < syn.params.size() && syn.params[i].table ? &table : &one, nullptr});
    Restore(L);
    Call(L, c, "then", 0, plain);
    if (TakesTables(nextSyn)) {
        CallWithMetatables(L, next, "after", nextSyn, Inside::FreeOnly, 1, false, "after " + c.name);
    } else {
        static const lvSynopsis displayBrush = [] {
            lvSynopsis s;
            s.known = true;
            s.params.resize(3);
            return s;
        }();
        CallWithMetatables(L, {"DisplayBrush", sweep.byName["displaybrush"]}, "after", displayBrush, Inside::FreeOnly, 1,
                           true, "after " + c.name);
    }
}

// ---- Numbers by their kind ------------------------------------------------------------------
// The numbers state: each numeric argument and option field of every command with a
// synopsis takes, one at a time, the numbers past the int range and the ones that name no
// number, through a catching call (as `catchcall` makes it), and the answer is checked by
// the kind the parameter's name gives it (docs/commands/README.md, "Numbers that must be
// integers"):
// - a whole number (an identifier, a size, a count, a mode, a frame): 1039 from 2^31 on and
//   below -2^31, 1055 for NaN and the infinities;
// - a colour, a pen, flags or another number of 32 bits: 2^31 is within them ($80000000),
//   from 2^32 on and below -2^31 1039, NaN and the infinities 1055;
// - an offset, a count or a size of 64 bits (a memory block's, a file's): 1039 from 2^63
//   on, NaN and the infinities 1055;
// - a place or a size in pixels read as a number (a coordinate, a radius, a scale): NaN and
//   the infinities 1055 (a finite number past the range is clamped or refused).
// Every one is answered, never raised past the catching call. A parameter is judged only
// where the same call with 1 there works, so that what refuses it is the number. Where
// the library has a getter named after the command (SetX and GetX) taking the arguments
// before the number, what it reads is the same before and after a refused call.

enum class NumberKind { None, Whole, Bits32, Wide, Place };

bool NameIn(const std::string &name, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (name == n) return true;
    return false;
}

// Parameters whose names say less than their kind.
struct NumberKindOverride {
    const char *command, *param;
    NumberKind kind;
};
const NumberKindOverride kNumberKindOverrides[] = {
    {"DefineVirtualFile", "offset", NumberKind::Bits32},
    {"DefineVirtualFile", "length", NumberKind::Bits32},
    {"WriteChr", "code", NumberKind::Bits32},
    // A box's corners worked out in numbers, not a bitmap's size.
    {"TransformBox", "w", NumberKind::Place},
    {"TransformBox", "h", NumberKind::Place},
    // Sizes drawn on the output: past 2^28 pixels they are 1055, as the places are.
    {"Box", "width", NumberKind::Place},
    {"Box", "height", NumberKind::Place},
    {"DisplayBrushPart", "width", NumberKind::Place},
    {"DisplayBrushPart", "height", NumberKind::Place},
    {"DisplayBGPicPart", "width", NumberKind::Place},
    {"DisplayBGPicPart", "height", NumberKind::Place},
    // A line's width past any picture is held at the drawing bound.
    {"SetLineWidth", "width", NumberKind::Place},
};

NumberKind KindOfNumber(const std::string &command, const std::string &name)
{
    for (const NumberKindOverride &o : kNumberKindOverrides)
        if (SameName(o.command, command) && name == o.param) return o.kind;
    // A vector path's sizes are numbers of pixels, not whole numbers; a memory block's are
    // 64 bits wide.
    const char *lib = FindCommandLibrary(command.c_str());
    if (lib && std::strcmp(lib, "memblock") == 0 && NameIn(name, {"count", "offset", "size", "length", "items"}))
        return NumberKind::Wide;
    if (lib && std::strcmp(lib, "vectorpath") == 0 && NameIn(name, {"width", "height", "w", "h"})) return NumberKind::Place;
    auto endsWith = [&](const char *tail) {
        size_t n = std::strlen(tail);
        return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
    };
    if (endsWith("color") || endsWith("colour") || (endsWith("pen") && name != "sharpen")) return NumberKind::Bits32;
    if (NameIn(name, {"foreground", "background", "flags"}))
        return NumberKind::Bits32;
    if (NameIn(name, {"id", "id2", "layer", "layer1", "layer2", "brush", "bgpic", "anim", "frame", "frames", "width",
                      "height", "w", "h", "w1", "w2", "h1", "h2", "count", "depth", "channel", "subsong", "frame1",
                      "framesperrow", "srcid", "dstid", "srctype", "dsttype", "mode", "kind", "type", "format",
                      "maxlength", "lines", "columns", "backlog", "bits", "active", "icon"}))
        return NumberKind::Whole;
    if (NameIn(name, {"x", "y", "x1", "y1", "x2", "y2", "x3", "y3", "x4", "y4", "dx", "dy", "dx1", "dy1", "dx2",
                      "dy2", "dx3", "dy3", "xc", "yc", "centerx", "centery", "srcx", "srcy", "dstx", "dsty", "dstx2",
                      "dsty2", "ax", "ay", "hotx", "hoty", "offsetx", "offsety", "texturex", "texturey", "radius",
                      "radiusx", "radiusy", "rx", "ry", "ra", "rb", "innerradius", "outerradius", "sigma", "softness",
                      "sx", "sy", "scalex", "scaley", "amplitude", "wavelength", "angle", "rotation", "startangle",
                      "endangle", "degrees", "gamma", "red", "green", "blue", "brightness", "saturation", "hue", "r", "phase",
                      "start", "end", "level"}))
        return NumberKind::Place;
    return NumberKind::None;
}

struct NumberCase {
    const char *name;
    double value;
    bool finite;   // a number past the range, not one that names none
    bool colour;   // within 32 bits (2^31): a colour or a pen takes it
};

const NumberCase kNumberCases[] = {
    {"2^31", 2147483648.0, true, true},
    {"2^32+8000", 4294975296.0, true, false},
    {"-2^31-1", -2147483649.0, true, false},
    {"1e300", 1e300, true, false},
    {"nan", std::nan(""), false, false},
    {"inf", std::numeric_limits<double>::infinity(), false, false},
    {"-inf", -std::numeric_limits<double>::infinity(), false, false},
};

// The libraries whose numbers are values of their own (a maths argument, a number made
// into text or stored in a table, file or block): NaN is a value there.
bool NumbersAreValues(const std::string &command)
{
    const char *lib = FindCommandLibrary(command.c_str());
    return lib && NameIn(lib, {"math", "string", "table", "serialize", "memblock", "base"});
}

// A function of k + 1 parameters that calls its first with the others in the catching form
// and returns the code (0 when the command worked).
void PushCatchingCall(lvState *L, int k)
{
    static std::map<int, std::vector<uint8_t>> chunks;
    std::vector<uint8_t> &bytes = chunks[k];
    if (bytes.empty()) {
        std::string text = ".params " + std::to_string(k + 1) + "\n    catchcall r0 " + std::to_string(k + 1) +
                           " 2\n    return r0 2\n";
        lvAsmResult r = AsmAssembleText(text, "catching.lvs");
        if (!r.ok) {
            std::fprintf(stderr, "catching call: %s\n", r.errors.empty() ? "?" : r.errors[0].c_str());
            std::abort();
        }
        bytes = r.bytes;
    }
    if (LoadChunkBuffer(L, bytes.data(), bytes.size(), "=catching") != 0) std::abort();
}

struct Caught {
    bool raised;  // the error went past the catching call
    int code;
};

// One call in the catching form, numbered and described as Call does it.
Caught CatchingCall(lvState *L, const Command &c, const std::string &described, const std::vector<Slot> &args)
{
    long long index = sweep.calls++;
    if (index < sweep.resume) return {false, -1};
    std::snprintf(progress->description, sizeof progress->description, "%s %s %s", sweep.state.c_str(),
                  c.name.c_str(), described.c_str());
    progress->last = index;
    __atomic_store_n(&progress->index, index, __ATOMIC_SEQ_CST);
    callStartMs.store(NowMs());
    SetStackTop(L, 0);
    PushCatchingCall(L, (int)args.size());
    PushNativeClosure(L, c.func, 0);
    for (const Slot &s : args) Push(L, s);
    int status = ProtectedCall(L, (int)args.size() + 1, 1, 0);
    Caught out = {status != 0, status};
    if (!status) out.code = GetValueType(L, -1) == LV_TNUMBER ? (int)ValueToNumber(L, -1) : -2;
    SetStackTop(L, 0);
    if (sweep.trace) std::fprintf(report, "\nNUMBER %s -> %s %d\n", progress->description, out.raised ? "raised" : "answered", out.code);
    callStartMs.store(0);
    __atomic_store_n(&progress->index, -1LL, __ATOMIC_SEQ_CST);
    sweep.made++;
    return out;
}

// The numbers the getter of a setter reads (SetX's GetX, with the arguments before pos),
// or nothing when there is none or it does not answer.
std::vector<double> ReadBack(lvState *L, const Command &c, const std::vector<Slot> &args, size_t pos)
{
    if (c.name.rfind("Set", 0) != 0 || pos + 1 != args.size()) return {};
    std::string getter = "get" + c.name.substr(3);
    for (char &ch : getter) ch = (char)std::tolower((unsigned char)ch);
    auto it = sweep.byName.find(getter);
    if (it == sweep.byName.end()) return {};
    SetStackTop(L, 0);
    PushNativeClosure(L, it->second, 0);
    for (size_t i = 0; i < pos; i++) Push(L, args[i]);
    if (ProtectedCall(L, (int)pos, -1, 0) != 0) {
        SetStackTop(L, 0);
        return {};
    }
    std::vector<double> out;
    for (int i = 1; i <= GetStackTop(L); i++)
        out.push_back(GetValueType(L, i) == LV_TNUMBER ? ValueToNumber(L, i) : std::nan(""));
    SetStackTop(L, 0);
    return out;
}

bool SameNumbers(const std::vector<double> &a, const std::vector<double> &b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

std::string NumbersText(const std::vector<double> &v)
{
    std::string out;
    for (double d : v) {
        char n[32];
        std::snprintf(n, sizeof n, "%s%.17g", out.empty() ? "" : ", ", d);
        out += n;
    }
    return "(" + out + ")";
}

// Judges one parameter (an argument, or the option key `key` of the table at pos).
void SweepNumber(lvState *L, const Command &c, std::vector<Slot> args, size_t pos, const std::string &what,
                 NumberKind kind, const std::vector<std::string> *key)
{
    static const Value one = {Kind::Number, 1, ""}, zero = {Kind::Number, 0, ""};
    bool values = NumbersAreValues(c.name);
    if (kind == NumberKind::Place && values) return;
    // The others as they are, this one 1 or else 0 (a type, a mode or a switch that 1 is not).
    bool works = false;
    for (const Value *base : {&one, &zero}) {
        args[pos] = {base, key};
        Restore(L);
        Caught got = CatchingCall(L, c, what + (base == &one ? " 1" : " 0"), args);
        if ((works = !got.raised && got.code == 0)) break;
    }
    if (!works) return;
    for (const NumberCase &n : kNumberCases) {
        // Maths and text take NaN and the infinities as values.
        if (!n.finite && values) continue;
        // A 64-bit count or offset of 2^31 or 2^32 is a size a memory block may really take:
        // the call would allocate gigabytes (past what a sanitized allocator serves) and
        // there is nothing to judge but that it did not raise.
        if (kind == NumberKind::Wide && n.finite && n.value > 0 && n.value != 1e300) continue;
        Value v = {Kind::Number, n.value, ""};
        args[pos] = {&v, key};
        Restore(L);
        std::vector<double> before = key ? std::vector<double>{} : ReadBack(L, c, args, pos);
        Caught got = CatchingCall(L, c, what + " " + n.name, args);
        if (got.code == -1 && !got.raised) continue;  // before the resume point
        // -1: a place past the range may be clamped or refused (a blur of 2^31 pixels is
        // no memory's); -2: within 32 bits, whatever the command makes of it but a range error.
        int expected = !n.finite                                 ? ERR_WRONGUSAGE
                       : kind == NumberKind::Wide && n.value == 1e300 ? ERR_OUTOFRANGE
                       : kind == NumberKind::Place || kind == NumberKind::Wide ? -1
                       : kind == NumberKind::Bits32 && n.colour ? -2
                                                                 : ERR_OUTOFRANGE;
        bool wrong = got.raised || (expected >= 0 && got.code != expected) ||
                     (expected == -2 && got.code == ERR_OUTOFRANGE);
        if (wrong)
            std::fprintf(report, "\nFINDING %s: %s %d, expected %d\n", progress->description,
                         got.raised ? "raised" : "answered", got.code, expected);
        if (!before.empty() && got.code != 0 && !got.raised) {
            std::vector<double> after = ReadBack(L, c, args, pos);
            if (!SameNumbers(before, after))
                std::fprintf(report, "\nFINDING %s: refused, but the getter read %s before and %s after\n",
                             progress->description, NumbersText(before).c_str(), NumbersText(after).c_str());
        }
        std::fflush(report);
    }
}

void SweepCommandNumbers(lvState *L, const Command &c, const lvSynopsis &syn)
{
    if (!syn.known) return;
    static const Value one = {Kind::Number, 1, ""};
    static const Value table = {Kind::Table, 0, ""};
    size_t arity = std::min<size_t>(syn.params.size(), 8);
    static const Value zero = {Kind::Number, 0, ""};
    std::vector<Slot> args;
    for (size_t i = 0; i < arity; i++) args.push_back({syn.params[i].table ? &table : &one, nullptr});
    // The arguments the others hold: all 1, or one of them 0 where that is what works (a
    // type or a mode that 1 is not).
    auto works = [&](const std::vector<Slot> &a, const std::string &what) {
        Restore(L);
        Caught got = CatchingCall(L, c, what, a);
        return !got.raised && got.code == 0;
    };
    static const Value list = {Kind::List, 0, ""};
    bool found = works(args, "all 1");
    for (size_t pos = 0; pos < arity && !found; pos++) {
        if (syn.params[pos].table) continue;
        args[pos] = {&zero, nullptr};
        if ((found = works(args, "arg " + std::to_string(pos + 1) + " 0, the others 1"))) break;
        // A list where the synopsis names none ("items").
        if (KindOfNumber(c.name, syn.params[pos].name) == NumberKind::None) {
            args[pos] = {&list, nullptr};
            if ((found = works(args, "arg " + std::to_string(pos + 1) + " a list, the others 1"))) break;
        }
        args[pos] = {&one, nullptr};
    }
    for (size_t pos = 0; pos < arity; pos++) {
        const lvSynopsisParam &p = syn.params[pos];
        std::string at = "arg " + std::to_string(pos + 1) + " (" + p.name + ")";
        if (!p.table) {
            NumberKind kind = KindOfNumber(c.name, p.name);
            if (kind != NumberKind::None) SweepNumber(L, c, args, pos, at, kind, nullptr);
            continue;
        }
        for (const std::string &k : p.keys) {
            NumberKind kind = KindOfNumber(c.name, k);
            if (kind == NumberKind::None) continue;
            std::vector<std::string> keys = {k};
            std::vector<Slot> with = args;
            SweepNumber(L, c, with, pos, at + " {" + k + "}", kind, &keys);
        }
    }
}

int SweepBody(void *state)
{
    lvState *L = (lvState *)state;
    // The main loop runs this on the script thread, which takes the machine over.
    ClaimVMState(L);
    std::vector<Command> names = RegisteredNames();
    std::vector<Command> commands = RegisteredCommands(names);
    for (const Command &c : names) {
        std::string lower = c.name;
        for (char &ch : lower) ch = (char)std::tolower((unsigned char)ch);
        sweep.byName[lower] = c.func;
    }
    std::map<std::string, lvSynopsis> synopses = ReadSynopses(sweep.sourceDir + "/docs/commands");
    ReadInnerCalls(commands, synopses);
    // LV_SWEEP_TURN=N: what the in-use states choose in turn (the read, the selection) moved on by N.
    size_t turnShift = getenv("LV_SWEEP_TURN") ? (size_t)std::max(0, std::atoi(getenv("LV_SWEEP_TURN"))) : 0;
    std::vector<ArgClass> hostile = HostileValues();
    // LV_SWEEP_ALLVALUES=1: every hostile value in every state, for looking further.
    if (sweep.setup->fewerValues && !getenv("LV_SWEEP_ALLVALUES")) {
        static const char *const kept[] = {"nil", "-1", "0", "2^31", "-2^31", "1e308", "-1e308", "nan", "inf", "noid"};
        std::vector<ArgClass> fewer;
        for (const ArgClass &h : hostile)
            for (const char *k : kept)
                if (std::strcmp(h.name, k) == 0) fewer.push_back(h);
        hostile = fewer;
    }
    if (sweep.trace) {
        Restore(L);
        for (lvObjectType *t = FirstObjectType(); t; t = t->next)
            std::fprintf(report, "\nTYPE %s %d: %s\n", t->pluralName, t->number, Exists(t->pluralName) ? "kept" : "-");
    }
    // LV_SWEEP_PAIRS=1: the pairs pass in whatever state, for looking further.
    bool pairs = sweep.setup->pairs || getenv("LV_SWEEP_PAIRS");
    if (const char *shift = getenv("LV_SWEEP_SHIFT")) sweep.pairsShift = (size_t)std::max(0, std::atoi(shift));
    // LV_SWEEP_ONLY=NAME: that command alone (of the slice), for looking into a finding.
    const char *only = getenv("LV_SWEEP_ONLY");
    int taken = 0;
    for (size_t i = 0; i < commands.size(); i++) {
        if ((int)(i % (size_t)sweep.slices) != sweep.slice) continue;
        const Command &c = commands[i];
        if ((Skipped(c.name) && !(sweep.setup->numbers && OpensDialog(c.name))) || (only && !SameName(only, c.name)))
            continue;
        sweep.turn = turnShift + (size_t)taken++;
        auto it = synopses.find(c.name);
        const lvSynopsis &syn = it == synopses.end() ? lvSynopsis{} : it->second;
        if (sweep.setup->numbers) {
            SweepCommandNumbers(L, c, syn);
        } else if (sweep.setup->inUse) {
            const Command &next = commands[(i + 1) % commands.size()];
            auto nextIt = synopses.find(next.name);
            const lvSynopsis &nextSyn = nextIt == synopses.end() ? lvSynopsis{} : nextIt->second;
            SweepCommandInUse(L, c, syn, next, nextSyn);
        } else if (pairs) {
            SweepCommandInPairs(L, c, i, syn, hostile);
        } else {
            SweepCommand(L, c, syn, hostile);
        }
    }
    std::fprintf(report, "\nDONE calls %lld made %lld commands %d of %zu (%zu names)\n", sweep.calls, sweep.made,
                 taken, commands.size(), names.size());
    std::fflush(report);
    return 0;
}

const lvStartupHooks *originalHooks;

int RunSweepInsteadOfApplet(int (*)(void *), void *state) { return originalHooks->RunMainLoop(SweepBody, state); }

// A call that does not return within kSweepHungSeconds ends the process, so that the test
// records it and starts again after it (a loaded machine may keep a second's work waiting
// for several).
void Watchdog()
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        long long start = callStartMs.load();
        if (start && NowMs() - start > kSweepHungSeconds * 1000LL) _exit(kHungExit);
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
    for (const SweepStateSetup &st : kStateSetups)
        if (sweep.state == st.name) sweep.setup = &st;
    if (!sweep.setup) {
        std::fprintf(stderr, "unknown state %s\n", argv[1]);
        return 2;
    }
    sweep.slice = std::atoi(argv[2]);
    sweep.slices = std::max(1, std::atoi(argv[3]));
    sweep.resume = std::atoll(argv[4]);
    sweep.sourceDir = LV_SOURCE_DIR;
    sweep.trace = getenv("LV_SWEEP_TRACE") != nullptr;
    int fd = open(argv[5], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, sizeof(Progress)) != 0) return 2;
    progress = (Progress *)mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (progress == MAP_FAILED) return 2;
    progress->index = -1;
    progress->last = -1;
    int reportFd = fcntl(1, F_DUPFD_CLOEXEC, 100);
    if (reportFd >= 0) report = fdopen(reportFd, "w");
    if (!report) report = stdout;
    std::thread(Watchdog).detach();
    if (sweep.setup->numbers) {
        // Every dialog a requester would open is answered at once by a cancel.
        char folder[4096];
        if (!getcwd(folder, sizeof folder)) return 2;
        std::string answers = std::string(folder) + "/requester_answers";
        std::ofstream out(answers);
        for (int i = 0; i < 20000; i++) out << "cancel\n";
        out.close();
        setenv("LV_REQUESTER_SCRIPT", answers.c_str(), 1);
    }
    InstallBuiltinLibraries();
    // The main loop as the libraries installed it, running the sweep in place of the
    // applet's main chunk.
    originalHooks = new lvStartupHooks(*GetStartupHooks());
    lvStartupHooks sweepHooks = {};
    sweepHooks.RunMainLoop = RunSweepInsteadOfApplet;
    SetStartupHooks(&sweepHooks);
    // Hardware double buffering is the display adapter's: the test adapter that keeps the
    // buffers itself, required as an applet's user would require it.
    std::string adapter = std::string(LV_TESTADAPTER_DIR) + "/testadapterdb";
    char requirePlugins[] = "-REQUIREPLUGINS";
    std::vector<char *> runArgs = {argv[0], argv[6]};
    if (sweep.setup->hardwareDouble) {
        runArgs.push_back(requirePlugins);
        runArgs.push_back(adapter.data());
    }
    runArgs.push_back(nullptr);
    return PlatformMain((int)runArgs.size() - 1, runArgs.data(), RuntimeMain);
}

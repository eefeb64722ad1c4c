// dialog_helper.cpp - the desktop dialogs' helper process and the runtime's side of it
// (see dialog_helper.h for the frames and the rules of a helper's death).
// Depends on: ui/dialog_helper.h, ui/requesters.h, platform (the display server's round
// trip, the run's end for a lost server, the diagnostics switch).
#include "ui/dialog_helper.h"

#include "base/lverrors.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_diagnostics.h"
#include "platform/lvplatform_progress.h"
#include "platform/lvplatform_windows.h"
#include "ui/requesters.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <cstddef>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <system_error>
#include <thread>
#include <vector>

extern char **environ;
// Defined by the runtime's process entry (app/main.cpp), which serves dialogs when started
// again; other programs linking the requesters lack it.
extern "C" __attribute__((weak)) const int lvDialogHelperEntry;

namespace {

const char kServeVariable[] = "LV_DIALOG_SERVE";
const int kHelperDescriptor = 3;  // the helper's end of the pair, in the helper
// The variable alone could be anybody's: it carries a token (hex digits after the
// descriptor and a colon) that the runtime also writes into the pair before the helper
// starts, and only a process that finds the same token waiting on a Unix stream socket at
// that descriptor is the helper.
const size_t kTokenDigits = 32;

// ---- Frames --------------------------------------------------------------------------------

struct lvWireOut {
    std::string bytes;
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; i++) bytes += (char)((v >> (8 * i)) & 0xFF);
    }
    void I32(int32_t v) { U32((uint32_t)v); }
    void U64(uint64_t v)
    {
        U32((uint32_t)v);
        U32((uint32_t)(v >> 32));
    }
    void F64(double v)
    {
        uint64_t bits;
        memcpy(&bits, &v, sizeof bits);
        U64(bits);
    }
    void Text(const std::string &s)
    {
        U32((uint32_t)s.size());
        bytes += s;
    }
};

struct lvWireIn {
    const std::string &bytes;
    size_t at;
    bool ok;
    explicit lvWireIn(const std::string &b) : bytes(b), at(1), ok(b.size() >= 1) {}
    uint32_t U32()
    {
        if (!ok || bytes.size() - at < 4) return ok = false, 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= (uint32_t)(unsigned char)bytes[at + i] << (8 * i);
        at += 4;
        return v;
    }
    int32_t I32() { return (int32_t)U32(); }
    uint64_t U64()
    {
        uint64_t low = U32();
        return low | ((uint64_t)U32() << 32);
    }
    double F64()
    {
        uint64_t bits = U64();
        double v;
        memcpy(&v, &bits, sizeof v);
        return v;
    }
    std::string Text()
    {
        uint32_t n = U32();
        if (!ok || bytes.size() - at < n) return ok = false, std::string();
        std::string s = bytes.substr(at, n);
        at += n;
        return s;
    }
    // A count of entries of at least `least` bytes each that the rest can hold.
    uint32_t Count(size_t least)
    {
        uint32_t n = U32();
        if (ok && (size_t)n > (bytes.size() - at) / least) ok = false;
        return ok ? n : 0;
    }
    bool Done() const { return ok && at == bytes.size(); }
};

}  // namespace

std::string DialogFrame(const std::string &body)
{
    lvWireOut out;
    out.U32((uint32_t)body.size());
    return out.bytes + body;
}

int lvDialogFrames::Next(std::string *body)
{
    if (bad) return -1;
    if (buffer.size() < 4) return 0;
    uint32_t n = 0;
    for (int i = 0; i < 4; i++) n |= (uint32_t)(unsigned char)buffer[i] << (8 * i);
    if (n == 0 || n > kDialogFrameLimit) {
        bad = true;
        return -1;
    }
    if (buffer.size() - 4 < n) return 0;
    body->assign(buffer, 4, n);
    buffer.erase(0, 4 + (size_t)n);
    return 1;
}

std::string EncodeDialogRequest(const lvGtkRequest &r, int diagnostics)
{
    lvWireOut out;
    out.bytes = "Q";
    out.U32(diagnostics ? 1 : 0);
    out.I32(r.kind);
    for (const std::string *s : {&r.title, &r.body, &r.text, &r.path, &r.file, &r.classInstance, &r.className})
        out.Text(*s);
    for (int v : {r.mode, r.numeric, r.maxLength, r.password, r.active, r.colour, r.x, r.y, r.width, r.height})
        out.I32(v);
    out.F64(r.size);
    out.U64(r.parentWindow);
    out.U32((uint32_t)r.filters.size());
    for (const lvGtkFilter &f : r.filters) {
        out.Text(f.description);
        out.Text(f.patterns);
    }
    out.U32((uint32_t)r.items.size());
    for (const std::string &item : r.items) out.Text(item);
    return out.bytes;
}

bool DecodeDialogRequest(const std::string &body, lvGtkRequest *r, int *diagnostics)
{
    if (body.empty() || body[0] != 'Q') return false;
    lvWireIn in(body);
    *diagnostics = in.U32() ? 1 : 0;
    r->kind = in.I32();
    for (std::string *s : {&r->title, &r->body, &r->text, &r->path, &r->file, &r->classInstance, &r->className})
        *s = in.Text();
    for (int *v : {&r->mode, &r->numeric, &r->maxLength, &r->password, &r->active, &r->colour, &r->x, &r->y,
                   &r->width, &r->height})
        *v = in.I32();
    r->size = in.F64();
    r->parentWindow = (unsigned long)in.U64();
    r->filters.resize(in.Count(8));
    for (lvGtkFilter &f : r->filters) {
        f.description = in.Text();
        f.patterns = in.Text();
    }
    r->items.resize(in.Count(4));
    for (std::string &item : r->items) item = in.Text();
    return in.Done() && r->kind >= LV_GTK_FILE && r->kind <= LV_GTK_MESSAGE;
}

std::string EncodeDialogAnswer(int code, const lvGtkRequest &r)
{
    lvWireOut out;
    out.bytes = "A";
    out.I32(code);
    out.I32(r.accepted);
    out.U32((uint32_t)r.paths.size());
    for (const std::string &p : r.paths) out.Text(p);
    out.Text(r.answerText);
    out.I32(r.index);
    out.F64(r.answerSize);
    out.I32(r.weight);
    out.I32(r.italic);
    out.I32(r.answerColour);
    return out.bytes;
}

bool DecodeDialogAnswer(const std::string &body, int *code, lvGtkRequest *r)
{
    if (body.empty() || body[0] != 'A') return false;
    lvWireIn in(body);
    *code = in.I32();
    r->accepted = in.I32();
    r->paths.resize(in.Count(4));
    for (std::string &p : r->paths) p = in.Text();
    r->answerText = in.Text();
    r->index = in.I32();
    r->answerSize = in.F64();
    r->weight = in.I32();
    r->italic = in.I32();
    r->answerColour = in.I32();
    return in.Done();
}

int LocalDisplayNumber(const char *display)
{
    if (!display) return -1;
    const char *colon = strrchr(display, ':');
    if (!colon) return -1;
    // Before the colon: nothing, "unix", or "unix/" before either; a host, another
    // protocol or a DECnet name ("host::0") is not this machine's socket.
    std::string host(display, (size_t)(colon - display));
    if (host.compare(0, 5, "unix/") == 0) host.erase(0, 5);
    if (!host.empty() && host != "unix") return -1;
    const char *at = colon + 1;
    long number = 0;
    int digits = 0;
    for (; *at >= '0' && *at <= '9'; at++, digits++) {
        number = number * 10 + (*at - '0');
        if (number > 65535) return -1;
    }
    if (!digits) return -1;
    if (*at == '.') {  // the screen
        const char *screen = ++at;
        while (*at >= '0' && *at <= '9' && at - screen < 6) at++;
        if (at == screen) return -1;
    }
    return *at ? -1 : (int)number;
}

namespace {

// Connects to the local display's socket: the abstract name first, as Xlib tries it, then
// the socket file. The descriptor; -1 nothing listens; -2 a listener with its queue full
// (a server that takes no connections now, or one dying), or the socket cannot be made.
int ConnectDisplaySocket(int number)
{
    std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    int answer = -1;
    for (bool abstract : {true, false}) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -2;
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path + (abstract ? 1 : 0), path.c_str(), path.size());
        socklen_t length = (socklen_t)(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
        if (connect(fd, (const sockaddr *)&address, length) == 0) return fd;
        int error = errno;
        close(fd);
        if (error != ECONNREFUSED && error != ENOENT) answer = -2;
    }
    return answer;
}

}  // namespace

int DisplayServerAnswers(const char *display, int waitMs, int (*stopRequested)(void), int *server)
{
    int expected = server ? *server : 0;
    if (server) *server = 0;
    int number = LocalDisplayNumber(display);
    if (number < 0) return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto left = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        return ms < 0 ? 0 : ms > 100 ? 100 : (int)ms;  // a stop is seen within a tenth
    };
    int fd;
    while ((fd = ConnectDisplaySocket(number)) == -2) {
        if (!left() || (stopRequested && stopRequested())) return -1;
        usleep(10000);
    }
    if (fd < 0) return 0;
    ucred peer = {};
    socklen_t size = sizeof peer;
    if (server && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) *server = (int)peer.pid;
    if (expected && server && *server && *server != expected) {
        close(fd);  // another server took the number: the one asked for is gone
        return 0;
    }
    // The connection setup of the X protocol, 11.0, little-endian, no authorisation: any
    // whole reply (refused for want of one included) is a server that answers. Its head's
    // last two bytes give the rest's length in 4-byte units; a server that sent part of it
    // and then nothing would hold the helper's toolkit for good, as one that sent nothing.
    static const char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    int answer = send(fd, setup, sizeof setup, MSG_NOSIGNAL) == (ssize_t)sizeof setup ? -1 : 0;
    unsigned char head[8];
    size_t got = 0, rest = 0;
    while (answer < 0) {
        int wait = left();
        pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, wait);
        if (ready > 0) {
            unsigned char piece[4096];
            size_t want = got < sizeof head ? sizeof head - got : rest < sizeof piece ? rest : sizeof piece;
            ssize_t n = recv(fd, piece, want, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                answer = 0;  // closed before a whole answer: no server
                break;
            }
            for (ssize_t i = 0; i < n; i++) {
                if (got < sizeof head) {
                    head[got++] = piece[i];
                    if (got == sizeof head) rest = 4 * (size_t)(head[6] | head[7] << 8);
                } else {
                    rest--;
                }
            }
            if (got == sizeof head && rest == 0) answer = 1;
        } else if (ready < 0 && errno != EINTR) {
            answer = 0;
        } else if (!wait || (stopRequested && stopRequested())) {
            break;
        }
    }
    close(fd);
    return answer;
}

namespace {

// Writes the whole frame; false when the other end is gone.
bool SendFrame(int fd, const std::string &body)
{
    std::string frame = DialogFrame(body);
    size_t done = 0;
    while (done < frame.size()) {
        ssize_t n = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

// Reads what is there into frames (waiting at most waitMs, -1 for ever): 1 something
// read, 0 nothing yet, -1 the other end closed or failed.
int ReadSome(int fd, lvDialogFrames *frames, int waitMs)
{
    pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, waitMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    char chunk[16384];
    ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
    if (n == 0) return -1;
    frames->buffer.append(chunk, (size_t)n);
    return 1;
}

// ---- The helper's side -----------------------------------------------------------------------

struct lvHelperSide {
    int fd;
    lvDialogFrames frames;
    bool cancelled;    // the dialog shown was cancelled
    bool runtimeGone;  // the runtime's end closed
    std::atomic<int> diagnostics;
};

lvHelperSide helper = {-1, {}, false, false, {0}};

// Called by the module on its toolkit's thread as the process ends for a lost server.
void ReportLoss(void)
{
    static const char frame[] = {1, 0, 0, 0, 'L'};
    (void)!send(helper.fd, frame, sizeof frame, MSG_NOSIGNAL);
}

int DiagnosticsOn(void) { return helper.diagnostics.load(); }

// The module's stop check while a dialog is shown (every tenth of a second): a cancel
// from the runtime, or the runtime gone.
int CancelArrived(void)
{
    while (!helper.cancelled) {
        int got = ReadSome(helper.fd, &helper.frames, 0);
        if (got < 0) helper.cancelled = helper.runtimeGone = true;
        if (got <= 0) break;
        std::string body;
        int next;
        while ((next = helper.frames.Next(&body)) > 0)
            if (body == "C") helper.cancelled = true;
        if (next < 0) helper.cancelled = helper.runtimeGone = true;
    }
    return helper.cancelled ? 1 : 0;
}

// Descriptors the runtime had open when it started the helper are none of its business
// (a pipe's write end kept here would keep its reader waiting).
void CloseOtherDescriptors(int keep)
{
    std::vector<int> open;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(dir)) {
            int fd = atoi(e->d_name);
            if (e->d_name[0] != '.' && fd > 2 && fd != keep) open.push_back(fd);
        }
        closedir(dir);
    }
    for (int fd : open) close(fd);  // the listing's own descriptor is closed already
}

// The helper goes by the runtime's name (what ps and top list): the name a process takes
// from the file it runs differs where the runtime was started through a link of another
// name, or its file was replaced meanwhile (the helper then runs /proc/self/exe).
void TakeRuntimesName(void)
{
    std::ifstream in("/proc/" + std::to_string(getppid()) + "/comm");
    std::string name;
    if (std::getline(in, name) && !name.empty()) prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

// The helper ends by _exit alone. An exit() made by a library (Xlib's own end of a lost
// connection, say) on the toolkit's thread would run the destructors of the process and
// the module there while the others run on: it ends here first, quietly. Registered
// after the module loaded, so that it runs before the module's destructors.
void EndQuietly(void) { _exit(1); }

// The helper ends with the runtime: the runtime's end of the pair closing (its end, by
// any means) ends the helper, even while the toolkit holds its main thread (a service it
// waits for without a bound, a display server that went silent). A thread of its own
// watches for that from before the toolkit loads; frames are read by the main thread.
void EndWithTheRuntime(int fd)
{
    try {
        std::thread([fd] {
            pollfd p = {fd, POLLRDHUP, 0};
            while (poll(&p, 1, -1) < 0 && errno == EINTR) {}
            _exit(0);
        }).detach();
    } catch (const std::system_error &) {
        // No thread: the helper still ends at its next read of the pair.
    }
}

int ServeDialogs(int fd)
{
    signal(SIGPIPE, SIG_IGN);
    CloseOtherDescriptors(fd);
    EndWithTheRuntime(fd);
    // The channel came through exec without close-on-exec; whatever the toolkit starts
    // from here (a file manager, a sound player, a bus) must not hold it.
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    TakeRuntimesName();
    helper.fd = fd;
    // The dialogs draw nothing with OpenGL: without GDK's probe of it as its display opens
    // the helper loads no GL driver (a third of the first dialog's wait) and meets no fault
    // of one reading a reply a lost server never sent. A setting of the user's stands.
    setenv("GDK_GL", "disable", 0);
    const lvGtkModule *module = DesktopDialogModule();  // a module that cannot load is said on stderr
    if (!module) {
        lvWireOut out;
        out.bytes = "H";
        out.U32(1);
        out.Text("lv_gtkdialogs.so (the desktop dialogs, over libgtk-3.so.0) could not be loaded");
        SendFrame(fd, out.bytes);
        return 0;
    }
    atexit(EndQuietly);
    module->SetDisplayLostHandler(ReportLoss);
    module->SetDiagnostics(DiagnosticsOn);
    // Tests that run the executable answer its dialogs through GTK as a user would: a
    // library of theirs named here gives the module's test hook.
    if (const char *hookFile = getenv("LV_DIALOG_TEST_HOOK"); hookFile && *hookFile)
        if (void *library = dlopen(hookFile, RTLD_NOW | RTLD_LOCAL))
            if (auto hook = (lvGtkTestHook)dlsym(library, "LvDialogTestHook")) module->SetTestHook(hook, nullptr);
    lvWireOut ready;
    ready.bytes = "H";
    ready.U32(0);
    ready.Text("");
    if (!SendFrame(fd, ready.bytes)) return 0;
    for (;;) {
        std::string body;
        int next;
        while ((next = helper.frames.Next(&body)) == 0)
            if (ReadSome(fd, &helper.frames, -1) < 0) return 0;
        if (next < 0) return 2;
        if (body == "C") continue;  // a cancel that crossed its dialog's answer
        lvGtkRequest r = {};
        int diagnostics = 0;
        if (!DecodeDialogRequest(body, &r, &diagnostics)) return 2;
        SetDialogRequestCallbacks(&r);
        helper.diagnostics = diagnostics;
        helper.cancelled = false;
        int code = module->RunDialog(&r, CancelArrived, nullptr);
        if (helper.runtimeGone || !SendFrame(fd, EncodeDialogAnswer(code, r))) return 0;
    }
}

// ---- The runtime's side ----------------------------------------------------------------------

struct lvRuntimeSide {
    pid_t pid;
    int fd;
    int state;  // 0 no helper, 1 started, -1 the module cannot be loaded (for the rest of the run)
    lvDialogFrames frames;
    bool lossReported;
    // The display server was known to be there in this run (it took a connection as a
    // helper started, a dialog was shown, the run's own connection answered): a server
    // that is not there afterwards was lost, not missing from the start.
    std::atomic<bool> serverSeen;
    int serverProcess;  // the process of the server seen, when known (0 not)
    // The watcher of the helper's word while no dialog waits (see WatchHelper).
    std::thread watcher;
    int watcherWake[2];
    std::atomic<bool> watcherQuit;
    std::atomic<bool> inDialog;
    // The helper's error output: a pipe whose read end a thread of the runtime's copies
    // onto the runtime's own error output (ForwardHelpersErrors). The helper holds neither
    // of the run's output streams: a run piped into another program ends when the runtime
    // does, whatever became of the helper or what it started.
    int errors = -1;
    std::thread forwarder;
    int forwarderWake[2] = {-1, -1};
    // The session bus as the first helper found it: 0 not asked yet, 1 the helpers use it
    // (or none is known), -1 they start without it (see BusServesTheDialogs).
    int bus = 0;
    // A run that ends without closing the requester library (End) leaves the watcher
    // running: a thread left joinable would abort the process as it exits.
    ~lvRuntimeSide()
    {
        if (watcher.joinable()) watcher.detach();
        if (forwarder.joinable()) forwarder.detach();
    }
};

lvRuntimeSide runtimeSide = {-1, -1, 0, {}, false, {false}, 0, {}, {-1, -1}, {false}, {false}, -1, {}, {-1, -1}};

// How long a display server has to answer a connection of the runtime's own.
const int kServerAnswerMs = 2000;

// kTokenDigits hex digits from the system's random source (the clock and the process
// where it gives none).
std::string NewHelperToken(void)
{
    unsigned char bytes[kTokenDigits / 2];
    size_t got = 0;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read(fd, bytes, sizeof bytes);
        got = n > 0 ? (size_t)n : 0;
        close(fd);
    }
    if (got < sizeof bytes) {
        uint64_t mix = (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count() ^ ((uint64_t)getpid() << 32);
        for (size_t i = got; i < sizeof bytes; i++, mix = mix * 6364136223846793005ull + 1442695040888963407ull)
            bytes[i] = (unsigned char)(mix >> 56);
    }
    std::string token;
    for (unsigned char b : bytes) {
        token += "0123456789abcdef"[b >> 4];
        token += "0123456789abcdef"[b & 15];
    }
    return token;
}

// The descriptor the variable names when this process is the runtime's dialog helper: the
// value is "descriptor:token", the descriptor a Unix stream socket with the same token
// waiting in it (taken off it here). -1 for anything else: a variable of the user's.
int HelperDescriptor(const char *value)
{
    const char *colon = strchr(value, ':');
    if (!colon || colon == value || strlen(colon + 1) != kTokenDigits) return -1;
    int fd = 0;
    for (const char *c = value; c < colon; c++) {
        if (*c < '0' || *c > '9' || fd > 1000) return -1;
        fd = fd * 10 + (*c - '0');
    }
    int domain = 0, type = 0;
    socklen_t size = sizeof domain;
    if (fd <= 2 || getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX) return -1;
    size = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return -1;
    char waiting[kTokenDigits];
    ssize_t n = recv(fd, waiting, sizeof waiting, MSG_PEEK | MSG_DONTWAIT);
    if (n != (ssize_t)sizeof waiting || memcmp(waiting, colon + 1, sizeof waiting) != 0) return -1;
    return recv(fd, waiting, sizeof waiting, MSG_DONTWAIT) == n ? fd : -1;
}

// This executable, by the path it was started from while that still names it: a process
// takes its name from the file it runs, and the helper goes by the runtime's. Replaced or
// removed meanwhile, the file still running is /proc/self/exe.
std::string RuntimeExecutable(void)
{
    const char *running = "/proc/self/exe";
    char path[4096];
    ssize_t n = readlink(running, path, sizeof path - 1);
    if (n <= 0 || (size_t)n >= sizeof path - 1) return running;
    path[n] = '\0';
    struct stat named, self;
    if (stat(path, &named) != 0 || stat(running, &self) != 0 || named.st_dev != self.st_dev ||
        named.st_ino != self.st_ino)
        return running;
    return path;
}

// The runtime's argv[0] without its folder: the helper's own, so that ps lists the helper
// under the name the runtime was started by.
std::string RuntimeProgramName(void)
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    first.erase(0, first.find_last_of('/') + 1);
    return first.empty() ? "lumivarra" : first;
}

// The names on the session bus that GTK asks while it starts or while a dialog opens,
// each with libdbus's or GDBus's own wait of 25 seconds or none: the accessibility
// bus's launcher, the file system daemon, the desktop portal.
const char *const kDialogBusNames[] = {"org.a11y.Bus", "org.gtk.vfs.Daemon", "org.freedesktop.portal.Desktop",
                                       nullptr};

// What a helper started without the session bus is given: no accessibility bridge, no
// portal, local files only, settings kept in memory, and a bus address that fails at once
// (an address left out would have the bus library look for one on the X server, or
// launch one). The user's own settings of the first four stand.
const char *const kWithoutBus[][2] = {{"NO_AT_BRIDGE", "1"},
                                      {"GTK_USE_PORTAL", "0"},
                                      {"GIO_USE_VFS", "local"},
                                      {"GSETTINGS_BACKEND", "memory"},
                                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus"}};

// Whether the helpers may use the session bus, asked once for the run: a bus that took
// the connection and never finished its handshake, or a service on it that does not
// answer, held GTK's start (and the dialog, and the run) for good or for 25 seconds a
// dialog. Without one that serves, the helpers start without it, said once on stderr.
// false when a stop came meanwhile.
bool BusServesTheDialogs(int (*stopRequested)(void))
{
    if (runtimeSide.bus != 0) return true;
    char why[1200] = "";
    int answer = ProbeSessionBusServices(kDialogBusNames, why, sizeof why);
    if (stopRequested && stopRequested()) return false;
    runtimeSide.bus = answer < 0 ? -1 : 1;
    if (answer < 0) fprintf(stderr, "lumivarra: the desktop dialogs start without the session bus: %s\n", why);
    return true;
}

// Copies bytes onto the runtime's error output, unless that output takes nothing while the
// copying is to end (wake readable).
void CopyToErrors(const char *bytes, size_t count, int wake)
{
    while (count) {
        pollfd p[2] = {{2, POLLOUT, 0}, {wake, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (!(p[0].revents & POLLOUT)) return;
        ssize_t n = write(2, bytes, count < 4096 ? count : 4096);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        bytes += n;
        count -= (size_t)n;
    }
}

// The thread that copies what the helper writes on its error output onto the runtime's,
// until every writer closed the pipe, or it is woken to end (what is waiting then is
// copied first).
void ForwardHelpersErrors(int from, int wake)
{
    char buffer[4096];
    for (;;) {
        pollfd p[2] = {{from, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bool ending = p[1].revents != 0;
        for (;;) {
            ssize_t n = read(from, buffer, sizeof buffer);
            if (n > 0) {
                CopyToErrors(buffer, (size_t)n, wake);
                if (!ending) break;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || errno != EAGAIN || ending) return;
            break;
        }
    }
}

void StopForwarder(void)
{
    if (runtimeSide.forwarderWake[1] >= 0) (void)!write(runtimeSide.forwarderWake[1], "q", 1);
    if (runtimeSide.forwarder.joinable()) runtimeSide.forwarder.join();
    for (int *fd : {&runtimeSide.forwarderWake[0], &runtimeSide.forwarderWake[1], &runtimeSide.errors}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// The pipe for the helper's error output and its copying thread: the write end for the
// helper (-1 when none can be made: the helper's errors then go nowhere).
int StartForwarder(void)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    if (pipe2(runtimeSide.forwarderWake, O_CLOEXEC) != 0) {
        runtimeSide.forwarderWake[0] = runtimeSide.forwarderWake[1] = -1;
        close(ends[0]);
        close(ends[1]);
        return -1;
    }
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    runtimeSide.errors = ends[0];
    try {
        runtimeSide.forwarder = std::thread(ForwardHelpersErrors, ends[0], runtimeSide.forwarderWake[0]);
    } catch (const std::system_error &) {
        StopForwarder();
        close(ends[1]);
        return -1;
    }
    return ends[1];
}

bool StartHelper(void)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    // dup2 onto the helper's descriptor clears close-on-exec only when it moves the end.
    if (pair[1] == kHelperDescriptor) {
        int moved = fcntl(pair[1], F_DUPFD_CLOEXEC, kHelperDescriptor + 1);
        close(pair[1]);
        pair[1] = moved;
    }
    const char *named = getenv("LV_DIALOG_HELPER");
    // Only the runtime's executable serves dialogs when started again: a test program that
    // calls the requesters itself names one, else there is no helper.
    if ((!named || !*named) && !&lvDialogHelperEntry) {
        fprintf(stderr, "lumivarra: no dialog helper: this program is not the runtime (LV_DIALOG_HELPER names one)\n");
        return false;
    }
    std::string program = named && *named ? named : RuntimeExecutable(), programName = RuntimeProgramName();
    std::vector<std::string> variables;
    for (char **e = environ; e && *e; e++)
        if (strncmp(*e, kServeVariable, sizeof kServeVariable - 1) != 0 || (*e)[sizeof kServeVariable - 1] != '=')
            variables.emplace_back(*e);
    if (runtimeSide.bus < 0) {
        for (const auto &v : kWithoutBus) {
            std::string prefix = std::string(v[0]) + "=";
            bool forced = std::strcmp(v[0], "DBUS_SESSION_BUS_ADDRESS") == 0;
            bool present = false;
            for (std::string &e : variables)
                if (e.compare(0, prefix.size(), prefix) == 0) {
                    present = true;
                    if (forced) e = prefix + v[1];
                }
            if (!present) variables.push_back(prefix + v[1]);
        }
    }
    std::string token = NewHelperToken();
    variables.push_back(std::string(kServeVariable) + "=" + std::to_string(kHelperDescriptor) + ":" + token);
    // Waiting in the pair before the helper starts (an empty socket takes a few bytes at once).
    if (send(pair[0], token.data(), token.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != (ssize_t)token.size()) {
        close(pair[0]);
        close(pair[1]);
        fprintf(stderr, "lumivarra: the dialog helper could not be started: %s\n", strerror(errno));
        return false;
    }
    std::vector<char *> envp;
    for (std::string &v : variables) envp.push_back(&v[0]);
    envp.push_back(nullptr);
    char *argv[] = {&programName[0], nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], kHelperDescriptor);
    // Neither of the run's output streams (nor its input): its errors come through a pipe
    // of the runtime's.
    int errors = StartForwarder();
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errors >= 0) posix_spawn_file_actions_adddup2(&actions, errors, 2);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A group of its own: the terminal's Ctrl+C is the runtime's to take (a stop request,
    // which cancels the dialog), not a death of the helper under it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    int failed = pair[1] < 0 ? EBADF : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pair[1] >= 0) close(pair[1]);
    if (errors >= 0) close(errors);
    if (failed) {
        StopForwarder();
        close(pair[0]);
        fprintf(stderr, "lumivarra: the dialog helper %s could not be started: %s\n", program.c_str(),
                strerror(failed));
        return false;
    }
    runtimeSide.pid = pid;
    runtimeSide.fd = pair[0];
    runtimeSide.state = 1;
    runtimeSide.frames = lvDialogFrames();
    runtimeSide.lossReported = false;
    return true;
}

// Takes what the helper said before its end (its last frames stay readable after it
// closed): the word that its connection broke is all that counts now.
void ReadHelpersLastWords(void)
{
    for (int i = 0; runtimeSide.fd >= 0 && i < 64 && ReadSome(runtimeSide.fd, &runtimeSide.frames, 0) > 0; i++) {}
    std::string body;
    while (runtimeSide.frames.Next(&body) > 0)
        if (body[0] == 'L') runtimeSide.lossReported = true;
}

// The helper's end status, waited for (a helper that closed its end is ending; one that
// does not end within a second is killed). Leaves no helper.
void StopWatcher(void);

int ReapHelper(bool kill)
{
    StopWatcher();
    if (runtimeSide.fd >= 0) close(runtimeSide.fd);
    runtimeSide.fd = -1;
    int status = 0;
    pid_t pid = runtimeSide.pid;
    runtimeSide.pid = -1;
    if (runtimeSide.state > 0) runtimeSide.state = 0;
    if (pid <= 0) return 0;
    // Killed, what it started in its group (its own) goes with it; the group is the
    // helper's while the helper is not yet waited for.
    if (kill) ::kill(-pid, SIGKILL);
    for (int i = 0;; i++) {
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) break;
        if (i == 100) ::kill(-pid, SIGKILL);
        usleep(10000);
    }
    StopForwarder();
    return status;
}

std::string DescribeEnd(int status)
{
    char text[96];
    if (WIFSIGNALED(status))
        snprintf(text, sizeof text, "was ended by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    else
        snprintf(text, sizeof text, "ended with status %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return text;
}

// Whether the display server the helper used is gone, judged as a run with a window
// judges it: a lost server is found on the run's own connection (the round trip ends the
// run there). A run without one makes a connection of its own to the server's socket: no
// server where one was, or another one (its process differs from the one seen), or none
// where the helper's connection broke, is the loss; the server seen answering is not
// lost, whatever the helper said. A display elsewhere than this
// machine, or a server that does not answer in time, is taken on the helper's word.
bool ServerGone(bool reported, int (*stopRequested)(void))
{
    // A server started since under the same number is another one: the one seen is gone.
    int server = runtimeSide.serverProcess;
    int answers = DisplayServerAnswers(getenv("DISPLAY"), kServerAnswerMs, stopRequested, &server);
    if (answers > 0) return false;
    return reported || (answers == 0 && runtimeSide.serverSeen);
}

bool DisplayServerLost(bool reported, int (*stopRequested)(void))
{
    if (RoundTripDisplayServer()) {
        runtimeSide.serverSeen = true;
        return false;
    }
    return ServerGone(reported, stopRequested);
}

int WatcherQuit(void) { return runtimeSide.watcherQuit.load() ? 1 : 0; }

// While no dialog waits, the helper says nothing but that its connection broke ('L',
// as the server is lost) before it ends. A run with a window finds the loss on its own
// connection; one without would go on until its next dialog: this thread looks at what
// arrives meanwhile (without taking it) and ends the run on the loss, as the run's own
// connection would. Woken through watcherWake to end.
//
// What woke it is looked at again once no dialog waits: a dialog's answer the script
// thread took meanwhile leaves nothing, and the watch goes on (taken for the helper's
// end, it had left the loss that came after a run's last dialog unseen).
void WatchHelper(int fd, int wake)
{
    static const char loss[] = {1, 0, 0, 0, 'L'};
    pollfd w = {wake, POLLIN, 0};
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) return;
        if (p[1].revents || runtimeSide.watcherQuit.load()) return;
        if (!p[0].revents) continue;
        if (!runtimeSide.inDialog.load()) {
            char head[sizeof loss];
            ssize_t n = recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;  // taken meanwhile
            if (n == (ssize_t)sizeof head && memcmp(head, loss, sizeof loss) == 0) {
                // The helper's last word: the loss, unless the server seen still answers.
                if (ServerGone(true, WatcherQuit)) EndRunForLostDisplay();
                break;
            }
            // The helper's end without a word (or a failed socket): a server gone with it
            // is the loss, as at a dialog whose helper died; otherwise the next dialog
            // finds the helper ended.
            if (n <= 0) {
                if (!runtimeSide.inDialog.load() && ServerGone(false, WatcherQuit)) EndRunForLostDisplay();
                break;
            }
            // Anything else is a dialog's answer the script thread is about to take.
        }
        // The script thread takes the answer.
        if (poll(&w, 1, 100) > 0) return;
    }
    // Nothing is left to watch: the helper ended, or said its word.
    while (poll(&w, 1, -1) < 0 && errno == EINTR) {}
}

void StartWatcher(void)
{
    runtimeSide.watcherQuit = false;
    if (pipe2(runtimeSide.watcherWake, O_CLOEXEC) != 0) {
        runtimeSide.watcherWake[0] = runtimeSide.watcherWake[1] = -1;
        return;
    }
    try {
        runtimeSide.watcher = std::thread(WatchHelper, runtimeSide.fd, runtimeSide.watcherWake[0]);
    } catch (const std::system_error &) {
        // No thread: the helper's word is read at the next dialog only.
    }
}

void StopWatcher(void)
{
    runtimeSide.watcherQuit = true;
    if (runtimeSide.watcherWake[1] >= 0) (void)!write(runtimeSide.watcherWake[1], "q", 1);
    if (runtimeSide.watcher.joinable()) runtimeSide.watcher.join();
    for (int &end : runtimeSide.watcherWake) {
        if (end >= 0) close(end);
        end = -1;
    }
}

// The helper died with a dialog asked for. Its last words are read, then a lost server
// ends the run as it ends a run with a window; otherwise the dialog answers an error.
int HelperDied(bool stopSent, int (*stopRequested)(void))
{
    ReadHelpersLastWords();
    bool reported = runtimeSide.lossReported;
    int status = ReapHelper(false);
    if (DisplayServerLost(reported, stopRequested)) EndRunForLostDisplay();
    if (stopSent) return ERR_USERABORT;
    fprintf(stderr, "lumivarra: the dialog helper %s\n", DescribeEnd(status).c_str());
    return ERR_EXECUTE;
}

// The helper's dialogs could not open the display: a server lost meanwhile ends the run;
// one that was never there leaves the requester its error, said here.
int DisplayNotOpened(int (*stopRequested)(void))
{
    ReadHelpersLastWords();
    if (DisplayServerLost(runtimeSide.lossReported, stopRequested)) EndRunForLostDisplay();
    const char *name = getenv("DISPLAY");
    fprintf(stderr, "lumivarra: the desktop dialogs could not open the display %s\n", name ? name : "(none)");
    return ERR_UNSUPPORTEDFEAT;
}

int AskHelper(lvGtkRequest *request, int (*stopRequested)(void), void (*serve)(void))
{
    const char *display = getenv("DISPLAY");
    if (!display || !*display || runtimeSide.state < 0) return ERR_UNSUPPORTEDFEAT;
    if (runtimeSide.pid < 0) {
        // Whether a server is there as the helper starts: one gone before the helper's
        // connection is made is lost all the same.
        int server = 0;
        int answers = DisplayServerAnswers(display, kServerAnswerMs, stopRequested, &server);
        if (answers > 0 && !runtimeSide.serverSeen) {
            runtimeSide.serverSeen = true;
            runtimeSide.serverProcess = server;
        }
        // A server of this machine that takes the connection and does not answer in time
        // would hold the helper's toolkit for good: no helper is started on it.
        if (answers < 0 && LocalDisplayNumber(display) >= 0 && !(stopRequested && stopRequested())) {
            fprintf(stderr, "lumivarra: the desktop dialogs could not open the display %s: the display server "
                    "accepts connections but does not answer\n", display);
            return ERR_UNSUPPORTEDFEAT;
        }
        if (!BusServesTheDialogs(stopRequested)) return ERR_USERABORT;
        if (!StartHelper()) return ERR_UNSUPPORTEDFEAT;
        StartWatcher();
    }
    // A stop that finds the helper silent names it, not the poll the wait sleeps in.
    struct WaitNamed {
        WaitNamed() { NoteRunWait("the dialog helper", runtimeSide.pid); }
        ~WaitNamed() { NoteRunWait(nullptr, 0); }
    } named;
    if (!SendFrame(runtimeSide.fd, EncodeDialogRequest(*request, LibraryDiagnosticsOn()))) return HelperDied(false, stopRequested);
    bool stopSent = false;
    auto stoppedAt = std::chrono::steady_clock::now();
    for (;;) {
        std::string body;
        int next;
        while ((next = runtimeSide.frames.Next(&body)) > 0) {
            if (body[0] == 'L') {
                runtimeSide.lossReported = true;
            } else if (body[0] == 'H') {
                lvWireIn in(body);
                uint32_t status = in.U32();
                if (!in.ok || status != 0) {
                    // The module is missing (said on stderr by the helper): as it was.
                    ReapHelper(true);
                    runtimeSide.state = -1;
                    return ERR_UNSUPPORTEDFEAT;
                }
            } else if (body[0] == 'A') {
                int code = 0;
                if (!DecodeDialogAnswer(body, &code, request)) {
                    next = -1;
                } else {
                    // The module answers ERR_UNSUPPORTEDFEAT when its display would not open.
                    if (code == ERR_UNSUPPORTEDFEAT) return DisplayNotOpened(stopRequested);
                    if (code == 0) runtimeSide.serverSeen = true;
                    return stopSent && !request->accepted ? ERR_USERABORT : code;
                }
            } else {
                next = -1;
            }
            if (next < 0) break;
        }
        if (next < 0) {
            // Not the helper's frames: it is ended and the dialog answers an error.
            ReapHelper(true);
            fprintf(stderr, "lumivarra: the dialog helper sent a malformed answer\n");
            return ERR_EXECUTE;
        }
        // Serving, the wait wakes often enough to show a video's frames in time.
        if (ReadSome(runtimeSide.fd, &runtimeSide.frames, serve ? 5 : 100) < 0) return HelperDied(stopSent, stopRequested);
        if (serve) serve();
        if (!stopSent && stopRequested && stopRequested()) {
            stopSent = true;
            stoppedAt = std::chrono::steady_clock::now();
            if (!SendFrame(runtimeSide.fd, "C")) return HelperDied(true, stopRequested);
        }
        // A helper that does not answer a cancel within two seconds is ended.
        if (stopSent && std::chrono::steady_clock::now() - stoppedAt > std::chrono::seconds(2)) {
            ReapHelper(true);
            return ERR_USERABORT;
        }
    }
}

int RunDialogInHelper(lvGtkRequest *request, int (*stopRequested)(void), void (*serve)(void))
{
    runtimeSide.inDialog = true;
    int code = AskHelper(request, stopRequested, serve);
    // A loss said with the answer was taken with it: it is judged now, as the watcher
    // judges one that comes later.
    std::string body;
    while (runtimeSide.fd >= 0 && runtimeSide.frames.Next(&body) > 0)
        if (body[0] == 'L') runtimeSide.lossReported = true;
    if (runtimeSide.fd >= 0 && runtimeSide.lossReported && DisplayServerLost(true, stopRequested)) EndRunForLostDisplay();
    runtimeSide.inDialog = false;
    return code;
}

void NoTestHook(lvGtkTestHook, void *) {}

void StopHelper(void)
{
    if (runtimeSide.pid > 0) ReapHelper(false);  // the closed end ends it
}

void NoDiagnostics(int (*)(void)) {}
void NoLossHandler(void (*)(void)) {}

const lvGtkModule helperTable = {RunDialogInHelper, NoTestHook, StopHelper, NoDiagnostics, NoLossHandler};

}  // namespace

const lvGtkModule *DialogHelperModule(void) { return &helperTable; }

int DialogHelperProcess(void) { return runtimeSide.pid; }

void ServeDialogsIfHelper(void)
{
    const char *value = getenv(kServeVariable);
    int fd = value ? HelperDescriptor(value) : -1;
    if (fd < 0) return;  // none, or a user's own: the runtime runs as always
    unsetenv(kServeVariable);
    _exit(ServeDialogs(fd));
}

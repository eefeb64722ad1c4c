// dialog_helper.cpp - the desktop dialogs' helper process and the runtime's side of it
// (see dialog_helper.h for the frames and the rules of a helper's death).
// Depends on: ui/dialog_helper.h, ui/requesters.h, platform (the display server's round
// trip, the run's end for a lost server, the diagnostics switch).
#include "ui/dialog_helper.h"

#include "base/lverrors.h"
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
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;
// Defined by the runtime's process entry (app/main.cpp), which serves dialogs when started
// again; other programs linking the requesters lack it.
extern "C" __attribute__((weak)) const int lvDialogHelperEntry;

namespace {

const char kServeVariable[] = "LV_DIALOG_SERVE";
const int kHelperDescriptor = 3;  // the helper's end of the pair, in the helper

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
    for (const std::string *s : {&r.title, &r.body, &r.text, &r.path, &r.file}) out.Text(*s);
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
    for (std::string *s : {&r->title, &r->body, &r->text, &r->path, &r->file}) *s = in.Text();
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

int ServeDialogs(int fd)
{
    signal(SIGPIPE, SIG_IGN);
    CloseOtherDescriptors(fd);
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
};

lvRuntimeSide runtimeSide = {-1, -1, 0, {}, false};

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
    std::string program = named && *named ? named : "/proc/self/exe";
    std::vector<std::string> variables;
    for (char **e = environ; e && *e; e++)
        if (strncmp(*e, kServeVariable, sizeof kServeVariable - 1) != 0 || (*e)[sizeof kServeVariable - 1] != '=')
            variables.emplace_back(*e);
    variables.push_back(std::string(kServeVariable) + "=" + std::to_string(kHelperDescriptor));
    std::vector<char *> envp;
    for (std::string &v : variables) envp.push_back(&v[0]);
    envp.push_back(nullptr);
    char *argv[] = {&program[0], nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], kHelperDescriptor);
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
    if (failed) {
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

// The helper's end status, waited for (a helper that closed its end is ending; one that
// does not end within a second is killed). Leaves no helper.
int ReapHelper(bool kill)
{
    if (runtimeSide.fd >= 0) close(runtimeSide.fd);
    runtimeSide.fd = -1;
    int status = 0;
    pid_t pid = runtimeSide.pid;
    runtimeSide.pid = -1;
    if (runtimeSide.state > 0) runtimeSide.state = 0;
    if (pid <= 0) return 0;
    if (kill) ::kill(pid, SIGKILL);
    for (int i = 0;; i++) {
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) break;
        if (i == 100) ::kill(pid, SIGKILL);
        usleep(10000);
    }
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

// The helper died with a dialog asked for. A lost server is found on the run's own
// connection (the round trip ends the run there); a run without one takes the helper's
// word that its connection broke. Otherwise the dialog answers an error.
int HelperDied(bool stopSent)
{
    bool reported = runtimeSide.lossReported;
    int status = ReapHelper(false);
    if (!RoundTripDisplayServer() && reported) EndRunForLostDisplay();
    if (stopSent) return ERR_USERABORT;
    fprintf(stderr, "lumivarra: the dialog helper %s\n", DescribeEnd(status).c_str());
    return ERR_EXECUTE;
}

int RunDialogInHelper(lvGtkRequest *request, int (*stopRequested)(void), void (*serve)(void))
{
    const char *display = getenv("DISPLAY");
    if (!display || !*display || runtimeSide.state < 0) return ERR_UNSUPPORTEDFEAT;
    if (runtimeSide.pid < 0 && !StartHelper()) return ERR_UNSUPPORTEDFEAT;
    // A stop that finds the helper silent names it, not the poll the wait sleeps in.
    struct WaitNamed {
        WaitNamed() { NoteRunWait("the dialog helper", runtimeSide.pid); }
        ~WaitNamed() { NoteRunWait(nullptr, 0); }
    } named;
    if (!SendFrame(runtimeSide.fd, EncodeDialogRequest(*request, LibraryDiagnosticsOn()))) return HelperDied(false);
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
                if (!DecodeDialogAnswer(body, &code, request)) next = -1;
                else return stopSent && !request->accepted ? ERR_USERABORT : code;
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
        if (ReadSome(runtimeSide.fd, &runtimeSide.frames, serve ? 5 : 100) < 0) return HelperDied(stopSent);
        if (serve) serve();
        if (!stopSent && stopRequested && stopRequested()) {
            stopSent = true;
            stoppedAt = std::chrono::steady_clock::now();
            if (!SendFrame(runtimeSide.fd, "C")) return HelperDied(true);
        }
        // A helper that does not answer a cancel within two seconds is ended.
        if (stopSent && std::chrono::steady_clock::now() - stoppedAt > std::chrono::seconds(2)) {
            ReapHelper(true);
            return ERR_USERABORT;
        }
    }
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
    const char *descriptor = getenv(kServeVariable);
    if (!descriptor) return;
    int fd = atoi(descriptor);
    unsetenv(kServeVariable);
    _exit(fd > 2 ? ServeDialogs(fd) : 2);
}

// diagnostics.cpp - the system libraries' own diagnostics: ALSA's error lines and SDL's
// log. A command-line run's standard error is its user's: the lines the libraries write
// there on their own (nine of them from ALSA for a beep on a machine without a sound
// card, before the beep answered at all) pass only while the runtime's debug-output
// switch is on (SetLibraryDiagnostics); otherwise they are dropped. FFmpeg's and GLib's
// logs are handed the same switch by the modules that load them.
//
// Depends on: lvplatform_diagnostics.h, lvplatform_sdlcalls.h; libasound.so.2 at run time
// when present. Limits: any thread.
#include "platform/lvplatform_diagnostics.h"
#include "platform/lvplatform_sdlcalls.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace {

std::atomic<int> gDiagnostics{0};

// ALSA's error handler: file, line, function, errno and a printf-style message. ALSA's own
// handler writes "ALSA lib FILE:LINE:(FUNCTION) MESSAGE[: ERROR]".
void AlsaDiagnostic(const char *file, int line, const char *function, int err, const char *format, ...)
{
    if (!LibraryDiagnosticsOn()) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    std::fprintf(stderr, "ALSA lib %s:%d:(%s) %s%s%s\n", file ? file : "?", line, function ? function : "?", text,
                 err ? ": " : "", err ? std::strerror(err < 0 ? -err : err) : "");
}

void SdlDiagnostic(void *, int category, SDL_LogPriority priority, const char *message)
{
    if (!LibraryDiagnosticsOn()) return;
    std::fprintf(stderr, "SDL (%d, %d): %s\n", category, (int)priority, message ? message : "");
}

}  // namespace

void SetLibraryDiagnostics(int on) { gDiagnostics.store(on != 0, std::memory_order_relaxed); }

int LibraryDiagnosticsOn(void) { return gDiagnostics.load(std::memory_order_relaxed); }

void QuietAlsaDiagnostics(void)
{
    // The handler is libasound's one global: set through the library the sound servers'
    // clients (SDL's ALSA driver, libcanberra's) load later under the same name. The
    // library stays loaded, so that the handler is never left pointing into nothing.
    static std::once_flag once;
    std::call_once(once, [] {
        void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!alsa) return;
        typedef void (*lvAlsaHandler)(const char *, int, const char *, int, const char *, ...);
        auto setHandler = (int (*)(lvAlsaHandler))dlsym(alsa, "snd_lib_error_set_handler");
        if (setHandler) setHandler(AlsaDiagnostic);
    });
}

void QuietSdlDiagnostics(void)
{
    SDL_LogSetOutputFunction(SdlDiagnostic, nullptr);
    QuietAlsaDiagnostics();
}

// main.cpp - the process entry of the runtime executable.
//
// The platform's entry copies the arguments and calls the runtime's main, whose result is
// the exit code. The link marker is read by start-up (ReadLinkMarker), which keeps the
// marker record inside this executable for the link tool to patch.
// Dependencies: app/builtin_libs.h, platform/lvplatform.h, platform/lvplatform_console.h,
// runtime/startup.h.
#include "app/builtin_libs.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_console.h"
#include "platform/lvplatform_leaks.h"
#include "runtime/marker.h"
#include "runtime/startup.h"
#include "runtime/version.h"
#include "ui/dialog_helper.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(LV_THREAD_SANITIZED)
// Race-checking builds only: on an X server, SDL draws windows through the software OpenGL
// driver, which is not built for the checker; its own threads' work on its own state looks
// unsynchronised to it. Likewise fontconfig (in the dialog helper, the same executable
// started again): Pango starts a thread of its own to initialise it while the GTK
// dialog thread reads its configuration, and fontconfig's
// own atomics are invisible to the checker. GLib's worker pool (the file dialog starts
// it, and GIO's file queries run on it) hands work and objects over through GLib's own
// futex-based queues and reference counts, which the checker cannot see either. With
// windows open SDL keeps a D-Bus connection of its own beside the tray item's: libdbus
// takes its global and per-connection locks in an order the checker cannot follow across
// the two, all on the pumping thread.
extern "C" const char *__tsan_default_suppressions()
{
    return "deadlock:libdbus-1.so\n"
           "race:swrast_dri.so\n"
           "race:libgallium\n"
           "race:libfontconfig.so\n"
           "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgtk-3.so\n"
           "race:libgdk-3.so\n";
}
#endif

#if defined(LV_SANITIZED) && !defined(LV_THREAD_SANITIZED)
// Leak-checking builds: what the system libraries keep to the end (the desktop dialogs'
// toolkit, the font configuration, the session bus) is not the applet's leak, and a run
// that showed a dialog ends with the applet's own code without a suppression file.
extern "C" const char *__lsan_default_suppressions()
{
    return LV_SYSTEM_LIBRARY_LEAKS;
}
#ifdef LV_LEAK_CHECKED
static const int leakCheckRegistered = CheckLeaksBeforeLibraryFinalizers();
#endif
#endif

// This executable, started again, is the dialog helper (ui/dialog_helper.cpp looks for it).
extern "C" const int lvDialogHelperEntry = 1;

int main(int argc, char **argv)
{
    // Started again by the runtime as its dialog helper (ui/dialog_helper.h): that, before
    // any applet is looked for, and nothing else.
    ServeDialogsIfHelper();
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        lvLinkInfo link;
        ReadLinkMarker(&link);
        if (!link.linked) {
            WriteDebugOutput("%s\n", GetBannerText());
            return 0;
        }
    }
    InstallBuiltinLibraries();
    SetRuntimeEndsProcess();
    int code = PlatformMain(argc, argv, RuntimeMain);
#if !defined(LV_SANITIZED)
    // Shut-down has closed, written and removed all the run made (plug-ins unloaded, the
    // temporary folder gone): the system libraries' destructors, forty of them once a
    // window was open, would only touch their pages again before the process ends. The
    // checked builds end the usual way, for the leak and race checkers' reports.
    RestoreConsoleTerminal();
    std::fflush(nullptr);
    std::_Exit(code);
#endif
    return code;
}

// lvplatform_leaks.h - what the system libraries under the runtime keep for the life of
// the process, as the leak checker's suppressions (sanitized builds only: the executable
// and every test program hand LV_SYSTEM_LIBRARY_LEAKS to the checker from their
// __lsan_default_suppressions, so a run's exit code is the applet's without a suppression
// file).
//
// Each line names a library, never a function of the runtime: the session bus connection
// SDL opens, the font configuration, the desktop toolkit's type tables, caches and
// per-thread state (the dialog thread's, gone with it), all allocated inside those
// libraries. libsndfile (1.2.0) leaves the Vorbis stream information it set up when an
// Ogg file's headers read but its first packets do not: a few kilobytes per refused file,
// which nothing the runtime can reach frees. libvorbisfile (1.3.7) leaves the list of
// serial numbers it gathered for a later link of a chained Ogg whose headers are damaged
// (a few bytes per such file, at its open). libopusfile (0.12) leaves the comments it
// read from a later link's OpusTags when that link turns out damaged (a few bytes per such
// file, at its open or its read).
#pragma once

#define LV_SYSTEM_LIBRARY_LEAKS \
    "leak:libdbus-1.so\n"       \
    "leak:libfontconfig.so\n"   \
    "leak:libglib-2.0.so\n"     \
    "leak:libgobject-2.0.so\n"  \
    "leak:libgio-2.0.so\n"      \
    "leak:libgtk-3.so\n"        \
    "leak:libgdk-3.so\n"        \
    "leak:libpango\n"           \
    "leak:libcairo.so\n"        \
    "leak:libharfbuzz.so\n"     \
    "leak:libatk\n"             \
    "leak:vorbis_info_init\n"   \
    "leak:libvorbisfile.so\n"   \
    "leak:libopusfile.so\n"

// The leak check, moved among the program's own exit handlers so that it runs before the
// shared libraries' finalizers. Some of those (GnuTLS's, loaded with FFmpeg's libraries)
// make the main thread's first use of their thread-local data, which the loader then
// allocates; the checker of this toolchain takes such a block that starts 16 bytes into a
// page for one with a size header and scans a made-up range of terabytes, dying at its
// first unmapped page ("Tracer caught signal 11") after every test had passed. Called
// from a static constructor: an exit handler registered then runs after the program's
// own (registered later) and before the loader's finalizers (registered first).
#if defined(__SANITIZE_ADDRESS__)
#define LV_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LV_LEAK_CHECKED 1
#endif
#endif
#ifdef LV_LEAK_CHECKED
#include <cstdlib>
#include <sanitizer/lsan_interface.h>
inline int CheckLeaksBeforeLibraryFinalizers()
{
    return atexit([] { __lsan_do_leak_check(); });
}
#endif

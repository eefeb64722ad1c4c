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
// (a few bytes per such file, at its open).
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
    "leak:libvorbisfile.so\n"

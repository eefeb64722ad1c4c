// modules.h - optional modules: parts of the runtime that carry a heavy library only a
// few commands use (the shape rasteriser's OpenCV) live in a module beside the
// executable and are opened with dlopen at their first use, so that an applet which
// never needs them never loads them.
//
// With LV_MODULE_DIR set (tests point it at an empty folder to see a missing module) the
// module is looked for there alone; else beside the executable, through the loader's
// search path, then in the build's folder. A module that cannot be opened is reported
// once on stderr, naming the module and the library it carries; the command that
// needed it answers its error code and the run goes on.
//
// Depends on: nothing of the project. Limits: any thread (the first open is serialised).
#pragma once
#include <cstddef>
#include <mutex>
#include <string>

struct lvOptionalModule {
    const char *file;      // "lv_cvshapes.so"
    const char *entry;     // exported function returning the module's table
    const char *carries;   // the library it carries, for the message ("OpenCV")
    int tried;             // the open was attempted
    const void *table;     // the entry's answer, null when the open failed
    void *handle;          // dlopen handle (kept open for the run)
};

// The module's table, opening it on the first call; null when it cannot be opened.
const void *LoadOptionalModule(lvOptionalModule *module);
// A system library opened on first use the same way (the loader's search path, by its
// soname; in LV_MODULE_DIR alone when that is set): the dlopen handle, or null after one
// message on stderr naming it.
void *OpenSystemLibrary(const char *soname, const char *carries);
// One slot of a library's function table and the function's name.
struct lvSystemFunction {
    const char *name;
    void **slot;
};
// Opens SONAME as OpenSystemLibrary does and fills every slot; true when all were found
// (a library that lacks one is reported on stderr, naming it, and answers false).
bool BindSystemLibrary(const char *soname, const char *carries, const lvSystemFunction *functions, size_t count);
// BindSystemLibrary run once for the whole run (any thread: later callers wait for the
// first); READY is set to its answer, which every call returns.
bool BindSystemLibraryOnce(std::once_flag *once, int *ready, const char *soname, const char *carries,
                           const lvSystemFunction *functions, size_t count);
// The table entry of function F of the table record T (for the X-macro lists).
#define LV_SYSTEM_FUNCTION(table, f) {#f, reinterpret_cast<void **>(&(table).f)},
// FILE's path in the executable's own folder; empty when the executable's path is unknown.
std::string PathBesideExecutable(const char *file);
// Forgets an attempt (tests: the next call looks again; an open handle stays open).
void ForgetOptionalModule(lvOptionalModule *module);

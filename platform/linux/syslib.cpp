// syslib.cpp - binding a system library's function table at its first use (see
// lvplatform_syslib.h).
//
// Depends on: libdl.
#include "platform/lvplatform_syslib.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

bool BindSysLibrary(lvSysLibrary *library)
{
    int state = library->state.load(std::memory_order_acquire);
    if (state != 0) return state > 0;
    std::lock_guard<std::mutex> hold(library->lock);
    state = library->state.load(std::memory_order_relaxed);
    if (state != 0) return state > 0;
    // Never closed: the library stays for the run, as a linked one would. Bound lazily as
    // a linked library is: RTLD_NOW would resolve every call slot of SDL and of the forty
    // libraries it brings at once (some 2,400 lookups more than a program linking SDL makes,
    // for functions a run mostly never calls); the table's own functions are found here.
    void *handle = dlopen(library->soname, RTLD_LAZY | RTLD_LOCAL);
    bool bound = handle != nullptr;
    if (!handle) {
        const char *error = dlerror();
        std::snprintf(library->why, sizeof library->why, "%s", error ? error : "not found");
    }
    for (size_t i = 0; bound && i < library->count; i++) {
        *library->functions[i].slot = dlsym(handle, library->functions[i].name);
        if (!*library->functions[i].slot) {
            std::snprintf(library->why, sizeof library->why, "it lacks %s, which this runtime calls",
                          library->functions[i].name);
            bound = false;
        }
    }
    if (!bound)
        std::fprintf(stderr, "lumivarra: %s (%s) could not be loaded: %s\n", library->soname, library->carries,
                     library->why);
    library->state.store(bound ? 1 : -1, std::memory_order_release);
    return bound;
}

void RequireSysLibrary(lvSysLibrary *library)
{
    if (SysLibraryBound(library)) return;
    if (!BindSysLibrary(library)) std::_Exit(1);
}

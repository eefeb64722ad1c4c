// lvplatform_syslib.h - system libraries the platform layer binds at their first use.
//
// The executable links neither SDL2 nor libdbus: a run that opens no window, plays no
// sound, reads no joystick or clipboard and shows no tray item maps neither them nor the
// forty-odd libraries they bring (X11, Wayland, PulseAudio, ALSA, systemd, libgcrypt
// ...), and pays neither their loading nor their relocation before its first line. Each
// library's functions are a table of pointers, filled from the library at the first call
// through it. The sources calling a library include its call header
// (lvplatform_sdlcalls.h, linux/dbus_calls.h), which names every function the layer uses
// as a macro reading the table, so that a call reads as a plain call and the sources
// read as they would against a linked library. A function missing from a call header's
// list is a direct call, which fails the executable's link: the list is complete.
//
// Depends on: libdl. Limits: any thread; the first bind is serialised.
#pragma once
#include <atomic>
#include <cstddef>
#include <mutex>

// One function of a table: its name and where its address goes.
struct lvSysFunction {
    const char *name;
    void **slot;
};

// A library bound on first use.
struct lvSysLibrary {
    const char *soname;                // "libSDL2-2.0.so.0"
    const char *carries;               // what the runtime uses it for, for the message
    const lvSysFunction *functions;    // the table's slots
    size_t count;
    std::atomic<int> state;            // 0 untried, 1 bound, -1 failed
    std::mutex lock;                   // serialises the bind
    char why[256];                     // why the bind failed
};

// Binds the library once (later calls answer at once): true when every function was
// found. A failure is reported on stderr once, naming the library and what needs it.
bool BindSysLibrary(lvSysLibrary *library);
// Whether the library has been bound (a shut-down step that has nothing to undo unless
// the library was ever used asks this first, rather than loading it to ask).
inline bool SysLibraryBound(const lvSysLibrary *library)
{
    return library->state.load(std::memory_order_acquire) > 0;
}
// For the call headers: binds the library when it is not bound yet. Every path into a
// library's calls binds it first (BindSysLibrary, OpenSdlLibrary) and answers its own
// error when that fails, so this only meets bound libraries; one that is not would end
// the process with status 1 after its message rather than call through an empty table.
void RequireSysLibrary(lvSysLibrary *library);

// For the call headers: declares a library's call table Type (a pointer of each function's
// own type for every name LIST passes to its argument, then any further fields given), the
// table and library records defined beside the binding, and Calls(), which answers the
// table and binds the library at the first call.
#define LV_SYSLIB_FIELD(f) decltype(&::f) f;
#define LV_SYSLIB_CALL_TABLE(Type, LIST, table, library, Calls, ...) \
    struct Type {                                                    \
        LIST(LV_SYSLIB_FIELD)                                        \
        __VA_ARGS__                                                  \
    };                                                               \
    extern Type table;                                               \
    extern lvSysLibrary library;                                     \
    inline const Type &Calls(void)                                   \
    {                                                                \
        if (!SysLibraryBound(&library)) RequireSysLibrary(&library); \
        return table;                                                \
    }

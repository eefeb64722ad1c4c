// sdl_calls.cpp - SDL2's function table, bound at the first call (see
// lvplatform_sdlcalls.h).
//
// Depends on: lvplatform_syslib.h, SDL2's headers.
#define LV_SDL_NO_CALL_MACROS
#include "platform/lvplatform_sdlcalls.h"

#include <cstdio>
#include <iterator>

// The entries below hold the addresses of this table's members, so binding the library fills it in
// place.
lvSdlFunctions sdlFunctions;

namespace {
// Pairs a function's name as text with the address of its slot in the table.
#define LV_SDL_ENTRY(f) {#f, reinterpret_cast<void **>(&sdlFunctions.f)},
const lvSysFunction sdlEntries[] = {
    LV_SDL_FUNCTIONS(LV_SDL_ENTRY)
    {"SDL_GetWindowWMInfo", reinterpret_cast<void **>(&sdlFunctions.GetWindowWMInfo)},
};
#undef LV_SDL_ENTRY
}  // namespace

lvSysLibrary sdlLibrary = {"libSDL2-2.0.so.0", "windows, sound and input", sdlEntries, std::size(sdlEntries),
                           {0}, {}, {}};

// On failure the library record's reason is copied out; errorText may be null when the caller
// wants none.
bool OpenSdlLibrary(char *errorText, size_t errorSize)
{
    if (BindSysLibrary(&sdlLibrary)) return true;
    if (errorText && errorSize) std::snprintf(errorText, errorSize, "%s", sdlLibrary.why);
    return false;
}

// Forwards through the bound table.
extern "C" SDL_bool LvSdlGetWindowWMInfo(SDL_Window *window, struct SDL_SysWMinfo *info)
{
    return SdlCalls().GetWindowWMInfo(window, info);
}

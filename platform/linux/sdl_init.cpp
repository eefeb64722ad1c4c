// One reference count per SDL subsystem, so that windows, audio and joysticks can start
// and stop in any order without quitting each other's subsystems.
#include "platform/lvplatform_sdl.h"
#include "platform/lvplatform_memory.h"
#include "platform/lvplatform_diagnostics.h"
#include "platform/lvplatform_events.h"

#include "platform/lvplatform_sdlcalls.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct lvSdlSubsystemCount {
    uint32_t flag;
    int count;
};

lvSdlSubsystemCount gSdlCounts[] = {
    {SDL_INIT_TIMER, 0},    {SDL_INIT_AUDIO, 0},          {SDL_INIT_VIDEO, 0},  {SDL_INIT_JOYSTICK, 0},
    {SDL_INIT_HAPTIC, 0},   {SDL_INIT_GAMECONTROLLER, 0}, {SDL_INIT_EVENTS, 0}, {SDL_INIT_SENSOR, 0},
};

// SDL's allocations go through the large-block allocator: a software renderer's window
// surface and every streaming texture are whole pictures that SDL clears when it makes
// them, a page fault per 4 KiB page otherwise. Blocks SDL had before the switch (hint
// strings) are heap blocks, which FreeLargeMemory hands back to the heap.
void *SdlMalloc(size_t size) { return ReallocLargeMemory(nullptr, size ? size : 1); }
void *SdlCalloc(size_t count, size_t size)
{
    if (size && count > SIZE_MAX / size) return nullptr;
    size_t bytes = count * size;
    if (bytes == 0) bytes = 1;
    if (bytes < LV_LARGE_BLOCK) return std::calloc(1, bytes);
    return ReallocLargeMemory(nullptr, bytes);  // a fresh mapping reads as zero
}
void *SdlRealloc(void *block, size_t size) { return ReallocLargeMemory(block, size ? size : 1); }
void SdlFree(void *block) { FreeLargeMemory(block); }

void UseLargeBlocksForSdl() {
    static bool done = false;
    if (done) return;
    done = true;
    SDL_SetMemoryFunctions(SdlMalloc, SdlCalloc, SdlRealloc, SdlFree);
}

// SDL connects to the session and system buses as a subsystem starts (for input methods,
// the screen saver's inhibition and thread priorities) and waits for each handshake
// without a bound: a bus that took the connection and says nothing held the start for
// good, with an off-screen window too. Nothing the runtime does needs SDL's connections
// (the tray and notifications open their own, bounded), so SDL is shown no bus while it
// starts: an address no transport knows fails at once, and never autolaunches a bus by
// forking the process. SDL does not try again afterwards. The user's values are put back
// for the programs the applet starts.
class lvBusesHiddenFromSdl {
public:
    lvBusesHiddenFromSdl()
    {
        for (Saved &v : saved) {
            const char *value = std::getenv(v.name);
            v.had = value != nullptr;
            if (value) v.value = value;
            setenv(v.name, "disabled:", 1);
        }
    }
    ~lvBusesHiddenFromSdl()
    {
        for (Saved &v : saved)
            if (v.had) setenv(v.name, v.value.c_str(), 1);
            else unsetenv(v.name);
    }

private:
    struct Saved {
        const char *name;
        bool had;
        std::string value;
    } saved[2] = {{"DBUS_SESSION_BUS_ADDRESS", false, {}}, {"DBUS_SYSTEM_BUS_ADDRESS", false, {}}};
};

bool AnySubsystemLeft() {
    for (const lvSdlSubsystemCount &c : gSdlCounts)
        if (c.count > 0) return true;
    return false;
}

}  // namespace

std::recursive_mutex &SdlInitLock() {
    static std::recursive_mutex lock;
    return lock;
}

const char *HeldServerName(uint32_t sdlInitFlags) {
    static char name[320];
    if (sdlInitFlags & SDL_INIT_VIDEO) {
        const char *display = std::getenv("DISPLAY"), *wayland = std::getenv("WAYLAND_DISPLAY");
        if (display && *display) std::snprintf(name, sizeof name, "The display server at DISPLAY=%.256s", display);
        else if (wayland && *wayland) std::snprintf(name, sizeof name, "The display server at %.256s", wayland);
        else std::snprintf(name, sizeof name, "The display server");
        return name;
    }
    return sdlInitFlags & SDL_INIT_AUDIO ? "The sound server" : "A desktop service";
}

bool AcquireSdlSubsystems(uint32_t sdlInitFlags, char *errorText, size_t errorSize) {
    std::lock_guard<std::recursive_mutex> guard(SdlInitLock());
    // SDL is loaded here, at the first window, sound or joystick, not at start.
    if (!OpenSdlLibrary(errorText, errorSize)) return false;
    UseLargeBlocksForSdl();
    QuietSdlDiagnostics();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    uint32_t wanted = 0;
    for (const lvSdlSubsystemCount &c : gSdlCounts)
        if ((sdlInitFlags & c.flag) && c.count == 0) wanted |= c.flag;
    // SDL's start waits for the display, sound and bus servers' replies without a bound.
    int failed = 0;
    if (wanted != 0) {
        lvBusesHiddenFromSdl hidden;
        int watched = BeginHeldCall(HeldServerName(wanted));
        failed = SDL_InitSubSystem(wanted);
        EndHeldCall(watched);
    }
    if (failed != 0) {
        if (errorText && errorSize) std::snprintf(errorText, errorSize, "%s", SDL_GetError());
        if (!AnySubsystemLeft()) SDL_Quit();
        return false;
    }
    for (lvSdlSubsystemCount &c : gSdlCounts)
        if (sdlInitFlags & c.flag) ++c.count;
    return true;
}

void ReleaseSdlSubsystems(uint32_t sdlInitFlags) {
    if (!SdlLoaded()) return;
    std::lock_guard<std::recursive_mutex> guard(SdlInitLock());
    uint32_t ending = 0;
    for (lvSdlSubsystemCount &c : gSdlCounts) {
        if (!(sdlInitFlags & c.flag) || c.count == 0) continue;
        if (--c.count == 0) ending |= c.flag;
    }
    if (ending != 0) SDL_QuitSubSystem(ending);
    if (!AnySubsystemLeft()) SDL_Quit();
}

// The drivers tried: SDL_AUDIODRIVER's choice, or, with none named, SDL's own list in
// order (its "disk" and "dummy" drivers are never taken unless named) and the one that
// started. With no sound server and no card, PulseAudio does not start, ALSA starts and
// then finds no device.
void DescribeSdlAudioProblem(char *text, size_t size, const char *driver, const char *why)
{
    if (!text || !size) return;
    const char *named = getenv("SDL_AUDIODRIVER");
    if (named && *named) {
        snprintf(text, size, "SDL audio driver %s (SDL_AUDIODRIVER): %s", driver ? driver : named, why);
        return;
    }
    char tried[160] = "";
    size_t used = 0;
    for (int i = 0, n = SDL_GetNumAudioDrivers(); i < n && used < sizeof tried; i++) {
        const char *name = SDL_GetAudioDriver(i);
        if (!name || !strcmp(name, "disk") || !strcmp(name, "dummy")) continue;
        int wrote = snprintf(tried + used, sizeof tried - used, "%s%s", used ? ", " : "", name);
        if (wrote > 0) used += (size_t)wrote;
    }
    if (driver)
        snprintf(text, size, "SDL audio driver %s (the first of %s that started): %s", driver, tried, why);
    else
        snprintf(text, size, "no SDL audio driver started (tried %s): %s", tried, why);
}

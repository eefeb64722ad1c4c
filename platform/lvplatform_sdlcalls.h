// lvplatform_sdlcalls.h - SDL2 as the platform layer calls it: a table bound at the first
// call (see lvplatform_syslib.h), so that a run that opens no window and plays no sound
// never maps SDL2 and the libraries it brings.
//
// Every source that calls SDL includes this header (it includes SDL.h itself); each SDL
// function the layer uses is a macro reading the table, so calls read as plain calls. A
// call to a function not in LV_SDL_FUNCTIONS fails the executable's link: add it there.
// SDL_GetWindowWMInfo is a function of its own here (SDL_syswm.h, which some sources
// include after this header, declares it again under the macro's name).
// The first call through the table loads SDL; a shut-down step that only has something
// to undo when SDL was used asks SdlLoaded() first.
//
// Depends on: lvplatform_syslib.h, SDL2's headers (not its library).
#pragma once
#include <SDL.h>

#include "platform/lvplatform_syslib.h"

// One list of names drives the whole binding: the table macro below expands it into the members
// that SdlCalls() hands out, and the call macros further down turn each ordinary SDL call into a
// read of the member of the same name. The list has to be expanded while those names are still
// plain, which is why the table comes before the call macros. A new function needs two edits, an X
// line here and a matching macro below. With only the X line, calls compile against SDL.h's
// declaration but miss the table; with only the macro, the member does not exist and the call does
// not compile.
#define LV_SDL_FUNCTIONS(X) \
    X(SDL_AddEventWatch) \
    X(SDL_AddTimer) \
    X(SDL_CaptureMouse) \
    X(SDL_CloseAudioDevice) \
    X(SDL_CreateColorCursor) \
    X(SDL_CreateRGBSurfaceWithFormatFrom) \
    X(SDL_CreateRenderer) \
    X(SDL_CreateSystemCursor) \
    X(SDL_CreateTexture) \
    X(SDL_CreateWindow) \
    X(SDL_DelEventWatch) \
    X(SDL_DequeueAudio) \
    X(SDL_DestroyRenderer) \
    X(SDL_DestroyTexture) \
    X(SDL_DestroyWindow) \
    X(SDL_EventState) \
    X(SDL_FreeCursor) \
    X(SDL_FreeSurface) \
    X(SDL_GameControllerClose) \
    X(SDL_GameControllerEventState) \
    X(SDL_GameControllerGetAxis) \
    X(SDL_GameControllerGetButton) \
    X(SDL_GameControllerGetJoystick) \
    X(SDL_GameControllerOpen) \
    X(SDL_GetAudioDriver) \
    X(SDL_GetClipboardText) \
    X(SDL_GetClosestDisplayMode) \
    X(SDL_GetCurrentAudioDriver) \
    X(SDL_GetCurrentDisplayMode) \
    X(SDL_GetCurrentVideoDriver) \
    X(SDL_GetDisplayBounds) \
    X(SDL_GetDisplayDPI) \
    X(SDL_GetDisplayMode) \
    X(SDL_GetDisplayUsableBounds) \
    X(SDL_GetError) \
    X(SDL_GetGlobalMouseState) \
    X(SDL_GetKeyboardFocus) \
    X(SDL_GetMouseFocus) \
    X(SDL_GetNumAudioDrivers) \
    X(SDL_GetNumDisplayModes) \
    X(SDL_GetNumVideoDisplays) \
    X(SDL_GetRendererInfo) \
    X(SDL_GetRendererOutputSize) \
    X(SDL_GetTicks) \
    X(SDL_GetWindowBordersSize) \
    X(SDL_GetWindowDisplayIndex) \
    X(SDL_GetWindowFlags) \
    X(SDL_GetWindowFromID) \
    X(SDL_GetWindowID) \
    X(SDL_GetWindowPixelFormat) \
    X(SDL_GetWindowPosition) \
    X(SDL_GetWindowSize) \
    X(SDL_GetWindowSurface) \
    X(SDL_HasClipboardText) \
    X(SDL_InitSubSystem) \
    X(SDL_IntersectRect) \
    X(SDL_IsGameController) \
    X(SDL_JoystickClose) \
    X(SDL_JoystickEventState) \
    X(SDL_JoystickGetAttached) \
    X(SDL_JoystickGetAxis) \
    X(SDL_JoystickGetButton) \
    X(SDL_JoystickGetDeviceInstanceID) \
    X(SDL_JoystickGetHat) \
    X(SDL_JoystickNumAxes) \
    X(SDL_JoystickNumButtons) \
    X(SDL_JoystickNumHats) \
    X(SDL_JoystickOpen) \
    X(SDL_JoystickUpdate) \
    X(SDL_LockAudioDevice) \
    X(SDL_LockJoysticks) \
    X(SDL_LockTexture) \
    X(SDL_LogSetOutputFunction) \
    X(SDL_MinimizeWindow) \
    X(SDL_NumJoysticks) \
    X(SDL_OpenAudioDevice) \
    X(SDL_PauseAudioDevice) \
    X(SDL_PeepEvents) \
    X(SDL_PumpEvents) \
    X(SDL_Quit) \
    X(SDL_QuitSubSystem) \
    X(SDL_RaiseWindow) \
    X(SDL_RenderClear) \
    X(SDL_RenderCopy) \
    X(SDL_RenderPresent) \
    X(SDL_RenderReadPixels) \
    X(SDL_RestoreWindow) \
    X(SDL_SetClipboardText) \
    X(SDL_SetCursor) \
    X(SDL_SetHint) \
    X(SDL_SetMemoryFunctions) \
    X(SDL_SetRenderDrawColor) \
    X(SDL_SetTextureBlendMode) \
    X(SDL_SetTextureScaleMode) \
    X(SDL_SetWindowData) \
    X(SDL_SetWindowDisplayMode) \
    X(SDL_SetWindowFullscreen) \
    X(SDL_SetWindowIcon) \
    X(SDL_SetWindowInputFocus) \
    X(SDL_SetWindowPosition) \
    X(SDL_SetWindowSize) \
    X(SDL_SetWindowTitle) \
    X(SDL_ShowMessageBox) \
    X(SDL_ShowWindow) \
    X(SDL_StartTextInput) \
    X(SDL_StopTextInput) \
    X(SDL_TLSCleanup) \
    X(SDL_UnionRect) \
    X(SDL_UnlockAudioDevice) \
    X(SDL_UnlockJoysticks) \
    X(SDL_UnlockTexture) \
    X(SDL_UpdateTexture) \
    X(SDL_WarpMouseInWindow) \
    X(SDL_WasInit) \
    X(SDL_free)

// The table, SDL loaded at the first call: each path in (AcquireSdlSubsystems, StartVideo)
// loads it with OpenSdlLibrary first and answers its command's error without it.
LV_SYSLIB_CALL_TABLE(lvSdlFunctions, LV_SDL_FUNCTIONS, sdlFunctions, sdlLibrary, SdlCalls,
                     SDL_bool (*GetWindowWMInfo)(SDL_Window *window, struct SDL_SysWMinfo *info);)
// Loads SDL: false with the reason in errorText when it cannot be loaded.
bool OpenSdlLibrary(char *errorText, size_t errorSize);
// Whether SDL was loaded in this run.
inline bool SdlLoaded(void)
{
    // Asks about the library record directly instead of going through SdlCalls(), so the question
    // itself does not load SDL. Clean-up code can therefore use it in a run that never touched
    // SDL.
    return SysLibraryBound(&sdlLibrary);
}
// C linkage is required because SDL_syswm.h, included after this header, declares the same
// function again under this name and inside its own extern "C" block; a first declaration with C++
// linkage would conflict with that one. The struct is named only by its tag, so this header does
// not need SDL_syswm.h and the system headers it brings in.
extern "C" SDL_bool LvSdlGetWindowWMInfo(SDL_Window *window, struct SDL_SysWMinfo *info);

#ifndef LV_SDL_NO_CALL_MACROS
// These macros take no parameters, so they also work where a function is named without being
// called: passing SDL_free as a callback hands over the pointer stored in the table. The name
// inside the replacement is not expanded again, since the preprocessor does not re-expand a macro
// within its own expansion, so SDL_AddTimer(10, f, p) becomes (SdlCalls().SDL_AddTimer)(10, f, p).
// They must stay after the include of SDL.h, whose declarations of the same names would otherwise
// be rewritten into invalid code. A source that needs the plain names defines
// LV_SDL_NO_CALL_MACROS before including this header.
#define SDL_AddEventWatch (SdlCalls().SDL_AddEventWatch)
// SDL runs a timer's callback on a thread of its own, so the callback must not touch video or
// window state directly; it has to hand such work to the thread that pumps events.
#define SDL_AddTimer (SdlCalls().SDL_AddTimer)
#define SDL_CaptureMouse (SdlCalls().SDL_CaptureMouse)
#define SDL_CloseAudioDevice (SdlCalls().SDL_CloseAudioDevice)
#define SDL_CreateColorCursor (SdlCalls().SDL_CreateColorCursor)
// The surface made here borrows the caller's pixels without copying them. The pixel memory must
// outlive the surface, and SDL_FreeSurface leaves that memory for its owner to free.
#define SDL_CreateRGBSurfaceWithFormatFrom (SdlCalls().SDL_CreateRGBSurfaceWithFormatFrom)
#define SDL_CreateRenderer (SdlCalls().SDL_CreateRenderer)
#define SDL_CreateSystemCursor (SdlCalls().SDL_CreateSystemCursor)
#define SDL_CreateTexture (SdlCalls().SDL_CreateTexture)
#define SDL_CreateWindow (SdlCalls().SDL_CreateWindow)
// A watch is removed only when both the callback and the user data pointer match those given to
// SDL_AddEventWatch; with a different pointer the watch stays registered.
#define SDL_DelEventWatch (SdlCalls().SDL_DelEventWatch)
#define SDL_DequeueAudio (SdlCalls().SDL_DequeueAudio)
#define SDL_DestroyRenderer (SdlCalls().SDL_DestroyRenderer)
#define SDL_DestroyTexture (SdlCalls().SDL_DestroyTexture)
#define SDL_DestroyWindow (SdlCalls().SDL_DestroyWindow)
#define SDL_EventState (SdlCalls().SDL_EventState)
#define SDL_FreeCursor (SdlCalls().SDL_FreeCursor)
#define SDL_FreeSurface (SdlCalls().SDL_FreeSurface)
#define SDL_GameControllerClose (SdlCalls().SDL_GameControllerClose)
#define SDL_GameControllerEventState (SdlCalls().SDL_GameControllerEventState)
#define SDL_GameControllerGetAxis (SdlCalls().SDL_GameControllerGetAxis)
#define SDL_GameControllerGetButton (SdlCalls().SDL_GameControllerGetButton)
#define SDL_GameControllerGetJoystick (SdlCalls().SDL_GameControllerGetJoystick)
#define SDL_GameControllerOpen (SdlCalls().SDL_GameControllerOpen)
#define SDL_GetAudioDriver (SdlCalls().SDL_GetAudioDriver)
// The returned text belongs to the caller and is released with SDL_free, not with free or delete,
// because SDL may be running on another allocator.
#define SDL_GetClipboardText (SdlCalls().SDL_GetClipboardText)
#define SDL_GetClosestDisplayMode (SdlCalls().SDL_GetClosestDisplayMode)
#define SDL_GetCurrentAudioDriver (SdlCalls().SDL_GetCurrentAudioDriver)
#define SDL_GetCurrentDisplayMode (SdlCalls().SDL_GetCurrentDisplayMode)
#define SDL_GetCurrentVideoDriver (SdlCalls().SDL_GetCurrentVideoDriver)
#define SDL_GetDisplayBounds (SdlCalls().SDL_GetDisplayBounds)
#define SDL_GetDisplayDPI (SdlCalls().SDL_GetDisplayDPI)
#define SDL_GetDisplayMode (SdlCalls().SDL_GetDisplayMode)
#define SDL_GetDisplayUsableBounds (SdlCalls().SDL_GetDisplayUsableBounds)
#define SDL_GetError (SdlCalls().SDL_GetError)
#define SDL_GetGlobalMouseState (SdlCalls().SDL_GetGlobalMouseState)
#define SDL_GetKeyboardFocus (SdlCalls().SDL_GetKeyboardFocus)
#define SDL_GetMouseFocus (SdlCalls().SDL_GetMouseFocus)
#define SDL_GetNumAudioDrivers (SdlCalls().SDL_GetNumAudioDrivers)
#define SDL_GetNumDisplayModes (SdlCalls().SDL_GetNumDisplayModes)
#define SDL_GetNumVideoDisplays (SdlCalls().SDL_GetNumVideoDisplays)
#define SDL_GetRendererInfo (SdlCalls().SDL_GetRendererInfo)
#define SDL_GetRendererOutputSize (SdlCalls().SDL_GetRendererOutputSize)
// The count is in 32-bit milliseconds and wraps after about 49.7 days. Subtracting as unsigned
// values keeps intervals right across the wrap: a start of 4294967290 and a present value of 5
// give 11 ms, while comparing the two values directly would put the later one first.
#define SDL_GetTicks (SdlCalls().SDL_GetTicks)
#define SDL_GetWindowBordersSize (SdlCalls().SDL_GetWindowBordersSize)
#define SDL_GetWindowDisplayIndex (SdlCalls().SDL_GetWindowDisplayIndex)
#define SDL_GetWindowFlags (SdlCalls().SDL_GetWindowFlags)
#define SDL_GetWindowFromID (SdlCalls().SDL_GetWindowFromID)
#define SDL_GetWindowID (SdlCalls().SDL_GetWindowID)
#define SDL_GetWindowPixelFormat (SdlCalls().SDL_GetWindowPixelFormat)
#define SDL_GetWindowPosition (SdlCalls().SDL_GetWindowPosition)
#define SDL_GetWindowSize (SdlCalls().SDL_GetWindowSize)
#define SDL_GetWindowSurface (SdlCalls().SDL_GetWindowSurface)
#define SDL_HasClipboardText (SdlCalls().SDL_HasClipboardText)
// Services reach this through AcquireSdlSubsystems, which counts references per subsystem and
// reports failure with SDL's text. Starting a subsystem directly leaves that count unaware of the
// new user.
#define SDL_InitSubSystem (SdlCalls().SDL_InitSubSystem)
#define SDL_IntersectRect (SdlCalls().SDL_IntersectRect)
#define SDL_IsGameController (SdlCalls().SDL_IsGameController)
#define SDL_JoystickClose (SdlCalls().SDL_JoystickClose)
#define SDL_JoystickEventState (SdlCalls().SDL_JoystickEventState)
#define SDL_JoystickGetAttached (SdlCalls().SDL_JoystickGetAttached)
#define SDL_JoystickGetAxis (SdlCalls().SDL_JoystickGetAxis)
#define SDL_JoystickGetButton (SdlCalls().SDL_JoystickGetButton)
#define SDL_JoystickGetDeviceInstanceID (SdlCalls().SDL_JoystickGetDeviceInstanceID)
#define SDL_JoystickGetHat (SdlCalls().SDL_JoystickGetHat)
#define SDL_JoystickNumAxes (SdlCalls().SDL_JoystickNumAxes)
#define SDL_JoystickNumButtons (SdlCalls().SDL_JoystickNumButtons)
#define SDL_JoystickNumHats (SdlCalls().SDL_JoystickNumHats)
#define SDL_JoystickOpen (SdlCalls().SDL_JoystickOpen)
#define SDL_JoystickUpdate (SdlCalls().SDL_JoystickUpdate)
// While the device is locked its audio callback does not run, so data shared with the callback can
// be changed. Each lock needs its SDL_UnlockAudioDevice, and long work in between can make
// playback drop out.
#define SDL_LockAudioDevice (SdlCalls().SDL_LockAudioDevice)
#define SDL_LockJoysticks (SdlCalls().SDL_LockJoysticks)
#define SDL_LockTexture (SdlCalls().SDL_LockTexture)
#define SDL_LogSetOutputFunction (SdlCalls().SDL_LogSetOutputFunction)
#define SDL_MinimizeWindow (SdlCalls().SDL_MinimizeWindow)
#define SDL_NumJoysticks (SdlCalls().SDL_NumJoysticks)
#define SDL_OpenAudioDevice (SdlCalls().SDL_OpenAudioDevice)
#define SDL_PauseAudioDevice (SdlCalls().SDL_PauseAudioDevice)
// Reads or changes the queue without collecting new input from the system, so a caller that wants
// fresh events runs SDL_PumpEvents first, on the thread that set up video.
#define SDL_PeepEvents (SdlCalls().SDL_PeepEvents)
#define SDL_PumpEvents (SdlCalls().SDL_PumpEvents)
// Ends every subsystem at once, whatever references other services still hold, so the ordinary way
// out is ReleaseSdlSubsystems, which gets here only after the last one has gone. Like the other
// macros it goes through SdlCalls(), so using it in a run without SDL would load the library
// merely to shut it down.
#define SDL_Quit (SdlCalls().SDL_Quit)
#define SDL_QuitSubSystem (SdlCalls().SDL_QuitSubSystem)
#define SDL_RaiseWindow (SdlCalls().SDL_RaiseWindow)
#define SDL_RenderClear (SdlCalls().SDL_RenderClear)
#define SDL_RenderCopy (SdlCalls().SDL_RenderCopy)
#define SDL_RenderPresent (SdlCalls().SDL_RenderPresent)
// Reads the current render target, so a picture of a finished frame has to be taken before
// SDL_RenderPresent; after presenting, the contents of the back buffer are no longer defined.
#define SDL_RenderReadPixels (SdlCalls().SDL_RenderReadPixels)
#define SDL_RestoreWindow (SdlCalls().SDL_RestoreWindow)
#define SDL_SetClipboardText (SdlCalls().SDL_SetClipboardText)
#define SDL_SetCursor (SdlCalls().SDL_SetCursor)
#define SDL_SetHint (SdlCalls().SDL_SetHint)
// Has to come before SDL allocates anything, since a block obtained from one allocator and
// released through another corrupts the heap.
#define SDL_SetMemoryFunctions (SdlCalls().SDL_SetMemoryFunctions)
#define SDL_SetRenderDrawColor (SdlCalls().SDL_SetRenderDrawColor)
#define SDL_SetTextureBlendMode (SdlCalls().SDL_SetTextureBlendMode)
#define SDL_SetTextureScaleMode (SdlCalls().SDL_SetTextureScaleMode)
#define SDL_SetWindowData (SdlCalls().SDL_SetWindowData)
#define SDL_SetWindowDisplayMode (SdlCalls().SDL_SetWindowDisplayMode)
#define SDL_SetWindowFullscreen (SdlCalls().SDL_SetWindowFullscreen)
#define SDL_SetWindowIcon (SdlCalls().SDL_SetWindowIcon)
#define SDL_SetWindowInputFocus (SdlCalls().SDL_SetWindowInputFocus)
#define SDL_SetWindowPosition (SdlCalls().SDL_SetWindowPosition)
#define SDL_SetWindowSize (SdlCalls().SDL_SetWindowSize)
#define SDL_SetWindowTitle (SdlCalls().SDL_SetWindowTitle)
#define SDL_ShowMessageBox (SdlCalls().SDL_ShowMessageBox)
#define SDL_ShowWindow (SdlCalls().SDL_ShowWindow)
#define SDL_StartTextInput (SdlCalls().SDL_StartTextInput)
#define SDL_StopTextInput (SdlCalls().SDL_StopTextInput)
#define SDL_TLSCleanup (SdlCalls().SDL_TLSCleanup)
#define SDL_UnionRect (SdlCalls().SDL_UnionRect)
#define SDL_UnlockAudioDevice (SdlCalls().SDL_UnlockAudioDevice)
#define SDL_UnlockJoysticks (SdlCalls().SDL_UnlockJoysticks)
#define SDL_UnlockTexture (SdlCalls().SDL_UnlockTexture)
#define SDL_UpdateTexture (SdlCalls().SDL_UpdateTexture)
#define SDL_WarpMouseInWindow (SdlCalls().SDL_WarpMouseInWindow)
// Tells which subsystems are running, but asking loads SDL if it is not there yet. Where the
// question is only whether SDL was used at all, SdlLoaded() answers it without that cost.
#define SDL_WasInit (SdlCalls().SDL_WasInit)
#define SDL_free (SdlCalls().SDL_free)
// This name maps to a plain function name instead of a table member because the later declaration
// in SDL_syswm.h passes through the macro too. There it turns into a valid redeclaration of
// LvSdlGetWindowWMInfo, whereas a replacement of the form (SdlCalls().member) would leave a syntax
// error in that header.
#define SDL_GetWindowWMInfo LvSdlGetWindowWMInfo
#endif

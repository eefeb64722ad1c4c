// libs_core.h - the runtime core's own command libraries as the library table sees them:
// base, error, object, compress, amiga and mobile. Each library is one row {name, open
// function, constants getter} of the library table (runtime/libtable.h); an open function
// registers the library's commands (as globals, lower-cased) and its command list, and
// installs its shut-down step where it has one; the constants are defined by whoever opens
// the library (DefineConstants) before the open function runs.
//
// How start-up wires the run to them: InstallRuntimeHost() and SetMainVMState(L) once the
// machine exists; the rows below in the library table; at shut-down the libraries' close
// steps, then ReportFinalErrorWithSwitches (runtime/errors.h) and FreeRuntimeLists().
//
// Depends on: vm/lvvm.h, runtime/libtable.h, runtime/lib_base.h, runtime/objects.h.
// Used on the script thread (start-up: the main thread).
#pragma once
#include "runtime/lib_base.h"
#include "runtime/libtable.h"
#include "runtime/objects.h"
#include "vm/lvvm.h"

// ---- Library rows -----------------------------------------------------------------------

// Open functions: each registers its commands as globals and its command list. 0 or ERR_MEM.
// (OpenBaseLibrary and GetBaseConstants: runtime/lib_base.h.)
int OpenErrorLibrary(lvState *L);    // also installs the "error" shut-down step
int OpenObjectLibrary(lvState *L);   // also installs the "object" shut-down step
int OpenCompressLibrary(lvState *L);
int OpenAmigaLibrary(lvState *L);
int OpenMobileLibrary(lvState *L);

// Constants getters (tables ended by a null name).
const lvConstantEntry *GetErrorConstants();   // every ERR_ name of the message table
const lvConstantEntry *GetObjectConstants();  // ATTRCOUNT

// Shut-down steps (lvLibraryCloseFunction).
void CloseErrorLibrary(lvState *L, int full);   // releases the error handler's reference
void CloseObjectLibrary(lvState *L, int full);  // frees the object-type registrations

// The six rows, null-ended, base last (the rows for the library table).
extern const lvLibraryEntry lvCoreLibraries[];
// Opens the six rows in order: constants, then the open function. 0 or the first error.
int OpenCoreLibraries(lvState *L);

// Installs the runtime's host services into the machine: raising by the error mode with
// the script location, the error handler, message arguments, the last-error reset, the
// call trace switch (DEBUGOUTPUT without NODEBUG), debug output, and case and collation
// in the run's encoding.
void InstallRuntimeHost();

// Work of start-up that waits for the script's first command that may need it: the
// windows of an applet that declares no display, which a run that only prints and ends
// never needs (connecting to the display server is most of such a run's time). start
// runs before the first command that exempt does not name, on the thread of that
// command; its error is that command's, but for a window that cannot open (ERR_WINDOW):
// the start then waits again for the next command that needs a window (IsWindowCommand),
// which answers it, and any other command runs on.
// CancelDeferredStart drops it unrun (the run ends).
void DeferUntilCommand(int (*start)(lvState *L), bool (*exempt)(lvCommandFunction command));
void CancelDeferredStart();
// More work for that first command, run after the deferred start (whatever it answered):
// false, and nothing kept, when no start is deferred, so that the caller does it at once.
bool ChainDeferredStart(void (*then)(void));
// For an exempt command that finds it needs the deferred start after all: whether one
// waits, and running it now (with what was chained to it); 0 when none waits.
bool HasDeferredStart();
int RunDeferredStart(lvState *L);
// DebugPrint, DebugPrintNR, ToString (which they call) and End, the commands of the
// console alone, and those the libraries named through AddDisplayFreeCommand.
bool IsConsoleCommand(lvCommandFunction command);
// A library names a command of its own that never reaches a display (reading the command
// line, a download): a run of such commands that prints and ends opens no window either.
// A script callback such a command calls is a command like any other, which opens the
// display before it runs. Called as the library opens, before the script thread exists;
// past a few dozen names the command simply opens the display as every other does.
void AddDisplayFreeCommand(lvCommandFunction command);
// A library whose every command needs a window or SDL (the displays', menus', pointers',
// the clipboard's, joysticks') names its table: after the deferred start failed, such a
// command tries it again and answers its error, while every other command runs on without
// the window. Called as the library opens; a few tables at most. A row of such a table
// answered by UnsupportedCommand is no window command.
void AddWindowCommandTable(const lvCommandEntry *table);
bool IsWindowCommand(lvCommandFunction command);

// A window the run could not open (display 1's at its first command: no display server,
// no SDL that loads) is every command's error that reaches it. The display code names
// why once (NoteWindowFailure); the look-ups that find such a display, the current
// output among them, then call AnswerUnopenedWindow, which ends the running command with
// ERR_WINDOW and that reason as the error's detail. Outside a command of the script
// thread it does nothing and the caller goes on.
void NoteWindowFailure(const char *reason);
const char *GetWindowFailure(void);
void AnswerUnopenedWindow(void);

// ---- Object library hooks -------------------------------------------------------------------

// Layers (type 22) and event handlers (type 40) are not registered object types; their
// libraries plug their lookups in here for the object library. Unset slots answer
// ERR_UNKNOWNATTR (attributes) and ERR_NOLAYERS (layer data).
struct lvObjectLibraryHooks {
    // GetAttribute of a layer / of an event handler: reads its own arguments (type, id,
    // attribute, extras) and answers a result count or an error code.
    int (*layerAttribute)(lvState *L);
    int (*handlerAttribute)(lvState *L);
    // The object-data list of the layer of the current display that the argument at
    // idIndex names (a number or a name); null with *errorOut (ERR_NOLAYERS,
    // ERR_LAYERRANGE, the name's look-up error, or the redirected output's) when there is none.
    lvObjectUserData **(*layerUserData)(lvState *L, int idIndex, int *errorOut);
};
// Installs hooks (null slots keep their defaults; null resets all).
void SetObjectLibraryHooks(const lvObjectLibraryHooks *hooks);
// What is installed now (to change one slot and keep the others).
const lvObjectLibraryHooks *GetObjectLibraryHooks(void);

// ---- Resource monitor ------------------------------------------------------------------------

struct lvResourceExtras;   // runtime/objects.h
// The monitor's window and its text are the text library's (text/monitor.cpp), which plugs
// in here; without it OpenResourceMonitor answers ERR_UNIMPLCMD (after checking its arguments).
struct lvResourceMonitorHooks {
    // Creates the monitor display (right, top, width x height, black, not hidden, no close
    // gadget, layers on, "Resource monitor", marked as the monitor), opens it with a
    // "closewindow" handler that frees it and calls ResourceMonitorClosed, draws the text
    // layer and makes the display that was current before current again. 0 or an error.
    int (*Open)(lvState *L, int width, int height);
    // Frees the monitor display.
    void (*Free)(lvState *L);
    // Sets the text as the monitor's layer 1 in the font size (topaz at 8, else the
    // default mono face), with the monitor display current for the call.
    int (*ShowText)(lvState *L, const char *text, int fontSize);
    // The layer and sprite counts of the text (null: all 0).
    void (*CountExtras)(lvState *L, lvResourceExtras *extras);
};
// Installs hooks (null: none).
void SetResourceMonitorHooks(const lvResourceMonitorHooks *hooks);
// Redraws the monitor's text when it is open and force is set or half a second passed
// since the last redraw. The main loop and the plug-in interface call it regularly.
void UpdateResourceMonitor(lvState *L, int force);
// The display's "closewindow" handler freed it: the monitor is closed.
void ResourceMonitorClosed();

// GetLastError: the one command before which the last error is not cleared.
int GetLastErrorCommand(lvState *L);

// The command shared by every command this platform cannot serve: takes any arguments
// and fails with ERR_UNSUPPORTEDFEAT. Other libraries put it in their tables too.
int UnsupportedCommand(lvState *L);

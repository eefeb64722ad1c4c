// lvplatform_diagnostics.h - the system libraries' own diagnostics (ALSA's error lines,
// SDL's log, FFmpeg's and GLib's logs): they reach standard error only while the switch
// is on, which the runtime sets from its debug-output switch (DEBUGOUTPUT, DebugOutput).
// Off at start: a command-line run's standard error holds what the applet wrote.
//
// Linux implementation: linux/diagnostics.cpp.
#pragma once

void SetLibraryDiagnostics(int on);
int LibraryDiagnosticsOn(void);
// Hands ALSA the switch (loading libasound when it is present): called before anything
// may open a sound device through it (a beep, SDL's audio).
void QuietAlsaDiagnostics(void);
// The same for SDL's log and, through it, ALSA: called once SDL is loaded.
void QuietSdlDiagnostics(void);

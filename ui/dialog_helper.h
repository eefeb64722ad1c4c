// dialog_helper.h - the desktop dialogs in a process of their own.
//
// The runtime's process never loads GTK. At the first desktop dialog it starts its own
// executable again (or the program LV_DIALOG_HELPER names: test programs name
// build/bin/lumivarra) under the runtime's own name (its argv[0], the name ps and top
// list; its dialogs carry the applet's windows' WM_CLASS) with LV_DIALOG_SERVE set to the
// descriptor of one end of a socket pair and a random token, which the runtime also
// writes into the pair; the process entry checks that variable before anything else and,
// finding the token waiting on a Unix stream socket at that descriptor, the new process
// becomes the dialog helper (the variable alone, a user's, leaves the runtime as it is),
// which loads the GTK dialog module (ui/gtk_module.h)
// and shows each dialog the runtime sends. The helper stays up for the rest of the run,
// and ends when the runtime's end of the pair closes. Tests name a library of theirs in
// LV_DIALOG_TEST_HOOK whose LvDialogTestHook (an lvGtkTestHook) the helper gives the module.
//
// On the pair travel frames of a 4-byte length (of what follows, at most
// kDialogFrameLimit) and a body whose first byte is its kind; numbers are little-endian,
// texts a 4-byte length and their bytes. Everything read is checked against the frame.
//   helper -> runtime  'H' ready: status 0, or 1 with the reason the module cannot load
//                      'A' answer: the dialog's code and answer fields
//                      'L' the helper's connection to the display server broke
//   runtime -> helper  'Q' a dialog: the diagnostics switch and the request's inputs
//                      'C' cancel the dialog being shown (a stop request)
//
// A helper that dies (killed, crashed, ended by its X library) or whose dialogs cannot
// open the display is never taken for a lost server on its word alone, and its last
// frames are read before its end is judged: with a display connection of its own the
// runtime makes a round trip on it on the pumping thread, where a dead server is found as
// it always is and ends the run. A run with no window of its own connects to the
// server's socket: no server where one was (it answered as the helper started, or a
// dialog was shown) or where the helper's connection broke ('L') is the loss, and ends
// the run the same way. With a live server the dialog answers ERR_EXECUTE (the helper's
// end said on stderr) or ERR_UNSUPPORTEDFEAT (the display that would not open said).
// Between dialogs a thread of the runtime's looks at what the helper sends (without taking
// it), so that its 'L' ends a run with no window at once, as the loss would end one with.
// Depends on: ui/gtk_module.h. Limits: the runtime's side on the script thread only (but
// that watcher).
#pragma once
#include "ui/gtk_module.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kDialogFrameLimit = 16u << 20;

// The helper's process entry: when LV_DIALOG_SERVE names the runtime's pair with its token
// this process is a dialog helper, which serves the runtime and ends here (never returns
// then). First thing in main.
void ServeDialogsIfHelper(void);

// The runtime's side, with the module's interface: RunDialog sends the request to the
// helper (starting it first) and waits as the module's own RunDialog waits.
const lvGtkModule *DialogHelperModule(void);
// The helper's process id, -1 while none runs (tests).
int DialogHelperProcess(void);

// ---- The display server's socket (exposed for the tests) -------------------------------------

// The number of a display on this machine in a DISPLAY text (":1", ":1.0", "unix:1",
// "unix/:1"); -1 for one on another host, another protocol, or a malformed text.
int LocalDisplayNumber(const char *display);
// Whether a display server on this machine answers a connection to display (the X
// protocol's setup, its whole reply within waitMs; a stop request ends the wait): 1 it answered, 0 none
// is there (nothing listens, or it closed the connection without a word: a server that
// ended or was killed), -1 not known (a display elsewhere, no answer in time). server
// (may be null) names the server's process asked for (0 any: another one listening is
// none, 0) and gets the process that listens, when the system says it (else 0).
int DisplayServerAnswers(const char *display, int waitMs, int (*stopRequested)(void), int *server);

// ---- The frames (shared by both sides; exposed for the tests) ------------------------------

// One frame's body from request: kind 'Q'.
std::string EncodeDialogRequest(const lvGtkRequest &request, int diagnostics);
// Reads a 'Q' body into request's inputs: false when it is malformed or short.
bool DecodeDialogRequest(const std::string &body, lvGtkRequest *request, int *diagnostics);
// 'A' with the code and the request's answer fields.
std::string EncodeDialogAnswer(int code, const lvGtkRequest &request);
bool DecodeDialogAnswer(const std::string &body, int *code, lvGtkRequest *request);
// The frame's length prefix put before body.
std::string DialogFrame(const std::string &body);

// Collects bytes read from a descriptor and hands out whole frames.
struct lvDialogFrames {
    std::string buffer;
    bool bad = false;  // a length past the limit: nothing more is read
    // The next whole frame's body into body: 1, 0 none yet, -1 a bad length.
    int Next(std::string *body);
};

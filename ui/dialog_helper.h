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
// A helper that dies (killed, crashed, ended by its X library) is never taken for a lost
// server on its word alone: with a display connection of its own the runtime makes a
// round trip on it on the pumping thread, where a dead server is found as it always is
// and ends the run; with a live server, or with no connection and no 'L' from the
// helper, the dialog answers ERR_EXECUTE and the helper's end is said on stderr. A run
// with no window of its own takes the helper's 'L' as the loss.
// Depends on: ui/gtk_module.h. Limits: the runtime's side on the script thread only.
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

// gtk_module.h - the interface of the desktop dialog module (lv_gtkdialogs.so, built
// next to the runtime). The runtime's process never loads it: its dialog helper, the
// runtime's executable started again in a process of its own (ui/dialog_helper.h), loads
// it with dlopen and serves the runtime's dialogs through it; tests may load it into
// their own process.
//
// The module runs one GTK thread (gtk_init on the X11 back-end, as SDL) that shows every
// dialog; RunDialog hands a request over and waits for its answer, looking at the stop
// check at least every tenth of a second: a stop closes the dialog as cancelled and
// answers ERR_USERABORT. While it waits it calls the caller's serve function every few
// milliseconds, so that the caller's own windows go on (videos, repaints) under the
// dialog. Without a display the module answers ERR_UNSUPPORTEDFEAT.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// LV_GTK_MESSAGE: a message box with the buttons of items (first the default), the icon
// in active (0 none, 1 information, 2 error, 3 warning, 4 question); the answer's index is
// the button pressed, -1 for Escape or the close box.
#define LV_GTK_NOPOSITION 200000

enum lvGtkDialogKind { LV_GTK_FILE = 1, LV_GTK_PATH, LV_GTK_STRING, LV_GTK_LIST, LV_GTK_FONT, LV_GTK_COLOR, LV_GTK_MESSAGE };

struct lvGtkFilter {
    std::string description, patterns;  // patterns: "*.png;*.jpg"
};

// One dialog: inputs, then the answer the GTK thread fills in.
struct lvGtkRequest {
    int kind;
    std::string title, body, text, path, file;
    int mode;          // file: 0 open, 1 several, 2 save; message: the button Return presses (-1 none)
    int numeric, maxLength, password;
    std::vector<lvGtkFilter> filters;
    std::vector<std::string> items;
    int active;
    double size;
    int32_t colour;
    unsigned long parentWindow;  // X11 window the dialog stays above (0 none)
    // Where the dialog opens: x, y on the screen, either LV_GTK_NOPOSITION for centred
    // over the parent window (over the screen without one), special coordinates resolved
    // by place (axis 0 x, 1 y) against the dialog's and the screen's extent; width and
    // height the least size of the dialog (0: its own).
    int x, y, width, height;
    int (*place)(int axis, int value, int size, int screen);
    int (*isNumber)(const char *text);                 // string: the numerical check
    size_t (*cutAt)(const char *text, size_t maxBytes);  // string: whole characters
    // The WM_CLASS the dialog's window carries, its instance and class halves: those of
    // the applet's windows, so that a window manager groups the two (empty: GTK's own).
    std::string classInstance, className;
    // Answer
    int accepted;
    std::vector<std::string> paths;  // file, path
    std::string answerText;          // string; font family
    int index;                       // list; message: the button
    double answerSize;
    int weight, italic;
    int32_t answerColour;
};

// Called on the GTK thread once a dialog is mapped (tests answer through GTK from it).
typedef void (*lvGtkTestHook)(void *dialog, const lvGtkRequest *request, void *user);

struct lvGtkModule {
    // 0 answered (accepted or not), ERR_UNSUPPORTEDFEAT, ERR_USERABORT. serve (may be
    // null) runs on the calling thread while the dialog is open.
    int (*RunDialog)(lvGtkRequest *request, int (*stopRequested)(void), void (*serve)(void));
    void (*SetTestHook)(lvGtkTestHook hook, void *user);
    void (*Shutdown)(void);
    // GTK's and GLib's own warnings reach standard error only while on() answers 1;
    // called before the first dialog.
    void (*SetDiagnostics)(int (*on)(void));
    // What runs when the module's connection to the display server breaks (on the
    // toolkit's thread, before the process ends with status 1); set before the first
    // dialog. Null: GDK's own end. With one set, a display that would not open is left
    // to the host to say (RunDialog answers ERR_UNSUPPORTEDFEAT).
    void (*SetDisplayLostHandler)(void (*lost)(void));
};

// The module's one exported entry.
extern "C" typedef const lvGtkModule *(*lvGtkModuleEntry)(void);
#define LV_GTK_MODULE_ENTRY "LvGtkDialogModule"

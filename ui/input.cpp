// input.cpp - key names and the input state of displays (see input.h).
// Depends on: ui/input.h, ui/display.h, runtime/encoding.h, platform event loop hooks.
// Limits: script thread only.
#include "ui/input.h"

#include "platform/lvplatform_events.h"
#include "runtime/encoding.h"
#include "runtime/errors.h"
#include "ui/buttons.h"
#include "raster/lvrect.h"
#include "ui/display.h"

#include <cmath>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <strings.h>

// Translates between key codes, key names and text, converts mouse positions to display units, and
// keeps the input switches that waiting code consults. The table serves both directions: RowName
// searches it by code for KeyCodeText and LegacyKeyName, while KeyCodeFromName searches it by
// name. Row order matters, because some searches start or stop at a fixed row. The dialog count,
// the blocking flag and the key reader are file-level state shared by all displays.
const lvKeyNameRow KeyNameTable[LV_KEYNAME_ROWS] = {
    {"TAB", 272},      {"RETURN", 274},   {"ENTER", 273},    {"SPACE", 276},    {"ESC", 275},
    {"UP", 256},       {"DOWN", 257},     {"RIGHT", 258},    {"LEFT", 259},     {"HELP", 260},
    {"BACKSPACE", 271}, {"DEL", 277},     {"F1", 261},       {"F2", 262},       {"F3", 263},
    {"F4", 264},       {"F5", 265},       {"F6", 266},       {"F7", 267},       {"F8", 268},
    {"F9", 269},       {"F10", 270},      {"F11", 278},      {"F12", 279},      {"F13", 287},
    {"F14", 288},      {"F15", 289},      {"F16", 290},      {"INSERT", 280},   {"HOME", 281},
    {"END", 282},      {"PAGEUP", 283},   {"PAGEDOWN", 284}, {"PRINT", 285},    {"PAUSE", 286},
    {"NP0", 291},      {"NP1", 292},      {"NP2", 293},      {"NP3", 294},      {"NP4", 295},
    {"NP5", 296},      {"NP6", 297},      {"NP7", 298},      {"NP8", 299},      {"NP9", 300},
    {"NPMUL", 301},    {"NPADD", 302},    {"NPSUB", 303},    {"NPDEC", 304},    {"NPDIV", 305},
    {"LSHIFT", 306},   {"RSHIFT", 307},   {"LALT", 308},     {"RALT", 309},     {"LCOMMAND", 310},
    {"RCOMMAND", 311}, {"LCONTROL", 312}, {"RCONTROL", 313}};

// Indexes into KeyNameTable: four rows that also have a text form come before ESC, and the eight
// modifiers start at LSHIFT. A row inserted ahead of either shifts these numbers.
enum { ROW_ESC = 4, ROW_LSHIFT = 50 };

static void CharacterText(int32_t code, char *text, size_t size)
{
    char buffer[8] = {0};
    int n = code > 0 ? EncodeChar(buffer, (uint32_t)code) : 0;
    // Codes of 0 or below and failed encodings both end as an empty string.
    if (n < 0) n = 0;
    buffer[n] = 0;
    snprintf(text, size, "%s", buffer);
}

// Searches rows first to end - 1; null means the code has no name in that range.
static const char *RowName(int32_t code, int first, int end)
{
    for (int i = first; i < end; i++)
        if (KeyNameTable[i].code == code) return KeyNameTable[i].name;
    return nullptr;
}

void KeyCodeText(int32_t code, int mode, char *text, size_t size)
{
    if (!size) return;
    text[0] = 0;
    if (mode == KEYNAME_RAW) {
        if (const char *name = RowName(code, 0, LV_KEYNAME_ROWS)) {
            snprintf(text, size, "%s", name);
            return;
        }
    } else if (mode == KEYNAME_EVENT) {
        // Starting at ESC leaves out TAB, RETURN, ENTER and SPACE, which the lines below turn into
        // the text they would type instead of a name.
        if (const char *name = RowName(code, ROW_ESC, LV_KEYNAME_ROWS)) {
            snprintf(text, size, "%s", name);
            return;
        }
        if (code == LVKEY_TAB) return (void)snprintf(text, size, "        ");
        if (code == LVKEY_RETURN || code == LVKEY_ENTER) return (void)snprintf(text, size, "\n");
        if (code == LVKEY_SPACE) return (void)snprintf(text, size, " ");
    }
    // Codes without a name arrive here, as does every code in a mode other than the two above: 65
    // becomes "A".
    CharacterText(code, text, size);
}

void LegacyKeyName(char *text, int32_t code, size_t size)
{
    if (!size) return;
    // The range ends before LSHIFT, so modifier codes such as 306 get no name and are encoded as
    // characters.
    if (const char *name = RowName(code, 0, ROW_LSHIFT)) snprintf(text, size, "%s", name);
    else CharacterText(code, text, size);
}

int32_t KeyCodeFromName(const char *name)
{
    if (!name || !*name) return 0;
    size_t length = strlen(name);
    // A single character stands for its own code with case kept: "A" gives 65 and "a" gives 97.
    // Longer names match in either case, so "esc" gives 275.
    if (length == 1) {
        unsigned char c = (unsigned char)name[0];
        return c < 128 && IsGraphChar(c) ? c : 0;
    }
    for (const lvKeyNameRow &row : KeyNameTable)
        if (!strcasecmp(row.name, name)) return row.code;
    return 0;
}

uint32_t ModifierQualifier(int32_t code)
{
    // LSHIFT RSHIFT LALT RALT LCOMMAND RCOMMAND LCONTROL RCONTROL, as the qualifier bits name them.
    static const uint32_t values[8] = {0x80010000u, 0x80020000u, 0x80040000u, 0x80080000u,
                                       0x80100000u, 0x80200000u, 0x80400000u, 0x80800000u};
    // The codes run in the order of the array: 308 (LALT) picks values[2], 0x80040000. Codes that
    // are not modifiers give 0.
    return code >= 306 && code <= 313 ? values[code - 306] : 0;
}

void WindowToDisplayUnits(const lvDisplay *d, int wx, int wy, int *x, int *y)
{
    // A missing display or a scale not above 0 counts as 1, which also keeps the divisions below
    // from dividing by zero. With a left margin of 10 and scale 2, window x 9 gives -0.5 and so
    // column -1, while 15 gives column 2.
    double sx = d && d->scaleX > 0 ? d->scaleX : 1.0, sy = d && d->scaleY > 0 ? d->scaleY : 1.0;
    // Rounded down, not toward zero: a window pixel in the letterbox bar just left of or
    // above the picture is off the display, not on its first column or row.
    *x = ClampedInt(std::floor((wx - (d ? d->marginLeft : 0)) / sx));
    *y = ClampedInt(std::floor((wy - (d ? d->marginTop : 0)) / sy));
}

void DisplayMouseUnits(const lvDisplay *d, int *x, int *y)
{
    // Without a display the position stays 0,0, which converts to 0,0.
    int wx = 0, wy = 0;
    if (d) GetDisplayMousePos(d, &wx, &wy);
    WindowToDisplayUnits(d, wx, wy, x, y);
}

void ResetDisplayInput(lvDisplay *d)
{
    if (!d) return;
    lvDisplayEvents *e = &d->events;
    // From here on everything counts as released, even a key or button still physically held.
    e->leftButton = e->rightButton = e->midButton = 0;
    memset(e->keyState, 0, sizeof(e->keyState));
    memset(e->rawKeyState, 0, sizeof(e->rawKeyState));
    ClearButtonPresses(d->bgpic);
}

// A count rather than a flag, so that overlapping dialogs work: each opening must be matched by
// one closing call, or DesktopDialogOpen stays wrong.
static std::atomic<int> dialogsOpen{0};

void NoteDesktopDialog(int open) { dialogsOpen += open ? 1 : -1; }
int DesktopDialogOpen(void) { return dialogsOpen.load() > 0; }

// An event type counts as user input only if it is listed here, so a new one has to be added to
// the cases.
int IsUserInputEvent(int type)
{
    switch (type) {
    case EVENT_LEFTMOUSE:
    case EVENT_RIGHTMOUSE:
    case EVENT_MIDMOUSE:
    case EVENT_KEY:
    case EVENT_RAWKEY:
    case EVENT_VANILLAKEY:
    case EVENT_WHEELUP:
    case EVENT_WHEELDOWN:
        return 1;
    default:
        return 0;
    }
}

static int blockingForbidden = 0;

// A plain switch, unlike the dialog count: calls do not nest and the last one wins.
void SetBlockingInputForbidden(int forbidden) { blockingForbidden = forbidden ? 1 : 0; }
// The event-loop word a plug-in sets (runtime tag 39) forbids the blocking waits too: a
// plug-in that runs the loop itself cannot have the script sit in a wait of its own.
int BlockingInputForbidden(void) { return blockingForbidden || GetRuntimeSwitches()->forbidModal; }

static lvKeyReader keyReader;
static void *keyReaderContext;

void SetKeyReader(lvKeyReader reader, void *context)
{
    // There is one reader at a time; a new one replaces the old, and null turns the notifications
    // off.
    keyReader = reader;
    keyReaderContext = context;
}

void NotifyKeyReader(const lvFetchedEvent *event)
{
    // EVENT_RAWKEY is not passed on, so the reader sees only the two other key event types.
    if (keyReader && (event->type == EVENT_KEY || event->type == EVENT_VANILLAKEY)) keyReader(keyReaderContext, event);
}

// One turn of a wait loop: 0 means keep waiting, anything else means stop.
int InputWaitStep(lvState *L)
{
    lvEventLoopHooks hooks = GetEventLoopHooks();
    if (int code = hooks.WaitEvents(L)) return code;
    int code = 0;
    // A poll that asks to stop without an error code is reported as 1, since returning its 0 would
    // keep the caller waiting.
    if (hooks.PollEvents(L, &code)) return code ? code : 1;
    return 0;
}

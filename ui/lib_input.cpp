// lib_input.cpp - the event library's commands of buttons and the input state: making,
// deleting, enabling and listing buttons, the key and mouse waits and tests, the pointer
// in display units, the quit switches and resetting the key states.
// Depends on: ui/buttons.h, ui/input.h, ui/display.h, runtime/cmdsupport.h.
// Limits: script thread only.
#include "ui/buttons.h"
#include "ui/input.h"
#include "ui/legacy.h"

#include "base/lverrors.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "ui/display.h"
#include "vm/lvvm.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>

// An identifier, a mode, a size or a count: past the int range the command answers
// ERR_OUTOFRANGE (never the clamped or wrapped number).
static int IntArg(lvState *L, int index)
{
    return CheckRangedIntArg(L, index);
}

// ---- Buttons ----------------------------------------------------------------------------

// The BGPic buttons go to: the display's own while it double-buffers, else the current
// output when it is the display or a BGPic.
static int ButtonTarget(lvBGPic **out)
{
    *out = nullptr;
    // The double-buffer case is tested first, so while it is active the current output is not
    // looked at at all.
    lvDisplay *d = GetCurrentDisplay();
    if (d && d->select.doubleBufferActive && d->bgpic) {
        *out = d->bgpic;
        return 0;
    }
    lvBGPic *output = GetCurrentOutput();
    if (!output) return ERR_BGPICBUTTON;
    // Three kinds of output qualify: the current display's own BGPic, an output with selectedType
    // 1 and a record, which is then used as the BGPic itself, and an output of header type 1 with
    // nothing selected in it. Any other leaves *out null, which the return below turns into
    // ERR_BGPICBUTTON.
    if (d && output == d->bgpic) *out = output;
    else if (output->selectedType == 1 && output->selectedRecord) *out = (lvBGPic *)output->selectedRecord;
    else if (output->header.type == 1 && output->selectedType == 0) *out = output;
    return *out ? 0 : ERR_BGPICBUTTON;
}

// Packs both halves of the object id, number and handle, into an event id. Making and finding
// buttons both go through here, so the ids they compare are built the same way.
static lvEventId ButtonIdArg(lvState *L, int index)
{
    lvObjectId id = GetObjectIdArg(L, index);
    return lvEventId{(uintptr_t)id.number, (uintptr_t)id.handle};
}

// Reads the eight functions; 0 or ERR_FUNCEXPECTED (references made so far released).
static int ReadButtonFunctions(lvState *L, int index, lvButtonRequest *r)
{
    // A function's slot in r->functions is its index in ButtonFunctionNames, so the two must keep
    // the same order. A nil field is allowed and leaves its slot at the -1 the caller put there.
    for (int i = 0; i < BUTTONFN_COUNT; i++) {
        int type = PushFieldValue(L, index, ButtonFunctionNames[i]);
        if (type == LV_TFUNCTION) {
            r->functions[i] = CreateReference(L, LV_REGISTRYINDEX);  // pops the value
            continue;
        }
        // Drops the one pushed value, as CreateReference does on the other path. The stack is thus
        // level after each turn, which CmdMakeButton needs when it later compares the stack top
        // with the table's index.
        SetStackTop(L, -2);
        if (type != LV_TNIL) {
            // Only slots below i can hold a reference yet: a bad value at i = 3 releases those of
            // 0 to 2 that are not -1. All slots then go back to -1, so the request keeps no
            // released reference.
            for (int j = 0; j < i; j++)
                if (r->functions[j] != -1) ReleaseReference(L, LV_REGISTRYINDEX, r->functions[j]);
            for (int32_t &f : r->functions) f = -1;
            SetErrorNumberArg(index);
            return ERR_FUNCEXPECTED;
        }
    }
    return 0;
}

// Makes a button in a fixed order: id and type, target BGPic, geometry or layer, removal of a
// same-numbered button, function references, optional user data, then the button itself. The int
// returned is either an error code or the number of results pushed.
static int CmdMakeButton(lvState *L)
{
    CheckArgCount(L, 3, 9, 0, 0);
    lvButtonRequest r = {};
    // The zeroed request would read as reference 0 in each slot, so "no function" has to be set to
    // -1 by hand; userData follows the same rule.
    for (int32_t &f : r.functions) f = -1;
    r.userData = -1;
    r.nilId = GetValueType(L, 1) == LV_TNIL;
    if (!r.nilId) r.id = ButtonIdArg(L, 1);
    r.type = IntArg(L, 2);
    lvBGPic *bgpic = nullptr;
    // The target is needed this early because centring below uses its size, and the replacement
    // step searches its buttons.
    if (int code = ButtonTarget(&bgpic)) return code;
    int tableIndex;
    if (r.type == SIMPLEBUTTON) {
        r.x = IntArg(L, 3);
        r.y = IntArg(L, 4);
        r.width = IntArg(L, 5);
        r.height = IntArg(L, 6);
        tableIndex = 7;
        // A scaled size, when not 0, wins over the base size, so centring fits the BGPic as
        // scaled.
        int width = bgpic->scaledWidth ? bgpic->scaledWidth : bgpic->baseWidth;
        int height = bgpic->scaledHeight ? bgpic->scaledHeight : bgpic->baseHeight;
        // On a BGPic 640 wide, a button 100 wide gets x = (640 - 100) / 2 = 270. One wider than
        // the BGPic, say 700, gets -30 and sticks out on both sides.
        if (r.x == LV_CENTER) r.x = (width - r.width) / 2;
        if (r.y == LV_CENTER) r.y = (height - r.height) / 2;
    } else if (r.type == LAYERBUTTON) {
        // The actual type decides, so a layer name made of digits, passed as a string, is taken as
        // a name and not as a position.
        if (GetValueType(L, 3) == LV_TSTRING) r.layerName = CheckStringArg(L, 3, nullptr);
        else r.layerPosition = IntArg(L, 3);
        // In this form one table at argument 4 holds both the options and the functions. In the
        // other form the two flags are arguments 4 and 5 and the function table is argument 6;
        // zOrder then stays 0.
        if (GetValueType(L, 4) == LV_TTABLE) {
            tableIndex = 4;
            GetFieldInt(L, 4, "pixelexact", &r.pixelExact);
            GetFieldInt(L, 4, "noautohide", &r.noAutoHide);
            GetFieldInt(L, 4, "zorder", &r.zOrder);
        } else {
            r.pixelExact = IntArg(L, 4);
            r.noAutoHide = IntArg(L, 5);
            tableIndex = 6;
        }
    } else {
        return ERR_WRONGUSAGE;
    }
    // A numbered button replaces the one of that number (its absence is no error).
    if (!r.nilId) {
        // The lookup only leaves its number in the message argument when it finds none;
        // that is put back, and nothing else of the error state is touched.
        int numberArg = GetErrorNumberArg();
        lvBGPicButton *old = nullptr;
        if (FindBGPicButton(bgpic, r.id, &old) == 0) DeleteBGPicButton(L, bgpic, old);
        SetErrorNumberArg(numberArg);
    }
    if (GetValueType(L, tableIndex) != LV_TTABLE) {
        SetErrorNumberArg(tableIndex);
        return ERR_TABEXPECTED;
    }
    if (int code = ReadButtonFunctions(L, tableIndex, &r)) return code;
    // Whatever follows the table is the user data: argument 8 for a simple button, whose table is
    // argument 7. It is copied to the top first because CreateReference takes its value from
    // there.
    if (GetStackTop(L) > tableIndex) {
        PushCopy(L, tableIndex + 1);
        r.userData = CreateReference(L, LV_REGISTRYINDEX);
    }
    lvBGPicButton *made = nullptr;
    if (int code = MakeBGPicButton(L, bgpic, &r, &made)) return code;
    // Without a number of its own the button is known to the script by its pointer, so that is
    // returned; a numbered button returns nothing.
    if (r.nilId) {
        PushPointer(L, made);
        return 1;
    }
    return 0;
}

// Shared front half of deleting, enabling and disabling: checks for the single argument, then
// finds the target and the button in it. The two outputs may be used only when this returns 0.
static int FindButtonArg(lvState *L, lvBGPic **bgpic, lvBGPicButton **button)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvEventId id = ButtonIdArg(L, 1);
    if (int code = ButtonTarget(bgpic)) return code;
    return FindBGPicButton(*bgpic, id, button);
}

static int CmdDeleteButton(lvState *L)
{
    lvBGPic *bgpic;
    lvBGPicButton *b;
    if (int code = FindButtonArg(L, &bgpic, &b)) return code;
    DeleteBGPicButton(L, bgpic, b);
    return 0;
}

static int CmdEnableButton(lvState *L)
{
    lvBGPic *bgpic;
    lvBGPicButton *b;
    if (int code = FindButtonArg(L, &bgpic, &b)) return code;
    SetButtonEnabled(b, 1);
    return 0;
}

static int CmdDisableButton(lvState *L)
{
    lvBGPic *bgpic;
    lvBGPicButton *b;
    if (int code = FindButtonArg(L, &bgpic, &b)) return code;
    SetButtonEnabled(b, 0);
    return 0;
}

static int CmdDumpButtons(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    lvBGPic *bgpic = nullptr;
    // The result is ignored on purpose of the output: without a target bgpic stays null, the
    // heading shows identifier 0 and the loop below has nothing to walk.
    ButtonTarget(&bgpic);
    char line[256];
    snprintf(line, sizeof(line), "BUTTON SYSTEM INFO - BGPIC: %d (%p)\nsizeof(lvBGPicButton): %d\nButtons: %d\n",
             bgpic ? (int)bgpic->header.identifier : 0, (void *)bgpic, (int)sizeof(lvBGPicButton), CountButtons(bgpic));
    PrintOutput(line);
    int n = 1;
    for (lvBGPicButton *b = bgpic ? (lvBGPicButton *)bgpic->buttons : nullptr; b; b = b->next, n++) {
        snprintf(line, sizeof(line), "(%d) Type: %d - X1: %d - Y1: %d - X2: %d - Y2: %d\n", n, b->type, b->left, b->top,
                 b->right, b->bottom);
        PrintOutput(line);
    }
    return 0;
}

// ---- Keys and mouse ------------------------------------------------------------------------

// The current display's input, for a command that reads or waits for it: a key or a click
// comes only from a window, so on a display whose window never opened the command answers
// that (GetCurrentDisplay), whatever else could end an event wait.
static lvDisplayEvents *CurrentInput(lvDisplay **out = nullptr)
{
    lvDisplay *d = GetCurrentDisplay();
    if (out) *out = d;
    return d ? &d->events : nullptr;
}

// The key argument: a code, or -1 for "any"; raises nothing, answers ERR_WRONGUSAGE.
static int KeyArg(lvState *L, int32_t *code)
{
    // "any" is matched without regard to case and before the key names, so it can't reach
    // KeyCodeFromName.
    const char *name = CheckStringArg(L, 1, nullptr);
    if (!strcasecmp(name, "any")) {
        *code = -1;
        return 0;
    }
    *code = KeyCodeFromName(name);
    // Code 0 stands for an unknown name, so on success the code is either -1 or nonzero.
    return *code ? 0 : ERR_WRONGUSAGE;
}

// The lowest key code that is down, -1 none.
static int32_t FirstKeyDown(const uint8_t *table)
{
    for (int32_t i = 0; i < LV_KEY_CODES; i++)
        if (table[i]) return i;
    return -1;
}

static bool KeyIsDown(const uint8_t *table, int32_t code)
{
    // The sign test must come first: -1 means any key and would index before the table.
    return code < 0 ? FirstKeyDown(table) >= 0 : table[code] != 0;
}

// Waits while (wantDown 0) or until (wantDown 1) the condition holds. 0 done, 1 ended
// early, or a code.
template <typename Condition>
static int WaitFor(lvState *L, Condition holds)
{
    // The condition is tested before the first step, so one that already holds returns without
    // waiting. It must read live state, since the input changes only inside InputWaitStep; the
    // callers' lambdas therefore capture by reference.
    while (!holds()) {
        int step = InputWaitStep(L);
        if (step) return step;
    }
    return 0;
}

// Waits in three phases: until the key is up, until it is pressed, until it is up again. A key
// already held on entry therefore doesn't count; it has to be released and pressed anew.
static int CmdWaitKeyDown(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    if (BlockingInputForbidden()) return ERR_FORBIDMODAL;
    int32_t code;
    if (int err = KeyArg(L, &code)) return err;
    int raw = GetStackTop(L) >= 2 ? IntArg(L, 2) : 0;
    lvDisplayEvents *e = CurrentInput();
    if (!e) return ERR_WRONGUSAGE;
    const uint8_t *table = raw ? e->rawKeyState : e->keyState;
    const uint8_t *presses = raw ? e->rawKeyPresses : e->keyPresses;
    int32_t seen = -1;
    int step = WaitFor(L, [&] { return !KeyIsDown(table, code); });
    // A press whose release came in the same pass never shows in the state table: the
    // press counts tell of it.
    uint8_t before[LV_KEY_CODES];
    // Copied only after the first phase, so just the presses made from here on count. The counts
    // are compared for being different, not greater, so one that wraps from 255 to 0 still shows
    // as a press.
    memcpy(before, presses, sizeof(before));
    if (step == 0) step = WaitFor(L, [&] {
        if (code >= 0) {
            if (!table[code] && presses[code] == before[code]) return false;
            seen = code;
            return true;
        }
        // If several keys changed in the same pass, the one with the lowest code is reported.
        for (int32_t i = 0; i < LV_KEY_CODES; i++)
            if (table[i] || presses[i] != before[i]) {
                seen = i;
                return true;
            }
        return false;
    });
    if (step == 0) step = WaitFor(L, [&] { return !KeyIsDown(table, code); });
    // Step 1, a wait ended early, is not an error: the command goes on and returns normally. Only
    // larger values are error codes.
    if (step > 1) return step;
    DropEvents(L, -1, 1);
    if (code < 0) {
        char name[32] = "";
        // If the wait ended early before a press, seen is still -1 and the script gets an empty
        // string.
        if (seen >= 0) LegacyKeyName(name, seen, sizeof(name));
        PushString(L, name);
        return 1;
    }
    return 0;
}

static int CmdIsKeyDown(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    int32_t code;
    if (int err = KeyArg(L, &code)) return err;
    int raw = GetStackTop(L) >= 2 ? IntArg(L, 2) : 0;
    lvDisplay *d;
    lvDisplayEvents *e = CurrentInput(&d);
    // With no current display the answer is 0, whereas CmdWaitKeyDown gives an error there.
    if (!e) {
        PushNumber(L, 0);
        return 1;
    }
    // Codes in the modifier range are answered from the display's qualifiers instead of the key
    // table, unless raw is asked for. All bits of the key's mask must be set, hence the comparison
    // with value and not just with 0.
    if (!raw && code >= LVKEY_LSHIFT && code <= LVKEY_RCONTROL) {
        uint32_t value = ModifierQualifier(code);
        PushNumber(L, (GetDisplayQualifiers(d) & value) == value ? 1 : 0);
        return 1;
    }
    const uint8_t *table = raw ? e->rawKeyState : e->keyState;
    // For "any" there are two results when a key is down, 1 and the name of the lowest code, but a
    // single 0 when none is.
    if (code < 0) {
        int32_t first = FirstKeyDown(table);
        if (first < 0) {
            PushNumber(L, 0);
            return 1;
        }
        char name[32];
        LegacyKeyName(name, first, sizeof(name));
        PushNumber(L, 1);
        PushString(L, name);
        return 2;
    }
    PushNumber(L, table[code] ? 1 : 0);
    return 1;
}

// Returns the address, not the value, so that a wait holding it sees each later change. Any number
// other than 0 and 1 means the middle button.
static uint8_t *MouseState(lvDisplayEvents *e, int which)
{
    return which == 0 ? &e->leftButton : which == 1 ? &e->rightButton : &e->midButton;
}

// Waits for a press and then its release. Unlike CmdWaitKeyDown, it has no phase for release
// first, so a button held on entry counts as the press.
static int WaitMouse(lvState *L, int which)
{
    CheckArgCount(L, 0, 0, 0, 0);
    if (BlockingInputForbidden()) return ERR_FORBIDMODAL;
    lvDisplayEvents *e = CurrentInput();
    if (!e) return ERR_WRONGUSAGE;
    uint8_t *state = MouseState(e, which);
    int step = WaitFor(L, [&] { return *state != 0; });
    if (step == 0) step = WaitFor(L, [&] { return *state == 0; });
    if (step > 1) return step;
    DropEvents(L, -1, 1);
    return 0;
}

static int CmdWaitLeftMouse(lvState *L) { return WaitMouse(L, 0); }
static int CmdWaitRightMouse(lvState *L) { return WaitMouse(L, 1); }
static int CmdWaitMidMouse(lvState *L) { return WaitMouse(L, 2); }

// Waits until the button is up, and returns at once if it already is. With no current display
// there is nothing to wait for, so that is a success here, while WaitMouse answers ERR_WRONGUSAGE.
static int WhileMouse(lvState *L, int which)
{
    CheckArgCount(L, 0, 0, 0, 0);
    if (BlockingInputForbidden()) return ERR_FORBIDMODAL;
    lvDisplayEvents *e = CurrentInput();
    if (!e) return 0;
    uint8_t *state = MouseState(e, which);
    int step = WaitFor(L, [&] { return *state == 0; });
    return step > 1 ? step : 0;
}

static int CmdWhileMouseDown(lvState *L) { return WhileMouse(L, 0); }
static int CmdWhileRightMouseDown(lvState *L) { return WhileMouse(L, 1); }

static int CmdWhileKeyDown(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    if (BlockingInputForbidden()) return ERR_FORBIDMODAL;
    lvDisplayEvents *e = CurrentInput();
    int32_t code = LegacyLastKeyCode();
    // The range test guards the index into keyState below; with no last key the command simply
    // returns.
    if (!e || code <= 0 || code >= LV_KEY_CODES) return 0;
    // The code was read once above, so pressing another key meanwhile doesn't change which key is
    // waited for.
    int step = WaitFor(L, [&] { return e->keyState[code] == 0; });
    return step > 1 ? step : 0;
}

static int IsMouse(lvState *L, int which)
{
    CheckArgCount(L, 0, 0, 0, 0);
    lvDisplayEvents *e = CurrentInput();
    // The null test comes first, so without a display the button state isn't read and the answer
    // is 0.
    PushNumber(L, e && *MouseState(e, which) ? 1 : 0);
    return 1;
}

static int CmdIsLeftMouse(lvState *L) { return IsMouse(L, 0); }
static int CmdIsRightMouse(lvState *L) { return IsMouse(L, 1); }
static int CmdIsMidMouse(lvState *L) { return IsMouse(L, 2); }

// Both coordinates are fetched in one call and one is returned: axis 0 gives x, anything else y.
static int MouseAxis(lvState *L, int axis)
{
    CheckArgCount(L, 0, 0, 0, 0);
    int x = 0, y = 0;
    DisplayMouseUnits(GetCurrentDisplay(), &x, &y);
    PushNumber(L, axis ? y : x);
    return 1;
}

static int CmdMouseX(lvState *L) { return MouseAxis(L, 0); }
static int CmdMouseY(lvState *L) { return MouseAxis(L, 1); }

static int SetQuitSwitch(lvState *L, int lvQuitSwitches::*field)
{
    CheckArgCount(L, 1, 1, 0, 0);
    // The pointer to member picks the switch, so the three commands share this body. Any nonzero
    // argument is stored as 1, for example 5 as 1.
    GetQuitSwitches()->*field = IntArg(L, 1) ? 1 : 0;
    return 0;
}

static int CmdLeftMouseQuit(lvState *L) { return SetQuitSwitch(L, &lvQuitSwitches::leftMouse); }
static int CmdEscapeQuit(lvState *L) { return SetQuitSwitch(L, &lvQuitSwitches::escape); }
static int CmdCtrlCQuit(lvState *L) { return SetQuitSwitch(L, &lvQuitSwitches::ctrlC); }

static int CmdResetKeyStates(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    ResetDisplayInput(GetCurrentDisplay());
    return 0;
}

// Pairs each script command name with its handler. The null pair marks the end, so new entries
// must go above it.
const lvCommandEntry InputCommands[] = {
    {"MakeButton", CmdMakeButton},
    {"DeleteButton", CmdDeleteButton},
    {"EnableButton", CmdEnableButton},
    {"DisableButton", CmdDisableButton},
    {"DumpButtons", CmdDumpButtons},
    {"WaitKeyDown", CmdWaitKeyDown},
    {"IsKeyDown", CmdIsKeyDown},
    {"WaitLeftMouse", CmdWaitLeftMouse},
    {"WaitRightMouse", CmdWaitRightMouse},
    {"WaitMidMouse", CmdWaitMidMouse},
    {"WhileMouseDown", CmdWhileMouseDown},
    {"WhileRightMouseDown", CmdWhileRightMouseDown},
    {"WhileKeyDown", CmdWhileKeyDown},
    {"IsLeftMouse", CmdIsLeftMouse},
    {"IsRightMouse", CmdIsRightMouse},
    {"IsMidMouse", CmdIsMidMouse},
    {"MouseX", CmdMouseX},
    {"MouseY", CmdMouseY},
    {"LeftMouseQuit", CmdLeftMouseQuit},
    {"EscapeQuit", CmdEscapeQuit},
    {"CtrlCQuit", CmdCtrlCQuit},
    {"ResetKeyStates", CmdResetKeyStates},
    {nullptr, nullptr},
};

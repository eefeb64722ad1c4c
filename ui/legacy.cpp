// legacy.cpp - legacy triggers and label jumps (see legacy.h).
// Depends on: ui/legacy.h, ui/input.h, ui/events.h, ui/display.h, runtime/cmdsupport.h.
// Limits: script thread only.
#include "ui/legacy.h"

#include "base/lverrors.h"
#include "runtime/cmdsupport.h"
#include "ui/display.h"
#include "ui/events.h"
#include "ui/input.h"
#include "vm/lvvm.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

// Keeps a list of areas and keys that the script registers, and turns matching input into jumps to
// labels named after them. The commands edit this one list; QueueLegacyJumps hands waiting events
// to MapEventToLabel, looks up the label it builds and queues a jump, while LegacyHover does the
// same from the pointer's position without an event. Shared state also holds the switches that
// merge the labels of one kind into a single ALL label, and the trigger last hovered, which
// WhileMouseOn waits on.
struct lvLegacyTrigger {
    lvLegacyTrigger *next;
    int type;
    int identifier;
    // Display units, both corners included. Key triggers made by the commands carry zeros here, as
    // they are matched by key alone.
    int left, top, right, bottom;
    std::string key;
    int enabled;
};

struct lvLegacyState {
    lvLegacyTrigger *head;
    // When one is set, triggers of that kind share a label ending in ALL, and the identifier goes
    // to eventCode instead of into the name.
    int allClick, allRightClick, allOver, allKey;
    // Written when an ALL label is built; a numbered label leaves the former value standing.
    int eventCode;
    int32_t lastKeyCode;
    // Points into the list without owning the record; null makes WhileMouseOn end.
    lvLegacyTrigger *hover;
};

static lvLegacyState legacy = {};

// Appends at the tail, so the list keeps creation order and older triggers are tried first.
// Identifiers are not checked for duplicates. A null key is stored as an empty string, and a new
// trigger starts enabled.
int AddLegacyTrigger(int type, int id, int left, int top, int right, int bottom, const char *key)
{
    lvLegacyTrigger *t = new (std::nothrow) lvLegacyTrigger{nullptr, type, id, left, top, right, bottom,
                                                            key ? key : "", 1};
    if (!t) return ERR_MEM;
    lvLegacyTrigger **link = &legacy.head;
    while (*link) link = &(*link)->next;
    *link = t;
    return 0;
}

// Type and identifier are matched together, since one CreateButton call makes three records with
// the same number. Among duplicates the oldest is returned.
static lvLegacyTrigger *FindTrigger(int type, int id)
{
    for (lvLegacyTrigger *t = legacy.head; t; t = t->next)
        if (t->type == type && t->identifier == id) return t;
    return nullptr;
}

static void RemoveTrigger(lvLegacyTrigger *t)
{
    // Walking the links rather than the records lets the head be unlinked like any other entry.
    for (lvLegacyTrigger **link = &legacy.head; *link; link = &(*link)->next)
        if (*link == t) {
            *link = t->next;
            // A label's code may remove the trigger that WhileMouseOn is waiting on; clearing the
            // pointer ends that loop instead of leaving it to read a freed record.
            if (legacy.hover == t) legacy.hover = nullptr;
            delete t;
            return;
        }
}

// Frees the records and, through RemoveTrigger, the hover pointer. The ALL switches, the event
// code and the last key code keep their values.
void ClearLegacyTriggers(void)
{
    while (legacy.head) RemoveTrigger(legacy.head);
}

int HaveLegacyTriggers(void) { return legacy.head != nullptr; }
int32_t LegacyLastKeyCode(void) { return legacy.lastKeyCode; }
int LegacyEventCode(void) { return legacy.eventCode; }

// Edges count as inside: left 10 and right 20 cover 11 columns. An area whose right is less than
// its left matches nothing.
static bool Inside(const lvLegacyTrigger *t, int x, int y)
{
    return x >= t->left && x <= t->right && y >= t->top && y <= t->bottom;
}

// For stem ONBUTTONCLICK and trigger 7 the label is ONBUTTONCLICK7, or with the ALL switch on
// ONBUTTONCLICKALL with 7 stored as the event code, so that the shared label can tell which
// trigger fired.
static void LabelName(char *label, int size, const char *stem, int all, const lvLegacyTrigger *t)
{
    if (all) {
        snprintf(label, size, "%sALL", stem);
        legacy.eventCode = t->identifier;
    } else {
        snprintf(label, size, "%s%d", stem, t->identifier);
    }
}

// Reacts to keys and buttons going down, not to their release. The first enabled match in creation
// order wins, so of two overlapping areas the older one fires.
void MapEventToLabel(const lvFetchedEvent *event, char *label, int size)
{
    label[0] = 0;
    char keyText[32] = "";
    bool key = event->type == EVENT_KEY && event->down;
    bool click = event->type == EVENT_LEFTMOUSE && event->down;
    bool right = event->type == EVENT_RIGHTMOUSE && event->down;
    if (!key && !click && !right) return;
    if (key) LegacyKeyName(keyText, event->keyCode, sizeof(keyText));
    int x = 0, y = 0;
    // Trigger areas are in display units while the event carries window pixels, so the two can't
    // be compared before this conversion.
    WindowToDisplayUnits(PeekCurrentDisplay(), event->x, event->y, &x, &y);
    for (const lvLegacyTrigger *t = legacy.head; t; t = t->next) {
        if (!t->enabled) continue;
        if (t->type == ONBUTTONCLICK && click && Inside(t, x, y)) {
            LabelName(label, size, "ONBUTTONCLICK", legacy.allClick, t);
            return;
        }
        if (t->type == ONKEYDOWN && key && !strcasecmp(t->key.c_str(), keyText)) {
            LabelName(label, size, "ONKEYDOWN", legacy.allKey, t);
            legacy.lastKeyCode = event->keyCode;
            return;
        }
        if (t->type == ONBUTTONRIGHTCLICK && right && Inside(t, x, y)) {
            LabelName(label, size, "ONBUTTONRIGHTCLICK", legacy.allRightClick, t);
            return;
        }
    }
}

// The jump is relative to the current instruction: with the label at 40 and the script at 100 the
// offset is -60. The callback record keeps both the offset and its base, so a plus b gives the
// label's index again.
static int QueueJump(lvState *L, int32_t labelIndex)
{
    const lvEventRuntimeHooks *runtime = EventRuntime();
    int32_t current = runtime->CurrentInstructionIndex(L);
    runtime->SetJumpOffset(L, labelIndex - current);
    lvEventCallback r;
    ClearCallbackRecord(&r);
    r.kind = CALLBACK_LABELJUMP;
    r.a = labelIndex - current;
    r.b = current;
    return QueueCallback(&r, 1);
}

int QueueLegacyJumps(lvState *L)
{
    lvFetchedEvent event;
    for (int position = 0; FetchEvent(L, position, &event, 0); position++) {
        if (!event.display) continue;
        char label[64];
        // This stores the event code or last key code as a side effect, even if the script turns
        // out to have no such label.
        MapEventToLabel(&event, label, sizeof(label));
        if (!label[0]) continue;
        int index = FindLabel(L, label);
        // A trigger without a label in the script is no error; its event is passed over without
        // being dropped here.
        if (index < 0) continue;
        DropEvents(L, position, 0);
        if (int code = QueueJump(L, index)) return code;
    }
    return 0;
}

// Works from where the pointer is now, not from a movement, so each call with the pointer inside
// an enabled area queues the jump again. Leaving the area does not clear the hover pointer;
// WhileMouseOn tests the position itself.
int LegacyHover(lvState *L)
{
    lvDisplay *d = PeekCurrentDisplay();
    if (!legacy.head || !d || d->state != DISPSTATE_OPEN) return 0;
    int x = 0, y = 0;
    DisplayMouseUnits(d, &x, &y);
    for (lvLegacyTrigger *t = legacy.head; t; t = t->next) {
        if (!t->enabled || t->type != ONBUTTONOVER || !Inside(t, x, y)) continue;
        char label[64];
        LabelName(label, sizeof(label), "ONBUTTONOVER", legacy.allOver, t);
        // Set before the label is looked up, so WhileMouseOn can wait on this trigger even when
        // the script has no label for it.
        legacy.hover = t;
        int index = FindLabel(L, label);
        if (index >= 0)
            if (int code = QueueJump(L, index)) return code;
    }
    return 0;
}

// ---- Commands ------------------------------------------------------------------------------

// Identifiers, key codes and the corners of an area: past int's range ERR_OUTOFRANGE (a
// trigger 2^32 + 1 is not trigger 1).
static int IntArg(lvState *L, int index)
{
    return CheckRangedIntArg(L, index);
}

// The triggers fire on the window's input only: on a display whose window never opened
// they answer as every command that needs the window does.
static int CmdCreateButton(lvState *L)
{
    CheckArgCount(L, 5, 5, 0, 0);
    GetCurrentDisplay();
    int id = IntArg(L, 1), l = IntArg(L, 2), t = IntArg(L, 3), r = IntArg(L, 4), b = IntArg(L, 5);
    // Three records share the number and area, so that hover, left click and right click can each
    // be switched off separately.
    int code = AddLegacyTrigger(ONBUTTONOVER, id, l, t, r, b, nullptr);
    AddLegacyTrigger(ONBUTTONCLICK, id, l, t, r, b, nullptr);
    AddLegacyTrigger(ONBUTTONRIGHTCLICK, id, l, t, r, b, nullptr);
    return code;
}

static int CmdCreateKeyDown(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    GetCurrentDisplay();
    return AddLegacyTrigger(ONKEYDOWN, IntArg(L, 1), 0, 0, 0, 0, CheckStringArg(L, 2, nullptr));
}

static int CmdModifyButton(lvState *L)
{
    CheckArgCount(L, 5, 5, 0, 0);
    int id = IntArg(L, 1), l = IntArg(L, 2), t = IntArg(L, 3), r = IntArg(L, 4), b = IntArg(L, 5);
    // Changes the area in place, so list position and enabled state survive. An unknown identifier
    // changes nothing and still answers 0.
    for (int type : {ONBUTTONOVER, ONBUTTONCLICK, ONBUTTONRIGHTCLICK})
        if (lvLegacyTrigger *trigger = FindTrigger(type, id)) {
            trigger->left = l;
            trigger->top = t;
            trigger->right = r;
            trigger->bottom = b;
        }
    return 0;
}

static int CmdModifyKeyDown(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    const char *key = CheckStringArg(L, 2, nullptr);
    if (lvLegacyTrigger *t = FindTrigger(ONKEYDOWN, IntArg(L, 1))) {
        t->left = t->top = t->right = t->bottom = 0;
        t->key = key;
    }
    return 0;
}

static int CmdRemoveButton(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int id = IntArg(L, 1);
    for (int type : {ONBUTTONOVER, ONBUTTONCLICK, ONBUTTONRIGHTCLICK})
        if (lvLegacyTrigger *t = FindTrigger(type, id)) RemoveTrigger(t);
    return 0;
}

static int CmdRemoveKeyDown(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    if (lvLegacyTrigger *t = FindTrigger(ONKEYDOWN, IntArg(L, 1))) RemoveTrigger(t);
    return 0;
}

static int CmdClearEvents(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    ClearLegacyTriggers();
    return 0;
}

// The type decides what the switch acts on: the close event of the current display, one of the ALL
// labels, or a single trigger. The identifier is a required argument even where the type alone
// decides.
static int SetEventEnabled(lvState *L, int value)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int type = IntArg(L, 1), id = IntArg(L, 2);
    if (type == LEGACY_CLOSEWINDOW) {
        if (lvDisplay *d = GetCurrentDisplay()) {
            d->events.closeHandled = value;
            SetDisplayCloseHandled(d, value);
        }
    }
    // The order must follow the constants from ONBUTTONCLICKALL to ONKEYDOWNALL: type 13 gives
    // index 2, the switch for hovering.
    int *all[] = {&legacy.allClick, &legacy.allRightClick, &legacy.allOver, &legacy.allKey};
    if (type >= ONBUTTONCLICKALL && type <= ONKEYDOWNALL) *all[type - ONBUTTONCLICKALL] = value;
    if (lvLegacyTrigger *t = FindTrigger(type, id)) t->enabled = value;
    return 0;
}

static int CmdEnableEvent(lvState *L) { return SetEventEnabled(L, 1); }
static int CmdDisableEvent(lvState *L) { return SetEventEnabled(L, 0); }

static int CmdGetEventCode(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    PushNumber(L, legacy.eventCode);
    return 1;
}

// Holds the script while the pointer stays over the hovered trigger, and returns at once if there
// is none. Events and callbacks are still processed on each pass.
static int CmdWhileMouseOn(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    if (BlockingInputForbidden()) return ERR_FORBIDMODAL;
    // Tested afresh on each pass, because a callback run below may clear the pointer through
    // BreakWhileMouseOn or by removing the trigger.
    while (legacy.hover) {
        int x = 0, y = 0;
        DisplayMouseUnits(GetCurrentDisplay(), &x, &y);
        if (!Inside(legacy.hover, x, y)) break;
        if (int code = GatherEvents(L, 1)) return code;
        lvEventCallback ran;
        ClearCallbackRecord(&ran);
        int result = RunQueuedCallbacks(L, &ran);
        if (result > 0) return result;
        if (result == -1) return -2;  // back to this command after the label's code
        // One callback having run is enough to end the wait, even with the pointer still inside.
        if (ran.kind != CALLBACK_NONE) break;
        int step = InputWaitStep(L);
        // Values above 1 are error codes; exactly 1 ends the wait early without an error.
        if (step > 1) return step;
        if (step == 1) break;
    }
    return 0;
}

static int CmdBreakWhileMouseOn(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    // The trigger itself stays in the list, and LegacyHover can set the pointer again.
    legacy.hover = nullptr;
    return 0;
}

const lvCommandEntry LegacyCommands[] = {
    {"CreateButton", CmdCreateButton},
    {"CreateKeyDown", CmdCreateKeyDown},
    {"ModifyButton", CmdModifyButton},
    {"ModifyKeyDown", CmdModifyKeyDown},
    {"RemoveButton", CmdRemoveButton},
    {"RemoveKeyDown", CmdRemoveKeyDown},
    {"ClearEvents", CmdClearEvents},
    {"EnableEvent", CmdEnableEvent},
    {"DisableEvent", CmdDisableEvent},
    {"GetEventCode", CmdGetEventCode},
    {"WhileMouseOn", CmdWhileMouseOn},
    {"BreakWhileMouseOn", CmdBreakWhileMouseOn},
    {nullptr, nullptr},
};

// handlers.cpp - handler slots and their names, installing handlers (also into the
// slots of plug-in event types, runtime/pluginevents.h), and matching queued input
// events to handlers.
//
// A handler slot holds two registry references (function, user data; -1 none).
// Every display has 37 slots in the order of DisplayHandlerNames, the engine keeps 14
// global ones, and every plug-in event type one. Replacing a slot's reference cancels
// the queued callbacks that still use it before the reference is released, so no
// callback can run a function whose registry slot was handed out again.
// Depends on: dispatcher.cpp (cancelling), intervals.cpp (the internal interval for
// network handlers), the hooks of events.h, runtime/pluginevents.h.
// Limits: plug-in event names up to 63 bytes (the registry's).
#include "ui/events.h"
#include "base/lverrors.h"
#include <cstring>
#include <strings.h>

// ---- Names -------------------------------------------------------------------

const char *const DisplayHandlerNames[LV_DISPLAY_HANDLERS] = {
    "onkeydown",         "onkeyup",          "onmousemove",     "closewindow",
    "movewindow",        "sizewindow",       "activewindow",    "inactivewindow",
    "hidewindow",        "showwindow",       "onmousedown",     "onmouseup",
    "onrightmousedown",  "onrightmouseup",   "onwheeldown",     "onwheelup",
    "modeswitch",        "ondropfile",       "clipboardchange", "onmidmousedown",
    "onmidmouseup",      "orientationchange", "showkeyboard",   "hidekeyboard",
    "hotkey",            "trayicon",         "ontouch",         "onapplicationmessage",
    "onmenuselect",      "ondockyclick",     "vanillakey",      "onrawkeydown",
    "onrawkeyup",        "onaccelerometer",  "ongyroscope",     "showsystembars",
    "hidesystembars"};

// Runs parallel to DisplayHandlerNames: the entry at an index is the action text that a callback
// from that slot carries, so slot 4 is installed as movewindow and reported as MoveWindow. A name
// added or moved in one table must be added or moved in the other, and the slot numbers written
// out in windowEventRows, MatchMouseHandler and MatchEventHandler follow the same order.
const char *const DisplayHandlerActions[LV_DISPLAY_HANDLERS] = {
    "OnKeyDown",        "OnKeyUp",           "OnMouseMove",     "CloseWindow",
    "MoveWindow",       "SizeWindow",        "ActiveWindow",    "InactiveWindow",
    "HideWindow",       "ShowWindow",        "OnMouseDown",     "OnMouseUp",
    "OnRightMouseDown", "OnRightMouseUp",    "OnWheelDown",     "OnWheelUp",
    "ModeSwitch",       "OnDropFile",        "ClipboardChange", "OnMidMouseDown",
    "OnMidMouseUp",     "OrientationChange", "ShowKeyboard",    "HideKeyboard",
    "Hotkey",           "TrayIcon",          "OnTouch",         "OnApplicationMessage",
    "OnMenuSelect",     "OnDockyClick",      "VanillaKey",      "OnRawKeyDown",
    "OnRawKeyUp",       "OnAccelerometer",   "OnGyroscope",     "ShowSystemBars",
    "HideSystemBars"};

// The position of a name is its index in handlerState.global, so the order has to agree with the
// GLOBAL_ constants. The four network names from onconnect to onreceiveudpdata must stay next to
// each other, because AnyNetworkHandler walks them as one range.
const char *const GlobalHandlerNames[LV_GLOBAL_HANDLERS] = {
    "onsampleloop", "onsampleend",   "onmusicend",      "onarexx",
    "onconnect",    "ondisconnect",  "onreceivedata",   "onreceiveudpdata",
    "onvideoend",   "onusermessage", "fillmusicbuffer", "runfinished",
    "directorychanged", "runoutput"};

// A window event's slot and callback kind.
struct lvWindowEventRow {
    int32_t type;  // the input event type
    int32_t slot;  // the per-display slot
    int32_t kind;  // the callback kind
};

// MatchEventHandler searches this table for display events other than keys; key and mouse events
// pick their slots in code. The slot numbers index DisplayHandlerNames: EVENT_CLOSEWINDOW leads to
// slot 3, closewindow. Many rows share CALLBACK_WINDOW, and for those the event type and action
// text in the record tell the callbacks apart.
static const lvWindowEventRow windowEventRows[] = {
    {EVENT_MOVEWINDOW, 4, CALLBACK_MOVEWINDOW},       {EVENT_SIZEWINDOW, 5, CALLBACK_SIZEWINDOW},
    {EVENT_INACTIVEWINDOW, 7, CALLBACK_WINDOW},       {EVENT_CLOSEWINDOW, 3, CALLBACK_WINDOW},
    {EVENT_ACTIVEWINDOW, 6, CALLBACK_WINDOW},         {EVENT_HIDEWINDOW, 8, CALLBACK_WINDOW},
    {EVENT_SHOWWINDOW, 9, CALLBACK_WINDOW},           {EVENT_MODESWITCH, 16, CALLBACK_MODESWITCH},
    {EVENT_DROPFILES, 17, CALLBACK_DROPFILE},         {EVENT_CLIPBOARD, 18, CALLBACK_WINDOW},
    {EVENT_ORIENTATION, 21, CALLBACK_ORIENTATION},    {EVENT_SHOWKEYBOARD, 22, CALLBACK_WINDOW},
    {EVENT_HIDEKEYBOARD, 23, CALLBACK_WINDOW},        {EVENT_HOTKEY, 24, CALLBACK_WINDOW},
    {EVENT_TRAYICON, 25, CALLBACK_WINDOW},            {EVENT_TOUCH, 26, CALLBACK_TOUCH},
    {EVENT_APPMESSAGE, 27, CALLBACK_APPMESSAGE},      {EVENT_MENUSELECT, 28, CALLBACK_MENUSELECT},
    {EVENT_DOCKYCLICK, 29, CALLBACK_WINDOW},          {EVENT_ACCELEROMETER, 33, CALLBACK_ACCELEROMETER},
    {EVENT_GYROSCOPE, 34, CALLBACK_GYROSCOPE},        {EVENT_SHOWSYSTEMBARS, 35, CALLBACK_WINDOW},
    {EVENT_HIDESYSTEMBARS, 36, CALLBACK_WINDOW},
};

// ---- State -------------------------------------------------------------------

struct lvHandlerState {
    lvHandlerSlot global[LV_GLOBAL_HANDLERS];  // the global slots
    int networkUser;                           // 1 while a network handler is installed
};

// Every slot is written out as -1, because zero-filled storage would read as an installed handler
// with reference 0. A new global slot needs its own pair here.
static lvHandlerState handlerState = {
    {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
     {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}},
    0};

// Returns a pointer into the live table, so a change made through it takes effect at once; an
// index out of range gives null.
lvHandlerSlot *GetGlobalHandler(int slot)
{
    if (slot < 0 || slot >= LV_GLOBAL_HANDLERS) return nullptr;
    return &handlerState.global[slot];
}

// Library open: every global slot empty. Library close: their references released.
void ResetGlobalHandlers(lvState *state, int release)
{
    for (lvHandlerSlot &slot : handlerState.global) {
        // With release 0 the old numbers are simply overwritten and state is not touched.
        // Otherwise function and user data are released separately, since either of them may be -1
        // without the other.
        if (release) {
            if (slot.function != -1) EventRuntime()->ReleaseReference(state, slot.function);
            if (slot.userData != -1) EventRuntime()->ReleaseReference(state, slot.userData);
        }
        slot = lvHandlerSlot{-1, -1};
    }
    handlerState.networkUser = 0;
}

void InitDisplayEvents(lvDisplayEvents *events)
{
    // Clearing to zero is not enough for the slots, where 0 would count as a reference; they are
    // set to -1 afterwards. Earlier references are overwritten without being released, so this is
    // for a record that holds none.
    memset(events, 0, sizeof(*events));
    for (lvHandlerSlot &slot : events->slots) slot = lvHandlerSlot{-1, -1};
}

// ---- Installing handlers ---------------------------------------------------------------

// Cancels what still uses the reference in *word, releases it and empties the word.
static void DropSlotReference(lvState *state, int32_t *word)
{
    if (*word == -1) return;
    // Must run while the word still holds the reference, because the queue is searched through the
    // word's address. Emptying the word first would leave nothing to match.
    CancelQueuedCallbacks(state, CANCEL_REFERENCE, word);
    EventRuntime()->ReleaseReference(state, *word);
    *word = -1;
}

// The slot takes over function and later releases it through DropSlotReference. Passing -1 removes
// the handler together with its user data. A new function with withUserData 0 keeps the user data
// already in the slot.
void SetHandlerSlot(lvState *state, lvHandlerSlot *slot, int32_t function, int withUserData,
                    lvNewUserDataRef newUserData, void *context)
{
    DropSlotReference(state, &slot->function);
    slot->function = function;
    if (withUserData || function == -1) DropSlotReference(state, &slot->userData);
    // newUserData is called anew for each slot that changes, because each slot releases its own
    // reference; one number shared by two slots would be released twice.
    if (withUserData && newUserData) slot->userData = newUserData(state, context);
}

// Reads one name and applies it to the slot; 0 or the reader's error.
static int ApplyHandlerName(lvState *state, const char *name, lvHandlerSlot *slot,
                            lvReadHandlerField read, int withUserData,
                            lvNewUserDataRef newUserData, void *context)
{
    // Preset so that a reader which finds nothing to say about the name leaves the slot alone. The
    // three outcomes are keep, -1 to remove the handler, and a new reference to install.
    int32_t reference = LV_HANDLER_KEEP;
    int error = read(state, name, context, &reference);
    if (error) return error;
    if (reference != LV_HANDLER_KEEP)
        SetHandlerSlot(state, slot, reference, withUserData, newUserData, context);
    return 0;
}

static int AnyNetworkHandler(void)
{
    // Counts on these constants being consecutive, from the first network slot to the last.
    for (int i = GLOBAL_ONCONNECT; i <= GLOBAL_ONRECEIVEUDPDATA; i++)
        if (handlerState.global[i].function != -1) return 1;
    return 0;
}

// Asks read for every display name (only when a display is given), every global name and every
// enabled plug-in event, in that order. The state noted beforehand is compared with the result, so
// that the services behind some handlers are switched only on a change. An error from read ends
// the call and is returned; names already applied stay applied.
int InstallEventHandlers(lvState *state, lvDisplay *display, lvReadHandlerField read,
                         int withUserData, lvNewUserDataRef newUserData, void *context)
{
    const lvEventDisplayHooks *displays = EventDisplays();
    static const int soundSlots[] = {GLOBAL_ONSAMPLELOOP, GLOBAL_ONSAMPLEEND, GLOBAL_ONMUSICEND,
                                     GLOBAL_ONVIDEOEND};
    // Entry i belongs to soundSlots[i], so both arrays must keep the same length as the loops that
    // use them.
    int32_t soundBefore[4];
    for (int i = 0; i < 4; i++) soundBefore[i] = handlerState.global[soundSlots[i]].function;
    int networkBefore = AnyNetworkHandler();
    lvDisplayEvents *events = display ? displays->GetDisplayEvents(display) : nullptr;
    if (events) {
        int32_t dropBefore = events->slots[HANDLER_ONDROPFILE].function;
        int32_t clipBefore = events->slots[HANDLER_CLIPBOARDCHANGE].function;
        for (int i = 0; i < LV_DISPLAY_HANDLERS; i++) {
            int error = ApplyHandlerName(state, DisplayHandlerNames[i], &events->slots[i], read,
                                         withUserData, newUserData, context);
            if (error) return error;
        }
        // Worked out from the slot rather than from what was read, so it is also right when
        // closewindow was left as it was.
        events->closeHandled = events->slots[HANDLER_CLOSEWINDOW].function != -1;
        int32_t dropNow = events->slots[HANDLER_ONDROPFILE].function;
        // Compares references, not just whether a handler is present, so replacing one drop
        // handler by another calls the hook again with 1.
        if (dropNow != dropBefore) {
            int error = displays->AcceptDroppedFiles(display, dropNow != -1);
            if (error) return error;
        }
        displays->SetCloseHandled(display, events->closeHandled);
        int32_t clipNow = events->slots[HANDLER_CLIPBOARDCHANGE].function;
        if (clipNow != clipBefore) {
            int error = displays->WatchClipboard(display, clipNow != -1);
            if (error) return error;
        }
    }
    for (int i = 0; i < LV_GLOBAL_HANDLERS; i++) {
        int error = ApplyHandlerName(state, GlobalHandlerNames[i], &handlerState.global[i], read,
                                     withUserData, newUserData, context);
        if (error) return error;
    }
    for (lvPluginEvent *e = FirstPluginEvent(); e; e = e->next) {
        // A disabled type's name is not even read, and its slot keeps what it holds.
        if (e->disabled) continue;
        int error = ApplyHandlerName(state, e->name, &e->slot, read, withUserData, newUserData, context);
        if (error) return error;
    }
    // The internal interval keeps the event loop polling the network.
    int result = 0;
    int networkNow = AnyNetworkHandler();
    // Only the change between no network handler and at least one matters. Adding onreceivedata
    // while onconnect is set makes both flags 1 and does nothing, so each request for the interval
    // is paired with one release.
    if (networkBefore && !networkNow) ReleaseInternalInterval(state, 1);
    else if (!networkBefore && networkNow) result = RequireInternalInterval(state, 1);
    // Runs even when the interval could not be had, so the sound switches still follow the slots;
    // that error is returned at the end.
    for (int i = 0; i < 4; i++) {
        int32_t now = handlerState.global[soundSlots[i]].function;
        if (now != soundBefore[i])
            EventSources()->SetSoundEventSwitch(GlobalHandlerNames[soundSlots[i]], now != -1);
    }
    return result;
}

// Looks through the display's slots, then the global ones, then the plug-in events, so an earlier
// group wins if a name occurs twice. Without a display its names are not found. The result points
// at the live slot, or is null for an unknown name.
lvHandlerSlot *FindHandlerSlotByName(lvDisplay *display, const char *name)
{
    lvDisplayEvents *events = display ? EventDisplays()->GetDisplayEvents(display) : nullptr;
    if (events) {
        for (int i = 0; i < LV_DISPLAY_HANDLERS; i++)
            if (strcasecmp(DisplayHandlerNames[i], name) == 0) return &events->slots[i];
    }
    for (int i = 0; i < LV_GLOBAL_HANDLERS; i++)
        if (strcasecmp(GlobalHandlerNames[i], name) == 0) return &handlerState.global[i];
    lvPluginEvent *type = FindPluginEventByName(name);
    return type ? &type->slot : nullptr;
}

// ---- Matching -------------------------------------------------------------------------

// Fills the parts of a record that every display match shares.
static void FillDisplayMatch(lvEventCallback *out, const lvFetchedEvent *event, int32_t kind,
                             int slotIndex, const lvHandlerSlot &slot)
{
    out->kind = kind;
    out->display = event->display;
    // The reference numbers are copied without taking new references, which is why
    // DropSlotReference has to cancel queued records before it releases one.
    out->function = slot.function;
    out->userData = slot.userData;
    out->eventType = event->type;
    out->time = event->time;
    snprintf(out->action, sizeof(out->action), "%s", DisplayHandlerActions[slotIndex]);
}

// Answers 1 with the record filled, or 0 with the record untouched when the event has no display,
// is not a mouse event or has no handler installed.
int MatchMouseHandler(lvEventCallback *out, const lvFetchedEvent *event)
{
    if (!event->display) return 0;
    lvDisplayEvents *events = EventDisplays()->GetDisplayEvents(event->display);
    if (!events) return 0;
    int slot;
    switch (event->type) {
    case EVENT_LEFTMOUSE: slot = event->down ? 10 : 11; break;
    case EVENT_RIGHTMOUSE: slot = event->down ? 12 : 13; break;
    case EVENT_MIDMOUSE: slot = event->down ? 19 : 20; break;
    // The wheel slots follow the name table, where onwheeldown (14) comes before onwheelup (15).
    // Wheel events have no release, so down is not looked at.
    case EVENT_WHEELUP: slot = 15; break;
    case EVENT_WHEELDOWN: slot = 14; break;
    default: return 0;
    }
    if (events->slots[slot].function == -1) return 0;
    FillDisplayMatch(out, event, CALLBACK_WINDOW, slot, events->slots[slot]);
    out->x = event->x;
    out->y = event->y;
    // Mouse callbacks share CALLBACK_WINDOW with plain window events; this flag marks the records
    // whose x and y are set as coordinates.
    out->hasCoordinates = 1;
    return 1;
}

// A character code as text in the script's encoding.
static void CharacterText(int32_t code, char *text, size_t size)
{
    // Room for a surrogate pair and the closing zero. Code 0x1F600 less 0x10000 is 0xF600; its
    // upper bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00. A code of 0, below 0 or
    // above 0x10FFFF leaves the text empty.
    char16_t wide[3] = {0, 0, 0};
    if (code >= 0x10000 && code <= 0x10FFFF) {
        wide[0] = (char16_t)(0xD800 + ((code - 0x10000) >> 10));
        wide[1] = (char16_t)(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else if (code > 0 && code < 0x10000) {
        wide[0] = (char16_t)code;
    }
    WideToText(wide, text, (int)size);
}

static int MatchPluginEvent(lvEventCallback *out, const lvFetchedEvent *event)
{
    lvPluginEvent *type = FindPluginEventByType(event->type);
    if (!type) return 0;
    // Only a type with mode 0 needs a handler to match. With another mode the record is made even
    // if function is -1, so whoever runs it must expect that.
    if (type->mode == 0 && type->slot.function == -1) return 0;
    out->kind = CALLBACK_PLUGINEVENT;
    out->display = nullptr;
    out->function = type->slot.function;
    out->userData = type->slot.userData;
    out->pluginEvent = type;
    out->pluginPayload = event->payload;
    out->eventType = event->type;
    out->time = event->time;
    snprintf(out->action, sizeof(out->action), "%s", type->name);
    return 1;
}

int MatchEventHandler(lvEventCallback *out, lvState *state, const lvFetchedEvent *event)
{
    // Has to come before the display check, which would turn away plug-in events that carry no
    // display.
    if (event->type >= EVENT_PLUGINFIRST) return MatchPluginEvent(out, event);
    lvDisplayEvents *events = event->display ? EventDisplays()->GetDisplayEvents(event->display) : nullptr;
    if (!events) return 0;
    if (event->type == EVENT_KEY || event->type == EVENT_RAWKEY) {
        int raw = event->type == EVENT_RAWKEY;
        // Raw keys use slots 31 and 32, ordinary keys 0 and 1, each pair with the press first.
        int slot = raw ? (event->down ? 31 : 32) : (event->down ? 0 : 1);
        if (events->slots[slot].function == -1) return 0;
        FillDisplayMatch(out, event, CALLBACK_KEY, slot, events->slots[slot]);
        out->keyCode = event->keyCode;
        out->qualifiers = event->qualifiers;
        EventDisplays()->KeyName(event->keyCode, raw, out->keyText, sizeof(out->keyText));
        return 1;
    }
    if (event->type == EVENT_VANILLAKEY) {
        if (events->slots[30].function == -1) return 0;
        FillDisplayMatch(out, event, CALLBACK_KEY, 30, events->slots[30]);
        out->keyCode = event->keyCode;
        // The text is made from the character code itself, where the other key events ask the
        // display hooks for a key name.
        CharacterText(event->keyCode, out->keyText, sizeof(out->keyText));
        return 1;
    }
    for (const lvWindowEventRow &row : windowEventRows) {
        if (row.type != event->type) continue;
        // A known event without a handler ends the search at once, since no later row is meant for
        // the same type.
        if (events->slots[row.slot].function == -1) return 0;
        FillDisplayMatch(out, event, row.kind, row.slot, events->slots[row.slot]);
        out->x = event->x;
        out->y = event->y;
        // For these events down carries the selected state, not a button press. The fields are
        // copied for every row alike, and the callback kind decides which of them count.
        out->selected = event->down;
        out->payload = event->payload;
        return 1;
    }
    // Mouse events also end here, since MatchMouseHandler deals with them.
    return 0;
}

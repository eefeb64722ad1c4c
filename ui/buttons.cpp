// buttons.cpp - the button engine (see buttons.h).
// Depends on: ui/buttons.h, ui/display.h, ui/input.h, runtime/errors.h.
// Limits: script thread only.
#include "ui/buttons.h"

#include "base/lverrors.h"
#include "runtime/errors.h"
#include "raster/lvrect.h"
#include "ui/display.h"
#include "ui/input.h"

#include <cmath>
#include <cstring>
#include <new>

// Keeps the buttons of a background picture in a linked list and turns mouse input into queued
// script callbacks. A button is either a plain rectangle or is tied to a layer, which is reached
// only through the function table set with SetButtonLayerService. MatchButtonEvent handles presses
// and releases and ButtonHoverPass handles hovering; both walk the active buttons with NextButton,
// test them with ButtonHitTest and store the outcome in flags on the button. Those flags carry
// state from one event to the next, so a release or an "out" depends on what was recorded earlier.
const char *const ButtonFunctionNames[BUTTONFN_COUNT] = {
    "onmouseover", "onmouseout", "onmousedown", "onmouseup",
    "onrightmousedown", "onrightmouseup", "onmidmousedown", "onmidmouseup"};

// Indexed by the same BUTTONFN values as ButtonFunctionNames, so both tables must keep one order.
// QueueButton copies the entry into the callback record.
static const char *const buttonActions[BUTTONFN_COUNT] = {
    "OnMouseOver", "OnMouseOut", "OnMouseDown", "OnMouseUp",
    "OnRightMouseDown", "OnRightMouseUp", "OnMidMouseDown", "OnMidMouseUp"};

// Empty until a service is set; a null FindLayer marks it as absent, and layer buttons then cannot
// be made.
static lvButtonLayerService layerService = {};

// The table is copied, so the caller's structure need not outlive the call. Null resets every
// entry.
void SetButtonLayerService(const lvButtonLayerService *service)
{
    layerService = service ? *service : lvButtonLayerService{};
}

const lvButtonLayerService *GetButtonLayerService(void)
{
    return layerService.FindLayer ? &layerService : nullptr;
}

// Returns a reference, so assigning to the result changes the picture's own list head.
static lvBGPicButton *&Head(lvBGPic *bgpic)
{
    return reinterpret_cast<lvBGPicButton *&>(bgpic->buttons);
}

static void Release(lvState *L, int32_t reference)
{
    // -1 stands for "no reference", both for functions and for user data.
    if (reference != -1) EventRuntime()->ReleaseReference(L, reference);
}

// Each slot is set to -1 once released, so a second call on the same request releases nothing
// twice.
static void ReleaseRequest(lvState *L, lvButtonRequest *r)
{
    for (int32_t &f : r->functions) {
        Release(L, f);
        f = -1;
    }
    Release(L, r->userData);
    r->userData = -1;
}

// Takes over the request's references in either outcome: on success the button holds them, on
// failure they are released here. The caller must not release them afterwards.
int MakeBGPicButton(lvState *L, lvBGPic *bgpic, lvButtonRequest *r, lvBGPicButton **made)
{
    if (made) *made = nullptr;
    void *layer = nullptr;
    int code = 0;
    bool anyFunction = false;
    for (int32_t f : r->functions) anyFunction |= f != -1;
    if (r->type == SIMPLEBUTTON) {
        if (r->width <= 0 || r->height <= 0) code = ERR_WRONGUSAGE;
    } else if (r->type == LAYERBUTTON) {
        const lvButtonLayerService *layers = GetButtonLayerService();
        layer = layers ? layers->FindLayer(bgpic, r->layerPosition, r->layerName) : nullptr;
        // A layer carries at most one button; a layer that already has one is refused with
        // ERR_WRONGUSAGE.
        if (!layer) code = ERR_LAYERRANGE;
        else if (layers->GetLayerButton(layer)) code = ERR_WRONGUSAGE;
    } else {
        code = ERR_WRONGUSAGE;
    }
    // A button needs at least one function, but an earlier error code takes precedence over this
    // one.
    if (!code && !anyFunction) code = ERR_WRONGUSAGE;
    lvBGPicButton *b = nullptr;
    if (!code && !(b = new (std::nothrow) lvBGPicButton())) code = ERR_MEM;
    if (code) {
        ReleaseRequest(L, r);
        return code;
    }
    // Without an id from the script, the button's own address serves as its identifier, which is
    // unique among live buttons.
    b->identifier = r->nilId ? lvEventId{0, (uintptr_t)b} : r->id;
    b->type = r->type;
    if (r->type == SIMPLEBUTTON) {
        b->left = r->x;
        b->top = r->y;
        // Right and bottom are inclusive: x 10 with width 20 gives right 29, and FillButtonFields
        // gets the width back as 29 - 10 + 1 = 20.
        b->right = r->x + r->width - 1;
        b->bottom = r->y + r->height - 1;
    } else {
        b->right = b->bottom = -1;
        b->layer = layer;
        b->pixelExact = r->pixelExact;
        b->noAutoHide = r->noAutoHide;
        b->zOrder = r->zOrder;
        // The layer points back at its button, which is how NextButton finds z-ordered buttons;
        // FreeButton clears this link.
        layerService.SetLayerButton(layer, b);
    }
    b->enabled = 1;
    memcpy(b->functions, r->functions, sizeof(b->functions));
    b->userData = r->userData;
    // New buttons go to the front, so among unordered buttons the latest is tested first, and
    // FindBGPicButton returns the latest of several with equal ids.
    b->next = Head(bgpic);
    Head(bgpic) = b;
    if (made) *made = b;
    return 0;
}

int FindBGPicButton(lvBGPic *bgpic, lvEventId id, lvBGPicButton **out)
{
    *out = nullptr;
    for (lvBGPicButton *b = bgpic ? Head(bgpic) : nullptr; b; b = b->next)
        if (b->identifier.number == id.number && b->identifier.handle == id.handle) {
            *out = b;
            return 0;
        }
    // The error depends on the kind of id: only an id without a handle has a number worth putting
    // in the message.
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg((int)id.number);
    return ERR_FINDBUTTON;
}

static void FreeButton(lvState *L, lvBGPicButton *b)
{
    for (int32_t f : b->functions) Release(L, f);
    Release(L, b->userData);
    if (b->layer && layerService.SetLayerButton) layerService.SetLayerButton(b->layer, nullptr);
    // Queued button callbacks hold a raw pointer to the button in related1, so they must be
    // cancelled before the memory goes.
    CancelQueuedCallbacks(L, CALLBACK_BUTTON, b);
    delete b;
}

void DeleteBGPicButton(lvState *L, lvBGPic *bgpic, lvBGPicButton *button)
{
    // Walks the links rather than the buttons, so removing the head needs no special case. A
    // button that is not in the list is left alone.
    for (lvBGPicButton **link = &Head(bgpic); *link; link = &(*link)->next)
        if (*link == button) {
            *link = button->next;
            FreeButton(L, button);
            return;
        }
}

void FreeBGPicButtons(lvState *L, lvBGPic *bgpic)
{
    while (lvBGPicButton *b = Head(bgpic)) {
        // Unlinked before it is freed, so the list never leads to a freed button.
        Head(bgpic) = b->next;
        FreeButton(L, b);
    }
}

// Frees only the memory. Without a script state it releases no references, and it leaves layer
// links and queued callbacks as they are.
void DiscardBGPicButtons(lvBGPic *bgpic)
{
    while (lvBGPicButton *b = Head(bgpic)) {
        Head(bgpic) = b->next;
        delete b;
    }
}

void SetButtonEnabled(lvBGPicButton *b, int enabled)
{
    b->enabled = enabled ? 1 : 0;
    // Changing the state either way forgets held presses, so a later release does not call the
    // "up" function. The hover flag stays.
    b->pressedLeft = b->pressedRight = b->pressedMiddle = 0;
}

void ClearButtonPresses(lvBGPic *bgpic)
{
    for (lvBGPicButton *b = bgpic ? Head(bgpic) : nullptr; b; b = b->next)
        b->pressedLeft = b->pressedRight = b->pressedMiddle = 0;
}

int CountButtons(const lvBGPic *bgpic)
{
    int n = 0;
    for (const lvBGPicButton *b = bgpic ? (const lvBGPicButton *)bgpic->buttons : nullptr; b; b = b->next) n++;
    return n;
}

int ButtonIsActive(const lvBGPicButton *b)
{
    if (!b->enabled) return 0;
    if (b->type == SIMPLEBUTTON) return 1;
    // A layer button normally counts only while its layer is visible; noAutoHide keeps it active
    // on a hidden layer.
    return b->noAutoHide || (layerService.LayerVisible && layerService.LayerVisible(b->layer));
}

// ---- Hit test and order ------------------------------------------------------------------

int ButtonHitTest(const lvDisplay *d, int x, int y, const lvBGPicButton *b)
{
    if (b->type == SIMPLEBUTTON) {
        int px = 0, py = 0;
        WindowToDisplayUnits(d, x, y, &px, &py);
        return px >= b->left && px <= b->right && py >= b->top && py <= b->bottom;
    }
    if (b->type != LAYERBUTTON || !layerService.LayerRect) return 0;
    double px = x - (d ? d->marginLeft : 0), py = y - (d ? d->marginTop : 0);
    // Undoes margin and scaling to reach picture coordinates: window x 31 with margin 10 and scale
    // 2 gives 10.5, floored to 10. Flooring also keeps points just left of the picture negative
    // instead of rounding them to 0.
    if (d && d->autoscale) {
        if (d->scaleX > 0) px /= d->scaleX;
        if (d->scaleY > 0) py /= d->scaleY;
    }
    int ix = ClampedInt(std::floor(px)), iy = ClampedInt(std::floor(py));
    int lx, ly, lw, lh;
    layerService.LayerRect(b->layer, &lx, &ly, &lw, &lh);
    if (ix < lx || ix >= lx + lw || iy < ly || iy >= ly + lh) return 0;
    // The pixel is looked up only after the rectangle test has passed, and only for pixelExact
    // buttons.
    return !b->pixelExact || layerService.LayerPixelSet(b->layer, ix, iy);
}

void StartButtons(lvButtonIterator *it, lvBGPic *bgpic)
{
    *it = lvButtonIterator{bgpic, nullptr, nullptr, 0};
}

// Phase 1 walks the list, phase 2 the layers from NextLayerDown, and phase 3 is the end. The
// iterator resumes from the button it last returned, so that button must stay alive between calls.
lvBGPicButton *NextButton(lvButtonIterator *it, int activeOnly)
{
    if (!it->bgpic) return nullptr;
    if (it->phase == 0) {
        it->phase = 1;
        it->position = Head(it->bgpic);
    } else if (it->phase == 1 && it->position) {
        it->position = it->position->next;
    }
    if (it->phase == 1) {
        for (; it->position; it->position = it->position->next) {
            lvBGPicButton *b = it->position;
            // Left for phase 2, so that each button is returned in one phase only.
            if (b->type == LAYERBUTTON && b->zOrder) continue;
            if (activeOnly && !ButtonIsActive(b)) continue;
            return b;
        }
        it->phase = 2;
        it->layer = nullptr;
        if (!layerService.NextLayerDown) {
            it->phase = 3;
            return nullptr;
        }
    }
    while (it->phase == 2) {
        it->layer = layerService.NextLayerDown(it->bgpic, it->layer);
        if (!it->layer) {
            it->phase = 3;
            break;
        }
        lvBGPicButton *b = (lvBGPicButton *)layerService.GetLayerButton(it->layer);
        if (b && b->type == LAYERBUTTON && b->zOrder && (!activeOnly || ButtonIsActive(b))) return b;
    }
    return nullptr;
}

// ---- Callbacks -----------------------------------------------------------------------------

static int QueueButton(lvDisplay *d, lvBGPic *bgpic, lvBGPicButton *b, int fn, const lvFetchedEvent *event)
{
    // No function for this event counts as success with nothing queued.
    if (b->functions[fn] == -1) return 0;
    lvEventCallback r;
    ClearCallbackRecord(&r);
    r.kind = CALLBACK_BUTTON;
    r.display = d;
    r.related1 = b;
    r.related2 = bgpic;
    r.function = b->functions[fn];
    r.userData = b->userData;
    r.id = b->identifier;
    snprintf(r.action, sizeof(r.action), "%s", buttonActions[fn]);
    // Hover callbacks come without an event and so carry no coordinates; FillButtonFields then
    // omits mousex and mousey.
    if (event) {
        r.x = event->x;
        r.y = event->y;
        r.hasCoordinates = 1;
        r.time = event->time;
    }
    return QueueCallback(&r, event ? 0 : 1);
}

int MatchButtonEvent(lvState *, const lvFetchedEvent *event)
{
    lvDisplay *d = event->display;
    lvBGPic *bgpic = d ? d->bgpic : nullptr;
    if (!bgpic || !bgpic->buttons) return 0;
    int which = event->type == EVENT_LEFTMOUSE ? 0 : event->type == EVENT_RIGHTMOUSE ? 1 : 2;
    int downFn = which == 0 ? BUTTONFN_DOWN : which == 1 ? BUTTONFN_RIGHTDOWN : BUTTONFN_MIDDOWN;
    lvButtonIterator it;
    StartButtons(&it, bgpic);
    while (lvBGPicButton *b = NextButton(&it, 1)) {
        if (!ButtonHitTest(d, event->x, event->y, b)) continue;
        int &pressed = which == 0 ? b->pressedLeft : which == 1 ? b->pressedRight : b->pressedMiddle;
        if (event->down) {
            pressed = 1;
            // The first active button hit takes the press, even if it has no "down" function, and
            // the buttons after it see nothing.
            return QueueButton(d, bgpic, b, downFn, event);
        }
        // A release counts only on a button that was pressed before; otherwise the search goes on
        // to the next button under the pointer.
        if (pressed) {
            pressed = 0;
            // Relies on each "up" value directly following its "down" value in the BUTTONFN order.
            return QueueButton(d, bgpic, b, downFn + 1, event);
        }
    }
    // Released away from the pressed button: the flags are dropped without an "up" call, so a
    // later release cannot match a stale press.
    if (!event->down)
        for (lvBGPicButton *b = Head(bgpic); b; b = b->next)
            if (b->enabled) (which == 0 ? b->pressedLeft : which == 1 ? b->pressedRight : b->pressedMiddle) = 0;
    return 0;
}

static int AnyPressed(const lvBGPicButton *b)
{
    return b->pressedLeft || b->pressedRight || b->pressedMiddle;
}

// Finds the first pressed and the first hovered button, then queues the changes. While a button is
// held, only that one gets "over" and "out".
int ButtonHoverPass(lvState *, lvDisplay *d)
{
    lvBGPic *bgpic = d ? d->bgpic : nullptr;
    if (!bgpic || !bgpic->buttons) return 0;
    int mx = 0, my = 0;
    GetDisplayMousePos(d, &mx, &my);
    lvBGPicButton *pressed = nullptr, *hovered = nullptr;
    lvButtonIterator it;
    StartButtons(&it, bgpic);
    while (lvBGPicButton *b = NextButton(&it, 1)) {
        if (!pressed && AnyPressed(b)) pressed = b;
        if (!hovered && ButtonHitTest(d, mx, my, b)) hovered = b;
        if (pressed && hovered) break;
    }
    StartButtons(&it, bgpic);
    while (lvBGPicButton *b = NextButton(&it, 1)) {
        if (pressed && b != pressed) continue;
        if (b == hovered && !b->hover) {
            lvBGPicButton *old = nullptr;
            // The old button may come later in the walk or be inactive and so not be visited at
            // all, hence the search of the whole list.
            if (!pressed)
                for (lvBGPicButton *o = Head(bgpic); o; o = o->next)
                    if (o != b && o->hover) {
                        old = o;
                        break;
                    }
            if (old) {
                old->hover = 0;
                if (old->functions[BUTTONFN_OUT] != -1 && ButtonIsActive(old)) {
                    if (int code = QueueButton(d, bgpic, old, BUTTONFN_OUT, nullptr)) return code;
                    // Each restart has cleared one hover flag and nothing sets one before it, so
                    // the restarts come to an end.
                    StartButtons(&it, bgpic);  // the old button's "out" comes before the new "over"
                    continue;
                }
                // Its flag is cleared without an "out": look again for others.
                StartButtons(&it, bgpic);
                continue;
            }
            b->hover = 1;
            // The flag is already changed when queueing fails, so the next pass does not try this
            // callback again.
            if (int code = QueueButton(d, bgpic, b, BUTTONFN_OVER, nullptr)) return code;
        } else if (b != hovered && b->hover) {
            b->hover = 0;
            if (int code = QueueButton(d, bgpic, b, BUTTONFN_OUT, nullptr)) return code;
        }
    }
    return 0;
}

void FillButtonFields(const lvEventCallback *record, lvEventMessage *message)
{
    const lvBGPicButton *b = (const lvBGPicButton *)record->related1;
    if (!b) return;
    SetMessageId(message, b->identifier, const_cast<lvEventCallback *>(record));
    // A layer button stores no rectangle of its own; the layer's current position and size replace
    // these values when LayerRect is available.
    int x = b->left, y = b->top, w = b->right - b->left + 1, h = b->bottom - b->top + 1;
    if (b->type == LAYERBUTTON && layerService.LayerRect) layerService.LayerRect(b->layer, &x, &y, &w, &h);
    AddMessageNumber(message, "x", x);
    AddMessageNumber(message, "y", y);
    AddMessageNumber(message, "width", w);
    AddMessageNumber(message, "height", h);
    AddMessageNumber(message, "mousedown", b->pressedLeft);
    AddMessageNumber(message, "rightmousedown", b->pressedRight);
    AddMessageNumber(message, "midmousedown", b->pressedMiddle);
    if (record->display) AddMessageObjectId(message, "display", EventDisplays()->GetDisplayId(record->display));
    if (b->type == LAYERBUTTON && layerService.LayerPosition) {
        AddMessageNumber(message, "layer", layerService.LayerPosition((lvBGPic *)record->related2, b->layer));
        const char *name = layerService.LayerName ? layerService.LayerName(b->layer) : nullptr;
        AddMessageText(message, "layername", name ? name : "");
    }
    if (record->hasCoordinates) {
        // In the units of the button's own left and top.
        int mx = 0, my = 0;
        WindowToDisplayUnits(record->display, record->x, record->y, &mx, &my);
        AddMessageNumber(message, "mousex", mx);
        AddMessageNumber(message, "mousey", my);
    }
}

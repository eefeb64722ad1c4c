// lib_clipboard.cpp - the clipboard library: text through the clipboard adapter when a
// plug-in installed one, else the desktop's clipboard; change notices for displays
// with a clipboardchange handler.
// Pictures travel as brushes (clipboard_images.cpp converts them).
// Depends on: platform/lvplatform_clipboard.h, runtime/plugin.h, ui/display.h,
// images/lvbrush.h.
// Limits: script thread (the change notice comes from the pumping thread).
#include "ui/lib_clipboard.h"

#include "base/lverrors.h"
#include "images/lvbrush.h"
#include "images/lvimagecmd.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_clipboard.h"
#include "runtime/cmdsupport.h"
#include "runtime/libs_core.h"
#include "runtime/libtable.h"
#include "runtime/lvplugin.h"
#include "runtime/plugin.h"
#include "ui/display.h"
#include "ui/requesters.h"
#include "vm/lvvm.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

// Moves text and pictures between the script and the clipboard, and tells displays that asked for
// it when the content changes. Each command first looks for a plug-in's adapter; if there is one,
// it alone answers, and a function it lacks gives ERR_UNSUPPORTEDFEAT instead of falling back to
// the desktop. Pictures pass through as ARGB words that are turned into brushes or made from them.
// The list of watching displays is shared with the thread that reports changes, so it is guarded
// by its own lock.
enum { CLIPBOARD_EMPTY = 0, CLIPBOARD_TEXT = 1, CLIPBOARD_IMAGE = 2, CLIPBOARD_SOUND = 3, CLIPBOARD_UNKNOWN = 4 };

// ---- Change notices ------------------------------------------------------------------------

static std::mutex watchLock;
// Guarded by watchLock. The pointers are compared with the display list and not followed, so an
// entry for a freed display is not read through.
static std::vector<lvDisplay *> watched;

// Takes watchLock first and the display list's lock second. Code that already holds the display
// list's lock must not ask for watchLock, or the two threads can block each other.
static void ClipboardChanged(void)
{
    // The display list is walked under its lock, so a display freed meanwhile is skipped.
    std::lock_guard<std::mutex> hold(watchLock);
    LockDisplayList();
    for (lvDisplay *d = FirstDisplay(); d; d = (lvDisplay *)d->header.next)
        if (std::find(watched.begin(), watched.end(), d) != watched.end()) PostEvent(d, EVENT_CLIPBOARD, 0, 0, 0, nullptr);
    UnlockDisplayList();
}

int WatchDisplayClipboard(lvDisplay *d, int watch)
{
    std::lock_guard<std::mutex> hold(watchLock);
    // Removing the display first keeps it in the list at most once, however often watching is
    // switched on, and serves switching off as well.
    watched.erase(std::remove(watched.begin(), watched.end(), d), watched.end());
    if (watch) watched.push_back(d);
    // The callback is installed while at least one display is watching, so without watchers no
    // notice has to walk the display list.
    SetClipboardChangeCallback(watched.empty() ? nullptr : ClipboardChanged);
    // Other programs' changes are seen on the X server; without one, SDL's notices serve.
    WatchClipboardOwners(!watched.empty());
    return 0;
}

// Drops all watchers at once and stops both sources of notices, for use when the library closes.
static void WatchedClear(void)
{
    std::lock_guard<std::mutex> hold(watchLock);
    watched.clear();
    SetClipboardChangeCallback(nullptr);
    WatchClipboardOwners(0);
}

// ---- Engines --------------------------------------------------------------------------------

int PutClipboardTextRouted(const char *text)
{
    if (lvPluginRecord *adapter = GetClipboardAdapter()) {
        if (!adapter->SetClipboard) return ERR_UNSUPPORTEDFEAT;
        // The record borrows the caller's text; the cast is needed because its data field is not
        // const, and the text still belongs to the caller afterwards.
        lvClipboardData record = {CLIPBOARD_TEXT, (void *)text};
        return ((lvSetClipboardFunction)adapter->SetClipboard)(&record, 0);
    }
    return PutClipboardText(text);
}

// *type and a new text (FreeMemory) for text, or new ARGB words and their size for a picture.
int FetchClipboardRouted(int *type, char **text, uint32_t **argb, int *width, int *height)
{
    *type = CLIPBOARD_EMPTY;
    *text = nullptr;
    *argb = nullptr;
    // Memory the adapter hands over becomes the caller's to free. Width and height are written for
    // a picture alone, so callers should set them beforehand.
    if (lvPluginRecord *adapter = GetClipboardAdapter()) {
        if (!adapter->GetClipboard) return ERR_UNSUPPORTEDFEAT;
        lvClipboardData record = {CLIPBOARD_EMPTY, nullptr};
        if (int code = ((lvGetClipboardFunction)adapter->GetClipboard)(&record, 0)) return code;
        switch (record.type) {
        case CLIPBOARD_TEXT:
            *type = CLIPBOARD_TEXT;
            *text = (char *)record.data;
            return 0;
        // No data goes with these kinds, so the type is the whole answer.
        case CLIPBOARD_EMPTY:
        case CLIPBOARD_UNKNOWN:
            *type = record.type;
            return 0;
        case CLIPBOARD_IMAGE: {
            lvClipboardImage *image = (lvClipboardImage *)record.data;
            if (!image) return ERR_WRONGUSAGE;
            // The fields are copied out because the descriptor is freed next; the pixels are a
            // separate block that lives on and passes to the caller.
            uint32_t *pixels = image->pixels;
            intptr_t w = image->width, h = image->height;
            FreeMemory(image);
            // The size is checked in its wide type before being narrowed to int. The largest
            // accepted picture, 32768 by 32768, has 2^30 pixels, a count that still fits an int.
            if (!pixels || w <= 0 || h <= 0 || w > 32768 || h > 32768) {
                FreeMemory(pixels);
                return ERR_WRONGUSAGE;
            }
            *type = CLIPBOARD_IMAGE;
            *argb = pixels;
            *width = (int)w;
            *height = (int)h;
            return 0;
        }
        default:
            return ERR_WRONGUSAGE;
        }
    }
    // A picture comes first, as other programs offer text beside their pictures.
    if (int code = FetchClipboardImage(argb, width, height)) return code;
    // Success with a null pointer means that there is no picture, and the search goes on to text.
    if (*argb) {
        *type = CLIPBOARD_IMAGE;
        return 0;
    }
    if (int code = FetchClipboardText(text)) return code;
    *type = *text ? CLIPBOARD_TEXT : CLIPBOARD_EMPTY;
    // Content of another kind (files a file manager copied, a program's own format).
    if (!*text) {
        // Any other result of the probe leaves the type at CLIPBOARD_EMPTY, as text and pictures
        // have already been ruled out.
        int kind = -1;
        if (int code = ProbeDesktopClipboard(&kind)) return code;
        if (kind == LV_CLIP_UNKNOWN) *type = CLIPBOARD_UNKNOWN;
    }
    return 0;
}

// ---- Commands -----------------------------------------------------------------------------

static int CmdSetClipboard(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int type = CheckRangedIntArg(L, 1);
    if (type == CLIPBOARD_TEXT) return PutClipboardTextRouted(CheckStringArg(L, 2, nullptr));
    // Sound, empty and unknown are kinds that can be reported but not set.
    if (type != CLIPBOARD_IMAGE) return ERR_WRONGUSAGE;
    lvBrush *brush = nullptr;
    if (int code = FindBrushById(L, GetObjectIdArg(L, 2), &brush, 0)) return code;
    uint32_t *argb = nullptr;
    if (int code = ClipboardArgbFromBrush(brush, &argb)) return code;
    int code = PutClipboardImageRouted(argb, brush->width, brush->height);
    // The ARGB copy was made for this call and is freed whether or not the clipboard accepted it;
    // the brush is not affected.
    FreeMemory(argb);
    return code;
}

// Returns the type alone for an empty or unknown clipboard, and the type with a second value for
// text (the string) or a picture (the new brush's identifier).
static int CmdGetClipboard(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    int type, width = 0, height = 0;
    char *text;
    uint32_t *argb;
    if (int code = FetchClipboardRouted(&type, &text, &argb, &width, &height)) return code;
    if (type == CLIPBOARD_IMAGE) {
        lvObjectId id = {0, nullptr};
        int code = NewBrushFromClipboardArgb(argb, width, height, &id);
        // Freed before the result is tested, so a failed brush does not leak the pixels.
        FreeMemory(argb);
        if (code) return code;
        PushNumber(L, type);
        PushObjectId(L, id);
        return 2;
    }
    PushNumber(L, type);
    if (type != CLIPBOARD_TEXT) return 1;
    // An adapter may report text with a null pointer, which the script then sees as an empty
    // string.
    PushString(L, text ? text : "");
    FreeMemory(text);
    return 2;
}

// Reports the kind without fetching the content, so no brush or text is created.
static int CmdPeekClipboard(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    int32_t type = 0;
    if (lvPluginRecord *adapter = GetClipboardAdapter()) {
        if (!adapter->PeekClipboard) return ERR_UNSUPPORTEDFEAT;
        if (int code = ((lvPeekClipboardFunction)adapter->PeekClipboard)(&type, 0)) return code;
    } else {
        int kind = -1;
        if (int code = ProbeDesktopClipboard(&kind)) return code;
        // A kind still negative means that the first probe could not tell, and the second one
        // decides.
        if (kind < 0) {
            if (int code = ProbeClipboardKind(&kind)) return code;
        }
        type = kind;
    }
    PushNumber(L, type);
    return 1;
}

static int CmdClearClipboard(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    if (lvPluginRecord *adapter = GetClipboardAdapter()) {
        if (!adapter->ClearClipboard) return ERR_UNSUPPORTEDFEAT;
        return ((lvClearClipboardFunction)adapter->ClearClipboard)(0);
    }
    return EmptyClipboardText();
}

// The values are written out again here and must stay equal to the enum at the top, since scripts
// compare them with the types the commands return.
static const lvConstantEntry clipboardConstants[] = {
    {"CLIPBOARD_EMPTY", nullptr, 0}, {"CLIPBOARD_TEXT", nullptr, 1},    {"CLIPBOARD_IMAGE", nullptr, 2},
    {"CLIPBOARD_SOUND", nullptr, 3}, {"CLIPBOARD_UNKNOWN", nullptr, 4}, {nullptr, nullptr, 0},
};

static const lvCommandEntry clipboardCommands[] = {
    {"SetClipboard", CmdSetClipboard},
    {"GetClipboard", CmdGetClipboard},
    {"PeekClipboard", CmdPeekClipboard},
    {"ClearClipboard", CmdClearClipboard},
    {nullptr, nullptr},
};

const lvConstantEntry *GetClipboardConstants(void) { return clipboardConstants; }

// The clipboard is the display server's, reached through SDL.
int OpenClipboardLibrary(lvState *L)
{
    AddWindowCommandTable(clipboardCommands);
    return RegisterCommandTable(L, clipboardCommands, "clipboard");
}

// The close step that was in place before this library put its own in front; null if there was
// none.
static lvLibraryCloseFunction closeDisplays = nullptr;

// The clipboard's hold on the video subsystem ends before the displays close.
static void CloseClipboardThenDisplays(lvState *L, int full)
{
    ReleaseClipboard();
    // Emptied before the displays close, so that no notice is posted to one being taken down.
    WatchedClear();
    if (closeDisplays) closeDisplays(L, full);
}

void InstallClipboardAndRequesterLibraries(void)
{
    lvLibraryCloseFunction previous = SetLibraryCloseStep("displays", CloseClipboardThenDisplays);
    // On a repeated installation the previous step is this library's own. Saving it would make
    // CloseClipboardThenDisplays call itself without end, so the step saved the first time is
    // kept.
    if (previous != CloseClipboardThenDisplays) closeDisplays = previous;
    SetLibraryRow("clipboard", OpenClipboardLibrary, GetClipboardConstants);
    SetLibraryRow("requester", OpenRequesterLibrary, GetRequesterConstants);
    InstallPluginRequesterEntries();
}

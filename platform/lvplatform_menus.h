// lvplatform_menus.h - the platform's model of one menu (a display's strip or a popup):
// flat nodes numbered depth-first, each submenu after all of its children, with their
// state bits, radio groups, and owned copies of the texts they show and report. The menu
// library turns its tree into this model; from then on the model stands alone (no pointer
// back into the tree), so it can be handed to whichever thread shows it. The metrics of
// the drawn strip and rows are here too, in one table.
// Depends on: nothing of the project.
#pragma once
#include <cstddef>
#include <cstdint>

// State bits, as the menu library's.
enum { LV_MENU_TOGGLE = 1, LV_MENU_SELECTED = 2, LV_MENU_DISABLED = 4, LV_MENU_RADIO = 8 };

// The longest label shown, in characters (a longer title is cut at a character boundary).
enum { LV_MENU_LABEL_CHARS = 256 };

// Metrics of the drawn menus.
struct lvMenuMetrics {
    int stripHeight;      // the strip above the picture
    int rowHeight;        // one item of a dropdown
    int separatorHeight;  // one separator
    int gutter;           // left margin of a row (room for the marks)
    int markSize;         // check and radio marks, square
    int labelPixels;      // the label font's size
    uint32_t panel, text, disabledText, highlight, highlightText;
};
extern const lvMenuMetrics kMenuMetrics;

struct lvMenuNode {
    int number;          // command number (the node's index plus the model's base)
    int parent;          // index of the submenu node holding it, -1 at the top
    int firstChild;      // index of its first child, -1 for a leaf
    int next;            // index of its next sibling, -1 at the end
    int level;           // 0 strip titles, 1 items, 2 submenu items
    uint32_t flags;      // LV_MENU_ bits
    int radioFirst, radioLast;  // command numbers of its radio group (radio leaves), else -1
    char *label;         // the title as shown (cut to LV_MENU_LABEL_CHARS, without its "&" marks),
                         // null for a separator
    int mnemonicAt;      // byte offset in label of the character drawn underlined, -1 none
    uint32_t mnemonic;   // that character, folded to lower case (0 none): it picks the node
    char *shortcut;      // "Ctrl+Q" for a one-character hotkey, the hotkey text otherwise, or null
    char *idText;        // the item's id, or null
    int accelerator;     // the one hotkey character (upper-cased for letters), 0 for none
    uint8_t *labelMask;  // the label drawn as 8-bit coverage (labelWidth x labelHeight), or null
    int labelWidth, labelHeight;
    uint8_t *shortcutMask;  // the shortcut text drawn the same way, or null
    int shortcutWidth, shortcutHeight;
};

// Draws labels for the models built from now on: text/ installs it as it opens (the
// layers below it cannot reach the fonts), null removes it. RenderLabel gives UTF-8 text
// drawn at `pixels` high as coverage (AllocMemory'd) and its size, with the character
// at byte offset `underline` underlined (-1: none); 0 or an error code.
struct lvMenuLabelServices {
    int (*RenderLabel)(const char *text, int pixels, int underline, uint8_t **coverage, int *width, int *height);
};

// Titles mark their mnemonic as the platform's menus do: "&" before a character marks it
// (drawn underlined), "&&" shows one "&", and an "&" itself is never shown. Writes the
// shown text (at most the title's length plus one byte) and gives the byte offset of the
// marked character in it, -1 without one; *mnemonic gets it folded (0 without one).
int ParseMenuMnemonic(const char *title, char *shown, uint32_t *mnemonic);
// A character folded for comparing mnemonics: lower case for Latin, Greek and Cyrillic.
uint32_t FoldMenuCharacter(uint32_t character);
void SetMenuLabelServices(const lvMenuLabelServices *services);

struct lvMenuModel {
    lvMenuNode *nodes;   // in command-number order
    int count;
    int base;            // 0 for a strip, 1 for a popup (0 then means nothing chosen)
    int first;           // index of the first top-level node, -1 when empty
};

// One node to add, as the builder reads it from a tree.
struct lvMenuNodeSource {
    const char *title;   // null for a separator
    const char *idText;  // or null
    const char *hotkey;  // or null
    uint32_t flags;
};

// Building: BeginMenuModel, then for each node in tree order (pre-order) AddMenuNode with
// its level and whether it has children, and EndMenuSubmenu after a submenu's children.
// Numbers are handed out as 13-style depth-first order: children before their submenu.
// The builder applies the radio rule (the first selected member of a run stays selected,
// later ones are cleared; none selected: the first counts) and fills the groups' numbers.
struct lvMenuModelBuilder;
// 0 or ERR_MEM. capacity: the number of nodes the tree holds.
int BeginMenuModel(lvMenuModelBuilder **out, int capacity, int base);
// 0, ERR_MEM, or ERR_MENUCOMPLEXITY when the nesting passes level 2.
int AddMenuNode(lvMenuModelBuilder *b, const lvMenuNodeSource *source, int hasChildren);
void EndMenuSubmenu(lvMenuModelBuilder *b);
// Hands out the model (FreeMenuModel it) and frees the builder; on failure only frees.
lvMenuModel *FinishMenuModel(lvMenuModelBuilder *b, int failed);
void FreeMenuModel(lvMenuModel *model);

// The node of a command number, or null.
lvMenuNode *FindMenuNode(lvMenuModel *model, int number);
// Changes the state as the strip shows it: a radio node selected in set becomes the one
// selected member of its group; other nodes have selected set or cleared; disabled set or
// cleared for any node. 0, or ERR_FINDMENUITEM for an unknown number.
int SetMenuNodeFlags(lvMenuModel *model, int number, uint32_t set, uint32_t clear);
// The shown state: LV_MENU_SELECTED when checked (a radio node: the selected one of its
// group), plus LV_MENU_DISABLED when greyed. -1 for an unknown number.
int GetMenuNodeFlags(const lvMenuModel *model, int number);
// A choice of a leaf: a radio node becomes selected in its group, a toggle flips. Gives
// the state to report (1 radio, the new state toggle, 0 others), or -1 when the number is
// no enabled leaf (a disabled item, a submenu or a separator reports nothing).
int ChooseMenuNode(lvMenuModel *model, int number);
// The number of the leaf whose one-character hotkey is this key (letters either case), or
// -1. A disabled leaf is found too: its key is swallowed, ChooseMenuNode refuses it.
int FindMenuAccelerator(const lvMenuModel *model, uint32_t character);
// The index of the enabled strip title whose mnemonic is this character (either case),
// or -1.
int FindStripMnemonic(const lvMenuModel *model, uint32_t character);

// ---- Drawn menus (menu_paint.cpp) -------------------------------------------------------
// A panel (a dropdown, a submenu or a popup) lists one sibling run of the model, from the
// node index `first`, inside a one-pixel frame. Pure: pixels are 0xRRGGBB in a buffer.
enum { LV_MENU_FRAME = 1, LV_MENU_PANEL_MIN_WIDTH = 80 };
// The 7 x 7 marks, '#' inked: a checked toggle, the selected radio item, a submenu's arrow.
extern const char *const kMenuCheckMark[7];
extern const char *const kMenuRadioMark[7];
extern const char *const kMenuSubmenuArrow[7];
void MeasureMenuPanel(const lvMenuModel *model, int first, int *width, int *height);
// The top of a row (node index) in its panel, or -1; the row at a panel y, or -1.
int MenuPanelRowTop(const lvMenuModel *model, int first, int index);
int MenuPanelRowAt(const lvMenuModel *model, int first, int y);
// Paints the panel (its measured size) with the row `hot` highlighted (-1 none).
void PaintMenuPanel(const lvMenuModel *model, int first, int hot, uint32_t *pixels, int width, int height);
// Paints the strip, width x the strip's height, with the title `hot` highlighted.
void PaintMenuStrip(const lvMenuModel *model, int hot, uint32_t *pixels, int width);
// Where a panel wanted at (x, y) goes to lie inside the area: shifted back from the right
// and bottom edges, then from the left and top ones.
void PlaceMenuPanel(int x, int y, int width, int height, int areaX, int areaY, int areaWidth, int areaHeight,
                    int *outX, int *outY);

// ---- Tracking open menus (menu_track.cpp) --------------------------------------------------
// Which panels are open and which rows are highlighted, changed by pointer and keys.
// Pure: the window code shows what it says.
enum { LV_MENU_PANELS = 3 };
enum { LV_MENUKEY_UP = 1, LV_MENUKEY_DOWN, LV_MENUKEY_LEFT, LV_MENUKEY_RIGHT, LV_MENUKEY_RETURN, LV_MENUKEY_ESCAPE };
// What a step did: nothing to show, a change to show, a leaf chosen, or the menus closed
// without a choice.
enum { LV_TRACK_SAME = 0, LV_TRACK_CHANGED, LV_TRACK_CHOSEN, LV_TRACK_DISMISSED };
struct lvMenuTrack {
    lvMenuModel *model;
    int fromStrip;               // 1: the first panel hangs from a strip title
    int title;                   // strip: the index of the title taken, else -1
    int keyboard;                // the keyboard took the strip (Alt, F10): Escape steps back to it
    int barOnly;                 // the strip has the keyboard focus, no dropdown asked for
    int depth;                   // panels open
    int list[LV_MENU_PANELS];    // each panel's first row (node index)
    int hot[LV_MENU_PANELS];     // each panel's highlighted row, -1 none
};
// A strip's title taken (its dropdown open when it has one) or a popup's list open.
void StartMenuTrack(lvMenuTrack *t, lvMenuModel *model, int fromStrip, int title);
// The pointer over a panel's row (index -1: over no row): highlights it and opens its
// submenu or closes the deeper panels.
int TrackMenuHover(lvMenuTrack *t, int panel, int index);
// A button released over a panel's row: an enabled leaf is chosen (*number), a submenu
// opens; disabled rows and separators keep the menus open.
int TrackMenuRelease(lvMenuTrack *t, int panel, int index, int *number);
// The arrows, Return and Escape. Escape closes one level: a submenu, then (when the
// keyboard took the strip) a dropdown, leaving its title lit, then the menus.
int TrackMenuKey(lvMenuTrack *t, int key, int *number);
// The keyboard on the strip without a dropdown (Alt pressed and released): the title lit.
void StartMenuBarFocus(lvMenuTrack *t, lvMenuModel *model, int title);
// A typed character: in the deepest panel (on the strip while it only has the focus) the
// enabled row whose mnemonic it is, or without one the row whose label starts with it. One
// such row is chosen or opened; among several the highlight moves to the next.
int TrackMenuCharacter(lvMenuTrack *t, uint32_t character, int *number);

// ---- A display window's strip (window_sdl.cpp) ------------------------------------------
// Shows the model (numbered from 0) as the strip above the window's picture: the window's
// inside grows by the strip's height downward, the picture is presented below it, and the
// pointer's positions stay the picture's. The pump highlights the title under the pointer;
// a click on an enabled leaf title marks it in the model and reports it to the window's
// input sink as event 26 (c: the state, payload: a copy of its id text). Null removes the
// strip. The model stays the caller's; the pump reads it under the display lock, so the
// caller changes it under that lock too and removes it here before freeing it. Ctrl with
// a leaf's one-character hotkey chooses it the same way and gives no key input. A title
// with items opens its dropdown below it (a borderless popup window kept on the monitor,
// with the pointer captured so that a click elsewhere closes it); F10 opens the first.
// Left Alt with a title's mnemonic opens that title; Left Alt pressed and released alone
// gives the strip the keyboard focus. Keys the menus take give no key input (releases of
// keys pressed before the menus opened still do). With keysOnly the strip is not shown
// (the window keeps its inside, nothing opens) and only its hotkeys act: a full-screen
// display keeps the keys of a strip it has no room for. Ctrl with Shift (where Shift
// does not make the hotkey's character) or with the Super key is another chord.
void SetWindowMenuStrip(struct lvDisplayWindow *window, lvMenuModel *model, int keysOnly = 0);
// Opens a popup of the model (numbered from 1, taken: freed when it closes) at a window
// position (the picture's, below any strip; 200000 in x or y: the pointer's) and returns:
// 0, or ERR_CLOSEDDISPLAY for a window that is not open. One set of open menus at a time:
// a new one closes the last (dismissed).
int OpenWindowPopupMenu(struct lvDisplayWindow *window, lvMenuModel *model, int x, int y);
// Waits for the popup opened last to close: 1 with the number chosen and the state to
// report, 0 when it was dismissed, -1 while still open after timeoutMs (-1: no limit).
int WaitWindowPopupMenu(int timeoutMs, int *number, int *selected);
// Closes an open popup without a choice.
void DismissWindowPopupMenu(void);
// Pumping thread: a popup of a model held elsewhere (the tray's) at a screen position,
// owned by the first open window (ERR_WINDOW without one). done gets the number chosen,
// or -1, as it closes; the model is not changed, the caller marks the choice.
int OpenScreenPopupMenu(lvMenuModel *model, int x, int y, void (*done)(void *user, int number), void *user);
// Pumping thread: closes the menus showing this model (without a choice) before it goes.
void CloseMenusShowing(const lvMenuModel *model);
// The strip's titles from the left: the x and width of a top-level node's box.
void MenuStripBox(const lvMenuModel *model, int index, int *x, int *width);

// ---- The tray icon's menu (dbusmenu.cpp) ----------------------------------------------
// A model numbered from 1 exported as com.canonical.dbusmenu at /MenuBar on the tray
// item's connection (lvplatform_tray.h): GetLayout, GetGroupProperties, Event and
// EventGroup ("clicked" marks the node and reports it), AboutToShow(Group), the Version,
// TextDirection and Status properties, and LayoutUpdated after every change.
enum { LV_REQUEST_TRAYMENU = 29 };  // apart from the pointers' 28
// Called on the pumping thread for a click: the node's number, its id text (or null) and
// its state to report.
typedef void (*lvTrayMenuChoice)(void *user, int number, const char *idText, int selected);
// Takes the model (null detaches the menu and frees the model held) and runs on the
// pumping thread. 0, or the tray's error for the attachment.
int AttachTrayMenuModel(lvMenuModel *model, lvTrayMenuChoice chosen, void *user);

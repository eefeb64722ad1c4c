// menu_track.cpp - the menu model: building it from nodes given in tree order, numbering
// the nodes (each submenu after its children), the radio rule, and the state changes a
// shown menu makes (checks, greying, choices, accelerators). Pure: no SDL, no threads; the
// model is owned by whoever holds it.
// Depends on: platform/lvplatform.h (allocator), platform/lvplatform_menus.h.
#include "platform/lvplatform_menus.h"

#include "base/lverrors.h"
#include "platform/lvplatform.h"

#include <cstring>

const lvMenuMetrics kMenuMetrics = {
    22,        // strip
    22,        // rows
    9,         // separators
    20,        // gutter
    7,         // marks
    13,        // label font
    0xF0F0F0,  // panel
    0x000000,  // text
    0x8C8C8C,  // disabled text
    0x3070C0,  // highlight
    0xFFFFFF,  // text on the highlight
};

static const lvMenuLabelServices *labelServices;

void SetMenuLabelServices(const lvMenuLabelServices *services)
{
    labelServices = services;
}

struct lvMenuModelBuilder {
    lvMenuNode *nodes;   // in the order given (tree pre-order)
    int count, capacity, base;
    int open[3];         // the submenus being filled, innermost last
    int depth;
    int last[4];         // the last node added at each level below the open submenus
};

static char *CopyText(const char *text, size_t length)
{
    char *copy = (char *)AllocMemory(length + 1, 0);
    if (!copy) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// Bytes of the first `chars` characters of UTF-8 text: a cut never splits a character
// (continuation bytes stay with their lead byte).
static size_t CharacterPrefix(const char *text, size_t chars)
{
    size_t i = 0, n = 0;
    while (text[i]) {
        if (((unsigned char)text[i] & 0xC0) != 0x80) {
            if (n == chars) break;
            n++;
        }
        i++;
    }
    return i;
}

// The code point at the start of UTF-8 text (0 at its end); *length gets its bytes.
static uint32_t LeadCharacter(const char *text, size_t *length)
{
    const unsigned char *s = (const unsigned char *)text;
    *length = 0;
    if (!s[0]) return 0;
    size_t n = CharacterPrefix(text, 1);
    *length = n;
    if (n == 1) return s[0];
    uint32_t c = s[0] & (0xFF >> (n + 1));
    for (size_t i = 1; i < n; i++) c = (c << 6) | (s[i] & 0x3F);
    return c;
}

// The code point of a text that holds exactly one UTF-8 character, else 0.
static uint32_t SingleCharacter(const char *text)
{
    size_t length = 0;
    uint32_t c = LeadCharacter(text, &length);
    return c && !text[length] ? c : 0;
}

uint32_t FoldMenuCharacter(uint32_t c)
{
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;             // Latin-1
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;          // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 32;                        // Cyrillic
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

int ParseMenuMnemonic(const char *title, char *shown, uint32_t *mnemonic)
{
    int at = -1;
    size_t out = 0;
    *mnemonic = 0;
    for (const char *p = title; *p;) {
        if (*p != '&') {
            shown[out++] = *p++;
            continue;
        }
        if (p[1] == '&') {
            shown[out++] = '&';
            p += 2;
            continue;
        }
        p++;  // the mark itself is never shown; only the first one counts
        if (*p && at < 0) {
            size_t length = 0;
            at = (int)out;
            *mnemonic = FoldMenuCharacter(LeadCharacter(p, &length));
        }
    }
    shown[out] = 0;
    return at;
}

int BeginMenuModel(lvMenuModelBuilder **out, int capacity, int base)
{
    *out = nullptr;
    if (capacity < 0) return ERR_MEM;
    lvMenuModelBuilder *b = (lvMenuModelBuilder *)AllocMemory(sizeof *b, 1);
    if (!b) return ERR_MEM;
    b->nodes = (lvMenuNode *)AllocMemory(sizeof(lvMenuNode) * (size_t)(capacity ? capacity : 1), 1);
    if (!b->nodes) {
        FreeMemory(b);
        return ERR_MEM;
    }
    b->capacity = capacity;
    b->base = base;
    for (int &l : b->last) l = -1;
    *out = b;
    return 0;
}

int AddMenuNode(lvMenuModelBuilder *b, const lvMenuNodeSource *source, int hasChildren)
{
    int level = b->depth;
    if (level > 2 || (hasChildren && level == 2)) return ERR_MENUCOMPLEXITY;
    if (b->count >= b->capacity) return ERR_MEM;
    int index = b->count;
    lvMenuNode &n = b->nodes[index];
    n.parent = level ? b->open[level - 1] : -1;
    n.firstChild = n.next = -1;
    n.level = level;
    n.flags = source->flags;
    n.radioFirst = n.radioLast = -1;
    b->count++;  // counted now, so a failure below frees what was copied
    n.mnemonicAt = -1;
    if (source->title) {
        char *title = CopyText(source->title, CharacterPrefix(source->title, LV_MENU_LABEL_CHARS));
        if (!title) return ERR_MEM;
        n.label = (char *)AllocMemory(std::strlen(title) + 1, 0);
        if (n.label) n.mnemonicAt = ParseMenuMnemonic(title, n.label, &n.mnemonic);
        FreeMemory(title);
        if (!n.label) return ERR_MEM;
        // A label that cannot be drawn is still chosen by its place and its hotkey.
        if (labelServices && n.label[0] &&
            labelServices->RenderLabel(n.label, kMenuMetrics.labelPixels, n.mnemonicAt, &n.labelMask,
                                       &n.labelWidth, &n.labelHeight) != 0) {
            n.labelMask = nullptr;
            n.labelWidth = n.labelHeight = 0;
        }
    }
    if (source->idText && !(n.idText = CopyText(source->idText, std::strlen(source->idText)))) return ERR_MEM;
    if (source->hotkey && source->hotkey[0]) {
        uint32_t c = SingleCharacter(source->hotkey);
        if (c) {
            size_t length = std::strlen(source->hotkey);
            if (!(n.shortcut = (char *)AllocMemory(length + 6, 0))) return ERR_MEM;
            std::memcpy(n.shortcut, "Ctrl+", 5);
            std::memcpy(n.shortcut + 5, source->hotkey, length + 1);
            n.accelerator = c >= 'a' && c <= 'z' ? c - 32 : c;
        } else if (!(n.shortcut = CopyText(source->hotkey, std::strlen(source->hotkey)))) {
            return ERR_MEM;
        }
        if (labelServices && labelServices->RenderLabel(n.shortcut, kMenuMetrics.labelPixels, -1, &n.shortcutMask,
                                                        &n.shortcutWidth, &n.shortcutHeight) != 0) {
            n.shortcutMask = nullptr;
            n.shortcutWidth = n.shortcutHeight = 0;
        }
    }
    if (b->last[level] >= 0) {
        b->nodes[b->last[level]].next = index;
    } else if (level) {
        b->nodes[b->open[level - 1]].firstChild = index;
    }
    b->last[level] = index;
    if (hasChildren) {
        b->open[b->depth++] = index;
        b->last[level + 1] = -1;
    }
    return 0;
}

void EndMenuSubmenu(lvMenuModelBuilder *b)
{
    if (b->depth > 0) b->depth--;
}

static void FreeNodes(lvMenuNode *nodes, int count)
{
    for (int i = 0; i < count; i++) {
        FreeMemory(nodes[i].label);
        FreeMemory(nodes[i].shortcut);
        FreeMemory(nodes[i].idText);
        FreeMemory(nodes[i].labelMask);
        FreeMemory(nodes[i].shortcutMask);
    }
    FreeMemory(nodes);
}

// Numbers a sibling list: children first, then the node (at most three levels deep).
static void NumberList(lvMenuNode *nodes, int index, int *counter, int *order)
{
    for (; index >= 0; index = nodes[index].next) {
        if (nodes[index].firstChild >= 0) NumberList(nodes, nodes[index].firstChild, counter, order);
        order[*counter] = index;
        nodes[index].number = (*counter)++;
    }
}

// Runs of radio leaves among siblings: the first selected member stays, later ones are
// cleared; every member learns the run's first and last number.
static void ApplyRadioRule(lvMenuModel *m, int index)
{
    while (index >= 0) {
        lvMenuNode *n = &m->nodes[index];
        if (n->firstChild >= 0) ApplyRadioRule(m, n->firstChild);
        if (!(n->flags & LV_MENU_RADIO) || n->firstChild >= 0) {
            index = n->next;
            continue;
        }
        int start = index, end = index;
        while (m->nodes[end].next >= 0) {
            const lvMenuNode &s = m->nodes[m->nodes[end].next];
            if (!(s.flags & LV_MENU_RADIO) || s.firstChild >= 0) break;
            end = m->nodes[end].next;
        }
        int seen = 0;
        for (int i = start;; i = m->nodes[i].next) {
            lvMenuNode &s = m->nodes[i];
            s.radioFirst = m->nodes[start].number;
            s.radioLast = m->nodes[end].number;
            if (s.flags & LV_MENU_SELECTED) {
                if (seen) s.flags &= ~(uint32_t)LV_MENU_SELECTED;
                seen = 1;
            }
            if (i == end) break;
        }
        if (!seen) m->nodes[start].flags |= LV_MENU_SELECTED;
        index = m->nodes[end].next;
    }
}

lvMenuModel *FinishMenuModel(lvMenuModelBuilder *b, int failed)
{
    lvMenuModel *m = nullptr;
    int *order = nullptr, *place = nullptr;
    lvMenuNode *sorted = nullptr;
    if (!failed && b->count > 0) {
        m = (lvMenuModel *)AllocMemory(sizeof *m, 1);
        order = (int *)AllocMemory(sizeof(int) * (size_t)b->count, 0);
        place = (int *)AllocMemory(sizeof(int) * (size_t)b->count, 0);
        sorted = (lvMenuNode *)AllocMemory(sizeof(lvMenuNode) * (size_t)b->count, 1);
    }
    if (!m || !order || !place || !sorted) {
        FreeMemory(m);
        FreeMemory(order);
        FreeMemory(place);
        FreeMemory(sorted);
        FreeNodes(b->nodes, b->count);
        FreeMemory(b);
        return nullptr;
    }
    int counter = 0;
    NumberList(b->nodes, 0, &counter, order);
    for (int i = 0; i < b->count; i++) place[order[i]] = i;
    auto remap = [&](int index) { return index < 0 ? -1 : place[index]; };
    for (int i = 0; i < b->count; i++) {
        lvMenuNode n = b->nodes[order[i]];
        n.parent = remap(n.parent);
        n.firstChild = remap(n.firstChild);
        n.next = remap(n.next);
        n.number = i + b->base;
        sorted[i] = n;
    }
    m->nodes = sorted;
    m->count = b->count;
    m->base = b->base;
    m->first = place[0];
    ApplyRadioRule(m, m->first);
    FreeMemory(order);
    FreeMemory(place);
    FreeMemory(b->nodes);
    FreeMemory(b);
    return m;
}

void FreeMenuModel(lvMenuModel *model)
{
    if (!model) return;
    FreeNodes(model->nodes, model->count);
    FreeMemory(model);
}

lvMenuNode *FindMenuNode(lvMenuModel *model, int number)
{
    if (!model) return nullptr;
    // Numbers come from the session bus too: any 32-bit value, so the difference is taken
    // in 64 bits.
    int64_t index = (int64_t)number - model->base;
    return index >= 0 && index < model->count ? &model->nodes[index] : nullptr;
}

// Makes one member of a radio group the selected one.
static void SelectInGroup(lvMenuModel *m, lvMenuNode *n)
{
    for (int k = n->radioFirst; k <= n->radioLast; k++)
        if (lvMenuNode *s = FindMenuNode(m, k)) s->flags &= ~(uint32_t)LV_MENU_SELECTED;
    n->flags |= LV_MENU_SELECTED;
}

int SetMenuNodeFlags(lvMenuModel *model, int number, uint32_t set, uint32_t clear)
{
    lvMenuNode *n = FindMenuNode(model, number);
    if (!n) return ERR_FINDMENUITEM;
    if ((n->flags & LV_MENU_RADIO) && n->radioFirst >= 0) {
        if (set & LV_MENU_SELECTED) SelectInGroup(model, n);
    } else {
        if (set & LV_MENU_SELECTED) n->flags |= LV_MENU_SELECTED;
        if (clear & LV_MENU_SELECTED) n->flags &= ~(uint32_t)LV_MENU_SELECTED;
    }
    if (set & LV_MENU_DISABLED) n->flags |= LV_MENU_DISABLED;
    if (clear & LV_MENU_DISABLED) n->flags &= ~(uint32_t)LV_MENU_DISABLED;
    return 0;
}

int GetMenuNodeFlags(const lvMenuModel *model, int number)
{
    lvMenuNode *n = FindMenuNode(const_cast<lvMenuModel *>(model), number);
    if (!n) return -1;
    return (int)(n->flags & (LV_MENU_SELECTED | LV_MENU_DISABLED));
}

int ChooseMenuNode(lvMenuModel *model, int number)
{
    lvMenuNode *n = FindMenuNode(model, number);
    if (!n || n->firstChild >= 0 || !n->label || (n->flags & LV_MENU_DISABLED)) return -1;
    if ((n->flags & LV_MENU_RADIO) && n->radioFirst >= 0) {
        SelectInGroup(model, n);
        return 1;
    }
    if (n->flags & LV_MENU_TOGGLE) {
        n->flags ^= LV_MENU_SELECTED;
        return (n->flags & LV_MENU_SELECTED) ? 1 : 0;
    }
    return 0;
}

int FindMenuAccelerator(const lvMenuModel *model, uint32_t character)
{
    if (!model || !character) return -1;
    if (character >= 'a' && character <= 'z') character -= 32;
    for (int i = 0; i < model->count; i++) {
        const lvMenuNode &n = model->nodes[i];
        if (n.accelerator == (int)character && n.firstChild < 0) return n.number;
    }
    return -1;
}

int FindStripMnemonic(const lvMenuModel *model, uint32_t character)
{
    uint32_t c = FoldMenuCharacter(character);
    for (int i = model && c ? model->first : -1; i >= 0; i = model->nodes[i].next) {
        const lvMenuNode &n = model->nodes[i];
        if (n.mnemonic == c && !(n.flags & LV_MENU_DISABLED)) return i;
    }
    return -1;
}

void MenuStripBox(const lvMenuModel *model, int index, int *x, int *width)
{
    // Titles are as wide as their text at the label font's average advance, with a
    // margin on each side.
    int left = 0;
    for (int i = model ? model->first : -1; i >= 0; i = model->nodes[i].next) {
        const lvMenuNode &n = model->nodes[i];
        size_t chars = 0;
        for (const char *c = n.label ? n.label : ""; *c; c++) chars += ((unsigned char)*c & 0xC0) != 0x80;
        int w = 16 + (n.labelMask ? n.labelWidth : (int)chars * (kMenuMetrics.labelPixels / 2 + 1));
        if (i == index) {
            *x = left;
            *width = w;
            return;
        }
        left += w;
    }
    *x = left;
    *width = 0;
}

// ---- Tracking open menus ------------------------------------------------------------------

static bool Selectable(const lvMenuNode &n)
{
    return n.label != nullptr;
}

// The next row from `from` in a direction (1 down, -1 up) that keys may highlight,
// wrapping; from -1 starts at the panel's end.
static int StepRow(const lvMenuModel *m, int list, int from, int direction)
{
    int rows[512], count = 0, at = -1;
    for (int i = list; i >= 0 && count < 512; i = m->nodes[i].next) {
        if (i == from) at = count;
        rows[count++] = i;
    }
    for (int k = 1; k <= count; k++) {
        int pos = at < 0 ? (direction > 0 ? k - 1 : count - k) : ((at + direction * k) % count + count) % count;
        if (Selectable(m->nodes[rows[pos]])) return rows[pos];
    }
    return -1;
}

// Opens the submenu of a row as the panel after `panel`.
static void OpenBelow(lvMenuTrack *t, int panel, int index)
{
    t->depth = panel + 1;
    const lvMenuNode &n = t->model->nodes[index];
    if (n.firstChild >= 0 && !(n.flags & LV_MENU_DISABLED) && t->depth < LV_MENU_PANELS) {
        t->list[t->depth] = n.firstChild;
        t->hot[t->depth] = -1;
        t->depth++;
    }
}

void StartMenuTrack(lvMenuTrack *t, lvMenuModel *model, int fromStrip, int title)
{
    t->model = model;
    t->fromStrip = fromStrip;
    t->title = fromStrip ? title : -1;
    t->keyboard = t->barOnly = 0;
    t->depth = 0;
    for (int &h : t->hot) h = -1;
    int list = fromStrip ? (title >= 0 ? model->nodes[title].firstChild : -1) : model->first;
    if (fromStrip && title >= 0 && (model->nodes[title].flags & LV_MENU_DISABLED)) list = -1;
    if (list >= 0) {
        t->list[0] = list;
        t->depth = 1;
    }
}

void StartMenuBarFocus(lvMenuTrack *t, lvMenuModel *model, int title)
{
    StartMenuTrack(t, model, 1, title);
    t->depth = 0;
    t->keyboard = t->barOnly = 1;
}

// Another strip title taken by a key, its dropdown open with its first (or last) row lit.
static void TakeTitle(lvMenuTrack *t, int title, int direction)
{
    int keyboard = t->keyboard;
    StartMenuTrack(t, t->model, 1, title);
    t->keyboard = keyboard;
    if (t->depth) t->hot[0] = StepRow(t->model, t->list[0], -1, direction);
}

int TrackMenuHover(lvMenuTrack *t, int panel, int index)
{
    if (panel < 0 || panel >= t->depth) return LV_TRACK_SAME;
    int depth = t->depth, hot = t->hot[panel];
    if (index < 0) {
        // Off the rows: the highlight stays where a submenu hangs from it.
        if (panel == t->depth - 1) t->hot[panel] = -1;
        return hot != t->hot[panel] ? LV_TRACK_CHANGED : LV_TRACK_SAME;
    }
    t->hot[panel] = index;
    if (index != hot || depth != panel + 1) OpenBelow(t, panel, index);
    return hot != index || depth != t->depth ? LV_TRACK_CHANGED : LV_TRACK_SAME;
}

int TrackMenuRelease(lvMenuTrack *t, int panel, int index, int *number)
{
    if (panel < 0 || panel >= t->depth || index < 0) return LV_TRACK_SAME;
    const lvMenuNode &n = t->model->nodes[index];
    if (n.firstChild >= 0) return TrackMenuHover(t, panel, index);
    if (!n.label || (n.flags & LV_MENU_DISABLED)) return LV_TRACK_SAME;
    *number = n.number;
    t->depth = 0;
    return LV_TRACK_CHOSEN;
}

// The strip title `direction` steps from the taken one, wrapping.
static int StepTitle(const lvMenuModel *m, int title, int direction)
{
    int titles[256], count = 0, at = 0;
    for (int i = m->first; i >= 0 && count < 256; i = m->nodes[i].next) {
        if (i == title) at = count;
        titles[count++] = i;
    }
    return count ? titles[((at + direction) % count + count) % count] : -1;
}

int TrackMenuKey(lvMenuTrack *t, int key, int *number)
{
    lvMenuModel *m = t->model;
    int last = t->depth - 1;
    switch (key) {
    case LV_MENUKEY_ESCAPE:
        if (t->depth > 1) {
            t->depth--;
            return LV_TRACK_CHANGED;
        }
        if (t->depth == 1 && t->fromStrip && t->keyboard) {
            t->depth = 0;
            t->barOnly = 1;
            return LV_TRACK_CHANGED;
        }
        t->depth = 0;
        return LV_TRACK_DISMISSED;
    case LV_MENUKEY_UP:
    case LV_MENUKEY_DOWN:
        if (last < 0) {
            // A taken strip title without its dropdown: the arrows open it.
            if (!t->fromStrip || (key != LV_MENUKEY_DOWN && !t->barOnly)) return LV_TRACK_SAME;
            TakeTitle(t, t->title, key == LV_MENUKEY_DOWN ? 1 : -1);
            return LV_TRACK_CHANGED;
        } else {
            int row = StepRow(m, t->list[last], t->hot[last], key == LV_MENUKEY_DOWN ? 1 : -1);
            if (row < 0 || row == t->hot[last]) return LV_TRACK_SAME;
            t->hot[last] = row;
            return LV_TRACK_CHANGED;
        }
    case LV_MENUKEY_RIGHT:
        if (last >= 0 && t->hot[last] >= 0 && m->nodes[t->hot[last]].firstChild >= 0 && last + 1 < LV_MENU_PANELS) {
            OpenBelow(t, last, t->hot[last]);
            if (t->depth > last + 1) t->hot[last + 1] = StepRow(m, t->list[last + 1], -1, 1);
            return LV_TRACK_CHANGED;
        }
        [[fallthrough]];
    case LV_MENUKEY_LEFT:
        if (key == LV_MENUKEY_LEFT && t->depth > 1) {
            t->depth--;
            return LV_TRACK_CHANGED;
        }
        if (!t->fromStrip) return LV_TRACK_SAME;
        if (t->barOnly) {
            // The strip alone has the focus: the highlight moves, no dropdown opens.
            t->title = StepTitle(m, t->title, key == LV_MENUKEY_LEFT ? -1 : 1);
            return LV_TRACK_CHANGED;
        }
        TakeTitle(t, StepTitle(m, t->title, key == LV_MENUKEY_LEFT ? -1 : 1), 1);
        return LV_TRACK_CHANGED;
    case LV_MENUKEY_RETURN: {
        int row = last >= 0 ? t->hot[last] : t->fromStrip ? t->title : -1;
        if (row < 0) return LV_TRACK_SAME;
        const lvMenuNode &n = m->nodes[row];
        if (n.firstChild >= 0) return TrackMenuKey(t, last < 0 ? LV_MENUKEY_DOWN : LV_MENUKEY_RIGHT, number);
        if (!n.label || (n.flags & LV_MENU_DISABLED)) return LV_TRACK_SAME;
        *number = n.number;
        t->depth = 0;
        return LV_TRACK_CHOSEN;
    }
    default:
        return LV_TRACK_SAME;
    }
}

// Whether a typed (folded) character picks a row: its mnemonic, or without one the first
// character of its label. Disabled rows and separators are skipped.
static bool PickedBy(const lvMenuNode &n, uint32_t c)
{
    if (!n.label || (n.flags & LV_MENU_DISABLED)) return false;
    if (n.mnemonicAt >= 0) return n.mnemonic == c;
    size_t length = 0;
    return FoldMenuCharacter(LeadCharacter(n.label, &length)) == c;
}

int TrackMenuCharacter(lvMenuTrack *t, uint32_t character, int *number)
{
    lvMenuModel *m = t->model;
    uint32_t c = FoldMenuCharacter(character);
    bool bar = t->depth == 0;
    if (!c || (bar && (!t->fromStrip || t->title < 0))) return LV_TRACK_SAME;
    int last = t->depth - 1;
    int list = bar ? m->first : t->list[last], hot = bar ? t->title : t->hot[last];
    // The rows it picks, the first one after the highlighted row first.
    int count = 0, after = -1, first = -1;
    bool passed = hot < 0;
    for (int i = list; i >= 0; i = m->nodes[i].next) {
        if (PickedBy(m->nodes[i], c)) {
            count++;
            if (first < 0) first = i;
            if (passed && after < 0) after = i;
        }
        if (i == hot) passed = true;
    }
    if (!count) return LV_TRACK_SAME;
    int row = after >= 0 ? after : first;
    if (count > 1) {
        // Several rows share it: it walks among them.
        if (bar) t->title = row;
        else t->hot[last] = row, t->depth = last + 1;
        return LV_TRACK_CHANGED;
    }
    const lvMenuNode &n = m->nodes[row];
    if (bar) {
        t->barOnly = 0;
        if (n.firstChild < 0) {
            *number = n.number;
            t->depth = 0;
            return LV_TRACK_CHOSEN;
        }
        TakeTitle(t, row, 1);
        return LV_TRACK_CHANGED;
    }
    t->hot[last] = row;
    if (n.firstChild >= 0) return TrackMenuKey(t, LV_MENUKEY_RIGHT, number);
    *number = n.number;
    t->depth = 0;
    return LV_TRACK_CHOSEN;
}

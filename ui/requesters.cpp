// requesters.cpp - routing of requesters to the requester adapter or the platform's
// back-end, the adapter calls with their tag lists, and the shared text helpers.
//
// Paths keep "/" on this platform; answers are taken as the full paths they are (files
// of a multi-selection may lie in different folders). A path that does not fit the
// 1024-byte fields scripts rely on is refused, never cut.
// Depends on: ui/requesters.h, ui/display.h, runtime/plugin.h.
// Limits: script thread only.
#include "ui/requesters.h"

#include "base/lverrors.h"
#include "runtime/cmdsupport.h"
#include "runtime/error_detail.h"
#include "runtime/errors.h"
#include "runtime/lvplugin.h"
#include "runtime/plugin.h"
#include "ui/display.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Every requester goes the same way: the out values are reset, the arguments are measured against
// the dialog limits, and then the call goes to the adapter if it declared that requester, else to
// a back-end row. Adapter calls pack optional arguments into a tag list ended by a zero entry and
// hand back any text the adapter allocated. File and path answers are length-checked before they
// reach the caller and become the remembered choice. The plug-in entry points pass through the
// same routing, while the start-up applet question goes straight to the desktop row because it
// runs before any display exists.
#define LV_REQ_PATHMAX 1024

// ---- Helpers -----------------------------------------------------------------------------

// One pattern of a list: "png", ".png", "*.png" and "#?.png" all name the files ending in
// ".png"; "*", "#?" and "*.*" name every file; a name with wildcards of its own
// ("shot_??.png") is kept as it is. Empty when the part holds nothing.
static std::string OnePatternToFilter(std::string part)
{
    // Blanks around a part are dropped, so "png | jpg" gives the same globs as "png|jpg". A part
    // of nothing but blanks has no first character to find and comes back empty.
    size_t first = part.find_first_not_of(" \t"), last = part.find_last_not_of(" \t");
    if (first == std::string::npos) return "";
    part = part.substr(first, last - first + 1);
    // The wildcard of the old pattern syntax, "#?", is the shell's "*".
    for (size_t at; (at = part.find("#?")) != std::string::npos;) part.replace(at, 2, 1, '*');
    // This test comes after the "#?" replacement, so "#?" has already become "*" and is caught
    // here too.
    if (part == "*" || part == "*.*") return "*.*";
    // A part with wildcards is taken as a finished glob. Without this return "a?.txt" would turn
    // into "*.a?.txt".
    if (part.find_first_of("*?[") != std::string::npos) return part;
    // Only plain extensions get here: ".png" gains a star and "png" gains a star and a point. The
    // part cannot be empty at this place, so reading its first character is valid.
    return part[0] == '.' ? "*" + part : "*." + part;
}

// Walks the text part by part, turns each into a glob and joins the non-empty ones with ";". For
// "png||.gif" the parts are "png", "" and ".gif"; the empty one is dropped and the result is
// "*.png;*.gif".
std::string PatternToFilter(const char *pattern)
{
    if (!pattern) return "*.*";
    std::string out;
    const char *p = pattern;
    for (;;) {
        size_t length = strcspn(p, "|;");
        std::string part = OnePatternToFilter(std::string(p, length));
        if (!part.empty()) {
            if (!out.empty()) out += ';';
            out += part;
        }
        // The part ended at the text's terminator, not at a separator; stepping past it would read
        // beyond the string.
        if (!p[length]) break;
        p += length + 1;
    }
    // A text of nothing but separators and blanks leaves no globs and so means every file, as a
    // null pattern does.
    return out.empty() ? "*.*" : out;
}

// Accepts unfinished input as well as whole numbers, so a half-typed "-" or "3." passes. "1.2.3"
// fails at its second point and "1-2" at the inner minus; null is refused while an empty text is
// accepted.
int IsNumberText(const char *text)
{
    if (!text) return 0;
    const char *p = text;
    if (*p == '-') p++;
    int points = 0;
    for (; *p; p++) {
        if (*p == '.') {
            // The count is raised before the test, so the first point passes and the second ends
            // the check.
            if (++points > 1) return 0;
        } else if (!isdigit((unsigned char)*p)) {
            return 0;
        }
    }
    return 1;
}

// Works on bytes and assumes UTF-8. For "aé" (61 C3 A9) and a limit of 2, the byte at 2 is a
// continuation byte, so the cut moves back to 1 and the whole "é" is left out.
size_t CutAtCharacter(const char *text, size_t maxBytes)
{
    size_t length = strlen(text);
    if (length <= maxBytes) return length;
    // The text is longer than maxBytes here, so text[cut] is a byte of the text and not past its
    // end.
    size_t cut = maxBytes;
    // Step back over continuation bytes to the start of the character that would be split.
    while (cut > 0 && ((unsigned char)text[cut] & 0xC0) == 0x80) cut--;
    return cut;
}

// Counts the parts that hold something besides blanks, splitting at the same separators as
// PatternToFilter: "png||gif" counts 2.
size_t CountPatterns(const std::string &pattern)
{
    size_t count = 0;
    // A start equal to the size is allowed for the empty part after a trailing separator. It
    // counts nothing, and the following step moves start past the size and ends the loop.
    for (size_t start = 0; start <= pattern.size();) {
        size_t end = pattern.find_first_of("|;", start);
        if (end == std::string::npos) end = pattern.size();
        // The first non-blank must lie before the part's end. For an empty part it is the
        // separator itself or something later, and at the end of the text it is npos; neither is
        // below end.
        if (pattern.find_first_not_of(" \t", start) < end) count++;
        start = end + 1;
    }
    return count;
}

// The limit itself is still accepted. A title of 5000 bytes gives "the title holds 5000 bytes,
// more than the 4096 a dialog takes". The detail is set together with the returned code, so
// callers just pass the code on.
int CheckRequesterAmount(const char *what, size_t amount, size_t most, const char *unit, bool counted)
{
    if (amount <= most) return 0;
    char detail[192];
    if (counted)
        snprintf(detail, sizeof detail, "%s %zu %s, more than the %zu a dialog takes", what, amount, unit, most);
    else
        snprintf(detail, sizeof detail, "%s more than the %zu %s a dialog takes", what, most, unit);
    SetErrorDetail(ERR_OUTOFRANGE, detail);
    return ERR_OUTOFRANGE;
}

// The texts every requester has, bounded.
static int CheckTitleAndBody(const char *title, const char *body)
{
    // A null text counts as zero bytes, which lets requesters without a body pass null. The title
    // is checked first, so its error is the one reported when both are too long.
    if (int code = CheckRequesterAmount("the title holds", title ? strlen(title) : 0, LV_REQ_TITLE_MOST, "bytes"))
        return code;
    return CheckRequesterAmount("the body holds", body ? strlen(body) : 0, LV_REQ_TEXT_MOST, "bytes");
}

// An empty catalogue entry is treated like a missing one, so a button word is not blank unless its
// fallback is.
static const char *Message(int index, const char *fallback)
{
    const char *text = GetMessageString(index);
    return text && *text ? text : fallback;
}

// 0 OK, 1 OK|Cancel, 2 Yes|No, 3 Yes|No|Cancel, -1 another set.
static int StandardButtonSet(const char *buttons)
{
    // Copied into strings because the sets below are built by joining the words with "|".
    std::string yes = Message(338, "Yes"), no = Message(339, "No"), cancel = Message(LV_MSG_CANCEL, "Cancel");
    if (!strcasecmp(buttons, "OK")) return 0;
    // Each set is matched in English and in the catalogue's words, ignoring case, so a script gets
    // the standard set either way. Message 217 is compared as a whole pair, while the Yes and No
    // sets are put together from single words.
    if (!strcasecmp(buttons, "OK|Cancel") || !strcasecmp(buttons, Message(217, "OK|Cancel"))) return 1;
    if (!strcasecmp(buttons, "Yes|No") || !strcasecmp(buttons, (yes + "|" + no).c_str())) return 2;
    if (!strcasecmp(buttons, "Yes|No|Cancel") || !strcasecmp(buttons, (yes + "|" + no + "|" + cancel).c_str()))
        return 3;
    return -1;
}

uint32_t SystemRequestFlags(const char *buttons, int icon)
{
    // The order must follow the numbers StandardButtonSet returns, since its result is the index
    // here.
    static const uint32_t sets[] = {REQFLAG_OK, REQFLAG_OKCANCEL, REQFLAG_YESNO, REQFLAG_YESNOCANCEL};
    int set = StandardButtonSet(buttons);
    uint32_t flags = set < 0 ? REQFLAG_CUSTOM : sets[set];
    // Icons 0 to 4 take the bits 0x20 to 0x200, above the button-set flags. "Yes|No" with icon 2
    // gives 4 | 0x80 = 0x84; an icon outside the range adds no bit.
    if (icon >= 0 && icon <= 4) flags |= 0x20u << icon;
    return flags;
}

// Turns a button's position into the number scripts get, in which the last button of a set of
// several is 0. For the custom set "A|B|C" the positions 0, 1, 2 give 1, 2, 0.
int ChoiceFromButton(const char *buttons, int pressed)
{
    if (pressed < 0) return 0;
    int set = StandardButtonSet(buttons);
    // A lone OK gives 0, the same number as closing the dialog, so the two cannot be told apart
    // from the choice.
    if (set == 0) return 0;
    if (set == 1 || set == 2) return pressed == 0 ? 1 : 0;
    if (set == 3) return pressed == 0 ? 1 : pressed == 1 ? 2 : 0;
    int count = 1;
    for (const char *p = buttons; *p; p++)
        if (*p == '|') count++;
    // With one custom button count is 1, so position 0 is already the last button and gives 0.
    // Positions past the end also give 0.
    return pressed >= count - 1 ? 0 : pressed + 1;
}

// Pairs a style name with its number on the weight or slant scale. Several names may share one
// number, as "Heavy" and "Black" do with 210.
struct lvStyleRow {
    const char *name;
    int value;
};
static const lvStyleRow weightRows[] = {
    {"Thin", 0},         {"Extralight", 40},  {"Extra-light", 40}, {"Ultralight", 40},  {"Ultra-light", 40},
    {"Light", 50},       {"Book", 75},        {"Normal", 80},      {"Regular", 80},     {"Medium", 100},
    {"Semibold", 180},   {"Semi-bold", 180},  {"Semi", 180},       {"Demibold", 180},   {"Demi-bold", 180},
    {"Demi", 180},       {"Bold", 200},       {"Extrabold", 205},  {"Extra-bold", 205}, {"Ultrabold", 205},
    {"Ultra-bold", 205}, {"Heavy", 210},      {"Black", 210},      {"Extrablack", 215}, {"Extra-black", 215},
    {"Ultrablack", 215}, {"Ultra-black", 215}};
static const lvStyleRow slantRows[] = {{"Roman", 0}, {"Italic", 100}, {"Oblique", 110}};

// Reads "Sans|12|0xFF0000" as family "Sans", size 12 and colour 0xFF0000, then takes the style
// from the flag bits. Missing parts keep their defaults, so a bare family has size 0, colour 0 and
// weight 80, and a null text gives the defaults with the flags ignored.
void ParseFontAnswer(const char *text, uint32_t flags, lvFontAnswer *out)
{
    *out = lvFontAnswer{};
    out->weight = 80;
    if (!text) return;
    const char *bar = strchr(text, '|');
    size_t familyLength = bar ? (size_t)(bar - text) : strlen(text);
    // The family is cut to 255 bytes at a whole character. The temporary string ends the text at
    // the bar, because CutAtCharacter measures up to the terminator and would otherwise count the
    // size and colour too.
    out->family.assign(text, familyLength > 255 ? CutAtCharacter(std::string(text, familyLength).c_str(), 255)
                                                : familyLength);
    if (bar) {
        // atof stops at the second bar by itself, so the size needs no copy of its own. Base 0
        // lets the colour be decimal or "0x" hexadecimal.
        out->size = atof(bar + 1);
        if (const char *second = strchr(bar + 1, '|')) out->colour = (int32_t)strtol(second + 1, nullptr, 0);
    }
    // Indexed by flag bit: bits 0 to 10 stand for these weights, so 0x80 (bit 7) gives 200. If
    // several bits are set the lowest wins, and with none the weight stays 80.
    static const int weights[] = {0, 40, 50, 75, 80, 100, 180, 200, 205, 210, 215};
    for (int i = 0; i < 11; i++)
        if (flags & (1u << i)) {
            out->weight = weights[i];
            break;
        }
    // Slants follow the weights at bits 11 to 13, so 0x1000 gives 100. The four style switches
    // then take bits 14 to 17.
    static const int slants[] = {0, 100, 110};
    for (int i = 0; i < 3; i++)
        if (flags & (0x800u << i)) {
            out->slant = slants[i];
            break;
        }
    out->underline = (flags >> 14) & 1;
    out->strikeout = (flags >> 15) & 1;
    out->bold = (flags >> 16) & 1;
    out->italic = (flags >> 17) & 1;
}

std::string FontDisplayName(const lvFontAnswer &font)
{
    std::string name = font.family;
    // Weight 80 and slant 0 are the plain style and add no word. "Sans" with weight 200 and slant
    // 100 becomes "Sans Bold Italic". The numbers must match a table row exactly, otherwise
    // nothing is added.
    if (font.weight != 80)
        for (const lvStyleRow &row : weightRows)
            if (row.value == font.weight) name += std::string(" ") + row.name;
    if (font.slant != 0)
        for (const lvStyleRow &row : slantRows)
            if (row.value == font.slant) name += std::string(" ") + row.name;
    return name;
}

// Hands out a reference to one string that lives as long as the program, so callers can read or
// replace it. It is empty until a file was chosen; a cancelled or failed request leaves the
// earlier choice in place.
std::string &LastRequestedFile(void)
{
    static std::string last;
    return last;
}

std::string &LastRequestedPath(void)
{
    static std::string last;
    return last;
}

// ---- The adapter ---------------------------------------------------------------------------

enum : uint32_t {
    // Bits of the adapter's requesterInstall word, one for each requester it can take over.
    SERVES_SYSTEM = 0x2, SERVES_FILE = 0x4, SERVES_PATH = 0x8, SERVES_STRING = 0x10, SERVES_LIST = 0x20,
    SERVES_FONT = 0x40, SERVES_COLOR = 0x80
};

// The adapter when it serves the requester, else null.
static lvPluginRecord *AdapterFor(uint32_t bit)
{
    // An adapter may serve some requesters and leave the others to the back-end. One that sets the
    // bit but has no function gets ERR_UNSUPPORTEDFEAT from the routing, not the back-end's
    // dialog.
    lvPluginRecord *record = GetInstalledAdapter(LV_ADAPTER_REQUESTER);
    return record && (record->requesterInstall & bit) ? record : nullptr;
}

static void *AdapterHandle(lvDisplay *d)
{
    return d ? d->handle : nullptr;
}

// A text the adapter answered, copied and handed back.
static std::string TakeAdapterText(lvPluginRecord *record, int kind, char *text, size_t *length = nullptr)
{
    std::string copy;
    if (text) {
        // A length pointer marks a packed answer, which can't be copied as one C string because it
        // would stop at the first text. "a", "b" and the closing empty text give four bytes: both
        // texts with their terminators, without the final zero.
        if (length) {
            // A list of zero-terminated texts ended by an empty one.
            const char *p = text;
            while (*p) p += strlen(p) + 1;
            copy.assign(text, (size_t)(p - text));
            *length = copy.size();
        } else {
            copy = text;
        }
        // The adapter releases its own text, and only after the copy is made. The kind tells it
        // which requester the text came from: 0 file, 1 path, 2 string, 3 font.
        if (record->FreeRequest) ((lvFreeRequestFunction)record->FreeRequest)(kind, text);
    }
    return copy;
}

static const lvRequesterBackend *Backend(lvState *L)
{
    // Set before the row is returned, so a dialog's wait already knows whose displays to serve.
    // The desktop row stands in when no row has been picked.
    SetRequesterWaitState(L);
    const lvRequesterBackend *backend = RequesterBackend();
    return backend ? backend : DesktopRequesterBackend();
}

static int CheckPathLength(const std::string &path)
{
    // The terminator needs a byte of the field too, so 1023 bytes is the longest path accepted.
    return path.size() >= LV_REQ_PATHMAX ? ERR_WRONGUSAGE : 0;
}

// ---- Routing ---------------------------------------------------------------------------------

int RouteSystemRequest(lvState *L, lvDisplay *d, const char *title, const char *body, const char *buttons, int icon,
                       intptr_t tag1, int *choice)
{
    *choice = 0;
    if (int code = CheckTitleAndBody(title, body)) return code;
    // Buttons are counted as bars plus one, so an empty or null text still counts as one button.
    size_t buttonCount = 1;
    for (const char *p = buttons; p && *p; p++) buttonCount += *p == '|';
    if (int code = CheckRequesterAmount("the buttons text holds", buttons ? strlen(buttons) : 0,
                                        LV_REQ_BUTTONTEXT_MOST, "bytes"))
        return code;
    if (int code = CheckRequesterAmount("the buttons text names", buttonCount, LV_REQ_BUTTONS_MOST, "buttons"))
        return code;
    if (lvPluginRecord *record = AdapterFor(SERVES_SYSTEM)) {
        if (!record->SystemRequest) return ERR_UNSUPPORTEDFEAT;
        uint32_t flags = SystemRequestFlags(buttons, icon);
        lvPluginTag tags[3] = {{1, tag1}, {0, 0}, {0, 0}};
        // A standard set travels in the flags alone; the text goes along just for a custom set.
        // The unused entries stay zero and end the list.
        if (flags & REQFLAG_CUSTOM) tags[1] = {2, (intptr_t)buttons};
        int32_t number = 0;
        // The adapter's number is passed on as the choice without ChoiceFromButton, so it must
        // already follow the script's numbering. It starts at 0, which is what an adapter that
        // writes nothing answers.
        int code = ((lvSystemRequestFunction)record->SystemRequest)(AdapterHandle(d), title, body, flags, &number,
                                                                    tags);
        *choice = number;
        return code;
    }
    return Backend(L)->System(d, title, body, buttons, icon, choice);
}

// Splits packed zero-terminated texts.
static void SplitPacked(const std::string &packed, std::vector<std::string> *out)
{
    size_t start = 0;
    // Undoes the packing of a multi-selection. An empty text ends the list early, and a last text
    // without its terminator is still taken up to the end.
    while (start < packed.size()) {
        size_t end = packed.find('\0', start);
        if (end == std::string::npos) end = packed.size();
        if (end == start) break;
        out->push_back(packed.substr(start, end - start));
        start = end + 1;
    }
}

int RouteFileRequest(lvState *L, lvDisplay *d, const char *title, const char *pattern, int mode, int hideIcons,
                     const char *path, const char *file, const lvFileFilter *filters,
                     const lvRequesterGeometry *geometry, intptr_t tag1, std::vector<std::string> *paths)
{
    paths->clear();
    // The checks are chained through code: once one fails the later ones are skipped, so the error
    // detail belongs to the first failure.
    int code = CheckTitleAndBody(title, nullptr);
    std::string patternText = pattern ? pattern : "";
    if (!code) code = CheckRequesterAmount("the pattern holds", CountPatterns(patternText), LV_REQ_PATTERNS_MOST, "patterns");
    if (!code) code = CheckRequesterAmount("the pattern holds", patternText.size(), LV_REQ_TEXT_MOST, "bytes");
    size_t filterCount = 0, patternCount = 0;
    // Stops at the first entry with a text too long. Entries and patterns are summed up here and
    // compared with their limits after the loop.
    for (const lvFileFilter *f = filters; f && !code; f = f->next) {
        filterCount++;
        patternCount += CountPatterns(f->filter);
        // Each entry's texts are texts of their own: a pattern text and its name.
        code = CheckRequesterAmount("a filter's filter holds", f->filter.size(), LV_REQ_TEXT_MOST, "bytes");
        if (!code)
            code = CheckRequesterAmount("a filter's description holds", f->description.size(), LV_REQ_TEXT_MOST, "bytes");
    }
    if (!code) code = CheckRequesterAmount("the filters hold", filterCount, LV_REQ_FILTERS_MOST, "entries");
    if (!code) code = CheckRequesterAmount("the filters hold", patternCount, LV_REQ_PATTERNS_MOST, "patterns");
    if (code) return code;
    if (lvPluginRecord *record = AdapterFor(SERVES_FILE)) {
        if (!record->FileRequest) return ERR_UNSUPPORTEDFEAT;
        // The entries borrow the filters' strings without copying, so the caller's filter list
        // must stay unchanged until the adapter returns.
        std::vector<lvPluginFileFilter> list;
        for (const lvFileFilter *f = filters; f; f = f->next)
            list.push_back({nullptr, f->description.c_str(), f->filter.c_str(), (uint32_t)(f->hideFilter ? 1 : 0)});
        // Linked only once the vector is complete, because growing it may move the entries and
        // leave earlier pointers dangling. Writing i + 1 < size also keeps an empty list from
        // wrapping below zero.
        for (size_t i = 0; i + 1 < list.size(); i++) list[i].next = &list[i + 1];
        // At most four entries are filled, which leaves the fifth as the zero end. New tags need a
        // larger array.
        lvPluginTag tags[5] = {};
        int n = 0;
        tags[n++] = {1, tag1};
        // A filter list takes the place of the pattern; the two are not sent together.
        if (!list.empty()) tags[n++] = {5, (intptr_t)&list[0]};
        else if (pattern && *pattern && pattern[0] != '*' && strcmp(pattern, "#?")) tags[n++] = {2, (intptr_t)pattern};
        if (path) tags[n++] = {3, (intptr_t)path};
        if (file) tags[n++] = {4, (intptr_t)file};
        char *answer = nullptr;
        uint32_t modeWord = (uint32_t)mode | (hideIcons ? 65536u : 0u);
        code = ((lvFileRequestFunction)record->FileRequest)(AdapterHandle(d), title, modeWord, &answer, tags);
        // The answer is taken before the code is looked at, so a text that comes with an error is
        // still handed back to the adapter.
        if (answer) {
            size_t length = 0;
            std::string packed = TakeAdapterText(record, 0, answer, mode == 1 ? &length : nullptr);
            if (mode == 1) SplitPacked(packed, paths);
            else if (!packed.empty()) paths->push_back(packed);
        }
        if (code) {
            paths->clear();
            return code;
        }
    } else {
        // The back-end gets the pattern as a finished glob list, while an adapter gets the
        // script's own text.
        code = Backend(L)->File(d, title, PatternToFilter(pattern), mode, path, file, filters, geometry, paths);
        if (code) return code;
    }
    // One path that is too long refuses the whole selection, so the caller does not get a part of
    // what the user chose.
    for (const std::string &p : *paths)
        if ((code = CheckPathLength(p))) {
            paths->clear();
            return code;
        }
    // Of several files the first is remembered. A cancel leaves the list empty and the earlier
    // choice as it was.
    if (!paths->empty()) LastRequestedFile() = (*paths)[0];
    return 0;
}

int RoutePathRequest(lvState *L, lvDisplay *d, const char *title, int mode, const char *path,
                     const lvRequesterGeometry *geometry, intptr_t tag1, std::string *out, int *chosen)
{
    out->clear();
    *chosen = 0;
    int code = CheckTitleAndBody(title, nullptr);
    if (code) return code;
    if (lvPluginRecord *record = AdapterFor(SERVES_PATH)) {
        if (!record->PathRequest) return ERR_UNSUPPORTEDFEAT;
        lvPluginTag tags[3] = {{1, tag1}, {0, 0}, {0, 0}};
        if (path && *path) tags[1] = {2, (intptr_t)path};
        char *answer = nullptr;
        // The adapter is told just whether the mode is 2, as 1 or 0.
        code = ((lvPathRequestFunction)record->PathRequest)(AdapterHandle(d), title, mode == 2, &answer, tags);
        if (answer) {
            *out = TakeAdapterText(record, 1, answer);
            *chosen = 1;
        }
    } else {
        code = Backend(L)->Path(d, title, path, geometry, out, chosen);
    }
    // Both routes meet here, so an adapter's path and a back-end's path pass the same length
    // check. A failure clears the path and the chosen mark together.
    if (!code && *chosen) code = CheckPathLength(*out);
    if (code) {
        out->clear();
        *chosen = 0;
        return code;
    }
    if (*chosen) LastRequestedPath() = *out;
    return 0;
}

int RouteStringRequest(lvState *L, lvDisplay *d, const char *title, const char *body, const char *text, int type,
                       int maxLength, int password, const lvRequesterGeometry *geometry, intptr_t tag1,
                       std::string *out, int *confirmed)
{
    out->clear();
    *confirmed = 0;
    if (int code = CheckTitleAndBody(title, body)) return code;
    if (int code = CheckRequesterAmount("the default text holds", text ? strlen(text) : 0, LV_REQ_TEXT_MOST, "bytes"))
        return code;
    if (lvPluginRecord *record = AdapterFor(SERVES_STRING)) {
        if (!record->StringRequest) return ERR_UNSUPPORTEDFEAT;
        lvPluginTag tags[4] = {};
        int n = 0;
        tags[n++] = {1, tag1};
        if (text) tags[n++] = {2, (intptr_t)text};
        // A maximum length of 0 means no limit was given, so no tag is sent.
        if (maxLength) tags[n++] = {3, maxLength};
        // Numerical input is 4 and password 0x10; both together give 0x14.
        uint32_t flags = (type == 3 ? 4u : 0u) | (password ? 0x10u : 0u);
        char *answer = nullptr;
        int code = ((lvStringRequestFunction)record->StringRequest)(AdapterHandle(d), title, body, flags, &answer,
                                                                    tags);
        // A returned pointer, not its content, marks a confirmation: an empty text confirmed by
        // the user differs from a cancel, which returns none.
        if (answer) {
            *out = TakeAdapterText(record, 2, answer);
            *confirmed = 1;
        }
        if (code) {
            out->clear();
            *confirmed = 0;
        }
        return code;
    }
    // The back-end row expects defaulted inputs, so a missing default text becomes an empty one.
    return Backend(L)->String(d, title, body, text ? text : "", type == 3, maxLength, password, geometry, out,
                              confirmed);
}

int RouteListRequest(lvState *L, lvDisplay *d, const char *title, const char *body, const std::string &items,
                     int active, const lvRequesterGeometry *geometry, intptr_t tag1, int *index)
{
    *index = -1;
    if (int code = CheckTitleAndBody(title, body)) return code;
    size_t itemCount = 0, itemBytes = 0;
    // Counts up to the first empty text, as the packed form ends there. "one" and "two" give 2
    // entries and 6 bytes, the terminators not included.
    for (size_t at = 0; at < items.size() && items[at];) {
        size_t end = items.find('\0', at);
        if (end == std::string::npos) end = items.size();
        itemCount++;
        itemBytes += end - at;
        at = end + 1;
    }
    if (int code = CheckRequesterAmount("the list holds", itemCount, LV_REQ_ITEMS_MOST, "entries")) return code;
    if (int code = CheckRequesterAmount("the list's entries hold", itemBytes, LV_REQ_ITEMTEXT_MOST, "bytes"))
        return code;
    if (lvPluginRecord *record = AdapterFor(SERVES_LIST)) {
        if (!record->ListRequest) return ERR_UNSUPPORTEDFEAT;
        lvPluginTag tags[3] = {{1, tag1}, {0, 0}, {0, 0}};
        // An active entry of -1 means none is preselected, and the tag is left out.
        if (active != -1) tags[1] = {2, active};
        // Starts as the cancel value, so an adapter that returns without choosing reads as a
        // cancel.
        int32_t chosen = -1;
        int code = ((lvListRequestFunction)record->ListRequest)(AdapterHandle(d), title, body, items.c_str(), 0,
                                                                &chosen, tags);
        *index = code ? -1 : chosen;
        return code;
    }
    return Backend(L)->List(d, title, body, items, active, geometry, index);
}

int RouteFontRequest(lvState *L, lvDisplay *d, const char *title, const char *font, double size,
                     const lvRequesterGeometry *geometry, intptr_t tag1, lvFontAnswer *out)
{
    *out = lvFontAnswer{};
    out->weight = 80;
    if (int code = CheckTitleAndBody(title, nullptr)) return code;
    if (lvPluginRecord *record = AdapterFor(SERVES_FONT)) {
        if (!record->FontRequest) return ERR_UNSUPPORTEDFEAT;
        lvPluginTag tags[4] = {};
        int n = 0;
        tags[n++] = {1, tag1};
        if (font && *font) tags[n++] = {2, (intptr_t)font};
        // A tag holds an integer, so the adapter gets 12 for a size of 12.5, while the back-end
        // receives the full value. Size 0 means none was given.
        if (size != 0) tags[n++] = {3, (intptr_t)size};
        char *answer = nullptr;
        uint32_t flags = 0;
        int code = ((lvFontRequestFunction)record->FontRequest)(AdapterHandle(d), title, 0, &answer, &flags, tags);
        if (answer) {
            std::string text = TakeAdapterText(record, 3, answer);
            // On an error the text is still handed back but not parsed, so out keeps the empty
            // family that stands for no choice.
            if (!code) ParseFontAnswer(text.c_str(), flags, out);
        }
        return code;
    }
    return Backend(L)->Font(d, title, font, size, geometry, out);
}

int RouteColorRequest(lvState *L, lvDisplay *d, const char *title, int32_t colour,
                      const lvRequesterGeometry *geometry, intptr_t tag1, int32_t *out)
{
    *out = -1;
    if (int code = CheckTitleAndBody(title, nullptr)) return code;
    if (lvPluginRecord *record = AdapterFor(SERVES_COLOR)) {
        if (!record->ColorRequest) return ERR_UNSUPPORTEDFEAT;
        lvPluginTag tags[3] = {{1, tag1}, {0, 0}, {0, 0}};
        // -1 stands for no colour in both directions: as input it leaves out the start colour, as
        // a result it means cancelled.
        if (colour != -1) tags[1] = {2, colour};
        int32_t chosen = -1;
        int code = ((lvColorRequestFunction)record->ColorRequest)(AdapterHandle(d), title, 0, &chosen, tags);
        *out = code ? -1 : chosen;
        return code;
    }
    return Backend(L)->Color(d, title, colour, geometry, out);
}

// ---- The plug-in interface's requesters -------------------------------------------------
// Plug-ins ask on the current display through the same routing as the script.

static int32_t PluginSystemRequest(const char *title, const char *body, const char *buttons)
{
    int choice = 0;
    // A plug-in may leave the buttons out; the routing needs a real text to compare with the
    // standard sets.
    if (!buttons || !*buttons) buttons = "OK";
    // An error is answered as 0, which a plug-in cannot tell from a cancel.
    if (RouteSystemRequest(GetMainVMState(), PeekCurrentDisplay(), title ? title : "", body ? body : "", buttons, 0, 0,
                           &choice))
        return 0;
    return choice;
}

// Copies a chosen path whole: one that does not fit is not chosen.
static int32_t GivePath(const std::string &path, char *buffer, size_t size)
{
    if (!buffer || !size) return 0;
    *buffer = 0;
    // The terminator must fit as well: a buffer of 10 bytes takes a path of 9. Otherwise the
    // buffer is left as an empty string.
    if (path.empty() || path.size() >= size) return 0;
    memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

static int32_t PluginFileRequest(const char *title, const char *pattern, char *buffer, size_t size)
{
    std::vector<std::string> paths;
    // Emptied up front so that the plug-in finds an empty string after an error or a cancel too,
    // when GivePath is not reached.
    if (buffer && size) *buffer = 0;
    if (RouteFileRequest(GetMainVMState(), PeekCurrentDisplay(), title ? title : "", pattern ? pattern : "", 0, 0, "",
                         "", nullptr, nullptr, 0, &paths) ||
        paths.empty())
        return 0;
    // The routing has remembered the file by now, even if it turns out not to fit the plug-in's
    // buffer.
    return GivePath(paths[0], buffer, size);
}

static int32_t PluginPathRequest(const char *title, char *buffer, size_t size)
{
    std::string path;
    int chosen = 0;
    if (buffer && size) *buffer = 0;
    if (RoutePathRequest(GetMainVMState(), PeekCurrentDisplay(), title ? title : "", 0, "", nullptr, 0, &path,
                         &chosen) ||
        !chosen)
        return 0;
    return GivePath(path, buffer, size);
}

void InstallPluginRequesterEntries(void)
{
    // Static, so the address handed over stays valid for the rest of the run. The functions must
    // stand in the order of the struct's members.
    static const lvPluginRequesterEntries entries = {PluginSystemRequest, PluginFileRequest, PluginPathRequest};
    SetPluginRequesterEntries(&entries);
}

// Writes path only on success. A missing display, a missing dialog module and a path too long for
// the buffer all give ERR_CONFIG, while a cancel gives ERR_USERABORT.
int AskForAppletFile(char *path, size_t size)
{
    // Without a display server the dialog module cannot open: the caller explains instead.
    const char *x11 = std::getenv("DISPLAY"), *wayland = std::getenv("WAYLAND_DISPLAY");
    // Either variable is enough, and one that is set but empty counts as missing.
    if ((!x11 || !*x11) && (!wayland || !*wayland)) return ERR_CONFIG;
    lvFileFilter all = {nullptr, "All files", "*", "", 0};
    // Linked ahead of "all", so the applet filter is the first of the list. Both entries live on
    // the stack, which suffices because the dialog call returns before they go away.
    lvFileFilter applets = {&all, "Lumivarra applets", "*.lva", "", 0};
    std::vector<std::string> paths;
    SetRequesterWaitState(nullptr);  // no displays yet
    // Calls the desktop row directly, past the adapter, the picked row and the routing's checks,
    // and does not touch the remembered file.
    int code = DesktopRequesterBackend()->File(nullptr, "Select Lumivarra applet to run", "", 0, nullptr, nullptr,
                                               &applets, nullptr, &paths);
    if (code == ERR_UNSUPPORTEDFEAT) return ERR_CONFIG;
    if (code) return code;
    if (paths.empty()) return ERR_USERABORT;
    if (paths[0].size() >= size) return ERR_CONFIG;
    std::memcpy(path, paths[0].c_str(), paths[0].size() + 1);
    return 0;
}

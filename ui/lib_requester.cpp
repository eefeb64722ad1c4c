// lib_requester.cpp - the requester library's commands: each reads its arguments (the
// old positional form or an option table), checks them, calls one routing function of
// the requester engine and pushes the answer.
// Depends on: ui/requesters.h, ui/display.h, runtime/cmdsupport.h.
// Limits: script thread only.
#include "ui/requesters.h"

#include "base/lverrors.h"
#include "runtime/cmdsupport.h"
#include "runtime/error_detail.h"
#include "runtime/errors.h"
#include "runtime/libs_core.h"
#include "runtime/startup.h"
#include "runtime/container.h"
#include "ui/display.h"
#include "ui/display_modes.h"
#include "ui/input.h"
#include "vm/lvvm.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

// Asks the user for a choice, file, folder, text, list entry, font or colour on a script's behalf.
// A request command refuses texts with zero bytes, reads positional arguments or one option table,
// checks the values, calls a Route function with the current display, drops that display's input
// and pushes the answer. ModeChoose and ModeList put the display modes' questions through the same
// routes while the library is open. This constant sizes the buffers for path and file fields,
// which are read with a limit of 1023 to leave room for the terminator.
#define LV_REQ_TEXTMAX 1024

// A number the table form reads with GetFieldInt, as it reads it: past the int range the
// command answers ERR_OUTOFRANGE before any dialog opens (never a clamped or wrapped one).
static int IntArg(lvState *L, int index, int fallback) { return GetOptionalRangedIntArg(L, index, fallback); }

// The applet's title for an empty title.
static const char *TitleOrApplet(const char *title)
{
    // The result is not a copy: it points into the argument, the applet's record or a literal, so
    // it is good only while its source lives.
    if (title && *title) return title;
    lvAppletRecord *record = GetStartupState()->record;
    return record && record->title[0] ? record->title : "Lumivarra";
}

// The fields are optional, so callers preset g with LV_REQ_NOPOSITION for the position and 0 for
// the size before calling this.
static void ReadGeometry(lvState *L, int index, lvRequesterGeometry *g)
{
    GetFieldInt(L, index, "x", &g->x);
    GetFieldInt(L, index, "y", &g->y);
    GetFieldInt(L, index, "width", &g->width);
    GetFieldInt(L, index, "height", &g->height);
}

// A table option at index ends the arguments.
static bool TableForm(lvState *L, int index)
{
    if (GetStackTop(L) < index || GetValueType(L, index) != LV_TTABLE) return false;
    // The argument count check has to admit the longer positional form, so it cannot catch this:
    // FileRequest("t", {}, 1) passes there with three arguments and is stopped here.
    if (GetStackTop(L) > index) RaiseError(L, ERR_TOOMANYARGS);
    return true;
}

// A requester ran: whatever the user did inside it is not the script's input.
static void AfterRequester(lvDisplay *d)
{
    // There may be no current display. The commands call this before they look at the route's
    // code, so input is dropped after a failed or cancelled request too.
    if (d) ResetDisplayInput(d);
}

// A dialog's text that holds a zero byte reached the dialog cut there (a buttons text
// lost the buttons after it, and the answers of those before were renumbered): it is
// refused whole, before any dialog, as a wrong argument naming it. Only texts are
// looked at (a number holds none).
static int RefuseZeroByte(lvState *L, int index, const char *what)
{
    if (GetValueType(L, index) != LV_TSTRING) return 0;
    size_t length = ValueStringLength(L, index);
    const char *text = ValueToString(L, index);
    // The search runs over the stored length, since a C string function would stop at the very
    // byte being looked for.
    if (!text || !memchr(text, 0, length)) return 0;
    char detail[160];
    snprintf(detail, sizeof detail, "%s holds a zero byte, which a dialog cannot show", what);
    SetErrorDetail(ERR_WRONGUSAGE, detail);
    return ERR_WRONGUSAGE;
}

// The texts among the arguments, by position from 1 (nullptr: not a text), or, from a
// table of options on, its text fields ({field, what} pairs ended by a null field).
struct lvTextField {
    const char *field, *what;
};
// The first list follows the argument positions; a nullptr keeps the place of an argument that is
// no text, such as the mode. A table met on the way switches to the field list and ends the walk,
// because nothing may follow it. So FileRequest checks arguments 4 and 5 in the old form, but
// "path" and "file" by name in the table form.
static int RefuseZeroBytes(lvState *L, const std::initializer_list<const char *> &arguments,
                           const std::initializer_list<lvTextField> &fields = {})
{
    int top = GetStackTop(L), index = 1;
    for (const char *what : arguments) {
        // Optional arguments that were left out end the walk; they are no error.
        if (index > top) break;
        if (GetValueType(L, index) == LV_TTABLE) {
            for (const lvTextField &f : fields) {
                PushFieldValue(L, index, f.field);
                int code = RefuseZeroByte(L, -1, f.what);
                // Drops the pushed field before the code is tested, so the stack is level on both
                // exits.
                SetStackTop(L, -2);
                if (code) return code;
            }
            break;
        }
        if (what)
            if (int code = RefuseZeroByte(L, index, what)) return code;
        index++;
    }
    return 0;
}

static int CmdSystemRequest(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    if (int code = RefuseZeroBytes(L, {"the title", "the body", "the buttons text"})) return code;
    const char *title = CheckStringArg(L, 1, nullptr);
    const char *body = CheckStringArg(L, 2, nullptr);
    const char *buttons = CheckStringArg(L, 3, nullptr);
    int icon = IntArg(L, 4, 0);
    lvDisplay *d = PeekCurrentDisplay();
    int choice = 0;
    int code = RouteSystemRequest(L, d, TitleOrApplet(title), body, buttons, icon, 1, &choice);
    AfterRequester(d);
    // A cancelled request counts as an answer here: the choice is still pushed, 0 unless the route
    // has set it. Other codes are returned as errors.
    if (code && code != ERR_USERABORT) return code;
    PushNumber(L, choice);
    return 1;
}

// Owns the filter entries, so each return from CmdFileRequest frees them, early ones included. It
// must be passed by pointer as it is here: a copy would delete the same entries twice.
struct lvFilterList {
    lvFileFilter *head = nullptr;
    ~lvFilterList()
    {
        while (head) {
            // Read before the delete, since the link lies inside the entry being freed.
            lvFileFilter *next = head->next;
            delete head;
            head = next;
        }
    }
};

// A text field of a filter entry, whole: its length is checked against what a dialog
// takes before it is copied. Another type than a text or a number raises as the
// option readers do. 0, or ERR_OUTOFRANGE naming the field.
static int ReadFilterText(lvState *L, int item, const char *name, std::string *out, int *present)
{
    int type = PushFieldValue(L, item, name);
    *present = type != LV_TNIL;
    // Nil leaves the field marked absent and is no error yet; ReadFilters decides that. For any
    // other wrong type the value is popped and the field read again by GetFieldStringBuf, called
    // just for the error it raises; its tiny buffer is never looked at.
    if (type != LV_TSTRING && type != LV_TNUMBER) {
        SetStackTop(L, -2);
        if (type != LV_TNIL) {
            char ignored[2];
            GetFieldStringBuf(L, item, name, ignored, sizeof ignored);
        }
        return 0;
    }
    std::string named = std::string("a filter's ") + name;
    if (int code = RefuseZeroByte(L, -1, named.c_str())) {
        SetStackTop(L, -2);
        return code;
    }
    const char *text = ValueToString(L, -1);
    size_t length = ValueStringLength(L, -1);
    std::string what = std::string("a filter's ") + name + " holds";
    // Measures the full text before the copy, so a text over the limit is refused instead of being
    // cut.
    int code = CheckRequesterAmount(what.c_str(), length, LV_REQ_TEXT_MOST, "bytes");
    if (!code) out->assign(text, strnlen(text, length));
    // The text pointer belongs to the value on the stack, so the pop has to wait until the copy is
    // made.
    SetStackTop(L, -2);
    return code;
}

// The "filters" option: a pattern text or a table of subtables.
static int ReadFilters(lvState *L, int index, std::string *pattern, lvFilterList *list)
{
    // A text becomes the single pattern and a table becomes the list. Any other type, Nil
    // included, leaves both empty and gives no error.
    int type = PushFieldValue(L, index, "filters");
    int code = 0;
    if (type == LV_TSTRING) {
        // Checked as every pattern text is, whole, by the route.
        code = RefuseZeroByte(L, -1, "the pattern");
        const char *text = ValueToString(L, -1);
        size_t length = ValueStringLength(L, -1);
        if (!code) code = CheckRequesterAmount("the pattern holds", length, LV_REQ_TEXT_MOST, "bytes");
        if (!code) pattern->assign(text, strnlen(text, length));
    } else if (type == LV_TTABLE) {
        // Points at the link to fill next, so entries keep the script's order and the first needs
        // no special case.
        lvFileFilter **tail = &list->head;
        size_t patterns = 0;  // a list longer than a dialog takes is not read to its end
        // An absolute index, because the pushes inside the loop shift everything counted from the
        // top.
        int table = GetStackTop(L);
        // Entries are counted from 0 and the first Nil ends them, so a table that starts at 1
        // yields no filters.
        for (int i = 0;; i++) {
            GetTableItemRaw(L, table, i);
            int itemType = GetValueType(L, -1);
            if (itemType == LV_TNIL) {
                SetStackTop(L, -2);
                break;
            }
            if (itemType != LV_TTABLE) {
                SetStackTop(L, -2);
                // The errors in this loop leave by break, not return, so that the pop at the end
                // still removes the "filters" value.
                code = ERR_TABLEORNIL;
                break;
            }
            int item = GetStackTop(L);
            std::string description, filter;
            char mime[256] = "";
            int haveDescription = 0, haveFilter = 0, hide = 0;
            code = ReadFilterText(L, item, "description", &description, &haveDescription);
            if (!code) code = ReadFilterText(L, item, "filter", &filter, &haveFilter);
            if (code) {
                SetStackTop(L, -2);
                break;
            }
            PushFieldValue(L, item, "mimetype");
            code = RefuseZeroByte(L, -1, "a filter's mimetype");
            SetStackTop(L, -2);
            if (code) {
                SetStackTop(L, -2);
                break;
            }
            GetFieldStringBuf(L, item, "mimetype", mime, sizeof(mime));
            GetFieldInt(L, item, "hidefilter", &hide);
            // Everything needed has been copied by now, so the entry's table can go; the failures
            // below must not pop it again.
            SetStackTop(L, -2);
            if (!haveDescription || !haveFilter) {
                SetErrorStringArg(!haveDescription ? "Description" : "filter");
                code = ERR_MISSINGFIELD;
                break;
            }
            // Linked into the list before the limits are checked, so an entry that breaks one is
            // still freed with the list.
            lvFileFilter *entry = new lvFileFilter{nullptr, description, filter, mime, hide};
            *tail = entry;
            tail = &entry->next;
            patterns += CountPatterns(entry->filter);
            // Both totals are checked after each entry: at i = 0 the count is 1, and the patterns
            // are the sum over all entries so far.
            if ((code = CheckRequesterAmount("the filters hold", (size_t)i + 1, LV_REQ_FILTERS_MOST, "entries", false)) ||
                (code = CheckRequesterAmount("the filters hold", patterns, LV_REQ_PATTERNS_MOST, "patterns", false)))
                break;
        }
    }
    SetStackTop(L, -2);
    return code;
}

static int CmdFileRequest(lvState *L)
{
    CheckArgCount(L, 1, 5, 0, 0);
    // The nullptr holds the place of the mode, the third positional argument.
    if (int code = RefuseZeroBytes(L, {"the title", "the pattern", nullptr, "the path", "the file name"},
                                   {{"path", "the path"}, {"file", "the file name"}}))
        return code;
    const char *title = CheckStringArg(L, 1, nullptr);
    std::string pattern, path, file;
    bool havePath = false, haveFile = false;
    int mode = 0;
    lvRequesterGeometry geometry = {LV_REQ_NOPOSITION, LV_REQ_NOPOSITION, 0, 0};
    lvFilterList filters;
    if (TableForm(L, 2)) {
        GetFieldInt(L, 2, "mode", &mode);
        ReadGeometry(L, 2, &geometry);
        char buffer[LV_REQ_TEXTMAX];
        int present = 0;
        GetFieldText(L, 2, "path", buffer, 1023, &present);
        if (present) path = buffer, havePath = true;
        GetFieldText(L, 2, "file", buffer, 1023, &present);
        if (present) file = buffer, haveFile = true;
        if (int code = ReadFilters(L, 2, &pattern, &filters)) return code;
    } else {
        pattern = GetOptionalStringArg(L, 2, "", nullptr);
        mode = IntArg(L, 3, 0);
        // A given text, even an empty one, sets its flag, while Nil does not. The difference
        // matters below, where the last choice is used only if neither was given.
        if (GetStackTop(L) >= 4 && GetValueType(L, 4) != LV_TNIL) path = CheckStringArg(L, 4, nullptr), havePath = true;
        if (GetStackTop(L) >= 5 && GetValueType(L, 5) != LV_TNIL) file = CheckStringArg(L, 5, nullptr), haveFile = true;
    }
    // The icon flag is split off before the range check: 65537 becomes hideIcons 1 and mode 1. A
    // negative mode stays negative without that bit and is refused, as are 4 and 5.
    int hideIcons = (mode & 65536) != 0;
    mode &= ~65536;
    if (mode < 0 || mode > 2) return ERR_WRONGUSAGE;
    if (!havePath && !haveFile && !LastRequestedFile().empty()) {
        // Start where the last choice was made, with its name preset.
        const std::string &last = LastRequestedFile();
        size_t slash = last.find_last_of('/');
        if (slash != std::string::npos) {
            // A slash in first place is kept as the folder: "/a.txt" gives "/" and "a.txt", while
            // "/home/a.txt" gives "/home" and "a.txt". A last choice with no slash presets
            // nothing.
            path = last.substr(0, slash == 0 ? 1 : slash);
            file = last.substr(slash + 1);
            havePath = haveFile = true;
        }
    }
    lvDisplay *d = PeekCurrentDisplay();
    std::vector<std::string> paths;
    int code = RouteFileRequest(L, d, title, pattern.c_str(), mode, hideIcons, havePath ? path.c_str() : nullptr,
                                haveFile ? file.c_str() : nullptr, filters.head, &geometry, 1, &paths);
    AfterRequester(d);
    if (code) return code;
    // Several files come back as a table counted from 0 with an empty text after the last: two
    // paths fill 0 and 1, and 2 holds "". With none chosen, "" stands at 0, so a script can loop
    // until it meets the empty text.
    if (mode == 1) {
        PushNewTable(L);
        int i = 0;
        for (const std::string &p : paths) {
            PushString(L, p.c_str());
            SetTableItemRaw(L, -2, i++);
        }
        PushString(L, "");
        SetTableItemRaw(L, -2, i);
    } else {
        // No path and no error code means nothing was chosen, which the script sees as an empty
        // text.
        PushString(L, paths.empty() ? "" : paths[0].c_str());
    }
    return 1;
}

static int CmdPathRequest(lvState *L)
{
    CheckArgCount(L, 1, 3, 0, 0);
    if (int code = RefuseZeroBytes(L, {"the title", nullptr, "the path"}, {{"path", "the path"}})) return code;
    const char *title = CheckStringArg(L, 1, nullptr);
    int mode = 0;
    std::string path;
    lvRequesterGeometry geometry = {LV_REQ_NOPOSITION, LV_REQ_NOPOSITION, 0, 0};
    if (TableForm(L, 2)) {
        GetFieldInt(L, 2, "mode", &mode);
        ReadGeometry(L, 2, &geometry);
        char buffer[LV_REQ_TEXTMAX];
        int present = 0;
        GetFieldText(L, 2, "path", buffer, 1023, &present);
        if (present) path = buffer;
    } else {
        mode = IntArg(L, 2, 0);
        path = GetOptionalStringArg(L, 3, "", nullptr);
    }
    // Multiple selection, mode 1, is accepted for files but not for folders.
    if (mode != 0 && mode != 2) return ERR_WRONGUSAGE;
    // An empty path counts as none, unlike in FileRequest, where giving "" suppresses the last
    // choice. If there is no last path either, the route gets a null pointer.
    if (path.empty()) path = LastRequestedPath();
    lvDisplay *d = PeekCurrentDisplay();
    std::string out;
    int chosen = 0;
    int code = RoutePathRequest(L, d, title, mode, path.empty() ? nullptr : path.c_str(), &geometry, 1, &out, &chosen);
    AfterRequester(d);
    if (code) return code;
    PushString(L, out.c_str());
    return 1;
}

static int CmdStringRequest(lvState *L)
{
    CheckArgCount(L, 2, 6, 0, 0);
    if (int code = RefuseZeroBytes(L, {"the title", "the body", "the default text"}, {{"text", "the default text"}}))
        return code;
    const char *title = CheckStringArg(L, 1, nullptr);
    const char *body = CheckStringArg(L, 2, nullptr);
    std::string text;
    bool haveText = false;
    int type = 0, maxLength = 0, password = 0;
    lvRequesterGeometry geometry = {LV_REQ_NOPOSITION, LV_REQ_NOPOSITION, 0, 0};
    if (TableForm(L, 3)) {
        GetFieldInt(L, 3, "type", &type);
        GetFieldInt(L, 3, "maxlength", &maxLength);
        GetFieldBool(L, 3, "password", &password);
        ReadGeometry(L, 3, &geometry);
        char *copy = nullptr;
        if (GetFieldStringDup(L, 3, "text", &copy, nullptr)) {
            text = copy;
            haveText = true;
            // The reader hands over an allocated copy; it is freed as soon as text holds its own.
            FreeMemory(copy);
        }
    } else {
        if (GetStackTop(L) >= 3 && GetValueType(L, 3) != LV_TNIL) text = CheckStringArg(L, 3, nullptr), haveText = true;
        type = IntArg(L, 4, 0);
        maxLength = IntArg(L, 5, 0);
        password = IntArg(L, 6, 0);
    }
    // A length of 0 means no limit, as the cut below runs only for positive values.
    if ((type != 0 && type != 3) || maxLength < 0) return ERR_WRONGUSAGE;
    // A longer default is offered cut to whole characters.
    if (haveText && maxLength > 0) text.resize(CutAtCharacter(text.c_str(), (size_t)maxLength));
    // Tested after the cut, so it judges the text that would be offered: "12a" with a length of 2
    // is cut to "12" before this check.
    if (haveText && type == 3 && !IsNumberText(text.c_str())) return ERR_WRONGUSAGE;
    lvDisplay *d = PeekCurrentDisplay();
    std::string out;
    int confirmed = 0;
    int code = RouteStringRequest(L, d, TitleOrApplet(title), body, haveText ? text.c_str() : nullptr, type, maxLength,
                                  password, &geometry, 1, &out, &confirmed);
    AfterRequester(d);
    if (code) return code;
    PushString(L, out.c_str());
    // The text alone cannot tell an empty answer from a cancelled one, so the confirmation goes
    // along as a second result.
    PushNumber(L, confirmed);
    return 2;
}

static int CmdListRequest(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    if (int code = RefuseZeroBytes(L, {"the title", "the body"})) return code;
    const char *title = CheckStringArg(L, 1, nullptr);
    const char *body = CheckStringArg(L, 2, nullptr);
    CheckTableArg(L, 3);
    int active = -1;
    lvRequesterGeometry geometry = {LV_REQ_NOPOSITION, LV_REQ_NOPOSITION, 0, 0};
    if (TableForm(L, 4)) {
        GetFieldInt(L, 4, "active", &active);
        ReadGeometry(L, 4, &geometry);
    } else {
        active = IntArg(L, 4, -1);
    }
    // Collects the entries as one block, each closed by a zero byte, with one more zero byte after
    // the last.
    std::string items;
    int count = 0;
    for (;; count++) {
        GetTableItemRaw(L, 3, count);
        int type = GetValueType(L, -1);
        if (type == LV_TNIL) {
            SetStackTop(L, -2);
            break;
        }
        // Numbers are accepted and stored as text; any other type refuses the whole list.
        if (type != LV_TSTRING && type != LV_TNUMBER) {
            SetStackTop(L, -2);
            return ERR_WRONGUSAGE;
        }
        if (int code = RefuseZeroByte(L, -1, "a list entry")) {
            SetStackTop(L, -2);
            return code;
        }
        size_t length = 0;
        const char *item = ValueToString(L, -1);
        length = ValueStringLength(L, -1);
        // An empty entry becomes one space. Its bare terminator would otherwise follow the
        // previous one and look like the end of the block.
        items.append(length ? std::string(item, strnlen(item, length)) : std::string(" "));
        items.push_back('\0');
        SetStackTop(L, -2);
        // A list longer than a dialog takes is not read to its end.
        if (int code = CheckRequesterAmount("the list holds", (size_t)count + 1, LV_REQ_ITEMS_MOST, "entries", false))
            return code;
        // Takes the terminators back out of the size. After "ab" and "c" the block holds 5 bytes
        // and count is 1, so 5 - 1 - 1 = 3 bytes of text are checked.
        if (int code = CheckRequesterAmount("the list's entries hold", items.size() - (size_t)count - 1,
                                            LV_REQ_ITEMTEXT_MOST, "bytes", false))
            return code;
    }
    if (count == 0) return ERR_WRONGUSAGE;
    // Closes the block: "ab" and "c" now take 6 bytes, the last two of them zero.
    items.push_back('\0');
    // A preselection beyond the list is dropped without an error: with 3 entries, 2 stays and 3
    // becomes -1, for none.
    if (active < -1 || active >= count) active = -1;
    lvDisplay *d = PeekCurrentDisplay();
    // Stays -1 unless the route writes an index, so that is what the script gets when nothing was
    // picked.
    int index = -1;
    int code = RouteListRequest(L, d, TitleOrApplet(title), body, items, active, &geometry, 1, &index);
    AfterRequester(d);
    if (code) return code;
    PushNumber(L, index);
    return 1;
}

static int CmdFontRequest(lvState *L)
{
    CheckArgCount(L, 1, 3, 0, 0);
    if (int code = RefuseZeroBytes(L, {"the title", "the font name"}, {{"font", "the font name"}})) return code;
    const char *title = CheckStringArg(L, 1, nullptr);
    char font[256] = "";
    double size = 0;
    lvRequesterGeometry geometry = {LV_REQ_NOPOSITION, LV_REQ_NOPOSITION, 0, 0};
    if (TableForm(L, 2)) {
        GetFieldNumber(L, 2, "size", &size);
        ReadGeometry(L, 2, &geometry);
        GetFieldText(L, 2, "font", font, 255);
    } else {
        size_t length = 0;
        const char *given = GetOptionalStringArg(L, 2, "", &length);
        // This check is what makes the strcpy fit: 255 bytes and the terminator fill the 256 of
        // font exactly.
        if (length > 255) return ERR_WRONGUSAGE;
        strcpy(font, given);
        size = GetOptionalNumberArg(L, 3, 0);
    }
    // A size is a number of points: NaN and the infinities name none, and one past int's
    // range no font the chooser could show.
    if (!std::isfinite(size)) return ERR_WRONGUSAGE;
    // NaN compares false both ways and would pass here, so the finite test above is needed as
    // well. The comparison is made in double, before anything turns the size into an int.
    if (size > INT32_MAX || size < INT32_MIN) return ERR_OUTOFRANGE;
    lvDisplay *d = PeekCurrentDisplay();
    lvFontAnswer answer;
    int code = RouteFontRequest(L, d, title, font, size, &geometry, 1, &answer);
    AfterRequester(d);
    if (code) return code;
    PushNewTable(L);
    // No family means no font was chosen, and the name is then left empty too. A temporary name
    // lives until the call ends, so SetFieldString may read it.
    SetFieldString(L, "name", answer.family.empty() ? "" : FontDisplayName(answer).c_str());
    SetFieldString(L, "family", answer.family.c_str());
    SetFieldNumber(L, "size", answer.size);
    SetFieldNumber(L, "weight", answer.weight);
    SetFieldNumber(L, "slant", answer.slant);
    SetFieldNumber(L, "underline", answer.underline);
    SetFieldNumber(L, "strikeout", answer.strikeout);
    SetFieldNumber(L, "bold", answer.bold);
    SetFieldNumber(L, "italic", answer.italic);
    SetFieldNumber(L, "color", answer.colour);
    return 1;
}

static int CmdColorRequest(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    if (int code = RefuseZeroBytes(L, {"the title"})) return code;
    const char *title = CheckStringArg(L, 1, nullptr);
    int colour = -1;
    lvRequesterGeometry geometry = {LV_REQ_NOPOSITION, LV_REQ_NOPOSITION, 0, 0};
    if (TableForm(L, 2)) {
        GetFieldInt(L, 2, "color", &colour);
        ReadGeometry(L, 2, &geometry);
    } else {
        // Missing and Nil alike give -1, the same value the table form starts from when it has no
        // "color".
        colour = GetStackTop(L) < 2 || GetValueType(L, 2) == LV_TNIL ? -1 : CheckWrappedIntArg(L, 2);
    }
    lvDisplay *d = PeekCurrentDisplay();
    int32_t out = -1;
    int code = RouteColorRequest(L, d, TitleOrApplet(title), colour, &geometry, 1, &out);
    AfterRequester(d);
    if (code) return code;
    PushNumber(L, out);
    return 1;
}

static const lvConstantEntry requesterConstants[] = {
    {"REQ_NORMAL", nullptr, 0},          {"REQ_MULTISELECT", nullptr, 1},      {"REQ_SAVEMODE", nullptr, 2},
    {"REQ_HIDEICONS", nullptr, 65536},   {"REQ_GALLERY", nullptr, 4},          {"REQ_CAMERA", nullptr, 5},
    {"REQICON_NONE", nullptr, 0},        {"REQICON_INFORMATION", nullptr, 1},  {"REQICON_ERROR", nullptr, 2},
    {"REQICON_WARNING", nullptr, 3},     {"REQICON_QUESTION", nullptr, 4},     {"PERMREQ_READEXTERNAL", nullptr, 1},
    {"PERMREQ_WRITEEXTERNAL", nullptr, 2}, {"PERMREQ_MANAGEEXTERNAL", nullptr, 4}, {nullptr, nullptr, 0},
};

const lvConstantEntry *GetRequesterConstants(void) { return requesterConstants; }

// The two unsupported requests keep their rows, so scripts still find the names and reach
// UnsupportedCommand.
static const lvCommandEntry requesterCommands[] = {
    {"SystemRequest", CmdSystemRequest},
    {"FileRequest", CmdFileRequest},
    {"PathRequest", CmdPathRequest},
    {"StringRequest", CmdStringRequest},
    {"ListRequest", CmdListRequest},
    {"FontRequest", CmdFontRequest},
    {"ColorRequest", CmdColorRequest},
    {"ImageRequest", UnsupportedCommand},
    {"PermissionRequest", UnsupportedCommand},
    {nullptr, nullptr},
};

// The asking display modes put their questions through the same routes as the commands,
// so the adapter or the back-end that answers scripts answers them too.
static int ModeChoose(lvState *L, lvDisplay *d, const char *title, const char *body, const char *buttons,
                      int *choice)
{
    // Unlike CmdSystemRequest, this passes ERR_USERABORT on, so the display mode has to tell a
    // cancelled question from an answer itself. The icon is fixed at 0.
    int code = RouteSystemRequest(L, d, TitleOrApplet(title), body, buttons, 0, 1, choice);
    AfterRequester(d);
    return code;
}

// Packs the entries as CmdListRequest does, so "a" and "b" become 5 bytes with two zeros at the
// end. Here they go in as given, with no space for an empty one, so they need to be non-empty;
// preselected is not checked against count either.
static int ModeList(lvState *L, lvDisplay *d, const char *title, const char *body, const char *const *entries,
                    int count, int preselected, int *chosen)
{
    std::string items;
    for (int i = 0; i < count; i++) {
        items.append(entries[i]);
        items.push_back('\0');
    }
    items.push_back('\0');
    lvRequesterGeometry geometry = {LV_REQ_NOPOSITION, LV_REQ_NOPOSITION, 0, 0};
    int code = RouteListRequest(L, d, TitleOrApplet(title), body, items, preselected, &geometry, 1, chosen);
    AfterRequester(d);
    return code;
}

// Filled by position, so the order must follow the struct. It is static because its address is
// handed out and has to stay valid after OpenRequesterLibrary returns.
static const lvModeRequesterHooks modeHooks = {ModeChoose, ModeList};

int OpenRequesterLibrary(lvState *L)
{
    if (int code = RegisterCommandTable(L, requesterCommands, "requester")) return code;
    if (int code = InitRequesters()) return code;
    // Set last, so the display modes can ask questions only once InitRequesters has succeeded.
    SetModeRequesterHooks(&modeHooks);
    return 0;
}

void CloseRequesterLibrary(lvState *, int)
{
    // The reverse of opening: the hooks go before the engine shuts down, so no display mode can
    // ask through it afterwards.
    SetModeRequesterHooks(nullptr);
    ShutdownRequesters();
}

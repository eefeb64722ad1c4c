// lib_console.cpp - the console library's commands: printing and reading in both modes,
// the mode switch, the console flag and title, and the advanced-mode commands over the
// curses side of the engine (windows, cursor, cells, styles, colours and pens).
//
// Every advanced command reads its arguments first and then fails with 1676 in plain
// mode; DecomposeConsoleChr works in both.
// Depends on: ui/console.h, ui/console_curses.h, runtime/cmdsupport.h, runtime/objects.h.
// Limits: script thread only.
#include "ui/lib_console.h"

#include "base/lverrors.h"
#include "platform/lvplatform_console.h"
#include "runtime/cmdsupport.h"
#include "runtime/encoding.h"
#include "runtime/errors.h"
#include "runtime/objectuse.h"
#include "ui/console_curses.h"
#include "vm/lvvm.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

// ---- Helpers ----------------------------------------------------------------------------------

// An identifier, a mode, a size or a count: past the int range the command answers
// ERR_OUTOFRANGE (never the clamped or wrapped number).
static int IntArg(lvState *L, int index)
{
    // CheckRangedIntArg holds the range rule. Arguments that may use the whole 32 bits do not come
    // through here: cells go through CellArg and RGB values through CheckWrappedIntArg.
    return CheckRangedIntArg(L, index);
}

// An explicit nil counts the same as an absent argument, so a script can skip one optional value
// and still give a later one.
static int OptIntArg(lvState *L, int index, int fallback)
{
    if (GetStackTop(L) < index || GetValueType(L, index) == LV_TNIL) return fallback;
    return IntArg(L, index);
}

// Read from the shared state at the moment of the call, because EnableAdvancedConsole and
// DisableAdvancedConsole can switch the mode between two commands.
static bool Advanced() { return GetConsoleState()->advanced != 0; }

// The macro returns from the function that uses it, so it fits only functions whose int result is
// a command result: a count of pushed values or an error code. It belongs after the last argument
// is read, so that a bad argument is reported ahead of the wrong mode, and before the first curses
// call.
#define NEED_ADVANCED()                              \
    do {                                             \
        if (!Advanced()) return ERR_ADVANCEDCONSOLE; \
    } while (0)

// Any script encoding other than UTF-8 is handled as Latin-1, one byte per character.
static bool ScriptIsLatin1() { return GetGlobalEncoding() != LV_ENCODING_UTF8; }

// A script text as UTF-8 for curses.
static std::string TextForCurses(const char *text, size_t length)
{
    // UTF-8 text needs no conversion. It is copied by length, so embedded zero bytes survive here,
    // though callers that pass c_str() on to curses stop at the first one.
    if (!ScriptIsLatin1()) return std::string(text, length);
    // A Latin-1 byte becomes at most two UTF-8 bytes (0xE9 becomes 0xC3 0xA9), and one more byte
    // leaves room for a terminator. Three characters thus reserve 7 bytes.
    std::vector<char> out(length * 2 + 1);
    size_t n = Latin1ToUtf8Into(text, out.data(), length);
    return std::string(out.data(), n);
}

// The way back from curses' wide characters to script text, the counterpart of TextForCurses.
static void PushTextInScriptEncoding(lvState *L, const std::wstring &text)
{
    std::string out;
    for (wchar_t ch : text) {
        uint32_t c = static_cast<uint32_t>(ch);
        if (ScriptIsLatin1()) {
            // Latin-1 has no code above 255, so such a character becomes a question mark: U+00E9
            // stays byte 0xE9, while U+20AC turns into '?'. The result keeps one byte per
            // character.
            out.push_back(c < 256 ? static_cast<char>(c) : '?');
        } else {
            char bytes[8];
            int n = PutUtf8(bytes, c);
            out.append(bytes, static_cast<size_t>(n));
        }
    }
    // Pushed with its size, since the collected bytes are not treated as a zero-terminated string.
    PushSizedString(L, out.data(), out.size());
}

// Turns curses' ERR into the script error and any other result into 0, which as a command result
// means success with no values pushed.
static int CursesResult(int r) { return r == ERR ? ERR_CONSOLE : 0; }

// ---- Printing and reading ----------------------------------------------------------------------

// PrintValues: each argument as "tostring" renders it, one blank between them.
static int PrintValues(lvState *L, bool lineEnd)
{
    // The argument count is taken once, before the loop starts pushing its own values onto the
    // same stack.
    int n = GetStackTop(L);
    if (n < 1) return ERR_MISSINGPARAMTR;
    // The whole line is gathered first and written in one call. If tostring raises an error on a
    // later argument, nothing of the line has been printed yet.
    std::string text;
    for (int i = 1; i <= n; i++) {
        if (i > 1) text.push_back(' ');
        // The function is fetched from the globals for each argument, so a script's own
        // replacement of tostring takes effect. The name is pushed as a key, the lookup puts the
        // function in its place, then a copy of the argument follows and the call leaves one
        // result.
        PushString(L, "tostring");
        GetTableValue(L, LV_GLOBALSINDEX);
        PushCopy(L, i);
        CallFunction(L, 1, 1);
        size_t length = ValueStringLength(L, -1);
        const char *s = ValueToString(L, -1);
        // A result that has no string form adds nothing, but the blank before it stays. Appending
        // by length keeps embedded zero bytes.
        if (s) text.append(s, length);
        // Drops the one result of the call, so that the stack is back to the arguments alone
        // before the next round.
        SetStackTop(L, -2);
    }
    if (lineEnd) text.push_back('\n');
    return WriteConsoleText(text.data(), text.size());
}

// With the arguments 1 and "a" this writes "1 a" and a line feed; the NR form below writes the
// same without the line feed.
static int CmdConsolePrint(lvState *L) { return PrintValues(L, true); }
static int CmdConsolePrintNR(lvState *L) { return PrintValues(L, false); }

static int CmdConsolePrintChr(lvState *L)
{
    // The argument bounds are checked before anything is read. The same first step opens the other
    // commands, with the lowest and highest count as the second and third values.
    CheckArgCount(L, 1, 1, 0, 0);
    return PrintConsoleChr(CheckNumberArg(L, 1));
}

// Shared by ConsolePrompt and ReadConsoleStr. A nonzero code from the reader is passed on as the
// command's error with nothing pushed; otherwise the line is the single result. A null prompt
// means that none is given.
static int PushPromptedLine(lvState *L, const char *prompt)
{
    std::string line;
    if (int code = PromptConsoleLine(prompt, &line)) return code;
    PushSizedString(L, line.data(), line.size());
    return 1;
}

static int CmdConsolePrompt(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return PushPromptedLine(L, CheckStringArg(L, 1, nullptr));
}

static int CmdReadConsoleStr(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    return PushPromptedLine(L, nullptr);
}

// The switch into advanced mode. Its result code goes straight to the script, and the commands
// guarded by NEED_ADVANCED work only after it has succeeded.
static int CmdEnableAdvancedConsole(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    return EnterAdvancedConsole();
}

// Unlike entering, leaving has no failure to report and needs no check of the current mode here.
static int CmdDisableAdvancedConsole(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    LeaveAdvancedConsole();
    return 0;
}

// Opening can fail and then answers ERR_CONSOLE, while CloseConsole below reports no failure.
static int CmdOpenConsole(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    return OpenConsoleStreams() ? 0 : ERR_CONSOLE;
}

static int CmdCloseConsole(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    CloseConsoleStreams();
    return 0;
}

static int CmdHaveConsole(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    PushNumber(L, HaveConsoleStreams());
    return 1;
}

// Works in both modes. The title goes to the terminal's own descriptor in advanced mode and to
// standard output (1) in plain mode.
static int CmdSetConsoleTitle(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    size_t length = 0;
    const char *title = CheckStringArg(L, 1, &length);
    std::string utf8 = TextForCurses(title, length);
    int fd = Advanced() ? ConsoleTerminalFd() : 1;
    // The title is sent to a descriptor and not to a stdio stream, so buffered output of the open
    // streams is written out first to keep the two in order.
    if (Advanced()) fflush(nullptr);
    // Passed as a zero-terminated string: a title with an embedded zero byte ends there.
    SetTerminalTitle(fd, utf8.c_str());
    return 0;
}

// ---- Windows ----------------------------------------------------------------------------------------

// The console window of an id: ERR_FINDCONWIN with the number, ERR_FINDARRAY for a handle.
static int FindConsoleWindowById(lvObjectId id, lvConsoleWindow **out)
{
    // The list is linked through the object headers, and the cast back to the window record holds
    // only while the header is the record's first member.
    for (lvConsoleWindow *w = GetConsoleState()->windows; w; w = reinterpret_cast<lvConsoleWindow *>(w->header.next))
        if (ObjectIdMatches(&w->header, id)) {
            MarkObjectInUse(&w->header);
            *out = w;
            return 0;
        }
    if (id.handle) return ERR_FINDARRAY;
    // The number is stored before the code is returned so that the error message can name the
    // window that was not found.
    SetErrorNumberArg(id.number);
    return ERR_FINDCONWIN;
}

// Tells whether some other record was built inside this one. Parents are kept as curses windows,
// not as records, so the comparison is with record->window. A top-level window has a null parent
// and is passed over.
static bool HasChild(const lvConsoleWindow *record)
{
    for (lvConsoleWindow *w = GetConsoleState()->windows; w; w = reinterpret_cast<lvConsoleWindow *>(w->header.next))
        if (w->parent && w->parent == record->window) return true;
    return false;
}

// The one way a script's window is released, used by FreeConsoleWindow and by CreateConsoleWindow
// when it replaces an id. The record goes only after both checks have let it.
static int FreeConsoleWindowById(lvObjectId id)
{
    lvConsoleWindow *record = nullptr;
    if (int code = FindConsoleWindowById(id, &record)) return code;
    // A curses subwindow shares the character cells of its parent, so freeing the parent first
    // would leave the child pointing at freed memory. Children have to be freed before it.
    if (HasChild(record)) return ERR_FREEPARENT;
    if (int code = CheckObjectFree(&record->header)) return code;
    FreeConsoleWindowRecord(record);
    return 0;
}

// CreateConsoleWindow(id or Nil, width, height, x, y[, parent[, relative]])
static int CmdCreateConsoleWindow(lvState *L)
{
    // Five arguments make an independent window; a sixth makes a subwindow, and the seventh says
    // how its position is counted.
    CheckArgCount(L, 5, 7, 0, 0);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 1, &isNil);
    int width = IntArg(L, 2), height = IntArg(L, 3), x = IntArg(L, 4), y = IntArg(L, 5);
    // The number -1 without a handle stands for the main screen, the same convention as in
    // SelectConsoleWindow. It is only the starting value here: whether a parent was given at all
    // is decided by the argument count.
    lvObjectId parentObject = {-1, nullptr};
    if (GetStackTop(L) >= 6) parentObject = GetObjectIdArg(L, 6);
    int relative = OptIntArg(L, 7, 0);
    NEED_ADVANCED();
    // Zero passes. For newwin, a zero height or width means up to the lower or right edge of the
    // screen.
    if (width < 0 || height < 0) return ERR_CONWIN;
    lvConsoleState *s = GetConsoleState();
    bool hasParent = GetStackTop(L) >= 6;
    lvConsoleWindow *parent = nullptr;
    // A parent of -1 leaves the record pointer null while hasParent stays true, which selects
    // stdscr further down. Another id must name an existing window, and that is settled before an
    // old window is freed.
    if (hasParent && !(parentObject.handle == nullptr && parentObject.number == -1)) {
        if (int code = FindConsoleWindowById(parentObject, &parent)) return code;
    }
    // A given number that is already taken replaces the old window. With Nil the runtime makes a
    // handle, so there is nothing to replace.
    if (!isNil) {
        lvObjectId id = {number, nullptr};
        lvConsoleWindow *old = nullptr;
        if (FindConsoleWindowById(id, &old) == 0) {
            // Building the new window inside the one it replaces would use freed memory.
            if (parent == old) return ERR_FREEPARENT;
            // Refused when the old window still has children or its release is not allowed; the
            // command then stops with the old window intact.
            if (int code = FreeConsoleWindowById(id)) return code;
        }
    }
    WINDOW *w = nullptr;
    // Three cases: no parent argument gives null, -1 gives the main screen, and a window id gives
    // that window.
    WINDOW *parentWindow = hasParent ? (parent ? static_cast<WINDOW *>(parent->window) : stdscr) : nullptr;
    // Curses takes height before width and y before x, the reverse of the script's order. derwin
    // counts the position from the parent's corner and subwin from the screen's: inside a parent
    // at x 10, y 5, the same place is 2, 1 for derwin and 12, 6 for subwin.
    if (!hasParent) w = newwin(height, width, y, x);
    else if (relative) w = derwin(parentWindow, height, width, y, x);
    else w = subwin(parentWindow, height, width, y, x);
    // Curses answers null when the window can't be made, for instance when a subwindow doesn't fit
    // in its parent. No record exists yet at this point, so there is none to release.
    if (!w) return ERR_CONWIN;
    lvConsoleWindow *record = new lvConsoleWindow();
    // With a number the object is found by that number; with Nil it gets number 0 and is marked as
    // identified by its handle, the record's address pushed below.
    InitObjectHeader(&record->header, LV_CONSOLEWINDOW_TYPE, isNil ? 0 : number, isNil != 0);
    record->window = w;
    record->parent = parentWindow;
    // Walks to the last next pointer and appends there, so the list stays in order of creation.
    // Starting from the address of the list head makes the empty list need no special case.
    lvConsoleWindow **link = &s->windows;
    while (*link) link = reinterpret_cast<lvConsoleWindow **>(&(*link)->header.next);
    *link = record;
    // A numbered window returns nothing, since the script already knows its id. Only the Nil form
    // returns the handle.
    if (!isNil) return 0;
    PushPointer(L, record);
    return 1;
}

static int CmdFreeConsoleWindow(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    NEED_ADVANCED();
    return FreeConsoleWindowById(id);
}

static int CmdSelectConsoleWindow(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    NEED_ADVANCED();
    // -1 goes back to the main screen, kept as a null current record. GetConsoleWindow answers -1
    // for it, so a script can save its result and later pass it back here.
    if (!id.handle && id.number == -1) {
        GetConsoleState()->current = nullptr;
        return 0;
    }
    lvConsoleWindow *record = nullptr;
    if (int code = FindConsoleWindowById(id, &record)) return code;
    GetConsoleState()->current = record;
    return 0;
}

static int CmdGetConsoleWindow(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    lvConsoleWindow *current = GetConsoleState()->current;
    if (!current) PushNumber(L, -1);
    else PushObjectId(L, GetObjectIdOf(&current->header));
    return 1;
}

// Takes the new position on the screen as x, y and swaps it for curses. A place where the window
// would not fit entirely makes mvwin fail, which is reported as ERR_CONSOLE.
static int CmdMoveConsoleWindow(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int x = IntArg(L, 1), y = IntArg(L, 2);
    NEED_ADVANCED();
    return CursesResult(mvwin(CurrentConsoleWindow(), y, x));
}

static int CmdTouchConsoleWindow(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    // Marks every line of the window as changed, so that the next refresh puts it out in full, for
    // example after a window that overlapped it has gone. Nothing is shown by this call itself.
    touchwin(CurrentConsoleWindow());
    return 0;
}

static int CmdCopyConsoleWindow(lvState *L)
{
    CheckArgCount(L, 1, 8, 0, 0);
    lvObjectId id = GetObjectIdArg(L, 1);
    int overlayMode = OptIntArg(L, 2, 0);
    int n = GetStackTop(L);
    // Source x, y, then the left, top, right and bottom of the target area, in the script's order.
    int a[6] = {};
    if (n > 2) {
        // The area is given whole or not at all: three to seven arguments are an error, one or two
        // copy the overlapping part of both windows.
        if (n < 8) return ERR_MISSINGPARAMTR;
        for (int i = 0; i < 6; i++) a[i] = IntArg(L, 3 + i);
    }
    NEED_ADVANCED();
    lvConsoleWindow *source = nullptr;
    if (int code = FindConsoleWindowById(id, &source)) return code;
    // The target is the selected window, so copying it onto itself is refused.
    if (source == GetConsoleState()->current) return ERR_WRONGUSAGE;
    WINDOW *from = static_cast<WINDOW *>(source->window), *to = CurrentConsoleWindow();
    // Each pair is swapped because copywin takes rows before columns. The corner values of the
    // target are inclusive: 0, 0, 5, 2, 14, 4 copies 10 columns and 3 rows from the source's upper
    // left corner.
    if (n > 2) copywin(from, to, a[1], a[0], a[3], a[2], a[5], a[4], overlayMode);
    else if (overlayMode) overlay(from, to);
    else overwrite(from, to);
    return 0;
}

static int CmdRefreshConsole(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    // Drawing commands change only the window's cells in memory. This is what brings them to the
    // terminal, unless the "immediate" option is on for the window.
    wrefresh(CurrentConsoleWindow());
    return 0;
}

static int CmdClearConsole(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    // wclear also asks for a full repaint at the next refresh, where werase in EraseConsole only
    // blanks the cells. Erasing therefore flickers less.
    wclear(CurrentConsoleWindow());
    return 0;
}

static int CmdEraseConsole(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    werase(CurrentConsoleWindow());
    return 0;
}

// ---- Cursor, size and input ------------------------------------------------------------------------

static int CmdSetConsoleCursor(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int x = IntArg(L, 1), y = IntArg(L, 2);
    NEED_ADVANCED();
    wmove(CurrentConsoleWindow(), y, x);
    return 0;
}

// Pushes two results in the order x then y or width then height, as the commands take them, and
// returns their count.
static int PushPair(lvState *L, int a, int b)
{
    PushNumber(L, a);
    PushNumber(L, b);
    return 2;
}

static int CmdGetConsoleCursor(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    WINDOW *w = CurrentConsoleWindow();
    // The position is counted from the window's own upper left corner, while GetConsoleOrigin
    // gives that corner as a place on the screen.
    return PushPair(L, getcurx(w), getcury(w));
}

static int CmdGetConsoleSize(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    WINDOW *w = CurrentConsoleWindow();
    return PushPair(L, getmaxx(w), getmaxy(w));
}

static int CmdGetConsoleOrigin(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    WINDOW *w = CurrentConsoleWindow();
    return PushPair(L, getbegx(w), getbegy(w));
}

static int CmdShowConsoleCursor(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    int normal = OptIntArg(L, 1, 1);
    NEED_ADVANCED();
    // Curses knows 0 as hidden, 1 as normal and 2 as very visible. Without an argument the cursor
    // is normal; an argument of 0 asks for the very visible one.
    curs_set(normal ? 1 : 2);
    return 0;
}

static int CmdHideConsoleCursor(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    curs_set(0);
    return 0;
}

static int CmdReadConsoleKey(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    int key = 0;
    // A failed read returns its code, and the key variable is pushed only after a read that
    // succeeded.
    if (int code = ReadAdvancedConsoleKey(&key)) return code;
    PushNumber(L, key);
    return 1;
}

static int CmdSetConsoleOptions(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    CheckTableArg(L, 1);
    // A value in v counts only where its present flag is set. The positions follow the key list
    // below, so a new key has to be added at the same index in both the list and the tests.
    int v[10], present[10] = {};
    static const char *const keys[10] = {"keypad", "scroll", "clear", "leave", "immediate",
                                         "echo", "delay", "cbreak", "newline", "halfdelay"};
    for (int i = 0; i < 10; i++) GetFieldInt(L, 1, keys[i], &v[i], &present[i]);
    NEED_ADVANCED();
    WINDOW *w = CurrentConsoleWindow();
    // halfdelay accepts 1 to 255 tenths of a second. This is tested before the first option is
    // applied, so a wrong value leaves the console as it was.
    if (present[9] && (v[9] < 1 || v[9] > 255)) return ERR_WRONGUSAGE;
    if (present[0]) keypad(w, v[0] != 0);
    if (present[1]) scrollok(w, v[1] != 0);
    if (present[2]) clearok(w, v[2] != 0);
    if (present[3]) {
        leaveok(w, v[3] != 0);
        // "leave" lets curses put the cursor wherever it ends up after a refresh, so the cursor is
        // hidden along with it and shown again when the option is turned off.
        curs_set(v[3] ? 0 : 1);
    }
    if (present[4]) immedok(w, v[4] != 0);
    if (present[5]) SetConsoleEcho(v[5]);
    // The meaning is reversed between the two sides: a "delay" of 0 turns curses' no-delay mode
    // on, so reading a key doesn't wait.
    if (present[6]) nodelay(w, v[6] == 0);
    if (present[7]) SetConsoleCbreak(v[7]);
    if (present[8]) v[8] ? nl() : nonl();
    // Comes after "cbreak" because both set the terminal's input mode: a later cbreak or nocbreak
    // would end the half-delay again.
    if (present[9]) halfdelay(v[9]);
    return 0;
}

static int CmdGetConsoleControlChr(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int which = IntArg(L, 1);
    NEED_ADVANCED();
    // The numbers are those of the constants CONSOLECHR_KILL, CONSOLECHR_ERASE and
    // CONSOLECHR_WORD. They name which control character is wanted and are not characters
    // themselves.
    switch (which) {
    case 0: PushNumber(L, killchar()); return 1;
    case 1: PushNumber(L, erasechar()); return 1;
    case 2: PushNumber(L, WordEraseChar()); return 1;
    default: return ERR_WRONGUSAGE;
    }
}

// ---- Text and cells ------------------------------------------------------------------------------------

static uint32_t CellArg(lvState *L, int index) { return static_cast<uint32_t>(NumberToInt64(CheckFiniteArg(L, index))); }

// Only the character field goes through LineDrawingCell, which handles the CONSOLECHR codes; the
// style and pair bits are set aside and joined to its result again.
static cchar_t CursesCellOf(uint32_t cell)
{
    return MakeCursesCell(LineDrawingCell(cell & LV_CELL_CHAR) | (cell & ~LV_CELL_CHAR));
}

// The rest of the line moves right and its last character is lost. The cursor stays where it is,
// and the same holds for InsertConsoleStr.
static int CmdInsertConsoleChr(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    uint32_t cell = CellArg(L, 1);
    NEED_ADVANCED();
    cchar_t c = CursesCellOf(cell);
    return CursesResult(wins_wch(CurrentConsoleWindow(), &c));
}

static int CmdInsertConsoleStr(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    size_t length = 0;
    const char *text = CheckStringArg(L, 1, &length);
    NEED_ADVANCED();
    std::string utf8 = TextForCurses(text, length);
    return CursesResult(winsstr(CurrentConsoleWindow(), utf8.c_str()));
}

static int CmdDeleteConsoleChr(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    return CursesResult(wdelch(CurrentConsoleWindow()));
}

static int CmdInsertConsoleLine(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    return CursesResult(winsertln(CurrentConsoleWindow()));
}

static int CmdDeleteConsoleLine(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    return CursesResult(wdeleteln(CurrentConsoleWindow()));
}

static int CmdScrollConsole(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int lines = IntArg(L, 1);
    NEED_ADVANCED();
    // Zero lines is answered as an error. Positive counts move the text up and negative ones down,
    // and wscrl fails unless the window has the "scroll" option on.
    if (lines == 0) return ERR_CONSOLE;
    return CursesResult(wscrl(CurrentConsoleWindow(), lines));
}

static int CmdGetConsoleChr(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    cchar_t c;
    if (win_wch(CurrentConsoleWindow(), &c) == ERR) return ERR_CONSOLE;
    PushNumber(L, CursesCellToScript(&c));
    return 1;
}

// The text from the cursor to the end of the line, each cell's character as it stands.
static int CmdGetConsoleStr(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    WINDOW *w = CurrentConsoleWindow();
    // From the cursor column to the right edge: in a window 80 wide with the cursor at column 10
    // this reads 70 cells.
    int width = getmaxx(w) - getcurx(w);
    if (width < 0) return ERR_CONSOLE;
    // One cell more than is read, because win_wchnstr ends the array with an empty cell.
    std::vector<cchar_t> cells(static_cast<size_t>(width) + 1);
    if (win_wchnstr(w, cells.data(), width) == ERR) return ERR_CONSOLE;
    std::wstring text;
    for (int i = 0; i < width; i++) {
        wchar_t chars[CCHARW_MAX + 1] = {};
        attr_t attrs;
        short pair;
        // An empty or unreadable cell ends the text early. Of a cell with combining characters
        // only the first, the base character, is kept by the line below.
        if (getcchar(&cells[i], chars, &attrs, &pair, nullptr) == ERR || chars[0] == 0) break;
        text.push_back(chars[0]);
    }
    PushTextInScriptEncoding(L, text);
    return 1;
}

// MakeConsoleChr(character[, style[, pair]]): a pair outside -1 .. 255 or a character
// outside 0 .. 0xFFFF would spill into the other fields of the cell.
static int CmdMakeConsoleChr(lvState *L)
{
    CheckArgCount(L, 1, 3, 0, 0);
    // Read as 64 bits so that a number far outside the range still fails the test below instead of
    // being wrapped into it.
    int64_t code = NumberToInt64(CheckFiniteArg(L, 1));
    int style = OptIntArg(L, 2, 0);
    int pair = OptIntArg(L, 3, -1);
    if (code < 0 || code > 0xFFFF || pair < -1 || pair > 255) return ERR_WRONGUSAGE;
    NEED_ADVANCED();
    uint32_t cell = LineDrawingCell(static_cast<uint32_t>(code)) | StyleToCellAttrs(style);
    // -1 means that no pair is wanted, which leaves the top byte 0 and does not start colour mode.
    // Pair 3 adds 0x03000000.
    if (pair != -1) {
        if (int c = StartConsoleColors()) return c;
        cell |= static_cast<uint32_t>(pair) << 24;
    }
    PushNumber(L, cell);
    return 1;
}

static int CmdDecomposeConsoleChr(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    uint32_t cell = CellArg(L, 1);
    // The reverse of MakeConsoleChr: 0x03000041 gives the character 65, no style and pair 3. Since
    // -1 and 0 both leave the top byte 0, a cell made without a pair comes back with pair 0. It is
    // plain arithmetic on the number, so advanced mode is not needed.
    PushNumber(L, cell & 0xFFFF);
    PushNumber(L, CellAttrsToStyle(cell));
    PushNumber(L, cell >> 24);
    return 3;
}

static int CmdSetConsoleBackground(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    uint32_t cell = CellArg(L, 1);
    NEED_ADVANCED();
    // A background of 0 has no character to fill with, so a blank with no style and pair 0 takes
    // its place.
    cchar_t c = CursesCellOf(cell ? cell : ' ');
    return CursesResult(wbkgrnd(CurrentConsoleWindow(), &c));
}

static int CmdGetConsoleBackground(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    cchar_t c;
    wgetbkgrnd(CurrentConsoleWindow(), &c);
    PushNumber(L, CursesCellToScript(&c));
    return 1;
}

static int CmdBeepConsole(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    beep();
    return 0;
}

static int CmdFlashConsole(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    NEED_ADVANCED();
    flash();
    return 0;
}

// Absent or 0: curses' own line-drawing character (0 here, a null cell pointer below).
static uint32_t OptCellValue(lvState *L, int index)
{
    // Nil is accepted as well as an absent argument, so a script can give just one corner of a
    // border and leave the others to curses.
    if (GetStackTop(L) < index || GetValueType(L, index) == LV_TNIL) return 0;
    return CellArg(L, index);
}

// Curses builds its cells through functions it loads with advanced mode: only then.
static const cchar_t *CursesCellOrNull(uint32_t cell, cchar_t *store)
{
    // The returned pointer leads into the caller's store, which has to live until curses has drawn
    // with it.
    if (!cell) return nullptr;
    *store = CursesCellOf(cell);
    return store;
}

static int CmdDrawConsoleBorder(lvState *L)
{
    CheckArgCount(L, 0, 8, 0, 0);
    uint32_t cells[8];
    // Raw numbers are collected first and turned into curses cells only after the mode check,
    // which is why there are two loops.
    for (int i = 0; i < 8; i++) cells[i] = OptCellValue(L, i + 1);
    NEED_ADVANCED();
    cchar_t store[8];
    const cchar_t *c[8];
    for (int i = 0; i < 8; i++) c[i] = CursesCellOrNull(cells[i], &store[i]);
    // Curses' order is left, right, top and bottom side, then the upper left, upper right, lower
    // left and lower right corner; the script's arguments follow it unchanged.
    return CursesResult(wborder_set(CurrentConsoleWindow(), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]));
}

static int CmdDrawConsoleBox(lvState *L)
{
    CheckArgCount(L, 0, 2, 0, 0);
    uint32_t horizontalCell = OptCellValue(L, 1), verticalCell = OptCellValue(L, 2);
    NEED_ADVANCED();
    cchar_t h, v;
    const cchar_t *horizontal = CursesCellOrNull(horizontalCell, &h), *vertical = CursesCellOrNull(verticalCell, &v);
    // The script names the horizontal character first, box_set takes the vertical one first.
    return CursesResult(box_set(CurrentConsoleWindow(), vertical, horizontal));
}

static int DrawLine(lvState *L, bool horizontal)
{
    CheckArgCount(L, 0, 2, 0, 0);
    uint32_t cellValue = OptCellValue(L, 1);
    int length = OptIntArg(L, 2, -1);
    NEED_ADVANCED();
    cchar_t store;
    const cchar_t *cell = CursesCellOrNull(cellValue, &store);
    WINDOW *w = CurrentConsoleWindow();
    // Without a length the whole width or height of the window is used, not just the part after
    // the cursor. Curses stops at the edge, so the line does not wrap.
    if (length < 0) length = horizontal ? getmaxx(w) : getmaxy(w);
    cchar_t fallback;
    if (!cell) {
        // The codes are those of CONSOLECHR_HLINE and CONSOLECHR_VLINE. The cell is kept in a
        // variable outside this block because the pointer is used after it.
        fallback = MakeCursesCell(LineDrawingCell(horizontal ? 65009 : 65031));
        cell = &fallback;
    }
    return CursesResult(horizontal ? whline_set(w, cell, length) : wvline_set(w, cell, length));
}

static int CmdDrawConsoleHLine(lvState *L) { return DrawLine(L, true); }
static int CmdDrawConsoleVLine(lvState *L) { return DrawLine(L, false); }

// ---- Styles and colours ------------------------------------------------------------------------------

static int CmdSetConsoleStyle(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int style = IntArg(L, 1);
    NEED_ADVANCED();
    WINDOW *w = CurrentConsoleWindow();
    // The normal flag wins over other bits: 129 (normal and bold) turns everything off and does
    // not set bold. Without it the styles are added to those already on, so setting bold and then
    // underlined gives both.
    if (style & LV_STYLE_NORMAL) wstandend(w);
    else wattr_on(w, CellAttrsToCurses(StyleToCellAttrs(style)), nullptr);
    return 0;
}

static int CmdClearConsoleStyle(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int style = IntArg(L, 1);
    NEED_ADVANCED();
    // Turns off only the named styles and leaves the others, unlike the normal flag of
    // SetConsoleStyle.
    wattr_off(CurrentConsoleWindow(), CellAttrsToCurses(StyleToCellAttrs(style)), nullptr);
    return 0;
}

static int CmdGetConsoleStyle(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    int underCursor = OptIntArg(L, 1, 0);
    NEED_ADVANCED();
    WINDOW *w = CurrentConsoleWindow();
    uint32_t cell;
    // Either the style of the character at the cursor, or by default the style that newly written
    // text will get. Both are brought to the script's cell form first, so that one conversion
    // serves them.
    if (underCursor) {
        cchar_t c;
        win_wch(w, &c);
        cell = CursesCellToScript(&c);
    } else {
        attr_t attrs = 0;
        short pair = 0;
        wattr_get(w, &attrs, &pair, nullptr);
        cell = CursesAttrsToCell(attrs);
    }
    PushNumber(L, CellAttrsToStyle(cell));
    return 1;
}

// A colour argument: "penN", one of the eight RGB values, or -1. -2 when invalid.
static int ParseConsoleColor(lvState *L, int index)
{
    if (GetStackTop(L) < index || GetValueType(L, index) == LV_TNIL) return -1;
    if (GetValueType(L, index) == LV_TSTRING) {
        const char *text = ValueToString(L, index);
        // A string needs at least one character after "pen". "pen12" gives 12, while "pen12x" and
        // "pen256" are invalid.
        if (strncmp(text, "pen", 3) != 0 || !text[3]) return -2;
        char *end = nullptr;
        long pen = strtol(text + 3, &end, 10);
        return *end || pen < 0 || pen > 255 ? -2 : static_cast<int>(pen);
    }
    int64_t v = NumberToInt64(CheckFiniteArg(L, index));
    // The position in this table is the script's pen number: 0x0000FF is pen 1. Curses numbers its
    // basic colours differently (blue is 4), which is why callers pass the result through
    // ScriptPenToCurses.
    static const int64_t rgb[8] = {0x000000, 0x0000FF, 0x008000, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    if (v == -1) return -1;
    for (int i = 0; i < 8; i++)
        if (v == rgb[i]) return i;
    // The invalid mark is returned and not raised, so that the callers can test the mode first and
    // report the bad colour after it.
    return -2;
}

// Shared by SetConsoleColor, which also makes the pair current for the window, and
// InitConsoleColor, which only defines it.
static int DefineColorPair(lvState *L, bool defineOnly)
{
    CheckArgCount(L, 1, 3, 0, 0);
    int pair = IntArg(L, 1);
    int fg = ParseConsoleColor(L, 2), bg = ParseConsoleColor(L, 3);
    NEED_ADVANCED();
    // COLORS and COLOR_PAIRS get their values when curses starts colour, so the range tests must
    // come after this.
    if (int code = StartConsoleColors()) return code;
    // The limit of 255 comes from the cell format with its one byte for the pair, even where the
    // terminal offers more.
    if (pair < 0 || pair >= COLOR_PAIRS || pair > 255 || fg == -2 || bg == -2) return ERR_WRONGUSAGE;
    // Pair 0 is the terminal's default and is not redefined. With the pair number alone the
    // definition stays as it is and the pair is merely selected.
    if (pair > 0 && GetStackTop(L) > 1) {
        // A colour of -1 stands for the terminal's default and skips the pen conversion.
        short f = fg < 0 ? -1 : ScriptPenToCurses(fg), b = bg < 0 ? -1 : ScriptPenToCurses(bg);
        if ((f >= COLORS) || (b >= COLORS)) return ERR_WRONGUSAGE;
        if (init_pair(static_cast<short>(pair), f, b) == ERR) return ERR_CONSOLE;
    }
    if (!defineOnly) {
        WINDOW *w = CurrentConsoleWindow();
        wcolor_set(w, static_cast<short>(pair), nullptr);
    }
    return 0;
}

static int CmdSetConsoleColor(lvState *L) { return DefineColorPair(L, false); }
static int CmdInitConsoleColor(lvState *L) { return DefineColorPair(L, true); }

static int CmdFormatConsoleLine(lvState *L)
{
    CheckArgCount(L, 2, 5, 0, 0);
    int count = IntArg(L, 1), style = IntArg(L, 2);
    int pair = OptIntArg(L, 3, 0);
    int fg = ParseConsoleColor(L, 4), bg = ParseConsoleColor(L, 5);
    NEED_ADVANCED();
    if (fg == -2 || bg == -2) return ERR_WRONGUSAGE;
    // Only a given colour redefines the pair. With neither, the line is formatted with the pair as
    // it was defined earlier.
    if (fg != -1 || bg != -1) {
        if (int code = StartConsoleColors()) return code;
        if (pair < 0 || pair >= COLOR_PAIRS || pair > 255) return ERR_WRONGUSAGE;
        if (pair > 0) init_pair(static_cast<short>(pair), fg < 0 ? -1 : ScriptPenToCurses(fg), bg < 0 ? -1 : ScriptPenToCurses(bg));
    }
    if (pair < 0 || pair > 255) return ERR_WRONGUSAGE;
    // Changes the look of existing characters from the cursor on without touching the text or
    // moving the cursor. A negative count reaches to the end of the line.
    return CursesResult(wchgat(CurrentConsoleWindow(), count, CellAttrsToCurses(StyleToCellAttrs(style)),
                               static_cast<short>(pair), nullptr));
}

static int CmdGetConsoleColor(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    int underCursor = OptIntArg(L, 1, 0);
    NEED_ADVANCED();
    if (int code = StartConsoleColors()) return code;
    WINDOW *w = CurrentConsoleWindow();
    short pair = 0;
    if (underCursor) {
        cchar_t c;
        win_wch(w, &c);
        // The pair is the top byte of the script's cell, the same place MakeConsoleChr puts it.
        pair = static_cast<short>(CursesCellToScript(&c) >> 24);
    } else {
        attr_t attrs = 0;
        wattr_get(w, &attrs, &pair, nullptr);
    }
    short f = 0, b = 0;
    pair_content(pair, &f, &b);
    PushNumber(L, pair);
    // Curses' colour number is turned into the script's pen and then into its RGB value; a
    // negative one is the default colour and is passed on as -1.
    PushNumber(L, f < 0 ? -1 : PenToRgb(CursesPenToScript(f)));
    PushNumber(L, b < 0 ? -1 : PenToRgb(CursesPenToScript(b)));
    return 3;
}

static int CmdStartConsoleColorMode(lvState *L)
{
    CheckArgCount(L, 0, 1, 0, 0);
    // Stored ahead of the mode check, so the choice is kept even when plain mode makes the command
    // fail.
    GetConsoleState()->useDefaultColors = OptIntArg(L, 1, 1) != 0;
    NEED_ADVANCED();
    lvConsoleState *s = GetConsoleState();
    // A terminal without colours is a normal answer here, 0, and not an error. The question is
    // skipped once colour has been started.
    if (!s->colorStarted && !has_colors()) {
        PushNumber(L, 0);
        return 1;
    }
    if (int code = StartConsoleColors()) return code;
    PushNumber(L, 1);
    return 1;
}

static int CmdAllocConsoleColor(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    // Keeps the lower 24 bits, so a value with a high byte such as 0xFF112233 becomes 0x112233.
    // The result can't be -1, the mark of a free pen.
    int rgb = static_cast<int>((uint32_t)CheckWrappedIntArg(L, 1) & 0xFFFFFF);
    NEED_ADVANCED();
    if (int code = StartConsoleColors()) return code;
    lvConsoleState *s = GetConsoleState();
    // Pens 0 to 7 are the fixed basic colours. The search runs upwards and takes the first free
    // one below both 256 and the terminal's number of colours, so on a terminal with 8 colours it
    // ends with ERR_PENRANGE at once.
    for (int pen = 8; pen < 256 && pen < COLORS; pen++) {
        if (s->pens[pen] != -1) continue;
        SetPenColor(pen, rgb);
        char name[16];
        snprintf(name, sizeof name, "pen%d", pen);
        PushString(L, name);
        return 1;
    }
    return ERR_PENRANGE;
}

// A pen name's number: ERR_WRONGUSAGE without "pen", ERR_PENRANGE out of the range.
static int PenNameArg(lvState *L, int index, int lowest, int *pen)
{
    const char *text = CheckStringArg(L, index, nullptr);
    if (strncmp(text, "pen", 3) != 0) return ERR_WRONGUSAGE;
    char *end = nullptr;
    long n = strtol(text + 3, &end, 10);
    // Rejects "pen" without digits and text after the number. "pen7" passes this test but is out
    // of range for callers whose lowest pen is 8.
    if (end == text + 3 || *end) return ERR_WRONGUSAGE;
    if (n < lowest || n > 255) return ERR_PENRANGE;
    *pen = static_cast<int>(n);
    return 0;
}

static int CmdFreeConsoleColor(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int pen = 0;
    // The code is held back until the mode has been checked, so in plain mode the script hears of
    // the mode and not of a bad pen name.
    int code = PenNameArg(L, 1, 8, &pen);
    NEED_ADVANCED();
    if (code) return code;
    if (pen >= COLORS) return ERR_PENRANGE;
    // Only marks the pen as free for AllocConsoleColor. No curses call is made, and freeing the
    // same pen twice changes nothing more.
    GetConsoleState()->pens[pen] = -1;
    return 0;
}

static int CmdSetAllocConsoleColor(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int pen = 0;
    int code = PenNameArg(L, 1, 8, &pen);
    int rgb = static_cast<int>((uint32_t)CheckWrappedIntArg(L, 2) & 0xFFFFFF);
    NEED_ADVANCED();
    if (code) return code;
    // PenNameArg knows only the fixed limit of 255. The terminal's own limit can be tested only
    // here, in advanced mode.
    if (pen >= COLORS) return ERR_PENRANGE;
    SetPenColor(pen, rgb);
    return 0;
}

static int CmdGetAllocConsoleColor(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int pen = 0;
    // Lowest is 0 here: the basic colours can be asked for, though they can't be freed or changed
    // by the two commands above.
    int code = PenNameArg(L, 1, 0, &pen);
    NEED_ADVANCED();
    if (code) return code;
    if (pen >= COLORS) return ERR_PENRANGE;
    PushNumber(L, PenToRgb(pen));
    return 1;
}

// ---- Library ---------------------------------------------------------------------------------------------

static const lvConstantEntry kConsoleConstants[] = {
    {"CONSOLEWINDOW", nullptr, 64},
    {"CONSOLEKEY_NONE", nullptr, -1},
    {"CONSOLEKEY_DOWN", nullptr, 258},
    {"CONSOLEKEY_UP", nullptr, 259},
    {"CONSOLEKEY_LEFT", nullptr, 260},
    {"CONSOLEKEY_RIGHT", nullptr, 261},
    {"CONSOLEKEY_HOME", nullptr, 262},
    {"CONSOLEKEY_BACKSPACE", nullptr, 263},
    {"CONSOLEKEY_F1", nullptr, 265},
    {"CONSOLEKEY_F2", nullptr, 266},
    {"CONSOLEKEY_F3", nullptr, 267},
    {"CONSOLEKEY_F4", nullptr, 268},
    {"CONSOLEKEY_F5", nullptr, 269},
    {"CONSOLEKEY_F6", nullptr, 270},
    {"CONSOLEKEY_F7", nullptr, 271},
    {"CONSOLEKEY_F8", nullptr, 272},
    {"CONSOLEKEY_F9", nullptr, 273},
    {"CONSOLEKEY_F10", nullptr, 274},
    {"CONSOLEKEY_F11", nullptr, 275},
    {"CONSOLEKEY_F12", nullptr, 276},
    {"CONSOLEKEY_F13", nullptr, 277},
    {"CONSOLEKEY_F14", nullptr, 278},
    {"CONSOLEKEY_F15", nullptr, 279},
    {"CONSOLEKEY_F16", nullptr, 280},
    {"CONSOLEKEY_DEL", nullptr, 330},
    {"CONSOLEKEY_INSERT", nullptr, 331},
    {"CONSOLEKEY_IC", nullptr, 331},
    {"CONSOLEKEY_EIC", nullptr, 332},
    {"CONSOLEKEY_PAGEDOWN", nullptr, 338},
    {"CONSOLEKEY_PAGEUP", nullptr, 339},
    {"CONSOLEKEY_ENTER", nullptr, 343},
    {"CONSOLEKEY_PRINT", nullptr, 346},
    {"CONSOLEKEY_END", nullptr, 358},
    {"CONSOLESTYLE_NONE", nullptr, 0},
    {"CONSOLESTYLE_NORMAL", nullptr, 1},
    {"CONSOLESTYLE_STANDOUT", nullptr, 2},
    {"CONSOLESTYLE_UNDERLINED", nullptr, 4},
    {"CONSOLESTYLE_ITALIC", nullptr, 8},
    {"CONSOLESTYLE_REVERSE", nullptr, 16},
    {"CONSOLESTYLE_BLINK", nullptr, 32},
    {"CONSOLESTYLE_DIM", nullptr, 64},
    {"CONSOLESTYLE_BOLD", nullptr, 128},
    {"CONSOLESTYLE_PROTECT", nullptr, 256},
    {"CONSOLESTYLE_INVISIBLE", nullptr, 512},
    {"CONSOLESTYLE_ALTCHARSET", nullptr, 1024},
    {"CONSOLECHR_BLOCK", nullptr, 65000},
    {"CONSOLECHR_BOARD", nullptr, 65001},
    {"CONSOLECHR_BTEE", nullptr, 65002},
    {"CONSOLECHR_BULLET", nullptr, 65003},
    {"CONSOLECHR_CKBOARD", nullptr, 65004},
    {"CONSOLECHR_DARROW", nullptr, 65005},
    {"CONSOLECHR_DEGREE", nullptr, 65006},
    {"CONSOLECHR_DIAMOND", nullptr, 65007},
    {"CONSOLECHR_GEQUAL", nullptr, 65008},
    {"CONSOLECHR_HLINE", nullptr, 65009},
    {"CONSOLECHR_LANTERN", nullptr, 65010},
    {"CONSOLECHR_LARROW", nullptr, 65011},
    {"CONSOLECHR_LEQUAL", nullptr, 65012},
    {"CONSOLECHR_LLCORNER", nullptr, 65013},
    {"CONSOLECHR_LRCORNER", nullptr, 65014},
    {"CONSOLECHR_LTEE", nullptr, 65015},
    {"CONSOLECHR_NEQUAL", nullptr, 65016},
    {"CONSOLECHR_PI", nullptr, 65017},
    {"CONSOLECHR_PLMINUS", nullptr, 65018},
    {"CONSOLECHR_PLUS", nullptr, 65019},
    {"CONSOLECHR_RARROW", nullptr, 65020},
    {"CONSOLECHR_RTEE", nullptr, 65021},
    {"CONSOLECHR_S1", nullptr, 65022},
    {"CONSOLECHR_S3", nullptr, 65023},
    {"CONSOLECHR_S7", nullptr, 65024},
    {"CONSOLECHR_S9", nullptr, 65025},
    {"CONSOLECHR_STERLING", nullptr, 65026},
    {"CONSOLECHR_TTEE", nullptr, 65027},
    {"CONSOLECHR_UARROW", nullptr, 65028},
    {"CONSOLECHR_ULCORNER", nullptr, 65029},
    {"CONSOLECHR_URCORNER", nullptr, 65030},
    {"CONSOLECHR_VLINE", nullptr, 65031},
    {"CONSOLECHR_KILL", nullptr, 0},
    {"CONSOLECHR_ERASE", nullptr, 1},
    {"CONSOLECHR_WORD", nullptr, 2},
    {nullptr, nullptr, 0},
};

// The table ends with an entry whose name is null, which is how a reader finds its end.
const lvConstantEntry *GetConsoleConstants(void) { return kConsoleConstants; }

// Script names and their functions, closed by a null entry. A command added above can be called
// from scripts only once it is listed here.
static const lvCommandEntry kConsoleCommands[] = {
    {"ConsolePrint", CmdConsolePrint},
    {"ConsolePrintNR", CmdConsolePrintNR},
    {"ConsolePrintChr", CmdConsolePrintChr},
    {"ConsolePrompt", CmdConsolePrompt},
    {"ReadConsoleStr", CmdReadConsoleStr},
    {"EnableAdvancedConsole", CmdEnableAdvancedConsole},
    {"DisableAdvancedConsole", CmdDisableAdvancedConsole},
    {"OpenConsole", CmdOpenConsole},
    {"CloseConsole", CmdCloseConsole},
    {"HaveConsole", CmdHaveConsole},
    {"SetConsoleTitle", CmdSetConsoleTitle},
    {"CreateConsoleWindow", CmdCreateConsoleWindow},
    {"FreeConsoleWindow", CmdFreeConsoleWindow},
    {"SelectConsoleWindow", CmdSelectConsoleWindow},
    {"GetConsoleWindow", CmdGetConsoleWindow},
    {"MoveConsoleWindow", CmdMoveConsoleWindow},
    {"TouchConsoleWindow", CmdTouchConsoleWindow},
    {"CopyConsoleWindow", CmdCopyConsoleWindow},
    {"RefreshConsole", CmdRefreshConsole},
    {"ClearConsole", CmdClearConsole},
    {"EraseConsole", CmdEraseConsole},
    {"SetConsoleCursor", CmdSetConsoleCursor},
    {"GetConsoleCursor", CmdGetConsoleCursor},
    {"GetConsoleSize", CmdGetConsoleSize},
    {"GetConsoleOrigin", CmdGetConsoleOrigin},
    {"ShowConsoleCursor", CmdShowConsoleCursor},
    {"HideConsoleCursor", CmdHideConsoleCursor},
    {"ReadConsoleKey", CmdReadConsoleKey},
    {"SetConsoleOptions", CmdSetConsoleOptions},
    {"GetConsoleControlChr", CmdGetConsoleControlChr},
    {"InsertConsoleChr", CmdInsertConsoleChr},
    {"InsertConsoleStr", CmdInsertConsoleStr},
    {"DeleteConsoleChr", CmdDeleteConsoleChr},
    {"InsertConsoleLine", CmdInsertConsoleLine},
    {"DeleteConsoleLine", CmdDeleteConsoleLine},
    {"ScrollConsole", CmdScrollConsole},
    {"GetConsoleChr", CmdGetConsoleChr},
    {"GetConsoleStr", CmdGetConsoleStr},
    {"MakeConsoleChr", CmdMakeConsoleChr},
    {"DecomposeConsoleChr", CmdDecomposeConsoleChr},
    {"SetConsoleBackground", CmdSetConsoleBackground},
    {"GetConsoleBackground", CmdGetConsoleBackground},
    {"BeepConsole", CmdBeepConsole},
    {"FlashConsole", CmdFlashConsole},
    {"DrawConsoleBorder", CmdDrawConsoleBorder},
    {"DrawConsoleBox", CmdDrawConsoleBox},
    {"DrawConsoleHLine", CmdDrawConsoleHLine},
    {"DrawConsoleVLine", CmdDrawConsoleVLine},
    {"SetConsoleStyle", CmdSetConsoleStyle},
    {"ClearConsoleStyle", CmdClearConsoleStyle},
    {"GetConsoleStyle", CmdGetConsoleStyle},
    {"FormatConsoleLine", CmdFormatConsoleLine},
    {"SetConsoleColor", CmdSetConsoleColor},
    {"InitConsoleColor", CmdInitConsoleColor},
    {"GetConsoleColor", CmdGetConsoleColor},
    {"StartConsoleColorMode", CmdStartConsoleColorMode},
    {"AllocConsoleColor", CmdAllocConsoleColor},
    {"FreeConsoleColor", CmdFreeConsoleColor},
    {"SetAllocConsoleColor", CmdSetAllocConsoleColor},
    {"GetAllocConsoleColor", CmdGetAllocConsoleColor},
    {nullptr, nullptr},
};

int OpenConsoleLibrary(lvState *L)
{
    lvConsoleState *s = GetConsoleState();
    // -1 marks a pen as not allocated. Zero would not do, since it is the valid colour black.
    for (int &pen : s->pens) pen = -1;
    // The address of the list head is handed over, not its value, so the runtime sees windows that
    // are created later. The cast relies on the header being the first member of lvConsoleWindow.
    if (int code = RegisterObjectType(LV_CONSOLEWINDOW_TYPE, "Console windows",
                                      reinterpret_cast<lvObjectHeader **>(&s->windows), nullptr, nullptr, 0))
        return code;
    // Reached only when the type was registered; a failure there leaves the input and the commands
    // uninstalled.
    InstallConsoleInput();
    return RegisterCommandTable(L, kConsoleCommands, "console");
}

void CloseConsoleLibrary(lvState *L, int full)
{
    (void)L;
    (void)full;
    // Done whatever the value of full is, so the console is shut down on either kind of close.
    ShutdownConsole();
}

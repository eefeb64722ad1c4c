// console_curses.h - what the console commands use of the curses side of the engine:
// the current window, cells, pens and colour start, window records and terminal modes.
// Only ui/console_curses.cpp and ui/lib_console.cpp include it (it brings in curses.h and
// turns curses' names into calls through ui/lvcurses.h's table).
#pragma once
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include "ui/console.h"
#include "ui/lvcurses.h"

// Every curses name below is a call through the table of ui/lvcurses.h, also where one
// of curses.h's macros expands to it: the console reaches curses only once
// EnterAdvancedConsole has opened it.
#undef beep
#define beep(...) cursesLib.beep(__VA_ARGS__)
#undef cbreak
#define cbreak(...) cursesLib.cbreak(__VA_ARGS__)
#undef clearok
#define clearok(...) cursesLib.clearok(__VA_ARGS__)
#undef color_content
#define color_content(...) cursesLib.color_content(__VA_ARGS__)
#undef copywin
#define copywin(...) cursesLib.copywin(__VA_ARGS__)
#undef curs_set
#define curs_set(...) cursesLib.curs_set(__VA_ARGS__)
#undef delscreen
#define delscreen(...) cursesLib.delscreen(__VA_ARGS__)
#undef delwin
#define delwin(...) cursesLib.delwin(__VA_ARGS__)
#undef derwin
#define derwin(...) cursesLib.derwin(__VA_ARGS__)
#undef echo
#define echo(...) cursesLib.echo(__VA_ARGS__)
#undef endwin
#define endwin(...) cursesLib.endwin(__VA_ARGS__)
#undef erasechar
#define erasechar(...) cursesLib.erasechar(__VA_ARGS__)
#undef flash
#define flash(...) cursesLib.flash(__VA_ARGS__)
#undef getcchar
#define getcchar(...) cursesLib.getcchar(__VA_ARGS__)
#undef halfdelay
#define halfdelay(...) cursesLib.halfdelay(__VA_ARGS__)
#undef has_colors
#define has_colors(...) cursesLib.has_colors(__VA_ARGS__)
#undef immedok
#define immedok(...) cursesLib.immedok(__VA_ARGS__)
#undef init_color
#define init_color(...) cursesLib.init_color(__VA_ARGS__)
#undef init_pair
#define init_pair(...) cursesLib.init_pair(__VA_ARGS__)
#undef keypad
#define keypad(...) cursesLib.keypad(__VA_ARGS__)
#undef killchar
#define killchar(...) cursesLib.killchar(__VA_ARGS__)
#undef leaveok
#define leaveok(...) cursesLib.leaveok(__VA_ARGS__)
#undef mvwin
#define mvwin(...) cursesLib.mvwin(__VA_ARGS__)
#undef newterm
#define newterm(...) cursesLib.newterm(__VA_ARGS__)
#undef newwin
#define newwin(...) cursesLib.newwin(__VA_ARGS__)
#undef nl
#define nl(...) cursesLib.nl(__VA_ARGS__)
#undef nocbreak
#define nocbreak(...) cursesLib.nocbreak(__VA_ARGS__)
#undef nodelay
#define nodelay(...) cursesLib.nodelay(__VA_ARGS__)
#undef noecho
#define noecho(...) cursesLib.noecho(__VA_ARGS__)
#undef nonl
#define nonl(...) cursesLib.nonl(__VA_ARGS__)
#undef overlay
#define overlay(...) cursesLib.overlay(__VA_ARGS__)
#undef overwrite
#define overwrite(...) cursesLib.overwrite(__VA_ARGS__)
#undef pair_content
#define pair_content(...) cursesLib.pair_content(__VA_ARGS__)
#undef scrollok
#define scrollok(...) cursesLib.scrollok(__VA_ARGS__)
#undef set_term
#define set_term(...) cursesLib.set_term(__VA_ARGS__)
#undef setcchar
#define setcchar(...) cursesLib.setcchar(__VA_ARGS__)
#undef start_color
#define start_color(...) cursesLib.start_color(__VA_ARGS__)
#undef subwin
#define subwin(...) cursesLib.subwin(__VA_ARGS__)
#undef use_default_colors
#define use_default_colors(...) cursesLib.use_default_colors(__VA_ARGS__)
#undef wadd_wch
#define wadd_wch(...) cursesLib.wadd_wch(__VA_ARGS__)
#undef waddnstr
#define waddnstr(...) cursesLib.waddnstr(__VA_ARGS__)
#undef waddnwstr
#define waddnwstr(...) cursesLib.waddnwstr(__VA_ARGS__)
#undef wattr_get
#define wattr_get(...) cursesLib.wattr_get(__VA_ARGS__)
#undef wattr_off
#define wattr_off(...) cursesLib.wattr_off(__VA_ARGS__)
#undef wattr_on
#define wattr_on(...) cursesLib.wattr_on(__VA_ARGS__)
#undef wattrset
#define wattrset(...) cursesLib.wattrset(__VA_ARGS__)
#undef wbkgrnd
#define wbkgrnd(...) cursesLib.wbkgrnd(__VA_ARGS__)
#undef wborder_set
#define wborder_set(...) cursesLib.wborder_set(__VA_ARGS__)
#undef wchgat
#define wchgat(...) cursesLib.wchgat(__VA_ARGS__)
#undef wclear
#define wclear(...) cursesLib.wclear(__VA_ARGS__)
#undef wcolor_set
#define wcolor_set(...) cursesLib.wcolor_set(__VA_ARGS__)
#undef wdelch
#define wdelch(...) cursesLib.wdelch(__VA_ARGS__)
#undef werase
#define werase(...) cursesLib.werase(__VA_ARGS__)
#undef wget_wch
#define wget_wch(...) cursesLib.wget_wch(__VA_ARGS__)
#undef whline_set
#define whline_set(...) cursesLib.whline_set(__VA_ARGS__)
#undef win_wch
#define win_wch(...) cursesLib.win_wch(__VA_ARGS__)
#undef win_wchnstr
#define win_wchnstr(...) cursesLib.win_wchnstr(__VA_ARGS__)
#undef wins_wch
#define wins_wch(...) cursesLib.wins_wch(__VA_ARGS__)
#undef winsdelln
#define winsdelln(...) cursesLib.winsdelln(__VA_ARGS__)
#undef winsnstr
#define winsnstr(...) cursesLib.winsnstr(__VA_ARGS__)
#undef wmove
#define wmove(...) cursesLib.wmove(__VA_ARGS__)
#undef wrefresh
#define wrefresh(...) cursesLib.wrefresh(__VA_ARGS__)
#undef wscrl
#define wscrl(...) cursesLib.wscrl(__VA_ARGS__)
#undef wtimeout
#define wtimeout(...) cursesLib.wtimeout(__VA_ARGS__)
#undef wtouchln
#define wtouchln(...) cursesLib.wtouchln(__VA_ARGS__)
#undef wvline_set
#define wvline_set(...) cursesLib.wvline_set(__VA_ARGS__)
#undef COLORS
#define COLORS (*cursesLib.COLORS)
#undef COLOR_PAIRS
#define COLOR_PAIRS (*cursesLib.COLOR_PAIRS)
#undef stdscr
#define stdscr (*cursesLib.stdscr)

// The current window's curses window (the screen when no console window is current).
WINDOW *CurrentConsoleWindow();
// The terminal the screen writes to, -1 in plain mode.
int ConsoleTerminalFd();

// A line-drawing code 65000 .. 65031 as ALTCHARSET | its VT100 letter; others unchanged.
uint32_t LineDrawingCell(uint32_t code);
attr_t CellAttrsToCurses(uint32_t cell);
uint32_t CursesAttrsToCell(attr_t attrs);
cchar_t MakeCursesCell(uint32_t cell);
uint32_t CursesCellToScript(const cchar_t *cell);
short ScriptPenToCurses(int pen);
int CursesPenToScript(int pen);

// Starts colours once: 0 or ERR_COLORTERMINAL.
int StartConsoleColors();
void SetPenColor(int pen, int rgb);
int PenToRgb(int pen);

// Unlinks and frees a window record (the screen becomes current when it was).
void FreeConsoleWindowRecord(lvConsoleWindow *record);
void SetConsoleEcho(int on);
void SetConsoleCbreak(int on);
// The terminal's word-erase character.
int WordEraseChar();

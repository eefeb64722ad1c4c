// lvcurses.h - ncursesw's functions and variables as the console calls them: a table
// bound when a script first enters the advanced console, so that runs which never do
// never map libncursesw and libtinfo.
//
// ui/console_curses.h turns every name the console uses (and that curses.h's own macros
// expand to) into a call through the table; this header is the table alone, for the
// file that binds it.
//
// Depends on: runtime/modules.h (opening it), ncursesw's header.
// Limits: OpenCursesLibrary from any thread (bound once); the table is read-only after.
#pragma once
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>

#define LV_CURSES_FUNCTIONS(X) \
    X(beep) \
    X(cbreak) \
    X(clearok) \
    X(color_content) \
    X(copywin) \
    X(curs_set) \
    X(delscreen) \
    X(delwin) \
    X(derwin) \
    X(echo) \
    X(endwin) \
    X(erasechar) \
    X(flash) \
    X(getcchar) \
    X(halfdelay) \
    X(has_colors) \
    X(immedok) \
    X(init_color) \
    X(init_pair) \
    X(keypad) \
    X(killchar) \
    X(leaveok) \
    X(mvwin) \
    X(newterm) \
    X(newwin) \
    X(nl) \
    X(nocbreak) \
    X(nodelay) \
    X(noecho) \
    X(nonl) \
    X(overlay) \
    X(overwrite) \
    X(pair_content) \
    X(scrollok) \
    X(set_term) \
    X(setcchar) \
    X(start_color) \
    X(subwin) \
    X(use_default_colors) \
    X(wadd_wch) \
    X(waddnstr) \
    X(waddnwstr) \
    X(wattr_get) \
    X(wattr_off) \
    X(wattr_on) \
    X(wattrset) \
    X(wbkgrnd) \
    X(wborder_set) \
    X(wchgat) \
    X(wclear) \
    X(wcolor_set) \
    X(wdelch) \
    X(werase) \
    X(wget_wch) \
    X(whline_set) \
    X(win_wch) \
    X(win_wchnstr) \
    X(wins_wch) \
    X(winsdelln) \
    X(winsnstr) \
    X(wmove) \
    X(wrefresh) \
    X(wscrl) \
    X(wtimeout) \
    X(wtouchln) \
    X(wvline_set)

#define LV_CURSES_FIELD(f) decltype(&::f) f;
struct lvCursesFunctions {
    int ready;  // every slot bound
    LV_CURSES_FUNCTIONS(LV_CURSES_FIELD)
    WINDOW **stdscr;  // the variables curses.h names
    int *COLORS;
    int *COLOR_PAIRS;
};
#undef LV_CURSES_FIELD

// The table; its slots are null until OpenCursesLibrary answered true.
extern lvCursesFunctions cursesLib;

// Opens libncursesw on the first call (one stderr line naming it when it cannot be
// opened); true when the table is ready.
bool OpenCursesLibrary(void);

// curses_library.cpp - binding ncursesw's table at first use (see lvcurses.h).
//
// Depends on: ui/lvcurses.h, runtime/modules.h.
#include "ui/lvcurses.h"

#include <iterator>
#include <mutex>

#include "runtime/modules.h"

// Holds the table that the console's curses macros call through; OpenCursesLibrary must return
// true before they are used, which EnterAdvancedConsole checks first.
lvCursesFunctions cursesLib;

bool OpenCursesLibrary(void)
{
#define LV_ENTRY(f) LV_SYSTEM_FUNCTION(cursesLib, f)
    // The last three are the library's variables, not functions: their entries hold addresses,
    // which the macros in console_curses.h dereference.
    static const lvSystemFunction functions[] = {LV_CURSES_FUNCTIONS(LV_ENTRY) LV_ENTRY(stdscr) LV_ENTRY(COLORS)
                                                     LV_ENTRY(COLOR_PAIRS)};
#undef LV_ENTRY
    static std::once_flag once;
    return BindSystemLibraryOnce(&once, &cursesLib.ready, "libncursesw.so.6", "the advanced console", functions,
                                 std::size(functions));
}

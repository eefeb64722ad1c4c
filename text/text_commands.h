// text_commands.h - what the command files of the "text" library share: the font
// manager and the current font, integer arguments, the options a text command starts
// from, and printing at the text cursor. The command files are lib_text.cpp (the
// table and most commands) and lib_text_input.cpp (line input).
//
// Depends on: text/lvtextlib.h, text/lvtextout.h, runtime/cmdsupport.h.
// Limits: script thread only.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/cmdsupport.h"
#include "text/lvtextlib.h"
#include "text/lvtextout.h"
#include "vm/lvvm.h"

inline lvFontManager *TextFonts() { return &GetTextLibrary()->fonts; }
inline lvFont *CurrentTextFont()
{
    lvTextLibrary *t = GetTextLibrary();
    return t->currentFont ? t->currentFont : t->fonts.topaz;
}

// An integer argument, truncated toward zero and held to the int range.
inline int TextIntArg(lvState *L, int index)
{
    return CheckRangedIntArg(L, index);
}

// The options of a text command of the object type (LV_TEXT_TEXTOUT, LV_TEXT_PRINT …):
// the current style and encoding, format tags with "#NAME" constants, pen mode.
void InitTextCommandOptions(lvState *L, lvTextOptions *o, int objectType);
// Prints the text at the text cursor within the margins; the cursor ends after it.
int PrintAtTextCursor(lvState *L, const std::string &text);

// InKeyStr (lib_text_input.cpp).
int CmdInKeyStr(lvState *L);

// plugin_entries.cpp - the font sub-tables of the plug-in interface: the font-file lookup
// through the text library's font manager, FreeType's own functions, and the built-in
// Vera faces.
//
// Depends on: text/lvfont.h, text/lvtextlib.h, text/lvtruetype.h (FreeType's table),
// runtime/plugin.h.
#include <cstdio>

#include "runtime/plugin.h"
#include "text/lvfont.h"
#include "text/lvtextlib.h"
#include "text/lvtruetype.h"

namespace {

int32_t FindFontFileEntry(const char *name, int32_t, uint32_t style, char *path, size_t pathSize)
{
    if (path && pathSize) *path = 0;
    lvTextLibrary *text = GetTextLibrary();
    if (!name || !path || !pathSize || !text || !text->open) return 0;
    char found[4096];
    uint32_t offset = 0, length = 0;
    int temporary = 0;
    // Whole files only: a face cut out of a collection would be a temporary file the
    // plug-in cannot know to delete.
    if (FindFontFile(&text->fonts, name, style & 1 ? FONTWEIGHT_BOLD : FONTWEIGHT_NORMAL,
                     style & 2 ? FONTSLANT_ITALIC : FONTSLANT_ROMAN, 1, found, sizeof found, &offset, &length,
                     &temporary))
        return 0;
    if (temporary) std::remove(found);
    if (temporary || std::snprintf(path, pathSize, "%s", found) >= (int)pathSize) {
        *path = 0;
        return 0;
    }
    return 1;
}

template <typename F> lvApiStdFunction Slot(F *f) { return reinterpret_cast<lvApiStdFunction>(f); }

}  // namespace

static lvApiFontLookup fontLookup = {FindFontFileEntry};
static lvApiFontData fontData;

// FreeType's own functions reach plug-ins only once a plug-in is loaded, so that the
// table does not open libfreetype at every start.
static void FillFontEngine(void)
{
    if (!OpenFreeType()) return;
    const lvFreeTypeFunctions &f = freeType;
    static const lvApiFontEngine engine = {
        Slot(f.FT_Init_FreeType), Slot(f.FT_Done_FreeType), Slot(f.FT_New_Face), Slot(f.FT_New_Memory_Face),
        Slot(f.FT_Done_Face), Slot(f.FT_Select_Charmap), Slot(f.FT_Set_Charmap), Slot(f.FT_Get_Char_Index),
        Slot(f.FT_Load_Glyph), Slot(f.FT_Load_Char), Slot(f.FT_Render_Glyph), Slot(f.FT_Outline_Get_CBox),
        Slot(f.FT_Outline_Decompose), Slot(f.FT_Get_Kerning), Slot(f.FT_Get_Glyph_Name), Slot(f.FT_Get_First_Char),
        Slot(f.FT_Get_Next_Char), Slot(f.FT_Set_Char_Size), Slot(f.FT_Set_Transform), Slot(f.FT_Set_Pixel_Sizes),
        Slot(f.FT_Get_Sfnt_Table), Slot(f.FT_MulFix), Slot(f.FT_Vector_Transform), Slot(f.FT_DivFix),
        Slot(f.FT_Outline_Translate), Slot(f.FT_Outline_Transform), Slot(f.FT_Outline_Embolden),
        Slot(f.FT_Outline_Get_Bitmap), Slot(f.FT_Get_Glyph), Slot(f.FT_Glyph_Copy), Slot(f.FT_Glyph_Transform),
        Slot(f.FT_Glyph_Get_CBox), Slot(f.FT_Glyph_To_Bitmap), Slot(f.FT_Done_Glyph), Slot(f.FT_Get_Postscript_Name),
        Slot(f.FT_Get_Sfnt_Name_Count), Slot(f.FT_Get_Sfnt_Name), Slot(f.FT_Library_Version),
    };
    SetPluginFontEntries(&fontLookup, &engine, &fontData);
}

void InstallFontPluginEntries(void)
{
    fontData.sans = BuiltInFace("Bitstream Vera Sans", &fontData.sansSize);
    fontData.mono = BuiltInFace("Bitstream Vera Sans Mono", &fontData.monoSize);
    fontData.serif = BuiltInFace("Bitstream Vera Serif", &fontData.serifSize);
    SetPluginFontEntries(&fontLookup, nullptr, &fontData);
    AddPluginTableFiller(FillFontEngine);
}

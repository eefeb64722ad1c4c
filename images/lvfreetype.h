// lvfreetype.h - FreeType's functions as the runtime calls them: a table bound at the
// first use of a font, a glyph outline or a curved shape, so that runs drawing none never
// map libfreetype (and the brotli and PNG libraries it carries).
//
// Every call into FreeType goes through the table (`freeType.FT_Load_Glyph(...)`); a
// direct call would put libfreetype back among the executable's needs.
//
// Depends on: runtime/modules.h (opening it), FreeType's headers.
// Limits: OpenFreeType from any thread (bound once); the table is read-only after.
#pragma once
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BBOX_H
#include FT_BITMAP_H
#include FT_FONT_FORMATS_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_STROKER_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#define LV_FREETYPE_FUNCTIONS(X) \
    X(FT_Bitmap_Init) \
    X(FT_DivFix) \
    X(FT_Done_Face) \
    X(FT_Done_FreeType) \
    X(FT_Done_Glyph) \
    X(FT_Get_Char_Index) \
    X(FT_Get_First_Char) \
    X(FT_Get_Font_Format) \
    X(FT_Get_Glyph) \
    X(FT_Get_Glyph_Name) \
    X(FT_Get_Kerning) \
    X(FT_Get_Next_Char) \
    X(FT_Get_Postscript_Name) \
    X(FT_Get_Sfnt_Name) \
    X(FT_Get_Sfnt_Name_Count) \
    X(FT_Get_Sfnt_Table) \
    X(FT_GlyphSlot_Embolden) \
    X(FT_Glyph_Copy) \
    X(FT_Glyph_Get_CBox) \
    X(FT_Glyph_To_Bitmap) \
    X(FT_Glyph_Transform) \
    X(FT_Init_FreeType) \
    X(FT_Library_Version) \
    X(FT_Load_Char) \
    X(FT_Load_Glyph) \
    X(FT_MulFix) \
    X(FT_New_Face) \
    X(FT_New_Memory_Face) \
    X(FT_Open_Face) \
    X(FT_Outline_Decompose) \
    X(FT_Outline_Done) \
    X(FT_Outline_Embolden) \
    X(FT_Outline_Get_BBox) \
    X(FT_Outline_Get_Bitmap) \
    X(FT_Outline_Get_CBox) \
    X(FT_Outline_GetOutsideBorder) \
    X(FT_Outline_New) \
    X(FT_Outline_Transform) \
    X(FT_Outline_Translate) \
    X(FT_Render_Glyph) \
    X(FT_Select_Charmap) \
    X(FT_Select_Size) \
    X(FT_Set_Char_Size) \
    X(FT_Set_Charmap) \
    X(FT_Set_Pixel_Sizes) \
    X(FT_Set_Transform) \
    X(FT_Stroker_Done) \
    X(FT_Stroker_Export) \
    X(FT_Stroker_ExportBorder) \
    X(FT_Stroker_GetBorderCounts) \
    X(FT_Stroker_GetCounts) \
    X(FT_Stroker_New) \
    X(FT_Stroker_ParseOutline) \
    X(FT_Stroker_Set) \
    X(FT_Vector_Transform)

#define LV_FREETYPE_FIELD(f) decltype(&::f) f;
struct lvFreeTypeFunctions {
    int ready;  // every slot bound
    LV_FREETYPE_FUNCTIONS(LV_FREETYPE_FIELD)
};
#undef LV_FREETYPE_FIELD

// The table; its slots are null until OpenFreeType answered true.
extern lvFreeTypeFunctions freeType;

// Opens libfreetype on the first call (one stderr line naming it when it cannot be
// opened); true when the table is ready. Callers test it before their first FreeType
// call; what holds a face or an outline made through it may call on freely.
bool OpenFreeType(void);

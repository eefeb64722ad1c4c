// lvtruetype.h - FreeType faces as fonts: the built-in engine (type 4: the
// built-in Vera faces, font files by path, faces of the font list) and the
// system font engine (type 3: faces found through fontconfig). Both keep an
// lvTrueTypeFont as the font's driver handle and share the glyph walk.
//
// Depends on: text/lvfont.h, images/lvfreetype.h (FreeType opened at the first font).
// Limits: script thread only; a font is never drawn from two threads at once.
#pragma once
#include "images/lvfreetype.h"

#include "text/lvfont.h"

struct lvTrueTypeEngine {
    FT_Library library;
};

struct lvGlyphCacheSlot {
    int filled;
    int left, top;
    int width, rows, pitch;     // pitch >= 0, rows packed
    int advance;                // horizontal advance, 26.6
    uint8_t *bitmap;
};

struct lvTrueTypeFont {
    FT_Face face;
    FT_StreamRec stream;        // file faces: FreeType reads through it
    int fd;                     // -1 for memory faces
    uint32_t baseOffset, length;
    const uint8_t *memory;      // built-in faces (not owned)
    size_t memorySize;
    char fileName[1024];
    int temporary;              // fileName is a temporary file to delete
    int pixelSize;              // nominal pixel size of advances
    int dpiX, dpiY;
    int nativeAdvances;         // system fonts: advances as FreeType gives them
    int syntheticStyle;         // bold/italic the face lacks, made by FreeType
    FT_Matrix scale;            // the font's scale, applied to outlines (advances stay unscaled)
    int scaled;
    int glyphCacheOn;
    // A face of bitmap strikes only (a colour emoji font): the strike's glyphs are scaled
    // by this to the size asked (0 for an outline face), into strikeGlyph.
    double strikeScale;
    uint8_t *strikeGlyph;
    size_t strikeGlyphSize;
    uint32_t *strikeColours;    // a colour glyph's colours (ARGB), as strikeGlyph
    size_t strikeColoursSize;
    lvGlyphCacheSlot cache[2][256]; // [0] anti-aliased, [1] monochrome
    // Glyph indexes of the codes below 256 in the charmap they were looked up in, plus
    // one (0: not looked up yet).
    FT_CharMap charIndexMap;
    FT_UInt charIndex[256];
    // System fonts: the family's own italic, bold and bold italic faces where it has
    // them (null: that style is made from this face).
    lvTrueTypeFont *variants[3];
};

// The built-in faces (size in bytes and the data); null for another name.
const uint8_t *BuiltInFace(const char *name, size_t *size);

int InitTrueTypeEngine(lvFontManager *fm);
void DoneTrueTypeEngine(lvFontManager *fm);

// Whether a name is a font file's (".ttf", ".otf"; a linked file's by the name it was
// linked under).
bool NamesFontFile(const char *name);
// The bytes of a font file read whole through the file layer (a plain file, a file linked
// into the applet, an adapter's file) into a block for free(); null when it cannot be
// read or is larger than any font.
uint8_t *ReadFontFileWhole(const char *name, size_t *size);
// 1 and the font filled, or 0.
int OpenTrueTypeFont(lvFontManager *fm, const char *name, int size, int glyphCache, int charMap, lvFont *font);
// The system engine: a family name (with optional style words) looked up
// through fontconfig, or a linked font's bytes. 1 or 0.
int OpenNativeFont(lvFontManager *fm, const char *name, int size, const uint8_t *data, size_t dataSize,
                   lvFont *font);

int MeasureTrueTypeText(lvFont *font, const char *text, size_t length, int style, int charSpacing, int encoding,
                        lvFontExtent *out);
// True for a face whose glyphs are coloured pictures (a colour emoji font).
bool TrueTypeFontHasColours(lvFont *font);
// Its glyphs' colours with their coverage into ARGB words (w x h), placed as
// RenderTrueTypeText places the glyphs; a pixel no colour glyph covers is left.
void RenderTrueTypeColours(lvFont *font, uint32_t *argb, int w, int h, int x, int y, const char *text, size_t length,
                           int charSpacing, int encoding);
int RenderTrueTypeText(lvFont *font, const lvFontPlane *target, int x, int y, const char *text, size_t length,
                       int style, int charSpacing, int encoding, const lvFontClip *clip);
int GetTrueTypeKerning(lvFont *font, const char *pair, size_t length, int style, int encoding);
void ScaleTrueTypeFont(lvFont *font, double sx, double sy);
void DropTrueTypeGlyphCache(lvFont *font);
void FreeTrueTypeFont(lvFont *font);
FT_Face GetTrueTypeFace(lvFont *font);

// Code points of a text: UTF-8 decoded when the encoding is UTF-8 and the
// text is well-formed, else its bytes. Returns the count written to codes
// (at most capacity; *needed receives the full count).
size_t TextCodePoints(const char *text, size_t length, int encoding, uint32_t *codes, size_t capacity,
                      size_t *needed);

// fontconfig: the file and face index of a family with a weight and slant
// (FONTWEIGHT_, FONTSLANT_); accepted only when one of the match's families
// equals the family asked for, case ignored. 1 or 0.
int FindSystemFontFile(const char *family, int weight, int slant, char *path, size_t pathSize, int *faceIndex);
// fontconfig: the family of a sans-serif system font that has the character (its first
// family name). 1 or 0.
int FindSystemFamilyForCharacter(uint32_t code, char *family, size_t familySize);
// Every font file fontconfig knows, for the font scan (callback per path).
void ForEachSystemFontFile(void (*fn)(const char *path, void *ctx), void *ctx);
// Frees fontconfig's state (the next lookup starts it again).
void DoneSystemFonts();

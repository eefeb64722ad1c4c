// textlib.cpp - the text library's state for a run: the font manager made at
// open and freed at close, the current font and style, font objects and the
// measuring of styled text.
#include "text/lvtextlib.h"

#include <algorithm>
#include <new>

#include "runtime/errors.h"
#include "runtime/encoding.h"
#include "platform/lvplatform.h"
#include "platform/lvplatform_menus.h"
#include "base/lverrors.h"
#include "images/lvfreetype.h"
#include "text/lvtruetype.h"
#include <cstring>
#include <vector>

// Declared ahead of its definition because the table below needs its address; OpenTextEngine
// installs the table and CloseTextEngine takes it out again.
static int RenderMenuLabel(const char *text, int pixels, int underline, uint8_t **coverage, int *width, int *height);
static const lvMenuLabelServices menuLabels = {RenderMenuLabel};
#include "text/lvtextobject.h"
#include "text/lvtextout.h"
#include "runtime/objectuse.h"

static lvTextLibrary TextLibrary;

lvTextLibrary *GetTextLibrary() { return &TextLibrary; }

// Frees the object wrapper but makes no call on object->font: image fonts are destroyed through
// the imageFonts list when the engine closes. The cast relies on the header sitting at the start
// of lvFontObject. User data is released only if OpenTextEngine was given release operations.
static void FreeFontObject(lvObjectHeader *h)
{
    if (TextLibrary.refOps.release) FreeObjectUserData(&h->userData, &TextLibrary.refOps);
    delete reinterpret_cast<lvFontObject *>(h);
}

static int TextObjectAttribute(lvState *, int, lvObjectId) { return ERR_UNKNOWNATTR; }

int OpenTextEngine(lvObjectAttributeFunction fontAttribute, const lvRefOps *refOps,
                   lvObjectAttributeFunction textObjectAttribute)
{
    // An engine still open must be closed before the reset below, which would otherwise drop the
    // list heads and the release operations needed to free the old objects.
    if (TextLibrary.open) CloseTextEngine();
    TextLibrary = lvTextLibrary{};
    if (refOps) TextLibrary.refOps = *refOps;
    if (int err = InitFontManager(&TextLibrary.fonts)) {
        // The open flag is still 0 here, so CloseTextEngine would return at once; the font manager
        // is taken down directly instead.
        DoneFontManager(&TextLibrary.fonts);
        return err;
    }
    // Set before the remaining steps that can fail, so that CloseTextEngine does its full cleanup
    // on their error paths.
    TextLibrary.open = 1;
    TextLibrary.formatTags = 1;
    if (int err = SetupDefaultFont()) {
        CloseTextEngine();
        return err;
    }
    // Registration receives the addresses of the list heads, so both lists must stay in
    // TextLibrary. A failure of either call is reported as ERR_MEM, whatever code it returned.
    if (RegisterObjectType(LV_TYPE_TEXTOBJECT, "Text objects", &TextLibrary.textObjects,
                           textObjectAttribute ? textObjectAttribute : TextObjectAttribute,
                           nullptr, 0) ||
        RegisterObjectType(LV_TYPE_FONT, "Fonts", &TextLibrary.fontObjects, fontAttribute, nullptr, 0)) {
        CloseTextEngine();
        return ERR_MEM;
    }
    // The hooks go in last, after each step that can fail, so a failed open leaves none of them
    // installed by this call.
    InstallTextObjectPictures(true);
    SetMenuLabelServices(&menuLabels);
    return 0;
}

// Undoes OpenTextEngine; a second call does nothing. The hooks go first so that no menu label is
// requested from a half-freed engine, then the objects, then the fonts, and the font manager last
// because DestroyFont still needs it.
void CloseTextEngine()
{
    if (!TextLibrary.open) return;
    InstallTextObjectPictures(false);
    SetMenuLabelServices(nullptr);
    while (lvObjectHeader *h = TextLibrary.fontObjects) {
        // The head moves on before the object is freed, since h->next lies in the memory being
        // released.
        TextLibrary.fontObjects = h->next;
        FreeFontObject(h);
    }
    FreeAllTextObjects();
    FreeAllVectorFonts(&TextLibrary.vectorFonts);
    while (lvOwnedFont *owned = TextLibrary.imageFonts) {
        TextLibrary.imageFonts = owned->next;
        DestroyFont(&TextLibrary.fonts, owned->font);
        delete owned;
    }
    FreeDisplayTabs();
    DoneFontManager(&TextLibrary.fonts);
    TextLibrary.currentFont = nullptr;
    TextLibrary.open = 0;
}

// Menu labels in the built-in sans face, drawn for the windows' strips and popups. The
// face has Latin, but not Cyrillic, CJK and most other scripts: a character it lacks is
// drawn in a system font that has it (fontconfig), in runs of characters of one font
// sharing one baseline. Without such a font the face's own box stands in.
static bool FaceHasCharacter(lvFont *font, uint32_t code)
{
    // Other font types are answered with false before a FreeType face is asked for. FreeType's
    // glyph index 0 means the face has no glyph for the character.
    if (!font || (font->type != LV_FONT_TRUETYPE && font->type != LV_FONT_SYSTEM)) return false;
    FT_Face face = GetTrueTypeFace(font);
    return face && freeType.FT_Get_Char_Index(face, code) != 0;
}

// The font to draw a character the label face lacks, or the face itself.
static lvFont *FallbackFont(lvFontManager *fm, lvFont *face, uint32_t code, int pixels)
{
    // ASCII stays in the label face without any lookup, which spares ordinary labels the
    // fontconfig search.
    if (code < 0x80 || FaceHasCharacter(face, code)) return face;
    char family[256];
    lvFont *other = nullptr;
    if (!FindSystemFamilyForCharacter(code, family, sizeof family) ||
        OpenFontByName(fm, family, pixels, 1, 0, CHARMAP_DEFAULT, nullptr, 0, "native", "", &other) != 0)
        return face;
    // The font is opened by family name, which need not yield the very face fontconfig matched, so
    // its coverage is checked again before it replaces the label face.
    return FaceHasCharacter(other, code) ? other : face;
}

// The mnemonic's mark: a line under the character at byte `at` of a run drawn from x, as
// the text's own underline lies below the baseline, as wide as the character's advance.
static void UnderlineMenuCharacter(lvFontManager *fm, lvFont *font, const char *run, size_t at, int x, int baseline,
                                   lvFontPlane *plane)
{
    // Steps over UTF-8 continuation bytes to the end of the character: for a two-byte character at
    // 0, end becomes 2.
    size_t end = at + 1;
    while (run[end] && ((unsigned char)run[end] & 0xC0) == 0x80) end++;
    // The text before the character gives the left edge, the text through it the right edge. For
    // the first character nothing is measured and the left edge stays 0. If measuring fails the
    // label simply goes without its mark.
    lvFontExtent before = {}, through = {};
    if ((at && MeasureFontText(fm, font, run, at, FORM_NORMAL, 0, LV_ENCODING_UTF8, &before)) ||
        MeasureFontText(fm, font, run, end, FORM_NORMAL, 0, LV_ENCODING_UTF8, &through))
        return;
    // Thickness and gap follow the space below the baseline: a descent of 6 gives thickness 2,
    // starting 2 rows below the baseline. With a descent under 2 the line is one row thick and is
    // held to the plane's last row.
    int descent = plane->height - baseline, thick = descent >= 2 ? std::max(1, descent / 3) : 1;
    int first = descent >= 2 ? baseline + thick : std::min(baseline + 1, plane->height - 1);
    for (int row = first; row < first + thick && row < plane->height; row++)
        for (int c = x + before.advance; c < x + through.advance && c < plane->width; c++)
            if (c >= 0) plane->pixels[(size_t)row * plane->rowBytes + c] = 255;
}

// Works in passes: split the text into runs of one font, measure them to size the bitmap, then
// draw them side by side. underline is a byte offset into text, negative for none. On success the
// caller receives the buffer, one coverage byte per pixel in rows of width bytes; on failure the
// outputs stay null and zero.
static int RenderMenuLabel(const char *text, int pixels, int underline, uint8_t **coverage, int *width, int *height)
{
    *coverage = nullptr;
    *width = *height = 0;
    if (!TextLibrary.open) return ERR_WRONGUSAGE;
    lvFontManager *fm = &TextLibrary.fonts;
    lvFont *face = nullptr;
    if (int err = OpenFontByName(fm, LV_SANS_DEFAULT, pixels, 1, 0, CHARMAP_DEFAULT, nullptr, 0, "inbuilt", "", &face))
        return err;
    // Runs of characters drawn in one font: the byte range and the font.
    struct Run {
        size_t from, to;
        lvFont *font;
        lvFontExtent extent;
    };
    std::vector<Run> runs;
    size_t length = std::strlen(text);
    for (size_t at = 0; at < length;) {
        size_t next = at + 1;
        while (next < length && ((unsigned char)text[next] & 0xC0) == 0x80) next++;
        // Starts at 0 so that, should no code point be written, FallbackFont takes its ASCII path
        // and keeps the label face.
        uint32_t code = 0;
        TextCodePoints(text + at, next - at, LV_ENCODING_UTF8, &code, 1, nullptr);
        lvFont *font = FallbackFont(fm, face, code, pixels);
        // Neighbouring characters with the same font pointer extend one run; a change of font
        // starts a new one. Ranges are half open, from inclusive and to exclusive.
        if (!runs.empty() && runs.back().font == font) runs.back().to = next;
        else runs.push_back({at, next, font, {}});
        at = next;
    }
    int ascent = 0, descent = 0, w = 0;
    for (Run &r : runs) {
        if (int err = MeasureFontText(fm, r.font, text + r.from, r.to - r.from, FORM_NORMAL, 0, LV_ENCODING_UTF8,
                                      &r.extent))
            return err;
        // The largest ascent and the largest descent are taken separately. Fonts with baseline 12
        // of height 15 and baseline 14 of height 20 give 14 + 6 = 20 rows, and the first is then
        // drawn 2 rows down to share the baseline.
        ascent = std::max(ascent, r.font->baseline);
        descent = std::max(descent, r.extent.height - r.font->baseline);
        w += r.extent.advance;
    }
    if (!runs.empty()) w += std::max(0, runs.back().extent.maxX - runs.back().extent.advance);
    int h = ascent + descent;
    // Empty text has no runs, so its size is 0 and it ends here as an error. The upper bounds keep
    // the buffer to at most 4096 * 256 bytes.
    if (w < 1 || h < 1 || w > 4096 || h > 256) return ERR_WRONGUSAGE;
    uint8_t *pixelsOut = (uint8_t *)AllocMemory((size_t)w * h, 1);
    if (!pixelsOut) return ERR_MEM;
    lvFontPlane plane = {pixelsOut, w, w, h, LV_PLANE_ALPHA8};
    int x = 0;
    for (const Run &r : runs) {
        if (int err = RenderFontText(fm, r.font, &plane, x, ascent - r.font->baseline, text + r.from, r.to - r.from,
                                     FORM_NORMAL, 0, LV_ENCODING_UTF8, nullptr)) {
            FreeMemory(pixelsOut);
            return err;
        }
        if (underline >= 0 && (size_t)underline >= r.from && (size_t)underline < r.to)
            UnderlineMenuCharacter(fm, r.font, text + r.from, (size_t)underline - r.from, x, ascent, &plane);
        x += r.extent.advance;
    }
    *coverage = pixelsOut;
    *width = w;
    *height = h;
    return 0;
}

// Makes the bitmap default at size 8 the current font; if it cannot be opened, the current font is
// left as it was.
int SetupDefaultFont()
{
    lvFont *font = nullptr;
    if (int err = OpenFontByName(&TextLibrary.fonts, LV_BITMAP_DEFAULT, 8, 1, 0, CHARMAP_DEFAULT, nullptr, 0,
                                 "native", "", &font))
        return err;
    TextLibrary.currentFont = font;
    return 0;
}

// A null font selects topaz. The style goes back to normal as well, so bold or italic does not
// carry over to the new font.
void SelectTextFont(lvFont *font)
{
    TextLibrary.currentFont = font ? font : TextLibrary.fonts.topaz;
    GetFontStyle()->style = FORM_NORMAL;
}

// ---- Font objects -----------------------------------------------------------------

static int NotFound(lvObjectId id)
{
    // An id with a handle gets its own error code; for a numbered id the number is stored first,
    // to go with the error.
    if (id.handle) return ERR_FINDARRAY;
    SetErrorNumberArg(id.number);
    return ERR_FINDFONT2;
}

int FindFontById(lvObjectId id, lvFontObject **out)
{
    *out = nullptr;
    for (lvObjectHeader *h = TextLibrary.fontObjects; h; h = h->next) {
        if (ObjectIdMatches(h, id)) {
            // A lookup is not read-only: a hit marks the object as in use. RemoveFontObject
            // therefore walks the list itself instead of calling this method.
            MarkObjectInUse(h);
            *out = reinterpret_cast<lvFontObject *>(h);
            return 0;
        }
    }
    return NotFound(id);
}

int RemoveFontObject(lvObjectId id)
{
    // Walking the links rather than the objects lets the head and a middle entry be unlinked by
    // the same assignment.
    for (lvObjectHeader **link = &TextLibrary.fontObjects; *link; link = &(*link)->next) {
        if (ObjectIdMatches(*link, id)) {
            lvObjectHeader *h = *link;
            // Checked before unlinking, so a refused object stays in the list intact.
            if (int code = CheckObjectFree(h)) return code;
            *link = h->next;
            FreeFontObject(h);
            return 0;
        }
    }
    return NotFound(id);
}

int AddFontObject(int number, bool makeHandle, lvFont *font, lvFontObject **out)
{
    // A numbered object replaces an older one of the same number. Not finding one is the normal
    // case, so only ERR_OBJINUSE stops the call.
    if (!makeHandle && RemoveFontObject(lvObjectId{number, nullptr}) == ERR_OBJINUSE) return ERR_OBJINUSE;
    lvFontObject *object = new (std::nothrow) lvFontObject{};
    if (!object) return ERR_MEM;
    InitObjectHeader(&object->header, LV_TYPE_FONT, number, makeHandle);
    object->font = font;
    // New objects go to the tail, which keeps the list in order of creation.
    lvObjectHeader **tail = &TextLibrary.fontObjects;
    while (*tail) tail = &(*tail)->next;
    *tail = &object->header;
    *out = object;
    return 0;
}

// ---- Styles and measuring ----------------------------------------------------------

void ClampTextStyle(lvFontStyle *style)
{
    // Sizes are pulled to the nearest bound, 0 to 1 and 100 to 64, while a direction out of range
    // falls back to south-east.
    style->shadowSize = std::clamp(style->shadowSize, 1, 64);
    style->borderSize = std::clamp(style->borderSize, 1, 64);
    if (style->shadowDirection < SHDWNORTH || style->shadowDirection > SHDWNORTHWEST)
        style->shadowDirection = SHDWSOUTHEAST;
}

// FreeType faces make bold and italic themselves (from the family's faces or
// by emboldening and shearing) and measure them; other fonts get them drawn
// over the plain glyphs.
bool StyleIsNative(const lvFont *font, int style)
{
    // TrueType faces make bold and italic themselves only for anti-aliased glyphs:
    // hard-edged text takes the same synthetic pass as bitmap fonts.
    return font->type == LV_FONT_SYSTEM || (font->type == LV_FONT_TRUETYPE && (style & FORM_ANTIALIAS));
}

int MeasureStyledText(int encoding, int charSpacing, const lvFontStyle *style, lvTextMetrics *out,
                      const char *text, size_t length)
{
    *out = {};
    if (!style) style = GetFontStyle();
    lvFont *font = TextLibrary.currentFont ? TextLibrary.currentFont : TextLibrary.fonts.topaz;
    return MeasureStyledTextIn(&TextLibrary.fonts, font, encoding, charSpacing, style, out, text, length);
}

// Takes the plain extent from the font, then adds what synthetic styles, border and shadow need
// around it. Null font means the manager's topaz; style must not be null here, unlike in
// MeasureStyledText.
int MeasureStyledTextIn(lvFontManager *fm, lvFont *font, int encoding, int charSpacing, const lvFontStyle *style,
                        lvTextMetrics *out, const char *text, size_t length)
{
    *out = {};
    if (!font) font = fm->topaz;
    if (!font) return ERR_OPENFONT;
    int flags = style->style & FORM_NORMAL ? 0 : style->style;
    lvFontExtent e;
    const bool native = StyleIsNative(font, flags);
    // Hard-edged TrueType text is measured without its bold and italic bits, because the room for
    // the drawn-over style is added below.
    if (int err = MeasureFontText(fm, font, text, length,
                                  flags & (native || font->type != LV_FONT_TRUETYPE ? FORM_BOLD | FORM_ITALIC | FORM_ANTIALIAS
                                                                                    : FORM_ANTIALIAS),
                                  charSpacing, encoding, &e))
        return err;
    out->advance = e.advance;
    out->height = e.height;
    out->minX = e.minX, out->minY = e.minY, out->maxX = e.maxX, out->maxY = e.maxY;
    if (!native) {
        if ((flags & FORM_BOLD) && !(flags & FORM_ANTIALIAS)) out->maxX += 1;
        // The slant leans right above the baseline and left below it: with baseline 8 and height
        // 10, maxX grows by 4 and minX drops by 1.
        if (flags & FORM_ITALIC) {
            out->maxX += font->baseline / 2;
            out->minX += (font->height - font->baseline) / -2;
        }
    }
    if (flags & FORM_BORDER) {
        // Clamped again because the style may come from a caller that has not run ClampTextStyle.
        int s = std::clamp(style->borderSize, 1, 64);
        out->topExtension = -s, out->bottomExtension = s, out->leftExtension = -s, out->rightExtension = s;
    }
    if (flags & FORM_SHADOW) {
        int s = std::clamp(style->shadowSize, 1, 64);
        if (font->type == LV_FONT_PLUGIN && font->depth == 32) s += 10; // soft shadows spread further
        int direction = style->shadowDirection;
        if (direction < SHDWNORTH || direction > SHDWNORTHWEST) direction = SHDWSOUTHEAST;
        int left, top, right, bottom;
        GetShadowOffsets(s, direction, &left, &top, &right, &bottom);
        // Added to the border's extensions, not replacing them: a border of 2 and a right shadow
        // offset of 3 give a right extension of 5.
        out->topExtension -= top;
        out->bottomExtension += bottom;
        out->leftExtension -= left;
        out->rightExtension += right;
    }
    // maxX is the last pixel column, hence the + 1: advance 10 and maxX 11 give 12. Border and
    // shadow are reported in the extensions and not counted here.
    out->totalWidth = std::max(out->advance, out->maxX + 1);
    return 0;
}

// Hands the font to the library, which destroys it in CloseTextEngine. On ERR_MEM it was not
// recorded and remains the caller's to free.
int KeepImageFont(lvFont *font)
{
    lvOwnedFont *owned = new (std::nothrow) lvOwnedFont{TextLibrary.imageFonts, font};
    if (!owned) return ERR_MEM;
    TextLibrary.imageFonts = owned;
    return 0;
}

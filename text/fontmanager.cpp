// fontmanager.cpp - opening fonts through the ordered loaders, the cache that
// shares them, and the dispatch of measuring, drawing, kerning, scaling and
// freeing by font type.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "text/lvimagefont.h"
#include "text/lvamiga.h"
#include "text/lvfont.h"
#include "text/lvimagefont.h"
#include "text/lvpluginfont.h"
#include "runtime/vfile.h"
#include "text/lvtruetype.h"

// Opens fonts through an ordered list of loaders, shares them through a cache, and passes
// measuring, drawing, kerning and scaling to the code for each font type. InitFontManager has to
// run first: it clears the whole structure without freeing anything and makes the Topaz font that
// stands in for a null font. OpenFontByName searches the cache before it tries a loader, and each
// font it opens is owned by a cache entry until DoneFontManager. Its callers share one lvFont, so
// a scale set by one is seen by the others.
int InitFontManager(lvFontManager *fm)
{
    *fm = {};
    // A point is 1/72 inch, so at this resolution one point is one pixel.
    fm->screenDpi = 72;
    // FreeType starts at the first TrueType font (OpenTrueTypeFont, OpenNativeFont): the
    // default font is Topaz, and a run that draws no outline text never needs it.
    return MakeTopazFont(&fm->topaz);
}

// Frees everything the manager owns; font pointers handed out earlier are invalid afterwards.
// Cached fonts go before DoneTrueTypeEngine, because freeing them still calls into the TrueType
// code.
void DoneFontManager(lvFontManager *fm)
{
    while (lvFontCacheEntry *e = fm->cache) {
        fm->cache = e->next;
        DestroyFont(fm, e->font);
        delete e;
    }
    while (lvFontPath *p = fm->fontPaths) {
        fm->fontPaths = p->next;
        delete p;
    }
    DropFontList(fm);
    if (fm->topaz) {
        // Topaz is freed by hand because DestroyFont refuses it.
        FreeAmigaFont(fm->topaz);
        delete fm->topaz;
        fm->topaz = nullptr;
    }
    DoneTrueTypeEngine(fm);
    DoneSystemFonts();
}

// The names are in order of preference, separated by bars for NextLoader. Any other engine value
// gets all three loaders.
const char *EngineToLoaderList(int engine)
{
    if (engine == FONTENGINE_NATIVE) return "plugin|native";
    if (engine == FONTENGINE_PLUGIN) return "plugin";
    return "plugin|inbuilt|native";
}

// Only the type decides: system, Amiga and image fonts all count as native.
int FontEngineOf(const lvFont *font)
{
    if (font->type == LV_FONT_TRUETYPE) return FONTENGINE_INBUILT;
    if (font->type == LV_FONT_PLUGIN) return FONTENGINE_PLUGIN;
    return FONTENGINE_NATIVE;
}

int FontTypeOf(const lvFont *font)
{
    switch (font->type) {
    case LV_FONT_AMIGA: return FONTTYPE_BITMAP;
    case LV_FONT_AMIGACOLOR: return FONTTYPE_COLOR;
    case LV_FONT_IMAGE: return FONTTYPE_BRUSH;
    case LV_FONT_PLUGIN: return FONTTYPE_PLUGIN;
    // The default takes in both TrueType and system fonts.
    default: return FONTTYPE_VECTOR;
    }
}

// System fonts go through the same FreeType calls as TrueType ones, so the two types are treated
// alike. A null font is neither this nor an Amiga font.
static bool IsFreeTypeFont(const lvFont *font)
{
    return font && (font->type == LV_FONT_TRUETYPE || font->type == LV_FONT_SYSTEM);
}
static bool IsAmigaFont(const lvFont *font)
{
    return font && (font->type == LV_FONT_AMIGA || font->type == LV_FONT_AMIGACOLOR);
}

// ---- opening -----------------------------------------------------------------------

static uint32_t Be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | p[2] << 8 | p[3]; }

// A linked-font block: flags, optionally the system engine's own bytes, then
// the font. 0 or ERR_READ.
struct lvLinkedFont {
    uint32_t flags;
    // Both data pointers point into the linked block and own nothing, so the block must outlive
    // this structure.
    const uint8_t *systemData;
    size_t systemSize;
    const uint8_t *data;
    size_t size;
};
// With flag 4 a length and that many system bytes come before the font: for a length of 10 they
// take bytes 8 to 17 and the font starts at 18. Without it the font starts at 4.
static int ParseLinkedFont(const uint8_t *block, size_t size, lvLinkedFont *out)
{
    *out = {};
    if (size < 4) return ERR_READ;
    out->flags = Be32(block);
    size_t at = 4;
    if (out->flags & 4) {
        if (size - at < 4) return ERR_READ;
        uint32_t n = Be32(block + at);
        at += 4;
        // The length is compared with the bytes that remain; at + n could overflow for a huge n.
        if (n > size - at) return ERR_READ;
        out->systemData = block + at;
        out->systemSize = n;
        at += n;
    }
    out->data = block + at;
    out->size = size - at;
    return 0;
}

// Gives a zeroed font its defaults, or null when memory is short. Scale 1.0 matches an unscaled
// font, so ApplyFontScale at 1.0 returns at once, and -1 means no transparent pen.
static lvFont *NewFont(int size, int usePoints, int charMap)
{
    lvFont *font = new (std::nothrow) lvFont{};
    if (!font) return nullptr;
    font->size = size;
    font->usePoints = usePoints;
    font->charMap = charMap;
    font->scaleX = font->scaleY = 1.0;
    font->transparentPen = -1;
    return font;
}

// Takes the next name and moves the caller's pointer past it and its bar. "plugin|native" gives
// "plugin", then "native", then false. The string itself is not changed, so OpenFontByName can
// walk it twice.
static bool NextLoader(const char *&list, std::string &loader)
{
    if (!*list) return false;
    const char *bar = strchr(list, '|');
    size_t n = bar ? (size_t)(bar - list) : strlen(list);
    loader.assign(list, n);
    list += n + (bar ? 1 : 0);
    return true;
}

// Tests by opening for reading, so a file without read permission counts as missing.
static bool FileExists(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f) fclose(f);
    return f != nullptr;
}

// An Amiga font by name: in the font directories, as it stands, then in "Fonts".
static bool OpenAmigaByName(lvFontManager *fm, const std::string &name, int size, lvFont *font)
{
    // An absolute name is opened as given, without a search of the font directories.
    if (!name.empty() && name[0] == '/') return OpenAmigaFont(name.c_str(), size, font, name.c_str()) != 0;
    std::string found;
    // The first directory that has the file wins. found is kept without ".font", the form
    // OpenAmigaFont is given in each case.
    for (lvFontPath *p = fm->fontPaths; p && found.empty(); p = p->next)
        if (FileExists(std::string(p->path) + "/" + name + ".font")) found = std::string(p->path) + "/" + name;
    if (found.empty() && FileExists(name + ".font")) found = name;
    if (found.empty() && FileExists("Fonts/" + name + ".font")) found = "Fonts/" + name;
    return !found.empty() && OpenAmigaFont(found.c_str(), size, font, name.c_str()) != 0;
}

// A font opened with another character map is not the one asked for: sharing
// it would answer a map the face may not have with one it has.
static lvFontCacheEntry *FindCached(lvFontManager *fm, const char *name, const char *loader, const char *adapter,
                                    int size, int cacheFlag, int usePoints, int charMap)
{
    // Every opening parameter except the scale is part of the match; the caller resets the scale
    // after a hit.
    for (lvFontCacheEntry *e = fm->cache; e; e = e->next) {
        if (strcmp(e->name, name) == 0 && strcmp(e->loader, loader) == 0 && strcmp(e->adapter, adapter) == 0 &&
            e->size == size && e->cacheFlag == cacheFlag && e->usePoints == usePoints && e->font->charMap == charMap)
            return e;
    }
    return nullptr;
}

// Returns 0 with a shared font in *out, or an error with *out null. The caller must not delete the
// font, as its cache entry or the manager owns it.
int OpenFontByName(lvFontManager *fm, const char *name, int size, int cacheFlag, int usePoints, int charMap,
                   const uint8_t *linkedData, size_t linkedSize, const char *loaders, const char *adapter,
                   lvFont **out)
{
    *out = nullptr;
    // FindCached compares adapters with strcmp, which needs a string and not null.
    if (!adapter) adapter = "";
    const char *askedName = name;
    if (strcmp(name, LV_BITMAP_DEFAULT) == 0) {
        if (usePoints) return ERR_WRONGUSAGE;
        // A default name is replaced before the cache is searched, so the default and the real
        // name share one entry. It also overrides the caller's loaders.
        name = "topaz";
        loaders = "native";
    } else if (strcmp(name, LV_TRUETYPE_DEFAULT) == 0 || strcmp(name, LV_SANS_DEFAULT) == 0) {
        name = "Bitstream Vera Sans";
        loaders = "inbuilt";
    } else if (strcmp(name, LV_SERIF_DEFAULT) == 0) {
        name = "Bitstream Vera Serif";
        loaders = "inbuilt";
    } else if (strcmp(name, LV_MONOSPACE_DEFAULT) == 0) {
        name = "Bitstream Vera Sans Mono";
        loaders = "inbuilt";
    }
    lvLinkedFont linked{};
    bool skipAmiga = false, skipSystem = false;
    if (linkedData) {
        int err = ParseLinkedFont(linkedData, linkedSize, &linked);
        if (err) return err;
        skipAmiga = (linked.flags & 2) != 0;
        skipSystem = !skipAmiga;
    }
    std::string loader;
    // All loaders are searched in the cache before any of them opens a font. With "plugin|native"
    // a font cached under "native" is returned without asking the plug-ins again.
    for (const char *l = loaders; NextLoader(l, loader);) {
        if (lvFontCacheEntry *e = FindCached(fm, name, loader.c_str(), adapter, size, cacheFlag, usePoints, charMap)) {
            // The font may still carry a scale from an earlier user, so it goes back to its base
            // size, for its other holders as well.
            ApplyFontScale(fm, e->font, 1.0, 1.0);
            *out = e->font;
            return 0;
        }
    }
    lvFont *font = nullptr;
    std::string used;
    for (const char *l = loaders; !font && NextLoader(l, loader);) {
        // Each loader gets a fresh font, so fields left by one that failed do not reach the next.
        lvFont *f = NewFont(size, usePoints, charMap);
        if (!f) return ERR_MEM;
        bool ok = false;
        if (loader == "inbuilt") {
            ok = !linkedData && OpenTrueTypeFont(fm, name, size, cacheFlag, charMap, f);
        } else if (loader == "native" && strcmp(name, "topaz") == 0 && size == 8) {
            // Topaz at size 8 is the manager's own font and gets no cache entry, which would free
            // it a second way. The unused new font is deleted first.
            delete f;
            *out = fm->topaz;
            return 0;
        } else if (loader == "native") {
            std::string base = name;
            // OpenAmigaByName adds ".font" itself, so "demo.font" becomes "demo" here. The size
            // test keeps a bare ".font" from becoming an empty name.
            if (base.size() > 5 && strcasecmp(base.c_str() + base.size() - 5, ".font") == 0)
                base.resize(base.size() - 5);
            // Amiga fonts are tried first, but only for sizes in pixels and fonts that are not
            // linked in.
            if (!skipAmiga && !usePoints && !linkedData) ok = OpenAmigaByName(fm, base, size, f);
            if (!ok && !skipSystem) {
                // When the block carries bytes for the system engine, they are used in place of
                // the font data.
                const uint8_t *data = linkedData ? (linked.systemData ? linked.systemData : linked.data) : nullptr;
                size_t dataSize = linkedData ? (linked.systemData ? linked.systemSize : linked.size) : 0;
                // A font file named by its path, or linked into the applet as a file,
                // is the system engine's as a linked font is.
                uint8_t *file = !data && NamesFontFile(name) ? ReadFontFileWhole(name, &dataSize) : nullptr;
                if (file) data = file;
                ok = OpenNativeFont(fm, base.c_str(), size, data, dataSize, f);
                // The file's bytes are released at once, so the opened font must not rely on them.
                // For other sources file is null and free does nothing.
                free(file);
            }
        } else if (loader != "inbuilt" && loader != "native") {
            // "plugin" (or a plug-in's own name): each font plug-in in turn until one answers.
            lvAdapterScan scan;
            BeginAdapterScan(&scan, loader.c_str(), PLUGINCAPS_FONT, 0);
            while (!ok) {
                int kind = NextAdapter(&scan);
                if (!kind) break;
                // Only adapters of kind 3 with a record are asked; the rest are stepped over until
                // the scan ends with 0.
                if (kind == 3 && scan.record) ok = OpenPluginFont(scan.record, name, size, usePoints, adapter, f);
            }
        }
        if (ok) {
            // For fonts that are not plug-ins, driver is a mark and not an address: 1 for the
            // native loader, null otherwise. It must not be dereferenced. Plug-in fonts keep what
            // OpenPluginFont left there.
            if (f->type != LV_FONT_PLUGIN) f->driver = loader == "native" ? (void *)1 : nullptr;
            font = f;
            used = loader;
        } else {
            delete f;
        }
    }
    if (!font) {
        // The message gives the name as asked for, not the one a default was replaced with.
        snprintf(fm->errorText, sizeof fm->errorText, "Cannot open font %s with size %d!", askedName, size);
        return ERR_OPENFONT;
    }
    lvFontCacheEntry *entry = new (std::nothrow) lvFontCacheEntry{};
    if (!entry) {
        // No entry owns the font yet, so it has to be destroyed here or it would leak.
        DestroyFont(fm, font);
        return ERR_MEM;
    }
    snprintf(entry->name, sizeof entry->name, "%s", name);
    // The loader that succeeded is stored, not the whole list, since FindCached compares single
    // names.
    snprintf(entry->loader, sizeof entry->loader, "%s", used.c_str());
    snprintf(entry->adapter, sizeof entry->adapter, "%s", adapter);
    entry->size = size;
    entry->cacheFlag = cacheFlag;
    entry->usePoints = usePoints;
    entry->font = font;
    font->cacheEntry = entry;
    lvFontCacheEntry **tail = &fm->cache;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;
    *out = font;
    return 0;
}

// Cuts the clip to the plane; a null clip gives the whole plane. Bounds are inclusive: on a plane
// 640 wide, 600 to 700 becomes 600 to 639. A clip wholly outside comes back with its maximum below
// its minimum, which means empty.
lvFontClip ClipToPlane(const lvFontPlane *target, const lvFontClip *clip)
{
    lvFontClip c{0, 0, target->width - 1, target->height - 1};
    if (clip) {
        if (clip->minX > c.minX) c.minX = clip->minX;
        if (clip->minY > c.minY) c.minY = clip->minY;
        if (clip->maxX < c.maxX) c.maxX = clip->maxX;
        if (clip->maxY < c.maxY) c.maxY = clip->maxY;
    }
    return c;
}

// ---- dispatch ----------------------------------------------------------------------

int MeasureFontText(lvFontManager *fm, lvFont *font, const char *text, size_t length, int style, int charSpacing,
                    int encoding, lvFontExtent *out)
{
    *out = {};
    // A null font means Topaz, here and in RenderFontText.
    if (!font) font = fm->topaz;
    if (IsAmigaFont(font)) return MeasureAmigaText(font, text, length, charSpacing, encoding, out);
    if (font->type == LV_FONT_IMAGE) return MeasureImageFontText(font, text, length, charSpacing, encoding, out);
    if (font->type == LV_FONT_PLUGIN)
        return MeasurePluginText(font, text, length, style, charSpacing, encoding, out);
    // A type that no branch knows is an error, and *out stays zeroed.
    if (!IsFreeTypeFont(font)) return ERR_OPENFONT;
    return MeasureTrueTypeText(font, text, length, style, charSpacing, encoding, out);
}

int RenderFontText(lvFontManager *fm, lvFont *font, const lvFontPlane *target, int x, int y, const char *text,
                   size_t length, int style, int charSpacing, int encoding, const lvFontClip *clip)
{
    if (!font) font = fm->topaz;
    // As in measuring, Amiga and image fonts are not given the style; a style for them has to be
    // handled by the caller.
    if (IsAmigaFont(font)) return RenderAmigaText(font, target, x, y, text, length, charSpacing, encoding, clip);
    if (font->type == LV_FONT_IMAGE)
        return RenderImageFontText(font, target, x, y, text, length, charSpacing, encoding, clip);
    if (font->type == LV_FONT_PLUGIN)
        return RenderPluginText(font, target, x, y, text, length, style, charSpacing, encoding, clip);
    if (!IsFreeTypeFont(font)) return ERR_OPENFONT;
    return RenderTrueTypeText(font, target, x, y, text, length, style, charSpacing, encoding, clip);
}

// True for image fonts, and for FreeType fonts when TrueTypeFontHasColours says so. Colour Amiga
// fonts and plug-in fonts give false although they may have a palette.
bool FontHasOwnColours(const lvFont *font)
{
    return font && (font->type == LV_FONT_IMAGE || (IsFreeTypeFont(font) && TrueTypeFontHasColours((lvFont *)font)));
}

void RenderFontColours(lvFont *font, uint32_t *argb, int w, int h, int x, int y, const char *text, size_t length,
                       int charSpacing, int encoding)
{
    // Amiga, plug-in and null fonts fall through both tests and leave the buffer untouched.
    if (font && font->type == LV_FONT_IMAGE)
        RenderImageFontColours(font, argb, w, h, x, y, text, length, charSpacing, encoding);
    else if (IsFreeTypeFont(font))
        RenderTrueTypeColours(font, argb, w, h, x, y, text, length, charSpacing, encoding);
}

int GetFontKerning(lvFontManager *fm, lvFont *font, const char *pair, size_t length, int style, int encoding)
{
    if (font && font->type == LV_FONT_PLUGIN) return GetPluginKerning(font, pair, length, encoding);
    // Null, Amiga and image fonts have no kerning, so a null font needs no replacement by Topaz
    // here.
    if (!IsFreeTypeFont(font)) return 0;
    return GetTrueTypeKerning(font, pair, length, style, encoding);
}

// The scale is absolute, not added to the last one: heights come from the base values. A base
// height of 15 scaled by 1.5 gives 23, rounded up, and then by 2.0 gives 30. Fonts not marked
// scalable are left alone.
void ApplyFontScale(lvFontManager *fm, lvFont *font, double sx, double sy)
{
    if (!font || !font->scalable) return;
    if (font->scaleX == sx && font->scaleY == sy) return;
    font->scaleX = sx;
    font->scaleY = sy;
    font->height = (int)ceil(sy * font->baseHeight);
    font->baseline = (int)ceil(sy * font->baseBaseline);
    // System fonts are drawn by FreeType here too: both take the transform.
    if (IsFreeTypeFont(font)) ScaleTrueTypeFont(font, sx, sy);
    if (font->type == LV_FONT_PLUGIN) ScalePluginFont(font, sx, sy);
}

int GetFontDepth(const lvFont *font)
{
    if (font->type == LV_FONT_AMIGACOLOR || font->type == LV_FONT_IMAGE || font->type == LV_FONT_PLUGIN)
        return font->depth;
    // The other types have no depth of their own: 8 bits of coverage when antialiased, else 1.
    return font->antialiased ? 8 : 1;
}

const uint32_t *GetFontPalette(const lvFont *font)
{
    if (font->type == LV_FONT_AMIGACOLOR || font->type == LV_FONT_IMAGE || font->type == LV_FONT_PLUGIN)
        return font->palette;
    return nullptr;
}

// Colour Amiga fonts use pen 0 as transparent, image and plug-in fonts store their own, and -1
// means there is none.
int GetFontTransparentPen(const lvFont *font)
{
    if (font->type == LV_FONT_AMIGACOLOR) return 0;
    if (font->type == LV_FONT_IMAGE || font->type == LV_FONT_PLUGIN) return font->transparentPen;
    return -1;
}

// Frees the type's own data, then the font. It does not touch the cache, so an entry that holds
// the font must be unlinked first, as DoneFontManager does. Null and Topaz are ignored.
void DestroyFont(lvFontManager *fm, lvFont *font)
{
    if (!font || font == fm->topaz) return;
    if (IsFreeTypeFont(font)) FreeTrueTypeFont(font);
    if (IsAmigaFont(font)) FreeAmigaFont(font);
    if (font->type == LV_FONT_IMAGE) FreeImageFont(font);
    if (font->type == LV_FONT_PLUGIN) FreePluginFont(font);
    delete font;
}

// Drops the cached glyphs of one font, or of every cached font when font is null. Only the
// TrueType type is affected, and the fonts stay open.
void FreeGlyphCaches(lvFontManager *fm, lvFont *font)
{
    if (font) {
        if (font->type == LV_FONT_TRUETYPE) DropTrueTypeGlyphCache(font);
        return;
    }
    for (lvFontCacheEntry *e = fm->cache; e; e = e->next)
        if (e->font->type == LV_FONT_TRUETYPE) DropTrueTypeGlyphCache(e->font);
}

// sysfonts.cpp - system fonts through fontconfig: a family with a weight and
// a slant to the file that holds it. fontconfig substitutes freely; a match
// whose families do not include the one asked for is refused, so that a
// script asking for a missing font hears so. fontconfig's generic families
// ("sans-serif", "serif", "monospace" and their aliases) name no face of their
// own: they are taken as fontconfig resolves them, the desktop's own choice.
//
// libfontconfig is opened at the first system font looked up; without it no system font
// is found and the font command answers as for a missing font.
#include <fontconfig/fontconfig.h>
#include <string.h>
#include <strings.h>

#include <cstdio>
#include <iterator>
#include <mutex>

#include "runtime/modules.h"
#include "text/lvtruetype.h"

#define LV_FONTCONFIG_FUNCTIONS(X) \
    X(FcCharSetAddChar) \
    X(FcCharSetCreate) \
    X(FcCharSetDestroy) \
    X(FcCharSetHasChar) \
    X(FcConfigSubstitute) \
    X(FcDefaultSubstitute) \
    X(FcFontList) \
    X(FcFontMatch) \
    X(FcFontSetDestroy) \
    X(FcInit) \
    X(FcObjectSetBuild) \
    X(FcObjectSetDestroy) \
    X(FcPatternAddCharSet) \
    X(FcPatternAddInteger) \
    X(FcPatternAddString) \
    X(FcPatternCreate) \
    X(FcPatternDestroy) \
    X(FcPatternGetCharSet) \
    X(FcPatternGetInteger) \
    X(FcPatternGetString) \
    X(FcWeightFromOpenType)
#define LV_FIELD(f) decltype(&::f) f;
struct lvFontconfigFunctions {
    int ready;
    LV_FONTCONFIG_FUNCTIONS(LV_FIELD)
};
#undef LV_FIELD

static lvFontconfigFunctions fontconfig;

static bool OpenFontconfig(void)
{
#define LV_ENTRY(f) LV_SYSTEM_FUNCTION(fontconfig, f)
    static const lvSystemFunction functions[] = {LV_FONTCONFIG_FUNCTIONS(LV_ENTRY)};
#undef LV_ENTRY
    static std::once_flag once;
    return BindSystemLibraryOnce(&once, &fontconfig.ready, "libfontconfig.so.1", "system fonts", functions,
                                 std::size(functions));
}


// FONTWEIGHT_ values to the 100..900 weights of OpenType.
static int OpenTypeWeight(int weight)
{
    switch (weight) {
    case FONTWEIGHT_THIN: return 100;
    case FONTWEIGHT_EXTRALIGHT: return 200;
    case FONTWEIGHT_LIGHT: return 300;
    case FONTWEIGHT_MEDIUM: return 500;
    case FONTWEIGHT_SEMIBOLD: return 600;
    case FONTWEIGHT_BOLD: return 700;
    case FONTWEIGHT_EXTRABOLD: return 800;
    case FONTWEIGHT_HEAVY: return 900;
    default: return 400;
    }
}

// fontconfig's generic families and the aliases its own configuration gives them
// ("sans" and "sans serif" for "sans-serif", "mono" for "monospace"), compared as
// fontconfig compares family names: without regard to case or blanks.
static bool IsGenericFamily(const char *family)
{
    static const char *const kGeneric[] = {"sans-serif", "sansserif", "sans",    "serif",     "monospace", "mono",
                                           "cursive",    "fantasy",   "system-ui", "systemui", "emoji",    "math"};
    char folded[16];
    size_t n = 0;
    for (const char *p = family; *p; p++) {
        if (*p == ' ') continue;
        if (n + 1 >= sizeof folded) return false;
        folded[n++] = (char)(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    }
    folded[n] = 0;
    for (const char *g : kGeneric)
        if (strcmp(folded, g) == 0) return true;
    return false;
}

int FindSystemFontFile(const char *family, int weight, int slant, char *path, size_t pathSize, int *faceIndex)
{
    if (!OpenFontconfig() || !fontconfig.FcInit()) return 0;
    FcPattern *pattern = fontconfig.FcPatternCreate();
    if (!pattern) return 0;
    fontconfig.FcPatternAddString(pattern, FC_FAMILY, (const FcChar8 *)family);
    fontconfig.FcPatternAddInteger(pattern, FC_WEIGHT, fontconfig.FcWeightFromOpenType(OpenTypeWeight(weight)));
    fontconfig.FcPatternAddInteger(pattern, FC_SLANT, slant == FONTSLANT_ITALIC    ? FC_SLANT_ITALIC
                                           : slant == FONTSLANT_OBLIQUE ? FC_SLANT_OBLIQUE
                                                                        : FC_SLANT_ROMAN);
    fontconfig.FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    fontconfig.FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern *match = fontconfig.FcFontMatch(nullptr, pattern, &result);
    fontconfig.FcPatternDestroy(pattern);
    if (!match) return 0;
    int ok = IsGenericFamily(family);
    FcChar8 *name = nullptr;
    for (int i = 0; !ok && fontconfig.FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; i++) {
        if (strcasecmp((const char *)name, family) == 0) {
            ok = 1;
            break;
        }
    }
    FcChar8 *file = nullptr;
    int index = 0;
    if (ok && fontconfig.FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        fontconfig.FcPatternGetInteger(match, FC_INDEX, 0, &index);
        snprintf(path, pathSize, "%s", (const char *)file);
        *faceIndex = index;
    } else {
        ok = 0;
    }
    fontconfig.FcPatternDestroy(match);
    return ok;
}

int FindSystemFamilyForCharacter(uint32_t code, char *family, size_t familySize)
{
    if (!code || !OpenFontconfig() || !fontconfig.FcInit()) return 0;
    FcPattern *pattern = fontconfig.FcPatternCreate();
    FcCharSet *wanted = fontconfig.FcCharSetCreate();
    int ok = 0;
    if (pattern && wanted && fontconfig.FcCharSetAddChar(wanted, code)) {
        fontconfig.FcPatternAddString(pattern, FC_FAMILY, (const FcChar8 *)"sans-serif");
        fontconfig.FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
        fontconfig.FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        fontconfig.FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern *match = fontconfig.FcFontMatch(nullptr, pattern, &result);
        if (match) {
            // fontconfig answers its best font even when none has the character.
            FcCharSet *has = nullptr;
            FcChar8 *name = nullptr;
            if (fontconfig.FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch &&
                fontconfig.FcCharSetHasChar(has, code) &&
                fontconfig.FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) {
                snprintf(family, familySize, "%s", (const char *)name);
                ok = 1;
            }
            fontconfig.FcPatternDestroy(match);
        }
    }
    if (wanted) fontconfig.FcCharSetDestroy(wanted);
    if (pattern) fontconfig.FcPatternDestroy(pattern);
    return ok;
}

void ForEachSystemFontFile(void (*fn)(const char *path, void *ctx), void *ctx)
{
    if (!OpenFontconfig() || !fontconfig.FcInit()) return;
    FcPattern *pattern = fontconfig.FcPatternCreate();
    FcObjectSet *objects = fontconfig.FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet *set = pattern && objects ? fontconfig.FcFontList(nullptr, pattern, objects) : nullptr;
    if (set) {
        // A collection appears once a face: each file is handed over once.
        const char *last = "";
        for (int i = 0; i < set->nfont; i++) {
            FcChar8 *file = nullptr;
            if (fontconfig.FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
            if (strcmp((const char *)file, last) == 0) continue;
            last = (const char *)file;
            fn(last, ctx);
        }
        fontconfig.FcFontSetDestroy(set);
    }
    if (objects) fontconfig.FcObjectSetDestroy(objects);
    if (pattern) fontconfig.FcPatternDestroy(pattern);
}

void DoneSystemFonts()
{
    // fontconfig is shared with the desktop dialogs (GTK and Pango keep their own
    // references to its configuration and caches): finalising it here would pull it
    // out from under them, and fontconfig aborts the process when its caches are still
    // in use. Its memory stays reachable from its own globals until the process ends.
}

// lib_locale.cpp - the locale library: catalogs, the user's language and country,
// the tables of language and country codes, the user's locale conventions and dates
// formatted in the user's locale.
//
// Depends on: libs/catalog_engine.h, libs/langtables.h, libs/time_engine.h (date
// texts), platform/lvplatform.h (ReadLocaleInfo, text conversion). Dates are formatted
// with strftime_l under a locale object made from the environment, so the process
// locale is never changed.
#include <clocale>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <string>
#include <unordered_set>
#include <vector>

#include "libs/catalog_engine.h"
#include "libs/dos_dirs.h"
#include "libs/langtables.h"
#include "libs/lib_core4.h"
#include "runtime/cmdsupport.h"
#include "libs/time_engine.h"
#include "platform/lvplatform.h"
#include "runtime/encoding.h"
#include "base/lverrors.h"

// It is null while no catalog is open, and it is passed on in that state too: FreeCatalog and
// LookupCatalogString both have to accept null.
static lvCatalog *gCurrentCatalog;  // the catalog OpenCatalog keeps for the script

// ============================================================================
// Catalogs
// ============================================================================

static int CmdOpenCatalog(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    const char *name = CheckStringArg(L, 1, nullptr);
    // A linked catalog's tree comes as a key into the trees the preload offered; any
    // other value there names nothing and the catalog is looked for on disk.
    lvLinkedDirEntry *tree = nullptr;
    if (GetStackTop(L) >= 2 && GetValueType(L, 2) == LV_TTABLE) {
        // The pointer from the script serves as a search key and is not followed here.
        // PushFieldValue leaves the field on the stack whatever its type.
        if (PushFieldValue(L, 2, "__direntries") == LV_TPOINTER) tree = FindOfferedTree(GetUserDataPointer(L, -1));
        // A top of -2 removes exactly one value, the field just pushed.
        SetStackTop(L, -2);
    }
    // The old catalog goes before the new one is loaded, so a load that finds nothing does not
    // bring it back. The command returns 0 in either case.
    FreeCatalog(gCurrentCatalog);
    gCurrentCatalog = tree ? LoadCatalogFromTree(name, GetLanguageCode(), tree)
                           : LoadCatalog(name, GetApplicationHooks()->GetProgramFolder(L));
    return 0;
}

static int CmdCloseCatalog(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    FreeCatalog(gCurrentCatalog);
    // Clearing the pointer keeps a second CloseCatalog, or the closing of the library, from
    // freeing the same catalog again.
    gCurrentCatalog = nullptr;
    return 0;
}

static int CmdGetCatalogString(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int id = CheckIntArg(L, 1);
    const char *def = CheckStringArg(L, 2, nullptr);
    // The script's own text goes along with each lookup as the fallback.
    PushString(L, LookupCatalogString(gCurrentCatalog, id, def));
    return 1;
}

// The catalog belongs to the caller, who ends it with ClosePluginCatalog; the script's current
// catalog is not touched. The void pointer hides the type, and the functions below cast it back.
void *OpenPluginCatalog(lvState *L, const char *name)
{
    return LoadCatalog(name, GetApplicationHooks()->GetProgramFolder(L));
}

void ClosePluginCatalog(void *catalog) { FreeCatalog(static_cast<lvCatalog *>(catalog)); }

const char *PluginCatalogString(void *catalog, int index, const char *def)
{
    // A null catalog means the script's current one, so a plugin without a catalog of its own
    // reads from whatever OpenCatalog loaded last.
    return LookupCatalogString(catalog ? static_cast<lvCatalog *>(catalog) : gCurrentCatalog, index, def);
}

void CloseLocaleLibrary(lvState *, int)
{
    // Frees what the script left open and clears the pointer, so a library opened again starts
    // without a catalog.
    FreeCatalog(gCurrentCatalog);
    gCurrentCatalog = nullptr;
}

// ============================================================================
// Languages and countries
// ============================================================================

static int CmdGetSystemLanguage(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    PushNumber(L, GetLanguageCode());
    return 1;
}

static int CmdGetSystemCountry(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    PushNumber(L, GetCountryCode());
    return 1;
}

static int CmdIsUnicode(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    PushNumber(L, GetGlobalEncoding() == LV_ENCODING_UTF8 ? 1 : 0);
    return 1;
}

static int CmdGetLanguageInfo(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    const lvLanguageEntry *e = FindLanguageById(CheckIntArg(L, 1));
    PushNewTable(L);
    // An unknown identifier is no error: the script gets a table with the same fields, filled with
    // placeholders.
    SetFieldString(L, "code", e ? e->code : "??");
    SetFieldString(L, "name", e ? e->englishName : "unknown");
    return 1;
}

static int CmdGetCountryInfo(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    const lvCountryEntry *e = FindCountryById(CheckIntArg(L, 1));
    PushNewTable(L);
    SetFieldString(L, "alpha2", e ? e->alpha2 : "??");
    SetFieldString(L, "alpha3", e ? e->alpha3 : "???");
    return 1;
}

// ============================================================================
// Locale conventions and dates
// ============================================================================

static void SetNameList(lvState *L, const char *field, const char (*names)[80], int count)
{
    // The key and the new table wait on the stack while the list is filled. Inside the loop index
    // -3 is the new table, below the number and the name; after the loop it is the caller's table,
    // below the key and the finished list.
    PushString(L, field);
    PushNewTable(L);
    for (int i = 0; i < count; i++) {
        // The lists count from 0: days run from 0 to 6 and months from 0 to 11.
        PushNumber(L, i);
        PushString(L, names[i]);
        SetTableValue(L, -3);
    }
    SetTableValue(L, -3);
}

static int CmdGetLocaleInfo(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    // The record is kept off the stack: its four name lists alone hold 38 names of 80 bytes, 3040
    // bytes in all.
    lvLocaleRecord *r = static_cast<lvLocaleRecord *>(AllocMemory(sizeof(lvLocaleRecord), 1));
    if (!r) return ERR_MEM;
    ReadLocaleInfo(r);
    PushNewTable(L);
    SetFieldString(L, "language", r->languageName);
    SetFieldString(L, "decimalpoint", r->decimalSeparator);
    SetFieldString(L, "thousandseparator", r->thousandsSeparator);
    SetFieldString(L, "currency", r->currencySymbol);
    SetFieldString(L, "datetimeformat", r->dateTimeFormat);
    SetFieldString(L, "timeformat", r->timeFormat);
    // The plain "dateformat" field is the long form; the short form has a field of its own.
    SetFieldString(L, "dateformat", r->longDateFormat);
    SetFieldString(L, "shortdateformat", r->shortDateFormat);
    SetNameList(L, "days", r->dayNames, 7);
    SetNameList(L, "abdays", r->shortDayNames, 7);
    SetNameList(L, "months", r->monthNames, 12);
    SetNameList(L, "abmonths", r->shortMonthNames, 12);
    // The record may go only now, as the calls above read their texts straight out of it.
    FreeMemory(r);
    return 1;
}

static int CmdFormatDate(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    int rc = 0;
    size_t n;
    const char *format = CheckStringArg(L, 1, &n);
    const char *date = CheckStringArg(L, 2, nullptr);
    // -1 is the C library's value for "not known" in tm_isdst, which leaves mktime to work out
    // daylight saving itself.
    int dst = GetValueType(L, 3) == LV_TNONE ? -1 : CheckIntArg(L, 3);
    struct tm tm {};
    if ((rc = ParseDateTm(date, &tm, dst, 0))) return rc;
    // Called for its effect on tm, not for its result: mktime brings the fields into range and
    // fills in the weekday and the day of the year, which formats such as %A and %j need.
    std::mktime(&tm);
    // The C library formats "%-d" and the like itself: the format goes through unchanged.
    std::string f(format, n < 255 ? n : 255);
    // Only the date texts and the character set come from the environment; the other categories
    // keep the C locale.
    locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "", (locale_t)0);
    // The environment can name a locale that is not installed. The C locale then gives English
    // names instead of no date.
    if (!loc) loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    char out[256];
    size_t written = loc ? strftime_l(out, sizeof out, f.c_str(), &tm, loc) : 0;
    if (loc) freelocale(loc);
    // strftime_l returns 0 and leaves the buffer undefined when the text does not fit into 256
    // bytes. Ending the string at written turns that case, and a missing locale, into an empty
    // text.
    out[written] = 0;
    char text[512];
    // The C library wrote the text in the system's encoding. The target has twice the room because
    // a converted text can be longer than its source.
    SystemToText(out, text, sizeof text, 0);
    PushString(L, text);
    return 1;
}

// ============================================================================
// Library
// ============================================================================

static const lvCommandEntry LocaleCommands[] = {
    {"CloseCatalog", CmdCloseCatalog},
    {"FormatDate", CmdFormatDate},
    {"GetCatalogString", CmdGetCatalogString},
    {"GetCountryInfo", CmdGetCountryInfo},
    {"GetLanguageInfo", CmdGetLanguageInfo},
    {"GetLocaleInfo", CmdGetLocaleInfo},
    {"GetSystemCountry", CmdGetSystemCountry},
    {"GetSystemLanguage", CmdGetSystemLanguage},
    {"IsUnicode", CmdIsUnicode},
    {"OpenCatalog", CmdOpenCatalog},
    {nullptr, nullptr},
};

int OpenLocaleLibrary(lvState *L)
{
    return RegisterCommandTable(L, LocaleCommands, "locale");
}

// LANGUAGE_<english name> for every language, COUNTRY_<name> for every country
// identifier, and the two unknowns: 417 constants, built once from the tables.
const lvConstantEntry *GetLocaleConstants(void)
{
    static std::vector<std::string> names;
    static std::vector<lvConstantEntry> entries;
    // A finished list holds at least its end marker, so it is not empty and later calls return it
    // as it stands.
    if (!entries.empty()) return entries.data();
    std::vector<std::pair<std::string, int>> list;
    for (const lvLanguageEntry *e = GetLanguageTable(); e->code; e++) {
        std::string n = std::string("LANGUAGE_") + e->englishName;
        // Only the letters a to z change, by the ASCII distance of 32: "English" gives
        // LANGUAGE_ENGLISH. Country names are taken as the table has them.
        for (char &c : n) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
        list.push_back({n, e->id});
    }
    list.push_back({"LANGUAGE_UNKNOWN", LANGUAGE_UNKNOWN});
    // Countries that share a constant name (several identifiers of one country) give it once.
    std::unordered_set<std::string> seen;
    for (auto &p : list) seen.insert(p.first);
    for (const lvCountryEntry *e = GetCountryTable(); e->alpha2; e++) {
        std::string n = std::string("COUNTRY_") + e->constantName;
        // insert reports true for a new name only, so the first identifier in table order gives
        // the constant its value.
        if (seen.insert(n).second) list.push_back({n, e->id});
    }
    list.push_back({"COUNTRY_UNKNOWN", COUNTRY_UNKNOWN});
    names.reserve(list.size());
    for (auto &p : list) names.push_back(p.first);
    // The pointers are taken once names is complete. Had it still been growing, a reallocation
    // would move the strings, and short ones keep their characters inside the object, so earlier
    // pointers would dangle. Both vectors are static, so the pointers stay good after the return.
    for (size_t i = 0; i < list.size(); i++) entries.push_back({names[i].c_str(), nullptr, double(list[i].second)});
    // The entry without a name marks the end for whoever walks the list.
    entries.push_back({nullptr, nullptr, 0});
    return entries.data();
}

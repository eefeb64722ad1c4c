// icons.h - icon objects: one picture in several sizes, each size optionally with a
// selected image (icons.cpp); the native icon file format and the ICO image body
// (iconfiles.cpp); the "icon" library's commands and the tray icon command (lib_icon.cpp).
//
// Entries keep 32-bit ARGB pictures, sorted by width. Limits: script thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/lvplugin.h"
#include "runtime/objects.h"

struct lvState;
struct lvConstantEntry;

#define LV_TYPE_ICON 59
// The largest side of an icon entry and of a native icon file.
#define LV_MAX_ICON_SIDE 4096

struct lvIconEntry {
    lvIconEntry *next;
    int width, height;
    int standard;        // the standard size of its icon
    uint32_t *normal;    // width * height ARGB words (AllocMemory)
    uint32_t *selected;  // the same size, or null
    // Palette entries (depth 1..8) keep their pens besides the ARGB pictures above.
    int paletteDepth;      // 1..8, or 0 for a 32-bit entry
    uint32_t *palette;     // 256 ARGB words (AllocMemory), palette entries only
    int transparentPen;    // -1 none (palette entries only)
    uint8_t *normalPens;   // width * height pens, palette entries only
    uint8_t *selectedPens; // the same for the selected image, or null
    // A vector entry (the only entry of its icon, always standard) keeps its re-renderable
    // pictures (one reference each); normal and selected are them rendered at the size.
    struct lvImageSource *vector, *selectedVector;
};
// 32, or the palette depth of a palette entry.
inline int IconEntryDepth(const lvIconEntry *e) { return e->paletteDepth ? e->paletteDepth : 32; }

// The desktop-icon properties an icon carries (GetIconProperties, SetIconProperties).
#define LV_MAX_TOOLTYPES 254
#define LV_MAX_TOOLTYPE_TEXT 1023
struct lvIconProps {
    int type, viewmode, viewall, iconx, icony, drawerx, drawery, drawerwidth, drawerheight, stacksize;
    char *defaultTool;    // AllocMemory, or null
    char **toolTypes;     // toolTypeCount texts (AllocMemory each and the array), or null
    int toolTypeCount;
};

struct lvIcon {
    lvObjectHeader header;  // type 59
    lvIconEntry *entries;   // sorted by width
    lvIconProps props;
    char formatName[256];   // "Lumivarra Icon" for icons made here or read from native files
    char loaderName[256];   // "inbuilt", or the name of the plug-in that loaded it
};

// ---- Entries -----------------------------------------------------------------------------
void FreeIconEntries(lvIconEntry *list);
// Places the entry in width order, then depth order (after entries as wide and as deep);
// its 1-based position.
int InsertIconEntry(lvIconEntry **list, lvIconEntry *entry);
int CountIconEntries(const lvIconEntry *list);

// The ARGB words (AllocMemory) of a re-renderable picture drawn at width x height, or null.
uint32_t *RenderIconVector(struct lvImageSource *source, int width, int height);

// ---- Properties ---------------------------------------------------------------------------
void FreeIconProps(lvIconProps *props);  // frees the texts and clears them

// One stored tool type taken apart: "KEY", "KEY=VALUE" or KEY = "quoted value", wrapped
// in parentheses when disabled. A key longer than 255 bytes or a value longer than 499 is
// cut at the last whole UTF-8 character that fits.
struct lvToolType {
    char key[256];
    char value[500];
    int enabled;
};
// 1 when the text gives a tool type, 0 when it is skipped (blank, or a key that does not
// start with a letter or "_").
int ParseToolType(const char *text, lvToolType *out);
// The stored text of a tool type: key, "=" and the value when the value is not empty,
// wrapped in "(" and ")" when disabled. 0 with *out (AllocMemory); ERR_WRONGUSAGE when
// the text would be longer than 1023 bytes; ERR_MEM.
int BuildToolType(const char *key, size_t keyLength, const char *value, size_t valueLength, int enabled,
                  char **out);

// ---- The native icon file ------------------------------------------------------------------
// The picture of a native icon file: row 0 carries "LUMIVARRA" in the first three pixels'
// colours, then per entry a header row {width, height, flags: 1 selected follows, 4
// standard} and its rows (normal image, then the selected one beside it). 0, ERR_MEM, or
// ERR_WRONGUSAGE for two entries of one width (the reader would refuse the file).
int BuildNativeIconImage(const lvIconEntry *entries, uint32_t **argb, int *width, int *height);
// Reads the entries back from such a picture: 0, or ERR_LOADICON when it is no native
// icon (too narrow, no magic, no alpha channel, an entry that does not fit, widths not
// increasing, rows left over).
int ParseNativeIconImage(const uint32_t *argb, int width, int height, int hasAlpha, lvIconEntry **out);

// ---- ICO image bodies ------------------------------------------------------------------------
// Bytes of one ICO image body of width x height (colour rows, then the 1-bit mask rows).
size_t IcoImageDataSize(int width, int height);
// Writes it into out (IcoImageDataSize bytes): colour rows from the last row up as
// B, G, R, A bytes, then mask rows from the last row up, a set bit for alpha 0, rows
// padded to 32 bits with set bits. Returns the bytes written.
size_t WriteIcoImageData(const uint32_t *pixels, int width, int height, int rowLength, uint8_t *out);
struct lvIcoImage {
    const uint32_t *pixels;  // ARGB words, rows of rowLength
    int width, height, rowLength;
};
// A whole ICO file (little-endian): the header {0, 1, count}, one 16-byte directory entry
// per image (a side of 256 written as 0), then per image a 40-byte bitmap header and its
// WriteIcoImageData body. Images over 256 in either direction are left out. 0 with *out
// (AllocMemory) and *size; ERR_WRONGUSAGE when no image is left; ERR_MEM. Only the tests call
// it.
int BuildIcoFile(const lvIcoImage *images, int count, uint8_t **out, size_t *size);

// ---- Objects -----------------------------------------------------------------------------------
int FindIconById(lvObjectId id, lvIcon **out);
int FreeIconById(lvObjectId id, int reportAbsence);
// Appends an icon made of the entries (taken over).
int AddIconObject(int number, bool automatic, lvIconEntry *entries, const char *formatName, lvIcon **out);
lvObjectHeader **IconListHead(void);
void FreeAllIcons(void);
// The entry whose width is nearest to wanted (the earlier one on a tie), or null.
const lvIconEntry *NearestIconEntry(const lvIcon *icon, int wanted);
// The runtime's own application icon images, drawn in code: 16, 32 and 48 pixels square.
// size is one of those; the ARGB words (AllocMemory) or null.
uint32_t *DrawRuntimeIcon(int size);
// The sizes every display window and the tray's DEFAULTICON are offered: 16, 32 and 48.
extern const int kApplicationIconSizes[3];
// The picture of one of those sizes where the applet gives none of it: the applet's
// largest picture (largest null: it gives none) scaled smoothly, else the runtime's own.
// The ARGB words (AllocMemory) or null.
uint32_t *FillInApplicationIcon(int size, const uint32_t *largest, int largestWidth, int largestHeight);
// Scales ARGB words: nearest pixel, or with smooth set a bilinear blend of the four
// channels.
void ScaleArgbPixels(const uint32_t *source, int sw, int sh, uint32_t *target, int tw, int th, bool smooth);
// Hands the platform the pictures every display window shows as its icon: the applet's
// pictures (count of them, at most 13), and for each of the sizes above that they lack, the
// picture FillInApplicationIcon makes. 0 or ERR_MEM.
struct lvWindowIconImage;
int InstallWindowIcons(const lvWindowIconImage *applet, int count);
// Start-up: the applet's application icons (the record's slots 0..9) join the window
// icons. A picture whose size differs from its slot's gives ERR_ICONDIMS ("16x16").
struct lvAppletRecord;
int ApplyApplicationIcons(lvState *L, lvAppletRecord *record);

// ---- Icon images handed out (iconimages.cpp) ----------------------------------------------
// One image of an icon as plug-ins, the platform and the tray get it; the runtime's
// records own their pixels and palette copy (flag 8).
typedef lvPluginIconImage lvIconImageNode;
void FreeIconImage(lvIconImageNode *node);
void FreeIconImages(lvIconImageNode *list);
// One node per normal image and per selected image right after it, in entry order. Palette
// entries come with a palette copy when includePalette is set, else they are left out.
// 0 or ERR_MEM.
int MakeIconImageList(const lvIcon *icon, int includePalette, lvIconImageNode **out);
// One ARGB image at scale times the standard entry's size (null: the display's scale
// factor), LVP_ICONSCALE_ flags; null when the scale is not above 0 or asks for more than
// 2^28 pixels, when the nearest entry lacks the image or has a palette, or when an exact
// size was asked for and is not there.
lvIconImageNode *GetIconImageForSize(const lvIcon *icon, const double *scale, unsigned flags);
// The application's icon images (taken over; null frees them).
void SetApplicationIconImages(lvIconImageNode *list);
// A new list: for each of the sizes above that the application's normal images lack, the
// picture FillInApplicationIcon makes, then a copy of each application image; null when
// memory runs out.
lvIconImageNode *GetApplicationIconImages(void);
// Puts the icon slots into the plug-in interface (on), or takes them out.
void InstallIconPluginEntries(int on);
// Lends an entry's picture (its number from 1 as the frame) to the brush conversions (on),
// or stops.
void InstallIconPictureSource(int on);

// ---- Icon files (iconload.cpp) ----------------------------------------------------------------
struct lvUserTag;
// What LoadIconFile found.
struct lvLoadedIcon {
    lvIconEntry *entries;   // sorted
    lvIconProps props;      // copied out of a plug-in's record
    char formatName[256];
    char loaderName[256];   // "inbuilt" or the plug-in's name
};
// Walks the icon loaders of loaderList (null: the default list): the native icon picture
// through the image loaders, then icon plug-ins. 0; ERR_LOADICON (the file is there) or
// ERR_READFILE, with the file name as the message argument; ERR_MEM.
int LoadIconFile(const char *loaderList, const lvUserTag *userTags, const char *file, const char *adapterList,
                 lvLoadedIcon *out);
// Saves through the saver plug-in of format (ERR_UNKNOWNICNOUT when none): the icon's
// images with palette ones, its properties; ERR_WRONGUSAGE for a vector entry,
// ERR_SAVEICON when the saver refuses.
int SaveIconWithPlugin(const lvIcon *icon, const char *file, int format, int compression, const char *adapterList,
                       const lvUserTag *userTags);

// ---- Stored icons -------------------------------------------------------------------------
// Reads the entries of an icon stored in the applet (a linked object of kind 16) into the
// object's payload: each a type byte (3 brush, 44 file; 0 ends), 32-bit flags (1 selected
// image, 2 standard, 4 loadpalette), then per image a brush id, or for files name and data
// references and two texts below 256 bytes. ERR_READ for a tail that breaks these rules
// or holds more than 256 entries; nothing is kept then.
struct lvAppletCursor;
struct lvLinkedObject;
int ReadStoredIconTail(lvAppletCursor *cursor, lvLinkedObject *object, int major, int minor);

// ---- Library ------------------------------------------------------------------------------------
int OpenIconLibrary(lvState *L);
// Registers the library's row, its close step, the stored-icon reader and its start-up
// hooks (application icons, stored icons).
void InstallIconLibrary(void);
const lvConstantEntry *GetIconConstants(void);
void CloseIconLibrary(lvState *L, int full);

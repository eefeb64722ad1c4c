// lib_text.cpp - the text library's commands over the text engine: the current
// font and style, font objects, measuring, the font list and font paths, text output
// and the text cursor, text objects, image fonts, attributes, and the command table.
// Line input (InKeyStr) is in lib_text_input.cpp.
//
// Each command checks its argument count first, reads its arguments, calls the
// engine and pushes what it answers.
// Depends on: text/text_commands.h, text/lvtextlib.h, runtime/cmdsupport.h, runtime/vfile.h.
// Limits: script thread only.
#include "text/lib_text.h"
#include "text/text_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/lverrors.h"
#include "libs/lib_core2.h"
#include "runtime/cmdsupport.h"
#include "runtime/error_detail.h"
#include "runtime/errors.h"
#include "runtime/objectuse.h"
#include "runtime/container.h"
#include "runtime/lists.h"
#include "runtime/startup.h"
#include "runtime/vfile.h"
#include "text/lvtruetype.h"
#include "text/lvtextlib.h"
#include "images/lvbrush.h"
#include "images/lvdraw.h"
#include "images/lvpalette.h"
#include "raster/lvlayertarget.h"
#include "raster/lvraster.h"
#include "raster/lvbitmap.h"
#include "runtime/encoding.h"
#include "text/lvimagefont.h"
#include "text/lvmonitor.h"
#include "text/lvtextlayout.h"
#include "text/lvtextobject.h"
#include "text/lvtextout.h"
#include "raster/lvdrawtags.h"
#include "raster/lvrect.h"
#include "vm/lvvm.h"
#include "images/lvoffscreen.h"
#include "platform/lvplatform_system.h"
#include "ui/display.h"
#include "ui/events.h"
#include "ui/input.h"
#include "ui/lib_clipboard.h"

// The commands here turn script arguments into requests to the text engine and push its answers,
// and each handler returns the number of values it pushed or an error code. They share the current
// font, the current style, the library's format tag switch, and the display's text cursor, margins
// and tab stops. Text output starts from options filled from that shared state, lets an options
// table override them, lays the text out into an image and hands the image over with a position.
// Text objects keep their laid-out image for later display and change. OpenTextCommands has to run
// before a command is called, since it opens the engine and registers the table; CloseTextCommands
// undoes the engine part in reverse order.
enum : int {
    ATTRWIDTH = 0, ATTRHEIGHT = 1, ATTRTYPE = 9, ATTRFONTASCENDER = 30, ATTRFONTDESCENDER = 31,
    ATTRFONTNAME = 32, ATTRFONTSIZE = 33, ATTRFONTSCALABLE = 34, ATTRFONTAA = 35, ATTRTEXT = 36,
    ATTRDEPTH = 103, ATTRPALETTE = 104, ATTRTRANSPARENTPEN = 105, ATTRFONTDEPTH = 113, ATTRFONTPALETTE = 114,
    ATTRFONTTRANSPARENTPEN = 115, ATTRFONTTYPE = 116, ATTRFONTENGINE = 117, ATTRFONTCHARMAP = 118,
    ATTRFONTLOADER = 124, ATTRFONTHEIGHT = 125, ATTRADJUSTX = 126, ATTRADJUSTY = 127, ATTRFONTFORMAT = 128,
};

// A position of text: 0, or 1055 for a number that places it nowhere (not finite or past
// the geometry limit), where the sums of layout and clipping would leave the int range.
// Spacings past 16 bits place the next glyph or line beyond any picture; kept there so
// that sums of them over a text stay within an int.
static int ClampSpacing(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// A layout that failed on a format tag: the report names the tag's place in the text, for
// a "[" in a user's text is read as a tag unless format tags are off.
static int WithTagPlace(int err)
{
    // The engine keeps the last tag error it recorded, which may belong to an earlier text. The
    // record is used only when its code equals the error being returned; otherwise the error
    // passes through without a detail.
    const lvTextTagError &e = LastTextTagError();
    if (err == 0 || e.code != err) return err;
    // Sized so that the longest place, excerpt and reason fit the detail, which is as long
    // as the error report keeps.
    char place[40], detail[256];
    if (e.line > 1) std::snprintf(place, sizeof place, "line %d, column %d", e.line, e.column);
    else std::snprintf(place, sizeof place, "column %d", e.column);
    // The reason is optional, so the colon before it is written only when there is one. The error
    // code itself is returned unchanged, which lets callers wrap any layout result in this
    // function.
    std::snprintf(detail, sizeof detail, "%s of the text: \"%s\"%s%s", place, e.excerpt, e.why[0] ? ": " : "", e.why);
    SetErrorDetail(err, detail);
    return err;
}

// Gives a coordinate argument as an int. The range is tested on the double before the cast,
// because converting a number outside the int range is undefined in C++. The fraction is cut
// toward zero, so 10.9 becomes 10 and -10.9 becomes -10. On an error the output is left untouched.
static int PositionArg(lvState *L, int index, int *out)
{
    double v = CheckNumberArg(L, index);
    if (!IsGeometryNumber(v)) return ERR_WRONGUSAGE;
    *out = (int)v;
    return 0;
}

// ---- Measuring ---------------------------------------------------------------------

// The encoding and char spacing of TextWidth and TextExtent: a table with
// "encoding" and "charspacing", or a number that is the encoding.
static int MeasureOptions(lvState *L, int index, int *encoding, int *charSpacing)
{
    *encoding = GetDefaultTextEncoding();
    *charSpacing = 0;
    // The defaults are already stored at this point, so a nil or missing argument means the
    // default encoding and no extra spacing. Only the table form can set a spacing; a plain number
    // sets the encoding alone.
    int type = GetValueType(L, index);
    if (type == LV_TTABLE) {
        GetFieldInt(L, index, "encoding", encoding);
        GetFieldInt(L, index, "charspacing", charSpacing);
        *charSpacing = ClampSpacing(*charSpacing);
    } else if (type != LV_TNIL && type != LV_TNONE) {
        *encoding = TextIntArg(L, index);
    }
    // The test covers the default encoding as well as a given one. Encodings 0 and 1 are the two
    // the commands accept; 1 is the one CmdCreateFont decodes as UTF-8.
    return *encoding == 0 || *encoding == 1 ? 0 : ERR_BADENCODING;
}

// Reads and measures for both TextWidth and TextExtent, so the two accept the same arguments and
// agree on the result. The metrics are cleared once the arguments have passed, and the caller may
// read them only when 0 is returned.
static int MeasureArgs(lvState *L, lvTextMetrics *m)
{
    CheckArgCount(L, 1, 2, 0, 0);
    int encoding, spacing;
    size_t length = 0;
    const char *text = CheckStringArg(L, 1, &length);
    if (int err = MeasureOptions(L, 2, &encoding, &spacing)) return err;
    *m = {};
    // Empty text never reaches the engine: the cleared metrics are the answer, giving width 0 and
    // a box of zeros. A bad encoding is still reported for it, because the options were read
    // before this line.
    if (length == 0) return 0;
    return MeasureStyledText(encoding, spacing, nullptr, m, text, length);
}

static int CmdTextWidth(lvState *L)
{
    lvTextMetrics m;
    if (int err = MeasureArgs(L, &m)) return err;
    // The width is the advance, the distance the text moves the pen, and not the width of the
    // visible box. The box is what TextExtent reports.
    PushNumber(L, m.advance);
    return 1;
}

static int CmdTextHeight(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    CheckStringArg(L, 1, nullptr);
    // The answer is the line height of the current font and doesn't depend on the text. One
    // letter, an empty string and a text of three lines all give the same number; the argument is
    // only checked to be a string.
    PushNumber(L, CurrentTextFont()->height);
    return 1;
}

static int CmdTextExtent(lvState *L)
{
    lvTextMetrics m;
    if (int err = MeasureArgs(L, &m)) return err;
    // Text with neither advance nor height reports a box of zeros, whatever the bounds and
    // extensions in the metrics hold.
    bool empty = m.advance == 0 && m.height == 0;
    PushNewTable(L);
    // Each edge of the box is the glyph bound plus the extension on that side. With minX 2 and
    // leftExtension -3, "minx" is -1, so the box may begin left of the text's origin.
    SetFieldInt(L, "minx", empty ? 0 : m.leftExtension + m.minX);
    SetFieldInt(L, "maxx", empty ? 0 : m.rightExtension + m.maxX);
    SetFieldInt(L, "miny", empty ? 0 : m.topExtension + m.minY);
    SetFieldInt(L, "maxy", empty ? 0 : m.bottomExtension + m.maxY);
    SetFieldInt(L, "width", m.advance);
    SetFieldInt(L, "height", m.height);
    return 1;
}

static int CmdGetKerningPair(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    size_t la = 0, lb = 0;
    const char *a = CheckStringArg(L, 1, &la);
    const char *b = CheckStringArg(L, 2, &lb);
    int encoding = GetDefaultTextEncoding();
    if (GetValueType(L, 3) != LV_TNONE && GetValueType(L, 3) != LV_TNIL) encoding = TextIntArg(L, 3);
    // The encoding is tested before the empty strings are, so a wrong encoding is an error even
    // where the answer would have been 0.
    if (encoding != 0 && encoding != 1) return ERR_BADENCODING;
    // Without a character on both sides there is no pair to kern, and the answer is 0.
    if (la == 0 || lb == 0) {
        PushNumber(L, 0);
        return 1;
    }
    // The engine takes the pair as one run of bytes, so the two strings are joined. They are
    // copied by length, which keeps a zero byte inside either of them.
    std::string pair(a, la);
    pair.append(b, lb);
    // FORM_NORMAL is only the mark of a plain style, so it is taken out before the style bits go
    // to the engine.
    PushNumber(L, GetFontKerning(TextFonts(), CurrentTextFont(), pair.data(), pair.size(), GetFontStyle()->style & ~FORM_NORMAL,
                                 encoding));
    return 1;
}

// ---- Opening fonts -----------------------------------------------------------------

// What SetFont and OpenFont were asked for.
struct lvFontRequest {
    std::string name;              // as the font manager takes it (a linked file's ":::chunk" name)
    std::vector<uint8_t> linked;   // the linked file's bytes
    int isLinked = 0;
    int size = 0;
    // These values hold when a script gives no options table. CmdSetFont and CmdOpenFont both
    // start from them, so a changed default changes both commands.
    int engine = FONTENGINE_NATIVE, cache = 1, usePoints = 0, charMap = CHARMAP_DEFAULT;
    char loader[256] = "";
    char adapter[256] = "";
    lvUserTag *userTags = nullptr;
    // The request owns the user tags that ReadFontRequest stores in it, and releases them on
    // whichever return the command takes. Pass a request by pointer, as the functions here do; a
    // copy would release the same list twice.
    ~lvFontRequest() { FreeUserTags(userTags, 0); }
};

// A linked file's bytes, read whole.
static int ReadLinkedFont(const char *name, std::vector<uint8_t> &bytes)
{
    lvVFile *file = OpenVFile(name, LV_VF_READ, nullptr, nullptr);
    if (!file) return ERR_READ;
    int64_t size = GetVFileSize(file);
    int err = 0;
    // The size is checked before the buffer is made. An empty file, a negative size and anything
    // above 2^30 bytes (1,073,741,824) count as unreadable, so a false size can't ask for a huge
    // allocation.
    if (size <= 0 || size > (int64_t)1 << 30) {
        err = ERR_READ;
    } else {
        bytes.resize((size_t)size);
        // A short read is an error, since the font would otherwise be opened from data whose end
        // is only the zeros that resize put there.
        if (ReadVFile(file, bytes.data(), size) != size) err = ERR_READ;
    }
    // Both outcomes come through here, so the file is closed after a failure too. An early return
    // above would leave it open.
    CloseVFile(file);
    return err;
}

// Name at index, size at index + 1, options table at index + 2.
static int ReadFontRequest(lvState *L, int index, lvFontRequest *r)
{
    int linked = 0;
    // A ".ttf" or ".otf" name linked into the applet is a plain linked file: the font
    // manager opens it through the file layer by its ":::chunk" name. Other linked names
    // are linked-font blocks.
    bool fontFile = NamesFontFile(CheckStringArg(L, index, nullptr));
    // The call answers the name to open and sets "linked" when the argument refers to a linked
    // file. That is why the font file test on the script's own argument is made separately, before
    // this line.
    const char *name = GetLinkedFileArg(L, index, 1, &linked);
    r->name = name;
    r->size = TextIntArg(L, index + 1);
    int options = index + 2;
    if (GetValueType(L, options) == LV_TTABLE) {
        GetFieldInt(L, options, "engine", &r->engine);
        GetFieldBool(L, options, "cache", &r->cache);
        GetFieldBool(L, options, "usepoints", &r->usePoints);
        GetFieldInt(L, options, "charmap", &r->charMap);
        GetFieldStringBuf(L, options, "loader", r->loader, sizeof r->loader);
        GetFieldStringBuf(L, options, "adapter", r->adapter, sizeof r->adapter);
        // The tags go straight into the request, so its destructor releases them even if a later
        // check in this function fails.
        if (int err = ReadUserTags(L, options, nullptr, nullptr, &r->userTags)) return err;
    } else if (GetValueType(L, options) != LV_TNONE && GetValueType(L, options) != LV_TNIL) {
        return ERR_TABEXPECTED;
    }
    // A size of 0 or below is refused for both commands. The test follows the options, so a wrong
    // third argument is reported before a wrong size.
    if (r->size <= 0) return ERR_WRONGUSAGE;
    // The bytes are read here only for a linked-font block. A plain name, or a linked ".ttf" or
    // ".otf", leaves isLinked at 0 and is opened by name.
    if (linked && IsChunkName(name) && !fontFile) {
        r->isLinked = 1;
        if (ReadLinkedFont(name, r->linked)) return ERR_READ;
    }
    return 0;
}

static int OpenRequestedFont(lvFontRequest *r, lvFont **font)
{
    char loaders[256];
    // Loaders are chosen in three steps: the "loader" option, then the configured default loader,
    // then the list that belongs to the engine number. A default that can't be copied or is empty
    // counts as none, so the engine's list applies.
    if (r->loader[0]) {
        std::snprintf(loaders, sizeof loaders, "%s", r->loader);
    } else if (!CopyDefaultLoader(loaders, sizeof loaders, 5) || !loaders[0]) {
        std::snprintf(loaders, sizeof loaders, "%s", EngineToLoaderList(r->engine));
    }
    lvFontManager *fm = TextFonts();
    // The linked bytes are passed as a pointer into the request, which lives in the calling
    // command, so they last for the whole call. A font that isn't linked passes null and a length
    // of 0.
    int err = OpenFontByName(fm, r->name.c_str(), r->size, r->cache, r->usePoints, r->charMap,
                             r->isLinked ? r->linked.data() : nullptr, r->isLinked ? r->linked.size() : 0, loaders,
                             r->adapter, font);
    // The manager's own text explains only a font that could not be opened. Other errors go back
    // without it, since the text might belong to an earlier attempt.
    if (err == ERR_OPENFONT) SetErrorStringArg(fm->errorText);
    return err;
}

static int CmdSetFont(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvFontRequest r;
    if (int err = ReadFontRequest(L, 1, &r)) return err;
    lvFont *font = nullptr;
    if (int err = OpenRequestedFont(&r, &font)) return err;
    // The font is selected last. If reading the request or opening the font fails, the current
    // font stays as it was.
    SelectTextFont(font);
    return 0;
}

static int CmdOpenFont(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    int isNil = 0;
    // A nil identifier asks for one to be chosen. The command then returns the new identifier;
    // with a number given it returns nothing, since the script already knows it. CreateFont and
    // the text object commands follow the same rule.
    int number = GetIntArgOrNil(L, 1, &isNil);
    lvFontRequest r;
    if (int err = ReadFontRequest(L, 2, &r)) return err;
    lvFont *font = nullptr;
    if (int err = OpenRequestedFont(&r, &font)) return err;
    lvFontObject *object = nullptr;
    // The font is tied to an object but not selected. A script has to call UseFont before text
    // appears in it.
    if (int err = AddFontObject(number, isNil != 0, font, &object)) return err;
    if (!isNil) return 0;
    PushObjectId(L, GetObjectIdOf(&object->header));
    return 1;
}

static int CmdCloseFont(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return RemoveFontObject(GetObjectIdArg(L, 1));
}

static int CmdUseFont(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvFontObject *object = nullptr;
    if (int err = FindFontById(GetObjectIdArg(L, 1), &object)) return err;
    // This is the same selection SetFont ends with, but the font is already open, so nothing is
    // loaded here.
    SelectTextFont(object->font);
    return 0;
}

// ---- The font list, glyph caches, font paths ------------------------------------------

static int CmdGetAvailableFonts(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    lvFontManager *fm = TextFonts();
    // A list left from an earlier call is dropped first, so the answer shows the fonts that can be
    // found now. The new list is dropped again at the end, once its strings and numbers are in
    // script tables.
    DropFontList(fm);
    BuildFontList(fm, 1);
    PushNewTable(L);
    int n = 0;
    for (const lvFontListEntry *e = fm->fontList; e; e = e->next) {
        PushNewTable(L);
        SetFieldString(L, "name", e->fullName);
        SetFieldString(L, "family", e->family);
        SetFieldInt(L, "bitmap", e->bitmap ? 1 : 0);
        SetFieldInt(L, "weight", e->weight);
        SetFieldInt(L, "slant", e->slant);
        // The key goes on the stack before its table. When the sizes are filled in, the stack
        // holds the entry, the key "sizes" and the table, so the entry is at -3 for the store
        // below.
        PushString(L, "sizes");
        PushNewTable(L);
        for (int i = 0; i < e->sizeCount; i++) {
            PushNumber(L, e->sizes[i]);
            SetTableItemRaw(L, -2, i);
        }
        SetTableValueRaw(L, -3);
        // The finished entry is on top and the outer list beneath it at -2. Both the list and its
        // "sizes" tables count from 0, as the script tables in these commands do.
        SetTableItemRaw(L, -2, n++);
    }
    DropFontList(fm);
    return 1;
}

static int CmdFreeGlyphCache(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    int which = TextIntArg(L, 1);
    // 0 clears the glyph caches of all fonts, for which the manager is given no font. Any other
    // number means the font object in argument 2, and that argument is not looked at for 0.
    if (which == 0) {
        FreeGlyphCaches(TextFonts(), nullptr);
        return 0;
    }
    lvFontObject *object = nullptr;
    if (int err = FindFontById(GetObjectIdArg(L, 2), &object)) return err;
    // The manager's topaz font is passed over without an error: the command succeeds and its cache
    // stays.
    if (object->font != TextFonts()->topaz) FreeGlyphCaches(TextFonts(), object->font);
    return 0;
}

static int CmdAddFontPath(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    const char *path = CheckStringArg(L, 1, nullptr);
    int err = AddFontPath(TextFonts(), path);
    // The refused path is attached to the error, so the report can say which one it was.
    if (err) SetErrorStringArg(path);
    return err;
}

static int CmdGetCharMaps(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    const lvFont *font = CurrentTextFont();
    PushNewTable(L);
    // At most 32 maps are listed, whatever count the font states. A font with 40 gives entries 0
    // to 31.
    int count = font->faceCharMapCount < 32 ? font->faceCharMapCount : 32;
    for (int i = 0; i < count; i++) {
        PushNumber(L, font->faceCharMaps[i]);
        SetTableItemRaw(L, -2, i);
    }
    return 1;
}

// ---- Colours and style ------------------------------------------------------------------

static int CmdSetFontColor(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    uint32_t colour = (uint32_t)CheckWrappedIntArg(L, 1);
    GetFontStyle()->colour = colour;
    // Setting the font colour also sets the second colour, the one SetBulletColor changes. A
    // script that wants different bullets must therefore call SetBulletColor after SetFontColor,
    // not before.
    GetFontStyle()->secondColour = colour;
    return 0;
}

static int CmdGetFontColor(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    PushNumber(L, GetFontStyle()->colour);
    return 1;
}

static int CmdSetBulletColor(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    // Only the second colour changes here, so the text keeps its own colour.
    GetFontStyle()->secondColour = (uint32_t)CheckWrappedIntArg(L, 1);
    return 0;
}

static int CmdGetBulletColor(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    PushNumber(L, GetFontStyle()->secondColour);
    return 1;
}

// SetFontStyle(style[, table]) or (SHADOW, colour[, size[, direction]]) or
// (EDGE, colour[, size]). The style changes only when every argument is good.
static int CmdSetFontStyle(lvState *L)
{
    CheckArgCount(L, 1, 4, 0, 0);
    // Changes are made on a copy and stored at the end. A wrong argument found halfway leaves the
    // style in force untouched.
    lvFontStyle s = *GetFontStyle();
    int flags = TextIntArg(L, 1);
    int count = GetStackTop(L);
    // FORM_NORMAL overrides the other flags given with it and clears the style. Only the style
    // bits are replaced: the shadow and border colours and sizes stay, and apply again when a
    // later call sets those flags without new values.
    if (flags & FORM_NORMAL) {
        if (count > 1 && GetValueType(L, 2) != LV_TTABLE) return ERR_TOOMANYARGS;
        GetFontStyle()->style = FORM_NORMAL;
        return 0;
    }
    // In the table form, fields are read only for the flags that are set. A "bordersize" given
    // with the shadow flag alone has no effect.
    if (count == 2 && GetValueType(L, 2) == LV_TTABLE) {
        if (flags & FORM_SHADOW) {
            GetFieldColour(L, 2, "shadowcolor", &s.shadowColour);
            GetFieldInt(L, 2, "shadowsize", &s.shadowSize);
            GetFieldInt(L, 2, "shadowdir", &s.shadowDirection);
        }
        if (flags & FORM_BORDER) {
            GetFieldColour(L, 2, "bordercolor", &s.borderColour);
            GetFieldInt(L, 2, "bordersize", &s.borderSize);
        }
    } else if (flags == FORM_SHADOW) {
        // The positional form applies only when shadow is the single flag, because with two flags
        // it would be unclear which effect the values belong to. Values left out keep what the
        // style already has.
        if (count >= 2) s.shadowColour = (uint32_t)CheckWrappedIntArg(L, 2);
        if (count >= 3) s.shadowSize = TextIntArg(L, 3);
        if (count >= 4) s.shadowDirection = TextIntArg(L, 4);
    } else if (flags == FORM_BORDER) {
        // A border has no direction, so a fourth argument is refused here although the shadow form
        // takes one.
        if (count >= 4) return ERR_TOOMANYARGS;
        if (count >= 2) s.borderColour = (uint32_t)CheckWrappedIntArg(L, 2);
        if (count >= 3) s.borderSize = TextIntArg(L, 3);
    } else if (count > 1) {
        return ERR_TOOMANYARGS;
    }
    // The new flags are added to those already set. Shadow followed by border gives both; a script
    // has to pass FORM_NORMAL to get rid of either. The FORM_NORMAL mark is removed, since the
    // style is no longer plain.
    s.style = (s.style & ~FORM_NORMAL) | flags;
    ClampTextStyle(&s);
    *GetFontStyle() = s;
    return 0;
}

static int CmdGetFontStyle(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    const lvFontStyle *s = GetFontStyle();
    // The internal mark is hidden from scripts, so a plain style reads as 0.
    PushNumber(L, s->style & ~FORM_NORMAL);
    // The table comes as a second result only when a shadow or border is on. Otherwise the command
    // has one result and a script sees nil for the second.
    if (!(s->style & (FORM_SHADOW | FORM_BORDER))) return 1;
    PushNewTable(L);
    if (s->style & FORM_SHADOW) {
        SetFieldUInt(L, "shadowcolor", s->shadowColour);
        SetFieldInt(L, "shadowsize", s->shadowSize);
        SetFieldInt(L, "shadowdir", s->shadowDirection);
    }
    if (s->style & FORM_BORDER) {
        SetFieldInt(L, "bordersize", s->borderSize);
        SetFieldUInt(L, "bordercolor", s->borderColour);
    }
    return 2;
}

static int CmdUseFormatTags(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    int type = GetValueType(L, 1);
    // Takes a boolean or a number, where any number but 0 turns tags on. The setting is the
    // starting value for later text; the "useformattags" option overrides it for a single call.
    GetTextLibrary()->formatTags = type == LV_TBOOLEAN ? ValueToBoolean(L, 1) : CheckNumberArg(L, 1) != 0;
    return 0;
}

// ---- Text output -----------------------------------------------------------------------

// "#NAME" inside a format tag: the number of a script constant.
static int TagConstant(void *context, const char *name, size_t length, int *value)
{
    // The engine passes the name without its "#" and with a length. The sign is put back because
    // the constant parser expects the form used in scripts.
    std::string ref = "#";
    ref.append(name, length);
    size_t consumed = 0;
    const char *text = nullptr;
    // The number is narrowed through 64 bits to an unsigned 32-bit value and then to int, so large
    // colour-like values keep their bits. 4294967295 (0xFFFFFFFF) arrives as -1 rather than
    // leaving the range of a direct cast.
    double number = 0;
    if (int err = ParseScriptConstantRef((lvState *)context, ref.c_str(), &consumed, &text, &number)) return err;
    // A string constant has no numeric value, so a tag that names one fails instead of reading as
    // 0.
    if (text) return ERR_VALUEEXPECTED;
    *value = (int)(uint32_t)NumberToInt64(number);
    return 0;
}

// Fills in the options common to text output and text objects. What the caller's own arguments say
// is applied afterwards, so it has to be called before them.
void InitTextCommandOptions(lvState *L, lvTextOptions *o, int objectType)
{
    // This sets the whole structure to its defaults, so it must come first; the lines below
    // overwrite single fields of it.
    InitTextOptions(o, GetDefaultTextEncoding());
    // The style is copied. Options such as "color" or "pen" change this copy for one call and
    // leave the current style alone.
    o->style = *GetFontStyle();
    o->objectType = objectType;
    o->formatTagsOff = !GetTextLibrary()->formatTags;
    o->lookup = TagConstant;
    // The state travels as the lookup's context and comes back as the first argument of
    // TagConstant. The options may therefore be used only while this state is alive.
    o->lookupContext = L;
    // Pens take the place of colours when pen mode draws on a palette output.
    lvDrawOutput out;
    // Pens are used only if three things hold: pen mode is on, the output can be captured, and it
    // has a palette. If any of them fails, the text is drawn in colours.
    o->paletteMode = RasterState.paletteMode == PALETTEMODE_PEN && CaptureDrawOutput(nullptr, &out, 0) == 0 &&
                     out.palette != nullptr;
}

int InitTextLayerOptions(lvState *L, int objectType, lvTextOptions *o)
{
    InitTextCommandOptions(L, o, objectType);
    // Only Print depends on the cursor and margins. For other kinds of text the common options are
    // the whole answer, and the display's text state isn't asked for.
    if (objectType != LV_TEXT_PRINT) return 0;
    // Print's own start: the text cursor within the margins, with the display's tab stops.
    lvDisplayTextState state;
    if (int err = GetDisplayTextState(&state)) return err;
    o->cursorX = *state.cursorX;
    o->cursorY = *state.cursorY;
    o->leftMargin = *state.marginLeft;
    // Both margins belong to the line, hence the 1: margins 0 and 639 give a wrap width of 640.
    // The floor below keeps the width at 1 or more.
    o->wrapWidth = *state.marginRight - *state.marginLeft + 1;
    if (o->wrapWidth < 1) o->wrapWidth = 1;
    o->tabCount = state.tabs->count;
    std::copy(state.tabs->stops, state.tabs->stops + state.tabs->count, o->tabs);
    return 0;
}

// Numbers of the table field name from index 0 until the first missing one.
// 0 and whether it was there, or ERR_TABEXPECTED3, ERR_NUMTABLEARG, ERR_INTERNAL (more
// than limit entries, unless the entries past the limit are to be ignored).
static int ReadNumberList(lvState *L, int index, const char *name, int limit, std::vector<int> &out, bool *given,
                          bool ignoreExtras = false)
{
    *given = false;
    out.clear();
    // From here on one extra value lies on the stack, and every return below has to take it off
    // again. Setting the top to -2 removes one value.
    int type = PushFieldValue(L, index, name);
    if (type == LV_TNIL || type == LV_TNONE) {
        SetStackTop(L, -2);
        return 0;
    }
    if (type != LV_TTABLE) {
        SetStackTop(L, -2);
        SetErrorStringArg(name);
        return ERR_TABEXPECTED3;
    }
    *given = true;
    // The list's position is kept as an absolute index, because a relative one would shift with
    // each item pushed in the loop.
    int table = GetStackTop(L);
    for (int i = 0;; i++) {
        GetTableItemRaw(L, table, i);
        int t = GetValueType(L, -1);
        // The first gap ends the list. Entries 5, nil, 7 give just the 5.
        if (t == LV_TNIL) {
            SetStackTop(L, -2);
            break;
        }
        // With extras ignored, the limit is tested before the type, so anything may follow the
        // last entry that counts. Without that, an extra entry that isn't a number is reported as
        // such, and an extra number as too many.
        if ((int)out.size() >= limit && ignoreExtras) {
            SetStackTop(L, -2);
            break;
        }
        if (t != LV_TNUMBER) {
            // Cutting back to just below the table removes the item and the table together. A
            // single pop would leave the table behind.
            SetStackTop(L, table - 1);
            SetErrorStringArg(name);
            return ERR_NUMTABLEARG;
        }
        if ((int)out.size() >= limit) {
            SetStackTop(L, table - 1);
            return ERR_INTERNAL;
        }
        int v = 0;
        if (int err = WholeFromNumber(ValueToNumber(L, -1), &v)) {
            SetStackTop(L, table - 1);
            return err;
        }
        out.push_back(v);
        SetStackTop(L, -2);
    }
    // The loop has already removed its last item, so this takes off the list itself and leaves the
    // stack as the caller had it.
    SetStackTop(L, table - 1);
    return 0;
}

// "tabs": at most 31 stops, sorted.
int ReadTextTabs(lvState *L, int index, lvTextOptions *o)
{
    std::vector<int> stops;
    bool given = false;
    if (int err = ReadNumberList(L, index, "tabs", LV_TEXT_LEVELS - 1, stops, &given)) return err;
    // Without a "tabs" field the stops already in the options stay. An empty table does count as
    // given and leaves no stops at all.
    if (!given) return 0;
    // Sorting lets a script name the stops in any order: 200, 50, 120 is stored as 50, 120, 200.
    std::sort(stops.begin(), stops.end());
    o->tabCount = (int)stops.size();
    std::copy(stops.begin(), stops.end(), o->tabs);
    return 0;
}

// "listbullet", "listindent", "listoffset", "listspacing": one value for all
// levels under "def" and the name, then the levels by index.
int ReadListOptions(lvState *L, int index, lvTextOptions *o)
{
    // Each row ties an option name to its array of levels. The flag allows negative values in the
    // per-level list, which only "listspacing" has.
    struct Option { const char *name; int *levels; bool negative; } options[] = {
        {"listbullet", o->listBullet, false}, {"listindent", o->listIndent, false},
        {"listoffset", o->listOffset, false}, {"listspacing", o->listSpacing, true}};
    for (const Option &opt : options) {
        char def[32];
        std::snprintf(def, sizeof def, "def%s", opt.name);
        int type = PushFieldValue(L, index, def);
        if (type != LV_TNIL && type != LV_TNONE) {
            if (type != LV_TNUMBER) {
                SetStackTop(L, -2);
                SetErrorStringArg(def);
                return ERR_TABEXPECTED3;
            }
            int v = 0;
            int err = WholeFromNumber(ValueToNumber(L, -1), &v);
            // The value for all levels may not be negative for any of the four options,
            // "listspacing" included. Negative spacing has to be given level by level.
            if (err || v < 0) {
                SetStackTop(L, -2);
                return err ? err : ERR_WRONGUSAGE;
            }
            // The common value fills all levels first and the list then overwrites from level 0.
            // With "deflistindent" 4 and "listindent" 8, 12, the levels read 8, 12, 4, 4 and so
            // on. The other order would lose the list.
            for (int i = 0; i < LV_TEXT_LEVELS; i++) opt.levels[i] = v;
        }
        SetStackTop(L, -2);
        std::vector<int> values;
        bool given = false;
        if (int err = ReadNumberList(L, index, opt.name, LV_TEXT_LEVELS, values, &given)) return err;
        for (size_t i = 0; i < values.size(); i++) {
            // A list shorter than the number of levels is fine: the levels it doesn't reach keep
            // the common value or the earlier default.
            if (values[i] < 0 && !opt.negative) return ERR_WRONGUSAGE;
            opt.levels[i] = values[i];
        }
    }
    return 0;
}

static int ReadTextOutOptions(lvState *L, int index, lvTextOptions *o)
{
    // TextOut and CreateTextObject both read their tables here, so a field added here works in
    // both. The encoding is read but not judged; each command tests it afterwards, for the
    // positional form too.
    GetFieldInt(L, index, "align", &o->align);
    GetFieldInt(L, index, "wordwrap", &o->wrapWidth);
    GetFieldInt(L, index, "encoding", &o->encoding);
    GetFieldColour(L, index, "color", &o->style.colour);
    GetFieldInt(L, index, "pen", &o->style.drawPen);
    GetFieldInt(L, index, "linespacing", &o->lineSpacing);
    GetFieldInt(L, index, "charspacing", &o->charSpacing);
    // Spacings are limited before layout adds them up, so 40000 becomes 32767 and -40000 becomes
    // -32768.
    o->lineSpacing = ClampSpacing(o->lineSpacing);
    o->charSpacing = ClampSpacing(o->charSpacing);
    GetFieldBool(L, index, "listmode", &o->listMode);
    GetFieldInt(L, index, "framemode", &o->frameMode);
    GetFieldBool(L, index, "simplelist", &o->simpleList);
    // Presence is asked for separately, because a missing field must leave the setting of
    // UseFormatTags in force. The option says "use" and the field says "off", hence the negation.
    int tags = 1, present = 0;
    GetFieldBool(L, index, "useformattags", &tags, &present);
    if (present) o->formatTagsOff = !tags;
    int frame = 0;
    // Frames count from 1, and 0 or less is refused. Without the field the frame from the defaults
    // stays.
    if (GetFieldInt(L, index, "frame", &frame)) {
        if (frame < 1) return ERR_ANIMFRAME;
        o->frame = frame;
    }
    if (int err = ReadTextTabs(L, index, o)) return err;
    if (int err = ReadListOptions(L, index, o)) return err;
    bool given = false;
    // The limit is 2^24 entries (16,777,216); a longer table is an error and not cut short.
    if (int err = ReadNumberList(L, index, "wraptable", 1 << 24, o->wrapTable, &given)) return err;
    // Whether the table was there is kept apart from its contents, so that an empty wrap table
    // differs from none.
    o->wrapTableGiven = given;
    return 0;
}

// Values from -105000 to -15000 are position constants, such as centring, and not pixels. They are
// resolved against the output once the image size is known. An ordinary coordinate can't use this
// range: -14999 is still a pixel position, -15000 isn't.
static bool IsSpecialCoordinate(int v) { return v <= -15000 && v >= -105000; }

// Whether TextOut's draw tags at index leave the text where its coordinates put it, at its
// own size: no anchor and no transform, whatever size the image has (read at two sizes, so
// that tags giving a size never pass).
static bool TextTagsKeepPlace(lvState *L, int index)
{
    if (GetValueType(L, index) != LV_TTABLE) return true;
    for (int size : {7919, 104729}) {
        lvDrawTags tags;
        lvStyleTags style;
        std::memset(&tags, 0, sizeof tags);
        std::memset(&style, 0, sizeof style);
        // Tags that fail to parse count as moving the text. No window is set then, and the error
        // is reported by the second parse in CmdTextOut.
        if (ParseDrawTags(L, index, size, size, size, size, 0, &tags, &style,
                          DRAWTAGS_FROMTEMPLATE | DRAWTAGS_NEEDTABLE))
            return false;
        const lvMatrix2D &m = tags.matrix;
        if (tags.anchorX != 0 || tags.anchorY != 0 || !(m.sx == 1 && m.rx == 0 && m.ry == 0 && m.sy == 1))
            return false;
    }
    return true;
}

// TextOut(x, y, text[, options]) or TextOut(x, y, text, align[, wordwrap]).
static int CmdTextOut(lvState *L)
{
    CheckArgCount(L, 3, 5, 0, 0);
    int x = 0, y = 0;
    if (int err = PositionArg(L, 1, &x)) return err;
    if (int err = PositionArg(L, 2, &y)) return err;
    size_t length = 0;
    const char *text = CheckStringArg(L, 3, &length);
    lvTextOptions o;
    InitTextCommandOptions(L, &o, LV_TEXT_TEXTOUT);
    if (GetValueType(L, 4) == LV_TTABLE) {
        // The table form takes nothing after the table. A wrap width belongs inside it as
        // "wordwrap".
        if (GetStackTop(L) > 4) return ERR_TOOMANYARGS;
        if (int err = ReadTextOutOptions(L, 4, &o)) return err;
    } else if (GetValueType(L, 4) != LV_TNONE && GetValueType(L, 4) != LV_TNIL) {
        o.align = TextIntArg(L, 4);
        if (GetStackTop(L) >= 5) o.wrapWidth = TextIntArg(L, 5);
    }
    // Tested after both argument forms, so the default, the table's value and no value at all go
    // through the same check.
    if (o.encoding != 0 && o.encoding != 1) return ERR_BADENCODING;
    lvDisplayTextState state;
    // The call is made for its error: without a text state the command stops before any layout.
    // TextOut neither reads nor moves the text cursor.
    if (int err = GetDisplayTextState(&state)) return err;
    o.text = text;
    o.length = length;
    o.x = x, o.y = y;
    // Text that stays where its coordinates put it is made only as far as the output can
    // show it: a megabyte line is an image of gigabytes otherwise.
    if (!IsSpecialCoordinate(x) && !IsSpecialCoordinate(y) && TextTagsKeepPlace(L, 4)) SetVisibleTextWindow(x, y, &o);
    lvTextImage image;
    // A first layout at normal size is always needed, because the draw tags below are read against
    // the image's width and height.
    if (int err = LayoutVisibleText(TextFonts(), CurrentTextFont(), &o, &image)) return WithTagPlace(err);
    // Draw tags in the options table scale or turn the text: it is laid out
    // again in the scaled font where the font scales.
    double anchorX = 0, anchorY = 0;
    // The style tags of the table (name, group, hidden, insert position, transparency,
    // shadow, border, filters) go with the text to its layer, or style its drawing.
    lvStyleTags style;
    bool styled = false;
    if (GetValueType(L, 4) == LV_TTABLE) {
        lvDrawTags tags;
        std::memset(&tags, 0, sizeof tags);
        std::memset(&style, 0, sizeof style);
        styled = true;
        if (int err = ParseDrawTags(L, 4, image.width, image.height, image.width, image.height, 0, &tags, &style,
                                    DRAWTAGS_FROMTEMPLATE | DRAWTAGS_NEEDTABLE))
            return err;
        anchorX = tags.anchorX, anchorY = tags.anchorY;
        const lvMatrix2D &m = tags.matrix;
        // The identity matrix is the common case and keeps the image already made. Anything else
        // costs a second layout.
        if (!(m.sx == 1 && m.rx == 0 && m.ry == 0 && m.sy == 1)) {
            const double matrix[4] = {m.sx, m.rx, m.ry, m.sy};
            lvTextImage transformed;
            // A turn given with its scale factors: the scale lays the text
            // out again, the turn goes to the image.
            int err = !tags.transformGiven && tags.rotate != 0
                          ? LayoutTextScaledTurned(TextFonts(), CurrentTextFont(), &o, tags.scaleX, tags.scaleY, tags.rotate,
                                                   tags.smoothScale, &transformed)
                          : LayoutTextTransformed(TextFonts(), CurrentTextFont(), &o, matrix, &transformed,
                                                  tags.smoothScale);
            if (err) return err;
            // The transformed image takes the place of the first, so the position below is worked
            // out from the new size and extensions.
            image = std::move(transformed);
        }
    }
    // A plain coordinate is moved by the image's extension and back by the anchored part of its
    // width. With x 100, extension -2, width 80 and anchor 0.5, the image starts at 100 - 2 - 40 =
    // 58. A position constant takes the width and anchor but no extension.
    int px = IsSpecialCoordinate(x) ? ResolveSpecialX(x, image.width, 0, anchorX)
                                    : x + image.leftExtension - (int)(image.width * anchorX);
    int py = IsSpecialCoordinate(y) ? ResolveSpecialY(y, image.height, 0, anchorY)
                                    : y + image.topExtension - (int)(image.height * anchorY);
    // Without an options table the style was never filled in, so null is passed in its place.
    return OutputTextImage(L, LV_TEXT_TEXTOUT, &o, &image, px, py, styled ? &style : nullptr);
}

// The arguments as "tostring" renders them, one blank between them.
static std::string JoinPrintValues(lvState *L)
{
    // The count is taken before anything is pushed. Each round of the loop leaves the stack as it
    // found it, so the indexes 1 to n keep meaning the arguments.
    int n = GetStackTop(L);
    std::string text;
    for (int i = 1; i <= n; i++) {
        if (i > 1) text.push_back(' ');
        // The global is looked up for each value, so a script that replaces "tostring" also
        // changes what Print writes.
        PushString(L, "tostring");
        GetTableValue(L, LV_GLOBALSINDEX);
        PushCopy(L, i);
        CallFunction(L, 1, 1);
        size_t length = ValueStringLength(L, -1);
        const char *s = ValueToString(L, -1);
        // A result without a string form adds nothing, though the blank before it stays. The
        // length is used for the copy, so zero bytes inside a value are kept.
        if (s) text.append(s, length);
        SetStackTop(L, -2);
    }
    return text;
}

// The text laid out at the text cursor within the margins, with the
// display's tab stops; the cursor ends after it.
int PrintAtTextCursor(lvState *L, const std::string &text)
{
    // The start values below match those InitTextLayerOptions sets for printed text. The two have
    // to change together, or text laid out again for a layer would wrap or begin differently.
    lvDisplayTextState state;
    if (int err = GetDisplayTextState(&state)) return err;
    lvTextOptions o;
    InitTextCommandOptions(L, &o, LV_TEXT_PRINT);
    o.text = text.data();
    o.length = text.size();
    o.cursorX = *state.cursorX;
    o.cursorY = *state.cursorY;
    o.leftMargin = *state.marginLeft;
    o.wrapWidth = *state.marginRight - *state.marginLeft + 1;
    if (o.wrapWidth < 1) o.wrapWidth = 1;
    o.tabCount = state.tabs->count;
    std::copy(state.tabs->stops, state.tabs->stops + state.tabs->count, o.tabs);
    // Layout may stop where the output ends. The window begins at the left margin, not at the
    // cursor's x, because the lines after the first start there.
    SetVisibleTextWindow(o.leftMargin, o.cursorY, &o);
    lvTextImage image;
    if (int err = LayoutVisibleText(TextFonts(), CurrentTextFont(), &o, &image)) return WithTagPlace(err);
    // The cursor's x isn't added here, since layout was already given it; the image is placed from
    // the left margin. The cursor moves only after the output succeeded: with margin 10 and a
    // final x of 35 it ends at 45, and its y grows by the final y.
    if (int err = OutputTextImage(L, LV_TEXT_PRINT, &o, &image, o.leftMargin + image.xShift + image.leftExtension,
                                  o.cursorY + image.topExtension))
        return err;
    *state.cursorX = o.leftMargin + o.finalX;
    *state.cursorY = o.cursorY + o.finalY;
    return 0;
}

static int CmdPrint(lvState *L)
{
    if (GetStackTop(L) < 1) return ERR_MISSINGPARAMTR;
    return PrintAtTextCursor(L, JoinPrintValues(L));
}

static int CmdNPrint(lvState *L)
{
    if (GetStackTop(L) < 1) return ERR_MISSINGPARAMTR;
    // The line end is part of the text that is laid out, so the layout itself moves the cursor to
    // the next line.
    return PrintAtTextCursor(L, JoinPrintValues(L) + "\n");
}

// ---- The text cursor and tabs ----------------------------------------------------------

static int CmdLocate(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    int x = 0, y = 0;
    if (int err = PositionArg(L, 1, &x)) return err;
    if (int err = PositionArg(L, 2, &y)) return err;
    // The cursor needs a real pixel position to continue from, so position constants are refused
    // instead of being resolved.
    if (IsSpecialCoordinate(x) || IsSpecialCoordinate(y)) return ERR_NOCOORDCST;
    lvDisplayTextState state;
    if (int err = GetDisplayTextState(&state)) return err;
    // An x outside the margins goes to the left margin, even if it lay beyond the right one: with
    // margins 20 and 300, x 400 becomes 20. The y is taken as given.
    if (x < *state.marginLeft || x > *state.marginRight) x = *state.marginLeft;
    *state.cursorX = x;
    *state.cursorY = y;
    return 0;
}

static int CmdSetMargins(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    int left = TextIntArg(L, 1), right = TextIntArg(L, 2);
    int unchecked = 0;
    // A true third argument or a number other than 0 skips the limits of the output, so margins
    // may lie outside it.
    if (GetStackTop(L) >= 3) unchecked = ValueToBoolean(L, 3) || (GetValueType(L, 3) == LV_TNUMBER && ValueToNumber(L, 3) != 0);
    lvDisplayTextState state;
    if (int err = GetDisplayTextState(&state)) return err;
    if (!unchecked) {
        if (left < 0) left = 0;
        // The last column is the width less 1, so on an output 640 wide a right margin of 900
        // becomes 639. An output without a known width sets no limit.
        if (state.outputWidth > 0 && right > state.outputWidth - 1) right = state.outputWidth - 1;
    }
    // Tested after the limits, which can turn a good pair into a bad one: 700 and 900 on a width
    // of 640 become 700 and 639 and are refused. Nothing has been stored yet, so the old margins
    // stay. New margins also send the cursor to the left margin at y 0.
    if (left >= right) return ERR_WRONGUSAGE;
    *state.marginLeft = left;
    *state.marginRight = right;
    *state.cursorX = left;
    *state.cursorY = 0;
    return 0;
}

static int CmdAddTab(lvState *L)
{
    int n = GetStackTop(L);
    if (n < 1) return ERR_MISSINGPARAMTR;
    lvDisplayTextState state;
    if (int err = GetDisplayTextState(&state)) return err;
    // Stops are added one at a time, so those before a refused one remain set.
    for (int i = 1; i <= n; i++)
        if (int err = AddTabStop(state.tabs, TextIntArg(L, i))) return err;
    return 0;
}

static int CmdResetTabs(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    lvDisplayTextState state;
    if (int err = GetDisplayTextState(&state)) return err;
    // Readers of the stops go by the count, so setting it to 0 is enough and the old values
    // needn't be cleared.
    state.tabs->count = 0;
    return 0;
}

// ---- Text objects ----------------------------------------------------------------------

// CreateTextObject(id, text[, options]) or (id, text[, align, wordwrap, encoding]).
static int CmdCreateTextObject(lvState *L)
{
    CheckArgCount(L, 2, 5, 0, 0);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 1, &isNil);
    size_t length = 0;
    const char *text = CheckStringArg(L, 2, &length);
    lvTextOptions o;
    InitTextCommandOptions(L, &o, LV_TYPE_TEXTOBJECT);
    int noAdjust = 0;
    if (GetValueType(L, 3) == LV_TTABLE) {
        if (GetStackTop(L) > 3) return ERR_TOOMANYARGS;
        if (int err = ReadTextOutOptions(L, 3, &o)) return err;
        GetFieldBool(L, 3, "noadjust", &noAdjust);
    } else if (GetValueType(L, 3) != LV_TNONE && GetValueType(L, 3) != LV_TNIL) {
        o.align = TextIntArg(L, 3);
        if (GetStackTop(L) >= 4) o.wrapWidth = TextIntArg(L, 4);
        if (GetStackTop(L) >= 5) o.encoding = TextIntArg(L, 5);
    }
    if (o.encoding != 0 && o.encoding != 1) return ERR_BADENCODING;
    o.text = text;
    o.length = length;
    // Text in pens takes the palette of the output it is laid out for.
    lvTextObjectPens pens = {};
    lvDrawOutput out;
    // The pens stay empty unless pen mode was found usable above. Palette and depth are taken from
    // the same captured output, so they fit each other.
    if (o.paletteMode && CaptureDrawOutput(nullptr, &out, 0) == 0 && out.palette) pens = {out.palette, out.depth};
    lvTextObject *object = nullptr;
    if (int err = CreateTextObjectRecord(TextFonts(), CurrentTextFont(), number, isNil != 0, o, &object, &pens))
        return WithTagPlace(err);
    // The flag has no part in the layout and is kept for DisplayTextObject, which then leaves the
    // image's extensions out of the position.
    object->noAdjust = noAdjust;
    if (!isNil) return 0;
    PushObjectId(L, GetObjectIdOf(&object->header));
    return 1;
}

static int CmdDisplayTextObject(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    lvTextObject *object = nullptr;
    if (int err = FindTextObjectById(GetObjectIdArg(L, 1), &object)) return err;
    int x = 0, y = 0;
    if (int err = PositionArg(L, 2, &x)) return err;
    if (int err = PositionArg(L, 3, &y)) return err;
    int tagsType = GetValueType(L, 4);
    // The type is checked by hand because a missing tag table is allowed, while any other value
    // must not be taken for one.
    if (tagsType != LV_TNONE && tagsType != LV_TNIL && tagsType != LV_TTABLE) return ERR_TABEXPECTED;
    // A layer lays a vector text object out again through its draw tags, never through a
    // transform of the object itself (1671 says to use the tags).
    const lvBlitDisplay *display = RasterState.currentDisplay;
    if (DrawingMakesLayers(display) && object->transformed && object->vectorFont) return 1671;
    const lvTextImage *image = &object->image;
    lvTextImage transformed;
    // The extensions move the image so that the text, and not the image's edge, sits at the given
    // coordinates. With "noadjust" they are 0 and the image's corner goes there.
    int ax = object->noAdjust ? 0 : image->leftExtension, ay = object->noAdjust ? 0 : image->topExtension;
    double anchorX = 0, anchorY = 0;
    // The transform the tags give the image: a layer lays the object out again through it.
    double shown[4] = {1, 0, 0, 1};
    bool turned = false;
    int smooth = 0;
    lvStyleTags style;
    // The style is always handed to the output below, even without tags, so it has to start
    // cleared.
    std::memset(&style, 0, sizeof style);
    if (tagsType == LV_TTABLE) {
        // The draw tags turn, filter and fade the object's image as they do a brush's.
        lvDrawTags tags;
        std::memset(&tags, 0, sizeof tags);
        if (int err = ParseDrawTags(L, 4, image->width, image->height, image->width, image->height, 0, &tags, &style,
                                    DRAWTAGS_FROMTEMPLATE | DRAWTAGS_NEEDTABLE))
            return err;
        anchorX = tags.anchorX, anchorY = tags.anchorY;
        const lvMatrix2D &m = tags.matrix;
        if (!(m.sx == 1 && m.rx == 0 && m.ry == 0 && m.sy == 1)) {
            // The result goes into a local image and the object keeps its own, so the next display
            // starts from the object's state and the turns don't add up.
            if (int err = TransformTextImage(*image, m.sx, m.rx, m.ry, m.sy, tags.smoothScale, &transformed))
                return err;
            // The pointer now refers to a local, which lives until this function returns and so
            // through the output call. The extensions are read again because a turned image has
            // its own.
            image = &transformed;
            if (!object->noAdjust) ax = image->leftExtension, ay = image->topExtension;
            // The matrix is remembered in the order sx, rx, ry, sy and passed on only when a
            // transform took place; otherwise the output gets null.
            shown[0] = m.sx, shown[1] = m.rx, shown[2] = m.ry, shown[3] = m.sy;
            turned = true, smooth = tags.smoothScale;
        }
    }
    // Same sums as in TextOut, with the extensions already dropped for "noadjust". The image
    // pointer may mean the transformed image, so its size counts here.
    int px = IsSpecialCoordinate(x) ? ResolveSpecialX(x, image->width, 0, anchorX)
                                    : x + ax - (int)(image->width * anchorX);
    int py = IsSpecialCoordinate(y) ? ResolveSpecialY(y, image->height, 0, anchorY)
                                    : y + ay - (int)(image->height * anchorY);
    return OutputTextObjectImage(L, GetObjectIdOf(&object->header), image, px, py, &style, turned ? shown : nullptr,
                                 smooth);
}

static int CmdFreeTextObject(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    return FreeTextObjectById(GetObjectIdArg(L, 1));
}

static int CmdCopyTextObject(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    lvObjectId source = GetObjectIdArg(L, 1);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 2, &isNil);
    lvTextObject *object = nullptr;
    // A number names the copy and the command returns nothing; for nil the new object's identifier
    // is returned.
    if (int err = CopyTextObjectRecord(source, number, isNil != 0, &object)) return err;
    if (!isNil) return 0;
    PushObjectId(L, GetObjectIdOf(&object->header));
    return 1;
}

static int SmoothArg(lvState *L, int index)
{
    // A missing or nil argument means no smoothing. Otherwise a boolean is taken as it is, and a
    // number counts as true unless it is 0.
    if (GetValueType(L, index) == LV_TNONE || GetValueType(L, index) == LV_TNIL) return 0;
    return GetValueType(L, index) == LV_TBOOLEAN ? ValueToBoolean(L, index) : CheckNumberArg(L, index) != 0;
}

// The text object of argument 1 for a change in place: it waits for the commands that use
// the object, as a free does.
static int FindChangingTextObject(lvState *L, lvTextObject **object)
{
    if (int err = FindTextObjectById(GetObjectIdArg(L, 1), object)) return err;
    // The lookup comes first, so a missing object gets its own error. An object that can't be
    // changed now is refused before Scale, Rotate or Transform touches it.
    return CheckObjectFree(&(*object)->header);
}

static int CmdScaleTextObject(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    lvTextObject *object = nullptr;
    if (int err = FindChangingTextObject(L, &object)) return err;
    // Percentages refer to the object's base size and not to its present width and height.
    double w = GetNumberOrPercentArg(L, 2, object->baseWidth, 1, nullptr);
    double h = GetNumberOrPercentArg(L, 3, object->baseHeight, 1, nullptr);
    // A size past the int range is none (ERR_OUTOFRANGE); within it, the engine refuses
    // what it cannot make.
    int width = 0, height = 0;
    if (int code = WholeFromNumber(w, &width)) return code;
    if (int code = WholeFromNumber(h, &height)) return code;
    if (width == KEEPASPRAT || height == KEEPASPRAT) {
        // A negative size mirrors the text: the kept side follows the other's length and
        // mirrors with it.
        int &given = width == KEEPASPRAT ? height : width;
        // INT32_MIN can't be negated within an int, so it isn't treated as a mirror and goes on
        // unchanged.
        bool mirrored = given < 0 && given != INT32_MIN;
        if (mirrored) given = -given;
        // Example with a base of 200 by 100, width -100 and the height kept: the width is made
        // 100, the 2:1 ratio gives height 50, and both signs are turned back to -100 and -50.
        if (int err = ApplyKeepAspect(object->baseWidth, object->baseHeight, &width, &height)) return err;
        if (mirrored) width = -width, height = -height;
    }
    return ScaleTextObject(TextFonts(), object, width, height, SmoothArg(L, 4));
}

static int CmdRotateTextObject(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    lvTextObject *object = nullptr;
    if (int err = FindChangingTextObject(L, &object)) return err;
    // The angle must be finite, since a value that isn't a number would spread through the whole
    // transform.
    return RotateTextObject(TextFonts(), object, CheckFiniteArg(L, 2), SmoothArg(L, 3));
}

static int CmdTransformTextObject(lvState *L)
{
    CheckArgCount(L, 5, 6, 0, 0);
    lvTextObject *object = nullptr;
    if (int err = FindChangingTextObject(L, &object)) return err;
    return TransformTextObject(TextFonts(), object, CheckFiniteArg(L, 2), CheckFiniteArg(L, 3), CheckFiniteArg(L, 4),
                               CheckFiniteArg(L, 5), SmoothArg(L, 6));
}

// ---- Image fonts -----------------------------------------------------------------------

// The brush's colours with their coverage in the top byte: alpha, mask or
// colour key of an RGB brush; the pens of a palette brush through its
// palette, the transparent pen left clear.
static int ReadBrushColours(lvBrush *b, std::vector<uint32_t> &argb, int *depth)
{
    int w = b->width, h = b->height;
    // The array starts as zeros, which means fully clear, so the palette branch can skip a
    // transparent pixel. The product is formed in size_t so that a large brush doesn't overflow an
    // int.
    argb.assign((size_t)w * h, 0);
    if (b->penBitmap && b->palette) {
        uint8_t *pens = nullptr;
        int rowBytes = 0;
        uintptr_t token = GetPlanePixels(b->penBitmap, &pens, &rowBytes, 0);
        if (!token || !pens) return ERR_LOCKBMAP;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int pen = pens[(size_t)y * rowBytes + x];
                // A pen other than the transparent one becomes its palette colour with full
                // coverage: 0x112233 is stored as 0xFF112233. Rows are stepped by rowBytes, which
                // may be more than the width.
                if (pen != b->transparentColour) argb[(size_t)y * w + x] = 0xFF000000u | (b->palette[pen] & 0xFFFFFF);
            }
        ReleasePlanePixels(token);
        *depth = b->depth;
        return 0;
    }
    if (!b->bitmap) return ERR_WRONGUSAGE;
    {
        // The lock lasts for this inner block only, so the bitmap is released before the alpha or
        // mask plane is opened.
        lvScopedLock lock(b->bitmap, LOCK_READONLY);
        if (!lock.token) return ERR_LOCKBMAP;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                // The top byte is dropped before the comparison, because the key is a 24-bit
                // colour. A negative key means there is none.
                uint32_t c = ReadLockPixel(&lock.lock, x, y) & 0xFFFFFF;
                bool keyed = b->transparentColour >= 0 && c == (uint32_t)b->transparentColour;
                argb[(size_t)y * w + x] = (keyed ? 0u : 0xFF000000u) | c;
            }
    }
    // Alpha is preferred to a mask, and either one replaces the coverage found through the colour
    // key. The colours themselves stay.
    if (lvBitMapHandle *plane = b->alpha ? b->alpha : b->mask) {
        uint8_t *pixels = nullptr;
        int rowBytes = 0;
        uintptr_t token = GetPlanePixels(plane, &pixels, &rowBytes, 0);
        if (!token || !pixels) return ERR_LOCKBMAP;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const uint8_t *row = pixels + (size_t)y * rowBytes;
                // Alpha has one byte for a pixel; a mask has one bit, with the leftmost pixel in
                // the highest bit. For x 10 that is byte 1, shifted by 7 - 2 = 5, and the bit
                // becomes 0 or 255.
                uint32_t a = b->alpha ? row[x] : ((row[x >> 3] >> (7 - (x & 7))) & 1) * 255u;
                uint32_t &p = argb[(size_t)y * w + x];
                p = a << 24 | (p & 0xFFFFFF);
            }
        ReleasePlanePixels(token);
    }
    *depth = 24;
    return 0;
}

// CreateFont(id, brush, characters, cell width, cell height, columns[, options]).
static int CmdCreateFont(lvState *L)
{
    CheckArgCount(L, 6, 7, 0, 0);
    int isNil = 0;
    int number = GetIntArgOrNil(L, 1, &isNil);
    lvObjectId brushId = GetObjectIdArg(L, 2);
    size_t length = 0;
    const char *characters = CheckStringArg(L, 3, &length);
    lvImageFontRequest q = {};
    q.cellWidth = TextIntArg(L, 4);
    q.cellHeight = TextIntArg(L, 5);
    q.columns = TextIntArg(L, 6);
    // -1 goes to the font maker when the options name no ascender; 0 couldn't serve as that mark,
    // being a possible value.
    q.ascender = -1;
    char name[256] = "Font";
    std::vector<int> widths;
    bool widthsGiven = false;
    if (GetValueType(L, 7) == LV_TTABLE) {
        GetFieldInt(L, 7, "colspacing", &q.columnSpacing);
        GetFieldInt(L, 7, "rowspacing", &q.rowSpacing);
        GetFieldInt(L, 7, "ascender", &q.ascender);
        GetFieldStringBuf(L, 7, "name", name, sizeof name);
        // Widths past the first 1024 are ignored, not refused, unlike the other number lists read
        // here.
        if (int err = ReadNumberList(L, 7, "charwidth", 1024, widths, &widthsGiven, true)) return err;
    } else if (GetValueType(L, 7) != LV_TNONE && GetValueType(L, 7) != LV_TNIL) {
        return ERR_TABEXPECTED;
    }
    // A font object under the id goes first; its font stays valid.
    if (!isNil) RemoveFontObject(lvObjectId{number, nullptr});
    lvBrush *brush = nullptr;
    // By now a font object that had this number is gone. A missing brush, or any failure further
    // down, therefore leaves the number without a font object.
    if (int err = FindBrushById(L, brushId, &brush, 0)) return err;
    std::string set;
    // The font maker takes one byte for each character, so UTF-8 is decoded first. An "é" of two
    // bytes becomes the single byte 0xE9, and a code above 255 becomes "?". That keeps the
    // characters in step with the cells of the brush.
    if (GetDefaultTextEncoding() == 1) {
        size_t p = 0;
        while (p < length) {
            uint32_t c = NextUtf8CodePointBounded(&p, length, characters);
            set.push_back(c > 255 ? '?' : (char)c);
        }
    } else {
        set.assign(characters, length);
    }
    std::vector<uint32_t> argb;
    if (int err = ReadBrushColours(brush, argb, &q.depth)) return err;
    q.name = name;
    // The request only points at the pixels, characters, name and widths. These locals must stay
    // unchanged until CreateImageFont returns.
    q.argb = argb.data();
    q.width = brush->width, q.height = brush->height;
    q.characters = set.data();
    q.length = set.size();
    // Null says that no widths were given, which differs from an empty table.
    q.widths = widthsGiven ? &widths : nullptr;
    lvFont *font = nullptr;
    if (int err = CreateImageFont(&q, &font)) return err;
    // Until this succeeds the font belongs to this command, which has to destroy it on failure.
    if (int err = KeepImageFont(font)) {
        DestroyFont(TextFonts(), font);
        return err;
    }
    lvFontObject *object = nullptr;
    if (int err = AddFontObject(number, isNil != 0, font, &object)) return err;
    if (!isNil) return 0;
    PushObjectId(L, GetObjectIdOf(&object->header));
    return 1;
}

// ---- Attributes ---------------------------------------------------------------------------

// A palette as scripts read it: the 2^depth colours from index 0 (none without a palette).
static void PushPensTable(lvState *L, const uint32_t *palette, int depth)
{
    PushNewTable(L);
    // The table has 2^depth entries, so depth 4 gives 16 and depth 8 gives 256. A missing palette
    // or a depth outside 1 to 8, such as 24, gives an empty table and not nil.
    int count = palette && depth >= 1 && depth <= 8 ? 1 << depth : 0;
    for (int i = 0; i < count; i++) {
        PushNumber(L, palette[i]);
        SetTableItemRaw(L, -2, i);
    }
}

// Answers one attribute of an object's font, or of the current font when the object is null. One
// value is pushed and 1 returned; an unknown attribute pushes nothing and returns the error.
int GetFontAttribute(lvState *L, int attribute, const lvFontObject *object)
{
    const lvFont *font = object ? object->font : CurrentTextFont();
    switch (attribute) {
    case ATTRFONTASCENDER: PushNumber(L, font->baseline); break;
    // The descender is what the height leaves below the baseline: height 20 with baseline 15 gives
    // 5.
    case ATTRFONTDESCENDER: PushNumber(L, font->height - font->baseline); break;
    case ATTRFONTNAME: PushString(L, font->name); break;
    case ATTRFONTSIZE: PushNumber(L, font->size); break;
    case ATTRFONTSCALABLE: PushNumber(L, font->scalable ? 1 : 0); break;
    case ATTRFONTAA: PushNumber(L, font->antialiased ? 1 : 0); break;
    case ATTRFONTDEPTH: PushNumber(L, GetFontDepth(font)); break;
    case ATTRFONTPALETTE: PushPensTable(L, GetFontPalette(font), GetFontDepth(font)); break;
    // The pen is pushed as unsigned, so a negative mark reads as a large number in scripts: -1
    // becomes 4294967295.
    case ATTRFONTTRANSPARENTPEN: PushNumber(L, (uint32_t)GetFontTransparentPen(font)); break;
    case ATTRFONTTYPE: PushNumber(L, FontTypeOf(font)); break;
    case ATTRFONTENGINE: PushNumber(L, FontEngineOf(font)); break;
    case ATTRFONTCHARMAP: PushNumber(L, font->charMap); break;
    // A font without a cache entry has no loader on record and reports "native".
    case ATTRFONTLOADER: PushString(L, font->cacheEntry ? font->cacheEntry->loader : "native"); break;
    case ATTRFONTHEIGHT: PushNumber(L, font->height); break;
    case ATTRFONTFORMAT: PushString(L, font->formatName); break;
    default: return ERR_UNKNOWNATTR;
    }
    return 1;
}

// GetAttribute(#FONT, id, attribute): a font object's font; the identifier 0
// names the current font when no object has it.
static int FontObjectAttribute(lvState *L, int attribute, lvObjectId id)
{
    lvFontObject *object = nullptr;
    int err = FindFontById(id, &object);
    if (err && !(id.number == 0 && !id.handle)) return err;
    return GetFontAttribute(L, attribute, object);
}

// GetAttribute(#TEXTOBJECT, id, attribute): the object's image and layout, or
// the attributes of the font it was laid out in.
static int TextObjectAttribute(lvState *L, int attribute, lvObjectId id)
{
    lvTextObject *object = nullptr;
    if (int err = FindTextObjectById(id, &object)) return err;
    switch (attribute) {
    case ATTRWIDTH: PushNumber(L, object->width); return 1;
    case ATTRHEIGHT: PushNumber(L, object->height); return 1;
    case ATTRTYPE: PushNumber(L, 0); return 1;
    case ATTRTEXT: PushSizedString(L, object->text.data(), object->text.size()); return 1;
    case ATTRDEPTH: PushNumber(L, object->depth); return 1;
    case ATTRPALETTE:
        // An object without palette colours passes null, for which the script gets an empty table.
        PushPensTable(L, object->palette.empty() ? nullptr : object->palette.data(), object->depth);
        return 1;
    // Text in colours has no pen plane: NOPEN.
    case ATTRTRANSPARENTPEN: PushNumber(L, (uint32_t)object->transparentPen); return 1;
    case ATTRADJUSTX: PushNumber(L, object->adjustX); return 1;
    case ATTRADJUSTY: PushNumber(L, object->adjustY); return 1;
    default: break;
    }
    // Attributes not handled above are asked of the object's font. GetFontAttribute wants a font
    // object, so a temporary one carries the font; nothing but that field is read from it. Passing
    // null would answer for the current font instead.
    lvFontObject fontObject{};
    fontObject.font = object->font;
    return GetFontAttribute(L, attribute, &fontObject);
}

// ---- Tables --------------------------------------------------------------------------------

static const lvCommandEntry textCommands[] = {
    {"Print", CmdPrint},
    {"NPrint", CmdNPrint},
    {"TextOut", CmdTextOut},
    {"Locate", CmdLocate},
    {"SetMargins", CmdSetMargins},
    {"AddTab", CmdAddTab},
    {"ResetTabs", CmdResetTabs},
    {"TextWidth", CmdTextWidth},
    {"TextHeight", CmdTextHeight},
    {"TextExtent", CmdTextExtent},
    {"GetKerningPair", CmdGetKerningPair},
    {"SetFont", CmdSetFont},
    {"OpenFont", CmdOpenFont},
    {"CloseFont", CmdCloseFont},
    {"UseFont", CmdUseFont},
    {"CreateFont", CmdCreateFont},
    {"GetAvailableFonts", CmdGetAvailableFonts},
    {"FreeGlyphCache", CmdFreeGlyphCache},
    {"AddFontPath", CmdAddFontPath},
    {"GetCharMaps", CmdGetCharMaps},
    {"SetFontColor", CmdSetFontColor},
    {"GetFontColor", CmdGetFontColor},
    {"SetBulletColor", CmdSetBulletColor},
    {"GetBulletColor", CmdGetBulletColor},
    {"SetFontStyle", CmdSetFontStyle},
    {"GetFontStyle", CmdGetFontStyle},
    {"UseFormatTags", CmdUseFormatTags},
    {"InKeyStr", CmdInKeyStr},
    {"CreateTextObject", CmdCreateTextObject},
    {"DisplayTextObject", CmdDisplayTextObject},
    {"FreeTextObject", CmdFreeTextObject},
    {"CopyTextObject", CmdCopyTextObject},
    {"ScaleTextObject", CmdScaleTextObject},
    {"RotateTextObject", CmdRotateTextObject},
    {"TransformTextObject", CmdTransformTextObject},
    {nullptr, nullptr},
};

// Each row holds a name, a string and a number. A row with a string is a string constant, such as
// the default font names; null there makes it numeric. Some numbers appear under two names, as the
// weight 40 does. The row of nulls ends the table and has to stay last.
static const lvConstantEntry textConstants[] = {
    {"ALL", nullptr, 0},
    {"ALPHANUMERICAL", nullptr, 1},
    {"ALPHABETICAL", nullptr, 2},
    {"NUMERICAL", nullptr, 3},
    {"HEXNUMERICAL", nullptr, 4},
    {"TEXTOBJECT", nullptr, LV_TYPE_TEXTOBJECT},
    {"TEXTOUT", nullptr, 9},
    {"PRINT", nullptr, 11},
    {"FONT", nullptr, LV_TYPE_FONT},
    {"ATTRWIDTH", nullptr, ATTRWIDTH},
    {"ATTRHEIGHT", nullptr, ATTRHEIGHT},
    {"ATTRTYPE", nullptr, ATTRTYPE},
    {"ATTRTEXT", nullptr, ATTRTEXT},
    {"ATTRDEPTH", nullptr, ATTRDEPTH},
    {"ATTRPALETTE", nullptr, ATTRPALETTE},
    {"ATTRTRANSPARENTPEN", nullptr, ATTRTRANSPARENTPEN},
    {"ATTRADJUSTX", nullptr, ATTRADJUSTX},
    {"ATTRADJUSTY", nullptr, ATTRADJUSTY},
    {"ATTRFONTASCENDER", nullptr, ATTRFONTASCENDER},
    {"ATTRFONTDESCENDER", nullptr, ATTRFONTDESCENDER},
    {"ATTRFONTNAME", nullptr, ATTRFONTNAME},
    {"ATTRFONTSIZE", nullptr, ATTRFONTSIZE},
    {"ATTRFONTSCALABLE", nullptr, ATTRFONTSCALABLE},
    {"ATTRFONTAA", nullptr, ATTRFONTAA},
    {"ATTRFONTDEPTH", nullptr, ATTRFONTDEPTH},
    {"ATTRFONTPALETTE", nullptr, ATTRFONTPALETTE},
    {"ATTRFONTTRANSPARENTPEN", nullptr, ATTRFONTTRANSPARENTPEN},
    {"ATTRFONTTYPE", nullptr, ATTRFONTTYPE},
    {"ATTRFONTENGINE", nullptr, ATTRFONTENGINE},
    {"ATTRFONTCHARMAP", nullptr, ATTRFONTCHARMAP},
    {"ATTRFONTLOADER", nullptr, ATTRFONTLOADER},
    {"ATTRFONTHEIGHT", nullptr, ATTRFONTHEIGHT},
    {"ATTRFONTFORMAT", nullptr, ATTRFONTFORMAT},
    {"BITMAP_DEFAULT", LV_BITMAP_DEFAULT, 0},
    {"TRUETYPE_DEFAULT", LV_TRUETYPE_DEFAULT, 0},
    {"SANS", LV_SANS_DEFAULT, 0},
    {"SERIF", LV_SERIF_DEFAULT, 0},
    {"MONOSPACE", LV_MONOSPACE_DEFAULT, 0},
    {"FONTENGINE_NATIVE", nullptr, FONTENGINE_NATIVE},
    {"FONTENGINE_INBUILT", nullptr, FONTENGINE_INBUILT},
    {"FONTENGINE_PLUGIN", nullptr, FONTENGINE_PLUGIN},
    {"FONTTYPE_BITMAP", nullptr, FONTTYPE_BITMAP},
    {"FONTTYPE_COLOR", nullptr, FONTTYPE_COLOR},
    {"FONTTYPE_VECTOR", nullptr, FONTTYPE_VECTOR},
    {"FONTTYPE_BRUSH", nullptr, FONTTYPE_BRUSH},
    {"FONTTYPE_PLUGIN", nullptr, FONTTYPE_PLUGIN},
    {"FONTWEIGHT_THIN", nullptr, 0},
    {"FONTWEIGHT_EXTRALIGHT", nullptr, 40},
    {"FONTWEIGHT_ULTRALIGHT", nullptr, 40},
    {"FONTWEIGHT_LIGHT", nullptr, 50},
    {"FONTWEIGHT_BOOK", nullptr, 75},
    {"FONTWEIGHT_NORMAL", nullptr, 80},
    {"FONTWEIGHT_REGULAR", nullptr, 80},
    {"FONTWEIGHT_MEDIUM", nullptr, 100},
    {"FONTWEIGHT_SEMIBOLD", nullptr, 180},
    {"FONTWEIGHT_DEMIBOLD", nullptr, 180},
    {"FONTWEIGHT_BOLD", nullptr, 200},
    {"FONTWEIGHT_EXTRABOLD", nullptr, 205},
    {"FONTWEIGHT_ULTRABOLD", nullptr, 205},
    {"FONTWEIGHT_HEAVY", nullptr, 210},
    {"FONTWEIGHT_BLACK", nullptr, 210},
    {"FONTWEIGHT_EXTRABLACK", nullptr, 215},
    {"FONTWEIGHT_ULTRABLACK", nullptr, 215},
    {"FONTSLANT_ROMAN", nullptr, 0},
    {"FONTSLANT_ITALIC", nullptr, 100},
    {"FONTSLANT_OBLIQUE", nullptr, 110},
    {"BULLET_NONE", nullptr, 0},
    {"BULLET_DASH", nullptr, 1},
    {"BULLET_CROSS", nullptr, 2},
    {"BULLET_CIRCLE", nullptr, 3},
    {"BULLET_BOX", nullptr, 4},
    {"BULLET_CHECKMARK", nullptr, 5},
    {"BULLET_ARROW", nullptr, 6},
    {"BULLET_DIAMOND", nullptr, 7},
    {"BULLET_NUMERIC", nullptr, 8},
    {"BULLET_NUMERICSINGLE", nullptr, 9},
    {"BULLET_NUMERICDOUBLE", nullptr, 10},
    {"BULLET_LALPHA", nullptr, 11},
    {"BULLET_LALPHASINGLE", nullptr, 12},
    {"BULLET_LALPHADOUBLE", nullptr, 13},
    {"BULLET_UALPHA", nullptr, 14},
    {"BULLET_UALPHASINGLE", nullptr, 15},
    {"BULLET_UALPHADOUBLE", nullptr, 16},
    {"BULLET_LROMAN", nullptr, 17},
    {"BULLET_LROMANSINGLE", nullptr, 18},
    {"BULLET_LROMANDOUBLE", nullptr, 19},
    {"BULLET_UROMAN", nullptr, 20},
    {"BULLET_UROMANSINGLE", nullptr, 21},
    {"BULLET_UROMANDOUBLE", nullptr, 22},
    {"BULLET_HOLLOWCIRCLE", nullptr, 23},
    {"FRAMEMODE_FULL", nullptr, 0},
    {"FRAMEMODE_SINGLE", nullptr, 1},
    {"CHARMAP_DEFAULT", nullptr, CHARMAP_DEFAULT},
    {"CHARMAP_MSSYMBOL", nullptr, CHARMAP_MSSYMBOL},
    {"CHARMAP_UNICODE", nullptr, CHARMAP_UNICODE},
    {"CHARMAP_SJIS", nullptr, CHARMAP_SJIS},
    {"CHARMAP_BIG5", nullptr, CHARMAP_BIG5},
    {"CHARMAP_WANSUNG", nullptr, CHARMAP_WANSUNG},
    {"CHARMAP_JOHAB", nullptr, CHARMAP_JOHAB},
    {"CHARMAP_ADOBESTANDARD", nullptr, CHARMAP_ADOBESTANDARD},
    {"CHARMAP_ADOBEEXPERT", nullptr, CHARMAP_ADOBEEXPERT},
    {"CHARMAP_ADOBECUSTOM", nullptr, CHARMAP_ADOBECUSTOM},
    {"CHARMAP_ADOBELATIN1", nullptr, CHARMAP_ADOBELATIN1},
    {"CHARMAP_OLDLATIN2", nullptr, CHARMAP_OLDLATIN2},
    {"CHARMAP_APPLEROMAN", nullptr, CHARMAP_APPLEROMAN},
    {nullptr, nullptr, 0},
};

const lvCommandEntry *GetTextCommands(void) { return textCommands; }
const lvConstantEntry *GetTextConstants(void) { return textConstants; }

// ---- Declared fonts -------------------------------------------------------------------------

int PreloadLinkedFont(void *user, lvLinkedObject *object, const char *fileName, int *keepsContainer)
{
    // A declared font is opened by calling the script command itself, so it passes through the
    // same checks as a font opened by a script and ends up as a font object under its identifier.
    lvState *L = static_cast<lvPreloadRun *>(user)->L;
    // The height is noted so that both ways out can restore the stack, whatever has been pushed by
    // then.
    int top = GetStackTop(L);
    PushString(L, "openfont");
    GetTableValueRaw(L, LV_GLOBALSINDEX);
    // The command may be missing from the globals. That is reported under its usual spelling,
    // though the key looked up is lower case.
    if (GetValueType(L, -1) != LV_TFUNCTION) {
        SetStackTop(L, top);
        SetErrorStringArg("OpenFont");
        return ERR_UNIMPLCMD;
    }
    // Low 16 bits the engine, 0x10000 no cache, 0x20000 point sizes, the top
    // byte a character map.
    uint32_t flags = object->optionFlags;
    PushNumber(L, object->identifier);
    PushString(L, fileName ? fileName : "");
    PushNumber(L, (double)object->optionValue);
    PushNewTable(L);
    // The flags are spread over the option fields that ReadFontRequest reads. For 0x03010001 the
    // engine is 1, the cache is off, point sizes are off and the character map is 3.
    SetFieldInt(L, "engine", (int)(flags & 0xFFFF));
    SetFieldInt(L, "cache", flags & 0x10000 ? 0 : 1);
    SetFieldInt(L, "usepoints", flags & 0x20000 ? 1 : 0);
    // A top byte of 0 means that none was declared. The field is then left out, so the default of
    // the request applies.
    if (flags >> 24) SetFieldInt(L, "charmap", (int)(flags >> 24));
    if (object->loaderName[0]) SetFieldString(L, "loader", object->loaderName);
    if (object->adapterName[0]) SetFieldString(L, "adapter", object->adapterName);
    PushUserTags(L, object->userTags);
    // The four arguments are identifier, name, size and options table. The call is protected, so a
    // script error in it comes back as a code and doesn't leave this function by a jump.
    int code = ProtectedCall(L, 4, 0, 0);
    // Also removes whatever a failed call left on the stack.
    SetStackTop(L, top);
    return code;
}

// ---- Open and close -----------------------------------------------------------------------

static lvRefOps textRefOps;

// ExtractPalette takes a colour or image font's pens through the palette library.
static int FontPalette(lvObjectId id, const uint32_t **pens, int *depth, int *transparentPen)
{
    lvFontObject *object;
    // The outputs are written only when the font is found. The palette pointer belongs to the
    // font, so it is good only while the font exists.
    if (int err = FindFontById(id, &object)) return err;
    *pens = GetFontPalette(object->font);
    *depth = GetFontDepth(object->font);
    *transparentPen = GetFontTransparentPen(object->font);
    return 0;
}

int OpenTextCommands(lvState *L)
{
    SetFontPaletteResolver(FontPalette);
    // The operations are kept in a static because the engine is given their address, which must
    // outlast this function.
    textRefOps = MakeRegistryRefOps(L);
    // The two attribute functions are handed over here, which is how queries on fonts and text
    // objects reach them. If the engine can't open, neither the monitor nor the commands are set
    // up.
    if (int err = OpenTextEngine(FontObjectAttribute, &textRefOps, TextObjectAttribute)) return err;
    InstallTextResourceMonitor();
    // Registration comes last, so scripts can't reach a command before the engine behind it is
    // open.
    return RegisterCommandTable(L, textCommands, "text");
}

void CloseTextCommands(lvState *, int)
{
    // The monitor goes before the engine, the reverse of the order in OpenTextCommands, so it
    // never watches an engine that has been closed.
    RemoveTextResourceMonitor();
    CloseTextEngine();
}

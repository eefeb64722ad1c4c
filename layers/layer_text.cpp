// layer_text.cpp - TEXTOUT and PRINT layers keep what they were laid out from: the
// options with their own copy of the text, and the font by name and size (a font the
// script closes later is opened again by name, never reached through a stale pointer).
// The style parser edits a copy of those settings and lays the text out again as a
// replacement of the layer.
//
// Depends on: layers/layer_commands.h, text/ (layout, fonts, the text library).
// Limits: script thread only.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/lverrors.h"
#include "layers/layer_commands.h"
#include "platform/lvplatform.h"
#include "runtime/cmdsupport.h"
#include "raster/lvimage.h"
#include "runtime/errors.h"
#include "text/lvfont.h"
#include "text/lvtextlayout.h"
#include "text/lvtextlib.h"
#include "text/lvtextout.h"

struct lvTextLayerTail {
    lvTextOptions options;    // text points into `text`
    std::string text;
    std::string font;         // the font's name as opened
    int fontSize = 8, usePoints = 0, charMap = 0;
    int engine = 0;           // 0 built-in, 1 native, 2 plug-in
    int adjustX = 0, adjustY = 0;  // the image's left and top extensions when laid out
};

namespace {

void FreeTextTail(void *tail) { delete (lvTextLayerTail *)tail; }

void *CopyTextTail(const void *tail)
{
    auto *copy = new (std::nothrow) lvTextLayerTail(*(const lvTextLayerTail *)tail);
    if (copy) copy->options.text = copy->text.data();
    return copy;
}

lvFont *SelectedFont()
{
    lvTextLibrary *t = GetTextLibrary();
    return t->currentFont ? t->currentFont : t->fonts.topaz;
}

void NoteFont(lvTextLayerTail *t, const lvFont *f)
{
    t->font = f->name;
    t->fontSize = f->size, t->usePoints = f->usePoints, t->charMap = f->charMap;
    t->engine = f->driver == nullptr ? 0 : f->driver == (void *)1 ? 1 : 2;
}

// The font the layer was laid out in: the selected one when it is that font, else the
// same name and size opened again.
int OpenLayerFont(const lvTextLayerTail &t, lvFont **out)
{
    lvTextLibrary *lib = GetTextLibrary();
    for (lvFont *f : {SelectedFont(), lib->fonts.topaz})
        if (f && t.font == f->name && f->size == t.fontSize && f->usePoints == t.usePoints) {
            *out = f;
            return 0;
        }
    const char *loaders = t.engine == 0 ? "inbuilt" : t.engine == 1 ? "native" : "plugin";
    int code = OpenFontByName(&lib->fonts, t.font.c_str(), t.fontSize, 1, t.usePoints, t.charMap, nullptr, 0, loaders,
                              "", out);
    if (code == ERR_OPENFONT) SetErrorStringArg(lib->fonts.errorText);
    return code;
}

}  // namespace

int NewTextLayer(lvState *L, lvBGPic *b, int type, const lvTextImage *image, int x, int y, int position, int flags,
                 lvLayer **out)
{
    lvTextImageBitmaps bitmaps;
    if (int code = MakeTextImageBitmaps(image, 0, &bitmaps)) return code;
    auto *g = (lvLayerGraphics *)AllocMemory(sizeof(lvLayerGraphics), 1);
    if (!g) {
        FreeBitmapSet(&bitmaps.rgb, &bitmaps.mask, &bitmaps.alpha, &bitmaps.pens, nullptr);
        return ERR_MEM;
    }
    // Text in one colour is its coverage and that colour: a new colour then needs no new
    // layout (the image is not coverage-only where tags, styles or the font bring colours).
    size_t n = (size_t)image->width * image->height;
    bool single = bitmaps.alpha && image->pens.empty() && image->rgb.size() >= n && image->alpha.size() >= n;
    uint32_t colour = 0;
    bool seen = false;
    for (size_t i = 0; single && i < n; i++) {
        if (!image->alpha[i]) continue;
        uint32_t c = image->rgb[i] & 0xFFFFFF;
        if (seen && c != colour) single = false;
        colour = c, seen = true;
    }
    if (single && seen) {
        FreeBitmapHandle(bitmaps.rgb);
        FreeBitmapHandle(bitmaps.mask);
        bitmaps.rgb = bitmaps.mask = nullptr;
        g->colourOnly = 1, g->colour = colour;
    }
    lvLayerImages images = {bitmaps.rgb, bitmaps.mask, bitmaps.alpha, bitmaps.pens, nullptr};
    return NewLayerRecord(L, b, type, nullptr, x, y, image->width, image->height, nullptr, nullptr, &images, g, position,
                          flags, 0, -1, out);
}

void FreeTextLayerSettings(lvTextLayerTail *settings) { delete settings; }

lvTextLayerTail *CopyTextLayerSettings(const lvLayer *l)
{
    const lvLayerGraphics *g = l->graphics[0];
    if (g->freeTail != FreeTextTail || !g->tail) return nullptr;
    return (lvTextLayerTail *)CopyTextTail(g->tail);
}

const lvTextLayerTail *TextLayerSettings(const lvLayer *l)
{
    const lvLayerGraphics *g = l->graphics[0];
    return g->freeTail == FreeTextTail ? (const lvTextLayerTail *)g->tail : nullptr;
}

int KeepTextLayerSettings(lvLayer *l, const lvTextOptions *options, const lvTextImage *image)
{
    auto *t = new (std::nothrow) lvTextLayerTail;
    if (!t) return ERR_MEM;
    t->options = *options;
    t->text.assign(options->text ? options->text : "", options->text ? options->length : 0);
    t->options.text = t->text.data();
    // The script state the tag look-up had is the call's: the next layout gives its own.
    t->options.lookupContext = nullptr;
    NoteFont(t, SelectedFont());
    t->adjustX = image->leftExtension, t->adjustY = image->topExtension;
    lvLayerGraphics *g = l->graphics[0];
    if (g->tail && g->freeTail) g->freeTail(g->tail);
    g->tail = t, g->freeTail = FreeTextTail, g->copyTail = CopyTextTail;
    return 0;
}

void RecolourTextLayerSettings(lvLayer *l, uint32_t colour)
{
    const lvLayerGraphics *g = l->graphics[0];
    if (g->freeTail == FreeTextTail && g->tail) ((lvTextLayerTail *)g->tail)->options.style.colour = colour;
}

// The text keys of a TEXTOUT or PRINT layer, read into a copy of its settings.
int ReadTextLayerKeys(lvState *L, int t, const lvLayer *l, lvTextLayerTail **out, bool *colourChanged, bool *changed)
{
    *out = nullptr;
    *changed = *colourChanged = false;
    lvTextLayerTail *s = CopyTextLayerSettings(l);
    if (!s) return ERR_MEM;
    struct Guard {
        lvTextLayerTail *s;
        ~Guard() { delete s; }
    } guard{s};
    lvTextOptions &o = s->options;
    auto number = [&](const char *key, int *field) {
        int v;
        if (GetFieldInt(L, t, key, &v) && v != *field) *field = v, *changed = true;
    };
    double colour;
    if (GetFieldNumber(L, t, "color", &colour) && (uint32_t)(int64_t)colour != o.style.colour)
        o.style.colour = (uint32_t)(int64_t)colour, *colourChanged = true;
    int v;
    if (GetFieldInt(L, t, "fontstyle", &v) && (o.style.style | v) != o.style.style)
        o.style.style |= v, *changed = true;
    if (GetFieldInt(L, t, "fontstyleclear", &v) && (o.style.style & ~v) != o.style.style)
        o.style.style &= ~v, *changed = true;
    if (GetFieldInt(L, t, "encoding", &v)) {
        if (v != 0 && v != 1) return ERR_BADENCODING;
        if (v != o.encoding) o.encoding = v, *changed = true;
    }
    // Both name the wrap width (PRINT: the right margin).
    number("wordwrap", &o.wrapWidth);
    number("rightmargin", &o.wrapWidth);
    if (o.wrapWidth < 0) return ERR_WRONGUSAGE;
    number("linespacing", &o.lineSpacing);
    number("charspacing", &o.charSpacing);
    if (l->type == LAYER_TEXTOUT) number("align", &o.align);
    if (l->type == LAYER_PRINT) {
        number("leftmargin", &o.leftMargin);
        if (o.leftMargin < 0) return ERR_WRONGUSAGE;
    }
    if (PushFieldValue(L, t, "text") != LV_TNIL) {
        size_t length = 0;
        const char *text = ValueToString(L, GetStackTop(L));
        if (text) length = ValueStringLength(L, GetStackTop(L));
        SetStackTop(L, -2);
        if (!text) return ERR_WRONGUSAGE;
        if (s->text.compare(0, std::string::npos, text, length) != 0) {
            s->text.assign(text, length);
            *changed = true;
        }
    } else {
        SetStackTop(L, -2);
    }
    o.text = s->text.data(), o.length = s->text.size();
    // Another font by name or size: opened now, so that a missing one leaves the layer.
    int size = s->fontSize;
    bool fontGiven = GetFieldInt(L, t, "fontsize", &size) && size != s->fontSize;
    std::string name = s->font;
    if (PushFieldValue(L, t, "font") != LV_TNIL) {
        const char *n = ValueToString(L, GetStackTop(L));
        if (n && name != n) name = n, fontGiven = true;
    }
    SetStackTop(L, -2);
    if (fontGiven) {
        if (size < 1) return ERR_WRONGUSAGE;
        lvTextLayerTail probe = *s;
        probe.font = name, probe.fontSize = size;
        // A name the script gives goes through the usual loaders.
        if (name != s->font) probe.engine = -1;
        lvFont *font;
        lvTextLibrary *lib = GetTextLibrary();
        int code = probe.engine < 0 ? OpenFontByName(&lib->fonts, name.c_str(), size, 1, 0, s->charMap, nullptr, 0,
                                                     EngineToLoaderList(FONTENGINE_INBUILT), "", &font)
                                    : OpenLayerFont(probe, &font);
        if (code == ERR_OPENFONT) SetErrorStringArg(lib->fonts.errorText);
        if (code) return code;
        NoteFont(s, font);
        *changed = true;
    }
    // Keys of text layers this engine does not lay out again yet.
    static const char *const later[] = {"tabs", "listmode", "framemode", "frame", "bulletcolor", "bulletpen",
                                        "cursorx", "cursory", "id", "fontengine", "fontcache"};
    for (const char *key : later) {
        if (PushFieldValue(L, t, key) != LV_TNIL) {
            SetStackTop(L, -2);
            return ERR_UNIMPLCMD;
        }
        SetStackTop(L, -2);
    }
    guard.s = nullptr;
    *out = s;
    return 0;
}

int RelayoutTextLayer(lvState *L, lvBGPic *b, lvLayer *l, const lvTextLayerTail *settings, int *dx, int *dy,
                      lvLayer **out)
{
    *out = nullptr;
    auto *s = (lvTextLayerTail *)CopyTextTail(settings);
    if (!s) return ERR_MEM;
    struct Guard {
        lvTextLayerTail *s;
        ~Guard() { delete s; }
    } guard{s};
    lvFont *font;
    if (int code = OpenLayerFont(*s, &font)) return code;
    lvTextOptions o = s->options;
    o.text = s->text.data(), o.length = s->text.size();
    o.lookupContext = L;
    lvTextImage image;
    if (int code = LayoutText(&GetTextLibrary()->fonts, font, &o, &image)) return code;
    if (image.width <= 0 || image.height <= 0) return ERR_WRONGUSAGE;
    // The text starts where it started: the extensions of the new image place it.
    const lvLayerGraphics *g0 = l->graphics[0];
    const lvTextLayerTail *old = TextLayerSettings(l);
    *dx = image.leftExtension - (old ? old->adjustX : 0);
    *dy = image.topExtension - (old ? old->adjustY : 0);
    int x = g0->x + *dx, y = g0->y + *dy;
    s->adjustX = image.leftExtension, s->adjustY = image.topExtension;
    lvLayer *made = nullptr;
    if (int code = NewTextLayer(L, b, l->type, &image, x, y, GetLayerIndex(b, l),
                                NEWLAYER_REPLACE | NEWLAYER_KEEPFILTERS | NEWLAYER_HIDDEN, &made))
        return code;
    lvLayerGraphics *g = made->graphics[0];
    g->tail = s, g->freeTail = FreeTextTail, g->copyTail = CopyTextTail;
    guard.s = nullptr;
    *out = made;
    return 0;
}

// GetLayerStyle's text keys.
void PushTextLayerKeys(lvState *L, const lvLayer *l)
{
    const lvTextLayerTail *s = TextLayerSettings(l);
    if (!s) return;
    const lvTextOptions &o = s->options;
    SetFieldUInt(L, "color", o.style.colour);
    SetFieldInt(L, "fontstyle", o.style.style);
    SetFieldInt(L, "align", o.align);
    SetFieldInt(L, "leftmargin", o.leftMargin);
    SetFieldInt(L, "rightmargin", o.wrapWidth);
    SetFieldInt(L, "wordwrap", o.wrapWidth);
    SetFieldInt(L, "fontsize", s->fontSize);
    SetFieldInt(L, "encoding", o.encoding);
    SetFieldInt(L, "linespacing", o.lineSpacing);
    SetFieldInt(L, "charspacing", o.charSpacing);
    PushString(L, "text");
    PushSizedString(L, s->text.data(), s->text.size());
    SetTableValue(L, -3);
    SetFieldString(L, "font", s->font.c_str());
    if (l->type == LAYER_TEXTOUT) {
        SetFieldInt(L, "frame", o.frame);
        SetFieldInt(L, "framemode", o.frameMode);
        SetFieldInt(L, "listmode", o.listMode);
    }
}

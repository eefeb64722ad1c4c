// layer_text.cpp - TEXTOUT and PRINT layers keep what they were laid out from: the
// options with their own copy of the text, and the font by name and size (a font the
// script closes later is opened again by name, never reached through a stale pointer).
// The style parser edits a copy of those settings and lays the text out again as a
// replacement of the layer.
//
// Depends on: layers/layer_commands.h, text/ (layout, fonts, the text library).
// Limits: script thread only.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/lverrors.h"
#include "images/lvshape.h"
#include "layers/layer_commands.h"
#include "platform/lvplatform.h"
#include "runtime/cmdsupport.h"
#include "raster/lvimage.h"
#include "raster/lvscale.h"
#include "runtime/errors.h"
#include "text/lvfont.h"
#include "text/lvtextlayout.h"
#include "text/lib_text.h"
#include "text/lvtextlib.h"
#include "text/lvtextobject.h"
#include "text/lvtextout.h"

struct lvTextLayerTail {
    lvTextOptions options;    // text points into `text`
    std::string text;
    std::string font;         // the font's name as opened
    int fontSize = 8, usePoints = 0, charMap = 0;
    int engine = 0;           // 0 built-in, 1 native, 2 plug-in
    int adjustX = 0, adjustY = 0;  // the image's left and top extensions when laid out
    int shiftX = 0;                // PRINT: where one line began after the margin
    // A text object's: its own transform as it was laid out (x' = sx x + ry y, y' = rx x +
    // sy y; a turn of its own laid out at its scales), and an image placed at its corner.
    bool object = false, noAdjust = false;
    double objectMatrix[4] = {1, 0, 0, 1};
    double scaleX = 1, scaleY = 1, rotation = 0;
    int smooth = 0;
    // The draw tags' transform the object was shown through, after its own (same order).
    bool shown = false;
    double shownMatrix[4] = {1, 0, 0, 1};
    int shownSmooth = 0;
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

namespace {

// The laid-out image as a layer's images: text in one colour is its coverage and that
// colour, so that a new colour needs no new layout (the image is not coverage-only where
// tags, styles or the font bring colours). With pens, text laid out in pen mode is its
// pens, which is what a palette picture takes of it without layers.
int TextImageSet(const lvTextImage *image, int pens, lvLayerImages *images, int *colourOnly, uint32_t *colourOut)
{
    lvTextImageBitmaps bitmaps;
    if (int code = MakeTextImageBitmaps(image, pens && !image->pens.empty(), &bitmaps)) return code;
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
    *colourOnly = 0, *colourOut = 0;
    if (single && seen) {
        FreeBitmapHandle(bitmaps.rgb);
        FreeBitmapHandle(bitmaps.mask);
        bitmaps.rgb = bitmaps.mask = nullptr;
        *colourOnly = 1, *colourOut = colour;
    }
    *images = {bitmaps.rgb, bitmaps.mask, bitmaps.alpha, bitmaps.pens, nullptr};
    return 0;
}

}  // namespace

int TextLayerPens(const uint32_t *pens, lvLayerImages *images)
{
    if (!images->chunky || !pens) return 0;
    images->palette = (uint32_t *)AllocMemory(256 * sizeof(uint32_t), 0);
    if (!images->palette) {
        FreeBitmapHandle(images->rgb), FreeBitmapHandle(images->mask), FreeBitmapHandle(images->alpha);
        FreeBitmapHandle(images->chunky);
        *images = {};
        return ERR_MEM;
    }
    std::memcpy(images->palette, pens, 256 * sizeof(uint32_t));
    return 0;
}

int NewTextLayer(lvState *L, lvBGPic *b, int type, const lvTextImage *image, lvTextLayerTail *settings, int x, int y,
                 int position, int flags, lvLayer **out, const lvStyleTags *style)
{
    auto *g = (lvLayerGraphics *)AllocMemory(sizeof(lvLayerGraphics), 1);
    lvLayerImages images{};
    // A part of a text may hold nothing of it: the part comes when it shows.
    const bool none = image->IsPart() && (image->width < 1 || image->height < 1);
    int code = !g ? ERR_MEM : none ? 0 : TextImageSet(image, b && b->palette, &images, &g->colourOnly, &g->colour);
    // Text in pens indexes the pens of the picture it was laid out on: the layer's source
    // pens are a copy of them at their depth, and the mask tells the text from around it.
    int depth = 0;
    if (!code && images.chunky) {
        code = TextLayerPens(b->palette, &images);
        depth = b->depth;
    }
    if (code) {
        FreeMemory(g);
        delete settings;
        return code;
    }
    // The settings come with the record, so that a display's scale lays the text out again.
    if (settings) g->tail = settings, g->freeTail = FreeTextTail, g->copyTail = CopyTextTail;
    int width = image->width, height = image->height;
    // A part of the text (its whole picture passes the bound) is a layer as large as the
    // whole, which lays other parts out again from its settings when they come to show.
    if (image->IsPart() && settings) {
        g->windowed = 1;
        g->imageX = g->validX = image->leftExtension - image->wholeLeftExtension;
        g->imageY = g->validY = image->topExtension - image->wholeTopExtension;
        g->imageW = g->validW = image->width, g->imageH = g->validH = image->height;
        if (g->validW < 1 || g->validH < 1) g->validW = g->validH = 0;
        g->drawnLeft = image->wholeLeftExtension + image->xShift, g->drawnTop = image->wholeTopExtension;
        g->redrawFx = g->redrawFy = 1;
        x -= g->imageX, y -= g->imageY;
        width = image->wholeWidth, height = image->wholeHeight;
    }
    return NewLayerRecord(L, b, type, nullptr, x, y, width, height, nullptr, style, &images, g, position, flags, depth,
                          -1, out);
}

int FillTextStageImages(const lvTextImage *image, int type, int pens, lvLayerGraphics *g)
{
    if (type == LAYER_TEXTOBJECT) {
        // The object's colours as stage 0 holds them: a picture turned smoothly blends
        // them with what lies around the glyphs, as it blends stage 0's (or its pens).
        lvTextImageBitmaps bitmaps;
        if (int code = MakeTextImageBitmaps(image, pens && !image->pens.empty(), &bitmaps)) return code;
        g->rgb = bitmaps.rgb, g->mask = bitmaps.mask, g->alpha = bitmaps.alpha, g->chunky = bitmaps.pens;
        g->colourOnly = 0;
        return 0;
    }
    lvLayerImages images;
    if (int code = TextImageSet(image, pens, &images, &g->colourOnly, &g->colour)) return code;
    g->rgb = images.rgb, g->mask = images.mask, g->alpha = images.alpha, g->chunky = images.chunky;
    return 0;
}

namespace {

// A matrix that turns by a whole number of degrees after scaling by positive factors:
// the factors and the angle (as the draw tags give them), so that the scale can be laid
// out and only the turn done to the picture. False for a scale alone, a turn alone and
// anything that shears or mirrors.
bool RecogniseRotation(const lvMatrix2D &m, double *scaleX, double *scaleY, double *angle)
{
    if (m.rx == 0 && m.ry == 0) return false;
    for (int i = 1; i < 360; i++) {
        lvMatrix2D r;
        BuildRotationMatrix(1, 1, i, &r);
        // The first column is scale x times the turn's, the second scale y times its.
        double sx = std::fabs(r.sx) > std::fabs(r.rx) ? m.sx / r.sx : m.rx / r.rx;
        double sy = std::fabs(r.sy) > std::fabs(r.ry) ? m.sy / r.sy : m.ry / r.ry;
        if (!(sx > 0 && sy > 0)) continue;
        if (std::fabs(sx * r.sx - m.sx) > 1e-4 || std::fabs(sx * r.rx - m.rx) > 1e-4 ||
            std::fabs(sy * r.ry - m.ry) > 1e-4 || std::fabs(sy * r.sy - m.sy) > 1e-4)
            continue;
        if (sx == 1 && sy == 1) return false;
        *scaleX = sx, *scaleY = sy, *angle = i;
        return true;
    }
    return false;
}

lvMatrix2D Times(const lvMatrix2D &a, const lvMatrix2D &b)
{
    return {a.sx * b.sx + a.ry * b.rx, a.rx * b.sx + a.sy * b.rx, a.sx * b.ry + a.ry * b.sy, a.rx * b.ry + a.sy * b.sy};
}

}  // namespace

bool TextLayerPassesBound(int64_t width, int64_t height)
{
    // Colours and coverage: five bytes a pixel.
    return width * height * 5 > ShapeLayerWindowBound();
}

int LayoutTextLayerStage(lvState *L, const lvLayer *l, const lvMatrix2D &turn, double fx, double fy, lvTextImage *image,
                         double *originX, double *originY, const int *window)
{
    const lvLayerGraphics *g = l->graphics[0];
    const auto *t = g->freeTail == FreeTextTail ? (const lvTextLayerTail *)g->tail : nullptr;
    if (!t) return TEXTSTAGE_PICTURE;
    lvFont *font;
    // Any font lays its text out again as it was (a part of it); others must scale.
    const bool asLaid = fx == 1 && fy == 1 && turn.sx == 1 && turn.rx == 0 && turn.ry == 0 && turn.sy == 1;
    if (OpenLayerFont(*t, &font) || !font || font->selfLayout || (!font->scalable && !asLaid)) return TEXTSTAGE_PICTURE;
    lvTextOptions o = t->options;
    o.text = t->text.data(), o.length = t->text.size();
    o.lookupContext = L ? L : GetMainVMState();
    if (!o.lookupContext) o.lookup = nullptr;
    // The display's scale as the font's size where it is a whole one: the text then is
    // what the same font at that size draws on a picture of the display's size.
    lvMatrix2D rest = turn;
    double laidScale = 1;
    double wanted = t->fontSize * fx;
    bool whole = fx != 1 && fx == fy && std::fabs(wanted - std::round(wanted)) < 1e-6 && wanted <= 1024;
    if (whole) {
        lvTextLayerTail sized = *t;
        sized.fontSize = (int)std::round(wanted);
        lvFont *big;
        if (OpenLayerFont(sized, &big) || !big || big->selfLayout) whole = false;
        else font = big, laidScale = fx, ScaleTextOptions(&o, fx, fy);
    }
    if (!whole) rest = Times({fx, 0, 0, fy}, turn);
    // A text object's own transform comes first, its turn laid out as the object lays it.
    const double *om = t->objectMatrix;
    bool ownTurn = t->object && t->rotation != 0 && turn.sx == 1 && turn.rx == 0 && turn.ry == 0 && turn.sy == 1 &&
                   rest.rx == 0 && rest.ry == 0 && std::fabs(rest.sx - rest.sy) <= 0.01 * std::fabs(rest.sx);
    if (t->object && !ownTurn) rest = Times(rest, {om[0], om[1], om[2], om[3]});
    lvFontManager *fm = &GetTextLibrary()->fonts;
    // The draw tags' transform comes after the layer's stage only when the stage adds none.
    if (t->shown && !(turn.sx == 1 && turn.rx == 0 && turn.ry == 0 && turn.sy == 1)) return TEXTSTAGE_PICTURE;
    int code;
    double sx, sy, angle;
    o.windowed = 0;
    if (window) {
        // Only a layout that is not turned as a picture can be made in part.
        if (ownTurn || t->shown || !(rest.sx == 1 && rest.rx == 0 && rest.ry == 0 && rest.sy == 1))
            return TEXTSTAGE_PICTURE;
        o.windowed = 1;
        o.windowX0 = window[0], o.windowY0 = window[1], o.windowX1 = window[2], o.windowY1 = window[3];
    }
    if (ownTurn) {
        code = LayoutTextScaledTurned(fm, font, &o, t->scaleX * rest.sx, t->scaleY * rest.sy, t->rotation, t->smooth,
                                      image);
    } else if (rest.sx == 1 && rest.rx == 0 && rest.ry == 0 && rest.sy == 1) {
        code = LayoutText(fm, font, &o, image);
    } else if (rest.rx == 0 && rest.ry == 0) {
        const double m[4] = {rest.sx, 0, 0, rest.sy};
        laidScale *= std::fabs(rest.sx);
        code = LayoutTextTransformed(fm, font, &o, m, image, l->tags.smoothScale);
    } else if (std::fabs(fx - fy) <= 0.01 && RecogniseRotation(rest, &sx, &sy, &angle)) {
        laidScale *= sx;
        code = LayoutTextScaledTurned(fm, font, &o, sx, sy, angle, l->tags.smoothScale, image);
    } else {
        const double m[4] = {rest.sx, rest.rx, rest.ry, rest.sy};
        code = LayoutTextTransformed(fm, font, &o, m, image, l->tags.smoothScale);
    }
    // Text that cannot be laid out again now (a tag's constant gone) keeps its picture.
    // A part may be empty; the whole never is.
    bool empty = window ? image->wholeWidth <= 0 || image->wholeHeight <= 0
                        : image->width <= 0 || image->height <= 0;
    if (code || empty) return TEXTSTAGE_PICTURE;
    if (t->shown) {
        // The picture the draw tags made of the object, made of the text laid out again.
        const double *s = t->shownMatrix;
        lvTextImage turned;
        if (TransformTextImage(*image, s[0], s[1], s[2], s[3], t->shownSmooth, &turned) || turned.width <= 0 ||
            turned.height <= 0)
            return TEXTSTAGE_PICTURE;
        *image = std::move(turned);
    }
    // The layout origin: where the text began in stage 0, PRINT's first line moved on by
    // the start this layout gave it.
    const lvLayerGraphics *g0 = l->graphics[0];
    // An object shown without its extensions puts the image's corner at its point.
    if (t->noAdjust) image->leftExtension = image->topExtension = 0;
    int shift = l->type == LAYER_PRINT ? image->xShift : 0;
    *originX = g0->left - t->adjustX - (l->type == LAYER_PRINT ? t->shiftX : 0) + shift / laidScale;
    *originY = g0->top - t->adjustY;
    return 0;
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
    const auto *t = g->freeTail == FreeTextTail ? (const lvTextLayerTail *)g->tail : nullptr;
    // A text object's settings lay it out at a stage's scale only: the style keys edit
    // TEXTOUT and PRINT settings.
    return t && !t->object ? t : nullptr;
}

void KeepTextObjectSettings(lvLayerGraphics *g, const lvTextObject *object, const lvTextImage *shownImage,
                            const double *shown, int smooth)
{
    // The extensions that placed the image are those of the image shown.
    const lvTextImage &image = shown ? *shownImage : object->image;
    lvTextLayerTail *t = MakeTextLayerSettings(&object->options, &image, object->font);
    // Without them the layer's stages are its picture scaled.
    if (!t) return;
    t->text = object->text;
    t->options.text = t->text.data(), t->options.length = t->text.size();
    t->object = true, t->noAdjust = object->noAdjust != 0;
    if (t->noAdjust) t->adjustX = t->adjustY = 0;
    t->objectMatrix[0] = object->sx, t->objectMatrix[1] = object->rx;
    t->objectMatrix[2] = object->ry, t->objectMatrix[3] = object->sy;
    t->scaleX = object->scaleX, t->scaleY = object->scaleY, t->rotation = object->rotation;
    t->smooth = object->smooth;
    if (shown) {
        t->shown = true, t->shownSmooth = smooth;
        std::memcpy(t->shownMatrix, shown, sizeof t->shownMatrix);
    }
    g->tail = t, g->freeTail = FreeTextTail, g->copyTail = CopyTextTail;
}

lvTextLayerTail *MakeTextLayerSettings(const lvTextOptions *options, const lvTextImage *image, const lvFont *font)
{
    auto *t = new (std::nothrow) lvTextLayerTail;
    if (!t) return nullptr;
    t->options = *options;
    t->text.assign(options->text ? options->text : "", options->text ? options->length : 0);
    t->options.text = t->text.data();
    // The script state the tag look-up had is the call's: the next layout gives its own.
    t->options.lookupContext = nullptr;
    NoteFont(t, font ? font : SelectedFont());
    // A layout made in part was asked for by the drawing: the layer lays out the whole.
    t->options.windowed = 0;
    const bool part = image->wholeWidth > 0;
    t->adjustX = part ? image->wholeLeftExtension : image->leftExtension;
    t->adjustY = part ? image->wholeTopExtension : image->topExtension;
    t->shiftX = image->xShift;
    return t;
}

void RecolourTextLayerSettings(lvLayer *l, uint32_t colour)
{
    const lvLayerGraphics *g = l->graphics[0];
    if (g->freeTail == FreeTextTail && g->tail) ((lvTextLayerTail *)g->tail)->options.style.colour = colour;
}

// The text keys of a TEXTOUT or PRINT layer, read into a copy of its settings.
int ReadTextLayerKeys(lvState *L, int t, const lvLayer *l, int type, lvTextLayerTail **out, bool *colourChanged,
                      bool *changed)
{
    *out = nullptr;
    *changed = *colourChanged = false;
    lvTextLayerTail *s = TextLayerSettings(l) ? CopyTextLayerSettings(l) : new (std::nothrow) lvTextLayerTail;
    if (!s) return ERR_MEM;
    if (!TextLayerSettings(l)) {
        // A layer of another kind becomes text as a TextOut or Print now would make it.
        if (int code = InitTextLayerOptions(L, type, &s->options)) {
            delete s;
            return code;
        }
        s->options.lookupContext = nullptr;
        NoteFont(s, SelectedFont());
    }
    if (s->options.objectType != type) s->options.objectType = type, *changed = true;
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
    if (GetFieldNumber(L, t, "color", &colour) && (uint32_t)NumberToInt64(colour) != o.style.colour)
        o.style.colour = (uint32_t)NumberToInt64(colour), *colourChanged = true;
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
    if (type == LAYER_TEXTOUT) number("align", &o.align);
    if (type == LAYER_PRINT) {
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
    // A font object by id, else the name, size, engine and cache flag reopen the font.
    lvObjectId fontId;
    int idGiven = 0;
    GetFieldObjectId(L, t, "id", &fontId, &idGiven);
    int engine = -1, cache = 1, cacheGiven = 0;
    GetFieldInt(L, t, "fontengine", &engine);
    GetFieldBool(L, t, "fontcache", &cache, &cacheGiven);
    if (idGiven) {
        lvFontObject *object;
        if (int code = FindFontById(fontId, &object)) return code;
        NoteFont(s, object->font);
        *changed = true;
    } else if (engine >= 0 || cacheGiven) {
        lvFont *font;
        lvTextLibrary *lib = GetTextLibrary();
        const char *loaders = engine >= 0 ? EngineToLoaderList(engine) : EngineToLoaderList(FONTENGINE_INBUILT);
        int code = OpenFontByName(&lib->fonts, s->font.c_str(), s->fontSize, cache ? 1 : 0, s->usePoints, s->charMap,
                                  nullptr, 0, loaders, "", &font);
        if (code == ERR_OPENFONT) SetErrorStringArg(lib->fonts.errorText);
        if (code) return code;
        NoteFont(s, font);
        *changed = true;
    }
    // Tab stops and list options: read into a copy, a change only where they differ.
    lvTextOptions before = o;
    if (int code = ReadTextTabs(L, t, &o)) return code;
    if (int code = ReadListOptions(L, t, &o)) return code;
    auto differs = [](const int *a, const int *b, int n) { return std::memcmp(a, b, sizeof(int) * n) != 0; };
    if (o.tabCount != before.tabCount || differs(o.tabs, before.tabs, LV_TEXT_LEVELS) ||
        differs(o.listIndent, before.listIndent, LV_TEXT_LEVELS) ||
        differs(o.listBullet, before.listBullet, LV_TEXT_LEVELS) ||
        differs(o.listOffset, before.listOffset, LV_TEXT_LEVELS) ||
        differs(o.listSpacing, before.listSpacing, LV_TEXT_LEVELS))
        *changed = true;
    if (type == LAYER_TEXTOUT) {
        int list = o.listMode;
        if (GetFieldBool(L, t, "listmode", &list) && (list != 0) != (o.listMode != 0))
            o.listMode = list != 0, *changed = true;
        if (GetFieldInt(L, t, "framemode", &v)) {
            if (v != FRAMEMODE_FULL && v != FRAMEMODE_SINGLE) return ERR_WRONGUSAGE;
            if (v != o.frameMode) o.frameMode = v, *changed = true;
        }
        if (GetFieldNumber(L, t, "bulletcolor", &colour) && (uint32_t)NumberToInt64(colour) != o.style.secondColour)
            o.style.secondColour = (uint32_t)NumberToInt64(colour), *changed = true;
        number("bulletpen", &o.style.bulletPen);
        // The script counts frames from 1 and its last frame is the whole list, which
        // the layout calls frame 0; the count follows the text and the frame mode.
        int count = 1;
        if (o.listMode)
            count = (int)std::count(s->text.begin(), s->text.end(), '\n') + (o.frameMode == FRAMEMODE_SINGLE ? 2 : 1);
        int current = before.frame == 0 ? count : before.frame;
        int frame;
        if (GetFieldInt(L, t, "frame", &frame)) {
            if (frame == 0) frame = current % count + 1;
            else if (frame == -1) frame = count;
            else if (frame < 1 || frame > count) return ERR_ANIMFRAME;
            int layoutFrame = frame % count;
            if (layoutFrame != o.frame) o.frame = layoutFrame, *changed = true;
        } else if (o.frame >= count) {
            // Fewer items than the frame shown: the whole list.
            o.frame = 0;
        }
    } else {
        static const char *const textoutOnly[] = {"listmode", "framemode", "frame", "bulletcolor", "bulletpen"};
        for (const char *key : textoutOnly)
            if (PushFieldValue(L, t, key) != LV_TNIL) {
                SetStackTop(L, -2);
                return ERR_WRONGUSAGE;
            } else {
                SetStackTop(L, -2);
            }
    }
    if (type == LAYER_PRINT) {
        // Coordinate constants have nothing to resolve against when the text is laid out again.
        auto cursor = [&](const char *key, int *field) -> int {
            int c;
            if (!GetFieldInt(L, t, key, &c)) return 0;
            if (c <= -15000 && c >= -105000) return ERR_NOCOORDCST;
            if (c != *field) *field = c, *changed = true;
            return 0;
        };
        if (int code = cursor("cursorx", &o.cursorX)) return code;
        if (int code = cursor("cursory", &o.cursorY)) return code;
        if (o.cursorX < o.leftMargin || (o.wrapWidth > 0 && o.cursorX >= o.leftMargin + o.wrapWidth))
            o.cursorX = o.leftMargin;
    } else {
        for (const char *key : {"cursorx", "cursory"}) {
            bool given = PushFieldValue(L, t, key) != LV_TNIL;
            SetStackTop(L, -2);
            if (given) return ERR_WRONGUSAGE;
        }
    }
    guard.s = nullptr;
    *out = s;
    return 0;
}

int RelayoutTextLayer(lvState *L, lvBGPic *b, lvLayer *l, int type, const lvTextLayerTail *settings, int *dx, int *dy,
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
    s->options.frameCount = o.frameCount;
    if (image.width <= 0 || image.height <= 0) return ERR_WRONGUSAGE;
    // The text starts where it started: the extensions of the new image place it.
    const lvLayerGraphics *g0 = l->graphics[0];
    const lvTextLayerTail *old = TextLayerSettings(l);
    *dx = image.leftExtension - (old ? old->adjustX : 0);
    *dy = image.topExtension - (old ? old->adjustY : 0);
    // PRINT text begins at its cursor: a new cursor or margin moves the image with it.
    if (old && type == LAYER_PRINT) {
        *dx += s->options.leftMargin + image.xShift - old->options.leftMargin - old->shiftX;
        *dy += s->options.cursorY - old->options.cursorY;
    }
    int x = g0->x + *dx, y = g0->y + *dy;
    s->adjustX = image.leftExtension, s->adjustY = image.topExtension, s->shiftX = image.xShift;
    lvLayer *made = nullptr;
    guard.s = nullptr;
    if (int code = NewTextLayer(L, b, type, &image, s, x, y, GetLayerIndex(b, l),
                                NEWLAYER_REPLACE | NEWLAYER_KEEPFILTERS | NEWLAYER_HIDDEN, &made))
        return code;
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
        SetFieldInt(L, "frame", o.frame == 0 ? o.frameCount : o.frame);
        SetFieldInt(L, "framemode", o.frameMode);
        SetFieldInt(L, "listmode", o.listMode);
    }
}

// GetAttribute's text rows of a TEXTOUT or PRINT layer: its text, its frames (TEXTOUT),
// and the font attributes of the font it was laid out in.
int PushTextLayerAttribute(lvState *L, const lvLayer *l, int attribute)
{
    const lvTextLayerTail *s = TextLayerSettings(l);
    if (!s) return ERR_NOTXTLAYER;
    const lvTextOptions &o = s->options;
    switch (attribute) {
    case 36: PushSizedString(L, s->text.data(), s->text.size()); return 1;
    case 11:
    case 12:
        if (l->type != LAYER_TEXTOUT) return ERR_BADLAYERTYPE;
        // The script counts frames from 1, the whole list (the layout's frame 0) last.
        PushNumber(L, attribute == 11 ? std::max(o.frameCount, 1) : o.frame == 0 ? std::max(o.frameCount, 1) : o.frame);
        return 1;
    default: break;
    }
    lvFont *font;
    if (int code = OpenLayerFont(*s, &font)) return code;
    lvFontObject object{};
    object.font = font;
    return GetFontAttribute(L, attribute, &object);
}

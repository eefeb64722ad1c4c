// layer_style.cpp - the layer style parser: one table of keys changes a layer's place,
// anchor, transform, transparency, filters, shadow, border, palette settings, clip region,
// list position and (for the kinds whose source the layer can take again) its source.
// SetLayerStyle and the wrapper commands build such tables and GetLayerStyle reads the
// keys back (layer_style_commands.cpp); NextFrame's frame change is here. The parser works on copies and changes the layer only when every key was good,
// except for "clipregion", "nocliptransform" and "z", which take effect as they are read.
//
// Depends on: layers/layer_commands.h, images/ (brushes, BGPics, clip regions),
// raster/lvdrawtags.h (shadow, border and filter readers), runtime/.
// Limits: script thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <strings.h>

#include "base/lverrors.h"
#include "images/lvbrush.h"
#include "images/lvclipregion.h"
#include "images/lvdraw.h"
#include "images/lvoffscreen.h"
#include "images/lvshape.h"
#include "layers/layer_commands.h"
#include "layers/lvanim.h"
#include "raster/lvgradient_args.h"
#include "raster/lvimage.h"
#include "raster/lvrect.h"
#include "text/lvtextobject.h"
#include "text/lvvectorpath.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"

namespace {

bool Has(lvState *L, int t, const char *key)
{
    int type = PushFieldValue(L, t, key);
    SetStackTop(L, -2);
    return type != LV_TNIL;
}

// The source keys of shapes, text and paths besides "color": a layer of those kinds that
// kept nothing to draw again from is drawn fresh from them, as a layer changing kind is.
const char *const RedrawnKeys[] = {
    // text
    "fontstyle", "fontstyleclear", "encoding", "rightmargin", "wordwrap", "tabs", "fontsize", "font",
    "fontengine", "fontcache", "text", "listmode", "framemode", "align", "linespacing", "charspacing",
    "bulletcolor", "bulletpen", "leftmargin", "cursorx", "cursory",
    // shapes and paths
    "formstyle", "formstyleclear", "fillstyle", "gradientstyle", "gradientangle", "gradientstartcolor",
    "gradientendcolor", "gradientcenterx", "gradientcentery", "gradientbalance", "gradientborder",
    "gradientcolors", "texturebrush", "texturex", "texturey", "sizex", "sizey", "roundlevel", "cornera",
    "cornerb", "cornerc", "cornerd", "radius", "radiusa", "radiusb", "x1", "y1", "x2", "y2", "thickness",
    "arrowhead", "vertices", "startangle", "endangle", "clockwise", "linejoin", "linecap", "fillrule",
    "dashoffset", "miterlimit", "vectorengine", "dashes",
};

// The keys a new kind needs (step 2 of the parser): 0 or ERR_MISSINGPARAMTR.
int CheckKindKeys(lvState *L, int t, int oldType, int type)
{
    auto need = [&](const char *key) {
        if (Has(L, t, key)) return 0;
        SetErrorStringArg(key);
        return (int)ERR_MISSINGPARAMTR;
    };
    switch (type) {
    case LAYER_BRUSH: case LAYER_BRUSHPART: case LAYER_BGPICPART: case LAYER_ANIM: case LAYER_TEXTOBJECT:
    case LAYER_VECTORPATH: return need("id");
    case LAYER_TEXTOUT: case LAYER_PRINT: return IsTextKind(oldType) ? 0 : need("text");
    case LAYER_CIRCLE: return oldType == LAYER_ARC || oldType == LAYER_ELLIPSE ? 0 : need("radius");
    case LAYER_ELLIPSE:
    case LAYER_ARC:
        if (oldType != LAYER_ARC && oldType != LAYER_CIRCLE) {
            if (int code = need("radiusa")) return code;
            if (int code = need("radiusb")) return code;
        }
        if (type == LAYER_ARC) {
            if (int code = need("startangle")) return code;
            return need("endangle");
        }
        return 0;
    case LAYER_POLYGON: return need("vertices");
    default: return 0;
    }
}

// Relative positions: 95001..104999 move by the distance from 100000.
int ResolvePosition(int value, int current, int size, int container, double anchor, bool x)
{
    if (value > 95000 && value < 105000) return ClampLayerPosition((int64_t)current + value - LAYER_KEEPPOSITION);
    // Special coordinates resolve to the anchor point, which the layer keeps.
    return x ? ResolveSpecialX(value, size, container, anchor) : ResolveSpecialY(value, size, container, anchor);
}

// What one table does to one layer, before it is stored.
struct StyleWork {
    lvLayer rec;                // the style fields are edited here
    lvDrawTags tags;
    int x, y;                   // anchor point
    int partX, partY, sourceWidth, sourceHeight;
    int type;
    lvObjectId source;
    bool moved = false, transformChanged = false, sourceChanged = false, styleChanged = false;
    bool filtersChanged = false, shadowChanged = false, borderChanged = false, recolour = false;
    bool xGiven = false, yGiven = false;
    int frame = -1;             // ANIM layers: the frame to show (from 0), -1 kept
    uint32_t colour = 0;
    // Shapes drawn again: their geometry, fill and form.
    bool redraw = false;
    // A text object layer takes a copy of another object's image.
    const lvTextObject *textObject = nullptr;
    lvShapeLayerShape shape{};
    int fillStyle = FILLCOLOR, antialias = 0;
    // New polygon vertices (the shape's points while they are drawn) and their offset.
    std::vector<double> vertices;
    int vertexX = 0, vertexY = 0;
    // LINE layers: the end points to draw (absolute), and whether the table gave them.
    int lineEnds[4] = {0, 0, 0, 0};
    bool lineEndsGiven = false;
    // A change of kind made as a fresh layer of the new kind in the old one's place.
    bool reKind = false;
    // A text layer laid out again: its edited settings (shared by copies of the work).
    std::shared_ptr<lvTextLayerTail> text;
    // A path layer drawn again: its edited path and styles.
    std::shared_ptr<lvPathLayerSource> path;
};

// The shapes the parser can draw again from what the layer keeps.
bool IsRedrawnShape(int type)
{
    return type == LAYER_BOX || type == LAYER_CIRCLE || type == LAYER_ELLIPSE || type == LAYER_ARC ||
           type == LAYER_POLYGON;
}

const lvShapeLayerShape *ShapeOf(const lvLayer *l)
{
    const lvLayerGraphics *g = l->graphics[0];
    return IsShapeKind(l->type) && g->tail && g->freeTail ? (const lvShapeLayerShape *)g->tail : nullptr;
}

// What a layer that keeps no shape becomes a shape from: the layer's box and transform,
// and the fill, form and line width the draw style gives a shape drawn now.
lvShapeLayerShape FreshShapeBase(const lvLayer *l)
{
    const lvLayerGraphics *g0 = l->graphics[0];
    const lvDrawStyle *ds = GetDrawStyle();
    lvShapeLayerShape s{};
    s.width = g0->sourceWidth, s.height = g0->sourceHeight;
    s.clockwise = 1;
    s.thickness = 1;
    s.arrowhead = ARROWHEAD_NONE;
    s.formStyle = ds->formStyle & FORM_ANTIALIAS;
    s.fillStyle = ds->fillStyle;
    s.gradient = ds->gradient;
    s.textureBrush = ds->textureBrush;
    s.textureX = ds->textureX, s.textureY = ds->textureY;
    s.lineWidth = ds->lineWidth;
    s.matrix = l->tags.matrix;
    s.anchorX = l->anchorX, s.anchorY = l->anchorY;
    return s;
}

// A line made from another kind runs across the old layer's box unless the table gives
// its end points.
lvShapeLayerShape LineBase(const lvLayer *l, const lvShapeLayerShape &from)
{
    const lvLayerGraphics *g0 = l->graphics[0];
    lvShapeLayerShape s = from;
    s.points = nullptr, s.pointCount = 0;
    s.hasLineEnds = 1;
    s.lineEnds[0] = s.lineEnds[1] = 0;
    s.lineEnds[2] = std::max(0, g0->sourceWidth - 1), s.lineEnds[3] = std::max(0, g0->sourceHeight - 1);
    s.thickness = 1;
    s.arrowhead = ARROWHEAD_NONE;
    return s;
}

// Colour, fill, form and geometry keys of BOX, CIRCLE, ELLIPSE, ARC and POLYGON layers,
// edited from the shape `s` the layer keeps (or starts from, when it changes kind).
int ReadShapeKeys(lvState *L, int t, const lvLayer *l, const lvShapeLayerShape *s, StyleWork &w)
{
    if (!s) return ERR_INTERNAL;
    const lvLayerGraphics *g0 = l->graphics[0];
    // A polygon is drawn again from the old layer's vertices (read before it is freed).
    w.shape = *s;
    if (w.type != LAYER_POLYGON || l->type != LAYER_POLYGON) w.shape.points = nullptr, w.shape.pointCount = 0;
    w.shape.type = w.type;
    w.colour = g0->colour;
    w.fillStyle = s->fillStyle;
    w.antialias = (s->formStyle & FORM_ANTIALIAS) != 0;
    bool redraw = w.type != l->type;
    double colour;
    if (GetFieldNumber(L, t, "color", &colour)) {
        w.colour = (uint32_t)NumberToInt64(colour);
        // Coverage-only images take a new colour in place; a new kind is drawn in it.
        if (g0->colourOnly && !redraw) w.recolour = true;
        else redraw = redraw || (w.colour & 0xFFFFFF) != g0->colour;
    }
    int v;
    if (GetFieldInt(L, t, "fillstyle", &v)) {
        if (v < FILLNONE || v > FILLTEXTURE) return ERR_WRONGUSAGE;
        redraw = redraw || v != w.fillStyle;
        w.fillStyle = v;
    }
    // The gradient and texture the shape was drawn with; a new start or end colour
    // makes a two-colour gradient of a multi-colour one.
    lvGradient &gradient = w.shape.gradient;
    if (Has(L, t, "gradientstartcolor") || Has(L, t, "gradientendcolor")) gradient.stopCount = 0;
    if (int code = ParseGradientTags(L, t, &gradient, 0, 0)) return code;
    if (GetFieldInt(L, t, "gradientstyle", &v) && (v < GRADIENT_LINEAR || v > GRADIENT_CONICAL)) return ERR_WRONGUSAGE;
    redraw = redraw || std::memcmp(&gradient, &s->gradient, sizeof gradient) != 0;
    double brush;
    if (GetFieldNumber(L, t, "texturebrush", &brush) && (int64_t)brush != w.shape.textureBrush)
        w.shape.textureBrush = (int64_t)brush, redraw = true;
    if (w.fillStyle == FILLTEXTURE) {
        lvBrush *texture;
        if (int code = FindBrushById(L, {(int)w.shape.textureBrush, nullptr}, &texture, BRUSH_HARDWARE)) return code;
    }
    lvLayer &r = w.rec;
    if (GetFieldInt(L, t, "formstyle", &v)) {
        if (v & FORM_NORMAL) {
            redraw = redraw || w.antialias;
            w.antialias = 0;
            if (r.shadow.on || r.border.on) w.shadowChanged = w.borderChanged = true;
            r.shadow.on = r.border.on = 0;
        }
        if ((v & FORM_ANTIALIAS) && !w.antialias) w.antialias = 1, redraw = true;
        if ((v & FORM_SHADOW) && !r.shadow.on) r.shadow.on = 1, w.shadowChanged = true;
        if ((v & FORM_BORDER) && !r.border.on) r.border.on = 1, w.borderChanged = true;
    }
    if (GetFieldInt(L, t, "formstyleclear", &v)) {
        if ((v & FORM_ANTIALIAS) && w.antialias) w.antialias = 0, redraw = true;
        if ((v & FORM_SHADOW) && r.shadow.on) r.shadow.on = 0, w.shadowChanged = true;
        if ((v & FORM_BORDER) && r.border.on) r.border.on = 0, w.borderChanged = true;
    }
    lvShapeLayerShape &n = w.shape;
    auto field = [&](const char *key, int *out) {
        int value = *out;
        if (GetFieldInt(L, t, key, &value) && value != *out) *out = value, redraw = true;
    };
    // A new kind starts from the old geometry: a circle's radius is an ellipse's radius a.
    if (w.type == LAYER_CIRCLE) n.radiusY = n.radiusX;
    if (w.type == LAYER_BOX && l->type != LAYER_BOX) n.width = g0->sourceWidth, n.height = g0->sourceHeight;
    switch (w.type) {
    case LAYER_BOX: {
        field("sizex", &n.width);
        field("sizey", &n.height);
        int all = n.corners[0];
        if (GetFieldInt(L, t, "roundlevel", &all))
            for (int &c : n.corners) c = all, redraw = true;
        const char *keys[4] = {"cornera", "cornerb", "cornerc", "cornerd"};
        for (int i = 0; i < 4; i++) field(keys[i], &n.corners[i]);
        if (n.width <= 0 || n.height <= 0) return ERR_WRONGUSAGE;
        break;
    }
    case LAYER_POLYGON:
        if (PushFieldValue(L, t, "vertices") != LV_TNIL) {
            w.vertices.assign(2 * SHAPE_MAXPOINTS, 0.0);
            int count, width, height;
            int code = ReadPolygonVertices(L, GetStackTop(L), 0, w.vertices.data(), &count, &w.vertexX, &w.vertexY,
                                           &width, &height);
            SetStackTop(L, -2);
            if (code) return code;
            n.points = w.vertices.data(), n.pointCount = count;
            n.width = width, n.height = height;
            redraw = true;
        } else {
            SetStackTop(L, -2);
        }
        if (!n.points) return ERR_MISSINGPARAMTR;
        break;
    case LAYER_CIRCLE:
        field("radius", &n.radiusX);
        n.radiusY = n.radiusX;
        if (n.radiusX <= 0) return ERR_WRONGUSAGE;
        break;
    case LAYER_ARC:
        field("startangle", &n.startAngle);
        field("endangle", &n.endAngle);
        field("clockwise", &n.clockwise);
        [[fallthrough]];
    default:
        field("radiusa", &n.radiusX);
        field("radiusb", &n.radiusY);
        if (n.radiusX <= 0 || n.radiusY <= 0) return ERR_WRONGUSAGE;
        break;
    }
    field("texturex", &n.textureX);
    field("texturey", &n.textureY);
    // The line's own keys name no part of another shape.
    static const char *const lineKeys[] = {"x1", "y1", "x2", "y2", "thickness", "arrowhead"};
    for (const char *key : lineKeys)
        if (Has(L, t, key)) return ERR_WRONGUSAGE;
    w.redraw = redraw;
    w.sourceChanged = w.sourceChanged || redraw;
    return 0;
}

// End points, thickness, arrowhead and colour of a LINE layer, edited from the end
// points it kept (or starts from, when it changes kind).
int ReadLineKeys(lvState *L, int t, const lvLayer *l, const lvShapeLayerShape *s, StyleWork &w)
{
    const lvLayerGraphics *g0 = l->graphics[0];
    w.shape = *s;
    w.shape.points = nullptr, w.shape.pointCount = 0;
    w.shape.type = LAYER_LINE;
    w.colour = g0->colour;
    w.antialias = (s->formStyle & FORM_ANTIALIAS) != 0;
    bool redraw = w.type != l->type;
    const char *keys[4] = {"x1", "y1", "x2", "y2"};
    for (int i = 0; i < 4; i++) {
        w.lineEnds[i] = s->lineEnds[i] + (i % 2 ? g0->y : g0->x);
        int v;
        if (GetFieldInt(L, t, keys[i], &v)) {
            w.lineEndsGiven = true;
            if (v != w.lineEnds[i]) w.lineEnds[i] = v, redraw = true;
        }
    }
    int v;
    if (GetFieldInt(L, t, "thickness", &v) && v != w.shape.thickness) {
        if (v < 1) return ERR_WRONGUSAGE;
        w.shape.thickness = v, redraw = true;
    }
    if (GetFieldInt(L, t, "arrowhead", &v) && v != w.shape.arrowhead) {
        if (v < ARROWHEAD_NONE || v > ARROWHEAD_DOUBLE) return ERR_WRONGUSAGE;
        w.shape.arrowhead = v, redraw = true;
    }
    double colour;
    if (GetFieldNumber(L, t, "color", &colour)) {
        w.colour = (uint32_t)NumberToInt64(colour);
        // Coverage-only images take a new colour in place.
        if (g0->colourOnly && !redraw) w.recolour = true;
        else redraw = redraw || (w.colour & 0xFFFFFF) != g0->colour;
    }
    w.redraw = redraw;
    w.sourceChanged = w.sourceChanged || redraw;
    return 0;
}

// The name and groups of a layer about to be replaced: kept whole (never cut) and moved
// to the replacement, or given back when no replacement was made.
struct lvNameKeeper {
    lvLayer *from;
    char *name, *groups;
    explicit lvNameKeeper(lvLayer *l) : from(l), name(l->name), groups(l->groups)
    {
        l->name = l->groups = nullptr;
        LayerNamesChanged();
    }
    void MoveTo(lvLayer *l)
    {
        l->name = name, l->groups = groups;
        from = nullptr;
        LayerNamesChanged();
    }
    ~lvNameKeeper()
    {
        if (from) from->name = name, from->groups = groups, LayerNamesChanged();
    }
};

// The tags a shape or path is drawn again with: the transform it was drawn with, and a
// hidden plain layer whose style the parser stores afterwards.
void RedrawTags(const lvShapeLayerShape &shape, lvDrawTags *tags, lvStyleTags *style)
{
    InitDrawTags(tags);
    SetIdentityMatrix(&tags->matrix);
    const lvMatrix2D &m = shape.matrix;
    if (!(m.sx == 1 && m.rx == 0 && m.ry == 0 && m.sy == 1) && (m.sx || m.rx || m.ry || m.sy)) {
        tags->transform = tags->matrix = m;
        tags->transformGiven = 1;
    }
    tags->anchorX = shape.anchorX, tags->anchorY = shape.anchorY;
    InitStyleTags(style);
    style->name[0] = style->group[0] = 0;
    style->hidden = 1;
    style->transparency = 0;
    style->shadow.on = style->border.on = 0;
    for (lvFilterSlot &f : style->filters) f.enabled = 0;
}

// Draws the shape again with the edited settings as a new layer in the old one's place;
// the old layer is freed. Its name and groups move to the new one whole.
int RedrawShapeLayer(lvState *L, lvLayer *l, const StyleWork &w, lvLayer **out)
{
    lvDrawStyle *ds = GetDrawStyle();
    lvDrawStyle saved = *ds;
    ds->fillStyle = w.fillStyle;
    ds->formStyle = w.antialias ? FORM_ANTIALIAS : 0;
    // The fill the shape was drawn with, not what the draw style holds now.
    ds->gradient = w.shape.gradient;
    ds->textureBrush = w.shape.textureBrush;
    ds->textureX = w.shape.textureX, ds->textureY = w.shape.textureY;
    if (w.shape.lineWidth > 0) ds->lineWidth = w.shape.lineWidth;
    lvDrawTags tags;
    lvStyleTags style;
    RedrawTags(w.shape, &tags, &style);
    lvNameKeeper names(l);
    const lvShapeLayerShape &n = w.shape;
    int pm = l->paletteMode;
    SetLayerReplaceTarget(l);
    int code;
    switch (w.type) {
    case LAYER_BOX:
        code = DrawBoxShape(L, ds, 0, 0, n.width, n.height, w.colour, n.corners, pm, &tags, &style, 0);
        break;
    case LAYER_POLYGON:
        code = DrawPolygonShape(L, ds, LAYER_POLYGON, 0, 0, n.width, n.height, n.points, n.pointCount, w.colour, pm,
                                &tags, &style, 0);
        break;
    case LAYER_ARC:
        code = DrawArcShape(L, ds, 0, 0, n.radiusX, n.radiusY, n.startAngle, n.endAngle, w.colour, n.clockwise, pm,
                            &tags, &style, 0);
        break;
    case LAYER_LINE:
        // Drawn where its end points are: the new layer has its own position.
        code = DrawThickLine(L, ds, w.lineEnds[0], w.lineEnds[1], w.lineEnds[2], w.lineEnds[3], w.colour & 0xFFFFFF,
                             n.thickness, n.arrowhead, pm, &tags, &style, 0);
        break;
    default:
        code = DrawEllipseShape(L, ds, w.type, 0, 0, n.radiusX, n.radiusY, w.colour, pm, &tags, &style, 0);
        break;
    }
    lvLayer *made = TakeLayerReplacement();
    *ds = saved;
    if (!made) return code ? code : ERR_WRONGUSAGE;
    names.MoveTo(made);
    *out = made;
    return 0;
}

// The source keys of a vector-path layer, read into a copy of what it keeps.
int ReadPathKeys(lvState *L, int t, const lvLayer *l, StyleWork &w)
{
    const lvLayerGraphics *g0 = l->graphics[0];
    // A shape turning into a path starts from the default path style and the shape's fill,
    // drawn where the shape's layer lies.
    lvPathLayerSource start{};
    const lvPathLayerSource *base = PathSourceOf(l);
    if (!base) {
        const lvShapeLayerShape *kept = ShapeOf(l);
        const lvShapeLayerShape fresh = kept ? lvShapeLayerShape{} : FreshShapeBase(l);
        const lvShapeLayerShape *shape = kept ? kept : &fresh;
        start.style.join = JOINMITER, start.style.cap = CAPBUTT, start.style.fillRule = FILLRULEWINDING;
        start.style.miterLimit = 10.0;
        start.draw = *GetDrawStyle();
        start.draw.fillStyle = shape->fillStyle;
        start.draw.formStyle = shape->formStyle & FORM_ANTIALIAS;
        start.draw.gradient = shape->gradient;
        start.draw.textureBrush = shape->textureBrush;
        start.draw.textureX = shape->textureX, start.draw.textureY = shape->textureY;
        if (shape->lineWidth > 0) start.draw.lineWidth = shape->lineWidth;
        std::snprintf(start.engine, sizeof start.engine, "default");
        start.colour = g0->colour;
        start.x = start.layerX = g0->x, start.y = start.layerY = g0->y;
        base = &start;
    }
    std::shared_ptr<lvPathLayerSource> copy(CopyPathLayerSource(base), FreePathLayerSource);
    if (!copy) return ERR_MEM;
    lvPathLayerSource &s = *copy;
    bool redraw = false;
    lvObjectId id;
    int given = 0;
    GetFieldObjectId(L, t, "id", &id, &given);
    if (given) {
        if (int code = SetPathLayerSourcePath(&s, id)) return code;
        w.source = id;
        redraw = true;
    }
    double number;
    w.colour = g0->colour;
    if (GetFieldNumber(L, t, "color", &number)) {
        w.colour = (uint32_t)NumberToInt64(number);
        if (g0->colourOnly && l->type == LAYER_VECTORPATH) w.recolour = true;
        else if ((w.colour & 0xFFFFFF) != g0->colour) redraw = true;
        s.colour = w.colour;
    }
    lvDrawStyle &d = s.draw;
    int v;
    if (GetFieldInt(L, t, "fillstyle", &v)) {
        if (v < FILLNONE || v > FILLTEXTURE) return ERR_WRONGUSAGE;
        redraw = redraw || v != d.fillStyle;
        d.fillStyle = v;
    }
    lvGradient before = d.gradient;
    if (Has(L, t, "gradientstartcolor") || Has(L, t, "gradientendcolor")) d.gradient.stopCount = 0;
    if (int code = ParseGradientTags(L, t, &d.gradient, 0, 0)) return code;
    if (GetFieldInt(L, t, "gradientstyle", &v) && (v < GRADIENT_LINEAR || v > GRADIENT_CONICAL)) return ERR_WRONGUSAGE;
    redraw = redraw || std::memcmp(&before, &d.gradient, sizeof before) != 0;
    if (GetFieldNumber(L, t, "texturebrush", &number) && NumberToInt64(number) != d.textureBrush)
        d.textureBrush = NumberToInt64(number), redraw = true;
    auto field = [&](const char *key, int *out) {
        int value = *out;
        if (GetFieldInt(L, t, key, &value) && value != *out) *out = value, redraw = true;
    };
    field("texturex", &d.textureX);
    field("texturey", &d.textureY);
    if (d.fillStyle == FILLTEXTURE) {
        lvBrush *texture;
        if (int code = FindBrushById(L, {(int)d.textureBrush, nullptr}, &texture, BRUSH_HARDWARE)) return code;
    }
    lvLayer &r = w.rec;
    if (GetFieldInt(L, t, "formstyle", &v)) {
        if (v & FORM_NORMAL) {
            redraw = redraw || (d.formStyle & FORM_ANTIALIAS);
            d.formStyle &= ~FORM_ANTIALIAS;
            if (r.shadow.on || r.border.on) w.shadowChanged = w.borderChanged = true;
            r.shadow.on = r.border.on = 0;
        }
        if ((v & FORM_ANTIALIAS) && !(d.formStyle & FORM_ANTIALIAS)) d.formStyle |= FORM_ANTIALIAS, redraw = true;
        if ((v & FORM_SHADOW) && !r.shadow.on) r.shadow.on = 1, w.shadowChanged = true;
        if ((v & FORM_BORDER) && !r.border.on) r.border.on = 1, w.borderChanged = true;
    }
    if (GetFieldInt(L, t, "formstyleclear", &v)) {
        if ((v & FORM_ANTIALIAS) && (d.formStyle & FORM_ANTIALIAS)) d.formStyle &= ~FORM_ANTIALIAS, redraw = true;
        if ((v & FORM_SHADOW) && r.shadow.on) r.shadow.on = 0, w.shadowChanged = true;
        if ((v & FORM_BORDER) && r.border.on) r.border.on = 0, w.borderChanged = true;
    }
    lvPathStyle &ps = s.style;
    auto choice = [&](const char *key, int *out, int last) -> int {
        int value;
        if (!GetFieldInt(L, t, key, &value)) return 0;
        if (value < 0 || value > last) return ERR_WRONGUSAGE;
        if (value != *out) *out = value, redraw = true;
        return 0;
    };
    if (int code = choice("linejoin", &ps.join, JOINBEVEL)) return code;
    if (int code = choice("linecap", &ps.cap, CAPSQUARE)) return code;
    if (int code = choice("fillrule", &ps.fillRule, FILLRULEEVENODD)) return code;
    if (GetFieldNumber(L, t, "miterlimit", &number) && number != ps.miterLimit) {
        if (!(number > 0)) return ERR_WRONGUSAGE;
        ps.miterLimit = number, redraw = true;
    }
    double offset = ps.dashOffset;
    bool dashes = GetFieldNumber(L, t, "dashoffset", &offset) && offset != ps.dashOffset;
    std::vector<double> lengths(ps.dashArray ? ps.dashArray : nullptr, ps.dashArray ? ps.dashArray + ps.dashCount : nullptr);
    if (PushFieldValue(L, t, "dashes") != LV_TNIL) {
        int list = GetStackTop(L);
        if (GetValueType(L, list) != LV_TTABLE) {
            SetStackTop(L, -2);
            SetErrorStringArg("dashes");
            return ERR_NUMTABLEARG;
        }
        std::vector<double> read;
        for (int i = 0;; i++) {
            PushNumber(L, i);
            GetTableValue(L, list);
            int type = GetValueType(L, -1);
            if (type == LV_TNIL) {
                SetStackTop(L, -2);
                break;
            }
            if (type != LV_TNUMBER || read.size() >= 1024) {
                SetStackTop(L, -3);
                SetErrorStringArg("dashes");
                return type != LV_TNUMBER ? ERR_NUMTABLEARG : ERR_INTERNAL;
            }
            read.push_back(ValueToNumber(L, -1));
            SetStackTop(L, -2);
        }
        SetStackTop(L, -2);
        dashes = dashes || read != lengths;
        lengths = read;
    } else {
        SetStackTop(L, -2);
    }
    if (dashes) {
        if (SetPathDash(&ps, offset, lengths.data(), (int)lengths.size())) return ERR_MEM;
        redraw = true;
    }
    if (PushFieldValue(L, t, "vectorengine") != LV_TNIL) {
        const char *name = ValueToString(L, GetStackTop(L));
        std::string engine = name ? name : "";
        SetStackTop(L, -2);
        if (!FindVectorEngine(engine.c_str())) {
            SetErrorStringArg(engine.c_str());
            return ERR_FINDPLUGIN;
        }
        if (strcasecmp(engine.c_str(), s.engine) != 0) {
            std::snprintf(s.engine, sizeof s.engine, "%s", engine.c_str());
            redraw = true;
        }
    } else {
        SetStackTop(L, -2);
    }
    if (redraw) {
        w.path = copy;
        w.sourceChanged = true;
    }
    return 0;
}

// Draws the path again from what the layer keeps, edited, as a new layer in the old one's
// place; the old layer is freed and its name and groups move to the new one whole.
int RedrawPathLayer(lvState *L, lvLayer *l, const StyleWork &w, lvLayer **out)
{
    lvDrawTags tags;
    lvStyleTags style;
    // A layer of another kind keeps no shape: it is drawn with the transform it has.
    const lvShapeLayerShape *kept = PathSourceOf(l) ? (const lvShapeLayerShape *)l->graphics[0]->tail : ShapeOf(l);
    RedrawTags(kept ? *kept : FreshShapeBase(l), &tags, &style);
    lvNameKeeper names(l);
    SetLayerReplaceTarget(l);
    int code = DrawPathLayerSource(L, w.path.get(), &tags, &style);
    lvLayer *made = TakeLayerReplacement();
    if (!made) return code ? code : ERR_WRONGUSAGE;
    names.MoveTo(made);
    *out = made;
    return 0;
}

// A layer of another kind becomes a fresh brush, brush part, BGPic part or anim layer of
// the object the table names, in the old layer's place, with its name and groups.
int ReplaceWithObjectLayer(lvState *L, lvBGPic *b, lvLayer *l, StyleWork &w, lvLayer **out)
{
    lvDrawTags tags;
    InitDrawTags(&tags);
    SetIdentityMatrix(&tags.matrix);
    tags.anchorX = w.rec.anchorX, tags.anchorY = w.rec.anchorY;
    lvNameKeeper names(l);
    lvObjectId undoKey = l->undoKey;
    int position = GetLayerIndex(b, l), flags = NEWLAYER_REPLACE | NEWLAYER_KEEPFILTERS | NEWLAYER_HIDDEN;
    lvLayer *made = nullptr;
    int code = w.type == LAYER_ANIM
                   ? AddAnimLayer(L, b, w.source, w.frame > 0 ? w.frame : 0, 0, 0, &tags, nullptr, position, flags, &made)
                   : AddImageLayerRecord(L, b, w.type, w.source, w.partX, w.partY, 0, 0, w.sourceWidth, w.sourceHeight,
                                         &tags, nullptr, position, flags, &made);
    if (code) return code;
    names.MoveTo(made);
    made->undoKey = undoKey;
    w.frame = -1;
    // The keys' transform is made again for the new source's size.
    w.transformChanged = true;
    *out = made;
    return 0;
}

// A text object layer shows a copy of another object's image in the old layer's place.
int ReplaceTextObjectLayer(lvState *L, lvBGPic *b, lvLayer *l, const StyleWork &w, lvLayer **out)
{
    lvNameKeeper names(l);
    lvObjectId undoKey = l->undoKey;
    lvLayer *made = nullptr;
    if (int code = AddTextObjectLayerRecord(L, b, w.source, &w.textObject->image, 0, 0, nullptr, GetLayerIndex(b, l),
                                            NEWLAYER_REPLACE | NEWLAYER_KEEPFILTERS | NEWLAYER_HIDDEN, &made))
        return code;
    names.MoveTo(made);
    // Undo still finds it by the object it was made from.
    made->undoKey = undoKey;
    *out = made;
    return 0;
}

int ReadImageSource(lvState *L, int t, lvBGPic *b, StyleWork &w, int *detached)
{
    lvObjectId id;
    int given = 0;
    GetFieldObjectId(L, t, "id", &id, &given);
    if (given) {
        if (w.type == LAYER_VIDEO) return ERR_WRONGUSAGE;
        w.source = id;
        w.sourceChanged = true;
        *detached |= DetachedFlagOfType(w.type);
    }
    int full[2] = {0, 0};
    if (w.type == LAYER_VIDEO) {
        // A video layer shows its video's frames whole: no other source, no part of them.
        for (const char *key : {"partx", "party", "partwidth", "partheight"})
            if (Has(L, t, key)) return ERR_VIDEOLAYER;
        (void)b;
        return 0;
    }
    if (w.type == LAYER_BGPICPART) {
        lvBGPic *p;
        if (int code = FindBGPicById(w.source, &p, given ? 0 : BGPIC_FIND_DETACHED)) return code;
        full[0] = p->scaledWidth, full[1] = p->scaledHeight;
    } else {
        lvBrush *brush;
        if (int code = FindBrushById(L, w.source, &brush, BRUSH_HARDWARE | (given ? 0 : BRUSH_DETACHED)))
            return code;
        full[0] = brush->width, full[1] = brush->height;
    }
    int part[4] = {w.partX, w.partY, w.sourceWidth, w.sourceHeight}, any = 0;
    const char *keys[4] = {"partx", "party", "partwidth", "partheight"};
    for (int i = 0; i < 4; i++) {
        int present = 0;
        GetFieldInt(L, t, keys[i], &part[i], &present);
        any |= present;
    }
    if (any && w.type == LAYER_BRUSH) w.type = LAYER_BRUSHPART;
    // A new object, or an image kind new to the layer, is shown whole unless parts are given.
    if (!any && given && (w.type == LAYER_BRUSH || w.type != w.rec.type))
        part[0] = part[1] = 0, part[2] = full[0], part[3] = full[1];
    if (any || given) {
        if (part[0] < 0 || part[1] < 0 || part[2] < 1 || part[3] < 1 || part[0] + part[2] > full[0] ||
            part[1] + part[3] > full[1])
            return ERR_BADDIMENSIONS;
        w.partX = part[0], w.partY = part[1], w.sourceWidth = part[2], w.sourceHeight = part[3];
        w.sourceChanged = true;
    }
    (void)b;
    return 0;
}

// 1-based frame numbers: 0 the one after current (the first after the last), -1 the last.
int ResolveFrameNumber(int value, int current, int count, int *out)
{
    if (value == 0) *out = current + 1 < count ? current + 1 : 0;
    else if (value == -1) *out = count - 1;
    else if (value >= 1 && value <= count) *out = value - 1;
    else return ERR_ANIMFRAME;
    return 0;
}

// "id" (another anim: its first frame unless "frame" says) and "frame".
int ReadAnimSource(lvState *L, int t, const lvLayer *l, StyleWork &w, int *detached)
{
    lvObjectId id;
    int given = 0;
    GetFieldObjectId(L, t, "id", &id, &given);
    lvAnim *a;
    int current = l->type == LAYER_ANIM ? l->graphics[0]->frame : 0;
    if (given) {
        if (int code = FindAnimById(L, id, &a, 0)) return code;
        w.source = id;
        w.sourceChanged = true;
        w.partX = w.partY = 0;
        w.sourceWidth = a->width, w.sourceHeight = a->height;
        w.frame = current = 0;
        // The anim shown before may be detached and shown by nobody now.
        *detached |= DetachedFlagOfType(l->type) | DetachedFlagOfType(LAYER_ANIM);
    } else if (int code = FindAnimById(L, l->source, &a, ANIM_DETACHED)) {
        return code;
    }
    int frame;
    if (GetFieldInt(L, t, "frame", &frame)) {
        if (int code = ResolveFrameNumber(frame, current, a->frameCount, &w.frame)) return code;
        if (!given && w.frame == current) w.frame = -1;
    }
    return 0;
}

// "transform", or the scale, size and rotation keys.
int ReadTransformKeys(lvState *L, int t, StyleWork &w)
{
    lvDrawTags &tags = w.tags;
    double m[4];
    int present = 0;
    GetFieldRect(L, t, "transform", m, &present);
    if (present) {
        if (m[0] == 0 || m[3] == 0) return ERR_WRONGUSAGE;
        lvMatrix2D next = {m[0], m[1], m[2], m[3]};
        if (!tags.transformGiven || std::memcmp(&next, &tags.transform, sizeof next) != 0 || tags.scaleX != 1 ||
            tags.scaleY != 1 || tags.rotate != 0)
            w.transformChanged = true;
        tags.transform = next;
        tags.transformGiven = 1;
        tags.scaleX = tags.scaleY = 1, tags.width = tags.height = 0, tags.rotate = 0;
        return 0;
    }
    auto set = [&](double *field, double v) {
        if (*field != v) w.transformChanged = true, *field = v;
    };
    // A size the layer was drawn with becomes its scale factors: the keys below set those.
    if (tags.width || tags.height) {
        if (tags.width && w.sourceWidth) tags.scaleX = (double)tags.width / w.sourceWidth;
        if (tags.height && w.sourceHeight) tags.scaleY = (double)tags.height / w.sourceHeight;
        tags.width = tags.height = 0;
    }
    double v;
    if (GetFieldNumber(L, t, "scalex", &v)) {
        if (v == 0) return ERR_BADDIMENSIONS;
        set(&tags.scaleX, v);
    }
    if (GetFieldNumber(L, t, "scaley", &v)) {
        if (v == 0) return ERR_BADDIMENSIONS;
        set(&tags.scaleY, v);
    }
    // Sizes: pixels against the source size (0 = the source size), or a percent factor.
    double size[2] = {0, 0};
    int percent[2] = {0, 0}, given[2] = {0, 0};
    const char *keys[2] = {"width", "height"};
    for (int i = 0; i < 2; i++) {
        GetFieldNumberOrPercent(L, t, keys[i], 0, 1, &size[i], &percent[i], &given[i]);
        if (given[i] && size[i] < 0) return ERR_BADDIMENSIONS;
    }
    int source[2] = {w.sourceWidth, w.sourceHeight};
    double scale[2] = {tags.scaleX, tags.scaleY};
    for (int i = 0; i < 2; i++) {
        if (!given[i]) continue;
        if (percent[i]) scale[i] = size[i];
        else if (size[i] == 0 || size[i] == (double)KEEPASPRAT || source[i] < 1) scale[i] = 1.0;
        else scale[i] = size[i] / source[i];
    }
    // KEEPASPRAT in one of two sizes in pixels: that side follows the other (0 there is
    // the source's size) by the source's proportions, rounded as every scaling command
    // rounds it.
    if (given[0] && given[1] && !percent[0] && !percent[1] && (size[0] == (double)KEEPASPRAT || size[1] == (double)KEEPASPRAT) &&
        source[0] >= 1 && source[1] >= 1) {
        int kept[2];
        for (int i = 0; i < 2; i++)
            kept[i] = size[i] == 0 ? source[i] : ClampedInt(std::max(size[i], 1.0));
        if (int code = ApplyKeepAspect(source[0], source[1], &kept[0], &kept[1])) return code;
        for (int i = 0; i < 2; i++)
            if (size[i] == (double)KEEPASPRAT) scale[i] = (double)kept[i] / source[i];
    }
    for (int i = 0; i < 2; i++)
        if (given[i]) set(i ? &tags.scaleY : &tags.scaleX, scale[i]);
    if (GetFieldNumber(L, t, "rotate", &v)) set(&tags.rotate, std::fmod(v, 360.0));
    if (w.transformChanged) tags.transformGiven = 0;
    return 0;
}

int ReadPositionKeys(lvState *L, int t, lvBGPic *b, StyleWork &w)
{
    int ignoreAnchor = 0;
    GetFieldBool(L, t, "ignoreanchor", &ignoreAnchor);
    if (!ignoreAnchor) {
        double a;
        if (GetFieldNumber(L, t, "anchorx", &a)) {
            if (a < 0 || a > 1) return ERR_WRONGUSAGE;
            if (a != w.rec.anchorX) w.rec.anchorX = a, w.moved = true;
        }
        if (GetFieldNumber(L, t, "anchory", &a)) {
            if (a < 0 || a > 1) return ERR_WRONGUSAGE;
            if (a != w.rec.anchorY) w.rec.anchorY = a, w.moved = true;
        }
    }
    int v;
    if (GetFieldInt(L, t, "translatex", &v)) w.x = ClampLayerPosition((int64_t)w.x + v), w.xGiven = true;
    else if (GetFieldInt(L, t, "x", &v))
        w.x = ResolvePosition(v, w.x, w.sourceWidth, b->scaledWidth, w.rec.anchorX, true), w.xGiven = true;
    if (GetFieldInt(L, t, "translatey", &v)) w.y = ClampLayerPosition((int64_t)w.y + v), w.yGiven = true;
    else if (GetFieldInt(L, t, "y", &v))
        w.y = ResolvePosition(v, w.y, w.sourceHeight, b->scaledHeight, w.rec.anchorY, false), w.yGiven = true;
    // New polygon vertices place their box where their smallest coordinates lie.
    if (!w.vertices.empty())
        w.x = ClampLayerPosition((int64_t)w.x + w.vertexX), w.y = ClampLayerPosition((int64_t)w.y + w.vertexY);
    if ((w.xGiven || w.yGiven) && w.type == LAYER_PRINT && (Has(L, t, "cursorx") || Has(L, t, "cursory")))
        return ERR_WRONGUSAGE;
    // A position equal to the current one is no move.
    w.moved = w.moved || w.x != w.rec.graphics[0]->x || w.y != w.rec.graphics[0]->y;
    return 0;
}

int ReadLookKeys(lvState *L, int t, StyleWork &w)
{
    lvLayer &r = w.rec;
    int on;
    if (GetFieldBool(L, t, "smoothscale", &on) && (on != 0) != (w.tags.smoothScale != 0))
        w.tags.smoothScale = on != 0, w.transformChanged = true;
    double v;
    if (GetFieldNumberOrPercent(L, t, "transparency", 255, 0, &v, nullptr)) {
        int level = v < 0 ? 0 : v > 255 ? 255 : (int)v;
        if (level != r.transparency) r.transparency = level, w.styleChanged = true;
    }
    lvFilterSlot filters[FILTER_COUNT];
    std::memcpy(filters, r.filters, sizeof filters);
    int error = 0;
    ParseFilterTags(L, t, filters, nullptr, &error);
    if (error) return error;
    lvFilterSlot &tint = filters[FILTER_TINT];
    if (GetFieldNumberOrPercent(L, t, "tint", 255, 0, &v, nullptr)) {
        int level = v < 0 ? 0 : v > 255 ? 255 : (int)v;
        tint.enabled = level > 0;
        tint.ints[1] = level;
    }
    int64_t colour;
    if (GetFieldWhole(L, t, "tintcolor", &colour)) tint.ints[0] = (int)(uint32_t)colour;
    if (GetFieldBool(L, t, "clearfilters", &on) && on)
        for (lvFilterSlot &s : filters) s.enabled = 0;
    if (std::memcmp(filters, r.filters, sizeof filters) != 0) {
        std::memcpy(r.filters, filters, sizeof filters);
        w.filtersChanged = true;
    }
    if (GetFieldBool(L, t, "visible", &on) && (!on) != (r.hidden != 0)) r.hidden = !on, w.styleChanged = true;
    if (GetFieldBool(L, t, "hidden", &on) && (on != 0) != (r.hidden != 0)) r.hidden = on != 0, w.styleChanged = true;
    int present = 0;
    lvShadowTags shadow = r.shadow;
    if (int code = ParseShadowTags(L, t, &shadow, &present)) return code;
    if (present && std::memcmp(&shadow, &r.shadow, sizeof shadow) != 0) r.shadow = shadow, w.shadowChanged = true;
    present = 0;
    lvBorderTags border = r.border;
    if (int code = ParseBorderTags(L, t, 1, &border, &present)) return code;
    if (present && std::memcmp(&border, &r.border, sizeof border) != 0) r.border = border, w.borderChanged = true;
    int mode, pen, dither, hasMode = 0, hasPen = 0, hasDither = 0;
    GetFieldInt(L, t, "palettemode", &mode, &hasMode);
    GetFieldInt(L, t, "drawpen", &pen, &hasPen);
    GetFieldInt(L, t, "dithermode", &dither, &hasDither);
    if (hasMode || hasPen || hasDither) {
        lvLayerPicture p;
        bool palette = r.palette || (GetLayerImage(L, &r, r.graphics[0], &p) == 0 && p.chunky);
        if (!palette) return ERR_NEEDPALETTEIMAGE;
        if ((hasMode && (mode < 0 || mode >= 2)) || (hasDither && (dither < 0 || dither >= 2))) return ERR_WRONGUSAGE;
        if (hasMode && mode != r.paletteMode) r.paletteMode = mode, w.styleChanged = true;
        if (hasDither && dither != r.ditherMode) r.ditherMode = dither, w.styleChanged = true;
        if (hasPen && pen != r.drawPen) r.drawPen = pen, w.styleChanged = true;
    }
    return 0;
}

// "clipregion", "nocliptransform" and "z": applied as they are read.
int ReadImmediateKeys(lvState *L, int t, lvBGPic *b, lvLayer *l, StyleWork &w, lvLayerArea *area)
{
    double id;
    if (GetFieldNumber(L, t, "clipregion", &id)) {
        lvClipRegion *region = nullptr;
        if (id != -1) {
            lvClipRegionObject *o;
            if (FindClipRegionById({(int)id, nullptr}, &o, 0)) {
                SetErrorNumberArg((int)id);
                return ERR_FINDCLIPREGION;
            }
            region = &o->region;
        }
        if (region != l->graphics[0]->clipRegion) {
            area->AddLayer(l);
            // The turned copies of the old region go with it.
            for (int s = 0; s < 3; s++) {
                lvLayerGraphics *g = l->graphics[s];
                if (s && (g == l->graphics[s - 1] || g == l->graphics[0])) continue;
                FreeOwnedClipRegion(g);
                g->clipRegion = region;
            }
            w.styleChanged = true;
            // A turned layer's own stages turn the new region with them.
            if (region && l->graphics[1] != l->graphics[0]) w.transformChanged = true;
        }
    }
    int on;
    if (GetFieldBool(L, t, "nocliptransform", &on)) l->noClipTransform = w.rec.noClipTransform = on != 0;
    if (PushFieldValue(L, t, "z") != LV_TNIL) {
        int n;
        int code = ReadLayerArgument(L, GetStackTop(L), b, &n);
        SetStackTop(L, -2);
        if (code) return code;
        if (n < 0) return ERR_WRONGUSAGE;
        if (MoveLayerToPosition(b, l, n)) {
            area->AddLayer(l);
            b->changed = 1;
        }
    } else {
        SetStackTop(L, -2);
    }
    return 0;
}

void SwapLayerPens(lvLayer *l, int a, int b)
{
    for (int s = 0; s < 3; s++) {
        lvLayerGraphics *g = l->graphics[s];
        if ((s && g == l->graphics[s - 1]) || (s == 2 && g == l->graphics[0]) || !g->chunky) continue;
        uint8_t *pixels;
        int row;
        uintptr_t token = GetPlanePixels(g->chunky, &pixels, &row, 1);
        if (!token) continue;
        for (int y = 0; y < g->chunky->height; y++)
            for (int x = 0; x < g->chunky->width; x++) {
                uint8_t &p = pixels[(size_t)y * row + x];
                if (p == a) p = (uint8_t)b;
                else if (p == b) p = (uint8_t)a;
            }
        ReleasePlanePixels(token);
    }
    if (l->transparentPen == a) l->transparentPen = b;
    else if (l->transparentPen == b) l->transparentPen = a;
}

// Points the layer's stages at its new source and size.
void StoreSource(lvLayer *l, const StyleWork &w)
{
    // A disk anim's decoded frame would stand in for the new kind's object.
    lvLayerGraphics *g0 = l->graphics[0];
    if (l->type == LAYER_ANIM && w.type != LAYER_ANIM)
        FreeBitmapSet(&g0->rgb, &g0->mask, &g0->alpha, &g0->chunky, &g0->palette);
    l->type = w.type;
    l->source = w.source;
    for (int s = 0; s < 3; s++) {
        lvLayerGraphics *g = l->graphics[s];
        if (s && g == l->graphics[s - 1]) continue;
        g->partX = w.partX, g->partY = w.partY;
        g->sourceWidth = g->width = w.sourceWidth;
        g->sourceHeight = g->height = w.sourceHeight;
    }
}

}  // namespace

lvPathLayerSource *PathSourceOf(const lvLayer *l)
{
    const lvLayerGraphics *g = l->graphics[0];
    if (l->type != LAYER_VECTORPATH || !g->tail || !g->freeTail) return nullptr;
    return (lvPathLayerSource *)((const lvShapeLayerShape *)g->tail)->pathSource;
}

int RebuildLayerStages(lvState *L, lvBGPic *, lvLayer *l)
{
    lvLayerGraphics *g = l->graphics[0];
    ComputeDrawTagsMatrix(&l->tags, g->sourceWidth, g->sourceHeight);
    if (int code = RenderLayerStage(L, l, 0)) return code;
    // The caches of stage 0 were made for the old transform.
    DropRecordEffects(g, LAYEREFFECT_SHADOW | LAYEREFFECT_BORDER);
    return 0;
}

int ApplyLayerStyle(lvState *L, lvBGPic *b, lvLayer *l, int t, lvLayerArea *area, int *detached)
{
    // A NaN would pass every range test below and reach the record as a wrapped integer.
    if (!TableNumbersFinite(L, t)) return ERR_WRONGUSAGE;
    lvLayerGraphics *g0 = l->graphics[0];
    StyleWork w;
    w.rec = *l;
    w.tags = l->tags;
    w.x = g0->x, w.y = g0->y;
    w.partX = g0->partX, w.partY = g0->partY;
    w.sourceWidth = g0->sourceWidth, w.sourceHeight = g0->sourceHeight;
    w.type = l->type;
    w.source = l->source;

    int type = l->type;
    if (GetFieldInt(L, t, "type", &type) && type != l->type) {
        if (type == LAYER_VIDEO || type == LAYER_MERGED) return ERR_WRONGUSAGE;
        if (int code = CheckKindKeys(L, t, l->type, type)) return code;
        // Between the brush kinds the layer takes the new source itself.
        // So do brush and anim layers: both show an object by id.
        auto byId = [](int k) { return k == LAYER_BRUSH || k == LAYER_BRUSHPART || k == LAYER_ANIM; };
        bool brushes = byId(type) && byId(l->type);
        bool shapes = IsRedrawnShape(type) && IsRedrawnShape(l->type) && ShapeOf(l);
        // Kinds that show an object by id are made fresh from it in the old layer's place.
        // A merged or video layer is replaced like any other: the members of a merge stay
        // where they are, and a video no longer finds a layer to play into.
        bool fresh = byId(type) || type == LAYER_BGPICPART || type == LAYER_TEXTOBJECT;
        // Any kind becomes the path the table names, drawn with a shape's fill and colour,
        // or the draw style's.
        bool toPath = type == LAYER_VECTORPATH;
        // Any other kind becomes a shape drawn from the table's keys in the old layer's box.
        bool toShape = IsShapeKind(type);
        // Text is laid out fresh (TEXTOUT and PRINT keep each other's settings).
        bool toText = IsTextKind(type) && (!IsTextKind(l->type) || TextLayerSettings(l));
        if (!brushes && !shapes && !fresh && !toPath && !toText && !toShape) return ERR_WRONGUSAGE;
        w.type = type;
        w.reKind = fresh && !brushes;
    }

    // Source keys. A shape, text or path layer that kept nothing to draw again from is drawn
    // fresh from the keys, as a layer changing kind is.
    bool redrawAsked = Has(L, t, "color") && !g0->colourOnly;
    for (const char *key : RedrawnKeys) redrawAsked = redrawAsked || Has(L, t, key);
    if (IsImageKind(w.type)) {
        if (int code = ReadImageSource(L, t, b, w, detached)) return code;
    } else if (w.type == LAYER_TEXTOBJECT) {
        lvObjectId id;
        int given = 0;
        GetFieldObjectId(L, t, "id", &id, &given);
        if (given) {
            lvTextObject *o;
            if (int code = FindTextObjectById(id, &o)) return code;
            if (o->image.width <= 0 || o->image.height <= 0) return ERR_BADDIMENSIONS;
            w.textObject = o;
            w.source = id;
        }
    } else if (w.type == LAYER_ANIM) {
        if (int code = ReadAnimSource(L, t, l, w, detached)) return code;
    } else if (IsRedrawnShape(w.type) && IsRedrawnShape(l->type) && ShapeOf(l)) {
        if (int code = ReadShapeKeys(L, t, l, ShapeOf(l), w)) return code;
    } else if (w.type == LAYER_LINE && l->type == LAYER_LINE && ShapeOf(l) && ShapeOf(l)->hasLineEnds) {
        if (int code = ReadLineKeys(L, t, l, ShapeOf(l), w)) return code;
    } else if (IsShapeKind(w.type) && (w.type != l->type || redrawAsked)) {
        const lvShapeLayerShape base = ShapeOf(l) ? *ShapeOf(l) : FreshShapeBase(l);
        if (w.type == LAYER_LINE) {
            const lvShapeLayerShape line = LineBase(l, base);
            if (int code = ReadLineKeys(L, t, l, &line, w)) return code;
        } else if (int code = ReadShapeKeys(L, t, l, &base, w)) {
            return code;
        }
    } else if (IsTextKind(w.type) && (w.type != l->type || TextLayerSettings(l) || redrawAsked)) {
        lvTextLayerTail *settings;
        bool colourChanged, changed;
        if (int code = ReadTextLayerKeys(L, t, l, w.type, &settings, &colourChanged, &changed)) return code;
        if (w.type != l->type) changed = true;
        w.text.reset(settings, FreeTextLayerSettings);
        double colour = 0;
        GetFieldNumber(L, t, "color", &colour);
        // A coverage image takes a new colour in place; anything else is laid out again.
        if (colourChanged && !changed && g0->colourOnly) {
            w.colour = (uint32_t)NumberToInt64(colour);
            w.recolour = true;
        } else if (colourChanged || changed) {
            w.sourceChanged = true;
        }
        if (!w.sourceChanged) w.text.reset();
    } else if (w.type == LAYER_VECTORPATH && (l->type != LAYER_VECTORPATH || PathSourceOf(l) != nullptr)) {
        if (int code = ReadPathKeys(L, t, l, w)) return code;
    } else if (w.type == LAYER_VECTORPATH && (redrawAsked || Has(L, t, "id"))) {
        // A path layer without its path draws again only from the path the table names.
        if (!Has(L, t, "id")) return ERR_MISSINGPARAMTR;
        if (int code = ReadPathKeys(L, t, l, w)) return code;
    } else if (IsShapeKind(w.type) || IsTextKind(w.type) || w.type == LAYER_VECTORPATH) {
        double colour;
        if (GetFieldNumber(L, t, "color", &colour)) {
            // Coverage-only images take a new colour in place (others were drawn fresh above).
            w.colour = (uint32_t)NumberToInt64(colour);
            w.recolour = true;
        }
    }

    if (int code = ReadTransformKeys(L, t, w)) return code;
    if (int code = ReadPositionKeys(L, t, b, w)) return code;
    if (int code = ReadLookKeys(L, t, w)) return code;
    if (w.transformChanged && l->type == LAYER_MERGED) return LAYERCODE_MERGED;
    if (int code = ReadImmediateKeys(L, t, b, l, w, area)) return code;

    int refresh = 0;
    if (l->type == LAYER_MERGED && GetFieldBool(L, t, "refresh", &refresh) && refresh)
        if (int code = RemergeLayer(L, b, l, area)) return code;
    bool changed = w.moved || w.transformChanged || w.sourceChanged || w.styleChanged || w.filtersChanged ||
                   w.shadowChanged || w.borderChanged || w.recolour || w.textObject || w.frame >= 0;
    if (!changed) return 0;

    // Store: from here on nothing fails except a transform the stages cannot show yet.
    area->AddLayer(l);
    if (w.redraw || w.textObject || w.text || w.path || w.reKind) {
        lvLayer *made;
        const lvLayer *replaced = l;
        int dx = 0, dy = 0, beforeX = g0->x, beforeY = g0->y;
        // How far the path layer moved since it was drawn: the new drawing moves as far.
        int pathDx = 0, pathDy = 0;
        if (w.path) pathDx = g0->x - w.path->layerX, pathDy = g0->y - w.path->layerY;
        int code = w.redraw ? RedrawShapeLayer(L, l, w, &made)
                   : w.text ? RelayoutTextLayer(L, b, l, w.type, w.text.get(), &dx, &dy, &made)
                   : w.path ? RedrawPathLayer(L, l, w, &made)
                   : w.reKind && !w.textObject ? ReplaceWithObjectLayer(L, b, l, w, &made)
                            : ReplaceTextObjectLayer(L, b, l, w, &made);
        if (code) return code;
        if (w.path) {
            const lvLayerGraphics *m = made->graphics[0];
            w.x = m->x + pathDx + (w.x - beforeX);
            w.y = m->y + pathDy + (w.y - beforeY);
            made->source = w.source;
        }
        // The text keeps its start: its box moves with the new image's extensions.
        w.x += dx, w.y += dy;
        // A line lies where its end points put it; a move the table gave moves it on,
        // unless the table gave the end points.
        if (w.type == LAYER_LINE) {
            const lvLayerGraphics *m = made->graphics[0];
            w.x = m->x + (w.lineEndsGiven ? 0 : w.x - beforeX);
            w.y = m->y + (w.lineEndsGiven ? 0 : w.y - beforeY);
        }
        RetargetMergeMember(b, replaced, made);
        l = made, g0 = l->graphics[0];
        w.sourceChanged = false;
        // The new layer's anchor point is its top-left: the stored anchors place it.
        w.moved = true;
    }
    lvDrawTags oldTags = l->tags;
    lvLayer old = *l;
    l->hidden = w.rec.hidden;
    l->transparency = w.rec.transparency;
    l->shadow = w.rec.shadow;
    l->border = w.rec.border;
    std::memcpy(l->filters, w.rec.filters, sizeof l->filters);
    l->geometricFilters = 0;
    for (int i = 0; i < FILTER_COUNT; i++)
        if (l->filters[i].enabled && IsGeometricFilter(i)) l->geometricFilters = 1;
    l->colourFilters = HasColorFilter(l->filters);
    l->paletteMode = w.rec.paletteMode, l->drawPen = w.rec.drawPen, l->ditherMode = w.rec.ditherMode;
    l->anchorX = w.rec.anchorX, l->anchorY = w.rec.anchorY;
    l->tags = w.tags;
    l->tags.anchorX = l->anchorX, l->tags.anchorY = l->anchorY;
    if (w.recolour) {
        for (int s = 0; s < 3; s++) l->graphics[s]->colour = w.colour & 0xFFFFFF;
        l->transparency = (int)(w.colour >> 24);
        RecolourTextLayerSettings(l, w.colour);
        if (lvPathLayerSource *kept = PathSourceOf(l)) kept->colour = w.colour;
    }
    // A pen-mode text or shape layer shows its draw pen in its pen planes: the new pen
    // takes the old one's pixels (and the other way round) instead of a new rendering.
    if (old.drawPen != l->drawPen && l->paletteMode == PALETTEMODE_PEN && (IsShapeKind(l->type) || IsTextKind(l->type)))
        SwapLayerPens(l, old.drawPen, l->drawPen);
    int stale = (w.shadowChanged || w.filtersChanged ? LAYEREFFECT_SHADOW : 0) |
                (w.borderChanged ? LAYEREFFECT_SHADOW | LAYEREFFECT_BORDER : 0) |
                (w.filtersChanged ? LAYEREFFECT_FILTERED : 0) |
                // An outline follows the filters that move the shape's pixels.
                (w.filtersChanged && (IsShapeKind(l->type) || l->type == LAYER_VECTORPATH) ? LAYEREFFECT_BORDER : 0);
    if (stale) DropLayerEffectBuffers(l, stale);
    StyleWork back = w;
    back.type = l->type, back.source = l->source;
    back.partX = g0->partX, back.partY = g0->partY;
    back.sourceWidth = g0->sourceWidth, back.sourceHeight = g0->sourceHeight;
    int oldFrame = g0->frame;
    if (w.sourceChanged) StoreSource(l, w);
    if (w.frame >= 0) {
        // A new source is turned below with the new matrix; a new frame alone here.
        bool restage = !w.transformChanged && !w.sourceChanged;
        if (int code = ShowAnimLayerFrame(L, l, w.frame, restage)) {
            // It fails before it changes anything.
            if (w.sourceChanged) StoreSource(l, back);
            return code;
        }
    }
    int oldX = g0->x, oldY = g0->y;
    PlaceLayer(l, w.x, w.y);
    if (w.transformChanged || w.sourceChanged) {
        if (int code = RebuildLayerStages(L, b, l)) {
            // The layer stays as it was.
            l->tags = oldTags;
            l->hidden = old.hidden, l->transparency = old.transparency, l->shadow = old.shadow;
            l->border = old.border;
            std::memcpy(l->filters, old.filters, sizeof l->filters);
            l->geometricFilters = old.geometricFilters, l->colourFilters = old.colourFilters;
            l->paletteMode = old.paletteMode, l->drawPen = old.drawPen, l->ditherMode = old.ditherMode;
            l->anchorX = old.anchorX, l->anchorY = old.anchorY;
            if (w.sourceChanged) StoreSource(l, back);
            if (l->type == LAYER_ANIM && (w.sourceChanged || w.frame >= 0)) ShowAnimLayerFrame(L, l, oldFrame, 0);
            PlaceLayer(l, oldX, oldY);
            return code;
        }
    }
    b->changed = 1;
    area->AddLayer(l);
    return 0;
}

// One frame for the layers that have frames: the kinds without a frame list show frame 1.
int SetLayerFrame(lvState *L, lvBGPic *b, lvLayer **layer, int frame)
{
    lvLayer *l = *layer;
    if (l->type != LAYER_ANIM && l->type != LAYER_TEXTOUT) return ERR_NOANMLAYER;
    if (l->type == LAYER_ANIM) {
        lvAnim *a;
        if (int code = FindAnimById(L, l->source, &a, ANIM_DETACHED)) return code;
        int index;
        if (int code = ResolveFrameNumber(frame, l->graphics[0]->frame, a->frameCount, &index)) return code;
        return ShowAnimLayerFrame(L, l, index, 1);
    }
    // A TEXTOUT list shows its frames through a new layout, as the style table's "frame".
    PushNewTable(L);
    SetFieldNumber(L, "frame", frame);
    int t = GetStackTop(L), detached = 0;
    int index = GetLayerIndex(b, l);
    lvLayerArea area;
    int code = ApplyLayerStyle(L, b, l, t, &area, &detached);
    SetStackTop(L, t - 1);
    if (!code) *layer = GetLayerByIndex(b, index);
    return code;
}

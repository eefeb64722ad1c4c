// layer_style_commands.cpp - the style commands of the "layers" library: SetLayerStyle,
// the wrapper commands that build one style table from their arguments (TransformLayer,
// SetLayerAnchor, SetLayerFilter, SetLayerTransparency, SetLayerTint, ScaleLayer,
// RotateLayer) and run the parser of layer_style.cpp over it, NextFrame, RefreshLayer,
// SetLayerShadow and SetLayerBorder, and GetLayerStyle, which reads the keys back.
//
// Depends on: layers/layer_commands.h, images/ (clip regions, shapes, the draw style),
// raster/lvdrawtags.h (filter slots), text/lvvectorpath.h (path layers' sources).
// Limits: script thread only.
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/lverrors.h"
#include "images/lvclipregion.h"
#include "images/lvdraw.h"
#include "images/lvoffscreen.h"
#include "raster/lvdrawhold.h"
#include "images/lvshape.h"
#include "layers/layer_commands.h"
#include "raster/lvimage.h"
#include "text/lvvectorpath.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"

namespace {

// Applies the tables of pairs (layer or group, table) from argument `first` on, with one
// refresh at the end.
int ApplyLayerStyles(lvState *L, int first)
{
    // A new source's callback brush is drawn by its callback once the styles are applied.
    lvCallbackBrushLayers callbacks;
    lvBGPic *b;
    if (int code = BeginLayerCommand(&b)) return code;
    // For wrapper commands this top counts the copies TableBuilder::Apply pushed, so the pair sits
    // above the script's own arguments and `first` skips past those.
    int argc = GetStackTop(L);
    // The last layer has no table.
    if ((argc - first + 1) % 2) return ERR_MISSINGPARAMTR;
    lvLayerArea area;
    int detached = 0, code = 0;
    // The inner break leaves just the loop over the layers of one pair; the test of `code` here is
    // what stops the remaining pairs after an error.
    for (int i = first; i + 1 <= argc && !code; i += 2) {
        std::vector<lvLayer *> layers;
        if ((code = ReadLayerOrGroup(L, i, b, &layers))) break;
        if (GetValueType(L, i + 1) != LV_TTABLE) {
            SetErrorNumberArg(i + 1);
            code = ERR_TABEXPECTED;
            break;
        }
        for (lvLayer *l : layers)
            if ((code = ApplyLayerStyle(L, b, l, i + 1, &area, &detached))) break;
    }
    // What was applied before an error stays applied: show it.
    area.Refresh(L, b);
    // Reached on the error path too, because the loops break instead of returning, and placed
    // after the refresh.
    if (detached) FreeDetachedObjects(L, detached);
    return callbacks.End(L, code);
}

// Runs the parser with one table built from (key, value) pairs on the stack's layer.
struct TableBuilder {
    lvState *L;
    // An absolute stack index, so it stays right while keys and values are pushed above the table.
    int table;
    int argc;  // the command's own arguments
    explicit TableBuilder(lvState *state) : L(state)
    {
        // Taken before the table is pushed, or the table itself would count as an argument.
        argc = GetStackTop(L);
        PushNewTable(L);
        table = GetStackTop(L);
    }
    // Passes no table index, so the new table has to be on top of the stack when this is called.
    void Number(const char *key, double v) { SetFieldNumber(L, key, v); }
    // Compares with the saved count, not the present top. With five arguments the table lies at
    // index 6, and Given(6) still answers false because argc is 5. An explicit nil counts as not
    // given.
    bool Given(int i) const { return i <= argc && GetValueType(L, i) != LV_TNIL; }
    void Copy(const char *key, int index)
    {
        // The value is copied with the type the script gave it; checking or converting it is left
        // to the style parser.
        PushString(L, key);
        PushCopy(L, index);
        SetTableValue(L, table);
    }
    int Apply()
    {
        // Layer argument and table as the only pair.
        PushCopy(L, 1);
        // With five arguments the table is at 6 and the two copies land at 7 and 8. The call below
        // then passes first = 7, and ApplyLayerStyles sees exactly one pair.
        PushCopy(L, table);
        return ApplyLayerStyles(L, GetStackTop(L) - 1);
    }
};

// Unlike the builder's method of the same name, this measures against the present stack top, so it
// suits commands that have pushed nothing above their arguments. A nil lets a script skip an
// argument in the middle and still give a later one.
bool Given(lvState *L, int i) { return i <= GetStackTop(L) && GetValueType(L, i) != LV_TNIL; }

}  // namespace

int CmdSetLayerStyle(lvState *L)
{
    CheckArgCount(L, 2, 0, 0, 0);
    // Pairs start at the first argument, so (1, t1, 2, t2) styles two layers with a single
    // refresh.
    return ApplyLayerStyles(L, 1);
}

int CmdTransformLayer(lvState *L)
{
    CheckArgCount(L, 5, 6, 0, 0);
    TableBuilder t(L);
    // The key goes under the list, so that once the list is filled the two form the key and value
    // that SetTableValue stores in the builder's table.
    PushString(L, "transform");
    PushNewTable(L);
    for (int i = 0; i < 4; i++) {
        PushNumber(L, CheckNumberArg(L, 2 + i));
        // The list is zero-based: arguments 2 to 5 become items 0 to 3, the same indexing
        // GetLayerStyle uses for its "transform" list.
        SetTableItemRaw(L, -2, i);
    }
    SetTableValue(L, t.table);
    if (t.Given(6)) t.Copy("smoothscale", 6);
    return t.Apply();
}

int CmdSetLayerAnchor(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    TableBuilder t(L);
    t.Number("anchorx", CheckNumberArg(L, 2));
    t.Number("anchory", CheckNumberArg(L, 3));
    return t.Apply();
}

int CmdSetLayerFilter(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    // A table sets filters, while 0 or false clears them. A nonzero number or true names no filter
    // and is refused before a table is built.
    int type = GetValueType(L, 2);
    if (type == LV_TNUMBER && ValueToNumber(L, 2) != 0) return ERR_WRONGUSAGE;
    if (type == LV_TBOOLEAN && ValueToBoolean(L, 2)) return ERR_WRONGUSAGE;
    TableBuilder t(L);
    if (type == LV_TTABLE) t.Copy("filters", 2);
    else t.Number("clearfilters", 1);
    return t.Apply();
}

int CmdSetLayerTransparency(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    TableBuilder t(L);
    // Copied rather than read as a number, so the parser receives whatever type the script passed.
    t.Copy("transparency", 2);
    return t.Apply();
}

int CmdSetLayerTint(lvState *L)
{
    CheckArgCount(L, 3, 3, 0, 0);
    TableBuilder t(L);
    // The colour must be a number here, while the tint level goes to the parser as given.
    t.Number("tintcolor", CheckNumberArg(L, 2));
    t.Copy("tint", 3);
    return t.Apply();
}

int CmdScaleLayer(lvState *L)
{
    CheckArgCount(L, 3, 4, 0, 0);
    TableBuilder t(L);
    // Width and height are not checked here; the parser reads them as it would from SetLayerStyle.
    t.Copy("width", 2);
    t.Copy("height", 3);
    if (t.Given(4)) t.Copy("smoothscale", 4);
    return t.Apply();
}

int CmdRotateLayer(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    TableBuilder t(L);
    t.Number("rotate", CheckNumberArg(L, 2));
    if (t.Given(3)) t.Copy("smoothscale", 3);
    return t.Apply();
}

int CmdNextFrame(lvState *L)
{
    CheckArgCount(L, 1, 4, 0, 0);
    lvBGPic *b;
    if (int code = BeginLayerCommand(&b)) return code;
    std::vector<lvLayer *> layers;
    if (int code = ReadLayerOrGroup(L, 1, b, &layers)) return code;
    // The marker stands for "not given" on each axis separately, so a script can move a layer
    // along x and keep its y.
    int x = Given(L, 2) ? CheckIntArg(L, 2) : LAYER_KEEPPOSITION;
    int y = Given(L, 3) ? CheckIntArg(L, 3) : LAYER_KEEPPOSITION;
    int frame = Given(L, 4) ? CheckIntArg(L, 4) : 0;
    lvLayerArea area;
    int code = 0;
    for (lvLayer *l : layers) {
        // The bounds are gathered three times: as shown before, after the frame change at the old
        // place, and after the move. Leaving out the first could leave pixels of a larger old
        // frame on screen.
        area.AddLayer(l);
        // The layer pointer is passed by address and may come back different, so the graphics
        // record is fetched after this call, not before.
        if ((code = SetLayerFrame(L, b, &l, frame))) break;
        area.AddLayer(l);
        const lvLayerGraphics *g = l->graphics[0];
        PlaceLayer(l, x == LAYER_KEEPPOSITION ? g->x : x, y == LAYER_KEEPPOSITION ? g->y : y);
        area.AddLayer(l);
    }
    // Also done when a frame failed, because layers earlier in the group may already have changed.
    b->changed = 1;
    area.Refresh(L, b);
    return code;
}

int CmdRefreshLayer(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvBGPic *b;
    if (int code = BeginLayerCommand(&b)) return code;
    std::vector<lvLayer *> layers;
    if (int code = ReadLayerOrGroup(L, 1, b, &layers)) return code;
    lvLayerArea area;
    for (lvLayer *l : layers) {
        if (l->type == LAYER_MERGED) {
            // A merged layer is rebuilt and reports its bounds through `area`. If that fails, what
            // earlier layers gathered is still shown before the error is returned.
            if (int code = RemergeLayer(L, b, l, &area)) {
                area.Refresh(L, b);
                return code;
            }
            continue;
        }
        // The layer gets its own coordinates back, so it does not move and its bounds are added
        // once, after placing.
        PlaceLayer(l, l->graphics[0]->x, l->graphics[0]->y);
        area.AddLayer(l);
    }
    area.Refresh(L, b);
    return 0;
}

namespace {

// Sets a shadow or border on every layer the first argument names; one refresh of the
// old and new bounds.
template <typename Set> int SetOnLayers(lvState *L, Set set)
{
    lvBGPic *b;
    if (int code = BeginLayerCommand(&b)) return code;
    std::vector<lvLayer *> layers;
    if (int code = ReadLayerOrGroup(L, 1, b, &layers)) return code;
    lvLayerArea area;
    for (lvLayer *l : layers) {
        // Added before and after the change: a shadow or border that is switched off or shrinks
        // leaves old pixels outside the new bounds, and these need redrawing too.
        area.AddLayer(l);
        set(l);
        area.AddLayer(l);
    }
    b->changed = 1;
    area.Refresh(L, b);
    return 0;
}

}  // namespace

// SetLayerShadow(layer, on, colour, radius, distance, direction, sigma) and
// SetLayerBorder(layer, on, colour, size): the pens are the draw style's.
int CmdSetLayerShadow(lvState *L)
{
    CheckArgCount(L, 2, 7, 0, 0);
    // The whole record replaces the layer's old one, so an omitted argument falls back to its
    // default and does not keep the earlier setting.
    lvShadowTags s{};
    s.on = SwitchArg(L, 2, 0);
    s.colour = Given(L, 3) ? (uint32_t)CheckWrappedIntArg(L, 3) : 0x80000000u;
    s.radius = Given(L, 4) ? CheckFiniteArg(L, 4) : 5;
    s.size = Given(L, 5) ? CheckIntArg(L, 5) : 4;
    s.direction = Given(L, 6) ? CheckIntArg(L, 6) : SHDWSOUTHEAST;
    // Needs the radius read first: a radius of 9 gives a sigma of 3.
    s.sigma = Given(L, 7) ? CheckFiniteArg(L, 7) : s.radius / 3;
    // Tested before a layer is touched, so a bad value changes nothing. A distance of 0 is
    // allowed, and a radius of at least 1 keeps the default sigma positive.
    if (s.size < 0 || s.radius < 1 || s.sigma <= 0) return ERR_WRONGUSAGE;
    s.pen = GetDrawStyle()->shadowPen;
    // Capturing by reference is fine because SetOnLayers runs the lambda before it returns.
    return SetOnLayers(L, [&](lvLayer *l) {
        l->shadow = s;
        DropLayerEffectBuffers(l, LAYEREFFECT_SHADOW);
    });
}

int CmdSetLayerBorder(lvState *L)
{
    CheckArgCount(L, 2, 4, 0, 0);
    lvBorderTags border{};
    border.on = SwitchArg(L, 2, 0);
    border.colour = Given(L, 3) ? (uint32_t)CheckWrappedIntArg(L, 3) : 0;
    border.size = Given(L, 4) ? CheckIntArg(L, 4) : 2;
    // A size of 0 is refused; a border is removed with the switch argument.
    if (border.size <= 0) return ERR_WRONGUSAGE;
    border.pen = GetDrawStyle()->borderPen;
    return SetOnLayers(L, [&](lvLayer *l) {
        l->border = border;
        // A border change discards the shadow's buffer as well, whereas a shadow change leaves the
        // border's buffer alone.
        DropLayerEffectBuffers(l, LAYEREFFECT_SHADOW | LAYEREFFECT_BORDER);
    });
}

namespace {

void PushNumberList(lvState *L, const char *key, const double *values, int count)
{
    // Expects the receiving table on top of the stack and leaves it there. With key and list
    // pushed above it, that table is at -3 when the pair is stored. A count of 0 stores an empty
    // list.
    PushString(L, key);
    PushNewTable(L);
    for (int i = 0; i < count; i++) {
        PushNumber(L, values[i]);
        SetTableItemRaw(L, -2, i);
    }
    SetTableValue(L, -3);
}

// The source keys of vector-path layers, from the path and styles the layer keeps.
void PushPathKeys(lvState *L, const lvLayer *l)
{
    const lvLayerGraphics *g = l->graphics[0];
    // The transparency fills the top byte above the colour: 0x336699 at transparency 128 gives
    // 0x80336699. It is written before the source is looked up, so it is reported even without
    // one.
    SetFieldUInt(L, "color", g->colour | ((uint32_t)l->transparency << 24));
    const lvPathLayerSource *s = PathSourceOf(l);
    if (!s) return;
    const lvDrawStyle &d = s->draw;
    SetFieldInt(L, "fillstyle", d.fillStyle);
    // Antialiasing comes from the kept source, but shadow and border come from the layer, since
    // SetLayerShadow and SetLayerBorder change the layer's records and not the source.
    SetFieldInt(L, "formstyle", (d.formStyle & FORM_ANTIALIAS) | (l->shadow.on ? FORM_SHADOW : 0) |
                                    (l->border.on ? FORM_BORDER : 0));
    SetFieldInt(L, "gradientstyle", d.gradient.style);
    SetFieldInt(L, "gradientangle", d.gradient.angle);
    SetFieldUInt(L, "gradientstartcolor", d.gradient.startColour);
    SetFieldUInt(L, "gradientendcolor", d.gradient.endColour);
    SetFieldNumber(L, "texturebrush", (double)d.textureBrush);
    SetFieldInt(L, "texturex", d.textureX);
    SetFieldInt(L, "texturey", d.textureY);
    SetFieldInt(L, "linejoin", s->style.join);
    SetFieldInt(L, "linecap", s->style.cap);
    SetFieldInt(L, "fillrule", s->style.fillRule);
    SetFieldNumber(L, "dashoffset", s->style.dashOffset);
    SetFieldNumber(L, "miterlimit", s->style.miterLimit);
    SetFieldString(L, "vectorengine", PathLayerEngineName(s));
    PushNumberList(L, "dashes", s->style.dashArray, s->style.dashCount);
}

// The source keys of shape layers, from the shape the layer keeps.
void PushShapeKeys(lvState *L, const lvLayer *l)
{
    const lvLayerGraphics *g = l->graphics[0];
    SetFieldUInt(L, "color", g->colour | ((uint32_t)l->transparency << 24));
    // The tail is read as a shape only if the record has a function to free it; otherwise the
    // color key is all that is reported.
    auto *s = g->freeTail == nullptr ? nullptr : (const lvShapeLayerShape *)g->tail;
    if (!s) return;
    SetFieldInt(L, "fillstyle", s->fillStyle);
    SetFieldInt(L, "formstyle", (s->formStyle & FORM_ANTIALIAS) | (l->shadow.on ? FORM_SHADOW : 0) |
                                    (l->border.on ? FORM_BORDER : 0));
    SetFieldInt(L, "gradientstyle", s->gradient.style);
    SetFieldInt(L, "gradientangle", s->gradient.angle);
    SetFieldUInt(L, "gradientstartcolor", s->gradient.startColour);
    SetFieldUInt(L, "gradientendcolor", s->gradient.endColour);
    SetFieldNumber(L, "texturebrush", (double)s->textureBrush);
    SetFieldInt(L, "texturex", s->textureX);
    SetFieldInt(L, "texturey", s->textureY);
    switch (l->type) {
    case LAYER_BOX:
        SetFieldInt(L, "sizex", s->width);
        SetFieldInt(L, "sizey", s->height);
        // Four equal corners are reported as one roundlevel; {8, 8, 0, 0} gives the four separate
        // corner keys instead.
        if (s->corners[0] == s->corners[1] && s->corners[1] == s->corners[2] && s->corners[2] == s->corners[3]) {
            SetFieldInt(L, "roundlevel", s->corners[0]);
        } else {
            const char *keys[4] = {"cornera", "cornerb", "cornerc", "cornerd"};
            for (int i = 0; i < 4; i++) SetFieldInt(L, keys[i], s->corners[i]);
        }
        break;
    case LAYER_CIRCLE: SetFieldInt(L, "radius", s->radiusX); break;
    case LAYER_ELLIPSE:
        SetFieldInt(L, "radiusa", s->radiusX);
        SetFieldInt(L, "radiusb", s->radiusY);
        break;
    case LAYER_ARC:
        SetFieldInt(L, "startangle", s->startAngle);
        SetFieldInt(L, "endangle", s->endAngle);
        SetFieldInt(L, "clockwise", s->clockwise != 0);
        SetFieldInt(L, "radiusa", s->radiusX);
        SetFieldInt(L, "radiusb", s->radiusY);
        break;
    case LAYER_LINE:
        SetFieldInt(L, "thickness", s->thickness);
        SetFieldInt(L, "arrowhead", s->arrowhead);
        if (s->hasLineEnds) {
            const char *keys[4] = {"x1", "y1", "x2", "y2"};
            // Stored ends are relative to the layer, and odd entries are y values. Ends {0, 0, 50,
            // 20} on a layer at (100, 30) are reported as (100, 30) and (150, 50).
            for (int i = 0; i < 4; i++) SetFieldInt(L, keys[i], s->lineEnds[i] + (i % 2 ? g->y : g->x));
        } else if (s->points && s->pointCount >= 2) {
            SetFieldInt(L, "x1", (int)s->points[0]);
            SetFieldInt(L, "y1", (int)s->points[1]);
            SetFieldInt(L, "x2", (int)s->points[2]);
            SetFieldInt(L, "y2", (int)s->points[3]);
        }
        break;
    case LAYER_POLYGON: {
        // The outline repeats its first vertex to close itself: the script gave it once.
        int n = s->pointCount;
        // A triangle stored as four points compares values 0 and 1 with 6 and 7; if they match, n
        // drops to 3 and six numbers are listed. Without the n > 1 test a single point would match
        // itself and vanish.
        if (s->points && n > 1 && s->points[0] == s->points[2 * n - 2] && s->points[1] == s->points[2 * n - 1]) n--;
        if (s->points) PushNumberList(L, "vertices", s->points, n * 2);
        SetFieldInt(L, "numvertices", n);
        break;
    }
    default: break;
    }
}

}  // namespace

int CmdGetLayerStyle(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvSelectDisplay *d = GetSelectDisplay();
    // While output is redirected elsewhere, the saved layer switch is consulted below in place of
    // the current one. The null test on `d` here lets the real null check come on the next line.
    bool redirected = d && d->blit.target.kind != OUTPUT_DISPLAY && d->blit.target.kind != OUTPUT_BGPIC;
    if (!d) return ERR_NOLAYERS;
    if (!(redirected ? d->savedLayersOn : d->layersOn) || !d->ownBGPic) return LayersOffAnswer();
    lvBGPic *b = d->ownBGPic;
    int n;
    // Resolves to one layer index, not a group, because the answer describes a single layer.
    if (int code = ReadLayerArgument(L, 1, b, &n)) return code;
    lvLayer *l = GetLayerByIndex(b, n);
    if (!l) return ERR_LAYERRANGE;
    const lvLayerGraphics *g = l->graphics[0];
    PushNewTable(L);
    if (IsImageKind(l->type)) {
        SetFieldObjectId(L, "id", l->source);
        SetFieldInt(L, "partx", g->partX);
        SetFieldInt(L, "party", g->partY);
        SetFieldInt(L, "partwidth", g->sourceWidth);
        SetFieldInt(L, "partheight", g->sourceHeight);
    } else if (l->type == LAYER_TEXTOBJECT || l->type == LAYER_VECTORPATH || l->type == LAYER_ANIM) {
        SetFieldObjectId(L, "id", l->source);
        // Frames are stored from 0 and reported from 1.
        if (l->type == LAYER_ANIM) SetFieldInt(L, "frame", g->frame + 1);
        if (l->type == LAYER_VECTORPATH) PushPathKeys(L, l);
    } else if (IsShapeKind(l->type)) {
        PushShapeKeys(L, l);
    } else if (IsTextKind(l->type)) {
        PushTextLayerKeys(L, l);
    }
    const lvDrawTags &t = l->tags;
    SetFieldInt(L, "type", l->type);
    SetFieldInt(L, "x", g->x);
    SetFieldInt(L, "y", g->y);
    // The stored size is unscaled: a source 200 wide at a scale of 1.5 reports 300. It is written
    // as a number so that fractions survive.
    SetFieldNumber(L, "width", g->sourceWidth * t.scaleX);
    SetFieldNumber(L, "height", g->sourceHeight * t.scaleY);
    SetFieldNumber(L, "rotate", t.rotate);
    SetFieldNumber(L, "scalex", t.scaleX);
    SetFieldNumber(L, "scaley", t.scaleY);
    SetFieldNumber(L, "anchorx", l->anchorX);
    SetFieldNumber(L, "anchory", l->anchorY);
    SetFieldInt(L, "smoothscale", t.smoothScale != 0);
    // The identity is reported when no transform was given, so the list has four items either way.
    double m[4] = {1, 0, 0, 1};
    if (t.transformGiven) m[0] = t.transform.sx, m[1] = t.transform.rx, m[2] = t.transform.ry, m[3] = t.transform.sy;
    PushNumberList(L, "transform", m, 4);
    SetFieldInt(L, "transparency", l->transparency);
    const lvFilterSlot &tint = l->filters[FILTER_TINT];
    // The tint lives in its filter slot, colour first and level second. A disabled slot reports
    // level 0, though its stored colour is still given.
    SetFieldInt(L, "tint", tint.enabled ? tint.ints[1] : 0);
    SetFieldUInt(L, "tintcolor", (uint32_t)tint.ints[0]);
    SetFieldInt(L, "hidden", l->hidden != 0);
    int clip = -1;
    if (g->clipRegion) {
        // The region's object: its record holds the shared region.
        lvClipRegionObject *o = (lvClipRegionObject *)((char *)g->clipRegion - offsetof(lvClipRegionObject, region));
        // Valid only while clipRegion points at the region member inside such an object, since the
        // header is found by stepping back that member's offset.
        clip = o->header.identifier;
    }
    SetFieldInt(L, "clipregion", clip);
    SetFieldInt(L, "shadow", l->shadow.on != 0);
    if (l->shadow.on) {
        SetFieldUInt(L, "shadowcolor", l->shadow.colour);
        SetFieldInt(L, "shadowdir", l->shadow.direction);
        SetFieldInt(L, "shadowsize", l->shadow.size);
        SetFieldNumber(L, "shadowradius", l->shadow.radius);
        SetFieldNumber(L, "shadowsigma", l->shadow.sigma);
        SetFieldInt(L, "shadowpen", l->shadow.pen);
    }
    SetFieldInt(L, "border", l->border.on != 0);
    SetFieldUInt(L, "bordercolor", l->border.colour);
    SetFieldInt(L, "bordersize", l->border.size);
    SetFieldInt(L, "borderpen", l->border.pen);
    // This and the two edge keys repeat the border's values under other names.
    SetFieldInt(L, "outlinethickness", l->border.size);
    SetFieldUInt(L, "edgecolor", l->border.colour);
    SetFieldInt(L, "edgesize", l->border.size);
    // Enabled filters in slot order, their arguments in declared order.
    PushString(L, "filters");
    PushNewTable(L);
    // Counted apart from the slot index so that disabled slots leave no gaps: slots 1 and 4 become
    // items 0 and 1.
    int item = 0;
    for (int i = 0; i < FILTER_COUNT; i++) {
        const lvFilterSlot &s = l->filters[i];
        if (!s.enabled) continue;
        const char *name;
        int isFloat[5] = {};
        int count = GetFilterSlotInfo(i, &name, isFloat);
        PushNewTable(L);
        SetFieldString(L, "name", name);
        SetFieldInt(L, "priority", s.priority);
        // Room for five, like isFloat, so a filter that declares more arguments needs both arrays
        // enlarged.
        double args[5];
        int ints = 0, floats = 0;
        // Integers and floats are kept in separate arrays, each with its own counter. Flags {0, 1,
        // 0} take ints[0], floats[0], ints[1], which restores the declared order.
        for (int k = 0; k < count; k++) args[k] = isFloat[k] ? s.floats[floats++] : s.ints[ints++];
        PushNumberList(L, "args", args, count);
        SetTableItemRaw(L, -2, item++);
    }
    SetTableValue(L, -3);
    // The names are packed one after another, each ending in a zero byte, so reading them as one C
    // string yields the first group.
    SetFieldString(L, "group", l->groups ? l->groups : "");
    PushString(L, "groups");
    PushNewTable(L);
    item = 0;
    // An empty name ends the packed list. For "a" and "bc" the pointer advances 2, then 3 bytes,
    // and stops on the closing zero byte.
    for (const char *s = l->groups; s && *s; s += std::strlen(s) + 1) {
        PushString(L, s);
        SetTableItemRaw(L, -2, item++);
    }
    SetTableValue(L, -3);
    SetFieldString(L, "name", l->name ? l->name : "");
    SetFieldInt(L, "z", n);
    SetFieldInt(L, "palettemode", l->paletteMode);
    SetFieldInt(L, "drawpen", l->drawPen);
    SetFieldInt(L, "dithermode", l->ditherMode);
    return 1;
}

// lib_transitionfx.cpp - the "transitionfx" commands: read the arguments or an option
// table into a request and run it; GetRandomFX.
#include <cstring>

#include "base/lverrors.h"
#include "fx/lvtransition.h"
#include "images/lvbgpic.h"
#include "images/lvimagecmd.h"
#include "layers/layer_commands.h"
#include "platform/lvplatform.h"
#include "raster/lvbitmap.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "ui/display.h"
#include "vm/lvvm.h"

namespace {

// Turns script calls into transition runs: each effect command clears a request record on its own
// stack, fills it from an option table or from positional arguments, and passes it to the runner
// that fits the target. Whole pictures go to RunTransition, layers to RunLayerTransitions, and
// brushes, text objects and picture parts to RunObjectAsLayer while layers are on, else to
// RunWithRestarts. The record must be cleared first, then given the caller's own values, then the
// options, since later writes win. A table counts as options only when it is the last argument.
bool IsTableArg(lvState *L, int index) { return GetStackTop(L) == index && GetValueType(L, index) == LV_TTABLE; }

// The option table at index into the request (absent keys keep what is there).
void ReadTransitionOptions(lvState *L, lvTransition *t, int index)
{
    // Defaults go in before the lookups, so a table holding only speed = 5 gives the random
    // effect, step 5 and the random parameter.
    t->effect = FX_RANDOMEFFECT, t->step = FX_NORMALSPEED, t->parameter = FX_RANDOMPARAMETER, t->undoLevel = 1;
    GetFieldInt(L, index, "type", &t->effect);
    GetFieldInt(L, index, "speed", &t->step);
    GetFieldInt(L, index, "parameter", &t->parameter);
    GetFieldInt(L, index, "undolevel", &t->undoLevel);
    // The caller may have stored a position already; dx and dy replace it one by one. A command
    // called with 10, 20 and dx = 5 ends at 5, 20.
    GetFieldInt(L, index, "dx", &t->x);
    GetFieldInt(L, index, "dy", &t->y);
    GetFieldInt(L, index, "layers", &t->layers);
    GetFieldInt(L, index, "forcerealtimelayers", &t->forceRealtimeLayers);
    GetFieldInt(L, index, "async", &t->async);
    GetFieldInt(L, index, "noborderfade", &t->noBorderFade);
    // Presence is recorded apart from the value, so an explicit borderfx of 0 differs from a
    // missing key.
    int given = 0;
    GetFieldInt(L, index, "borderfx", &t->borderFx, &given);
    t->borderFxGiven = given != 0;
}

// Type, speed and parameter from three argument positions, with their defaults.
void ReadPositional(lvState *L, lvTransition *t, int first)
{
    // With first = 2, the type is argument 2, the speed 3 and the parameter 4; each falls back to
    // its default on its own.
    t->effect = HasArg(L, first) ? IntArg(L, first) : FX_RANDOMEFFECT;
    t->step = HasArg(L, first + 1) ? IntArg(L, first + 1) : FX_NORMALSPEED;
    t->parameter = HasArg(L, first + 2) ? IntArg(L, first + 2) : FX_RANDOMPARAMETER;
    t->undoLevel = 1;
}

// Every transition command starts from a cleared record that names its caller, kind and object.
static void BeginTransitionRecord(lvTransition *t, lvState *L, int kind, lvObjectId id)
{
    // This wipes the whole record, so it has to precede every other write. Whatever a command does
    // not fill in stays 0 or null.
    std::memset(t, 0, sizeof *t);
    t->state = L;
    t->kind = kind;
    t->objectId = id;
}

// Kind 1 (DisplayTransitionFX and ClearScreen): the options at optionsIndex, or the
// positional type, speed and parameter from positional on; fixedType (ClearScreen's
// first argument) overrides the type when not -1.
int BGPicTransition(lvState *L, lvObjectId id, int optionsIndex, int positional, int fixedType)
{
    lvTransition t;
    BeginTransitionRecord(&t, L, FXKIND_BGPIC, id);
    // Set before the table is read, so that a missing x or y leaves the "no position" marker
    // instead of the cleared record's 0.
    t.newDisplayX = t.newDisplayY = LV_NOPOSITION;
    if (IsTableArg(L, optionsIndex)) {
        ReadTransitionOptions(L, &t, optionsIndex);
        // The shared reader may have stored dx and dy; they are dropped here, and this kind takes
        // its place from x and y instead.
        t.x = t.y = 0;
        if (t.async) return ERR_WRONGUSAGE;
        GetFieldInt(L, optionsIndex, "x", &t.newDisplayX);
        GetFieldInt(L, optionsIndex, "y", &t.newDisplayY);
    } else {
        ReadPositional(L, &t, positional);
    }
    // Must follow the reading: in ClearScreen's positional form the reader has just taken argument
    // 2, the colour, as the type.
    if (fixedType != -1) t.effect = fixedType;
    return RunTransition(&t);
}

int CmdDisplayTransitionFX(lvState *L)
{
    CheckArgCount(L, 1, 4, 0, 0);
    return BGPicTransition(L, GetObjectIdArg(L, 1), 2, 2, -1);
}

int CmdClearScreen(lvState *L)
{
    CheckArgCount(L, 1, 4, 0, 0);
    int type = IntArg(L, 1);
    // Only the low 24 bits count, so 0xFF102030 becomes 0x102030. A missing colour, or an option
    // table in its place, gives 0, black.
    uint32_t colour = HasArg(L, 2) && GetValueType(L, 2) != LV_TTABLE ? ColourArg(L, 2) & 0xFFFFFFu : 0;
    lvDisplay *d = GetCurrentDisplay();
    // The new picture takes its size from the one shown now, so there must be a display with a
    // picture.
    if (!d || !d->bgpic) return ERR_OUTPUTDEVICE;
    int width = d->bgpic->shownWidth, height = d->bgpic->shownHeight;
    lvBGPicFill fill = {};
    fill.style = 1;
    fill.colour = colour;
    fill.set = 1;
    lvBitMapHandle *rgb = nullptr;
    lvObjectId id = {0, nullptr};  // a handle: no number a script could own
    int code = BuildBGPicBitmaps(nullptr, &fill, -1, width, height, width, &rgb, nullptr, nullptr, nullptr);
    if (!code)
        code = NewBGPicRecord(&id, 0, width, height, width, nullptr, rgb, nullptr, -1, nullptr, nullptr, nullptr, 24,
                              nullptr, &fill, nullptr, 0, nullptr, nullptr);
    if (code) {
        FreeBitmapHandle(rgb);
        return code;
    }
    // Positional speed and parameter stand at 3 and 4, after the colour.
    code = BGPicTransition(L, id, GetValueType(L, 2) == LV_TTABLE ? 2 : 3, 2, type);
    // Shown now, it is detached and lives until another picture replaces it.
    ReleaseBGPicRecord(L, id, 0);
    // The result was kept across the release, so the temporary picture is let go even when the
    // transition failed.
    return code;
}

// Kinds 3 and 8, and 13 from its own reader: runs again while a size change asks for it.
int RunWithRestarts(lvTransition *t)
{
    // Each round starts from the untouched request, because a run works on the record it is given.
    // An error, or the 1 of a pushed async draw, ends the loop even if a restart was asked for.
    for (;;) {
        lvTransition copy = *t;
        copy.restart = 0;
        int code = RunTransition(&copy);
        if (code || !copy.restart) return code;
    }
}

int ObjectTransitionCommand(lvState *L, int kind)
{
    CheckArgCount(L, 3, 6, 0, 0);
    lvTransition t;
    BeginTransitionRecord(&t, L, kind, GetObjectIdArg(L, 1));
    t.x = IntArg(L, 2);
    t.y = IntArg(L, 3);
    if (IsTableArg(L, 4)) ReadTransitionOptions(L, &t, 4);
    else ReadPositional(L, &t, 4);
    lvDisplay *d = GetCurrentDisplay();
    // With layers on, the object arrives as a new layer instead of being drawn into the picture.
    if (d && d->select.layersOn) return RunObjectAsLayer(&t);
    return RunWithRestarts(&t);
}

int CmdDisplayBrushFX(lvState *L) { return ObjectTransitionCommand(L, FXKIND_BRUSH); }
int CmdDisplayTextObjectFX(lvState *L) { return ObjectTransitionCommand(L, FXKIND_TEXTOBJECT); }

int CmdDisplayBGPicPartFX(lvState *L)
{
    CheckArgCount(L, 5, 11, 0, 0);
    lvTransition t;
    BeginTransitionRecord(&t, L, FXKIND_BGPICPART, GetObjectIdArg(L, 1));
    t.partX = IntArg(L, 2);
    t.partY = IntArg(L, 3);
    t.width = IntArg(L, 4);
    t.height = IntArg(L, 5);
    // The part lands on its own place unless told otherwise: a part at 40, 30 with dx = 100
    // appears at 100, 30. Assigned before the options so that they can override it.
    t.x = t.partX, t.y = t.partY;
    if (IsTableArg(L, 6)) {
        ReadTransitionOptions(L, &t, 6);
    } else {
        ReadPositional(L, &t, 6);
        // Arguments 6 to 8 hold type, speed and parameter, so the target position and the layers
        // switch follow from 9 on.
        if (HasArg(L, 9)) t.x = IntArg(L, 9);
        if (HasArg(L, 10)) t.y = IntArg(L, 10);
        if (HasArg(L, 11)) t.layers = IntArg(L, 11);
    }
    lvDisplay *d = GetCurrentDisplay();
    if (t.layers && !(d && d->select.layersOn)) return ERR_WRONGUSAGE;
    if (d && d->select.layersOn) return RunObjectAsLayer(&t);
    return RunWithRestarts(&t);
}

// The layer commands: the layer argument is a number, a layer name or a group name
// whose members run together.
int LayerCommand(lvState *L, int kind)
{
    CheckArgCount(L, 1, 4, 0, 0);
    lvBGPic *b = nullptr;
    if (int err = BeginLayerCommand(&b)) return err;
    lvTransition t;
    BeginTransitionRecord(&t, L, kind, lvObjectId{0, nullptr});
    if (IsTableArg(L, 2)) {
        ReadTransitionOptions(L, &t, 2);
        if (kind == FXKIND_SHOWLAYER) {
            GetFieldInt(L, 2, "bgpicemu", &t.bgpicEmu);
            if (t.bgpicEmu) {
                lvObjectId id = {};
                // Emulation needs a picture to stand for, so a missing "bgpic" key ends the
                // command before any layer is looked up.
                int present = 0;
                GetFieldObjectId(L, 2, "bgpic", &id, &present);
                if (!present) return ERR_MISSINGPARAMTR;
                lvBGPic *emulated = nullptr;
                if (int err = FindBGPicById(id, &emulated, 0)) return err;
                t.emulatedBGPic = emulated;
                emulated->changed = 0;
            }
        }
    } else {
        ReadPositional(L, &t, 2);
    }
    // 1 for hiding and removing, 0 for showing.
    t.reverse = kind != FXKIND_SHOWLAYER;
    std::vector<lvLayer *> layers;
    if (int err = ReadLayerOrGroup(L, 1, b, &layers)) return err;
    // Every member is checked before anything runs, so one merged member refuses the whole group
    // and no layer is removed.
    if (kind == FXKIND_REMOVELAYER)
        for (lvLayer *l : layers)
            if (IsMergedLayerMember(b, l)) return LAYERCODE_MERGEMEMBER;
    // A group that resolves to a single layer runs like a layer given by itself.
    t.groupMember = layers.size() > 1;
    return RunLayerTransitions(&t, layers.data(), (int)layers.size(), 0);
}

int CmdShowLayerFX(lvState *L) { return LayerCommand(L, FXKIND_SHOWLAYER); }
int CmdHideLayerFX(lvState *L) { return LayerCommand(L, FXKIND_HIDELAYER); }
int CmdRemoveLayerFX(lvState *L) { return LayerCommand(L, FXKIND_REMOVELAYER); }

int CmdUndoFX(lvState *L)
{
    CheckArgCount(L, 2, 6, 0, 0);
    lvDisplay *d = GetCurrentDisplay();
    if (!d || !d->select.layersOn) return ERR_NOLAYERS;
    lvTransition t;
    BeginTransitionRecord(&t, L, FXKIND_REMOVELAYER, lvObjectId{0, nullptr});
    t.objectType = IntArg(L, 1);
    lvObjectId id = GetObjectIdArg(L, 2);
    if (IsTableArg(L, 3)) {
        ReadTransitionOptions(L, &t, 3);
    } else {
        ReadPositional(L, &t, 3);
        // Comes after the reader, which sets the level to 1, the topmost layer made for the
        // object. With three such layers, level 2 picks the middle one.
        if (HasArg(L, 6)) t.undoLevel = IntArg(L, 6);
    }
    t.reverse = 1;
    lvLayer *layer = nullptr;
    if (int err = FindUndoLayer(t.objectType, id, t.undoLevel, &layer)) return err;
    // The one layer found is passed as an array of length 1; the final 0 says it existed before
    // this run.
    return RunLayerTransitions(&t, &layer, 1, 0);
}

int CmdGetRandomFX(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    int objects = IntArg(L, 1);
    // Any nonzero argument asks for the restricted pick, limited to effects that suit objects.
    PushNumber(L, PickRandomEffect(objects != 0));
    return 1;
}

// The pair of nulls ends the table and must stay last.
const lvCommandEntry TransitionCommands[] = {
    {"DisplayTransitionFX", CmdDisplayTransitionFX},
    {"ClearScreen", CmdClearScreen},
    {"ShowLayerFX", CmdShowLayerFX},
    {"HideLayerFX", CmdHideLayerFX},
    {"RemoveLayerFX", CmdRemoveLayerFX},
    {"DisplayBrushFX", CmdDisplayBrushFX},
    {"DisplayTextObjectFX", CmdDisplayTextObjectFX},
    {"DisplayBGPicPartFX", CmdDisplayBGPicPartFX},
    {"UndoFX", CmdUndoFX},
    {"GetRandomFX", CmdGetRandomFX},
    {nullptr, nullptr},
};

}  // namespace

int OpenTransitionLibrary(lvState *L) { return RegisterCommandTable(L, TransitionCommands, "transitionfx"); }

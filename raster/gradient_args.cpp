// gradient_args.cpp - gradients from script arguments and option tables, and
// back into tables.
//
// Depends on: raster/lvgradient_args.h, runtime/cmdsupport.h, runtime/errors.h.
// Limits: script thread only.
#include "raster/lvgradient_args.h"

#include <cstdio>

#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "base/lverrors.h"
#include "vm/lvvm.h"

namespace {

// t[k] of the table at the (absolute) index, pushed.
int PushItemType(lvState *L, int table, int k) {
    // The value stays on the stack for the caller to read and remove. The key is pushed before the
    // lookup, so a relative table index would point to the wrong slot.
    PushNumber(L, k);
    GetTableValue(L, table);
    return GetValueType(L, -1);
}

// The table is a flat list from index 0: colour, position, colour, position. A nil in a colour
// place ends it. count is written only on success.
int ReadStops(lvState *L, int table, lvGradient *g, const char *key, int *count) {
    int n = 0;
    for (int k = 0;; k += 2) {
        int top = GetStackTop(L);
        int ct = PushItemType(L, table, k);
        if (ct == LV_TNIL) {
            SetStackTop(L, top);
            break;
        }
        if (ct != LV_TNUMBER) {
            SetStackTop(L, top);
            SetErrorStringArg(key);
            return ERR_NUMTABLEARG;
        }
        uint32_t colour = 0;
        if (int code = Wrapped32FromNumber(ValueToNumber(L, -1), &colour)) {
            SetStackTop(L, top);
            return code;
        }
        int pt = PushItemType(L, table, k + 1);
        double position = pt == LV_TNUMBER ? ValueToNumber(L, -1) : 0;
        // The position has been converted by now, so both values can be dropped at once and the
        // error returns below leave the stack balanced.
        SetStackTop(L, top);
        if (pt == LV_TNIL) return ERR_MISSINGPARAMTR;
        if (pt != LV_TNUMBER) {
            SetErrorStringArg(key);
            return ERR_NUMTABLEARG;
        }
        // Written as a negated test so that a NaN position is refused too, since every comparison
        // with NaN is false.
        if (!(position >= 0 && position <= 1)) return ERR_WRONGUSAGE;
        // Reached only when one more valid pair follows a full array, so exactly GRADIENT_MAXSTOPS
        // stops are accepted.
        if (n == GRADIENT_MAXSTOPS) return ERR_INTERNAL;
        g->stops[n].colour = colour;
        g->stops[n].position = position;
        n++;
        g->stopCount = n;  // what was read stays on error
    }
    // One stop gives nothing to blend towards and is refused, while an empty table passes with a
    // count of 0.
    if (n == 1) return ERR_WRONGUSAGE;
    *count = n;
    return 0;
}

}  // namespace

int ReadGradientTable(lvState *L, int index, lvGradient *g, const char *keyCentreX, const char *keyCentreY,
                      const char *keyBalance, const char *keyBorder, const char *keyColours, int *given) {
    // Made absolute because the pushes below shift relative positions: with five values on the
    // stack, -1 becomes 5.
    if (index < 0) index = GetStackTop(L) + 1 + index;
    int any = 0;
    // Other styles do not look at these four keys, so even values out of range go unnoticed there.
    if (g->style == GRADIENT_RADIAL || g->style == GRADIENT_CONICAL) {
        const struct {
            const char *key;
            double *field;
        } numbers[4] = {{keyCentreX, &g->centreX}, {keyCentreY, &g->centreY}, {keyBalance, &g->balance},
                        {keyBorder, &g->border}};
        for (const auto &n : numbers) {
            double v;
            // A missing key leaves the field as the caller set it, so defaults must be in place
            // before this call.
            if (!GetFieldNumber(L, index, n.key, &v)) continue;
            if (v < 0 || v > 1) return ERR_WRONGUSAGE;
            *n.field = v;
            any = 1;
        }
    }
    PushString(L, keyColours);
    GetTableValue(L, index);
    int type = GetValueType(L, -1);
    int rc = 0;
    if (type != LV_TNIL) {
        if (type != LV_TTABLE) {
            SetStackTop(L, -2);
            SetErrorNumberArg(index);
            return ERR_TABEXPECTED;
        }
        int count = 0;
        // ReadStops returns with the stack as it found it, so the colour table is on top again and
        // the single drop below removes it.
        rc = ReadStops(L, GetStackTop(L), g, keyColours, &count);
        if (!rc && count >= 2) any = 1;
    }
    SetStackTop(L, -2);
    // given is written only on success, and tells whether the table supplied a number or at least
    // two stops.
    if (given && !rc) *given = any;
    return rc;
}

int ParseGradientArgs(lvState *L, int firstArg, lvGradient *g) {
    // The caller passes the style in g->style. InitGradient is given 0 here, so the style is saved
    // first and put back afterwards.
    int style = g->style;
    InitGradient(g, 0);
    g->style = style;
    int next = firstArg;
    // Styles 0 and 1 are short forms with a fixed angle and take no angle argument, so the option
    // table may come first.
    if (style == 0 || style == 1) {
        g->style = GRADIENT_LINEAR;
        g->angle = style == 1 ? 90 : 0;
    } else if (style == GRADIENT_LINEAR || style == GRADIENT_CONICAL) {
        if (GetStackTop(L) >= firstArg) g->angle = GetOptionalRangedIntArg(L, firstArg, 0);
        // The table's place moves by one even if the angle was left out. With firstArg 3 the angle
        // is argument 3 and the table argument 4.
        next = firstArg + 1;
    }
    if (GetStackTop(L) < next) return 0;
    CheckTableArg(L, next);
    return ReadGradientTable(L, next, g, "centerx", "centery", "balance", "border", "colors", nullptr);
}

int ParseGradientTags(lvState *L, int index, lvGradient *g, int keep, int init) {
    if (index < 0) index = GetStackTop(L) + 1 + index;
    // Without init the gradient keeps its present values, and only the tags found in the table
    // change it.
    if (init) InitGradient(g, keep);
    // The style has to be read before ReadGradientTable, which uses it to decide whether the
    // centre, balance and border tags count.
    GetFieldInt(L, index, "gradientstyle", &g->style);
    GetFieldColour(L, index, "gradientstartcolor", &g->startColour);
    GetFieldColour(L, index, "gradientendcolor", &g->endColour);
    GetFieldInt(L, index, "gradientangle", &g->angle);
    return ReadGradientTable(L, index, g, "gradientcenterx", "gradientcentery", "gradientbalance", "gradientborder",
                             "gradientcolors", nullptr);
}

void PushGradientFields(lvState *L, const char *prefix, const lvGradient *g) {
    // One buffer serves all the keys, so a name is valid only until the next call of key. The
    // prefix "gradient" gives the names ParseGradientTags reads, such as "gradientstyle".
    char name[96];
    auto key = [&](const char *field) {
        std::snprintf(name, sizeof name, "%s%s", prefix, field);
        return name;
    };
    SetFieldInt(L, key("style"), g->style);
    SetFieldUInt(L, key("startcolor"), g->startColour);
    SetFieldUInt(L, key("endcolor"), g->endColour);
    SetFieldInt(L, key("angle"), g->angle);
    SetFieldNumber(L, key("centerx"), g->centreX);
    SetFieldNumber(L, key("centery"), g->centreY);
    SetFieldNumber(L, key("balance"), g->balance);
    SetFieldNumber(L, key("border"), g->border);
    // The target table is expected on top of the stack. Stops are written in the flat layout
    // ReadStops takes, so stop 1 goes to indexes 2 and 3.
    if (g->stopCount > 0) {
        PushString(L, key("colors"));
        PushNewTable(L);
        for (int i = 0; i < g->stopCount; i++) {
            PushNumber(L, 2 * i);
            PushNumber(L, g->stops[i].colour);
            SetTableValue(L, -3);
            PushNumber(L, 2 * i + 1);
            PushNumber(L, g->stops[i].position);
            SetTableValue(L, -3);
        }
        // The name and the finished list lie above the target table, which is therefore at -3.
        SetTableValue(L, -3);
    }
}

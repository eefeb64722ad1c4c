// lvimagecmd.h - the argument readers and results the command files of the image
// libraries (brush, bgpic, palette, offscreen, clipregion) share.
#pragma once
#include <cmath>
#include <cstdint>

#include "base/lverrors.h"
#include "raster/lvrect.h"

#include "runtime/cmdsupport.h"
#include "vm/cmdanswer.h"
#include "vm/lvvm.h"

// A number argument as an int: past int's range the command answers ERR_OUTOFRANGE (a
// width of 2^32 + 8000 is not 8000). Colours are read by ColourArg.
inline int IntArg(lvState *L, int index) { return CheckRangedIntArg(L, index); }
// Number arguments from..to that place or size something: 0 when all are finite and within
// LV_GEOMETRY_LIMIT (each then read as IntArg reads it into out), else ERR_WRONGUSAGE, since
// NaN and the infinities lie nowhere. *beyond (optional) tells a finite number past the limit
// from a non-finite one.
inline int GeometryArgs(lvState *L, int from, int to, int *out, bool *beyond = nullptr)
{
    if (beyond) *beyond = false;
    for (int i = from; i <= to; i++) {
        double v = CheckNumberArg(L, i);
        if (!IsGeometryNumber(v)) {
            if (beyond) *beyond = std::isfinite(v);
            return ERR_WRONGUSAGE;
        }
        out[i - from] = (int)NumberToInt64(v);
    }
    return 0;
}
// A number or a percentage of base (GetNumberOrPercentArg, above 100% too) as an int: a
// finite number past the int range is as far as an int goes (a level is then clamped to its
// own range), and a percentage that names no number ends the command with ERR_WRONGUSAGE as
// NaN does.
inline int IntOrPercentArg(lvState *L, int index, double base)
{
    double v = GetNumberOrPercentArg(L, index, base, 1, nullptr);
    if (!std::isfinite(v)) AnswerCommandError(L, ERR_WRONGUSAGE);
    return v >= INT32_MAX ? INT32_MAX : v <= INT32_MIN ? INT32_MIN : (int)v;
}
// A size as a number or a percentage of base: past the int range the command answers
// ERR_OUTOFRANGE (a width of 2^31 is none, never the widest an int holds).
inline int SizeOrPercentArg(lvState *L, int index, double base)
{
    int out = 0;
    if (int code = WholeFromNumber(GetNumberOrPercentArg(L, index, base, 1, nullptr), &out))
        AnswerCommandError(L, code);
    return out;
}
// A colour argument: its low 32 bits, so 0xFFFFFFFF and -1 are the same colour (from 2^32
// on, or below -2^31, ERR_OUTOFRANGE).
inline uint32_t ColourArg(lvState *L, int index) { return (uint32_t)CheckWrappedIntArg(L, index); }
// A colour or -1 for none: the number -1 stays -1, any other is read as ColourArg reads it.
inline int64_t ColourOrNoneArg(lvState *L, int index)
{
    bool none = CheckNumberArg(L, index) == -1;
    uint32_t colour = ColourArg(L, index);
    return none ? -1 : (int64_t)colour;
}
// The argument is given and not Nil.
inline bool HasArg(lvState *L, int index) { return GetStackTop(L) >= index && GetValueType(L, index) != LV_TNIL; }
// A creating command's result: the new object's handle when it was made with Nil.
inline int FinishNewObject(lvState *L, lvObjectId id)
{
    if (!id.handle) return 0;
    PushObjectId(L, id);
    return 1;
}

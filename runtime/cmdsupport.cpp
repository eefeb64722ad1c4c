// cmdsupport.cpp - command runtime support over the machine's stack interface: argument
// counts, identifiers, percent arguments, option tables, user tags, run records, command
// lists, calls by name and the debug output channel.
//
// Depends on: vm/lvvm.h, runtime/errors.h (message arguments), runtime/random.h (percent
// texts), runtime/encoding.h (UTF-8 counts, case), runtime/container.h (applet version).
// Limits: command lists hold pointers to static tables; names are cut to 63 bytes.
#include "runtime/cmdlists.h"
#include "runtime/cmdsupport.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/lvplatform.h"
#include "runtime/config.h"
#include "runtime/container.h"
#include "runtime/encoding.h"
#include "runtime/errors.h"
#include "vm/cmdanswer.h"
#include "runtime/random.h"
#include "runtime/startup.h"
#include "runtime/vfile.h"
#include "runtime/objectuse.h"

// ==== Small helpers ==========================================================================

// An index that stays valid while values are pushed.
static int AbsoluteIndex(lvState *L, int index)
{
    // A relative index counts from the top, so it shifts with each push; -1 with five values on
    // the stack becomes 5 + (-1) + 1 = 5. Indexes at or below LV_REGISTRYINDEX (the registry, the
    // globals) name no stack slot and pass through unchanged, as do positive ones.
    if (index < 0 && index > LV_REGISTRYINDEX) return GetStackTop(L) + index + 1;
    return index;
}

[[noreturn]] static void RaiseWithNumber(lvState *L, int code, int number)
{
    // The number has to be stored before the raise, since RaiseError does not come back and the
    // message is built from the stored argument.
    SetErrorNumberArg(number);
    RaiseError(L, code);
}

[[noreturn]] static void RaiseWithText(lvState *L, int code, const char *text)
{
    SetErrorStringArg(text ? text : "");
    RaiseError(L, code);
}

// NaN and the infinities name no integer: read as one they became 0 or INT_MIN, which
// picked the current object or an edge whose arithmetic overflowed further on.
static double FiniteOrAnswer(lvState *L, double d)
{
    if (!std::isfinite(d)) AnswerCommandError(L, ERR_WRONGUSAGE);
    return d;
}

// A finite number as an int, or the command's answer ERR_OUTOFRANGE past int's range: a
// wrapped number would pass for another (2^32 + 1 names object 1, 2^32 + 8000 a width of
// 8000) or answer the wrong error (2^31 as a negative size).
static int RangedInt(lvState *L, double d)
{
    d = FiniteOrAnswer(L, d);
    // The limits sit one past int's range because the cast cuts the fraction: 2147483647.5 still
    // becomes 2147483647 and -2147483648.5 becomes -2147483648, while 2147483648 is refused. The
    // test has to come before the cast, as converting a double that does not fit an int is
    // undefined.
    if (!(d > (double)INT32_MIN - 1 && d < (double)INT32_MAX + 1)) AnswerCommandError(L, ERR_OUTOFRANGE);
    return static_cast<int>(d);
}

// A finite number as 32 bits, for colours, pens and flags, where 0xFFFFFFFF and -1 are the
// same value: from -2^31 to 2^32 - 1, the upper half cut to its low 32 bits; past that the
// command answers ERR_OUTOFRANGE.
static int Wrapped32(lvState *L, double d)
{
    d = FiniteOrAnswer(L, d);
    if (!(d > (double)INT32_MIN - 1 && d < 4294967296.0)) AnswerCommandError(L, ERR_OUTOFRANGE);
    // The step through int64_t matters for negative input, since a negative double converted
    // straight to an unsigned type is undefined. Both 4294967295 and -1 end as the bits 0xFFFFFFFF
    // and so return -1.
    return static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(d)));
}

// Option keys that hold a colour, a pen or a set of flags: they take the unsigned 32-bit
// form as well (a colour with its alpha byte, a pen read back as 4294967295 for none). Every
// key of a colour ("color", "shadowcolor", "tintcolor", ...) or a pen ("pen", "fillpen", ...)
// is one, and "flags"; "colors" and "pens" are counts and lists.
static bool IsWrappedKey(const char *name)
{
    size_t n = std::strlen(name);
    auto endsWith = [&](const char *tail) {
        size_t t = std::strlen(tail);
        return n >= t && std::strcmp(name + n - t, tail) == 0;
    };
    // The tail comparison takes "shadowcolor" and "fillpen" but not "colors" or "pens", which end
    // in s. "sharpen" ends in "pen" without being one, so it is excluded by name; a new key with
    // such an ending needs the same exclusion. The comparison is case-sensitive, so callers must
    // pass lower-case key names.
    return endsWith("color") || endsWith("colour") || (endsWith("pen") && std::strcmp(name, "sharpen") != 0) ||
           std::strcmp(name, "flags") == 0;
}

// Applies RangedInt's limits but hands the code back instead of answering it, for callers that
// must clean up or report in their own way. On an error *out keeps its former value.
int WholeFromNumber(double d, int *out)
{
    if (!std::isfinite(d)) return ERR_WRONGUSAGE;
    if (!(d > (double)INT32_MIN - 1 && d < (double)INT32_MAX + 1)) return ERR_OUTOFRANGE;
    *out = static_cast<int>(d);
    return 0;
}

// The code-returning counterpart of Wrapped32: -1 and 4294967295 both store 0xFFFFFFFF, 4294967296
// returns ERR_OUTOFRANGE. *out is written only on success.
int Wrapped32FromNumber(double d, uint32_t *out)
{
    if (!std::isfinite(d)) return ERR_WRONGUSAGE;
    if (!(d > (double)INT32_MIN - 1 && d < 4294967296.0)) return ERR_OUTOFRANGE;
    *out = static_cast<uint32_t>(static_cast<int64_t>(d));
    return 0;
}

// ==== Argument checks ============================================================================

lvState *CheckArgCount(lvState *L, int min, int max, int major, int minor)
{
    // The whole stack is taken as the argument list, so this check must run before the command
    // pushes anything of its own.
    int n = GetStackTop(L);
    // A max of 0 has two meanings. Together with min 0 it means the command takes no arguments, so
    // a single one is too many; with a larger min it means no upper limit, because the later test
    // is skipped. For example (2, 0) accepts five arguments and refuses one.
    if (min == 0 && max == 0 && n > 0) RaiseError(L, ERR_TOOMANYARGS);
    if (n < min) RaiseError(L, ERR_MISSINGPARAMTR);
    if (max > 0 && n > max) RaiseError(L, ERR_TOOMANYARGS);
    if (major != 0) {
        lvAppletRecord *record = GetAppletRecord(L);
        // The version test applies only when an applet record exists; without one the command runs
        // whatever version it asks for. On a refusal the required version, such as "7.1", becomes
        // the message argument.
        if (record && !CheckAppletVersion(record, major, minor)) {
            char version[32];
            std::snprintf(version, sizeof version, "%d.%d", major, minor);
            RaiseWithText(L, ERR_OLDAPPLET, version);
        }
    }
    return L;
}

// Identifiers come in two forms: a pointer value becomes the handle with number 0, anything else
// must be a number and leaves the handle null. Later code tells the forms apart by testing the
// handle. The identifier is reported to NoteObjectIdGiven only after it has been converted.
lvObjectId GetObjectIdArg(lvState *L, int index)
{
    lvObjectId id = {0, nullptr};
    if (GetValueType(L, index) == LV_TPOINTER) id.handle = GetUserDataPointer(L, index);
    else id.number = RangedInt(L, CheckNumberArg(L, index));
    NoteObjectIdGiven(id);
    return id;
}

double CheckFiniteArg(lvState *L, int index) { return FiniteOrAnswer(L, CheckNumberArg(L, index)); }

double GetOptionalFiniteArg(lvState *L, int index, double fallback)
{
    return FiniteOrAnswer(L, GetOptionalNumberArg(L, index, fallback));
}

// Clamps instead of refusing: 3000000000 comes back as 2147483647, where CheckRangedIntArg answers
// ERR_OUTOFRANGE. Use it only where the nearest limit is an acceptable reading, not for
// identifiers or sizes that must be exact.
int CheckIntArg(lvState *L, int index)
{
    double v = CheckFiniteArg(L, index);
    if (v <= INT32_MIN) return INT32_MIN;
    if (v >= INT32_MAX) return INT32_MAX;
    return static_cast<int>(v);
}

// Both a missing argument and an explicit nil select the fallback, which is returned as it is
// without a range check.
int GetOptionalIntArg(lvState *L, int index, int fallback)
{
    if (GetStackTop(L) < index || GetValueType(L, index) == LV_TNIL) return fallback;
    return CheckIntArg(L, index);
}

int CheckWrappedIntArg(lvState *L, int index) { return Wrapped32(L, CheckNumberArg(L, index)); }

int CheckRangedIntArg(lvState *L, int index) { return RangedInt(L, CheckNumberArg(L, index)); }

int GetOptionalRangedIntArg(lvState *L, int index, int fallback)
{
    if (GetStackTop(L) < index || GetValueType(L, index) == LV_TNIL) return fallback;
    return CheckRangedIntArg(L, index);
}

// Unlike GetOptionalRangedIntArg, only an argument beyond the end of the list selects the
// fallback. An explicit nil goes to CheckRangedIntArg like any other value, so swapping the two
// functions changes what scripts may pass.
int OptionalRangedIntArg(lvState *L, int index, int fallback)
{
    return GetStackTop(L) < index ? fallback : CheckRangedIntArg(L, index);
}

// Only the finite and range checks come back as a code; the type check is still CheckNumberArg's
// own and does not pass through the return value.
int ReadIntegerArg(lvState *L, int index, int *out) { return WholeFromNumber(CheckNumberArg(L, index), out); }

// Does the work of GetObjectIdArg for callers that want a code. When the number is refused, *out
// is left unwritten and nothing is reported to NoteObjectIdGiven.
int ReadObjectIdArg(lvState *L, int index, lvObjectId *out)
{
    if (GetValueType(L, index) == LV_TPOINTER) {
        *out = {0, GetUserDataPointer(L, index)};
    } else {
        int number = 0;
        if (int err = ReadIntegerArg(L, index, &number)) return err;
        *out = {number, nullptr};
    }
    NoteObjectIdGiven(*out);
    return 0;
}

// The 0 returned for nil or a missing argument looks like a real 0, so callers must look at *isNil
// before using the result. The flag is written on both paths and the pointer may not be null.
int GetIntArgOrNil(lvState *L, int index, int *isNil)
{
    int t = GetValueType(L, index);
    if (t == LV_TNIL || t == LV_TNONE) {
        *isNil = 1;
        return 0;
    }
    *isNil = 0;
    return RangedInt(L, CheckNumberArg(L, index));
}

// The length counts characters with encoding 1 and bytes otherwise, so a text holding one two-byte
// character gives length 1 and byte length 2. Code that copies or allocates must use
// byteLengthOut. Invalid UTF-8 is raised with the argument's position, before either output is
// written.
const char *GetStringArgLength(lvState *L, int index, size_t *lengthOut, int encoding, size_t *byteLengthOut)
{
    size_t bytes = 0;
    const char *text = CheckStringArg(L, index, &bytes);
    size_t length = bytes;
    if (encoding == 1) {
        int invalid = 0;
        length = CountUtf8CharsChecked(text, bytes, &invalid);
        if (invalid) RaiseWithNumber(L, ERR_INVALIDUTF8ARG, index);
    }
    if (lengthOut) *lengthOut = length;
    if (byteLengthOut) *byteLengthOut = bytes;
    return text;
}

double GetNumberOrPercentArg(lvState *L, int index, double base, int allowAbove100, int *isPercentOut)
{
    int percent = 0;
    // Cleared up front so that the plain number path reports "not a percentage" without further
    // work; only the string path can set it.
    if (isPercentOut) *isPercentOut = 0;
    switch (GetValueType(L, index)) {
    case LV_TNUMBER: return FiniteOrAnswer(L, ValueToNumber(L, index));
    case LV_TNIL:
    // Nil and a missing argument are left to CheckNumberArg, so they are treated as for a plain
    // number argument and not as a wrong type with ERR_STRORNUM.
    case LV_TNONE: return CheckNumberArg(L, index);
    case LV_TSTRING: {
        double value = 0;
        if (ParseNumberOrPercent(ValueToString(L, index), base, allowAbove100, &percent, &value) != 0)
            RaiseWithNumber(L, ERR_PERCENTFORMAT, index);
        if (isPercentOut) *isPercentOut = percent;
        return value;
    }
    default: RaiseWithNumber(L, ERR_STRORNUM, index);
    }
}

// ==== Option tables ================================================================================

// Pushes table[name]; false (nothing pushed) when it is nil.
static bool PushField(lvState *L, int index, const char *name, int *present)
{
    // The table's index must be made absolute before the key is pushed: a table at -1 would sit at
    // -2 afterwards and the lookup would hit the key instead.
    index = AbsoluteIndex(L, index);
    PushString(L, name);
    GetTableValue(L, index);
    if (GetValueType(L, -1) == LV_TNIL) {
        // A new top of -2 drops exactly one value, here the nil. The stack is then as the caller
        // left it, and callers return without touching *out, so a default set beforehand survives
        // an absent key.
        SetStackTop(L, -2);
        if (present) *present = 0;
        return false;
    }
    if (present) *present = 1;
    return true;
}

static void PopField(lvState *L) { SetStackTop(L, -2); }

// The key's name decides the range. "color" = 4294967295 is accepted and stored as -1, while
// "width" = 4294967295 answers ERR_OUTOFRANGE. Renaming a key can therefore change which values it
// accepts.
bool GetFieldInt(lvState *L, int index, const char *name, int *out, int *present)
{
    if (!PushField(L, index, name, present)) return false;
    double value = CheckNumberField(L, -1, name);
    *out = IsWrappedKey(name) ? Wrapped32(L, value) : RangedInt(L, value);
    PopField(L);
    return true;
}

// Ignores the key's name and holds each value to int's range, so even "flags" or a colour key is
// refused above 2147483647 here.
bool GetFieldRangedInt(lvState *L, int index, const char *name, int *out, int *present)
{
    if (!PushField(L, index, name, present)) return false;
    *out = RangedInt(L, CheckNumberField(L, -1, name));
    PopField(L);
    return true;
}

// Takes the 32-bit form whatever the key is called, for colour keys whose names IsWrappedKey does
// not recognise. The round trip through int keeps the bits, so 0xFF000000 comes out unchanged.
bool GetFieldColour(lvState *L, int index, const char *name, uint32_t *out, int *present)
{
    if (!PushField(L, index, name, present)) return false;
    *out = static_cast<uint32_t>(Wrapped32(L, CheckNumberField(L, -1, name)));
    PopField(L);
    return true;
}

bool GetFieldNumber(lvState *L, int index, const char *name, double *out, int *present)
{
    if (!PushField(L, index, name, present)) return false;
    *out = CheckNumberField(L, -1, name);
    // A colour, a pen or flags read as a number is still one: past 32 bits it is none.
    if (IsWrappedKey(name)) Wrapped32(L, *out);
    PopField(L);
    return true;
}

// Meant for values past int's range, such as a file size of 5000000000, which fits the 64-bit
// result. Colour, pen and flag keys are still held to 32 bits, by a check made before the
// conversion.
bool GetFieldWhole(lvState *L, int index, const char *name, int64_t *out, int *present)
{
    if (!PushField(L, index, name, present)) return false;
    double value = FiniteOrAnswer(L, CheckNumberField(L, -1, name));
    if (IsWrappedKey(name)) Wrapped32(L, value);
    *out = NumberToInt64(value);
    PopField(L);
    return true;
}

// Depth counts the levels of nested tables to enter: 0 tests only this table's own numbers, 1 also
// those of its direct subtables. The limit also ends the recursion for a table that contains
// itself. A value that is no table, and any table below the limit, counts as finite.
bool TableNumbersFinite(lvState *L, int index, int depth)
{
    if (index < 0) index = GetStackTop(L) + 1 + index;
    if (depth < 0 || GetValueType(L, index) != LV_TTABLE) return true;
    // A nil key starts the walk; NextTableEntry then replaces the key on the stack with the next
    // key and its value.
    PushNil(L);
    while (NextTableEntry(L, index)) {
        int type = GetValueType(L, -1);
        bool ok = type == LV_TNUMBER ? std::isfinite(ValueToNumber(L, -1))
                  : type == LV_TTABLE ? TableNumbersFinite(L, GetStackTop(L), depth - 1)
                                      : true;
        SetStackTop(L, -2);  // the value; the key stays for the next step
        if (!ok) {
            // The walk is left early, so the key has to be dropped by hand; otherwise each nested
            // failure would leave a value behind on the stack.
            SetStackTop(L, -2);
            return false;
        }
    }
    return true;
}

bool GetFieldBool(lvState *L, int index, const char *name, int *out, int *present)
{
    if (!PushField(L, index, name, present)) return false;
    // Any whole number but 0 is true: a cut to 32 bits made 2^32 false.
    *out = NumberToInt64(FiniteOrAnswer(L, CheckNumberField(L, -1, name))) != 0;
    PopField(L);
    return true;
}

// The caller owns the copy and releases it with FreeMemory. The length is kept separately because
// the text may hold zero bytes. False has two causes: *present is 0 when the key is absent and 1
// when the copy could not be allocated.
bool GetFieldStringDup(lvState *L, int index, const char *name, char **out, size_t *lengthOut, int flags,
                       int *present)
{
    if (!PushField(L, index, name, present)) return false;
    size_t length = 0;
    const char *text = CheckStringField(L, -1, &length, name);
    if (flags & (LV_FIELD_LINKED | LV_FIELD_LINKED_FONT)) {
        const char *resolved = ResolveLinkedFileName(L, text, (flags & LV_FIELD_LINKED_FONT) ? 1 : 0, nullptr);
        // ResolveLinkedFileName returns the very pointer it was given when nothing matches, so
        // comparing addresses is enough. A resolved name lies in a shared buffer that the next
        // lookup overwrites, which is one reason for the copy; its length must be measured again,
        // as the old one belongs to the script's text.
        if (resolved != text) {
            text = resolved;
            length = std::strlen(resolved);
        }
    }
    char *copy = static_cast<char *>(AllocMemory(length + 1, 0));
    if (copy) {
        std::memcpy(copy, text, length);
        copy[length] = 0;
        *out = copy;
        if (lengthOut) *lengthOut = length;
    }
    PopField(L);
    return copy != nullptr;
}

bool GetFieldStringBuf(lvState *L, int index, const char *name, char *buffer, size_t size, int *present)
{
    if (!PushField(L, index, name, present)) return false;
    CopyStrBounded(buffer, size, CheckStringField(L, -1, nullptr, name));
    PopField(L);
    return true;
}

bool GetFieldObjectId(lvState *L, int index, const char *name, lvObjectId *out, int *present)
{
    if (!PushField(L, index, name, present)) return false;
    lvObjectId id = {0, nullptr};
    if (GetValueType(L, -1) == LV_TPOINTER) id.handle = GetUserDataPointer(L, -1);
    else id.number = RangedInt(L, CheckNumberField(L, -1, name));
    NoteObjectIdGiven(id);
    *out = id;
    PopField(L);
    return true;
}

bool GetFieldNumberOrPercent(lvState *L, int index, const char *name, double base, int allowAbove100,
                             double *out, int *isPercentOut, int *present)
{
    // A field has no argument position of its own, so errors name the position of the table
    // holding it. It is computed before PushField, because a relative index would be off by one
    // once the field is on the stack.
    int argument = AbsoluteIndex(L, index);
    if (!PushField(L, index, name, present)) return false;
    int percent = 0;
    double value = 0;
    switch (GetValueType(L, -1)) {
    case LV_TNUMBER: value = FiniteOrAnswer(L, ValueToNumber(L, -1)); break;
    case LV_TSTRING:
        if (ParseNumberOrPercent(ValueToString(L, -1), base, allowAbove100, &percent, &value) != 0)
            RaiseWithNumber(L, ERR_PERCENTFORMAT, argument);
        break;
    default: RaiseWithNumber(L, ERR_STRORNUM, argument);
    }
    *out = value;
    if (isPercentOut) *isPercentOut = percent;
    PopField(L);
    return true;
}

// A text with a percent sign is parsed by ParseIntPercentText, which gets no base value, so the
// result is still a percentage that the caller must resolve. A text without one must be a plain
// number: "12" gives 12, "wide" raises ERR_PERCENTFORMATSTR with the key's name.
bool GetFieldIntOrPercent(lvState *L, int index, const char *name, int allowAbove100, int *out, int *present)
{
    if (!PushField(L, index, name, present)) return false;
    if (GetValueType(L, -1) == LV_TSTRING) {
        const char *text = ValueToString(L, -1);
        double number = 0;
        if (std::strchr(text, '%')) {
            int value = 0;
            if (ParseIntPercentText(text, allowAbove100, &value) != 0) RaiseWithText(L, ERR_PERCENTFORMATSTR, name);
            *out = value;
        } else if (StringToNumber(text, ValueStringLength(L, -1), &number)) {
            *out = RangedInt(L, number);
        } else {
            RaiseWithText(L, ERR_PERCENTFORMATSTR, name);
        }
    } else {
        *out = RangedInt(L, CheckNumberField(L, -1, name));
    }
    PopField(L);
    return true;
}

// CreateReference takes the value off the stack, so there is no PopField here; adding one would
// remove a value of the caller's. The reference keeps the value alive until the caller releases
// it.
bool GetFieldRef(lvState *L, int index, const char *name, int *refOut, int *present)
{
    if (!PushField(L, index, name, present)) return false;
    *refOut = CreateReference(L, LV_REGISTRYINDEX);
    return true;
}

bool GetFieldFunctionRef(lvState *L, int index, const char *name, int *refOut, int *present)
{
    if (!PushField(L, index, name, present)) return false;
    // The type is tested before the reference is made, so that a refused value leaves no registry
    // entry that nobody would release.
    if (GetValueType(L, -1) != LV_TFUNCTION) RaiseWithText(L, ERR_FUNCTABLEARG, name);
    *refOut = CreateReference(L, LV_REGISTRYINDEX);
    return true;
}

// Reads the items 0 to 3 of the field's table. They are gathered in a local array first, so out is
// either filled completely or not touched. A missing item and one of the wrong type raise
// different errors, both with the key's name.
bool GetFieldRect(lvState *L, int index, const char *name, double out[4], int *present)
{
    if (!PushField(L, index, name, present)) return false;
    if (GetValueType(L, -1) != LV_TTABLE) RaiseWithText(L, ERR_TABEXPECTED2, name);
    double values[4];
    for (int i = 0; i < 4; i++) {
        GetTableItemRaw(L, -1, i);
        int t = GetValueType(L, -1);
        if (t == LV_TNIL) RaiseWithText(L, ERR_MISSINGPARAMTR, name);
        if (t != LV_TNUMBER) RaiseWithText(L, ERR_NUMTABLEARG, name);
        values[i] = ValueToNumber(L, -1);
        // Each item is dropped before the next is read, so that the table is at -1 again for the
        // following GetTableItemRaw.
        SetStackTop(L, -2);
    }
    std::memcpy(out, values, sizeof values);
    PopField(L);
    return true;
}

// The strict form of a switch: a boolean or a number, with any other type raising ERR_WRONGUSAGE.
// IsFieldOn is the lenient form, which accepts each type and treats an absent key as off.
bool GetFieldSwitch(lvState *L, int index, const char *name, bool *out, int *present)
{
    if (!PushField(L, index, name, present)) return false;
    int type = GetValueType(L, -1);
    if (type == LV_TBOOLEAN) *out = ValueToBoolean(L, -1) != 0;
    else if (type == LV_TNUMBER) *out = ValueToNumber(L, -1) != 0;
    else RaiseError(L, ERR_WRONGUSAGE);
    PopField(L);
    return true;
}

bool IsFieldOn(lvState *L, int index, const char *name)
{
    if (!PushField(L, index, name, nullptr)) return false;
    bool on;
    switch (GetValueType(L, -1)) {
    case LV_TNUMBER: on = ValueToNumber(L, -1) != 0; break;
    // A string switches on by having text, not by its meaning: "0" and "false" are on, the empty
    // string is off, and so is one that begins with a zero byte. The number 0 is off.
    case LV_TSTRING: on = ValueStringLength(L, -1) > 0 && ValueToString(L, -1)[0] != 0; break;
    default: on = ValueToBoolean(L, -1) != 0; break;
    }
    PopField(L);
    return on;
}

// Insists on a real number, so a numeric string such as "12" raises ERR_NUMEXPECTED here.
bool GetFieldInt64(lvState *L, int index, const char *name, long long *out, int *present)
{
    if (!PushField(L, index, name, present)) return false;
    if (GetValueType(L, -1) != LV_TNUMBER) RaiseError(L, ERR_NUMEXPECTED);
    *out = NumberToInt64(FiniteOrAnswer(L, ValueToNumber(L, -1)));
    PopField(L);
    return true;
}

bool GetFieldText(lvState *L, int index, const char *name, char *buffer, size_t limit, int *present)
{
    if (!PushField(L, index, name, present)) return false;
    int type = GetValueType(L, -1);
    if (type != LV_TSTRING && type != LV_TNUMBER) RaiseError(L, ERR_STREXPECTED);
    const char *text = ValueToString(L, -1);
    size_t length = ValueStringLength(L, -1);
    // The limit does not count the terminator, so the buffer must hold limit + 1 bytes: a limit of
    // 255 needs 256. A longer text is refused as a whole and not cut.
    if (length > limit) RaiseError(L, ERR_WRONGUSAGE);
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
    PopField(L);
    return true;
}

// Leaves the value on the stack even when it is nil, unlike PushField, so the caller has to drop
// one value in every case.
int PushFieldValue(lvState *L, int index, const char *name)
{
    index = AbsoluteIndex(L, index);
    PushString(L, name);
    GetTableValue(L, index);
    return GetValueType(L, -1);
}

// Returns a code in place of raising. An absent key also returns 0 with *out unchanged, so present
// is what tells it from a value that was read. Numeric strings are accepted, and values outside
// int's range are clamped: 3000000000 becomes 2147483647.
int ReadFieldInt(lvState *L, int index, const char *name, int *out, int *present)
{
    if (!PushField(L, index, name, present)) return 0;
    int code = 0;
    if (GetValueType(L, -1) != LV_TNUMBER && !CanConvertToNumber(L, -1)) {
        code = ERR_NUMEXPECTED;
    } else {
        double v = ValueToNumber(L, -1);
        if (!std::isfinite(v)) code = ERR_WRONGUSAGE;
        else *out = v <= INT32_MIN ? INT32_MIN : v >= INT32_MAX ? INT32_MAX : static_cast<int>(v);
    }
    PopField(L);
    return code;
}

// The answer has three forms: 0 for an absent key, 1 for a text that was read, or
// ERR_STRINGEXPECTED. The length reported is that of the whole text, so a length of size or more
// shows that the buffer holds a cut copy.
int ReadFieldString(lvState *L, int index, const char *name, char *buffer, size_t size, size_t *lengthOut)
{
    if (!PushField(L, index, name, nullptr)) return 0;
    int answer = 1;
    if (GetValueType(L, -1) == LV_TSTRING) {
        if (buffer && size) std::snprintf(buffer, size, "%s", ValueToString(L, -1));
        if (lengthOut) *lengthOut = ValueStringLength(L, -1);
    } else {
        answer = ERR_STRINGEXPECTED;
    }
    PopField(L);
    return answer;
}

// Expects the table on top of the stack. The key and the value move it to -3, and SetTableValue
// takes both off again, so calls can follow each other on the same table.
void SetFieldNumber(lvState *L, const char *name, double value)
{
    PushString(L, name);
    PushNumber(L, value);
    SetTableValue(L, -3);
}

void SetFieldInt(lvState *L, const char *name, int value) { SetFieldNumber(L, name, value); }
// Each 32-bit value fits a double exactly, so 0xFFFFFFFF reaches the script as 4294967295 and not
// as -1, which SetFieldInt would give.
void SetFieldUInt(lvState *L, const char *name, uint32_t value) { SetFieldNumber(L, name, value); }

void SetFieldString(lvState *L, const char *name, const char *value)
{
    PushString(L, name);
    PushString(L, value ? value : "");
    SetTableValue(L, -3);
}

void PushObjectId(lvState *L, lvObjectId id)
{
    if (id.handle) PushPointer(L, id.handle);
    else PushNumber(L, id.number);
}

void SetFieldObjectId(lvState *L, const char *name, lvObjectId id)
{
    PushString(L, name);
    PushObjectId(L, id);
    SetTableValue(L, -3);
}

// ==== User tags ================================================================================

static bool IsKnownName(const char *key, const char *const *known)
{
    // The list of names must end with a null pointer, which is the only thing that stops the loop.
    for (; *known; known++)
        if (StrCmpNoCase(key, *known) == 0) return true;
    return false;
}

// Works in two modes. Without knownNames the tags come from a subtable, named by fieldName or
// "usertags"; with knownNames the table at index is itself scanned and each key not in that list
// becomes a tag. On success the caller owns the list, which is null when there are no tags; on an
// error it stays null.
int ReadUserTags(lvState *L, int index, const char *fieldName, const char *const *knownNames, lvUserTag **listOut)
{
    *listOut = nullptr;
    index = AbsoluteIndex(L, index);
    int top = GetStackTop(L);
    int table = index;
    if (!knownNames) {
        PushString(L, fieldName ? fieldName : "usertags");
        GetTableValue(L, index);
        int t = GetValueType(L, -1);
        if (t == LV_TNIL) {
            SetStackTop(L, top);
            return 0;
        }
        if (t != LV_TTABLE) {
            SetStackTop(L, top);
            return ERR_WRONGUSAGE;
        }
        table = GetStackTop(L);
    }
    lvUserTag *list = nullptr;
    int result = 0;
    PushNil(L);
    while (NextTableEntry(L, table)) {
        // key at -2, value at -1
        if (GetValueType(L, -2) != LV_TSTRING) {
            // The key's type is settled before its text is asked for: turning a numeric key into a
            // string in place would make NextTableEntry lose its position.
            result = ERR_WRONGUSAGE;
            break;
        }
        const char *key = ValueToString(L, -2);
        if (knownNames && IsKnownName(key, knownNames)) {
            // Only the value goes; the key has to remain on the stack, as NextTableEntry continues
            // from it.
            SetStackTop(L, -2);
            continue;
        }
        lvUserTag *tag = nullptr;
        int vt = GetValueType(L, -1);
        if (vt == LV_TNUMBER) tag = NewUserTag(key, nullptr, 0, ValueToNumber(L, -1));
        else if (vt == LV_TSTRING) tag = NewUserTag(key, ValueToString(L, -1), ValueStringLength(L, -1), 0);
        else {
            result = ERR_WRONGUSAGE;
            break;
        }
        if (!tag) {
            result = ERR_MEM;
            break;
        }
        AppendUserTag(&list, tag);
        SetStackTop(L, -2);
    }
    // Restores the caller's stack whichever way the loop ended. After a break the key, the value
    // and perhaps the subtable are still there.
    SetStackTop(L, top);
    if (result != 0) {
        FreeUserTags(list, 0);
        return result;
    }
    *listOut = list;
    return 0;
}

// Expects the destination table on top of the stack and adds a "usertags" subtable to it. An empty
// list adds nothing, so the script sees nil and not an empty table.
void PushUserTags(lvState *L, const lvUserTag *list)
{
    if (!list) return;
    PushString(L, "usertags");
    PushNewTable(L);
    char name[256];
    for (const lvUserTag *tag = list; tag; tag = tag->next) {
        // The name is lowered in a copy because LowerStrInPlace changes its buffer and the tag's
        // own name must stay as it is.
        CopyStrBounded(name, sizeof name, tag->name);
        GetVMHost()->LowerStrInPlace(name);
        PushString(L, name);
        // The string pointer decides the tag's kind: if it is null the tag holds a number. The
        // stored length keeps zero bytes inside the text.
        if (tag->string) PushSizedString(L, tag->string, tag->length);
        else PushNumber(L, tag->number);
        SetTableValue(L, -3);
    }
    SetTableValue(L, -3);
}

// ==== Run records ================================================================================

static lvState *g_mainState;

void SetMainVMState(lvState *L) { g_mainState = L; }
lvState *GetMainVMState() { return g_mainState; }

static int CopyRegistryValueRef(void *context, int ref)
{
    lvState *L = static_cast<lvState *>(context);
    // Fetches the value and registers it a second time, so that the copy and the original each
    // have a reference of their own and can be released independently.
    GetTableItemRaw(L, LV_REGISTRYINDEX, ref);
    return CreateReference(L, LV_REGISTRYINDEX);
}

static void ReleaseRegistryValueRef(void *context, int ref)
{
    // A negative reference stands for no registry entry, so there is nothing to release.
    if (ref >= 0) ReleaseReference(static_cast<lvState *>(context), LV_REGISTRYINDEX, ref);
}

lvRefOps MakeRegistryRefOps(lvState *L)
{
    return lvRefOps{L, CopyRegistryValueRef, ReleaseRegistryValueRef};
}

lvRuntimeConfig *GetClargsRecord(lvState *L)
{
    // Callers without a state at hand may pass null and get the main state's record. The result is
    // still null when no main state has been set, so it has to be tested.
    if (!L) L = g_mainState;
    return L ? static_cast<lvRuntimeConfig *>(GetRegistryPointer(L, "clargs")) : nullptr;
}

lvAppletRecord *GetAppletRecord(lvState *L)
{
    if (!L) L = g_mainState;
    return L ? static_cast<lvAppletRecord *>(GetRegistryPointer(L, "applet")) : nullptr;
}

// ==== Command lists ===============================================================================

// One registered library command table.
struct lvCommandList {
    lvCommandList *next;          // next list in registration order
    const lvCommandEntry *table;  // the library's command table
    char libraryName[64];         // the library's name
};

static lvCommandList *g_commandLists;

int RegisterCommandList(const lvCommandEntry *table, const char *libraryName)
{
    // The node's next field is not assigned below; the append and the list walks rely on the block
    // arriving zeroed, which the second argument asks for.
    lvCommandList *node = static_cast<lvCommandList *>(AllocMemory(sizeof(lvCommandList), 1));
    if (!node) return ERR_MEM;
    node->table = table;
    CopyStrBounded(node->libraryName, sizeof node->libraryName, libraryName ? libraryName : "");
    // Walking the links instead of the nodes lets the empty list and the end of a longer one share
    // the same append. Order matters, because FindCommandEntry takes the first match.
    lvCommandList **tail = &g_commandLists;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return 0;
}

// Searches the tables in registration order, ignoring case, so when two libraries hold the same
// name the earlier one is found. Each table must end with an entry whose name is null.
static const lvCommandEntry *FindCommandEntry(const char *name, const lvCommandList **listOut)
{
    if (!name) return nullptr;
    for (const lvCommandList *list = g_commandLists; list; list = list->next)
        for (const lvCommandEntry *e = list->table; e->name; e++)
            if (StrCmpNoCase(e->name, name) == 0) {
                if (listOut) *listOut = list;
                return e;
            }
    return nullptr;
}

// Gives the name as the table spells it, whatever case was asked for, or null for an unknown
// command.
const char *FindCommandName(const char *name)
{
    const lvCommandEntry *e = FindCommandEntry(name, nullptr);
    return e ? e->name : nullptr;
}

const char *FindCommandLibrary(const char *name)
{
    const lvCommandList *list = nullptr;
    // The list pointer is set only on a match, and it is read only after the search has returned
    // an entry, so it is not null there.
    return FindCommandEntry(name, &list) ? list->libraryName : nullptr;
}

void ForEachCommandList(void (*visit)(const lvCommandEntry *table, const char *libraryName, void *context),
                        void *context)
{
    for (const lvCommandList *list = g_commandLists; list; list = list->next)
        visit(list->table, list->libraryName, context);
}

void FreeRuntimeLists()
{
    while (g_commandLists) {
        // The next pointer must be read before its node is freed. Names returned earlier by
        // FindCommandLibrary lie inside these nodes and are invalid from here on.
        lvCommandList *next = g_commandLists->next;
        FreeMemory(g_commandLists);
        g_commandLists = next;
    }
    FreeUserErrorMessages();
}

int RegisterCommandTable(lvState *L, const lvCommandEntry *table, const char *libraryName)
{
    // With a null library name RegisterLibrary adds the entries to the table on top of the stack,
    // so the globals table is put there first and dropped afterwards. The commands become global
    // before the list entry is made, so they remain callable even when this returns ERR_MEM.
    PushCopy(L, LV_GLOBALSINDEX);
    RegisterLibrary(L, nullptr, table, 0);
    SetStackTop(L, -2);
    return RegisterCommandList(table, libraryName);
}

// The body of CallCommandByName, run protected so that a raised code comes back as a value.
struct lvCallByName {
    int argumentCount;  // arguments already pushed above the function
    int resultCount;    // results to keep, -1 for all
    int code;           // a code the command answered instead of results
};

static void CallPushed(lvState *L, void *data)
{
    lvCallByName *call = static_cast<lvCallByName *>(data);
    // The code a command answers is kept in the record, apart from what RunProtected reports for a
    // raised error. CallCommandByName merges the two afterwards.
    call->code = CallFunction(L, call->argumentCount, call->resultCount);
}

// The variable arguments come in pairs, an LV_CALLARG_ type followed by its value, and
// argumentCount counts pairs. On success the results are left on the stack for the caller; on an
// error the stack is back at its former height and the code is returned.
int CallCommandByName(lvState *L, const char *name, int resultCount, int argumentCount, ...)
{
    char lower[64];
    CopyStrBounded(lower, sizeof lower, name);
    GetVMHost()->LowerStrInPlace(lower);
    int top = GetStackTop(L);
    EnsureStackSpace(L, argumentCount + 2);
    PushString(L, lower);
    GetTableValue(L, LV_GLOBALSINDEX);
    if (GetValueType(L, -1) != LV_TFUNCTION) {
        SetStackTop(L, top);
        SetErrorStringArg(lower);
        return ERR_UNKNOWNCMD;
    }
    va_list args;
    va_start(args, argumentCount);
    for (int i = 0; i < argumentCount; i++) {
        switch (va_arg(args, int)) {
        case LV_CALLARG_INT: PushNumber(L, va_arg(args, int)); break;
        case LV_CALLARG_UNSIGNED: PushNumber(L, va_arg(args, unsigned int)); break;
        case LV_CALLARG_STRING: PushString(L, va_arg(args, const char *)); break;
        case LV_CALLARG_POINTER: PushPointer(L, va_arg(args, void *)); break;
        // An identifier is passed by address, so the caller's lvObjectId must be alive for the
        // call; a handle is pushed as a pointer and anything else as a number.
        case LV_CALLARG_OBJECTID: PushObjectId(L, *va_arg(args, lvObjectId *)); break;
        case LV_CALLARG_NIL:
        // LV_CALLARG_NIL has no value after it, so nothing more is read from the list. Passing one
        // would make the next round take that value for a type.
        default: PushNil(L); break;
        }
    }
    va_end(args);
    lvCallByName call = {argumentCount, resultCount, 0};
    // The code comes back to the caller, which answers for it: the script's error handler
    // hears that answer alone. (It ran for the inner code as well: ShowNotification without
    // a tray called the handler with 1348 from SetTrayIcon, then with its own 1663.)
    struct HandlerHold {
        lvErrorState *errors = GetErrorState();
        // Members are initialised in order and before the constructor's body runs, so this saves
        // the old setting before it becomes 1. A nested call therefore restores 1 and not 0, and
        // the handler stays blocked until the outermost call ends.
        int blocked = errors->handlerBlocked;
        HandlerHold() { errors->handlerBlocked = 1; }
        ~HandlerHold() { errors->handlerBlocked = blocked; }
    } hold;
    int code = RunProtected(L, CallPushed, &call);
    // A raised error takes precedence; only when the call itself went through does the code
    // answered by the command count.
    if (code == 0) code = call.code;
    if (code != 0) SetStackTop(L, top);
    return code;
}

// ==== Debug output ==================================================================================

// The debug channel takes NUL-terminated texts, so a text holding zero bytes goes without
// them: cut at the first one, the rest of the line and its line end were lost, and the next
// line ran on from it.
static void WriteDebugChannel(const char *text, size_t length)
{
    // The byte at text[length] is read, so it must belong to the caller's buffer. Once it is known
    // to be zero, strlen cannot run past the text, and equal lengths prove that there is no zero
    // byte inside. A slice of a longer text takes the copying path instead.
    if (text[length] == 0 && std::strlen(text) == length) {
        WriteDebugText(text);
        return;
    }
    std::string copy;
    copy.reserve(length);
    // For example the four bytes 'a', 0, 'b' and a line feed go out as "ab" with the line end
    // intact.
    for (size_t i = 0; i < length; i++)
        if (text[i] != 0) copy.push_back(text[i]);
    WriteDebugText(copy.c_str());
}

static lvOutputSink g_outputSink = WriteDebugChannel;

// Returns the former sink so that a caller can capture output for a while and then put it back.
// Null selects the debug channel, so the sink is callable at all times.
lvOutputSink SetOutputSink(lvOutputSink sink)
{
    lvOutputSink previous = g_outputSink;
    g_outputSink = sink ? sink : WriteDebugChannel;
    return previous;
}

void PrintOutputBytes(const char *text, size_t length) { g_outputSink(text, length); }
void PrintOutput(const char *text) { g_outputSink(text, std::strlen(text)); }

static bool ReadStandardLine(char *buffer, size_t size)
{
    if (size == 0) return false;
    // Reads at most size - 1 bytes, so a longer line comes back in pieces over several calls. An
    // empty line returns true with an empty buffer, while the end of the input returns false with
    // one.
    if (!std::fgets(buffer, static_cast<int>(size), stdin)) {
        buffer[0] = 0;
        return false;
    }
    size_t n = std::strlen(buffer);
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = 0;
    return true;
}

static int ReadStandardKey()
{
    int c = std::fgetc(stdin);
    return c == EOF ? -1 : c;
}

static const lvConsoleInput kStandardInput = {ReadStandardLine, ReadStandardKey, nullptr};
static lvConsoleInput g_consoleInput = kStandardInput;

void SetConsoleInput(const lvConsoleInput *input)
{
    // Starting from the standard functions means that null restores them, and that a partly filled
    // record does not inherit functions from the one installed before.
    g_consoleInput = kStandardInput;
    if (!input) return;
    if (input->ReadLine) g_consoleInput.ReadLine = input->ReadLine;
    if (input->ReadKey) g_consoleInput.ReadKey = input->ReadKey;
    // Copied even when null, since the standard input has no PollKey to fall back on; users of the
    // record must test it before calling.
    g_consoleInput.PollKey = input->PollKey;
}

const lvConsoleInput *GetConsoleInput() { return &g_consoleInput; }

// ==== Texts ==========================================================================================

void PushSubString(lvState *L, const char *text, size_t textLength, size_t start, size_t length, int encoding)
{
    size_t from = start, to;
    if (encoding == 1) {
        // Walk the characters within the text's bytes.
        const char *end = text + textLength;
        const char *p = text;
        // Both walks stop at the end of the text, so a start past the end gives an empty string.
        // With an "a", a two-byte character and a "b", start 1 and length 1 give from = 1 and to =
        // 3.
        for (size_t i = 0; i < start && p < end; i++) p = NextUtf8Char(p, end);
        const char *q = p;
        for (size_t i = 0; i < length && q < end; i++) q = NextUtf8Char(q, end);
        from = static_cast<size_t>(p - text);
        to = static_cast<size_t>(q - text);
    } else {
        // The start is limited first so that textLength - from cannot wrap. The length is then
        // compared with what is left instead of adding it to from, which could overflow: with 5
        // bytes, start 3 and a huge length, the end is 5.
        if (from > textLength) from = textLength;
        to = length > textLength - from ? textLength : from + length;
    }
    PushSizedString(L, text + from, to - from);
}

void PushLowerCaseArg(lvState *L, int index, int encoding)
{
    size_t bytes = 0;
    // With encoding 1 this also refuses invalid UTF-8, before the lowered buffer has been
    // allocated.
    const char *text = GetStringArgLength(L, index, nullptr, encoding, &bytes);
    size_t length = 0;
    char *lower = ChangeCaseCopy(text, bytes, encoding == 1 ? 1 : 0, 0, &length);
    if (!lower) RaiseError(L, ERR_MEM);
    // Copied into the machine before the buffer goes: a failing push must not leak it.
    std::string copy(lower, length);
    FreeMemory(lower);
    PushSizedString(L, copy.data(), copy.size());
}

static bool LookupMachineConstant(void *context, const char *name, const char **stringOut, double *numberOut)
{
    return LookupConstant(static_cast<lvState *>(context), name, stringOut, numberOut) != 0;
}

int ParseScriptConstantRef(lvState *L, const char *text, size_t *consumedOut, const char **stringOut,
                           double *numberOut)
{
    return ParseConstantRef(text, LookupMachineConstant, L, consumedOut, stringOut, numberOut);
}

// ==== Linked files =====================================================================================

static char g_linkedName[1024];

// True when text ends with the suffix (case ignored).
static bool EndsWithNoCase(const char *text, const char *suffix)
{
    size_t n = std::strlen(text), m = std::strlen(suffix);
    // The length test must come first; with a text shorter than the suffix, text + n - m would
    // point before its beginning.
    return n >= m && StrCmpNoCase(text + n - m, suffix) == 0;
}

// Returns name itself when no linked file matches, and otherwise a chunk name in g_linkedName,
// which the next successful lookup overwrites. Callers detect a match by comparing pointers and
// must copy the result if they keep it.
const char *ResolveLinkedFileName(lvState *L, const char *name, int fontMode, int *linkedOut)
{
    static const char kFontPrefix[] = "::font:";
    const size_t prefixLength = sizeof kFontPrefix - 1;
    if (linkedOut) *linkedOut = 0;
    lvAppletRecord *record = GetAppletRecord(L);
    if (!record || !name) return name;
    // A name ending in .ttf or .otf is a font file linked like any other file, so it is looked up
    // by path and not among the entries with the font prefix.
    if (fontMode && (EndsWithNoCase(name, ".ttf") || EndsWithNoCase(name, ".otf"))) fontMode = 0;
    // The font form compares without a ".font" extension.
    char wanted[1024];
    CopyStrBounded(wanted, sizeof wanted, name);
    // Cuts the five characters of ".font", so "title.font" is compared as "title" and matches the
    // entry "::font:title".
    if (fontMode && EndsWithNoCase(wanted, ".font")) wanted[std::strlen(wanted) - 5] = 0;
    for (const lvLinkedFile *f = record->linkedFiles; f; f = f->next) {
        bool isFont = StrNCmpNoCase(f->name, kFontPrefix, prefixLength) == 0;
        bool match = fontMode ? isFont && StrCmpNoCase(f->name + prefixLength, wanted) == 0
                              : !isFont && PathsEqual(f->name, name);
        if (!match) continue;
        // Files linked into the applet itself sit behind the appended blocks of a linked run.
        const lvRuntimeConfig *config = GetClargsRecord(L);
        int64_t offset = f->offset;
        const char *container = f->containerPath;
        if (!container[0]) {
            // An empty container path means the applet itself. The entry's offset then counts from
            // the start of the applet's data, so the block offset is added: 100 with a block
            // offset of 5000 gives 5100. Files in other containers keep their offset.
            container = config ? config->appletPath : "";
            offset += GetStartupState()->blockOffset;
        }
        if (!MakeChunkName(FindFilePart(fontMode ? f->name + prefixLength : f->name), g_linkedName,
                           sizeof g_linkedName, nullptr, offset, f->size, 0, container))
            return name;
        // Reports the mode that matched and not merely that something did: it is 0 for an ordinary
        // linked file as well as for no match, and keeps fontMode's value for a font entry.
        if (linkedOut) *linkedOut = fontMode;
        return g_linkedName;
    }
    return name;
}

const char *GetLinkedFileArg(lvState *L, int index, int fontMode, int *linkedOut)
{
    // The result is either the argument's own text, which lives as long as the value stays on the
    // stack, or the shared buffer of ResolveLinkedFileName.
    return ResolveLinkedFileName(L, CheckStringArg(L, index, nullptr), fontMode, linkedOut);
}

// ==== Status lines and temporary names ====================================================================

void PrintStatusLine(const char *format, const char *path, int ellipsis)
{
    if (GetRuntimeSwitches()->quiet) return;
    char text[512];
    BuildStatusLineText(format, path, ellipsis, text, sizeof text);
    PrintOutput(text);
}

static void PrintStatusWord(int index)
{
    if (GetRuntimeSwitches()->quiet) return;
    // A missing message text prints as nothing, but the line end below still goes out, so the
    // status line begun by PrintStatusLine is closed.
    const char *word = GetMessageString(index);
    PrintOutput(word ? word : "");
    PrintOutput("\n");
}

void PrintStatusDone() { PrintStatusWord(LV_MSG_DONE); }
void PrintStatusFailed() { PrintStatusWord(LV_MSG_FAILED); }

bool MakeTempFileName(char *buffer, size_t size, const char *likeName)
{
    char path[LV_PATH_SIZE];
    if (!CreateTempFileName(path, sizeof path)) return false;
    // Only the name is wanted. With an extension added it names a different file, and the one just
    // created would be left behind. The caller has to create the file under the returned name.
    DeleteFSObject(path);
    char extension[256] = "";
    if (likeName && IsChunkName(likeName)) {
        // The extension of the file name the chunk name embeds.
        char embedded[256] = "";
        ParseChunkName(likeName, nullptr, nullptr, nullptr, embedded, sizeof embedded, nullptr, 0, nullptr, 0, nullptr);
        // The last dot counts and is kept, so "data.tar.gz" gives ".gz". Without a dot the
        // extension stays empty.
        const char *dot = std::strrchr(embedded, '.');
        if (dot) CopyStrBounded(extension, sizeof extension, dot);
    } else if (likeName) {
        // Only the file part is searched, so that a dot in a directory name, as in "dir.old/data",
        // is not taken for an extension.
        const char *file = FindFilePart(likeName);
        const char *dot = std::strrchr(file, '.');
        if (dot) CopyStrBounded(extension, sizeof extension, dot);
    }
    // A buffer too small for the path or for the extension makes the function return false, and
    // its contents must then not be used.
    if (!CopyStrBounded(buffer, size, path)) return false;
    return AppendStrBounded(buffer, size, extension);
}

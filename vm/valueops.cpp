// valueops.cpp - the rules shared by the interpreter and the stack interface
// for converting, comparing, computing with, concatenating and indexing values.
//
// Depends on: lvobject.h. nil is 0 in arithmetic and comparisons and "" in
// text; "$FF" and "0x10" are numbers; integer division, remainder and the
// 32-bit bit operations are part of the arithmetic. Number text is "%.14g" in
// the C locale whatever the process locale.
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "vm/lvobject.h"
#include "vm/errordetail.h"

// ==== Numbers and text ========================================================================

int64_t NumberToInt64(double d)
{
    // The 32-bit original's conversion gave the "integer indefinite" value here.
    if (!(d > -9223372036854775808.0 - 1.0 && d < 9223372036854775808.0)) return INT64_MIN;
    // The cast drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2. The check above
    // must come first, because casting NaN or an out-of-range double is undefined; NaN fails both
    // comparisons and ends up as INT64_MIN.
    return static_cast<int64_t>(d);
}

// Writes the number and a closing zero into buf, which must hold at least 32 bytes, and returns
// the length without that zero.
int FormatNumber(double d, char *buf)
{
    if (std::isnan(d)) {
        std::memcpy(buf, "nan", 4);
        return 3;
    }
    if (std::isinf(d)) {
        const char *s = d < 0 ? "-inf" : "inf";
        std::strcpy(buf, s);
        return static_cast<int>(std::strlen(s));
    }
    // The limit of buf + 31 keeps one byte for the terminator. Fourteen significant digits hide
    // the usual binary rounding noise: 0.1 + 0.2 comes out as "0.3".
    auto r = std::to_chars(buf, buf + 31, d, std::chars_format::general, 14);
    *r.ptr = 0;
    return static_cast<int>(r.ptr - buf);
}

static bool IsSpaceC(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The -1 for a character that is not a hex digit is what ends the digit loop in StringToNumber.
static int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static double ParseOutOfRange(const char *s, size_t n)
{
    // Overflow and underflow give what the standard conversion gives (inf or 0).
    static locale_t cloc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // strtod_l needs a terminated string, while s points into a longer text, so the digits are
    // copied first. Input beyond 511 characters is cut to fit the buffer.
    char tmp[512];
    if (n >= sizeof tmp) n = sizeof tmp - 1;
    std::memcpy(tmp, s, n);
    tmp[n] = 0;
    return strtod_l(tmp, nullptr, cloc);
}

// Returns 1 and sets *out if the whole text is one number, otherwise returns 0 and leaves *out
// alone. Decimal text may have white space around it and a sign; a hex prefix must be the very
// first character.
int StringToNumber(const char *s, size_t len, double *out)
{
    len = strnlen(s, len);  // text ends at a zero byte, as in C strings
    const char *end = s + len;
    const char *p;
    double result;
    // The length test sends a bare "0x" to the decimal branch, which reads the 0, stops at the x
    // and rejects the text.
    if (len > 2 && s[0] == '0' && s[1] == 'x') {
        p = s + 2;
    } else if (len > 0 && s[0] == '$') {
        p = s + 1;
    } else {
        p = nullptr;
    }
    if (p) {
        uint64_t v = 0;
        const char *q = p;
        int d;
        while (q < end && (d = HexValue(*q)) >= 0) {
            // Each digit shifts the earlier ones up four bits: "$FF" goes 0, 15, 255. Beyond 16
            // digits the highest ones are shifted out of the 64 bits.
            v = (v << 4) | static_cast<uint64_t>(d);
            q++;
        }
        // A lone "$", or a prefix followed by something other than a hex digit, is not a number.
        if (q == p) return 0;
        result = static_cast<double>(v);
        p = q;
    } else {
        p = s;
        while (p < end && IsSpaceC(*p)) p++;
        bool neg = false;
        if (p < end && (*p == '+' || *p == '-')) {
            neg = *p == '-';
            p++;
        }
        // from_chars takes a minus sign itself and also reads "inf" and "nan". Demanding a digit
        // or a point here keeps out those words and doubled signs such as "--5".
        if (p >= end || !((*p >= '0' && *p <= '9') || *p == '.')) return 0;
        auto r = std::from_chars(p, end, result, std::chars_format::general);
        // from_chars leaves result unset in this case but still moves r.ptr past the number, so
        // the same characters can be converted again. The sign is applied afterwards: "-1e400"
        // becomes -inf.
        if (r.ec == std::errc::result_out_of_range) {
            result = ParseOutOfRange(p, static_cast<size_t>(r.ptr - p));
        } else if (r.ec != std::errc()) {
            return 0;
        }
        p = r.ptr;
        if (neg) result = -result;
    }
    while (p < end && IsSpaceC(*p)) p++;
    // Anything but white space after the number rejects the text, so "12 " is 12 and "12abc" is no
    // number.
    if (p != end) return 0;
    *out = result;
    return 1;
}

// Returns obj itself if it is already a number, scratch if a conversion was needed, or null if
// there is none. The operand is not changed, and the result must not outlive scratch.
const lvValue *ConvertToNumber(const lvValue *obj, lvValue *scratch)
{
    double n;
    if (obj->tt == LV_TNUMBER) return obj;
    if (obj->tt == LV_TNIL) {
        SetNumber(scratch, 0);
        return scratch;
    }
    if (obj->tt == LV_TSTRING && StringToNumber(StrValue(obj)->Data(), StrValue(obj)->len, &n)) {
        SetNumber(scratch, n);
        return scratch;
    }
    return nullptr;
}

// Unlike ConvertToNumber, this replaces the value in its own slot. It returns 0 and leaves the
// slot untouched for kinds with no text form, booleans and tables among them.
int ConvertToString(lvState *L, lvValue *obj)
{
    if (obj->tt == LV_TSTRING) return 1;
    if (obj->tt == LV_TNUMBER) {
        char buf[32];
        int n = FormatNumber(obj->v.n, buf);
        SetString(obj, InternString(L, buf, n));
        return 1;
    }
    if (obj->tt == LV_TNIL) {
        SetString(obj, InternString(L, "", 0));
        return 1;
    }
    return 0;
}

// ==== Tag-method calls ==========================================================================

// Calls f(a, b) and stores its one result in *res (res may lie in the stack).
void CallTagMethodResult(lvState *L, const lvValue *f, const lvValue *a, const lvValue *b, lvValue *res)
{
    // CheckStack and the called function can move the stack, so a result slot inside it is
    // remembered as an index and turned back into a pointer after the call. A res elsewhere, such
    // as a caller's local, is used as it is.
    bool inStack = res >= L->stack && res < L->stack + L->stacksize;
    ptrdiff_t resIdx = inStack ? res - L->stack : 0;
    // The inputs are copied before CheckStack because they may point into the stack that it can
    // move.
    lvValue fv = *f, av = *a, bv = *b;
    CheckStack(L, 3);
    L->top[0] = fv;
    L->top[1] = av;
    L->top[2] = bv;
    L->top += 3;
    CallValue(L, L->top - 3, 1);
    // The single result has replaced the function and its arguments, so stepping back once
    // restores the old top and leaves L->top pointing at the result.
    L->top--;
    if (inStack) res = L->stack + resIdx;
    *res = *L->top;
}

// Passes three arguments and asks for no results, so there is nothing to take off the stack
// afterwards.
static void CallTagMethod3(lvState *L, const lvValue *f, const lvValue *a, const lvValue *b, const lvValue *c)
{
    lvValue fv = *f, av = *a, bv = *b, cv = *c;
    CheckStack(L, 4);
    L->top[0] = fv;
    L->top[1] = av;
    L->top[2] = bv;
    L->top[3] = cv;
    L->top += 4;
    CallValue(L, L->top - 4, 0);
}

// A tag method's answer counts as false when nil, false or the number 0.
static bool TagResultFalse(const lvValue *o)
{
    return o->tt == LV_TNIL || (o->tt == LV_TBOOLEAN && o->v.b == 0) || (o->tt == LV_TNUMBER && o->v.n == 0);
}

// The left operand's handler has priority, and the right one is asked only if the left has none. A
// handler that is not a function yields false without a call, and the callers then raise their
// error. The operands keep their order whichever side supplied the handler.
static bool CallBinaryTagMethod(lvState *L, const lvValue *p1, const lvValue *p2, lvValue *res, int event)
{
    const lvValue *tm = GetTagMethodOf(L, p1, event);
    if (tm->tt == LV_TNIL) tm = GetTagMethodOf(L, p2, event);
    if (tm->tt != LV_TFUNCTION) return false;
    CallTagMethodResult(L, tm, p1, p2, res);
    return true;
}

// ==== Comparisons ================================================================================

int StringCompare(const lvString *ls, const lvString *rs, int collate)
{
    const char *l = ls->Data();
    size_t ll = ls->len;
    const char *r = rs->Data();
    size_t lr = rs->len;
    for (;;) {
        // Strings may contain zero bytes, so they are compared piece by piece, each piece ending
        // at a zero. For "a\0b" against "a\0c" the first pieces match, both sides skip two bytes,
        // and "b" against "c" decides.
        size_t pl = std::strlen(l), pr = std::strlen(r);
        int temp;
        if (collate) {
            temp = GetVMHost()->CollateStrings(l, pl, r, pr);
        } else {
            size_t n = pl < pr ? pl : pr;
            temp = std::memcmp(l, r, n);
            // With an equal common prefix the shorter piece sorts first, so "ab" comes before
            // "abc".
            if (temp == 0 && pl != pr) temp = pl < pr ? -1 : 1;
        }
        if (temp != 0) return temp;
        size_t len = pl;  // both pieces equal up to a zero byte
        // The right string is used up: the two are equal if the left one is too, otherwise the
        // left is longer and sorts after it.
        if (len == lr) return (len == ll) ? 0 : 1;
        if (len == ll) return -1;
        // Steps over the zero byte as well, so that the next round starts on the text behind it.
        len++;
        l += len;
        ll -= len;
        r += len;
        lr -= len;
    }
}

// A comparison handler counts only if both operands agree on it, through one shared metatable or
// through equal handlers in two. Otherwise the result is null.
static const lvValue *CompareTagMethod(lvState *L, lvTable *mt1, lvTable *mt2, int event)
{
    if (!mt1) return nullptr;
    const lvValue *tm1 = GetTagMethod(L, mt1, event);
    if (!tm1) return nullptr;
    if (mt1 == mt2) return tm1;
    if (!mt2) return nullptr;
    const lvValue *tm2 = GetTagMethod(L, mt2, event);
    if (!tm2) return nullptr;
    return RawEqualValues(tm1, tm2) ? tm1 : nullptr;
}

// ERR_WRONGOP with the kinds of the operands for the report's next line ("a table and a
// number"); b is null for a unary operator.
[[noreturn]] static void RaiseWrongOperands(lvState *L, const char *what, const lvValue *a, const lvValue *b)
{
    // Gives "a table and a number" but plain "nil", without an article.
    auto article = [](const lvValue *v) { return v->tt == LV_TNIL ? "" : "a "; };
    char text[96];
    if (b)
        std::snprintf(text, sizeof text, "%s %s%s and %s%s", what, article(a), GetTypeName(L, a->tt), article(b),
                      GetTypeName(L, b->tt));
    else
        std::snprintf(text, sizeof text, "%s %s%s", what, article(a), GetTypeName(L, a->tt));
    // The detail has to be stored first, since RaiseError does not return.
    SetVMErrorDetail(ERR_WRONGOP, text);
    RaiseError(L, ERR_WRONGOP);
}

[[noreturn]] static void RaiseMixError(lvState *L, const lvValue *a, const lvValue *b)
{
    // A number against a string, in either order, has its own error code; other mixtures get the
    // general report with both kinds named.
    if ((a->tt == LV_TNUMBER && b->tt == LV_TSTRING) || (a->tt == LV_TSTRING && b->tt == LV_TNUMBER))
        RaiseError(L, ERR_NUMSTRCMP);
    RaiseWrongOperands(L, "comparing", a, b);
}

// Returns 1 or 0, but raises an error when two different kinds meet and neither is nil. Nil equals
// 0 and empty text, and is unequal to anything else that is not nil.
int EqualValues(lvState *L, const lvValue *a, const lvValue *b)
{
    if (a->tt != b->tt) {
        if (a->tt == LV_TNIL || b->tt == LV_TNIL) {
            const lvValue *o = a->tt == LV_TNIL ? b : a;
            if (o->tt == LV_TNUMBER) return o->v.n == 0;
            if (o->tt == LV_TSTRING) return StrValue(o)->Data()[0] == 0;
            return 0;
        }
        RaiseMixError(L, a, b);
    }
    switch (a->tt) {
    case LV_TNIL: return 1;
    case LV_TNUMBER: return a->v.n == b->v.n;
    case LV_TBOOLEAN: return a->v.b == b->v.b;
    case LV_TPOINTER: return a->v.p == b->v.p;
    case LV_TTABLE:
    case LV_TUSERDATA: {
        // An object equals itself without its handler being asked.
        if (a->v.gc == b->v.gc) return 1;
        const lvValue *tm = CompareTagMethod(L, MetatableOf(L, a), MetatableOf(L, b), TM_EQ);
        if (!tm) return 0;
        lvValue r;
        CallTagMethodResult(L, tm, a, b, &r);
        return !TagResultFalse(&r);
    }
    // The remaining kinds compare by object identity. For strings this matches comparing the text,
    // because interning keeps one object per text.
    default: return a->v.gc == b->v.gc;
    }
}

// Returns the handler's answer as 0 or 1, or -1 if the operands do not share a handler, so callers
// must test for -1 before using the result as a truth value.
static int CallOrderTagMethod(lvState *L, const lvValue *p1, const lvValue *p2, int event)
{
    const lvValue *tm1 = GetTagMethodOf(L, p1, event);
    if (tm1->tt == LV_TNIL) return -1;
    const lvValue *tm2 = GetTagMethodOf(L, p2, event);
    if (!RawEqualValues(tm1, tm2)) return -1;
    lvValue r;
    CallTagMethodResult(L, tm1, p1, p2, &r);
    return !TagResultFalse(&r);
}

int LessThanValues(lvState *L, const lvValue *a, const lvValue *b, int collate)
{
    if (a->tt == LV_TNIL || b->tt == LV_TNIL) {
        if (a->tt == LV_TNIL && b->tt == LV_TNIL) return 0;
        const lvValue *o = a->tt == LV_TNIL ? b : a;
        // Nil has no order against text: nil < "a" and "a" < nil both give 0.
        if (o->tt == LV_TSTRING) return 0;
        if (o->tt != LV_TNUMBER) RaiseWrongOperands(L, "comparing", a, b);
        // The nil side stands for 0, so nil < 5 is true and nil < -1 is false.
        return a->tt == LV_TNIL ? 0 < b->v.n : a->v.n < 0;
    }
    if (a->tt != b->tt) RaiseMixError(L, a, b);
    if (a->tt == LV_TNUMBER) return a->v.n < b->v.n;
    if (a->tt == LV_TSTRING) return StringCompare(StrValue(a), StrValue(b), collate) < 0;
    int res = CallOrderTagMethod(L, a, b, TM_LT);
    if (res == -1) RaiseWrongOperands(L, "comparing", a, b);
    return res;
}

int LessEqualValues(lvState *L, const lvValue *a, const lvValue *b)
{
    if (a->tt == LV_TNIL || b->tt == LV_TNIL) {
        if (a->tt == LV_TNIL && b->tt == LV_TNIL) return 1;
        const lvValue *o = a->tt == LV_TNIL ? b : a;
        if (o->tt == LV_TSTRING) return 0;
        if (o->tt != LV_TNUMBER) RaiseWrongOperands(L, "comparing", a, b);
        return a->tt == LV_TNIL ? 0 <= b->v.n : a->v.n <= 0;
    }
    if (a->tt != b->tt) RaiseMixError(L, a, b);
    if (a->tt == LV_TNUMBER) return a->v.n <= b->v.n;
    if (a->tt == LV_TSTRING) return StringCompare(StrValue(a), StrValue(b), 0) <= 0;
    int res = CallOrderTagMethod(L, a, b, TM_LE);
    if (res != -1) return res;
    // Without a shared TM_LE handler, a <= b is answered as not (b < a), which is why the operands
    // are swapped and the result inverted.
    res = CallOrderTagMethod(L, b, a, TM_LT);
    if (res != -1) return !res;
    RaiseWrongOperands(L, "comparing", a, b);
}

// ==== Arithmetic ==================================================================================

int64_t DivideInt64(int64_t a, int64_t b, bool remainder, double *asDouble)
{
    // This quotient must be caught before the division, which would overflow. Only *asDouble
    // carries the answer here; the returned integer is 0.
    if (b == -1 && a == INT64_MIN) {
        // The one quotient outside the 64-bit range: 2^63, remainder 0.
        *asDouble = remainder ? 0.0 : 9223372036854775808.0;
        return 0;
    }
    // Division truncates toward zero and the remainder takes the sign of a: -7 and 2 give -3 and
    // -1. The caller must have ruled out b == 0.
    int64_t r = remainder ? a % b : a / b;
    *asDouble = static_cast<double>(r);
    return r;
}

// Going through a signed 64-bit integer keeps the two's complement bits of negative numbers: -1
// becomes 4294967295, and 2^32 wraps to 0.
static inline uint32_t Low32(double d) { return static_cast<uint32_t>(static_cast<uint64_t>(NumberToInt64(d))); }

double ArithNumbers(lvState *L, double a, double b, int event)
{
    switch (event) {
    case TM_ADD: return a + b;
    case TM_SUB: return a - b;
    case TM_MUL: return a * b;
    case TM_DIV:
        // Division by zero raises an error instead of giving infinity.
        if (b == 0) RaiseError(L, ERR_ZERODIVISION);
        return a / b;
    case TM_DIVINT:
    case TM_MOD: {
        // Both operands lose their fractions before dividing, so 7.9 and 2.9 give 3. The zero test
        // must follow the conversion, because a divisor of 0.5 becomes 0.
        int64_t d = NumberToInt64(b);
        if (d == 0) RaiseError(L, ERR_ZERODIVISION);
        double r;
        DivideInt64(NumberToInt64(a), d, event == TM_MOD, &r);
        return r;
    }
    // The count is taken modulo 32, since shifting a 32-bit value further is undefined: a count of
    // 33 shifts by 1. The result is unsigned, so 1 shifted by 31 is 2147483648.
    case TM_LSH: return static_cast<double>(static_cast<uint32_t>(Low32(a) << (Low32(b) & 31)));
    // Zeros come in from the left even for negative input: -1 shifted right by 28 gives 15.
    case TM_RSH: return static_cast<double>(Low32(a) >> (Low32(b) & 31));
    case TM_OR: return static_cast<double>(Low32(a) | Low32(b));
    case TM_AND: return static_cast<double>(Low32(a) & Low32(b));
    case TM_XOR: return static_cast<double>(Low32(a) ^ Low32(b));
    case TM_POW: return std::pow(a, b);
    default: RaiseError(L, ERR_WRONGOP);
    }
}

// Conversion is tried first, so handlers run only if an operand has no numeric value: "10" plus
// nil is 10 without any call. The original operands, not the converted ones, go to the handler.
void ArithValues(lvState *L, lvValue *ra, const lvValue *b, const lvValue *c, int event)
{
    lvValue tb, tc;
    const lvValue *b1 = ConvertToNumber(b, &tb);
    const lvValue *c1 = b1 ? ConvertToNumber(c, &tc) : nullptr;
    if (b1 && c1) {
        SetNumber(ra, ArithNumbers(L, b1->v.n, c1->v.n, event));
        return;
    }
    if (!CallBinaryTagMethod(L, b, c, ra, event)) RaiseWrongOperands(L, "arithmetic on", b, c);
}

void BitNotValue(lvState *L, lvValue *ra, const lvValue *b)
{
    lvValue tb;
    const lvValue *b1 = ConvertToNumber(b, &tb);
    if (b1) {
        // The complement stays within 32 unsigned bits, so 0 and nil both give 4294967295.
        SetNumber(ra, static_cast<double>(~Low32(b1->v.n)));
        return;
    }
    const lvValue *tm = GetTagMethodOf(L, b, TM_NOT);
    if (tm->tt != LV_TFUNCTION) RaiseWrongOperands(L, "a bitwise not of", b, nullptr);
    // The handler call takes two operands, so a unary operator passes nil as the second.
    CallTagMethodResult(L, tm, b, &gNilValue, ra);
}

void NegateValue(lvState *L, lvValue *ra, const lvValue *b)
{
    if (b->tt == LV_TNIL) {
        // The same value as negating a converted nil; it compares equal to 0.
        SetNumber(ra, -0.0);
        return;
    }
    lvValue tb;
    const lvValue *b1 = ConvertToNumber(b, &tb);
    if (b1) {
        SetNumber(ra, -b1->v.n);
        return;
    }
    const lvValue *tm = GetTagMethodOf(L, b, TM_UNM);
    if (tm->tt != LV_TFUNCTION) RaiseWrongOperands(L, "a minus sign on", b, nullptr);
    CallTagMethodResult(L, tm, b, &gNilValue, ra);
}

// ==== Concatenation ================================================================================

void ConcatRegisters(lvState *L, int total, int last)
{
    // Joins the total registers that end at register last, working from the right, and leaves the
    // result in the leftmost one. Three values in registers 3 to 5 end up in register 3. At least
    // two values are required.
    do {
        // Worked out anew each round, because a handler call may have moved the stack.
        lvValue *top = L->base + last + 1;
        int n = 2;
        // Conversion happens in the registers, left one first, so in 5 .. table the handler
        // receives the text "5".
        if (!ConvertToString(L, top - 2) || !ConvertToString(L, top - 1)) {
            if (!CallBinaryTagMethod(L, top - 2, top - 1, top - 2, TM_CONCAT)) RaiseError(L, ERR_CONCAT);
        } else if (StrValue(top - 1)->len > 0) {
            uint64_t tl = static_cast<uint64_t>(StrValue(top - 1)->len) + StrValue(top - 2)->len;
            // Takes in as many further values as have a text form, so a long chain is copied once
            // instead of once per pair. A value without one stops the run and meets the joined
            // text in the next round.
            while (n < total && ConvertToString(L, top - n - 1)) {
                tl += StrValue(top - n - 1)->len;
                n++;
            }
            // The sum is kept in 64 bits so that adding the lengths cannot wrap before this limit
            // is tested.
            if (tl >= 0xFFFFFFFEull) RaiseError(L, ERR_INTERNAL);
            char *buffer = GetVMBuffer(L, static_cast<size_t>(tl));
            size_t pos = 0;
            for (int i = n; i > 0; i--) {
                size_t l = StrValue(top - i)->len;
                std::memcpy(buffer + pos, StrValue(top - i)->Data(), l);
                pos += l;
            }
            SetString(top - n, InternString(L, buffer, pos));
        }
        // The n values have become one, so both counts shrink by n - 1.
        total -= n - 1;
        last -= n - 1;
    } while (total > 1);
}

// ==== Indexing ========================================================================================

void IndexValue(lvState *L, const lvValue *t, const lvValue *key, lvValue *res, int *fromTableChain)
{
    lvValue keyv = *key;
    if (fromTableChain) *fromTableChain = 0;
    for (int depth = 0;; depth++) {
        // Handlers can refer to each other in a circle; this limit turns an endless lookup into an
        // error.
        if (depth > 100) {
            SetErrorString("#1");
            RaiseError(L, ERR_INTERNAL1);
        }
        const lvValue *tm;
        if (t->tt == LV_TTABLE) {
            lvTable *h = TabValue(t);
            const lvValue *v = TableGet(h, &keyv);
            // A value present in the table wins, and the handler is consulted only for a missing
            // key.
            if (v->tt != LV_TNIL) {
                *res = *v;
                return;
            }
            tm = h->metatable ? GetTagMethod(L, h->metatable, TM_INDEX) : nullptr;
            if (!tm) {
                SetNil(res);
                // Set only when the search ends at a table with neither the key nor a handler,
                // which lets the caller tell a missing entry from a nil returned by a handler
                // function.
                if (fromTableChain) *fromTableChain = 1;
                return;
            }
        } else {
            tm = GetTagMethodOf(L, t, TM_INDEX);
            if (tm->tt == LV_TNIL) RaiseNameError(L, t, ERR_TABLEDECLA, "{}");
        }
        if (tm->tt == LV_TFUNCTION) {
            CallTagMethodResult(L, tm, t, &keyv, res);
            return;
        }
        // A handler that is not a function is indexed in turn with the same key, which is how
        // tables inherit from one another.
        t = tm;
    }
}

void AssignIndex(lvState *L, const lvValue *t, const lvValue *key, const lvValue *val)
{
    lvValue keyv = *key, valv = *val;
    const lvValue *origin = t;  // the caller's slot, for naming the variable
    lvValue tv = *t;            // a copy: storing may rehash the table that held t
    t = &tv;
    for (int loop = 0; loop < 100; loop++) {
        const lvValue *tm;
        if (t->tt == LV_TTABLE) {
            lvTable *h = TabValue(t);
            lvValue *slot = TableSet(L, h, &keyv);
            // A key that already has a value is overwritten directly; the handler matters only for
            // a new one. tm is set in the last test alone, so it is valid just when all three
            // fail.
            if (slot->tt != LV_TNIL || !h->metatable || !(tm = GetTagMethod(L, h->metatable, TM_NEWINDEX))) {
                *slot = valv;
                return;
            }
        } else {
            tm = GetTagMethodOf(L, t, TM_NEWINDEX);
            // Later rounds no longer deal with the caller's variable, so origin serves only the
            // first.
            if (tm->tt == LV_TNIL) RaiseNameError(L, loop == 0 ? origin : t, ERR_TABLEDECLA, "{}");
        }
        if (tm->tt == LV_TFUNCTION) {
            CallTagMethod3(L, tm, t, &keyv, &valv);
            return;
        }
        // The handler is copied by value since the next store may rehash the table that holds it;
        // t keeps pointing at tv.
        tv = *tm;
    }
    // A different mark from the one in IndexValue shows which of the two loops ran out.
    SetErrorString("#2");
    RaiseError(L, ERR_INTERNAL1);
}

void GetGlobalValue(lvState *L, lvTable *g, const lvValue *key, lvValue *res)
{
    // The direct lookup handles globals that exist; IndexValue repeats it only for a missing name,
    // where the table's handler may supply the value.
    const lvValue *v = TableGet(g, key);
    if (v->tt != LV_TNIL) {
        *res = *v;
        return;
    }
    lvValue gv;
    SetTable(&gv, g);
    IndexValue(L, &gv, key, res, nullptr);
}

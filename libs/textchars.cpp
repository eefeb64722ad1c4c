// textchars.cpp - character services of the string engines (see textchars.h),
// over the runtime's encoding module.
// Dependencies: runtime/encoding.h (decoding, Unicode and ISO-8859-1 tables).
// Limits: the decoder takes the general UTF-8 shapes as the runtime does;
// ill-formed bytes are single characters.

#include "libs/textchars.h"

#include "runtime/encoding.h"

#include <charconv>

// ============================================================================
// UTF-8
// ============================================================================

int DecodeTextChar(const char *p, const char *end, uint32_t *code) { return DecodeUtf8(p, end, code); }

const char *StepBackTextChar(const char *p, const char *start)
{
    if (p <= start) return start;
    // The longest sequence that decodes to end exactly at p, else one byte: the
    // same boundaries a forward walk finds, even over ill-formed bytes.
    for (int k = 6; k >= 2; k--) {
        // A sequence of k bytes would begin before start here, so that length is skipped without
        // reading in front of the text.
        if (p - start < k) continue;
        uint32_t code;
        // The count has to equal k: a smaller one means the character at p - k ends before p. With
        // "a", 0xC3, 0xA9 and p at the end, k = 3 decodes the "a" and gives 1, so it is passed
        // over; k = 2 decodes both remaining bytes and steps back 2.
        if (DecodeUtf8(p - k, p, &code) == k) return p - k;
    }
    return p - 1;
}

int EncodeUtf8Char(char *out, uint32_t code)
{
    if (code > 0x10FFFF) return 0;
    return PutUtf8(out, code);
}

bool IsValidUtf8(const char *text, size_t length, size_t *count) { return ValidateUtf8(text, length, count); }

// ============================================================================
// Classes and case
// ============================================================================

static bool IsDigitAscii(uint32_t c) { return c >= '0' && c <= '9'; }

// Expects c below 256, which TestCharClass ensures. Letters, case and graphic signs come from the
// ISO-8859-1 tables, while digits, controls, punctuation and blanks are plain ASCII ranges, so no
// byte above 127 falls into those four classes.
static bool TestLatin1Class(uint32_t c, int letter)
{
    switch (letter) {
    case 'a': return IsAlphaLatin1(c);
    case 'c': return c < 32 || c == 127;
    case 'd': return IsDigitAscii(c);
    case 'g': return IsGraphLatin1(c);
    case 'l': return IsLowerLatin1(c);
    case 'p': return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
                     (c >= 0x7B && c <= 0x7E);
    case 's': return c == ' ' || (c >= 9 && c <= 13);
    case 'u': return IsUpperLatin1(c);
    case 'w': return IsAlNumLatin1(c);
    case 'x': return IsDigitAscii(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    case 'z': return c == 0;
    default: return false;
    }
}

static bool TestUnicodeClass(uint32_t c, int letter)
{
    switch (letter) {
    case 'a': return IsAlphaUnicode(c);
    case 'c': return IsCntrlUnicode(c);
    case 'd': return IsDigitUnicode(c);
    case 'g': return IsGraphUnicode(c);
    case 'l': return IsLowerUnicode(c);
    case 'p': return IsPunctUnicode(c);
    case 's': return IsSpaceUnicode(c);
    case 'u': return IsUpperUnicode(c);
    case 'w': return IsAlNumUnicode(c);
    case 'x': return IsXDigitUnicode(c);
    case 'z': return c == 0;
    default: return false;
    }
}

bool TestCharClass(uint32_t code, int classLetter, bool utf8)
{
    if (utf8) return TestUnicodeClass(code, classLetter);
    // The range test comes first and shields the byte tables. In byte mode a code of 256 or more
    // belongs to no class at all.
    return code < 256 && TestLatin1Class(code, classLetter);
}

bool IsPrintChar(uint32_t code, bool utf8)
{
    if (utf8) return IsPrintUnicode(code);
    return code == ' ' || (code < 256 && IsGraphLatin1(code));
}

uint32_t LowerChar(uint32_t code, bool utf8)
{
    if (utf8) return ToLowerUnicode(code);
    return code < 256 ? ToLowerLatin1(code) : code;
}

uint32_t FoldChar(uint32_t code, bool utf8)
{
    if (utf8) return FoldCaseUnicode(code);
    // Byte mode maps exactly as LowerChar does; the two functions differ in Unicode mode.
    return code < 256 ? ToLowerLatin1(code) : code;
}

// ============================================================================
// Number literals
// ============================================================================

static int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // The -1 is what ends the digit loop in ParseNumberText, so a digit's value must stay at 0 or
    // above.
    return -1;
}

// Reads the sign, then the prefix, then one of the digit forms, with p moving over whatever was
// accepted. *consumed is set at the very end, so both error returns leave it at 0 even when a sign
// or prefix was passed.
double ParseNumberText(const char *text, const char *end, size_t *consumed, int *error)
{
    const char *p = text;
    bool negative = false;
    *consumed = 0;
    *error = 0;
    if (p < end && *p == '-') {
        negative = true;
        p++;
    }
    double value = 0;
    bool hex = false;
    if (p < end && *p == '$') {
        p++;
        // A second minus may follow "$" and cancels the first: "$-10" gives -16 and "-$-10" gives
        // 16.
        if (p < end && *p == '-') {
            negative = !negative;
            p++;
        }
        hex = true;
    } else if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        // No minus is taken after this prefix: "0x-1" has no digit where one is expected and ends
        // with 1018.
        p += 2;
        hex = true;
    }
    if (hex) {
        // Unsigned, so surplus digits shift out at the top without overflow and the last 16 digits
        // count.
        uint64_t v = 0;
        const char *digits = p;
        while (p < end && HexValue(*p) >= 0) v = (v << 4) | static_cast<uint64_t>(HexValue(*p++));
        if (p == digits) {
            *error = 1018;
            return 0;
        }
        // The 64 bits are read as a signed number before they become a double: "$FFFFFFFFFFFFFFFF"
        // is -1.
        value = static_cast<double>(static_cast<int64_t>(v));
    } else if (p < end && *p == '%') {
        p++;
        // "%101" gives 5. Past 32 digits the earliest bits are shifted out.
        uint32_t v = 0;
        while (p < end && (*p == '0' || *p == '1')) v = (v << 1) | static_cast<uint32_t>(*p++ - '0');
        value = v;
    } else if (p < end && (IsDigitAscii(static_cast<unsigned char>(*p)) ||
                           (*p == '.' && p + 1 < end && IsDigitAscii(static_cast<unsigned char>(p[1]))))) {
        // q finds the end of the literal first, so the conversion below gets exactly the accepted
        // characters. The dot needs no digit after it when digits came before: "5." uses both
        // bytes.
        const char *q = p;
        while (q < end && IsDigitAscii(static_cast<unsigned char>(*q))) q++;
        if (q < end && *q == '.') {
            q++;
            while (q < end && IsDigitAscii(static_cast<unsigned char>(*q))) q++;
        }
        if (q < end && (*q == 'e' || *q == 'E')) {
            // r tries the exponent ahead of q, which moves along only if a digit is found. "2em"
            // therefore reads as 2 with one byte consumed, and the "e" is left to the caller.
            const char *r = q + 1;
            if (r < end && (*r == '+' || *r == '-')) r++;
            if (r < end && IsDigitAscii(static_cast<unsigned char>(*r))) {
                while (r < end && IsDigitAscii(static_cast<unsigned char>(*r))) r++;
                q = r;
            }
        }
        // from_chars ignores the locale, so the decimal point is "." on every system.
        std::from_chars(p, q, value, std::chars_format::general);
        p = q;
    } else {
        *error = 1024;
        return 0;
    }
    *consumed = static_cast<size_t>(p - text);
    return negative ? -value : value;
}

// ============================================================================
// Positions
// ============================================================================

size_t CountTextChars(const char *text, size_t bytes, bool utf8)
{
    if (!utf8) return bytes;
    const char *p = text, *end = text + bytes;
    size_t n = 0;
    uint32_t code;
    // Each step relies on the decoder returning at least 1 before end. Ill-formed bytes count as
    // one character each.
    while (p < end) {
        p += DecodeTextChar(p, end, &code);
        n++;
    }
    AddUtf8BytesWalked(bytes);
    return n;
}

size_t CharToByteOffset(const char *text, size_t length, size_t n, bool utf8)
{
    if (!utf8) return n < length ? n : length;
    const char *p = text, *end = text + length;
    uint32_t code;
    // Running out of text ends the walk as well, which clamps the result. For 0xC3, 0xA9, "b", n =
    // 1 gives offset 2 and n = 5 gives 3.
    while (n > 0 && p < end) {
        p += DecodeTextChar(p, end, &code);
        n--;
    }
    AddUtf8BytesWalked(uint64_t(p - text));
    return size_t(p - text);
}

size_t CountCheckedTextChars(const char *text, size_t bytes, bool utf8)
{
    return utf8 ? CountWellFormedUtf8Chars(text, bytes) : bytes;
}

size_t CheckedCharToByteOffset(const char *text, size_t length, size_t n, bool utf8)
{
    if (!utf8) return n < length ? n : length;
    return SkipWellFormedUtf8Chars(text, length, n);
}

size_t CheckedCharsFromEnd(const char *text, size_t length, size_t n, bool utf8)
{
    // Comparing before subtracting keeps the unsigned difference from wrapping: length 5 with n =
    // 2 gives 3, with n = 9 gives 0.
    if (!utf8) return n < length ? length - n : 0;
    return SkipWellFormedUtf8CharsBack(text, length, n);
}

int TextCharWidth(const char *p, const char *end, bool utf8)
{
    // Tested ahead of the mode, so byte mode also gives 0 at the end, and p is not read there.
    if (p >= end) return 0;
    if (!utf8) return 1;
    uint32_t code;
    return DecodeTextChar(p, end, &code);
}

// strings_engine.cpp - text operations of the string library (see strings_engine.h).
// Dependencies: libs/textchars.h (decoding, classes, case, number literals);
// runtime/encoding.h (collation); the C library's formatting, always in the C
// locale through a locale_t made once (no global setlocale).
// Limits: one FormatStr conversion gives at most 511 bytes.

#include "libs/strings_engine.h"

#include "libs/textchars.h"
#include "runtime/encoding.h"
#include "base/lverrors.h"
#include "platform/lvplatform.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <new>

// ============================================================================
// Helpers
// ============================================================================

// Truncated toward zero to a 64-bit integer, saturating; NaN gives 0.
static int64_t TruncateToInt64(double x)
{
    // Tested first because NaN fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(x)) return 0;
    // The literal rounds to 2^63 as a double, so >= also catches 2^63 itself, which no int64_t
    // holds; the next double below it still fits the cast.
    if (x >= 9223372036854775807.0) return INT64_MAX;
    if (x <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(x);
}

// Saturates at 64 bits first, then keeps the low 32 bits, so values outside the 32-bit range wrap:
// 4294967297 gives 1, 3000000000 gives -1294967296, and 1e30 becomes INT64_MAX, whose low half
// reads as -1.
static int32_t TruncateToInt32(double x) { return int32_t(uint32_t(uint64_t(TruncateToInt64(x)))); }

static const char *TextEnd(std::string_view s) { return s.data() + s.size(); }

// A text whose positions are its bytes: byte mode, or UTF-8 known to hold only
// single-byte characters.
static bool PositionsAreBytes(const lvText &s, bool utf8) { return !utf8 || s.chars == (long long)s.size(); }

// Byte offset of the character n characters after the one at byte offset from (a
// character boundary), clamped to the end.
static size_t UnitToByteFrom(const lvText &s, size_t from, long long n, bool utf8)
{
    // Zero or negative counts stay at from, so the casts of n to unsigned types below see positive
    // values.
    if (n <= 0) return from;
    const char *p = s.data() + from;
    size_t rest = s.size() - from;
    // Compares n with the bytes left instead of adding it to from first, so a huge n clamps to the
    // end without overflowing.
    if (PositionsAreBytes(s, utf8)) return from + (uint64_t(n) < rest ? size_t(n) : rest);
    // A count of zero or more marks text that has already been validated (ValidateText reads it
    // the same way), which allows the checked walkers; a negative count means the bytes may be
    // malformed and takes the general one.
    if (s.chars >= 0) return from + CheckedCharToByteOffset(p, rest, size_t(n), true);
    return from + CharToByteOffset(p, rest, size_t(n), true);
}

// Byte offset where the last n characters begin (0 when there are fewer than n).
static size_t UnitsFromEnd(const lvText &s, long long n, bool utf8);

// Byte offset of character n, clamped to the end; a known count lets a position in the
// second half be found from the end.
static size_t UnitToByte(const lvText &s, long long n, bool utf8)
{
    if (n <= 0) return 0;
    // With 10 known characters and n = 8, this looks for the start of the last 2 instead of
    // walking 8 from the front. Because chars >= 0 here, UnitsFromEnd takes its backward walk and
    // does not return to a forward one.
    if (utf8 && s.chars >= 0 && !PositionsAreBytes(s, utf8) && n > s.chars / 2)
        return n >= s.chars ? s.size() : UnitsFromEnd(s, s.chars - n, utf8);
    return UnitToByteFrom(s, 0, n, utf8);
}

// Longer texts than the machine's strings can hold are refused as out of memory
// before anything is allocated.
static const size_t kMaxTextBytes = 0xFFFFFF00u;

// Characters between two character boundaries.
static long long UnitsBetween(const lvText &s, size_t from, size_t to, bool utf8)
{
    if (PositionsAreBytes(s, utf8)) return (long long)(to - from);
    if (s.chars >= 0) return (long long)CountCheckedTextChars(s.data() + from, to - from, true);
    return (long long)CountTextChars(s.data() + from, to - from, true);
}

// Decodes the character at offset and reports its bytes in *width. At or past the end both the
// code and the width are 0, so a loop that advances by the width must test the offset itself or it
// would stand still.
static uint32_t CharAt(std::string_view s, size_t offset, bool utf8, int *width)
{
    uint32_t code = 0;
    if (offset >= s.size()) {
        *width = 0;
        return 0;
    }
    if (!utf8) {
        *width = 1;
        // The cast keeps bytes from 0x80 up as 128 to 255 where char is signed.
        return static_cast<unsigned char>(s[offset]);
    }
    *width = DecodeTextChar(s.data() + offset, TextEnd(s), &code);
    return code;
}

// Byte mode stores the low 8 bits of code, so callers check the range beforehand. In UTF-8 mode a
// code the encoder turns down (0 bytes written) becomes a question mark.
static void AppendCode(std::string *out, uint32_t code, bool utf8)
{
    if (!utf8) {
        out->push_back(char(code));
        return;
    }
    char buf[4];
    int n = EncodeUtf8Char(buf, code);
    if (n == 0) out->push_back('?');
    else out->append(buf, size_t(n));
}

// Does sub occur at s[offset] without regard to case? Searches compare folded
// characters, StartsWith and EndsWith lower-case ones. *used gets the bytes of
// s it covers (the case forms of a character may differ in length).
static bool MatchesNoCaseAt(std::string_view s, size_t offset, std::string_view sub, bool utf8, size_t *used,
                            bool fold = true)
{
    // Two cursors, i in s and j in sub, advance by their own character widths, so the comparison
    // stays character by character even where the two sides use different byte counts.
    size_t i = offset, j = 0;
    while (j < sub.size()) {
        // s ran out while sub still has characters: no match, and *used is left unset.
        if (i >= s.size()) return false;
        int wa, wb;
        uint32_t a = CharAt(s, i, utf8, &wa), b = CharAt(sub, j, utf8, &wb);
        if (fold ? FoldChar(a, utf8) != FoldChar(b, utf8) : LowerChar(a, utf8) != LowerChar(b, utf8)) return false;
        i += size_t(wa);
        j += size_t(wb);
    }
    *used = i - offset;
    return true;
}

// First occurrence of sub at or after byte offset from; npos when none.
static size_t FindFrom(std::string_view s, std::string_view sub, bool caseSensitive, size_t from, bool utf8,
                       size_t *used)
{
    // A plain byte search is enough here: in valid UTF-8 a character's bytes cannot begin in the
    // middle of another character, so a hit lies on a character boundary.
    if (caseSensitive) {
        *used = sub.size();
        return s.find(sub, from);
    }
    // Tries each character start in turn. Callers turn away an empty sub beforehand, since it
    // would match here with *used = 0 and their loops would not advance.
    for (size_t i = from; i < s.size();) {
        if (MatchesNoCaseAt(s, i, sub, utf8, used)) return i;
        int w;
        CharAt(s, i, utf8, &w);
        i += size_t(w);
    }
    return std::string_view::npos;
}

// ============================================================================
// Settings
// ============================================================================

lvStringSettings *GetStringSettings()
{
    // One object shared by all callers: a change made through the returned pointer is what later
    // calls see.
    static lvStringSettings settings = {1, 0};
    return &settings;
}

// ============================================================================
// Validation and measures
// ============================================================================

int CheckUtf8Argument(std::string_view s, bool utf8, long long *chars)
{
    // In byte mode any bytes are accepted and *chars is left as it was, so the caller must have
    // given it a starting value.
    if (!utf8) return 0;
    size_t count;
    if (!IsValidUtf8(s.data(), s.size(), &count)) return ERR_INVALIDUTF8ARG;
    if (chars) *chars = (long long)count;
    return 0;
}

// Answers in characters for UTF-8 and in bytes otherwise. A known count is returned at once;
// without one the whole text is walked.
long long TextLength(lvText s, bool utf8)
{
    if (utf8 && s.chars >= 0) return s.chars;
    return (long long)CountTextChars(s.data(), s.size(), utf8);
}

// The first n characters end on the last ones: where the last n begin.
static size_t UnitsFromEnd(const lvText &s, long long n, bool utf8)
{
    if (n <= 0) return s.size();
    // Walks back from the end when the characters are known to be well formed or are single bytes;
    // the last argument is false in the single-byte case, which makes it plain arithmetic.
    if (PositionsAreBytes(s, utf8) || s.chars >= 0)
        return CheckedCharsFromEnd(s.data(), s.size(), size_t(n), utf8 && !PositionsAreBytes(s, utf8));
    // Unvalidated UTF-8 is counted and walked from the front instead, so that character boundaries
    // agree with TextLength: of 5 characters with n = 2, the answer is the offset of character 3.
    long long keep = TextLength(s, utf8) - n;
    return keep <= 0 ? 0 : UnitToByteFrom(s, 0, keep, utf8);
}

// *n is -1 in byte mode, where there is no character count to report. A text that carries its
// count is taken as valid without being scanned again.
void ValidateText(lvText s, bool utf8, int *ok, long long *n)
{
    if (!utf8) {
        *ok = 1;
        *n = -1;
        return;
    }
    if (s.chars >= 0) {
        *ok = 1;
        *n = s.chars;
        return;
    }
    size_t count;
    *ok = IsValidUtf8(s.data(), s.size(), &count) ? 1 : 0;
    *n = (long long)count;
}

// ============================================================================
// Pieces
// ============================================================================

int UnrightText(lvText s, long long n, bool utf8, std::string *out)
{
    if (n < 0) return ERR_WRONGUSAGE;
    // Drops the first n characters and keeps the rest: "hello" with 2 gives "llo". The offset is
    // clamped, so n beyond the length gives an empty text.
    out->assign(s.substr(UnitToByte(s, n, utf8)));
    return 0;
}

// Drops the last n characters: "hello" with 2 gives "hel", and n at or beyond the length gives an
// empty text.
int UnleftText(lvText s, long long n, bool utf8, std::string *out)
{
    if (n < 0) return ERR_WRONGUSAGE;
    out->assign(s.substr(0, UnitsFromEnd(s, n, utf8)));
    return 0;
}

// len -1 means up to the end; 0 and anything below -1 give an empty text. Since out is cleared
// before s is read, s must not be a view of out.
void MidText(lvText s, long long pos, long long len, bool utf8, std::string *out)
{
    out->clear();
    if (pos < 0) pos = 0; // before the start counts as the start
    if (len == 0 || len < -1) return;
    // Only the characters up to the piece's end are walked: pos lies beyond the text
    // exactly when its offset is the end.
    size_t from = UnitToByte(s, pos, utf8);
    if (from >= s.size()) return;
    // The second walk continues from the first offset, so the characters before pos are not walked
    // again. A len running past the end is clamped.
    size_t to = len == -1 ? s.size() : UnitToByteFrom(s, from, len, utf8);
    out->assign(s.substr(from, to - from));
}

// n beyond the length gives the whole text, since UnitsFromEnd then answers 0; zero or less gives
// an empty text instead of an error.
void RightText(lvText s, long long n, bool utf8, std::string *out)
{
    out->clear();
    if (n <= 0) return;
    out->assign(s.substr(UnitsFromEnd(s, n, utf8)));
}

void LeftText(lvText s, long long n, bool utf8, std::string *out)
{
    out->clear();
    if (n <= 0) return;
    out->assign(s.substr(0, UnitToByte(s, n, utf8)));
}

// Stricter than MidText: a negative pos or len is an error, so -1 does not mean "to the end" here.
// "abcdef" with pos 1 and len 2 gives "adef"; a pos beyond the text removes nothing.
int UnmidText(lvText s, long long pos, long long len, bool utf8, std::string *out)
{
    if (pos < 0 || len < 0) return ERR_WRONGUSAGE;
    size_t from = UnitToByte(s, pos, utf8);
    size_t to = UnitToByteFrom(s, from, len, utf8);
    out->assign(s.substr(0, from));
    out->append(s.substr(to));
    return 0;
}

int InsertText(lvText s, std::string_view ins, long long pos, bool overwrite, bool utf8,
               std::string *out)
{
    if (pos < 0) return ERR_WRONGUSAGE;
    // Clamped to the end, so a pos beyond the text appends ins.
    size_t at = UnitToByte(s, pos, utf8);
    size_t resume = at;
    // Overwriting skips as many characters of s as ins has, not as many bytes: "XY" at 1 in
    // "abcdef" gives "aXYdef". When ins reaches past the end the text grows.
    if (overwrite) resume = UnitToByteFrom(s, at, TextLength(ins, utf8), utf8);
    out->assign(s.substr(0, at));
    out->append(ins);
    out->append(s.substr(resume));
    return 0;
}

int RepeatText(std::string_view s, long long n, std::string *out)
{
    if (n < 0) return ERR_WRONGUSAGE;
    out->clear();
    if (s.empty() || n == 0) return 0;
    // Divides instead of multiplying, so the size test itself cannot overflow; the line before has
    // excluded an empty s and with it a division by zero.
    if (uint64_t(n) > kMaxTextBytes / s.size()) return ERR_MEM;
    try {
        // Reserving the full size up front makes this the point where memory runs out, and the
        // appends below need no further allocation.
        out->reserve(s.size() * size_t(n));
    } catch (std::bad_alloc &) {
        return ERR_MEM;
    }
    for (long long i = 0; i < n; i++) out->append(s);
    return 0;
}

// Takes whole characters from the end and appends each with its bytes in their original order, so
// a multi-byte character stays readable. s must not be a view of out, which is cleared first.
void ReverseText(std::string_view s, bool utf8, std::string *out)
{
    out->clear();
    out->reserve(s.size());
    const char *start = s.data(), *p = TextEnd(s);
    while (p > start) {
        const char *q = utf8 ? StepBackTextChar(p, start) : p - 1;
        out->append(q, size_t(p - q));
        p = q;
    }
}

// c must be exactly one character. Trims one side only: the start, or with fromRight the end. A
// text made up of nothing but that character becomes empty.
int TrimText(std::string_view s, std::string_view c, bool fromRight, bool utf8, std::string *out)
{
    if (TextLength(c, utf8) != 1) return ERR_WRONGUSAGE;
    int w;
    uint32_t code = CharAt(c, 0, utf8, &w);
    const char *start = s.data(), *end = TextEnd(s);
    if (!fromRight) {
        while (start < end) {
            uint32_t here = CharAt(std::string_view(start, size_t(end - start)), 0, utf8, &w);
            if (here != code) break;
            start += w;
        }
    } else {
        while (end > start) {
            // Steps back a whole character before comparing; end moves only after a match, so the
            // first differing character is kept.
            const char *q = utf8 ? StepBackTextChar(end, start) : end - 1;
            if (CharAt(std::string_view(q, size_t(end - q)), 0, utf8, &w) != code) break;
            end = q;
        }
    }
    out->assign(start, size_t(end - start));
    return 0;
}

// Space plus TAB, LF, VT, FF and CR (9 to 13), fixed and independent of the C locale.
static bool IsSpaceByte(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Returns a view into s, not a copy, so the result lasts only as long as the bytes behind s.
std::string_view StripTextSpace(std::string_view s)
{
    size_t a = 0, b = s.size();
    while (a < b && IsSpaceByte(s[a])) a++;
    while (b > a && IsSpaceByte(s[b - 1])) b--;
    return s.substr(a, b - a);
}

bool IsBlankText(std::string_view s) { return StripTextSpace(s).empty(); }

// Pieces are views into s and need its bytes to stay alive. "a,,b" split at "," gives "a", "" and
// "b"; with merge, "a" and "b". Merging joins separators that follow one another but does not drop
// an empty piece at either end: ",a" still gives "" and "a".
int SplitText(std::string_view s, std::string_view sep, bool merge, std::vector<std::string_view> *pieces)
{
    // An empty separator would be found at from again and again without moving it, and the loop
    // would not end.
    if (sep.empty()) return ERR_WRONGUSAGE;
    pieces->clear();
    size_t from = 0;
    for (;;) {
        size_t at = s.find(sep, from);
        if (at == std::string_view::npos) break;
        pieces->push_back(s.substr(from, at - from));
        from = at + sep.size();
        if (merge)
            while (s.substr(from, sep.size()) == sep) from += sep.size();
    }
    // The rest after the last separator is stored even when empty, so there is at least one piece,
    // also for an empty s.
    pieces->push_back(s.substr(from));
    return 0;
}

// ============================================================================
// Searching
// ============================================================================

int FindText(lvText s, std::string_view sub, bool caseSensitive, long long start, bool utf8,
             long long *position)
{
    if (start < 0) return ERR_WRONGUSAGE;
    *position = -1;
    if (s.empty() || sub.empty()) return 0;
    // Walks to start only (start is beyond the text exactly when its offset is the end),
    // searches bytes from there and counts the characters it passed.
    size_t from = UnitToByte(s, start, utf8);
    if (from >= s.size()) return 0;
    size_t used;
    size_t at = FindFrom(s, sub, caseSensitive, from, utf8, &used);
    // Turns the byte hit back into a character position by counting from start only. In "héllo"
    // with start 1, "llo" is found at byte 3; one character lies between bytes 1 and 3, so the
    // position is 2.
    if (at != std::string_view::npos) *position = start + UnitsBetween(s, from, at, utf8);
    return 0;
}

// Tests positions from start down to 0 and reports the first hit as a character position, or -1.
// at (bytes) and start (characters) describe the same place and must move together.
int ReverseFindText(lvText s, std::string_view sub, bool caseSensitive, long long start, bool utf8,
                    long long *position)
{
    long long length = TextLength(s, utf8);
    if (start == REVERSEFIND_DEFAULTSTART) start = length > 0 ? length - 1 : 0;
    // In a non-empty text start must name an existing character; an empty text accepts any start
    // that is not negative and reports -1.
    if (start < 0 || (!s.empty() && start >= length)) return ERR_WRONGUSAGE;
    *position = -1;
    long long subLength = TextLength(sub, utf8);
    if (s.empty() || sub.empty() || subLength > length) return 0;
    // Moves start down to the last place where sub still fits: for "bc" in "abcabc" a start of 5
    // becomes 4.
    if (start + subLength > length) start = length - subLength;
    size_t at = UnitToByte(s, start, utf8);
    for (;;) {
        size_t used;
        bool hit = caseSensitive ? s.substr(at, sub.size()) == sub : MatchesNoCaseAt(s, at, sub, utf8, &used);
        if (hit) {
            *position = start;
            return 0;
        }
        // Position 0 has just been tested; stepping further would take the offset below the text.
        if (at == 0) return 0;
        at = utf8 ? size_t(StepBackTextChar(s.data() + at, s.data()) - s.data()) : at - 1;
        start--;
    }
}

// Counts hits that do not overlap, since the search resumes after each one: "aa" occurs twice in
// "aaaa". A start beyond the text gives 0, not an error.
int CountText(lvText s, std::string_view sub, bool caseSensitive, long long start, bool utf8,
              long long *count)
{
    if (start < 0) return ERR_WRONGUSAGE;
    *count = 0;
    if (s.empty() || sub.empty()) return 0;
    size_t from = UnitToByte(s, start, utf8), used;
    if (from >= s.size()) return 0;
    for (;;) {
        size_t at = FindFrom(s, sub, caseSensitive, from, utf8, &used);
        if (at == std::string_view::npos) return 0;
        ++*count;
        // used is more than 0 because sub is not empty, which guarantees that the loop advances.
        from = at + used;
    }
}

// Copies the part before start unchanged, then alternates untouched stretches with repl. Inserted
// text is not searched again: replacing "a" by "aa" in "aaa" gives six letters and ends.
int ReplaceText(lvText s, std::string_view find, std::string_view repl, bool caseSensitive,
                long long start, bool utf8, std::string *out)
{
    if (start < 0) return ERR_WRONGUSAGE;
    out->clear();
    if (find.empty()) {
        out->assign(s);
        return 0;
    }
    size_t from = UnitToByte(s, start, utf8), used;
    out->assign(s.substr(0, from));
    for (;;) {
        size_t at = FindFrom(s, find, caseSensitive, from, utf8, &used);
        if (at == std::string_view::npos) break;
        out->append(s.substr(from, at - from));
        out->append(repl);
        // Skips the bytes matched in s, not find.size(): without regard to case the two can
        // differ.
        from = at + used;
    }
    out->append(s.substr(from));
    return 0;
}

// An empty prefix answers false. The character counts are compared first as a quick way out.
bool TextStartsWith(lvText s, std::string_view prefix, bool caseSensitive, bool utf8)
{
    if (prefix.empty() || TextLength(prefix, utf8) > TextLength(s, utf8)) return false;
    if (caseSensitive) return s.substr(0, prefix.size()) == prefix;
    size_t used;
    return MatchesNoCaseAt(s, 0, prefix, utf8, &used, false);
}

bool TextEndsWith(lvText s, std::string_view suffix, bool caseSensitive, bool utf8)
{
    long long n = TextLength(suffix, utf8), length = TextLength(s, utf8);
    if (suffix.empty() || n > length) return false;
    // The byte sizes need their own test: "é" and "e" are both one character, yet the suffix is
    // two bytes and the text one, and the subtraction would wrap.
    if (caseSensitive) return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
    size_t at = UnitsFromEnd(s, n, utf8), used;
    // Starts n characters before the end, not suffix.size() bytes, because case forms may differ
    // in length; the match must also reach exactly to the end.
    return MatchesNoCaseAt(s, at, suffix, utf8, &used, false) && at + used == s.size();
}

// ============================================================================
// Characters
// ============================================================================

int ChangeTextCase(std::string_view s, bool upper, bool utf8, std::string *out)
{
    size_t length = 0;
    char *copy = ChangeCaseCopy(s.data(), s.size(), utf8 ? LV_ENCODING_UTF8 : LV_ENCODING_LATIN1, upper ? 1 : 0,
                                &length);
    if (!copy) return ERR_MEM;
    out->assign(copy, length);
    // The copy belongs to this function and is released once out holds its bytes. The length comes
    // from the call, not from s.size().
    FreeMemory(copy);
    return 0;
}

// Byte offset of character pos when 0 <= pos < length, else 1055.
static int CheckedCharOffset(const lvText &s, long long pos, bool utf8, size_t *offset)
{
    if (pos < 0) return ERR_WRONGUSAGE;
    *offset = UnitToByte(s, pos, utf8);
    // UnitToByte clamps to the end, so an offset at the end means pos is beyond the last
    // character. Every position in an empty text is therefore an error.
    return *offset >= s.size() ? ERR_WRONGUSAGE : 0;
}

int TextCharCode(lvText s, long long pos, bool utf8, double *code)
{
    // An empty text gives code 0 for any pos, before the position check that would refuse it.
    if (s.empty()) {
        *code = 0;
        return 0;
    }
    size_t at;
    if (int err = CheckedCharOffset(s, pos, utf8, &at)) return err;
    int w;
    *code = CharAt(s, at, utf8, &w);
    return 0;
}

// The code is truncated first, so 65.9 gives "A". Code 0, which also comes from NaN and from
// fractions such as 0.5, gives an empty text and not a zero byte.
int CharFromCode(double code, bool utf8, std::string *out)
{
    int64_t c = TruncateToInt64(code);
    if (c < 0 || c > (utf8 ? 0x10FFFF : 255)) return ERR_WRONGUSAGE;
    out->clear();
    if (c != 0) AppendCode(out, uint32_t(c), utf8);
    return 0;
}

void TextToCodes(std::string_view s, bool utf8, std::vector<double> *codes)
{
    codes->clear();
    for (size_t i = 0; i < s.size();) {
        int w;
        codes->push_back(CharAt(s, i, utf8, &w));
        i += size_t(w);
    }
}

// Builds the text in a local string, so out keeps its old value when a code is refused. A code
// that truncates to 0 ends the list; later codes are neither used nor checked.
int CodesToText(const double *codes, size_t count, bool utf8, std::string *out)
{
    std::string text;
    for (size_t i = 0; i < count; i++) {
        int64_t c = TruncateToInt64(codes[i]);
        if (c == 0) break;
        if (utf8) {
            if (c < 0 || c > 0x10FFFF) return ERR_WRONGUSAGE;
            AppendCode(&text, uint32_t(c), true);
        } else {
            // Byte mode keeps the low 8 bits instead of refusing large codes: 321 is 0x141 and
            // gives 0x41, "A".
            text.push_back(char(c & 0xFF));
        }
    }
    *out = std::move(text);
    return 0;
}

int TestTextClass(lvText s, long long pos, lvTextClass cls, bool utf8, int *result)
{
    size_t at;
    if (int err = CheckedCharOffset(s, pos, utf8, &at)) return err;
    int w;
    uint32_t c = CharAt(s, at, utf8, &w);
    // Indexed by the lvTextClass value, so the order must follow that enum and a new class needs
    // its letter here. TEXTCLASS_PRINT is answered by IsPrintChar and does not read the table.
    static const char letters[] = {'w', 'a', 'c', 'd', 'g', 'l', 0, 'p', 's', 'u', 'x'};
    if (cls == TEXTCLASS_PRINT) *result = IsPrintChar(c, utf8);
    else *result = TestCharClass(c, letters[cls], utf8);
    return 0;
}

int TextByteOffset(lvText s, long long pos, bool utf8, long long *offset)
{
    size_t at;
    if (int err = CheckedCharOffset(s, pos, utf8, &at)) return err;
    *offset = (long long)at;
    return 0;
}

// The reverse of TextByteOffset. In "aéb" the bytes 1 and 2 both belong to "é" and give index 1,
// while byte 3 gives 2.
int TextCharIndex(std::string_view s, long long offset, bool utf8, long long *index)
{
    if (offset < 0 || offset >= (long long)s.size()) return ERR_WRONGUSAGE;
    if (!utf8) {
        *index = offset;
        return 0;
    }
    // A continuation byte belongs to the character of its lead byte.
    size_t at = size_t(offset);
    while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) at--;
    long long n = 0;
    // Counts the characters before at: a lead byte takes up to three continuation bytes with it,
    // and a stray continuation byte counts as a character of its own, so malformed text still gets
    // an index.
    for (size_t i = 0; i < at;) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        i++;
        if (b >= 0xC0)
            for (int k = 0; k < 3 && i < at && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; k++) i++;
        n++;
    }
    *index = n;
    return 0;
}

int TextCharBytes(lvText s, long long pos, bool utf8, long long *bytes)
{
    size_t at;
    if (int err = CheckedCharOffset(s, pos, utf8, &at)) return err;
    int w;
    CharAt(s, at, utf8, &w);
    *bytes = w;
    return 0;
}

int ConvertTextEncoding(std::string_view s, int from, int to, std::string *out)
{
    // The text ends at its first zero byte; without one, find gives npos and all of s is kept.
    s = s.substr(0, s.find('\0'));
    // Equal encodings are a plain copy, tested before the range check, so the numbers themselves
    // are not examined in that case.
    if (from == to) {
        out->assign(s);
        return 0;
    }
    if (!((from == 0 && to == 1) || (from == 1 && to == 0))) return ERR_TEXTCONVERT;
    out->clear();
    for (size_t i = 0; i < s.size();) {
        int w;
        // ISO-8859-1 bytes are equal to their Unicode codes, so no table is needed. Towards it,
        // codes from 256 up have no byte and become a question mark: "é" (U+00E9) gives the byte
        // E9, "€" (U+20AC) gives "?".
        uint32_t c = CharAt(s, i, from == 1, &w);
        if (to == 1) AppendCode(out, c, true);
        else out->push_back(c < 256 ? char(c) : '?');
        i += size_t(w);
    }
    return 0;
}

int CollateText(std::string_view a, std::string_view b, bool caseSensitive)
{
    // The runtime's collation reads terminated texts.
    std::string ta(a), tb(b);
    return CollateStrings(ta.c_str(), tb.c_str(), caseSensitive ? 1 : 0);
}

// ============================================================================
// Numbers
// ============================================================================

void ReadLeadingNumber(std::string_view s, double *value, long long *consumed)
{
    size_t used;
    int error;
    // On a parse error both results are 0, whatever the parser left in used.
    double v = ParseNumberText(s.data(), TextEnd(s), &used, &error);
    *value = error ? 0 : v;
    *consumed = error ? 0 : (long long)used;
}

// Writes n with up to 14 significant digits, then cuts the fraction to decimals digits without
// rounding: 2.789 with 2 gives "2.78". Missing digits are not filled up with zeros.
void FormatStrStr(double n, long long decimals, std::string *out)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::general, 14);
    std::string_view text(buf, size_t(r.ptr - buf));
    size_t point = text.find('.');
    // Without a point there is nothing to cut, so whole numbers and forms such as "1e+20" are
    // returned as they are, whatever decimals says.
    if (point == std::string_view::npos) {
        out->assign(text);
        return;
    }
    size_t e = text.find_first_of("eE");
    std::string_view exponent = e == std::string_view::npos ? std::string_view() : text.substr(e);
    std::string_view fraction = text.substr(point + 1, (e == std::string_view::npos ? text.size() : e) - point - 1);
    out->assign(text.substr(0, point));
    if (decimals != 0) {
        out->push_back('.');
        if (decimals > 0) out->append(fraction.substr(0, size_t(decimals)));
    }
    // The exponent is put back after the cut, as the value would change without it: 1.5e+20 with 0
    // decimals gives "1e+20".
    out->append(exponent);
}

void FormatHexStr(double n, std::string *out)
{
    // Negative numbers show their 64-bit two's complement.
    uint64_t v = uint64_t(TruncateToInt64(n));
    // 64 bits need at most 16 hexadecimal digits, so the conversion cannot run out of room. -1
    // gives "$FFFFFFFFFFFFFFFF".
    char buf[17];
    auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    out->assign(1, '$');
    for (char *p = buf; p < r.ptr; p++) out->push_back(*p >= 'a' ? char(*p - 32) : *p);
}

void FormatBinStr(double n, int type, std::string *out)
{
    // The type fixes the number of digits, leading zeros included: 5 as a byte gives "00000101".
    // Higher bits are dropped, so 256 as a byte gives eight zeros; an unknown type gives an empty
    // text.
    int bits = type == TEXTTYPE_INTEGER ? 32 : type == TEXTTYPE_SHORT ? 16 : type == TEXTTYPE_BYTE ? 8 : 0;
    uint32_t v = uint32_t(uint64_t(TruncateToInt64(n)));
    out->clear();
    for (int i = bits - 1; i >= 0; i--) out->push_back((v >> i) & 1 ? '1' : '0');
}

int PadNumber(double n, long long length, std::string *out)
{
    int32_t v = TruncateToInt32(n);
    if (v < 0 || length <= 0) return ERR_WRONGUSAGE;
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    size_t digits = size_t(r.ptr - buf);
    // length is a minimum: 7 with 3 gives "007", while 12345 with 3 stays "12345".
    size_t zeros = length > (long long)digits ? size_t(length) - digits : 0;
    // The length comes from the script: a text that cannot be had is 1000, not a throw.
    if (zeros > kMaxTextBytes) return ERR_MEM;
    try {
        out->reserve(zeros + digits);
    } catch (std::bad_alloc &) {
        return ERR_MEM;
    }
    out->assign(zeros, '0');
    out->append(buf, digits);
    return 0;
}

// Only a bad base is an error. Text that is not wholly a number, apart from surrounding white
// space and a sign, gives 0 with a success code: "7f" in base 16 gives 127, "12a" in base 10 gives
// 0.
int ParseIntegerInBase(std::string_view s, long long base, double *value)
{
    if (base < 2 || base > 36) return ERR_WRONGUSAGE;
    *value = 0;
    size_t i = 0;
    while (i < s.size() && IsSpaceByte(s[i])) i++;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (base == 16 && i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) i += 2;
    // The negative side reaches one further, to 2^63, which is why the magnitude is kept unsigned.
    uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX), v = 0;
    bool any = false, saturated = false;
    for (; i < s.size(); i++) {
        char c = s[i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : c >= 'A' && c <= 'Z' ? c - 'A' + 10 : 99;
        if (d >= base) break;
        any = true;
        // Asks whether v * base + d would exceed limit without computing it. In base 10 with v =
        // 922337203685477580 the digit 7 still fits, while 8 saturates. Later digits are still
        // read, so that trailing junk is noticed.
        if (!saturated && v > (limit - uint64_t(d)) / uint64_t(base)) saturated = true;
        if (!saturated) v = v * uint64_t(base) + uint64_t(d);
    }
    while (i < s.size() && IsSpaceByte(s[i])) i++;
    if (!any || i < s.size()) return 0;
    if (saturated) v = limit;
    *value = negative ? -double(v) : double(v);
    return 0;
}

int FormatNumberText(double n, long long decimals, std::string_view point, std::string_view sep,
                     std::string *out)
{
    if (decimals < 0 || decimals > 17 || point.size() > 4 || sep.size() > 4) return ERR_WRONGUSAGE;
    // The longest result is a sign, 309 digits, the point and 17 decimals, 328 bytes in all.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::fixed, int(decimals));
    std::string_view text(buf, r.ec == std::errc() ? size_t(r.ptr - buf) : 0);
    size_t dot = text.find('.');
    size_t intEnd = dot == std::string_view::npos ? text.size() : dot;
    size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    size_t digits = intEnd - sign;
    // Size of the leading group, 1 to 3. 1234567 has 7 digits, so the first group is 1 and
    // separators follow after digits 1 and 4: "1,234,567".
    size_t group = digits % 3 == 0 ? 3 : digits % 3;
    out->clear();
    out->append(text.substr(0, sign));
    for (size_t i = sign; i < intEnd; i++) {
        out->push_back(text[i]);
        size_t done = i - sign + 1;
        bool groupEnds = done >= group && (done - group) % 3 == 0;
        // No separator goes after the last digit, nor before anything that is not a digit, which
        // covers the non-numeric texts for infinity and NaN.
        if (groupEnds && i + 1 < intEnd && text[i + 1] >= '0' && text[i + 1] <= '9') out->append(sep);
    }
    if (dot != std::string_view::npos) {
        out->append(point);
        out->append(text.substr(dot + 1));
    }
    return 0;
}

// 0 marks an unknown type, which both callers turn into ERR_WRONGUSAGE.
static int TypedSize(int type)
{
    switch (type) {
    case TEXTTYPE_INTEGER: return 4;
    case TEXTTYPE_SHORT: return 2;
    case TEXTTYPE_BYTE: return 1;
    case TEXTTYPE_FLOAT: return 4;
    case TEXTTYPE_DOUBLE: return 8;
    default: return 0;
    }
}

int ReadTypedBytes(std::string_view s, int type, bool little, double *value)
{
    int size = TypedSize(type);
    if (!size) return ERR_WRONGUSAGE;
    if (s.size() < size_t(size)) return ERR_MEMRANGE;
    uint64_t bits = 0;
    // Collects from the most significant byte down, whatever the machine's own byte order. The
    // little-endian short 34 12 is read at k = 1, then k = 0, giving 0x1234. Whole-number types
    // are unsigned: the byte FF reads as 255.
    for (int i = 0; i < size; i++) {
        int k = little ? size - 1 - i : i;
        bits = (bits << 8) | static_cast<unsigned char>(s[size_t(k)]);
    }
    if (type == TEXTTYPE_FLOAT) {
        // The bits are copied into a float of the same size and only then widened; converting the
        // integer itself would give a different number.
        uint32_t b32 = uint32_t(bits);
        float f;
        std::memcpy(&f, &b32, 4);
        *value = f;
    } else if (type == TEXTTYPE_DOUBLE) {
        double d;
        std::memcpy(&d, &bits, 8);
        *value = d;
    } else {
        *value = double(bits);
    }
    return 0;
}

int WriteTypedBytes(double n, int type, bool little, std::string *out)
{
    int size = TypedSize(type);
    if (!size) return ERR_WRONGUSAGE;
    uint64_t bits;
    if (type == TEXTTYPE_FLOAT) {
        float f = float(n);
        uint32_t b32;
        std::memcpy(&b32, &f, 4);
        bits = b32;
    } else if (type == TEXTTYPE_DOUBLE) {
        std::memcpy(&bits, &n, 8);
    } else {
        // The loop below stores just the low bytes, so values outside the type wrap: 300 as a byte
        // becomes 2C (44), and -1 becomes FF.
        bits = uint64_t(TruncateToInt64(n));
    }
    out->assign(size_t(size), '\0');
    // i counts from the least significant byte and k is its place in the text: 258 as a short
    // gives 02 01 little-endian and 01 02 otherwise.
    for (int i = 0; i < size; i++) {
        int k = little ? i : size - 1 - i;
        (*out)[size_t(k)] = char((bits >> (8 * i)) & 0xFF);
    }
    return 0;
}

// ============================================================================
// FormatStr
// ============================================================================

enum { FORMAT_MAXSPEC = 32, FORMAT_MAXPIECE = 511 };

// The C locale for number formatting, made once.
static locale_t FormattingLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Formats one number conversion built from checked parts only (flags, width,
// precision, conversion letter), never from user text as such.
template <typename T>
static void AppendFormatted(std::string *out, const std::string &conv_text, T value)
{
    char buf[FORMAT_MAXPIECE + 1];
    // uselocale switches the calling thread only. The old locale is restored before the result is
    // examined, so the early return below leaves it restored too.
    locale_t old = uselocale(FormattingLocale());
    int n = std::snprintf(buf, sizeof buf, conv_text.c_str(), value);
    uselocale(old);
    if (n < 0) return;
    // snprintf reports the full length even when it had to cut, so the count is clamped to what
    // buf holds. Using the count and not a terminator also keeps the zero byte that "%c" gives for
    // 0.
    out->append(buf, size_t(n) < sizeof buf ? size_t(n) : size_t(FORMAT_MAXPIECE));
}

// "%s" by hand, so that zero bytes inside the string survive.
static void AppendFormattedString(std::string *out, std::string_view text, bool left, long long width,
                                  long long precision)
{
    // Precision and width count bytes here; a negative precision means no limit.
    if (precision >= 0 && (long long)text.size() > precision) text = text.substr(0, size_t(precision));
    std::string piece;
    size_t pad = width > (long long)text.size() ? size_t(width) - text.size() : 0;
    if (!left) piece.append(pad, ' ');
    piece.append(text);
    if (left) piece.append(pad, ' ');
    out->append(piece.substr(0, FORMAT_MAXPIECE));
}

// Quotes, backslashes and newlines get a backslash before them, and the newline itself stays. A
// zero byte becomes three digits, so that a digit following it cannot be read as part of the
// escape.
static void AppendQuoted(std::string *out, std::string_view text)
{
    out->push_back('"');
    for (char c : text) {
        if (c == '"' || c == '\\' || c == '\n') {
            out->push_back('\\');
            out->push_back(c);
        } else if (c == '\0') {
            out->append("\\000");
        } else {
            out->push_back(c);
        }
    }
    out->push_back('"');
}

// Copies plain text and replaces each conversion by an argument fetched through args. The result
// is built in a local string, so *result is unchanged on any error return.
int FormatText(std::string_view fmt, const lvFormatArgs *args, std::string *result)
{
    std::string text;
    std::string *out = &text;
    // The first conversion asks for argument 2, and each later one for the next. "%%" takes no
    // argument.
    int argIndex = 2;
    for (size_t i = 0; i < fmt.size();) {
        char c = fmt[i];
        if (c != '%') {
            out->push_back(c);
            i++;
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out->push_back('%');
            i += 2;
            continue;
        }
        size_t begin = i++;
        // The piece's own conversion, rebuilt as it is read: "%", the flags, width, precision.
        std::string conv_text(1, '%');
        while (i < fmt.size() && std::strchr("-+ #0", fmt[i]) && fmt[i]) conv_text.push_back(fmt[i++]);
        const bool leftAligned = conv_text.find('-') != std::string::npos;
        // -1 means not given. A point without digits sets the precision to 0, which differs from
        // having none.
        long long width = -1, precision = -1;
        // Reads all the digits but stops accumulating once the value exceeds 511, so a long run
        // cannot overflow: 9999 stays at 999 and is cut to 511 below.
        auto readDigits = [&](long long *v) {
            if (i >= fmt.size() || fmt[i] < '0' || fmt[i] > '9') return;
            *v = 0;
            for (; i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9'; i++)
                *v = *v > FORMAT_MAXPIECE ? *v : *v * 10 + (fmt[i] - '0');
        };
        readDigits(&width);
        if (i < fmt.size() && fmt[i] == '.') {
            i++;
            precision = 0;
            readDigits(&precision);
        }
        // Besides a format that ends early, this refuses a conversion of more than 32 bytes,
        // counted from "%" to its letter.
        if (i >= fmt.size() || i - begin + 1 > FORMAT_MAXSPEC) return ERR_WRONGUSAGE;
        char conv = fmt[i++];
        // Length modifiers, "*" and "n" are not in the set and are refused, so each conversion
        // uses exactly one argument of a type chosen below.
        if (!std::strchr("eEfgGdicouxXsq", conv)) return ERR_WRONGUSAGE;
        // Width and precision beyond one piece's bound change nothing visible.
        if (width > FORMAT_MAXPIECE) width = FORMAT_MAXPIECE;
        if (precision > FORMAT_MAXPIECE) precision = FORMAT_MAXPIECE;
        if (width >= 0) conv_text += std::to_string(width);
        if (precision >= 0) {
            conv_text.push_back('.');
            conv_text += std::to_string(precision);
        }
        int code;
        if (conv == 's' || conv == 'q') {
            std::string arg;
            if ((code = args->getString(args->user, argIndex++, &arg))) return code;
            // "%q" ignores flags, width and precision. A "%s" string of 100 bytes or more without
            // a precision is appended whole, without padding and without the 511-byte cut.
            if (conv == 'q') AppendQuoted(out, arg);
            else if (precision >= 0 || arg.size() < 100)
                AppendFormattedString(out, arg, leftAligned, width, precision);
            else out->append(arg);
            continue;
        }
        double v;
        if ((code = args->getNumber(args->user, argIndex++, &v))) return code;
        conv_text.push_back(conv);
        // The value's C type must match the letter, as snprintf cannot check it: double for the
        // floating forms, int for c, d and i, unsigned for the rest. Whole numbers keep their low
        // 32 bits, so "%d" of 3000000000 prints -1294967296 and "%x" of -1 prints ffffffff.
        if (std::strchr("eEfgG", conv)) AppendFormatted(out, conv_text, v);
        else if (conv == 'c') AppendFormatted(out, conv_text, int(static_cast<unsigned char>(TruncateToInt32(v))));
        else if (conv == 'd' || conv == 'i') AppendFormatted(out, conv_text, int(TruncateToInt32(v)));
        else AppendFormatted(out, conv_text, unsigned(uint32_t(uint64_t(TruncateToInt64(v)))));
    }
    *result = std::move(text);
    return 0;
}

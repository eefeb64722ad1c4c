// encoding.cpp - text encodings: UTF-8 and ISO-8859-1 engines, classes, case, comparison.
//
// Depends on: runtime/unicode_tables.* (generated), platform/lvplatform.h (allocator),
// the C library's locale functions for collation (a private locale object; the process
// locale is never changed).
// Limits: simple case mapping only; class tests are one table lookup (ISO-8859-1, and
// Unicode below U+0800) or one binary search over at most 1023 rows (the rest of
// Unicode); nothing on those paths allocates.
#include "runtime/encoding.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <mutex>

#include <immintrin.h>

#include "base/lvcpu.h"
#include "platform/lvplatform.h"
#include "runtime/unicode_tables.h"

// ==== Encoding state ======================================================================

// Run-wide encoding flags.
struct lvEncodingState {
    int encoding;  // current encoding: LV_ENCODING_UTF8 (initial) or LV_ENCODING_LATIN1
};

// One plain variable serves the whole process, with no lock, so a change takes effect in the next
// call of whatever thread asks.
static lvEncodingState g_encoding = {LV_ENCODING_UTF8};

int GetGlobalEncoding() { return g_encoding.encoding; }
// Any value other than LV_ENCODING_LATIN1 is stored as UTF-8, so the state holds one of two values
// and the tests further down need not handle a third.
void SetGlobalEncoding(int encoding) {
    g_encoding.encoding = encoding == LV_ENCODING_LATIN1 ? LV_ENCODING_LATIN1 : LV_ENCODING_UTF8;
    // File names go to the system as UTF-8: the platform converts ISO-8859-1 names.
    SetScriptEncoding(g_encoding.encoding == LV_ENCODING_UTF8);
}

// Switches the run to ISO-8859-1 and converts the given texts where they stand; null entries are
// skipped. Pass a text once: in a second run the Latin-1 pair C3 A9 would be read as a UTF-8
// sequence and collapse to E9.
void SwitchTextsToLatin1(char *const *texts, size_t count) {
    SetGlobalEncoding(LV_ENCODING_LATIN1);
    for (size_t i = 0; i < count; i++)
        if (texts[i]) Utf8ToLatin1InPlace(texts[i]);
}

// Writes one character in the current encoding plus a NUL and returns its length without the NUL.
// The buffer needs 5 bytes, for a 4-byte sequence and its NUL. In ISO-8859-1 a code of 256 or more
// becomes '?'.
int EncodeChar(char *buffer, uint32_t code) {
    if (g_encoding.encoding == LV_ENCODING_UTF8) {
        int n = PutUtf8(buffer, code);
        buffer[n] = 0;
        return n;
    }
    buffer[0] = code < 256 ? (char)code : '?';
    buffer[1] = 0;
    return 1;
}

// ==== UTF-8 ===============================================================================

// Continuation bytes that follow each lead byte, by the general (pre-2003) rule.
static inline int TrailingBytes(unsigned char b) {
    // Continuation bytes 0x80-0xBF give 0 just like ASCII, so a caller that must tell them apart
    // has to test for them itself.
    if (b < 0xC0) return 0;
    if (b < 0xE0) return 1;
    if (b < 0xF0) return 2;
    if (b < 0xF8) return 3;
    if (b < 0xFC) return 4;
    return 5;
}

// What accumulating a sequence six bits at a time adds in its marker bits.
static const uint32_t kUtf8Offsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                         0x03C82080u, 0xFA082080u, 0x82082080u};

static inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence at p (before end), 0 when it is not well-formed.
static int WellFormedLength(const unsigned char *p, const unsigned char *end) {
    // Reads p[0] unchecked, so p must lie before end.
    unsigned char b = p[0];
    if (b < 0x80) return 1;
    // C0 and C1 could only begin overlong forms of ASCII, and leads above F4 would pass U+10FFFF.
    if (b < 0xC2 || b > 0xF4) return 0;
    int n = TrailingBytes(b) + 1;
    // Has to come before p[1] is read: a sequence cut off by end counts as ill-formed and is not
    // read past it.
    if (end - p < n) return 0;
    unsigned char b1 = p[1];
    if (!IsContinuation(b1)) return 0;
    // For four lead bytes the second byte has a narrower range. E0 needs at least A0 (U+0800) and
    // F0 at least 90 (U+10000), or the form is overlong; ED stops at 9F because ED A0 80 would be
    // the surrogate U+D800; F4 stops at 8F, where U+10FFFF ends.
    if (b == 0xE0 && b1 < 0xA0) return 0;
    if (b == 0xED && b1 > 0x9F) return 0;
    if (b == 0xF0 && b1 < 0x90) return 0;
    if (b == 0xF4 && b1 > 0x8F) return 0;
    for (int i = 2; i < n; i++)
        if (!IsContinuation(p[i])) return 0;
    return n;
}

// Bytes this thread's ValidateUtf8 calls have read, and its walks over well-formed text.
static thread_local uint64_t t_utf8Checked = 0;
static thread_local uint64_t t_utf8Walked = 0;

// The counters belong to the calling thread and are not reset here, so the cost of one operation
// is the difference between two readings.
uint64_t Utf8BytesChecked() { return t_utf8Checked; }
uint64_t Utf8BytesWalked() { return t_utf8Walked; }
void AddUtf8BytesWalked(uint64_t bytes) { t_utf8Walked += bytes; }

// Checks a text and counts its characters in one pass, stopping at the first ill-formed byte. On
// failure *countOut still receives the number of characters before that byte. An empty text is
// valid with a count of 0.
bool ValidateUtf8(const char *text, size_t length, size_t *countOut) {
    const unsigned char *p = (const unsigned char *)text;
    const unsigned char *end = p + length;
    size_t count = 0;
    bool ok = true;
    while (p < end) {
        // Most text is ASCII: runs of it pass 32 bytes, then eight bytes at a time.
        while (end - p >= 32) {
            uint64_t w[4];
            // memcpy lets the words be loaded from an address of any alignment.
            memcpy(w, p, 32);
            // A set top bit somewhere in the 32 bytes ends the fast run; the 8-byte loop then
            // takes what ASCII it still can before a single character is decoded.
            if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
            p += 32;
            count += 32;
        }
        while (end - p >= 8) {
            uint64_t eight;
            memcpy(&eight, p, 8);
            if (eight & 0x8080808080808080ull) break;
            p += 8;
            count += 8;
        }
        // The two ASCII loops may have used up the text exactly, and WellFormedLength reads its
        // first byte without a check.
        if (p >= end) break;
        int n = WellFormedLength(p, end);
        if (n == 0) {
            ok = false;
            break;
        }
        p += n;
        count++;
    }
    // After a failure p still points at the offending byte, so just the accepted prefix is added.
    t_utf8Checked += (uint64_t)(p - (const unsigned char *)text);
    if (countOut) *countOut = count;
    return ok;
}

// ---- Walks over well-formed UTF-8 -------------------------------------------------------
// In well-formed text every byte outside 0x80-0xBF begins a character, so counting and
// skipping characters is counting those bytes, 16 or 32 at a time.

static inline bool IsLeadByte(unsigned char b) { return (b & 0xC0) != 0x80; }

// Lead bytes of 16 bytes at p as bits (bit i for p[i]).
static inline uint32_t LeadMask16(const unsigned char *p) {
    __m128i v = _mm_loadu_si128((const __m128i *)p);
    // Continuation bytes are the signed values below -64.
    __m128i cont = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
    // The compare marks continuation bytes, so the mask is inverted to mark leads. The inversion
    // also sets the upper 16 bits, which belong to no byte; without the 0xFFFF mask they would add
    // 16 to each popcount.
    return ~(uint32_t)_mm_movemask_epi8(cont) & 0xFFFFu;
}

// The target attribute lets this be built whatever the build's own CPU flags are, so it may be
// called only after LV_CPU_HAS(AVX2) has said yes. That holds for the other functions with this
// attribute too.
__attribute__((target("avx2,popcnt"))) static size_t CountLeadsAvx2(const unsigned char *p, size_t n) {
    size_t count = 0, i = 0;
    const __m256i limit = _mm256_set1_epi8(-64);
    for (; i + 32 <= n; i += 32) {
        __m256i v = _mm256_loadu_si256((const __m256i *)(p + i));
        // With the operands in this order, "limit greater than v" picks the bytes below -64 as
        // signed values, 0x80 to 0xBF, which are the continuation bytes.
        uint32_t cont = (uint32_t)_mm256_movemask_epi8(_mm256_cmpgt_epi8(limit, v));
        count += 32 - (size_t)_mm_popcnt_u32(cont);
    }
    // Bytes left after the last whole block are tested singly: of 70 bytes, 64 go through two
    // vector steps and 6 through this loop.
    for (; i < n; i++) count += IsLeadByte(p[i]);
    return count;
}

static size_t CountLeadsSse2(const unsigned char *p, size_t n) {
    size_t count = 0, i = 0;
    for (; i + 16 <= n; i += 16) count += (size_t)__builtin_popcount(LeadMask16(p + i));
    for (; i < n; i++) count += IsLeadByte(p[i]);
    return count;
}

// The text must be well-formed already, since nothing is decoded: each byte outside 0x80-0xBF
// counts as one character. Texts below 256 bytes take the 16-byte loop even on a CPU with AVX2.
size_t CountWellFormedUtf8Chars(const char *text, size_t bytes) {
    t_utf8Walked += bytes;
    const unsigned char *p = (const unsigned char *)text;
    if (bytes >= 256 && LV_CPU_HAS(AVX2)) return CountLeadsAvx2(p, bytes);
    return CountLeadsSse2(p, bytes);
}

// Lead bytes of the 64 bytes at p.
__attribute__((target("avx2,popcnt"))) static inline size_t Leads64Avx2(const unsigned char *p) {
    const __m256i limit = _mm256_set1_epi8(-64);
    __m256i a = _mm256_loadu_si256((const __m256i *)p), b = _mm256_loadu_si256((const __m256i *)(p + 32));
    uint32_t ca = (uint32_t)_mm256_movemask_epi8(_mm256_cmpgt_epi8(limit, a));
    uint32_t cb = (uint32_t)_mm256_movemask_epi8(_mm256_cmpgt_epi8(limit, b));
    return 64 - (size_t)_mm_popcnt_u32(ca) - (size_t)_mm_popcnt_u32(cb);
}

// Whole 64-byte blocks from p forward whose lead bytes stay within *n: their bytes, *n
// less their leads.
__attribute__((target("avx2,popcnt"))) static size_t SkipBlocksAvx2(const unsigned char *p, size_t avail, size_t *n) {
    size_t i = 0;
    for (; i + 64 <= avail; i += 64) {
        size_t leads = Leads64Avx2(p + i);
        // A block with exactly *n leads is still taken and leaves *n at 0. The caller's byte loop
        // then passes the remaining continuation bytes and stops at the next lead, which is the
        // wanted character.
        if (leads > *n) break;
        *n -= leads;
    }
    return i;
}

// The same backward from end: whole blocks with fewer than *n leads.
__attribute__((target("avx2,popcnt"))) static size_t SkipBlocksBackAvx2(const unsigned char *end, size_t avail,
                                                                        size_t *n) {
    size_t i = 0;
    for (; i + 64 <= avail; i += 64) {
        size_t leads = Leads64Avx2(end - i - 64);
        // Here an equal count must stop the walk, unlike in the forward version: with *n = 3 and
        // three leads in the block, the third lead from the end lies inside it and the byte loop
        // has to land on it.
        if (leads >= *n) break;
        *n -= leads;
    }
    return i;
}

// Returns the byte offset of character n, counted from 0, or length when the text has no more than
// n characters. In 61 C3 A9 62 with n = 2, the leads 61 and C3 bring n to 0, A9 is passed as a
// continuation byte, and the walk stops at 62, offset 3.
size_t SkipWellFormedUtf8Chars(const char *text, size_t length, size_t n) {
    const unsigned char *start = (const unsigned char *)text, *p = start, *end = start + length;
    // Whole blocks whose lead bytes do not reach character n, then byte by byte: the
    // answer is the offset of the lead byte that begins character n.
    if (length >= 256 && LV_CPU_HAS(AVX2)) p += SkipBlocksAvx2(p, length, &n);
    while (end - p >= 16) {
        size_t leads = (size_t)__builtin_popcount(LeadMask16(p));
        // The same rule as in SkipBlocksAvx2: equal counts may be skipped whole, larger ones hold
        // the target.
        if (leads > n) break;
        n -= leads;
        p += 16;
    }
    for (; p < end; p++)
        if (IsLeadByte(*p)) {
            if (n == 0) break;
            n--;
        }
    t_utf8Walked += (uint64_t)(p - start);
    return (size_t)(p - start);
}

// Returns the offset where the last n characters begin, or 0 when there are fewer. In 61 C3 A9 62
// with n = 2, the lead 62 brings n to 1 and C3 brings it to 0, giving offset 1.
size_t SkipWellFormedUtf8CharsBack(const char *text, size_t length, size_t n) {
    const unsigned char *start = (const unsigned char *)text, *end = start + length, *p = end;
    // Needed as a separate case: the byte loop decrements n before testing it, so a 0 would wrap
    // around and the walk would run to the start of the text.
    if (n == 0) return length;
    if (length >= 256 && LV_CPU_HAS(AVX2)) p -= SkipBlocksBackAvx2(end, length, &n);
    while (p - start >= 16) {
        size_t leads = (size_t)__builtin_popcount(LeadMask16(p - 16));
        if (leads >= n) break;
        n -= leads;
        p -= 16;
    }
    while (p > start) {
        p--;
        if (IsLeadByte(*p) && --n == 0) break;
    }
    t_utf8Walked += (uint64_t)(end - p);
    return (size_t)(p - start);
}

// Names the widest path this CPU allows; shorter texts still go through the SSE2 loops.
const char *Utf8SimdName() { return LV_CPU_HAS(AVX2) ? "AVX2" : "SSE2"; }

// An ill-formed text gives 0, the same as an empty one, so a caller that must tell them apart has
// to pass invalidOut.
size_t CountUtf8CharsChecked(const char *text, size_t length, int *invalidOut) {
    size_t count = 0;
    bool ok = ValidateUtf8(text, length, &count);
    if (invalidOut) *invalidOut = ok ? 0 : 1;
    return ok ? count : 0;
}

size_t CountValidUtf8Chars(const char *text, int *invalidOut) {
    return CountUtf8CharsChecked(text, strlen(text), invalidOut);
}

// A lenient decoder that returns the bytes used. A lead byte whose sequence is cut off or broken
// is taken as a character of its own value, one byte long, so a loop advances as long as p is
// before end. Overlong forms and surrogates are not refused: C0 80 decodes to 0. Code that must
// reject them calls WellFormedLength or ValidateUtf8 first.
int DecodeUtf8(const char *pc, const char *endc, uint32_t *codeOut) {
    const unsigned char *p = (const unsigned char *)pc;
    const unsigned char *end = (const unsigned char *)endc;
    if (p >= end) {
        *codeOut = 0;
        return 0;
    }
    unsigned char b = p[0];
    if (b < 0xC0) {  // ASCII, or a stray continuation byte taken as itself
        *codeOut = b;
        return 1;
    }
    int n = TrailingBytes(b);
    // The sequence needs n + 1 bytes including the lead; this keeps the loop below from reading at
    // or past end.
    if (end - p <= n) {
        *codeOut = b;
        return 1;
    }
    uint32_t code = b;
    for (int i = 1; i <= n; i++) {
        if (!IsContinuation(p[i])) {
            *codeOut = b;
            return 1;
        }
        // Marker bits are left in the sum and taken off once at the end. For E2 82 AC the sum goes
        // 0xE2, 0x3902, 0xE412C, and subtracting 0xE2080 leaves 0x20AC. Longer forms wrap in 32
        // bits, which the unsigned subtraction undoes.
        code = (code << 6) + p[i];
    }
    *codeOut = code - kUtf8Offsets[n];
    return n + 1;
}

// Groups by the continuation bytes that actually follow, not by the length the lead byte
// announces, so the code is meaningful for well-formed text only. At or past length it returns 0
// and leaves *position alone.
uint32_t NextUtf8CodePointBounded(size_t *position, size_t length, const char *text) {
    const unsigned char *s = (const unsigned char *)text;
    size_t pos = *position;
    if (pos >= length) return 0;
    uint32_t code = s[pos++];
    int extra = 0;
    while (pos < length && IsContinuation(s[pos])) {
        code = (code << 6) + s[pos++];
        extra++;
    }
    *position = pos;
    // kUtf8Offsets has six entries, so a longer run must not reach the lookup. The whole run has
    // been consumed by now and counts as a single '?'.
    if (extra > 5) return '?';
    return code - kUtf8Offsets[extra];
}

// The terminating NUL is consumed like another character: the call returns 0 with *position one
// past it, so a loop has to stop on 0 rather than call again.
uint32_t NextUtf8CodePoint(const char *text, size_t *position) {
    // A NUL is no continuation byte, so the bounded walk stops at the end by itself.
    return NextUtf8CodePointBounded(position, (size_t)-1, text);
}

// Writes 1 to 4 bytes without a NUL and returns their number. U+20AC takes the third branch:
// 0xE0|2, 0x80|2, 0x80|0x2C, that is E2 82 AC. Surrogate codes are encoded like other three-byte
// values.
int PutUtf8(char *buffer, uint32_t code) {
    unsigned char *b = (unsigned char *)buffer;
    if (code < 0x80) {
        b[0] = (unsigned char)code;
        return 1;
    }
    if (code < 0x800) {
        b[0] = (unsigned char)(0xC0 | (code >> 6));
        b[1] = (unsigned char)(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        b[0] = (unsigned char)(0xE0 | (code >> 12));
        b[1] = (unsigned char)(0x80 | ((code >> 6) & 0x3F));
        b[2] = (unsigned char)(0x80 | (code & 0x3F));
        return 3;
    }
    if (code <= 0x10FFFF) {
        b[0] = (unsigned char)(0xF0 | (code >> 18));
        b[1] = (unsigned char)(0x80 | ((code >> 12) & 0x3F));
        b[2] = (unsigned char)(0x80 | ((code >> 6) & 0x3F));
        b[3] = (unsigned char)(0x80 | (code & 0x3F));
        return 4;
    }
    // Codes above U+10FFFF shrink to one '?', so a 4-byte buffer is enough whatever code is
    // passed.
    b[0] = '?';
    return 1;
}

// Returns a success flag, not a length: 0 means the code was out of range and the buffer holds
// "?". The buffer needs 5 bytes.
int EncodeUtf8(char *buffer, uint32_t code) {
    int n = PutUtf8(buffer, code);
    buffer[n] = 0;
    return code <= 0x10FFFF ? 1 : 0;
}

// A sequence for navigation: one byte and at most three continuation bytes after it.
static inline size_t NavSequenceLength(const unsigned char *s, size_t avail) {
    // The result is at least 1, which keeps the navigation loops moving on ill-formed text; avail
    // must therefore be at least 1 too.
    size_t n = 1;
    while (n < 4 && n < avail && IsContinuation(s[n])) n++;
    return n;
}

// Stops early at the NUL, so an n beyond the end gives the length of the text. The unlimited avail
// is bounded by the NUL as well, since that is no continuation byte.
size_t Utf8ByteOffset(const char *text, size_t n) {
    const unsigned char *s = (const unsigned char *)text;
    size_t pos = 0;
    while (n > 0 && s[pos]) {
        pos += NavSequenceLength(s + pos, (size_t)-1);
        n--;
    }
    return pos;
}

// A character cut off by the limit still counts as one: E2 82 with bytes = 2 gives 1.
size_t Utf8CharCount(const char *text, size_t bytes) {
    const unsigned char *s = (const unsigned char *)text;
    size_t pos = 0, count = 0;
    while (pos < bytes) {
        pos += NavSequenceLength(s + pos, bytes - pos);
        count++;
    }
    return count;
}

const char *NextUtf8Char(const char *p, const char *end) {
    if (p >= end) return end;
    return p + NavSequenceLength((const unsigned char *)p, (size_t)(end - p));
}

// Steps back over as many continuation bytes as there are, while NextUtf8Char takes at most three.
// The two therefore mirror each other only where no character has a longer run.
const char *PrevUtf8Char(const char *p, const char *start) {
    if (p <= start) return start;
    p--;
    while (p > start && IsContinuation((unsigned char)*p)) p--;
    return p;
}

// Counts what DecodeUtf8 would return, so a broken sequence counts byte by byte: the cut-off pair
// E2 82 gives 2 here but 1 in Utf8CharCount. Bytes below 0xC0 are one character in either case and
// skip the decoder.
size_t CountUtf8Chars(const char *start, const char *end) {
    size_t count = 0;
    while (start < end) {
        uint32_t code;
        int n = (unsigned char)*start >= 0xC0 ? DecodeUtf8(start, end, &code) : 1;
        start += n;
        count++;
    }
    return count;
}

// Replaces ill-formed bytes with '?', one for one, so the output has exactly the length of the
// input and out needs strlen(text) + 1 bytes.
size_t SanitizeUtf8(const char *text, char *out) {
    const unsigned char *s = (const unsigned char *)text;
    const unsigned char *end = s + strlen(text);
    size_t o = 0;
    while (s < end) {
        unsigned char b = *s;
        if (b < 0x80) {
            out[o++] = (char)b;
            s++;
            continue;
        }
        // Legal shape by the lead byte alone (as the old 5- and 6-byte forms allow); the
        // decoded value then decides.
        int n = (b >= 0xC2 && b <= 0xFD) ? TrailingBytes(b) + 1 : 0;
        // The length test short-circuits the loop after it, so s[i] is not read beyond the end of
        // the text.
        bool shape = n > 0 && end - s >= n;
        for (int i = 1; shape && i < n; i++) shape = IsContinuation(s[i]);
        // Two-byte forms need no value check: with a lead of at least C2 they cannot be overlong
        // or reach the surrogates.
        if (shape && n >= 3) {
            uint32_t code = b;
            for (int i = 1; i < n; i++) code = (code << 6) + s[i];
            code -= kUtf8Offsets[n - 1];
            // Overlong forms are no legal sequence at all.
            static const uint32_t kMinimum[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
            // Indexed by the total length n. E0 80 80 decodes to 0, below the 0x800 a three-byte
            // form must reach, so its lead becomes '?' here and the two stray bytes follow in
            // later rounds.
            if (code < kMinimum[n]) {
                shape = false;
            } else if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
                for (int i = 0; i < n; i++) out[o++] = '?';
                s += n;
                continue;
            }
        }
        if (!shape) {
            out[o++] = '?';
            s++;
            continue;
        }
        memcpy(out + o, s, (size_t)n);
        o += (size_t)n;
        s += n;
    }
    out[o] = 0;
    return o;
}

// ==== Conversions =========================================================================

size_t Latin1ToUtf8Into(const char *text, char *buffer, size_t length) {
    // A length of 0 means "up to the NUL", a convention the other conversions share, so an empty
    // range can be passed only as an empty string. The buffer must hold twice the length plus one.
    if (length == 0) length = strlen(text);
    const unsigned char *s = (const unsigned char *)text;
    size_t o = 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char b = s[i];
        if (b < 0x80) {
            buffer[o++] = (char)b;
        } else if (b < 0xC0) {
            // Codes 0x80-0xBF keep their byte after a C2 lead; those from 0xC0 on take C3 and lose
            // 0x40, so E9 becomes C3 A9.
            buffer[o++] = (char)0xC2;
            buffer[o++] = (char)b;
        } else {
            buffer[o++] = (char)0xC3;
            buffer[o++] = (char)(b - 0x40);
        }
    }
    buffer[o] = 0;
    return o;
}

// The result comes from AllocMemory and belongs to the caller; null means the allocation failed.
// Room is taken for the worst case, where each byte becomes two.
char *Latin1ToUtf8(const char *text, size_t length) {
    if (length == 0) length = strlen(text);
    char *out = (char *)AllocMemory(2 * length + 1, 0);
    if (!out) return nullptr;
    Latin1ToUtf8Into(text, out, length);
    return out;
}

size_t Utf8ToLatin1Range(const char *text, char *buffer, size_t length, const char *sourcePosition,
                         char **outputPosition) {
    // Besides converting, this translates one position in the source into the matching position in
    // the output, for callers that hold a pointer into the text.
    if (length == 0) length = strlen(text);
    const char *p = text;
    const char *end = text + length;
    size_t o = 0;
    bool placed = false;
    while (p < end) {
        // Tested at character starts only, so a position inside a character maps to the output
        // after it: in C3 A9 78, a sourcePosition of text + 1 gives buffer + 1.
        if (!placed && sourcePosition && p >= sourcePosition) {
            if (outputPosition) *outputPosition = buffer + o;
            placed = true;
        }
        uint32_t code;
        p += DecodeUtf8(p, end, &code);
        buffer[o++] = code < 256 ? (char)code : '?';
    }
    // Covers a null sourcePosition and one at or past the end; both give the end of the output.
    if (!placed && outputPosition) *outputPosition = buffer + o;
    buffer[o] = 0;
    return o;
}

size_t Utf8ToLatin1Into(const char *text, char *buffer, size_t length) {
    return Utf8ToLatin1Range(text, buffer, length, nullptr, nullptr);
}

// Each output byte uses up at least one input byte, so length + 1 bytes are enough. The caller
// owns the result.
char *Utf8ToLatin1(const char *text, size_t length) {
    if (length == 0) length = strlen(text);
    char *out = (char *)AllocMemory(length + 1, 0);
    if (!out) return nullptr;
    Utf8ToLatin1Into(text, out, length);
    return out;
}

void Utf8ToLatin1InPlace(char *text) {
    // Every output byte comes from at least one input byte, so writing never overtakes
    // reading.
    const char *end = text + strlen(text);
    const char *p = text;
    char *o = text;
    while (p < end) {
        uint32_t code;
        p += DecodeUtf8(p, end, &code);
        *o++ = code < 256 ? (char)code : '?';
    }
    *o = 0;
}

// tags is a list of id and value pairs ended by an id of 0, and may be null. Id 1 gives the length
// of the text, the last one counting; other ids are ignored. Null is returned when no conversion
// applies to the pair of encodings as well as when memory runs out, so check the encodings before
// taking null as an error.
char *ConvertTextEncoding(const char *text, int from, int to, const uint32_t *tags) {
    size_t length = 0;
    for (const uint32_t *t = tags; t && t[0] != 0; t += 2)
        if (t[0] == 1) length = t[1];
    if (from == LV_ENCODING_UTF8 && to == LV_ENCODING_LATIN1) return Utf8ToLatin1(text, length);
    if (from == LV_ENCODING_LATIN1 && to == LV_ENCODING_UTF8) return Latin1ToUtf8(text, length);
    return nullptr;
}

// ==== ISO-8859-1 classes and case =========================================================

enum {
    kLatin1Graph = 1,
    kLatin1Alpha = 2,
    kLatin1Lower = 4,
    kLatin1Upper = 8,
    kLatin1Digit = 16,
};

struct lvLatin1Tables {
    unsigned char classes[256];  // kLatin1* bits of each byte
    unsigned char lower[256];    // lower-case mapping
    unsigned char upper[256];    // upper-case mapping
};

static constexpr lvLatin1Tables MakeLatin1Tables() {
    lvLatin1Tables t = {};
    auto mark = [&](int from, int to, unsigned char bit) {
        for (int c = from; c <= to; c++) t.classes[c] |= bit;
    };
    // Marks accumulate with OR, so ranges may overlap: 0x41 ends up with graph, alpha and upper
    // set, 1 + 2 + 8 = 11.
    mark(0x21, 0x7E, kLatin1Graph);
    mark(0xA1, 0xFF, kLatin1Graph);
    mark(0x41, 0x5A, kLatin1Alpha);
    mark(0x61, 0x7A, kLatin1Alpha);
    mark(0xC0, 0xF6, kLatin1Alpha);
    mark(0xF8, 0xFF, kLatin1Alpha);
    mark(0x61, 0x7A, kLatin1Lower);
    // These bytes get the lower-case class alone: they are outside the alpha ranges above and the
    // shifts below do not touch them, so the case mappings return them unchanged.
    for (int c : {0xA8, 0xB5, 0xB8, 0xBD}) t.classes[c] |= kLatin1Lower;
    mark(0xDF, 0xF6, kLatin1Lower);
    mark(0xF8, 0xFF, kLatin1Lower);
    mark(0x41, 0x5A, kLatin1Upper);
    for (int c : {0xA6, 0xB4, 0xBC, 0xBE}) t.classes[c] |= kLatin1Upper;
    mark(0xC0, 0xD6, kLatin1Upper);
    mark(0xD8, 0xDE, kLatin1Upper);
    mark(0x30, 0x39, kLatin1Digit);
    // The identity must be laid down before the shifts, which overwrite just the letter ranges
    // they name; other bytes then map to themselves.
    for (int c = 0; c < 256; c++) t.lower[c] = t.upper[c] = (unsigned char)c;
    auto shift = [&](unsigned char *map, int from, int to, int delta) {
        for (int c = from; c <= to; c++) map[c] = (unsigned char)(c + delta);
    };
    shift(t.lower, 0x41, 0x5A, 0x20);
    shift(t.lower, 0xC0, 0xD6, 0x20);
    shift(t.lower, 0xD8, 0xDD, 0x20);
    shift(t.upper, 0x61, 0x7A, -0x20);
    shift(t.upper, 0xE0, 0xF6, -0x20);
    shift(t.upper, 0xF8, 0xFD, -0x20);
    return t;
}

// Worked out by the compiler: no work at start-up.
static constexpr lvLatin1Tables g_latin1 = MakeLatin1Tables();

// The range test guards the index: a code of 256 or more belongs to no class. With a combined
// mask, one matching bit is enough.
static inline bool Latin1Has(uint32_t c, unsigned char bit) { return c < 256 && (g_latin1.classes[c] & bit); }

bool IsGraphLatin1(uint32_t c) { return Latin1Has(c, kLatin1Graph); }
bool IsAlphaLatin1(uint32_t c) { return Latin1Has(c, kLatin1Alpha); }
bool IsAlNumLatin1(uint32_t c) { return Latin1Has(c, kLatin1Alpha | kLatin1Digit); }
bool IsLowerLatin1(uint32_t c) { return Latin1Has(c, kLatin1Lower); }
bool IsUpperLatin1(uint32_t c) { return Latin1Has(c, kLatin1Upper); }
uint32_t ToLowerLatin1(uint32_t c) { return c < 256 ? g_latin1.lower[c] : c; }
uint32_t ToUpperLatin1(uint32_t c) { return c < 256 ? g_latin1.upper[c] : c; }

// ==== Unicode classes and case ============================================================

// Binary search by last code point: the row whose bounds hold c, or null.
template <typename Row>
static inline const Row *FindRow(const Row *rows, int count, uint32_t c) {
    // Rows must be sorted and must not overlap. The search keeps the half-open range [lo, hi); a
    // code in a gap between two rows empties it and gives null. With 1023 rows that takes at most
    // ten probes.
    int lo = 0, hi = count;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        const Row &r = rows[mid];
        if (r.last < c)
            lo = mid + 1;
        else if (r.first > c)
            hi = mid;
        else
            return &r;
    }
    return nullptr;
}

// The step test of a row found by FindRow.
template <typename Row>
static inline bool RowMember(const Row *r, uint32_t c) {
    // Step 1 means the whole row, step 0 its first code point alone, and a larger step each
    // step-th one: a row from 0x100 with step 2 holds 0x102 but not 0x101. Step 0 has to be
    // handled before the modulo, which would divide by zero.
    return r->step <= 1 ? (r->step == 1 || c == r->first) : (c - r->first) % r->step == 0;
}

static inline bool InRanges(const lvUnicodeRange *rows, int count, uint32_t c) {
    const lvUnicodeRange *r = FindRow(rows, count, c);
    return r && RowMember(r, c);
}

// A code point inside a row's bounds that fails the step test maps to itself.
static inline uint32_t MapByRanges(const lvUnicodeCaseRange *rows, int count, uint32_t c) {
    const lvUnicodeCaseRange *r = FindRow(rows, count, c);
    // The sum is formed in int32_t so that a negative delta can move a code down.
    return r && RowMember(r, c) ? (uint32_t)((int32_t)c + r->delta) : c;
}

// Class bits of lvUnicodeDirectClasses (the generator's order).
enum : uint16_t {
    // The generated table stores these very bits. Renumbering them here without regenerating it
    // would make the class tests read the wrong ones.
    kUniAlpha = 1,
    kUniLower = 2,
    kUniUpper = 4,
    kUniCntrl = 8,
    kUniDigit = 16,
    kUniXDigit = 32,
    kUniPunct = 64,
    kUniSpace = 128,
    kUniGraph = 256,
    kUniMark = 512,
    kUniNumber = 1024,
};

// Most text lives below U+0800 (Latin, Greek, Cyrillic, Hebrew, Arabic): there a class
// test or case mapping is one load from the generated direct tables; above, the binary
// search runs.
static inline bool DirectClass(uint32_t c, uint16_t bit, const lvUnicodeRange *rows, int count) {
    // The limit also bounds the index into the direct table, so it has to be tested before the
    // load.
    return c < lvUnicodeDirectLimit ? (lvUnicodeDirectClasses[c] & bit) != 0 : InRanges(rows, count, c);
}

// Pastes Count onto the table name, so a row table used here must come with a matching count
// variable.
#define LV_UNICODE_CLASS(name, bit, table) \
    bool name(uint32_t c) { return DirectClass(c, bit, table, table##Count); }

LV_UNICODE_CLASS(IsAlphaUnicode, kUniAlpha, lvUnicodeLetters)
LV_UNICODE_CLASS(IsLowerUnicode, kUniLower, lvUnicodeLower)
LV_UNICODE_CLASS(IsUpperUnicode, kUniUpper, lvUnicodeUpper)
LV_UNICODE_CLASS(IsCntrlUnicode, kUniCntrl, lvUnicodeControl)
LV_UNICODE_CLASS(IsDigitUnicode, kUniDigit, lvUnicodeDigits)
LV_UNICODE_CLASS(IsXDigitUnicode, kUniXDigit, lvUnicodeHexDigits)
LV_UNICODE_CLASS(IsPunctUnicode, kUniPunct, lvUnicodePunct)
LV_UNICODE_CLASS(IsSpaceUnicode, kUniSpace, lvUnicodeSpace)
#undef LV_UNICODE_CLASS

static inline bool IsGraphTableUnicode(uint32_t c) { return DirectClass(c, kUniGraph, lvUnicodeGraph, lvUnicodeGraphCount); }
static inline bool IsMarkUnicode(uint32_t c) { return DirectClass(c, kUniMark, lvUnicodeMarks, lvUnicodeMarksCount); }
static inline bool IsNumberUnicode(uint32_t c) {
    return DirectClass(c, kUniNumber, lvUnicodeNumbers, lvUnicodeNumbersCount);
}

// The space test comes first and overrides the others: a code classed as space is not graphic even
// when the graph table lists it.
bool IsGraphUnicode(uint32_t c) { return !IsSpaceUnicode(c) && (IsGraphTableUnicode(c) || IsMarkUnicode(c)); }
bool IsPrintUnicode(uint32_t c) { return IsSpaceUnicode(c) || IsGraphTableUnicode(c); }
// Uses the number table, not the digit one, so this can hold for a code that IsDigitUnicode
// denies.
bool IsAlNumUnicode(uint32_t c) { return IsAlphaUnicode(c) || IsNumberUnicode(c); }
uint32_t ToLowerUnicode(uint32_t c) {
    return c < lvUnicodeDirectLimit ? lvUnicodeToLowerDirect[c] : MapByRanges(lvUnicodeToLower, lvUnicodeToLowerCount, c);
}
uint32_t ToUpperUnicode(uint32_t c) {
    return c < lvUnicodeDirectLimit ? lvUnicodeToUpperDirect[c] : MapByRanges(lvUnicodeToUpper, lvUnicodeToUpperCount, c);
}
// Meant for comparing rather than for display: it has tables of its own, apart from the lower-case
// mapping, and the comparisons below use it on both sides.
uint32_t FoldCaseUnicode(uint32_t c) {
    return c < lvUnicodeDirectLimit ? lvUnicodeFoldDirect[c] : MapByRanges(lvUnicodeFold, lvUnicodeFoldCount, c);
}

// ---- Current-encoding forms ------------------------------------------------------------

bool IsGraphChar(uint32_t c) { return g_encoding.encoding ? IsGraphUnicode(c) : IsGraphLatin1(c); }
// The encoding is tested as a truth value here and in the comparisons below, so LV_ENCODING_LATIN1
// has to stay 0 and LV_ENCODING_UTF8 non-zero.
bool IsAlphaChar(uint32_t c) { return g_encoding.encoding ? IsAlphaUnicode(c) : IsAlphaLatin1(c); }
bool IsAlNumChar(uint32_t c) { return g_encoding.encoding ? IsAlNumUnicode(c) : IsAlNumLatin1(c); }
uint32_t ToLowerChar(uint32_t c) { return g_encoding.encoding ? ToLowerUnicode(c) : ToLowerLatin1(c); }
uint32_t ToUpperChar(uint32_t c) { return g_encoding.encoding ? ToUpperUnicode(c) : ToUpperLatin1(c); }

// ==== Comparison and search ===============================================================

int CompareUtf8NoCase(const char *a, const char *aEnd, const char *b, const char *bEnd) {
    // Compares folded code points, not bytes, so characters whose cases differ in byte length
    // still line up. The first difference decides, and the result is just -1, 0 or 1.
    while (a < aEnd && b < bEnd) {
        uint32_t ca, cb;
        a += DecodeUtf8(a, aEnd, &ca);
        b += DecodeUtf8(b, bEnd, &cb);
        ca = FoldCaseUnicode(ca);
        cb = FoldCaseUnicode(cb);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // One text has run out here and what was compared is equal, so the one with characters left
    // sorts after the other.
    if (a < aEnd) return 1;
    if (b < bEnd) return -1;
    return 0;
}

int StrCmpNoCaseUtf8(const char *a, const char *b) {
    return CompareUtf8NoCase(a, a + strlen(a), b, b + strlen(b));
}

// n counts bytes, not characters. If it cuts a character in half, its lead byte is compared as a
// character of its own.
int StrNCmpNoCaseUtf8(const char *a, const char *b, size_t n) {
    return CompareUtf8NoCase(a, a + strnlen(a, n), b, b + strnlen(b, n));
}

int CompareUtf8NoCaseN(const char *a, const char *b, size_t length) {
    return CompareUtf8NoCase(a, a + length, b, b + length);
}

int StrNCmpNoCaseLatin1(const char *a, const char *b, size_t n) {
    const unsigned char *x = (const unsigned char *)a;
    const unsigned char *y = (const unsigned char *)b;
    for (size_t i = 0; i < n; i++) {
        // The result is a distance, not just a sign: "a" against "C" gives 0x41 - 0x43 = -2.
        // CollateStrings passes this value on.
        int d = (int)g_latin1.upper[x[i]] - (int)g_latin1.upper[y[i]];
        // Testing x alone is enough to stop at the end: with d at 0, a NUL in x means a NUL in y
        // too.
        if (d != 0 || x[i] == 0) return d;
    }
    return 0;
}

int StrCmpNoCaseLatin1(const char *a, const char *b) { return StrNCmpNoCaseLatin1(a, b, (size_t)-1); }

// Answers equal or not; the 1 says nothing about order. It does not stop at a NUL, so both texts
// must have n readable bytes.
int CompareLatin1NoCaseN(const char *a, const char *b, size_t n) {
    const unsigned char *x = (const unsigned char *)a;
    const unsigned char *y = (const unsigned char *)b;
    for (size_t i = 0; i < n; i++)
        if (g_latin1.lower[x[i]] != g_latin1.lower[y[i]]) return 1;
    return 0;
}

// Use the sign of the result only: the UTF-8 branch returns -1, 0 or 1, the ISO-8859-1 branch a
// byte difference.
int StrCmpNoCase(const char *a, const char *b) {
    return g_encoding.encoding ? StrCmpNoCaseUtf8(a, b) : StrCmpNoCaseLatin1(a, b);
}

int StrNCmpNoCase(const char *a, const char *b, size_t n) {
    return g_encoding.encoding ? StrNCmpNoCaseUtf8(a, b, n) : StrNCmpNoCaseLatin1(a, b, n);
}

const char *FindStrNoCase(const char *haystack, size_t length, const char *needle, size_t needleLength,
                          int encoding) {
    // An empty needle is found at the start. The encoding comes from the caller here, not from the
    // run-wide setting.
    if (needleLength == 0) return haystack;
    const char *end = haystack + length;
    if (encoding == LV_ENCODING_UTF8) {
        const char *needleEnd = needle + needleLength;
        uint32_t first;
        int firstLength = DecodeUtf8(needle, needleEnd, &first);
        first = FoldCaseUnicode(first);
        for (const char *p = haystack; p < end;) {
            uint32_t c;
            int n = DecodeUtf8(p, end, &c);
            if (FoldCaseUnicode(c) == first) {
                // The rest of the needle against what follows, character by character;
                // folded forms may differ in byte length, so compare by characters.
                const char *q = p + n;
                const char *r = needle + firstLength;
                while (q < end && r < needleEnd) {
                    uint32_t cq, cr;
                    q += DecodeUtf8(q, end, &cq);
                    r += DecodeUtf8(r, needleEnd, &cr);
                    if (FoldCaseUnicode(cq) != FoldCaseUnicode(cr)) break;
                    if (r == needleEnd) return p;
                }
                if (r == needleEnd) return p;
            }
            p += n;
        }
        return nullptr;
    }
    // A Latin-1 match has the needle's own length. Checking this first keeps p + needleLength in
    // the loop from starting out beyond the haystack.
    if (needleLength > length) return nullptr;
    for (const char *p = haystack; p + needleLength <= end; p++)
        if (CompareLatin1NoCaseN(p, needle, needleLength) == 0) return p;
    return nullptr;
}

// The user's collation, made once; null when the C library has no usable locale. The
// texts compared are UTF-8, so a user locale of another character set gives way to
// C.UTF-8.
static locale_t UserCollationLocale() {
    static std::once_flag once;
    static locale_t loc = (locale_t)0;
    // Runs once even when several threads collate for the first time together. The object is kept
    // for the whole run, so a later change to the locale environment has no effect.
    std::call_once(once, [] {
        // LC_CTYPE is requested next to the collation because the CODESET query below reads the
        // character set from that category.
        loc = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "", (locale_t)0);
        if (loc && strcmp(nl_langinfo_l(CODESET, loc), "UTF-8") != 0) {
            freelocale(loc);
            loc = (locale_t)0;
        }
        if (!loc) loc = newlocale(LC_COLLATE_MASK | LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    });
    return loc;
}

int CollateStrings(const char *a, const char *b, int caseSensitive) {
    if (g_encoding.encoding == LV_ENCODING_LATIN1) {
        // Without case the answer is the difference of the first differing bytes (as
        // upper case), which scripts read as a distance, not only as a sign.
        if (!caseSensitive) return StrCmpNoCaseLatin1(a, b);
        // strcmp promises no more than a sign, so it is brought to -1, 0 or 1.
        int d = strcmp(a, b);
        return d < 0 ? -1 : d > 0 ? 1 : 0;
    }
    char *fa = nullptr;
    char *fb = nullptr;
    // The locale has no case-blind comparison, so lower-case copies are collated instead; "ABC"
    // and "abc" both become "abc" and give 0.
    if (!caseSensitive) {
        size_t la = 0, lb = 0;
        fa = ChangeCaseCopy(a, strlen(a), LV_ENCODING_UTF8, 0, &la);
        fb = ChangeCaseCopy(b, strlen(b), LV_ENCODING_UTF8, 0, &lb);
        // When memory is short the order falls back to folded code points without the locale, so
        // the call still gives an answer.
        if (!fa || !fb) {
            FreeMemory(fa);
            FreeMemory(fb);
            int d = StrCmpNoCaseUtf8(a, b);
            return d < 0 ? -1 : d > 0 ? 1 : 0;
        }
        a = fa;
        b = fb;
    }
    locale_t loc = UserCollationLocale();
    int d = loc ? strcoll_l(a, b, loc) : strcmp(a, b);
    if (d == 0) d = strcmp(a, b);  // equal by the locale but not the same bytes: keep an order
    FreeMemory(fa);
    FreeMemory(fb);
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// ==== Case change =========================================================================

static inline uint32_t MapCase(uint32_t c, int upper) { return upper ? ToUpperUnicode(c) : ToLowerUnicode(c); }

// Changes case within the existing storage and returns the new length, which can be shorter in
// UTF-8. The text must be writable and NUL-terminated.
static size_t ChangeCaseInPlace(char *text, int encoding, int upper) {
    unsigned char *s = (unsigned char *)text;
    if (encoding != LV_ENCODING_UTF8) {
        const unsigned char *map = upper ? g_latin1.upper : g_latin1.lower;
        size_t i = 0;
        for (; s[i]; i++) s[i] = map[s[i]];
        return i;
    }
    size_t length = strlen(text);
    const unsigned char *end = s + length;
    size_t r = 0, w = 0;  // read and write offsets; w never passes r
    while (s + r < end) {
        unsigned char b = s[r];
        if (b < 0x80) {  // ASCII: the common case, mapped in place without the Unicode tables
            // Upper and lower ASCII letters differ in bit 0x20 alone, so flipping it converts
            // either way: 0x41 becomes 0x61.
            if (upper ? (b >= 'a' && b <= 'z') : (b >= 'A' && b <= 'Z')) b ^= 0x20;
            s[w++] = b;
            r++;
            continue;
        }
        int n = WellFormedLength(s + r, end);
        if (n == 0) {  // ill-formed byte: kept as it is
            s[w++] = s[r++];
            continue;
        }
        uint32_t code;
        DecodeUtf8((const char *)s + r, (const char *)end, &code);
        char bytes[4];
        int m = PutUtf8(bytes, MapCase(code, upper));
        // A mapping that needs fewer bytes closes the gap and shortens the text. One that needs
        // more would overwrite bytes not yet read, so the character is replaced by as many '?' as
        // it had bytes. ChangeCaseCopy has no such limit.
        if (m <= n) {
            memcpy(s + w, bytes, (size_t)m);
            w += (size_t)m;
        } else {
            memset(s + w, '?', (size_t)n);
            w += (size_t)n;
        }
        // Advances by the original length n, not by the written one; w may fall behind from here
        // on.
        r += (size_t)n;
    }
    s[w] = 0;
    return w;
}

size_t LowerStrInPlaceAs(char *text, int encoding) { return ChangeCaseInPlace(text, encoding, 0); }
size_t UpperStrInPlaceAs(char *text, int encoding) { return ChangeCaseInPlace(text, encoding, 1); }
size_t LowerStrInPlace(char *text) { return ChangeCaseInPlace(text, g_encoding.encoding, 0); }
size_t UpperStrInPlace(char *text) { return ChangeCaseInPlace(text, g_encoding.encoding, 1); }

// Returns a new NUL-terminated copy the caller must free, or null when memory runs out, in which
// case *lengthOut is not set. It works by length, so embedded NULs are carried over. In UTF-8 the
// copy may be longer or shorter than the source.
char *ChangeCaseCopy(const char *text, size_t length, int encoding, int upper, size_t *lengthOut) {
    const unsigned char *s = (const unsigned char *)text;
    const unsigned char *end = s + length;
    if (encoding != LV_ENCODING_UTF8) {
        char *out = (char *)AllocMemory(length + 1, 0);
        if (!out) return nullptr;
        const unsigned char *map = upper ? g_latin1.upper : g_latin1.lower;
        for (size_t i = 0; i < length; i++) out[i] = (char)map[s[i]];
        out[length] = 0;
        if (lengthOut) *lengthOut = length;
        return out;
    }
    // First pass sizes the result exactly, second pass writes it.
    size_t need = 0;
    // Both passes must take the same decisions for each byte, because the second writes without
    // checking room. A change to one loop has to be made in the other.
    for (const unsigned char *p = s; p < end;) {
        int n = WellFormedLength(p, end);
        if (n == 0) {
            need++;
            p++;
            continue;
        }
        uint32_t code;
        DecodeUtf8((const char *)p, (const char *)end, &code);
        char bytes[4];
        need += (size_t)PutUtf8(bytes, MapCase(code, upper));
        p += n;
    }
    char *out = (char *)AllocMemory(need + 1, 0);
    if (!out) return nullptr;
    size_t w = 0;
    for (const unsigned char *p = s; p < end;) {
        int n = WellFormedLength(p, end);
        if (n == 0) {
            out[w++] = (char)*p++;
            continue;
        }
        uint32_t code;
        DecodeUtf8((const char *)p, (const char *)end, &code);
        // PutUtf8 adds no NUL, so writing straight into the result stays within the bytes counted
        // above.
        w += (size_t)PutUtf8(out + w, MapCase(code, upper));
        p += n;
    }
    out[w] = 0;
    if (lengthOut) *lengthOut = w;
    return out;
}

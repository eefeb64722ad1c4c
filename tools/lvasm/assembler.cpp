// assembler.cpp: the text assembler behind build/bin/lvasm.
//
// Depends on lvasm.h (encoders, writer, rules). The text form is described in
// docs/assembler.md. One pass reads the lines into function builders (nested functions
// are finished at their ".end"); labels, closures and locals are resolved when their
// function ends; then the function's stack size is computed and its code is checked
// against the operand rules, unless the function says ".unchecked".
// Limits: a line is one statement; strings do not span lines; at most 100 errors are
// reported.
#include "tools/lvasm/lvasm.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace {

// Registers, labels, k<index> operands, mnemonics and directives all arrive as TOK_IDENT. What
// such a word means is settled by the operand position that reads it, so r3 after jmp is taken as
// a label name.
enum lvTokenKind { TOK_IDENT, TOK_NUMBER, TOK_STRING, TOK_NAMED };

// Numbers stay as text here because the operand decides how to read them: GetInt wants a whole
// number, ReadLiteral a double, and word an unsigned 32-bit value.
struct lvToken {
    lvTokenKind kind;  // what the token is
    std::string text;  // the word as written, the decoded bytes of a string, or the name after '#'
};

// ".line N" switches a function to LINES_FIXED and ".line auto" switches it back; Emit reads the
// mode for each instruction it appends.
enum lvLineMode { LINES_AUTO, LINES_FIXED };

// A jump may name a label further down, so it is emitted with offset 0 and noted here.
// ResolveFunction encodes the whole word anew instead of patching bits, which is why the opcode,
// the Gosub mark and A are kept.
struct lvJumpFix {
    int pc;             // instruction to patch
    std::string label;  // target label
    int line;           // source text line, for errors
    int opcode;         // jmp, forloop or tforprep
    bool gosub;         // jmp with the Gosub mark
    int a;              // A of a for-loop instruction
};

// A closure may name a function that its parent defines later in the text, so the function index
// is filled in when the parent ends. The target register is kept because the word is encoded again
// from scratch.
struct lvClosureFix {
    int pc;            // closure instruction
    std::string name;  // nested function's name; empty when given by index
    int index;         // index when given as a number
    int line;          // source text line
    int a;             // target register
};

// Holds an index and not a pointer, since the locals vector can reallocate while more .local lines
// are read. An empty from or to means that bound was given as a number and is already stored in
// the local.
struct lvLocalFix {
    size_t local;      // index into the function's locals
    std::string from;  // label of the first live instruction, or empty
    std::string to;    // label of the first dead instruction, or empty
    int line;          // source text line
};

// The vectors f.code, raw, textLine and lines run in parallel: Emit appends one element to each,
// so a pc indexes all four. Code added by any other path would break the error lines and the
// checks that take raw.
struct lvFunctionBuild {
    lvAsmFunction f;                      // the description being built
    std::string name;                     // "main" or the name after .function
    int startLine = 1;                    // line of .function (1 for main)
    bool unchecked = false;               // .unchecked: no operand rules
    bool stackGiven = false;              // .stack seen
    bool upvaluesGiven = false;           // .upvalues seen
    bool noLines = false;                 // .nolines seen
    bool rawLineInfo = false;             // .lineinfo seen
    lvLineMode lineMode = LINES_AUTO;     // where instruction lines come from
    int fixedLine = 0;                    // line set by .line
    std::vector<int32_t> lines;           // line per instruction as emitted
    std::vector<int32_t> rawLines;        // .lineinfo list
    std::vector<bool> raw;                // instruction written as a raw word
    std::vector<int> textLine;            // source text line per instruction
    // A label holds the index of the next instruction to be emitted, so one written after the last
    // instruction equals the code size and names no instruction.
    std::map<std::string, int> labels;    // label -> instruction index
    std::vector<lvAsmLabel> labelOrder;   // labels in the order written
    std::vector<lvJumpFix> jumps;         // jumps to resolve
    std::vector<lvClosureFix> closures;   // closures to resolve
    std::vector<lvLocalFix> localFixes;   // local ranges given by labels
    // Filled by the capture instruction and compared in ResolveFunction with the upvalue count of
    // the nested function.
    std::map<int, int> captureCounts;     // closure pc -> captures written after it
    int closureRunPc = -1;                // closure whose captures are being written
    std::map<std::string, int> constantIndex;  // pool key -> first entry with that value
    // The index is handed out when the .function line is read. It matches the position in
    // f.functions because siblings cannot overlap: each is closed, and appended to its parent,
    // before the next one opens.
    std::map<std::string, int> nestedNames;  // nested function name -> index
    int nestedStarted = 0;                // .function blocks opened so far
    std::vector<std::string> seen;        // directives that may appear once
};

// A constant of the applet's own: from the options or a .constant line.
struct lvOwnConstant {
    std::string name;    // as written
    lvAsmConstant value; // its value
};

// State of one assembly run. Instructions and most directives act on open.back(), the innermost
// open function, while errors, own constants and global names are shared by the whole text.
struct lvAssembler {
    std::string name;                     // file name for messages
    lvAsmResult *result = nullptr;        // where errors go
    // Never empty while lines are read: main is pushed first and .end refuses to close it. Pushing
    // a function may move the elements, so a reference to open.back() must not be used after a
    // push.
    std::vector<lvFunctionBuild> open;    // open functions, main first
    int line = 0;                         // current text line
    lvAsmConstantTable runtime;           // the runtime's constants
    std::map<std::string, lvOwnConstant> own;  // lower-case name -> the applet's own constant
    lvAsmNameList globals;                // the runtime's global names (none: nothing is checked)
    // Filled with emplace, so later reads of the same name do not replace the first line.
    std::map<std::string, int> globalsRead;  // name -> the first line that reads it
    std::set<std::string> globalsSet;     // names the text sets or declares with .global
};

constexpr size_t MAX_ERRORS = 100;
// Compared with open.size(), which counts main too: with 200 nested functions open the size is
// 201, and the next .function is refused.
constexpr size_t MAX_NESTING = 200;  // the chunk reader refuses deeper nesting too

}  // namespace

// ---------------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------------

static void ErrorAt(lvAssembler &as, int line, const std::string &message)
{
    // The list ends up with at most 101 entries: 100 messages, then one note that there are too
    // many. At size 101 neither branch applies and further errors are dropped.
    if (as.result->errors.size() < MAX_ERRORS)
        as.result->errors.push_back(as.name + ":" + std::to_string(line) + ": " + message);
    else if (as.result->errors.size() == MAX_ERRORS)
        as.result->errors.push_back(as.name + ": too many errors");
}

// Reports at the current text line and returns false, so a parser can write "return Error(...)"
// and stop its caller's chain of conditions in one step.
static bool Error(lvAssembler &as, const std::string &message)
{
    ErrorAt(as, as.line, message);
    return false;
}

// ---------------------------------------------------------------------------------
// Tokens
// ---------------------------------------------------------------------------------

static bool IsIdentStart(char c)
{
    // The dot counts as a letter so that directives such as .function come out as ordinary
    // identifiers. Places that must not accept a directive-like name, such as constant names, test
    // for a leading dot themselves.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.';
}

static bool IsIdentChar(char c)
{
    return IsIdentStart(c) || (c >= '0' && c <= '9');
}

// The empty string is refused before s[0] is looked at, so callers may pass what is left after
// cutting off a ':' or a '#'.
static bool IsIdentifier(const std::string &s)
{
    if (s.empty() || !IsIdentStart(s[0])) return false;
    return std::all_of(s.begin(), s.end(), IsIdentChar);
}

// Returns 0 to 15, or -1 for a character that is no hexadecimal digit.
static int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static bool LooksNumeric(const std::string &w)
{
    // The word must not be empty, since w[0] is read at once; Tokenize calls this with at least
    // one character. A lone sign is no number, while "-.5" is one: after the sign comes a dot
    // followed by a digit.
    size_t i = (w[0] == '+' || w[0] == '-') ? 1 : 0;
    if (i >= w.size()) return false;
    char c = w[i];
    if ((c >= '0' && c <= '9') || (c == '.' && i + 1 < w.size() && w[i + 1] >= '0' && w[i + 1] <= '9'))
        return true;
    // The words inf and nan count as numbers, with or without a sign, so they cannot serve as
    // operand names. This test looks at the start of a word only; ParseNumber or ParseInteger
    // decides later whether all of it is valid.
    std::string rest = w.substr(i);
    return rest == "inf" || rest == "nan" || rest.rfind("nan:", 0) == 0;
}

// Splits a line into labels ("name:" at the start) and tokens; ';' starts a comment.
static bool Tokenize(lvAssembler &as, const std::string &text, std::vector<std::string> &labels,
                     std::vector<lvToken> &tokens)
{
    // Works from left to right and stops at the first error, returning false; the caller then
    // skips the whole line, including labels already collected from it.
    size_t i = 0, n = text.size();
    while (i < n) {
        char c = text[i];
        // A comma is plain white space here, so "move r0, r1" and "move r0 r1" give the same
        // tokens.
        if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
            i++;
            continue;
        }
        // Reached between tokens only. A ';' inside a string is consumed by the string loop below
        // and does not start a comment.
        if (c == ';') break;
        if (c == '"') {
            std::string s;
            i++;
            for (;;) {
                if (i >= n) return Error(as, "string without its closing quote");
                char d = text[i++];
                if (d == '"') break;
                if (d != '\\') {
                    s.push_back(d);
                    continue;
                }
                if (i >= n) return Error(as, "string without its closing quote");
                char e = text[i++];
                switch (e) {
                case 'n': s.push_back('\n'); break;
                case 't': s.push_back('\t'); break;
                case 'r': s.push_back('\r'); break;
                case '0': s.push_back('\0'); break;
                case 'a': s.push_back('\a'); break;
                case 'b': s.push_back('\b'); break;
                case 'f': s.push_back('\f'); break;
                case 'v': s.push_back('\v'); break;
                case '\\': s.push_back('\\'); break;
                case '"': s.push_back('"'); break;
                case '\'': s.push_back('\''); break;
                case 'x': {
                    // Both digits must be on the line before either is read, so a string cut off
                    // after one digit gives an error and not a read past the end. For example \x4a
                    // gives 4 * 16 + 10 = 74.
                    int h = i + 1 < n ? HexValue(text[i]) : -1, l = i + 1 < n ? HexValue(text[i + 1]) : -1;
                    if (h < 0 || l < 0) return Error(as, "\\x needs two hexadecimal digits");
                    s.push_back(char(h * 16 + l));
                    i += 2;
                    break;
                }
                default:
                    return Error(as, std::string("unknown escape \\") + e + " in a string");
                }
            }
            tokens.push_back({TOK_STRING, s});
            continue;
        }
        // The character here is no separator, quote or ';', so the loop takes at least one
        // character and word is never empty.
        size_t start = i;
        while (i < n && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != ',' &&
               text[i] != ';' && text[i] != '"')
            i++;
        std::string word = text.substr(start, i - start);
        // Labels are recognised only before the first token, so "a: b: move r0 r1" has two labels
        // and one instruction. A later word that ends in ':' falls through to the checks below and
        // is refused, unless it is a number form or starts with '#', which have their own checks.
        if (word.size() > 1 && word.back() == ':' && tokens.empty()) {
            std::string label = word.substr(0, word.size() - 1);
            if (!IsIdentifier(label)) return Error(as, "label '" + label + "' is not a name");
            labels.push_back(label);
            continue;
        }
        if (word[0] == '#') {
            std::string named = word.substr(1);
            if (!IsIdentifier(named) || named[0] == '.') return Error(as, "'" + word + "' is no constant name");
            tokens.push_back({TOK_NAMED, named});
        } else if (LooksNumeric(word)) {
            tokens.push_back({TOK_NUMBER, word});
        } else if (IsIdentifier(word)) {
            tokens.push_back({TOK_IDENT, word});
        } else {
            return Error(as, "cannot read '" + word + "'");
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------------

static bool ParseUnsigned(const std::string &s, uint64_t &v)
{
    // std::from_chars does not accept a 0x prefix, so it is skipped by hand and the base is set
    // instead. The whole string must be consumed and the value must fit 64 bits: "0x1F" gives 31,
    // while "12z", a leading sign and a bare "0x" all fail.
    int base = 10;
    size_t i = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
    }
    auto r = std::from_chars(s.data() + i, s.data() + s.size(), v, base);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && i < s.size();
}

// Reads an optional sign and then a decimal or 0x number. Magnitudes above 2 to the power 40 are
// refused, which keeps the negation and the later range comparisons well inside long long; the
// caller narrows the range further before casting to int.
static bool ParseInteger(const std::string &s, long long &v)
{
    bool neg = !s.empty() && s[0] == '-';
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    uint64_t u;
    if (!ParseUnsigned(s.substr(i), u) || u > (uint64_t(1) << 40)) return false;
    v = neg ? -(long long)u : (long long)u;
    return true;
}

// Decimal or hexadecimal numbers, inf, nan, and nan:0xBITS for an exact bit pattern.
static bool ParseNumber(const std::string &s, double &d)
{
    // The sign is split off first because inf, nan and hexadecimal forms need it applied by hand.
    // Plain decimal numbers go to std::from_chars with their minus sign still attached.
    bool neg = !s.empty() && s[0] == '-';
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    std::string rest = s.substr(i);
    if (rest == "inf") {
        d = neg ? -INFINITY : INFINITY;
        return true;
    }
    if (rest == "nan") {
        d = neg ? -NAN : NAN;
        return true;
    }
    if (rest.rfind("nan:", 0) == 0) {
        uint64_t bits;
        // A sign is refused here because the bit pattern already holds its own sign bit.
        if (i != 0 || !ParseUnsigned(rest.substr(4), bits)) return false;
        std::memcpy(&d, &bits, 8);
        // The bits must really form a NaN: 0x7FF8000000000000 passes, while 0x3FF0000000000000,
        // which is 1.0, is refused.
        return std::isnan(d);
    }
    if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        // Hexadecimal stands for whole numbers of up to 64 bits. Values above 2 to the power 53
        // may be rounded by the conversion to double.
        uint64_t u;
        if (!ParseUnsigned(rest, u)) return false;
        d = neg ? -double(u) : double(u);
        return true;
    }
    // std::from_chars reads a leading '-' but not a '+', so a plus sign is stepped over. It also
    // ignores the locale, so the decimal point is a dot on every system.
    auto r = std::from_chars(s.data() + (s[0] == '+' ? 1 : 0), s.data() + s.size(), d);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// ---------------------------------------------------------------------------------
// Operands
// ---------------------------------------------------------------------------------

static bool PrefixedNumber(const lvToken &t, char prefix, long long &v)
{
    // Subtracting 32 from an ASCII lower-case letter gives its capital, so R3 reads like r3. No
    // error is reported here, because callers use a false result to try another operand form.
    if (t.kind != TOK_IDENT || t.text.size() < 2 || (t.text[0] != prefix && t.text[0] != prefix - 32))
        return false;
    // Every character after the prefix must be a decimal digit. That keeps words like "ret" or
    // "r0x1" from being taken as registers.
    for (size_t i = 1; i < t.text.size(); i++)
        if (t.text[i] < '0' || t.text[i] > '9') return false;
    return ParseInteger(t.text.substr(1), v);
}

// The caller passes the largest value that the instruction field can hold, because A, B and C have
// limits of their own. Whether the register also fits the function's stack is a matter for the
// checks at the end of the function.
static bool GetRegister(lvAssembler &as, const lvToken &t, long long max, int &out)
{
    long long v;
    if (!PrefixedNumber(t, 'r', v)) return Error(as, "expected a register (r0, r1, ...), found '" + t.text + "'");
    if (v > max) return Error(as, "register " + t.text + " is out of range (at most r" + std::to_string(max) + ")");
    out = int(v);
    return true;
}

// Declared ahead because GetInt accepts #NAME as a whole number.
static bool ResolveNamed(lvAssembler &as, const std::string &name, lvAsmConstant &k);

static bool GetInt(lvAssembler &as, const lvToken &t, long long min, long long max, int &out)
{
    long long v;
    if (t.kind == TOK_NAMED) {
        lvAsmConstant k;
        if (!ResolveNamed(as, t.text, k)) return false;
        // Each part is needed to make the cast below well defined: NaN differs from its own floor,
        // an infinity equals its floor but fails the size limit, and a fraction such as 2.5
        // differs from its floor.
        if (k.type != ASM_CONST_NUMBER || k.number != std::floor(k.number) || std::fabs(k.number) > 1e15)
            return Error(as, "#" + t.text + " is no whole number");
        v = (long long)k.number;
        if (v < min || v > max)
            return Error(as, "#" + t.text + " (" + std::to_string(v) + ") is out of range " + std::to_string(min) +
                                 ".." + std::to_string(max));
        out = int(v);
        return true;
    }
    // Number tokens go through ParseInteger and not ParseNumber, so 1.5 and 1e3 are refused here
    // although both are valid constants.
    if (t.kind != TOK_NUMBER || !ParseInteger(t.text, v)) return Error(as, "expected a whole number, found '" + t.text + "'");
    if (v < min || v > max)
        return Error(as, t.text + " is out of range " + std::to_string(min) + ".." + std::to_string(max));
    out = int(v);
    return true;
}

// The value of #NAME: the applet's own constants, then the runtime's. An unknown name is
// an error that offers the nearest known ones.
static bool ResolveNamed(lvAssembler &as, const std::string &name, lvAsmConstant &k)
{
    // Own constants are keyed by lower-case name, so their lookup ignores case. Looking here first
    // cannot hide a runtime constant, because DefineOwnConstant refuses a name that the runtime
    // lookup finds.
    auto own = as.own.find(AsmLowerName(name));
    if (own != as.own.end()) {
        k = own->second.value;
        return true;
    }
    if (const lvAsmNamedConstant *e = AsmFindNamedConstant(as.runtime, name)) {
        k = lvAsmConstant();
        // An entry with a text pointer is a string constant; a null pointer means that its number
        // field holds the value.
        if (e->text) {
            k.type = ASM_CONST_STRING;
            k.text = std::string(e->text);
        } else {
            k.type = ASM_CONST_NUMBER;
            k.number = e->number;
        }
        return true;
    }
    std::vector<std::string> known;
    known.reserve(as.runtime.count + as.own.size());
    // The list of known names is built only once the lookup has failed, so ordinary operands do
    // not pay for it.
    for (size_t i = 0; i < as.runtime.count; i++) known.push_back(as.runtime.entries[i].name);
    for (const auto &o : as.own) known.push_back(o.second.name);
    std::string message = "unknown constant #" + name;
    std::vector<std::string> near = AsmNearestNames(known, name, 3);
    for (size_t i = 0; i < near.size(); i++) message += (i ? ", #" : "; nearest known: #") + near[i];
    if (known.empty()) message += " (no constants are known: define it with .constant NAME VALUE)";
    return Error(as, message);
}

// Literal constant token (string, number, nil, #NAME) or `none` (absent string, pool only).
static bool ReadLiteral(lvAssembler &as, const lvToken &t, bool allowNone, lvAsmConstant &k)
{
    // The token kind is tested before the text, so by the time nil and none are compared only bare
    // words are left. A quoted "nil" is therefore the string and not the nil value.
    if (t.kind == TOK_NAMED) return ResolveNamed(as, t.text, k);
    if (t.kind == TOK_STRING) {
        k.type = ASM_CONST_STRING;
        k.text = t.text;
        return true;
    }
    if (t.kind == TOK_NUMBER) {
        k.type = ASM_CONST_NUMBER;
        if (!ParseNumber(t.text, k.number)) return Error(as, "cannot read the number '" + t.text + "'");
        return true;
    }
    if (t.text == "nil") {
        k.type = ASM_CONST_NIL;
        return true;
    }
    if (allowNone && t.text == "none") {
        k.type = ASM_CONST_STRING;
        // An absent string has the string type but holds no text, which is different from an empty
        // string. Only .const lets it in; an instruction operand does not.
        k.text.reset();
        return true;
    }
    return Error(as, "expected a constant (\"text\", a number, nil, #NAME or k<index>), found '" + t.text + "'");
}

// Appends a pool entry; literals keep naming the first entry of each value.
static void AddConstant(lvFunctionBuild &fb, const lvAsmConstant &k)
{
    // The index is taken before the push, so it is the position the new entry will get. emplace
    // leaves an existing key alone: if equal values sit at 2 and 5, a literal operand uses 2,
    // while entry 5 can still be named as k5.
    fb.constantIndex.emplace(AsmConstantKey(k), int(fb.f.constants.size()));
    fb.f.constants.push_back(k);
}

// A constant operand: k<index>, or a literal that is found in the pool or appended to it.
static bool GetConstant(lvAssembler &as, const lvToken &t, int &index)
{
    lvAsmFunction &f = as.open.back().f;
    long long v;
    if (PrefixedNumber(t, 'k', v)) {
        // An explicit index is held to the range of the Bx field and not to the current pool size,
        // so k3 may be written before the .const line that fills entry 3.
        if (v > ASM_MAX_BX) return Error(as, "constant index " + t.text + " is out of range");
        index = int(v);
        return true;
    }
    lvAsmConstant k;
    if (!ReadLiteral(as, t, false, k)) return false;
    auto found = as.open.back().constantIndex.find(AsmConstantKey(k));
    if (found != as.open.back().constantIndex.end()) {
        index = found->second;
        return true;
    }
    // Compared before the push: the last index that still fits is ASM_MAX_BX itself, which is
    // handed out when the pool holds exactly that many entries.
    if (f.constants.size() > ASM_MAX_BX) return Error(as, "too many constants");
    AddConstant(as.open.back(), k);
    index = int(f.constants.size() - 1);
    return true;
}

// Register-or-constant operand: rN (N below 250) or a constant.
static bool GetRk(lvAssembler &as, const lvToken &t, int &field)
{
    long long v;
    if (PrefixedNumber(t, 'r', v)) {
        // One field holds both kinds of operand: values below ASM_RK_CONSTANT are registers and
        // the rest are constants. A register from 250 up would read back as a constant, so it must
        // be refused.
        if (v >= ASM_RK_CONSTANT) return Error(as, "register " + t.text + " cannot be an operand that may name a constant (at most r249)");
        field = int(v);
        return true;
    }
    int index;
    if (!GetConstant(as, t, index)) return false;
    // A literal may already have been appended to the pool when this fails, because GetConstant
    // runs first. Constants past this limit can still be used through loadk, whose Bx field is
    // wider.
    if (index > int(ASM_MAX_B) - ASM_RK_CONSTANT)
        return Error(as, "constant " + std::to_string(index) + " is beyond the 262 constants an operand can name; load it with loadk");
    // With the split at 250, constant 0 is written as 250 and constant 3 as 253.
    field = ASM_RK_CONSTANT + index;
    return true;
}

static bool GetUpvalue(lvAssembler &as, const lvToken &t, int &out)
{
    long long v;
    if (PrefixedNumber(t, 'u', v)) {
        if (v > ASM_MAX_B) return Error(as, "upvalue " + t.text + " is out of range");
        out = int(v);
        return true;
    }
    // Without the u prefix the operand may be a plain number or a #NAME that stands for one.
    return GetInt(as, t, 0, ASM_MAX_B, out);
}

// Takes the name without looking it up, since the label may come later in the function.
// ResolveFunction reports unknown ones, at the line saved with the jump.
static bool GetLabelName(lvAssembler &as, const lvToken &t, std::string &out)
{
    if (t.kind != TOK_IDENT) return Error(as, "expected a label, found '" + t.text + "'");
    out = t.text;
    return true;
}

// A string for a directive: "text", a bare name, or none (absent).
static bool GetDirectiveString(lvAssembler &as, const lvToken &t, std::optional<std::string> &out)
{
    if (t.kind == TOK_STRING) {
        out = t.text;
        return true;
    }
    if (t.kind == TOK_IDENT) {
        // Only the bare word none means absent; a quoted "none" was caught above and stays
        // ordinary text.
        if (t.text == "none") out.reset();
        else out = t.text;
        return true;
    }
    return Error(as, "expected a string, a name or none, found '" + t.text + "'");
}

// ---------------------------------------------------------------------------------
// Emitting instructions
// ---------------------------------------------------------------------------------

static int Emit(lvAssembler &as, uint32_t word, bool raw = false, bool capture = false)
{
    // Appends to the innermost open function and keeps its parallel vectors at equal length. The
    // returned pc is the index that fix records use to find the word again.
    lvFunctionBuild &fb = as.open.back();
    int pc = int(fb.f.code.size());
    fb.f.code.push_back(word);
    fb.raw.push_back(raw);
    fb.textLine.push_back(as.line);
    // textLine always keeps the real line of the text for messages, while this list is what goes
    // into the chunk and may be pinned by .line.
    fb.lines.push_back(fb.lineMode == LINES_AUTO ? as.line : fb.fixedLine);
    // An instruction that is no capture ends the run of captures after a closure, so a later
    // capture line has no closure to belong to and is refused unless the function is unchecked.
    if (!capture) fb.closureRunPc = -1;
    return pc;
}

static bool Operands(lvAssembler &as, const std::vector<lvToken> &t, size_t min, size_t max)
{
    // t[0] is the mnemonic or directive itself, so it is not counted. Callers run this first,
    // before they index t[1] and beyond.
    size_t n = t.size() - 1;
    if (n < min || n > max) {
        std::string want = min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max);
        return Error(as, t[0].text + " takes " + want + " operand" + (max == 1 ? "" : "s") + ", found " + std::to_string(n));
    }
    return true;
}

// Operand shapes of the ordinary mnemonics.
enum lvShape {
    SHAPE_RR,      // A register, B register
    SHAPE_RK,      // A register, Bx constant
    SHAPE_RII,     // A register, B and C whole numbers
    SHAPE_RU,      // A register, B upvalue
    SHAPE_RRX,     // A register, B register, C register-or-constant
    SHAPE_RXX,     // A register, B and C register-or-constant
    SHAPE_IXX,     // A whole number (comparison flag), B and C register-or-constant
    SHAPE_RRI,     // A register, B register, C whole number
    SHAPE_RRR,     // A, B, C registers
    SHAPE_R,       // A register
    SHAPE_RI       // A register, C whole number
};

// One row of the table below. The shape picks the operand parser in EmitShaped, so an instruction
// with an existing shape needs a row and no new code.
struct lvMnemonic {
    const char *name;  // lower-case mnemonic
    int opcode;        // opcode it writes
    lvShape shape;     // operand shape
};

// The names must be in lower case, because Statement lowers the word before comparing it.
// Instructions with operand forms of their own, such as jmp, closure and return, are not listed
// and fall through to EmitSpecial.
static const lvMnemonic Mnemonics[] = {
    {"move", ASMOP_MOVE, SHAPE_RR},         {"loadk", ASMOP_LOADK, SHAPE_RK},
    {"loadbool", ASMOP_LOADBOOL, SHAPE_RII}, {"loadnil", ASMOP_LOADNIL, SHAPE_RR},
    {"getupval", ASMOP_GETUPVAL, SHAPE_RU}, {"getglobal", ASMOP_GETGLOBAL, SHAPE_RK},
    {"gettable", ASMOP_GETTABLE, SHAPE_RRX}, {"setglobal", ASMOP_SETGLOBAL, SHAPE_RK},
    {"setupval", ASMOP_SETUPVAL, SHAPE_RU}, {"settable", ASMOP_SETTABLE, SHAPE_RXX},
    {"add", ASMOP_ADD, SHAPE_RXX},          {"sub", ASMOP_SUB, SHAPE_RXX},
    {"mul", ASMOP_MUL, SHAPE_RXX},          {"div", ASMOP_DIV, SHAPE_RXX},
    {"intdiv", ASMOP_INTDIV, SHAPE_RXX},    {"mod", ASMOP_MOD, SHAPE_RXX},
    {"shl", ASMOP_SHL, SHAPE_RXX},          {"shr", ASMOP_SHR, SHAPE_RXX},
    {"or", ASMOP_OR, SHAPE_RXX},            {"and", ASMOP_AND, SHAPE_RXX},
    {"xor", ASMOP_XOR, SHAPE_RXX},          {"pow", ASMOP_POW, SHAPE_RXX},
    {"unm", ASMOP_UNM, SHAPE_RR},           {"not", ASMOP_NOT, SHAPE_RR},
    {"bnot", ASMOP_BNOT, SHAPE_RR},         {"concat", ASMOP_CONCAT, SHAPE_RRR},
    {"eq", ASMOP_EQ, SHAPE_IXX},            {"lt", ASMOP_LT, SHAPE_IXX},
    {"le", ASMOP_LE, SHAPE_IXX},            {"test", ASMOP_TEST, SHAPE_RRI},
    {"call", ASMOP_CALL, SHAPE_RII},        {"tailcall", ASMOP_TAILCALL, SHAPE_RII},
    {"catchcall", ASMOP_CATCHCALL, SHAPE_RII}, {"catchtailcall", ASMOP_CATCHTAILCALL, SHAPE_RII},
    {"tforloop", ASMOP_TFORLOOP, SHAPE_RI}, {"close", ASMOP_CLOSE, SHAPE_R},
    {"self", ASMOP_SELF, SHAPE_RRX},
};

// Parses all operands before it emits, so a bad line adds no instruction and reports just its
// first error. Fields that a shape does not use stay 0, for example C of move or B of tforloop.
static bool EmitShaped(lvAssembler &as, const lvMnemonic &m, const std::vector<lvToken> &t)
{
    const long long maxA = ASM_MAX_A, maxB = ASM_MAX_B;
    int a = 0, b = 0, c = 0;
    switch (m.shape) {
    case SHAPE_RR:
        if (!Operands(as, t, 2, 2) || !GetRegister(as, t[1], maxA, a) || !GetRegister(as, t[2], maxB, b)) return false;
        break;
    case SHAPE_RK:
        if (!Operands(as, t, 2, 2) || !GetRegister(as, t[1], maxA, a) || !GetConstant(as, t[2], b)) return false;
        // Only names written as quoted strings are noted; a global named through k<index> or #NAME
        // is not tracked. WarnUnknownGlobals compares the two collections once the whole text has
        // been read.
        if (t[2].kind == TOK_STRING && m.opcode == ASMOP_GETGLOBAL) as.globalsRead.emplace(t[2].text, as.line);
        if (t[2].kind == TOK_STRING && m.opcode == ASMOP_SETGLOBAL) as.globalsSet.insert(t[2].text);
        Emit(as, AsmEncodeABx(m.opcode, a, b));
        return true;
    case SHAPE_RII:
        if (!Operands(as, t, 3, 3) || !GetRegister(as, t[1], maxA, a) || !GetInt(as, t[2], 0, maxB, b) ||
            !GetInt(as, t[3], 0, ASM_MAX_C, c))
            return false;
        break;
    case SHAPE_RU:
        if (!Operands(as, t, 2, 2) || !GetRegister(as, t[1], maxA, a) || !GetUpvalue(as, t[2], b)) return false;
        break;
    case SHAPE_RRX:
        if (!Operands(as, t, 3, 3) || !GetRegister(as, t[1], maxA, a) || !GetRegister(as, t[2], maxB, b) ||
            !GetRk(as, t[3], c))
            return false;
        break;
    case SHAPE_RXX:
        if (!Operands(as, t, 3, 3) || !GetRegister(as, t[1], maxA, a) || !GetRk(as, t[2], b) || !GetRk(as, t[3], c))
            return false;
        break;
    case SHAPE_IXX:
        // The first operand is a plain number and not a register, so "eq 1 r0 r1" is right and "eq
        // r1 r0 r1" is refused.
        if (!Operands(as, t, 3, 3) || !GetInt(as, t[1], 0, maxA, a) || !GetRk(as, t[2], b) || !GetRk(as, t[3], c))
            return false;
        break;
    case SHAPE_RRI:
        if (!Operands(as, t, 3, 3) || !GetRegister(as, t[1], maxA, a) || !GetRegister(as, t[2], maxB, b) ||
            !GetInt(as, t[3], 0, ASM_MAX_C, c))
            return false;
        break;
    case SHAPE_RRR:
        if (!Operands(as, t, 3, 3) || !GetRegister(as, t[1], maxA, a) || !GetRegister(as, t[2], maxB, b) ||
            !GetRegister(as, t[3], ASM_MAX_C, c))
            return false;
        break;
    case SHAPE_R:
        if (!Operands(as, t, 1, 1) || !GetRegister(as, t[1], maxA, a)) return false;
        break;
    case SHAPE_RI:
        if (!Operands(as, t, 2, 2) || !GetRegister(as, t[1], maxA, a) || !GetInt(as, t[2], 0, ASM_MAX_C, c))
            return false;
        break;
    }
    Emit(as, AsmEncodeABC(m.opcode, a, b, c));
    return true;
}

// Instructions with their own operand forms: jumps, loops, tables, lists, closures,
// returns, captures and raw words.
static bool EmitSpecial(lvAssembler &as, const std::string &op, const std::vector<lvToken> &t)
{
    // Like EmitShaped, each branch checks its operands before it emits. Branches that depend on
    // names met later also leave a fix record for ResolveFunction.
    lvFunctionBuild &fb = as.open.back();
    int a = 0, b = 0, c = 0;
    std::string label;
    if (op == "jmp" || op == "gosub") {
        if (!Operands(as, t, 1, 1) || !GetLabelName(as, t[1], label)) return false;
        // The offset 0 only holds the place until ResolveFunction writes the real one; the pc from
        // Emit ties the record to this word.
        int pc = Emit(as, AsmEncodeJump(0, op == "gosub"));
        fb.jumps.push_back({pc, label, as.line, ASMOP_JMP, op == "gosub", 0});
    } else if (op == "forloop" || op == "tforprep") {
        if (!Operands(as, t, 2, 2) || !GetRegister(as, t[1], ASM_MAX_A, a) || !GetLabelName(as, t[2], label))
            return false;
        int opcode = op == "forloop" ? ASMOP_FORLOOP : ASMOP_TFORPREP;
        int pc = Emit(as, AsmEncodeAsBx(opcode, a, 0));
        fb.jumps.push_back({pc, label, as.line, opcode, false, a});
    } else if (op == "return") {
        if (!Operands(as, t, 2, 3) || !GetRegister(as, t[1], ASM_MAX_A, a) || !GetInt(as, t[2], 0, ASM_MAX_B, b))
            return false;
        // The third operand may be left out, in which case C stays 0. t.size() is 4 when it is
        // given, since the mnemonic counts as one token.
        if (t.size() == 4 && !GetInt(as, t[3], 0, ASM_MAX_C, c)) return false;
        Emit(as, AsmEncodeABC(ASMOP_RETURN, a, b, c));
    } else if (op == "retgosub") {
        if (!Operands(as, t, 0, 0)) return false;
        // retgosub shares the opcode of return and is told apart by its fields: A and B are 0 and
        // C is 1.
        Emit(as, AsmEncodeABC(ASMOP_RETURN, 0, 0, 1));
    } else if (op == "newtable") {
        int arraySize, hashSize;
        if (!Operands(as, t, 3, 3) || !GetRegister(as, t[1], ASM_MAX_A, a) ||
            !GetInt(as, t[2], 0, 0x7FFFFFFF, arraySize) || !GetInt(as, t[3], 0, 0x40000000, hashSize))
            return false;
        // The sizes are not stored as written: each is turned into a code that fits its
        // instruction field. The limits above keep both values non-negative ints, so the casts to
        // unsigned change nothing.
        Emit(as, AsmEncodeABC(ASMOP_NEWTABLE, a, AsmEncodeArraySize(uint32_t(arraySize)),
                              AsmEncodeHashSize(uint32_t(hashSize))));
    } else if (op == "setlist" || op == "setlisto") {
        int base, count;
        if (!Operands(as, t, 3, 3) || !GetRegister(as, t[1], ASM_MAX_A, a) ||
            !GetInt(as, t[2], 0, ASM_MAX_BX, base) || !GetInt(as, t[3], 1, ASM_SETLIST_BATCH, count))
            return false;
        // Base and count share the one Bx field, so the base has to stay on a batch boundary. A
        // base of 64 is accepted and 40 is not, as 40 % 32 is 8.
        if (base % ASM_SETLIST_BATCH != 0) return Error(as, "the list index base must be a multiple of 32");
        // The largest sum of the two parts must still fit Bx: for base 32 and count 5 the value
        // tested is 32 + 5 - 1 = 36.
        if (base + count - 1 > int(ASM_MAX_BX)) return Error(as, "list index base too large");
        Emit(as, AsmEncodeABx(op == "setlist" ? ASMOP_SETLIST : ASMOP_SETLISTO, a,
                              AsmEncodeSetListBx(uint32_t(base), count)));
    } else if (op == "closure") {
        if (!Operands(as, t, 2, 2) || !GetRegister(as, t[1], ASM_MAX_A, a)) return false;
        // The pc is unknown until the word is emitted, and index -1 stands until a number is read
        // here or a name is resolved at the end of the function.
        lvClosureFix fix{0, "", -1, as.line, a};
        if (t[2].kind == TOK_IDENT) {
            fix.name = t[2].text;
        } else if (!GetInt(as, t[2], 0, ASM_MAX_BX, fix.index)) {
            return false;
        }
        fix.pc = Emit(as, AsmEncodeABx(ASMOP_CLOSURE, a, 0));
        fb.closures.push_back(fix);
        // This must come after Emit, which sets closureRunPc to -1 for anything but a capture. Set
        // earlier, the mark would be lost and the first capture line refused.
        fb.closureRunPc = fix.pc;
        // The zero entry makes a closure without captures count as 0.
        fb.captureCounts[fix.pc] = 0;
    } else if (op == "capture") {
        if (!Operands(as, t, 1, 1)) return false;
        long long v;
        uint32_t w;
        if (PrefixedNumber(t[1], 'r', v) && v <= ASM_MAX_B) {
            w = AsmEncodeCaptureRegister(int(v));
        } else if (PrefixedNumber(t[1], 'u', v) && v <= ASM_MAX_B) {
            w = AsmEncodeCaptureUpvalue(int(v));
        } else {
            return Error(as, "capture takes a register (rN) or an upvalue (uN), found '" + t[1].text + "'");
        }
        // An unchecked function may place captures anywhere; the word is then emitted without
        // being counted for a closure.
        if (fb.closureRunPc < 0 && !fb.unchecked)
            return Error(as, "capture must follow a closure or another capture");
        if (fb.closureRunPc >= 0) fb.captureCounts[fb.closureRunPc]++;
        // The last argument marks the word as a capture, which keeps the run open so that the next
        // capture counts for the same closure.
        Emit(as, w, false, true);
    } else if (op == "word") {
        uint64_t v;
        if (!Operands(as, t, 1, 1)) return false;
        if (t[1].kind != TOK_NUMBER || !ParseUnsigned(t[1].text, v) || v > 0xFFFFFFFFu)
            return Error(as, "word takes a 32-bit number, found '" + t[1].text + "'");
        // Marked raw, so the checks at the end of the function are told that this word was written
        // by hand and not through a mnemonic.
        Emit(as, uint32_t(v), true);
    } else {
        return Error(as, "unknown instruction '" + t[0].text + "'");
    }
    return true;
}

// ---------------------------------------------------------------------------------
// Finishing a function
// ---------------------------------------------------------------------------------

static void ResolveFunction(lvAssembler &as, lvFunctionBuild &fb)
{
    lvAsmFunction &f = fb.f;
    // Reports at the line of the statement that used the label and not at as.line, which by now
    // stands at the end of the function. On failure index is left untouched.
    auto findLabel = [&](const std::string &name, int line, int &index) {
        auto it = fb.labels.find(name);
        if (it == fb.labels.end()) {
            ErrorAt(as, line, "unknown label '" + name + "'");
            return false;
        }
        index = it->second;
        return true;
    };
    for (const lvJumpFix &j : fb.jumps) {
        int target;
        if (!findLabel(j.label, j.line, target)) continue;
        // Offsets count from the instruction after the jump. A jump at 4 to label 10 gets 10 - 5 =
        // 5, one back to 2 gets 2 - 5 = -3, and a jump to itself gets -1.
        int offset = target - (j.pc + 1);
        // The encoder throws when the offset does not fit. Catching it for each jump lets the
        // remaining fixes go on, so one run can report several of them.
        try {
            f.code[size_t(j.pc)] = j.opcode == ASMOP_JMP ? AsmEncodeJump(offset, j.gosub)
                                                         : AsmEncodeAsBx(j.opcode, j.a, offset);
        } catch (const lvAsmError &e) {
            ErrorAt(as, j.line, "jump to '" + j.label + "' is too far: " + e.message);
        }
    }
    for (const lvClosureFix &c : fb.closures) {
        int index = c.index;
        if (!c.name.empty()) {
            // Only functions nested directly in this one are found; a name from an outer or a
            // deeper function is unknown here.
            auto it = fb.nestedNames.find(c.name);
            if (it == fb.nestedNames.end()) {
                ErrorAt(as, c.line, "no function '" + c.name + "' is nested in " + fb.name);
                continue;
            }
            index = it->second;
        }
        f.code[size_t(c.pc)] = AsmEncodeABx(ASMOP_CLOSURE, c.a, index);
        if (fb.unchecked || size_t(index) >= f.functions.size()) continue;
        // The nested functions are already finished, because each was closed by its own .end
        // before the parent ends. Their upvalue counts are therefore final here.
        int need = f.functions[size_t(index)].upvalueCount, have = fb.captureCounts[c.pc];
        // Index of the first instruction after the counted captures: a closure at 5 with 2
        // captures gives 8.
        size_t after = size_t(c.pc + have + 1);
        // Raw words may stand in for capture lines, so too few captures are accepted when a raw
        // word comes next. Too many are an error either way.
        bool rawFollows = after < fb.raw.size() && fb.raw[after];
        if (have > need || (have < need && !rawFollows))
            ErrorAt(as, c.line, "closure of " + (c.name.empty() ? "function " + std::to_string(index) : c.name) +
                                    " needs " + std::to_string(need) + " capture line(s), found " + std::to_string(have));
    }
    for (const lvLocalFix &l : fb.localFixes) {
        int index;
        // A bound given as a number was stored when .local was read, and only label bounds are
        // written here. An unknown label is reported and leaves the 0 set earlier.
        if (!l.from.empty() && findLabel(l.from, l.line, index)) f.locals[l.local].startPc = index;
        if (!l.to.empty() && findLabel(l.to, l.line, index)) f.locals[l.local].endPc = index;
    }
}

// An argument loaded and then left out of its call (B one short, most often an option
// table forgotten in the count) runs without a word: the command just takes its default.
// One warning per call, at the call's line, naming what was left out and where it was
// loaded.
static void WarnDroppedArguments(lvAssembler &as, const lvFunctionBuild &fb)
{
    // Label positions are passed along as entries because control can arrive there from elsewhere,
    // not just from the instruction before.
    std::vector<int> entries;
    for (const auto &label : fb.labels) entries.push_back(label.second);
    std::vector<lvAsmDroppedArgument> dropped = AsmFindDroppedArguments(fb.f, &fb.raw, entries);
    for (size_t i = 0; i < dropped.size();) {
        // The grouping compares neighbours only, so it relies on the finder listing all entries of
        // one call next to each other.
        size_t end = i;
        while (end < dropped.size() && dropped[end].callPc == dropped[i].callPc) end++;
        uint32_t w = fb.f.code[size_t(dropped[i].callPc)];
        int a = AsmGetA(w), b = AsmGetB(w), c = AsmGetC(w);
        std::string regs, lines;
        for (size_t k = i; k < end; k++) {
            const char *sep = k == i ? "" : k + 1 == end ? " and " : ", ";
            regs += sep + std::string("r") + std::to_string(dropped[k].reg);
            lines += sep + std::to_string(fb.textLine[size_t(dropped[k].writePc)]);
        }
        bool many = end - i > 1;
        // B is the number of arguments plus one, and the arguments start right after the function
        // register. With A = 2 and B = 3 two arguments are passed, "r3 to r4".
        std::string passes = b == 1   ? "no arguments"
                             : b == 2 ? "1 argument, r" + std::to_string(a + 1)
                                      : std::to_string(b - 1) + " arguments, r" + std::to_string(a + 1) + " to r" +
                                            std::to_string(a + b - 1);
        std::string message = "warning: " + std::string(AsmOpcodeName(AsmGetOpcode(w))) + " r" + std::to_string(a) +
                              " " + std::to_string(b) + " " + std::to_string(c) + " passes " + passes + "; " + regs +
                              ", loaded on line" + (many ? "s " : " ") + lines + ", " + (many ? "are" : "is") +
                              " left out and read by nothing: B = " +
                              std::to_string(dropped[end - 1].reg - a + 1) + " would pass " + (many ? "them" : "it");
        // The line comes from textLine and not from the function's line info, which .line or
        // .lineinfo may have changed to numbers that do not match this text.
        as.result->warnings.push_back(as.name + ":" + std::to_string(fb.textLine[size_t(dropped[i].callPc)]) + ": " +
                                      message);
        i = end;
    }
}

// A register kept above a call's function register and read after the call: the callee's
// frame lies there, so the read finds whatever the callee left, and nothing fails where the
// fault lies. One warning per reading instruction and call, at the read's line, naming the
// call's line.
static void WarnOverwrittenReads(lvAssembler &as, const lvFunctionBuild &fb)
{
    std::vector<int> entries;
    for (const auto &label : fb.labels) entries.push_back(label.second);
    std::vector<lvAsmOverwrittenRead> found = AsmFindOverwrittenReads(fb.f, &fb.raw, entries);
    for (size_t i = 0; i < found.size();) {
        size_t end = i;
        // Both ends must match for entries to be joined: one instruction that reads after two
        // different calls gives two warnings, and two reads after one call do as well.
        while (end < found.size() && found[end].readPc == found[i].readPc && found[end].callPc == found[i].callPc)
            end++;
        uint32_t w = fb.f.code[size_t(found[i].callPc)];
        int a = AsmGetA(w), b = AsmGetB(w), c = AsmGetC(w);
        std::string regs;
        for (size_t k = i; k < end; k++)
            regs += std::string(k == i ? "" : k + 1 == end ? " and " : ", ") + "r" + std::to_string(found[k].reg);
        bool many = end - i > 1;
        // C is the number of results plus one. With A = 2 and C = 3 the results are "r2 to r3", as
        // 2 + 3 - 2 = 3.
        std::string keeps = c == 1   ? "it keeps no result"
                            : c == 2 ? "its result is r" + std::to_string(a)
                                     : "its results are r" + std::to_string(a) + " to r" + std::to_string(a + c - 2);
        std::string them = many ? "them" : "it";
        std::string message = "warning: " + regs + (many ? " are" : " is") + " read after " +
                              std::string(AsmOpcodeName(AsmGetOpcode(w))) + " r" + std::to_string(a) + " " +
                              std::to_string(b) + " " + std::to_string(c) + " on line " +
                              std::to_string(fb.textLine[size_t(found[i].callPc)]) +
                              ", which may have overwritten every register from r" +
                              std::to_string(std::max(a + 1, a + c - 1)) + " up (" + keeps + "): load " + them +
                              " again after the call, or keep " + them + " below the call's function register";
        as.result->warnings.push_back(as.name + ":" + std::to_string(fb.textLine[size_t(found[i].readPc)]) + ": " +
                                      message);
        i = end;
    }
}

// The function register of a call that keeps no result, read as if it held one: the
// author meant C = 2 (`call r0 2 1` and r0 printed afterwards prints the function, or
// fails as "Wrong operator for this data type!" in a sum). One warning per read.
static void WarnResultlessReads(lvAssembler &as, const lvFunctionBuild &fb)
{
    std::vector<int> entries;
    for (const auto &label : fb.labels) entries.push_back(label.second);
    for (const lvAsmResultlessRead &found : AsmFindResultlessReads(fb.f, &fb.raw, entries)) {
        uint32_t w = fb.f.code[size_t(found.callPc)];
        int a = AsmGetA(w), b = AsmGetB(w);
        std::string reg = "r" + std::to_string(a);
        // The C operand is printed as a fixed 1, which is the value that stands for a call without
        // results. The call's own register is also the one being read, so reg serves for both.
        std::string message = "warning: " + reg + " is read after " + AsmOpcodeName(AsmGetOpcode(w)) + " " + reg +
                              " " + std::to_string(b) + " 1 on line " +
                              std::to_string(fb.textLine[size_t(found.callPc)]) +
                              ", which keeps no result: " + reg + " holds no value of the call; C = 2 keeps its " +
                              "first result in " + reg;
        as.result->warnings.push_back(as.name + ":" + std::to_string(fb.textLine[size_t(found.readPc)]) + ": " +
                                      message);
    }
}

// A register read after a concat that joined it as its first source: it holds the joined
// text now, not what was loaded into it ("walk" and ".gif" joined into r2 leave "walk.gif"
// in the first source's register as well). One warning per concat, at the read's line.
static void WarnConcatSourceReads(lvAssembler &as, const lvFunctionBuild &fb)
{
    std::vector<int> entries;
    for (const auto &label : fb.labels) entries.push_back(label.second);
    // The finder gives the register as well as the two positions, so the message can name the
    // first source although the concat word holds it in B.
    for (const lvAsmConcatRead &found : AsmFindConcatSourceReads(fb.f, &fb.raw, entries)) {
        uint32_t w = fb.f.code[size_t(found.concatPc)];
        std::string reg = "r" + std::to_string(found.reg);
        std::string message = "warning: " + reg + " is read after concat r" + std::to_string(AsmGetA(w)) + " r" +
                              std::to_string(AsmGetB(w)) + " r" + std::to_string(AsmGetC(w)) + " on line " +
                              std::to_string(fb.textLine[size_t(found.concatPc)]) +
                              ", which leaves the joined text in its first source " + reg + ": join a copy (move) of " +
                              reg + " if its own value is needed after the concat";
        as.result->warnings.push_back(as.name + ":" + std::to_string(fb.textLine[size_t(found.readPc)]) + ": " +
                                      message);
    }
}

// A call whose callee's frame lies on a register that a closure captured: the closure then
// reads the callee's values and, once a script callee returns, keeps one of them for good.
// Nothing fails where the fault lies, so the assembler says it at the call.
static void WarnClobberedCaptures(lvAssembler &as, const lvFunctionBuild &fb)
{
    // This finder takes no list of labels, unlike the other four.
    std::vector<lvAsmClobberedCapture> found = AsmFindClobberedCaptures(fb.f, &fb.raw);
    for (size_t i = 0; i < found.size();) {
        size_t end = i;
        while (end < found.size() && found[end].callPc == found[i].callPc) end++;
        uint32_t w = fb.f.code[size_t(found[i].callPc)];
        int op = AsmGetOpcode(w), a = AsmGetA(w), b = AsmGetB(w), c = AsmGetC(w);
        // tforloop is written without a B operand, so the message leaves it out to match the line
        // as it stands in the text.
        std::string operands = " r" + std::to_string(a) + (op == ASMOP_TFORLOOP ? "" : " " + std::to_string(b)) +
                               " " + std::to_string(c);
        std::vector<int> closureLines;
        for (size_t k = i; k < end; k++) closureLines.push_back(fb.textLine[size_t(found[k].closurePc)]);
        // One closure can capture several of the registers, which would repeat its line. Sorting
        // comes first because std::unique removes only equal neighbours.
        std::sort(closureLines.begin(), closureLines.end());
        closureLines.erase(std::unique(closureLines.begin(), closureLines.end()), closureLines.end());
        // Picks what goes in front of item k: nothing for the first, " and " for the last and a
        // comma otherwise, as in "r1, r2 and r3".
        auto list = [](size_t k, size_t count) { return k == 0 ? "" : k + 1 == count ? " and " : ", "; };
        std::string regs, lines;
        for (size_t k = i; k < end; k++) regs += list(k - i, end - i) + std::string("r") + std::to_string(found[k].reg);
        for (size_t k = 0; k < closureLines.size(); k++)
            lines += list(k, closureLines.size()) + std::to_string(closureLines[k]);
        bool many = closureLines.size() > 1;
        std::string message = "warning: " + std::string(AsmOpcodeName(op)) + operands +
                              " runs its callee over " + regs +
                              ", captured by the closure" + (many ? "s" : "") + " on line" + (many ? "s " : " ") +
                              lines + " and still open: the closure would see the callee's values; keep captured "
                              "registers below the call, or close them first";
        as.result->warnings.push_back(as.name + ":" + std::to_string(fb.textLine[size_t(found[i].callPc)]) + ": " +
                                      message);
        i = end;
    }
}

// Runs once for each function, when its text has ended. The order matters: the upvalue count and
// labels are settled first, then the stack size is computed on the final words, and the checks
// come last because they need both.
static void FinishFunction(lvAssembler &as, lvFunctionBuild &fb)
{
    lvAsmFunction &f = fb.f;
    if (!fb.upvaluesGiven) {
        // Without .upvalues the count follows from the .upval lines. The field is one byte, so a
        // larger count is reported and capped so that the cast does not wrap.
        if (f.upvalueNames.size() > 255) ErrorAt(as, fb.startLine, "more than 255 upvalue names");
        f.upvalueCount = uint8_t(std::min<size_t>(f.upvalueNames.size(), 255));
    }
    ResolveFunction(as, fb);
    // .nolines wins over .lineinfo, and .lineinfo wins over the lines gathered while emitting.
    if (fb.noLines) f.lineInfo.clear();
    else if (fb.rawLineInfo) f.lineInfo = fb.rawLines;
    else f.lineInfo = fb.lines;
    if (!fb.stackGiven) {
        // Must follow ResolveFunction: before that, the jumps still hold offset 0 and closures
        // index 0.
        int need = AsmComputeStackSize(f, &fb.raw);
        // An unchecked function may go up to 255, the most the one-byte field can hold, while
        // others stop at ASM_MAX_STACK. The value stored below is capped at 255 for the same
        // reason.
        if (need > (fb.unchecked ? 255 : ASM_MAX_STACK))
            ErrorAt(as, fb.startLine, fb.name + " needs " + std::to_string(need) + " registers, more than " +
                                          std::to_string(ASM_MAX_STACK));
        f.maxStackSize = uint8_t(std::min(need, 255));
    }
    // Leaves before the warnings too, so .unchecked silences both the operand rules and all five
    // warning passes.
    if (fb.unchecked) return;
    std::vector<lvAsmProblem> problems;
    AsmCheckFunction(f, &fb.raw, problems);
    for (const lvAsmProblem &p : problems) {
        // A problem with a pc is shown at that instruction's line; one without, or with a pc past
        // the code, is shown at the line where the function starts.
        if (p.pc >= 0 && size_t(p.pc) < fb.textLine.size())
            ErrorAt(as, fb.textLine[size_t(p.pc)], p.text);
        else
            ErrorAt(as, fb.startLine, "function " + fb.name + ": " + p.text);
    }
    // The warning passes look only at functions that meet the operand rules, so a malformed
    // instruction does not also set off warnings that follow from it.
    if (problems.empty()) {
        WarnDroppedArguments(as, fb);
        WarnClobberedCaptures(as, fb);
        WarnOverwrittenReads(as, fb);
        WarnResultlessReads(as, fb);
        WarnConcatSourceReads(as, fb);
    }
}

// Finishes the innermost open function and hands it to its parent.
static void CloseFunction(lvAssembler &as)
{
    // The caller must make sure that a parent is open, because after the pop open.back() is the
    // parent that receives the result. Only the description f is handed on; labels, fixes and maps
    // end with the local.
    lvFunctionBuild done = std::move(as.open.back());
    as.open.pop_back();
    FinishFunction(as, done);
    as.open.back().f.functions.push_back(std::move(done.f));
}

// ---------------------------------------------------------------------------------
// Directives
// ---------------------------------------------------------------------------------

static bool Once(lvAssembler &as, const std::string &directive)
{
    // The directive is recorded before its operands are read, so a second .stack is refused even
    // when the first had a bad operand. Each function has its own list.
    lvFunctionBuild &fb = as.open.back();
    if (std::find(fb.seen.begin(), fb.seen.end(), directive) != fb.seen.end())
        return Error(as, directive + " is given twice in " + fb.name);
    fb.seen.push_back(directive);
    return true;
}

static bool MainOnly(lvAssembler &as, const std::string &directive)
{
    // A size of 1 means that only main is open. Header lines are therefore also accepted after a
    // nested function has ended, not just at the top of the text.
    if (as.open.size() != 1) return Error(as, directive + " belongs to the chunk header, outside any .function");
    return Once(as, directive);
}

// Directives of the chunk header, allowed in the main function only.
static bool HeaderDirective(lvAssembler &as, const std::string &d, const std::vector<lvToken> &t)
{
    // Writes straight into the header of the result, since there is one per chunk and not one per
    // function.
    lvAsmHeader &h = as.result->chunk.header;
    int v = 0;
    if (d == ".endian") {
        if (!MainOnly(as, d) || !Operands(as, t, 1, 1) || !GetInt(as, t[1], 0, 255, v)) return false;
        h.endianness = uint8_t(v);
        // The value 1 keeps the normal byte order; any other value, not just 0, turns reversal on.
        h.reversed = v != 1;
        return true;
    }
    if (d == ".lensize") {
        if (!MainOnly(as, d) || !Operands(as, t, 1, 1) || !GetInt(as, t[1], 4, 8, v)) return false;
        // GetInt has already limited the value to 4..8, and this removes 5, 6 and 7.
        if (v != 4 && v != 8) return Error(as, ".lensize must be 4 or 8");
        h.lengthWidth = v;
        return true;
    }
    if (d == ".check") {
        if (!MainOnly(as, d) || !Operands(as, t, 1, 1)) return false;
        // Reads a double and not a whole number, so fractions are allowed; a #NAME is not accepted
        // here.
        if (t[1].kind != TOK_NUMBER || !ParseNumber(t[1].text, h.checkNumber))
            return Error(as, ".check needs a number");
        return true;
    }
    if (d == ".headerbyte") {
        int offset;
        // Does not go through MainOnly, whose Once would refuse a second .headerbyte line; several
        // lines are needed to set several bytes.
        if (as.open.size() != 1) return Error(as, ".headerbyte belongs to the chunk header, outside any .function");
        if (!Operands(as, t, 2, 2) || !GetInt(as, t[1], 4, 12, offset) || !GetInt(as, t[2], 0, 255, v)) return false;
        // The order of this array is the byte order in the header: offset 4 is entry 0,
        // endianness, and offset 12 is entry 8, numberSize. Offset 6 is entry 2, lengthSizeByte,
        // which also raises the override flag below.
        uint8_t *fields[9] = {&h.endianness, &h.intSize, &h.lengthSizeByte, &h.instructionSize, &h.opBits,
                              &h.aBits, &h.bBits, &h.cBits, &h.numberSize};
        *fields[offset - 4] = uint8_t(v);
        if (offset == 6) h.lengthSizeOverride = true;
        return true;
    }
    return false;
}

// A name the runtime already gives a value would never reach the script under the
// applet's own value (the runtime looks in its own constants first).
static bool DefineOwnConstant(lvAssembler &as, const std::string &name, const lvAsmConstant &k)
{
    if (const lvAsmNamedConstant *e = AsmFindNamedConstant(as.runtime, name))
        return Error(as, "#" + name + " is a constant of the runtime already (#" + e->name + ")");
    // emplace keeps the first definition. Names that differ only in case share a key, so defining
    // Speed and then SPEED is an error, as is a .constant line that repeats a name given in the
    // options.
    auto inserted = as.own.emplace(AsmLowerName(name), lvOwnConstant{name, k});
    if (!inserted.second) return Error(as, "constant #" + name + " is defined twice");
    return true;
}

static bool Directive(lvAssembler &as, const std::string &d, const std::vector<lvToken> &t)
{
    // The references point at the innermost open function and hold until .function or .end changes
    // the stack of open functions. Both of those branches return without using them again.
    lvFunctionBuild &fb = as.open.back();
    lvAsmFunction &f = fb.f;
    int v = 0;
    if (d == ".function") {
        if (!Operands(as, t, 1, 1)) return false;
        if (t[1].kind != TOK_IDENT) return Error(as, ".function needs a name");
        if (as.open.size() > MAX_NESTING) return Error(as, "functions nested more than 200 deep");
        if (fb.nestedNames.count(t[1].text)) return Error(as, "function '" + t[1].text + "' is defined twice in " + fb.name);
        // Numbered at the opening line, so the index is known before the body is read. The count
        // rises once for each accepted .function line.
        fb.nestedNames[t[1].text] = fb.nestedStarted++;
        lvFunctionBuild nested;
        nested.name = t[1].text;
        nested.startLine = as.line;
        // The default is the line of the directive; a .linedefined line inside the function
        // replaces it.
        nested.f.lineDefined = as.line;
        // This can reallocate open and leave fb and f dangling, which is why the parent's maps are
        // updated above and the branch returns at once.
        as.open.push_back(std::move(nested));
        return true;
    }
    if (d == ".end") {
        if (!Operands(as, t, 0, 0)) return false;
        if (as.open.size() == 1) return Error(as, ".end without .function");
        CloseFunction(as);
        return true;
    }
    if (d == ".source") {
        return Once(as, d) && Operands(as, t, 1, 1) && GetDirectiveString(as, t[1], f.source);
    }
    if (d == ".linedefined") {
        if (!Once(as, d) || !Operands(as, t, 1, 1) || !GetInt(as, t[1], INT32_MIN, INT32_MAX, v)) return false;
        f.lineDefined = v;
        return true;
    }
    if (d == ".params") {
        if (!Once(as, d) || !Operands(as, t, 1, 1) || !GetInt(as, t[1], 0, 255, v)) return false;
        f.paramCount = uint8_t(v);
        return true;
    }
    if (d == ".vararg") {
        // A bare .vararg sets the flag to 1; an operand replaces it with another byte value.
        v = 1;
        if (!Once(as, d) || !Operands(as, t, 0, 1) || (t.size() == 2 && !GetInt(as, t[1], 0, 255, v))) return false;
        f.varargFlag = uint8_t(v);
        return true;
    }
    if (d == ".stack") {
        if (!Once(as, d) || !Operands(as, t, 1, 1) || !GetInt(as, t[1], 0, 255, v)) return false;
        f.maxStackSize = uint8_t(v);
        fb.stackGiven = true;
        return true;
    }
    if (d == ".upvalues") {
        if (!Once(as, d) || !Operands(as, t, 1, 1) || !GetInt(as, t[1], 0, 255, v)) return false;
        f.upvalueCount = uint8_t(v);
        fb.upvaluesGiven = true;
        return true;
    }
    if (d == ".upval") {
        std::optional<std::string> name;
        if (!Operands(as, t, 1, 1) || !GetDirectiveString(as, t[1], name)) return false;
        // An absent name still takes a place, so it counts when the number of upvalues is derived
        // from the .upval lines.
        f.upvalueNames.push_back(name);
        return true;
    }
    if (d == ".local") {
        lvAsmLocal local;
        // The size before the push is the index that the new local will get, so this must be read
        // ahead of the push_back below.
        lvLocalFix fix{f.locals.size(), "", "", as.line};
        if (!Operands(as, t, 3, 3) || !GetDirectiveString(as, t[1], local.name)) return false;
        // Operand 2 is the start and operand 3 the end. Each may be a number or a label on its
        // own; a label leaves 0 in the local until ResolveFunction fills it in.
        for (int k = 2; k <= 3; k++) {
            int pc = 0;
            if (t[size_t(k)].kind == TOK_IDENT) (k == 2 ? fix.from : fix.to) = t[size_t(k)].text;
            else if (!GetInt(as, t[size_t(k)], INT32_MIN, INT32_MAX, pc)) return false;
            (k == 2 ? local.startPc : local.endPc) = pc;
        }
        f.locals.push_back(local);
        if (!fix.from.empty() || !fix.to.empty()) fb.localFixes.push_back(fix);
        return true;
    }
    if (d == ".const") {
        lvAsmConstant k;
        if (!Operands(as, t, 1, 1) || !ReadLiteral(as, t[1], true, k)) return false;
        // Always appends, even when the value is in the pool already, so .const lines set the pool
        // positions in the order written.
        AddConstant(fb, k);
        return true;
    }
    if (d == ".constant") {
        // The applet's own constant: NAME and a number, a string or another #NAME.
        lvAsmConstant k;
        if (!Operands(as, t, 2, 2)) return false;
        if (t[1].kind != TOK_IDENT || t[1].text[0] == '.') return Error(as, ".constant needs a name, found '" + t[1].text + "'");
        // A #NAME is replaced by its value at once, so it must be defined on an earlier line. Its
        // later users see the value and not the other name.
        if (!ReadLiteral(as, t[2], false, k)) return false;
        if (k.type == ASM_CONST_NIL) return Error(as, "a constant is a number or a string, not nil");
        return DefineOwnConstant(as, t[1].text, k);
    }
    if (d == ".global") {
        // Globals the text reads but does not set: a plug-in's commands, or values another
        // chunk sets.
        if (t.size() < 2) return Error(as, ".global needs at least one name");
        for (size_t k = 1; k < t.size(); k++) {
            if (t[k].kind != TOK_IDENT && t[k].kind != TOK_STRING)
                return Error(as, ".global takes names, found '" + t[k].text + "'");
            // Shares the set with setglobal, so a declared name is not warned about and is also
            // offered as a suggestion for misspelt ones.
            as.globalsSet.insert(t[k].text);
        }
        return true;
    }
    if (d == ".line") {
        if (!Operands(as, t, 1, 1)) return false;
        if (t[1].kind == TOK_IDENT && t[1].text == "auto") {
            // The mode belongs to the function: a nested function starts in automatic mode
            // whatever its parent has set, and the parent's setting holds again after .end.
            fb.lineMode = LINES_AUTO;
            return true;
        }
        if (!GetInt(as, t[1], INT32_MIN, INT32_MAX, v)) return false;
        fb.lineMode = LINES_FIXED;
        fb.fixedLine = v;
        return true;
    }
    if (d == ".nolines" || d == ".unchecked") {
        if (!Once(as, d) || !Operands(as, t, 0, 0)) return false;
        (d == ".nolines" ? fb.noLines : fb.unchecked) = true;
        return true;
    }
    if (d == ".lineinfo") {
        if (!Once(as, d)) return false;
        // Set apart from the list itself, so a .lineinfo without numbers gives an empty list and
        // not the lines gathered while emitting.
        fb.rawLineInfo = true;
        for (size_t k = 1; k < t.size(); k++) {
            if (!GetInt(as, t[k], INT32_MIN, INT32_MAX, v)) return false;
            fb.rawLines.push_back(v);
        }
        return true;
    }
    if (d == ".endian" || d == ".lensize" || d == ".check" || d == ".headerbyte") return HeaderDirective(as, d, t);
    return Error(as, "unknown directive '" + d + "'");
}

// ---------------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------------

// A global read that nothing defines fails only when its line runs ("Function x() not
// found!"): most are a command's name misspelt. Warned about once per name, at its first
// read, with the nearest names the runtime or the text define.
static void WarnUnknownGlobals(lvAssembler &as)
{
    // Without the runtime's list of names every command would look unknown, so nothing is checked.
    if (!as.globals.count) return;
    auto known = [&](const std::string &name) {
        // The binary search needs the names to be sorted in strcmp order, so the list passed in
        // the options must keep that order.
        return std::binary_search(as.globals.names, as.globals.names + as.globals.count, name.c_str(),
                                  [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
    };
    // The line comes first in the pair, so sorting puts the warnings in text order and then by
    // name; the map itself is ordered by name.
    std::vector<std::pair<int, std::string>> unknown;
    // Runs after the whole text has been read, since a global may be set further down, or in
    // another function, than where it is read.
    for (const auto &read : as.globalsRead)
        if (!as.globalsSet.count(read.first) && !known(read.first)) unknown.push_back({read.second, read.first});
    if (unknown.empty()) return;
    std::sort(unknown.begin(), unknown.end());
    std::vector<std::string> names(as.globals.names, as.globals.names + as.globals.count);
    names.insert(names.end(), as.globalsSet.begin(), as.globalsSet.end());
    for (const auto &u : unknown) {
        std::string message = "warning: global '" + u.second + "' is no command and is set nowhere in this text";
        std::vector<std::string> near = AsmNearestNames(names, u.second, 3);
        for (size_t i = 0; i < near.size(); i++) message += (i ? ", " : "; nearest known: ") + near[i];
        message += " (a plug-in's command: name it on a .global line)";
        as.result->warnings.push_back(as.name + ":" + std::to_string(u.first) + ": " + message);
    }
}

static void Statement(lvAssembler &as, const std::vector<std::string> &labels, const std::vector<lvToken> &t)
{
    // Handles the labels first and then at most one instruction or directive. Errors are recorded
    // and not returned, so the next line is read whatever happens here.
    lvFunctionBuild &fb = as.open.back();
    for (const std::string &label : labels) {
        // A second definition is reported and the first one stays in force, so jumps still resolve
        // to one position.
        if (fb.labels.count(label)) {
            Error(as, "label '" + label + "' is defined twice in " + fb.name);
            continue;
        }
        // The label points at the next instruction to be emitted. It may therefore stand on a line
        // of its own or in front of a directive, and several labels may share an index.
        int index = int(fb.f.code.size());
        fb.labels[label] = index;
        fb.labelOrder.push_back({label, index});
    }
    if (t.empty()) return;
    if (t[0].kind != TOK_IDENT) {
        Error(as, "expected an instruction or a directive, found '" + t[0].text + "'");
        return;
    }
    std::string op = t[0].text;
    // Only the mnemonic or directive is lowered, so "MOVE" works while labels, function names and
    // globals keep their case. The unsigned char parameter is needed because std::tolower is
    // undefined for negative values.
    std::transform(op.begin(), op.end(), op.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (op[0] == '.') {
        // The directive still runs after this error. Skipping it would put the nesting out of step
        // and cause follow-on errors at the matching .function or .end.
        if (!labels.empty() && (op == ".function" || op == ".end"))
            Error(as, "a label cannot stand on a " + op + " line");
        Directive(as, op, t);
        return;
    }
    // The encoders report values they cannot hold by throwing; here that becomes an ordinary error
    // at the current line, and reading goes on.
    try {
        for (const lvMnemonic &m : Mnemonics) {
            if (op == m.name) {
                EmitShaped(as, m, t);
                return;
            }
        }
        EmitSpecial(as, op, t);
    } catch (const lvAsmError &e) {
        Error(as, e.message);
    }
}

// Collects errors and warnings over the whole text instead of stopping at the first. Bytes are
// produced only when there are no errors, and warnings do not affect ok.
lvAsmResult AsmAssembleText(const std::string &text, const std::string &name, const lvAsmOptions &options)
{
    lvAsmResult result;
    lvAssembler as;
    as.name = name;
    as.result = &result;
    as.runtime = options.runtime;
    as.globals = options.globals;
    // Constants from the options are defined before the first line is read, so the text can use
    // them anywhere. The line is still 0 here, and that is the line their errors show.
    for (const auto &d : options.defined) {
        if (!IsIdentifier(d.first) || d.first[0] == '.') ErrorAt(as, 0, "'" + d.first + "' is no constant name");
        else DefineOwnConstant(as, d.first, d.second);
    }
    lvFunctionBuild main;
    main.name = "main";
    // The default source name, which a .source line outside any .function replaces.
    main.f.source = "@" + name;
    as.open.push_back(std::move(main));

    size_t pos = 0;
    // Using <= gives an empty text, or one that ends in a newline, a last empty line, which does
    // no harm. For "a\nb" pos goes 0, 2 and then 4, past the size of 3, and the loop ends.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        as.line++;
        std::vector<std::string> labels;
        std::vector<lvToken> tokens;
        if (Tokenize(as, text.substr(pos, end - pos), labels, tokens)) Statement(as, labels, tokens);
        pos = end + 1;
    }
    // Functions left open are reported and still closed, innermost first, so that the errors
    // inside them show up in the same run.
    while (as.open.size() > 1) {
        ErrorAt(as, as.open.back().startLine, "function " + as.open.back().name + " has no .end");
        CloseFunction(as);
    }
    lvFunctionBuild &mainBuild = as.open.back();
    FinishFunction(as, mainBuild);
    // Comes after the last function is finished, so its warnings follow those of the functions in
    // the list.
    WarnUnknownGlobals(as);
    // Only main's labels are returned; those of nested functions were dropped when they closed.
    // The copy is in the order written, unlike the map, which is sorted by name.
    result.labels = mainBuild.labelOrder;
    result.chunk.main = std::move(mainBuild.f);
    // The writer can itself refuse the chunk by throwing, which becomes an error without a line
    // number. That is why ok is set after this block.
    if (result.errors.empty()) {
        try {
            result.bytes = AsmWriteChunk(result.chunk);
        } catch (const lvAsmError &e) {
            result.errors.push_back(name + ": " + e.message);
        }
    }
    result.ok = result.errors.empty();
    return result;
}

// For callers with no error list of their own: all messages are joined into one exception, one per
// line. Warnings are not passed on.
std::vector<uint8_t> AsmAssembleOrThrow(const std::string &text, const std::string &name,
                                        const lvAsmOptions &options)
{
    lvAsmResult r = AsmAssembleText(text, name, options);
    if (!r.ok) {
        std::string all;
        for (const std::string &e : r.errors) all += e + "\n";
        throw lvAsmError{all};
    }
    return r.bytes;
}

// Writes one "name index" line per label, for example "start 0", in the order of the list it is
// given. An empty list gives an empty string.
std::string AsmFormatLabelMap(const std::vector<lvAsmLabel> &labels)
{
    std::string out;
    for (const lvAsmLabel &l : labels) out += l.name + " " + std::to_string(l.index) + "\n";
    return out;
}

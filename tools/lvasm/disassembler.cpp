// disassembler.cpp: prints a chunk in the assembler's text form (build/bin/lvdis).
//
// Depends on lvasm.h (reader, rules, encoders). The output is meant to be assembled
// again into the same bytes: every field that the assembler would otherwise choose
// itself (source, line defined, stack size, upvalue count, the constant pool, line
// info) is printed explicitly; an instruction whose fields the text form cannot say
// (unused fields set, a jump leaving the function, opcodes above 44) is printed as a raw
// word; a function that breaks the operand rules is marked ".unchecked".
#include "tools/lvasm/lvasm.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

// ---------------------------------------------------------------------------------
// Values as text
// ---------------------------------------------------------------------------------

static std::string QuoteString(const std::string &s)
{
    std::string out = "\"";
    // The unsigned type matters: a signed char above 0x7F would be sign-extended by "%02x" and
    // print more than two digits.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            // Bytes outside printable ASCII are escaped one by one, so the text stays plain ASCII
            // and any byte sequence, zeros included, survives.
            if (c >= 0x20 && c < 0x7F) {
                out.push_back(char(c));
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            }
        }
    }
    return out + "\"";
}

static std::string FormatNumber(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    if (std::isnan(d)) {
        // Only this one bit pattern is written as plain "nan". Another sign or payload is spelt
        // out in hex, as the name alone would lose it.
        if (bits == 0x7FF8000000000000ull) return "nan";
        char buf[32];
        std::snprintf(buf, sizeof buf, "nan:0x%016llx", (unsigned long long)bits);
        return buf;
    }
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same double, so
    // 0.1 prints as "0.1". It adds no terminating zero, hence the string built from the two
    // pointers.
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

static std::string FormatOptionalString(const std::optional<std::string> &s)
{
    // The bare word none cannot be confused with a string of that text, which would appear in
    // quotes.
    return s ? QuoteString(*s) : "none";
}

// ---------------------------------------------------------------------------------
// Instructions
// ---------------------------------------------------------------------------------

namespace {

// Working notes on one function. ScanFunction must fill them before FormatInstruction or
// ConstantRef runs, because those index duplicate and capture without a check of their size. The
// function itself is borrowed, not copied.
struct lvDisFunction {
    const lvAsmFunction *f;          // function printed
    std::vector<bool> duplicate;     // constant equal to an earlier pool entry
    std::set<int> targets;           // instruction indexes that get a label
    std::vector<bool> capture;       // instruction printed as a capture
    bool capturesShort = false;      // a closure has fewer capture lines than it needs
};

}  // namespace

// "r12", "k3": a letter and a number. Built by appending: GCC 12 at -O3 takes the
// inlined copy of "r" + std::to_string(n) for an overlapping one and warns.
static std::string Numbered(char letter, size_t n)
{
    std::string name(1, letter);
    return name += std::to_string(n);
}

static std::string Reg(int r)
{
    return Numbered('r', size_t(r));
}

// A constant operand as the assembler resolves it: a literal names the first equal entry
// of the pool, so later duplicates and entries without a literal form use k<index>.
static std::string ConstantRef(const lvDisFunction &d, int index)
{
    const lvAsmFunction &f = *d.f;
    // The range test has to come first, as duplicate has one entry per pool constant. An index
    // past the pool still gets its k form, so a broken operand remains visible.
    if (size_t(index) >= f.constants.size() || d.duplicate[size_t(index)]) return Numbered('k', size_t(index));
    const lvAsmConstant &k = f.constants[size_t(index)];
    if (k.type == ASM_CONST_NIL) return "nil";
    if (k.type == ASM_CONST_NUMBER) return FormatNumber(k.number);
    if (k.type == ASM_CONST_STRING && k.text) return QuoteString(*k.text);
    return Numbered('k', size_t(index));
}

static std::string Rk(const lvDisFunction &d, int v)
{
    // Undoes AsmConstantOperand: values below ASM_RK_CONSTANT are registers, the rest are pool
    // indexes.
    return v < ASM_RK_CONSTANT ? Reg(v) : ConstantRef(d, v - ASM_RK_CONSTANT);
}

static bool JumpTarget(const lvAsmFunction &f, int pc, uint32_t w, int &target)
{
    int op = AsmGetOpcode(w);
    long t;
    if (op == ASMOP_JMP) {
        // Kind 0 is a plain jump and kind 2 a gosub. The text has no word for the other kinds, so
        // they get no target and end up as raw words.
        if (AsmGetJumpKind(w) != 0 && AsmGetJumpKind(w) != 2) return false;
        // Offsets count from the next instruction: at index 5 an offset of -3 leads to 5 + 1 - 3 =
        // 3.
        t = long(pc) + 1 + AsmGetJumpOffset(w);
    } else if (op == ASMOP_FORLOOP || op == ASMOP_TFORPREP) {
        t = long(pc) + 1 + AsmGetSBx(w);
    } else {
        return false;
    }
    // A target equal to the code size is accepted, since a label may stand after the last
    // instruction. The output parameter is left untouched on failure.
    if (t < 0 || t > long(f.code.size())) return false;
    target = int(t);
    return true;
}

// Text of one instruction, or an empty string when only a raw word says it exactly.
static std::string FormatInstruction(const lvDisFunction &d, int pc)
{
    const lvAsmFunction &f = *d.f;
    const uint32_t w = f.code[size_t(pc)];
    const int op = AsmGetOpcode(w), a = AsmGetA(w), b = AsmGetB(w), c = AsmGetC(w), bx = AsmGetBx(w);
    // The opcode field reaches 63, past the end of the name table, where AsmOpcodeName gives null;
    // a std::string must not be built from that.
    const std::string name = op < ASMOP_COUNT ? AsmOpcodeName(op) : "";
    // Encodes the fields the text would state and compares with the real word. Any bit the text
    // leaves out, such as a nonzero C in a move, makes them differ and forces the raw form.
    auto abc = [&](int ea, int eb, int ec) { return AsmEncodeABC(op, ea, eb, ec) == w; };
    // Captures come before the switch, or they would print as ordinary moves and upvalue reads.
    // ScanFunction has already checked that A and C are 0, so B says everything.
    if (d.capture[size_t(pc)]) return (op == ASMOP_MOVE ? "capture r" : "capture u") + std::to_string(b);
    int target;
    switch (op) {
    case ASMOP_MOVE: case ASMOP_LOADNIL: case ASMOP_UNM: case ASMOP_NOT: case ASMOP_BNOT:
        return abc(a, b, 0) ? name + " " + Reg(a) + " " + Reg(b) : "";
    // These need no comparison with the word, because A and Bx together with the opcode cover all
    // 32 bits.
    case ASMOP_LOADK: case ASMOP_GETGLOBAL: case ASMOP_SETGLOBAL:
        return name + " " + Reg(a) + " " + ConstantRef(d, bx);
    case ASMOP_LOADBOOL:
        return name + " " + Reg(a) + " " + std::to_string(b) + " " + std::to_string(c);
    case ASMOP_GETUPVAL: case ASMOP_SETUPVAL:
        return abc(a, b, 0) ? name + " " + Reg(a) + " u" + std::to_string(b) : "";
    case ASMOP_GETTABLE: case ASMOP_SELF:
        return name + " " + Reg(a) + " " + Reg(b) + " " + Rk(d, c);
    case ASMOP_CONCAT:
        return name + " " + Reg(a) + " " + Reg(b) + " " + Reg(c);
    case ASMOP_NEWTABLE: {
        uint64_t arraySize = AsmDecodeArraySize(b), hashSize = AsmDecodeHashSize(c);
        // The limits also make the casts to 32 bits below lossless; the decoders can return values
        // up to UINT64_MAX.
        if (arraySize > 0x7FFFFFFF || hashSize > 0x40000000) return "";
        // Several B values can mean one size, and the encoder picks just one of them. B = 10
        // decodes to 2<<1 = 4, but 4 encodes as B = 4, so that instruction must stay raw to keep
        // its bytes.
        if (!abc(a, AsmEncodeArraySize(uint32_t(arraySize)), AsmEncodeHashSize(uint32_t(hashSize)))) return "";
        return name + " " + Reg(a) + " " + std::to_string(arraySize) + " " + std::to_string(hashSize);
    }
    case ASMOP_JMP:
        // ScanFunction uses the same test, so a label named here is also among the targets that
        // PrintFunction defines.
        if (!JumpTarget(f, pc, w, target)) return "";
        return std::string(AsmGetJumpKind(w) == 2 ? "gosub" : "jmp") + " L" + std::to_string(target);
    case ASMOP_EQ: case ASMOP_LT: case ASMOP_LE:
        return name + " " + std::to_string(a) + " " + Rk(d, b) + " " + Rk(d, c);
    case ASMOP_TEST:
        return name + " " + Reg(a) + " " + Reg(b) + " " + std::to_string(c);
    case ASMOP_CALL: case ASMOP_TAILCALL: case ASMOP_CATCHCALL: case ASMOP_CATCHTAILCALL:
        return name + " " + Reg(a) + " " + std::to_string(b) + " " + std::to_string(c);
    case ASMOP_RETURN:
        // This exact combination has its own mnemonic. In the general form C is printed only when
        // it is nonzero, so a missing third operand stands for 0.
        if (a == 0 && b == 0 && c == 1) return "retgosub";
        return name + " " + Reg(a) + " " + std::to_string(b) + (c ? " " + std::to_string(c) : "");
    case ASMOP_FORLOOP: case ASMOP_TFORPREP:
        if (!JumpTarget(f, pc, w, target)) return "";
        return name + " " + Reg(a) + " L" + std::to_string(target);
    case ASMOP_TFORLOOP:
        return abc(a, 0, c) ? name + " " + Reg(a) + " " + std::to_string(c) : "";
    // Bx 36 prints as base 32 and count 5, the two arguments AsmEncodeSetListBx joins.
    case ASMOP_SETLIST: case ASMOP_SETLISTO:
        return name + " " + Reg(a) + " " + std::to_string(bx - bx % ASM_SETLIST_BATCH) + " " +
               std::to_string(bx % ASM_SETLIST_BATCH + 1);
    case ASMOP_CLOSE:
        return abc(a, 0, 0) ? name + " " + Reg(a) : "";
    case ASMOP_CLOSURE:
        // The name f<n> is used only when that nested function exists, because only then is it
        // defined further down in the output. Otherwise the bare number keeps the field.
        return name + " " + Reg(a) + " " +
               (size_t(bx) < f.functions.size() ? "f" + std::to_string(bx) : std::to_string(bx));
    default:
        if (op < ASMOP_COUNT) return name + " " + Reg(a) + " " + Rk(d, b) + " " + Rk(d, c);  // arithmetic, settable
        return "";
    }
}

// Marks jump targets and the capture lines that follow closures.
static void ScanFunction(lvDisFunction &d)
{
    const lvAsmFunction &f = *d.f;
    std::set<std::string> keys;
    d.duplicate.resize(f.constants.size());
    // insert reports false for a key already present, so the first of several equal constants
    // stays unmarked and later ones are flagged. In a pool of 1, "a", 1 only index 2 is a
    // duplicate, and operands naming it print as k2.
    for (size_t i = 0; i < f.constants.size(); i++)
        d.duplicate[i] = !keys.insert(AsmConstantKey(f.constants[i])).second;
    d.capture.assign(f.code.size(), false);
    for (size_t pc = 0; pc < f.code.size(); pc++) {
        uint32_t w = f.code[pc];
        int target;
        if (JumpTarget(f, int(pc), w, target)) d.targets.insert(target);
        // A closure over a function index that does not exist has no upvalue count to go by, so
        // nothing after it is taken as a capture.
        if (AsmGetOpcode(w) != ASMOP_CLOSURE || size_t(AsmGetBx(w)) >= f.functions.size()) continue;
        int need = f.functions[size_t(AsmGetBx(w))].upvalueCount, have = 0;
        // Takes at most as many words as the nested function has upvalues and stops at the first
        // that is not a capture. A move to r0 beyond that count is an ordinary instruction again.
        for (size_t k = pc + 1; k < f.code.size() && have < need; k++) {
            uint32_t cw = f.code[k];
            int cop = AsmGetOpcode(cw);
            if ((cop != ASMOP_MOVE && cop != ASMOP_GETUPVAL) || AsmGetA(cw) != 0 || AsmGetC(cw) != 0) break;
            d.capture[k] = true;
            have++;
        }
        if (have < need) d.capturesShort = true;
        // Steps over the captures just marked; the loop's own increment then lands on the first
        // instruction after them.
        pc += size_t(have);
    }
}

// ---------------------------------------------------------------------------------
// Functions and the chunk
// ---------------------------------------------------------------------------------

static void PrintFunction(std::string &out, const lvAsmFunction &f, const std::string &name, int depth)
{
    std::string pad(size_t(depth) * 2, ' ');
    auto line = [&](const std::string &text) { out += pad + text + "\n"; };
    lvDisFunction d{&f, {}, {}, {}, false};
    // This has to come before any instruction is formatted, since labels, captures and duplicates
    // are decided here for the function as a whole.
    ScanFunction(d);
    // Instructions printed as raw words are exempt from the rules, as in the assembler.
    std::vector<std::string> texts(f.code.size());
    std::vector<bool> raw(f.code.size());
    // All texts are made before anything is printed: the rule check needs to know which
    // instructions are raw, and its verdict appears above the code.
    for (size_t pc = 0; pc < f.code.size(); pc++) {
        texts[pc] = FormatInstruction(d, int(pc));
        raw[pc] = texts[pc].empty();
    }
    std::vector<lvAsmProblem> problems;
    // Missing captures are tracked apart from the problem list, so either one alone is enough to
    // mark the function unchecked.
    bool clean = AsmCheckFunction(f, &raw, problems) && !d.capturesShort;

    if (depth > 0) line(".function " + name);
    // The main function states even an absent source, as "none". A nested function without a
    // source gets no line.
    if (depth == 0 || f.source) line(".source " + FormatOptionalString(f.source));
    line(".linedefined " + std::to_string(f.lineDefined));
    if (f.paramCount) line(".params " + std::to_string(f.paramCount));
    if (f.varargFlag == 1) line(".vararg");
    else if (f.varargFlag) line(".vararg " + std::to_string(f.varargFlag));
    line(".stack " + std::to_string(f.maxStackSize));
    line(".upvalues " + std::to_string(f.upvalueCount));
    for (const auto &u : f.upvalueNames) line(".upval " + FormatOptionalString(u));
    if (!clean) {
        line(".unchecked");
        // Problems are written as comments, so they inform the reader without becoming part of the
        // function. A negative pc marks a problem tied to no single instruction and gets no index.
        for (const lvAsmProblem &p : problems)
            line("; " + (p.pc >= 0 ? "instruction " + std::to_string(p.pc) + ": " : std::string()) + p.text);
        if (d.capturesShort) line("; a closure is not followed by all its captures");
    }
    for (const lvAsmLocal &l : f.locals)
        line(".local " + FormatOptionalString(l.name) + " " + std::to_string(l.startPc) + " " + std::to_string(l.endPc));
    // Comments give each constant's index and each instruction's index (what label maps
    // and jump requests count in); they do not change what the text assembles to.
    auto withComment = [](std::string text, const std::string &comment) {
        // Short text is padded so that the comments line up at one column; longer text is left
        // whole and pushes its comment to the right.
        if (text.size() < 36) text.resize(36, ' ');
        return text + " ; " + comment;
    };
    // Every entry is listed in pool order, duplicates and unused ones too, because operands refer
    // to constants by position.
    for (size_t i = 0; i < f.constants.size(); i++) {
        const lvAsmConstant &k = f.constants[i];
        std::string value = k.type == ASM_CONST_NIL      ? "nil"
                            : k.type == ASM_CONST_NUMBER ? FormatNumber(k.number)
                                                         : FormatOptionalString(k.text);
        line(withComment(".const " + value, Numbered('k', i)));
    }
    // Equal sizes allow ".line" directives between instructions. Missing info becomes ".nolines",
    // and any other length is listed in full, as it cannot be matched to instructions. With
    // neither code nor line info, nothing is printed.
    bool perInstruction = f.lineInfo.size() == f.code.size();
    if (f.lineInfo.empty() && !f.code.empty()) {
        line(".nolines");
    } else if (!perInstruction) {
        std::string list = ".lineinfo";
        for (int32_t l : f.lineInfo) list += " " + std::to_string(l);
        line(list);
    }
    // Runs one step past the last instruction so that a label for a jump to the end is printed
    // too.
    for (size_t pc = 0; pc <= f.code.size(); pc++) {
        if (d.targets.count(int(pc))) line("L" + std::to_string(pc) + ":");
        if (pc == f.code.size()) break;
        if (perInstruction && !f.lineInfo.empty() && (pc == 0 || f.lineInfo[pc] != f.lineInfo[pc - 1]))
            line(".line " + std::to_string(f.lineInfo[pc]));
        std::string text = texts[pc], comment = std::to_string(pc);
        if (text.empty()) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "word 0x%08x", f.code[pc]);
            text = buf;
            // The name is null for opcodes outside the table, so it is tested before it is
            // appended.
            const char *op = AsmOpcodeName(AsmGetOpcode(f.code[pc]));
            comment += std::string(" raw ") + (op ? op : "(no such opcode)");
        }
        line(withComment("    " + text, comment));
    }
    // Nested functions follow the code and are numbered from 0 within their parent, matching the
    // f<n> operands of its closures. The names repeat at each depth.
    for (size_t i = 0; i < f.functions.size(); i++)
        PrintFunction(out, f.functions[i], "f" + std::to_string(i), depth + 1);
    if (depth > 0) line(".end");
}

// Header fields are printed only where they differ from the usual values, so an ordinary chunk
// starts directly with its main function.
std::string AsmDisassemble(const lvAsmChunk &chunk)
{
    std::string out;
    const lvAsmHeader &h = chunk.header;
    const lvAsmHeader plain;
    if (h.endianness != 1) out += ".endian " + std::to_string(h.endianness) + "\n";
    if (h.lengthWidth != 4) out += ".lensize " + std::to_string(h.lengthWidth) + "\n";
    // Comparing bytes instead of values keeps a -0.0 or a NaN check number distinct from the
    // default.
    if (std::memcmp(&h.checkNumber, &plain.checkNumber, 8) != 0) out += ".check " + FormatNumber(h.checkNumber) + "\n";
    const uint8_t fields[9] = {h.endianness, h.intSize, h.lengthSizeByte, h.instructionSize, h.opBits,
                               h.aBits, h.bBits, h.cBits, h.numberSize};
    // The expected length size follows the width in use, so a consistent 8-byte chunk needs
    // ".lensize" but no ".headerbyte".
    const uint8_t plainFields[9] = {1, 4, uint8_t(h.lengthWidth), 4, 6, 8, 9, 9, 8};
    // Starts at 1 because ".endian" already covers the first field. The number printed is the
    // offset in the chunk: four signature bytes come first, so intSize at i = 1 is byte 5.
    for (int i = 1; i < 9; i++)
        if (fields[i] != plainFields[i])
            out.append(".headerbyte ").append(std::to_string(i + 4)).append(" ").append(std::to_string(fields[i])).append("\n");
    PrintFunction(out, chunk.main, "main", 0);
    return out;
}

// On failure the caller's text is left as it was, and the error string is the one handed to
// AsmReadChunk.
bool AsmDisassembleBytes(const uint8_t *data, size_t size, std::string &text, std::string &error)
{
    lvAsmChunk chunk;
    if (!AsmReadChunk(data, size, chunk, error)) return false;
    text = AsmDisassemble(chunk);
    return true;
}

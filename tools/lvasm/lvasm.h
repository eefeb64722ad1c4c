// lvasm.h: the project's own kit for making and reading "\033LVB" bytecode chunks.
//
//   - a plain description of a compiled function (lvAsmFunction) and of the chunk
//     header (lvAsmHeader), serialised by AsmWriteChunk; every header byte and every
//     count can be overridden so that loader tests can build broken chunks on purpose;
//   - instruction encoders and decoders for every instruction format;
//   - AsmReadChunk: a bounds-checked reader of chunks back into the description;
//   - AsmAssembleText: the text assembler behind build/bin/lvasm (syntax in
//     docs/assembler.md);
//   - AsmDisassemble: the printer behind build/bin/lvdis, whose output AsmAssembleText
//     turns back into the same bytes.
//
// Depends on nothing but the C++ standard library. It deliberately shares no code
// with vm/: the machine's loader and dumper and this kit check each other.
// Names carry an "Asm" prefix so that a test can link this kit and the machine together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------------
// Opcodes and instruction fields
// ---------------------------------------------------------------------------------

enum lvAsmOpcode : int {
    ASMOP_MOVE = 0, ASMOP_LOADK = 1, ASMOP_LOADBOOL = 2, ASMOP_LOADNIL = 3,
    ASMOP_GETUPVAL = 4, ASMOP_GETGLOBAL = 5, ASMOP_GETTABLE = 6, ASMOP_SETGLOBAL = 7,
    ASMOP_SETUPVAL = 8, ASMOP_SETTABLE = 9, ASMOP_NEWTABLE = 10, ASMOP_ADD = 11,
    ASMOP_SUB = 12, ASMOP_MUL = 13, ASMOP_DIV = 14, ASMOP_INTDIV = 15, ASMOP_MOD = 16,
    ASMOP_SHL = 17, ASMOP_SHR = 18, ASMOP_OR = 19, ASMOP_AND = 20, ASMOP_XOR = 21,
    ASMOP_POW = 22, ASMOP_UNM = 23, ASMOP_NOT = 24, ASMOP_BNOT = 25, ASMOP_CONCAT = 26,
    ASMOP_JMP = 27, ASMOP_EQ = 28, ASMOP_LT = 29, ASMOP_LE = 30, ASMOP_TEST = 31,
    ASMOP_CALL = 32, ASMOP_TAILCALL = 33, ASMOP_RETURN = 34, ASMOP_FORLOOP = 35,
    ASMOP_TFORLOOP = 36, ASMOP_TFORPREP = 37, ASMOP_SETLIST = 38, ASMOP_SETLISTO = 39,
    ASMOP_CLOSE = 40, ASMOP_CLOSURE = 41, ASMOP_SELF = 42, ASMOP_CATCHCALL = 43,
    ASMOP_CATCHTAILCALL = 44,
    ASMOP_COUNT = 45
};

// Field limits of the 32-bit instruction word.
constexpr uint32_t ASM_MAX_A = 255;              // bits 24-31
constexpr uint32_t ASM_MAX_B = 511;              // bits 15-23
constexpr uint32_t ASM_MAX_C = 511;              // bits 6-14
constexpr uint32_t ASM_MAX_BX = 262143;          // bits 6-23
constexpr int32_t ASM_SBX_BIAS = 131071;         // sBx = Bx - bias
constexpr int32_t ASM_JUMP_BIAS = 8388607;       // jump offset = bits 6-29 - bias
constexpr uint32_t ASM_MAX_JUMP_FIELD = 16777215;
constexpr int ASM_RK_CONSTANT = 250;             // RK operand >= 250 names a constant
constexpr int ASM_MAX_STACK = 250;               // largest accepted maximum stack size
constexpr uint32_t ASM_GOSUB_MARK = 0x80000000u; // bits 30-31 = binary 10 on a jump
constexpr int ASM_SETLIST_BATCH = 32;            // list setter items per batch

// Thrown by the encoders for a field out of range, and by AsmWriteChunk for a
// description it cannot write (for example a length width other than 4 or 8).
struct lvAsmError {
    std::string message;  // what was wrong, in plain words
};

// Lower-case mnemonic of an opcode ("move", "getglobal"), or nullptr above 44.
const char *AsmOpcodeName(int opcode);

uint32_t AsmEncodeABC(int opcode, int a, int b, int c);
uint32_t AsmEncodeABx(int opcode, int a, int bx);
uint32_t AsmEncodeAsBx(int opcode, int a, int sbx);
// Opcode 27 with a 24-bit offset (target = index + 1 + offset); gosub sets bits 30-31 to 10.
uint32_t AsmEncodeJump(int offset, bool gosub);
// Register-or-constant operand naming constant `index`.
int AsmConstantOperand(int index);
// Pseudo-instructions after a closure: capture a register / an upvalue of the maker.
uint32_t AsmEncodeCaptureRegister(int reg);
uint32_t AsmEncodeCaptureUpvalue(int upvalue);
// Table constructor: B field for an array part of at least `size` slots (rounded up to
// the next size the packed form can hold), C field for at least `size` hash nodes.
int AsmEncodeArraySize(uint32_t size);
int AsmEncodeHashSize(uint32_t size);
uint64_t AsmDecodeArraySize(int b);   // (B mod 8) * 2^(B div 8); saturates at UINT64_MAX
uint64_t AsmDecodeHashSize(int c);    // 0 for C = 0, else 2^C; saturates
// List setter Bx: `count` (1..32) items stored from index `base` (a multiple of 32).
int AsmEncodeSetListBx(uint32_t base, int count);

inline int AsmGetOpcode(uint32_t w) { return int(w & 0x3F); }
inline int AsmGetA(uint32_t w) { return int(w >> 24); }
inline int AsmGetB(uint32_t w) { return int((w >> 15) & 0x1FF); }
inline int AsmGetC(uint32_t w) { return int((w >> 6) & 0x1FF); }
inline int AsmGetBx(uint32_t w) { return int((w >> 6) & 0x3FFFF); }
inline int AsmGetSBx(uint32_t w) { return AsmGetBx(w) - ASM_SBX_BIAS; }
inline int AsmGetJumpOffset(uint32_t w) { return int((w >> 6) & 0xFFFFFF) - ASM_JUMP_BIAS; }
inline int AsmGetJumpKind(uint32_t w) { return int(w >> 30); }  // 0 plain, 2 gosub

// ---------------------------------------------------------------------------------
// Chunk description
// ---------------------------------------------------------------------------------

enum lvAsmConstantType : int {
    ASM_CONST_NIL = 0,
    ASM_CONST_NUMBER = 3,
    ASM_CONST_STRING = 4
};

struct lvAsmConstant {
    int type = ASM_CONST_NIL;         // type byte written: 0, 3, 4, or any other on purpose
    double number = 0;                // the value of a number constant
    std::optional<std::string> text;  // a string constant's bytes; nullopt writes an absent string
    std::vector<uint8_t> payload;     // bytes written after an unknown type byte
};

struct lvAsmLocal {
    std::optional<std::string> name;  // nullopt writes an absent string
    int32_t startPc = 0;              // first instruction where the local is live
    int32_t endPc = 0;                // first instruction where it is dead again
};

struct lvAsmFunction {
    std::optional<std::string> source;  // nullopt: absent (the enclosing function's source)
    int32_t lineDefined = 0;            // 0 marks a main function
    uint8_t upvalueCount = 0;           // upvalues the closure carries
    uint8_t paramCount = 0;             // fixed parameters
    uint8_t varargFlag = 0;             // 1 when extra arguments are packed into a table
    uint8_t maxStackSize = 2;           // registers the function needs
    std::vector<int32_t> lineInfo;      // source line per instruction, or empty
    std::vector<lvAsmLocal> locals;     // debug names of registers with their pc ranges
    std::vector<std::optional<std::string>> upvalueNames;  // empty or one per upvalue
    std::vector<lvAsmConstant> constants;                   // constant pool
    std::vector<lvAsmFunction> functions;                   // nested prototypes
    std::vector<uint32_t> code;                             // instruction words
    // Counts written in place of the real ones (loader tests: negative or lying counts).
    std::optional<int32_t> lineInfoCount, localCount, upvalueNameCount, constantCount,
        functionCount, codeCount;
};

struct lvAsmHeader {
    uint8_t signature[4] = {0x1B, 'L', 'V', 'B'};  // "\033LVB"
    uint8_t endianness = 1;      // 1 little-endian as stored; other values mean byte-reversed
    uint8_t intSize = 4;         // size byte of an integer
    uint8_t lengthSizeByte = 4;  // size byte of a length; AsmWriteChunk keeps it equal to
                                 // lengthWidth unless lengthSizeOverride is set
    bool lengthSizeOverride = false;  // write lengthSizeByte even when it differs
    uint8_t instructionSize = 4; // size byte of an instruction
    uint8_t opBits = 6;          // opcode field bits
    uint8_t aBits = 8;           // A field bits
    uint8_t bBits = 9;           // B field bits
    uint8_t cBits = 9;           // C field bits
    uint8_t numberSize = 8;      // size byte of a number
    double checkNumber = 31415926.535897933;  // the machine's dumper writes this value
    int lengthWidth = 4;         // bytes of every string length actually written: 4 or 8
    bool reversed = false;       // write every integer, length, number and word byte-reversed
};

// A whole chunk: header and main function.
struct lvAsmChunk {
    lvAsmHeader header;   // header fields
    lvAsmFunction main;   // main function
};

// The identity of a pool entry: its type byte and its bytes (numbers by bit pattern, so
// -0 and 0, or two NaNs of other bits, are different entries). Literals in the text form
// name the first entry with their key.
std::string AsmConstantKey(const lvAsmConstant &k);

// Serialises a chunk. Throws lvAsmError only for a length width other than 4 or 8.
std::vector<uint8_t> AsmWriteChunk(const lvAsmChunk &chunk);

// Reads a chunk the way the machine's loader lays it out (without verifying the code).
// Answers false with a message naming the offset and the field on any malformed input.
bool AsmReadChunk(const uint8_t *data, size_t size, lvAsmChunk &out, std::string &error);

// ---------------------------------------------------------------------------------
// Rules of well-formed code
// ---------------------------------------------------------------------------------

struct lvAsmProblem {
    int pc = -1;       // instruction index, or -1 for the function as a whole
    std::string text;  // what is wrong
};

// Checks a function (not its nested functions) against the operand rules that the
// machine's verifier applies, plus a few stricter ones (for-loop targets inside the
// function, registers a loop instruction touches below the stack size, parameters that
// fit the stack). Words at the indexes in `skip` (raw words) are not checked themselves.
// Appends one problem per fault; answers true when there is none.
bool AsmCheckFunction(const lvAsmFunction &f, const std::vector<bool> *skip,
                      std::vector<lvAsmProblem> &problems);
// A register loaded for a call and then left out of it: within a straight run of code
// (no label, jump or branch between), written after the call's function register and
// above the call's last argument, read by nothing before the call (filling it as a table
// does not count) nor after it in the run. Calls with B = 0 pass up to the top and are
// never reported. `entries` are instruction indexes that something outside the code may
// reach (the labels); words in `skip` (raw) are runs of their own.
struct lvAsmDroppedArgument {
    int callPc = 0;   // the call
    int reg = 0;      // the register left out
    int writePc = 0;  // the instruction that loaded it
};
std::vector<lvAsmDroppedArgument> AsmFindDroppedArguments(const lvAsmFunction &f, const std::vector<bool> *skip,
                                                          const std::vector<int> &entries);
// A register read after a call that may have overwritten it: a call keeps its function
// register and its results, r(A) to r(A+C-2), and leaves every register above them to the
// callee. Within the straight run after the call (up to a label, jump target or branch; the
// branch's own operands count), a register above those that is read before anything
// writes it again is reported once, at its first read. Calls with C = 0 (results up to the
// top) are not judged; a later call takes over the registers it overwrites itself.
struct lvAsmOverwrittenRead {
    int callPc = 0;  // the call
    int reg = 0;     // the register read
    int readPc = 0;  // the instruction that reads it
};
std::vector<lvAsmOverwrittenRead> AsmFindOverwrittenReads(const lvAsmFunction &f, const std::vector<bool> *skip,
                                                          const std::vector<int> &entries);
// The function register of a call that keeps no result (C = 1) read afterwards as if it
// held the call's result: `call r0 2 1` and then r0 printed, compared or passed on. Within
// the straight run after the call, the first read of R(A) before anything writes it again
// is reported; calling R(A) again (a call whose function register it is) is no such read.
struct lvAsmResultlessRead {
    int callPc = 0;  // the call
    int readPc = 0;  // the instruction that reads its function register
};
std::vector<lvAsmResultlessRead> AsmFindResultlessReads(const lvAsmFunction &f, const std::vector<bool> *skip,
                                                        const std::vector<int> &entries);
// A register read after a `concat` that joined it as its first source: the join is made
// in place, so R(B) holds the joined text afterwards (when B is not A). Within the straight
// run after the concat, the first read of R(B) before anything writes it again is reported.
struct lvAsmConcatRead {
    int concatPc = 0;  // the concat
    int reg = 0;       // its first source
    int readPc = 0;    // the instruction that reads it
};
std::vector<lvAsmConcatRead> AsmFindConcatSourceReads(const lvAsmFunction &f, const std::vector<bool> *skip,
                                                      const std::vector<int> &entries);
// A call that runs over a register a closure captured while that capture is still open: the
// callee's frame lies above the call's arguments and results, so the closure reads (and
// keeps, once a script callee returns) the callee's values instead of the caller's. Followed along every path from the
// function's start: a capture line opens its register, `close rA` ends the captures at A
// and above, a return or tail call all of them; every call that runs over one is named, and
// a tforloop counts as a call of its iterator at A+3. Calls with B = 0 are not judged.
struct lvAsmClobberedCapture {
    int callPc = 0;     // the call
    int reg = 0;        // the captured register it runs over
    int closurePc = 0;  // the closure whose capture line took the register
};
std::vector<lvAsmClobberedCapture> AsmFindClobberedCaptures(const lvAsmFunction &f, const std::vector<bool> *skip);
// Smallest maximum stack size (at least 2) that every register operand of the code fits.
int AsmComputeStackSize(const lvAsmFunction &f, const std::vector<bool> *skip);

// ---------------------------------------------------------------------------------
// Text assembler and disassembler
// ---------------------------------------------------------------------------------

struct lvAsmLabel {
    std::string name;  // label as written in the source
    int index = 0;     // instruction index in the main function
};

struct lvAsmResult {
    bool ok = false;                  // no errors
    lvAsmChunk chunk;                 // the assembled description
    std::vector<uint8_t> bytes;       // the chunk, when ok
    std::vector<lvAsmLabel> labels;   // labels of the main function, in source order
    std::vector<std::string> errors;  // "NAME:LINE: message" per error
    std::vector<std::string> warnings;  // "NAME:LINE: warning: message"; they do not fail the text
};

// A constant known by name: one the runtime's libraries register, or an applet's own.
// Names match without regard to case, as the runtime matches them.
struct lvAsmNamedConstant {
    const char *name;  // as its table spells it ("CROSSFADE")
    const char *text;  // a string constant's text, or nullptr for a number
    double number;     // a number constant's value
};

// A table of named constants sorted by lower-case name.
struct lvAsmConstantTable {
    const lvAsmNamedConstant *entries = nullptr;
    size_t count = 0;
};

// Every constant the runtime's libraries register, written at build time from the
// libraries themselves (library lv_asm_constants; lvasm links it).
lvAsmConstantTable AsmRuntimeConstants();

// A sorted list of names (strcmp order).
struct lvAsmNameList {
    const char *const *names = nullptr;
    size_t count = 0;
};

// Every global name the runtime holds once its libraries are open (its commands, as the
// machine holds them: lower case), written at build time with AsmRuntimeConstants.
lvAsmNameList AsmRuntimeGlobals();

// The entry of a name in a table, or nullptr.
const lvAsmNamedConstant *AsmFindNamedConstant(const lvAsmConstantTable &table, const std::string &name);

// A name in lower case (ASCII), the form names are matched in.
std::string AsmLowerName(const std::string &name);
// The `count` names of `known` nearest to `name` (fewest edits; a name that holds the
// other counts as one edit away), nearest first.
std::vector<std::string> AsmNearestNames(const std::vector<std::string> &known, const std::string &name,
                                         size_t count);

// What the text may name beside its own `.constant` lines.
struct lvAsmOptions {
    lvAsmConstantTable runtime;  // the runtime's constants, usually AsmRuntimeConstants()
    // The runtime's global names, usually AsmRuntimeGlobals(). When given, a global the text
    // reads (getglobal) that is neither among them nor set by the text (setglobal, or named
    // by a `.global` line: a plug-in's command) is warned about, with the nearest names.
    lvAsmNameList globals;
    // The applet's own constants given from outside the text (lvasm --constant), in order.
    std::vector<std::pair<std::string, lvAsmConstant>> defined;
};

// Assembles source text. `name` is used in error messages and for the main function's
// default source "@name". `#NAME` stands for a constant of options.runtime, of
// options.defined or of a `.constant` line above it.
lvAsmResult AsmAssembleText(const std::string &text, const std::string &name,
                            const lvAsmOptions &options = lvAsmOptions());

// Assembles or throws lvAsmError whose message holds every error, one per line: the
// short form for tests that build their programs in place.
std::vector<uint8_t> AsmAssembleOrThrow(const std::string &text, const std::string &name = "test",
                                        const lvAsmOptions &options = lvAsmOptions());

// Label map text: "name index" per line.
std::string AsmFormatLabelMap(const std::vector<lvAsmLabel> &labels);

// Prints a chunk in the assembler's text form; AsmAssembleText of the text gives the
// same bytes back for every chunk AsmReadChunk accepts.
std::string AsmDisassemble(const lvAsmChunk &chunk);
// Reads and prints; answers false with a message for input that is not a chunk.
bool AsmDisassembleBytes(const uint8_t *data, size_t size, std::string &text, std::string &error);

// ---------------------------------------------------------------------------------
// Command-line helpers
// ---------------------------------------------------------------------------------

// Reads a whole file ("-" is standard input); answers false with a message.
bool AsmReadInput(const std::string &path, std::string &data, std::string &error);
// Writes a whole file; answers false with a message.
bool AsmWriteOutput(const std::string &path, const void *data, size_t size, std::string &error);

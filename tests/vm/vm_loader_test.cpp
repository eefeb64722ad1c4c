// Bytecode loader, dumper and verifier: round trips of a corpus of assembled
// chunks, foreign byte orders and length sizes, truncated input, and the
// header and function-record rejections.
#include <cmath>

#include "tests/vm/vm_test_util.h"

namespace {
// Assembler texts that have to survive loading and dumping byte for byte, so whatever the loader
// rewrites for running must be undone by the dumper. Entry 0 is also used by index in the
// foreign-format and truncation tests, because its nested functions, locals, upvalue names and
// line info cover most record parts. Add new entries after it.
const char *const kCorpus[] = {
    // Nested functions sharing the main source, locals, line info, every constant type.
    R"(.source "@corpus1.lvs"
.local "x" 0 done
.line 3
    loadk     r0 1.5
    loadk     r1 "text"
    loadnil   r2 r2
    loadk     r2 nil
    closure   r3 inner
    capture   r0
    call      r3 1 2
done:
    return    r3 2
.function inner
.linedefined 7
.upval "x"
.local "y" 0 1
.line 8
    getupval  r0 u0
    closure   r1 deeper
    capture   u0
    return    r0 2
.function deeper
.linedefined 9
.upval "x"
    getupval  r0 u0
    return    r0 2
.end
.end
)",
    // No line info, no names, varargs and parameters.
    R"(.nolines
.params 2
.vararg
    add       r0 r0 r1
    return    r0 2
)",
    // Instructions the loader turns into run forms: a dump gives them as stored.
    R"(.params 2
    add       r0 r0 r1
    sub       r0 r0 1
    mul       r1 r1 r0
    lt        1 r0 r1
    jmp       next
next:
    le        0 r0 2
    jmp       last
    eq        1 r1 3
    jmp       last
last:
    closure   r2 f
    call      r2 1 2
    return    r2 2
.function f
    loadk     r0 1
    return    r0 2
.end
)",
    // Forms the loader packs anew: into their own operand, a loop of one such body.
    R"(    loadk     r0 0
    loadk     r1 1
    loadk     r2 3
    loadk     r3 1
    jmp       test
body:
    add       r0 r0 r1
test:
    forloop   r1 body
    add       r4 r4 r0
    add       r4 r4 2
    sub       r4 r4 0.5
    return    r4 2
)",
    // Empty strings, zero bytes, negative and huge numbers.
    R"(    loadk     r0 ""
    loadk     r1 "a\0b"
    loadk     r0 -0.0
    loadk     r1 1e300
    loadk     r0 -12345.678
    return    r0 1
)",
};

// Shared by CollectDump, Dump and the native-function test. CollectDump only appends, so clear
// this before every dump or the bytes of two dumps run together.
std::vector<uint8_t> gDump;
int CollectDump(lvState *, const void *b, size_t n, void *)
{
    const uint8_t *p = static_cast<const uint8_t *>(b);
    gDump.insert(gDump.end(), p, p + n);
    return 0;
}

// Dumps the function on top of the stack and returns a copy of the bytes, so a later dump does not
// alter an earlier result. The EXPECT does not stop the test: after a failed dump the caller gets
// whatever was collected and its own comparison fails too.
std::vector<uint8_t> Dump(lvState *L)
{
    gDump.clear();
    EXPECT_EQ(DumpFunction(L, -1, CollectDump, nullptr), 0);
    return gDump;
}

int LoadBytes(lvState *L, const std::vector<uint8_t> &b) { return LoadChunkBuffer(L, b.data(), b.size(), "=t"); }

// A chunk description for header and record tests: a main function that returns nothing.
lvAsmChunk PlainChunk()
{
    lvAsmChunk c;
    c.main.source = "@plain";
    // Two registers, r0 and r1, are all the stack there is. Rows that need more raise this
    // themselves, so that only the fault they name is left.
    c.main.maxStackSize = 2;
    // B holds the number of returned values plus one, so 1 returns nothing.
    c.main.code = {AsmEncodeABC(ASMOP_RETURN, 0, 1, 0)};
    // One entry for the one instruction. Line info must be empty or as long as the code, so a
    // change that adds instructions has to clear it.
    c.main.lineInfo = {1};
    return c;
}

// Reads chunks one byte a block, to exercise the buffered reader.
struct ByteReader {
    // Borrowed, not owned: the reader hands out pointers straight into this vector, which must
    // stay alive and unchanged until the load ends.
    const std::vector<uint8_t> *bytes;
    size_t pos;
};
const char *ReadOneByte(lvState *, void *data, size_t *size)
{
    ByteReader *r = static_cast<ByteReader *>(data);
    // A null block tells the loader that the input has ended.
    if (r->pos >= r->bytes->size()) return nullptr;
    *size = 1;
    return reinterpret_cast<const char *>(r->bytes->data() + r->pos++);
}
}  // namespace

TEST_F(VMTest, DumpOfLoadGivesTheSameBytes)
{
    for (const char *text : kCorpus) {
        std::vector<uint8_t> bytes = AssembleOrFail(text);
        ASSERT_EQ(LoadBytes(L, bytes), 0) << text;
        EXPECT_EQ(Dump(L), bytes) << text;
        SetStackTop(L, 0);
        // The same through a reader that hands out one byte at a time.
        ByteReader r{&bytes, 0};
        // With one byte a block, every multi-byte field straddles block boundaries, which the
        // single block of LoadBytes never makes happen.
        ASSERT_EQ(LoadChunk(L, ReadOneByte, &r, "bytes"), 0);
        EXPECT_EQ(Dump(L), bytes);
        SetStackTop(L, 0);
    }
}

TEST_F(VMTest, ForeignByteOrderAndLengthSizeLoadToTheSameFunctions)
{
    lvAsmResult r = AsmAssembleText(kCorpus[0], "corpus1.lvs");
    ASSERT_TRUE(r.ok);
    for (int variant = 0; variant < 3; variant++) {
        lvAsmChunk c = r.chunk;
        // Variant 0 changes only the byte order, variant 1 only the length size, and variant 2
        // both, so a failure's variant number tells which conversion broke.
        if (variant != 1) {
            c.header.reversed = true;
            c.header.endianness = 0;
        }
        if (variant != 0) {
            c.header.lengthWidth = 8;
            c.header.lengthSizeByte = 8;
        }
        std::vector<uint8_t> foreign = AsmWriteChunk(c);
        // Guards the test itself: if the writer ignored the header changes, the load would be an
        // ordinary native one and prove nothing.
        ASSERT_NE(foreign, r.bytes);
        ASSERT_EQ(LoadBytes(L, foreign), 0) << "variant " << variant;
        // The dump comes out in the native form whatever form was loaded, so it is compared with
        // the native bytes and not with the foreign ones.
        EXPECT_EQ(Dump(L), r.bytes) << "variant " << variant;
        SetStackTop(L, 0);
    }
}

TEST_F(VMTest, EveryTruncatedPrefixGivesUnexpectedEnd)
{
    std::vector<uint8_t> bytes = AssembleOrFail(kCorpus[0]);
    // Starts at the empty input and stops one byte short of the whole chunk. Prefixes that end
    // inside the signature must also report the unexpected end, not a bad signature.
    for (size_t n = 0; n < bytes.size(); n++) {
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + n);
        ASSERT_EQ(LoadBytes(L, prefix), ERR_UNEXPECTEDEOF) << "prefix " << n;
        ASSERT_EQ(GetStackTop(L), 0) << "a failed load pushes nothing";
    }
}

TEST_F(VMTest, HeaderAndRecordRejections)
{
    struct Row {
        const char *what;
        void (*change)(lvAsmChunk &);
        int code;
    };
    // Each row starts from a plain chunk that loads, so its one change accounts for the result.
    // The check-number rows show that only the integer part counts: 31415926.9 loads and 31415927
    // does not. NaN and 1e300 fit no integer type, so the loader has to reject them without
    // relying on a plain conversion.
    const Row rows[] = {
        {"plain chunk loads", [](lvAsmChunk &) {}, 0},
        {"signature", [](lvAsmChunk &c) { c.header.signature[3] = 'X'; }, ERR_BADSIGNATURE},
        {"integer size", [](lvAsmChunk &c) { c.header.intSize = 8; }, ERR_VMMISMATCH},
        {"length size 2", [](lvAsmChunk &c) { c.header.lengthSizeByte = 2; c.header.lengthSizeOverride = true; }, ERR_VMMISMATCH},
        {"instruction size", [](lvAsmChunk &c) { c.header.instructionSize = 8; }, ERR_VMMISMATCH},
        {"opcode bits", [](lvAsmChunk &c) { c.header.opBits = 7; }, ERR_VMMISMATCH},
        {"A bits", [](lvAsmChunk &c) { c.header.aBits = 9; }, ERR_VMMISMATCH},
        {"B bits", [](lvAsmChunk &c) { c.header.bBits = 8; }, ERR_VMMISMATCH},
        {"C bits", [](lvAsmChunk &c) { c.header.cBits = 8; }, ERR_VMMISMATCH},
        {"number size", [](lvAsmChunk &c) { c.header.numberSize = 4; }, ERR_VMMISMATCH},
        {"check number 31415927", [](lvAsmChunk &c) { c.header.checkNumber = 31415927.0; }, ERR_UNKNUMFMT},
        {"check number 31415926.9", [](lvAsmChunk &c) { c.header.checkNumber = 31415926.9; }, 0},
        {"check number NaN", [](lvAsmChunk &c) { c.header.checkNumber = NAN; }, ERR_UNKNUMFMT},
        {"check number huge", [](lvAsmChunk &c) { c.header.checkNumber = 1e300; }, ERR_UNKNUMFMT},
        {"constant type 1", [](lvAsmChunk &c) { c.main.constants.push_back({1, 0, std::nullopt, {}}); }, ERR_BADCONSTANT},
        {"absent string constant", [](lvAsmChunk &c) { c.main.constants.push_back({ASM_CONST_STRING, 0, std::nullopt, {}}); }, ERR_BADCONSTANT},
        {"upvalue names fewer than upvalues",
         [](lvAsmChunk &c) { c.main.upvalueCount = 2; c.main.upvalueNames = {std::string("a")}; }, ERR_BADUPVALUES},
        {"no upvalue names at all", [](lvAsmChunk &c) { c.main.upvalueCount = 2; }, 0},
        {"negative line defined", [](lvAsmChunk &c) { c.main.lineDefined = -1; }, ERR_BADINTEGER},
        {"negative line-info count", [](lvAsmChunk &c) { c.main.lineInfoCount = -1; }, ERR_BADINTEGER},
        {"negative local count", [](lvAsmChunk &c) { c.main.localCount = -5; }, ERR_BADINTEGER},
        {"negative upvalue-name count", [](lvAsmChunk &c) { c.main.upvalueNameCount = -1; }, ERR_BADINTEGER},
        {"negative constant count", [](lvAsmChunk &c) { c.main.constantCount = -1; }, ERR_BADINTEGER},
        {"negative function count", [](lvAsmChunk &c) { c.main.functionCount = -1; }, ERR_BADINTEGER},
        {"negative code count", [](lvAsmChunk &c) { c.main.codeCount = -1; }, ERR_BADINTEGER},
        {"negative local start", [](lvAsmChunk &c) { c.main.locals.push_back({std::string("v"), -1, 1}); }, ERR_BADINTEGER},
        {"huge code count in a short input", [](lvAsmChunk &c) { c.main.codeCount = 0x7FFFFFFF; }, ERR_UNEXPECTEDEOF},
        // The bytes after a lying constant count are read as constants, and a type byte fails first.
        {"huge constant count", [](lvAsmChunk &c) { c.main.constantCount = 0x7FFFFFFF; }, ERR_BADCONSTANT},
        {"last instruction not a return", [](lvAsmChunk &c) { c.main.code = {AsmEncodeABC(ASMOP_MOVE, 0, 1, 0)}; }, ERR_BADBYTECODE},
        {"stack size 251", [](lvAsmChunk &c) { c.main.maxStackSize = 251; }, ERR_BADBYTECODE},
        {"line info of the wrong length", [](lvAsmChunk &c) { c.main.lineInfo = {1, 2}; }, ERR_BADBYTECODE},
        {"open call followed by a move",
         [](lvAsmChunk &c) {
             c.main.code = {AsmEncodeABC(ASMOP_CALL, 0, 1, 0), AsmEncodeABC(ASMOP_MOVE, 0, 1, 0), AsmEncodeABC(ASMOP_RETURN, 0, 1, 0)};
             // Without this, the single line entry would no longer match three instructions, and
             // that mismatch gives the same error code, hiding whether the open call was noticed.
             c.main.lineInfo.clear();
         }, ERR_BADBYTECODE},
        {"for-loop jumping outside",
         [](lvAsmChunk &c) {
             c.main.maxStackSize = 4;
             // The jump counts from the next instruction: 0 + 1 + 5 = 6, outside a code of two.
             // The stack of 4 holds the loop's registers r0 to r3, so the target is the only
             // fault.
             c.main.code = {AsmEncodeAsBx(ASMOP_FORLOOP, 0, 5), AsmEncodeABC(ASMOP_RETURN, 0, 1, 0)};
             c.main.lineInfo.clear();
         }, ERR_BADBYTECODE},
        {"for-loop registers beyond the stack",
         [](lvAsmChunk &c) {
             c.main.maxStackSize = 2;
             // Here the jump is sound, 0 + 1 - 1 = 0, and the loop's four registers are what
             // exceeds a stack of 2.
             c.main.code = {AsmEncodeAsBx(ASMOP_FORLOOP, 0, -1), AsmEncodeABC(ASMOP_RETURN, 0, 1, 0)};
             c.main.lineInfo.clear();
         }, ERR_BADBYTECODE},
        {"iterator loop registers beyond the stack",
         [](lvAsmChunk &c) {
             c.main.maxStackSize = 6;
             // The jump at index 1 goes to 1 + 1 - 2 = 0, inside the code, which leaves the
             // register span as the reason for rejection.
             c.main.code = {AsmEncodeABC(ASMOP_TFORLOOP, 0, 0, 1), AsmEncodeJump(-2, false), AsmEncodeABC(ASMOP_RETURN, 0, 1, 0)};
             c.main.lineInfo.clear();
         }, ERR_BADBYTECODE},
        {"return past the stack with C set",
         [](lvAsmChunk &c) { c.main.code = {AsmEncodeABC(ASMOP_RETURN, 1, 5, 2)}; }, ERR_BADBYTECODE},
        {"parameters beyond the stack", [](lvAsmChunk &c) { c.main.paramCount = 3; }, ERR_BADBYTECODE},
        {"unknown opcode",
         [](lvAsmChunk &c) { c.main.code = {50u, AsmEncodeABC(ASMOP_RETURN, 0, 1, 0)}; c.main.lineInfo.clear(); }, ERR_BADBYTECODE},
        // The loader's own run forms are no opcodes of a chunk, though their fields are sound.
        {"a run form: an add of two registers",
         [](lvAsmChunk &c) { c.main.code = {45u, AsmEncodeABC(ASMOP_RETURN, 0, 1, 0)}; c.main.lineInfo.clear(); }, ERR_BADBYTECODE},
        {"a run form: a return of one value",
         [](lvAsmChunk &c) { c.main.code = {(AsmEncodeABC(ASMOP_RETURN, 0, 2, 0) & ~0x3Fu) | 57u}; }, ERR_BADBYTECODE},
    };
    for (const Row &row : rows) {
        lvAsmChunk c = PlainChunk();
        row.change(c);
        std::vector<uint8_t> bytes = AsmWriteChunk(c);
        EXPECT_EQ(LoadBytes(L, bytes), row.code) << row.what;
        // A load pushes exactly one function on success and nothing on failure.
        EXPECT_EQ(GetStackTop(L), row.code == 0 ? 1 : 0) << row.what;
        SetStackTop(L, 0);
    }
}

TEST_F(VMTest, NestingBeyond200FunctionsIsRejected)
{
    // The cap is exact: 200 levels of functions below the main function load, 201 do
    // not; lvdis draws the line at the same place.
    for (int levels : {199, 200, 201}) {
        lvAsmChunk c = PlainChunk();
        // Copied while main has no children yet, so this is a single innermost function, level 1.
        lvAsmFunction nested = c.main;
        // Only the main function carries a source name; the nested ones go without, as in a chunk
        // whose functions share the main source.
        nested.source.reset();
        // Each round wraps the chain in one more function. Starting at 1 counts the innermost, so
        // levels = 200 makes 199 wraps and 200 functions below main.
        for (int i = 1; i < levels; i++) {
            lvAsmFunction outer = c.main;
            outer.source.reset();
            outer.functions.push_back(nested);
            nested = outer;
        }
        c.main.functions.push_back(nested);
        std::vector<uint8_t> bytes = AsmWriteChunk(c);
        EXPECT_EQ(LoadBytes(L, bytes), levels <= 200 ? 0 : ERR_BADBYTECODE) << levels;
        SetStackTop(L, 0);
        lvAsmChunk back;
        std::string error;
        // The assembler library's own reader has to accept and refuse the same depths as the
        // loader; change both limits together.
        EXPECT_EQ(AsmReadChunk(bytes.data(), bytes.size(), back, error), levels <= 200) << levels << ": " << error;
    }
}

TEST_F(VMTest, TextInputIsNotAChunk)
{
    const char text[] = "Print(\"hello\")\n";
    // The size leaves out the terminating zero. The text is longer than the signature, so the
    // loader compares it and reports a mismatch rather than an early end.
    EXPECT_EQ(LoadChunkBuffer(L, text, sizeof text - 1, "@hello.txt"), ERR_BADSIGNATURE);
    EXPECT_EQ(GetStackTop(L), 0);
}

TEST_F(VMTest, NativeFunctionsCannotBeDumped)
{
    PushNativeClosure(L, [](lvState *) { return 0; }, 0);
    gDump.clear();
    EXPECT_EQ(DumpFunction(L, -1, CollectDump, nullptr), ERR_NOLVFUNC);
    // The refusal must come before any output: not even a header may reach the writer.
    EXPECT_TRUE(gDump.empty());
}

// A dumped nested function that has upvalues loads as a closure whose upvalues hold nil.
TEST_F(VMTest, LoadedFunctionWithUpvaluesGetsNilUpvalues)
{
    // No enclosing function exists to supply the two upvalues, so the loader must create them. The
    // code reads u1, writes u0 and returns the value read, which exercises both a read and a
    // write.
    ASSERT_EQ(Load(R"(.upvalues 2
    getupval  r0 u1
    setupval  r0 u0
    return    r0 2
)"), 0);
    ASSERT_EQ(ProtectedCall(L, 0, 1, 0), 0);
    EXPECT_EQ(GetValueType(L, -1), LV_TNIL);
}

// The text assembler: programs assemble to the expected words, labels and nested
// functions resolve, what it writes obeys the machine's operand rules (checked by the
// independent reader in asm_verifier.cpp), and errors name the line and the fault.
#include "tests/tools/asm_verifier.h"
#include "tools/lvasm/lvasm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <random>

static std::string ReadSource(const std::string &relative)
{
    return ReadTestFile(std::string(LV_SOURCE_DIR) + "/" + relative);
}

static lvAsmResult MustAssemble(const std::string &text)
{
    lvAsmResult r = AsmAssembleText(text, "t.lvs");
    EXPECT_TRUE(r.ok) << JoinLines(r.errors);
    return r;
}

// ---------------------------------------------------------------------------------
// Programs
// ---------------------------------------------------------------------------------

TEST(AsmAssembler, ThirtyLineProgram)
{
    lvAsmResult r = MustAssemble(ReadSource("tests/tools/asm_fixtures/program30.lvs"));
    ASSERT_TRUE(r.ok);
    const lvAsmFunction &m = r.chunk.main;
    EXPECT_EQ(*m.source, "@program30.lvs");
    ASSERT_EQ(m.code.size(), 18u);
    ASSERT_EQ(m.functions.size(), 1u);
    EXPECT_EQ(m.functions[0].upvalueCount, 1);
    EXPECT_EQ(m.functions[0].paramCount, 1);
    EXPECT_FALSE(m.functions[0].source.has_value());  // nested functions share the main source
    // jmp test (index 5) lands on the forloop at index 7: offset +1.
    EXPECT_EQ(m.code[5], AsmEncodeJump(1, false));
    // forloop at 7 back to body at 6: sBx -2.
    EXPECT_EQ(m.code[7], AsmEncodeAsBx(ASMOP_FORLOOP, 1, -2));
    EXPECT_EQ(m.code[8], AsmEncodeABx(ASMOP_CLOSURE, 4, 0));
    EXPECT_EQ(m.code[9], AsmEncodeCaptureRegister(0));
    // gosub at 12 to report at 14: offset +1, marked.
    EXPECT_EQ(m.code[12], AsmEncodeJump(1, true));
    EXPECT_EQ(m.code[17], AsmEncodeABC(ASMOP_RETURN, 0, 0, 1));
    // Constants are pooled: 0, 1, 10, 32, "debugprint".
    ASSERT_EQ(m.constants.size(), 5u);
    EXPECT_EQ(m.code[1], AsmEncodeABx(ASMOP_LOADK, 1, 1));
    EXPECT_EQ(m.code[3], AsmEncodeABx(ASMOP_LOADK, 3, 1));
    EXPECT_EQ(m.locals.size(), 1u);
    EXPECT_EQ(m.locals[0].startPc, 1);
    EXPECT_EQ(m.locals[0].endPc, 18);
    // Lines default to the text lines of the source.
    ASSERT_EQ(m.lineInfo.size(), m.code.size());
    EXPECT_EQ(m.lineInfo[0], 5);
    // Label map of the main function.
    std::string map = AsmFormatLabelMap(r.labels);
    EXPECT_EQ(map, "body 6\ntest 7\nreport 14\ndone 18\n");
    EXPECT_EQ(JoinLines(VerifyTestChunk(r.bytes)), "");
}

TEST(AsmAssembler, EveryOpcodeAssemblesWithinTheRules)
{
    lvAsmResult r = MustAssemble(ReadSource("tests/tools/asm_fixtures/allops.lvs"));
    ASSERT_TRUE(r.ok);
    bool seen[ASMOP_COUNT] = {};
    std::vector<const lvAsmFunction *> todo = {&r.chunk.main};
    while (!todo.empty()) {
        const lvAsmFunction *f = todo.back();
        todo.pop_back();
        for (uint32_t w : f->code) seen[AsmGetOpcode(w)] = true;
        for (const lvAsmFunction &n : f->functions) todo.push_back(&n);
    }
    for (int op = 0; op < ASMOP_COUNT; op++) EXPECT_TRUE(seen[op]) << AsmOpcodeName(op);
    EXPECT_EQ(JoinLines(VerifyTestChunk(r.bytes)), "");
}

TEST(AsmAssembler, StackSizeIsComputedFromOperands)
{
    const struct { const char *src; int stack; } rows[] = {
        {"    return r0 1\n", 2},
        {"    move r7 r0\n    return r0 1\n", 8},
        {"    call r3 4 5\n    return r0 1\n", 7},           // arguments r4..r6, results r3..r6
        {"    return r2 5\n", 6},                             // values r2..r5
        {"    setlist r1 0 4\n    return r0 1\n", 6},         // items r2..r5
        {"    forloop r5 l\nl:\n    return r0 1\n", 8},       // r5..r7
        {"    tforloop r1 2\n    jmp l\nl:\n    return r0 1\n", 9},
        {"    self r4 r0 \"m\"\n    return r0 1\n", 6},
        {".params 5\n.vararg\n    return r0 1\n", 6},
        {"    add r1 r9 1\n    return r0 1\n", 10},
        {".stack 40\n    return r0 1\n", 40},
    };
    for (const auto &row : rows) {
        lvAsmResult r = MustAssemble(row.src);
        EXPECT_EQ(r.chunk.main.maxStackSize, row.stack) << row.src;
        EXPECT_EQ(JoinLines(VerifyTestChunk(r.bytes)), "") << row.src;
    }
}

TEST(AsmAssembler, ConstantsAndOperands)
{
    lvAsmResult r = MustAssemble(
        ".const \"pre\"\n"
        "    loadk r0 \"a\\x00b\\n\"\n"
        "    loadk r0 \"pre\"\n"
        "    add r0 r0 1\n"
        "    add r0 1 1.0\n"
        "    loadk r0 0x10\n"
        "    loadk r0 -0\n"
        "    loadk r0 0\n"
        "    loadk r0 nil\n"
        "    eq 0 nil k1\n"
        "    jmp end\n"
        "end:\n"
        "    return r0 1\n");
    ASSERT_TRUE(r.ok);
    const auto &k = r.chunk.main.constants;
    ASSERT_EQ(k.size(), 7u);
    EXPECT_EQ(*k[1].text, std::string("a\0b\n", 4));
    EXPECT_EQ(k[2].number, 1.0);
    EXPECT_EQ(k[3].number, 16.0);
    EXPECT_TRUE(std::signbit(k[4].number));   // -0 is its own constant
    EXPECT_FALSE(std::signbit(k[5].number));
    EXPECT_EQ(k[6].type, ASM_CONST_NIL);
    const auto &c = r.chunk.main.code;
    EXPECT_EQ(c[1], AsmEncodeABx(ASMOP_LOADK, 0, 0));  // "pre" reuses the pool entry
    EXPECT_EQ(c[3], AsmEncodeABC(ASMOP_ADD, 0, 252, 252));  // 1 and 1.0 are one constant
    EXPECT_EQ(c[8], AsmEncodeABC(ASMOP_EQ, 0, 256, 251));
}

// #NAME stands for a constant's value wherever a constant or a whole number goes: the
// runtime's (given as a table), the applet's own from the options and from .constant
// lines; names match without regard to case and a value names the pool entry of its equal.
TEST(AsmAssembler, ConstantsByName)
{
    static const lvAsmNamedConstant runtime[] = {
        {"CENTER", nullptr, -100000}, {"CROSSFADE", nullptr, 115}, {"LUMIVARRA", "Lumivarra 11", 0},
        {"TRUE", nullptr, 1}};
    lvAsmOptions options;
    options.runtime = {runtime, 4};
    lvAsmConstant speed;
    speed.type = ASM_CONST_NUMBER;
    speed.number = 2.5;
    options.defined.push_back({"Speed", speed});
    lvAsmResult r = AsmAssembleText(
        ".const #crossfade\n"
        ".constant STEP #speed\n"
        ".constant TITLE \"Slides\"\n"
        "    loadk r0 #CENTER\n"
        "    loadk r1 -100000\n"
        "    add r0 r0 #Step\n"
        "    settable r2 #TITLE #lumivarra\n"
        "    loadbool r3 #TRUE 0\n"
        "    return r0 1\n", "t.lvs", options);
    ASSERT_TRUE(r.ok) << JoinLines(r.errors);
    const auto &k = r.chunk.main.constants;
    ASSERT_EQ(k.size(), 5u);
    EXPECT_EQ(k[0].number, 115);
    EXPECT_EQ(k[1].number, -100000);
    EXPECT_EQ(k[2].number, 2.5);
    EXPECT_EQ(k[3].text.value_or(""), "Slides");
    EXPECT_EQ(k[4].text.value_or(""), "Lumivarra 11");
    const auto &c = r.chunk.main.code;
    EXPECT_EQ(c[1], AsmEncodeABx(ASMOP_LOADK, 1, 1));  // -100000 is #CENTER's entry
    EXPECT_EQ(c[2], AsmEncodeABC(ASMOP_ADD, 0, 0, 252));
    EXPECT_EQ(c[3], AsmEncodeABC(ASMOP_SETTABLE, 2, 253, 254));
    EXPECT_EQ(c[4], AsmEncodeABC(ASMOP_LOADBOOL, 3, 1, 0));

    const struct { const char *src; const char *want; } rows[] = {
        {"    loadk r0 1\n    loadk r0 #CROSFADE\n    return r0 1\n",
         "t.lvs:2: unknown constant #CROSFADE; nearest known: #CROSSFADE"},
        {"    loadk r0 #STEP\n.constant STEP 1\n    return r0 1\n", "t.lvs:1: unknown constant #STEP"},
        {".constant center 5\n    return r0 1\n", "t.lvs:1: #center is a constant of the runtime already (#CENTER)"},
        {".constant A 1\n.constant a 2\n    return r0 1\n", "t.lvs:2: constant #a is defined twice"},
        {".constant speed 1\n    return r0 1\n", "t.lvs:1: constant #speed is defined twice"},
        {".constant A nil\n    return r0 1\n", "not nil"},
        {"    loadbool r0 #LUMIVARRA 0\n    return r0 1\n", "#LUMIVARRA is no whole number"},
        {"    loadbool r0 #CENTER 0\n    return r0 1\n", "#CENTER (-100000) is out of range 0..511"},
        {"    loadk r0 #1x\n    return r0 1\n", "'#1x' is no constant name"},
    };
    for (const auto &row : rows) {
        lvAsmResult bad = AsmAssembleText(row.src, "t.lvs", options);
        EXPECT_FALSE(bad.ok) << row.src;
        std::string all = JoinLines(bad.errors);
        EXPECT_NE(all.find(row.want), std::string::npos) << "source:\n" << row.src << "errors:\n" << all;
    }
    // Without a table no name is known, and the message says how to define one.
    lvAsmResult bare = AsmAssembleText("    loadk r0 #CENTER\n    return r0 1\n", "t.lvs");
    EXPECT_NE(JoinLines(bare.errors).find("define it with .constant"), std::string::npos) << JoinLines(bare.errors);
}

TEST(AsmAssembler, LineDirectives)
{
    lvAsmResult r = MustAssemble(
        "    move r0 r0\n"
        ".line 40\n"
        "    move r0 r0\n"
        "    move r0 r0\n"
        ".line auto\n"
        "    return r0 1\n"
        ".function f\n"
        ".nolines\n"
        "    return r0 1\n"
        ".end\n");
    EXPECT_EQ(r.chunk.main.lineInfo, (std::vector<int32_t>{1, 40, 40, 6}));
    EXPECT_TRUE(r.chunk.main.functions[0].lineInfo.empty());
    EXPECT_EQ(r.chunk.main.functions[0].lineDefined, 7);
}

TEST(AsmAssembler, HeaderDirectives)
{
    lvAsmResult r = MustAssemble(".endian 0\n.lensize 8\n.check 1.5\n.headerbyte 9 7\n    return r0 1\n");
    const std::vector<uint8_t> &b = r.bytes;
    ASSERT_GT(b.size(), 30u);
    EXPECT_EQ(b[4], 0);
    EXPECT_EQ(b[6], 8);
    EXPECT_EQ(b[9], 7);
    const uint8_t check[8] = {0x3F, 0xF8, 0, 0, 0, 0, 0, 0};  // 1.5 big-endian
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 13, b.begin() + 21), std::vector<uint8_t>(check, check + 8));
    // Source length "@t.lvs" + zero = 7, as an 8-byte big-endian length.
    const uint8_t len[8] = {0, 0, 0, 0, 0, 0, 0, 7};
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 21, b.begin() + 29), std::vector<uint8_t>(len, len + 8));
}

TEST(AsmAssembler, UncheckedFunctionsPassThroughAndTheRulesCatchThem)
{
    lvAsmResult r = MustAssemble(
        ".unchecked\n"
        ".stack 2\n"
        "    move r5 r0\n"
        "    eq 0 r0 r0\n"
        "    getupval r0 u3\n"
        "    call r0 1 0\n"
        "    move r0 r0\n"
        "    closure r0 9\n"
        "    jmp far\n"
        "far:\n");
    ASSERT_TRUE(r.ok);
    std::string problems = JoinLines(VerifyTestChunk(r.bytes));
    for (const char *want : {"A not below", "test without", "upvalue index", "open results", "closure index",
                             "jump target outside", "last instruction"})
        EXPECT_NE(problems.find(want), std::string::npos) << want << "\n" << problems;
}

// ---------------------------------------------------------------------------------
// Arguments loaded and left out of their call
// ---------------------------------------------------------------------------------

// Assembles src: with want, exactly one warning, starting with it, and the chunk still
// written; without, no warning at all.
static void ExpectOneWarningOrNone(const std::string &src, const char *want)
{
    lvAsmResult r = AsmAssembleText(src, "t.lvs");
    ASSERT_TRUE(r.ok) << src << JoinLines(r.errors);
    std::string warnings = JoinLines(r.warnings);
    if (!want) {
        EXPECT_EQ(warnings, "") << src;
        return;
    }
    ASSERT_EQ(r.warnings.size(), 1u) << src << warnings;
    EXPECT_EQ(r.warnings[0].rfind(want, 0), 0u) << "source:\n" << src << "warnings:\n" << warnings;
    EXPECT_FALSE(r.bytes.empty()) << "a warning does not keep the chunk from being written";
}

// A call whose B is short of the registers loaded for it runs without the last of them and
// says nothing: the assembler warns at the call, naming what was left out. The search stays
// within a straight run and keeps quiet for open argument lists and for any register that
// something reads, before the call or after it.
TEST(AsmAssembler, WarnsOfArgumentsLoadedAndLeftOut)
{
    const std::string fetch = "    getglobal r0 \"loadbrush\"\n    loadk r1 1\n    loadk r2 \"ball.png\"\n";
    const struct { std::string src; const char *want; } rows[] = {
        // An option table built and not counted in B: the newcomer's trap.
        {fetch + "    newtable r3 0 1\n    settable r3 \"loadalpha\" 1\n    call r0 3 1\n",
         "t.lvs:6: warning: call r0 3 1 passes 2 arguments, r1 to r2; r3, loaded on line 4, is left out and "
         "read by nothing: B = 4 would pass it"},
        // Two short, and a call that passes nothing at all.
        {fetch + "    loadk r3 5\n    loadk r4 6\n    call r0 3 1\n",
         "t.lvs:6: warning: call r0 3 1 passes 2 arguments, r1 to r2; r3 and r4, loaded on lines 4 and 5, are "
         "left out and read by nothing: B = 5 would pass them"},
        {"    getglobal r0 \"debugprint\"\n    loadk r1 \"hi\"\n    call r0 1 1\n",
         "t.lvs:3: warning: call r0 1 1 passes no arguments; r1, loaded on line 2"},
        {"    getglobal r0 \"debugprint\"\n    loadk r1 \"hi\"\n    loadk r2 \"there\"\n    catchcall r0 2 2\n",
         "t.lvs:4: warning: catchcall r0 2 2 passes 1 argument, r1; r2, loaded on line 3"},
        // Arguments of a call nested inside the arguments are used up by it; the one
        // loaded after it is not.
        {"    getglobal r0 \"f\"\n    getglobal r1 \"g\"\n    loadk r2 5\n    call r1 2 2\n    loadk r2 7\n"
         "    call r0 2 1\n",
         "t.lvs:6: warning: call r0 2 1 passes 1 argument, r1; r2, loaded on line 5"},
        // A closure left out: its capture line reads r1 and writes nothing.
        {"    getglobal r0 \"f\"\n    loadk r1 1\n    closure r2 g\n    capture r1\n    call r0 2 1\n"
         "    return r0 1\n.function g\n.upval \"x\"\n    return r0 1\n.end\n",
         "t.lvs:5: warning: call r0 2 1 passes 1 argument, r1; r2, loaded on line 3"},
        // In a nested function, at the nested function's line.
        {".function g\n    getglobal r0 \"f\"\n    loadk r1 1\n    call r0 1 1\n    return r0 1\n.end\n",
         "t.lvs:4: warning: call r0 1 1 passes no arguments; r1, loaded on line 3"},
        // Quiet: every register passed.
        {fetch + "    newtable r3 0 1\n    settable r3 \"loadalpha\" 1\n    call r0 4 1\n", nullptr},
        // Quiet: B = 0 passes up to the top of an open call.
        {"    getglobal r0 \"f\"\n    getglobal r1 \"g\"\n    call r1 1 0\n    call r0 0 1\n", nullptr},
        // Quiet: read before the call, as a value put into a table, or captured.
        {"    getglobal r0 \"f\"\n    loadk r3 1\n    move r1 r3\n    call r0 2 1\n", nullptr},
        {"    getglobal r0 \"f\"\n    newtable r1 0 1\n    newtable r2 0 0\n    settable r1 \"t\" r2\n"
         "    call r0 2 1\n", nullptr},
        {"    getglobal r0 \"f\"\n    loadk r2 1\n    closure r1 g\n    capture r2\n    close r2\n    call r0 2 1\n"
         "    return r0 1\n.function g\n.upval \"x\"\n    return r0 1\n.end\n", nullptr},
        // Not left out when a later instruction of the run reads it; but what it reads there
        // is the callee's, which is a warning of its own.
        {"    getglobal r0 \"f\"\n    loadk r1 1\n    loadk r2 2\n    call r0 2 1\n    move r5 r2\n",
         "t.lvs:5: warning: r2 is read after call r0 2 1 on line 4"},
        // Quiet: a label, a branch or a Gosub between the load and the call.
        {"    getglobal r0 \"f\"\n    loadk r1 1\n    loadk r2 2\nhere:\n    call r0 2 1\n", nullptr},
        {"    getglobal r0 \"f\"\n    loadk r1 1\n    loadk r2 2\n    eq 1 r1 r1\n    jmp on\n"
         "    call r0 2 1\non:\n", nullptr},
        {"    getglobal r0 \"f\"\n    loadk r2 2\n    gosub sub\n    call r0 2 1\n    return r0 1\nsub:\n"
         "    retgosub\n", nullptr},
        // Quiet: loaded before the function was fetched, so not for this call.
        {"    loadk r3 1\n    getglobal r0 \"f\"\n    loadk r1 2\n    call r0 2 1\n", nullptr},
        // Quiet: a raw word between (nothing is known of it), and unchecked functions.
        {"    getglobal r0 \"f\"\n    loadk r2 2\n    word 0x00000000\n    call r0 2 1\n", nullptr},
        {".unchecked\n    getglobal r0 \"f\"\n    loadk r2 2\n    call r0 2 1\n", nullptr},
    };
    for (const auto &row : rows) ExpectOneWarningOrNone(row.src + "    return r0 1\n", row.want);
}

// A closure that captured a register the callee's frame lies on (above the call's arguments
// and results) reads the callee's values, and keeps one of them once a script callee
// returns: an event handler's closure over the main chunk's r20 saw nil after WaitEvent was
// called at r0. The assembler warns at every such call while the capture is open on some
// path to it, and keeps quiet once the register is closed, below the frame, or its own frame
// has ended.
TEST(AsmAssembler, WarnsOfCallsOverCapturedRegisters)
{
    const std::string g = ".function g\n.upval \"x\"\n    return r0 1\n.end\n";
    const std::string g2 = ".function g2\n.upval \"x\"\n.upval \"y\"\n    return r0 1\n.end\n";
    const std::string wait = "    getglobal r0 \"waitevent\"\n    call r0 1 1\n";
    const struct { std::string src; const char *want; } rows[] = {
        // The handler's closure over r20, then WaitEvent at r0.
        {"    newtable r20 0 0\n    closure r10 g\n    capture r20\n" + wait + "    return r0 1\n" + g,
         "t.lvs:5: warning: call r0 1 1 runs its callee over r20, captured by the closure on "
         "line 2 and still open: the closure would see the callee's values; keep captured registers below the "
         "call, or close them first"},
        // Made after the call in the text, reached again by the loop's jump back.
        {"again:\n" + wait + "    closure r10 g\n    capture r20\n    jmp again\n    return r0 1\n" + g,
         "t.lvs:3: warning: call r0 1 1 runs its callee over r20, captured by the closure on "
         "line 4"},
        // Two registers of two closures, one warning; a catching call too.
        {"    closure r1 g\n    capture r5\n    closure r2 g2\n    capture r7\n    capture r0\n"
         "    getglobal r3 \"f\"\n    catchcall r3 1 2\n    return r0 1\n" + g + g2,
         "t.lvs:7: warning: catchcall r3 1 2 runs its callee over r5 and r7, captured by the "
         "closures on lines 1 and 3"},
        // One closure over two registers names its line once.
        {"    closure r1 g2\n    capture r5\n    capture r7\n    getglobal r3 \"f\"\n    call r3 1 1\n"
         "    return r0 1\n" + g2,
         "t.lvs:5: warning: call r3 1 1 runs its callee over r5 and r7, captured by the closure on line 1 and"},
        // A tforloop calls its iterator at A+3.
        {"    closure r1 g\n    capture r11\n    newtable r5 0 0\n    tforprep r5 test\nbody:\n"
         "test:\n    tforloop r5 1\n    jmp body\n    return r0 1\n" + g,
         "t.lvs:7: warning: tforloop r5 1 runs its callee over r11"},
        // Quiet: the captured register lies below the call, or is its argument or result.
        {"    closure r1 g\n    capture r4\n    closure r2 g\n    capture r3\n    getglobal r3 \"f\"\n"
         "    loadk r4 1\n    call r3 2 2\n    return r0 1\n" + g, nullptr},
        {"    newtable r0 0 0\n    closure r1 g\n    capture r0\n    getglobal r2 \"waitevent\"\n"
         "    call r2 1 1\n    return r0 1\n" + g, nullptr},
        // Quiet: closed before the call.
        {"    closure r10 g\n    capture r20\n    close r20\n" + wait + "    return r0 1\n" + g, nullptr},
        // Quiet: the frame ends on the path that captured; the call lies on the other one.
        {"    test r0 r0 0\n    jmp other\n    closure r10 g\n    capture r20\n    return r10 2\nother:\n" + wait +
             "    return r0 1\n" + g, nullptr},
        // Quiet: a tail call closes the captures first; an upvalue capture is no register.
        {"    closure r10 g\n    capture r20\n    getglobal r0 \"f\"\n    tailcall r0 1 0\n    return r0 0\n" + g,
         nullptr},
        {"    return r0 1\n.function h\n.upval \"x\"\n    closure r1 g\n    capture u0\n" + wait +
             "    return r0 1\n" + g + ".end\n",
         nullptr},
    };
    for (const auto &row : rows) ExpectOneWarningOrNone(row.src, row.want);
}

// A value kept in a register above a call's function register and read after the call is
// the callee's: `move r10 r0`, a call at r0, then r10 printed shows what the callee left
// there. The assembler warns at the read, naming the call; it keeps quiet for the call's
// results, for registers written again after the call, below the call, past a label or a
// branch, and after calls whose results reach up to the top.
TEST(AsmAssembler, WarnsOfRegistersReadAfterACallOverwroteThem)
{
    const std::string print = "    getglobal r0 \"debugprint\"\n    move r1 r10\n    call r0 2 1\n";
    const struct { std::string src; const char *want; } rows[] = {
        // The newcomer's trap: a value parked above the call, printed after it.
        {"    getglobal r0 \"getfiles\"\n    move r10 r0\n    call r0 1 2\n    getglobal r1 \"debugprint\"\n"
         "    move r2 r10\n    call r1 2 1\n",
         "t.lvs:5: warning: r10 is read after call r0 1 2 on line 3, which may have overwritten every register "
         "from r1 up (its result is r0): load it again after the call, or keep it below the call's function "
         "register"},
        // The call's own argument, read again by the next call.
        {"    getglobal r0 \"f\"\n    loadk r1 7\n    call r0 2 1\n    getglobal r0 \"g\"\n    call r0 2 1\n",
         "t.lvs:5: warning: r1 is read after call r0 2 1 on line 3, which may have overwritten every register "
         "from r1 up (it keeps no result)"},
        // Two registers read by one instruction: one warning; results r3 to r4 kept.
        {"    loadk r5 1\n    loadk r6 2\n    getglobal r3 \"f\"\n    catchcall r3 1 3\n    concat r0 r4 r6\n",
         "t.lvs:5: warning: r5 and r6 are read after catchcall r3 1 3 on line 4, which may have overwritten every "
         "register from r5 up (its results are r3 to r4): load them again after the call"},
        // A table filled after the call, and a test's operand (the branch ends the run after it).
        {"    newtable r4 0 0\n    getglobal r0 \"f\"\n    call r0 1 1\n    settable r4 \"k\" 1\n",
         "t.lvs:4: warning: r4 is read after call r0 1 1 on line 3"},
        {"    getglobal r0 \"f\"\n    call r0 1 2\n    test r1 r3 0\n    jmp out\nout:\n",
         "t.lvs:3: warning: r3 is read after call r0 1 2 on line 2"},
        // In a nested function, at its line.
        {".function g\n    getglobal r0 \"f\"\n    call r0 1 1\n    return r2 2\n.end\n",
         "t.lvs:4: warning: r2 is read after call r0 1 1 on line 3"},
        // Quiet: results, the function register, registers below the call.
        {"    loadk r1 5\n    getglobal r2 \"f\"\n    call r2 1 3\n    add r0 r2 r3\n    add r0 r0 r1\n"
         "    move r5 r2\n", nullptr},
        {"    getglobal r0 \"f\"\n    call r0 1 1\n    call r0 1 1\n", nullptr},
        // Quiet: written again after the call before the read (by a later call's results too).
        {"    getglobal r0 \"f\"\n    call r0 1 1\n    loadk r10 1\n" + print, nullptr},
        {"    getglobal r0 \"f\"\n    call r0 1 1\n    loadnil r5 r12\n" + print, nullptr},
        {"    getglobal r0 \"f\"\n    call r0 1 1\n    getglobal r9 \"g\"\n    call r9 1 3\n" + print,
         nullptr},
        // Quiet: a label or a branch between the call and the read.
        {"    getglobal r0 \"f\"\n    call r0 1 1\nagain:\n" + print, nullptr},
        {"    getglobal r0 \"f\"\n    call r0 1 2\n    test r0 r0 0\n    jmp out\n" + print + "out:\n", nullptr},
        {"    getglobal r0 \"f\"\n    call r0 1 1\n    gosub sub\n" + print + "    return r0 1\nsub:\n"
         "    loadk r10 1\n    retgosub\n", nullptr},
        // Quiet: results up to the top are not counted here, nor an open argument list.
        {"    getglobal r0 \"f\"\n    call r0 1 1\n    getglobal r1 \"g\"\n    call r1 1 0\n    call r0 0 1\n",
         nullptr},
        // Quiet: a raw word ends the run, and unchecked functions are not looked at.
        {"    getglobal r0 \"f\"\n    call r0 1 1\n    word 0x00000000\n" + print, nullptr},
        {".unchecked\n    getglobal r0 \"f\"\n    call r0 1 1\n" + print, nullptr},
    };
    for (const auto &row : rows) ExpectOneWarningOrNone(row.src + "    return r0 1\n", row.want);
}

// A call that keeps no result leaves nothing of it in its function register: `call r0 2 1`
// and r0 printed or summed afterwards reads the function, which a sum refuses with "Wrong
// operator for this data type!" far from the call. The assembler warns at the read; it
// keeps quiet for the function called again, for r0 written first, past a label, and
// for calls that keep a result.
TEST(AsmAssembler, WarnsOfAResultlessCallsFunctionRegisterReadAsItsResult)
{
    const std::string call = "    getglobal r0 \"f\"\n    loadk r1 2\n    call r0 2 1\n";
    const struct { std::string src; const char *want; } rows[] = {
        {call + "    add r2 r0 1\n",
         "t.lvs:4: warning: r0 is read after call r0 2 1 on line 3, which keeps no result: r0 holds no value of "
         "the call; C = 2 keeps its first result in r0"},
        {"    getglobal r3 \"f\"\n    catchcall r3 1 1\n    getglobal r0 \"debugprint\"\n    move r1 r3\n"
         "    call r0 2 1\n",
         "t.lvs:4: warning: r3 is read after catchcall r3 1 1 on line 2, which keeps no result"},
        {call + "    setglobal r0 \"answer\"\n", "t.lvs:4: warning: r0 is read after call r0 2 1 on line 3"},
        // Quiet: called again, written first, past a label, a result kept.
        {call + "    loadk r1 3\n    call r0 2 1\n", nullptr},
        {call + "    getglobal r0 \"g\"\n    move r2 r0\n", nullptr},
        {call + "again:\n    move r2 r0\n", nullptr},
        {"    getglobal r0 \"f\"\n    call r0 1 2\n    move r2 r0\n", nullptr},
    };
    for (const auto &row : rows) ExpectOneWarningOrNone(row.src + "    return r0 1\n", row.want);
}

// concat joins in place: its first source holds the joined text afterwards, so a name
// kept there and printed after the join prints the joined text ("walk.gif .gif walk.gif").
// The assembler warns at the first read of that register; it keeps quiet when the result
// goes back into the first source, when the register is written again first, for the
// other sources, and past a label.
TEST(AsmAssembler, WarnsOfAConcatsFirstSourceReadAfterTheJoin)
{
    const std::string join = "    loadk r0 \"walk\"\n    loadk r1 \".gif\"\n    concat r2 r0 r1\n";
    const struct { std::string src; const char *want; } rows[] = {
        {join + "    getglobal r3 \"debugprint\"\n    move r4 r0\n    call r3 2 1\n",
         "t.lvs:5: warning: r0 is read after concat r2 r0 r1 on line 3, which leaves the joined text in its "
         "first source r0: join a copy (move) of r0 if its own value is needed after the concat"},
        {join + "    eq 1 r0 r2\n    jmp out\nout:\n", "t.lvs:4: warning: r0 is read after concat r2 r0 r1"},
        // Quiet: the join goes back into its first source; the register is loaded again; the
        // last source keeps its text; a label starts another run.
        {"    loadk r0 \"walk\"\n    loadk r1 \".gif\"\n    concat r0 r0 r1\n    move r3 r0\n", nullptr},
        {join + "    loadk r0 \"run\"\n    move r3 r0\n", nullptr},
        {join + "    move r3 r1\n", nullptr},
        {join + "again:\n    move r3 r0\n", nullptr},
    };
    for (const auto &row : rows) ExpectOneWarningOrNone(row.src + "    return r0 1\n", row.want);
}

// The look for overwritten reads ends where the next call answers for the registers: a
// generated applet of one straight run of some 200,000 lines (the draw tests make such
// runs) took minutes when each call looked on to the end of the run.
TEST(AsmAssembler, ALongStraightRunOfCallsIsLookedAtOnce)
{
    std::string src;
    for (int i = 0; i < 60000; i++)
        src += "    getglobal r10 \"box\"\n    loadk r11 1\n    loadk r12 2\n    call r10 3 1\n";
    src += "    return r0 1\n";
    const std::clock_t start = std::clock();
    lvAsmResult r = MustAssemble(src);
    const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    EXPECT_TRUE(r.warnings.empty());
    // Linear work is a fraction of a second; the quadratic look was minutes.
    EXPECT_LT(seconds, 10.0);
}

// ---------------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------------

TEST(AsmAssembler, ErrorsNameTheLineAndTheFault)
{
    const struct { const char *src; const char *want; } rows[] = {
        {"    move r0\n", "t.lvs:1: move takes 2 operands, found 1"},
        {"    return r0 1\n    jmp nowhere\n", "t.lvs:2: unknown label 'nowhere'"},
        {"    getglobal r0 5\n    return r0 1\n", "t.lvs:1: getglobal: a global's name must be a string constant"},
        {"\n    frob r0\n", "t.lvs:2: unknown instruction 'frob'"},
        {"    loadk r0 \"abc\n", "t.lvs:1: string without its closing quote"},
        {"    loadk r0 \"\\q\"\n", "unknown escape \\q"},
        {".stack 2\n    move r5 r0\n    return r0 1\n", "t.lvs:2: move: A register 5 is not below the stack size 2"},
        {"    eq 1 r0 r1\n    return r0 1\n", "t.lvs:1: eq: a test must be followed by jmp"},
        {"    move r0 r1\n", "t.lvs:1: the last instruction must be return"},
        {"    closure r0 f\n    return r0 1\n.function f\n.upval \"x\"\n    return r0 1\n.end\n",
         "t.lvs:1: closure of f needs 1 capture line(s), found 0"},
        {"    closure r0 g\n    return r0 1\n", "t.lvs:1: no function 'g' is nested in main"},
        {"    capture r0\n    return r0 1\n", "t.lvs:1: capture must follow a closure"},
        {".function f\n    return r0 1\n", "t.lvs:1: function f has no .end"},
        {".end\n", "t.lvs:1: .end without .function"},
        {"a:\na:\n    return r0 1\n", "t.lvs:2: label 'a' is defined twice in main"},
        {"    call r0 2 0\n    move r0 r1\n    return r0 1\n", "t.lvs:1: call: open results"},
        {"    add r0 r250 1\n    return r0 1\n", "at most r249"},
        {".function f\n.endian 0\n    return r0 1\n.end\n    return r0 1\n", "t.lvs:2: .endian belongs to the chunk header"},
        {".params 1\n.params 2\n    return r0 1\n", "t.lvs:2: .params is given twice in main"},
        {"    move r251 r0\n    return r0 1\n", "main needs 252 registers, more than 250"},
        {"    jmp end\n    return r0 1\nend:\n", "t.lvs:1: jmp: jump target 2 is outside the function"},
        {"    concat r0 r2 r1\n    return r0 1\n", "t.lvs:1: concat: B must be below C"},
        {"    getupval r0 u0\n    return r0 1\n", "upvalue 0 is not below the upvalue count 0"},
        {"    loadbool r0 1 1\n    return r0 1\n", "t.lvs:1: loadbool: skips past the end"},
        {"    setlist r0 5 1\n    return r0 1\n", "multiple of 32"},
        {"    word 0x100000000\n", "word takes a 32-bit number"},
        {"    loadk r0 k3\n    return r0 1\n", "t.lvs:1: loadk: constant 3 does not exist"},
        {"    move r0 q7\n", "expected a register"},
        {"    loadk r0 12abc\n", "cannot read the number '12abc'"},
        {".upvalues 1\n.upval a\n.upval b\n    return r0 1\n", "2 upvalue names for 1 upvalues"},
    };
    for (const auto &row : rows) {
        lvAsmResult r = AsmAssembleText(row.src, "t.lvs");
        EXPECT_FALSE(r.ok) << row.src;
        EXPECT_TRUE(r.bytes.empty());
        std::string all = JoinLines(r.errors);
        EXPECT_NE(all.find(row.want), std::string::npos) << "source:\n" << row.src << "errors:\n" << all;
    }
}

TEST(AsmAssembler, RawWordsAreExemptButTheirNeighboursAreNot)
{
    // A raw word may stand anywhere, even last...
    lvAsmResult r = MustAssemble("    return r0 1\n    word 0x0000002D\n");
    EXPECT_EQ(r.chunk.main.code.back(), 0x2Du);
    // ...but a test followed by a raw word that is not a jump is still refused.
    r = AsmAssembleText("    eq 1 r0 r0\n    word 0x00000000\n    return r0 1\n", "t.lvs");
    EXPECT_FALSE(r.ok);
}

TEST(AsmAssembler, AssembleOrThrowCarriesEveryError)
{
    EXPECT_FALSE(AsmAssembleOrThrow("    return r0 1\n").empty());
    try {
        AsmAssembleOrThrow("    frob\n    move r0\n    return r0 1\n", "x.lvs");
        FAIL() << "no throw";
    } catch (const lvAsmError &e) {
        EXPECT_NE(e.message.find("x.lvs:1: unknown instruction 'frob'"), std::string::npos) << e.message;
        EXPECT_NE(e.message.find("x.lvs:2: move takes 2 operands"), std::string::npos) << e.message;
    }
}

// ---------------------------------------------------------------------------------
// The assembler's rules against the independent reading
// ---------------------------------------------------------------------------------

// Random small functions: whatever the assembler's rule check accepts, the independent
// reading of the machine's verifier must accept too.
TEST(AsmAssembler, RuleCheckNeverPassesWhatTheVerifierRejects)
{
    std::mt19937 rng(7);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    auto operand = [&]() { return pick(4) == 0 ? ASM_RK_CONSTANT + pick(4) : pick(8); };
    int accepted = 0;
    for (int round = 0; round < 60000; round++) {
        lvAsmChunk c;
        lvAsmFunction &f = c.main;
        f.maxStackSize = uint8_t(2 + pick(7));
        f.upvalueCount = uint8_t(pick(3));
        for (int k = pick(4); k > 0; k--) {
            lvAsmConstant kk;
            kk.type = pick(2) ? ASM_CONST_STRING : ASM_CONST_NUMBER;
            if (kk.type == ASM_CONST_STRING) kk.text = "s";
            kk.number = k;
            f.constants.push_back(kk);
        }
        for (int k = pick(3); k > 0; k--) {
            lvAsmFunction n;
            n.upvalueCount = uint8_t(pick(3));
            f.functions.push_back(n);
        }
        int size = 1 + pick(8);
        for (int pc = 0; pc < size; pc++) {
            int op = pick(ASMOP_COUNT);
            uint32_t w;
            if (op == ASMOP_JMP) w = AsmEncodeJump(pick(9) - 4, pick(2));
            else if (op == ASMOP_FORLOOP || op == ASMOP_TFORPREP) w = AsmEncodeAsBx(op, pick(8), pick(9) - 4);
            else if (op == ASMOP_LOADK || op == ASMOP_GETGLOBAL || op == ASMOP_SETGLOBAL || op == ASMOP_CLOSURE ||
                     op == ASMOP_SETLIST || op == ASMOP_SETLISTO)
                w = AsmEncodeABx(op, pick(8), pick(4));
            else w = AsmEncodeABC(op, pick(8), pick(3) == 0 ? 0 : operand(), pick(3) == 0 ? pick(3) : operand());
            f.code.push_back(w);
        }
        if (pick(2)) f.code.back() = AsmEncodeABC(ASMOP_RETURN, 0, pick(3), 0);
        std::vector<lvAsmProblem> problems;
        if (!AsmCheckFunction(f, nullptr, problems)) continue;
        accepted++;
        // The nested functions are empty and so never valid: check the main function only.
        lvAsmChunk probe = c;
        std::vector<std::string> seen;
        for (const std::string &p : VerifyTestChunk(AsmWriteChunk(probe)))
            if (p.rfind("main:", 0) == 0) seen.push_back(p);
        ASSERT_EQ(JoinLines(seen), "") << "accepted by the assembler's rules:\n" << AsmDisassemble(c);
    }
    EXPECT_GT(accepted, 200);
}

// Sources made of random pieces of the language: the assembler answers with errors or
// a chunk, never a crash or an escaping exception, and every chunk it writes reads back.
TEST(AsmAssembler, RandomSourcesNeverCrash)
{
    static const char *const pieces[] = {
        "move", "loadk", "jmp", "gosub", "forloop", "closure", "capture", "call", "return", "retgosub",
        "eq", "test", "tforloop", "newtable", "setlist", "setlisto", "word", "concat", "getupval", "self",
        ".function", ".end", ".stack", ".params", ".vararg", ".upvalues", ".upval", ".local", ".const",
        ".line", ".nolines", ".lineinfo", ".unchecked", ".endian", ".lensize", ".check", ".headerbyte",
        ".source", ".linedefined", "r0", "r1", "r249", "r250", "r255", "r600", "u0", "u9", "k0", "k300",
        "0", "1", "-1", "2", "32", "255", "511", "70000", "0x7fffffff", "1e400", "nan", "-inf", "nan:0x1",
        "\"s\"", "\"\\x41\"", "\"", "nil", "none", "auto", "a", "b", "a:", "b:", ",", ";", "\\", "@"};
    std::mt19937 rng(5);
    int assembled = 0;
    for (int round = 0; round < 3000; round++) {
        std::string src;
        int lines = 1 + int(rng() % 12);
        for (int l = 0; l < lines; l++) {
            int words = int(rng() % 5);
            for (int w = 0; w < words; w++) src += std::string(pieces[rng() % std::size(pieces)]) + " ";
            src += "\n";
        }
        if (rng() % 2) src += "    return r0 1\n";
        lvAsmResult r;
        ASSERT_NO_THROW(r = AsmAssembleText(src, "r.lvs")) << src;
        if (!r.ok) {
            ASSERT_FALSE(r.errors.empty());
            continue;
        }
        assembled++;
        lvAsmChunk back;
        std::string error;
        ASSERT_TRUE(AsmReadChunk(r.bytes.data(), r.bytes.size(), back, error)) << error << "\n" << src;
    }
    EXPECT_GT(assembled, 15);  // some random sources are well formed
}

// Tests of the command support through test commands called from chunks: argument counts,
// identifiers made with Nil, percent arguments, option tables, user tags, command names
// and calls by name.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/lvplatform.h"
#include "runtime/config.h"
#include "runtime/container.h"
#include "runtime/vfile.h"
#include "tests/runtime/rtcmds_util.h"

namespace {

// Accepts no arguments. A wrong count ends the command inside CheckArgCount, which is why its
// result isn't looked at here or in the commands below.
int CmdNone(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    PushNumber(L, 1);
    return 1;
}

int CmdOneOrTwo(lvState *L)
{
    CheckArgCount(L, 1, 2, 0, 0);
    // Returns how many arguments arrived, since nothing has been pushed yet.
    PushNumber(L, GetStackTop(L));
    return 1;
}

int CmdAnyCount(lvState *L)
{
    // A maximum of -1 means no upper limit; the minimum still holds.
    CheckArgCount(L, 1, -1, 0, 0);
    PushNumber(L, GetStackTop(L));
    return 1;
}

int CmdNeeds10(lvState *L)
{
    // The last two arguments name the lowest applet format that may call the command, here 10.0.
    // The count is tested before the version.
    CheckArgCount(L, 0, 1, 10, 0);
    PushNumber(L, 1);
    return 1;
}

// MakeHandle(): a light userdata as a Nil-made object's handle.
char gObject[4];
int CmdMakeHandle(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    // Only the address of gObject matters; its contents are never read.
    PushPointer(L, gObject);
    return 1;
}

// ReadId(id) -> number, 1 when the handle is gObject (else 0)
int CmdReadId(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    // Takes a number or a handle. A handle arrives with number 0, so the handle field has to be
    // looked at to tell it from object 0.
    lvObjectId id = GetObjectIdArg(L, 1);
    PushNumber(L, id.number);
    PushNumber(L, id.handle == gObject ? 1 : 0);
    return 2;
}

// IntOrNil(v) -> value, nil flag
int CmdIntOrNil(lvState *L)
{
    int isNil = 0;
    // Nil gives 0 and sets the flag. Other values must be numbers, and their fraction is cut off.
    int v = GetIntArgOrNil(L, 1, &isNil);
    PushNumber(L, v);
    PushNumber(L, isNil);
    return 2;
}

// Percent(v, base, allowAbove) -> value, percent flag
int CmdPercent(lvState *L)
{
    CheckArgCount(L, 2, 3, 0, 0);
    int isPercent = 0;
    // The second argument is the base the percentage is taken of. The third allows more than 100%
    // and counts as 0 when left out.
    double v = GetNumberOrPercentArg(L, 1, CheckNumberArg(L, 2), static_cast<int>(GetOptionalNumberArg(L, 3, 0)),
                                     &isPercent);
    PushNumber(L, v);
    PushNumber(L, isPercent);
    return 2;
}

// Options(table) -> a table of what the readers found.
int CmdOptions(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    CheckTableArg(L, 1);
    // The starting values of -1 differ from what the tests expect of a field that was read, so an
    // untouched variable shows up in the result.
    int x = -1, width = -1, flag = -1, present = -1;
    double scale = -1, rect[4] = {0, 0, 0, 0}, pos = -1;
    int posPercent = -1;
    // Holds seven characters and the terminator, so "a long name" must come back as "a long ".
    char name[8] = "unset";
    lvObjectId id = {-1, nullptr};
    char *title = nullptr;
    size_t titleLength = 0;
    int callback = -1;
    int top = GetStackTop(L);
    GetFieldInt(L, 1, "x", &x);
    // Reads an absent field into the same x on purpose: x must keep its earlier value while
    // present becomes 0.
    GetFieldInt(L, 1, "missing", &x, &present);
    // The table is the only argument, so -1 names it as long as the readers before have left the
    // stack as they found it.
    GetFieldIntOrPercent(L, -1, "width", 0, &width);  // a relative index works too
    GetFieldBool(L, 1, "flag", &flag);
    GetFieldNumber(L, 1, "scale", &scale);
    GetFieldNumberOrPercent(L, 1, "pos", 640, 0, &pos, &posPercent);
    GetFieldStringBuf(L, 1, "name", name, sizeof name);
    // Allocates the copy, which belongs to this command until it is freed at the end.
    GetFieldStringDup(L, 1, "title", &title, &titleLength);
    GetFieldObjectId(L, 1, "id", &id);
    GetFieldRect(L, 1, "rect", rect);
    // Leaves a registry reference behind, which has to be released once its presence is noted.
    GetFieldFunctionRef(L, 1, "callback", &callback);
    // Checks that all the readers above are balanced, which also protects the relative index used
    // for width.
    EXPECT_EQ(GetStackTop(L), top);
    PushNewTable(L);
    SetFieldInt(L, "x", x);
    SetFieldInt(L, "present", present);
    SetFieldInt(L, "width", width);
    SetFieldInt(L, "flag", flag);
    SetFieldNumber(L, "scale", scale);
    SetFieldNumber(L, "pos", pos);
    SetFieldInt(L, "pospercent", posPercent);
    SetFieldString(L, "name", name);
    // title stays null when the field is absent, so a visible text stands in for it.
    SetFieldString(L, "title", title ? title : "none");
    SetFieldUInt(L, "titlelength", static_cast<uint32_t>(titleLength));
    SetFieldObjectId(L, "id", id);
    SetFieldNumber(L, "rectsum", rect[0] + rect[1] + rect[2] + rect[3]);
    SetFieldInt(L, "hascallback", callback >= 0);
    if (callback >= 0) ReleaseReference(L, LV_REGISTRYINDEX, callback);
    FreeMemory(title);
    return 1;
}

// OptionForms(table) -> a table of what the variant readers found; a code a reader answers
// is the command's answer.
int CmdOptionForms(lvState *L)
{
    // These starting values are what the first test case expects back from an empty table, "1 0 7
    // none 3 absent 0".
    bool on = true;
    long long big = 7;
    // The limit passed for this text is 4 characters, so the buffer needs a fifth byte for the
    // terminator. "1234" just fits and "12345" is refused.
    char text[5] = "none";
    int n = 3, code;
    // Here the full buffer size is passed, terminator included: "abcdef" is cut to "abc", while
    // strLength still reports 6.
    char str[4] = "";
    size_t strLength = 0;
    GetFieldSwitch(L, 1, "switch", &on);
    bool set = IsFieldOn(L, 1, "set");
    GetFieldInt64(L, 1, "big", &big);
    GetFieldText(L, 1, "text", text, 4);
    // This reader answers its error as a code instead of ending the command, so the code has to be
    // passed on.
    if ((code = ReadFieldInt(L, 1, "n", &n))) return code;
    // Answers 0 for an absent field and 1 for a text that was read; larger values are error codes.
    int strAnswer = ReadFieldString(L, -1, "str", str, sizeof str, &strLength);
    if (strAnswer > 1) return strAnswer;
    PushNewTable(L);
    SetFieldInt(L, "switch", on);
    SetFieldInt(L, "set", set);
    SetFieldNumber(L, "big", double(big));
    SetFieldString(L, "text", text);
    SetFieldInt(L, "n", n);
    SetFieldString(L, "str", strAnswer == 1 ? str : "absent");
    SetFieldInt(L, "strlength", int(strLength));
    return 1;
}

// Tags(table [, known...]) -> a table carrying the user tags read back, and their count.
int CmdTags(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    static const char *const known[] = {"x", "Y", nullptr};
    lvUserTag *list = nullptr;
    // Without a list of known names, the tags are taken from the table in the "usertags" field.
    int code = ReadUserTags(L, 1, nullptr, nullptr, &list);
    if (code != 0) return code;
    lvUserTag *rest = nullptr;
    // With known names, the table's own keys are the tags, except for those listed.
    code = ReadUserTags(L, 1, nullptr, known, &rest);
    // The table itself holds "usertags" (a table) among its keys: not a tag value.
    EXPECT_EQ(code, list ? ERR_WRONGUSAGE : 0);
    FreeUserTags(rest, 0);
    PushNewTable(L);
    // Stores the tags as the "usertags" field of the new table below, and adds no field when the
    // list is empty.
    PushUserTags(L, list);
    PushNumber(L, static_cast<double>(CountUserTags(list)));
    // Freed only after the tags have been pushed and counted.
    FreeUserTags(list, 0);
    return 2;
}

// The null pair ends the table. The names are found without regard to case, so chunks write
// "oneortwo" and CallCommandByName uses "OneOrTwo".
const lvCommandEntry kSupportCommands[] = {
    {"AnyCount", CmdAnyCount}, {"IntOrNil", CmdIntOrNil}, {"MakeHandle", CmdMakeHandle},
    {"Needs10", CmdNeeds10},   {"None", CmdNone},         {"OneOrTwo", CmdOneOrTwo},
    {"Options", CmdOptions},   {"Percent", CmdPercent},   {"ReadId", CmdReadId},
    {"Tags", CmdTags},         {"OptionForms", CmdOptionForms}, {nullptr, nullptr},
};

// Adds the test commands to the base fixture. Tests either run a whole chunk or use Call for a
// single command.
class RtSupportTest : public RtCmdsTest {
protected:
    void SetUp() override
    {
        RtCmdsTest::SetUp();
        ASSERT_EQ(RegisterCommandTable(L, kSupportCommands, "supporttest"), 0);
    }
    // Calls a global with the arguments of an assembler snippet (loaded into r1...).
    int Call(const std::string &name, const std::string &argumentLoads, int argumentCount, int results = 1)
    {
        // The assembler takes each count plus one: one argument and one result become "call r0 2
        // 2" and "return r0 2".
        std::string text = "getglobal r0 \"" + name + "\"\n" + argumentLoads + "\ncall r0 " +
                           std::to_string(argumentCount + 1) + " " + std::to_string(results + 1) + "\nreturn r0 " +
                           std::to_string(results + 1) + "\n";
        // Starts from a clean stack, so results of an earlier Call must be read before the next
        // one.
        SetStackTop(L, 0);
        ResetVMRun();
        return Run(text);
    }
};

}  // namespace

TEST_F(RtSupportTest, ArgumentCounts)
{
    // Tries the counts at and just beyond each limit; nine arguments show that AnyCount has no
    // maximum.
    struct Case {
        const char *name;
        int args;
        int code;
    } cases[] = {
        {"none", 0, 0},          {"none", 1, ERR_TOOMANYARGS},     {"oneortwo", 0, ERR_MISSINGPARAMTR},
        {"oneortwo", 1, 0},      {"oneortwo", 2, 0},               {"oneortwo", 3, ERR_TOOMANYARGS},
        {"anycount", 0, ERR_MISSINGPARAMTR}, {"anycount", 9, 0},
    };
    for (const Case &c : cases) {
        std::string loads;
        // Argument i is loaded into register i with the value i, which puts the arguments right
        // after the function in r0.
        for (int i = 1; i <= c.args; i++) loads += "loadk r" + std::to_string(i) + " " + std::to_string(i) + "\n";
        EXPECT_EQ(Call(c.name, loads, c.args), c.code) << c.name << " with " << c.args;
    }
}

TEST_F(RtSupportTest, OldAppletIsRefused)
{
    lvAppletRecord record;
    std::memset(&record, 0, sizeof record);
    record.parsed = 1;
    // Format 9.5 is below the 10.0 that Needs10 asks for, although its minor number is higher.
    record.formatMajor = 9;
    record.formatMinor = 5;
    SetRegistryPointer(L, "applet", &record);
    EXPECT_EQ(Call("needs10", "", 0), ERR_OLDAPPLET);
    char text[256];
    GetErrorText(ERR_OLDAPPLET, text, sizeof text);
    // The required version in the text comes from the command's own call to CheckArgCount.
    EXPECT_STREQ(text, "This functionality is only available to applets compiled by Lumivarra 10.0 or higher!");
    // The count tests come first: too many arguments is reported before the version.
    EXPECT_EQ(Call("needs10", "loadk r1 1\nloadk r2 2", 2), ERR_TOOMANYARGS);
    // 11.0 is newer than 10.0. The registry holds a pointer to this record, so changing it here is
    // enough.
    record.formatMajor = 11;
    record.formatMinor = 0;
    EXPECT_EQ(Call("needs10", "", 0), 0);
    // The record lives on this function's stack and must not stay registered after the test.
    SetRegistryPointer(L, "applet", nullptr);
}

TEST_F(RtSupportTest, IdentifiersByNumberAndByHandle)
{
    // Each ReadId call takes two results, so the first fills r1 and r2 and the second r3 and r4;
    // "return r1 5" returns these four values.
    ASSERT_EQ(Run(R"(
        getglobal r0 "makehandle"
        call r0 1 2
        getglobal r1 "readid"
        move r2 r0
        call r1 2 3
        getglobal r3 "readid"
        loadk r4 7.9
        call r3 2 3
        return r1 5
    )"), 0);
    EXPECT_EQ(Num(1), 0);  // a handle reads as {0, handle}
    EXPECT_EQ(Num(2), 1);
    EXPECT_EQ(Num(3), 7);  // a number is truncated, with no handle
    EXPECT_EQ(Num(4), 0);
    // A text that isn't a number is refused rather than read as 0.
    EXPECT_EQ(Call("readid", "loadk r1 \"seven\"", 1), ERR_NUMEXPECTED);
}

// A number read as a whole number or as 32 bits (a colour, a pen, flags): the edges of each
// range, and the numbers that name none.
TEST(NumberKinds, WholeAndThirtyTwoBitRanges)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    // Whole numbers run from -2147483648 to 2147483647 after the fraction is dropped. The 32-bit
    // form goes on up to 4294967295, so -1 and 4294967295 both give 0xFFFFFFFF. 4294975296 is 2 to
    // the power 32 plus 8000, which plain wrapping would turn into 8000.
    struct Row {
        double d;
        int whole;        // WholeFromNumber's answer
        int bits;         // Wrapped32FromNumber's answer
        uint32_t word;    // its 32 bits when it answers 0
    } rows[] = {
        {-2147483648.0, 0, 0, 0x80000000u},
        {-2147483649.0, ERR_OUTOFRANGE, ERR_OUTOFRANGE, 0},
        {2147483647.9, 0, 0, 0x7FFFFFFFu},
        {2147483648.0, ERR_OUTOFRANGE, 0, 0x80000000u},
        {4294967295.0, ERR_OUTOFRANGE, 0, 0xFFFFFFFFu},
        {-1.0, 0, 0, 0xFFFFFFFFu},
        {4294967296.0, ERR_OUTOFRANGE, ERR_OUTOFRANGE, 0},
        {4294975296.0, ERR_OUTOFRANGE, ERR_OUTOFRANGE, 0},  // never 8000
        {1e300, ERR_OUTOFRANGE, ERR_OUTOFRANGE, 0},
        {nan, ERR_WRONGUSAGE, ERR_WRONGUSAGE, 0},
        {inf, ERR_WRONGUSAGE, ERR_WRONGUSAGE, 0},
        {-inf, ERR_WRONGUSAGE, ERR_WRONGUSAGE, 0},
    };
    for (const Row &r : rows) {
        // A value that no row produces, so a refused number that still writes its output is
        // noticed.
        int whole = 12345;
        uint32_t word = 12345;
        EXPECT_EQ(WholeFromNumber(r.d, &whole), r.whole) << r.d;
        // The cast is done only for rows that fit an int; for the others it would be undefined in
        // C++.
        if (r.whole == 0) EXPECT_EQ(whole, (int)r.d) << r.d;
        else EXPECT_EQ(whole, 12345) << r.d << ": a refused number leaves the output";
        EXPECT_EQ(Wrapped32FromNumber(r.d, &word), r.bits) << r.d;
        EXPECT_EQ(word, r.bits == 0 ? r.word : 12345u) << r.d;
    }
}

TEST_F(RtSupportTest, IntegerOrNil)
{
    ASSERT_EQ(Call("intornil", "loadnil r1 r1", 1, 2), 0);
    EXPECT_EQ(Num(1), 0);
    EXPECT_EQ(Num(2), 1);
    // The fraction is cut towards zero, so -3.7 gives -3 and not -4.
    ASSERT_EQ(Call("intornil", "loadk r1 -3.7", 1, 2), 0);
    EXPECT_EQ(Num(1), -3);
    EXPECT_EQ(Num(2), 0);
    EXPECT_EQ(Call("intornil", "newtable r1 0 0", 1, 2), ERR_NUMEXPECTED);
}

TEST_F(RtSupportTest, NumberOrPercent)
{
    // With base 640, "50%" gives 320 and the flag stays 0, as the percentage is already worked
    // out. With base 0 there is nothing to take it of, so "25%" comes back as 0.25 with the flag
    // set. A text such as "12.5" without a percent sign counts as a plain number.
    struct Case {
        const char *value;
        double base;
        int allow;
        int code;
        double result;
        int percent;
    } cases[] = {
        {"\"50%\"", 640, 0, 0, 320, 0},   {"\"150%\"", 640, 0, ERR_PERCENTFORMAT, 0, 0},
        {"\"150%\"", 100, 1, 0, 150, 0}, {"\"-5%\"", 640, 1, ERR_PERCENTFORMAT, 0, 0},
        {"\"abc\"", 640, 0, ERR_PERCENTFORMAT, 0, 0}, {"\"12.5\"", 640, 0, 0, 12.5, 0},
        {"25", 640, 0, 0, 25, 0},         {"\"25%\"", 0, 0, 0, 0.25, 1},
    };
    for (const Case &c : cases) {
        // The value column carries its own quotes where a text is meant, so "25" loads a number
        // and "\"50%\"" a text.
        std::string loads = std::string("loadk r1 ") + c.value + "\nloadk r2 " + std::to_string(c.base) +
                            "\nloadk r3 " + std::to_string(c.allow);
        ASSERT_EQ(Call("percent", loads, 3, 2), c.code) << c.value;
        // A failed call leaves no results, so only the error state is checked for it.
        if (c.code == 0) {
            EXPECT_DOUBLE_EQ(Num(1), c.result) << c.value;
            EXPECT_EQ(Num(2), c.percent) << c.value;
        } else {
            EXPECT_EQ(GetErrorState()->numberArg, 1) << c.value;  // the argument's index
        }
    }
    // The third argument is left out here, which the command allows. A table is neither a text nor
    // a number.
    EXPECT_EQ(Call("percent", "newtable r1 0 0\nloadk r2 10", 2, 2), ERR_STRORNUM);
    char text[128];
    GetErrorText(ERR_STRORNUM, text, sizeof text);
    EXPECT_STREQ(text, "String or number expected in argument 1!");
}

TEST_F(RtSupportTest, OptionTableReaders)
{
    // setlist stores r3 to r6 as items 0 to 3 of r2, which makes the rectangle 1, 2, 3, 4 with the
    // sum 10. r3 is free again afterwards and takes the closure for "callback".
    ASSERT_EQ(Run(R"(
        getglobal r0 "makehandle"
        call r0 1 2
        newtable r1 0 8
        settable r1 "x" 12.9
        settable r1 "width" "25%"
        settable r1 "flag" 1
        settable r1 "scale" 0.5
        settable r1 "pos" "50%"
        settable r1 "name" "a long name"
        settable r1 "title" "Title"
        settable r1 "id" r0
        newtable r2 4 0
        loadk r3 1
        loadk r4 2
        loadk r5 3
        loadk r6 4
        setlist r2 0 4
        settable r1 "rect" r2
        closure r3 f
        settable r1 "callback" r3
        getglobal r4 "options"
        move r5 r1
        call r4 2 2
        return r4 2
        .function f
            return r0 1
        .end
    )"), 0);
    ASSERT_EQ(GetValueType(L, 1), LV_TTABLE);
    // Looks up one field of the result table at index 1 and gives it as text. A pointer is
    // compared with gObject instead, and the value is popped so that calls can follow each other.
    auto field = [&](const char *name) {
        PushString(L, name);
        GetTableValue(L, 1);
        std::string out = ValueToString(L, -1) ? ValueToString(L, -1) : "(nil)";
        if (GetValueType(L, -1) == LV_TPOINTER) out = GetUserDataPointer(L, -1) == gObject ? "handle" : "other";
        SetStackTop(L, -2);
        return out;
    };
    // 12.9 is cut to 12, and the later read of "missing" didn't change it.
    EXPECT_EQ(field("x"), "12");
    EXPECT_EQ(field("present"), "0");  // an absent field leaves the value and says so
    // With base 0 this reader gives a percentage as a negative number, so -25 stands for 25% and
    // can't be mistaken for a width of 25.
    EXPECT_EQ(field("width"), "-25");
    EXPECT_EQ(field("flag"), "1");
    EXPECT_EQ(field("scale"), "0.5");
    // Half of the base 640 that the command passes.
    EXPECT_EQ(field("pos"), "320");
    EXPECT_EQ(field("pospercent"), "0");
    EXPECT_EQ(field("name"), "a long ");  // bounded copy
    EXPECT_EQ(field("title"), "Title");
    EXPECT_EQ(field("titlelength"), "5");
    EXPECT_EQ(field("id"), "handle");
    EXPECT_EQ(field("rectsum"), "10");
    // The function was stored as a registry reference, and the command has released it by now.
    EXPECT_EQ(field("hascallback"), "1");
}

TEST_F(RtSupportTest, OptionTableErrorsNameTheField)
{
    // Each case sets one bad field and leaves the others absent, so the error can only come from
    // that field. r5 holds an empty table.
    struct Case {
        const char *field;
        const char *value;
        int code;
    } cases[] = {
        {"x", "\"twelve\"", ERR_NUMTABLEARG},
        {"width", "\"150%\"", ERR_PERCENTFORMATSTR},
        {"callback", "5", ERR_FUNCTABLEARG},
        {"name", "r5", ERR_STRTABLEARG},  // a table
        {"rect", "r5", ERR_MISSINGPARAMTR},
        {"rect", "7", ERR_TABEXPECTED2},
        {"pos", "\"150%\"", ERR_PERCENTFORMAT},
        {"pos", "r5", ERR_STRORNUM},
    };
    for (const Case &c : cases) {
        std::string text = std::string("newtable r5 0 0\nnewtable r1 0 2\nsettable r1 \"") + c.field + "\" " +
                           c.value + "\ngetglobal r0 \"options\"\ncall r0 2 2\nreturn r0 2\n";
        SetStackTop(L, 0);
        ResetVMRun();
        EXPECT_EQ(Run(text), c.code) << c.field;
        // The reader of "pos" reports the position of the table among the arguments; the others
        // report the name of the field.
        if (c.code == ERR_PERCENTFORMAT || c.code == ERR_STRORNUM)
            EXPECT_EQ(GetErrorState()->numberArg, 1) << c.field;  // the table's argument
        else
            EXPECT_STREQ(GetErrorState()->textArg, c.field);
    }
    char text[256];
    // The failing "width" case is long past, so the name is set again before its message is built.
    SetErrorStringArg("width");
    GetErrorText(ERR_PERCENTFORMATSTR, text, sizeof text);
    EXPECT_NE(std::strstr(text, "width"), nullptr) << text;
}

// The variant readers: switches from booleans or numbers, options that are on unless
// empty, 64-bit integers, bounded texts that are refused rather than cut, and the readers
// that answer their error as a code.
TEST_F(RtSupportTest, OptionTableVariants)
{
    // Shows where the readers differ. "text" accepts the number 1234 and "n" the text "42", but
    // "big" refuses "12". Both an empty text and 0 leave "set" off. 6000000000.9 loses its
    // fraction but needs more than 32 bits.
    struct Case {
        const char *sets;      // settable lines on r1
        int code;              // the call's answer
        const char *results;   // switch set big text n str strlength
    } cases[] = {
        {"", 0, "1 0 7 none 3 absent 0"},
        {"settable r1 \"switch\" 0\nsettable r1 \"set\" \"x\"\nsettable r1 \"big\" 6000000000.9\n"
         "settable r1 \"text\" 1234\nsettable r1 \"n\" \"42\"\nsettable r1 \"str\" \"abcdef\"",
         0, "0 1 6000000000 1234 42 abc 6"},
        {"settable r1 \"switch\" 2\nsettable r1 \"set\" \"\"", 0, "1 0 7 none 3 absent 0"},
        {"settable r1 \"set\" 0", 0, "1 0 7 none 3 absent 0"},
        {"settable r1 \"switch\" \"yes\"", ERR_WRONGUSAGE, ""},
        {"settable r1 \"big\" \"12\"", ERR_NUMEXPECTED, ""},
        {"settable r1 \"text\" r5", ERR_STREXPECTED, ""},
        {"settable r1 \"text\" \"12345\"", ERR_WRONGUSAGE, ""},  // never cut
        {"settable r1 \"n\" \"many\"", ERR_NUMEXPECTED, ""},
        {"settable r1 \"str\" 5", ERR_STRINGEXPECTED, ""},
    };
    for (const Case &c : cases) {
        SetStackTop(L, 0);
        ResetVMRun();
        int code = Run("newtable r5 0 0\nnewtable r1 0 8\n" + std::string(c.sets) +
                       "\ngetglobal r0 \"optionforms\"\ncall r0 2 2\nreturn r0 2\n");
        ASSERT_EQ(code, c.code) << c.sets;
        // A refused table returns nothing that could be read.
        if (code) continue;
        std::string got;
        // The names follow the order of the results column, and their values are joined with
        // single spaces for one comparison.
        for (const char *name : {"switch", "set", "big", "text", "n", "str", "strlength"}) {
            PushString(L, name);
            GetTableValue(L, 1);
            got += std::string(got.empty() ? "" : " ") + (ValueToString(L, -1) ? ValueToString(L, -1) : "(nil)");
            SetStackTop(L, -2);
        }
        EXPECT_EQ(got, c.results) << c.sets;
    }
}

TEST_F(RtSupportTest, UserTagsRoundTrip)
{
    // The tags command gets the outer table and gives two results: a new table with the tags that
    // were read, and their number.
    ASSERT_EQ(Run(R"(
        newtable r1 0 2
        newtable r2 0 4
        settable r2 "Name" "Value"
        settable r2 "Count" 3
        settable r1 "usertags" r2
        getglobal r0 "tags"
        call r0 2 3
        return r0 3
    )"), 0);
    EXPECT_EQ(Num(2), 2);
    // Read back as the "usertags" field of the new table, names lower-cased.
    PushString(L, "usertags");
    GetTableValue(L, 1);
    // Must hold before the lookups below, which index into this value.
    ASSERT_EQ(GetValueType(L, -1), LV_TTABLE);
    PushString(L, "name");
    // The key is on top and the table just below it, hence -2. The lookup replaces the key with
    // its value.
    GetTableValue(L, -2);
    EXPECT_EQ(Str(-1), "Value");
    // Pops the value so that the table is on top again and -2 is right for the next lookup.
    SetStackTop(L, -2);
    PushString(L, "count");
    GetTableValue(L, -2);
    EXPECT_EQ(Num(-1), 3);
}

TEST_F(RtSupportTest, UserTagsRefuseOtherValues)
{
    // A table as a tag's value, or a number as a key: wrong usage.
    EXPECT_EQ(Run(R"(
        newtable r1 0 2
        newtable r2 0 4
        newtable r3 0 0
        settable r2 "bad" r3
        settable r1 "usertags" r2
        getglobal r0 "tags"
        call r0 2 3
        return r0 3
    )"), ERR_WRONGUSAGE);
    // Clears what the refused run left behind before the next chunk starts.
    SetStackTop(L, 0);
    ResetVMRun();
    EXPECT_EQ(Run(R"(
        newtable r1 0 2
        newtable r2 0 4
        settable r2 5 "five"
        settable r1 "usertags" r2
        getglobal r0 "tags"
        call r0 2 3
        return r0 3
    )"), ERR_WRONGUSAGE);
    SetStackTop(L, 0);
    ResetVMRun();
    // No usertags field: an empty list, nothing stored.
    ASSERT_EQ(Run("newtable r1 0 0\ngetglobal r0 \"tags\"\ncall r0 2 3\nreturn r0 3\n"), 0);
    EXPECT_EQ(Num(2), 0);
    PushString(L, "usertags");
    GetTableValue(L, 1);
    EXPECT_EQ(GetValueType(L, -1), LV_TNIL);
}

namespace {
// KnownTags(table) -> the keys read as tags when "x" and "Y" are the command's own options.
int CmdKnownTags(lvState *L)
{
    // The names are compared without regard to case, so the test's "X" and "y" are both left out.
    static const char *const known[] = {"x", "Y", nullptr};
    lvUserTag *list = nullptr;
    int code = ReadUserTags(L, 1, nullptr, known, &list);
    if (code != 0) return code;
    std::string names;
    // Marks each tag with =s for a text or =n for a number, so one string shows both the names and
    // their kinds.
    for (lvUserTag *t = list; t; t = t->next) names += std::string(t->name) + (t->string ? "=s " : "=n ");
    // The names have been copied into the string, so the list can go before the result is pushed.
    FreeUserTags(list, 0);
    PushString(L, names.c_str());
    return 1;
}
}  // namespace

TEST_F(RtSupportTest, UserTagsBesideKnownOptions)
{
    Register("knowntags", CmdKnownTags);
    ASSERT_EQ(Run(R"(
        newtable r1 0 4
        settable r1 "X" 1
        settable r1 "y" 2
        settable r1 "Extra" "e"
        getglobal r0 "knowntags"
        call r0 2 2
        return r0 2
    )"), 0);
    // The name keeps its capital letter here, unlike the tags read from a "usertags" table.
    EXPECT_EQ(Str(1), "Extra=s ");
    SetStackTop(L, 0);
    ResetVMRun();
    // The table is its own field's value; a table can't be a tag, so the call is refused.
    EXPECT_EQ(Run("newtable r1 0 4\nsettable r1 \"t\" r1\ngetglobal r0 \"knowntags\"\ncall r0 2 2\nreturn r0 2\n"),
              ERR_WRONGUSAGE);
}

TEST_F(RtSupportTest, CommandNamesAndCallsByName)
{
    // Finds a command in whatever case it is written and answers the spelling it was registered
    // with.
    EXPECT_STREQ(FindCommandName("debugprint"), "DebugPrint");
    EXPECT_STREQ(FindCommandName("GETOBJECTS"), "GetObjects");
    EXPECT_STREQ(FindCommandLibrary("compressfile"), "compress");
    EXPECT_EQ(FindCommandName("nosuchcommand"), nullptr);

    // After the name come the number of results and the number of arguments, then a kind and a
    // value for each argument. Nil is a kind without a value.
    EXPECT_EQ(CallCommandByName(L, "DebugPrint", 0, 3, LV_CALLARG_STRING, "by name", LV_CALLARG_INT, -4,
                                LV_CALLARG_NIL),
              0);
    EXPECT_EQ(Output(), "by name -4 Nil\n");
    int top = GetStackTop(L);
    // An object identifier is passed by address, so it has to live until the call returns.
    lvObjectId id = {0, gObject};
    ASSERT_EQ(CallCommandByName(L, "ReadId", 2, 1, LV_CALLARG_OBJECTID, &id), 0);
    // The two results stay on the stack for the caller to remove; the top one is ReadId's handle
    // flag.
    EXPECT_EQ(GetStackTop(L), top + 2);
    EXPECT_EQ(Num(-1), 1);
    SetStackTop(L, top);
    // A failing command comes back as its code, the stack as it was.
    EXPECT_EQ(CallCommandByName(L, "Vibrate", 0, 0), ERR_UNSUPPORTEDFEAT);
    // One result was asked for, but a failed call leaves none, as the next check shows.
    EXPECT_EQ(CallCommandByName(L, "OneOrTwo", 1, 0), ERR_MISSINGPARAMTR);
    EXPECT_EQ(GetStackTop(L), top);
    EXPECT_EQ(CallCommandByName(L, "NoSuchCommand", 0, 0), ERR_UNKNOWNCMD);
}

// ---- Texts, linked files, temporary names ---------------------------------------------------

namespace {

// Sub(text, start, length, encoding) -> the substring
int CmdSub(lvState *L)
{
    CheckArgCount(L, 4, 4, 0, 0);
    size_t bytes = 0;
    const char *text = CheckStringArg(L, 1, &bytes);
    // Start and length count characters when the last argument is 1 and bytes when it is 0.
    PushSubString(L, text, bytes, static_cast<size_t>(CheckNumberArg(L, 2)), static_cast<size_t>(CheckNumberArg(L, 3)),
                  static_cast<int>(CheckNumberArg(L, 4)));
    return 1;
}

// Lower(text, encoding) -> the lower-case text
int CmdLower(lvState *L)
{
    CheckArgCount(L, 2, 2, 0, 0);
    // The second argument chooses the encoding: 1 reads the text as UTF-8, 0 takes each byte as a
    // character.
    PushLowerCaseArg(L, 1, static_cast<int>(CheckNumberArg(L, 2)));
    return 1;
}

const lvCommandEntry kTextCommands[] = {{"Sub", CmdSub}, {"Lower", CmdLower}, {nullptr, nullptr}};

}  // namespace

TEST_F(RtSupportTest, SubstringsAndLowerCase)
{
    ASSERT_EQ(RegisterCommandTable(L, kTextCommands, "texttest"), 0);
    // The second character of the first text takes two bytes. Three characters from position 1 are
    // therefore four bytes, while three bytes from there end after the first "l". A start beyond
    // the end gives an empty text.
    struct Case {
        const char *call;
        const char *result;
    } cases[] = {
        {"\"h\\xc3\\xa9llo\" 1 3 1", "\xc3\xa9ll"},  // characters in UTF-8
        {"\"h\\xc3\\xa9llo\" 1 3 0", "\xc3\xa9l"},   // bytes otherwise
        {"\"abc\" 2 10 1", "c"},                      // cut to the text
        {"\"abc\" 7 2 0", ""},
    };
    for (const Case &c : cases) {
        std::string args = c.call;
        std::string loads;
        // Split the four operands: a quoted text and three numbers.
        size_t close = args.find('"', 1);
        // Keeps the quotes, since the assembler needs them around a text.
        loads += "loadk r1 " + args.substr(0, close + 1) + "\n";
        std::string rest = args.substr(close + 2);
        int reg = 2;
        // Loads the three numbers into r2, r3 and r4. The last one has no space after it, so its
        // end is set to the length; pos then becomes one more than that and the loop stops.
        for (size_t pos = 0; pos <= rest.size(); reg++) {
            size_t sp = rest.find(' ', pos);
            if (sp == std::string::npos) sp = rest.size();
            loads += "loadk r" + std::to_string(reg) + " " + rest.substr(pos, sp - pos) + "\n";
            pos = sp + 1;
        }
        ASSERT_EQ(Call("sub", loads, 4), 0) << c.call;
        EXPECT_EQ(Str(1), c.result) << c.call;
    }
    ASSERT_EQ(Call("lower", "loadk r1 \"\\xc3\\x84BC\"\nloadk r2 1", 2), 0);
    // The literal is split because "b" and "c" are hex digits and would otherwise be read as part
    // of the escape before them.
    EXPECT_EQ(Str(1), "\xc3\xa4" "bc");
    ASSERT_EQ(Call("lower", "loadk r1 \"\\xc4BC\"\nloadk r2 0", 2), 0);
    EXPECT_EQ(Str(1), "\xe4" "bc");
    // The byte C4 opens a two-byte character in UTF-8, but "B" can't continue it.
    EXPECT_EQ(Call("lower", "loadk r1 \"\\xc4BC\"\nloadk r2 1", 2), ERR_INVALIDUTF8ARG);
    char text[128];
    GetErrorText(ERR_INVALIDUTF8ARG, text, sizeof text);
    EXPECT_STREQ(text, "Invalid UTF-8 string in argument 1!");
}

TEST_F(RtSupportTest, ConstantReferencesThroughTheMachine)
{
    size_t consumed = 0;
    const char *s = nullptr;
    double n = 0;
    EXPECT_EQ(ParseScriptConstantRef(L, "#ERR_MEM+1", &consumed, &s, &n), 0);
    // The eight characters are "#ERR_MEM"; the "+1" is left for the caller, so the value is 1000
    // and not 1001.
    EXPECT_EQ(consumed, 8u);
    EXPECT_EQ(n, 1000);
    // A text constant is given through s, a number through n.
    EXPECT_EQ(ParseScriptConstantRef(L, "#lumivarra", &consumed, &s, &n), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::strlen(s), 54u);
    // A name can't start with a digit, which is reported as a syntax error and not as an unknown
    // constant. Without the "#" the call itself is wrong.
    EXPECT_EQ(ParseScriptConstantRef(L, "#1abc", &consumed, &s, &n), ERR_SYNTAXERROR);
    EXPECT_EQ(ParseScriptConstantRef(L, "#NOSUCHCONSTANT", &consumed, &s, &n), ERR_FINDCST);
    EXPECT_EQ(ParseScriptConstantRef(L, "ERR_MEM", &consumed, &s, &n), ERR_WRONGUSAGE);
}

TEST_F(RtSupportTest, LinkedFilesResolveToTheirBytes)
{
    // mkstemp writes the final name into this array, so it can't be a constant string.
    char templ[] = "/tmp/rtcmds_linkedXXXXXX";
    int fd = mkstemp(templ);
    ASSERT_GE(fd, 0);
    std::string content;
    // The letters repeat every 26 bytes, so a slice read from a slightly wrong offset differs:
    // offset 10 starts with "k" and offset 100 with "w".
    for (int i = 0; i < 300; i++) content += static_cast<char>('a' + i % 26);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);

    lvAppletRecord record;
    std::memset(&record, 0, sizeof record);
    lvLinkedFile font, file;
    // Clearing the entries also ends the list, because the next pointer of the second one stays
    // null.
    std::memset(&font, 0, sizeof font);
    std::memset(&file, 0, sizeof file);
    // A font is told from other linked files by the "::font:" at the start of its stored name.
    std::snprintf(font.name, sizeof font.name, "::font:Topaz");
    font.offset = 10;
    font.size = 5;
    std::snprintf(file.name, sizeof file.name, "Data\\Story.txt");
    file.offset = 100;
    file.size = 50;
    font.next = &file;
    record.linkedFiles = &font;
    lvRuntimeConfig config;
    std::memset(&config, 0, sizeof config);
    // The offsets of the linked files count from the start of this file.
    std::snprintf(config.appletPath, sizeof config.appletPath, "%s", templ);
    SetRegistryPointer(L, "applet", &record);
    SetRegistryPointer(L, "clargs", &config);

    // Opens a resolved name and reads it in one go; 512 bytes are more than the whole test file
    // has. A failed open gives a text that matches none of the expected slices.
    auto readAll = [](const char *name) {
        std::string out;
        lvVFile *f = OpenVFile(name, LV_VF_READ, nullptr, nullptr);
        if (!f) return std::string("(not opened)");
        char buf[512];
        int64_t n = ReadVFile(f, buf, sizeof buf);
        if (n > 0) out.assign(buf, static_cast<size_t>(n));
        CloseVFile(f);
        return out;
    };
    int linked = -1;
    // The stored name is "Data\\Story.txt", so neither case nor the kind of slash may matter.
    const char *name = ResolveLinkedFileName(L, "data/story.TXT", 0, &linked);
    ASSERT_TRUE(IsChunkName(name)) << name;
    // The output is 0 for this linked file and for the plain name further down, and 1 for the
    // font. What shows that a file is linked is therefore IsChunkName.
    EXPECT_EQ(linked, 0);
    EXPECT_EQ(readAll(name), content.substr(100, 50));
    // The file part comes from the stored name, with its capital letter, and not from the name
    // that was asked for.
    EXPECT_STREQ(FindFilePart(name), "Story.txt");
    // Font form: "::font:" names, with or without ".font"; a TrueType name is a plain file.
    name = ResolveLinkedFileName(L, "topaz.font", 1, &linked);
    ASSERT_TRUE(IsChunkName(name)) << name;
    EXPECT_EQ(linked, 1);
    EXPECT_EQ(readAll(name), content.substr(10, 5));
    // Without the font form a linked font isn't found by its bare name.
    EXPECT_FALSE(IsChunkName(ResolveLinkedFileName(L, "Topaz", 0, &linked)));
    EXPECT_FALSE(IsChunkName(ResolveLinkedFileName(L, "topaz.ttf", 1, &linked)));
    const char *plain = "other.txt";
    // Compares addresses: a name that isn't linked comes back as the same pointer.
    EXPECT_EQ(ResolveLinkedFileName(L, plain, 0, &linked), plain);
    EXPECT_EQ(linked, 0);
    // An option table's file name, resolved when the command asks for it.
    PushNewTable(L);
    SetFieldString(L, "file", "DATA/story.txt");
    char *copy = nullptr;
    size_t length = 0;
    ASSERT_TRUE(GetFieldStringDup(L, -1, "file", &copy, &length, LV_FIELD_LINKED));
    EXPECT_EQ(readAll(copy), content.substr(100, 50));
    EXPECT_EQ(length, std::strlen(copy));
    // Each successful read makes a new copy that the caller frees, also before the variable is
    // used again.
    FreeMemory(copy);
    // Without the flag the name comes back just as the table holds it.
    ASSERT_TRUE(GetFieldStringDup(L, -1, "file", &copy, &length));
    EXPECT_STREQ(copy, "DATA/story.txt");
    FreeMemory(copy);
    SetStackTop(L, -2);
    // Both registry entries point at local variables and must be gone before the test returns.
    SetRegistryPointer(L, "applet", nullptr);
    SetRegistryPointer(L, "clargs", nullptr);
    std::remove(templ);
}

TEST_F(RtSupportTest, TemporaryNamesTakeTheExtension)
{
    char name[LV_PATH_SIZE];
    ASSERT_TRUE(MakeTempFileName(name, sizeof name, "pictures/photo.jpeg"));
    std::string n = name;
    EXPECT_EQ(n.substr(n.size() - 5), ".jpeg");
    // Only a name is made; no file exists under it yet.
    EXPECT_FALSE(VFileExists(name, nullptr, nullptr));
    ASSERT_TRUE(MakeTempFileName(name, sizeof name, "noextension"));
    // Looks for a dot after the last slash only, as the temporary directory's own name might
    // contain one.
    EXPECT_EQ(std::string(name).find('.', std::string(name).rfind('/')), std::string::npos) << name;
    char chunk[1024];
    // The extension must come from the file inside the container, ".wav", and not from the
    // container's ".lva".
    ASSERT_TRUE(MakeChunkName("sound.wav", chunk, sizeof chunk, nullptr, 0, 10, 0, "/tmp/container.lva"));
    ASSERT_TRUE(MakeTempFileName(name, sizeof name, chunk));
    n = name;
    EXPECT_EQ(n.substr(n.size() - 4), ".wav");
    char small[8];
    // Eight bytes can't hold a full path, so the call must fail instead of cutting the name.
    EXPECT_FALSE(MakeTempFileName(small, sizeof small, "x.png"));
}

TEST_F(RtSupportTest, StatusLinesUnlessQuiet)
{
    // The last argument asks for the file part only, so the directory is missing from the output.
    PrintStatusLine("Loading applet %s", "/some/dir/game.lva", 1);
    PrintStatusDone();
    // Without an argument the text is printed as it stands, so its percent sign does no harm.
    PrintStatusLine("100% sure", nullptr, 0);
    PrintStatusFailed();
    // Reading the output also empties it, which is what lets the check at the end expect nothing.
    EXPECT_EQ(Output(), "Loading applet game.lva...done\n100% surefailed\n");
    GetRuntimeSwitches()->quiet = 1;
    PrintStatusLine("Loading applet %s", "x", 1);
    PrintStatusDone();
    // The switches aren't tied to this fixture's state, so quiet is turned off again for the tests
    // that follow.
    GetRuntimeSwitches()->quiet = 0;
    EXPECT_EQ(Output(), "");
}

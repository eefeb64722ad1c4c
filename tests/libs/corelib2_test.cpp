// corelib2_test.cpp - the math, table, memblock, time and system commands through the
// machine: each case calls the registered global with its arguments on the stack, so
// argument reading, the engines and the error path are all part of it.
#include "corelib2_harness.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "libs/lib_core2.h"
#include "libs/math_engine.h"
#include "platform/lvplatform.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"
#include "runtime/libtable.h"
#include "tools/lvasm/lvasm.h"

namespace {

// ==== Math ====================================================================================

struct MathCase {
    // Lower-case, as the command is registered in the globals table.
    const char *command;          // global name
    std::vector<CoreArg> args;    // arguments
    double result;                // expected single result when error is 0
    int error;                    // expected status
};

// Builds a double from its exact bits, so that NaNs with a chosen sign or payload can be passed:
// 0x7FF0000000000001 is a signalling NaN, which no ordinary literal gives.
double Bits(uint64_t pattern) { return std::bit_cast<double>(pattern); }

// Rounding goes to the even neighbour on a half: 2.5 gives 2, 3.5 gives 4 and -1.5 gives -2. wrap
// moves a value by the range once and no more, so 25 in 0 to 10 gives 15, while -1 gives 9. The
// remainder takes the sign of the dividend: -7 mod 3 is -1. A division by zero is an error for div
// and mod but gives infinity for rawdiv.
TEST_F(CoreLibTest, MathEdgeCases)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The shifts work on 32 bits unless the third argument is 1. In the 32-bit form the count
    // wraps, so shl of 1 by 32 gives 1; in the 64-bit form a count of 64 gives 0, and a negative
    // count shifts the other way, so shr of 1 by -3 gives 8. The rotations take a type as third
    // argument: ror of 1 by 1 gives 128 in 8 bits (7) and 32768 in 16 bits (6). endianswap over 16
    // bits ignores higher bits, so 0x12345678 gives 0x7856.
    const std::vector<MathCase> cases = {
        {"round", {2.5}, 2, 0},           {"round", {3.5}, 4, 0},           {"round", {-0.5}, 0, 0},
        {"round", {-1.5}, -2, 0},         {"round", {0.5}, 0, 0},           {"round", {1.5}, 2, 0},
        {"int", {-3.7}, -3, 0},           {"floor", {-3.7}, -4, 0},         {"ceil", {-3.7}, -3, 0},
        {"wrap", {12, 0, 10}, 2, 0},      {"wrap", {-1, 0, 10}, 9, 0},      {"wrap", {25, 0, 10}, 15, 0},
        {"limit", {5, 0, 3}, 3, 0},       {"limit", {-1, 0, 3}, 0, 0},
        {"shl", {1, 31}, 2147483648.0, 0}, {"shl", {1, 32}, 1, 0},          {"shr", {-1, 28}, 15, 0},
        {"sar", {-16, 2}, -4, 0},         {"shl", {1, 40, 1}, 1099511627776.0, 0},
        {"shr", {-1, 64, 1}, 0, 0},       {"shl", {1, 64, 1}, 0, 0},        {"sar", {-1, 64, 1}, 0, 0},
        {"sar", {-1, 100, 1}, 0, 0},      {"shr", {1, -64, 1}, 0, 0},       {"shl", {-1, -64, 1}, 0, 0},
        {"sar", {-8, 1, 1}, -4, 0},       {"shr", {1, -3, 1}, 8, 0},
        {"rol", {2147483649.0, 1}, 3, 0}, {"ror", {1, 1, 7}, 128, 0},       {"ror", {1, 1, 6}, 32768, 0},
        {"rol", {0x8000, 1, 6}, 1, 0},    {"ror", {1, -1}, 2, 0},           {"rol", {1, 33}, 2, 0},
        {"ror", {1, 1, 11}, 0, ERR_WRONGUSAGE}, {"rol", {1, 1, 11}, 0, ERR_WRONGUSAGE},
        {"cast", {255, 1, 7}, -1, 0},     {"cast", {255, 0, 7}, 255, 0},    {"cast", {65535, 1, 6}, -1, 0},
        {"cast", {4294967295.0, 1, 1}, -1, 0}, {"cast", {-1, 0, 1}, 4294967295.0, 0},
        {"cast", {1, 1, 5}, 0, ERR_WRONGUSAGE},
        {"endianswap", {0x1234, 16}, 0x3412, 0}, {"endianswap", {1, 32}, 16777216, 0},
        {"endianswap", {0x12345678, 16}, 0x7856, 0}, {"endianswap", {1, 8}, 0, ERR_WRONGUSAGE},
        {"bitset", {0, 31}, 2147483648.0, 0}, {"bittest", {5, 2}, 1, 0},    {"bittest", {5, 1}, 0, 0},
        {"bitclear", {7, 1}, 5, 0},       {"bitset", {0, 32}, 0, ERR_WRONGUSAGE},
        {"bitcomplement", {0}, 4294967295.0, 0}, {"bitxor", {5, 3}, 6, 0},
        {"mod", {7, 0}, 0, ERR_ZERODIVISION}, {"div", {1, 0}, 0, ERR_ZERODIVISION},
        {"rt", {8, 0}, 0, ERR_ZERODIVISION}, {"rt", {8, -1}, 0, ERR_WRONGUSAGE}, {"rt", {8, 3}, 2, 0},
        {"rawdiv", {1, 0}, inf, 0},       {"mod", {-7, 3}, -1, 0},          {"div", {7, 2}, 3.5, 0},
        {"nearlyequal", {0.1 + 0.2, 0.3}, 1, 0}, {"nearlyequal", {1, 1.001}, 0, 0},
        {"nearlyequal", {0, 0}, 0, 0},
        {"rnd", {0}, 0, 0},               {"rnd", {-1}, 0, ERR_WRONGUSAGE},
        {"min", {3, 1, 2}, 1, 0},         {"max", {3, 1, 2}, 3, 0},         {"min", {3}, 0, ERR_MISSINGPARAMTR},
        {"isnan", {Bits(0x7FF8000000000000)}, 1, 0}, {"isnan", {Bits(0x7FF0000000000001)}, 1, 0},
        {"isnan", {Bits(0xFFF8000000000000)}, 1, 0}, {"isnan", {inf}, 0, 0},
        {"isinf", {inf}, 1, 0},           {"isinf", {-inf}, 1, 0},          {"isinf", {Bits(0x7FF8000000000000)}, 0, 0},
        {"isfinite", {inf}, 0, 0},        {"isfinite", {Bits(0x7FF8000000000000)}, 0, 0}, {"isfinite", {1e308}, 1, 0},
        {"sgn", {-5}, -1, 0},             {"sgn", {0}, 0, 0},               {"abs", {-2}, 2, 0},
        {"abs", {1, 2}, 0, ERR_TOOMANYARGS}, {"abs", {"x"}, 0, ERR_NUMEXPECTED},
        {"deg", {MATH_PI}, 180, 0},       {"ld", {8}, 3, 0},                {"log", {100, 10}, 2, 0},
        {"hypot", {3, 4}, 5, 0},          {"ldexp", {0.5, 3}, 4, 0},        {"pi", {}, MATH_PI, 0},
    };
    for (const MathCase &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(Call(c.command, c.args), c.error);
        // A failed command has no result to read; the result column of such a row is just a
        // filler.
        if (c.error) continue;
        ASSERT_EQ(Results(), 1);
        EXPECT_EQ(Num(1), c.result);
    }
    // Compared with a tolerance because -3.7 has no exact binary form, so taking away its whole
    // part does not leave exactly the double -0.7.
    ASSERT_EQ(Call("frac", {-3.7}), 0);
    EXPECT_NEAR(Num(1), -0.7, 1e-12);
    // 8 is 0.5 times 2 to the power 4, with the fraction as first result and the exponent as
    // second.
    ASSERT_EQ(Call("frexp", {8}), 0);
    EXPECT_EQ(Num(1), 0.5);
    EXPECT_EQ(Num(2), 4);
}

TEST_F(CoreLibTest, MathConstantsCarryTheirBitPatterns)
{
    for (const char *name : {"#NAN", "#INF"}) {
        ASSERT_EQ(Call("getconstant", {name}), 0);
        // Compares bits and not values: a NaN is unequal even to itself, so EXPECT_EQ on the
        // doubles would fail for #NAN.
        uint64_t bits = std::bit_cast<uint64_t>(Num(1));
        EXPECT_EQ(bits, name[1] == 'N' ? 0x7FF8000000000000u : 0x7FF0000000000000u);
        ASSERT_EQ(Call("isnan", {Num(1)}, 0), 0);
    }
    // The name is found in lower case too. The constant stays at index 1 through the keep of 1,
    // and isnan then gets it as a stack copy, without a detour through a native double.
    ASSERT_EQ(Call("getconstant", {"#nan"}), 0);
    ASSERT_EQ(Call("isnan", {At(1)}, 1), 0);
    EXPECT_EQ(Num(1), 1);
}

TEST_F(CoreLibTest, RndSeedRepeatsItsSequence)
{
    // Draws six values, taking rnd(1000) at the even positions and rndf at the odd ones. Both
    // commands thus have to restart from the seed for two sequences to be equal.
    auto draw = [&]() {
        std::vector<double> values;
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(Call(i % 2 ? "rndf" : "rnd", i % 2 ? std::vector<CoreArg>{} : std::vector<CoreArg>{1000}), 0);
            values.push_back(Num(1));
        }
        return values;
    };
    ASSERT_EQ(Call("rndseed", {42}), 0);
    EXPECT_EQ(Results(), 0);
    std::vector<double> first = draw();
    ASSERT_EQ(Call("rndseed", {42}), 0);
    EXPECT_EQ(draw(), first);
    ASSERT_EQ(Call("rndseed", {43}), 0);
    EXPECT_NE(draw(), first);
    // Steps by 2 to look at the rnd values alone, which must be whole numbers from 0 to 999; the
    // rndf fractions between them are skipped.
    for (size_t i = 0; i < first.size(); i += 2) {
        EXPECT_GE(first[i], 0);
        EXPECT_LT(first[i], 1000);
        EXPECT_EQ(first[i], std::floor(first[i]));
    }
}

TEST_F(CoreLibTest, RndStrongGivesIntegersInRangeAndStrings)
{
    // The values are random, so the bounds are checked over 20 draws. Both ends, 0 and 9, are
    // allowed here, unlike rnd(1000) above, which must stay below its argument.
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(Call("rndstrong", {1, 9}), 0);
        EXPECT_GE(Num(1), 0);
        EXPECT_LE(Num(1), 9);
    }
    // With 3 as first argument the result is a string of as many bytes as the second argument
    // says. Its contents are not looked at, as they differ from run to run.
    ASSERT_EQ(Call("rndstrong", {3, 16}), 0);
    EXPECT_EQ(Str(1).size(), 16u);
    EXPECT_EQ(Call("rndstrong", {2, 16}), ERR_WRONGUSAGE);
}

// ==== Table ===================================================================================

// Builds a list of numbers at stack index 1 (keys 0, 1, ...).
void PushNumberList(lvState *L, const std::vector<double> &items)
{
    SetStackTop(L, 0);
    PushNewTable(L);
    for (size_t i = 0; i < items.size(); i++) {
        PushNumber(L, items[i]);
        SetTableItemRaw(L, 1, static_cast<int>(i));
    }
}

// Reads from key 0 up to the first nil, so a hole ends the list early: keys 0, 1 and 3 give two
// items. Each value read is popped again, and the stack leaves as it came. The index must be
// absolute or the pushes would shift it.
std::vector<double> ReadNumberList(lvState *L, int index)
{
    std::vector<double> out;
    for (int i = 0;; i++) {
        GetTableItemRaw(L, index, i);
        if (GetValueType(L, -1) == LV_TNIL) {
            SetStackTop(L, -2);
            return out;
        }
        out.push_back(ValueToNumber(L, -1));
        SetStackTop(L, -2);
    }
}

// As a comparator this says that the larger item comes first, which gives a descending list. The
// returned 1 is the number of results on the stack, not the answer.
int Greater(lvState *L)
{
    PushNumber(L, ValueToNumber(L, 1) > ValueToNumber(L, 2) ? 1 : 0);
    return 1;
}
int AlwaysOne(lvState *L)
{
    PushNumber(L, 1);
    return 1;
}
int AlwaysHalf(lvState *L)
{
    PushNumber(L, 0.5);
    return 1;
}

TEST_F(CoreLibTest, SortOrdersByLessThanOrByTheComparator)
{
    PushNumberList(L, {3, 1, 2});
    ASSERT_EQ(Call("sort", {At(1)}, 1), 0);
    EXPECT_EQ(ReadNumberList(L, 1), (std::vector<double>{1, 2, 3}));
    // The list is already ascending from the first sort, so the comparator has to reverse it
    // completely.
    PushNativeClosure(L, Greater, 0);  // index 2
    ASSERT_EQ(Call("sort", {At(1), At(2)}, 2), 0);
    EXPECT_EQ(ReadNumberList(L, 1), (std::vector<double>{3, 2, 1}));
    // A result of 0.5 truncates to 0: nothing comes before anything, the order stays.
    PushNumberList(L, {2, 1});
    PushNativeClosure(L, AlwaysHalf, 0);
    ASSERT_EQ(Call("sort", {At(1), At(2)}, 2), 0);
    EXPECT_EQ(ReadNumberList(L, 1), (std::vector<double>{2, 1}));
    // Larger lists sort fully.
    std::vector<double> big;
    // 7919 and 500 have no common factor, so i * 7919 % 500 takes each value from 0 to 499 once,
    // in a scattered order: 0, 419, 338 and so on. After sorting, item i must therefore equal i.
    for (int i = 0; i < 500; i++) big.push_back((i * 7919) % 500);
    PushNumberList(L, big);
    ASSERT_EQ(Call("sort", {At(1)}, 1), 0);
    std::vector<double> sorted = ReadNumberList(L, 1);
    ASSERT_EQ(sorted.size(), 500u);
    for (int i = 0; i < 500; i++) EXPECT_EQ(sorted[i], i);
}

// Without a comparator, an empty string ends the sort without an error and the list keeps its
// order here: "b", "", "a" joins to "b,,a". A second argument that is not a function is refused
// before that matters.
TEST_F(CoreLibTest, SortStopsAtAnEmptyStringWithoutComparator)
{
    SetStackTop(L, 0);
    PushNewTable(L);
    const char *items[] = {"b", "", "a"};
    for (int i = 0; i < 3; i++) {
        PushString(L, items[i]);
        SetTableItemRaw(L, 1, i);
    }
    ASSERT_EQ(Call("sort", {At(1)}, 1), 0);
    ASSERT_EQ(Call("concat", {At(1), ","}, 1), 0);
    EXPECT_EQ(Str(1), "b,,a");
    ASSERT_EQ(Call("sort", {At(1), 5}, 1), ERR_FUNCEXPECTED);
    // Mixed lists: a number against a string, a table against a number.
    PushNumber(L, 1);
    // Overwrites the empty string in the middle, so the list is "b", 1, "a" and the sort has to
    // compare a number with a string.
    SetTableItemRaw(L, 1, 1);
    EXPECT_EQ(Call("sort", {At(1)}, 1), ERR_NUMSTRCMP);
    PushNumberList(L, {2, 1});
    PushNewTable(L);
    SetTableItemRaw(L, 1, 1);
    EXPECT_EQ(Call("sort", {At(1)}, 1), ERR_WRONGOP);
}

// Answering 1 for both (a, b) and (b, a) is no valid order, and a partitioning scan that trusts it
// would not stop at the ends of the list. The sort has to notice this and report ERR_SORTFUNC for
// short and long lists alike.
TEST_F(CoreLibTest, AComparatorThatAlwaysAnswersOneFailsTheSort)
{
    for (int n : {4, 5, 17, 100}) {
        std::vector<double> items;
        for (int i = 0; i < n; i++) items.push_back(n - i);
        PushNumberList(L, items);
        PushNativeClosure(L, AlwaysOne, 0);
        EXPECT_EQ(Call("sort", {At(1), At(2)}, 2), ERR_SORTFUNC) << n;
        // Nothing was written outside the list.
        EXPECT_EQ(ReadNumberList(L, 1).size(), static_cast<size_t>(n));
        // Key -1 is where a scan running off the front would have written. The size check above
        // covers the other end, as an item at key n would make the list longer.
        GetTableItemRaw(L, 1, -1);
        EXPECT_EQ(GetValueType(L, -1), LV_TNIL);
    }
    // The same through an assembled script whose comparator is script code.
    EXPECT_EQ(RunChunk("sort_always"), ERR_SORTFUNC);
}

// A list from createlist carries a recorded size, which the commands must keep in step with the
// items: three appends give 3, the insertion at position 0 gives 4, and the removal at position 1
// takes out the 10 and gives 3 again.
TEST_F(CoreLibTest, InsertAndRemoveKeepTheRecordedSize)
{
    ASSERT_EQ(Call("createlist", {}), 0);  // index 1
    for (int v : {10, 20, 30}) ASSERT_EQ(Call("insertitem", {At(1), v}, 1), 0);
    ASSERT_EQ(Call("listitems", {At(1)}, 1), 0);
    EXPECT_EQ(Num(1), 3);
    ASSERT_EQ(Call("tableitems", {At(1)}, 1), 0);
    EXPECT_EQ(Num(1), 3);
    ASSERT_EQ(Call("insertitem", {At(1), 5, 0}, 1), 0);
    EXPECT_EQ(GetStoredTableSize(L, 1), 4);
    EXPECT_EQ(ReadNumberList(L, 1), (std::vector<double>{5, 10, 20, 30}));
    ASSERT_EQ(Call("removeitem", {At(1), 1}, 1), 0);
    EXPECT_EQ(Num(1), 10);
    EXPECT_EQ(GetStoredTableSize(L, 1), 3);
    EXPECT_EQ(ReadNumberList(L, 1), (std::vector<double>{5, 20, 30}));
    // Raises the recorded size to 10 without adding items: keys 3 to 9 are still nil, yet
    // listitems answers 10.
    ASSERT_EQ(Call("setlistitems", {At(1), 10}, 1), 0);
    ASSERT_EQ(Call("listitems", {At(1)}, 1), 0);
    EXPECT_EQ(Num(1), 10);
    PushNumber(L, 99);
    // Fills the last recorded slot, key 9, past the commands. getitem with -1 then finds it by the
    // recorded size (10 - 1 = 9), where counting items up to the first nil would have ended after
    // three.
    SetTableItemRaw(L, 1, 9);
    ASSERT_EQ(Call("getitem", {At(1), -1}, 1), 0);
    EXPECT_EQ(Num(1), 99);
    // Without a position the last item goes, again found by the recorded size, which falls from 10
    // to 9.
    ASSERT_EQ(Call("removeitem", {At(1)}, 1), 0);
    EXPECT_EQ(Num(1), 99);
    EXPECT_EQ(GetStoredTableSize(L, 1), 9);
    EXPECT_EQ(Call("setlistitems", {At(1), -1}, 1), ERR_WRONGUSAGE);
}

// These tables were built item by item and have no recorded size, which GetStoredTableSize reports
// as -1. The commands find the end by counting, and an insertion must not start recording a size.
TEST_F(CoreLibTest, InsertAndRemovePositionsOnCountedLists)
{
    PushNumberList(L, {1, 2});
    ASSERT_EQ(Call("insertitem", {At(1), 9, 0}, 1), 0);
    EXPECT_EQ(ReadNumberList(L, 1), (std::vector<double>{9, 1, 2}));
    // Position 5 lies beyond the end of the three items, so the 7 is appended at key 3 and leaves
    // no hole.
    ASSERT_EQ(Call("insertitem", {At(1), 7, 5}, 1), 0);
    EXPECT_EQ(ReadNumberList(L, 1), (std::vector<double>{9, 1, 2, 7}));
    EXPECT_EQ(GetStoredTableSize(L, 1), -1);
    PushNumberList(L, {1, 2, 3});
    ASSERT_EQ(Call("removeitem", {At(1)}, 1), 0);
    EXPECT_EQ(Num(1), 3);
    EXPECT_EQ(ReadNumberList(L, 1), (std::vector<double>{1, 2}));
    PushNumberList(L, {1, 2, 3});
    ASSERT_EQ(Call("removeitem", {At(1), 0}, 1), 0);
    EXPECT_EQ(Num(1), 1);
    EXPECT_EQ(ReadNumberList(L, 1), (std::vector<double>{2, 3}));
    PushNumberList(L, {});
    // Removing from an empty list is no error; it gives no result at all, not even nil.
    ASSERT_EQ(Call("removeitem", {At(1)}, 1), 0);
    EXPECT_EQ(Results(), 0);
}

TEST_F(CoreLibTest, ConcatHasItemAndUnpack)
{
    SetStackTop(L, 0);
    PushNewTable(L);
    const char *items[] = {"a", "b", "c"};
    for (int i = 0; i < 3; i++) {
        PushString(L, items[i]);
        SetTableItemRaw(L, 1, i);
    }
    // The extra arguments are separator, first and last position. A last position of 0 means up to
    // the end, so {"-", 0, 0} joins all three items. A first position after the last, as in {"-",
    // 2, 1}, gives an empty text.
    const struct {
        std::vector<CoreArg> extra;  // arguments after the table
        const char *text;            // expected join
    } joins[] = {{{"-"}, "a-b-c"}, {{"-", 1}, "b-c"}, {{"-", 0, 0}, "a-b-c"}, {{}, "abc"},
                 {{"-", 2, 1}, ""},  {{"+", 1, 1}, "b"}};
    for (const auto &j : joins) {
        std::vector<CoreArg> args = {At(1)};
        args.insert(args.end(), j.extra.begin(), j.extra.end());
        ASSERT_EQ(Call("concat", args, 1), 0);
        EXPECT_EQ(Str(1), j.text);
    }
    PushNewTable(L);  // 2: a table item cannot be joined
    SetTableItemRaw(L, 1, 1);
    EXPECT_EQ(Call("concat", {At(1)}, 1), ERR_STRINGEXPECTED);

    // A table with the string key "name" and the lone number key 7. String keys are found in
    // either case, so "NAME" matches, and key 7 is found although keys 0 to 6 are missing.
    SetStackTop(L, 0);
    PushNewTable(L);
    PushString(L, "name");
    PushNumber(L, 1);
    SetTableValueRaw(L, 1);
    PushNumber(L, 4);
    SetTableItemRaw(L, 1, 7);
    const struct {
        CoreArg key;
        double found;
    } keys[] = {{"NAME", 1}, {"name", 1}, {"x", 0}, {7, 1}, {8, 0}};
    for (const auto &k : keys) {
        ASSERT_EQ(Call("hasitem", {At(1), k.key}, 1), 0);
        EXPECT_EQ(Num(1), k.found);
    }
    ASSERT_EQ(Call("haveitem", {At(1), "Name"}, 1), 0);
    EXPECT_EQ(Num(1), 1);

    // unpack turns the items into separate results and pack does the reverse. The table made by
    // pack is at index 1 because that call kept nothing below its results.
    PushNumberList(L, {4, 5, 6});
    ASSERT_EQ(Call("unpack", {At(1)}, 1), 0);
    ASSERT_EQ(Results(), 3);
    EXPECT_EQ(Num(3), 6);
    ASSERT_EQ(Call("pack", {1, "x", 3}), 0);
    ASSERT_EQ(Call("listitems", {At(1)}, 1), 0);
    EXPECT_EQ(Num(1), 3);
}

// The table refers to itself and holds one inner table twice. A copy that did not remember the
// tables already copied would never end on t.self and would split the inner table in two.
TEST_F(CoreLibTest, DeepCopyCopiesEachTableOnce)
{
    // t = {a = {b = 1}}, t.self = t, t.again = t.a
    SetStackTop(L, 0);
    PushNewTable(L);  // 1
    PushString(L, "a");
    PushNewTable(L);
    PushString(L, "b");
    PushNumber(L, 1);
    // Key and value are on top here, so -3 is the inner table. The next store takes that table as
    // value for the key "a", pushed before it.
    SetTableValueRaw(L, -3);
    SetTableValueRaw(L, 1);
    PushString(L, "self");
    PushCopy(L, 1);
    SetTableValueRaw(L, 1);
    PushString(L, "again");
    PushString(L, "a");
    GetTableValueRaw(L, 1);
    SetTableValueRaw(L, 1);

    ASSERT_EQ(Call("copytable", {At(1)}, 1), 0);  // 2
    // Leaves the value on the stack and answers its absolute index, so several fields can be held
    // and compared by identity at the same time.
    auto field = [&](int table, const char *name) {
        PushString(L, name);
        GetTableValueRaw(L, table);
        return GetStackTop(L);
    };
    int self = field(2, "self");
    // The copy's self must lead to the copy and not back to the original; below, a and again must
    // be one new table, different from the original's.
    EXPECT_TRUE(ValuesIdentical(L, self, 2));
    EXPECT_FALSE(ValuesIdentical(L, 2, 1));
    int a = field(2, "a");
    int again = field(2, "again");
    int original = field(1, "a");
    EXPECT_TRUE(ValuesIdentical(L, a, again));
    EXPECT_FALSE(ValuesIdentical(L, a, original));
    int b = field(a, "b");
    EXPECT_EQ(ValueToNumber(L, b), 1);

    // A second argument of 1 asks for a shallow copy, in which the inner table is shared with the
    // original. The call cuts the stack back to index 1, so the new copy is again at 2 and the old
    // field indices are void.
    ASSERT_EQ(Call("copytable", {At(1), 1}, 1), 0);
    int shallowA = field(2, "a");
    original = field(1, "a");
    EXPECT_TRUE(ValuesIdentical(L, shallowA, original));
}

// The copy goes one level deeper for each nested table. 5000 levels must end in ERR_STACK as an
// ordinary status, not in an overflow of the native stack.
TEST_F(CoreLibTest, DeepCopyOfAVeryDeepNestingReportsTheStack)
{
    SetStackTop(L, 0);
    PushNewTable(L);  // 1: the outermost table
    PushCopy(L, 1);
    // Index 2 holds the innermost table so far. After the new table, the key and a copy of the new
    // table are pushed, -4 is index 2, so the store links the new table below it. RemoveValue then
    // drops the old one and the new one takes index 2. The stack thus stays the same height over
    // all 5000 rounds.
    for (int i = 0; i < 5000; i++) {
        PushNewTable(L);
        PushString(L, "next");
        PushCopy(L, -2);
        SetTableValueRaw(L, -4);
        RemoveValue(L, -2);
    }
    SetStackTop(L, 1);
    EXPECT_EQ(Call("copytable", {At(1)}, 1), ERR_STACK);
}

TEST_F(CoreLibTest, MetatablesAndRawAccess)
{
    SetStackTop(L, 0);
    PushNewTable(L);  // 1
    EXPECT_EQ(Call("setmetatable", {At(1), 5}, 1), ERR_TABLEORNIL);
    PushNewTable(L);  // 2: metatable with a protection field
    // With this field set, getmetatable answers its value in place of the metatable, and
    // setmetatable refuses any change, even removal through nil.
    PushString(L, "__metatable");
    PushString(L, "locked");
    SetTableValueRaw(L, 2);
    ASSERT_EQ(Call("setmetatable", {At(1), At(2)}, 2), 0);
    // setmetatable answers the table it was given. With two values kept, its result is at index 3.
    EXPECT_TRUE(ValuesIdentical(L, 3, 1));
    EXPECT_EQ(Call("setmetatable", {At(1), Nil()}, 2), ERR_PROTMETATABLE);
    ASSERT_EQ(Call("getmetatable", {At(1)}, 2), 0);
    EXPECT_EQ(Str(1), "locked");
    ASSERT_EQ(Call("rawset", {At(1), "k", 3}, 2), 0);
    ASSERT_EQ(Call("rawget", {At(1), "k"}, 2), 0);
    EXPECT_EQ(Num(1), 3);
    ASSERT_EQ(Call("rawequal", {At(1), At(1)}, 2), 0);
    EXPECT_EQ(Num(1), 1);
    ASSERT_EQ(Call("istableempty", {At(1)}, 2), 0);
    EXPECT_EQ(Num(1), 0);
    // Without a key, nextitem starts the walk and answers the first key, which must be "k" as the
    // table has a single entry. Asked for what follows "k" it answers one nil, and no value beside
    // it.
    ASSERT_EQ(Call("nextitem", {At(1)}, 2), 0);
    EXPECT_EQ(Str(1), "k");
    ASSERT_EQ(Call("nextitem", {At(1), "k"}, 2), 0);
    ASSERT_EQ(Results(), 1);
    EXPECT_EQ(GetValueType(L, 3), LV_TNIL);
}

int gVisits = 0;
// The callback gets the key at index 1 and the value at 2. Returning no result lets the walk go
// on; returning one ends it and becomes the result of the whole command. The counter shows whether
// the walk really stopped at the 20 or went on to the 30.
int StopAtTwo(lvState *L)
{
    gVisits++;
    if (ValueToNumber(L, 2) == 20) {
        PushString(L, "found");
        return 1;
    }
    return 0;
}
int FailCallback(lvState *L) { RaiseError(L, ERR_WRONGUSAGE); }

TEST_F(CoreLibTest, ForEachStopsAtAResultAndPassesErrors)
{
    PushNumberList(L, {10, 20, 30});
    PushNativeClosure(L, StopAtTwo, 0);  // 2
    gVisits = 0;
    ASSERT_EQ(Call("foreachi", {At(1), At(2)}, 2), 0);
    EXPECT_EQ(Str(1), "found");
    EXPECT_EQ(gVisits, 2);
    ASSERT_EQ(Call("foreach", {At(1), At(2)}, 2), 0);
    EXPECT_EQ(Str(1), "found");
    SetStackTop(L, 2);
    // An error raised inside the callback has to come out as the status of the command itself,
    // with its code unchanged.
    PushNativeClosure(L, FailCallback, 0);  // 3
    EXPECT_EQ(Call("foreach", {At(1), At(3)}, 3), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("foreachi", {At(1), At(3)}, 3), ERR_WRONGUSAGE);
    // With the table alone, ipairs answers the three values for a generic for loop. The last is
    // -1, so that the first step arrives at key 0. With a key as second argument it acts as that
    // step: after 1 come key 2 and item 30, and after 2 there is nothing, which gives no results.
    ASSERT_EQ(Call("ipairs", {At(1)}, 3), 0);
    ASSERT_EQ(Results(), 3);
    EXPECT_EQ(Num(3), -1);
    ASSERT_EQ(Call("ipairs", {At(1), 1}, 3), 0);
    EXPECT_EQ(Num(1), 2);
    EXPECT_EQ(Num(2), 30);
    ASSERT_EQ(Call("ipairs", {At(1), 2}, 3), 0);
    EXPECT_EQ(Results(), 0);
}

TEST_F(CoreLibTest, IPairsAndPairsDriveGenericForLoops)
{
    ASSERT_EQ(RunChunk("iterate"), 0);
    ASSERT_EQ(Results(), 3);
    EXPECT_EQ(Num(1), 60);  // items at 0, 1, 2
    EXPECT_EQ(Num(2), 3);   // keys 0 + 1 + 2
    EXPECT_EQ(Num(3), 4);   // every entry, "x" too
}

// ==== Memory blocks =============================================================================

TEST_F(CoreLibTest, TypedPeeksAndPokesInAllThreeByteOrders)
{
    // A block made under a number gives no result; the 16 bytes hold the 32-bit value at 0, the
    // 16-bit or float value at 4 and the double at 8 to 15.
    ASSERT_EQ(Call("allocmem", {1, 16}), 0);
    EXPECT_EQ(Results(), 0);
    const struct {
        int order;                 // byte order argument
        std::vector<double> bytes; // expected bytes 0..3
    } orders[] = {{0, {0x11, 0x22, 0x33, 0x44}}, {1, {0x44, 0x33, 0x22, 0x11}}, {2, {0x44, 0x33, 0x22, 0x11}},
                  {7, {0x11, 0x22, 0x33, 0x44}}};
    for (const auto &o : orders) {
        // Written as a 32-bit value and then read byte by byte, so the layout in memory is checked
        // itself. A round trip alone would also pass if poke and peek shared the same wrong order.
        // Orders 0 and 7 put 0x11 first, orders 1 and 2 put 0x44 first.
        ASSERT_EQ(Call("poke", {1, 0, 0x11223344, 1, o.order}), 0);
        for (int i = 0; i < 4; i++) {
            ASSERT_EQ(Call("peek", {1, i, 7}), 0);
            EXPECT_EQ(Num(1), o.bytes[i]) << o.order << " " << i;
        }
        ASSERT_EQ(Call("peek", {1, 0, 1, o.order}), 0);
        EXPECT_EQ(Num(1), 0x11223344);
        ASSERT_EQ(Call("poke", {1, 4, 0xBEEF, 6, o.order}), 0);
        ASSERT_EQ(Call("peek", {1, 4, 6, o.order}), 0);
        EXPECT_EQ(Num(1), 0xBEEF);
        // -2.5 and 0.25 are exact in binary, also as a float, so equality is the right check after
        // the round trip.
        ASSERT_EQ(Call("poke", {1, 8, -2.5, 12, o.order}), 0);
        ASSERT_EQ(Call("peek", {1, 8, 12, o.order}), 0);
        EXPECT_EQ(Num(1), -2.5);
        ASSERT_EQ(Call("poke", {1, 4, 0.25, 11, o.order}), 0);
        ASSERT_EQ(Call("peek", {1, 4, 11, o.order}), 0);
        EXPECT_EQ(Num(1), 0.25);
    }
    // Without a type both commands use 32 bits, and the read is unsigned: -1 comes back as
    // 4294967295. All four bytes are now 0xFF, which the string test below relies on.
    ASSERT_EQ(Call("poke", {1, 0, -1}), 0);
    ASSERT_EQ(Call("peek", {1, 0}), 0);
    EXPECT_EQ(Num(1), 4294967295.0);
    // Byte 3 was 0xFF, so "hi!" can be read back without extra bytes only if poke also wrote a
    // zero after the text.
    ASSERT_EQ(Call("poke", {1, 0, "hi!", 3}), 0);
    ASSERT_EQ(Call("peek", {1, 0, 3}), 0);
    EXPECT_EQ(Str(1), "hi!");
    ASSERT_EQ(Call("peek", {1, 1, 3, 2}), 0);
    EXPECT_EQ(Str(1), "i!");
    // The range errors follow from the 16 bytes: 4 bytes at 13 end at 17, 2 bytes at 15 end at 17,
    // and "ab" at 14 needs a third byte for its zero. Wrong arguments, an unknown block and a
    // block of size 0 each have an error code of their own.
    const struct {
        const char *command;
        std::vector<CoreArg> args;
        int error;
    } failures[] = {
        {"peek", {1, 13}, ERR_MEMRANGE},          {"peek", {1, -1}, ERR_MEMRANGE},
        {"poke", {1, 15, 1, 6}, ERR_MEMRANGE},    {"poke", {1, 0, 1, 4}, ERR_WRONGUSAGE},
        {"poke", {1, 14, "ab", 3}, ERR_MEMRANGE}, {"peek", {2, 0}, ERR_FINDMEMBLK},
        {"peek", {1, 0, 3, -1}, ERR_WRONGUSAGE},  {"allocmem", {3, 0}, ERR_MEM},
        {"copymem", {1, 1, 4}, ERR_WRONGUSAGE},   {"fillmem", {1, 0, 3, 0, 6}, ERR_WRONGUSAGE},
    };
    for (const auto &f : failures) EXPECT_EQ(Call(f.command, f.args), f.error) << f.command;
}

TEST_F(CoreLibTest, BlocksMadeForNilAreKnownByTheirHandle)
{
    ASSERT_EQ(Call("allocmem", {Nil(), 8}), 0);
    ASSERT_EQ(Results(), 1);
    ASSERT_EQ(GetValueType(L, 1), LV_TPOINTER);
    // Saved natively because the next call clears the stack; the pointer is then the one way to
    // name this block.
    void *handle = GetUserDataPointer(L, 1);
    ASSERT_EQ(Call("fillmem", {Ptr(handle), 0xAB, 8}), 0);
    // Starts at byte 6 of the 8 and runs to the end of the block, hence two bytes.
    ASSERT_EQ(Call("getmemstring", {Ptr(handle), 6}), 0);
    EXPECT_EQ(Str(1), "\xAB\xAB");
    ASSERT_EQ(Call("allocmem", {5, 8}), 0);
    ASSERT_EQ(Call("copymem", {Ptr(handle), 5, 8}), 0);
    // Type 6 takes two bytes per item, so 8 bytes give 4 items, and the item at key 3 is 0xABAB.
    ASSERT_EQ(Call("memtotable", {5, 6}), 0);
    ASSERT_EQ(Call("listitems", {At(1)}, 1), 0);
    EXPECT_EQ(Num(1), 4);
    ASSERT_EQ(Call("getitem", {At(1), 3}, 1), 0);
    EXPECT_EQ(Num(1), 0xABAB);
    ASSERT_EQ(Call("freemem", {Ptr(handle)}), 0);
    // A handle that is no longer known fails with ERR_FINDARRAY, while an unknown number such as
    // 99 fails with ERR_FINDMEMBLK. The lookup by pointer and the one by number are distinct
    // cases.
    EXPECT_EQ(Call("peek", {Ptr(handle), 0}), ERR_FINDARRAY);
    EXPECT_EQ(Call("freemem", {99}), ERR_FINDMEMBLK);
}

TEST_F(CoreLibTest, BlocksOverForeignMemoryPointersAndFiles)
{
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(Call("allocmemfrompointer", {2, Ptr(bytes), 8}), 0);
    // Byte order 2 reads the bytes 5, 6, 7, 8 with the lowest first, which gives 0x08070605. At
    // offset 6 the same four bytes would end at 10, beyond the given size of 8.
    ASSERT_EQ(Call("peek", {2, 4, 1, 2}), 0);
    EXPECT_EQ(Num(1), 0x08070605);
    EXPECT_EQ(Call("peek", {2, 6, 1}), ERR_MEMRANGE);
    ASSERT_EQ(Call("allocmemfrompointer", {3, Ptr(bytes), 0}), 0);  // size unknown: no checks
    ASSERT_EQ(Call("peek", {3, 7, 7}), 0);
    EXPECT_EQ(Num(1), 8);
    EXPECT_EQ(Call("dumpmem", {3}), ERR_WRONGUSAGE);  // the whole of an unknown size
    ASSERT_EQ(Call("getmempointer", {2, 4}), 0);
    EXPECT_EQ(GetUserDataPointer(L, 1), bytes + 4);
    // Offset 8 is one past the last byte; such an end pointer is refused.
    EXPECT_EQ(Call("getmempointer", {2, 8}), ERR_WRONGUSAGE);
    ASSERT_EQ(Call("freemem", {2}), 0);  // the bytes are not the block's
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(Call("allocmemfromvirtualfile", {4, "notachunk"}), ERR_WRONGUSAGE);
    ASSERT_EQ(Call("allocmem", {1, 8}), 0);
    EXPECT_EQ(Call("readmem", {7, 1, 4}), ERR_FINDFILE);  // no file library: no file 7
    EXPECT_EQ(Call("writemem", {7, 1, 0}), 0);            // nothing to move, nothing looked up
    EXPECT_EQ(Call("writemem", {7, 1, 4, -1}), ERR_WRONGUSAGE);
}

TEST_F(CoreLibTest, TablesToBlocksAndBack)
{
    ASSERT_EQ(Call("allocmem", {1, 8}), 0);
    PushNumberList(L, {1, 2, 65535, 4});
    // Four items of two bytes fill the block exactly. 65535 is stored as 0xFFFF, and the "signed"
    // option makes the read back answer -1 for it. Five items would need 10 bytes and fail below.
    ASSERT_EQ(Call("tabletomem", {At(1), 1, 6}, 1), 0);
    SetStackTop(L, 0);
    PushNewTable(L);
    PushString(L, "signed");
    PushNumber(L, 1);
    SetTableValueRaw(L, 1);
    ASSERT_EQ(Call("memtotable", {1, 6, At(1)}, 1), 0);
    // The options table was kept at index 1, so the list that memtotable made is at 2.
    EXPECT_EQ(ReadNumberList(L, 2), (std::vector<double>{1, 2, -1, 4}));
    PushNumberList(L, {1, 2, 3, 4, 5});
    EXPECT_EQ(Call("tabletomem", {At(1), 1, 6}, 1), ERR_MEMRANGE);
}

TEST_F(CoreLibTest, DumpMemPrintsRowsOfSixteen)
{
    ASSERT_EQ(Call("allocmem", {1, 20}), 0);
    for (int i = 0; i < 20; i++) ASSERT_EQ(Call("poke", {1, i, 0x41 + i, 7}), 0);
    // Puts a line feed among the letters: the hexadecimal column must show 0a, the text column a
    // dot, so that the row is not broken.
    ASSERT_EQ(Call("poke", {1, 3, 10, 7}), 0);
    printed.clear();
    ASSERT_EQ(Call("dumpmem", {1}), 0);
    // The second row has 4 of 16 bytes. The missing 12 are filled with three spaces each, which
    // keeps the text column in line with the row above.
    EXPECT_EQ(printed, "00000000: 41 42 43 0a 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 ABC.EFGHIJKLMNOP\n"
                       "00000010: 51 52 53 54 " + std::string(12 * 3, ' ') + "QRST\n");
    printed.clear();
    // Length 2 from offset 17. The row starts at that offset and is not aligned to 16: the address
    // is 0x11, and the first byte is 0x41 + 17 = 0x52, an R.
    ASSERT_EQ(Call("dumpmem", {1, 2, 17}), 0);
    EXPECT_EQ(printed, "00000011: 52 53 " + std::string(14 * 3, ' ') + "RS\n");
    EXPECT_EQ(Call("dumpmem", {1, 0, -1}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("dumpmem", {1, 8, 16}), ERR_MEMRANGE);
}

// ==== Time ======================================================================================

// TZ for one test, put back afterwards.
class ZoneScope {
public:
    // The old value is copied to a string before setenv runs, because the text getenv points to
    // may be overwritten by it. tzset makes the C library take up the new zone.
    explicit ZoneScope(const char *zone)
    {
        const char *old = getenv("TZ");
        had = old != nullptr;
        if (old) saved = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // An unset variable is not the same as an empty one, so had decides between setting the old
    // text and removing the variable.
    ~ZoneScope()
    {
        if (had) setenv("TZ", saved.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string saved;
    bool had = false;
};

TEST_F(CoreLibTest, DatesInTwoTimeZones)
{
    // 2040 lies beyond the range of signed 32-bit Unix times, which ends in January 2038. In the
    // second zone July has summer time, two hours ahead of UTC, so 12:00 local is 10:00 UTC;
    // January 2040 in the first zone has no offset.
    const struct {
        const char *zone;
        const char *local;    // a local date in 2040
        double unixTime;      // its Unix time
        const char *utc;      // the same moment in UTC
        double bias;          // GetTimeZone in January
    } zones[] = {
        {"UTC0", "01-Jan-2040 12:00:00", 2209032000.0, "01-Jan-2040 12:00:00", 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "01-Jul-2040 12:00:00", 2224749600.0, "01-Jul-2040 10:00:00", -60},
    };
    for (const auto &z : zones) {
        SCOPED_TRACE(z.zone);
        // Made inside the loop, so the old zone is back before the next row sets its own.
        ZoneScope scope(z.zone);
        ASSERT_EQ(Call("datetotimestamp", {z.local}), 0);
        EXPECT_EQ(Num(1), z.unixTime);
        ASSERT_EQ(Call("datetoutc", {z.local}), 0);
        EXPECT_EQ(Str(1), z.utc);
        ASSERT_EQ(Call("utctodate", {z.utc}), 0);
        EXPECT_EQ(Str(1), z.local);
        ASSERT_EQ(Call("timestamptodate", {z.unixTime, 1}), 0);
        EXPECT_EQ(Str(1), z.utc);
        ASSERT_EQ(Call("parsedate", {z.local}), 0);
        PushString(L, "year");
        GetTableValueRaw(L, 1);
        EXPECT_EQ(ValueToNumber(L, -1), 2040);
    }
}

TEST_F(CoreLibTest, DateStringChecks)
{
    ZoneScope scope("UTC0");
    // 2000 was a leap year and 1900 was not. A date before 1970 is valid but has no timestamp.
    // comparedates answers 1 when the first date is later, 2 when the second is, and 0 when they
    // are equal; with a third argument of 1 it takes dates without a time and refuses those with
    // one.
    const struct {
        const char *command;
        std::vector<CoreArg> args;
        double result;
        int error;
    } cases[] = {
        {"validatedate", {"29-feb-2000 00:00:00"}, 1, 0},
        {"validatedate", {"29-Feb-1900 00:00:00"}, 0, 0},
        {"validatedate", {"31-Apr-2020 10:00:00"}, 0, 0},
        {"validatedate", {"01-Jan-2020 10:00:0"}, 0, 0},
        {"validatedate", {"01-Jan-1969 00:00:00"}, 1, 0},
        {"datetotimestamp", {"01-Jan-1969 00:00:00"}, 0, ERR_INVALIDDATE},
        {"comparedates", {"02-Jan-2020 00:00:00", "01-Jan-2020 23:59:59"}, 1, 0},
        {"comparedates", {"01-Jan-2020 23:59:59", "02-Jan-2020 00:00:00"}, 2, 0},
        {"comparedates", {"01-Jan-2020 23:59:59", "01-Jan-2020 23:59:59"}, 0, 0},
        {"comparedates", {"01-Jan-2020", "01-JAN-2020", 1}, 0, 0},
        {"comparedates", {"01-Jan-2020 00:00:00", "01-Jan-2020 00:00:00", 1}, 0, ERR_INVALIDDATE},
        {"parsedate", {"01-Xyz-2000 00:00:00"}, 0, ERR_INVALIDDATE},
        {"timestamptodate", {2209032000.0, 1}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(Call(c.command, c.args), c.error);
        // timestamptodate, the one command here starting with t, answers a text, so its number
        // column is not compared.
        if (!c.error && c.command[0] != 't') {
            EXPECT_EQ(Num(1), c.result);
        }
    }
    // The day of the year counts from 0: the last of the 366 days of 2000 is 365. The weekday
    // counts from Sunday as 0, so the Saturday 1 January 2000 is 6.
    ASSERT_EQ(Call("parsedate", {"31-Dec-2000 00:00:00"}), 0);
    PushString(L, "yday");
    GetTableValueRaw(L, 1);
    EXPECT_EQ(ValueToNumber(L, -1), 365);
    ASSERT_EQ(Call("parsedate", {"01-Jan-2000 00:00:00"}), 0);
    PushString(L, "wday");
    GetTableValueRaw(L, 1);
    EXPECT_EQ(ValueToNumber(L, -1), 6);

    // MakeDate from a table: all six fields required, the date checked.
    SetStackTop(L, 0);
    PushNewTable(L);
    const char *names[] = {"mday", "mon", "year", "hour", "min", "sec"};
    double values[] = {29, 2, 2040, 23, 59, 58};
    for (int i = 0; i < 6; i++) {
        PushString(L, names[i]);
        PushNumber(L, values[i]);
        SetTableValueRaw(L, 1);
    }
    ASSERT_EQ(Call("makedate", {At(1)}, 1), 0);
    EXPECT_EQ(Str(1), "29-Feb-2040 23:59:58");
    // Months count from 1 here, as the 2 above gave Feb, so 13 is one past the end.
    PushString(L, "mon");
    PushNumber(L, 13);
    SetTableValueRaw(L, 1);
    EXPECT_EQ(Call("makedate", {At(1)}, 1), ERR_INVALIDDATE);
    // Storing nil removes the field. The month is still 13, yet the answer is ERR_WRONGUSAGE: a
    // missing field is reported before the date is checked.
    PushString(L, "sec");
    PushNil(L);
    SetTableValueRaw(L, 1);
    EXPECT_EQ(Call("makedate", {At(1)}, 1), ERR_WRONGUSAGE);
}

int64_t gFakeWall = 0;  // microseconds
int64_t gFakeMono = 0;  // nanoseconds
int64_t FakeWall() { return gFakeWall; }
int64_t FakeMono() { return gFakeMono; }
// Milliseconds derived from the nanosecond clock, so the two cannot disagree.
int64_t FakeUptime() { return gFakeMono / 1000000; }
const lvClockSources gFakeClock = {FakeWall, FakeMono, FakeUptime};
// Moves both clocks by the same span, each in its own unit: 1 ms is 1000 microseconds and 1000000
// nanoseconds.
void Advance(int ms)
{
    gFakeWall += ms * 1000LL;
    gFakeMono += ms * 1000000LL;
}

TEST_F(CoreLibTest, TimersPauseAndResumeOnAFakeClock)
{
    gFakeWall = 2209032000LL * 1000000;
    gFakeMono = 1000000000;
    SetClockSources(&gFakeClock);
    // Comes after the sources are exchanged, so that the base is taken from the fake clock. The
    // same pair of calls at the end returns to the real clock, as the sources outlive the test's
    // machine.
    InitClockBase();
    ASSERT_EQ(Call("starttimer", {1}), 0);
    Advance(500);
    ASSERT_EQ(Call("pausetimer", {1}), 0);
    Advance(300);
    // The 300 ms passed during the pause and do not count. Pausing again changes nothing, and
    // after the resume another 200 ms bring the timer to 700.
    ASSERT_EQ(Call("gettimer", {1}), 0);
    EXPECT_EQ(Num(1), 500);
    ASSERT_EQ(Call("pausetimer", {1}), 0);
    ASSERT_EQ(Call("resumetimer", {1}), 0);
    Advance(200);
    ASSERT_EQ(Call("gettimer", {1, 0}), 0);
    EXPECT_EQ(Num(1), 700);
    // Starts again from 50 and not from 0, so 10 ms later the timer stands at 60.
    ASSERT_EQ(Call("resettimer", {1, 50}), 0);
    Advance(10);
    ASSERT_EQ(Call("gettimer", {1}), 0);
    EXPECT_EQ(Num(1), 60);
    // A timer made for Nil, with a threshold.
    ASSERT_EQ(Call("starttimer", {Nil(), 100}), 0);
    void *handle = GetUserDataPointer(L, 1);
    ASSERT_EQ(Call("timerelapsed", {Ptr(handle)}), 0);
    EXPECT_EQ(Num(1), 0);
    Advance(100);
    ASSERT_EQ(Call("timerelapsed", {Ptr(handle)}), 0);
    EXPECT_EQ(Num(1), 1);
    ASSERT_EQ(Call("timerelapsed", {Ptr(handle)}), 0);
    EXPECT_EQ(Num(1), 0);  // restarted by the first answer
    ASSERT_EQ(Call("timerelapsed", {1}), 0);
    EXPECT_EQ(Num(1), 0);  // no threshold
    // StartTimer on an existing timer keeps its threshold.
    ASSERT_EQ(Call("settimerelapse", {1, 50}), 0);
    ASSERT_EQ(Call("starttimer", {1, 100}), 0);
    Advance(50);
    ASSERT_EQ(Call("timerelapsed", {1}), 0);
    EXPECT_EQ(Num(1), 1);
    // WaitTimer: both timers are due, nothing to sleep.
    Advance(100);
    ASSERT_EQ(Call("waittimer", {}), 0);
    ASSERT_EQ(Call("listitems", {At(1)}, 1), 0);
    EXPECT_EQ(Num(1), 2);
    EXPECT_EQ(Call("settimerelapse", {1, -1}), ERR_WRONGUSAGE);
    ASSERT_EQ(Call("stoptimer", {1}), 0);
    EXPECT_EQ(Call("gettimer", {1}), ERR_FINDTIMER);
    ASSERT_EQ(Call("stoptimer", {Ptr(handle)}), 0);
    EXPECT_EQ(Call("gettimer", {Ptr(handle)}), ERR_FINDARRAY);
    SetClockSources(nullptr);
    InitClockBase();
}

TEST_F(CoreLibTest, CurrentDateTextsFollowTheClockIn2040)
{
    ZoneScope scope("UTC0");
    gFakeWall = 2209032000LL * 1000000 + 5 * 1000000;  // 01-Jan-2040 12:00:05 UTC
    gFakeMono = 1000000000;
    SetClockSources(&gFakeClock);
    InitClockBase();
    const struct {
        const char *command;
        std::vector<CoreArg> args;
        const char *text;  // expected text, or null for a number
        double number;     // expected number
    } cases[] = {
        {"gettime", {}, "12:00", 0},
        {"gettime", {1}, "12:00:05", 0},
        {"getdate", {2}, "01-Jan-2040 12:00:05", 0},
        {"getdate", {1}, "01-Jan-2040 12:00:05", 0},
        {"getdatenum", {3}, nullptr, 120005},
        {"getdatenum", {0}, nullptr, 2040},
        {"getdatenum", {1}, nullptr, 1},
        {"getdatenum", {9}, nullptr, 0},
        {"gettimestamp", {1}, nullptr, 2209032005.0},
        {"timestamptodate", {2209032005.0, 1}, "01-Jan-2040 12:00:05", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(Call(c.command, c.args), 0);
        if (c.text) {
            EXPECT_EQ(Str(1), c.text);
        } else {
            EXPECT_NEAR(Num(1), c.number, 1e-3);
        }
    }
    EXPECT_EQ(Call("getdate", {3}), ERR_WRONGUSAGE);
    ASSERT_EQ(Call("gettimezone", {}), 0);
    EXPECT_EQ(Num(1), 0);
    EXPECT_EQ(Num(2), 0);
    SetClockSources(nullptr);
    InitClockBase();
}

// ==== System =====================================================================================

TEST_F(CoreLibTest, SystemQueriesAndSettings)
{
    const struct {
        const char *command;
        std::vector<CoreArg> args;
        double result;  // NaN: no number to compare
        int error;
    } cases[] = {
        {"gettype", {1}, 2, 0},
        {"gettype", {"a"}, 3, 0},
        {"gettype", {Nil()}, 0, 0},
        {"gettype", {Ptr(&gVisits)}, 9, 0},
        {"isnil", {Nil()}, 1, 0},
        {"isnil", {0}, 0, 0},
        {"collectgarbage", {0}, NAN, 0},
        {"gettype", {}, 0, ERR_MISSINGPARAMTR},
        {"getconstant", {"#PI"}, MATH_PI, 0},
        {"getconstant", {"#cr_dead"}, 2, 0},
        {"getconstant", {"PI"}, 0, ERR_WRONGUSAGE},
        {"getconstant", {"#1A"}, 0, ERR_SYNTAXERROR},
        {"getconstant", {"#NOSUCHTHING"}, 0, ERR_FINDCST},
        {"setdefaultencoding", {1, 5}, NAN, ERR_BADENCODING},
        {"setdefaultadapter", {3, "inbuilt"}, NAN, ERR_WRONGUSAGE},
        {"getdefaultloader", {6}, NAN, ERR_WRONGUSAGE},
        {"legacycontrol", {"SingleMusic", 0}, NAN, 0},
        {"legacycontrol", {"LegacyGetPen", 1}, NAN, 0},
        {"legacycontrol", {"legacyrequesters", 1}, NAN, 0},
        {"legacycontrol", {"nosuch", 1}, NAN, ERR_UNKNOWNTAG},
        {"getmemoryinfo", {2}, NAN, ERR_WRONGUSAGE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(Call(c.command, c.args), c.error);
        // NaN serves as the mark for "no number", and as it equals nothing, isnan is needed to
        // find it.
        if (!c.error && !std::isnan(c.result)) {
            EXPECT_EQ(Num(1), c.result);
        }
    }
    ASSERT_EQ(Call("legacycontrol", {"NoSuch", 1}), ERR_UNKNOWNTAG);
    EXPECT_STREQ(GetErrorState()->textArg, "NoSuch");  // the message names the option
    // The name in the error state has lost its # but keeps the spelling of the caller.
    ASSERT_EQ(Call("getconstant", {"#NoSuchConstant"}), ERR_FINDCST);
    EXPECT_STREQ(GetErrorState()->textArg, "NoSuchConstant");
    // Set by the legacycontrol rows of the loop above, so these two checks depend on it having
    // run.
    EXPECT_EQ(GetLegacySwitches()->singleMusic, 0);
    EXPECT_EQ(GetLegacySwitches()->legacyGetPen, 1);
    ASSERT_EQ(Call("setdefaultencoding", {0, 0}), 0);
    ASSERT_EQ(Call("setdefaultencoding", {1, 7}), ERR_BADENCODING);
    ASSERT_EQ(Call("getdefaultencoding", {}), 0);
    EXPECT_EQ(Num(1), 1);  // stored before the second was refused
    EXPECT_EQ(Num(2), 0);
    ASSERT_EQ(Call("setdefaultloader", {0, "inbuilt|plugin"}), 0);
    ASSERT_EQ(Call("getdefaultloader", {0}), 0);
    EXPECT_EQ(Str(1), "inbuilt|plugin");
    // Reads the setting from the native side, which must see the same list as the script command.
    char copy[32];
    CopyDefaultLoader(0, copy, sizeof copy);
    EXPECT_STREQ(copy, "inbuilt|plugin");
    ASSERT_EQ(Call("increasepointer", {Ptr(reinterpret_cast<void *>(1000)), 24}), 0);
    EXPECT_EQ(GetUserDataPointer(L, 1), reinterpret_cast<void *>(1024));
    // 1000 - 1000 gives a null pointer, which is a valid result and still a pointer value.
    ASSERT_EQ(Call("decreasepointer", {Ptr(reinterpret_cast<void *>(1000)), 1000}), 0);
    EXPECT_EQ(GetUserDataPointer(L, 1), nullptr);
    ASSERT_EQ(Call("getmemoryinfo", {1}), 0);
    EXPECT_GT(Num(1), 0);
    ASSERT_EQ(Call("getsysteminfo", {9999}), 0);
    EXPECT_EQ(Str(1), "");
    ASSERT_EQ(Call("gcinfo", {}), 0);
    ASSERT_EQ(Results(), 2);
    EXPECT_GT(Num(1), 0);
    // Types the literal list cannot carry.
    SetStackTop(L, 0);
    // The four values take the indices 1 to 4 in the order of the expected codes: table, boolean,
    // function, thread. Keeping 4 in the calls leaves them in place through the loop.
    PushNewTable(L);
    PushBoolean(L, 1);
    PushNativeClosure(L, AlwaysOne, 0);
    PushNewThread(L);
    const double types[] = {4, 255, 5, 10};
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(Call("gettype", {At(i + 1)}, 4), 0);
        EXPECT_EQ(Num(1), types[i]);
    }
}

// Compares the whole list of names in table order, so adding, removing, renaming or moving a
// command means changing the text here as well.
TEST_F(CoreLibTest, EveryTableRowIsAGlobalCommand)
{
    const struct {
        const lvCommandEntry *(*table)();  // a library's command table
        const char *names;                 // its rows with a function, in table order
    } libraries[] = {
        {GetMathCommands,
         "Abs Sin Cos Tan ASin ACos ATan ATan2 Ceil Floor Mod FrExp LdExp Sqrt Min Max Log Ld Ln Exp Deg Pow Rad Rnd RndF Add Sub Mul Div Round Int Frac Shr Shl Rt Wrap Limit BitSet BitClear BitTest BitXor BitComplement Sgn Sar Ror Rol Cast Hypot EndianSwap RndStrong IsNan IsInf IsFinite RawDiv Pi NearlyEqual RndSeed"},
        {GetTableCommands,
         "Sort InsertItem RemoveItem ListItems Unpack SetMetaTable GetMetaTable RawEqual RawGet RawSet IPairs Pairs NextItem CopyTable ForEach ForEachI Concat HaveItem HasItem TableItems IsTableEmpty Pack CreateList SetListItems GetItem"},
        {GetMemBlockCommands,
         "AllocMem FreeMem Peek Poke FillMem CopyMem ReadMem WriteMem DumpMem MemToTable TableToMem GetMemPointer GetMemString AllocMemFromPointer AllocMemFromVirtualFile"},
        {GetTimeCommands,
         "Wait Sleep GetDate GetTime GetWeekday GetDateNum StartTimer StopTimer GetTimer PauseTimer ResumeTimer ResetTimer TimerElapsed SetTimerElapse WaitTimer CompareDates GetTimestamp TimestampToDate DateToTimestamp ParseDate MakeDate GetTimeZone DateToUTC UTCToDate ValidateDate"},
        {GetSystemCommands,
         "GetMemoryInfo GetType GCInfo CollectGarbage GetVersion GetConstant OpenURL IsNil GetSystemInfo LegacyControl DisableLineHook EnableLineHook IncreasePointer DecreasePointer Beep ShowNotification SetDefaultEncoding SetDefaultAdapter SetDefaultLoader GetDefaultEncoding GetDefaultAdapter GetDefaultLoader ShowDirectory CreateCoroutine ResumeCoroutine YieldCoroutine GetCoroutineStatus"},
    };
    for (const auto &lib : libraries) {
        std::string listed;
        for (const lvCommandEntry *e = lib.table(); e->name; e++) {
            // Rows without a function are not commands, so they are neither listed nor looked up
            // as globals.
            if (!e->func) continue;
            listed += listed.empty() ? "" : " ";
            listed += e->name;
            // The tables spell the names in mixed case, but the globals are registered in lower
            // case. The lookup is raw, so it is the table's own entry that has to be there.
            std::string lower = e->name;
            for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            PushString(L, lower.c_str());
            GetTableValueRaw(L, LV_GLOBALSINDEX);
            EXPECT_EQ(GetValueType(L, -1), LV_TFUNCTION) << e->name;
            SetStackTop(L, 0);
        }
        EXPECT_EQ(listed, lib.names);
    }
    // The command lists name each command's library; the shut-down steps are installed.
    EXPECT_STREQ(FindCommandLibrary("SORT"), "table");
    EXPECT_STREQ(FindCommandLibrary("peek"), "memblock");
    EXPECT_STREQ(FindCommandName("resumecoroutine"), "ResumeCoroutine");
    // Answers the step that was installed before. Setting the same function again changes nothing
    // and shows that opening the library had installed it.
    EXPECT_EQ(SetLibraryCloseStep("memblocks", CloseMemBlockLibrary), CloseMemBlockLibrary);
    EXPECT_EQ(SetLibraryCloseStep("timers", CloseTimeLibrary), CloseTimeLibrary);
}

namespace {
// The interpreter's call of f(x[, y]) from a script function (one result wanted), under a
// hook; the result's bits, or the status with the high bit set.
const char *kNumberCalls = R"(
    closure   r0 one
    closure   r1 two
    return    r0 3
.function one
.params 2
    call      r0 2 2
    return    r0 2
.end
.function two
.params 3
    call      r0 3 2
    return    r0 2
.end
)";

uint64_t Bits(lvState *L, int status)
{
    // Turns a failure into a value as well, so the two roads can be compared with one equality
    // even where the command refuses its arguments.
    if (status) return (1ull << 63) | static_cast<unsigned>(status);
    EXPECT_EQ(GetValueType(L, -1), LV_TNUMBER);
    return std::bit_cast<uint64_t>(ValueToNumber(L, -1));
}

struct NumberCall {
    int function;       // stack index of the command
    int caller;         // of the script function that calls it (0: called from here)
    const double *args;
    int count;
};

// With a caller, the stack is the script function, then the command and the numbers as its
// arguments, which is why one more argument is counted. Without a caller the command itself is
// called, straight from native code.
void RunNumberCall(lvState *L, void *data)
{
    const NumberCall *c = static_cast<const NumberCall *>(data);
    if (c->caller) PushCopy(L, c->caller);
    PushCopy(L, c->function);
    for (int a = 0; a < c->count; a++) PushNumber(L, c->args[a]);
    int code = CallFunction(L, c->count + (c->caller ? 1 : 0), 1);
    // CallFunction hands back an error code; raising it lets RunProtected report it as the status
    // in both cases.
    if (code) RaiseError(L, code);
}
}  // namespace

// Every math command with a number form answers through the interpreter's call exactly
// what its ordinary road answers, to the bit (signed zeros, NaNs, infinities, subnormals,
// huge and fractional values), with no hook, the line hook and the count hook (where the
// form is taken) and a call hook (where it is not).
TEST_F(CoreLibTest, NumberFormsAnswerWhatTheirCommandsAnswerToTheBit)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // 24 values around the points where conversions differ: both zeros, both NaN signs,
    // subnormals, and numbers just beyond the 32-bit limits such as 2147483647.5 and 4294967296.5.
    // A command with two arguments is run on all 576 pairs, under four hook settings each.
    const double values[] = {0.0, -0.0, 1, -1, 0.5, -2.5, 3.7, 1.5, 2.5, nan, -nan, inf, -inf,
                             std::numeric_limits<double>::denorm_min(), -4e-310, std::numeric_limits<double>::min(),
                             1e308, -std::numeric_limits<double>::max(), 9007199254740993.0, 4294967296.5,
                             -2147483648.6, 2147483647.5, MATH_PI, 1e-5};
    std::vector<uint8_t> chunk = AsmAssembleText(kNumberCalls, "numbercalls.lvs").bytes;
    ASSERT_EQ(LoadChunkBuffer(L, chunk.data(), chunk.size(), "numbercalls"), 0);
    // Leaves the function for one argument at index 1 and the one for two at index 2. The argument
    // count of a form can therefore be used directly as the index of its caller.
    ASSERT_EQ(CallFunction(L, 0, 2), 0);  // 1: calls with one argument, 2: with two
    const struct {
        const char *name;
        int mask, count;
        bool form;  // the form is taken
    } hooks[] = {{"none", 0, 0, true}, {"line", LV_MASKLINE, 0, true}, {"count", LV_MASKCOUNT, 1, true},
                 {"call", LV_MASKCALL, 0, false}};
    int forms = 0;
    // The list of forms has no names, so the name is found through the function pointer in the
    // command table. A form whose function is no command there fails the test.
    for (const lvNumberFormEntry *f = GetMathNumberForms(); f->func; f++, forms++) {
        const char *name = nullptr;
        for (const lvCommandEntry *e = GetMathCommands(); e->name; e++)
            if (e->func == f->func) name = e->name;
        ASSERT_NE(name, nullptr);
        std::string lower = name;
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        SetStackTop(L, 2);
        PushString(L, lower.c_str());
        GetTableValueRaw(L, LV_GLOBALSINDEX);  // 3
        for (double x : values)
            for (size_t j = 0; j < (f->args == 1 ? 1 : std::size(values)); j++) {
                double y = values[j];
                double args[2] = {x, y};
                NumberCall ordinary{3, 0, args, f->args};
                SetStackTop(L, 3);
                // No hook is set at this point, as the inner loop removes its hook each time. The
                // direct native call gives the reference answer.
                uint64_t expected = Bits(L, RunProtected(L, RunNumberCall, &ordinary));
                for (const auto &h : hooks) {
                    SetHook(L, [](lvState *, lvDebugInfo *, int *) { return 0; }, h.mask, h.count);
                    // The ordinary road notes the call's place for a jump request; the form has
                    // nothing to note.
                    gVMRun.currentCallIndex = -7;
                    NumberCall script{3, f->args, args, f->args};
                    SetStackTop(L, 3);
                    uint64_t got = Bits(L, RunProtected(L, RunNumberCall, &script));
                    SetHook(L, nullptr, 0, 0);
                    EXPECT_EQ(got, expected) << name << "(" << x << ", " << y << ") hook " << h.name;
                    // The mark -7 is still there only if the form was taken. Equal answers alone
                    // would not show that, since the ordinary road gives them too.
                    EXPECT_EQ(gVMRun.currentCallIndex == -7, h.form) << name << " hook " << h.name;
                }
            }
    }
    // Guards against a form silently dropping out of the list; it has to be raised along with each
    // new form.
    EXPECT_EQ(forms, 33);
}

// The expected platform and processor are those of the build, so on another target these rows have
// to change.
TEST_F(CoreLibTest, VersionDescribesThisBuild)
{
    ASSERT_EQ(Call("getversion", {}), 0);
    const struct {
        const char *field;
        const char *text;
    } fields[] = {{"application", "LumivarraPlayer"}, {"version", "11.0"}, {"kernel", "11.0"},
                  {"platform", "Linux"}, {"cpu", "x86_64"}};
    for (const auto &f : fields) {
        PushString(L, f.field);
        GetTableValueRaw(L, 1);
        EXPECT_STREQ(ValueToString(L, -1), f.text) << f.field;
        // Drops the text again, so the version table at index 1 is the top for the next field.
        SetStackTop(L, 1);
    }
    PushString(L, "plugins");
    GetTableValueRaw(L, 1);
    EXPECT_EQ(GetValueType(L, -1), LV_TTABLE);
    // Without a number the command answers a table of folders. On this platform "sdcard" has no
    // entry and reads as nil.
    ASSERT_EQ(Call("getsysteminfo", {}), 0);
    PushString(L, "userhome");
    GetTableValueRaw(L, 1);
    EXPECT_EQ(GetValueType(L, -1), LV_TSTRING);
    PushString(L, "sdcard");
    GetTableValueRaw(L, 1);
    EXPECT_EQ(GetValueType(L, -1), LV_TNIL);
}

TEST_F(CoreLibTest, CoroutinesYieldOneAndTwoThenDie)
{
    ASSERT_EQ(RunChunk("coroutines"), 0);
    ASSERT_EQ(Results(), 6);
    EXPECT_EQ(Num(1), 1);
    EXPECT_EQ(Num(2), 2);
    EXPECT_EQ(Num(3), 1);  // suspended between the resumes
    EXPECT_EQ(Num(4), 0);  // running, as the coroutine saw itself
    EXPECT_EQ(Num(5), 2);  // dead after it returned
    // The finished coroutine itself is the sixth result. Keeping 6 values in the calls below holds
    // it at index 6, where At(6) finds it.
    ASSERT_EQ(GetValueType(L, 6), LV_TTHREAD);
    EXPECT_EQ(Call("resumecoroutine", {At(6)}, 6), ERR_DEADRESUME);
    EXPECT_EQ(Call("resumecoroutine", {At(6), 1, 2}, 6), ERR_DEADRESUME);
    ASSERT_EQ(Call("getcoroutinestatus", {At(6)}, 6), 0);
    EXPECT_EQ(Num(1), 2);  // still dead: the refused arguments did not stay behind
    EXPECT_EQ(Call("resumecoroutine", {5}, 6), ERR_THREADEXPECTED);
}

// A command may answer up to the native frame's 2048 values, more than the 999 a plain
// answer can name: Unpack of 1500 and 2047 items, and ResumeCoroutine handing back the
// 1200 values of a coroutine (here one running Unpack itself).
TEST_F(CoreLibTest, ResultsBeyondNineHundredNinetyNine)
{
    for (int count : {1500, 2047, 2048}) {
        SCOPED_TRACE(count);
        SetStackTop(L, 0);
        PushNewTable(L);
        for (int i = 0; i < count; i++) {
            PushNumber(L, i * 3);
            SetTableItemRaw(L, 1, i);
        }
        if (count == 2048) {  // the table's own slot leaves room for 2047
            EXPECT_EQ(Call("unpack", {At(1)}, 1), ERR_STACK);
            continue;
        }
        ASSERT_EQ(Call("unpack", {At(1)}, 1), 0);
        ASSERT_EQ(Results(), count);
        EXPECT_EQ(Num(1), 0);
        // Item i is 3 * i, so the last of 1500 results is 1499 * 3 = 4497. Checking the first and
        // the last shows that the results are neither shifted nor cut.
        EXPECT_EQ(Num(count), (count - 1) * 3);
    }
    SetStackTop(L, 0);
    PushNewTable(L);
    for (int i = 0; i < 1200; i++) {
        PushNumber(L, i);
        SetTableItemRaw(L, 1, i);
    }
    // The command goes to index 2 as the body of the coroutine, which createcoroutine then puts at
    // 3. The resume passes the table at 1 as the body's argument, so the 1200 items come back
    // across the two stacks, the last being 1199.
    PushString(L, "unpack");
    GetTableValueRaw(L, LV_GLOBALSINDEX);
    ASSERT_EQ(Call("createcoroutine", {At(2)}, 2), 0);
    ASSERT_EQ(GetValueType(L, 3), LV_TTHREAD);
    ASSERT_EQ(Call("resumecoroutine", {At(3), At(1)}, 3), 0);
    ASSERT_EQ(Results(), 1200);
    EXPECT_EQ(Num(1200), 1199);
}

TEST_F(CoreLibTest, AYieldAcrossANativeCallFails)
{
    EXPECT_EQ(RunChunk("native_yield"), ERR_BADYIELD);
}

}  // namespace

// The documents folder by number and the table's "mydocuments" are one folder.
TEST_F(CoreLibTest, TheDocumentsFolderIsOneFolderBothWays)
{
    ASSERT_EQ(Call("getsysteminfo", {5}), 0);
    // Copied to a native string because the next call clears the stack. That call has no number
    // and answers a table, from which the same folder is read by name.
    std::string byNumber = Str(1);
    ASSERT_EQ(Call("getsysteminfo", {}), 0);
    PushString(L, "mydocuments");
    GetTableValue(L, -2);
    ASSERT_EQ(GetValueType(L, -1), LV_TSTRING);
    EXPECT_EQ(std::string(ValueToString(L, -1)), byNumber);
    EXPECT_FALSE(byNumber.empty());
}

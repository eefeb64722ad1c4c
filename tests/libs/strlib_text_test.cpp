// strlib_text_test.cpp - the string library's text commands through their
// globals: every table runs with UTF-8 as the default encoding and again with
// bytes; a row with a second answer differs in byte mode.
#include <cctype>
#include <string>

#include "libs/lib_string.h"
#include "libs/strings_engine.h"
#include "runtime/cmdsupport.h"
#include "tests/libs/strlib_harness.h"
#include "vm/lvobject.h"

using namespace std::string_literals;

// Compares the rendered answers of the text commands with fixed rows, then checks limits such a
// row cannot express. RunCases covers slicing, case, search, number conversion, formatting,
// digests and argument errors in both encodings. Tests that need raw bytes, a table's inner layout
// or a memory limit push the values and make the protected call themselves. The last one stores a
// long text in a global and measures how many bytes each command reads, so the order of its calls
// matters.
TEST_F(StringLibTest, LengthsPiecesAndOffsets)
{
    // An encoding argument of 1 means UTF-8 and 0 bytes; rows without one follow the mode and may
    // need a second answer. ByteOffset of character 2 in "aé b" is 3 because "a" takes one byte
    // and "é" two. Commands differ on bad counts: LeftStr takes -2 as nothing, UnleftStr refuses
    // -1. TrimStr wants a single character, so "é" is an error in byte mode, where it is two.
    // SplitStr's third argument merges neighbouring separators but keeps the empty pieces at both
    // ends, 4 pieces instead of 5.
    RunCases({
        {"StrLen", {"é", 1}, "1"},
        {"StrLen", {"é", 0}, "2"},
        {"StrLen", {"é"}, "1", "2"},
        {"StrLen", {12345}, "5"},
        {"ByteLen", {"é"}, "2"},
        {"ByteOffset", {"aé b", 2, 1}, "3"},
        {"ByteOffset", {"aé b", 2, 0}, "2"},
        {"ByteOffset", {"abc", 3}, "error 1055"},
        {"ByteOffset", {"abc", -1}, "error 1055"},
        {"CharOffset", {"aé", 2, 1}, "1"},
        {"CharOffset", {"aé", 2, 0}, "2"},
        {"CharOffset", {"aé", 3, 1}, "error 1055"},
        {"CharOffset", {"a\xff", 1, 1}, "1"},
        {"CharWidth", {"aé", 1, 1}, "2"},
        {"CharWidth", {"aé", 1, 0}, "1"},
        {"CharWidth", {"aé", 2, 1}, "error 1055"},
        {"UnleftStr", {"abcdef", 2}, "'abcd'"},
        {"UnrightStr", {"abcdef", 2}, "'cdef'"},
        {"UnrightStr", {"abcdef", 6}, "''"},
        {"UnrightStr", {"abcdef", -1}, "error 1055"},
        {"UnleftStr", {"abcdef", -1}, "error 1055"},
        {"UnrightStr", {"äbc", 1}, "'bc'", "'\\xa4bc'"},
        {"MidStr", {"abcdef", 2}, "'cdef'"},
        {"MidStr", {"abcdef", 2, 10}, "'cdef'"},
        {"MidStr", {"abcdef", 6}, "''"},
        {"MidStr", {"abcdef", 1, 0}, "''"},
        {"MidStr", {"äbc", 1, 1}, "'b'", "'\\xa4'"},
        {"RightStr", {"abc", 5}, "'abc'"},
        {"RightStr", {"abc", 0}, "''"},
        {"RightStr", {"abcä", 1}, "'ä'", "'\\xa4'"},
        {"LeftStr", {"äbc", 1}, "'ä'", "'\\xc3'"},
        {"LeftStr", {"abc", -2}, "''"},
        {"LeftStr", {"abc", "2"}, "'ab'"},
        {"UnmidStr", {"abcdef", 1, 2}, "'adef'"},
        {"UnmidStr", {"abcdef", 4, 10}, "'abcd'"},
        {"UnmidStr", {"abc", 5, 1}, "'abc'"},
        {"UnmidStr", {"abcdef", -1, 1}, "error 1055"},
        {"UnmidStr", {"abcdef", 1, -1}, "error 1055"},
        {"InsertStr", {"abc", "X", 1}, "'aXbc'"},
        {"InsertStr", {"abcd", "XY", 1, 1}, "'aXYd'"},
        {"InsertStr", {"abc", "X", 10}, "'abcX'"},
        {"InsertStr", {"", "X", 0}, "'X'"},
        {"InsertStr", {"abc", "", 1}, "'abc'"},
        {"InsertStr", {"abc", "X", -1}, "error 1055"},
        {"InsertStr", {"äb", "X", 1}, "'äXb'", "'\\xc3X\\xa4b'"},
        {"AddStr", {"ab", 12}, "'ab12'"},
        {"AddStr", {"a\0"s, "\0b"s}, "'a\\x00\\x00b'"},
        {"RepeatStr", {"ab", 3}, "'ababab'"},
        {"RepeatStr", {"ab", 0}, "''"},
        {"RepeatStr", {"ab", -1}, "error 1055"},
        {"ReverseStr", {"aé"}, "'éa'", "'\\xa9\\xc3a'"},
        {"ReverseStr", {"a\xff", 1}, "'\\xffa'"},
        {"TrimStr", {"xxaxx", "x", 0}, "'axx'"},
        {"TrimStr", {"xxaxx", "x", 1}, "'xxa'"},
        {"TrimStr", {"xxxx", "x", 1}, "''"},
        {"TrimStr", {"ééaé", "é", 0}, "'aé'", "error 1055"},
        {"TrimStr", {"aa", "ab", 0}, "error 1055"},
        {"StripStr", {" \t ab \n\r"}, "'ab'"},
        {"EmptyStr", {" \t\n"}, "1"},
        {"EmptyStr", {""}, "1"},
        {"EmptyStr", {" a"}, "0"},
        {"ValidateStr", {"a\xff", 1}, "0 1"},
        {"ValidateStr", {"aé", 1}, "1 2"},
        {"ValidateStr", {"\xed\xa0\x80", 1}, "0 0"},
        {"ValidateStr", {"a\xff", 0}, "1 -1"},
        {"SplitStr", {",a,,b,", ","}, "{'' 'a' '' 'b' ''} 5"},
        {"SplitStr", {",a,,b,", ",", 1}, "{'' 'a' 'b' ''} 4"},
        {"SplitStr", {"abc", ","}, "{'abc'} 1"},
        {"SplitStr", {"a::b", "::"}, "{'a' 'b'} 2"},
        {"SplitStr", {"abc", ""}, "error 1055"},
    });
}

// In byte mode UpperStr leaves "ä" alone: its bytes are C3, already a capital letter in
// ISO-8859-1, and A4, no letter at all. The two bytes still form valid UTF-8, so the answer prints
// as "äBC". The same C3 makes IsLower answer 0 for "é".
TEST_F(StringLibTest, CaseAndCharacters)
{
    // Chr(0) gives an empty string while ByteChr(0) gives a real zero byte. StrToArray adds a
    // closing 0, and ArrayToStr stops at a 0 or at the first item that is not a number, so 65,
    // "x", 66 gives "A". In byte mode ArrayToStr keeps only the low byte of a code: 0x141 becomes
    // 0x41, "A". ConvertStr puts "?" for a character the target lacks and ends at a zero byte.
    RunCases({
        {"UpperStr", {"äbc"}, "'ÄBC'", "'äBC'"},
        {"LowerStr", {"ÄÖ", 1}, "'äö'"},
        {"UpperStr", {"\xe4", 0}, "'\\xc4'"},
        {"LowerStr", {"\xc4", 0}, "'\\xe4'"},
        {"LowerStr", {"A\0B"s, 1}, "'a\\x00b'"},
        {"UpperStr", {"\xff", 1}, "error 1588@1"},
        {"Chr", {0}, "''"},
        {"Chr", {65}, "'A'"},
        {"Chr", {233}, "'é'", "'\\xe9'"},
        {"Chr", {0x20AC, 1}, "'€'"},
        {"Chr", {0x110000, 1}, "error 1055"},
        {"Chr", {256, 0}, "error 1055"},
        {"ByteChr", {0}, "'\\x00'"},
        {"ByteChr", {255}, "'\\xff'"},
        {"ByteChr", {256}, "error 1055"},
        {"ByteChr", {-1}, "error 1055"},
        {"Asc", {"é"}, "233", "195"},
        {"Asc", {""}, "0"},
        {"Asc", {"abc", 2}, "99"},
        {"Asc", {"abc", 3}, "error 1055"},
        {"ByteAsc", {"é", 1}, "169"},
        {"ByteAsc", {"é", 2}, "error 1055"},
        {"ByteAsc", {""}, "error 1055"},
        {"StrToArray", {"aé"}, "{97 233 0}", "{97 195 169 0}"},
        {"StrToArray", {""}, "{0}"},
        {"ArrayToStr", {ListArg({72, 105, 0, 65})}, "'Hi'"},
        {"ArrayToStr", {ListArg({65, "x", 66})}, "'A'"},
        {"ArrayToStr", {ListArg({0x20AC}), 1}, "'€'"},
        {"ArrayToStr", {ListArg({0x110000}), 1}, "error 1055"},
        {"ArrayToStr", {ListArg({0x141, 0x42}), 0}, "'AB'"},
        {"ArrayToStr", {"abc"}, "error 1140@1"},
        {"IsAlpha", {"é"}, "1"},
        {"IsAlpha", {"\xe9", 0, 0}, "1"},
        {"IsUpper", {"É", 0, 1}, "1"},
        {"IsLower", {"É", 0, 1}, "0"},
        {"IsLower", {"aé", 1}, "1", "0"},
        {"IsDigit", {"a5", 1}, "1"},
        {"IsDigit", {"\xb2", 0, 0}, "0"},
        {"IsSpace", {"a b", 1}, "1"},
        {"IsXDigit", {"fg", 0}, "1"},
        {"IsXDigit", {"fg", 1}, "0"},
        {"IsPunct", {"!"}, "1"},
        {"IsCntrl", {"\x7f"}, "1"},
        {"IsGraph", {" "}, "0"},
        {"IsPrint", {" "}, "1"},
        {"IsAlNum", {"_"}, "0"},
        {"IsAlNum", {""}, "error 1055"},
        {"IsAlpha", {"abc", 3}, "error 1055"},
        {"IsAlpha", {"\xff", 0, 1}, "error 1588@1"},
        {"ConvertStr", {"é", 1, 0}, "'\\xe9'"},
        {"ConvertStr", {"\xe9", 0, 1}, "'é'"},
        {"ConvertStr", {"€", 1, 0}, "'?'"},
        {"ConvertStr", {"ab\0cd"s, 0, 0}, "'ab'"},
        {"ConvertStr", {"ab", 2, 2}, "'ab'"},
        {"ConvertStr", {"a", 0, 2}, "error 1303"},
        {"ConvertStr", {"a", 2, 3}, "error 1303"},
    });
}

// An empty search text counts as not found: FindStr answers -1, StartsWith and EndsWith answer 0,
// and ReplaceStr returns its subject unchanged. Matches do not overlap, so "aa" is counted twice
// in "aaaa" and replacing it by "b" gives "bb".
TEST_F(StringLibTest, Searching)
{
    // The argument after the search texts is the case switch, 0 to ignore case, followed by the
    // start position. A start past the end finds nothing, except in ReverseFindStr, where it is an
    // error. ReplaceStr keeps the text before the start: from position 2 of "abcabc" only the
    // second "b" changes. In the byte rows of CompareStr "a" against "D" compares 97 with 100,
    // hence -3.
    RunCases({
        {"FindStr", {"abcabc", "c", 1, 3}, "5"},
        {"FindStr", {"", "x"}, "-1"},
        {"FindStr", {"abc", ""}, "-1"},
        {"FindStr", {"abc", "c", 1, 3}, "-1"},
        {"FindStr", {"abc", "x", 1, -1}, "error 1055"},
        {"FindStr", {"äbc", "c"}, "2", "3"},
        {"FindStr", {"ÄBC", "äb", 0}, "0", "-1"},
        {"ReverseFindStr", {"abcabc", "abc"}, "3"},
        {"ReverseFindStr", {"", "x"}, "-1"},
        {"ReverseFindStr", {"", "x", 1, 0}, "-1"},
        {"ReverseFindStr", {"abc", "a", 1, 3}, "error 1055"},
        {"ReverseFindStr", {"abcabc", "abc", 1, 2}, "0"},
        {"ReverseFindStr", {"abc", "abcd"}, "-1"},
        {"ReverseFindStr", {"äbä", "ä"}, "2", "3"},
        {"ReverseFindStr", {"ABCabc", "abc", 0, 2}, "0"},
        {"CountStr", {"aaaa", "aa"}, "2"},
        {"CountStr", {"", "a"}, "0"},
        {"CountStr", {"abab", "ab", 1, 1}, "1"},
        {"CountStr", {"abab", "ab", 1, 4}, "0"},
        {"CountStr", {"abab", "ab", 1, -1}, "error 1055"},
        {"CountStr", {"AbAB", "ab", 0}, "2"},
        {"ReplaceStr", {"aaaa", "aa", "b"}, "'bb'"},
        {"ReplaceStr", {"abcabc", "b", "XY", 1, 2}, "'abcaXYc'"},
        {"ReplaceStr", {"abc", "", "X"}, "'abc'"},
        {"ReplaceStr", {"abc", "b", "X", 1, 10}, "'abc'"},
        {"ReplaceStr", {"abc", "b", "X", 1, -1}, "error 1055"},
        {"ReplaceStr", {"aBc", "b", "X", 0}, "'aXc'"},
        {"ReplaceStr", {"äbä", "b", "-", 1, 1}, "'ä-ä'"},
        {"ReplaceStr", {"a", "b", "\xff", 1, 0, 1}, "error 1588@3"},
        {"StartsWith", {"abc", ""}, "0"},
        {"StartsWith", {"abc", "ab"}, "1"},
        {"StartsWith", {"ab", "abc"}, "0"},
        {"StartsWith", {"ÄBC", "äb", 0, 1}, "1"},
        {"EndsWith", {"Abc", "BC", 0}, "1"},
        {"EndsWith", {"Abc", "BC"}, "0"},
        {"EndsWith", {"abc", ""}, "0"},
        {"CompareStr", {"a", "b"}, "-1"},
        {"CompareStr", {"b", "a"}, "1"},
        {"CompareStr", {"abc", "abc"}, "0"},
        {"CompareStr", {"abc", "ABC", 0}, "0"},
        // Without case in ISO-8859-1 the answer is the distance of the first differing bytes.
        {"CompareStr", {"a", "D", 0}, "-1", "-3"},
        {"CompareStr", {"Za", "zD", 0}, "-1", "-3"},
        {"CompareStr", {"a\xff", "a", 1, 1}, "error 1588@1"},
        {"CompareStr", {"a", "a\xff", 1, 1}, "error 1588@2"},
    });
}

TEST_F(StringLibTest, IgnoreCaseChangesTheDefaultOfEverySearch)
{
    EXPECT_EQ(Call("FindStr", {"ABC", "b"}), "-1");
    // The setting lasts from one call to the next, so every call up to IgnoreCase(0) depends on
    // it.
    EXPECT_EQ(Call("IgnoreCase", {1}), "");
    EXPECT_EQ(Call("FindStr", {"ABC", "b"}), "1");
    // Tells the two modes apart: with case the last "ABC" starts at 0, without it the "abc" at 3
    // matches too.
    EXPECT_EQ(Call("ReverseFindStr", {"ABCabc", "ABC"}), "3");
    EXPECT_EQ(Call("CountStr", {"AbAB", "ab"}), "2");
    EXPECT_EQ(Call("ReplaceStr", {"AbAB", "ab", "-"}), "'--'");
    EXPECT_EQ(Call("StartsWith", {"ABC", "ab"}), "1");
    EXPECT_EQ(Call("EndsWith", {"ABC", "bc"}), "1");
    EXPECT_EQ(Call("CompareStr", {"abc", "ABC"}), "0");
    // An explicit argument still wins.
    EXPECT_EQ(Call("FindStr", {"ABC", "b", 1}), "-1");
    EXPECT_EQ(Call("IgnoreCase", {0}), "");
    EXPECT_EQ(Call("FindStr", {"ABC", "b"}), "-1");
    EXPECT_EQ(Call("IgnoreCase", {}), "error 1014");
}

// Val answers the value and the number of characters it used, so "12.5e1xyz" gives 125 and 6.
// ToNumber wants the whole text to be a number and answers 0 for "12x". StrStr cuts digits off
// instead of rounding: 2.999 with one decimal is "2.9".
TEST_F(StringLibTest, NumbersAsText)
{
    // ByteVal and ByteStrStr put the high byte first unless their last argument is 1. "\xff\xfe"
    // is 255 * 256 + 254 = 65534, while "\x01\x02" with the switch set is 2 * 256 + 1 = 513. The
    // text must have the exact size of the type, otherwise the answer is error 1146. The "?" in
    // the row for 1.5 is the byte 3F of the float 3F C0 00 00, printed as the character it is.
    RunCases({
        {"Val", {"$1F"}, "31 3"},
        {"Val", {"-0x10"}, "-16 5"},
        {"Val", {"abc"}, "0 0"},
        {"Val", {"%101"}, "5 4"},
        {"Val", {"12.5e1xyz"}, "125 6"},
        {"Val", {"$"}, "0 0"},
        {"StrStr", {3.14159}, "'3.14'"},
        {"StrStr", {2.999, 1}, "'2.9'"},
        {"StrStr", {1.5e20, 0}, "'1e+20'"},
        {"StrStr", {42}, "'42'"},
        {"StrStr", {-1.25, -1}, "'-1.'"},
        {"HexStr", {255}, "'$FF'"},
        {"HexStr", {0}, "'$0'"},
        {"BinStr", {5, 7}, "'00000101'"},
        {"BinStr", {5, 11}, "''"},
        {"BinStr", {5}, "'00000000000000000000000000000101'"},
        {"BinStr", {-1, 6}, "'1111111111111111'"},
        {"PadNum", {42, 5}, "'00042'"},
        {"PadNum", {123456, 3}, "'123456'"},
        {"PadNum", {-1, 3}, "error 1055"},
        {"PadNum", {1, 0}, "error 1055"},
        {"ToNumber", {"ff", 16}, "255"},
        {"ToNumber", {"12x", 10}, "0"},
        {"ToNumber", {"12x"}, "0"},
        {"ToNumber", {"0x10"}, "16"},
        {"ToNumber", {" -101", 2}, "-5"},
        {"ToNumber", {"Z", 36}, "35"},
        {"ToNumber", {"12 x", 16}, "0"},
        {"ToNumber", {"z", 37}, "error 1055"},
        {"ToNumber", {"z", 1}, "error 1055"},
        {"ToNumber", {PointerArg(4096)}, "4096"},
        {"ToUserData", {4096}, "pointer:4096"},
        {"FormatNumber", {1234567.891, 2}, "'1,234,567.89'"},
        {"FormatNumber", {999}, "'999'"},
        {"FormatNumber", {1000}, "'1,000'"},
        {"FormatNumber", {-1234, 0, ",", "."}, "'-1.234'"},
        {"FormatNumber", {1234.5, 1, " pt "}, "'1,234 pt 5'"},
        {"FormatNumber", {1, 18}, "error 1055"},
        {"FormatNumber", {1, -1}, "error 1055"},
        {"FormatNumber", {1, 0, "12345"}, "error 1055"},
        {"ByteVal", {"\xff\xfe", 6}, "65534"},
        {"ByteVal", {"\x01\x02", 6, 1}, "513"},
        {"ByteVal", {"\xff\xff\xff\xff"}, "4294967295"},
        {"ByteVal", {"ab"}, "error 1146"},
        {"ByteVal", {"", 7}, "error 1146"},
        {"ByteVal", {"abcd", 5}, "error 1055"},
        {"ByteStrStr", {-2, 6}, "'\\xff\\xfe'"},
        {"ByteStrStr", {1, 1, 1}, "'\\x01\\x00\\x00\\x00'"},
        {"ByteStrStr", {1.5, 11}, "'?\\xc0\\x00\\x00'"},
        {"ByteStrStr", {1, 5}, "error 1055"},
    });
}

TEST_F(StringLibTest, ByteStrStrAndByteValRoundTrip)
{
    // The value 200 used below fits even the one-byte type; anything above 255 would not survive
    // the trip through it.
    for (int type : {TEXTTYPE_INTEGER, TEXTTYPE_SHORT, TEXTTYPE_BYTE, TEXTTYPE_FLOAT, TEXTTYPE_DOUBLE}) {
        for (int little : {0, 1}) {
            // The stored bytes go straight back in as ByteVal's argument.
            PushString(L, "bytestrstr");
            GetTableValue(L, LV_GLOBALSINDEX);
            PushNumber(L, 200);
            PushNumber(L, type);
            PushNumber(L, little);
            ASSERT_EQ(ProtectedCall(L, 3, 1, 0), 0);
            // Copies the bytes before the value is popped, since the machine may free a string
            // that is no longer on the stack. The length is passed because most of these bytes are
            // zero. Call is no help here: it would return the rendered text with \xHH in place of
            // the bytes.
            std::string stored(ValueToString(L, -1), ValueStringLength(L, -1));
            SetStackTop(L, -2);
            EXPECT_EQ(Call("ByteVal", {stored, type, little}), "200") << "type " << type << " little " << little;
        }
    }
}

// Integer conversions work on 32 bits: "%u" of -1 gives 4294967295, and "%X" of 2^32 + 255 keeps
// only FF. Error indexes count the format string as argument 1, so a missing value for the first
// conversion is reported as "@2".
TEST_F(StringLibTest, FormatStr)
{
    // "%q" wraps the text in quotes and escapes what would break them. In the second "%q" row the
    // backslash is doubled, the line feed gets a backslash in front and the zero byte becomes
    // \000; the \x0a in the expected text comes from the rendering, not from the command. An
    // argument that itself contains "%s" is copied and not read as a format.
    RunCases({
        {"FormatStr", {"%5.1f|%-4d|%x", 3.14159, 7, 255}, "'  3.1|7   |ff'"},
        {"FormatStr", {"%q", "a\"b"}, R"('"a\"b"')"},
        {"FormatStr", {"%q", "a\\\n\0"s}, R"('"a\\\\x0a\000"')"},
        {"FormatStr", {"100%%"}, "'100%'"},
        {"FormatStr", {"%s", "100%s"}, "'100%s'"},
        {"FormatStr", {"%s", 12}, "'12'"},
        {"FormatStr", {"%d", "12"}, "'12'"},
        {"FormatStr", {"%5s|%-3s|%.2s", "ab", "c", "xyz"}, "'   ab|c  |xy'"},
        {"FormatStr", {"%c%c", 72, 105}, "'Hi'"},
        {"FormatStr", {"%e", 12345.678}, "'1.234568e+04'"},
        {"FormatStr", {"%.3f %g", 2.0, 0.5}, "'2.000 0.5'"},
        {"FormatStr", {"%u", -1}, "'4294967295'"},
        {"FormatStr", {"%X", 4294967296.0 + 255}, "'FF'"},
        {"FormatStr", {"%d", 3.9}, "'3'"},
        {"FormatStr", {"%+05d|% d", 42, 7}, "'+0042| 7'"},
        {"FormatStr", {"%s|", "a\0b"s}, "'a\\x00b|'"},
        {"FormatStr", {"%d", 1, 2}, "'1'"},
        {"FormatStr", {"%c|", 0}, "'\\x00|'"},
        {"FormatStr", {"%y", 1}, "error 1055"},
        {"FormatStr", {"%"}, "error 1055"},
        {"FormatStr", {"%0000000000000000000000000000000d", 1}, "error 1055"},
        {"FormatStr", {"%d"}, "error 1138@2"},
        {"FormatStr", {"%s|%s", "a"}, "error 1139@3"},
        {"FormatStr", {"%d", "x"}, "error 1138@2"},
    });
    // A string of 100 bytes or more goes in whole unless a precision cuts it.
    std::string longText(150, 'a');
    // 150 characters already exceed the width of 120, so no padding is added.
    EXPECT_EQ(Call("FormatStr", {"%-120s|", longText}), "'" + longText + "|'");
    EXPECT_EQ(Call("FormatStr", {"%.3s|", longText}), "'aaa|'");
    // One conversion yields at most 511 bytes, however wide or precise it asks to be.
    EXPECT_EQ(Call("FormatStr", {"%600d|", 1}), "'" + std::string(510, ' ') + "1|'");
    // The number has 301 digits before the point and 600 after it, so it is cut at 511 bytes; the
    // other 2 are the quotes of the rendering. In the row before, the width is what gets reduced,
    // as the 1 still stands at the end.
    EXPECT_EQ(Call("FormatStr", {"%.600f", 1e300}).size(), 511u + 2);
}

// The digests work on the raw bytes: "é" has the same answer in both modes, and a zero byte does
// not end the input.
TEST_F(StringLibTest, Digests)
{
    // MD5Str and SHA1Str answer lower-case hexadecimal text, CRC32Str a number, which is why its
    // answers carry no quotes.
    RunCases({
        {"MD5Str", {""}, "'d41d8cd98f00b204e9800998ecf8427e'"},
        {"MD5Str", {"abc"}, "'900150983cd24fb0d6963f7d28e17f72'"},
        {"MD5Str", {"a\0b"s}, "'70350f6027bce3713f6b76473084309b'"},
        {"MD5Str", {"é"}, "'66ddcd97cfdeabb2f6fb8a999b4bc76f'"},
        {"SHA1Str", {""}, "'da39a3ee5e6b4b0d3255bfef95601890afd80709'"},
        {"SHA1Str", {"abc"}, "'a9993e364706816aba3e25717850c26c9cd0d89d'"},
        {"SHA1Str", {"a\0b"s}, "'4a3dec2d1f8245280855c42db0ee4239f917fdb8'"},
        {"CRC32Str", {"123456789"}, "3421780262"},
        {"CRC32Str", {"a\0b"s}, "367556721"},
        {"CRC32Str", {""}, "0"},
        {"MD5Str", {"abc", 1}, "error 1193"},
        {"SHA1Str", {}, "error 1014"},
    });
    // Long inputs cross the engines' 64-byte blocks.
    std::string million(1000000, 'a');
    // A million bytes are exactly 15625 blocks of 64, so the padding needs a block of its own.
    EXPECT_EQ(Call("SHA1Str", {million}), "'34aa973cd4c4daa4f61eeb2bdbad27316534016f'");
    EXPECT_EQ(Call("MD5Str", {million}), "'7707d6ae4e027c70eea2a935c2296f21'");
}

// Too few arguments give 1014 and too many 1193, both without an index. A wrong type gives 1138
// where a number is wanted and 1139 where a string is, and ill-formed UTF-8 gives 1588, each with
// the argument's index.
TEST_F(StringLibTest, ArgumentChecks)
{
    // Numeric text passes as a number elsewhere, as in LeftStr with "2", so only text like "x"
    // fails here. A lone \xff is refused by StrLen in UTF-8 mode but counts as one character in
    // byte mode, and ByteLen takes it in both.
    RunCases({
        {"LeftStr", {"a"}, "error 1014"},
        {"LeftStr", {"a", 1, 1, 1}, "error 1193"},
        {"StrLen", {}, "error 1014"},
        {"LeftStr", {"abc", "x"}, "error 1138@2"},
        {"StrLen", {ListArg({})}, "error 1139@1"},
        {"MidStr", {"abc", 1, 1, "x"}, "error 1138@4"},
        {"FindStr", {"a", "\xff", 1, 0, 1}, "error 1588@2"},
        {"InsertStr", {"a", "\xff", 0, 0, 1}, "error 1588@2"},
        {"StrLen", {"\xff"}, "error 1588@1", "1"},
        {"MidStr", {"a\xff", 0}, "error 1588@1", "'a\\xff'"},
        {"ByteLen", {"\xff"}, "1"},
        {"CompareStr", {"a", "b", 1, 1, 1}, "error 1193"},
    });
}

TEST_F(StringLibTest, EveryCommandIsAGlobalUnderItsLowerCaseName)
{
    int count = 0;
    // The command table ends with an entry whose name is null.
    for (const lvCommandEntry *e = GetStringCommands(); e->name; e++, count++) {
        std::string name = e->name;
        // The cast matters: tolower is undefined for a negative char.
        for (char &c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        PushString(L, name.c_str());
        GetTableValue(L, LV_GLOBALSINDEX);
        EXPECT_EQ(ValueToNativeFunction(L, -1), e->func) << e->name;
        SetStackTop(L, -2);
    }
    // Has to be changed whenever a command is added to the table or removed from it.
    EXPECT_EQ(count, 67);
    // The runtime remembers the table for command-name lookups.
    EXPECT_STREQ(FindCommandName("patternfindstrdirect"), "PatternFindStrDirect");
    // The lookup ignores case, as the all-capital spelling is found as well.
    EXPECT_STREQ(FindCommandLibrary("MD5STR"), "string");
}

TEST_F(StringLibTest, HugeCountsAndPositionsSaturate)
{
    // Far outside the int range, where a plain conversion from double would be undefined
    // behaviour.
    const double huge = 1e300;
    // Counts are cut to what the text holds, so MidStr from 1 gives "bc". A huge start leaves
    // nothing to take, but commands that need a character at the position, such as Asc, answer
    // error 1055. Lengths to be produced are refused instead of cut, as PadNum and RepeatStr show,
    // unless the repeated text is empty. ConvertStr accepts two huge codes because both end up as
    // the same encoding; with opposite signs they differ and error 1303 follows.
    RunCases({
        {"MidStr", {"abc", 1, huge}, "'bc'"},
        {"MidStr", {"abc", huge, 1}, "''"},
        {"MidStr", {"abc", 1, -huge}, "''"},
        {"LeftStr", {"abc", huge}, "'abc'"},
        {"RightStr", {"abc", huge}, "'abc'"},
        {"UnleftStr", {"abc", huge}, "''"},
        {"UnrightStr", {"abc", huge}, "''"},
        {"UnmidStr", {"abc", 1, huge}, "'a'"},
        {"UnmidStr", {"abc", huge, huge}, "'abc'"},
        {"InsertStr", {"abc", "X", huge}, "'abcX'"},
        {"InsertStr", {"abc", "XY", 2, 1}, "'abXY'"},
        {"FindStr", {"abc", "a", 1, huge}, "-1"},
        {"CountStr", {"abc", "a", 1, huge}, "0"},
        {"ReplaceStr", {"abc", "a", "x", 1, huge}, "'abc'"},
        {"ReverseFindStr", {"abc", "a", 1, huge}, "error 1055"},
        {"ReverseFindStr", {"abc", "a", 1, 0.0 / 0.0}, "error 1055"},  // NaN names no position
        {"Asc", {"abc", huge}, "error 1055"},
        {"ByteOffset", {"abc", huge}, "error 1055"},
        {"CharWidth", {"abc", -huge}, "error 1055"},
        {"IsAlpha", {"abc", huge}, "error 1055"},
        {"StrStr", {1.25, huge}, "'1.25'"},
        {"FormatNumber", {1, huge}, "error 1055"},
        // A length past the int range is refused before anything is allocated.
        {"PadNum", {1, -huge}, "error 1039"},
        {"PadNum", {1, huge}, "error 1039"},
        {"PadNum", {1, 1e15}, "error 1039"},
        {"RepeatStr", {"ab", huge}, "error 1000"},
        {"StrStr", {1.25, -huge}, "'1.'"},
        {"RepeatStr", {"", huge}, "''"},
        {"PatternFindStrDirect", {"abc", "a", huge}, "error 1055"},
        {"PatternReplaceStr", {"abc", "%w", "x", huge}, "'xxx' 3"},
        // A base or a type past the int range is none (1039), as a mode is in every library.
        {"ToNumber", {"10", huge}, "error 1039"},
        {"BinStr", {5, huge}, "error 1039"},
        {"ByteVal", {"abcd", huge}, "error 1039"},
        {"ConvertStr", {"a", huge, huge}, "'a'"},
        {"ConvertStr", {"a", huge, -huge}, "error 1303"},
    });
}

// The lists the commands answer from index 0 are made in the room of their table alone,
// their items in its array part and index 0 in a node. Index 0 set first into a table
// without a node for it rehashed the table, which gave its still empty array part up:
// every later item then went through the hash part and a rehash each time it doubled (a
// megabyte's list worked a checked build's processor over a second on a loaded machine),
// holding the hash part and the array part that replaced it at once.
TEST_F(StringLibTest, ListsFromIndexZeroAreMadeInTheRoomOfTheirTable)
{
    const int n = 100000;
    std::string commas;
    // Each "a," ends in a separator, so n of them split into n pieces and a last empty one.
    // StrToArray adds a closing 0 to its n characters. Both lists therefore hold n + 1 items.
    for (int i = 0; i < n; i++) commas += "a,";
    const struct {
        const char *command;
        std::vector<std::string> args;
        int firstType;  // of the item at index 0
    } lists[] = {
        {"strtoarray", {std::string(n, 'x')}, LV_TNUMBER},
        {"splitstr", {commas, ","}, LV_TSTRING},
    };
    for (const auto &c : lists) {
        int base = GetStackTop(L);
        PushString(L, c.command);
        GetTableValue(L, LV_GLOBALSINDEX);
        for (const std::string &a : c.args) PushSizedString(L, a.data(), a.size());
        // n + 1 items from index 0, and some room for the call itself.
        gVMDebug.memoryLimit = L->G->nblocks + sizeof(lvValue) * (n + 2) + 2 * sizeof(lvTableNode) + 64 * 1024;
        int status = ProtectedCall(L, int(c.args.size()), 1, 0);
        // Lifted before the status is checked: a failed ASSERT leaves the test at once, and
        // TearDown does not reset this limit.
        gVMDebug.memoryLimit = 0;
        ASSERT_EQ(status, 0) << c.command;
        // Looks at the table directly in the top stack slot; the pointer is good only while the
        // list stays on the stack.
        const lvTable *t = TabValue(L->top - 1);
        // Items 1 to n fill the array part, so its size must be at least n. Index 0 takes a node,
        // and the bound of 2 below shows that no other items went to the hash part.
        EXPECT_GE(t->sizearray, n) << c.command;
        EXPECT_LE(TableNodeCount(t), 2) << c.command;
        GetTableItemRaw(L, -1, 0);
        EXPECT_EQ(GetValueType(L, -1), c.firstType) << c.command;
        SetStackTop(L, base);
    }
}

// A UTF-8 text is checked once: the machine keeps the answer and the character count
// with the string, and each later command reads only as far as its answer needs. The
// figures are the bytes this thread's UTF-8 check read and the bytes its walks over
// checked text passed (runtime/encoding.h).
TEST_F(StringLibTest, LongTextIsCheckedOnceAndEachCommandReadsWhatItNeeds)
{
    SetUtf8Mode(true);
    // 16 MB of lines of 62 characters in 63 bytes: "é", 60 "x" and a line feed.
    const std::string line = "\xc3\xa9" + std::string(60, 'x') + "\n";
    // 16777216 / 63 gives 266305 whole lines, which are 16777215 bytes and 16510910 characters.
    const size_t lines = (16u << 20) / line.size(), lineChars = 62;
    std::string big;
    big.reserve(lines * line.size());
    for (size_t i = 0; i < lines; i++) big += line;
    // Kept in a global so that each call gets the same string value, along with what the machine
    // has noted about it. A string argument would be pushed anew every time.
    SetGlobalString("big", big);
    // The same bytes with a bad one at the very end, which no command below reads.
    SetGlobalString("bad", big + "\xff");

    // Must be the first command to use the text, as the next line expects the full check to be
    // made in this call.
    EXPECT_EQ(Call("StrLen", {GlobalArg("big")}), std::to_string(lines * lineChars));
    EXPECT_EQ(checkedByCall, big.size()) << "the first command checks the text once";

    const size_t far = 100000 * lineChars, late = (lines - 1000) * lineChars;
    struct Row {
        const char *command;
        std::vector<lvTestArg> args;
        std::string expected;
        uint64_t mostWalked;  // bytes the command may walk to find its positions
    } rows[] = {
        {"StrLen", {GlobalArg("big")}, std::to_string(lines * lineChars), 0},
        // The line walk of the report: a start near the match walks to the start only.
        {"FindStr", {GlobalArg("big"), "\n", 1, 50}, "61", 64},
        {"FindStr", {GlobalArg("big"), "\n", 1, double(far + 5)}, std::to_string(far + 61),
         100000 * line.size() + 64},
        // A start in the second half is found from the end.
        {"FindStr", {GlobalArg("big"), "\n", 1, double(late + 5)}, std::to_string(late + 61),
         1000 * line.size() + 64},
        {"MidStr", {GlobalArg("big"), double(3 * lineChars + 1), 5}, "'xxxxx'", 4 * line.size()},
        {"MidStr", {GlobalArg("big"), double(lines * lineChars)}, "''", 0},
        {"RightStr", {GlobalArg("big"), 3}, "'xx\\x0a'", 3},
        {"Asc", {GlobalArg("big"), 61}, "10", 64},
        {"ByteOffset", {GlobalArg("big"), double(lineChars)}, std::to_string(line.size()), 128},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(Call(r.command, r.args), r.expected) << r.command;
        // Only the short arguments beside it may be checked.
        uint64_t shortBytes = 0;
        // Adds up the literal strings only. A GLOBAL also has text, but that is the variable's
        // name.
        for (const lvTestArg &a : r.args) shortBytes += a.kind == lvTestArg::STRING ? a.text.size() : 0;
        EXPECT_LE(checkedByCall, shortBytes) << r.command << " checked the text again";
        // The limits are upper bounds. Reading up to character 61 passes 62 bytes, for example,
        // which stays within 64.
        EXPECT_LE(walkedByCall, r.mostWalked) << r.command;
    }

    // ReplaceStr reads the whole text once, but does not check it again.
    std::string replaced = Call("ReplaceStr", {GlobalArg("big"), "\xc3\xa9", "e"});
    // The 3 bytes are the two of "é" and the one of "e".
    EXPECT_LE(checkedByCall, 3u);
    EXPECT_EQ(replaced.substr(0, 5), "'exxx");

    // An ill-formed text keeps failing, however little of it a command reads, and its
    // check is not made again either.
    for (int round = 0; round < 2; round++) {
        // Position 0 would find a line feed in the first line, so the error can come only from the
        // check of the whole text.
        EXPECT_EQ(Call("FindStr", {GlobalArg("bad"), "\n", 1, 0}), "error 1588@1");
        // The first round reads the well-formed bytes up to the bad one, which is exactly the
        // length of the good text. The second round uses the remembered failure and reads nothing.
        EXPECT_EQ(checkedByCall, round == 0 ? big.size() : 0u) << "round " << round;
        EXPECT_EQ(Call("MidStr", {GlobalArg("bad"), 0, 1}), "error 1588@1");
        EXPECT_EQ(checkedByCall, 0u);
    }
    // ValidateStr reads it again for the index of the bad character.
    EXPECT_EQ(Call("ValidateStr", {GlobalArg("bad")}), "0 " + std::to_string(lines * lineChars));
}

// The requester engine in C++: the text helpers, the button and font tables, and the
// scripted back-end answering through the routing functions.
#include "ui/requesters.h"
#include "ui/dialog_helper.h"
#include "base/lverrors.h"
#include "runtime/error_detail.h"
#include "runtime/lvplugin.h"
#include "runtime/plugin.h"

#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/test_scratch.h"

// Bare extensions gain "*." and one written with its dot gains just "*", so "png" and ".gif" end
// alike. Both bars and semicolons separate patterns, empty pieces are dropped and blanks around a
// piece are trimmed: " txt | *.md " becomes "*.txt;*.md". With nothing to match on, or with "#?"
// or "*", the result is "*.*".
TEST(RequesterHelpers, PatternToFilter)
{
    struct Case {
        const char *pattern, *filter;
    } cases[] = {{"", "*.*"},
                 {"*", "*.*"},
                 {"#?", "*.*"},
                 {"*.*", "*.*"},
                 {"png", "*.png"},
                 {"png|jpg|.gif", "*.png;*.jpg;*.gif"},
                 {"|png||", "*.png"},
                 {".tar.gz", "*.tar.gz"},
                 // Globs as the reference writes them stay globs: never "*.*.txt".
                 {"*.txt", "*.txt"},
                 {"#?.txt", "*.txt"},
                 {"*.png|*.jpg", "*.png;*.jpg"},
                 {"*.png;*.jpg", "*.png;*.jpg"},
                 {" txt | *.md ", "*.txt;*.md"},
                 {"shot_??.png", "shot_??.png"},
                 {"png|*", "*.png;*.*"}};
    for (const Case &c : cases) EXPECT_EQ(PatternToFilter(c.pattern), c.filter) << c.pattern;
}

// The check accepts text that could still grow into a number, not just finished numbers: a user
// typing "-.5" passes through "-" and "-.", so both must pass. A sign is taken only as a leading
// minus, which is why "+1" and "1-" fail, and a second dot or a leading blank fails too.
TEST(RequesterHelpers, IsNumberText)
{
    struct Case {
        const char *text;
        int number;
    } cases[] = {{"", 1},    {".", 1},   {"-", 1},    {"-.", 1},   {"12", 1},  {"-1.5", 1}, {"12a", 0},
                 {"1.2.3", 0}, {"--1", 0}, {"1-", 0}, {" 1", 0}, {"+1", 0}, {"0.", 1}};
    for (const Case &c : cases) EXPECT_EQ(IsNumberText(c.text), c.number) << c.text;
}

// Lengths here are bytes, and the result is how many of them to keep. The e-acute takes bytes 1
// and 2 of the first text, so a limit of 2 would split it and only 1 byte stays, while a limit of
// 3 keeps it whole. A character that does not fit at all can leave 0.
TEST(RequesterHelpers, CutKeepsWholeCharacters)
{
    struct Case {
        const char *text;
        size_t max, kept;
    } cases[] = {{"h\xC3\xA9llo", 2, 1}, {"h\xC3\xA9llo", 3, 3}, {"abcdef", 3, 3},
                 {"ab", 5, 2},           {"\xE2\x82\xAC", 2, 0}, {"a\xF0\x9F\x98\x80", 4, 1}};
    for (const Case &c : cases) EXPECT_EQ(CutAtCharacter(c.text, c.max), c.kept) << c.text << " " << c.max;
}

// The low bits name the button set and the higher ones the icon. Known sets are matched whatever
// their letter case (1, 2, 4 and 8 here) and other labels give 16. Icons 0 to 4 add 0x20 shifted
// left by the icon, so icon 3 adds 0x100, and icon 9 adds nothing.
TEST(RequesterHelpers, ButtonSetsFlagsAndChoices)
{
    struct Case {
        const char *buttons;
        int icon;
        uint32_t flags;
        std::vector<int> choices;  // for pressed -1 (Escape), 0, 1, 2 ...
    } cases[] = {
        {"OK", 0, 1 | 0x20, {0, 0}},
        {"ok|cancel", 1, 2 | 0x40, {0, 1, 0}},
        {"Yes|No", 4, 4 | 0x200, {0, 1, 0}},
        {"Yes|No|Cancel", 3, 8 | 0x100, {0, 1, 2, 0}},
        {"A|B|C", 2, 16 | 0x80, {0, 1, 2, 0}},
        {"Only", 9, 16, {0, 0}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SystemRequestFlags(c.buttons, c.icon), c.flags) << c.buttons;
        // Entry i holds the choice for pressed button i - 1, so entry 0 is Escape. Buttons count
        // from 1, except that the last one answers 0 just as Escape does: for "Yes|No|Cancel" the
        // buttons 0, 1 and 2 give 1, 2 and 0. A lone button is also the last one, so it gives 0.
        for (size_t i = 0; i < c.choices.size(); i++)
            EXPECT_EQ(ChoiceFromButton(c.buttons, (int)i - 1), c.choices[i]) << c.buttons << " " << i;
    }
}

TEST(RequesterHelpers, FontAnswers)
{
    lvFontAnswer f;
    // The text carries family, size and colour, while the style arrives separately as bits in the
    // second argument. Bit 16 alone sets bold but leaves the weight at 80, so code that needs the
    // weight cannot derive it from bold.
    ParseFontAnswer("Sans|12|255", 1u << 16, &f);
    EXPECT_EQ(f.family, "Sans");
    EXPECT_EQ(f.size, 12);
    EXPECT_EQ(f.colour, 255);
    EXPECT_EQ(f.bold, 1);
    EXPECT_EQ(f.weight, 80);
    EXPECT_EQ(FontDisplayName(f), "Sans");
    ParseFontAnswer("Sans|12|0", 0x40 | 0x1000, &f);  // weight 180, slant 100
    EXPECT_EQ(f.weight, 180);
    EXPECT_EQ(f.slant, 100);
    // The display name spells the weight in several ways before adding the slant, whereas the
    // plain weight of the first answer adds no words to the family.
    EXPECT_EQ(FontDisplayName(f), "Sans Semibold Semi-bold Semi Demibold Demi-bold Demi Italic");
    // A text without bars is all family name. Its 300 bytes are cut to 255 rather than refused.
    std::string longName(300, 'x');
    ParseFontAnswer(longName.c_str(), 0, &f);
    EXPECT_EQ(f.family.size(), 255u);
}

// ---- The scripted back-end ---------------------------------------------------------------

class ScriptedRequesters : public testing::Test {
protected:
    // Holds the two files the script works with: the answers the back-end reads and the log it
    // writes. Each test gets its own folder, so neither file carries over from another test.
    lvScratchFolder dir;
    std::string answers, log;
    void SetUp() override
    {
        dir = lvScratchFolder("lv_requesters_");
        // An empty path would turn the names below into "/answers" and "/log" at the root of the
        // file system, so the test stops here instead.
        ASSERT_FALSE(dir.path.empty());
        answers = dir.path + "/answers";
        log = dir.path + "/log";
    }
    // Sets the script up for one test: each line answers one request, in the order the requests
    // are made. It has to run before the first Route call, since it also starts the requesters and
    // checks that the scripted row is the one in use.
    void Answer(const std::vector<std::string> &lines)
    {
        std::ofstream out(answers);
        for (const std::string &l : lines) out << l << "\n";
        // Closing writes out the buffered lines before the back-end is given the file, which could
        // otherwise look empty or cut short.
        out.close();
        SetScriptedRequesterFiles(answers.c_str(), log.c_str());
        ASSERT_EQ(InitRequesters(), 0);
        ASSERT_STREQ(RequesterBackend()->name, "script");
    }
    // Reads the file afresh at each call, so a test can compare the number of lines before and
    // after a request. When no log has been written yet the result is simply empty.
    std::vector<std::string> Log()
    {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    void TearDown() override
    {
        // The script's file names and the last chosen file and folder outlive a single request, so
        // all of them are reset here. Otherwise a later test could start with this test's choice.
        SetScriptedRequesterFiles(nullptr, nullptr);
        ShutdownRequesters();
        LastRequestedFile().clear();
        LastRequestedPath().clear();
    }
};

TEST_F(ScriptedRequesters, SystemChoicesByButtonLabel)
{
    struct Case {
        const char *buttons, *answer;
        int choice;
    } cases[] = {{"Yes|No|Cancel", "No", 2}, {"Yes|No|Cancel", "cancel", 0}, {"A|B|C", "a", 1},
                 {"A|B|C", "B", 2},         {"A|B|C", "C", 0},              {"OK|Cancel", "OK", 1}};
    std::vector<std::string> lines;
    for (const Case &c : cases) lines.push_back(c.answer);
    Answer(lines);
    for (const Case &c : cases) {
        // No case expects -5, so a request that returns 0 without storing its choice is caught by
        // the next check.
        int choice = -5;
        EXPECT_EQ(RouteSystemRequest(nullptr, nullptr, "T", "B", c.buttons, 0, 1, &choice), 0);
        EXPECT_EQ(choice, c.choice) << c.buttons << " " << c.answer;
    }
    int choice;
    // No answer left: at once, an error.
    EXPECT_EQ(RouteSystemRequest(nullptr, nullptr, "T", "B", "OK", 0, 1, &choice), ERR_UNSUPPORTEDFEAT);
    // The buttons text is logged as it was given, with its own bars, so this line cannot be split
    // on bars into a fixed number of fields.
    EXPECT_EQ(Log()[0], "system|T|B|Yes|No|Cancel|0");
}

TEST_F(ScriptedRequesters, FilesKeepEachFullPathAndTheLastChoice)
{
    // One line can answer with several paths, separated by bars. The last answer is a single path
    // of 1101 bytes, which is past the field size.
    Answer({"/a/one.txt|/b/two.txt", "/c/three.png", "cancel", std::string("/") + std::string(1100, 'x')});
    std::vector<std::string> paths;
    // The filter's "png|jpg" goes through the same conversion as a plain pattern, so it shows up
    // in the log as "Pictures:*.png;*.jpg".
    lvFileFilter png = {nullptr, "Pictures", "png|jpg", "", 0};
    ASSERT_EQ(RouteFileRequest(nullptr, nullptr, "T", "txt", 1, 0, nullptr, nullptr, nullptr, nullptr, 1, &paths), 0);
    // Files from two folders stay in their folders.
    EXPECT_EQ(paths, (std::vector<std::string>{"/a/one.txt", "/b/two.txt"}));
    // When several files are chosen, the first one is remembered as the last requested file.
    EXPECT_EQ(LastRequestedFile(), "/a/one.txt");
    ASSERT_EQ(RouteFileRequest(nullptr, nullptr, "T", "", 0, 0, "/c", "x.png", &png, nullptr, 1, &paths), 0);
    EXPECT_EQ(paths, (std::vector<std::string>{"/c/three.png"}));
    // Cancelling is not an error: the call returns 0, empties the paths left from the request
    // before, and leaves the remembered file alone.
    ASSERT_EQ(RouteFileRequest(nullptr, nullptr, "T", "", 0, 0, nullptr, nullptr, nullptr, nullptr, 1, &paths), 0);
    EXPECT_TRUE(paths.empty());
    EXPECT_EQ(LastRequestedFile(), "/c/three.png");
    // A path too long for the script's 1024-byte fields is refused, never cut.
    EXPECT_EQ(RouteFileRequest(nullptr, nullptr, "T", "", 0, 0, nullptr, nullptr, nullptr, nullptr, 1, &paths),
              ERR_WRONGUSAGE);
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u);
    // The three bars at the end enclose the folder, the file name and the filters. Null arguments
    // are logged as empty fields, so the layout stays the same.
    EXPECT_EQ(log[0], "file|T|*.txt|1|||");
    EXPECT_EQ(log[1], "file|T|*.*|0|/c|x.png|Pictures:*.png;*.jpg");
}

TEST_F(ScriptedRequesters, StringTypingNumericalAndMaximumLength)
{
    Answer({"12a", "-1.5", "h\xC3\xA9llo", "<ok>", "cancel"});
    std::string out;
    int confirmed;
    // The 3 makes the field numeric. The scripted answer passes through the same typing rule as a
    // real field: "1" and "12" are accepted, then "12a" is no number and the "a" is dropped.
    ASSERT_EQ(RouteStringRequest(nullptr, nullptr, "T", "B", "", 3, 0, 0, nullptr, 1, &out, &confirmed), 0);
    EXPECT_EQ(out, "12");  // the letter is refused as the field would refuse it
    ASSERT_EQ(RouteStringRequest(nullptr, nullptr, "T", "B", "", 3, 0, 0, nullptr, 1, &out, &confirmed), 0);
    EXPECT_EQ(out, "-1.5");
    // The 2 is a maximum length in bytes. The e-acute would end at byte 3, so the cut falls back
    // to the single byte before it.
    ASSERT_EQ(RouteStringRequest(nullptr, nullptr, "T", "B", "", 0, 2, 0, nullptr, 1, &out, &confirmed), 0);
    EXPECT_EQ(out, "h");  // not half an e-acute
    // The answer "<ok>" confirms the field as it stands, which returns the default text.
    ASSERT_EQ(RouteStringRequest(nullptr, nullptr, "T", "B", "dflt", 0, 0, 1, nullptr, 1, &out, &confirmed), 0);
    EXPECT_EQ(out, "dflt");
    EXPECT_EQ(confirmed, 1);
    // Cancelling returns an empty text and not the default. A confirmed empty field would look the
    // same, so callers must use the confirmed flag to tell them apart.
    ASSERT_EQ(RouteStringRequest(nullptr, nullptr, "T", "B", "dflt", 0, 0, 0, nullptr, 1, &out, &confirmed), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(confirmed, 0);
    EXPECT_EQ(Log()[3], "string|T|B|dflt|0|0|1");
}

TEST_F(ScriptedRequesters, ListFontColourPath)
{
    Answer({"2", "cancel", "DejaVu Sans|14|700|1", "0x336699", "cancel", "/home/x", "cancel"});
    // Each entry ends with a NUL and one more NUL ends the list. The length 7 has to be given,
    // because a string built from the bare literal would stop at the first NUL and hold only "a".
    std::string items("a\0b\0c\0\0", 7);
    int index;
    ASSERT_EQ(RouteListRequest(nullptr, nullptr, "T", "B", items, 1, nullptr, 1, &index), 0);
    // Indexes count from 0, so the answer "2" picks "c". A cancelled list gives -1, which no entry
    // can have.
    EXPECT_EQ(index, 2);
    ASSERT_EQ(RouteListRequest(nullptr, nullptr, "T", "B", items, -1, nullptr, 1, &index), 0);
    EXPECT_EQ(index, -1);
    lvFontAnswer font;
    // The script gives family, size, weight and italic. The weight is translated to another scale,
    // 700 becoming 200, and the italic 1 becomes a slant of 100. Underline is not part of the
    // answer and stays 0.
    ASSERT_EQ(RouteFontRequest(nullptr, nullptr, "T", "Sans", 12, nullptr, 1, &font), 0);
    EXPECT_EQ(font.family, "DejaVu Sans");
    EXPECT_EQ(font.size, 14);
    EXPECT_EQ(font.weight, 200);  // 600 and above is bold
    EXPECT_EQ(font.slant, 100);
    EXPECT_EQ(font.bold, 1);
    EXPECT_EQ(font.italic, 1);
    EXPECT_EQ(font.underline, 0);
    int32_t colour;
    ASSERT_EQ(RouteColorRequest(nullptr, nullptr, "T", -1, nullptr, 1, &colour), 0);
    EXPECT_EQ(colour, 0x336699);
    // A cancelled request gives -1 even though the dialog started from colour 5; the starting
    // colour is never handed back as if it had been chosen.
    ASSERT_EQ(RouteColorRequest(nullptr, nullptr, "T", 5, nullptr, 1, &colour), 0);
    EXPECT_EQ(colour, -1);
    std::string folder;
    int chosen;
    ASSERT_EQ(RoutePathRequest(nullptr, nullptr, "T", 0, nullptr, nullptr, 1, &folder, &chosen), 0);
    EXPECT_EQ(folder, "/home/x");
    EXPECT_EQ(LastRequestedPath(), "/home/x");
    // The starting folder "/tmp" is not a choice. After cancelling, the remembered path is still
    // the one chosen before.
    ASSERT_EQ(RoutePathRequest(nullptr, nullptr, "T", 0, "/tmp", nullptr, 1, &folder, &chosen), 0);
    EXPECT_EQ(chosen, 0);
    EXPECT_EQ(LastRequestedPath(), "/home/x");
    EXPECT_EQ(Log()[0], "list|T|B|a,b,c|1");
}

// Each requester takes its arguments up to the limits and refuses one byte, entry or
// pattern more before its dialog is asked for (the scripted row logs every dialog it is
// asked for), with the detail naming what is too big.
TEST_F(ScriptedRequesters, ArgumentsPastTheLimitsAreRefusedBeforeTheDialog)
{
    int choice = 0, index = 0, confirmed = 0;
    int32_t colour = 0;
    std::string text;
    std::vector<std::string> paths;
    auto repeated = [](const std::string &unit, size_t count) {
        std::string out;
        for (size_t i = 0; i < count; i++) out += unit;
        return out;
    };
    // Kept outside the table because the filters are chained by pointers into this vector: it must
    // stay alive and unmoved until the route call returns. Each case therefore assigns all its
    // entries first and links them afterwards.
    std::vector<lvFileFilter> filterList;
    const struct {
        const char *name;
        size_t limit;
        std::function<int(size_t)> ask;  // with that many bytes, entries or patterns
        const char *detail;              // one past the limit
    } cases[] = {
        {"title", LV_REQ_TITLE_MOST,
         [&](size_t n) { return RouteColorRequest(nullptr, nullptr, std::string(n, 't').c_str(), -1, nullptr, 1, &colour); },
         "the title holds 4097 bytes, more than the 4096 a dialog takes"},
        {"body", LV_REQ_TEXT_MOST,
         [&](size_t n) {
             return RouteSystemRequest(nullptr, nullptr, "T", std::string(n, 'b').c_str(), "OK", 0, 1, &choice);
         },
         "the body holds 65537 bytes, more than the 65536 a dialog takes"},
        {"buttons", LV_REQ_BUTTONS_MOST,
         [&](size_t n) {
             std::string buttons = repeated("B|", n);
             // Dropping the trailing bar leaves exactly n labels with n - 1 bars between them.
             buttons.pop_back();
             return RouteSystemRequest(nullptr, nullptr, "T", "B", buttons.c_str(), 0, 1, &choice);
         },
         "the buttons text names 33 buttons, more than the 32 a dialog takes"},
        {"default text", LV_REQ_TEXT_MOST,
         [&](size_t n) {
             return RouteStringRequest(nullptr, nullptr, "T", "B", std::string(n, 'd').c_str(), 0, 0, 0, nullptr, 1,
                                       &text, &confirmed);
         },
         "the default text holds 65537 bytes, more than the 65536 a dialog takes"},
        {"entries", LV_REQ_ITEMS_MOST,
         [&](size_t n) {
             // The length 2 keeps the NUL that belongs to each entry, and the NUL added at the end
             // closes the list.
             return RouteListRequest(nullptr, nullptr, "T", "B", repeated(std::string("e\0", 2), n) + '\0', -1,
                                     nullptr, 1, &index);
         },
         "the list holds 65537 entries, more than the 65536 a dialog takes"},
        {"entry text", LV_REQ_ITEMTEXT_MOST,
         [&](size_t n) {
             // One NUL ends the entry and the other the list. Neither counts towards the limit, so
             // exactly the limit in letters is still accepted.
             return RouteListRequest(nullptr, nullptr, "T", "B", std::string(n, 'e') + std::string(2, '\0'), -1,
                                     nullptr, 1, &index);
         },
         "the list's entries hold 4194305 bytes, more than the 4194304 a dialog takes"},
        {"filters", LV_REQ_FILTERS_MOST,
         [&](size_t n) {
             filterList.assign(n, lvFileFilter{nullptr, "d", "*.a", "", 0});
             // The last filter keeps its null next pointer, which ends the chain.
             for (size_t i = 0; i + 1 < n; i++) filterList[i].next = &filterList[i + 1];
             return RouteFileRequest(nullptr, nullptr, "T", "", 0, 0, nullptr, nullptr, &filterList[0], nullptr, 1,
                                     &paths);
         },
         "the filters hold 257 entries, more than the 256 a dialog takes"},
        {"patterns of the filters", LV_REQ_PATTERNS_MOST,
         [&](size_t n) {
             // Eight patterns a filter, the last one holding what is left.
             filterList.assign((n + 7) / 8, lvFileFilter{nullptr, "d", "a;b;c;d;e;f;g;h", "", 0});
             // With n = 1025 there are (1025 + 7) / 8 = 129 filters; 128 of them hold 1024
             // patterns and the last holds 1. With n = 1024 the last of 128 holds 8. Both counts
             // stay below the limit on filters, so only the pattern limit can refuse.
             filterList.back().filter = repeated("z|", n - 8 * (filterList.size() - 1));
             for (size_t i = 0; i + 1 < filterList.size(); i++) filterList[i].next = &filterList[i + 1];
             return RouteFileRequest(nullptr, nullptr, "T", "", 0, 0, nullptr, nullptr, &filterList[0], nullptr, 1,
                                     &paths);
         },
         "the filters hold 1025 patterns, more than the 1024 a dialog takes"},
        {"an entry's filter", LV_REQ_TEXT_MOST,
         [&](size_t n) {
             // One pattern as long as asked: counted in bytes, not patterns.
             filterList.assign(1, lvFileFilter{nullptr, "d", "*." + std::string(n - 2, 'x'), "", 0});
             return RouteFileRequest(nullptr, nullptr, "T", "", 0, 0, nullptr, nullptr, &filterList[0], nullptr, 1,
                                     &paths);
         },
         "a filter's filter holds 65537 bytes, more than the 65536 a dialog takes"},
        {"an entry's description", LV_REQ_TEXT_MOST,
         [&](size_t n) {
             filterList.assign(1, lvFileFilter{nullptr, std::string(n, 'd'), "*.a", "", 0});
             return RouteFileRequest(nullptr, nullptr, "T", "", 0, 0, nullptr, nullptr, &filterList[0], nullptr, 1,
                                     &paths);
         },
         "a filter's description holds 65537 bytes, more than the 65536 a dialog takes"},
        {"patterns of the pattern text", LV_REQ_PATTERNS_MOST,
         [&](size_t n) {
             return RouteFileRequest(nullptr, nullptr, "T", repeated("*.x;", n).c_str(), 0, 0, nullptr, nullptr,
                                     nullptr, nullptr, 1, &paths);
         },
         "the pattern holds 1025 patterns, more than the 1024 a dialog takes"},
    };
    // One answer for each case is enough: the call at the limit uses it up, and the refused call
    // must not take any. If one did, the script would run out before the last case.
    Answer(std::vector<std::string>(std::size(cases), "cancel"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.ask(c.limit), 0);
        size_t asked = Log().size();
        EXPECT_EQ(c.ask(c.limit + 1), ERR_OUTOFRANGE);
        // The log is the proof that the refusal came first: an error returned after the dialog had
        // been asked for would have added a line.
        EXPECT_EQ(Log().size(), asked) << "the dialog was asked for";
        const char *detail = GetErrorDetail(ERR_OUTOFRANGE);
        EXPECT_STREQ(detail ? detail : "", c.detail);
    }
}

// Plug-ins ask through the same routing: the choice, and paths copied only when whole.
TEST_F(ScriptedRequesters, PluginInterfaceSlotsRouteLikeTheScript)
{
    const lvApiRequesters *slots = GetPluginApi()->requesters;
    SetPluginRequesterEntries(nullptr);
    // The junk shows that the buffer is emptied even when no requester entries are installed, so a
    // plug-in never reads old bytes as a path.
    char buffer[16] = "junk";
    EXPECT_EQ(slots->SystemRequest("T", "B", "Yes|No"), 0);
    EXPECT_EQ(slots->FileRequest("T", nullptr, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    InstallPluginRequesterEntries();
    Answer({"No", "Yes", "/a/b.txt", "/a/much/too/long/for/it.txt", "cancel", "/folder"});
    EXPECT_EQ(slots->SystemRequest("T", "B", "Yes|No"), 0);
    EXPECT_EQ(slots->SystemRequest("T", "B", "Yes|No"), 1);
    // "/a/b.txt" takes 9 bytes with its NUL and fits the buffer of 16. The next path is longer
    // than that, so the slot reports 0 and an empty buffer, the same as for a cancelled dialog.
    // Its answer is used up all the same.
    EXPECT_EQ(slots->FileRequest("Open", "txt", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "/a/b.txt");
    EXPECT_EQ(slots->FileRequest("Open", nullptr, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(slots->PathRequest("Folder", buffer, sizeof buffer), 0);
    EXPECT_EQ(slots->PathRequest("Folder", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "/folder");
    // Nothing left to answer: no choice, nothing chosen.
    EXPECT_EQ(slots->SystemRequest("T", "B", "Yes|No"), 0);
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[2], "file|Open|*.txt|0|||");
    // The entries belong to the whole process, not to the fixture, so the test removes them
    // itself.
    SetPluginRequesterEntries(nullptr);
}

// ---- The dialog helper's frames ------------------------------------------------------------

namespace {

// Fills the request with values that a careless encoding would lose: a NUL inside a text, an empty
// entry between two others, an empty description, negative numbers, a fractional size and a window
// number wider than 16 bits.
lvGtkRequest FullRequest()
{
    lvGtkRequest r{};
    r.kind = LV_GTK_LIST;
    r.title = "T\xC3\xADtulo";
    // The length counts the NUL in the middle: 4 + 1 + 3 = 8 bytes. It shows that texts travel by
    // length and not up to a terminator.
    r.body = std::string("with\0nul", 8);
    r.text = "text";
    r.path = "/a/b";
    r.file = "c.png";
    r.classInstance = "quiz";
    r.className = "lumivarra";
    r.mode = 2;
    r.numeric = 1;
    r.maxLength = 7;
    r.password = 1;
    r.filters = {{"Pictures", "*.png;*.jpg"}, {"", "*.*"}};
    r.items = {"red", "", "blue"};
    r.active = -1;
    r.size = 12.5;
    r.colour = 0x123456;
    r.parentWindow = 0x4A00007UL;
    r.x = -3;
    r.y = LV_GTK_NOPOSITION;
    r.width = 420;
    r.height = 0;
    return r;
}

}  // namespace

// A request and an answer cross whole, whatever pieces the bytes arrive in.
TEST(DialogFrames, RequestsAndAnswersCrossWholeInAnyPieces)
{
    const lvGtkRequest sent = FullRequest();
    std::string bytes = DialogFrame(EncodeDialogRequest(sent, 1));
    // The answer starts as a copy of the request and then gains the answer fields, so one struct
    // serves both directions. Only the fields set below are checked after decoding.
    lvGtkRequest answer = sent;
    answer.accepted = 1;
    answer.paths = {"/x/one.png", "/y/two words.jpg"};
    answer.answerText = "DejaVu Sans";
    answer.index = 2;
    answer.answerSize = 17.25;
    answer.weight = 700;
    answer.italic = 1;
    answer.answerColour = 0x336699;
    bytes += DialogFrame(EncodeDialogAnswer(1579, answer)) + DialogFrame("C");
    lvDialogFrames frames;
    std::vector<std::string> bodies;
    // Feeding single bytes is the hardest split: every length and every body arrives in pieces.
    // Next gives a positive result only once a frame is whole, and the loop around it takes out
    // all frames that are ready.
    for (char c : bytes) {
        frames.buffer += c;
        std::string body;
        while (frames.Next(&body) > 0) bodies.push_back(body);
    }
    ASSERT_EQ(bodies.size(), 3u);
    lvGtkRequest got{};
    int diagnostics = 0;
    ASSERT_TRUE(DecodeDialogRequest(bodies[0], &got, &diagnostics));
    EXPECT_EQ(diagnostics, 1);
    EXPECT_EQ(got.kind, sent.kind);
    EXPECT_EQ(got.title, sent.title);
    EXPECT_EQ(got.body, sent.body);
    EXPECT_EQ(got.path + got.file + got.text, sent.path + sent.file + sent.text);
    EXPECT_EQ(got.classInstance + "." + got.className, "quiz.lumivarra");
    EXPECT_EQ(got.items, sent.items);
    ASSERT_EQ(got.filters.size(), 2u);
    EXPECT_EQ(got.filters[0].patterns, "*.png;*.jpg");
    EXPECT_EQ(got.filters[1].description, "");
    // 12.5 and 17.25 have exact binary forms, so a plain comparison is enough here.
    EXPECT_EQ(got.size, 12.5);
    EXPECT_EQ(got.parentWindow, sent.parentWindow);
    EXPECT_EQ(std::vector<int>({got.mode, got.numeric, got.maxLength, got.password, got.active, got.colour, got.x,
                                got.y, got.width, got.height}),
              std::vector<int>({2, 1, 7, 1, -1, 0x123456, -3, LV_GTK_NOPOSITION, 420, 0}));
    lvGtkRequest read{};
    int code = 0;
    ASSERT_TRUE(DecodeDialogAnswer(bodies[1], &code, &read));
    EXPECT_EQ(code, 1579);
    EXPECT_EQ(read.paths, answer.paths);
    EXPECT_EQ(read.answerText, "DejaVu Sans");
    EXPECT_EQ(std::vector<double>({(double)read.accepted, (double)read.index, read.answerSize, (double)read.weight,
                                   (double)read.italic, (double)read.answerColour}),
              std::vector<double>({1, 2, 17.25, 700, 1, 0x336699}));
    EXPECT_EQ(bodies[2], "C");
}

// What the other process sends is checked before it is used: a body cut anywhere, a count
// or a text length past the body's end, bytes left over, an unknown kind; a frame longer
// than the limit stops the reading for good.
TEST(DialogFrames, MalformedBodiesAndFramesAreRefused)
{
    const std::string request = EncodeDialogRequest(FullRequest(), 0);
    lvGtkRequest r{};
    int diagnostics = 0;
    // Every shorter length is tried, from the empty body to one byte missing, so no field may be
    // read without first checking that its bytes are there.
    for (size_t cut = 0; cut < request.size(); cut++)
        EXPECT_FALSE(DecodeDialogRequest(request.substr(0, cut), &r, &diagnostics)) << "cut at " << cut;
    EXPECT_FALSE(DecodeDialogRequest(request + "x", &r, &diagnostics));
    std::string unknownKind = request;
    unknownKind[5] = 99;  // the kind follows the kind byte and the diagnostics switch
    EXPECT_FALSE(DecodeDialogRequest(unknownKind, &r, &diagnostics));
    const std::string answer = EncodeDialogAnswer(0, FullRequest());
    int code = 0;
    for (size_t cut = 0; cut < answer.size(); cut++)
        EXPECT_FALSE(DecodeDialogAnswer(answer.substr(0, cut), &code, &r)) << "cut at " << cut;
    // A path count of four billion in an answer of a few bytes.
    std::string huge = answer;
    // These four bytes are the path count, which now reads as 4294967295. It has to be checked
    // against the bytes that remain before any room is made for the paths.
    for (int i = 9; i < 13; i++) huge[i] = (char)0xFF;
    EXPECT_FALSE(DecodeDialogAnswer(huge, &code, &r));
    EXPECT_TRUE(r.paths.empty());
    // A well-formed request is still no answer.
    EXPECT_FALSE(DecodeDialogAnswer(request, &code, &r));

    lvDialogFrames frames;
    std::string body;
    uint32_t tooLong = kDialogFrameLimit + 1;
    // The length is written as its four raw bytes in this machine's order, ahead of the body. It
    // is judged as soon as it is there, without waiting for the body to arrive.
    frames.buffer = std::string(reinterpret_cast<const char *>(&tooLong), 4) + "A";
    EXPECT_EQ(frames.Next(&body), -1);
    // The frame is good this time, but the object remembers the failure. After a bad length the
    // place where the next frame starts cannot be known.
    frames.buffer = DialogFrame("C");
    EXPECT_EQ(frames.Next(&body), -1) << "nothing is read after a bad length";
    // A new object is needed, since the one above no longer reads. A length of 0 is refused too: a
    // body holds at least its kind byte.
    lvDialogFrames empty;
    empty.buffer = std::string(4, '\0');
    EXPECT_EQ(empty.Next(&body), -1);
}

// What DISPLAY names on this machine: the number of its socket, or -1 for a display
// elsewhere and any malformed text.
TEST(DialogServerSocket, LocalDisplayNumbers)
{
    // A local display has no host or "unix" before a single colon, then digits up to 65535, and
    // optionally a dot and a screen number, which is checked but does not change the result. Even
    // "localhost" counts as elsewhere, because it names a network connection and not the local
    // socket.
    const struct {
        const char *display;
        int number;
    } cases[] = {
        {":0", 0},          {":12", 12},         {":12.1", 12},       {"unix:3", 3},       {"unix/:4.0", 4},
        {"unix/unix:5", 5}, {"host:0", -1},      {"localhost:1", -1}, {"tcp/host:1", -1},  {"inet6/[::1]:2", -1},
        {"host::0", -1},    {"", -1},            {":", -1},           {":x", -1},          {":1.", -1},
        {":1.a", -1},       {":1 ", -1},         {":-1", -1},         {":65536", -1},      {":99999999999999", -1},
        {"0", -1},          {":1.0.0", -1},      {":1.1234567", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(LocalDisplayNumber(c.display), c.number) << '"' << c.display << '"';
    // DISPLAY may be unset, and then there is no text at all.
    EXPECT_EQ(LocalDisplayNumber(nullptr), -1);
}

namespace {

// A server of the test's own on the abstract socket of a display number no server uses:
// it answers a connection's first bytes with a whole setup reply, closes it without a
// word, or keeps it unanswered.
struct lvFakeDisplay {
    // PART differs from SILENT in sending one byte of a reply before it goes quiet. In both, the
    // connection stays open.
    enum Mode { ANSWER, CLOSE, SILENT, PART } mode;
    int number = -1, listener = -1;
    std::thread thread;
    std::atomic<bool> quit{false};

    // Finds a free display number, listens on it and starts the answering thread. It returns false
    // when no number could be had. Call it once for each object: assigning to a thread that is
    // still running would end the program.
    bool Start(Mode m)
    {
        mode = m;
        // Starting from the process number keeps test programs that run side by side apart:
        // process 12345 starts at 6345. At least 1001 numbers are left to try from any start.
        for (int n = 6000 + getpid() % 2000; n < 9000 && listener < 0; n++) {
            // Only a clear 0, nothing there, lets the number be used. One that answers or stays
            // unknown is skipped.
            if (DisplayServerAnswers((":" + std::to_string(n)).c_str(), 0, nullptr, nullptr) != 0) continue;
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a = {};
            a.sun_family = AF_UNIX;
            std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
            // The first byte of sun_path stays NUL, which on Linux puts the name in the abstract
            // space: no file is made and none has to be removed.
            memcpy(a.sun_path + 1, path.c_str(), path.size());
            // The length ends with the last letter of the name. Abstract names are compared over
            // their full length, so passing the size of the whole struct would bind a different
            // name, padded with zeros.
            if (bind(fd, (sockaddr *)&a, (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0 &&
                listen(fd, 4) == 0) {
                listener = fd;
                number = n;
            } else {
                close(fd);
            }
        }
        if (listener < 0) return false;
        // The socket already listens when the thread starts, so a client may connect as soon as
        // Start returns. The thread uses this object directly, so the object must not move or go
        // away before the join in the destructor.
        thread = std::thread([this] {
            std::vector<int> kept;
            while (!quit) {
                pollfd p = {listener, POLLIN, 0};
                // The wait is short so that the thread looks at quit about every 20 milliseconds
                // even when nobody connects.
                if (poll(&p, 1, 20) <= 0) continue;
                int c = accept(listener, nullptr, nullptr);
                if (c < 0) continue;
                char setup[12];
                // The fixed part of an X setup request is 12 bytes, and waiting for all of them
                // means that the reply comes only after a real request. In the reply, \13 is octal
                // for 11, the major version of the protocol.
                if (mode == ANSWER && recv(c, setup, sizeof setup, MSG_WAITALL) == (ssize_t)sizeof setup) {
                    // A refusal for want of authorisation, with no reason: a whole reply.
                    (void)!send(c, "\0\0\13\0\0\0\0\0", 8, MSG_NOSIGNAL);
                }
                if (mode == PART && recv(c, setup, sizeof setup, MSG_WAITALL) == (ssize_t)sizeof setup)
                    (void)!send(c, "\1", 1, MSG_NOSIGNAL);  // a success's first byte, and nothing after
                // A kept connection stays open until the thread ends. Closing it would look like a
                // server that hung up, which gives a different result.
                if (mode == SILENT || mode == PART) kept.push_back(c);
                else close(c);
            }
            for (int c : kept) close(c);
        });
        return true;
    }
    std::string Name() const { return ":" + std::to_string(number) + ".0"; }
    ~lvFakeDisplay()
    {
        // The order matters: the flag ends the loop, the join waits for it, and only then is the
        // listener closed, so the thread never polls a closed descriptor. After a failed Start
        // there is no thread to join.
        quit = true;
        if (thread.joinable()) thread.join();
        if (listener >= 0) close(listener);
    }
};

std::atomic<int> stopAsked{0};
int StopAsked(void) { return stopAsked.load(); }

}  // namespace

// The runtime's own look at the display server: one that answers the X setup is there,
// and its process is named; another process listening where a given one was is not the
// server asked for; nothing listening, or a connection closed without a word, is no
// server; a silent one, or one that sent part of its answer, is not known once the wait
// is over, or at a stop request.
TEST(DialogServerSocket, AServerIsThereOnlyWhenItAnswers)
{
    {
        lvFakeDisplay server;
        ASSERT_TRUE(server.Start(lvFakeDisplay::ANSWER));
        // A 0 going in means that any process will do, and the call stores the one it found. The
        // fake server is a thread of this program, so that is the test's own process number.
        int process = 0;
        EXPECT_EQ(DisplayServerAnswers(server.Name().c_str(), 5000, nullptr, &process), 1);
        EXPECT_EQ(process, (int)getpid());
        // A number other than 0 is an expectation. The server still answers, but as a different
        // process, so the result is 0.
        process = (int)getpid() + 1;  // the server seen before was another process
        EXPECT_EQ(DisplayServerAnswers(server.Name().c_str(), 5000, nullptr, &process), 0);
    }
    {
        // Held by pointer so that the server can be ended halfway through the block, after its
        // name has been copied.
        auto server = std::make_unique<lvFakeDisplay>();
        ASSERT_TRUE(server->Start(lvFakeDisplay::CLOSE));
        std::string name = server->Name();
        EXPECT_EQ(DisplayServerAnswers(name.c_str(), 5000, nullptr, nullptr), 0);
        server.reset();
        EXPECT_EQ(DisplayServerAnswers(name.c_str(), 5000, nullptr, nullptr), 0) << "nothing listens";
    }
    {
        lvFakeDisplay server;
        ASSERT_TRUE(server.Start(lvFakeDisplay::SILENT));
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(DisplayServerAnswers(server.Name().c_str(), 300, nullptr, nullptr), -1);
        // The lower bound shows that the call waited and did not give up at once; 50 milliseconds
        // are left as slack for the clocks.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
        // Cleared before the thread starts, so only the stopper can raise it, some 200
        // milliseconds into the wait.
        stopAsked = 0;
        std::thread stopper([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stopAsked = 1;
        });
        start = std::chrono::steady_clock::now();
        // The wait allows a full minute, so returning within 5 seconds can only come from the stop
        // request being seen while waiting.
        EXPECT_EQ(DisplayServerAnswers(server.Name().c_str(), 60000, StopAsked, nullptr), -1);
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the stop was not seen";
    }
    {
        lvFakeDisplay server;
        ASSERT_TRUE(server.Start(lvFakeDisplay::PART));
        EXPECT_EQ(DisplayServerAnswers(server.Name().c_str(), 300, nullptr, nullptr), -1) << "part of an answer";
    }
    // A display on another host is not looked at, so the result is -1, not known, and not 0, which
    // would claim that no server is there.
    EXPECT_EQ(DisplayServerAnswers("otherhost:0", 100, nullptr, nullptr), -1);
}

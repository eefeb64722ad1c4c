// media_churn_test.cpp - the runtime executable opens, plays, stops and closes one native
// video a few hundred times (videochurn.lvs): its resident memory stays where the first
// video left it. Beside it the script's own churn (tablechurn.lvs): large tables made and
// collected in a loop reuse the memory the last ones left, and it stays bounded; and what
// a script lets go goes back to the system (letgo.lvs, shortstrings.lvs).
#include "tests/media/media_fixtures.h"
#include "tests/ui/events_run.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/prctl.h>
#include <vector>

namespace {

// Every thread a video makes (five of the player's, eight of the decoder's) ends at its
// stop or close, and the C library hands its arena to the next thread made. While those
// arenas kept every page any thread had used in them, the memory rose by a few megabytes
// over such a run (67.5 MB after the first video, 74 to 77.6 MB after 276, on two cores
// with 16 or 64 arenas); it now stays within one megabyte of the first.
//
// The run is made without transparent huge pages. The runtime asks for them for its
// large blocks (a megabyte or more, their mappings rounded up to a whole 2 MB page when
// their tail fills half of one), and whether the system gives a new mapping a huge page
// at its first touch, or 4 KB pages for the part touched, depends on the free memory the
// machine's other processes left: on cores shared with a suite and stress-ng a block's
// new mapping now and then got a huge page where the last one had not, and the resident
// memory rose by 2 MB each time (47 to 51.6 MB by the 176th open in one such run; in
// others 4 to 6 MB sat in huge pages, while the allocator's memory in use after each
// close and the blocks live stayed the same). Without them the pages counted are the
// ones the runtime touched, and the run stays within 2.5 MB of its first video there.
TEST(VideoChurn, ResidentMemoryStaysWhereTheFirstVideoLeftIt)
{
#if defined(LV_SANITIZED)
    GTEST_SKIP() << "a checked build's allocator holds freed memory back on purpose";
#endif
    if (system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg tool";
    MediaScratch dir;
    std::string make = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25:"
                       "duration=1 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -g 25 -c:v libx264 "
                       "-preset veryfast -pix_fmt yuv420p -c:a aac '" + dir.File("c.mp4") + "'";
    ASSERT_EQ(system(make.c_str()), 0);
    // Eight decoder threads whatever the machine's cores, so that each open makes as
    // many on a small machine as on a large one.
    const int opens = 301, every = 25;
    // The setting passes to the processes this one starts; the tests after this one run as
    // before.
    struct lvNoHugePages {
        bool set = prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0;
        ~lvNoHugePages() { prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0); }
    } noHugePages;
    ASSERT_TRUE(noHugePages.set);
    // The applet's relative names are found beside it: the video's is given whole. The run
    // went past four minutes on cores shared with a suite and stress-ng: its limit, there for
    // a run that hangs, is generous.
    AppletRun r = RunRuntimeCommand("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LV_FFVIDEO_THREADS=8 "
                                    "timeout --preserve-status -k 5 840 '" + std::string(LV_BIN_DIR) +
                                    "/lumivarra' '" + LV_BUILD_DIR + "/tests/media/applets/videochurn.lva' -file '" +
                                    dir.File("c.mp4") + "' -count " + std::to_string(opens) + " -play 20 -every " +
                                    std::to_string(every));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<long> kilobytes, anonymous;
    std::string all;
    for (const std::string &line : r.lines) {
        int count = 0;
        long kb = 0, anon = 0, file = 0;
        all += line + "\n";
        if (sscanf(line.c_str(), "opens %d rss %ld anon %ld file %ld", &count, &kb, &anon, &file) == 4) {
            EXPECT_EQ(count, 1 + every * (int)kilobytes.size()) << line;
            kilobytes.push_back(kb);
            anonymous.push_back(anon);
        }
    }
    ASSERT_EQ(kilobytes.size(), (size_t)(opens - 1) / every + 1) << all << r.err;
    ASSERT_GT(kilobytes.front(), 0) << all;
    long growth = kilobytes.back() - kilobytes.front();
    printf("resident memory: %ld KB after the first video (%ld anonymous), %ld KB after %d (%ld anonymous, "
           "%+ld KB)\n",
           kilobytes.front(), anonymous.front(), kilobytes.back(), opens, anonymous.back(), growth);
    EXPECT_LT(growth, 4096) << all;
}

// The pages a process faulted in, the tenth field of its /proc/self/stat line (the
// name in parentheses may hold blanks: the fields are counted from its end).
long MinorFaults(const std::string &stat)
{
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0, flags = 0, minflt = -1;
    if (sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld %ld %ld %ld %ld", &state, &ppid, &pgrp, &session, &tty,
               &tpgid, &flags, &minflt) != 8)
        return -1;
    return minflt;
}

// Tables of 200,000 to 1,000,000 numbers (16 MB of array at the largest) made and collected
// in turn. The script thread's heap handed every collected table's pages back to the
// system, so each next table faulted all of them in again: some four thousand faults a
// table, and the machine's table loops ran several times slower than Lua's. Once the
// sizes have each come round, a table now finds the memory the last one of its size left.
// What is kept has a fixed bound (64 MB beside the largest live table), so the churn
// holds the resident memory flat.
TEST(TableChurn, LaterTablesReuseTheFreedMemoryAndResidentMemoryStaysFlat)
{
#if defined(LV_SANITIZED)
    GTEST_SKIP() << "a checked build's allocator holds freed memory back on purpose";
#endif
    const int tables = 201, every = 20;
    AppletRun r = RunRuntimeCommand("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy timeout --preserve-status -k 5 600 '" +
                                    std::string(LV_BIN_DIR) + "/lumivarra' '" + LV_BUILD_DIR +
                                    "/tests/media/applets/tablechurn.lva' -count " + std::to_string(tables) +
                                    " -every " + std::to_string(every));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct Report {
        int turn;
        long kb, faults;
    };
    std::vector<Report> reports;
    std::string all;
    for (const std::string &line : r.lines) {
        all += line + "\n";
        Report report = {};
        int used = 0;
        if (sscanf(line.c_str(), "turn %d rss %ld stat %n", &report.turn, &report.kb, &used) != 2 || !used) continue;
        report.faults = MinorFaults(line.substr((size_t)used));
        ASSERT_GE(report.faults, 0) << line;
        reports.push_back(report);
    }
    // Before the first table, after it, then after every 20th: 21, 41 ... 201.
    ASSERT_EQ(reports.size(), (size_t)(2 + (tables - 1) / every)) << all << r.err;
    for (size_t i = 1; i < reports.size(); i++) ASSERT_EQ(reports[i].turn, 1 + every * (int)(i - 1)) << all;
    const Report &settled = reports[2], &last = reports.back();
    long firstTable = reports[1].faults - reports[0].faults;
    double perLaterTable = double(last.faults - settled.faults) / (last.turn - settled.turn);
    long highest = 0;
    for (size_t i = 2; i < reports.size(); i++) highest = std::max(highest, reports[i].kb);
    printf("faults: %ld for the first table (the smallest), %.0f a table from table %d on; resident memory "
           "%ld KB before the first, %ld KB at table %d, at most %ld KB after\n",
           firstTable, perLaterTable, settled.turn, reports[0].kb, settled.kb, settled.turn, highest);
    EXPECT_GT(firstTable, 500) << all;  // the measure works: the first table's pages were new
    EXPECT_LT(perLaterTable, firstTable / 10.0) << all;
    EXPECT_LT(highest - settled.kb, 4096) << all;
    // The largest live table (16 MB of array, 10 MB of nodes) and the 64 MB kept.
    EXPECT_LT(highest - reports[0].kb, 112 << 10) << all;
}

// A script that made 150 MB of strings, tables and blocks and let them all go: after its
// collections the process is back near the resident memory it had before. The machine's
// kept large blocks sat high in the script thread's heap and pinned the free memory below
// them: 145 to 195 MB stayed resident with a megabyte in use.
TEST(LetGo, ResidentMemoryComesBackAfterTheScriptLetsGo)
{
#if defined(LV_SANITIZED)
    GTEST_SKIP() << "a checked build's allocator holds freed memory back on purpose";
#endif
    AppletRun r = RunRuntimeCommand("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy timeout --preserve-status -k 5 300 '" +
                                    std::string(LV_BIN_DIR) + "/lumivarra' '" + LV_BUILD_DIR +
                                    "/tests/media/applets/letgo.lva'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    long rest = -1, made = -1, after = -1, inUse = -1;
    for (const std::string &line : r.lines) {
        sscanf(line.c_str(), "rest %ld", &rest);
        sscanf(line.c_str(), "made %ld", &made);
        sscanf(line.c_str(), "after %ld %ld", &after, &inUse);
    }
    ASSERT_GT(rest, 0) << r.err;
    ASSERT_GT(after, 0) << r.err;
    printf("resident memory: %ld KB at rest, %ld KB with everything held, %ld KB after (%ld KB in use)\n", rest, made,
           after, inUse);
    EXPECT_GT(made - rest, 80 << 10);  // the measure works: the pages were resident
    EXPECT_LT(inUse, 8 << 10);
    // Within half the 64 MB the machine may keep of its large blocks while it uses them.
    EXPECT_LT(after - rest, 32 << 10);
}

// One table of 2,000,000 short strings, dropped, then ten collections asked for: the
// process is back near its resident memory at rest after the second, and stays there.
// Each collection halved the string table once, and that smaller table counted as a large
// block the script made, so the kept blocks never went back and took in each old table in
// turn: 64, 72, 76, then 78 to 80 MB resident through the ninth collection, 15 MB at rest.
TEST(LetGo, ATableOfShortStringsComesBackAfterTwoCollections)
{
#if defined(LV_SANITIZED)
    GTEST_SKIP() << "a checked build's allocator holds freed memory back on purpose";
#endif
    AppletRun r = RunRuntimeCommand("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy timeout --preserve-status -k 5 300 '" +
                                    std::string(LV_BIN_DIR) + "/lumivarra' '" + LV_BUILD_DIR +
                                    "/tests/media/applets/shortstrings.lva'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    long rest = -1, made = -1, madeInUse = -1;
    std::vector<long> collected, inUse;
    std::string all;
    for (const std::string &line : r.lines) {
        all += line + "\n";
        int n = 0;
        long kb = 0, used = 0;
        sscanf(line.c_str(), "rest %ld", &rest);
        sscanf(line.c_str(), "made %ld %ld", &made, &madeInUse);
        if (sscanf(line.c_str(), "collected %d %ld %ld", &n, &kb, &used) == 3) {
            EXPECT_EQ(n, (int)collected.size() + 1) << line;
            collected.push_back(kb);
            inUse.push_back(used);
        }
    }
    ASSERT_GT(rest, 0) << all << r.err;
    ASSERT_EQ(collected.size(), 10u) << all << r.err;
    std::string figures;
    for (size_t i = 0; i < collected.size(); i++)
        figures += " " + std::to_string(collected[i]) + " (" + std::to_string(inUse[i]) + ")";
    printf("resident memory: %ld KB at rest, %ld KB with the strings (%ld KB in use), after each collection (in "
           "use):%s KB\n",
           rest, made, madeInUse, figures.c_str());
    EXPECT_GT(made - rest, 64 << 10) << all;  // the measure works: the pages were resident
    // No buckets of the dropped strings are left (halved once a collection, 8 MB of them
    // were still there after the second).
    EXPECT_LT(inUse[1], 2 << 10) << all;
    EXPECT_LT(collected[1] - rest, 4 << 10) << all;
    for (size_t i = 2; i < collected.size(); i++) EXPECT_LE(collected[i], collected[1] + 1024) << all;
}

} // namespace

// media_churn_test.cpp - the runtime executable opens, plays, stops and closes one native
// video a few hundred times (videochurn.lvs): its resident memory stays where the first
// video left it.
#include "tests/media/media_fixtures.h"
#include "tests/ui/events_run.h"
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Every thread a video makes (five of the player's, eight of the decoder's) ends at its
// stop or close, and the C library hands its arena to the next thread made. While those
// arenas kept every page any thread had used in them, the memory rose by a few megabytes
// over such a run (67.5 MB after the first video, 74 to 77.6 MB after 276, on two cores
// with 16 or 64 arenas); it now stays within one megabyte of the first.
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
    // The applet's relative names are found beside it: the video's is given whole. The run
    // went past four minutes on cores shared with a suite and stress-ng: its limit, there for
    // a run that hangs, is generous.
    AppletRun r = RunRuntimeCommand("SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LV_FFVIDEO_THREADS=8 "
                                    "timeout --preserve-status -k 5 840 '" + std::string(LV_BIN_DIR) +
                                    "/lumivarra' '" + LV_BUILD_DIR + "/tests/media/applets/videochurn.lva' -file '" +
                                    dir.File("c.mp4") + "' -count " + std::to_string(opens) + " -play 20 -every " +
                                    std::to_string(every));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<long> kilobytes;
    std::string all;
    for (const std::string &line : r.lines) {
        int count = 0;
        long kb = 0;
        all += line + "\n";
        if (sscanf(line.c_str(), "opens %d rss %ld", &count, &kb) == 2) {
            EXPECT_EQ(count, 1 + every * (int)kilobytes.size()) << line;
            kilobytes.push_back(kb);
        }
    }
    ASSERT_EQ(kilobytes.size(), (size_t)(opens - 1) / every + 1) << all << r.err;
    ASSERT_GT(kilobytes.front(), 0) << all;
    long growth = kilobytes.back() - kilobytes.front();
    printf("resident memory: %ld KB after the first video, %ld KB after %d (%+ld KB)\n", kilobytes.front(),
           kilobytes.back(), opens, growth);
    EXPECT_LT(growth, 4096) << all;
}

} // namespace

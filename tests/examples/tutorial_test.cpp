// The tutorial's applets (examples/tutorial/*.lvs, walked through in docs/tutorial.md) as
// a reader runs them: "lumivarra build/examples/tutorial/NAME.lva" from a scratch copy,
// with no window system and the sound written to a file. Each test checks what the applet
// prints, its exit code, and where it draws a few pixels of the picture it keeps, so a
// tutorial step that stops working, or a change that makes its text untrue, fails here.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/examples/example_files.h"

namespace {

class Tutorial : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = MakeTempDir("lvtutorial");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { RemoveTree(dir); }
    // Copies the applet and the pictures the tutorial's applets load.
    std::string Stage(const std::string &name)
    {
        for (const std::string &f : {name + ".lva", std::string("sky.png"), std::string("ball.png")}) {
            std::string from = std::string(LV_BUILD_DIR) + "/examples/tutorial/" + f;
            EXPECT_TRUE(FileExists(from)) << from;
            WriteFile(dir + "/" + f, ReadFile(from));
        }
        return dir + "/" + name + ".lva";
    }
    lvRunResult Run(const std::string &name, const std::vector<std::string> &args = {},
                    const std::vector<std::pair<std::string, std::string>> &env = {})
    {
        std::vector<std::string> all = {Stage(name)};
        all.insert(all.end(), args.begin(), args.end());
        return RunIn(dir, std::string(LV_BIN_DIR) + "/lumivarra", all, env, 120);
    }
    // Runs the applet, which must end by itself with exit code 0 having printed `output`.
    lvRunResult RunPrinting(const std::string &name, const std::string &output, const std::vector<std::string> &args = {},
                            const std::vector<std::pair<std::string, std::string>> &env = {})
    {
        lvRunResult r = Run(name, args, env);
        EXPECT_TRUE(r.ended) << name << " did not end\n" << r.output;
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(r.output, output);
        return r;
    }
    lvPicture Snapshot(const std::string &file) { return ReadBmp(dir + "/" + file); }
};

// Step 1: the handlers as a user meets them through the display adapter's input: a click
// draws a ring (an outline: its middle keeps the background) and is printed, keys are
// printed, Q ends the loop; the close box ends it too.
TEST_F(Tutorial, WindowReactsToClicksKeysAndTheCloseBox)
{
    const std::string adapter = std::string(LV_BUILD_DIR) + "/testplugins/testadapter";
    lvRunResult r = RunPrinting("window", "click at 100 200\nkey a\nkey q\nbye\n", {"-REQUIREPLUGINS", adapter},
                                {{"LVT_ADAPTER_INPUT", "waitidle;down 100 200;up 100 200;key a;key q"}});
    lvPicture p = Snapshot("window.bmp");
    ASSERT_EQ(p.width, 640) << r.output;
    ASSERT_EQ(p.height, 480);
    EXPECT_EQ(Hex(p.At(10, 10)), Hex(0x203040)) << "the background box";
    EXPECT_EQ(Hex(p.At(50, 50)), Hex(0x406080)) << "the panel";
    EXPECT_EQ(Hex(p.At(560, 360)), Hex(0xFFD040)) << "the sun's middle: filled";
    EXPECT_EQ(Hex(p.At(80, 200)), Hex(0x80FF80)) << "the ring's left edge";
    EXPECT_EQ(Hex(p.At(100, 200)), Hex(0x203040)) << "the ring's middle: an outline only";

    RunPrinting("window", "bye\n", {"-REQUIREPLUGINS", adapter}, {{"LVT_ADAPTER_INPUT", "waitidle;close"}});
}

// Step 2: the picture file through a crossfade, the ball brought in as a layer with its
// alpha (its corners show the sky) and moved to its end with a bounce.
TEST_F(Tutorial, PictureThenALayerMoved)
{
    lvRunResult r = RunPrinting("picture", "sky shown\nball at x 520 layers: 1\n");
    lvPicture p = Snapshot("picture.bmp");
    ASSERT_EQ(p.width, 640) << r.output;
    EXPECT_EQ(Hex(p.At(10, 450)), Hex(0x206030)) << "the picture's green band";
    EXPECT_EQ(Hex(p.At(552, 332)), Hex(0xE03030)) << "the ball at the end of its move";
    EXPECT_EQ(Hex(p.At(60, 332)), Hex(p.At(300, 332))) << "where the ball started: the sky again";
    EXPECT_EQ(Hex(p.At(521, 301)), Hex(p.At(300, 301))) << "the ball's corner: transparent";
    EXPECT_NE(Hex(p.At(300, 301)), Hex(p.At(300, 10))) << "the sky is a gradient";
}

// Step 3: the file written and read back, and both ways of handling a failure.
TEST_F(Tutorial, FilesAndHandledErrors)
{
    RunPrinting("files", "line 1 is apples 3\nline 2 is pears 5\nnotes.txt holds 17 bytes\n"
                         "could not open missing.txt: error 1045 Cannot read file missing.txt !\n"
                         "FileToString gave error 1045\n");
    EXPECT_EQ(ReadFile(dir + "/notes.txt"), "apples 3\npears 5\n");
}

// Step 3's error nobody handles: the run ends at the failing line with exit code 1, or
// the -ERRORCODE option's value; -PRINTERROR prints "file:line: message".
TEST_F(Tutorial, AnUnhandledErrorEndsTheRun)
{
    struct Case {
        std::vector<std::string> options;
        int code;
        const char *report;
    };
    for (const Case &c : std::vector<Case>{
             {{}, 1, "Cannot read file missing.txt !\nFile: fails.lvs (current line: 9 - In function: FileToString)"},
             {{"-ERRORCODE", "7"}, 7, "Cannot read file missing.txt !"},
             {{"-PRINTERROR"}, 1, "fails.lvs:9: Cannot read file missing.txt !"}}) {
        lvRunResult r = Run("fails", c.options);
        ASSERT_TRUE(r.ended) << r.output;
        EXPECT_EQ(r.code, c.code) << r.output;
        EXPECT_EQ(r.output.rfind("reading missing.txt\n", 0), 0u) << r.output;
        EXPECT_NE(r.output.find(c.report), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("never printed"), std::string::npos) << r.output;
    }
}

// Step 4: every line the program prints, as the tutorial shows it.
TEST_F(Tutorial, TablesStringsAndMaths)
{
    RunPrinting("tables", "squares: 1 4 9 16 25\n"
                          "fruits: 4\n"
                          "0 apple 5\n1 cherry 6\n2 fig 3\n3 pear 4\n"
                          "Ada was born in 1815\n"
                          "Ada (1815)\n"
                          "3 GREEN red and green and blue\n"
                          "1.414 2 2 1024 341\n");
}

// 16-bit PCM of a RIFF WAVE file: the interleaved values, and the rate and channels.
struct lvWave {
    int rate = 0, channels = 0;
    std::vector<int16_t> values;
};

lvWave ReadWave(const std::string &path)
{
    lvWave w;
    std::string d = ReadFile(path);
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0) return w;
    auto u32 = [&](size_t at) { uint32_t v; memcpy(&v, d.data() + at, 4); return v; };
    auto u16 = [&](size_t at) { uint16_t v; memcpy(&v, d.data() + at, 2); return v; };
    for (size_t at = 12; at + 8 <= d.size();) {
        uint32_t size = u32(at + 4);
        std::string id = d.substr(at, 4);
        if (id == "fmt " && at + 24 <= d.size()) {
            w.channels = u16(at + 10);
            w.rate = (int)u32(at + 12);
            if (u16(at + 22) != 16) return lvWave();
        } else if (id == "data") {
            size_t n = std::min<size_t>(size, d.size() - at - 8) / 2;
            w.values.resize(n);
            memcpy(w.values.data(), d.data() + at + 8, n * 2);
        }
        at += 8 + size + (size & 1);
    }
    return w;
}

// Step 5: fifty frames drawn by the interval (the last one kept: the ball at its end and
// no trail, each frame cleared the back buffer), and the chime heard twice at its pitch.
TEST_F(Tutorial, ChimeAndTimerAnimation)
{
    lvRunResult r =
        RunPrinting("animation", "chime\nframes drawn: 50\n", {}, {{"LUMIVARRA_AUDIO", "null:" + dir + "/out.wav"}});
    lvPicture p = Snapshot("animation.bmp");
    ASSERT_EQ(p.width, 640) << r.output;
    EXPECT_EQ(Hex(p.At(10, 10)), Hex(0x102030)) << "the cleared back buffer";
    EXPECT_EQ(Hex(p.At(520, 220)), Hex(0x40C0FF)) << "the ball of frame 50";
    EXPECT_EQ(Hex(p.At(480, 220)), Hex(0x102030)) << "frame 49's ball, cleared";

    lvWave w = ReadWave(dir + "/out.wav");
    ASSERT_GT(w.rate, 0) << "no sound written";
    ASSERT_GT(w.channels, 0);
    // Frames that sound, and the sign changes of the first channel among them: a tone
    // crosses zero twice a period.
    size_t loud = 0, crossings = 0;
    int last = 0;
    for (size_t i = 0; i + w.channels <= w.values.size(); i += w.channels) {
        int v = w.values[i];
        if (std::abs(v) < 1000) continue;
        loud++;
        if (last != 0 && (v > 0) != (last > 0)) crossings++;
        last = v;
    }
    double seconds = (double)loud / w.rate;
    EXPECT_GT(seconds, 0.4) << "two chimes of 0.3 seconds";
    EXPECT_LT(seconds, 0.7);
    double hertz = crossings / 2.0 / (seconds > 0 ? seconds : 1);
    EXPECT_NEAR(hertz, 440, 30);
}

}  // namespace

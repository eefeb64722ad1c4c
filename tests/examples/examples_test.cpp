// The feature examples (examples/*.lvs, one applet per headline feature) run as a user
// runs them: "lumivarra build/examples/NAME.lva", here from a scratch copy of the applet
// so that what it writes beside itself stays apart, with no window system (SDL offscreen,
// dummy audio). Each test checks what the applet prints and a few pixels of the display
// snapshot it keeps, so an example that stops working fails here.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/examples/example_files.h"

namespace {

using Clock = std::chrono::steady_clock;

// A scratch folder holding a copy of build/examples/NAME.lva (and of any further files
// of build/examples the example reads), removed at the end.
class Example : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = MakeTempDir("lvexample");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { RemoveTree(dir); }
    // Copies the applet and the files; empty when one is missing from the build.
    std::string Stage(const std::string &name, const std::vector<std::string> &files = {})
    {
        for (const std::string &f : std::vector<std::string>{name + ".lva"}) files_.push_back(f);
        for (const std::string &f : files) files_.push_back(f);
        for (const std::string &f : files_) {
            std::string from = std::string(LV_BUILD_DIR) + "/examples/" + f;
            if (!FileExists(from)) return std::string();
            WriteFile(dir + "/" + f, ReadFile(from));
        }
        return dir + "/" + name + ".lva";
    }
    lvRunResult Run(const std::string &name, const std::vector<std::string> &args = {},
                    const std::vector<std::string> &files = {}, const std::string &killOn = "")
    {
        std::string applet = Stage(name, files);
        EXPECT_FALSE(applet.empty()) << name << " or its files are not in build/examples";
        std::vector<std::string> all = {applet};
        all.insert(all.end(), args.begin(), args.end());
        return RunIn(dir, std::string(LV_BIN_DIR) + "/lumivarra", all, {}, 120, killOn);
    }
    lvPicture Snapshot(const std::string &file) { return ReadBmp(dir + "/" + file); }

private:
    std::vector<std::string> files_;
};

}  // namespace

// Three pictures through three effects with layers off, then a caption layer shown,
// hidden and shown again with layers on: the snapshot holds the first picture's blue
// and panel under the white-on-black caption.
TEST_F(Example, Slideshow)
{
    lvRunResult r = Run("slideshow");
    ASSERT_TRUE(r.ended) << r.output;
    EXPECT_EQ(r.code, 0) << r.output;
    for (const char *line : {"picture 1 shown with a crossfade\n", "picture 2 shown with a spiral\n",
                             "picture 3 shown with a puzzle\n", "layers on the display: 1\n", "caption hidden\n",
                             "caption shown\n", "saved slideshow.bmp\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    lvPicture p = Snapshot("slideshow.bmp");
    ASSERT_EQ(p.width, 640) << r.output;
    ASSERT_EQ(p.height, 480);
    EXPECT_EQ(Hex(p.At(10, 10)), Hex(0x304878)) << "the first picture's blue";
    EXPECT_EQ(Hex(p.At(130, 150)), Hex(0xE8E0D0)) << "its panel";
    EXPECT_EQ(Hex(p.At(125, 385)), Hex(0x000000)) << "the caption's black, over the picture";
}

// Brushes as layers: the left one styled with a white border and a shadow, the other two
// grouped, hidden as one (the background shows where they were) and shown again.
TEST_F(Example, Layers)
{
    lvRunResult r = Run("layers");
    ASSERT_TRUE(r.ended) << r.output;
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("layers: 3 middle visible: 0\nlayers: 3 middle visible: 1\n"), std::string::npos)
        << r.output;
    lvPicture hidden = Snapshot("layers_hidden.bmp"), shown = Snapshot("layers.bmp");
    ASSERT_EQ(hidden.width, 640) << r.output;
    ASSERT_EQ(shown.width, 640);
    const uint32_t background = 0x607080;
    struct Probe {
        int x, y;
        uint32_t hidden, shown;
        const char *what;
    } probes[] = {{100, 130, 0xE08020, 0xE08020, "the left brush stays"},
                  {300, 130, background, 0x20A0A0, "the middle brush, in the group"},
                  {500, 130, background, 0xE0D040, "the right brush, in the group"},
                  {58, 130, 0xFFFFFF, 0xFFFFFF, "the left brush's border"},
                  {10, 10, background, background, "the background"}};
    for (const Probe &p : probes) {
        EXPECT_EQ(Hex(hidden.At(p.x, p.y)), Hex(p.hidden)) << p.what << " while the group is hidden";
        EXPECT_EQ(Hex(shown.At(p.x, p.y)), Hex(p.shown)) << p.what << " at the end";
    }
    EXPECT_TRUE(Near(shown.At(204, 184), 0x000000, 16)) << "the shadow south-east of the border "
                                                         << Hex(shown.At(204, 184));
}

// A sprite moved across and back, the second time as an async draw stepped frame by
// frame: it ends at (40, 300) and leaves nothing in the picture where it passed.
TEST_F(Example, Sprites)
{
    lvRunResult r = Run("sprites");
    ASSERT_TRUE(r.ended) << r.output;
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("the sprite moved across\n"), std::string::npos) << r.output;
    // 552 pixels at 20 a frame.
    size_t at = r.output.find("the async move took ");
    ASSERT_NE(at, std::string::npos) << r.output;
    int frames = atoi(r.output.c_str() + at + 20);
    EXPECT_GE(frames, 27) << r.output;
    EXPECT_LE(frames, 30) << r.output;
    lvPicture p = Snapshot("sprites.bmp");
    ASSERT_EQ(p.width, 640) << r.output;
    EXPECT_EQ(Hex(p.At(64, 324)), Hex(0xF0D020)) << "the ball where the async move ended";
    EXPECT_EQ(Hex(p.At(41, 301)), Hex(0x203040)) << "its brush's black corner is transparent";
    EXPECT_EQ(Hex(p.At(616, 144)), Hex(0x203040)) << "where the first move ended: the sprite moved on";
}

// The module the applet writes is a ProTracker module ("M.K.", one position), plays to
// its end (timed), and the sample plays beside it.
TEST_F(Example, Music)
{
    lvRunResult r = Run("music");
    ASSERT_TRUE(r.ended) << r.output;
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("wrote tiny.mod\nplaying the module and the sample\nthe module has ended\n"),
              std::string::npos)
        << r.output;
    std::string mod = ReadFile(dir + "/tiny.mod");
    ASSERT_EQ(mod.size(), 2140u);
    EXPECT_EQ(mod.substr(1080, 4), "M.K.");
    EXPECT_EQ(mod[950], 1) << "one position";
    EXPECT_EQ(mod.substr(1084, 4), std::string("\x01\xAC\x1F\x02", 4)) << "C-2, instrument 1, speed 2";
    lvPicture p = Snapshot("music.bmp");
    ASSERT_EQ(p.width, 640) << r.output;
    EXPECT_GT(p.CountColour(0xFFD040, 200, 280), 20u) << "the caption";
}

// The clip made at build time plays in the window, then as a layer at the centre, whose
// pixels the snapshot holds.
TEST_F(Example, Video)
{
    lvRunResult r = Run("video", {}, {"clip.mp4"});
    ASSERT_TRUE(r.ended) << r.output;
    EXPECT_EQ(r.code, 0) << r.output;
    for (const char *line : {"clip.mp4: 160 x 120 pixels, ms: 1000\n", "played in the window\n",
                             "played as a layer; layers: 1\n", "saved video.bmp\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    lvPicture p = Snapshot("video.bmp");
    ASSERT_EQ(p.width, 640) << r.output;
    EXPECT_TRUE(Near(p.At(320, 240), 0x2060C0, 24)) << "the video layer " << Hex(p.At(320, 240));
    EXPECT_EQ(Hex(p.At(10, 400)), Hex(0x303030)) << "the background around it";
}

namespace {

// An HTTP server on 127.0.0.1 for one request: answers with the body in pieces, or,
// with a zero-length body and no headers, closes at once.
class lvOneShotServer {
public:
    explicit lvOneShotServer(std::string body) : body_(std::move(body))
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (listener_ < 0 || bind(listener_, (sockaddr *)&a, sizeof a) != 0 || listen(listener_, 1) != 0 ||
            getsockname(listener_, (sockaddr *)&a, &size) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~lvOneShotServer()
    {
        Stop();
        if (listener_ >= 0) close(listener_);
    }
    int Port() const { return port_; }
    // Ends the serving (once the client is done with it) and gives the request it read.
    std::string Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    std::string body_, request_;
    int listener_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    void Serve()
    {
        int c = -1;
        while (!stop_ && c < 0) {
            pollfd p = {listener_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) c = accept(listener_, nullptr, nullptr);
        }
        if (c < 0) return;
        char buffer[4096];
        while (!stop_ && request_.find("\r\n\r\n") == std::string::npos) {
            pollfd p = {c, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = read(c, buffer, sizeof buffer);
            if (n <= 0) break;
            request_.append(buffer, (size_t)n);
        }
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                           "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
        std::string all = head + body_;
        for (size_t sent = 0; sent < all.size() && !stop_;) {
            ssize_t n = write(c, all.data() + sent, std::min<size_t>(16384, all.size() - sent));
            if (n <= 0) break;
            sent += (size_t)n;
        }
        close(c);
    }
};

}  // namespace

// The download with its progress: the applet asks 127.0.0.1 for the file, reports the
// bytes as they come against the announced size, ends with the whole file on disk and a
// full bar on the display.
TEST_F(Example, Download)
{
    std::string body(300000, '\0');
    for (size_t i = 0; i < body.size(); i++) body[i] = char((i * 7919u) >> 3);
    lvOneShotServer server(body);
    ASSERT_GT(server.Port(), 0);
    std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/sample.bin";
    lvRunResult r = Run("download", {"-url", url});
    ASSERT_TRUE(r.ended) << r.output;
    EXPECT_EQ(r.code, 0) << r.output;
    std::string request = server.Stop();
    EXPECT_EQ(request.rfind("GET /sample.bin HTTP/1.", 0), 0u) << request;
    EXPECT_NE(r.output.find("downloading " + url + "\n"), std::string::npos) << r.output;
    EXPECT_GE(Count(r.output, " of 300000\n"), 2u) << "progress while the body arrives\n" << r.output;
    EXPECT_NE(r.output.find("progress: 300000 of 300000\ndownloaded 300000 bytes into download.bin\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(ReadFile(dir + "/download.bin") == body) << "the file differs from what was served";
    lvPicture p = Snapshot("download.bmp");
    ASSERT_EQ(p.width, 640) << r.output;
    EXPECT_EQ(Hex(p.At(121, 240)), Hex(0x40C060)) << "the bar's start";
    EXPECT_EQ(Hex(p.At(518, 240)), Hex(0x40C060)) << "the bar's end: all of it arrived";
    EXPECT_EQ(Hex(p.At(119, 240)), Hex(0xFFFFFF)) << "the bar's frame";
}

// What a user meets when it goes wrong: no URL is a usage line and code 10; a server that
// is not there is the runtime's network error, not a file.
TEST_F(Example, DownloadErrors)
{
    lvRunResult usage = Run("download");
    ASSERT_TRUE(usage.ended) << usage.output;
    EXPECT_EQ(usage.code, 10) << usage.output;
    EXPECT_NE(usage.output.find("usage: lumivarra download.lva -url http://host:port/file\n"), std::string::npos)
        << usage.output;
    // A port just given up by a listener of ours: nothing answers there.
    int port;
    {
        lvOneShotServer gone("");
        port = gone.Port();
    }
    lvRunResult refused = Run("download", {"-url", "http://127.0.0.1:" + std::to_string(port) + "/x.bin"});
    ASSERT_TRUE(refused.ended) << refused.output;
    EXPECT_NE(refused.code, 0) << refused.output;
    EXPECT_NE(refused.output.find("connection refused"), std::string::npos) << refused.output;
    EXPECT_EQ(refused.output.find("downloaded"), std::string::npos) << refused.output;
    EXPECT_FALSE(FileExists(dir + "/download.bmp"));
}

// The menus as a user chooses them. The copy of the example linked with the test display
// adapter takes the adapter's input script as the user: an item of the strip's submenu,
// the toggle (it starts checked, so the choice clears it), the popup opened by the P key
// and its "Red", then "Quit". Each choice reaches OnMenuSelect with the item's id.
TEST_F(Example, Menus)
{
    std::string log = dir + "/adapter.log";
    // A linked program starts in its own folder: the snapshot lands beside it.
    const std::string snapshot = std::string(LV_BUILD_DIR) + "/tests/examples/menus.bmp";
    unlink(snapshot.c_str());
    lvRunResult r = RunIn(dir, std::string(LV_BUILD_DIR) + "/tests/examples/menus_adapter", {},
                          {{"LVT_ADAPTER_LOG", log},
                           {"LVT_ADAPTER_INPUT", "waitidle;menu recent2;menu grid;key p;menu red;wait 100;menu quit"}});
    ASSERT_TRUE(r.ended) << r.output;
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("menu item: recent2 selected: 0\nmenu item: grid selected: 0\n"
                            "menu item: red selected: 0\nmenu item: quit selected: 0\nsaved menus.bmp, bye\n"),
              std::string::npos)
        << r.output;
    std::string calls = ReadFile(log);
    EXPECT_NE(calls.find("SetMenuBar File View\n"), std::string::npos) << "the strip's titles\n" << calls;
    EXPECT_NE(calls.find("OpenPopupMenu Red Blue"), std::string::npos) << "the popup's items\n" << calls;
    lvPicture p = ReadBmp(snapshot);
    unlink(snapshot.c_str());
    ASSERT_EQ(p.width, 640) << r.output;
    EXPECT_EQ(Hex(p.At(150, 150)), Hex(0xC02020)) << "Red painted the box";
    EXPECT_EQ(Hex(p.At(10, 10)), Hex(0x404040)) << "the background";
}

// The applet as users start it, with the runtime's own menu strip on the window: it gets
// as far as waiting for the user (then this test ends it).
TEST_F(Example, MenusOnTheBuiltInStrip)
{
    const std::string ready = "menus ready: use the strip, right-click for the popup, Ctrl+Q quits\n";
    lvRunResult r = Run("menus", {}, {}, ready);
    EXPECT_NE(r.output.find(ready), std::string::npos) << r.output;
    EXPECT_FALSE(r.ended) << "it ended by itself: " << r.code << "\n" << r.output;
}

// The hotkeys and the popup as a user meets them: the plain applet on a private X server
// with the runtime's own strip, keys sent by xdotool. Ctrl+O chooses "Open..."; P opens
// the popup, Down and Return choose its second item, "Blue"; Ctrl+Q quits with code 0.
TEST_F(Example, MenuHotkeysOnAnXServer)
{
    for (const char *tool : {"Xvfb", "xdotool"}) {
        int code;
        RunCommand(std::string("command -v ") + tool + " >/dev/null", &code);
        ASSERT_EQ(code, 0) << tool << " is needed (scripts/setup.sh installs it)";
    }
    lvXvfb x;
    ASSERT_TRUE(x.Start()) << "Xvfb did not start";
    std::string applet = Stage("menus");
    ASSERT_FALSE(applet.empty());
    pid_t pid = SpawnHeadless(dir, std::string(LV_BIN_DIR) + "/lumivarra", {applet},
                              {{"DISPLAY", x.display}, {"SDL_VIDEODRIVER", "x11"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_GT(pid, 0);
    int status = -1;
    bool ended = false;
    // Waits until the output holds text or the applet ended.
    auto waitFor = [&](const std::string &text) {
        for (auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
            if (ReadFile(dir + "/out.log").find(text) != std::string::npos) return true;
            if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
            if (ended) return ReadFile(dir + "/out.log").find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    int code;
    std::string window = x.Client("timeout 20 xdotool search --sync --limit 1 --onlyvisible --name '^Lumivarra: menus$'", &code);
    ASSERT_EQ(code, 0) << window << ReadFile(dir + "/out.log");
    window = window.substr(0, window.find('\n'));
    ASSERT_TRUE(waitFor("menus ready")) << ReadFile(dir + "/out.log");
    // A fresh window may miss the first keys: sent again until the choice arrives.
    auto keys = [&](const std::string &sequence, const std::string &answer) {
        for (int tries = 0; tries < 10; tries++) {
            x.Client("timeout 15 xdotool windowfocus --sync " + window + " key --delay 50 " + sequence, &code);
            for (int polls = 0; polls < 100; polls++) {
                if (ReadFile(dir + "/out.log").find(answer) != std::string::npos) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return false;
    };
    EXPECT_TRUE(keys("ctrl+o", "menu item: open selected: 0\n")) << ReadFile(dir + "/out.log");
    x.Client("timeout 15 xdotool windowfocus --sync " + window + " key p", &code);
    // The popup is a second window of the process: its keys go to it once it is there.
    bool popup = false;
    for (int tries = 0; tries < 100 && !popup; tries++) {
        popup = Count(x.Client("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '.*'", &code),
                      "\n") >= 2;
        if (!popup) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(popup) << ReadFile(dir + "/out.log");
    x.Client("timeout 15 xdotool key --delay 50 Down Down Return", &code);
    EXPECT_TRUE(waitFor("menu item: blue selected: 0\n")) << ReadFile(dir + "/out.log");
    EXPECT_TRUE(keys("ctrl+q", "saved menus.bmp, bye\n")) << ReadFile(dir + "/out.log");
    for (auto end = Clock::now() + std::chrono::seconds(20); !ended && Clock::now() < end;) {
        if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadFile(dir + "/out.log");
    lvPicture p = Snapshot("menus.bmp");
    ASSERT_EQ(p.width, 640);
    EXPECT_EQ(Hex(p.At(150, 150)), Hex(0x2040C0)) << "Blue painted the box";
}

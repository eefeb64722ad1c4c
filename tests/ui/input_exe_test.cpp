// Input applets run by the built runtime with the test display adapter's scripted input:
// buttons (hover order, presses, MouseX), legacy label jumps, and message ports between
// two running programs with deferred calls.
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/test_scratch.h"

namespace {

std::vector<std::string> ReadLines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

lvScratchFolder TempDir()
{
    lvScratchFolder dir("lv_input_exe_");
    EXPECT_FALSE(dir.path.empty());
    return dir;
}

// The command line of an applet run with the test display adapter.
std::string Command(const std::string &base, const std::string &stem, const std::string &input, const std::string &tag,
                    const std::string &plugin = "testadapter")
{
    std::string command = "XDG_RUNTIME_DIR='" + base + "' SDL_VIDEODRIVER=offscreen ";
    if (!input.empty()) command += "LVT_ADAPTER_INPUT='" + input + "' ";
    command += "timeout --preserve-status -k 5 20 '" + std::string(LV_BIN_DIR) + "/lumivarra' '" + LV_BUILD_DIR +
               "/tests/ui/input_exe/" + stem + ".lva' -REQUIREPLUGINS '" + LV_TESTPLUGIN_DIR +
               "/" + plugin + "' -QUIET >'" + base + "/" + tag + ".out' 2>'" + base + "/" + tag + ".err' </dev/null";
    return command;
}

struct AppletRun {
    int exitCode;
    std::vector<std::string> out;
    std::string err;
};

AppletRun RunApplet(const std::string &stem, const std::string &input, const std::string &environment = "")
{
    lvScratchFolder dir = TempDir();
    const std::string &base = dir.path;
    int status = std::system((environment + Command(base, stem, input, "run")).c_str());
    AppletRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadLines(base + "/run.out"), ""};
    std::ifstream err(base + "/run.err");
    std::stringstream s;
    s << err.rdbuf();
    run.err = s.str();
    return run;
}

std::vector<std::string> WithoutReady(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (l != "ready") out.push_back(l);
    return out;
}

}  // namespace

TEST(InputExe, ButtonsHoverInOrderAndPressesBelongToTheirButton)
{
    AppletRun run = RunApplet("buttons", "wait 100;move 5 5;wait 100;move 15 5;wait 100;down 15 5;wait 100;"
                                         "up 15 5;wait 100;down 5 5;wait 100;up 15 5;wait 100;ctrlc");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> expected = {"OnMouseOver 1 5",  "OnMouseOut 1 15",  "OnMouseOver 2 15",
                                         "OnMouseDown 2 15", "OnMouseUp 2 15",   "OnMouseDown 1 5"};
    EXPECT_EQ(WithoutReady(run.out), expected);
}

// On a display shown at twice its size, positions read in the display's units: a move and
// a press at window (200, 100) give (100, 50) in the messages of the display's handlers,
// in MouseX and MouseY, and in the "mousex" and "mousey" of the button they hit.
TEST(InputExe, MouseOnAScaledDisplayReadsInDisplayUnits)
{
    AppletRun run = RunApplet("scaledmouse", "waitidle;display 2;move 200 100;wait 100;down 200 100;wait 100;"
                                             "up 200 100;wait 100;ctrlc");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> expected = {"OnMouseMove 100 50 100 50", "OnMouseDown 100 50 100 50",
                                         "button OnMouseDown 100 50"};
    EXPECT_EQ(WithoutReady(run.out), expected) << run.err;
}

// Three displays, display 1 current, display 5 scaled twice and display 6 layer-scaled
// twice: each press, key and close
// reaches the handlers installed on the display it happened on, with that display's id
// and in its units, and only that display's buttons take a press, whichever display is
// current. Display 5's close handler frees it: what was queued for it after the close
// reaches nobody.
TEST(InputExe, EventsOfEachDisplayReachItsHandlersAndButtons)
{
    AppletRun run = RunApplet("twodisplays", "waitidle;display 1;down 100 50;wait 100;up 100 50;wait 100;"
                                             "display 2;down 200 100;wait 100;up 200 100;wait 100;down 30 30;"
                                             "wait 100;up 30 30;wait 100;key b;wait 100;close;key c;down 30 30;wait 100;"
                                             "display 3;down 30 30;wait 100;up 30 30;wait 100;key x;wait 100;"
                                             "display 1;down 15 15;wait 100;up 15 15;wait 100;key a;wait 100;ctrlc");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> expected = {
        "one OnMouseDown 1 100 50 Nil", "button 1 1 100 50",        "five OnMouseDown 5 100 50 Nil",
        "five OnMouseDown 5 15 15 Nil", "button 2 5 15 15",         "five OnKeyDown 5 Nil Nil b",
        "five CloseWindow 5", "freed 0", "six OnMouseDown 6 15 15 Nil", "button 3 6 15 15", "six OnKeyDown 6 Nil Nil x",
        "one OnMouseDown 1 15 15 Nil", "one OnKeyDown 1 Nil Nil a"};
    EXPECT_EQ(WithoutReady(run.out), expected) << run.err;
}

// A letterboxed display (320 x 240 kept in proportion in a 640 x 360 window: 480 x 360
// from x 80): MovePointer(10, 20) hands the adapter window pixel (95, 30), and the pointer
// there reads (10, 20) again in the move message and in MouseX and MouseY.
TEST(InputExe, PointerPositionsOnALetterboxedDisplayGoThroughItsMargin)
{
    lvScratchFolder dir = TempDir();
    const std::string &base = dir.path;
    AppletRun run = RunApplet("letterboxmouse", "waitidle;display 2;move 95 30;wait 100;ctrlc",
                              "LVT_ADAPTER_LOG='" + base + "/log' ");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(WithoutReady(run.out), (std::vector<std::string>{"OnMouseMove 10 20 10 20"})) << run.err;
    std::vector<std::string> moves;
    for (const std::string &l : ReadLines(base + "/log"))
        if (l.rfind("MovePointer", 0) == 0) moves.push_back(l);
    EXPECT_EQ(moves, (std::vector<std::string>{"MovePointer 95 30"}));
}

// Layer buttons: a press inside the layer reaches its button and one outside does not;
// the button follows its layer when it moves; with "pixelexact" a transparent pixel of
// the layer is no hit; a removed layer takes its button with it. The message names the
// layer by position and name.
TEST(InputExe, LayerButtonsFollowTheirLayerAndItsPixels)
{
    AppletRun run = RunApplet("layerbuttons", "wait 100;down 55 55;wait 50;up 55 55;wait 50;down 45 45;wait 50;"
                                              "up 45 45;wait 50;down 105 55;wait 50;up 105 55;wait 50;"
                                              "down 115 55;wait 50;up 115 55;wait 50;key m;wait 100;"
                                              "down 55 55;wait 50;up 55 55;wait 50;down 155 155;wait 50;"
                                              "up 155 155;wait 100;key r;wait 100;down 115 55;wait 50;"
                                              "up 115 55;wait 100;ctrlc");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> expected = {"OnMouseDown 1 1 ", "OnMouseDown 2 2 masked", "moved",
                                         "OnMouseDown 1 1 ", "removed"};
    EXPECT_EQ(WithoutReady(run.out), expected) << run.err;
}

// Lines read with InKeyStr from typed keys: editing with the cursor, a password line
// (shown as stars) and a numerical line cut at its maximum. The input's own layers go at the end; one PRINT
// layer of the line is left. Ctrl+V inserts the clipboard's text (that run starts SDL's
// video for the clipboard, whose start-up blocks outlive it: no leak check there).
TEST(InputExe, InKeyStrReadsLinesFromTypedKeys)
{
    AppletRun run = RunApplet("inkeystr", "wait 200;type abc;wait 50;keycode 259;wait 50;type X;wait 50;"
                                          "keycode 274;wait 200;type pw;wait 50;keycode 274;wait 200;"
                                          "type a1b2c34;wait 50;keycode 274;wait 200;ctrlc");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> out = WithoutReady(run.out);
    ASSERT_EQ(out.size(), 5u) << run.err;
    // The password line shows stars: its layer is as wide as "**", not as "pw".
    int line = 0, stars = 0, typed = 0;
    ASSERT_EQ(std::sscanf(out[3].c_str(), "widths %d %d %d", &line, &stars, &typed), 3) << out[3];
    EXPECT_EQ(line, stars);
    EXPECT_NE(line, typed);
    out.erase(out.begin() + 3);
    std::vector<std::string> expected = {"line abXc", "layers 1 11", "line pw", "line 123"};
    EXPECT_EQ(out, expected) << run.err;
    AppletRun paste = RunApplet("inkeypaste", "wait 200;type <;wait 50;ctrlkey v;wait 50;type >;wait 50;"
                                              "keycode 274;wait 200;ctrlc",
                                "ASAN_OPTIONS=detect_leaks=0 ");
    EXPECT_EQ(paste.exitCode, 0) << paste.err;
    EXPECT_EQ(WithoutReady(paste.out), std::vector<std::string>{"line <clip>"}) << paste.err;
}

// Making a numbered button drops only what its lookup left: ExitOnError(False) stays,
// so the failing command after it is only recorded and the run ends with its own code.
TEST(InputExe, NumberedButtonKeepsTheErrorMode)
{
    AppletRun run = RunApplet("buttonerrors", "");
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_EQ(run.out, std::vector<std::string>{"recorded 1344"}) << run.err;
}

TEST(InputExe, LegacyLabelsJumpAndReturnToTheWaitingCommand)
{
    AppletRun run = RunApplet("legacy", "wait 100;move 20 20;down 20 20;wait 100;up 20 20;wait 100;move 21 20;"
                                        "down 21 20;wait 100;up 21 20;wait 100;key a;wait 100;ctrlc");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The click at 20,20 jumps and never reaches the handler; the one at 21,20 does.
    std::vector<std::string> expected = {"click1", "OnMouseDown 21", "key2"};
    EXPECT_EQ(WithoutReady(run.out), expected);
}

TEST(InputExe, PortsBetweenTwoProgramsAndDeferredCallsInOrder)
{
    lvScratchFolder dir = TempDir();
    const std::string &base = dir.path;
    std::string receiver = Command(base, "portrecv", "", "recv");
    std::thread waiter([&] { std::system(receiver.c_str()); });
    bool ready = false;
    for (int i = 0; i < 200 && !ready; i++) {
        for (const std::string &l : ReadLines(base + "/recv.out")) ready |= l == "ready";
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(ready);
    int status = std::system(Command(base, "portsend", "", "send").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    waiter.join();
    EXPECT_EQ(ReadLines(base + "/send.out"), (std::vector<std::string>{"1260", "1275", "1055", "1055", "0"}));
    std::vector<std::string> received = WithoutReady(ReadLines(base + "/recv.out"));
    std::vector<std::string> expected = {"callback 1", "callback 2", "callback 3", "cmd 2 \"a b\" \"c\""};
    EXPECT_EQ(received, expected);
}

// An empty name names no port: it is refused as an overlong one is, the open port stays,
// and later ports and the end of the run close what they must.
TEST(InputExe, AnEmptyPortNameIsRefusedAndThePortsAfterItWork)
{
    AppletRun run = RunApplet("portnames", "");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, (std::vector<std::string>{"0", "1055", "0", "1055", "done"})) << run.err;
}

TEST(InputExe, ClipboardTextRoundTripAndRefusedKinds)
{
    // SDL keeps a few blocks of its video start-up past its own shut-down: leak checks of
    // this run would report SDL, not us.
    AppletRun run = RunApplet("clipboard", "", "ASAN_OPTIONS=detect_leaks=0 ");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> expected = {"get 1 héllo € ✓", "peek 1", "cleared 0", "empty 0", "sound 1055"};
    EXPECT_EQ(WithoutReady(run.out), expected);
}

TEST(InputExe, WaitKeyDownSeesAPressReleasedInTheSamePass)
{
    // The adapter delivers each "key" as a press and its release together.
    AppletRun run = RunApplet("waitkey", "wait 500;key a;wait 300;key b");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(WithoutReady(run.out), (std::vector<std::string>{"a", "any b"}));
}

TEST(InputExe, MessagePortAdapterDeliversThroughItsEvent)
{
    lvScratchFolder dir = TempDir();
    const std::string &base = dir.path;
    std::string command = "LVT_IPC_LOG='" + base + "/ipc.log' " + Command(base, "ipc", "", "run", "testipc");
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // A port the adapter does not deliver to is its send error; the own port's message
    // arrives whole.
    EXPECT_EQ(ReadLines(base + "/run.out"), (std::vector<std::string>{"nobody 1536", "cmd 2 \"a b\" \"c\""}));
    std::vector<std::string> log = ReadLines(base + "/ipc.log");
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "InstallIpcAdapter 0");
    EXPECT_EQ(log[1], "CreateIPCPort lvtest_ipc");
    EXPECT_EQ(log[2].rfind("SendIPCMessage nobody ", 0), 0u);
    EXPECT_EQ(log[3].rfind("SendIPCMessage lvtest_ipc ", 0), 0u);
}

// command_sweep_lists.h - what the command sweep leaves out, shared by the sweeping
// program (which does not call these) and the test (which prints them with its figures),
// and the bounds it holds each call to.
#pragma once

// A call that works the processors longer than this is a finding, and one that has not
// returned after this many seconds ends the process. The calls these caught worked for
// seconds or never returned; an honest call is a few milliseconds of work, up to a few
// hundred in the checked build (its checks cost two to five times, and the fuzzing tree's
// coverage more), and a machine whose cores are shared with other work stretches even
// processor time, and wall time far more. The work is counted beside the call's page faults
// (the sweep prices each at a fresh page's cost measured then): a fresh page costs some ten
// times more processor time on busy cores, and a call that fills memory is mostly faults.
// The wait for a call to return is long beside both: a suite run with stress-ng on its cores
// saw 31337 new anim frames take over ten seconds of wall time for 0.7 s of work, the rest
// spent waiting for the cores and for the pages they fault in.
#if defined(LV_SANITIZED)
static const long long kSweepWorkMs = 3000;
static const int kSweepHungSeconds = 120;
#else
static const long long kSweepWorkMs = 1000;
static const int kSweepHungSeconds = 60;
#endif

// Commands the sweep never calls, each with why: they wait for the user or for time by
// design, open dialogs, end the run, start other programs, or take the terminal over.
struct SweepSkip {
    const char *command;  // as the library table spells it (case ignored)
    const char *why;
};

static const SweepSkip kSweepSkipped[] = {
    // Waiting by design: for the user, for an event, or for as long as they are told.
    {"Wait", "waits the time it is given"},
    {"WaitEvent", "waits for an event"},
    {"WaitKeyDown", "waits for a key"},
    {"WaitLeftMouse", "waits for the mouse"},
    {"WaitRightMouse", "waits for the mouse"},
    {"WaitMidMouse", "waits for the mouse"},
    {"WaitTimer", "waits the time it is given"},
    {"WaitPatternPosition", "waits for a music position"},
    {"WaitSampleEnd", "waits for a sample to end"},
    {"WaitMusicEnd", "waits for a music to end"},
    {"WaitSongPosition", "waits for a music position"},
    {"Sleep", "waits the time it is given"},
    {"VWait", "waits for the next frame"},
    {"ConsolePrompt", "reads a line from the terminal"},
    {"ReadConsoleStr", "reads from the terminal"},
    {"ReadConsoleKey", "reads from the terminal"},
    {"DebugPrompt", "reads a line from the terminal"},
    {"GetKey", "waits for a key"},
    {"InKeyStr", "waits for keys"},
    {"WaitKey", "waits for a key"},
    {"ClearScreen", "runs its effect over frames at the speed it is given"},
    {"DisplayTransitionFX", "runs its effect over frames at the speed it is given"},
    {"DisplayBrushFX", "runs its effect over frames at the speed it is given"},
    {"DisplayTextObjectFX", "runs its effect over frames at the speed it is given"},
    {"DisplayBGPicPartFX", "runs its effect over frames at the speed it is given"},
    {"HideLayerFX", "runs its effect over frames at the speed it is given"},
    {"ShowLayerFX", "runs its effect over frames at the speed it is given"},
    {"RemoveLayerFX", "runs its effect over frames at the speed it is given"},
    {"UndoFX", "runs its effect over frames at the speed it is given"},
    {"MoveBrush", "moves at the pace of the display's frames to its end"},
    {"MoveAnim", "moves at the pace of the display's frames to its end"},
    {"MoveSprite", "moves at the pace of the display's frames to its end"},
    {"MoveTextObject", "moves at the pace of the display's frames to its end"},
    {"DoMove", "moves at the pace of the display's frames to its end"},
    // Dialogs.
    {"SystemRequest", "opens a dialog"},
    {"StringRequest", "opens a dialog"},
    {"FileRequest", "opens a dialog"},
    {"PathRequest", "opens a dialog"},
    {"ListRequest", "opens a dialog"},
    {"FontRequest", "opens a dialog"},
    {"ColorRequest", "opens a dialog"},
    {"ImageRequest", "opens a dialog"},
    {"PermissionRequest", "opens a dialog"},
    {"PopupMenu", "opens a menu and waits for a choice"},
    // Ending the run.
    {"End", "ends the run"},
    {"Error", "ends the run"},
    // Other programs and the desktop.
    {"Execute", "starts a program"},
    {"Run", "starts a program"},
    {"OpenURL", "starts a browser"},
    {"ShowNotification", "talks to the desktop"},
    // The terminal.
    {"EnableAdvancedConsole", "takes the terminal over"},
};

// Calls left out because they do by design what the sweep counts as a fault. Classes are
// the sweep's argument classes, space-separated; "0@5" is class 0 at argument 5 only.
struct SweepSkipCall {
    const char *command;
    const char *argClasses;
    const char *why;
};

static const SweepSkipCall kSweepSkippedCalls[] = {
    {"RecordAudio", "noid@2", "records for the 31 s it is told"},
    // A megabyte of text laid out and drawn line by line takes seconds.
    {"CreateTextObject", "1mb@2", "lays out a megabyte of text"},
    {"TextOut", "1mb", "draws a megabyte of text"},
    {"Print", "1mb", "draws a megabyte of text"},
    {"NPrint", "1mb", "draws a megabyte of text"},
    {"AllocMem", "2^31@2 2^53@2", "a block of the size it is asked for"},
    {"PadNum", "2^31@2", "a text of the 2 GB it is asked for (texts go up to 4 GB)"},
    {"RepeatStr", "2^31@2", "a text of the 2 GB it is asked for (texts go up to 4 GB)"},
    {"TransformBrush", "noid@2 noid@5", "a picture 31337 times as wide as the brush"},
    {"TransformTextObject", "noid", "a picture 31337 times as large as the text"},
    {"ArcDistortBrush", "noid@4 noid@5", "a picture around an arc of radius 31337"},
    {"PlayAnim", "0@5 noid@4 noid@5 2^31@5 2^53@5 1e308@5", "plays for ever, or 31337 times or as many as an int holds, or a frame every 31 s"},
};


// The states the sweep runs in (the sweeping program says what each sets up), each in as
// many slices: processes the suite's shards spread over the cores.
struct SweepStateSlices {
    const char *state;
    int slices;
};

static const SweepStateSlices kSweepStates[] = {
    {"plain", 4},      {"layers", 4},      {"brush", 4},       {"double", 4},      {"options", 1},    {"autoscale", 2},
    {"layerscale", 2}, {"layersbgpic", 2}, {"layersbrush", 2}, {"bigbgpic", 2},    {"smallbgpic", 2}, {"fakefull", 2},
    {"paletteremap", 2}, {"palettepen", 2}, {"anim", 2}, {"layersanim", 2}, {"mask", 2}, {"layersmask", 2},
    {"alpha", 2}, {"layersalpha", 2}, {"second", 2}, {"transition", 2}, {"hwdouble", 2}, {"asyncfx", 2}, {"pairs", 2},
    {"pairsplain", 2}, {"inuse", 3}, {"inuseplain", 2}, {"inuseselect", 3}, {"numbers", 3},
};

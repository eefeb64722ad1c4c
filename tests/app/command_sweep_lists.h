// command_sweep_lists.h - what the command sweep leaves out, shared by the sweeping
// program (which does not call these) and the test (which prints them with its figures).
#pragma once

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
    {"WaitAnimEnd", "waits for an anim to end"},
    {"WaitVideoEnd", "waits for a video to end"},
    {"WaitSongPosition", "waits for a music position"},
    {"Sleep", "waits the time it is given"},
    {"Delay", "waits the time it is given"},
    {"VWait", "waits for the next frame"},
    {"ConsolePrompt", "reads a line from the terminal"},
    {"ReadConsoleStr", "reads from the terminal"},
    {"ReadConsoleChr", "reads from the terminal"},
    {"ReadConsoleKey", "reads from the terminal"},
    {"DebugPrompt", "reads a line from the terminal"},
    {"Prompt", "reads a line from the terminal"},
    {"GetKey", "waits for a key"},
    {"InKeyStr", "waits for keys"},
    {"WaitKey", "waits for a key"},
    {"DisplayTransitionFX", "runs its effect over frames at the speed it is given"},
    {"DisplayBrushFX", "runs its effect over frames at the speed it is given"},
    {"DisplayTextObjectFX", "runs its effect over frames at the speed it is given"},
    {"DisplayBGPicPartFX", "runs its effect over frames at the speed it is given"},
    {"HideBrushFX", "runs its effect over frames at the speed it is given"},
    {"HideLayerFX", "runs its effect over frames at the speed it is given"},
    {"ShowLayerFX", "runs its effect over frames at the speed it is given"},
    {"RemoveLayerFX", "runs its effect over frames at the speed it is given"},
    {"UndoFX", "runs its effect over frames at the speed it is given"},
    {"WaitAsyncOp", "waits for an operation"},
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
    {"IntegerRequest", "opens a dialog"},
    {"FormsRequest", "opens a dialog"},
    {"PopupMenu", "opens a menu and waits for a choice"},
    // Ending the run.
    {"End", "ends the run"},
    {"Exit", "ends the run"},
    {"Error", "ends the run"},
    // Other programs and the desktop.
    {"Execute", "starts a program"},
    {"Run", "starts a program"},
    {"RunTool", "starts a program"},
    {"OpenURL", "starts a browser"},
    {"OpenWith", "starts a program"},
    {"ShowNotification", "talks to the desktop"},
    // The terminal.
    {"EnableAdvancedConsole", "takes the terminal over"},
};

// Single calls left out because they do by design what the sweep counts as a fault.
struct SweepSkipCall {
    const char *command;
    const char *argClass;
    const char *why;
};

static const SweepSkipCall kSweepSkippedCalls[] = {
    {"RecordAudio", "noid", "records for the 31 s it is told"},
    // A megabyte of text laid out and drawn line by line takes seconds.
    {"TextOut", "1mb", "draws a megabyte of text"},
    {"Print", "1mb", "draws a megabyte of text"},
    {"NPrint", "1mb", "draws a megabyte of text"},
};

// Known findings still open: (command, argument class) pairs that fail today, each with
// what it does. The sweep does not make these calls (one that aborts the process would
// hide the rest of its share); each line goes when the fault is mended. "*" for the
// state matches every state.
struct SweepKnown {
    const char *state;     // "plain", "layers", "brush", "double", "options" or "*"
    const char *command;   // as the library table spells it (case ignored)
    const char *argClass;  // the argument class (see kArgClasses in the sweep)
    const char *finding;
};

static const SweepKnown kSweepStillFailing[] = {
    {"*", "RecordAudio", "-1", "a negative duration wraps to 49 days of recording"},
    {"*", "RecordAudio", "2^31", "a duration past the int range wraps to 49 days of recording"},
    {"*", "RecordAudio", "-2^31", "a negative duration wraps to 49 days of recording"},
    {"*", "PadNum", "2^31", "makes the 2 GB string it is asked for"},
    {"*", "RepeatStr", "2^31", "makes the 2 GB string it is asked for"},
    {"*", "TransformTextObject", "noid", "a scale of 31337 works for over a second before it is refused"},
    {"*", "OilPaintBrush", "noid", "a radius of 31337 works for over a second"},
    {"*", "ReadBytes", "2^31", "allocates what it is asked for before reading"},
    {"*", "ReadString", "2^31", "allocates what it is asked for before reading"},
};
